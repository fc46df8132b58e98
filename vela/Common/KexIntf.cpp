/*
 * Implements the expression engine's error helpers and the case-blind order of TKexNodeMap keys;
 * every helper throws instead of returning.
 */
#include "KexIntf.h"

#include <cstdarg>

bool TKexCaseBlindLess::operator()(const std::string& A, const std::string& B) const noexcept {
  return CompareText(A, B) < 0;
}

void RaiseKexError(const std::string& Msg, int32_t Code) { throw EKexError(Msg, Code); }

void RaiseKexErrorAt(const EKexError& E, int32_t Code) {
  // A nesting error keeps its class at the new offset, so code that lets EKexNestingError pass
  // still sees it.
  if (dynamic_cast<const EKexNestingError*>(&E)) throw EKexNestingError(E.Message(), Code);
  throw EKexError(E.Message(), Code);
}

void RaiseKexNestingError(int32_t Code) { throw EKexNestingError("表达式嵌套过深", Code); }

void RaiseKexErrorFmt(int32_t Code, const char* Fmt, ...) {
  va_list Args;
  va_start(Args, Fmt);
  std::string Msg;
  // va_end runs on both paths, including when formatting throws.
  try {
    Msg = FormatV(Fmt, Args);
  } catch (...) {
    va_end(Args);
    throw;
  }
  va_end(Args);
  throw EKexError(std::move(Msg), Code);
}
