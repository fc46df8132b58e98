#include "VelaDBActns.h"

#include "LumenXMLUtils.h"
#include "PathUtils.h"
#include "SysUtils.h"
#include "VelaMsgBox.h"

namespace {

const char* const ActionStateNames[2] = {"Enabled", "Visible"};

// The setter the state handlers talk to; reaches the action only while it
// lives.
class TActionStateSetter : public TLumenRefCntIntfObject, public IVelaComponentStateSetter {
public:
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
  FUpdateTimer.setSingleShot(true);
  FUpdateTimer.setInterval(0);
  QObject::connect(&FUpdateTimer, &QTimer::timeout, this, [this] { UpdateState(); });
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

void TVelaAction::RebuildHandler(int Which) {
  TVelaComponentStateHandler::FreeHandler(FHandlers[Which]);
  const std::string& Expr = Which == 0 ? FEnableExpr : FVisibleExpr;
  if (Expr.empty()) return;
  Ref<IVelaComponentStateSetter> Setter(MakeRef<TActionStateSetter>(this).get());
  FHandlers[Which] =
      TVelaComponentStateHandler::CreateHandler(this, ActionStateNames[Which], Setter, false, nullptr, GetDataSource(), Expr);
}

void TVelaAction::SetEnableExpr(const std::string& Value) {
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

void TVelaAction::Notify(QObject*, int) { RequestUpdate(); }

bool TVelaAction::GetEnabledState() { return !FHandlers[0] || FHandlers[0]->GetCurrentValue(); }
bool TVelaAction::GetVisibleState() { return !FHandlers[1] || FHandlers[1]->GetCurrentValue(); }

void TVelaAction::UpdateState() {
  FUpdateTimer.stop();
  try {
    setVisible(GetVisibleState());
    setEnabled(GetEnabledState());
  } catch (const Exception&) {
    setEnabled(false);
  }
}

void TVelaAction::RequestUpdate() {
  if (!FUpdateTimer.isActive()) FUpdateTimer.start();
}

bool TVelaAction::Execute() {
  UpdateState();
  if (!isEnabled()) return false;
  ExecuteTarget();
  return true;
}

// ---------------------------------------------------------------------------
// TVelaGridAction

TVelaGridAction::~TVelaGridAction() {
  if (FGrid) FGrid->UnregisterAction(this);
}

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

bool TVelaGridAction::AtTotalRow() const {
  TVelaGridRowNode* N = FGrid ? FGrid->RowNode(FGrid->Row()) : nullptr;
  return N && N->Kind != grkRecord;
}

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

bool TVelaGridOperatorAction::GetEnabledState() {
  if (!TVelaGridAction::GetEnabledState()) return false;
  SyncDataSource();
  return true;
}

std::vector<int> TVelaGridOperatorAction::SelectedRows() const {
  std::vector<int> Rows;
  if (!FGrid || !FGrid->Active() || !FGrid->DataSource()) return Rows;
  for (int R : FGrid->GetSelectedRows(false)) {
    TVelaGridRowNode* N = FGrid->RowNode(R);
    if (N && N->Kind == grkRecord) Rows.push_back(static_cast<TVelaRecordRowNode*>(N)->DataSourceRow);
  }
  return Rows;
}

// ---------------------------------------------------------------------------
// TVelaGridCopyAction

TVelaCopyOperator& TVelaGridCopyAction::CopyOperator() {
  if (!FOperator) FOperator = std::make_unique<TVelaCopyOperator>();
  return *FOperator;
}

void TVelaGridCopyAction::SetPersistentStyle(TPersistentStyle Value) {
  if (Value == FPersistentStyle) return;
  FPersistentStyle = Value;
  FRule.reset();
}

void TVelaGridCopyAction::SetPersistentValue(const std::string& Value) {
  if (SameText(Value, FPersistentValue)) return;
  FPersistentValue = Value;
  FRule.reset();
}

void TVelaGridCopyAction::LoadRule() {
  FRule = std::make_unique<TVelaClipbrdRule>();
  if (FPersistentValue.empty()) {
    if (!AutoClipbrdRule || !FGrid) return;
    // The table under the current cell is the rule's main table.
    Ref<IVelaView> View;
    FGrid->GetCurrentView(View);
    Ref<IVelaTable> Table = View ? View->GetTable() : nullptr;
    LUMEN_ASSERT(Table != nullptr, "an automatic clipboard rule without a table");
    if (!Table) return;
    FRule->RefModel = Table->GetModel();
    Ref<IVelaDatabase> Db = Table->GetDatabase();
    FRule->GetMainTable()->SetDatabaseName(Db ? Db->GetName() : std::string());
    FRule->GetMainTable()->SetTableName(Table->GetFullName());
    return;
  }
  Ref<IXMLDocument> Doc = NewXMLDocument(false, false);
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

void TVelaGridCopyAction::EnsureRule() {
  if (FRule) return;
  try {
    LoadRule();
  } catch (const Exception&) {
    FRule.reset();
  }
}

bool TVelaGridCopyAction::CopyState() {
  if (!TVelaGridOperatorAction::GetEnabledState() || DataRowCount() == 0 || SelectedRows().empty()) return false;
  if (!IsSingleRowSelection()) return AllowCellCopy;
  EnsureRule();
  if (!FRule) return false;
  CopyOperator().GetExecuter().Engine = Engine;
  return CopyOperator().CanCopyRows(SelectedRows(), FRule.get());
}

bool TVelaGridCopyAction::GetEnabledState() { return CopyState(); }

void TVelaGridCopyAction::ExecuteTarget() {
  if (!FGrid) return;
  FGrid->FlushRefresh();
  SyncDataSource();
  if (FGrid->Selections().Count() == 0 && !FGrid->Selections().Current()) return;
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

TVelaCopyOperator& TVelaGridCutAction::CopyOperator() {
  if (!FOperator) FOperator = std::make_unique<TVelaCutOperator>();
  return *FOperator;
}

bool TVelaGridCutAction::GetEnabledState() {
  if (!CopyState()) return false;
  const std::vector<int> Rows = SelectedRows();
  EnsureRule();
  if (Rows.empty() || !FRule) return false;
  return static_cast<TVelaCutOperator&>(CopyOperator()).CanCut(Rows, FRule.get(), IsTree);
}

void TVelaGridCutAction::ExecuteTarget() {
  if (!FGrid) return;
  TVelaGridCopyAction::ExecuteTarget();
  const std::vector<int> Rows = SelectedRows();
  if (Rows.empty()) return;
  if (!ConfirmMsg.empty() && ConfirmBox(ConfirmMsg) != IDYES) return;
  if (!FRule) LoadRule();
  static_cast<TVelaCutOperator&>(CopyOperator()).Cut(Rows, FRule.get(), IsTree);
}

// ---------------------------------------------------------------------------
// TVelaGridPasteAction

TVelaPasteOperator& TVelaGridPasteAction::PasteOperator() {
  if (!FOperator) FOperator = std::make_unique<TVelaPasteOperator>();
  return *FOperator;
}

bool TVelaGridPasteAction::GetEnabledState() {
  if (!TVelaGridOperatorAction::GetEnabledState()) return false;
  if (VelaClipboard().HasFormat("text/plain")) return true;
  PasteOperator().GetExecuter().Engine = Engine;
  return PasteOperator().CanPaste(FGrid->DataSource()->GetCurrentRow()).empty();
}

void TVelaGridPasteAction::ExecuteTarget() {
  if (!FGrid) return;
  FGrid->FlushRefresh();
  SyncDataSource();
  if (VelaClipboard().HasFormat("text/plain")) {
    FGrid->PasteFromClipboard();
    return;
  }
  PasteOperator().GetExecuter().Engine = Engine;
  PasteOperator().Paste(FGrid->DataSource()->GetCurrentRow(), Before, OrderFieldName);
}
