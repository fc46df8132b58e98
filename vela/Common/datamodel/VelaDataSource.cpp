/*
 * Turns a tree of views into one flat list of display rows, keeps a cursor on that list, and
 * passes changes on to observers. TVelaViewNodes holds the view tree: each node links a view to
 * its master node through foreign-key, primary-key and parent-key fields, which ResolveKeys turns
 * into field and index positions. TVelaDataSource observes those views, and it rebuilds its
 * TVelaRowNodes only when the outermost BeginUpdate/EndUpdate bracket closes. Rows are recycled
 * through a pool and found by record through a lazily built hash. After each rebuild the cursor
 * follows a remembered record, or keeps its row number when FCursorMoveKind asks for that.
 */
#include "VelaDataSource.h"

#include <algorithm>

#include "VelaException.h"

namespace {

// Levels and depths are bytes: a very deep tree stops indenting instead of
// wrapping back to the left margin.
uint8_t Deeper(uint8_t V) { return V == 255 ? uint8_t(255) : uint8_t(V + 1); }

// Message texts for the exceptions thrown by ResolveKeys, Open and EndLockObserver.
const char* const SMasterDetailError = "主外键关系设置错误";
const char* const SNoViewNode = "ViewNode个数为0";
const char* const SLockObserverUnpaired = "BeginLockObserver和EndLockObserver没有成对调用";

// A null table counts as no property table.
bool IsPropTable(const Ref<IVelaTable>& Table) { return Table && Table->GetTableKind() == tkPropTable; }

// Records of one walk, so that duplicate keys cannot place a record twice or
// make it its own descendant.
class TPlacedSet {
public:
  // The value slot of each entry is unused: only whether a record was added matters.
  TPlacedSet() : FHash(257, false) {}
  // False when R was placed already.
  bool Place(IVelaRecord* R) {
    // A hit means this walk already placed R, so duplicate keys or a cycle back to an ancestor are
    // skipped instead of repeating rows.
    if (FHash.Find(R)) return false;
    FHash.Add(R, nullptr);
    return true;
  }

private:
  TObjKeyHash FHash;
};

}  // namespace

// ---------------------------------------------------------------------------
// TVelaViewNodeRecordHash

TVelaViewNodeRecordHash::TVelaViewNodeRecordHash(const Ref<IVelaView>& View, const std::string& KeyName)
    : FView(View), FKeyName(KeyName) {
  // Key lookup works in one of three ways. A name that is no plain field is read as a path through
  // foreign keys to an integer. An integer field goes straight into the integer hash. Any other
  // field is looked up by seeking in a sorted copy of the view.
  LUMEN_ASSERT(FView && !FKeyName.empty(), "TVelaViewNodeRecordHash needs a view and a key");
  Ref<IVelaTable> Table = FView->GetTable();
  Ref<IVelaFieldSchemas> Schemas = Table->GetTableSchema()->GetFieldSchemas();
  FKeyIndex = Schemas->IndexOf(FKeyName);
  const int N = FView->GetRecordCount();
  // The bucket count grows with the view only past 2055 records: at 2056, N/8 is 257, so it never
  // falls below the default. For 10000 records it is 1250.
  auto NewHash = [&] { FHash = std::make_unique<TIntKeyHash>(N > 2055 ? N / 8 : 257, false); };

  // -1 means the name matched no field of the table, so it is resolved as a path.
  if (FKeyIndex == -1) {
    FKeyPath = Table->AnalyzeVarCode(FKeyName);
    LUMEN_ASSERT(FKeyPath && (FKeyPath->GetDataType() == edtInteger || FKeyPath->GetDataType() == edtIntegerProvider),
                 "key path [" + FKeyName + "] is not an integer");
    NewHash();
    const int FkCount = FKeyPath->GetForeignKeyCount();
    std::vector<int> FkIndexes;
    // The foreign keys of the path, in order, so each record can be followed master by master to
    // the record holding the value.
    for (int I = 0; I < FkCount; ++I) FkIndexes.push_back(FKeyPath->GetForeignKeys(I)->GetIndex());
    const int FieldIndex = FKeyPath->GetFieldIndex();
    for (int I = 0; I < N; ++I) {
      Ref<IVelaRecord> Rec = FView->GetRecords(I);
      Ref<IVelaRecord> Final = Rec;
      for (int Fk : FkIndexes) {
        // A missing master anywhere on the chain ends the walk with no value.
        Final = Final->GetMasterRecord(Fk);
        if (!Final) break;
      }
      // Records with no value at the end of the path group with the null keys, so a null look-up
      // finds them.
      if (!Final || FieldIndex < 0) {
        FNullRecords.push_back(Rec);
        continue;
      }
      int Value = Final->GetAsIntegerOf(FieldIndex);
      // An integer read as 0 can be a real 0 or a null; only the null flag tells them apart, so 0
      // stays a usable key.
      if (Value == 0 && Final->GetIsNullOf(FieldIndex))
        FNullRecords.push_back(Rec);
      else
        AddInteger(Value, Rec);
    }
  } else if (Schemas->GetItems(FKeyIndex)->GetBaseDataType() == bdtInteger) {
    NewHash();
    for (int I = 0; I < N; ++I) {
      Ref<IVelaRecord> Rec = FView->GetRecords(I);
      int Value = Rec->GetAsIntegerOf(FKeyIndex);
      if (Value == 0 && Rec->GetIsNullOf(FKeyIndex))
        FNullRecords.push_back(Rec);
      else
        AddInteger(Value, Rec);
    }
  } else {
    // Without FHash, Find walks this sorted copy from the first record that Seek reports for the
    // key.
    FSortedView = FView->CreateStaticView("");
    FSortedView->Sort(FKeyName);
  }
}

// Each bucket's record list was created with new in AddInteger and is held as an integer, so it is
// deleted here. In sorted mode there is nothing to free.
TVelaViewNodeRecordHash::~TVelaViewNodeRecordHash() {
  if (!FHash) return;
  TIntKeyHashNodeArray Nodes;
  FHash->GetNodes(Nodes);
  for (TIntKeyHashNode* Node : Nodes) delete reinterpret_cast<TVelaRecordDynArray*>(Node->Value);
}

void TVelaViewNodeRecordHash::AddInteger(int Key, const Ref<IVelaRecord>& Record) {
  TIntKeyHashNode* Node = FHash->Find(Key);
  // The first record with a key creates that key's list. Later records append to it, so each list
  // keeps the view's order.
  if (!Node) Node = FHash->Add(Key, reinterpret_cast<intptr_t>(new TVelaRecordDynArray()));
  reinterpret_cast<TVelaRecordDynArray*>(Node->Value)->push_back(Record);
}

// Copies the list of one key. The result is empty without an integer hash or when the key is
// absent; null keys are never found here.
void TVelaViewNodeRecordHash::FindByInteger(int Value, TVelaRecordDynArray& Records) const {
  Records.clear();
  if (!FHash) return;
  if (TIntKeyHashNode* Node = FHash->Find(Value)) Records = *reinterpret_cast<TVelaRecordDynArray*>(Node->Value);
}

// In integer mode a null or empty value returns the records gathered as null. In sorted mode the
// records are collected from the first match while the key field still equals the value.
void TVelaViewNodeRecordHash::Find(const Variant& Value, TVelaRecordDynArray& Records) const {
  Records.clear();
  if (FHash) {
    if (Value.IsNull() || Value.IsEmpty())
      Records = FNullRecords;
    else
      FindByInteger(Value.AsInteger(), Records);
    return;
  }
  const int Count = FSortedView->GetRecordCount();
  // A negative Seek result means no match, and the loop does not run.
  for (int I = FSortedView->Seek(Value, gsoFirst); I >= 0 && I < Count; ++I) {
    Ref<IVelaRecord> Rec = FSortedView->GetRecords(I);
    if (!(Rec->GetFields(FKeyIndex)->GetAsVariant() == Value)) break;
    Records.push_back(Rec);
  }
}

bool TVelaViewNodeRecordHash::Contains(const Variant& Value) const {
  // Fast path for non-null integer keys: presence alone answers, with no copy of the list. All
  // other cases fall back to Find.
  if (FHash && !Value.IsNull() && !Value.IsEmpty()) return FHash->Find(Value.AsInteger()) != nullptr;
  TVelaRecordDynArray Records;
  Find(Value, Records);
  return !Records.empty();
}

