// The expression parser: lexer, node tree, typing and evaluation.
//
// Positions (EKexError codes) are 1-based byte offsets into the UTF-8 text.
// Nesting is bounded (KexMaxDepth) so that neither parsing, evaluation nor
// writing back can exhaust the stack on hostile text. A chain of operators
// (a + b + c ...) is no nesting: it leans left, and every walk over the tree
// follows a left spine in a loop, so its length costs no stack.
//
// A parsed tree is an array of 40-byte cells (TKexTree). Operators compute
// into the value their parent hands them and keep none; a chain passes one
// running value up its spine, so a text joined over a chain is held once.
// Constants that are numbers live in their cell. The IKexNode objects
// callers walk and hold are made when first asked for (variables and calls
// have theirs from the start) and keep the last value they were evaluated
// to; a term of a long chain costs its two cells and its token.
//
// Running out of memory while parsing, evaluating or writing back raises
// EKexOutOfMemory at the entries of IKexParser and IKexNode, never a bare
// std::bad_alloc.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "KexData.h"
#include "KexIntf.h"

class TKexEngine;
class TKexBuiltinFunction;
class TKexOperator;
class TKexTextSearch;
class TKexVarNode;
struct TKexPlainStep;

// The heap's block for a request of Bytes (its header and rounding
// included), as the optimised build's allocator lays it out: what a parse
// counts its memory in.
constexpr size_t KexHeapBlock(size_t Bytes) {
  if (Bytes == 0) return 0;
  if (Bytes >= (size_t(128) << 10)) return (Bytes + 16 + 4095) & ~size_t(4095);
  const size_t B = (Bytes + 8 + 15) & ~size_t(15);
  return B < 32 ? 32 : B;
}
// What a value holds on the heap beside itself (its text, its items).
size_t KexValueHeapBytes(const TKexValue& V);

constexpr int KexMaxDepth = 256;

// Levels of nesting in use on this thread. A parse counts its levels on
// from them, so that a text parsed inside another (the condition of a name,
// bound while its expression is parsed) or inside an evaluation (a
// calculated field read by an expression) shares the one bound KexMaxDepth
// with what encloses it. An evaluation that may parse holds the levels of
// its expression while it runs.
class TKexNesting {
public:
  // Holds Levels more; the nesting error at Pos when that passes KexMaxDepth.
  TKexNesting(int Levels, int32_t Pos);
  ~TKexNesting();
  TKexNesting(const TKexNesting&) = delete;
  TKexNesting& operator=(const TKexNesting&) = delete;
  // The levels in use on this thread: 0 outside every parse and held
  // evaluation, where what a parse makes of a text depends on the text alone.
  static int InUse();

private:
  int FLevels;
};

// Raises EKexOutOfMemory; Step names what could not be done ("解析表达式",
// "计算字段[Total]的值").
[[noreturn]] void KexRaiseOutOfMemory(const char* Step);

// Runs Fn; std::bad_alloc, or the std::length_error of a text grown past its
// largest size, leaves it as EKexOutOfMemory.
template <class F>
decltype(auto) KexGuardMemory(const char* Step, F&& Fn) {
  try {
    return Fn();
  } catch (const std::bad_alloc&) {
    KexRaiseOutOfMemory(Step);
  } catch (const std::length_error&) {
    KexRaiseOutOfMemory(Step);
  }
}

// A binder that can tell, without reading a name, that it would read the
// value it read last (a list over a whole table that nothing has changed
// since): a call of a built-in function over that one name keeps its value
// rather than computing it again for every record.
class TKexSteadyNames {
public:
  // A mark of the value Node would read now: the same while that value
  // stands, never again after it; 0 when there is none.
  virtual uint64_t SteadyMark(IKexVarNode* Node) = 0;

protected:
  ~TKexSteadyNames() = default;
};

