#include "ZestTransfer.h"

#include <array>
#include <charconv>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <unordered_set>

#include "ZestRoutines.h"
#include "ZestStatements.h"

#include "SysUtils.h"

namespace {

constexpr const char* ZestCustomCatalog = "Zest自定义函数";

bool IsBooleanType(uint8_t T) { return T == edtBoolean || T == edtBooleanProvider; }
bool IsIntegerType(uint8_t T) { return T == edtInteger || T == edtIntegerProvider; }
bool IsFloatType(uint8_t T) { return T == edtFloat || T == edtFloatProvider; }
bool IsDatetimeType(uint8_t T) { return T == edtDatetime || T == edtDatetimeProvider; }
bool IsListType(uint8_t T) { return T >= edtIntegerList && T <= edtDatetimeList; }

// A text between single quotes, its own quotes doubled.
void AppendLiteral(std::string& Out, std::string_view S) {
  Out += '\'';
  for (char C : S) {
    if (C == '\'') Out += '\'';
    Out += C;
  }
  Out += '\'';
}
std::string QuoteLiteral(std::string_view S) {
  std::string R;
  AppendLiteral(R, S);
  return R;
}

bool IsNameChar(unsigned char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_'; }

void AppendUpper(std::string& Out, std::string_view S) {
  const size_t Start = Out.size();
  Out += S;
  for (size_t I = Start; I < Out.size(); ++I)
    if (Out[I] >= 'a' && Out[I] <= 'z') Out[I] = char(Out[I] - 'a' + 'A');
}

using TZestNameSet = std::unordered_set<std::string_view, TZestNameHash, TZestNameEqual>;

const TZestNameSet& ReservedWords() {
  // The server's reserved keywords, and the words the platform has always
  // bracketed besides.
  static const TZestNameSet* const Words = [] {
    static const char* const List[] = {
        // platform words
        "APPLICATION", "FETCH", "OPTCCVAL", "CALL", "FETCHBUFFER", "OPTION", "CLOSE", "FOUND", "QUERYTIME",
        "CONCURRENCY", "GET", "READONLY", "CONNECT", "HOST", "SCROLLOPTION", "CONNECTION", "IMMEDIATE", "SECTION",
        "CUR_BROWSE", "INCLUDE", "SQLCA", "CUR_STANDARD", "INDICATOR", "SQLDA", "CURRENT", "KEYSET", "SQLERROR",
        "CURSOR", "LOCKCC", "SQLWARNING", "CURSORTYPE", "LOGINTIME", "USER", "DESCRIBE", "MIXED", "USING",
        "DESCRIPTOR", "NOT", "WHENEVER", "DISCONNECT", "OF", "WORK", "DYNAMIC", "OPEN", "IDENTITY", "FORWARD",
        "OPTCC", "ADD", "PRINT",
        // server keywords
        "ALL", "ALTER", "AND", "ANY", "AS", "ASC", "AUTHORIZATION", "BACKUP", "BEGIN", "BETWEEN", "BREAK",
        "BROWSE", "BULK", "BY", "CASCADE", "CASE", "CHECK", "CHECKPOINT", "CLUSTERED", "COALESCE", "COLLATE",
        "COLUMN", "COMMIT", "COMPUTE", "CONSTRAINT", "CONTAINS", "CONTAINSTABLE", "CONTINUE", "CONVERT", "CREATE",
        "CROSS", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "DATABASE", "DBCC",
        "DEALLOCATE", "DECLARE", "DEFAULT", "DELETE", "DENY", "DESC", "DISK", "DISTINCT", "DISTRIBUTED", "DOUBLE",
        "DROP", "DUMP", "ELSE", "END", "ERRLVL", "ESCAPE", "EXCEPT", "EXEC", "EXECUTE", "EXISTS", "EXIT",
        "EXTERNAL", "FILE", "FILLFACTOR", "FOR", "FOREIGN", "FREETEXT", "FREETEXTTABLE", "FROM", "FULL",
        "FUNCTION", "GOTO", "GRANT", "GROUP", "HAVING", "HOLDLOCK", "IDENTITY_INSERT", "IDENTITYCOL", "IF", "IN",
        "INDEX", "INNER", "INSERT", "INTERSECT", "INTO", "IS", "JOIN", "KEY", "KILL", "LEFT", "LIKE", "LINENO",
        "LOAD", "MERGE", "NATIONAL", "NOCHECK", "NONCLUSTERED", "NULL", "NULLIF", "OFF", "OFFSETS", "ON",
        "OPENDATASOURCE", "OPENQUERY", "OPENROWSET", "OPENXML", "OR", "ORDER", "OUTER", "OVER", "PERCENT", "PIVOT",
        "PLAN", "PRECISION", "PRIMARY", "PROC", "PROCEDURE", "PUBLIC", "RAISERROR", "READ", "READTEXT",
        "RECONFIGURE", "REFERENCES", "REPLICATION", "RESTORE", "RESTRICT", "RETURN", "REVERT", "REVOKE", "RIGHT",
        "ROLLBACK", "ROWCOUNT", "ROWGUIDCOL", "RULE", "SAVE", "SCHEMA", "SECURITYAUDIT", "SELECT",
        "SEMANTICKEYPHRASETABLE", "SEMANTICSIMILARITYDETAILSTABLE", "SEMANTICSIMILARITYTABLE", "SESSION_USER",
        "SET", "SETUSER", "SHUTDOWN", "SOME", "STATISTICS", "SYSTEM_USER", "TABLE", "TABLESAMPLE", "TEXTSIZE",
        "THEN", "TO", "TOP", "TRAN", "TRANSACTION", "TRIGGER", "TRUNCATE", "TRY_CONVERT", "TSEQUAL", "UNION",
        "UNIQUE", "UNPIVOT", "UPDATE", "UPDATETEXT", "USE", "VALUES", "VARYING", "VIEW", "WAITFOR", "WHEN",
        "WHERE", "WHILE", "WITH", "WITHIN", "WRITETEXT"};
    return new TZestNameSet(std::begin(List), std::end(List), 512);
  }();
  return *Words;
}

// Whether some reserved word has this length and first letter: most names
// are passed without a look-up in the table.
bool MayBeReserved(std::string_view Name) {
  // By length and first letter, a bit for each last letter or "_".
  using TEnds = std::array<std::array<uint32_t, 26>, 32>;
  static const TEnds* const Ends = [] {
    auto* T = new TEnds{};
    auto Bit = [](char Ch) { return Ch == '_' ? 26u : unsigned(Ch - 'A'); };
    for (std::string_view W : ReservedWords()) (*T)[W.size()][W[0] - 'A'] |= 1u << Bit(W.back());
    return T;
  }();
  if (Name.empty() || Name.size() >= Ends->size()) return false;
  const unsigned char First = (unsigned char)(Name[0] & ~0x20), Last = (unsigned char)Name.back();
  if (First < 'A' || First > 'Z') return false;
  const unsigned char LastUp = Last == '_' ? Last : (unsigned char)(Last & ~0x20);
  if (LastUp != '_' && (LastUp < 'A' || LastUp > 'Z')) return false;
  return (*Ends)[Name.size()][First - 'A'] >> (LastUp == '_' ? 26u : unsigned(LastUp - 'A')) & 1u;
}

// Name as QuoteReservedName gives it, appended to Out.
void AppendName(std::string& Out, std::string_view Name) {
  bool Plain = !Name.empty(), Digit = false;
  for (char Ch : Name) {
    if (!IsNameChar((unsigned char)Ch)) Plain = false;
    if (Ch >= '0' && Ch <= '9') Digit = true;
  }
  // A name may not start with a digit ("2ndQty" reads as a number followed
  // by a word); no reserved word holds a digit.
  if (Plain && Name[0] >= '0' && Name[0] <= '9') Plain = false;
  if (Plain && (Digit || !MayBeReserved(Name) || ReservedWords().find(Name) == ReservedWords().end())) {
    Out += Name;
    return;
  }
  Out += '[';
  for (char Ch : Name) {
    Out += Ch;
    if (Ch == ']') Out += ']';
  }
  Out += ']';
}

// Where the number of a statistic's alias goes in a statistic written as a
// pattern (see TZestTransferCache::TStatistic).
constexpr char AliasMark = '\x01';

// Name as AppendName writes it once each mark in it is replaced by a
// number: a number adds digits only, and no reserved word holds a digit.
void AppendMarkedName(std::string& Out, std::string_view Name) {
  // A mark in front becomes a leading digit.
  bool Plain = Name.empty() || !((Name[0] >= '0' && Name[0] <= '9') || Name[0] == AliasMark);
  for (char Ch : Name)
    if (Ch != AliasMark && !IsNameChar((unsigned char)Ch)) Plain = false;
  if (Plain) {
    Out += Name;
    return;
  }
  Out += '[';
  for (char Ch : Name) {
    Out += Ch;
    if (Ch == ']') Out += ']';
  }
  Out += ']';
}

constexpr std::string_view StatisticKinds[] = {"",      "Sum",         "Average",       "Max",        "Min",
                                               "Count", "Exist",       "Distinct",      "First",      "DistinctSum",
                                               "DistinctCount", "DistinctAverage"};

[[noreturn]] void Fail(const TZestTransferContext& C, const std::string& Msg) { RaiseZestError(Msg, C.Position); }

// ---------------------------------------------------------------------------
// A tree as the walk reads it: the engine's node records, every node once in
// pre-order, each followed by its operands or arguments. A parsed text comes
// with its table; a node handed in alone is read into one here.

using TZestNode = TKexNodeRecord;
using TZestTree = TKexNodeTable;

// The engine's operators by their token, for nodes read one by one.
TKexOperatorCode OpOfToken(std::string_view T, TKexNodeType Type) {
  switch (T.size()) {
    case 1:
      switch (T[0]) {
        case '+': return kopAdd;
        case '-': return Type == ntBinaryOperator ? kopSub : kopNeg;
        case '*': return kopMul;
        case '/': return kopDivide;
        case '=': return kopEq;
        case '<': return kopLt;
        case '>': return kopGt;
        default: return kopNone;
      }
    case 2:
      if (T == "<>") return kopNe;
      if (T == "<=") return kopLe;
      if (T == ">=") return kopGe;
      if (SameText(T, "Or")) return kopOr;
      if (SameText(T, "In")) return kopIn;
      if (SameText(T, "Is")) return kopIs;
      return kopNone;
    case 3:
      if (SameText(T, "And")) return kopAnd;
      if (SameText(T, "Div")) return kopIntDiv;
      if (SameText(T, "Mod")) return kopMod;
      if (SameText(T, "Not")) return kopNot;
      return kopNone;
    default: return kopNone;
  }
}

bool IsConstList(const TZestNode& V) {
  return V.NodeType == ntConst && (V.DataType == edtNullList || IsListType(V.DataType));
}
bool IsNullConst(const TZestNode& V) {
  return V.NodeType == ntConst && (V.DataType == edtNull || (V.Flags & knfNullConst));
}

// The priority of an operator node: the engine's own operators by their
// token, any other by asking the node for its operator.
uint8_t PriorityOf(IKexNode* N, TKexNodeType Type, TKexOperatorCode Op) {
  if (Type < ntLeftParamUnaryOperator || Type > ntBinaryOperator) return fpFunction;
  if (Type == ntBinaryOperator) {
    switch (Op) {
      case kopAdd: case kopSub: return fpAdd;
      case kopMul: case kopDivide: case kopIntDiv: case kopMod: return fpMultiply;
      case kopEq: case kopNe: case kopLt: case kopGt: case kopLe: case kopGe: case kopIn: case kopIs: return fpCompare;
      case kopAnd: return fpAnd;
      case kopOr: return fpOr;
      default: break;
    }
    auto* B = dynamic_cast<IKexBinaryOperatorNode*>(N);
    if (B && B->GetOperator()) return B->GetOperator()->Priority();
    return fpFunction;
  }
  if (Type == ntRightParamUnaryOperator) {
    if (Op == kopNeg) return fpNegate;
    if (Op == kopNot) return fpNot;
  }
  auto* U = dynamic_cast<IKexUnaryOperatorNode*>(N);
  if (U && U->GetOperator()) return U->GetOperator()->Priority();
  return fpFunction;
}

// The record of N alone.
void ReadRecord(IKexNode* N, TZestTree& T) {
  const std::string Token = N->GetToken();
  TZestNode& V = T.Records.emplace_back();
  V.TokenOffset = uint32_t(T.Tokens.size());
  V.TokenLength = uint32_t(Token.size());
  T.Tokens += Token;
  V.ParamCount = 0;
  V.NodeType = N->GetNodeType();
  V.DataType = N->GetDataType();
  LUMEN_ASSERT(V.NodeType <= ntFunction, "known node kind");
  V.Operator = kopNone;
  V.Priority = fpFunction;
  if (V.NodeType >= ntLeftParamUnaryOperator && V.NodeType <= ntBinaryOperator) {
    V.Operator = OpOfToken(Token, V.NodeType);
    V.Priority = PriorityOf(N, V.NodeType, V.Operator);
  }
  V.Flags = V.NodeType == ntConst && N->GetIsNull() ? knfNullConst : 0;
  T.Objects.push_back({N, nullptr, nullptr});
}

void ReadSubtree(IKexNode* N, TZestTree& T);

// A node that is no binary operator, and what hangs below it.
void ReadOther(IKexNode* N, TZestTree& T) {
  const int32_t I = int32_t(T.Records.size());
  ReadRecord(N, T);
  auto Add = [&](IKexNode* Child) {
    LUMEN_ASSERT(Child != nullptr, "child node");
    ++T.Records[size_t(I)].ParamCount;
    ReadSubtree(Child, T);
  };
  switch (T.Records[size_t(I)].NodeType) {
    case ntLeftParamUnaryOperator:
    case ntRightParamUnaryOperator: {
      auto* U = dynamic_cast<IKexUnaryOperatorNode*>(N);
      LUMEN_ASSERT(U != nullptr, "unary node");
      Add(U->GetParam());
      break;
    }
    case ntFunction: {
      auto* F = dynamic_cast<IKexFunctionNode*>(N);
      LUMEN_ASSERT(F != nullptr, "function node");
      T.Objects[size_t(I)].Function = F->GetFunction().get();  // the node holds it
      const int32_t Count = F->GetParamCount();
      for (int32_t K = 0; K < Count; ++K) Add(F->GetParams(K));
      break;
    }
    default: break;
  }
  T.Records[size_t(I)].End = int32_t(T.Records.size());
}

// A node handed in alone: each step down asks the node for its kind. The
// operators of a left spine (a + b + c ...) are read top down in a loop,
// their records one after another, and finished bottom up.
void ReadSubtree(IKexNode* N, TZestTree& T) {
  const int32_t First = int32_t(T.Records.size());
  while (N->GetNodeType() == ntBinaryOperator) {
    auto* B = dynamic_cast<IKexBinaryOperatorNode*>(N);
    LUMEN_ASSERT(B != nullptr, "binary node");
    ReadRecord(N, T);
    T.Records.back().ParamCount = 2;
    N = B->GetLeftParam();
    LUMEN_ASSERT(N != nullptr, "child node");
  }
  const int32_t Bottom = int32_t(T.Records.size());
  ReadOther(N, T);
  for (int32_t I = Bottom - 1; I >= First; --I) {
    auto* B = dynamic_cast<IKexBinaryOperatorNode*>(T.Objects[size_t(I)].Node);
    IKexNode* Right = B->GetRightParam();
    LUMEN_ASSERT(Right != nullptr, "child node");
    ReadSubtree(Right, T);
    T.Records[size_t(I)].End = int32_t(T.Records.size());
  }
}

void ReadNode(IKexNode* N, TZestTree& T) {
  T.Clear();
  ReadSubtree(N, T);
}

// Storage of the trees read node by node, kept per thread and reused from
// one translation to the next. A long expression's goes with it: what the
// pool keeps stays the size of usual expressions, each array below the size
// from which the heap maps memory of its own.
class TZestTreeBuffer {
  static constexpr size_t KeptRecords = 4096;
public:
  TZestTreeBuffer() {
    std::vector<TZestTree>& P = Pool();
    if (!P.empty()) {
      FTree = std::move(P.back());
      P.pop_back();
    }
  }
  ~TZestTreeBuffer() {
    std::vector<TZestTree>& P = Pool();
    if (P.size() < P.capacity() && FTree.Records.capacity() <= KeptRecords &&
        FTree.Objects.capacity() <= KeptRecords && FTree.Tokens.capacity() <= 16 * KeptRecords)
      P.push_back(std::move(FTree));
  }
  TZestTree& Tree() { return FTree; }

private:
  static std::vector<TZestTree>& Pool() {
    thread_local std::vector<TZestTree> P = [] {
      std::vector<TZestTree> V;
      V.reserve(4);  // never grows: a full pool lets a buffer go
      return V;
    }();
    return P;
  }
  TZestTree FTree;
};

}  // namespace

// Learnt once per context.
struct TZestTransferCache {
  struct TCondition {
    Ref<IKexParser> Parser;
    // What writing it reads of the context besides the schemas and the
    // tables: the names it looks up among the variables and the calls it
    // looks up among the script's own functions. Nested: it holds a
    // statistic of its own (or a token that may be one), which depends on
    // more, so a statistic with it is written afresh every time.
    // Numbered: a name of it may be an alias of the form MT_n, which
    // resolves differently for one alias number than for the others.
    bool Noted = false;
    bool Nested = false;
    bool Numbered = false;
    std::vector<std::string> Names, Calls;
    // Levels the walk recurses through in it; 0 until first written.
    int32_t Levels = 0;
  };
  // A statistic as it was written once, whatever its alias number: valid
  // while the statistic's table, its condition and what the condition
  // looked up are still the same. Its text is a pattern with AliasMark
  // where the alias number goes (in MT_n and each MT_n_Join_m), and comes
  // out the same as a statistic written whole under any number but for
  // those digits: the pattern is written once with the mark for a number
  // and checked against the text written whole. Whole: no pattern holds,
  // the statistic is written whole every time.
  struct TStatistic {
    std::string Name;
    Ref<IVelaTableSchema> Table;
    const std::string* Condition = nullptr;  // the key of Parsed in Conditions; nil: none
    const TCondition* Parsed = nullptr;
    // What the condition's look-ups gave (see LookupStates).
    std::string States;
    std::string Text;
    std::vector<uint32_t> Marks;  // where Text holds the mark
    // The text under the number it was last written with (-1: none yet);
    // a statistic mostly comes again under the same number.
    int32_t LastNumber = -1;
    std::string LastText;
    // What it added to the referenced fields, each name followed by a 0.
    std::string Fields;
    bool Whole = false;
  };
  // A name looked up in a table: the field (nil when there is none) and,
  // for a foreign key, the key and its master table.
  struct TField {
    Ref<IVelaFieldSchema> Field;
    Ref<IVelaForeignKeyFieldSchema> Fk;
    Ref<IVelaTableSchema> Master;
    // Of a foreign key with a master: what a join along it writes.
    std::string KeyField, MasterName, MasterKey;
    bool Required = false;
  };
  struct TTableFields {
    Ref<IVelaTableSchema> Table;  // holds the key alive
    std::string SqlName;          // the name as the text writes it
    // The names looked up, by name: an open-addressed index of their hashes
    // and places. A table may have thousands of fields, and a statistic
    // mostly names a field that was not asked for since long: a look-up
    // reads one slot and the field, where a table of nodes reads a bucket
    // and two nodes one after another.
    using TName = std::pair<std::string, TField>;
    struct TSlot {
      size_t Hash;
      TName* Name;  // nil: free
    };
    std::deque<TName> Names;   // never moves what it holds
    std::vector<TSlot> Slots;  // a power of two of them, at most half taken
  };
  std::unordered_map<std::string, TCondition> Conditions;
  std::unordered_map<const IVelaTableSchema*, TTableFields> Fields;
  TTableFields* LastTable = nullptr;  // of Fields, the one asked last
  // Tables of the model by name (nil: no such table), for the model below.
  const IVelaModel* Model = nullptr;
  TZestNameMap<Ref<IVelaTableSchema>> ModelTables;
  // Master paths of the current or the second table written as sub-queries,
  // by table, model, alias and path; Key is the buffer a key is built in.
  std::unordered_map<std::string, std::string> Paths;
  std::string Key;
  // Statistics of the outermost level by token, outer table and alias and
  // model (see StatisticKey); StatisticKey is the buffer their keys are
  // built in. A statistic is remembered when it comes a second time: Seen
  // holds the keys that came (see SeenNote). Marking: a
  // statistic is being written as a pattern, its aliases holding AliasMark
  // for their number.
  std::unordered_map<std::string, TStatistic> Statistics;
  std::string StatisticKey;
  // A key that came, and the text it was written whole with at first:
  // its hash and length and the alias number (-1: none was written).
  // And the statistic remembered under the key, if any: most look-ups
  // of a remembered statistic find it here, one slot away.
  struct TSeen {
    size_t Held;  // the key's hash, odd; 0 for a free slot
    size_t TextHash;
    uint32_t TextLength;
    int32_t Number;
    std::pair<const std::string, TStatistic>* Known;
  };
  std::vector<TSeen> Seen;  // open-addressed
  size_t SeenCount = 0;
  bool Marking = false;
};

namespace {

TZestTransferCache& CacheOf(TZestTransferContext& C) {
  if (!C.Cache) C.Cache = std::make_shared<TZestTransferCache>();
  return *C.Cache;
}

// What a binary operator writes once its left operand is written.
enum TBinaryRest : uint8_t { brWritten, brInfix, brRounded, brBitAnd, brBitOr, brIsNull, brIsNotNull, brDiv, brMod };

// One translation over one tree; every writer appends to Out.
struct TWalk {
  TWalk(TZestTransferContext& Context, const TZestTree& Tree) : C(Context), T(Tree) {}
  TZestTransferContext& C;
  const TZestTree& T;
  // The operators of left spines being written (see Node), innermost last.
  struct TSpineStep {
    int32_t N;
    TBinaryRest Rest;
    uint8_t Wrap;
    bool WrapLeft;
  };
  // A walk is made per expression and most spines are short: the first
  // steps live in the walk itself, so a walk allocates nothing for them.
  class TSpine {
  public:
    size_t size() const { return FSize; }
    void push_back(const TSpineStep& S) {
      if (FSize < std::size(FInline)) FInline[FSize] = S;
      else FMore.push_back(S);
      ++FSize;
    }
    const TSpineStep& back() const { return FSize <= std::size(FInline) ? FInline[FSize - 1] : FMore.back(); }
    void pop_back() {
      if (FSize > std::size(FInline)) FMore.pop_back();
      --FSize;
    }
    void resize(size_t Size) {
      while (FSize > Size) pop_back();
    }

