/*
 * Implements the settings of a grid band's cells: what each column cell shows, how its edit is
 * written back, and the cells of its header and total rows. TVelaDBCustomFieldSetting keeps the
 * texts as written. Its Prepare checks and compiles them against a table, and Unprepare drops the
 * parsers again. It reaches that table, the band name and the indexes through virtual methods.
 * TVelaDBFieldSetting answers these through its owning TVelaDBFieldSettings and band, and
 * TVelaDBRecordFieldSetting answers them from its own setting and table. The var-code accessors
 * need a display parser, which only Prepare creates, and each WriteToStream writes the exact field
 * order that its ReadFromStream reads back.
 */
#include "VelaDBFieldSetting.h"

#include <algorithm>

#include "VelaDBGridSetting.h"
#include "VelaDBGridSettingParser.h"
#include "VelaModelBinStreamBuilder.h"
#include "VelaUtils.h"

namespace {

// Selects the exception class thrown by RaiseFieldError; any value past fekSaveFieldName falls
// through to the save-rule exception.
enum TFieldErrorKind { fekFieldName, fekDisplayExpr, fekSaveFieldName, fekSaveRule };

// Shared message for a name after '&' that is not an enum, expression or date-time field; its two
// %s take the band display name and the offending text.
const char* const AmpMessage = "表[%s]非法字段名称[%s]，\"&\"后必须为枚举字段、表达式字段、时间日期字段";

}  // namespace

// ---------------------------------------------------------------------------
// TVelaDBCustomFieldSetting

TVelaDBCustomFieldSetting::TVelaDBCustomFieldSetting() = default;

// Created on first use; the member is mutable so this const getter can create it, while
// HasExtPropDefs only reads it and never creates it.
TVelaExtPropDefs* TVelaDBCustomFieldSetting::GetExtPropDefs() const {
  if (!FExtPropDefs) FExtPropDefs = MakeRef<TVelaExtPropDefs>();
  return FExtPropDefs.get();
}

TVelaDBCustomFieldSetting::~TVelaDBCustomFieldSetting() = default;

// The band display name fills the first %s and Text the second; the exception carries the column
// and band index so a caller can locate the cell; the method never returns.
void TVelaDBCustomFieldSetting::RaiseFieldError(int Kind, const char* Fmt, const std::string& Text) const {
  const std::string Band = GetBandDisplayName();
  std::string Msg = Format(Fmt, Band.c_str(), Text.c_str());
  const int Col = GetColIndex(), BandIndex = GetBandIndex();
  switch (Kind) {
    case fekFieldName: throw EVelaDBFieldNameException(Msg, Col, BandIndex);
    case fekDisplayExpr: throw EVelaDBDisplayExprException(Msg, Col, BandIndex);
    case fekSaveFieldName: throw EVelaDBSaveFieldNameException(Msg, Col, BandIndex);
    default: throw EVelaDBSaveRuleException(Msg, Col, BandIndex);
  }
}

// A leading '&' also requires an enum, expression or date-time field, and a leading '#' is
// dropped; both then need the field to exist, e.g. "&State" passes only if State exists and is of
// one of those kinds.
void TVelaDBCustomFieldSetting::CheckFieldName(const std::string& Name, int Kind, const char* Message) {
  std::string Rest = Name;
  if (!Rest.empty() && Rest[0] == '&') {
    if (!IsEnumExprOrDateField(Rest.substr(1))) RaiseFieldError(Kind, AmpMessage, Name);
  } else if (!Rest.empty() && Rest[0] == '#') {
    Rest = Rest.substr(1);
  }
  // Rest may still start with '&' here; FindFieldSchema strips one leading '#' or '&' itself, so
  // the lookup still uses the bare name.
  if (!FieldExists(Rest)) RaiseFieldError(Kind, Message, Name);
}

