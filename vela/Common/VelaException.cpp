/*
 * Builds the platform's exceptions from a message and an error code; the formatting forms first
 * render the printf-style pattern and its arguments into that message, then CreateFmt returns the
 * exception while each Raise function throws it.
 */
#include "VelaException.h"

#include <cstdarg>

EVelaException EVelaException::CreateFmt(int32_t Code, const char* Fmt, ...) {
  va_list Args;
  va_start(Args, Fmt);
  std::string Msg = FormatV(Fmt, Args);
  va_end(Args);
  return EVelaException(std::move(Msg), Code);
}

void RaiseVelaError(const std::string& Msg, int32_t Code) { throw EVelaException(Msg, Code); }

void RaiseVelaErrorFmt(int32_t Code, const char* Fmt, ...) {
  va_list Args;
  va_start(Args, Fmt);
  std::string Msg = FormatV(Fmt, Args);
  // The argument list is closed before the throw, since unwinding would skip any va_end placed
  // after it.
  va_end(Args);
  throw EVelaException(std::move(Msg), Code);
}

void RaiseVelaComponentError(const std::string& Msg, TObject* Component, int32_t Code) {
  throw EVelaComponentException(Msg, Component, Code);
}

void RaiseVelaComponentErrorFmt(TObject* Component, int32_t Code, const char* Fmt, ...) {
  va_list Args;
  va_start(Args, Fmt);
  std::string Msg = FormatV(Fmt, Args);
  va_end(Args);
  throw EVelaComponentException(std::move(Msg), Component, Code);
}