// A binder of the engine's own, which writes a variable's value straight
// into a value of the evaluator's. With one, every place a name stands in a
// tree reads the variable of its first place: one object, one binding and
// one value for the name, not one per place.
class TKexValueBinder {
public:
  // The value of the variable whose object Node is (bound by BindVar, its
  // tag the binder's), into Out.
  virtual void ReadVar(TKexVarNode& Node, TKexValue& Out) = 0;

protected:
  ~TKexValueBinder() = default;
};

// What every tree of one parser shares: the engine (null semantics, data
// types) and the parser's callbacks. Trees keep it alive, so a node handed
// out by GetRoot still evaluates after its parser is gone.
class TKexEvalContext final : public TInterfacedObject {
public:
  Ref<TKexEngine> Engine;
  TKexQueryVarValueEvent OnQueryVarValue;
  void* VarValueData = nullptr;
  Ref<IKexBinder> Binder;
  TKexValueBinder* ValueBinder = nullptr;  // Binder, when it is one
  // The binder, when it can tell; asked only where no value callback reads
  // the names instead.
  TKexSteadyNames* Steady = nullptr;
  // Set when a variable node is renamed or retyped: the parser's node table
  // has to be made again. The parser's own flag, nil once the parser is gone.
  bool* NodeTableStale = nullptr;
  void NodeTableChanged() {
    if (NodeTableStale) *NodeTableStale = true;
  }
  // The engine's null semantics, read where it is kept: evaluation asks for
  // it per call and per comparison with a null.
  const std::atomic<bool>* AnsiFlag = &PlainNulls;
  static inline const std::atomic<bool> PlainNulls{false};
  bool AnsiNulls() const { return AnsiFlag->load(std::memory_order_relaxed); }
};

// Operators of the engine: what the T-SQL translation and plug-ins read
// from an operator node (name, kind, priority).
enum TKexOpCode : uint8_t {
  opOr, opAnd, opNot, opEq, opNe, opLt, opGt, opLe, opGe, opIn, opIs,
  opAdd, opSub, opMul, opDivide, opIntDiv, opMod, opNeg,
};
// The code a node record gives the operator: the same order, after kopNone.
constexpr TKexOperatorCode KexOperatorCode(TKexOpCode Op) { return TKexOperatorCode(Op + 1); }
static_assert(KexOperatorCode(opOr) == kopOr && KexOperatorCode(opIs) == kopIs && KexOperatorCode(opAdd) == kopAdd &&
              KexOperatorCode(opMod) == kopMod && KexOperatorCode(opNeg) == kopNeg);

class TKexOperator final : public TInterfacedObject, public virtual IKexCustomFunction {
public:
  TKexOperator(TKexOpCode Code, std::string Name, TKexFuncType Kind, uint8_t Priority);
  TKexOpCode FCode;
  std::string Name() override { return FName; }
  std::string Catalog() override { return "运算符"; }
  std::string Description() override { return std::string(); }
  TKexFuncType FuncType() override { return FKind; }
  uint8_t Priority() override { return FPriority; }
  uint8_t ResultDataType() override { return edtUnknown; }
  bool IsAbstract() override { return false; }
  Ref<IKexDataTypeCenter> GetDataTypeCenter() override { return FCenter; }
  void SetDataTypeCenter(const Ref<IKexDataTypeCenter>& Value) override { FCenter = Value; }
  // The shared instance of an operator.
  static TKexOperator* Get(TKexOpCode Code);

private:
  std::string FName;
  TKexFuncType FKind;
  uint8_t FPriority;
  Ref<IKexDataTypeCenter> FCenter;
};

// Flags of a cell.
constexpr uint8_t kcfParenthesized = 1;
constexpr uint8_t kcfJoinsText = 2;  // an operator of a left spine of which one may join texts
constexpr uint8_t kcfHeldValue = 4;  // a constant whose value is in the tree's Values
constexpr uint8_t kcfNullValue = 8;  // a constant whose value is null
// A variable that reads the variable of an earlier cell of the same name
// (Ops[0], whose token it shares): no object of its own until one is asked
// for.
constexpr uint8_t kcfSharedVar = 16;

