/*
 * Drives TOstraVelaUtils::OpenProject through a fixture that copies an engine library built for
 * the tests into a temporary directory and names it in the VelaEngine environment variable, while
 * a presenter records each message box instead of showing it. The cases separate how opening
 * fails: an assertion failure for an absent file, one warning box for an unreadable one, an engine
 * error when no engine can be found. A successful open leaves command pausing off, and a real
 * engine library, when configured, is checked the same way.
 */
#include "OstraVelaUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "TestSupport.h"
#include "VelaEngineUtils.h"
#include "VelaMsgBox.h"

namespace {

// Counts the boxes shown while it lives.
class TBoxCounter {
public:
  // Records every request and answers IDOK so no box waits for a user; the destructor restores the
  // presenter it replaced.
  TBoxCounter() {
    FOld = SetMessageBoxPresenter([this](const TMessageBoxRequest& R) {
      Boxes.push_back(R);
      return IDOK;
    });
  }
  ~TBoxCounter() { SetMessageBoxPresenter(FOld); }
  std::vector<TMessageBoxRequest> Boxes;

private:
  TMessageBoxPresenter FOld;
};

// No engine file lies beside this program: the default engine is the file
// the environment variable names, a copy of the stand-in engine here.
class OpenProject : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::copy_file(OSTRA_STUB_ENGINE, Dir / "libStubEngine.so");
    setenv("VelaEngine", (Dir / "libStubEngine.so").c_str(), 1);
  }
  // Done releases the engine loaded from this test's directory before that directory is removed,
  // so the next test loads its own copy.
  void TearDown() override {
    TVelaEngine::Done();
    unsetenv("VelaEngine");
  }
  TTempDir Dir;
  TBoxCounter Counter;
};

TEST_F(OpenProject, MissingFileIsAnAssertionFailure) {
  std::string Missing = Dir / "none.vela";
  Ref<IVelaModel> Model;
  try {
    TOstraVelaUtils::OpenProject(Missing, false, false, true, Model);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& E) {
    EXPECT_EQ(E.Text(), "文件[" + Missing + "]不存在");
    EXPECT_EQ(E.FileName(), "OstraVelaUtils.cpp");
  }
  EXPECT_FALSE(Model);
  EXPECT_TRUE(Counter.Boxes.empty());
}

TEST_F(OpenProject, UnreadableFileWarnsOnceAndGivesNoModel) {
  WriteWholeFile(Dir / "bad.vela", "<not a model/>");
  for (bool LogCommand : {false, true}) {
    SCOPED_TRACE(LogCommand);
    Counter.Boxes.clear();
    Ref<IVelaModel> Model;
    EXPECT_NO_THROW(TOstraVelaUtils::OpenProject(Dir / "bad.vela", LogCommand, false, true, Model));
    EXPECT_FALSE(Model);
    ASSERT_EQ(Counter.Boxes.size(), 1u);
    EXPECT_EQ(Counter.Boxes[0].Text, "打开工程失败，请升级到版本！");
    EXPECT_EQ(Counter.Boxes[0].Flags, MB_OK | MB_ICONWARNING);
  }
}

// The test engine's model names itself after what it saw while reading, so "paused" shows logging
// was paused during the read; InPauseCommand false afterwards shows it was resumed.
TEST_F(OpenProject, ReadsWithCommandLoggingPausedOnlyWhenLogging) {
  WriteWholeFile(Dir / "Good.vela", "stub model");
  struct Case {
    bool LogCommand;
    const char* Name;  // what the reader saw
  };
  for (const Case& C : {Case{true, "paused"}, Case{false, "logged"}}) {
    SCOPED_TRACE(C.LogCommand);
    Ref<IVelaModel> Model;
    TOstraVelaUtils::OpenProject(Dir / "Good.vela", C.LogCommand, true, false, Model);
    ASSERT_TRUE(Model);
    EXPECT_EQ(Model->GetName(), C.Name);
    EXPECT_FALSE(Model->InPauseCommand());
  }
  // A name whose letters differ only in case finds the file.
  Ref<IVelaModel> Model;
  TOstraVelaUtils::OpenProject(Dir / "good.VELA", false, true, false, Model);
  EXPECT_TRUE(Model);
  EXPECT_TRUE(Counter.Boxes.empty());
}

// With the variable unset no engine file can be found; the failure comes as EVelaEngine with no
// warning box.
TEST_F(OpenProject, MissingEngineIsAnEngineErrorNotAWarning) {
  WriteWholeFile(Dir / "Good.vela", "stub model");
  unsetenv("VelaEngine");
  Ref<IVelaModel> Model;
  EXPECT_EQ(ErrorMessage<EVelaEngine>([&] { TOstraVelaUtils::OpenProject(Dir / "Good.vela", false, true, false, Model); }),
            "平台引擎文件  不存在");
  EXPECT_TRUE(Counter.Boxes.empty());
}

#ifdef OSTRA_ENGINE_LIBRARY
// The engine library itself, found as the program finds it when no engine
// file lies beside it.
TEST(OpenProjectWithTheEngine, ReadsWhatTheEngineWroteAndWarnsOnAForeignFile) {
  // Skips when the engine cannot yet provide an expression engine, dropping the engine reference
  // first so Done can unload the library.
  TTempDir Dir;
  TBoxCounter Counter;
  setenv("VelaEngine", OSTRA_ENGINE_LIBRARY, 1);
  {
    Ref<IVelaEngine> Engine = VelaEngine();
    EXPECT_EQ(Engine->GetVersion(), "2.5.12");
    // Opening needs the expression engine, which the library may not have yet.
    std::string Missing;
    try {
      Engine->GetDefaultKexEngine();
    } catch (const std::exception& E) {
      Missing = E.what();
    }
    if (!Missing.empty()) {
      Engine = nullptr;
      TVelaEngine::Done();
      unsetenv("VelaEngine");
      GTEST_SKIP() << Missing;
    }
    // Writes a named model with one BusinessDB child, then reopens it; finding it as businessdb
    // shows the lookup ignores case.
    Ref<IVelaModel> Written = Engine->CreateModel(false, Engine->GetDefaultKexEngine());
    Written->SetName("工程");
    Written->Add(Written->New("BusinessDB", ""));
    Engine->CreateModelXMLWriter()->Write(Dir / "Project.vela", Written, true, true);

    Ref<IVelaModel> Model;
    TOstraVelaUtils::OpenProject(Dir / "Project.vela", true, false, true, Model);
    ASSERT_TRUE(Model);
    EXPECT_EQ(Model->GetName(), "工程");
    EXPECT_TRUE(Model->Find("businessdb"));
    EXPECT_FALSE(Model->InPauseCommand());
    EXPECT_TRUE(Counter.Boxes.empty());

    // A well-formed file the engine does not read as a model gives the warning box and clears
    // Model, which still held the earlier project.
    WriteWholeFile(Dir / "foreign.vela", "<other><model/></other>");
    TOstraVelaUtils::OpenProject(Dir / "foreign.vela", false, false, true, Model);
    EXPECT_FALSE(Model);
    ASSERT_EQ(Counter.Boxes.size(), 1u);
    EXPECT_EQ(Counter.Boxes[0].Text, "打开工程失败，请升级到版本！");
  }
  TVelaEngine::Done();
  unsetenv("VelaEngine");
}
#endif

}  // namespace
