#include "OstraKeychainStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <exception>
#include <functional>
#include <qt6keychain/keychain.h>

#include "OstraTypes.h"

namespace {

// The library queues all jobs of the process in one object of the thread
// that first used it and tells that object of a job's end and destruction
// through signals: a job run on another thread is gone from that thread's
// stack when the queue hears of it, and the queue then touches freed
// memory. So every call runs on the application's thread; a caller on
// another thread waits for it there.
void OnApplicationThread(const std::function<void()>& Work) {
  QCoreApplication* App = QCoreApplication::instance();
  if (!App || QThread::currentThread() == App->thread()) {
    Work();
    return;
  }
  std::exception_ptr Error;
  QMetaObject::invokeMethod(
      App,
      [&Work, &Error] {
        try {
          Work();
        } catch (...) {
          Error = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (Error) std::rethrow_exception(Error);
}

// The store's jobs report through signals; wait for the one job here.
void RunJob(QKeychain::Job& Job) {
  Job.setAutoDelete(false);
  QEventLoop Loop;
  QObject::connect(&Job, &QKeychain::Job::finished, &Loop, &QEventLoop::quit);
  Job.start();
  Loop.exec();
}

[[noreturn]] void Raise(const QKeychain::Job& Job) { throw ECredentialStoreError(KeychainErrorText(Job.error())); }

}  // namespace

std::string KeychainErrorText(int Code) {
  switch (Code) {
    case QKeychain::CouldNotDeleteEntry:
      return "无法删除已存的密码";
    case QKeychain::AccessDeniedByUser:
      return "用户拒绝了程序访问";
    case QKeychain::AccessDenied:
      return "程序没有访问权限";
    case QKeychain::NoBackendAvailable:
      return "这台电脑上没有可用的凭据存储服务";
    case QKeychain::NotImplemented:
      return "这个系统不支持凭据存储";
    case QKeychain::OtherError:
      // What a desktop without a keyring gives: the request went out and
      // nothing answered it.
      return "凭据存储没有应答";
    default:
      return "凭据存储出错，代码 " + std::to_string(Code);
  }
}

TKeychainCredentialStore::TKeychainCredentialStore(std::string Service) : FService(std::move(Service)) {}

std::optional<std::string> TKeychainCredentialStore::ReadSecret(const std::string& Key) {
  std::optional<std::string> Secret;
  OnApplicationThread([&] {
    QKeychain::ReadPasswordJob Job(QString::fromStdString(FService));
    Job.setKey(QString::fromStdString(Key));
    RunJob(Job);
    if (Job.error() == QKeychain::EntryNotFound) return;
    if (Job.error() != QKeychain::NoError) Raise(Job);
    Secret = Job.textData().toStdString();
  });
  return Secret;
}

void TKeychainCredentialStore::WriteSecret(const std::string& Key, const std::string& Secret) {
  OnApplicationThread([&] {
    QKeychain::WritePasswordJob Job(QString::fromStdString(FService));
    Job.setKey(QString::fromStdString(Key));
    Job.setTextData(QString::fromStdString(Secret));
    RunJob(Job);
    if (Job.error() != QKeychain::NoError) Raise(Job);
  });
}

void TKeychainCredentialStore::DeleteSecret(const std::string& Key) {
  OnApplicationThread([&] {
    QKeychain::DeletePasswordJob Job(QString::fromStdString(FService));
    Job.setKey(QString::fromStdString(Key));
    RunJob(Job);
    if (Job.error() != QKeychain::NoError && Job.error() != QKeychain::EntryNotFound) Raise(Job);
  });
}
