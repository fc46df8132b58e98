// The expression parser: lexer, node tree, typing and evaluation.
//
// Positions (EKexError codes) are 1-based byte offsets into the UTF-8 text.
// Nesting is bounded (KexMaxDepth) so that neither parsing, evaluation nor
// writing back can exhaust the stack on hostile text. A chain of operators
// (a + b + c ...) is no nesting: it leans left, and every walk over the tree
// follows a left spine in a loop, so its length costs no stack. Nor does it
// cost memory per step: the operators inside a chain that joins texts, or a
// long one, hand one running value up and keep none, so a text joined over a
// chain is held once.
//
// Running out of memory while parsing, evaluating or writing back raises
// EKexOutOfMemory at the entries of IKexParser and IKexNode, never a bare
// std::bad_alloc.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "KexData.h"
#include "KexIntf.h"

class TKexEngine;
class TKexBuiltinFunction;
class TKexOperator;

constexpr int KexMaxDepth = 256;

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

// What every node of one parse shares: the engine (null semantics, data
// types) and the parser's callbacks. Nodes keep it alive, so a node handed
// out by GetRoot still evaluates after its parser is gone.
class TKexEvalContext final : public TInterfacedObject {
public:
  Ref<TKexEngine> Engine;
  TKexQueryVarValueEvent OnQueryVarValue;
  void* VarValueData = nullptr;
  Ref<IKexBinder> Binder;
  // Set when a variable node is renamed or retyped: the parser's node table
  // has to be made again. The parser's own flag, nil once the parser is gone.
  bool* NodeTableStale = nullptr;
  void NodeTableChanged() {
    if (NodeTableStale) *NodeTableStale = true;
  }
  // Nodes made and the bytes of their tokens, so that a node table can be
  // given its room at once.
  size_t NodesMade = 0, TokenBytesMade = 0;
  bool AnsiNulls() const;
};

class TKexNode : public TInterfacedObject, public virtual IKexNode {
public:
  TKexNode(TKexEvalContext* Context, TKexNodeType NodeType, std::string Token, int32_t Pos);

  // Evaluates the node and answers its value (provider forms resolved).
  const TKexValue& Eval() {
    DoEval();
    return Current();
  }
  const TKexValue& Current() {
    if (FOwn) return FOwn->Value();
    return FData ? ForeignValue() : MakeData()->Value();
  }
  TKexValue& Out() { return (FOwn ? FOwn : MakeData())->V; }  // only for nodes whose data is ours
  // Late: the value slot of a type of ours is made when first used, so that
  // operators inside a chain, which pass their values on without keeping
  // them, never have one.
  void SetStaticType(uint8_t DataType, bool Late = false);
  uint8_t StaticType() const { return FDataType; }
  int32_t Pos() const { return FPos; }
  // Levels of the tree a walk recurses through: the left operand of a
  // binary operator is followed in a loop, so it adds none.
  int Depth() const { return FDepth; }
  bool IsBinary() const { return FNodeType == ntBinaryOperator; }
  bool FParenthesized = false;
  TKexNode* FParent = nullptr;

  // Writes the node back; Priority is the binding strength of the parent
  // slot (0 for none), Right tells a right operand of a binary operator.
  virtual void Render(std::string& S, const TKexTokenEvent& Cb, void* Data) = 0;
  virtual void Walk(TKexTraverseOrder Order, const TKexVisitNodeEvent& Cb, void* Data, bool& Stop) = 0;
  virtual uint8_t BindPriority() const { return fpFunction; }
  // Appends the records of the node and its subtree in pre-order.
  virtual void Flatten(TKexNodeTable& Table) { FinishRecord(Table, AddRecord(Table, kopNone)); }

  // IKexNode
  TKexNodeType GetNodeType() override { return FNodeType; }
  uint8_t GetDataType() override { return FDataType; }
  std::string GetToken() override { return FToken; }
  IKexNode* GetParent() override { return FParent; }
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
  virtual void DoEval() = 0;
  const TKexValue& ForeignValue();
  TKexData* MakeData();
  void SetDepthFrom(std::initializer_list<TKexNode*> Children);
  void RenderToken(std::string& S, const std::string& Token, const TKexTokenEvent& Cb, void* Data);
  int32_t AddRecord(TKexNodeTable& Table, TKexOperatorCode Op, IKexFunction* Function = nullptr);
  static void FinishRecord(TKexNodeTable& Table, int32_t Index) {
    Table.Records[size_t(Index)].End = int32_t(Table.Records.size());
  }

