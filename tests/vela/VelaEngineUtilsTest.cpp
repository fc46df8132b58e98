#include "VelaEngineUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

#include "PathUtils.h"
#include "TestSupport.h"
#include "VelaStubEngine.h"

namespace fs = std::filesystem;

namespace {

const char* const StubVariables[] = {"VelaEngine", "OSTRA_STUB_VERSION", "OSTRA_STUB_CLASS_OBJECT",
                                     "OSTRA_STUB_DELAY_MS"};

class EngineBinding : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* V : StubVariables) unsetenv(V);
  }
  void TearDown() override {
    // Done runs before the variables are cleared and before Dir is destroyed with the fixture.
    // Every cached engine is therefore released while its copied file still exists.
    TVelaEngine::Done();
    for (const char* V : StubVariables) unsetenv(V);
  }
  // A copy of a stand-in library under a name of this test.
  std::string Copy(const char* Library, const std::string& Name) {
    // copy_file throws if Name already exists in the folder, so every copy within a test needs a
    // fresh name.
    std::string Path = Dir / Name;
    fs::copy_file(Library, Path);
    return Path;
  }
  // The file the binding uses for an empty name: the program's own folder joined with
  // SVelaEngineFileName.
  static std::string DefaultPath() { return ExtractFilePath(GetExeFileName()) + SVelaEngineFileName; }

  TTempDir Dir;
};

TEST_F(EngineBinding, PathsThatDifferInLetterCaseOrSpellingShareOneEngine) {
  std::string Path = Copy(OSTRA_STUB_ENGINE, "libStub.so");
  fs::create_directory(Dir / "sub");
  Ref<IVelaEngine> E = VelaEngine(Path);
  ASSERT_TRUE(E);
  // The upper-case name and the sub/.. detour both resolve to the file copied as libStub.so. Both
  // return the cached engine, and GetEngineFileName reports the on-disk spelling; one engine is
  // made in all.
  EXPECT_EQ(VelaEngine(Dir / "LIBSTUB.SO"), E);
  EXPECT_EQ(TVelaEngine::CreateEngine(Dir / "sub/../libstub.so"), E);
  EXPECT_EQ(TVelaEngine::GetEngineFileName(Dir / "LibStub.So"), Path);
  EXPECT_EQ(StubCount(Path, "Engines"), 1);
  EXPECT_EQ(E->GetVersion(), "2.5.12");
}

TEST_F(EngineBinding, EmptyNameMeansTheLibraryBesideTheProgram) {
  // The variable only counts when the file beside the program is missing.
  setenv("VelaEngine", Copy(OSTRA_STUB_ENGINE, "libOther.so").c_str(), 1);
  // The default file exists beside the program, so the variable's libOther.so is never consulted,
  // loaded or counted.
  EXPECT_EQ(TVelaEngine::GetEngineFileName(""), DefaultPath());
  Ref<IVelaEngine> Explicit = VelaEngine(DefaultPath());
  EXPECT_EQ(VelaEngine(), Explicit);
  EXPECT_EQ(VelaEngine(""), Explicit);
  EXPECT_EQ(StubCount(DefaultPath(), "Engines"), 1);
  EXPECT_FALSE(IsLoaded(Dir / "libOther.so"));
}

TEST_F(EngineBinding, EnvironmentVariableNamesTheFileWhenTheNamedOneIsMissing) {
  std::string Path = Copy(OSTRA_STUB_ENGINE, "libEnv.so");
  std::string Missing = Dir / "missing.so";

  setenv("VelaEngine", Path.c_str(), 1);
  // missing.so does not exist, so the binding falls back to the variable's file and caches the
  // engine under that file's name. Asking for Path directly then returns the same engine.
  Ref<IVelaEngine> E = VelaEngine(Missing);
  EXPECT_EQ(E, VelaEngine(Path));
  EXPECT_EQ(TVelaEngine::GetEngineFileName(Missing), Path);

  // A relative value is taken from the current folder.
  fs::path Old = fs::current_path();
  fs::current_path(Dir.Path());
  // With the current folder set to Dir, "./libEnv.so" resolves to the same absolute Path as
  // before.
  setenv("VelaEngine", "./libEnv.so", 1);
  EXPECT_EQ(TVelaEngine::GetEngineFileName(Missing), Path);
  fs::current_path(Old);

  setenv("VelaEngine", (Dir / "nothing.so").c_str(), 1);
  EXPECT_EQ(ErrorMessage<EVelaEngine>([&] { VelaEngine(Missing); }),
            "平台引擎文件 " + Dir / "nothing.so" + " 不存在");
  unsetenv("VelaEngine");
  // With no variable set the fallback name is empty, which leaves nothing between the two spaces
  // of the message.
  EXPECT_EQ(ErrorMessage<EVelaEngine>([&] { VelaEngine(Missing); }), "平台引擎文件  不存在");
}

