/*
 * Compiles one expression of a grid setting with the expression engine of the band's table, or the
 * shared engine when there is no table, and binds each name the engine reports. Create constructs
 * a parser and calls Start, which builds a data-source variable handler over the trimmed text and
 * calls Reparse. Reparse parses the handler's substituted text strictly once every named data
 * source can evaluate, and the raw text leniently until then. Resolution tags each node with a
 * context id, a field index or VelaVarPath and records codes and infos in two parallel lists. At
 * evaluation, QueryVarValue hands every value request to the callback that Evaluate installed.
 */
#include "VelaDBGridSettingParser.h"

#include <regex>

#include "VelaDBGridSetting.h"
#include "VelaUtils.h"

// Only these ten are described; ContextVars below also resolves @RecNo, which has no entry here.
const TVelaDBContextVarDesc VelaDBContextVars[10] = {
    {"@Level", "记录级别"},      {"@RowNo", "行号"},         {"@ColNo", "列号"},
    {"@OrderNo", "顺序号"},      {"@IsRoot", "是否根节点"},  {"@IsLeaf", "是否叶节点"},
    {"@IsTotal", "是否合计行"},  {"@IsLabel", "是否标签"},   {"@CellValue", "单元格内容"},
    {"@CurrentRowNo", "当前选中行"},
};

namespace {

// One resolvable context name: its negative id, which becomes the node's tag, and the engine type
// the node gets.
struct TContextVar {
  const char* Name;
  int Id;
  uint8_t Type;
};

// ResolveContextVar searches this table in order and compares with SameText, so "@rowno" binds
// like "@RowNo".
const TContextVar ContextVars[] = {
    {"@Level", VelaVarLevel, edtInteger},         {"@RowNo", VelaVarRowNo, edtInteger},
    {"@OrderNo", VelaVarOrderNo, edtInteger},     {"@IsRoot", VelaVarIsRoot, edtBoolean},
    {"@IsLeaf", VelaVarIsLeaf, edtBoolean},       {"@IsTotal", VelaVarIsTotal, edtBoolean},
    {"@IsLabel", VelaVarIsLabel, edtBoolean},     {"@CurrentRowNo", VelaVarCurrentRowNo, edtInteger},
    {"@CellValue", VelaVarCellValue, edtString},  {"@RecNo", VelaVarRecNo, edtInteger},
    {"@ColNo", VelaVarColNo, edtInteger},
};

// The provider form of a field's value type.
uint8_t ProviderType(TVelaBaseDataType Base) {
  // Used for fields bound by column index. A table-valued field is typed as a string, and any
  // other base type is typed as edtUnknown.
  switch (Base) {
    case bdtInteger: return edtIntegerProvider;
    case bdtFloat: return edtFloatProvider;
    case bdtString: return edtStringProvider;
    case bdtBoolean: return edtBooleanProvider;
    case bdtDatetime: return edtDatetimeProvider;
    case bdtTable: return edtString;
    default: return edtUnknown;
  }
}

// Plain value types, used for data-source variables and for aggregates. Unlike ProviderType, a
// table-valued field yields edtUnknown here.
uint8_t ValueType(TVelaBaseDataType Base) {
  switch (Base) {
    case bdtInteger: return edtInteger;
    case bdtFloat: return edtFloat;
    case bdtString: return edtString;
    case bdtBoolean: return edtBoolean;
    case bdtDatetime: return edtDatetime;
    default: return edtUnknown;
  }
}

// A field of the band's table, where the engine's analysis (which binds
// names for a table, not for one of its records) leaves direct fields out.
class TDirectFieldInfo : public TInterfacedObject, public IVelaVarInfo {
public:
  // Code is kept as the reference was written, prefix included, so "#Qty" stays "#Qty" while Index
  // points at the field Qty.
  TDirectFieldInfo(Ref<IVelaTableSchema> Schema, int Index, std::string Code, int Type)
      : FSchema(std::move(Schema)), FIndex(Index), FCode(std::move(Code)), FType(Type) {}
  Ref<IVelaTableSchema> GetTableSchema() override { return FSchema; }
  int GetFieldIndex() override { return FIndex; }
  std::string GetVarCode() override { return FCode; }
  int GetDataType() override { return FType; }
  // A direct field carries no foreign keys: the count is zero, and asking for any index raises.
  int GetForeignKeyCount() override { return 0; }
  Ref<IVelaForeignKeyFieldSchema> GetForeignKeys(int) override {
    RaiseVelaError("下标访问越界", -1);
  }

private:
  Ref<IVelaTableSchema> FSchema;
  int FIndex;
  std::string FCode;
  int FType;
};

// A name the analysis rejects with an Exception comes back as null, so callers can fall back to
// other bindings instead of failing.
Ref<IVelaVarInfo> Analyze(const Ref<IVelaTable>& Table, const std::string& Code) {
  try {
    return Table->AnalyzeVarCode(Code);
  } catch (const Exception&) {
    return nullptr;
  }
}

// The table's own analysis of Name wins. Only when it yields nothing is a TDirectFieldInfo built
// from the schema at Index. Example: for "#Qty" with Qty at index 3 and a failed analysis, the
// info has index 3, code "#Qty" and the field's data type converted to an engine type.
Ref<IVelaVarInfo> FieldInfo(const Ref<IVelaTable>& Table, const std::string& Code, const std::string& Name,
                            int Index) {
  if (Ref<IVelaVarInfo> Info = Analyze(Table, Name)) return Info;
  Ref<IVelaTableSchema> Schema = Table->GetTableSchema();
  const uint8_t Type = VelaDataTypeToKexDataType(Schema->GetFieldSchemas()->GetItems(Index)->GetDataType());
  return Ref<IVelaVarInfo>(MakeRef<TDirectFieldInfo>(Schema, Index, Code, Type).get());
}

// Null when there is no data source, when it has no items, or when its first item has no view
// provider. Items after the first are never looked at.
Ref<IVelaTable> FirstProviderTable(TVelaDBDataSource* Ds) {
  if (!Ds || Ds->GetItems().GetCount() == 0) return nullptr;
  TVelaViewProvider* P = Ds->GetItems().GetItem(0)->GetViewProvider();
  return P ? P->GetTable() : nullptr;
}

}  // namespace

