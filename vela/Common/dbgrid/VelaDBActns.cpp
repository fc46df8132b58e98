/*
 * Grid-bound actions. TVelaAction turns optional Enabled and Visible expressions into state
 * handlers, whose setter writes back into the action. It batches state recomputation through a
 * zero-interval single-shot timer. TVelaGridAction registers with one grid and adds checks for an
 * active grid and for total rows. TVelaGridOperatorAction keeps a data-source operator pointed at
 * the grid's data source and reject rules, and resyncs it on every enabled check. The copy, cut
 * and paste actions build their operators lazily and forward the operator events to their own
 * std::function members. They then move records through a clipboard rule or fall back to the
 * grid's text clipboard.
 */
#include "VelaDBActns.h"

#include "LumenXMLUtils.h"
#include "PathUtils.h"
#include "SysUtils.h"
#include "VelaAutoClipbrdRule.h"
#include "VelaMsgBox.h"

namespace {

// Indexed like FHandlers and RebuildHandler's Which: 0 is Enabled, 1 is Visible.
const char* const ActionStateNames[2] = {"Enabled", "Visible"};

// The setter the state handlers talk to; reaches the action only while it
// lives.
class TActionStateSetter : public TLumenRefCntIntfObject, public IVelaComponentStateSetter {
public:
  // The QPointer turns null when the action is destroyed, so a handler that outlives it writes
  // nothing. Names other than Enabled and Visible are ignored.
  explicit TActionStateSetter(TVelaAction* Action) : FAction(Action) {}
  void SetComponentState(const std::string& Name, bool Value) override {
    if (!FAction) return;
    if (SameText(Name, "Enabled"))
      FAction->setEnabled(Value);
    else if (SameText(Name, "Visible"))
      FAction->setVisible(Value);
  }

private:
  QPointer<TVelaAction> FAction;
};

}  // namespace

// ---------------------------------------------------------------------------
// TVelaAction

TVelaAction::TVelaAction(QObject* Owner) : QAction(Owner) {
  // Single-shot with zero interval: the timeout fires once, on the next pass of the event loop,
  // however many RequestUpdate calls came before.
  FUpdateTimer.setSingleShot(true);
  FUpdateTimer.setInterval(0);
  QObject::connect(&FUpdateTimer, &QTimer::timeout, this, [this] { UpdateState(); });
  // Only a user trigger gets this catch, which shows the message in a hint box. Execute calls
  // ExecuteTarget directly, so there the exception reaches the caller.
  QObject::connect(this, &QAction::triggered, this, [this] {
    try {
      ExecuteTarget();
    } catch (const Exception& E) {
      HintBox(E.Message());
    }
  });
}

TVelaAction::~TVelaAction() {
  for (auto& H : FHandlers) TVelaComponentStateHandler::FreeHandler(H);
}

// The old handler is always freed first, so an empty expression leaves the slot null, which the
// state getters read as true. The data source is taken once, at build time.
void TVelaAction::RebuildHandler(int Which) {
  TVelaComponentStateHandler::FreeHandler(FHandlers[Which]);
  const std::string& Expr = Which == 0 ? FEnableExpr : FVisibleExpr;
  if (Expr.empty()) return;
  Ref<IVelaComponentStateSetter> Setter(MakeRef<TActionStateSetter>(this).get());
  FHandlers[Which] =
      TVelaComponentStateHandler::CreateHandler(this, ActionStateNames[Which], Setter, false, nullptr, GetDataSource(), Expr);
}

void TVelaAction::SetEnableExpr(const std::string& Value) {
  // Trimming means that surrounding spaces alone do not rebuild the handler.
  const std::string V = Trim(Value);
  if (SameText(V, FEnableExpr)) return;
  FEnableExpr = V;
  RebuildHandler(0);
}

void TVelaAction::SetVisibleExpr(const std::string& Value) {
  const std::string V = Trim(Value);
  if (SameText(V, FVisibleExpr)) return;
  FVisibleExpr = V;
  RebuildHandler(1);
}

// Every notification, of any kind, only schedules an update; nothing is recomputed here.
void TVelaAction::Notify(QObject*, int) { RequestUpdate(); }

bool TVelaAction::GetEnabledState() { return !FHandlers[0] || FHandlers[0]->GetCurrentValue(); }
bool TVelaAction::GetVisibleState() { return !FHandlers[1] || FHandlers[1]->GetCurrentValue(); }