TEST_F(EngineBinding, LoadFailuresNameTheFileAndTheReasonAndCacheNothing) {
  struct Case {
    const char* Name;
    std::function<std::string()> Make;
    const char* Message;  // up to the reason
    const char* Reason;   // a part of the reason
  };
  // The three cases build a bad file each: plain text instead of a library, a library with no
  // entry point, and a good library whose version call raises because OSTRA_STUB_VERSION is
  // "throw". Message is the fixed head formatted with the path, and Reason must appear somewhere
  // after that head.
  const Case Cases[] = {
      {"not a library", [this] { WriteWholeFile(Dir / "libText.so", "text"); return Dir / "libText.so"; },
       "初始化的平台引擎文件 %s 失败：", "libText.so"},
      {"no entry", [this] { return Copy(OSTRA_STUB_NO_ENTRY, "libNone.so"); },
       "创建引擎对象 %s 失败：", "Velabase"},
      {"version raises", [this] {
         setenv("OSTRA_STUB_VERSION", "throw", 1);
         return Copy(OSTRA_STUB_ENGINE, "libThrow.so");
       },
       "创建引擎对象 %s 失败：", "stub: no version"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Path = C.Make();
    std::string Message = ErrorMessage<EVelaEngine>([&] { VelaEngine(Path); });
    std::string Head = Format(C.Message, Path.c_str());
    EXPECT_EQ(Message.substr(0, Head.size()), Head);
    EXPECT_NE(Message.find(C.Reason, Head.size()), std::string::npos) << Message;
    // After a failure the library is no longer loaded and no cache entry remains; the
    // not-registered reply from FreeEngine confirms the second point.
    EXPECT_FALSE(IsLoaded(Path));
    EXPECT_EQ(ErrorMessage<EVelaEngine>([&] { TVelaEngine::FreeEngine(Path); }), "平台引擎文件 " + Path + " 未注册");
    // Cleared inside the loop so that one case's version setting never carries into the next case.
    unsetenv("OSTRA_STUB_VERSION");
  }
}

TEST_F(EngineBinding, ShareEntryServesWhenTheClassObjectDoesNot) {
  struct Case {
    const char* Library;
    const char* ClassObject;
    int ClassObjectCalls, ShareCalls;
  };
  // Row one: the class object works, so it is asked once and the share entry never. Row two: the
  // class object is told to fail, so it is asked once and the share entry then serves once. Row
  // three: a library with only the share entry is used without any class-object call. Each row
  // makes exactly one engine.
  const Case Cases[] = {
      {OSTRA_STUB_ENGINE, "", 1, 0},
      {OSTRA_STUB_ENGINE, "fail", 1, 1},
      {OSTRA_STUB_SHARE_ONLY, "", 0, 1},
  };
  int I = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(I);
    setenv("OSTRA_STUB_CLASS_OBJECT", C.ClassObject, 1);
    std::string Path = Copy(C.Library, "libShare" + std::to_string(I++) + ".so");
    Ref<IVelaEngine> E = VelaEngine(Path);
    ASSERT_TRUE(E);
    EXPECT_EQ(E->GetVersion(), "2.5.12");
    EXPECT_EQ(StubCount(Path, "DllGetClassObject"), C.ClassObjectCalls);
    EXPECT_EQ(StubCount(Path, "Velabase"), C.ShareCalls);
    EXPECT_EQ(StubCount(Path, "Engines"), 1);
  }

  std::string Path = Copy(OSTRA_STUB_ENGINE, "libLookup.so");
  HMODULE H = LoadLibrary(Path);
  ASSERT_TRUE(H);
  // GetShareData returns the address dlsym finds for the name, and nullptr for an unknown name or
  // a null handle.
  EXPECT_EQ(TVelaEngine::GetShareData(H, "Velabase"), dlsym(H, "Velabase"));
  EXPECT_EQ(TVelaEngine::GetShareData(H, "NoSuchShare"), nullptr);
  EXPECT_EQ(TVelaEngine::GetShareData(nullptr, "Velabase"), nullptr);
  FreeLibrary(H);
}

