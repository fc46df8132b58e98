/*
 * Tests the extraction of priced project files into the local pricing tables. Each test builds a
 * throwaway program directory with TProgramDir, writes model definitions with WriteModel and zips
 * them into a project file with WriteZip. It opens that file with TSableFileManager and runs
 * TNodeFileExtractor::ExtractFile on a TOstraConnection to the directory's database. It then reads
 * the tables back as "|"-joined rows, where "~" is a null, as the left joins below show.
 * AppendProjectInfo runs before each extraction so there is a project row for it to update, and
 * tests that need the expression engine go through SKIP_WITHOUT_EXPRESSION_ENGINE.
 */
#include "ExtractSable.h"

#include <gtest/gtest.h>

#include "SableFixture.h"
#include "TextCodec.h"

using namespace sablefixture;

namespace {

using Lines = std::vector<std::string>;

// A single-unit file from a definition.
std::string WriteUnitFile(const TProgramDir& P, const std::string& Name, const std::string& Def) {
  // The model goes to src/<Name>.vela and is zipped under its bare name into <Name>.Sable4; the
  // zip path is returned, so the manager sees a file with one unit and no bid model.
  WriteModel(Def, P / ("src/" + Name + ".vela"));
  WriteZip(P / (Name + ".Sable4"), {{Name + ".vela", P / ("src/" + Name + ".vela")}});
  return P / (Name + ".Sable4");
}

// Ends with a newline so tests can append whole tables after the ProjectInfo row.
const char* const UnitHead = R"(database BusinessDB
table ProjectInfo
field ProjectInfoID int
field Content string
rows ProjectInfoID Content
row 1002 "单位"
)";

}  // namespace

// Every table first gets one default row, so a summed count of 0 afterwards shows that each of
// them was emptied, not merely that it started empty.
TEST(PricingTables, ClearEmptiesEveryTableAndAppendAddsOneBlankProject) {
  TProgramDir P;
  TOstraConnection C(P.Database());
  for (const char* T : {"ProjectFile", "ProjectInfo", "StructNode", "BQItem", "MeasureItem", "OtherItem", "Summary",
                        "Resource", "NormalItem", "LMMDetail"})
    C.ExecSQL(Format("insert into %s default values", T));
  Ref<TStepLog> Log = MakeRef<TStepLog>();
  ClearPricingTables(C, Log.get(), "清空");
  // Ten progress values for ten tables, rising to 95 and not reaching 100.
  EXPECT_EQ(Log->Steps, (std::vector<int>{6, 12, 18, 42, 55, 65, 70, 80, 90, 95}));
  EXPECT_EQ(Rows(C, "select (select count(*) from ProjectFile) + (select count(*) from ProjectInfo) + (select "
                    "count(*) from StructNode) + (select count(*) from BQItem) + (select count(*) from MeasureItem) + "
                    "(select count(*) from OtherItem) + (select count(*) from Summary) + (select count(*) from "
                    "Resource) + (select count(*) from NormalItem) + (select count(*) from LMMDetail)"),
            Lines{"0"});
  // The appended row has a 32-character ID, a null name and zero areas and price; the extraction
  // tests start from this row.
  AppendProjectInfo(C);
  EXPECT_EQ(Rows(C, "select length(ProjectInfoID), ProjectName, floorarea, ogfloorarea, ugfloorarea, TotalPrice "
                    "from ProjectInfo"),
            Lines{"32|~|0.0|0.0|0.0|0.0"});
  // Both calls must leave no transaction open, or the extraction's own transaction could not roll
  // back cleanly.
  EXPECT_FALSE(C.InTransaction());
}

