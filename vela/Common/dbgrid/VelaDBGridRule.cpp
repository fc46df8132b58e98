/*
 * Holds the grid rules of a band and finds, per kind, the rule that applies to a cell or an
 * operation. A custom rules list owns the rules. Its kind index holds, per kind, pointers to the
 * enabled rules in list order; adding, inserting and enabling rebuild it unless an update is open,
 * and the last EndUpdate rebuilds all kinds. Each rule compiles its record and field conditions
 * into parsers in Prepare. Match evaluates them, with a missing parser counting as true. Rules
 * stream as a count followed by, per rule, a kind byte, the base fields and then the subclass
 * fields in a fixed order.
 */
#include "VelaDBGridRule.h"

#include "VelaDBGridSetting.h"
#include "VelaDBGridSettingFieldParser.h"
#include "VelaDBGridSettingParser.h"
#include "VelaUtils.h"

namespace {

// The names are indexed by the enumeration value, so their order must follow the enumeration;
// RuleTypeToName and TryNameToRuleType both rely on it.
const char* const RuleTypeNames[VelaGridRuleTypeCount] = {
    "grtFont",         "grtBackColor",        "grtEditStyle",     "grtBoundLine",    "grtAlignment",
    "grtMargin",       "grtReadonly",         "grtCanFocus",      "grtHandleSymbol", "grtImage",
    "grtComment",      "grtVisible",          "grtMerge",         "grtRejectDelete", "grtRejectInsert",
    "grtRejectInsertChild", "grtRejectMove",  "grtRejectLevel",   "grtEditForm",     "grtClearCell",
};

bool IsWholeNumber(const std::string& S, int& Value) {
  const std::string T = Trim(S);
  // At most nine characters keeps std::stoi inside the int range, even with a sign: "999999999"
  // and "-99999999" both fit.
  if (T.empty() || T.size() > 9) return false;
  // One leading sign is allowed but a lone sign is rejected; "+7" gives 7 and "-1" gives -1, which
  // the caller then refuses as out of range.
  size_t I = (T[0] == '-' || T[0] == '+') ? 1 : 0;
  if (I == T.size()) return false;
  for (size_t J = I; J < T.size(); ++J)
    if (T[J] < '0' || T[J] > '9') return false;
  Value = std::stoi(T);
  return true;
}

// Builds the concrete class for a kind, and the new rule points back to Owner. An unknown kind
// gives nil, which Add never reaches because it checks the range first.
TVelaDBGridRule* NewRule(TVelaDBCustomGridRules* Owner, int Kind) {
  switch (Kind) {
    case grtFont: return new TVelaDBFontRule(Owner);
    case grtBackColor: return new TVelaDBBackColorRule(Owner);
    case grtEditStyle: return new TVelaDBEditStyleRule(Owner);
    case grtBoundLine: return new TVelaDBBoundLineRule(Owner);
    case grtAlignment: return new TVelaDBAlignRule(Owner);
    case grtMargin: return new TVelaDBMarginRule(Owner);
    case grtReadonly: return new TVelaDBReadonlyRule(Owner);
    case grtCanFocus: return new TVelaDBCanFocusRule(Owner);
    case grtHandleSymbol: return new TVelaDBHandleSymbolRule(Owner);
    case grtImage: return new TVelaDBImageRule(Owner);
    case grtComment: return new TVelaDBCommentRule(Owner);
    case grtVisible: return new TVelaDBVisibleRule(Owner);
    case grtMerge: return new TVelaDBMergeRule(Owner);
    case grtRejectDelete: return new TVelaDBRejectDeleteRule(Owner);
    case grtRejectInsert: return new TVelaDBRejectInsertRule(Owner);
    case grtRejectInsertChild: return new TVelaDBRejectInsertChildRule(Owner);
    case grtRejectMove: return new TVelaDBRejectMoveRule(Owner);
    case grtRejectLevel: return new TVelaDBRejectLevelRule(Owner);
    case grtEditForm: return new TVelaDBEditFormRule(Owner);
    case grtClearCell: return new TVelaDBClearCellRule(Owner);
    default: return nullptr;
  }
}

// True only for a result that is neither invalid nor null and is True.
bool IsTrue(const Ref<IKexData>& R) { return R && !R->GetIsInvalid() && !R->GetIsNull() && R->GetAsBoolean(); }

}  // namespace