// One node of a parsed tree, as the tree keeps it: what evaluating, writing
// back and walking need, in 40 bytes. A node's object (the IKexNode a
// caller sees) is made when first asked for; variables and calls have one
// from the start.
struct TKexCell {
  union {
    // Operators: the left operand (or the only one) and the right one.
    // Calls: the first argument's place in the tree's Args and their
    // number. Held constants: the value's place in Values and, for a long
    // list, 1 + the place of its sorted copy in Sorted. A shared variable:
    // the cell of the variable it reads.
    int32_t Ops[2] = {0, 0};
    int64_t I;  // the value of an integer or Boolean constant
    double F;   // the value of a float or date-time constant
  };
  int32_t Parent = -1;
  int32_t Pos = 0;
  uint32_t Token = 0, TokenLength = 0;  // in the tree's Text
  int32_t View = -1;                    // the node's object in Views; -1 for none yet
  uint16_t Depth = 1;                   // levels a walk recurses through; a left operand adds none
  TKexNodeType NodeType = ntConst;
  uint8_t DataType = edtUnknown;
  TKexOpCode Op = opOr;
  uint8_t Flags = 0;
  uint8_t Spine = 1;  // operators of the left spine up to this one, at most 255
};
static_assert(sizeof(TKexCell) == 40);
static_assert(std::is_trivially_copyable_v<TKexCell> && std::is_trivially_destructible_v<TKexCell>);

// The cells of a tree, in chunks of 1,024 (40 KB): a long chain's cells are
// never copied as it grows, and its chunks stay below the size from which
// the heap maps memory of its own, so the heap reuses them rather than
// giving pages back and touching fresh ones. A small tree has one chunk,
// grown by doubling and fitted to it.
class TKexCellArray {
  static constexpr size_t ChunkBits = 10, ChunkCells = size_t(1) << ChunkBits;

public:
  TKexCellArray() = default;
  ~TKexCellArray() {
    for (TKexCell* C : FChunks) ::operator delete(C);
  }
  TKexCellArray(const TKexCellArray&) = delete;
  TKexCellArray& operator=(const TKexCellArray&) = delete;

  // The first chunk is all of a usual expression: one load away.
  [[gnu::always_inline]] TKexCell& operator[](size_t I) {
    if (I < ChunkCells) [[likely]]
      return FFirst[I];
    return FChunks[I >> ChunkBits][I & (ChunkCells - 1)];
  }
  [[gnu::always_inline]] const TKexCell& operator[](size_t I) const {
    if (I < ChunkCells) [[likely]]
      return FFirst[I];
    return FChunks[I >> ChunkBits][I & (ChunkCells - 1)];
  }
  size_t size() const { return FSize; }
  TKexCell& emplace_back() {
    if (FSize == FCapacity) Grow();
    const size_t I = FSize++;
    return *new (&(*this)[I]) TKexCell();
  }
  // Drops the cells from N on.
  void resize(size_t N) {
    if (N < FSize) FSize = N;
  }
  // Fits the last chunk to the cells it holds.
  void shrink_to_fit();
  size_t HeldBytes() const {
    size_t B = KexHeapBlock(FChunks.capacity() * sizeof(TKexCell*));
    for (size_t I = 0; I < FChunks.size(); ++I)
      B += KexHeapBlock(std::min(ChunkCells, FCapacity - I * ChunkCells) * sizeof(TKexCell));
    return B;
  }

private:
  void Grow();
  void Resize(size_t Chunk, size_t Cells);
  TKexCell* FFirst = nullptr;  // FChunks[0]
  std::vector<TKexCell*> FChunks;
  size_t FSize = 0, FCapacity = 0;
};

