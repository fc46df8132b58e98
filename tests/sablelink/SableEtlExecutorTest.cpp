/*
 * Tests the step that reads the bill standard and project category from the local database and the
 * indicator model, then asks the dictionary server for trades, sections, items, indicator
 * parameters and elements. It fills a dictionary model with the answers and names the local bill
 * items from it. The fixture points the program's settings at a scripted test server and opens the
 * indicator model with one project row. Each test adds structural units and bill items before a
 * run. The recorded requests, the dictionary tables and the BQItem columns trade, sectionname4 and
 * sectionname6 are then checked.
 */
#include "SableEtlExecutor.h"

#include <gtest/gtest.h>

#include "DataCommon.h"
#include "SableFixture.h"
#include "TestServer.h"

using namespace sablefixture;

namespace {

using Lines = std::vector<std::string>;

// These are the paths the run POSTs to. The recorded targets carry them with a trailing ?, which
// the server cuts off before matching a scripted reply.
const char* const kTrades = "/brant/api/ndb!tradelist.do";
const char* const kSections = "/brant/api/ndb!sectionlist.do";
const char* const kItems = "/brant/api/ndb!itemlist.do";
const char* const kParams = "/brant/api/ndb!ccipbsparamcodeoftype5.do";
const char* const kElements = "/brant/api/ndb!ccipbselementoftype5.do";

// The program folder with settings that point at the test server, the
// job's indicator model with its project row, and bill items to enrich.
class SableEtlTest : public ::testing::Test {
protected:
  void SetUp() override {
    Server.Start();
    std::filesystem::create_directories(P / "System");
    // The settings point the dictionary address at the test server's /brant/ root. The slash test
    // rewrites this file without the closing slash.
    WriteWholeFile(P / "System/BrantInfo.ini", "[BrantInfo]\r\nBrantUrl=" + Server.BaseURL() + "/brant/\r\n");
    ScriptAnswers();
  }
  void ScriptAnswers() {
    // bqtradeid arrives once as a number and once as a string. The 2008 test expects both to be
    // stored as 001 and 003.
    Server.Script("POST", kTrades, {200, R"([{"code":"01","name":"建筑工程","bqtradeid":1},
                                             {"code":"03","name":"安装工程","bqtradeid":"3"}])"});
    Server.Script("POST", kSections, {200, R"([{"pid":0,"bqtradeid":1,"bqsectionid":"1010000","name":"土石方工程"},
                                               {"pid":1010000,"bqtradeid":1,"bqsectionid":"1010100","name":"土方工程"}])"});
    Server.Script("POST", kItems, {200, R"([{"bqtradeid":1,"bqsectionid":"1010100","code9":"010101001","name":"平整场地","unit":"m2"}])"});
    Server.Script("POST", kParams, {200, R"([{"unit":"m2","ord":1,"paramname":"建筑面积","cciprojcategoryid":"01","ccipbsmodelid":"01-5-01"}])"});
    Server.Script("POST", kElements, {200, R"([{"ccipbsmodelid":"01-5-01","pbselementcode":"Q1","dimoptionvalue":"0101"}])"});
  }
  void TearDown() override { Server.Stop(); }

  // Opens the indicator model; false when the engine library cannot yet.
  bool OpenModel() {
    try {
      Model = OpenSableModel(P / "SableFiles/IndexCalc.Vela");
    } catch (const EVelaException& E) {
      // Only the engine library's not-implemented error becomes a skip, with its message kept in
      // Skip. Any other engine error still fails the test.
      if (std::string(E.what()).find("not implemented") == std::string::npos) throw;
      Skip = E.what();
      return false;
    }
    // The project row's categorycode1 01 is what GetCategoryCode1 returns. It is also what the
    // parameter and element requests send as cciprojcategoryid.
    Ref<IVelaTable> T = FindBusinessTable(Model, "tb_mcisingleproj");
    Ref<IVelaRecord> R = T->NewRecord();
    R->SetAsString("categorycode1", "01");
    T->Append(R);
    return true;
  }
  void AddStructNodes(const std::vector<std::string>& Styles) {
    for (const std::string& S : Styles) {
      TOstraQuery Q(C, "insert into StructNode (StructNodeID, EstiStyle) values (?, ?)");
      Q.BindText(1, NewGuidString());
      Q.BindText(2, S);
      Q.Execute();
    }
  }
  void AddBQItem(const std::string& Code, const std::string& AddiCode) {
    TOstraQuery Q(C, "insert into BQItem (BQItemID, code, addicode) values (?, ?, ?)");
    Q.BindText(1, NewGuidString());
    Q.BindText(2, Code);
    Q.BindText(3, AddiCode);
    Q.Execute();
  }
  std::vector<std::string> Bodies() {
    std::vector<std::string> Out;
    for (const auto& R : Server.Requests()) Out.push_back(R.Target + " " + R.Body);
    return Out;
  }
  std::vector<std::string> DictRows(const char* Table, const std::string& Fields) {
    std::vector<std::string> Out;
    Ref<IVelaTable> T = FindBusinessTable(Dict, Table);
    std::vector<std::string> Names;
    // Splits Fields at commas. S <= size lets the last name, which has no comma after it, be
    // taken: for a,b the names are a and b.
    for (size_t S = 0, E; S <= Fields.size(); S = E + 1) {
      E = Fields.find(',', S);
      if (E == std::string::npos) E = Fields.size();
      Names.push_back(Fields.substr(S, E - S));
    }
    for (int I = 0; I < T->GetRecordCount(); ++I) {
      std::string Line;
      for (size_t N = 0; N < Names.size(); ++N) Line += (N ? "|" : "") + T->GetRecords(I)->GetAsString(Names[N]);
      Out.push_back(Line);
    }
    return Out;
  }