  private:
    TSpineStep FInline[16];
    std::vector<TSpineStep> FMore;
    size_t FSize = 0;
  };
  TSpine Spine;

  const TZestNode& operator[](int32_t N) const { return T.Records[size_t(N)]; }
  std::string_view Token(const TZestNode& V) const { return T.Token(V); }
  std::string_view Token(int32_t N) const { return T.Token(T.Records[size_t(N)]); }
  // The objects behind a record of the walk's tree.
  const TKexNodeObjects& Objects(const TZestNode& V) const { return T.Object(size_t(&V - T.Records.data())); }
  IKexNode* NodeOf(const TZestNode& V) const { return Objects(V).Node; }
  std::string TokenText(int32_t N) const { return std::string(Token(N)); }
  int32_t Child(int32_t N, int32_t I) const {
    int32_t K = N + 1;
    while (I-- > 0) K = T.Records[size_t(K)].End;
    return K;
  }
  void Node(int32_t N, int32_t Mode, std::string& Out, bool ParamOnly = false);
  void Operand(int32_t Parent, uint8_t ParentPriority, int32_t Child, std::string& Out);
  void Operand(int32_t Parent, int32_t Child, std::string& Out) { Operand(Parent, (*this)[Parent].Priority, Child, Out); }
  std::string OperandText(int32_t Parent, int32_t Child) {
    std::string S;
    Operand(Parent, Child, S);
    return S;
  }
  // Writes what comes before the left operand, or the whole operator
  // (brWritten), and answers what follows the left operand.
  TBinaryRest BinaryHead(int32_t N, std::string& Out);
  void BinaryRest(int32_t N, TBinaryRest Rest, std::string& Out);
  void FunctionCall(int32_t N, std::string& Out);
  void Leaf(int32_t N, bool ParamOnly, std::string& Out);
  // Writes a node that is no binary operator.
  void WriteOther(int32_t N, const TZestNode& V, bool ParamOnly, std::string& Out);
  bool IsBitValued(int32_t N) const;
  bool IsNotNull(int32_t N) const;
};

// ---------------------------------------------------------------------------
// Transfers

// Writes node N (a call, or a binary operator) of W's tree.
using TWriter = void (*)(TWalk& W, int32_t N, std::string& Out);

class TZestTableTransfer : public TZestFunctionTransfer {
public:
  TZestTableTransfer(TWriter F, TWriter B) : FFunc(F), FBinary(B) {}
  void TransferFunction(IKexFunctionNode* Node, TZestTransferContext& C, std::string& Text) const override {
    Write(FFunc, Node, C, Text);
  }
  void TransferBinaryOperator(IKexBinaryOperatorNode* Node, TZestTransferContext& C,
                              std::string& Text) const override {
    Write(FBinary, Node, C, Text);
  }
  TWriter Func() const { return FFunc; }
  TWriter Binary() const { return FBinary; }

private:
  static void Write(TWriter F, IKexNode* Node, TZestTransferContext& C, std::string& Text) {
    Text.clear();
    if (!F) return;
    TZestTreeBuffer Buffer;
    TZestTree& T = Buffer.Tree();
    ReadNode(Node, T);
    TWalk W{C, T};
    F(W, 0, Text);
  }
  TWriter FFunc;
  TWriter FBinary;
};

int32_t Param(TWalk& W, int32_t N, int32_t I) {
  if (I >= W[N].ParamCount) Fail(W.C, Format("函数[%s]参数个数不匹配", W.TokenText(N).c_str()));
  return W.Child(N, I);
}

void P(TWalk& W, int32_t N, int32_t I, int32_t Mode, std::string& Out) { W.Node(Param(W, N, I), Mode, Out); }

// Where a parameter's text stands in Out, to be written once more.
struct TSpan {
  size_t Start, Length;
};
TSpan PSpan(TWalk& W, int32_t N, int32_t I, int32_t Mode, std::string& Out) {
  const size_t Start = Out.size();
  P(W, N, I, Mode, Out);
  return {Start, Out.size() - Start};
}
void Again(std::string& Out, TSpan S) { Out.append(Out, S.Start, S.Length); }

std::string PText(TWalk& W, int32_t N, int32_t I, int32_t Mode) {
  std::string S;
  P(W, N, I, Mode, S);
  return S;
}

// A parameter's own constant value, not translated.
const TZestNode& ConstParam(TWalk& W, int32_t N, int32_t I) {
  const TZestNode& V = W[Param(W, N, I)];
  if (V.NodeType != ntConst || (V.Flags & knfNullConst))
    Fail(W.C, Format("函数[%s]的第%d个参数必须是常量", W.TokenText(N).c_str(), I + 1));
  return V;
}
// A constant's value read from its token, where the token is one literal
// as the engine reads it; that saves a call into the node, whose object is
// mostly far from the tree's table. Anything else (a constant the engine
// made up, a literal of another form) is left to the node.
//
// A text between single quotes, each quote inside doubled; Value gets it
// without the quotes around and with each doubled one single.
bool QuotedLiteral(std::string_view Tok, std::string& Value) {
  if (Tok.size() < 2 || Tok.front() != '\'' || Tok.back() != '\'') return false;
  const std::string_view Inner = Tok.substr(1, Tok.size() - 2);
  for (size_t I = 0; I < Inner.size(); ++I) {
    if (Inner[I] == '\'') {
      if (I + 1 >= Inner.size() || Inner[I + 1] != '\'') return false;
      ++I;
    }
    Value += Inner[I];
  }
  return true;
}
// Decimal digits without a leading zero, short enough for an int32_t.
bool PlainInteger(std::string_view Tok) {
  if (Tok.empty() || Tok.size() > 9 || (Tok[0] == '0' && Tok.size() > 1)) return false;
  for (char Ch : Tok)
    if (Ch < '0' || Ch > '9') return false;
  return true;
}

std::string R(TWalk& W, int32_t N, int32_t I) {
  const TZestNode& V = ConstParam(W, N, I);
  std::string Value;
  if (V.DataType == edtString && QuotedLiteral(W.Token(V), Value)) return Value;
  return W.NodeOf(V)->GetAsString();
}
int32_t RInt(TWalk& W, int32_t N, int32_t I) {
  const TZestNode& V = ConstParam(W, N, I);
  if (!IsIntegerType(V.DataType) && V.DataType != edtInt64)
    Fail(W.C, Format("函数[%s]的第%d个参数必须是整数", W.TokenText(N).c_str(), I + 1));
  const std::string_view Tok = W.Token(V);
  if (V.DataType == edtInteger && PlainInteger(Tok)) {
    int32_t Value = 0;
    std::from_chars(Tok.data(), Tok.data() + Tok.size(), Value);
    return Value;
  }
  return W.NodeOf(V)->GetAsInteger();
}

void JoinParams(TWalk& W, int32_t N, int32_t Mode, const char* Sep, std::string& Out) {
  for (int32_t I = 0, K = N + 1; I < W[N].ParamCount; ++I, K = W[K].End) {
    if (I) Out += Sep;
    W.Node(K, Mode, Out);
  }
}

#define ONE(Name, Pre, Post, Mode)                        \
  void Name(TWalk& W, int32_t N, std::string& Out) {      \
    const int32_t A = Param(W, N, 0);                     \
    Out += Pre;                                           \
    W.Node(A, Mode, Out);                                 \
    Out += Post;                                          \
  }
#define TWO(Name, Pre, Mid, Post, Mode)                   \
  void Name(TWalk& W, int32_t N, std::string& Out) {      \
    const int32_t A = Param(W, N, 0), B = Param(W, N, 1); \
    Out += Pre;                                           \
    W.Node(A, Mode, Out);                                 \
    Out += Mid;                                           \
    W.Node(B, Mode, Out);                                 \
    Out += Post;                                          \
  }
// The count before the date.
#define INC(Name, Unit)                                   \
  void Name(TWalk& W, int32_t N, std::string& Out) {      \
    const std::string D = PText(W, N, 0, ztmPlain);       \
    const int32_t B = Param(W, N, 1);                     \
    Out += "DATEADD(" Unit ", ";                          \
    W.Node(B, ztmPlain, Out);                             \
    Out += ", ";                                          \
    Out += D;                                             \
    Out += ')';                                           \
  }
#define NULLOR(Name, Op)                                   \
  void Name(TWalk& W, int32_t N, std::string& Out) {       \
    Out += "((";                                           \
    const TSpan A = PSpan(W, N, 0, ztmValue, Out);         \
    Out += " IS NULL) OR (";                               \
    Again(Out, A);                                         \
    Out += " " Op " ";                                     \
    P(W, N, 1, ztmValue, Out);                             \
    Out += "))";                                           \
  }
#define FIXED(Name, Text) \
  void Name(TWalk&, int32_t, std::string& Out) { Out += Text; }

void IIF(TWalk& W, int32_t N, std::string& Out) {
  const int32_t Count = W[N].ParamCount;
  Out += "CASE WHEN ";
  P(W, N, 0, ztmCondition, Out);
  for (int32_t I = 1, K = W[Param(W, N, 0)].End; I < Count; ++I, K = W[K].End) {
    if (I % 2 == 1) {
      Out += " THEN ";
      W.Node(K, ztmValue, Out);
    } else if (I < Count - 1) {
      Out += " WHEN ";
      W.Node(K, ztmCondition, Out);
    } else {
      Out += " ELSE ";
      W.Node(K, ztmValue, Out);
    }
  }
  Out += " END";
}
TWO(Pos, "CHARINDEX(CAST(", " AS VARCHAR(255)), ", ", 1)", ztmPlain)
void Copy(TWalk& W, int32_t N, std::string& Out) {
  const int32_t A = Param(W, N, 0), B = Param(W, N, 1), L = Param(W, N, 2);
  Out += "SUBSTRING(";
  W.Node(A, ztmPlain, Out);
  Out += ", ";
  W.Node(B, ztmPlain, Out);
  Out += ", ";
  W.Node(L, ztmPlain, Out);
  Out += ')';
}
ONE(Length, "LEN(", ")", ztmPlain)
ONE(UpperCaseT, "UPPER(", ")", ztmPlain)
ONE(LowerCaseT, "LOWER(", ")", ztmPlain)
void MaxMin(TWalk& W, int32_t N, std::string& Out, bool IsMax) {
  if (W[N].ParamCount == 1) {
    Out += IsMax ? "MAX(" : "MIN(";
    P(W, N, 0, ztmPlain, Out);
    Out += ')';
  } else if (W[N].ParamCount == 2) {
    Out += "CASE WHEN ";
    const TSpan A = PSpan(W, N, 0, ztmPlain, Out);
    Out += IsMax ? " >= " : " <= ";
    const TSpan B = PSpan(W, N, 1, ztmPlain, Out);
    Out += " THEN ";
    Again(Out, A);
    Out += " ELSE ";
    Again(Out, B);
    Out += " END";
  } else {
    RaiseZestError(IsMax ? "MAX函数参数错误" : "MIN函数参数错误", 1);
  }
}
void Max(TWalk& W, int32_t N, std::string& Out) { MaxMin(W, N, Out, true); }
void Min(TWalk& W, int32_t N, std::string& Out) { MaxMin(W, N, Out, false); }

void Div(TWalk& W, int32_t N, std::string& Out) {
  Out += "CONVERT(INT, ";
  W.Operand(N, N + 1, Out);
  Out += '/';
  W.Operand(N, W[N + 1].End, Out);
  Out += ')';
}
// In parentheses: "%" binds as tightly as "*", so "c * (a Mod b)" must not
// come out as "c * a % b".
void Mod(TWalk& W, int32_t N, std::string& Out) {
  Out += '(';
  W.Operand(N, N + 1, Out);
  Out += " % ";
  W.Operand(N, W[N + 1].End, Out);
  Out += ')';
}
TWO(IdentityT, "IDENTITY(INT, ", ", ", ")", ztmPlain)
ONE(ObjectID, "OBJECT_ID(", ")", ztmPlain)
ONE(CastBoolean, "CAST(", " AS BIT)", ztmValue)
ONE(CastCurrency, "CAST(", " AS MONEY)", ztmValue)
ONE(CastDatetime, "CAST(", " AS DATETIME)", ztmValue)
void CastDecimal(TWalk& W, int32_t N, std::string& Out) {
  Out += "CAST(";
  P(W, N, 0, ztmValue, Out);
  Out += " AS DECIMAL(18, ";
  Out += W[N].ParamCount >= 2 ? std::to_string(RInt(W, N, 1)) : "0";
  Out += "))";
}
ONE(CastFloat, "CAST(", " AS FLOAT)", ztmValue)
void CastInteger(TWalk& W, int32_t N, std::string& Out) {
  Out += "CAST(";
  P(W, N, 0, ztmValue, Out);
  const char* Type = "INT";
  if (W[N].ParamCount >= 2) {
    const int32_t Size = RInt(W, N, 1);
    switch (Size) {
      case 0: case 4: Type = "INT"; break;
      case 1: Type = "TINYINT"; break;
      case 2: Type = "SMALLINT"; break;
      case 8: Type = "BIGINT"; break;
      default: RaiseZestErrorFmt(1, "CastInteger函数的第二个参数[%d]非法", Size);
    }
  }
  Out += " AS ";
  Out += Type;
  Out += ')';
}
void CastString(TWalk& W, int32_t N, std::string& Out) {
  Out += "CAST(";
  P(W, N, 0, ztmValue, Out);
  Out += " AS VARCHAR(";
  Out += W[N].ParamCount >= 2 ? std::to_string(RInt(W, N, 1)) : "255";
  Out += "))";
}
ONE(IntToStr, "CAST(", " AS VARCHAR(255))", ztmPlain)
void Coalesce(TWalk& W, int32_t N, std::string& Out) {
  Out += "COALESCE(";
  JoinParams(W, N, ztmValue, ", ", Out);
  Out += ')';
}
void TableExists(TWalk& W, int32_t N, std::string& Out) {
  const std::string Name = R(W, N, 0);
  Out += "(OBJECT_ID(";
  AppendLiteral(Out, !Name.empty() && Name[0] == '#' ? "TEMPDB.." + Name : Name);
  Out += ") IS NOT NULL)";
}
void ViewExists(TWalk& W, int32_t N, std::string& Out) {
  Out += "(OBJECT_ID(" + QuoteLiteral(R(W, N, 0)) + ") IS NOT NULL)";
}
void IndexExists(TWalk& W, int32_t N, std::string& Out) {
  Out += "EXISTS(SELECT top 1 name FROM sysindexes WHERE name = " + QuoteLiteral(R(W, N, 0)) + ")";
}
void CursorExists(TWalk& W, int32_t N, std::string& Out) {
  Out += "CURSOR_STATUS('global', " + QuoteLiteral(R(W, N, 0)) + ") <> -3";
}
void ObjectExists(TWalk& W, int32_t N, std::string& Out) {
  Out += "OBJECT_ID (N" + QuoteLiteral(R(W, N, 0)) + ") IS NOT NULL";
}
void FieldExists(TWalk& W, int32_t N, std::string& Out) {
  const std::string Table = R(W, N, 0), Field = R(W, N, 1);
  Out += "EXISTS(SELECT 1 FROM SYS.COLUMNS AS C  JOIN SYS.OBJECTS AS O  ON C.OBJECT_ID = O.OBJECT_ID  WHERE O.NAME = " +
         QuoteLiteral(Table) + " AND C.NAME = " + QuoteLiteral(Field) + ")";
}
FIXED(Today, "DATEADD(DAY, 0, DATEDIFF(DAY, 0, GETDATE()))")
FIXED(Now, "GETDATE()")
ONE(YearOf, "YEAR(", ")", ztmPlain)
ONE(MonthOf, "MONTH(", ")", ztmPlain)
ONE(DayOf, "DAY(", ")", ztmPlain)
ONE(HourOf, "DATEPART(HH, ", ")", ztmPlain)
ONE(MinuteOf, "DATEPART(MI, ", ")", ztmPlain)
ONE(SecondOf, "DATEPART(SS, ", ")", ztmPlain)
void EncodeDate(TWalk& W, int32_t N, std::string& Out) {
  const std::string Y = PText(W, N, 0, ztmPlain), M = PText(W, N, 1, ztmPlain), D = PText(W, N, 2, ztmPlain);
  Out += "DATEADD(DAY, " + D + "-DAY(0), DATEADD(MONTH, " + M + "-MONTH(0), DATEADD(YEAR, " + Y + "-YEAR(0), 0)))";
}
TWO(YearsBetween, "DATEDIFF(YEAR, ", ", ", ")", ztmPlain)
TWO(MonthsBetween, "DATEDIFF(MONTH, ", ", ", ")", ztmPlain)
TWO(DaysBetween, "DATEDIFF(DAY, ", ", ", ")", ztmPlain)
TWO(WeeksBetween, "DATEDIFF(WEEK, ", ", ", ")", ztmPlain)
TWO(HoursBetween, "DATEDIFF(HOUR, ", ", ", ")", ztmPlain)
TWO(MinutesBetween, "DATEDIFF(MINUTE, ", ", ", ")", ztmPlain)
TWO(SecondsBetween, "DATEDIFF(SECOND, ", ", ", ")", ztmPlain)
TWO(MilliSecondsBetween, "DATEDIFF(MILLISECOND, ", ", ", ")", ztmPlain)
INC(IncYear, "YEAR")
INC(IncMonth, "MONTH")
INC(IncDay, "DAY")
INC(IncHour, "HOUR")
INC(IncMinute, "MINUTE")
INC(IncSecond, "SECOND")
ONE(DayOfWeek, "DATEPART(DW, ", ")", ztmPlain)
ONE(IsNullT, "(", ") IS NULL", ztmPlain)
void Rand(TWalk& W, int32_t N, std::string& Out) {
  if (W[N].ParamCount == 0) {
    Out += "RAND()";
  } else if (W[N].ParamCount == 1) {
    Out += "RAND(";
    P(W, N, 0, ztmPlain, Out);
    Out += ')';
  } else {
    RaiseZestError("Rand函数参数个数不匹配", 1);
  }
}
ONE(Round, "Round(", ", 0)", ztmPlain)
TWO(FRound, "Round(", ", ", ")", ztmPlain)
NULLOR(NullOrEqual, "=")
NULLOR(NullOrNotEqual, "<>")
NULLOR(NullOrGreaterThan, ">")
NULLOR(NullOrGreaterEqual, ">=")
NULLOR(NullOrLessThan, "<")
NULLOR(NullOrLessEqual, "<=")
void IsSubStr(TWalk& W, int32_t N, std::string& Out) {
  const int32_t A = Param(W, N, 0), B = Param(W, N, 1);
  Out += "(CHARINDEX(";
  W.Node(A, ztmPlain, Out);
  Out += ", ";
  W.Node(B, ztmPlain, Out);
  Out += ", 1) > 0)";
}
void ContainText(TWalk& W, int32_t N, std::string& Out) {
  const std::string A = PText(W, N, 0, ztmPlain), B = PText(W, N, 1, ztmPlain);
  Out += "(CHARINDEX(" + B + ", " + A + ", 1) > 0)";
}
void NullOrIsSubstr(TWalk& W, int32_t N, std::string& Out) {
  if (IsNullConst(W[Param(W, N, 0)])) {
    Out += "1=1";
    return;
  }
  Out += "((";
  const TSpan A = PSpan(W, N, 0, ztmPlain, Out);
  Out += " IS NULL) OR (CHARINDEX(";
  Again(Out, A);
  Out += ", ";
  P(W, N, 1, ztmPlain, Out);
  Out += ", 1) > 0))";
}
void NullOrContainText(TWalk& W, int32_t N, std::string& Out) {
  if (IsNullConst(W[Param(W, N, 0)])) {
    Out += "1=1";
    return;
  }
  Out += "((";
  const TSpan A = PSpan(W, N, 0, ztmPlain, Out);
  Out += " IS NULL) OR (CHARINDEX(";
  P(W, N, 1, ztmPlain, Out);
  Out += ", ";
  Again(Out, A);
  Out += ", 1) > 0))";
}
void NullOrIn(TWalk& W, int32_t N, std::string& Out, bool Negate) {
  Out += "((";
  const TSpan A = PSpan(W, N, 0, ztmValue, Out);
  Out += Negate ? " IS NULL) OR NOT (" : " IS NULL) OR (";
  Again(Out, A);
  Out += " IN ";
  P(W, N, 1, ztmValue, Out);
  Out += "))";
}
void NullOrInList(TWalk& W, int32_t N, std::string& Out) { NullOrIn(W, N, Out, false); }
void NullOrNotInList(TWalk& W, int32_t N, std::string& Out) { NullOrIn(W, N, Out, true); }
void Include(TWalk& W, int32_t N, std::string& Out, bool Negate) {
  const TZestNode& List = W[Param(W, N, 0)];
  if (List.DataType == edtNull || List.DataType == edtNullList) {
    Out += "(1=1)";
    return;
  }
  // The list is written first, the value second, as they stand.
  const std::string L = PText(W, N, 0, ztmValue);
  const bool Const = IsConstList(List);
  if (!Const && W.C.IsDeclaredVariable(W.Token(List))) {
    Out += "(NOT EXISTS(SELECT TOP 1 * FROM ";
    Out += W.Token(List);
    Out += ") OR ";
  } else if (!Const) {
    Out += "(NOT EXISTS(";
    Out += L;
    Out += ") OR ";
  }
  Out += Negate ? "NOT (" : "(";
  P(W, N, 1, ztmValue, Out);
  Out += " IN ";
  Out += L;
  Out += ')';
  if (!Const) Out += ')';
}
void NullOrInclude(TWalk& W, int32_t N, std::string& Out) { Include(W, N, Out, false); }
void NullOrNotInclude(TWalk& W, int32_t N, std::string& Out) { Include(W, N, Out, true); }
void List(TWalk& W, int32_t N, std::string& Out) {
  if (W[N].ParamCount == 0) {
    Out += "(NULL)";
    return;
  }
  Out += '(';
  JoinParams(W, N, ztmValue, ",", Out);
  Out += ')';
}
ONE(Average, "AVG(", ")", ztmPlain)
FIXED(RowCount, "@@ROWCOUNT")
FIXED(FetchStatus, "@@FETCH_STATUS")

bool IsPlainName(std::string_view S) {
  if (S.empty() || (S[0] >= '0' && S[0] <= '9')) return false;
  for (char Ch : S)
    if (!IsNameChar((unsigned char)Ch) && (unsigned char)Ch < 0x80) return false;
  return true;
}

// The order items are names only: the text goes into the statement as
// code, so anything else could end the call.
void RowNumber(TWalk& W, int32_t N, std::string& Out) {
  TZestTransferContext& C = W.C;
  const std::string Fields = R(W, N, 0);
  std::string Items;
  size_t Start = 0;
  for (;;) {
    const size_t Comma = Fields.find(',', Start);
    const std::string Item = Trim(std::string_view(Fields).substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start));
    const size_t Dot = Item.find('.');
    std::string Item2;
    if (Dot == std::string::npos && IsPlainName(Item)) {
      Item2 = C.MainAlias.empty() ? QuoteReservedName(Item) : QuoteReservedName(C.MainAlias) + "." + QuoteReservedName(Item);
    } else if (Dot != std::string::npos && Item.find('.', Dot + 1) == std::string::npos &&
               IsPlainName(std::string_view(Item).substr(0, Dot)) && IsPlainName(std::string_view(Item).substr(Dot + 1))) {
      Item2 = QuoteReservedName(Item.substr(0, Dot)) + "." + QuoteReservedName(Item.substr(Dot + 1));
    } else {
      RaiseZestErrorFmt(C.Position, "RowNumber函数的排序字段[%s]非法", Item.c_str());
    }
    if (!Items.empty()) Items += ",";
    Items += Item2;
    if (Comma == std::string::npos) break;
    Start = Comma + 1;
  }
  Out += "ROW_NUMBER() OVER(Order By " + Items + ")";
}
ONE(Ceil, "Ceiling(", ")", ztmPlain)

struct TRegistration {
  const char* Name;
  TWriter Func;
  TWriter Binary;
};

const TRegistration Registrations[] = {
    {"IIF", IIF, nullptr}, {"Pos", Pos, nullptr}, {"Copy", Copy, nullptr}, {"Length", Length, nullptr},
    {"UpperCase", UpperCaseT, nullptr}, {"LowerCase", LowerCaseT, nullptr}, {"Max", Max, nullptr},
    {"Min", Min, nullptr}, {"Div", nullptr, Div}, {"Mod", nullptr, Mod}, {"Identity", IdentityT, nullptr},
    {"ObjectID", ObjectID, nullptr}, {"CastBoolean", CastBoolean, nullptr}, {"CastCurrency", CastCurrency, nullptr},
    {"CastDatetime", CastDatetime, nullptr}, {"CastDecimal", CastDecimal, nullptr}, {"CastFloat", CastFloat, nullptr},
    {"CastInteger", CastInteger, nullptr}, {"CastString", CastString, nullptr}, {"IntToStr", IntToStr, nullptr},
    {"Coalesce", Coalesce, nullptr}, {"TableExists", TableExists, nullptr}, {"ViewExists", ViewExists, nullptr},
    {"IndexExists", IndexExists, nullptr}, {"CursorExists", CursorExists, nullptr},
    {"FunctionExists", ObjectExists, nullptr}, {"ProcedureExists", ObjectExists, nullptr},
    {"FieldExists", FieldExists, nullptr}, {"Today", Today, nullptr}, {"Now", Now, nullptr},
    {"YearOf", YearOf, nullptr}, {"MonthOf", MonthOf, nullptr}, {"DayOf", DayOf, nullptr},
    {"HourOf", HourOf, nullptr}, {"MinuteOf", MinuteOf, nullptr}, {"SecondOf", SecondOf, nullptr},
    {"EncodeDate", EncodeDate, nullptr}, {"YearsBetween", YearsBetween, nullptr},
    {"MonthsBetween", MonthsBetween, nullptr}, {"DaysBetween", DaysBetween, nullptr},
    {"WeeksBetween", WeeksBetween, nullptr}, {"HoursBetween", HoursBetween, nullptr},
    {"MinutesBetween", MinutesBetween, nullptr}, {"SecondsBetween", SecondsBetween, nullptr},
    {"MilliSecondsBetween", MilliSecondsBetween, nullptr}, {"IncYear", IncYear, nullptr},
    {"IncMonth", IncMonth, nullptr}, {"IncDay", IncDay, nullptr}, {"IncHour", IncHour, nullptr},
    {"IncMinute", IncMinute, nullptr}, {"IncSecond", IncSecond, nullptr}, {"DayOfWeek", DayOfWeek, nullptr},
    {"IsNull", IsNullT, nullptr}, {"Rand", Rand, nullptr}, {"Round", Round, nullptr}, {"FRound", FRound, nullptr},
    {"NullOrEqual", NullOrEqual, nullptr}, {"NullOrNotEqual", NullOrNotEqual, nullptr},
    {"NullOrGreaterThan", NullOrGreaterThan, nullptr}, {"NullOrGreaterEqual", NullOrGreaterEqual, nullptr},
    {"NullOrLessThan", NullOrLessThan, nullptr}, {"NullOrLessEqual", NullOrLessEqual, nullptr},
    {"IsSubStr", IsSubStr, nullptr}, {"ContainText", ContainText, nullptr},
    {"NullOrIsSubstr", NullOrIsSubstr, nullptr}, {"NullOrContainText", NullOrContainText, nullptr},
    {"NullOrInList", NullOrInList, nullptr}, {"NullOrNotInList", NullOrNotInList, nullptr},
    {"NullOrInclude", NullOrInclude, nullptr}, {"NullOrNotInclude", NullOrNotInclude, nullptr},
    {"List", List, nullptr}, {"Average", Average, nullptr}, {"RowCount", RowCount, nullptr},
    {"FetchStatus", FetchStatus, nullptr}, {"RowNumber", RowNumber, nullptr}, {"Ceil", Ceil, nullptr},
};

// ---------------------------------------------------------------------------
// The walk

const TZestTableTransfer* TransferOf(const TWalk& W, const TZestNode& V) {
  // None of the engine's own operators but Div and Mod has a transfer.
  if (V.Operator != kopNone && V.Operator != kopIntDiv && V.Operator != kopMod) return nullptr;
  // The one registry holds table transfers only; the walk looks them up in
  // an index of its own, made from the registry once. Every call of a text
  // asks it, so it is sorted by length, first and last letter, which
  // mostly leave a single name to compare, without hashing the whole name.
  struct TEntry {
    std::string_view Name;
    const TZestTableTransfer* Transfer;
  };
  using TIndex = std::array<std::vector<TEntry>, 256>;
  static auto Slot = [](std::string_view Name) {
    return size_t(Name.size() * 7 + size_t((unsigned char)Name.front() | 0x20) * 3 +
                  size_t((unsigned char)Name.back() | 0x20)) & 255;
  };
  static const TIndex* const Index = [] {
    const TZestFuncionClassCenter& Center = ZestFunctionClassCenter();
    auto* I = new TIndex;
    for (const std::string& Name : Center.Names())
      (*I)[Slot(Name)].push_back({Name, static_cast<const TZestTableTransfer*>(Center.Find(Name))});
    return I;
  }();
  const std::string_view Tok = W.Token(V);
  if (Tok.empty()) return nullptr;
  for (const TEntry& E : (*Index)[Slot(Tok)])
    if (E.Name.size() == Tok.size() && SameText(E.Name, Tok)) return E.Transfer;
  return nullptr;
}

std::string FunctionCatalog(const TWalk& W, const TZestNode& V) {
  if (V.NodeType != ntFunction) return {};
  IKexFunction* F = W.Objects(V).Function;
  return F ? F->Catalog() : std::string();
}

// Whether ParseConditionMacroRef takes Token for an existence test (an
// unknown kind is none), without taking its names apart.
bool IsExistStatistic(std::string_view Token) {
  const size_t Open = Token.find('[');
  if (Open == std::string_view::npos || Open == 0) return false;
  const size_t Close = Token.rfind(']');
  if (Close == std::string_view::npos || Close < Open || Close + 1 >= Token.size() || Token[Close + 1] != '.')
    return false;
  return SameText(TrimView(Token.substr(Close + 2)), StatisticKinds[zskExist]);
}

bool TWalk::IsBitValued(int32_t N) const {
  const TZestNode& V = (*this)[N];
  switch (V.NodeType) {
    case ntConst: return true;
    case ntVar: return !IsExistStatistic(Token(V));
    case ntFunction:
      return SameText(Token(V), "CastBoolean") || SameText(Token(V), "IIF") || FunctionCatalog(*this, V) == ZestCustomCatalog;
    default: return false;
  }
}

// The mode an operand of an operator is written in.
int32_t OperandMode(const TZestNode& Parent, const TZestNode& Child) {
  if (!IsBooleanType(Child.DataType)) return ztmPlain;
  switch (Parent.Operator) {
    case kopEq: case kopNe: return ztmValue;
    case kopNot: case kopAnd: case kopOr: return ztmCondition;
    default: return ztmPlain;
  }
}

void TWalk::Operand(int32_t Parent, uint8_t ParentPriority, int32_t Child, std::string& Out) {
  const TZestNode& V = (*this)[Child];
  const bool Wrap = V.Priority < ParentPriority;
  if (Wrap) Out += '(';
  Node(Child, OperandMode((*this)[Parent], V), Out);
  if (Wrap) Out += ')';
}

bool TWalk::IsNotNull(int32_t N) const {
  const TZestNode& V = (*this)[N];
  return V.NodeType == ntRightParamUnaryOperator && V.Operator == kopNot && V.ParamCount == 1 &&
         (*this)[N + 1].DataType == edtNull;
}

TBinaryRest TWalk::BinaryHead(int32_t N, std::string& Out) {
  const TZestNode& V = (*this)[N];
  LUMEN_ASSERT(V.ParamCount == 2, "binary node");
  const int32_t L = N + 1, R = (*this)[L].End;
  const TZestNode& Left = (*this)[L];
  const TZestNode& Right = (*this)[R];
  auto LeftListVar = [&] { return Left.NodeType == ntVar && C.IsListVariable(Token(Left)); };
  if ((V.Operator == kopEq || V.Operator == kopNe) && Right.DataType == edtNull && LeftListVar())
    RaiseZestErrorFmt(C.Position, "列表[%s]错误，不能使用@List=Null、@List<>Null，请使用@List Is Null、@List Is Not Null",
                      std::string(Token(Left)).c_str());
  if (V.Operator == kopIs) {
    const bool IsNullTest = Right.DataType == edtNull;
    const bool IsNotNullTest = !IsNullTest && IsNotNull(R);
    if (IsNullTest || IsNotNullTest) {
      if (Left.DataType == edtNullList) {
        Out += IsNullTest ? "(1=1)" : "(1=2)";
        return brWritten;
      }
      if (IsConstList(Left)) {
        Out += IsNullTest ? "(1=2)" : "(1=1)";
        return brWritten;
      }
      if (LeftListVar()) {
        Out += "((SELECT COUNT(DATA) FROM ";
        Out += Token(Left);
        Out += IsNullTest ? ") = 0)" : ") > 0)";
        return brWritten;
      }
      // Written whole: "Not" binds looser than "Is", so the operand walk
      // would give "x IS (NOT NULL)", which the server refuses.
      Out += '(';
      return IsNullTest ? brIsNull : brIsNotNull;
    }
  }
  if (const TZestTableTransfer* Transfer = TransferOf(*this, V)) {
    // Div and Mod are operators too, and chains of them as long as any.
    const TWriter B = Transfer->Binary();
    if (B == Div) {
      Out += "CONVERT(INT, ";
      return brDiv;
    }
    if (B == Mod) {
      Out += '(';
      return brMod;
    }
    if (B) B(*this, N, Out);
    return brWritten;
  }
  const uint8_t LT = Left.DataType, RT = Right.DataType;
  TBinaryRest Rest = brInfix;  // the token itself, upper case
  if (V.Operator == kopAnd && IsIntegerType(LT) && IsIntegerType(RT)) {
    Rest = brBitAnd;
  } else if (V.Operator == kopOr && IsIntegerType(LT) && IsIntegerType(RT)) {
    Rest = brBitOr;
  } else if ((V.Operator == kopEq || V.Operator == kopGt || V.Operator == kopGe || V.Operator == kopLt ||
              V.Operator == kopLe || V.Operator == kopNe) &&
             (IsFloatType(LT) || IsFloatType(RT)) && !IsDatetimeType(LT) && !IsDatetimeType(RT)) {
    Rest = brRounded;
  }
  Out += Rest == brRounded ? std::string_view("(Round(") : std::string_view("(");
  return Rest;
}

void TWalk::BinaryRest(int32_t N, TBinaryRest Rest, std::string& Out) {
  const TZestNode& V = (*this)[N];
  switch (Rest) {
    case brIsNull: Out += " IS NULL)"; return;
    case brIsNotNull: Out += " IS NOT NULL)"; return;
    case brDiv: Out += '/'; break;
    case brMod: Out += " % "; break;
    case brBitAnd: Out += " & "; break;
    case brBitOr: Out += " | "; break;
    case brRounded:
      Out += ", 12) ";
      Out += Token(V);
      Out += " Round(";
      break;
    default:
      Out += ' ';
      AppendUpper(Out, Token(V));
      Out += ' ';
      break;
  }
  Operand(N, V.Priority, (*this)[N + 1].End, Out);
  Out += Rest == brRounded ? std::string_view(", 12))") : std::string_view(")");
}

void TWalk::FunctionCall(int32_t N, std::string& Out) {
  const TZestNode& V = (*this)[N];
  if (const TZestTableTransfer* Transfer = TransferOf(*this, V)) {
    if (TWriter F = Transfer->Func()) F(*this, N, Out);
    return;
  }
  const bool TableResult = V.DataType == edtTableValue;
  if (C.IsOwnFunction(Token(V)) || FunctionCatalog(*this, V) == ZestCustomCatalog) Out += "dbo.";
  AppendUpper(Out, Token(V));
  Out += '(';
  for (int32_t I = 0, K = N + 1; I < V.ParamCount; ++I, K = (*this)[K].End) {
    if (I) Out += ", ";
    Node(K, ztmValue, Out, TableResult);
  }
  Out += ')';
}

const char* TypedNull(std::string_view Token) {
  static const char* const Map[][2] = {
      {"NullString", "CAST(NULL AS VARCHAR(255))"}, {"NullInteger", "CAST(NULL AS INT)"},
      {"NullInt64", "CAST(NULL AS BIGINT)"},        {"NullFloat", "CAST(NULL AS FLOAT)"},
      {"NullBoolean", "CAST(NULL AS BIT)"},         {"NullDatetime", "CAST(NULL AS DATETIME)"}};
  if (Token.size() < 8 || (Token[0] != 'N' && Token[0] != 'n')) return nullptr;
  for (const auto& M : Map)
    if (SameText(Token, M[0])) return M[1];
  return nullptr;
}

// A list of integers or texts written as its token gives it, "[1, 2]" or
// "['a', 'b''c']": its items come out as they stand there. False, with
// nothing written, for any other list.
bool AppendListAsWritten(uint8_t Type, std::string_view Tok, std::string& Out) {
  if ((Type != edtIntegerList && Type != edtStringList) || Tok.size() < 3 || Tok.front() != '[' ||
      Tok.back() != ']')
    return false;
  const std::string_view Items = Tok.substr(1, Tok.size() - 2);
  const size_t Start = Out.size();
  Out += '(';
  for (size_t Pos = 0, Count = 0;; ++Count) {
    while (Pos < Items.size() && Items[Pos] == ' ') ++Pos;
    size_t End = Pos;
    if (Type == edtStringList) {
      // To the quote that ends the literal: a doubled one stays inside.
      if (End >= Items.size() || Items[End] != '\'') break;
      for (++End; End < Items.size(); ++End)
        if (Items[End] == '\'') {
          if (End + 1 < Items.size() && Items[End + 1] == '\'') ++End;
          else break;
        }
      if (End >= Items.size()) break;
      ++End;
    } else {
      while (End < Items.size() && Items[End] != ',' && Items[End] != ' ') ++End;
      if (!PlainInteger(Items.substr(Pos, End - Pos))) break;
    }
    const std::string_view Item = Items.substr(Pos, End - Pos);
    while (End < Items.size() && Items[End] == ' ') ++End;
    if (Count > 0) Out += ", ";
    Out += Item;
    if (End == Items.size()) {
      Out += ')';
      return true;
    }
    if (Items[End] != ',') break;
    Pos = End + 1;
  }
  Out.resize(Start);
  return false;
}

void AppendConstList(const TZestNode& V, const TKexNodeObjects& Objects, std::string_view Tok, std::string& Out) {
  if (AppendListAsWritten(V.DataType, Tok, Out)) return;
  // The engine's table names the items; a node read alone is asked for them.
  IKexListData* L = Objects.Items;
  Ref<IKexListData> Held;
  if (!L && Supports<IKexListData>(Objects.Node->GetData(), Held)) L = Held.get();
  const uint8_t Type = V.DataType;
  const size_t Start = Out.size();
  Out += '(';
  bool Any = false;
  if (Type != edtNullList && L) {
    for (int32_t I = 0; I < L->GetCount(); ++I) {
      if (L->GetNullValues(I)) continue;
      if (Any) Out += ", ";
      Any = true;
      switch (Type) {
        case edtIntegerList: Out += std::to_string(L->GetIntegerValues(I)); break;
        case edtFloatList: Out += FloatToStr(L->GetFloatValues(I)); break;
        case edtStringList: AppendLiteral(Out, L->GetStringValues(I)); break;
        case edtBooleanList: Out += L->GetBooleanValues(I) ? "1" : "0"; break;
        case edtDatetimeList: AppendLiteral(Out, L->GetStringValues(I)); break;
        default: LUMEN_ASSERT(false, "known list item type");
      }
    }
  }
  if (!Any) {
    Out.resize(Start);
    Out += "(NULL)";
    return;
  }
  Out += ')';
}

[[noreturn]] void BadVariable(const TZestTransferContext& C, std::string_view Token) {
  RaiseZestErrorFmt(C.Position, "非法变量%s", std::string(Token).c_str());
}

std::vector<std::string> SplitDots(std::string_view S) {
  std::vector<std::string> Parts;
  size_t Start = 0;
  for (;;) {
    const size_t Dot = S.find('.', Start);
    Parts.push_back(Trim(S.substr(Start, Dot == std::string::npos ? std::string::npos : Dot - Start)));
    if (Dot == std::string::npos) return Parts;
    Start = Dot + 1;
  }
}

using TZestField = TZestTransferCache::TField;

// Name in table T; the field is nil when T has none of that name.
TZestTransferCache::TTableFields& TableInfo(TZestTransferContext& C, const Ref<IVelaTableSchema>& T) {
  TZestTransferCache& Cache = CacheOf(C);
  // Names come in runs from one table.
  if (Cache.LastTable && Cache.LastTable->Table.get() == T.get()) return *Cache.LastTable;
  TZestTransferCache::TTableFields& Table = Cache.Fields[T.get()];
  if (!Table.Table) {
    Table.Table = T;
    Table.SqlName = QuoteReservedName(T->GetName());
  }
  Cache.LastTable = &Table;
  return Table;
}

const TZestField& FieldInfo(TZestTransferContext& C, const Ref<IVelaTableSchema>& T, std::string_view Name) {
  static const TZestField None;
  if (!T || Name.empty()) return None;
  TZestTransferCache::TTableFields& Table = TableInfo(C, T);
  using TSlot = TZestTransferCache::TTableFields::TSlot;
  const size_t Hash = TZestNameHash()(Name);
  size_t Mask = Table.Slots.size() - 1;
  size_t At = Hash & Mask;
  if (!Table.Slots.empty())
    for (;; At = (At + 1) & Mask) {
      const TSlot& Slot = Table.Slots[At];
      if (!Slot.Name) break;
      if (Slot.Hash == Hash && SameText(Slot.Name->first, Name)) return Slot.Name->second;
    }
  TZestField F;
  F.Field = T->GetFieldSchemas()->Find(std::string(Name));
  if (Supports<IVelaForeignKeyFieldSchema>(F.Field, F.Fk)) F.Master = F.Fk->GetMasterTableSchema();
  if (F.Master) {
    F.KeyField = F.Fk->GetFieldName();
    F.MasterName = F.Master->GetName();
    F.MasterKey = F.Master->GetPrimaryKey();
    if (F.MasterKey.empty()) F.MasterKey = "ID";
    F.Required = F.Fk->GetRequired();
  }
  TZestTransferCache::TTableFields::TName& Added = Table.Names.emplace_back(std::string(Name), std::move(F));
  if (2 * Table.Names.size() > Table.Slots.size()) {
    // Grown: every name gets its slot again.
    size_t Size = 64;
    while (Size < 4 * Table.Names.size()) Size *= 2;
    std::vector<TSlot> Slots(Size, TSlot{0, nullptr});
    Mask = Size - 1;
    for (TZestTransferCache::TTableFields::TName& Known : Table.Names) {
      const size_t H = TZestNameHash()(Known.first);
      size_t I = H & Mask;
      while (Slots[I].Name) I = (I + 1) & Mask;
      Slots[I] = {H, &Known};
    }
    Table.Slots = std::move(Slots);
  } else {
    Table.Slots[At] = {Hash, &Added};
  }
  return Added.second;
}

bool HasField(TZestTransferContext& C, const Ref<IVelaTableSchema>& T, std::string_view Name) {
  return bool(FieldInfo(C, T, Name).Field);
}

// The model's table of that name; nil when there is none.
const Ref<IVelaTableSchema>& ModelTable(TZestTransferContext& C, const std::string& Name) {
  static const Ref<IVelaTableSchema> None;
  if (!C.Model) return None;
  TZestTransferCache& Cache = CacheOf(C);
  if (Cache.Model != C.Model.get()) {
    Cache.ModelTables.clear();
    Cache.Model = C.Model.get();
  }
  auto It = Cache.ModelTables.find(Name);
  if (It == Cache.ModelTables.end()) {
    Ref<IVelaTable> T = C.Model->FindTable("", Name);
    It = Cache.ModelTables.emplace(Name, T ? T->GetTableSchema() : Ref<IVelaTableSchema>()).first;
  }
  return It->second;
}

// The table's name as the text writes it.
const std::string& TableSqlName(TZestTransferContext& C, const Ref<IVelaTableSchema>& T) {
  return TableInfo(C, T).SqlName;
}

// The join level of a foreign key taken from PrevAlias; made once per
// path inside one statistic.
const TZestMasterRefCompileInfo& JoinLevel(TZestTransferContext& C, const std::string& PrevAlias,
                                           const TZestField& Key, const std::string& Path) {
  for (const TZestMasterRefCompileInfo& L : *C.Joins)
    if (SameText(L.Paths.front(), Path)) return L;
  TZestMasterRefCompileInfo& L = C.Joins->emplace_back();
  L.Table = Key.MasterName;
  L.Required = Key.Required;
  L.PrevTable = PrevAlias;
  L.KeyField = Key.KeyField;
  L.MasterField = Key.MasterKey;
  L.Alias = C.JoinPrefix + std::to_string(C.Joins->size() - 1);
  L.Paths.push_back(Path);
  return L;
}

// A field path of Table: foreign keys up to the last part, which is the
// field. False when a part is not what it must be.
bool WalkPath(TZestTransferContext& C, const Ref<IVelaTableSchema>& Table, const std::vector<std::string>& Parts,
              std::vector<const TZestField*>& Keys) {
  const Ref<IVelaTableSchema>* End = &Table;
  for (size_t I = 0; I + 1 < Parts.size(); ++I) {
    const TZestField& F = FieldInfo(C, *End, Parts[I]);
    if (!F.Fk || !F.Master) return false;
    Keys.push_back(&F);
    End = &F.Master;
  }
  return HasField(C, *End, Parts.back());
}

// A field reached from the current table through master links, as one
// sub-query that the server evaluates per row.
void AppendMasterPathQuery(std::string& S, const std::vector<const TZestField*>& Keys, std::string_view Field,
                           std::string_view CurrentName) {
  const size_t N = Keys.size();
  auto Master = [&](size_t K) { AppendName(S, Keys[K]->MasterName); };
  auto Key = [&](size_t K) { AppendName(S, Keys[K]->MasterKey); };
  S += "(SELECT ";
  Master(N - 1);
  S += '.';
  AppendName(S, Field);
  S += " FROM ";
  Master(N - 1);
  bool AllRequired = true;
  for (size_t K = N - 1; K >= 1; --K) {
    AllRequired = AllRequired && Keys[K]->Required;
    S += AllRequired ? " INNER JOIN " : " LEFT JOIN ";
    Master(K - 1);
    S += " ON ";
    Master(K - 1);
    S += '.';
    AppendName(S, Keys[K]->KeyField);
    S += " = ";
    Master(K);
    S += '.';
    Key(K);
  }
  S += " WHERE ";
  Master(0);
  S += '.';
  Key(0);
  S += " = ";
  S += CurrentName;
  S += '.';
  AppendName(S, Keys[0]->KeyField);
  S += ')';
}

// An alias as a name; while a statistic is written as a pattern, its own
// aliases hold the mark for their number.
void AppendAlias(const TZestTransferContext& C, std::string& Out, std::string_view Alias) {
  if (C.Cache && C.Cache->Marking && Alias.find(AliasMark) != std::string_view::npos) AppendMarkedName(Out, Alias);
  else AppendName(Out, Alias);
}

// The alias and the field, or the field alone without an alias.
void AppendQualified(const TZestTransferContext& C, std::string& Out, std::string_view Alias,
                     std::string_view Field) {
  if (!Alias.empty()) {
    AppendAlias(C, Out, Alias);
    Out += '.';
  }
  AppendName(Out, Field);
}

void ResolveInTable(TZestTransferContext& C, std::string_view Token, std::string_view Code,
                    const Ref<IVelaTableSchema>& Table, const std::string& Alias,
                    const TZestTableRelationMap* Relations, bool UseJoins, std::string& Out) {
  // Most names are a field of the table itself.
  if (!Code.empty() && Code.find('.') == std::string::npos && TrimView(Code).size() == Code.size()) {
    if (!HasField(C, Table, Code)) BadVariable(C, Token);
    C.ReferencedFields.emplace_back(Code);
    AppendQualified(C, Out, Alias, Code);
    return;
  }
  // A path that reads the same sub-query wherever it stands is written once
  // per context.
  const bool Memo = !Relations && !(UseJoins && C.Joins);
  std::string* Key = nullptr;
  if (Memo) {
    TZestTransferCache& Cache = CacheOf(C);
    Key = &Cache.Key;
    const void* Ids[] = {Table.get(), C.Model.get()};
    Key->assign(reinterpret_cast<const char*>(Ids), sizeof(Ids));
    *Key += Alias;
    *Key += '\0';
    *Key += Code;
    auto It = Cache.Paths.find(*Key);
    if (It != Cache.Paths.end()) {
      Out += It->second;
      return;
    }
  }
  const std::vector<std::string> Parts = SplitDots(Code);
  for (const std::string& P : Parts)
    if (P.empty()) BadVariable(C, Token);
  // Alias.Field of a table of the relation map.
  if (Parts.size() == 2 && Relations) {
    auto It = Relations->find(Parts[0]);
    if (It != Relations->end()) {
      if (!HasField(C, It->second.Table, Parts[1])) BadVariable(C, Token);
      AppendQualified(C, Out, It->first, Parts[1]);
      return;
    }
  }
  std::string CurrentName;
  if (Alias.empty()) CurrentName = TableSqlName(C, Table);
  else AppendAlias(C, CurrentName, Alias);
  std::vector<const TZestField*> Keys;
  const size_t Start = Out.size();
  if (HasField(C, Table, Parts[0]) && WalkPath(C, Table, Parts, Keys)) {
    if (Keys.empty()) {
      C.ReferencedFields.push_back(Parts[0]);
      AppendQualified(C, Out, Alias, Parts[0]);
      return;
    }
    if (UseJoins && C.Joins) {
      std::string Prev = CurrentName, Path;
      for (const TZestField* K : Keys) {
        if (!Path.empty()) Path += '.';
        Path += K->KeyField;
        Prev = JoinLevel(C, Prev, *K, Path).Alias;
      }
      Out += Prev;
      Out += '.';
      AppendName(Out, Parts.back());
      return;
    }
    AppendMasterPathQuery(Out, Keys, Parts.back(), CurrentName);
  } else if (Parts.size() == 2 && C.Model && ModelTable(C, Parts[0]) && HasField(C, ModelTable(C, Parts[0]), Parts[1])) {
    // Table.Field of another table of the model.
    const Ref<IVelaTableSchema>& Other = ModelTable(C, Parts[0]);
    if (Other.get() == Table.get()) {
      Out += CurrentName;
      Out += '.';
      AppendName(Out, Parts[1]);
    } else {
      Out += "(SELECT TOP 1 ";
      AppendName(Out, Parts[1]);
      Out += " FROM ";
      Out += TableSqlName(C, Other);
      Out += ')';
    }
  } else {
    BadVariable(C, Token);
  }
  if (Memo) CacheOf(C).Paths.emplace(*Key, Out.substr(Start));
}

// The expression type of a field of the model.
uint8_t ExprTypeOfField(TVelaDataType T) {
  switch (T) {
    case dtString: case dtText: return edtString;
    case dtBoolean: return edtBoolean;
    case dtLongInt: case dtShortInt: case dtByte: case dtSmallInt: case dtWord: return edtInteger;
    case dtDouble: case dtDecimal: return edtFloat;
    case dtDateTime: return edtDatetime;
    case dtInt64: return edtInt64;
    default: return edtUnknown;
  }
}

// The type of the field a variable token names, resolved as the walk will
// resolve it (a field of the current or, after "?", the second table, a
// path through master links, Alias.Field, Table.Field); edtUnknown for
// anything else.
uint8_t FieldTypeOf(TZestTransferContext& C, const std::string& Token) {
  if (Token.empty() || Token[0] == '@' || Token[0] == ':') return edtUnknown;
  const bool Second = Token[0] == '?';
  const Ref<IVelaTableSchema>& Table = Second ? C.SecondTable : C.MainTable;
  if (!Table) return edtUnknown;
  const std::vector<std::string> Parts = SplitDots(Second ? Token.substr(1) : Token);
  for (const std::string& P : Parts)
    if (P.empty()) return edtUnknown;
  const TZestTableRelationMap* Relations = Second ? C.SecondRelations : C.Relations;
  IVelaFieldSchema* Field = nullptr;
  std::vector<const TZestField*> Keys;
  if (Parts.size() == 2 && Relations && Relations->find(Parts[0]) != Relations->end()) {
    Field = FieldInfo(C, Relations->find(Parts[0])->second.Table, Parts[1]).Field.get();
  } else if (HasField(C, Table, Parts[0]) && WalkPath(C, Table, Parts, Keys)) {
    Field = FieldInfo(C, Keys.empty() ? Table : Keys.back()->Master, Parts.back()).Field.get();
  } else if (Parts.size() == 2) {
    Field = FieldInfo(C, ModelTable(C, Parts[0]), Parts[1]).Field.get();
  }
  return Field ? ExprTypeOfField(Field->GetDataType()) : edtUnknown;
}

Ref<IVelaTableSchema> StatisticTable(TZestTransferContext& C, const std::string& Name, std::string* AliasOf) {
  if (C.Relations) {
    auto It = C.Relations->find(Name);
    if (It != C.Relations->end()) {
      if (AliasOf) *AliasOf = It->first;
      return It->second.Table;
    }
  }
  if (!C.ScriptTables.empty()) {
    auto It = C.ScriptTables.find(Name);
    if (It == C.ScriptTables.end()) It = C.ScriptTables.find("#" + Name);
    if (It != C.ScriptTables.end()) return It->second;
  }
  if (const Ref<IVelaTableSchema>& T = ModelTable(C, Name)) return T;
  if (C.MainTable && (SameText(C.MainTable->GetName(), Name) || SameText(C.MainTable->GetFullName(), Name)))
    return C.MainTable;
  return {};
}

using TZestStatistic = TZestTransferCache::TStatistic;
using TZestCondition = TZestTransferCache::TCondition;

// What a statistic's text is remembered by. The alias number is not part
// of it: the text is kept as a pattern the number is put into.
void StatisticKey(const TZestTransferContext& C, std::string_view Token, std::string& Key) {
  const void* Ids[] = {C.Model.get(), C.MainTable.get()};
  Key.assign(reinterpret_cast<const char*>(Ids), sizeof(Ids));
  Key += C.MainAlias;
  Key += '\0';
  Key += Token;
}

// The condition of Name's statistics as the context holds it; empty for none.
std::string_view StatisticCondition(const TZestTransferContext& C, std::string_view Name) {
  auto It = C.MacroConditions.find(Name);
  if (It == C.MacroConditions.end() || TrimView(It->second).empty()) return {};
  return It->second;
}

// Whether a name of a condition may hold an alias MT_n (as "MT_n.Field"),
// in any case.
bool MayNameAnAlias(std::string_view Token) {
  for (size_t I = 0; I + 3 <= Token.size(); ++I)
    if ((Token[I] | 0x20) == 'm' && (Token[I + 1] | 0x20) == 't' && Token[I + 2] == '_') return true;
  return false;
}

void NoteDependencies(TZestCondition& P) {
  P.Noted = true;
  const TZestTree& T = P.Parser->GetNodeTable();
  auto AddName = [&P](std::string_view Name) {
    for (const std::string& N : P.Names)
      if (N == Name) return;
    P.Names.emplace_back(Name);
  };
  for (size_t I = 0; I < T.Records.size(); ++I) {
    const TZestNode& V = T.Records[I];
    const std::string_view Tok = T.Token(V);
    if (V.NodeType == ntVar) {
      if (Tok.find('[') != std::string_view::npos) P.Nested = true;
      if (MayNameAnAlias(Tok)) P.Numbered = true;
      AddName(Tok);
    } else if (V.NodeType == ntFunction) {
      P.Calls.emplace_back(Tok);
      // An inclusion test asks whether its first argument is a variable.
      if (V.ParamCount > 0) AddName(T.Token(T.Records[I + 1]));
    }
  }
}

// Per name of the condition whether it is a variable and its type, per
// call whether it is an own function, as bytes.
void LookupStates(const TZestTransferContext& C, const TZestCondition& P, std::string& States) {
  States.clear();
  for (const std::string& N : P.Names) {
    auto It = C.Variables.find(N);
    States += It == C.Variables.end() ? '\0' : '\1';
    States += It == C.Variables.end() ? '\0' : char(It->second);
  }
  for (const std::string& F : P.Calls) States += C.IsOwnFunction(F) ? '\1' : '\0';
}

bool SameLookupStates(const TZestTransferContext& C, const TZestCondition& P, std::string_view States) {
  size_t I = 0;
  for (const std::string& N : P.Names) {
    auto It = C.Variables.find(N);
    if (It == C.Variables.end() ? States[I] != '\0' : States[I] != '\1' || States[I + 1] != char(It->second))
      return false;
    I += 2;
  }
  for (const std::string& F : P.Calls)
    if (States[I++] != (C.IsOwnFunction(F) ? '\1' : '\0')) return false;
  return true;
}

// Pattern with Number put in at each of its Marks.
void AppendPattern(std::string& Out, std::string_view Pattern, const std::vector<uint32_t>& Marks, int32_t Number) {
  char Digits[16];
  const size_t Length = size_t(std::to_chars(Digits, Digits + sizeof(Digits), Number).ptr - Digits);
  const size_t Start = Out.size();
  Out.resize(Start + Pattern.size() + Marks.size() * (Length - 1));
  char* To = Out.data() + Start;
  size_t From = 0;
  for (const uint32_t Mark : Marks) {
    std::memcpy(To, Pattern.data() + From, Mark - From);
    To += Mark - From;
    std::memcpy(To, Digits, Length);
    To += Length;
    From = Mark + 1;
  }
  std::memcpy(To, Pattern.data() + From, Pattern.size() - From);
}

// Whether what S was written with is still what the context holds.
bool StillHolds(TZestTransferContext& C, const TZestStatistic& S) {
  return StatisticTable(C, S.Name, nullptr).get() == S.Table.get() &&
         StatisticCondition(C, S.Name) == (S.Condition ? std::string_view(*S.Condition) : std::string_view()) &&
         (!S.Parsed || SameLookupStates(C, *S.Parsed, S.States));
}

// Appends the statistic Token names when it was written before under the
// same surroundings; false when it has to be written.
// The note of a statistic key of this hash; nil when it did not come.
TZestTransferCache::TSeen* FindSeen(TZestTransferCache& Cache, size_t KeyHash) {
  if (Cache.Seen.empty()) return nullptr;
  const size_t Held = KeyHash | 1, Mask = Cache.Seen.size() - 1;
  for (size_t At = Held & Mask; Cache.Seen[At].Held; At = (At + 1) & Mask)
    if (Cache.Seen[At].Held == Held) return &Cache.Seen[At];
  return nullptr;
}

bool AppendKnownStatistic(TZestTransferContext& C, std::string_view Token, std::string& Out) {
  if (C.Relations || C.AliasCounter < 0 || !C.Cache || C.Cache->Statistics.empty()) return false;
  TZestTransferCache& Cache = *C.Cache;
  StatisticKey(C, Token, Cache.StatisticKey);
  TZestStatistic* Found = nullptr;
  const TZestTransferCache::TSeen* Note = FindSeen(Cache, std::hash<std::string>()(Cache.StatisticKey));
  if (Note && Note->Known && Note->Known->first == Cache.StatisticKey) {
    Found = &Note->Known->second;
  } else {
    auto It = Cache.Statistics.find(Cache.StatisticKey);
    if (It == Cache.Statistics.end()) return false;
    Found = &It->second;
  }
  TZestStatistic& S = *Found;
  if (S.Whole || !StillHolds(C, S)) return false;
  if (S.LastNumber == C.AliasCounter) {
    Out += S.LastText;
  } else {
    const size_t Start = Out.size();
    AppendPattern(Out, S.Text, S.Marks, C.AliasCounter);
    S.LastText.assign(Out, Start);
    S.LastNumber = C.AliasCounter;
  }
  ++C.AliasCounter;
  for (size_t Start = 0; Start < S.Fields.size();) {
    const size_t End = S.Fields.find('\0', Start);
    C.ReferencedFields.emplace_back(S.Fields, Start, End - Start);
    Start = End + 1;
  }
  return true;
}

// What writing a statistic whole found: its table and its condition.
struct TZestStatisticWritten {
  Ref<IVelaTableSchema> Table;
  const std::string* ConditionText = nullptr;  // the key of Parsed in the cache's conditions
  TZestCondition* Parsed = nullptr;
};

// Levels a walk recurses through in a parsed tree: a left operand is
// walked in a loop and adds none.
int32_t WalkLevels(const TZestTree& T) {
  struct TOpen {
    int32_t Index, End, Levels;
  };
  std::vector<TOpen> Open;
  int32_t Deepest = 0;
  for (int32_t I = 0; I < int32_t(T.Records.size()); ++I) {
    while (!Open.empty() && Open.back().End <= I) Open.pop_back();
    int32_t Levels = 1;
    if (!Open.empty()) {
      const TOpen& P = Open.back();
      const bool Left = T.Records[size_t(P.Index)].NodeType == ntBinaryOperator && I == P.Index + 1;
      Levels = P.Levels + (Left ? 0 : 1);
    }
    Open.push_back({I, T.Records[size_t(I)].End, Levels});
    Deepest = std::max(Deepest, Levels);
  }
  return Deepest;
}

// The statistics whose conditions are being written on this thread, and
// the levels their walks hold. A condition that holds a statistic of its
// own table again, directly or through others, would be written without
// end; statistics nested in each other's conditions are bounded together
// as the levels of one expression are.
thread_local std::vector<const std::string*> GWritingStatistics;
thread_local int32_t GWritingLevels = 0;
constexpr int32_t MaxWritingLevels = 1024;

// Name lives as long as the statistic is written.
class TWritingStatistic {
public:
  TWritingStatistic(const TZestTransferContext& C, const std::string& Name, int32_t Levels) : FLevels(Levels + 1) {
    for (const std::string* N : GWritingStatistics)
      if (SameText(*N, Name)) RaiseZestErrorFmt(C.Position, "条件宏[%s]的条件引用了它自身", Name.c_str());
    if (GWritingLevels + FLevels > MaxWritingLevels) RaiseZestError("表达式嵌套过深", C.Position);
    GWritingStatistics.push_back(&Name);
    GWritingLevels += FLevels;
  }
  ~TWritingStatistic() {
    GWritingStatistics.pop_back();
    GWritingLevels -= FLevels;
  }
  TWritingStatistic(const TWritingStatistic&) = delete;
  TWritingStatistic& operator=(const TWritingStatistic&) = delete;

private:
  int32_t FLevels;
};

// Writes the statistic whole under Alias, which takes the next alias
// number.
void WriteStatistic(TZestTransferContext& C, const std::string& Name, const std::string& FieldText, uint8_t Kind,
                    const std::string& Alias, std::string& Out, TZestStatisticWritten& Written) {
  // The selected item of each kind: before and after "owner.field".
  static constexpr std::string_view ItemHead[] = {"",          "SUM(",          "AVG(",           "MAX(",
                                                  "MIN(",      "COUNT(",        "TOP 1 ",         "DISTINCT ",
                                                  "TOP 1 ",    "SUM(DISTINCT ", "COUNT(DISTINCT ", "AVG(DISTINCT "};
  static constexpr std::string_view ItemTail[] = {"", ")", ")", ")", ")", ")", "", "", "", ")", ")", ")"};
  static constexpr std::string_view ColumnSuffix[] = {"NONE",  "SUM",      "AVERAGE", "MAX", "MIN", "COUNT",
                                                      "EXIST", "DISTINCT", "FIRST",   "SUM", "COUNT", "AVERAGE"};
  const Ref<IVelaTableSchema> Table = StatisticTable(C, Name, nullptr);
  Written.Table = Table;
  // "Field" or "Master.Field".
  const size_t Dot = FieldText.find('.');
  if (Dot != std::string::npos && FieldText.find('.', Dot + 1) != std::string::npos)
    RaiseZestErrorFmt(C.Position, "字段名[%s]错误", FieldText.c_str());
  const std::string_view MasterName =
      Dot == std::string::npos ? std::string_view() : TrimView(std::string_view(FieldText).substr(0, Dot));
  if (!Table) RaiseZestErrorFmt(C.Position, "条件宏统计字段[%s]非法", FieldText.c_str());
  ++C.AliasCounter;
  TZestMasterRefCompileInfos Joins;
  Joins.reserve(4);
  std::string FieldOwner = Alias;
  const std::string Field(TrimView(Dot == std::string::npos ? std::string_view(FieldText)
                                                            : std::string_view(FieldText).substr(Dot + 1)));
  // The statistic's table becomes the current one while its field and
  // condition are written; the outer table becomes the second ("?").
  // Taken out of the context and put back whatever happens; only the
  // condition below reads them in between.
  struct TSaved {
    TZestTransferContext& C;
    Ref<IVelaTableSchema> MainTable, SecondTable;
    std::string MainAlias, SecondAlias, JoinPrefix;
    const TZestTableRelationMap *Relations, *SecondRelations;
    TZestMasterRefCompileInfos* Joins;
    explicit TSaved(TZestTransferContext& Ctx)
        : C(Ctx), MainTable(std::move(Ctx.MainTable)), SecondTable(std::move(Ctx.SecondTable)),
          MainAlias(std::move(Ctx.MainAlias)), SecondAlias(std::move(Ctx.SecondAlias)),
          JoinPrefix(std::move(Ctx.JoinPrefix)), Relations(Ctx.Relations), SecondRelations(Ctx.SecondRelations),
          Joins(Ctx.Joins) {}
    ~TSaved() {
      C.MainTable = std::move(MainTable);
      C.SecondTable = std::move(SecondTable);
      C.MainAlias = std::move(MainAlias);
      C.SecondAlias = std::move(SecondAlias);
      C.JoinPrefix = std::move(JoinPrefix);
      C.Relations = Relations;
      C.SecondRelations = SecondRelations;
      C.Joins = Joins;
    }
  } Saved(C);
  TZestTransferContext& Inner = C;
  Inner.Joins = &Joins;
  Inner.JoinPrefix = Alias;
  Inner.JoinPrefix += "_Join_";
  if (Dot != std::string::npos) {
    // Master.Field: a field of a direct master of the statistic's table.
    Ref<IVelaForeignKeyFieldSchema> Fk;
    for (int32_t I = 0; I < Table->GetFieldSchemas()->GetCount() && !Fk; ++I) {
      Ref<IVelaForeignKeyFieldSchema> F;
      if (Supports<IVelaForeignKeyFieldSchema>(Table->GetFieldSchemas()->GetItems(I), F) && F->GetMasterTableSchema() &&
          (SameText(F->GetMasterTableSchema()->GetName(), MasterName) ||
           SameText(F->GetMasterTableSchema()->GetFullName(), MasterName)))
        Fk = F;
    }
    if (!Fk || !HasField(C, Fk->GetMasterTableSchema(), Field))
      RaiseZestErrorFmt(C.Position, "条件宏统计字段[%s]非法", FieldText.c_str());
    const TZestField& Key = FieldInfo(C, Table, Fk->GetFieldName());
    LUMEN_ASSERT(Key.Master, "the key is a field of its table");
    FieldOwner = JoinLevel(Inner, Alias, Key, Key.KeyField).Alias;
  } else if (!HasField(C, Table, Field)) {
    RaiseZestErrorFmt(C.Position, "条件宏统计字段[%s]非法", FieldText.c_str());
  }
  std::string Condition;
  auto Cond = C.MacroConditions.find(Name);
  if (Cond != C.MacroConditions.end() && !TrimView(Cond->second).empty()) {
    TZestTableRelationMap Relations;
    Relations[Alias] = TZestTableRelation{Alias, Table, {}};
    Inner.SecondTable = Saved.MainTable;
    Inner.SecondAlias = Saved.MainAlias;
    Inner.SecondRelations = Saved.Relations;
    Inner.MainTable = Table;
    Inner.MainAlias = Alias;
    Inner.Relations = &Relations;
    auto Known = CacheOf(C).Conditions.try_emplace(Cond->second).first;
    Written.ConditionText = &Known->first;
    Written.Parsed = &Known->second;
    if (!Written.Parsed->Parser) {
      Written.Parsed->Parser = ParseForTransfer(Cond->second, C);
      Written.Parsed->Levels = WalkLevels(Written.Parsed->Parser->GetNodeTable());
    }
    TWritingStatistic Writing(C, Name, Written.Parsed->Levels);
    TWalk W{C, Written.Parsed->Parser->GetNodeTable()};
    Condition.reserve(128);
    W.Node(0, ztmCondition, Condition);
  }
  std::string Qualified;
  AppendAlias(C, Qualified, FieldOwner);
  Qualified += '.';
  AppendName(Qualified, Field);
  const bool NotNull = Kind == zskNone || Kind == zskDistinct;
  std::string& Q = Out;
  Q.reserve(Q.size() + 160 + Condition.size());
  switch (Kind) {
    case zskExist: Q += " EXISTS("; break;
    case zskNone: case zskMax: case zskMin: case zskDistinct: case zskFirst: Q += " ("; break;
    default: Q += " ISNULL(("; break;
  }
  Q += "SELECT ";
  Q += ItemHead[Kind];
  Q += Qualified;
  Q += ItemTail[Kind];
  Q += " AS ";
  {
    std::string Column = Alias;
    Column += '_';
    Column += Name;
    Column += '_';
    Column += ColumnSuffix[Kind];
    if (C.Cache && C.Cache->Marking) AppendMarkedName(Q, Column);
    else AppendName(Q, Column);
  }
  Q += " FROM ";
  Q += TableSqlName(C, Table);
  Q += " AS ";
  Q += Alias;
  Q += ' ';
  // Each level adds a blank before all that came before it.
  Q.append(Joins.size(), ' ');
  for (const TZestMasterRefCompileInfo& L : Joins) {
    Q += L.Required ? std::string_view(" INNER JOIN ") : std::string_view(" LEFT JOIN ");
    AppendName(Q, L.Table);
    Q += " AS ";
    Q += L.Alias;
    Q += " ON ";
    Q += L.PrevTable;
    Q += '.';
    AppendName(Q, L.KeyField);
    Q += " = ";
    Q += L.Alias;
    Q += '.';
    AppendName(Q, L.MasterField);
    Q += ' ';
  }
  if (!Condition.empty() || NotNull) {
    Q += " WHERE ";
    if (!NotNull) {
      Q += Condition;
    } else if (Condition.empty()) {
      Q += Qualified;
      Q += " IS NOT NULL";
    } else {
      Q += '(';
      Q += Condition;
      Q += ") AND (";
      Q += Qualified;
      Q += " IS NOT NULL)";
    }
  }
  switch (Kind) {
    case zskExist: Q += ") "; break;
    case zskNone: case zskMax: case zskMin: case zskDistinct: case zskFirst: Q += ") "; break;
    default: Q += "), 0) "; break;
  }
}

// The note of a statistic key of this hash; Came: whether it came before,
// else it is noted for next time. A script refers to thousands of
// statistics, and one comes again after all the others: every key that
// came is held, up to a bound far above what the context remembers, where
// all are let go at once. (Two keys of one hash only make a statistic
// remembered at its first return, which costs the same as at its second.)
TZestTransferCache::TSeen& SeenNote(TZestTransferCache& Cache, size_t KeyHash, bool& Came) {
  using TSeen = TZestTransferCache::TSeen;
  constexpr size_t MaxSlots = size_t(1) << 16;
  const size_t Held = KeyHash | 1;
  std::vector<TSeen>& Seen = Cache.Seen;
  if (Seen.empty()) Seen.assign(1024, TSeen{0, 0, 0, -1, nullptr});
  size_t Mask = Seen.size() - 1;
  size_t At = Held & Mask;
  Came = true;
  for (; Seen[At].Held; At = (At + 1) & Mask)
    if (Seen[At].Held == Held) return Seen[At];
  Came = false;
  if (2 * (Cache.SeenCount + 1) > Seen.size()) {
    std::vector<TSeen> Old;
    if (Seen.size() < MaxSlots) Old.swap(Seen);
    Seen.assign(Old.empty() ? Seen.size() : 2 * Old.size(), TSeen{0, 0, 0, -1, nullptr});
    Cache.SeenCount = 0;
    Mask = Seen.size() - 1;
    for (const TSeen& Note : Old)
      if (Note.Held) {
        size_t I = Note.Held & Mask;
        while (Seen[I].Held) I = (I + 1) & Mask;
        Seen[I] = Note;
        ++Cache.SeenCount;
      }
    for (At = Held & Mask; Seen[At].Held;) At = (At + 1) & Mask;
  }
  Seen[At] = TSeen{Held, 0, 0, -1, nullptr};
  ++Cache.SeenCount;
  return Seen[At];
}

// Writes the statistic as a pattern, its alias numbers marked, into
// Pattern (Marks: where the marks stand) and what it adds to the referenced
// fields into Fields; the context is left as it was. False when no pattern
// is to be had: the condition holds a statistic of its own or a name that
// may be one of the aliases, or writing it fails.
bool WritePattern(TZestTransferContext& C, const std::string& Name, const std::string& FieldText, uint8_t Kind,
                  int32_t Counter, std::string& Pattern, std::vector<uint32_t>& Marks, TZestStatisticWritten& Written,
                  std::vector<std::string>& Fields) {
  struct TMarking {
    TZestTransferContext& C;
    size_t Fields;
    int32_t Counter;
    ~TMarking() {
      C.Cache->Marking = false;
      C.ReferencedFields.resize(Fields);
      C.AliasCounter = Counter;
    }
  } Marking{C, C.ReferencedFields.size(), C.AliasCounter};
  CacheOf(C).Marking = true;
  C.AliasCounter = Counter;
  try {
    WriteStatistic(C, Name, FieldText, Kind, std::string("MT_") + AliasMark, Pattern, Written);
  } catch (const EZestException&) {
    return false;
  }
  if (C.AliasCounter != Counter + 1) return false;
  if (TZestCondition* Parsed = Written.Parsed) {
    if (!Parsed->Noted) NoteDependencies(*Parsed);
    if (Parsed->Nested || Parsed->Numbered || Written.ConditionText->find(AliasMark) != std::string::npos) return false;
  }
  for (size_t I = Pattern.find(AliasMark); I != std::string::npos; I = Pattern.find(AliasMark, I + 1))
    Marks.push_back(uint32_t(I));
  Fields.assign(C.ReferencedFields.begin() + std::ptrdiff_t(Marking.Fields), C.ReferencedFields.end());
  return true;
}

size_t TextHash(std::string_view Text) { return std::hash<std::string_view>()(Text); }

// Kept out of the walk: it is taken once per statistic and pattern, and
// inlined it makes the walk's own loop too long for the instruction cache.
[[gnu::noinline]] void TransferStatistic(TZestTransferContext& C, std::string_view Token, const std::string& Name,
                                         const std::string& FieldText, uint8_t Kind, std::string& Out) {
  // Written at the outermost level, the text is remembered (see
  // AppendKnownStatistic); inside another statistic's condition it depends
  // on that statistic too. A mark of the outer names could not be told
  // from the marks of the pattern.
  const bool Outermost = !C.Relations && C.AliasCounter >= 0 && Token.find(AliasMark) == std::string_view::npos &&
                         C.MainAlias.find(AliasMark) == std::string::npos;
  bool Remember = false;
  size_t KeyHash = 0;
  TZestTransferCache::TSeen* Note = nullptr;
  if (Outermost) {
    TZestTransferCache& Cache = CacheOf(C);
    StatisticKey(C, Token, Cache.StatisticKey);
    KeyHash = std::hash<std::string>()(Cache.StatisticKey);
    Note = &SeenNote(Cache, KeyHash, Remember);
    // Found to be no pattern under the same surroundings: not tried again.
    if (Remember) {
      auto It = Cache.Statistics.find(Cache.StatisticKey);
      if (It != Cache.Statistics.end() && It->second.Whole && StillHolds(C, It->second)) Remember = false;
    }
  }
  const size_t OutStart = Out.size(), FieldsStart = C.ReferencedFields.size();
  const int32_t Counter = C.AliasCounter;
  // Written again as a pattern, unless a name of the condition may be one
  // of the aliases. Kept when it gives the text written whole for the
  // number that text was written with: at its first return, a statistic
  // is checked against the text of its first coming (by hash and length)
  // and written from the pattern; when that does not hold, it is written
  // whole and checked against that text.
  std::string Pattern;
  std::vector<uint32_t> Marks;
  std::vector<std::string> PatternFields;
  TZestStatisticWritten Written;
  bool Patterned = false;
  bool Tried = false, Held = false;  // a pattern was tried, and was had
  if (Remember && Note->Number >= 0) {
    Tried = true;
    Held = WritePattern(C, Name, FieldText, Kind, Counter, Pattern, Marks, Written, PatternFields);
    if (Held) {
      std::string Check;
      AppendPattern(Check, Pattern, Marks, Note->Number);
      if (Check.size() == Note->TextLength && TextHash(Check) == Note->TextHash) {
        AppendPattern(Out, Pattern, Marks, Counter);
        C.ReferencedFields.insert(C.ReferencedFields.end(), PatternFields.begin(), PatternFields.end());
        C.AliasCounter = Counter + 1;
        Patterned = true;
      }
    }
  }
  if (!Patterned) {
    Written = {};
    WriteStatistic(C, Name, FieldText, Kind, "MT_" + std::to_string(Counter), Out, Written);
    if (Note && !Remember && C.AliasCounter == Counter + 1) {
      const std::string_view Text = std::string_view(Out).substr(OutStart);
      Note->TextHash = TextHash(Text);
      Note->TextLength = uint32_t(Text.size());
      Note->Number = Counter;
    }
    if (!Remember || C.AliasCounter != Counter + 1) return;
    if (!Tried) {
      TZestStatisticWritten Again;
      Held = WritePattern(C, Name, FieldText, Kind, Counter, Pattern, Marks, Again, PatternFields);
    }
    if (Held) {
      std::string Check;
      AppendPattern(Check, Pattern, Marks, Counter);
      Patterned = std::string_view(Out).substr(OutStart) == Check;
    }
  }
  TZestCondition* Parsed = Written.Parsed;
  if (Parsed && !Parsed->Noted) NoteDependencies(*Parsed);
  if (Parsed && Parsed->Nested) return;
  TZestTransferCache& Cache = CacheOf(C);
  // Kept in bounds for contexts that live long and number far.
  if (Cache.Statistics.size() >= 4096) {
    Cache.Statistics.clear();
    for (TZestTransferCache::TSeen& Seen : Cache.Seen) Seen.Known = nullptr;
  }
  // The buffer still holds the key: statistics inside the condition are
  // not at the outermost level and leave it alone.
  LUMEN_ASSERT(std::hash<std::string>()(Cache.StatisticKey) == KeyHash, "the statistic's key");
  auto& Entry = *Cache.Statistics.try_emplace(Cache.StatisticKey).first;
  Note->Known = &Entry;
  TZestStatistic& S = Entry.second;
  S.Whole = !Patterned;
  S.Name = Name;
  S.Table = Written.Table;
  S.Condition = Written.ConditionText;
  S.Parsed = Parsed;
  if (Parsed) LookupStates(C, *Parsed, S.States);
  else S.States.clear();
  S.Text = Patterned ? std::move(Pattern) : std::string();
  S.Marks = Patterned ? std::move(Marks) : std::vector<uint32_t>();
  S.LastNumber = -1;
  S.Fields.clear();
  for (size_t I = FieldsStart; I < C.ReferencedFields.size(); ++I) {
    S.Fields += C.ReferencedFields[I];
    S.Fields += '\0';
  }
}

void TransferVariable(TZestTransferContext& C, std::string_view Token, std::string& Out) {
  const char First = Token.empty() ? '\0' : Token[0];
  if (First == ':') {
    bool Ok = Token.size() > 1;
    for (size_t I = 1; I < Token.size(); ++I)
      if (!IsNameChar((unsigned char)Token[I])) Ok = false;
    if (!Ok) BadVariable(C, Token);
    Out += Token;
    return;
  }
  if (First == '@') {
    if (!C.IsDeclaredVariable(Token)) BadVariable(C, Token);
    Out += Token;
    return;
  }
  // No statistic without its brackets.
  if (Token.find('[') != std::string_view::npos) {
    std::string Name, Field;
    uint8_t Kind = 0;
    if (AppendKnownStatistic(C, Token, Out)) return;
    if (ParseConditionMacroRef(Token, Name, Field, C.Position, Kind)) {
      TransferStatistic(C, Token, Name, Field, Kind, Out);
      return;
    }
  }
  if (First == '?') {
    if (!C.SecondTable) BadVariable(C, Token);
    ResolveInTable(C, Token, Token.substr(1), C.SecondTable, C.SecondAlias, C.SecondRelations, false, Out);
    return;
  }
  if (C.MainTable) {
    ResolveInTable(C, Token, Token, C.MainTable, C.MainAlias, C.Relations, true, Out);
    return;
  }
  // A field of the current table, unchecked: there is no table to check it against.
  const size_t Dot = Token.find('.');
  std::string_view Prefix = Dot == std::string::npos ? std::string_view(C.MainAlias) : Token.substr(0, Dot);
  std::string_view Field = Dot == std::string::npos ? Token : Token.substr(Dot + 1);
  if (!IsPlainName(Field) || (!Prefix.empty() && !IsPlainName(Prefix)) || Field.find('.') != std::string::npos)
    BadVariable(C, Token);
  C.ReferencedFields.emplace_back(Field);
  AppendQualified(C, Out, Prefix, Field);
}

void TWalk::Leaf(int32_t N, bool ParamOnly, std::string& Out) {
  const TZestNode& V = (*this)[N];
  const std::string_view Tok = Token(V);
  if (V.NodeType == ntConst) {
    if (const char* Null = TypedNull(Tok)) {
      Out += ParamOnly ? "NULL" : Null;
    } else if (IsDatetimeType(V.DataType)) {
      AppendLiteral(Out, NodeOf(V)->GetAsString());
    } else if (IsConstList(V)) {
      AppendConstList(V, Objects(V), Tok, Out);
    } else if (SameText(Tok, "True")) {
      Out += '1';
    } else if (SameText(Tok, "False")) {
      Out += '0';
    } else if (V.DataType == edtNull) {
      Out += "NULL";
    } else {
      Out += Tok;
    }
    return;
  }
  // A declared variable is looked up once.
  auto Declared = C.Variables.find(Tok);
  if (Declared != C.Variables.end() && IsListType(Declared->second)) {
    Out += "(SELECT Data FROM ";
    Out += Tok;
    Out += ')';
    return;
  }
  if (!Tok.empty() && Tok[0] == '@' && Declared != C.Variables.end()) {
    Out += Tok;
    return;
  }
  TransferVariable(C, Tok, Out);
}

void TWalk::Node(int32_t N, int32_t Mode, std::string& Out, bool ParamOnly) {
  // How a Boolean result comes out is known before its text is written.
  enum { None, AsBit, AsCondition };
  auto EndWrap = [&Out](uint8_t Wrap) {
    if (Wrap == AsBit) Out += " THEN 1 ELSE 0 END AS BIT)";
    else if (Wrap == AsCondition) Out += " = 1";
  };
  // A left operand is written first, so the operators of a left spine
  // (a + b + c ...) are begun top down in a loop and finished bottom up
  // from Spine: the length of a chain costs no stack.
  const size_t Base = Spine.size();
  struct TTrim {
    TSpine& S;
    size_t Size;
    ~TTrim() { S.resize(Size); }
  } Trim{Spine, Base};
  for (;;) {
    const TZestNode& V = (*this)[N];
    if (ParamOnly && V.NodeType >= ntLeftParamUnaryOperator) {
      IKexNode* Parent = NodeOf(V)->GetParent();
      RaiseZestErrorFmt(C.Position, "函数[%s]调用错误，参数不能是表达式", Parent ? Parent->GetToken().c_str() : "");
    }
    uint8_t Wrap = None;
    if (!ParamOnly && IsBooleanType(V.DataType)) {
      if (Mode == ztmValue && !IsBitValued(N)) Wrap = AsBit;
      else if (Mode == ztmCondition && IsBitValued(N)) Wrap = AsCondition;
    }
    if (Wrap == AsBit) Out += "CAST(CASE WHEN ";
    if (V.NodeType == ntBinaryOperator) {
      const TBinaryRest Rest = BinaryHead(N, Out);
      if (Rest != brWritten) {
        const int32_t L = N + 1;
        const TZestNode& Left = (*this)[L];
        const bool WrapLeft = Left.Priority < V.Priority;
        if (WrapLeft) Out += '(';
        Spine.push_back({N, Rest, Wrap, WrapLeft});
        Mode = OperandMode(V, Left);
        ParamOnly = false;
        N = L;
        continue;
      }
      EndWrap(Wrap);
      break;
    }
    WriteOther(N, V, ParamOnly, Out);
    EndWrap(Wrap);
    break;
  }
  while (Spine.size() > Base) {
    const TSpineStep S = Spine.back();
    Spine.pop_back();
    if (S.WrapLeft) Out += ')';
    BinaryRest(S.N, S.Rest, Out);
    EndWrap(S.Wrap);
  }
}

void TWalk::WriteOther(int32_t N, const TZestNode& V, bool ParamOnly, std::string& Out) {
  switch (V.NodeType) {
    case ntLeftParamUnaryOperator:
    case ntRightParamUnaryOperator: {
      LUMEN_ASSERT(V.ParamCount == 1, "unary node");
      // A transfer writes no unary operator: it answers an empty text.
      if (TransferOf(*this, V)) break;
      if (V.NodeType == ntLeftParamUnaryOperator) {
        Operand(N, N + 1, Out);
        Out += ' ';
        AppendUpper(Out, Token(V));
      } else {
        AppendUpper(Out, Token(V));
        Out += ' ';
        Operand(N, N + 1, Out);
      }
      break;
    }
    case ntFunction: FunctionCall(N, Out); break;
    default: Leaf(N, ParamOnly, Out); break;
  }
}

}  // namespace

