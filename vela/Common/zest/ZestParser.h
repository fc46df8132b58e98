// The script language's kernel: its exception, the statement object family's
// root and generic lists, the clause tokens, the driver that turns script
// text into statement objects, the keyword, kind and data-type tables, the
// name validators, and the language's own expression engine with the
// function declarations it type-checks calls against.
//
// Positions are 1-based byte offsets into the script's UTF-8 text, the unit
// the expression engine reports its errors in, so the two add up directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KexCustomData.h"
#include "KexCustomFunction.h"
#include "KexIntf.h"
#include "LumenHashUtils.h"
#include "LumenStrUtils.h"
#include "LumenTextParser.h"
#include "VelaUtils.h"
#include "ZestMapInfo.h"

class TZestObject;
class TZestStatement;
class TZestStatements;
class TZestFileLoader;
class TZestCheckContext;

// ---------------------------------------------------------------------------
// Exception

class EZestException : public Exception {
public:
  EZestException(std::string Msg, int32_t Position) : Exception(std::move(Msg)), FPosition(Position) {}
  int32_t GetPosition() const noexcept { return FPosition; }

private:
  int32_t FPosition;
};

[[noreturn]] void RaiseZestError(const std::string& Msg, int32_t Position);
[[noreturn]] void RaiseZestErrorFmt(int32_t Position, const char* Fmt, ...) __attribute__((format(printf, 2, 3)));
// E, raised while reading Text, the text of another file than the one
// checked (an included one), again naming that file and the line of its
// position: a position in that file means nothing in the text checked, so
// the error has none.
[[noreturn]] void RaiseZestErrorInFile(const EZestException& E, const std::string& Text, const std::string& FileName);

// A statement's range in the text being split: Start up to, not including, Stop.
struct TZestLineScope {
  int32_t Start = 0;
  int32_t Stop = 0;
};

using TZestStatementKind = uint8_t;
using TKexDataTypeDynArray = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Statement object family

// Each concrete class names itself, so that Clone and the registry can make
// a new object of the right class.
#define ZEST_CLASS(T)                                                                       \
public:                                                                                     \
  std::unique_ptr<TZestObject> NewInstance() const override { return std::make_unique<T>(); } \
  bool AcceptsSource(const TZestObject& Source) const override { return dynamic_cast<const T*>(&Source) != nullptr; }

#define ZEST_STATEMENT(T, K)                                  \
  ZEST_CLASS(T)                                               \
  static constexpr TZestStatementKind ClassKind = K;          \
  TZestStatementKind Kind() const override { return K; }

class TZestObject {
public:
  TZestObject() = default;
  virtual ~TZestObject() = default;
  TZestObject(const TZestObject&) = delete;
  TZestObject& operator=(const TZestObject&) = delete;

  // Sets Parent, initialises, and parses Text when it is not empty: every
  // object of the family is made through this.
  void Construct(TZestObject* Parent, const std::string& Text, int32_t Position, TZestMapInfos* MapInfos);
  template <class T>
  static std::unique_ptr<T> Create(TZestObject* Parent, const std::string& Text = {}, int32_t Position = 0,
                                   TZestMapInfos* MapInfos = nullptr) {
    auto Obj = std::make_unique<T>();
    Obj->Construct(Parent, Text, Position, MapInfos);
    return Obj;
  }

