/*
 * Shows the records of a TVelaDBDataSource as grid rows, laid out by a TVelaDBGridSetting: title
 * rows first, then filter rows, then the row nodes that a TVelaGridDataSource builds for records
 * and for the header and total rows of each band. Open binds the setting's bands to the data
 * source's view nodes, maps visible column settings to grid columns, builds and sizes the rows and
 * attaches an observer. Close undoes that, and Refresh is a Close followed by an Open that keeps
 * the observer. Data-source and setting notifications are counted in one update level; when it
 * drops back to zero they lead to a reopen, a posted reopen, a row re-map after a sort, or pending
 * sizing. The handler answers per-cell questions by mapping grid rows through RowNode and grid
 * columns through the column map. Sorting builds one key per record, orders the keys, writes each
 * record's new place into its tag and sorts the view by that tag, while cell triggers repaint
 * cells whose fields or expressions change.
 */
#include "VelaDBGrid.h"

#include <QCollator>
#include <QElapsedTimer>
#include <QPainter>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>

#include "LumenGridTypesQt.h"
#include "LumenImageList.h"
#include "LumenStrUtils.h"

#include "SysUtils.h"
#include "VelaDBGridSettingParser.h"
#include "VelaDBActns.h"
#include "VelaDBGridPasteHelper.h"
#include "VelaMsgBox.h"

// ---------------------------------------------------------------------------
// The observer object: the data source holds observers by counted
// reference, which a window cannot give; this object can, and reaches the
// grid only while the grid lives.

class TVelaDBGrid::TObserver : public TLumenRefCntIntfObject,
                               public IVelaDataSourceObserver,
                               public IVelaViewObserver,
                               public IVelaGridObserver {
public:
  explicit TObserver(TVelaDBGrid* Grid) : FGrid(Grid) {}
  // DetachObservers calls this, so a callback that comes after the grid has let go of the
  // observer, or after the grid is gone while the data source still holds its reference, does
  // nothing.
  void Forget() { FGrid = nullptr; }

  // Record changes and exceptions are ignored here; the grid follows the current record only
  // through CurrentRowChanged.
  void RecordChanging(IVelaRecord*, IVelaRecord*, bool&) override {}
  void RecordChanged(IVelaRecord*) override {}
  void CurrentRowChanged(int) override {
    if (FGrid) FGrid->SyncCursor();
  }
  // Inserts, deletes and moves all go through OnRowsChanged, which wraps a rebuild in its own
  // begin and end of an update.
  void OnInsertRecord(IVelaView*, int) override {
    if (FGrid) FGrid->OnRowsChanged();
  }
  void OnDeleteRecord(IVelaView*, IVelaRecord*) override {
    if (FGrid) FGrid->OnRowsChanged();
  }
  void OnMoveRecord(IVelaView*, int, int) override {
    if (FGrid) FGrid->OnRowsChanged();
  }
  void OnUpdateField(IVelaView*, IVelaField* Field) override {
    if (FGrid) FGrid->OnUpdateField(Field);
  }
  void OnRebuild(IVelaView*) override {
    if (FGrid) FGrid->OnRebuild();
  }
  void OnException(const Exception&) override {}
  void OnBeginUpdate() override {
    if (FGrid) FGrid->OnBeginUpdate();
  }
  void OnEndUpdate() override {
    if (FGrid) FGrid->OnEndUpdate();
  }
  void BeforeRowsRebuild() override {
    if (FGrid) FGrid->BeforeRowsRebuild();
  }
  void AfterRowsRebuild() override {
    if (FGrid) FGrid->AfterRowsRebuild();
  }

private:
  // A plain pointer that only Forget clears; every callback tests it before it reaches the grid.
  TVelaDBGrid* FGrid;
};

// ---------------------------------------------------------------------------
// Handler

TVelaDBGridHandler::TVelaDBGridHandler(TVelaDBGrid* Grid) : TVelaDBCustomGridHandler(Grid) {}

// The handler is only made by TVelaDBGrid::CreateHandler, so the grid it holds is a TVelaDBGrid.
TVelaDBGrid* TVelaDBGridHandler::DBGrid() const { return static_cast<TVelaDBGrid*>(FGrid); }

TVelaDBTableSetting* TVelaDBGridHandler::GetTableSetting(int ARow) {
  TVelaGridRowNode* N = DBGrid()->RowNode(ARow);
  TVelaDBGridSetting* S = DBGrid()->Setting();
  if (!N || !S || !N->ViewNode) return nullptr;
  const int Band = N->ViewNode->GetIndex();
  return Band >= 0 && Band < S->TableSettings().Count() ? S->TableSettings().Items(Band) : nullptr;
}

std::string TVelaDBGridHandler::GetInvalidValueLabel() {
  return DBGrid()->Setting() ? DBGrid()->Setting()->GetInvalidValueLabel() : std::string();
}

// A grid column reaches its column setting through the column map. Hidden column settings have no
// grid column, so grid column 1 can be setting column 2 when setting 1 is hidden.
TVelaDBColSetting* TVelaDBGridHandler::GetColSetting(int ACol) {
  TVelaDBGridSetting* S = DBGrid()->Setting();
  const std::vector<int>& Map = DBGrid()->ColumnMap();
  if (!S || ACol < 0 || ACol >= int(Map.size())) return nullptr;
  return S->ColSettings().Items(Map[size_t(ACol)]);
}

// Title rows are grid rows 0 to count-1 in every column, so the column argument is not used.
bool TVelaDBGridHandler::IsTitleRow(int, int ARow) {
  TVelaDBGridSetting* S = DBGrid()->Setting();
  return S && ARow >= 0 && ARow < S->TitleRows().Count();
}

// Filter rows come right after the title rows: with 2 title rows and 1 filter row, only grid row 2
// is a filter row.
bool TVelaDBGridHandler::IsFilterRow(int, int ARow) {
  TVelaDBGridSetting* S = DBGrid()->Setting();
  if (!S || S->FilterRows().Count() == 0) return false;
  const int T = S->TitleRows().Count();
  return ARow >= T && ARow < T + S->FilterRows().Count();
}

bool TVelaDBGridHandler::IsHeaderRow(int, int ARow) {
  TVelaGridRowNode* N = DBGrid()->RowNode(ARow);
  return N && N->Kind == grkHeader;
}

bool TVelaDBGridHandler::IsTotalRow(int, int ARow) {
  TVelaGridRowNode* N = DBGrid()->RowNode(ARow);
  return N && N->Kind == grkTotal;
}

TVelaDBTitleCell* TVelaDBGridHandler::GetTitleCell(int ACol, int ARow) {
  TVelaDBColSetting* C = GetColSetting(ACol);
  if (!C || !IsTitleRow(ACol, ARow)) return nullptr;
  return DBGrid()->Setting()->TitleRows().Items(ARow)->Cells(C->IndexOf());
}

// The column setting's index picks the field setting within the row's band. Title and filter rows
// have no band and give null.
TVelaDBCustomFieldSetting* TVelaDBGridHandler::GetFieldSetting(int ACol, int ARow) {
  if (ACol < 0 || ACol >= DBGrid()->ColCount()) return nullptr;
  TVelaDBTableSetting* B = GetTableSetting(ARow);
  TVelaDBColSetting* C = GetColSetting(ACol);
  if (!B || !C) return nullptr;
  return B->FieldSettings().Items(C->IndexOf());
}

// The checks run in a fixed order: title row, filter row, then the kind of the row node. A record
// cell whose edit field name starts with '#' or '&' and whose alignment is 0 gets a copy with
// alignment 1, so the stored format is left as it is. That pointer is reused by the next such
// call.
const TVelaDBCellFormat* TVelaDBGridHandler::GetCellFormat(int ACol, int ARow) {
  TVelaDBGridSetting* S = DBGrid()->Setting();
  TVelaDBColSetting* C = GetColSetting(ACol);
  if (ARow < 0 || !S || !C) return nullptr;
  const int Col = C->IndexOf();
  if (IsTitleRow(ACol, ARow)) return &S->TitleRows().Items(ARow)->Cells(Col)->GetCellFormat();
  if (IsFilterRow(ACol, ARow))
    return &S->FilterRows().Items(ARow - S->TitleRows().Count())->Cells(Col)->GetCellFormat();
  TVelaGridRowNode* N = DBGrid()->RowNode(ARow);
  TVelaDBTableSetting* B = GetTableSetting(ARow);
  if (!N || !B) return nullptr;
  if (N->Kind == grkHeader) return &B->HeaderRows(N->ExpandIndex)->Cells(Col)->GetCellFormat();
  if (N->Kind == grkTotal) return &B->TotalRows(N->ExpandIndex)->Cells(Col)->GetCellFormat();
  TVelaDBFieldSetting* F = B->FieldSettings().Items(Col);
  const std::string& Edit = F->GetEditFieldName();
  if (!Edit.empty() && (Edit[0] == '#' || Edit[0] == '&') && F->GetCellFormat().GetHorzAlignment() == 0) {
    FScratchFormat = F->GetCellFormat();
    FScratchFormat.SetHorzAlignment(1);
    return &FScratchFormat;
  }
  return &F->GetCellFormat();
}

TVelaDBCustomGridRules* TVelaDBGridHandler::GetRules(int ARow) {
  TVelaDBTableSetting* B = GetTableSetting(ARow);
  return B ? &B->Rules() : nullptr;
}

// The row must be a header row. An expand index past the band's header row count gives null rather
// than an item out of range.
TVelaDBExpandRowFieldSetting* TVelaDBGridHandler::GetHeaderFieldSetting(int ACol, int ARow) {
  TVelaGridRowNode* N = DBGrid()->RowNode(ARow);
  LUMEN_ASSERT(N && N->Kind == grkHeader, "not a header row");
  TVelaDBTableSetting* B = GetTableSetting(ARow);
  TVelaDBColSetting* C = GetColSetting(ACol);
  if (!B || !C || N->ExpandIndex >= B->HeaderRowCount()) return nullptr;
  return B->HeaderRows(N->ExpandIndex)->Cells(C->IndexOf());
}

TVelaDBExpandRowFieldSetting* TVelaDBGridHandler::GetTotalFieldSetting(int ACol, int ARow) {
  TVelaGridRowNode* N = DBGrid()->RowNode(ARow);
  LUMEN_ASSERT(N && N->Kind == grkTotal, "not a total row");
  TVelaDBTableSetting* B = GetTableSetting(ARow);
  TVelaDBColSetting* C = GetColSetting(ACol);
  if (!B || !C || N->ExpandIndex >= B->TotalRowCount()) return nullptr;
  return B->TotalRows(N->ExpandIndex)->Cells(C->IndexOf());
}

// Any node with a view has a table, so header and total rows answer as well as record rows.
Ref<IVelaTable> TVelaDBGridHandler::GetRowTable(int, int ARow) {
  TVelaGridRowNode* N = DBGrid()->RowNode(ARow);
  if (!N || !N->ViewNode || !N->ViewNode->GetView()) return nullptr;
  return N->ViewNode->GetView()->GetTable();
}

// Only record rows give a record; header, total, title and filter rows give null.
Ref<IVelaRecord> TVelaDBGridHandler::GetRowRecord(int, int ARow) {
  TVelaGridRowNode* N = DBGrid()->RowNode(ARow);
  return N && N->Kind == grkRecord ? N->Record : nullptr;
}

// One caption per title row, top row first; an unknown column gives an empty list.
std::vector<std::string> TVelaDBGridHandler::GetTitleCaptions(int ACol) {
  std::vector<std::string> Out;
  TVelaDBColSetting* C = GetColSetting(ACol);
  TVelaDBGridSetting* S = DBGrid()->Setting();
  if (!C || !S) return Out;
  for (int I = 0; I < S->TitleRows().Count(); ++I) Out.push_back(S->TitleRows().Items(I)->Cells(C->IndexOf())->GetCaption());
  return Out;
}

namespace {

// The next (Step 1) or previous (Step -1) row node of the same nesting
// level; a shallower one ends the search.
int SiblingNode(TVelaGridRowNodes& Nodes, int Index, int Step) {
  // Example with node levels [0,1,1,2,1,0]: from index 1 forward the answer is 2; from 2 forward,
  // level 2 is skipped and 4 is found; from 4 forward, level 0 is shallower, so the answer is -1.
  const uint8_t Level = Nodes.GetItem(Index)->Level;
  for (int I = Index + Step; I >= 0 && I < Nodes.GetCount(); I += Step) {
    const uint8_t L = Nodes.GetItem(I)->Level;
    if (L == Level) return I;
    if (L < Level) return -1;
  }
  return -1;
}

}  // namespace

// Finds the record that a header row belongs to. Starting at the header's node, it walks forward
// over sibling header nodes of the same view node to the first record sibling and returns that
// record's grid row. Any other sibling kind, a different view node or no sibling gives -1.
int TVelaDBGridHandler::GetHeaderDataRow(int, int ARow) {
  TVelaGridDataSource* G = DBGrid()->GridDataSource();
  TVelaGridRowNode* N = DBGrid()->RowNode(ARow);
  if (!G || !N) return -1;
  const int Head = DBGrid()->GetHeaderRowCount();
  int I = ARow - Head;
  for (;;) {
    const int Next = SiblingNode(G->GetRowNodes(), I, 1);
    if (Next < 0) return -1;
    TVelaGridRowNode* S = G->GetRowNodes().GetItem(Next);
    if (S->ViewNode != N->ViewNode) return -1;
    if (S->Kind == grkHeader) {
      I = Next;
      continue;
    }
    if (S->Kind != grkRecord || !S->Record) return -1;
    return Next + Head;
  }
}

// The mirror of GetHeaderDataRow: it walks back over sibling total nodes of the same view node to
// the record they follow.
int TVelaDBGridHandler::GetTotalDataRow(int, int ARow) {
  TVelaGridDataSource* G = DBGrid()->GridDataSource();
  TVelaGridRowNode* N = DBGrid()->RowNode(ARow);
  if (!G || !N) return -1;
  const int Head = DBGrid()->GetHeaderRowCount();
  int I = ARow - Head;
  for (;;) {
    const int Prev = SiblingNode(G->GetRowNodes(), I, -1);
    if (Prev < 0) return -1;
    TVelaGridRowNode* S = G->GetRowNodes().GetItem(Prev);
    if (S->ViewNode != N->ViewNode) return -1;
    if (S->Kind == grkTotal) {
      I = Prev;
      continue;
    }
    if (S->Kind != grkRecord || !S->Record) return -1;
    return Prev + Head;
  }
}

// -1 from the row search becomes a null record.
Ref<IVelaRecord> TVelaDBGridHandler::GetHeaderRecord(int ACol, int ARow) {
  const int R = GetHeaderDataRow(ACol, ARow);
  return R >= 0 ? GetRowRecord(ACol, R) : nullptr;
}

Ref<IVelaRecord> TVelaDBGridHandler::GetTotalRecord(int ACol, int ARow) {
  const int R = GetTotalDataRow(ACol, ARow);
  return R >= 0 ? GetRowRecord(ACol, R) : nullptr;
}

// ---------------------------------------------------------------------------
// TVelaDBGrid

namespace {

// The sort arrows of the title cells, drawn here: up for ascending, down
// for descending.
QImage SortArrow(bool Up) {
  // 12 by 12 pixels, the size of the image list the constructor makes.
  QImage Img(12, 12, QImage::Format_ARGB32);
  Img.fill(Qt::transparent);
  QPainter P(&Img);
  P.setRenderHint(QPainter::Antialiasing);
  P.setPen(Qt::NoPen);
  P.setBrush(QColor(0x40, 0x40, 0x40));
  const QPointF UpPts[3] = {{6, 3}, {10.5, 9}, {1.5, 9}};
  const QPointF DownPts[3] = {{1.5, 3}, {10.5, 3}, {6, 9}};
  P.drawPolygon(Up ? UpPts : DownPts, 3);
  return Img;
}

}  // namespace

// The handler is made first, because setting and image changes below may ask it about cells.
TVelaDBGrid::TVelaDBGrid(QWidget* AParent) : TVelaDBCustomGrid(AParent) {
  InitHandler();
  FDefaultImages = std::make_unique<TImageList>(12, 12);
  FDefaultImages->setObjectName("Default");
  // The up arrow goes in at index 0 and the down arrow at index 1; DoQueryCellAttribute uses those
  // indexes when this default list is the grid's list.
  FDefaultImages->Add(SortArrow(true));
  FDefaultImages->Add(SortArrow(false));
  SetImages(FDefaultImages.get());
  // The grid owns a setting of its own until SetGridSetting is given another one.
  FOwnSetting = std::make_unique<TVelaDBGridSetting>(nullptr);
  FOwnSetting->SetPersistentStyle(psFromFile);
  SetGridSetting(FOwnSetting.get());
}

TVelaDBGrid::~TVelaDBGrid() {
  // The actions let go of the grid while it is still whole.
  NotifyActions(VELADB_DESTROYING);
  try {
    SetActive(false);
  } catch (...) {
    // Closing must not stop the destruction.
  }
  // The observer is detached and the listeners are removed before the owned objects are released,
  // so no callback reaches a grid that is half destroyed.
  DetachObservers();
  if (FDataSource) FDataSource->RemoveListener(this);
  if (FSetting) {
    FSetting->RemoveListener(this);
    FSetting->DetachGrid(this);
  }
  FGridDataSource.reset();
  FOwnSetting.reset();
  SetImages(nullptr);
}

std::unique_ptr<TVelaDBCustomGridHandler> TVelaDBGrid::CreateHandler() {
  return std::make_unique<TVelaDBGridHandler>(this);
}

// With no setting attached, the style reads as psFromFile and the value as empty, and both setters
// do nothing.
TPersistentStyle TVelaDBGrid::PersistentStyle() const { return FSetting ? FSetting->GetPersistentStyle() : psFromFile; }
void TVelaDBGrid::SetPersistentStyle(TPersistentStyle Value) {
  if (FSetting) FSetting->SetPersistentStyle(Value);
}
std::string TVelaDBGrid::PersistentValue() const { return FSetting ? FSetting->GetPersistentValue() : std::string(); }
void TVelaDBGrid::SetPersistentValue(const std::string& Value) {
  if (FSetting) FSetting->SetPersistentValue(Value);
}

// The listener and the grid attachment move together from the old setting to the new one. An open
// grid reopens with the new setting unless it is loading.
void TVelaDBGrid::SetGridSetting(TVelaDBGridSetting* Value) {
  if (Value == FSetting) return;
  if (FSetting) {
    FSetting->RemoveListener(this);
    FSetting->DetachGrid(this);
  }
  FSetting = Value;
  if (FSetting) {
    FSetting->AddListener(this);
    FSetting->AttachGrid(this);
    if (FActive && !FLoading) Refresh(false, false);
  }
}

