/*
 * Tests TBrantAction's requests against a local test server. Each test scripts an answer for a
 * method and path, calls the action, and then checks the request's target or form body, the
 * action's boolean or text result, and the last request error. The fixture points BrantServerURL
 * at the server and sets a tenant containing a space and an ampersand, so encoding shows in every
 * query. ServerDown redirects requests to an unused loopback port to exercise connection failures.
 * TStepLog collects the progress a step reports, and FormValue decodes bodies the way the server
 * does.
 */
#include "BrantAction.h"

#include <gtest/gtest.h>

#include <functional>

#include "OstraHttp.h"
#include "OstraUtils.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "TextCodec.h"

namespace {

// Records the progress a step reports.
class TStepLog : public TInterfacedObject, public IMainFrame {
public:
  bool IsCancelled() override { return false; }
  void TaskFinished() override {}
  void CloseSubFrame() override {}
  void StartTask() override {}
  void Cancel() override {}
  void ShowTaskStatus() override {}
  void HideTaskStatus() override {}
  void SetBusy(bool) override {}
  void Reserved() override {}
  void AddProgressBase(int) override {}
  void AddStep(const std::string&, int) override {}
  // Records each report as "name:percent", for example "审核:50"; every other frame callback does
  // nothing.
  void UpdateStep(const std::string& StepName, int Percent) override {
    Steps.push_back(StepName + ":" + std::to_string(Percent));
  }
  void ShowFrame(const std::string&, const std::string&) override {}
  std::vector<std::string> Steps;
};

// The server side of a form body: decodes one value as the server does.
std::string FormValue(const std::string& Body, const std::string& Name) {
  size_t Start = 0;
  // Uses <= so that an empty last pair is still examined. When no pair matches, it returns
  // "<absent>", which no expected value equals.
  while (Start <= Body.size()) {
    size_t End = Body.find('&', Start);
    if (End == std::string::npos) End = Body.size();
    std::string Pair = Body.substr(Start, End - Start);
    // Compares the name together with "=" so that a longer name that merely begins with Name does
    // not match.
    if (Pair.compare(0, Name.size() + 1, Name + "=") == 0) {
      std::string V, Raw = Pair.substr(Name.size() + 1);
      for (size_t I = 0; I < Raw.size(); ++I) {
        if (Raw[I] == '+') {
          V += ' ';
        } else if (Raw[I] == '%' && I + 2 < Raw.size()) {
          V += char(std::stoi(Raw.substr(I + 1, 2), nullptr, 16));
          I += 2;
        } else {
          V += Raw[I];
        }
      }
      // The decoded bytes are code page 936 and are turned back into UTF-8 so that they can be
      // compared with the JSON the table produced.
      return CP936ToUTF8(V);
    }
    Start = End + 1;
  }
  return "<absent>";
}

class BrantTest : public ::testing::Test {
protected:
  void SetUp() override {
    Server.Start();
    BrantServerURL = Server.BaseURL() + "/brant/";
    GUserInfo = TUserInfo();
    // Sent as "T+1%26x", this tenant shows that the space and '&' are form-encoded in the query.
    GUserInfo.TenantID = "T 1&x";
  }
  void TearDown() override {
    BrantServerURL.clear();
    GUserInfo = TUserInfo();
  }
  std::string LastTarget() {
    auto R = Server.Requests();
    return R.empty() ? "<none>" : R.back().Target;
  }
  // Nothing listens on this port, so every request fails to connect.
  void ServerDown() { BrantServerURL = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/brant/"; }

  TTestServer Server;
};

const char* const kExamine = "/brant/mci/mci-examine!startExamine.do";

}  // namespace

TEST_F(BrantTest, StartExamineSendsTheProjectAndReportsProgress) {
  // The trailing "ignored" line and the upper-case SUCCESS still give true: only the first line is
  // examined, and its result is compared without regard to case.
  Server.Script("GET", kExamine, {200, "{\"result\":\"SUCCESS\"}\r\nignored"});
  Ref<TStepLog> Log = MakeRef<TStepLog>();
  EXPECT_TRUE(TBrantAction::StartExamine(Log.get(), "审核", "bq-2013", "01/02", "ABC"));
  // The slash in "01/02" goes out as %2F, and the fields appear in a fixed order ending with the
  // tenant.
  EXPECT_EQ(LastTarget(),
            "/brant/mci/mci-examine!startExamine.do?refcodecategory=bq-2013&cciprojcategoryid=01%2F02"
            "&mcisingleprojid=ABC&tenantid=T+1%26x");
  // Both progress reports appear, at 50 and 90.
  EXPECT_EQ(Log->Steps, (std::vector<std::string>{"审核:50", "审核:90"}));
}

TEST_F(BrantTest, StartExamineAnswers) {
  struct {
    int Status;
    const char* Body;
    bool Result;
  } Cases[] = {
      {200, R"({"result":"success"})", true},  {200, R"({"result":"Success","x":1})", true},
      {200, R"({"result":"failed"})", false},  {200, R"({"message":"no"})", false},
      {200, R"({"result":true})", false},      {200, "", false},
      {200, "success", false},                 {200, "\r\n{\"result\":\"success\"}", false},
      {500, R"({"result":"success"})", false}, {404, "", false},
  };
  for (const auto& C : Cases) {
    Server.Script("GET", kExamine, {C.Status, C.Body});
    Ref<TStepLog> Log = MakeRef<TStepLog>();
    EXPECT_EQ(TBrantAction::StartExamine(Log.get(), "s", "a", "b", "c"), C.Result) << C.Status << C.Body;
    // Two progress reports are made whatever the answer.
    EXPECT_EQ(Log->Steps.size(), 2u);
    if (!C.Result) {
      // Every false answer must leave a request error behind.
      EXPECT_NE(TOstraSysUtils::GetLastRequestError(), "");
    }
  }
  ServerDown();
  Ref<TStepLog> Log = MakeRef<TStepLog>();
  // Clears the error first so the check below proves the failed connection set a new one.
  TOstraSysUtils::SetLastRequestError("");
  EXPECT_FALSE(TBrantAction::StartExamine(Log.get(), "s", "a", "b", "c"));
  EXPECT_EQ(Log->Steps, (std::vector<std::string>{"s:50", "s:90"}));
  EXPECT_NE(TOstraSysUtils::GetLastRequestError(), "");
}

TEST_F(BrantTest, TenantIsEmptyBeforeLogin) {
  GUserInfo.TenantID.clear();
  Server.Script("GET", kExamine, {200, R"({"result":"success"})"});
  Ref<TStepLog> Log = MakeRef<TStepLog>();
  TBrantAction::StartExamine(Log.get(), "s", "a", "b", "c");
  // Before login the tenant is still sent, as an empty last field.
  EXPECT_EQ(LastTarget().substr(LastTarget().size() - 10), "&tenantid=");
}

TEST_F(BrantTest, AginExamineAnswers) {
  const char* Path = "/brant/qty/proj-examine!aginExamine.do";
  struct {
    const char* Body;
    bool Result;
  } Cases[] = {
      {R"({"success":true})", true}, {R"({"success":false})", false}, {R"({"result":"success"})", false},
      {R"({"success":"true"})", false}, {"oops", false},
  };
  for (const auto& C : Cases) {
    Server.Script("GET", Path, {200, C.Body});
    EXPECT_EQ(TBrantAction::AginExamine("Q1", "C 1"), C.Result) << C.Body;
  }
  // The fixed isClient and providedbyhvdflag fields sit between the project id and the tenant; the
  // category's space goes out as '+'.
  EXPECT_EQ(LastTarget(),
            "/brant/qty/proj-examine!aginExamine.do?qtyprojid=Q1&isClient=true&providedbyhvdflag=false"
            "&tenantid=T+1%26x&qtyproj.qtyprojcategoryid=C+1");
  ServerDown();
  EXPECT_FALSE(TBrantAction::AginExamine("Q1", "C1"));
}

TEST_F(BrantTest, CategoryListsGiveTheTextOrNothing) {
  Server.Script("GET", "/brant/api/ndb!categorylist.do", {200, "[{\"level\":1,\r\n\"categoryname\":\"住宅\"}]\n"});
  // The JSON value is returned whole, line break included, without the trailing newline; in the
  // next call, text after the value is dropped.
  EXPECT_EQ(TBrantAction::GetCategoryList(), "[{\"level\":1,\r\n\"categoryname\":\"住宅\"}]");
  EXPECT_EQ(LastTarget(), "/brant/api/ndb!categorylist.do");
  Server.Script("GET", "/brant/qty/qty-proj-category!allQtyProjcategory.do", {200, "[{\"name\":\"居住\"}]\r\n[2]"});
  EXPECT_EQ(TBrantAction::GetAllQtyProjCategory(), "[{\"name\":\"居住\"}]");

  // Code page 936 bytes where UTF-8 was promised.
  Server.Script("GET", "/brant/api/ndb!categorylist.do", {200, "[{\"categoryname\":\"\xD6\xD0\"}]"});
  // A body that is not valid UTF-8 gives an empty result and an error that names UTF-8.
  EXPECT_EQ(TBrantAction::GetCategoryList(), "");
  EXPECT_NE(TOstraSysUtils::GetLastRequestError().find("UTF-8"), std::string::npos);

  for (int Status : {200, 500}) {
    // An empty 200 body and an error status with a valid body both yield an empty result.
    Server.Script("GET", "/brant/api/ndb!categorylist.do", {Status, Status == 200 ? "" : "[1]"});
    Server.Script("GET", "/brant/qty/qty-proj-category!allQtyProjcategory.do", {Status, Status == 200 ? "" : "[1]"});
    EXPECT_EQ(TBrantAction::GetCategoryList(), "") << Status;
    EXPECT_EQ(TBrantAction::GetAllQtyProjCategory(), "") << Status;
  }
  ServerDown();
  EXPECT_EQ(TBrantAction::GetCategoryList(), "");
  EXPECT_EQ(TBrantAction::GetAllQtyProjCategory(), "");
}

TEST_F(BrantTest, SplitDelimitedText) {
  using V = std::vector<std::string>;
  struct {
    const char* In;
    V Out;
  } Cases[] = {
      {"", {}},
      {"a,b, c,", {"a", "b", "c", ""}},
      {"a,,b", {"a", "", "b"}},
      {"a b", {"a", "b"}},
      {"  a  ,  b  ", {"a", "b"}},
      {"a, ", {"a"}},
      {"\"x,y\",z", {"x,y", "z"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\"open", {"open"}},
      {"\"ab\"cd", {"ab", "cd"}},
      {"钢筋,混凝土", {"钢筋", "混凝土"}},
  };
  for (const auto& C : Cases) EXPECT_EQ(SplitDelimitedText(C.In), C.Out) << C.In;
}

TEST_F(BrantTest, SumConditionAndScopeFillTheKeys) {
  // The quoted "A,B" stays one code, and the trailing comma yields an empty code, which becomes
  // the bare "墙" key.
  Server.Script("GET", "/brant/qty/qty-model!getSumcondition.do", {200, R"({"propcode":"CZ,GG, \"A,B\","})"});
  Server.Script("GET", "/brant/qty/qty-model!getSumScope.do", {200, R"({"qtycode":"TJ"})"});
  TStrKeyHash Keys(64, false);
  ASSERT_TRUE(TBrantAction::GetSumCondition("墙", Keys));
  // The element type is percent-encoded as code page 936 bytes, not UTF-8.
  EXPECT_EQ(LastTarget(), "/brant/qty/qty-model!getSumcondition.do?elementtypeid=%C7%BD");
  ASSERT_TRUE(TBrantAction::GetSumScope("墙", Keys));
  EXPECT_EQ(LastTarget(), "/brant/qty/qty-model!getSumScope.do?elementtypeid=%C7%BD");
  for (const char* K : {"墙CZ", "墙GG", "墙A,B", "墙", "墙TJ"}) {
    ASSERT_NE(Keys.Find(K), nullptr) << K;
    EXPECT_EQ(Keys.Find(K)->Value, 0);
  }
  // Four keys come from the condition and one from the scope, each prefixed with the element type.
  EXPECT_EQ(Keys.GetCount(), 5);

  // The same codes again: the table refuses duplicates.
  EXPECT_THROW(TBrantAction::GetSumScope("墙", Keys), Exception);
}

TEST_F(BrantTest, SumConditionFailuresAddNothing) {
  // An empty body, non-JSON text, a JSON object without "propcode", a non-string "propcode" and a
  // JSON array each answer false without adding keys.
  const char* Bodies[] = {"", "x", R"({"qtycode":"A"})", R"({"propcode":3})", R"(["A"])"};
  for (const char* Body : Bodies) {
    Server.Script("GET", "/brant/qty/qty-model!getSumcondition.do", {200, Body});
    TStrKeyHash Keys(16, false);
    EXPECT_FALSE(TBrantAction::GetSumCondition("T", Keys)) << Body;
    EXPECT_EQ(Keys.GetCount(), 0) << Body;
  }
  Server.Script("GET", "/brant/qty/qty-model!getSumcondition.do", {200, R"({"propcode":""})"});
  TStrKeyHash Keys(16, false);
  EXPECT_TRUE(TBrantAction::GetSumCondition("T", Keys)) << "an empty list is an answer";
  EXPECT_EQ(Keys.GetCount(), 0);
  // A valid body still fails under an error status.
  Server.Script("GET", "/brant/qty/qty-model!getSumcondition.do", {503, R"({"propcode":"A"})"});
  EXPECT_FALSE(TBrantAction::GetSumCondition("T", Keys));
  ServerDown();
  EXPECT_FALSE(TBrantAction::GetSumCondition("T", Keys));
  EXPECT_EQ(Keys.GetCount(), 0);
}

TEST_F(BrantTest, CheckMacWantsTrueOnTheFirstLine) {
  struct {
    const char* Body;
    bool Result;
  } Cases[] = {{"true", true}, {"True\r\nmore", true}, {"TRUE", true},  {"true ", false},
               {" true", false}, {"false", false},       {"", false},     {"\ntrue", false}};
  for (const auto& C : Cases) {
    Server.Script("GET", "/brant/mci/mci-examine!checkMac.do", {200, C.Body});
    EXPECT_EQ(TBrantAction::CheckMac("00-1A-2B-3C-4D-5E", "10.0.0.7"), C.Result) << C.Body;
  }
  EXPECT_EQ(LastTarget(), "/brant/mci/mci-examine!checkMac.do?macaddress=00-1A-2B-3C-4D-5E&ipaddress=10.0.0.7");
  Server.Script("GET", "/brant/mci/mci-examine!checkMac.do", {500, "true"});
  EXPECT_FALSE(TBrantAction::CheckMac("m", "i"));
}

TEST_F(BrantTest, InsertSingleProjSendsTheTableOnceAndWantsExactSuccess) {
  const char* Path = "/brant/api/ndb!insertSingleProj.do";
  TJSonTable Table("tb_mcisingleproj");
  TJSonValue Row = TJSonTable::NewRow();
  Row.Put("projname", "A+B & 50% 住宅");
  Row.Put("area", 120.5);
  Table.AddRow(Row);
  std::string Json = Table.GetJSON(false);
  Server.Script("POST", Path, {200, R"({"result":"success"})"});
  ASSERT_TRUE(TBrantAction::InsertSingleProj(Table));
  auto R = Server.Requests().back();
  // The target ends in "?" even though all data travels in the body.
  EXPECT_EQ(R.Target, "/brant/api/ndb!insertSingleProj.do?");
  EXPECT_EQ(R.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(R.Body.compare(0, 14, "UpdateContent="), 0);
  // A single field: the '&' inside the JSON is encoded as %26 and never splits the body.
  EXPECT_EQ(R.Body.find('&'), std::string::npos) << R.Body;
  // '+' becomes %2B, a space '+', '&' %26 and '%' %25.
  EXPECT_NE(R.Body.find("A%2BB+%26+50%25+"), std::string::npos) << R.Body;
  // The server's form decoder gets the JSON back unchanged, "+" and "%" included.
  EXPECT_EQ(FormValue(R.Body, "UpdateContent"), Json);
  // A successful send empties the table, so the later cases send an empty table.
  EXPECT_EQ(Table.GetRowCount(), 0u);

  struct {
    int Status;
    std::string Body;
    bool Result;
  } Cases[] = {
      {200, R"({"result":"SUCCESS"})", false},
      {200, "{\"result\":\"success\",\"msg\":\"\xB3\xC9\xB9\xA6\"}", true},  // code page 936 text
      {200, "{\"result\":\r\n\"success\"}", true},
      {200, "", false},
      {200, "ok", false},
      {500, R"({"result":"success"})", false},
  };
  for (const auto& C : Cases) {
    Server.Script("POST", Path, {C.Status, C.Body});
    EXPECT_EQ(TBrantAction::InsertSingleProj(Table), C.Result) << C.Body;
  }
  ServerDown();
  EXPECT_FALSE(TBrantAction::InsertSingleProj(Table));
}

TEST_F(BrantTest, WriteTableSendsTheUpdatePrefixAndReportsFailures) {
  const char* Path = "/brant/api/write-table!write.do";
  TJSonTable Table("Business:tb_qtyproj");
  Table.SetPrimaryKey("qtyprojid");
  TJSonValue Row = TJSonTable::NewRow();
  Row.Put("qtyprojid", "Q1");
  Row.Put("note", "a\\b[]");
  Table.AddRow(Row);
  std::string Json = Table.GetJSON(false);
  Server.Script("POST", Path, {200, "anything"});
  ASSERT_TRUE(TBrantAction::WriteTable(Table));
  auto R = Server.Requests().back();
  EXPECT_EQ(R.Target, "/brant/api/write-table!write.do?");
  // The fields come in the order operate, primarykey, UpdateContent.
  EXPECT_EQ(R.Body.compare(0, 41, "operate=update&primarykey=qtyprojid&Updat"), 0) << R.Body;
  EXPECT_EQ(FormValue(R.Body, "operate"), "update");
  EXPECT_EQ(FormValue(R.Body, "primarykey"), "qtyprojid");
  EXPECT_EQ(FormValue(R.Body, "UpdateContent"), Json);

  TJSonTable Plain("tb_pivottable");
  Server.Script("POST", Path, {200, ""});
  ASSERT_TRUE(TBrantAction::WriteTable(Plain));
  // Without a primary key, only UpdateContent is sent, holding the empty table's JSON.
  EXPECT_EQ(Server.Requests().back().Body, "UpdateContent=" + EncodeFormValue(R"({"TableName":"tb_pivottable","Data":[]})"));

  Server.Script("POST", Path, {500, "error"});
  EXPECT_FALSE(TBrantAction::WriteTable(Plain));
  // The recorded error names the failing status.
  EXPECT_NE(TOstraSysUtils::GetLastRequestError().find("500"), std::string::npos);
  ServerDown();
  EXPECT_FALSE(TBrantAction::WriteTable(Plain));
}

// Every request to the indicator server asks its path with one slash after
// the server's address, whether the settings file writes the address with
// its closing slash (as the demo does) or without.
TEST_F(BrantTest, EveryRequestHasOneSlashAfterTheServersAddress) {
  auto AddRow = [](TJSonTable& Table) {
    TJSonValue R = TJSonTable::NewRow();
    R.Put("a", "1");
    Table.AddRow(R);
  };
  Ref<TStepLog> Log = MakeRef<TStepLog>();
  TStrKeyHash Keys(64, false);
  const std::vector<std::pair<const char*, std::function<void()>>> Requests = {
      {"/brant/mci/mci-examine!startExamine.do", [&] { TBrantAction::StartExamine(Log.get(), "s", "a", "b", "c"); }},
      {"/brant/qty/proj-examine!aginExamine.do", [] { TBrantAction::AginExamine("Q1", "C1"); }},
      {"/brant/api/ndb!categorylist.do", [] { TBrantAction::GetCategoryList(); }},
      {"/brant/qty/qty-proj-category!allQtyProjcategory.do", [] { TBrantAction::GetAllQtyProjCategory(); }},
      {"/brant/qty/qty-model!getSumcondition.do", [&] { TBrantAction::GetSumCondition("1", Keys); }},
      {"/brant/qty/qty-model!getSumScope.do", [&] { TBrantAction::GetSumScope("1", Keys); }},
      {"/brant/mci/mci-examine!checkMac.do", [] { TBrantAction::CheckMac("m", "i"); }},
      {"/brant/api/ndb!insertSingleProj.do", [&] {
         TJSonTable T("tb_x");
         AddRow(T);
         TBrantAction::InsertSingleProj(T);
       }},
      {"/brant/api/write-table!write.do", [&] {
         TJSonTable T("tb_x");
         AddRow(T);
         TBrantAction::WriteTable(T);
       }},
  };
  // Both address forms must give the same paths.
  for (const char* Root : {"/brant/", "/brant"}) {
    BrantServerURL = Server.BaseURL() + Root;
    for (const auto& [Path, Send] : Requests) {
      SCOPED_TRACE(std::string(Root) + " " + Path);
      Server.ClearRequests();
      Send();
      ASSERT_EQ(Server.Requests().size(), 1u);
      // The query is stripped so that only the path is compared.
      EXPECT_EQ(URLWithoutQuery(LastTarget()), Path);
    }
  }
}