// The expression must not be blank. Text inside square brackets is left unparsed, and braces
// enclose comments. The parser gets no expression until Start runs.
TVelaDBGridSettingParser::TVelaDBGridSettingParser(TVelaDBGridSetting* Owner, const Ref<IVelaTable>& Table,
                                                   const std::string& Expression)
    : FOwner(Owner), FTable(Table), FExpression(Expression) {
  LUMEN_ASSERT(!Trim(Expression).empty(), "a setting parser needs an expression");
  Ref<IKexEngine> Engine = Table ? Table->GetKexEngine() : VelaDBKexEngine();
  LUMEN_ASSERT(Engine, "no expression engine");
  FParser = Engine->CreateParser();
  FParser->RegisterIgnoreCodeDelimiter('[', ']');
  FParser->RegisterCommentDelimiter('{', '}');
  FText = Trim(Expression);
  // A leading "=" only marks the text as an expression, so "= a + b" parses as "a + b". An
  // expression of just "=" leaves FText empty, and Start then does nothing.
  if (!FText.empty() && FText[0] == '=') FText = Trim(FText.substr(1));
}

TVelaDBGridSettingParser::~TVelaDBGridSettingParser() { TVelaDataSourceVarHandler::FreeHandler(FHandler); }

// Must run after construction, because Reparse reaches the virtual ResolveVar of a derived parser;
// Create guarantees this order. An empty FText creates no handler and sets no expression.
void TVelaDBGridSettingParser::Start() {
  if (FText.empty()) return;
  // Only the owner, the text and the change callback are given; the other hooks of the handler
  // stay empty.
  FHandler = MakeRef<TVelaDataSourceVarHandler>(
      FOwner, TVelaUnresolvedVarCodeProc(), nullptr, TVelaQueryVarValueEvent(),
      [this](TVelaDataSourceVarHandler*) {
        // Called from data-source notifications: a text that no longer
        // parses leaves the old tree, and the next evaluation says so.
        try {
          Reparse();
        } catch (const Exception&) {
        }
      },
      FText);
  // The first parse runs here and also counts in FParseCount.
  Reparse();
}

