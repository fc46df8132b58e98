// The pricing road end to end, as the pricing job runs it: clear the local
// tables, open the chosen file, extract its ticked units, take the project
// information the dialog gives, run the bill-item dictionaries, compute and
// upload the indicators, and ask for the audit.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "BrantAction.h"
#include "ExtractSable.h"
#include "IndexCalc.h"
#include "SableEtlExecutor.h"
#include "SableFixture.h"
#include "SableIndicators.h"
#include "RawHttpServer.h"
#include "RoadReplies.h"
#include "TestServer.h"
#include "TextCodec.h"

using namespace sablefixture;
using namespace sableindicators;
using json = nlohmann::json;

namespace {

using Lines = std::vector<std::string>;

// RequestsTo matches on a prefix, so the audit's query string does not stop it from being found.
const char* const kUpload = "/brant/api/ndb!insertSingleProj.do";
const char* const kExamine = "/brant/mci/mci-examine!startExamine.do";

// The server's reading of the form body's one value.
json UploadedTable(const std::string& Body) {
  // Undoes form encoding on the text after "UpdateContent=": '+' becomes a space and "%2C" becomes
  // ','. A '%' without two characters after it is kept as it is.
  const std::string Key = "UpdateContent=";
  EXPECT_EQ(Body.compare(0, Key.size(), Key), 0) << Body.substr(0, 40);
  std::string Raw, V = Body.substr(Key.size());
  for (size_t I = 0; I < V.size(); ++I) {
    if (V[I] == '+') {
      Raw += ' ';
    } else if (V[I] == '%' && I + 2 < V.size()) {
      Raw += char(std::stoi(V.substr(I + 1, 2), nullptr, 16));
      I += 2;
    } else {
      Raw += V[I];
    }
  }
  // The upload format writes integral floats with a trailing point ("1000.")
  // that a strict reader refuses; a zero after it reads the same number.
  std::string Text = CP936ToUTF8(Raw), Strict;
  bool InString = false;
  for (size_t I = 0; I < Text.size(); ++I) {
    char C = Text[I];
    Strict += C;
    if (InString) {
      // An escaped character is copied together with its backslash, so an escaped quote does not
      // end the string.
      if (C == '\\') Strict += Text[++I];
      else if (C == '"') InString = false;
    } else if (C == '"') {
      InString = true;
    } else if (C == '.' && (I + 1 == Text.size() || !isdigit(uint8_t(Text[I + 1])))) {
      Strict += '0';
    }
  }
  return json::parse(Strict);
}

// An ID is 32 upper-case hex digits with no dashes.
bool IsGuid(const json& V) {
  if (!V.is_string() || V.get<std::string>().size() != 32) return false;
  for (char C : V.get<std::string>())
    if (!((C >= '0' && C <= '9') || (C >= 'A' && C <= 'F'))) return false;
  return true;
}

// The project row as the project-information dialog leaves it.
void FillProjectRow(const Ref<IVelaModel>& Model) {
  Ref<IVelaTable> T = FindBusinessTable(Model, "tb_mcisingleproj");
  Ref<IVelaRecord> R = T->NewRecord();
  R->SetAsString("tenantid", "T1");
  R->SetAsString("categorycode1", "01");
  R->SetAsString("categorycode2", "0101");
  R->SetAsString("categorycode3", "010101");
  R->SetAsString("name", "示例工程[]一期");
  R->SetAsString("province", "北京");
  R->SetAsString("city", "北京市");
  R->SetAsString("createdate", "2026-12-13");
  R->SetAsFloat("unitprice", 68.45);
  R->SetAsFloat("floorarea", 1000);
  R->SetAsFloat("ogfloorarea", 1000);
  R->SetAsFloat("ugfloorarea", 200);
  T->Append(R);
}

class PricingRoad : public ::testing::Test {
protected:
  void SetUp() override {
    Server.Start();
    std::filesystem::create_directories(P / "System");
    // The settings file points the dictionary root at Server, while uploads and audits go to
    // Upload, so each request can be checked on its own server.
    WriteWholeFile(P / "System/BrantInfo.ini", "[BrantInfo]\r\nBrantUrl=" + Server.BaseURL() + "/brant/\r\n");
    // Uploads and the audit go to the root read at start; the dictionaries
    // to the settings file's.
    BrantServerURL = Upload.BaseURL() + "/brant/";
    // The tenant set here is what the uploaded row and the audit query must carry.
    GUserInfo = TUserInfo();
    GUserInfo.TenantID = "T1";
    ScriptPricingDictionaries(Server);
    Upload.Script("POST", kUpload, {200, R"({"result":"success"})"});
    Upload.Script("GET", kExamine, {200, R"({"result":"success"})"});
  }
  // The globals are reset so that no URL or tenant leaks into later tests.
  void TearDown() override {
    Server.Stop();
    BrantServerURL.clear();
    GUserInfo = TUserInfo();
  }
  std::vector<TRecordedRequest> RequestsTo(const std::string& Path) {
    std::vector<TRecordedRequest> Out;
    for (const auto& R : Upload.Requests())
      if (R.Target.compare(0, Path.size(), Path) == 0) Out.push_back(R);
    return Out;
  }