std::string RuleTypeToName(TVelaGridRuleType Kind) {
  // Only the upper bound is asserted, and the enumeration is unsigned, so any value below the
  // count indexes the table.
  LUMEN_ASSERT(int(Kind) < VelaGridRuleTypeCount, "rule kind out of range");
  return RuleTypeNames[Kind];
}

bool TryNameToRuleType(const std::string& Text, int& Kind) {
  const std::string T = Trim(Text);
  // Empty or blank text is accepted as kind 0, the font rule, instead of failing.
  if (T.empty()) {
    Kind = 0;
    return true;
  }
  int N;
  // Text that is a whole number is taken as an ordinal and never looked up as a name, so "3" gives
  // the bound-line kind.
  if (IsWholeNumber(T, N)) {
    if (N < 0 || N >= VelaGridRuleTypeCount) return false;
    Kind = N;
    return true;
  }
  for (int I = 0; I < VelaGridRuleTypeCount; ++I)
    if (SameText(T, RuleTypeNames[I])) {
      Kind = I;
      return true;
    }
  return false;
}

int NameToRuleType(const std::string& Text) {
  int Kind = 0;
  // Turns the false result into a raised error carrying the original, untrimmed text.
  if (!TryNameToRuleType(Text, Kind)) RaiseVelaErrorFmt(-1, "非法规则类型[%s]", Text.c_str());
  return Kind;
}

// ---------------------------------------------------------------------------
// TVelaDBGridRule

TVelaDBGridRule::TVelaDBGridRule(TVelaDBCustomGridRules* Owner) : FOwner(Owner) {}

TVelaDBGridRule::~TVelaDBGridRule() = default;

// Linear search through the owner's list; it gives -1 for a rule the owner does not hold.
int TVelaDBGridRule::GetIndex() const { return FOwner->IndexOf(this); }
int TVelaDBGridRule::GetBandIndex() const { return FOwner->GetBandIndex(); }
std::string TVelaDBGridRule::GetBandDisplayName() const { return FOwner->GetBandDisplayName(); }

void TVelaDBGridRule::SetEnable(bool Value) {
  // Setting the same value again does nothing, so the kind index is only rebuilt on a real change.
  if (Value == FEnable) return;
  FEnable = Value;
  FOwner->EnableChanged(this);
}

// Trimming makes a blank condition empty, and an empty condition gets no parser, so it always
// matches.
void TVelaDBGridRule::SetRecordCondition(const std::string& Value) { FRecordCondition = Trim(Value); }
void TVelaDBGridRule::SetFieldCondition(const std::string& Value) { FFieldCondition = Trim(Value); }

void TVelaDBGridRule::Prepare() {
  // Old parsers are dropped first, so a failing or schema-less Prepare never leaves a stale
  // condition in effect.
  Unprepare();
  Ref<IVelaTableSchema> Schema = FOwner->GetTableSchema();
  // Without a schema both parsers stay empty and Match treats both conditions as holding.
  if (!Schema) return;
  TVelaDBGridSetting* Setting = FOwner->GetGridSetting();
  const std::string Band = GetBandDisplayName();
  // Formats band display name, rule name and condition text into the message and throws the record
  // or field exception with the rule's index and band index, so the caller can point at the faulty
  // rule.
  auto Fail = [&](bool Record, const char* Fmt, const std::string& Text) {
    std::string Msg = Format(Fmt, Band.c_str(), FName.c_str(), Text.c_str());
    if (Record) throw EVelaDBGridRuleRecordConditionException(Msg, GetIndex(), GetBandIndex());
    throw EVelaDBGridRuleFieldConditionException(Msg, GetIndex(), GetBandIndex());
  };
  if (!FRecordCondition.empty()) {
    try {
      FRecordParser = TVelaDBGridSettingParser::Create(Setting, FOwner->GetTable(), FRecordCondition);
    } catch (const Exception&) {
      FRecordParser.reset();
      // The parser is reset before Fail so the rule is left without a half-built condition.
      Fail(true, "表[%s]规则[%s]记录条件表达式[%s]非法", FRecordCondition);
    }
    // Display rules repaint every grid of the setting when the record condition's inputs change,
    // since their result decides what is drawn.
    if (IsDisplayRule()) FRecordParser->OnChange = [Setting](TVelaDBGridSettingParser*) { Setting->RepaintGrids(); };
    const uint8_t T = FRecordParser->GetResultDataType();
    // A record condition may give null, boolean or a boolean provider; anything else is refused at
    // prepare time rather than during matching.
    if (T != edtNull && T != edtBoolean && T != edtBooleanProvider) {
      FRecordParser.reset();
      Fail(true, "表[%s]规则[%s]记录条件[%s]结果类型必须为布尔型", FRecordCondition);
    }
  }
  if (!FFieldCondition.empty()) {
    Ref<IVelaTable> Table = FOwner->GetTable();
    if (!Table) Table = Schema->GetTable();
    // The engine comes from the band's table, else the schema's table, and falls back to the
    // default engine when neither has a model.
    Ref<IKexEngine> Engine = Table && Table->GetModel() ? Table->GetModel()->GetKexEngine() : VelaDBKexEngine();
    try {
      FFieldParser = std::make_unique<TVelaDBGridSettingFieldParser>(Engine, Setting, FFieldCondition);
    } catch (const Exception&) {
      FFieldParser.reset();
      Fail(false, "表[%s]规则[%s]字段条件[%s]表达式非法", FFieldCondition);
    }
    // The field condition is stricter than the record condition: only a plain boolean result is
    // accepted.
    if (FFieldParser->GetResultDataType() != edtBoolean) {
      FFieldParser.reset();
      Fail(false, "表[%s]规则[%s]字段条件[%s]结果类型必须为布尔型", FFieldCondition);
    }
  }
}

