// Where the remembered password lives: the system's credential store in the
// program, an in-memory stand-in in tests. Never the settings file.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class ICredentialStore {
public:
  virtual ~ICredentialStore() = default;
  // The secret stored under Key, or nothing when none is stored.
  // Failures of the store raise EOstraException with its message.
  virtual std::optional<std::string> ReadSecret(const std::string& Key) = 0;
  virtual void WriteSecret(const std::string& Key, const std::string& Secret) = 0;
  // Removing an absent key is not an error.
  virtual void DeleteSecret(const std::string& Key) = 0;
};

class TMemoryCredentialStore : public ICredentialStore {
public:
  std::optional<std::string> ReadSecret(const std::string& Key) override;
  void WriteSecret(const std::string& Key, const std::string& Secret) override;
  void DeleteSecret(const std::string& Key) override;

private:
  std::mutex FLock;
  std::map<std::string, std::string> FSecrets;
};

// The store the settings routines use. The shell installs the system's
// store at start; until then an in-memory store keeps secrets for the run.
void SetCredentialStore(std::shared_ptr<ICredentialStore> Store);
std::shared_ptr<ICredentialStore> GetCredentialStore();
