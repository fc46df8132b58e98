// The task frame's contract with the job threads, and the hand-over that
// runs its window work on the main thread.
#pragma once

#include <functional>
#include <string>

#include "Interfaces.h"

// Implemented by every task frame. IsCancelled and Cancel touch only the
// cancel flag and may be called from any thread; every other operation
// changes windows and must run on the main thread (see TMainThreadFrame).
class IMainFrame : public virtual IInterface {
public:
  virtual bool IsCancelled() = 0;
  virtual void TaskFinished() = 0;
  virtual void CloseSubFrame() = 0;
  virtual void StartTask() = 0;
  virtual void Cancel() = 0;
  virtual void ShowTaskStatus() = 0;
  virtual void HideTaskStatus() = 0;
  virtual void SetBusy(bool Busy) = 0;
  virtual void Reserved() = 0;
  virtual void AddProgressBase(int Amount) = 0;
  virtual void AddStep(const std::string& StepName, int Weight) = 0;
  // Shows the step's progress (0 to 100) and lets the main thread process
  // pending window messages before it returns.
  virtual void UpdateStep(const std::string& StepName, int Percent) = 0;
  // FrameClass names the sub-frame class to show.
  virtual void ShowFrame(const std::string& FrameClass, const std::string& Data) = 0;
};

// Runs work on the main thread and returns when it is done. The shell
// implements it over its event loop; a call made on the main thread itself
// runs the work directly.
class IMainThreadSync {
public:
  virtual ~IMainThreadSync() = default;
  virtual void Synchronize(const std::function<void()>& Work) = 0;
};

// What a job thread holds instead of the frame itself: forwards the window
// operations through the hand-over and the flag operations directly. An
// exception raised by the window work is raised again on the calling thread.
class TMainThreadFrame : public TInterfacedObject, public IMainFrame {
public:
  TMainThreadFrame(Ref<IMainFrame> Frame, IMainThreadSync* Sync);

  bool IsCancelled() override;
  void TaskFinished() override;
  void CloseSubFrame() override;
  void StartTask() override;
  void Cancel() override;
  void ShowTaskStatus() override;
  void HideTaskStatus() override;
  void SetBusy(bool Busy) override;
  void Reserved() override;
  void AddProgressBase(int Amount) override;
  void AddStep(const std::string& StepName, int Weight) override;
  void UpdateStep(const std::string& StepName, int Percent) override;
  void ShowFrame(const std::string& FrameClass, const std::string& Data) override;

private:
  void OnMain(const std::function<void()>& Work);
  Ref<IMainFrame> FFrame;
  IMainThreadSync* FSync;
};