  virtual void Initialize(TZestMapInfos* MapInfos);
  virtual void Finalize() {}
  // The parts the five walks below go through, in order (nil parts are
  // passed over). An object whose parts all take the same walks names them
  // here; one that does more than walk its parts overrides the walk.
  virtual void GetParts(std::vector<TZestObject*>& Parts);
  virtual void CollectVariables(std::vector<std::string>& Strings);
  virtual void CollectFunctions(TStrKeyHash& Names);
  virtual void RenameIdentifiers(TStrKeyHash& Map, TStrKeyHash& Map2);
  virtual void ReplaceVariables(const TStrKeyStrHash& Values);
  virtual bool HasMacros();
  virtual bool IsVariable(const std::string& Name, bool& Found);
  virtual TZestObject* FindVariable(const std::string& Name, bool& Found);
  virtual void FindFunction(const std::string& Dir, const std::string& Name, Ref<IKexFunction>& Func,
                            TZestObject* Caller);
  virtual void ExpandIncludes(TZestFileLoader* Context, const std::string& Dir);
  virtual void CollectFiles(TZestFileLoader* Context, const std::string& Dir, const std::string& FileName);
  virtual void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position);
  virtual void ToText(int32_t Indent, std::string& Text) = 0;
  // ToText's text put behind Out. Objects that hold statement blocks write
  // straight into Out, so that nested blocks are written once, not copied
  // again at every level.
  virtual void AppendText(int32_t Indent, std::string& Out);
  virtual void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos);
  virtual void Assign(const TZestObject& Source);
  virtual void Reset() {}
  // A new, unparsed object of this object's class (ZEST_CLASS).
  virtual std::unique_ptr<TZestObject> NewInstance() const = 0;
  // Whether Source is of this object's class or of a class derived from it.
  virtual bool AcceptsSource(const TZestObject& Source) const = 0;

  std::unique_ptr<TZestObject> Clone() const;
  std::string GetText();
  void ParseText(const std::string& Text) { Parse(Text, nullptr, 0); }
  bool IsVariableInScope(const std::string& Name);
  TZestObject* FindVariableInScope(const std::string& Name);
  // The function lookup that expression checks hand to the expression
  // engine; Dir and Context come from the check.
  Ref<IKexFunction> QueryFunction(const std::string& Name, const std::string* Dir, TZestCheckContext* Context);

  TZestObject* GetParent() const { return FParent; }
  void SetParent(TZestObject* Value) { FParent = Value; }

private:
  TZestObject* FParent = nullptr;
};

std::string ClassNameOf(const TZestObject& Obj);

void SetObjectPosition(const TZestObject* Obj, TZestMapInfos* MapInfos, std::string_view Name, int32_t Position);
int32_t GetObjectPosition(const TZestObject* Obj, TZestMapInfos* MapInfos, std::string_view Name = {});

using TZestObjectClass = std::unique_ptr<TZestObject> (*)();
template <class T>
std::unique_ptr<TZestObject> ZestClassOf() {
  return std::make_unique<T>();
}

class TZestObjectList : public TZestObject {
public:
  virtual char Separator() const { return ','; }
  virtual bool MultiLine() const { return false; }
  // Index -1 appends; the list becomes the item's parent.
  virtual void Insert(int32_t Index, std::unique_ptr<TZestObject> Item);
  // True when there were items.
  virtual bool Clear();
  virtual void Delete(int32_t Index);
  // Takes the item out without freeing it; nil when it is not in the list.
  virtual std::unique_ptr<TZestObject> Remove(TZestObject* Item, int32_t* FormerIndex = nullptr);

  void Add(std::unique_ptr<TZestObject> Item) { Insert(-1, std::move(Item)); }
  void GetParts(std::vector<TZestObject*>& Parts) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;
  void Assign(const TZestObject& Source) override;
  void Reset() override { Clear(); }
  void ToText(int32_t Indent, std::string& Text) override { ToTextWith(Separator(), Indent, Text); }

  int32_t Count() const { return int32_t(FItems.size()); }
  TZestObject* Items(int32_t Index) const;
  int32_t IndexOf(const TZestObject* Item) const;
  void ParseItems(const std::string& Text, TZestMapInfos* MapInfos, TZestObjectClass ItemClass, int32_t Position);
  void ToTextWith(char Sep, int32_t Indent, std::string& Text);

protected:
  std::vector<std::unique_ptr<TZestObject>> FItems;
};

class TZestString : public TZestObject {
  ZEST_CLASS(TZestString)
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override { Value.clear(); }
  void Assign(const TZestObject& Source) override;

  std::string Value;
};

class TZestStrings : public TZestObjectList {
  ZEST_CLASS(TZestStrings)
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void Add(const std::string& S);
  void AddStrings(const std::vector<std::string>& List);
  void Insert(int32_t Index, const std::string& S);
  using TZestObjectList::Insert;
  std::string Strings(int32_t Index) const;
};

class TZestKeyValueItem : public TZestObject {
  ZEST_CLASS(TZestKeyValueItem)
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;

  std::string Key;
  std::string Value;
  int32_t Index = -1;
};

class TZestKeyValueItems : public TZestObjectList {
  ZEST_CLASS(TZestKeyValueItems)
  TZestKeyValueItems();
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void Insert(int32_t Index, std::unique_ptr<TZestObject> Item) override;
  bool Clear() override;
  void Delete(int32_t Index) override;
  std::unique_ptr<TZestObject> Remove(TZestObject* Item, int32_t* FormerIndex = nullptr) override;
  // Key to item (the node's value is the TZestKeyValueItem).
  const TStrKeyHash& KeyIndex() const { return FKeyIndex; }
  TStrKeyHash& KeyIndex() { return FKeyIndex; }

private:
  void Renumber(int32_t From);
  TStrKeyHash FKeyIndex;
};