// Both lists are emptied first, so after each parse they hold only the codes bound by that parse.
// Without a handler, nothing is parsed again.
void TVelaDBGridSettingParser::Reparse() {
  FVarCodes.clear();
  FVarInfos.clear();
  if (!FHandler) return;
  for (int I = 0; I < FHandler->GetVarCodeCount(); ++I) {
    TVelaDBDataSource* Ds = FHandler->GetVarCodeInfo(I).DataSource;
    // Each inactive data source the text names is switched on, so that the handler's CanEvaluate
    // can turn true and substituted text becomes available.
    if (Ds && !Ds->GetActive()) Ds->SetActive(true);
  }
  // The strict parse raises on any name it cannot bind, and OnChange fires only after it succeeds.
  // The lenient fallback on the raw text never notifies.
  if (FHandler->CanEvaluate()) {
    Parse(FHandler->GetExprText(), true);
    if (OnChange) OnChange(this);
  } else {
    Parse(FText, false);
  }
}

// FParsedText and FParseCount are updated before SetExpression, so they record an attempt even
// when resolution throws. The resolve callback captures Strict and picks ResolveVar or
// ResolveVarLenient for every name.
void TVelaDBGridSettingParser::Parse(const std::string& Text, bool Strict) {
  FParsedText = Text;
  ++FParseCount;
  FParser->SetExpression(Text, {}, {}, nullptr, nullptr, [this, Strict](void*, IKexVarNode* Node) {
    if (Strict)
      ResolveVar(Node);
    else
      ResolveVarLenient(Node);
  });
  FParser->SetOnQueryVarValue([this](void*, IKexVarNode* Node) { QueryVarValue(Node); }, nullptr);
}

// The first case-insensitive match sets both the type and the tag. A name that matches nothing
// leaves the node untouched.
bool TVelaDBGridSettingParser::ResolveContextVar(IKexVarNode* Node) {
  const std::string Code = Node->GetVarCode();
  for (const TContextVar& V : ContextVars) {
    if (SameText(Code, V.Name)) {
      Node->SetDataType(V.Type);
      Node->SetTag(V.Id);
      return true;
    }
  }
  return false;
}

// Keeps FVarCodes and FVarInfos the same length and aligned index by index. Info may be null, as
// it is for grid totals.
void TVelaDBGridSettingParser::Register(const std::string& Code, const Ref<IVelaVarInfo>& Info) {
  FVarCodes.push_back(Code);
  FVarInfos.push_back(Info);
}

// Returns false without a table or for an empty code. A code starting with '#' or '&' names a
// field by the rest of the code, is tagged with its index and is always typed as a string. A plain
// field name takes its provider type and index. Any other name must be a path that the table's
// analysis accepts, and it is tagged VelaVarPath.
bool TVelaDBGridSettingParser::ResolveFieldRef(IKexVarNode* Node) {
  if (!FTable) return false;
  const std::string Code = Node->GetVarCode();
  if (Code.empty()) return false;
  Ref<IVelaTableSchema> Schema = FTable->GetTableSchema();
  Ref<IVelaFieldSchemas> Fields = Schema->GetFieldSchemas();
  if (Code[0] == '#' || Code[0] == '&') {
    const std::string Name = Code.substr(1);
    const int Index = Fields->IndexOf(Name);
    // A direct field gets FieldInfo. Otherwise only the analysis of the name without its prefix
    // can supply an index.
    Ref<IVelaVarInfo> Info = Index >= 0 ? FieldInfo(FTable, Code, Name, Index) : Analyze(FTable, Name);
    int Id;
    if (Index >= 0) {
      Id = Index;
    } else if (Info && Info->GetFieldIndex() != -1 && Info->GetTableSchema().get() == Schema.get()) {
      Id = Info->GetFieldIndex();
    } else {
      return false;
    }
    Register(Code, Info);
    Node->SetDataType(edtString);
    Node->SetTag(Id);
    return true;
  }
  const int Index = Fields->IndexOf(Code);
  if (Index >= 0) {
    Ref<IVelaFieldSchema> Field = Fields->GetItems(Index);
    // A nested-table field gets a fixed tag and no registration, so it never appears among the
    // codes.
    if (Field->GetFieldKind() == fkNestedTable) {
      Node->SetDataType(edtString);
      Node->SetTag(VelaVarNestedTable);
      return true;
    }
    Node->SetDataType(ProviderType(Field->GetBaseDataType()));
    Node->SetTag(Index);
    Register(Code, FieldInfo(FTable, Code, Code, Index));
    return true;
  }
  Ref<IVelaVarInfo> Info = Analyze(FTable, Code);
  if (!Info) return false;
  // A path takes the type the analysis reports and the shared VelaVarPath tag. The grid tells
  // paths apart through the registered code and info.
  Node->SetDataType(uint8_t(Info->GetDataType()));
  Node->SetTag(VelaVarPath);
  Register(Code, Info);
  return true;
}

