// Expressions of the language written out as Transact-SQL: the walk over an
// engine node tree, the table of function transfers that writes each call,
// the condition-macro statistics and master references that become
// sub-queries, and the name quoting every identifier goes through.
//
// Nothing here talks to a server: the text is built and handed back.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "KexIntf.h"
#include "LumenHashUtils.h"
#include "VelaIntf.h"
#include "ZestParser.h"

struct TZestTransferContext;
struct TZestTransferCache;

// Names of the language as keys of a hash: ASCII letters ignore case.
// The hash is not declared noexcept on purpose: the standard library then
// keeps each key's hash in its node, so a look-up compares hashes along a
// bucket instead of hashing every name it passes once more.
struct TZestNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view S) const;
};
struct TZestNameEqual {
  using is_transparent = void;
  bool operator()(std::string_view A, std::string_view B) const noexcept;
};
template <class T>
using TZestNameMap = std::unordered_map<std::string, T, TZestNameHash, TZestNameEqual>;

// How a Boolean result has to come out.
enum : int32_t {
  ztmValue = 0,      // a BIT value
  ztmCondition = 1,  // a predicate
  ztmPlain = 2,      // as it is
};

// Statistic kinds of a condition-macro reference, by index.
enum : uint8_t {
  zskNone = 0, zskSum = 1, zskAverage = 2, zskMax = 3, zskMin = 4, zskCount = 5, zskExist = 6, zskDistinct = 7,
  zskFirst = 8, zskDistinctSum = 9, zskDistinctCount = 10, zskDistinctAverage = 11,
};

// One step of a master-reference path.
struct TZestRefPathInfo {
  Ref<IVelaForeignKeyFieldSchema> FieldSchema;
  Ref<IVelaTableSchema> DetailTable;
  Ref<IVelaTableSchema> MasterTable;
};

// A variable token resolved against a table.
struct TZestVarInfo {
  std::string Name;
  bool IsPlain = false;
  std::vector<TZestRefPathInfo> Path;
  Ref<IVelaTableSchema> TableSchema;
  int32_t FieldIndex = -1;
};

// A master reference taken apart: per step the table, whether the link is
// required, the key field (in the detail) and the master's key field.
struct TZestRefParserInfo {
  std::vector<std::string> TableNames;
  std::vector<bool> Required;
  std::vector<std::string> KeyFields;
  std::vector<std::string> MasterFields;
  std::string FieldName;
};
struct TZestMasterRefParserInfo : TZestRefParserInfo {};

// One join level of a statistic's sub-query.
struct TZestMasterRefCompileInfo {
  std::string Table;
  bool Required = true;
  std::string PrevTable;  // the alias joined from
  std::string KeyField;
  std::string MasterField;
  std::string Alias;
  std::vector<std::string> Fields;
  std::vector<std::string> Paths;
};
using TZestMasterRefCompileInfos = std::vector<TZestMasterRefCompileInfo>;

// Alias to table, and for a joined table the path of foreign keys that
// reached it from the statistic's own table.
struct TZestTableRelation {
  std::string Alias;
  Ref<IVelaTableSchema> Table;
  std::string Path;
};
using TZestTableRelationMap = std::map<std::string, TZestTableRelation, TKexCaseBlindLess>;

// One translation's surroundings.
struct TZestTransferContext {
  // Declared variables of the script ("@Name") and their expression types.
  TZestNameMap<uint8_t> Variables;
  // The script's own functions and their result types ("dbo." calls).
  TZestNameMap<uint8_t> Functions;
  // Conditions of condition macros by their table name (expression texts).
  TZestNameMap<std::string> MacroConditions;
  // The model and the tables names resolve against; all may be nil.
  Ref<IVelaModel> Model;
  Ref<IVelaTableSchema> MainTable;
  std::string MainAlias;
  Ref<IVelaTableSchema> SecondTable;
  std::string SecondAlias;
  // Tables the script itself creates (temporary ones as "#Name").
  TZestNameMap<Ref<IVelaTableSchema>> ScriptTables;
  int32_t AliasCounter = 0;
  // The relation maps of the statistic being written (main, second).
  const TZestTableRelationMap* Relations = nullptr;
  const TZestTableRelationMap* SecondRelations = nullptr;
  // Fields of the current table the text uses.
  std::vector<std::string> ReferencedFields;
  // Where the expression stands in its script, for error positions.
  int32_t Position = 1;

