// The object behind every data-bound grid: one or more engine views arranged
// as a tree of view nodes (master/detail by a foreign key, trees by a parent
// key) become one flat, level-indented list of rows, with a cursor that
// survives rebuilds and observers that hear of updates and cursor moves.
//
// Updates nest and rows are rebuilt only when the outermost one ends, so a
// burst of engine notifications costs one rebuild. Detail and child records
// are found through the engine's index files (table-backed nodes) or through
// key hashes built once per rebuild (view-backed nodes), never by scanning.
// Everything runs on the user-interface thread; nothing is locked, but every
// notification walks a snapshot because observers re-enter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LumenClasses.h"
#include "LumenHashUtils.h"
#include "VelaIntf.h"

class TVelaDataSource;
class TVelaViewNodes;
class TVelaRowNodes;

using TVelaRecordDynArray = std::vector<Ref<IVelaRecord>>;
using TVelaFieldDynArray = std::vector<Ref<IVelaField>>;
using TIntegerDynArray = std::vector<int>;

// What a view node is made from.
struct TVelaViewInfo {
  bool IsTree = false;
  bool IsTreeWithMasterView = false;
  Ref<IVelaView> View;
  Ref<IVelaView> MasterView;
  std::string ForeignKeyFieldName;
  std::string MasterPrimaryKeyFieldName;
  std::string PrimaryKeyFieldName;
  std::string ParentKeyFieldName;
  bool IsDefault = false;
};

// Finds the records of one view by the value of one key. Integer keys (a
// field or a path through foreign keys) are hashed directly; any other key
// is sought in a sorted static copy of the view.
class TVelaViewNodeRecordHash : public TObject {
public:
  TVelaViewNodeRecordHash(const Ref<IVelaView>& View, const std::string& KeyName);
  ~TVelaViewNodeRecordHash() override;
  TVelaViewNodeRecordHash(const TVelaViewNodeRecordHash&) = delete;
  TVelaViewNodeRecordHash& operator=(const TVelaViewNodeRecordHash&) = delete;

  void FindByInteger(int Value, TVelaRecordDynArray& Records) const;
  void Find(const Variant& Value, TVelaRecordDynArray& Records) const;
  // Whether some record has that key (Null: some record's key is null).
  bool Contains(const Variant& Value) const;

  bool IsIntegerHash() const { return FHash != nullptr; }
  const Ref<IVelaView>& GetView() const { return FView; }
  const std::string& GetKeyName() const { return FKeyName; }
  int GetKeyIndex() const { return FKeyIndex; }
  const Ref<IVelaVarInfo>& GetKeyPath() const { return FKeyPath; }
  const TVelaRecordDynArray& GetNullRecords() const { return FNullRecords; }
  const Ref<IVelaView>& GetSortedView() const { return FSortedView; }

private:
  void AddInteger(int Key, const Ref<IVelaRecord>& Record);

  Ref<IVelaView> FView;
  std::string FKeyName;
  int FKeyIndex = -1;
  Ref<IVelaVarInfo> FKeyPath;
  std::unique_ptr<TIntKeyHash> FHash;  // key -> TVelaRecordDynArray*
  TVelaRecordDynArray FNullRecords;
  Ref<IVelaView> FSortedView;
};

class TVelaViewNode;
using TVelaViewNodeDynArray = std::vector<TVelaViewNode*>;

class TVelaViewNode : public TObject {
public:
  explicit TVelaViewNode(TVelaViewNodes* Owner);
  ~TVelaViewNode() override;
  TVelaViewNode(const TVelaViewNode&) = delete;
  TVelaViewNode& operator=(const TVelaViewNode&) = delete;

  int GetChildCount() const { return int(FChildren.size()); }
  TVelaViewNode* GetChild(int Index) const;
  TVelaViewNode* GetFirstChild() const { return FChildren.empty() ? nullptr : FChildren.front().get(); }
  void GetChildNodes(TVelaViewNodeDynArray& Nodes) const;
  int GetIndex() const;