// Context names are tried before fields, so a field spelled like a context variable can never be
// reached here. An unbound name raises and aborts SetExpression.
void TVelaDBGridSettingParser::ResolveVar(IKexVarNode* Node) {
  if (ResolveContextVar(Node)) return;
  if (ResolveFieldRef(Node)) return;
  RaiseVelaErrorFmt(-1, "非法引用代码[%s]", Node->GetVarCode().c_str());
}

// Used while a named data source cannot yet evaluate. Names it cannot bind are left without a type
// instead of raising an error, so the text still parses.
void TVelaDBGridSettingParser::ResolveVarLenient(IKexVarNode* Node) {
  if (ResolveContextVar(Node)) return;
  const std::string Code = Node->GetVarCode();
  if (!Code.empty() && Code[0] == '@') {
    TVelaDBVarCodeInfo Info;
    // A variable that names no field is typed as an integer. One that names a field takes that
    // field's value type from the view's table or from the first provider's table. When the type
    // stays unknown, the node keeps the type it had.
    if (ResolveVarCode(FOwner, Code, Info)) {
      uint8_t Type = edtInteger;
      if (!Info.FieldName.empty()) {
        Ref<IVelaTable> T = Info.View ? Info.View->GetTable() : FirstProviderTable(Info.DataSource);
        Type = edtUnknown;
        if (T) {
          const int I = T->GetTableSchema()->GetFieldSchemas()->IndexOf(Info.FieldName);
          if (I >= 0) Type = ValueType(T->GetTableSchema()->GetFieldSchemas()->GetItems(I)->GetBaseDataType());
        }
      }
      if (Type != edtUnknown) Node->SetDataType(Type);
      return;
    }
  }
  // The search starts after the first character, and a closing bracket must follow the opening
  // one; only then is the code treated as a path with bracketed conditions.
  const size_t Open = Code.find('[', 1);
  if (Open != std::string::npos && Code.find(']', Open + 1) != std::string::npos) {
    if (!FTable) return;
    std::string Plain;
    int Depth = 0;
    // Drops each bracketed part, nested ones included, before analysis. Trace "A[b[c]]d": A is
    // kept, the brackets raise Depth to 2, each ']' is skipped and then lowers it, and d is kept,
    // giving "Ad".
    for (char C : Code) {
      if (C == '[') ++Depth;
      if (Depth == 0) Plain += C;
      if (C == ']' && Depth > 0) --Depth;
    }
    // A failed analysis only leaves the node untyped. Nothing is registered for these codes.
    try {
      if (Ref<IVelaVarInfo> Info = FTable->AnalyzeVarCode(Plain)) Node->SetDataType(uint8_t(Info->GetDataType()));
    } catch (const Exception&) {
    }
    return;
  }
  // Whatever remains is tried as a field reference, and a false result is ignored in this mode.
  ResolveFieldRef(Node);
}

// During Evaluate, FCallback points at that call's callback; outside it, OnQueryValue is used. An
// empty callback leaves the node's value as the engine holds it.
void TVelaDBGridSettingParser::QueryVarValue(IKexVarNode* Node) {
  const TVelaDBGridQueryValueEvent& Callback = FCallback ? *FCallback : OnQueryValue;
  if (Callback) Callback(FRow, FCol, FScratch.get(), FRecord, Node);
}

void TVelaDBGridSettingParser::Evaluate(int Row, int Col, IVelaRecord* Record) {
  Evaluate(Row, Col, Record, OnQueryValue);
}