// The observer watches the old source, so it is dropped with it. Open attaches a new one later,
// and a refresh is only run when the grid is bound.
void TVelaDBGrid::SetDataSource(TVelaDBDataSource* Value) {
  if (Value == FDataSource) return;
  if (FDataSource) {
    FDataSource->RemoveListener(this);
    DetachObservers();
  }
  FDataSource = Value;
  if (FDataSource) {
    FDataSource->AddListener(this);
    if (FActive && FBound && !FLoading) Refresh(false, false);
  }
}

// While loading, the wanted state is only kept in FReadActive and Loaded acts on it. Closing also
// clears the sort states, because they are keyed by field settings that activation may make anew.
void TVelaDBGrid::SetActive(bool Value) {
  if (FLoading) {
    FReadActive = Value;
    return;
  }
  if (Value == FActive) return;
  if (Value) {
    BeforeOpen();
    Open(true);
  } else {
    Close(true, true);
    FSortList.clear();
    FSortStates.clear();
    if (FSetting) FSetting->SetActive(false);
    AfterClose();
  }
}

// Remembers the current active state, so that Loaded reopens only a grid that was asked to be
// active.
void TVelaDBGrid::BeginLoading() {
  FLoading = true;
  FReadActive = FActive;
  if (FSetting && !FSetting->GetIsLoaded()) FSetting->BeginLoading();
}

// A grid that is already bound only leaves the loading state. Otherwise the data source and the
// setting finish their own loading here, and the grid opens only when it was asked to be active
// and both came out active.
void TVelaDBGrid::Loaded() {
  if (FBound) {
    FLoading = false;
    FReadActive = false;
    return;
  }
  if (FSetting && FSetting->objectName().isEmpty())
    FSetting->setObjectName(objectName() + QStringLiteral("_GridSetting"));
  TVelaDBCustomGrid::Loaded();
  FLoading = false;
  const bool WasActive = FReadActive;
  FReadActive = false;
  // The setting ends its reading here, read as active or not, since no one
  // else reads it.
  bool Ready = false;
  try {
    if (FDataSource && FDataSource->GetActive()) {
      if (FDataSource->IsLoading()) FDataSource->Loaded();
      if (FSetting && FSetting->IsLoading()) FSetting->Loaded();
      Ready = FDataSource->GetActive() && FSetting && FSetting->GetActive();
    } else if (FSetting && FSetting->IsLoading()) {
      FSetting->Loaded();
    }
  } catch (...) {
    // The grid is marked inactive before the error goes on, so a later SetActive(true) is not
    // skipped.
    FActive = false;
    throw;
  }
  if (!WasActive || !Ready) {
    FActive = false;
    return;
  }
  // Open returns at once while FLoading is set, which is why FLoading was cleared above.
  Open(true);
}

void TVelaDBGrid::WindowRecreated() {
  // A refresh posted to the window that was is posted to the new one; the
  // handler runs once whichever arrives first.
  if (!FActive || !FBound || !FRefreshPosted) return;
  // FPostedHandle holds the window the pending refresh was posted to; if that is still the window,
  // the message is still queued there.
  const WId Now = effectiveWinId();
  if (FPostedHandle == Now) return;
  FPostedHandle = Now;
  // WParam 1 and LParam 1 make WndProc call Refresh(false, false): no data-source refresh and no
  // setting reload.
  PostMessage(WM_VELAGRIDREFRESH, 1, 1);
}

bool TVelaDBGrid::event(QEvent* E) {
  const bool Result = TVelaDBCustomGrid::event(E);
  // A new native window or a new parent can replace the window a refresh was posted to.
  if (E->type() == QEvent::WinIdChange || E->type() == QEvent::ParentChange) WindowRecreated();
  return Result;
}

Ref<IVelaModel> TVelaDBGrid::GetGridModel() {
  // The model comes from the table of the first item's view; with no data source or no items it is
  // null.
  if (!FDataSource || FDataSource->GetItems().GetCount() == 0) return nullptr;
  Ref<IVelaView> View;
  FDataSource->GetItems().GetItem(0)->GetView(View);
  Ref<IVelaTable> T = View ? View->GetTable() : nullptr;
  return T ? T->GetModel() : nullptr;
}

// Data rows start after the title and filter rows. With 1 title row and 1 filter row, grid row 2
// is node 0, and rows above it, or past the last node, give null.
TVelaGridRowNode* TVelaDBGrid::RowNode(int ARow) const {
  if (!FGridDataSource || !FSetting) return nullptr;
  const int R = ARow - FSetting->TitleRows().Count() - FSetting->FilterRows().Count();
  TVelaGridRowNodes& Nodes = FGridDataSource->GetRowNodes();
  return R >= 0 && R < Nodes.GetCount() ? Nodes.GetItem(R) : nullptr;
}

int TVelaDBGrid::GetHeaderRowCount() {
  return FSetting ? FSetting->TitleRows().Count() + FSetting->FilterRows().Count() : 0;
}

// A failed detach is ignored, and the observer is told to forget the grid either way, so an
// observer still held by the data source can never call a grid that has let go of it.
void TVelaDBGrid::DetachObservers() {
  if (!FObserving) return;
  if (FObserved && FObserver) {
    try {
      FObserved->DetachObserver(FObserver.get());
    } catch (const Exception&) {
    }
  }
  if (FObserver) FObserver->Forget();
  FObserver = nullptr;
  FObserved = nullptr;
  FObserving = false;
}

// Open does nothing while already open and bound or while loading, and raises an error naming the
// grid when the setting or the data source is missing. The steps run in order: activate the
// setting and the data source, bind bands, bind the row source, attach the observer, map columns,
// apply options, build rows, sort, and move the cursor.
void TVelaDBGrid::Open(bool AttachObservers) {
  if ((FActive && FBound) || FLoading) return;
  if (!FSetting) RaiseVelaErrorFmt(-1, "[%s]的GridSetting属性没有设置", objectName().toStdString().c_str());
  if (!FDataSource) RaiseVelaErrorFmt(-1, "[%s]的DataSource属性没有设置", objectName().toStdString().c_str());
  FBound = false;
  // Sort states are keyed by field settings; an inactive setting may make new ones when it
  // activates, so the old states are dropped first.
  if (!FSetting->GetActive()) FSortStates.clear();
  FSetting->SetActive(true);
  FDataSource->SetActive(true);
  BindBands();
  // BeginUpdate and DoBeginBind are matched by DoEndBind and EndUpdate on both the normal path and
  // the error path.
  BeginUpdate();
  DoBeginBind();
  try {
    if (!FGridDataSource) FGridDataSource = std::make_unique<TVelaGridDataSource>();
    FGridDataSource->Bind(FDataSource, FSetting);
    FSettingLoaded = false;
    // The cell is taken before the rows are rebuilt, so DoMoveCurrent below reports the move from
    // where the cursor was.
    const TGridCoord OldCell{Col(), Row()};
    // Only one observer is attached; a Refresh calls Open(false), so a reopen keeps the observer
    // it already has.
    if (AttachObservers && !FObserving && FDataSource->GetActive()) {
      FObserver = MakeRef<TObserver>(this);
      FObserved = Ref<TVelaDataSource>(FDataSource->GetDataSource());
      FObserved->AttachObserver(FObserver.get());
      FObserving = true;
    }
    // One entry per view node that has a table: the database's model when the table has a
    // database, otherwise the table itself.
    FBandModels.clear();
    if (TVelaViewNodes* Nodes = FDataSource->GetViewNodes())
      for (int I = 0; I < Nodes->GetCount(); ++I) {
        Ref<IVelaTable> T = Nodes->GetItem(I)->GetTable();
        if (!T) continue;
        Ref<IVelaDatabase> Db = T->GetDatabase();
        FBandModels.push_back(Db ? Ref<IInterface>(Db->GetModel().get()) : Ref<IInterface>(T.get()));
      }
    BuildColumnMap();
    // Widths set here come from the setting, so DoColWidthsChanged must not write them back as if
    // a user had changed them.
    FColWidthsLocked = true;
    // The grid keeps at least one column even when no column setting is shown.
    SetColCount(std::max<int>(1, int(FColumnMap.size())));
    for (size_t C = 0; C < FColumnMap.size(); ++C)
      SetColWidth(int(C), FSetting->ColSettings().Items(FColumnMap[C])->GetWidth());
    FColWidthsLocked = false;
    FGridRows.clear();
    FGridCols.clear();
    // One column object per grid column; it holds the column's cell triggers, which BuildRows
    // creates.
    for (size_t C = 0; C < FColumnMap.size(); ++C) FGridCols.push_back(std::make_unique<TVelaGridCol>(int(C)));
    ApplySettingOptions();
    OpenColumnFilter();
    BuildRows(false);
    // A filter row stays on screen even when its filter leaves no rows, so
    // that the filter can be changed back.
    if (FSetting->TitleRows().Count() == 0 && FSetting->FilterRows().Count() == 0 &&
        FGridDataSource->GetRowNodes().GetCount() == 0) {
      // Nothing to show yet; the observers stay, so that rows added later
      // bring the grid back.
      Close(false, true);
    }
    // These flags are set after the optional Close above, so the grid counts as open and bound
    // even when that Close ran.
    FSettingLoaded = true;
    FRefreshPosted = false;
    FActive = true;
    FBound = true;
    ++FOpenCount;
    // InitialSort reapplies the current sort list, or else the first sort field name of the
    // setting.
    InitialSort();
    SyncCursor();
    TLumenCustomFilterGrid::DoMoveCurrent(OldCell, mrProgram);
    // A cursor on a title or filter row turns off range filling and Enter moving to the next cell,
    // the same as DoMoveCurrent does for moves.
    if (Handler()->IsTitleRow(Col(), Row()) || Handler()->IsFilterRow(Col(), Row())) {
      TGridOptions O = Options();
      O.Exclude(goRangeFilling);
      SetOptions(O);
      SetExtraOptions(uint8_t(ExtraOptions() & ~geoEnterMovesNext));
    }
    NotifyActions(VELADB_ACTIVATED);
  } catch (...) {
    // On failure the grid is closed with its observers detached, and the filter data source is
    // kept.
    FSettingLoaded = false;
    try {
      Close(true, false);
    } catch (...) {
    }
    DoEndBind();
    EndUpdate();
    throw;
  }
  DoEndBind();
  EndUpdate();
}

// Close does nothing while loading. With FreeFilter set, the filter data source is taken out now
// and released only at the end, after the actions have been told. A pending rebuild's freeze is
// ended, so every BeginFreeze from OnRebuild has its EndFreeze.
void TVelaDBGrid::Close(bool DetachObserversToo, bool FreeFilter) {
  if (FLoading) return;
  FSettingLoaded = false;
  std::unique_ptr<TVelaGridFilterDataSource> DroppedFilter;
  if (FreeFilter) DroppedFilter = std::move(FFilterDataSource);
  if (FRebuildPending) {
    EndFreeze();
    FRebuildPending = false;
  }
  FHeightsPending = FWidthsPending = false;
  FBandModels.clear();
  FGridRows.clear();
  FGridCols.clear();
  // Pick lists, column objects and row objects belong to one opening and are rebuilt by the next
  // Open.
  FPickCaptions.clear();
  FPickValues.clear();
  if (DetachObserversToo) DetachObservers();
  if (FGridDataSource) FGridDataSource->Unbind();
  // In design state BindBands sets the view of every band again at the next Open.
  if (FSetting && FSetting->GetActive()) FSetting->SetDesignState(true);
  FActive = false;
  FBound = false;
  NotifyActions(VELADB_DEACTIVATED);
  ReleaseColumnFilter(std::move(DroppedFilter));
}

// Refresh does nothing unless the grid is active. FBound is cleared first, so observer callbacks
// that come during the reopen, which test FBound, are ignored. Expanded states are saved before
// the close and restored by BuildRows.
void TVelaDBGrid::Refresh(bool RefreshDataSource, bool ReloadSettingToo) {
  if (!FActive) return;
  FBound = false;
  SaveRowExpanded();
  const bool Saved = FSettingLoaded;
  FSettingLoaded = false;
  // Runs on every way out, including a throw: it keeps FSettingLoaded only if the reopen bound the
  // grid, closes the editor and repaints.
  struct TAlways {
    TVelaDBGrid& G;
    bool Saved;
    ~TAlways() {
      G.FSettingLoaded = Saved && G.FBound;
      G.CancelEditor();
      G.viewport()->update();
    }
  } Always{*this, Saved};
  if (RefreshDataSource && FDataSource && FDataSource->GetActive() && FGridDataSource) FDataSource->Refresh();
  // A setting reload drops the sort states with the field settings they refer to and lets the
  // setting read itself again.
  if (ReloadSettingToo && FSetting) {
    FSortList.clear();
    FSortStates.clear();
    if (FSetting->GetActive()) FSetting->DoBeforeDeactivate();
    FSetting->Activate();
  }
  // Observers are neither detached nor attached, so the same observer serves the reopened grid.
  Close(false, ReloadSettingToo);
  Open(false);
}

// Only one refresh is queued at a time. FRefreshPosted also makes SyncCursor wait, because the row
// nodes are out of date until the refresh runs.
void TVelaDBGrid::PostRefresh() {
  if (FRefreshPosted) return;
  FRefreshPosted = true;
  FPostedHandle = effectiveWinId();
  PostMessage(WM_VELAGRIDREFRESH, 1, 1);
}

// A message found with FRefreshPosted already cleared is a stale copy, either handled already or
// flushed by FlushRefresh, and is dropped. A WParam or LParam of 0 would also reload the setting
// or refresh the data source.
void TVelaDBGrid::WndProc(TMessage& M) {
  if (M.Msg == WM_VELAGRIDREFRESH) {
    if (!FRefreshPosted) return;
    FRefreshPosted = false;
    try {
      Refresh(M.LParam == 0, M.WParam == 0);
    } catch (const Exception& E) {
      // A refresh from the message loop has nobody to report to but the
      // log; the grid stays closed.
      qWarning("%s", E.Message().c_str());
    }
    return;
  }
  // Record-changed messages are kept from the base grid; the grid follows records through its
  // observer.
  if (M.Msg == WM_VELAGRIDRECORDCHANGED) return;
  TVelaDBCustomGrid::WndProc(M);
}

// ---- notifications

void TVelaDBGrid::MarkRebuild() {
  // A reopen redoes sizing and painting, so pending heights, widths and repaints are dropped in
  // favour of it.
  FRebuildPending = true;
  FHeightsPending = FWidthsPending = FRepaintPending = false;
}

void TVelaDBGrid::VelaDBNotify(TVelaDBNotifyMessage& Message) {
  // LParam carries the kind of notification and WParam the component that sent it.
  const int Kind = Message.LParam;
  if (Kind == VELADB_ACTIVATED) return;
  if (Message.WParam == FSetting && FSetting) {
    switch (Kind) {
      // Setting updates share FUpdateLevel with data-source updates; the setting's state is saved
      // only when the outermost update begins.
      case VELADB_BEGINUPDATE:
        if (FUpdateLevel == 0) {
          // The setting is about to change: its field settings may be made
          // anew, and sort states must not outlive them.
          FSortList.clear();
          FSortStates.clear();
          SaveRowExpanded();
        }
        ++FUpdateLevel;
        break;
      case VELADB_ENDUPDATE:
        if (FUpdateLevel > 0) --FUpdateLevel;
        // The reopen waits until every nested update, from the setting or the data source, has
        // ended.
        if (FUpdateLevel == 0 && FDataSource && FDataSource->GetActive()) Refresh(false, false);
        break;
      case VELADB_DEACTIVATED: SetActive(false); break;
      // A setting being destroyed is let go of, so that the grid holds no pointer to it.
      case VELADB_DESTROYING: SetGridSetting(nullptr); break;
    }
    return;
  }
  if (Message.WParam == FDataSource && FDataSource) {
    switch (Kind) {
      // OnBeginUpdate counts the level. An active grid also marks a rebuild, so the end of the
      // update reopens it at once rather than posting.
      case VELADB_BEGINUPDATE:
        OnBeginUpdate();
        if (FActive) MarkRebuild();
        break;
      case VELADB_ENDUPDATE:
        // The level is lowered directly here, not through OnEndUpdate, so its sizing and sort
        // handling do not run for this end.
        if (FUpdateLevel > 0) --FUpdateLevel;
        if (FUpdateLevel == 0) {
          if (FRebuildPending && FActive) {
            FRebuildPending = false;
            Refresh(false, false);
          }
          FEventsPaused = false;
        }
        break;
      case VELADB_DEACTIVATED: SetActive(false); break;
      case VELADB_DESTROYING: SetDataSource(nullptr); break;
    }
    return;
  }
  LUMEN_ASSERT(false, "a notification from a component the grid does not know");
}

// The level goes up even when the grid is unbound, so a later OnEndUpdate stays balanced. Events
// count as paused as soon as any view node's table pauses them, and stay so until the update ends.
void TVelaDBGrid::OnBeginUpdate() {
  ++FUpdateLevel;
  if (!FBound) return;
  // At the outermost begin, a rebuild already pending makes any pending heights and widths moot.
  if (FUpdateLevel == 1 && FRebuildPending) FHeightsPending = FWidthsPending = false;
  if (!FEventsPaused && FDataSource && FDataSource->GetActive())
    if (TVelaViewNodes* Nodes = FDataSource->GetViewNodes())
      for (int I = 0; I < Nodes->GetCount(); ++I)
        if (Ref<IVelaTable> T = Nodes->GetItem(I)->GetTable(); T && T->InPauseEvents()) FEventsPaused = true;
}

void TVelaDBGrid::OnRowsChanged() {
  // Without FBound no begin is counted, which matches OnEndUpdate returning early for an unbound
  // grid.
  if (!FBound) return;
  OnBeginUpdate();
  OnRebuild();
  OnEndUpdate();
}

// One freeze per pending rebuild: a second rebuild in the same update is already covered.
// OnEndUpdate or Close ends the freeze.
void TVelaDBGrid::OnRebuild() {
  if (!FBound) return;
  LUMEN_ASSERT(FUpdateLevel > 0, "a rebuild outside an update");
  if (FRebuildPending) return;
  BeginFreeze();
  MarkRebuild();
}

