#include "VelaView.h"

#include <algorithm>

#include "SysUtils.h"
#include "VelaException.h"
#include "VelaModel.h"
#include "VelaRecordBinder.h"
#include "VelaTable.h"

// ---------------------------------------------------------------------------
// Observer lists and seeking in sorted records, shared by tables and views.

int SeekSorted(const std::vector<Ref<TVelaRecord>>& Records, TVelaTableSchema* Schema, int Field,
               const Variant& Value) {
  if (Field == -2) throw EVelaException("数据视图未排序", -1);
  TVelaCell Key;
  TVelaDataType T = Field == -1 ? dtLongInt : CellTypeOf(Schema->Fields()->Item(Field));
  if (!CellFromVariant(T, Value, Key)) return -1;
  auto CellOf = [Field](TVelaRecord* R) { return Field == -1 ? TVelaCell(int64_t(R->FTag)) : R->Cell(Field); };
  auto It = std::partition_point(Records.begin(), Records.end(),
                                 [&](const Ref<TVelaRecord>& R) { return CompareCells(CellOf(R.get()), Key) < 0; });
  if (It == Records.end() || CompareCells(CellOf(It->get()), Key) != 0) return -1;
  return int(It - Records.begin());
}

void SortByTag(std::vector<Ref<TVelaRecord>>& Records, bool ByRecNo) {
  const size_t N = Records.size();
  // Tags numbering the records 0..N-1 once each place them directly: each
  // record's reference moves to its place in a new list, read in list
  // order, so that no count changes and no record is visited twice or
  // out of order; the places are written independently of each other.
  std::vector<Ref<TVelaRecord>> Placed(N);
  size_t I = 0;
  for (; I < N; ++I) {
    const int T = Records[I]->FTag;
    if (T < 0 || size_t(T) >= N || Placed[size_t(T)]) break;
    Placed[size_t(T)] = std::move(Records[I]);
  }
  if (I == N) {
    Records.swap(Placed);
    return;
  }
  // Not a numbering: those already placed go back to the front. Their tags
  // differ, so their order among themselves is the sort's, and they stay
  // ahead of every record after them, as the stable sort needs.
  size_t J = 0;
  for (Ref<TVelaRecord>& R : Placed)
    if (R) Records[J++] = std::move(R);
  std::stable_sort(Records.begin(), Records.end(), [ByRecNo](const Ref<TVelaRecord>& A, const Ref<TVelaRecord>& B) {
    if (A->FTag != B->FTag) return A->FTag < B->FTag;
    return ByRecNo && A->FRecNo < B->FRecNo;
  });
}

void TVelaObserverList::Detach(const Ref<IVelaViewObserver>& O) {
  FItems.erase(std::remove(FItems.begin(), FItems.end(), O), FItems.end());
}

bool TVelaObserverList::Exist(const Ref<IVelaViewObserver>& O) const {
  return std::find(FItems.begin(), FItems.end(), O) != FItems.end();
}
// ---------------------------------------------------------------------------
// Views.

TVelaView::TVelaView(TVelaTable* Table, bool Live, TVelaRecordEvent Event)
    : FSchemaStamp(VelaSchemaStamp()), FSchemaVersion(Table->Schema()->Version()), FTable(Table), FLive(Live),
      FEvent(std::move(Event)) {
  Fill();
  FTable->AddView(this);
}

TVelaView::~TVelaView() { FTable->RemoveView(this); }

void TVelaView::Fill() {
  FRecords.clear();
  for (auto& R : FTable->Records())
    if (Accepts(R.get())) FRecords.push_back(R);
  Order();
}

// Key order first, then table order among equal keys: a live view holds
// only records of its table, so their positions there break the ties
// whatever order the view had; a static view keeps its own order.
void TVelaView::Order() {
  if (FSortField == -2) return;
  int F = FSortField;
  const bool ByRecNo = FLive;
  if (F == -1) {
    SortByTag(FRecords, ByRecNo);
    return;
  }
  std::stable_sort(FRecords.begin(), FRecords.end(),
                   [F, ByRecNo](const Ref<TVelaRecord>& A, const Ref<TVelaRecord>& B) {
                     const int C = CompareCells(A->Cell(F), B->Cell(F));
                     if (C != 0) return C < 0;
                     return ByRecNo && A->FRecNo < B->FRecNo;
                   });
}

size_t TVelaView::PositionFor(TVelaRecord* R) const {
  int F = FSortField;
  auto Before = [&](const Ref<TVelaRecord>& X) {
    if (F != -2) {
      int C = F == -1 ? (X->FTag < R->FTag ? -1 : X->FTag > R->FTag) : CompareCells(X->Cell(F), R->Cell(F));
      if (C != 0) return C < 0;
    }
    return X->FRecNo < R->FRecNo;
  };
  return size_t(std::partition_point(FRecords.begin(), FRecords.end(), Before) - FRecords.begin());
}

