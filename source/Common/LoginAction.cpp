/*
 * Carries out the three login steps, each filling the one TUserInfo passed by reference.
 * RequestAccessToken posts a password grant with client basic authentication and keeps the token.
 * GetAccountUserInfo uses that token to read the full name, global ID and avatar. LoginBrantServer
 * sends the global ID, token, name and password to the indicator server and keeps the tenant. Each
 * step catches Exception, reports failure through Fail and sets Logined to its own result.
 */
#include "LoginAction.h"

#include <nlohmann/json.hpp>

#include "OstraHttp.h"
#include "OstraTypes.h"
#include "OstraUtils.h"
#include "TextCodec.h"

namespace {

const char* const kClientID = "Kq7TzVm3PbWx9NcR2hLd5YfJ8sGt4UaE";

using json = nlohmann::json;

// Checks only that the text parses; each caller checks the kind of value itself.
bool ParseJson(const std::string& Text, json& Value) {
  Value = json::parse(Text, nullptr, false);
  return !Value.is_discarded();
}

// A member as text: strings as they are, numbers in their JSON form, absent
// or null members empty.
std::string MemberText(const json& Object, const char* Name) {
  auto It = Object.find(Name);
  if (It == Object.end() || It->is_null()) return "";
  if (It->is_string()) return It->get<std::string>();
  return It->dump();
}

void Fail(const std::string& Text) { TOstraSysUtils::SetLastRequestError(Text); }

}  // namespace

std::string EncodeTokenValue(const std::string& Text) { return PercentEncodeCP936(Text, "!$'()*-._@"); }

bool TLoginAction::Login(const std::string& UserName, const std::string& Password, bool& Answered) {
  bool Published = false;
  // Takes a new attempt number from BeginLoginAttempt. Whether the record was published is not
  // passed back.
  return Login(UserName, Password, Answered, BeginLoginAttempt(), Published);
}

bool TLoginAction::Login(const std::string& UserName, const std::string& Password, bool& Answered, uint64_t Attempt,
                         bool& Published) {
  Answered = false;
  TUserInfo User;
  User.UserName = UserName;
  User.Password = Password;
  bool Result = false;
  // A failed token request ends the login with the Answered value that step set.
  if (RequestAccessToken(User, Answered)) {
    if (!GetAccountUserInfo(User)) {
      // The account server answered step 1; what failed now is not a refusal
      // of the name and password.
      Answered = false;
    } else {
      Result = LoginBrantServer(User, Answered);
    }
  }
  // Called even when a step failed, so a failed login is offered for publishing too, with Logined
  // false. PublishLoginAttempt decides by Attempt whether it lands.
  Published = PublishLoginAttempt(Attempt, User);
  return Result;
}

bool TLoginAction::Login(bool& Answered) {
  // Works from the shared record's name and password, copied into a local record first.
  TUserInfo User = GetUserInfo();
  return Login(User.UserName, User.Password, Answered);
}

bool TLoginAction::RequestAccessToken(TUserInfo& User, bool& Answered) {
  Answered = false;
  bool Result = false;
  // Cleared first, so a failed request leaves no token from an earlier one in the record.
  User.AccessToken.clear();
  User.TokenType.clear();
  try {
    THttpRequest Request;
    Request.Method = "POST";
    Request.URL = JoinURL(TBrantInfo::GetAccountURL(), "oauth2/token");
    Request.Body = "grant_type=password&username=" + EncodeTokenValue(User.UserName) +
                   "&password=" + EncodeTokenValue(User.Password);
    Request.Headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    Request.Headers.emplace_back("Content-Encoding", "utf-8");
    // The client credentials go as basic authentication; the user's name and password go in the
    // body.
    Request.UserName = kClientID;
    Request.Password = TBrantInfo::GetClientSecret();
    THttpResponse Response = HttpRequest(Request);
    if (!Response.Received) {
      Fail(Response.Error);
    } else if (Response.Status == 400 || Response.Status == 404) {
      // The account server's way of refusing the name or the password.
      Answered = true;
      Fail("账号服务器不接受此用户名或密码（" +
           (Response.StatusLine.empty() ? Format("HTTP %ld", Response.Status) : Response.StatusLine) + "）");
    } else if (Response.Status < 200 || Response.Status >= 300) {
      Fail(HttpFailureText(Response, Request.URL));
    } else {
      json Value;
      if (!ParseJson(Response.Body, Value) || !Value.is_object()) {
        Fail("账号服务器的应答不是有效的 JSON 对象");
      } else {
        User.AccessToken = MemberText(Value, "access_token");
        // Answered becomes true once a readable object arrives, even without a token, so a missing
        // token counts as the server's answer, not as a lost connection.
        Answered = true;
        if (User.AccessToken.empty()) {
          Fail("账号服务器未返回访问令牌");
        } else {
          User.TokenType = MemberText(Value, "token_type");
          Result = true;
        }
      }
    }
  } catch (const Exception& E) {
    Fail(E.Message());
  }
  // Logined holds only this step's result. The later steps overwrite it, so it ends true only when
  // the last step that ran passed.
  User.Logined = Result;
  return Result;
}

