#include "VelaView.h"

#include <algorithm>
#include <cmath>

#include "SysUtils.h"
#include "VelaException.h"
#include "VelaFirstError.h"
#include "VelaModel.h"
#include "VelaRecordBinder.h"
#include "VelaTable.h"

// ---------------------------------------------------------------------------
// Observer lists and seeking in sorted records, shared by tables and views.

namespace {

// A value as the cell it sorts by: numbers as numbers, Booleans as 0 and 1,
// text as text, a list by its first element; null, invalid, NaN and
// anything else as null.
TVelaCell SortCellOf(const TKexValue& Value) {
  const TKexValue* V = &Value;
  if (V->IsInvalid) return {};
  if (V->IsList()) {
    if (V->Items.empty()) return {};
    V = &V->Items.front();
  }
  if (V->IsNull || V->IsInvalid) return {};
  if (KexIsIntegerType(V->Type) || V->Type == edtBoolean) return TVelaCell(V->I);
  if (KexIsNumericType(V->Type)) return std::isfinite(V->F) ? TVelaCell(V->F) : TVelaCell();
  if (V->Type == edtString || V->Type == edtBlob) return TVelaCell(V->S);
  return {};
}

// The type a sought value is taken as; false when only the keys' values
// tell it.
bool SortTypeOf(uint8_t ExprType, TVelaDataType& Type) {
  uint8_t T = KexBaseType(ExprType);
  if (KexIsListType(T)) T = KexElementType(T);
  switch (T) {
    case edtInteger:
    case edtInt64: Type = dtInt64; return true;
    case edtFloat: Type = dtDouble; return true;
    case edtDatetime: Type = dtDateTime; return true;
    case edtBoolean: Type = dtBoolean; return true;
    case edtString:
    case edtBlob: Type = dtString; return true;
    default: return false;
  }
}

template <bool Descending>
int Directed(int C) {
  return Descending ? -C : C;
}

template <bool Descending>
void SortByCells(std::vector<Ref<TVelaRecord>>& Records, int F, bool ByRecNo) {
  std::stable_sort(Records.begin(), Records.end(), [F, ByRecNo](const Ref<TVelaRecord>& A, const Ref<TVelaRecord>& B) {
    const int C = Directed<Descending>(CompareCells(A->Cell(F), B->Cell(F)));
    if (C != 0) return C < 0;
    return ByRecNo && A->FRecNo < B->FRecNo;
  });
}

// Keys computed once per record, then the records put in their order.
void SortByKeys(std::vector<Ref<TVelaRecord>>& Records, TVelaSortExpr& Expr, bool Descending, bool ByRecNo) {
  const size_t N = Records.size();
  std::vector<TVelaCell> Keys;
  Keys.reserve(N);
  for (const Ref<TVelaRecord>& R : Records) Keys.push_back(Expr.Key(R.get()));
  std::vector<uint32_t> Order(N);
  for (size_t I = 0; I < N; ++I) Order[I] = uint32_t(I);
  std::stable_sort(Order.begin(), Order.end(), [&](uint32_t A, uint32_t B) {
    int C = CompareCells(Keys[A], Keys[B]);
    if (Descending) C = -C;
    if (C != 0) return C < 0;
    return ByRecNo && Records[A]->FRecNo < Records[B]->FRecNo;
  });
  std::vector<Ref<TVelaRecord>> Sorted(N);
  for (size_t I = 0; I < N; ++I) Sorted[I] = std::move(Records[Order[I]]);
  Records.swap(Sorted);
}

}  // namespace

TVelaSortExpr::TVelaSortExpr(TVelaTable* Table, const std::string& Text, uint64_t AsOf)
    : FExpr(std::make_unique<TVelaBoundExpr>(Table->Schema(), Table, Table->Model(), false, Text, nullptr, true,
                                             AsOf)) {
  FTyped = SortTypeOf(FExpr->ResultType(), FType);
}

