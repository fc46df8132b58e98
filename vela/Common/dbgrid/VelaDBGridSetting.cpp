#include "VelaDBGridSetting.h"

#include "LumenFileUtils.h"
#include "LumenXMLUtils.h"
#include "PathUtils.h"
#include "VelaDBGridSettingParser.h"
#include "VelaDBGridSettingXML.h"
#include "VelaModelBinStreamBuilder.h"
#include "VelaUtils.h"

// Indexed by TVelaCellSuitType value; the name column is what TryNameToCellSuitType matches text
// against.
const char* const VelaCellSuitTypeNames[VelaCellSuitTypeCount] = {"cstFixed", "cstSuitRowHeight",
                                                                  "cstSuitColWidth", "cstFitColWidth"};
const char* const VelaCellSuitTypeDescriptions[VelaCellSuitTypeCount] = {"固定尺寸", "自动行高", "自动列宽",
                                                                         "合适列宽"};

// Asserts the value is below VelaCellSuitTypeCount before indexing the name table.
std::string CellSuitTypeToName(TVelaCellSuitType Value) {
  LUMEN_ASSERT(int(Value) < VelaCellSuitTypeCount, "cell fit kind out of range");
  return VelaCellSuitTypeNames[Value];
}

// Accepts blank text as cstFixed, a plain decimal index, or a table name compared with SameText
// after trimming. Examples: " 2 " gives value 2; "-1" parses as digits but fails the range check;
// "-" alone skips the number path and matches no name, so it returns false. Value is left
// untouched on failure.
bool TryNameToCellSuitType(const std::string& Text, TVelaCellSuitType& Value) {
  const std::string T = Trim(Text);
  if (T.empty()) {
    Value = cstFixed;
    return true;
  }
  // Nine digits at most keeps std::stoi below the int range, so it cannot throw on overflow.
  bool Digits = T.size() <= 9;
  for (size_t I = (T[0] == '-' ? 1 : 0); I < T.size() && Digits; ++I) Digits = T[I] >= '0' && T[I] <= '9';
  if (Digits && T != "-") {
    const int N = std::stoi(T);
    if (N < 0 || N >= VelaCellSuitTypeCount) return false;
    Value = TVelaCellSuitType(N);
    return true;
  }
  for (int I = 0; I < VelaCellSuitTypeCount; ++I)
    if (SameText(T, VelaCellSuitTypeNames[I])) {
      Value = TVelaCellSuitType(I);
      return true;
    }
  return false;
}

// Same rules as TryNameToCellSuitType, but invalid text raises an error that quotes the text
// instead of returning false.
TVelaCellSuitType NameToCellSuitType(const std::string& Text) {
  TVelaCellSuitType V = cstFixed;
  if (!TryNameToCellSuitType(Text, V)) RaiseVelaErrorFmt(-1, "非法列宽类型[%s]", Text.c_str());
  return V;
}

namespace {

// Raised by setters that may only change while the grid setting is in design state.
[[noreturn]] void DesignStateOnly() { RaiseVelaError("该操作只能在设计状态下使用", -1); }

// Removes the item, then inserts it at NewIndex in the shortened vector. Example: [A,B,C,D] with
// CurIndex 0 and NewIndex 2 gives [B,C,A,D], so the item ends up exactly at NewIndex.
template <class T>
void MoveItem(std::vector<std::unique_ptr<T>>& Items, int CurIndex, int NewIndex) {
  auto Item = std::move(Items[size_t(CurIndex)]);
  Items.erase(Items.begin() + CurIndex);
  Items.insert(Items.begin() + NewIndex, std::move(Item));
}

// Normalises a condition for use and comparison: trims it and drops one leading '='. Example: "  =
// a > 1 " becomes "a > 1".
std::string ConditionText(const std::string& Condition) {
  std::string T = Trim(Condition);
  if (!T.empty() && T[0] == '=') T = Trim(T.substr(1));
  return T;
}

}  // namespace

// ---------------------------------------------------------------------------
// Columns

TVelaDBColSetting::TVelaDBColSetting(TVelaDBColSettings* Owner) : FOwner(Owner) {}

TVelaDBColSetting::~TVelaDBColSetting() = default;

// Created on first request through a const getter, so a column that never asks has no definitions
// object.
TVelaExtPropDefs* TVelaDBColSetting::GetExtPropDefs() const {
  if (!FExtPropDefs) FExtPropDefs = MakeRef<TVelaExtPropDefs>();
  return FExtPropDefs.get();
}

TVelaDBGridSetting* TVelaDBColSetting::GetGridSetting() const { return FOwner->GetGridSetting(); }
int TVelaDBColSetting::IndexOf() const { return FOwner->IndexOf(this); }
// Fixed columns are the leading ones whose index is below the grid's fixed-column count.
bool TVelaDBColSetting::IsFixed() const { return IndexOf() < GetGridSetting()->GetFixedCols(); }

// Negative widths are clamped, for example -5 becomes 0, and the same value is copied to the plain
// width.
void TVelaDBColSetting::SetDisplayWidth(int Value) {
  FDisplayWidth = Value < 0 ? 0 : Value;
  SetWidth(FDisplayWidth);
}

// The condition is stored trimmed; its parser is built later by TVelaDBColSettings::Prepare.
void TVelaDBColSetting::SetVisibleCondition(const std::string& Value) {
  if (!GetGridSetting()->InDesignState()) DesignStateOnly();
  FVisibleCondition = Trim(Value);
}

TVelaDBColSettings::TVelaDBColSettings(TVelaDBGridSetting* Owner) : FOwner(Owner) {}

TVelaDBColSettings::~TVelaDBColSettings() = default;

TVelaDBColSetting* TVelaDBColSettings::Items(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < Count(), "Index out of range");
  return FItems[size_t(Index)].get();
}

// Linear search by identity; returns -1 for a column this collection does not own.
int TVelaDBColSettings::IndexOf(const TVelaDBColSetting* Column) const {
  for (size_t I = 0; I < FItems.size(); ++I)
    if (FItems[I].get() == Column) return int(I);
  return -1;
}