// ===========================================================================

size_t TZestNameHash::operator()(std::string_view S) const {
  // Eight bytes at a time, ASCII letters made upper case all at once.
  constexpr uint64_t Ones = 0x0101010101010101ull, Highs = 0x8080808080808080ull;
  auto Fold = [](uint64_t X) {
    const uint64_t Low7 = X & ~Highs;
    const uint64_t AtLeastA = Low7 + (0x80 - 'a') * Ones;    // high bit: byte >= 'a'
    const uint64_t AboveZ = Low7 + (0x80 - 'z' - 1) * Ones;  // high bit: byte > 'z'
    const uint64_t Lower = AtLeastA & ~AboveZ & ~X & Highs;
    return X ^ (Lower >> 2);  // 0x80 >> 2 is the case bit
  };
  auto Mix = [](uint64_t H, uint64_t W) {
    H = (H ^ W) * 0xFF51AFD7ED558CCDull;
    return H ^ (H >> 32);
  };
  const size_t Size = S.size();
  uint64_t H = 0x9E3779B97F4A7C15ull ^ Size;
  if (Size < 8) {
    uint64_t W = 0;
    for (size_t I = 0; I < Size; ++I) W |= uint64_t((unsigned char)S[I]) << (8 * I);
    return size_t(Mix(H, Fold(W)));
  }
  size_t I = 0;
  for (; I + 8 <= Size; I += 8) {
    uint64_t W;
    std::memcpy(&W, S.data() + I, 8);
    H = Mix(H, Fold(W));
  }
  if (I < Size) {  // the last eight bytes, overlapping the ones before
    uint64_t W;
    std::memcpy(&W, S.data() + Size - 8, 8);
    H = Mix(H, Fold(W));
  }
  return size_t(H);
}