// ---------------------------------------------------------------------------
// TVelaViewNode

TVelaViewNode::TVelaViewNode(TVelaViewNodes* Owner) : FOwner(Owner) {}
TVelaViewNode::~TVelaViewNode() = default;

// The child is owned by this node. The pointer stays valid as long as the node is in its tree.
TVelaViewNode* TVelaViewNode::GetChild(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < GetChildCount(), "view node child index out of range");
  return FChildren[size_t(Index)].get();
}

void TVelaViewNode::GetChildNodes(TVelaViewNodeDynArray& Nodes) const {
  Nodes.clear();
  for (const auto& C : FChildren) Nodes.push_back(C.get());
}

// The position in the owner's pre-order list, found by a linear search. It is -1 when the node is
// not listed.
int TVelaViewNode::GetIndex() const {
  const auto& Nodes = FOwner->FNodes;
  auto It = std::find(Nodes.begin(), Nodes.end(), this);
  return It == Nodes.end() ? -1 : int(It - Nodes.begin());
}

void TVelaViewNode::SetView(const Ref<IVelaView>& View) {
  FView = View;
  // True when the view is itself a table; then detail and child look-ups go through the table's
  // index files instead of key hashes.
  FIsTableView = Supports<IVelaTable>(View);
  FTable = View ? View->GetTable() : nullptr;
}

void TVelaViewNode::ResolveKeys() {
  LUMEN_ASSERT(FTable, "view node without a table");
  Ref<IVelaTableSchema> Schema = FTable->GetTableSchema();
  // Only default nodes take their key names from the schema. Nodes added with explicit names keep
  // them, and only their positions are resolved below.
  if (FIsDefault) {
    if (FParent) {
      Ref<IVelaTable> ParentTable = FParent->FTable;
      Ref<IVelaDatabase> Db = ParentTable->GetDatabase();
      // The master is looked up under the database-qualified name when the parent table has a
      // database. When no foreign key matches, the master/detail setup fails with an exception.
      std::string MasterName = Db ? Db->GetName() + "." + ParentTable->GetFullName() : ParentTable->GetFullName();
      Ref<IVelaForeignKeyFieldSchema> Fk = Schema->FindForeignKey(MasterName);
      if (!Fk) throw EVelaException(SMasterDetailError, -1);
      FForeignKeyFieldName = Fk->GetFieldName();
      FMasterPrimaryKeyFieldName = ParentTable->GetTableSchema()->GetPrimaryKey();
    } else {
      FForeignKeyFieldName.clear();
      FMasterPrimaryKeyFieldName.clear();
    }
    // A foreign key to its own table makes the node a tree: that field holds the parent record's
    // key.
    Ref<IVelaForeignKeyFieldSchema> SelfKey = Schema->FindForeignKey(FTable->GetFullName());
    FParentKeyFieldName = SelfKey ? SelfKey->GetFieldName() : std::string();
    FPrimaryKeyFieldName = Schema->GetPrimaryKey();
  }
  Ref<IVelaFieldSchemas> Fields = Schema->GetFieldSchemas();
  Ref<IVelaIndexFiles> Indexes = FTable->GetIndexFiles();
  // Empty names resolve to -1, which every user of these positions reads as "not set".
  auto FieldIndex = [&](const std::string& Name) { return Name.empty() ? -1 : Fields->IndexOf(Name); };
  auto IndexFileIndex = [&](const std::string& Name) { return Name.empty() ? -1 : Indexes->IndexOf(Name); };
  FForeignKeyFieldIndex = FieldIndex(FForeignKeyFieldName);
  FForeignKeyIndexFileIndex = IndexFileIndex(FForeignKeyFieldName);
  FPrimaryKeyFieldIndex = FieldIndex(FPrimaryKeyFieldName);
  FParentKeyFieldIndex = FieldIndex(FParentKeyFieldName);
  FParentKeyIndexFileIndex = IndexFileIndex(FParentKeyFieldName);
  // The master key lives in the parent's table, so its position is taken from the parent's field
  // schemas, not from this node's.
  FMasterPrimaryKeyFieldIndex = (FParent && !FMasterPrimaryKeyFieldName.empty())
                                    ? FParent->FTable->GetTableSchema()->GetFieldSchemas()->IndexOf(FMasterPrimaryKeyFieldName)
                                    : -1;
}

TVelaViewNodeRecordHash* TVelaViewNode::ForeignKeyHash() {
  // A property table's single record is no master: its details show whole.
  if (!FParent || IsPropTable(FParent->FTable) || FForeignKeyFieldName.empty()) return nullptr;
  // Built on first use over this node's view and kept until FreeHashes, so one build serves every
  // master's look-up.
  if (!FForeignKeyHash) FForeignKeyHash = std::make_unique<TVelaViewNodeRecordHash>(FView, FForeignKeyFieldName);
  return FForeignKeyHash.get();
}

TVelaViewNodeRecordHash* TVelaViewNode::ParentKeyHash() {
  if (FParentKeyFieldIndex == -1) return nullptr;
  if (!FParentKeyHash) {
    // The field name is read back through the resolved position, so a field that ResolveKeys could
    // not find never gets a hash.
    std::string Name = FTable->GetTableSchema()->GetFieldSchemas()->GetItems(FParentKeyFieldIndex)->GetFieldName();
    FParentKeyHash = std::make_unique<TVelaViewNodeRecordHash>(FView, Name);
  }
  return FParentKeyHash.get();
}

TVelaViewNodeRecordHash* TVelaViewNode::PrimaryKeyHash() {
  if (FPrimaryKeyFieldName.empty()) return nullptr;
  if (!FPrimaryKeyHash) FPrimaryKeyHash = std::make_unique<TVelaViewNodeRecordHash>(FView, FPrimaryKeyFieldName);
  return FPrimaryKeyHash.get();
}

// Dropped after each row build, so the next build hashes the views as they are then.
void TVelaViewNode::FreeHashes() {
  FParentKeyHash.reset();
  FForeignKeyHash.reset();
  FPrimaryKeyHash.reset();
}

// ---------------------------------------------------------------------------
// TVelaViewNodes

TVelaViewNodes::~TVelaViewNodes() { Clear(); }

void TVelaViewNodes::Clear() {
  // FNodes only points into the tree that FRoots owns. Clearing FRoots destroys every node,
  // children included.
  FNodes.clear();
  FRoots.clear();
}

TVelaViewNode* TVelaViewNodes::GetItem(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < GetCount(), "view node index out of range");
  return FNodes[size_t(Index)];
}

TVelaViewNode* TVelaViewNodes::GetRoot(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < GetRootCount(), "root view node index out of range");
  return FRoots[size_t(Index)].get();
}

// Finds the master first, then adds the node as the master's last child, or as a new root when no
// master is found.
TVelaViewNode* TVelaViewNodes::AddViewInfo(const TVelaViewInfo& Info) {
  LUMEN_ASSERT(Info.View, "a view node needs a view");
  Ref<IVelaTable> InfoTable = Info.View->GetTable();
  TVelaViewNode* Master = nullptr;
  if (Info.IsDefault) {
    IVelaTableSchema* InfoSchema = InfoTable->GetTableSchema().get();
    // Searches from the most recently listed node. A default node joins the nearest node whose
    // table lists this table's schema among its direct details. Nodes on the same table are
    // skipped, so a self-referencing table does not become its own master.
    for (auto It = FNodes.rbegin(); It != FNodes.rend() && !Master; ++It) {
      TVelaViewNode* N = *It;
      if (N->FTable.get() == InfoTable.get()) continue;
      for (const auto& Fk : N->FTable->GetTableSchema()->GetDirectDetailTableForeignKeys())
        if (Fk->GetTableSchema().get() == InfoSchema) {
          Master = N;
          break;
        }
    }
  } else if (Info.MasterView) {
    // A non-default node's master is the node showing Info.MasterView. With no such node it
    // becomes a root.
    for (auto It = FNodes.rbegin(); It != FNodes.rend(); ++It)
      if ((*It)->FView.get() == Info.MasterView.get()) {
        Master = *It;
        break;
      }
  }

  auto Owned = std::make_unique<TVelaViewNode>(this);
  TVelaViewNode* Node = Owned.get();
  // A default node keeps its constructor defaults here; ResolveKeys fills in its key names when
  // the data source opens.
  if (!Info.IsDefault) {
    Node->FIsTree = Info.IsTree;
    Node->FIsTreeWithMasterView = Info.IsTreeWithMasterView;
    Node->FIsDefault = false;
    Node->FForeignKeyFieldName = Info.ForeignKeyFieldName;
    Node->FMasterPrimaryKeyFieldName = Info.MasterPrimaryKeyFieldName;
    Node->FPrimaryKeyFieldName = Info.PrimaryKeyFieldName;
    Node->FParentKeyFieldName = Info.ParentKeyFieldName;
    Node->FMasterPrimaryKeyFieldIndex =
        (Master && !Info.MasterPrimaryKeyFieldName.empty())
            ? Master->FTable->GetTableSchema()->GetFieldSchemas()->IndexOf(Info.MasterPrimaryKeyFieldName)
            : -1;
  }
  auto& Siblings = Master ? Master->FChildren : FRoots;
  if (!Siblings.empty()) {
    // Siblings form a doubly linked list in insertion order, which AddRowsOfNodes walks through
    // GetNextSibling.
    Siblings.back()->FNextSibling = Node;
    Node->FPriorSibling = Siblings.back().get();
  }
  Node->FParent = Master;
  Node->SetView(Info.View);
  Siblings.push_back(std::move(Owned));
  // The flat list is rebuilt after every add, so GetItem and GetIndex always reflect the current
  // tree.
  RebuildNodes();
  return Node;
}