// A field update only flags a repaint when events are paused, either by the update or by the
// field's table; the repaint then runs at the end of the update.
void TVelaDBGrid::OnUpdateField(IVelaField* Field) {
  if (!FBound || FRebuildPending || FRepaintPending || !Field) return;
  Ref<IVelaRecord> R = Field->GetRecord();
  Ref<IVelaTable> T = R ? R->GetTable() : nullptr;
  if (FEventsPaused || (T && T->InPauseEvents())) FRepaintPending = true;
}

// Work is done only when the last nested update ends on a bound grid. A pending rebuild that came
// from the grid's own sort is first tried as a row re-map, with a full Refresh if that fails; any
// other rebuild is posted. Without a rebuild, pending heights and widths are applied, both at once
// through AutoSize.
void TVelaDBGrid::OnEndUpdate() {
  LUMEN_ASSERT(FUpdateLevel > 0, "an update ended that did not begin");
  if (FUpdateLevel > 0) --FUpdateLevel;
  if (!FBound || FUpdateLevel > 0) return;
  if (FRebuildPending) {
    EndFreeze();
    FRebuildPending = false;
    // FSorting is set only inside SortRows, so this branch handles rebuilds that the view sort
    // itself causes.
    if (FSorting) {
      if (!ReorderSortedRows()) Refresh(false, false);
    } else {
      PostRefresh();
    }
  } else {
    const bool Heights = FHeightsPending, Widths = FWidthsPending;
    FHeightsPending = FWidthsPending = false;
    if (Heights && Widths)
      AutoSize(-1);
    else if (Heights)
      AutoRowHeights(-1);
    else if (Widths)
      AutoColWidths(-1);
    if (FRepaintPending) {
      FRepaintPending = false;
      viewport()->update();
    }
    // The rows stayed, so only the cursor needs to follow the data source's current record.
    SyncCursor();
  }
  FEventsPaused = false;
}

// Nested rebuilds share one freeze: it begins at the first and ends when the count drops back to
// zero. Row expanded states are saved only when no sort moves are waiting.
void TVelaDBGrid::BeforeRowsRebuild() {
  if (!FBound) return;
  if (FRebuildLock == 0) {
    // Rows that a sort only moves keep their nodes and what they hold; a
    // reopen, if it comes to that, saves the rows itself first.
    if (FSortMoves.empty()) SaveRowExpanded();
    BeginFreeze();
  }
  ++FRebuildLock;
}

// The lock is lowered only when it is above zero, so an unmatched end cannot push it below zero.
void TVelaDBGrid::AfterRowsRebuild() {
  if (!FBound) return;
  LUMEN_ASSERT(FRebuildLock > 0, "rows rebuilt without a begin");
  if (FRebuildLock > 0 && --FRebuildLock == 0) EndFreeze();
}

// ---- layout

void TVelaDBGrid::BindBands() {
  // The setting must have as many bands as the data source has view nodes, or an error is raised.
  // When any band's view differs, the setting enters design state once, before the first SetView,
  // and from there on every later band is set again too.
  LUMEN_ASSERT(FSetting && FSetting->GetActive(), "binding bands of an inactive setting");
  if (!FDataSource || !FDataSource->GetActive()) return;
  TVelaViewNodes* Nodes = FDataSource->GetViewNodes();
  TVelaDBTableSettings& Bands = FSetting->TableSettings();
  if (Bands.Count() != Nodes->GetCount()) RaiseVelaError("DataSource和GridSetting带区个数不同", -1);
  bool Design = FSetting->InDesignState();
  for (int I = 0; I < Bands.Count(); ++I) {
    if (!Design && Bands.Items(I)->GetView().get() == Nodes->GetItem(I)->GetView().get()) continue;
    if (!Design) {
      FSetting->SetDesignState(true);
      Design = true;
    }
    Bands.Items(I)->SetView(Nodes->GetItem(I)->GetView());
  }
}

void TVelaDBGrid::BuildColumnMap() {
  // Each column setting is told the grid column it would take, which is the number of columns
  // shown so far. With settings 0, 1 and 2 where 1 hides, the map is [0, 2] and setting 2 is
  // evaluated at grid column 1.
  FColumnMap.clear();
  if (!FSetting) return;
  TVelaDBColSettings& Cols = FSetting->ColSettings();
  for (int I = 0; I < Cols.Count(); ++I) {
    Cols.EvaluateVisible(Cols.Items(I), int(FColumnMap.size()));
    if (Cols.Items(I)->IsShown()) FColumnMap.push_back(I);
  }
}

int TVelaDBGrid::GetTitleMergeID(int, int, TVelaDBTitleCell* TitleCell) {
  // A missing title cell merges with nothing, which is id 0.
  return TitleCell ? TitleCell->GetMergeID() : 0;
}

void TVelaDBGrid::UpdateRowCounts() {
  // Without an active data source bound to the row source, only title and filter rows are shown.
  const int Head = GetHeaderRowCount();
  if (!FDataSource || !FDataSource->GetActive() || !FGridDataSource || !FGridDataSource->GetDataSource()) {
    SetMainRowCount(Head);
    SetBottomRowCount(0);
    return;
  }
  const int Nodes = FGridDataSource->GetRowNodes().GetCount();
  if (FSetting->GetTotalRowAtFooter()) {
    int Footer = 0;
    if (TVelaViewNodes* VN = FDataSource->GetViewNodes()) {
      // The footer's total row count is taken from the band of the last view node that has no
      // parent.
      for (int I = VN->GetCount() - 1; I >= 0; --I)
        if (!VN->GetItem(I)->GetParent()) {
          if (I < FSetting->TableSettings().Count()) Footer = FSetting->TableSettings().Items(I)->TotalRowCount();
          break;
        }
    }
    // Only total rows that the build put at the end go to the bottom part.
    int Trailing = 0;
    // Example: with 2 footer total rows and nodes ending record, total, total, Trailing is 2, so
    // the main part has Head + Nodes - 2 rows and the bottom part 2. If only one total row ends
    // the list, only that one moves.
    while (Trailing < Footer && Trailing < Nodes &&
           FGridDataSource->GetRowNodes().GetItem(Nodes - 1 - Trailing)->Kind == grkTotal)
      ++Trailing;
    SetMainRowCount(Head + Nodes - Trailing);
    SetBottomRowCount(Trailing);
  } else {
    SetMainRowCount(Head + Nodes);
    SetBottomRowCount(0);
  }
}

void TVelaDBGrid::UpdateFixedRows() {
  // Fixed rows are the title rows, the filter rows and the setting's fixed edit rows, capped at
  // the row count. With 2 titles, 1 filter and 1 fixed edit row that is 4 fixed rows. With
  // ShowFixedRow only the filter and fixed edit rows, 2 here, can be edited; otherwise all 4 can.
  const int Titles = FSetting->TitleRows().Count();
  const int Filters = FSetting->FilterRows().Count();
  const int Fixed = std::min(RowCount(), Titles + Filters + int(FSetting->GetFixedEditRows()));
  SetFixedEditRows(0);
  SetFixedRows(Fixed);
  if (FSetting->GetShowFixedRow())
    SetFixedEditRows(std::min(Fixed, Filters + int(FSetting->GetFixedEditRows())));
  else
    SetFixedEditRows(Fixed);
}

void TVelaDBGrid::ApplyTitleRowHeights() {
  // Title and filter row heights come from the setting; rows past the row count are skipped.
  for (int I = 0; I < FSetting->TitleRows().Count() && I < RowCount(); ++I)
    SetRowHeightDirect(I, FSetting->TitleRows().Items(I)->GetRowHeight());
  const int T = FSetting->TitleRows().Count();
  for (int I = 0; I < FSetting->FilterRows().Count() && T + I < RowCount(); ++I)
    SetRowHeightDirect(T + I, FSetting->FilterRows().Items(I)->GetRowHeight());
}

void TVelaDBGrid::ApplySettingOptions() {
  TVelaDBGridSetting* S = FSetting;
  // A tree is shown only when the setting asks for one and an active data source really has a tree
  // structure.
  bool Tree = S->GetShowAsTree();
  if (Tree && FDataSource && FDataSource->GetActive()) Tree = FDataSource->HasTreeStructure();
  SetTreeGrid(Tree);
  TGridOptions O = Options();
  auto Set = [&](TGridOption Opt, bool On) {
    if (On)
      O.Include(Opt);
    else
      O.Exclude(Opt);
  };
  Set(goEditing, S->GetEditing());
  Set(goVertLine, S->GetVertLine());
  Set(goHorzLine, S->GetHorzLine());
  Set(goRowSizing, S->GetRowSizing());
  Set(goColSizing, S->GetColSizing());
  Set(goColMoving, S->GetColMoving());
  Set(goAlwaysShowEditor, S->GetAlwaysShowEditor());
  Set(goRangeSelect, S->GetRangeSelect());
  Set(goMultiSelection, S->GetMultiSelection());
  Set(goAutoThemeAdapt, S->GetAutoThemeAdapt());
  Set(goRangeFilling, S->GetCellFilling());
  Set(goFixedCellEvent, S->GetFixedCellEvent());
  // Free width adjusting needs column sizing and either a top part or no shown fixed row.
  Set(goAdjustLiberty, S->GetColSizing() && (TopPart() || !S->GetShowFixedRow()));
  SetOptions(O);
  uint8_t Extra = ExtraOptions();
  auto SetExtra = [&](uint8_t Opt, bool On) { Extra = On ? uint8_t(Extra | Opt) : uint8_t(Extra & ~Opt); };
  SetExtra(geoRowHeaderSelect, S->GetAllowSelectRow());
  // Title clicks sort when sorting is allowed, so they must not select.
  SetExtra(geoColHeaderSelect, S->GetAllowSelectCol() && !S->GetAllowSort());
  SetExtra(geoCornerSelectAll, S->GetAllowSelectAll());
  SetExtra(geoHideEditorOnExit, S->GetHideEditOnExit());
  SetExtra(geoEnterMovesNext, S->GetReturnKeyAsTab());
  SetExtraOptions(Extra);
  SetBorderStyle(S->GetBorderStyle() ? bsSingle : bsNone);
  SetFlat(!S->GetAllow3DStyle());
  SelectionTint = S->GetUseBlendColor();
  SetCellHorzMargin(S->GetLeftMargin());
  SetCellVertMargin(S->GetTopMargin());
  SetGridLineWidth(S->GetGridLineWidth());
  // System colours of the setting stay symbolic here and are resolved
  // through the palette at painting time.
  GridLineColor = S->GetGridLineColor();
  Color = S->GetGridColor();
  BoundLineColor = S->GetBoundLineColor();
  // Fixed columns are the fixed column settings plus the fixed edit columns, leaving at least one
  // scrolling column: with 5 columns a request for 6 becomes 4, and with a single column it
  // becomes 0.
  int Fixed = int(S->ColSettings().FixedCount()) + int(S->GetFixedEditCols());
  if (Fixed >= ColCount()) Fixed = ColCount() < 2 ? 0 : ColCount() - 1;
  SetFixedEditCols(0);
  SetFixedCols(Fixed);
  SetFixedEditCols(std::min<int>(Fixed, S->GetFixedEditCols()));
}

// Cancels the editor and may bind the row source again, then sets row counts, fixed rows and
// heights. Record rows take their band's default height, and header and total rows take their own
// height when their flag is set, or 0, which hides them. Cell triggers are made and expanded
// states restored before the automatic sizing.
void TVelaDBGrid::BuildRows(bool Rebind) {
  CancelEditor();
  if (Rebind && FGridDataSource) FGridDataSource->Bind(FDataSource, FSetting);
  UpdateRowCounts();
  UpdateFixedRows();
  ApplyTitleRowHeights();
  const int Head = GetHeaderRowCount();
  for (int R = Head; R < TotalRowCount(); ++R) {
    TVelaGridRowNode* N = RowNode(R);
    if (!N) continue;
    TVelaDBTableSetting* B = static_cast<TVelaDBGridHandler*>(Handler())->GetTableSetting(R);
    int H = B ? B->GetDefRowHeight() : DefaultRowHeight();
    if (N->Kind == grkHeader && B) H = B->HeaderRows(N->ExpandIndex)->GetFlag() ? B->HeaderRows(N->ExpandIndex)->GetRowHeight() : 0;
    if (N->Kind == grkTotal && B) H = B->TotalRows(N->ExpandIndex)->GetFlag() ? B->TotalRows(N->ExpandIndex)->GetRowHeight() : 0;
    SetRowHeightDirect(R, H);
  }
  CreateColTriggers();
  // Restoring can set remembered user heights over the defaults set just above.
  RestoreRowExpanded();
  // The row objects are dropped so that AutoSize makes them again, with triggers for the rows now
  // on screen.
  FGridRows.clear();
  const bool Loaded = FSettingLoaded, Bound = FBound;
  FSettingLoaded = FBound = true;  // sizing reads cells as an open grid does
  // Puts both flags back on every way out, including a throw from AutoSize.
  struct TBack {
    TVelaDBGrid& G;
    bool L, B;
    ~TBack() {
      G.FSettingLoaded = L;
      G.FBound = B;
    }
  } Back{*this, Loaded, Bound};
  AutoSize(-1);
}

void TVelaDBGrid::AdjustColWidths(int ACol) {
  // Does nothing unless each grid column has exactly one mapped setting. Fit columns enter with
  // their display width and the others with their stored width. FitColWidths then changes the grid
  // widths, the fit columns' new widths are written back to their settings, and a non-fit ACol
  // records its new width as its display width.
  if (!FSetting || FColumnMap.empty() || int(FColumnMap.size()) != ColCount()) return;
  std::vector<int> Widths, Fit;
  for (size_t C = 0; C < FColumnMap.size(); ++C) {
    TVelaDBColSetting* S = FSetting->ColSettings().Items(FColumnMap[C]);
    if (S->GetAutoWrapType() == cstFitColWidth) {
      Fit.push_back(int(C));
      Widths.push_back(S->GetDisplayWidth());
    } else {
      Widths.push_back(S->GetWidth());
    }
  }
  const bool Locked = FColWidthsLocked;
  // The widths FitColWidths sets are not a user's, so DoColWidthsChanged must ignore them.
  FColWidthsLocked = true;
  FitColWidths(Widths, Fit);
  FColWidthsLocked = Locked;
  for (int C : Fit) FSetting->ColSettings().Items(FColumnMap[size_t(C)])->SetWidth(GetColWidth(C));
  if (ACol >= 0 && ACol < int(FColumnMap.size()) &&
      FSetting->ColSettings().Items(FColumnMap[size_t(ACol)])->GetAutoWrapType() != cstFitColWidth)
    FSetting->ColSettings().Items(FColumnMap[size_t(ACol)])->SetDisplayWidth(GetColWidth(ACol));
}

void TVelaDBGrid::ReloadSetting() {
  // Only a closed grid whose setting has a persistent value is reloaded. It shows the setting's
  // columns, options, fixed rows and title heights without any data rows.
  if (FActive || !FSetting || FSetting->GetPersistentValue().empty()) return;
  FSetting->SetActive(true);
  BuildColumnMap();
  FColWidthsLocked = true;
  SetColCount(std::max<int>(1, int(FColumnMap.size())));
  for (size_t C = 0; C < FColumnMap.size(); ++C)
    SetColWidth(int(C), FSetting->ColSettings().Items(FColumnMap[C])->GetWidth());
  FColWidthsLocked = false;
  UpdateRowCounts();
  ApplySettingOptions();
  UpdateFixedRows();
  ApplyTitleRowHeights();
  FSettingLoaded = true;
  AdjustColWidths(-1);
}

// ---- rows

int TVelaDBGrid::GetOrderNo(int ARow) {
  // Counts numbered nodes of the row's level back to the first shallower node. Example: levels [0
  // numbered, 1, 0 numbered, 0 numbered]; node 3 counts nodes 2 and 0 and the 1 it starts with,
  // giving 3.
  TVelaGridRowNode* N = RowNode(ARow);
  LUMEN_ASSERT(N != nullptr, "order number outside the rows");
  if (!N) return 0;
  const int Head = GetHeaderRowCount();
  int No = 1;
  for (int I = ARow - Head - 1; I >= 0; --I) {
    TVelaGridRowNode* P = FGridDataSource->GetRowNodes().GetItem(I);
    if (P->Level < N->Level) break;
    if (P->Level == N->Level && P->Numbered) ++No;
  }
  return No;
}

// Runs once per save and restore pair, guarded by FExpandedSaved, and not at all while the data
// source's observers are locked. Only rows that differ from the defaults are remembered, that is,
// collapsed rows and rows with a user height, keyed by record pointer. The entry also holds the
// record reference.
void TVelaDBGrid::SaveRowExpanded() {
  if (FExpandedSaved || !FGridDataSource) return;
  FExpandedMemory.clear();
  TVelaGridRowNodes& Nodes = FGridDataSource->GetRowNodes();
  TVelaDBDataSource* Bound = FGridDataSource->GetDataSource();
  if (Nodes.GetCount() > 0 && Bound && !Bound->GetDataSource()->IsObserverLocked()) {
    const int Head = GetHeaderRowCount();
    for (int I = 0; I < Nodes.GetCount() && Head + I < TotalRowCount(); ++I) {
      TVelaGridRowNode* N = Nodes.GetItem(I);
      if (N->Kind != grkRecord || !N->Record) continue;
      // In a grid that is not a tree every row counts as expanded.
      const bool Expanded = !TreeGrid() || GetRowExpanded(Head + I);
      if (!Expanded || N->Height != TVelaGridRowNode::NoHeight)
        FExpandedMemory[N->Record.get()] = {N->Record, uint32_t(N->Height) | (Expanded ? 0u : 0x10000u)};
      if (OnSaveRowExpanded) OnSaveRowExpanded(this, N->Record, Expanded);
    }
  }
  FExpandedSaved = true;
}

void TVelaDBGrid::RestoreRowExpanded() {
  // FRestoring stops RowHeightChanged from treating restored heights as a user's, and stops sizing
  // after each expansion.
  TVelaBusyFlag Busy(FRestoring);
  if (FGridDataSource) {
    TVelaGridRowNodes& Nodes = FGridDataSource->GetRowNodes();
    const int Head = GetHeaderRowCount();
    for (int I = 0; I < Nodes.GetCount() && Head + I < TotalRowCount(); ++I) {
      TVelaGridRowNode* N = Nodes.GetItem(I);
      bool Expanded = true;
      if (N->Kind == grkRecord && N->Record) {
        auto It = FExpandedMemory.find(N->Record.get());
        if (It != FExpandedMemory.end()) {
          Expanded = (It->second.second & 0x10000u) == 0;
          N->Height = uint16_t(It->second.second & 0xFFFFu);
          if (N->Height != TVelaGridRowNode::NoHeight) SetRowHeightDirect(Head + I, N->Height);
        }
        // The handler sees the remembered state and may change it before it is applied.
        if (OnLoadRowExpanded) OnLoadRowExpanded(this, N->Record, Expanded);
      }
      if (TreeGrid() && GetRowExpanded(Head + I) != Expanded) SetRowExpandedCore(Head + I, Expanded);
    }
  }
  // The memory is emptied, so the next save starts fresh.
  FExpandedMemory.clear();
  FExpandedSaved = false;
}