// The values of a tree's texts and lists, in blocks of 16 that never move
// once full: a long chain's constants are not copied as it grows, and each
// costs its value, not a heap block and a pointer of its own. A tree
// without such constants allocates nothing; a small one has one block,
// grown by doubling and fitted to it.
class TKexValueArray {
  static constexpr size_t BlockBits = 4, BlockValues = size_t(1) << BlockBits;

public:
  [[gnu::always_inline]] TKexValue& operator[](size_t I) { return FBlocks[I >> BlockBits][I & (BlockValues - 1)]; }
  [[gnu::always_inline]] const TKexValue& operator[](size_t I) const {
    return FBlocks[I >> BlockBits][I & (BlockValues - 1)];
  }
  size_t size() const { return FSize; }
  void push_back(TKexValue&& V) {
    if (FSize == FCapacity) Grow();
    (*this)[FSize++] = std::move(V);
  }
  // Drops the values from N on.
  void resize(size_t N) {
    while (FSize > N) (*this)[--FSize] = TKexValue();
  }
  // Fits a tree's only block to the values it holds.
  void shrink_to_fit();
  size_t HeldBytes() const;

private:
  void Grow();
  std::vector<std::unique_ptr<TKexValue[]>> FBlocks;
  size_t FSize = 0, FCapacity = 0;
};

class TKexNode;

// One parsed expression. Its nodes' objects share the tree's reference
// count: whoever holds a node holds the tree, and the tree frees them all.
class TKexTree final : public TInterfacedObject {
public:
  explicit TKexTree(TKexEvalContext* Context) : Context(Context) {}
  ~TKexTree() override;

  Ref<TKexEvalContext> Context;
  TKexCellArray Cells;
  std::string Text;             // the tokens
  std::vector<int32_t> Args;    // the arguments of calls, each call's together
  // Constants that are more than a number: texts, lists.
  TKexValueArray Values;
  // A long constant list of integers or texts on the right of In, sorted
  // once, so that filters such as "ID In [ids]" stay fast over many records.
  struct TSorted {
    std::vector<int64_t> Ints;
    std::vector<std::string> Texts;
  };
  std::vector<TSorted> Sorted;
  std::vector<TKexNode*> Views;
  int32_t Root = -1;
  // The levels of nesting its parse reached, those of texts parsed inside
  // it included; held while a callback may parse on top of it.
  int Levels = 0;
  // Whether variables share the objects and tokens of earlier ones.
  bool SharesVars = false;

  TKexCell& operator[](int32_t I) { return Cells[size_t(I)]; }
  std::string_view Token(int32_t I) const {
    const TKexCell& C = Cells[size_t(I)];
    return std::string_view(Text.data() + C.Token, C.TokenLength);
  }
  [[gnu::always_inline]] bool IsBinary(int32_t I) const { return Cells[size_t(I)].NodeType == ntBinaryOperator; }
  uint8_t BindPriority(int32_t I) const;
  // The object of node I, made when first asked for.
  [[gnu::always_inline]] TKexNode* View(int32_t I) {
    const int32_t V = Cells[size_t(I)].View;
    return V >= 0 ? Views[size_t(V)] : MakeView(I);
  }

  // The value of node I: one the tree or the node's object holds, or one
  // computed into a value of the evaluation stack, which is the caller's
  // until the caller's frame ends.
  [[gnu::always_inline]] const TKexValue& Eval(int32_t I) { return Eval(I, Cells[size_t(I)]); }
  // The same, C being its cell.
  [[gnu::always_inline]] const TKexValue& Eval(int32_t I, const TKexCell& C) {
    // Dispatched on the kind here, not through the objects: one call site
    // for every kind would be an indirect call the processor keeps
    // guessing. A text or list written in the expression is the tree's.
    switch (C.NodeType) {
      case ntVar: return EvalVar(I);
      case ntFunction: return EvalCall(I);
      case ntConst:
        if (C.View < 0 && (C.Flags & kcfHeldValue)) return Values[size_t(C.Ops[0])];
        return EvalConst(I);
      default:
        if (C.View < 0 && C.NodeType == ntBinaryOperator) {
          TKexValue& V = Push();
          EvalBinary(I, V);
          return V;
        }
        return EvalOperator(I);
    }
  }
  // A computing step's values: those pushed while it runs go when it ends.
  class TFrame {
  public:
    explicit TFrame(TKexTree& Tree) : FTree(Tree), FTop(Tree.FTop) {}
    ~TFrame() { FTree.FTop = FTop; }
    TFrame(const TFrame&) = delete;
    TFrame& operator=(const TFrame&) = delete;