// Stopping the timer keeps a pending request from repeating the work done now. If a state getter
// throws, the action is disabled, and a Visible already set stays.
void TVelaAction::UpdateState() {
  FUpdateTimer.stop();
  try {
    setVisible(GetVisibleState());
    setEnabled(GetEnabledState());
  } catch (const Exception&) {
    setEnabled(false);
  }
}

// While a request is pending this does nothing, so a burst of notifications costs one UpdateState.
void TVelaAction::RequestUpdate() {
  if (!FUpdateTimer.isActive()) FUpdateTimer.start();
}

// States are recomputed synchronously so that the action never runs on a stale Enabled.
bool TVelaAction::Execute() {
  UpdateState();
  if (!isEnabled()) return false;
  ExecuteTarget();
  return true;
}

// ---------------------------------------------------------------------------
// TVelaGridAction

TVelaGridAction::~TVelaGridAction() {
  // Unregistering keeps the grid from notifying a dead action. If the grid went first, the
  // QPointer is already null.
  if (FGrid) FGrid->UnregisterAction(this);
}

// After a change the operator subclasses resync, and a state update is queued.
void TVelaGridAction::SetGrid(TVelaDBGrid* Value) {
  if (Value == FGrid) return;
  if (FGrid) FGrid->UnregisterAction(this);
  FGrid = Value;
  if (FGrid) FGrid->RegisterAction(this);
  RequestUpdate();
}

void TVelaGridAction::Notify(QObject* Sender, int Kind) {
  LUMEN_ASSERT(Sender == FGrid.data(), "a grid notification from another grid");
  if (Kind == VELADB_DESTROYING) {
    // The grid is going: forget it without asking it anything.
    if (FGrid) FGrid->UnregisterAction(this);
    FGrid = nullptr;
    return;
  }
  RequestUpdate();
}

// Any node kind other than grkRecord counts, for example header or total rows. Without a grid or a
// node the answer is false.
bool TVelaGridAction::AtTotalRow() const {
  TVelaGridRowNode* N = FGrid ? FGrid->RowNode(FGrid->Row()) : nullptr;
  return N && N->Kind != grkRecord;
}

// A grid that is missing or inactive disables the action. At a non-record row it stays enabled
// only with EnabledAtTotalRow, while VisibleAtTotalRow defaults to true.
bool TVelaGridAction::GetEnabledState() {
  if (!TVelaAction::GetEnabledState() || !FGrid || !FGrid->Active()) return false;
  return !AtTotalRow() || EnabledAtTotalRow;
}

bool TVelaGridAction::GetVisibleState() {
  if (!TVelaAction::GetVisibleState()) return false;
  return !AtTotalRow() || VisibleAtTotalRow;
}

int TVelaGridAction::DataRowCount() const {
  if (!FGrid || !FGrid->Active() || !FGrid->GridDataSource()) return 0;
  return FGrid->GridDataSource()->GetRowNodes().GetCount();
}

// One selection wide enough to hold whole rows; how many rows it spans is not checked. Example:
// FixedCols 2, FixedEditCols 1, ColCount 10 needs Left at most 1 and Right at least 9.
bool TVelaGridAction::IsSingleRowSelection() const {
  if (!FGrid) return false;
  TSelections& S = FGrid->Selections();
  if (S.Count() != 1) return false;
  TGridRect R = S.GetItem(0)->Rect();
  return R.Left <= FGrid->FixedCols() - FGrid->FixedEditCols() && R.Right >= FGrid->ColCount() - 1;
}

// ---------------------------------------------------------------------------
// TVelaGridOperatorAction

void TVelaGridOperatorAction::SetGrid(TVelaDBGrid* Value) {
  // The resync lets the operator follow the new grid without waiting for a state update.
  TVelaGridAction::SetGrid(Value);
  SyncDataSource();
}

void TVelaGridOperatorAction::SyncDataSource() {
  TVelaDataSourceOperator& Op = GetOperator();
  if (FGrid && FGrid->DataSource()) {
    Op.SetDataSource(FGrid->DataSource()->GetDataSource());
    // The grid's reject rules hold for every operation an action runs.
    Op.SetRuleMatcher(FGrid->RuleMatcher());
  } else {
    Op.SetRuleMatcher(nullptr);
    Op.SetDataSource(nullptr);
  }
}