// The previous record and callback are saved and put back by TRestore's destructor, so a nested
// Evaluate made from inside a callback, or one that throws, leaves the outer evaluation's state
// intact. FRow and FCol are not restored. The scratch list is created on first use and emptied
// after every evaluation.
void TVelaDBGridSettingParser::Evaluate(int Row, int Col, IVelaRecord* Record,
                                        const TVelaDBGridQueryValueEvent& Callback) {
  FRow = Row;
  FCol = Col;
  IVelaRecord* Previous = FRecord;
  const TVelaDBGridQueryValueEvent* PreviousCallback = FCallback;
  FRecord = Record;
  // The address of the caller's callback is valid only during this call, which is why it is
  // restored before returning.
  FCallback = &Callback;
  if (!FScratch) FScratch = MakeRef<TLumenInterfaceList>();
  struct TRestore {
    TVelaDBGridSettingParser* P;
    IVelaRecord* Record;
    const TVelaDBGridQueryValueEvent* Callback;
    ~TRestore() {
      P->FRecord = Record;
      P->FCallback = Callback;
      if (P->FScratch->GetCount() > 0) P->FScratch->Clear();
    }
  } Restore{this, Previous, PreviousCallback};
  FParser->Evaluate();
}

uint8_t TVelaDBGridSettingParser::GetResultDataType() { return FParser->GetResultDataType(); }

Ref<IKexData> TVelaDBGridSettingParser::GetResult() { return FParser->GetResult(); }

// The index must lie in [0, GetVarCodeCount()); the lists are rebuilt by every parse, so indexes
// from before a Reparse may no longer match.
const std::string& TVelaDBGridSettingParser::GetVarCodes(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < GetVarCodeCount(), "Index out of range");
  return FVarCodes[size_t(Index)];
}

void TVelaDBGridSettingParser::SetVarCode(int Index, const std::string& Code) {
  LUMEN_ASSERT(Index >= 0 && Index < GetVarCodeCount(), "Index out of range");
  FVarCodes[size_t(Index)] = Code;
}

Ref<IVelaVarInfo> TVelaDBGridSettingParser::GetVarInfos(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < GetVarCodeCount(), "Index out of range");
  return FVarInfos[size_t(Index)];
}

// ---------------------------------------------------------------------------

void TVelaDBGridSettingSaveRuleParser::ResolveVar(IKexVarNode* Node) {
  // @EditText, in any case, is checked before the base resolution, so it shadows any field or
  // context name of the same spelling.
  if (SameText(Node->GetVarCode(), "@EditText")) {
    Node->SetDataType(edtString);
    Node->SetTag(VelaVarEditText);
    return;
  }
  TVelaDBGridSettingParser::ResolveVar(Node);
}

void TVelaDBGridSettingSaveRuleParser::QueryVarValue(IKexVarNode* Node) {
  // The value is the FEditText set through SetEditText before Evaluate. Other tags go to the grid
  // callback.
  if (Node->GetTag() == VelaVarEditText) {
    Node->GetData()->SetAsString(FEditText);
    return;
  }
  TVelaDBGridSettingParser::QueryVarValue(Node);
}

// ---------------------------------------------------------------------------

namespace {

// Count is always an integer and Average a float, while Sum, Max and Min keep the field's type.
// Distinct moves the value type by its distance from edtInteger into the list types, which must
// therefore follow the same order from edtIntegerList on.
uint8_t AggregateType(const std::string& Aggregate, TVelaBaseDataType Base) {
  const uint8_t T = ValueType(Base);
  LUMEN_ASSERT(T != edtUnknown, "aggregate over a field that is no value");
  if (SameText(Aggregate, "Distinct")) return uint8_t(T - edtInteger + edtIntegerList);
  if (SameText(Aggregate, "Count")) return edtInteger;
  if (SameText(Aggregate, "Average")) return edtFloat;
  return T;
}

}  // namespace

