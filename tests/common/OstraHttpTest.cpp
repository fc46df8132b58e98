#include "OstraHttp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "OstraUtils.h"
#include "PathUtils.h"
#include "TestServer.h"
#include "TestSupport.h"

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

// Only a 2xx answer is a success; the failure text says in the user's words
// what happened at which address, the server's own status line only in
// brackets at its end.
TEST_F(HttpTest, StatusDecidesSuccess) {
  struct {
    int Status;
    bool Ok;
    const char* Told;
  } Cases[] = {
      {200, true, ""},
      {204, true, ""},
      {302, false, "要求转到别的地址，请检查设置文件中的服务器地址（HTTP/1.1 302 Found）"},
      {400, false, "没有接受请求，请稍后再试（HTTP/1.1 400 Bad Request）"},
      {403, false, "拒绝了请求，请重新登录后再试（HTTP/1.1 403 Forbidden）"},
      {404, false, "上没有所请求的服务，请检查设置文件中的服务器地址（HTTP/1.1 404 Not Found）"},
      {500, false, "出错，未能处理请求，请稍后再试（HTTP/1.1 500 Internal Server Error）"},
      {503, false, "出错，未能处理请求，请稍后再试（HTTP/1.1 503 Service Unavailable）"},
  };
  for (const auto& C : Cases) {
    Server.Script("GET", "/s", {C.Status, "body"});
    Server.Script("POST", "/s", {C.Status, "body"});
    std::vector<std::string> Lines;
    TOstraSysUtils::SetLastRequestError("");
    EXPECT_EQ(TOstraSysUtils::HttpGet(Server.BaseURL() + "/s?token=secret", Lines), C.Ok) << C.Status;
    if (!C.Ok) {
      EXPECT_TRUE(Lines.empty());
      EXPECT_EQ(TOstraSysUtils::GetLastRequestError(), "服务器 " + Server.BaseURL() + "/s " + C.Told);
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
  // A Chinese sentence naming the server and what to do; the library's own
  // words only in brackets at the end.
  const std::string Sentence = "无法连接服务器 " + Request.URL + "，请检查网络连接和设置文件中的服务器地址，稍后再试（";
  EXPECT_EQ(R.Error.substr(0, Sentence.size()), Sentence) << R.Error;
  EXPECT_EQ(R.Error.substr(R.Error.size() - 3), "）") << R.Error;
  EXPECT_EQ(TOstraSysUtils::GetLastRequestError().substr(0, Sentence.size()), Sentence);
}

TEST_F(HttpTest, OnlyHttpAndHttpsAreSpoken) {
  THttpRequest Request;
  Request.URL = "file:///etc/passwd";
  THttpResponse R = HttpRequest(Request);
  EXPECT_FALSE(R.Received);
  EXPECT_TRUE(R.Body.empty());
  EXPECT_EQ(R.Error.rfind("服务器地址 file:///etc/passwd 无效，请检查设置文件中的服务器地址（", 0), 0u) << R.Error;
}

// Every way a request meets a transport failure is told wholly in Chinese:
// the sentence names the address and what to do, and the reason in brackets
// is the user's words too, never the library's English.
TEST_F(HttpTest, ATransportFailureIsToldInChineseWithItsReason) {
  TTempDir Dir;
  TTestServer Tls(Dir / "tls.pem");
  Tls.Start();
  TScriptedReply Silent{200, "late"};
  Silent.Held = true;
  Server.Script("GET", "/silent", Silent);
  const std::string Down = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/x";
  struct {
    std::string URL;
    const char* Before;  // the message up to the address
    const char* After;   // and on from it up to the first comma
    const char* Reason;
  } const Cases[] = {
      {Server.BaseURL() + "/silent", "服务器没有响应：已连上 ", "，但它长时间没有发来数据", "（等待超时）"},
      {Down, "无法连接服务器 ", "，", "（连接被拒绝或无法建立）"},
      {"http://nowhere.invalid/x", "找不到服务器 ", "，", "（无法解析服务器名称）"},
      // A server whose certificate nothing here vouches for.
      {Tls.BaseURL() + "/x", "无法与服务器 ", " 建立安全连接，", "（服务器证书未通过验证）"},
      {"file:///etc/passwd", "服务器地址 ", " 无效，", "（不支持的协议）"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.URL);
    THttpRequest Request;
    Request.URL = C.URL;
    Request.StallSeconds = 1;
    Request.TimeoutSeconds = 60;
    THttpResponse R = HttpRequest(Request);
    Server.Release();
    EXPECT_FALSE(R.Received);
    const std::string Sentence = C.Before + C.URL + C.After;
    EXPECT_EQ(R.Error.substr(0, Sentence.size()), Sentence) << R.Error;
    const std::string Reason = C.Reason;
    ASSERT_GE(R.Error.size(), Reason.size()) << R.Error;
    EXPECT_EQ(R.Error.substr(R.Error.size() - Reason.size()), Reason) << R.Error;
    std::string Rest = R.Error.substr(Sentence.size());
    EXPECT_TRUE(std::none_of(Rest.begin(), Rest.end(), [](char Ch) { return isalpha((unsigned char)Ch); }))
        << "no English after the address: " << R.Error;
  }
}

// One slash at the join of a server's address and a path, whichever way
// the settings file writes the address and whichever way the path starts.
TEST(JoinURL, OneSlashAtTheJoin) {
  struct {
    const char* Base;
    const char* Path;
    const char* Joined;
  } const Cases[] = {
      {"http://h/brant/", "api/x.do?a=1", "http://h/brant/api/x.do?a=1"},
      {"http://h/brant", "api/x.do?a=1", "http://h/brant/api/x.do?a=1"},
      {"http://h/brant/", "/qty/y.do", "http://h/brant/qty/y.do"},
      {"http://h/brant", "/qty/y.do", "http://h/brant/qty/y.do"},
      {"http://h/brant//", "//qty/y.do", "http://h/brant/qty/y.do"},
      {"https://h:8443", "oauth2/token", "https://h:8443/oauth2/token"},
      {"https://h:8443/", "/oauth2/token", "https://h:8443/oauth2/token"},
      // Slashes inside the path or its query are the path's own.
      {"http://h/b/", "a//b?u=http://x/", "http://h/b/a//b?u=http://x/"},
  };
  for (const auto& C : Cases) EXPECT_EQ(JoinURL(C.Base, C.Path), C.Joined) << C.Base << " + " << C.Path;
}

// A server that has taken the connection and then keeps silent, from the
// start or in the middle of its answer, is not answering: neither a server
// that cannot be reached nor a request past its whole bound.
TEST_F(HttpTest, AServerThatTakesTheConnectionAndKeepsSilentIsNotAnswering) {
  TScriptedReply Silent{200, "0123456789"};
  Silent.Held = true;
  TScriptedReply Midway{200, "0123456789"};
  Midway.StallAfterBytes = 4;
  for (const auto& [Path, Reply] : {std::pair{"/silent", Silent}, std::pair{"/midway", Midway}}) {
    SCOPED_TRACE(Path);
    Server.Script("GET", Path, Reply);
    THttpRequest Request;
    Request.URL = Server.BaseURL() + Path + "?token=secret";
    Request.StallSeconds = 1;
    Request.TimeoutSeconds = 60;
    THttpResponse R = HttpRequest(Request);
    Server.Release();
    EXPECT_FALSE(R.Received);
    EXPECT_FALSE(R.Cancelled);
    const std::string Sentence = "服务器没有响应：已连上 " + Server.BaseURL() + Path + "，但它长时间没有发来数据，请稍后再试（";
    EXPECT_EQ(R.Error.substr(0, Sentence.size()), Sentence) << R.Error;
    EXPECT_EQ(R.Error.find("secret"), std::string::npos) << R.Error;
  }
}

// A request waiting for a silent server looks at its thread's cancel check
// while it waits and gives up soon after it answers true; a request made
// after that does not go out, and a check that stays false cancels nothing.
TEST_F(HttpTest, ACancelEndsARequestWaitingForASilentServerAtOnce) {
  TScriptedReply Silent{200, "late"};
  Silent.Held = true;
  TScriptedReply Midway{200, "0123456789"};
  Midway.StallAfterBytes = 4;
  Server.Script("GET", "/silent", Silent);
  Server.Script("GET", "/midway", Midway);
  Server.Script("GET", "/quick", {200, "quick"});
  for (const char* Path : {"/silent", "/midway"}) {
    SCOPED_TRACE(Path);
    Server.ClearRequests();
    std::atomic<bool> Cancel{false};
    THttpCancelScope Scope([&] { return Cancel.load(); });
    // Set once the server holds the request, by another thread as the
    // window's Cancel button does.
    std::thread Canceller([&] {
      while (Server.HeldReplies() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Cancel = true;
    });
    THttpRequest Request;
    Request.URL = Server.BaseURL() + Path;
    const auto Started = std::chrono::steady_clock::now();
    THttpResponse R = HttpRequest(Request);
    const auto Took = std::chrono::steady_clock::now() - Started;
    Canceller.join();
    Server.Release();
    EXPECT_TRUE(R.Cancelled);
    EXPECT_FALSE(R.Received);
    EXPECT_TRUE(R.Body.empty());
    EXPECT_EQ(R.Error, "请求已取消");
    EXPECT_TRUE(Scope.HasCancelled());
    // Without the cancel the stall guard would end it after two minutes.
    EXPECT_LT(Took, std::chrono::seconds(20));
    Request.URL = Server.BaseURL() + "/quick";
    EXPECT_TRUE(HttpRequest(Request).Cancelled);
    EXPECT_EQ(Server.Requests().size(), 1u);
  }
  THttpCancelScope Never([] { return false; });
  THttpRequest Request;
  Request.URL = Server.BaseURL() + "/quick";
  THttpResponse R = HttpRequest(Request);
  EXPECT_TRUE(R.Received);
  EXPECT_EQ(R.Body, "quick");
  EXPECT_FALSE(Never.HasCancelled());
}

namespace {

// A program folder whose settings file bounds answers to 64 KiB and requests
// to two seconds.
class BoundedHttpTest : public HttpTest {
protected:
  void SetUp() override {
    HttpTest::SetUp();
    TOstraSysUtils::SetProgramDir(Program.Path());
    ForceDirectories(TOstraSysUtils::GetSystemDir());
    WriteWholeFile(TOstraSysUtils::GetBrantInfoFile(), "[Http]\r\nMaxReplySize=65536\r\nRequestTimeout=2\r\n");
  }
  void TearDown() override { TOstraSysUtils::SetProgramDir(""); }
  TTempDir Program;
};

}  // namespace

TEST_F(BoundedHttpTest, LimitsComeFromTheSettingsFile) {
  struct {
    const char* File;
    int64_t Size;
    int Seconds;
  } Cases[] = {
      {nullptr, 64LL << 20, 600},
      {"[Http]\r\nMaxReplySize=1000\r\nRequestTimeout=5\r\n", 1000, 5},
      {"[Http]\r\nMaxReplySize=0\r\nRequestTimeout=-3\r\n", 64LL << 20, 600},
      {"[Http]\r\nMaxReplySize=many\r\n", 64LL << 20, 600},
  };
  for (const auto& C : Cases) {
    if (C.File)
      WriteWholeFile(TOstraSysUtils::GetBrantInfoFile(), C.File);
    else
      DeleteFile(TOstraSysUtils::GetBrantInfoFile());
    THttpLimits L = TBrantInfo::GetHttpLimits();
    EXPECT_EQ(L.MaxReplyBytes, C.Size) << (C.File ? C.File : "no file");
    EXPECT_EQ(L.TimeoutSeconds, C.Seconds) << (C.File ? C.File : "no file");
  }
}

// A faulty server can neither make a job allocate without end nor hold it
// forever: past either bound the request fails, and the message names the
// address without its query, which may carry a token.
TEST_F(BoundedHttpTest, AnswersPastTheirBoundsFailNamingTheAddress) {
  TScriptedReply Announced{200, std::string(65537, 'a')};
  TScriptedReply Endless{200, std::string(4096, 'b')};
  Endless.Streamed = Endless.Endless = true;
  // One byte every 300 ms never trips the stall guard, only the whole bound.
  TScriptedReply Trickle{200, "c"};
  Trickle.Streamed = Trickle.Endless = true;
  Trickle.PieceSize = 1;
  Trickle.PauseMs = 300;
  struct {
    const char* Path;
    TScriptedReply Reply;
    const char* Expected;
  } Cases[] = {
      {"/announced", Announced, "超过 65536 字节的上限"},
      {"/endless", Endless, "超过 65536 字节的上限"},
      {"/trickle", Trickle, "超过 2 秒仍未完成"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Path);
    Server.Script("GET", C.Path, C.Reply);
    Server.Script("POST", C.Path, C.Reply);
    std::string URL = Server.BaseURL() + C.Path;
    auto Started = std::chrono::steady_clock::now();
    std::vector<std::string> Lines;
    EXPECT_FALSE(TOstraSysUtils::HttpGet(URL + "?access_token=secret", Lines));
    EXPECT_LT(std::chrono::steady_clock::now() - Started, std::chrono::seconds(10));
    std::string Error = TOstraSysUtils::GetLastRequestError();
    EXPECT_NE(Error.find(C.Expected), std::string::npos) << Error;
    EXPECT_NE(Error.find(URL), std::string::npos) << Error;
    EXPECT_EQ(Error.find("secret"), std::string::npos) << Error;
    TMemoryStream Response;
    EXPECT_FALSE(TOstraSysUtils::HttpPost(URL, "a=1", &Response));
    EXPECT_EQ(Response.GetSize(), 0);
    EXPECT_NE(TOstraSysUtils::GetLastRequestError().find(C.Expected), std::string::npos);
  }
  // Up to the bound, streamed or not, an answer is whole.
  TScriptedReply Full{200, std::string(65536, 'd')};
  Server.Script("GET", "/full", Full);
  Full.Streamed = true;
  Server.Script("GET", "/fullstream", Full);
  for (const char* Path : {"/full", "/fullstream"}) {
    THttpRequest Request;
    Request.URL = Server.BaseURL() + Path;
    THttpResponse R = HttpRequest(Request);
    EXPECT_TRUE(R.Received) << Path << R.Error;
    EXPECT_EQ(R.Body.size(), 65536u) << Path;
  }
}
