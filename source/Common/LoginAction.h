// The three-step login: the account server's password grant, its user
// information, then the indicator server's login. Results land in GUserInfo.
#pragma once

#include <string>

class TLoginAction {
public:
  // Runs the steps in order and stops at the first that fails. Answered is
  // false when no server gave a usable answer (connection failed), true when
  // a server refused. GUserInfo.Logined is true only when all three passed.
  static bool Login(bool& Answered);
  static bool RequestAccessToken(bool& Answered);
  static bool GetAccountUserInfo();
  static bool LoginBrantServer(bool& Answered);
};

// The token request's own form encoding: letters, digits and
// "!$'()*-._@" stay, a space becomes "+", every other code page 936 byte
// "%XX".
std::string EncodeTokenValue(const std::string& Text);
