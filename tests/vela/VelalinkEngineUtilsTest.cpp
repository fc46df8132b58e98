// The converter library's build of the binding: the engine comes from the
// share entry alone and its version is not checked.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "VelaEngineUtils.h"
#include "VelaStubEngine.h"

namespace {

TEST(VelalinkBinding, TakesTheShareEntryAloneAndChecksNoVersion) {
  struct Case {
    const char* Library;
    const char* Version;
    int ShareCalls;
  };
  const Case Cases[] = {{OSTRA_STUB_ENGINE, "1.0.3", 1}, {OSTRA_STUB_SHARE_ONLY, "2.5.11", 1}};
  TTempDir Dir;
  int I = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Version);
    setenv("OSTRA_STUB_VERSION", C.Version, 1);
    // Each case loads its own copy under a new name, so the stub counts read for Path belong to
    // that load alone.
    std::string Path = Dir / ("lib" + std::to_string(I++) + ".so");
    std::filesystem::copy_file(C.Library, Path);
    Ref<IVelaEngine> Engine = VelaEngine(Path);
    ASSERT_TRUE(Engine);
    // The version comes from the stub through OSTRA_STUB_VERSION, and both builds are accepted
    // whatever it reports.
    EXPECT_EQ(Engine->GetVersion(), C.Version);
    EXPECT_EQ(StubCount(Path, "DllGetClassObject"), 0);
    EXPECT_EQ(StubCount(Path, "Velabase"), C.ShareCalls);
  }
  unsetenv("OSTRA_STUB_VERSION");

  std::string Path = Dir / "libNone.so";
  std::filesystem::copy_file(OSTRA_STUB_NO_ENTRY, Path);
  // A library with no share entry makes VelaEngine throw EVelaEngine, whose message begins with a
  // fixed head naming the path; the failed copy is left unloaded.
  std::string Message = ErrorMessage<EVelaEngine>([&] { VelaEngine(Path); });
  std::string Head = "创建引擎对象 " + Path + " 失败：";
  EXPECT_EQ(Message.substr(0, Head.size()), Head);
  EXPECT_FALSE(IsLoaded(Path));
  TVelaEngine::Done();
}

}  // namespace
