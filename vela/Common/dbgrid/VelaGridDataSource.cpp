/*
 * Builds the grid's own row list from a bound data source and grid setting. Build first brings
 * each band setting in line with the view node at the same index. It then gives every data-source
 * row a pooled record node and splices in header and total rows where the data source's
 * association info places them. Last, it links parent and sibling pointers. Total-row cells have
 * their variable codes rewritten into aggregates filtered to the records on the grid.
 * ReorderRecordRows applies a new row order to the existing nodes of a flat grid without a
 * rebuild. Record nodes are recycled through a pool, while expand nodes are deleted on Clear.
 */
#include "VelaGridDataSource.h"

#include "KexIntf.h"
#include "SysUtils.h"
#include "VelaDBGridSetting.h"
#include "VelaDBGridSettingParser.h"
#include "VelaException.h"

// ---------------------------------------------------------------------------
// Expand-row records

void TVelaExpandRowRecord::SetTexts(const std::vector<std::string>& Texts) {
  // Every field is replaced, and AddField with -1 appends, so the texts keep their order.
  FFields.clear();
  for (const std::string& T : Texts) AddField(-1, T);
}

TVelaExpandRowField* TVelaExpandRowRecord::AddField(int Index, const std::string& Text) {
  auto F = std::make_unique<TVelaExpandRowField>(Text);
  TVelaExpandRowField* Result = F.get();
  // A negative or too large index appends. Otherwise the field goes before the one at Index. With
  // 3 fields, AddField(1, T) makes it the second and AddField(7, T) the fourth.
  if (Index < 0 || Index >= int(FFields.size()))
    FFields.push_back(std::move(F));
  else
    FFields.insert(FFields.begin() + Index, std::move(F));
  return Result;
}

TVelaExpandRowField* TVelaExpandRowRecord::GetField(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < int(FFields.size()), "expand-row field out of range");
  return FFields[size_t(Index)].get();
}

void TVelaExpandRowRecord::MoveField(int FromIndex, int ToIndex) {
  const int N = int(FFields.size());
  // Any invalid index, or a move onto itself, is ignored.
  if (FromIndex < 0 || FromIndex >= N || ToIndex < 0 || ToIndex >= N || FromIndex == ToIndex) return;
  auto F = std::move(FFields[size_t(FromIndex)]);
  FFields.erase(FFields.begin() + FromIndex);
  // ToIndex counts after the removal: fields A,B,C with MoveField(0,2) become B,C,A.
  FFields.insert(FFields.begin() + ToIndex, std::move(F));
}

// ---------------------------------------------------------------------------
// Row nodes

TVelaHeaderRowRecord* TVelaGridRowNode::GetHeaderRowRecord() {
  // Reached only for rows of another kind; the header and total node classes supply their own
  // versions below.
  LUMEN_ASSERT(false, "not a header row");
  return nullptr;
}

TVelaTotalRowRecord* TVelaGridRowNode::GetTotalRowRecord() {
  LUMEN_ASSERT(false, "not a total row");
  return nullptr;
}

TVelaExpandRowRecord* TVelaGridRowNode::GetExpandRecord() {
  // Record rows and any other kind have no expand record and give null.
  switch (Kind) {
    case grkHeader: return GetHeaderRowRecord();
    case grkTotal: return GetTotalRowRecord();
    default: return nullptr;
  }
}

TVelaHeaderRowRecord* TVelaHeaderRowNode::GetHeaderRowRecord() {
  LUMEN_ASSERT(ExpandRecord != nullptr, "header row without its record");
  return ExpandRecord.get();
}

TVelaTotalRowRecord* TVelaTotalRowNode::GetTotalRowRecord() {
  LUMEN_ASSERT(ExpandRecord != nullptr, "total row without its record");
  return ExpandRecord.get();
}

TVelaGridRowNodes::~TVelaGridRowNodes() {
  Clear();
  // Clear first moves the listed record nodes into the pool, so deleting the pool frees them too.
  for (TVelaRecordRowNode* N : FPool) delete N;
}

