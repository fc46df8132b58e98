#include "VelaRecordBinder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "DateUtils.h"
#include "KexEngine.h"
#include "KexFunctions.h"
#include "SysUtils.h"
#include "VelaEngineRoot.h"

namespace {

enum TVelaAggregate : uint8_t { agNone, agSum, agCount, agMax, agMin, agAverage, agFirst };

TVelaAggregate AggregateOf(const std::string& Name) {
  static const struct {
    const char* Name;
    TVelaAggregate Kind;
  } Table[] = {{"sum", agSum},     {"count", agCount},     {"max", agMax},
               {"min", agMin},     {"average", agAverage}, {"first", agFirst}};
  for (auto& E : Table)
    if (SameText(Name, E.Name)) return E.Kind;
  return agNone;
}

// One part of a dotted path; Cond is the text of a [...] group after it.
struct TSeg {
  std::string Name;
  std::string Cond;
  bool HasCond = false;
  int CondPos = 0;  // 1-based offset of Cond in the code
};

// Splits on dots outside brackets and quotes; false for a malformed path.
bool SplitPath(const std::string& Code, std::vector<TSeg>& Out) {
  TSeg Cur;
  size_t I = 0, N = Code.size();
  while (I < N) {
    char C = Code[I];
    if (C == '.') {
      if (Cur.Name.empty()) return false;
      Out.push_back(std::move(Cur));
      Cur = TSeg();
      ++I;
    } else if (C == '[') {
      if (Cur.Name.empty() || Cur.HasCond) return false;
      int Depth = 1;
      size_t J = I + 1;
      char Quote = 0;
      for (; J < N && Depth > 0; ++J) {
        char D = Code[J];
        if (Quote) {
          if (D == Quote) Quote = 0;
        } else if (D == '\'' || D == '"') {
          Quote = D;
        } else if (D == '[') {
          ++Depth;
        } else if (D == ']') {
          --Depth;
        }
      }
      if (Depth != 0) return false;
      Cur.HasCond = true;
      Cur.CondPos = int(I) + 2;
      Cur.Cond = Code.substr(I + 1, J - I - 2);
      I = J;
      if (I < N && Code[I] != '.') return false;
    } else {
      if (Cur.HasCond) return false;
      Cur.Name += C;
      ++I;
    }
  }
  if (Cur.Name.empty()) return false;
  Out.push_back(std::move(Cur));
  return true;
}

// Apart, so that reading a number saves no registers and keeps no room for
// text on the stack.
[[gnu::noinline]] void TextToValue(uint8_t T, const TVelaCell& Cell, TKexValue& Out) {
  Out.Type = T;
  Out.IsNull = Out.IsInvalid = false;
  TVelaTextRoom Room;
  const std::string_view Text = Cell.Text(Room);
  // Cleared and appended: the text a filter reads per record fits the room
  // the last one left, and unlike assign this copies it without first
  // checking whether the source lies inside the target.
  Out.S.clear();
  Out.S.append(Text.data(), Text.size());
}

// A cell of another kind than its field's type stores (its record was out
// of the table when the field was retyped): read by its own kind, then as
// a value of type T; invalid when it has no such form.
[[gnu::noinline]] void ForeignCellToValue(uint8_t T, const TVelaCell& Cell, TKexValue& Out) {
  Out.Items.clear();
  switch (Cell.index()) {
    case 1: Out.SetInt(Cell.Int(), edtInt64); break;
    case 2: Out.SetFloat(Cell.Float()); break;
    default: TextToValue(edtString, Cell, Out); break;
  }
  try {
    Out.ConvertTo(T);
  } catch (const EKexError&) {
    Out.SetNull(T);
    Out.SetInvalid();
  }
}

// T: the expression type of the cell's data type.
void CellToValueOfType(uint8_t T, const TVelaCell& Cell, TKexValue& Out) {
  switch (Cell.index()) {
    case 0: Out.SetNull(T); break;
    case 1:
      if (T == edtInteger || T == edtInt64) [[likely]]
        Out.SetInt(Cell.Int(), T);
      else if (T == edtBoolean)
        Out.SetBool(Cell.Int() != 0);
      else
        ForeignCellToValue(T, Cell, Out);
      break;
    case 2:
      if (T == edtFloat || T == edtDatetime) [[likely]]
        Out.SetFloat(Cell.Float(), T);
      else
        ForeignCellToValue(T, Cell, Out);
      break;
    default:
      if (T == edtString || T == edtBlob) [[likely]]
        TextToValue(T, Cell, Out);
      else
        ForeignCellToValue(T, Cell, Out);
      break;
  }
}

void CellToValue(TVelaDataType DataType, const TVelaCell& Cell, TKexValue& Out) {
  CellToValueOfType(VelaExprTypeOf(DataType), Cell, Out);
}

// Masters of foreign keys: the master table as the model resolves it, or
// the table itself for a self reference named by its full name.
TVelaTable* MasterTableOf(TVelaModel* M, TVelaFieldSchema* FK, TVelaTable* Own) {
  TVelaTable* T = M ? M->FindQualified(FK->FMasterTableName) : nullptr;
  if (!T && Own && SameText(FK->FMasterTableName, Own->GetFullName())) T = Own;
  return T;
}

TVelaRecord* MasterOf(TVelaRecord* R, int FK, TVelaTable* Master) {
  if (!R || !Master) return nullptr;
  const TVelaCell& C = R->Cell(FK);
  if (CellIsNull(C)) return nullptr;
  return Master->ByID(CellToInt64(R->Schema()->Fields()->Item(FK)->FDataType, C));
}

// Nesting of calculated fields on this thread: the fields being computed,
// innermost last.
thread_local std::vector<TVelaFieldOf> GComputing;
constexpr size_t MaxComputeDepth = 48;

// What the fields computed inside the outermost one came to, by record and
// field: each is computed once while the outermost is, however many others
// read it. Let go when the outermost ends, as the data may change after.
thread_local std::unordered_map<TVelaFieldOf, std::pair<bool, TVelaCell>, TVelaFieldOfHash> GComputed;

// KexUnsteadyCalls when the outermost computation began: a cycle met
// through the time or a random number is not one every time.
thread_local uint64_t GUnsteadyAtStart = 0;

// The bytes of the conditions parsed inside the expression being bound on
// this thread, and how many it may have. Each condition's tree keeps its
// text, which holds the texts of the conditions inside it: conditions
// nested in each other cost their text once per level. A few times the
// expression's own text, and what no sound expression comes near, bound
// what nesting may cost in memory.
thread_local size_t GConditionBytes = 0;
thread_local size_t GConditionBudget = 0;

// Sets the budget from the text of a name whose conditions are parsed while
// it lives, unless the name lies in a condition itself.
class TConditionBudget {
public:
  explicit TConditionBudget(size_t TextBytes) : FOwn(GConditionBudget == 0) {
    if (FOwn) GConditionBudget = 4 * TextBytes + (size_t(1) << 20);
  }
  ~TConditionBudget() {
    if (FOwn) GConditionBytes = GConditionBudget = 0;
  }
  TConditionBudget(const TConditionBudget&) = delete;
  TConditionBudget& operator=(const TConditionBudget&) = delete;

private:
  bool FOwn;
};

// Set when a computation nested in the outermost one cannot be had (on a
// cycle, or nested too deep): every computation on the stack fails with it,
// and no value computed on the way is kept. They end as they go on, not by
// an exception through every level of the evaluation: each further field
// reads invalid at once and lists stop where they are, so a read that fails
// 48 levels down costs about those levels.
thread_local bool GFailing = false;

// Every computation on the stack hangs on one that cannot be had. Each is on
// a cycle, or on its way to one (Cyclic), and no record read first would
// give it a value: a filter that left such a value out would make the count
// of what it selects depend on which record was read first. Or one is
// nested too deep, and each fails again when read from as deep as it stands.
// Kept as verdicts, so that each is found once, not by every read that
// meets it.
bool Fail(TVelaCell& Cell, bool Cyclic) {
  if (KexUnsteadyCalls() == GUnsteadyAtStart) VelaNoteVerdicts(GComputing.data(), GComputing.size(), Cyclic);
  GFailing = true;
  Cell = TVelaCell();
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------

struct TVelaStep {
  enum TKind : uint8_t { skMaster, skDetail, skNested, skFilter } Kind;
  int FieldIndex = -1;
  Ref<TVelaTable> Table;
  std::string FieldName;
  std::unique_ptr<TVelaBoundExpr> Cond;
  // A condition that requires "Field = key" (key a constant or an outer
  // field) first takes the records under the key from the field's index.
  std::string KeyField;
  TKexNode* KeyNode = nullptr;
  uint8_t KeyType = edtUnknown;
};

namespace {

// Finds "F = key" among the conjuncts of Node: F a stored integer or text
// field of Schema, key a constant or an outer field of the same kind.
void FindIndexKey(IKexNode* Node, TVelaRecordBinder& Binder, TVelaTableSchema* Schema, TVelaStep& St,
                  int Depth = 0) {
  if (!Node || Depth > 32 || St.KeyNode) return;
  auto* B = dynamic_cast<IKexBinaryOperatorNode*>(Node);
  if (!B) return;
  std::string Op = B->GetOperator()->Name();
  if (SameText(Op, "And")) {
    FindIndexKey(B->GetLeftParam(), Binder, Schema, St, Depth + 1);
    FindIndexKey(B->GetRightParam(), Binder, Schema, St, Depth + 1);
    return;
  }
  if (Op != "=") return;
  for (int Side = 0; Side < 2 && !St.KeyNode; ++Side) {
    IKexNode* F = Side ? B->GetRightParam() : B->GetLeftParam();
    IKexNode* K = Side ? B->GetLeftParam() : B->GetRightParam();
    if (F->GetNodeType() != ntVar) continue;
    int I = Binder.FieldIndex(Schema, F->GetToken());
    if (I < 0) continue;
    TVelaFieldSchema* FS = Schema->Fields()->Item(I);
    if (FS->FFieldKind == fkCalc || FS->FFieldKind == fkExpr || FS->FFieldKind == fkNullExprData) continue;
    uint8_t T = VelaExprTypeOf(FS->FDataType);
    if (T != edtInteger && T != edtInt64 && T != edtString) continue;
    bool Key = K->GetNodeType() == ntConst || (K->GetNodeType() == ntVar && K->GetToken().size() > 1 &&
                                               K->GetToken()[0] == '?');
    if (!Key) continue;
    St.KeyField = FS->FFieldName;
    St.KeyNode = dynamic_cast<TKexNode*>(K);
    St.KeyType = T == edtString ? edtString : edtInteger;
  }
}

}  // namespace

struct TVelaVarPath {
  enum TKind : uint8_t { vkField, vkTag, vkRecNo, vkConst, vkOuter } Kind = vkField;
  Ref<TVelaTable> Start;  // table lists start from every record of this table
  std::vector<TVelaStep> Steps;
  bool List = false;
  Ref<TVelaTableSchema> EndSchema;
  int FieldIndex = -1;
  TVelaAggregate Aggregate = agNone;
  uint8_t Type = edtUnknown;
  TKexValue Const;
  bool Plain = false;
  TVelaDataType CellType = dtString;
  std::unique_ptr<TVelaVarPath> Outer;
  TVelaRecordBinder* OuterBinder = nullptr;
  std::vector<Ref<IVelaForeignKeyFieldSchema>> ForeignKeys;
  // An aggregate (or a list) over a whole table, the same for every record:
  // kept while nothing it may have read changes, so that a table whose
  // every record reads it (a share of a total) computes it once, not once
  // per record.
  TVelaKeptValue Kept;
  // The list starts from a table and no condition on the way reads the
  // record of the expression around it.
  bool Shared() const {
    if (!Start) return false;
    for (const TVelaStep& S : Steps)
      if (S.Cond && S.Cond->Binder()->FReadsOuter) return false;
    return true;
  }
};

uint8_t VelaExprTypeOf(TVelaDataType DataType) {
  switch (DataType) {
    case dtString:
    case dtText: return edtString;
    case dtBoolean: return edtBoolean;
    case dtLongInt:
    case dtShortInt:
    case dtByte:
    case dtSmallInt:
    case dtWord: return edtInteger;
    case dtDouble:
    case dtDecimal: return edtFloat;
    case dtDateTime: return edtDatetime;
    case dtInt64: return edtInt64;
    case dtBlob: return edtBlob;
    default: return edtUnknown;
  }
}

// ---------------------------------------------------------------------------

TVelaRecordBinder::TVelaRecordBinder(TVelaTableSchema* Schema, TVelaTable* Table, TVelaModel* Model,
                                     bool TableLevel, TVelaRecordBinder* Outer, bool HoldsModel)
    : FSchema(Schema), FTable(Table), FModel(Model),
      FModelHold(HoldsModel && (!Outer || Outer->FModelHold.get() == Outer->FModel) ? Model : nullptr),
      FTableLevel(TableLevel), FOuter(Outer) {
  if (Outer) FAsOf = Outer->FAsOf;
}

TVelaRecordBinder::~TVelaRecordBinder() = default;

IKexEngine* TVelaRecordBinder::Engine() {
  if (!FEngine) FEngine = FModel ? FModel->GetKexEngine() : VelaDefaultKexEngine();
  return FEngine.get();
}

bool TVelaRecordBinder::BindVar(IKexVarNode* Node) {
  std::unique_ptr<TVelaVarPath> P;
  try {
    P = Resolve(Node->GetVarCode());
  } catch (const EKexError& E) {
    auto* K = dynamic_cast<TKexNode*>(Node);
    int32_t Base = K ? K->Pos() : 1;
    RaiseKexErrorAt(E, Base + std::max(E.GetCode(), 1) - 1);
  }
  if (!P) return false;
  Node->SetDataType(P->Type);
  if (P->Kind == TVelaVarPath::vkOuter || (P->Kind == TVelaVarPath::vkField && !P->Plain)) FComputes = true;
  FPaths.push_back(std::move(P));
  Node->SetTag(int32_t(FPaths.size()));
  return true;
}

// A node's path is the one its tag names: every node bound here has the tag
// of its newest path (a node renamed since is bound again).
TVelaVarPath* TVelaRecordBinder::PathOf(int32_t Tag) const {
  return Tag > 0 && size_t(Tag) <= FPaths.size() ? FPaths[size_t(Tag) - 1].get() : nullptr;
}

bool TVelaRecordBinder::PlainField(int32_t Tag, int& Field, uint8_t& Type) const {
  const TVelaVarPath* P = PathOf(Tag);
  if (!P || P->Kind != TVelaVarPath::vkField || !P->Plain) return false;
  Field = P->FieldIndex;
  Type = P->Type;
  return true;
}

uint64_t TVelaRecordBinder::SteadyMark(IKexVarNode* Node) {
  // Nothing read while a computation fails is what it reads otherwise.
  if (GFailing) return 0;
  TVelaVarPath* P = PathOf(Node->GetTag());
  if (!P || P->Kind != TVelaVarPath::vkField || !P->List || !P->Shared()) return 0;
  return P->Kept.Mark(TVelaKeptKey::Now(), GComputing.size(), TKexNesting::InUse());
}

void TVelaRecordBinder::ReadVar(TKexVarNode& Node, TKexValue& Out) {
  TVelaVarPath* P = PathOf(Node.Tag());
  // A stored field of the record itself, the usual name of a filter, is
  // read here, without the call through every kind of path.
  if (P && P->Plain && FRecord) [[likely]]
    return CellToValueOfType(P->Type, FRecord->Cell(P->FieldIndex), Out);
  ReadPathOf(Node, P, Out);
}

void TVelaRecordBinder::GetVarValue(IKexVarNode* Node, IKexData* Value) {
  TKexValue V;
  ReadPathOf(*Node, PathOf(Node->GetTag()), V);
  KexWriteData(V, Value);
}

void TVelaRecordBinder::ReadPathOf(IKexVarNode& Node, TVelaVarPath* P, TKexValue& Out) {
  if (!P) {
    if (!BindVar(&Node)) RaiseKexErrorFmt(0, "非法变量[%s]", Node.GetVarCode().c_str());
    P = FPaths.back().get();
  }
  Read(*P, Out);
}

namespace {

size_t TextHeapBytes(const std::string& S) { return S.capacity() > 15 ? KexHeapBlock(S.capacity() + 1) : 0; }

size_t PathHeldBytes(const TVelaVarPath& P) {
  size_t B = KexHeapBlock(sizeof(TVelaVarPath)) + KexHeapBlock(P.Steps.capacity() * sizeof(TVelaStep)) +
             KexHeapBlock(P.ForeignKeys.capacity() * sizeof(P.ForeignKeys[0])) + KexValueHeapBytes(P.Const) +
             P.Kept.HeldBytes();
  for (const TVelaStep& S : P.Steps) {
    B += TextHeapBytes(S.FieldName) + TextHeapBytes(S.KeyField);
    if (S.Cond) B += S.Cond->HeldBytes();
  }
  if (P.Outer) B += PathHeldBytes(*P.Outer);
  return B;
}

}  // namespace

size_t TVelaRecordBinder::HeldBytes() const {
  size_t B = KexHeapBlock(sizeof(TVelaRecordBinder)) + KexHeapBlock(FPaths.capacity() * sizeof(FPaths[0]));
  for (const auto& P : FPaths) B += PathHeldBytes(*P);
  return B;
}

std::unique_ptr<TVelaVarPath> TVelaRecordBinder::Resolve(const std::string& Code) {
  if (Code.empty()) return nullptr;
  auto P = std::make_unique<TVelaVarPath>();
  if (Code[0] == '@') {
    if (FTableLevel) return nullptr;
    std::string Name = Code.substr(1);
    if (SameText(Name, "Tag"))
      P->Kind = TVelaVarPath::vkTag;
    else if (SameText(Name, "RecNo"))
      P->Kind = TVelaVarPath::vkRecNo;
    else
      return nullptr;
    P->Type = edtInteger;
    P->EndSchema = FSchema;
    return P;
  }
  if (Code[0] == '?') {
    if (!FOuter) return nullptr;
    FReadsOuter = true;
    std::unique_ptr<TVelaVarPath> Inner;
    try {
      Inner = FOuter->Resolve(Code.substr(1));
    } catch (const EKexError& E) {
      RaiseKexErrorAt(E, E.GetCode() + 1);
    }
    if (!Inner) return nullptr;
    P->Kind = TVelaVarPath::vkOuter;
    P->Type = Inner->Type;
    P->EndSchema = Inner->EndSchema;
    P->FieldIndex = Inner->FieldIndex;
    P->ForeignKeys = Inner->ForeignKeys;
    P->Outer = std::move(Inner);
    P->OuterBinder = FOuter;
    return P;
  }
  std::vector<TSeg> Segs;
  if (!SplitPath(Code, Segs)) return nullptr;
  const TConditionBudget Budget(Code.size());

  TVelaTableSchema* Cur = FSchema.get();
  TVelaTable* CurTable = FTable.get();
  size_t I = 0;
  auto AddFilter = [&](const TSeg& S, TVelaTableSchema* Schema, TVelaTable* Table) {
    TVelaStep St;
    St.Kind = TVelaStep::skFilter;
    try {
      GConditionBytes += S.Cond.size();
      if (GConditionBytes > GConditionBudget) RaiseKexNestingError(1);
      St.Cond = std::make_unique<TVelaBoundExpr>(Schema, Table, FModel, false, S.Cond, this);
    } catch (const EKexError& E) {
      RaiseKexErrorAt(E, S.CondPos + std::max(E.GetCode(), 1) - 1);
    }
    if (Table && P->Steps.empty() && P->Start.get() == Table)
      FindIndexKey(St.Cond->Parser()->GetRoot().get(), *St.Cond->Binder(), Schema, St);
    P->Steps.push_back(std::move(St));
    P->List = true;
  };

  const std::string& First = Segs[0].Name;
  bool OwnField = !FTableLevel && First[0] != '~' && FieldIndex(Cur, First) >= 0;
  if (!OwnField && First[0] != '~') {
    TVelaTable* T = FModel ? FModel->FindQualified(First) : nullptr;
    if (T) {
      if (Segs.size() == 1) return nullptr;
      // Table.Const: a constant of that table, when it has no such field.
      if (Segs.size() == 2 && !Segs[0].HasCond && !Segs[1].HasCond &&
          FieldIndex(T->Schema(), Segs[1].Name) < 0) {
        if (auto D = T->Schema()->Consts()->Find(Segs[1].Name)) {
          P->Kind = TVelaVarPath::vkConst;
          P->Const = ConstValue(D->GetValue());
          P->Type = P->Const.Type;
          P->EndSchema = T->Schema();
          return P;
        }
        return nullptr;
      }
      P->Start = T;
      P->List = true;
      Cur = T->Schema();
      CurTable = T;
      if (Segs[0].HasCond) AddFilter(Segs[0], Cur, CurTable);
      I = 1;
    } else {
      if (Segs.size() != 1 || Segs[0].HasCond) return nullptr;
      Ref<IVelaConstDef> D = FSchema->Consts()->Find(First);
      TVelaDatabase* Db = FTable ? FTable->Database() : nullptr;
      if (!D && Db) D = Db->Consts()->Find(First);
      if (!D && FModel) D = FModel->Consts()->Find(First);
      if (!D) return nullptr;
      P->Kind = TVelaVarPath::vkConst;
      P->Const = ConstValue(D->GetValue());
      P->Type = P->Const.Type;
      P->EndSchema = FSchema;
      return P;
    }
  }

  for (; I < Segs.size(); ++I) {
    const TSeg& S = Segs[I];
    bool Last = I + 1 == Segs.size();
    bool NeedsRecord = !P->Start && FTableLevel;
    if (NeedsRecord) return nullptr;
    if (S.Name[0] == '~') {
      if (Last || !FModel) return nullptr;
      TVelaTable* D = FModel->FindQualified(S.Name.substr(1));
      if (!D) return nullptr;
      int FK = -1;
      for (int J = 0; J < D->Schema()->Fields()->Count(); ++J) {
        TVelaFieldSchema* F = D->Schema()->Fields()->Item(J);
        if (F->FFieldKind != fkForeignKey) continue;
        TVelaTable* M = MasterTableOf(FModel, F, D);
        if ((CurTable && M == CurTable) || SameText(F->FMasterTableName, Cur->GetFullName())) {
          FK = J;
          break;
        }
      }
      if (FK < 0) return nullptr;
      TVelaStep St;
      St.Kind = TVelaStep::skDetail;
      St.FieldIndex = FK;
      St.Table = D;
      St.FieldName = D->Schema()->Fields()->Item(FK)->FFieldName;
      P->Steps.push_back(std::move(St));
      P->List = true;
      Cur = D->Schema();
      CurTable = D;
      if (S.HasCond) AddFilter(S, Cur, CurTable);
      continue;
    }
    int Idx = FieldIndex(Cur, S.Name);
    if (Idx < 0) return nullptr;
    TVelaFieldSchema* FS = Cur->Fields()->Item(Idx);
    if (S.HasCond) AddFilter(S, Cur, CurTable);
    bool Final = Last;
    TVelaAggregate Agg = agNone;
    if (!Last && I + 2 == Segs.size() && P->List && !Segs[I + 1].HasCond) {
      Agg = AggregateOf(Segs[I + 1].Name);
      if (Agg != agNone) Final = true;
    }
    if (!Final) {
      if (FS->FFieldKind == fkForeignKey) {
        TVelaTable* M = MasterTableOf(FModel, FS, CurTable);
        if (!M) return nullptr;
        NoteOwnTable(M);
        TVelaStep St;
        St.Kind = TVelaStep::skMaster;
        St.FieldIndex = Idx;
        St.Table = M;
        P->Steps.push_back(std::move(St));
        P->ForeignKeys.push_back(Ref<IVelaForeignKeyFieldSchema>(dynamic_cast<TVelaForeignKeyFieldSchema*>(FS)));
        Cur = M->Schema();
        CurTable = M;
        continue;
      }
      if (FS->FFieldKind == fkNestedTable && FS->FNestedSchema) {
        TVelaStep St;
        St.Kind = TVelaStep::skNested;
        St.FieldIndex = Idx;
        P->Steps.push_back(std::move(St));
        P->List = true;
        Cur = FS->FNestedSchema.get();
        CurTable = nullptr;
        continue;
      }
      return nullptr;
    }
    uint8_t E = VelaExprTypeOf(FS->FDataType);
    // An aggregate answers as the function of the same name called on the
    // list does, refusals included: a list the language has no type for
    // (blobs, nested tables) cannot be named, and only numbers are totalled.
    // An average reads each value as a number, Booleans and texts too, as
    // model files written with the function rely on.
    if (Agg != agNone && Agg != agFirst &&
        (FS->FFieldKind == fkNestedTable || E == edtUnknown || KexListTypeOf(E) == edtUnknown))
      RaiseKexErrorFmt(1, "非法变量[%s]", Code.substr(0, Code.size() - Segs.back().Name.size() - 1).c_str());
    if (Agg == agSum && !KexIsNumericType(E)) RaiseKexError("函数[Sum]的参数不匹配", 1);
    if (FS->FFieldKind == fkNestedTable || E == edtUnknown) return nullptr;
    P->EndSchema = Cur;
    P->FieldIndex = Idx;
    P->Aggregate = Agg;
    if (!P->List) {
      P->Type = E;
      // A stored field of the record itself is read straight from its cell.
      P->Plain = P->Steps.empty() && FS->FFieldKind != fkCalc && FS->FFieldKind != fkExpr &&
                 FS->FFieldKind != fkNullExprData;
      P->CellType = FS->FDataType;
    } else {
      switch (Agg) {
        case agNone:
          P->Type = KexListTypeOf(E);
          if (P->Type == edtUnknown) return nullptr;
          break;
        case agSum: P->Type = E == edtDatetime ? edtFloat : E; break;
        case agCount: P->Type = edtInteger; break;
        case agAverage: P->Type = edtFloat; break;
        default: P->Type = E; break;
      }
    }
    return P;
  }
  return nullptr;
}

void TVelaRecordBinder::NoteOwnTable(const TVelaTable* M) {
  for (TVelaRecordBinder* B = this; B; B = B->FOuter)
    if (B->FTable.get() == M) B->FOwnTable = true;
}

namespace {

// Deeper than this, a computed field's text is taken to read anything.
constexpr int MaxReadDepth = 8;

// Whether field Index of Schema (of the records of Table, nil when not
// known) reads nothing of Own but its record.
bool FieldReadsOnlyItsRecord(TVelaTableSchema* Schema, TVelaTable* Table, TVelaModel* Model, int Index,
                             const TVelaTable* Own, int Depth) {
  TVelaFieldSchema* F = Schema->Fields()->Item(Index);
  const std::string* Text = nullptr;
  switch (F->FFieldKind) {
    case fkExpr: return false;
    case fkCalc: Text = &F->FCalcExpr; break;
    case fkNullExprData: Text = &F->FNullExpr; break;
    default: return true;
  }
  if (TrimView(*Text).empty()) return true;
  if (Depth >= MaxReadDepth) return false;
  try {
    TVelaBoundExpr E(Schema, Table, Model, false, *Text);
    return E.Binder()->ReadsOnlyItsRecord(Own, Depth + 1);
  } catch (const EKexOutOfMemory&) {
    throw;
  } catch (const Exception&) {
    // What a text that does not bind reads is not known.
    return false;
  }
}

}  // namespace

bool TVelaRecordBinder::ReadsOnlyItsRecord(const TVelaTable* Own, int Depth) const {
  if (Depth >= MaxReadDepth) return false;
  for (const auto& P : FPaths)
    if (!PathReadsOnlyItsRecord(*P, Own, Depth)) return false;
  return true;
}

bool TVelaRecordBinder::PathReadsOnlyItsRecord(const TVelaVarPath& P, const TVelaTable* Own, int Depth) const {
  switch (P.Kind) {
    case TVelaVarPath::vkTag:
    case TVelaVarPath::vkConst: return true;
    case TVelaVarPath::vkRecNo: return false;
    case TVelaVarPath::vkOuter: return P.OuterBinder->PathReadsOnlyItsRecord(*P.Outer, Own, Depth);
    case TVelaVarPath::vkField: break;
  }
  if (P.Start && P.Start.get() == Own) return false;
  TVelaTable* End = P.Start ? P.Start.get() : FTable.get();
  for (const TVelaStep& S : P.Steps) {
    switch (S.Kind) {
      case TVelaStep::skMaster:
      case TVelaStep::skDetail:
        if (S.Table.get() == Own) return false;
        End = S.Table.get();
        break;
      case TVelaStep::skNested: End = nullptr; break;
      case TVelaStep::skFilter:
        if (!S.Cond->Binder()->ReadsOnlyItsRecord(Own, Depth + 1)) return false;
        break;
    }
  }
  if (!P.EndSchema || P.FieldIndex < 0) return true;
  return FieldReadsOnlyItsRecord(P.EndSchema.get(), End, FModel, P.FieldIndex, Own, Depth);
}

// A constant's text is a value when the engine reads it as a literal, signed
// or not, as list items and the constants a parser's caller supplies are
// read; any other text is the text itself. A text nesting past the bound,
// counted on from the expression that names it, is no text that was read:
// the name is refused.
TKexValue TVelaRecordBinder::ConstValue(const std::string& Text) {
  TKexValue V;
  try {
    Ref<IKexParser> Parser = Engine()->CreateParser();
    Parser->SetExpression(Text);
    if (auto* K = dynamic_cast<TKexParser*>(Parser.get())) {
      if (K->LiteralValue(V)) return V;
    } else if (Ref<IKexNode> Root = Parser->GetRoot(); Root && Root->GetNodeType() == ntConst) {
      KexReadData(Root->GetData().get(), V);
      return V;
    }
  } catch (const EKexNestingError&) {
    throw;
  } catch (const EKexError&) {
  }
  V.SetStr(Text);
  return V;
}

void TVelaRecordBinder::Read(TVelaVarPath& P, TKexValue& Out) {
  switch (P.Kind) {
    case TVelaVarPath::vkTag:
      if (FRecord) Out.SetInt(FRecord->Tag());
      else Out.SetNull(edtInteger);
      return;
    case TVelaVarPath::vkRecNo:
      if (FRecord) Out.SetInt(FRecord->GetRecNo());
      else Out.SetNull(edtInteger);
      return;
    case TVelaVarPath::vkConst: Out = P.Const; return;
    case TVelaVarPath::vkOuter: P.OuterBinder->Read(*P.Outer, Out); return;
    case TVelaVarPath::vkField: break;
  }
  if (P.Plain) {
    if (!FRecord) return Out.SetNull(P.Type);
    return CellToValueOfType(P.Type, FRecord->Cell(P.FieldIndex), Out);
  }
  if (!P.List) {
    TVelaRecord* R = FRecord;
    for (auto& S : P.Steps) R = MasterOf(R, S.FieldIndex, S.Table.get());
    if (!R) return Out.SetNull(P.Type);
    VelaReadFieldValue(*R, P.FieldIndex, Out);
    return;
  }
  // Whether the list is the same for every record of this context.
  if (!P.Shared()) return ReadList(P, Out);
  const TVelaKeptKey Key = TVelaKeptKey::Now();
  const size_t Depth = GComputing.size();
  const int Nesting = TKexNesting::InUse();
  if (const TKexValue* Kept = P.Kept.Find(Key, Depth, Nesting)) {
    Out = *Kept;
    return;
  }
  // Inside a computation, fields computed earlier in it may have read the
  // time or a random number too: what the outermost one began with.
  const uint64_t Unsteady = Depth > 0 ? GUnsteadyAtStart : KexUnsteadyCalls();
  ReadList(P, Out);
  if (GFailing || KexUnsteadyCalls() != Unsteady || !(TVelaKeptKey::Now() == Key)) return;
  P.Kept.Keep(Key, Depth, Nesting, P.Aggregate != agNone ? &Out : nullptr);
}

void TVelaRecordBinder::ReadList(TVelaVarPath& P, TKexValue& Out) {
  std::vector<TVelaRecord*> Set, Next;
  bool Keyed = false;
  if (P.Start && !P.Steps.empty() && P.Steps.front().KeyNode) {
    const TVelaStep& S = P.Steps.front();
    const TKexValue& K = S.KeyNode->Eval();
    Variant Key;
    if (!K.IsNull && !K.IsInvalid && S.KeyType == edtString && K.Type == edtString) {
      Key = Variant(K.S);
      Keyed = true;
    } else if (!K.IsNull && !K.IsInvalid && S.KeyType == edtInteger && (K.Type == edtInteger || K.Type == edtInt64)) {
      Key = Variant(int64_t(K.I));
      Keyed = true;
    }
    if (Keyed) {
      Ref<IVelaIndexFile> Index = P.Start->GetIndexFiles()->Find(S.KeyField);
      Ref<IVelaRecordList> L = Index ? Index->GetRecords(Key) : nullptr;
      if (!L) {
        Keyed = false;
      } else {
        for (int J = 0; J < L->GetCount(); ++J) Set.push_back(dynamic_cast<TVelaRecord*>(L->GetRecords(J).get()));
      }
    }
  }
  size_t Taken = 0;  // steps already gone through
  if (Keyed) {
  } else if (P.Start && !P.Steps.empty() && P.Steps.front().Kind == TVelaStep::skFilter) {
    // The table's records tested where they lie, without a copy of them
    // first: a condition that fails the read at its first record costs
    // that record, not the table.
    const TVelaStep& S = P.Steps.front();
    const bool MayFail = S.Cond->Binder()->FComputes;
    for (const Ref<TVelaRecord>& R : P.Start->Records()) {
      if (S.Cond->Test(R.get())) Set.push_back(R.get());
      if (MayFail && GFailing) break;
    }
    Taken = 1;
  } else if (P.Start && P.Steps.empty()) {
    // The table's records read where they lie, without a list of them
    // first: a read that fails at its first record costs that record.
    return Collect(P, P.Start->Records(), Out);
  } else if (P.Start) {
    Set.reserve(P.Start->Records().size());
    for (auto& R : P.Start->Records()) Set.push_back(R.get());
  } else if (FRecord) {
    Set.push_back(FRecord);
  }
  for (size_t StepIndex = Taken; StepIndex < P.Steps.size(); ++StepIndex) {
    TVelaStep& S = P.Steps[StepIndex];
    Next.clear();
    switch (S.Kind) {
      case TVelaStep::skMaster:
        for (TVelaRecord* R : Set)
          if (TVelaRecord* M = MasterOf(R, S.FieldIndex, S.Table.get())) Next.push_back(M);
        break;
      case TVelaStep::skDetail: {
        Ref<IVelaIndexFile> Index = S.Table->GetIndexFiles()->Find(S.FieldName);
        if (!Index) break;
        for (TVelaRecord* R : Set) {
          Ref<IVelaRecordList> L = Index->GetRecords(Variant(int64_t(R->FID)));
          for (int J = 0; J < L->GetCount(); ++J)
            Next.push_back(static_cast<TVelaRecord*>(dynamic_cast<TVelaRecord*>(L->GetRecords(J).get())));
        }
        break;
      }
      case TVelaStep::skNested:
        for (TVelaRecord* R : Set)
          if (TVelaTable* N = R->Nested(S.FieldIndex))
            for (auto& X : N->Records()) Next.push_back(X.get());
        break;
      case TVelaStep::skFilter: {
        const bool MayFail = S.Cond->Binder()->FComputes;
        for (TVelaRecord* R : Set) {
          if (S.Cond->Test(R)) Next.push_back(R);
          if (MayFail && GFailing) break;
        }
        break;
      }
    }
    Set.swap(Next);
  }
  Collect(P, Set, Out);
}

namespace {

TVelaRecord* RecordOf(TVelaRecord* R) { return R; }
TVelaRecord* RecordOf(const Ref<TVelaRecord>& R) { return R.get(); }

}  // namespace

template <class TRecords>
void TVelaRecordBinder::Collect(TVelaVarPath& P, const TRecords& Set, TKexValue& Out) {
  uint8_t E = VelaExprTypeOf(P.EndSchema->Fields()->Item(P.FieldIndex)->FDataType);
  TKexValue V;
  switch (P.Aggregate) {
    case agNone: {
      Out.Type = P.Type;
      Out.IsNull = Out.IsInvalid = false;
      if (Set.empty()) return Out.Items.clear();
      // The first element read before the list is made: a read that fails
      // at it makes no list.
      if (Out.Items.empty()) Out.Items.resize(1);
      VelaReadFieldValue(*RecordOf(Set[0]), P.FieldIndex, Out.Items[0]);
      if (GFailing) [[unlikely]]
        return;
      Out.Items.resize(Set.size());
      for (size_t J = 1; J < Set.size(); ++J) {
        VelaReadFieldValue(*RecordOf(Set[J]), P.FieldIndex, Out.Items[J]);
        // The read fails whatever the rest hold.
        if (GFailing) [[unlikely]]
          break;
      }
      return;
    }
    case agFirst:
      if (Set.empty()) return Out.SetNull(P.Type);
      VelaReadFieldValue(*RecordOf(Set.front()), P.FieldIndex, Out);
      return;
    case agCount: {
      int64_t N = 0;
      for (const auto& R : Set) {
        VelaReadFieldValue(*RecordOf(R), P.FieldIndex, V);
        if (V.IsInvalid) return Out.SetInvalid();
        if (!V.IsNull) ++N;
      }
      return Out.SetInt(N);
    }
    // A postfix aggregate over a value that cannot be computed (a cycle
    // between calculated fields among them) cannot be computed either.
    // Each value counts by its own type, as the functions Sum and Average
    // read a list's: an integer total is exact in 64 bits and a float past
    // them, and a float total that overflows is the same error.
    case agSum:
    case agAverage: {
      int64_t SI = 0;
      bool Ints = KexIsIntegerType(E), Overflow = false;
      double SF = 0;
      int64_t N = 0;
      // A text that reads as no number fails the average, but only once
      // every value is read: an invalid one among them makes it invalid
      // first, as the function finds.
      TKexValue NoNumber;
      for (const auto& R : Set) {
        VelaReadFieldValue(*RecordOf(R), P.FieldIndex, V);
        if (V.IsInvalid) return Out.SetInvalid();
        if (V.IsNull) continue;
        ++N;
        if (KexIsIntegerType(V.Type)) {
          SF += double(V.I);
          if (!Overflow && __builtin_add_overflow(SI, V.I, &SI)) Overflow = true;
        } else if (KexIsNumericType(V.Type) || V.Type == edtBoolean) {
          Ints = false;
          SF += V.AsFloat();
        } else if (NoNumber.IsNull) {
          Ints = false;
          try {
            SF += V.AsFloat();
          } catch (const EKexError&) {
            NoNumber = V;
          }
        }
      }
      if (!NoNumber.IsNull) NoNumber.AsFloat();
      if (P.Aggregate == agAverage) SF = N ? SF / double(N) : 0;
      if (!std::isfinite(SF)) RaiseKexError("数值溢出", 0);
      if (P.Aggregate == agAverage || !Ints || Overflow) return Out.SetFloat(SF);
      return Out.SetInt(SI, E == edtInt64 || SI < std::numeric_limits<int32_t>::min() ||
                                    SI > std::numeric_limits<int32_t>::max()
                                ? edtInt64
                                : edtInteger);
    }
    case agMax:
    case agMin: {
      bool Have = false;
      for (const auto& R : Set) {
        VelaReadFieldValue(*RecordOf(R), P.FieldIndex, V);
        if (V.IsInvalid) return Out.SetInvalid();
        if (V.IsNull) continue;
        if (!Have) {
          Out = V;
          Have = true;
          continue;
        }
        int C = KexCompare(V, Out);
        if (P.Aggregate == agMax ? C > 0 : C < 0) Out = V;
      }
      if (!Have) Out.SetNull(P.Type);
      return;
    }
  }
}

// ---------------------------------------------------------------------------

TVelaBoundExpr::TVelaBoundExpr(TVelaTableSchema* Schema, TVelaTable* Table, TVelaModel* Model, bool TableLevel,
                               const std::string& Text, TVelaRecordBinder* Outer, bool HoldsModel, uint64_t AsOf)
    : FHoldsLevels(Outer == nullptr) {
  FBinder = MakeRef<TVelaRecordBinder>(Schema, Table, Model, TableLevel, Outer, HoldsModel);
  if (AsOf) FBinder->FAsOf = AsOf;
  FParser = FBinder->Engine()->CreateParser();
  FParser->SetBinder(Ref<IKexBinder>(FBinder.get()));
  FParser->SetExpression(Text);
  FRoot = FParser->GetRoot();
  FNode = dynamic_cast<TKexNode*>(FRoot.get());
  if (auto* K = dynamic_cast<TKexParser*>(FParser.get())) FLevels = K->Levels();
}

TVelaBoundExpr::~TVelaBoundExpr() = default;

const TKexValue& TVelaBoundExpr::Eval(TVelaRecord* Record) {
  if (FHoldsLevels && FBinder->FComputes) [[unlikely]] return EvalHolding(Record);
  FBinder->FRecord = Record;
  return KexGuardMemory("计算表达式", [this]() -> const TKexValue& {
    if (FNode) return FNode->Eval();
    if (!FRoot) return FNull;
    FRoot->Evaluate();
    KexReadData(FRoot->GetData().get(), FForeign);
    return FForeign;
  });
}

// A calculated field read on the way is evaluated on top of this
// expression: its nesting counts on from this one's. Kept out of Eval, which
// filters run once per record.
const TKexValue& TVelaBoundExpr::EvalHolding(TVelaRecord* Record) {
  const TKexNesting Held(FLevels, 1);
  FHoldsLevels = false;
  struct TRestore {
    bool& Holds;
    ~TRestore() { Holds = true; }
  } Restore{FHoldsLevels};
  return Eval(Record);
}

bool TVelaBoundExpr::Test(TVelaRecord* Record) {
  if (!FRoot) return true;
  const TKexValue& V = Eval(Record);
  if (V.IsInvalid || V.IsNull) return false;
  return V.AsBoolean();
}

uint8_t TVelaBoundExpr::ResultType() { return FParser->GetResultDataType(); }

size_t TVelaBoundExpr::HeldBytes() const {
  size_t B = KexHeapBlock(sizeof(TVelaBoundExpr)) + KexValueHeapBytes(FNull) + KexValueHeapBytes(FForeign) +
             FBinder->HeldBytes();
  if (auto* K = dynamic_cast<const TKexParser*>(FParser.get())) B += K->HeldBytes();
  return B;
}

// ---------------------------------------------------------------------------
// Field values.

void VelaReadFieldValue(TVelaRecord& R, int Index, TKexValue& Out) {
  TVelaFieldSchema* FS = R.Schema()->Fields()->Item(Index);
  TVelaFieldKind K = FS->FFieldKind;
  if (K == fkCalc || K == fkExpr || (K == fkNullExprData && CellIsNull(R.Cell(Index)))) {
    TVelaCell C;
    if (!VelaComputeCell(R, Index, C)) {
      Out.Type = VelaExprTypeOf(FS->FDataType);
      Out.SetInvalid();
      return;
    }
    CellToValue(FS->FDataType, C, Out);
    return;
  }
  CellToValue(FS->FDataType, R.Cell(Index), Out);
}

bool VelaCellFromValue(TVelaDataType DataType, const TKexValue& V, TVelaCell& Cell) {
  if (V.IsInvalid) return false;
  if (V.IsNull) {
    Cell = TVelaCell();
    return true;
  }
  try {
    if (V.IsList()) {
      if (V.Items.empty()) {
        Cell = TVelaCell();
        return true;
      }
      return VelaCellFromValue(DataType, V.Items.front(), Cell);
    }
    switch (StorageOf(DataType)) {
      case TVelaStorage::Int:
        if (DataType == dtBoolean) return CellFromBool(DataType, V.AsBoolean(), Cell);
        if (V.Type == edtString) return CellFromString(DataType, V.S, Cell);
        if (V.Type == edtFloat || V.Type == edtDatetime) return CellFromFloat(DataType, V.F, Cell);
        return CellFromInt64(DataType, V.AsInt64(), Cell);
      case TVelaStorage::Float:
        if (V.Type == edtString) return CellFromString(DataType, V.S, Cell);
        return CellFromFloat(DataType, V.AsFloat(), Cell);
      case TVelaStorage::Text: return CellFromString(DataType, V.AsString(), Cell);
      case TVelaStorage::None: return false;
    }
  } catch (const Exception&) {
    return false;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Calculated fields.

bool VelaComputeCell(TVelaRecord& R, int Index, TVelaCell& Cell) {
  TVelaFieldSchema* FS = R.Schema()->Fields()->Item(Index);
  std::string RecordText;
  const std::string* Text;
  switch (FS->FFieldKind) {
    case fkCalc: Text = &FS->FCalcExpr; break;
    case fkExpr:
      RecordText = CellToString(dtText, R.Cell(Index));
      Text = &RecordText;
      break;
    case fkNullExprData:
      if (!CellIsNull(R.Cell(Index))) {
        Cell = R.Cell(Index);
        return true;
      }
      Text = &FS->FNullExpr;
      break;
    default: Cell = R.Cell(Index); return true;
  }
  if (TrimView(*Text).empty()) {
    Cell = TVelaCell();
    return true;
  }
  const TVelaFieldOf Key{&R, Index};
  const bool Nested = !GComputing.empty();
  // Read by an expression (a filter, a condition, another field), whose
  // nesting this field's counts on from.
  const bool Enclosed = TKexNesting::InUse() > 0;
  if (Nested) {
    if (GFailing) {
      Cell = TVelaCell();
      return false;
    }
    auto Known = GComputed.find(Key);
    if (Known != GComputed.end()) {
      Cell = Known->second.second;
      return Known->second.first;
    }
    // A field that needs itself, directly or through others, has no value,
    // nor has anything computed on the way to it (a field read over the
    // records of its own table reaches itself on each; two that count each
    // other through a filter, each other's on every record); so has one
    // nested too deep to finish on the stack.
    switch (VelaVerdictOn(Key, GComputing.size(), GComputed.empty())) {
      case TVelaVerdict::Cyclic: return Fail(Cell, true);
      case TVelaVerdict::TooDeep: return Fail(Cell, false);
      case TVelaVerdict::None: break;
    }
    for (const TVelaFieldOf& E : GComputing)
      if (E == Key) return Fail(Cell, true);
    if (GComputing.size() >= MaxComputeDepth) return Fail(Cell, false);
  } else {
    if (VelaVerdictOn(Key, 0, true) != TVelaVerdict::None) {
      Cell = TVelaCell();
      return false;
    }
    GUnsteadyAtStart = KexUnsteadyCalls();
  }
  GComputing.push_back(Key);
  struct TPop {
    ~TPop() {
      GComputing.pop_back();
      if (!GComputing.empty()) return;
      GFailing = false;
      if (!GComputed.empty()) decltype(GComputed)().swap(GComputed);
    }
  } Pop;
  bool Ok = false;
  try {
    Ok = VelaEvalOnKeptParse(R, Index, *Text, FS->FFieldKind == fkExpr, Cell);
  } catch (const EKexOutOfMemory&) {
    // Not a value that cannot be computed: the read fails, naming the field
    // the caller asked for.
    KexRaiseOutOfMemory(Format("计算字段[%s]的值", FS->FFieldName.c_str()).c_str());
  } catch (const EKexNestingError&) {
    // Past the bound as read from there, not of itself: what read it is
    // refused as a text nesting that deep is, not handed a value that a
    // condition would take for false.
    if (Enclosed) throw;
  } catch (const Exception&) {
  } catch (const std::bad_alloc&) {
    KexRaiseOutOfMemory(Format("计算字段[%s]的值", FS->FFieldName.c_str()).c_str());
  } catch (const std::length_error&) {
    KexRaiseOutOfMemory(Format("计算字段[%s]的值", FS->FFieldName.c_str()).c_str());
  }
  if (GFailing) Ok = false;
  // A date-time past the years a date can name is out of range, as the
  // expressions' own date-times are: no value of the field.
  if (Ok && FS->FDataType == dtDateTime && Cell.index() == 2 && !DateTimeInRange(Cell.Float())) Ok = false;
  if (!Ok) Cell = TVelaCell();
  if (Nested && !GFailing) GComputed.emplace(Key, std::make_pair(Ok, Cell));
  return Ok;
}

// ---------------------------------------------------------------------------
// Services.

namespace {

Ref<IKexData> ResultData(uint8_t Type, const TKexValue& V) {
  auto D = MakeRef<TKexData>(Type);
  D->V = V;
  return Ref<IKexData>(D.get());
}

}  // namespace

Ref<IKexData> VelaEvalExpr(TVelaTable* Table, TVelaRecord* Record, const std::string& Expr) {
  TVelaTableSchema* S = Record ? Record->Schema() : Table->Schema();
  TVelaTable* T = Record ? Record->Table() : Table;
  TVelaBoundExpr E(S, T, T ? T->Model() : nullptr, Record == nullptr, Expr);
  const TKexValue& V = E.Eval(Record);
  return ResultData(E.ResultType(), V);
}

TVelaPlainFilter::TVelaPlainFilter(TVelaBoundExpr& E) {
  std::vector<TKexPlainStep> Steps;
  if (!KexPlainSteps(E.Parser().get(), Steps, MaxSteps)) return;
  FTerms.reserve(Steps.size());
  for (const TKexPlainStep& S : Steps) {
    TTerm T{S, -1, edtUnknown, {}, false, {}, 0, 0};
    for (int C = -1; C <= 1; ++C) T.Outcome[C + 1] = int8_t(KexCompareResult(S.Op, C));
    if (S.Kind == TKexPlainStep::psCompare || S.Kind == TKexPlainStep::psPos) {
      const bool Bound = E.Binder()->PlainField(S.Tag, T.Field, T.Type);
      const bool Number = T.Type == edtInteger || T.Type == edtInt64 || T.Type == edtFloat;
      if (!Bound || (S.Kind == TKexPlainStep::psCompare ? !Number : T.Type != edtString)) {
        FTerms.clear();
        return;
      }
    }
    if (S.Kind == TKexPlainStep::psCompare && T.Type == edtFloat) {
      // Outside Lo..Hi a value is not near the number whatever its size (the
      // evaluator's bound is 1e-12 of the larger of them plus one; this is
      // ten times that), and compares by its side of it. A number with no
      // such band leaves every value to the evaluator's comparison.
      const double B = S.FloatNumber ? S.F : double(S.I);
      const double W = 1e-11 * (1.0 + 2.0 * std::fabs(B));
      T.Lo = -std::numeric_limits<double>::infinity();
      T.Hi = std::numeric_limits<double>::infinity();
      if (std::isfinite(B) && std::isfinite(W) && std::isfinite(B - W) && std::isfinite(B + W)) {
        T.Lo = B - W;
        T.Hi = B + W;
      }
    }
    if (S.Kind == TKexPlainStep::psPos) {
      // Pos answers 0, or a place from 1 on (a text holds fewer than 2^40
      // characters): where every place compares alike with the number,
      // whether the text is there is all the step asks.
      const int None = KexPlainOrder(S, true, 0, 0), First = KexPlainOrder(S, true, 1, 0);
      T.FoundDecides = First == KexPlainOrder(S, true, int64_t(1) << 40, 0);
      T.Found[0] = T.Outcome[None + 1];
      T.Found[1] = T.Outcome[First + 1];
    }
    FTerms.push_back(T);
  }
  if (FTerms.empty()) return;
  // The condition a block's walk starts with: the leftmost.
  size_t First = 0;
  while (FTerms[First].S.Kind == TKexPlainStep::psAnd || FTerms[First].S.Kind == TKexPlainStep::psOr)
    First = size_t(FTerms[First].S.Left);
  FFirstField = FTerms[First].Field;
}

int TVelaPlainFilter::Decide(TVelaRecord& R, int32_t Step) const {
  const TTerm& T = FTerms[size_t(Step)];
  switch (T.S.Kind) {
    case TKexPlainStep::psAnd: {
      const int L = Decide(R, T.S.Left);
      return L != 1 ? L : Decide(R, T.S.Right);
    }
    case TKexPlainStep::psOr: {
      const int L = Decide(R, T.S.Left);
      return L != 0 ? L : Decide(R, T.S.Right);
    }
    case TKexPlainStep::psCompare: {
      // The value the name reads: of its field's kind, or none that this
      // decides on.
      const TVelaCell& C = R.Cell(T.Field);
      if (T.Type == edtFloat) return C.index() == 2 ? KexPlainCompare(T.S, false, 0, C.Float()) : -1;
      return C.index() == 1 ? KexPlainCompare(T.S, true, C.Int(), 0) : -1;
    }
    case TKexPlainStep::psPos: {
      const TVelaCell& C = R.Cell(T.Field);
      if (C.index() != 3) return -1;
      TVelaTextRoom Room;
      return KexPlainCompare(T.S, true, T.S.Search->PosIn(C.Text(Room)), 0);
    }
  }
  return -1;
}

TVelaPlainFilter::TDecided TVelaPlainFilter::DecideBlock(const Ref<TVelaRecord>* Records, size_t Count,
                                                          const Ref<TVelaRecord>* Next, size_t NextCount) const {
  static_assert(BlockSize == 64, "a block's places are the bits of a word");
  TDecided D;
  TAhead Ahead{Next, Next ? NextCount : 0, 0, 0, FFirstField};
  if (Count) DecideSome(0, Records, Count, ~uint64_t(0) >> (BlockSize - Count), D, Ahead);
  return D;
}

namespace {

// The places of Want, one after another: F(K) for each set bit K.
template <class TFunc>
[[gnu::always_inline]] inline void ForEachPlace(uint64_t Want, TFunc&& F) {
  for (; Want; Want &= Want - 1) F(unsigned(__builtin_ctzll(Want)));
}

}  // namespace

// The asks of one step, kept in registers across its loop: two records of
// the next block for each record the step decides (a step after the first
// decides about half the block or more). The steps after it ask.
class TVelaPlainFilter::TAsker {
public:
  explicit TAsker(TAhead& A) : FA(A), FRecords(A.Records), FAt(A.At), FLimit(A.Limit), FField(A.Field) {}
  ~TAsker() {
    FA.At = FAt;
    FA.Limit = FA.Count;
  }
  TAsker(const TAsker&) = delete;
  TAsker& operator=(const TAsker&) = delete;
  [[gnu::always_inline]] void Ask() {
    for (int I = 0; I < 2 && FAt < FLimit; ++I, ++FAt) TVelaRecord::AskForCellOfMany(FRecords[FAt].get(), FField);
  }

private:
  TAhead& FA;
  const Ref<TVelaRecord>* const FRecords;
  size_t FAt;
  const size_t FLimit;
  const int FField;
};

void TVelaPlainFilter::DecideSome(int32_t Step, const Ref<TVelaRecord>* Records, size_t Count, uint64_t Want,
                                  TDecided& Out, TAhead& Ahead) const {
  const TTerm& T = FTerms[size_t(Step)];
  const TKexPlainStep& S = T.S;
  const int8_t* Outcome = T.Outcome + 1;
  switch (S.Kind) {
    case TKexPlainStep::psAnd:
    case TKexPlainStep::psOr: {
      // The right side decides the records the left leaves open: true
      // under And, false under Or, as Decide goes on to it. What either
      // side cannot decide stays undecided.
      TDecided L, R;
      DecideSome(S.Left, Records, Count, Want, L, Ahead);
      const bool And = S.Kind == TKexPlainStep::psAnd;
      const uint64_t Next = And ? L.True : L.False;
      if (Next) DecideSome(S.Right, Records, Count, Next, R, Ahead);
      Out.True = And ? R.True : L.True | R.True;
      Out.False = And ? L.False | R.False : R.False;
      return;
    }
    case TKexPlainStep::psCompare: {
      TAsker Asker(Ahead);
      // A cell of another kind than its field's, or a null, is left to the
      // evaluator; its bits compared as a number decide nothing. What the
      // loops read of the step is copied out first.
      const int Field = T.Field;
      const uint64_t BelowTrue = uint64_t(Outcome[-1] == 1), AboveTrue = uint64_t(Outcome[1] == 1);
      uint64_t Lower = 0, Higher = 0, Kind = 0;
      if (T.Type == edtFloat) {
        const double Lo = T.Lo, Hi = T.Hi;
        alignas(16) double V[BlockSize];
        auto Read = [&](unsigned K) {
          const TVelaCell& C = Records[K]->CellOfMany(Field);
          V[K] = C.Float();
          Kind |= uint64_t(C.index() == 2) << K;
        };
        uint64_t Finite = 0;
#if defined(__SSE2__)
        if (Want == ~uint64_t(0) >> (BlockSize - Count)) {
          // Every record of the block: the values side by side first, then
          // compared two at a time.
          for (unsigned K = 0; K < Count; ++K) {
            Asker.Ask();
            Read(K);
          }
          if (Count % 2) V[Count] = 0;
          const __m128d VLo = _mm_set1_pd(Lo), VHi = _mm_set1_pd(Hi);
          const __m128d Max = _mm_set1_pd(std::numeric_limits<double>::max());
          const __m128d Magnitude = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX));
          for (unsigned K = 0; K < Count; K += 2) {
            const __m128d X = _mm_load_pd(V + K);
            Lower |= uint64_t(_mm_movemask_pd(_mm_cmplt_pd(X, VLo))) << K;
            Higher |= uint64_t(_mm_movemask_pd(_mm_cmpgt_pd(X, VHi))) << K;
            Finite |= uint64_t(_mm_movemask_pd(_mm_cmple_pd(_mm_and_pd(X, Magnitude), Max))) << K;
          }
        } else
#endif
        {
          ForEachPlace(Want, [&](unsigned K) {
            Asker.Ask();
            Read(K);
            const double A = V[K];
            Lower |= uint64_t(A < Lo) << K;
            Higher |= uint64_t(A > Hi) << K;
            Finite |= uint64_t(std::fabs(A) <= std::numeric_limits<double>::max()) << K;
          });
        }
        Kind &= Want;
        const uint64_t Sided = Kind & Finite & (Lower | Higher);
        Out.True = Sided & ((Lower & -BelowTrue) | (Higher & -AboveTrue));
        Out.False = Sided & ~Out.True;
        // Near the number, or no finite number: as the evaluator compares.
        ForEachPlace(Kind & ~Sided, [&](unsigned K) {
          const uint64_t D = uint64_t(Outcome[KexPlainOrder(S, false, 0, V[K])] == 1);
          Out.True |= D << K;
          Out.False |= (D ^ 1) << K;
        });
        return;
      }
      const uint64_t SameTrue = uint64_t(Outcome[0] == 1);
      const bool Plain = !S.FloatNumber;
      const int64_t Number = S.I;
      ForEachPlace(Want, [&](unsigned K) {
        Asker.Ask();
        const TVelaCell& C = Records[K]->CellOfMany(Field);
        const int64_t I = C.Int();
        const uint64_t Is = uint64_t(C.index() == 1);
        uint64_t D;
        if (Plain) [[likely]]
          D = I < Number ? BelowTrue : I > Number ? AboveTrue : SameTrue;
        else
          D = uint64_t(Outcome[KexPlainOrder(S, true, I, 0)] == 1);
        Out.True |= (D & Is) << K;
        Out.False |= ((D ^ 1) & Is) << K;
      });
      return;
    }
    case TKexPlainStep::psPos: {
      TAsker Asker(Ahead);
      const int Field = T.Field;
      // Each text cell of the places wanted, decided by Decide(text) as 1
      // or 0; a cell of another kind is left to the evaluator. What each
      // place came to is written to a byte of its own and gathered into
      // the two words after the loop: words or'ed place by place would be
      // carried from one place to the next, through memory once the loop
      // runs out of registers.
      alignas(16) uint8_t Came[BlockSize] = {};  // 0 open, 1 false, 2 true
      auto EachText = [&](auto&& Decide) {
        ForEachPlace(Want, [&](unsigned K) {
          Asker.Ask();
          const TVelaCell& C = Records[K]->CellOfMany(Field);
          if (C.index() != 3) [[unlikely]]
            return;
          TVelaTextRoom Room;
          Came[K] = uint8_t(1 + Decide(C.TextOfMany(Room)));
        });
      };
      if (T.FoundDecides) {
        // A copy of its own, kept in registers across the loop.
        const TKexTextSearch Search = *S.Search;
        const uint64_t Found = uint64_t(T.Found[1] == 1), Missing = uint64_t(T.Found[0] == 1);
        // Chosen without a branch: found or not comes as it comes.
        EachText([&](std::string_view Text) { return Missing ^ (uint64_t(Search.In(Text)) & (Found ^ Missing)); });
      } else {
        EachText([&](std::string_view Text) {
          return uint64_t(Outcome[KexPlainOrder(S, true, S.Search->PosIn(Text), 0)] == 1);
        });
      }
      uint64_t True = 0, False = 0;
#if defined(__SSE2__)
      for (unsigned Q = 0; Q < BlockSize; Q += 16) {
        const __m128i X = _mm_load_si128(reinterpret_cast<const __m128i*>(Came + Q));
        True |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(X, _mm_set1_epi8(2))))) << Q;
        False |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(X, _mm_set1_epi8(1))))) << Q;
      }
