#include "OstraHttp.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>

#include "DynLib.h"
#include "OstraUtils.h"
#include "SysUtils.h"

namespace {

std::mutex GCAFileLock;
std::string GCAFile;

const char* const kCancelledText = "请求已取消";

// How long a request waits for its server between two looks at its cancel
// check: what a cancel or a closing window waits at most.
constexpr int kCancelPollMs = 100;

// libcurl and the TLS, LDAP and Kerberos libraries behind it are loaded with
// the first request, not with the program: most starts send none before the
// window is up, and loading them costs more than the window's own libraries.
struct TCurlLibrary {
  CURLcode (*GlobalInit)(long) = nullptr;
  CURL* (*EasyInit)() = nullptr;
  CURLcode (*EasySetopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*EasyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
  void (*EasyCleanup)(CURL*) = nullptr;
  CURLM* (*MultiInit)() = nullptr;
  CURLMcode (*MultiAddHandle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*MultiRemoveHandle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*MultiPerform)(CURLM*, int*) = nullptr;
  CURLMcode (*MultiPoll)(CURLM*, curl_waitfd*, unsigned, int, int*) = nullptr;
  CURLMsg* (*MultiInfoRead)(CURLM*, int*) = nullptr;
  CURLMcode (*MultiCleanup)(CURLM*) = nullptr;
  curl_slist* (*SlistAppend)(curl_slist*, const char*) = nullptr;
  void (*SlistFreeAll)(curl_slist*) = nullptr;
  std::string Error;  // why the library is unusable; empty when it is
};

template <class F>
bool Resolve(HMODULE Module, const char* Name, F& Function, std::string& Error) {
  Function = reinterpret_cast<F>(GetProcAddress(Module, Name));
  if (!Function && Error.empty()) Error = GetLastLoadError();
  return Function != nullptr;
}

// Loaded and initialised once; never unloaded (its TLS library keeps state
// until the process ends).
const TCurlLibrary& Curl() {
  static const TCurlLibrary Library = [] {
    TCurlLibrary L;
    HMODULE Module = LoadLibrary("libcurl.so.4");
    if (!Module) {
      L.Error = "HTTP 客户端库 libcurl 无法加载：" + GetLastLoadError();
      return L;
    }
    std::string Missing;
    bool All = Resolve(Module, "curl_global_init", L.GlobalInit, Missing) &&
               Resolve(Module, "curl_easy_init", L.EasyInit, Missing) &&
               Resolve(Module, "curl_easy_setopt", L.EasySetopt, Missing) &&
               Resolve(Module, "curl_easy_getinfo", L.EasyGetinfo, Missing) &&
               Resolve(Module, "curl_easy_cleanup", L.EasyCleanup, Missing) &&
               Resolve(Module, "curl_multi_init", L.MultiInit, Missing) &&
               Resolve(Module, "curl_multi_add_handle", L.MultiAddHandle, Missing) &&
               Resolve(Module, "curl_multi_remove_handle", L.MultiRemoveHandle, Missing) &&
               Resolve(Module, "curl_multi_perform", L.MultiPerform, Missing) &&
               Resolve(Module, "curl_multi_poll", L.MultiPoll, Missing) &&
               Resolve(Module, "curl_multi_info_read", L.MultiInfoRead, Missing) &&
               Resolve(Module, "curl_multi_cleanup", L.MultiCleanup, Missing) &&
               Resolve(Module, "curl_slist_append", L.SlistAppend, Missing) &&
               Resolve(Module, "curl_slist_free_all", L.SlistFreeAll, Missing);
    if (!All) {
      L.Error = "HTTP 客户端库 libcurl 不完整：" + Missing;
      return L;
    }
    if (L.GlobalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) L.Error = "HTTP 客户端库 libcurl 无法初始化";
    return L;
  }();
  return Library;
}

struct TBodySink {
  std::string* Body;
  int64_t Max;
  bool Overflow = false;
};

size_t WriteBody(char* Data, size_t Size, size_t Count, void* User) {
  auto* Sink = static_cast<TBodySink*>(User);
  const size_t N = Size * Count;
  // Whatever the server announced, what arrives counts.
  if (int64_t(Sink->Body->size() + N) > Sink->Max) {
    Sink->Overflow = true;
    return 0;  // ends the transfer
  }
  Sink->Body->append(Data, N);
  return N;
}

size_t WriteHeader(char* Data, size_t Size, size_t Count, void* User) {
  std::string Line(Data, Size * Count);
  // A new status line starts each response (a "100 Continue" comes first).
  if (Line.compare(0, 5, "HTTP/") == 0) {
    while (!Line.empty() && (Line.back() == '\r' || Line.back() == '\n')) Line.pop_back();
    *static_cast<std::string*>(User) = Line;
  }
  return Size * Count;
}

struct TCurlHandles {
  CURL* Curl = nullptr;
  CURLM* Multi = nullptr;
  bool Added = false;
  curl_slist* Headers = nullptr;
  ~TCurlHandles() {
    if (Added) ::Curl().MultiRemoveHandle(Multi, Curl);
    if (Multi) ::Curl().MultiCleanup(Multi);
    if (Headers) ::Curl().SlistFreeAll(Headers);
    if (Curl) ::Curl().EasyCleanup(Curl);
  }
};

// The cancel scope of this thread that holds (the innermost).
thread_local THttpCancelScope* GCancelScope = nullptr;

// The transport's reason in the user's words, for the brackets after the
// sentence; libcurl's own text is English and stays out of what the user
// reads. The number helps whoever has to look deeper.
std::string TransportReasonText(CURLcode Code) {
  switch (Code) {
    case CURLE_OPERATION_TIMEDOUT:
      return "等待超时";
    case CURLE_COULDNT_CONNECT:
      return "连接被拒绝或无法建立";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "无法解析服务器名称";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "无法解析代理服务器名称";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "服务器证书未通过验证";
    case CURLE_SSL_CACERT_BADFILE:
      return "无法读取证书文件";
    case CURLE_SSL_CERTPROBLEM:
      return "证书有问题";
    case CURLE_SSL_CONNECT_ERROR:
      return "安全连接握手失败";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "不支持的协议";
    case CURLE_URL_MALFORMAT:
      return "地址格式错误";
    case CURLE_GOT_NOTHING:
      return "服务器没有返回任何数据";
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return "连接中途断开";
    default:
      return Format("网络传输错误，代码 %d", int(Code));
  }
}

// The user reads what went wrong and what to do, with the transport's
// reason in brackets.
// Connected: the server took the connection, so that a time-out means it
// did not answer rather than that it could not be reached.
std::string TransportFailureText(CURLcode Code, bool Connected, const std::string& Address) {
  const char* What;
  if (Code == CURLE_OPERATION_TIMEDOUT && Connected)
    return Format("服务器没有响应：已连上 %s，但它长时间没有发来数据，请稍后再试", Address.c_str()) + "（" +
           TransportReasonText(Code) + "）";
  switch (Code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      What = "找不到服务器 %s，请检查网络连接和设置文件中的服务器地址";
      break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
      What = "无法连接服务器 %s，请检查网络连接和设置文件中的服务器地址，稍后再试";
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      What = "无法与服务器 %s 建立安全连接，请检查设置文件中的证书文件和服务器地址";
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      What = "服务器地址 %s 无效，请检查设置文件中的服务器地址";
      break;
    default:
      What = "与服务器 %s 的通信中断，请检查网络连接后再试";
      break;
  }
  return Format(What, Address.c_str()) + "（" + TransportReasonText(Code) + "）";
}

}  // namespace

void SetHttpsCAFile(const std::string& FileName) {
  std::lock_guard<std::mutex> Lock(GCAFileLock);
  GCAFile = FileName;
}

std::string GetHttpsCAFile() {
  std::lock_guard<std::mutex> Lock(GCAFileLock);
  return GCAFile;
}

THttpCancelScope::THttpCancelScope(std::function<bool()> Cancelled)
    : FCancelled(std::move(Cancelled)), FOuter(GCancelScope) {
  GCancelScope = this;
}

THttpCancelScope::~THttpCancelScope() { GCancelScope = FOuter; }

std::string URLWithoutQuery(const std::string& URL) { return URL.substr(0, URL.find_first_of("?#")); }

std::string JoinURL(const std::string& Base, const std::string& Path) {
  size_t End = Base.find_last_not_of('/');
  size_t Start = Path.find_first_not_of('/');
  return Base.substr(0, End == std::string::npos ? 0 : End + 1) + "/" +
         (Start == std::string::npos ? std::string() : Path.substr(Start));
}

THttpResponse HttpRequest(const THttpRequest& Request) {
  THttpResponse Response;
  const TCurlLibrary& Lib = Curl();
  if (!Lib.Error.empty()) {
    Response.Error = Lib.Error;
    return Response;
  }
  THttpCancelScope* const Scope = GCancelScope;
  auto CancelRequested = [Scope] { return Scope && Scope->FCancelled && Scope->FCancelled(); };
  CURL* C = nullptr;
  auto NoteLeft = [&] {
    long Sent = 0;
    curl_off_t BodySent = 0;
    Lib.EasyGetinfo(C, CURLINFO_REQUEST_SIZE, &Sent);
    Lib.EasyGetinfo(C, CURLINFO_SIZE_UPLOAD_T, &BodySent);
    const size_t Body = Request.Method == "POST" ? Request.Body.size() : 0;
    Response.Left = Sent > 0 && BodySent >= curl_off_t(Body);
  };
  auto GiveUp = [&] {
    if (C) NoteLeft();
    Response.Body.clear();
    Response.Cancelled = true;
    Response.Error = kCancelledText;
    Scope->FHasCancelled = true;
    return Response;
  };
  if (CancelRequested()) return GiveUp();
  int64_t MaxBody = Request.MaxBodyBytes;
  int Timeout = Request.TimeoutSeconds;
  if (MaxBody <= 0 || Timeout <= 0) {
    THttpLimits Limits;
    try {
      Limits = TBrantInfo::GetHttpLimits();
    } catch (const Exception&) {
      // A settings file that cannot be read bounds nothing less: the defaults hold.
    }
    if (MaxBody <= 0) MaxBody = Limits.MaxReplyBytes;
    if (Timeout <= 0) Timeout = Limits.TimeoutSeconds;
  }
  TBodySink Sink{&Response.Body, MaxBody};
  TCurlHandles H;
  H.Curl = Lib.EasyInit();
  if (!H.Curl) {
    Response.Error = "HTTP 客户端库 libcurl 无法建立请求，请重新启动程序后再试";
    return Response;
  }
  C = H.Curl;
  Lib.EasySetopt(C, CURLOPT_URL, Request.URL.c_str());
  Lib.EasySetopt(C, CURLOPT_PROTOCOLS_STR, "http,https");
  Lib.EasySetopt(C, CURLOPT_NOSIGNAL, 1L);
  Lib.EasySetopt(C, CURLOPT_FOLLOWLOCATION, 0L);
  Lib.EasySetopt(C, CURLOPT_FORBID_REUSE, 1L);
  Lib.EasySetopt(C, CURLOPT_FRESH_CONNECT, 1L);
  Lib.EasySetopt(C, CURLOPT_CONNECTTIMEOUT, 15L);
  // A stalled server ends the request instead of holding a job forever.
  Lib.EasySetopt(C, CURLOPT_LOW_SPEED_LIMIT, 1L);
  Lib.EasySetopt(C, CURLOPT_LOW_SPEED_TIME, long(Request.StallSeconds > 0 ? Request.StallSeconds : 120));
  Lib.EasySetopt(C, CURLOPT_TIMEOUT_MS, long(Timeout) * 1000L);
  // An announced length past the bound is refused before the body comes.
  Lib.EasySetopt(C, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(MaxBody));
  Lib.EasySetopt(C, CURLOPT_WRITEFUNCTION, WriteBody);
  Lib.EasySetopt(C, CURLOPT_WRITEDATA, &Sink);
  Lib.EasySetopt(C, CURLOPT_HEADERFUNCTION, WriteHeader);
  Lib.EasySetopt(C, CURLOPT_HEADERDATA, &Response.StatusLine);
  std::string CAFile = GetHttpsCAFile();
  if (!CAFile.empty()) Lib.EasySetopt(C, CURLOPT_CAINFO, CAFile.c_str());
  if (!Request.UserName.empty()) {
    Lib.EasySetopt(C, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
    Lib.EasySetopt(C, CURLOPT_USERNAME, Request.UserName.c_str());
    Lib.EasySetopt(C, CURLOPT_PASSWORD, Request.Password.c_str());
  }
  H.Headers = Lib.SlistAppend(H.Headers, "Connection: close");
  // The servers do not answer "100 Continue"; waiting for it only delays.
  H.Headers = Lib.SlistAppend(H.Headers, "Expect:");
  for (const auto& [Name, Value] : Request.Headers)
    H.Headers = Lib.SlistAppend(H.Headers, (Name + ": " + Value).c_str());
  Lib.EasySetopt(C, CURLOPT_HTTPHEADER, H.Headers);
  if (Request.Method == "POST") {
    Lib.EasySetopt(C, CURLOPT_POST, 1L);
    Lib.EasySetopt(C, CURLOPT_POSTFIELDS, Request.Body.data());
    Lib.EasySetopt(C, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(Request.Body.size()));
  } else {
    Lib.EasySetopt(C, CURLOPT_HTTPGET, 1L);
  }
  const auto Started = std::chrono::steady_clock::now();
  // Driven step by step rather than in one blocking call, so that the
  // cancel check is asked while the server keeps silent too.
  H.Multi = Lib.MultiInit();
  if (!H.Multi || Lib.MultiAddHandle(H.Multi, C) != CURLM_OK) {
    Response.Error = "HTTP 客户端库 libcurl 无法建立请求，请重新启动程序后再试";
    return Response;
  }
  H.Added = true;
  CURLcode Code = CURLE_OK;
  for (;;) {
    int Running = 0;
    if (Lib.MultiPerform(H.Multi, &Running) != CURLM_OK) {
      Code = CURLE_FAILED_INIT;
      break;
    }
    if (Running == 0) {
      int Left = 0;
      Code = CURLE_GOT_NOTHING;
      while (CURLMsg* Msg = Lib.MultiInfoRead(H.Multi, &Left))
        if (Msg->msg == CURLMSG_DONE && Msg->easy_handle == C) Code = Msg->data.result;
      break;
    }
    if (CancelRequested()) return GiveUp();
    Lib.MultiPoll(H.Multi, nullptr, 0, Scope ? kCancelPollMs : 1000, nullptr);
  }
  if (Code != CURLE_OK) {
    NoteLeft();
    Response.Body.clear();
    const auto Elapsed = std::chrono::steady_clock::now() - Started;
    if (Sink.Overflow || Code == CURLE_FILESIZE_EXCEEDED)
      Response.Error = Format("服务器对 %s 的应答超过 %lld 字节的上限，已中止", URLWithoutQuery(Request.URL).c_str(),
                              static_cast<long long>(MaxBody));
    else if (Code == CURLE_OPERATION_TIMEDOUT &&
             Elapsed + std::chrono::milliseconds(200) >= std::chrono::seconds(Timeout))
      Response.Error =
          Format("对 %s 的请求超过 %d 秒仍未完成，已中止", URLWithoutQuery(Request.URL).c_str(), Timeout);
    else {
      curl_off_t Connected = 0;
      Lib.EasyGetinfo(C, CURLINFO_CONNECT_TIME_T, &Connected);
      Response.Error = TransportFailureText(Code, Connected > 0, URLWithoutQuery(Request.URL));
    }
    return Response;
  }
  Lib.EasyGetinfo(C, CURLINFO_RESPONSE_CODE, &Response.Status);
  Response.Received = true;
  Response.Left = true;
  return Response;
}

std::string HttpFailureText(const THttpResponse& Response, const std::string& URL) {
  if (!Response.Received) return Response.Error;
  // The server's status line is its own English: the user reads what it
  // means and what to do, the line itself only in brackets.
  const std::string Server = URL.empty() ? std::string("服务器") : "服务器 " + URLWithoutQuery(URL) + " ";
  const long S = Response.Status;
  const char* What;
  if (S >= 500)
    What = "%s出错，未能处理请求，请稍后再试";
  else if (S == 404 || S == 410)
    What = "%s上没有所请求的服务，请检查设置文件中的服务器地址";
  else if (S == 401 || S == 403)
    What = "%s拒绝了请求，请重新登录后再试";
  else if (S >= 300 && S < 400)
    What = "%s要求转到别的地址，请检查设置文件中的服务器地址";
  else
    What = "%s没有接受请求，请稍后再试";
  const std::string Line = Response.StatusLine.empty() ? Format("HTTP %ld", S) : Response.StatusLine;
  return Format(What, Server.c_str()) + "（" + Line + "）";
}