  private:
    TKexTree& FTree;
    size_t FTop;
  };
  // Evaluates the node whose object N is, into its value.
  inline void EvalObject(TKexNode* N);
  // Computes operator I into O.
  void EvalUnary(int32_t I, TKexValue& O);
  void EvalBinary(int32_t I, TKexValue& O);
  // Constant I as a value.
  void ConstValue(int32_t I, TKexValue& V) const;
  // The value of node I when it is a literal or a negated one (the value a
  // list item or a named constant may have); false for anything else.
  bool LiteralValue(int32_t I, TKexValue& V);

  void Render(int32_t I, std::string& S, const TKexTokenEvent& Cb, void* Data);
  void Walk(int32_t I, TKexTraverseOrder Order, const TKexVisitNodeEvent& Cb, void* Data, bool& Stop);
  // Appends the records of node I and its subtree in pre-order; with
  // RecordCells, also the cell of each to it and to the table's Objects
  // those of its objects made already.
  void Flatten(int32_t I, TKexNodeTable& Table, std::vector<int32_t>* RecordCells);
  // The objects behind cell I, made now where there are none.
  TKexNodeObjects Objects(int32_t I);
  // The reference count of a call's arguments handed to plug-ins: they are
  // the tree's own and must not keep it.
  void Uncount(int32_t N) { FRefCount -= N; }
  // Gives every variable that reads the one of cell Lead an object of its
  // own, bound as that one is (before that one is renamed).
  void Unshare(int32_t Lead);
  // What the tree holds on the heap: itself, its cells, tokens and values,
  // the objects made so far and their values, and the evaluation's stack.
  size_t HeldBytes() const;
  // Appends the plain condition of node I and its operands to Steps (see
  // KexPlain.h); its step, or -1 when it is none or would pass Max steps.
  int32_t PlainStep(int32_t I, std::vector<TKexPlainStep>& Steps, size_t Max);

private:
  const TKexValue& EvalVar(int32_t I);
  // A variable that shares the object of an earlier one: read onto the stack.
  const TKexValue& EvalSharedVar(const TKexCell& C);
  const TKexValue& EvalCall(int32_t I);
  const TKexValue& EvalConst(int32_t I);
  const TKexValue& EvalOperator(int32_t I);
  // Each works on the value of the left operand, evaluated already, and
  // writes the operator's value into O, which may be A itself (the running
  // value of a chain). Spare: A, when its text may be taken.
  void EvalOver(int32_t N, const TKexCell& C, const TKexValue& A, TKexValue& O, TKexValue* Spare = nullptr);
  void EvalLogic(const TKexCell& C, bool IsAnd, const TKexValue& A, TKexValue& O);
  void LogicResult(bool IsAnd, bool AV, bool ANull, const TKexValue& B, TKexValue& O);
  void EvalCompare(int32_t N, const TKexValue& A, TKexValue& O);
  void EvalIn(int32_t N, const TKexValue& A, TKexValue& O);
  void EvalArith(int32_t N, const TKexValue& A, TKexValue& O, TKexValue* Spare);
  // The cell of a number written on the right of operator C, when A is a
  // number too; nil otherwise.
  const TKexCell* NumberOnTheRight(const TKexCell& C, const TKexValue& A) const;
  static int CompareNumber(const TKexCell& R, const TKexValue& A);
  static bool CompareResult(TKexOpCode Op, int C);
  TKexNode* MakeView(int32_t I);
  [[gnu::always_inline]] TKexValue& Push() { return FTop < FStack.size() ? *FStack[FTop++] : Grow(); }
  TKexValue& Grow();
  // The values evaluations compute on their way, kept for the next one: an
  // evaluation allocates nothing once one has run. Like a value slot, each
  // keeps the last value computed into it.
  std::vector<std::unique_ptr<TKexValue>> FStack;
  size_t FTop = 0;
  void RenderToken(int32_t I, std::string& S, const TKexTokenEvent& Cb, void* Data);
  int32_t AddRecord(int32_t I, TKexNodeTable& Table, std::vector<int32_t>* RecordCells);
};