void TVelaDBGridRule::Unprepare() {
  FRecordParser.reset();
  FFieldParser.reset();
}

bool TVelaDBGridRule::MatchRecord(int Col, int Row, const TVelaDBGridQueryValueEvent& Callback) {
  // No record parser means the rule holds for every record.
  if (!FRecordParser) return true;
  FRecordParser->Evaluate(Row, Col, nullptr, Callback);
  // A null or invalid result counts as false, so a condition that cannot be decided does not apply
  // the rule.
  return IsTrue(FRecordParser->GetResult());
}

bool TVelaDBGridRule::MatchField(TVelaDBCustomFieldSetting* FieldSetting, const Ref<IVelaField>& Field, int Col,
                                 int Row, const TVelaDBGridQueryValueEvent& Callback) {
  if (!FFieldParser) return true;
  FFieldParser->Evaluate(FieldSetting, Field, Row, Col, Callback);
  return IsTrue(FFieldParser->GetResult());
}

bool TVelaDBGridRule::Match(TVelaDBCustomFieldSetting* FieldSetting, const Ref<IVelaField>& Field, int Col, int Row,
                            const TVelaDBGridQueryValueEvent& Callback, TObject*) {
  // A disabled rule never matches, even if FindRule is handed one outside the kind index.
  if (!FEnable) return false;
  LUMEN_ASSERT(!FOwner->InDesignState(), "rules match in the run state only");
  try {
    // The record condition is evaluated first and the field condition only when it holds; an
    // exception from either makes the rule not apply instead of escaping into painting or editing.
    return MatchRecord(Col, Row, Callback) && MatchField(FieldSetting, Field, Col, Row, Callback);
  } catch (const Exception&) {
    return false;
  }
}

void TVelaDBGridRule::WriteToStream(TStream& Stream) {
  // The base fields go first in this order (name, enable, record condition, field condition), and
  // ReadFromStream must read them in the same order.
  WriteLongStr(Stream, FName, true);
  WriteBoolean(Stream, FEnable);
  WriteLongStr(Stream, FRecordCondition, true);
  WriteLongStr(Stream, FFieldCondition, true);
}

void TVelaDBGridRule::ReadFromStream(TStream& Stream) {
  FName = ReadLongStr(Stream, true);
  // Enable is set through the setter so a rule read outside an update re-indexes its kind; during
  // a stream read the open update defers this.
  SetEnable(ReadBoolean(Stream));
  SetRecordCondition(ReadLongStr(Stream, true));
  SetFieldCondition(ReadLongStr(Stream, true));
}

// Each generated pair streams the base class first and then its own fields, so a subclass's stream
// is its base's stream followed by its body.
#define RULE_STREAM(Class, Base, WriteBody, ReadBody) \
  void Class::WriteToStream(TStream& Stream) {        \
    Base::WriteToStream(Stream);                      \
    WriteBody                                         \
  }                                                   \
  void Class::ReadFromStream(TStream& Stream) {       \
    Base::ReadFromStream(Stream);                     \
    ReadBody                                          \
  }