// Index -1 appends. The same slot is then inserted into every band, title row and filter row, so
// their cells stay aligned with the columns.
TVelaDBColSetting* TVelaDBColSettings::Add(int Index) {
  if (Index == -1) Index = Count();
  LUMEN_ASSERT(Index >= 0 && Index <= Count(), "Index out of range");
  FItems.insert(FItems.begin() + Index, std::make_unique<TVelaDBColSetting>(this));
  TVelaDBTableSettings& Bands = FOwner->TableSettings();
  for (int B = 0; B < Bands.Count(); ++B) Bands.Items(B)->InsertColumn(Index);
  for (int R = 0; R < FOwner->TitleRows().Count(); ++R) FOwner->TitleRows().Items(R)->InsertCell(Index);
  for (int R = 0; R < FOwner->FilterRows().Count(); ++R) FOwner->FilterRows().Items(R)->InsertCell(Index);
  return FItems[size_t(Index)].get();
}

// IsFixed is read before erasing, because after the erase the column's index no longer exists.
// Removing a fixed column lowers the fixed-column count by one, so the columns after it do not
// become fixed.
void TVelaDBColSettings::Delete(int Index) {
  LUMEN_ASSERT(Index >= 0 && Index < Count(), "Index out of range");
  const bool Fixed = Items(Index)->IsFixed();
  FItems.erase(FItems.begin() + Index);
  TVelaDBTableSettings& Bands = FOwner->TableSettings();
  for (int B = 0; B < Bands.Count(); ++B) Bands.Items(B)->DeleteColumn(Index);
  for (int R = 0; R < FOwner->TitleRows().Count(); ++R) FOwner->TitleRows().Items(R)->DeleteCell(Index);
  for (int R = 0; R < FOwner->FilterRows().Count(); ++R) FOwner->FilterRows().Items(R)->DeleteCell(Index);
  if (Fixed) FOwner->SetFixedCols(uint16_t(FOwner->GetFixedCols() - 1));
}

// Deletes from the end, so each removal also trims bands and caption rows and lowers the fixed
// count for fixed columns.
void TVelaDBColSettings::Clear() {
  while (Count() > 0) Delete(Count() - 1);
}

// Moving to the same index does nothing; otherwise the bands and caption rows are moved with the
// same index pair as the column list.
void TVelaDBColSettings::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  LUMEN_ASSERT(CurIndex >= 0 && CurIndex < Count() && NewIndex >= 0 && NewIndex < Count(), "Index out of range");
  MoveItem(FItems, CurIndex, NewIndex);
  TVelaDBTableSettings& Bands = FOwner->TableSettings();
  for (int B = 0; B < Bands.Count(); ++B) Bands.Items(B)->MoveColumn(CurIndex, NewIndex);
  for (int R = 0; R < FOwner->TitleRows().Count(); ++R) FOwner->TitleRows().Items(R)->MoveCell(CurIndex, NewIndex);
  for (int R = 0; R < FOwner->FilterRows().Count(); ++R)
    FOwner->FilterRows().Items(R)->MoveCell(CurIndex, NewIndex);
}

int TVelaDBColSettings::VisibleCount() const {
  int N = 0;
  for (const auto& C : FItems) N += C->IsShown() ? 1 : 0;
  return N;
}

// Capped by the column count. Example: a fixed count of 3 with 2 columns gives 2.
int TVelaDBColSettings::FixedCount() const { return std::min<int>(FOwner->GetFixedCols(), Count()); }

std::vector<int> TVelaDBColSettings::SuitRowHeightColumns() const {
  std::vector<int> Out;
  for (size_t I = 0; I < FItems.size(); ++I)
    if (FItems[I]->GetAutoWrapType() == cstSuitRowHeight) Out.push_back(int(I));
  return Out;
}

std::vector<int> TVelaDBColSettings::SuitColWidthColumns() const {
  std::vector<int> Out;
  for (size_t I = 0; I < FItems.size(); ++I)
    if (FItems[I]->GetAutoWrapType() == cstSuitColWidth) Out.push_back(int(I));
  return Out;
}

// Finds the shared parser whose column group contains this column; nullptr if the column had no
// condition when Prepare ran.
TVelaDBGridSettingParser* TVelaDBColSettings::ParserOf(const TVelaDBColSetting* Column) const {
  for (size_t P = 0; P < FParsers.size(); ++P)
    for (TVelaDBColSetting* C : FParserColumns[P])
      if (C == Column) return FParsers[P].get();
  return nullptr;
}

// Fails unless at least one non-fixed column is shown. Columns whose normalised conditions are
// equal under SameText share one parser, and FParserColumns[P] lists the columns that use
// FParsers[P]. Columns with no condition get no parser.
void TVelaDBColSettings::Prepare() {
  Unprepare();
  bool Any = false;
  for (const auto& C : FItems) Any = Any || (!C->IsFixed() && C->IsShown());
  if (!Any) throw EVelaDBColSettingException("没有可显示的非固定列");
  for (const auto& C : FItems) {
    const std::string Text = ConditionText(C->GetVisibleCondition());
    if (Text.empty()) continue;
    int Found = -1;
    // Scans backwards, from the newest parser to the oldest, for a matching expression.
    for (int P = int(FParsers.size()) - 1; P >= 0; --P)
      if (SameText(ConditionText(FParsers[size_t(P)]->GetExpression()), Text)) {
        Found = P;
        break;
      }
    if (Found < 0) {
      FParsers.push_back(TVelaDBGridSettingParser::Create(FOwner, nullptr, Text));
      FParserColumns.emplace_back();
      Found = int(FParsers.size()) - 1;
      // The lambda captures the group's slot number and looks up the columns' current indexes when
      // it fires, so moved columns are refreshed at their new positions. The parsers are owned by
      // this collection, and Unprepare destroys them together with their lambdas.
      FParsers.back()->OnChange = [this, Found](TVelaDBGridSettingParser*) {
        std::vector<int> Cols;
        for (TVelaDBColSetting* Col : FParserColumns[size_t(Found)]) Cols.push_back(Col->IndexOf());
        FOwner->RefreshGridColumns(Cols);
      };
    }
    FParserColumns[size_t(Found)].push_back(C.get());
  }
}

void TVelaDBColSettings::Unprepare() {
  FParsers.clear();
  FParserColumns.clear();
}