// A node as callers see it: the object of one cell of a tree.
class TKexNode : public TInterfacedObject, public virtual IKexNode {
public:
  TKexNode(TKexTree* Tree, int32_t Index);
  // Counted as the tree.
  int32_t _AddRef() override { return FTree->_AddRef(); }
  int32_t _Release() override { return FTree->_Release(); }

  // Evaluates the node and answers its value (provider forms resolved).
  inline const TKexValue& Eval();
  const TKexValue& Current() {
    if (FOwn) return FOwn->Value();
    return FData ? ForeignValue() : MakeData()->Value();
  }
  TKexValue& Out() { return (FOwn ? FOwn : MakeData())->V; }  // only for nodes whose data is ours
  void SetStaticType(uint8_t DataType);
  uint8_t StaticType() const { return Cell().DataType; }
  int32_t Pos() const { return Cell().Pos; }
  int32_t Tag() const { return FTag; }
  // The object and what it holds on the heap.
  size_t HeldBytes() const;

  // IKexNode
  TKexNodeType GetNodeType() override { return Cell().NodeType; }
  uint8_t GetDataType() override { return Cell().DataType; }
  std::string GetToken() override { return std::string(FTree->Token(FIndex)); }
  IKexNode* GetParent() override;
  int32_t GetTag() override { return FTag; }
  void SetTag(int32_t Value) override { FTag = Value; }
  std::string GetExpression(const TKexTokenEvent& Callback = {}, void* UserData = nullptr) override;
  std::string GetAsString() override { return Current().AsString(); }
  int32_t GetAsInteger() override { return Current().AsInteger(); }
  bool GetIsNull() override { return Current().IsNull; }
  bool GetIsInvalid() override { return Current().IsInvalid; }
  Ref<IKexData> GetData() override {
    if (!FData) MakeData();
    return FData;
  }
  void Evaluate() override;

protected:
  friend class TKexTree;
  // Constants hold their value; operators compute theirs into it.
  virtual void DoEval();
  [[gnu::always_inline]] TKexCell& Cell() const { return FTree->Cells[size_t(FIndex)]; }
  const TKexValue& ForeignValue();
  TKexData* MakeData();

  TKexTree* FTree;
  int32_t FIndex;
  int32_t FTag = 0;
  Ref<IKexData> FData;
  TKexData* FOwn = nullptr;  // FData when it is ours
  // FData read when it is a plug-in's; few nodes have such data.
  std::unique_ptr<TKexValue> FForeign;
};

// An operator at the root, the usual filter, is computed without the call
// through its object.
inline void TKexTree::EvalObject(TKexNode* N) {
  if (Cells[size_t(N->FIndex)].NodeType == ntBinaryOperator) return EvalBinary(N->FIndex, N->Out());
  N->DoEval();
}

inline const TKexValue& TKexNode::Eval() {
  FTree->EvalObject(this);
  return Current();
}

class TKexVarNode final : public TKexNode, public virtual IKexVarNode {
public:
  using TKexNode::TKexNode;
  // Binds through the binder; False when it does not know the name.
  bool BindWithBinder();
  bool FBound = false;
  // Has the value callback or the binder write the value; C is the tree's
  // context, handed in by the tree, which holds it one load nearer.
  void Fetch(TKexEvalContext& C);