// Font rule stream after the base fields: font name, size as integer, styles as one byte, colour
// as integer.
void TVelaDBFontRule::WriteToStream(TStream& Stream) {
  TVelaDBGridRule::WriteToStream(Stream);
  WriteLongStr(Stream, FFontName, true);
  WriteInteger(Stream, GetFontSize());
  WriteByte(Stream, GetFontStyles());
  WriteInteger(Stream, GetFontColor());
}

void TVelaDBFontRule::ReadFromStream(TStream& Stream) {
  TVelaDBGridRule::ReadFromStream(Stream);
  FFontName = ReadLongStr(Stream, true);
  SetFontSize(ReadInteger(Stream));
  SetFontStyles(ReadByte(Stream));
  SetFontColor(ReadInteger(Stream));
}

// The reject rules chain their streams. An insert rule writes the base fields, then IsTree, then
// TableNames and IsBefore from the insert-child rule, then Level. The merge rule reads straight
// into the field, so a stored empty expression loads without the setter's check.
RULE_STREAM(TVelaDBBackColorRule, TVelaDBGridRule, WriteInteger(Stream, GetBackColor());,
            SetBackColor(ReadInteger(Stream));)
RULE_STREAM(TVelaDBEditStyleRule, TVelaDBGridRule, WriteByte(Stream, GetEditStyle());,
            SetEditStyle(ReadByte(Stream));)
RULE_STREAM(TVelaDBBoundLineRule, TVelaDBGridRule,
            WriteByte(Stream, GetRightLine()); WriteByte(Stream, GetBottomLine());
            WriteByte(Stream, GetDiagonal()); WriteByte(Stream, GetAntiDiagonal());,
            SetRightLine(ReadByte(Stream)); SetBottomLine(ReadByte(Stream)); SetDiagonal(ReadByte(Stream));
            SetAntiDiagonal(ReadByte(Stream));)
RULE_STREAM(TVelaDBAlignRule, TVelaDBGridRule,
            WriteByte(Stream, GetHorzAlignment()); WriteByte(Stream, GetVertAlignment());,
            SetHorzAlignment(ReadByte(Stream)); SetVertAlignment(ReadByte(Stream));)
RULE_STREAM(TVelaDBMarginRule, TVelaDBGridRule,
            WriteByte(Stream, GetLeftMargin()); WriteByte(Stream, GetRightMargin());
            WriteByte(Stream, GetTopMargin()); WriteByte(Stream, GetBottomMargin());,
            SetLeftMargin(ReadByte(Stream)); SetRightMargin(ReadByte(Stream)); SetTopMargin(ReadByte(Stream));
            SetBottomMargin(ReadByte(Stream));)
RULE_STREAM(TVelaDBReadonlyRule, TVelaDBGridRule, WriteBoolean(Stream, GetReadonly());,
            SetReadonly(ReadBoolean(Stream));)
RULE_STREAM(TVelaDBCanFocusRule, TVelaDBGridRule, WriteBoolean(Stream, GetCanFocus());,
            SetCanFocus(ReadBoolean(Stream));)
RULE_STREAM(TVelaDBHandleSymbolRule, TVelaDBGridRule, WriteBoolean(Stream, GetHandleSymbol());,
            SetHandleSymbol(ReadBoolean(Stream));)
RULE_STREAM(TVelaDBImageRule, TVelaDBGridRule,
            WriteInteger(Stream, GetImageIndex()); WriteByte(Stream, GetImageLayout());,
            SetImageIndex(ReadInteger(Stream)); SetImageLayout(ReadByte(Stream));)
RULE_STREAM(TVelaDBCommentRule, TVelaDBGridRule,
            WriteBoolean(Stream, GetShowComment()); WriteLongStr(Stream, GetComment(), true);,
            SetShowComment(ReadBoolean(Stream)); SetComment(ReadLongStr(Stream, true));)
RULE_STREAM(TVelaDBVisibleRule, TVelaDBGridRule, WriteLongStr(Stream, GetInVisibleText(), true);,
            SetInVisibleText(ReadLongStr(Stream, true));)
