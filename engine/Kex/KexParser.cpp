#include "KexParser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "KexEngine.h"
#include "KexFunctions.h"
#include "KexLexer.h"

// Walks recurse once per level of real nesting (right operands, prefixes,
// arguments); the parser's own bound keeps trees well below this.
constexpr int KexMaxTreeDepth = 1024;

bool TKexEvalContext::AnsiNulls() const { return Engine->GetAnsiNulls(); }

void KexRaiseOutOfMemory(const char* Step) {
  throw EKexOutOfMemory(Format("内存不足，无法%s。请关闭其他程序后再试一次。", Step));
}

// ---------------------------------------------------------------------------
// Nodes

TKexNode::TKexNode(TKexEvalContext* Context, TKexNodeType NodeType, std::string Token, int32_t Pos)
    : FContext(Context), FNodeType(NodeType), FToken(std::move(Token)), FPos(Pos) {
  ++Context->NodesMade;
  Context->TokenBytesMade += FToken.size();
}

const TKexValue& TKexNode::ForeignValue() {
  if (!FForeign) FForeign = std::make_unique<TKexValue>();
  KexReadData(FData.get(), *FForeign);
  return *FForeign;
}

void TKexNode::Evaluate() {
  KexGuardMemory("计算表达式", [this] { DoEval(); });
}

void TKexNode::SetStaticType(uint8_t DataType, bool Late) {
  FDataType = DataType;
  uint8_t B = KexBaseType(DataType);
  bool Ours = B == edtUnknown || B == edtNull || B == edtNullList || (B >= edtInteger && B <= edtInt64List);
  if (Ours && Late) {
    FData = nullptr;
    FOwn = nullptr;
  } else if (Ours) {
    MakeData();
  } else {
    FData = FContext->Engine->DataTypes()->CreateData(DataType);
    FOwn = dynamic_cast<TKexData*>(FData.get());
  }
}

// Only data of our own types is made late.
TKexData* TKexNode::MakeData() {
  FOwn = New<TKexData>(FDataType);
  FData = FOwn;
  return FOwn;
}

void TKexNode::SetDepthFrom(std::initializer_list<TKexNode*> Children) {
  for (TKexNode* C : Children) {
    FDepth = std::max(FDepth, C->FDepth + 1);
    C->FParent = this;
  }
  if (FDepth > KexMaxTreeDepth) RaiseKexError("表达式嵌套过深", FPos);
}

void TKexNode::RenderToken(std::string& S, const std::string& Token, const TKexTokenEvent& Cb, void* Data) {
  if (Cb) {
    std::string T = Token;
    Cb(Data, this, T);
    S += T;
  } else {
    S += Token;
  }
}

int32_t TKexNode::AddRecord(TKexNodeTable& Table, TKexOperatorCode Op, IKexFunction* Function) {
  const int32_t Index = int32_t(Table.Records.size());
  TKexNodeRecord& R = Table.Records.emplace_back();
  R.TokenOffset = uint32_t(Table.Tokens.size());
  R.TokenLength = uint32_t(FToken.size());
  Table.Tokens += FToken;
  R.End = Index + 1;
  R.ParamCount = 0;
  R.NodeType = FNodeType;
  R.DataType = FDataType;
  R.Operator = Op;
  R.Priority = BindPriority();
  R.Flags = uint8_t((FParenthesized ? knfParenthesized : 0) |
                    (FNodeType == ntConst && Current().IsNull ? knfNullConst : 0));
  IKexListData* Items = nullptr;
  if (FNodeType == ntConst && (FDataType == edtNullList || KexIsListType(FDataType)))
    Items = dynamic_cast<IKexListData*>(FData.get());
  Table.Objects.push_back({this, Function, Items});
  return Index;
}

std::string TKexNode::GetExpression(const TKexTokenEvent& Callback, void* UserData) {
  return KexGuardMemory("生成表达式的文本", [&] {
    std::string S;
    Render(S, Callback, UserData);
    return S;
  });
}

TKexConstNode::TKexConstNode(TKexEvalContext* Context, std::string Token, int32_t Pos, TKexValue Value,
                             uint8_t DataType)
    : TKexNode(Context, ntConst, std::move(Token), Pos) {
  SetStaticType(DataType);
  FOwn->V = std::move(Value);
}

void TKexConstNode::Render(std::string& S, const TKexTokenEvent& Cb, void* Data) {
  if (FParenthesized) S += '(';
  RenderToken(S, FToken, Cb, Data);
  if (FParenthesized) S += ')';
}

void TKexConstNode::Walk(TKexTraverseOrder, const TKexVisitNodeEvent& Cb, void* Data, bool& Stop) {
  if (!Stop) Cb(Data, this, Stop);
}

TKexVarNode::TKexVarNode(TKexEvalContext* Context, std::string Code, int32_t Pos)
    : TKexNode(Context, ntVar, std::move(Code), Pos) {
  SetStaticType(edtUnknown);
}

void TKexVarNode::Render(std::string& S, const TKexTokenEvent& Cb, void* Data) {
  if (FParenthesized) S += '(';
  RenderToken(S, FToken, Cb, Data);
  if (FParenthesized) S += ')';
}

void TKexVarNode::Walk(TKexTraverseOrder, const TKexVisitNodeEvent& Cb, void* Data, bool& Stop) {
  if (!Stop) Cb(Data, this, Stop);
}

bool TKexVarNode::BindWithBinder() {
  if (!FContext->Binder) return false;
  FBound = FContext->Binder->BindVar(this);
  return FBound;
}

void TKexVarNode::SetVarCode(const std::string& Value) {
  FToken = Value;
  FBound = false;
  FContext->NodeTableChanged();
}