TVelaViewNode* TVelaViewNodes::AddDefaultNode(const Ref<IVelaView>& View) {
  TVelaViewInfo Info;
  Info.IsTree = Info.IsTreeWithMasterView = Info.IsDefault = true;
  Info.View = View;
  return AddViewInfo(Info);
}

// Pre-order walk with an explicit stack. Pushing in reverse makes the first root and the first
// child come out first. For roots A, B, where A has children C and D, the order is A, C, D, B.
void TVelaViewNodes::RebuildNodes() {
  FNodes.clear();
  std::vector<TVelaViewNode*> Stack;
  for (auto It = FRoots.rbegin(); It != FRoots.rend(); ++It) Stack.push_back(It->get());
  while (!Stack.empty()) {
    TVelaViewNode* N = Stack.back();
    Stack.pop_back();
    FNodes.push_back(N);
    for (auto It = N->FChildren.rbegin(); It != N->FChildren.rend(); ++It) Stack.push_back(It->get());
  }
}

// ---------------------------------------------------------------------------
// TVelaRowNodes

TVelaRowNodes::TVelaRowNodes(TVelaDataSource* DataSource) : FDataSource(DataSource) {
  LUMEN_ASSERT(DataSource, "row nodes need a data source");
}

TVelaRowNodes::~TVelaRowNodes() {
  // Rows live either in FRows or in FPool, and both lists own them.
  for (TVelaRowNode* R : FRows) delete R;
  for (TVelaRowNode* R : FPool) delete R;
}

TVelaRowNode* TVelaRowNodes::NextRow(TVelaViewNode* ViewNode, uint8_t TreeDepth, uint8_t Level) {
  TVelaRowNode* R;
  // A pooled row is reused with its old record still attached, which lets AddRow skip reassigning
  // the same record.
  if (FPool.empty()) {
    R = new TVelaRowNode();
    R->Owner = this;
  } else {
    R = FPool.back();
    FPool.pop_back();
  }
  R->Placed = true;
  R->HasNextSibling = false;
  R->ParentRow = -1;
  R->RowIndex = int(FRows.size());
  R->ViewNode = ViewNode;
  R->TreeDepth = TreeDepth;
  R->Level = Level;
  // One row with a tree depth above 0 makes the whole list a tree. This blocks MoveRows and makes
  // BuildRows call LinkParents.
  if (TreeDepth > 0) FTreeRows = true;
  FRows.push_back(R);
  // FMaxLevel only grows: RecycleAll does not lower it.
  if (Level > FMaxLevel) FMaxLevel = Level;
  return R;
}

TVelaRowNode* TVelaRowNodes::AddRow(TVelaViewNode* ViewNode, const Ref<IVelaRecord>& Record, uint8_t TreeDepth,
                                    uint8_t Level) {
  TVelaRowNode* R = NextRow(ViewNode, TreeDepth, Level);
  // The record is assigned only when it differs. A reused row that already held this record keeps
  // it without touching its reference count.
  if (R->Record.get() != Record.get()) R->Record = Record;
  return R;
}

TVelaRowNode* TVelaRowNodes::AddRow(TVelaViewNode* ViewNode, Ref<IVelaRecord>&& Record, uint8_t TreeDepth,
                                    uint8_t Level) {
  TVelaRowNode* R = NextRow(ViewNode, TreeDepth, Level);
  if (R->Record.get() != Record.get()) R->Record = std::move(Record);
  return R;
}

TVelaRowNode* TVelaRowNodes::AddRow(TVelaViewNode* ViewNode, IVelaRecord* Record, uint8_t TreeDepth,
                                    uint8_t Level) {
  TVelaRowNode* R = NextRow(ViewNode, TreeDepth, Level);
  if (R->Record.get() != Record) R->Record = Ref<IVelaRecord>(Record);
  return R;
}

void TVelaRowNodes::RecycleAll() {
  // Rows go to the pool still holding their records, so a rebuild in the same order hands every
  // row its old record back.
  FPool.reserve(FPool.size() + FRows.size());
  // Last row first: the pool hands row 0's node out first again.
  for (auto It = FRows.rbegin(); It != FRows.rend(); ++It) FPool.push_back(*It);
  FRows.clear();
  FTreeRows = false;
}

void TVelaRowNodes::ReleasePooled() {
  // A pooled row must not keep a deleted record alive.
  for (TVelaRowNode* R : FPool) R->Record = nullptr;
}

TVelaRowNode* TVelaRowNodes::GetItem(int Row) const {
  LUMEN_ASSERT(Row >= 0 && Row < GetCount(), "row index out of range");
  return FRows[size_t(Row)];
}

// Moves[I] is the old position of the row that becomes row I. The move is accepted only for a flat
// list of Node's top rows in which every target position shows, by Peek, the record that the moved
// row already holds.
bool TVelaRowNodes::MoveRows(const std::vector<uint32_t>& Moves, TVelaViewNode* Node, IVelaRecordPeek* Peek) {
  const size_t N = FRows.size();
  if (Moves.size() != N || FTreeRows) return false;
  // Gathered into a new list: each row's old node is found independently
  // of the others, where following the permutation's cycles in place
  // would wait on one scattered read after another.
  std::vector<TVelaRowNode*> Moved(N);
  std::vector<bool> Taken(N);
  size_t I = 0;
  for (; I < N; ++I) {
    // Each old node is asked for well before it is read: the waits for
    // scattered nodes overlap instead of following one another.
    constexpr size_t Ahead = 16;
    if (I + Ahead < N && Moves[I + Ahead] < N) __builtin_prefetch(FRows[Moves[I + Ahead]]);
    const uint32_t From = Moves[I];
    // An out-of-range or repeated source position means Moves is no permutation of the rows.
    if (From >= N || Taken[From]) break;
    TVelaRowNode* R = FRows[From];
    // Any row that is nested, deeper, linked, empty, from another node or mismatched with the
    // view's record at its new place rejects the whole move.
    if (R->ViewNode != Node || R->TreeDepth != 0 || R->Level != 0 || R->ParentRow != -1 || !R->Record ||
        Peek->PeekRecord(int(I)) != R->Record.get())
      break;
    Taken[From] = true;
    R->RowIndex = int(I);
    Moved[I] = R;
  }
  if (I < N) {
    // Undoes the index changes already made: row J came from Moves[J], which was its old RowIndex.
    // Example: with Moves {2,0,1} failing at I=2, rows now at 0 and 1 get back indexes 2 and 0.
    for (size_t J = 0; J < I; ++J) Moved[J]->RowIndex = int(Moves[J]);
    return false;
  }
  FRows.swap(Moved);
  return true;
}

