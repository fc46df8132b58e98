// The structural edits a data-bound grid offers on the rows of a data
// source: insert a record at a row, delete rows (re-attaching what hangs
// below them), copy rows to the clipboard, cut them and paste clipboard
// rows. Each operation checks first and reports a refusal as a message,
// locks the observers of the models it touches (so the grid rebuilds once,
// at the end) and, where it removes records, runs inside the models'
// transactions and rolls them back on failure.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VelaClipbrdRule.h"
#include "VelaDataSource.h"
#include "VelaIntf.h"

class TVelaDataSourceOperator;

using TVelaAfterOperateEvent = std::function<void(TVelaDataSourceOperator* Sender, const Ref<IVelaModel>& Model)>;

class TVelaDataSourceOperator {
public:
  TVelaDataSourceOperator();
  virtual ~TVelaDataSourceOperator();
  TVelaDataSourceOperator(const TVelaDataSourceOperator&) = delete;
  TVelaDataSourceOperator& operator=(const TVelaDataSourceOperator&) = delete;

  virtual void SetDataSource(TVelaDataSource* DataSource);
  // The matcher's data source when a matcher is set.
  TVelaDataSource* GetDataSource() const;
  const Ref<IVelaRuleMatcher>& GetRuleMatcher() const { return FRuleMatcher; }
  void SetRuleMatcher(const Ref<IVelaRuleMatcher>& Value);
  const std::vector<Ref<IVelaModel>>& GetModels() const { return FModels; }

  TVelaAfterOperateEvent OnAfterOperate;

protected:
  bool IsValidRow(int Row) const;
  std::string RowMessage(int Row) const;
  void CheckRow(int Row) const;
  TVelaRowNode* RowAt(int Row) const;
  TVelaViewNode* FindNode(IVelaView* View) const;
  // Observer locks of the models in run mode; ending refreshes the data
  // source when some node's table is not in run mode.
  void BeginLock();
  void EndLock();
  void BeginTransactions();
  void EndTransactions();
  void RollbackTransactions();
  void DoAfterOperate();
  // Rows with the rows below them (IsTree), sorted, each once.
  std::vector<int> CollectRows(const std::vector<int>& Rows, bool IsTree) const;

  TVelaDataSource* FDataSource = nullptr;
  Ref<IVelaRuleMatcher> FRuleMatcher;
  std::vector<Ref<IVelaModel>> FModels;
  std::vector<Ref<IVelaModel>> FLocked;
  std::vector<Ref<IVelaModel>> FInTransaction;
};

class TVelaInsertOperator : public TVelaDataSourceOperator {
public:
  // Empty when allowed, else why not.
  std::string CanInsert(IVelaView* View, int Row, bool IsTree, bool Before, int Level);
  Ref<IVelaRecord> Insert(const Ref<IVelaView>& View, int Row, const Ref<IVelaRecord>& Record, bool Before,
                          bool IsTree, const std::string& OrderFieldName, int Level);

  std::function<void(TVelaInsertOperator* Sender, const Ref<IVelaRecord>& Record, int Row)> OnBeforeInsert;
  std::function<void(TVelaInsertOperator* Sender, const Ref<IVelaRecord>& Record)> OnAfterInsert;

protected:
  // Puts Record into V next to Anchor (a record of V or of V's master),
  // as a sibling or, with Anchor in V's master, as a detail.
  void PutNear(TVelaViewNode* V, TVelaViewNode* AnchorNode, const Ref<IVelaRecord>& Anchor, int AnchorRow,
               const Ref<IVelaRecord>& Record, bool Before, int Level, const std::string& OrderFieldName);
  void Place(TVelaViewNode* V, const Ref<IVelaRecord>& Record, int Position, int Row,
             const std::string& OrderFieldName);
};

class TVelaDeleteOperator : public TVelaDataSourceOperator {
public:
  std::string CanDelete(const std::vector<int>& Rows, bool IsTree, bool AllRows);
  void Delete(const std::vector<int>& Rows, bool IsTree, bool AllRows);

  std::function<void(TVelaDeleteOperator* Sender, const Ref<IVelaRecord>& Record, int Row)> OnBeforeDeleteRecord;
  std::function<void(TVelaDeleteOperator* Sender, const Ref<IVelaRecord>& Record, bool& CanDelete)> OnCanDeleteRow;
  std::function<void(TVelaDeleteOperator* Sender, int Row, bool& Keep, const Ref<IVelaRecord>& DetailRecord)>
      OnKeepDetailLink;

private:
  std::string RowTest(int Row, bool IsTree);
  void Reattach(int Row, const std::vector<int>& Deleted);
  std::vector<int> FSortedRows;
};

class TVelaCopyOperator : public TVelaDataSourceOperator {
public:
  TVelaCopyOperator();
  std::string CanCopy(const std::vector<int>& Rows, TVelaClipbrdRule* Rule);
  bool CanCopyRows(const std::vector<int>& Rows, TVelaClipbrdRule* Rule);
  void Copy(const std::vector<int>& Rows, TVelaClipbrdRule* Rule);
  TVelaClipbrdExecuter& GetExecuter() { return *FExecuter; }

  std::function<void(TVelaCopyOperator* Sender, const std::vector<int>& ARowNoArray, TVelaClipbrdRule* AClipbrdRule,
                     bool& ACanCopy)>
      OnCanCopy;

protected:
  std::unique_ptr<TVelaClipbrdExecuter> FExecuter;
};

class TVelaCutOperator : public TVelaCopyOperator {
public:
  void SetDataSource(TVelaDataSource* DataSource) override;
  bool CanCut(const std::vector<int>& Rows, TVelaClipbrdRule* Rule, bool IsTree);
  void Cut(const std::vector<int>& Rows, TVelaClipbrdRule* Rule, bool IsTree);
  TVelaDeleteOperator& GetDeleteOperator() { return FDelete; }

  std::function<void(TVelaCutOperator* Sender, const std::vector<int>& ARowNoArray, TVelaClipbrdRule* AClipbrdRule,
                     bool& ACanCut)>
      OnCanCut;

private:
  std::string CutCheck(const std::vector<int>& Rows, TVelaClipbrdRule* Rule, bool IsTree);
  TVelaDeleteOperator FDelete;
};

// The paste under way: where records go and next to what.
struct TVelaPasteInfo {
  TVelaViewNode* Target = nullptr;
  TVelaViewNode* AnchorNode = nullptr;
  Ref<IVelaRecord> Anchor;
  int AnchorRow = -1;
  bool Before = false;
  int ParentKeyIndex = -1;
};

class TVelaPasteOperator : public TVelaInsertOperator {
public:
  TVelaPasteOperator();
  std::string CanPaste(int Row);
  void Paste(int Row, bool Before, const std::string& OrderFieldName);
  TVelaClipbrdExecuter& GetExecuter() { return *FExecuter; }

  std::function<void(TVelaPasteOperator* Sender, int ARowNo, bool& ACanPaste)> OnCanPaste;

private:
  bool HasData(int Row, TVelaViewNode* Node);
  void InsertPasted(const Ref<IVelaRecord>& Record, bool& Handled);
  std::unique_ptr<TVelaClipbrdExecuter> FExecuter;
  TVelaPasteInfo FPasteInfo;
  std::string FOrderFieldName;
};