// Sets Visible from the column's condition and does nothing when there is none. In design state a
// throwaway parser is evaluated with column -1. Otherwise the parser from Prepare is used with
// VisibleIndex, so Prepare must have run first.
void TVelaDBColSettings::EvaluateVisible(TVelaDBColSetting* Column, int VisibleIndex) {
  const std::string Text = ConditionText(Column->GetVisibleCondition());
  if (Text.empty()) return;
  std::unique_ptr<TVelaDBGridSettingParser> Temporary;
  TVelaDBGridSettingParser* P;
  int Col = VisibleIndex;
  if (FOwner->InDesignState()) {
    Temporary = TVelaDBGridSettingParser::Create(FOwner, nullptr, Text);
    P = Temporary.get();
    Col = -1;
  } else {
    P = ParserOf(Column);
    LUMEN_ASSERT(P, "the column's condition was not prepared");
  }
  // A condition that cannot be evaluated leaves the column shown.
  if (!P->CanEvaluate()) {
    Column->SetVisible(true);
    return;
  }
  try {
    P->Evaluate(-1, Col, nullptr);
  } catch (const Exception&) {
    Column->SetVisible(false);
    return;
  }
  Ref<IKexData> R = P->GetResult();
  // No result shows the column. Otherwise the column is shown only when the result is valid, not
  // null and true.
  if (!R)
    Column->SetVisible(true);
  else
    Column->SetVisible(!R->GetIsInvalid() && !R->GetIsNull() && R->GetAsBoolean());
}

// ---------------------------------------------------------------------------
// Title and filter rows

TVelaDBCaptionCell::~TVelaDBCaptionCell() = default;

// Only captions beginning with '=' become expressions. Example: "= Total" is parsed as "Total",
// and FIsConst is cleared; any other caption stays literal text.
void TVelaDBCaptionCell::Prepare(TVelaDBGridSetting* Setting) {
  Unprepare();
  if (FCaption.empty() || FCaption[0] != '=') return;
  FParser = TVelaDBGridSettingParser::Create(Setting, nullptr, Trim(FCaption.substr(1)));
  FIsConst = false;
  // Each time the expression's value changes, the cell's Changed hook runs.
  FParser->OnChange = [this](TVelaDBGridSettingParser*) { Changed(); };
}

void TVelaDBCaptionCell::Unprepare() {
  FParser.reset();
  FIsConst = true;
}

// Literal captions are returned as they are. An expression is evaluated with the caller's value
// callback, installed on every call. An invalid result or any exception gives InvalidLabel, and a
// null result gives an empty string.
std::string TVelaDBCaptionCell::GetDisplayText(const std::string& InvalidLabel,
                                               const TVelaDBGridQueryValueEvent& Callback) {
  if (!FParser) return FCaption;
  try {
    FParser->OnQueryValue = Callback;
    FParser->Evaluate(-1, -1, nullptr);
    Ref<IKexData> R = FParser->GetResult();
    if (!R || R->GetIsInvalid()) return InvalidLabel;
    return R->GetIsNull() ? std::string() : R->GetAsString();
  } catch (const Exception&) {
    return InvalidLabel;
  }
}

// Reaches the grid setting through the row and its row collection, then asks every attached grid
// to redraw this title cell.
void TVelaDBTitleCell::Changed() { FOwner->GetOwner()->GetGridSetting()->RefreshGridTitleCell(this); }

// Shrinks by dropping cells from the end. When growing, it reserves space and builds the missing N
// - Count() cells through one TVelaDBCellBlock sized for exactly that many cells.
template <class TCell, class TRows>
void TVelaDBCaptionRow<TCell, TRows>::SetCellCount(int N) {
  while (Count() > N) FCells.pop_back();
  if (Count() >= N) return;
  FCells.reserve(size_t(N));
  TVelaDBCellBlock Block(size_t(N - Count()), sizeof(TCell));
  while (Count() < N) FCells.emplace_back(new (Block) TCell(static_cast<typename TCell::TRow*>(this)));
}

template <class TCell, class TRows>
void TVelaDBCaptionRow<TCell, TRows>::InsertCell(int Index) {
  LUMEN_ASSERT(Index >= 0 && Index <= Count(), "Index out of range");
  FCells.insert(FCells.begin() + Index, std::make_unique<TCell>(static_cast<typename TCell::TRow*>(this)));
}

template <class TCell, class TRows>
void TVelaDBCaptionRow<TCell, TRows>::MoveCell(int CurIndex, int NewIndex) {
  LUMEN_ASSERT(CurIndex >= 0 && CurIndex < Count() && NewIndex >= 0 && NewIndex < Count(), "Index out of range");
  MoveItem(FCells, CurIndex, NewIndex);
}

// Explicit instantiations for the two caption row kinds.
template class TVelaDBCaptionRow<TVelaDBTitleCell, TVelaDBTitleRows>;
template class TVelaDBCaptionRow<TVelaDBFilterCell, TVelaDBFilterRows>;

// The new row gets one cell per current column. A negative or past-the-end index appends it.
template <class TRow>
TRow* TVelaDBCaptionRows<TRow>::Add(int Index) {
  auto Row = std::make_unique<TRow>(static_cast<typename TRow::TOwnerRows*>(this));
  Row->SetCellCount(FOwner->ColSettings().Count());
  TRow* R = Row.get();
  if (Index < 0 || FItems.empty() || Index >= Count())
    FItems.push_back(std::move(Row));
  else
    FItems.insert(FItems.begin() + Index, std::move(Row));
  return R;
}

template class TVelaDBCaptionRows<TVelaDBTitleRow>;
template class TVelaDBCaptionRows<TVelaDBFilterRow>;

void TVelaDBTitleRows::SetCount(int N) {
  while (Count() > N) Delete(Count() - 1);
  while (Count() < N) Add(-1);
}

// Joins the column's captions from the top row down with '|', skipping a caption that matches the
// one directly above under SameText. Example: "Sales","sales","Q1" gives "Sales|Q1"; "A","B","A"
// gives "A|B|A". Needs at least one title row.
std::string TVelaDBTitleRows::GetTitleText(int Col) const {
  LUMEN_ASSERT(Count() > 0, "there is no title row");
  std::string Prev = Items(0)->Cells(Col)->GetCaption();
  std::string Out = Prev;
  for (int R = 1; R < Count(); ++R) {
    const std::string& Caption = Items(R)->Cells(Col)->GetCaption();
    if (!SameText(Caption, Prev)) Out += "|" + Caption;
    Prev = Caption;
  }
  return Out;
}

// ---------------------------------------------------------------------------
// Bands

TVelaDBTableSetting::TVelaDBTableSetting(TVelaDBTableSettings* Owner)
    : FOwner(Owner), FFieldSettings(this), FRules(this), FExtPropDefs(MakeRef<TVelaExtPropDefs>()) {
  // Starts with one field setting per existing grid column, keeping the band aligned with the
  // columns.
  FFieldSettings.Append(Owner->GetGridSetting()->ColSettings().Count());
}

