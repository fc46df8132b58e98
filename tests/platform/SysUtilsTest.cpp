#include "SysUtils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

TEST(SysUtils, AssertionCarriesTextFileAndLine) {
  int Line = 0;
  try {
    Line = __LINE__ + 1;
    LUMEN_ASSERT(1 + 1 == 3, "arithmetic broke");
    FAIL();
  } catch (const EAssertionFailed& E) {
    EXPECT_EQ(E.Text(), "arithmetic broke");
    EXPECT_EQ(E.FileName(), "SysUtilsTest.cpp");
    EXPECT_EQ(E.Line(), Line);
    EXPECT_NE(std::string(E.what()).find("SysUtilsTest.cpp"), std::string::npos);
  }
}

TEST(SysUtils, FormatHandlesLongOutput) {
  std::string Long(1000, 'x');
  EXPECT_EQ(Format("键[%s]对应的节点已存在", "k"), "键[k]对应的节点已存在");
  EXPECT_EQ(Format("%s|%d", Long.c_str(), 7), Long + "|7");
}

TEST(SysUtils, TrimAndCase) {
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(UpperCase("abc中z"), "ABC中Z");
  EXPECT_TRUE(SameText("Sable", "SABLE"));
  EXPECT_LT(CompareText("a", "B"), 0);
  EXPECT_FALSE(SameText("a", "ab"));
}

struct TIntCase {
  const char* Text;
  bool Ok;
  int64_t Value;
};

TEST(SysUtils, IntegerText) {
  const TIntCase Cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"-42", true, -42},
      {"+7", true, 7},
      {"$FF", true, 255},
      {"xff", true, 255},
      {"X10", true, 16},
      {"0x1F", true, 31},
      {"0X1f", true, 31},
      {"-$10", true, -16},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"$FFFFFFFFFFFFFFFF", true, -1},
      {"9223372036854775808", false, 0},
      {"$1FFFFFFFFFFFFFFFF", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"1.5", false, 0},
      {" 1", false, 0},
      {"12a", false, 0},
  };
  for (const auto& C : Cases) {
    int64_t V = 0;
    EXPECT_EQ(TryStrToInt64(C.Text, V), C.Ok) << C.Text;
    if (C.Ok) {
      EXPECT_EQ(V, C.Value) << C.Text;
    }
  }
  int32_t I = 0;
  EXPECT_TRUE(TryStrToInt("2147483647", I));
  EXPECT_FALSE(TryStrToInt("2147483648", I));
  EXPECT_TRUE(TryStrToInt("$FFFFFFFF", I));
  EXPECT_EQ(I, -1);
  EXPECT_THROW(StrToInt("abc"), EConvertError);
  EXPECT_EQ(StrToIntDef("abc", 5), 5);
  EXPECT_EQ(IntToStr(-12), "-12");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
}

TEST(SysUtils, FloatTextIgnoresLocale) {
  // A locale with a decimal comma must not change how numbers read or write.
  const char* Old = std::setlocale(LC_NUMERIC, nullptr);
  std::string Saved = Old ? Old : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");

  struct TCase {
    const char* Text;
    bool Ok;
    double Value;
  } Cases[] = {
      {"1.5", true, 1.5},   {" -2.25 ", true, -2.25}, {"+3", true, 3},   {"1e3", true, 1000},
      {".5", true, 0.5},    {"1,5", false, 0},        {"", false, 0},    {"inf", false, 0},
      {"nan", false, 0},    {"0x10", false, 0},       {"1.2.3", false, 0}, {"+-1", false, 0},
  };
  for (const auto& C : Cases) {
    double V = 0;
    EXPECT_EQ(TryStrToFloat(C.Text, V), C.Ok) << C.Text;
    if (C.Ok) {
      EXPECT_DOUBLE_EQ(V, C.Value) << C.Text;
    }
  }

  struct TOut {
    double Value;
    const char* Text;
  } Outs[] = {
      {0, "0"},           {1.5, "1.5"},       {-0.1, "-0.1"},       {100, "100"},
      {1e20, "1E20"},     {1.5e-6, "1.5E-6"}, {0.0001, "0.0001"},   {123456789012345.0, "123456789012345"},
      {1.0 / 3, "0.333333333333333"},         {2.675, "2.675"},
  };
  for (const auto& O : Outs) EXPECT_EQ(FloatToStr(O.Value), O.Text) << O.Value;
  std::setlocale(LC_NUMERIC, Saved.c_str());
}

TEST(SysUtils, FloatToStrMaxDecimalsRoundsTheDecimalForm) {
  struct TCase {
    double Value;
    int Decimals;
    const char* Text;
  } Cases[] = {
      {1.23455, 4, "1.2346"}, {2.5, 0, "3"},         {-2.5, 0, "-3"},     {1.5, 4, "1.5"},
      {0.000049, 4, "0"},     {-0.00004, 4, "0"},    {99.99999, 3, "100"}, {1234.5, 9, "1234.5"},
      {0.00005, 4, "0.0001"}, {123456.0, 2, "123456"},
  };
  for (const auto& C : Cases) EXPECT_EQ(FloatToStrMaxDecimals(C.Value, C.Decimals), C.Text) << C.Value;
}
