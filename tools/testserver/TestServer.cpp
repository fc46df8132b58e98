#include "TestServer.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace {

// Every setup failure carries this prefix, so a test's error names the server as its source.
[[noreturn]] void Fail(const std::string& What) { throw std::runtime_error("test server: " + What); }

// Lengths must match first; then bytes compare after std::tolower, so "Content-Type" equals
// "content-type".
bool SameTextAscii(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (std::tolower((unsigned char)A[I]) != std::tolower((unsigned char)B[I])) return false;
  return true;
}

// The certificate stands as both subject and issuer in the context, as a self-signed certificate
// needs. X509_add_ext keeps its own copy, so the local extension is freed here.
void AddExtension(X509* Cert, int Nid, const char* Value) {
  X509V3_CTX Ctx;
  X509V3_set_ctx_nodb(&Ctx);
  X509V3_set_ctx(&Ctx, Cert, Cert, nullptr, nullptr, 0);
  X509_EXTENSION* Ext = X509V3_EXT_conf_nid(nullptr, &Ctx, Nid, Value);
  if (!Ext) Fail("certificate extension");
  X509_add_ext(Cert, Ext, -1);
  X509_EXTENSION_free(Ext);
}

// The file is closed before Ok is checked, so a failed write also closes its handle; Write must
// answer true on success.
void WritePem(const std::string& File, bool (*Write)(FILE*, void*), void* Object) {
  FILE* F = std::fopen(File.c_str(), "wb");
  if (!F) Fail("cannot write " + File);
  bool Ok = Write(F, Object);
  std::fclose(F);
  if (!Ok) Fail("cannot write " + File);
}

}  // namespace

