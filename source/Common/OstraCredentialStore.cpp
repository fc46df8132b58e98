/*
 * Keeps one store's secrets in a map behind that store's own mutex, and keeps the process-wide
 * store in a shared pointer behind a separate mutex.
 */
#include "OstraCredentialStore.h"

std::optional<std::string> TMemoryCredentialStore::ReadSecret(const std::string& Key) {
  std::lock_guard<std::mutex> Lock(FLock);
  auto It = FSecrets.find(Key);
  if (It == FSecrets.end()) return std::nullopt;
  return It->second;
}

void TMemoryCredentialStore::WriteSecret(const std::string& Key, const std::string& Secret) {
  std::lock_guard<std::mutex> Lock(FLock);
  // Writing an existing key replaces its secret.
  FSecrets[Key] = Secret;
}

void TMemoryCredentialStore::DeleteSecret(const std::string& Key) {
  std::lock_guard<std::mutex> Lock(FLock);
  FSecrets.erase(Key);
}

namespace {
std::mutex GStoreLock;
std::shared_ptr<ICredentialStore> GStore;
}  // namespace

void SetCredentialStore(std::shared_ptr<ICredentialStore> Store) {
  std::lock_guard<std::mutex> Lock(GStoreLock);
  GStore = std::move(Store);
}

std::shared_ptr<ICredentialStore> GetCredentialStore() {
  std::lock_guard<std::mutex> Lock(GStoreLock);
  // Returns a copy of the shared pointer, so a store replaced by SetCredentialStore stays alive
  // for callers still holding it.
  return GStore;
}