void TKexVarNode::SetDataType(uint8_t Value) {
  if (Value == FDataType && FData) return;
  SetStaticType(Value);
  FContext->NodeTableChanged();
}

void TKexVarNode::SetData(const Ref<IKexData>& Value) {
  LUMEN_ASSERT(Value, "TKexVarNode.SetData: Value is nil");
  FData = Value;
  FOwn = dynamic_cast<TKexData*>(Value.get());
}

void TKexVarNode::DoEval() {
  TKexEvalContext& C = *FContext;
  if (C.OnQueryVarValue) {
    C.OnQueryVarValue(C.VarValueData, this);
  } else if (C.Binder) {
    if (!FBound && !BindWithBinder()) RaiseKexErrorFmt(FPos, "非法变量[%s]", FToken.c_str());
    C.Binder->GetVarValue(this, FData.get());
  }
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

uint8_t NumType(uint8_t L, uint8_t R) {
  if (KexIsIntegerType(L) && KexIsIntegerType(R)) return (L == edtInt64 || R == edtInt64) ? edtInt64 : edtInteger;
  return edtFloat;
}

[[noreturn]] void TypeMismatch(const std::string& Token, int32_t Pos) {
  RaiseKexErrorFmt(Pos, "运算符[%s]的参数类型不匹配", Token.c_str());
}

bool IsNumOrOpen(uint8_t T) { return !Known(T) || KexIsNumericType(T); }

}  // namespace

TKexUnaryNode::TKexUnaryNode(TKexEvalContext* Context, TKexOpCode Op, std::string Token, int32_t Pos,
                             TKexNode* Param)
    : TKexNode(Context, ntRightParamUnaryOperator, std::move(Token), Pos), FOp(Op), FParam(Param) {
  SetDepthFrom({Param});
  uint8_t T = KexBaseType(Param->StaticType());
  if (Op == opNot) {
    if (KexIsIntegerType(T)) {
      SetStaticType(T);
    } else {
      if (Known(T) && T != edtBoolean) TypeMismatch(FToken, Pos);
      SetStaticType(edtBoolean);
    }
  } else {
    if (!IsNumOrOpen(T)) TypeMismatch(FToken, Pos);
    SetStaticType(T == edtNull ? edtUnknown : T);
  }
}

uint8_t TKexUnaryNode::BindPriority() const { return FOp == opNot ? fpNot : fpNegate; }

void TKexUnaryNode::Flatten(TKexNodeTable& Table) {
  const int32_t I = AddRecord(Table, KexOperatorCode(FOp));
  Table.Records[size_t(I)].ParamCount = 1;
  FParam->Flatten(Table);
  FinishRecord(Table, I);
}

void TKexUnaryNode::Render(std::string& S, const TKexTokenEvent& Cb, void* Data) {
  if (FParenthesized) S += '(';
  RenderToken(S, FToken, Cb, Data);
  if (FOp == opNot) S += ' ';
  bool Wrap = !FParam->FParenthesized && FParam->BindPriority() < BindPriority();
  if (Wrap) S += '(';
  FParam->Render(S, Cb, Data);
  if (Wrap) S += ')';
  if (FParenthesized) S += ')';
}

void TKexUnaryNode::Walk(TKexTraverseOrder Order, const TKexVisitNodeEvent& Cb, void* Data, bool& Stop) {
  if (Stop) return;
  if (Order != toPostOrder) Cb(Data, this, Stop);
  FParam->Walk(Order, Cb, Data, Stop);
  if (Order == toPostOrder && !Stop) Cb(Data, this, Stop);
}

