#include "LumenNumberUtils.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "SysUtils.h"

namespace {

const int64_t PowersOfTen[10] = {1,      10,      100,      1000,      10000,
                                 100000, 1000000, 10000000, 100000000, 1000000000};

// 2^63: the first magnitude that no longer truncates into a signed 64-bit integer.
constexpr double Int64Limit = 9223372036854775808.0;

// Moves Value Ulps units in the last place away from zero.
double Nudge(double Value, uint64_t Ulps) {
  return std::bit_cast<double>(std::bit_cast<uint64_t>(Value) + Ulps);
}

double RoundFraction(int Digits, double Value) {
  // Nothing to round: too large for any fraction, or not a number at all.
  if (!(std::fabs(Value) < Int64Limit)) return Value;
  // The nudge only has to cover the error of holding a decimal in binary.
  // For large values 512 units in the last place grow as large as
  // the first dropped digit and would turn 1E9 into 1000000000.0001, so the
  // nudge shrinks until it stays below that digit.
  const double Step = 1.0 / double(PowersOfTen[Digits + 1]);
  uint64_t Ulps = 512;
  double V = Nudge(Value, Ulps);
  while (Ulps > 0 && std::fabs(V - Value) >= Step) {
    Ulps /= 2;
    V = Nudge(Value, Ulps);
  }
  int64_t I = int64_t(std::trunc(V));
  double F = V - double(I);
  int64_t T = int64_t(std::trunc((long double)F * (long double)PowersOfTen[Digits + 1]));
  int64_t R = T % 10;
  if (R >= 5)
    T += 10;
  else if (R <= -5)
    T -= 10;
  T /= 10;
  return double(T) / double(PowersOfTen[Digits]) + double(I);
}

double RoundWhole(int Digits, double Value) {
  int D = -Digits;
  if (D > 9) throw Exception(Format("Not Support Param -%d.", D));
  if (!std::isfinite(Value)) return Value;
  if (!(std::fabs(Value) < Int64Limit))
    throw EConvertError(Format("%s is too large to round", FloatToStr(Value).c_str()));
  int64_t X = int64_t(std::trunc(Value));
  X /= PowersOfTen[D - 1];
  int64_t R = X % 10;
  X /= 10;
  if (R >= 5)
    ++X;
  else if (R <= -5)
    --X;
  int64_t Result;
  if (__builtin_mul_overflow(X, PowersOfTen[D], &Result))
    throw EConvertError(Format("%s is too large to round", FloatToStr(Value).c_str()));
  return double(Result);
}

double RoundByText(int Digits, double Value, double Eps) {
  if (!std::isfinite(Value)) return Value;
  double Result = StrToFloat(FloatToStrMaxDecimals(Value + Eps, Digits));
  // Never hand out a negative zero.
  if (std::fabs(Result) <= 1e-16) return 0;
  return Result;
}

}  // namespace

double RoundByDigits(int Digits, double Value, double Eps) {
  if (Digits < 0) return RoundWhole(Digits, Value);
  if (Digits <= 8) return RoundFraction(Digits, Value);
  return RoundByText(Digits, Value, Eps);
}