  TVelaViewNodes* GetOwner() const { return FOwner; }
  const Ref<IVelaView>& GetView() const { return FView; }
  const Ref<IVelaTable>& GetTable() const { return FTable; }
  bool GetIsTree() const { return FIsTree; }
  bool GetIsTreeWithMasterView() const { return FIsTreeWithMasterView; }
  bool GetIsDefault() const { return FIsDefault; }
  bool GetIsTableView() const { return FIsTableView; }
  TVelaViewNode* GetParent() const { return FParent; }
  TVelaViewNode* GetPriorSibling() const { return FPriorSibling; }
  TVelaViewNode* GetNextSibling() const { return FNextSibling; }
  const std::string& GetForeignKeyFieldName() const { return FForeignKeyFieldName; }
  int GetForeignKeyFieldIndex() const { return FForeignKeyFieldIndex; }
  int GetForeignKeyIndexFileIndex() const { return FForeignKeyIndexFileIndex; }
  const std::string& GetPrimaryKeyFieldName() const { return FPrimaryKeyFieldName; }
  int GetPrimaryKeyFieldIndex() const { return FPrimaryKeyFieldIndex; }
  const std::string& GetParentKeyFieldName() const { return FParentKeyFieldName; }
  int GetParentKeyFieldIndex() const { return FParentKeyFieldIndex; }
  int GetParentKeyIndexFileIndex() const { return FParentKeyIndexFileIndex; }
  const std::string& GetMasterPrimaryKeyFieldName() const { return FMasterPrimaryKeyFieldName; }
  int GetMasterPrimaryKeyFieldIndex() const { return FMasterPrimaryKeyFieldIndex; }

private:
  friend class TVelaViewNodes;
  friend class TVelaDataSource;

  void SetView(const Ref<IVelaView>& View);
  // Names from the schemas for a default node, then every index.
  void ResolveKeys();
  TVelaViewNodeRecordHash* ForeignKeyHash();
  TVelaViewNodeRecordHash* ParentKeyHash();
  TVelaViewNodeRecordHash* PrimaryKeyHash();
  void FreeHashes();

  TVelaViewNodes* FOwner;
  Ref<IVelaView> FView;
  Ref<IVelaTable> FTable;
  std::vector<std::unique_ptr<TVelaViewNode>> FChildren;
  bool FIsTree = true;
  bool FIsTreeWithMasterView = true;
  bool FIsDefault = true;
  bool FIsTableView = false;
  TVelaViewNode* FParent = nullptr;
  TVelaViewNode* FPriorSibling = nullptr;
  TVelaViewNode* FNextSibling = nullptr;
  std::string FForeignKeyFieldName;
  int FForeignKeyFieldIndex = -1;
  int FForeignKeyIndexFileIndex = -1;
  std::string FPrimaryKeyFieldName;
  int FPrimaryKeyFieldIndex = -1;
  std::string FParentKeyFieldName;
  int FParentKeyFieldIndex = -1;
  int FParentKeyIndexFileIndex = -1;
  std::string FMasterPrimaryKeyFieldName;
  int FMasterPrimaryKeyFieldIndex = -1;
  std::unique_ptr<TVelaViewNodeRecordHash> FParentKeyHash, FForeignKeyHash, FPrimaryKeyHash;
};

class TVelaViewNodes : public TObject {
public:
  explicit TVelaViewNodes(TVelaDataSource* DataSource) : FDataSource(DataSource) {}
  ~TVelaViewNodes() override;
  TVelaViewNodes(const TVelaViewNodes&) = delete;
  TVelaViewNodes& operator=(const TVelaViewNodes&) = delete;

  void Clear();
  TVelaViewNode* AddViewInfo(const TVelaViewInfo& Info);
  // A node whose master and keys come from the table schemas.
  TVelaViewNode* AddDefaultNode(const Ref<IVelaView>& View);
  int GetCount() const { return int(FNodes.size()); }
  TVelaViewNode* GetItem(int Index) const;
  int GetRootCount() const { return int(FRoots.size()); }
  TVelaViewNode* GetRoot(int Index) const;
  TVelaDataSource* GetDataSource() const { return FDataSource; }

private:
  friend class TVelaViewNode;
  void RebuildNodes();

