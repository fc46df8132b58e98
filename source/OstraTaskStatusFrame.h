// The task status a task frame shows while its job runs: a running picture,
// the progress bar, Cancel, and one line per step of the job.
#pragma once

#include <QFrame>
#include <string>
#include <vector>

#include "OstraClientFrame.h"
#include "OstraImage.h"

class QLabel;
class QProgressBar;
class QPushButton;

// One step line: the step's name and its state picture.
class TOstraTaskStatusItemFrame : public QFrame {
public:
  TOstraTaskStatusItemFrame(QWidget* Parent, const std::string& StepName, int Weight);
  void SetCurrent();
  void SetDone();
  int GetWeight() const { return FWeight; }
  std::string GetPictureName() const { return FPictureCache.GetPictureName(imgRightImage); }

  QFrame* pnlLeft = nullptr;
  QLabel* lblTaskItem = nullptr;
  QFrame* pnlRight = nullptr;
  TOstraImage* imgRightImage = nullptr;

protected:
  void resizeEvent(QResizeEvent* Event) override;

private:
  void Layout();
  int FWeight;
  TPictureCache FPictureCache;
};

// The list of step lines under a title; names are compared ignoring case.
class TOstraTaskStatuItemsFrame : public QFrame {
public:
  explicit TOstraTaskStatuItemsFrame(QWidget* Parent);
  void AddStep(const std::string& StepName, int Weight);
  // 0 for a name without a line.
  int GetStepWeight(const std::string& StepName) const;
  void MarkCurrent(const std::string& StepName);
  void MarkCurrentDone();
  TOstraTaskStatusItemFrame* FindStep(const std::string& StepName) const;
  TOstraTaskStatusItemFrame* GetCurrent() const { return FCurrent; }
  int GetNextTop() const { return FNextTop; }

  QFrame* pnlTitle = nullptr;
  QLabel* lblTaskItem = nullptr;
  QLabel* lblResult = nullptr;

protected:
  void resizeEvent(QResizeEvent* Event) override;

private:
  std::vector<std::pair<std::string, TOstraTaskStatusItemFrame*>> FSteps;
  TOstraTaskStatusItemFrame* FCurrent = nullptr;
  int FNextTop = 30;
};

class TOstraTaskStatusFrame : public TPellClientFrame {
  Q_OBJECT
public:
  TOstraTaskStatusFrame(QWidget* Owner, std::string Text, Ref<IMainFrame> MainFrame);

  void AddProgressBase(int Amount) { FBase += Amount; }
  int GetProgressBase() const { return FBase; }
  void UpdateStep(const std::string& StepName, int Percent);
  // The bar's positions as set, in order (for the tests and the demo's
  // record); never above 100.
  const std::vector<int>& GetPositions() const { return FPositions; }

signals:
  // A step report has marked the step's line current (and done at 100):
  // sent once the line and the bar show it, for every report, so that a
  // step that begins and ends between two looks is still told of.
  void StepChanged(const QString& StepName, int Percent);

public:
  QFrame* pnlTop = nullptr;
  TOstraImage* imgRuning = nullptr;
  QProgressBar* pbTaskStatus = nullptr;
  QPushButton* btnCancel = nullptr;
  TOstraTaskStatuItemsFrame* TaskItems = nullptr;

protected:
  void AfterCreate() override;
  void resizeEvent(QResizeEvent* Event) override;

private:
  void Layout();
  int FBase = 0;
  std::vector<int> FPositions;
};

// The bar position of a step report: base + ceil(Percent x Weight / 100), or
// base + Percent for a step without weight; clamped to 0..100.
int TaskProgressPosition(int Base, int Weight, int Percent);
