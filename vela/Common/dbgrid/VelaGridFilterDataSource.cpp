/*
 * Keeps the filter row of a data-bound grid. BuildModel makes an in-memory model with two
 * one-record property tables, one text field per column setting, holding each column's typed
 * condition and the engine condition generated from it. An edit of a filter cell goes from
 * SetCellText to ChangeCondition, then TVelaDBGrid::ApplyColumnFilter, then GetFilterText, which
 * ANDs the columns' generated conditions; JoinFilters puts the view's own filter in front and the
 * result is set on the first view. BaseFilter, FilteredView and AppliedFilter tie
 * OpenColumnFilter, ApplyColumnFilter and ReleaseColumnFilter together, so the view's own filter
 * is captured once per view and restored on release.
 */
#include "VelaGridFilterDataSource.h"

#include "VelaDBGridFilterEditor.h"

#include <algorithm>

#include "SysUtils.h"
#include "VelaDB.h"
#include "VelaDBFieldSetting.h"
#include "VelaDBGrid.h"
#include "VelaDBGridFilter.h"
#include "VelaDBGridSetting.h"
#include "VelaEngineUtils.h"

namespace {

std::string ColumnReference(TVelaDBCustomFieldSetting* FS) { return FilterColumnFieldName(FS); }

// False for a null field schema or one without extended property defs; otherwise it tells whether
// a property named Code exists.
bool HasExtProp(const Ref<IVelaFieldSchema>& F, const char* Code) {
  Ref<IVelaExtPropDefs> Ext = F ? F->GetExtPropDefs() : nullptr;
  return Ext && Ext->GetExtPropByName(Code);
}

}  // namespace

TVelaGridFilterDataSource::TVelaGridFilterDataSource(TVelaDBGrid* Grid) : FGrid(Grid) { BuildModel(); }

// The table behind the view of the data source's first item; null when the grid has no data
// source, the source has no items or the item gives no view.
Ref<IVelaTable> TVelaGridFilterDataSource::MainTable() const {
  TVelaDBDataSource* Ds = FGrid->DataSource();
  if (!Ds || Ds->GetItems().GetCount() == 0) return nullptr;
  Ref<IVelaView> View;
  Ds->GetItems().GetItem(0)->GetView(View);
  return View ? View->GetTable() : nullptr;
}

void TVelaGridFilterDataSource::BuildModel() {
  TVelaDBDataSource* Ds = FGrid->DataSource();
  TVelaDBGridSetting* S = FGrid->Setting();
  // Without a filter row no cell edits a condition: nothing to keep.
  if (!Ds || !Ds->GetActive() || !S || S->FilterRows().Count() == 0) return;
  // N counts column settings, not grid columns: field n of both tables and FFilterable[n] belong
  // to setting n.
  const int N = S->ColSettings().Count();
  Ref<IVelaModel> Model = VelaEngine("")->CreateModel(false, nullptr);
  Model->SetMode(gmDesign);
  Ref<IVelaDatabase> Db = Model->New("FilterDB", "");
  Model->Add(Db);
  Ref<IVelaTable> Condition = Db->GetTables()->New(tkPropTable);
  Condition->SetName("Condition");
  Ref<IVelaTable> Generated = Db->GetTables()->New(tkPropTable);
  Generated->SetName("GenyCondition");
  // Reset on each build; an entry stays false when there is no main table or no field setting for
  // it.
  FFilterable.assign(size_t(N), false);
  Ref<IVelaTable> Main = MainTable();
  const std::vector<int>& Map = FGrid->ColumnMap();
  for (int I = 0; I < N; ++I) {
    // Condition and GenyCondition get identical schemas, so one index reads both the typed and the
    // generated text of a setting.
    for (const Ref<IVelaTable>& T : {Condition, Generated}) {
      Ref<IVelaFieldSchema> F = T->GetTableSchema()->GetFieldSchemas()->Add(fkNormalData);
      F->SetFieldName("Field" + IntToStr(I));
      F->SetDataType(dtText);
    }
    TVelaDBCustomFieldSetting* FS = Main ? GetColumnFieldSetting(I) : nullptr;
    if (!FS) continue;
    // The loop does not stop at a match: with Map = {2, 0, 2} and I = 2, GridCol ends as 2, the
    // last grid column showing setting I; it stays -1 when no column does.
    int GridCol = -1;
    for (size_t C = 0; C < Map.size(); ++C)
      if (Map[C] == I) GridCol = int(C);
    const bool Calc = GridCol >= 0 && IsApplyUpdateColumn(GridCol);
    FFilterable[size_t(I)] = TVelaCalcExprTransfer::IsCalcFieldFilterable(FS, Main, Calc);
  }
  // The tables join the database only after their fields are defined; the switch to runtime mode
  // then gives each its record.
  Db->GetTables()->Add(Condition);
  Db->GetTables()->Add(Generated);
  // A property table holds its one record once the model runs.
  Model->SetMode(gmRuntime);
  // FModel is set only below, after both records are fetched, so HasModel being true means both
  // records exist; an early return leaves it null and EnsureModel tries again later.
  if (Condition->GetRecordCount() == 0 || Generated->GetRecordCount() == 0) return;
  FConditionRecord = Condition->GetRecords(0);
  FGeneratedRecord = Generated->GetRecords(0);
  FModel = Model;
}