void TVelaDBCustomFieldSetting::Prepare() {
  Ref<IVelaTable> Table = GetTable();
  // Without a table nothing is checked and any parsers from an earlier Prepare are left as they
  // are.
  if (!Table) return;
  if (!FEditFieldName.empty()) CheckFieldName(FEditFieldName, fekFieldName, "表[%s]非法编辑字段名[%s]");
  // With no save field name the edit field is the save target, so an edit-only cell is checked a
  // second time as a save field.
  const std::string& Save = FSaveFieldName.empty() ? FEditFieldName : FSaveFieldName;
  if (!Save.empty()) CheckFieldName(Save, fekSaveFieldName, "表[%s]非法写入字段名[%s]");

  std::string Display = FDisplayExpr;
  // A cell with only an edit field shows that field, e.g. EditFieldName "Price" gives the display
  // text "=Price".
  if (Display.empty() && !FEditFieldName.empty()) Display = "=" + FEditFieldName;
  FIsFieldRef = false;
  FDisplayParser.reset();
  // Text not starting with '=' is shown literally; only record settings keep the label flag, since
  // the base SetIsLabel ignores it.
  if (Display.empty() || Display[0] != '=') {
    SetIsLabel(true);
  } else {
    // The '&' or '#' prefix is stripped before parsing, so the parser only ever sees the bare
    // expression.
    std::string Rest = Trim(Display.substr(1));
    if (!Rest.empty() && Rest[0] == '&') {
      Rest = Trim(Rest.substr(1));
      if (!IsEnumExprOrDateField(Rest)) RaiseFieldError(fekDisplayExpr, AmpMessage, Display);
    } else if (!Rest.empty() && Rest[0] == '#') {
      Rest = Trim(Rest.substr(1));
    }
    // "=" or "=&" alone leaves nothing to compile.
    if (Rest.empty()) RaiseFieldError(fekDisplayExpr, "表[%s]非法显示表达式[%s]", Display);
    try {
      // Any parser exception becomes a display-expression error that names the full text, prefix
      // included.
      FDisplayParser = TVelaDBGridSettingParser::Create(GetGridSetting(), Table, Rest);
    } catch (const Exception&) {
      FDisplayParser.reset();
      RaiseFieldError(fekDisplayExpr, "表[%s]非法显示表达式[%s]", Display);
    }
    // Parser changes are forwarded as NotifyChanged, which refreshes the grid for column settings
    // and does nothing for record settings; the parser is owned by this setting, so the captured
    // this outlives it.
    FDisplayParser->OnChange = [this](TVelaDBGridSettingParser*) { NotifyChanged(); };
    FIsFieldRef = false;
    Ref<IKexNode> Root = FDisplayParser->GetParser()->GetRoot();
    // True only when the whole expression is one variable bound to a field, e.g. "=Price" sets it
    // but "=Price*2" does not.
    if (Root && Root->GetNodeType() == ntVar && FDisplayParser->GetVarCodeCount() == 1) {
      Ref<IVelaVarInfo> Info = FDisplayParser->GetVarInfos(0);
      FIsFieldRef = Info && Info->GetFieldIndex() != -1;
    }
  }

  FSaveRuleParser.reset();
  if (!FSaveRule.empty()) {
    try {
      // Save rules use the save-rule parser subclass; a failure raises the save-rule exception
      // naming the rule.
      FSaveRuleParser = TVelaDBGridSettingParser::Create<TVelaDBGridSettingSaveRuleParser>(GetGridSetting(), Table,
                                                                                            FSaveRule);
    } catch (const Exception&) {
      FSaveRuleParser.reset();
      RaiseFieldError(fekSaveRule, "表[%s]非法写入规则[%s]", FSaveRule);
    }
  }
  // Ext prop indexes are checked only when the defs were already created.
  if (FExtPropDefs) FExtPropDefs->CheckIndex();
}

