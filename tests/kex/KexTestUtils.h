// Shared helpers of the expression-engine tests.
#pragma once

#include <gtest/gtest.h>
#include <malloc.h>

#include <string>

#if defined(__SANITIZE_ADDRESS__)
// The address checker's runtime answers it (its header is not installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "KexEngine.h"
#include "KexIntf.h"

// "null", "invalid" or the value's text.
inline std::string KexShow(IKexData* D) {
  if (!D) return "<none>";
  if (D->GetIsInvalid()) return "invalid";
  if (D->GetIsNull()) return "null";
  return D->GetAsString();
}

struct TKexOutcome {
  uint8_t Type = 0;
  std::string Text;
};

// Parses and evaluates Text on Engine (no variables).
inline TKexOutcome KexEval(IKexEngine* Engine, const std::string& Text) {
  Ref<IKexParser> P = Engine->CreateParser();
  P->SetExpression(Text);
  P->Evaluate();
  return {P->GetResultDataType(), KexShow(P->GetResult().get())};
}

// The offset an expression error reports; -1 when nothing is raised.
inline int KexErrorOffset(IKexParser* P, const std::string& Text) {
  try {
    P->SetExpression(Text);
    P->Evaluate();
  } catch (const EKexError& E) {
    return E.GetCode();
  }
  return -1;
}

// Bytes the process's heap holds in blocks in use (the address checker's
// count under it). What an operation keeps is the difference before and
// after it.
inline size_t KexHeapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 M = mallinfo2();
  return M.uordblks + M.hblkhd;
#endif
}