void TVelaGridFilterDataSource::EnsureModel() {
  if (!FModel) BuildModel();
}

// Maps a grid column to its column setting through ColumnMap, e.g. Map = {3, 0, 1} turns column 0
// into setting 3; a column outside the map, -1 included, passes through unchanged.
int TVelaGridFilterDataSource::SettingIndex(int ACol) const {
  const std::vector<int>& Map = FGrid->ColumnMap();
  if (ACol >= 0 && ACol < int(Map.size())) return Map[size_t(ACol)];
  return ACol;
}

// Null when there is no record (no model yet) or N is not one of its fields, so every getter and
// setter built on it degrades to empty text or a no-op.
Ref<IVelaField> TVelaGridFilterDataSource::FieldOf(const Ref<IVelaRecord>& Record, int N) {
  if (!Record || N < 0 || N >= Record->GetFieldCount()) return nullptr;
  return Record->GetFields(N);
}

Ref<IVelaField> TVelaGridFilterDataSource::GetConditionField(int ACol) const {
  return FieldOf(FConditionRecord, SettingIndex(ACol));
}

std::string TVelaGridFilterDataSource::GetConditionText(int ACol) const {
  Ref<IVelaField> F = FieldOf(FConditionRecord, SettingIndex(ACol));
  return F ? F->GetAsString() : std::string();
}

std::string TVelaGridFilterDataSource::GetGeneratedText(int ACol) const {
  Ref<IVelaField> F = FieldOf(FGeneratedRecord, SettingIndex(ACol));
  return F ? F->GetAsString() : std::string();
}

void TVelaGridFilterDataSource::SetCondition(int ACol, const std::string& Text) {
  if (Ref<IVelaField> F = FieldOf(FConditionRecord, SettingIndex(ACol))) F->SetAsString(Text);
}

void TVelaGridFilterDataSource::SetGenerated(int ACol, const std::string& Text) {
  if (Ref<IVelaField> F = FieldOf(FGeneratedRecord, SettingIndex(ACol))) F->SetAsString(Text);
}

void TVelaGridFilterDataSource::ChangeCondition(int ACol, const std::string& Text) {
  // Letter case counts: the engine's text search does.
  if (Text == GetConditionText(ACol)) return;
  // The filter is applied before the text is stored: if applying raises, the stored condition
  // keeps its old text.
  FGrid->ApplyColumnFilter(ACol, Text);
  SetCondition(ACol, Text);
}