void TVelaGridOperatorAction::WireAfterOperate(TVelaDataSourceOperator& Op) {
  // The grid is looked up when the operation ends, not when this is wired; without a grid or data
  // source nothing is fetched.
  Op.OnAfterOperate = [this](TVelaDataSourceOperator*, const Ref<IVelaModel>&) {
    TVelaDBDataSource* Ds = FGrid ? FGrid->DataSource() : nullptr;
    if (Ds) FetchAndLogCommand(this, Ds->GetCurrentModelComponent(), AutoFetchCommand);
  };
}

// Checking the state also points the operator at the grid's current data source, as a side effect.
bool TVelaGridOperatorAction::GetEnabledState() {
  if (!TVelaGridAction::GetEnabledState()) return false;
  SyncDataSource();
  return true;
}

std::vector<int> TVelaGridOperatorAction::SelectedRows() const {
  std::vector<int> Rows;
  if (!FGrid || !FGrid->Active() || !FGrid->DataSource()) return Rows;
  // Header and total rows in the selection are dropped; the remaining record rows are mapped to
  // their data-source rows.
  for (int R : FGrid->GetSelectedRows(false)) {
    TVelaGridRowNode* N = FGrid->RowNode(R);
    if (N && N->Kind == grkRecord) Rows.push_back(static_cast<TVelaRecordRowNode*>(N)->DataSourceRow);
  }
  return Rows;
}

// ---------------------------------------------------------------------------
// TVelaGridCopyAction

std::unique_ptr<TVelaCopyOperator> TVelaGridCopyAction::CreateOperator() {
  return std::make_unique<TVelaCopyOperator>();
}

// The events are wired once. Each forwarder reads the action's member at call time, so handlers
// assigned later still take effect.
TVelaCopyOperator& TVelaGridCopyAction::CopyOperator() {
  if (FOperator) return *FOperator;
  FOperator = CreateOperator();
  WireAfterOperate(*FOperator);
  // The cut action's CreateOperator also passes through here, so a cut operator gets these copy
  // events as well.
  FOperator->OnCanCopy = [this](TVelaCopyOperator* S, const std::vector<int>& Rows, TVelaClipbrdRule* R, bool& Can) {
    if (OnCanCopy) OnCanCopy(S, Rows, R, Can);
  };
  TVelaClipbrdExecuter& E = FOperator->GetExecuter();
  E.OnBeforeCopyToClipbrd = [this](TVelaClipbrdExecuter* S, TVelaClipbrdRule* R, const Ref<IVelaModel>& M) {
    if (OnBeforeCopyToClipbrd) OnBeforeCopyToClipbrd(S, R, M);
  };
  E.OnQueryClipbrdFmtStr = [this](TVelaClipbrdExecuter* S, int Row, std::string& Fmt) {
    if (OnQueryClipbrdFmtStr) OnQueryClipbrdFmtStr(S, Row, Fmt);
  };
  return *FOperator;
}

void TVelaGridCopyAction::SetPersistentStyle(TPersistentStyle Value) {
  if (Value == FPersistentStyle) return;
  FPersistentStyle = Value;
  // Dropping the cached rule makes the next EnsureRule or LoadRule read the new setting.
  FRule.reset();
}

void TVelaGridCopyAction::SetPersistentValue(const std::string& Value) {
  if (SameText(Value, FPersistentValue)) return;
  FPersistentValue = Value;
  FRule.reset();
}

void TVelaGridCopyAction::LoadRule() {
  // The rule is replaced by an empty one first. With no persistent value and either
  // AutoClipbrdRule off or no grid, the rule stays empty.
  FRule = std::make_unique<TVelaClipbrdRule>();
  if (FPersistentValue.empty()) {
    if (!AutoClipbrdRule || !FGrid) return;
    // The table under the current cell is the rule's main table.
    Ref<IVelaView> View;
    FGrid->GetCurrentView(View);
    // A null view reaches BuildAutoClipbrdRule, which asserts and leaves the rule empty.
    BuildAutoClipbrdRule(*FRule, View ? View->GetTable() : nullptr);
    return;
  }
  Ref<IXMLDocument> Doc = NewXMLDocument(false, false);
  // Any style other than psFromFile treats the value as XML text. A value of only spaces, or a
  // file that does not exist, raises an error naming the action.
  if (FPersistentStyle == psFromFile) {
    if (Trim(FPersistentValue).empty())
      RaiseVelaErrorFmt(-1, "[%s]属性设置错误，未指定文件名", objectName().toStdString().c_str());
    if (!FileExists(FPersistentValue))
      RaiseVelaErrorFmt(-1, "[%s]属性设置错误，文件[%s]不存在", objectName().toStdString().c_str(),
                        FPersistentValue.c_str());
    Doc->LoadFromFile(FPersistentValue);
  } else {
    Doc->SetXML(FPersistentValue);
  }
  FRule->ReadFromXML(Doc->GetDocumentElement());
}

