#include "OstraHttp.h"

#include <gtest/gtest.h>

#include "OstraUtils.h"
#include "TestServer.h"

namespace {

class HttpTest : public ::testing::Test {
protected:
  void SetUp() override { Server.Start(); }
  TTestServer Server;
};

}  // namespace

TEST_F(HttpTest, GetSplitsTheAnswerIntoLines) {
  Server.Script("GET", "/a//b", {200, "one\r\ntwo\nthree\r\n"});
  std::vector<std::string> Lines{"stale"};
  ASSERT_TRUE(TOstraSysUtils::HttpGet(Server.BaseURL() + "/a//b?x=1&y=%2B", Lines));
  EXPECT_EQ(Lines, (std::vector<std::string>{"one", "two", "three"}));
  ASSERT_EQ(Server.Requests().size(), 1u);
  EXPECT_EQ(Server.Requests()[0].Target, "/a//b?x=1&y=%2B");
  EXPECT_EQ(Server.Requests()[0].Method, "GET");
  EXPECT_EQ(Server.Requests()[0].Header("Connection"), "close");
}

TEST_F(HttpTest, PostSendsTheBodyAsItIsAndAppendsTheAnswer) {
  Server.Script("POST", "/p", {200, "answer"});
  TMemoryStream Response;
  Response.WriteString("kept:");
  std::string Body(3000, 'x');
  Body += "&a=b+c%20";
  ASSERT_TRUE(TOstraSysUtils::HttpPost(Server.BaseURL() + "/p", Body, &Response));
  EXPECT_EQ(Response.DataString(), "kept:answer");
  EXPECT_EQ(Server.Requests()[0].Body, Body);
  EXPECT_EQ(Server.Requests()[0].Header("Content-Type"), "application/x-www-form-urlencoded");
}

// Only a 2xx answer is a success; the failure text says what happened.
TEST_F(HttpTest, StatusDecidesSuccess) {
  struct {
    int Status;
    bool Ok;
    const char* ErrorPart;
  } Cases[] = {
      {200, true, ""}, {204, true, ""}, {302, false, "302"}, {400, false, "400"}, {500, false, "500"},
  };
  for (const auto& C : Cases) {
    Server.Script("GET", "/s", {C.Status, "body"});
    Server.Script("POST", "/s", {C.Status, "body"});
    std::vector<std::string> Lines;
    TOstraSysUtils::SetLastRequestError("");
    EXPECT_EQ(TOstraSysUtils::HttpGet(Server.BaseURL() + "/s", Lines), C.Ok) << C.Status;
    if (!C.Ok) {
      EXPECT_TRUE(Lines.empty());
      EXPECT_NE(TOstraSysUtils::GetLastRequestError().find(C.ErrorPart), std::string::npos)
          << TOstraSysUtils::GetLastRequestError();
    }
    TMemoryStream Response;
    EXPECT_EQ(TOstraSysUtils::HttpPost(Server.BaseURL() + "/s", "", &Response), C.Ok) << C.Status;
    EXPECT_EQ(Response.DataString(), C.Ok ? (C.Status == 204 ? "" : "body") : "");
  }
}

TEST_F(HttpTest, RedirectsAreNotFollowed) {
  Server.Script("GET", "/r", {302, ""});
  THttpRequest Request;
  Request.URL = Server.BaseURL() + "/r";
  THttpResponse R = HttpRequest(Request);
  EXPECT_TRUE(R.Received);
  EXPECT_EQ(R.Status, 302);
  EXPECT_EQ(R.StatusLine.substr(0, 12), "HTTP/1.1 302");
  EXPECT_EQ(Server.Requests().size(), 1u);
}

TEST_F(HttpTest, ServerDownIsATransportFailure) {
  int Port = Server.Port();
  Server.Stop();
  std::vector<std::string> Lines;
  TOstraSysUtils::SetLastRequestError("");
  EXPECT_FALSE(TOstraSysUtils::HttpGet("http://127.0.0.1:" + std::to_string(Port) + "/x", Lines));
  EXPECT_NE(TOstraSysUtils::GetLastRequestError(), "");
  THttpRequest Request;
  Request.URL = "http://127.0.0.1:" + std::to_string(Port) + "/x";
  THttpResponse R = HttpRequest(Request);
  EXPECT_FALSE(R.Received);
  EXPECT_TRUE(R.Body.empty());
  EXPECT_NE(R.Error, "");
}

TEST_F(HttpTest, OnlyHttpAndHttpsAreSpoken) {
  THttpRequest Request;
  Request.URL = "file:///etc/passwd";
  THttpResponse R = HttpRequest(Request);
  EXPECT_FALSE(R.Received);
  EXPECT_TRUE(R.Body.empty());
}
