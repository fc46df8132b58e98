#include "KexParser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <unordered_map>

#include "AddressChecker.h"
#include "KexEngine.h"
#include "KexFunctions.h"
#include "KexLexer.h"
#include "KexPlain.h"

// Walks recurse once per level of real nesting (right operands, prefixes,
// arguments); the parser's own bound keeps trees well below this.
constexpr int KexMaxTreeDepth = 1024;

void KexRaiseOutOfMemory(const char* Step) {
  throw EKexOutOfMemory(Format("内存不足，无法%s。请关闭其他程序后再试一次。", Step));
}

// ---------------------------------------------------------------------------
// Operators

TKexOperator::TKexOperator(TKexOpCode Code, std::string Name, TKexFuncType Kind, uint8_t Priority)
    : FCode(Code), FName(std::move(Name)), FKind(Kind), FPriority(Priority) {}

TKexOperator* TKexOperator::Get(TKexOpCode Code) {
  // Never freed: nodes of any engine may reach them until the process ends.
  static TKexOperator* const Table[] = {
      New<TKexOperator>(opOr, "Or", ftBinaryOperator, fpOr),
      New<TKexOperator>(opAnd, "And", ftBinaryOperator, fpAnd),
      New<TKexOperator>(opNot, "Not", ftRightParamUnaryOperator, fpNot),
      New<TKexOperator>(opEq, "=", ftBinaryOperator, fpCompare),
      New<TKexOperator>(opNe, "<>", ftBinaryOperator, fpCompare),
      New<TKexOperator>(opLt, "<", ftBinaryOperator, fpCompare),
      New<TKexOperator>(opGt, ">", ftBinaryOperator, fpCompare),
      New<TKexOperator>(opLe, "<=", ftBinaryOperator, fpCompare),
      New<TKexOperator>(opGe, ">=", ftBinaryOperator, fpCompare),
      New<TKexOperator>(opIn, "In", ftBinaryOperator, fpCompare),
      New<TKexOperator>(opIs, "Is", ftBinaryOperator, fpCompare),
      New<TKexOperator>(opAdd, "+", ftBinaryOperator, fpAdd),
      New<TKexOperator>(opSub, "-", ftBinaryOperator, fpAdd),
      New<TKexOperator>(opMul, "*", ftBinaryOperator, fpMultiply),
      New<TKexOperator>(opDivide, "/", ftBinaryOperator, fpMultiply),
      New<TKexOperator>(opIntDiv, "Div", ftBinaryOperator, fpMultiply),
      New<TKexOperator>(opMod, "Mod", ftBinaryOperator, fpMultiply),
      New<TKexOperator>(opNeg, "-", ftRightParamUnaryOperator, fpNegate),
  };
  static const bool Held = [] {
    for (TKexOperator* Op : Table) Op->_AddRef();
    return true;
  }();
  (void)Held;
  return Table[Code];
}

namespace {

bool Known(uint8_t T) { return T != edtUnknown && T != edtNull; }

// An integer past its type's range, as an operator computes one: a 32-bit
// integer's result as 64 bits, a 64-bit one's as a float.
bool Widened(uint8_t Static, uint8_t Actual) {
  // A list holding such an answer is the list of the wider type.
  if (KexIsListType(Static) && KexIsListType(Actual)) {
    Static = KexElementType(Static);
    Actual = KexElementType(Actual);
  }
  return (Static == edtInteger && (Actual == edtInt64 || Actual == edtFloat)) ||
         (Static == edtInt64 && Actual == edtFloat);
}

// Data of our own types is made when first used; a plug-in's type gets the
// engine's data at once.
bool OurType(uint8_t T) {
  uint8_t B = KexBaseType(T);
  return B == edtUnknown || B == edtNull || B == edtNullList || (B >= edtInteger && B <= edtInt64List);
}

}  // namespace

// ---------------------------------------------------------------------------
// Trees

// Gives chunk Chunk room for Cells cells, keeping those it holds (at most a
// chunk's 40 KB are copied).
void TKexCellArray::Resize(size_t Chunk, size_t Cells) {
  auto* P = static_cast<TKexCell*>(::operator new(Cells * sizeof(TKexCell)));
  const size_t Start = Chunk << ChunkBits;
  const size_t Held = FSize > Start ? std::min(FSize - Start, Cells) : 0;
  if (Held) std::memcpy(static_cast<void*>(P), FChunks[Chunk], Held * sizeof(TKexCell));
  ::operator delete(FChunks[Chunk]);
  FChunks[Chunk] = P;
  if (Chunk == 0) FFirst = P;
}

void TKexCellArray::Grow() {
  const size_t Last = FChunks.size() * ChunkCells - FCapacity;  // room the last chunk lacks
  if (FChunks.empty()) {
    FChunks.push_back(nullptr);
    Resize(0, 8);
    FCapacity = 8;
  } else if (Last > 0) {
    // The last chunk is not whole yet: double it, or make it whole.
    const size_t Has = ChunkCells - Last;
    const size_t Want = FChunks.size() == 1 ? std::min(Has * 2, ChunkCells) : ChunkCells;
    Resize(FChunks.size() - 1, Want);
    FCapacity += Want - Has;
  } else {
    FChunks.push_back(nullptr);
    Resize(FChunks.size() - 1, ChunkCells);
    FCapacity += ChunkCells;
  }
}

void TKexCellArray::shrink_to_fit() {
  if (FSize == FCapacity) return;
  const size_t Whole = FSize / ChunkCells, Rest = FSize % ChunkCells;
  // Chunks past the cells go; the one the cells end in is fitted.
  while (FChunks.size() > Whole + (Rest ? 1 : 0)) {
    ::operator delete(FChunks.back());
    FChunks.pop_back();
  }
  if (FChunks.empty()) FFirst = nullptr;
  if (Rest) Resize(Whole, Rest);
  FCapacity = FSize;
}

void TKexValueArray::Grow() {
  if (FBlocks.size() > 1 || FCapacity == BlockValues) {
    FBlocks.push_back(std::make_unique<TKexValue[]>(BlockValues));
    FCapacity += BlockValues;
    return;
  }
  // The first block: doubled, its values moved.
  const size_t Want = FCapacity ? std::min(FCapacity * 2, BlockValues) : 1;
  auto B = std::make_unique<TKexValue[]>(Want);
  for (size_t I = 0; I < FSize; ++I) B[I] = std::move(FBlocks[0][I]);
  if (FBlocks.empty()) FBlocks.push_back(std::move(B));
  else FBlocks[0] = std::move(B);
  FCapacity = Want;
}

void TKexValueArray::shrink_to_fit() {
  if (FBlocks.size() != 1 || FSize == FCapacity) return;
  if (FSize == 0) {
    FBlocks.clear();
    FBlocks.shrink_to_fit();
    FCapacity = 0;
    return;
  }
  auto B = std::make_unique<TKexValue[]>(FSize);
  for (size_t I = 0; I < FSize; ++I) B[I] = std::move(FBlocks[0][I]);
  FBlocks[0] = std::move(B);
  FCapacity = FSize;
}

size_t KexValueHeapBytes(const TKexValue& V) {
  // A text longer than the string's own room is a block of its own.
  size_t B = V.S.capacity() > 15 ? KexHeapBlock(V.S.capacity() + 1) : 0;
  if (V.Items.capacity()) {
    B += KexHeapBlock(V.Items.capacity() * sizeof(TKexValue));
    for (const TKexValue& E : V.Items) B += KexValueHeapBytes(E);
  }
  return B;
}

size_t TKexValueArray::HeldBytes() const {
  size_t B = KexHeapBlock(FBlocks.capacity() * sizeof(FBlocks[0]));
  // An array of values is made with its count before it.
  for (size_t I = 0; I < FBlocks.size(); ++I)
    B += KexHeapBlock((FBlocks.size() == 1 ? FCapacity : BlockValues) * sizeof(TKexValue) + sizeof(size_t));
  for (size_t I = 0; I < FSize; ++I) B += KexValueHeapBytes((*this)[I]);
  return B;
}

size_t TKexTree::HeldBytes() const {
  size_t B = KexHeapBlock(sizeof(TKexTree)) + Cells.HeldBytes() + Values.HeldBytes();
  B += Text.capacity() > 15 ? KexHeapBlock(Text.capacity() + 1) : 0;
  B += KexHeapBlock(Args.capacity() * sizeof(int32_t));
  B += KexHeapBlock(Sorted.capacity() * sizeof(TSorted));
  for (const TSorted& S : Sorted) {
    B += KexHeapBlock(S.Ints.capacity() * sizeof(int64_t)) + KexHeapBlock(S.Texts.capacity() * sizeof(std::string));
    for (const std::string& T : S.Texts) B += T.capacity() > 15 ? KexHeapBlock(T.capacity() + 1) : 0;
  }
  B += KexHeapBlock(Views.capacity() * sizeof(TKexNode*));
  for (const TKexNode* N : Views) B += N->HeldBytes();
  B += KexHeapBlock(FStack.capacity() * sizeof(FStack[0]));
  for (const auto& V : FStack) B += KexHeapBlock(sizeof(TKexValue)) + KexValueHeapBytes(*V);
  return B;
}

TKexTree::~TKexTree() {
  // The objects share the tree's count, so none is held any more.
  for (TKexNode* V : Views) delete V;
}

uint8_t TKexTree::BindPriority(int32_t I) const {
  const TKexCell& C = Cells[size_t(I)];
  switch (C.NodeType) {
    case ntBinaryOperator:
      return TKexOperator::Get(C.Op)->Priority();
    case ntRightParamUnaryOperator:
      return C.Op == opNot ? fpNot : fpNegate;
    default:
      return fpFunction;
  }
}

TKexNode* TKexTree::MakeView(int32_t I) {
  TKexCell& C = Cells[size_t(I)];
  if (Views.size() == Views.capacity()) Views.reserve(std::max<size_t>(8, Views.size() * 2));
  TKexNode* N;
  switch (C.NodeType) {
    case ntVar: {
      auto* V = New<TKexVarNode>(this, I);
      N = V;
      if (C.Flags & kcfSharedVar) {
        // The place reads the name of an earlier one: bound as that is.
        const TKexCell& L = Cells[size_t(C.Ops[0])];
        V->ShareBinding(*static_cast<const TKexVarNode*>(Views[size_t(L.View)]));
        C.Flags &= uint8_t(~kcfSharedVar);
        C.Ops[0] = 0;
      }
      break;
    }
    case ntRightParamUnaryOperator:
      N = New<TKexUnaryNode>(this, I);
      break;
    case ntBinaryOperator:
      N = New<TKexBinaryNode>(this, I);
      break;
    case ntFunction:
      N = New<TKexFunctionNode>(this, I);
      break;
    default:
      N = New<TKexNode>(this, I);
      break;
  }
  C.View = int32_t(Views.size());
  Views.push_back(N);
  return N;
}

void TKexTree::ConstValue(int32_t I, TKexValue& V) const {
  const TKexCell& C = Cells[size_t(I)];
  if (C.Flags & kcfHeldValue) {
    V = Values[size_t(C.Ops[0])];
    return;
  }
  // Every other constant is a null, an integer, a truth value or a float.
  const uint8_t T = C.DataType;
  if (C.Flags & kcfNullValue) return V.SetNull(T);
  V.Type = T;
  V.IsInvalid = false;
  V.IsNull = false;
  if (T == edtFloat || T == edtDatetime) V.F = C.F;
  else V.I = C.I;
}

bool TKexTree::LiteralValue(int32_t I, TKexValue& V) {
  const TKexCell& C = Cells[size_t(I)];
  if (C.NodeType == ntConst) {
    ConstValue(I, V);
    return true;
  }
  if (C.NodeType == ntRightParamUnaryOperator && C.Op == opNeg) {
    TKexValue P;
    if (!LiteralValue(C.Ops[0], P)) return false;
    EvalUnary(I, V);
    return true;
  }
  return false;
}

