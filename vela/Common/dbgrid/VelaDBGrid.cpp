#include "VelaDBGrid.h"

#include <climits>

#include "SysUtils.h"
#include "VelaDBGridSettingParser.h"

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
  void Forget() { FGrid = nullptr; }

  void RecordChanging(IVelaRecord*, IVelaRecord*, bool&) override {}
  void RecordChanged(IVelaRecord*) override {}
  void CurrentRowChanged(int) override {
    if (FGrid) FGrid->SyncCursor();
  }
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
  TVelaDBGrid* FGrid;
};

// ---------------------------------------------------------------------------
// Handler

TVelaDBGridHandler::TVelaDBGridHandler(TVelaDBGrid* Grid) : TVelaDBCustomGridHandler(Grid) {}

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

TVelaDBColSetting* TVelaDBGridHandler::GetColSetting(int ACol) {
  TVelaDBGridSetting* S = DBGrid()->Setting();
  const std::vector<int>& Map = DBGrid()->ColumnMap();
  if (!S || ACol < 0 || ACol >= int(Map.size())) return nullptr;
  return S->ColSettings().Items(Map[size_t(ACol)]);
}

bool TVelaDBGridHandler::IsTitleRow(int, int ARow) {
  TVelaDBGridSetting* S = DBGrid()->Setting();
  return S && ARow >= 0 && ARow < S->TitleRows().Count();
}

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

TVelaDBCustomFieldSetting* TVelaDBGridHandler::GetFieldSetting(int ACol, int ARow) {
  if (ACol < 0 || ACol >= DBGrid()->ColCount()) return nullptr;
  TVelaDBTableSetting* B = GetTableSetting(ARow);
  TVelaDBColSetting* C = GetColSetting(ACol);
  if (!B || !C) return nullptr;
  return B->FieldSettings().Items(C->IndexOf());
}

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

Ref<IVelaTable> TVelaDBGridHandler::GetRowTable(int, int ARow) {
  TVelaGridRowNode* N = DBGrid()->RowNode(ARow);
  if (!N || !N->ViewNode || !N->ViewNode->GetView()) return nullptr;
  return N->ViewNode->GetView()->GetTable();
}

Ref<IVelaRecord> TVelaDBGridHandler::GetRowRecord(int, int ARow) {
  TVelaGridRowNode* N = DBGrid()->RowNode(ARow);
  return N && N->Kind == grkRecord ? N->Record : nullptr;
}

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
  const uint8_t Level = Nodes.GetItem(Index)->Level;
  for (int I = Index + Step; I >= 0 && I < Nodes.GetCount(); I += Step) {
    const uint8_t L = Nodes.GetItem(I)->Level;
    if (L == Level) return I;
    if (L < Level) return -1;
  }
  return -1;
}

}  // namespace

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

TVelaDBGrid::TVelaDBGrid(QWidget* AParent) : TVelaDBCustomGrid(AParent) {
  InitHandler();
  FOwnSetting = std::make_unique<TVelaDBGridSetting>(nullptr);
  FOwnSetting->SetPersistentStyle(psFromFile);
  SetGridSetting(FOwnSetting.get());
}

TVelaDBGrid::~TVelaDBGrid() {
  try {
    SetActive(false);
  } catch (...) {
    // Closing must not stop the destruction.
  }
  DetachObservers();
  if (FDataSource) FDataSource->RemoveListener(this);
  if (FSetting) {
    FSetting->RemoveListener(this);
    FSetting->DetachGrid(this);
  }
  FGridDataSource.reset();
  FOwnSetting.reset();
}

std::unique_ptr<TVelaDBCustomGridHandler> TVelaDBGrid::CreateHandler() {
  return std::make_unique<TVelaDBGridHandler>(this);
}

TPersistentStyle TVelaDBGrid::PersistentStyle() const { return FSetting ? FSetting->GetPersistentStyle() : psFromFile; }
void TVelaDBGrid::SetPersistentStyle(TPersistentStyle Value) {
  if (FSetting) FSetting->SetPersistentStyle(Value);
}
std::string TVelaDBGrid::PersistentValue() const { return FSetting ? FSetting->GetPersistentValue() : std::string(); }
void TVelaDBGrid::SetPersistentValue(const std::string& Value) {
  if (FSetting) FSetting->SetPersistentValue(Value);
}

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
    if (FActive) Refresh(false, false);
  }
}