  TTestServer Server;
  TRawHttpServer Upload;
  TProgramDir P;
};

}  // namespace

TEST_F(PricingRoad, FromFileToUploadedIndicatorsAndAudit) {
  TOstraConnection C(P.Database());
  Ref<TStepLog> Log = MakeRef<TStepLog>();
  ClearPricingTables(C, Log.get(), "清空");
  AppendProjectInfo(C);
  std::unique_ptr<TSableFileManager> M;
  SKIP_WITHOUT_EXPRESSION_ENGINE(M = std::make_unique<TSableFileManager>(WriteProjectFile(P, "示例.Pyx4", "HVD 1")));
  // The select-project dialog: both units with a model stay ticked.
  ASSERT_TRUE(TNodeFileExtractor::ExtractFile(*M, Log.get(), "提取", C, 0, 100));
  Ref<IVelaModel> Model = OpenSableModel(P / "SableFiles/IndexCalc.Vela");
  FillProjectRow(Model);
  Ref<IVelaModel> Dict;
  // Installation items get a trade but no section names, and the supplementary 999999 item gets
  // none, so the dictionaries match by code prefix.
  TSableEtl::Execute(C, "清单", Log.get(), Model, Dict);
  EXPECT_EQ(Rows(C, "select code, trade, sectionname4, sectionname6 from BQItem order by rowid"),
            (Lines{"010101001001|建筑工程|土石方工程|土方工程", "010401003001|建筑工程|砌筑工程|砖砌体",
                   "030101001001|安装工程|~|~", "999999000001|~|~|~"}));

  std::string Cat1, Cat3, ID;
  bool Uploaded = false;
  SKIP_WITHOUT_EXPRESSION_ENGINE(
      Uploaded = TIndexCalc::Calculate(C, Model, Dict, "指标", Log.get(), Cat1, Cat3, ID, M->GetTotalAmount()));
  ASSERT_TRUE(Uploaded);
  EXPECT_EQ(Cat1, "01");
  EXPECT_EQ(Cat3, "010101");
  EXPECT_TRUE(IsGuid(ID));
  ExpectRows(Indicators(Model), FixtureIndicators);
  TIndexCalc::StartExamine(Log.get(), "审核", Cat1, Cat3, ID);

  auto Uploads = RequestsTo(kUpload);
  ASSERT_EQ(Uploads.size(), 1u);
  EXPECT_EQ(Uploads[0].Method, "POST");
  CheckUploadBodiesAgainstCLocale({Uploads[0].Body});
  json Table = UploadedTable(Uploads[0].Body);
  ASSERT_EQ(Table["TableName"], "tb_mcisingleproj");
  ASSERT_EQ(Table["Data"].size(), 1u);
  json Row = Table["Data"][0];
  json Elements = Row["pbsarray"];
  Row.erase("pbsarray");
  // The server reads the name with two backslashes before '[', and the floor area key is
  // "floorArea" while the other area keys are lower case.
  EXPECT_EQ(Row, json::parse(R"({"mcisingleprojid":")" + ID + R"(","tenantid":"T1","categorycode1":"01",
      "categorycode2":"0101","categorycode3":"010101","name":"示例工程\\\\[]一期","province":"北京","city":"北京市",
      "unitprice":68.45,"floorArea":1000.0,"ogfloorarea":1000.0,"ugfloorarea":200.0,"createdate":"2026-12-13"})"));
  ASSERT_EQ(Elements["TableName"], "tb_mciprojpbselement");
  // code, measurevalue, unitindex, percent as the server receives them.
  std::vector<std::string> Got;
  for (json E : Elements["Data"]) {
    EXPECT_TRUE(IsGuid(E["mciprojpbselementid"]));
    EXPECT_EQ(E["mcisingleprojid"], ID);
    // The denominator is the 1000 floor area written as text with two decimals.
    EXPECT_EQ(E["denominatorvalue"], "1000.00");
    EXPECT_EQ(E["remark"], "");
    Got.push_back(E["pbselementcode"].get<std::string>() + " " + E["measurevalue"].get<std::string>() + " " +
                  E["unitindex"].get<std::string>() + " " + E["percent"].get<std::string>() + " " +
                  std::to_string(E["modeltype"].get<int>()) + " " + E["tradeid"].get<std::string>() + "/" +
                  E["section4id"].get<std::string>() + "/" + E["section6id"].get<std::string>() + "/" +
                  E["bqitemcode9"].get<std::string>() + " " + E["pbselementname"].get<std::string>() + " " +
                  E["measurecode"].get<std::string>() + " " + E["unit"].get<std::string>());
  }
  // Sorted, so the check does not depend on the order in which the elements were sent.
  std::sort(Got.begin(), Got.end());
  // The unit index is the value over the 1000 floor area to two decimals: 66850 / 1000 = 66.85.
  // The percent is the share of the parent: 47400 / 66850 = 0.709, shown as 0.71, and 46350 /
  // 47400 = 0.978, shown as 0.98. Q1's 0.99 matches 1285.5 / 1300.5, Q2's total.
  EXPECT_EQ(Got, (Lines{
                     "001 66850 66.85 0.00 1 /// 整个工程 综合合价 元/m2",
                     "001001 47400 47.40 0.71 1 FBFX/// 分部分项 综合合价 元/m2",
                     "001001001 46350 46.35 0.98 1 01/// 建筑工程 综合合价 元/m2",
                     "001001001001 3600 3.60 0.08 1 01/0101// 土石方工程 综合合价 元/m2",
                     "001001001001001 3600 3.60 1.00 1 01/0101/010101/ 土方工程 综合合价 元/m2",
                     "001001001002 42750 42.75 0.92 1 01/0104// 砌筑工程 综合合价 元/m2",
                     "001001001002002 42750 42.75 1.00 1 01/0104/010401/ 砖砌体 综合合价 元/m2",
                     "001001002 1000 1.00 0.02 1 03/// 安装工程 综合合价 元/m2",
                     "001001003 50 0.05 0.00 1 其他/// 其他 综合合价 元/m2",
                     "001002 10500 10.50 0.16 1 CSXM/// 措施项目 综合合价 元/m2",
                     "001003 5300 5.30 0.08 1 Other/// 其他项目 综合合价 元/m2",
                     "001004 1560 1.56 0.02 1 Fees/// 规费 综合合价 元/m2",
                     "001005 2090 2.09 0.03 1 Taxes/// 税金 综合合计 元/m2",
                     "Q1 1285.5 1.29 0.99 2 ///0101,0104 砌体 体积 m3/m2",
                     "Q2 1300.5 1.30 1.00 2 /// 全部 数量 个/m2",
                 }));

  auto Audits = RequestsTo(kExamine);
  ASSERT_EQ(Audits.size(), 1u);
  // The audit carries the two category codes, the uploaded project ID and the tenant, in this
  // order.
  EXPECT_EQ(Audits[0].Target, std::string(kExamine) + "?refcodecategory=01&cciprojcategoryid=010101&mcisingleprojid=" +
                                  ID + "&tenantid=T1");
}

