/*
 * These tests cover TSableFileManager opening pricing files: project archives, single-unit
 * archives, and Shanghai bundles turned into models by a stub converter copied into ExCorvinData.
 * The manager builds a node tree from the bid table, in which each node carries its model, flags,
 * amount and bill basis. Missing, non-zip, damaged or hostile files fail with an EOstraException
 * whose message names the user's file before any part inside. Every test also checks that no work
 * folder is left under SableZipFiles once the manager is gone or its constructor has thrown. Tests
 * that need the expression engine are skipped through SKIP_WITHOUT_EXPRESSION_ENGINE when it is
 * absent.
 */
#include "DataCommon.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "DamagedZip.h"
#include "SableFixture.h"
#include "BoxLog.h"

using namespace sablefixture;
namespace fs = std::filesystem;

namespace {

// Folders left below the program's work area.
int WorkFolders(const TProgramDir& P) {
  // A work area that was never created counts as zero folders.
  if (!fs::exists(P / "SableZipFiles")) return 0;
  return int(std::distance(fs::directory_iterator(P / "SableZipFiles"), fs::directory_iterator()));
}

std::string Names(TStructNode* N) {
  std::string S;
  // Child names are joined by commas with no trailing comma, and a leaf gives "".
  for (int I = 0; I < N->GetChildCount(); ++I) S += (I ? "," : "") + N->GetChild(I)->NodeName;
  return S;
}

// A Shanghai bundle for the stand-in converter: the project model first.
std::string WriteShanghaiFile(const TProgramDir& P, const std::string& BidDef,
                              const std::vector<std::pair<std::string, std::string>>& Units) {
  fs::create_directories(P / "ExCorvinData");
  // The stub is copied in under the library name the manager loads. ShanghaiConversionFailures
  // shows that opening fails without it.
  fs::copy_file(OSTRA_CONVERTER_STUB, P / "ExCorvinData/libExportCorvin08QD.so", fs::copy_options::overwrite_existing);
  WriteModel(BidDef, P / "sh/bid.vela");
  // The bundle puts a "== name" line before each model's text, with the project model first.
  std::string Bundle = "== project\n" + ReadWholeFile(P / "sh/bid.vela");
  for (const auto& [Name, Def] : Units) {
    WriteModel(Def, P / ("sh/" + Name));
    Bundle += "\n== " + Name + "\n" + ReadWholeFile(P / ("sh/" + Name));
  }
  WriteWholeFile(P / "工程.ys3", Bundle);
  return P / "工程.ys3";
}

// This is a three-level tree of project, single and unit, with amounts 1000, 800 and 600.
// TagFileName names the model file each node opens.
const char* const ShanghaiBid = R"(database BusinessDB
table BidNode
field BidNodeID pk
field pid fk=BidNode
field NodeName string
field NodeType int
field Amount float
field TagFileName string
field Order int
field quantity float
rows BidNodeID pid NodeName NodeType Amount TagFileName
row 1 null "上海工程" 0 1000 "project.vela"
row 2 1 "一号楼" 1 800 "single.vela"
row 3 2 "土建" 2 600 "unit.vela"
)";

// The sequence numbers "1", "", "一" and "1.1" start out unmarked. The manager marks only the last
// two as NotSumToAmount.
const char* const ShanghaiUnit = R"(database BusinessDB
table OtherItem
field sequenceno string
field NotSumToAmount bool
field Amount float
rows sequenceno NotSumToAmount Amount
row "1" False 1
row "" False 2
row "一" False 3
row "1.1" False 4
table Option
field BQEstiStyle string
rows BQEstiStyle
row "2013清单"
)";

}  // namespace

