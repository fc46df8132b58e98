// The one HTTP client of the program (libcurl): plain HTTP to the indicator
// server and HTTPS to the account server go through the same routine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct THttpRequest {
  std::string Method = "GET";  // "GET" or "POST"
  std::string URL;
  std::string Body;  // POST only; sent as the bytes it holds
  std::vector<std::pair<std::string, std::string>> Headers;
  // HTTP Basic authentication when UserName is not empty.
  std::string UserName;
  std::string Password;
  // A longer answer body, or a request that takes longer from start to end,
  // fails the request. 0 takes the settings file's value.
  int64_t MaxBodyBytes = 0;
  int TimeoutSeconds = 0;
  // Nothing arriving for this long once the server has taken the
  // connection fails the request as unanswered. 0: two minutes.
  int StallSeconds = 0;
};

struct THttpResponse {
  // A response arrived (whatever its status). False: the transport failed
  // and Error holds its message.
  bool Received = false;
  long Status = 0;
  // "HTTP/1.1 400 Bad Request" as the server sent it (without the line end).
  std::string StatusLine;
  std::string Body;
  std::string Error;
  // The request was given up because its thread's cancel check said so
  // (Received is false then).
  bool Cancelled = false;
  // All of the request went out: its server may have acted on it even when
  // no answer came. False when it was given up or failed before that (a
  // server does not act on a request it got only part of).
  bool Left = false;
};

// Each call uses a client of its own: no connection reuse, no cookies, no
// redirects followed. Never raises for transport failures. An answer past
// the size bound or a request past the time bound is a transport failure
// whose message names the URL without its query (which may carry a token).
THttpResponse HttpRequest(const THttpRequest& Request);

// While it lives, the requests of the thread that made it end early, as
// cancelled, once Cancelled answers true: it is asked before a request
// starts and then about ten times a second while the request runs, whether
// the server answers or not. Scopes nest; the innermost holds.
class THttpCancelScope {
public:
  explicit THttpCancelScope(std::function<bool()> Cancelled);
  ~THttpCancelScope();
  THttpCancelScope(const THttpCancelScope&) = delete;
  THttpCancelScope& operator=(const THttpCancelScope&) = delete;
  // Whether a request of this scope ended as cancelled.
  bool HasCancelled() const { return FHasCancelled; }

private:
  friend THttpResponse HttpRequest(const THttpRequest& Request);
  std::function<bool()> FCancelled;
  THttpCancelScope* FOuter;
  bool FHasCancelled = false;
};

// A certificate authority file trusted for HTTPS besides the system's store
// (a private authority such as the local test server's); "" for none.
void SetHttpsCAFile(const std::string& FileName);
std::string GetHttpsCAFile();

// The response as a failure text in the user's words: the transport's
// message, or what the status means (naming URL, without its query, when
// given) with the server's status line in brackets.
std::string HttpFailureText(const THttpResponse& Response, const std::string& URL = "");

// The URL up to its query or fragment: what a message may show of it.
std::string URLWithoutQuery(const std::string& URL);

// A server address from the settings file's base and a path below it, with
// exactly one slash between them: the settings file may write the base with
// or without its closing slash, and some paths begin with one.
std::string JoinURL(const std::string& Base, const std::string& Path);
