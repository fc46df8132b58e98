// The data-bound grid the program shows. It owns its grid setting (loaded
// from a setting file or from XML text), binds one data source and shows
// the data source's rows below the setting's title and filter rows, with
// the header and total rows of the bands in between and the first band's
// totals optionally in the bottom part. It watches setting, data source and
// views and rebuilds after a change, mostly through one posted message, so
// that a burst of changes costs one rebuild.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "VelaDBCustomGrid.h"
#include "VelaGridDataSource.h"
#include "VelaGridFilterDataSource.h"

class TVelaAction;
class TVelaDBGrid;

// The grid's own messages; the refresh carries WParam 0 to reload the
// setting and LParam 0 to refresh the data source.
constexpr uint32_t WM_VELAGRIDRECORDCHANGED = 0x0BD0;
constexpr uint32_t WM_VELAGRIDREFRESH = 0x0BD2;

using TVelaAfterSortEvent = std::function<void(QObject* Sender, int ACol, bool AIsAsc)>;

// How a band-0 field setting takes part in sorting: Position -1 not, 0
// primary, above 0 a further key; Kind the base data type its keys compare
// as (1 integer, 2 float, 3 text, 4 Boolean, 5 date-time); Column the grid
// column of the primary key.
struct TVelaSortState {
  int Position = -1;
  bool Ascending = true;
  uint8_t Kind = 0;
  int Column = -1;
};

// The time the last SortRows spent on each of its steps: making the keys,
// ordering them, and reordering the view with the grid's rebuild.
struct TVelaSortTimings {
  int64_t KeysNs = 0;
  int64_t OrderNs = 0;
  int64_t ReorderNs = 0;
};

struct TVelaSortFieldName {
  std::string Name;
  bool Ascending = true;
};
// "Code; Name Desc": pieces split at ';', each a field name with an
// optional direction word Asc or Desc. Raises for any other word.
std::vector<TVelaSortFieldName> ParseSortFieldNames(const std::string& Text);

class TVelaGridCol;
class TVelaGridRow;

// Repaints a column's cells when a field the column shows is written: in
// every visible row of the band when the value comes through a foreign key,
// else in the visible rows of the written record.
class TVelaCellFieldTrigger {
public:
  TVelaCellFieldTrigger(TVelaDBGrid* Grid, TVelaGridCol* Col, int BandIndex, bool AllRowsOfBand,
                        const Ref<IVelaFieldSchema>& FieldSchema);
  ~TVelaCellFieldTrigger();
  TVelaCellFieldTrigger(const TVelaCellFieldTrigger&) = delete;
  TVelaCellFieldTrigger& operator=(const TVelaCellFieldTrigger&) = delete;

private:
  void FieldUpdated(IVelaField* Field);
  TVelaDBGrid* FGrid;
  TVelaGridCol* FCol;
  int FBandIndex;
  bool FAllRowsOfBand;
  Ref<IVelaFieldSchema> FFieldSchema;
  TVelaFieldUpdateEvent FHandler;
};

// Repaints one cell of a visible row when a registered expression the cell
// uses (not a plain field) may have changed.
class TVelaCellMacroTrigger {
public:
  TVelaCellMacroTrigger(TVelaDBGrid* Grid, TVelaGridRow* Row, TVelaGridCol* Col, const Ref<IVelaExprEvaluator>& Ev);
  ~TVelaCellMacroTrigger();
  TVelaCellMacroTrigger(const TVelaCellMacroTrigger&) = delete;
  TVelaCellMacroTrigger& operator=(const TVelaCellMacroTrigger&) = delete;

private:
  TVelaDBGrid* FGrid;
  TVelaGridRow* FRow;
  TVelaGridCol* FCol;
  Ref<IVelaExprEvaluator> FEvaluator;
  TVelaRefreshValueEvent FHandler;
};

class TVelaGridCol {
public:
  explicit TVelaGridCol(int Index) : Index(Index) {}
  int Index;
  std::vector<std::unique_ptr<TVelaCellFieldTrigger>> Triggers;
};

class TVelaGridRow {
public:
  explicit TVelaGridRow(int Row) : Row(Row) {}
  int Row;
  std::vector<std::unique_ptr<TVelaCellMacroTrigger>> Triggers;
};