  TTestServer Server;
  TProgramDir P;
  TOstraConnection C{P.Database()};
  Ref<IVelaModel> Model;
  Ref<IVelaModel> Dict;
  std::string Skip;
};

}  // namespace

// Each ID is paired with the code expected in tb_ndbbqsection. Short, all-zero and empty IDs all
// give 0.
TEST(SableEtlCodes, SectionCodeOf) {
  struct {
    const char* ID;
    const char* Code;
  } Cases[] = {{"1010000", "0101"}, {"1010100", "010101"}, {"1200005", "012"}, {"1234567", "0123456"},
               {"7", "0"},          {"0000000", "0"},      {"", "0"}};
  for (const auto& C : Cases) EXPECT_EQ(SectionCodeOf(C.ID), C.Code) << C.ID;
}

TEST_F(SableEtlTest, StandardFollowsTheFirstUnitThatNamesOne) {
  if (!OpenModel()) GTEST_SKIP() << Skip;
  // Each case tests one rule. No unit, a blank or bare GB50500 style, and texts like 无 or 13 与 08
  // leave bq-2008. The first unit's GB50500-2013 wins over a later GB50500-2008.
  struct {
    std::vector<std::string> Styles;
    const char* Standard;
  } Cases[] = {{{}, "bq-2008"},
               {{"", "GB50500"}, "bq-2008"},
               {{"GB50500-2013", "GB50500-2008"}, "bq-2013"},
               {{"无", "13 与 08"}, "bq-2008"}};
  for (const auto& Case : Cases) {
    // Emptied per case so that an earlier case's units cannot decide the standard.
    C.ExecSQL("delete from StructNode");
    AddStructNodes(Case.Styles);
    TSableEtl Etl(C, "s", nullptr, Model);
    Etl.Prepare();
    EXPECT_EQ(Etl.GetStandard(), Case.Standard);
    EXPECT_EQ(Etl.GetCategoryCode1(), "01");
  }
}

TEST_F(SableEtlTest, Standard2008FillsTheDictionariesAndNamesBillItemsByCodePrefix) {
  if (!OpenModel()) GTEST_SKIP() << Skip;
  AddStructNodes({"GB50500-2008"});
  // Under 2008, naming goes by code prefix. 01 picks the trade, 0101 the upper section and 010101
  // the lower one. The addicode X does not stop this item being named.
  AddBQItem("010101001001", "X");
  AddBQItem("010102001001", "");
  AddBQItem("030101001001", "");
  AddBQItem("990101001001", "");
  // The 99 item matches no trade code, so its preset trade old must survive the run.
  C.ExecSQL("update BQItem set trade = 'old' where code like '99%'");
  Ref<TStepLog> Log = MakeRef<TStepLog>();
  TSableEtl::Execute(C, "清单", Log.get(), Model, Dict);
  ASSERT_TRUE(Dict);
  // The progress percentages, in the order the run reports them through UpdateStep.
  EXPECT_EQ(Log->Steps, (std::vector<int>{30, 10, 30, 50, 70, 75, 80, 88, 93}));
  // Under 2008 no item list is requested, and the parameter and element requests ask for model
  // 01-5-01.
  EXPECT_EQ(Bodies(), (Lines{"/brant/api/ndb!tradelist.do? ndbbqdbid=bq-2008",
                             "/brant/api/ndb!sectionlist.do? ndbbqdbid=bq-2008",
                             "/brant/api/ndb!ccipbsparamcodeoftype5.do? cciprojcategoryid=01&cciPbsModelID=01-5-01",
                             "/brant/api/ndb!ccipbselementoftype5.do? cciprojcategoryid=01&cciPbsModelID=01-5-01"}));
  EXPECT_EQ(DictRows("tb_ndbbqtrade", "ndbbqdbid,code,name,bqtradeid"),
            (Lines{"bq-2008|01|建筑工程|001", "bq-2008|03|安装工程|003"}));
  // SectionCodeOf turns 1010000 into 0101 and 1010100 into 010101. The 1 in bqtradeid is stored as
  // 001.
  EXPECT_EQ(DictRows("tb_ndbbqsection", "bqsectionid,pid,name,bqtradeid,code"),
            (Lines{"1010000|0|土石方工程|001|0101", "1010100|1010000|土方工程|001|010101"}));
  EXPECT_EQ(DictRows("tb_ndbbqitem", "code9").size(), 0u);
  EXPECT_EQ(DictRows("tb_ccipbsparamcode", "ccipbsmodelid,paramname,unit,ord,modeltype"),
            Lines{"01-5-01|建筑面积|m2|1|2"});
  EXPECT_EQ(DictRows("tb_ccipbselement", "pbselementcode,dimoptionvalue,remark,modeltype"), Lines{"Q1|0101||2"});
  // Look-ups that find nothing leave a column as it was.
  EXPECT_EQ(Rows(C, "select code, trade, sectionname4, sectionname6 from BQItem order by rowid"),
            (Lines{"010101001001|建筑工程|土石方工程|土方工程", "010102001001|建筑工程|土石方工程|~",
                   "030101001001|安装工程|~|~", "990101001001|old|~|~"}));
  // A finished run leaves no transaction open on the shared connection.
  EXPECT_FALSE(C.InTransaction());
}

