// How the shell's test program ends: the application object goes before the
// leak checker looks, so that no thread of Qt's is still running then, and
// the font library's caches, which live until the process ends and are not
// ours to free, are not reported.
#include <gtest/gtest.h>

#include <QApplication>

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

class TApplicationEnd : public ::testing::Environment {
public:
  void TearDown() override { delete QApplication::instance(); }
};

const auto* const GApplicationEnd = ::testing::AddGlobalTestEnvironment(new TApplicationEnd);

}  // namespace
