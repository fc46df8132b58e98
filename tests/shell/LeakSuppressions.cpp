// How the shell's test program ends: the application object goes before the
// leak checker looks, so that no thread of Qt's is still running then, and
// the font library's caches, which live until the process ends and are not
// ours to free, are not reported.
#include <gtest/gtest.h>

#include <QApplication>
#include <dlfcn.h>

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:swrast_dri.so\n"; }

namespace {

// Under X the main window is composed through the graphics library, whose
// software driver keeps a few allocations until the process ends and is
// unloaded before the leak checker looks: kept loaded, the checker can name
// it (and the line above passes over it).
[[maybe_unused]] void* const GDriver =
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);

class TApplicationEnd : public ::testing::Environment {
public:
  void TearDown() override { delete QApplication::instance(); }
};

const auto* const GApplicationEnd = ::testing::AddGlobalTestEnvironment(new TApplicationEnd);

}  // namespace