int TVelaView::Find(TVelaRecord* R) const {
  for (size_t I = 0; I < FRecords.size(); ++I)
    if (FRecords[I].get() == R) return int(I);
  return -1;
}

void TVelaView::Follow() {
  const uint64_t Stamp = VelaSchemaStamp();
  if (Stamp == FSchemaStamp) return;
  FSchemaStamp = Stamp;
  const unsigned Version = FTable->Schema()->Version();
  // Renames and other tables' changes leave this table's fields where and
  // what they were.
  const bool Reshaped = Version != FSchemaVersion;
  FSchemaVersion = Version;
  if (Reshaped && FSortField >= 0) {
    FSortField = FTable->Schema()->Fields()->IndexAsOf(FSortName, FSortStamp);
    if (FSortField < 0) FSortField = -2;
  }
  if (FLive && !FFilter.empty()) {
    try {
      FFilterTest = VelaFilterEvent(FTable.get(), FFilter, FFilterStamp);
      // What the table did while the filter meant nothing went unseen.
      if (FFault) FDirty = true;
      FFault = nullptr;
    } catch (const EKexOutOfMemory&) {
      throw;
    } catch (const Exception&) {
      FFault = std::current_exception();
      FFilterTest = [](IVelaRecord*) { return false; };
    }
  }
  if (!Reshaped) return;
  if (FLive)
    FDirty = true;
  else
    Order();
}

void TVelaView::CatchUp() {
  Sync();
  if (FFault) std::rethrow_exception(FFault);
}

void TVelaView::Sync() {
  Follow();
  if (!FDirty) return;
  FDirty = false;
  if (FLive) {
    Fill();
  } else {
    FRecords.erase(std::remove_if(FRecords.begin(), FRecords.end(),
                                  [&](const Ref<TVelaRecord>& R) { return !R->FInTable || R->Table() != FTable.get(); }),
                   FRecords.end());
  }
}

Ref<IVelaTable> TVelaView::GetTable() { return Ref<IVelaTable>(FTable.get()); }

int TVelaView::GetRecordCount() {
  Readable();
  return int(FRecords.size());
}

Ref<IVelaRecord> TVelaView::GetRecords(int Index) {
  Readable();
  if (Index < 0 || Index >= int(FRecords.size())) RaiseVelaIndexError();
  return Ref<IVelaRecord>(FRecords[size_t(Index)].get());
}

IVelaRecord* TVelaView::PeekRecord(int Index) {
  Readable();
  if (Index < 0 || Index >= int(FRecords.size())) return nullptr;
  return FRecords[size_t(Index)].get();
}

int TVelaView::IndexOf(const Ref<IVelaRecord>& Record) {
  Readable();
  return Find(dynamic_cast<TVelaRecord*>(Record.get()));
}

void TVelaView::Insert(int Index, const Ref<IVelaRecord>& Record) {
  Readable();
  auto* R = dynamic_cast<TVelaRecord*>(Record.get());
  if (!R) throw EVelaException("记录为空", -1);
  if (Index == -1) Index = int(FRecords.size());
  if (Index < 0 || Index > int(FRecords.size())) RaiseVelaIndexError();
  // In the table just before the record now at that view position.
  int TableIndex = Index < int(FRecords.size()) ? FRecords[size_t(Index)]->FRecNo : FTable->GetRecordCount();
  FTable->InsertAt(TableIndex, R);
  if (!FLive && Find(R) < 0) {
    FRecords.insert(FRecords.begin() + Index, Ref<TVelaRecord>(R));
    if (!FTable->Quiet()) {
      auto Snapshot = FObservers.Snapshot();
      for (auto& O : Snapshot) O->OnInsertRecord(this, Index);
    }
  }
}

void TVelaView::SetFilter(const std::string& Filter) {
  ApplyFilter(Filter);
  Rebuilt();
}

void TVelaView::ApplyFilter(const std::string& Filter) {
  const uint64_t Stamp = VelaSchemaStamp();
  TVelaRecordEvent Test = VelaFilterEvent(FTable.get(), Filter);
  Follow();
  FFilter = Filter;
  FFilterStamp = Stamp;
  FFilterTest = std::move(Test);
  FFault = nullptr;
  Sync();
  if (FLive) {
    Fill();
  } else if (FFilterTest) {
    FRecords.erase(std::remove_if(FRecords.begin(), FRecords.end(),
                                  [&](const Ref<TVelaRecord>& R) { return !FFilterTest(R.get()); }),
                   FRecords.end());
  }
}

