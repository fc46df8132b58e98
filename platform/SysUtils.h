// The runtime layer every unit of the program assumes: the exception root,
// assertions, printf-style formatting and locale-free number text.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

// Root of every exception the program raises. The message is UTF-8.
class Exception : public std::exception {
public:
  explicit Exception(std::string Msg) : FMessage(std::move(Msg)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string Msg) { FMessage = std::move(Msg); }

private:
  std::string FMessage;
};

// A programming error: a broken precondition, not bad input. Carries the
// assertion text and where it failed, so tests can check both.
class EAssertionFailed : public Exception {
public:
  EAssertionFailed(std::string Text, std::string FileName, int Line);
  const std::string& Text() const noexcept { return FText; }
  // The unit's file name without folders, e.g. "LumenClasses.cpp".
  const std::string& FileName() const noexcept { return FFileName; }
  int Line() const noexcept { return FLine; }

private:
  std::string FText;
  std::string FFileName;
  int FLine;
};

class EConvertError : public Exception {
  using Exception::Exception;
};
class EListError : public Exception {
  using Exception::Exception;
};
class EOSError : public Exception {
  using Exception::Exception;
};

[[noreturn]] void AssertFailed(const std::string& Text, const char* File, int Line);

// Raises EAssertionFailed with the text, this source file and this line.
#define LUMEN_ASSERT(Cond, Text)                                  \
  do {                                                            \
    if (!(Cond)) ::AssertFailed((Text), __FILE__, __LINE__);      \
  } while (0)

// printf-style formatting into a std::string. Patterns are always the
// program's own literals, never text from outside. Float conversions
// (%f %e %g %a) write '.' as the decimal point whatever the locale, and round
// the exact binary value with an exact tie away from zero ("%.2f" of 0.125 is
// "0.13", of 1.005, stored just below, "1.00"); there is no grouping flag,
// no %n and no wide characters.
std::string Format(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* Fmt, va_list Args) __attribute__((format(printf, 1, 0)));

// Trimming removes blanks and control characters (bytes <= 0x20).
std::string Trim(std::string_view S);
// Trim without a copy: the view of S between its blanks.
std::string_view TrimView(std::string_view S);
std::string TrimLeft(std::string_view S);
std::string TrimRight(std::string_view S);

// ASCII-only case mapping; bytes of multibyte UTF-8 characters are untouched.
std::string UpperCase(std::string_view S);
std::string LowerCase(std::string_view S);
inline char UpCase(char C) { return (C >= 'a' && C <= 'z') ? char(C - 32) : C; }
int CompareText(std::string_view A, std::string_view B);  // ASCII letters ignore case
bool SameText(std::string_view A, std::string_view B);  // ASCII letters ignore case

// Integer text: optional sign, then decimal digits, or hexadecimal digits after
// "$", "x", "X", "0x" or "0X". Nothing else, no blanks. Hexadecimal takes up to
// 64 bits and reads them as a signed pattern.
bool TryStrToInt64(std::string_view S, int64_t& Value);
bool TryStrToInt(std::string_view S, int32_t& Value);
int64_t StrToInt64(std::string_view S);  // EConvertError "'%s' is not a valid integer value"
int32_t StrToInt(std::string_view S);
int64_t StrToInt64Def(std::string_view S, int64_t Default);
int32_t StrToIntDef(std::string_view S, int32_t Default);
std::string IntToStr(int64_t Value);
std::string IntToHex(uint64_t Value, int Digits);

// Float text with '.' as the decimal point whatever the locale. Leading and
// trailing blanks are allowed, an optional sign, digits with an optional
// fraction, an optional exponent. No infinities, no NaN.
bool TryStrToFloat(std::string_view S, double& Value);
double StrToFloat(std::string_view S);  // EConvertError "'%s' is not a valid floating point value"
double StrToFloatDef(std::string_view S, double Default);
// Shortest general form with up to 15 significant digits, a tie rounded
// away from zero: "0.1", "1E20", "1.5E-6".
std::string FloatToStr(double Value);
// Fixed notation with at most Decimals decimals, trailing zeros dropped,
// rounded half away from zero on the decimal form ("0.##" style patterns).
std::string FloatToStrMaxDecimals(double Value, int Decimals);
// Exact text forms for stored data: the shortest text that reads back to the
// same double ("0.1", "1e+20"); reading takes that form and plain decimals,
// no leading '+', no blanks, nothing that is not finite.
std::string FloatToExactStr(double Value);
// The same text written at Out (room for FloatExactCharsMax bytes); returns its end.
inline constexpr int FloatExactCharsMax = 32;
char* FloatToExactChars(char* Out, double Value);
bool ExactStrToFloat(std::string_view Text, double& Value);

// The text of an OS error number (errno here).
std::string SysErrorMessage(int ErrorCode);
