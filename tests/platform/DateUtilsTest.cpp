#include "DateUtils.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <limits>

TEST(DateUtils, EncodeDecodeAroundTheEpoch) {
  struct TCase {
    int Y, M, D;
    double Serial;
  } Cases[] = {
      {1899, 12, 30, 0}, {1900, 1, 1, 2}, {2013, 5, 6, 41400}, {2000, 2, 29, 36585},
      {1, 1, 1, -693593}, {9999, 12, 31, 2958465},
  };
  for (const auto& C : Cases) {
    EXPECT_DOUBLE_EQ(EncodeDate(C.Y, C.M, C.D), C.Serial);
    int Y, M, D;
    // The time of day never moves the date, also before 1899-12-30.
    DecodeDate(C.Serial < 0 ? C.Serial - 0.75 : C.Serial + 0.75, Y, M, D);
    EXPECT_EQ(Y * 10000 + M * 100 + D, C.Y * 10000 + C.M * 100 + C.D);
  }
  TDateTime X;
  EXPECT_FALSE(TryEncodeDate(2013, 2, 29, X));
  EXPECT_FALSE(TryEncodeTime(25, 0, 0, 0, X));
  int H, Mi, S, Ms;
  DecodeTime(EncodeTime(8, 5, 9, 250), H, Mi, S, Ms);
  EXPECT_EQ(H * 1000000 + Mi * 10000 + S * 100, 8050900);
  EXPECT_EQ(Ms, 250);
}

// A value no day lies at decodes as zeros on every build, where its
// milliseconds would overflow; the dates a text can name are the years 1
// to 9999, times of day included.
TEST(DateUtils, ValuesNoDayLiesAtDecodeAsZeros) {
  const double Inf = std::numeric_limits<double>::infinity();
  for (double V : {1e20, -1e20, 1e300, -1e300, Inf, -Inf, std::nan("")}) {
    SCOPED_TRACE(V);
    int Y = 1, M = 1, D = 1, H = 1, Mi = 1, S = 1, Ms = 1;
    DecodeDate(V, Y, M, D);
    DecodeTime(V, H, Mi, S, Ms);
    EXPECT_EQ(Y * 10000 + M * 100 + D, 0);
    EXPECT_EQ(H * 10000000 + Mi * 100000 + S * 1000 + Ms, 0);
    EXPECT_EQ(FormatDateTime("yyyy-MM-dd hh:nn:ss", V, TFormatSettings()), "0000-00-00 00:00:00");
    EXPECT_FALSE(DateTimeInRange(V));
  }
  TFormatSettings Fixed;
  EXPECT_EQ(FormatDateTime("yyyy-MM-dd hh:nn", -693593.5, Fixed), "0001-01-01 12:00");
  EXPECT_EQ(FormatDateTime("yyyy-MM-dd hh:nn", 2958465.5, Fixed), "9999-12-31 12:00");
  for (double In : {-693593.5, -693593.0, 0.0, 2958465.99}) EXPECT_TRUE(DateTimeInRange(In)) << In;
  for (double Out : {-693594.0, 2958466.0}) EXPECT_FALSE(DateTimeInRange(Out)) << Out;
}

