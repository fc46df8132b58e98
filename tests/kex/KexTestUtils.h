// Shared helpers of the expression-engine tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "KexEngine.h"
#include "KexIntf.h"
#include "TestSupport.h"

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

// Bytes the process's heap holds in blocks in use.
inline size_t KexHeapBytesInUse() { return HeapBytesInUse(); }

// A plug-in function of no arguments that gives text; a test's own says
// what running it does.
class TKexTestTextFunction : public TInterfacedObject, public virtual IKexFunction {
public:
  explicit TKexTestTextFunction(std::string Name) : FName(std::move(Name)) {}
  std::string Name() override { return FName; }
  std::string Catalog() override { return std::string(); }
  std::string Description() override { return std::string(); }
  TKexFuncType FuncType() override { return ftFunction; }
  uint8_t Priority() override { return fpFunction; }
  uint8_t ResultDataType() override { return edtString; }
  bool IsAbstract() override { return false; }
  Ref<IKexDataTypeCenter> GetDataTypeCenter() override { return FCenter; }
  void SetDataTypeCenter(const Ref<IKexDataTypeCenter>& Value) override { FCenter = Value; }
  std::string ParamProposal() override { return std::string(); }
  TKexDataMatchType MatchParam(int32_t Count, const TKexNodeList&) override { return Count == 0 ? dmtExact : dmtNone; }

protected:
  std::string FName;

private:
  Ref<IKexDataTypeCenter> FCenter;
};