TEST(SableFileManager, ProjectFileBuildsTheWholeTree) {
  struct Case {
    const char* Name;
    const char* Header;
  } Cases[] = {{"工程.Pyx4", ""}, {"投标.Wend4", "HVD header text"}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TProgramDir P;
    std::string File = WriteProjectFile(P, C.Name, C.Header);
    std::unique_ptr<TSableFileManager> M;
    SKIP_WITHOUT_EXPRESSION_ENGINE(M = std::make_unique<TSableFileManager>(File));
    EXPECT_EQ(M->GetMode(), 0);
    EXPECT_EQ(M->GetShortName(), C.Name);
    EXPECT_EQ(M->GetTotalAmount(), 0);
    ASSERT_EQ(M->GetNodeCount(), 5);
    // Indexes outside 0 to 4 give null on both sides.
    EXPECT_EQ(M->GetNode(-1), nullptr);
    EXPECT_EQ(M->GetNode(5), nullptr);
    struct {
      int ID, Parent, Type;
      const char* Name;
      bool HasModel;
      const char* Children;
    } Want[] = {{1, -1, 0, "示例工程", false, "一标段"},
                {2, 1, 1, "一标段", false, "土建工程,安装工程,给排水工程"},
                {3, 2, 2, "土建工程", true, ""},
                {4, 2, 2, "安装工程", true, ""},
                {5, 2, 2, "给排水工程", false, ""}};
    for (int I = 0; I < 5; ++I) {
      TStructNode* N = M->GetNode(I);
      EXPECT_EQ(N->BidNodeID, Want[I].ID);
      EXPECT_EQ(N->ParentID, Want[I].Parent);
      EXPECT_EQ(N->NodeType, Want[I].Type);
      EXPECT_EQ(N->NodeName, Want[I].Name);
      // Only nodes with a loaded model get a BillBasis. The third unit has no model.
      EXPECT_EQ(bool(N->Model), Want[I].HasModel);
      EXPECT_EQ(Names(N), Want[I].Children);
      EXPECT_TRUE(N->Checked && N->Visible && N->WorkInAmount);
      EXPECT_EQ(N->BillBasis, Want[I].HasModel ? "GB50500-2008" : "");
    }
    std::string Work = M->GetWorkFolder();
    EXPECT_TRUE(DirectoryExists(Work));
    // Destroying the manager removes its work folder.
    M.reset();
    EXPECT_FALSE(DirectoryExists(Work));
  }
}

TEST(SableFileManager, SingleUnitFileTakesTheFirstModelFound) {
  TProgramDir P;
  WriteModel(Source("tests/fixtures/models/Unit.def"), P / "src/Unit.vela");
  // The model sits two folders deep, is still found, and the unit takes its base name "Unit".
  WriteZip(P / "单位.Sable4", {{"data/deep/Unit.vela", P / "src/Unit.vela"}});
  std::unique_ptr<TSableFileManager> M;
  SKIP_WITHOUT_EXPRESSION_ENGINE(M = std::make_unique<TSableFileManager>(P / "单位.Sable4"));
  EXPECT_EQ(M->GetMode(), 1);
  EXPECT_EQ(M->GetUnitFileName(), "Unit");
  ASSERT_EQ(M->GetNodeCount(), 1);
  TStructNode* N = M->GetNode(0);
  EXPECT_EQ(N->NodeName, "土建工程");
  EXPECT_EQ(N->NodeType, 2);
  EXPECT_EQ(N->ParentID, -1);
  EXPECT_TRUE(N->Checked && N->Visible && N->WorkInAmount);
  EXPECT_EQ(N->BillBasis, "GB50500-2008");
  EXPECT_TRUE(N->Model);
}

TEST(SableFileManager, UnitWithoutNameStaysUnticked) {
  TProgramDir P;
  // A ProjectInfo table with no rows leaves the node unchecked, hidden and outside the amount.
  WriteModel("database BusinessDB\ntable ProjectInfo\nfield ProjectInfoID int\nfield Content string\n", P / "u.vela");
  WriteZip(P / "u.Sable4", {{"u.vela", P / "u.vela"}});
  std::unique_ptr<TSableFileManager> M;
  SKIP_WITHOUT_EXPRESSION_ENGINE(M = std::make_unique<TSableFileManager>(P / "u.Sable4"));
  TStructNode* N = M->GetNode(0);
  EXPECT_FALSE(N->Checked || N->Visible || N->WorkInAmount);
}

TEST(SableFileManager, BadFilesFailWithTheirMessageAndLeaveNoWorkFolder) {
  TProgramDir P;
  WriteWholeFile(P / "text.Sable4", "not a zip at all");
  WriteWholeFile(P / "empty.txt", "x");
  WriteZip(P / "nomodel.Sable4", {{"readme.txt", P / "empty.txt"}});
  struct {
    std::string File, Message;
  } Cases[] = {{P / "missing.Sable4", "计价文件不存在："},
               {P / "text.Sable4", "不是压缩文件，无法作为计价文件打开："},
               {P / "nomodel.Sable4", "非法文件，其中没有计价工程数据："}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.File);
    // Several files are opened at once: the message names which.
    EXPECT_EQ(ErrorMessage<EOstraException>([&] { TSableFileManager M(C.File); }), C.Message + C.File);
    EXPECT_EQ(WorkFolders(P), 0);
  }
}

