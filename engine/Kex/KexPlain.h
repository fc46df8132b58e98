// Conditions a caller can decide from the values of their names alone: And
// and Or over comparisons of a name, or of Pos of a text written in the
// call in a name, with a number written on the right ("(Qty > 10) and
// (Pos('混凝土', Name) > 0)"). A table's filter of that form is decided on
// the stored values of each record without the evaluator; whatever such a
// step cannot decide on a value (a null, a value of another kind) is left to
// the evaluator, so the answer is the evaluator's in every case.
#pragma once

#include <cstdint>
#include <vector>

#include "KexFunctions.h"
#include "KexParser.h"

struct TKexPlainStep {
  enum TKind : uint8_t { psAnd, psOr, psCompare, psPos };
  TKind Kind = psAnd;
  TKexOpCode Op = opEq;      // psCompare, psPos: the comparison
  bool FloatNumber = false;  // the number on the right is a float (F), else an integer (I)
  int32_t Left = -1, Right = -1;  // psAnd, psOr: the steps of their operands
  int32_t Tag = 0;                // psCompare, psPos: the binder's tag of the name
  int64_t I = 0;
  double F = 0;
  const TKexTextSearch* Search = nullptr;  // psPos: the search for the written text
};

// The outcome of comparison C (below 0, 0, above 0) under Op.
[[gnu::always_inline]] inline bool KexCompareResult(TKexOpCode Op, int C) {
  switch (Op) {
    case opEq: return C == 0;
    case opNe: return C != 0;
    case opLt: return C < 0;
    case opGt: return C > 0;
    case opLe: return C <= 0;
    case opGe: return C >= 0;
    default: return false;
  }
}

// The order (below 0, 0, above 0) of the value on the left of a comparison
// step, an integer I (IsInt) or a float F, against the number written on
// its right, as the evaluator compares a number with a number.
[[gnu::always_inline]] inline int KexPlainOrder(const TKexPlainStep& S, bool IsInt, int64_t I, double F) {
  return IsInt && !S.FloatNumber ? KexCompareInt(I, S.I)
                                 : KexCompareFloat(IsInt ? double(I) : F, S.FloatNumber ? S.F : double(S.I));
}

// A comparison step over the value on its left (see KexPlainOrder).
[[gnu::always_inline]] inline bool KexPlainCompare(const TKexPlainStep& S, bool IsInt, int64_t I, double F) {
  return KexCompareResult(S.Op, KexPlainOrder(S, IsInt, I, F));
}

// The steps of the text Parser parsed last, the root's first, when it is such
// a condition of at most Max steps whose every name is bound by the
// parser's own value binder; false (and no steps) otherwise. The searches
// are the parse's: the steps hold while the parser does.
bool KexPlainSteps(IKexParser* Parser, std::vector<TKexPlainStep>& Steps, size_t Max);
