// Actions of the data-bound grid: actions whose Enabled and Visible states
// may follow expressions over a data source, and the grid's copy, cut and
// paste actions, which move whole records through a clipboard rule and the
// data-source operators, and fall back to the grid's text clipboard for
// cell selections. States are recomputed after grid and data notifications,
// coalesced into one pass by a zero-time timer.
#pragma once

#include <QAction>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VelaClipbrdRule.h"
#include "VelaDBGrid.h"
#include "VelaDataSourceOperator.h"
#include "VelaFieldValueList.h"

class TVelaAction : public QAction, public IVelaGridActionClient {
  Q_OBJECT
public:
  explicit TVelaAction(QObject* Owner = nullptr);
  ~TVelaAction() override;

  const std::string& GetEnableExpr() const { return FEnableExpr; }
  void SetEnableExpr(const std::string& Value);
  const std::string& GetVisibleExpr() const { return FVisibleExpr; }
  void SetVisibleExpr(const std::string& Value);

  // A notification of the grid or the data (WParam sender, LParam kind).
  void GridNotify(QObject* Sender, int Kind) override { Notify(Sender, Kind); }
  virtual void Notify(QObject* Sender, int Kind);
  virtual bool GetEnabledState();
  virtual bool GetVisibleState();
  virtual TVelaDBDataSource* GetDataSource() { return nullptr; }
  virtual void ExecuteTarget() {}
  // Enabled and Visible from the states now.
  void UpdateState();
  // Asks for one UpdateState from the message loop; asks made meanwhile
  // join it.
  void RequestUpdate();
  bool UpdatePending() const { return FUpdateTimer.isActive(); }
  // Recomputes the states, then runs when enabled; True when it ran.
  bool Execute();

protected:
  void RebuildHandler(int Which);

private:
  std::string FEnableExpr, FVisibleExpr;
  Ref<TVelaComponentStateHandler> FHandlers[2];
  QTimer FUpdateTimer;
};

class TVelaGridAction : public TVelaAction {
  Q_OBJECT
public:
  using TVelaAction::TVelaAction;
  ~TVelaGridAction() override;

  TVelaDBGrid* Grid() const { return FGrid; }
  virtual void SetGrid(TVelaDBGrid* Value);
  bool EnabledAtTotalRow = false;
  bool VisibleAtTotalRow = true;

  void Notify(QObject* Sender, int Kind) override;
  TVelaDBDataSource* GetDataSource() override { return FGrid ? FGrid->DataSource() : nullptr; }
  bool GetEnabledState() override;
  bool GetVisibleState() override;
  // Record, header and total rows of the grid; 0 without an active grid.
  int DataRowCount() const;
  bool IsSingleRowSelection() const;

protected:
  bool AtTotalRow() const;
  QPointer<TVelaDBGrid> FGrid;
};

class TVelaGridOperatorAction : public TVelaGridAction {
  Q_OBJECT
public:
  using TVelaGridAction::TVelaGridAction;
  bool AutoFetchCommand = true;
  // The engine whose models carry copied rows; nil for the default one.
  Ref<IVelaEngine> Engine;

  virtual TVelaDataSourceOperator& GetOperator() = 0;
  void SetGrid(TVelaDBGrid* Value) override;
  bool GetEnabledState() override;
  // The operator works on the grid's data source and asks the grid's
  // reject rules.
  void SyncDataSource();

protected:
  // After every operation: the pending command of the data source's
  // current model is fetched (when AutoFetchCommand) and logged.
  void WireAfterOperate(TVelaDataSourceOperator& Op);

public:
  // The record rows of all selections, as data-source rows, in selection
  // order.
  std::vector<int> SelectedRows() const;
};

class TVelaGridCopyAction : public TVelaGridOperatorAction {
  Q_OBJECT
public:
  using TVelaGridOperatorAction::TVelaGridOperatorAction;
  bool AutoClipbrdRule = true;
  bool AllowCellCopy = true;
  // Handed to the operator and its executer at every run.
  std::function<void(TVelaCopyOperator* Sender, const std::vector<int>& ARowNoArray, TVelaClipbrdRule* AClipbrdRule,
                     bool& ACanCopy)>
      OnCanCopy;
  TVelaBeforeCopyToClipbrdEvent OnBeforeCopyToClipbrd;
  TVelaQueryClipbrdFmtStrEvent OnQueryClipbrdFmtStr;
  // psFromDFM: PersistentValue is the rule's XML text; psFromFile: a file.
  TPersistentStyle GetPersistentStyle() const { return FPersistentStyle; }
  void SetPersistentStyle(TPersistentStyle Value);
  const std::string& GetPersistentValue() const { return FPersistentValue; }
  void SetPersistentValue(const std::string& Value);

  TVelaDataSourceOperator& GetOperator() override { return CopyOperator(); }
  // Made on first use, with the action's events wired in.
  TVelaCopyOperator& CopyOperator();
  void ExecuteTarget() override;
  bool GetEnabledState() override;
  // A fresh rule from the persistent value or, without one, the automatic
  // rule of the table under the current cell.
  void LoadRule();
  // The rule when there is none yet; failures leave none.
  void EnsureRule();
  TVelaClipbrdRule* Rule() const { return FRule.get(); }

protected:
  virtual std::unique_ptr<TVelaCopyOperator> CreateOperator();
  bool CopyState();
  std::unique_ptr<TVelaCopyOperator> FOperator;
  std::unique_ptr<TVelaClipbrdRule> FRule;
  TPersistentStyle FPersistentStyle = psFromFile;
  std::string FPersistentValue;
};

class TVelaGridCutAction : public TVelaGridCopyAction {
  Q_OBJECT
public:
  using TVelaGridCopyAction::TVelaGridCopyAction;
  bool IsTree = true;
  std::string ConfirmMsg;
  std::function<void(TVelaCutOperator* Sender, const std::vector<int>& ARowNoArray, TVelaClipbrdRule* AClipbrdRule,
                     bool& ACanCut)>
      OnCanCut;

protected:
  std::unique_ptr<TVelaCopyOperator> CreateOperator() override;

public:
  void ExecuteTarget() override;
  bool GetEnabledState() override;
};

class TVelaGridPasteAction : public TVelaGridOperatorAction {
  Q_OBJECT
public:
  using TVelaGridOperatorAction::TVelaGridOperatorAction;
  bool Before = true;
  std::string OrderFieldName;
  // Written into every pasted record before it goes into its table.
  TVelaFieldValueList FieldValues;
  std::function<void(TVelaPasteOperator* Sender, int ARowNo, bool& ACanPaste)> OnCanPaste;
  // The executer's events of every paste, the executer as Sender.
  TVelaAfterBuildDataTransferRule OnAfterBuildDataTransferRule;
  TVelaBeforePasteFromClipbrdEvent OnBeforePasteFromClipbrd;
  TVelaClipbrdAfterInsertEvent OnClipbrdAfterInsert;
  TVelaClipbrdBeforeInsertEvent OnClipbrdBeforeInsert;
  TVelaMatchRecordEvent OnMatchRecord;

  TVelaDataSourceOperator& GetOperator() override { return PasteOperator(); }
  TVelaPasteOperator& PasteOperator();
  void ExecuteTarget() override;
  bool GetEnabledState() override;

private:
  void ApplyFieldValues(const Ref<IVelaRecord>& Record);
  std::unique_ptr<TVelaPasteOperator> FOperator;
};