class TZestTokens;

// A clause keyword of a statement text and where its clause begins.
class TZestToken {
public:
  TZestTokens* Owner = nullptr;
  std::string Name;  // upper case
  int32_t Start = 0;
  int32_t ClauseStart = 0;
  int32_t Index = 0;
  // The trimmed text from ClauseStart up to the next token's Start.
  void ClauseText(const std::string& Text, std::string& S) const;
};

class TZestTokens {
public:
  TZestToken* Add(const std::string& Name, int32_t Start, int32_t ClauseStart);
  void Delete(int32_t Index);
  int32_t Count() const { return int32_t(FItems.size()); }
  TZestToken* Items(int32_t Index) const;
  TZestToken* Find(std::string_view Name) const;
  void ClauseText(const std::string& Text, std::string_view Name, std::string& S) const;

private:
  std::vector<std::unique_ptr<TZestToken>> FItems;
};

class TZestStatement : public TZestObject {
public:
  virtual TZestStatementKind Kind() const = 0;
  virtual bool KeepsComments() const { return false; }
  virtual std::unique_ptr<TZestTokens> Tokenize(const std::string& Text, int32_t Position);
  // The file an INCLUDE statement names; empty for every other statement.
  // The INCLUDE class must also answer FindFunction itself (from its file's
  // statements): the list asks it with no caller, and the inherited answer,
  // asking the parent list again, would never end.
  virtual std::string IncludedFileName() const { return {}; }
};

// ---------------------------------------------------------------------------
// Expression engine plug-ins of the language

// A function the engine can type-check calls against; it is never executed.
class TZestCustomFunction : public TKexCustomFunction {
public:
  TZestCustomFunction(std::string Name, std::string Catalog, TKexDataTypeDynArray ParamTypes, uint8_t ResultType,
                      bool Repeating, std::string ParamText);

  bool IsAbstract() override { return true; }
  std::string Catalog() override { return FCatalog; }
  std::string Name() override { return FName; }
  std::string ParamProposal() override { return FParamText; }
  uint8_t ResultDataType() override { return FResultType; }
  TKexDataMatchType MatchParam(int32_t ParamCount, const TKexNodeList& Params) override;

  const TKexDataTypeDynArray& GetParamTypes() const { return FParamTypes; }
  bool GetRepeating() const { return FRepeating; }

private:
  std::string FName;
  std::string FCatalog;
  TKexDataTypeDynArray FParamTypes;
  uint8_t FResultType;
  bool FRepeating;
  std::string FParamText;
};

class TKexTableData : public TKexCustomData {
public:
  uint8_t GetDataType() override { return edtTableValue; }
};

class TKexCursorData : public TKexCustomData {
public:
  uint8_t GetDataType() override { return edtCursorValue; }
};

class TKexTableDataFactory : public TKexCustomDataFactory {
public:
  uint8_t DataType() const override { return edtTableValue; }
  Ref<IKexData> CreateData() override { return Ref<IKexData>(New<TKexTableData>()); }
  TKexDataMatchType MatchDataType(uint8_t T) override { return T == edtTableValue ? dmtExact : dmtNone; }
};

class TKexCursorDataFactory : public TKexCustomDataFactory {
public:
  uint8_t DataType() const override { return edtCursorValue; }
  Ref<IKexData> CreateData() override { return Ref<IKexData>(New<TKexCursorData>()); }
  TKexDataMatchType MatchDataType(uint8_t T) override { return T == edtCursorValue ? dmtExact : dmtNone; }
};

// ---------------------------------------------------------------------------
// Tables

constexpr int32_t ZestDataTypeCount = 25;
enum : uint8_t {
  zdtInteger = 0, zdtString = 1, zdtChar = 2, zdtFloat = 3, zdtDecimal = 4, zdtBoolean = 5, zdtDatetime = 6,
  zdtCurrency = 7, zdtInt64 = 8, zdtIntegerList = 9, zdtStringList = 10, zdtCharList = 11, zdtFloatList = 12,
  zdtDecimalList = 13, zdtBooleanList = 14, zdtDatetimeList = 15, zdtCurrencyList = 16, zdtInt64List = 17,
  zdtText = 18, zdtBlob = 19, zdtTimeStamp = 20, zdtTable = 21, zdtCursor = 22, zdtException = 23, zdtSymbol = 24,
};

