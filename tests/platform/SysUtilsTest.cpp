#include "SysUtils.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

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

// The exact text is what std::to_chars writes as its shortest form, which
// stored files hold; a quicker way to it for short decimals must not change
// a byte. The table: whole numbers and their scientific turns (99999,
// 100000, 1200000, 12000000), short decimals and their neighbours one step
// away, money amounts, every power of ten, the edges of the quick range,
// zeros, denormals, huge and non-finite values, and random bit patterns.
TEST(SysUtils, ExactTextIsTheShortestRoundTrip) {
  std::vector<double> Values = {0.0, -0.0, 1, -1, 5e-324, -5e-324, 2.2250738585072014e-308,
                                1.7976931348623157e308, 0.1, 0.2, 0.3, 1.0 / 3, 2.675, 1e-5, 1.5e-6,
                                123456789012345.0, 1125899906842623.0, 1125899906842624.0, 1125899906842625.0,
                                4503599627370497.0, 9007199254740993.0, 1e16, 1e17, 1e21, 1e22, 1e23,
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()};
  for (int E = -330; E <= 310; ++E) Values.push_back(std::pow(10.0, E));
  for (int64_t N : {9LL, 10LL, 99999LL, 100000LL, 120000LL, 1200000LL, 12000000LL, 1000000000000LL,
                    123000000000000LL, 999999999999999LL})
    for (int64_t M = N - 3; M <= N + 3; ++M) Values.push_back(double(M));
  for (int M = -2000; M <= 2000; ++M)
    for (double Scale : {1.0, 10.0, 100.0, 1000.0, 8.0, 1e4, 1e7, 1e12, 1e15})
      Values.push_back(M / Scale);
  std::mt19937_64 Rng(7);
  for (int I = 0; I < 200000; ++I) {
    const uint64_t Mantissa = Rng() % 100000000;
    const double V = double(Mantissa) / std::pow(10.0, double(Rng() % 20)) * ((Rng() & 1) ? -1 : 1);
    Values.push_back(V);
    Values.push_back(std::nextafter(V, 0.0));
    Values.push_back(std::nextafter(V, 1e300));
    Values.push_back(std::round(V * 100) / 100);
  }
  for (int I = 0; I < 200000; ++I) {
    const uint64_t Bits = Rng();
    double V;
    std::memcpy(&V, &Bits, sizeof V);
    Values.push_back(V);
    Values.push_back(std::ldexp(double(Bits >> 12), -int(Rng() % 60)));  // up to 2^52, few fraction bits
  }
  for (double V : Values) {
    char Want[64];
    const std::string Expected(Want, std::to_chars(Want, Want + sizeof Want, V).ptr);
    uint64_t Bits;
    std::memcpy(&Bits, &V, sizeof Bits);
    char Buf[FloatExactCharsMax];
    const char* End = FloatToExactChars(Buf, V);
    ASSERT_EQ(std::string(static_cast<const char*>(Buf), End), Expected) << IntToHex(Bits, 16);
    ASSERT_EQ(FloatToExactStr(V), Expected) << IntToHex(Bits, 16);
    double Back = 0;
    if (std::isfinite(V)) {
      ASSERT_TRUE(ExactStrToFloat(Expected, Back)) << Expected;
      ASSERT_EQ(std::memcmp(&Back, &V, sizeof V), 0) << Expected;
    }
  }
}