bool TZestNameEqual::operator()(std::string_view A, std::string_view B) const noexcept { return SameText(A, B); }

bool TZestTransferContext::IsListVariable(std::string_view Name) const {
  auto It = Variables.find(Name);
  return It != Variables.end() && IsListType(It->second);
}

bool TZestTransferContext::IsDeclaredVariable(std::string_view Name) const {
  return Variables.find(Name) != Variables.end();
}

bool TZestTransferContext::IsOwnFunction(std::string_view Name) const {
  return Functions.find(Name) != Functions.end();
}

void TZestFunctionTransfer::TransferFunction(IKexFunctionNode*, TZestTransferContext&, std::string& Text) const {
  Text.clear();
}
void TZestFunctionTransfer::TransferUnaryOperator(IKexUnaryOperatorNode*, TZestTransferContext&,
                                                  std::string& Text) const {
  Text.clear();
}
void TZestFunctionTransfer::TransferBinaryOperator(IKexBinaryOperatorNode*, TZestTransferContext&,
                                                   std::string& Text) const {
  Text.clear();
}

void TZestFuncionClassCenter::Register(const std::string& Name, const TZestFunctionTransfer* Transfer) {
  FTable.Add(Name, reinterpret_cast<intptr_t>(Transfer));
  FNames.push_back(Name);
}

