// Serves canned indicator-server and account-server replies on 127.0.0.1 for
// the demo: point the settings file's BrantUrl at "<indicator>/brant/" and
// AccountUrl at the account address it prints. Ends on Enter or end of input.
#include <cstdio>
#include <iostream>
#include <string>

#include "TestServer.h"

static const char* const kCategoryList =
    R"([{"level":1,"categorycode1":"01","categorycode2":"","categorycode3":"","categoryname":"居住建筑"},)"
    R"({"level":3,"categorycode1":"01","categorycode2":"0101","categorycode3":"010101","categoryname":"住宅"}])";
static const char* const kQtyProjCategory =
    R"([{"projcategoryid":"1","name":"居住建筑","subcategory":[{"projcategoryid":"11","name":"住宅"}]}])";

static void ScriptIndicator(TTestServer& S) {
  const std::string B = "/brant/";
  S.Script("POST", B + "login!loginyun.do", {200, R"([{"tenantid":"T-DEMO","tenanttype":"标准会员"}])"});
  S.Script("GET", B + "mci/mci-examine!startExamine.do", {200, R"({"result":"success"})"});
  S.Script("GET", "/brant//qty/proj-examine!aginExamine.do", {200, R"({"success":true})"});
  S.Script("GET", B + "api/ndb!categorylist.do", {200, kCategoryList});
  S.Script("GET", B + "qty/qty-proj-category!allQtyProjcategory.do", {200, kQtyProjCategory});
  S.Script("GET", B + "qty/qty-model!getSumcondition.do", {200, R"({"propcode":"CZ,GG"})"});
  S.Script("GET", B + "qty/qty-model!getSumScope.do", {200, R"({"qtycode":"TJ,MJ"})"});
  S.Script("GET", B + "mci/mci-examine!checkMac.do", {200, "true"});
  S.Script("POST", B + "api/ndb!insertSingleProj.do", {200, R"({"result":"success"})"});
  S.Script("POST", B + "api/write-table!write.do", {200, R"({"result":"success"})"});
  S.Script("GET", "/brant//api/read-table!readTable.do", {200, "[]"});
  for (const char* P : {"tradelist", "sectionlist", "itemlist", "ccipbsparamcodeoftype5", "ccipbselementoftype5"})
    S.Script("POST", B + "api/ndb!" + P + ".do", {200, "[]"});
}

int main(int Argc, char** Argv) {
  std::string CertFile = Argc > 1 ? Argv[1] : "ostra-testserver.pem";
  try {
    TTestServer Indicator;
    ScriptIndicator(Indicator);
    Indicator.Start();
    TTestServer Account(CertFile);
    Account.Script("POST", "/oauth2/token", {200, R"({"access_token":"demo-token","token_type":"bearer"})"});
    Account.Script("GET", "/account/userinfo",
                   {200, R"({"fullname":"演示用户","globalId":"G-DEMO","avatarPath":["/a/demo.png"]})"});
    Account.Start();
    std::printf("indicator server: %s/brant/\naccount server:   %s (certificate %s)\n", Indicator.BaseURL().c_str(),
                Account.BaseURL().c_str(), CertFile.c_str());
    std::fflush(stdout);
    std::string Line;
    std::getline(std::cin, Line);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return 1;
  }
  return 0;
}