TVelaGridRowNode* TVelaGridRowNodes::GetItem(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < GetCount(), "row node out of range");
  return FItems[size_t(Index)];
}

void TVelaGridRowNodes::Clear() {
  // Reserving first means the push_back calls in the loop cannot reallocate part way through.
  FPool.reserve(FPool.size() + FItems.size());
  // The walk goes backward, so row 0's node is pushed last and Acquire, which pops from the back,
  // hands it out first in the next build.
  for (auto It = FItems.rbegin(); It != FItems.rend(); ++It) {
    TVelaGridRowNode* N = *It;
    // Only record nodes are pooled; header and total nodes own their expand records and are
    // deleted.
    if (N->Kind == grkRecord)
      FPool.push_back(static_cast<TVelaRecordRowNode*>(N));
    else
      delete N;
  }
  FItems.clear();
}

// Reuses a pooled node when there is one, else allocates one owned by this list. Each field below
// is overwritten, so nothing of the node's previous row survives.
TVelaRecordRowNode* TVelaGridRowNodes::Acquire(const TVelaRowNode* DataSourceRow, int DataSourceIndex) {
  TVelaRecordRowNode* N;
  if (FPool.empty()) {
    N = new TVelaRecordRowNode(this);
  } else {
    N = FPool.back();
    FPool.pop_back();
  }
  N->Record = DataSourceRow->Record;
  N->ViewNode = DataSourceRow->ViewNode;
  N->Level = DataSourceRow->Level;
  N->TreeDepth = DataSourceRow->TreeDepth;
  // Record rows are always numbered; expand rows take Numbered from their setting row's flag.
  N->Numbered = true;
  N->DataSourceRow = DataSourceIndex;
  N->Height = TVelaGridRowNode::NoHeight;
  // A reused node must not keep the links of the build it came from.
  N->ParentRow = DataSourceRow->ParentRow;
  // RowIndex starts as the data-source index; LinkTree resets it to the grid position once expand
  // rows are in.
  N->RowIndex = DataSourceIndex;
  N->HasNextSibling = DataSourceRow->HasNextSibling;
  return N;
}

TVelaGridRowNode* TVelaGridRowNodes::InsertExpandRow(int Index, TVelaViewNode* ViewNode, int ExpandIndex,
                                                     int TreeLevel, int Level,
                                                     std::unique_ptr<TVelaExpandRowRecord> ExpandRecord) {
  // Index may equal the count, which appends.
  LUMEN_ASSERT(Index >= 0 && Index <= GetCount(), "expand row position out of range");
  LUMEN_ASSERT(ExpandRecord != nullptr, "expand row without record");
  TVelaGridRowNode* N = nullptr;
  // The record's dynamic type picks the node class, and ownership moves into the node.
  if (dynamic_cast<TVelaHeaderRowRecord*>(ExpandRecord.get())) {
    N = new TVelaHeaderRowNode(
        this, std::unique_ptr<TVelaHeaderRowRecord>(static_cast<TVelaHeaderRowRecord*>(ExpandRecord.release())));
  } else if (dynamic_cast<TVelaTotalRowRecord*>(ExpandRecord.get())) {
    N = new TVelaTotalRowNode(
        this, std::unique_ptr<TVelaTotalRowRecord>(static_cast<TVelaTotalRowRecord*>(ExpandRecord.release())));
  } else {
    LUMEN_ASSERT(false, "expand record of neither kind");
    // With neither kind no node is made, and ExpandRecord still owns and frees the record.
    return nullptr;
  }
  N->ViewNode = ViewNode;
  // These values are narrowed to uint8_t.
  N->ExpandIndex = uint8_t(ExpandIndex);
  N->TreeDepth = uint8_t(TreeLevel);
  N->Level = uint8_t(Level);
  N->Height = TVelaGridRowNode::NoHeight;
  FItems.insert(FItems.begin() + Index, N);
  return N;
}