const TZestFunctionTransfer* TZestFuncionClassCenter::Find(std::string_view Name) const {
  const TStrKeyHashNode* Node = FTable.Find(Name);
  return Node ? reinterpret_cast<const TZestFunctionTransfer*>(Node->Value) : nullptr;
}

const TZestFuncionClassCenter& ZestFunctionClassCenter() {
  // Built once under the static's own guard and never freed; only read
  // afterwards, from any thread.
  static const TZestFuncionClassCenter* const Center = [] {
    auto* C = new TZestFuncionClassCenter;
    for (const TRegistration& R : Registrations) C->Register(R.Name, new TZestTableTransfer(R.Func, R.Binary));
    return C;
  }();
  return *Center;
}

std::string QuoteReservedName(const std::string& Name) {
  std::string S;
  AppendName(S, Name);
  return S;
}

bool ParseConditionMacroRef(std::string_view Text, std::string& Name, std::string& Field, int32_t Position,
                            uint8_t& Kind) {
  Name.clear();
  Field.clear();
  Kind = 0;
  const size_t Open = Text.find('[');
  if (Open == std::string::npos || Open == 0) return false;
  const size_t Close = Text.rfind(']');
  if (Close == std::string::npos || Close < Open) return false;
  Field = Trim(Text.substr(Open + 1, Close - Open - 1));
  std::string_view KindText;
  if (Close + 1 < Text.size()) {
    if (Text[Close + 1] != '.') return false;
    KindText = TrimView(Text.substr(Close + 2));
  }
  Name = Trim(Text.substr(0, Open));
  for (uint8_t I = 0; I < std::size(StatisticKinds); ++I)
    if (SameText(KindText, StatisticKinds[I])) {
      Kind = I;
      return true;
    }
  RaiseZestErrorFmt(Position, "非法的条件宏统计类型[%s]", std::string(KindText).c_str());
}