// Load errors are swallowed and leave no rule, so a state check returns false instead of raising
// on every update.
void TVelaGridCopyAction::EnsureRule() {
  if (FRule) return;
  try {
    LoadRule();
  } catch (const Exception&) {
    FRule.reset();
  }
}

// A selection that is not whole rows depends only on AllowCellCopy. Whole rows need a loadable
// rule and the operator's CanCopyRows.
bool TVelaGridCopyAction::CopyState() {
  if (!TVelaGridOperatorAction::GetEnabledState() || DataRowCount() == 0 || SelectedRows().empty()) return false;
  if (!IsSingleRowSelection()) return AllowCellCopy;
  EnsureRule();
  if (!FRule) return false;
  CopyOperator().GetExecuter().Engine = Engine;
  return CopyOperator().CanCopyRows(SelectedRows(), FRule.get());
}

bool TVelaGridCopyAction::GetEnabledState() { return CopyState(); }

// Refreshing and resyncing first let the selection and the data source reflect the grid now.
void TVelaGridCopyAction::ExecuteTarget() {
  if (!FGrid) return;
  FGrid->FlushRefresh();
  SyncDataSource();
  if (FGrid->Selections().Count() == 0 && !FGrid->Selections().Current()) return;
  // Record copy always reloads the rule, unlike the state check, which keeps a cached one, and
  // load errors propagate here. Otherwise the grid copies cell text.
  if (!AllowCellCopy || IsSingleRowSelection()) {
    LoadRule();
    const std::vector<int> Rows = SelectedRows();
    CopyOperator().GetExecuter().Engine = Engine;
    if (!Rows.empty()) CopyOperator().Copy(Rows, FRule.get());
  } else {
    FGrid->CopyToClipboard();
  }
}

// ---------------------------------------------------------------------------
// TVelaGridCutAction

std::unique_ptr<TVelaCopyOperator> TVelaGridCutAction::CreateOperator() {
  // The cut action relies on this override for its static_casts to TVelaCutOperator.
  auto Op = std::make_unique<TVelaCutOperator>();
  Op->OnCanCut = [this](TVelaCutOperator* S, const std::vector<int>& Rows, TVelaClipbrdRule* R, bool& Can) {
    if (OnCanCut) OnCanCut(S, Rows, R, Can);
  };
  return Op;
}

// Cut needs a copy state and, beyond that, record rows and a rule, even when AllowCellCopy enabled
// a cell selection.
bool TVelaGridCutAction::GetEnabledState() {
  if (!CopyState()) return false;
  const std::vector<int> Rows = SelectedRows();
  EnsureRule();
  if (Rows.empty() || !FRule) return false;
  return static_cast<TVelaCutOperator&>(CopyOperator()).CanCut(Rows, FRule.get(), IsTree);
}

void TVelaGridCutAction::ExecuteTarget() {
  if (!FGrid) return;
  // The copy runs before the confirmation, so declining the confirmation still leaves the
  // clipboard filled.
  TVelaGridCopyAction::ExecuteTarget();
  const std::vector<int> Rows = SelectedRows();
  if (Rows.empty()) return;
  if (!ConfirmMsg.empty() && ConfirmBox(ConfirmMsg) != IDYES) return;
  // The rule is normally left by the copy's LoadRule; when the copy took the cell-text path, it is
  // loaded here.
  if (!FRule) LoadRule();
  static_cast<TVelaCutOperator&>(CopyOperator()).Cut(Rows, FRule.get(), IsTree);
}

// ---------------------------------------------------------------------------
// TVelaGridPasteAction

