/*
 * Tests TLoginAction's three-step login against two scripted local servers: a token request to the
 * account server, a user-information request carrying that token, then a login on the indicator
 * server, with the results landing in the global GUserInfo. The fixture writes a settings file
 * under the program folder that names both servers and the client secret, trusts the account
 * server's test certificate, and scripts a successful reply for each step. Single tests then
 * replace one reply or one address. Each test checks the Answered flag, which tells a server's
 * definite answer from a failure to get one, and which later steps still ran.
 */
#include "LoginAction.h"

#include <gtest/gtest.h>

#include "OstraHttp.h"
#include "OstraUtils.h"
#include "PathUtils.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "TextCodec.h"

namespace {

// The scripted servers match these paths exactly; the login path sits under the /brant/ root that
// the settings file gives as BrantUrl.
const char* const kTokenPath = "/oauth2/token";
const char* const kUserInfoPath = "/account/userinfo";
const char* const kLoginPath = "/brant/login!loginyun.do";
// avatarPath holds two entries, and a full login keeps the last one.
const char* const kUserInfo = R"({"fullname":"张三","globalId":"G-1","avatarPath":["/a/1.png","/a/2.png"]})";

// The account server over TLS with a certificate made for this test, the
// indicator server over plain HTTP, and a settings file pointing at both.
class LoginTest : public ::testing::Test {
protected:
  // Dir is declared before Account, so it already exists when Account takes the certificate path
  // inside it; reordering these members would break that.
  LoginTest() : Account(Dir / "account.pem") {}

  void SetUp() override {
    // Trusting only this file lets the TLS handshake with Account succeed; TearDown clears it
    // again.
    SetHttpsCAFile(Dir / "account.pem");
    Account.Start();
    Indicator.Start();
    // GUserInfo and the program folder are process-wide, so SetUp resets both and TearDown puts
    // them back for the next test.
    TOstraSysUtils::SetProgramDir(Dir.Path());
    WriteSettings(Account.BaseURL(), Indicator.BaseURL() + "/brant/");
    GUserInfo = TUserInfo();
    GUserInfo.UserName = "zhang san";
    // The space in the name and the &, %, space and + in the password all need form encoding,
    // which yields zhang+san and p%26w%25d+1%2B.
    GUserInfo.Password = "p&w%d 1+";
    Account.Script("POST", kTokenPath, {200, R"({"access_token":"tok.123","token_type":"bearer"})"});
    Account.Script("GET", kUserInfoPath, {200, kUserInfo});
    // Two tenants are offered; only the first one's tenantid and tenanttype reach GUserInfo.
    Indicator.Script("POST", kLoginPath, {200, R"([{"tenantid":"T-9","tenanttype":"高级会员"},{"tenantid":"x"}])"});
  }
  void TearDown() override {
    SetHttpsCAFile("");
    TOstraSysUtils::SetProgramDir("");
    GUserInfo = TUserInfo();
  }
  void WriteSettings(const std::string& AccountURL, const std::string& BrantURL) {
    // The temporary program folder starts empty, so the system folder is created before the file
    // is written.
    ForceDirectories(TOstraSysUtils::GetSystemDir());
    WriteWholeFile(TOstraSysUtils::GetBrantInfoFile(), "[BrantInfo]\r\nBrantUrl=" + BrantURL +
                                                           "\r\n[Account]\r\nAccountUrl=" + AccountURL +
                                                           "\r\nClientSecret=secret-from-settings\r\n");
  }

  TTempDir Dir;
  TTestServer Account;
  TTestServer Indicator;
};

}  // namespace