void TVelaDBGrid::SetDataSource(TVelaDBDataSource* Value) {
  if (Value == FDataSource) return;
  if (FDataSource) {
    FDataSource->RemoveListener(this);
    DetachObservers();
  }
  FDataSource = Value;
  if (FDataSource) {
    FDataSource->AddListener(this);
    if (FActive && FBound) Refresh(false, false);
  }
}

void TVelaDBGrid::SetActive(bool Value) {
  if (Value == FActive) return;
  if (Value) {
    BeforeOpen();
    Open(true);
  } else {
    Close(true, true);
    if (FSetting) FSetting->SetActive(false);
    AfterClose();
  }
}

Ref<IVelaModel> TVelaDBGrid::GetGridModel() {
  if (!FDataSource || FDataSource->GetItems().GetCount() == 0) return nullptr;
  Ref<IVelaView> View;
  FDataSource->GetItems().GetItem(0)->GetView(View);
  Ref<IVelaTable> T = View ? View->GetTable() : nullptr;
  return T ? T->GetModel() : nullptr;
}

TVelaGridRowNode* TVelaDBGrid::RowNode(int ARow) const {
  if (!FGridDataSource || !FSetting) return nullptr;
  const int R = ARow - FSetting->TitleRows().Count() - FSetting->FilterRows().Count();
  TVelaGridRowNodes& Nodes = FGridDataSource->GetRowNodes();
  return R >= 0 && R < Nodes.GetCount() ? Nodes.GetItem(R) : nullptr;
}

int TVelaDBGrid::GetHeaderRowCount() {
  return FSetting ? FSetting->TitleRows().Count() + FSetting->FilterRows().Count() : 0;
}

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

