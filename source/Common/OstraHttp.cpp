#include "OstraHttp.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>

#include "OstraUtils.h"
#include "SysUtils.h"

namespace {

std::mutex GCAFileLock;
std::string GCAFile;

void GlobalInit() {
  static std::once_flag Once;
  std::call_once(Once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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
  curl_slist* Headers = nullptr;
  ~TCurlHandles() {
    if (Headers) curl_slist_free_all(Headers);
    if (Curl) curl_easy_cleanup(Curl);
  }
};

}  // namespace

void SetHttpsCAFile(const std::string& FileName) {
  std::lock_guard<std::mutex> Lock(GCAFileLock);
  GCAFile = FileName;
}

std::string GetHttpsCAFile() {
  std::lock_guard<std::mutex> Lock(GCAFileLock);
  return GCAFile;
}

std::string URLWithoutQuery(const std::string& URL) { return URL.substr(0, URL.find_first_of("?#")); }

THttpResponse HttpRequest(const THttpRequest& Request) {
  GlobalInit();
  THttpResponse Response;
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
  H.Curl = curl_easy_init();
  if (!H.Curl) {
    Response.Error = "HTTP client could not be created";
    return Response;
  }
  char ErrorBuffer[CURL_ERROR_SIZE] = {};
  CURL* C = H.Curl;
  curl_easy_setopt(C, CURLOPT_URL, Request.URL.c_str());
  curl_easy_setopt(C, CURLOPT_ERRORBUFFER, ErrorBuffer);
  curl_easy_setopt(C, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(C, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(C, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(C, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(C, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(C, CURLOPT_CONNECTTIMEOUT, 15L);
  // A stalled server ends the request instead of holding a job forever.
  curl_easy_setopt(C, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(C, CURLOPT_LOW_SPEED_TIME, 120L);
  curl_easy_setopt(C, CURLOPT_TIMEOUT_MS, long(Timeout) * 1000L);
  // An announced length past the bound is refused before the body comes.
  curl_easy_setopt(C, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(MaxBody));
  curl_easy_setopt(C, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(C, CURLOPT_WRITEDATA, &Sink);
  curl_easy_setopt(C, CURLOPT_HEADERFUNCTION, WriteHeader);
  curl_easy_setopt(C, CURLOPT_HEADERDATA, &Response.StatusLine);
  std::string CAFile = GetHttpsCAFile();
  if (!CAFile.empty()) curl_easy_setopt(C, CURLOPT_CAINFO, CAFile.c_str());
  if (!Request.UserName.empty()) {
    curl_easy_setopt(C, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
    curl_easy_setopt(C, CURLOPT_USERNAME, Request.UserName.c_str());
    curl_easy_setopt(C, CURLOPT_PASSWORD, Request.Password.c_str());
  }
  H.Headers = curl_slist_append(H.Headers, "Connection: close");
  // The servers do not answer "100 Continue"; waiting for it only delays.
  H.Headers = curl_slist_append(H.Headers, "Expect:");
  for (const auto& [Name, Value] : Request.Headers)
    H.Headers = curl_slist_append(H.Headers, (Name + ": " + Value).c_str());
  curl_easy_setopt(C, CURLOPT_HTTPHEADER, H.Headers);
  if (Request.Method == "POST") {
    curl_easy_setopt(C, CURLOPT_POST, 1L);
    curl_easy_setopt(C, CURLOPT_POSTFIELDS, Request.Body.data());
    curl_easy_setopt(C, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(Request.Body.size()));
  } else {
    curl_easy_setopt(C, CURLOPT_HTTPGET, 1L);
  }
  const auto Started = std::chrono::steady_clock::now();
  CURLcode Code = curl_easy_perform(C);
  if (Code != CURLE_OK) {
    Response.Body.clear();
    const auto Elapsed = std::chrono::steady_clock::now() - Started;
    if (Sink.Overflow || Code == CURLE_FILESIZE_EXCEEDED)
      Response.Error = Format("服务器对 %s 的应答超过 %lld 字节的上限，已中止", URLWithoutQuery(Request.URL).c_str(),
                              static_cast<long long>(MaxBody));
    else if (Code == CURLE_OPERATION_TIMEDOUT &&
             Elapsed + std::chrono::milliseconds(200) >= std::chrono::seconds(Timeout))
      Response.Error =
          Format("对 %s 的请求超过 %d 秒仍未完成，已中止", URLWithoutQuery(Request.URL).c_str(), Timeout);
    else
      Response.Error = ErrorBuffer[0] ? std::string(ErrorBuffer) : std::string(curl_easy_strerror(Code));
    return Response;
  }
  curl_easy_getinfo(C, CURLINFO_RESPONSE_CODE, &Response.Status);
  Response.Received = true;
  return Response;
}

std::string HttpFailureText(const THttpResponse& Response) {
  if (!Response.Received) return Response.Error;
  if (!Response.StatusLine.empty()) return Response.StatusLine;
  return Format("HTTP status %ld", Response.Status);
}