bool TVelaDBGrid::ReorderSortedRows() {
  // The moves are taken out first, so they are dropped whether or not the re-map succeeds. A false
  // result makes the caller reopen the grid.
  const std::vector<uint32_t> Moves = std::move(FSortMoves);
  FSortMoves.clear();
  // Row-expanded handlers are told of every row a reopen saves and
  // restores; such a grid reopens.
  if (Moves.empty() || !FActive || !FBound || !FGridDataSource || !FGridDataSource->GetDataSource() || TreeGrid() ||
      OnSaveRowExpanded || OnLoadRowExpanded || FSetting->TableSettings().Count() == 0)
    return false;
  std::vector<uint16_t> Heights;
  // The row source rearranges its record rows and returns each row's user height, or NoHeight.
  if (!FGridDataSource->ReorderRecordRows(Moves, Heights)) return false;
  // What a reopen redoes for rows that only changed places: the editor
  // closed, heights back to the band's (the user's follow their records),
  // row triggers and automatic sizes for what is now on screen, the cursor
  // on its record.
  FExpandedMemory.clear();
  FExpandedSaved = false;
  CancelEditor();
  const TGridCoord OldCell{Col(), Row()};
  const int Head = GetHeaderRowCount();
  // SortRows leaves moves only when every row is a record of the first band, so that band's
  // default height fits every row.
  const int Default = FSetting->TableSettings().Items(0)->GetDefRowHeight();
  for (int I = 0; I < int(Heights.size()) && Head + I < TotalRowCount(); ++I) {
    const uint16_t H = Heights[size_t(I)];
    SetRowHeightDirect(Head + I, H != TVelaGridRowNode::NoHeight ? H : Default);
  }
  // Row objects and their triggers follow row numbers, which have all changed, so AutoSize makes
  // them again.
  FGridRows.clear();
  AutoSize(-1);
  SyncCursor();
  TLumenCustomFilterGrid::DoMoveCurrent(OldCell, mrProgram);
  NotifyActions(VELADB_ACTIVATED);
  viewport()->update();
  return true;
}

void TVelaDBGrid::ExpandAncestors(int ARow) {
  // ParentRow is a node index; adding Head gives the parent's grid row, and the loop climbs until
  // a node has no parent.
  const int Head = GetHeaderRowCount();
  TVelaGridRowNode* N = RowNode(ARow);
  while (N && N->ParentRow >= 0) {
    const int P = Head + N->ParentRow;
    if (TreeGrid() && !GetRowExpanded(P)) SetRowExpanded(P, true);
    N = RowNode(P);
  }
}

void TVelaDBGrid::SyncCursor() {
  // Nothing is done during an update, while a posted refresh leaves the nodes out of date, or
  // while the grid itself moves the cursor: DoMoveCurrent sets FMovingCurrent, which stops the two
  // from calling each other.
  if (FUpdateLevel > 0 || FRefreshPosted || FMovingCurrent || !FGridDataSource || !FDataSource) return;
  if (!FGridDataSource->GetDataSource()) return;
  const int R = FDataSource->GetCurrentRow();
  if (R < 0) return;
  TVelaBusyFlag Busy(FMovingCurrent);
  TVelaGridRowNodes& Nodes = FGridDataSource->GetRowNodes();
  // The search starts at node index R, on the basis that a record's node index is never below its
  // data-source row, because header and total nodes only add rows in front of it.
  for (int I = std::min(R, Nodes.GetCount()); I < Nodes.GetCount(); ++I) {
    TVelaGridRowNode* N = Nodes.GetItem(I);
    if (N->Kind == grkRecord && static_cast<TVelaRecordRowNode*>(N)->DataSourceRow == R) {
      const int GridRow = GetHeaderRowCount() + I;
      ExpandAncestors(GridRow);
      // Footer rows past the main part are never made current here.
      if (GridRow < MainRowCount() && GridRow != Row()) SetRow(GridRow);
      return;
    }
  }
}

void TVelaDBGrid::GetCurrentView(Ref<IVelaView>& View) {
  TVelaGridRowNode* N = RowNode(Row());
  View = N && N->ViewNode ? N->ViewNode->GetView() : nullptr;
}

void TVelaDBGrid::CellChanged(int ACol, int ARow) {
  // When the cell is the one being edited, the editor's text is read again so it shows the new
  // value.
  InvalidateCell(ACol, ARow);
  if (ACol == Col() && ARow == Row() && EditorMode() && InplaceCol() == ACol && InplaceRow() == ARow)
    SetEditorText(GetEditText(ACol, ARow));
  if (!FSetting || ACol < 0 || ACol >= int(FColumnMap.size())) return;
  // The column's wrap type decides whether a change resizes the row height, the column width or
  // nothing.
  switch (FSetting->ColSettings().Items(FColumnMap[size_t(ACol)])->GetAutoWrapType()) {
    case cstSuitRowHeight: AutoRowHeights(ARow); break;
    case cstSuitColWidth: AutoColWidths(ACol); break;
    default: break;
  }
}

void TVelaDBGrid::DoRowHeightsChanged(int32_t ARow) {
  // A height changed by the user is stored where it belongs: title and filter heights in the
  // setting, data row heights in the row node, clamped to 0..0xFFFE for its 16-bit field.
  if (ReadyAndBound() && FSetting && ARow >= 0 && ARow < MainRowCount()) {
    // A filter cell being edited resizes its row itself; that is no
    // height of the user's.
    if (Handler()->IsFilterRow(Col(), Row())) return;
    const int Titles = FSetting->TitleRows().Count();
    const int H = GetRowHeight(ARow);
    if (Handler()->IsTitleRow(Col(), ARow))
      FSetting->TitleRows().Items(ARow)->SetRowHeight(H);
    else if (Handler()->IsFilterRow(Col(), ARow))
      FSetting->FilterRows().Items(ARow - Titles)->SetRowHeight(H);
    else if (TVelaGridRowNode* N = RowNode(ARow))
      N->Height = uint16_t(std::clamp(H, 0, 0xFFFE));
    try {
      AutoRowHeights(ARow);
    } catch (const Exception&) {
      // The height stays as the user made it when its text cannot be
      // measured.
    }
  }
  TVelaDBCustomGrid::DoRowHeightsChanged(ARow);
}

void TVelaDBGrid::RowHeightChanged(int32_t ARow, int32_t AHeight) {
  // While RestoreRowExpanded sets heights the nodes already hold them, so they are not written
  // back.
  TVelaDBCustomGrid::RowHeightChanged(ARow, AHeight);
  if (FRestoring) return;
  if (TVelaGridRowNode* N = RowNode(ARow)) N->Height = uint16_t(std::clamp(AHeight, 0, 0xFFFE));
}

// ---- cell answers

void TVelaDBGrid::GetCellText(int ACol, std::string& Text, int ARow) {
  // A filter cell shows the condition of its column from the filter data source, or nothing when
  // there is no filter.
  if (Handler()->IsFilterRow(ACol, ARow)) {
    Text = FFilterDataSource ? FFilterDataSource->GetConditionText(ACol) : std::string();
    return;
  }
  TVelaDBCustomGrid::GetCellText(ACol, Text, ARow);
}

// Format attributes come first, then one of three branches. Filter cells get no margins, the right
// and bottom lines of the last title cell, and vertical alignment 3. Title cells get merge ids and
// sort arrows. Data rows get expand-row types and merge ids, or row merge ids and rule attributes.
// Unbound data rows return before the base class is asked.
void TVelaDBGrid::DoQueryCellAttribute(int ACol, TCellAttrInfo& Attrs, TCellAttributes Mask, int ARow) {
  TVelaDBCustomGridHandler* H = Handler();
  InitCellAttrInfo(Attrs);
  if (const TVelaDBCellFormat* F = H->GetCellFormat(ACol, ARow)) ApplyCellFormat(*F, Mask, Attrs);
  const int Titles = FSetting ? FSetting->TitleRows().Count() : 0;
  TVelaDBColSetting* C = H->GetColSetting(ACol);
  if (H->IsFilterRow(ACol, ARow) && C) {
    const int Col = C->IndexOf();
    Attrs.LeftMargin = Attrs.RightMargin = Attrs.TopMargin = Attrs.BottomMargin = 0;
    Attrs.HorzMargin = Attrs.VertMargin = 0;
    const TVelaDBCellFormat* Last =
        Titles > 0 ? &FSetting->TitleRows().Items(Titles - 1)->Cells(Col)->GetCellFormat() : nullptr;
    if (Last) {
      Attrs.RightLine = Last->GetRightLineWidth();
      Attrs.BottomLine = Last->GetBottomLineWidth();
    }
    Attrs.VertAlign = 3;
    // A fixed column's filter cell takes the background of the last title cell above it.
    if (ACol < FixedCols()) {
      Attrs.BackColor = Last ? Last->GetBackColor() : H->GetCellFormat(ACol, ARow)->GetBackColor();
      if (Titles > 0) {
        // The fixed column's title and filter cells draw as one; the
        // setting itself is left as it is.
        const int Id = FSetting->TitleRows().Items(Titles - 1)->Cells(Col)->GetMergeID();
        // An id below 1 becomes INT_MAX, the same value the title branch gives that column's title
        // cells, so both merge.
        Attrs.MergeID = Id < 1 ? INT_MAX : Id;
      }
    } else if (FSetting->TableSettings().Count() > 0) {
      Attrs.BackColor = FSetting->TableSettings().Items(0)->FieldSettings().Items(Col)->GetCellFormat().GetBackColor();
    }
  } else if (H->IsTitleRow(ACol, ARow)) {
    if (Mask.Contains(caMergeID)) {
      TVelaDBTitleCell* Cell = H->GetTitleCell(ACol, ARow);
      int Id = GetTitleMergeID(ACol, ARow, Cell);
      // A fixed column whose last title cell merges with its filter cells
      // merges over all its title cells.
      if (ACol < FixedCols() && FSetting->FilterRows().Count() > 0 && C &&
          FSetting->TitleRows().Items(Titles - 1)->Cells(C->IndexOf())->GetMergeID() < 1 && Id < 1)
        Id = INT_MAX;
      Attrs.MergeID = Id;
    }
    // The last title row loses its bottom line when filter rows follow; DrawCell runs the title
    // into the filter row below.
    if (FSetting->FilterRows().Count() > 0 && ARow == Titles - 1) Attrs.BottomLine = 0;
    // Arrows are only asked for when sorting is allowed, on title rows above the editable fixed
    // rows.
    if (Mask.Contains(caImageIndex) && FSetting->GetAllowSort() && ARow < FixedRows() - FixedEditRows() && C &&
        FSetting->TableSettings().Count() > 0) {
      TVelaDBFieldSetting* FS = FSetting->TableSettings().Items(0)->FieldSettings().Items(C->IndexOf());
      const TVelaSortState St = SortStateOf(FS);
      // Position 0 marks the primary sort key; other keys show no arrow.
      bool Show = St.Position == 0;
      if (Show && Titles > 1) {
        // A title group merged across columns shows no arrow; one merged
        // down the column, or a cell of its own, does.
        auto Merge = [&](int Col, int Row) {
          TVelaDBTitleCell* Cell = Handler()->GetTitleCell(Col, Row);
          return Cell ? GetTitleMergeID(Col, Row, Cell) : 0;
        };
        const int Id = Merge(ACol, ARow);
        const bool Vertical = Id != 0 && ((ARow > 0 && Merge(ACol, ARow - 1) == Id) ||
                                          (ARow + 1 < Titles && Merge(ACol, ARow + 1) == Id));
        // Example: id 5 in columns 2 and 3 of one row is a horizontal merge, so it shows no arrow;
        // if the row above also has id 5 the merge runs down the column, and the arrow shows.
        Show = Vertical || Id == 0 || (Merge(ACol - 1, ARow) != Id && Merge(ACol + 1, ARow) != Id);
      }
      if (Show) {
        const bool Default = Images() == FDefaultImages.get();
        // The default list holds the up arrow at 0 and the down arrow at 1; any other list uses
        // the setting's image indexes.
        Attrs.ImageIndex = St.Ascending ? (Default ? 0 : FSetting->GetAscImageIndex())
                                        : (Default ? 1 : FSetting->GetDescImageIndex());
        Attrs.ImageLayout = 1;
      }
    }
  } else if (FBound) {
    TVelaGridRowNode* N = RowNode(ARow);
    if (N && N->Kind != grkRecord) {
      TVelaDBExpandRowFieldSetting* E =
          N->Kind == grkHeader ? H->GetHeaderFieldSetting(ACol, ARow) : H->GetTotalFieldSetting(ACol, ARow);
      if (E && Mask.Contains(caDataType)) {
        // The expand cell's result type decides how the cell shows: types 10 and 11 as numbers, 12
        // and 14 as text, 13 as a check box.
        switch (E->GetResultDataType()) {
          case 10: case 11: Attrs.DataType = cdtNumber; break;
          case 12: case 14: Attrs.DataType = cdtText; break;
          case 13: Attrs.DataType = cdtCheckBox; break;
          default: break;
        }
      }
      if (E && Mask.Contains(caMergeID)) Attrs.MergeID = E->GetMergeID();
    } else if (N) {
      TVelaDBCustomFieldSetting* FS = H->GetFieldSetting(ACol, ARow);
      if (FS && Mask.Contains(caMergeID) && FS->GetMergeID() != 0) {
        // Equal ids merge within a row and never across rows: neighbouring
        // rows differ in the low bit. Any id keeps a code of its own.
        const int64_t Code = int64_t(FS->GetMergeID()) * 2 + (ARow & 1);
        Attrs.MergeID = (Code > INT_MAX || Code < INT_MIN + 1) ? FS->GetMergeID() : int(Code);
      }
      GetCellRuleAttrs(ACol, Attrs, Mask, ARow);
    }
  } else {
    return;
  }
  TVelaDBCustomGrid::DoQueryCellAttribute(ACol, Attrs, Mask, ARow);
}

// ---- painting

namespace {

// Turns edge coordinates into a QRect of width Right-Left and height Bottom-Top.
QRect PixelRect(int Left, int Top, int Right, int Bottom) { return QRect(Left, Top, Right - Left, Bottom - Top); }

}  // namespace

void TVelaDBGrid::DrawCell(int32_t ACol, int32_t ARow, const TRect& ARect, TGridDrawState AState) {
  TVelaDBCustomGridHandler* H = Handler();
  // Default drawing takes over unless the grid is open, bound and loaded, draws on its own canvas,
  // and the column has a setting.
  if (!FBound || !FSettingLoaded || !FSetting || !FCanvas || !DefaultDrawing || !H->GetColSetting(ACol)) {
    TVelaDBCustomGrid::DrawCell(ACol, ARow, ARect, AState);
    return;
  }
  QPainter& P = *FCanvas;
  const int G = GridLineWidth();
  const int L = ARect.Left, T = ARect.Top, R = ARect.Right, B = ARect.Bottom;
  // A filter cell is filled with its background first. A fixed column's filter cell is drawn as
  // usual with bound lines on its right and bottom; any other filter cell is drawn inside a
  // 3-pixel inset with the grid lines outside.
  if (H->IsFilterRow(ACol, ARow)) {
    // The filter cell looks like an entry box set into its row.
    TCellAttrInfo A;
    GetCellAttr(ACol, ARow, TCellAttributes{caBackColor, caRightLine, caBottomLine}, A);
    const QColor Back = ToQColor(A.BackColor);
    P.fillRect(PixelRect(L, T, R, B), Back);
    if (ACol < FixedCols()) {
      TVelaDBCustomGrid::DrawCell(ACol, ARow, ARect, AState);
      const int W = std::max(1, G);
      const QColor Bound = ToQColor(BoundLineColor);
      // The bound lines are at least one pixel wide and lie on the grid line area to the right of
      // and below the cell.
      P.fillRect(PixelRect(R + G - W, T, R + G, B + G), Bound);
      P.fillRect(PixelRect(L, B + G - W, R + G, B + G), Bound);
      return;
    }
    // Example: a cell from (0,0) to (80,20) is drawn inside (3,3) to (77,17); a cell too small for
    // the inset gets only its background.
    const TRect Inner{L + 3, T + 3, R - 3, B - 3};
    if (Inner.Right > Inner.Left && Inner.Bottom > Inner.Top) {
      TVelaDBCustomGrid::DrawCell(ACol, ARow, Inner, AState);
      // The lines the inner painting drew along its right and bottom edges
      // go under the background again.
      const int WR = std::max<int>(G, A.RightLine), WB = std::max<int>(G, A.BottomLine);
      P.fillRect(PixelRect(Inner.Right + G - WR, Inner.Top, R, B), Back);
      P.fillRect(PixelRect(Inner.Left, Inner.Bottom + G - WB, R, B), Back);
    }
    // The grid lines to the right of and below the whole cell are drawn again after the inner
    // drawing.
    if (G > 0) {
      const QColor Line = ToQColor(GridLineColor);
      P.fillRect(PixelRect(R, T, R + G, B + G), Line);
      P.fillRect(PixelRect(L, B, R + G, B + G), Line);
    }
    const QColor Bound = ToQColor(BoundLineColor);
    // The cell's own right and bottom lines, in the bound colour, are drawn last over the grid
    // lines.
    if (A.RightLine > 0) P.fillRect(PixelRect(R + G - A.RightLine, T, R + G, B + G), Bound);
    if (A.BottomLine > 0) P.fillRect(PixelRect(L, B + G - A.BottomLine, R + G, B + G), Bound);
    return;
  }
  TVelaDBCustomGrid::DrawCell(ACol, ARow, ARect, AState);
  const int Titles = FSetting->TitleRows().Count();
  if (FSetting->FilterRows().Count() == 0 || ACol < FixedCols() || !H->IsTitleRow(ACol, ARow)) return;
  // A title merged down to the last title row ends there too.
  const int Last = FLayout.CellMerge() && GetMergeID(ACol, ARow) != 0 ? FLayout.MergedBlock(ACol, ARow).Bottom : ARow;
  if (Last != Titles - 1) return;
  const TVelaDBCellFormat* F = H->GetCellFormat(ACol, ARow);
  if (!F) return;
  // The title runs on into the filter row below without a line between.
  const int W = std::max({int(F->GetBottomLineWidth()), G, 1});
  const int Right = R + G - std::max<int>(G, F->GetRightLineWidth());
  P.fillRect(PixelRect(L, B + G - W, Right, B + G), ToQColor(F->GetBackColor()));
}