// Several files are opened at once: a damaged one is named as the user
// chose it, before what the archive says about the part inside, never by
// a path of the work folder.
TEST(SableFileManager, ADamagedFileIsNamedBeforeThePartInside) {
  TProgramDir P;
  WriteModel("database BusinessDB\ntable ProjectInfo\nfield ProjectInfoID int\nfield Content string\n", P / "u.vela");
  struct {
    damagedzip::TZipDamage How;
    const char* Message;
  } const Cases[] = {
      {damagedzip::TZipDamage::EntryData, "坏的 工程.Sable4：压缩数据已损坏（文件 VelaFiles/Sable_3.vela）"},
      {damagedzip::TZipDamage::Directory, "坏的 工程.Sable4：压缩文件目录区已损坏，找不到文件头（文件 VelaFiles/Sable_3.vela）"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Message);
    // The message names only "坏的 工程.Sable4", not its "in/" folder, followed by the damaged entry's
    // path inside the archive.
    const std::string File = P / "in/坏的 工程.Sable4";
    fs::create_directories(P / "in");
    WriteZip(File, {{"VelaFiles/Bid.Vela", P / "u.vela"}, {"VelaFiles/Sable_3.vela", P / "u.vela"}});
    damagedzip::Damage(File, "VelaFiles/Sable_3.vela", C.How);
    EXPECT_EQ(ErrorMessage<EOstraException>([&] { TSableFileManager M(File); }), C.Message);
    EXPECT_EQ(WorkFolders(P), 0);
  }
}

// What goes wrong inside a file is told with the user's file first, then
// the part inside and the reason in the user's words, never with a path of
// the work folder: a part the disk refuses (a name too long for it) stops
// the opening; a model the engine cannot read is a warning and leaves its
// unit without data.
TEST(SableFileManager, AProblemInsideAFileNamesTheFileThenThePart) {
  TProgramDir P;
  WriteModel(Source("tests/fixtures/models/Bid.def"), P / "src/Bid.Vela");
  WriteModel(Source("tests/fixtures/models/Unit.def"), P / "src/Unit.vela");
  WriteWholeFile(P / "src/broken.vela", "<not a model");
  // The 300-character entry name is refused by the disk, which stops the opening with an error and
  // no warning box.
  const std::string Long = "VelaFiles/" + std::string(300, 'a') + ".vela";
  struct {
    const char* File;
    std::vector<std::pair<std::string, std::string>> Entries;
    std::string Error;  // the opening fails with it
    std::string Box;    // the opening goes on after this warning
  } const Cases[] = {
      {"长名 工程.Sable4",
       {{"VelaFiles/Bid.Vela", P / "src/Bid.Vela"}, {Long, P / "src/Unit.vela"}},
       "长名 工程.Sable4：无法解压文件 " + Long + "：文件名太长",
       ""},
      {"坏的 工程.Sable4",
       {{"VelaFiles/Bid.Vela", P / "src/Bid.Vela"}, {"VelaFiles/Sable_3.vela", P / "src/broken.vela"},
        {"VelaFiles/Sable_4.vela", P / "src/Unit.vela"}},
       "",
       "坏的 工程.Sable4：打开工程失败，请升级到版本！（文件 VelaFiles/Sable_3.vela）"},
      {"坏的 项目.Sable4",
       {{"VelaFiles/Bid.Vela", P / "src/broken.vela"}},
       "",
       "坏的 项目.Sable4：打开工程失败，请升级到版本！（文件 VelaFiles/Bid.Vela）"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.File);
    TBoxLog Boxes;
    WriteZip(P / C.File, C.Entries);
    std::string Error;
    std::unique_ptr<TSableFileManager> M;
    try {
      M = std::make_unique<TSableFileManager>(P / C.File);
    } catch (const EOstraException& E) {
      Error = E.what();
    }
    EXPECT_EQ(Error, C.Error);
    EXPECT_EQ(Boxes.Texts, C.Box.empty() ? std::vector<std::string>{} : std::vector<std::string>{C.Box});
    // When opening goes on, the unit whose model failed to read has no model, while the next unit
    // keeps its own.
    if (M && M->GetNodeCount() > 2) {
      EXPECT_FALSE(M->GetNode(2)->Model) << "土建工程, whose model is damaged";
      EXPECT_TRUE(M->GetNode(3)->Model);
    }
    M.reset();
    // The work folder is gone whether the opening failed or not.
    EXPECT_EQ(WorkFolders(P), 0);
  }
}