TKexValue& TKexTree::Grow() {
  FStack.push_back(std::make_unique<TKexValue>());
  return *FStack[FTop++];
}

const TKexValue& TKexTree::EvalVar(int32_t I) {
  // Variables and calls have their objects from the parse, but for the
  // places of a name met before.
  const TKexCell& C = Cells[size_t(I)];
  if ((C.Flags & kcfSharedVar) && Context->ValueBinder && !Context->OnQueryVarValue) return EvalSharedVar(C);
  auto* N = static_cast<TKexVarNode*>(C.View >= 0 ? Views[size_t(C.View)] : MakeView(I));
  N->Fetch(*Context);
  return N->Current();
}

const TKexValue& TKexTree::EvalSharedVar(const TKexCell& C) {
  // Read onto the stack, not into the first place's value, which an
  // operator may be reading still (N + N).
  TKexValue& V = Push();
  auto& Lead = *static_cast<TKexVarNode*>(Views[size_t(Cells[size_t(C.Ops[0])].View)]);
  try {
    Context->ValueBinder->ReadVar(Lead, V);
  } catch (const EKexNestingError&) {
    RaiseKexNestingError(C.Pos);
  } catch (const EKexError& E) {
    if (E.GetCode() == 0) RaiseKexErrorAt(E, C.Pos);
    throw;
  }
  return V;
}

void TKexTree::Unshare(int32_t Lead) {
  if (!SharesVars) return;
  for (size_t I = 0; I < Cells.size(); ++I) {
    const TKexCell& C = Cells[I];
    if (C.NodeType == ntVar && (C.Flags & kcfSharedVar) && C.Ops[0] == Lead) MakeView(int32_t(I));
  }
}

const TKexValue& TKexTree::EvalCall(int32_t I) {
  const int32_t V = Cells[size_t(I)].View;
  auto* N = static_cast<TKexFunctionNode*>(V >= 0 ? Views[size_t(V)] : MakeView(I));
  N->EvalWith(*Context);
  return N->Current();
}

const TKexValue& TKexTree::EvalConst(int32_t I) {
  const TKexCell& C = Cells[size_t(I)];
  if (C.View >= 0) return Views[size_t(C.View)]->Current();
  TKexValue& V = Push();
  ConstValue(I, V);
  return V;
}

const TKexValue& TKexTree::EvalOperator(int32_t I) {
  // An operator computes into its object's value, or onto the stack.
  const TKexCell& C = Cells[size_t(I)];
  TKexNode* N = C.View >= 0 ? Views[size_t(C.View)] : nullptr;
  TKexValue& V = N ? N->Out() : Push();
  if (C.NodeType == ntBinaryOperator) EvalBinary(I, V);
  else EvalUnary(I, V);
  return N ? N->Current() : V;
}

void TKexTree::EvalUnary(int32_t I, TKexValue& O) {
  const TKexCell& C = Cells[size_t(I)];
  TFrame Frame(*this);
  const TKexValue& A = Eval(C.Ops[0]);
  if (A.IsInvalid) return O.SetInvalid();
  if (C.Op == opNot) {
    if (KexIsIntegerType(A.Type) && !A.IsNull) {
      O.SetInt(~A.I, A.Type);
    } else if (KexIsIntegerType(C.DataType) && !A.IsNull) {
      // An integer operand that overflowed to a float.
      O.SetInt(~A.AsInt64(), KexBaseType(C.DataType));
    } else if (A.IsNull) {
      if (Context->AnsiNulls() || KexIsIntegerType(C.DataType))
        O.SetNull(C.DataType == edtUnknown ? edtBoolean : KexBaseType(C.DataType));
      else
        O.SetBool(true);
    } else {
      O.SetBool(!A.AsBoolean());
    }
    return;
  }
  if (A.IsNull) {
    O.SetNull(KexBaseType(C.DataType) == edtUnknown ? edtNull : KexBaseType(C.DataType));
  } else if (KexIsIntegerType(A.Type)) {
    if (A.I == std::numeric_limits<int64_t>::min())
      O.SetFloat(-double(A.I));
    else
      O.SetInt(-A.I, A.Type == edtInteger && A.I == std::numeric_limits<int32_t>::min() ? edtInt64 : A.Type);
  } else if (A.Type == edtDatetime) {
    O.SetFloat(-A.F, edtDatetime);
  } else {
    O.SetFloat(-A.AsFloat());
  }
}

// Every walk below goes down the left spine in a loop, does the bottom left
// operand, and comes back up through the parents doing what follows each
// left operand: a chain of a hundred thousand operands takes no more stack
// than one.

void TKexTree::EvalBinary(int32_t I, TKexValue& O) {
  // Every operator evaluates its left operand first and in full, so the
  // spine is evaluated from the bottom up, in one running value: the
  // caller's own, which no operand below reads. A right operand is
  // evaluated, or skipped, by its operator.
  int32_t N = I;
  const TKexCell* C = &Cells[size_t(I)];
  int32_t L = C->Ops[0];
  const TKexCell* LC = &Cells[size_t(L)];
  while (LC->NodeType == ntBinaryOperator) {
    N = L;
    C = LC;
    L = C->Ops[0];
    LC = &Cells[size_t(L)];
  }
  TFrame Frame(*this);
  const size_t Before = FTop;
  const TKexValue& First = Eval(L, *LC);
  // A value computed for the bottom operand is ours to take over.
  EvalOver(N, *C, First, O, FTop > Before ? FStack[FTop - 1].get() : nullptr);
  if (N == I) return;
  // The objects of operators inside a short chain of numbers or conditions
  // keep their values, as they do when evaluated alone; in a chain that
  // joins texts, or a long one, that would be a copy of the text per step.
  const TKexCell& Top = Cells[size_t(I)];
  const bool Keep = !(Top.Flags & kcfJoinsText) && Top.Spine <= 16;
  do {
    if (C->View >= 0 && Keep) Views[size_t(C->View)]->Out() = O;
    N = C->Parent;
    C = &Cells[size_t(N)];
    EvalOver(N, *C, O, O, &O);
  } while (N != I);
}

// Every operator below reads all it needs of A before it writes O: the two
// are one value inside a chain.
[[gnu::always_inline]] inline void TKexTree::EvalOver(int32_t N, const TKexCell& C, const TKexValue& A, TKexValue& O,
                                                     TKexValue* Spare) {
  switch (C.Op) {
    case opAnd:
      EvalLogic(C, true, A, O);
      return;
    case opOr:
      EvalLogic(C, false, A, O);
      return;
    case opEq:
    case opNe:
    case opLt:
    case opGt:
    case opLe:
    case opGe:
      // A number written on the right, as filters have it, is compared
      // here, without the call.
      if (const TKexCell* R = NumberOnTheRight(C, A)) return O.SetBool(CompareResult(C.Op, CompareNumber(*R, A)));
      EvalCompare(N, A, O);
      return;
    case opIn:
      EvalIn(N, A, O);
      return;
    case opIs: {
      if (A.IsInvalid) {
        O.SetInvalid();
        return;
      }
      bool Null = A.IsNull || (A.IsList() && A.Items.empty());
      O.SetBool(Cells[size_t(Cells[size_t(N)].Ops[1])].NodeType == ntConst ? Null : !Null);
      return;
    }
    default:
      EvalArith(N, A, O, Spare);
      return;
  }
}

void TKexTree::EvalLogic(const TKexCell& C, bool IsAnd, const TKexValue& A, TKexValue& O) {
  if (A.IsInvalid) {
    O.SetInvalid();
    return;
  }
  // The parse gives an operator a base type: an integer type when both
  // operands are integers, else Boolean.
  if (C.DataType == edtInteger || C.DataType == edtInt64) {
    // Bitwise. An integer sum or product that overflowed is a float by
    // now, on either side: it is read as Div and Mod read their operands.
    TFrame Frame(*this);
    const TKexValue& B = Eval(C.Ops[1]);
    if (B.IsInvalid) return O.SetInvalid();
    if (A.IsNull || B.IsNull) return O.SetNull(C.DataType);
    const int64_t X = KexIsIntegerType(A.Type) ? A.I : A.AsInt64();
    const int64_t Y = KexIsIntegerType(B.Type) ? B.I : B.AsInt64();
    // 64 bits when either side has them, an answer that widened past 32
    // bits included: the parse's type knew only the operands' own.
    const bool Narrow = C.DataType == edtInteger && A.Type == edtInteger && B.Type == edtInteger;
    O.SetInt(IsAnd ? (X & Y) : (X | Y), Narrow ? edtInteger : edtInt64);
    return;
  }
  bool AV = A.AsBoolean();
  // A decided operand ends the evaluation: False for And, True for Or.
  if (!A.IsNull && AV != IsAnd) return O.SetBool(AV);
  const bool ANull = A.IsNull;
  // All of A that counts is read: an operator on the right, as a filter's
  // conditions are, computes straight into O, without a value of the stack.
  const TKexCell& R = Cells[size_t(C.Ops[1])];
  if (R.NodeType == ntBinaryOperator && R.View < 0) {
    EvalBinary(C.Ops[1], O);
    return LogicResult(IsAnd, AV, ANull, O, O);
  }
  TFrame Frame(*this);
  LogicResult(IsAnd, AV, ANull, Eval(C.Ops[1], R), O);
}

// And or Or of a left operand that did not decide (AV, ANull) with B, into O
// (which may be B itself).
void TKexTree::LogicResult(bool IsAnd, bool AV, bool ANull, const TKexValue& B, TKexValue& O) {
  if (B.IsInvalid) return O.SetInvalid();
  bool BV = B.AsBoolean();
  // Past a left operand that did not decide, a right one that is not null
  // is the result, whichever way it falls.
  if (!B.IsNull && !ANull) return O.SetBool(BV);
  if (!B.IsNull && BV != IsAnd) return O.SetBool(BV);
  if ((ANull || B.IsNull) && Context->AnsiNulls()) return O.SetNull(edtBoolean);
  O.SetBool(IsAnd ? (AV && BV) : (AV || BV));
}

namespace {

bool IsIntegerOrFloat(uint8_t T) { return T == edtInteger || T == edtInt64 || T == edtFloat; }

}  // namespace

// A number written on the right of an operator, read from its cell without
// making a value of it: the common case of filters and of long chains.
[[gnu::always_inline]] inline const TKexCell* TKexTree::NumberOnTheRight(const TKexCell& C, const TKexValue& A) const {
  const TKexCell& R = Cells[size_t(C.Ops[1])];
  return R.NodeType == ntConst && R.View < 0 && !(R.Flags & (kcfHeldValue | kcfNullValue)) &&
                 IsIntegerOrFloat(R.DataType) && !A.IsNull && !A.IsInvalid && IsIntegerOrFloat(A.Type)
             ? &R
             : nullptr;
}

[[gnu::always_inline]] inline bool TKexTree::CompareResult(TKexOpCode Op, int C) { return KexCompareResult(Op, C); }
[[gnu::always_inline]] inline int TKexTree::CompareNumber(const TKexCell& R, const TKexValue& A) {
  const bool AI = A.Type != edtFloat, BI = R.DataType != edtFloat;
  return AI && BI ? KexCompareInt(A.I, R.I) : KexCompareFloat(AI ? double(A.I) : A.F, BI ? double(R.I) : R.F);
}