void TVelaDBGrid::Open(bool AttachObservers) {
  if (FActive && FBound) return;
  if (!FSetting) RaiseVelaErrorFmt(-1, "[%s]的GridSetting属性没有设置", objectName().toStdString().c_str());
  if (!FDataSource) RaiseVelaErrorFmt(-1, "[%s]的DataSource属性没有设置", objectName().toStdString().c_str());
  FBound = false;
  FSetting->SetActive(true);
  FDataSource->SetActive(true);
  BindBands();
  BeginUpdate();
  DoBeginBind();
  try {
    if (!FGridDataSource) FGridDataSource = std::make_unique<TVelaGridDataSource>();
    FGridDataSource->Bind(FDataSource, FSetting);
    FSettingLoaded = false;
    const TGridCoord OldCell{Col(), Row()};
    if (AttachObservers && !FObserving && FDataSource->GetActive()) {
      FObserver = MakeRef<TObserver>(this);
      FObserved = Ref<TVelaDataSource>(FDataSource->GetDataSource());
      FObserved->AttachObserver(FObserver.get());
      FObserving = true;
    }
    FBandModels.clear();
    if (TVelaViewNodes* Nodes = FDataSource->GetViewNodes())
      for (int I = 0; I < Nodes->GetCount(); ++I) {
        Ref<IVelaTable> T = Nodes->GetItem(I)->GetTable();
        if (!T) continue;
        Ref<IVelaDatabase> Db = T->GetDatabase();
        FBandModels.push_back(Db ? Ref<IInterface>(Db->GetModel().get()) : Ref<IInterface>(T.get()));
      }
    BuildColumnMap();
    FColWidthsLocked = true;
    SetColCount(std::max<int>(1, int(FColumnMap.size())));
    for (size_t C = 0; C < FColumnMap.size(); ++C)
      SetColWidth(int(C), FSetting->ColSettings().Items(FColumnMap[C])->GetWidth());
    FColWidthsLocked = false;
    ApplySettingOptions();
    BuildRows(false);
    if (FSetting->TitleRows().Count() == 0 && FGridDataSource->GetRowNodes().GetCount() == 0) {
      // Nothing to show yet; the observers stay, so that rows added later
      // bring the grid back.
      Close(false, true);
    }
    FSettingLoaded = true;
    FRefreshPosted = false;
    FActive = true;
    FBound = true;
    ++FOpenCount;
    SyncCursor();
    TLumenCustomFilterGrid::DoMoveCurrent(OldCell, mrProgram);
  } catch (...) {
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

void TVelaDBGrid::Close(bool DetachObserversToo, bool) {
  FSettingLoaded = false;
  if (FRebuildPending) {
    EndFreeze();
    FRebuildPending = false;
  }
  FHeightsPending = FWidthsPending = false;
  FBandModels.clear();
  FPickCaptions.clear();
  FPickValues.clear();
  if (DetachObserversToo) DetachObservers();
  if (FGridDataSource) FGridDataSource->Unbind();
  if (FSetting && FSetting->GetActive()) FSetting->SetDesignState(true);
  FActive = false;
  FBound = false;
}

void TVelaDBGrid::Refresh(bool RefreshDataSource, bool ReloadSettingToo) {
  if (!FActive) return;
  FBound = false;
  SaveRowExpanded();
  const bool Saved = FSettingLoaded;
  FSettingLoaded = false;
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
  if (ReloadSettingToo && FSetting) {
    if (FSetting->GetActive()) FSetting->DoBeforeDeactivate();
    FSetting->Activate();
  }
  Close(false, ReloadSettingToo);
  Open(false);
}

void TVelaDBGrid::PostRefresh() {
  if (FRefreshPosted) return;
  FRefreshPosted = true;
  PostMessage(WM_VELAGRIDREFRESH, 1, 1);
}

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
  if (M.Msg == WM_VELAGRIDRECORDCHANGED) return;
  TVelaDBCustomGrid::WndProc(M);
}

// ---- notifications

void TVelaDBGrid::MarkRebuild() {
  FRebuildPending = true;
  FHeightsPending = FWidthsPending = FRepaintPending = false;
}

void TVelaDBGrid::VelaDBNotify(TVelaDBNotifyMessage& Message) {
  const int Kind = Message.LParam;
  if (Kind == VELADB_ACTIVATED) return;
  if (Message.WParam == FSetting && FSetting) {
    switch (Kind) {
      case VELADB_BEGINUPDATE:
        if (FUpdateLevel == 0) SaveRowExpanded();
        ++FUpdateLevel;
        break;
      case VELADB_ENDUPDATE:
        if (FUpdateLevel > 0) --FUpdateLevel;
        if (FUpdateLevel == 0 && FDataSource && FDataSource->GetActive()) Refresh(false, false);
        break;
      case VELADB_DEACTIVATED: SetActive(false); break;
      case VELADB_DESTROYING: SetGridSetting(nullptr); break;
    }
    return;
  }
  if (Message.WParam == FDataSource && FDataSource) {
    switch (Kind) {
      case VELADB_BEGINUPDATE:
        OnBeginUpdate();
        if (FActive) MarkRebuild();
        break;
      case VELADB_ENDUPDATE:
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

void TVelaDBGrid::OnBeginUpdate() {
  ++FUpdateLevel;
  if (!FBound) return;
  if (FUpdateLevel == 1 && FRebuildPending) FHeightsPending = FWidthsPending = false;
  if (!FEventsPaused && FDataSource && FDataSource->GetActive())
    if (TVelaViewNodes* Nodes = FDataSource->GetViewNodes())
      for (int I = 0; I < Nodes->GetCount(); ++I)
        if (Ref<IVelaTable> T = Nodes->GetItem(I)->GetTable(); T && T->InPauseEvents()) FEventsPaused = true;
}

void TVelaDBGrid::OnRowsChanged() {
  if (!FBound) return;
  OnBeginUpdate();
  OnRebuild();
  OnEndUpdate();
}

void TVelaDBGrid::OnRebuild() {
  if (!FBound) return;
  LUMEN_ASSERT(FUpdateLevel > 0, "a rebuild outside an update");
  if (FRebuildPending) return;
  BeginFreeze();
  MarkRebuild();
}

void TVelaDBGrid::OnUpdateField(IVelaField* Field) {
  if (!FBound || FRebuildPending || FRepaintPending || !Field) return;
  Ref<IVelaRecord> R = Field->GetRecord();
  Ref<IVelaTable> T = R ? R->GetTable() : nullptr;
  if (FEventsPaused || (T && T->InPauseEvents())) FRepaintPending = true;
}

void TVelaDBGrid::OnEndUpdate() {
  LUMEN_ASSERT(FUpdateLevel > 0, "an update ended that did not begin");
  if (FUpdateLevel > 0) --FUpdateLevel;
  if (!FBound || FUpdateLevel > 0) return;
  if (FRebuildPending) {
    EndFreeze();
    FRebuildPending = false;
    if (FSorting)
      Refresh(false, false);
    else
      PostRefresh();
  } else {
    FHeightsPending = FWidthsPending = false;
    if (FRepaintPending) {
      FRepaintPending = false;
      viewport()->update();
    }
    SyncCursor();
  }
  FEventsPaused = false;
}

void TVelaDBGrid::BeforeRowsRebuild() {
  if (!FBound) return;
  if (FRebuildLock == 0) {
    SaveRowExpanded();
    BeginFreeze();
  }
  ++FRebuildLock;
}

void TVelaDBGrid::AfterRowsRebuild() {
  if (!FBound) return;
  LUMEN_ASSERT(FRebuildLock > 0, "rows rebuilt without a begin");
  if (FRebuildLock > 0 && --FRebuildLock == 0) EndFreeze();
}

// ---- layout

void TVelaDBGrid::BindBands() {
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
  FColumnMap.clear();
  if (!FSetting) return;
  TVelaDBColSettings& Cols = FSetting->ColSettings();
  for (int I = 0; I < Cols.Count(); ++I) {
    Cols.EvaluateVisible(Cols.Items(I), int(FColumnMap.size()));
    if (Cols.Items(I)->IsShown()) FColumnMap.push_back(I);
  }
}

int TVelaDBGrid::GetTitleMergeID(int, int, TVelaDBTitleCell* TitleCell) {
  return TitleCell ? TitleCell->GetMergeID() : 0;
}

void TVelaDBGrid::UpdateRowCounts() {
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
      for (int I = VN->GetCount() - 1; I >= 0; --I)
        if (!VN->GetItem(I)->GetParent()) {
          if (I < FSetting->TableSettings().Count()) Footer = FSetting->TableSettings().Items(I)->TotalRowCount();
          break;
        }
    }
    // Only total rows that the build put at the end go to the bottom part.
    int Trailing = 0;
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
  for (int I = 0; I < FSetting->TitleRows().Count() && I < RowCount(); ++I)
    SetRowHeightDirect(I, FSetting->TitleRows().Items(I)->GetRowHeight());
  const int T = FSetting->TitleRows().Count();
  for (int I = 0; I < FSetting->FilterRows().Count() && T + I < RowCount(); ++I)
    SetRowHeightDirect(T + I, FSetting->FilterRows().Items(I)->GetRowHeight());
}

void TVelaDBGrid::ApplySettingOptions() {
  TVelaDBGridSetting* S = FSetting;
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
  Set(goAdjustLiberty, S->GetColSizing() && (TopPart() || !S->GetShowFixedRow()));
  SetOptions(O);
  Flat = !S->GetAllow3DStyle();
  SelectionTint = S->GetUseBlendColor();
  SetCellHorzMargin(S->GetLeftMargin());
  SetCellVertMargin(S->GetTopMargin());
  SetGridLineWidth(S->GetGridLineWidth());
  int Fixed = int(S->ColSettings().FixedCount()) + int(S->GetFixedEditCols());
  if (Fixed >= ColCount()) Fixed = ColCount() < 2 ? 0 : ColCount() - 1;
  SetFixedEditCols(0);
  SetFixedCols(Fixed);
  SetFixedEditCols(std::min<int>(Fixed, S->GetFixedEditCols()));
}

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
  RestoreRowExpanded();
}

void TVelaDBGrid::AdjustColWidths(int) {}

void TVelaDBGrid::ReloadSetting() {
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
      const bool Expanded = !TreeGrid() || GetRowExpanded(Head + I);
      if (!Expanded || N->Height != TVelaGridRowNode::NoHeight)
        FExpandedMemory[N->Record.get()] = {N->Record, uint32_t(N->Height) | (Expanded ? 0u : 0x10000u)};
      if (OnSaveRowExpanded) OnSaveRowExpanded(this, N->Record, Expanded);
    }
  }
  FExpandedSaved = true;
}