namespace {
size_t PointerHash(const void* P) {
  // The four lowest address bits are dropped, the rest is multiplied, and the high bits of the
  // product are kept, so nearby addresses spread across the table.
  return size_t((uint64_t(reinterpret_cast<uintptr_t>(P)) >> 4) * 0x9E3779B97F4A7C15ull >> 17);
}
}  // namespace

// The hash is marked as needing a build, not built. After a rebuild, a single lookup such as
// SyncCursor's often settles with one scan, and the table is built only when a second lookup
// comes.
void TVelaRowNodes::RebuildRecordHash() {
  FHashBuilt = true;
  FHashStale = true;
  FHashScanned = false;
}

void TVelaRowNodes::MakeRecordHash() const {
  const size_t N = FRows.size();
  size_t Cap = 512;
  while (Cap < 2 * N) Cap *= 2;
  FKeys.assign(Cap, nullptr);
  FHeads.assign(Cap, -1);
  FNextSame.assign(N, -1);
  FMask = Cap - 1;
  for (size_t I = 0; I < N; ++I) {
    const void* Key = FRows[I]->Record.get();
    size_t H = PointerHash(Key) & FMask;
    while (FKeys[H] && FKeys[H] != Key) H = (H + 1) & FMask;
    FKeys[H] = Key;
    // Rows with the same record are chained through FNextSame. Each new row is put in front, so a
    // chain lists its rows from last to first.
    FNextSame[I] = FHeads[H];
    FHeads[H] = int(I);
  }
  FHashStale = false;
}

void TVelaRowNodes::FindRecordRows(IVelaRecord* Record, TIntegerDynArray& Rows) const {
  Rows.clear();
  // Nothing is found before the first RebuildRecordHash, and a null record is never found.
  if (!Record || !FHashBuilt) return;
  if (FHashStale && !FHashScanned) {
    FHashScanned = true;
    // The first lookup after a rebuild scans from the last row backwards, so it returns rows
    // highest first, the same order as the hash chains.
    for (size_t I = FRows.size(); I-- > 0;)
      if (FRows[I]->Record.get() == Record) Rows.push_back(int(I));
    return;
  }
  if (FHashStale) MakeRecordHash();
  const void* Key = Record;
  // The probe ends at an empty slot, which means the record is in no row.
  for (size_t H = PointerHash(Key) & FMask; FKeys[H]; H = (H + 1) & FMask)
    if (FKeys[H] == Key) {
      for (int R = FHeads[H]; R >= 0; R = FNextSame[size_t(R)]) Rows.push_back(R);
      return;
    }
}

// ---------------------------------------------------------------------------
// TVelaDataSourceObserverList

void TVelaDataSourceObserverList::Add(IVelaDataSourceObserver* Observer) {
  // FItems keeps the order of attachment for notifications; FMembers makes Contains a hash lookup.
  LUMEN_ASSERT(Observer && !Contains(Observer), "observer attached twice");
  FItems.push_back(Observer);
  FMembers.Add(Observer, nullptr);
}

void TVelaDataSourceObserverList::Remove(IVelaDataSourceObserver* Observer) {
  LUMEN_ASSERT(Contains(Observer), "observer not attached");
  FItems.erase(std::find(FItems.begin(), FItems.end(), Observer));
  FMembers.Remove(Observer);
}

std::vector<Ref<IVelaDataSourceObserver>> TVelaDataSourceObserverList::Snapshot() const {
  // Callers iterate over this copy, so observers that attach or detach during a notification do
  // not disturb the loop, and the Ref values keep the listed ones alive until it ends.
  return std::vector<Ref<IVelaDataSourceObserver>>(FItems.begin(), FItems.end());
}

// ---------------------------------------------------------------------------
// TVelaDataSource

TVelaDataSource::TVelaDataSource() : FViewNodes(this), FRowNodes(this), FObservers(this) {}

TVelaDataSource::~TVelaDataSource() {
  try {
    // Close detaches every observed view and drops the records held by pooled rows.
    Close();
  } catch (...) {
    // A view that refuses to let go must not stop the destruction.
  }
}

void TVelaDataSource::ForEachViewObserver(const std::function<void(IVelaViewObserver*)>& Call) {
  for (const auto& O : FObservers.Snapshot()) {
    // An observer detached by an earlier callback of the same round gets no further call.
    if (!FObservers.Contains(O.get())) continue;
    if (auto* V = dynamic_cast<IVelaViewObserver*>(O.get())) Call(V);
  }
}

void TVelaDataSource::NotifyBeginUpdate() {
  ForEachViewObserver([](IVelaViewObserver* V) { V->OnBeginUpdate(); });
}

void TVelaDataSource::NotifyEndUpdate() {
  ForEachViewObserver([](IVelaViewObserver* V) { V->OnEndUpdate(); });
}

void TVelaDataSource::AttachObserver(IVelaDataSourceObserver* Observer) {
  FObservers.Add(Observer);
  // An observer that joins inside an update gets one OnBeginUpdate per open level, so the
  // EndUpdate calls still to come stay paired for it.
  if (auto* V = dynamic_cast<IVelaViewObserver*>(Observer))
    for (int I = 0; I < FUpdateCount; ++I) V->OnBeginUpdate();
}

void TVelaDataSource::DetachObserver(IVelaDataSourceObserver* Observer) {
  LUMEN_ASSERT(FObservers.Contains(Observer), "observer not attached");
  // The open levels are closed for the observer before it leaves, for the same pairing.
  if (auto* V = dynamic_cast<IVelaViewObserver*>(Observer))
    for (int I = 0; I < FUpdateCount; ++I) V->OnEndUpdate();
  FObservers.Remove(Observer);
}

// --- engine view notifications