// ---------------------------------------------------------------------------
// The grid data source

void TVelaGridDataSource::Bind(TVelaDBDataSource* DataSource, TVelaDBGridSetting* Setting) {
  // Unbind drops the old rows, then Build uses both pointers, so DataSource must be non-null as
  // well.
  Unbind();
  LUMEN_ASSERT(Setting != nullptr, "binding without a setting");
  FDataSource = DataSource;
  FSetting = Setting;
  Build();
}

void TVelaGridDataSource::Unbind() {
  FRowNodes.Clear();
  FDataSource = nullptr;
  FSetting = nullptr;
}

TVelaViewNodes* TVelaGridDataSource::GetViewNodes() const {
  return FDataSource ? FDataSource->GetViewNodes() : nullptr;
}

// Bands and view nodes pair by index. The first band whose reference table name matches, ignoring
// case, gives the node at its position, or null when there are fewer nodes.
TVelaViewNode* TVelaGridDataSource::GetRefViewNode(const std::string& TableName) const {
  TVelaViewNodes* Nodes = GetViewNodes();
  if (!Nodes || !FSetting) return nullptr;
  TVelaDBTableSettings& Bands = FSetting->TableSettings();
  for (int I = 0; I < Bands.Count(); ++I)
    if (SameText(Bands.Items(I)->GetRefTableName(), TableName))
      return I < Nodes->GetCount() ? Nodes->GetItem(I) : nullptr;
  return nullptr;
}

// Falls back to the given name when no band matches, the band has no data-source item, or its view
// has no table.
std::string TVelaGridDataSource::GetRefTableFullName(const std::string& TableName) const {
  if (!FSetting || !FDataSource) return TableName;
  TVelaDBTableSettings& Bands = FSetting->TableSettings();
  for (int I = 0; I < Bands.Count(); ++I) {
    if (!SameText(Bands.Items(I)->GetRefTableName(), TableName)) continue;
    if (I >= FDataSource->GetItems().GetCount()) return TableName;
    Ref<IVelaView> View;
    FDataSource->GetItems().GetItem(I)->GetView(View);
    if (View && View->GetTable()) return View->GetTable()->GetFullName();
    return TableName;
  }
  return TableName;
}

// Footer totals belong to the first band; they are the grid's last rows, which LinkTree keeps out
// of the tree.
int TVelaGridDataSource::GetFooterTotalCount() const {
  if (!FSetting || FSetting->TableSettings().Count() == 0) return 0;
  return FSetting->TableSettings().Items(0)->TotalRowCount();
}

// Builds a filter of the shown records of the node's table as the key field in a list of IDs. For
// example, key ID with top rows for records 4 and 9 gives "ID in [4,9]". With no primary key, or
// when the band has a total style, the view's own filter is returned instead.
std::string TVelaGridDataSource::GetKeyFilter(TVelaViewNode* ViewNode) const {
  if (!ViewNode || !ViewNode->GetView()) return std::string();
  const Ref<IVelaView>& View = ViewNode->GetView();
  Ref<IVelaTable> Table = ViewNode->GetTable() ? ViewNode->GetTable() : View->GetTable();
  const std::string Key = Table ? Table->GetTableSchema()->GetPrimaryKey() : std::string();
  const int Band = ViewNode->GetIndex();
  const bool Styled = FSetting && Band >= 0 && Band < FSetting->TableSettings().Count() &&
                      FSetting->TableSettings().Items(Band)->GetTotalStyle() != 0;
  if (Key.empty() || Styled) return View->GetFilter();
  std::string Ids;
  TVelaRowNodes* Rows = FDataSource ? FDataSource->GetRowNodes() : nullptr;
  for (int I = 0; Rows && I < Rows->GetCount(); ++I) {
    TVelaRowNode* R = Rows->GetItem(I);
    if (!R->Record) continue;
    // Only the band's top rows count, not the tree rows below them. A
    // detail band's rows sit under their master's row, so its top rows are
    // those whose parent row shows another band.
    if (R->TreeDepth != 0 && (R->ParentRow < 0 || Rows->GetItem(R->ParentRow)->ViewNode == R->ViewNode)) continue;
    Ref<IVelaTable> RT = R->Record->GetTable();
    // Tables are compared by object identity, so a record of another table on this band is left
    // out.
    if (!RT || RT.get() != Table.get()) continue;
    if (!Ids.empty()) Ids += ",";
    Ids += std::to_string(R->Record->GetID());
  }
  // With no matching rows the list is empty, as in "ID in []".
  return Key + " in [" + Ids + "]";
}