int32_t TKexTree::PlainStep(int32_t I, std::vector<TKexPlainStep>& Steps, size_t Max) {
  if (Steps.size() >= Max) return -1;
  const TKexCell& C = Cells[size_t(I)];
  // An integer And or Or is bitwise, an integer comparison none that is.
  if (C.NodeType != ntBinaryOperator || C.DataType != edtBoolean) return -1;
  if (C.Op == opAnd || C.Op == opOr) {
    const size_t At = Steps.size();
    Steps.emplace_back().Kind = C.Op == opAnd ? TKexPlainStep::psAnd : TKexPlainStep::psOr;
    const int32_t L = PlainStep(C.Ops[0], Steps, Max);
    if (L < 0) return -1;
    const int32_t R = PlainStep(C.Ops[1], Steps, Max);
    if (R < 0) return -1;
    Steps[At].Left = L;
    Steps[At].Right = R;
    return int32_t(At);
  }
  if (C.Op < opEq || C.Op > opGe) return -1;
  // The number on the right, as the evaluator reads one without a value.
  const TKexCell& R = Cells[size_t(C.Ops[1])];
  if (R.NodeType != ntConst || R.View >= 0 || (R.Flags & (kcfHeldValue | kcfNullValue)) ||
      !IsIntegerOrFloat(R.DataType))
    return -1;
  TKexPlainStep S;
  S.Op = C.Op;
  S.FloatNumber = R.DataType == edtFloat;
  if (S.FloatNumber) S.F = R.F;
  else S.I = R.I;
  int32_t Name = C.Ops[0];
  const TKexCell& L = Cells[size_t(Name)];
  if (L.NodeType == ntFunction) {
    auto* F = static_cast<TKexFunctionNode*>(View(Name));
    S.Search = F->WrittenSearch();
    if (!S.Search) return -1;
    S.Kind = TKexPlainStep::psPos;
    Name = F->Args()[1];
  } else if (L.NodeType == ntVar) {
    S.Kind = TKexPlainStep::psCompare;
  } else {
    return -1;
  }
  // A later place of a name reads the variable of its first place.
  const TKexCell& V = Cells[size_t(Name)];
  if (V.NodeType != ntVar) return -1;
  auto* N = static_cast<TKexVarNode*>(View((V.Flags & kcfSharedVar) ? V.Ops[0] : Name));
  if (!N->FBound) return -1;
  S.Tag = N->Tag();
  Steps.push_back(S);
  return int32_t(Steps.size() - 1);
}

void TKexTree::EvalCompare(int32_t N, const TKexValue& A, TKexValue& O) {
  const TKexCell& Cell = Cells[size_t(N)];
  TFrame Frame(*this);
  const TKexValue& B = Eval(Cell.Ops[1]);
  if (A.IsInvalid || B.IsInvalid) return O.SetInvalid();
  if (A.IsNull || B.IsNull) {
    if (Context->AnsiNulls()) return O.SetNull(edtBoolean);
    bool Both = A.IsNull && B.IsNull;
    switch (Cell.Op) {
      case opEq:
        return O.SetBool(Both);
      case opNe:
        return O.SetBool(!Both);
      case opLe:
      case opGe:
        return O.SetBool(Both);
      default:
        return O.SetBool(false);
    }
  }
  // Numbers against numbers are the common case of filters.
  int C;
  bool AI = A.Type == edtInteger || A.Type == edtInt64, BI = B.Type == edtInteger || B.Type == edtInt64;
  if (AI && BI) C = KexCompareInt(A.I, B.I);
  else if ((AI || A.Type == edtFloat) && (BI || B.Type == edtFloat))
    C = KexCompareFloat(AI ? double(A.I) : A.F, BI ? double(B.I) : B.F);
  else C = KexCompare(A, B);
  O.SetBool(CompareResult(Cell.Op, C));
}



void TKexTree::EvalIn(int32_t N, const TKexValue& A, TKexValue& O) {
  const int32_t Right = Cells[size_t(N)].Ops[1];
  TFrame Frame(*this);
  const TKexValue& B = Eval(Right);
  if (A.IsInvalid || B.IsInvalid) return O.SetInvalid();
  bool Ansi = Context->AnsiNulls();
  if (!B.IsList()) {
    // A single value stands for a list of one; a null one for no list.
    if (B.IsNull) return Ansi ? O.SetNull(edtBoolean) : O.SetBool(A.IsNull);
    if (A.IsNull) return Ansi ? O.SetNull(edtBoolean) : O.SetBool(false);
    return O.SetBool(KexCompare(A, B) == 0);
  }
  if (A.IsNull) {
    if (Ansi) return O.SetNull(edtBoolean);
    for (const TKexValue& E : B.Items)
      if (E.IsNull) return O.SetBool(true);
    return O.SetBool(false);
  }
  const TKexCell& R = Cells[size_t(Right)];
  const TSorted* S = R.NodeType == ntConst && (R.Flags & kcfHeldValue) && R.Ops[1] > 0
                         ? &Sorted[size_t(R.Ops[1] - 1)]
                         : nullptr;
  if (S && !S->Ints.empty() && KexIsIntegerType(A.Type))
    return O.SetBool(std::binary_search(S->Ints.begin(), S->Ints.end(), A.I));
  if (S && !S->Texts.empty() && A.Type == edtString)
    return O.SetBool(std::binary_search(S->Texts.begin(), S->Texts.end(), A.S));
  bool SawNull = false;
  for (const TKexValue& E : B.Items) {
    if (E.IsNull || E.IsInvalid) {
      SawNull = true;
      continue;
    }
    if (KexCompare(A, E) == 0) return O.SetBool(true);
  }
  if (Ansi && SawNull) return O.SetNull(edtBoolean);
  O.SetBool(false);
}

namespace {

bool CheckedInt(TKexOpCode Op, int64_t A, int64_t B, int64_t& R) {
  switch (Op) {
    case opAdd: return !__builtin_add_overflow(A, B, &R);
    case opSub: return !__builtin_sub_overflow(A, B, &R);
    case opMul: return !__builtin_mul_overflow(A, B, &R);
    default: return false;
  }
}

double FloatOp(TKexOpCode Op, double A, double B) {
  switch (Op) {
    case opAdd: return A + B;
    case opSub: return A - B;
    case opMul: return A * B;
    default: return A / B;
  }
}

}  // namespace

void TKexTree::EvalArith(int32_t N, const TKexValue& A, TKexValue& O, TKexValue* Spare) {
  const TKexCell& C = Cells[size_t(N)];
  const TKexOpCode Op = C.Op;
  const TKexCell* Number = nullptr;
  if ((Op == opAdd || Op == opSub || Op == opMul) && KexBaseType(C.DataType) != edtString &&
      (Number = NumberOnTheRight(C, A))) {
    const TKexCell& R = *Number;
    if (A.Type != edtFloat && R.DataType != edtFloat) {
      int64_t V;
      if (!CheckedInt(Op, A.I, R.I, V)) return O.SetFloat(FloatOp(Op, double(A.I), double(R.I)));
      bool Narrow = A.Type == edtInteger && R.DataType == edtInteger && V >= std::numeric_limits<int32_t>::min() &&
                    V <= std::numeric_limits<int32_t>::max();
      return O.SetInt(V, Narrow ? edtInteger : edtInt64);
    }
    double V = FloatOp(Op, A.Type == edtFloat ? A.F : double(A.I), R.DataType == edtFloat ? R.F : double(R.I));
    if (!std::isfinite(V)) RaiseKexError("数值溢出", C.Pos);
    return O.SetFloat(V);
  }
  TFrame Frame(*this);
  const size_t Before = FTop;
  const TKexValue& B = Eval(C.Ops[1]);
  if (A.IsInvalid || B.IsInvalid) return O.SetInvalid();
  uint8_t Static = KexBaseType(C.DataType);
  bool Text = Op == opAdd && (Static == edtString || A.Type == edtString || B.Type == edtString);
  if (Text) {
    // Outside ANSI nulls a null text joins as empty text.
    if ((A.IsNull || B.IsNull) && (Context->AnsiNulls() || (A.IsNull && B.IsNull)))
      return O.SetNull(edtString);
    // The running text of a chain grows where it is; any other is copied.
    std::string S;
    if (Spare && A.Type == edtString && !A.IsNull) S.swap(Spare->S);
    else S = A.AsString();
    if (B.Type != edtString) S += B.AsString();
    else if (!B.IsNull) S += B.S;
    // A join on the right (in parentheses) is a part of this text now: the
    // copy its object, or the value computed for this step, keeps would
    // only double what the expression holds.
    const TKexCell& R = Cells[size_t(C.Ops[1])];
    if (R.NodeType == ntBinaryOperator) {
      TKexValue* RV = R.View >= 0 ? &Views[size_t(R.View)]->Out()
                      : FTop > Before && FStack[FTop - 1].get() == &B ? FStack[FTop - 1].get()
                                                                      : nullptr;
      if (RV && RV->Type == edtString) {
        std::string().swap(RV->S);
        RV->SetNull(edtString);
      }
    }
    return O.SetStr(std::move(S));
  }
  if (A.IsNull || B.IsNull) return O.SetNull(Static == edtUnknown ? edtNull : Static);
  if (Op == opIntDiv || Op == opMod) {
    int64_t X = A.AsInt64(), Y = B.AsInt64();
    if (Y == 0) RaiseKexError("除数不能为零", C.Pos);
    const bool Wide = A.Type == edtInt64 || B.Type == edtInt64 || Static == edtInt64;
    // The smallest integer has no opposite: divided by -1 it overflows as a
    // product would (a float past 64 bits, 64 bits past 32), and the
    // machine's division would trap on it.
    if (Y == -1) {
      if (Op == opMod) return O.SetInt(0, Wide ? edtInt64 : edtInteger);
      if (X == std::numeric_limits<int64_t>::min()) return O.SetFloat(-double(X));
    }
    const int64_t R = Op == opMod ? X % Y : X / Y;
    const bool Narrow = !Wide && R >= std::numeric_limits<int32_t>::min() && R <= std::numeric_limits<int32_t>::max();
    return O.SetInt(R, Narrow ? edtInteger : edtInt64);
  }
  if (Op == opDivide) {
    double Y = B.AsFloat();
    if (Y == 0) RaiseKexError("除数不能为零", C.Pos);
    double R = A.AsFloat() / Y;
    if (!std::isfinite(R)) RaiseKexError("数值溢出", C.Pos);
    return O.SetFloat(R);
  }
  if (KexIsIntegerType(A.Type) && KexIsIntegerType(B.Type)) {
    int64_t R;
    if (!CheckedInt(Op, A.I, B.I, R)) return O.SetFloat(FloatOp(Op, double(A.I), double(B.I)));
    bool Narrow = A.Type == edtInteger && B.Type == edtInteger && R >= std::numeric_limits<int32_t>::min() &&
                  R <= std::numeric_limits<int32_t>::max();
    return O.SetInt(R, Narrow ? edtInteger : edtInt64);
  }
  bool AD = A.Type == edtDatetime, BD = B.Type == edtDatetime;
  double R = FloatOp(Op, A.AsFloat(), B.AsFloat());
  if (!std::isfinite(R)) RaiseKexError("数值溢出", C.Pos);
  uint8_t T = edtFloat;
  if ((Op == opAdd && AD != BD) || (Op == opSub && AD && !BD)) T = edtDatetime;
  O.SetFloat(R, T);
}

void TKexTree::RenderToken(int32_t I, std::string& S, const TKexTokenEvent& Cb, void* Data) {
  if (Cb) {
    std::string T(Token(I));
    Cb(Data, View(I), T);
    S += T;
  } else {
    S += Token(I);
  }
}

