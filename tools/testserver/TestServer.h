// A local HTTP server that plays the indicator and account servers: it
// answers from scripted replies and records every request exactly as it
// arrived (raw target, body, headers). It listens on 127.0.0.1 only.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

struct TRecordedRequest {
  std::string Method;
  // The request target as sent: path and query, nothing decoded or merged.
  std::string Target;
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;
  // The first header of that name (ignoring case), or "".
  std::string Header(const std::string& Name) const;
};

struct TScriptedReply {
  int Status = 200;
  std::string Body;
  std::string ContentType = "text/plain; charset=utf-8";
  // A slow server: the reply leaves this long after the request arrived.
  int DelayMs = 0;

  // Streamed: the body goes out in pieces of PieceSize bytes without a
  // length, PauseMs apart; Endless sends it again and again until the
  // client goes away (a faulty or hostile server).
  bool Streamed = false;
  size_t PieceSize = 4096;
  int PauseMs = 0;
  bool Endless = false;

  // A server that keeps silent: the request is taken and nothing goes back
  // until Release (or Stop); then the reply follows as scripted, DelayMs
  // counted from there.
  bool Held = false;
  // With Held: this many requests on this script (counted from the Script
  // call) are answered at once, and the ones after them held; a job's
  // third table, say, held after two went through.
  int HeldAfter = 0;
  // A server that stops in the middle of its answer: the status, the
  // headers and this many bytes of the body go out, then nothing more until
  // Release (or Stop) ends the connection. Negative: not so.
  int StallAfterBytes = -1;
  // With StallAfterBytes: the connection ends as soon as those bytes are
  // out, without waiting for Release (a server that goes away part way
  // through its answer).
  bool HangUp = false;
  // A server that fails part way: this many requests on this script
  // (counted from the Script call) are answered at once with status 200
  // and PassBody, and the ones after them as scripted; a job's third
  // table, say, answered with an error after two went through.
  int PassFirst = 0;
  std::string PassBody{};
};

class TTestServer {
public:
  // Plain HTTP.
  TTestServer();
  // HTTPS with a self-signed certificate for 127.0.0.1 and localhost made
  // now; its PEM is written to CertFile for the client to trust.
  explicit TTestServer(const std::string& CertFile);
  ~TTestServer();
  TTestServer(const TTestServer&) = delete;
  TTestServer& operator=(const TTestServer&) = delete;

  // Binds a free port and serves on a thread of its own.
  void Start();
  void Stop();
  int Port() const { return FPort; }
  // "http://127.0.0.1:<port>" (https for the TLS server), no trailing "/".
  std::string BaseURL() const;

  // The reply for METHOD and the target's path part (before "?"), compared
  // exactly as sent, so "//api/x" and "/api/x" are different paths.
  // Unscripted requests get 404. A Path holding a query ("/x?a=1") matches
  // that whole target only and is tried before the path alone.
  void Script(const std::string& Method, const std::string& Path, TScriptedReply Reply);
  std::vector<TRecordedRequest> Requests() const;
  void ClearRequests();
  // Lets the held and stalled replies go on; how many wait for it now.
  void Release();
  int HeldReplies() const;
  // Told (on a thread of the server) of each held or stalled request once
  // it waits for Release; nullptr: no more. The test learns of the hold as
  // it happens, and must not call the server from Told.
  void OnHold(std::function<void(const TRecordedRequest&)> Told);

private:
  void Install();
  // Tells of Request, then waits for the next Release.
  void Hold(const TRecordedRequest& Request);
  std::function<void(const TRecordedRequest&)> FOnHold;
  std::map<std::pair<std::string, std::string>, int> FUses;
  std::condition_variable FReleased;
  uint64_t FReleases = 0;
  int FHeld = 0;
  bool FStopping = false;
  std::unique_ptr<httplib::Server> FServer;
  bool FTls = false;
  int FPort = 0;
  std::thread FThread;
  mutable std::mutex FLock;
  std::map<std::pair<std::string, std::string>, TScriptedReply> FReplies;
  std::vector<TRecordedRequest> FRequests;
};

// A loopback port that was free a moment ago: nothing listens there, for
// the "server down" cases.
int UnusedLoopbackPort();

// Writes a self-signed certificate and its key (PEM) for 127.0.0.1 and
// localhost; used by the TLS server and by the tool.
void MakeSelfSignedCertificate(const std::string& CertFile, const std::string& KeyFile);