TEST_F(EngineBinding, OnlyTheLastVersionNumberCounts) {
  struct Case {
    const char* Version;
    int Number;  // -1: accepted
  };
  // Only the part after the last dot is compared with 12. Values 11 and below are rejected, while
  // 12, 13 or 20 pass whatever comes before them. No dot, an empty last part or a non-numeric one
  // yields 0, which is rejected. Example: "3.0.11" gives 11, which is below 12, so the message
  // reports 11 against 12.
  const Case Cases[] = {{"2.5.12", -1}, {"2.5.11", 11}, {"2.4.20", -1}, {"1.0.12", -1}, {"3.0.11", 11},
                        {"12", 0},      {"2.5.", 0},    {"2.5.x", 0},   {"2.5.13", -1}};
  int I = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Version);
    setenv("OSTRA_STUB_VERSION", C.Version, 1);
    std::string Path = Copy(OSTRA_STUB_ENGINE, "libV" + std::to_string(I++) + ".so");
    if (C.Number < 0) {
      EXPECT_EQ(VelaEngine(Path)->GetVersion(), C.Version);
    } else {
      EXPECT_EQ(ErrorMessage<EVelaEngine>([&] { VelaEngine(Path); }),
                Format("平台引擎文件 %s 接口版本 %d 与期望的版本 %d 不匹配", Path.c_str(), C.Number, 12));
      EXPECT_FALSE(IsLoaded(Path));
    }
  }
}

TEST_F(EngineBinding, FreeEngineDropsTheCacheEntryAndTheLastHolderUnloads) {
  std::string Path = Copy(OSTRA_STUB_ENGINE, "libFree.so");
  EXPECT_EQ(ErrorMessage<EVelaEngine>([&] { TVelaEngine::FreeEngine(Path); }), "平台引擎文件 " + Path + " 未注册");

  Ref<IVelaEngine> Held = VelaEngine(Path);
  // FreeEngine accepts another spelling of the name and returns the registered on-disk one. It
  // removes the cache entry, but the Ref still in Held keeps the library loaded until Held is
  // cleared.
  EXPECT_EQ(TVelaEngine::FreeEngine(Dir / "LIBFREE.SO"), Path);
  EXPECT_EQ(ErrorMessage<EVelaEngine>([&] { TVelaEngine::FreeEngine(Path); }), "平台引擎文件 " + Path + " 未注册");
  EXPECT_TRUE(IsLoaded(Path));
  Held = nullptr;
  EXPECT_FALSE(IsLoaded(Path));

  // The next request loads it again; an empty name frees the file the
  // environment variable names.
  Held = VelaEngine(Path);
  EXPECT_EQ(StubCount(Path, "Engines"), 1);
  setenv("VelaEngine", Path.c_str(), 1);
  // With an empty name, FreeEngine resolves through the variable (here to Path) and drops that
  // entry. The next request then makes a new engine while the old one is still held.
  EXPECT_EQ(TVelaEngine::FreeEngine(""), Path);
  EXPECT_NE(VelaEngine(Path), Held);
}

// Freeing resolves a name on disk as the cache did when it made the engine.
// On a case-sensitive disk two files may differ in letter case only: each is
// its own engine, and freeing one leaves the other.
TEST_F(EngineBinding, FreeEngineResolvesLetterCaseAsTheCacheDoes) {
  std::string Lower = Copy(OSTRA_STUB_ENGINE, "libcase.so");
  std::string Upper = Copy(OSTRA_STUB_ENGINE, "LIBCASE.so");
  std::string Mixed = Copy(OSTRA_STUB_ENGINE, "libMixed.so");
  Ref<IVelaEngine> L = VelaEngine(Lower), U = VelaEngine(Upper);
  // On a case-sensitive disk, libcase.so and LIBCASE.so are two files and so two engines. Freeing
  // Upper leaves Lower's cache entry in place.
  EXPECT_NE(L, U);
  EXPECT_EQ(StubCount(Upper, "Engines"), 1);
  EXPECT_EQ(TVelaEngine::FreeEngine(Upper), Upper);
  EXPECT_EQ(VelaEngine(Lower), L);
  EXPECT_NE(VelaEngine(Upper), U);

  Ref<IVelaEngine> M = VelaEngine(Dir / "LIBMIXED.SO");
  EXPECT_EQ(TVelaEngine::FreeEngine(Dir / "sub/../libmixed.SO"), Mixed);
  EXPECT_NE(VelaEngine(Mixed), M);
  // M is still held when the second engine is made, so the library stays loaded and its counter
  // shows both engines.
  EXPECT_EQ(StubCount(Mixed, "Engines"), 2);
}

TEST_F(EngineBinding, DoneReleasesEveryEngineAndTheDefault) {
  std::string A = Copy(OSTRA_STUB_ENGINE, "libA.so");
  std::string B = Copy(OSTRA_STUB_SHARE_ONLY, "libB.so");
  VelaEngine(A);
  VelaEngine(B);
  VelaEngine();
  TVelaEngine::Done();
  EXPECT_FALSE(IsLoaded(A));
  EXPECT_FALSE(IsLoaded(B));
  EXPECT_FALSE(IsLoaded(DefaultPath()));
  EXPECT_EQ(ErrorMessage<EVelaEngine>([&] { TVelaEngine::FreeEngine(A); }), "平台引擎文件 " + A + " 未注册");
  // A second Done with nothing cached does nothing, and a later request loads the default file
  // again.
  TVelaEngine::Done();  // twice is harmless
  EXPECT_TRUE(VelaEngine());
}