void TKexTree::Render(int32_t I, std::string& S, const TKexTokenEvent& Cb, void* Data) {
  const TKexCell& C = Cells[size_t(I)];
  const bool Paren = C.Flags & kcfParenthesized;
  switch (C.NodeType) {
    case ntBinaryOperator: {
      auto WrapsLeft = [this](int32_t B) {
        const int32_t L = Cells[size_t(B)].Ops[0];
        return !(Cells[size_t(L)].Flags & kcfParenthesized) && BindPriority(L) < BindPriority(B);
      };
      int32_t N = I;
      for (;;) {
        if (Cells[size_t(N)].Flags & kcfParenthesized) S += '(';
        if (WrapsLeft(N)) S += '(';
        if (!IsBinary(Cells[size_t(N)].Ops[0])) break;
        N = Cells[size_t(N)].Ops[0];
      }
      Render(Cells[size_t(N)].Ops[0], S, Cb, Data);
      for (;;) {
        if (WrapsLeft(N)) S += ')';
        S += ' ';
        RenderToken(N, S, Cb, Data);
        S += ' ';
        const int32_t R = Cells[size_t(N)].Ops[1];
        bool WrapR = !(Cells[size_t(R)].Flags & kcfParenthesized) && BindPriority(R) <= BindPriority(N) && IsBinary(R);
        if (WrapR) S += '(';
        Render(R, S, Cb, Data);
        if (WrapR) S += ')';
        if (Cells[size_t(N)].Flags & kcfParenthesized) S += ')';
        if (N == I) break;
        N = Cells[size_t(N)].Parent;
      }
      return;
    }
    case ntRightParamUnaryOperator: {
      if (Paren) S += '(';
      RenderToken(I, S, Cb, Data);
      if (C.Op == opNot) S += ' ';
      const int32_t P = C.Ops[0];
      bool Wrap = !(Cells[size_t(P)].Flags & kcfParenthesized) && BindPriority(P) < BindPriority(I);
      if (Wrap) S += '(';
      Render(P, S, Cb, Data);
      if (Wrap) S += ')';
      if (Paren) S += ')';
      return;
    }
    case ntFunction: {
      if (Paren) S += '(';
      RenderToken(I, S, Cb, Data);
      S += '(';
      const int32_t First = C.Ops[0], Count = C.Ops[1];
      for (int32_t K = 0; K < Count; ++K) {
        if (K) S += ", ";
        Render(Args[size_t(First + K)], S, Cb, Data);
      }
      S += ')';
      if (Paren) S += ')';
      return;
    }
    default:
      if (Paren) S += '(';
      RenderToken(I, S, Cb, Data);
      if (Paren) S += ')';
      return;
  }
}

void TKexTree::Walk(int32_t I, TKexTraverseOrder Order, const TKexVisitNodeEvent& Cb, void* Data, bool& Stop) {
  if (Stop) return;
  const TKexCell& C = Cells[size_t(I)];
  switch (C.NodeType) {
    case ntBinaryOperator: {
      // Once Stop is set nothing further is visited, so leaving the loops at
      // once is the same as unwinding the calls.
      int32_t N = I;
      for (;;) {
        if (Stop) return;
        if (Order == toPreOrder) Cb(Data, View(N), Stop);
        if (!IsBinary(Cells[size_t(N)].Ops[0])) break;
        N = Cells[size_t(N)].Ops[0];
      }
      Walk(Cells[size_t(N)].Ops[0], Order, Cb, Data, Stop);
      for (;;) {
        if (Stop) return;
        if (Order == toInOrder) Cb(Data, View(N), Stop);
        Walk(Cells[size_t(N)].Ops[1], Order, Cb, Data, Stop);
        if (Order == toPostOrder && !Stop) Cb(Data, View(N), Stop);
        if (N == I) return;
        N = Cells[size_t(N)].Parent;
      }
    }
    case ntRightParamUnaryOperator:
    case ntFunction: {
      if (Order != toPostOrder) Cb(Data, View(I), Stop);
      if (C.NodeType == ntFunction) {
        const int32_t First = C.Ops[0], Count = C.Ops[1];
        for (int32_t K = 0; K < Count; ++K) Walk(Args[size_t(First + K)], Order, Cb, Data, Stop);
      } else {
        Walk(C.Ops[0], Order, Cb, Data, Stop);
      }
      if (Order == toPostOrder && !Stop) Cb(Data, View(I), Stop);
      return;
    }
    default:
      Cb(Data, View(I), Stop);
      return;
  }
}

TKexNodeObjects TKexTree::Objects(int32_t I) {
  const TKexCell& C = Cells[size_t(I)];
  TKexNode* N = View(I);
  IKexListData* Items = nullptr;
  IKexFunction* Function = nullptr;
  if (C.NodeType == ntConst && (C.DataType == edtNullList || KexIsListType(C.DataType)))
    Items = dynamic_cast<IKexListData*>(N->GetData().get());
  if (C.NodeType == ntFunction) Function = static_cast<TKexFunctionNode*>(N)->GetFunction().get();
  return {N, Function, Items};
}

int32_t TKexTree::AddRecord(int32_t I, TKexNodeTable& Table, std::vector<int32_t>* RecordCells) {
  const TKexCell& C = Cells[size_t(I)];
  const int32_t Index = int32_t(Table.Records.size());
  TKexNodeRecord& R = Table.Records.emplace_back();
  R.TokenOffset = uint32_t(Table.Tokens.size());
  R.TokenLength = C.TokenLength;
  Table.Tokens += Token(I);
  R.End = Index + 1;
  R.ParamCount = 0;
  R.NodeType = C.NodeType;
  R.DataType = C.DataType;
  R.Operator = C.NodeType == ntBinaryOperator || C.NodeType == ntRightParamUnaryOperator ? KexOperatorCode(C.Op)
                                                                                          : kopNone;
  R.Priority = BindPriority(I);
  const bool NullConst = C.NodeType == ntConst && ((C.Flags & kcfNullValue) ||
                                                   ((C.Flags & kcfHeldValue) && Values[size_t(C.Ops[0])].IsNull));
  R.Flags = uint8_t(((C.Flags & kcfParenthesized) ? knfParenthesized : 0) | (NullConst ? knfNullConst : 0));
  // A reader of the table asks for few objects (a walk writing the tree out
  // for a date, a list that its text does not give, a call's function):
  // making one per node here would be most of the table's cost and memory.
  if (RecordCells) {
    Table.Objects.push_back(C.View >= 0 ? Objects(I) : TKexNodeObjects{nullptr, nullptr, nullptr});
    RecordCells->push_back(I);
  }
  return Index;
}

void TKexTree::Flatten(int32_t I, TKexNodeTable& Table, std::vector<int32_t>* RecordCells) {
  auto Finish = [&Table](int32_t K) { Table.Records[size_t(K)].End = int32_t(Table.Records.size()); };
  const TKexCell& C = Cells[size_t(I)];
  switch (C.NodeType) {
    case ntBinaryOperator: {
      // The records of a spine's operators come one after another, top first.
      int32_t N = I, K;
      for (;;) {
        K = AddRecord(N, Table, RecordCells);
        Table.Records[size_t(K)].ParamCount = 2;
        if (!IsBinary(Cells[size_t(N)].Ops[0])) break;
        N = Cells[size_t(N)].Ops[0];
      }
      Flatten(Cells[size_t(N)].Ops[0], Table, RecordCells);
      for (;; --K) {
        Flatten(Cells[size_t(N)].Ops[1], Table, RecordCells);
        Finish(K);
        if (N == I) break;
        N = Cells[size_t(N)].Parent;
      }
      return;
    }
    case ntRightParamUnaryOperator: {
      const int32_t K = AddRecord(I, Table, RecordCells);
      Table.Records[size_t(K)].ParamCount = 1;
      Flatten(C.Ops[0], Table, RecordCells);
      Finish(K);
      return;
    }
    case ntFunction: {
      const int32_t K = AddRecord(I, Table, RecordCells);
      const int32_t First = C.Ops[0], Count = C.Ops[1];
      Table.Records[size_t(K)].ParamCount = Count;
      for (int32_t J = 0; J < Count; ++J) Flatten(Args[size_t(First + J)], Table, RecordCells);
      Finish(K);
      return;
    }
    default:
      AddRecord(I, Table, RecordCells);
      return;
  }
}

// ---------------------------------------------------------------------------
// Nodes

TKexNode::TKexNode(TKexTree* Tree, int32_t Index) : FTree(Tree), FIndex(Index) {
  const TKexCell& C = Cell();
  if (!OurType(C.DataType)) {
    FData = FTree->Context->Engine->DataTypes()->CreateData(C.DataType);
    FOwn = dynamic_cast<TKexData*>(FData.get());
  }
  if (C.NodeType == ntConst) FTree->ConstValue(Index, Out());
}

const TKexValue& TKexNode::ForeignValue() {
  if (!FForeign) FForeign = std::make_unique<TKexValue>();
  KexReadData(FData.get(), *FForeign);
  return *FForeign;
}

void TKexNode::Evaluate() {
  KexGuardMemory("计算表达式", [this] { DoEval(); });
}

size_t TKexNode::HeldBytes() const {
  size_t B;
  switch (Cell().NodeType) {
    case ntVar: B = sizeof(TKexVarNode); break;
    case ntRightParamUnaryOperator: B = sizeof(TKexUnaryNode); break;
    case ntBinaryOperator: B = sizeof(TKexBinaryNode); break;
    case ntFunction: B = sizeof(TKexFunctionNode); break;
    default: B = sizeof(TKexNode); break;
  }
  B = KexHeapBlock(B);
  if (FOwn) B += KexHeapBlock(sizeof(TKexData)) + KexValueHeapBytes(FOwn->V);
  else if (FData) B += KexHeapBlock(sizeof(TKexData));  // a plug-in's, about as large
  if (FForeign) B += KexHeapBlock(sizeof(TKexValue)) + KexValueHeapBytes(*FForeign);
  if (Cell().NodeType == ntFunction) B += static_cast<const TKexFunctionNode*>(this)->OwnHeldBytes();
  return B;
}

void TKexNode::DoEval() {
  switch (Cell().NodeType) {
    case ntBinaryOperator:
      return FTree->EvalBinary(FIndex, Out());
    case ntRightParamUnaryOperator:
      return FTree->EvalUnary(FIndex, Out());
    default:
      return;
  }
}

void TKexNode::SetStaticType(uint8_t DataType) {
  Cell().DataType = DataType;
  if (OurType(DataType)) {
    MakeData();
  } else {
    FData = FTree->Context->Engine->DataTypes()->CreateData(DataType);
    FOwn = dynamic_cast<TKexData*>(FData.get());
  }
}

// Only data of our own types is made late.
TKexData* TKexNode::MakeData() {
  FOwn = New<TKexData>(Cell().DataType);
  FData = FOwn;
  return FOwn;
}

IKexNode* TKexNode::GetParent() {
  const int32_t P = Cell().Parent;
  return P < 0 ? nullptr : FTree->View(P);
}

std::string TKexNode::GetExpression(const TKexTokenEvent& Callback, void* UserData) {
  // A token callback may parse a name's condition and write that back in
  // turn: it counts on from this tree's levels.
  std::optional<TKexNesting> Held;
  if (Callback) Held.emplace(FTree->Levels, Pos());
  return KexGuardMemory("生成表达式的文本", [&] {
    std::string S;
    FTree->Render(FIndex, S, Callback, UserData);
    return S;
  });
}

bool TKexVarNode::BindWithBinder() {
  TKexEvalContext& C = *FTree->Context;
  if (!C.Binder) return false;
  FBound = C.Binder->BindVar(this);
  return FBound;
}

void TKexVarNode::SetVarCode(const std::string& Value) {
  // The places that read this one's name keep the name they were written
  // with, and with it the token they share with this one.
  FTree->Unshare(FIndex);
  TKexCell& C = Cell();
  if (Value.size() <= C.TokenLength && !FTree->SharesVars) {
    FTree->Text.replace(C.Token, Value.size(), Value);
  } else {
    C.Token = uint32_t(FTree->Text.size());
    FTree->Text += Value;
  }
  C.TokenLength = uint32_t(Value.size());
  FBound = false;
  FTree->Context->NodeTableChanged();
}

