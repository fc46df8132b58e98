#include "KexIntf.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

bool TKexCaseBlindLess::operator()(const std::string& A, const std::string& B) const noexcept {
  return CompareText(A, B) < 0;
}

void RaiseKexError(const std::string& Msg, int32_t Code) { throw EKexError(Msg, Code); }

void RaiseKexErrorFmt(int32_t Code, const char* Fmt, ...) {
  va_list Args;
  va_start(Args, Fmt);
  va_list Copy;
  va_copy(Copy, Args);
  int Length = std::vsnprintf(nullptr, 0, Fmt, Copy);
  va_end(Copy);
  std::string Msg;
  if (Length > 0) {
    std::vector<char> Buffer(size_t(Length) + 1);
    std::vsnprintf(Buffer.data(), Buffer.size(), Fmt, Args);
    Msg.assign(Buffer.data(), size_t(Length));
  }
  va_end(Args);
  throw EKexError(std::move(Msg), Code);
}
