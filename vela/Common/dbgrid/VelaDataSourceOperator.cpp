/*
 * Carries out row-level insert, delete, copy, cut and paste on a data source whose row nodes each
 * belong to a view node, keeping master-detail links, tree parent keys and the order field in
 * step. The base operator resolves the data source (through the rule matcher when one is set) and
 * collects the distinct models of its non-temporary tables. Each mutating operation first runs its
 * Can... check, which returns an empty message or a refusal that is then raised. It then locks
 * observers, changes records, unlocks and fires OnAfterOperate. Cut combines Copy with an owned
 * delete operator. Paste drives the clipboard executer, whose insert callback places each pasted
 * record the way Insert does, using the target held in FPasteInfo for that call.
 */
#include "VelaDataSourceOperator.h"

#include <algorithm>

#include "VelaClasses.h"
#include "VelaUtils.h"

namespace {

// True only when A is among B's prior or next siblings. Both directions are walked because B's
// place in the sibling chain is not known. Null or identical nodes give false, so a node is never
// its own sibling.
bool IsSiblingNode(TVelaViewNode* A, TVelaViewNode* B) {
  if (!A || !B || A == B) return false;
  for (TVelaViewNode* N = B->GetPriorSibling(); N; N = N->GetPriorSibling())
    if (N == A) return true;
  for (TVelaViewNode* N = B->GetNextSibling(); N; N = N->GetNextSibling())
    if (N == A) return true;
  return false;
}

// A null table counts as not running. EndLock relies on this when it decides whether a refresh is
// needed.
bool IsRunMode(const Ref<IVelaTable>& T) { return T && T->GetMode() == gmRuntime; }

// The value a detail record of V keeps in its link field for Master.
Variant MasterKeyValue(TVelaViewNode* V, const Ref<IVelaRecord>& Master) {
  // When the view node names a master primary-key field, the link value is that field of the
  // master. For index -1 the master's record ID is the link. For example, index 2 yields field 2's
  // value, and -1 yields GetID().
  const int I = V->GetMasterPrimaryKeyFieldIndex();
  if (I >= 0) return Master->GetFields(I)->GetAsVariant();
  return Variant(Master->GetID());
}

// A negative index counts as null, so callers treat a field the table lacks as empty and try to
// fill it.
bool FieldIsNull(const Ref<IVelaRecord>& R, int I) { return I < 0 || R->GetFields(I)->GetIsNull(); }

// Nullness is carried as the null flag, not as a null variant. A negative index on either side
// makes the call do nothing.
void CopyField(const Ref<IVelaRecord>& From, int FromIndex, const Ref<IVelaRecord>& To, int ToIndex) {
  if (FromIndex < 0 || ToIndex < 0) return;
  Ref<IVelaField> F = From->GetFields(FromIndex);
  if (F->GetIsNull())
    To->GetFields(ToIndex)->SetIsNull(true);
  else
    To->GetFields(ToIndex)->SetAsVariant(F->GetAsVariant());
}

// A null variant sets the null flag instead of being assigned. A negative index does nothing.
void SetFieldValue(const Ref<IVelaRecord>& R, int I, const Variant& V) {
  if (I < 0) return;
  if (V.IsNull())
    R->GetFields(I)->SetIsNull(true);
  else
    R->GetFields(I)->SetAsVariant(V);
}

// The record's references to third tables that its master also references:
// taken from the master where the record has none.
void InheritReferences(const Ref<IVelaRecord>& Record, const Ref<IVelaRecord>& Master, int LinkIndex) {
  // Without a master nothing is inherited. Every foreign-key field of Record other than the link
  // field that is still null takes the master's value from the master's foreign key to the same
  // master table name. Fields that already hold a value are kept.
  if (!Master) return;
  Ref<IVelaFieldSchemas> Fields = Record->GetTable()->GetTableSchema()->GetFieldSchemas();
  Ref<IVelaTableSchema> MasterSchema = Master->GetTable()->GetTableSchema();
  for (int I = 0; I < Fields->GetCount(); ++I) {
    if (I == LinkIndex) continue;
    auto* Fk = dynamic_cast<IVelaForeignKeyFieldSchema*>(Fields->GetItems(I).get());
    if (!Fk || !Record->GetFields(I)->GetIsNull()) continue;
    Ref<IVelaForeignKeyFieldSchema> Same = MasterSchema->FindForeignKey(Fk->GetMasterTableName());
    if (!Same) continue;
    CopyField(Master, Same->GetIndex(), Record, I);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TVelaDataSourceOperator

TVelaDataSourceOperator::TVelaDataSourceOperator() = default;
TVelaDataSourceOperator::~TVelaDataSourceOperator() = default;

// Rebuilds FModels, the distinct models of the view nodes' tables, skipping tableless nodes and
// temporary tables. It reads GetDataSource(), not the argument, so while a rule matcher is set the
// matcher's data source decides. FModels feeds BeginTransactions and DoAfterOperate.
void TVelaDataSourceOperator::SetDataSource(TVelaDataSource* DataSource) {
  FDataSource = DataSource;
  FModels.clear();
  TVelaDataSource* Ds = GetDataSource();
  if (!Ds) return;
  TVelaViewNodes* Nodes = Ds->GetViewNodes();
  for (int I = 0; I < Nodes->GetCount(); ++I) {
    Ref<IVelaTable> T = Nodes->GetItem(I)->GetTable();
    if (!T || T->GetTableKind() == tkTempTable) continue;
    Ref<IVelaModel> M = T->GetModel();
    if (M && std::find(FModels.begin(), FModels.end(), M) == FModels.end()) FModels.push_back(M);
  }
}

// The rule matcher's data source wins over the one stored here.
TVelaDataSource* TVelaDataSourceOperator::GetDataSource() const {
  return FRuleMatcher ? FRuleMatcher->GetDataSource() : FDataSource;
}

// The effective data source can change with the matcher, so the model list is rebuilt at once.
void TVelaDataSourceOperator::SetRuleMatcher(const Ref<IVelaRuleMatcher>& Value) {
  FRuleMatcher = Value;
  SetDataSource(FDataSource);
}

// Null for a row out of range or when there is no data source.
TVelaRowNode* TVelaDataSourceOperator::RowAt(int Row) const {
  return IsValidRow(Row) ? GetDataSource()->GetRowNodes()->GetItem(Row) : nullptr;
}

bool TVelaDataSourceOperator::IsValidRow(int Row) const {
  TVelaDataSource* Ds = GetDataSource();
  return Ds && Row >= 0 && Row < Ds->GetRowNodes()->GetCount();
}

std::string TVelaDataSourceOperator::RowMessage(int Row) const { return Format("行号 [%d] 非法", Row); }

// Raises with code -1 and the row-number message.
void TVelaDataSourceOperator::CheckRow(int Row) const {
  if (!IsValidRow(Row)) RaiseVelaError(RowMessage(Row), -1);
}

// Matches by view pointer identity with a linear scan of the view nodes.
TVelaViewNode* TVelaDataSourceOperator::FindNode(IVelaView* View) const {
  TVelaDataSource* Ds = GetDataSource();
  if (!Ds || !View) return nullptr;
  TVelaViewNodes* Nodes = Ds->GetViewNodes();
  for (int I = 0; I < Nodes->GetCount(); ++I)
    if (Nodes->GetItem(I)->GetView().get() == View) return Nodes->GetItem(I);
  return nullptr;
}

// Expects a data source to be set. Observers are locked once per distinct model of the
// runtime-mode tables, and each locked model is recorded in FLocked so that EndLock releases
// exactly those.
void TVelaDataSourceOperator::BeginLock() {
  FLocked.clear();
  TVelaViewNodes* Nodes = GetDataSource()->GetViewNodes();
  for (int I = 0; I < Nodes->GetCount(); ++I) {
    Ref<IVelaTable> T = Nodes->GetItem(I)->GetTable();
    if (!IsRunMode(T)) continue;
    Ref<IVelaModel> M = T->GetModel();
    if (std::find(FLocked.begin(), FLocked.end(), M) != FLocked.end()) continue;
    M->BeginLockObservers();
    FLocked.push_back(M);
  }
}

// The list is swapped out first, so FLocked ends empty whatever happens, and models are released
// in reverse order of locking. If any view node's table is not in runtime mode, including a null
// table, one Refresh of the data source covers those tables, whose models were never locked.
void TVelaDataSourceOperator::EndLock() {
  std::vector<Ref<IVelaModel>> Locked;
  Locked.swap(FLocked);
  for (auto It = Locked.rbegin(); It != Locked.rend(); ++It) (*It)->EndLockObservers();
  TVelaViewNodes* Nodes = GetDataSource()->GetViewNodes();
  for (int I = 0; I < Nodes->GetCount(); ++I)
    if (!IsRunMode(Nodes->GetItem(I)->GetTable())) {
      GetDataSource()->Refresh();
      break;
    }
}

// Only runtime-mode models from FModels get a transaction, and those are remembered so that
// EndTransactions and RollbackTransactions touch no other model.
void TVelaDataSourceOperator::BeginTransactions() {
  FInTransaction.clear();
  for (const Ref<IVelaModel>& M : FModels)
    if (M->GetMode() == gmRuntime) {
      M->BeginTransaction();
      FInTransaction.push_back(M);
    }
}

// Commits in the order the transactions were begun, then forgets them.
void TVelaDataSourceOperator::EndTransactions() {
  for (const Ref<IVelaModel>& M : FInTransaction) M->EndTransaction();
  FInTransaction.clear();
}

// An Exception from one rollback is swallowed so every begun model still gets its rollback and the
// list is cleared. The caller's own error is the one that propagates.
void TVelaDataSourceOperator::RollbackTransactions() {
  for (const Ref<IVelaModel>& M : FInTransaction) {
    try {
      M->Rollback();
    } catch (const Exception&) {
    }
  }
  FInTransaction.clear();
}

// Passes the current view node's model, else the first collected model. The model passed is null
// when neither exists.
void TVelaDataSourceOperator::DoAfterOperate() {
  if (!OnAfterOperate) return;
  Ref<IVelaModel> M;
  if (TVelaViewNode* N = GetDataSource()->GetCurrentViewNode())
    if (N->GetTable()) M = N->GetTable()->GetModel();
  if (!M && !FModels.empty()) M = FModels.front();
  OnAfterOperate(this, M);
}

// Each requested row, plus in tree mode the following rows with a greater Level (its subtree in
// display order), sorted and deduplicated. With Levels [0,1,2,1,0], {0} gives {0,1,2,3} and {3,1}
// gives {1,2,3}. Invalid rows are kept but not expanded.
std::vector<int> TVelaDataSourceOperator::CollectRows(const std::vector<int>& Rows, bool IsTree) const {
  std::vector<int> Out;
  TVelaRowNodes* Nodes = GetDataSource()->GetRowNodes();
  for (int R : Rows) {
    Out.push_back(R);
    if (!IsTree || !IsValidRow(R)) continue;
    const int Level = Nodes->GetItem(R)->Level;
    for (int Below = R + 1; Below < Nodes->GetCount() && Nodes->GetItem(Below)->Level > Level; ++Below)
      Out.push_back(Below);
  }
  std::sort(Out.begin(), Out.end());
  Out.erase(std::unique(Out.begin(), Out.end()), Out.end());
  return Out;
}

// ---------------------------------------------------------------------------
// Insert

std::string TVelaInsertOperator::CanInsert(IVelaView* View, int Row, bool IsTree, bool Before, int Level) {
  // An empty result allows the insert. With no data source or no rows, any insert is allowed.
  TVelaDataSource* Ds = GetDataSource();
  if (!Ds || Ds->GetRowNodes()->GetCount() == 0) return std::string();
  TVelaViewNode* V = FindNode(View);
  TVelaRowNode* RowNode = RowAt(Row);
  TVelaViewNode* R = RowNode ? RowNode->ViewNode : nullptr;
  // The view must be the row's own view, its master, its detail or a sibling. With no valid row (R
  // null) this check is skipped.
  if (R && V != R && V != R->GetParent() && (!V || V->GetParent() != R) && !IsSiblingNode(V, R))
    return "插入视图不是当前视图或当前视图的主视图或当前视图的子视图或当前视图的兄弟视图，无法插入";
  // Level -1 asks for no tree level. Any other level needs the view to have a parent key, and the
  // rules then depend on how V relates to the row's view.
  if (Level != -1 && V) {
    if (V->GetParentKeyFieldIndex() < 0) return "父键不存在,插入级别非法";
    if (R && V == R) {
      // Same view: the new record may be a sibling or a child of the row. A row at TreeDepth 2
      // allows Level 2 or 3.
      const int L = RowNode->TreeDepth;
      if (Level != L && Level != L + 1) return "只能平级和下级插入,不能上级和跨级插入";
    } else if (R && V->GetParent() == R) {
      return "子视图插入级别非法";
    } else if (R && V == R->GetParent()) {
      // The row's master row in V.
      TVelaRowNode* M = nullptr;
      // Walks ParentRow upward to the nearest ancestor row that V shows.
      for (int P = RowNode->ParentRow; P >= 0; P = Ds->GetRowNodes()->GetItem(P)->ParentRow)
        if (Ds->GetRowNodes()->GetItem(P)->ViewNode == V) {
          M = Ds->GetRowNodes()->GetItem(P);
          break;
        }
      // Without such an ancestor only level 0 is allowed. Otherwise the limit is one below that
      // ancestor's depth, so an ancestor at depth 1 allows up to 2.
      if ((!M && Level != 0) || (M && Level > M->TreeDepth + 1)) return "父视图插入级别非法";
      // At exactly one below the ancestor, the insert is refused unless the current row is the
      // first of its group: no earlier row may share its view, depth and parent row.
      if (M && Level == M->TreeDepth + 1) {
        for (int P = 0; P < Row; ++P) {
          TVelaRowNode* E = Ds->GetRowNodes()->GetItem(P);
          if (E->ViewNode == R && E->TreeDepth == RowNode->TreeDepth && E->ParentRow == RowNode->ParentRow)
            return "父视图插入级别非法";
        }
      }
    }
  }
  // The matcher's veto is asked only for a valid row. Before and IsTree are passed as 1 or -1.
  if (IsValidRow(Row) && FRuleMatcher &&
      FRuleMatcher->MatchRejectInsert(View, Row, Before ? 1 : -1, IsTree ? 1 : -1, Level))
    return "禁止插入";
  return std::string();
}

// Fires OnBeforeInsert, inserts at Position and then hands the record's actual index to
// UpdateSeqNo. The order field falls back to "_SeqNo" when no name is given.
void TVelaInsertOperator::Place(TVelaViewNode* V, const Ref<IVelaRecord>& Record, int Position, int Row,
                                const std::string& OrderFieldName) {
  if (OnBeforeInsert) OnBeforeInsert(this, Record, Row);
  V->GetView()->Insert(Position, Record);
  const int At = V->GetView()->IndexOf(Record);
  UpdateSeqNo(V->GetView(), Record, At, OrderFieldName.empty() ? std::string("_SeqNo") : OrderFieldName);
}

// Fills the link and parent-key fields and chooses Position by how V relates to the anchor row's
// view, then places the record. Position stays -1 when no branch sets it. Master is remembered
// only where the new record's master record is known, for InheritReferences.
void TVelaInsertOperator::PutNear(TVelaViewNode* V, TVelaViewNode* AnchorNode, const Ref<IVelaRecord>& Anchor,
                                  int AnchorRow, const Ref<IVelaRecord>& Record, bool Before, int Level,
                                  const std::string& OrderFieldName) {
  const Ref<IVelaView>& View = V->GetView();
  const int Link = V->GetForeignKeyFieldIndex();
  const int Parent = V->GetParentKeyFieldIndex();
  TVelaRowNodes* Rows = GetDataSource()->GetRowNodes();
  Ref<IVelaRecord> Master;
  int Position = -1;
  if (!Anchor) {
    // No current row: the data source's current record gives the link.
    TVelaViewNode* C = GetDataSource()->GetCurrentViewNode();
    Ref<IVelaRecord> Cur = GetDataSource()->GetCurrentRecord();
    // Only a still-null link is filled. In the same view the current record's own link is copied.
    // In a detail view the current record becomes the master.
    if (C && Cur && Link >= 0 && FieldIsNull(Record, Link)) {
      if (V == C)
        CopyField(Cur, C->GetForeignKeyFieldIndex(), Record, Link);
      else if (V->GetParent() == C) {
        SetFieldValue(Record, Link, MasterKeyValue(V, Cur));
        Master = Cur;
      }
    }
  } else if (V == AnchorNode) {
    Ref<IVelaRecord> Sibling = Anchor;
    // The same view shares the anchor's link, so the new record has the same master.
    if (Link >= 0) CopyField(Anchor, Link, Record, Link);
    const int L = AnchorRow >= 0 ? Rows->GetItem(AnchorRow)->TreeDepth : 0;
    // One level deeper: the record becomes the anchor's child and goes right after the anchor in
    // the view.
    if (Parent >= 0 && Level != -1 && Level == L + 1) {
      SetFieldValue(Record, Parent, Variant(Anchor->GetID()));
      Position = View->IndexOf(Anchor) + 1;
    } else {
      // A shallower level uses the nearest earlier row of V at that depth as the sibling and
      // inserts after it. For example, an anchor at depth 2 with Level 0 finds the closest earlier
      // depth-0 row.
      if (Parent >= 0 && Level != -1 && Level < L && AnchorRow >= 0) {
        for (int P = AnchorRow - 1; P >= 0; --P) {
          TVelaRowNode* E = Rows->GetItem(P);
          if (E->ViewNode == V && E->TreeDepth == Level) {
            Sibling = E->Record;
            Before = false;
            break;
          }
        }
      }
      // The parent key comes from the sibling only when the record has none.
      if (Parent >= 0 && FieldIsNull(Record, Parent)) CopyField(Sibling, Parent, Record, Parent);
      Position = View->IndexOf(Sibling) + (Before ? 0 : 1);
    }
  } else if (V->GetParent() == AnchorNode) {
    // A detail of the anchor: after the last (before the first) of its details.
    Master = Anchor;
    // The anchor becomes the master, and a still-null link takes its key.
    if (Link >= 0 && FieldIsNull(Record, Link)) SetFieldValue(Record, Link, MasterKeyValue(V, Anchor));
    int First = -1, Last = -1;
    // Scans the anchor's subtree for rows of V and keeps their lowest and highest view indices.
    // Indices 4 and 7 give Position 4 before, or 8 after. With none found, Position stays -1.
    for (int P = AnchorRow + 1; AnchorRow >= 0 && P < Rows->GetCount(); ++P) {
      TVelaRowNode* E = Rows->GetItem(P);
      if (E->Level <= Rows->GetItem(AnchorRow)->Level) break;
      if (E->ViewNode != V) continue;
      const int I = View->IndexOf(E->Record);
      if (First < 0 || I < First) First = I;
      if (I > Last) Last = I;
    }
    if (First >= 0) Position = Before ? First : Last + 1;
  } else if (IsSiblingNode(V, AnchorNode)) {
    // A sibling view goes at the start (0) or passes -1. The parent key is copied only when both
    // views share a table and the anchor's view has one.
    Position = Before ? 0 : -1;
    if (V->GetTable().get() == AnchorNode->GetTable().get() && AnchorNode->GetParentKeyFieldIndex() >= 0)
      CopyField(Anchor, AnchorNode->GetParentKeyFieldIndex(), Record, Parent);
    TVelaViewNode* M = AnchorNode->GetParent();
    // The new record links to the anchor's master row unless the master view's table is a property
    // table.
    if (M && M->GetTable() && M->GetTable()->GetTableKind() != tkPropTable && AnchorRow >= 0 && Link >= 0) {
      const int P = Rows->GetItem(AnchorRow)->ParentRow;
      if (P >= 0) {
        Master = Rows->GetItem(P)->Record;
        SetFieldValue(Record, Link, MasterKeyValue(V, Master));
      }
    }
  } else if (V == AnchorNode->GetParent()) {
    // Into the master view: next to the current row's master record, then
    // the rows from the current one on move under the new record.
    TVelaRowNode* Cur = Rows->GetItem(AnchorRow);
    // The current row's master row, used only when V shows it.
    TVelaRowNode* M = Cur->ParentRow >= 0 ? Rows->GetItem(Cur->ParentRow) : nullptr;
    if (M && M->ViewNode == V) {
      // The new record shares that master's link and parent key and goes right after it. Otherwise
      // it goes at the start of the view.
      if (Link >= 0) CopyField(M->Record, Link, Record, Link);
      if (Parent >= 0 && FieldIsNull(Record, Parent)) CopyField(M->Record, Parent, Record, Parent);
      Position = View->IndexOf(M->Record) + 1;
    } else {
      Position = 0;
    }
    InheritReferences(Record, Master, Link);
    Place(V, Record, Position, AnchorRow, OrderFieldName);
    // Rows of the anchor's view at the anchor's depth under the same parent row, from the anchor
    // on and until a shallower row, re-link to the new record. The anchor itself is skipped when
    // inserting after it. On failure the update is cancelled and the error rethrown.
    const int RLink = AnchorNode->GetForeignKeyFieldIndex();
    if (RLink >= 0) {
      Ref<IVelaModel> Model = AnchorNode->GetTable()->GetModel();
      Model->BeginUpdate();
      try {
        for (int P = AnchorRow; P < Rows->GetCount(); ++P) {
          TVelaRowNode* E = Rows->GetItem(P);
          if (E->Level < Cur->Level) break;
          if (E->ViewNode != AnchorNode || E->ParentRow != Cur->ParentRow || E->TreeDepth != Cur->TreeDepth) continue;
          if (P == AnchorRow && !Before) continue;
          SetFieldValue(E->Record, RLink, MasterKeyValue(AnchorNode, Record));
        }
      } catch (...) {
        Model->CancelUpdate();
        throw;
      }
      Model->EndUpdate();
    }
    // Returns here because placement already happened before the re-linking.
    return;
  }
  // The common tail shared by every branch other than the master-view one.
  InheritReferences(Record, Master, Link);
  Place(V, Record, Position, AnchorRow, OrderFieldName);
}

Ref<IVelaRecord> TVelaInsertOperator::Insert(const Ref<IVelaView>& View, int Row, const Ref<IVelaRecord>& Record,
                                             bool Before, bool IsTree, const std::string& OrderFieldName, int Level) {
  LUMEN_ASSERT(View && Record && Record->GetTable().get() == View->GetTable().get(),
               "the record must belong to the view's table");
  // Row -1 means no anchor row. Any other row must be valid.
  if (Row != -1) CheckRow(Row);
  if (View->GetTable()->GetTableKind() == tkPropTable) RaiseVelaError("属性表不允许插入记录", -1);
  TVelaViewNode* V = FindNode(View.get());
  if (!V) RaiseVelaError("视图非法，视图连接器中不存在此视图", -1);
  const std::string Msg = CanInsert(View.get(), Row, IsTree, Before, Level);
  if (!Msg.empty()) RaiseVelaError(Msg, -1);
  // RowAt(-1) is null, which sends PutNear down its no-anchor branch.
  TVelaRowNode* RowNode = RowAt(Row);
  BeginLock();
  try {
    // The lock is released on both paths before an error propagates. OnAfterInsert and
    // DoAfterOperate run only on success, and the caller's own record is returned.
    PutNear(V, RowNode ? RowNode->ViewNode : nullptr, RowNode ? RowNode->Record : nullptr, RowNode ? Row : -1,
            Record, Before, Level, OrderFieldName);
  } catch (...) {
    EndLock();
    throw;
  }
  EndLock();
  if (OnAfterInsert) OnAfterInsert(this, Record);
  DoAfterOperate();
  return Record;
}

// ---------------------------------------------------------------------------
// Delete

std::string TVelaDeleteOperator::RowTest(int Row, bool IsTree) {
  // Invalid rows give their row message. Valid ones may still be refused by the matcher.
  if (!IsValidRow(Row)) return RowMessage(Row);
  if (FRuleMatcher && FRuleMatcher->MatchRejectDelete(Row, IsTree ? 1 : -1)) return "禁止删除";
  return std::string();
}

// For one selected row, every row of its collected set must pass. For several rows, AllRows
// returns the first refusal. Otherwise the first passing row clears the answer, and the last
// refusal is returned only when none pass. With {2,5}, row 2 refused and row 5 passing, AllRows
// false gives empty.
std::string TVelaDeleteOperator::CanDelete(const std::vector<int>& Rows, bool IsTree, bool AllRows) {
  if (Rows.empty()) return "没有记录被选中，无法删除";
  if (Rows.size() == 1) {
    for (int R : CollectRows(Rows, IsTree)) {
      std::string M = RowTest(R, IsTree);
      if (!M.empty()) return M;
    }
    return std::string();
  }
  std::string Last;
  for (int R : CollectRows(Rows, IsTree)) {
    std::string M = RowTest(R, IsTree);
    if (M.empty() && !AllRows) return std::string();
    if (!M.empty()) {
      if (AllRows) return M;
      Last = M;
    }
  }
  return Last;
}

// Before Row is deleted, its surviving direct child rows are re-homed: children in the same view
// by parent key, details in other views by link. Deleted must be sorted for binary_search, which
// Delete ensures because it builds Deleted from CollectRows' sorted output.
void TVelaDeleteOperator::Reattach(int Row, const std::vector<int>& Deleted) {
  TVelaRowNodes* Rows = GetDataSource()->GetRowNodes();
  TVelaRowNode* Node = Rows->GetItem(Row);
  TVelaViewNode* V = Node->ViewNode;
  auto IsDeleted = [&](int R) { return std::binary_search(Deleted.begin(), Deleted.end(), R); };
  // The row's previous sibling (same view, same parent) and its tree parent.
  int Prev = -1;
  // The previous surviving sibling shares view, parent row and depth, and the search goes back no
  // further than the parent row.
  for (int P = Row - 1; P >= 0 && P > Node->ParentRow; --P) {
    TVelaRowNode* E = Rows->GetItem(P);
    if (E->ViewNode == V && E->ParentRow == Node->ParentRow && E->TreeDepth == Node->TreeDepth && !IsDeleted(P)) {
      Prev = P;
      break;
    }
  }
  int TreeParent = Node->ParentRow >= 0 && Rows->GetItem(Node->ParentRow)->ViewNode == V ? Node->ParentRow : -1;
  if (TreeParent >= 0 && IsDeleted(TreeParent)) TreeParent = -1;
  std::vector<Ref<IVelaRecord>> Children, Details;
  // Only direct child rows (ParentRow == Row) of the subtree that are not themselves being
  // deleted.
  for (int P = Row + 1; P < Rows->GetCount() && Rows->GetItem(P)->Level > Node->Level; ++P) {
    TVelaRowNode* E = Rows->GetItem(P);
    if (E->ParentRow != Row || IsDeleted(P)) continue;
    (E->ViewNode == V ? Children : Details).push_back(E->Record);
  }
  const int ParentKey = V->GetParentKeyFieldIndex();
  const Ref<IVelaTable> Table = V->GetTable();
  if (ParentKey >= 0 && !Children.empty()) {
    // The previous sibling adopts the children, else the surviving tree parent. With neither, the
    // children's parent keys are cleared.
    Ref<IVelaRecord> NewParent = Prev >= 0 ? Rows->GetItem(Prev)->Record
                                           : (TreeParent >= 0 ? Rows->GetItem(TreeParent)->Record : nullptr);
    // Where the new parent's existing children lie in the table.
    Ref<IVelaRecord> Anchor;
    bool After = Prev >= 0;
    if (NewParent) {
      // Among the table's records already under the new parent, excluding the moved children, the
      // anchor is the last one when appending after Prev, else the first one, so the children go
      // before the tree parent's existing children.
      for (int I = 0; I < Table->GetRecordCount(); ++I) {
        Ref<IVelaRecord> C = Table->GetRecords(I);
        if (FieldIsNull(C, ParentKey) || C->GetFields(ParentKey)->GetAsInteger() != NewParent->GetID()) continue;
        if (std::find(Children.begin(), Children.end(), C) != Children.end()) continue;
        if (After || !Anchor) Anchor = C;
        if (!After) break;
      }
    }
    for (const Ref<IVelaRecord>& C : Children) {
      if (NewParent)
        C->GetFields(ParentKey)->SetAsInteger(NewParent->GetID());
      else
        C->GetFields(ParentKey)->SetIsNull(true);
      if (!Anchor) continue;
      const int From = C->GetRecNo();
      int To = Anchor->GetRecNo();
      // After the anchor, To stays at the anchor's index for a child coming from above and gains
      // one for a child from below. Before it, To loses one for a child from above. An anchor at 5
      // gives To 5 for a child at 2 and 6 for one at 8.
      if (After) {
        if (From > To) ++To;
      } else if (From < To) {
        --To;
      }
      if (From != To) Table->Move(From, To);
      // The next child follows this one, so the old order stays.
      Anchor = C;
      After = true;
    }
  }
  for (const Ref<IVelaRecord>& D : Details) {
    TVelaViewNode* DV = nullptr;
    // The detail's view node is found by scanning the following rows for its record. Details
    // without a link field are left alone.
    for (int P = Row + 1; P < Rows->GetCount(); ++P)
      if (Rows->GetItem(P)->Record == D) {
        DV = Rows->GetItem(P)->ViewNode;
        break;
      }
    if (!DV || DV->GetForeignKeyFieldIndex() < 0) continue;
    const int NewMasterRow = Prev >= 0 ? Prev : TreeParent;
    // The link moves to the previous sibling's record, else the tree parent's. With neither,
    // OnKeepDetailLink may keep the old link, otherwise it is cleared.
    if (NewMasterRow >= 0) {
      SetFieldValue(D, DV->GetForeignKeyFieldIndex(), MasterKeyValue(DV, Rows->GetItem(NewMasterRow)->Record));
    } else {
      bool Keep = false;
      if (OnKeepDetailLink) OnKeepDetailLink(this, Row, Keep, D);
      if (!Keep) D->GetFields(DV->GetForeignKeyFieldIndex())->SetIsNull(true);
    }
  }
}

// Rows that fail RowTest or are vetoed by OnCanDeleteRow are dropped silently, so with AllRows
// false only the passing rows go. FSortedRows holds the collected rows only while the deletion
// runs.
void TVelaDeleteOperator::Delete(const std::vector<int>& Rows, bool IsTree, bool AllRows) {
  for (int R : Rows) CheckRow(R);
  const std::string Msg = CanDelete(Rows, IsTree, AllRows);
  if (!Msg.empty()) RaiseVelaError(Msg, -1);
  FSortedRows = CollectRows(Rows, IsTree);
  std::vector<int> Deleted;
  TVelaRowNodes* Nodes = GetDataSource()->GetRowNodes();
  for (int R : FSortedRows) {
    if (!RowTest(R, IsTree).empty()) continue;
    bool Can = true;
    if (OnCanDeleteRow) OnCanDeleteRow(this, Nodes->GetItem(R)->Record, Can);
    if (Can) Deleted.push_back(R);
  }
  BeginLock();
  BeginTransactions();
  try {
    // Children are re-homed bottom-up, only outside tree mode, where subtrees are not deleted
    // whole.
    if (!IsTree)
      for (auto It = Deleted.rbegin(); It != Deleted.rend(); ++It) Reattach(*It, Deleted);
    // Records are grouped by model so that each model gets a single BatchRemoveRecord.
    std::vector<std::pair<Ref<IVelaModel>, Ref<IVelaRecordList>>> Batches;
    for (int R : Deleted) {
      const Ref<IVelaRecord>& Rec = Nodes->GetItem(R)->Record;
      if (OnBeforeDeleteRecord) OnBeforeDeleteRecord(this, Rec, R);
      Ref<IVelaModel> M = Rec->GetTable()->GetModel();
      auto It = std::find_if(Batches.begin(), Batches.end(), [&](auto& B) { return B.first == M; });
      if (It == Batches.end()) {
        Batches.emplace_back(M, NewVelaRecordList());
        It = Batches.end() - 1;
      }
      It->second->Add(Rec);
    }
    for (auto& B : Batches) B.first->BatchRemoveRecord(B.second);
    EndTransactions();
  } catch (const Exception& E) {
    RollbackTransactions();
    FSortedRows.clear();
    EndLock();
    throw EVelaException(E.Message(), -1);
  }
  FSortedRows.clear();
  EndLock();
  DoAfterOperate();
}

// ---------------------------------------------------------------------------
// Copy and cut

TVelaCopyOperator::TVelaCopyOperator() : FExecuter(std::make_unique<TVelaClipbrdExecuter>()) {}

// The rule is not consulted. In sorted order, rows of the main table deeper than the current main
// row are skipped, and a same-table row at an equal or shallower level becomes the main row. Rows
// of another table must have relation 3 to the main row.
std::string TVelaCopyOperator::CanCopy(const std::vector<int>& Rows, TVelaClipbrdRule*) {
  if (Rows.empty()) return "没有记录被选中，无法拷贝";
  for (int R : Rows)
    if (!IsValidRow(R)) return RowMessage(R);
  std::vector<int> Sorted = Rows;
  std::sort(Sorted.begin(), Sorted.end());
  TVelaRowNodes* Nodes = GetDataSource()->GetRowNodes();
  int Main = Sorted.front();
  IVelaTable* MainTable = Nodes->GetItem(Main)->ViewNode->GetTable().get();
  for (size_t I = 1; I < Sorted.size(); ++I) {
    TVelaRowNode* N = Nodes->GetItem(Sorted[I]);
    if (N->ViewNode->GetTable().get() == MainTable) {
      if (N->Level > Nodes->GetItem(Main)->Level) continue;
      Main = Sorted[I];
    } else if (GetDataSource()->GetRowRelation(Main, Sorted[I]) != 3) {
      return "只能拷贝同一个表的数据";
    }
  }
  return std::string();
}

// The row checks come first, then the OnCanCopy veto.
bool TVelaCopyOperator::CanCopyRows(const std::vector<int>& Rows, TVelaClipbrdRule* Rule) {
  if (!CanCopy(Rows, Rule).empty()) return false;
  bool Can = true;
  if (OnCanCopy) OnCanCopy(this, Rows, Rule, Can);
  return Can;
}

// Records go in ascending row order, and the executer gets the first row.
void TVelaCopyOperator::Copy(const std::vector<int>& Rows, TVelaClipbrdRule* Rule) {
  LUMEN_ASSERT(Rule, "copying needs a clipboard rule");
  for (int R : Rows) CheckRow(R);
  const std::string Msg = CanCopy(Rows, Rule);
  if (!Msg.empty()) RaiseVelaError(Msg, -1);
  std::vector<int> Sorted = Rows;
  std::sort(Sorted.begin(), Sorted.end());
  Ref<IVelaRecordList> Records = NewVelaRecordList();
  for (int R : Sorted) Records->Add(GetDataSource()->GetRowNodes()->GetItem(R)->Record);
  FExecuter->CopyToClipbrd(Sorted.front(), Records, Rule);
}

// The owned delete operator follows the same data source.
void TVelaCutOperator::SetDataSource(TVelaDataSource* DataSource) {
  TVelaCopyOperator::SetDataSource(DataSource);
  FDelete.SetDataSource(DataSource);
}

std::string TVelaCutOperator::CutCheck(const std::vector<int>& Rows, TVelaClipbrdRule* Rule, bool IsTree) {
  // The matcher is handed over on each check so the delete rules apply. AllRows true makes any
  // refused row block the cut, and copyability is checked only after that.
  FDelete.SetRuleMatcher(FRuleMatcher);
  std::string Msg = FDelete.CanDelete(Rows, IsTree, true);
  if (Msg.empty()) Msg = CanCopy(Rows, Rule);
  return Msg;
}

bool TVelaCutOperator::CanCut(const std::vector<int>& Rows, TVelaClipbrdRule* Rule, bool IsTree) {
  if (!CutCheck(Rows, Rule, IsTree).empty()) return false;
  bool Can = true;
  if (OnCanCut) OnCanCut(this, Rows, Rule, Can);
  return Can;
}

namespace {

// What a copy by Rule carried along with its main records into the block
// and what a paste therefore inserts anew: the records of the rule's other
// tables that it always inserts (the owned details), as table and ID. The
// tables it only matches (masters, looked up by key) stay out. A sub-model
// row keeps the ID of the record it was cut from, whatever keys its table
// has: that ID names the source record, never another one.
std::vector<std::pair<Ref<IVelaTable>, int>> CarriedRecords(TVelaClipbrdRule* Rule) {
  // Returns empty without a rule model or without a non-main table of TransferMode 0. Otherwise
  // the rule's sub-model is built, and each such table's records are paired, by ID, with the
  // same-named table of the source model.
  std::vector<std::pair<Ref<IVelaTable>, int>> Out;
  const Ref<IVelaModel>& Model = Rule->RefModel;
  if (!Model) return Out;
  bool Any = false;
  for (int I = 0; I < Rule->Tables.GetCount(); ++I)
    Any = Any || (Rule->Tables.GetItem(I) != Rule->GetMainTable() && Rule->Tables.GetItem(I)->TransferMode == 0);
  if (!Any) return Out;
  Ref<TVelaSubModelInfo> Info = Rule->BuildSubModelInfo();
  Ref<IVelaModel> Sub = Model->CreateSubModel(Ref<IVelaSubModelInfo>(Info.get()), false, false, true);
  for (int I = 0; I < Rule->Tables.GetCount(); ++I) {
    TVelaClipbrdTable* T = Rule->Tables.GetItem(I);
    if (T == Rule->GetMainTable() || T->TransferMode != 0) continue;
    Ref<IVelaTable> Copied = Sub->FindTable(T->GetDatabaseName(), T->GetTableName());
    Ref<IVelaTable> Source = Model->FindTable(T->GetDatabaseName(), T->GetTableName());
    if (!Copied || !Source) continue;
    for (int R = 0; R < Copied->GetRecordCount(); ++R) Out.emplace_back(Source, Copied->GetRecords(R)->GetID());
  }
  return Out;
}

}  // namespace

// Rows are copied first so the clipboard holds them before anything is removed. A transaction is
// begun only when carried records exist and the rule model runs. Carried records still found by ID
// after the delete are removed in one batch. On any error the transaction, if begun, is rolled
// back, then the lock is released and the error rethrown.
void TVelaCutOperator::Cut(const std::vector<int>& Rows, TVelaClipbrdRule* Rule, bool IsTree) {
  for (int R : Rows) CheckRow(R);
  const std::string Msg = CutCheck(Rows, Rule, IsTree);
  if (!Msg.empty()) RaiseVelaError(Msg, -1);
  BeginLock();
  Ref<IVelaModel> Bracketed;
  try {
    Copy(Rows, Rule);
    // A cut takes away what it copied, as deleting the rows does: a paste
    // inserts the carried details anew, so left behind they would be
    // doubled by it, or orphaned without it.
    const auto Carried = CarriedRecords(Rule);
    if (!Carried.empty() && Rule->RefModel->GetMode() == gmRuntime) {
      Bracketed = Rule->RefModel;
      Bracketed->BeginTransaction();
    }
    FDelete.Delete(Rows, IsTree, true);
    // Details that the grid showed under the rows went with them already.
    Ref<IVelaRecordList> Left = NewVelaRecordList();
    for (const auto& [Table, ID] : Carried)
      if (Ref<IVelaRecord> Rec = Table->FindByID(ID)) Left->Add(Rec);
    if (Left->GetCount() > 0) Rule->RefModel->BatchRemoveRecord(Left);
    if (Bracketed) Bracketed->EndTransaction();
  } catch (...) {
    if (Bracketed) Bracketed->Rollback();
    EndLock();
    throw;
  }
  EndLock();
  DoAfterOperate();
}

// ---------------------------------------------------------------------------
// Paste

TVelaPasteOperator::TVelaPasteOperator() : FExecuter(std::make_unique<TVelaClipbrdExecuter>()) {
  // Each record the executer inserts goes through InsertPasted, which sets Handled only for the
  // target table's records.
  FExecuter->OnClipbrdInsertRecord = [this](TVelaClipbrdExecuter*, TVelaClipbrdRule*, const Ref<IVelaRecord>& Record,
                                            TVelaDataTransferContext, bool& Handled) {
    InsertPasted(Record, Handled);
  };
}

// Asks the executer by database name, which is empty without a database, and by the table's full
// name.
bool TVelaPasteOperator::HasData(int Row, TVelaViewNode* Node) {
  if (!Node || !Node->GetTable()) return false;
  Ref<IVelaTable> T = Node->GetTable();
  const std::string Db = T->GetDatabase() ? T->GetDatabase()->GetName() : std::string();
  return FExecuter->HasClipbrdData(Row, Db, T->GetFullName());
}

// The first view node holding clipboard data for the row decides. The insert check then runs as a
// tree insert before the row with no level.
std::string TVelaPasteOperator::CanPaste(int Row) {
  TVelaViewNodes* Nodes = GetDataSource()->GetViewNodes();
  for (int I = 0; I < Nodes->GetCount(); ++I)
    if (HasData(Row, Nodes->GetItem(I))) return CanInsert(Nodes->GetItem(I)->GetView().get(), Row, true, true, -1);
  return "剪切板数据非法";
}

// Records of other tables are left to the executer. A record whose self-parent key is set is
// appended directly, since its parent came with it. The others are placed at the anchor with no
// level, or at -1 when there is no anchor.
void TVelaPasteOperator::InsertPasted(const Ref<IVelaRecord>& Record, bool& Handled) {
  TVelaPasteInfo& P = FPasteInfo;
  if (!P.Target || Record->GetTable().get() != P.Target->GetTable().get()) return;
  Handled = true;
  if (P.ParentKeyIndex >= 0 && !Record->GetFields(P.ParentKeyIndex)->GetIsNull()) {
    // A child inside the pasted tree: its parent came with it.
    P.Target->GetTable()->Append(Record);
    return;
  }
  if (!P.Anchor) {
    Place(P.Target, Record, -1, -1, FOrderFieldName);
  } else {
    PutNear(P.Target, P.AnchorNode, P.Anchor, P.AnchorRow, Record, P.Before, -1, FOrderFieldName);
  }
  // AnchorRow becomes -1 because the new record has no row node for PutNear to read.
  if (!P.Before && P.Anchor && P.AnchorNode == P.Target) {
    // The next record goes after this one: the pasted order stays.
    P.Anchor = Record;
    P.AnchorRow = -1;
  }
}

// A negative row pastes into the first view node with no anchor, skipping CanPaste and OnCanPaste.
// Otherwise the target is the row's view, else its first child view with data, else its master
// view. An OnCanPaste veto returns without raising.
void TVelaPasteOperator::Paste(int Row, bool Before, const std::string& OrderFieldName) {
  TVelaViewNodes* Nodes = GetDataSource()->GetViewNodes();
  FPasteInfo = TVelaPasteInfo();
  if (Row < 0) {
    if (Nodes->GetCount() == 0) RaiseVelaError("剪切板数据非法", -1);
    FPasteInfo.Target = Nodes->GetItem(0);
  } else {
    CheckRow(Row);
    std::string Msg = CanPaste(Row);
    if (!Msg.empty()) RaiseVelaError(Msg, -1);
    bool Can = true;
    if (OnCanPaste) OnCanPaste(this, Row, Can);
    if (!Can) return;
    TVelaRowNode* RowNode = RowAt(Row);
    TVelaViewNode* R = RowNode->ViewNode;
    FPasteInfo.AnchorNode = R;
    FPasteInfo.Anchor = RowNode->Record;
    FPasteInfo.AnchorRow = Row;
    if (HasData(Row, R)) {
      FPasteInfo.Target = R;
    } else {
      for (int I = 0; I < R->GetChildCount() && !FPasteInfo.Target; ++I)
        if (HasData(Row, R->GetChild(I))) FPasteInfo.Target = R->GetChild(I);
      if (!FPasteInfo.Target && HasData(Row, R->GetParent())) {
        // The row's master row becomes the paste row.
        FPasteInfo.Target = R->GetParent();
        FPasteInfo.AnchorNode = R->GetParent();
        // Walks ParentRow up to the nearest row of the master view, which becomes the anchor; none
        // leaves no anchor.
        int M = RowNode->ParentRow;
        while (M >= 0 && GetDataSource()->GetRowNodes()->GetItem(M)->ViewNode != R->GetParent())
          M = GetDataSource()->GetRowNodes()->GetItem(M)->ParentRow;
        FPasteInfo.AnchorRow = M;
        FPasteInfo.Anchor = M >= 0 ? GetDataSource()->GetRowNodes()->GetItem(M)->Record : nullptr;
      }
    }
    if (!FPasteInfo.Target) RaiseVelaError("剪切板数据非法", -1);
  }
  FPasteInfo.Before = Before;
  Ref<IVelaTable> T = FPasteInfo.Target->GetTable();
  // The table's foreign key to its own full name is its tree parent key. Without one,
  // ParentKeyIndex is -1.
  Ref<IVelaForeignKeyFieldSchema> Self = T->GetTableSchema()->FindForeignKey(T->GetTableSchema()->GetFullName());
  FPasteInfo.ParentKeyIndex = Self ? Self->GetIndex() : -1;
  FOrderFieldName = OrderFieldName;
  BeginLock();
  // FPasteInfo is reset on both paths, so the executer callback never sees a stale target outside
  // a paste.
  try {
    FExecuter->PasteFromClipbrd(Row, T, -1);
  } catch (...) {
    FPasteInfo = TVelaPasteInfo();
    EndLock();
    throw;
  }
  FPasteInfo = TVelaPasteInfo();
  EndLock();
  DoAfterOperate();
}