void TKexVarNode::SetDataType(uint8_t Value) {
  if (Value == Cell().DataType && FData) return;
  SetStaticType(Value);
  FTree->Context->NodeTableChanged();
}

void TKexVarNode::SetData(const Ref<IKexData>& Value) {
  LUMEN_ASSERT(Value, "TKexVarNode.SetData: Value is nil");
  FData = Value;
  FOwn = dynamic_cast<TKexData*>(Value.get());
}

void TKexVarNode::DoEval() { Fetch(*FTree->Context); }

void TKexVarNode::ShareBinding(const TKexVarNode& Lead) {
  FBound = Lead.FBound;
  FTag = Lead.FTag;
  FBindData = Lead.FBindData;
}

// A value nested past the bound where this name reads it (a calculated
// field, a condition, whatever they read in turn) is refused here: the
// error names this name, in the text the caller wrote, whether what it
// reads was parsed just now or before.
void TKexVarNode::Fetch(TKexEvalContext& C) {
  if (C.OnQueryVarValue) {
    C.OnQueryVarValue(C.VarValueData, this);
  } else if (C.Binder) {
    try {
      if (!FBound && !BindWithBinder()) RaiseKexErrorFmt(Cell().Pos, "非法变量[%s]", GetToken().c_str());
      if (!FData) MakeData();
      if (C.ValueBinder && FOwn) C.ValueBinder->ReadVar(*this, FOwn->V);
      else C.Binder->GetVarValue(this, FData.get());
    } catch (const EKexNestingError&) {
      RaiseKexNestingError(Cell().Pos);
    } catch (const EKexError& E) {
      // A value the name's reading cannot give (a total past the largest
      // float) is reported where the name stands.
      if (E.GetCode() == 0) RaiseKexErrorAt(E, Cell().Pos);
      throw;
    }
  }
}

IKexNode* TKexUnaryNode::GetParam() { return FTree->View(Cell().Ops[0]); }

IKexNode* TKexBinaryNode::GetLeftParam() { return FTree->View(Cell().Ops[0]); }

IKexNode* TKexBinaryNode::GetRightParam() { return FTree->View(Cell().Ops[1]); }

// ---------------------------------------------------------------------------
// Function calls

TKexFunctionNode::~TKexFunctionNode() {
  // Uncounted: see ParamList.
  for (Ref<IKexNode>& P : FParamList) P.detach();
}

const TKexNodeList& TKexFunctionNode::ParamList() {
  if (!FParamListMade) {
    const int32_t Count = ArgCount();
    FParamList.reserve(size_t(Count));
    for (int32_t I = 0; I < Count; ++I) FParamList.emplace_back(FTree->View(Args()[I]));
    // The list is the tree's own: it must not keep the tree alive.
    FTree->Uncount(Count);
    FParamListMade = true;
  }
  return FParamList;
}

IKexNode* TKexFunctionNode::GetParams(int32_t Index) {
  if (Index < 0 || Index >= ArgCount()) RaiseKexErrorFmt(0, "参数下标[%d]越界", Index);
  return FTree->View(Args()[Index]);
}

void TKexFunctionNode::Bind(const std::vector<Ref<IKexCustomFunction>>& Candidates,
                            const Ref<IKexFunction>& Fallback) {
  std::vector<uint8_t> Types;
  for (int32_t I = 0; I < ArgCount(); ++I) Types.push_back(KexBaseType(FTree->Cells[size_t(Args()[I])].DataType));
  Ref<IKexFunction> Best;
  TKexDataMatchType BestMatch = dmtNone;
  uint8_t BestType = edtUnknown;
  for (const Ref<IKexCustomFunction>& C : Candidates) {
    Ref<IKexFunction> F;
    if (!Supports<IKexFunction>(C, F)) continue;
    if (auto* B = dynamic_cast<TKexBuiltinFunction*>(F.get())) {
      uint8_t T;
      if (B->TypeFor(Types, T)) {
        Best = F;
        BestMatch = dmtExact;
        BestType = T;
        break;
      }
      continue;
    }
    TKexDataMatchType M = F->MatchParam(ArgCount(), ParamList());
    if (M == dmtExact || (M == dmtAssign && BestMatch == dmtNone)) {
      Best = F;
      BestMatch = M;
      BestType = F->ResultDataType();
      if (M == dmtExact) break;
    }
  }
  if (!Best) {
    if (!Candidates.empty()) RaiseKexErrorFmt(Cell().Pos, "函数[%s]的参数不匹配", GetToken().c_str());
    if (!Fallback) RaiseKexErrorFmt(Cell().Pos, "未知函数[%s]", GetToken().c_str());
    // Registered functions got the data-type centre when registered; a
    // function the caller hands in gets it now. Its arguments are matched
    // like a registered function's, so a call with the wrong arguments is
    // refused here rather than passed on as typed.
    Best = Fallback;
    Best->SetDataTypeCenter(Ref<IKexDataTypeCenter>(FTree->Context->Engine->DataTypes()));
    if (Best->MatchParam(ArgCount(), ParamList()) == dmtNone)
      RaiseKexErrorFmt(Cell().Pos, "函数[%s]的参数不匹配", GetToken().c_str());
    BestType = Best->ResultDataType();
  }
  FFunction = Best;
  FBuiltin = dynamic_cast<TKexBuiltinFunction*>(Best.get());
  SetStaticType(BestType);
}

size_t TKexFunctionNode::OwnHeldBytes() const {
  size_t B = KexHeapBlock(FParamList.capacity() * sizeof(FParamList[0]));
  if (FWritten) B += KexHeapBlock(size_t(ArgCount()) * sizeof(const TKexValue*));
  if (FSearch) B += KexHeapBlock(sizeof(TKexTextSearch));
  return B;
}

void TKexFunctionNode::DoEval() { EvalWith(*FTree->Context); }

void TKexFunctionNode::Prepare() {
  const TKexCell& C = Cell();
  const int32_t* Args = FTree->Args.data() + C.Ops[0];
  FOverName = C.Ops[1] == 1 && FTree->Cells[size_t(Args[0])].NodeType == ntVar;
  if (C.Ops[1] > 0) {
    FWritten = std::make_unique<const TKexValue*[]>(size_t(C.Ops[1]));
    for (int32_t I = 0; I < C.Ops[1]; ++I) {
      const TKexCell& A = FTree->Cells[size_t(Args[I])];
      FWritten[size_t(I)] = A.NodeType == ntConst && (A.Flags & kcfHeldValue) ? &FTree->Values[size_t(A.Ops[0])]
                                                                              : nullptr;
    }
  }
  // The tree's values stay where they are once it is parsed: the search
  // keeps a view of the text.
  const TKexValue* Sub = C.Ops[1] == 2 ? FWritten[0] : nullptr;
  if (KexIsPos(FBuiltin->Def()) && KexBaseType(C.DataType) == edtInteger && Sub && Sub->Type == edtString &&
      !Sub->IsNull && !Sub->IsInvalid) {
    FSearch = std::make_unique<const TKexTextSearch>(Sub->S);
  }
  FPrepared = true;
}

void TKexFunctionNode::EvalSearch(TKexEvalContext& Context) {
  TKexValue& O = Out();
  const bool Ansi = Context.AnsiNulls();
  TKexTree::TFrame Frame(*FTree);
  try {
    const TKexValue& V = FTree->Eval(FTree->Args[size_t(Cell().Ops[0]) + 1]);
    if (V.IsInvalid) return O.SetInvalid();
    if (V.Type == edtString && !V.IsNull) return O.SetInt(FSearch->PosIn(V.S));
    if (V.IsNull && Ansi) return O.SetNull(edtInteger);
    O.SetInt(FSearch->PosIn(V.AsString()));
  } catch (const EKexError& E) {
    if (E.GetCode() == 0) RaiseKexErrorAt(E, Cell().Pos);
    throw;
  }
}

void TKexFunctionNode::EvalWith(TKexEvalContext& Context) {
  if (FBuiltin) {
    if (!FPrepared) [[unlikely]] Prepare();
    if (FSearch) return EvalSearch(Context);
    if (FOverName && Context.Steady && !Context.OnQueryVarValue) [[unlikely]] return EvalSteady(Context);
    return EvalBuiltin(Context);
  }
  if (FFunction->IsAbstract()) return;
  if (!FData) MakeData();
  KexUnsteadyCall();  // a plug-in's function may answer otherwise each time
  FFunction->Execute(ArgCount(), ParamList(), FData.get());
}

void TKexFunctionNode::EvalSteady(TKexEvalContext& Context) {
  // A later place of a name has no object of its own to ask with: it reads
  // the variable of the first place, whose object is bound as it would be.
  const TKexCell& A = FTree->Cells[size_t(Args()[0])];
  auto* Name = static_cast<TKexVarNode*>(FTree->View((A.Flags & kcfSharedVar) ? A.Ops[0] : Args()[0]));
  // A name renamed since is bound again when it is read.
  const uint64_t Mark = Name->FBound ? Context.Steady->SteadyMark(Name) : 0;
  if (Mark != 0 && Mark == FSteadyMark) return;
  FSteadyMark = 0;
  // A built-in function answers the same for the same argument, but for
  // the time and unseeded random numbers.
  const uint64_t Unsteady = KexUnsteadyCalls();
  EvalBuiltin(Context);
  if (KexUnsteadyCalls() == Unsteady && Name->FBound) FSteadyMark = Context.Steady->SteadyMark(Name);
}

void TKexFunctionNode::EvalBuiltin(TKexEvalContext& Context) {
  TKexValue& O = Out();
  const TKexCell& C = Cell();
  const uint8_t T = KexBaseType(C.DataType);
  bool Ansi = Context.AnsiNulls();
  TKexTree::TFrame Frame(*FTree);
  const int32_t* Args = FTree->Args.data() + C.Ops[0];
  TKexCall Call(*FTree, Args, C.Ops[1], Ansi, FWritten.get());
  try {
    if (Ansi && !FBuiltin->Def()->NullAware) {
      for (int I = 0; I < Call.Count(); ++I)
        if (Call.Arg(I).IsNull) return O.SetNull(T == edtUnknown ? edtNull : T);
    }
    FBuiltin->Run(Call, O);
  } catch (const TKexInvalidArgument&) {
    return O.SetInvalid();
  } catch (const EKexError& E) {
    if (E.GetCode() == 0) RaiseKexErrorAt(E, Cell().Pos);
    throw;
  }
  // A total past its integer type's range keeps its value, as the sum of
  // an operator does, rather than failing the call.
  if (Known(T) && T != O.Type && !O.IsInvalid && (O.IsNull || !Widened(T, O.Type))) O.ConvertTo(T);
}

// ---------------------------------------------------------------------------
// Lexer and parser

