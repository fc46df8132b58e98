// The expression engine's interfaces: engines, parsers, node trees, values,
// the data-type and function registries that plug-ins extend, and the
// engine's exception.
//
// Record and table contexts belong to the data-platform engine; here they are
// only the root interface, so this header stands alone.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Classes.h"
#include "Interfaces.h"
#include "Variants.h"
#include "VelaException.h"

class IKexData;
class IKexNode;
class IKexVarNode;
class IKexFunction;
class IKexCustomFunction;
class IKexDataTypeCenter;
class IKexParser;

// ---------------------------------------------------------------------------
// Expression data-type codes (one byte).

constexpr uint8_t edtUnknown = 0;
constexpr uint8_t edtNull = 1;
constexpr uint8_t edtNullList = 2;
// 3 and 4 are registered by plug-ins (table and cursor values).
constexpr uint8_t edtTableValue = 3;
constexpr uint8_t edtCursorValue = 4;
constexpr uint8_t edtInteger = 10;
constexpr uint8_t edtFloat = 11;
constexpr uint8_t edtString = 12;
constexpr uint8_t edtBoolean = 13;
constexpr uint8_t edtDatetime = 14;  // days since 1899-12-30, as a float
constexpr uint8_t edtInterface = 15;
constexpr uint8_t edtInt64 = 17;
constexpr uint8_t edtBlob = 18;
constexpr uint8_t edtIntegerList = 20;
constexpr uint8_t edtFloatList = 21;
constexpr uint8_t edtStringList = 22;
constexpr uint8_t edtBooleanList = 23;
constexpr uint8_t edtDatetimeList = 24;
constexpr uint8_t edtInterfaceList = 25;
constexpr uint8_t edtInt64List = 27;
// Provider forms: the value is a field of a record, read when asked.
constexpr uint8_t edtIntegerProvider = 30;
constexpr uint8_t edtFloatProvider = 31;
constexpr uint8_t edtStringProvider = 32;
constexpr uint8_t edtBooleanProvider = 33;
constexpr uint8_t edtDatetimeProvider = 34;
constexpr uint8_t edtInt64Provider = 35;
constexpr uint8_t edtIntegerProviderList = 40;
constexpr uint8_t edtFloatProviderList = 41;
constexpr uint8_t edtStringProviderList = 42;
constexpr uint8_t edtBooleanProviderList = 43;
constexpr uint8_t edtDatetimeProviderList = 44;
constexpr uint8_t edtInt64ProviderList = 45;
constexpr uint8_t edtModel = 50;
constexpr uint8_t edtDatabase = 51;
constexpr uint8_t edtTable = 52;
constexpr uint8_t edtRecord = 53;
constexpr uint8_t edtField = 54;
constexpr uint8_t edtData = 55;
constexpr uint8_t edtView = 56;
constexpr uint8_t edtDatabaseDynArray = 60;
constexpr uint8_t edtTableDynArray = 61;
constexpr uint8_t edtRecordDynArray = 62;

// ---------------------------------------------------------------------------
// Enumerations.

enum TKexNodeType : uint8_t {
  ntConst = 0,
  ntVar = 1,
  ntLeftParamUnaryOperator = 2,   // operand first
  ntRightParamUnaryOperator = 3,  // operator first, as "Not"
  ntBinaryOperator = 4,
  ntFunction = 5,
};

enum TKexDataMatchType : uint8_t {
  dmtNone = 0,
  dmtExact = 1,
  dmtAssign = 2,  // usable through an implicit conversion
};

enum TKexFuncType : uint8_t {
  ftLeftParamUnaryOperator = 0,
  ftRightParamUnaryOperator = 1,
  ftBinaryOperator = 2,
  ftFunction = 3,
};

// Priorities: a higher value binds tighter.
constexpr uint8_t fpOr = 10;
constexpr uint8_t fpAnd = 20;
constexpr uint8_t fpNot = 30;
constexpr uint8_t fpCompare = 40;
constexpr uint8_t fpAdd = 50;
constexpr uint8_t fpMultiply = 60;
constexpr uint8_t fpNegate = 70;
constexpr uint8_t fpFunction = 255;

enum TKexTraverseOrder : uint8_t {
  toPreOrder = 0,
  toInOrder = 1,
  toPostOrder = 2,
};

