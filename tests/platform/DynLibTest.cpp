/*
 * Checks loading a shared library, resolving one of its exports and freeing it, that each failed
 * load or lookup leaves error text naming what was asked for, and that module paths agree.
 */
#include "DynLib.h"

#include <gtest/gtest.h>

#include "PathUtils.h"

TEST(DynLib, LoadsResolvesAndExplainsFailures) {
  HMODULE H = LoadLibrary("libz.so.1");
  ASSERT_NE(H, nullptr) << GetLastLoadError();
  using TVersion = const char* (*)();
  auto Version = reinterpret_cast<TVersion>(GetProcAddress(H, "zlibVersion"));
  ASSERT_NE(Version, nullptr);
  EXPECT_EQ(std::string(Version()).substr(0, 2), "1.");
  EXPECT_EQ(GetProcAddress(H, "NoSuchExport"), nullptr);
  EXPECT_NE(GetLastLoadError().find("NoSuchExport"), std::string::npos);
  EXPECT_TRUE(FreeLibrary(H));

  EXPECT_EQ(LoadLibrary("/no/such/library.so"), nullptr);
  EXPECT_NE(GetLastLoadError().find("/no/such/library.so"), std::string::npos);
}

TEST(DynLib, ModuleAndExePaths) {
  std::string Exe = GetExeFileName();
  EXPECT_EQ(ExtractFileName(Exe), "platform_tests");
  // A static inside this executable, so the module holding its address is the test executable
  // itself.
  static int Marker;
  EXPECT_EQ(GetModuleFileName(&Marker), Exe);
}