class TVelaDBGridHandler : public TVelaDBCustomGridHandler {
public:
  explicit TVelaDBGridHandler(TVelaDBGrid* Grid);

  TVelaDBTableSetting* GetTableSetting(int ARow);

  std::string GetInvalidValueLabel() override;
  TVelaDBColSetting* GetColSetting(int ACol) override;
  TVelaDBTitleCell* GetTitleCell(int ACol, int ARow) override;
  TVelaDBCustomFieldSetting* GetFieldSetting(int ACol, int ARow) override;
  const TVelaDBCellFormat* GetCellFormat(int ACol, int ARow) override;
  TVelaDBCustomGridRules* GetRules(int ARow) override;
  TVelaDBExpandRowFieldSetting* GetHeaderFieldSetting(int ACol, int ARow) override;
  TVelaDBExpandRowFieldSetting* GetTotalFieldSetting(int ACol, int ARow) override;
  Ref<IVelaTable> GetRowTable(int ACol, int ARow) override;
  Ref<IVelaRecord> GetRowRecord(int ACol, int ARow) override;
  Ref<IVelaField> GetFilterField(int ACol) override;
  bool IsHeaderRow(int ACol, int ARow) override;
  bool IsTotalRow(int ACol, int ARow) override;
  bool IsTitleRow(int ACol, int ARow) override;
  bool IsFilterRow(int ACol, int ARow) override;
  std::vector<std::string> GetTitleCaptions(int ACol) override;
  int GetHeaderDataRow(int ACol, int ARow) override;
  int GetTotalDataRow(int ACol, int ARow) override;
  Ref<IVelaRecord> GetHeaderRecord(int ACol, int ARow) override;
  Ref<IVelaRecord> GetTotalRecord(int ACol, int ARow) override;

private:
  TVelaDBGrid* DBGrid() const;
  // The cell format of a record cell whose text is a reference shown as
  // text: a copy, so that asking never changes the setting.
  TVelaDBCellFormat FScratchFormat;
};

// The class of the actions that append a row to a grid's data source; a
// text paste longer than the grid asks the nearest such action of the grid
// or its owners for more rows. None is set by default.
void SetVelaRowAppendActionClass(const QMetaObject* Class);
const QMetaObject* VelaRowAppendActionClass();

class TVelaDBGrid : public TVelaDBCustomGrid, public IVelaDBListener {
  Q_OBJECT
public:
  explicit TVelaDBGrid(QWidget* AParent = nullptr);
  ~TVelaDBGrid() override;

  // ---- in place of form reading: while loading, Active, DataSource and
  // the setting are only stored (the grid's own setting reads along);
  // Loaded opens the grid when it was read as active and its data source
  // and setting were too.
  void BeginLoading();
  bool IsLoading() const { return FLoading; }
  void Loaded() override;

  // ---- properties
  bool Active() const { return FActive; }
  void SetActive(bool Value);
  TVelaDBDataSource* DataSource() const { return FDataSource; }
  virtual void SetDataSource(TVelaDBDataSource* Value);
  TVelaDBGridSetting* Setting() const { return FSetting; }
  void SetGridSetting(TVelaDBGridSetting* Value);
  TPersistentStyle PersistentStyle() const;
  void SetPersistentStyle(TPersistentStyle Value);
  std::string PersistentValue() const;
  void SetPersistentValue(const std::string& Value);
  TVelaGridDataSource* GridDataSource() const { return FGridDataSource.get(); }
  const std::vector<int>& ColumnMap() const { return FColumnMap; }
  // ---- column filter (VelaGridFilterDataSource.cpp)
  TVelaGridFilterDataSource* FilterDataSource() const { return FFilterDataSource.get(); }
  void ApplyColumnFilter(int ACol, const std::string& Text);
  // Opens the filter editor over the cell's condition; OK types the composed
  // condition into the cell.
  void EditFilterCell(int ACol, int ARow) override;
  void SetCellText(int ACol, bool ReportErrors, bool& Accepted, const std::string& Text, int ARow) override;
  using TVelaDBCustomGrid::SetCellText;