namespace {

struct TTypedNull {
  const char* Name;
  uint8_t Type;
};
constexpr TTypedNull TypedNulls[] = {
    {"Null", edtNull},         {"NullInteger", edtInteger}, {"NullFloat", edtFloat},
    {"NullString", edtString}, {"NullBoolean", edtBoolean}, {"NullDatetime", edtDatetime},
    {"NullInt64", edtInt64},
};

const char* const Keywords[] = {"And", "Or", "Not", "Is", "In", "Div", "Mod"};

uint8_t NumType(uint8_t L, uint8_t R) {
  if (KexIsIntegerType(L) && KexIsIntegerType(R)) return (L == edtInt64 || R == edtInt64) ? edtInt64 : edtInteger;
  return edtFloat;
}

[[noreturn]] void TypeMismatch(std::string_view Token, int32_t Pos) {
  RaiseKexErrorFmt(Pos, "运算符[%s]的参数类型不匹配", std::string(Token).c_str());
}

bool IsNumOrOpen(uint8_t T) { return !Known(T) || KexIsNumericType(T); }

// The type of a binary operator over operands of types L and R.
uint8_t BinaryType(TKexOpCode Op, uint8_t L, uint8_t R, std::string_view Token, int32_t Pos) {
  bool LList = KexIsListType(L), RList = KexIsListType(R);
  switch (Op) {
    case opOr:
    case opAnd:
      if (KexIsIntegerType(L) && KexIsIntegerType(R)) return NumType(L, R);
      if ((Known(L) && L != edtBoolean && !KexIsIntegerType(L)) ||
          (Known(R) && R != edtBoolean && !KexIsIntegerType(R)))
        TypeMismatch(Token, Pos);
      return edtBoolean;
    case opEq:
    case opNe:
    case opLt:
    case opGt:
    case opLe:
    case opGe:
      if (LList || RList) TypeMismatch(Token, Pos);
      return edtBoolean;
    case opIn:
      if (LList || (Known(R) && !RList)) RaiseKexError("运算符[In]的右边必须是列表", Pos);
      return edtBoolean;
    case opIs:
      return edtBoolean;
    case opAdd:
    case opSub:
    case opMul:
    case opDivide:
    case opIntDiv:
    case opMod: {
      if (LList || RList || L == edtBoolean || R == edtBoolean) TypeMismatch(Token, Pos);
      if (Op == opAdd && (L == edtString || R == edtString)) return edtString;
      uint8_t T;
      if (!Known(L) || !Known(R)) {
        if (Op == opDivide) T = edtFloat;
        else T = (L == edtNull && Known(R)) ? R : (R == edtNull && Known(L)) ? L : edtUnknown;
        if (T == edtString && Op != opAdd) TypeMismatch(Token, Pos);
        return T;
      }
      if (!KexIsNumericType(L) || !KexIsNumericType(R)) TypeMismatch(Token, Pos);
      bool LD = L == edtDatetime, RD = R == edtDatetime;
      if (Op == opDivide) return edtFloat;
      if (Op == opIntDiv || Op == opMod)
        return NumType(KexIsIntegerType(L) ? L : edtInteger, KexIsIntegerType(R) ? R : edtInteger);
      if (Op == opAdd && (LD || RD)) return (LD && RD) ? edtFloat : edtDatetime;
      if (Op == opSub && LD) return RD ? edtFloat : edtDatetime;
      if (LD || RD) return edtFloat;
      return NumType(L, R);
    }
    default:
      return edtUnknown;
  }
}

// The levels of nesting in use on this thread, and the most they reached
// since the parse that asks began.
thread_local int GNesting = 0;
thread_local int GDeepest = 0;

class TParse {
public:
  TParse(const std::string& Text, TKexEngine* Engine, TKexTree& Tree, const std::vector<std::pair<char, char>>& Ignore,
         const std::vector<std::pair<char, char>>& Comments)
      : FText(Text), FEngine(Engine), FTree(Tree), FLex(Text, Ignore, Comments), FIgnore(Ignore),
        FComments(Comments) {}

  const TKexQueryFunctionEvent* OnQueryFunction = nullptr;
  const TKexQueryConstEvent* OnQueryConst = nullptr;
  void* UserData = nullptr;
  TKexNodeMap* NodeMap = nullptr;
  const TKexQueryVarInfoEvent* OnQueryVarInfo = nullptr;
  void* VarInfoData = nullptr;

  int32_t Run() {
    Advance();
    int32_t Root = ParseOr();
    if (FCur.Kind != TKexTokKind::End) RaiseKexErrorFmt(FCur.Pos, "语法错误：多余的[%s]", FCur.Text.c_str());
    return Root;
  }

private:
  struct TDepthGuard {
    TDepthGuard(TParse& P) {
      if (GNesting >= KexMaxDepth) RaiseKexNestingError(P.FCur.Pos);
      GDeepest = std::max(GDeepest, ++GNesting);
    }
    ~TDepthGuard() { --GNesting; }
  };

  // What the tree holds at one moment: cells parsed only for their value
  // (list items, the text of a named constant) are let go again.
  struct TMark {
    size_t Cells, Text, Values, Sorted, Args, Views;
  };
  TMark Mark() const {
    return {FTree.Cells.size(), FTree.Text.size(), FTree.Values.size(),
            FTree.Sorted.size(), FTree.Args.size(), FTree.Views.size()};
  }
  void Release(const TMark& M) {
    if (FLastName >= int32_t(M.Cells)) {
      for (auto It = FNames.begin(); It != FNames.end();)
        It = It->second >= int32_t(M.Cells) ? FNames.erase(It) : std::next(It);
      FLastName = -1;
      for (const auto& [Name, Cell] : FNames) FLastName = std::max(FLastName, Cell);
    }
    while (FTree.Views.size() > M.Views) {
      delete FTree.Views.back();
      FTree.Views.pop_back();
    }
    FTree.Cells.resize(M.Cells);
    FTree.Text.resize(M.Text);
    FTree.Values.resize(M.Values);
    FTree.Sorted.resize(M.Sorted);
    FTree.Args.resize(M.Args);
  }

  void Advance() { FCur = FLex.Next(); }
  bool IsWord(const char* W) const { return FCur.Kind == TKexTokKind::Ident && SameText(FCur.Text, W); }
  bool IsSym(const char* S) const { return FCur.Kind == TKexTokKind::Symbol && FCur.Text == S; }
  void Expect(const char* S) {
    if (!IsSym(S)) Unexpected(S);
    Advance();
  }
  [[noreturn]] void Unexpected(const char* Wanted = nullptr) {
    if (FCur.Kind == TKexTokKind::End) {
      if (Wanted) RaiseKexErrorFmt(FCur.Pos, "表达式不完整，缺少[%s]", Wanted);
      RaiseKexError("表达式不完整", FCur.Pos);
    }
    if (Wanted) RaiseKexErrorFmt(FCur.Pos, "语法错误：缺少[%s]，遇到[%s]", Wanted, FCur.Text.c_str());
    RaiseKexErrorFmt(FCur.Pos, "语法错误：意外的[%s]", FCur.Text.c_str());
  }

  // ---- cells

  int32_t NewCell(TKexNodeType Type, std::string_view Token, int32_t Pos) {
    FTree.Text += Token;
    TKexCell& C = FTree.Cells.emplace_back();
    C.NodeType = Type;
    C.Pos = Pos;
    C.Token = uint32_t(FTree.Text.size() - Token.size());
    C.TokenLength = uint32_t(Token.size());
    return int32_t(FTree.Cells.size() - 1);
  }

  void Adopt(int32_t Parent, int32_t Child, int& Depth) {
    FTree[Child].Parent = Parent;
    Depth = std::max(Depth, FTree[Child].Depth + 1);
  }

  void SetDepth(int32_t I, int Depth) {
    if (Depth > KexMaxTreeDepth) RaiseKexNestingError(FTree[I].Pos);
    FTree[I].Depth = uint16_t(Depth);
  }

  int32_t ConstCell(std::string_view Token, int32_t Pos, TKexValue V, uint8_t Type) {
    const int32_t I = NewCell(ntConst, Token, Pos);
    TKexCell& C = FTree[I];
    C.DataType = Type;
    // A number, a truth value or a typed null lives in the cell; anything
    // else (texts, lists) in the tree's values.
    const bool Plain = !V.IsInvalid && V.Type == Type && V.S.empty() && V.Items.empty() && !V.Intf && !V.P;
    if (Plain && V.IsNull) {
      C.Flags |= kcfNullValue;
      return I;
    }
    if (Plain && (Type == edtInteger || Type == edtInt64 || Type == edtBoolean)) {
      C.I = V.I;
      return I;
    }
    if (Plain && (Type == edtFloat || Type == edtDatetime)) {
      C.F = V.F;
      return I;
    }
    C.Flags |= kcfHeldValue;
    C.Ops[0] = int32_t(FTree.Values.size());
    C.Ops[1] = 0;
    FTree.Values.push_back(std::move(V));
    return I;
  }

  int32_t UnaryCell(TKexOpCode Op, const TKexToken& Tok, int32_t Param) {
    const int32_t I = NewCell(ntRightParamUnaryOperator, Tok.Text, Tok.Pos);
    int Depth = 1;
    Adopt(I, Param, Depth);
    SetDepth(I, Depth);
    TKexCell& C = FTree[I];
    C.Op = Op;
    C.Ops[0] = Param;
    uint8_t T = KexBaseType(FTree[Param].DataType);
    if (Op == opNot) {
      if (KexIsIntegerType(T)) {
        C.DataType = T;
      } else {
        if (Known(T) && T != edtBoolean) TypeMismatch(Tok.Text, Tok.Pos);
        C.DataType = edtBoolean;
      }
    } else {
      if (!IsNumOrOpen(T)) TypeMismatch(Tok.Text, Tok.Pos);
      C.DataType = T == edtNull ? edtUnknown : T;
    }
    return I;
  }

  int32_t BinaryCell(TKexOpCode Op, const TKexToken& Tok, int32_t L, int32_t R) {
    const uint8_t T =
        BinaryType(Op, KexBaseType(FTree[L].DataType), KexBaseType(FTree[R].DataType), Tok.Text, Tok.Pos);
    const int32_t I = NewCell(ntBinaryOperator, Tok.Text, Tok.Pos);
    // The left operand is no level of its own: walks follow it in a loop.
    int Depth = FTree[L].Depth;
    FTree[L].Parent = I;
    Adopt(I, R, Depth);
    SetDepth(I, Depth);
    TKexCell& C = FTree[I];
    C.Op = Op;
    C.Ops[0] = L;
    C.Ops[1] = R;
    C.DataType = T;
    bool Joins = Op == opAdd && !KexIsNumericType(T);
    if (FTree.IsBinary(L)) {
      C.Spine = uint8_t(std::min(FTree[L].Spine + 1, 255));
      Joins = Joins || (FTree[L].Flags & kcfJoinsText);
    }
    if (Joins) C.Flags |= kcfJoinsText;
    TKexCell& Right = FTree[R];
    if (Op == opIn && Right.NodeType == ntConst && (Right.Flags & kcfHeldValue) && Right.Ops[1] == 0) {
      const TKexValue& List = FTree.Values[size_t(Right.Ops[0])];
      bool Ints = List.Type == edtIntegerList || List.Type == edtInt64List, Texts = List.Type == edtStringList;
      if ((Ints || Texts) && List.Items.size() > 8) {
        for (const TKexValue& E : List.Items)
          if (E.IsNull) return I;
        TKexTree::TSorted S;
        for (const TKexValue& E : List.Items) {
          if (Ints) S.Ints.push_back(E.I);
          else S.Texts.push_back(E.S);
        }
        std::sort(S.Ints.begin(), S.Ints.end());
        std::sort(S.Texts.begin(), S.Texts.end());
        FTree.Sorted.push_back(std::move(S));
        Right.Ops[1] = int32_t(FTree.Sorted.size());
      }
    }
    return I;
  }

  // ---- grammar

  int32_t ParseOr() {
    TDepthGuard G(*this);
    int32_t L = ParseAnd();
    while (IsWord("Or")) {
      TKexToken Op = FCur;
      Advance();
      int32_t R = ParseAnd();
      L = BinaryCell(opOr, Op, L, R);
    }
    return L;
  }

  int32_t ParseAnd() {
    int32_t L = ParseNot();
    while (IsWord("And")) {
      TKexToken Op = FCur;
      Advance();
      int32_t R = ParseNot();
      L = BinaryCell(opAnd, Op, L, R);
    }
    return L;
  }

