/*
 * Checks that TMainThreadFrame hands the window operations of an IMainFrame to a main thread,
 * while the cancel-flag operations run on the calling thread. A fake main thread runs queued work
 * one item at a time while each caller blocks. A recording frame logs every call with the id of
 * the thread that ran it. Each test drives the proxy from a separate job thread, joins it and
 * compares the log. The second test also checks that a failure raised on the main thread is
 * rethrown on the job thread.
 */
#include "PellClientFram.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "OstraTypes.h"

namespace {

// A stand-in for the shell's event loop: one thread that runs handed-over
// work in order, while the caller waits.
class TFakeMainThread : public IMainThreadSync {
public:
  // FThread is declared last, so the mutex, condition variable, queue and stop flag all exist
  // before the thread starts Run.
  TFakeMainThread() : FThread([this] { Run(); }) {}
  // Run returns only once the queue is empty, so work already queued still runs before join
  // returns.
  ~TFakeMainThread() override {
    {
      std::lock_guard<std::mutex> L(FLock);
      FStop = true;
    }
    FWake.notify_all();
    FThread.join();
  }
  // One condition variable serves both Run, waiting for work, and callers, waiting for Done, hence
  // notify_all. Done and Work are captured by reference, which holds because this call does not
  // return until Done is set. Work must not throw: an exception leaving it would escape the
  // thread's function. A failure therefore has to be caught inside the handed work and carried
  // back, as the second test expects of the proxy.
  void Synchronize(const std::function<void()>& Work) override {
    std::unique_lock<std::mutex> L(FLock);
    bool Done = false;
    FQueue.push_back([&] {
      Work();
      // Run released FLock before calling the item, so taking the lock here does not deadlock.
      std::lock_guard<std::mutex> DoneLock(FLock);
      Done = true;
      FWake.notify_all();
    });
    FWake.notify_all();
    FWake.wait(L, [&] { return Done; });
  }
  std::thread::id Id() const { return FThread.get_id(); }

private:
  void Run() {
    std::unique_lock<std::mutex> L(FLock);
    for (;;) {
      FWake.wait(L, [&] { return FStop || !FQueue.empty(); });
      // The queue can be empty here only when FStop is set.
      if (FQueue.empty()) return;
      auto Work = std::move(FQueue.front());
      FQueue.pop_front();
      // The lock is released while the work runs, so other callers can queue and the item itself
      // can take FLock.
      L.unlock();
      Work();
      L.lock();
    }
  }
  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<std::function<void()>> FQueue;
  bool FStop = false;
  std::thread FThread;
};

// Records on which thread each operation ran.
class TRecordingFrame : public TInterfacedObject, public IMainFrame {
public:
  bool IsCancelled() override {
    Log("IsCancelled");
    return FCancelled;
  }
  void TaskFinished() override { Log("TaskFinished"); }
  void CloseSubFrame() override { Log("CloseSubFrame"); }
  void StartTask() override { Log("StartTask"); }
  void Cancel() override {
    Log("Cancel");
    FCancelled = true;
  }
  void ShowTaskStatus() override { Log("ShowTaskStatus"); }
  void HideTaskStatus() override { Log("HideTaskStatus"); }
  void SetBusy(bool Busy) override { Log(Busy ? "SetBusy(1)" : "SetBusy(0)"); }
  void Reserved() override { Log("Reserved"); }
  void AddProgressBase(int Amount) override { Log("AddProgressBase(" + std::to_string(Amount) + ")"); }
  void AddStep(const std::string& Name, int Weight) override {
    Log("AddStep(" + Name + "," + std::to_string(Weight) + ")");
  }
  void UpdateStep(const std::string& Name, int Percent) override {
    if (Percent < 0) throw EOstraException("bad percent");
    Log("UpdateStep(" + Name + "," + std::to_string(Percent) + ")");
  }
  void ShowFrame(const std::string& FrameClass, const std::string& Data) override {
    Log("ShowFrame(" + FrameClass + "," + Data + ")");
  }

  std::vector<std::pair<std::string, std::thread::id>> Calls;

private:
  // Calls arrive from both the job thread and the main thread, so appends are serialised; the
  // tests read Calls only after joining.
  void Log(const std::string& S) {
    std::lock_guard<std::mutex> L(FLock);
    Calls.emplace_back(S, std::this_thread::get_id());
  }
  std::mutex FLock;
  // Atomic because the flag is written and read from whichever thread the proxy runs these calls
  // on.
  std::atomic<bool> FCancelled{false};
};

}  // namespace

TEST(PellClientFram, WindowWorkRunsOnTheMainThreadAndFlagWorkWhereCalled) {
  TFakeMainThread Main;
  Ref<TRecordingFrame> Frame = MakeRef<TRecordingFrame>();
  // Main is declared before Proxy, so it outlives the proxy that holds its address.
  Ref<IMainFrame> Proxy = MakeRef<TMainThreadFrame>(Ref<IMainFrame>(Frame.get()), &Main);
  std::thread::id Job;
  std::thread([&] {
    Job = std::this_thread::get_id();
    Proxy->ShowTaskStatus();
    Proxy->AddStep("提取", 30);
    Proxy->UpdateStep("提取", 50);
    Proxy->AddProgressBase(30);
    Proxy->SetBusy(true);
    {
      std::lock_guard<std::mutex> L(GCancelLock);
      Proxy->Cancel();
    }
    EXPECT_TRUE(Proxy->IsCancelled());
    Proxy->Reserved();
    Proxy->ShowFrame("TResultFrame", "id=1");
    Proxy->HideTaskStatus();
    Proxy->CloseSubFrame();
    Proxy->StartTask();
    Proxy->TaskFinished();
  }).join();

  // Only Cancel and IsCancelled carry the job thread's id; every other call must have been run by
  // Main, in the order it was made.
  std::vector<std::pair<std::string, std::thread::id>> Expected = {
      {"ShowTaskStatus", Main.Id()},  {"AddStep(提取,30)", Main.Id()}, {"UpdateStep(提取,50)", Main.Id()},
      {"AddProgressBase(30)", Main.Id()}, {"SetBusy(1)", Main.Id()},    {"Cancel", Job},
      {"IsCancelled", Job},           {"ShowFrame(TResultFrame,id=1)", Main.Id()},
      {"HideTaskStatus", Main.Id()},  {"CloseSubFrame", Main.Id()},    {"StartTask", Main.Id()},
      {"TaskFinished", Main.Id()},
  };
  EXPECT_EQ(Frame->Calls, Expected);
}

TEST(PellClientFram, FailureOfTheWindowWorkReachesTheJobThread) {
  TFakeMainThread Main;
  Ref<TRecordingFrame> Frame = MakeRef<TRecordingFrame>();
  Ref<IMainFrame> Proxy = MakeRef<TMainThreadFrame>(Ref<IMainFrame>(Frame.get()), &Main);
  std::string Message;
  std::thread([&] {
    try {
      // UpdateStep throws before logging, so only the second call below is recorded.
      Proxy->UpdateStep("x", -1);
    } catch (const EOstraException& E) {
      Message = E.Message();
    }
    Proxy->UpdateStep("x", 1);
  }).join();
  EXPECT_EQ(Message, "bad percent");
  ASSERT_EQ(Frame->Calls.size(), 1u) << "the main thread goes on after the failure";
}