TEST(SableFileManager, ShanghaiFileAddsHiddenCostNodesAndMarksOtherItems) {
  TProgramDir P;
  std::string File = WriteShanghaiFile(
      P, ShanghaiBid, {{"project.vela", ShanghaiUnit}, {"single.vela", ShanghaiUnit}, {"unit.vela", ShanghaiUnit}});
  std::unique_ptr<TSableFileManager> M;
  SKIP_WITHOUT_EXPRESSION_ENGINE(M = std::make_unique<TSableFileManager>(File));
  EXPECT_EQ(M->GetMode(), 2);
  // The total is 600, the unit's amount, not the project's 1000.
  EXPECT_EQ(M->GetTotalAmount(), 600);
  EXPECT_FALSE(fs::exists(P / "ExCorvinData/tmp")) << "the converter's scratch folder goes at its end";
  // The six nodes are the three from the bid table plus three hidden cost nodes added by the
  // manager.
  ASSERT_EQ(M->GetNodeCount(), 6);
  struct {
    const char* Name;
    int Type;
    double Amount;
    bool Visible, WorkIn;
    const char* Children;
  } Want[] = {{"上海工程", 0, 1000, true, true, "一号楼,项目工程费用"},
              {"一号楼", 1, 800, true, true, "土建,一号楼_单项工程费用"},
              {"土建", 2, 600, true, true, ""},
              {"项目工程费用", 1, 1000, false, false, "项目工程费用"},
              {"项目工程费用", 2, 1000, false, false, ""},
              {"一号楼_单项工程费用", 2, 0, false, true, ""}};
  for (int I = 0; I < 6; ++I) {
    SCOPED_TRACE(I);
    TStructNode* N = M->GetNode(I);
    EXPECT_EQ(N->NodeName, Want[I].Name);
    EXPECT_EQ(N->NodeType, Want[I].Type);
    EXPECT_EQ(N->Amount, Want[I].Amount);
    EXPECT_EQ(N->Visible, Want[I].Visible);
    EXPECT_EQ(N->WorkInAmount, Want[I].WorkIn);
    EXPECT_EQ(Names(N), Want[I].Children);
    EXPECT_TRUE(N->Model);
    EXPECT_EQ(N->BillBasis, "2013清单");
  }
  // The synthetic nodes open the file of the record they were made from.
  EXPECT_EQ(ExtractFileName(M->GetNode(3)->ModelFile), "project.vela");
  EXPECT_EQ(ExtractFileName(M->GetNode(5)->ModelFile), "single.vela");
  Ref<IVelaTable> Other = FindBusinessTable(M->GetNode(2)->Model, "OtherItem");
  std::vector<bool> Marked;
  for (int I = 0; I < Other->GetRecordCount(); ++I) Marked.push_back(Other->GetRecords(I)->GetAsBoolean("NotSumToAmount"));
  // The rows "一" and "1.1" end up marked, while "1" and "" do not.
  EXPECT_EQ(Marked, (std::vector<bool>{false, false, true, true}));
}

TEST(SableFileManager, ShanghaiConversionFailures) {
  TProgramDir P;
  WriteWholeFile(P / "a.eb3", "FAIL");
  // No converter beside the program.
  std::string Message = ErrorMessage<EOstraException>([&] { TSableFileManager M(P / "a.eb3"); });
  EXPECT_NE(Message.find("导入08清单文件失败"), std::string::npos) << Message;
  EXPECT_NE(Message.find("请确认您的安装包是否完整"), std::string::npos) << Message;
  EXPECT_NE(Message.find(P / "a.eb3"), std::string::npos) << Message;
  // A converter that writes nothing.
  fs::create_directories(P / "ExCorvinData");
  fs::copy_file(OSTRA_CONVERTER_STUB, P / "ExCorvinData/libExportCorvin08QD.so");
  // With the converter present but writing nothing, opening fails with the no-project-data
  // message.
  EXPECT_EQ(ErrorMessage<EOstraException>([&] { TSableFileManager M(P / "a.eb3"); }),
            "非法文件，其中没有计价工程数据：" + (P / "a.eb3"));
  EXPECT_EQ(WorkFolders(P), 0);
}