// Loops over grid columns; each column with a non-blank condition contributes its generated text
// in parentheses, so generated A for column 0 and B for column 2 give "(A) and (B)". With ACol =
// -1 no column is replaced, so only columns with an empty cache are built.
std::string TVelaGridFilterDataSource::GetFilterText(int ACol, const std::string& Text) {
  std::string Result;
  TVelaDBGridSetting* S = FGrid->Setting();
  if (!S || S->TableSettings().Count() == 0) return Result;
  Ref<IVelaTable> Table = S->TableSettings().Items(0)->GetTable();
  // Only the changed column is built anew; the others come from the cache.
  const int Cols = std::max(int(FGrid->ColumnMap().size()), 0);
  std::vector<std::pair<int, std::string>> NewGenerated;
  for (int I = 0; I < Cols; ++I) {
    const std::string Cond = I == ACol ? Text : GetConditionText(I);
    if (Trim(Cond).empty()) continue;
    // A column is rebuilt when its cached text is empty or it is the changed column; what Gen
    // holds after BuildFilterText is joined into Result and cached after the loop.
    std::string Gen = GetGeneratedText(I);
    if (Gen.empty() || I == ACol) {
      TVelaDBCustomFieldSetting* FS = GetColumnFieldSetting(I);
      // Without a field setting or a table the column contributes nothing to Result.
      if (!FS || !Table) continue;
      TVelaDBGridFilterParser::BuildFilterText(FS, Table, Gen, Cond, IsApplyUpdateColumn(I));
      NewGenerated.emplace_back(I, Gen);
    }
    if (Gen.empty()) continue;
    Result = Result.empty() ? "(" + Gen + ")" : Result + " and (" + Gen + ")";
  }
  // Nothing is cached before every column has been built without a fault.
  for (auto& [I, G] : NewGenerated) SetGenerated(I, G);
  // A blanked condition is skipped by the loop, so its stale cached text is cleared here instead.
  if (Trim(Text).empty() && ACol >= 0) SetGenerated(ACol, "");
  return Result;
}

// True only for a non-lookup source field whose own flag and table flag both allow apply-update;
// when its column reference leads through foreign keys of the main table, each key and its table
// must allow it too, and no key may carry the _OriginFieldKind property.
bool TVelaGridFilterDataSource::IsApplyUpdateColumn(int ACol) {
  if (ACol == -1) return false;
  TVelaDBCustomFieldSetting* FS = GetColumnFieldSetting(ACol);
  if (!FS) return false;
  Ref<IVelaFieldSchema> Src = FS->GetSourceFieldSchema();
  if (!Src || Src->GetLookupKind() != lkNone) return false;
  const std::string Ref_ = ColumnReference(FS);
  Ref<IVelaTable> Main = MainTable();
  if (!Ref_.empty() && Main) {
    Ref<IVelaVarInfo> Info = Main->AnalyzeVarCode(Ref_);
    for (int I = 0; Info && I < Info->GetForeignKeyCount(); ++I) {
      Ref<IVelaForeignKeyFieldSchema> K = Info->GetForeignKeys(I);
      if (!K) continue;
      Ref<IVelaTableSchema> TS = K->GetTableSchema();
      if (!TS || !TS->GetApplyUpdateEnabled() || !K->GetApplyUpdateEnabled() || HasExtProp(K, "_OriginFieldKind"))
        return false;
    }
  }
  Ref<IVelaTableSchema> TS = Src->GetTableSchema();
  return TS && TS->GetApplyUpdateEnabled() && Src->GetApplyUpdateEnabled();
}

// Needs the model and a true FFilterable entry for the column's setting, computed when the model
// was built, plus either a source field schema or a display parser on the field setting.
bool TVelaGridFilterDataSource::IsFilterable(int ACol) {
  TVelaDBCustomFieldSetting* FS = GetColumnFieldSetting(ACol);
  if (!FS) return false;
  const int N = SettingIndex(ACol);
  if (!FModel || N < 0 || N >= int(FFilterable.size()) || !FFilterable[size_t(N)]) return false;
  return FS->GetSourceFieldSchema() || FS->GetDisplayParser();
}