#else
      for (unsigned K = 0; K < BlockSize; ++K) {
        True |= uint64_t(Came[K] == 2) << K;
        False |= uint64_t(Came[K] == 1) << K;
      }
#endif
      Out.True = True;
      Out.False = False;
      return;
    }
  }
}

TVelaRecordEvent VelaFilterEvent(TVelaTable* Table, const std::string& Filter, uint64_t AsOf, bool* Whole) {
  if (Whole) *Whole = false;
  if (TrimView(Filter).empty()) return {};
  auto E = std::make_shared<TVelaBoundExpr>(Table->Schema(), Table, Table->Model(), false, Filter, nullptr, true, AsOf);
  if (Whole) *Whole = !E->Binder()->ReadsOnlyItsRecord(Table);
  auto Plain = std::make_shared<const TVelaPlainFilter>(*E);
  if (Plain->Empty()) return [E](IVelaRecord* R) { return E->Test(dynamic_cast<TVelaRecord*>(R)); };
  return [E, Plain](IVelaRecord* R) {
    auto* Rec = dynamic_cast<TVelaRecord*>(R);
    const int D = Rec ? Plain->Decide(*Rec) : -1;
    return D >= 0 ? D == 1 : E->Test(Rec);
  };
}

namespace {

constexpr size_t PrefetchRecords = 16, PrefetchCells = 8;

void PrefetchCellsOf(TVelaRecord* R) {
  uintptr_t P = reinterpret_cast<uintptr_t>(R->CellData()) & ~uintptr_t(63);
  uintptr_t End = reinterpret_cast<uintptr_t>(R->CellData() + R->CellCount());
  // A few cache lines at most: the leading fields are the ones filters name
  // most.
  for (int Line = 0; Line < 4 && P < End; ++Line, P += 64) __builtin_prefetch(reinterpret_cast<const void*>(P));
}

}  // namespace