bool TVelaDBGrid::CanFillCell(int ACol, int ARow) {
  // Filter cells never take part in range filling.
  if (Handler()->IsFilterRow(ACol, ARow)) return false;
  return TVelaDBCustomGrid::CanFillCell(ACol, ARow);
}

void TVelaDBGrid::DoQueryReadOnly(int ACol, bool& ReadOnlyAnswer, int ARow) {
  // Cells outside the grid are read-only; filter cells can always be edited, since they take
  // filter conditions.
  if (ACol < 0 || ARow < 0) {
    ReadOnlyAnswer = true;
    return;
  }
  if (Handler()->IsFilterRow(ACol, ARow)) {
    ReadOnlyAnswer = false;
    return;
  }
  TVelaDBCustomGrid::DoQueryReadOnly(ACol, ReadOnlyAnswer, ARow);
}

void TVelaDBGrid::DoQueryEditorMode(int ACol, char16_t AChar, bool& CanShow, int ARow) {
  if (Handler()->IsFilterRow(ACol, ARow)) {
    // The editor opens in a filter cell only when a filter data source exists and that column can
    // be filtered.
    CanShow = FFilterDataSource && FFilterDataSource->IsFilterable(ACol);
    return;
  }
  TVelaDBCustomGrid::DoQueryEditorMode(ACol, AChar, CanShow, ARow);
}

void TVelaDBGrid::DoQueryRowLevel(int32_t ARow, uint8_t& ALevel) {
  // While rows are being rebuilt the nodes are being replaced, so the answer is left as the caller
  // gave it.
  if (FRebuildLock > 0) return;
  TVelaGridRowNode* N = RowNode(ARow);
  ALevel = N ? N->TreeDepth : 0;
  TVelaDBCustomGrid::DoQueryRowLevel(ARow, ALevel);
  if (QueryRowLevelList.GetCount() > 0) QueryRowLevelList.Fire(this, ARow, ALevel);
}

void TVelaDBGrid::DoQueryRowParent(int32_t ARow, int32_t& AParentRow, bool& AHandled) {
  if (FRebuildLock > 0) return;
  TVelaGridRowNode* N = RowNode(ARow);
  // The node's parent index becomes a grid row by adding the title and filter rows.
  AParentRow = N && N->ParentRow >= 0 ? N->ParentRow + GetHeaderRowCount() : -1;
  // The answer is final only when no row-level handlers are registered.
  AHandled = QueryRowLevelList.GetCount() == 0;
  TVelaDBCustomGrid::DoQueryRowParent(ARow, AParentRow, AHandled);
}

void TVelaDBGrid::DoQueryRowHasNextSibling(int32_t ARow, bool& AHasNext, bool& AHandled) {
  if (FRebuildLock > 0) return;
  TVelaGridRowNode* N = RowNode(ARow);
  AHasNext = N && N->HasNextSibling;
  AHandled = !OnQueryRowLevel;
  TVelaDBCustomGrid::DoQueryRowHasNextSibling(ARow, AHasNext, AHandled);
}

bool TVelaDBGrid::CanMoveCurrent(TGridCoord AOld, TGridCoord ANew, TMoveReason AReason) {
  // A change of row first asks the data source whether it may leave the current record for the new
  // row's record, which is null for rows that are not records. An exception counts as a refusal.
  if (ReadyAndBound() && AOld.Y != ANew.Y && !FMovingCurrent && FDataSource) {
    try {
      if (!FDataSource->CanChangeRecord(Handler()->GetRowRecord(ANew.X, ANew.Y))) return false;
    } catch (const Exception&) {
      return false;
    }
  }
  if (!TVelaDBCustomGrid::CanMoveCurrent(AOld, ANew, AReason)) return false;
  // Rows the move is about to bring on screen take their heights first, so
  // that scrolling to the new row counts with them.
  if (ReadyAndBound() && ANew.Y > AOld.Y) {
    try {
      FitRowsUpTo(ANew.Y);
    } catch (const Exception&) {
      // A row that cannot be measured keeps its height; the move goes on.
    }
  }
  return true;
}

void TVelaDBGrid::DoMoveCurrent(TGridCoord AOld, TMoveReason AReason) {
  // After a change of row made by someone other than the grid, the options follow the kind of row
  // and the data source's current row follows the grid. Title and filter rows turn off range
  // filling and Enter moving to the next cell, while data rows turn on whichever of them the
  // setting asks for.
  if (ReadyAndBound() && AOld.Y != Row() && !FMovingCurrent && FDataSource) {
    TVelaBusyFlag Busy(FMovingCurrent);
    TGridOptions O = Options();
    const bool Fixed = Handler()->IsTitleRow(Col(), Row()) || Handler()->IsFilterRow(Col(), Row());
    if (Fixed) {
      O.Exclude(goRangeFilling);
      SetExtraOptions(uint8_t(ExtraOptions() & ~geoEnterMovesNext));
    } else if (FSetting->GetCellFilling()) {
      O.Include(goRangeFilling);
    } else if (FSetting->GetReturnKeyAsTab()) {
      SetExtraOptions(uint8_t(ExtraOptions() | geoEnterMovesNext));
    }
    SetOptions(O);
    TVelaGridRowNode* N = RowNode(Row());
    try {
      // Rows that are not records make the data source's current row -1; a failure there does not
      // stop the move.
      FDataSource->SetCurrentRow(N && N->Kind == grkRecord ? static_cast<TVelaRecordRowNode*>(N)->DataSourceRow : -1);
    } catch (const Exception&) {
    }
  }
  TVelaDBCustomGrid::DoMoveCurrent(AOld, AReason);
  // Actions are told after each move so their enabled states follow the current cell.
  NotifyActions(VELADB_ACTIVATED);
}

void TVelaDBGrid::SelectionChanged(TGridSelection* ASelection, TSelectoinNotification AAction) {
  TVelaDBCustomGrid::SelectionChanged(ASelection, AAction);
  NotifyActions(VELADB_ACTIVATED);
}

void TVelaDBGrid::FlushRefresh() {
  // Runs a pending posted refresh at once, so callers see the rows it would bring.
  if (!FRefreshPosted) return;
  FRefreshPosted = false;
  Refresh(false, false);
}

namespace {

// Set from outside; while it is null no row-append action is found.
const QMetaObject* GRowAppendActionClass = nullptr;

}  // namespace

void SetVelaRowAppendActionClass(const QMetaObject* Class) { GRowAppendActionClass = Class; }
const QMetaObject* VelaRowAppendActionClass() { return GRowAppendActionClass; }

TVelaAction* TVelaDBGrid::EnabledRowAppendAction() {
  // The search climbs from the grid through its parents, and in each one takes the first child
  // action of the registered class that works on the grid's data source.
  if (!FActive || !GRowAppendActionClass || !FDataSource) return nullptr;
  // The nearest one: the grid's own, then its owner's, and so on up.
  TVelaAction* Append = nullptr;
  for (QObject* Owner = this; Owner && !Append; Owner = Owner->parent())
    for (QObject* Child : Owner->children()) {
      auto* A = qobject_cast<TVelaAction*>(Child);
      if (A && A->metaObject()->inherits(GRowAppendActionClass) && A->GetDataSource() == FDataSource) {
        Append = A;
        break;
      }
    }
  if (!Append) return nullptr;
  // The action's state is brought up to date before its enabled flag is read.
  Append->UpdateState();
  return Append->isEnabled() ? Append : nullptr;
}

bool TVelaDBGrid::CanAppendRows() { return EnabledRowAppendAction() != nullptr; }

void TVelaDBGrid::AppendRows(int Count) {
  if (Count <= 0) return;
  TVelaAction* Append = EnabledRowAppendAction();
  if (!Append) return;
  const int C = Col(), R = Row();
  // The action runs once per row asked for; a Count of 0 or below does nothing.
  for (int I = 0; I < Count; ++I) Append->Execute();
  // The rows the action added come in through the posted refresh.
  FlushRefresh();
  // The cursor goes back to where it was, when that cell is still inside the grid.
  if (C >= 0 && C < ColCount() && R >= 0 && R < RowCount()) GoToCell(C, R);
}

bool TVelaDBGrid::RunClipboardAction(uint16_t Key) {
  std::unique_ptr<TVelaGridOperatorAction> A;
  // Only C, X and V start an action; any other key returns false with nothing done.
  if (Key == 'C')
    A = std::make_unique<TVelaGridCopyAction>(this);
  else if (Key == 'X')
    A = std::make_unique<TVelaGridCutAction>(this);
  else if (Key == 'V')
    A = std::make_unique<TVelaGridPasteAction>(this);
  if (!A) return false;
  // The action works through the grid's clipboard engine.
  A->Engine = ClipboardEngine;
  A->SetGrid(this);
  // A paste lets pasted details join the master current in the form.
  std::unique_ptr<TVelaDBGridPasteHelper> Helper;
  if (Key == 'V') {
    Helper = std::make_unique<TVelaDBGridPasteHelper>(this);
    Helper->Attach(static_cast<TVelaGridPasteAction*>(A.get()));
  }
  // The paste helper lives until the function returns, so it stays attached while the paste runs.
  A->Execute();
  return true;
}

// ---- setting client

void TVelaDBGrid::RefreshColumns(const std::vector<int>& Columns) {
  // Each column setting is evaluated at the grid column it would take, which is the number of
  // mapped columns before it: with map [0,2,5], setting 3 is at grid column 2. Out-of-range
  // indexes are skipped, and a refresh is posted only when some column changed between shown and
  // hidden.
  if (!FSetting) return;
  bool Changed = false;
  for (int C : Columns) {
    if (C < 0 || C >= FSetting->ColSettings().Count()) continue;
    TVelaDBColSetting* Col = FSetting->ColSettings().Items(C);
    const bool Was = Col->IsShown();
    int GridCol = 0;
    for (int M : FColumnMap) {
      if (M >= C) break;
      ++GridCol;
    }
    FSetting->ColSettings().EvaluateVisible(Col, GridCol);
    Changed = Changed || Was != Col->IsShown();
  }
  if (Changed && FBound) PostRefresh();
}

void TVelaDBGrid::RefreshFieldSetting(TVelaDBFieldSetting* FieldSetting) {
  // Every row of each grid column showing the field setting's column is redrawn.
  if (!FieldSetting) return;
  const int C = FieldSetting->GetColIndex();
  for (size_t I = 0; I < FColumnMap.size(); ++I)
    if (FColumnMap[I] == C)
      for (int R = 0; R < RowCount(); ++R) InvalidateCell(int(I), R);
}

void TVelaDBGrid::RefreshTitleCell(TVelaDBTitleCell* Cell) {
  // Redraws the cell at the title cell's row, in each grid column mapped to the title cell's
  // column; a cell whose row is not among the title rows redraws nothing.
  if (!Cell || !FSetting) return;
  const int R = FSetting->TitleRows().IndexOf(Cell->GetOwner());
  const int C = Cell->GetOwner()->IndexOf(Cell);
  for (size_t I = 0; I < FColumnMap.size(); ++I)
    if (FColumnMap[I] == C && R >= 0) InvalidateCell(int(I), R);
}

// ---------------------------------------------------------------------------
// Sorting

std::vector<TVelaSortFieldName> ParseSortFieldNames(const std::string& Text) {
  // Splits ';'-separated names, each optionally followed by Asc or Desc in any case. Example: "A;
  // B desc;" gives A with the default direction and B descending; the trailing empty piece is
  // dropped, but an empty piece between two semicolons stays as an empty name. Any other word
  // raises an error that quotes the whole text.
  std::vector<TVelaSortFieldName> Out;
  const std::string All = Trim(Text);
  if (All.empty()) return Out;
  std::vector<std::string> Pieces;
  size_t Start = 0;
  for (;;) {
    const size_t Semi = All.find(';', Start);
    Pieces.push_back(Trim(All.substr(Start, Semi == std::string::npos ? std::string::npos : Semi - Start)));
    if (Semi == std::string::npos) break;
    Start = Semi + 1;
  }
  if (!Pieces.empty() && Pieces.back().empty()) Pieces.pop_back();
  for (const std::string& P : Pieces) {
    const size_t Blank = P.find_first_of(" \t");
    TVelaSortFieldName N;
    if (Blank == std::string::npos) {
      N.Name = P;
    } else {
      N.Name = P.substr(0, Blank);
      const std::string Word = Trim(P.substr(Blank));
      if (SameText(Word, "Desc"))
        N.Ascending = false;
      else if (!SameText(Word, "Asc"))
        RaiseVelaErrorFmt(-1, "非法排序字段名[%s]", All.c_str());
    }
    Out.push_back(N);
  }
  return Out;
}

TVelaSortState TVelaDBGrid::SortStateOf(const TVelaDBCustomFieldSetting* FieldSetting) const {
  // A field setting with no state yet gives a default-constructed state.
  auto It = FSortStates.find(FieldSetting);
  return It == FSortStates.end() ? TVelaSortState() : It->second;
}

void TVelaDBGrid::Sort(int ACol) {
  // A sort already running is not started again from inside itself.
  if (FSorting) return;
  BuildSortList(ACol);
  SortRows();
}

namespace {

// The sort kinds: 1 integer, 2 float, 3 text, 4 Boolean, 5 date and time. SortRows builds its keys
// by these numbers, and any other result type sorts as text.
uint8_t KindOfResult(uint8_t T) {
  switch (T) {
    case edtInteger: case edtIntegerProvider: case edtInt64: case edtInt64Provider: return 1;
    case edtFloat: case edtFloatProvider: return 2;
    case edtBoolean: case edtBooleanProvider: return 4;
    case edtDatetime: case edtDatetimeProvider: return 5;
    default: return 3;
  }
}

uint8_t KindOfBase(TVelaBaseDataType B) {
  switch (B) {
    case bdtInteger: case bdtInt64: return 1;
    case bdtFloat: return 2;
    case bdtBoolean: return 4;
    case bdtDatetime: return 5;
    default: return 3;
  }
}

std::string StripOne(const std::string& Name) {
  // Only one leading '#', '&' or '@' is removed, after trimming.
  std::string S = Trim(Name);
  if (!S.empty() && (S[0] == '#' || S[0] == '&' || S[0] == '@')) S.erase(0, 1);
  return S;
}

}  // namespace

// The clicked column becomes the primary key and the setting's sort names, less their first,
// become the further keys. Fixed columns and columns outside the map do nothing. In a merged group
// of columns, the leftmost column of the group stands for the group.
void TVelaDBGrid::BuildSortList(int ACol) {
  FSortList.clear();
  if (!FSetting || FSetting->TableSettings().Count() == 0) return;
  if (ACol < int(FSetting->GetFixedCols()) || ACol < 0 || ACol >= int(FColumnMap.size())) return;
  std::vector<TVelaSortFieldName> Names = ParseSortFieldNames(FSetting->GetSortFieldNames());
  // The first name is replaced by the clicked column.
  if (!Names.empty()) Names.erase(Names.begin());
  TVelaDBTableSetting* Band = FSetting->TableSettings().Items(0);
  auto FieldOfCol = [&](int Col) { return Band->FieldSettings().Items(FColumnMap[size_t(Col)]); };
  int Col = ACol;
  TVelaDBFieldSetting* FS = FieldOfCol(Col);
  while (FS->GetMergeID() != 0 && Col > 0 && FieldOfCol(Col - 1)->GetMergeID() == FS->GetMergeID()) {
    --Col;
    FS = FieldOfCol(Col);
  }
  TVelaSortState& St = FSortStates[FS];
  Ref<IVelaTableSchema> Schema;
  if (FDataSource && FDataSource->GetViewNodes() && FDataSource->GetViewNodes()->GetCount() > 0)
    if (Ref<IVelaTable> T = FDataSource->GetViewNodes()->GetItem(0)->GetTable()) Schema = T->GetTableSchema();
  if (St.Position == 0) {
    // Clicking the column that is already primary only turns its direction round.
    St.Ascending = !St.Ascending;
  } else {
    St.Position = 0;
    St.Column = Col;
    TVelaDBGridSettingParser* P = FS->GetDisplayParser();
    const std::string Source = FS->IsPlainField() ? FS->GetSourceFieldName() : std::string();
    // A plain field whose source name starts with '#' or '&' sorts as text; otherwise the kind
    // comes from the display parser's result type.
    if (P && FS->IsPlainField() && !Source.empty() && (Source[0] == '#' || Source[0] == '&'))
      St.Kind = 3;
    else if (P)
      St.Kind = KindOfResult(P->GetResultDataType());
    else
      St.Kind = 3;
    // A display expression's first character is skipped before its reference is read; with no
    // expression the edit field name is used.
    const std::string RefText =
        FS->GetDisplayExpr().empty() ? FS->GetEditFieldName() : Trim(FS->GetDisplayExpr().substr(1));
    // A '&' reference to an enumerated field sorts by its text.
    if (!RefText.empty() && RefText[0] == '&' && Schema)
      if (Ref<IVelaFieldSchema> F = Schema->GetFieldSchemas()->Find(Trim(RefText.substr(1)));
          F && F->GetFieldKind() == fkEnum)
        St.Kind = 3;
  }
  FSortList.push_back(FS);
  // Every other field loses its place (-1), so only the new primary shows an arrow.
  for (auto& [Key, Other] : FSortStates)
    if (Key != FS && Other.Position >= 0) Other.Position = -1;
  // Example: sort names "A;B desc;C", with A dropped, give B at position 1 descending and C at
  // position 2. Fields already in the list, such as the primary, are skipped.
  for (size_t I = 0; I < Names.size(); ++I) {
    for (int C = 0; C < Band->FieldSettings().Count(); ++C) {
      TVelaDBFieldSetting* F = Band->FieldSettings().Items(C);
      if (std::find(FSortList.begin(), FSortList.end(), F) != FSortList.end()) continue;
      if (!SameText(StripOne(F->GetEditFieldName()), Names[I].Name)) continue;
      TVelaSortState& S = FSortStates[F];
      S.Position = int(I) + 1;
      S.Ascending = Names[I].Ascending;
      S.Kind = 3;
      // A further key takes its kind from the field's base type in the first view's schema, and
      // sorts as text without one.
      if (Schema)
        if (Ref<IVelaFieldSchema> Field = Schema->GetFieldSchemas()->Find(Names[I].Name))
          S.Kind = KindOfBase(Field->GetBaseDataType());
      FSortList.push_back(F);
    }
  }
}

