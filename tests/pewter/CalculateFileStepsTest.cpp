// Pewter's units with a budget engine that fails at a chosen step and a
// conversion of our own: every failure leaves the source byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "BoxLog.h"
#include "Classes.h"
#include "LeaseHolder.h"
#include "PewterFixture.h"
#include "SmallDisk.h"
#include "WithoutProc.h"
#include "uCalculateFile.h"

namespace fs = std::filesystem;
using namespace pewter_fixture;

namespace {

enum class TStep { None, Create, Initialize, Open, Calculate, Save, Rebuild, SaveUnreadable };

// The real engine, failing at one step; or saving, in place, a project
// whose summary claims three gigabytes, which no converter reads.
class TScriptedEngine : public IBudgetEngine {
public:
  explicit TScriptedEngine(TStep FailAt) : FFailAt(FailAt) {}
  void Initialize() override {
    Check(TStep::Initialize);
    FEngine.Initialize();
  }
  void Open(const std::string& FileName) override {
    Check(TStep::Open);
    FEngine.Open(FileName);
    FFile = FileName;
  }
  int GetNodeCount() const override { return FEngine.GetNodeCount(); }
  TBudgetSummaryNode GetNode(int Index) const override { return FEngine.GetNode(Index); }
  void SetPrice(int Index, double Price) override { FEngine.SetPrice(Index, Price); }
  void Calculate() override {
    Check(TStep::Calculate);
    FEngine.Calculate();
  }
  void Save() override {
    Check(TStep::Save);
    FEngine.Save();
    if (FFailAt == TStep::SaveUnreadable)
      PatchFile(FFile, [](std::string& B) { DeclareEntrySize(B, "GljTotal.DB", 3000000000u); });
  }
  double GetTotalCost() const override { return FEngine.GetTotalCost(); }
  void Close() noexcept override {
    ++Closed;
    FEngine.Close();
  }
  void Finalize() noexcept override {
    ++Finalized;
    FEngine.Finalize();
  }
  static inline int Closed = 0, Finalized = 0;

private:
  void Check(TStep Step) const {
    if (Step == FFailAt) throw EBudgetEngine("injected failure");
  }
  TStep FFailAt;
  TGljBudgetEngine FEngine;
  std::string FFile;
};

TBudgetEngineFactory ScriptedFactory(TStep FailAt) {
  return [FailAt]() -> std::unique_ptr<IBudgetEngine> {
    if (FailAt == TStep::Create) throw EBudgetEngine("cannot be created");
    return std::make_unique<TScriptedEngine>(FailAt);
  };
}

// Fails while the rebuilt archive takes its second entry.
class TFailingArchiveEvent : public TArchiveEvent {
public:
  void EntryAdding(const std::string& Name) override {
    if (Name != "ProjectTree.dat") throw ECobaltArchive("injected failure at " + Name);
  }
};

// The conversion: counts its calls and answers what it is told.
int ExportCalls = 0;
int ExportAnswer = 1;
int32_t StubExport(const char*, const char*, TExportProgressCode, void*) {
  ++ExportCalls;
  return ExportAnswer;
}

// TMPDIR of a test folder, so that what the units leave there shows.
struct TTempFolder {
  explicit TTempFolder(const std::string& Dir) {
    fs::create_directories(Dir);
    setenv("TMPDIR", Dir.c_str(), 1);
  }
  ~TTempFolder() { unsetenv("TMPDIR"); }
};

TEST(CalculateFileSteps, AFailingStepLeavesTheSourceByteIdentical) {
  struct TCase {
    const char* Name;
    bool Multi;
    TStep FailAt;
    int Result;
  } Cases[] = {
      {"single: no engine", false, TStep::Create, -3},
      {"single: initialising", false, TStep::Initialize, -2},
      {"single: opening", false, TStep::Open, -2},
      {"single: calculating", false, TStep::Calculate, -5},
      {"single: saving", false, TStep::Save, -5},
      {"single: saved, but not to be read back", false, TStep::SaveUnreadable, -5},
      {"multi: no engine", true, TStep::Create, -3},
      {"multi: initialising", true, TStep::Initialize, -3},
      {"multi: a unit not opened", true, TStep::Open, -4},
      {"multi: calculating", true, TStep::Calculate, -5},
      {"multi: saving", true, TStep::Save, -5},
      {"multi: rebuilding the archive", true, TStep::Rebuild, -5},
      {"multi: a unit saved, but not to be read back", true, TStep::SaveUnreadable, -5},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTempDir Dir;
    TTempFolder Temp(Dir / "tmp");
    std::string Source = Dir / (C.Multi ? "m.cby" : "p.cbx");
    if (C.Multi)
      WriteCby(Source, TreeOf({{"U1", "a", "u1.cbx", 6, {}}}), {{"u1.cbx", ArchiveBytes(Dir, CementAndSteel())}});
    else
      CementAndSteel().WriteArchive(Source);
    auto Before = FolderSnapshot(Dir.Path());
    TScriptedEngine::Closed = TScriptedEngine::Finalized = 0;
    ExportCalls = 0;
    TFailingArchiveEvent Failing;
    TCalculateFile Calc(&StubExport, ScriptedFactory(C.FailAt));
    if (C.FailAt == TStep::Rebuild) Calc.SetArchiveEvent(&Failing);
    TPrices Prices{{"水泥", 4}};
    EXPECT_EQ(Calc.CalculateFile(Source, Dir / "d.vela", Prices.List(), {}), C.Result);
    EXPECT_EQ(FolderSnapshot(Dir.Path()), Before);
    EXPECT_EQ(ExportCalls, 0);
    // Whatever was initialised was finalised.
    EXPECT_EQ(TScriptedEngine::Finalized, C.FailAt == TStep::Create ? 0 : 1);
  }
}

TEST(CalculateFileSteps, UnitsThatCannotBeOpenedGiveMinus4) {
  struct TCase {
    const char* Name;
    std::string Id;
    bool WithArchive;
    std::vector<int> UnitPositions;
  } Cases[] = {
      {"an Id leaving the work folder", "../../m.cbx", true, {10}},
      {"an Id in a subfolder", "sub/u1.cbx", true, {10}},
      {"no unit archive at all", "u1.cbx", false, {10}},  // no division by zero
      {"a unit archive without a summary", "bare.cbx", true, {10}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTempDir Dir;
    TTempFolder Temp(Dir / "tmp");
    std::vector<std::pair<std::string, std::string>> Units;
    if (C.WithArchive) {
      Units.push_back({"u1.cbx", ArchiveBytes(Dir, CementAndSteel())});
      Units.push_back({"sub/u1.cbx", ArchiveBytes(Dir, CementAndSteel())});
      TProject Bare = CementAndSteel();
      Bare.Tables.erase("GljTotal.DB");
      Units.push_back({"bare.cbx", ArchiveBytes(Dir, Bare)});
    }
    std::string Source = WriteCby(Dir / "m.cby", TreeOf({{"U1", "a", C.Id, 6, {}}}), Units);
    // What "../../m.cbx" reaches from the work folder: a sound unit.
    CementAndSteel().WriteArchive(Dir / "tmp/m.cbx");
    auto Before = FolderSnapshot(Dir.Path());
    TCalculateFile Calc(&StubExport, [] { return std::make_unique<TGljBudgetEngine>(); });
    TPrices Prices{{"水泥", 4}};
    velalink_host::TProgressLog Log;
    EXPECT_EQ(Calc.CalculateFile(Source, Dir / "d.vela", Prices.List(), {&velalink_host::Progress, &Log}), -4);
    EXPECT_EQ(FolderSnapshot(Dir.Path()), Before);
    std::vector<int> UnitPositions;
    for (size_t I = 0; I < Log.Messages.size(); ++I)
      if (Log.Messages[I].rfind("正在重算单位工程：", 0) == 0) UnitPositions.push_back(Log.Positions[I]);
    EXPECT_EQ(UnitPositions, C.UnitPositions);
    EXPECT_EQ(Log.Messages.back(), "重算失败，正在清理临时文件...");
  }
}

TEST(CalculateFileSteps, AFailedConversionGivesMinus5AndChangesNothing) {
  for (int Answer : {-4, -5, -10, 0}) {
    SCOPED_TRACE(Answer);
    TTempDir Dir;
    TTempFolder Temp(Dir / "tmp");
    CementAndSteel().WriteArchive(Dir / "p.cbx");
    WriteWholeFile(Dir / "d.vela", "earlier model");
    WriteWholeFile(Dir / "d_unit.vela", "earlier unit");
    const auto Before = FolderSnapshot(Dir.Path());
    ExportCalls = 0;
    ExportAnswer = Answer;
    TCalculateFile Calc(&StubExport, [] { return std::make_unique<TGljBudgetEngine>(); });
    TPrices Prices{{"水泥", 4}};
    EXPECT_EQ(Calc.CalculateFile(Dir / "p.cbx", Dir / "d.vela", Prices.List(), {}), -5);
    ExportAnswer = 1;
    EXPECT_EQ(ExportCalls, 1);
    // The re-priced project was to replace the source only once converted:
    // the source, the earlier models and the temp folder are as they were.
    EXPECT_EQ(FolderSnapshot(Dir.Path()), Before);
  }
}

// A conversion that moves its source's folder away, so that the re-priced
// file can no longer be renamed over the source.
std::string MovedFolder;
int32_t MovingExport(const char*, const char*, TExportProgressCode, void*) {
  fs::rename(MovedFolder, MovedFolder + ".moved");
  return 1;
}

// A progress callback that raises, as nothing of the re-pricing expects.
void RaisingProgress(void*, int32_t, const char*) { throw std::runtime_error("the host's progress failed"); }

// Every way to -5 says why in a box: the failure's own words inside the
// re-pricing's box; no second box where the converter failed, which shows
// its own with every failure; a conversion's answer of no success and no
// failure (0) in the re-pricing's box.
TEST(CalculateFileSteps, EveryMinus5SaysWhyInABox) {
  struct TCase {
    const char* Name;
    TStep FailAt;
    TExportToVelaFunc Export;
    int Answer;  // of StubExport
    bool RaisingProgress;
    std::string Box;  // the box shown, "" for none
  } Cases[] = {
      {"calculating fails", TStep::Calculate, &StubExport, 1, false,
       "文件 p.cbx 未能重新计价：injected failure。价格未更新，文件未作任何改动。"},
      {"saved, but not to be read back", TStep::SaveUnreadable, &StubExport, 1, false, "文件 p.cbx 未能重新计价："},
      {"the conversion answers -5, with a box of its own", TStep::None, &StubExport, -5, false, ""},
      {"the conversion answers -3, with a box of its own", TStep::None, &StubExport, -3, false, ""},
      {"the conversion answers 0", TStep::None, &StubExport, 0, false, "（转换程序的结果为 0）"},
      {"the conversion answers -4, with a box of its own", TStep::None, &StubExport, -4, false, ""},
      {"the conversion answers -12, with a box of its own", TStep::None, &StubExport, -12, false, ""},
      {"no converter", TStep::None, nullptr, 1, false, "文件 p.cbx 未能交给转换程序：没有转换程序。价格未更新，文件未作任何改动。"},
      {"the re-priced file cannot replace the source", TStep::None, &MovingExport, 1, false,
       "文件 p.cbx 已按新价格重新计价并转换为 "},
      {"the progress callback raises", TStep::None, &StubExport, 1, true,
       "文件 p.cbx 未能重新计价并转换：the host's progress failed。"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTempDir Dir;
    TTempFolder Temp(Dir / "tmp");
    fs::create_directories(Dir / "a");
    const std::string Source = Dir / "a/p.cbx";
    CementAndSteel().WriteArchive(Source);
    MovedFolder = Dir / "a";
    ExportAnswer = C.Answer;
    TCalculateFile Calc(C.Export, ScriptedFactory(C.FailAt));
    TPrices Prices{{"水泥", 4}};
    TBoxLog Boxes;
    const TProcessEvent Progress{C.RaisingProgress ? &RaisingProgress : nullptr, nullptr};
    EXPECT_EQ(Calc.CalculateFile(Source, Dir / "d.vela", Prices.List(), Progress), -5);
    ExportAnswer = 1;
    if (C.Box.empty()) {
      EXPECT_EQ(Boxes.Texts, std::vector<std::string>{});
    } else {
      ASSERT_EQ(Boxes.Texts.size(), 1u);
      EXPECT_NE(Boxes.Texts[0].find(C.Box), std::string::npos) << Boxes.Texts[0];
    }
  }
}

// A project whose summary keeps its prices or totals in whole-number
// fields cannot take a price with a fraction, nor a total past the field's
// range: the re-pricing fails with the source as it was, and its box says
// why in the user's words, naming neither the summary's temporary file nor
// the table writer's English words.
TEST(CalculateFileSteps, ASummaryThatCannotHoldTheNewPricesIsToldInTheUsersWords) {
  const struct {
    const char* Name;
    const char* Field;
    TParadoxFieldType Type;
    int Size;
    double Amount, Price;
    bool Multi = false;  // the project a unit of a multi-project archive
  } Cases[] = {
      {"a price with a fraction in a short field", "Price", pxfShort, 2, 3, 2.5},
      {"a total with a fraction in a long field", "Total", pxfLong, 4, 0.3, 4},
      {"a price past a short field's range", "Price", pxfShort, 2, 1, 40000},
      {"a unit's price with a fraction in a short field", "Price", pxfShort, 2, 3, 2.5, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTempDir Dir;
    TTempFolder Temp(Dir / "tmp");
    TProject P = PricedProject({{"C1", "水泥", C.Amount, 2}});
    for (TParadoxFieldDef& F : P.Tables["GljTotal.DB"].Fields)
      if (F.Name == C.Field) F.Type = C.Type, F.Size = C.Size;
    P.Tables["GljTotal.DB"].Rows[0][14] = 0.0;
    const std::string Source = Dir / (C.Multi ? "m.cby" : "p.cbx");
    if (C.Multi)
      WriteCby(Source, TreeOf({{"U1", "a", "u1.cbx", 0, {}}}), {{"u1.cbx", ArchiveBytes(Dir, P)}});
    else
      P.WriteArchive(Source);
    const std::string Before = ReadWholeFile(Source);
    TCalculateFile Calc(&StubExport, [] { return std::make_unique<TGljBudgetEngine>(); });
    TPrices Prices{{"水泥", C.Price}};
    TBoxLog Boxes;
    EXPECT_EQ(Calc.CalculateFile(Source, Dir / "d.vela", Prices.List(), {}), -5);
    ASSERT_EQ(Boxes.Texts.size(), 1u);
    const std::string& Box = Boxes.Texts[0];
    EXPECT_EQ(Box.rfind("文件 " + fs::path(Source).filename().string() + " 未能重新计价：", 0), 0u) << Box;
    EXPECT_NE(Box.find(std::string("GljTotal.DB 的 ") + C.Field + " 字段"), std::string::npos) << Box;
    EXPECT_EQ(Box.find(Dir / "tmp"), std::string::npos) << Box;
    for (const char* English : {"Paradox", "field", "cannot", "hold"})
      EXPECT_EQ(Box.find(English), std::string::npos) << Box;
    EXPECT_EQ(ReadWholeFile(Source), Before);
  }
}

// The budget program's objects that cannot be made or started, on both
// roads: the road's answer, with one box that says so.
TEST(CalculateFileSteps, ABudgetProgramThatCannotStartFailsWithOneBox) {
  const struct {
    const char* Name;
    TStep FailAt;
    bool Multi;
    int Result;
    std::string Box;
  } Cases[] = {
      {"not made, a single project", TStep::Create, false, -3, "无法创建或初始化 Cobalt 预算程序的对象，文件 p.cbx "},
      {"not made, a multi-project archive", TStep::Create, true, -3, "无法创建或初始化 Cobalt 预算程序的对象，文件 m.cby "},
      {"not started, a multi-project archive", TStep::Initialize, true, -3, "文件 m.cby "},
      {"not started, a single project", TStep::Initialize, false, -2, "文件 p.cbx 无法打开"},
      {"a unit that does not open", TStep::Open, true, -4, "文件 m.cby 中有单位工程无法打开"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTempDir Dir;
    TTempFolder Temp(Dir / "tmp");
    fs::create_directories(Dir / "a");
    const std::string Source = WriteSource(Dir, Dir / "a", C.Multi);
    TCalculateFile Calc(&StubExport, ScriptedFactory(C.FailAt));
    TPrices Prices{{"水泥", 4}};
    TBoxLog Boxes;
    EXPECT_EQ(Calc.CalculateFile(Source, Dir / "d.vela", Prices.List(), TProcessEvent{}), C.Result);
    ASSERT_EQ(Boxes.Texts.size(), 1u);
    EXPECT_NE(Boxes.Texts[0].find(C.Box), std::string::npos) << Boxes.Texts[0];
  }
}

// Where no /proc is mounted, a second user who may add names to the
// project's folder and hands the project out under a lease hears when the
// copy beside it waits, and may put a link to another of the caller's files
// at the copy's name meanwhile: the copy is never written through it.
std::string GCopyFolder, GLinkTarget;
bool GLinkPut = false;
void PutLinkAtTheCopysName(const std::string&) {
  if (GLinkPut) return;
  for (const auto& E : fs::directory_iterator(GCopyFolder)) {
    const std::string Name = E.path().filename().string();
    if (Name.rfind(".p.cbx.pewter.", 0) != 0) continue;
    const std::string Link = GCopyFolder + "/link";
    fs::create_symlink(GLinkTarget, Link);
    fs::rename(Link, E.path());
    GLinkPut = true;
  }
}

TEST(CalculateFileSteps, ALinkPutAtTheCopysNameWhileTheSourceIsLeasedIsNotFollowed) {
  TTempDir Dir;
  fs::create_directories(Dir / "project");
  fs::create_directories(Dir / "mine");
  const std::string Source = Dir / "project/p.cbx", Victim = Dir / "mine/own.txt";
  WriteWholeFile(Source, "the project");
  WriteWholeFile(Victim, "the caller's own");
  TLeaseHolder Holder(Source, F_WRLCK);
  if (!Holder.Refusal().empty()) GTEST_SKIP() << Holder.Refusal();
  GCopyFolder = Dir / "project";
  GLinkTarget = Victim;
  GOpenTestHooks.BeforeRetry = PutLinkAtTheCopysName;
  // 0: no copy, 1: a copy of the project under its name; 2: no link put;
  // 3: a copy whose name leads elsewhere.
  const TWithoutProc R = RunWithoutProc([&] {
    if (::access("/proc/self", F_OK) == 0) return 10;
    std::string Copy;
    try {
      Copy = CopyBesideSource(Source, ".pewter", {});
    } catch (const std::exception&) {
    }
    if (!GLinkPut) return 2;
    if (Copy.empty()) return 0;
    return fs::is_regular_file(fs::symlink_status(Copy)) && ReadWholeFile(Copy) == "the project" ? 1 : 3;
  });
  GOpenTestHooks.BeforeRetry = nullptr;
  if (!R.Refusal.empty()) GTEST_SKIP() << R.Refusal;
  EXPECT_TRUE(R.Status == 0 || R.Status == 1) << R.Status;
  EXPECT_TRUE(Holder.ToldAndLetGo());
  EXPECT_EQ(ReadWholeFile(Victim), "the caller's own");
  EXPECT_EQ(ReadWholeFile(Source), "the project");
}

}  // namespace

namespace {

// The host's progress, handed to what a test does on hearing a message.
struct TProgressHook {
  std::vector<std::string> Messages;
  std::function<void(const std::string&)> Heard;
};
void HookedProgress(void* Self, int32_t, const char* Message) {
  auto* Hook = static_cast<TProgressHook*>(Self);
  Hook->Messages.push_back(CP936ToUTF8(Message));
  if (Hook->Heard) Hook->Heard(Hook->Messages.back());
}

bool StartsWith(const std::string& S, const std::string& Start) { return S.rfind(Start, 0) == 0; }

std::string WriteRePricedSource(const TTempDir& Dir, bool Multi) {
  const std::string Source = Dir / (Multi ? "m.cby" : "p.cbx");
  if (Multi)
    WriteCby(Source, TreeOf({{"U1", "a", "u1.cbx", 6, {}}}), {{"u1.cbx", ArchiveBytes(Dir, CementAndSteel())}});
  else
    CementAndSteel().WriteArchive(Source);
  return Source;
}

}  // namespace

// A project handed out under a lease is read at more than one step of a
// re-pricing: the first read, and (a multi-project archive) the read
// again before it is rebuilt. At each the host hears, once a second, what
// the re-pricing waits for; the holder who lets go on hearing it has the
// project re-priced, and one who never does ends the call with the lease's
// own box, as the conversion of the same file ends.
TEST(CalculateFileSteps, EveryReadOfALeasedProjectIsToldAndEndsInTheLeaseBox) {
  struct TCase {
    const char* Name;
    bool Multi;
    const char* LeasedAt;  // the progress message on which the lease is taken; "" before the call
    bool LetsGo;
    int Result;
  } Cases[] = {
      {"single, first read, let go", false, "", true, 1},
      {"single, first read, held", false, "", false, -2},
      {"multi, first read, let go", true, "", true, 1},
      {"multi, first read, held", true, "", false, -2},
      {"multi, read before the rebuild, let go", true, "正在保存数据...", true, 1},
      {"multi, read before the rebuild, held", true, "正在保存数据...", false, -2},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTempDir Dir;
    TTempFolder Temp(Dir / "tmp");
    const std::string Source = WriteRePricedSource(Dir, C.Multi);
    const std::string Bytes = ReadWholeFile(Source);
    const std::string Waiting = "正在等待其他程序释放文件 " + Source + "（该文件被其他程序占用），已等待 ";
    std::unique_ptr<TLeaseHolder> Holder;
    std::string Refusal;
    auto Take = [&] {
      Holder = std::make_unique<TLeaseHolder>(Source, F_WRLCK, TLeaseHolder::HoldUntilLetGo, 20);
      Refusal = Holder->Refusal();
    };
    if (*C.LeasedAt == 0) Take();
    if (!Refusal.empty()) GTEST_SKIP() << Refusal;
    TProgressHook Hook;
    bool HeardWait = false;
    Hook.Heard = [&](const std::string& M) {
      if (!Holder && M == C.LeasedAt) Take();
      if (StartsWith(M, Waiting)) {
        HeardWait = true;
        if (C.LetsGo) Holder->LetGo();
      }
    };
    // A bound of a few seconds in place of the kernel's 45.
    GOpenTestHooks.BoundMilliseconds = 4000;
    TBoxLog Boxes;
    ExportCalls = 0;
    ExportAnswer = 1;
    TCalculateFile Calc(&StubExport, [] { return std::make_unique<TGljBudgetEngine>(); });
    TPrices Prices{{"水泥", 4}};
    const int Result = Calc.CalculateFile(Source, Dir / "d.vela", Prices.List(), {&HookedProgress, &Hook});
    GOpenTestHooks.BoundMilliseconds = -1;
    if (!Refusal.empty()) GTEST_SKIP() << Refusal;
    ASSERT_TRUE(Holder);
    EXPECT_EQ(Result, C.Result);
    EXPECT_TRUE(HeardWait) << testing::PrintToString(Hook.Messages);
    if (C.LetsGo) {
      EXPECT_TRUE(Holder->ToldAndLetGo());
      EXPECT_TRUE(Boxes.Texts.empty()) << testing::PrintToString(Boxes.Texts);
      EXPECT_NE(ReadWholeFile(Source), Bytes);
    } else {
      ASSERT_EQ(Boxes.Texts.size(), 1u);
      EXPECT_EQ(Boxes.Texts[0], LeaseHeldText(Source));
      EXPECT_EQ(ExportCalls, 0);
      Holder.reset();
      EXPECT_EQ(ReadWholeFile(Source), Bytes);
    }
  }
}

// A disk with no room is no damage of the project: the box says which
// folder is full (the temp folder by that name) and why, names the
// project, never a temporary file, and is all in the user's words; the
// project stays as it was.
TEST(CalculateFileSteps, AFullDiskOrTempFolderIsSaidAsSuchNamingTheProjectAndTheFolder) {
  struct TCase {
    const char* Name;
    bool Multi;
    bool TempFull;  // else the project's own folder
    bool RoomForACopy;  // else no room left on the small disk
    bool NoFileLeft = false;  // nor any file left to make there
  } Cases[] = {
      {"single, temp folder full", false, true, false},
      {"multi, temp folder full", true, true, false},
      // Room for the copy beside the project, none for the saved one.
      {"single, project's folder full once copied", false, false, true},
      {"single, project's folder full", false, false, false},
      {"multi, project's folder full", true, false, false},
      {"single, project's folder with no file left to make", false, false, false, true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTempDir Dir;
    const std::string Small = Dir / "small";
    fs::create_directories(Small);
    const std::string Made = WriteRePricedSource(Dir, C.Multi);
    const std::string Name = fs::path(Made).filename().string();
    const std::string Report = Dir / "report";
    const std::string Project = C.TempFull ? Dir / "project" : Small + "/project";
    const std::string Temp = C.TempFull ? Small + "/tmp" : Dir / "tmp";
    const TSmallDisk R = RunOnSmallDisk(Small, [&] {
      fs::create_directories(Project);
      fs::create_directories(Temp);
      fs::copy_file(Made, Project + "/" + Name);
      setenv("TMPDIR", Temp.c_str(), 1);
      const off_t Page = 4096, Size = off_t(fs::file_size(Made));
      if (!FillLeaving(Small, C.RoomForACopy ? (Size + Page - 1) / Page * Page : 0)) return 2;
      if (C.NoFileLeft && !FillFilesOf(Small)) return 3;
      TBoxLog Boxes;
      TCalculateFile Calc(&StubExport, [] { return std::make_unique<TGljBudgetEngine>(); });
      TPrices Prices{{"水泥", 4}};
      const int Result = Calc.CalculateFile(Project + "/" + Name, Dir / "d.vela", Prices.List(), {});
      std::string Text = std::to_string(Result) + "\n";
      for (const std::string& B : Boxes.Texts) Text += B + "\n";
      Text += ReadWholeFile(Project + "/" + Name) == ReadWholeFile(Made) ? "kept\n" : "changed\n";
      WriteWholeFile(Report, Text);
      return 0;
    }, C.NoFileLeft ? "size=512k,nr_inodes=64" : "size=512k");
    if (!R.Refusal.empty()) GTEST_SKIP() << R.Refusal;
    ASSERT_EQ(R.Status, 0);
    const std::string Told = ReadWholeFile(Report);
    const std::string Full = C.TempFull ? "临时文件夹 " + Temp + " 空间不足（磁盘空间已满）"
                                        : "文件夹 " + Project + " 所在的磁盘空间不足（磁盘空间已满）";
    EXPECT_EQ(Told.rfind("-5\n", 0), 0u) << Told;
    EXPECT_NE(Told.find(Name), std::string::npos) << Told;
    EXPECT_NE(Told.find(Full), std::string::npos) << Told;
    EXPECT_EQ(Told.find("无法打开"), std::string::npos) << Told;
    EXPECT_EQ(Told.find(".pewter"), std::string::npos) << Told;
    for (const char* English : {"archive", "cannot", "written", "Stream"})
      EXPECT_EQ(Told.find(English), std::string::npos) << Told;
    EXPECT_NE(Told.find("kept\n"), std::string::npos) << Told;
  }
}

// A temp folder that takes no folder of the re-pricing's own (on a disk
// mounted read-only) is no damage of the project: on both roads the box
// names the project and the temp folder and says why, in the user's
// words, and the project stays as it was.
TEST(CalculateFileSteps, ATempFolderThatTakesNoWorkFolderIsSaidAsSuch) {
  for (const bool Multi : {false, true}) {
    SCOPED_TRACE(Multi ? "multi" : "single");
    TTempDir Dir;
    const std::string Temp = Dir / "tmp", Report = Dir / "report";
    fs::create_directories(Temp);
    const std::string Source = WriteRePricedSource(Dir, Multi);
    const std::string Before = ReadWholeFile(Source);
    const TSmallDisk R = RunInOwnMounts(
        [&] { return ::mount("none", Temp.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=64k") == 0; },
        "with a read-only temp folder", [&] {
          setenv("TMPDIR", Temp.c_str(), 1);
          TBoxLog Boxes;
          TCalculateFile Calc(&StubExport, [] { return std::make_unique<TGljBudgetEngine>(); });
          TPrices Prices{{"水泥", 4}};
          std::string Text = std::to_string(Calc.CalculateFile(Source, Dir / "d.vela", Prices.List(), {})) + "\n";
          for (const std::string& B : Boxes.Texts) Text += B + "\n";
          WriteWholeFile(Report, Text);
          return 0;
        });
    if (!R.Refusal.empty()) GTEST_SKIP() << R.Refusal;
    ASSERT_EQ(R.Status, 0);
    const std::string Told = ReadWholeFile(Report);
    EXPECT_EQ(Told.rfind("-5\n文件 " + fs::path(Source).filename().string() + " 未能重新计价：", 0), 0u) << Told;
    EXPECT_NE(Told.find("临时文件夹 " + Temp + " 中建立"), std::string::npos) << Told;
    EXPECT_NE(Told.find("所在的磁盘只允许读取"), std::string::npos) << Told;
    EXPECT_EQ(Told.find("无法打开"), std::string::npos) << Told;
    EXPECT_EQ(ReadWholeFile(Source), Before);
  }
}