  Ref<TKexEvalContext> FContext;
  TKexNodeType FNodeType;
  uint8_t FDataType = edtUnknown;
  std::string FToken;
  int32_t FPos;
  int32_t FTag = 0;
  int FDepth = 1;
  Ref<IKexData> FData;
  TKexData* FOwn = nullptr;  // FData when it is ours
  // FData read when it is a plug-in's; few nodes have such data.
  std::unique_ptr<TKexValue> FForeign;
};

class TKexConstNode final : public TKexNode {
public:
  TKexConstNode(TKexEvalContext* Context, std::string Token, int32_t Pos, TKexValue Value, uint8_t DataType);
  void Render(std::string& S, const TKexTokenEvent& Cb, void* Data) override;
  void Walk(TKexTraverseOrder Order, const TKexVisitNodeEvent& Cb, void* Data, bool& Stop) override;

protected:
  void DoEval() override {}
};

class TKexVarNode final : public TKexNode, public virtual IKexVarNode {
public:
  TKexVarNode(TKexEvalContext* Context, std::string Code, int32_t Pos);
  void Render(std::string& S, const TKexTokenEvent& Cb, void* Data) override;
  void Walk(TKexTraverseOrder Order, const TKexVisitNodeEvent& Cb, void* Data, bool& Stop) override;
  // Binds through the binder; False when it does not know the name.
  bool BindWithBinder();
  bool FBound = false;

  std::string GetVarCode() override { return FToken; }
  void SetVarCode(const std::string& Value) override;
  void SetDataType(uint8_t Value) override;
  void SetData(const Ref<IKexData>& Value) override;
  Ref<IInterface> GetBindData() override { return FBindData; }
  void SetBindData(const Ref<IInterface>& Value) override { FBindData = Value; }

protected:
  void DoEval() override;

private:
  Ref<IInterface> FBindData;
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

class TKexUnaryNode final : public TKexNode, public virtual IKexUnaryOperatorNode {
public:
  TKexUnaryNode(TKexEvalContext* Context, TKexOpCode Op, std::string Token, int32_t Pos, TKexNode* Param);
  ~TKexUnaryNode() override { FParam->FParent = nullptr; }
  void Render(std::string& S, const TKexTokenEvent& Cb, void* Data) override;
  void Walk(TKexTraverseOrder Order, const TKexVisitNodeEvent& Cb, void* Data, bool& Stop) override;
  uint8_t BindPriority() const override;
  void Flatten(TKexNodeTable& Table) override;
  Ref<IKexCustomFunction> GetOperator() override { return TKexOperator::Get(FOp); }
  IKexNode* GetParam() override { return FParam.get(); }

protected:
  void DoEval() override;

private:
  TKexOpCode FOp;
  Ref<TKexNode> FParam;
};

class TKexBinaryNode final : public TKexNode, public virtual IKexBinaryOperatorNode {
public:
  TKexBinaryNode(TKexEvalContext* Context, TKexOpCode Op, std::string Token, int32_t Pos, TKexNode* Left,
                 TKexNode* Right);
  ~TKexBinaryNode() override;
  void Render(std::string& S, const TKexTokenEvent& Cb, void* Data) override;
  void Walk(TKexTraverseOrder Order, const TKexVisitNodeEvent& Cb, void* Data, bool& Stop) override;
  uint8_t BindPriority() const override;
  void Flatten(TKexNodeTable& Table) override;
  Ref<IKexCustomFunction> GetOperator() override { return TKexOperator::Get(FOp); }
  IKexNode* GetLeftParam() override { return FLeft.get(); }
  IKexNode* GetRightParam() override { return FRight.get(); }

protected:
  void DoEval() override;

private:
  // Each works on the value of the left operand, evaluated already, and
  // writes the operator's value into O, which may be A itself (the running
  // value of a chain). Spare: A, when its text may be taken.
  void EvalOver(const TKexValue& A, TKexValue& O, TKexValue* Spare = nullptr);
  void EvalLogic(bool IsAnd, const TKexValue& A, TKexValue& O);
  void EvalCompare(const TKexValue& A, TKexValue& O);
  void EvalIn(const TKexValue& A, TKexValue& O);
  void EvalArith(const TKexValue& A, TKexValue& O, TKexValue* Spare);
  // The bottom binary operator of the left spine that starts here.
  TKexBinaryNode* SpineBottom();
  // The next operator up a left spine: the parent of a left operand.
  TKexBinaryNode* SpineUp() { return static_cast<TKexBinaryNode*>(FParent); }
  // Lets go of the text a right operand of a join holds once it is joined.
  void DropRightValue();
  // Operators of the left spine up to this one, at most 255; whether one of
  // them may join texts.
  static constexpr uint8_t ShortSpine = 16;
  uint8_t FSpineLength = 1;
  bool FJoinsText = false;
  TKexOpCode FOp;
  Ref<TKexNode> FLeft, FRight;
  // A long constant list of integers or texts on the right of In, sorted
  // once, so that filters such as "ID In [ids]" stay fast over many records.
  // Apart from the node: few operators have one.
  struct TSorted {
    std::vector<int64_t> Ints;
    std::vector<std::string> Texts;
  };
  std::unique_ptr<TSorted> FSorted;
};

class TKexFunctionNode final : public TKexNode, public virtual IKexFunctionNode {
public:
  TKexFunctionNode(TKexEvalContext* Context, std::string Name, int32_t Pos, std::vector<Ref<TKexNode>> Params);
  // A node someone still holds must not point at a parent that is gone.
  ~TKexFunctionNode() override {
    for (const Ref<TKexNode>& P : FParams) P->FParent = nullptr;
  }
  // Chooses the function (and the result type) among the candidates.
  void Bind(const std::vector<Ref<IKexCustomFunction>>& Candidates, const Ref<IKexFunction>& Fallback);
  void Render(std::string& S, const TKexTokenEvent& Cb, void* Data) override;
  void Walk(TKexTraverseOrder Order, const TKexVisitNodeEvent& Cb, void* Data, bool& Stop) override;
  void Flatten(TKexNodeTable& Table) override;
  const std::vector<Ref<TKexNode>>& Params() const { return FParams; }