// Returns the setting to its design-time state: no parsers and no field-reference flag.
void TVelaDBCustomFieldSetting::Unprepare() {
  FDisplayParser.reset();
  FSaveRuleParser.reset();
  FIsFieldRef = false;
  if (FExtPropDefs) FExtPropDefs->ClearIndex();
}

// An empty display expression counts as plain; otherwise it reflects the flag set by the last
// Prepare.
bool TVelaDBCustomFieldSetting::IsPlainField() const { return FDisplayExpr.empty() || FIsFieldRef; }

std::string TVelaDBCustomFieldSetting::GetSourceFieldName() const {
  if (!IsPlainField()) return std::string();
  // Drops the '=' and trims, e.g. "= #Price" gives "#Price"; FindFieldSchema later strips the '#'.
  if (!FDisplayExpr.empty()) return Trim(FDisplayExpr.substr(1));
  return FEditFieldName;
}

Ref<IVelaFieldSchema> TVelaDBCustomFieldSetting::GetSourceFieldSchema() const {
  if (!IsPlainField() || !GetTable()) return nullptr;
  return FindFieldSchema(GetSourceFieldName());
}

// Tries the band's own field schemas first, then lets the table resolve the name as a var code and
// takes the field of whichever table schema it resolves to; resolution errors yield null instead
// of throwing.
Ref<IVelaFieldSchema> TVelaDBCustomFieldSetting::FindFieldSchema(const std::string& Name) const {
  Ref<IVelaTableSchema> Schema = GetTableSchema();
  if (!Schema) return nullptr;
  std::string N = Name;
  if (!N.empty() && (N[0] == '#' || N[0] == '&')) N = N.substr(1);
  if (N.empty()) return nullptr;
  if (Ref<IVelaFieldSchema> F = Schema->GetFieldSchemas()->Find(N)) return F;
  Ref<IVelaTable> Table = GetTable();
  if (!Table) return nullptr;
  Ref<IVelaVarInfo> Info;
  try {
    Info = Table->AnalyzeVarCode(N);
  } catch (const Exception&) {
    return nullptr;
  }
  if (!Info || Info->GetFieldIndex() == -1 || !Info->GetTableSchema()) return nullptr;
  return Info->GetTableSchema()->GetFieldSchemas()->GetItems(Info->GetFieldIndex());
}

bool TVelaDBCustomFieldSetting::IsEnumExprOrDateField(const std::string& Name) const {
  Ref<IVelaFieldSchema> F = FindFieldSchema(Name);
  if (!F) return false;
  // Enum and expression are field kinds, while date-time is recognised by data type.
  return F->GetFieldKind() == fkEnum || F->GetFieldKind() == fkExpr || F->GetDataType() == dtDateTime;
}

int TVelaDBCustomFieldSetting::GetVarCodeCount() const {
  // The parser exists only after a Prepare whose display text, or its edit-field fallback, starts
  // with '='.
  LUMEN_ASSERT(FDisplayParser, "the field setting has no display parser");
  return FDisplayParser->GetVarCodeCount();
}

const std::string& TVelaDBCustomFieldSetting::GetVarCodes(int Index) const {
  LUMEN_ASSERT(FDisplayParser, "the field setting has no display parser");
  return FDisplayParser->GetVarCodes(Index);
}

Ref<IVelaVarInfo> TVelaDBCustomFieldSetting::GetVarInfos(int Index) const {
  LUMEN_ASSERT(FDisplayParser, "the field setting has no display parser");
  return FDisplayParser->GetVarInfos(Index);
}

