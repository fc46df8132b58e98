#include "SysUtils.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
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

std::string Format(const char* Fmt, ...) {
  char Small[256];
  va_list Args;
  va_start(Args, Fmt);
  va_list Copy;
  va_copy(Copy, Args);
  int N = std::vsnprintf(Small, sizeof Small, Fmt, Args);
  va_end(Args);
  if (N < 0) {
    va_end(Copy);
    return std::string();
  }
  if (size_t(N) < sizeof Small) {
    va_end(Copy);
    return std::string(Small, size_t(N));
  }
  std::string Result(size_t(N), '\0');
  std::vsnprintf(Result.data(), size_t(N) + 1, Fmt, Copy);
  va_end(Copy);
  return Result;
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

std::string FloatToStr(double Value) {
  if (std::isnan(Value)) return "NAN";
  if (std::isinf(Value)) return Value > 0 ? "INF" : "-INF";
  if (Value == 0) return "0";
  // Digits and exponent of the value rounded to 15 significant digits.
  char Buf[40];
  std::snprintf(Buf, sizeof Buf, "%.14e", Value);
  std::string Text(Buf);
  size_t EPos = Text.find('e');
  int Exp = std::atoi(Text.c_str() + EPos + 1);
  std::string Digits;
  bool Negative = Text[0] == '-';
  for (size_t I = Negative ? 1 : 0; I < EPos; ++I)
    if (Text[I] >= '0' && Text[I] <= '9') Digits += Text[I];  // the point may be a comma under a locale
  while (Digits.size() > 1 && Digits.back() == '0') Digits.pop_back();

  std::string R = Negative ? "-" : "";
  if (Exp >= 15 || Exp < -5) {
    R += Digits[0];
    if (Digits.size() > 1) R += "." + Digits.substr(1);
    R += "E" + std::to_string(Exp);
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
  char Buf[48];
  std::snprintf(Buf, sizeof Buf, "%.16e", Value);
  std::string Text(Buf);
  bool Negative = Text[0] == '-';
  size_t EPos = Text.find('e');
  int Exp = std::atoi(Text.c_str() + EPos + 1);
  std::string Digits;
  for (size_t I = Negative ? 1 : 0; I < EPos; ++I)
    if (Text[I] >= '0' && Text[I] <= '9') Digits += Text[I];  // the point may be a comma under a locale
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

std::string SysErrorMessage(int ErrorCode) {
  char Buf[256];
  const char* Msg = strerror_r(ErrorCode, Buf, sizeof Buf);
  return Msg ? std::string(Msg) : std::string();
}
