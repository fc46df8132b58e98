#include "SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>
#include <vector>

EAssertionFailed::EAssertionFailed(std::string Text, std::string FileName, int Line)
    : Exception(Format("%s (%s, line %d)", Text.c_str(), FileName.c_str(), Line)),
      FText(std::move(Text)),
      FFileName(std::move(FileName)),
      FLine(Line) {}

void AssertFailed(const std::string& Text, const char* File, int Line) {
  const char* Base = std::strrchr(File, '/');
  throw EAssertionFailed(Text, Base ? Base + 1 : File, Line);
}

// Format renders the float conversions itself, through the same locale-free
// digits as FloatToStr: the C library's would follow LC_NUMERIC, which
// QCoreApplication sets from the user's environment. Integer, character and
// string conversions do not depend on LC_NUMERIC and go to the C library one
// at a time (without the grouping flag, which does).
namespace {

struct TFormatSpec {
  bool Left = false, Plus = false, Space = false, Alt = false, Zero = false;
  int Width = 0;
  int Precision = -1;
  std::string Length;
  char Conv = 0;

  std::string CText() const {
    std::string S = "%";
    if (Left) S += '-';
    if (Plus) S += '+';
    if (Space) S += ' ';
    if (Alt) S += '#';
    if (Zero) S += '0';
    if (Width > 0) S += IntToStr(Width);
    if (Precision >= 0) S += "." + IntToStr(Precision);
    return S + Length + Conv;
  }
};

template <class T>
std::string CFormatOne(const TFormatSpec& Spec, T Arg) {
  std::string Pattern = Spec.CText();
  char Small[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int N = std::snprintf(Small, sizeof Small, Pattern.c_str(), Arg);
  if (N < 0) return std::string();
  if (size_t(N) < sizeof Small) return std::string(Small, size_t(N));
  std::string R(size_t(N), '\0');
  std::snprintf(R.data(), size_t(N) + 1, Pattern.c_str(), Arg);
#pragma GCC diagnostic pop
  return R;
}

template <class T>
std::string ToChars(T Value, std::chars_format Form, int Precision) {
  // Room for the fixed notation of the largest value of the type.
  std::string Buf(size_t(std::numeric_limits<T>::max_exponent10 + 32 + std::max(Precision, 0)), '\0');
  std::to_chars_result R = Precision < 0 ? std::to_chars(Buf.data(), Buf.data() + Buf.size(), Value, Form)
                                         : std::to_chars(Buf.data(), Buf.data() + Buf.size(), Value, Form, Precision);
  Buf.resize(size_t(R.ptr - Buf.data()));
  return Buf;
}

// std::to_chars rounds the exact binary value correctly, but an exact tie
// (0.125 to two decimals, 2.5 to none) goes to the even digit; the
// program's number text, as the framework's, takes it away from zero: a
// cost of 46.125 per square metre is "46.13". Ties are rare and cheap to
// recognise, so to_chars keeps writing the digits and only a tie is
// rounded here, from its exact decimal form, which one more digit holds.

// Whether the finite, positive Value lies exactly halfway between two
// neighbouring multiples of 10^K is read off its binary form: with Value =
// M * 2^E and M odd, 2 * Value / 10^K is an odd integer only when E = K - 1
// and, for K > 0, 5^K divides M. K is the only place where Value can be a
// tie; false when it is none.
template <class T>
bool TiePlace(T Value, int& K) {
  constexpr int Bits = std::numeric_limits<T>::digits;
  if constexpr (Bits > 64) {
    return false;  // no integer here holds such a mantissa; ties stay even
  } else {
    int Exp = 0;
    T Fraction = std::frexp(Value, &Exp);
    auto M = static_cast<uint64_t>(std::ldexp(Fraction, Bits));
    if (M == 0) return false;
    int Zeros = __builtin_ctzll(M);
    M >>= Zeros;
    K = Exp - Bits + Zeros + 1;
    if (K <= 0) return true;
    // 5^27 is the largest power of five below 2^64.
    if (K > 27) return false;
    uint64_t P5 = 1;
    for (int I = 0; I < K; ++I) P5 *= 5;
    return M % P5 == 0;
  }
}

// The decimal exponent in to_chars' scientific text ("1.5e+03": 3).
int ExponentOf(std::string_view Sci) {
  size_t E = Sci.find('e');
  std::string_view Text = Sci.substr(E + 1);
  if (!Text.empty() && Text[0] == '+') Text.remove_prefix(1);
  int X = 0;
  std::from_chars(Text.data(), Text.data() + Text.size(), X);
  return X;
}

// Whether rounding the finite, non-negative Value to Decimals decimals
// (Fixed) or to Decimals + 1 significant digits meets an exact tie.
template <class T>
bool IsDecimalTie(T Value, bool Fixed, int Decimals) {
  int K = 0;
  if (!(Value > 0) || !std::isfinite(Value) || !TiePlace(Value, K)) return false;
  if (Fixed) return K == -Decimals;
  // The significant digits end at 10^(X - Decimals), X the decimal exponent
  // of Value. The binary exponent tells X within one; only a close match
  // pays for the digits. For a tie at that place one more digit is its
  // whole decimal form, so their exponent is X itself.
  double Near = double(std::ilogb(Value)) * 0.30102999566398119521;
  if (std::fabs(double(K + Decimals) - Near) > 2.5) return false;
  return ExponentOf(ToChars(Value, std::chars_format::scientific, Decimals + 1)) - Decimals == K;
}

// Adds one unit in the last place to digits with at most one '.'; a carry
// out of the first digit puts a "1" in front.
void IncrementDigits(std::string& S) {
  for (size_t I = S.size(); I-- > 0;) {
    if (S[I] == '.') continue;
    if (S[I] != '9') {
      ++S[I];
      return;
    }
    S[I] = '0';
  }
  S.insert(S.begin(), '1');
}

// The exact form of a tie with one digit more than asked, that digit (a 5)
// dropped and the rest rounded up.
std::string RoundTieUp(std::string Exact, int Decimals) {
  Exact.pop_back();
  if (Decimals == 0) Exact.pop_back();  // the '.'
  IncrementDigits(Exact);
  return Exact;
}

template <class T>
std::string FixedTieUp(T Value, int Decimals) {
  return RoundTieUp(ToChars(Value, std::chars_format::fixed, Decimals + 1), Decimals);
}

// As to_chars writes the scientific form: "d.ddde+XX", at least two exponent digits.
template <class T>
std::string ScientificTieUp(T Value, int Decimals) {
  std::string Exact = ToChars(Value, std::chars_format::scientific, Decimals + 1);
  size_t E = Exact.find('e');
  int X = ExponentOf(Exact);
  std::string M = RoundTieUp(Exact.substr(0, E), Decimals);
  if (M.size() > 1 && M[1] != '.') {  // 9.5 went to 10
    M = "1" + (Decimals > 0 ? "." + std::string(size_t(Decimals), '0') : std::string());
    ++X;
  }
  std::string Exp = IntToStr(X < 0 ? -X : X);
  if (Exp.size() < 2) Exp.insert(Exp.begin(), '0');
  return M + (X < 0 ? "e-" : "e+") + Exp;
}

// %g of a tie at its Precision significant digits: the rounded digits laid
// out as %g lays out any others (fixed when -4 <= X < Precision).
template <class T>
std::string GeneralTieUp(T Value, int Precision, bool Alt) {
  std::string Sci = ScientificTieUp(Value, Precision - 1);
  int X = ExponentOf(Sci);
  std::string Digits;
  for (char C : std::string_view(Sci).substr(0, Sci.find('e')))
    if (C != '.') Digits += C;
  std::string Int, Frac, Exp;
  if (Precision > X && X >= -4) {
    if (X >= 0) {
      Int = Digits.substr(0, size_t(X) + 1);
      Frac = Digits.substr(size_t(X) + 1);
    } else {
      Int = "0";
      Frac = std::string(size_t(-X - 1), '0') + Digits;
    }
  } else {
    Int = Digits.substr(0, 1);
    Frac = Digits.substr(1);
    Exp = Sci.substr(Sci.find('e'));
  }
  if (!Alt) {
    while (!Frac.empty() && Frac.back() == '0') Frac.pop_back();
    return Int + (Frac.empty() ? "" : "." + Frac) + Exp;
  }
  return Int + "." + Frac + Exp;
}

// The digits of a finite, non-negative value for %f, %e, %g and %a, in lower case.
template <class T>
std::string FloatDigits(T Value, char Conv, int Precision, bool Alt) {
  std::string R;
  switch (Conv) {
    case 'f': {
      int P = Precision < 0 ? 6 : Precision;
      R = IsDecimalTie(Value, true, P) ? FixedTieUp(Value, P) : ToChars(Value, std::chars_format::fixed, P);
      if (Alt && R.find('.') == std::string::npos) R += '.';
      return R;
    }
    case 'e': {
      int P = Precision < 0 ? 6 : Precision;
      R = IsDecimalTie(Value, false, P) ? ScientificTieUp(Value, P)
                                        : ToChars(Value, std::chars_format::scientific, P);
      if (Alt && R.find('.') == std::string::npos) R.insert(R.find('e'), ".");
      return R;
    }
    case 'a':
      R = "0x" + ToChars(Value, std::chars_format::hex, Precision);
      if (Alt && R.find('.') == std::string::npos) R.insert(R.find('p'), ".");
      return R;
    default: {  // 'g'
      int P = Precision < 0 ? 6 : (Precision == 0 ? 1 : Precision);
      if (IsDecimalTie(Value, false, P - 1)) return GeneralTieUp(Value, P, Alt);
      if (!Alt) return ToChars(Value, std::chars_format::general, P);
      // '#' keeps the trailing zeros that the general form drops.
      std::string Sci = ToChars(Value, std::chars_format::scientific, P - 1);
      int X = ExponentOf(Sci);
      R = (P > X && X >= -4) ? ToChars(Value, std::chars_format::fixed, P - 1 - X) : Sci;
      if (R.find('.') == std::string::npos) {
        size_t E = R.find('e');
        R.insert(E == std::string::npos ? R.size() : E, ".");
      }
      return R;
    }
  }
}

template <class T>
std::string FormatFloat(const TFormatSpec& Spec, T Value) {
  char Lower = char(Spec.Conv | 0x20);
  bool Upper = Spec.Conv != Lower;
  std::string Sign = std::signbit(Value) ? "-" : Spec.Plus ? "+" : Spec.Space ? " " : "";
  bool Finite = std::isfinite(Value);
  std::string Body = !Finite ? (std::isnan(Value) ? "nan" : "inf")
                             : FloatDigits(std::fabs(Value), Lower, Spec.Precision, Spec.Alt);
  if (Upper)
    for (char& C : Body) C = UpCase(C);
  size_t Len = Sign.size() + Body.size();
  if (size_t(Spec.Width) <= Len) return Sign + Body;
  std::string Fill(size_t(Spec.Width) - Len, Spec.Zero && !Spec.Left && Finite ? '0' : ' ');
  if (Spec.Left) return Sign + Body + Fill;
  if (Fill[0] != '0') return Fill + Sign + Body;
  size_t Prefix = Lower == 'a' ? 2 : 0;  // zeros go after "0x"
  return Sign + Body.substr(0, Prefix) + Fill + Body.substr(Prefix);
}

}  // namespace

std::string FormatV(const char* Fmt, va_list Args) {
  std::string Out;
  const char* P = Fmt;
  while (*P) {
    const char* Pct = std::strchr(P, '%');
    if (!Pct) {
      Out += P;
      break;
    }
    Out.append(P, size_t(Pct - P));
    P = Pct + 1;
    if (*P == '%') {
      Out += '%';
      ++P;
      continue;
    }
    TFormatSpec S;
    for (;; ++P) {
      if (*P == '-') S.Left = true;
      else if (*P == '+') S.Plus = true;
      else if (*P == ' ') S.Space = true;
      else if (*P == '#') S.Alt = true;
      else if (*P == '0') S.Zero = true;
      else if (*P != '\'') break;
    }
    if (*P == '*') {
      int W = va_arg(Args, int);
      if (W < 0) {
        S.Left = true;
        W = W == INT_MIN ? INT_MAX : -W;
      }
      S.Width = W;
      ++P;
    } else {
      while (*P >= '0' && *P <= '9') S.Width = S.Width * 10 + (*P++ - '0');
    }
    if (*P == '.') {
      ++P;
      S.Precision = 0;
      if (*P == '*') {
        int Prec = va_arg(Args, int);
        S.Precision = Prec < 0 ? -1 : Prec;
        ++P;
      } else {
        while (*P >= '0' && *P <= '9') S.Precision = S.Precision * 10 + (*P++ - '0');
      }
    }
    while (*P && std::strchr("hljztL", *P)) S.Length += *P++;
    S.Conv = *P;
    if (!*P) AssertFailed(std::string("Format pattern ends inside a conversion: ") + Fmt, __FILE__, __LINE__);
    ++P;
    const std::string& L = S.Length;
    switch (S.Conv) {
      case 'd':
      case 'i':
        if (L == "l") Out += CFormatOne(S, va_arg(Args, long));
        else if (L == "ll") Out += CFormatOne(S, va_arg(Args, long long));
        else if (L == "j") Out += CFormatOne(S, va_arg(Args, intmax_t));
        else if (L == "z") Out += CFormatOne(S, va_arg(Args, std::make_signed_t<size_t>));
        else if (L == "t") Out += CFormatOne(S, va_arg(Args, ptrdiff_t));
        else Out += CFormatOne(S, va_arg(Args, int));
        break;
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        if (L == "l") Out += CFormatOne(S, va_arg(Args, unsigned long));
        else if (L == "ll") Out += CFormatOne(S, va_arg(Args, unsigned long long));
        else if (L == "j") Out += CFormatOne(S, va_arg(Args, uintmax_t));
        else if (L == "z") Out += CFormatOne(S, va_arg(Args, size_t));
        else if (L == "t") Out += CFormatOne(S, va_arg(Args, std::make_unsigned_t<ptrdiff_t>));
        else Out += CFormatOne(S, va_arg(Args, unsigned));
        break;
      case 'c':
        if (!L.empty()) AssertFailed(std::string("Format has no wide characters: ") + Fmt, __FILE__, __LINE__);
        Out += CFormatOne(S, va_arg(Args, int));
        break;
      case 's':
        if (!L.empty()) AssertFailed(std::string("Format has no wide strings: ") + Fmt, __FILE__, __LINE__);
        Out += CFormatOne(S, va_arg(Args, const char*));
        break;
      case 'p': Out += CFormatOne(S, va_arg(Args, void*)); break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (L == "L") Out += FormatFloat(S, va_arg(Args, long double));
        else Out += FormatFloat(S, va_arg(Args, double));
        break;
      default: AssertFailed(std::string("Format conversion not supported: ") + Fmt, __FILE__, __LINE__);
    }
  }
  return Out;
}

std::string Format(const char* Fmt, ...) {
  va_list Args;
  va_start(Args, Fmt);
  std::string R;
  try {
    R = FormatV(Fmt, Args);
  } catch (...) {
    va_end(Args);
    throw;
  }
  va_end(Args);
  return R;
}

static bool IsBlank(char C) { return static_cast<unsigned char>(C) <= 0x20; }

std::string_view TrimView(std::string_view S) {
  size_t B = 0, E = S.size();
  while (B < E && IsBlank(S[B])) ++B;
  while (E > B && IsBlank(S[E - 1])) --E;
  return S.substr(B, E - B);
}

std::string Trim(std::string_view S) { return std::string(TrimView(S)); }

std::string TrimLeft(std::string_view S) {
  size_t B = 0;
  while (B < S.size() && IsBlank(S[B])) ++B;
  return std::string(S.substr(B));
}

std::string TrimRight(std::string_view S) {
  size_t E = S.size();
  while (E > 0 && IsBlank(S[E - 1])) --E;
  return std::string(S.substr(0, E));
}

std::string UpperCase(std::string_view S) {
  std::string R(S);
  for (char& C : R)
    if (C >= 'a' && C <= 'z') C = char(C - 32);
  return R;
}

std::string LowerCase(std::string_view S) {
  std::string R(S);
  for (char& C : R)
    if (C >= 'A' && C <= 'Z') C = char(C + 32);
  return R;
}

int CompareText(std::string_view A, std::string_view B) {
  size_t N = std::min(A.size(), B.size());
  for (size_t I = 0; I < N; ++I) {
    unsigned char X = static_cast<unsigned char>(UpCase(A[I]));
    unsigned char Y = static_cast<unsigned char>(UpCase(B[I]));
    if (X != Y) return X < Y ? -1 : 1;
  }
  if (A.size() == B.size()) return 0;
  return A.size() < B.size() ? -1 : 1;
}

bool SameText(std::string_view A, std::string_view B) {
  // Hash tables call this for every key of a chain: compare lengths first and
  // fold case only where the bytes differ.
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (A[I] != B[I] && UpCase(A[I]) != UpCase(B[I])) return false;
  return true;
}

static int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

bool TryStrToInt64(std::string_view S, int64_t& Value) {
  size_t I = 0;
  bool Negative = false;
  if (I < S.size() && (S[I] == '+' || S[I] == '-')) {
    Negative = S[I] == '-';
    ++I;
  }
  if (I >= S.size()) return false;
  bool Hex = false;
  if (S[I] == '$' || S[I] == 'x' || S[I] == 'X') {
    Hex = true;
    ++I;
  } else if (S[I] == '0' && I + 1 < S.size() && (S[I + 1] == 'x' || S[I + 1] == 'X')) {
    Hex = true;
    I += 2;
  }
  if (I >= S.size()) return false;
  uint64_t Acc = 0;
  if (Hex) {
    if (S.size() - I > 16) {
      // Leading zeros do not count towards the 16 digits.
      while (I < S.size() && S[I] == '0' && S.size() - I > 16) ++I;
      if (S.size() - I > 16) return false;
    }
    for (; I < S.size(); ++I) {
      int D = HexDigit(S[I]);
      if (D < 0) return false;
      Acc = (Acc << 4) | uint64_t(D);
    }
    int64_t V = static_cast<int64_t>(Acc);
    Value = Negative ? static_cast<int64_t>(0 - Acc) : V;
    return true;
  }
  const uint64_t Limit = Negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (; I < S.size(); ++I) {
    char C = S[I];
    if (C < '0' || C > '9') return false;
    uint64_t D = uint64_t(C - '0');
    if (Acc > (Limit - D) / 10) return false;
    Acc = Acc * 10 + D;
  }
  Value = Negative ? static_cast<int64_t>(0 - Acc) : static_cast<int64_t>(Acc);
  return true;
}

bool TryStrToInt(std::string_view S, int32_t& Value) {
  int64_t V;
  if (!TryStrToInt64(S, V)) return false;
  bool Hex = S.find_first_of("$xX") != std::string_view::npos;
  if (Hex) {
    // A hexadecimal 32-bit pattern such as $FFFFFFFF is -1.
    if (V > int64_t(UINT32_MAX) || V < INT32_MIN) return false;
    Value = static_cast<int32_t>(static_cast<uint32_t>(V));
    return true;
  }
  if (V < INT32_MIN || V > INT32_MAX) return false;
  Value = static_cast<int32_t>(V);
  return true;
}

int64_t StrToInt64(std::string_view S) {
  int64_t V;
  if (!TryStrToInt64(S, V))
    throw EConvertError(Format("'%s' is not a valid integer value", std::string(S).c_str()));
  return V;
}

int32_t StrToInt(std::string_view S) {
  int32_t V;
  if (!TryStrToInt(S, V))
    throw EConvertError(Format("'%s' is not a valid integer value", std::string(S).c_str()));
  return V;
}

int64_t StrToInt64Def(std::string_view S, int64_t Default) {
  int64_t V;
  return TryStrToInt64(S, V) ? V : Default;
}

int32_t StrToIntDef(std::string_view S, int32_t Default) {
  int32_t V;
  return TryStrToInt(S, V) ? V : Default;
}

std::string IntToStr(int64_t Value) {
  char Buf[24];
  auto R = std::to_chars(Buf, Buf + sizeof Buf, Value);
  return std::string(Buf, R.ptr);
}

std::string IntToHex(uint64_t Value, int Digits) {
  return Format("%0*llX", Digits, static_cast<unsigned long long>(Value));
}

bool TryStrToFloat(std::string_view S, double& Value) {
  size_t B = 0, E = S.size();
  while (B < E && S[B] == ' ') ++B;
  while (E > B && S[E - 1] == ' ') --E;
  if (B < E && S[B] == '+') {
    ++B;
    if (B < E && (S[B] == '-' || S[B] == '+')) return false;
  }
  if (B >= E) return false;
  // from_chars also takes "inf", "nan" and hexadecimal forms; the program's
  // number text is plain decimal only.
  for (size_t I = B; I < E; ++I) {
    char C = S[I];
    if (!((C >= '0' && C <= '9') || C == '.' || C == '-' || C == '+' || C == 'e' || C == 'E'))
      return false;
  }
  double V = 0;
  auto R = std::from_chars(S.data() + B, S.data() + E, V, std::chars_format::general);
  if (R.ec != std::errc() || R.ptr != S.data() + E) return false;
  Value = V;
  return true;
}

double StrToFloat(std::string_view S) {
  double V;
  if (!TryStrToFloat(S, V))
    throw EConvertError(
        Format("'%s' is not a valid floating point value", std::string(S).c_str()));
  return V;
}

double StrToFloatDef(std::string_view S, double Default) {
  double V;
  return TryStrToFloat(S, V) ? V : Default;
}

// The significant digits of a finite, non-zero value rounded to Count
// digits (a tie away from zero), and the decimal exponent of the first one.
static std::string DecimalDigits(double Value, int Count, bool& Negative, int& Exp) {
  char Buf[64];
  std::string Tie;
  std::string_view Text;
  if (IsDecimalTie(std::fabs(Value), false, Count - 1)) {
    Tie = (Value < 0 ? "-" : "") + ScientificTieUp(std::fabs(Value), Count - 1);
    Text = Tie;
  } else {
    auto R = std::to_chars(Buf, Buf + sizeof Buf, Value, std::chars_format::scientific, Count - 1);
    Text = std::string_view(Buf, size_t(R.ptr - Buf));
  }
  Negative = Text[0] == '-';
  size_t EPos = Text.find('e');
  std::string_view ExpText = Text.substr(EPos + 1);
  if (!ExpText.empty() && ExpText[0] == '+') ExpText.remove_prefix(1);
  Exp = 0;
  std::from_chars(ExpText.data(), ExpText.data() + ExpText.size(), Exp);
  std::string Digits;
  for (size_t I = Negative ? 1 : 0; I < EPos; ++I)
    if (Text[I] != '.') Digits += Text[I];
  return Digits;
}

std::string FloatToStr(double Value) {
  if (std::isnan(Value)) return "NAN";
  if (std::isinf(Value)) return Value > 0 ? "INF" : "-INF";
  if (Value == 0) return "0";
  // Digits and exponent of the value rounded to 15 significant digits.
  bool Negative = false;
  int Exp = 0;
  std::string Digits = DecimalDigits(Value, 15, Negative, Exp);
  while (Digits.size() > 1 && Digits.back() == '0') Digits.pop_back();

  std::string R = Negative ? "-" : "";
  if (Exp >= 15 || Exp < -5) {
    R += Digits[0];
    if (Digits.size() > 1) R += "." + Digits.substr(1);
    R += "E" + IntToStr(Exp);
  } else if (Exp < 0) {
    R += "0." + std::string(size_t(-Exp - 1), '0') + Digits;
  } else if (size_t(Exp) + 1 >= Digits.size()) {
    R += Digits + std::string(size_t(Exp) + 1 - Digits.size(), '0');
  } else {
    R += Digits.substr(0, size_t(Exp) + 1) + "." + Digits.substr(size_t(Exp) + 1);
  }
  return R;
}

std::string FloatToStrMaxDecimals(double Value, int Decimals) {
  if (!std::isfinite(Value)) return FloatToStr(Value);
  if (Decimals < 0) Decimals = 0;
  // Work on the decimal form with 17 significant digits (enough to tell
  // every double apart) and round that half away from zero.
  bool Negative = false;
  int Exp = 0;
  std::string Digits = DecimalDigits(Value, 17, Negative, Exp);
  // Digits[k] has the weight 10^(Exp - k). Keep those down to 10^-Decimals.
  long Keep = long(Exp) + 1 + Decimals;
  std::vector<int> D;  // most significant first, with one extra leading slot
  D.push_back(0);
  for (char C : Digits) D.push_back(C - '0');
  long Lead = 1;  // index in D of the digit with weight 10^Exp
  if (Keep < 0) return "0";
  if (size_t(Keep) < Digits.size()) {
    bool Up = D[size_t(Lead + Keep)] >= 5;
    D.resize(size_t(Lead + Keep));
    if (Up) {
      long I = long(D.size()) - 1;
      while (I >= 0) {
        if (++D[size_t(I)] < 10) break;
        D[size_t(I)] = 0;
        --I;
      }
    }
  }
  // Integer part: weights 10^Exp .. 10^0 map to D[Lead - (extra)] ...
  int TopExp = Exp + 1;  // weight of D[0]
  std::string IntPart, FracPart;
  for (size_t I = 0; I < D.size(); ++I) {
    int W = TopExp - int(I);
    if (W >= 0)
      IntPart += char('0' + D[I]);
    else
      FracPart += char('0' + D[I]);
  }
  // Weights missing between the last digit kept and 10^0.
  int LastW = TopExp - int(D.size()) + 1;
  if (LastW > 0) IntPart += std::string(size_t(LastW), '0');
  // Fraction digits before the first stored digit when Exp < -1.
  if (TopExp < -1) FracPart = std::string(size_t(-1 - TopExp), '0') + FracPart;
  size_t NZ = IntPart.find_first_not_of('0');
  IntPart = NZ == std::string::npos ? "0" : IntPart.substr(NZ);
  while (!FracPart.empty() && FracPart.back() == '0') FracPart.pop_back();
  std::string R = IntPart;
  if (!FracPart.empty()) R += "." + FracPart;
  if (Negative && R != "0") R = "-" + R;
  return R;
}

// The shortest text of a value with few significant digits and a small
// magnitude, found without the general algorithm. D is the most decimals
// that keep the scaled value S = |Value| * 10^D below 2^50: there S lies
// within 1/8 of the integer any text of at most D decimals that reads back
// as the value scales to, so at most one such text exists, rounding S finds
// it, and M / 10^D, M and 10^D being exact doubles, is correctly rounded as
// reading is. Its trailing zeros dropped, it is the shortest text: any with
// more decimals has more digits. Writes the text as the general form lays it
// out (fixed unless scientific is shorter) and returns its end, or nullptr
// where the value is not of this kind.
static char* ShortDecimalToChars(char* Out, double Value) {
  static constexpr double Pow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                     1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
  constexpr int MaxDecimals = int(std::size(Pow10)) - 1;
  const double A = std::fabs(Value);
  if (!(A > 0) || !(A < 1125899906842624.0)) return nullptr;  // zero, NaN, infinities, 2^50 and above
  uint64_t Bits;
  std::memcpy(&Bits, &A, sizeof Bits);
  const int Exp2 = int(Bits >> 52) - 1023;  // A < 2^(Exp2 + 1); -1023 for denormals
  // 10^D <= 2^(49 - Exp2): 78913 / 2^18 is just below log10(2).
  int D = int((int64_t(49 - Exp2) * 78913) >> 18);
  if (D > MaxDecimals) D = MaxDecimals;
  uint64_t M = uint64_t(A * Pow10[D] + 0.5);
  if (M == 0 || double(M) / Pow10[D] != A) return nullptr;
  while (D >= 8 && M % 100000000 == 0) M /= 100000000, D -= 8;
  while (D >= 2 && M % 100 == 0) M /= 100, D -= 2;
  if (D >= 1 && M % 10 == 0) M /= 10, D -= 1;
  char Digits[24];
  const int L = int(std::to_chars(Digits, Digits + sizeof Digits, M).ptr - Digits);
  int K = L;  // significant digits: only a whole number can end in zeros
  while (K > 1 && Digits[K - 1] == '0') --K;
  const int Exp = L - 1 - D;
  const int FixedLen = D == 0 ? L : (L > D ? L + 1 : D + 2);
  const int SciLen = (K > 1 ? K + 1 : 1) + 2 + (Exp <= -100 || Exp >= 100 ? 3 : 2);
  if (Value < 0) *Out++ = '-';
  if (FixedLen <= SciLen) {
    if (D == 0) {
      std::memcpy(Out, Digits, size_t(L));
      return Out + L;
    }
    if (L > D) {
      std::memcpy(Out, Digits, size_t(L - D));
      Out += L - D;
      *Out++ = '.';
      std::memcpy(Out, Digits + L - D, size_t(D));
      return Out + D;
    }
    *Out++ = '0';
    *Out++ = '.';
    std::memset(Out, '0', size_t(D - L));
    Out += D - L;
    std::memcpy(Out, Digits, size_t(L));
    return Out + L;
  }
  *Out++ = Digits[0];
  if (K > 1) {
    *Out++ = '.';
    std::memcpy(Out, Digits + 1, size_t(K - 1));
    Out += K - 1;
  }
  *Out++ = 'e';
  *Out++ = Exp < 0 ? '-' : '+';
  const int E = Exp < 0 ? -Exp : Exp;
  if (E < 10) *Out++ = '0';
  return std::to_chars(Out, Out + 4, E).ptr;
}

char* FloatToExactChars(char* Out, double Value) {
  if (char* End = ShortDecimalToChars(Out, Value)) return End;
  return std::to_chars(Out, Out + FloatExactCharsMax, Value).ptr;
}

std::string FloatToExactStr(double Value) {
  char Buf[FloatExactCharsMax];
  return std::string(Buf, FloatToExactChars(Buf, Value));
}

bool ExactStrToFloat(std::string_view Text, double& Value) {
  if (Text.empty()) return false;
  const char* B = Text.data();
  const char* E = B + Text.size();
  if (*B == '+') return false;
  double V = 0;
  auto R = std::from_chars(B, E, V);
  if (R.ec != std::errc() || R.ptr != E || !std::isfinite(V)) return false;
  Value = V;
  return true;
}

std::string SysErrorMessage(int ErrorCode) {
  char Buf[256];
  const char* Msg = strerror_r(ErrorCode, Buf, sizeof Buf);
  return Msg ? std::string(Msg) : std::string();
}