// ReadFromStream reads these values back in exactly this order, so any change must be made in both
// methods; the stored identity is written without the title fallback.
void TVelaDBCustomFieldSetting::WriteToStream(TStream& Stream) const {
  WriteInteger(Stream, GetMergeID());
  for (const std::string* S : {&FEditFieldName, &FDisplayExpr, &FSaveFieldName, &FSaveRule})
    WriteLongStr(Stream, *S, true);
  WriteLongStr(Stream, GetNullValDisplayStr(), true);
  WriteLongStr(Stream, GetExtData(), true);
  WriteBoolean(Stream, GetEditTextIsDisplayText());
  WriteLongStr(Stream, FEditorName, true);
  WriteLongStr(Stream, FCellIdentity, true);
  FCellFormat.WriteToStream(Stream);
  TVelaExtPropDefsStreamBuilder::SaveToStream(Stream, Ref<IVelaExtPropDefs>(GetExtPropDefs()));
}

void TVelaDBCustomFieldSetting::ReadFromStream(TStream& Stream) {
  SetMergeID(ReadInteger(Stream));
  SetEditFieldName(ReadLongStr(Stream, true));
  SetDisplayExpr(ReadLongStr(Stream, true));
  SetSaveFieldName(ReadLongStr(Stream, true));
  SetSaveRule(ReadLongStr(Stream, true));
  SetNullValDisplayStr(ReadLongStr(Stream, true));
  SetExtData(ReadLongStr(Stream, true));
  SetEditTextIsDisplayText(ReadBoolean(Stream));
  SetEditorName(ReadLongStr(Stream, true));
  SetCellIdentity(ReadLongStr(Stream, true));
  FCellFormat.ReadFromStream(Stream);
  // Cleared first so the loaded defs replace the current ones instead of adding to them.
  GetExtPropDefs()->Clear();
  TVelaExtPropDefsStreamBuilder::LoadFromStream(Stream, Ref<IVelaExtPropDefs>(GetExtPropDefs()));
}

// ---------------------------------------------------------------------------
// TVelaDBFieldSetting

TVelaDBTableSetting* TVelaDBFieldSetting::GetBand() const { return FOwner->GetBand(); }

// Only valid in run state; cells without a display parser, such as labels, report the string type.
uint8_t TVelaDBFieldSetting::GetResultDataType() {
  if (InDesignState()) RaiseVelaError("该操作只能在运行状态下使用", -1);
  if (!FDisplayParser) return edtString;
  return FDisplayParser->GetResultDataType();
}

bool TVelaDBFieldSetting::InDesignState() const { return GetGridSetting()->InDesignState(); }
// Linear search of the owner's list; -1 if the owner does not hold this setting.
int TVelaDBFieldSetting::GetColIndex() const { return FOwner->IndexOf(this); }
int TVelaDBFieldSetting::GetBandIndex() const { return GetBand()->IndexOf(); }
std::string TVelaDBFieldSetting::GetBandDisplayName() const { return GetBand()->GetDisplayName(); }
void TVelaDBFieldSetting::NotifyChanged() { GetGridSetting()->RefreshGridFieldSetting(this); }
TVelaDBGridSetting* TVelaDBFieldSetting::GetGridSetting() const { return GetBand()->GetGridSetting(); }
Ref<IVelaTable> TVelaDBFieldSetting::GetTable() const { return GetBand()->GetTable(); }
Ref<IVelaTableSchema> TVelaDBFieldSetting::GetTableSchema() const { return GetBand()->GetTableSchema(); }

// An empty identity falls back to the column's title text, or to an empty string when the grid has
// no title rows.
std::string TVelaDBFieldSetting::GetCellIdentity() const {
  if (!FCellIdentity.empty()) return FCellIdentity;
  const TVelaDBTitleRows& Titles = GetGridSetting()->TitleRows();
  if (Titles.Count() == 0) return std::string();
  return Titles.GetTitleText(GetColIndex());
}