// Rewrites a code shaped GridTotalExpr, underscore, field, underscore, aggregate into an aggregate
// over the shown records. Any other name gives an empty string, which callers take to mean "leave
// as is". For example, "GridTotalExpr_Orders.Amount_sum" becomes sum(full name of Orders +
// ".Amount[" + key filter of its band + "]").
std::string TVelaGridDataSource::RewriteTotalName(const std::string& Name, TVelaViewNode* ViewNode) const {
  const std::string Code = Trim(Name);
  if (Code.size() < 13 || !SameText(Code.substr(0, 13), "GridTotalExpr")) return std::string();
  const size_t First = Code.find('_');
  const size_t Last = Code.rfind('_');
  // Two distinct underscores are required. The field runs from the first underscore to the last,
  // so a field name containing underscores stays whole.
  if (First == std::string::npos || First >= Last) return std::string();
  std::string FieldPart = Code.substr(First + 1, Last - First - 1);
  const std::string Aggregate = Code.substr(Last + 1);
  std::string TableName;
  // The last dot splits off an optional table name, so the table part may itself contain dots.
  const size_t Dot = FieldPart.rfind('.');
  if (Dot != std::string::npos) {
    TableName = FieldPart.substr(0, Dot);
    FieldPart = FieldPart.substr(Dot + 1);
  }
  std::string Table, Filter;
  if (!TableName.empty()) {
    Table = GetRefTableFullName(TableName);
    TVelaViewNode* Node = GetRefViewNode(TableName);
    // No band shows that table: nothing of it is on the grid, so nothing is
    // summed rather than everything.
    Filter = Node ? GetKeyFilter(Node) : std::string("False");
  } else {
    // Without a table name the band's own table is used, preferring the node's table to the
    // view's.
    if (ViewNode && ViewNode->GetTable()) Table = ViewNode->GetTable()->GetFullName();
    else if (ViewNode && ViewNode->GetView() && ViewNode->GetView()->GetTable())
      Table = ViewNode->GetView()->GetTable()->GetFullName();
    Filter = GetKeyFilter(ViewNode);
  }
  // distinct gets a second argument, False; every other aggregate gets one argument.
  if (SameText(Aggregate, "distinct"))
    return Aggregate + "(" + Table + "." + FieldPart + "[" + Filter + "], False)";
  return Aggregate + "(" + Table + "." + FieldPart + "[" + Filter + "])";
}

// Both the variable nodes of each parsed cell and the parser's own list of variable codes are
// rewritten; names that are not total codes stay unchanged.
void TVelaGridDataSource::RewriteTotalCells(TVelaDBExpandRowFieldSettings* Row, TVelaViewNode* ViewNode) {
  for (int C = 0; C < Row->Count(); ++C) {
    TVelaDBGridSettingParser* P = Row->Cells(C)->GetParser();
    if (!P || !P->GetParser()) continue;
    P->GetParser()->VisitNode(
        toInOrder,
        [&](void*, IKexNode* Node, bool&) {
          auto* Var = dynamic_cast<IKexVarNode*>(Node);
          if (!Var) return;
          const std::string Expr = RewriteTotalName(Var->GetVarCode(), ViewNode);
          if (!Expr.empty()) Var->SetVarCode(Expr);
        },
        nullptr);
    for (int V = 0; V < P->GetVarCodeCount(); ++V) {
      const std::string Expr = RewriteTotalName(P->GetVarCodes(V), ViewNode);
      if (!Expr.empty()) P->SetVarCode(V, Expr);
    }
  }
}

