#include "OstraFontWarmup.h"

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

std::atomic<bool> GRunning{false};
std::mutex GLock;
std::thread GThread;
thread_local bool GOnWarmupThread = false;

// The thread is joined at exit at the latest.
struct TJoinAtExit {
  ~TJoinAtExit() { WaitFontWarmup(); }
} GJoinAtExit;

template <class F>
F Next(const char* Name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, Name));
}

}  // namespace

void StartFontWarmup(std::function<void()> Work) {
  std::lock_guard<std::mutex> Lock(GLock);
  if (GThread.joinable()) return;
  if (!Work) Work = [] { FcInit(); };
  try {
    GRunning.store(true, std::memory_order_release);
    GThread = std::thread([Work = std::move(Work)] {
      GOnWarmupThread = true;
      Work();
    });
  } catch (...) {
    // Without the thread the font library reads its set-up when first
    // asked, as it always would.
    GRunning.store(false, std::memory_order_release);
  }
}

void WaitFontWarmup() {
  if (GOnWarmupThread || !GRunning.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> Lock(GLock);
  if (GThread.joinable()) GThread.join();
  GRunning.store(false, std::memory_order_release);
}

// The environment's writers, taking the place of the C library's for the
// whole process, and the font library's set-up call: each waits for the
// set-up running on the thread, then does what the library does.
extern "C" {

int setenv(const char* Name, const char* Value, int Overwrite) noexcept {
  WaitFontWarmup();
  static auto Real = Next<int (*)(const char*, const char*, int)>("setenv");
  return Real(Name, Value, Overwrite);
}

int unsetenv(const char* Name) noexcept {
  WaitFontWarmup();
  static auto Real = Next<int (*)(const char*)>("unsetenv");
  return Real(Name);
}

int putenv(char* Text) noexcept {
  WaitFontWarmup();
  static auto Real = Next<int (*)(char*)>("putenv");
  return Real(Text);
}

int clearenv() noexcept {
  WaitFontWarmup();
  static auto Real = Next<int (*)()>("clearenv");
  return Real();
}

// The first thing the toolkit asks of the font library: met while the
// set-up still runs, it waits for it instead of making a second.
FcBool FcInit() {
  WaitFontWarmup();
  static auto Real = Next<FcBool (*)()>("FcInit");
  return Real ? Real() : FcFalse;
}
}