TVelaDBTableSetting::~TVelaDBTableSetting() = default;

TVelaDBGridSetting* TVelaDBTableSetting::GetGridSetting() const { return FOwner->GetGridSetting(); }
int TVelaDBTableSetting::IndexOf() const { return FOwner->IndexOf(this); }

// "db.table" when a database name is set, otherwise just the table name.
std::string TVelaDBTableSetting::GetDisplayName() const {
  return GetRefDatabaseName().empty() ? FRefTableName : GetRefDatabaseName() + "." + FRefTableName;
}

// The table is taken from the view, or cleared to null when the view is null.
void TVelaDBTableSetting::SetView(const Ref<IVelaView>& View) {
  FView = View;
  FTable = View ? View->GetTable() : nullptr;
}

Ref<IVelaTableSchema> TVelaDBTableSetting::GetTableSchema() const {
  return FTable ? FTable->GetTableSchema() : nullptr;
}

void TVelaDBTableSetting::SetRefTableName(const std::string& Value) {
  if (!GetGridSetting()->InDesignState()) DesignStateOnly();
  FRefTableName = Value;
}

TVelaDBHeaderRowFieldSettings* TVelaDBTableSetting::HeaderRows(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < HeaderRowCount(), "Index out of range");
  return FHeaderRows[size_t(Index)].get();
}

TVelaDBTotalRowFieldSettings* TVelaDBTableSetting::TotalRows(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < TotalRowCount(), "Index out of range");
  return FTotalRows[size_t(Index)].get();
}

namespace {

// The new row gets one cell per field setting of the band. A negative or out-of-range index
// appends it.
template <class TRow>
TRow* AddExpandRow(std::vector<std::unique_ptr<TRow>>& Rows, TVelaDBTableSetting* Band, int Index) {
  auto Row = std::make_unique<TRow>(Band);
  Row->SetCellCount(Band->FieldSettings().Count());
  TRow* R = Row.get();
  if (Index < 0 || Index >= int(Rows.size()))
    Rows.push_back(std::move(Row));
  else
    Rows.insert(Rows.begin() + Index, std::move(Row));
  return R;
}

}  // namespace

TVelaDBHeaderRowFieldSettings* TVelaDBTableSetting::AddHeaderRow(int Index) {
  return AddExpandRow(FHeaderRows, this, Index);
}

TVelaDBTotalRowFieldSettings* TVelaDBTableSetting::AddTotalRow(int Index) {
  return AddExpandRow(FTotalRows, this, Index);
}

void TVelaDBTableSetting::DeleteHeaderRow(int Index) {
  LUMEN_ASSERT(Index >= 0 && Index < HeaderRowCount(), "Index out of range");
  FHeaderRows.erase(FHeaderRows.begin() + Index);
}

void TVelaDBTableSetting::DeleteTotalRow(int Index) {
  LUMEN_ASSERT(Index >= 0 && Index < TotalRowCount(), "Index out of range");
  FTotalRows.erase(FTotalRows.begin() + Index);
}

void TVelaDBTableSetting::ClearExpandRows() {
  FHeaderRows.clear();
  FTotalRows.clear();
}

// Keeps the field settings and every header and total row cell aligned with the grid columns;
// called from TVelaDBColSettings::Add. The two methods below mirror this for delete and move.
void TVelaDBTableSetting::InsertColumn(int Index) {
  FFieldSettings.Insert(Index);
  for (auto& R : FHeaderRows) R->InsertCell(Index);
  for (auto& R : FTotalRows) R->InsertCell(Index);
}

void TVelaDBTableSetting::DeleteColumn(int Index) {
  FFieldSettings.Delete(Index);
  for (auto& R : FHeaderRows) R->DeleteCell(Index);
  for (auto& R : FTotalRows) R->DeleteCell(Index);
}

void TVelaDBTableSetting::MoveColumn(int CurIndex, int NewIndex) {
  FFieldSettings.Move(CurIndex, NewIndex);
  for (auto& R : FHeaderRows) R->MoveCell(CurIndex, NewIndex);
  for (auto& R : FTotalRows) R->MoveCell(CurIndex, NewIndex);
}

void TVelaDBTableSetting::Prepare() {
  // Cleared at the start so a value from an earlier Prepare does not carry over.
  FUsesGridAggregates = false;
  for (int I = 0; I < FFieldSettings.Count(); ++I) FFieldSettings.Items(I)->Prepare();
  for (auto& R : FHeaderRows) R->Prepare();
  for (auto& R : FTotalRows) R->Prepare();
  FRules.Prepare();
  // The extension property index is built here and cleared again in Unprepare.
  FExtPropDefs->CheckIndex();
}

void TVelaDBTableSetting::Unprepare() {
  for (int I = 0; I < FFieldSettings.Count(); ++I) FFieldSettings.Items(I)->Unprepare();
  for (auto& R : FHeaderRows) R->Unprepare();
  for (auto& R : FTotalRows) R->Unprepare();
  FRules.Unprepare();
  FExtPropDefs->ClearIndex();
}

TVelaDBTableSetting* TVelaDBTableSettings::Items(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < Count(), "Index out of range");
  return FItems[size_t(Index)].get();
}

int TVelaDBTableSettings::IndexOf(const TVelaDBTableSetting* Band) const {
  for (size_t I = 0; I < FItems.size(); ++I)
    if (FItems[I].get() == Band) return int(I);
  return -1;
}

// A negative or past-the-end index appends the new band.
TVelaDBTableSetting* TVelaDBTableSettings::Add(int Index) {
  auto Band = std::make_unique<TVelaDBTableSetting>(this);
  TVelaDBTableSetting* B = Band.get();
  if (Index < 0 || Index >= Count())
    FItems.push_back(std::move(Band));
  else
    FItems.insert(FItems.begin() + Index, std::move(Band));
  return B;
}

void TVelaDBTableSettings::Delete(int Index) {
  LUMEN_ASSERT(Index >= 0 && Index < Count(), "Index out of range");
  FItems.erase(FItems.begin() + Index);
}

void TVelaDBTableSettings::Clear() {
  FItems.clear();
  FHasExpandRows = false;
}

// Prepares each band and records whether any band has header or total rows.
void TVelaDBTableSettings::Prepare() {
  FHasExpandRows = false;
  for (auto& B : FItems) {
    B->Prepare();
    FHasExpandRows = FHasExpandRows || B->HasHeaderRows() || B->HasTotalRows();
  }
}

