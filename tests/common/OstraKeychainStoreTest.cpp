#include "OstraKeychainStore.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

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
