// The settings file beside the converter libraries, as a user may have
// edited it: the longest wait for a turn.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "TestSupport.h"
#include "uVelalinkSettings.h"

namespace velalink_settings {

using std::chrono::milliseconds;

// A bound the file cannot give (none, no number, less than a second) is the
// default: a call that may not wait at all, or waits for good, is what the
// bound is there to prevent. A fraction of a minute is taken as it stands,
// whatever the locale's decimal point; a bound past a week is a week.
TEST(VelalinkSettings, TheTurnWaitIsAPositiveNumberOfMinutesElseTheDefault) {
  const struct {
    const char* Text;
    milliseconds Wait;
  } Cases[] = {
      {"[Database]\r\nPassword=x\r\n", milliseconds(30 * 60000)},
      {"[Turns]\r\nWaitMinutes=5\r\n", milliseconds(5 * 60000)},
      {"[turns]\nwaitminutes = 0.5\n", milliseconds(30000)},
      {"[Turns]\r\nWaitMinutes=0.02\r\n", milliseconds(1200)},
      {"[Turns]\r\nWaitMinutes=0\r\n", milliseconds(30 * 60000)},
      {"[Turns]\r\nWaitMinutes=-3\r\n", milliseconds(30 * 60000)},
      {"[Turns]\r\nWaitMinutes=0,5\r\n", milliseconds(30 * 60000)},
      {"[Turns]\r\nWaitMinutes=\r\n", milliseconds(30 * 60000)},
      {"[Turns]\r\nWaitMinutes=1e30\r\n", milliseconds(7LL * 24 * 60 * 60000)},
      {"[Other]\r\nWaitMinutes=5\r\n", milliseconds(30 * 60000)},
      // Too small to wait: a slip, as 0 is; a second is the least bound.
      {"[Turns]\r\nWaitMinutes=0.0001\r\n", milliseconds(30 * 60000)},
      {"[Turns]\r\nWaitMinutes=1e-300\r\n", milliseconds(30 * 60000)},
      {"[Turns]\r\nWaitMinutes=0.016\r\n", milliseconds(30 * 60000)},
      {"[Turns]\r\nWaitMinutes=0.0166667\r\n", milliseconds(1000)},
  };
  TTempDir Dir;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    WriteWholeFile(Dir / "Velalink.ini", C.Text);
    EXPECT_EQ(ReadVelalinkSettings(Dir / "Velalink.ini").TurnWait(), C.Wait);
  }
  EXPECT_EQ(ReadVelalinkSettings(Dir / "none.ini").TurnWait(), milliseconds(30 * 60000));
}

}  // namespace velalink_settings
