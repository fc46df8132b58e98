// The three-step login: the account server's password grant, its user
// information, then the indicator server's login. Results land in GUserInfo.
#pragma once

#include <string>

#include "OstraTypes.h"

class TLoginAction {
public:
  // Runs the steps in order and stops at the first that fails. Answered is
  // false when no server gave a usable answer (connection failed), true when
  // a server refused. The steps fill a record of their own, which replaces
  // GUserInfo in one locked step at the end, so that a reader never sees a
  // half-done login; Logined is true only when all three passed.
  static bool Login(const std::string& UserName, const std::string& Password, bool& Answered);
  // The same as the login attempt Attempt (BeginLoginAttempt): the record
  // replaces GUserInfo only when the attempt is still the one awaited;
  // Published tells whether it did.
  static bool Login(const std::string& UserName, const std::string& Password, bool& Answered, uint64_t Attempt,
                    bool& Published);
  // The same with the name and password GUserInfo holds.
  static bool Login(bool& Answered);
  static bool RequestAccessToken(TUserInfo& User, bool& Answered);
  static bool GetAccountUserInfo(TUserInfo& User);
  static bool LoginBrantServer(TUserInfo& User, bool& Answered);
};

// The token request's own form encoding: letters, digits and
// "!$'()*-._@" stay, a space becomes "+", every other code page 936 byte
// "%XX".
std::string EncodeTokenValue(const std::string& Text);