// Reads only the first table setting; null for a negative column, a grid without setting or table
// settings, or a mapped index past the field settings.
TVelaDBCustomFieldSetting* TVelaGridFilterDataSource::GetColumnFieldSetting(int ACol) const {
  if (ACol < 0) return nullptr;
  TVelaDBGridSetting* S = FGrid->Setting();
  if (!S || S->TableSettings().Count() == 0) return nullptr;
  const int N = SettingIndex(ACol);
  TVelaDBTableSetting* Band = S->TableSettings().Items(0);
  if (N < 0 || N >= Band->FieldSettings().Count()) return nullptr;
  return Band->FieldSettings().Items(N);
}

// ---- the grid's side of the column filter

namespace {

// The view keeps its own filter; the columns' conditions narrow it further.
std::string JoinFilters(const std::string& Own, const std::string& Columns) {
  // A blank own filter yields Columns alone; otherwise Own "Age>3" and Columns "(A)" give "(Age>3)
  // and (A)".
  if (Trim(Own).empty()) return Columns;
  if (Columns.empty()) return Own;
  return "(" + Own + ") and " + Columns;
}

// Null when there is no data source or it has no items.
Ref<IVelaView> FirstView(TVelaDBDataSource* Ds) {
  Ref<IVelaView> View;
  if (Ds && Ds->GetItems().GetCount() > 0) Ds->GetItems().GetItem(0)->GetView(View);
  return View;
}

}  // namespace

Ref<IVelaField> TVelaDBGridHandler::GetFilterField(int ACol) {
  TVelaGridFilterDataSource* F = DBGrid()->FilterDataSource();
  // Without a filter data source, or before its model is built, filter cells have no field.
  if (!F || !F->HasModel()) return nullptr;
  // A cell that cannot name its field is a cell without one.
  try {
    return F->GetConditionField(ACol);
  } catch (const Exception&) {
    return nullptr;
  }
}

// The first call only creates the filter data source, whose constructor builds the model; later
// calls build a missing model and, if the first view has changed, put the column conditions on it.
void TVelaDBGrid::OpenColumnFilter() {
  if (!FFilterDataSource) {
    FFilterDataSource = std::make_unique<TVelaGridFilterDataSource>(this);
    return;
  }
  FFilterDataSource->EnsureModel();
  // A refresh that kept the typed conditions may have brought a new view:
  // it takes the same column filter on top of its own.
  Ref<IVelaView> View = FirstView(FDataSource);
  if (!View || View.get() == FFilterDataSource->FilteredView().get()) return;
  const std::string Columns = FFilterDataSource->GetFilterText(-1, std::string());
  // With no condition in any column the new view keeps its own filter and is not recorded.
  if (Columns.empty()) return;
  FFilterDataSource->BaseFilter() = View->GetFilter();
  FFilterDataSource->FilteredView() = View;
  FFilterDataSource->AppliedFilter() = JoinFilters(FFilterDataSource->BaseFilter(), Columns);
  View->SetFilter(FFilterDataSource->AppliedFilter());
}

// Takes ownership, so the filter data source is destroyed on return on every path.
void TVelaDBGrid::ReleaseColumnFilter(std::unique_ptr<TVelaGridFilterDataSource> Filter) {
  if (!Filter) return;
  Ref<IVelaView> View = Filter->FilteredView();
  // Conditions nobody can see any more must not go on narrowing the view;
  // a filter someone else has set since is left alone.
  if (!View || View->GetFilter() != Filter->AppliedFilter() || Filter->AppliedFilter() == Filter->BaseFilter()) return;
  try {
    // A failure to restore that is raised as Exception is only logged.
    View->SetFilter(Filter->BaseFilter());
  } catch (const Exception& E) {
    qWarning("%s", E.Message().c_str());
  }
}