void TVelaView::Sort(const std::string& FieldExpr) {
  std::string Key = Trim(FieldExpr);
  int F;
  if (SameText(Key, "@Tag")) {
    F = -1;
  } else {
    F = FTable->Schema()->Fields()->IndexOf(Key);
    if (F < 0) RaiseNotImplemented("IVelaView.Sort");
  }
  Readable();
  FSortField = F;
  FSortName = F >= 0 ? FTable->Schema()->Fields()->Item(F)->FFieldName : std::string();
  FSortStamp = VelaSchemaStamp();
  Order();
  Rebuilt(false);
}

int TVelaView::Seek(const Variant& Value, TVelaSeekOption) {
  Readable();
  return SeekSorted(FRecords, FTable->Schema(), FSortField, Value);
}

Ref<IVelaView> TVelaView::CreateStaticView(const std::string& Filter) {
  VelaFilterEvent(FTable.get(), Filter);  // a faulty filter raises before anything is made
  Readable();
  auto V = MakeRef<TVelaView>(FTable.get(), false, FEvent);
  V->Assign(FRecords);
  if (!TrimView(Filter).empty()) V->ApplyFilter(Filter);
  return Ref<IVelaView>(V.get());
}

void TVelaView::Refresh() {
  FDirty = true;
  Readable();
  Order();
  Rebuilt();
}

void TVelaView::AttachObserver(const Ref<IVelaViewObserver>& Observer) { FObservers.Attach(Observer); }
void TVelaView::DetachObserver(const Ref<IVelaViewObserver>& Observer) { FObservers.Detach(Observer); }
bool TVelaView::ObserverExist(const Ref<IVelaViewObserver>& Observer) { return FObservers.Exist(Observer); }

void TVelaView::Inserted(TVelaRecord* R) {
  Sync();
  if (FFault) return;
  if (!FLive || !Accepts(R)) return;
  size_t At = PositionFor(R);
  FRecords.insert(FRecords.begin() + long(At), Ref<TVelaRecord>(R));
  auto Snapshot = FObservers.Snapshot();
  for (auto& O : Snapshot) O->OnInsertRecord(this, int(At));
}

void TVelaView::Deleted(TVelaRecord* R) {
  Sync();
  if (FFault) return;
  int At = Find(R);
  if (At < 0) return;
  Ref<TVelaRecord> Hold = FRecords[size_t(At)];
  FRecords.erase(FRecords.begin() + At);
  auto Snapshot = FObservers.Snapshot();
  for (auto& O : Snapshot) O->OnDeleteRecord(this, R);
}

void TVelaView::Moved(TVelaRecord* R) {
  Sync();
  if (FFault) return;
  if (!FLive || FSortField != -2) return;
  int From = Find(R);
  if (From < 0) return;
  Ref<TVelaRecord> Hold = FRecords[size_t(From)];
  FRecords.erase(FRecords.begin() + From);
  size_t To = PositionFor(R);
  FRecords.insert(FRecords.begin() + long(To), Hold);
  if (size_t(From) == To) return;
  auto Snapshot = FObservers.Snapshot();
  for (auto& O : Snapshot) O->OnMoveRecord(this, From, int(To));
}

void TVelaView::Updated(TVelaRecord* R, TVelaField* F) {
  Sync();
  if (FFault) return;
  if (!R || !F) return;
  // A write can take a record into a filtered live view or out of it.
  if (FLive && (FFilterTest || FEvent)) {
    bool In = Find(R) >= 0, Passes = Accepts(R);
    if (!In && Passes) return Inserted(R);
    if (In && !Passes) return Deleted(R);
  }
  if (Find(R) < 0) return;
  auto Snapshot = FObservers.Snapshot();
  for (auto& O : Snapshot) O->OnUpdateField(this, F);
}

void TVelaView::Rebuilt(bool Refill) {
  FNeedRebuild = false;
  if (Refill) FDirty = true;
  Sync();
  if (FTable->Quiet() || FFault) return;
  auto Snapshot = FObservers.Snapshot();
  for (auto& O : Snapshot) O->OnBeginUpdate();
  for (auto& O : Snapshot) O->OnRebuild(this);
  for (auto& O : Snapshot) O->OnEndUpdate();
}

void TVelaView::Begin() {
  auto Snapshot = FObservers.Snapshot();
  for (auto& O : Snapshot) O->OnBeginUpdate();
}

void TVelaView::End() {
  auto Snapshot = FObservers.Snapshot();
  for (auto& O : Snapshot) O->OnEndUpdate();
}
