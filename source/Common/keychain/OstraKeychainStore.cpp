#include "OstraKeychainStore.h"

#include <QEventLoop>
#include <qt6keychain/keychain.h>

#include "OstraTypes.h"

namespace {

// The store's jobs report through signals; wait for the one job here.
void RunJob(QKeychain::Job& Job) {
  Job.setAutoDelete(false);
  QEventLoop Loop;
  QObject::connect(&Job, &QKeychain::Job::finished, &Loop, &QEventLoop::quit);
  Job.start();
  Loop.exec();
}

[[noreturn]] void Raise(const QKeychain::Job& Job) {
  throw ECredentialStoreError(Job.errorString().toStdString());
}

}  // namespace

TKeychainCredentialStore::TKeychainCredentialStore(std::string Service) : FService(std::move(Service)) {}

std::optional<std::string> TKeychainCredentialStore::ReadSecret(const std::string& Key) {
  QKeychain::ReadPasswordJob Job(QString::fromStdString(FService));
  Job.setKey(QString::fromStdString(Key));
  RunJob(Job);
  if (Job.error() == QKeychain::EntryNotFound) return std::nullopt;
  if (Job.error() != QKeychain::NoError) Raise(Job);
  return Job.textData().toStdString();
}

void TKeychainCredentialStore::WriteSecret(const std::string& Key, const std::string& Secret) {
  QKeychain::WritePasswordJob Job(QString::fromStdString(FService));
  Job.setKey(QString::fromStdString(Key));
  Job.setTextData(QString::fromStdString(Secret));
  RunJob(Job);
  if (Job.error() != QKeychain::NoError) Raise(Job);
}

void TKeychainCredentialStore::DeleteSecret(const std::string& Key) {
  QKeychain::DeletePasswordJob Job(QString::fromStdString(FService));
  Job.setKey(QString::fromStdString(Key));
  RunJob(Job);
  if (Job.error() != QKeychain::NoError && Job.error() != QKeychain::EntryNotFound) Raise(Job);
}
