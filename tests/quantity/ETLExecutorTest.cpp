// The extract-transform-load run on small extraction models built in the
// test: keys that cannot collide, and every missing rule, type or floor
// and every failed rule request failing the run.
#include "ETLExecutor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "QuantityFixture.h"

using namespace quantity;

namespace {

// Two elements of types 2 and 12 whose rule keys ran together when joined
// without a separator ("墙1" + "2" and "墙" + "12").
const char* const SourceDef = R"J(database Business
table tb_tarnfile
field tarnfileid string
field qtyprojcategoryid string
field description string
field structuretype string
field fdtype string
field archifeature string
field projectsize float
field owner string
field designingcompany string
field contractor string
field editinggroup string
field preparingtime string
field createdate string
field providedbyhvdflag string
field belowgroundfloorcount string
field abovegroundfloorcount string
field bqcalcrulename string
field normcalcrulename string
rows tarnfileid description structuretype fdtype providedbyhvdflag bqcalcrulename normcalcrulename
row "F1" "工程" "单层厂房" "" "1" "" "北京定额"
table tb_tarnfloor
field tarnfloorid string
field description string
field firstfloorflag string
field floorarea float
field ord int
field startfloorno int
field code string
rows tarnfloorid description firstfloorflag floorarea ord startfloorno code
row "FL1" "首层" "1" 100 1 1 "1"
table tb_tarnelement
field tarnelementid string index
field elementtypeid int
field tarnfloorid string
field description string
field ord int
rows tarnelementid elementtypeid tarnfloorid description ord
row "A" 2 "FL1" "甲" 1
row "B" 12 "FL1" "乙" 2
table tb_tarnelementprop
field TarnElementID string index
field description string
field Value string
table tb_tarnelementqty
field TarnElementID string index
field description string
field unit string
field Value float
rows TarnElementID description unit Value
row "A" "体积" "m3" 3
row "A" "面积" "m2" 5
row "B" "体积" "m3" 7
row "B" "面积" "m2" 11
)J";

// Builds the source model from SourceDef and scripts the three rule tables before each test. Tests
// that change a rule table call ScriptRules() again, or ScriptTable after it, so the last script
// for a table is the one the run reads.
class ETLExecutorTest : public QuantityTest {
protected:
  void SetUp() override {
    QuantityTest::SetUp();
    // Element A (type 2) has volume 3 and area 5; element B (type 12) has volume 7 and area 11.
    // These numbers identify which quantity each rule picked.
    Source = BuildFixtureModel(VelaEngine(EnginePath()), SourceDef);
    ScriptRules();
  }
  // Type 2 is described "墙1" and asks for 体积, while type 12 is described "墙" and asks for 面积.
  // Joined without a separator, both would give the key "墙12", so the other type's rule would be
  // taken.
  void ScriptRules() {
    ScriptTable("tb_qtytype:tb_qtysumscope:tb_qtysumcondition",
                R"J([{"elementtypeid":"2","description":"墙1","qtycode":"体积","propcode":"","propvalues":""},)J"
                R"J({"elementtypeid":"12","description":"墙","qtycode":"面积","propcode":"","propvalues":""}])J");
    ScriptTable("tb_elementtype:tb_elegroupdetail:tb_elementgroup",
                R"J([{"elementtypeid":"2","description":"二"},{"elementtypeid":"12","description":"十二"}])J");
    ScriptTable("tb_qtytype:tb_qtysumscope",
                R"J([{"elementtypeid":"2","description":"墙1"},{"elementtypeid":"12","description":"墙"}])J");
  }
  // Returns the EOstraException text, or "" when Execute returns. Exceptions of other types are
  // left to gtest. A cancelled run also returns "", so callers check Result as well.
  std::string Run(Ref<IVelaModel>& Result, IMainFrame* Sink = nullptr) {
    try {
      TETLExcetuor::Execute(Base, Source, "T1", "规则", "QP", Sink, 0, Result);
    } catch (const EOstraException& E) {
      return E.what();
    }
    return "";
  }
  // One "elementname=quantity" string per tb_elementqty record, in record order, so the expected
  // vectors also fix the order.
  std::vector<std::string> Quantities(const Ref<IVelaModel>& M) {
    std::vector<std::string> V;
    Ref<IVelaTable> T = M->FindTable("Business", "tb_elementqty");
    for (int I = 0; I < T->GetRecordCount(); ++I)
      V.push_back(T->GetRecords(I)->GetAsString("elementname") + "=" + T->GetRecords(I)->GetAsString("quantity"));
    return V;
  }
  Ref<IVelaModel> Source;
};