TEST(SableFileManager, NamesInsideTheFileCannotLeaveTheWorkFolder) {
  TProgramDir P;
  std::string Bid = ShanghaiBid;
  // The unit's TagFileName is replaced with a path climbing out of the work folder. The 11
  // replaced characters are the quoted "unit.vela".
  Bid.replace(Bid.find("\"unit.vela\""), 11, "\"../../../outside.vela\"");
  WriteModel(ShanghaiUnit, P / "outside.vela");
  std::string File = WriteShanghaiFile(P, Bid, {{"project.vela", ShanghaiUnit}, {"single.vela", ShanghaiUnit}});
  std::string Message;
  SKIP_WITHOUT_EXPRESSION_ENGINE(Message = ErrorMessage<EOstraException>([&] { TSableFileManager M(File); }));
  EXPECT_NE(Message.find("../../../outside.vela"), std::string::npos) << Message;
  EXPECT_NE(Message.find("工作目录之外"), std::string::npos) << Message;
  EXPECT_EQ(WorkFolders(P), 0);
}

// The user's file name never steers where anything is written: the
// converter's target and the unpacked entries stay in the work folder, which
// goes with the manager, and the program folder is left as it was.
TEST(SableFileManager, HostileFileNamesLeaveTheProgramFolderAsItWas) {
  TProgramDir P;
  std::string Shanghai = WriteShanghaiFile(
      P, ShanghaiBid, {{"project.vela", ShanghaiUnit}, {"single.vela", ShanghaiUnit}, {"unit.vela", ShanghaiUnit}});
  std::string Project = WriteProjectFile(P, "p.Sable4");
  TTempDir In;
  // The work area itself is made on first use and stays.
  fs::create_directories(P / "SableZipFiles");
  const std::map<std::string, std::string> Before = FolderSnapshot(P.Dir.Path());
  struct {
    const char* Name;
    const std::string& From;
  } Cases[] = {{"...ys3", Shanghai},      {"..ys3", Shanghai},        {".ys3", Shanghai},
               {"a\x01b.ys3", Shanghai}, {"a\nb.eb3", Shanghai},     {"...Sable4", Project},
               {"..Sable4", Project},     {"\x7F.Sable4", Project}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string File = In / C.Name;
    fs::copy_file(C.From, File, fs::copy_options::overwrite_existing);
    std::unique_ptr<TSableFileManager> M;
    SKIP_WITHOUT_EXPRESSION_ENGINE(M = std::make_unique<TSableFileManager>(File));
    EXPECT_GT(M->GetNodeCount(), 1);
    std::string Work = IncludeTrailingPathDelimiter(M->GetWorkFolder());
    // The model file lies inside the work folder and its base name passes IsSafeFileNameComponent.
    EXPECT_EQ(M->GetModelFile().rfind(Work, 0), 0u) << M->GetModelFile();
    EXPECT_TRUE(IsSafeFileNameComponent(ExtractFileName(M->GetModelFile()))) << M->GetModelFile();
    M.reset();
    // After each file is closed, the program folder matches the snapshot taken before the cases.
    EXPECT_EQ(FolderSnapshot(P.Dir.Path()), Before);
  }
}

TEST(SableFileManager, PathInsideFolder) {
  TTempDir D;
  struct {
    const char* Name;
    bool Inside;
  } Cases[] = {{"a.vela", true},      {"VelaFiles\\Sable_1.vela", true}, {"x/../a.vela", true},
               {"../a.vela", false},  {"..\\..\\a.vela", false},         {"/etc/passwd", false},
               {"x/../../a", false}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    if (C.Inside)
      EXPECT_NO_THROW(PathInsideFolder(D.Path(), C.Name));
    else
      EXPECT_THROW(PathInsideFolder(D.Path(), C.Name), EOstraException);
  }
  // A link inside the folder that points out of it counts as outside.
  fs::create_directory_symlink("/tmp", D / "link");
  // The symlink points at /tmp, so a path through it counts as outside and throws.
  EXPECT_THROW(PathInsideFolder(D.Path(), "link/a.vela"), EOstraException);
}
