// The program's font set-up on its own thread, linked as the program links
// it: whatever changes the environment, and the toolkit's first call into
// the font library, waits until the set-up has ended; the set-up's own
// thread is not held up by itself.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "OstraFontWarmup.h"

namespace {

using namespace std::chrono_literals;

// A set-up that takes long enough for a caller not waiting for it to be
// seen returning early.
std::atomic<bool> GDone{false};

void StartSlowWork() {
  GDone = false;
  StartFontWarmup([] {
    std::this_thread::sleep_for(150ms);
    GDone = true;
  });
}

char GPutenvText[] = "OSTRA_WARMUP_PUT=1";

// The font library's set-up is freed after each case, as the program
// leaves it to the end of the process.
class FontWarmupTest : public ::testing::Test {
protected:
  void TearDown() override {
    WaitFontWarmup();
    FcFini();
  }
};

struct TCall {
  const char* Name;
  std::function<void()> Call;
};

TEST_F(FontWarmupTest, EveryEnvironmentWriterAndTheFirstFontCallWaitForTheSetUp) {
  const TCall Calls[] = {
      {"setenv", [] { setenv("OSTRA_WARMUP_SET", "1", 1); }},
      {"unsetenv", [] { unsetenv("OSTRA_WARMUP_SET"); }},
      {"putenv", [] { putenv(GPutenvText); }},
      {"FcInit", [] { EXPECT_EQ(FcInit(), FcTrue); }},
  };
  for (const TCall& C : Calls) {
    SCOPED_TRACE(C.Name);
    StartSlowWork();
    C.Call();
    EXPECT_TRUE(GDone.load());
  }
  EXPECT_STREQ(std::getenv("OSTRA_WARMUP_PUT"), "1");
  EXPECT_EQ(std::getenv("OSTRA_WARMUP_SET"), nullptr);
}

TEST_F(FontWarmupTest, TheSetUpMayWriteTheEnvironmentItselfAndAnyThreadMayWait) {
  std::atomic<bool> Written{false};
  StartFontWarmup([&Written] {
    setenv("OSTRA_WARMUP_OWN", "yes", 1);
    Written = true;
  });
  // Several threads waiting at once: each returns once the set-up is done.
  std::thread Other([] { WaitFontWarmup(); });
  WaitFontWarmup();
  Other.join();
  EXPECT_TRUE(Written.load());
  EXPECT_STREQ(std::getenv("OSTRA_WARMUP_OWN"), "yes");
}

TEST_F(FontWarmupTest, TheDefaultSetUpLeavesTheFontLibraryReady) {
  StartFontWarmup();
  WaitFontWarmup();
  FcConfig* Config = FcConfigGetCurrent();
  ASSERT_NE(Config, nullptr);
  // The same set-up a caller gets afterwards, not a second one.
  EXPECT_EQ(FcInit(), FcTrue);
  EXPECT_EQ(FcConfigGetCurrent(), Config);
}

}  // namespace