const TStrKeyHash& ZestSelectWords();
const TStrKeyHash& ZestGetWords();
const TStrKeyHash& ZestKindTable();
const TStrKeyHash& ZestFieldPropNames();

// Makes a new, unparsed statement of a kind; the registry has 128 slots.
using TZestStatementClass = std::unique_ptr<TZestStatement> (*)();
TZestStatementClass ZestStatementClass(TZestStatementKind Kind);

// ---------------------------------------------------------------------------
// Driver

class TZestParser {
public:
  static std::unique_ptr<TZestStatements> Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position);
  // Text is read in place: a block's body is a part of its statement's text,
  // not a copy of it.
  static void ReparseStatements(std::string_view Text, TZestStatements* Statements, int32_t Position,
                                TZestMapInfos* MapInfos);
  static void ParseStatementList(std::string_view Text, TZestStatements* Parent, TZestMapInfos* MapInfos,
                                 int32_t Position);
  static std::vector<TZestLineScope> SplitStatements(std::string_view Text);
  static TZestStatementKind DetectStatementKind(const std::string& Text);
  static Ref<IKexEngine> GetKexEngine();
  static void RegisterFunction(const std::string& Name, const std::string& Category,
                               const TKexDataTypeDynArray& ParamTypes, uint8_t ResultType, bool Repeating,
                               const std::string& ParamText);
};

// How deep statement blocks may nest (BEGIN...END, the bodies of IF, loops,
// TRY and routines, sub-selects): a block past it is refused, so that
// neither the parse nor anything that walks the statements later can run
// out of stack, and the work per level stays bounded.
constexpr int32_t ZestMaxNesting = 256;

// Counts one level of nesting while it lives; past ZestMaxNesting it raises
// "语句嵌套过深" at Position.
class TZestNestingGuard {
public:
  explicit TZestNestingGuard(int32_t Position);
  ~TZestNestingGuard();
  TZestNestingGuard(const TZestNestingGuard&) = delete;
  TZestNestingGuard& operator=(const TZestNestingGuard&) = delete;
};

// The 1-based characters From to To of S (clipped to S), without a copy.
std::string_view ZestSliceView(std::string_view S, int32_t From, int32_t To);

// Comments replaced by blanks, line ends kept, so that every later position
// in the text stays where it was and words around a comment stay apart.
std::string BlankComments(const std::string& Text);

// ---------------------------------------------------------------------------
// Validators and text routines

std::string NameError(std::string_view Name, std::string_view What);
void CheckName(std::string_view Name, std::string_view What, int32_t Position);
void CheckVarName(std::string_view Text, int32_t Position);
void CheckFuncName(std::string_view Text, int32_t Position);
void CheckDatabaseName(std::string_view Text, int32_t Position);
void CheckTableName(std::string_view Text, int32_t Position, bool AllowVar, bool AllowMacro, bool AllowCall,
                    bool AllowTemp);
void CheckFieldName(TZestObject* Owner, std::string_view Name, int32_t Position, bool AllowAllFields);
bool IsAllFieldsSpec(std::string_view Text);
int32_t DataTypeIndex(std::string_view Name, int32_t Position);
std::string DataTypeText(int32_t Index, int32_t Extension);
uint8_t KexTypeOfDataType(int32_t Index);
void CheckTypeExt(int32_t Index, int32_t Extension, int32_t Position);
bool IsListTypeIndex(int32_t Index);
bool IsIntegerVariable(TZestObject* Owner, const std::string& Name);
bool HasMacroReference(std::string_view Text);
bool ParseRelationFieldPath(std::string_view Text, std::string& FieldName);
void ResolveFilePath(const std::string& BaseDir, const std::string& FileName,
                     const std::vector<std::string>* SearchPaths, std::string& Path);
void JoinShortLines(const std::string& Text, int32_t Indent, int32_t MaxWidth, std::string& Result);
bool HasCodeBeforeOnLine(std::string_view Text, int32_t Pos);
// The inside of a group token from its opening character on: a group left
// open runs to the end of its text, which is all inside.
std::string_view GroupInnerText(std::string_view Group, char Close);
int32_t BlanksBefore(std::string_view Text, int32_t Pos);

// Creates an item and adds it; when adding raises, the new item is freed and
// the exception passes on.
template <class Container, class Key>
auto AddNewItem(Container& C, const Key& K) {
  auto Item = C.CreateItem(K);
  auto* Raw = Item.get();
  C.AddItem(std::move(Item));
  return Raw;
}

constexpr const char* SCRLF = "\r\n";