Ref<IVelaRecordList> VelaCreateRecordList(TVelaTable* Table, const std::string& Filter,
                                          const TVelaRecordEvent& RecordEvent) {
  auto L = MakeRef<TVelaRecordListImpl>();
  std::unique_ptr<TVelaBoundExpr> E;
  std::optional<TVelaPlainFilter> Plain;
  if (!TrimView(Filter).empty()) {
    E = std::make_unique<TVelaBoundExpr>(Table->Schema(), Table, Table->Model(), false, Filter);
    Plain.emplace(*E);
    if (Plain->Empty()) Plain.reset();
  }
  const std::vector<Ref<TVelaRecord>>& Records = Table->Records();
  if (Plain && !RecordEvent) {
    L->LendFrom(*Table);
    constexpr size_t Block = TVelaPlainFilter::BlockSize;
    for (size_t Start = 0; Start < Records.size(); Start += Block) {
      const size_t N = std::min(Block, Records.size() - Start);
      const size_t After = Start + N;
      const TVelaPlainFilter::TDecided D =
          Plain->DecideBlock(Records.data() + Start, N, Records.data() + After, std::min(Block, Records.size() - After));
      uint64_t Taken = D.True;
      // A record the cells left open is the evaluator's to decide.
      const uint64_t Open = (~uint64_t(0) >> (Block - N)) & ~(D.True | D.False);
      if (Open) [[unlikely]]
        for (size_t I = 0; I < N; ++I)
          if (Open >> I & 1 && E->Test(Records[Start + I].get())) Taken |= uint64_t(1) << I;
      L->AppendLent(Records.data() + Start, Taken);
    }
    return Ref<IVelaRecordList>(L.get());
  }
  // A record event may change the table: the walk checks the bounds each
  // time and holds the record it is at.
  for (size_t I = 0; I < Records.size(); ++I) {
    TVelaRecord* R = Records[I].get();
    if (E) {
      // Records and their cells lie apart in memory: the walk asks for
      // those a few records ahead, so that the test does not wait on each.
      if (I + PrefetchRecords < Records.size()) __builtin_prefetch(Records[I + PrefetchRecords].get());
      if (I + PrefetchCells < Records.size()) PrefetchCellsOf(Records[I + PrefetchCells].get());
      const int D = Plain ? Plain->Decide(*R) : -1;
      if (D >= 0 ? D == 0 : !E->Test(R)) continue;
    }
    if (RecordEvent) {
      // Held into the list: an event that deleted the record it accepts
      // leaves the walk the only one holding it.
      Ref<TVelaRecord> Hold(R);
      if (RecordEvent(R)) L->Append(Ref<IVelaRecord>(std::move(Hold)));
      continue;
    }
    L->Append(R);
  }
  return Ref<IVelaRecordList>(L.get());
}

