#include "LumenNumberUtils.h"

#include <gtest/gtest.h>

#include <cmath>

#include "SysUtils.h"

struct TRoundCase {
  int Digits;
  double Value;
  double Expected;
};

TEST(RoundByDigits, RoundsHalfAwayFromZeroDespiteBinaryForm) {
  const TRoundCase Cases[] = {
      {4, 1.23455, 1.2346},
      {4, -1.23455, -1.2346},
      {4, 1.00005, 1.0001},
      {4, 0.12344999, 0.1234},
      {4, 0, 0},
      {4, 123.45678, 123.4568},
      {4, 7, 7},
      {2, 2.675, 2.68},
      {2, -2.675, -2.68},
      {2, 1.005, 1.01},
      {2, 0.994999, 0.99},
      {0, 2.5, 3},
      {0, -2.5, -3},
      {0, 2.4999, 2},
      {8, 0.123456785, 0.12345679},
      {-2, 149.99, 100},
      {-2, 150, 200},
      {-2, -150, -200},
      {-1, -15, -20},
      {-1, 14.99, 10},
      {-9, 1500000000.0, 2000000000.0},
      {-9, 1499999999.9, 1000000000.0},
  };
  for (const auto& C : Cases)
    EXPECT_DOUBLE_EQ(RoundByDigits(C.Digits, C.Value, 1e-12), C.Expected)
        << C.Digits << " digits of " << C.Value;
}

TEST(RoundByDigits, ZeroNeverComesOutNegative) {
  for (int Digits : {0, 4, 12}) {
    double R = RoundByDigits(Digits, -0.0, 0);
    EXPECT_EQ(R, 0.0);
    EXPECT_FALSE(std::signbit(R)) << Digits;
  }
  // Below the tolerance the decimal text still carries a sign and a digit.
  double Tiny = RoundByDigits(20, -1e-17, 0);
  EXPECT_EQ(Tiny, 0.0);
  EXPECT_FALSE(std::signbit(Tiny));
}

TEST(RoundByDigits, EpsCountsOnlyAboveEightDigits) {
  EXPECT_DOUBLE_EQ(RoundByDigits(4, 1.23454, 0.001), 1.2345);
  EXPECT_DOUBLE_EQ(RoundByDigits(-1, 14, 10), 10);
  EXPECT_DOUBLE_EQ(RoundByDigits(10, 0.12345678904, 0), 0.123456789);
  EXPECT_DOUBLE_EQ(RoundByDigits(10, 0.12345678904, 1e-11), 0.1234567891);
  EXPECT_DOUBLE_EQ(RoundByDigits(12, 2.675, 1e-12), 2.675000000001);
}

TEST(RoundByDigits, LargeValuesKeepTheirDigits) {
  // 512 units in the last place of these values reach the dropped digit; the
  // result must still be the value rounded, not the value plus a stray digit.
  EXPECT_EQ(RoundByDigits(4, 1e9, 1e-12), 1e9);
  EXPECT_EQ(RoundByDigits(4, 1e12, 1e-12), 1e12);
  EXPECT_EQ(RoundByDigits(4, -1e12, 1e-12), -1e12);
  EXPECT_EQ(RoundByDigits(4, 1e12 + 0.5, 1e-12), 1e12 + 0.5);
  EXPECT_EQ(RoundByDigits(2, 1152921504606846976.0, 1e-12), 1152921504606846976.0);
  EXPECT_EQ(RoundByDigits(4, 1e300, 1e-12), 1e300);
  // Held just below its decimal value: still needs a (smaller) nudge up.
  EXPECT_DOUBLE_EQ(RoundByDigits(4, 200000000.00015, 1e-12), 200000000.0002);
  EXPECT_DOUBLE_EQ(RoundByDigits(4, 250000000.12335, 1e-12), 250000000.1234);
  EXPECT_TRUE(std::isinf(RoundByDigits(4, INFINITY, 1e-12)));
}

TEST(RoundByDigits, NegativeDigitsStopAtNine) {
  EXPECT_NO_THROW(RoundByDigits(-9, 1.0, 1e-12));
  try {
    RoundByDigits(-10, 1.0, 1e-12);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "Not Support Param -10.");
  }
  EXPECT_THROW(RoundByDigits(-2, 1e19, 1e-12), Exception);
}