// @Level returns without a type or tag and without the base resolution. Names of the form
// GridTotalExpr_<field>_<aggregate> are typed from their aggregate and registered with null info.
// All other names go to the base resolution.
void TVelaDBGridSettingExpandRowParser::ResolveVar(IKexVarNode* Node) {
  const std::string Code = Node->GetVarCode();
  if (SameText(Code, "@Level")) return;
  // 13 is the length of "GridTotalExpr"; the prefix test ignores case.
  if (Code.size() >= 13 && SameText(Code.substr(0, 13), "GridTotalExpr")) {
    const size_t First = Code.find('_');
    const size_t Last = Code.rfind('_');
    // The field lies between the first and the last '_', so it may contain underscores while the
    // aggregate may not. Trace "GridTotalExpr_Orders.Qty_Sum": FieldPart is "Orders.Qty",
    // Aggregate is "Sum", TableName is "Orders" and the field is "Qty".
    LUMEN_ASSERT(First != std::string::npos && First < Last, "a grid total name needs a field and an aggregate");
    std::string FieldPart = Code.substr(First + 1, Last - First - 1);
    const std::string Aggregate = Code.substr(Last + 1);
    std::string TableName;
    const size_t Dot = FieldPart.rfind('.');
    if (Dot != std::string::npos) {
      TableName = FieldPart.substr(0, Dot);
      FieldPart = FieldPart.substr(Dot + 1);
    }
    // A qualified field picks the first band whose reference table name matches and has a table.
    // With no match, the band's own table is used.
    Ref<IVelaTable> Table = FTable;
    if (!TableName.empty() && FOwner) {
      TVelaDBTableSettings& Bands = FOwner->TableSettings();
      for (int I = 0; I < Bands.Count(); ++I)
        if (SameText(Bands.Items(I)->GetRefTableName(), TableName) && Bands.Items(I)->GetTable()) {
          Table = Bands.Items(I)->GetTable();
          break;
        }
    }
    LUMEN_ASSERT(Table, "a grid total needs a table");
    Ref<IVelaFieldSchema> Field = Table->GetTableSchema()->GetFieldSchemas()->Find(FieldPart);
    // An unknown field raises the same error as strict resolution.
    if (!Field) RaiseVelaErrorFmt(-1, "非法引用代码[%s]", Code.c_str());
    Node->SetDataType(AggregateType(Aggregate, Field->GetBaseDataType()));
    Node->SetTag(VelaVarPath);
    Register(Code, nullptr);
    return;
  }
  TVelaDBGridSettingParser::ResolveVar(Node);
}

// ---------------------------------------------------------------------------
// Aggregate shorthands

namespace {

// Replaces every match of Pattern; Template's $1 and $2 stand for the
// groups. Fill is put in before the template is used, as literal text, so
// that "$1", "\" or "&" in it survive.
std::string ReplaceAll(const std::string& Text, const std::regex& Pattern,
                       const std::function<std::string(const std::smatch&)>& Build) {
  // Text between matches is copied unchanged and each match is replaced by Build's result as
  // literal text. Trace "1+grid.sum(Qty)": "1+" is copied, then the replacement, then the empty
  // tail.
  std::string Out;
  auto Begin = std::sregex_iterator(Text.begin(), Text.end(), Pattern);
  size_t Last = 0;
  for (auto It = Begin; It != std::sregex_iterator(); ++It) {
    const std::smatch& M = *It;
    Out.append(Text, Last, size_t(M.position(0)) - Last);
    Out += Build(M);
    Last = size_t(M.position(0) + M.length(0));
  }
  Out.append(Text, Last, std::string::npos);
  return Out;
}

// Patterns 0 and 2 accept dotted field names, while 1 and 3 accept only undotted ones; 0 and 1
// cover sum, count, max, min and average, and 2 and 3 cover distinct. All ignore case and are
// built once.
const std::regex& Pattern(int Which) {
  static const std::regex P[] = {
      std::regex(R"(grid\.(sum|count|max|min|average)\(([._a-zA-Z\d]+)\))", std::regex::icase),
      std::regex(R"(grid\.(sum|count|max|min|average)\(([_a-zA-Z\d]+)\))", std::regex::icase),
      std::regex(R"(grid\.(distinct)\(([._a-zA-Z\d]+)\))", std::regex::icase),
      std::regex(R"(grid\.(distinct)\(([_a-zA-Z\d]+)\))", std::regex::icase),
  };
  return P[Which];
}

// "Agg(Field)" or "Agg(Field[Cond])"; Suffix follows the field inside.
std::string Call(const std::string& Agg, const std::string& Field, const std::string& Cond,
                 const std::string& Suffix) {
  // Example: Agg "sum", Field "T.Qty", Cond "IsNull(Pid)" and an empty Suffix give
  // "sum(T.Qty[IsNull(Pid)])". With Suffix ", False" the result ends "], False)".
  std::string S = Agg + "(" + Field;
  if (!Cond.empty()) S += "[" + Cond + "]";
  return S + Suffix + ")";
}

}  // namespace