namespace {

double DateKey(const std::string& Key) {
  // Empty text gives 0, a number text is used as it is, and anything else is parsed as a date and
  // time.
  const std::string T = Trim(Key);
  if (T.empty()) return 0;
  if (IsFloatStr(T)) return StrToFloatDef(T, 0);
  try {
    return StrToDateTimeEx(T);
  } catch (const Exception&) {
    // A text that is no date sorts with the empty ones rather than
    // stopping the sort.
    return 0;
  }
}

double FloatKey(std::string Key) {
  // Commas are removed first: "1,234.5" gives 1234.5, and text that is no number gives 0.
  Key.erase(std::remove(Key.begin(), Key.end(), ','), Key.end());
  return StrToFloatDef(Trim(Key), 0);
}

template <class T>
int Cmp(T A, T B) {
  // Uses only operator<, so with NaN both tests fail and the values count as equal.
  return A < B ? -1 : (B < A ? 1 : 0);
}

// A number key's bits arranged so that their unsigned order is the
// numbers' order (-0 as 0), reversed for a descending sort; NumberOfKey
// gives the number back.
uint64_t KeyOfNumber(double D, bool Ascending) {
  // -0 compares equal to 0, so this makes it +0 and both get the same key.
  if (D == 0) D = 0;
  uint64_t U;
  std::memcpy(&U, &D, sizeof U);
  // Example: 1.0 has the sign bit clear, so only the top bit is set, giving 0xBFF0...; -1.0 has it
  // set, so all bits flip, giving 0x400F.... That puts -1 below 1, and larger negatives have
  // smaller magnitudes flipped higher, so they come first.
  U = (U >> 63) != 0 ? ~U : (U | (uint64_t(1) << 63));
  return Ascending ? U : ~U;
}

double NumberOfKey(uint64_t K, bool Ascending) {
  if (!Ascending) K = ~K;
  // The inverse of KeyOfNumber: a key with the top bit set came from a non-negative number and
  // loses that bit; any other key came from a negative number and is flipped back.
  K = (K >> 63) != 0 ? (K & ~(uint64_t(1) << 63)) : ~K;
  double D;
  std::memcpy(&D, &K, sizeof D);
  return D;
}

// Order gets the indices of Keys in key order, equal keys in index order,
// and Keys is sorted along: the stable sort of one number key, done as
// passes over 11-bit digits rather than by comparisons. Keys and indices
// travel in separate arrays, 32-bit indices: a million rows' temporaries
// are fresh memory, whose first touch costs more than the sort's work.
// Spare is left with N entries of no meaning for the caller to reuse.
void RadixOrder(std::vector<uint64_t>& Keys, std::vector<uint32_t>& Order, std::vector<uint32_t>& Spare) {
  // Six 11-bit digits cover all 64 bits, lowest digit first. All six digit histograms are counted
  // in a single pass over the keys.
  constexpr int Bits = 11, Digits = 6;
  constexpr size_t Buckets = size_t(1) << Bits, Mask = Buckets - 1;
  const size_t N = Keys.size();
  Order.resize(N);
  for (size_t I = 0; I < N; ++I) Order[I] = uint32_t(I);
  Spare.resize(N);
  if (N < 2) return;
  std::vector<std::array<size_t, Buckets>> Counts(Digits);
  for (auto& C : Counts) C.fill(0);
  for (const uint64_t K : Keys)
    for (int D = 0; D < Digits; ++D) ++Counts[size_t(D)][(K >> (D * Bits)) & Mask];
  std::vector<uint64_t> KeyBuffer;
  uint64_t* FromKey = Keys.data();
  uint32_t* FromIndex = Order.data();
  uint64_t* ToKey = nullptr;
  uint32_t* ToIndex = Spare.data();
  for (int D = 0; D < Digits; ++D) {
    std::array<size_t, Buckets>& C = Counts[size_t(D)];
    const int Shift = D * Bits;
    // A digit every key shares moves nothing.
    if (C[(FromKey[0] >> Shift) & Mask] == N) continue;
    // The key buffer is made only at the first pass that moves anything, so keys that need no pass
    // cost no extra memory.
    if (KeyBuffer.empty()) {
      KeyBuffer.resize(N);
      ToKey = KeyBuffer.data();
    }
    size_t Sum = 0;
    // Counts become starting offsets: counts [2,0,3] give offsets [0,2,2].
    for (size_t& X : C) Sum += std::exchange(X, Sum);
    for (size_t I = 0; I < N; ++I) {
      const uint64_t K = FromKey[I];
      // Keys are scattered in their current order, so equal digits keep their order and each pass
      // is stable.
      const size_t To = C[(K >> Shift) & Mask]++;
      ToKey[To] = K;
      ToIndex[To] = FromIndex[I];
    }
    std::swap(FromKey, ToKey);
    std::swap(FromIndex, ToIndex);
  }
  // After an odd number of passes the results sit in the other buffers; the swaps move them into
  // Keys and Order and leave Spare holding the old buffer.
  if (FromKey != Keys.data()) Keys.swap(KeyBuffer);
  if (FromIndex != Order.data()) Order.swap(Spare);
}

}  // namespace

int TVelaDBGrid::DirectNumberField(const TVelaSortState& Primary) {
  // The cell text of a plain number field is the field's value unless a
  // display format, a Visible rule or a cell-value handler may change it;
  // then the key is read from the field, not parsed from its text.
  if (Primary.Kind != 1 && Primary.Kind != 2) return -1;
  // Gives the field index when the primary key can be read straight from the record, and -1
  // otherwise. Only integer and float kinds qualify, and only when no cell-value handler is
  // registered.
  if (FSortList.empty() || QueryCellValueList.GetCount() > 0) return -1;
  TVelaDBFieldSetting* FS = FSortList[0];
  TVelaDBTableSetting* Band = FSetting->TableSettings().Items(0);
  if (!FS->GetDisplayParser() || !FS->IsPlainField() || !FS->GetCellFormat().GetFormatStr().empty()) return -1;
  if (!Band->Rules().KindIndex(grtVisible).empty()) return -1;
  const std::string Name = Trim(FS->GetSourceFieldName());
  if (Name.empty() || Name[0] == '#' || Name[0] == '&') return -1;
  Ref<IVelaTableSchema> Schema = FS->GetTableSchema();
  if (!Schema) return -1;
  const int Index = Schema->GetFieldSchemas()->IndexOf(Name);
  if (Index < 0) return -1;
  Ref<IVelaFieldSchema> Field = Schema->GetFieldSchemas()->GetItems(Index);
  if (!Field) return -1;
  const TVelaFieldKind FieldKind = Field->GetFieldKind();
  if (FieldKind != fkNormalData && FieldKind != fkPrimaryKey && FieldKind != fkForeignKey) return -1;
  switch (Field->GetDataType()) {
    // A float key needs a double field and an integer key needs an integer field; any other
    // pairing falls back to the cell text.
    case dtDouble: return Primary.Kind == 2 ? Index : -1;
    case dtLongInt: case dtShortInt: case dtByte: case dtSmallInt: case dtWord: case dtInt64:
      return Primary.Kind == 1 ? Index : -1;
    default: return -1;
  }
}