void TVelaDBTableSettings::Unprepare() {
  for (auto& B : FItems) B->Unprepare();
}

// ---------------------------------------------------------------------------
// TVelaDBCustomGridSetting

TVelaDBCustomGridSetting::TVelaDBCustomGridSetting(QObject* Owner)
    : TVelaDBComponent(Owner), FExtPropDefs(MakeRef<TVelaExtPropDefs>()) {}

TVelaDBCustomGridSetting::~TVelaDBCustomGridSetting() = default;

// While loading, only the flag is recorded; Loaded performs the real activation afterwards.
void TVelaDBCustomGridSetting::SetActive(bool Value) {
  if (Value == FActive) return;
  if (IsLoading()) {
    FActive = Value;
    return;
  }
  if (Value)
    Activate();
  else
    Deactivate();
}

// Returns at once if the settings are already loaded. A flag set during loading is cleared first
// so that Activate starts from the inactive state; Load then sets it again.
void TVelaDBCustomGridSetting::Loaded() {
  if (FLoaded) return;
  TVelaDBComponent::Loaded();
  if (FActive) {
    FActive = false;
    Activate();
  }
}

// Runs only when both active and loaded. It iterates a copy, so a handler may change the handler
// list safely during the loop.
void TVelaDBCustomGridSetting::DoAfterActivate() {
  if (!FActive || !FLoaded) return;
  const TVelaDBGridSettingNotifyEventList Handlers = FAfterActivate;
  for (const auto& H : Handlers)
    if (H) H(this);
}

void TVelaDBCustomGridSetting::DoBeforeDeactivate() {
  if (!FActive) return;
  const TVelaDBGridSettingNotifyEventList Handlers = FBeforeDeactivate;
  for (const auto& H : Handlers)
    if (H) H(this);
}

// Existing content is cleared first. In file mode a missing file name or a missing file raises an
// error. In stored-text mode, empty text leaves the settings empty but still marks them active and
// loaded.
void TVelaDBCustomGridSetting::Load() {
  Clear();
  if (FPersistentStyle == psFromFile) {
    const std::string Name = GetFileName();
    if (Name.empty()) RaiseVelaErrorFmt(-1, "[%s]属性设置错误，未指定文件名", GetName().c_str());
    if (!FileExists(Name)) RaiseVelaErrorFmt(-1, "[%s]属性设置错误，文件[%s]不存在", GetName().c_str(), Name.c_str());
    LoadFromFile(Name);
  } else if (!FPersistentValue.empty()) {
    Ref<IXMLDocument> Doc = NewXMLDocument(true, true);
    Doc->SetXML(FPersistentValue);
    ReadFromXML(Doc->GetDocumentElement());
  }
  FActive = true;
  FLoaded = true;
}

// Handlers run before listeners are told and before the content is cleared, so they still see the
// full settings.
void TVelaDBCustomGridSetting::Deactivate() {
  DoBeforeDeactivate();
  NotifyDeactivated();
  Clear();
  FActive = false;
  FLoaded = false;
}

// Only reloads settings that are already active and loaded. The begin and end update notifications
// stay paired even when Activate throws.
void TVelaDBCustomGridSetting::Reload() {
  if (!FActive || !FLoaded) return;
  Notify(VELADB_BEGINUPDATE);
  try {
    FLoaded = false;
    if (FActive) DoBeforeDeactivate();
    Activate();
  } catch (...) {
    Notify(VELADB_ENDUPDATE);
    throw;
  }
  Notify(VELADB_ENDUPDATE);
}

// Outside loading, switching the style empties the stored value and reloads from the new source.
void TVelaDBCustomGridSetting::SetPersistentStyle(TPersistentStyle Value) {
  if (Value == FPersistentStyle) return;
  if (IsLoading()) {
    FPersistentStyle = Value;
    return;
  }
  // There is no form designer here: outside design time the value is
  // emptied, as the component has always done.
  FPersistentValue.clear();
  FPersistentStyle = Value;
  Reload();
}

void TVelaDBCustomGridSetting::SetPersistentValue(const std::string& Value) {
  // Exact comparison: file names differing in letter case name different
  // files here.
  if (Value == FPersistentValue) return;
  FPersistentValue = Value;
  if (IsLoading()) return;
  Reload();
}

// Strips the directory on either separator and then the extension. Example: "dir/sub\\grid.xml"
// gives "grid".
std::string TVelaDBCustomGridSetting::GetSettingName() const {
  std::string Name = GetFileName();
  const size_t Slash = Name.find_last_of("/\\");
  if (Slash != std::string::npos) Name = Name.substr(Slash + 1);
  return ExtractFileNameNoExt(Name);
}

// Serialises the settings under an "o:GridSetting" element and keeps the resulting XML as the
// stored value.
void TVelaDBCustomGridSetting::StoreXMLText() {
  Ref<IXMLDocument> Doc = NewXMLDocument(true, true);
  Ref<IXMLNode> Root = Doc->CreateElement("o:GridSetting");
  WriteToXML(Root);
  FPersistentValue = Doc->GetXML();
}

// Entering design state drops the parsers. Leaving it prepares them; on failure everything is
// unprepared again, the exception is rethrown, and the state stays design.
void TVelaDBCustomGridSetting::SetDesignState(bool Value) {
  if (Value == FDesignState) return;
  if (Value) {
    Unprepare();
    FDesignState = true;
  } else {
    try {
      Prepare();
    } catch (...) {
      Unprepare();
      throw;
    }
    FDesignState = false;
  }
}

// A grid is listed once even if attached again. If it also implements IVelaDBListener, it is
// registered for notifications.
void TVelaDBCustomGridSetting::AttachGrid(IVelaDBGridSettingClient* Grid) {
  LUMEN_ASSERT(Grid, "Grid <> nil");
  if (std::find(FGrids.begin(), FGrids.end(), Grid) == FGrids.end()) FGrids.push_back(Grid);
  if (auto* L = dynamic_cast<IVelaDBListener*>(Grid)) AddListener(L);
}

void TVelaDBCustomGridSetting::DetachGrid(IVelaDBGridSettingClient* Grid) {
  FGrids.erase(std::remove(FGrids.begin(), FGrids.end(), Grid), FGrids.end());
  if (auto* L = dynamic_cast<IVelaDBListener*>(Grid)) RemoveListener(L);
}