TEST_F(PricingRoad, RefusedUploadAndAuditFailTheJob) {
  TOstraConnection C(P.Database());
  FillFixtureProject(C);
  Ref<IVelaModel> Model = BuildModel(Source("data/SableFiles/IndexCalc.def"));
  Ref<IVelaModel> Dict = BuildModel(Source("data/SableFiles/BQInfo.def"));
  std::string Cat1, Cat3, ID;
  // Without a project row nothing is sent.
  EXPECT_FALSE(TDataUploader::Upload(Model, "X"));
  EXPECT_TRUE(Upload.Requests().empty());
  FillProjectRow(Model);
  struct {
    int Status;
    const char* Body;
  } Refusals[] = {{200, R"({"result":"fail","message":"重复"})"}, {500, ""}, {200, "<html>"}};
  for (const auto& R : Refusals) {
    SCOPED_TRACE(R.Body);
    Upload.Script("POST", kUpload, {R.Status, R.Body});
    std::string Message;
    SKIP_WITHOUT_EXPRESSION_ENGINE(Message = ErrorMessage<EOstraException>(
                                       [&] { TIndexCalc::Calculate(C, Model, Dict, "s", nullptr, Cat1, Cat3, ID, 0); }));
    // The message must start with the upload-failure text, not merely contain it.
    EXPECT_EQ(Message.find("上传造价指标失败"), 0u) << Message;
  }
  // The audit also fails on any result other than "success", here "failed".
  Upload.Script("GET", kExamine, {200, R"({"result":"failed"})"});
  Ref<TStepLog> Log = MakeRef<TStepLog>();
  std::string Message = ErrorMessage<EOstraException>([&] { TIndexCalc::StartExamine(Log.get(), "s", "a", "b", "c"); });
  EXPECT_EQ(Message.find("提交审核失败"), 0u) << Message;
}