void TVelaGridDataSource::Build() {
  FDataSource->SetActive(true);
  FSetting->SetActive(true);
  // If the data source could not be activated, Build leaves design state and returns with no rows
  // built.
  if (!FDataSource->GetActive()) {
    FSetting->SetDesignState(false);
    return;
  }
  TVelaViewNodes* Nodes = FDataSource->GetViewNodes();
  TVelaDBTableSettings& Bands = FSetting->TableSettings();
  // Bands pair with view nodes by index, so differing counts raise an error before any band is
  // touched.
  if (Bands.Count() != Nodes->GetCount()) RaiseVelaError("DataSource和GridSetting带区个数不同", -1);
  bool Design = FSetting->InDesignState();
  for (int I = 0; I < Bands.Count(); ++I) {
    TVelaDBTableSetting* B = Bands.Items(I);
    TVelaViewNode* N = Nodes->GetItem(I);
    // Inside design state, whether entered by an earlier mismatch or already on entry, Same is
    // false, so every remaining band is copied from its node.
    const bool Same = !Design && B->GetView().get() == N->GetView().get() &&
                      B->GetSelfFieldName() == N->GetForeignKeyFieldName() &&
                      B->GetMasterFieldName() == N->GetMasterPrimaryKeyFieldName() &&
                      B->GetPrimaryKeyFieldName() == N->GetPrimaryKeyFieldName() &&
                      B->GetParentKeyFieldName() == N->GetParentKeyFieldName();
    if (Same) continue;
    if (!Design) {
      FSetting->SetDesignState(true);
      Design = true;
    }
    B->SetView(N->GetView());
    B->SetSelfFieldName(N->GetForeignKeyFieldName());
    B->SetMasterFieldName(N->GetMasterPrimaryKeyFieldName());
    B->SetPrimaryKeyFieldName(N->GetPrimaryKeyFieldName());
    B->SetParentKeyFieldName(N->GetParentKeyFieldName());
  }
  // Design state is left here whether or not it was entered.
  FSetting->SetDesignState(false);

  // Rows are rebuilt from scratch: each data-source row gets a node, in order, before expand rows
  // are spliced in.
  FRowNodes.Clear();
  TVelaRowNodes* Rows = FDataSource->GetRowNodes();
  FRowNodes.Reserve(size_t(Rows->GetCount()));
  for (int I = 0; I < Rows->GetCount(); ++I) FRowNodes.Append(FRowNodes.Acquire(Rows->GetItem(I), I));

  if (Bands.HasExpandRows()) {
    TVelaDataSource* Ds = FDataSource->GetDataSource();
    // Going backward, later-listed infos insert first. If the infos are in rising row order, rows
    // inserted for one info never shift the RowIndex of an info handled after it.
    for (int I = Ds->GetAssocInfoCount() - 1; I >= 0; --I) {
      TVelaRowNodeAssocInfo* Info = Ds->GetAssocInfo(I);
      if (dynamic_cast<TVelaRowNodeHeaderInfo*>(Info))
        InsertExpandRows(Info, true);
      else if (dynamic_cast<TVelaRowNodeTotalInfo*>(Info))
        InsertExpandRows(Info, false);
    }
  }
  // Links are set last because they depend on the final positions, including the expand rows.
  LinkTree();
}