  TVelaDataSource* FDataSource;
  std::vector<std::unique_ptr<TVelaViewNode>> FRoots;
  std::vector<TVelaViewNode*> FNodes;
};

// The part of a row that the data source and the grid's own rows share.
class TVelaCustomRowNode : public TObject {
public:
  TVelaViewNode* ViewNode = nullptr;
  int ParentRow = -1;
  int RowIndex = -1;
  uint8_t Level = 0;
  uint8_t TreeDepth = 0;
  bool Placed = false;
  bool HasNextSibling = false;
};

class TVelaRowNode : public TVelaCustomRowNode {
public:
  TVelaRowNodes* Owner = nullptr;
  Ref<IVelaRecord> Record;
};

class TVelaRowNodes : public TObject {
public:
  explicit TVelaRowNodes(TVelaDataSource* DataSource);
  ~TVelaRowNodes() override;
  TVelaRowNodes(const TVelaRowNodes&) = delete;
  TVelaRowNodes& operator=(const TVelaRowNodes&) = delete;

  TVelaRowNode* AddRow(TVelaViewNode* ViewNode, const Ref<IVelaRecord>& Record, uint8_t TreeDepth, uint8_t Level);
  // The same, handing the reference over instead of counting another.
  TVelaRowNode* AddRow(TVelaViewNode* ViewNode, Ref<IVelaRecord>&& Record, uint8_t TreeDepth, uint8_t Level);
  // The same for a record someone else holds: counted only when the row
  // did not hold it already.
  TVelaRowNode* AddRow(TVelaViewNode* ViewNode, IVelaRecord* Record, uint8_t TreeDepth, uint8_t Level);
  // Rows go back to the pool keeping their records, so that a rebuild that
  // places the same record in the same row costs no reference counting;
  // ReleasePooled drops what the rebuild did not reuse.
  void RecycleAll();
  void ReleasePooled();
  int GetCount() const { return int(FRows.size()); }
  TVelaRowNode* GetItem(int Row) const;
  // The rows changed: the record-to-row index is made again when asked
  // for. The first question after a change is answered by a pass over the
  // rows (a rebuild is mostly followed by the one cursor look-up, which a
  // pass answers faster than an index is made), later ones by the index.
  void RebuildRecordHash();
  // Every row showing Record, the latest first.
  void FindRecordRows(IVelaRecord* Record, TIntegerDynArray& Rows) const;
  uint8_t GetMaxLevel() const { return FMaxLevel; }
  // Whether a row below the top (TreeDepth > 0) was added since RecycleAll.
  bool HasTreeRows() const { return FTreeRows; }
  TVelaDataSource* GetDataSource() const { return FDataSource; }
  void SetCapacity(size_t N) { FRows.reserve(N); }
  // The rows of a flat list put in a new order without touching their
  // records or counting references: new row I is old row Moves[I]. False,
  // with the rows as they were, unless every row is a top row of Node
  // showing the record Peek has at the row's new place.
  bool MoveRows(const std::vector<uint32_t>& Moves, TVelaViewNode* Node, IVelaRecordPeek* Peek);

private:
  // A row from the pool (or new) at the end, all but its record set.
  TVelaRowNode* NextRow(TVelaViewNode* ViewNode, uint8_t TreeDepth, uint8_t Level);
  TVelaDataSource* FDataSource;
  std::vector<TVelaRowNode*> FPool;
  std::vector<TVelaRowNode*> FRows;
  uint8_t FMaxLevel = 0;
  bool FTreeRows = false;
  // Record identity (the pointer, never a truncated integer) to its rows:
  // open addressing over the record pointers, each slot heading a chain of
  // rows through FNextSame, the latest row first. Rebuilt without a single
  // allocation per row: a million rows are common.
  bool FHashBuilt = false;
  mutable bool FHashStale = false;
  mutable bool FHashScanned = false;
  mutable std::vector<const void*> FKeys;
  mutable std::vector<int> FHeads;
  mutable std::vector<int> FNextSame;
  mutable size_t FMask = 0;
  void MakeRecordHash() const;
};