  std::string GetVarCode() override { return GetToken(); }
  void SetVarCode(const std::string& Value) override;
  void SetDataType(uint8_t Value) override;
  void SetData(const Ref<IKexData>& Value) override;
  Ref<IInterface> GetBindData() override { return FBindData; }
  void SetBindData(const Ref<IInterface>& Value) override { FBindData = Value; }
  // Bound as Lead is: the object of a place that read Lead's variable.
  void ShareBinding(const TKexVarNode& Lead);

protected:
  friend class TKexTree;
  void DoEval() override;

private:
  Ref<IInterface> FBindData;
};

class TKexUnaryNode final : public TKexNode, public virtual IKexUnaryOperatorNode {
public:
  using TKexNode::TKexNode;
  Ref<IKexCustomFunction> GetOperator() override { return TKexOperator::Get(Cell().Op); }
  IKexNode* GetParam() override;
};

class TKexBinaryNode final : public TKexNode, public virtual IKexBinaryOperatorNode {
public:
  using TKexNode::TKexNode;
  Ref<IKexCustomFunction> GetOperator() override { return TKexOperator::Get(Cell().Op); }
  IKexNode* GetLeftParam() override;
  IKexNode* GetRightParam() override;
};

class TKexFunctionNode final : public TKexNode, public virtual IKexFunctionNode {
public:
  using TKexNode::TKexNode;
  ~TKexFunctionNode() override;
  // Evaluates the call; C is the tree's context.
  void EvalWith(TKexEvalContext& C);
  // Chooses the function (and the result type) among the candidates.
  void Bind(const std::vector<Ref<IKexCustomFunction>>& Candidates, const Ref<IKexFunction>& Fallback);
  int32_t ArgCount() const { return Cell().Ops[1]; }
  const int32_t* Args() const { return FTree->Args.data() + Cell().Ops[0]; }
  // The search of a Pos over a text written in the call, which reads only
  // its second argument; nil for every other call.
  const TKexTextSearch* WrittenSearch() {
    if (FBuiltin && !FPrepared) Prepare();
    return FSearch.get();
  }

  Ref<IKexFunction> GetFunction() override { return FFunction; }
  int32_t GetParamCount() override { return ArgCount(); }
  IKexNode* GetParams(int32_t Index) override;
  // What it holds beside the object itself.
  size_t OwnHeldBytes() const;

protected:
  friend class TKexTree;
  void DoEval() override;

private:
  // The arguments as the plug-in interface takes them, made when first
  // needed: built-in functions read the tree.
  const TKexNodeList& ParamList();
  TKexNodeList FParamList;
  bool FParamListMade = false;
  // Found at the first evaluation of a built-in function.
  [[gnu::noinline]] void Prepare();
  // Pos over a text written in the call: only the text searched is evaluated.
  void EvalSearch(TKexEvalContext& C);
  void EvalBuiltin(TKexEvalContext& C);
  // A call over one name whose binder tells when it reads what it read
  // last: the value computed then stands.
  [[gnu::noinline]] void EvalSteady(TKexEvalContext& C);
  // Per argument, the value of a text or list written in the call (nil
  // for the others): the call reads them without going through the tree.
  std::unique_ptr<const TKexValue*[]> FWritten;
  Ref<IKexFunction> FFunction;
  TKexBuiltinFunction* FBuiltin = nullptr;
  bool FPrepared = false;
  bool FOverName = false;  // its one argument is a name
  // The binder's mark of the name's value the call's value was computed
  // from; 0 when it gave none.
  uint64_t FSteadyMark = 0;
  // Pos over a text written in the call: the search prepared for that text.
  std::unique_ptr<const TKexTextSearch> FSearch;
};

class TKexParser final : public TInterfacedObject, public virtual IKexParser, private IKexNodeObjectMaker {
public:
  explicit TKexParser(TKexEngine* Engine);
  ~TKexParser() override;
  // Parsers are made in runs side by side (TKexParserRuns).
  static void* operator new(size_t Size);
  static void operator delete(void* P) noexcept;