// Argument nodes handed to MatchParam and Execute.
using TKexNodeList = std::vector<Ref<IKexNode>>;

// ---------------------------------------------------------------------------
// The engine's exception: Code is the 1-based offset of the fault in the
// expression's UTF-8 text (0 when no position applies).

class EKexError : public EVelaException {
public:
  EKexError(std::string Msg, int32_t Code) : EVelaException(std::move(Msg), Code) {}
};

// Raised when parsing, evaluating or writing back an expression runs out of
// memory. The step failed, not the expression, so it is no EKexError: what
// takes an EKexError for a wrong expression lets it pass.
class EKexOutOfMemory : public EVelaException {
public:
  explicit EKexOutOfMemory(std::string Msg) : EVelaException(std::move(Msg), -1) {}
};

// Raised where an expression nests past the bound of nesting, counted over
// the texts it reads (conditions, constants, calculated fields) from where
// it is read. The same text may be sound elsewhere: what reads a text that
// fails as a value that cannot be computed lets this pass on to what reads
// it, and the outermost read is refused.
class EKexNestingError : public EKexError {
public:
  EKexNestingError(std::string Msg, int32_t Code) : EKexError(std::move(Msg), Code) {}
};

[[noreturn]] void RaiseKexError(const std::string& Msg, int32_t Code);
// E again at offset Code, of its own class.
[[noreturn]] void RaiseKexErrorAt(const EKexError& E, int32_t Code);
// The nesting error at offset Code.
[[noreturn]] void RaiseKexNestingError(int32_t Code);
[[noreturn]] void RaiseKexErrorFmt(int32_t Code, const char* Fmt, ...) __attribute__((format(printf, 2, 3)));

// ---------------------------------------------------------------------------
// Values.

class IKexData : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{1A2D2955-DC08-457B-96A7-9FD01ECA89E2}");
  virtual void Assign(IKexData* Source) = 0;
  virtual void ClearData() = 0;
  virtual bool IsEqual(IKexData* Other, bool AnsiNulls) = 0;
  virtual uint8_t GetDataType() = 0;
  virtual std::string GetAsString() = 0;
  virtual void SetAsString(const std::string& Value) = 0;
  virtual double GetAsFloat() = 0;
  virtual void SetAsFloat(double Value) = 0;
  virtual int32_t GetAsInteger() = 0;
  virtual void SetAsInteger(int32_t Value) = 0;
  virtual int64_t GetAsInt64() = 0;
  virtual void SetAsInt64(int64_t Value) = 0;
  virtual bool GetAsBoolean() = 0;
  virtual void SetAsBoolean(bool Value) = 0;
  virtual void* GetAsPointer() = 0;
  virtual void SetAsPointer(void* Value) = 0;
  virtual Ref<IInterface> GetAsInterface() = 0;
  virtual void SetAsInterface(const Ref<IInterface>& Value) = 0;
  virtual Variant GetAsVariant() = 0;
  virtual void SetAsVariant(const Variant& Value) = 0;
  virtual bool GetIsNull() = 0;
  virtual void SetIsNull(bool Value) = 0;
  virtual bool GetIsInvalid() = 0;
  virtual void SetIsInvalid(bool Value) = 0;
  virtual bool GetIsAssigned() = 0;
  virtual void SetIsAssigned(bool Value) = 0;
  virtual bool GetAnsiNulls() = 0;
  virtual void SetAnsiNulls(bool Value) = 0;
  virtual bool GetIsInterface() = 0;
  virtual bool GetIsList() = 0;
  virtual void LoadFromStream(TStream* Stream) = 0;
  virtual void SaveToStream(TStream* Stream) = 0;
};

// A list value (types 2, 20-27, 40-45): the element accessors take a 0-based
// index and raise EKexError for an index out of range.
class IKexListData : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{A266E84C-8122-49BD-9ED9-071AB293BE89}");
  virtual int32_t GetCount() = 0;
  virtual bool GetNullValues(int32_t Index) = 0;
  virtual bool GetInvalidValues(int32_t Index) = 0;
  virtual int32_t GetIntegerValues(int32_t Index) = 0;
  virtual std::string GetStringValues(int32_t Index) = 0;
  virtual double GetFloatValues(int32_t Index) = 0;
  virtual bool GetBooleanValues(int32_t Index) = 0;
  virtual TDateTime GetDatetimeValues(int32_t Index) = 0;
  virtual int64_t GetInt64Values(int32_t Index) = 0;
};