TEST(PricingExtraction, ProjectFileFillsTheLocalTables) {
  TProgramDir P;
  std::string File = WriteProjectFile(P, "示例.Pyx4");
  std::unique_ptr<TSableFileManager> M;
  SKIP_WITHOUT_EXPRESSION_ENGINE(M = std::make_unique<TSableFileManager>(File));
  TOstraConnection C(P.Database());
  AppendProjectInfo(C);
  Ref<TStepLog> Log = MakeRef<TStepLog>();
  ASSERT_TRUE(TNodeFileExtractor::ExtractFile(*M, Log.get(), "提取", C, 20, 50));
  EXPECT_FALSE(C.InTransaction());
  // Band 20..50 over five nodes: units of 4 from 30, each in ten steps of 1.
  EXPECT_EQ(Log->Steps, (std::vector<int>{21, 22, 27, 30, 31, 32, 33, 34, 34, 34, 34, 34, 34, 34, 34,
                                          34, 35, 36, 37, 38, 38, 38, 38, 38, 38, 38, 38}));
  // Only the length of uploadDate is checked, because its value depends on the clock.
  EXPECT_EQ(Rows(C, "select FileName, FileType, TotalPrice, length(uploadDate) from ProjectFile"),
            Lines{"示例.Pyx4|0|0.0|19"});
  // The building unit gives 1200 with 200 below ground; the installation
  // unit's area of 1000 comes last and keeps the above-ground area.
  EXPECT_EQ(Rows(C, "select ProjectName, province, city, floorarea, ogfloorarea, ugfloorarea, TotalPrice from "
                    "ProjectInfo"),
            Lines{"示例工程|北京|北京市|1000.0|1000.0|200.0|68450.0"});
  // FileID = (select FileID ...) gives 1 for each unit, so both units point at the single
  // ProjectFile row.
  EXPECT_EQ(Rows(C, "select EstiStyle, description, NodeType, Amount, WorkInAmount, ord, FileID = (select FileID "
                    "from ProjectFile) from StructNode order by rowid"),
            (Lines{"GB50500-2008|土建工程|2|66350.0|1|0|1", "GB50500-2008|安装工程|2|2100.0|1|0|1"}));
  // The building unit's items carry sectionid 1 and an empty addicode, while the installation
  // unit's are null, so the two units' sources differ in these fields.
  EXPECT_EQ(Rows(C, "select s.description, b.sectionid, b.addicode, b.code, b.description, b.unit, b.quantity, "
                    "b.bqitemtype, b.Amount, b.ord, b.trade from BQItem b join StructNode s using (StructNodeID) "
                    "order by b.rowid"),
            (Lines{"土建工程|1||010101001001|平整场地|m2|1200.0|0|3600.0|1|~",
                   "土建工程|1||010401003001|实心砖墙|m3|85.5|0|42750.0|2|~",
                   "安装工程|~|~|030101001001|配电箱|台|10.0|0|1000.0|1|~",
                   "安装工程|~|~|999999000001|补充项目|项|5.0|0|50.0|2|~"}));
  // Parents resolve inside the unit; a root and a parent outside the unit are ''.
  EXPECT_EQ(Rows(C, "select m.code, m.pid = '', p.code, m.Amount from MeasureItem m left join MeasureItem p on "
                    "p.MeasureItemID = m.pid order by m.rowid"),
            (Lines{"011701|1|~|9999.0", "011701001001|0|011701|6000.0", "011701002001|0|011701|3600.0",
                   "011707001001|1|~|400.0", "031301|1|~|500.0"}));
  EXPECT_EQ(Rows(C, "select description, Amount, remark, ord from OtherItem order by rowid"),
            (Lines{"暂列金额|5000.0|备注|1", "计日工|100.0|~|1", "暂估价|200.0|~|3"}));
  EXPECT_EQ(Rows(C, "select s.description, m.SummaryType, m.Amount from Summary m join StructNode s using "
                    "(StructNodeID) order by m.rowid"),
            (Lines{"土建工程|1|66350.0", "土建工程|2|1500.0", "土建工程|3|2000.0", "安装工程|1|2100.0",
                   "安装工程|2|60.0", "安装工程|3|90.0"}));
  // typeof shows that quantities are stored as text, not as reals.
  EXPECT_EQ(Rows(C, "select DBID, DBItemID, code, description, unit, quantity, typeof(quantity) from Resource "
                    "order by rowid"),
            (Lines{"1|1001|R0001|综合工日|工日|12.5|text", "1|1002|C0001|标准砖|千块|45.25|text"}));
  // ItemType 1 rows join to BQItem and ItemType 2 to MeasureItem; coalesce picks whichever join
  // matched, so each row shows its owning item's code.
  EXPECT_EQ(Rows(C, "select n.ItemType, n.code, r.code, coalesce(b.code, m.code) from NormalItem n left join "
                    "Resource r on r.ResID = n.ResID left join BQItem b on b.BQItemID = n.ItemID left join "
                    "MeasureItem m on m.MeasureItemID = n.ItemID order by n.rowid"),
            (Lines{"1|A1-1|R0001|010101001001", "1|A3-1|C0001|010401003001", "2|S1-1|R0001|011701001001"}));
  EXPECT_EQ(Rows(C, "select r.code, n.code, d.quantity from LMMDetail d join Resource r on r.ResID = d.ResID join "
                    "NormalItem n on n.NormalItemID = d.NormalItemID order by d.rowid"),
            (Lines{"R0001|A1-1|12.5", "C0001|A3-1|45.25", "R0001|S1-1|3.0"}));
  // The extracted units gave their models back.
  EXPECT_FALSE(M->GetNode(2)->Model);
}