std::string RewriteGridAggregates(TVelaDBTableSetting* Band, const std::string& Text) {
  // Without a band, view or table, the text is returned untouched and the band's flag is not
  // changed.
  if (!Band || !Band->GetView() || !Band->GetTable()) return Text;
  Ref<IVelaTable> Table = Band->GetTable();
  std::string RootFilter;
  // With TotalStyle 0, only root records are aggregated: the parent key comes from the band, or
  // else from a foreign key the schema finds under the table's own full name.
  if (Band->GetTotalStyle() == 0) {
    std::string Parent = Band->GetParentKeyFieldName();
    if (Parent.empty()) {
      Ref<IVelaForeignKeyFieldSchema> Fk = Table->GetTableSchema()->FindForeignKey(Table->GetFullName());
      if (Fk) Parent = Fk->GetFieldName();
    }
    if (!Parent.empty()) RootFilter = "IsNull(" + Parent + ")";
  }
  const std::string ViewFilter = Trim(Band->GetView()->GetFilter());
  std::string Cond;
  // Example: view filter "Qty>0" and root filter "IsNull(Pid)" give "(Qty>0) and IsNull(Pid)";
  // when only one of them is present, it is used alone.
  if (!RootFilter.empty() && !ViewFilter.empty())
    Cond = "(" + ViewFilter + ") and " + RootFilter;
  else
    Cond = !RootFilter.empty() ? RootFilter : ViewFilter;

  // With more than one band, or a condition holding '[', the shorthands become GridTotalExpr
  // names, which the expand-row parser resolves, instead of inline calls.
  const bool Multi = Band->GetGridSetting()->TableSettings().Count() > 1 || Cond.find('[') != std::string::npos;
  const std::string FullName = Table->GetFullName();
  // Use is detected on the original text, before any rewriting changes it.
  bool Uses = std::regex_search(Text, Pattern(0));
  std::string S = Text;
  // Example: "grid.sum(Orders.Qty)" becomes "GridTotalExpr_Orders.Qty_sum"; the groups keep the
  // case the text used.
  auto Named = [](const std::smatch& M) { return std::string("GridTotalExpr_") + M[2].str() + "_" + M[1].str(); };
  if (Multi) {
    S = ReplaceAll(S, Pattern(0), Named);
  } else {
    // Undotted fields are qualified with the table's full name first, and the dotted pattern then
    // takes what is left. Replaced text no longer starts with "grid.", so it is never matched
    // twice. Example: "grid.sum(Qty)" on table T with no condition gives "sum(T.Qty)".
    S = ReplaceAll(S, Pattern(1),
                   [&](const std::smatch& M) { return Call(M[1].str(), FullName + "." + M[2].str(), Cond, ""); });
    S = ReplaceAll(S, Pattern(0), [&](const std::smatch& M) { return Call(M[1].str(), M[2].str(), Cond, ""); });
  }
  // Patterns 0 and 1 never match distinct, so distinct shorthands are still in S and are detected
  // here.
  if (std::regex_search(S, Pattern(2))) Uses = true;
  if (Multi) {
    S = ReplaceAll(S, Pattern(2), Named);
  } else {
    S = ReplaceAll(S, Pattern(3), [&](const std::smatch& M) {
      return Call(M[1].str(), FullName + "." + M[2].str(), Cond, ", False");
    });
    S = ReplaceAll(S, Pattern(2),
                   [&](const std::smatch& M) { return Call(M[1].str(), M[2].str(), Cond, ", False"); });
  }
  // The flag is only ever set here, never cleared.
  if (Uses) Band->SetUsesGridAggregates(true);
  return S;
}