// ---------------------------------------------------------------------------
// Registries and plug-ins.

class IKexDataFactory : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{0577ECDA-6859-4571-A39D-1359A059F133}");
  virtual uint8_t SupportDataType() = 0;
  virtual Ref<IKexData> CreateData() = 0;
  // How a value of DataType can stand where this factory's type is wanted.
  virtual TKexDataMatchType MatchDataType(uint8_t DataType) = 0;
};

class IKexDataTypeCenter : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{D1423447-794D-4477-B1E7-F2901750240E}");
  virtual void Register(const Ref<IKexDataFactory>& Factory) = 0;
  virtual TKexDataMatchType MatchDataType(uint8_t Actual, uint8_t Wanted) = 0;
  virtual bool GetAnsiNulls() = 0;
  // A new null value of the type; EKexError for a type nobody makes.
  virtual Ref<IKexData> CreateData(uint8_t DataType) = 0;
};

// The part every function and operator shares.
class IKexCustomFunction : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{C6A8CB1B-7B86-4426-B284-33955D9BA8B5}");
  virtual std::string Name() = 0;
  virtual std::string Catalog() = 0;
  virtual std::string Description() = 0;
  virtual TKexFuncType FuncType() = 0;
  virtual uint8_t Priority() = 0;
  virtual uint8_t ResultDataType() = 0;
  // An abstract function is type-checked but not executed: its result stays
  // as the engine created it.
  virtual bool IsAbstract() = 0;
  virtual Ref<IKexDataTypeCenter> GetDataTypeCenter() = 0;
  virtual void SetDataTypeCenter(const Ref<IKexDataTypeCenter>& Value) = 0;
};

class IKexFunction : public virtual IKexCustomFunction {
public:
  static constexpr TGUID IID = MakeGUID("{5395C13D-65BA-450C-827B-23448AFB63CE}");
  virtual std::string ParamProposal() = 0;
  virtual TKexDataMatchType MatchParam(int32_t ParamCount, const TKexNodeList& Params) = 0;
  virtual void Execute(int32_t ParamCount, const TKexNodeList& Params, IKexData* Result) = 0;
};

class IKexFunctionCenter : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{A5914BE0-1C73-4B97-895F-14D0F9AC4916}");
  // Functions of one name are overloads, chosen by MatchParam.
  virtual void Register(const Ref<IKexCustomFunction>& Function) = 0;
};

// ---------------------------------------------------------------------------
// Parser callbacks. UserData is handed back as given.

// The function of a name the engine does not know; nil leaves it unknown.
using TKexQueryFunctionEvent =
    std::function<Ref<IKexFunction>(void* UserData, const std::string& Name, int32_t ParamCount)>;
// The literal text that stands for an identifier (True: Text replaces the
// identifier and is parsed as a constant).
using TKexQueryConstEvent =
    std::function<bool(void* UserData, const std::string& Name, std::string& Text)>;
// At parse time: sets a variable node's data type and tag; may raise.
using TKexQueryVarInfoEvent = std::function<void(void* UserData, IKexVarNode* Node)>;
// At evaluation: writes the variable's value into Node->GetData().
using TKexQueryVarValueEvent = std::function<void(void* UserData, IKexVarNode* Node)>;
// Writing an expression back: Token holds the node's text and may be changed.
using TKexTokenEvent = std::function<void(void* UserData, IKexNode* Node, std::string& Token)>;
// Walking the tree; setting Stop ends the walk.
using TKexVisitNodeEvent = std::function<void(void* UserData, IKexNode* Node, bool& Stop)>;

// Variable nodes by their code (ASCII case-blind), in the order of the text.
// The pointers live as long as the parser's tree.
struct TKexCaseBlindLess {
  bool operator()(const std::string& A, const std::string& B) const noexcept;
};
using TKexNodeMap = std::map<std::string, std::vector<IKexVarNode*>, TKexCaseBlindLess>;

