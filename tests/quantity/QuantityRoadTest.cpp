// The whole quantity road from a quantity file to the uploads and the
// re-audit request, against the test server, for both store versions.
#include <gtest/gtest.h>

#include "ETLExecutor.h"
#include "ExtractTarn.h"
#include "OstraCalcUtils.h"
#include "OstraVelaToBrant.h"
#include "QuantityFixture.h"
#include "RoadReplies.h"
#include "RoadSamples.h"

using namespace quantity;

namespace {

// Reads one field of every record as text, in record order, so that a whole column can be compared
// with one vector.
std::vector<std::string> Column(const Ref<IVelaTable>& T, const std::string& Field) {
  std::vector<std::string> V;
  for (int I = 0; I < T->GetRecordCount(); ++I) V.push_back(T->GetRecords(I)->GetAsString(Field));
  return V;
}

// Tables are looked up in the "Business" database. A missing table is recorded as a failure naming
// it, and the result is still returned.
Ref<IVelaTable> TableOf(const Ref<IVelaModel>& M, const std::string& Name) {
  Ref<IVelaTable> T = M->FindTable("Business", Name);
  EXPECT_TRUE(T) << Name;
  return T;
}

// Ext is both the sample file's extension and the suffix of the test's name. Version is the store
// format the file is written in.
struct TVersionCase {
  const char* Ext;
  const TTarnStoreVersion* Version;
};

class QuantityRoadTest : public QuantityTest, public ::testing::WithParamInterface<TVersionCase> {
protected:
  void ScriptServer() { ScriptQuantityRoad(Server); }
};

TEST_P(QuantityRoadTest, FromFileToUploadsAndReaudit) {
  // Reader libraries for both store versions are copied into Tarnlink/Tarn9 and Tarnlink/Tarn10,
  // so the same setup serves either parameter.
  Program->AddShippedLibraries();
  ScriptServer();
  std::string File = Temp / (std::string("示例工程.") + GetParam().Ext);
  // The demo's sample quantities (the same file the demo imports).
  MakeTarnFile(File, FixtureText("ProjData.def"), *GetParam().Version, SplitEntries(roadsamples::SampleQuantities()));

  // Extraction.
  Ref<TStepLog> Log = MakeRef<TStepLog>();
  Ref<IVelaModel> Model;
  std::string FileID;
  // This fills Model and FileID and reports the eight progress steps checked below.
  ExtractTarnFile(File, "导入", Log.get(), Model, FileID);
  ASSERT_TRUE(Model);
  EXPECT_EQ(Log->Steps, (std::vector<std::string>{"导入:5", "导入:10", "导入:15", "导入:40", "导入:50", "导入:65",
                                                  "导入:85", "导入:95"}));
  // The working folder is gone.
  for (const auto& E : fs::directory_iterator(Program->Dir())) EXPECT_NE(E.path().filename().string()[0], '{');

  Ref<IVelaTable> TarnFile = TableOf(Model, "tb_tarnfile");
  ASSERT_EQ(TarnFile->GetRecordCount(), 1);
  Ref<IVelaRecord> F = TarnFile->GetRecords(0);
  EXPECT_EQ(F->GetAsString("tarnfileid"), FileID);
  // The file id generated for the quantity file is 32 characters long.
  EXPECT_EQ(FileID.size(), 32u);
  EXPECT_EQ(F->GetAsString("description"), "示例住宅 A&B");
  EXPECT_EQ(F->GetAsString("floorcount"), "4");
  EXPECT_EQ(F->GetAsString("belowgroundfloorcount"), "1");
  EXPECT_EQ(F->GetAsString("abovegroundfloorcount"), "3");
  EXPECT_EQ(F->GetAsString("preparingtime"), "2026-03-04");
  EXPECT_EQ(F->GetAsString("bqcalcrulename"), "陕西2009清单规则");
  EXPECT_EQ(F->GetAsInteger("bqdbid"), 7);
  EXPECT_DOUBLE_EQ(F->GetAsFloat("projectsize"), 3600);

  Ref<IVelaTable> Floors = TableOf(Model, "tb_tarnfloor");
  EXPECT_EQ(Column(Floors, "description"),
            (std::vector<std::string>{"基础层", "地下一层", "首层", "第2层", "屋面层"}));
  // Only the third floor, the first one above ground, carries the firstfloorflag.
  EXPECT_EQ(Column(Floors, "firstfloorflag"), (std::vector<std::string>{"", "", "1", "", ""}));
  EXPECT_EQ(Column(Floors, "ord"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));

  Ref<IVelaTable> Elements = TableOf(Model, "tb_tarnelement");
  // Old element id 7 occurs twice. Only the second occurrence has host 5, and it sits on the same
  // floor as floor record 2.
  EXPECT_EQ(Column(Elements, "oldelementid"), (std::vector<std::string>{"1", "2", "3", "7", "7"}));
  EXPECT_EQ(Column(Elements, "oldelementhostid"), (std::vector<std::string>{"", "", "", "", "5"}));
  EXPECT_EQ(Column(Elements, "description"), (std::vector<std::string>{"柱 1", "柱2", "梁1", "梁2", "梁2"}));
  EXPECT_EQ(Column(Elements, "ord"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  std::vector<std::string> Ids = Column(Elements, "tarnelementid");
  EXPECT_EQ(Elements->GetRecords(4)->GetAsString("tarnfloorid"), Floors->GetRecords(2)->GetAsString("tarnfloorid"));

  Ref<IVelaTable> Props = TableOf(Model, "tb_tarnelementprop");
  EXPECT_EQ(Column(Props, "description"), (std::vector<std::string>{"材质", "材质", "内/外墙标志", "房间"}));
  EXPECT_EQ(Column(Props, "Value"), (std::vector<std::string>{"C30", "C25", "外墙", "房间A"}));
  // The fourth element has no property, so the properties point at elements 0, 1, 2 and 4.
  EXPECT_EQ(Column(Props, "TarnElementID"), (std::vector<std::string>{Ids[0], Ids[1], Ids[2], Ids[4]}));

  Ref<IVelaTable> Qtys = TableOf(Model, "tb_tarnelementqty");
  EXPECT_EQ(Column(Qtys, "TarnElementID"),
            (std::vector<std::string>{Ids[0], Ids[1], Ids[2], Ids[3], Ids[4], Ids[0], Ids[2]}));
  // Codes keep their case as read, so the lowercase "tj" of the second column survives.
  EXPECT_EQ(Column(Qtys, "code"), (std::vector<std::string>{"TJ", "tj", "TJ", "TJ", "TJ", "MBMJ", "MBMJ"}));
  EXPECT_EQ(Column(Qtys, "Value"), (std::vector<std::string>{"2.5", "3", "1.2", "0.5", "0.6", "10", "8"}));
  EXPECT_EQ(Column(Qtys, "description"),
            (std::vector<std::string>{"体积", "体积", "体积", "体积", "体积", "模板面积", "模板面积"}));
  // Volume rows are flagged 1 and formwork-area rows 0.
  EXPECT_EQ(Column(Qtys, "IsBillQtyFlag"), (std::vector<std::string>{"1", "1", "1", "1", "1", "0", "0"}));
  EXPECT_EQ(Column(Qtys, "tarnfileid"), std::vector<std::string>(7, FileID));

  // The floor-area dialog.
  const double Areas[] = {0, 300, 500, 400, 0};
  // These stand for what a user enters in the floor-area dialog. The base and roof layers get 0.
  for (int I = 0; I < 5; ++I) Floors->GetRecords(I)->SetAsFloat("floorarea", Areas[I]);

  // Extract-transform-load run.
  Ref<IVelaModel> Etl;
  TETLExcetuor::Execute(Base, Model, GUserInfo.TenantID, "规则", "QP1", Log.get(), 0, Etl);
  ASSERT_TRUE(Etl);
  Ref<IVelaTable> Proj = TableOf(Etl, "tb_qtyproj");
  ASSERT_EQ(Proj->GetRecordCount(), 1);
  Ref<IVelaRecord> P = Proj->GetRecords(0);
  EXPECT_EQ(P->GetAsString("structuretype"), "框架剪力墙结构");
  EXPECT_EQ(P->GetAsString("fdtype"), "满堂基础");
  EXPECT_EQ(P->GetAsString("province"), "陕西");
  EXPECT_EQ(P->GetAsString("basement"), "1");
  // This is 3, which matches the file's abovegroundfloorcount and not its floorcount of 4.
  EXPECT_EQ(P->GetAsString("floorcount"), "3");
  EXPECT_EQ(P->GetAsString("providedbyhvdflag"), "False");
  EXPECT_EQ(P->GetAsString("tarnfileid"), FileID);
  Ref<IVelaTable> Params = TableOf(Etl, "tb_qtyparam");
  EXPECT_EQ(Column(Params, "paramname"),
            (std::vector<std::string>{"建筑面积", "地上建筑面积", "地下建筑面积", "首层建筑面积"}));
  // The parameters come from the entered areas. Total is 300+500+400 = 1200. Above ground is
  // 500+400 = 900. Below ground is 300 and the first floor is 500.
  EXPECT_EQ(Column(Params, "paramvalue"), (std::vector<std::string>{"1200", "900", "300", "500"}));
  EXPECT_EQ(Column(Params, "qtyprojid"), std::vector<std::string>(4, "QP1"));
  EXPECT_EQ(Column(TableOf(Etl, "tb_floor"), "verticalposition"),
            (std::vector<std::string>{"地下", "地下", "地上", "地上", "地上"}));

  Ref<IVelaTable> EQ = TableOf(Etl, "tb_elementqty");
  EXPECT_EQ(Column(EQ, "qtytypename"),
            (std::vector<std::string>{"混凝土", "模板", "模板", "混凝土", "混凝土", "混凝土", "模板", "模板", "模板"}));
  EXPECT_EQ(Column(EQ, "elementname"),
            (std::vector<std::string>{"柱 1", "柱 1", "柱2", "梁1", "梁2", "梁2", "梁1", "梁2", "梁2"}));
  // The nine rows include three zeros with an empty unit. The lowercase "tj" volume of 3 appears
  // in no row.
  EXPECT_EQ(Column(EQ, "quantity"), (std::vector<std::string>{"2.5", "10", "0", "1.2", "0.5", "0.6", "8", "0", "0"}));
  EXPECT_EQ(Column(EQ, "unit"), (std::vector<std::string>{"m3", "m2", "", "m3", "m3", "m3", "m2", "", ""}));
  EXPECT_EQ(Column(EQ, "floorname"),
            (std::vector<std::string>{"首层", "首层", "第2层", "地下一层", "首层", "首层", "地下一层", "首层", "首层"}));
  EXPECT_EQ(Column(EQ, "elementgroupname"),
            (std::vector<std::string>{"主体结构", "主体结构", "主体结构", "", "", "", "", "", ""}));

  // Quantity indicators.
  Ref<IVelaModel> IndexModel;
  TOstraIndexCalculator::Calculate("QP1", Base, "指标", Etl, Log.get(), IndexModel);
  ASSERT_TRUE(IndexModel);
  Ref<IVelaTable> PE = TableOf(IndexModel, "tb_projqtyelement");
  EXPECT_EQ(Column(PE, "qtyelementcode"), (std::vector<std::string>{"E01", "E02", "E03"}));
  // E01 is 2.5+1.2+0.5+0.6 = 4.8 over the 1200 total area, giving 0.004. E02 is 10 over 900,
  // rounded to 0.0111. E03 stays empty.
  EXPECT_EQ(Column(PE, "measurevalue"), (std::vector<std::string>{"4.8", "10", ""}));
  EXPECT_EQ(Column(PE, "unitqty"), (std::vector<std::string>{"0.004", "0.0111", ""}));
  EXPECT_EQ(Column(PE, "denominatorvalue"), (std::vector<std::string>{"1200", "900", "1200"}));
  EXPECT_EQ(Column(PE, "qtyprojid"), std::vector<std::string>(3, "QP1"));
  Ref<IVelaTable> SE = TableOf(IndexModel, "tb_sctqtyelement");
  ASSERT_EQ(SE->GetRecordCount(), 1);
  Ref<IVelaRecord> S = SE->GetRecords(0);
  // These are taken against the 300 below-ground area. Concrete is 2.3/300 = 0.0077, formwork
  // 8/300 = 0.0267, and their ratio 8/2.3 = 3.4783.
  EXPECT_EQ(S->GetAsString("concretequantity"), "2.3");
  EXPECT_EQ(S->GetAsString("templatequantity"), "8");
  EXPECT_EQ(S->GetAsString("concreteunitqty"), "0.0077");
  EXPECT_EQ(S->GetAsString("templateunitqty"), "0.0267");
  EXPECT_EQ(S->GetAsString("templateratio"), "3.4783");
  EXPECT_EQ(S->GetAsString("denominatorvalue"), "300");

  Ref<IVelaTable> PT = TableOf(IndexModel, "tb_pivottable");
  ASSERT_EQ(PT->GetRecordCount(), 1);
  // The pivot table is 4 rows by 6 columns, matching the 24 cell records checked below.
  EXPECT_EQ(PT->GetRecords(0)->GetAsInteger("rowcount"), 4);
  EXPECT_EQ(PT->GetRecords(0)->GetAsInteger("colcount"), 6);
  std::map<std::pair<int, int>, std::string> Cells;
  Ref<IVelaTable> PC = TableOf(IndexModel, "tb_pivottablecell");
  for (int I = 0; I < PC->GetRecordCount(); ++I) {
    Ref<IVelaRecord> C = PC->GetRecords(I);
    Cells[{C->GetAsInteger("row"), C->GetAsInteger("col")}] = C->GetAsString("value");
  }
  // Row 1 is the header and rows 2 to 4 are floors. The first floor's concrete is 2.5+0.5+0.6 =
  // 3.6, giving 3.6/500 = 0.0072, and its formwork gives 10/500 = 0.0200. Where a floor has no
  // concrete, both its amount and its ratio show "-".
  std::map<std::pair<int, int>, std::string> Expected = {
      {{1, 1}, "楼层"},       {{1, 2}, "混凝土(m3)"},   {{1, 3}, "模板(m2)"},  {{1, 4}, "计算口径"},
      {{1, 5}, "混凝土含量"}, {{1, 6}, "模板含量"},     {{2, 1}, "地下一层"},  {{2, 2}, "1.2000"},
      {{2, 3}, "8.0000"},     {{2, 4}, "地下一层建筑面积"}, {{2, 5}, "0.0040"}, {{2, 6}, "0.0267"},
      {{3, 1}, "首层"},       {{3, 2}, "3.6000"},       {{3, 3}, "10.0000"},   {{3, 4}, "首层建筑面积"},
      {{3, 5}, "0.0072"},     {{3, 6}, "0.0200"},       {{4, 1}, "第2层"},     {{4, 2}, "-"},
      {{4, 3}, "0.0000"},     {{4, 4}, "第2层建筑面积"}, {{4, 5}, "-"},        {{4, 6}, "0.0000"},
  };
  EXPECT_EQ(Cells, Expected);
  EXPECT_EQ(PC->GetRecordCount(), 24);

  // Uploads, then the re-audit request.
  Server.ClearRequests();
  // Six uploads follow in order: the four indicator tables (0 to 3), then the owner row (4), then
  // the project row (5).
  ASSERT_TRUE(TUploadIndexcalc::Upload("上传", "QP1", false, Log.get(), IndexModel));
  ASSERT_TRUE(TUploadETL::UploadOwnQtyProj(Etl));
  ASSERT_TRUE(TUploadETL::UploadQtyProj(Etl));
  ASSERT_TRUE(TBrantAction::AginExamine("QP1", P->GetAsString("qtyprojcategoryid")));
  auto Uploads = RequestsTo("write-table!write.do");
  ASSERT_EQ(Uploads.size(), 6u);
  std::vector<std::string> Bodies;
  for (const auto& U : Uploads) Bodies.push_back(U.Body);
  CheckUploadBodiesAgainstCLocale(Bodies);
  std::string PTID = PT->GetRecords(0)->GetAsString("pivottableid");
  EXPECT_EQ(Uploads[2].Body.substr(0, 14), "UpdateContent=");
  EXPECT_EQ(UploadedJson(Uploads[2].Body),
            R"J({"TableName":"tb_pivottable","Data":[{"pivottableid":")J" + PTID +
                R"J(","qtyprojid":"QP1","qtymodelid":"M1","rowcount":4,"colcount":6}]})J");
  std::string ProjPrefix = R"J({"TableName":"tb_projqtyelement","Data":[{"projqtyelementid":")J" +
                           PE->GetRecords(0)->GetAsString("projqtyelementid") + R"J(","qtyprojid":"QP1",)J";
  EXPECT_EQ(UploadedJson(Uploads[0].Body).substr(0, ProjPrefix.size()), ProjPrefix);
  EXPECT_NE(UploadedJson(Uploads[0].Body).find(
                R"J("qtyelementcode":"E01","qtyelementname":"\u6df7\u51dd\u571f","measurevalue":"4.8","denominator":)J"
                R"J("\u5efa\u7b51\u9762\u79ef","denominatorvalue":1200.,"Unit":"m3\/m2","unitqty":"0.004",)J"),
            std::string::npos)
      << UploadedJson(Uploads[0].Body);
  Ref<IVelaRecord> Own = TableOf(Etl, "tb_ownqtyproj")->GetRecords(0);
  EXPECT_EQ(UploadedJson(Uploads[4].Body), R"J({"TableName":"tb_ownqtyproj","Data":[{"ownqtyprojid":")J" +
                                               Own->GetAsString("ownqtyprojid") +
                                               R"J(","qtyprojid":"QP1","tenantid":"T1"}]})J");
  std::string QP = UploadedJson(Uploads[5].Body);
  // With an empty category id, all three derived category codes are empty too.
  EXPECT_NE(QP.find(R"J("qtyprojid":"QP1","qtyprojcategoryid":"","categorycode1":"","categorycode2":"",)J"
                    R"J("categorycode3":"","tarnfileid":")J" + FileID + "\""),
            std::string::npos)
      << QP;
  EXPECT_NE(QP.find(R"J("projectsize":3600.,)J"), std::string::npos) << QP;
  auto Audit = RequestsTo("aginExamine.do");
  ASSERT_EQ(Audit.size(), 1u);
  // The re-audit is a single GET. Its query carries the project id, isClient, providedbyhvdflag as
  // lowercase "false" (the model holds "False"), the tenant and the empty category id.
  EXPECT_EQ(Audit[0].Target,
            "/brant/qty/proj-examine!aginExamine.do?qtyprojid=QP1&isClient=true&providedbyhvdflag=false"
            "&tenantid=T1&qtyproj.qtyprojcategoryid=");
}

// The suite runs once per store version, and each instance is named by its Ext.
INSTANTIATE_TEST_SUITE_P(BothStores, QuantityRoadTest,
                         ::testing::Values(TVersionCase{"Tarn9", &TarnStoreVersion71999},
                                           TVersionCase{"Tarn10", &TarnStoreVersion52031}),
                         [](const auto& Info) { return std::string(Info.param.Ext); });

}  // namespace