TVelaSortExpr::~TVelaSortExpr() = default;

TVelaCell TVelaSortExpr::Key(TVelaRecord* R) {
  try {
    return SortCellOf(FExpr->Eval(R));
  } catch (const EKexOutOfMemory&) {
    throw;
  } catch (const Exception&) {
    // A value that cannot be had sorts as an invalid one.
    return {};
  }
}

bool TVelaSortExpr::KeyOf(const Variant& Value, TVelaCell& Key) const {
  TVelaDataType T = FType;
  if (!FTyped) {
    // A key whose type only its values tell is sought by the value's own.
    switch (Value.VarType()) {
      case varInteger:
      case varInt64: T = dtInt64; break;
      case varDouble: T = dtDouble; break;
      case varDate: T = dtDateTime; break;
      case varBoolean: T = dtBoolean; break;
      default: T = dtString; break;
    }
  }
  return CellFromVariant(T, Value, Key);
}

bool SortsByCell(TVelaFieldSchema* F) {
  switch (F->FFieldKind) {
    case fkCalc:
    case fkExpr:
    case fkNullExprData: return false;
    default: return true;
  }
}

bool InSortOrder(const std::vector<Ref<TVelaRecord>>& Records, TVelaSortExpr& Expr, bool Descending) {
  TVelaCell Last;
  for (size_t I = 0; I < Records.size(); ++I) {
    TVelaCell Key = Expr.Key(Records[I].get());
    if (I > 0) {
      const int C = CompareCells(Last, Key);
      if (Descending ? C < 0 : C > 0) return false;
    }
    Last = std::move(Key);
  }
  return true;
}

int ParseSortText(TVelaTable* Table, const std::string& Text, std::string& Key, bool& Descending, uint64_t AsOf) {
  Key = Trim(Text);
  Descending = false;
  TVelaFieldSchemas* Fields = Table->Schema()->Fields();
  const auto Find = [&](const std::string& Name) { return AsOf ? Fields->IndexAsOf(Name, AsOf) : Fields->IndexOf(Name); };
  // A direction word ends the text after a blank, unless the whole text
  // names a field.
  if (Find(Key) < 0) {
    const size_t Blank = Key.find_last_of(" \t\r\n");
    if (Blank != std::string::npos) {
      const std::string Word = Key.substr(Blank + 1);
      if (SameText(Word, "Asc") || SameText(Word, "Desc")) {
        Descending = SameText(Word, "Desc");
        Key = Trim(Key.substr(0, Blank));
      }
    }
  }
  if (Key.empty()) RaiseNotImplemented("IVelaView.Sort");
  if (SameText(Key, "@Tag")) return -1;
  const int F = Find(Key);
  if (F >= 0 && SortsByCell(Fields->Item(F))) {
    Key = Fields->Item(F)->FFieldName;
    return F;
  }
  return -3;
}

void SortRecords(std::vector<Ref<TVelaRecord>>& Records, int Field, TVelaSortExpr* Expr, bool Descending,
                 bool ByRecNo) {
  if (Field == -3) return SortByKeys(Records, *Expr, Descending, ByRecNo);
  if (Field == -1 && !Descending) return SortByTag(Records, ByRecNo);
  if (Field == -1)
    return std::stable_sort(Records.begin(), Records.end(), [ByRecNo](const Ref<TVelaRecord>& A, const Ref<TVelaRecord>& B) {
      if (A->Tag() != B->Tag()) return A->Tag() > B->Tag();
      return ByRecNo && A->FRecNo < B->FRecNo;
    });
  if (Descending)
    SortByCells<true>(Records, Field, ByRecNo);
  else
    SortByCells<false>(Records, Field, ByRecNo);
}

