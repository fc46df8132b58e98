// Where the remembered password lives: the system's credential store in the
// program, an in-memory stand-in in tests. Never newly in the settings file.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "OstraTypes.h"

// The store itself failed (none answers on this desktop, access refused):
// Detail says how, in the user's words.
class ECredentialStoreError : public EOstraException {
public:
  explicit ECredentialStoreError(const std::string& Detail)
      : EOstraException("系统凭据存储出错：" + Detail), FDetail(Detail) {}
  const std::string& Detail() const { return FDetail; }

private:
  std::string FDetail;
};

class ICredentialStore {
public:
  virtual ~ICredentialStore() = default;
  // The secret stored under Key, or nothing when none is stored.
  // Failures of the store raise ECredentialStoreError. The calls may wait
  // for the store in a nested event loop: nothing may hold a lock across
  // them that work run by that loop could take.
  virtual std::optional<std::string> ReadSecret(const std::string& Key) = 0;
  virtual void WriteSecret(const std::string& Key, const std::string& Secret) = 0;
  // Removing an absent key is not an error.
  virtual void DeleteSecret(const std::string& Key) = 0;
  // Whether secrets outlive the process. Only such a store may take a
  // password out of the settings file.
  virtual bool IsPersistent() const = 0;
};

// For tests, which install it explicitly. Persistent: it stands in for the
// system's store, so that the settings file may hand a password over to it.
class TMemoryCredentialStore : public ICredentialStore {
public:
  explicit TMemoryCredentialStore(bool Persistent = false) : FPersistent(Persistent) {}
  std::optional<std::string> ReadSecret(const std::string& Key) override;
  void WriteSecret(const std::string& Key, const std::string& Secret) override;
  void DeleteSecret(const std::string& Key) override;
  bool IsPersistent() const override { return FPersistent; }

private:
  const bool FPersistent;
  std::mutex FLock;
  std::map<std::string, std::string> FSecrets;
};

// The store the settings routines use: the one installed last, or nullptr
// when none is. The shell installs the system's store at start.
void SetCredentialStore(std::shared_ptr<ICredentialStore> Store);
std::shared_ptr<ICredentialStore> GetCredentialStore();
