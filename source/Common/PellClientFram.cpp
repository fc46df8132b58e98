/*
 * Implements the job-thread proxy of a task frame. IsCancelled and Cancel go straight to the
 * wrapped frame. Every window call is packed into a lambda, which OnMain runs on the main thread
 * through IMainThreadSync::Synchronize.
 */
#include "PellClientFram.h"

#include <exception>

// Both the frame and the hand-over must be given. The hand-over is held as a raw pointer, so it
// must outlive this object.
TMainThreadFrame::TMainThreadFrame(Ref<IMainFrame> Frame, IMainThreadSync* Sync)
    : FFrame(std::move(Frame)), FSync(Sync) {
  LUMEN_ASSERT(FFrame, "TMainThreadFrame needs a frame");
  LUMEN_ASSERT(FSync != nullptr, "TMainThreadFrame needs a main-thread hand-over");
}

void TMainThreadFrame::OnMain(const std::function<void()>& Work) {
  // The hand-over's event loop must not see the exception; it travels back
  // to the job thread that asked for the work.
  std::exception_ptr Error;
  // The lambdas capture the caller's arguments by reference. That holds because Synchronize
  // returns only after the work has run.
  FSync->Synchronize([&] {
    try {
      Work();
    } catch (...) {
      Error = std::current_exception();
    }
  });
  if (Error) std::rethrow_exception(Error);
}

bool TMainThreadFrame::IsCancelled() { return FFrame->IsCancelled(); }
void TMainThreadFrame::Cancel() { FFrame->Cancel(); }
void TMainThreadFrame::TaskFinished() { OnMain([&] { FFrame->TaskFinished(); }); }
void TMainThreadFrame::CloseSubFrame() { OnMain([&] { FFrame->CloseSubFrame(); }); }
void TMainThreadFrame::StartTask() { OnMain([&] { FFrame->StartTask(); }); }
void TMainThreadFrame::ShowTaskStatus() { OnMain([&] { FFrame->ShowTaskStatus(); }); }
void TMainThreadFrame::HideTaskStatus() { OnMain([&] { FFrame->HideTaskStatus(); }); }
void TMainThreadFrame::SetBusy(bool Busy) { OnMain([&] { FFrame->SetBusy(Busy); }); }
// Reserved does nothing and does not reach the wrapped frame.
void TMainThreadFrame::Reserved() {}
void TMainThreadFrame::AddProgressBase(int Amount) { OnMain([&] { FFrame->AddProgressBase(Amount); }); }
void TMainThreadFrame::AddStep(const std::string& StepName, int Weight) {
  OnMain([&] { FFrame->AddStep(StepName, Weight); });
}
void TMainThreadFrame::UpdateStep(const std::string& StepName, int Percent) {
  OnMain([&] { FFrame->UpdateStep(StepName, Percent); });
}
void TMainThreadFrame::ShowFrame(const std::string& FrameClass, const std::string& Data) {
  OnMain([&] { FFrame->ShowFrame(FrameClass, Data); });
}
