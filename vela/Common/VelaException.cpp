#include "VelaException.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

std::string FormatList(const char* Fmt, va_list Args) {
  va_list Copy;
  va_copy(Copy, Args);
  int Length = std::vsnprintf(nullptr, 0, Fmt, Copy);
  va_end(Copy);
  if (Length <= 0) return std::string();
  std::vector<char> Buffer(size_t(Length) + 1);
  std::vsnprintf(Buffer.data(), Buffer.size(), Fmt, Args);
  return std::string(Buffer.data(), size_t(Length));
}

}  // namespace

EVelaException EVelaException::CreateFmt(int32_t Code, const char* Fmt, ...) {
  va_list Args;
  va_start(Args, Fmt);
  std::string Msg = FormatList(Fmt, Args);
  va_end(Args);
  return EVelaException(std::move(Msg), Code);
}

void RaiseVelaError(const std::string& Msg, int32_t Code) { throw EVelaException(Msg, Code); }

void RaiseVelaErrorFmt(int32_t Code, const char* Fmt, ...) {
  va_list Args;
  va_start(Args, Fmt);
  std::string Msg = FormatList(Fmt, Args);
  va_end(Args);
  throw EVelaException(std::move(Msg), Code);
}

void RaiseVelaComponentError(const std::string& Msg, TObject* Component, int32_t Code) {
  throw EVelaComponentException(Msg, Component, Code);
}

void RaiseVelaComponentErrorFmt(TObject* Component, int32_t Code, const char* Fmt, ...) {
  va_list Args;
  va_start(Args, Fmt);
  std::string Msg = FormatList(Fmt, Args);
  va_end(Args);
  throw EVelaComponentException(std::move(Msg), Component, Code);
}