  // While a statistic's condition is written: its join levels and the
  // prefix of their aliases.
  TZestMasterRefCompileInfos* Joins = nullptr;
  std::string JoinPrefix;
  // What one context learns once and reuses: statistic conditions parsed
  // and read into the walk's form, names resolved against the schemas
  // (which are taken not to change while the context is in use), and the
  // text of a statistic that comes again, with its alias number put in, as
  // long as its table, its condition and what the condition looks up among
  // the variables and functions are the same. Shared by copies of the
  // context.
  std::shared_ptr<TZestTransferCache> Cache;

  bool IsListVariable(std::string_view Name) const;
  bool IsDeclaredVariable(std::string_view Name) const;
  bool IsOwnFunction(std::string_view Name) const;
};

// The base of every function transfer: three class operations, each
// answering an empty text unless a transfer writes that kind of node.
class TZestFunctionTransfer {
public:
  virtual ~TZestFunctionTransfer() = default;
  virtual void TransferFunction(IKexFunctionNode* Node, TZestTransferContext& Context, std::string& Text) const;
  virtual void TransferUnaryOperator(IKexUnaryOperatorNode* Node, TZestTransferContext& Context,
                                     std::string& Text) const;
  virtual void TransferBinaryOperator(IKexBinaryOperatorNode* Node, TZestTransferContext& Context,
                                      std::string& Text) const;
};

// Name (case-blind) to transfer; filled once and only read afterwards.
class TZestFuncionClassCenter {
public:
  void Register(const std::string& Name, const TZestFunctionTransfer* Transfer);
  const TZestFunctionTransfer* Find(std::string_view Name) const;
  int32_t GetCount() const { return int32_t(FNames.size()); }
  // Registered names in registration order.
  const std::vector<std::string>& Names() const { return FNames; }

private:
  // Case-blind; a second registration of a name raises.
  TStrKeyHash FTable{257, false};
  std::vector<std::string> FNames;
};

// The one registry, with the 76 transfers, made on first use.
const TZestFuncionClassCenter& ZestFunctionClassCenter();

// Writes Node into Text. Mode: ztmValue, ztmCondition or ztmPlain.
void TransferNode(TZestTransferContext& Context, IKexNode* Node, int32_t Mode, std::string& Text,
                  bool ParamOnly = false);
// The same for the whole tree of a parsed text. Faster: the parser hands
// its tree over as one array, where a bare node has to be asked for its
// kind of node at every step down.
void TransferNode(TZestTransferContext& Context, IKexParser* Parsed, int32_t Mode, std::string& Text);

// Splits "Table[Field]" or "Table[Field].Kind"; see the unit's notes.
bool ParseConditionMacroRef(std::string_view Text, std::string& Name, std::string& Field, int32_t Position,
                            uint8_t& Kind);

// The name as T-SQL may hold it: bracketed when it is a reserved word or
// holds a character other than an ASCII letter, digit or "_".
std::string QuoteReservedName(const std::string& Name);

// Text parsed as the entry below parses it; the tree is the parser's root.
Ref<IKexParser> ParseForTransfer(const std::string& Text, TZestTransferContext& Context);

// Expression text to T-SQL: parsed with the language's engine (declared
// variables typed from the context, unknown functions accepted), then
// written in Mode.
std::string TransferExpression(const std::string& Text, TZestTransferContext& Context,
                               int32_t Mode = ztmCondition);

// Adds the variables and functions that Root's statements declare (lists
// of statements are walked down) to the context, with their types.
void FillTransferContext(TZestObject& Root, TZestTransferContext& Context);