TEST(PricingExtraction, AFailedUnitLeavesNothingOfItsFile) {
  TProgramDir P;
  std::string Bad = Source("tests/fixtures/models/Unit.def");
  // The 14 replaced characters are exactly `row 1006 "200"`, so the unit's 1006 attribute no
  // longer reads as a number.
  Bad.replace(Bad.find("row 1006 \"200\""), 14, "row 1006 \"abc\"");
  WriteModel(Source("tests/fixtures/models/Bid.def"), P / "src/Bid.Vela");
  WriteModel(Source("tests/fixtures/models/UnitInstall.def"), P / "src/Sable_3.vela");
  WriteModel(Bad, P / "src/Sable_4.vela");
  WriteZip(P / "bad.Pyx4", {{"VelaFiles/Bid.Vela", P / "src/Bid.Vela"},
                            {"VelaFiles/Sable_3.vela", P / "src/Sable_3.vela"},
                            {"VelaFiles/Sable_4.vela", P / "src/Sable_4.vela"}});
  std::unique_ptr<TSableFileManager> M;
  SKIP_WITHOUT_EXPRESSION_ENGINE(M = std::make_unique<TSableFileManager>(P / "bad.Pyx4"));
  TOstraConnection C(P.Database());
  AppendProjectInfo(C);
  std::string Message =
      ErrorMessage<EOstraException>([&] { TNodeFileExtractor::ExtractFile(*M, nullptr, "提取", C, 0, 100); });
  EXPECT_NE(Message.find("安装工程"), std::string::npos) << Message;
  EXPECT_NE(Message.find("abc"), std::string::npos) << Message;
  EXPECT_FALSE(C.InTransaction());
  // No file, unit or item rows remain, and the project row keeps its null name and 0.0 price, so
  // the units that did read before the failure were rolled back too.
  EXPECT_EQ(Rows(C, "select (select count(*) from ProjectFile), (select count(*) from StructNode), (select count(*) "
                    "from BQItem), ProjectName, TotalPrice from ProjectInfo"),
            Lines{"0|0|0|~|0.0"});
}

// Extracts two files into one database, where the second file's bid model has a single unit with a
// null parent.
TEST(PricingExtraction, ALaterFileKeepsTheProjectName) {
  TProgramDir P;
  std::string First = WriteProjectFile(P, "a.Pyx4");
  WriteModel(R"(database BusinessDB
table BidNode
field BidNodeID pk
field pid fk=BidNode
field NodeName string
field NodeType int
rows BidNodeID pid NodeName NodeType
row 1 null "孤立单位" 2
)",
             P / "src2/Bid.Vela");
  // The second unit has only the head, so it brings no project name of its own.
  WriteModel(std::string(UnitHead), P / "src2/Sable_1.vela");
  WriteZip(P / "b.Pyx4", {{"VelaFiles/Bid.Vela", P / "src2/Bid.Vela"}, {"VelaFiles/Sable_1.vela", P / "src2/Sable_1.vela"}});
  TOstraConnection C(P.Database());
  AppendProjectInfo(C);
  SKIP_WITHOUT_EXPRESSION_ENGINE({
    TSableFileManager A(First);
    EXPECT_TRUE(TNodeFileExtractor::ExtractFile(A, nullptr, "s", C, 0, 100));
  });
  TSableFileManager B(P / "b.Pyx4");
  EXPECT_TRUE(TNodeFileExtractor::ExtractFile(B, nullptr, "s", C, 0, 100));
  // The first file's project name survives the second extraction, while each file still adds its
  // own ProjectFile row.
  EXPECT_EQ(Rows(C, "select ProjectName from ProjectInfo"), Lines{"示例工程"});
  EXPECT_EQ(Rows(C, "select count(*) from ProjectFile"), Lines{"2"});
}