void TVelaDataSource::OnInsertRecord(IVelaView* View, int Index) {
  // In automatic cursor mode the cursor will follow the inserted record after the rebuild.
  Ref<IVelaRecord> Inserted = View ? View->GetRecords(Index) : nullptr;
  RememberCursor(Inserted.get());
  // The bracket makes EndUpdate run even when marking fails. At the outermost level, EndUpdate
  // rebuilds the rows.
  BeginUpdate();
  try {
    MarkRowsDirty();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TVelaDataSource::OnDeleteRecord(IVelaView*, IVelaRecord*) { Refresh(); }

void TVelaDataSource::OnMoveRecord(IVelaView*, int, int) { Refresh(); }

void TVelaDataSource::OnUpdateField(IVelaView* View, IVelaField* Field) {
  // When a rebuild is pending, it covers this change, and its OnRebuild notification replaces the
  // field notification.
  if (FRowsDirty || !Field) return;
  Ref<IVelaFieldSchema> FieldSchema = Field->GetFieldSchema();
  IVelaTableSchema* TableSchema = FieldSchema->GetTableSchema().get();
  const int Index = FieldSchema->GetIndex();
  for (int I = 0; I < FViewNodes.GetCount(); ++I) {
    TVelaViewNode* N = FViewNodes.GetItem(I);
    // A changed foreign-key or parent-key field moves records between masters or tree parents, so
    // the rows must be rebuilt.
    if (N->GetTable() && N->GetTable()->GetTableSchema().get() == TableSchema &&
        (Index == N->GetForeignKeyFieldIndex() || Index == N->GetParentKeyFieldIndex())) {
      Refresh();
      break;
    }
  }
  // Inside an update the field is queued, and EndUpdate sends it on only if no rebuild has made it
  // redundant.
  if (FUpdateCount == 0)
    ForEachViewObserver([&](IVelaViewObserver* V) { V->OnUpdateField(View, Field); });
  else
    FPendingFields.push_back(Ref<IVelaField>(Field));
}

void TVelaDataSource::OnRebuild(IVelaView*) {
  // A rebuild reported while the cursor's own notifications are running does not overwrite the
  // remembered record.
  if (FNotifyingCount == 0) RememberCursor(nullptr);
  // Like every MarkRowsDirty call, this must come inside an update bracket, which the view opens
  // through OnBeginUpdate.
  MarkRowsDirty();
}

void TVelaDataSource::OnException(const Exception&) {}
void TVelaDataSource::OnBeginUpdate() { BeginUpdate(); }
void TVelaDataSource::OnEndUpdate() { EndUpdate(); }

// --- update brackets

void TVelaDataSource::BeginUpdate() {
  // Levels nest. Observers hear of every level, and only the outermost EndUpdate rebuilds.
  ++FUpdateCount;
  NotifyBeginUpdate();
}

void TVelaDataSource::MarkRowsDirty() {
  LUMEN_ASSERT(FUpdateCount > 0, "MarkRowsDirty outside an update");
  if (!FRowsDirty) {
    FRowsDirty = true;
    // Queued field notifications become pointless once a rebuild is due.
    FPendingFields.clear();
  }
}

void TVelaDataSource::EndUpdate() {
  LUMEN_ASSERT(FUpdateCount > 0, "EndUpdate without BeginUpdate");
  --FUpdateCount;
  try {
    // Only the outermost EndUpdate applies the changes and moves the cursor.
    if (FUpdateCount == 0) {
      if (FRowsDirty) {
        FRowsDirty = false;
        FPendingFields.clear();
        RebuildRows();
        // After a rebuild view observers get a single OnRebuild with no view, not one call per
        // change.
        ForEachViewObserver([](IVelaViewObserver* V) { V->OnRebuild(nullptr); });
      } else {
        // The queue is taken out before notifying. Since the update count is now 0, fields changed
        // by these callbacks are passed on at once instead of being queued again.
        TVelaFieldDynArray Fields = std::move(FPendingFields);
        FPendingFields.clear();
        for (const auto& F : Fields)
          if (F->GetRecord()) ForEachViewObserver([&](IVelaViewObserver* V) { V->OnUpdateField(nullptr, F.get()); });
      }
      FPendingFields.clear();
      const int Count = FRowNodes.GetCount();
      // Without a remembered record, the first row's record becomes the cursor target.
      if (!FRememberedRecord && Count > 0) FRememberedRecord = RowRecord(0);
      // Keep-cursor mode keeps the row number and clamps it: with 5 rows, row 7 becomes row 4.
      // Otherwise SyncCursor follows the remembered record.
      if (FCursorMoveKind == cmkKeepCursor) {
        if (Count == 0)
          FCurrentRow = -1;
        else if (FCurrentRow == -1)
          FCurrentRow = 0;
        else if (FCurrentRow >= Count)
          FCurrentRow = Count - 1;
        FRememberedRecord = GetCurrentRecord();
        NotifyCursorChanged();
      } else {
        SyncCursor();
      }
    }
  } catch (...) {
    // Observers get their OnEndUpdate even when the rebuild or a notification throws.
    NotifyEndUpdate();
    throw;
  }
  NotifyEndUpdate();
}

// --- rows

IVelaRecord* TVelaDataSource::RowRecord(int Row) const {
  // Any row outside the list, -1 included, has no record.
  return (Row >= 0 && Row < FRowNodes.GetCount()) ? FRowNodes.GetItem(Row)->Record.get() : nullptr;
}

void TVelaDataSource::RebuildRows() {
  std::vector<Ref<IVelaGridObserver>> Grids;
  for (const auto& O : FObservers.Snapshot())
    if (auto* G = dynamic_cast<IVelaGridObserver*>(O.get())) Grids.emplace_back(G);
  // Every grid observer gets AfterRowsRebuild, also when the rebuild throws, so it never stays
  // inside an open rebuild.
  for (const auto& G : Grids) G->BeforeRowsRebuild();
  try {
    // A closed data source shows nothing: its views are not observed.
    if (FOpened) {
      // A move announced in advance is tried first; a full build is the fallback.
      if (!MoveRowsAsExpected()) BuildRows();
    } else {
      FRowNodes.RecycleAll();
      FRowNodes.ReleasePooled();
    }
    // Rows may now hold other records, so the record-to-row lookup starts over.
    FRowNodes.RebuildRecordHash();
  } catch (...) {
    for (const auto& G : Grids) G->AfterRowsRebuild();
    throw;
  }
  for (const auto& G : Grids) G->AfterRowsRebuild();
}

// A reordered flat list of one view's records: what BuildRows would make,
// by moving the rows the caller announced instead of adding every record
// again in its new place.
bool TVelaDataSource::MoveRowsAsExpected() {
  // Applies only to a single root with no detail nodes that is not a runtime tree, whose view can
  // report its records by position, and whose record count has not changed.
  if (!FExpectedMoves || FViewNodes.GetRootCount() != 1) return false;
  TVelaViewNode* Root = FViewNodes.GetRoot(0);
  if (Root->GetFirstChild() || !Root->GetView() || !Root->GetTable()) return false;
  if (Root->GetParentKeyFieldIndex() != -1 && Root->GetTable()->GetMode() == gmRuntime) return false;
  auto* Peek = dynamic_cast<IVelaRecordPeek*>(Root->GetView().get());
  const int Count = FRowNodes.GetCount();
  if (!Peek || Count == 0 || Root->GetView()->GetRecordCount() != Count) return false;
  if (!FRowNodes.MoveRows(*FExpectedMoves, Root, Peek)) return false;
  FAssocInfos.clear();
  // The flat list gets one header at row 0 and one total after the last row, as BuildRows would
  // give it.
  FAssocInfos.push_back(std::make_unique<TVelaRowNodeHeaderInfo>(Root, 0, 0, 0));
  FAssocInfos.push_back(std::make_unique<TVelaRowNodeTotalInfo>(Root, Count, 0, 0));
  // The hashes reflect the view before the move, so they are dropped.
  for (int I = 0; I < FViewNodes.GetCount(); ++I) FViewNodes.GetItem(I)->FreeHashes();
  return true;
}

void TVelaDataSource::BuildRows() {
  FRowNodes.RecycleAll();
  size_t Capacity = 0;
  for (int I = 0; I < FViewNodes.GetCount(); ++I)
    if (const auto& V = FViewNodes.GetItem(I)->GetView()) Capacity += size_t(std::max(0, V->GetRecordCount()));
  FRowNodes.SetCapacity(Capacity);
  FAssocInfos.clear();
  if (FViewNodes.GetRootCount() == 0) return;
  // This guard frees every node's key hashes on any exit from this method, thrown or not, so none
  // outlives the build that made it.
  struct TFreeHashes {
    TVelaViewNodes& Nodes;
    ~TFreeHashes() {
      for (int I = 0; I < Nodes.GetCount(); ++I) Nodes.GetItem(I)->FreeHashes();
    }
  } Free{FViewNodes};
  try {
    // The walk starts at the first root and follows its siblings, which covers every root.
    AddRowsOfNodes(FViewNodes.GetRoot(0), 0, nullptr, 0);
    // Rows all at the top are linked as they were added.
    if (FRowNodes.HasTreeRows()) LinkParents();
    // Pooled rows this build did not reuse drop their records.
    FRowNodes.ReleasePooled();
  } catch (...) {
    // Half-built rows would point the cursor and the grid at wrong records.
    FRowNodes.RecycleAll();
    FRowNodes.ReleasePooled();
    FAssocInfos.clear();
    throw;
  }
}

void TVelaDataSource::AddRowsOfNodes(TVelaViewNode* First, uint8_t Level, IVelaRecord* Master, uint8_t TreeDepth) {
  // Sibling nodes each add their rows, one node after the other, under the same master record.
  for (TVelaViewNode* N = First; N; N = N->GetNextSibling()) AddRowsOfNode(N, Level, Master, TreeDepth);
}

void TVelaDataSource::PlaceRecord(TVelaViewNode* N, IVelaRecord* Record, uint8_t Level, uint8_t TreeDepth,
                                  IVelaRecord* ChildMaster) {
  FRowNodes.AddRow(N, Record, TreeDepth, Level);
  // Child nodes show the details of ChildMaster, one level deeper. Their tree depth grows only
  // when the child is marked as a tree with its master view.
  if (TVelaViewNode* Child = N->GetFirstChild())
    AddRowsOfNodes(Child, Deeper(Level), ChildMaster,
                   Child->GetIsTreeWithMasterView() ? Deeper(TreeDepth) : TreeDepth);
}

Ref<IVelaIndexFile> TVelaDataSource::DetailIndex(TVelaViewNode* N) {
  Ref<IVelaIndexFiles> Indexes = N->GetTable()->GetIndexFiles();
  // The index file is taken by the position ResolveKeys found; otherwise it is searched by the
  // foreign-key field name.
  return N->GetForeignKeyIndexFileIndex() >= 0 ? Indexes->GetItems(N->GetForeignKeyIndexFileIndex())
                                               : Indexes->Find(N->GetForeignKeyFieldName());
}

// Returns false when it cannot answer, because the node is no table view or the index cannot be
// peeked; DetailRecords is then used. It returns true with no records when no details can exist: a
// master without a resolved key, or no index.
bool TVelaDataSource::PeekDetailRecords(TVelaViewNode* N, IVelaRecord* Master, std::vector<IVelaRecord*>& Records) {
  Records.clear();
  if (!N->GetIsTableView()) return false;
  const int MasterKey = N->GetMasterPrimaryKeyFieldIndex();
  if (Master && MasterKey < 0) return true;
  Ref<IVelaIndexFile> Index = DetailIndex(N);
  if (!Index) return true;
  auto* Peek = dynamic_cast<IVelaIndexPeek*>(Index.get());
  if (!Peek) return false;
  // With no master, the records whose foreign key is null are the details.
  Peek->PeekRecords(Master ? Master->GetValueOf(MasterKey) : Variant::Null(), Records);
  return true;
}

void TVelaDataSource::DetailRecords(TVelaViewNode* N, IVelaRecord* Master, TVelaRecordDynArray& Records) {
  Records.clear();
  const int MasterKey = N->GetMasterPrimaryKeyFieldIndex();
  // A master whose key field was not resolved has no details.
  if (Master && MasterKey < 0) return;
  if (N->GetIsTableView()) {
    Ref<IVelaIndexFile> Index = DetailIndex(N);
    if (!Index) return;
    Ref<IVelaRecordList> List = Index->GetRecords(Master ? Master->GetValueOf(MasterKey) : Variant::Null());
    if (List) Records = List->GetRecordArray();
    return;
  }
  TVelaViewNodeRecordHash* Hash = N->ForeignKeyHash();
  if (!Hash) return;
  if (!Master)
    Hash->Find(Variant::Null(), Records);
  else if (Hash->IsIntegerHash()) {
    int Value = Master->GetAsIntegerOf(MasterKey);
    if (Value == 0 && Master->GetIsNullOf(MasterKey))
      Records = Hash->GetNullRecords();
    else
      Hash->FindByInteger(Value, Records);
  } else
    Hash->Find(Master->GetValueOf(MasterKey), Records);
}

void TVelaDataSource::TreeChildren(TVelaViewNode* N, IVelaRecord* R, TVelaRecordDynArray& Children) {
  Children.clear();
  const int Pk = N->GetPrimaryKeyFieldIndex();
  // A record without a key has no children: a null key would find the roots.
  if (Pk < 0 || R->GetIsNullOf(Pk)) return;
  Variant Key = R->GetValueOf(Pk);
  if (N->GetIsTableView()) {
    if (N->GetParentKeyIndexFileIndex() < 0) return;
    Ref<IVelaRecordList> List = N->GetTable()->GetIndexFiles()->GetItems(N->GetParentKeyIndexFileIndex())->GetRecords(Key);
    if (List) Children = List->GetRecordArray();
  } else if (TVelaViewNodeRecordHash* Hash = N->ParentKeyHash()) {
    // Children are the view's records whose parent key equals R's primary key.
    Hash->Find(Key, Children);
  }
}

void TVelaDataSource::PlaceTree(TVelaViewNode* N, const TVelaRecordDynArray& Roots, uint8_t Level,
                                uint8_t TreeDepth) {
  struct TItem {
    Ref<IVelaRecord> Record;
    uint8_t Level, Depth;
  };
  TPlacedSet Placed;
  std::vector<TItem> Stack;
  TVelaRecordDynArray Children;
  // An explicit stack: a chain of a hundred thousand generations must not
  // exhaust the thread's stack.
  for (const auto& Root : Roots) {
    // Pre-order with children pushed in reverse, so each record is followed by its subtree. For A
    // with children B and C, where B has child D, the rows are A, B, D, C.
    Stack.push_back({Root, Level, TreeDepth});
    while (!Stack.empty()) {
      TItem Item = std::move(Stack.back());
      Stack.pop_back();
      if (!Placed.Place(Item.Record.get())) continue;
      // Each tree record is also the master of the detail nodes below this one.
      PlaceRecord(N, Item.Record.get(), Item.Level, Item.Depth, Item.Record.get());
      TreeChildren(N, Item.Record.get(), Children);
      const uint8_t ChildLevel = Deeper(Item.Level);
      // Levels always grow, but tree depth grows only for nodes marked as trees.
      const uint8_t ChildDepth = N->GetIsTree() ? Deeper(Item.Depth) : Item.Depth;
      for (auto It = Children.rbegin(); It != Children.rend(); ++It) Stack.push_back({*It, ChildLevel, ChildDepth});
    }
  }
}

void TVelaDataSource::AddRowsOfNode(TVelaViewNode* N, uint8_t Level, IVelaRecord* Master, uint8_t TreeDepth) {
  const Ref<IVelaView>& View = N->GetView();
  const Ref<IVelaTable>& Table = N->GetTable();
  // A node is laid out as a tree only when it has a parent key and its table is in runtime mode;
  // otherwise parent keys are ignored.
  const bool IsTree = N->GetParentKeyFieldIndex() != -1 && Table->GetMode() == gmRuntime;
  // Root nodes and details of a property table show all their records, not the details of one
  // master.
  const bool Top = Level == 0 || (N->GetParent() && IsPropTable(N->GetParent()->GetTable()));
  auto Header = [&] {
    // Header and total infos record the row count when they are added: where the node's block
    // starts and where it ends.
    FAssocInfos.push_back(std::make_unique<TVelaRowNodeHeaderInfo>(N, FRowNodes.GetCount(), Level, TreeDepth));
  };
  auto Total = [&] {
    FAssocInfos.push_back(std::make_unique<TVelaRowNodeTotalInfo>(N, FRowNodes.GetCount(), Level, TreeDepth));
  };
  const int Count = View->GetRecordCount();
  TVelaRecordDynArray Records;

  if (!IsTree) {
    if (Top) {
      // A top node's total is added even when the view is empty, but its header only when it has
      // records.
      if (Count > 0) Header();
      const bool Prop = IsPropTable(Table);
      const bool Leaf = N->GetFirstChild() == nullptr;
      for (int I = 0; I < Count; ++I) {
        Ref<IVelaRecord> R = View->GetRecords(I);
        // A node without children needs no detail walk, so the record is moved straight into its
        // row.
        if (Leaf)
          FRowNodes.AddRow(N, std::move(R), TreeDepth, Level);
        else
          PlaceRecord(N, R.get(), Level, TreeDepth, Prop ? nullptr : R.get());
      }
      Total();
      return;
    }
    // The details of every master: placed as the table holds them, with
    // no list made and no reference counted for a row that held its
    // record already.
    std::vector<IVelaRecord*> Peeked;
    if (PeekDetailRecords(N, Master, Peeked)) {
      // A master without details adds neither a header nor a total.
      if (Peeked.empty()) return;
      Header();
      for (IVelaRecord* R : Peeked) PlaceRecord(N, R, Level, TreeDepth, R);
      Total();
      return;
    }
    DetailRecords(N, Master, Records);
    if (Records.empty()) return;
    Header();
    for (const auto& R : Records) PlaceRecord(N, R.get(), Level, TreeDepth, R.get());
    Total();
    return;
  }

  const int ParentKey = N->GetParentKeyFieldIndex();
  TVelaRecordDynArray Roots;
  if (Top) {
    // An empty top tree still gets its total.
    if (Count == 0) {
      Total();
      return;
    }
    if (N->GetIsTableView()) {
      if (IsPropTable(Table)) {
        Header();
        // A property table shows its first record only, and that record passes no master to the
        // nodes below.
        PlaceRecord(N, View->GetRecords(0).get(), Level, TreeDepth, nullptr);
        Total();
        return;
      }
      // The top table tree's roots are the records whose parent key is null, taken from the
      // parent-key index.
      if (N->GetParentKeyIndexFileIndex() >= 0)
        if (Ref<IVelaRecordList> List =
                Table->GetIndexFiles()->GetItems(N->GetParentKeyIndexFileIndex())->GetRecords(Variant::Null()))
          Roots = List->GetRecordArray();
    } else {
      TVelaViewNodeRecordHash* Pk = N->PrimaryKeyHash();
      for (int I = 0; I < Count; ++I) {
        Ref<IVelaRecord> R = View->GetRecords(I);
        // Outside a table, a record is a root when its parent key is null or names no record of
        // this view, so orphans stay visible.
        if (R->GetIsNullOf(ParentKey) || !Pk || !Pk->Contains(R->GetValueOf(ParentKey))) Roots.push_back(R);
      }
    }
  } else {
    // With an empty view there are no details to look up.
    if (Count == 0) return;
    DetailRecords(N, Master, Records);
    if (Records.empty()) return;
    if (N->GetIsTableView()) {
      Ref<IVelaIndexFile> ParentIndex = N->GetParentKeyIndexFileIndex() >= 0
                                            ? Table->GetIndexFiles()->GetItems(N->GetParentKeyIndexFileIndex())
                                            : nullptr;
      for (const auto& R : Records)
        if (R->GetIsNullOf(ParentKey) || !ParentIndex || !ParentIndex->Find(R->GetValueOf(ParentKey)))
          Roots.push_back(R);
    } else {
      TVelaViewNodeRecordHash* Pk = N->PrimaryKeyHash();
      for (const auto& R : Records)
        if (R->GetIsNullOf(ParentKey) || !Pk || !Pk->Contains(R->GetValueOf(ParentKey))) Roots.push_back(R);
    }
  }
  Header();
  PlaceTree(N, Roots, Level, TreeDepth);
  Total();
}

void TVelaDataSource::LinkParents() {
  // Rows of increasing depth along the current branch; the scan is the
  // iterative form of linking each row's subtree in turn.
  std::vector<int> Branch;
  const int Count = FRowNodes.GetCount();
  for (int I = 0; I < Count; ++I) {
    TVelaRowNode* R = FRowNodes.GetItem(I);
    R->RowIndex = I;
    const int D = R->TreeDepth;
    while (!Branch.empty() && FRowNodes.GetItem(Branch.back())->TreeDepth > D) Branch.pop_back();
    // A row at the same depth closes its prior sibling. The prior sibling is marked only when it
    // is linked below a parent.
    if (!Branch.empty() && FRowNodes.GetItem(Branch.back())->TreeDepth == D) {
      TVelaRowNode* Prior = FRowNodes.GetItem(Branch.back());
      // Depth-0 rows are never marked, since they have no parent.
      if (D > 0 && Prior->ParentRow >= 0) Prior->HasNextSibling = true;
      Branch.pop_back();
    }
    R->ParentRow = -1;
    if (D > 0 && !Branch.empty()) {
      TVelaRowNode* Parent = FRowNodes.GetItem(Branch.back());
      // Only a row that is itself linked (or a top row) adopts children.
      if (Parent->TreeDepth == D - 1 && (Parent->TreeDepth == 0 || Parent->ParentRow >= 0)) R->ParentRow = Branch.back();
    }
    Branch.push_back(I);
  }
}

// --- cursor

Ref<IVelaRecord> TVelaDataSource::GetCurrentRecord() { return Ref<IVelaRecord>(RowRecord(FCurrentRow)); }

void TVelaDataSource::SetCurrentRecord(const Ref<IVelaRecord>& Record) {
  FRememberedRecord = Record;
  SyncCursor();
}

void TVelaDataSource::SetCurrentRow(int Row) {
  // Inside an update the request is ignored; EndUpdate sets the cursor.
  if (FUpdateCount >= 1) return;
  const int Count = FRowNodes.GetCount();
  if (Row < -1) Row = -1;
  // The row is clamped to -1 through Count-1, so with no rows any request gives -1.
  if (Row >= Count) Row = Count - 1;
  FCurrentRow = Row;
  FRememberedRecord = GetCurrentRecord();
  NotifyCursorChanged();
}

TVelaRowNodeAssocInfo* TVelaDataSource::GetAssocInfo(int Index) {
  LUMEN_ASSERT(Index >= 0 && Index < GetAssocInfoCount(), "association info index out of range");
  return FAssocInfos[size_t(Index)].get();
}

TVelaViewNode* TVelaDataSource::GetCurrentViewNode() {
  // The view node is null whenever no row is current.
  return RowRecord(FCurrentRow) ? FRowNodes.GetItem(FCurrentRow)->ViewNode : nullptr;
}

void TVelaDataSource::RememberCursor(IVelaRecord* Record) {
  // Only the automatic mode remembers records; keep-cursor mode works by row number.
  if (FCursorMoveKind != cmkAuto) return;
  if (Record) {
    FRememberedRecord = Record;
    return;
  }
  FRememberedRecord = GetCurrentRecord();
  // When the current record is alone, the nearest later row whose record is not alone is
  // remembered, then the nearest earlier one. When neither exists, the cursor leaves the rows.
  if (!FRememberedRecord || !FRememberedRecord->IsAlone()) return;
  FRememberedRecord = nullptr;
  const int Count = FRowNodes.GetCount();
  for (int I = FCurrentRow + 1; I < Count && !FRememberedRecord; ++I)
    if (!RowRecord(I)->IsAlone()) FRememberedRecord = RowRecord(I);
  for (int I = FCurrentRow - 1; I >= 0 && !FRememberedRecord; --I)
    if (!RowRecord(I)->IsAlone()) FRememberedRecord = RowRecord(I);
  if (!FRememberedRecord) FCurrentRow = -1;
}

void TVelaDataSource::SyncCursor() {
  // Deferred inside an update: the outermost EndUpdate calls it.
  if (FUpdateCount >= 1) return;
  if (FRememberedRecord) {
    // At the cursor's row already: it stays, and no look-up of its rows
    // (after a rebuild, a walk over every row) is needed to say so.
    if (RowRecord(FCurrentRow) != FRememberedRecord.get()) {
      TIntegerDynArray Rows;
      FRowNodes.FindRecordRows(FRememberedRecord.get(), Rows);
      if (Rows.empty())
        NormalizeCursor();
      else
        FCurrentRow = Rows.front();
    }
  } else {
    FCurrentRow = -1;
  }
  NotifyCursorChanged();
}

void TVelaDataSource::NormalizeCursor() {
  const int Count = FRowNodes.GetCount();
  if (FCurrentRow != -1) {
    if (Count == 0)
      FCurrentRow = -1;
    else if (FCurrentRow >= Count)
      FCurrentRow = Count - 1;
    // Re-remembers the clamped row's record so later rebuilds follow it.
    SetCurrentRecord(GetCurrentRecord());
  } else if (Count > 0) {
    FCurrentRow = 0;
    SetCurrentRecord(Ref<IVelaRecord>(RowRecord(0)));
  }
}

void TVelaDataSource::NotifyCursorChanged() {
  // The count marks a notification in progress: OnRebuild then leaves the remembered record alone.
  ++FNotifyingCount;
  struct TLeave {
    int& Count;
    ~TLeave() { --Count; }
  } Leave{FNotifyingCount};
  Ref<IVelaRecord> Current = GetCurrentRecord();
  const int Row = FCurrentRow;
  // Observers hear only of actual changes since the last notification; a rebuild that keeps the
  // same row and record stays silent.
  if (Current == FLastRecord && Row == FLastRow) return;
  const bool RecordChanged = Current != FLastRecord;
  const bool RowChanged = Row != FLastRow;
  FLastRecord = Current;
  FLastRow = Row;
  for (const auto& O : FObservers.Snapshot()) {
    if (!FObservers.Contains(O.get())) continue;
    if (RecordChanged) O->RecordChanged(Current.get());
    // Contains is checked again because RecordChanged may have detached this observer.
    if (RowChanged && FObservers.Contains(O.get())) O->CurrentRowChanged(Row);
  }
  if (RecordChanged && FOnRecordChange) FOnRecordChange(this, Current.get());
}

bool TVelaDataSource::CanChangeRecord(const Ref<IVelaRecord>& NewRecord) {
  Ref<IVelaRecord> Current = GetCurrentRecord();
  // Without a current record any move is allowed.
  if (!Current) return true;
  ++FNotifyingCount;
  struct TLeave {
    int& Count;
    ~TLeave() { --Count; }
  } Leave{FNotifyingCount};
  bool Allow = true;
  for (const auto& O : FObservers.Snapshot()) {
    if (!FObservers.Contains(O.get())) continue;
    O->RecordChanging(Current.get(), NewRecord.get(), Allow);
    // The first veto ends the round; later observers and the event are not asked.
    if (!Allow) return false;
  }
  // The event handler comes last and may still change the answer.
  if (FOnRecordChanging) FOnRecordChanging(this, Current.get(), NewRecord.get(), Allow);
  return Allow;
}

void TVelaDataSource::BeginLockObserver() {
  // Only the outermost lock remembers the cursor, so nested locks keep the first target.
  if (FObserverLockCount == 0) RememberCursor(nullptr);
  ++FObserverLockCount;
  BeginUpdate();
}

void TVelaDataSource::EndLockObserver() {
  // An extra EndLockObserver throws instead of closing an update it never opened.
  if (FObserverLockCount == 0) throw EVelaException(SLockObserverUnpaired, 57);
  --FObserverLockCount;
  EndUpdate();
}

void TVelaDataSource::Open() {
  // The rows' records stay in the pool for the rebuild to reuse.
  CloseViews();
  // At least one root node is needed to open.
  if (FViewNodes.GetRootCount() == 0) throw EVelaException(SNoViewNode, -1);
  try {
    // Keys are resolved for every node before views are attached or rows are built, because
    // building reads the field and index positions.
    for (int I = 0; I < FViewNodes.GetCount(); ++I) FViewNodes.GetItem(I)->ResolveKeys();
    Ref<IVelaViewObserver> Self(static_cast<IVelaViewObserver*>(this));
    for (int I = 0; I < FViewNodes.GetCount(); ++I) {
      const Ref<IVelaView>& View = FViewNodes.GetItem(I)->GetView();
      // A view already observing this object is not attached again and not listed, so CloseViews
      // detaches only the views attached here.
      if (!View->ObserverExist(Self)) {
        View->AttachObserver(Self);
        FAttachedViews.push_back(View);
      }
    }
    FOpened = true;
    RebuildRows();
  } catch (...) {
    // A failed open detaches again whatever it attached, then rethrows.
    Close();
    throw;
  }
  if (FCursorMoveKind == cmkAuto && FLastRecord) {
    // FLastRecord survives a close, so in automatic mode a reopen puts the cursor back on the
    // record it showed before.
    int Row = FindRowOfRecord(FLastRecord.get());
    if (Row != -1) FCurrentRow = Row;
  }
  NormalizeCursor();
}

void TVelaDataSource::Close() {
  CloseViews();
  // Unlike CloseViews, Close also lets pooled rows drop their records.
  FRowNodes.ReleasePooled();
}

void TVelaDataSource::CloseViews() {
  FPendingFields.clear();
  // Every view this object observes, also when the owner cleared the tree
  // first: a view left attached would keep the data source alive.
  Ref<IVelaViewObserver> Self(static_cast<IVelaViewObserver*>(this));
  // Taken out first, so the list is empty even if a detach throws.
  std::vector<Ref<IVelaView>> Views = std::move(FAttachedViews);
  FAttachedViews.clear();
  for (const auto& View : Views)
    if (View->ObserverExist(Self)) View->DetachObserver(Self);
  FRowNodes.RecycleAll();
  // Lookups now scan the empty list and find nothing.
  FRowNodes.RebuildRecordHash();
  FAssocInfos.clear();
  FOpened = false;
}

void TVelaDataSource::Refresh() {
  // Like OnInsertRecord, but the cursor target is the current record, or a neighbour when that one
  // is alone.
  RememberCursor(nullptr);
  BeginUpdate();
  try {
    MarkRowsDirty();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

int TVelaDataSource::FindRowOfRecord(IVelaRecord* R) {
  Ref<IVelaTable> Table = R ? R->GetTable() : nullptr;
  if (!Table) return -1;
  TIntegerDynArray Rows;
  // When a node shows the record's own table, only that exact record object is searched for.
  for (int I = 0; I < FViewNodes.GetCount(); ++I)
    if (FViewNodes.GetItem(I)->GetTable().get() == Table.get()) {
      FRowNodes.FindRecordRows(R, Rows);
      return Rows.empty() ? -1 : Rows.front();
    }
  // Otherwise the record can only be matched by ID, which needs a primary key.
  if (Table->GetTableSchema()->GetPrimaryKey().empty()) return -1;
  const std::string Name = Table->GetFullName();
  for (int I = 0; I < FViewNodes.GetCount(); ++I) {
    TVelaViewNode* N = FViewNodes.GetItem(I);
    // The first node whose table has the same full name, as SameText compares it, decides; its
    // table is searched for a record with the same ID.
    if (!SameText(N->GetTable()->GetFullName(), Name)) continue;
    Ref<IVelaRecord> Same = N->GetTable()->FindByID(R->GetID());
    if (!Same) return -1;
    FRowNodes.FindRecordRows(Same.get(), Rows);
    return Rows.empty() ? -1 : Rows.front();
  }
  return -1;
}

// With no current row the cursor counts as both first and last.
bool TVelaDataSource::IsFirst() { return FCurrentRow == -1 || FCurrentRow == 0; }

bool TVelaDataSource::IsLast() { return FCurrentRow == -1 || FCurrentRow == FRowNodes.GetCount() - 1; }

void TVelaDataSource::First() {
  // An empty list clears the cursor without notifying observers.
  if (FRowNodes.GetCount() == 0) {
    FCurrentRow = -1;
    return;
  }
  // Observers and the event may veto the move. SetCurrentRecord then remembers the new record and
  // notifies.
  if (FCurrentRow != 0 && CanChangeRecord(Ref<IVelaRecord>(RowRecord(0)))) {
    FCurrentRow = 0;
    SetCurrentRecord(GetCurrentRecord());
  }
}

void TVelaDataSource::Last() {
  const int Count = FRowNodes.GetCount();
  if (Count == 0) {
    FCurrentRow = -1;
    return;
  }
  if (FCurrentRow != Count - 1 && CanChangeRecord(Ref<IVelaRecord>(RowRecord(Count - 1)))) {
    FCurrentRow = Count - 1;
    SetCurrentRecord(GetCurrentRecord());
  }
}

void TVelaDataSource::Prior() {
  // Nothing moves at row 0 or with no current row, and nothing moves when the change is vetoed.
  if (FCurrentRow > 0 && CanChangeRecord(Ref<IVelaRecord>(RowRecord(FCurrentRow - 1)))) {
    --FCurrentRow;
    SetCurrentRecord(GetCurrentRecord());
  }
}

void TVelaDataSource::Next() {
  // From no current row (-1) this moves to row 0.
  if (FCurrentRow < FRowNodes.GetCount() - 1 && CanChangeRecord(Ref<IVelaRecord>(RowRecord(FCurrentRow + 1)))) {
    ++FCurrentRow;
    SetCurrentRecord(GetCurrentRecord());
  }
}

// Returns 1 for the same row and 0 for unrelated or out-of-range rows. It returns 2 for rows on
// one level with no shallower row between them, and 3 or 4 when Row2 or Row1 is the deeper row
// below the other. Levels 0,1,2 give Row1=0 and Row2=2 the result 3.
int TVelaDataSource::GetRowRelation(int Row1, int Row2) {
  const int Count = FRowNodes.GetCount();
  if (Row1 == Row2) return 1;
  if (Row1 < 0 || Row2 < 0 || Row1 >= Count || Row2 >= Count) return 0;
  auto Level = [&](int Row) { return int(FRowNodes.GetItem(Row)->Level); };
  const int L1 = Level(Row1), L2 = Level(Row2);
  const int Lo = std::min(Row1, Row2), Hi = std::max(Row1, Row2);
  // The later row must not be shallower than the earlier one.
  if (Level(Hi) < Level(Lo)) return 0;
  if (L1 == L2) {
    for (int I = Lo; I <= Hi; ++I)
      if (Level(I) < L1) return 0;
    return 2;
  }
  // From here the deeper row is the later one.
  const int Top = std::min(L1, L2);
  // A row between them at or above the shallower level would close the shallower row's subtree.
  for (int I = Lo + 1; I < Hi; ++I)
    if (Level(I) <= Top) return 0;
  return L2 > L1 ? 3 : 4;
}

void TVelaDataSource::ClearCurrent() {
  FCurrentRow = -1;
  // A closed data source only clears the row, without notifying.
  if (FOpened) NotifyCursorChanged();
}
