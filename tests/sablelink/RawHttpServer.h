// A loopback HTTP/1.1 server for requests larger than the shared test
// server takes: that server's HTTP library refuses form bodies above 8 KiB,
// and a whole project's upload is larger. One request per connection;
// replies are scripted by method and path; every request is recorded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestServer.h"

class TRawHttpServer {
public:
  // Port 0 lets the kernel pick a free port, and getsockname reads it back into FPort for BaseURL.
  // The serving thread starts only after listen, so a test can connect as soon as the constructor
  // returns.
  TRawHttpServer() {
    FSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FSocket, reinterpret_cast<sockaddr*>(&A), sizeof A);
    socklen_t L = sizeof A;
    getsockname(FSocket, reinterpret_cast<sockaddr*>(&A), &L);
    FPort = ntohs(A.sin_port);
    listen(FSocket, 8);
    FThread = std::thread([this] { Serve(); });
  }
  // shutdown wakes an accept blocked in Serve, which returns on the negative result. FStop ends
  // the loop between requests, so join waits at most for the request in hand.
  ~TRawHttpServer() {
    FStop = true;
    shutdown(FSocket, SHUT_RDWR);
    close(FSocket);
    FThread.join();
  }
  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(FPort); }
  // Replies are keyed by method and path without the query. Scripting the same pair again replaces
  // the earlier reply. The lock is shared with the serving thread, which reads this map.
  void Script(const std::string& Method, const std::string& Path, TScriptedReply Reply) {
    std::lock_guard<std::mutex> L(FLock);
    FReplies[{Method, Path}] = std::move(Reply);
  }
  // Returns a copy taken under the lock, so the caller can read it while the serving thread keeps
  // appending.
  std::vector<TRecordedRequest> Requests() {
    std::lock_guard<std::mutex> L(FLock);
    return FRequests;
  }

private:
  void Serve() {
    // Bounded: a test makes a handful of requests.
    for (int N = 0; N < 100 && !FStop; ++N) {
      int C = accept(FSocket, nullptr, nullptr);
      if (C < 0) return;
      Handle(C);
      close(C);
    }
  }
  // Reads until the blank line that ends the headers, then takes the body. The body is the bytes
  // already read past that line, plus more reads until Content-Length is reached. Without that
  // header Length stays 0, and the body is only what arrived with the headers.
  void Handle(int C) {
    std::string Data;
    char Buf[65536];
    size_t HeaderEnd;
    while ((HeaderEnd = Data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t K = recv(C, Buf, sizeof Buf, 0);
      if (K <= 0) return;
      Data.append(Buf, size_t(K));
    }
    TRecordedRequest R;
    size_t Sp1 = Data.find(' '), Sp2 = Data.find(' ', Sp1 + 1);
    R.Method = Data.substr(0, Sp1);
    R.Target = Data.substr(Sp1 + 1, Sp2 - Sp1 - 1);
    size_t Length = 0;
    for (size_t P = Data.find("\r\n") + 2; P < HeaderEnd;) {
      size_t E = Data.find("\r\n", P);
      std::string Line = Data.substr(P, E - P);
      size_t Colon = Line.find(':');
      std::string Name = Line.substr(0, Colon), Value = Line.substr(Colon + 1);
      while (!Value.empty() && Value[0] == ' ') Value.erase(0, 1);
      R.Headers.emplace_back(Name, Value);
      if (strcasecmp(Name.c_str(), "Content-Length") == 0) Length = std::stoul(Value);
      P = E + 2;
    }
    R.Body = Data.substr(HeaderEnd + 4);
    while (R.Body.size() < Length) {
      ssize_t K = recv(C, Buf, sizeof Buf, 0);
      if (K <= 0) break;
      R.Body.append(Buf, size_t(K));
    }
    TScriptedReply Reply{404, "", "text/plain"};
    {
      std::lock_guard<std::mutex> L(FLock);
      FRequests.push_back(R);
      // The query is cut off before lookup, so a target of /a.do?x=1 finds the reply scripted for
      // /a.do. An unscripted pair keeps the 404 with an empty body.
      auto It = FReplies.find({R.Method, R.Target.substr(0, R.Target.find('?'))});
      if (It != FReplies.end()) Reply = It->second;
    }
    std::string Out = "HTTP/1.1 " + std::to_string(Reply.Status) + " X\r\nContent-Type: " + Reply.ContentType +
                      "\r\nContent-Length: " + std::to_string(Reply.Body.size()) + "\r\nConnection: close\r\n\r\n" +
                      Reply.Body;
    for (size_t Sent = 0; Sent < Out.size();) {
      // MSG_NOSIGNAL turns a vanished client into an error return here instead of a SIGPIPE that
      // would end the test process.
      ssize_t K = send(C, Out.data() + Sent, Out.size() - Sent, MSG_NOSIGNAL);
      if (K <= 0) break;
      Sent += size_t(K);
    }
  }

  int FSocket = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
  std::mutex FLock;
  std::map<std::pair<std::string, std::string>, TScriptedReply> FReplies;
  std::vector<TRecordedRequest> FRequests;
};