// A time of day within half a millisecond of midnight decodes, and writes,
// as the next day's 00:00:00.000 on both sides of 1899-12-30 (before it the
// time counts away from zero), and one that rounds past 9999-12-31 is out
// of the range a text can name.
TEST(DateUtils, ATimeNearMidnightDecodesToTheNearestMillisecond) {
  const struct {
    double Value;
    const char* Text;  // "" out of range
  } Cases[] = {
      {-1 - 86399999.9 / 86400000, "1899-12-30 00:00:00.000"},
      {-1 - 86399999.4 / 86400000, "1899-12-29 23:59:59.999"},
      {-1 - 0.4 / 86400000, "1899-12-29 00:00:00.000"},
      {-2 - 86399999.6 / 86400000, "1899-12-29 00:00:00.000"},
      {-0.999999999999, "1899-12-31 00:00:00.000"},
      {0.999999999999, "1899-12-31 00:00:00.000"},
      {1 - 0.6 / 86400000, "1899-12-30 23:59:59.999"},
      {1 + 0.6 / 86400000, "1899-12-31 00:00:00.001"},
      {-693593 - 86399999.9 / 86400000, "0001-01-02 00:00:00.000"},
      {-693593 - 0.1 / 86400000, "0001-01-01 00:00:00.000"},
      {-693594 - 86399999.9 / 86400000, "0001-01-01 00:00:00.000"},
      {-693594 - 86399999.4 / 86400000, ""},
      {2958465 + 86399999.4 / 86400000, "9999-12-31 23:59:59.999"},
      {2958465 + 86399999.6 / 86400000, ""},
      {2958465 + 86399999.9 / 86400000, ""},
  };
  TFormatSettings S;
  for (const auto& C : Cases) {
    SCOPED_TRACE(FloatToExactStr(C.Value));
    const bool In = *C.Text != 0;
    EXPECT_EQ(DateTimeInRange(C.Value), In);
    if (!In) continue;
    EXPECT_EQ(FormatDateTime("yyyy-MM-dd hh:nn:ss.zzz", C.Value, S), C.Text);
    int Y, M, D, H, Mi, Se, Ms;
    DecodeDate(C.Value, Y, M, D);
    DecodeTime(C.Value, H, Mi, Se, Ms);
    char Parts[40];
    std::snprintf(Parts, sizeof Parts, "%04d-%02d-%02d %02d:%02d:%02d.%03d", Y, M, D, H, Mi, Se, Ms);
    EXPECT_EQ(std::string(Parts), C.Text);
    // The milliseconds on one line through 1899-12-30 give the value of
    // that instant back.
    int64_t MS;
    ASSERT_TRUE(DateTimeToMilliSeconds(C.Value, MS));
    EXPECT_EQ(FormatDateTime("yyyy-MM-dd hh:nn:ss.zzz", MilliSecondsToDateTime(MS), S), C.Text);
  }
}

TEST(DateUtils, FormatAndParse) {
  TFormatSettings S;
  TDateTime V = EncodeDate(2013, 5, 6) + EncodeTime(8, 5, 9, 0);
  EXPECT_EQ(FormatDateTime("yyyy-MM-dd hh:mm:ss", V, S), "2013-05-06 08:05:09");
  EXPECT_EQ(FormatDateTime("yyyy/m/d h:nn", V, S), "2013-5-6 8:05");

  TDateTime R;
  ASSERT_TRUE(TryStrToDateTime("2013-05-06 08:05:09", R, S));
  EXPECT_NEAR(R, V, 1e-9);
  ASSERT_TRUE(TryStrToDateTime("2013-5-6 8:05 下午", R, S));
  EXPECT_NEAR(R, EncodeDate(2013, 5, 6) + EncodeTime(20, 5, 0, 0), 1e-9);
  ASSERT_TRUE(TryStrToDateTime("13-5-6", R, S));
  EXPECT_NEAR(R, EncodeDate(2013, 5, 6), 1e-9);
  ASSERT_TRUE(TryStrToDateTime("10:30", R, S));
  EXPECT_NEAR(R, EncodeTime(10, 30, 0, 0), 1e-9);
  EXPECT_FALSE(TryStrToDateTime("2013-13-06", R, S));
  EXPECT_FALSE(TryStrToDateTime("2013/05/06", R, S));
  EXPECT_FALSE(TryStrToDateTime("2013-05-06 25:00", R, S));
  EXPECT_FALSE(TryStrToDateTime("", R, S));
}

TEST(DateUtils, DosDateTimeRoundTrip) {
  TDateTime V = EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 58, 0);
  uint32_t Dos = DateTimeToDosDateTime(V);
  EXPECT_EQ(Dos >> 16, uint32_t((44 << 9) | (2 << 5) | 29));
  EXPECT_NEAR(DosDateTimeToDateTime(Dos), V, 1e-9);
}
