// The remembered password in the system's credential store (the shell's
// store; it needs a running Qt application object). A call from another
// thread waits for the application's thread to run it, so that thread must
// keep serving events while it waits for the caller.
#pragma once

#include <string>

#include "OstraCredentialStore.h"

class TKeychainCredentialStore : public ICredentialStore {
public:
  // Service: the name the secrets are filed under in the system's store.
  explicit TKeychainCredentialStore(std::string Service);
  std::optional<std::string> ReadSecret(const std::string& Key) override;
  void WriteSecret(const std::string& Key, const std::string& Secret) override;
  void DeleteSecret(const std::string& Key) override;
  bool IsPersistent() const override { return true; }

private:
  std::string FService;
};

// What went wrong with the store, in the user's words, for the store's
// error code (QKeychain::Error); the store's own text is English.
std::string KeychainErrorText(int Code);