void TVelaDBGrid::RestoreRowExpanded() {
  FRestoring = true;
  struct TReset {
    bool& F;
    ~TReset() { F = false; }
  } Reset{FRestoring};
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
        if (OnLoadRowExpanded) OnLoadRowExpanded(this, N->Record, Expanded);
      }
      if (TreeGrid() && GetRowExpanded(Head + I) != Expanded) SetRowExpandedCore(Head + I, Expanded);
    }
  }
  FExpandedMemory.clear();
  FExpandedSaved = false;
}

void TVelaDBGrid::ExpandAncestors(int ARow) {
  const int Head = GetHeaderRowCount();
  TVelaGridRowNode* N = RowNode(ARow);
  while (N && N->ParentRow >= 0) {
    const int P = Head + N->ParentRow;
    if (TreeGrid() && !GetRowExpanded(P)) SetRowExpanded(P, true);
    N = RowNode(P);
  }
}

void TVelaDBGrid::SyncCursor() {
  if (FUpdateLevel > 0 || FRefreshPosted || FMovingCurrent || !FGridDataSource || !FDataSource) return;
  if (!FGridDataSource->GetDataSource()) return;
  const int R = FDataSource->GetCurrentRow();
  if (R < 0) return;
  FMovingCurrent = true;
  struct TReset {
    bool& F;
    ~TReset() { F = false; }
  } Reset{FMovingCurrent};
  TVelaGridRowNodes& Nodes = FGridDataSource->GetRowNodes();
  for (int I = std::min(R, Nodes.GetCount()); I < Nodes.GetCount(); ++I) {
    TVelaGridRowNode* N = Nodes.GetItem(I);
    if (N->Kind == grkRecord && static_cast<TVelaRecordRowNode*>(N)->DataSourceRow == R) {
      const int GridRow = GetHeaderRowCount() + I;
      ExpandAncestors(GridRow);
      if (GridRow < MainRowCount() && GridRow != Row()) SetRow(GridRow);
      return;
    }
  }
}

