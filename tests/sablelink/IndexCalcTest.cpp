/*
 * Tests TIndexCalc, which computes cost indicators from the local pricing tables into a model's
 * tb_mciprojpbselement table. The fixture builds that model from IndexCalc.def with one project
 * row carrying category codes, and a dictionary model from BQInfo.def plus four extra rows. Tests
 * call Initialise, CalcParts and CalcQuantities in that order, or the static Calculate, which also
 * checks the areas and uploads.
 */
#include "IndexCalc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "SableFixture.h"
#include "SableIndicators.h"

using namespace sablefixture;
using namespace sableindicators;

namespace {

// Extra dictionary rows. Q1 counts items whose code starts with 0101 or 0104, and Q2 has no code
// filter. Q3's code 88 matches none of the fixture's items, and Q4 has modeltype 1. In the road
// test's upload only Q1 and Q2 appear.
const char* const DictDef = R"(
rows pbselementcode pbselementname measurecode denominator unit dimoptionvalue modeltype
row "Q1" "砌体" "体积" "建筑面积" "m3/m2" "0101,0104" 2
row "Q2" "全部" "数量" "建筑面积" "个/m2" "" 2
row "Q3" "无" "数量" "建筑面积" "个/m2" "88" 2
row "Q4" "造价类" "数量" "建筑面积" "个/m2" "" 1
)";

class IndexCalcTest : public ::testing::Test {
protected:
  void SetUp() override {
    Model = BuildModel(Source("data/SableFiles/IndexCalc.def"));
    Ref<IVelaTable> Proj = FindBusinessTable(Model, "tb_mcisingleproj");
    Ref<IVelaRecord> R = Proj->NewRecord();
    R->SetAsString("categorycode1", "01");
    R->SetAsString("categorycode3", "010101");
    Proj->Append(R);
    Dict = BuildModel(Source("data/SableFiles/BQInfo.def") + DictDef);
  }
  TProgramDir P;
  TOstraConnection C{P.Database()};
  Ref<IVelaModel> Model, Dict;
};

}  // namespace

TEST_F(IndexCalcTest, FixtureProjectGivesTheHandCheckedIndicators) {
  FillFixtureProject(C);
  TIndexCalc Calc(C, Model, Dict, "s", nullptr);
  Calc.Initialise(0);
  Calc.CalcParts();
  Calc.CalcQuantities();
  EXPECT_EQ(Calc.GetShareFactor(), 0);
  EXPECT_DOUBLE_EQ(Calc.GetProjectTotal(), 66850);
  ExpectRows(Indicators(Model), FixtureIndicators);
}

// W is a ticked unit worth 600 and X an unticked one. The share is the ticked amount over the
// given total, so 600 / 1000 = 0.6; with 500 it is capped at 1, and with 0 it is 0. X's sums are
// the measure root 1000 (child L has a pid and is not added), other items 500 and summaries 200 +
// 100, giving 1800. The project total is W's 100 in items plus the share times 1800.
TEST_F(IndexCalcTest, OtherUnitsCountWithTheShareOfTheTickedUnits) {
  C.ExecSQL(R"(
insert into ProjectInfo (ProjectInfoID, floorarea) values ('P', 0);
insert into StructNode (StructNodeID, WorkInAmount, Amount) values ('W', 1, 600), ('X', 0, 0);
insert into BQItem (BQItemID, StructNodeID, code, Amount) values ('B', 'W', '01', 100);
insert into MeasureItem (MeasureItemID, StructNodeID, pid, Amount) values ('R', 'X', '', 1000), ('L', 'X', 'R', 1);
insert into OtherItem (OtherItemID, StructNodeID, Amount) values ('O', 'X', 500);
insert into Summary (SummaryID, StructNodeID, SummaryType, Amount) values ('G', 'X', 2, 200), ('H', 'X', 3, 100);
)");
  struct {
    double TotalAmount, Share, Total;
  } Cases[] = {{1000, 0.6, 100 + 0.6 * 1800}, {500, 1, 100 + 1800}, {0, 0, 100}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.TotalAmount);
    // The indicator table is cleared for each case, so rows from the previous run don't stay in
    // the model.
    FindBusinessTable(Model, "tb_mciprojpbselement")->Clear();
    TIndexCalc Calc(C, Model, Dict, "s", nullptr);
    Calc.Initialise(Case.TotalAmount);
    Calc.CalcParts();
    EXPECT_DOUBLE_EQ(Calc.GetShareFactor(), Case.Share);
    EXPECT_NEAR(Calc.GetProjectTotal(), Case.Total, 1e-9);
    // Without a floor area no indicator has a value per square metre.
    for (const TRow& R : Indicators(Model)) EXPECT_EQ(R.UnitIndex, 0) << R.Code;
  }
}

