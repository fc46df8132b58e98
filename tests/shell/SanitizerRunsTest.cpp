// Which checks of the sanitizers each run of the test programs makes. The
// runs on an X server (with or without a window manager) leave leak checking
// to the offscreen runs of the same tests: LeakSanitizer's tracer has
// crashed at exit under load after every test of an X run had passed, which
// failed the run for nothing in the code. Everything else stays checked.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstdlib>
#include <string>

#include "AddressChecker.h"
#include "ShellFixture.h"

namespace {

std::string AsanOptions() {
  const char* Options = std::getenv("ASAN_OPTIONS");
  return Options ? Options : "";
}

}  // namespace

TEST(SanitizerRuns, LeaksAreCheckedOffscreenOnly) {
#ifndef OSTRA_ADDRESS_CHECKER
  GTEST_SKIP() << "built without the address sanitizer";
#endif
  shellfixture::App();
  const bool OnX = QGuiApplication::platformName() == "xcb";
  const std::string Options = AsanOptions();
  EXPECT_EQ(Options.find("detect_leaks=0") != std::string::npos, OnX) << "ASAN_OPTIONS=" << Options;
}