// Format renders floats itself; each case is what the C library prints in
// the C locale for the same pattern, except that an exact tie rounds away
// from zero (FloatTiesRoundAwayFromZero).
TEST(SysUtils, FormatConversions) {
  TCommaLocale Comma;
  ASSERT_TRUE(Comma.Active());
  // A caller's int read as a char or a short is cut as printf cuts it. That
  // case goes through a pointer, which the compiler does not check against
  // the pattern: it would ask for a char or a short argument.
  std::string (*const Unchecked)(const char*, ...) = &Format;
  struct TCase {
    std::string Got;
    const char* Want;
  } Cases[] = {
      {Format("%f", 1.5), "1.500000"},
      {Format("%.0f|%#.0f", 2.5, 2.0), "3|2."},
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
      {Unchecked("%ld|%lld|%zu|%lu|%hhd|%hd", -1L, 9000000000LL, size_t(3), 4ul, 300, 70000), "-1|9000000000|3|4|44|4464"},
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

// An exactly representable tie rounds away from zero, as the framework's
// number text does (the C library's goes to the even digit); everything else
// rounds the exact binary value: 1.005 is 1.00499999999999989... and stays
// "1.00", 0.12499999999999999 is below 0.125 and stays "0.12".
TEST(SysUtils, FloatTiesRoundAwayFromZero) {
  TCommaLocale Comma;
  ASSERT_TRUE(Comma.Active());
  const double Below = std::nextafter(0.125, 0.0), Above = std::nextafter(0.125, 1.0);
  struct TCase {
    std::string Got;
    const char* Want;
  } Cases[] = {
      // Upload shares and amounts per square metre: 46,125 over 1,000, one eighth.
      {Format("%.2f|%.2f|%.2f|%.2f", 0.125, 46.125, 0.375, 0.625), "0.13|46.13|0.38|0.63"},
      {Format("%.2f|%.2f|%.2f", -0.125, -46.125, -0.375), "-0.13|-46.13|-0.38"},
      {Format("%.0f|%.0f|%.0f|%.0f|%.0f", 0.5, 1.5, 2.5, -2.5, -0.5), "1|2|3|-3|-1"},
      {Format("%.0f|%.1f", 1e15 + 0.5, 1e15 + 0.25), "1000000000000001|1000000000000000.3"},
      {Format("%.2f|%.2f|%.2f", Below, 0.12499999999999999, Above), "0.12|0.12|0.13"},
      {Format("%.2f|%.2f|%.2f|%.1f", 1.005, 2.675, 0.135, 0.25), "1.00|2.67|0.14|0.3"},
      // Carries through nines and into a new digit; default and long precisions.
      {Format("%.0f|%.0f|%.1f|%f", 9.5, 99.5, 99.75, 0.0078125), "10|100|99.8|0.007813"},
      {Format("%.10f|%.15f", 0.0009765625, 1.0 / 1024 / 1024 / 2), "0.0009765625|0.000000476837158"},
      // Far beyond the digits a double holds: the tie is still exact.
      {Format("%.2f|%.5f", 92059299271886.125, 71084751595247.859375), "92059299271886.13|71084751595247.85938"},
      {Format("%5.0f|%-5.0f|%+.0f|%#.0f|%05.1f", 2.5, 2.5, 2.5, 0.5, -0.25), "    3|3    |+3|1.|-00.3"},
      {Format("%Lf|%.0Lf|%.2Lf", 0.0078125L, 2.5L, 0.125L), "0.007813|3|0.13"},
      // Scientific and general forms round their significant digits alike.
      {Format("%.0e|%.1e|%.2e|%e", 2.5, 0.125, -46.25, 1.0078125), "3e+00|1.3e-01|-4.63e+01|1.007813e+00"},
      {Format("%.0e|%.0e|%.1e|%.5e", 25.0, 9.5, 99.5, 0.0009765625), "3e+01|1e+01|1.0e+02|9.76563e-04"},
      {Format("%.2g|%.1g|%.3g|%g", 0.125, 2.5, 46.125, 1234565.0), "0.13|3|46.1|1.23457e+06"},
      {Format("%.2g|%.2g|%.1g|%.4g", 9.95, 99.5, 0.00025, 0.00012345), "9.9|1e+02|0.0003|0.0001234"},
      {Format("%#.2g|%#.3g|%#.1g|%G", 0.125, 2.5, 95.0, 1e-5 * 2.5), "0.13|2.50|1.e+02|2.5E-05"},
      {Format("%.2g|%.3g", 1.005, 2.675), "1|2.67"},
      {Format("%f|%.2f|%e|%g", std::nan(""), 1.0 / 0.0, -1.0 / 0.0, 0.0), "nan|inf|-inf|0"},
      {Format("%.2f|%.0f|%.1e", -0.0, -0.0, 0.0), "-0.00|-0|0.0e+00"},
  };
  for (const auto& C : Cases) EXPECT_EQ(C.Got, C.Want);

  // Every precision up to 15: 2^-(P+1) has P + 1 decimals, the last a 5,
  // and a 2 before it, so rounding half to even would go down. Its
  // neighbours are no ties and round to the nearer side.
  struct TPrecision {
    double Value;
    int Decimals;
    const char* Even;  // what rounding half to even gives
    const char* Want;
  } Ties[] = {
      {0.5, 0, "0", "1"},
      {0.25, 1, "0.2", "0.3"},
      {0.125, 2, "0.12", "0.13"},
      {0.0625, 3, "0.062", "0.063"},
      {0.03125, 4, "0.0312", "0.0313"},
      {0.015625, 5, "0.01562", "0.01563"},
      {0.0078125, 6, "0.007812", "0.007813"},
      {0.00390625, 7, "0.0039062", "0.0039063"},
      {0.001953125, 8, "0.00195312", "0.00195313"},
      {0.0009765625, 9, "0.000976562", "0.000976563"},
      {0.00048828125, 10, "0.0004882812", "0.0004882813"},
      {0.000244140625, 11, "0.00024414062", "0.00024414063"},
      {0.0001220703125, 12, "0.000122070312", "0.000122070313"},
      {0.00006103515625, 13, "0.0000610351562", "0.0000610351563"},
      {0.000030517578125, 14, "0.00003051757812", "0.00003051757813"},
      {0.0000152587890625, 15, "0.000015258789062", "0.000015258789063"},
  };
  for (const TPrecision& T : Ties) {
    SCOPED_TRACE(T.Decimals);
    EXPECT_EQ(Format("%.*f", T.Decimals, T.Value), T.Want);
    EXPECT_EQ(Format("%.*f", T.Decimals, -T.Value), std::string("-") + T.Want);
    EXPECT_EQ(Format("%.*f", T.Decimals, std::nextafter(T.Value, 0.0)), T.Even);
    EXPECT_EQ(Format("%.*f", T.Decimals, std::nextafter(T.Value, 1.0)), T.Want);
    EXPECT_EQ(FloatToStrMaxDecimals(T.Value, T.Decimals), T.Want);
  }
}

// FloatToStr, the general number form of measure values, rounds to 15
// significant digits the same way.
TEST(SysUtils, FloatToStrRoundsTiesAwayFromZero) {
  struct TCase {
    double Value;
    const char* Text;
  } Cases[] = {
      {100000000000000.5, "100000000000001"},      {-100000000000000.5, "-100000000000001"},
      {100000000000002.5, "100000000000003"},      {12500000000000.25, "12500000000000.3"},
      {1250000000000.125, "1250000000000.13"},    {1000000000000000.5, "1E15"},
      {std::nextafter(100000000000000.5, 0.0), "100000000000000"},
      {999999999999999.5, "1E15"},                 {0.1 + 0.2, "0.3"},
      {2.675, "2.675"},                            {46.125, "46.125"},
  };
  for (const auto& C : Cases) EXPECT_EQ(FloatToStr(C.Value), C.Text) << Format("%.17g", C.Value);
}
