/*
 * Checks that GetMacAddress gives upper-case dashed hex for local machine names and nothing for
 * another host, and that GetLocalIPAddress gives a dotted IPv4 address or empty text.
 */
#include "OstraNetInfo.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {
// Seventeen characters are six hex pairs and five dashes: each index with I % 3 == 2 (2, 5, 8, 11,
// 14) must be '-', every other one 0-9 or A-F, so lower-case hex fails.
bool IsMacText(const std::string& S) {
  if (S.size() != 17) return false;
  for (size_t I = 0; I < S.size(); ++I) {
    bool Dash = I % 3 == 2;
    if (Dash != (S[I] == '-')) return false;
    if (!Dash && !((S[I] >= '0' && S[I] <= '9') || (S[I] >= 'A' && S[I] <= 'F'))) return false;
  }
  return true;
}
}  // namespace

TEST(OstraNetInfo, MacAddressHasSixUpperCaseHexPairs) {
  for (const char* Name : {"", ".", "\\\\.", "  localhost  "}) {
    std::string M = GetMacAddress(Name);
    EXPECT_TRUE(IsMacText(M)) << Name << " gave " << M;
  }
}

TEST(OstraNetInfo, OtherMachinesCannotBeAsked) {
  EXPECT_EQ(GetMacAddress("\\\\some-other-host.invalid"), "");
}

TEST(OstraNetInfo, LocalAddressIsDottedIPv4OrEmpty) {
  std::string IP = GetLocalIPAddress();
  if (IP.empty()) GTEST_SKIP() << "this machine's name does not resolve";
  int A[4];
  char Tail;
  ASSERT_EQ(std::sscanf(IP.c_str(), "%d.%d.%d.%d%c", &A[0], &A[1], &A[2], &A[3], &Tail), 4) << IP;
  for (int V : A) {
    EXPECT_GE(V, 0);
    EXPECT_LE(V, 255);
  }
}