void TransferNode(TZestTransferContext& Context, IKexNode* Node, int32_t Mode, std::string& Text, bool ParamOnly) {
  LUMEN_ASSERT(Node != nullptr, "Node <> nil");
  TZestTreeBuffer Buffer;
  TZestTree& T = Buffer.Tree();
  ReadNode(Node, T);
  TWalk W{Context, T};
  Text.clear();
  Text.reserve(256);
  W.Node(0, Mode, Text, ParamOnly);
}

void TransferNode(TZestTransferContext& Context, IKexParser* Parsed, int32_t Mode, std::string& Text) {
  LUMEN_ASSERT(Parsed != nullptr, "Parsed <> nil");
  const TZestTree& T = Parsed->GetNodeTable();
  LUMEN_ASSERT(!T.Records.empty(), "a parsed tree");
  // The walk reads the tokens soon after the first records: both are asked
  // for at once.
  __builtin_prefetch(T.Tokens.data());
  for (size_t I = 0; I < T.Records.size(); I += 64 / sizeof(TZestNode)) __builtin_prefetch(&T.Records[I]);
  TWalk W{Context, T};
  Text.clear();
  Text.reserve(256);
  W.Node(0, Mode, Text);
}

namespace {

// Accepts any call: a name the engine does not know is still written out
// (a transfer, or a plain call of a function of the database).
class TZestTransferCallFunction : public TZestCustomFunction {
public:
  using TZestCustomFunction::TZestCustomFunction;
  TKexDataMatchType MatchParam(int32_t, const TKexNodeList&) override { return dmtExact; }
};

}  // namespace

