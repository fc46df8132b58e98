// The server-table reader against our engine's tables.
#include <gtest/gtest.h>

#include "OstraUtils.h"
#include "TestServer.h"
#include "VelaEngineRoot.h"
#include "VelaIntf.h"

namespace {

class ReadTableTest : public ::testing::Test {
protected:
  // Each test gets a fresh runtime model with one database holding tb_qtymodel, whose first field
  // is the primary key, and a started local server; Base ends in "/brant/".
  void SetUp() override {
    // Created once and never freed, so the empty reference outlives every test that hands it to
    // CreateModel.
    static const Ref<IKexEngine>* NoKex = new Ref<IKexEngine>();
    Model = VelaDefaultEngine()->CreateModel(false, *NoKex);
    auto Db = Model->New("Business", "");
    Model->Add(Db);
    Table = Db->GetTables()->New(tkNormalTable);
    Table->SetName("tb_qtymodel");
    struct {
      const char* Name;
      TVelaFieldKind Kind;
      TVelaDataType Type;
    } Fields[] = {{"QtyModelID", fkPrimaryKey, dtLongInt},
                  {"QtyCode", fkNormalData, dtString},
                  {"CustomModelType", fkNormalData, dtString},
                  {"Amount", fkNormalData, dtDouble}};
    for (const auto& F : Fields) {
      auto S = Table->GetTableSchema()->GetFieldSchemas()->Add(F.Kind);
      S->SetFieldName(F.Name);
      S->SetDataType(F.Type);
    }
    Db->GetTables()->Add(Table);
    // The schema is complete before the model enters runtime mode, where records are added.
    Model->SetMode(gmRuntime);
    Server.Start();
    Base = Server.BaseURL() + "/brant/";
  }

  // Scripts the reply the server gives to a GET of the reader's fixed path; the query string is
  // not part of the match.
  void Answer(int Status, const std::string& Body) {
    Server.Script("GET", "/brant/api/read-table!readTable.do", {Status, Body});
  }

  TTestServer Server;
  std::string Base;
  Ref<IVelaModel> Model;
  Ref<IVelaTable> Table;
};

}  // namespace

// The first element fills every field from lower-case member names; the second shows that
// "QtyCode" is not matched and that the text "2" still converts to 2.0. The CRLF between elements
// must be accepted.
TEST_F(ReadTableTest, EachElementBecomesARecordFilledByLowerCaseNames) {
  Answer(200, "[{\"qtymodelid\":\"999\",\"qtycode\":\"A1\",\"custommodeltype\":\"汇总表\",\"amount\":1.5},\r\n"
              "{\"QtyCode\":\"upper\",\"amount\":\"2\"}]");
  ASSERT_TRUE(TJosnToVelaUtils::ReadTable(Base, "tb_qtytype:tb_qtysumscope", Table.get()))
      << TOstraSysUtils::GetLastRequestError();
  // The table name goes into the query with its colon percent-encoded as %3A.
  EXPECT_EQ(Server.Requests().back().Target,
            "/brant/api/read-table!readTable.do?tablename=tb_qtytype%3Atb_qtysumscope");
  ASSERT_EQ(Table->GetRecordCount(), 2);
  auto A = Table->GetRecords(0);
  EXPECT_EQ(A->GetAsString("QtyCode"), "A1");
  EXPECT_EQ(A->GetAsString("CustomModelType"), "汇总表");
  EXPECT_DOUBLE_EQ(A->GetAsFloat("Amount"), 1.5);
  // The JSON's qtymodelid of 999 is not taken: each appended record gets its key from the engine,
  // so the two keys differ.
  EXPECT_NE(A->GetAsInteger("QtyModelID"), 999) << "the primary key is the engine's";
  auto B = Table->GetRecords(1);
  EXPECT_EQ(B->GetAsString("QtyCode"), "") << "member names are matched in lower case";
  EXPECT_EQ(B->GetAsString("CustomModelType"), "");
  EXPECT_DOUBLE_EQ(B->GetAsFloat("Amount"), 2.0);
  EXPECT_NE(A->GetID(), B->GetID());
}

// An empty body, an object instead of an array, an array with a number in it, a truncated array,
// and a 500 status must each fail, set an error text and append no record.
TEST_F(ReadTableTest, FailuresAppendNothing) {
  struct {
    int Status;
    const char* Body;
  } Cases[] = {
      {200, ""}, {200, R"({"qtycode":"A"})"}, {200, R"([{"qtycode":"A"},3])"}, {200, "[{"}, {500, R"([{"qtycode":"A"}])"},
  };
  for (const auto& C : Cases) {
    Answer(C.Status, C.Body);
    // Cleared first so that a non-empty error afterwards can only come from this call.
    TOstraSysUtils::SetLastRequestError("");
    EXPECT_FALSE(TJosnToVelaUtils::ReadTable(Base, "tb_qtymodel", Table.get())) << C.Body;
    EXPECT_NE(TOstraSysUtils::GetLastRequestError(), "") << C.Body;
    EXPECT_EQ(Table->GetRecordCount(), 0) << C.Body;
  }
  Answer(200, "[]");
  EXPECT_TRUE(TJosnToVelaUtils::ReadTable(Base, "tb_qtymodel", Table.get())) << "an empty table is an answer";
  // Nothing listens on the unused port, so the request itself fails; the table stays empty.
  EXPECT_FALSE(TJosnToVelaUtils::ReadTable("http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/b/",
                                           "tb_qtymodel", Table.get()));
  EXPECT_EQ(Table->GetRecordCount(), 0);
}

// The table's address has one slash after the server's, whether the
// settings file writes that with its closing slash or without.
TEST_F(ReadTableTest, TheAddressHasOneSlashAfterTheServers) {
  Answer(200, "[]");
  for (const char* Root : {"/brant/", "/brant"}) {
    SCOPED_TRACE(Root);
    // Cleared per root so that exactly one request, the one just made, is checked.
    Server.ClearRequests();
    EXPECT_TRUE(TJosnToVelaUtils::ReadTable(Server.BaseURL() + Root, "tb_x", Table.get()));
    ASSERT_EQ(Server.Requests().size(), 1u);
    EXPECT_EQ(Server.Requests()[0].Target, "/brant/api/read-table!readTable.do?tablename=tb_x");
  }
}
