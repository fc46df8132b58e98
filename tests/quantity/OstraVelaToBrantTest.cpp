// The quantity uploads: bodies, the update prefix, the derived category
// codes, escaping, a cancel between tables, and refused uploads failing.
#include "OstraVelaToBrant.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "QuantityFixture.h"

using namespace quantity;

namespace {

// Every test here shares this setup. The write endpoint is scripted to answer 200 "ok". The
// indexcalc and ETLResult templates are loaded into two fresh models. One indicator row, one
// project row and one owner row are seeded, all tied to project "QP".
class UploadTest : public QuantityTest {
protected:
  void SetUp() override {
    // This must run first. It makes the program folder that the two template reads below take
    // their files from.
    QuantityTest::SetUp();
    Server.Script("POST", Path, {200, "ok"});
    Ref<IVelaEngine> E = VelaEngine(EnginePath());
    Index = E->CreateModel(false, nullptr);
    E->CreateModelXMLReader(false)->Read(PathJoin(Program->Dir(), "System/indexcalc.Vela"), Index, false);
    Etl = E->CreateModel(false, nullptr);
    E->CreateModelXMLReader(false)->Read(PathJoin(Program->Dir(), "System/ETLResult.Vela"), Etl, false);
    Ref<IVelaTable> T = Index->FindTable("Business", "tb_projqtyelement");
    Ref<IVelaRecord> R = T->NewRecord();
    R->SetAsString("projqtyelementid", "P1");
    R->SetAsString("qtyprojid", "QP");
    R->SetAsString("measurevalue", "4.5");
    // denominatorvalue is set as a float, so the expected JSON carries it as the number `100.`.
    // measurevalue is set as a string and stays quoted as "4.5".
    R->SetAsFloat("denominatorvalue", 100);
    R->SetAsString("remark", "[x]");
    T->Append(R);
    T = Etl->FindTable("Business", "tb_qtyproj");
    R = T->NewRecord();
    R->SetAsString("qtyprojid", "QP");
    // This eight-character id gives categorycode1 "123", categorycode2 "123456" and an empty
    // categorycode3. The nine-character id set later in ProjectAndOwnerRows fills categorycode3
    // with the whole id.
    R->SetAsString("qtyprojcategoryid", "12345678");
    // Every character here is one the upload escapes. ProjectAndOwnerRows expects EscapeUploadText
    // of this value, and expects it to differ from the raw text.
    R->SetAsString("description", "A&B[]{}\\");
    R->SetAsString("owner", "{o}");
    R->SetAsString("projectsize", "3600.5");
    T->Append(R);
    T = Etl->FindTable("Business", "tb_ownqtyproj");
    R = T->NewRecord();
    R->SetAsString("ownqtyprojid", "O1");
    R->SetAsString("qtyprojid", "QP");
    // This value is not what gets uploaded. The owner row goes out with tenantid "T1", the
    // GUserInfo.TenantID set by QuantityTest::SetUp.
    R->SetAsString("tenantid", "not sent");
    T->Append(R);
  }
  std::vector<TRecordedRequest> Uploads() { return RequestsTo("write-table!write.do"); }
  const std::string Path = "/brant/api/write-table!write.do";
  Ref<IVelaModel> Index, Etl;
};

// The same upload runs once plainly and once as an update. Recorded requests are cleared at the
// start of each pass, so counts and bodies belong to that pass only.
TEST_F(UploadTest, IndicatorTablesInOrderAsUpdatesWhenRecalculating) {
  for (bool Update : {false, true}) {
    Server.ClearRequests();
    Ref<TStepLog> Log = MakeRef<TStepLog>();
    ASSERT_TRUE(TUploadIndexcalc::Upload("对比分析计算", "ignored", Update, Log.get(), Index));
    auto U = Uploads();
    // All four indicator tables are sent, including empty ones. tb_pivottable has no rows here and
    // still goes out with "Data":[].
    ASSERT_EQ(U.size(), 4u);
    std::vector<std::string> Names;
    for (const auto& R : U) {
      // With Update, each body begins with the operate=update&primarykey=qtyprojid& prefix.
      // Without it, no body does.
      EXPECT_EQ(R.Body.rfind("operate=update&primarykey=qtyprojid&", 0) == 0, Update) << R.Body;
      std::string Json = UploadedJson(R.Body);
      // The 13 skipped characters are the length of `"TableName":"`. The name then runs up to the
      // next quote.
      size_t From = Json.find("\"TableName\":\"") + 13;
      Names.push_back(Json.substr(From, Json.find('"', From) - From));
    }
    EXPECT_EQ(Names, (std::vector<std::string>{"tb_projqtyelement", "tb_sctqtyelement", "tb_pivottable", "tb_pivottablecell"}));
    // The row lists the template's columns in a fixed order. Columns never set are sent as empty
    // strings.
    EXPECT_EQ(UploadedJson(U[0].Body),
              R"J({"TableName":"tb_projqtyelement","Data":[{"projqtyelementid":"P1","qtyprojid":"QP","qtymodelid":"",)J"
              R"J("qtyelementcode":"","qtyelementname":"","measurevalue":"4.5","denominator":"","denominatorvalue":100.,)J"
              R"J("Unit":"","unitqty":"","dimname":"","dimoptionvalue":"","otherdim":"","remark":"[x]"}]})J");
    EXPECT_EQ(UploadedJson(U[2].Body), R"J({"TableName":"tb_pivottable","Data":[]})J");
    // One progress step is reported per table, at 20, 43, 65 and 85.
    EXPECT_EQ(Log->Steps, (std::vector<std::string>{"对比分析计算:20", "对比分析计算:43", "对比分析计算:65", "对比分析计算:85"}));
  }
}

TEST_F(UploadTest, ACancelAfterTheFirstTableSendsNothingMore) {
  Ref<TStepLog> Log = MakeRef<TStepLog>();
  // TStepLog turns Cancelled on when step 20 is reported, which is right after the first table.
  // Upload still returns true, but no second table goes out.
  Log->CancelAt = 20;
  ASSERT_TRUE(TUploadIndexcalc::Upload("上传", "", false, Log.get(), Index));
  EXPECT_EQ(Uploads().size(), 1u);
}

TEST_F(UploadTest, ProjectAndOwnerRows) {
  ASSERT_TRUE(TUploadETL::UploadOwnQtyProj(Etl));
  ASSERT_TRUE(TUploadETL::UploadQtyProj(Etl));
  auto U = Uploads();
  ASSERT_EQ(U.size(), 2u);
  EXPECT_EQ(UploadedJson(U[0].Body),
            R"J({"TableName":"tb_ownqtyproj","Data":[{"ownqtyprojid":"O1","qtyprojid":"QP","tenantid":"T1"}]})J");
  // The project row is parsed as JSON so its fields can be checked one by one.
  auto Row = nlohmann::json::parse(UploadedJson(U[1].Body))["Data"][0];
  EXPECT_EQ(Row["categorycode1"], "123");
  EXPECT_EQ(Row["categorycode2"], "123456");
  EXPECT_EQ(Row["categorycode3"], "");
  EXPECT_EQ(Row["description"], EscapeUploadText("A&B[]{}\\"));
  EXPECT_NE(Row["description"], "A&B[]{}\\");
  EXPECT_EQ(Row["owner"], "{o}");
  // projectsize was stored as the string "3600.5" but arrives as a JSON number.
  EXPECT_EQ(Row["projectsize"], 3600.5);
  std::vector<std::string> Keys;
  for (auto It = Row.begin(); It != Row.end(); ++It) Keys.push_back(It.key());
  EXPECT_EQ(Keys.size(), 23u);
  // Without an update, the body starts directly with UpdateContent=.
  EXPECT_EQ(U[1].Body.rfind("UpdateContent=", 0), 0u);

  Etl->FindTable("Business", "tb_qtyproj")->GetRecords(0)->SetAsString("qtyprojcategoryid", "123456789");
  ASSERT_TRUE(TUploadETL::UploadQtyProj(Etl));
  Row = nlohmann::json::parse(UploadedJson(Uploads().back().Body))["Data"][0];
  EXPECT_EQ(Row["categorycode3"], "123456789");
}

TEST_F(UploadTest, RefusedOrFailedUploadsFailTheJob) {
  // With writes now refused with 500, each upload below fails with EOstraException.
  Server.Script("POST", Path, {500, "refused"});
  // The message names the table as the pages do, never by the server's
  // name of it.
  const std::string Indicators =
      ErrorMessage<EOstraException>([&] { TUploadIndexcalc::Upload("s", "", false, nullptr, Index); });
  EXPECT_EQ(Indicators.rfind("上传工程量指标失败：", 0), 0u) << Indicators;
  EXPECT_EQ(Indicators.find("tb_"), std::string::npos) << Indicators;
  // Only one write was attempted, so the indicator upload stops at its first refused table.
  EXPECT_EQ(Uploads().size(), 1u);
  const std::string Project = ErrorMessage<EOstraException>([&] { TUploadETL::UploadQtyProj(Etl); });
  EXPECT_EQ(Project.rfind("上传工程量项目失败：", 0), 0u) << Project;
  EXPECT_EQ(Project.find("tb_"), std::string::npos) << Project;
  // With the owner table emptied, UploadOwnQtyProj fails with the no-records message.
  Etl->FindTable("Business", "tb_ownqtyproj")->Clear();
  EXPECT_NE(ErrorMessage<EOstraException>([&] { TUploadETL::UploadOwnQtyProj(Etl); }).find("没有记录"),
            std::string::npos);
  // A failed re-audit request reports false with the reason.
  Server.Script("GET", "/brant/qty/proj-examine!aginExamine.do", {200, R"J({"success":false})J"});
  // A reply whose success is false makes AginExamine return false and leaves a non-empty
  // GetLastRequestError.
  EXPECT_FALSE(TBrantAction::AginExamine("QP", ""));
  EXPECT_NE(TOstraSysUtils::GetLastRequestError(), "");
}

}  // namespace