TEST_F(ETLExecutorTest, RuleKeysOfDifferentTypesStayApart) {
  Ref<IVelaModel> R;
  ASSERT_EQ(Run(R), "");
  ASSERT_TRUE(R);
  // 甲=3 is A's 体积 under the type-2 rule and 乙=11 is B's 面积 under the type-12 rule. Mixed-up keys
  // would yield 5 or 7 instead.
  EXPECT_EQ(Quantities(R), (std::vector<std::string>{"甲=3", "乙=11"}));
  // The single file row has structuretype 单层厂房, an empty fdtype, an empty bqcalcrulename,
  // normcalcrulename 北京定额 and providedbyhvdflag "1". The checks below fix what the run makes of
  // each of these.
  Ref<IVelaRecord> P = R->FindTable("Business", "tb_qtyproj")->GetRecords(0);
  EXPECT_EQ(P->GetAsString("structuretype"), "其他结构");
  EXPECT_EQ(P->GetAsString("fdtype"), "混合基础");
  EXPECT_EQ(P->GetAsString("calcrulename"), "北京定额");
  EXPECT_EQ(P->GetAsString("province"), "北京");
  EXPECT_EQ(P->GetAsString("providedbyhvdflag"), "True");
}

TEST_F(ETLExecutorTest, PropertyConditionsSelectElements) {
  Ref<IVelaTable> Props = Source->FindTable("Business", "tb_tarnelementprop");
  // Each element gets a 材质 property: A is C30 and B is C40.
  for (auto [Id, Desc, Value] : {std::tuple{"A", "材质", "C30"}, std::tuple{"B", "材质", "C40"}}) {
    Ref<IVelaRecord> R = Props->NewRecord();
    R->SetAsString("TarnElementID", Id);
    R->SetAsString("description", Desc);
    R->SetAsString("Value", Value);
    Props->Append(R);
  }
  // Values split at blanks too, as the server's lists always were; two rows
  // of one type and description combine their property codes.
  ScriptTable("tb_qtytype:tb_qtysumscope:tb_qtysumcondition",
              R"J([{"elementtypeid":"2","description":"墙1","qtycode":"体积, 面积","propcode":"材质","propvalues":"C30,C35"},)J"
              R"J({"elementtypeid":"12","description":"墙","qtycode":"面积","propcode":"材质","propvalues":"\"C 25\""},)J"
              R"J({"elementtypeid":"12","description":"墙","qtycode":"体积","propcode":"材质","propvalues":"C40"}])J");
  // Both type-12 rows share description 墙. The quoted "C 25" stays one value, so B's C40 only
  // matches through the second row.
  Ref<IVelaModel> R;
  ASSERT_EQ(Run(R), "");
  // 甲=8 is 3+5: A's C30 is listed, so both codes of "体积, 面积" count. 乙=11 is B's 面积 alone, not 7 or
  // 18.
  EXPECT_EQ(Quantities(R), (std::vector<std::string>{"甲=8", "乙=11"}));
  EXPECT_EQ(R->FindTable("Business", "tb_elementqty")->GetRecords(0)->GetAsString("unit"), "m2");
}

