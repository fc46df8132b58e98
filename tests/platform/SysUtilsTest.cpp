#include "SysUtils.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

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

// Every number text of the program under a locale with a decimal comma, as
// QCoreApplication sets it for a German user.
TEST(SysUtils, FloatTextIgnoresLocale) {
  TCommaLocale Comma;
  ASSERT_TRUE(Comma.Active());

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
      {1.0 / 3, "0.333333333333333"},         {2.675, "2.675"},     {-1234.5, "-1234.5"},
  };
  for (const auto& O : Outs) EXPECT_EQ(FloatToStr(O.Value), O.Text) << O.Value;
  EXPECT_EQ(FloatToStrMaxDecimals(1.23455, 4), "1.2346");
  EXPECT_EQ(FloatToExactStr(0.1), "0.1");
  double Back = 0;
  EXPECT_TRUE(ExactStrToFloat("2.25", Back));
  EXPECT_EQ(Back, 2.25);
  EXPECT_FALSE(ExactStrToFloat("2,25", Back));
  EXPECT_EQ(Format("%.2f|%g|%e|%.15g", 0.12, 2.5, 1.5, 1000.25), "0.12|2.5|1.500000e+00|1000.25");
}

// Format renders floats itself; each case is what the C library prints in
// the C locale for the same pattern.
TEST(SysUtils, FormatConversions) {
  TCommaLocale Comma;
  ASSERT_TRUE(Comma.Active());
  struct TCase {
    std::string Got;
    const char* Want;
  } Cases[] = {
      {Format("%f", 1.5), "1.500000"},
      {Format("%.0f|%#.0f", 2.5, 2.0), "2|2."},
      {Format("%.4f", 0.00005), "0.0001"},
      {Format("%.2f", -0.004), "-0.00"},
      {Format("%8.3f|%-8.3f|%08.3f", 3.14159, 3.14159, -3.14159), "   3.142|3.142   |-003.142"},
      {Format("%+.1f|% .1f", 2.0, 2.0), "+2.0| 2.0"},
      {Format("%*.*f", 7, 2, 1.005), "   1.00"},
      {Format("%-*d|", -4, 7), "7   |"},
      {Format("%e|%.2E", 12345.678, 0.000123), "1.234568e+04|1.23E-04"},
      {Format("%g|%g|%g|%g", 100000.0, 1000000.0, 0.0001, 0.00001), "100000|1e+06|0.0001|1e-05"},
      {Format("%.3g|%G|%#g|%#.3g", 1234.5, 1e-10, 1.5, 1.0), "1.23e+03|1E-10|1.50000|1.00"},
      {Format("%.15g", 0.1 + 0.2), "0.3"},
      {Format("%.17g", 0.1), "0.10000000000000001"},
      {Format("%f|%F|%e|%g", 1.0 / 0.0, -1.0 / 0.0, std::nan(""), 1.0 / 0.0), "inf|-INF|nan|inf"},
      {Format("%5.1f|%-6g|", 1.0 / 0.0, 0.5), "  inf|0.5   |"},
      {Format("%a|%A", 1.0, 0.5), "0x1p+0|0X1P-1"},
      {Format("%Lf", 2.5L), "2.500000"},
      {Format("%.1f", 1e21), "1000000000000000000000.0"},
      {Format("%d|%5d|%-5d|%05d|%+d|%x|%08X|%o", 42, 42, 42, -42, 7, 255, 0xBEEFu, 8u), "42|   42|42   |-0042|+7|ff|0000BEEF|10"},
      {Format("%ld|%lld|%zu|%lu|%hhd|%hd", -1L, 9000000000LL, size_t(3), 4ul, 300, 70000), "-1|9000000000|3|4|44|4464"},
      {Format("%s|%.3s|%5s|%-5s|%c|%%|%3c", "abc", "abcdef", "ab", "ab", 'x', 'y'), "abc|abc|   ab|ab   |x|%|  y"},
      {Format("%'d", 1234567), "1234567"},
      {Format("键[%s]值%.2f", "面积", 12.5), "键[面积]值12.50"},
  };
  for (const auto& C : Cases) EXPECT_EQ(C.Got, C.Want);
  EXPECT_THROW(Format("%ls", L"x"), EAssertionFailed);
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
