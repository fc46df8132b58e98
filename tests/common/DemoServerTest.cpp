// The demo server's replies: every page and list the program reaches in the
// walk-through is served, with what a real server would offer.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "OstraHttp.h"
#include "RoadReplies.h"
#include "TestServer.h"
#include "TestSupport.h"

using nlohmann::json;

namespace {

class DemoServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ScriptDemo(Indicator, Account);
    Indicator.Start();
    Account.Start();
  }
  THttpResponse Get(const std::string& Target) {
    THttpRequest Request;
    Request.URL = Indicator.BaseURL() + Target;
    return HttpRequest(Request);
  }
  TTempDir Dir;
  TTestServer Indicator;
  TTestServer Account{Dir.Path() + "/account.pem"};
};

}  // namespace

// The pages open in the program's browser: each is an HTML page of its own,
// never the server's answer for an unknown address.
TEST_F(DemoServerTest, ServesEveryPageTheProgramOpens) {
  struct {
    const char* Target;
    const char* Heading;
  } Pages[] = {
      {"/brant/qty/qty-check!getQtyProjCategory.do?username=dQ%3D%3D&password=cA%3D%3D&globalid=Rw%3D%3D", "我的指标"},
      {"/brant/mci/mci-examine!examine.do?refcodecategory=01&cciprojcategoryid=010101", "计价指标审核结果"},
      {"/brant/qty/proj-examine!toProjExamineForClient.do?username=dQ%3D%3D&qtyprojid=Q1", "算量指标审核结果"},
  };
  for (const auto& P : Pages) {
    THttpResponse R = Get(P.Target);
    ASSERT_TRUE(R.Received) << P.Target << R.Error;
    EXPECT_EQ(R.Status, 200) << P.Target << R.Body;
    EXPECT_NE(R.Body.find("<html"), std::string::npos) << P.Target;
    EXPECT_NE(R.Body.find(P.Heading), std::string::npos) << P.Target;
  }
}

// A single entry at a level selects nothing in the dialogs; the demo offers
// several at each level, and below each level-1 entry several level-2 ones.
TEST_F(DemoServerTest, OffersSeveralCategoriesAtEachLevel) {
  THttpResponse Quantity = Get("/brant/qty/qty-proj-category!allQtyProjcategory.do");
  ASSERT_TRUE(Quantity.Received) << Quantity.Error;
  json Level1 = json::parse(Quantity.Body);
  ASSERT_TRUE(Level1.is_array());
  EXPECT_GE(Level1.size(), 2u);
  for (const json& Category : Level1) EXPECT_GE(Category["subcategory"].size(), 2u) << Category["name"];

  THttpResponse Pricing = Get("/brant/api/ndb!categorylist.do");
  ASSERT_TRUE(Pricing.Received) << Pricing.Error;
  std::map<int, std::set<std::string>> Codes;
  std::map<std::string, int> Children;
  for (const json& Category : json::parse(Pricing.Body)) {
    int Level = Category["level"];
    std::string Code = Category["categorycode" + std::to_string(Level)];
    Codes[Level].insert(Code);
    if (Level > 1) ++Children[Category["categorycode" + std::to_string(Level - 1)].get<std::string>()];
  }
  for (int Level : {1, 2, 3}) EXPECT_GE(Codes[Level].size(), 2u) << Level;
  // The first entries, which the dialog selects, have a choice below them.
  EXPECT_GE(Children["01"], 2);
  EXPECT_GE(Children["0101"], 2);
}