// Each comma-separated value becomes one "code like ?" with a trailing "%" parameter, and empty
// pieces are dropped. Spaces and quotes stay inside the parameters and never reach the SQL text.
TEST(IndexCalcCodes, CodeCondition) {
  struct {
    const char* Value;
    const char* Cond;
    std::vector<std::string> Params;
  } Cases[] = {{"", "", {}},
               {"0101", "(code like ?)", {"0101%"}},
               {"0101,0104", "(code like ? or code like ?)", {"0101%", "0104%"}},
               {"0101,", "(code like ?)", {"0101%"}},
               {" 01,x'y", "(code like ? or code like ?)", {" 01%", "x'y%"}}};
  for (const auto& C : Cases) {
    std::vector<std::string> Params;
    EXPECT_EQ(TIndexCalc::CodeCondition(C.Value, Params), C.Cond) << C.Value;
    EXPECT_EQ(Params, C.Params) << C.Value;
  }
}

TEST_F(IndexCalcTest, AFailingSumFailsTheRun) {
  FillFixtureProject(C);
  // With Summary dropped, a sum query fails, and Initialise reports it in a message that names the
  // table.
  C.ExecSQL("drop table Summary");
  TIndexCalc Calc(C, Model, Dict, "s", nullptr);
  std::string Message = ErrorMessage<EOstraException>([&] { Calc.Initialise(0); });
  EXPECT_NE(Message.find("计算造价指标失败"), std::string::npos) << Message;
  EXPECT_NE(Message.find("Summary"), std::string::npos) << Message;
}

// The total area divides every index per square metre and goes up with the
// project: one that shows as 0.00, in the local project row or in the row
// that goes up, fails the run before anything is sent, however the dialog
// was passed.
TEST_F(IndexCalcTest, ATotalAreaShownAsZeroFailsTheRunBeforeTheUpload) {
  FillFixtureProject(C);
  const struct {
    const char* Local;
    double Uploaded;
  } Cases[] = {{"0", 1000}, {"0.001", 1000}, {"1000", 0}, {"1000", 0.004}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::string(Case.Local) + " " + std::to_string(Case.Uploaded));
    // The local area is set in the database and the uploaded one in the model row, so each side
    // can be zero on its own; 0.001 and 0.004 both show as 0.00.
    C.ExecSQL(std::string("update ProjectInfo set floorarea = ") + Case.Local);
    FindBusinessTable(Model, "tb_mcisingleproj")->GetRecords(0)->SetAsFloat("floorarea", Case.Uploaded);
    std::string Code1, Code3, ProjID;
    const std::string Message = ErrorMessage<EOstraException>(
        [&] { TIndexCalc::Calculate(C, Model, Dict, "s", nullptr, Code1, Code3, ProjID, 0); });
    EXPECT_EQ(Message, "总建筑面积为0，无法计算每平方米的造价指标，请在工程信息确认中填写总建筑面积");
    // ProjID is still empty, so the check ran before any upload assigned an ID.
    EXPECT_EQ(ProjID, "") << "nothing went up";
  }
}