// Default means every stored value is at its initial state; an identity that matches the
// title-text fallback under SameText still counts as default.
bool TVelaDBFieldSetting::IsDefault() const {
  if (GetMergeID() != 0 || !GetEditTextIsDisplayText() || HasExtPropDefs()) return false;
  for (const std::string* S : {&FEditFieldName, &FDisplayExpr, &FSaveFieldName, &FSaveRule, &FEditorName})
    if (!S->empty()) return false;
  if (!GetNullValDisplayStr().empty() || !GetExtData().empty()) return false;
  if (!FCellIdentity.empty() && !SameText(FCellIdentity, GetCellIdentityDefault())) return false;
  return FCellFormat.IsDefault(0);
}

std::string TVelaDBFieldSetting::GetCellIdentityDefault() const {
  const TVelaDBTitleRows& Titles = GetGridSetting()->TitleRows();
  return Titles.Count() == 0 ? std::string() : Titles.GetTitleText(GetColIndex());
}

// ---------------------------------------------------------------------------
// TVelaDBRecordFieldSetting

TVelaDBRecordFieldSetting::TVelaDBRecordFieldSetting(TVelaDBGridSetting* Setting, Ref<IVelaTable> Table)
    : FSetting(Setting), FTable(std::move(Table)) {}

uint8_t TVelaDBRecordFieldSetting::GetResultDataType() {
  if (InDesignState()) RaiseVelaError("该操作只能在运行状态下使用", -1);
  return FDisplayParser ? FDisplayParser->GetResultDataType() : edtString;
}

// With no grid setting the record setting is treated as being in run state.
bool TVelaDBRecordFieldSetting::InDesignState() const { return FSetting ? FSetting->InDesignState() : false; }

std::string TVelaDBRecordFieldSetting::GetBandDisplayName() const { return FTable ? FTable->GetFullName() : ""; }

Ref<IVelaTableSchema> TVelaDBRecordFieldSetting::GetTableSchema() const {
  return FTable ? FTable->GetTableSchema() : nullptr;
}

// Appends the position and label flag after the base fields; ReadFromStream reads them in the same
// order.
void TVelaDBRecordFieldSetting::WriteToStream(TStream& Stream) const {
  TVelaDBCustomFieldSetting::WriteToStream(Stream);
  WriteInteger(Stream, GetPosition());
  WriteBoolean(Stream, FIsLabel);
}

void TVelaDBRecordFieldSetting::ReadFromStream(TStream& Stream) {
  TVelaDBCustomFieldSetting::ReadFromStream(Stream);
  SetPosition(ReadInteger(Stream));
  FIsLabel = ReadBoolean(Stream);
}

// ---------------------------------------------------------------------------
// TVelaDBFieldSettings

TVelaDBFieldSetting* TVelaDBFieldSettings::Items(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < Count(), "Index out of range");
  return FItems[size_t(Index)].get();
}

int TVelaDBFieldSettings::IndexOf(const TVelaDBFieldSetting* Item) const {
  for (size_t I = 0; I < FItems.size(); ++I)
    if (FItems[I].get() == Item) return int(I);
  return -1;
}

TVelaDBFieldSetting* TVelaDBFieldSettings::Insert(int Index) {
  LUMEN_ASSERT(Index >= 0 && Index <= Count(), "Index out of range");
  // Settings after Index shift by one, so their GetColIndex values grow by one.
  FItems.insert(FItems.begin() + Index, std::make_unique<TVelaDBFieldSetting>(this));
  return FItems[size_t(Index)].get();
}

void TVelaDBFieldSettings::Append(int N) {
  if (N <= 0) return;
  FItems.reserve(FItems.size() + size_t(N));
  // All N settings are constructed in one block sized for N instead of one allocation each.
  TVelaDBCellBlock Block(size_t(N), sizeof(TVelaDBFieldSetting));
  for (int I = 0; I < N; ++I) FItems.emplace_back(new (Block) TVelaDBFieldSetting(this));
}

void TVelaDBFieldSettings::Delete(int Index) {
  LUMEN_ASSERT(Index >= 0 && Index < Count(), "Index out of range");
  FItems.erase(FItems.begin() + Index);
}