// Resolves variables in a context of its own (a record, a table). The
// parser asks it at parse time for each variable the parser callbacks leave
// untyped, and at evaluation for each value the value callback does not set.
class IKexBinder : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{D14B0193-6033-410F-AA5A-57EFFAEAEA2C}");
  // Sets the node's data type (and, if it likes, its bind data); False when
  // the name means nothing here.
  virtual bool BindVar(IKexVarNode* Node) = 0;
  // Writes the variable's current value into Value (the node's data).
  virtual void GetVarValue(IKexVarNode* Node, IKexData* Value) = 0;
};

// ---------------------------------------------------------------------------
// Nodes.

class IKexNode : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{E95F9311-3F33-46A3-8BEE-1623407A7D1E}");
  virtual TKexNodeType GetNodeType() = 0;
  virtual uint8_t GetDataType() = 0;
  // The token as written: operator, function name, variable or constant.
  virtual std::string GetToken() = 0;
  virtual IKexNode* GetParent() = 0;
  virtual int32_t GetTag() = 0;
  virtual void SetTag(int32_t Value) = 0;
  virtual std::string GetExpression(const TKexTokenEvent& Callback = {}, void* UserData = nullptr) = 0;
  virtual std::string GetAsString() = 0;
  virtual int32_t GetAsInteger() = 0;
  virtual bool GetIsNull() = 0;
  virtual bool GetIsInvalid() = 0;
  // The node's value; a constant list answers its items (IKexListData).
  virtual Ref<IKexData> GetData() = 0;
  virtual void Evaluate() = 0;
};

class IKexVarNode : public virtual IKexNode {
public:
  static constexpr TGUID IID = MakeGUID("{46C25E6B-7B33-4E51-A9D6-0258B5A05F62}");
  virtual std::string GetVarCode() = 0;
  // The next evaluation resolves the new code.
  virtual void SetVarCode(const std::string& Value) = 0;
  // Replaces the node's value holder with one of the type's own (or the
  // engine's) data; the tag is IKexNode::SetTag.
  virtual void SetDataType(uint8_t Value) = 0;
  virtual void SetData(const Ref<IKexData>& Value) = 0;
  // What a binder keeps on the node between binding and evaluation.
  virtual Ref<IInterface> GetBindData() = 0;
  virtual void SetBindData(const Ref<IInterface>& Value) = 0;
};

class IKexUnaryOperatorNode : public virtual IKexNode {
public:
  static constexpr TGUID IID = MakeGUID("{B1A55BDB-02DE-4D11-AA22-F55822F12A81}");
  virtual Ref<IKexCustomFunction> GetOperator() = 0;
  virtual IKexNode* GetParam() = 0;
};

class IKexBinaryOperatorNode : public virtual IKexNode {
public:
  static constexpr TGUID IID = MakeGUID("{C8C621E2-7C18-4636-9960-B6A8AB6F1578}");
  virtual Ref<IKexCustomFunction> GetOperator() = 0;
  virtual IKexNode* GetLeftParam() = 0;
  virtual IKexNode* GetRightParam() = 0;
};

class IKexFunctionNode : public virtual IKexNode {
public:
  static constexpr TGUID IID = MakeGUID("{EC864197-D021-4F27-8000-1E17E28B4575}");
  virtual Ref<IKexFunction> GetFunction() = 0;
  virtual int32_t GetParamCount() = 0;
  virtual IKexNode* GetParams(int32_t Index) = 0;
};

// ---------------------------------------------------------------------------
// A parsed tree as one array, for readers that go through every node (the
// T-SQL translation): a record per node in pre-order, each node followed by
// its operands or arguments, without a call per node.

// The engine's operators, as the record of an operator node names them.
enum TKexOperatorCode : uint8_t {
  kopNone = 0,  // not an operator node
  kopOr, kopAnd, kopNot, kopEq, kopNe, kopLt, kopGt, kopLe, kopGe, kopIn, kopIs,
  kopAdd, kopSub, kopMul, kopDivide, kopIntDiv, kopMod, kopNeg,
};

// Flags of a node record.
constexpr uint8_t knfNullConst = 1;      // a constant whose value is null
constexpr uint8_t knfParenthesized = 2;  // written between parentheses

// What the walk of a tree reads of each node, in 24 bytes.
struct TKexNodeRecord {
  // The token as GetToken answers it, in the table's Tokens.
  uint32_t TokenOffset;
  uint32_t TokenLength;
  int32_t End;         // one past the node's last descendant: its next sibling
  int32_t ParamCount;  // the first follows the node, each next one at the End of the one before
  TKexNodeType NodeType;
  uint8_t DataType;
  TKexOperatorCode Operator;
  uint8_t Priority;  // how tightly it binds: an operator's priority, fpFunction for the rest
  uint8_t Flags;
};
static_assert(sizeof(TKexNodeRecord) == 24);

