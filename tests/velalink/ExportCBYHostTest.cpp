// Multi-project archives through the loaded library: the tree model, the
// unit models beside it, and what a failing unit leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <functional>

#include "CobaltProjectFixture.h"
#include "ProjectTree.h"
#include "TestSupport.h"
#include "VelaEngineUtils.h"
#include "VelalinkHost.h"

namespace fs = std::filesystem;
using namespace cobalt_fixture;
using namespace velalink_host;

namespace {

// A unit project with its building area in the overview.
TProject Unit(double BuildArea) {
  TProject P;
  // The area is stored as text through FloatToStr in the General.db row keyed BuildArea. The tree
  // test reads it back as the FloorArea of the unit's BidNode row, 120.5 and 80, while levels
  // without a unit show 0.
  P.Tables["General.db"].Rows.push_back({"BuildArea", "建筑面积", FloatToStr(BuildArea), ""});
  return P;
}

// Writes the project to a scratch file in Dir, returns its bytes and deletes the file, so the
// bytes can go into a .cby as an entry and Dir is left as it was. StdType goes on to WriteArchive;
// the failing-unit test passes 1 for the unit it expects to fail with -10.
std::string UnitArchiveBytes(const TTempDir& Dir, const TProject& P, int16_t StdType = 0) {
  std::string File = Dir / "unit.tmp";
  P.WriteArchive(File, StdType);
  std::string Bytes = ReadWholeFile(File);
  fs::remove(File);
  return Bytes;
}

// A node without children. Id names the unit's entry in the .cby, and the inner levels of the
// tests pass an empty Id.
TProjectTreeSpec Leaf(const std::string& Name, const std::string& Caption, const std::string& Id, double Cost) {
  return {Name, Caption, Id, Cost, {}};
}

// Writes a ".cby" of the tree and the unit archives (entry name, bytes).
std::string WriteCby(const std::string& File, const TProjectTreeSpec& Tree,
                     std::vector<std::pair<std::string, std::string>> Units) {
  // The tree goes first, under the entry name the host looks for. Units is taken by value, so the
  // caller's list is not changed. The failure tests show that an archive without this entry at its
  // top level gives -3.
  Units.insert(Units.begin(), {"ProjectTree.dat", MakeProjectTreeXML(Tree)});
  WriteCobaltArchive(File, MakeCobaltUserData(0, 1), Units);
  return File;
}

// Loads the engine library on each call and reads a written .vela into a new model, so every check
// sees the file as the engine reads it.
Ref<IVelaModel> ReadModel(const std::string& File) {
  Ref<IVelaEngine> Engine = VelaEngine(std::string(OSTRA_CONVERTERS_DIR) + "/libVelaEngine.so");
  Ref<IVelaModel> Model = Engine->CreateModel(false, nullptr);
  Engine->CreateModelXMLReader(false)->Read(File, Model, false);
  return Model;
}

// Lists only the entries directly in Dir, as names without paths, sorted so a comparison does not
// depend on the order the directory returns them. directory_iterator throws when Dir does not
// exist, so each test creates the out folder before it expects an empty listing.
std::vector<std::string> FilesIn(const std::string& Dir) {
  std::vector<std::string> Names;
  for (const auto& E : fs::directory_iterator(Dir)) Names.push_back(E.path().filename().string());
  std::sort(Names.begin(), Names.end());
  return Names;
}

TEST(VelalinkTree, ThreeLevelsGiveTheTreeAndOneModelPerUnit) {
  THost H;
  // Root R, level 1 A, level 2 A1 holding the units U1 and U2, plus Stray2 and Stray1, leaves with
  // a unit Id at levels 2 and 1. Only U1 and U2 get a file and a TagFileName; the strays come out
  // as plain type-1 nodes.
  TProjectTreeSpec Tree{
      "R",
      "建设项目",
      "",
      3000.004,
      {{"A", "一标段",
        "",
        2000,
        {{"A1", "单项一", "", 1500, {Leaf("U1", "土建", "u1.cbx", 1234.565), Leaf("U2", "安装", "u2.cbx", 0.125)}},
         Leaf("Stray2", "二级单位", "u1.cbx", 9)}},
       Leaf("Stray1", "一级单位", "u1.cbx", 7)}};
  std::string Source = WriteCby(H.Dir / "m.cby", Tree,
                                {{"u1.cbx", UnitArchiveBytes(H.Dir, Unit(120.5))},
                                 {"u2.cbx", UnitArchiveBytes(H.Dir, Unit(80))}});
  fs::create_directories(H.Dir / "out");
  TProgressLog Log;
  // A tree archive gives 2, where the single-project runs of the golden tests give 1. Unit files
  // go beside the tree file, named after its stem and the captions from level 1 down to the unit.
  ASSERT_EQ(H.Run(Source, H.Dir / "out/tree.vela", &Log), 2);
  EXPECT_EQ(FilesIn(H.Dir / "out"),
            (std::vector<std::string>{"tree.vela", "tree_一标段_单项一_土建.vela", "tree_一标段_单项一_安装.vela"}));
  // Afterwards the temp folder holds only PrjTemp1234_other, so the work folder the run used there
  // is gone.
  EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
  // The positions fit a step of 80 divided by the number of unit archives. Two archives give 40,
  // so U1 reports at 10 and U2 at 50; 5 comes before the units, and 90 and 95 come after them.
  EXPECT_EQ(Log.Positions, (std::vector<int>{5, 10, 50, 90, 95}));
  // Message 1 is the one at position 10, which belongs to the first unit.
  EXPECT_EQ(Log.Messages[1], "正在导出单位工程：tree_一标段_单项一_土建.vela");

  Ref<IVelaModel> Model = ReadModel(H.Dir / "out/tree.vela");
  Ref<IVelaDatabase> DB = Model->GetDatabases(0);
  Ref<IVelaRecord> Option = DB->FindTable("Option")->GetRecords(0);
  EXPECT_EQ(Option->GetAsInteger("EstiType"), 2);
  EXPECT_EQ(Option->GetAsString("Region"), "上海");
  Ref<IVelaTable> BidNode = DB->FindTable("BidNode");
  // One expected BidNode row. Ids run 1 to 7 in depth-first order (R, A, A1, U1, U2, Stray2,
  // Stray1), and PID is the parent's Id. NodeType is 0 for the root, 2 for the units and 1 for
  // every other node. Costs keep two decimals: 3000.004 becomes 3000, 1234.565 becomes 1234.57 and
  // 0.125 becomes 0.13.
  struct TRow {
    int Id, PID, Type;
    const char* Code;
    const char* Name;
    double Area, Cost;
    const char* Tag;
  } Rows[] = {
      {1, 0, 0, "R", "建设项目", 0, 3000.0, ""},
      {2, 1, 1, "A", "一标段", 0, 2000, ""},
      {3, 2, 1, "A1", "单项一", 0, 1500, ""},
      {4, 3, 2, "U1", "土建", 120.5, 1234.57, "tree_一标段_单项一_土建.vela"},
      {5, 3, 2, "U2", "安装", 80, 0.13, "tree_一标段_单项一_安装.vela"},
      {6, 2, 1, "Stray2", "二级单位", 0, 9, ""},  // a unit only at level 3
      {7, 1, 1, "Stray1", "一级单位", 0, 7, ""},
  };
  ASSERT_EQ(BidNode->GetRecordCount(), int(std::size(Rows)));
  for (int I = 0; I < int(std::size(Rows)); ++I) {
    SCOPED_TRACE(I);
    Ref<IVelaRecord> R = BidNode->GetRecords(I);
    const TRow& W = Rows[I];
    EXPECT_EQ(R->GetAsInteger("BidNodeID"), W.Id);
    // Order repeats the Id, so the tree's order is the depth-first order.
    EXPECT_EQ(R->GetAsInteger("Order"), W.Id);
    EXPECT_EQ(R->GetAsInteger("PID"), W.PID);
    EXPECT_EQ(R->GetAsInteger("NodeType"), W.Type);
    EXPECT_EQ(R->GetAsString("NodeCode"), W.Code);
    EXPECT_EQ(R->GetAsString("NodeName"), W.Name);
    EXPECT_DOUBLE_EQ(R->GetAsFloat("FloorArea"), W.Area);
    // Rate and Amount both hold the node's cost, with a Quantity of 1.
    EXPECT_DOUBLE_EQ(R->GetAsFloat("Rate"), W.Cost);
    EXPECT_DOUBLE_EQ(R->GetAsFloat("Amount"), W.Cost);
    EXPECT_DOUBLE_EQ(R->GetAsFloat("Quantity"), 1);
    EXPECT_EQ(R->GetAsString("TagFileName"), W.Tag);
  }
  // The unit file is a model of its own with a filled Resource table, not a copy of the tree.
  Ref<IVelaModel> Unit1 = ReadModel(H.Dir / "out/tree_一标段_单项一_土建.vela");
  EXPECT_TRUE(Unit1->GetDatabases(0)->FindTable("Resource"));
  EXPECT_GT(Unit1->GetDatabases(0)->FindTable("Resource")->GetRecordCount(), 0);
}

TEST(VelalinkTree, HostileCaptionsAndIdsStayInsideTheirFolders) {
  // Files is the sorted listing of the out folder. It is empty for the -3 cases, where not even
  // the tree file stays.
  struct TCase {
    const char* Name;
    std::vector<std::string> Captions;  // two units below level 2 "L2" of level 1 "L1"
    std::vector<std::string> Ids;
    int Result;
    std::vector<std::string> Files;  // beside the tree file
  } Cases[] = {
      {"hostile captions",
       {"..\\x", "a/b"},
       {"u.cbx", "u.cbx"},
       2,
       {"t.vela", "t_L1_L2____x.vela", "t_L1_L2_a_b.vela"}},
      {"colon and empty", {":", ""}, {"u.cbx", "u.cbx"}, 2, {"t.vela", "t_L1_L2_.vela", "t_L1_L2__.vela"}},
      {"duplicate captions", {"同名", "同名"}, {"u.cbx", "u.cbx"}, 2,
       {"t.vela", "t_L1_L2_同名.vela", "t_L1_L2_同名_2.vela"}},
      {"id leaving the work folder", {"a", "b"}, {"u.cbx", "../../x"}, -3, {}},
      {"id in a subfolder", {"a", "b"}, {"u.cbx", "sub/u.cbx"}, -3, {}},
      {"id missing in the archive", {"a", "b"}, {"u.cbx", "none.cbx"}, -3, {}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    THost H;
    std::string Unit = UnitArchiveBytes(H.Dir, TProject());
    TProjectTreeSpec Tree{"R", "R", "", 0, {{"1", "L1", "", 0, {{"2", "L2", "", 0, {}}}}}};
    // Both units hang below L2, so every unit name begins with t_L1_L2_. In the first case, dots,
    // backslashes and slashes come out as underscores: ..\x gives ___x and a/b gives a_b. A second
    // 同名 gets _2.
    for (size_t I = 0; I < C.Captions.size(); ++I)
      Tree.Items[0].Items[0].Items.push_back(Leaf("U" + std::to_string(I), C.Captions[I], C.Ids[I], 1));
    // sub/u.cbx is a real entry, so the subfolder case fails on the Id itself and not on a missing
    // entry.
    std::string Source =
        WriteCby(H.Dir / "m.cby", Tree, {{"u.cbx", Unit}, {"sub/u.cbx", Unit}});
    // What a unit Id of "../../x" would reach from the work folder: a
    // sound unit, so only the check of the Id refuses it.
    WriteWholeFile(H.FTemp + "/x", Unit);
    fs::create_directories(H.Dir / "out");
    // The refused cases write to stderr. Capturing keeps that out of the test log, and the
    // captured text is dropped.
    testing::internal::CaptureStderr();
    EXPECT_EQ(H.Run(Source, H.Dir / "out/t.vela", nullptr), C.Result);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(FilesIn(H.Dir / "out"), C.Files);
    // In every case the planted x is still there and the work folder is gone.
    EXPECT_EQ(FilesIn(H.FTemp), (std::vector<std::string>{"PrjTemp1234_other", "x"}));
    if (C.Result != 2) continue;
    Ref<IVelaTable> BidNode = ReadModel(H.Dir / "out/t.vela")->GetDatabases(0)->FindTable("BidNode");
    // Five nodes: R, L1, L2 and the two units, as records 0 to 4.
    ASSERT_EQ(BidNode->GetRecordCount(), 5);
    // Each unit names its own file.
    std::vector<std::string> Tagged{"t.vela", BidNode->GetRecords(3)->GetAsString("TagFileName"),
                                    BidNode->GetRecords(4)->GetAsString("TagFileName")};
    // Sorted to match C.Files, which comes from the sorted listing of FilesIn.
    std::sort(Tagged.begin(), Tagged.end());
    EXPECT_EQ(Tagged, C.Files);
  }
}

// Three levels of 30 Chinese characters each make a name of 279 bytes, more
// than a folder takes: the captions lose characters from their ends, each
// level keeping its beginning, and two such units still get a file each.
TEST(VelalinkTree, LongCaptionsGiveShortenedNamesThatStayUnique) {
  auto Repeat = [](const std::string& C, int N) {
    std::string S;
    for (int I = 0; I < N; ++I) S += C;
    return S;
  };
  THost H;
  // U1 and U2 share this caption, so their shortened names collide and the second takes _2.
  const std::string L3 = Repeat("三", 30);
  TProjectTreeSpec Tree{"R", "R", "", 0, {{"1", Repeat("一", 30), "", 0, {{"2", Repeat("二", 30), "", 0, {}}}}}};
  Tree.Items[0].Items[0].Items = {Leaf("U1", L3, "u.cbx", 1), Leaf("U2", L3, "u.cbx", 1), Leaf("U3", "短", "u.cbx", 1)};
  const std::string Source = WriteCby(H.Dir / "m.cby", Tree, {{"u.cbx", UnitArchiveBytes(H.Dir, Unit(10))}});
  fs::create_directories(H.Dir / "out");
  testing::internal::CaptureStderr();
  // The streamed stderr is evaluated only when the assertion fails. On success the capture is
  // still open, and the next line closes it.
  ASSERT_EQ(H.Run(Source, H.Dir / "out/t.vela", nullptr), 2) << testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStderr();

  Ref<IVelaTable> BidNode = ReadModel(H.Dir / "out/t.vela")->GetDatabases(0)->FindTable("BidNode");
  ASSERT_EQ(BidNode->GetRecordCount(), 6);
  std::vector<std::string> Tagged;
  for (int I = 3; I < 6; ++I) Tagged.push_back(BidNode->GetRecords(I)->GetAsString("TagFileName"));
  // In bytes: t_ is 2, 27, 27 and 28 characters of 3 bytes are 81, 81 and 84, plus two underscores
  // and .vela (5). That makes 2 + 81 + 1 + 81 + 1 + 84 + 5 = 255, against 279 untrimmed.
  EXPECT_EQ(Tagged[0], "t_" + Repeat("一", 27) + "_" + Repeat("二", 27) + "_" + Repeat("三", 28) + ".vela");
  // With _2 added and 27 characters at each level: 2 + 81 + 1 + 81 + 1 + 81 + 2 + 5 = 254. Keeping
  // 28 at the third level would make 257, so one more character goes.
  EXPECT_EQ(Tagged[1], "t_" + Repeat("一", 27) + "_" + Repeat("二", 27) + "_" + Repeat("三", 27) + "_2.vela");
  // A name within the limit keeps its captions whole.
  EXPECT_EQ(Tagged[2], "t_" + Repeat("一", 30) + "_" + Repeat("二", 30) + "_短.vela");
  std::vector<std::string> Files{"t.vela"};
  for (const std::string& T : Tagged) {
    // Every name fits in 255 bytes.
    EXPECT_LE(T.size(), 255u);
    Files.push_back(T);
    // Each shortened name points to a file the engine reads, with resources in it.
    EXPECT_GT(ReadModel(H.Dir / ("out/" + T))->GetDatabases(0)->FindTable("Resource")->GetRecordCount(), 0) << T;
  }
  std::sort(Files.begin(), Files.end());
  EXPECT_EQ(FilesIn(H.Dir / "out"), Files);
}

TEST(VelalinkTree, AFailingUnitLeavesNoNewFileAndEarlierOnesAsTheyWere) {
  THost H;
  TProjectTreeSpec Tree{"R", "R", "", 0, {{"1", "L1", "", 0, {{"2", "L2", "", 0, {}}}}}};
  Tree.Items[0].Items[0].Items = {Leaf("U1", "a", "u1.cbx", 1), Leaf("U2", "b", "u2.cbx", 1)};
  std::string Source = WriteCby(H.Dir / "m.cby", Tree,
                                {{"u1.cbx", UnitArchiveBytes(H.Dir, TProject())},
                                 {"u2.cbx", UnitArchiveBytes(H.Dir, TProject(), 1)}});
  fs::create_directories(H.Dir / "out");
  // Files already stand at the names this run would write for the tree and for unit a. The
  // snapshot check therefore also shows they are neither overwritten nor removed.
  WriteWholeFile(H.Dir / "out/t.vela", "earlier tree");
  WriteWholeFile(H.Dir / "out/t_L1_L2_a.vela", "earlier unit");
  auto Before = FolderSnapshot(H.Dir / "out");
  EXPECT_EQ(H.Run(Source, H.Dir / "out/t.vela", nullptr), -10);
  EXPECT_EQ(FolderSnapshot(H.Dir / "out"), Before);
  EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
  // Into a folder that did not exist: nothing stays, not even the folder.
  EXPECT_EQ(H.Run(Source, H.Dir / "new/t.vela", nullptr), -10);
  EXPECT_FALSE(fs::exists(H.Dir / "new"));
}

// The archive's work folder is named after it: an archive whose name is as
// long as the file system takes (255 bytes) converts all the same, and the
// temp folder is left as it was.
TEST(VelalinkTree, AnArchiveOfAnyNameTheFileSystemHoldsConverts) {
  THost H;
  TProjectTreeSpec Tree{"R", "R", "", 0, {{"1", "L1", "", 0, {{"2", "L2", "", 0, {Leaf("U1", "a", "u1.cbx", 1)}}}}}};
  const std::string Units = UnitArchiveBytes(H.Dir, Unit(10));
  int N = 0;
  for (const std::string& Name : LongNames(".cby")) {
    SCOPED_TRACE(Name);
    // Each name gets its own case folder, so the archives and outputs of different names do not
    // mix.
    const std::string Dir = H.Dir / ("case" + std::to_string(++N));
    fs::create_directories(Dir);
    const std::string Source = WriteCby(Dir + "/" + Name, Tree, {{"u1.cbx", Units}});
    // Dir/out is not created beforehand; the run creates it.
    EXPECT_EQ(H.Run(Source, Dir + "/out/t.vela", nullptr), 2);
    EXPECT_EQ(FilesIn(Dir + "/out"), (std::vector<std::string>{"t.vela", "t_L1_L2_a.vela"}));
    EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
  }
}

TEST(VelalinkTree, ProgressPerUnitAndWithoutUnitArchives) {
  // Keeps the positions of the unit messages only, matched by their prefix; rfind at 0 tests
  // whether a message starts with it.
  auto UnitPositions = [](const TProgressLog& Log) {
    std::vector<int> P;
    for (size_t I = 0; I < Log.Messages.size(); ++I)
      if (Log.Messages[I].rfind("正在导出单位工程：", 0) == 0) P.push_back(Log.Positions[I]);
    return P;
  };
  {
    // 32 unit archives, the tree listing 4 units: 10, then 12 after 1
    // (2.5 halves to even), 15 after 2, 18 after 3 (7.5 halves to 8).
    THost H;
    std::vector<std::pair<std::string, std::string>> Units;
    std::string Bytes = UnitArchiveBytes(H.Dir, TProject());
    // There are 32 archives in the .cby, but the tree lists only 4. The step follows the archive
    // count: 80/32 = 2.5.
    for (int I = 0; I < 32; ++I) Units.push_back({"u" + std::to_string(I) + ".cbx", Bytes});
    TProjectTreeSpec Tree{"R", "R", "", 0, {{"1", "L1", "", 0, {{"2", "L2", "", 0, {}}}}}};
    for (int I = 0; I < 4; ++I)
      Tree.Items[0].Items[0].Items.push_back(Leaf("U", "u" + std::to_string(I), "u" + std::to_string(I) + ".cbx", 0));
    TProgressLog Log;
    EXPECT_EQ(H.Run(WriteCby(H.Dir / "m.cby", Tree, Units), H.Dir / "t.vela", &Log), 2);
    EXPECT_EQ(UnitPositions(Log), (std::vector<int>{10, 12, 15, 18}));
  }
  {
    // No unit archive while the tree lists a unit: 10, and the unit's own
    // archive is missing.
    THost H;
    TProjectTreeSpec Tree{"R", "R", "", 0, {{"1", "L1", "", 0, {{"2", "L2", "", 0, {Leaf("U", "u", "u.cbx", 0)}}}}}};
    TProgressLog Log;
    EXPECT_EQ(H.Run(WriteCby(H.Dir / "m.cby", Tree, {}), H.Dir / "t.vela", &Log), -3);
    EXPECT_EQ(UnitPositions(Log), std::vector<int>{10});
    // No tree file is left when a listed unit's archive is missing.
    EXPECT_FALSE(fs::exists(H.Dir / "t.vela"));
  }
}

TEST(VelalinkTree, ArchiveAndTemplateFailures) {
  struct TCase {
    const char* Name;
    std::function<std::string(THost&)> MakeSource;
    int Result;
    // Only the no-template case builds the host without a template.
    bool WithTemplate = true;
  } Cases[] = {
      {"no tree in the archive",
       [](THost& H) {
         WriteCobaltArchive(H.Dir / "m.cby", MakeCobaltUserData(0, 1), {{"u.cbx", "x"}});
         return H.Dir / "m.cby";
       },
       -3},
      {"tree in a subfolder only",
       [](THost& H) {
         WriteCobaltArchive(H.Dir / "m.cby", MakeCobaltUserData(0, 1), {{"sub/ProjectTree.dat", "x"}});
         return H.Dir / "m.cby";
       },
       -3},
      {"unreadable archive",
       [](THost& H) {
         // Plain text under an upper-case .CBY name, not an archive at all.
         WriteWholeFile(H.Dir / "m.CBY", "no archive");
         return H.Dir / "m.CBY";
       },
       -3},
      {"garbled tree",
       [](THost& H) {
         // A ProjectTree.dat that is not well-formed XML gives -4, where a missing tree gives -3.
         WriteCobaltArchive(H.Dir / "m.cby", MakeCobaltUserData(0, 1), {{"ProjectTree.dat", "<x"}});
         return H.Dir / "m.cby";
       },
       -4},
      {"no template",
       [](THost& H) { return WriteCby(H.Dir / "m.cby", {"R", "R", "", 0, {}}, {}); },
       -5, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    THost H(C.WithTemplate);
    std::string Source = C.MakeSource(H);
    fs::create_directories(H.Dir / "out");
    testing::internal::CaptureStderr();
    EXPECT_EQ(H.Run(Source, H.Dir / "out/t.vela", nullptr), C.Result);
    testing::internal::GetCapturedStderr();
    // Every failure leaves the out folder empty and the temp folder as it was.
    EXPECT_TRUE(FilesIn(H.Dir / "out").empty());
    EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
  }
}

}  // namespace