void TVelaDBGrid::GetCurrentView(Ref<IVelaView>& View) {
  TVelaGridRowNode* N = RowNode(Row());
  View = N && N->ViewNode ? N->ViewNode->GetView() : nullptr;
}

void TVelaDBGrid::CellChanged(int ACol, int ARow) { InvalidateCell(ACol, ARow); }

void TVelaDBGrid::RowHeightChanged(int32_t ARow, int32_t AHeight) {
  TVelaDBCustomGrid::RowHeightChanged(ARow, AHeight);
  if (FRestoring) return;
  if (TVelaGridRowNode* N = RowNode(ARow)) N->Height = uint16_t(std::clamp(AHeight, 0, 0xFFFE));
}

// ---- cell answers

void TVelaDBGrid::GetCellText(int ACol, std::string& Text, int ARow) {
  if (Handler()->IsFilterRow(ACol, ARow)) {
    Text.clear();
    return;
  }
  TVelaDBCustomGrid::GetCellText(ACol, Text, ARow);
}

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
    if (ACol < FixedCols()) {
      Attrs.BackColor = Last ? Last->GetBackColor() : H->GetCellFormat(ACol, ARow)->GetBackColor();
      if (Titles > 0) {
        // The fixed column's title and filter cells draw as one; the
        // setting itself is left as it is.
        const int Id = FSetting->TitleRows().Items(Titles - 1)->Cells(Col)->GetMergeID();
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
    if (FSetting->FilterRows().Count() > 0 && ARow == Titles - 1) Attrs.BottomLine = 0;
  } else if (FBound) {
    TVelaGridRowNode* N = RowNode(ARow);
    if (N && N->Kind != grkRecord) {
      TVelaDBExpandRowFieldSetting* E =
          N->Kind == grkHeader ? H->GetHeaderFieldSetting(ACol, ARow) : H->GetTotalFieldSetting(ACol, ARow);
      if (E && Mask.Contains(caDataType)) {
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

void TVelaDBGrid::DoQueryReadOnly(int ACol, bool& ReadOnlyAnswer, int ARow) {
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
    // The column filter's conditions are not kept by this grid yet.
    CanShow = false;
    return;
  }
  TVelaDBCustomGrid::DoQueryEditorMode(ACol, AChar, CanShow, ARow);
}

void TVelaDBGrid::DoQueryRowLevel(int32_t ARow, uint8_t& ALevel) {
  if (FRebuildLock > 0) return;
  TVelaGridRowNode* N = RowNode(ARow);
  ALevel = N ? N->TreeDepth : 0;
  TVelaDBCustomGrid::DoQueryRowLevel(ARow, ALevel);
  if (QueryRowLevelList.GetCount() > 0) QueryRowLevelList.Fire(this, ARow, ALevel);
}

void TVelaDBGrid::DoQueryRowParent(int32_t ARow, int32_t& AParentRow, bool& AHandled) {
  if (FRebuildLock > 0) return;
  TVelaGridRowNode* N = RowNode(ARow);
  AParentRow = N && N->ParentRow >= 0 ? N->ParentRow + GetHeaderRowCount() : -1;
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
  if (!TVelaDBCustomGrid::CanMoveCurrent(AOld, ANew, AReason)) return false;
  if (!ReadyAndBound() || AOld.Y == ANew.Y || FMovingCurrent || !FDataSource) return true;
  try {
    return FDataSource->CanChangeRecord(Handler()->GetRowRecord(ANew.X, ANew.Y));
  } catch (const Exception&) {
    return false;
  }
}

void TVelaDBGrid::DoMoveCurrent(TGridCoord AOld, TMoveReason AReason) {
  if (ReadyAndBound() && AOld.Y != Row() && !FMovingCurrent && FDataSource) {
    FMovingCurrent = true;
    struct TReset {
      bool& F;
      ~TReset() { F = false; }
    } Reset{FMovingCurrent};
    TGridOptions O = Options();
    const bool Fixed = Handler()->IsTitleRow(Col(), Row()) || Handler()->IsFilterRow(Col(), Row());
    if (Fixed)
      O.Exclude(goRangeFilling);
    else if (FSetting->GetCellFilling())
      O.Include(goRangeFilling);
    SetOptions(O);
    TVelaGridRowNode* N = RowNode(Row());
    try {
      FDataSource->SetCurrentRow(N && N->Kind == grkRecord ? static_cast<TVelaRecordRowNode*>(N)->DataSourceRow : -1);
    } catch (const Exception&) {
    }
  }
  TVelaDBCustomGrid::DoMoveCurrent(AOld, AReason);
}

// ---- setting client

void TVelaDBGrid::RefreshColumns(const std::vector<int>& Columns) {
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
  if (!FieldSetting) return;
  const int C = FieldSetting->GetColIndex();
  for (size_t I = 0; I < FColumnMap.size(); ++I)
    if (FColumnMap[I] == C)
      for (int R = 0; R < RowCount(); ++R) InvalidateCell(int(I), R);
}

void TVelaDBGrid::RefreshTitleCell(TVelaDBTitleCell* Cell) {
  if (!Cell || !FSetting) return;
  const int R = FSetting->TitleRows().IndexOf(Cell->GetOwner());
  const int C = Cell->GetOwner()->IndexOf(Cell);
  for (size_t I = 0; I < FColumnMap.size(); ++I)
    if (FColumnMap[I] == C && R >= 0) InvalidateCell(int(I), R);
}