// ---------------------------------------------------------------------------
// Variable paths, type checks and registered evaluators.

namespace {

class TVelaVarInfo final : public TInterfacedObject, public IVelaVarInfo {
public:
  Ref<TVelaTableSchema> FSchema;
  int FFieldIndex = -1;
  std::string FCode;
  int FDataType = edtUnknown;
  std::vector<Ref<IVelaForeignKeyFieldSchema>> FForeignKeys;

  Ref<IVelaTableSchema> GetTableSchema() override { return Ref<IVelaTableSchema>(FSchema.get()); }
  int GetFieldIndex() override { return FFieldIndex; }
  std::string GetVarCode() override { return FCode; }
  int GetDataType() override { return FDataType; }
  int GetForeignKeyCount() override { return int(FForeignKeys.size()); }
  Ref<IVelaForeignKeyFieldSchema> GetForeignKeys(int Index) override {
    if (Index < 0 || Index >= GetForeignKeyCount()) RaiseVelaIndexError();
    return FForeignKeys[size_t(Index)];
  }
};

}  // namespace

Ref<IVelaVarInfo> VelaAnalyzeVarCode(TVelaTableSchema* Schema, TVelaTable* Table, bool TableLevel,
                                     const std::string& Code) {
  auto Binder = MakeRef<TVelaRecordBinder>(Schema, Table, Table ? Table->Model() : nullptr, TableLevel);
  std::unique_ptr<TVelaVarPath> P;
  try {
    P = Binder->Resolve(Trim(Code));
  } catch (const EKexError&) {
    return nullptr;
  }
  if (!P) return nullptr;
  auto I = MakeRef<TVelaVarInfo>();
  I->FSchema = P->EndSchema ? P->EndSchema : Ref<TVelaTableSchema>(Schema);
  I->FFieldIndex = P->Kind == TVelaVarPath::vkField || P->Kind == TVelaVarPath::vkOuter ? P->FieldIndex : -1;
  I->FCode = Code;
  I->FDataType = P->Type;
  I->FForeignKeys = P->ForeignKeys;
  return Ref<IVelaVarInfo>(I.get());
}

