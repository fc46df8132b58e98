/*
 * Checks small value helpers: choosers that pick one of two values by a flag, and finders that
 * return the first index of a value in a list, or -1, together with their boolean forms. String
 * finders ignore ASCII case only, so any other byte, Chinese and full-width letters included, must
 * match exactly.
 */
#include "LumenValueUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(LumenValueUtils, Choosers) {
  EXPECT_EQ(IfThenInt(true, 1, 2), 1);
  EXPECT_EQ(IfThenInt(false, 1, 2), 2);
  EXPECT_EQ(IfThenStr(true, "a", "b"), "a");
  EXPECT_EQ(IfThenStr(false, "a", "b"), "b");
}

TEST(LumenValueUtils, IntegerFinders) {
  const std::vector<int32_t> Values = {5, 7, 5};
  // With duplicates the first index answers: 5 is found at 0, not at 2.
  EXPECT_EQ(IndexOfInt(5, Values), 0);
  EXPECT_EQ(IndexOfInt(7, Values), 1);
  EXPECT_EQ(IndexOfInt(9, Values), -1);
  EXPECT_EQ(IndexOfInt(1, {}), -1);
  EXPECT_TRUE(IntInArray(7, {1, 7}));
  EXPECT_FALSE(IntInArray(2, Values));
}

TEST(LumenValueUtils, StringFindersIgnoreAsciiCaseOnly) {
  EXPECT_TRUE(StrInArray("ABC", {"x", "abc"}));
  EXPECT_EQ(IndexOfStr("ABC", {"x", "abc", "ABC"}), 1);
  EXPECT_EQ(IndexOfStr("absent", {"x", "abc"}), -1);
  // The empty string is matched like any other value.
  EXPECT_EQ(IndexOfStr("", {"x", ""}), 1);
  const std::vector<std::string> Names = {"Sable4", "Pyx4", "名称"};
  EXPECT_EQ(IndexOfStr("PYX4", Names), 1);
  EXPECT_EQ(IndexOfStr("名称", Names), 2);
  EXPECT_FALSE(StrInArray("Pyx", Names));
  // Full-width letters are not ASCII and keep their case.
  EXPECT_FALSE(StrInArray("Ａ", {"ａ"}));
}