// Iterates a copy of the grid list, so a grid may detach during the callback; the three methods
// below follow the same pattern.
void TVelaDBCustomGridSetting::RefreshGridColumns(const std::vector<int>& Columns) {
  const auto Grids = FGrids;
  for (auto* G : Grids) G->RefreshColumns(Columns);
}

void TVelaDBCustomGridSetting::RefreshGridFieldSetting(TVelaDBFieldSetting* FieldSetting) {
  const auto Grids = FGrids;
  for (auto* G : Grids) G->RefreshFieldSetting(FieldSetting);
}

void TVelaDBCustomGridSetting::RefreshGridTitleCell(TVelaDBTitleCell* Cell) {
  const auto Grids = FGrids;
  for (auto* G : Grids) G->RefreshTitleCell(Cell);
}

void TVelaDBCustomGridSetting::RepaintGrids() {
  const auto Grids = FGrids;
  for (auto* G : Grids) G->RepaintGrid();
}

// The order written here must match ReadFromStream exactly: three strings, 24 flags, three words,
// five bytes, three colours, the invalid-value label, the design flag, then the extension
// properties.
void TVelaDBCustomGridSetting::WriteToStream(TStream& Stream) {
  WriteLongStr(Stream, GetDescription(), true);
  WriteLongStr(Stream, GetIdentity(), true);
  WriteLongStr(Stream, GetRemark(), true);
  for (bool B : {GetShowAsTree(), GetEditing(), GetVertLine(), GetHorzLine(), GetRowSizing(), GetColSizing(),
                 GetColMoving(), GetAlwaysShowEditor(), GetRangeSelect(), GetAllowSelectRow(), GetAllowSelectCol(),
                 GetAllowSelectAll(), GetMultiSelection(), GetAutoThemeAdapt(), GetReturnKeyAsTab(),
                 GetShowFixedRow(), GetCellFilling(), GetFixedCellEvent(), GetAllow3DStyle(), GetAllowCopyPaste(),
                 GetHideEditOnExit(), GetBorderStyle(), GetUseBlendColor(), GetCellFillEditField()})
    WriteBoolean(Stream, B);
  WriteWord(Stream, GetFixedCols());
  WriteWord(Stream, GetFixedEditRows());
  WriteWord(Stream, GetFixedEditCols());
  for (uint8_t B : {GetLeftMargin(), GetRightMargin(), GetTopMargin(), GetBottomMargin(), GetGridLineWidth()})
    WriteByte(Stream, B);
  WriteInteger(Stream, GetGridLineColor());
  WriteInteger(Stream, GetGridColor());
  WriteInteger(Stream, GetBoundLineColor());
  WriteLongStr(Stream, FInvalidValueLabel, true);
  WriteBoolean(Stream, FDesignState);
  TVelaExtPropDefsStreamBuilder::SaveToStream(Stream, Ref<IVelaExtPropDefs>(FExtPropDefs.get()));
}

void TVelaDBCustomGridSetting::ReadFromStream(TStream& Stream) {
  SetDescription(ReadLongStr(Stream, true));
  SetIdentity(ReadLongStr(Stream, true));
  SetRemark(ReadLongStr(Stream, true));
  // Same order as the flag list in WriteToStream; each setter consumes one boolean.
  void (TVelaDBCustomGridSetting::*Setters[])(bool) = {
      &TVelaDBCustomGridSetting::SetShowAsTree,      &TVelaDBCustomGridSetting::SetEditing,
      &TVelaDBCustomGridSetting::SetVertLine,        &TVelaDBCustomGridSetting::SetHorzLine,
      &TVelaDBCustomGridSetting::SetRowSizing,       &TVelaDBCustomGridSetting::SetColSizing,
      &TVelaDBCustomGridSetting::SetColMoving,       &TVelaDBCustomGridSetting::SetAlwaysShowEditor,
      &TVelaDBCustomGridSetting::SetRangeSelect,     &TVelaDBCustomGridSetting::SetAllowSelectRow,
      &TVelaDBCustomGridSetting::SetAllowSelectCol,  &TVelaDBCustomGridSetting::SetAllowSelectAll,
      &TVelaDBCustomGridSetting::SetMultiSelection,  &TVelaDBCustomGridSetting::SetAutoThemeAdapt,
      &TVelaDBCustomGridSetting::SetReturnKeyAsTab,  &TVelaDBCustomGridSetting::SetShowFixedRow,
      &TVelaDBCustomGridSetting::SetCellFilling,     &TVelaDBCustomGridSetting::SetFixedCellEvent,
      &TVelaDBCustomGridSetting::SetAllow3DStyle,    &TVelaDBCustomGridSetting::SetAllowCopyPaste,
      &TVelaDBCustomGridSetting::SetHideEditOnExit,  &TVelaDBCustomGridSetting::SetBorderStyle,
      &TVelaDBCustomGridSetting::SetUseBlendColor,   &TVelaDBCustomGridSetting::SetCellFillEditField};
  for (auto Set : Setters) (this->*Set)(ReadBoolean(Stream));
  SetFixedCols(ReadWord(Stream));
  SetFixedEditRows(ReadWord(Stream));
  SetFixedEditCols(ReadWord(Stream));
  SetLeftMargin(ReadByte(Stream));
  SetRightMargin(ReadByte(Stream));
  SetTopMargin(ReadByte(Stream));
  SetBottomMargin(ReadByte(Stream));
  SetGridLineWidth(ReadByte(Stream));
  SetGridLineColor(ReadInteger(Stream));
  SetGridColor(ReadInteger(Stream));
  SetBoundLineColor(ReadInteger(Stream));
  FInvalidValueLabel = ReadLongStr(Stream, true);
  // Read straight into the field, without SetDesignState, so no Prepare or Unprepare runs here.
  FDesignState = ReadBoolean(Stream);
  FExtPropDefs->Clear();
  TVelaExtPropDefsStreamBuilder::LoadFromStream(Stream, Ref<IVelaExtPropDefs>(FExtPropDefs.get()));
}

// ---------------------------------------------------------------------------
// TVelaDBGridSetting

TVelaDBGridSetting::TVelaDBGridSetting(QObject* Owner) : TVelaDBCustomGridSetting(Owner) {
  FColSettings = std::make_unique<TVelaDBColSettings>(this);
  FTitleRows = std::make_unique<TVelaDBTitleRows>(this);
  FFilterRows = std::make_unique<TVelaDBFilterRows>(this);
  FTableSettings = std::make_unique<TVelaDBTableSettings>(this);
  FTitleRows->Add(-1);
}