  void RegisterIgnoreCodeDelimiter(char Open, char Close) override;
  void RegisterCommentDelimiter(char Open, char Close) override;
  void SetExpression(const std::string& Text, const TKexQueryFunctionEvent& OnQueryFunction = {},
                     const TKexQueryConstEvent& OnQueryConst = {}, void* UserData = nullptr,
                     TKexNodeMap* NodeMap = nullptr, const TKexQueryVarInfoEvent& OnQueryVarInfo = {},
                     void* VarInfoData = nullptr) override;
  void Evaluate() override;
  void SetOnQueryVarValue(const TKexQueryVarValueEvent& Event, void* Data) override;
  void SetBinder(const Ref<IKexBinder>& Binder) override;
  Ref<IKexNode> GetRoot() override;
  Ref<IKexData> GetResult() override;
  uint8_t GetResultDataType() override;
  std::string GetExpression(const TKexTokenEvent& Callback = {}, void* UserData = nullptr) override;
  void VisitNode(TKexTraverseOrder Order, const TKexVisitNodeEvent& Callback, void* Data) override;
  const TKexNodeTable& GetNodeTable() override;
  // The levels of nesting the last parse reached, those of texts parsed
  // inside it included.
  int Levels() const { return FTree ? FTree->Levels : 0; }
  // The value of the text parsed last when it is a literal or a negated one.
  bool LiteralValue(TKexValue& V) { return FTree && FTree->LiteralValue(FTree->Root, V); }
  // See KexPlainSteps.
  bool PlainSteps(std::vector<TKexPlainStep>& Steps, size_t Max);
  // What the parser and its tree hold on the heap: a parse kept for later
  // reads counts this against what may be kept.
  size_t HeldBytes() const;

private:
  void MakeNodeTable();
  void MakeNodeObjects(int32_t Record) override;
  Ref<TKexEngine> FEngine;
  Ref<TKexEvalContext> FContext;
  std::vector<std::pair<char, char>> FIgnoreCode;
  std::vector<std::pair<char, char>> FComments;
  Ref<TKexTree> FTree;  // nil without an expression
  TKexNode* FRootNode = nullptr;  // the root's object once made; the tree's
  std::vector<int32_t> FRecordCells;  // the cell of each record of the table, once an object is asked for
  // Last, beside the interface a translation calls GetNodeTable through
  // (the compiler places it after these): a translation of many parsed
  // texts reads these and that interface's table of calls of each parser,
  // and finds them in one or two cache lines. The table ends with what a
  // walk reads of it.
  TKexNodeTable FNodeTable;
  bool FNodeTableStale = false;
};

// Where parsers are made: each in a block of the heap's own, the blocks of
// a thread's next parsers made in a run, one after the other, so that the
// heap lays them side by side. A translation of a script holds thousands
// of parsed texts and asks each parser for its node table once per text it
// writes; made among the cells, tokens and node objects of their trees,
// the parsers would each sit on a page of their own, and every text would
// cost the walk a missed look-up of its page besides the missed lines.
// A block goes back to the heap with its parser, or to the run of the
// thread that drops it while that holds fewer than a run: a parser kept
// long holds its own block and none of the others made beside it, and one
// made and dropped per text allocates nothing. Sanitized builds make runs
// of one and take no block back, so that a parser used after it is gone,
// or never freed, is still reported.
class TKexParserRuns {
public:
  static void* Take();
  static void Give(void* P) noexcept;
  // Parsers' blocks one run makes.
  static size_t RunParsers();
};

// Text with each name it reads as a variable (not a keyword, a truth value,
// a typed null nor a function called) replaced by what Rename answers for
// it; literals, comments and everything else stay as written. Rename sees
// the name's whole code (dots, prefixes and bracket groups included). A
// text the parser's lexer refuses raises its EKexError.
std::string KexRenameVars(const std::string& Text, const std::function<std::string(const std::string&)>& Rename);