void TVelaDBGrid::SortRows() {
  // Only record rows of the first band are sorted. Each record gets KeyCount keys, stored one
  // record after another, so key K of record A sits at A*KeyCount+K. The order is written into
  // record tags, and the view sorts by the tag.
  if (FSorting || FSortList.empty() || !FGridDataSource || !FSetting) return;
  TVelaBusyFlag Busy(FSorting);
  const TVelaSortState Primary = SortStateOf(FSortList[0]);
  std::vector<TVelaSortState> States;
  std::vector<std::string> Names;
  for (TVelaDBFieldSetting* F : FSortList) {
    States.push_back(SortStateOf(F));
    Names.push_back(StripOne(F->GetEditFieldName()));
  }
  // The three timings cover building keys, ordering them and reordering the view.
  FSortTimings = {};
  QElapsedTimer Clock;
  Clock.start();
  TVelaGridRowNodes& Nodes = FGridDataSource->GetRowNodes();
  const int Head = GetHeaderRowCount();
  const size_t KeyCount = States.size();
  // The records in row order, held until their tags are back, and those
  // tags.
  std::vector<Ref<IVelaRecord>> Records;
  std::vector<int> SavedTags;
  Records.reserve(size_t(Nodes.GetCount()));
  SavedTags.reserve(size_t(Nodes.GetCount()));
  // A key as it compares, made once per record, not once per comparison: a
  // number for the numeric, Boolean and date kinds, the text for the rest
  // (kept only when some key is a text); KeyCount a record. A single
  // number key is kept as the bits it sorts by (Bits), nothing else.
  auto IsNumberKind = [](uint8_t Kind) { return Kind == 1 || Kind == 2 || Kind == 4 || Kind == 5; };
  const bool AnyText = std::any_of(States.begin(), States.end(),
                                   [&](const TVelaSortState& St) { return !IsNumberKind(St.Kind); });
  // The radix path sorts a single key only, so the primary's direction is enough for the bits.
  const bool Asc = States[0].Ascending;
  const bool OneNumber = KeyCount == 1 && !AnyText;
  std::vector<double> Nums;
  std::vector<QString> Strs;
  std::vector<uint64_t> Bits;
  bool AnyNaN = false;
  if (OneNumber)
    Bits.reserve(size_t(Nodes.GetCount()));
  else
    Nums.reserve(size_t(Nodes.GetCount()) * KeyCount);
  if (AnyText) Strs.reserve(size_t(Nodes.GetCount()) * KeyCount);
  // A NaN has no place in the bit order, so one NaN sends the ordering to the comparison path.
  auto AddNumber = [&](double Num) {
    if (OneNumber) {
      AnyNaN = AnyNaN || std::isnan(Num);
      Bits.push_back(KeyOfNumber(Num, Asc));
    } else {
      Nums.push_back(Num);
    }
  };
  // Kind 1 truncates toward zero ("12.7" gives 12), kind 4 gives 1 or 0, and other kinds keep the
  // text. Number kinds still add an empty string when any key is text, and text kinds still add a
  // 0 number, so both arrays keep the same layout.
  auto AddKey = [&](size_t K, const std::string& X) {
    double Num = 0;
    QString Str;
    switch (States[K].Kind) {
      case 1: Num = double(int64_t(StrToFloatDef(Trim(X), 0))); break;
      case 2: Num = FloatKey(X); break;
      case 4: Num = DisplayStrToBool(X) ? 1 : 0; break;
      case 5: Num = DateKey(X); break;
      default: Str = QString::fromUtf8(X.data(), qsizetype(X.size())); break;
    }
    AddNumber(Num);
    if (AnyText) Strs.push_back(std::move(Str));
  };
  // Chosen once per sort; -1 sends every record's primary key through the cell text.
  const int DirectField = DirectNumberField(Primary);
  // Records whose primary key was read from the field itself; the rest
  // (and every record when DirectField is -1) went through the cell text.
  std::vector<bool> Direct;
  if (DirectField >= 0) Direct.reserve(size_t(Nodes.GetCount()));
  for (int I = 0; I < Nodes.GetCount(); ++I) {
    // A large table's records are out of the cache and each is read in two
    // or three places (its count, its cell, its tag): ask for a later
    // one's first lines while this one is read.
    if (I + 8 < Nodes.GetCount())
      if (IVelaRecord* Ahead = Nodes.GetItem(I + 8)->Record.get()) {
        const char* P = reinterpret_cast<const char*>(Ahead);
        __builtin_prefetch(P - 64);
        __builtin_prefetch(P);
        __builtin_prefetch(P + 64);
      }
    TVelaGridRowNode* N = Nodes.GetItem(I);
    // Rows that are not records, or belong to another band, get no keys and keep their places;
    // Count may therefore be less than the node count.
    if (N->Kind != grkRecord || !N->Record || !N->ViewNode || N->ViewNode->GetIndex() != 0) continue;
    bool Read = false;
    double V = 0;
    if (DirectField >= 0) {
      // Straight from the record: a stored field of these kinds is never
      // invalid, and a field object made per record would cost more than
      // the whole key.
      if (!N->Record->GetIsNullOf(DirectField)) {
        V = N->Record->GetValueOf(DirectField).AsDouble();
        // A NaN or infinite value is not taken from the field; that record's key is read from its
        // cell text.
        Read = std::isfinite(V);
      }
      Direct.push_back(Read);
    }
    for (size_t K = 0; K < KeyCount; ++K) {
      // Direct records still add an empty string when any key is text, so the layout stays
      // aligned.
      if (K == 0 && Read) {
        AddNumber(States[0].Kind == 1 ? double(int64_t(V)) : V);
        if (AnyText) Strs.emplace_back();
        continue;
      }
      std::string Key;
      try {
        if (K == 0) {
          // The primary key comes from the cell text of its grid column, the text the user sees;
          // further keys come from the record's field of that name.
          GetCellText(Primary.Column, Key, Head + I);
        } else if (Ref<IVelaField> F = N->Record->GetFieldByName(Names[K])) {
          Key = F->GetAsString();
        }
      } catch (const Exception&) {
        // A key that cannot be read counts as empty.
        Key.clear();
      }
      AddKey(K, Key);
    }
    // Tags are used as the sort key below and are put back when sorting ends.
    SavedTags.push_back(N->Record->GetTag());
    Records.push_back(N->Record);
  }
  FSortTimings.KeysNs = Clock.nsecsElapsed();
  QCollator Collator;
  Collator.setCaseSensitivity(Qt::CaseInsensitive);
  // A and B are record indexes; keys are compared in list order and the first difference decides,
  // turned round for a descending key.
  auto Compare = [&](size_t A, size_t B) {
    for (size_t K = 0; K < KeyCount; ++K) {
      const size_t X = A * KeyCount + K, Y = B * KeyCount + K;
      int R = 0;
      switch (States[K].Kind) {
        case 1:
        case 2:
        case 4:
        case 5: R = Cmp(Nums[X], Nums[Y]); break;
        default: R = Collator.compare(Strs[X], Strs[Y]);
          R = R < 0 ? -1 : (R > 0 ? 1 : 0);
          break;
      }
      if (R != 0) return States[K].Ascending ? R : -R;
    }
    return 0;
  };
  // Order: the old place of each record in its new place; Spare, N
  // entries the ordering no longer needs.
  std::vector<uint32_t> Order, Spare;
  const size_t Count = Records.size();
  const uint8_t PrimaryKind = States[0].Kind;
  if (IsNumberKind(PrimaryKind)) {
    // A numeric primary key sorts as (key, index) pairs; only equal keys
    // go on to the further keys. Keys: the primary key of each place.
    auto Less = [&](const auto& A, const auto& B) {
      // Pairs are ordered by primary key in the sort direction; equal keys go on to the further
      // keys, and when those are equal too the stable sort keeps record order.
      if (A.first != B.first) return Asc ? A.first < B.first : B.first < A.first;
      return KeyCount > 1 && Compare(A.second, B.second) < 0;
    };
    std::vector<uint64_t> Keys;
    // A single number key with no NaN goes through the radix sort; its bits already hold the
    // direction.
    if (OneNumber && !AnyNaN) {
      Keys = std::move(Bits);
      RadixOrder(Keys, Order, Spare);
    } else {
      // A NaN has no place in the bits' order; further keys need comparing.
      std::vector<std::pair<double, size_t>> Pairs(Count);
      for (size_t I = 0; I < Count; ++I)
        Pairs[I] = {OneNumber ? NumberOfKey(Bits[I], Asc) : Nums[I * KeyCount], I};
      // The bits are released before the sort.
      Bits = {};
      if (KeyCount > 1)
        std::stable_sort(Pairs.begin(), Pairs.end(), Less);
      else if (Asc)
        std::stable_sort(Pairs.begin(), Pairs.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
      else
        std::stable_sort(Pairs.begin(), Pairs.end(), [](const auto& A, const auto& B) { return B.first < A.first; });
      Keys.resize(Count);
      Order.resize(Count);
      // The keys are kept as bits in their new order, which the close-value pass below reads.
      for (size_t I = 0; I < Count; ++I) {
        Keys[I] = KeyOfNumber(Pairs[I].first, Asc);
        Order[I] = uint32_t(Pairs[I].second);
      }
    }
    if (DirectField >= 0 && PrimaryKind == 2) {
      // A float read from the field is exact, its cell text has 15
      // significant digits: values that differ only beyond those digits
      // are equal as texts and must keep their record order. Only
      // neighbours that close can be such, and rounding keeps the order
      // of everything else, so each run of close neighbours is sorted
      // again by the keys the texts give.
      auto Close = [](double A, double B) {
        // Two values are close when they differ by at most 1e-13 of the larger: 0.1 and 0.1+1e-15
        // are close, while 1 and 1.001 are not.
        return A != B && std::fabs(A - B) <= 1e-13 * std::max(std::fabs(A), std::fabs(B));
      };
      auto Value = [&](size_t J) { return NumberOfKey(Keys[J], Asc); };
      std::vector<std::pair<double, size_t>> Run;
      size_t Begin = 0;
      while (Begin < Count) {
        size_t End = Begin + 1;
        bool AnyClose = false;
        // A run grows while each key equals or is close to the one before it; only runs with a
        // close pair are sorted again.
        while (End < Count && (Keys[End] == Keys[End - 1] || Close(Value(End), Value(End - 1)))) {
          AnyClose = AnyClose || Keys[End] != Keys[End - 1];
          ++End;
        }
        if (AnyClose) {
          // Each record is in one run only: its key is still the value
          // read from the field.
          Run.clear();
          for (size_t J = Begin; J < End; ++J) {
            const size_t Index = Order[J];
            double V = Value(J);
            // A direct value is changed to what its text gives by going through FloatToStr and
            // FloatKey, the way a cell text key would.
            if (Direct[Index]) V = FloatKey(FloatToStr(V));
            // Compare reads the primary key from Nums, so it is given the same text value.
            if (!OneNumber) Nums[Index * KeyCount] = V;
            Run.emplace_back(V, Index);
          }
          // Putting the run in record order first lets the stable sort keep record order among
          // keys the texts make equal.
          std::sort(Run.begin(), Run.end(), [](const auto& A, const auto& B) { return A.second < B.second; });
          std::stable_sort(Run.begin(), Run.end(), Less);
          for (size_t J = Begin; J < End; ++J) {
            Keys[J] = KeyOfNumber(Run[J - Begin].first, Asc);
            Order[J] = uint32_t(Run[J - Begin].second);
          }
        }
        Begin = End;
      }
    }
  } else {
    Order.resize(Count);
    for (size_t I = 0; I < Count; ++I) Order[I] = uint32_t(I);
    // Text primary keys compare through Compare, whose collator ignores case; the stable sort
    // keeps record order for ties.
    std::stable_sort(Order.begin(), Order.end(), [&](uint32_t A, uint32_t B) { return Compare(A, B) < 0; });
  }
  FSortTimings.OrderNs = Clock.nsecsElapsed() - FSortTimings.KeysNs;
  // Each record's place, written in record order: going through the
  // records in their new order would visit them scattered.
  std::vector<uint32_t>& Place = Spare;
  Place.resize(Count);
  // Example: Order [2,0,1] gives Place [1,2,0]: record 0 moves to place 1.
  for (size_t I = 0; I < Count; ++I) Place[Order[I]] = uint32_t(I);
  TVelaDataSource* Source = FGridDataSource->GetDataSource() ? FGridDataSource->GetDataSource()->GetDataSource()
                                                             : nullptr;
  // Runs on every way out, after the view sort: the data source stops expecting moves, any moves
  // left unused are dropped, and each record gets its old tag back.
  struct TRestoreTags {
    TVelaDBGrid& G;
    std::vector<Ref<IVelaRecord>>& Records;
    const std::vector<int>& SavedTags;
    TVelaDataSource* Source;
    ~TRestoreTags() {
      if (Source) Source->ExpectRowMoves(nullptr);
      G.FSortMoves.clear();
      // Let go of each record as its tag goes back: one visit each.
      for (size_t K = 0; K < Records.size(); ++K) {
        Records[K]->SetTag(SavedTags[K]);
        Records[K] = nullptr;
      }
    }
  } Restore{*this, Records, SavedTags, Source};
  // Each record's tag becomes its new place, which the view's sort by "@Tag" follows.
  for (size_t K = 0; K < Count; ++K) Records[K]->SetTag(int(Place[K]));
  Spare = {};
  // Every row a record of the first band (Records in row order): the rows
  // can follow the new order by a re-map.
  if (!TreeGrid() && !FSetting->TableSettings().HasExpandRows() && !OnSaveRowExpanded && !OnLoadRowExpanded &&
      Count == size_t(Nodes.GetCount())) {
    // OnEndUpdate, called with FSorting still set during the view sort, hands these moves to
    // ReorderSortedRows.
    FSortMoves = std::move(Order);
    // The data source's rows can follow by the same moves.
    if (Source) Source->ExpectRowMoves(&FSortMoves);
  }
  Ref<IVelaView> View = FSetting->TableSettings().Items(0)->GetView();
  if (View) {
    Ref<IVelaTable> Table = View->GetTable();
    Ref<IVelaModel> Model = Table ? Table->GetModel() : nullptr;
    // Commands are paused around the view sort and resumed on both the normal and the error path.
    if (Model) Model->BeginPauseCommand();
    try {
      View->Sort("@Tag");
    } catch (...) {
      if (Model) Model->EndPauseCommand();
      throw;
    }
    if (Model) Model->EndPauseCommand();
    // A table in load mode has its data source refreshed after the sort.
    if (Table && Table->GetMode() == gmLoad && FDataSource && FDataSource->GetActive())
      FDataSource->GetDataSource()->Refresh();
  }
  FSortTimings.ReorderNs = Clock.nsecsElapsed() - FSortTimings.KeysNs - FSortTimings.OrderNs;
  if (OnAfterSort) {
    // The handler is told the grid column of the primary key and its direction.
    for (size_t C = 0; C < FColumnMap.size(); ++C)
      if (FColumnMap[C] == FSortList[0]->GetColIndex()) OnAfterSort(this, int(C), Primary.Ascending);
  }
}

void TVelaDBGrid::InitialSort() {
  // Runs only when sorting is allowed, the setting has a band and the row source is bound. An
  // existing sort list is sorted again as it is; otherwise the text before the setting's first ';'
  // is matched against the edit names of shown columns of the first band.
  if (!FSetting || !FSetting->GetAllowSort() || FSetting->TableSettings().Count() == 0) return;
  if (!FGridDataSource || !FGridDataSource->GetDataSource()) return;
  if (!FSortList.empty()) {
    SortRows();
    return;
  }
  const std::string Names = FSetting->GetSortFieldNames();
  ParseSortFieldNames(Names);  // a bad direction word is refused here too
  const std::string First = Trim(Names.substr(0, Names.find(';')));
  if (First.empty()) return;
  TVelaDBTableSetting* Band = FSetting->TableSettings().Items(0);
  for (size_t C = 0; C < FColumnMap.size(); ++C)
    if (SameText(StripOne(Band->FieldSettings().Items(FColumnMap[C])->GetEditFieldName()), First)) {
      Sort(int(C));
      return;
    }
}

void TVelaDBGrid::MouseDown(Qt::MouseButton AButton, TShiftState AShift, int32_t X, int32_t Y, bool ADouble) {
  if (ReadyAndBound()) {
    const TGridState St = GridState();
    // A press counts for sorting only when the grid is idle, moving a column or selecting.
    FPressed = St == gsNormal || St == gsColMoving || St == gsSelecting;
    FPressX = X;
    FPressY = Y;
  }
  TVelaDBCustomGrid::MouseDown(AButton, AShift, X, Y, ADouble);
}

void TVelaDBGrid::MouseUp(Qt::MouseButton AButton, TShiftState AShift, int32_t X, int32_t Y) {
  // A release at the exact point of the press on a title row sorts that column. An error is shown
  // as a hint and does not go further, and the press is cleared first, so a second release cannot
  // sort again.
  if (ReadyAndBound() && FPressed && FSetting->GetAllowSort() && X == FPressX && Y == FPressY) {
    int C = -1, R = -1;
    MouseToCell(X, Y, C, R);
    if (C >= 0 && C < ColCount() && Handler()->IsTitleRow(C, R)) {
      FPressed = false;
      try {
        Sort(C);
      } catch (const Exception& E) {
        ::HintBox(E.Message());
      }
      viewport()->update();
    }
  }
  FPressed = false;
  TVelaDBCustomGrid::MouseUp(AButton, AShift, X, Y);
}

// ---------------------------------------------------------------------------
// Reject rules

class TVelaDBGrid::TMatcher : public TLumenRefCntIntfObject, public IVelaRuleMatcher {
public:
  // FGrid is a QPointer, so once the grid is destroyed every question answers false and the data
  // source is null.
  explicit TMatcher(TVelaDBGrid* Grid) : FGrid(Grid) {}
  bool MatchRejectDelete(int ARow, int AIsTree) override { return FGrid && FGrid->MatchRejectDelete(ARow, AIsTree); }
  bool MatchRejectInsert(IVelaView* AView, int ARow, int AIsBefore, int AIsTree, int ALevel) override {
    return FGrid && FGrid->MatchRejectInsert(AView, ARow, AIsBefore, AIsTree, ALevel);
  }
  bool MatchRejectInsertChild(IVelaView* AView, int ARow, int AIsBefore, int AIsTree) override {
    return FGrid && FGrid->MatchRejectInsertChild(AView, ARow, AIsBefore, AIsTree);
  }
  bool MatchRejectMove(int ARow, int AIsTree, int AIsMoveUp, int AIncludeChild) override {
    return FGrid && FGrid->MatchRejectMove(ARow, AIsTree, AIsMoveUp, AIncludeChild);
  }
  bool MatchRejectLevel(int ARow, int AIsTree, int AIsLevelUp, int AIsFixPos) override {
    return FGrid && FGrid->MatchRejectLevel(ARow, AIsTree, AIsLevelUp, AIsFixPos);
  }
  TVelaDataSource* GetDataSource() override {
    return FGrid && FGrid->IsBound() && FGrid->DataSource() ? FGrid->DataSource()->GetDataSource() : nullptr;
  }

private:
  QPointer<TVelaDBGrid> FGrid;
};

// Each call makes a new matcher.
Ref<IVelaRuleMatcher> TVelaDBGrid::RuleMatcher() { return Ref<IVelaRuleMatcher>(MakeRef<TMatcher>(this).get()); }

// Scans forward from node min(ARow, count-1) for the record node with that data-source row and
// returns its grid row, or -1.
int TVelaDBGrid::GridRowOfDataSourceRow(int ARow) const {
  if (!FGridDataSource || ARow < 0) return -1;
  TVelaGridRowNodes& Nodes = FGridDataSource->GetRowNodes();
  for (int I = std::min(ARow, Nodes.GetCount() - 1); I >= 0 && I < Nodes.GetCount(); ++I) {
    TVelaGridRowNode* N = Nodes.GetItem(I);
    if (N->Kind == grkRecord && static_cast<TVelaRecordRowNode*>(N)->DataSourceRow == ARow)
      return const_cast<TVelaDBGrid*>(this)->GetHeaderRowCount() + I;
  }
  return -1;
}

// The data-source row is mapped to a grid row, and the rules of that row's band are searched for a
// rule of the kind that the filter accepts for the row's record. No such row, or no rules, means
// no rejection.
bool TVelaDBGrid::MatchReject(TVelaGridRuleType Kind, int ARow, const TVelaDBGridRuleFilter& Filter) {
  const int Row = GridRowOfDataSourceRow(ARow);
  if (Row < 0 || !ReadyAndBound()) return false;
  TVelaDBCustomGridHandler* H = Handler();
  LUMEN_ASSERT(!H->IsTitleRow(-1, Row) && !H->IsHeaderRow(-1, Row) && !H->IsTotalRow(-1, Row),
               "a reject rule asked for a row that holds no record");
  TVelaDBCustomGridRules* Rules = H->GetRules(Row);
  if (!Rules) return false;
  Ref<IVelaRecord> Record = H->GetRowRecord(-1, Row);
  return Rules->FindRule(Kind, nullptr, Filter, Row, -1, Record.get(), nullptr, ValueCallback(), nullptr) != nullptr;
}

namespace {

// A candidate's property of 0 matches any value of the operation.
bool Fits(int Candidate, int Value) { return Candidate == 0 || Candidate == Value; }

bool NamesTable(const std::string& Names, IVelaView* View) {
  // Names are ';'-separated full table names, with the database name in front when the table has
  // one, such as "Sales.Orders;Sales.Items", compared without regard to case. Blank names match no
  // table.
  if (Trim(Names).empty() || !View) return false;
  Ref<IVelaTable> T = View->GetTable();
  if (!T) return false;
  Ref<IVelaDatabase> Db = T->GetDatabase();
  const std::string Name = Db ? Db->GetName() + "." + T->GetFullName() : T->GetFullName();
  size_t Start = 0;
  for (;;) {
    const size_t Semi = Names.find(';', Start);
    if (SameText(Trim(Names.substr(Start, Semi == std::string::npos ? std::string::npos : Semi - Start)), Name))
      return true;
    if (Semi == std::string::npos) return false;
    Start = Semi + 1;
  }
}

// A filter over the candidates of one reject kind: each must be a rule of
// that kind's class.
template <class TRule, class TTest>
TVelaDBGridRuleFilter Candidates(TTest Test) {
  // Each candidate must be of TRule's class; any other class fails the assertion and is not
  // matched.
  return [Test](TVelaDBGridRule* R) {
    auto* C = dynamic_cast<TRule*>(R);
    LUMEN_ASSERT(C != nullptr, "a reject candidate of another kind");
    return C && Test(*C);
  };
}

}  // namespace

bool TVelaDBGrid::MatchRejectDelete(int ARow, int AIsTree) {
  return MatchReject(grtRejectDelete, ARow, Candidates<TVelaDBRejectRule>([&](TVelaDBRejectRule& C) {
    // A rule's tree property of 0 matches both tree and plain deletes; 1 matches only the value 1.
    return Fits(C.GetIsTree(), AIsTree);
  }));
}

bool TVelaDBGrid::MatchRejectInsert(IVelaView* AView, int ARow, int AIsBefore, int AIsTree, int ALevel) {
  return MatchReject(grtRejectInsert, ARow, Candidates<TVelaDBRejectInsertRule>([&](TVelaDBRejectInsertRule& C) {
    // A level of -1 matches any insert level, and the rule must name the inserted view's table.
    return Fits(C.GetIsTree(), AIsTree) && Fits(C.GetIsBefore(), AIsBefore) &&
           (C.GetLevel() == -1 || C.GetLevel() == ALevel) && NamesTable(C.GetTableNames(), AView);
  }));
}

bool TVelaDBGrid::MatchRejectInsertChild(IVelaView* AView, int ARow, int AIsBefore, int AIsTree) {
  auto Test = [&](TVelaDBRejectInsertChildRule& C) {
    return Fits(C.GetIsTree(), AIsTree) && Fits(C.GetIsBefore(), AIsBefore) && NamesTable(C.GetTableNames(), AView);
  };
  return MatchReject(grtRejectInsertChild, ARow, Candidates<TVelaDBRejectInsertChildRule>(Test));
}

bool TVelaDBGrid::MatchRejectMove(int ARow, int AIsTree, int AIsMoveUp, int AIncludeChild) {
  return MatchReject(grtRejectMove, ARow, Candidates<TVelaDBRejectMoveRule>([&](TVelaDBRejectMoveRule& C) {
    return Fits(C.GetIsTree(), AIsTree) && Fits(C.GetIsMoveUp(), AIsMoveUp) &&
           Fits(C.GetIncludeChild(), AIncludeChild);
  }));
}

bool TVelaDBGrid::MatchRejectLevel(int ARow, int AIsTree, int AIsLevelUp, int AIsFixPos) {
  return MatchReject(grtRejectLevel, ARow, Candidates<TVelaDBRejectLevelRule>([&](TVelaDBRejectLevelRule& C) {
    return Fits(C.GetIsTree(), AIsTree) && Fits(C.GetIsLevelUp(), AIsLevelUp) &&
           Fits(C.GetIsFixPos(), AIsFixPos);
  }));
}

// ---------------------------------------------------------------------------
// Cell triggers

TVelaCellFieldTrigger::TVelaCellFieldTrigger(TVelaDBGrid* Grid, TVelaGridCol* Col, int BandIndex, bool AllRowsOfBand,
                                             const Ref<IVelaFieldSchema>& FieldSchema)
    : FGrid(Grid), FCol(Col), FBandIndex(BandIndex), FAllRowsOfBand(AllRowsOfBand), FFieldSchema(FieldSchema) {
  // The handler is attached to the after-update event list of the field schema and removed in the
  // destructor.
  LUMEN_ASSERT(Col && FieldSchema, "a field trigger needs a column and a field");
  FHandler.Self = this;
  FHandler.Call = [this](IVelaField* Field) { FieldUpdated(Field); };
  if (Ref<IVelaFieldEventContainer> C = FFieldSchema->GetFieldEventContainer())
    C->GetAfterUpdateEventList()->Attach(FHandler, "来自VelaGrid", false);
}

TVelaCellFieldTrigger::~TVelaCellFieldTrigger() {
  if (Ref<IVelaFieldEventContainer> C = FFieldSchema->GetFieldEventContainer())
    C->GetAfterUpdateEventList()->Detach(FHandler);
}

void TVelaCellFieldTrigger::FieldUpdated(IVelaField* Field) {
  // Nothing is redrawn while the grid is not created, is waiting for a rebuild, or is unbound. A
  // field reached through foreign keys redraws every on-screen row of its band; otherwise only the
  // on-screen rows showing the updated record are redrawn.
  if (!FGrid->TriggersLive()) return;
  std::vector<int> Rows;
  if (FAllRowsOfBand) {
    for (const auto& R : FGrid->GridRows()) {
      TVelaGridRowNode* N = FGrid->RowNode(R->Row);
      if (N && N->ViewNode && N->ViewNode->GetIndex() == FBandIndex) Rows.push_back(R->Row);
    }
  } else if (Field) {
    Ref<IVelaRecord> Rec = Field->GetRecord();
    Rows = FGrid->RowsOfRecord(Rec.get());
  }
  // The write that called is the engine's; nothing of the grid may stop it.
  try {
    for (int R : Rows) FGrid->CellChanged(FCol->Index, R);
  } catch (const Exception&) {
  }
}

TVelaCellMacroTrigger::TVelaCellMacroTrigger(TVelaDBGrid* Grid, TVelaGridRow* Row, TVelaGridCol* Col,
                                             const Ref<IVelaExprEvaluator>& Ev)
    : FGrid(Grid), FRow(Row), FCol(Col), FEvaluator(Ev) {
  // Each macro trigger redraws one cell, the one at its row object's current row and its column
  // object's current index.
  LUMEN_ASSERT(Row && Ev, "a macro trigger needs a row and an evaluator");
  FHandler.Self = this;
  FHandler.Call = [this](IVelaExprEvaluator*) {
    try {
      if (FGrid->TriggersLive()) FGrid->CellChanged(FCol->Index, FRow->Row);
    } catch (const Exception&) {
    }
  };
  FEvaluator->AttathRefreshValueEvent(FHandler, false);
}

TVelaCellMacroTrigger::~TVelaCellMacroTrigger() {
  // The evaluator may outlive this reference; it must not call back into a
  // trigger that is gone.
  FEvaluator->DetathRefreshValueEvent(FHandler);
}

// Triggers act only on a created window, with no rebuild pending and the grid bound.
bool TVelaDBGrid::TriggersLive() { return testAttribute(Qt::WA_WState_Created) && !FRebuildPending && FBound; }

void TVelaDBGrid::CreateColTriggers() {
  // Column triggers are made again from nothing for each build.
  for (auto& C : FGridCols) C->Triggers.clear();
  if (!FSetting) return;
  TVelaDBTableSettings& Bands = FSetting->TableSettings();
  for (int B = 0; B < Bands.Count(); ++B) {
    for (size_t C = 0; C < FColumnMap.size() && C < FGridCols.size(); ++C) {
      TVelaDBFieldSetting* FS = Bands.Items(B)->FieldSettings().Items(FColumnMap[C]);
      if (!FS->GetDisplayParser()) continue;
      for (int V = 0; V < FS->GetVarCodeCount(); ++V) {
        Ref<IVelaVarInfo> Info = FS->GetVarInfos(V);
        // Variables without a field index are left to the row triggers, which register their
        // expressions per record.
        if (!Info || Info->GetFieldIndex() == -1 || !Info->GetTableSchema()) continue;
        // A variable reached through foreign keys affects every row of the band, since its value
        // can come from any related record.
        const bool All = Info->GetForeignKeyCount() > 0;
        Ref<IVelaFieldSchema> Schema = Info->GetTableSchema()->GetFieldSchemas()->GetItems(Info->GetFieldIndex());
        if (Schema)
          FGridCols[C]->Triggers.push_back(
              std::make_unique<TVelaCellFieldTrigger>(this, FGridCols[C].get(), B, All, Schema));
        for (int K = 0; K < Info->GetForeignKeyCount(); ++K)
          if (Ref<IVelaForeignKeyFieldSchema> Fk = Info->GetForeignKeys(K))
            FGridCols[C]->Triggers.push_back(std::make_unique<TVelaCellFieldTrigger>(
                this, FGridCols[C].get(), B, All, Ref<IVelaFieldSchema>(Fk.get())));
      }
    }
  }
}

void TVelaDBGrid::CreateRowTriggers(TVelaGridRow* Row) {
  // Row triggers belong to one row number and are rebuilt whenever the row object is reused.
  Row->Triggers.clear();
  TVelaGridRowNode* N = RowNode(Row->Row);
  if (!N || !FSetting || !N->ViewNode) return;
  const int Band = N->ViewNode->GetIndex();
  if (Band < 0 || Band >= FSetting->TableSettings().Count()) return;
  TVelaDBTableSetting* B = FSetting->TableSettings().Items(Band);
  for (size_t C = 0; C < FColumnMap.size() && C < FGridCols.size(); ++C) {
    const int Col = FColumnMap[C];
    if (N->Kind == grkRecord) {
      if (!N->Record) continue;
      TVelaDBFieldSetting* FS = B->FieldSettings().Items(Col);
      if (!FS->GetDisplayParser()) continue;
      for (int V = 0; V < FS->GetVarCodeCount(); ++V) {
        Ref<IVelaVarInfo> Info = FS->GetVarInfos(V);
        if (Info && Info->GetFieldIndex() != -1) continue;
        try {
          // A record row registers each of its field's variable codes that has no field index with
          // the record; a code that fails to register is left out.
          if (Ref<IVelaExprEvaluator> Ev = N->Record->RegisterExpr(FS->GetVarCodes(V)))
            Row->Triggers.push_back(std::make_unique<TVelaCellMacroTrigger>(this, Row, FGridCols[C].get(), Ev));
        } catch (const Exception&) {
        }
      }
    } else {
      // Header and total rows register every variable code of their cell with the table of the
      // row's view.
      TVelaDBExpandRowFieldSettings* E =
          N->Kind == grkHeader ? static_cast<TVelaDBExpandRowFieldSettings*>(B->HeaderRows(N->ExpandIndex))
                               : static_cast<TVelaDBExpandRowFieldSettings*>(B->TotalRows(N->ExpandIndex));
      TVelaDBExpandRowFieldSetting* Cell = E->Cells(Col);
      Ref<IVelaTable> T = N->ViewNode->GetView() ? N->ViewNode->GetView()->GetTable() : nullptr;
      if (!T || !Cell->GetParser()) continue;
      for (int V = 0; V < Cell->GetVarCodeCount(); ++V) {
        try {
          if (Ref<IVelaExprEvaluator> Ev = T->RegisterExpr(Cell->GetVarCodes(V)))
            Row->Triggers.push_back(std::make_unique<TVelaCellMacroTrigger>(this, Row, FGridCols[C].get(), Ev));
        } catch (const Exception&) {
          // A code the table cannot register is left out.
        }
      }
    }
  }
}

// Merges the row objects with Rows, both kept ascending, and keeps the triggers of rows that stay.
// Example: objects [3,5,8] and Rows [5,6] give [5,8] after dropping 3, then a new 6 with fresh
// triggers is inserted before 8, and 8 is dropped at the end.
void TVelaDBGrid::SyncGridRows(const std::vector<int>& Rows) {
  size_t I = 0;
  for (; I < Rows.size(); ++I) {
    const int Row = Rows[I];
    size_t J = I;
    while (J < FGridRows.size() && FGridRows[J]->Row < Row) ++J;
    if (J < FGridRows.size() && FGridRows[J]->Row == Row) {
      FGridRows.erase(FGridRows.begin() + long(I), FGridRows.begin() + long(J));
      continue;
    }
    if (I >= FGridRows.size() || FGridRows[I]->Row > Row) {
      FGridRows.insert(FGridRows.begin() + long(I), std::make_unique<TVelaGridRow>(Row));
    } else {
      // An object past the rows just matched is reused for the new row number, with its triggers
      // made again.
      FGridRows[I]->Row = Row;
    }
    CreateRowTriggers(FGridRows[I].get());
  }
  if (FGridRows.size() > I) FGridRows.erase(FGridRows.begin() + long(I), FGridRows.end());
}

std::vector<int> TVelaDBGrid::RowsOfRecord(IVelaRecord* Record) const {
  // Only rows with row objects, which are the rows on screen, are searched.
  std::vector<int> Rows;
  if (!Record) return Rows;
  for (const auto& R : FGridRows) {
    TVelaGridRowNode* N = RowNode(R->Row);
    if (N && N->Record.get() == Record) Rows.push_back(R->Row);
  }
  return Rows;
}

// Title and filter rows with a height come first, then main rows from the top row until their
// heights pass the client height (the row that crosses is included), then the bottom-part rows
// numbered after the main part.
std::vector<int> TVelaDBGrid::VisibleRows() {
  std::vector<int> Rows;
  if (!FSetting || !FGridDataSource || FGridDataSource->GetRowNodes().GetCount() == 0) return Rows;
  const int Head = GetHeaderRowCount();
  for (int R = 0; R < Head && R < MainRowCount(); ++R)
    if (GetRowHeight(R) > 0) Rows.push_back(R);
  const int First = std::max(TopRow(), Head);
  int Sum = 0;
  for (int R = First; R < MainRowCount(); ++R) {
    const int H = GetRowHeight(R);
    if (H <= 0) continue;
    Rows.push_back(R);
    Sum += H + GridLineWidth();
    if (Sum > viewport()->height()) break;
  }
  for (int R = 0; R < BottomRowCount(); ++R)
    if (BottomPart()->GetRowHeight(R) > 0) Rows.push_back(MainRowCount() + R);
  return Rows;
}

void TVelaDBGrid::TopLeftChanged() {
  TVelaDBCustomGrid::TopLeftChanged();
  try {
    // Each scroll sizes the rows and columns that have come into view.
    if (ReadyAndBound()) AutoSize(-1);
  } catch (const Exception&) {
    // Sizing is a courtesy of scrolling; a cell that cannot be measured
    // keeps its height.
  }
}

// Rows an expansion uncovers are measured as they come on screen. The grid
// family tells of an expansion before it happens, so the sizing follows the
// change itself.
void TVelaDBGrid::SetRowExpandedCore(int32_t ARow, bool AExpanded) {
  TVelaDBCustomGrid::SetRowExpandedCore(ARow, AExpanded);
  SizeAfterExpanding();
}

void TVelaDBGrid::SetRowsExpanded(int32_t AFirst, int32_t ALast, bool AExpanded) {
  TVelaDBCustomGrid::SetRowsExpanded(AFirst, ALast, AExpanded);
  SizeAfterExpanding();
}

void TVelaDBGrid::SizeAfterExpanding() {
  try {
    // Rows shown while restoring are sized once, by BuildRows, after the restore.
    if (ReadyAndBound() && !FRestoring) AutoSize(-1);
  } catch (const Exception&) {
    // A row that cannot be measured keeps its height.
  }
}

void TVelaDBGrid::Resize() {
  TVelaDBCustomGrid::Resize();
  try {
    // While widths are being set from the setting, a resize does not size.
    if (ReadyAndBound() && !FColWidthsLocked) AutoSize(-1);
  } catch (const Exception&) {
  }
}

// The base height is the band's default for a record row, or the expand row's height, which is 0
// when its flag is off. A user height on the node replaces it, and each listed setting column's
// text, measured at its display width, can make it taller.
int TVelaDBGrid::RowHeightFor(int ARow, const std::vector<int>& Columns) {
  TVelaGridRowNode* N = RowNode(ARow);
  LUMEN_ASSERT(N != nullptr, "a row height asked outside the data rows");
  if (!N) return 0;
  TVelaDBTableSetting* B = static_cast<TVelaDBGridHandler*>(Handler())->GetTableSetting(ARow);
  int H = DefaultRowHeight();
  bool Shown = true;
  if (N->Kind == grkRecord) {
    H = B ? B->GetDefRowHeight() : H;
  } else if (B) {
    TVelaDBExpandRowFieldSettings* E = N->Kind == grkHeader
                                           ? static_cast<TVelaDBExpandRowFieldSettings*>(B->HeaderRows(N->ExpandIndex))
                                           : static_cast<TVelaDBExpandRowFieldSettings*>(B->TotalRows(N->ExpandIndex));
    Shown = E->GetFlag();
    H = Shown ? E->GetRowHeight() : 0;
  }
  if (N->Height != TVelaGridRowNode::NoHeight) H = N->Height;
  if (!Shown) return 0;
  for (int SettingCol : Columns) {
    for (size_t C = 0; C < FColumnMap.size(); ++C) {
      if (FColumnMap[C] != SettingCol) continue;
      std::string T;
      GetCellText(int(C), T, ARow);
      H = std::max(H, MeasureCellHeight(int(C), ARow, T, FSetting->ColSettings().Items(SettingCol)->GetDisplayWidth()));
    }
  }
  return H;
}

void TVelaDBGrid::FitRowsUpTo(int ARow) {
  // Rows are measured from the target row upward until their heights, added to the title and
  // filter rows, pass the client height. Nothing is done during an update, before the window
  // exists, while sizing runs, or when no column sizes rows.
  if (FSizingGuard || !FSetting || FUpdateLevel > 0 || !testAttribute(Qt::WA_WState_Created)) return;
  const std::vector<int> Columns = FSetting->ColSettings().SuitRowHeightColumns();
  if (Columns.empty()) return;
  TVelaBusyFlag Busy(FSizingGuard);
  const int Head = GetHeaderRowCount();
  int Sum = 0;
  for (int R = 0; R < Head && R < MainRowCount(); ++R)
    if (GetRowHeight(R) > 0) Sum += GetRowHeight(R) + GridLineWidth();
  bool Changed = false;
  for (int R = std::min(ARow, MainRowCount() - 1); R >= Head && Sum <= viewport()->height(); --R) {
    if (GetRowHeight(R) <= 0 || !RowNode(R)) continue;
    const int H = RowHeightFor(R, Columns);
    if (H != GetRowHeight(R)) {
      SetRowHeightDirect(R, H);
      Changed = true;
    }
    Sum += H + GridLineWidth();
  }
  // One relayout for all the rows measured.
  if (Changed) Relayout();
}

std::vector<int> TVelaDBGrid::MeasureVisibleRows(int ARow) {
  // Measures the rows on screen, or only ARow when it is 0 or more, and returns the rows visible
  // after the new heights.
  std::vector<int> Rows = VisibleRows();
  const std::vector<int> Columns = FSetting->ColSettings().SuitRowHeightColumns();
  if (Columns.empty()) return Rows;
  bool Changed = false;
  const int Head = GetHeaderRowCount();
  auto Measure = [&](int R) {
    if (R < Head || (ARow >= 0 && R != ARow) || !RowNode(R)) return;
    const int H = RowHeightFor(R, Columns);
    if (H != GetRowHeight(R)) {
      SetRowHeightDirect(R, H);
      Changed = true;
    }
  };
  for (int R : Rows) Measure(R);
  // The row above the top one and, below the client area, rows enough to
  // stand in for the top row are measured as well, so that scrolling by a
  // row meets rows of their real height.
  const int Top = std::max(TopRow(), Head);
  // The nearest shown row above the top row is measured too.
  for (int R = Top - 1; R >= Head; --R)
    if (GetRowHeight(R) > 0) {
      Measure(R);
      break;
    }
  int Last = -1;
  for (int R : VisibleRows())
    if (R >= Head && R < MainRowCount()) Last = R;
  if (Last >= 0) {
    const int TopHeight = GetRowHeight(Top);
    int Sum = 0;
    // Below the last visible row, rows adding up to the top row's height are measured.
    for (int R = Last + 1; R < MainRowCount() && Sum <= TopHeight; ++R) {
      if (GetRowHeight(R) <= 0) continue;
      Measure(R);
      Sum += GetRowHeight(R);
    }
  }
  if (Changed) Relayout();
  return VisibleRows();
}

void TVelaDBGrid::AutoColWidth(const std::vector<int>& Rows, int ACol) {
  // A negative column sizes every suit-col-width column. The width is the largest of the display
  // width, the title texts and the given data rows' texts; the setting always takes it, and the
  // grid only when it differs.
  if (ACol < 0) {
    for (size_t C = 0; C < FColumnMap.size(); ++C)
      if (FSetting->ColSettings().Items(FColumnMap[C])->GetAutoWrapType() == cstSuitColWidth)
        AutoColWidth(Rows, int(C));
    return;
  }
  if (ACol >= int(FColumnMap.size())) return;
  TVelaDBColSetting* S = FSetting->ColSettings().Items(FColumnMap[size_t(ACol)]);
  int W = S->GetDisplayWidth();
  for (int R = 0; R < FSetting->TitleRows().Count(); ++R) {
    std::string T;
    GetCellText(ACol, T, R);
    W = std::max(W, MeasureCellWidth(ACol, R, T));
  }
  for (int R : Rows) {
    if (R < GetHeaderRowCount()) continue;
    std::string T;
    GetCellText(ACol, T, R);
    W = std::max(W, MeasureCellWidth(ACol, R, T));
  }
  S->SetWidth(W);
  if (W != GetColWidth(ACol)) {
    const bool Locked = FColWidthsLocked;
    FColWidthsLocked = true;
    // A locked width change is not taken for a user's change by DoColWidthsChanged.
    SetColWidth(ACol, W);
    FColWidthsLocked = Locked;
  }
}

void TVelaDBGrid::AutoRowHeights(int ARow) {
  if (FSizingGuard || !FSetting) return;
  // During an update the sizing is kept for OnEndUpdate, unless a rebuild is pending that will
  // size the rows anyway.
  if (FUpdateLevel > 0) {
    if (!FRebuildPending) FHeightsPending = true;
    return;
  }
  TVelaBusyFlag Busy(FSizingGuard);
  // Row objects and their triggers follow the rows that were measured.
  SyncGridRows(MeasureVisibleRows(ARow));
}

void TVelaDBGrid::AutoColWidths(int ACol) {
  if (FSizingGuard || !FSetting) return;
  if (FUpdateLevel > 0) {
    if (!FRebuildPending) FWidthsPending = true;
    return;
  }
  TVelaBusyFlag Busy(FSizingGuard);
  AutoColWidth(VisibleRows(), ACol);
  AdjustColWidths(-1);
}

void TVelaDBGrid::AutoSize(int ACol) {
  if (FSizingGuard || !FSetting) return;
  // A deferred AutoSize only sets the heights flag, and OnEndUpdate then sizes rows alone.
  if (FUpdateLevel > 0) {
    if (!FRebuildPending) FHeightsPending = true;
    return;
  }
  TVelaBusyFlag Busy(FSizingGuard);
  const std::vector<int> Rows = MeasureVisibleRows(-1);
  SyncGridRows(Rows);
  AutoColWidth(Rows, -1);
  if (!FColWidthsLocked) AdjustColWidths(ACol);
}

void TVelaDBGrid::DoColWidthsChanged(int32_t ACol) {
  // A user's width change on a wrapping column becomes its display width, and then rows or the
  // column are sized to fit; a suit-col-width column then has every fit column adjusted, and any
  // other column only itself.
  if (FColWidthsLocked) return;
  if (ReadyAndBound() && ACol >= 0 && ACol < int(FColumnMap.size())) {
    TVelaDBColSetting* S = FSetting->ColSettings().Items(FColumnMap[size_t(ACol)]);
    if (S->GetAutoWrapType() == cstSuitRowHeight) {
      S->SetDisplayWidth(GetColWidth(ACol));
      AutoRowHeights(-1);
    } else if (S->GetAutoWrapType() == cstSuitColWidth) {
      S->SetDisplayWidth(GetColWidth(ACol));
      AutoColWidths(ACol);
    }
    AdjustColWidths(S->GetAutoWrapType() == cstSuitColWidth ? -1 : ACol);
  }
  TVelaDBCustomGrid::DoColWidthsChanged(ACol);
}

// ---------------------------------------------------------------------------
// Moving columns

void TVelaDBGrid::MoveColumn(int32_t AFromIndex, int32_t AToIndex) {
  // Only a real move within the mapped columns of a bound grid changes the setting; the base grid
  // moves the column either way.
  const bool Ours = ReadyAndBound() && AFromIndex != AToIndex && AFromIndex >= 0 && AToIndex >= 0 &&
                    AFromIndex < int(FColumnMap.size()) && AToIndex < int(FColumnMap.size());
  if (Ours) {
    FPressed = false;
    const int From = FColumnMap[size_t(AFromIndex)], To = FColumnMap[size_t(AToIndex)];
    // The column settings, the fields of every expand row record, the column map and the column
    // objects all move in the same way, so they stay in step.
    FSetting->ColSettings().Move(From, To);
    if (FGridDataSource) {
      TVelaGridRowNodes& Nodes = FGridDataSource->GetRowNodes();
      for (int I = 0; I < Nodes.GetCount(); ++I)
        if (TVelaExpandRowRecord* E = Nodes.GetItem(I)->GetExpandRecord()) E->MoveField(From, To);
    }
    BuildColumnMap();
    if (AFromIndex < int(FGridCols.size()) && AToIndex < int(FGridCols.size())) {
      auto Col = std::move(FGridCols[size_t(AFromIndex)]);
      FGridCols.erase(FGridCols.begin() + AFromIndex);
      FGridCols.insert(FGridCols.begin() + AToIndex, std::move(Col));
      // Column objects are numbered again, so triggers redraw cells at their new indexes.
      for (size_t C = 0; C < FGridCols.size(); ++C) FGridCols[C]->Index = int(C);
    }
  }
  TVelaDBCustomGrid::MoveColumn(AFromIndex, AToIndex);
  if (Ours) {
    AdjustColWidths(-1);
    viewport()->update();
  }
}