TEST_F(LoginTest, ThreeStepsFillTheUserAndSendWhatTheServersExpect) {
  bool Answered = false;
  ASSERT_TRUE(TLoginAction::Login(Answered)) << TOstraSysUtils::GetLastRequestError();
  EXPECT_TRUE(Answered);
  EXPECT_TRUE(GUserInfo.Logined);
  EXPECT_EQ(GUserInfo.AccessToken, "tok.123");
  EXPECT_EQ(GUserInfo.TokenType, "bearer");
  EXPECT_EQ(GUserInfo.FullName, "张三");
  EXPECT_EQ(GUserInfo.GlobalID, "G-1");
  EXPECT_EQ(GUserInfo.AvatarPath, "/a/2.png");
  EXPECT_EQ(GUserInfo.TenantID, "T-9");
  EXPECT_EQ(GUserInfo.TenantType, "高级会员");

  auto A = Account.Requests();
  ASSERT_EQ(A.size(), 2u);
  EXPECT_EQ(A[0].Method, "POST");
  EXPECT_EQ(A[0].Target, "/oauth2/token");
  EXPECT_EQ(A[0].Body, "grant_type=password&username=zhang+san&password=p%26w%25d+1%2B");
  // Basic base64("Kq7TzVm3PbWx9NcR2hLd5YfJ8sGt4UaE:secret-from-settings")
  EXPECT_EQ(A[0].Header("Authorization"),
            "Basic S3E3VHpWbTNQYld4OU5jUjJoTGQ1WWZKOHNHdDRVYUU6c2VjcmV0LWZyb20tc2V0dGluZ3M=");
  EXPECT_EQ(A[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(A[0].Header("Content-Encoding"), "utf-8");
  EXPECT_EQ(A[1].Method, "GET");
  // The token travels in the query of the user-information request, and that request carries no
  // Authorization header.
  EXPECT_EQ(A[1].Target, "/account/userinfo?access_token=tok.123");
  EXPECT_EQ(A[1].Header("Authorization"), "");

  auto I = Indicator.Requests();
  ASSERT_EQ(I.size(), 1u);
  EXPECT_EQ(I[0].Target, "/brant/login!loginyun.do");
  // Step three combines the global ID from step two with the token from step one, and encodes name
  // and password as step one does.
  EXPECT_EQ(I[0].Body, "globalid=G-1&token=tok.123&userid=zhang+san&password=p%26w%25d+1%2B");
  EXPECT_EQ(I[0].Header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(LoginTest, TokenRequestEncodesItsOwnWay) {
  struct {
    const char* In;
    const char* Out;
  } Cases[] = {
      {"a@b.c", "a@b.c"},
      {"!$'()*-._", "!$'()*-._"},
      {"a b+c", "a+b%2Bc"},
      {"~/:=&%", "%7E%2F%3A%3D%26%25"},
      {"张", "%D5%C5"},
  };
  // Letters, digits, @, !, $, ', (, ), *, -, . and _ pass unchanged, a space becomes + and
  // everything else is percent-encoded, ~ included; a Chinese character is encoded from its code
  // page 936 bytes.
  for (const auto& C : Cases) EXPECT_EQ(EncodeTokenValue(C.In), C.Out) << C.In;
}

TEST_F(LoginTest, ChineseNamesTravelAsCodePage936) {
  // Both form bodies carry the name as code page 936 bytes, two bytes per character.
  GUserInfo.UserName = "张三";
  bool Answered;
  ASSERT_TRUE(TLoginAction::Login(Answered));
  EXPECT_EQ(Account.Requests()[0].Body, "grant_type=password&username=%D5%C5%C8%FD&password=p%26w%25d+1%2B");
  EXPECT_EQ(Indicator.Requests()[0].Body,
            "globalid=G-1&token=tok.123&userid=%D5%C5%C8%FD&password=p%26w%25d+1%2B");
}

// What the token step makes of the account server's answers.
TEST_F(LoginTest, TokenAnswers) {
  // A 400 or 404 counts as answered, and so does a 200 whose JSON object lacks a non-empty
  // access_token; a 302, 401 or 500, or a 200 that is not a JSON object, counts as no answer.
  struct {
    int Status;
    const char* Body;
    bool Result;
    bool Answered;
  } Cases[] = {
      {400, R"({"error":"invalid_grant"})", false, true},
      {404, "", false, true},
      {302, "", false, false},
      {500, "boom", false, false},
      {401, "", false, false},
      {200, R"({"token_type":"bearer"})", false, true},
      {200, R"({"access_token":"","token_type":"bearer"})", false, true},
      {200, "not json", false, false},
      {200, "[1,2]", false, false},
      {200, R"({"access_token":"t"})", true, true},
  };
  for (const auto& C : Cases) {
    Account.Script("POST", kTokenPath, {C.Status, C.Body});
    // Both logs are cleared each round so the checks below see only this login.
    Account.ClearRequests();
    Indicator.ClearRequests();
    // Starting from the opposite of the expected value proves that Login writes the flag in every
    // case instead of leaving it alone.
    bool Answered = !C.Answered;
    bool Result = TLoginAction::Login(Answered);
    EXPECT_EQ(Result, C.Result) << C.Status << " " << C.Body;
    EXPECT_EQ(Answered, C.Answered) << C.Status << " " << C.Body;
    EXPECT_EQ(GUserInfo.Logined, C.Result);
    if (!C.Result) {
      EXPECT_EQ(Account.Requests().size(), 1u) << "steps 2 and 3 must not run";
      EXPECT_TRUE(Indicator.Requests().empty());
      // Every failure leaves a message in the last request error.
      EXPECT_NE(TOstraSysUtils::GetLastRequestError(), "");
    }
  }
}

TEST_F(LoginTest, AccountServerDownIsNotAnswered) {
  // Nothing listens on an unused loopback port, so the connection is refused and no server
  // answers.
  WriteSettings("https://127.0.0.1:" + std::to_string(UnusedLoopbackPort()), Indicator.BaseURL() + "/brant/");
  bool Answered = true;
  EXPECT_FALSE(TLoginAction::Login(Answered));
  EXPECT_FALSE(Answered);
  EXPECT_FALSE(GUserInfo.Logined);
  EXPECT_NE(TOstraSysUtils::GetLastRequestError(), "");
}

TEST_F(LoginTest, UntrustedCertificateIsNotAnswered) {
  // With no trusted certificate the handshake fails before the server records any request.
  SetHttpsCAFile("");
  bool Answered = true;
  TUserInfo User;
  // RequestAccessToken is step one on its own, here with an empty user.
  EXPECT_FALSE(TLoginAction::RequestAccessToken(User, Answered));
  EXPECT_FALSE(Answered);
  EXPECT_TRUE(Account.Requests().empty());
}

TEST_F(LoginTest, UserInfoAnswers) {
  // avatarPath must be a JSON array, and an empty one is accepted; a missing or string avatarPath,
  // a body that is not JSON or a 500 status fails the step.
  struct {
    int Status;
    const char* Body;
    bool Result;
  } Cases[] = {
      {200, kUserInfo, true},
      {200, R"({"fullname":"a","globalId":"g","avatarPath":[]})", true},
      {200, "", false},
      {200, R"({"fullname":"a","globalId":"g"})", false},
      {200, R"({"fullname":"a","globalId":"g","avatarPath":"/x.png"})", false},
      {200, "<html>", false},
      {500, kUserInfo, false},
  };
  for (const auto& C : Cases) {
    Account.Script("GET", kUserInfoPath, {C.Status, C.Body});
    // Only the indicator log is cleared, because the check is just that step three did not run.
    Indicator.ClearRequests();
    bool Answered = true;
    EXPECT_EQ(TLoginAction::Login(Answered), C.Result) << C.Body;
    EXPECT_EQ(GUserInfo.Logined, C.Result) << C.Body;
    if (!C.Result) {
      EXPECT_FALSE(Answered) << "a failed user-information step is no refusal: " << C.Body;
      EXPECT_TRUE(Indicator.Requests().empty());
    }
  }
}

// What the indicator server's login makes of its answers.
TEST_F(LoginTest, IndicatorLoginAnswers) {
  // The answer must be a non-empty JSON array, and its first element's tenantid is taken as text:
  // the number 42 becomes "42" and a missing one an empty string. Other JSON still counts as
  // answered; an empty body, HTML or a 500 does not.
  struct {
    int Status;
    const char* Body;
    bool Result;
    bool Answered;
    const char* TenantID;
  } Cases[] = {
      {200, R"([{"tenantid":"T1","tenanttype":"A"}])", true, true, "T1"},
      {200, "[{}]", true, true, ""},
      {200, R"([{"tenantid":42}])", true, true, "42"},
      {200, "[]", false, true, ""},
      {200, R"({"tenantid":"T1"})", false, true, ""},
      {200, "\"text\"", false, true, ""},
      {200, "", false, false, ""},
      {200, "<html>error</html>", false, false, ""},
      {500, R"([{"tenantid":"T1"}])", false, false, ""},
  };
  for (const auto& C : Cases) {
    Indicator.Script("POST", kLoginPath, {C.Status, C.Body});
    // GUserInfo persists between rounds, so TenantID is cleared each time to make a missing
    // tenantid show as empty.
    GUserInfo.TenantID.clear();
    bool Answered = !C.Answered;
    EXPECT_EQ(TLoginAction::Login(Answered), C.Result) << C.Body;
    EXPECT_EQ(Answered, C.Answered) << C.Body;
    EXPECT_EQ(GUserInfo.Logined, C.Result) << C.Body;
    EXPECT_EQ(GUserInfo.TenantID, C.TenantID) << C.Body;
  }
}

TEST_F(LoginTest, IndicatorServerDownIsNotAnswered) {
  // The account server stays reachable, so steps one and two run, as its two recorded requests
  // show, before step three fails to connect.
  WriteSettings(Account.BaseURL(), "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/brant/");
  bool Answered = true;
  EXPECT_FALSE(TLoginAction::Login(Answered));
  EXPECT_FALSE(Answered);
  EXPECT_FALSE(GUserInfo.Logined);
  EXPECT_EQ(Account.Requests().size(), 2u);
}

// The three logins ask their paths with one slash after each server's
// address, whichever way the settings file writes the two addresses.
TEST_F(LoginTest, EveryAddressHasOneSlashAfterTheServers) {
  // Four combinations: the account address with and without a trailing slash, and the brant root
  // with and without one.
  for (const char* AccountEnd : {"", "/"})
    for (const char* BrantRoot : {"/brant/", "/brant"}) {
      SCOPED_TRACE(std::string(AccountEnd) + " " + BrantRoot);
      WriteSettings(Account.BaseURL() + AccountEnd, Indicator.BaseURL() + BrantRoot);
      Account.ClearRequests();
      Indicator.ClearRequests();
      bool Answered = false;
      ASSERT_TRUE(TLoginAction::Login(Answered)) << TOstraSysUtils::GetLastRequestError();
      auto A = Account.Requests();
      ASSERT_EQ(A.size(), 2u);
      EXPECT_EQ(A[0].Target, "/oauth2/token");
      EXPECT_EQ(A[1].Target, "/account/userinfo?access_token=tok.123");
      auto I = Indicator.Requests();
      ASSERT_EQ(I.size(), 1u);
      EXPECT_EQ(I[0].Target, "/brant/login!loginyun.do");
    }
}
