// The quantity-indicator calculator: the element filter, the values of the
// indicator rows and pivot tables on a small result model, and its failures.
#include "OstraCalcUtils.h"

#include <gtest/gtest.h>

#include "QuantityFixture.h"

using namespace quantity;

namespace {

// BuildWhere maps a known dimension name to its column. Options, when given, replace the name as
// the value list. Each "dim:values" item of the third argument adds an operand joined by "and".
// Unknown dimensions, items without a colon and empty values are dropped. Only the first colon
// splits, and quotes are doubled, so "x') or (1=1" stays one literal.
TEST(BuildWhereTest, FiltersKeepTheirValuesInsideLiterals) {
  struct {
    const char* Name;
    const char* Dim;
    const char* Other;
    const char* Options;
    const char* Where;
  } Cases[] = {
      {"x", "楼层名称", "", "A, B", " where  (floorname in ['A', 'B']) "},
      {"柱", "构件类型", "", "", " where  (elementtypename in ['柱']) "},
      {"O'Neil", "构件分类", "", "", " where  (elementgroupname in ['O''Neil']) "},
      {"x", "", "", "", ""},
      {"x", "未知维度", "", "", ""},
      {"", "楼层名称", "", "", ""},
      {"柱", "构件类型", "工程量分类:模板;垂直部位:地上", "",
       " where  (elementtypename in ['柱'])  and  (qtytypename in ['模板'])  and  (verticalposition in ['地上']) "},
      // An unusable first item leaves no empty operand behind.
      {"柱", "构件类型", "未知:x;垂直部位:地上", "",
       " where  (elementtypename in ['柱'])  and  (verticalposition in ['地上']) "},
      {"", "", "未知:x;内/外墙标志: 外墙 , 内墙 ", "", " where  (walltypename in ['外墙', '内墙']) "},
      {"", "", "无冒号;楼层名称:;构件分类:a:b", "", " where  (elementgroupname in ['a:b']) "},
      {"", "", "工程量分类:x') or (1=1", "", " where  (qtytypename in ['x'') or (1=1']) "},
  };
  for (const auto& C : Cases) {
    TQtyWhere W = TOstraIndexCalculator::BuildWhere(C.Name, C.Dim, C.Other, C.Options);
    EXPECT_EQ(W.Text, C.Where) << C.Name << " " << C.Dim << " " << C.Other;
    EXPECT_EQ(W.Empty(), std::string(C.Where).empty());
  }
  // Parts keeps each operand's column and split values. Here the floor filter takes A and B from
  // the options, and 模板 comes from the other filters.
  TQtyWhere W = TOstraIndexCalculator::BuildWhere("x", "楼层名称", "工程量分类:模板", "A, B");
  ASSERT_EQ(W.Parts.size(), 2u);
  EXPECT_EQ(W.Parts[0].Field, "floorname");
  EXPECT_EQ(W.Parts[0].Values, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(W.Parts[1].Values, (std::vector<std::string>{"模板"}));
}

// The floors include 基础层 and 屋面层 besides a 首层 of area 0. The params give 建筑面积 1000 and 零面积 0.
// Columns are 混凝土 10 and 模板 25 on 柱, plus 模板 4 on 梁.
const char* const EtlDef = R"J(database Business
table tb_floor
field description string
field floorarea float
rows description floorarea
row "基础层" 50
row "首层" 0
row "第2层" 200
row "屋面层" 50
table tb_qtyparam
field paramname string
field paramvalue float
rows paramname paramvalue
row "建筑面积" 1000
row "零面积" 0
table tb_elementqty
field qtytypename string
field verticalposition string
field floorname string
field walltypename string
field elementgroupname string
field elementtypename string
field quantity float
rows qtytypename floorname elementtypename quantity
row "混凝土" "首层" "柱" 10
row "模板" "首层" "柱" 25
row "模板" "第2层" "梁" 4
)J";

// Scripts three models: M1 of type 汇总表, M0 with no type, and M2 of type 钢筋混凝土模板分析表. It also
// scripts their indicator items and one floor column for M1, then builds the ETL model from
// EtlDef.
class CalculatorTest : public QuantityTest {
protected:
  void SetUp() override {
    QuantityTest::SetUp();
    ScriptServer();
    Etl = BuildFixtureModel(VelaEngine(EnginePath()), EtlDef);
  }
  void ScriptServer() {
    ScriptTable("tb_qtymodel", R"J([{"qtymodelid":"M1","custommodeltype":"汇总表"},{"qtymodelid":"M0","custommodeltype":""},)J"
                               R"J({"qtymodelid":"M2","custommodeltype":"钢筋混凝土模板分析表"}])J");
    ScriptTable("tb_qtyelement",
                R"J([{"qtymodelid":"M1","qtyelementcode":"A1","qtyelementname":"柱","dimname":"构件类型","denominator":"零面积"},)J"
                R"J({"qtymodelid":"M0","qtyelementcode":"A2","qtyelementname":"无","dimname":"构件类型","denominator":"建筑面积"},)J"
                R"J({"qtymodelid":"M0","qtyelementcode":"A3","qtyelementname":"柱","dimname":"","denominator":"建筑面积"},)J"
                R"J({"qtymodelid":"M2","qtyelementcode":"S1","qtyelementname":"柱","dimname":"构件类型","denominator":"建筑面积"},)J"
                R"J({"qtymodelid":"M2","qtyelementcode":"S2","qtyelementname":"梁","dimname":"构件类型","denominator":"缺少的参数"}])J");
    ScriptTable("tb_floorqtycode",
                R"J([{"qtymodelid":"M1","ord":1,"qtycaption":"混凝土","qtyindexcaption":"含量","qtytypename":"混凝土"}])J");
  }
  // Returns the calculator's EOstraException text, or "" when Calculate fills Index.
  std::string Calc(Ref<IVelaModel>& Index) {
    try {
      TOstraIndexCalculator::Calculate("QP", Base, "指标", Etl, nullptr, Index);
    } catch (const EOstraException& E) {
      return E.what();
    }
    return "";
  }
  // Joins the named fields of each record with '|', in record order. Empty values still take their
  // place between separators.
  static std::vector<std::string> Rows(const Ref<IVelaModel>& M, const std::string& Table,
                                       std::initializer_list<const char*> Fields) {
    std::vector<std::string> V;
    Ref<IVelaTable> T = M->FindTable("Business", Table);
    for (int I = 0; I < T->GetRecordCount(); ++I) {
      std::string Line;
      for (const char* F : Fields) Line += std::string(Line.empty() ? "" : "|") + T->GetRecords(I)->GetAsString(F);
      V.push_back(Line);
    }
    return V;
  }
  Ref<IVelaModel> Etl;
};

TEST_F(CalculatorTest, IndicatorValuesAndPivotCells) {
  Ref<IVelaModel> Index;
  ASSERT_EQ(Calc(Index), "");
  // A zero denominator gives zero per unit; no selected row leaves only the
  // denominator; a row without a filter is left alone.
  EXPECT_EQ(Rows(Index, "tb_projqtyelement", {"qtyelementcode", "measurevalue", "unitqty", "denominatorvalue", "qtyprojid"}),
            (std::vector<std::string>{"A1|35|0|0|QP", "A2|||1000|QP", "A3||||QP"}));
  // 10 of concrete and 25 of formwork give the ratio 2.5; formwork alone 0.
  EXPECT_EQ(Rows(Index, "tb_sctqtyelement",
                 {"qtyelementcode", "concretequantity", "templatequantity", "denominatorvalue", "concreteunitqty",
                  "templateunitqty", "templateratio"}),
            (std::vector<std::string>{"S1|10|25|1000|0.01|0.025|2.5", "S2||4||||0"}));
  // Every row id generated for the two tables is 32 characters long.
  for (const char* T : {"tb_projqtyelement", "tb_sctqtyelement"})
    for (const std::string& Id : Rows(Index, T, {T == std::string("tb_projqtyelement") ? "projqtyelementid" : "sctqtyelementid"}))
      EXPECT_EQ(Id.size(), 32u) << T;
  // A floor of area 0 has its quantity cells but no per-area cells.
  EXPECT_EQ(Rows(Index, "tb_pivottablecell", {"row", "col", "value"}),
            (std::vector<std::string>{"1|1|楼层", "1|3|计算口径", "1|2|混凝土", "1|4|含量", "2|1|首层", "2|3|首层建筑面积",
                                      "2|2|10.0000", "3|1|第2层", "3|3|第2层建筑面积", "3|2|-", "3|4|-"}));
  // Only M1 has floor columns, so one pivot results: a header row plus 首层 and 第2层 gives 3 rows,
  // and 4 columns.
  EXPECT_EQ(Rows(Index, "tb_pivottable", {"qtymodelid", "rowcount", "colcount"}), (std::vector<std::string>{"M1|3|4"}));
}

// The building area divides the project's indices: one that shows as 0.00,
// or none, fails the calculation, however the model was made; a floor whose
// area shows as 0.00 has no per-area cells, as a floor of 0 has none.
TEST_F(CalculatorTest, ABuildingAreaShownAsZeroFailsAndAFloorShownAsZeroHasNoIndex) {
  // Copies EtlDef with the first occurrence of From replaced, and reports a From that is not
  // found.
  auto With = [](const std::string& From, const std::string& To) {
    std::string Def = EtlDef;
    const size_t At = Def.find(From);
    EXPECT_NE(At, std::string::npos) << From;
    return Def.replace(At, From.size(), To);
  };
  Ref<IVelaModel> Index;
  // The first three rows show as 0.00; the last leaves no 建筑面积 row at all.
  for (const char* Row : {"row \"建筑面积\" 0", "row \"建筑面积\" 0.001", "row \"建筑面积\" 0.0049", "row \"其他面积\" 1000"}) {
    SCOPED_TRACE(Row);
    Etl = BuildFixtureModel(VelaEngine(EnginePath()), With("row \"建筑面积\" 1000", Row));
    EXPECT_EQ(Calc(Index), "建筑面积为0，无法计算工程量指标，请为楼层填写建筑面积后重新计算");
  }
  // A 首层 of 0.001 yields the same cells as one of 0: the quantity 10.0000 but no 含量 cell.
  Etl = BuildFixtureModel(VelaEngine(EnginePath()), With("row \"首层\" 0", "row \"首层\" 0.001"));
  ASSERT_EQ(Calc(Index), "");
  EXPECT_EQ(Rows(Index, "tb_pivottablecell", {"row", "col", "value"}),
            (std::vector<std::string>{"1|1|楼层", "1|3|计算口径", "1|2|混凝土", "1|4|含量", "2|1|首层", "2|3|首层建筑面积",
                                      "2|2|10.0000", "3|1|第2层", "3|3|第2层建筑面积", "3|2|-", "3|4|-"}));
}

TEST_F(CalculatorTest, MissingParametersAndFailedRequestsFail) {
  Ref<IVelaModel> Index;
  // This model lacks tb_qtyparam, which is named in the error as it stands.
  Etl = BuildFixtureModel(VelaEngine(EnginePath()), "database Business\ntable tb_floor\nfield description string\n"
                                                    "table tb_elementqty\nfield quantity float\n");
  EXPECT_EQ(Calc(Index), "tb_qtyparam 不存在");
  Etl = BuildFixtureModel(VelaEngine(EnginePath()), EtlDef);
  // The user reads what the table is for, never its name on the server.
  struct {
    const char* Table;
    const char* What;
  } const Tables[] = {{"tb_qtymodel", "算量指标的模板"},
                      {"tb_qtyelement", "算量指标的指标项"},
                      {"tb_floorqtycode", "楼层指标表的工程量列"}};
  // A reply of "[1]" is a list whose item is no record. Each table in turn gets it while the
  // others are freshly scripted, and the error must name the table's purpose and contain no "tb_".
  for (const auto& T : Tables) {
    ScriptServer();
    ScriptTable(T.Table, "[1]");
    const std::string Error = Calc(Index);
    EXPECT_EQ(Error, std::string("无法从指标服务器取得") + T.What + "：指标服务器的应答不是预期的数据列表，请稍后再试或联系服务器管理员")
        << T.Table;
    EXPECT_EQ(Error.find("tb_"), std::string::npos) << Error;
  }
}

}  // namespace