  // ---- lifecycle
  virtual void BeforeOpen() {}
  virtual void AfterClose() {}
  virtual void Open(bool AttachObservers);
  virtual void Close(bool DetachObservers, bool FreeFilter);
  void Refresh(bool RefreshDataSource, bool ReloadSettingToo);
  // Asks for one refresh from the message loop; a refresh already asked
  // for is not asked again.
  void PostRefresh();
  bool RefreshPosted() const { return FRefreshPosted; }
  bool RebuildPending() const { return FRebuildPending; }
  int UpdateLevel() const { return FUpdateLevel; }

  // ---- layout
  virtual void BindBands();
  virtual void BuildColumnMap();
  virtual int GetTitleMergeID(int ACol, int ARow, TVelaDBTitleCell* TitleCell);
  virtual void UpdateRowCounts();
  virtual void ApplyTitleRowHeights();
  virtual void UpdateFixedRows();
  virtual int GetHeaderRowCount();
  void ApplySettingOptions();
  void BuildRows(bool Rebind);
  // ---- automatic sizing by the columns' AutoWrapType, on-screen rows only
  int RowHeightFor(int ARow, const std::vector<int>& Columns);
  void AutoColWidth(const std::vector<int>& Rows, int ACol);
  void AutoRowHeights(int ARow);
  void AutoColWidths(int ACol);
  void AutoSize(int ACol);
  // Measures the rows from ARow upwards until they fill the client height
  // (the current row moving down to ARow is then scrolled into view by
  // their real heights).
  void FitRowsUpTo(int ARow);
  void DoColWidthsChanged(int32_t ACol) override;
  // The row node a grid row shows; nil for title and filter rows and past
  // the nodes.
  TVelaGridRowNode* RowNode(int ARow) const;
  virtual void RestoreRowExpanded();
  virtual void SaveRowExpanded();
  // The rows after a sort of a flat grid took them to new places: re-mapped
  // in place of a close and reopen; false when a reopen is needed.
  bool ReorderSortedRows();
  void ExpandAncestors(int ARow);
  void SyncCursor();
  void GetCurrentView(Ref<IVelaView>& View);
  void CellChanged(int ACol, int ARow);

  // ---- answers of the data-bound core
  TVelaDBComponent* GetDataComponent() override { return FDataSource; }
  TVelaDBGridSetting* GetGridSetting() override { return FSetting; }
  bool GetCellFillEditField() override { return FSetting && FSetting->GetCellFillEditField(); }
  int GetRowNo(int ARow) override { return ARow - GetHeaderRowCount() + 1; }
  int GetCurrentRowNo() override { return GetRowNo(Row()); }
  int GetOrderNo(int ARow) override;
  bool IsReady() override { return FSettingLoaded && !FRebuildPending && !FRefreshPosted && FRebuildLock == 0; }
  void AdjustColWidths(int ACol) override;
  Ref<IVelaModel> GetEditModel() override { return FBound && FDataSource ? FDataSource->GetCurrentModel() : nullptr; }
  bool CanFillCell(int ACol, int ARow) override;
  void ReloadSetting() override;
  void GetCellText(int ACol, std::string& Text, int ARow) override;
  using TVelaDBCustomGrid::GetCellText;
  void DoQueryCellAttribute(int ACol, TCellAttrInfo& Attrs, TCellAttributes Mask, int ARow) override;
  void DoQueryReadOnly(int ACol, bool& ReadOnly, int ARow) override;
  void DoQueryEditorMode(int ACol, char16_t AChar, bool& CanShow, int ARow) override;

  // ---- answers of the grid family
  void DoQueryRowLevel(int32_t ARow, uint8_t& ALevel) override;
  void DoQueryRowParent(int32_t ARow, int32_t& AParentRow, bool& AHandled) override;
  void DoQueryRowHasNextSibling(int32_t ARow, bool& AHasNext, bool& AHandled) override;
  bool CanMoveCurrent(TGridCoord AOld, TGridCoord ANew, TMoveReason AReason) override;
  void DoMoveCurrent(TGridCoord AOld, TMoveReason AReason) override;
  void RowHeightChanged(int32_t ARow, int32_t AHeight) override;
  // A height the user gave: a title or filter row keeps it in its row
  // setting, a data row in its row node.
  void DoRowHeightsChanged(int32_t ARow) override;
  // Filter cells are painted here; the last title row above them loses its
  // bottom line.
  void DrawCell(int32_t ACol, int32_t ARow, const TRect& ARect, TGridDrawState AState) override;
  void WndProc(TMessage& AMessage) override;