// The objects behind a record, for the few readers that need them.
struct TKexNodeObjects {
  IKexNode* Node;          // the node itself: its value
  IKexFunction* Function;  // the function a call is bound to; nil for other nodes
  IKexListData* Items;     // the items of a constant list; nil for other nodes
};

// What makes the objects behind a table's records when first asked for.
class IKexNodeObjectMaker {
public:
  // Fills in the objects of record Record of the table it made.
  virtual void MakeNodeObjects(int32_t Record) = 0;

protected:
  ~IKexNodeObjectMaker() = default;
};

struct TKexNodeTable {
  // By record. A table with a Maker has its Objects empty until one is
  // asked for, then only those of the nodes that had an object or were asked
  // for (and their functions and items): read them through Object, which
  // has the maker make the rest when first asked for.
  std::vector<TKexNodeObjects> Objects;
  IKexNodeObjectMaker* Maker = nullptr;
  // What a walk reads, last: an owner that keeps the table at its end has
  // them in the same cache line as what follows.
  std::string Tokens;
  std::vector<TKexNodeRecord> Records;
  std::string_view Token(const TKexNodeRecord& R) const {
    return std::string_view(Tokens.data() + R.TokenOffset, R.TokenLength);
  }
  const TKexNodeObjects& Object(size_t Record) const {
    if (Maker && (Record >= Objects.size() || !Objects[Record].Node)) Maker->MakeNodeObjects(int32_t(Record));
    return Objects[Record];
  }
  void Clear() {
    Records.clear();
    Objects.clear();
    Tokens.clear();
  }
};

// ---------------------------------------------------------------------------
// Parser and engine.

class IKexParser : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{0AA2A103-5EEE-4F4B-8210-8FE6D822409C}");
  // Text between Open and Close directly after an identifier belongs to the
  // identifier and is not parsed as code.
  virtual void RegisterIgnoreCodeDelimiter(char Open, char Close) = 0;
  // Text between Open and Close is a comment.
  virtual void RegisterCommentDelimiter(char Open, char Close) = 0;
  // Parses and binds Text; EKexError with the 1-based offset on a fault.
  // NodeMap, when given, receives every variable node.
  virtual void SetExpression(const std::string& Text, const TKexQueryFunctionEvent& OnQueryFunction = {},
                             const TKexQueryConstEvent& OnQueryConst = {}, void* UserData = nullptr,
                             TKexNodeMap* NodeMap = nullptr, const TKexQueryVarInfoEvent& OnQueryVarInfo = {},
                             void* VarInfoData = nullptr) = 0;
  virtual void Evaluate() = 0;
  virtual void SetOnQueryVarValue(const TKexQueryVarValueEvent& Event, void* Data) = 0;
  // The binder resolves what the callbacks leave; nil for none.
  virtual void SetBinder(const Ref<IKexBinder>& Binder) = 0;
  virtual Ref<IKexNode> GetRoot() = 0;
  virtual Ref<IKexData> GetResult() = 0;
  virtual uint8_t GetResultDataType() = 0;
  virtual std::string GetExpression(const TKexTokenEvent& Callback = {}, void* UserData = nullptr) = 0;
  virtual void VisitNode(TKexTraverseOrder Order, const TKexVisitNodeEvent& Callback, void* Data) = 0;
  // The tree as one array (no records without a tree). It stays as it is
  // until the next SetExpression, or until a variable node of the tree is
  // renamed or retyped: the next call then answers it afresh.
  virtual const TKexNodeTable& GetNodeTable() = 0;
};

class IKexEngine : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{B69DCC03-14CB-4FB0-9012-E8C06EC7CE9E}");
  virtual Ref<IKexParser> CreateParser() = 0;
  virtual Ref<IKexDataTypeCenter> GetDataTypeCenter() = 0;
  virtual Ref<IKexFunctionCenter> GetFunctionCenter() = 0;
  virtual void SetAnsiNulls(bool Value) = 0;
  virtual bool GetAnsiNulls() = 0;
};