TEST_F(EngineBinding, ConcurrentFirstRequestsMakeOneEngine) {
  std::string Path = Copy(OSTRA_STUB_ENGINE, "libRace.so");
  setenv("OSTRA_STUB_DELAY_MS", "30", 1);
  constexpr int Threads = 8;
  std::vector<Ref<IVelaEngine>> Got(Threads), GotDefault(Threads);
  std::latch Start(2 * Threads);
  // A failure leaves nil, which the comparisons below report.
  auto Request = [](const std::string& Name) {
    try {
      return VelaEngine(Name);
    } catch (const std::exception&) {
      return Ref<IVelaEngine>();
    }
  };
  std::vector<std::thread> Pool;
  for (int I = 0; I < Threads; ++I) {
    Pool.emplace_back([&, I] {
      Start.arrive_and_wait();
      Got[I] = Request(Path);
    });
    Pool.emplace_back([&, I] {
      Start.arrive_and_wait();
      // Half ask by the default file's explicit path: one engine all the same.
      GotDefault[I] = Request(I % 2 ? "" : DefaultPath());
    });
  }
  for (std::thread& T : Pool) T.join();
  // Every request for one file must return the same engine, and each file must count exactly one
  // engine. Together these show that no racing thread made a second engine.
  ASSERT_TRUE(Got[0]);
  ASSERT_TRUE(GotDefault[0]);
  for (int I = 0; I < Threads; ++I) {
    EXPECT_EQ(Got[I], Got[0]);
    EXPECT_EQ(GotDefault[I], GotDefault[0]);
  }
  EXPECT_EQ(StubCount(Path, "Engines"), 1);
  EXPECT_EQ(StubCount(DefaultPath(), "Engines"), 1);
}

TEST_F(EngineBinding, EveryOperationReachesTheSameOperationOfTheLibrary) {
  std::string Path = Copy(OSTRA_STUB_ENGINE, "libForward.so");
  Ref<IVelaEngine> E = VelaEngine(Path);
  struct Case {
    const char* Name;
    std::function<void()> Call;
  };
  const Case Cases[] = {
      {"CreateModel", [&] { E->CreateModel(false, nullptr); }},
      {"CreateTempTable", [&] { E->CreateTempTable("T", nullptr, nullptr); }},
      {"CreateModelXMLReader", [&] { E->CreateModelXMLReader(true); }},
      {"CreateModelXMLWriter", [&] { E->CreateModelXMLWriter(); }},
      {"CreateTableXMLReader", [&] { E->CreateTableXMLReader(); }},
      {"CreateTableXMLWriter", [&] { E->CreateTableXMLWriter(); }},
      {"CreateKexEngine", [&] { E->CreateKexEngine(); }},
      {"GetDefaultKexEngine", [&] { E->GetDefaultKexEngine(); }},
      {"GetVersion", [&] { E->GetVersion(); }},
  };
  for (const Case& C : Cases) {
    std::vector<int> Before;
    for (const Case& D : Cases) Before.push_back(StubCount(Path, D.Name));
    C.Call();
    // The name test compares pointers, which is true only for the same Cases entry. The resulting
    // bool adds 1 to that entry's counter and 0 to every other one.
    for (size_t I = 0; I < std::size(Cases); ++I)
      EXPECT_EQ(StubCount(Path, Cases[I].Name), Before[I] + (Cases[I].Name == C.Name)) << C.Name << " reached "
                                                                                       << Cases[I].Name;
  }
}

// Run in a child process: a model held by a static object outlives main and
// the binding's finalization, and is released after both.
Ref<IVelaModel> HeldAtExit;

// The DISABLED_ prefix keeps this out of normal runs; it runs only in the child process started
// below. There the model stays in HeldAtExit until static destruction.
TEST(EngineBindingAtExit, DISABLED_HoldsAModelPastTheEnd) {
  HeldAtExit = VelaEngine(std::getenv("OSTRA_EXIT_ENGINE"))->CreateModel(false, nullptr);
}

TEST_F(EngineBinding, ObjectsHeldPastTheEndOfTheProgramStayUsable) {
  std::string Path = Copy(OSTRA_STUB_ENGINE, "libExit.so");
  // The child runs this same binary with only the disabled at-exit test selected and its output
  // discarded. Exit status 0 means that releasing the model after the binding's shutdown did not
  // crash the program.
  EXPECT_EQ(RunCommand("OSTRA_EXIT_ENGINE='" + Path + "' '" + GetExeFileName() +
                       "' --gtest_also_run_disabled_tests --gtest_filter=EngineBindingAtExit.* >/dev/null 2>&1"),
            0);
}

}  // namespace
