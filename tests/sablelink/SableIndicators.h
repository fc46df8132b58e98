// The indicators of the two-unit fixture project, worked out by hand, and
// the local tables they come from.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DataCommon.h"
#include "OstraSQLite.h"

namespace sableindicators {

// One indicator row as the calculator leaves it.
struct TRow {
  std::string Code, Name, Measure;
  // Percent is a share of the parent row, such as 3600 / 46350 for 土石方工程 under 建筑工程. Indicators
  // stores a null percent as -1.
  double Value, UnitIndex, Percent;  // Percent -1: not set
  std::string Trade, Section4, Section6;
  // In the fixture, 1 marks the cost-tree rows and 2 marks the parameter rows Q1 and Q2.
  int ModelType;
  // Section codes joined by commas, as 0101,0104 for Q1; the other fixture rows leave it empty.
  std::string Code9;
};

// Reads every row of tb_mciprojpbselement and sorts by Code, so the comparison does not depend on
// stored order. In byte order the digit codes come before Q1 and Q2. Every row must belong to
// single project 1.
inline std::vector<TRow> Indicators(const Ref<IVelaModel>& Model) {
  std::vector<TRow> Out;
  Ref<IVelaTable> T = FindBusinessTable(Model, "tb_mciprojpbselement");
  for (int I = 0; I < T->GetRecordCount(); ++I) {
    Ref<IVelaRecord> R = T->GetRecords(I);
    EXPECT_EQ(R->GetAsInteger("mcisingleprojid"), 1);
    Out.push_back({R->GetAsString("pbselementcode"), R->GetAsString("pbselementname"), R->GetAsString("measurecode"),
                   R->GetAsFloat("measurevalue"), R->GetAsFloat("unitindex"),
                   R->GetIsNull("percent") ? -1 : R->GetAsFloat("percent"), R->GetAsString("tradeid"),
                   R->GetAsString("section4id"), R->GetAsString("section6id"), R->GetAsInteger("modeltype"),
                   R->GetAsString("bqitemcode9")});
  }
  std::sort(Out.begin(), Out.end(), [](const TRow& A, const TRow& B) { return A.Code < B.Code; });
  return Out;
}

// ASSERT_EQ returns from here on a size mismatch, so the loop never indexes past Got. Both lists
// must already be sorted by Code. Indicators sorts Got, and FixtureIndicators is written in that
// order.
inline void ExpectRows(const std::vector<TRow>& Got, const std::vector<TRow>& Want) {
  ASSERT_EQ(Got.size(), Want.size());
  for (size_t I = 0; I < Want.size(); ++I) {
    SCOPED_TRACE(Want[I].Code);
    EXPECT_EQ(Got[I].Code, Want[I].Code);
    EXPECT_EQ(Got[I].Name, Want[I].Name);
    EXPECT_EQ(Got[I].Measure, Want[I].Measure);
    // Amounts and ratios are compared within tolerances rather than exactly, because percents are
    // quotients such as 1285.5 / 1300.5.
    EXPECT_NEAR(Got[I].Value, Want[I].Value, 1e-9);
    EXPECT_NEAR(Got[I].UnitIndex, Want[I].UnitIndex, 1e-12);
    EXPECT_NEAR(Got[I].Percent, Want[I].Percent, 1e-12);
    EXPECT_EQ(Got[I].Trade, Want[I].Trade);
    EXPECT_EQ(Got[I].Section4, Want[I].Section4);
    EXPECT_EQ(Got[I].Section6, Want[I].Section6);
    EXPECT_EQ(Got[I].ModelType, Want[I].ModelType);
    EXPECT_EQ(Got[I].Code9, Want[I].Code9);
  }
}

// The measure name of every cost row except taxes, which use 综合合计.
inline const char* const Price = "综合合价";

// The extracted and enriched two-unit fixture project, hand-checked:
// bill items C 47400, measures E 10500 (leaves only), other items F 5300,
// fees G 1560, taxes H 2090; total 66850 over a floor area of 1000.
inline const std::vector<TRow> FixtureIndicators = {
    {"001", "整个工程", Price, 66850, 66.85, -1, "", "", "", 1, ""},
    {"001001", "分部分项", Price, 47400, 47.4, 47400 / 66850.0, "FBFX", "", "", 1, ""},
    {"001001001", "建筑工程", Price, 46350, 46.35, 46350 / 47400.0, "01", "", "", 1, ""},
    {"001001001001", "土石方工程", Price, 3600, 3.6, 3600 / 46350.0, "01", "0101", "", 1, ""},
    {"001001001001001", "土方工程", Price, 3600, 3.6, 1, "01", "0101", "010101", 1, ""},
    {"001001001002", "砌筑工程", Price, 42750, 42.75, 42750 / 46350.0, "01", "0104", "", 1, ""},
    {"001001001002002", "砖砌体", Price, 42750, 42.75, 1, "01", "0104", "010401", 1, ""},
    {"001001002", "安装工程", Price, 1000, 1, 1000 / 47400.0, "03", "", "", 1, ""},
    {"001001003", "其他", Price, 50, 0.05, 50 / 47400.0, "其他", "", "", 1, ""},
    {"001002", "措施项目", Price, 10500, 10.5, 10500 / 66850.0, "CSXM", "", "", 1, ""},
    {"001003", "其他项目", Price, 5300, 5.3, 5300 / 66850.0, "Other", "", "", 1, ""},
    {"001004", "规费", Price, 1560, 1.56, 1560 / 66850.0, "Fees", "", "", 1, ""},
    {"001005", "税金", "综合合计", 2090, 2.09, 2090 / 66850.0, "Taxes", "", "", 1, ""},
    {"Q1", "砌体", "体积", 1285.5, 1.2855, 1285.5 / 1300.5, "", "", "", 2, "0101,0104"},
    {"Q2", "全部", "数量", 1300.5, 1.3005, 1, "", "", "", 2, ""},
};

// The local tables after extraction and enrichment of the fixture project.
inline void FillFixtureProject(TOstraConnection& C) {
  // M2 and M3 are children of M1, so M1's 9999 is left out and the measures sum to 6000 + 3600 +
  // 400 + 500 = 10500. The fees 1560 are the SummaryType 2 amounts, 1500 + 60, and the taxes 2090
  // are type 3, 2000 + 90. Q1 adds the quantities of the 0101 and 0104 items, 1200 + 85.5 =
  // 1285.5. Q2 adds all four, giving 1300.5. Unit indexes divide each value by the floorarea of
  // 1000.
  C.ExecSQL(R"(
insert into ProjectInfo (ProjectInfoID, floorarea) values ('P', 1000);
insert into StructNode (StructNodeID, WorkInAmount, Amount) values ('U1', 1, 66350), ('U2', 1, 2100);
insert into BQItem (BQItemID, StructNodeID, code, quantity, Amount, trade, sectionname4, sectionname6) values
  ('B1', 'U1', '010101001001', 1200, 3600, '建筑工程', '土石方工程', '土方工程'),
  ('B2', 'U1', '010401003001', 85.5, 42750, '建筑工程', '砌筑工程', '砖砌体'),
  ('B3', 'U2', '030101001001', 10, 1000, '安装工程', null, null),
  ('B4', 'U2', '999999000001', 5, 50, null, null, null);
insert into MeasureItem (MeasureItemID, StructNodeID, pid, Amount) values
  ('M1', 'U1', '', 9999), ('M2', 'U1', 'M1', 6000), ('M3', 'U1', 'M1', 3600), ('M4', 'U1', '', 400),
  ('M5', 'U2', '', 500);
insert into OtherItem (OtherItemID, StructNodeID, Amount) values ('O1', 'U1', 5000), ('O2', 'U2', 100), ('O3', 'U2', 200);
insert into Summary (SummaryID, StructNodeID, SummaryType, Amount) values
  ('S1', 'U1', 1, 66350), ('S2', 'U1', 2, 1500), ('S3', 'U1', 3, 2000),
  ('S4', 'U2', 1, 2100), ('S5', 'U2', 2, 60), ('S6', 'U2', 3, 90);
)");
}

}  // namespace sableindicators