void MakeSelfSignedCertificate(const std::string& CertFile, const std::string& KeyFile) {
  EVP_PKEY* Key = EVP_EC_gen("P-256");
  if (!Key) Fail("key generation");
  X509* Cert = X509_new();
  // Version value 2 is X.509 v3, which the extensions below require.
  X509_set_version(Cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(Cert), 1);
  // Valid from an hour back to a week ahead, so the certificate is already valid when the client
  // checks it and lasts through a test run.
  X509_gmtime_adj(X509_getm_notBefore(Cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(Cert), 7L * 24 * 3600);
  X509_set_pubkey(Cert, Key);
  X509_NAME* Name = X509_get_subject_name(Cert);
  X509_NAME_add_entry_by_txt(Name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  X509_set_issuer_name(Cert, Name);
  // CA:TRUE lets the client take this certificate file as its own trusted root.
  AddExtension(Cert, NID_basic_constraints, "critical,CA:TRUE");
  // The client can connect by either the IP or localhost and still pass the host-name check.
  AddExtension(Cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  if (!X509_sign(Cert, Key, EVP_sha256())) Fail("certificate signing");
  WritePem(
      CertFile, [](FILE* F, void* O) { return PEM_write_X509(F, static_cast<X509*>(O)) == 1; }, Cert);
  WritePem(
      KeyFile,
      [](FILE* F, void* O) {
        return PEM_write_PrivateKey(F, static_cast<EVP_PKEY*>(O), nullptr, nullptr, 0, nullptr, nullptr) == 1;
      },
      Key);
  X509_free(Cert);
  EVP_PKEY_free(Key);
}

// Scans in arrival order, so with a repeated header the first one wins.
std::string TRecordedRequest::Header(const std::string& Name) const {
  for (const auto& [K, V] : Headers)
    if (SameTextAscii(K, Name)) return V;
  return "";
}

TTestServer::TTestServer() : FServer(std::make_unique<httplib::Server>()) { Install(); }

TTestServer::TTestServer(const std::string& CertFile) : FTls(true) {
  std::string KeyFile = CertFile + ".key";
  MakeSelfSignedCertificate(CertFile, KeyFile);
  auto Server = std::make_unique<httplib::SSLServer>(CertFile.c_str(), KeyFile.c_str());
  if (!Server->is_valid()) Fail("TLS server could not load its certificate");
  FServer = std::move(Server);
  // The server has already loaded the key, so the key file is removed and only the certificate
  // stays for the client.
  std::remove(KeyFile.c_str());
  Install();
}

TTestServer::~TTestServer() { Stop(); }

void TTestServer::Install() {
  // Shared by GET and POST; the body comes as a separate argument because POST reads it through a
  // content reader.
  auto Handle = [this](const httplib::Request& Req, httplib::Response& Res, const std::string& Body) {
    TRecordedRequest R;
    R.Method = Req.method;
    R.Target = Req.target;
    R.Body = Body;
    for (const auto& [K, V] : Req.headers) R.Headers.emplace_back(K, V);
    std::string Path = Req.target.substr(0, Req.target.find('?'));
    TScriptedReply Reply;
    bool HoldIt = false;
    {
      std::lock_guard<std::mutex> Lock(FLock);
      FRequests.push_back(R);
      // Exact target first, then path: a script for "/x?a=1" answers GET /x?a=1, while GET /x?a=2
      // falls back to a script for "/x".
      auto It = FReplies.find({Req.method, Req.target});
      if (It == FReplies.end()) It = FReplies.find({Req.method, Path});
      if (It == FReplies.end()) {
        // Unscripted requests are still recorded above, so tests can see what was asked.
        Res.status = 404;
        Res.set_content("not scripted: " + Req.method + " " + Path, "text/plain");
        return;
      }
      Reply = It->second;
      // One counter per matched script key, reset by Script. With PassFirst 2, uses 0 and 1 get
      // PassBody and use 2 onward goes as scripted; those passed uses also count toward HeldAfter.
      const int Use = FUses[It->first]++;
      if (Use < Reply.PassFirst) {
        Res.status = 200;
        Res.set_content(Reply.PassBody, Reply.ContentType.c_str());
        return;
      }
      // With HeldAfter 2, uses 0 and 1 are answered and use 2 onward is held.
      HoldIt = Reply.Held && Use >= Reply.HeldAfter;
    }
    // Outside the lock, so that a slow reply does not hold up the others.
    if (HoldIt) Hold(R);
    if (Reply.DelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(Reply.DelayMs));
    Res.status = Reply.Status;
    if (Reply.StallAfterBytes >= 0) {
      // With a 10-byte body and StallAfterBytes 4, only 4 bytes go out; a larger value is clamped
      // to the body's size.
      const size_t Part = std::min(Reply.Body.size(), size_t(Reply.StallAfterBytes));
      Res.set_chunked_content_provider(
          Reply.ContentType.c_str(),
          [this, R, Body = Reply.Body.substr(0, Part), HangUp = Reply.HangUp](size_t Offset,
                                                                              httplib::DataSink& Sink) {
            // One write sends the whole prefix, so the next call has Offset equal to its size.
            if (Offset < Body.size()) return Sink.write(Body.data() + Offset, Body.size() - Offset);
            // Without HangUp the worker blocks until Release or Stop; returning false then ends
            // the connection without finishing the chunked body.
            if (!HangUp) Hold(R);
            return false;  // drops the connection
          });
      return;
    }
    // An empty streamed body goes out as plain content, since the modulo below needs a non-empty
    // body.
    if (!Reply.Streamed || Reply.Body.empty()) {
      Res.set_content(Reply.Body, Reply.ContentType.c_str());
      return;
    }
    Res.set_chunked_content_provider(
        Reply.ContentType.c_str(),
        [Body = Reply.Body, Piece = std::max<size_t>(Reply.PieceSize, 1), Pause = Reply.PauseMs,
         Endless = Reply.Endless](size_t Offset, httplib::DataSink& Sink) {
          if (Pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(Pause));
          // With a 10-byte body and Piece 4, offsets 0, 4 and 8 send 4, 4 and 2 bytes; with
          // Endless, offset 10 starts again at byte 0.
          size_t At = Offset % Body.size();
          if (!Endless && Offset >= Body.size()) {
            Sink.done();
            return true;
          }
          size_t N = std::min(Piece, Body.size() - At);
          return Sink.write(Body.data() + At, N);
        });
  };
  FServer->Get(".*", [Handle](const httplib::Request& Req, httplib::Response& Res) { Handle(Req, Res, Req.body); });
  // Read through the content reader: the library refuses form-encoded
  // bodies above 8 KB otherwise, and the roads' uploads are larger.
  FServer->Post(".*", [Handle](const httplib::Request& Req, httplib::Response& Res,
                               const httplib::ContentReader& Reader) {
    std::string Body;
    Reader([&](const char* Data, size_t Size) {
      Body.append(Data, Size);
      return true;
    });
    Handle(Req, Res, Body);
  });
}

void TTestServer::Start() {
  {
    std::lock_guard<std::mutex> Lock(FLock);
    FStopping = false;
  }
  // Bound before the thread starts, so Port and BaseURL are known once Start returns.
  FPort = FServer->bind_to_any_port("127.0.0.1");
  if (FPort <= 0) Fail("no free port on 127.0.0.1");
  FThread = std::thread([this] { FServer->listen_after_bind(); });
  // stop() is only heard once the server runs.
  while (!FServer->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Counts itself in FHeld, calls the OnHold callback without the lock, then waits until FReleases
// moves past Seen or the server stops.
void TTestServer::Hold(const TRecordedRequest& Request) {
  std::unique_lock<std::mutex> Lock(FLock);
  const uint64_t Seen = FReleases;
  ++FHeld;
  // Told outside the lock; a Release meanwhile is not missed, as Seen was
  // taken before.
  std::function<void(const TRecordedRequest&)> Told = FOnHold;
  Lock.unlock();
  if (Told) Told(Request);
  Lock.lock();
  // The predicate covers spurious wakeups, and a Release between the unlock and this wait is still
  // seen.
  FReleased.wait(Lock, [&] { return FReleases != Seen || FStopping; });
}

void TTestServer::OnHold(std::function<void(const TRecordedRequest&)> Told) {
  std::lock_guard<std::mutex> Lock(FLock);
  FOnHold = std::move(Told);
}

// Wakes every worker waiting now; later requests are held again until the next Release.
void TTestServer::Release() {
  {
    std::lock_guard<std::mutex> Lock(FLock);
    ++FReleases;
    // Counted as gone now, whenever their workers wake.
    FHeld = 0;
  }
  FReleased.notify_all();
}

int TTestServer::HeldReplies() const {
  std::lock_guard<std::mutex> Lock(FLock);
  return FHeld;
}

void TTestServer::Stop() {
  // A held reply would keep its worker, and the server, from ending.
  {
    std::lock_guard<std::mutex> Lock(FLock);
    FStopping = true;
    FHeld = 0;
  }
  FReleased.notify_all();
  // Only a started server has a thread; stop() makes listen_after_bind return so the join can end.
  if (FThread.joinable()) {
    FServer->stop();
    FThread.join();
  }
}

// FPort stays 0 until Start binds, so the URL is only useful after Start.
std::string TTestServer::BaseURL() const {
  return std::string(FTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(FPort);
}

void TTestServer::Script(const std::string& Method, const std::string& Path, TScriptedReply Reply) {
  std::lock_guard<std::mutex> Lock(FLock);
  // Replaces any earlier reply for the same method and path.
  FReplies[{Method, Path}] = std::move(Reply);
  FUses.erase({Method, Path});
}

std::vector<TRecordedRequest> TTestServer::Requests() const {
  std::lock_guard<std::mutex> Lock(FLock);
  // Returned as a copy, so the caller reads it without holding the lock.
  return FRequests;
}

void TTestServer::ClearRequests() {
  std::lock_guard<std::mutex> Lock(FLock);
  FRequests.clear();
}

// Binds a free port with a throwaway server, then stops it; another process may take the port
// again before it is used.
int UnusedLoopbackPort() {
  TTestServer Server;
  Server.Start();
  int Port = Server.Port();
  Server.Stop();
  return Port;
}