// Moves[I] is the old grid row whose record now sits at data-source row I. For example, Moves
// {2,0,1} puts old row 2's record and height at row 0. This works only for one band with no expand
// rows. On success Heights holds the carried-over heights in the new order; on any mismatch each
// node is restored and false returned.
bool TVelaGridDataSource::ReorderRecordRows(const std::vector<uint32_t>& Moves, std::vector<uint16_t>& Heights) {
  Heights.clear();
  if (!FDataSource || !FSetting || FSetting->TableSettings().HasExpandRows()) return false;
  TVelaRowNodes* Rows = FDataSource->GetRowNodes();
  const size_t N = Moves.size();
  // Moves, data-source rows and grid rows must all have the same count.
  if (N == 0 || !Rows || size_t(Rows->GetCount()) != N || size_t(FRowNodes.GetCount()) != N) return false;
  TVelaViewNode* Band = FRowNodes.GetItem(0)->ViewNode;
  // Records change hands by moves, never by counting: their counts stay as
  // they are, and a million records in a new order are not visited again.
  std::vector<Ref<IVelaRecord>> Held(N);
  std::vector<uint16_t> Old(N);
  for (size_t K = 0; K < N; ++K) {
    TVelaGridRowNode* Node = FRowNodes.GetItem(int(K));
    // A row of another kind, band or depth ends the attempt, and the records taken so far are put
    // back first.
    if (Node->Kind != grkRecord || Node->ViewNode != Band || Node->TreeDepth != 0) {
      for (size_t J = 0; J < K; ++J) FRowNodes.GetItem(int(J))->Record = std::move(Held[J]);
      return false;
    }
    Held[K] = std::move(Node->Record);
    Old[K] = Node->Height;
  }
  std::vector<bool> Taken(N, false);
  Heights.resize(N);
  size_t I = 0;
  for (; I < N; ++I) {
    // The data source's rows may have moved as whole nodes, which then lie
    // scattered: each is asked for well before it is read, so that the
    // waits overlap instead of following one another.
    constexpr size_t Ahead = 16;
    if (I + Ahead < N) {
      __builtin_prefetch(Rows->GetItem(int(I + Ahead)));
      if (Moves[I + Ahead] < N) __builtin_prefetch(&Held[Moves[I + Ahead]]);
    }
    const TVelaRowNode* R = Rows->GetItem(int(I));
    const size_t From = Moves[I];
    // Each old position may be used only once, and the data-source row must already hold the very
    // record that position held; otherwise the loop stops at I.
    if (From >= N || Taken[From] || R->ViewNode != Band || R->TreeDepth != 0 || !R->Record ||
        R->Record.get() != Held[From].get())
      break;
    Taken[From] = true;
    auto* Node = static_cast<TVelaRecordRowNode*>(FRowNodes.GetItem(int(I)));
    Node->Record = std::move(Held[From]);
    // The height follows its record and is also reported at the new position.
    Node->Height = Heights[I] = Old[From];
    Node->Level = R->Level;
    Node->Numbered = true;
    Node->DataSourceRow = int(I);
    Node->RowIndex = int(I);
    Node->ParentRow = R->ParentRow;
    Node->HasNextSibling = R->HasNextSibling;
  }
  if (I == N) return true;
  // Not the same records: every row back as it was (only the record and
  // the height were changed on the way).
  for (size_t J = 0; J < I; ++J) {
    TVelaGridRowNode* Node = FRowNodes.GetItem(int(J));
    // Node J took Held[Moves[J]], so putting its record back there returns Held to the original
    // order.
    Held[Moves[J]] = std::move(Node->Record);
  }
  for (size_t K = 0; K < N; ++K) {
    TVelaGridRowNode* Node = FRowNodes.GetItem(int(K));
    Node->Record = std::move(Held[K]);
    Node->Height = Old[K];
  }
  Heights.clear();
  return false;
}