TEST_F(SableEtlTest, Standard2013NamesBillItemsThroughTheItemList) {
  if (!OpenModel()) GTEST_SKIP() << Skip;
  AddStructNodes({"GB50500-2013"});
  AddBQItem("010101001001", "");
  // Under 2013, naming goes through the item list. This item shares code9 010101001 with the first
  // but carries an addicode and stays unnamed. The next item's 010101002 is not in the list.
  AddBQItem("010101001002", "补1");
  AddBQItem("010101002001", "");
  TSableEtl::Execute(C, "清单", nullptr, Model, Dict);
  auto R = Server.Requests();
  // There are five requests: trades, sections, items, parameters and elements. Index 2 is the item
  // list, and index 3 asks for model 01-5-02 under 2013.
  ASSERT_EQ(R.size(), 5u);
  EXPECT_EQ(R[2].Body, "ndbbqdbid=bq-2013");
  EXPECT_EQ(R[3].Body, "cciprojcategoryid=01&cciPbsModelID=01-5-02");
  EXPECT_EQ(DictRows("tb_ndbbqitem", "ndbbqdbid,bqsectionid,code9,name,bqtradeid"),
            Lines{"bq-2013|1010100|010101001|平整场地|001"});
  EXPECT_EQ(Rows(C, "select trade, sectionname4, sectionname6 from BQItem order by rowid"),
            (Lines{"建筑工程|土石方工程|土方工程", "~|~|~", "~|~|~"}));
}

// The dictionaries are asked with one slash after the server's address,
// whether the settings file writes it with its closing slash or without.
TEST_F(SableEtlTest, TheDictionaryAddressesHaveOneSlashAfterTheServers) {
  if (!OpenModel()) GTEST_SKIP() << Skip;
  AddStructNodes({"GB50500-2013"});
  for (const char* Root : {"/brant/", "/brant"}) {
    SCOPED_TRACE(Root);
    WriteWholeFile(P / "System/BrantInfo.ini", "[BrantInfo]\r\nBrantUrl=" + Server.BaseURL() + Root + "\r\n");
    // Cleared so that each pass's paths are compared on their own.
    Server.ClearRequests();
    // Cleared so that each pass starts without a dictionary, as the first run did.
    Dict = nullptr;
    TSableEtl::Execute(C, "清单", nullptr, Model, Dict);
    std::vector<std::string> Paths;
    for (const auto& R : Server.Requests()) Paths.push_back(R.Target);
    EXPECT_EQ(Paths, (Lines{"/brant/api/ndb!tradelist.do?", "/brant/api/ndb!sectionlist.do?",
                            "/brant/api/ndb!itemlist.do?", "/brant/api/ndb!ccipbsparamcodeoftype5.do?",
                            "/brant/api/ndb!ccipbselementoftype5.do?"}));
  }
}

TEST_F(SableEtlTest, AFailedOrMalformedAnswerFailsTheRun) {
  if (!OpenModel()) GTEST_SKIP() << Skip;
  AddBQItem("010101001001", "");
  struct {
    const char* Path;
    int Status;
    const char* Body;
    const char* Says;
  } Cases[] = {{kTrades, 500, "[]", "清单专业"},
               {kTrades, 200, R"({"code":"01"})", "不是 JSON 数组"},
               {kSections, 200, "[1, 2]", "清单章节"},
               {kSections, 200, R"([{"pid":"x"}])", "pid"},
               {kParams, 200, "not json", "指标参数"},
               {kElements, 404, "", "指标元素"}};
  // The cases are a failing status, an object where an array is wanted, array entries that are not
  // objects, a pid that is not a number, text that is not JSON, and a 404. Each message must name
  // the failing list or field.
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Body);
    // The good answers are scripted again before one path is overridden, so each case fails only
    // on its own answer.
    ScriptAnswers();
    Server.Script("POST", Case.Path, {Case.Status, Case.Body});
    std::string Message =
        ErrorMessage<EOstraException>([&] { TSableEtl::Execute(C, "清单", nullptr, Model, Dict); });
    EXPECT_NE(Message.find(Case.Says), std::string::npos) << Message;
    // A failed run must not leave a transaction open either.
    EXPECT_FALSE(C.InTransaction());
  }
}