// Band header and total positions of one view node under one master.
class TVelaRowNodeAssocInfo : public TObject {
public:
  TVelaRowNodeAssocInfo(TVelaViewNode* ViewNode, int RowIndex, int Level, int TreeDepth)
      : ViewNode(ViewNode), RowIndex(RowIndex), Level(Level), TreeDepth(TreeDepth) {}
  TVelaViewNode* ViewNode;
  int RowIndex;
  int Level;
  int TreeDepth;
};
class TVelaRowNodeHeaderInfo : public TVelaRowNodeAssocInfo {
  using TVelaRowNodeAssocInfo::TVelaRowNodeAssocInfo;
};
class TVelaRowNodeTotalInfo : public TVelaRowNodeAssocInfo {
  using TVelaRowNodeAssocInfo::TVelaRowNodeAssocInfo;
};

enum TVelaCursorMoveKind : uint8_t { cmkAuto, cmkKeepCursor };

using TVelaRecordChangingEvent =
    std::function<void(TObject* Sender, IVelaRecord* AOldRecord, IVelaRecord* ANewRecord, bool& AllowChange)>;
using TVelaRecordChangeEvent = std::function<void(TObject* Sender, IVelaRecord* ARecord)>;

class IVelaDataSourceObserver : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{DABF638E-7229-4C60-8684-3E2B52F7221A}");
  virtual void RecordChanging(IVelaRecord* AOldRecord, IVelaRecord* ANewRecord, bool& AllowChange) = 0;
  virtual void RecordChanged(IVelaRecord* ARecord) = 0;
  virtual void CurrentRowChanged(int ARow) = 0;
};

class IVelaGridObserver : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{E2B2EE39-6962-4F47-AB4F-3376CCAD97EE}");
  virtual void BeforeRowsRebuild() = 0;
  virtual void AfterRowsRebuild() = 0;
};

// The data-bound grid's reject rules; every True answer forbids the
// operation. Flags are 1 (yes) or -1 (no).
class IVelaRuleMatcher : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{7E183505-7506-4847-80C2-48DA983600CB}");
  virtual bool MatchRejectDelete(int ARow, int AIsTree) = 0;
  virtual bool MatchRejectInsert(IVelaView* AView, int ARow, int AIsBefore, int AIsTree, int ALevel) = 0;
  virtual bool MatchRejectInsertChild(IVelaView* AView, int ARow, int AIsBefore, int AIsTree) = 0;
  virtual bool MatchRejectMove(int ARow, int AIsTree, int AIsMoveUp, int AIncludeChild) = 0;
  virtual bool MatchRejectLevel(int ARow, int AIsTree, int AIsLevelUp, int AIsFixPos) = 0;
  virtual TVelaDataSource* GetDataSource() = 0;
};

class IVelaDataSourceNotifier : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{3D963A83-BAD2-4FD3-B483-BF7718AF7BB4}");
  virtual void AttachObserver(IVelaDataSourceObserver* Observer) = 0;
  virtual void DetachObserver(IVelaDataSourceObserver* Observer) = 0;
};