  int32_t ParseNot() {
    if (IsWord("Not")) {
      TDepthGuard G(*this);
      TKexToken Op = FCur;
      Advance();
      int32_t P = ParseNot();
      return UnaryCell(opNot, Op, P);
    }
    return ParseCompare();
  }

  int32_t ParseCompare() {
    int32_t L = ParseAdd();
    for (;;) {
      TKexToken Op = FCur;
      TKexOpCode Code;
      if (IsSym("=")) Code = opEq;
      else if (IsSym("<>")) Code = opNe;
      else if (IsSym("<")) Code = opLt;
      else if (IsSym(">")) Code = opGt;
      else if (IsSym("<=")) Code = opLe;
      else if (IsSym(">=")) Code = opGe;
      else if (IsWord("In")) Code = opIn;
      else if (IsWord("Is")) Code = opIs;
      else return L;
      Advance();
      int32_t R;
      if (Code == opIs) {
        TKexToken NotTok;
        bool Negated = IsWord("Not");
        if (Negated) {
          NotTok = FCur;
          Advance();
        }
        if (!IsWord("Null")) Unexpected("Null");
        R = ConstCell(FCur.Text, FCur.Pos, TKexValue(), edtNull);
        Advance();
        if (Negated) R = UnaryCell(opNot, NotTok, R);
      } else {
        R = ParseAdd();
      }
      L = BinaryCell(Code, Op, L, R);
    }
  }

  int32_t ParseAdd() {
    int32_t L = ParseMul();
    while (IsSym("+") || IsSym("-")) {
      TKexToken Op = FCur;
      Advance();
      int32_t R = ParseMul();
      L = BinaryCell(Op.Text == "+" ? opAdd : opSub, Op, L, R);
    }
    return L;
  }

  int32_t ParseMul() {
    int32_t L = ParseUnary();
    for (;;) {
      TKexOpCode Code;
      if (IsSym("*")) Code = opMul;
      else if (IsSym("/")) Code = opDivide;
      else if (IsWord("Div")) Code = opIntDiv;
      else if (IsWord("Mod")) Code = opMod;
      else return L;
      TKexToken Op = FCur;
      Advance();
      int32_t R = ParseUnary();
      L = BinaryCell(Code, Op, L, R);
    }
  }

  int32_t ParseUnary() {
    if (IsSym("-") || IsSym("+")) {
      TDepthGuard G(*this);
      TKexToken Op = FCur;
      Advance();
      int32_t P = ParseUnary();
      if (Op.Text == "+") return P;
      return UnaryCell(opNeg, Op, P);
    }
    return ParsePrimary();
  }

  int32_t ParsePrimary() {
    TKexToken T = FCur;
    switch (T.Kind) {
      case TKexTokKind::End:
        Unexpected();
      case TKexTokKind::Number: {
        Advance();
        return NumberCell(T);
      }
      case TKexTokKind::String: {
        Advance();
        TKexValue V;
        V.SetStr(T.Str);
        return ConstCell(T.Text, T.Pos, std::move(V), edtString);
      }
      case TKexTokKind::Date: {
        Advance();
        TDateTime D;
        if (!KexTryStrToDateTime(T.Str, D)) RaiseKexErrorFmt(T.Pos, "非法的日期时间常量[%s]", T.Str.c_str());
        TKexValue V;
        V.SetFloat(D, edtDatetime);
        return ConstCell(T.Text, T.Pos, std::move(V), edtDatetime);
      }
      case TKexTokKind::Symbol:
        if (T.Text == "(") {
          Advance();
          int32_t E = ParseOr();
          Expect(")");
          FTree[E].Flags |= kcfParenthesized;
          return E;
        }
        if (T.Text == "[") return ParseList();
        if (T.Text == "*") {
          // Count(*) and the like: a name the caller resolves.
          Advance();
          if (!IsSym(")") && !IsSym(",")) RaiseKexErrorFmt(T.Pos, "语法错误：意外的[%s]", T.Text.c_str());
          return VarCell(T);
        }
        Unexpected();
      case TKexTokKind::Ident:
        break;
    }
    for (const char* K : Keywords)
      if (SameText(T.Text, K)) Unexpected();
    Advance();
    if (SameText(T.Text, "True") || SameText(T.Text, "False")) {
      TKexValue V;
      V.SetBool(SameText(T.Text, "True"));
      return ConstCell(T.Text, T.Pos, std::move(V), edtBoolean);
    }
    for (const TTypedNull& N : TypedNulls)
      if (SameText(T.Text, N.Name)) {
        TKexValue V;
        V.SetNull(N.Type);
        return ConstCell(T.Text, T.Pos, std::move(V), N.Type);
      }
    if (IsSym("(")) return ParseCall(T);
    return VarCell(T);
  }

  int32_t NumberCell(const TKexToken& T) {
    TKexValue V;
    int64_t I;
    double D;
    uint8_t Type;
    if (TryStrToInt64(T.Text, I)) {
      Type = (I >= std::numeric_limits<int32_t>::min() && I <= std::numeric_limits<int32_t>::max()) ? edtInteger
                                                                                                     : edtInt64;
      V.SetInt(I, Type);
    } else if (TryStrToFloat(T.Text, D) && std::isfinite(D)) {
      Type = edtFloat;
      V.SetFloat(D);
    } else {
      RaiseKexErrorFmt(T.Pos, "非法的数值[%s]", T.Text.c_str());
    }
    return ConstCell(T.Text, T.Pos, std::move(V), Type);
  }

  int32_t ParseList() {
    TDepthGuard G(*this);
    int32_t Start = FCur.Pos;
    Advance();
    std::vector<TKexValue> Items;
    uint8_t Elem = edtNull;
    // The items are parsed for their values only.
    const TMark Before = Mark();
    if (!IsSym("]")) {
      for (;;) {
        int32_t ItemPos = FCur.Pos;
        int32_t E = ParseOr();
        TKexValue V;
        if (!ConstValue(E, V)) RaiseKexError("列表元素必须是常量", ItemPos);
        if (V.IsList()) RaiseKexError("列表元素必须是常量", ItemPos);
        uint8_t T = KexBaseType(FTree[E].DataType);
        if (Elem == edtNull) Elem = T;
        else if (T != edtNull) {
          uint8_t C = KexCommonType(Elem, T);
          if (C == edtUnknown) RaiseKexError("列表元素的类型不一致", ItemPos);
          Elem = C;
        }
        Items.push_back(std::move(V));
        Release(Before);
        if (IsSym("]")) break;
        Expect(",");
      }
    }
    size_t End = FLex.Offset();
    Advance();
    TKexValue L;
    uint8_t Type = KexListTypeOf(Elem);
    if (Type == edtUnknown) RaiseKexError("列表元素的类型非法", Start);
    L.Type = Type;
    L.IsNull = false;
    for (TKexValue& V : Items) V.ConvertTo(Elem);
    L.Items = std::move(Items);
    return ConstCell(std::string_view(FText).substr(size_t(Start - 1), End - size_t(Start - 1)), Start, std::move(L),
                     Type);
  }

  bool ConstValue(int32_t N, TKexValue& V) { return FTree.LiteralValue(N, V); }

  int32_t ParseCall(const TKexToken& Name) {
    TDepthGuard G(*this);
    Advance();  // (
    std::vector<int32_t> Params;
    if (!IsSym(")")) {
      for (;;) {
        Params.push_back(ParseOr());
        if (IsSym(")")) break;
        Expect(",");
      }
    }
    Advance();
    const int32_t I = NewCell(ntFunction, Name.Text, Name.Pos);
    int Depth = 1;
    for (int32_t P : Params) Adopt(I, P, Depth);
    SetDepth(I, Depth);
    FTree[I].Ops[0] = int32_t(FTree.Args.size());
    FTree[I].Ops[1] = int32_t(Params.size());
    FTree.Args.insert(FTree.Args.end(), Params.begin(), Params.end());
    auto* Node = static_cast<TKexFunctionNode*>(FTree.View(I));
    std::vector<Ref<IKexCustomFunction>> Candidates = FEngine->Functions()->Find(Name.Text);
    Ref<IKexFunction> Fallback;
    if (Candidates.empty() && OnQueryFunction && *OnQueryFunction)
      Fallback = (*OnQueryFunction)(UserData, Name.Text, Node->GetParamCount());
    Node->Bind(Candidates, Fallback);
    return I;
  }

  int32_t VarCell(const TKexToken& T) {
    if (OnQueryConst && *OnQueryConst) {
      std::string Text;
      if ((*OnQueryConst)(UserData, T.Text, Text)) {
        // The constant's text is parsed for its value only.
        const TMark Before = Mark();
        TParse Sub(Text, FEngine, FTree, FIgnore, FComments);
        int32_t C = Sub.Run();
        TKexValue V;
        if (!ConstValue(C, V)) RaiseKexErrorFmt(T.Pos, "常量[%s]的值非法", T.Text.c_str());
        const uint8_t Type = FTree[C].DataType;
        Release(Before);
        return ConstCell(Text, T.Pos, std::move(V), Type);
      }
    }
    bool HasInfo = OnQueryVarInfo && *OnQueryVarInfo;
    // With a binder of the engine's own and nobody to see each place, a
    // name met before reads the variable of its first place: a long chain
    // of one name costs its cells, not a bound variable per place.
    const bool Shares = FTree.Context->ValueBinder && !NodeMap && !HasInfo;
    if (Shares) {
      if (auto It = FNames.find(T.Text); It != FNames.end()) return SharedVarCell(It->second, T.Pos);
    }
    const int32_t I = NewCell(ntVar, T.Text, T.Pos);
    auto* Node = static_cast<TKexVarNode*>(FTree.View(I));
    if (NodeMap) (*NodeMap)[T.Text].push_back(Node);
    if (HasInfo) (*OnQueryVarInfo)(VarInfoData, Node);
    if (Node->StaticType() == edtUnknown && FTree.Context->Binder) {
      if (!Node->BindWithBinder() && !HasInfo) RaiseKexErrorFmt(T.Pos, "非法变量[%s]", T.Text.c_str());
    }
    if (Shares) {
      FNames.emplace(T.Text, I);
      FLastName = I;
    }
    return I;
  }

  int32_t SharedVarCell(int32_t Lead, int32_t Pos) {
    FTree.SharesVars = true;
    TKexCell& C = FTree.Cells.emplace_back();
    const TKexCell& L = FTree[Lead];
    C.NodeType = ntVar;
    C.Pos = Pos;
    C.Token = L.Token;
    C.TokenLength = L.TokenLength;
    C.DataType = L.DataType;
    C.Flags = kcfSharedVar;
    C.Ops[0] = Lead;
    return int32_t(FTree.Cells.size() - 1);
  }

  const std::string& FText;
  TKexEngine* FEngine;
  TKexTree& FTree;
  // The first place of each name, when places share their variables.
  std::unordered_map<std::string, int32_t> FNames;
  int32_t FLastName = -1;  // the last of them
  TKexLexer FLex;
  const std::vector<std::pair<char, char>>& FIgnore;
  const std::vector<std::pair<char, char>>& FComments;
  TKexToken FCur;
};

}  // namespace

TKexNesting::TKexNesting(int Levels, int32_t Pos) : FLevels(Levels) {
  if (GNesting + Levels > KexMaxDepth) RaiseKexNestingError(Pos);
  GNesting += Levels;
}

TKexNesting::~TKexNesting() { GNesting -= FLevels; }

int TKexNesting::InUse() { return GNesting; }

// ---------------------------------------------------------------------------
// Parser