TEST_F(ETLExecutorTest, MissingRulesTypesAndFloorsFailTheRun) {
  // Each case replaces one scripted table on top of fresh rules and expects its message in the
  // error and no result.
  struct {
    const char* Table;
    const char* Json;
    const char* Expected;
  } Cases[] = {
      {"tb_qtytype:tb_qtysumscope:tb_qtysumcondition",
       R"J([{"elementtypeid":"2","description":"墙1","qtycode":"体积","propcode":"","propvalues":""}])J",
       "指标服务器没有工程量类型 墙（构件类型 12）的汇总条件"},
      {"tb_elementtype:tb_elegroupdetail:tb_elementgroup", R"J([{"elementtypeid":"2","description":"二"}])J",
       "构件类型表没有构件类型 12"},
      {"tb_qtytype:tb_qtysumscope", "not json", "无法从指标服务器取得构件的工程量类型：指标服务器的应答不是预期的数据列表"},
  };
  for (const auto& C : Cases) {
    ScriptRules();
    ScriptTable(C.Table, C.Json);
    Ref<IVelaModel> R;
    // The failure message calls Run again only when the expectation fails, to show the text
    // actually produced.
    EXPECT_NE(Run(R).find(C.Expected), std::string::npos) << C.Expected << " / " << Run(R);
    EXPECT_FALSE(R);
  }
  // The three faults below pile up and are never undone. Each later one must be reported even
  // though the earlier faults remain, so the run checks the file row count before the first floor,
  // and the first floor before element floors.
  ScriptRules();
  Source->FindTable("Business", "tb_tarnelement")->GetRecords(1)->SetAsString("tarnfloorid", "nowhere");
  Ref<IVelaModel> R;
  EXPECT_NE(Run(R).find("构件 乙 的楼层 nowhere 不存在"), std::string::npos);
  Source->FindTable("Business", "tb_tarnfloor")->GetRecords(0)->SetAsString("firstfloorflag", "");
  EXPECT_NE(Run(R).find("没有首层"), std::string::npos);
  Ref<IVelaTable> Files = Source->FindTable("Business", "tb_tarnfile");
  Files->Append(Files->NewRecord());
  EXPECT_NE(Run(R).find("tb_tarnfile 应有一行，实有 2 行"), std::string::npos);
  EXPECT_FALSE(R);
}

// A rule table past the settings' size bound fails the run with the
// table's address, not its query.
TEST_F(ETLExecutorTest, AnOversizedRuleTableFailsTheRunNamingItsAddress) {
  // Bounds replies at 4096 bytes; the scripted reply below is 5002 bytes: a bracket, 5000 blanks,
  // a bracket.
  WriteWholeFile(PathJoin(Program->Dir(), "System/BrantInfo.ini"), "[Http]\r\nMaxReplySize=4096\r\n");
  ScriptTable("tb_qtytype:tb_qtysumscope", "[" + std::string(5000, ' ') + "]");
  Ref<IVelaModel> R;
  std::string Error = Run(R);
  EXPECT_NE(Error.find("无法从指标服务器取得构件的工程量类型："), std::string::npos) << Error;
  EXPECT_NE(Error.find("/brant/api/read-table!readTable.do 的应答超过 4096 字节"), std::string::npos) << Error;
  // The address is reported without its query string, which would hold the table name.
  EXPECT_EQ(Error.find("tablename="), std::string::npos) << Error;
  EXPECT_FALSE(R);
}

// Wherever the user cancels, even after the last table was written, the run
// hands out nothing: a part-filled model must not pass for a result.
TEST_F(ETLExecutorTest, ACancelAtAnyReportedStepLeavesNoResult) {
  // A full run records every reported step as text ending in ":position"; those positions become
  // the cancel points.
  Ref<TStepLog> Full = MakeRef<TStepLog>();
  Ref<IVelaModel> Complete;
  ASSERT_EQ(Run(Complete, Full.get()), "");
  ASSERT_TRUE(Complete);
  std::vector<int> Positions{-1};  // cancelled before the run starts
  for (const std::string& S : Full->Steps) Positions.push_back(std::stoi(S.substr(S.find(':') + 1)));
  // Both quantity types report a step of the element-quantity table.
  for (int P : {3, 6, 10, 70, 82, 91, 95})
    EXPECT_NE(std::find(Positions.begin(), Positions.end(), P), Positions.end()) << P;
  // Each position is cancelled in turn, including -1, which marks the log as cancelled from the
  // start. A cancel is not an error, so Run gives "", but no model may come out.
  for (int At : Positions) {
    Ref<TStepLog> Log = MakeRef<TStepLog>();
    Log->CancelAt = At;
    Log->Cancelled = At == -1;
    Ref<IVelaModel> R;
    EXPECT_EQ(Run(R, Log.get()), "") << At;
    EXPECT_FALSE(R) << "cancelled at " << At;
  }
}