class IVelaDataSource : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{2666CDA4-E352-4EB5-A390-CF79742492A5}");
  virtual Ref<IVelaRecord> GetCurrentRecord() = 0;
  virtual void SetCurrentRecord(const Ref<IVelaRecord>& Record) = 0;
  virtual int GetCurrentRow() = 0;
  virtual void SetCurrentRow(int Row) = 0;
  virtual TVelaCursorMoveKind GetCursorMoveKind() = 0;
  virtual void SetCursorMoveKind(TVelaCursorMoveKind Value) = 0;
  virtual int GetAssocInfoCount() = 0;
  virtual TVelaRowNodeAssocInfo* GetAssocInfo(int Index) = 0;
  virtual TVelaViewNodes* GetViewNodes() = 0;
  virtual TVelaRowNodes* GetRowNodes() = 0;
  virtual TVelaViewNode* GetCurrentViewNode() = 0;
  virtual TVelaRecordChangingEvent GetOnRecordChanging() = 0;
  virtual void SetOnRecordChanging(TVelaRecordChangingEvent Value) = 0;
  virtual TVelaRecordChangeEvent GetOnRecordChange() = 0;
  virtual void SetOnRecordChange(TVelaRecordChangeEvent Value) = 0;
  virtual void BeginLockObserver() = 0;
  virtual void EndLockObserver() = 0;
  virtual bool IsObserverLocked() = 0;
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual void Refresh() = 0;
  virtual bool IsFirst() = 0;
  virtual bool IsLast() = 0;
  virtual void First() = 0;
  virtual void Prior() = 0;
  virtual void Next() = 0;
  virtual void Last() = 0;
  // 1 same row, 2 siblings, 3 Row2 in Row1's subtree, 4 Row2 an ancestor of
  // Row1, 0 none of these.
  virtual int GetRowRelation(int Row1, int Row2) = 0;
  virtual bool CanChangeRecord(const Ref<IVelaRecord>& NewRecord) = 0;
  virtual void ClearCurrent() = 0;
};

// Observers in attach order, not counted: an observer detaches itself
// before it goes. Notifications take a counted snapshot.
class TVelaDataSourceObserverList : public TObject {
public:
  explicit TVelaDataSourceObserverList(TVelaDataSource* Owner) : FOwner(Owner), FMembers(257, false) {}
  void Add(IVelaDataSourceObserver* Observer);
  void Remove(IVelaDataSourceObserver* Observer);
  bool Contains(IVelaDataSourceObserver* Observer) const { return FMembers.Find(Observer) != nullptr; }
  std::vector<Ref<IVelaDataSourceObserver>> Snapshot() const;
  int GetCount() const { return int(FItems.size()); }
  TVelaDataSource* GetOwner() const { return FOwner; }

private:
  TVelaDataSource* FOwner;
  std::vector<IVelaDataSourceObserver*> FItems;
  TObjKeyHash FMembers;
};