// Removes the item first and then inserts it into the shortened vector, e.g. Move(0, 2) on [A, B,
// C] gives [B, C, A].
void TVelaDBFieldSettings::Move(int CurIndex, int NewIndex) {
  LUMEN_ASSERT(CurIndex >= 0 && CurIndex < Count() && NewIndex >= 0 && NewIndex < Count(), "Index out of range");
  auto Item = std::move(FItems[size_t(CurIndex)]);
  FItems.erase(FItems.begin() + CurIndex);
  FItems.insert(FItems.begin() + NewIndex, std::move(Item));
}

// ---------------------------------------------------------------------------
// Expand rows

TVelaDBExpandRowFieldSetting::TVelaDBExpandRowFieldSetting(TVelaDBExpandRowFieldSettings* Owner) : FOwner(Owner) {}

TVelaDBExpandRowFieldSetting::~TVelaDBExpandRowFieldSetting() = default;

int TVelaDBExpandRowFieldSetting::GetColIndex() const { return FOwner->IndexOf(this); }
int TVelaDBExpandRowFieldSetting::GetBandIndex() const { return FOwner->GetBand()->IndexOf(); }
std::string TVelaDBExpandRowFieldSetting::GetBandDisplayName() const { return FOwner->GetBand()->GetDisplayName(); }

bool TVelaDBExpandRowFieldSetting::IsFixed() const {
  // Fixed when the cell's column index is below the grid's fixed column count.
  return GetColIndex() < FOwner->GetBand()->GetGridSetting()->GetFixedCols();
}

bool TVelaDBExpandRowFieldSetting::IsDefault() const {
  return GetMergeID() == 0 && GetValue().empty() && FCellFormat.IsDefault(0);
}

// Returns 0 without a parser, unlike the field-setting version, which asserts.
int TVelaDBExpandRowFieldSetting::GetVarCodeCount() const { return FParser ? FParser->GetVarCodeCount() : 0; }

const std::string& TVelaDBExpandRowFieldSetting::GetVarCodes(int Index) const {
  LUMEN_ASSERT(FParser, "the cell has no parser");
  return FParser->GetVarCodes(Index);
}

void TVelaDBExpandRowFieldSetting::Unprepare() {
  FParser.reset();
  // Resets the cell to constant string text, the state it has before any compile.
  FResultDataType = edtString;
  FIsConst = true;
}

// Only values starting with '=' are compiled; the aggregate rewrite runs before parsing, and
// parser errors propagate to the caller.
void TVelaDBExpandRowFieldSetting::Compile() {
  Unprepare();
  const std::string& V = GetValue();
  if (V.empty() || V[0] != '=') return;
  TVelaDBTableSetting* Band = FOwner->GetBand();
  const std::string Text = RewriteGridAggregates(Band, Trim(V.substr(1)));
  if (Trim(Text).empty()) RaiseVelaError("表达式不能为空", -1);
  FParser = TVelaDBGridSettingParser::Create<TVelaDBGridSettingExpandRowParser>(Band->GetGridSetting(),
                                                                               Band->GetTable(), Text);
  FResultDataType = FParser->GetResultDataType();
  FIsConst = false;
}

void TVelaDBExpandRowFieldSetting::Prepare() { Compile(); }

// Any compile failure, including an empty expression, is rethrown as a header-row exception
// carrying the column and band index.
void TVelaDBHeaderRowFieldSetting::Prepare() {
  try {
    Compile();
  } catch (const Exception&) {
    FParser.reset();
    throw EVelaDBHeaderRowExprException(
        Format("表[%s]非法带区标题行表达式[%s]", GetBandDisplayName().c_str(), GetValue().c_str()), GetColIndex(),
        GetBandIndex());
  }
}

