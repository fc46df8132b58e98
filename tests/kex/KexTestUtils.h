// Shared helpers of the expression-engine tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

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