  // ---- setting client
  void RefreshColumns(const std::vector<int>& Columns) override;
  void RefreshFieldSetting(TVelaDBFieldSetting* FieldSetting) override;
  void RefreshTitleCell(TVelaDBTitleCell* Cell) override;
  void RepaintGrid() override { viewport()->update(); }
  Ref<IVelaModel> GetGridModel() override;

  // ---- notifications: from setting and data source, and (through a
  // counted observer object) from the data source's views and rebuilds
  void VelaDBNotify(TVelaDBNotifyMessage& Message) override;
  void OnBeginUpdate();
  void OnEndUpdate();
  void OnRebuild();
  void OnRowsChanged();
  void OnUpdateField(IVelaField* Field);
  void BeforeRowsRebuild();
  void AfterRowsRebuild();

  // ---- sorting the first band
  void Sort(int ACol);
  void BuildSortList(int ACol);
  void SortRows();
  // The index of the field whose value is the sort key as its cell text
  // would give it; -1 when the text must be read.
  int DirectNumberField(const TVelaSortState& Primary);
  void InitialSort();
  TVelaSortState SortStateOf(const TVelaDBCustomFieldSetting* FieldSetting) const;
  const std::vector<TVelaDBFieldSetting*>& SortList() const { return FSortList; }
  void FreeSortList() { FSortList.clear(); }
  const TVelaSortTimings& LastSortTimings() const { return FSortTimings; }
  void MouseDown(Qt::MouseButton AButton, TShiftState AShift, int32_t X, int32_t Y, bool ADouble) override;
  void MouseUp(Qt::MouseButton AButton, TShiftState AShift, int32_t X, int32_t Y) override;

  // ---- reject rules, as the data-source operators ask them: rows are
  // the data source's rows; True means a rule forbids the operation.
  Ref<IVelaRuleMatcher> RuleMatcher();
  bool MatchRejectDelete(int ARow, int AIsTree);
  bool MatchRejectInsert(IVelaView* AView, int ARow, int AIsBefore, int AIsTree, int ALevel);
  bool MatchRejectInsertChild(IVelaView* AView, int ARow, int AIsBefore, int AIsTree);
  bool MatchRejectMove(int ARow, int AIsTree, int AIsMoveUp, int AIncludeChild);
  bool MatchRejectLevel(int ARow, int AIsTree, int AIsLevelUp, int AIsFixPos);
  // The grid row of a data-source row; -1 when it shows none.
  int GridRowOfDataSourceRow(int ARow) const;

  // ---- cell triggers: one object per grid column with its field
  // triggers, one per visible row with its expression triggers
  void CreateColTriggers();
  void CreateRowTriggers(TVelaGridRow* Row);
  // Matches the row objects to the rows now visible (ascending): rows that
  // stay keep their triggers.
  void SyncGridRows(const std::vector<int>& Rows);
  std::vector<int> RowsOfRecord(IVelaRecord* Record) const;
  // The rows on screen: title and filter rows, the main grid's rows from the
  // top row down, the bottom part's rows.
  std::vector<int> VisibleRows();
  const std::vector<std::unique_ptr<TVelaGridRow>>& GridRows() const { return FGridRows; }
  // Triggers act only while the window exists and no rebuild is pending.
  bool TriggersLive();
  void TopLeftChanged() override;
  void SetRowExpandedCore(int32_t ARow, bool AExpanded) override;
  void SetRowsExpanded(int32_t AFirst, int32_t ALast, bool AExpanded) override;
  void Resize() override;
  // A refresh posted before the grid's window was made anew is posted to
  // the new window as well.
  void WindowRecreated();
  // Rows are added by the nearest append action of the grid's data source
  // (see SetVelaRowAppendActionClass), while it is enabled.
  bool CanAppendRows() override;
  void AppendRows(int Count) override;