bool VelaCheckExpr(TVelaTableSchema* Schema, const std::string& Expr, TVelaDataType DataType) {
  TVelaTable* T = Schema->ContextTable();
  uint8_t Got;
  try {
    TVelaBoundExpr E(Schema, T, T ? T->Model() : nullptr, false, Expr);
    Got = KexBaseType(E.ResultType());
  } catch (const EKexError&) {
    return false;
  }
  if (Got == edtUnknown || Got == edtNull) return true;
  if (KexIsListType(Got)) return false;
  switch (VelaExprTypeOf(DataType)) {
    case edtBoolean: return Got == edtBoolean;
    case edtInteger:
    case edtInt64: return KexIsIntegerType(Got);
    case edtFloat:
    case edtDatetime: return KexIsNumericType(Got);
    case edtString: return true;
    case edtBlob: return Got == edtBlob || Got == edtString;
    default: return false;
  }
}

// Evaluators of a model are told after its data changed. The registry is
// shared by every thread; a model and its evaluators belong to one.
namespace {

class TVelaExprEvaluator;

std::mutex GEvaluatorLock;
std::unordered_map<TVelaModel*, std::vector<TVelaExprEvaluator*>> GEvaluators;
std::unordered_set<TVelaModel*> GPending;
std::atomic<int> GEvaluatorCount{0};

class TVelaExprEvaluator final : public TInterfacedObject, public IVelaExprEvaluator {
public:
  TVelaExprEvaluator(TVelaTable* Table, TVelaRecord* Record, const std::string& Code)
      : FTable(Table), FRecord(Record), FModel(Table ? Table->Model() : nullptr), FCode(Code),
        FSchemaStamp(VelaSchemaStamp()), FBoundStamp(FSchemaStamp) {
    FExpr = Bind();
    FResult = MakeRef<TKexData>(FExpr->ResultType());
    if (FModel) {
      std::lock_guard<std::mutex> L(GEvaluatorLock);
      GEvaluators[FModel.get()].push_back(this);
      ++GEvaluatorCount;
    }
  }
  ~TVelaExprEvaluator() override {
    if (!FModel) return;
    std::lock_guard<std::mutex> L(GEvaluatorLock);
    auto It = GEvaluators.find(FModel.get());
    if (It != GEvaluators.end()) {
      auto& V = It->second;
      V.erase(std::remove(V.begin(), V.end(), this), V.end());
      if (V.empty()) {
        GEvaluators.erase(It);
        GPending.erase(FModel.get());
      }
    }
    --GEvaluatorCount;
  }

