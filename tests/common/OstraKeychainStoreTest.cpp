#include "OstraKeychainStore.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <qt6keychain/keychain.h>

#include "OstraTypes.h"

// The system's store may be missing (no desktop session, as on build
// machines): then every call must end in the unit's exception, never hang
// or pretend. Where a store runs, a secret goes there and back.
TEST(OstraKeychainStore, RoundTripOrCleanFailure) {
  int Argc = 1;
  char Name[] = "OstraKeychainStoreTest";
  char* Argv[] = {Name, nullptr};
  QCoreApplication App(Argc, Argv);
  TKeychainCredentialStore Store("OstraKeychainStoreTest");
  bool Available = true;
  try {
    Store.WriteSecret("user", "pass 密码");
  } catch (const EOstraException& E) {
    Available = false;
    EXPECT_NE(E.Message().find("系统凭据存储出错"), std::string::npos) << E.Message();
    // The user reads it: no word of the store's own English.
    const std::string Message = E.Message();
    EXPECT_EQ(std::count_if(Message.begin(), Message.end(), [](char C) { return isalpha((unsigned char)C); }), 0)
        << Message;
  }
  if (!Available) {
    EXPECT_THROW(Store.ReadSecret("user"), EOstraException);
    GTEST_SKIP() << "no credential store on this machine";
  }
  EXPECT_EQ(Store.ReadSecret("user").value_or("<none>"), "pass 密码");
  Store.DeleteSecret("user");
  EXPECT_FALSE(Store.ReadSecret("user").has_value());
  Store.DeleteSecret("user");
}

// The program asks the store on the main thread at start and again from the
// auto-login thread: the second call must not leave the library holding a
// job of the other thread that is gone by the time the main thread hears of
// it. The main thread serves events while it waits, as the main window does.
TEST(OstraKeychainStore, CallFromAnotherThreadAfterTheMainThread) {
  int Argc = 1;
  char Name[] = "OstraKeychainStoreTest";
  char* Argv[] = {Name, nullptr};
  QCoreApplication App(Argc, Argv);
  TKeychainCredentialStore Store("OstraKeychainStoreTest");
  try {
    Store.ReadSecret("absent user");
  } catch (const ECredentialStoreError&) {
  }
  std::string Outcome;
  QThread* Thread = QThread::create([&] {
    try {
      Outcome = Store.ReadSecret("absent user").value_or("<none>");
    } catch (const ECredentialStoreError& E) {
      Outcome = E.Message();
    }
  });
  Thread->start();
  while (!Thread->wait(10)) QCoreApplication::processEvents();
  delete Thread;
  for (int I = 0; I < 10; ++I) QCoreApplication::processEvents();
  EXPECT_TRUE(Outcome == "<none>" || Outcome.find("系统凭据存储出错") != std::string::npos) << Outcome;
}

// Every failure the store can report reads in Chinese; a code it may add
// later still names itself by number.
TEST(OstraKeychainStore, EveryErrorCodeIsToldInChinese) {
  for (int Code : {int(QKeychain::CouldNotDeleteEntry), int(QKeychain::AccessDeniedByUser), int(QKeychain::AccessDenied),
                   int(QKeychain::NoBackendAvailable), int(QKeychain::NotImplemented), int(QKeychain::OtherError), 99}) {
    const std::string Text = KeychainErrorText(Code);
    EXPECT_FALSE(Text.empty()) << Code;
    EXPECT_EQ(std::count_if(Text.begin(), Text.end(), [](char C) { return isalpha((unsigned char)C); }), 0)
        << Code << ": " << Text;
  }
  EXPECT_NE(KeychainErrorText(99).find("99"), std::string::npos);
}
