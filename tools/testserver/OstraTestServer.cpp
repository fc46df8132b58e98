// Serves canned indicator-server and account-server replies on 127.0.0.1 for
// the demo: point the settings file's BrantUrl at "<indicator>/brant/" and
// AccountUrl at the account address it prints. Ends on Enter or end of input.
#include <cstdio>
#include <iostream>
#include <string>

#include "RoadReplies.h"
#include "TestServer.h"

int main(int Argc, char** Argv) {
  std::string CertFile = Argc > 1 ? Argv[1] : "ostra-testserver.pem";
  try {
    TTestServer Indicator;
    TTestServer Account(CertFile);
    ScriptDemo(Indicator, Account);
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