  Ref<IKexData> GetResult() override {
    Follow();
    if (FDirty) {
      // A record gone from its table has nothing left to compute; nor has
      // a text whose names mean nothing since the schema changed.
      if ((FRecord && !FRecord->Table()) || !FExpr) {
        FResult->V.SetInvalid();
      } else {
        try {
          FResult->V = FExpr->Eval(FRecord.get());
        } catch (const EKexOutOfMemory&) {
          throw;
        } catch (const Exception&) {
          FResult->V.SetInvalid();
        }
      }
      FDirty = false;
    }
    return Ref<IKexData>(FResult.get());
  }
  int GetDataType() override {
    Follow();
    return FExpr ? FExpr->ResultType() : FResult->FDeclaredType;
  }
  void AttathRefreshValueEvent(const TVelaRefreshValueEvent& Handler, bool AllowDuplicate) override {
    if (!Handler) return;
    if (!AllowDuplicate)
      for (auto& H : FHandlers)
        if (H.SameAs(Handler)) return;
    FHandlers.push_back(Handler);
  }
  void DetathRefreshValueEvent(const TVelaRefreshValueEvent& Handler) override {
    FHandlers.erase(std::remove_if(FHandlers.begin(), FHandlers.end(),
                                   [&](const TVelaRefreshValueEvent& H) { return H.SameAs(Handler); }),
                    FHandlers.end());
  }
  void Changed() {
    FDirty = true;
    auto Snapshot = FHandlers;
    for (auto& H : Snapshot) H.Call(this);
  }

private:
  std::unique_ptr<TVelaBoundExpr> Bind() {
    TVelaTableSchema* S = FRecord ? FRecord->Schema() : FTable->Schema();
    return std::make_unique<TVelaBoundExpr>(S, FTable.get(), FModel.get(), !FRecord, FCode, nullptr, true,
                                            FBoundStamp);
  }
  // The names were bound to fields' places and types: after the schema
  // changed (fields added, removed, renamed or retyped in design mode) the
  // text is bound again to the fields it named when it was registered,
  // wherever they are and whatever they are called now; it reads invalid
  // while one of them is gone.
  void Follow() {
    const uint64_t Stamp = VelaSchemaStamp();
    if (Stamp == FSchemaStamp) return;
    FSchemaStamp = Stamp;
    FDirty = true;
    FExpr.reset();
    if (FRecord && !FRecord->Table()) return;
    try {
      FExpr = Bind();
      FResult->FDeclaredType = FExpr->ResultType();
    } catch (const EKexOutOfMemory&) {
      throw;
    } catch (const Exception&) {
    }
  }
  Ref<TVelaTable> FTable;
  Ref<TVelaRecord> FRecord;
  Ref<TVelaModel> FModel;
  std::string FCode;
  uint64_t FSchemaStamp;
  const uint64_t FBoundStamp;  // when the text's names were read
  std::unique_ptr<TVelaBoundExpr> FExpr;
  Ref<TKexData> FResult;
  bool FDirty = true;
  std::vector<TVelaRefreshValueEvent> FHandlers;
};

void FireEvaluators(TVelaModel* Model) {
  std::vector<Ref<TVelaExprEvaluator>> Hold;
  {
    std::lock_guard<std::mutex> L(GEvaluatorLock);
    GPending.erase(Model);
    auto It = GEvaluators.find(Model);
    if (It == GEvaluators.end()) return;
    for (TVelaExprEvaluator* E : It->second) Hold.emplace_back(E);
  }
  for (auto& E : Hold) E->Changed();
}

}  // namespace