bool TLoginAction::GetAccountUserInfo(TUserInfo& User) {
  bool Result = false;
  try {
    THttpRequest Request;
    Request.URL = JoinURL(TBrantInfo::GetAccountURL(),
                          "account/userinfo?access_token=" + EncodeFormValue(User.AccessToken));
    THttpResponse Response = HttpRequest(Request);
    json Value;
    if (!Response.Received || Response.Status < 200 || Response.Status >= 300) {
      Fail(HttpFailureText(Response, Request.URL));
    } else if (Response.Body.empty()) {
      Fail("账号服务器的用户信息为空");
    } else if (!ParseJson(Response.Body, Value) || !Value.is_object()) {
      Fail("账号服务器的用户信息不是有效的 JSON 对象");
    } else if (!Value.contains("avatarPath") || !Value["avatarPath"].is_array()) {
      Fail("账号服务器的用户信息缺少 avatarPath 数组");
    } else {
      User.FullName = MemberText(Value, "fullname");
      User.GlobalID = MemberText(Value, "globalId");
      const json& Avatars = Value["avatarPath"];
      // Keeps the array's last element when it is text: ["a.png","b.png"] gives "b.png". An empty
      // array leaves AvatarPath as it was.
      if (!Avatars.empty()) User.AvatarPath = Avatars.back().is_string() ? Avatars.back().get<std::string>() : "";
      Result = true;
    }
  } catch (const Exception& E) {
    Fail(E.Message());
  }
  User.Logined = Result;
  return Result;
}

bool TLoginAction::LoginBrantServer(TUserInfo& User, bool& Answered) {
  Answered = false;
  bool Result = false;
  try {
    std::string URL = JoinURL(TBrantInfo::GetServerURL(), "login!loginyun.do");
    std::string Body = "globalid=" + EncodeFormValue(User.GlobalID) +
                       "&token=" + EncodeFormValue(User.AccessToken) +
                       "&userid=" + EncodeFormValue(User.UserName) +
                       "&password=" + EncodeFormValue(User.Password);
    TMemoryStream Answer;
    json Value;
    // A failed post, or one with an empty or unparsable body, leaves Answered false.
    if (!TOstraSysUtils::HttpPost(URL, Body, &Answer)) {
      // HttpPost has said why.
    } else if (Answer.DataString().empty()) {
      Fail("指标服务器的登录应答为空");
    } else if (!ParseJson(Answer.DataString(), Value)) {
      Fail("指标服务器的登录应答不是有效的 JSON");
    } else {
      Answered = true;
      // Only a non-empty array whose first element is an object succeeds. For example,
      // [{"tenantid":7}] gives TenantID "7" through MemberText, while {} or [] is a refusal.
      if (Value.is_array() && !Value.empty() && Value[0].is_object()) {
        User.TenantID = MemberText(Value[0], "tenantid");
        User.TenantType = MemberText(Value[0], "tenanttype");
        Result = true;
      } else {
        Fail("指标服务器拒绝了登录");
      }
    }
  } catch (const Exception& E) {
    Fail(E.Message());
  }
  User.Logined = Result;
  return Result;
}