// Inserts a band's header or total rows as one block starting at the info's row index; total rows
// also get their cell codes rewritten for this band.
void TVelaGridDataSource::InsertExpandRows(TVelaRowNodeAssocInfo* Info, bool Header) {
  if (!Info->ViewNode) return;
  const int Band = Info->ViewNode->GetIndex();
  if (Band < 0 || Band >= FSetting->TableSettings().Count()) return;
  TVelaDBTableSetting* B = FSetting->TableSettings().Items(Band);
  const int Count = Header ? B->HeaderRowCount() : B->TotalRowCount();
  // Clamped so a position past the end appends; for example, 12 on a 10-row grid inserts at 10.
  const int At = std::clamp(Info->RowIndex, 0, FRowNodes.GetCount());
  for (int I = 0; I < Count; ++I) {
    TVelaDBExpandRowFieldSettings* Row = Header ? static_cast<TVelaDBExpandRowFieldSettings*>(B->HeaderRows(I))
                                                : static_cast<TVelaDBExpandRowFieldSettings*>(B->TotalRows(I));
    std::unique_ptr<TVelaExpandRowRecord> Rec;
    if (Header) {
      Rec = std::make_unique<TVelaHeaderRowRecord>(Row->GetValues());
    } else {
      Rec = std::make_unique<TVelaTotalRowRecord>(Row->GetValues());
      RewriteTotalCells(Row, Info->ViewNode);
    }
    TVelaGridRowNode* N =
        FRowNodes.InsertExpandRow(At + I, Info->ViewNode, I, Info->TreeDepth, Info->Level, std::move(Rec));
    N->Numbered = Row->GetFlag();
  }
}

// Links the rows below Parent until a row at depth Level or less, or End. Rows exactly one level
// deeper are chained as siblings and linked below recursively. Rows the recursive call already
// linked have a ParentRow below their own index, so the second branch leaves them as they are.
void TVelaGridDataSource::LinkChildren(int Parent, int Level, int End) {
  int Prev = -1;
  int I = Parent + 1;
  while (I < End) {
    TVelaGridRowNode* N = FRowNodes.GetItem(I);
    if (N->TreeDepth <= Level) break;
    if (N->TreeDepth == Level + 1) {
      N->ParentRow = Parent;
      N->HasNextSibling = false;
      // A later sibling marks the previous one as having a next sibling.
      if (Prev >= 0) FRowNodes.GetItem(Prev)->HasNextSibling = true;
      Prev = I;
      LinkChildren(I, Level + 1, End);
    } else if (N->ParentRow < 0 || N->ParentRow >= I) {
      // A row more than one level below the nearest row above it hangs
      // under that row rather than keeping a stale link.
      N->ParentRow = Prev >= 0 ? Prev : Parent;
      N->HasNextSibling = false;
    }
    ++I;
  }
}

// Without expand rows, grid rows match data-source rows one to one and the links are copied. With
// expand rows the positions have shifted, so links are rebuilt from the depths.
void TVelaGridDataSource::LinkTree() {
  const int Count = FRowNodes.GetCount();
  const bool Expanded = FSetting && FSetting->TableSettings().HasExpandRows();
  if (!Expanded) {
    TVelaRowNodes* Rows = FDataSource->GetRowNodes();
    for (int I = 0; I < Count; ++I) {
      TVelaGridRowNode* N = FRowNodes.GetItem(I);
      N->RowIndex = I;
      if (I < Rows->GetCount()) {
        N->ParentRow = Rows->GetItem(I)->ParentRow;
        N->HasNextSibling = Rows->GetItem(I)->HasNextSibling;
      }
    }
    return;
  }
  // Top-level rows start unlinked; deeper rows keep their earlier links until LinkChildren
  // replaces them.
  for (int I = 0; I < Count; ++I) {
    TVelaGridRowNode* N = FRowNodes.GetItem(I);
    N->RowIndex = I;
    if (N->TreeDepth == 0) {
      N->ParentRow = -1;
      N->HasNextSibling = false;
    }
  }
  // Footer total rows stay out of the tree: 20 rows with 2 footer rows link rows 0 to 17 only.
  const int End = Count - GetFooterTotalCount();
  int PrevRoot = -1;
  for (int I = 0; I < End; ++I) {
    TVelaGridRowNode* N = FRowNodes.GetItem(I);
    if (N->TreeDepth != 0) continue;
    // Top-level rows chain as siblings of one another.
    if (PrevRoot >= 0) FRowNodes.GetItem(PrevRoot)->HasNextSibling = true;
    PrevRoot = I;
    LinkChildren(I, 0, End);
  }
}