Ref<IVelaExprEvaluator> VelaRegisterExpr(TVelaTable* Table, TVelaRecord* Record, const std::string& Code) {
  return Ref<IVelaExprEvaluator>(MakeRef<TVelaExprEvaluator>(Table, Record, Code).get());
}

void VelaExprDataChanged(TVelaModel* Model) {
  if (!Model || GEvaluatorCount.load(std::memory_order_relaxed) == 0) return;
  if (Model->InUpdate()) {
    std::lock_guard<std::mutex> L(GEvaluatorLock);
    if (GEvaluators.count(Model)) GPending.insert(Model);
    return;
  }
  FireEvaluators(Model);
}

void VelaExprUpdateEnded(TVelaModel* Model) {
  if (!Model || GEvaluatorCount.load(std::memory_order_relaxed) == 0) return;
  {
    std::lock_guard<std::mutex> L(GEvaluatorLock);
    if (!GPending.count(Model)) return;
  }
  FireEvaluators(Model);
}

// ---------------------------------------------------------------------------
// Following a renamed field through texts: the walk of a name is the one
// TVelaRecordBinder::Resolve takes, so that a name is written anew exactly
// where reading it would reach the field, and never where it means a table,
// a constant, an aggregate or a same-named field of another table.

namespace {

std::string RenameCode(const std::string& Code, const TVelaNameScope& S, TVelaFieldRename& R);

// The conditions the walk of one text is in, and the bytes of those it has
// entered: bounded as reading the text bounds them, so that a text nested
// past reading (a model file may hold one) costs its walk no more stack,
// time or memory than its reading, and is left as written.
struct TRenameWalk {
  int Depth = 0;
  size_t Bytes = 0, Budget = 0;
};
thread_local TRenameWalk GRenameWalk;
struct TRenameTooDeep {};

// A condition's names mean what they mean as a part of the name holding
// it: Into, that name's meaning, gets theirs.
std::string RenameCond(const std::string& Cond, const TVelaNameScope& S, TVelaFieldRename& R, std::string& Into) {
  GRenameWalk.Bytes += Cond.size();
  if (GRenameWalk.Depth >= KexMaxDepth || GRenameWalk.Bytes > GRenameWalk.Budget) throw TRenameTooDeep();
  struct TLevel {
    TLevel() { ++GRenameWalk.Depth; }
    ~TLevel() { --GRenameWalk.Depth; }
  } Level;
  TVelaFieldRename In{R.Target, R.New, {}};
  std::string Out = Cond;
  try {
    Out = VelaRenameFieldIn(Cond, S, In);
  } catch (const EKexError&) {
    In.Meanings.assign(1, "-");
  }
  Into += "[";
  for (const std::string& M : In.Meanings) Into += M + ",";
  Into += "]";
  return Out;
}

std::string RenameCode(const std::string& Code, const TVelaNameScope& S, TVelaFieldRename& R) {
  const size_t Slot = R.Meanings.size();
  R.Meanings.emplace_back();
  auto Mean = [&](char Kind, const void* P) {
    char B[32];
    std::snprintf(B, sizeof B, "%c%p;", Kind, P);
    R.Meanings[Slot] += B;
  };
  if (Code.empty() || Code[0] == '@') {
    R.Meanings[Slot] = Code;
    return Code;
  }
  if (Code[0] == '?') {
    if (!S.Outer) {
      R.Meanings[Slot] = "-";
      return Code;
    }
    R.Meanings.pop_back();
    return "?" + RenameCode(Code.substr(1), *S.Outer, R);
  }
  std::vector<TSeg> Segs;
  if (!SplitPath(Code, Segs) || !S.Schema) {
    R.Meanings[Slot] = "-";
    return Code;
  }
  auto Joined = [&] {
    std::string Out;
    for (const TSeg& Sg : Segs) {
      if (!Out.empty()) Out += '.';
      Out += Sg.Name;
      if (Sg.HasCond) Out += "[" + Sg.Cond + "]";
    }
    return Out;
  };
  auto Cond = [&](TSeg& Sg, TVelaTableSchema* Schema, TVelaTable* Table) {
    if (!Sg.HasCond) return;
    const TVelaNameScope In{Schema, Table, S.Model, &S};
    Sg.Cond = RenameCond(Sg.Cond, In, R, R.Meanings[Slot]);
  };
  auto Unresolved = [&] {
    R.Meanings[Slot] += "-";
    return Joined();
  };

  TVelaTableSchema* Cur = S.Schema;
  TVelaTable* CurTable = S.Table;
  bool List = false;
  size_t I = 0;
  const std::string& First = Segs[0].Name;
  const bool OwnField = First[0] != '~' && Cur->Fields()->IndexOf(First) >= 0;
  if (!OwnField && First[0] != '~') {
    TVelaTable* T = S.Model ? S.Model->FindQualified(First) : nullptr;
    if (T) {
      Mean('T', T);
      if (Segs.size() == 1) return Unresolved();
      if (Segs.size() == 2 && !Segs[0].HasCond && !Segs[1].HasCond &&
          T->Schema()->Fields()->IndexOf(Segs[1].Name) < 0) {
        Mean('K', T->Schema()->Consts()->Find(Segs[1].Name).get());
        return Code;
      }
      Cur = T->Schema();
      CurTable = T;
      List = true;
      Cond(Segs[0], Cur, CurTable);
      I = 1;
    } else {
      if (Segs.size() != 1 || Segs[0].HasCond) return Unresolved();
      Ref<IVelaConstDef> D = S.Schema->Consts()->Find(First);
      TVelaDatabase* Db = S.Table ? S.Table->Database() : nullptr;
      if (!D && Db) D = Db->Consts()->Find(First);
      if (!D && S.Model) D = S.Model->Consts()->Find(First);
      if (!D) return Unresolved();
      Mean('K', D.get());
      return Code;
    }
  }
  for (; I < Segs.size(); ++I) {
    TSeg& Sg = Segs[I];
    const bool Last = I + 1 == Segs.size();
    if (Sg.Name[0] == '~') {
      TVelaTable* D = !Last && S.Model ? S.Model->FindQualified(Sg.Name.substr(1)) : nullptr;
      if (!D) return Unresolved();
      int FK = -1;
      for (int J = 0; J < D->Schema()->Fields()->Count() && FK < 0; ++J) {
        TVelaFieldSchema* F = D->Schema()->Fields()->Item(J);
        if (F->FFieldKind != fkForeignKey) continue;
        TVelaTable* M = MasterTableOf(S.Model, F, D);
        if ((CurTable && M == CurTable) || SameText(F->FMasterTableName, Cur->GetFullName())) FK = J;
      }
      if (FK < 0) return Unresolved();
      Mean('D', D->Schema()->Fields()->Item(FK));
      Cur = D->Schema();
      CurTable = D;
      List = true;
      Cond(Sg, Cur, CurTable);
      continue;
    }
    const int Idx = Cur->Fields()->IndexOf(Sg.Name);
    if (Idx < 0) return Unresolved();
    TVelaFieldSchema* FS = Cur->Fields()->Item(Idx);
    Mean('F', FS);
    if (FS == R.Target) Sg.Name = R.New;
    if (Sg.HasCond) List = true;
    Cond(Sg, Cur, CurTable);
    if (Last) break;
    if (I + 2 == Segs.size() && List && !Segs[I + 1].HasCond) {
      const TVelaAggregate Agg = AggregateOf(Segs[I + 1].Name);
      if (Agg != agNone) {
        Mean('A', reinterpret_cast<const void*>(uintptr_t(Agg)));
        break;
      }
    }
    if (FS->FFieldKind == fkForeignKey) {
      TVelaTable* M = MasterTableOf(S.Model, FS, CurTable);
      if (!M) return Unresolved();
      Cur = M->Schema();
      CurTable = M;
    } else if (FS->FFieldKind == fkNestedTable && FS->FNestedSchema) {
      Cur = FS->FNestedSchema.get();
      CurTable = nullptr;
      List = true;
    } else {
      return Unresolved();
    }
  }
  return Joined();
}

}  // namespace

std::string VelaRenameFieldIn(const std::string& Text, const TVelaNameScope& Scope, TVelaFieldRename& R) {
  auto Walk = [&] {
    return KexRenameVars(Text, [&](const std::string& Code) { return RenameCode(Code, Scope, R); });
  };
  if (GRenameWalk.Budget) return Walk();  // a condition's text
  GRenameWalk.Budget = 4 * Text.size() + (size_t(1) << 20);
  struct TOwn {
    ~TOwn() { GRenameWalk = TRenameWalk(); }
  } Own;
  try {
    return Walk();
  } catch (const TRenameTooDeep&) {
    RaiseKexNestingError(1);
  }
}
