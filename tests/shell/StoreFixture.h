// Credential stores as the desktop may offer them: one that waits for its
// answer in a nested event loop as the system's store does, and one that
// never answers (no keyring on the desktop).
#pragma once

#include <QEventLoop>
#include <atomic>
#include <QTimer>

#include "OstraCredentialStore.h"

namespace shellfixture {

class TWaitingStore : public TMemoryCredentialStore {
public:
  // Failing: every call ends in the store's error after its wait.
  explicit TWaitingStore(bool Failing = false) : TMemoryCredentialStore(true), FFailing(Failing) {}
  std::optional<std::string> ReadSecret(const std::string& Key) override {
    Wait();
    return TMemoryCredentialStore::ReadSecret(Key);
  }
  void WriteSecret(const std::string& Key, const std::string& Secret) override {
    Wait();
    TMemoryCredentialStore::WriteSecret(Key, Secret);
  }
  void DeleteSecret(const std::string& Key) override {
    Wait();
    TMemoryCredentialStore::DeleteSecret(Key);
  }
  std::atomic<int> Calls{0};

private:
  // Runs the queued work of the calling thread meanwhile, as a nested loop does.
  void Wait() {
    ++Calls;
    QEventLoop Loop;
    QTimer::singleShot(30, &Loop, &QEventLoop::quit);
    Loop.exec();
    if (FFailing) throw ECredentialStoreError("The name org.freedesktop.secrets was not provided by any .service files");
  }
  const bool FFailing;
};

}  // namespace shellfixture