// Same wrapping as the header row, using the total-row exception and message.
void TVelaDBTotalRowFieldSetting::Prepare() {
  try {
    Compile();
  } catch (const Exception&) {
    FParser.reset();
    throw EVelaDBTotalRowExprException(
        Format("表[%s]非法合计行表达式[%s]", GetBandDisplayName().c_str(), GetValue().c_str()), GetColIndex(),
        GetBandIndex());
  }
}

TVelaDBExpandRowFieldSettings::~TVelaDBExpandRowFieldSettings() = default;

// Cells come only from the header and total subclasses, which override this.
TVelaDBExpandRowFieldSetting* TVelaDBExpandRowFieldSettings::CreateCell(TVelaDBCellBlock*) {
  LUMEN_ASSERT(false, "the expand-row base creates no cell");
  return nullptr;
}

TVelaDBExpandRowFieldSetting* TVelaDBExpandRowFieldSettings::Cells(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < Count(), "Index out of range");
  return FCells[size_t(Index)].get();
}

int TVelaDBExpandRowFieldSettings::IndexOf(const TVelaDBExpandRowFieldSetting* Cell) const {
  for (size_t I = 0; I < FCells.size(); ++I)
    if (FCells[I].get() == Cell) return int(I);
  return -1;
}

// Shrinks from the end and grows with cells built in one block for the missing count, e.g. going
// from Count 3 to N 5 makes a block of 2.
void TVelaDBExpandRowFieldSettings::SetCellCount(int N) {
  while (Count() > N) FCells.pop_back();
  if (Count() >= N) return;
  FCells.reserve(size_t(N));
  TVelaDBCellBlock Block(size_t(N - Count()), sizeof(TVelaDBExpandRowFieldSetting));
  while (Count() < N) FCells.emplace_back(CreateCell(&Block));
}

std::vector<std::string> TVelaDBExpandRowFieldSettings::GetValues() const {
  std::vector<std::string> Out;
  for (const auto& C : FCells) Out.push_back(C->GetValue());
  return Out;
}

void TVelaDBExpandRowFieldSettings::InsertCell(int Index) {
  LUMEN_ASSERT(Index >= 0 && Index <= Count(), "Index out of range");
  FCells.emplace(FCells.begin() + Index, CreateCell());
}

void TVelaDBExpandRowFieldSettings::DeleteCell(int Index) {
  LUMEN_ASSERT(Index >= 0 && Index < Count(), "Index out of range");
  FCells.erase(FCells.begin() + Index);
}

void TVelaDBExpandRowFieldSettings::MoveCell(int CurIndex, int NewIndex) {
  LUMEN_ASSERT(CurIndex >= 0 && CurIndex < Count() && NewIndex >= 0 && NewIndex < Count(), "Index out of range");
  auto Cell = std::move(FCells[size_t(CurIndex)]);
  FCells.erase(FCells.begin() + CurIndex);
  FCells.insert(FCells.begin() + NewIndex, std::move(Cell));
}

void TVelaDBExpandRowFieldSettings::Prepare() {
  for (auto& C : FCells) C->Prepare();
}

void TVelaDBExpandRowFieldSettings::Unprepare() {
  for (auto& C : FCells) C->Unprepare();
}

// No cell count is written; ReadFromStream fills the existing cells, so the cell count must
// already match before reading.
void TVelaDBExpandRowFieldSettings::WriteToStream(TStream& Stream) const {
  WriteInteger(Stream, GetRowHeight());
  for (const auto& C : FCells) {
    WriteInteger(Stream, C->GetMergeID());
    WriteLongStr(Stream, C->GetValue(), true);
    C->GetCellFormat().WriteToStream(Stream);
  }
}

void TVelaDBExpandRowFieldSettings::ReadFromStream(TStream& Stream) {
  SetRowHeight(ReadInteger(Stream));
  for (auto& C : FCells) {
    C->SetMergeID(ReadInteger(Stream));
    C->SetValue(ReadLongStr(Stream, true));
    C->GetCellFormat().ReadFromStream(Stream);
  }
}
