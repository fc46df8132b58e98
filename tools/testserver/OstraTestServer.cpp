// Serves canned indicator-server and account-server replies on 127.0.0.1 for
// the demo: point the settings file's BrantUrl at "<indicator>/brant/" and
// AccountUrl at the account address it prints. Ends on Enter or end of input.
#include <cstdio>
#include <iostream>
#include <string>

#include "RoadReplies.h"
#include "TestServer.h"

// What neither road's replies cover answers empty, so that a sample file
// beyond the tests' data still runs through.
static void ScriptFallbacks(TTestServer& S) {
  S.Script("GET", "/brant//api/read-table!readTable.do", {200, "[]"});
  S.Script("GET", "/brant/qty/qty-model!getSumcondition.do", {200, R"({"propcode":""})"});
  S.Script("GET", "/brant/qty/qty-model!getSumScope.do", {200, R"({"qtycode":""})"});
  S.Script("POST", "/brant/api/ndb!itemlist.do", {200, "[]"});
}

int main(int Argc, char** Argv) {
  std::string CertFile = Argc > 1 ? Argv[1] : "ostra-testserver.pem";
  try {
    TTestServer Indicator;
    TTestServer Account(CertFile);
    ScriptPricingRoad(Indicator);
    ScriptQuantityRoad(Indicator);
    ScriptResultPages(Indicator);
    ScriptFallbacks(Indicator);
    ScriptLogin(Indicator, Account);
    Indicator.Start();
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