  // ---- the grid's own clipboard actions, made for one key press
  bool RunClipboardAction(uint16_t Key) override;
  // The engine whose models carry copied rows (handed to the actions the
  // grid makes); nil for the default one.
  Ref<IVelaEngine> ClipboardEngine;
  // Runs a posted refresh now, so that an action sees the rows as they are.
  void FlushRefresh();
  void SelectionChanged(TGridSelection* ASelection, TSelectoinNotification AAction) override;
  // A dragged column takes its column setting, its cells of every row kind
  // and its trigger object along.
  void MoveColumn(int32_t AFromIndex, int32_t AToIndex) override;

  // How many times the grid has opened (each rebuild opens it anew).
  int OpenCount() const { return FOpenCount; }

  TVelaLoadRowExpandedEvent OnLoadRowExpanded;
  TVelaSaveRowExpandedEvent OnSaveRowExpanded;
  TVelaAfterSortEvent OnAfterSort;

protected:
  std::unique_ptr<TVelaDBCustomGridHandler> CreateHandler() override;
  void MarkRebuild();
  bool event(QEvent* E) override;

private:
  class TObserver;
  class TMatcher;
  bool MatchReject(TVelaGridRuleType Kind, int ARow, const TVelaDBGridRuleFilter& Filter);
  friend class TVelaDBGridHandler;

  void DetachObservers();

  TVelaDBGridSetting* FSetting = nullptr;
  std::unique_ptr<TVelaDBGridSetting> FOwnSetting;
  QPointer<TVelaDBDataSource> FDataSource;
  // The append action AppendRows runs, enabled; nil for none.
  TVelaAction* EnabledRowAppendAction();
  std::unique_ptr<TVelaGridDataSource> FGridDataSource;
  std::unique_ptr<TVelaGridFilterDataSource> FFilterDataSource;
  void OpenColumnFilter();
  // Gives the filtered view back its own filter when the conditions go.
  static void ReleaseColumnFilter(std::unique_ptr<TVelaGridFilterDataSource> Filter);
  std::vector<int> FColumnMap;
  Ref<TObserver> FObserver;
  Ref<TVelaDataSource> FObserved;
  std::vector<Ref<IInterface>> FBandModels;
  // Per record (held, so that its identity cannot be taken by another
  // record while remembered): bit 16 collapsed, low 16 bits the height the
  // user gave (0xFFFF none).
  std::unordered_map<const void*, std::pair<Ref<IVelaRecord>, uint32_t>> FExpandedMemory;
  bool FExpandedSaved = false;
  int FRebuildLock = 0;
  int FUpdateLevel = 0;
  bool FRebuildPending = false;
  bool FHeightsPending = false;
  bool FWidthsPending = false;
  bool FRepaintPending = false;
  bool FEventsPaused = false;
  bool FSorting = false;
  bool FMovingCurrent = false;
  bool FRestoring = false;
  bool FRefreshPosted = false;
  // The window a refresh was posted to.
  WId FPostedHandle = 0;
  bool FLoading = false;
  bool FReadActive = false;
  int FOpenCount = 0;
  std::vector<TVelaDBFieldSetting*> FSortList;
  std::unordered_map<const TVelaDBCustomFieldSetting*, TVelaSortState> FSortStates;
  TVelaSortTimings FSortTimings;
  // While a sort reorders the view: the old row of each new row, when the
  // rows can follow by a re-map (see ReorderSortedRows); empty otherwise.
  std::vector<uint32_t> FSortMoves;
  int FPressX = -1, FPressY = -1;
  bool FPressed = false;
  std::unique_ptr<TImageList> FDefaultImages;
  std::vector<std::unique_ptr<TVelaGridCol>> FGridCols;
  std::vector<std::unique_ptr<TVelaGridRow>> FGridRows;
  bool FSizingGuard = false;
  // Measures the rows on screen (ARow, or all for -1) to the columns that
  // fit their row heights; returns those rows.
  std::vector<int> MeasureVisibleRows(int ARow);
  void SizeAfterExpanding();
};