Ref<IKexParser> ParseForTransfer(const std::string& Text, TZestTransferContext& Context) {
  Ref<IKexEngine> Engine = TZestParser::GetKexEngine();
  Ref<IKexParser> Parser = Engine->CreateParser();
  Parser->RegisterIgnoreCodeDelimiter('[', ']');
  Ref<IKexDataTypeCenter> Center = Engine->GetDataTypeCenter();
  try {
    Parser->SetExpression(
        Text,
        [&](void*, const std::string& Name, int32_t) -> Ref<IKexFunction> {
          auto It = Context.Functions.find(Name);
          const bool Own = It != Context.Functions.end();
          Ref<IKexFunction> Func(New<TZestTransferCallFunction>(Name, Own ? ZestCustomCatalog : "",
                                                                TKexDataTypeDynArray{},
                                                                Own ? It->second : edtString, false, ""));
          Func->SetDataTypeCenter(Center);
          return Func;
        },
        {}, nullptr, nullptr,
        [&](void*, IKexVarNode* Node) {
          auto It = Context.Variables.find(Node->GetToken());
          if (It != Context.Variables.end()) {
            Node->SetDataType(It->second);
            return;
          }
          // Statistics that are Booleans or counts whatever their field is;
          // a bad reference is reported by the walk.
          std::string Name, Field;
          uint8_t Kind = 0;
          try {
            if (!ParseConditionMacroRef(Node->GetToken(), Name, Field, Context.Position, Kind)) {
              if (const uint8_t Type = FieldTypeOf(Context, Node->GetToken())) Node->SetDataType(Type);
              return;
            }
          } catch (const EZestException&) {
            return;
          }
          if (Kind == zskExist) Node->SetDataType(edtBoolean);
          else if (Kind == zskCount || Kind == zskDistinctCount) Node->SetDataType(edtInteger);
        });
  } catch (const EKexError& E) {
    RaiseZestError(E.Message(), Context.Position - 1 + std::max<int32_t>(E.GetCode(), 1));
  }
  return Parser;
}

std::string TransferExpression(const std::string& Text, TZestTransferContext& Context, int32_t Mode) {
  Ref<IKexParser> Parser = ParseForTransfer(Text, Context);
  std::string Result;
  TransferNode(Context, Parser.get(), Mode, Result);
  return Result;
}

void FillTransferContext(TZestObject& Root, TZestTransferContext& Context) {
  if (auto* Var = dynamic_cast<TZestDeclareVarStatement*>(&Root)) {
    const uint8_t Type = KexTypeOfDataType(Var->GetDataType());
    for (int32_t I = 0; I < Var->Names->Count(); ++I) Context.Variables[Var->Names->Strings(I)] = Type;
  } else if (auto* Func = dynamic_cast<TZestDeclareFunctionStatement*>(&Root)) {
    Context.Functions[Func->FuncName] = KexTypeOfDataType(Func->GetResultType());
  } else if (auto* List = dynamic_cast<TZestObjectList*>(&Root)) {
    for (int32_t I = 0; I < List->Count(); ++I) FillTransferContext(*List->Items(I), Context);
  }
}