  Ref<IKexFunction> GetFunction() override { return FFunction; }
  int32_t GetParamCount() override { return int32_t(FParams.size()); }
  IKexNode* GetParams(int32_t Index) override;

protected:
  void DoEval() override;

private:
  std::vector<Ref<TKexNode>> FParams;
  TKexNodeList FParamList;  // the same nodes, as the plug-in interface takes them
  Ref<IKexFunction> FFunction;
  TKexBuiltinFunction* FBuiltin = nullptr;
};

class TKexParser final : public TInterfacedObject, public virtual IKexParser {
public:
  explicit TKexParser(TKexEngine* Engine);
  ~TKexParser() override;

  void RegisterIgnoreCodeDelimiter(char Open, char Close) override;
  void RegisterCommentDelimiter(char Open, char Close) override;
  void SetExpression(const std::string& Text, const TKexQueryFunctionEvent& OnQueryFunction = {},
                     const TKexQueryConstEvent& OnQueryConst = {}, void* UserData = nullptr,
                     TKexNodeMap* NodeMap = nullptr, const TKexQueryVarInfoEvent& OnQueryVarInfo = {},
                     void* VarInfoData = nullptr) override;
  void Evaluate() override;
  void SetOnQueryVarValue(const TKexQueryVarValueEvent& Event, void* Data) override;
  void SetBinder(const Ref<IKexBinder>& Binder) override;
  Ref<IKexNode> GetRoot() override { return Ref<IKexNode>(FRoot.get()); }
  Ref<IKexData> GetResult() override;
  uint8_t GetResultDataType() override;
  std::string GetExpression(const TKexTokenEvent& Callback = {}, void* UserData = nullptr) override;
  void VisitNode(TKexTraverseOrder Order, const TKexVisitNodeEvent& Callback, void* Data) override;
  const TKexNodeTable& GetNodeTable() override;

private:
  void MakeNodeTable();
  Ref<TKexEngine> FEngine;
  Ref<TKexEvalContext> FContext;
  std::vector<std::pair<char, char>> FIgnoreCode;
  std::vector<std::pair<char, char>> FComments;
  Ref<TKexNode> FRoot;
  TKexNodeTable FNodeTable;
  bool FNodeTableStale = false;
  // Made by the last parse, some of them dropped: room for the node table.
  size_t FNodeCount = 0, FTokenBytes = 0;
};