void TKexUnaryNode::DoEval() {
  const TKexValue& A = FParam->Eval();
  TKexValue& O = Out();
  if (A.IsInvalid) {
    O.SetInvalid();
    return;
  }
  if (FOp == opNot) {
    if (KexIsIntegerType(A.Type) && !A.IsNull) {
      O.SetInt(~A.I, A.Type);
    } else if (A.IsNull) {
      if (FContext->AnsiNulls() || KexIsIntegerType(FDataType))
        O.SetNull(FDataType == edtUnknown ? edtBoolean : KexBaseType(FDataType));
      else
        O.SetBool(true);
    } else {
      O.SetBool(!A.AsBoolean());
    }
    return;
  }
  if (A.IsNull) {
    O.SetNull(KexBaseType(FDataType) == edtUnknown ? edtNull : KexBaseType(FDataType));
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

TKexBinaryNode::TKexBinaryNode(TKexEvalContext* Context, TKexOpCode Op, std::string Token, int32_t Pos,
                               TKexNode* Left, TKexNode* Right)
    : TKexNode(Context, ntBinaryOperator, std::move(Token), Pos), FOp(Op), FLeft(Left), FRight(Right) {
  // The left operand is no level of its own: walks follow it in a loop.
  FDepth = Left->Depth();
  Left->FParent = this;
  SetDepthFrom({Right});
  uint8_t L = KexBaseType(Left->StaticType()), R = KexBaseType(Right->StaticType());
  bool LList = KexIsListType(L), RList = KexIsListType(R);
  uint8_t T = edtUnknown;
  switch (Op) {
    case opOr:
    case opAnd:
      if (KexIsIntegerType(L) && KexIsIntegerType(R)) {
        T = NumType(L, R);
      } else {
        if ((Known(L) && L != edtBoolean && !KexIsIntegerType(L)) ||
            (Known(R) && R != edtBoolean && !KexIsIntegerType(R)))
          TypeMismatch(FToken, Pos);
        T = edtBoolean;
      }
      break;
    case opEq:
    case opNe:
    case opLt:
    case opGt:
    case opLe:
    case opGe:
      if (LList || RList) TypeMismatch(FToken, Pos);
      T = edtBoolean;
      break;
    case opIn:
      if (LList || (Known(R) && !RList)) RaiseKexError("运算符[In]的右边必须是列表", Pos);
      T = edtBoolean;
      break;
    case opIs:
      T = edtBoolean;
      break;
    case opAdd:
    case opSub:
    case opMul:
    case opDivide:
    case opIntDiv:
    case opMod:
      if (LList || RList || L == edtBoolean || R == edtBoolean) TypeMismatch(FToken, Pos);
      if (Op == opAdd && (L == edtString || R == edtString)) {
        T = edtString;
      } else if (!Known(L) || !Known(R)) {
        if (Op == opAdd && (L == edtString || R == edtString)) T = edtString;
        else if (Op == opDivide) T = edtFloat;
        else T = (L == edtNull && Known(R)) ? R : (R == edtNull && Known(L)) ? L : edtUnknown;
        if (T == edtString && Op != opAdd) TypeMismatch(FToken, Pos);
      } else {
        if (!KexIsNumericType(L) || !KexIsNumericType(R)) TypeMismatch(FToken, Pos);
        bool LD = L == edtDatetime, RD = R == edtDatetime;
        if (Op == opDivide) T = edtFloat;
        else if (Op == opIntDiv || Op == opMod) T = NumType(KexIsIntegerType(L) ? L : edtInteger, KexIsIntegerType(R) ? R : edtInteger);
        else if (Op == opAdd && (LD || RD)) T = (LD && RD) ? edtFloat : edtDatetime;
        else if (Op == opSub && LD) T = RD ? edtFloat : edtDatetime;
        else if (LD || RD) T = edtFloat;
        else T = NumType(L, R);
      }
      break;
    default:
      break;
  }
  SetStaticType(T, true);
  if (Left->IsBinary()) {
    auto* Below = static_cast<TKexBinaryNode*>(Left);
    FSpineLength = uint8_t(std::min(Below->FSpineLength + 1, 255));
    FJoinsText = Below->FJoinsText;
  }
  FJoinsText = FJoinsText || (Op == opAdd && !KexIsNumericType(T));
  if (Op == opIn && Right->GetNodeType() == ntConst) {
    const TKexValue& L = Right->Current();
    bool Ints = L.Type == edtIntegerList || L.Type == edtInt64List, Texts = L.Type == edtStringList;
    if ((Ints || Texts) && L.Items.size() > 8) {
      for (const TKexValue& E : L.Items)
        if (E.IsNull) return;
      FSorted = std::make_unique<TSorted>();
      for (const TKexValue& E : L.Items) {
        if (Ints) FSorted->Ints.push_back(E.I);
        else FSorted->Texts.push_back(E.S);
      }
      std::sort(FSorted->Ints.begin(), FSorted->Ints.end());
      std::sort(FSorted->Texts.begin(), FSorted->Texts.end());
    }
  }
}

uint8_t TKexBinaryNode::BindPriority() const { return TKexOperator::Get(FOp)->Priority(); }

// Every walk below goes down the left spine in a loop, does the bottom left
// operand, and comes back up through the parents doing what follows each
// left operand: a chain of a hundred thousand operands takes no more stack
// than one.

TKexBinaryNode* TKexBinaryNode::SpineBottom() {
  TKexBinaryNode* N = this;
  while (N->FLeft->IsBinary()) N = static_cast<TKexBinaryNode*>(N->FLeft.get());
  return N;
}

TKexBinaryNode::~TKexBinaryNode() {
  if (FRight) FRight->FParent = nullptr;
  // Freeing the left operand would free its left operand in turn, a frame
  // per operand: a spine no one else holds is let go one node at a time.
  Ref<TKexNode> Next = std::move(FLeft);
  while (Next) {
    Next->FParent = nullptr;
    if (!Next->IsBinary() || Next->RefCount() != 1) break;
    Ref<TKexNode> Below = std::move(static_cast<TKexBinaryNode*>(Next.get())->FLeft);
    Next = std::move(Below);
  }
}

void TKexBinaryNode::Flatten(TKexNodeTable& Table) {
  // The records of a spine's operators come one after another, top first.
  TKexBinaryNode* N = this;
  int32_t I;
  for (;;) {
    I = N->AddRecord(Table, KexOperatorCode(N->FOp));
    Table.Records[size_t(I)].ParamCount = 2;
    if (!N->FLeft->IsBinary()) break;
    N = static_cast<TKexBinaryNode*>(N->FLeft.get());
  }
  N->FLeft->Flatten(Table);
  for (;; --I) {
    N->FRight->Flatten(Table);
    FinishRecord(Table, I);
    if (N == this) break;
    N = N->SpineUp();
  }
}

void TKexBinaryNode::Render(std::string& S, const TKexTokenEvent& Cb, void* Data) {
  auto WrapsLeft = [](TKexBinaryNode* B) {
    return !B->FLeft->FParenthesized && B->FLeft->BindPriority() < B->BindPriority();
  };
  TKexBinaryNode* N = this;
  for (;;) {
    if (N->FParenthesized) S += '(';
    if (WrapsLeft(N)) S += '(';
    if (!N->FLeft->IsBinary()) break;
    N = static_cast<TKexBinaryNode*>(N->FLeft.get());
  }
  N->FLeft->Render(S, Cb, Data);
  for (;;) {
    if (WrapsLeft(N)) S += ')';
    S += ' ';
    N->RenderToken(S, N->FToken, Cb, Data);
    S += ' ';
    TKexNode* R = N->FRight.get();
    bool WrapR = !R->FParenthesized && R->BindPriority() <= N->BindPriority() && R->IsBinary();
    if (WrapR) S += '(';
    R->Render(S, Cb, Data);
    if (WrapR) S += ')';
    if (N->FParenthesized) S += ')';
    if (N == this) break;
    N = N->SpineUp();
  }
}

void TKexBinaryNode::Walk(TKexTraverseOrder Order, const TKexVisitNodeEvent& Cb, void* Data, bool& Stop) {
  // Once Stop is set nothing further is visited, so leaving the loops at
  // once is the same as unwinding the calls.
  TKexBinaryNode* N = this;
  for (;;) {
    if (Stop) return;
    if (Order == toPreOrder) Cb(Data, N, Stop);
    if (!N->FLeft->IsBinary()) break;
    N = static_cast<TKexBinaryNode*>(N->FLeft.get());
  }
  N->FLeft->Walk(Order, Cb, Data, Stop);
  for (;;) {
    if (Stop) return;
    if (Order == toInOrder) Cb(Data, N, Stop);
    N->FRight->Walk(Order, Cb, Data, Stop);
    if (Order == toPostOrder && !Stop) Cb(Data, N, Stop);
    if (N == this) return;
    N = N->SpineUp();
  }
}

void TKexBinaryNode::DoEval() {
  // Every operator evaluates its left operand first and in full, so the
  // spine is evaluated from the bottom up; a right operand is evaluated, or
  // skipped, by its operator as before. In a chain that joins texts, or a
  // long one, the operators below this one work in one running value, each
  // over the one below's, and keep none: a text joined over the chain is
  // held once, not once per operator, and no operator of it needs a slot.
  TKexBinaryNode* N = SpineBottom();
  const TKexValue& First = N->FLeft->Eval();
  if (N == this) return EvalOver(First, Out());
  if (!FJoinsText && FSpineLength <= ShortSpine) {
    // A short chain of numbers or conditions (the usual filter) is quickest
    // with each operator in a slot of its own, and no slot holds more than a
    // number there.
    const TKexValue* A = &First;
    for (;;) {
      N->EvalOver(*A, N->Out());
      if (N == this) return;
      A = &N->Current();
      N = N->SpineUp();
    }
  }
  TKexValue Run;
  N->EvalOver(First, Run);
  for (N = N->SpineUp(); N != this; N = N->SpineUp()) N->EvalOver(Run, Run, &Run);
  EvalOver(Run, Out(), &Run);
}

// Every operator below reads all it needs of A before it writes O: the two
// are one value inside a chain.
void TKexBinaryNode::EvalOver(const TKexValue& A, TKexValue& O, TKexValue* Spare) {
  switch (FOp) {
    case opAnd:
      EvalLogic(true, A, O);
      return;
    case opOr:
      EvalLogic(false, A, O);
      return;
    case opEq:
    case opNe:
    case opLt:
    case opGt:
    case opLe:
    case opGe:
      EvalCompare(A, O);
      return;
    case opIn:
      EvalIn(A, O);
      return;
    case opIs: {
      if (A.IsInvalid) {
        O.SetInvalid();
        return;
      }
      bool Null = A.IsNull || (A.IsList() && A.Items.empty());
      O.SetBool(FRight->GetNodeType() == ntConst ? Null : !Null);
      return;
    }
    default:
      EvalArith(A, O, Spare);
      return;
  }
}

void TKexBinaryNode::EvalLogic(bool IsAnd, const TKexValue& A, TKexValue& O) {
  if (A.IsInvalid) {
    O.SetInvalid();
    return;
  }
  if (KexIsIntegerType(A.Type) && KexIsIntegerType(FDataType)) {
    const TKexValue& B = FRight->Eval();
    if (B.IsInvalid) return O.SetInvalid();
    if (A.IsNull || B.IsNull) return O.SetNull(KexBaseType(FDataType));
    O.SetInt(IsAnd ? (A.I & B.I) : (A.I | B.I), KexBaseType(FDataType));
    return;
  }
  bool AV = A.AsBoolean();
  // A decided operand ends the evaluation: False for And, True for Or.
  if (!A.IsNull && AV != IsAnd) return O.SetBool(AV);
  const TKexValue& B = FRight->Eval();
  if (B.IsInvalid) return O.SetInvalid();
  bool BV = B.AsBoolean();
  if (!B.IsNull && BV != IsAnd) return O.SetBool(BV);
  if ((A.IsNull || B.IsNull) && FContext->AnsiNulls()) return O.SetNull(edtBoolean);
  O.SetBool(IsAnd ? (AV && BV) : (AV || BV));
}

void TKexBinaryNode::EvalCompare(const TKexValue& A, TKexValue& O) {
  const TKexValue& B = FRight->Eval();
  if (A.IsInvalid || B.IsInvalid) return O.SetInvalid();
  if (A.IsNull || B.IsNull) {
    if (FContext->AnsiNulls()) return O.SetNull(edtBoolean);
    bool Both = A.IsNull && B.IsNull;
    switch (FOp) {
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
  if (AI && BI) C = A.I < B.I ? -1 : A.I > B.I ? 1 : 0;
  else if ((AI || A.Type == edtFloat) && (BI || B.Type == edtFloat))
    C = KexCompareFloat(AI ? double(A.I) : A.F, BI ? double(B.I) : B.F);
  else C = KexCompare(A, B);
  bool R = false;
  switch (FOp) {
    case opEq: R = C == 0; break;
    case opNe: R = C != 0; break;
    case opLt: R = C < 0; break;
    case opGt: R = C > 0; break;
    case opLe: R = C <= 0; break;
    case opGe: R = C >= 0; break;
    default: break;
  }
  O.SetBool(R);
}

void TKexBinaryNode::EvalIn(const TKexValue& A, TKexValue& O) {
  const TKexValue& B = FRight->Eval();
  if (A.IsInvalid || B.IsInvalid) return O.SetInvalid();
  bool Ansi = FContext->AnsiNulls();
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
  if (FSorted && !FSorted->Ints.empty() && KexIsIntegerType(A.Type))
    return O.SetBool(std::binary_search(FSorted->Ints.begin(), FSorted->Ints.end(), A.I));
  if (FSorted && !FSorted->Texts.empty() && A.Type == edtString)
    return O.SetBool(std::binary_search(FSorted->Texts.begin(), FSorted->Texts.end(), A.S));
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

void TKexBinaryNode::DropRightValue() {
  if (!FRight->IsBinary()) return;
  auto* R = static_cast<TKexBinaryNode*>(FRight.get());
  if (!R->FOwn || R->FOwn->V.Type != edtString) return;
  std::string().swap(R->FOwn->V.S);
  R->FOwn->V.SetNull(edtString);
}

void TKexBinaryNode::EvalArith(const TKexValue& A, TKexValue& O, TKexValue* Spare) {
  const TKexValue& B = FRight->Eval();
  if (A.IsInvalid || B.IsInvalid) return O.SetInvalid();
  uint8_t Static = KexBaseType(FDataType);
  bool Text = FOp == opAdd && (Static == edtString || A.Type == edtString || B.Type == edtString);
  if (Text) {
    // Outside ANSI nulls a null text joins as empty text.
    if ((A.IsNull || B.IsNull) && (FContext->AnsiNulls() || (A.IsNull && B.IsNull)))
      return O.SetNull(edtString);
    // The running text of a chain grows where it is; any other is copied.
    std::string S;
    if (Spare && A.Type == edtString && !A.IsNull) S.swap(Spare->S);
    else S = A.AsString();
    if (B.Type != edtString) S += B.AsString();
    else if (!B.IsNull) S += B.S;
    // A join on the right (in parentheses) is a part of this text now: its
    // own copy would only double what the expression holds.
    DropRightValue();
    return O.SetStr(std::move(S));
  }
  if (A.IsNull || B.IsNull) return O.SetNull(Static == edtUnknown ? edtNull : Static);
  if (FOp == opIntDiv || FOp == opMod) {
    int64_t X = A.AsInt64(), Y = B.AsInt64();
    if (Y == 0) RaiseKexError("除数不能为零", FPos);
    uint8_t T = (A.Type == edtInt64 || B.Type == edtInt64 || Static == edtInt64) ? edtInt64 : edtInteger;
    if (Y == -1) return O.SetInt(FOp == opMod ? 0 : (X == std::numeric_limits<int64_t>::min() ? X : -X), T);
    return O.SetInt(FOp == opMod ? X % Y : X / Y, T);
  }
  if (FOp == opDivide) {
    double Y = B.AsFloat();
    if (Y == 0) RaiseKexError("除数不能为零", FPos);
    double R = A.AsFloat() / Y;
    if (!std::isfinite(R)) RaiseKexError("数值溢出", FPos);
    return O.SetFloat(R);
  }
  if (KexIsIntegerType(A.Type) && KexIsIntegerType(B.Type)) {
    int64_t R;
    if (!CheckedInt(FOp, A.I, B.I, R)) return O.SetFloat(FloatOp(FOp, double(A.I), double(B.I)));
    bool Narrow = A.Type == edtInteger && B.Type == edtInteger && R >= std::numeric_limits<int32_t>::min() &&
                  R <= std::numeric_limits<int32_t>::max();
    return O.SetInt(R, Narrow ? edtInteger : edtInt64);
  }
  bool AD = A.Type == edtDatetime, BD = B.Type == edtDatetime;
  double R = FloatOp(FOp, A.AsFloat(), B.AsFloat());
  if (!std::isfinite(R)) RaiseKexError("数值溢出", FPos);
  uint8_t T = edtFloat;
  if ((FOp == opAdd && AD != BD) || (FOp == opSub && AD && !BD)) T = edtDatetime;
  O.SetFloat(R, T);
}

// ---------------------------------------------------------------------------
// Function calls

TKexFunctionNode::TKexFunctionNode(TKexEvalContext* Context, std::string Name, int32_t Pos,
                                   std::vector<Ref<TKexNode>> Params)
    : TKexNode(Context, ntFunction, std::move(Name), Pos), FParams(std::move(Params)) {
  for (const Ref<TKexNode>& P : FParams) {
    SetDepthFrom({P.get()});
    FParamList.push_back(Ref<IKexNode>(P.get()));
  }
}

IKexNode* TKexFunctionNode::GetParams(int32_t Index) {
  if (Index < 0 || size_t(Index) >= FParams.size()) RaiseKexErrorFmt(0, "参数下标[%d]越界", Index);
  return FParams[size_t(Index)].get();
}

void TKexFunctionNode::Bind(const std::vector<Ref<IKexCustomFunction>>& Candidates,
                            const Ref<IKexFunction>& Fallback) {
  std::vector<uint8_t> Types;
  for (const Ref<TKexNode>& P : FParams) Types.push_back(KexBaseType(P->StaticType()));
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
    TKexDataMatchType M = F->MatchParam(int32_t(FParams.size()), FParamList);
    if (M == dmtExact || (M == dmtAssign && BestMatch == dmtNone)) {
      Best = F;
      BestMatch = M;
      BestType = F->ResultDataType();
      if (M == dmtExact) break;
    }
  }
  if (!Best) {
    if (!Candidates.empty()) RaiseKexErrorFmt(FPos, "函数[%s]的参数不匹配", FToken.c_str());
    if (!Fallback) RaiseKexErrorFmt(FPos, "未知函数[%s]", FToken.c_str());
    // Registered functions got the data-type centre when registered; a
    // function the caller hands in gets it now. Its arguments are matched
    // like a registered function's, so a call with the wrong arguments is
    // refused here rather than passed on as typed.
    Best = Fallback;
    Best->SetDataTypeCenter(Ref<IKexDataTypeCenter>(FContext->Engine->DataTypes()));
    if (Best->MatchParam(int32_t(FParams.size()), FParamList) == dmtNone)
      RaiseKexErrorFmt(FPos, "函数[%s]的参数不匹配", FToken.c_str());
    BestType = Best->ResultDataType();
  }
  FFunction = Best;
  FBuiltin = dynamic_cast<TKexBuiltinFunction*>(Best.get());
  SetStaticType(BestType);
}

void TKexFunctionNode::Render(std::string& S, const TKexTokenEvent& Cb, void* Data) {
  if (FParenthesized) S += '(';
  RenderToken(S, FToken, Cb, Data);
  S += '(';
  for (size_t I = 0; I < FParams.size(); ++I) {
    if (I) S += ", ";
    FParams[I]->Render(S, Cb, Data);
  }
  S += ')';
  if (FParenthesized) S += ')';
}

void TKexFunctionNode::Flatten(TKexNodeTable& Table) {
  const int32_t I = AddRecord(Table, kopNone, FFunction.get());
  Table.Records[size_t(I)].ParamCount = int32_t(FParams.size());
  for (const Ref<TKexNode>& P : FParams) P->Flatten(Table);
  FinishRecord(Table, I);
}

void TKexFunctionNode::Walk(TKexTraverseOrder Order, const TKexVisitNodeEvent& Cb, void* Data, bool& Stop) {
  if (Stop) return;
  if (Order != toPostOrder) Cb(Data, this, Stop);
  for (const Ref<TKexNode>& P : FParams) P->Walk(Order, Cb, Data, Stop);
  if (Order == toPostOrder && !Stop) Cb(Data, this, Stop);
}

void TKexFunctionNode::DoEval() {
  if (FBuiltin) {
    TKexValue& O = Out();
    bool Ansi = FContext->AnsiNulls();
    TKexCall Call(FParams, Ansi);
    try {
      if (Ansi && !FBuiltin->Def()->NullAware) {
        for (int I = 0; I < Call.Count(); ++I)
          if (Call.Arg(I).IsNull) {
            uint8_t T = KexBaseType(FDataType);
            return O.SetNull(T == edtUnknown ? edtNull : T);
          }
      }
      FBuiltin->Run(Call, O);
    } catch (const TKexInvalidArgument&) {
      return O.SetInvalid();
    } catch (const EKexError& E) {
      if (E.GetCode() == 0) throw EKexError(E.Message(), FPos);
      throw;
    }
    uint8_t T = KexBaseType(FDataType);
    if (Known(T) && T != O.Type && !O.IsInvalid) O.ConvertTo(T);
    return;
  }
  if (FFunction->IsAbstract()) return;
  FFunction->Execute(int32_t(FParams.size()), FParamList, FData.get());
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

class TParse {
public:
  TParse(const std::string& Text, TKexEngine* Engine, TKexEvalContext* Context,
         const std::vector<std::pair<char, char>>& Ignore, const std::vector<std::pair<char, char>>& Comments)
      : FText(Text), FEngine(Engine), FContext(Context), FLex(Text, Ignore, Comments), FIgnore(Ignore),
        FComments(Comments) {}

  const TKexQueryFunctionEvent* OnQueryFunction = nullptr;
  const TKexQueryConstEvent* OnQueryConst = nullptr;
  void* UserData = nullptr;
  TKexNodeMap* NodeMap = nullptr;
  const TKexQueryVarInfoEvent* OnQueryVarInfo = nullptr;
  void* VarInfoData = nullptr;

  Ref<TKexNode> Run() {
    Advance();
    Ref<TKexNode> Root = ParseOr();
    if (FCur.Kind != TKexTokKind::End) RaiseKexErrorFmt(FCur.Pos, "语法错误：多余的[%s]", FCur.Text.c_str());
    return Root;
  }

private:
  struct TDepthGuard {
    TDepthGuard(TParse& P) : FP(P) {
      if (++FP.FDepth > KexMaxDepth) RaiseKexError("表达式嵌套过深", FP.FCur.Pos);
    }
    ~TDepthGuard() { --FP.FDepth; }
    TParse& FP;
  };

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

  Ref<TKexNode> ParseOr() {
    TDepthGuard G(*this);
    Ref<TKexNode> L = ParseAnd();
    while (IsWord("Or")) {
      TKexToken Op = FCur;
      Advance();
      Ref<TKexNode> R = ParseAnd();
      L = MakeRef<TKexBinaryNode>(FContext, opOr, Op.Text, Op.Pos, L.get(), R.get());
    }
    return L;
  }

  Ref<TKexNode> ParseAnd() {
    Ref<TKexNode> L = ParseNot();
    while (IsWord("And")) {
      TKexToken Op = FCur;
      Advance();
      Ref<TKexNode> R = ParseNot();
      L = MakeRef<TKexBinaryNode>(FContext, opAnd, Op.Text, Op.Pos, L.get(), R.get());
    }
    return L;
  }

  Ref<TKexNode> ParseNot() {
    if (IsWord("Not")) {
      TDepthGuard G(*this);
      TKexToken Op = FCur;
      Advance();
      Ref<TKexNode> P = ParseNot();
      return MakeRef<TKexUnaryNode>(FContext, opNot, Op.Text, Op.Pos, P.get());
    }
    return ParseCompare();
  }

  Ref<TKexNode> ParseCompare() {
    Ref<TKexNode> L = ParseAdd();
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
      Ref<TKexNode> R;
      if (Code == opIs) {
        TKexToken NotTok;
        bool Negated = IsWord("Not");
        if (Negated) {
          NotTok = FCur;
          Advance();
        }
        if (!IsWord("Null")) Unexpected("Null");
        R = MakeRef<TKexConstNode>(FContext, FCur.Text, FCur.Pos, TKexValue(), edtNull);
        Advance();
        if (Negated) R = MakeRef<TKexUnaryNode>(FContext, opNot, NotTok.Text, NotTok.Pos, R.get());
      } else {
        R = ParseAdd();
      }
      L = MakeRef<TKexBinaryNode>(FContext, Code, Op.Text, Op.Pos, L.get(), R.get());
    }
  }

  Ref<TKexNode> ParseAdd() {
    Ref<TKexNode> L = ParseMul();
    while (IsSym("+") || IsSym("-")) {
      TKexToken Op = FCur;
      Advance();
      Ref<TKexNode> R = ParseMul();
      L = MakeRef<TKexBinaryNode>(FContext, Op.Text == "+" ? opAdd : opSub, Op.Text, Op.Pos, L.get(), R.get());
    }
    return L;
  }

  Ref<TKexNode> ParseMul() {
    Ref<TKexNode> L = ParseUnary();
    for (;;) {
      TKexOpCode Code;
      if (IsSym("*")) Code = opMul;
      else if (IsSym("/")) Code = opDivide;
      else if (IsWord("Div")) Code = opIntDiv;
      else if (IsWord("Mod")) Code = opMod;
      else return L;
      TKexToken Op = FCur;
      Advance();
      Ref<TKexNode> R = ParseUnary();
      L = MakeRef<TKexBinaryNode>(FContext, Code, Op.Text, Op.Pos, L.get(), R.get());
    }
  }

  Ref<TKexNode> ParseUnary() {
    if (IsSym("-") || IsSym("+")) {
      TDepthGuard G(*this);
      TKexToken Op = FCur;
      Advance();
      Ref<TKexNode> P = ParseUnary();
      if (Op.Text == "+") return P;
      return MakeRef<TKexUnaryNode>(FContext, opNeg, Op.Text, Op.Pos, P.get());
    }
    return ParsePrimary();
  }

  Ref<TKexNode> ParsePrimary() {
    TKexToken T = FCur;
    switch (T.Kind) {
      case TKexTokKind::End:
        Unexpected();
      case TKexTokKind::Number: {
        Advance();
        return NumberNode(T);
      }
      case TKexTokKind::String: {
        Advance();
        TKexValue V;
        V.SetStr(T.Str);
        return MakeRef<TKexConstNode>(FContext, T.Text, T.Pos, std::move(V), edtString);
      }
      case TKexTokKind::Date: {
        Advance();
        TDateTime D;
        if (!KexTryStrToDateTime(T.Str, D)) RaiseKexErrorFmt(T.Pos, "非法的日期时间常量[%s]", T.Str.c_str());
        TKexValue V;
        V.SetFloat(D, edtDatetime);
        return MakeRef<TKexConstNode>(FContext, T.Text, T.Pos, std::move(V), edtDatetime);
      }
      case TKexTokKind::Symbol:
        if (T.Text == "(") {
          Advance();
          Ref<TKexNode> E = ParseOr();
          Expect(")");
          E->FParenthesized = true;
          return E;
        }
        if (T.Text == "[") return ParseList();
        if (T.Text == "*") {
          // Count(*) and the like: a name the caller resolves.
          Advance();
          if (!IsSym(")") && !IsSym(",")) RaiseKexErrorFmt(T.Pos, "语法错误：意外的[%s]", T.Text.c_str());
          return VarNode(T);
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
      return MakeRef<TKexConstNode>(FContext, T.Text, T.Pos, std::move(V), edtBoolean);
    }
    for (const TTypedNull& N : TypedNulls)
      if (SameText(T.Text, N.Name)) {
        TKexValue V;
        V.SetNull(N.Type);
        return MakeRef<TKexConstNode>(FContext, T.Text, T.Pos, std::move(V), N.Type);
      }
    if (IsSym("(")) return ParseCall(T);
    return VarNode(T);
  }

  Ref<TKexNode> NumberNode(const TKexToken& T) {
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
    return MakeRef<TKexConstNode>(FContext, T.Text, T.Pos, std::move(V), Type);
  }

  Ref<TKexNode> ParseList() {
    TDepthGuard G(*this);
    int32_t Start = FCur.Pos;
    Advance();
    std::vector<TKexValue> Items;
    uint8_t Elem = edtNull;
    if (!IsSym("]")) {
      for (;;) {
        int32_t ItemPos = FCur.Pos;
        Ref<TKexNode> E = ParseOr();
        TKexValue V;
        if (!ConstValue(E.get(), V)) RaiseKexError("列表元素必须是常量", ItemPos);
        if (V.IsList()) RaiseKexError("列表元素必须是常量", ItemPos);
        uint8_t T = KexBaseType(E->StaticType());
        if (Elem == edtNull) Elem = T;
        else if (T != edtNull) {
          uint8_t C = KexCommonType(Elem, T);
          if (C == edtUnknown) RaiseKexError("列表元素的类型不一致", ItemPos);
          Elem = C;
        }
        Items.push_back(std::move(V));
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
    return MakeRef<TKexConstNode>(FContext, FText.substr(size_t(Start - 1), End - size_t(Start - 1)), Start,
                                  std::move(L), Type);
  }

  // The value of a constant sub-expression (a literal or a negated one).
  static bool ConstValue(TKexNode* N, TKexValue& V) {
    if (N->GetNodeType() == ntConst) {
      V = N->Current();
      return true;
    }
    if (N->GetNodeType() == ntRightParamUnaryOperator) {
      auto* U = dynamic_cast<TKexUnaryNode*>(N);
      if (U->GetOperator()->Name() != "-" || !ConstValue(dynamic_cast<TKexNode*>(U->GetParam()), V)) return false;
      N->Evaluate();
      V = N->Current();
      return true;
    }
    return false;
  }

  Ref<TKexNode> ParseCall(const TKexToken& Name) {
    TDepthGuard G(*this);
    Advance();  // (
    std::vector<Ref<TKexNode>> Params;
    if (!IsSym(")")) {
      for (;;) {
        Params.push_back(ParseOr());
        if (IsSym(")")) break;
        Expect(",");
      }
    }
    Advance();
    auto Node = MakeRef<TKexFunctionNode>(FContext, Name.Text, Name.Pos, std::move(Params));
    std::vector<Ref<IKexCustomFunction>> Candidates = FEngine->Functions()->Find(Name.Text);
    Ref<IKexFunction> Fallback;
    if (Candidates.empty() && OnQueryFunction && *OnQueryFunction)
      Fallback = (*OnQueryFunction)(UserData, Name.Text, Node->GetParamCount());
    Node->Bind(Candidates, Fallback);
    return Node;
  }

  Ref<TKexNode> VarNode(const TKexToken& T) {
    if (OnQueryConst && *OnQueryConst) {
      std::string Text;
      if ((*OnQueryConst)(UserData, T.Text, Text)) {
        TParse Sub(Text, FEngine, FContext, FIgnore, FComments);
        Ref<TKexNode> C = Sub.Run();
        TKexValue V;
        if (!ConstValue(C.get(), V)) RaiseKexErrorFmt(T.Pos, "常量[%s]的值非法", T.Text.c_str());
        return MakeRef<TKexConstNode>(FContext, Text, T.Pos, std::move(V), C->StaticType());
      }
    }
    auto Node = MakeRef<TKexVarNode>(FContext, T.Text, T.Pos);
    if (NodeMap) (*NodeMap)[T.Text].push_back(Node.get());
    bool HasInfo = OnQueryVarInfo && *OnQueryVarInfo;
    if (HasInfo) (*OnQueryVarInfo)(VarInfoData, Node.get());
    if (Node->StaticType() == edtUnknown && FContext->Binder) {
      if (!Node->BindWithBinder() && !HasInfo) RaiseKexErrorFmt(T.Pos, "非法变量[%s]", T.Text.c_str());
    }
    return Node;
  }

  const std::string& FText;
  TKexEngine* FEngine;
  TKexEvalContext* FContext;
  TKexLexer FLex;
  const std::vector<std::pair<char, char>>& FIgnore;
  const std::vector<std::pair<char, char>>& FComments;
  TKexToken FCur;
  int FDepth = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Parser

TKexParser::TKexParser(TKexEngine* Engine) : FEngine(Engine), FContext(MakeRef<TKexEvalContext>()) {
  FContext->Engine = Engine;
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
  FRoot = nullptr;
  FNodeTable.Clear();
  FNodeTableStale = false;
  if (TrimView(Text).empty()) return;
  TParse P(Text, FEngine.get(), FContext.get(), FIgnoreCode, FComments);
  P.OnQueryFunction = &OnQueryFunction;
  P.OnQueryConst = &OnQueryConst;
  P.UserData = UserData;
  P.NodeMap = NodeMap;
  P.OnQueryVarInfo = &OnQueryVarInfo;
  P.VarInfoData = VarInfoData;
  const size_t Nodes = FContext->NodesMade, Bytes = FContext->TokenBytesMade;
  KexGuardMemory("解析表达式", [&] { FRoot = P.Run(); });
  FNodeCount = FContext->NodesMade - Nodes;
  FTokenBytes = FContext->TokenBytesMade - Bytes;
  // Made when first asked for: most parses are never asked for theirs.
  FNodeTableStale = true;
}

void TKexParser::MakeNodeTable() {
  FNodeTable.Clear();
  if (FRoot) {
    FNodeTable.Records.reserve(FNodeCount);
    FNodeTable.Tokens.reserve(FTokenBytes);
    FNodeTable.Objects.reserve(FNodeCount);
    FRoot->Flatten(FNodeTable);
  }
  FNodeTableStale = false;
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

void TKexParser::Evaluate() {
  if (FRoot) FRoot->Evaluate();
}

void TKexParser::SetOnQueryVarValue(const TKexQueryVarValueEvent& Event, void* Data) {
  FContext->OnQueryVarValue = Event;
  FContext->VarValueData = Data;
}

void TKexParser::SetBinder(const Ref<IKexBinder>& Binder) { FContext->Binder = Binder; }

Ref<IKexData> TKexParser::GetResult() { return FRoot ? FRoot->GetData() : Ref<IKexData>(); }

uint8_t TKexParser::GetResultDataType() { return FRoot ? FRoot->StaticType() : edtUnknown; }

std::string TKexParser::GetExpression(const TKexTokenEvent& Callback, void* UserData) {
  return FRoot ? FRoot->GetExpression(Callback, UserData) : std::string();
}

void TKexParser::VisitNode(TKexTraverseOrder Order, const TKexVisitNodeEvent& Callback, void* Data) {
  bool Stop = false;
  if (FRoot && Callback) FRoot->Walk(Order, Callback, Data, Stop);
}