class TVelaDataSource : public TLumenRefCntIntfObject,
                        public IVelaDataSourceNotifier,
                        public IVelaViewObserver,
                        public IVelaDataSource {
public:
  TVelaDataSource();
  ~TVelaDataSource() override;

  // IVelaDataSourceNotifier
  void AttachObserver(IVelaDataSourceObserver* Observer) override;
  void DetachObserver(IVelaDataSourceObserver* Observer) override;

  // IVelaViewObserver
  void OnInsertRecord(IVelaView* View, int Index) override;
  void OnDeleteRecord(IVelaView* View, IVelaRecord* Record) override;
  void OnMoveRecord(IVelaView* View, int FromIndex, int ToIndex) override;
  void OnUpdateField(IVelaView* View, IVelaField* Field) override;
  void OnRebuild(IVelaView* View) override;
  void OnException(const Exception& E) override;
  void OnBeginUpdate() override;
  void OnEndUpdate() override;

  // IVelaDataSource
  Ref<IVelaRecord> GetCurrentRecord() override;
  void SetCurrentRecord(const Ref<IVelaRecord>& Record) override;
  int GetCurrentRow() override { return FCurrentRow; }
  void SetCurrentRow(int Row) override;
  TVelaCursorMoveKind GetCursorMoveKind() override { return FCursorMoveKind; }
  void SetCursorMoveKind(TVelaCursorMoveKind Value) override { FCursorMoveKind = Value; }
  int GetAssocInfoCount() override { return int(FAssocInfos.size()); }
  TVelaRowNodeAssocInfo* GetAssocInfo(int Index) override;
  TVelaViewNodes* GetViewNodes() override { return &FViewNodes; }
  TVelaRowNodes* GetRowNodes() override { return &FRowNodes; }
  TVelaViewNode* GetCurrentViewNode() override;
  TVelaRecordChangingEvent GetOnRecordChanging() override { return FOnRecordChanging; }
  void SetOnRecordChanging(TVelaRecordChangingEvent Value) override { FOnRecordChanging = std::move(Value); }
  TVelaRecordChangeEvent GetOnRecordChange() override { return FOnRecordChange; }
  void SetOnRecordChange(TVelaRecordChangeEvent Value) override { FOnRecordChange = std::move(Value); }
  void BeginLockObserver() override;
  void EndLockObserver() override;
  bool IsObserverLocked() override { return FObserverLockCount > 0; }
  void Open() override;
  void Close() override;
  void Refresh() override;
  bool IsFirst() override;
  bool IsLast() override;
  void First() override;
  void Prior() override;
  void Next() override;
  void Last() override;
  int GetRowRelation(int Row1, int Row2) override;
  bool CanChangeRecord(const Ref<IVelaRecord>& NewRecord) override;
  void ClearCurrent() override;

  bool GetOpened() const { return FOpened; }
  int GetUpdateCount() const { return FUpdateCount; }
  void BeginUpdate();
  void EndUpdate();
  // The row that shows R, also after the engine replaced its table objects
  // (by table name and record ID); -1 when none.
  int FindRowOfRecord(IVelaRecord* R);
  // While a caller reorders the one view of a flat list: Moves[I] is the
  // old row of new row I. A rebuild that finds the view's records in that
  // order moves the rows instead of building them again. The caller clears
  // it (nil) when its reorder is done.
  void ExpectRowMoves(const std::vector<uint32_t>* Moves) { FExpectedMoves = Moves; }

private:
  friend class TVelaViewNodes;

  void MarkRowsDirty();
  void CloseViews();
  void RebuildRows();
  void BuildRows();
  bool MoveRowsAsExpected();
  void RememberCursor(IVelaRecord* Record);
  void SyncCursor();
  void NormalizeCursor();
  void NotifyCursorChanged();
  IVelaRecord* RowRecord(int Row) const;
  void ForEachViewObserver(const std::function<void(IVelaViewObserver*)>& Call);
  void NotifyBeginUpdate();
  void NotifyEndUpdate();

  // The rebuild proper.
  void AddRowsOfNodes(TVelaViewNode* First, uint8_t Level, IVelaRecord* Master, uint8_t TreeDepth);
  void AddRowsOfNode(TVelaViewNode* N, uint8_t Level, IVelaRecord* Master, uint8_t TreeDepth);
  void PlaceRecord(TVelaViewNode* N, IVelaRecord* Record, uint8_t Level, uint8_t TreeDepth,
                   IVelaRecord* ChildMaster);
  void PlaceTree(TVelaViewNode* N, const TVelaRecordDynArray& Roots, uint8_t Level, uint8_t TreeDepth);
  void TreeChildren(TVelaViewNode* N, IVelaRecord* R, TVelaRecordDynArray& Children);
  void DetailRecords(TVelaViewNode* N, IVelaRecord* Master, TVelaRecordDynArray& Records);
  // The same held by the table, where its index can be looked at: false
  // where it cannot.
  bool PeekDetailRecords(TVelaViewNode* N, IVelaRecord* Master, std::vector<IVelaRecord*>& Records);
  Ref<IVelaIndexFile> DetailIndex(TVelaViewNode* N);
  void LinkParents();

  TVelaViewNodes FViewNodes;
  TVelaRowNodes FRowNodes;
  std::vector<std::unique_ptr<TVelaRowNodeAssocInfo>> FAssocInfos;
  std::vector<Ref<IVelaView>> FAttachedViews;
  TVelaDataSourceObserverList FObservers;
  int FObserverLockCount = 0;
  int FUpdateCount = 0;
  int FNotifyingCount = 0;
  bool FRowsDirty = false;
  const std::vector<uint32_t>* FExpectedMoves = nullptr;
  TVelaFieldDynArray FPendingFields;
  Ref<IVelaRecord> FRememberedRecord;
  Ref<IVelaRecord> FLastRecord;
  int FLastRow = 0;
  int FCurrentRow = -1;
  TVelaCursorMoveKind FCursorMoveKind = cmkAuto;
  bool FOpened = false;
  TVelaRecordChangingEvent FOnRecordChanging;
  TVelaRecordChangeEvent FOnRecordChange;
};