namespace {

#if defined(OSTRA_ADDRESS_CHECKER)
constexpr size_t ParsersARun = 1;
constexpr bool Recycled = false;
#else
constexpr size_t ParsersARun = 32;
constexpr bool Recycled = true;
#endif

// The blocks this thread's next parsers take, the next on top: a run made
// one after the other, so that the heap lays them side by side, and those
// of parsers dropped here since, while there is room. Each is a block of
// the heap's own, given back alone past that. Nothing to destroy: a parser
// dropped while its thread ends finds it still, closed.
struct TParserRun {
  void* Blocks[ParsersARun];
  size_t Count;
  bool Closed;
};

thread_local TParserRun GParserRun;

// Gives the thread's blocks back as it ends.
struct TParserRunEnd {
  ~TParserRunEnd() {
    GParserRun.Closed = true;
    while (GParserRun.Count > 0) ::operator delete(GParserRun.Blocks[--GParserRun.Count]);
  }
};

thread_local TParserRunEnd GParserRunEnd;

}  // namespace

void* TKexParserRuns::Take() {
  TParserRun& R = GParserRun;
  if (R.Closed) return ::operator new(sizeof(TKexParser));
  if (R.Count == 0) {
    (void)&GParserRunEnd;  // made, so that the blocks go with the thread
    void* Made[ParsersARun];
    size_t N = 0;
    try {
      for (; N < ParsersARun; ++N) Made[N] = ::operator new(sizeof(TKexParser));
    } catch (...) {
      while (N > 0) ::operator delete(Made[--N]);
      throw;
    }
    // Taken in the order made.
    while (N > 0) R.Blocks[R.Count++] = Made[--N];
  }
  return R.Blocks[--R.Count];
}

// A parser made and dropped per text takes the same block each time, and
// allocates nothing.
void TKexParserRuns::Give(void* P) noexcept {
  if (!P) return;
  TParserRun& R = GParserRun;
  if (Recycled && !R.Closed && R.Count < ParsersARun) {
    (void)&GParserRunEnd;
    R.Blocks[R.Count++] = P;
    return;
  }
  ::operator delete(P);
}

size_t TKexParserRuns::RunParsers() { return ParsersARun; }

void* TKexParser::operator new(size_t Size) {
  LUMEN_ASSERT(Size == sizeof(TKexParser), "a parser fits its block");
  return TKexParserRuns::Take();
}

void TKexParser::operator delete(void* P) noexcept { TKexParserRuns::Give(P); }

TKexParser::TKexParser(TKexEngine* Engine) : FEngine(Engine), FContext(MakeRef<TKexEvalContext>()) {
  FContext->Engine = Engine;
  FContext->AnsiFlag = &Engine->DataTypes()->FAnsiNulls;
  FContext->NodeTableStale = &FNodeTableStale;
}

// Nodes handed out keep the context after the parser is gone.
TKexParser::~TKexParser() { FContext->NodeTableStale = nullptr; }

void TKexParser::RegisterIgnoreCodeDelimiter(char Open, char Close) {
  for (auto& P : FIgnoreCode)
    if (P.first == Open) {
      P.second = Close;
      return;
    }
  FIgnoreCode.emplace_back(Open, Close);
}

void TKexParser::RegisterCommentDelimiter(char Open, char Close) {
  for (auto& P : FComments)
    if (P.first == Open) {
      P.second = Close;
      return;
    }
  FComments.emplace_back(Open, Close);
}

void TKexParser::SetExpression(const std::string& Text, const TKexQueryFunctionEvent& OnQueryFunction,
                               const TKexQueryConstEvent& OnQueryConst, void* UserData, TKexNodeMap* NodeMap,
                               const TKexQueryVarInfoEvent& OnQueryVarInfo, void* VarInfoData) {
  FTree = nullptr;
  FRootNode = nullptr;
  FNodeTable.Clear();
  FNodeTableStale = false;
  if (TrimView(Text).empty()) return;
  Ref<TKexTree> Tree = MakeRef<TKexTree>(FContext.get());
  // The tokens are pieces of the text: room for them at once.
  Tree->Text.reserve(Text.size());
  TParse P(Text, FEngine.get(), *Tree, FIgnoreCode, FComments);
  P.OnQueryFunction = &OnQueryFunction;
  P.OnQueryConst = &OnQueryConst;
  P.UserData = UserData;
  P.NodeMap = NodeMap;
  P.OnQueryVarInfo = &OnQueryVarInfo;
  P.VarInfoData = VarInfoData;
  // What this parse reaches is measured from where it begins; the most
  // reached on the thread stays known to a parse that encloses this one.
  struct TReach {
    int Base = GNesting, Saved = GDeepest;
    TReach() { GDeepest = Base; }
    ~TReach() { GDeepest = std::max(Saved, GDeepest); }
  } Reach;
  KexGuardMemory("解析表达式", [&] {
    Tree->Root = P.Run();
    // The tree stays as it is until it goes: room for growth is given back,
    // in place for the cells; elsewhere only where it is much, as a copy
    // costs as much again for a moment.
    auto Fit = [](auto& V) {
      if (V.capacity() > V.size() + V.size() / 8 + 16) V.shrink_to_fit();
    };
    Tree->Cells.shrink_to_fit();
    Fit(Tree->Text);
    Fit(Tree->Args);
    Tree->Values.shrink_to_fit();
  });
  Tree->Levels = GDeepest - Reach.Base;
  FTree = std::move(Tree);
  // Made when first asked for: most parses are never asked for theirs.
  FNodeTableStale = true;
}

size_t TKexParser::HeldBytes() const {
  size_t B = KexHeapBlock(sizeof(TKexParser)) + KexHeapBlock(sizeof(TKexEvalContext));
  if (FTree) B += FTree->HeldBytes();
  B += KexHeapBlock(FRecordCells.capacity() * sizeof(int32_t));
  B += KexHeapBlock(FNodeTable.Records.capacity() * sizeof(FNodeTable.Records[0]));
  B += KexHeapBlock(FNodeTable.Objects.capacity() * sizeof(FNodeTable.Objects[0]));
  B += FNodeTable.Tokens.capacity() > 15 ? KexHeapBlock(FNodeTable.Tokens.capacity() + 1) : 0;
  B += KexHeapBlock(FIgnoreCode.capacity() * sizeof(FIgnoreCode[0])) +
       KexHeapBlock(FComments.capacity() * sizeof(FComments[0]));
  return B;
}

void TKexParser::MakeNodeTable() {
  FNodeTable.Clear();
  FRecordCells.clear();
  FNodeTable.Maker = this;
  if (FTree) {
    // Only what a walk reads: the objects and the cell of each record come
    // when a reader first asks for an object. Blocks of those made here
    // would lie between one table's records and the next one's, and a walk
    // over many tables would cross that many more pages.
    FNodeTable.Records.reserve(FTree->Cells.size());
    FNodeTable.Tokens.reserve(FTree->Text.size());
    FTree->Flatten(FTree->Root, FNodeTable, nullptr);
  }
  FNodeTableStale = false;
}

void TKexParser::MakeNodeObjects(int32_t Record) {
  KexGuardMemory("解析表达式", [&] {
    if (FNodeTable.Objects.empty()) {
      // The records again, for the cell of each and the objects made already.
      TKexNodeTable Table;
      std::vector<int32_t> Cells;
      Table.Records.reserve(FNodeTable.Records.size());
      Table.Objects.reserve(FNodeTable.Records.size());
      Cells.reserve(FNodeTable.Records.size());
      FTree->Flatten(FTree->Root, Table, &Cells);
      FRecordCells = std::move(Cells);
      FNodeTable.Objects = std::move(Table.Objects);
    }
    TKexNodeObjects& O = FNodeTable.Objects[size_t(Record)];
    if (!O.Node) O = FTree->Objects(FRecordCells[size_t(Record)]);
  });
}

const TKexNodeTable& TKexParser::GetNodeTable() {
  if (FNodeTableStale) {
    try {
      KexGuardMemory("解析表达式", [this] { MakeNodeTable(); });
    } catch (...) {
      FNodeTable.Clear();
      throw;
    }
  }
  return FNodeTable;
}

Ref<IKexNode> TKexParser::GetRoot() {
  if (!FTree) return nullptr;
  if (!FRootNode) FRootNode = KexGuardMemory("解析表达式", [this] { return FTree->View(FTree->Root); });
  return Ref<IKexNode>(FRootNode);
}

void TKexParser::Evaluate() {
  if (!FTree) return;
  if (!FRootNode) FRootNode = KexGuardMemory("计算表达式", [this] { return FTree->View(FTree->Root); });
  KexGuardMemory("计算表达式", [this] { FTree->EvalObject(FRootNode); });
}

void TKexParser::SetOnQueryVarValue(const TKexQueryVarValueEvent& Event, void* Data) {
  FContext->OnQueryVarValue = Event;
  FContext->VarValueData = Data;
}

void TKexParser::SetBinder(const Ref<IKexBinder>& Binder) {
  FContext->Binder = Binder;
  FContext->ValueBinder = dynamic_cast<TKexValueBinder*>(Binder.get());
  FContext->Steady = dynamic_cast<TKexSteadyNames*>(Binder.get());
}

Ref<IKexData> TKexParser::GetResult() { return FTree ? GetRoot()->GetData() : Ref<IKexData>(); }

bool TKexParser::PlainSteps(std::vector<TKexPlainStep>& Steps, size_t Max) {
  Steps.clear();
  // Names read through a callback, or a binder of another kind, read
  // what only the evaluator knows.
  if (!FTree || FContext->OnQueryVarValue || !FContext->ValueBinder) return false;
  if (KexGuardMemory("解析表达式", [&] { return FTree->PlainStep(FTree->Root, Steps, Max); }) == 0) return true;
  Steps.clear();
  return false;
}

bool KexPlainSteps(IKexParser* Parser, std::vector<TKexPlainStep>& Steps, size_t Max) {
  auto* P = dynamic_cast<TKexParser*>(Parser);
  if (P) return P->PlainSteps(Steps, Max);
  Steps.clear();
  return false;
}

uint8_t TKexParser::GetResultDataType() { return FTree ? (*FTree)[FTree->Root].DataType : edtUnknown; }

std::string TKexParser::GetExpression(const TKexTokenEvent& Callback, void* UserData) {
  return FTree ? GetRoot()->GetExpression(Callback, UserData) : std::string();
}

void TKexParser::VisitNode(TKexTraverseOrder Order, const TKexVisitNodeEvent& Callback, void* Data) {
  bool Stop = false;
  if (FTree && Callback) {
    const TKexNesting Held(FTree->Levels, 1);
    KexGuardMemory("解析表达式", [&] { FTree->Walk(FTree->Root, Order, Callback, Data, Stop); });
  }
}

std::string KexRenameVars(const std::string& Text, const std::function<std::string(const std::string&)>& Rename) {
  static const std::vector<std::pair<char, char>> None;
  TKexLexer Lex(Text, None, None);
  std::string Out;
  size_t Copied = 0;
  TKexToken T = Lex.Next();
  while (T.Kind != TKexTokKind::End) {
    TKexToken Next = Lex.Next();
    bool Var = T.Kind == TKexTokKind::Ident;
    for (const char* K : Keywords)
      if (Var && SameText(T.Text, K)) Var = false;
    if (Var && (SameText(T.Text, "True") || SameText(T.Text, "False"))) Var = false;
    for (const TTypedNull& N : TypedNulls)
      if (Var && SameText(T.Text, N.Name)) Var = false;
    if (Var && Next.Kind == TKexTokKind::Symbol && Next.Text == "(") Var = false;
    if (Var) {
      std::string New = Rename(T.Text);
      if (New != T.Text) {
        const size_t At = size_t(T.Pos - 1);
        Out.append(Text, Copied, At - Copied);
        Out += New;
        Copied = At + T.Text.size();
      }
    }
    T = std::move(Next);
  }
  if (Copied == 0) return Text;
  Out.append(Text, Copied, std::string::npos);
  return Out;
}