RULE_STREAM(TVelaDBMergeRule, TVelaDBGridRule, WriteLongStr(Stream, FMergeExpr, true);,
            FMergeExpr = ReadLongStr(Stream, true);)
RULE_STREAM(TVelaDBRejectRule, TVelaDBGridRule, WriteInteger(Stream, GetIsTree());, SetIsTree(ReadInteger(Stream));)
RULE_STREAM(TVelaDBRejectDeleteRule, TVelaDBRejectRule, , )
RULE_STREAM(TVelaDBRejectInsertChildRule, TVelaDBRejectRule,
            WriteLongStr(Stream, GetTableNames(), true); WriteInteger(Stream, GetIsBefore());,
            SetTableNames(ReadLongStr(Stream, true)); SetIsBefore(ReadInteger(Stream));)
RULE_STREAM(TVelaDBRejectInsertRule, TVelaDBRejectInsertChildRule, WriteInteger(Stream, GetLevel());,
            SetLevel(ReadInteger(Stream));)
RULE_STREAM(TVelaDBRejectMoveRule, TVelaDBRejectRule,
            WriteInteger(Stream, GetIsMoveUp()); WriteInteger(Stream, GetIncludeChild());,
            SetIsMoveUp(ReadInteger(Stream)); SetIncludeChild(ReadInteger(Stream));)
RULE_STREAM(TVelaDBRejectLevelRule, TVelaDBRejectRule,
            WriteInteger(Stream, GetIsLevelUp()); WriteInteger(Stream, GetIsFixPos());,
            SetIsLevelUp(ReadInteger(Stream)); SetIsFixPos(ReadInteger(Stream));)
RULE_STREAM(TVelaDBEditFormRule, TVelaDBGridRule, WriteBoolean(Stream, GetFormEnable());,
            SetFormEnable(ReadBoolean(Stream));)
RULE_STREAM(TVelaDBClearCellRule, TVelaDBGridRule, WriteBoolean(Stream, GetAllowClear());,
            SetAllowClear(ReadBoolean(Stream));)

#undef RULE_STREAM

void TVelaDBMergeRule::SetMergeExpr(const std::string& Value) {
  const std::string T = Trim(Value);
  // Unlike the stream reader, this setter refuses a blank expression by raising an error and
  // leaves the old value in place.
  if (T.empty()) RaiseVelaError("合并表达式不能为空", -1);
  FMergeExpr = T;
}

// ---------------------------------------------------------------------------
// TVelaDBCustomGridRules

TVelaDBCustomGridRules::TVelaDBCustomGridRules() = default;

// Clear empties the kind index before the rules it points to are freed.
TVelaDBCustomGridRules::~TVelaDBCustomGridRules() { Clear(); }

TVelaDBGridRule* TVelaDBCustomGridRules::Items(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < Count(), "Index out of range");
  return FItems[size_t(Index)].get();
}

int TVelaDBCustomGridRules::IndexOf(const TVelaDBGridRule* Rule) const {
  for (size_t I = 0; I < FItems.size(); ++I)
    if (FItems[I].get() == Rule) return int(I);
  return -1;
}

TVelaDBGridRule* TVelaDBCustomGridRules::Add(int Index, int Kind) {
  // A kind outside the enumeration adds nothing and returns nil, which ReadFromStream turns into
  // an error.
  if (Kind < 0 || Kind >= VelaGridRuleTypeCount) return nullptr;
  std::unique_ptr<TVelaDBGridRule> Rule(NewRule(this, Kind));
  TVelaDBGridRule* R = Rule.get();
  // Any index outside the list, such as -1, appends the rule.
  if (Index < 0 || Index >= Count()) {
    FItems.push_back(std::move(Rule));
    // The last rule goes last in its kind's index too.
    if (FUpdating == 0 && R->GetEnable()) FKindIndex[Kind].push_back(R);
  } else {
    // A rule inserted in the middle changes the order of its kind, so the whole kind is rebuilt.
    // With font rules A and B, inserting C at 0 gives the index C, A, B.
    FItems.insert(FItems.begin() + Index, std::move(Rule));
    Reindex(TVelaGridRuleType(Kind));
  }
  return R;
}

void TVelaDBCustomGridRules::EnableChanged(TVelaDBGridRule* Rule) {
  // Ignored for a rule this list does not hold and while an update is open; EndUpdate then
  // rebuilds everything.
  if (FUpdating == 0 && IndexOf(Rule) >= 0) Reindex(Rule->GetRuleType());
}

