// What the task pages tell of their steps while a test runs. A job's steps
// may begin and end between two looks at the page, so a test that wants
// every step hears each report from the page itself: every task page made
// while the log lives is hooked to its StepChanged as it is made, before
// its first report. Header only: for the test programs that link the shell.
#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "OstraMainFrame.h"
#include "OstraTaskStatusFrame.h"

class TTaskStepLog {
public:
  struct TReport {
    std::string Step;
    int Percent;
  };

  TTaskStepLog() {
    RegisterPellFrameClass("TOstraTaskStatusFrame", [this](QWidget* Owner, const std::string& Text,
                                                           Ref<IMainFrame> Frame) -> TPellClientFrame* {
      auto* Page = TPellClientFrame::Create<TOstraTaskStatusFrame>(Owner, Text, std::move(Frame));
      QObject::connect(Page, &TOstraTaskStatusFrame::StepChanged, Page, [this, Page](const QString& Step, int Percent) {
        Reports.push_back({Step.toStdString(), Percent});
        if (OnReport) OnReport(Page, Reports.back());
      });
      return Page;
    });
  }
  // The page as the program makes it.
  ~TTaskStepLog() {
    RegisterPellFrameClass("TOstraTaskStatusFrame", [](QWidget* Owner, const std::string& Text, Ref<IMainFrame> Frame) {
      return static_cast<TPellClientFrame*>(TPellClientFrame::Create<TOstraTaskStatusFrame>(Owner, Text, std::move(Frame)));
    });
  }
  TTaskStepLog(const TTaskStepLog&) = delete;
  TTaskStepLog& operator=(const TTaskStepLog&) = delete;

  bool Saw(const std::string& Step) const {
    for (const TReport& R : Reports)
      if (R.Step == Step) return true;
    return false;
  }
  // The step of the last report; "" before any.
  std::string Last() const { return Reports.empty() ? std::string() : Reports.back().Step; }

  // Every report in order, since the log was made or last cleared.
  std::vector<TReport> Reports;
  // Called at each report on the main thread, the page showing it, while the
  // job waits for the report to be taken.
  std::function<void(TOstraTaskStatusFrame* Page, const TReport& Report)> OnReport;
};