// The building area leaves out 基础层 below ground and 屋面层 above it:
// areas only there, or a building area that shows as 0.00, fail the run
// with the reason instead of a result whose indices are all divided by 0.
TEST_F(ETLExecutorTest, ABuildingAreaOfZeroFailsTheRunNamingWhatIsLeftOut) {
  const std::string Zero =
      "建筑面积为0，无法计算工程量指标：基础层和屋面层的面积不计入建筑面积，请为其他楼层填写建筑面积后重新计算";
  // Each case renames and sizes the first floor, and sizes the 基础层 floor added below.
  const struct {
    const char* Name;        // the first floor's description
    double Area;             // its area
    double FoundationArea;   // a 基础层 below ground
    bool Fails;
    double Building;         // the result's 建筑面积
  } Cases[] = {
      {"屋面层", 800, 1000, true, 0},
      {"首层", 0.001, 1000, true, 0},
      {"首层", 0.004, 0, true, 0},
      {"首层", 0.01, 1000, false, 0.01},
      {"首层", 500, 1000, false, 500},
  };
  Ref<IVelaTable> Floors = Source->FindTable("Business", "tb_tarnfloor");
  // The record is changed through this reference after Append, so later edits reach the floor the
  // run reads.
  Ref<IVelaRecord> Foundation = Floors->NewRecord();
  Foundation->SetAsString("tarnfloorid", "FL0");
  Foundation->SetAsString("description", "基础层");
  Foundation->SetAsString("firstfloorflag", "0");
  Foundation->SetAsInteger("startfloorno", 0);
  Foundation->SetAsString("code", "0");
  Floors->Append(Foundation);
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Name) + " " + std::to_string(C.Area));
    Floors->GetRecords(0)->SetAsString("description", C.Name);
    Floors->GetRecords(0)->SetAsFloat("floorarea", C.Area);
    Foundation->SetAsFloat("floorarea", C.FoundationArea);
    Ref<IVelaModel> Result;
    EXPECT_EQ(Run(Result), C.Fails ? Zero : "");
    if (C.Fails) {
      EXPECT_FALSE(Result);
      continue;
    }
    ASSERT_TRUE(Result);
    // The first tb_qtyparam record must be 建筑面积, holding the area that was counted.
    Ref<IVelaTable> Params = Result->FindTable("Business", "tb_qtyparam");
    ASSERT_GT(Params->GetRecordCount(), 0);
    EXPECT_EQ(Params->GetRecords(0)->GetAsString("paramname"), "建筑面积");
    EXPECT_DOUBLE_EQ(Params->GetRecords(0)->GetAsFloat("paramvalue"), C.Building);
  }
}

// Splitting also breaks at blanks unless a value is quoted, keeps other delimiters inside items,
// and keeps empty leading and trailing items. A blank after the delimiter adds no empty item, as
// "C30, C35" shows.
TEST(ETLTextTest, SplitDelimitedAndJoinKey) {
  using V = std::vector<std::string>;
  struct {
    const char* Text;
    char Delim;
    V Items;
  } Cases[] = {
      {"", ';', {}},          {"a;b", ';', {"a", "b"}},   {"a b;c", ';', {"a", "b", "c"}},
      {"\"a b\";c", ';', {"a b", "c"}}, {"a,b;c", ';', {"a,b", "c"}}, {";a", ';', {"", "a"}},
      {"a;", ';', {"a", ""}}, {"C30, C35", ',', {"C30", "C35"}},
  };
  for (const auto& C : Cases) EXPECT_EQ(SplitDelimitedText(C.Text, C.Delim), C.Items) << C.Text;
  // JoinKey must keep parts apart even when they contain the separator ':' or are empty.
  EXPECT_NE(JoinKey({"墙1", "2"}), JoinKey({"墙", "12"}));
  EXPECT_NE(JoinKey({"a", "b:c"}), JoinKey({"a:b", "c"}));
  EXPECT_NE(JoinKey({"1:a", ""}), JoinKey({"1", "a"}));
}

}  // namespace