int SeekSorted(const std::vector<Ref<TVelaRecord>>& Records, TVelaTableSchema* Schema, int Field,
               TVelaSortExpr* Expr, bool Descending, const Variant& Value) {
  if (Field == -2) throw EVelaException("数据视图未排序", -1);
  TVelaCell Key;
  if (Field == -3) {
    if (!Expr->KeyOf(Value, Key)) return -1;
  } else {
    TVelaDataType T = Field == -1 ? dtLongInt : CellTypeOf(Schema->Fields()->Item(Field));
    if (!CellFromVariant(T, Value, Key)) return -1;
  }
  // A record's key is computed only where the search looks.
  auto CellOf = [Field, Expr](TVelaRecord* R) {
    if (Field == -3) return Expr->Key(R);
    return Field == -1 ? TVelaCell(int64_t(R->Tag())) : R->Cell(Field);
  };
  auto It = std::partition_point(Records.begin(), Records.end(), [&](const Ref<TVelaRecord>& R) {
    const int C = CompareCells(CellOf(R.get()), Key);
    return Descending ? C > 0 : C < 0;
  });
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
    const int T = Records[I]->Tag();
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
    if (A->Tag() != B->Tag()) return A->Tag() < B->Tag();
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

uint64_t VelaDesignVersion(TVelaTable* Table) {
  const TVelaModel* M = Table->Model();
  return Table->Schema()->Version() + Table->Schema()->Consts()->Edits() + (M ? M->DesignVersion() : 0);
}

TVelaView::TVelaView(TVelaTable* Table, bool Live, TVelaRecordEvent Event, bool Selected)
    : FSchemaStamp(VelaSchemaStamp()), FSchemaVersion(VelaDesignVersion(Table)), FTable(Table), FLive(Live),
      FEvent(std::move(Event)) {
  // Heard from the start: a record test may change the table as the view
  // is first filled, and the walk goes by what it hears.
  FTable->AddView(this);
  if (!Selected) return;
  try {
    Fill();
  } catch (...) {
    FTable->RemoveView(this);
    throw;
  }
}

TVelaView::~TVelaView() { FTable->RemoveView(this); }

std::vector<Ref<TVelaRecord>> TVelaView::Select(const TVelaRecordEvent& Test, std::unordered_set<TVelaRecord*>* Raising) {
  std::vector<Ref<TVelaRecord>> Records;
  bool Gone = false;
  // A walk during which a test changed the table chose on a table that is
  // gone (records put in behind it, positions shifted): it walks again, a
  // few times at most, as a test may change the table whenever it runs.
  for (int Walk = 0; Walk < 4; ++Walk) {
    if (Walk > 0) {
      if (!Gone) break;
      Records.clear();
      if (Raising) Raising->clear();
      Gone = false;
    }
    const TTesting Testing(*this);
    const std::vector<Ref<TVelaRecord>>& All = FTable->Records();
    for (size_t I = 0; I < All.size(); ++I) {
      Ref<TVelaRecord> R = All[I];
      Ref<TVelaRecord> Next = I + 1 < All.size() ? All[I + 1] : Ref<TVelaRecord>();
      FHeardWhileTesting = false;
      bool Passes = false;
      if (!Raising) {
        Passes = (!Test || Test(R.get())) && (!FEvent || FEvent(R.get()));
      } else {
        try {
          Passes = (!Test || Test(R.get())) && (!FEvent || FEvent(R.get()));
        } catch (const EKexOutOfMemory&) {
          throw;
        } catch (...) {
          Raising->insert(R.get());
        }
      }
      if (FHeardWhileTesting) [[unlikely]] {
        // Records before it may have gone or come: the walk goes on after
        // the record tested, where it is now, or at the one that followed
        // it; records a test puts in behind it are met by the next walk.
        Gone = true;
        if (R->FInTable && R->Table() == FTable.get())
          I = size_t(R->FRecNo);
        else if (Next && Next->FInTable && Next->Table() == FTable.get())
          I = size_t(Next->FRecNo) - 1;
        else if (I > 0)
          --I;
      }
      if (Passes) Records.push_back(std::move(R));
    }
    FHeardWhileTesting = Gone;
  }
  if (Gone) {
    // A record a test moved back is met again: it counts once.
    std::unordered_set<TVelaRecord*> Met;
    Records.erase(std::remove_if(Records.begin(), Records.end(),
                                 [&](const Ref<TVelaRecord>& R) {
                                   return !R->FInTable || R->Table() != FTable.get() || !Met.insert(R.get()).second;
                                 }),
                  Records.end());
    // Table order among equal keys, as any selection has it.
    if (FSortField == -2)
      std::stable_sort(Records.begin(), Records.end(),
                       [](const Ref<TVelaRecord>& A, const Ref<TVelaRecord>& B) { return A->FRecNo < B->FRecNo; });
  }
  Order(Records);
  return Records;
}

void TVelaView::Fill() {
  std::vector<Ref<TVelaRecord>> Records = Select(FFilterTest);
  FRecords.swap(Records);
}

bool TVelaView::Tests(TVelaRecord* R) {
  bool Passes;
  {
    const TTesting Testing(*this);
    Passes = Accepts(R);
  }
  return Passes && R->FInTable && R->Table() == FTable.get();
}

// Key order first, then table order among equal keys: a live view holds
// only records of its table, so their positions there break the ties
// whatever order the view had; a static view keeps its own order.
void TVelaView::Order(std::vector<Ref<TVelaRecord>>& Records) const {
  if (FSortField == -2) return;
  SortRecords(Records, FSortField, FSortExpr.get(), FSortDescending, FLive);
}

size_t TVelaView::PositionFor(TVelaRecord* R) const {
  int F = FSortField;
  // The new record's key is computed once, the others' where the search
  // looks.
  const TVelaCell Key = F == -3 ? FSortExpr->Key(R) : TVelaCell();
  auto Before = [&](const Ref<TVelaRecord>& X) {
    if (F != -2) {
      int C = F == -1   ? (X->Tag() < R->Tag() ? -1 : X->Tag() > R->Tag())
              : F == -3 ? CompareCells(FSortExpr->Key(X.get()), Key)
                        : CompareCells(X->Cell(F), R->Cell(F));
      if (FSortDescending) C = -C;
      if (C != 0) return C < 0;
    }
    return X->FRecNo < R->FRecNo;
  };
  return size_t(std::partition_point(FRecords.begin(), FRecords.end(), Before) - FRecords.begin());
}

int TVelaView::FindInTable(TVelaRecord* R) const {
  if (!FLive || FSortField != -2 || !R->FInTable || R->Table() != FTable.get()) return Find(R);
  // A current live view in table order: the record is where its place is.
  auto It = std::partition_point(FRecords.begin(), FRecords.end(),
                                 [R](const Ref<TVelaRecord>& X) { return X->FRecNo < R->FRecNo; });
  return It != FRecords.end() && It->get() == R ? int(It - FRecords.begin()) : -1;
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
  const uint64_t Version = VelaDesignVersion(FTable.get());
  // Other models' changes and tables made for queries leave this table's
  // fields where and what they were.
  const bool Reshaped = Version != FSchemaVersion;
  FSchemaVersion = Version;
  if (Reshaped && FSortField >= 0) {
    FSortField = FTable->Schema()->Fields()->IndexAsOf(FSortName, FSortStamp);
    if (FSortField < 0) FSortField = -2;
  }
  FollowSortKey(Reshaped);
  if (FLive && !FFilter.empty()) {
    try {
      FFilterTest = VelaFilterEvent(FTable.get(), FFilter, FFilterStamp, &FWhole);
      // What the table did while the filter meant nothing went unseen.
      if (FFault) FDirty = FReshaped = true;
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
    FDirty = FReshaped = true;
  else
    Order(FRecords);
}

void TVelaView::FollowSortKey(bool Reshaped) {
  if (FSortField != -3 && (FSortField < 0 || !Reshaped)) return;
  try {
    // Taken as Sort would take it now: a field may have come to be
    // computed, or stopped being.
    std::string Key;
    bool Descending;
    const int F = ParseSortText(FTable.get(), FSortName, Key, Descending, FSortStamp);
    FSortExpr = F == -3 ? std::make_unique<TVelaSortExpr>(FTable.get(), FSortName, FSortStamp) : nullptr;
    FSortField = F;
  } catch (const EKexOutOfMemory&) {
    throw;
  } catch (const Exception&) {
    // As the filter: kept while the fields stay where they were.
    if (Reshaped) {
      FSortField = -2;
      FSortExpr.reset();
    }
  }
}

void TVelaView::CatchUp() {
  Sync();
  if (FFault) std::rethrow_exception(FFault);
}

bool TVelaView::Sync() {
  Follow();
  if (!FDirty && !FStale && !FHeardWhileTesting) return false;
  // Dirty until the records are current: a selection that raises is tried
  // again at the next read.
  if (FLive) {
    // Observers hold what they were told; the view selects anew after a
    // design edit, or after it was stale, and they are told how that
    // differs. Changes made while the model loaded or held observers back
    // are caught up silently, as nobody was told of them.
    const bool Told = (FReshaped || FStale || FHeardWhileTesting) && !FFault;
    FHeardWhileTesting = false;
    std::vector<Ref<TVelaRecord>> Records = Select(FFilterTest);
    if (!Told) {
      FRecords.swap(Records);
      FDirty = FStale = FReshaped = FHeardWhileTesting = false;
      FRaising.clear();
      FRaisingKnown = false;
      return true;
    }
    TTell T;
    Become(Records, FStale, -1, nullptr, nullptr, T);
    Tell(T);
    return true;
  }
  FRecords.erase(std::remove_if(FRecords.begin(), FRecords.end(),
                                [&](const Ref<TVelaRecord>& R) { return !R->FInTable || R->Table() != FTable.get(); }),
                 FRecords.end());
  FDirty = FStale = FHeardWhileTesting = false;
  return false;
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
  bool Whole = false;
  TVelaRecordEvent Test = VelaFilterEvent(FTable.get(), Filter, 0, &Whole);
  Follow();
  // The records are chosen before anything of the view changes: a filter
  // that raises on a record leaves the view as it was. The old filter is
  // not evaluated again (it may be the one that raises).
  std::vector<Ref<TVelaRecord>> Records;
  if (FLive) {
    Records = Select(Test);
  } else {
    Sync();
    Records = FRecords;
    if (Test) {
      // The copy holds the records while they are tested; those a test
      // took out of the table are left out.
      const TTesting Testing(*this);
      Records.erase(std::remove_if(Records.begin(), Records.end(),
                                   [&](const Ref<TVelaRecord>& R) { return !Test(R.get()); }),
                    Records.end());
    }
    Records.erase(std::remove_if(Records.begin(), Records.end(),
                                 [&](const Ref<TVelaRecord>& R) { return !R->FInTable || R->Table() != FTable.get(); }),
                  Records.end());
  }
  FFilter = Filter;
  FFilterStamp = Stamp;
  FFilterTest = std::move(Test);
  FWhole = Whole;
  FFault = nullptr;
  FRecords.swap(Records);
  FDirty = FStale = FHeardWhileTesting = false;
  FRaising.clear();
  FRaisingKnown = false;
}

void TVelaView::Sort(const std::string& FieldExpr) {
  std::string Key;
  bool Descending;
  const int F = ParseSortText(FTable.get(), FieldExpr, Key, Descending);
  // A faulty expression raises before the view changes.
  std::unique_ptr<TVelaSortExpr> Expr = F == -3 ? std::make_unique<TVelaSortExpr>(FTable.get(), Key) : nullptr;
  Readable();
  // Ordered on the side: a key that raises (memory running out) leaves
  // the view in the order, and with the sort, it had.
  std::vector<Ref<TVelaRecord>> Records = FRecords;
  SortRecords(Records, F, Expr.get(), Descending, FLive);
  FSortField = F;
  FSortDescending = Descending;
  FSortExpr = std::move(Expr);
  FSortName = F >= 0 || F == -3 ? Key : std::string();
  FSortStamp = VelaSchemaStamp();
  FRecords.swap(Records);
  Rebuilt(false);
}

int TVelaView::Seek(const Variant& Value, TVelaSeekOption) {
  Readable();
  return SeekSorted(FRecords, FTable->Schema(), FSortField, FSortExpr.get(), FSortDescending, Value);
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
  Order(FRecords);
  Rebuilt();
}

void TVelaView::AttachObserver(const Ref<IVelaViewObserver>& Observer) { FObservers.Attach(Observer); }
void TVelaView::DetachObserver(const Ref<IVelaViewObserver>& Observer) { FObservers.Detach(Observer); }
bool TVelaView::ObserverExist(const Ref<IVelaViewObserver>& Observer) { return FObservers.Exist(Observer); }

void TVelaView::Tell(const TTell& T) {
  if ((T.What == TTell::Nothing && !T.Field) || FTable->Quiet()) return;
  if (TVelaModel* M = FTable->Model(); M && M->InLockObserversState()) {
    FNeedRebuild = true;
    return;
  }
  if (T.What == TTell::Whole) return Announce();
  auto Snapshot = FObservers.Snapshot();
  switch (T.What) {
    case TTell::Insert:
      for (auto& O : Snapshot) O->OnInsertRecord(this, T.At);
      break;
    case TTell::Delete:
      for (auto& O : Snapshot) O->OnDeleteRecord(this, T.Record.get());
      break;
    case TTell::Move:
      for (auto& O : Snapshot) O->OnMoveRecord(this, T.At, T.To);
      break;
    default: break;
  }
  if (T.Field)
    for (auto& O : Snapshot) O->OnUpdateField(this, T.Field);
}

void TVelaView::Hear(TChangeKind Kind, TVelaRecord* R, TVelaField* F) {
  // A record test changed the table: the walk that runs it takes the
  // change in.
  if (FTesting) {
    FHeardWhileTesting = true;
    return;
  }
  // Evaluated first; what raises leaves the view stale, while observers
  // are told (and may raise) after.
  TTell T;
  try {
    Follow();
    if (FFault || !FLive) {
      // A filter that means nothing leaves the view quiet (and empty); a
      // static view only drops what left the table.
      Sync();
      if (FFault || !R) return;
      const int At = Find(R);
      if (At < 0) return;
      if (Kind == ckDelete) {
        T.Record = FRecords[size_t(At)];
        FRecords.erase(FRecords.begin() + At);
        T.What = TTell::Delete;
      } else if (Kind == ckUpdate) {
        T.Field = F;
      }
    } else {
      if (FStale && FRaisingKnown && !FDirty) {
        // Only the records that raised keep the view stale: the change is
        // tested on its record alone.
        if (Kind == ckDelete) {
          FRaising.erase(R);
        } else if (R && Kind != ckMove) {
          try {
            Tests(R);
            FRaising.erase(R);
          } catch (...) {
            FRaising.insert(R);
          }
        }
        if (FHeardWhileTesting) FRaisingKnown = false;
        if (FRaisingKnown && !FRaising.empty()) return;
      }
      if (FDirty || FStale || FWhole || FHeardWhileTesting || !Follows(Kind, R, F, T)) Reselect(Kind, R, F, T);
    }
  } catch (...) {
    GoStale();
    return;
  }
  Tell(T);
}

bool TVelaView::Follows(TChangeKind Kind, TVelaRecord* R, TVelaField* F, TTell& T) {
  switch (Kind) {
    case ckInsert: {
      if (!Tests(R)) return !FHeardWhileTesting;
      if (FHeardWhileTesting) return false;
      // Written before the view heard it come in (by another view's
      // observer or record test, told of the insert first): it came in
      // then, and its observers were told.
      if (FindInTable(R) >= 0) return true;
      T.At = int(PositionFor(R));
      FRecords.insert(FRecords.begin() + T.At, Ref<TVelaRecord>(R));
      T.What = TTell::Insert;
      return true;
    }
    case ckDelete: {
      const int At = Find(R);
      if (At < 0) return true;
      T.Record = FRecords[size_t(At)];
      FRecords.erase(FRecords.begin() + At);
      T.What = TTell::Delete;
      return true;
    }
    case ckMove: {
      if (FSortField != -2) return true;
      const int From = Find(R);
      if (From < 0) return true;
      Ref<TVelaRecord> Hold = FRecords[size_t(From)];
      FRecords.erase(FRecords.begin() + From);
      const size_t To = PositionFor(R);
      FRecords.insert(FRecords.begin() + long(To), Hold);
      if (size_t(From) == To) return true;
      T.What = TTell::Move;
      T.At = From;
      T.To = int(To);
      return true;
    }
    case ckUpdate: {
      // A write can take a record into a filtered live view or out of it.
      if (!R || !F) return true;
      const int At = FindInTable(R);
      if (FFilterTest || FEvent) {
        const bool Passes = Tests(R);
        if (FHeardWhileTesting) return false;
        if (At < 0 && Passes) {
          T.At = int(PositionFor(R));
          FRecords.insert(FRecords.begin() + T.At, Ref<TVelaRecord>(R));
          T.What = TTell::Insert;
          return true;
        }
        if (At >= 0 && !Passes) {
          T.Record = FRecords[size_t(At)];
          FRecords.erase(FRecords.begin() + At);
          T.What = TTell::Delete;
          return true;
        }
      }
      if (At >= 0) T.Field = F;
      return true;
    }
  }
  return true;
}

void TVelaView::Reselect(TChangeKind Kind, TVelaRecord* R, TVelaField* F, TTell& T) {
  T = TTell();
  FHeardWhileTesting = false;
  // A filter of the record alone: the walk notes the records that raise,
  // which are then all that keep the view stale.
  std::unordered_set<TVelaRecord*> Raising;
  std::vector<Ref<TVelaRecord>> Records = Select(FFilterTest, FWhole ? nullptr : &Raising);
  if (!Raising.empty()) return StaleWith(Raising);
  // Observers told nothing while the view was stale take it whole.
  Become(Records, FStale || FHeardWhileTesting, Kind, R, F, T);
}

void TVelaView::StaleWith(std::unordered_set<TVelaRecord*>& Raising) {
  FStale = true;
  FDirty = false;
  FRaising.swap(Raising);
  // A test that changed the table leaves them to be found again.
  FRaisingKnown = !FHeardWhileTesting;
  FHeardWhileTesting = false;
}

void TVelaView::GoStale() {
  FStale = true;
  FDirty = FHeardWhileTesting = false;
  FRaising.clear();
  FRaisingKnown = false;
  if (!FLive || FWhole || FFault) return;
  // Once per fault: each record tested, those that raise noted.
  std::unordered_set<TVelaRecord*> Raising;
  try {
    Select(FFilterTest, &Raising);
  } catch (...) {
    return;
  }
  StaleWith(Raising);
}

namespace {

// How After differs from Before: by one record inserted, deleted or moved
// (At, and To for a move, as observers are told them), by none, or
// otherwise.
enum TDiff { dfSame, dfInsert, dfDelete, dfMove, dfOther };
TDiff DiffOf(const std::vector<Ref<TVelaRecord>>& Before, const std::vector<Ref<TVelaRecord>>& After, size_t& At,
             size_t& To) {
  const size_t N = Before.size(), M = After.size();
  size_t I = 0;
  while (I < N && I < M && Before[I] == After[I]) ++I;
  At = I;
  const auto B = Before.begin(), A = After.begin();
  if (M == N + 1) return std::equal(B + long(I), Before.end(), A + long(I) + 1) ? dfInsert : dfOther;
  if (N == M + 1) return std::equal(A + long(I), After.end(), B + long(I) + 1) ? dfDelete : dfOther;
  if (N != M) return dfOther;
  if (I == N) return dfSame;
  size_t J = N - 1;
  while (Before[J] == After[J]) --J;
  // Taken out at one end of the span and put in at the other.
  if (Before[I] == After[J] && std::equal(B + long(I) + 1, B + long(J) + 1, A + long(I))) {
    To = J;
    return dfMove;
  }
  if (Before[J] == After[I] && std::equal(B + long(I), B + long(J), A + long(I) + 1)) {
    At = J;
    To = I;
    return dfMove;
  }
  return dfOther;
}

}  // namespace

void TVelaView::Become(std::vector<Ref<TVelaRecord>>& Records, bool Afresh, int Kind, TVelaRecord* R, TVelaField* F,
                       TTell& T) {
  size_t At = 0, To = 0;
  const TDiff D = Afresh ? dfOther : DiffOf(FRecords, Records, At, To);
  FRecords.swap(Records);
  FDirty = FStale = FReshaped = FHeardWhileTesting = false;
  FRaising.clear();
  FRaisingKnown = false;
  TVelaRecord* Changed = nullptr;
  switch (D) {
    case dfSame: break;
    case dfInsert:
      T.What = TTell::Insert;
      T.At = int(At);
      Changed = FRecords[At].get();
      break;
    case dfDelete:
      T.What = TTell::Delete;
      T.Record = Records[At];
      Changed = T.Record.get();
      break;
    case dfMove:
      T.What = TTell::Move;
      T.At = int(At);
      T.To = int(To);
      Changed = FRecords[To].get();
      break;
    case dfOther: T.What = TTell::Whole; return;
  }
  // A written record that stays in the view, and is not the one that came
  // in or went, is told of as written.
  if (Kind == ckUpdate && R && F && Changed != R && Find(R) >= 0) T.Field = F;
}

void TVelaView::Rebuilt(bool Refill) {
  if (FTesting) {
    FHeardWhileTesting = true;
    return;
  }
  FNeedRebuild = false;
  if (Refill) FDirty = true;
  try {
    Follow();
    if (FLive && (FDirty || FStale || FHeardWhileTesting)) {
      FHeardWhileTesting = false;
      std::vector<Ref<TVelaRecord>> Records = Select(FFilterTest);
      FRecords.swap(Records);
      FDirty = FStale = FReshaped = FHeardWhileTesting = false;
      FRaising.clear();
      FRaisingKnown = false;
    } else {
      Sync();
    }
  } catch (...) {
    GoStale();
    return;
  }
  if (!FFault) Announce();
}

// Each observer takes the view afresh whatever another raised.
void TVelaView::Announce() {
  if (FTable->Quiet()) return;
  auto Snapshot = FObservers.Snapshot();
  TVelaFirstError Error;
  for (auto& O : Snapshot) Error.Run([&] { O->OnBeginUpdate(); });
  for (auto& O : Snapshot) Error.Run([&] { O->OnRebuild(this); });
  for (auto& O : Snapshot) Error.Run([&] { O->OnEndUpdate(); });
  Error.Raise();
}

void TVelaView::Begin() {
  auto Snapshot = FObservers.Snapshot();
  for (auto& O : Snapshot) O->OnBeginUpdate();
}

void TVelaView::End() {
  auto Snapshot = FObservers.Snapshot();
  for (auto& O : Snapshot) O->OnEndUpdate();
}
