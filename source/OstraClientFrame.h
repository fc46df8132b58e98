// The frames a task frame shows inside itself (the task status, the result
// pages): created with the task frame's IMainFrame and one text argument.
#pragma once

#include <QFrame>
#include <string>

#include "PellClientFram.h"

class TPellClientFrame : public QFrame {
public:
  // Creates a frame of class T on Owner and runs its AfterCreate, which C++
  // cannot do from the constructor.
  template <class T>
  static T* Create(QWidget* Owner, const std::string& Text, Ref<IMainFrame> MainFrame) {
    T* Frame = new T(Owner, Text, std::move(MainFrame));
    static_cast<TPellClientFrame*>(Frame)->AfterCreate();
    return Frame;
  }

  TPellClientFrame(QWidget* Owner, std::string Text, Ref<IMainFrame> MainFrame);

  // May a frame of this class be shown; every class of this program may.
  static bool CanShow() { return true; }
  virtual void Activate();

  const std::string& GetText() const { return FText; }
  IMainFrame* GetMainFrame() const { return FMainFrame.get(); }

protected:
  virtual void AfterCreate();

private:
  std::string FText;
  Ref<IMainFrame> FMainFrame;
};