// Deactivation errors are swallowed so the destructor does not throw. The collections are then
// destroyed in the reverse order of their creation.
TVelaDBGridSetting::~TVelaDBGridSetting() {
  try {
    SetActive(false);
  } catch (const Exception&) {
  }
  NotifyDestroying();
  FTableSettings.reset();
  FFilterRows.reset();
  FTitleRows.reset();
  FColSettings.reset();
}

// Columns are prepared first, and that step throws when no non-fixed column is shown, before any
// caption parser is built.
void TVelaDBGridSetting::Prepare() {
  FColSettings->Prepare();
  for (int R = 0; R < FTitleRows->Count(); ++R)
    for (int C = 0; C < FTitleRows->Items(R)->Count(); ++C) FTitleRows->Items(R)->Cells(C)->Prepare(this);
  for (int R = 0; R < FFilterRows->Count(); ++R)
    for (int C = 0; C < FFilterRows->Items(R)->Count(); ++C) FFilterRows->Items(R)->Cells(C)->Prepare(this);
  FTableSettings->Prepare();
  FExtPropDefs->CheckIndex();
}

void TVelaDBGridSetting::Unprepare() {
  FColSettings->Unprepare();
  for (int R = 0; R < FTitleRows->Count(); ++R)
    for (int C = 0; C < FTitleRows->Items(R)->Count(); ++C) FTitleRows->Items(R)->Cells(C)->Unprepare();
  for (int R = 0; R < FFilterRows->Count(); ++R)
    for (int C = 0; C < FFilterRows->Items(R)->Count(); ++C) FFilterRows->Items(R)->Cells(C)->Unprepare();
  FTableSettings->Unprepare();
  FExtPropDefs->ClearIndex();
}

// After loading, each column's display width and position are recorded as its activation values,
// then the after-activate handlers run.
void TVelaDBGridSetting::Activate() {
  Load();
  for (int I = 0; I < FColSettings->Count(); ++I) {
    TVelaDBColSetting* C = FColSettings->Items(I);
    C->SetActivationWidth(C->GetDisplayWidth());
    C->SetActivationIndex(I);
  }
  DoAfterActivate();
}

void TVelaDBGridSetting::ReadFromXML(const Ref<IXMLNode>& Node) { TVelaDBGridSettingXMLReader::ReadFromNode(Node, this); }

void TVelaDBGridSetting::LoadFromFile(const std::string& FileName) {
  TVelaDBGridSettingXMLReader::LoadFromFile(FileName, this, FCipherKey);
}

void TVelaDBGridSetting::WriteToXML(const Ref<IXMLNode>& Node) { TVelaDBGridSettingXMLWriter::WriteToNode(Node, this); }

void TVelaDBGridSetting::SaveToFile(const std::string& FileName) {
  TVelaDBGridSettingXMLWriter::SaveToFile(FileName, this, false);
}

void TVelaDBGridSetting::Clear() {
  FTitleRows->Clear();
  FFilterRows->Clear();
  FColSettings->Clear();
  FTableSettings->Clear();
}

// Uses the first attached grid's model, or null when no grid is attached.
Ref<IVelaModel> TVelaDBGridSetting::GetModel() { return FGrids.empty() ? nullptr : FGrids.front()->GetGridModel(); }

void TVelaDBGridSetting::WriteToStream(TStream& Stream) {
  TVelaDBCustomGridSetting::WriteToStream(Stream);
  WriteBoolean(Stream, GetAllowSort());
  WriteLongStr(Stream, GetSortFieldNames(), true);
  WriteInteger(Stream, GetAscImageIndex());
  WriteInteger(Stream, GetDescImageIndex());
  WriteBoolean(Stream, GetTotalRowAtFooter());

  // Columns are written before caption rows and bands. Rows carry no cell count and bands no field
  // count, because the reader rebuilds them with one cell per column.
  WriteInteger(Stream, FColSettings->Count());
  for (int I = 0; I < FColSettings->Count(); ++I) {
    TVelaDBColSetting* C = FColSettings->Items(I);
    WriteInteger(Stream, C->GetDisplayWidth());
    WriteBoolean(Stream, C->GetVisible());
    WriteLongStr(Stream, C->GetVisibleCondition(), true);
    WriteInteger(Stream, C->GetAutoWrapType());
    WriteLongStr(Stream, C->GetIdentity(), true);
    WriteInteger(Stream, C->GetWidth());
    WriteLongStr(Stream, C->GetExtData(), true);
    TVelaExtPropDefsStreamBuilder::SaveToStream(Stream, Ref<IVelaExtPropDefs>(C->GetExtPropDefs()));
  }
  WriteInteger(Stream, FTitleRows->Count());
  for (int R = 0; R < FTitleRows->Count(); ++R) {
    TVelaDBTitleRow* Row = FTitleRows->Items(R);
    WriteInteger(Stream, Row->GetRowHeight());
    for (int I = 0; I < Row->Count(); ++I) {
      WriteLongStr(Stream, Row->Cells(I)->GetCaption(), true);
      WriteInteger(Stream, Row->Cells(I)->GetMergeID());
      Row->Cells(I)->GetCellFormat().WriteToStream(Stream);
    }
  }
  WriteInteger(Stream, FFilterRows->Count());
  for (int R = 0; R < FFilterRows->Count(); ++R) {
    TVelaDBFilterRow* Row = FFilterRows->Items(R);
    WriteInteger(Stream, Row->GetRowHeight());
    for (int I = 0; I < Row->Count(); ++I) {
      WriteLongStr(Stream, Row->Cells(I)->GetCaption(), true);
      WriteLongStr(Stream, Row->Cells(I)->GetEditorName(), true);
      WriteInteger(Stream, Row->Cells(I)->GetMergeID());
      Row->Cells(I)->GetCellFormat().WriteToStream(Stream);
    }
  }
  WriteInteger(Stream, FTableSettings->Count());
  for (int B = 0; B < FTableSettings->Count(); ++B) {
    TVelaDBTableSetting* Band = FTableSettings->Items(B);
    WriteLongStr(Stream, Band->GetRefTableName(), true);
    WriteLongStr(Stream, Band->GetRefDatabaseName(), true);
    WriteInteger(Stream, Band->GetDefRowHeight());
    WriteBoolean(Stream, Band->GetCustomDataSource());
    for (const std::string* S : {&Band->GetMasterViewName(), &Band->GetSelfFieldName(), &Band->GetMasterFieldName(),
                                 &Band->GetPrimaryKeyFieldName(), &Band->GetParentKeyFieldName()})
      WriteLongStr(Stream, *S, true);
    WriteBoolean(Stream, Band->GetIsTree());
    WriteBoolean(Stream, Band->GetIsTreeWithMasterView());
    WriteInteger(Stream, Band->GetTotalStyle());
    Band->Rules().WriteToStream(Stream);
    for (int I = 0; I < Band->FieldSettings().Count(); ++I) Band->FieldSettings().Items(I)->WriteToStream(Stream);
    WriteInteger(Stream, Band->HeaderRowCount());
    for (int I = 0; I < Band->HeaderRowCount(); ++I) Band->HeaderRows(I)->WriteToStream(Stream);
    WriteInteger(Stream, Band->TotalRowCount());
    for (int I = 0; I < Band->TotalRowCount(); ++I) Band->TotalRows(I)->WriteToStream(Stream);
    TVelaExtPropDefsStreamBuilder::SaveToStream(Stream, Ref<IVelaExtPropDefs>(Band->GetExtPropDefs()));
  }
}