// GetFilterText updates the cached texts even when there is no view to filter.
void TVelaDBGrid::ApplyColumnFilter(int ACol, const std::string& Text) {
  if (!FFilterDataSource) return;
  const std::string Columns = FFilterDataSource->GetFilterText(ACol, Text);
  Ref<IVelaView> View = FirstView(FDataSource);
  if (!View) return;
  // The base filter is captured only when the view is new to this filter, so repeated calls do not
  // fold column conditions into the base.
  if (View.get() != FFilterDataSource->FilteredView().get()) {
    FFilterDataSource->BaseFilter() = View->GetFilter();
    FFilterDataSource->FilteredView() = View;
  }
  const std::string Filter = JoinFilters(FFilterDataSource->BaseFilter(), Columns);
  View->SetFilter(Filter);
  // Stored after SetFilter, so a refused filter leaves the previously applied one on record.
  FFilterDataSource->AppliedFilter() = Filter;
}

// Ignored without a filter data source, for a column outside the column map, or without a field
// setting or table schema.
void TVelaDBGrid::EditFilterCell(int ACol, int ARow) {
  if (!FFilterDataSource || ACol < 0 || ACol >= int(FColumnMap.size())) return;
  TVelaDBCustomFieldSetting* FS = FFilterDataSource->GetColumnFieldSetting(ACol);
  Ref<IVelaTableSchema> Schema =
      FSetting->TableSettings().Count() > 0 ? FSetting->TableSettings().Items(0)->GetTableSchema() : nullptr;
  if (!FS || !Schema) return;
  // The live editor text takes precedence over the cell text while editing; the dialog changes
  // Text in place, and false leaves the cell untouched.
  std::string Text = Trim(EditorMode() ? GetEditorText() : GetEditText(ACol, ARow));
  if (!TVelaDBGridFilterEditor::ShowFilterEditor(FS, Schema, Text, FFilterDataSource->IsApplyUpdateColumn(ACol))) return;
  if (!EditorMode()) ShowEditor();
  // When the editor still cannot be opened, the dialog's text is dropped.
  if (!EditorMode()) return;
  SetEditorText(Text);
  if (CanHideEditor()) HideEditor();
}

void TVelaDBGrid::SetCellText(int ACol, bool ReportErrors, bool& Accepted, const std::string& Text, int ARow) {
  // Only filter-row cells are handled here; all others go to the base grid.
  if (!Handler()->IsFilterRow(ACol, ARow)) {
    TVelaDBCustomGrid::SetCellText(ACol, ReportErrors, Accepted, Text, ARow);
    return;
  }
  if (!ReadyAndBound() || !FFilterDataSource) return;
  LUMEN_ASSERT(ACol >= 0 && ACol < int(FColumnMap.size()), "SetCellText on the filter cell of an unmapped column");
  const std::string T = Trim(Text);
  try {
    TVelaDBCustomFieldSetting* FS = FFilterDataSource->GetColumnFieldSetting(ACol);
    Ref<IVelaTable> Table = FSetting->TableSettings().Count() > 0 ? FSetting->TableSettings().Items(0)->GetTable()
                                                                  : nullptr;
    // CheckFilterInput raises on bad input before ChangeCondition, so nothing is applied or stored
    // for rejected text.
    if (FS && Table)
      TVelaDBGridFilterParser::CheckFilterInput(FS, Table, T, FFilterDataSource->IsApplyUpdateColumn(ACol));
    FFilterDataSource->ChangeCondition(ACol, T);
  } catch (const Exception& E) {
    // On failure the editor's text is selected for retyping; without ReportErrors the exception
    // goes to the caller, otherwise it is reported and the cell is not invalidated.
    if (InplaceEditor()) InplaceEditor()->selectAll();
    if (!ReportErrors) throw;
    ReportInputError(ACol, ARow, Accepted, E.Message(), "%s", -1);
    return;
  }
  InvalidateCell(ACol, ARow);
}