TVelaPasteOperator& TVelaGridPasteAction::PasteOperator() {
  if (FOperator) return *FOperator;
  FOperator = std::make_unique<TVelaPasteOperator>();
  WireAfterOperate(*FOperator);
  FOperator->OnCanPaste = [this](TVelaPasteOperator* S, int Row, bool& Can) {
    if (OnCanPaste) OnCanPaste(S, Row, Can);
  };
  TVelaClipbrdExecuter& E = FOperator->GetExecuter();
  E.OnAfterBuildDataTransferRule = [this](TVelaClipbrdExecuter* S, TVelaClipbrdRule* R, const Ref<IVelaModel>& M,
                                          TVelaDataTransferRule* T) {
    if (OnAfterBuildDataTransferRule) OnAfterBuildDataTransferRule(S, R, M, T);
  };
  E.OnBeforePasteFromClipbrd = [this](TVelaClipbrdExecuter* S, TVelaClipbrdRule* R, const Ref<IVelaModel>& M,
                                      bool& Can) {
    if (OnBeforePasteFromClipbrd) OnBeforePasteFromClipbrd(S, R, M, Can);
  };
  E.OnClipbrdAfterInsert = [this](TVelaClipbrdExecuter* S, TVelaClipbrdRule* R, const Ref<IVelaRecord>& X,
                                  TVelaDataTransferContext C) {
    if (OnClipbrdAfterInsert) OnClipbrdAfterInsert(S, R, X, C);
  };
  E.OnClipbrdBeforeInsert = [this](TVelaClipbrdExecuter* S, TVelaClipbrdRule* R, const Ref<IVelaRecord>& X,
                                   TVelaDataTransferContext C, int& Index, bool& Can) {
    // The values are meant for the pasted rows, not for the masters and
    // details that travel with them.
    if (!S->PasteTable || X->GetTable().get() == S->PasteTable.get()) ApplyFieldValues(X);
    if (OnClipbrdBeforeInsert) OnClipbrdBeforeInsert(S, R, X, C, Index, Can);
  };
  E.OnMatchRecord = [this](TVelaClipbrdExecuter* S, TVelaDataTransfer* T, TVelaClipbrdRule* R,
                           const Ref<IVelaRecord>& Src, const Ref<IVelaTable>& Target, Ref<IVelaRecord>& M,
                           bool& Handled, bool& Need) {
    if (OnMatchRecord) OnMatchRecord(S, T, R, Src, Target, M, Handled, Need);
  };
  return *FOperator;
}

// Each item is an expression evaluated against the record. An unknown field or a blank expression
// throws EVelaComponentException naming the action.
void TVelaGridPasteAction::ApplyFieldValues(const Ref<IVelaRecord>& Record) {
  const std::string Name = objectName().toStdString();
  for (int I = 0; I < FieldValues.Count(); ++I) {
    const TVelaFieldValueItem& Item = FieldValues.Items(I);
    Ref<IVelaField> Field = Record->FindField(Item.FieldName);
    if (!Field)
      throw EVelaComponentException(
          Format("[%s.FieldValues]中字段名[%s]非法", Name.c_str(), Item.FieldName.c_str()), nullptr, -1);
    const std::string Expr = Trim(Item.FieldVal);
    if (Expr.empty())
      throw EVelaComponentException(
          Format("[%s.FieldValues]中字段名[%s]对应的字段值为空", Name.c_str(), Item.FieldName.c_str()), nullptr,
          -1);
    Variant Value;
    TVelaDBEvaluator::Evaluate(this, Expr, Value, Record);
    Field->SetAsVariant(Value);
  }
}

// Text on the clipboard enables the action at once. Otherwise a non-empty result from CanPaste
// disables it, and OnCanPaste has the last word.
bool TVelaGridPasteAction::GetEnabledState() {
  if (!TVelaGridOperatorAction::GetEnabledState()) return false;
  if (VelaClipboard().HasText()) return true;
  PasteOperator().GetExecuter().Engine = Engine;
  // The base check has already returned false without a grid.
  const int Row = FGrid->DataSource()->GetCurrentRow();
  if (!PasteOperator().CanPaste(Row).empty()) return false;
  bool Can = true;
  if (OnCanPaste) OnCanPaste(&PasteOperator(), Row, Can);
  return Can;
}

void TVelaGridPasteAction::ExecuteTarget() {
  if (!FGrid) return;
  FGrid->FlushRefresh();
  SyncDataSource();
  // Clipboard text takes precedence; the grid pastes it as cell text, and the record path is
  // skipped.
  if (VelaClipboard().HasText()) {
    FGrid->PasteFromClipboard();
    return;
  }
  PasteOperator().GetExecuter().Engine = Engine;
  // Records are pasted at the data source's current row; Before and OrderFieldName decide where
  // they land.
  PasteOperator().Paste(FGrid->DataSource()->GetCurrentRow(), Before, OrderFieldName);
}