void TVelaDBCustomGridRules::EndUpdate() {
  LUMEN_ASSERT(FUpdating > 0, "EndUpdate without BeginUpdate");
  // Nested updates only count down; only the outermost EndUpdate rebuilds the index, in one pass
  // over all rules.
  if (--FUpdating > 0) return;
  for (auto& K : FKindIndex) K.clear();
  for (auto& R : FItems)
    if (R->GetEnable()) FKindIndex[R->GetRuleType()].push_back(R.get());
}

void TVelaDBCustomGridRules::Clear() {
  for (auto& K : FKindIndex) K.clear();
  FItems.clear();
}

void TVelaDBCustomGridRules::Reindex(TVelaGridRuleType Kind) {
  // During an update the index may be stale, and it is rebuilt by the last EndUpdate.
  if (FUpdating > 0) return;
  std::vector<TVelaDBGridRule*>& Index = FKindIndex[Kind];
  Index.clear();
  for (auto& R : FItems)
    if (R->GetRuleType() == Kind && R->GetEnable()) Index.push_back(R.get());
}

void TVelaDBCustomGridRules::Prepare() {
  // A rule whose condition is invalid throws out of here, and the rules after it are left
  // unprepared.
  for (auto& R : FItems) R->Prepare();
}

void TVelaDBCustomGridRules::Unprepare() {
  for (auto& R : FItems) R->Unprepare();
}

TVelaDBGridRule* TVelaDBCustomGridRules::FindRule(TVelaGridRuleType Kind, TVelaDBCustomFieldSetting* FieldSetting,
                                                  const TVelaDBGridRuleFilter& Filter, int Row, int Col,
                                                  IVelaRecord*, const Ref<IVelaField>& Field,
                                                  const TVelaDBGridQueryValueEvent& Callback, TObject* Grid) {
  // Only enabled rules of this kind are walked, in list order; the first rule that passes the
  // filter and matches wins, and nil means no rule applies.
  for (TVelaDBGridRule* R : FKindIndex[Kind]) {
    if (Filter && !Filter(R)) continue;
    if (R->Match(FieldSetting, Field, Col, Row, Callback, Grid)) return R;
  }
  return nullptr;
}

void TVelaDBCustomGridRules::WriteToStream(TStream& Stream) {
  WriteInteger(Stream, Count());
  for (auto& R : FItems) {
    // The kind byte comes before each rule so the reader can create the right class before reading
    // its fields.
    WriteByte(Stream, uint8_t(R->GetRuleType()));
    R->WriteToStream(Stream);
  }
}

void TVelaDBCustomGridRules::ReadFromStream(TStream& Stream) {
  // Existing rules are dropped first, so a read replaces the list rather than appending to it.
  Clear();
  const int N = ReadInteger(Stream);
  if (N < 0) RaiseVelaError("规则数量非法", -1);
  // The update guard defers indexing until all rules are read, and its destructor still ends the
  // update when a bad kind or stream error throws.
  TVelaDBGridRulesUpdate Update(*this);
  for (int I = 0; I < N; ++I) {
    const int Kind = ReadByte(Stream);
    // Appended in stream order, so the list and each kind's order match what was written.
    TVelaDBGridRule* R = Add(-1, Kind);
    if (!R) RaiseVelaErrorFmt(-1, "非法规则类型[%d]", Kind);
    R->ReadFromStream(Stream);
  }
}

// ---------------------------------------------------------------------------
// TVelaDBGridRules

bool TVelaDBGridRules::InDesignState() const { return FBand->GetGridSetting()->InDesignState(); }
// Each override forwards to the band, so a rules list built without a valid band cannot answer
// these calls.
Ref<IVelaTable> TVelaDBGridRules::GetTable() const { return FBand->GetTable(); }
int TVelaDBGridRules::GetBandIndex() const { return FBand->IndexOf(); }
Ref<IVelaTableSchema> TVelaDBGridRules::GetTableSchema() const { return FBand->GetTableSchema(); }
TVelaDBGridSetting* TVelaDBGridRules::GetGridSetting() const { return FBand->GetGridSetting(); }
std::string TVelaDBGridRules::GetBandDisplayName() const { return FBand->GetDisplayName(); }
