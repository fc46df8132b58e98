// A single project converted end to end through the loaded library, the
// destination read back by the engine and compared table by table with a
// hand-checked dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>

#include "CobaltProjectFixture.h"
#include "VelaEngineUtils.h"
#include "VelalinkHost.h"
#include "uMyPub.h"

using namespace cobalt_fixture;
using namespace cost_fixture;
using namespace velalink_host;

namespace {

// A Yss row: the keys, the type words and the fees; coefficients neutral.
struct TYss {
  // Kind, as the golden dump shows it: 1 is a section, 0 an item, 8 a composite, 0x10 a sub-item
  // of the composite before it, and 4 an item that is left out. Parent is the section's InnCode,
  // and OrderNo, not storage order, sets the output order.
  int InnCode, Parent, Kind, OrderNo;
  // DeType gives the trade: 土建 becomes TradeTypeID 1, 安装 3, 市政 4 and 园林 5, while 临时 and 人工 also
  // come out as 1.
  std::string BH, Name, DeType = "土建", Mark;
  // Amount is the quantity and Price the unit price. Rgf, Clf, Jxf, Zcf and Sbf become the labor,
  // material, machine, primary material and equipment rates; for 1-1 these are 10, 20, 5, 10.5 and
  // 1.
  double Amount = 0, Price = 0, Rgf = 0, Clf = 0, Jxf = 0, Zcf = 0, Sbf = 0;
  // XsRgf, XsClf and XsJxf are set only on section 100. Its 1, 2 and 3 raise labor from 100 to
  // 101, material from 200 to 202 and machine from 50 to 53.
  double XsRgf = 0, XsClf = 0, XsJxf = 0, RgXs = 1;
};

// The unit is always m3 and the remark is 备注 plus the code, which is why Remark reads 备注1-1 and so
// on. The trailing fields are fixed: two zeros, RgXs, three ones and three nulls.
TParadoxRow YssOf(const TYss& Y) {
  return {Y.InnCode, Y.Parent, Y.Kind, Y.OrderNo, Y.BH, Y.Name, "m3", Y.DeType, Y.Mark, "备注" + Y.BH,
          Y.Amount, Y.Price, Y.Rgf, Y.Clf, Y.Jxf, Y.Zcf, Y.Sbf, Y.XsRgf, Y.XsClf, Y.XsJxf,
          0.0, 0.0, Y.RgXs, 1.0, 1.0, 1.0, TParadoxValue(), TParadoxValue(), TParadoxValue()};
}

TParadoxRow Glj(const std::string& SortType, const std::string& Code, const std::string& Ext, const std::string& Name,
                const std::string& Unit, const std::string& Kind, double Amount, double Price, double Price93,
                double JiaGong) {
  // The key is Code+Ext, so P1 with Ext b is the separate resource P1b. The last field is Amount ×
  // Price, 200 × 0.4567 = 91.34 for C1. Price93 feeds BalanceRate: 100 − 80 = 20 for R1.
  return {Code + Ext, Code, Ext, Name, "规格", Unit, Kind, SortType, 0, 0, Amount, Price, Price93, JiaGong,
          Amount * Price};
}

std::vector<TParadoxFieldDef> AzUserXsFields() {
  // The item a coefficient belongs to, its XSId, its Lb group, whether it is used, its name, and
  // its labor, material and machine values.
  return {{"YssInnCode", pxfLong, 4}, {"XSId", pxfLong, 4},     {"Lb", pxfLong, 4},      {"Used", pxfLogical, 1},
          {"Name", pxfAlpha, 40},     {"Rgf", pxfNumber, 8},    {"Clf", pxfNumber, 8},   {"Jxf", pxfNumber, 8}};
}

// The project of the golden conversion under a cost style.
TProject GoldenProject(int CostStyle) {
  TProject P;
  // Item 204 hangs below section 99, which does not exist, and item 104 is of kind 4; neither
  // reaches FBFX:NormItem. Section 100's golden Amount of 516 is its price 500 plus its
  // coefficient fees 1 + 2 + 3 plus its primary material 10.
  std::vector<TYss> Y = {
      // Stored first, ordered after the first section.
      {101, 100, 0, 2, "1-1", "挖土", "土建", "", 2, 45.555, 10, 20, 5, 10.5, 1},
      {100, 0, 1, 1, "", "土石方", "", "", 0, 500, 100, 200, 50, 10, 5, 1, 2, 3},
      {102, 100, 0, 3, "R1", "人工", "人工", "", 3, 100, 100},
      {103, 100, 0, 4, "1-3", "补充", "土建", "c", 1, 10, 1, 2, 3},
      {104, 100, 4, 5, "1-4", "隐藏", "土建", "", 1, 1},
      {105, 100, 8, 6, "1-5", "组合", "土建", "", 2, 30},
      {106, 100, 0x10, 7, "1-5-1", "子目", "临时", "", 4, 7.5, 1},
      {200, 0, 1, 8, "", "砌筑", "", "", 0, 80},
      {201, 200, 8, 9, "2-1", "零量组合", "市政", "", 0, 9},
      {202, 200, 0x10, 10, "2-1-1换", "换算子目", "安装", "", 3, 2},
      {203, 200, 0, 11, "2-2", "系数子目", "园林", "", 5, 4},
      {204, 99, 0, 12, "9-9", "无主子目", "土建", "", 1, 1},
  };
  // Y[10] is item 203 (2-2). With this labor coefficient it comes out as NormItemType 2, like the
  // 换 item 202, while 1-1 stays 0.
  Y[10].RgXs = 1.2;
  auto& Yss = P.Tables["Yss.DB"].Rows;
  // Drops whatever Yss rows the project already holds, so only these items remain.
  Yss.clear();
  for (const TYss& R : Y) Yss.push_back(YssOf(R));
  // Item 102 is tied to resource R1 and comes out as NormItemType 300 with ResID 1.
  P.Tables["GlFx.DB"].Rows = {{102, "R1", ""}};
  // Resource quantities within an item. The dump gives them as Usage per unit of the item: C1's
  // 4.0 over 1-1's quantity of 2 is Usage 2, P1's 1.5 is 0.75, and L1's 10 over 2-2's 5 is 2.
  P.Tables["DetailFX.DB"].Rows = {{101, "C1", "C1", "", "材料", 4.0},
                                  {101, "P1", "P1", "", "材料", 1.5},
                                  {101, "", "", "", "材料", 9.0},  // no code: left out
                                  {101, "NONE", "NONE", "", "材料", 1.0},  // unknown: left out
                                  {103, "P1", "P1", "", "材料", 2.5},
                                  {203, "L1", "L1", "", "材料", 10.0}};
  // C1's price 0.4567 is kept to three decimals, 0.457. P1 and Q1/93 are mixes (kind *), and P1 is
  // priced from its library composition rather than its own 10, while P1b keeps 10. Z1 (kind 7) is
  // the main material, and C2 with unit % is a percent resource.
  P.Tables["GljTotal.DB"].Rows = {
      Glj("1", "R1", "", "综合人工", "工日", "", 10, 100, 80, 0),
      Glj("2", "C1", "", "水泥", "kg", "", 200, 0.4567, 0.4, 200),
      Glj("2", "C2", "", "其他材料费", "%", "", 1, 5, 5, 0),
      Glj("2", "P1", "", "水泥砂浆", "m3", "*", 0, 10, 10, 0),
      Glj("2", "P1", "b", "水泥砂浆", "m3", "*", 0, 10, 10, 0),
      Glj("2", "Q1/93", "", "商品混凝土", "m3", "*", 5, 300, 280, 2),
      Glj("2", "Z1", "", "主材", "m2", "7", 3, 50, 50, 0),
      Glj("3", "J1", "", "搅拌机", "台班", "", 1, 200, 200, 0),
  };
  // Key 3 holds the cost style that the tests vary.
  P.Tables["ExtData.db"].Rows = {{1, 9}, {3, CostStyle}};
  // The fourth field of PrjName becomes the Preface content. AveragePrice comes out under the code
  // AveragePrice1, and makedate gets DataType 1 while the others get 2.
  P.Tables["General.db"].Rows = {{"PrjName", "工程名称", "测试工程", "封面说明"},
                                 {"BuildArea", "建筑面积", "1234.5", ""},
                                 {"AveragePrice", "平方米造价", "88", ""},
                                 {"makedate", "编制日期", "2026-01-02", ""}};
  // One measure item; 100.555 is rounded to 100.56 for both its rate and its amount.
  P.Tables["Kbf.DB"].Rows = {{"安全文明施工费", 1.0, 100.555, 100.555}};
  // The last field becomes Parent: 100 gives 1 and 0 stays 0; in AftTax, 200 gives 2.
  P.Tables["PreTax.DB"].Rows = {{"养老保险", "元", 1.0, 50.0, 100}, {"其他", "项", 2.0, 3.0, 0}};
  P.Tables["AftTax.DB"].Rows = {{"甲供材", "元", 1.0, -5.0, 200}};
  // The golden dump shows these rules. Unused rows and rows whose three values are all 0 give no
  // item. An Lb 0 row becomes an item right after its own item, with that item's quantity. Lb 1
  // and 2 rows that share an XSId merge into one item of quantity 1 at the end of their section,
  // in XSId order, with each value multiplied by its item's quantity. For XSId 5: labor 0.1 × 2 +
  // 0.1 × 1 = 0.3 and material 0.2 × 2 = 0.4.
  P.Tables["AzUserXs.DB"] = {AzUserXsFields(),
                             {{101, 1, 0, true, "人工系数", 1.5, 0.0, 0.0},
                              {101, 2, 0, false, "未用系数", 9.0, 9.0, 9.0},
                              {101, 5, 1, true, "安装系数B", 0.1, 0.2, 0.0},
                              {103, 5, 1, true, "安装系数A", 0.1, 0.0, 0.0},
                              {102, 6, 2, true, "系数二", 0.0, 0.0, 1.0},
                              {101, 7, 1, true, "零系数", 0.0, 0.0, 0.0},
                              {203, 9, 1, true, "系数Y", 0.0, 0.5, 0.0},
                              {203, 8, 1, true, "系数X", 1.0, 0.0, 0.0}}};
  // Gives the code prefix of the merged coefficient items by XSId. XSId 6 gives 0-综合系数 and XSId 8
  // gives X0-综合系数, while XSId 9, absent here, gives plain 综合系数.
  P.Tables["UserZcXs.DB"] = {{{"XsId", pxfLong, 4}, {"Zc", pxfAlpha, 10}}, {{5, "A12"}, {6, "0"}, {8, "X0"}}};

  TCostSpec Cost;
  Cost.Flags = {FlagCostRowMemo};
  // List 1 feeds Summary. The other lists feed TradeSummary, one record per list with its rows
  // nested below it.
  Cost.Lists.push_back({1,
                        "工程造价",
                        "",
                        "",
                        {{"人工费", "A", "", "人工", "说明一"},
                         {"材料费", "B", "", "材料", ""},
                         {"利润", "(A+B)*0.1", "", "", ""},
                         {"税金", "C*0.03", "", "", ""}}});
  Cost.Lists.push_back({2, "土建", "", "", {{"直接费", "A", "", "", ""}, {"合计", "B", "", "", ""}}});
  Cost.Lists.push_back({3, "安装", "", "", {{"合计", "A", "", "", ""}}});
  // Row values are taken in order. R1=100.005 gives the first Summary row 100.01 and R3 gives 3,
  // while the fourth row has no value and gets 0.
  Cost.Values.push_back({1, 1, "", "R1=100.005,R2=200,R3=3"});
  // List 2 has two value entries. Under style 0 its rows get 10 and 20 from this one; styles 1 and
  // 2 add the next entry and give 11 and 22.
  Cost.Values.push_back({2, 2, "", "R1=10,R2=20"});
  Cost.Values.push_back({5, 2, "", "R1=1,R2=2"});
  // The flags are written to DataInfo.bin, and the lists and values to CostTable.ctf.
  P.Files["DataInfo.bin"] = DataInfoBytes(Cost.Flags);
  P.Files["CostTable.ctf"] = CostTableBytes(Cost);
  return P;
}

// The material library: "L1" only there, compositions of P1 and of Q1 (93).
void WriteGoldenLibrary(const std::string& Dir) {
  ForceDirectories(Dir + "/System");
  // System holds the library for plain codes and System93 for codes ending in /93. Q1/93 takes its
  // composition, 0.3 of C1, from System93/GljFx.
  ForceDirectories(Dir + "/System93");
  // L1 exists only here, not in GljTotal. It enters Resource as ResID 9 with Rate 0 because
  // DetailFX and P1's composition use it.
  WriteParadoxTable(Dir + "/System/Glj.DB", LibraryGljFields(),
                    {{"L1", "材料", LibraryName("石子"), "5-40", "t", "", false, 30.0}});
  // P1's composition is 0.5 of C1 at 0.457 and 2 of L1 at 0, which gives its Rate of 0.2285.
  WriteParadoxTable(Dir + "/System/Fx.DB", LibraryFxFields(), {{"P1", "C1", 0.5}, {"P1", "L1", 2.0}});
  WriteParadoxTable(Dir + "/System93/Glj.DB", LibraryGljFields(),
                    {{"Q1", "材料", LibraryName("混凝土"), "", "m3", "*", false, 280.0}});
  WriteParadoxTable(Dir + "/System93/GljFx.DB", LibraryFxFields(), {{"Q1", "C1", 0.3}});
}

// One line per record: its non-null fields as name=value, nested tables
// indented below it.
void DumpTable(const Ref<IVelaTable>& T, std::ostringstream& Out, const std::string& Indent) {
  // Fields are written in the record's order and null fields are skipped, so a field appears only
  // where the converter set it: PID appears only on sub-items, for example.
  for (int I = 0; I < T->GetRecordCount(); ++I) {
    Ref<IVelaRecord> R = T->GetRecords(I);
    std::vector<Ref<IVelaTable>> Nested;
    Out << Indent;
    bool First = true;
    for (int F = 0; F < R->GetFieldCount(); ++F) {
      Ref<IVelaField> Field = R->GetFields(F);
      // Nested tables are collected and dumped after the record's line, two spaces deeper, as with
      // the rows below each TradeSummary record.
      if (Field->GetFieldKind() == fkNestedTable) {
        Nested.push_back(R->GetAsTable(Field->GetFieldName()));
        continue;
      }
      if (Field->GetIsNull()) continue;
      Out << (First ? "" : " ") << Field->GetFieldName() << "=" << Field->GetAsString();
      First = false;
    }
    Out << "\n";
    for (const auto& N : Nested) DumpTable(N, Out, Indent + "  ");
  }
}

std::string Dump(const Ref<IVelaDatabase>& DB, const std::string& Table) {
  std::ostringstream Out;
  Ref<IVelaTable> T = DB->FindTable(Table);
  // (missing) keeps an absent table apart from an empty one, whose dump is an empty string.
  if (!T) return "(missing)";
  DumpTable(T, Out, "");
  return Out.str();
}

// Model and DB stay null unless the run returned 1.
struct TConverted {
  int Result = 0;
  Ref<IVelaModel> Model;
  Ref<IVelaDatabase> DB;
};

TConverted Convert(THost& H, const TProject& P) {
  // The library must be in place before Run, which takes L1 and the compositions from it.
  WriteGoldenLibrary(H.FLib + "/Database");
  P.WriteArchive(H.Dir / "golden.cbx", 0, 3);
  TConverted C;
  C.Result = H.Run(H.Dir / "golden.cbx", H.Dir / "golden.vela", nullptr);
  // Any other result skips reading the file, which leaves Model and DB null.
  if (C.Result != 1) return C;
  Ref<IVelaEngine> Engine = VelaEngine(std::string(OSTRA_CONVERTERS_DIR) + "/libVelaEngine.so");
  C.Model = Engine->CreateModel(false, nullptr);
  Engine->CreateModelXMLReader(false)->Read(H.Dir / "golden.vela", C.Model, false);
  C.DB = C.Model->GetDatabases(0);
  return C;
}

// The hand-checked dump of the golden project under cost style 0.
const std::pair<const char*, const char*> GoldenDump[] = {
    {"Preface",
     R"(Content=封面说明
)"},
    {"ProjectInfo",
     R"(ProjectInfoID=1 ProjectInfoTitleID=1 Code=PrjName Description=工程名称 Content=测试工程 DataType=2
ProjectInfoID=2 ProjectInfoTitleID=1 Code=BuildArea Description=建筑面积 Content=1234.5 DataType=2
ProjectInfoID=3 ProjectInfoTitleID=1 Code=AveragePrice1 Description=平方米造价 Content=88 DataType=2
ProjectInfoID=4 ProjectInfoTitleID=1 Code=makedate Description=编制日期 Content=2026-01-02 DataType=1
)"},
    {"Option",
     R"(EstiType=2 BQEstiStyle=2 TradeTypeID=13 Region=上海 MeasureItemEnable=True OtherItemEnable=False ExtraExpenseEnable=False Version=4.8.2 NormItemCalcCost=False
)"},
    {"Resource",
     R"(ResID=1 CostTypeID=1 Code=R1 Description=综合人工 Spec=规格 Unit=工日 Rate=100 Amount=1000 Quantity=10 HasDetail=False SupplyTypeID=1 OSMQuantity=0 IsPercentRes=False IsUnPriceableRes=False IsListDetail=False BalanceRate=20 BalanceAmount=200
ResID=2 CostTypeID=2 Code=C1 Description=水泥 Spec=规格 Unit=kg Rate=0.457 Amount=91.34 Quantity=200 HasDetail=False SupplyTypeID=2 OSMQuantity=200 IsPercentRes=False IsUnPriceableRes=False IsListDetail=False BalanceRate=0.057 BalanceAmount=11.34
ResID=3 CostTypeID=2 Code=C2 Description=其他材料费 Spec=规格 Unit=% Rate=1 Amount=5 Quantity=1 HasDetail=False SupplyTypeID=1 OSMQuantity=0 IsPercentRes=True IsUnPriceableRes=False IsListDetail=False BalanceRate=0 BalanceAmount=0
ResID=4 CostTypeID=2 Code=P1 Description=水泥砂浆 Spec=规格 Unit=m3 Rate=0.2285 Amount=0.91 Quantity=4 MixResTypeID=2 HasDetail=True SupplyTypeID=1 OSMQuantity=0 IsPercentRes=False IsUnPriceableRes=False IsListDetail=True BalanceRate=0.2285 BalanceAmount=0.91
ResID=5 CostTypeID=2 Code=P1b Description=水泥砂浆 Spec=规格 Unit=m3 Rate=10 Amount=0 Quantity=0 MixResTypeID=2 HasDetail=True SupplyTypeID=1 OSMQuantity=0 IsPercentRes=False IsUnPriceableRes=False IsListDetail=True BalanceRate=10 BalanceAmount=0
ResID=6 CostTypeID=2 Code=Q1/93 Description=商品混凝土 Spec=规格 Unit=m3 Rate=300 Amount=1500 Quantity=5 MixResTypeID=1 HasDetail=True SupplyTypeID=3 OSMQuantity=2 IsPercentRes=False IsUnPriceableRes=False IsListDetail=False BalanceRate=20 BalanceAmount=100
ResID=7 CostTypeID=2 Code=Z1 Description=主材 Spec=规格 Unit=m2 Rate=50 Amount=150 Quantity=3 HasDetail=False SupplyTypeID=1 OSMQuantity=0 MainMaterialFlag=True PrimaryMaterialQuantity=3 IsPercentRes=False IsUnPriceableRes=True IsListDetail=False BalanceRate=0 BalanceAmount=0
ResID=8 CostTypeID=3 Code=J1 Description=搅拌机 Spec=规格 Unit=台班 Rate=200 Amount=200 Quantity=1 HasDetail=False SupplyTypeID=1 OSMQuantity=0 IsPercentRes=False IsUnPriceableRes=False IsListDetail=False BalanceRate=0 BalanceAmount=0
ResID=9 CostTypeID=2 Code=L1 Description=石子 Spec=5-40 Unit=t Rate=0 Amount=0 Quantity=0 HasDetail=False MainMaterialFlag=False IsPercentRes=False IsUnPriceableRes=False IsListDetail=False
ResID=10 CostTypeID=1 Code=AZXSRGF Description=综合系数人工费 Unit=元 Rate=1 Amount=8.3 Quantity=8.3 IsDeltaRes=True
ResID=11 CostTypeID=2 Code=AZXSCLF Description=综合系数材料费 Unit=元 Rate=1 Amount=2.9 Quantity=2.9 IsDeltaRes=True
ResID=12 CostTypeID=3 Code=AZXSJXF Description=综合系数机械费 Unit=元 Rate=1 Amount=3 Quantity=3 IsDeltaRes=True
)"},
    {"MixResLMMDetail",
     R"(MixResLMMDetailID=1 MasterResID=4 ResID=2 Usage=0.5
MixResLMMDetailID=2 MasterResID=4 ResID=9 Usage=2
MixResLMMDetailID=3 MasterResID=6 ResID=2 Usage=0.3
)"},
    {"FBFX:NormItemTitle",
     R"(NormItemTitleID=1 Order=1 Description=土石方 Remark=备注 NormLaborAmount=101 LaborAmount=101 NormMaterialAmount=202 MaterialAmount=202 NormMachineAmount=53 MachineAmount=53 NormEquipmentAmount=5 EquipmentAmount=5 NormPrimaryMaterialAmount=10 PrimaryMaterialAmount=10 NormAmount=516 Amount=516
NormItemTitleID=2 Order=2 Description=砌筑 Remark=备注 NormLaborAmount=0 LaborAmount=0 NormMaterialAmount=0 MaterialAmount=0 NormMachineAmount=0 MachineAmount=0 NormEquipmentAmount=0 EquipmentAmount=0 NormPrimaryMaterialAmount=0 PrimaryMaterialAmount=0 NormAmount=80 Amount=80
)"},
    {"FBFX:NormItem",
     R"(NormItemID=1 Order=1 NormItemTitleID=1 NormItemType=0 TradeTypeID=1 Code=1-1 Description=挖土 Unit=m3 Remark=备注1-1 Quantity=2 NormLaborRate=10 LaborRate=10 NormMaterialRate=20 MaterialRate=20 NormMachineRate=5 MachineRate=5 NormEquipmentRate=1 EquipmentRate=1 NormPrimaryMaterialRate=10.5 PrimaryMaterialRate=10.5 NormRate=56.06 Rate=56.06 NormLaborAmount=20 LaborAmount=20 NormMaterialAmount=40 MaterialAmount=40 NormMachineAmount=10 MachineAmount=10 NormEquipmentAmount=2 EquipmentAmount=2 NormPrimaryMaterialAmount=21 PrimaryMaterialAmount=21 NormAmount=112.11 Amount=112.11
NormItemID=2 Order=2 NormItemTitleID=1 NormItemType=100 TradeTypeID=13 Code=    系数 Description=人工系数 Unit=元 Quantity=2 NormLaborRate=1.5 LaborRate=1.5 NormMaterialRate=0 MaterialRate=0 NormMachineRate=0 MachineRate=0 NormRate=1.5 Rate=1.5 NormLaborAmount=3 LaborAmount=3 NormMaterialAmount=0 MaterialAmount=0 NormMachineAmount=0 MachineAmount=0 NormAmount=3 Amount=3
NormItemID=3 Order=3 NormItemTitleID=1 NormItemType=300 ResID=1 TradeTypeID=1 Code=R1 Description=人工 Unit=m3 Remark=备注R1 Quantity=3 NormLaborRate=100 LaborRate=100 NormMaterialRate=0 MaterialRate=0 NormMachineRate=0 MachineRate=0 NormEquipmentRate=0 EquipmentRate=0 NormPrimaryMaterialRate=0 PrimaryMaterialRate=0 NormRate=100 Rate=100 NormLaborAmount=300 LaborAmount=300 NormMaterialAmount=0 MaterialAmount=0 NormMachineAmount=0 MachineAmount=0 NormEquipmentAmount=0 EquipmentAmount=0 NormPrimaryMaterialAmount=0 PrimaryMaterialAmount=0 NormAmount=300 Amount=300
NormItemID=4 Order=4 NormItemTitleID=1 NormItemType=200 TradeTypeID=1 Code=1-3 Description=补充 Unit=m3 Remark=备注1-3 Quantity=1 NormLaborRate=1 LaborRate=1 NormMaterialRate=2 MaterialRate=2 NormMachineRate=3 MachineRate=3 NormEquipmentRate=0 EquipmentRate=0 NormPrimaryMaterialRate=0 PrimaryMaterialRate=0 NormRate=10 Rate=10 NormLaborAmount=1 LaborAmount=1 NormMaterialAmount=2 MaterialAmount=2 NormMachineAmount=3 MachineAmount=3 NormEquipmentAmount=0 EquipmentAmount=0 NormPrimaryMaterialAmount=0 PrimaryMaterialAmount=0 NormAmount=10 Amount=10
NormItemID=5 Order=5 NormItemTitleID=1 NormItemType=4 TradeTypeID=1 Code=1-5 Description=组合 Unit=m3 Remark=备注1-5 Quantity=2 NormLaborRate=0 LaborRate=0 NormMaterialRate=0 MaterialRate=0 NormMachineRate=0 MachineRate=0 NormEquipmentRate=0 EquipmentRate=0 NormPrimaryMaterialRate=0 PrimaryMaterialRate=0 NormRate=30 Rate=30 NormLaborAmount=0 LaborAmount=0 NormMaterialAmount=0 MaterialAmount=0 NormMachineAmount=0 MachineAmount=0 NormEquipmentAmount=0 EquipmentAmount=0 NormPrimaryMaterialAmount=0 PrimaryMaterialAmount=0 NormAmount=60 Amount=60
NormItemID=6 Order=6 NormItemTitleID=1 PID=5 Usage=2 NormItemType=1 TradeTypeID=1 Code=1-5-1 Description=子目 Unit=m3 Remark=备注1-5-1 Quantity=4 NormLaborRate=1 LaborRate=1 NormMaterialRate=0 MaterialRate=0 NormMachineRate=0 MachineRate=0 NormEquipmentRate=0 EquipmentRate=0 NormPrimaryMaterialRate=0 PrimaryMaterialRate=0 NormRate=7.5 Rate=7.5 NormLaborAmount=4 LaborAmount=4 NormMaterialAmount=0 MaterialAmount=0 NormMachineAmount=0 MachineAmount=0 NormEquipmentAmount=0 EquipmentAmount=0 NormPrimaryMaterialAmount=0 PrimaryMaterialAmount=0 NormAmount=30 Amount=30
NormItemID=7 Order=7 NormItemTitleID=1 NormItemType=100 TradeTypeID=13 Code=12-综合系数 Description=安装系数A Unit=元 Quantity=1 NormLaborRate=0.3 LaborRate=0.3 NormMaterialRate=0.4 MaterialRate=0.4 NormMachineRate=0 MachineRate=0 NormRate=0.7 Rate=0.7 NormLaborAmount=0.3 LaborAmount=0.3 NormMaterialAmount=0.4 MaterialAmount=0.4 NormMachineAmount=0 MachineAmount=0 NormAmount=0.7 Amount=0.7
NormItemID=8 Order=8 NormItemTitleID=1 NormItemType=100 TradeTypeID=13 Code=0-综合系数 Description=系数二 Unit=元 Quantity=1 NormLaborRate=0 LaborRate=0 NormMaterialRate=0 MaterialRate=0 NormMachineRate=3 MachineRate=3 NormRate=3 Rate=3 NormLaborAmount=0 LaborAmount=0 NormMaterialAmount=0 MaterialAmount=0 NormMachineAmount=3 MachineAmount=3 NormAmount=3 Amount=3
NormItemID=9 Order=9 NormItemTitleID=2 NormItemType=4 TradeTypeID=4 Code=2-1 Description=零量组合 Unit=m3 Remark=备注2-1 Quantity=0 NormLaborRate=0 LaborRate=0 NormMaterialRate=0 MaterialRate=0 NormMachineRate=0 MachineRate=0 NormEquipmentRate=0 EquipmentRate=0 NormPrimaryMaterialRate=0 PrimaryMaterialRate=0 NormRate=9 Rate=9 NormLaborAmount=0 LaborAmount=0 NormMaterialAmount=0 MaterialAmount=0 NormMachineAmount=0 MachineAmount=0 NormEquipmentAmount=0 EquipmentAmount=0 NormPrimaryMaterialAmount=0 PrimaryMaterialAmount=0 NormAmount=0 Amount=0
NormItemID=10 Order=10 NormItemTitleID=2 PID=9 NormItemType=2 TradeTypeID=3 Code=2-1-1换 Description=换算子目 Unit=m3 Remark=备注2-1-1换 Quantity=3 NormLaborRate=0 LaborRate=0 NormMaterialRate=0 MaterialRate=0 NormMachineRate=0 MachineRate=0 NormEquipmentRate=0 EquipmentRate=0 NormPrimaryMaterialRate=0 PrimaryMaterialRate=0 NormRate=2 Rate=2 NormLaborAmount=0 LaborAmount=0 NormMaterialAmount=0 MaterialAmount=0 NormMachineAmount=0 MachineAmount=0 NormEquipmentAmount=0 EquipmentAmount=0 NormPrimaryMaterialAmount=0 PrimaryMaterialAmount=0 NormAmount=6 Amount=6
NormItemID=11 Order=11 NormItemTitleID=2 NormItemType=2 TradeTypeID=5 Code=2-2 Description=系数子目 Unit=m3 Remark=备注2-2 Quantity=5 NormLaborRate=0 LaborRate=0 NormMaterialRate=0 MaterialRate=0 NormMachineRate=0 MachineRate=0 NormEquipmentRate=0 EquipmentRate=0 NormPrimaryMaterialRate=0 PrimaryMaterialRate=0 NormRate=4 Rate=4 NormLaborAmount=0 LaborAmount=0 NormMaterialAmount=0 MaterialAmount=0 NormMachineAmount=0 MachineAmount=0 NormEquipmentAmount=0 EquipmentAmount=0 NormPrimaryMaterialAmount=0 PrimaryMaterialAmount=0 NormAmount=20 Amount=20
NormItemID=12 Order=12 NormItemTitleID=2 NormItemType=100 TradeTypeID=13 Code=X0-综合系数 Description=系数X Unit=元 Quantity=1 NormLaborRate=5 LaborRate=5 NormMaterialRate=0 MaterialRate=0 NormMachineRate=0 MachineRate=0 NormRate=5 Rate=5 NormLaborAmount=5 LaborAmount=5 NormMaterialAmount=0 MaterialAmount=0 NormMachineAmount=0 MachineAmount=0 NormAmount=5 Amount=5
NormItemID=13 Order=13 NormItemTitleID=2 NormItemType=100 TradeTypeID=13 Code=综合系数 Description=系数Y Unit=元 Quantity=1 NormLaborRate=0 LaborRate=0 NormMaterialRate=2.5 MaterialRate=2.5 NormMachineRate=0 MachineRate=0 NormRate=2.5 Rate=2.5 NormLaborAmount=0 LaborAmount=0 NormMaterialAmount=2.5 MaterialAmount=2.5 NormMachineAmount=0 MachineAmount=0 NormAmount=2.5 Amount=2.5
)"},
    {"FBFX:LMMDetail",
     R"(LMMDetailID=1 NormItemID=1 ResID=2 Usage=2 Quantity=4
LMMDetailID=2 NormItemID=1 ResID=4 Usage=0.75 Quantity=1.5
LMMDetailID=3 NormItemID=2 ResID=10 Usage=1.5 Quantity=3
LMMDetailID=4 NormItemID=3 ResID=1 Usage=1 Quantity=3
LMMDetailID=5 NormItemID=4 ResID=4 Usage=2.5 Quantity=2.5
LMMDetailID=6 NormItemID=7 ResID=10 Usage=0.3 Quantity=0.3
LMMDetailID=7 NormItemID=7 ResID=11 Usage=0.4 Quantity=0.4
LMMDetailID=8 NormItemID=8 ResID=12 Usage=3 Quantity=3
LMMDetailID=9 NormItemID=11 ResID=9 Usage=2 Quantity=10
LMMDetailID=10 NormItemID=12 ResID=10 Usage=5 Quantity=5
LMMDetailID=11 NormItemID=13 ResID=11 Usage=2.5 Quantity=2.5
)"},
    {"CSXM:MeasureItem",
     R"(MeasureItemID=1 EstiStyle=3 Description=安全文明施工费 Quantity=1 NormRate=100.56 Rate=100.56 NormAmount=100.56 Amount=100.56
)"},
    {"PreTax",
     R"(PreTaxID=1 Name=养老保险 Unit=元 Amount=1 Price=50 Parent=1
PreTaxID=2 Name=其他 Unit=项 Amount=2 Price=3 Parent=0
)"},
    {"AftTax",
     R"(AftTaxID=1 Name=甲供材 Unit=元 Amount=1 Price=-5 Parent=2
)"},
    {"Summary",
     R"(SummaryID=1 GrossRateTypeID=100 SequenceNo=1 Description=人工费 BaseAmount=A BaseAmountRemark=人工 Amount=100.01 Remark=说明一
SummaryID=2 GrossRateTypeID=200 SequenceNo=2 Description=材料费 BaseAmount=B BaseAmountRemark=材料 Amount=200 Remark=
SummaryID=3 SequenceNo=3 Description=利润 BaseAmount=(A+B)*0.1 BaseAmountRemark= Amount=3 Remark=
SummaryID=4 GrossRateTypeID=1 SequenceNo=4 Description=税金 BaseAmount=C*0.03 BaseAmountRemark= Amount=0 Remark=
)"},
    {"TradeSummary",
     R"(TradeSummaryID=1 Description=土建 Amount=20
  SummaryID=1 SequenceNo=1 Description=直接费 BaseAmount=A BaseAmountRemark= Amount=10 Remark=
  SummaryID=2 GrossRateTypeID=1 SequenceNo=2 Description=合计 BaseAmount=B BaseAmountRemark= Amount=20 Remark=
TradeSummaryID=2 Description=安装 Amount=0
  SummaryID=1 GrossRateTypeID=1 SequenceNo=1 Description=合计 BaseAmount=A BaseAmountRemark= Amount=0 Remark=
)"},
};

TEST(VelalinkGolden, ASingleProjectConvertsTableByTable) {
  THost H;
  TConverted C = Convert(H, GoldenProject(0));
  ASSERT_EQ(C.Result, 1);
  // Each table is dumped and compared whole, and the table name is streamed so a failure names it.
  for (const auto& [Table, Expected] : GoldenDump) EXPECT_EQ(Dump(C.DB, Table), Expected) << Table;

  // A few values again, by hand: the unit price of 1-1 (price and primary
  // material), the first fee row, and the mix P1 priced from its composition
  // (0.5 of C1 at 0.457, 2 of the unpriced library material L1) over its two
  // uses of 1.5 and 2.5.
  Ref<IVelaTable> Item = C.DB->FindTable("FBFX:NormItem");
  // 45.555 + 10.5 = 56.055. MyRound(-2, …) gives 56.06 here, the value the next line states
  // outright.
  EXPECT_DOUBLE_EQ(Item->Locate("Code", "1-1")->GetAsFloat("Rate"), double(MyRound(-2, 45.555 + 10.5)));
  EXPECT_DOUBLE_EQ(Item->Locate("Code", "1-1")->GetAsFloat("Rate"), 56.06);
  // 100.005 from R1 of list 1, shown as 100.01.
  EXPECT_DOUBLE_EQ(C.DB->FindTable("Summary")->GetRecords(0)->GetAsFloat("Amount"), 100.01);
  Ref<IVelaRecord> P1 = C.DB->FindTable("Resource")->Locate("Code", "P1");
  EXPECT_DOUBLE_EQ(P1->GetAsFloat("Rate"), 0.5 * 0.457);
  EXPECT_DOUBLE_EQ(P1->GetAsFloat("Quantity"), 1.5 + 2.5);
  // 4 × 0.2285 = 0.914, kept as 0.91.
  EXPECT_DOUBLE_EQ(P1->GetAsFloat("Amount"), 0.91);
}

// Cost styles 1 and 2 sum every value of a list; style 2 prices norm items
// without their primary material and the sections without it either.
TEST(VelalinkGolden, CostStylesOneAndTwo) {
  for (int Style : {1, 2}) {
    SCOPED_TRACE(Style);
    THost H;
    TConverted C = Convert(H, GoldenProject(Style));
    ASSERT_EQ(C.Result, 1);
    // List 1 has a single value entry, so Summary is the same as under style 0.
    EXPECT_EQ(Dump(C.DB, "Summary"), GoldenDump[11].second);
    EXPECT_EQ(Dump(C.DB, "TradeSummary"),
              "TradeSummaryID=1 Description=土建 Amount=22\n"
              "  SummaryID=1 SequenceNo=1 Description=直接费 BaseAmount=A BaseAmountRemark= Amount=11 Remark=\n"
              "  SummaryID=2 GrossRateTypeID=1 SequenceNo=2 Description=合计 BaseAmount=B BaseAmountRemark= Amount=22 "
              "Remark=\n"
              "TradeSummaryID=2 Description=安装 Amount=0\n"
              "  SummaryID=1 GrossRateTypeID=1 SequenceNo=1 Description=合计 BaseAmount=A BaseAmountRemark= Amount=0 "
              "Remark=\n");
    // 506 in both styles: the 516 of style 0 without the 10 of primary material.
    EXPECT_EQ(C.DB->FindTable("FBFX:NormItemTitle")->GetRecords(0)->GetAsFloat("Amount"), 500 + 1 + 2 + 3);
    // Style 2 leaves out the 10.5 of primary material, so 45.555 rounds to 45.56.
    EXPECT_EQ(C.DB->FindTable("FBFX:NormItem")->Locate("Code", "1-1")->GetAsFloat("Rate"), Style == 2 ? 45.56 : 56.06);
    // Only style 2 sets NormItemCalcCost.
    EXPECT_EQ(C.DB->FindTable("Option")->GetRecords(0)->GetAsBoolean("NormItemCalcCost"), Style == 2);
  }
}

// A list's row values come from the values of that list alone, each entry
// read once: 4,000 rows of a list with 200,000 values (two of them with an
// entry per row) take the time of their sum, not of their product.
TEST(VelalinkGolden, AFeeSummaryTakesTheTimeOfItsRowsPlusItsValues) {
  THost H;
  TProject P;
  P.Tables["ExtData.db"].Rows = {{1, 9}, {3, 1}};  // cost style 1: every value of a list
  TCostSpec S;
  S.Lists.push_back({1, "工程造价", "", "", {{"合计", "A", "", "", ""}}});
  // 4,000 default rows in list 2, the list these values feed.
  S.Lists.push_back({2, "土建", "", "", std::vector<TRowSpec>(4000)});
  // InnCodes 10 to 200009, all for list 2 and all empty except two.
  for (int I = 0; I < 200000; ++I) S.Values.push_back({I + 10, 2, "", ""});
  std::string Ones, Halves;
  for (int J = 0; J < 4000; ++J) {
    Ones += std::string(J ? "," : "") + "x=1";
    Halves += std::string(J ? "," : "") + "x=0.5";
  }
  // Values[5] gives each row 1 and the last entry gives 0.5, so every row sums to 1.5 under style
  // 1. The list-3 entry below must not add its 1.
  S.Values[5].RowValue = Ones;
  S.Values.back().RowValue = Halves;
  S.Values.push_back({7, 3, "", Ones});  // another list's
  P.Files["CostTable.ctf"] = CostTableBytes(S);
  P.WriteArchive(H.Dir / "fees.cbx");
  const auto Start = std::chrono::steady_clock::now();
  ASSERT_EQ(H.Run(H.Dir / "fees.cbx", H.Dir / "fees.vela", nullptr), 1);
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  // Under the sanitizers on a busy two-core machine the linear reading takes
  // up to about 4 s; the product of rows and values (8 x 10^8 reads) takes
  // minutes.
  EXPECT_LT(Seconds, 20.0);
  Ref<IVelaEngine> Engine = VelaEngine(std::string(OSTRA_CONVERTERS_DIR) + "/libVelaEngine.so");
  Ref<IVelaModel> Model = Engine->CreateModel(false, nullptr);
  Engine->CreateModelXMLReader(false)->Read(H.Dir / "fees.vela", Model, false);
  Ref<IVelaRecord> Trade = Model->GetDatabases(0)->FindTable("TradeSummary")->GetRecords(0);
  // The trade record's Amount is that of its last row, 1.5, just as 20 is in the golden dump.
  EXPECT_EQ(Trade->GetAsFloat("Amount"), 1.5);
  Ref<IVelaTable> Details = Trade->GetAsTable("SummaryDetail");
  ASSERT_EQ(Details->GetRecordCount(), 4000);
  EXPECT_EQ(Details->GetRecords(0)->GetAsFloat("Amount"), 1.5);
  EXPECT_EQ(Details->GetRecords(3999)->GetAsFloat("Amount"), 1.5);
}

// What becomes of the fee summary when the cost files hold no list or are
// damaged, and of a project whose first item stands before any section.
TEST(VelalinkGolden, CostFilesWithoutListsOrDamagedAndItemsBeforeTheFirstSection) {
  struct TCase {
    const char* Name;
    std::function<void(TProject&)> Change;
    int Result;
    // Whether the run reports position 80, the fee step; the loop counts that position.
    bool CostStepRuns;
  } Cases[] = {
      {"no cost list",
       [](TProject& P) { P.Files["CostTable.ctf"] = CostTableBytes(TCostSpec{}); }, 1, true},
      {"cost lists without values",
       [](TProject& P) {
         TCostSpec S;
         S.Lists.push_back({1, "工程造价", "", "", {{"人工费", "", "", "", ""}}});
         P.Files["CostTable.ctf"] = CostTableBytes(S);
       },
       1, true},
      {"cost table cut short",
       [](TProject& P) { P.Files["CostTable.ctf"].resize(P.Files["CostTable.ctf"].size() - 3); }, 1, false},
      {"a list of 2,000,000 empty rows (8 MB, deflated to a few KB)",
       [](TProject& P) {
         std::string B;
         for (int32_t V : {1, 1, 1}) PutInt32(B, V);  // MaxInnCode, one list, its InnCode
         B += std::string(3, '\0');
         // A row count of 2,000,000 followed by 4 × 2,000,000 = 8,000,000 zero bytes. The expected
         // outcome is success without the fee step.
         PutInt32(B, 2000000);
         B += std::string(size_t(4) * 2000000, '\0');
         PutInt32(B, 0);
         P.Files["CostTable.ctf"] = B;
       },
       1, false},
      {"an item before the first section",
       [](TProject& P) {
         auto& Yss = P.Tables["Yss.DB"].Rows;
         // Item B-0, placed before any section, makes the run fail with -4 and leave no p.vela.
         Yss.push_back(YssRow(3, 1, 0, 0, "B-0"));
       },
       -4, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    THost H;
    // A fresh default project for each case; its single norm item is what the last check counts.
    TProject P;
    C.Change(P);
    P.WriteArchive(H.Dir / "p.cbx");
    TProgressLog Log;
    testing::internal::CaptureStderr();
    int Result = H.Run(H.Dir / "p.cbx", H.Dir / "p.vela", &Log);
    // The stderr of the damaged cases is captured and dropped.
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(Result, C.Result);
    // Position 80 appears once when the fee step runs and not at all otherwise.
    EXPECT_EQ(std::count(Log.Positions.begin(), Log.Positions.end(), 80), C.CostStepRuns ? 1 : 0);
    if (Result != 1) {
      EXPECT_FALSE(fs::exists(H.Dir / "p.vela"));
      continue;
    }
    Ref<IVelaEngine> Engine = VelaEngine(std::string(OSTRA_CONVERTERS_DIR) + "/libVelaEngine.so");
    Ref<IVelaModel> Model = Engine->CreateModel(false, nullptr);
    Engine->CreateModelXMLReader(false)->Read(H.Dir / "p.vela", Model, false);
    Ref<IVelaDatabase> DB = Model->GetDatabases(0);
    // No case yields a TradeSummary record.
    EXPECT_EQ(DB->FindTable("TradeSummary")->GetRecordCount(), 0);
    // The one list without values still gives its row, with Amount 0 and, as the last row,
    // GrossRateTypeID 1.
    if (std::string(C.Name) == "cost lists without values")
      EXPECT_EQ(Dump(DB, "Summary"),
                "SummaryID=1 GrossRateTypeID=1 SequenceNo=1 Description=人工费 BaseAmount= BaseAmountRemark= Amount=0 "
                "Remark=\n");
    else
      EXPECT_EQ(DB->FindTable("Summary")->GetRecordCount(), 0);
    // The rest of the project is there.
    EXPECT_EQ(DB->FindTable("FBFX:NormItem")->GetRecordCount(), 1);
  }
}

}  // namespace