// Attribute 1005 gives the floor area and 1006 the area below ground, and the area above ground is
// derived from them. For "1000" and "200" that is 1000 − 200 = 800. An unreadable 1005 gives 0
// above ground rather than 0 − 300, and a 1006 without a 1005 leaves all three areas at 0. Values
// round to two decimals: 1000.456 becomes 1000.46.
TEST(PricingExtraction, UnitAreas) {
  struct {
    const char* Attrs;  // rows of ProjectAttr
    const char* Want;   // floorarea|ugfloorarea|ogfloorarea
  } Cases[] = {
      {"row 1005 \"1000\"\nrow 1006 \"200\"\n", "1000.0|200.0|800.0"},
      {"row 1005 \"1000\"\n", "1000.0|0.0|1000.0"},
      {"row 1005 \"1000.456\"\nrow 1006 \"0\"\n", "1000.46|0.0|1000.46"},
      {"row 1005 \"abc\"\nrow 1006 \"300\"\n", "0.0|300.0|0.0"},
      {"row 1006 \"300\"\n", "0.0|0.0|0.0"},
  };
  // Each case gets a fresh directory and database, so the areas of one case never reach the next.
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Attrs);
    TProgramDir P;
    std::string File = WriteUnitFile(P, "u", std::string(UnitHead) +
                                                 "table ProjectAttr\nfield ProjectAttrID int\nfield Content "
                                                 "string\nrows ProjectAttrID Content\n" + Case.Attrs);
    TOstraConnection C(P.Database());
    AppendProjectInfo(C);
    SKIP_WITHOUT_EXPRESSION_ENGINE({
      TSableFileManager M(File);
      EXPECT_TRUE(TNodeFileExtractor::ExtractFile(M, nullptr, "s", C, 0, 100));
    });
    EXPECT_EQ(Rows(C, "select floorarea, ugfloorarea, ogfloorarea from ProjectInfo"), Lines{Case.Want});
  }
}

TEST(PricingExtraction, RegionalCodesOfTypeTwoTakeTheNationalCode) {
  TProgramDir P;
  // The extractor reads the mapping from SableFiles/BQItemMapping.Vela in the program directory.
  // The key " 010101 " still matches, so keys are compared trimmed, and the duplicate "010101" row
  // loses to the first.
  WriteModel(R"(database BusinessDB
table BQItemMap
field AreaBQItemCode string
field GBBQItemCode string
rows AreaBQItemCode GBBQItemCode
row " 010101 " "GB-6"
row "010101" "second mapping loses"
row "土建0101" "GB-8"
row "土0建筑物" "GB-9"
)",
             P / "SableFiles/BQItemMapping.Vela");
  // Only items of type 2 are mapped; item 2 has the same code with type 0 and keeps it. Item 4
  // starts with a two-byte character, so its eight-byte prefix ends inside a character and matches
  // nothing; the nine-byte prefix "土0建筑物" (2+1+2+2+2 bytes) then gives GB-9. Item 5 is shorter
  // than both prefixes and item 6 is empty, so both keep their code.
  std::string File = WriteUnitFile(P, "u", std::string(UnitHead) + R"(table FBFX:BQItem
field ID pk
field code string
field bqitemtype int
rows ID code bqitemtype
row 1 "010101001001" 2
row 2 "010101001001" 0
row 3 "土建0101甲" 2
row 4 "土0建筑物料" 2
row 5 "土0建筑" 2
row 6 "" 2
)");
  TOstraConnection C(P.Database());
  AppendProjectInfo(C);
  SKIP_WITHOUT_EXPRESSION_ENGINE({
    TSableFileManager M(File);
    EXPECT_TRUE(TNodeFileExtractor::ExtractFile(M, nullptr, "s", C, 0, 100));
  });
  // Six bytes for a code that starts with a single-byte character, else
  // eight; then nine. Bytes are code page 936 bytes: "土0建筑" is seven and a
  // cut inside a character matches nothing.
  EXPECT_EQ(Rows(C, "select code from BQItem order by ord"),
            (Lines{"GB-6", "010101001001", "GB-8", "GB-9", "土0建筑", ""}));
}