namespace {

// A count read from a stream: never negative, never more than the bytes
// left could hold (each item takes at least one byte).
int ReadCount(TStream& Stream) {
  const int N = ReadInteger(Stream);
  // Example: a count of 10 with 4 bytes left is rejected.
  if (N < 0 || N > Stream.GetSize() - Stream.GetPosition()) RaiseVelaErrorFmt(-1, "流中的数量[%d]非法", N);
  return N;
}

}  // namespace

void TVelaDBGridSetting::ReadFromStream(TStream& Stream) {
  // Clearing also removes the default title row, so only the rows read from the stream remain.
  Clear();
  TVelaDBCustomGridSetting::ReadFromStream(Stream);
  SetAllowSort(ReadBoolean(Stream));
  SetSortFieldNames(ReadLongStr(Stream, true));
  SetAscImageIndex(ReadInteger(Stream));
  SetDescImageIndex(ReadInteger(Stream));
  SetTotalRowAtFooter(ReadBoolean(Stream));
  // Conditions are stored as they are, whatever the state the stream says.
  const bool Design = FDesignState;
  // Design state is forced on so that SetVisibleCondition and SetRefTableName accept their values;
  // the stream's value is restored at the end.
  FDesignState = true;
  const int Cols = ReadCount(Stream);
  for (int I = 0; I < Cols; ++I) {
    TVelaDBColSetting* C = FColSettings->Add(-1);
    C->SetDisplayWidth(ReadInteger(Stream));
    C->SetVisible(ReadBoolean(Stream));
    C->SetVisibleCondition(ReadLongStr(Stream, true));
    const int Wrap = ReadInteger(Stream);
    // An out-of-range stored value raises an error instead of being cast to the enum.
    if (Wrap < 0 || Wrap >= VelaCellSuitTypeCount) RaiseVelaErrorFmt(-1, "非法列宽类型[%d]", Wrap);
    C->SetAutoWrapType(TVelaCellSuitType(Wrap));
    C->SetIdentity(ReadLongStr(Stream, true));
    C->SetWidth(ReadInteger(Stream));
    C->SetExtData(ReadLongStr(Stream, true));
    TVelaExtPropDefsStreamBuilder::LoadFromStream(Stream, Ref<IVelaExtPropDefs>(C->GetExtPropDefs()));
  }
  const int Titles = ReadCount(Stream);
  for (int R = 0; R < Titles; ++R) {
    // Each added row already has one cell per column read above; that is how the reader knows how
    // many cells to read.
    TVelaDBTitleRow* Row = FTitleRows->Add(-1);
    Row->SetRowHeight(ReadInteger(Stream));
    for (int I = 0; I < Row->Count(); ++I) {
      Row->Cells(I)->SetCaption(ReadLongStr(Stream, true));
      Row->Cells(I)->SetMergeID(ReadInteger(Stream));
      Row->Cells(I)->GetCellFormat().ReadFromStream(Stream);
    }
  }
  const int Filters = ReadCount(Stream);
  for (int R = 0; R < Filters; ++R) {
    TVelaDBFilterRow* Row = FFilterRows->Add(-1);
    Row->SetRowHeight(ReadInteger(Stream));
    for (int I = 0; I < Row->Count(); ++I) {
      Row->Cells(I)->SetCaption(ReadLongStr(Stream, true));
      Row->Cells(I)->SetEditorName(ReadLongStr(Stream, true));
      Row->Cells(I)->SetMergeID(ReadInteger(Stream));
      Row->Cells(I)->GetCellFormat().ReadFromStream(Stream);
    }
  }
  const int Bands = ReadCount(Stream);
  for (int B = 0; B < Bands; ++B) {
    TVelaDBTableSetting* Band = FTableSettings->Add(-1);
    Band->SetRefTableName(ReadLongStr(Stream, true));
    Band->SetRefDatabaseName(ReadLongStr(Stream, true));
    Band->SetDefRowHeight(ReadInteger(Stream));
    Band->SetCustomDataSource(ReadBoolean(Stream));
    Band->SetMasterViewName(ReadLongStr(Stream, true));
    Band->SetSelfFieldName(ReadLongStr(Stream, true));
    Band->SetMasterFieldName(ReadLongStr(Stream, true));
    Band->SetPrimaryKeyFieldName(ReadLongStr(Stream, true));
    Band->SetParentKeyFieldName(ReadLongStr(Stream, true));
    Band->SetIsTree(ReadBoolean(Stream));
    Band->SetIsTreeWithMasterView(ReadBoolean(Stream));
    Band->SetTotalStyle(uint8_t(ReadInteger(Stream)));
    Band->Rules().ReadFromStream(Stream);
    // Field settings already exist, one per column, from the band constructor, so they are read in
    // place.
    for (int I = 0; I < Band->FieldSettings().Count(); ++I) Band->FieldSettings().Items(I)->ReadFromStream(Stream);
    const int Headers = ReadCount(Stream);
    for (int I = 0; I < Headers; ++I) Band->AddHeaderRow(-1)->ReadFromStream(Stream);
    const int Totals = ReadCount(Stream);
    for (int I = 0; I < Totals; ++I) Band->AddTotalRow(-1)->ReadFromStream(Stream);
    TVelaExtPropDefsStreamBuilder::LoadFromStream(Stream, Ref<IVelaExtPropDefs>(Band->GetExtPropDefs()));
  }
  FDesignState = Design;
}
