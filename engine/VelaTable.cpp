#include "VelaTable.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "Classes.h"
#include "SysUtils.h"
#include "TextCodec.h"
#include "VelaEngineRoot.h"
#include "VelaException.h"
#include "VelaFirstError.h"
#include "VelaModel.h"
#include "VelaRecordBinder.h"
#include "VelaSQL.h"


// ---------------------------------------------------------------------------
// Tables.

TVelaTable::TVelaTable(TVelaTableKind Kind, Ref<TVelaTableSchema> Schema)
    : FKind(Kind), FSchema(std::move(Schema)), FNextID(INT64_MIN) {
  if (!FSchema) FSchema = MakeRef<TVelaTableSchema>(Kind);
  if (Kind != tkNestedTable) FSchema->FTable = this;
  FIndexFiles = MakeRef<TVelaIndexFiles>(this);
}

TVelaTable::~TVelaTable() {
  SettleLent();
  if (FSchema->FTable == this) FSchema->FTable = nullptr;
  FIndexFiles->Detach();
  for (auto& R : FRecords) {
    R->FTable = nullptr;
    R->FInTable = false;
  }
  for (TVelaRecord* R : FOutside) R->FListed = false;
}

TVelaModel* TVelaTable::Model() const {
  if (FDatabase) return FDatabase->FModel;
  if (FOwnerRecord && FOwnerRecord->Table()) return FOwnerRecord->Table()->Model();
  return FModel;
}

TVelaDatabase* TVelaTable::Database() const {
  if (FDatabase) return FDatabase;
  if (FOwnerRecord && FOwnerRecord->Table()) return FOwnerRecord->Table()->Database();
  return nullptr;
}

Ref<IVelaModel> TVelaTable::GetModel() { return Ref<IVelaModel>(Model()); }

Ref<IVelaDatabase> TVelaTable::GetDatabase() {
  return FKind == tkTempTable ? nullptr : Ref<IVelaDatabase>(Database());
}

TVelaMode TVelaTable::GetMode() {
  if (TVelaDatabase* D = Database()) return D->GetMode();
  if (TVelaModel* M = Model()) return M->GetMode();
  return FMode;
}

Ref<IKexEngine> TVelaTable::GetKexEngine() {
  if (TVelaModel* M = Model()) return M->GetKexEngine();
  return VelaDefaultKexEngine();
}

TVelaRecord* TVelaTable::RecordAt(int Index) {
  if (Index < 0 || Index >= GetRecordCount()) RaiseVelaIndexError();
  return FRecords[size_t(Index)].get();
}

Ref<IVelaRecord> TVelaTable::GetRecords(int Index) { return Ref<IVelaRecord>(RecordAt(Index)); }

int TVelaTable::IndexOf(const Ref<IVelaRecord>& Record) {
  auto* R = dynamic_cast<TVelaRecord*>(Record.get());
  return R && R->FInTable && R->Table() == this ? R->FRecNo : -1;
}

void TVelaIDMap::Add(int64_t ID, TVelaRecord* Rec) {
  if (ID >= 0 && uint64_t(ID) >= FDense.size() && uint64_t(ID) < 2 * (FCount + 1) + 1024) {
    // Grown by half at least, to exactly that: the vector's own growth
    // would double.
    size_t Size = std::max(size_t(ID) + 1, FDense.size() + FDense.size() / 2 + 16);
    FDense.reserve(Size);
    FDense.resize(Size, nullptr);
    for (auto It = FSparse.begin(); It != FSparse.end();)
      if (It->first >= 0 && uint64_t(It->first) < Size) {
        FDense[size_t(It->first)] = It->second;
        It = FSparse.erase(It);
      } else {
        ++It;
      }
  }
  if (ID >= 0 && uint64_t(ID) < FDense.size())
    FDense[size_t(ID)] = Rec;
  else
    FSparse.emplace(ID, Rec);
  ++FCount;
}

void TVelaIDMap::Erase(int64_t ID) {
  if (ID >= 0 && uint64_t(ID) < FDense.size()) {
    if (!FDense[size_t(ID)]) return;
    FDense[size_t(ID)] = nullptr;
  } else if (!FSparse.erase(ID)) {
    return;
  }
  --FCount;
}

void TVelaIDMap::Clear() {
  FDense = {};
  FSparse.clear();
  FCount = 0;
}

void TVelaIDMap::Reserve(size_t Count) {
  if (Count > FDense.capacity()) FDense.reserve(Count + 1);
}

TVelaRecord* TVelaTable::ByID(int64_t ID) const {
  return FIDs.Find(ID);
}

Ref<TVelaRecord> TVelaTable::BlankRecord(int Cells) {
  // Cells only for the fields that hold a value: calculated fields are
  // computed when read and cost a record nothing.
  TVelaFieldSchemas* L = FSchema->Fields();
  int Count = L->SlotCount();
  if (Cells >= 0 && Cells < Count) Count = Cells;
  TVelaRecord::TCellRoom Room{size_t(Count), !L->Slots().empty()};
  auto* R = new (Room) TVelaRecord(this, Room);
  R->AfterConstruction();
  return Ref<TVelaRecord>(R);
}

int TVelaTable::SlotOf(int Index) {
  const std::vector<int32_t>& Slots = FSchema->Fields()->Slots();
  return Slots.empty() ? Index : Slots[size_t(Index)];
}

namespace {

// The counter after an ID taken or come in. A record may come in with the
// largest ID there is (a model file, a key written): the counter stays
// there rather than wrap round to the smallest.
int64_t CounterAfter(int64_t ID) { return ID == INT64_MAX ? INT64_MAX : ID + 1; }

}  // namespace

namespace {

// The records of Old were all taken out of table T at once.
void TookOut(TVelaTable* T, const std::vector<Ref<TVelaRecord>>& Old) {
  for (auto& R : Old) {
    R->FInTable = false;
    R->FDeleted = true;
    R->FRecNo = -1;
    R->HoldTable(true);
    // One nobody else holds (but Old) goes with the list.
    if (R->RefCount() > 1) T->ListOutside(R.get());
  }
}

}  // namespace

// The first ID from Counter on, never below the schema's minimum, that no
// record holds (InUse) and that may be handed out.
template <class F>
int64_t TVelaTable::FreeID(int64_t Counter, bool LastHandedOut, F&& InUse) {
  int64_t N = std::max<int64_t>(Counter, FSchema->FPrimaryKeyMinVal);
  // A rollback may bring back the record that held the largest ID, or
  // write it back: the ID is not free while it may.
  const auto Taken = [&](int64_t ID) {
    if (InUse(ID)) return true;
    if (ID != INT64_MAX) return false;
    if (LastHandedOut) return true;
    TVelaModel* M = Model();
    return M && M->MayBringBack(this, ID);
  };
  while (Taken(N)) {
    if (N == INT64_MAX) throw EVelaException(Format("数据表[%s]的主键已用尽", GetFullName().c_str()), -1);
    ++N;
  }
  return N;
}

// A new ID from the table's counter. An ID handed out is taken, whatever
// becomes of its record (it may be held, and come in later): the counter
// passes it, and the largest ID, which the counter cannot pass, is marked
// taken instead.
void TVelaTable::TakeID(TVelaRecord* Rec) {
  const int64_t N = FreeID(FNextID, FLastHandedOut, [&](int64_t ID) { return FIDs.Contains(ID); });
  FNextID = CounterAfter(N);
  int PK = FSchema->PKIndex();
  TVelaCell C;
  if (PK >= 0 && !CellFromInt64(FSchema->Fields()->Item(PK)->FDataType, N, C))
    throw EVelaException(Format("数据表[%s]的主键已用尽", GetFullName().c_str()), -1);
  if (N == INT64_MAX) FLastHandedOut = true;
  Rec->FID = N;
  if (PK >= 0) Rec->SetCellRaw(PK, std::move(C));
}

Ref<IVelaRecord> TVelaTable::NewRecord() {
  Ref<TVelaRecord> R = BlankRecord();
  TakeID(R.get());
  ListOutside(R.get());
  return Ref<IVelaRecord>(R.get());
}

// The list is resolved once per schema and the values go straight into
// the cells: a table filled row by row makes no field object per value.
Ref<IVelaRecord> TVelaTable::NewRecord(const std::string& FieldNames, const std::vector<Variant>& Values) {
  const std::shared_ptr<const TVelaFieldSchemas::TNameList> List = FSchema->Fields()->ResolveNameList(FieldNames);
  if (List->Names.size() != Values.size())
    throw EVelaException(Format("字段数 %d 与值的个数 %d 不符", int(List->Names.size()), int(Values.size())), -1);
  Ref<TVelaRecord> R = BlankRecord();
  TakeID(R.get());
  ListOutside(R.get());
  for (size_t I = 0; I < Values.size(); ++I) {
    const int F = List->Indexes[I] >= 0 ? List->Indexes[I] : R->IndexOfField(List->Names[I]);  // raises when unknown
    const Variant& Value = Values[I];
    TVelaCell C;
    const bool Ok = CellFromVariant(CellTypeOf(FieldSchemaOf(*R, F)), Value, C);
    // The value as text is for the error message only.
    R->WriteConverted(F, Ok, std::move(C), Ok ? std::string() : Value.IsArray() ? std::string("(array)") : Value.AsString());
  }
  return Ref<IVelaRecord>(R.get());
}

void TVelaTable::InsertAt(int Index, TVelaRecord* Rec) {
  if (Rec->Table() != this || Rec->FInTable) throw EVelaException("记录不属于该数据表或已在表中", -1);
  if (FSchema->FRetyped) Rec->SettleCells();
  int PK = FSchema->PKIndex();
  if (PK >= 0) {
    const TVelaCell& C = Rec->Cell(PK);
    if (CellIsNull(C))
      TakeID(Rec);
    else
      Rec->FID = CellToInt64(FSchema->Fields()->Item(PK)->FDataType, C);
  } else if (Rec->FID == 0 || FIDs.Contains(Rec->FID)) {
    TakeID(Rec);
  }
  if (FIDs.Contains(Rec->FID))
    throw EVelaException(
        Format("数据表[%s]中已有ID为%lld的记录", GetFullName().c_str(), static_cast<long long>(Rec->FID)), -1);
  FIDs.Add(Rec->FID, Rec);
  if (Rec->FID >= FNextID) FNextID = CounterAfter(Rec->FID);
  FRecords.insert(FRecords.begin() + Index, Ref<TVelaRecord>(Rec));
  VelaDataChanged();
  Rec->FInTable = true;
  Rec->FDeleted = false;
  if (Rec->FListed) UnlistOutside(Rec);
  Rec->HoldTable(false);
  Renumber(size_t(Index));
  FIndexFiles->RecordAdded(Rec);
  if (TVelaModel* M = Model(); M && M->Logging()) M->Log({TVelaModel::TUndo::Insert, this, Rec});
  Changed(chInsert, Rec, Index, 0, nullptr);
}

int TVelaTable::Append(const Ref<IVelaRecord>& Record) {
  auto* R = dynamic_cast<TVelaRecord*>(Record.get());
  if (!R) throw EVelaException("记录为空", -1);
  InsertAt(GetRecordCount(), R);
  return GetRecordCount() - 1;
}

void TVelaTable::AppendLoaded(const Ref<TVelaRecord>& Rec) { InsertAt(GetRecordCount(), Rec.get()); }

void TVelaTable::TakeBlock(std::vector<Ref<TVelaRecord>>&& Recs, const std::vector<int64_t>& IDs, bool Quiet) {
  // The IDs first, as appends after a clear would give them: a record of
  // a table without a primary key that has none (0), or has one handed
  // out to a record before it, takes the next of the counter, which may
  // have none left. The records the block replaces are gone by then, but
  // one holding the largest ID comes back with a rollback of the load.
  TVelaModel* M = Quiet ? nullptr : Model();
  const bool Logging = M && M->Logging();
  const bool Keyed = FSchema->PKIndex() >= 0;
  int64_t Next = FNextID;
  bool LastHandedOut = FLastHandedOut;
  TVelaIDMap Taken;
  Taken.Reserve(Recs.size());
  for (size_t I = 0; I < Recs.size(); ++I) {
    int64_t ID = IDs[I];
    if (!Keyed && (ID == 0 || Taken.Contains(ID))) {
      ID = FreeID(Next, LastHandedOut, [&](int64_t N) {
        return Taken.Contains(N) || (Logging && N == INT64_MAX && FIDs.Contains(N));
      });
      Next = CounterAfter(ID);
      LastHandedOut = LastHandedOut || ID == INT64_MAX;
      Recs[I]->FID = ID;
    }
    Taken.Add(ID, Recs[I].get());
    if (ID >= Next) Next = CounterAfter(ID);
  }
  if (Logging) {
    if (!FRecords.empty()) {
      TVelaModel::TUndo U{TVelaModel::TUndo::Clear, this, nullptr};
      U.Records = FRecords;
      M->Log(std::move(U));
    }
    for (auto& R : Recs) M->Log({TVelaModel::TUndo::Insert, this, R.get()});
  }
  SettleLent();
  std::vector<Ref<TVelaRecord>> Old = std::exchange(FRecords, std::move(Recs));
  FIDs = std::move(Taken);
  FNextID = Next;
  FLastHandedOut = LastHandedOut;
  VelaDataChanged();
  FIndexFiles->ResetAll();
  TookOut(this, Old);
  if (Quiet || (Old.empty() && FRecords.empty())) return;
  // What each insertion would have set off, once: the table is the
  // block's now, whatever a listener makes of it.
  TVelaFirstError Error;
  if (GetMode() != gmLoad) Error.Run([&] { VelaExprDataChanged(Model()); });
  Error.Run([&] { AnnounceRebuild(); });
  Error.Raise();
}

void TVelaTable::Insert(int Index, const Ref<IVelaRecord>& Record) {
  auto* R = dynamic_cast<TVelaRecord*>(Record.get());
  if (!R) throw EVelaException("记录为空", -1);
  if (Index == -1) Index = GetRecordCount();
  if (Index < 0 || Index > GetRecordCount()) RaiseVelaIndexError();
  InsertAt(Index, R);
}

const std::shared_ptr<TVelaLentLists>& TVelaTable::LentLists() {
  if (!FLentLists) FLentLists = std::make_shared<TVelaLentLists>();
  return FLentLists;
}

void TVelaTable::ListOutside(TVelaRecord* Rec) {
  if (Rec->FListed) return;
  FOutside.insert(Rec);
  Rec->FListed = true;
}

void TVelaTable::UnlistOutside(TVelaRecord* Rec) {
  FOutside.erase(Rec);
  Rec->FListed = false;
}

void TVelaTable::Renumber(size_t From) {
  for (size_t I = From; I < FRecords.size(); ++I) FRecords[I]->FRecNo = int(I);
}

void TVelaTable::RemoveAt(size_t Index) {
  SettleLent();
  Ref<TVelaRecord> R = FRecords[Index];
  FIndexFiles->RecordRemoved(R.get());
  FIDs.Erase(R->FID);
  FRecords.erase(FRecords.begin() + long(Index));
  VelaDataChanged();
  R->FInTable = false;
  R->FDeleted = true;
  R->FRecNo = -1;
  R->HoldTable(true);
  ListOutside(R.get());
  Renumber(Index);
  if (TVelaModel* M = Model(); M && M->Logging()) M->Log({TVelaModel::TUndo::Delete, this, R.get(), int(Index)});
  Changed(chDelete, R.get(), int(Index), 0, nullptr);
}

void TVelaTable::RestoreOrder(const std::vector<Ref<TVelaRecord>>& Records, int Field, bool Descending,
                              const std::string& Text, uint64_t Stamp, bool TextKey) {
  if (Records.size() != FRecords.size()) return;
  SettleLent();
  FRecords = Records;
  // Seek searches by the sort the records were in again. Design edits
  // since are checked against that order at the next Seek.
  FSortField = Field >= 0 ? FSchema->Fields()->IndexAsOf(Text, Stamp) : Field;
  if (Field >= 0 && FSortField < 0) FSortField = -2;
  // A field retyped between text and numbers since is out of that order,
  // as it would have left the sort had it been the one sorted by then.
  if (FSortField >= 0 && SortsByCell(FSchema->Fields()->Item(FSortField)) &&
      (StorageOf(CellTypeOf(FSchema->Fields()->Item(FSortField))) == TVelaStorage::Text) != TextKey)
    FSortField = -2;
  FSortDescending = Descending;
  FSortText = Field >= 0 ? std::string() : Text;
  FSortStamp = Stamp;
  FSortVersion = ~uint64_t(0);
  FSortSeenStamp = 0;
  VelaDataChanged();
  Renumber(0);
  FIndexFiles->OrderChanged();
  AnnounceRebuild();
}

void TVelaTable::Delete(int Index) {
  if (Index < 0 || Index >= GetRecordCount()) RaiseVelaIndexError();
  RemoveAt(size_t(Index));
}

void TVelaTable::Move(int FromIndex, int ToIndex) {
  if (FromIndex < 0 || FromIndex >= GetRecordCount() || ToIndex < 0 || ToIndex >= GetRecordCount())
    RaiseVelaIndexError();
  if (FromIndex == ToIndex) return;
  auto R = FRecords[size_t(FromIndex)];
  FRecords.erase(FRecords.begin() + FromIndex);
  FRecords.insert(FRecords.begin() + ToIndex, R);
  VelaDataChanged();
  Renumber(size_t(std::min(FromIndex, ToIndex)));
  FIndexFiles->OrderChanged();
  if (TVelaModel* M = Model(); M && M->Logging()) M->Log({TVelaModel::TUndo::Move, this, R.get(), FromIndex, ToIndex});
  Changed(chMove, R.get(), FromIndex, ToIndex, nullptr);
}

void TVelaTable::Clear() {
  if (FRecords.empty()) return;
  SettleLent();
  if (TVelaModel* M = Model(); M && M->Logging()) {
    TVelaModel::TUndo U{TVelaModel::TUndo::Clear, this, nullptr};
    U.Records = FRecords;
    M->Log(std::move(U));
  }
  auto Old = std::move(FRecords);
  FRecords.clear();
  VelaDataChanged();
  FIDs.Clear();
  FIndexFiles->ResetAll();
  TookOut(this, Old);
  AnnounceRebuild();
}

Ref<IVelaRecord> TVelaTable::FindByID(int ID) { return Ref<IVelaRecord>(ByID(ID)); }

Ref<IVelaRecord> TVelaTable::Locate(const std::string& FieldName, const Variant& Value) {
  int F = FSchema->Fields()->IndexOf(FieldName);
  if (F < 0)
    throw EVelaException(Format("数据表[%s]没有字段[%s]", GetFullName().c_str(), FieldName.c_str()), -1);
  TVelaFieldSchema* FS = FSchema->Fields()->Item(F);
  if (TVelaIndexFile* I = FIndexFiles->ForField(F); I && I->Built() && FS->FFieldKind != fkPrimaryKey &&
                                                    FS->FFieldKind != fkForeignKey)
    return I->Find(Value);
  TVelaCell C;
  if (!CellFromVariant(CellTypeOf(FS), Value, C)) return nullptr;
  for (auto& R : FRecords)
    if (R->Cell(F) == C) return Ref<IVelaRecord>(R.get());
  return nullptr;
}

Ref<IVelaRecord> TVelaTable::Locate(const std::string& FieldNames, const std::vector<Variant>& Values) {
  auto Names = SplitFieldNames(FieldNames);
  if (Names.size() != Values.size() || Names.empty())
    throw EVelaException(Format("字段数 %d 与值的个数 %d 不符", int(Names.size()), int(Values.size())), -1);
  std::vector<int> Idx;
  std::vector<TVelaCell> Keys(Names.size());
  for (size_t I = 0; I < Names.size(); ++I) {
    int F = FSchema->Fields()->IndexOf(Names[I]);
    if (F < 0)
      throw EVelaException(Format("数据表[%s]没有字段[%s]", GetFullName().c_str(), Names[I].c_str()), -1);
    if (!CellFromVariant(CellTypeOf(FSchema->Fields()->Item(F)), Values[I], Keys[I])) return nullptr;
    Idx.push_back(F);
  }
  for (auto& R : FRecords) {
    size_t I = 0;
    while (I < Idx.size() && R->Cell(Idx[I]) == Keys[I]) ++I;
    if (I == Idx.size()) return Ref<IVelaRecord>(R.get());
  }
  return nullptr;
}

Variant TVelaTable::Lookup(const std::string& KeyField, const Variant& KeyValue, const std::string& ResultField) {
  Ref<IVelaRecord> R = Locate(KeyField, KeyValue);
  if (!R) {
    if (FSchema->Fields()->IndexOf(ResultField) < 0)
      throw EVelaException(Format("数据表[%s]没有字段[%s]", GetFullName().c_str(), ResultField.c_str()), -1);
    return Variant::Null();
  }
  return R->GetValue(ResultField);
}

Ref<IVelaIndexFiles> TVelaTable::GetIndexFiles() {
  FIndexFiles->EnsureDeclared();
  return FIndexFiles;
}

Ref<IVelaView> TVelaTable::CreateView(const std::string& Filter, const TVelaRecordEvent& RecordEvent) {
  TVelaRecordEvent Test = VelaFilterEvent(this, Filter);
  auto V = MakeRef<TVelaView>(this, true, RecordEvent, !Test);
  if (Test) V->ApplyFilter(Filter);
  return Ref<IVelaView>(V.get());
}

Ref<IVelaView> TVelaTable::CreateStaticView(const std::string& Filter) {
  VelaFilterEvent(this, Filter);  // a faulty filter raises before anything is made
  auto V = MakeRef<TVelaView>(this, false, TVelaRecordEvent());
  if (!TrimView(Filter).empty()) V->ApplyFilter(Filter);
  return Ref<IVelaView>(V.get());
}

Ref<IVelaRecordList> TVelaTable::CreateRecordList(const std::string& Filter, const TVelaRecordEvent& RecordEvent) {
  return VelaCreateRecordList(this, Filter, RecordEvent);
}

Ref<IVelaTable> TVelaTable::ExecuteSQL(const std::string& SQL, bool) { return VelaExecuteSQL(Model(), this, SQL); }
Ref<IKexData> TVelaTable::EvalExpr(const std::string& Expr) { return VelaEvalExpr(this, nullptr, Expr); }
Ref<IVelaExprEvaluator> TVelaTable::RegisterExpr(const std::string& Code) { return VelaRegisterExpr(this, nullptr, Code); }
Ref<IVelaVarInfo> TVelaTable::AnalyzeVarCode(const std::string& Code) {
  return VelaAnalyzeVarCode(FSchema.get(), this, true, Code);
}

bool TVelaTable::InPauseEvents() { return GetMode() == gmLoad; }

Ref<IVelaField> TVelaTable::GetOwnerField() {
  if (!FOwnerRecord) return nullptr;
  return Ref<IVelaField>(FOwnerRecord->FieldObject(FOwnerFieldIndex));
}

void TVelaTable::SetFilter(const std::string& Filter) {
  if (!TrimView(Filter).empty()) RaiseNotImplemented("IVelaView.SetFilter");
}

void TVelaTable::Sort(const std::string& FieldExpr) {
  std::string Key;
  bool Descending;
  const int F = ParseSortText(this, FieldExpr, Key, Descending);
  // Bound before anything changes: a faulty expression raises here. Not
  // kept: it holds the table.
  std::unique_ptr<TVelaSortExpr> Expr = F == -3 ? std::make_unique<TVelaSortExpr>(this, Key) : nullptr;
  TVelaModel* M = Model();
  if (M && M->Logging()) {
    TVelaModel::TUndo U{TVelaModel::TUndo::Order, this, nullptr, FSortField, FSortDescending};
    U.Records = FRecords;
    // A field by its name as of now: a design edit before the rollback may
    // move it.
    U.Old = TVelaCell(FSortField >= 0 ? FSchema->Fields()->Item(FSortField)->FFieldName : FSortText);
    U.Stamp = FSortField >= 0 ? VelaSchemaStamp() : FSortStamp;
    U.TextKey = FSortField >= 0 && StorageOf(CellTypeOf(FSchema->Fields()->Item(FSortField))) == TVelaStorage::Text;
    M->Log(std::move(U));
  }
  if (M) M->BeginPauseCommand();
  VelaDataChanged();
  try {
    SortRecords(FRecords, F, Expr.get(), Descending, false);
    Renumber(0);
    FIndexFiles->OrderChanged();
    FSortField = F;
    FSortDescending = Descending;
    FSortText = F == -3 ? Key : std::string();
    FSortStamp = VelaSchemaStamp();
    FSortVersion = VelaDesignVersion(this);
  } catch (...) {
    if (M) M->EndPauseCommand();
    throw;
  }
  if (M) M->EndPauseCommand();
  AnnounceRebuild();
}

// The records keep the order a sort gave them. After a design edit of the
// model a key that is computed may compute otherwise (a field retyped, of
// another kind, an expression changed, a field it names renamed): the sort
// stands while the records are still in its order, and is gone when they
// are not, as one by a field retyped out of its order is.
void TVelaTable::FollowSort() {
  // Every design edit moves the schema stamp: Seek pays for no more than
  // a look at it until one happened.
  const uint64_t Stamp = VelaSchemaStamp();
  if (Stamp == FSortSeenStamp) return;
  const uint64_t Version = VelaDesignVersion(this);
  if (Version != FSortVersion) {
    if (FSortField >= 0 && !SortsByCell(FSchema->Fields()->Item(FSortField))) {
      // The field came to be computed: its values are the keys now.
      FSortText = FSchema->Fields()->Item(FSortField)->FFieldName;
      FSortStamp = VelaSchemaStamp();
      FSortField = -3;
    }
    // Memory running out fails this Seek and leaves the look to the next.
    if (FSortField == -3) {
      try {
        TVelaSortExpr Expr(this, FSortText, FSortStamp);
        if (!InSortOrder(FRecords, Expr, FSortDescending)) FSortField = -2;
      } catch (const EKexOutOfMemory&) {
        throw;
      } catch (const Exception&) {
        FSortField = -2;
      }
    }
  }
  FSortSeenStamp = Stamp;
  FSortVersion = Version;
}

int TVelaTable::Seek(const Variant& Value, TVelaSeekOption) {
  FollowSort();
  std::unique_ptr<TVelaSortExpr> Expr;
  if (FSortField == -3) {
    try {
      Expr = std::make_unique<TVelaSortExpr>(this, FSortText, FSortStamp);
    } catch (const EKexOutOfMemory&) {
      throw;
    } catch (const Exception&) {
      // The fields it named changed since: nothing is sorted by it now.
      FSortField = -2;
    }
  }
  return SeekSorted(FRecords, FSchema.get(), FSortField, Expr.get(), FSortDescending, Value);
}

void TVelaTable::AttachObserver(const Ref<IVelaViewObserver>& Observer) { FObservers.Attach(Observer); }
void TVelaTable::DetachObserver(const Ref<IVelaViewObserver>& Observer) { FObservers.Detach(Observer); }
bool TVelaTable::ObserverExist(const Ref<IVelaViewObserver>& Observer) { return FObservers.Exist(Observer); }

bool TVelaTable::Quiet() const { return const_cast<TVelaTable*>(this)->GetMode() == gmLoad; }

// Every listener hears of a change that took effect, whatever one before
// it raised; the first error is raised after.
void TVelaTable::Changed(TChange Kind, TVelaRecord* Rec, int A, int B, TVelaField* Field) {
  TVelaFirstError Error;
  if (Kind != chUpdate && GetMode() != gmLoad) Error.Run([&] { VelaExprDataChanged(Model()); });
  if (!Listened()) return Error.Raise();
  TVelaModel* M = Model();
  if (Quiet() || (M && M->InLockObserversState())) {
    bool Locked = !Quiet();
    FNeedRebuild = FNeedRebuild || Locked;
    for (TVelaView* V : FViews) {
      V->FDirty = true;
      V->FNeedRebuild = V->FNeedRebuild || Locked;
    }
    return Error.Raise();
  }
  auto Snapshot = FObservers.Snapshot();
  for (auto& O : Snapshot) {
    Error.Run([&] {
      switch (Kind) {
        case chInsert: O->OnInsertRecord(this, A); break;
        case chDelete: O->OnDeleteRecord(this, Rec); break;
        case chMove: O->OnMoveRecord(this, A, B); break;
        case chUpdate: O->OnUpdateField(this, Field); break;
      }
    });
  }
  std::vector<Ref<TVelaView>> Views(FViews.begin(), FViews.end());
  for (auto& V : Views) {
    Error.Run([&] {
      switch (Kind) {
        case chInsert: V->Inserted(Rec); break;
        case chDelete: V->Deleted(Rec); break;
        case chMove: V->Moved(Rec); break;
        case chUpdate: V->Updated(Rec, Field); break;
      }
    });
  }
  Error.Raise();
}

namespace {

// A rebuild told to each observer, whatever another raised.
void TellRebuild(TVelaFirstError& Error, const std::vector<Ref<IVelaViewObserver>>& Observers, IVelaView* View) {
  for (auto& O : Observers) Error.Run([&] { O->OnBeginUpdate(); });
  for (auto& O : Observers) Error.Run([&] { O->OnRebuild(View); });
  for (auto& O : Observers) Error.Run([&] { O->OnEndUpdate(); });
}

}  // namespace

void TVelaTable::AnnounceRebuild() {
  if (!Listened()) return;
  TVelaModel* M = Model();
  if (Quiet() || (M && M->InLockObserversState())) {
    Changed(chUpdate, nullptr, 0, 0, nullptr);  // marks what must catch up
    return;
  }
  TVelaFirstError Error;
  TellRebuild(Error, FObservers.Snapshot(), this);
  std::vector<Ref<TVelaView>> Views(FViews.begin(), FViews.end());
  for (auto& V : Views) Error.Run([&] { V->Rebuilt(); });
  Error.Raise();
}

void TVelaTable::UpdateBracket(bool Begin) {
  if (Quiet()) return;
  TVelaFirstError Error;
  auto Snapshot = FObservers.Snapshot();
  for (auto& O : Snapshot) Error.Run([&] { Begin ? O->OnBeginUpdate() : O->OnEndUpdate(); });
  std::vector<Ref<TVelaView>> Views(FViews.begin(), FViews.end());
  for (auto& V : Views) Error.Run([&] { Begin ? V->Begin() : V->End(); });
  Error.Raise();
}

void TVelaTable::LockEnded() {
  bool Table = FNeedRebuild;
  FNeedRebuild = false;
  if (Quiet()) return;
  TVelaFirstError Error;
  if (Table) TellRebuild(Error, FObservers.Snapshot(), this);
  std::vector<Ref<TVelaView>> Views(FViews.begin(), FViews.end());
  for (auto& V : Views)
    if (V->FNeedRebuild) Error.Run([&] { V->Rebuilt(); });
  Error.Raise();
}

void TVelaTable::RemoveView(TVelaView* V) { FViews.erase(std::remove(FViews.begin(), FViews.end(), V), FViews.end()); }

void TVelaTable::IDChanging(TVelaRecord* Rec, int64_t NewID) {
  if (Rec->FID == NewID) return;
  TVelaRecord* Holder = FIDs.Find(NewID);
  if (Holder && Holder != Rec)
    throw EVelaException(
        Format("数据表[%s]中已有ID为%lld的记录", GetFullName().c_str(), static_cast<long long>(NewID)), -1);
  if (FIDs.Find(Rec->FID) == Rec) FIDs.Erase(Rec->FID);
  if (!Holder) FIDs.Add(NewID, Rec);
  if (NewID >= FNextID) FNextID = CounterAfter(NewID);
}

void TVelaTable::ValueChanged(TVelaRecord* Rec, int FieldIndex, const TVelaCell& Old, TVelaField* Field) {
  FIndexFiles->ValueChanged(Rec, FieldIndex, Old);
  if (GetMode() == gmLoad) return;
  // The value is written: a handler that raises leaves the others and
  // the observers told, and is said after.
  TVelaFirstError Error;
  Error.Run([&] { VelaExprDataChanged(Model()); });
  TVelaFieldSchema* FS = FSchema->Fields()->Item(FieldIndex);
  bool Handlers = FSchema->Events()->HasHandlers() || FS->Events()->HasHandlers();
  if (!Handlers && !Listened()) return Error.Raise();
  if (!Field) Field = Rec->FieldObject(FieldIndex);
  Ref<TVelaField> Hold(Field);
  if (FSchema->Events()->HasHandlers()) Error.Run([&] { FSchema->Events()->List()->Fire(Field); });
  if (FS->Events()->HasHandlers()) Error.Run([&] { FS->Events()->List()->Fire(Field); });
  Error.Run([&] { Changed(chUpdate, Rec, 0, 0, Field); });
  Error.Raise();
}

void TVelaTable::ShareText(int FieldIndex, TVelaCell& Value) {
  if (!Value.IsLongText() || FieldIndex < 0) return;
  if (FRecentText.size() <= size_t(FieldIndex)) FRecentText.resize(size_t(FieldIndex) + 1);
  TVelaCell& Recent = FRecentText[size_t(FieldIndex)];
  if (Recent == Value)
    Value = Recent;
  else
    Recent = Value;
}

namespace {

// The slot of a field that holds a value at Index: the number of such
// fields before it (the same before and after the field came or went).
int SlotBefore(TVelaFieldSchemas* L, int Index) {
  int N = 0;
  for (int I = 0; I < Index && I < L->Count(); ++I)
    if (TVelaFieldSchemas::HoldsValue(L->Item(I)->FFieldKind)) ++N;
  return N;
}

}  // namespace

void TVelaTable::FieldInserted(int Index) {
  FRecentText.clear();
  if (FSortField >= Index) ++FSortField;
  TVelaFieldSchemas* L = FSchema->Fields();
  int Slot = TVelaFieldSchemas::HoldsValue(L->Item(Index)->FFieldKind) ? SlotBefore(L, Index) : -1;
  for (auto& R : FRecords) R->InsertCell(Index, Slot);
  for (TVelaRecord* R : FOutside) R->InsertCell(Index, Slot);
  if (TVelaModel* M = Model()) M->CellsMoved(this, TVelaModel::TCellEdit::Inserted, Index, Slot);
  FIndexFiles->DropAll();
}

void TVelaTable::FieldErased(int Index, bool Held) {
  FRecentText.clear();
  if (FSortField == Index)
    FSortField = -2;
  else if (FSortField > Index)
    --FSortField;
  int Slot = Held ? SlotBefore(FSchema->Fields(), Index) : -1;
  for (auto& R : FRecords) R->EraseCell(Index, Slot);
  for (TVelaRecord* R : FOutside) R->EraseCell(Index, Slot);
  if (TVelaModel* M = Model()) M->CellsMoved(this, TVelaModel::TCellEdit::Erased, Index, Slot);
  FIndexFiles->DropAll();
}

void TVelaTable::FieldHoldsValue(int Index, bool Holds) {
  FRecentText.clear();
  int Slot = SlotBefore(FSchema->Fields(), Index);
  // A record made before the table had a field without a value keeps a
  // cell at every field index: the value goes from there as it goes with
  // the cell of a record by slot, and the log no longer takes it back
  // either (CellsMoved), so it must not come back should the field hold
  // values again.
  auto Change = [&](TVelaRecord* R) {
    R->SlotChanged(Slot, Holds);
    if (!Holds && !R->BySlot() && size_t(Index) < R->CellCount() && !CellIsNull(R->Cell(Index)))
      R->SetCellRaw(Index, TVelaCell());
  };
  for (auto& R : FRecords) Change(R.get());
  for (TVelaRecord* R : FOutside) Change(R);
  if (TVelaModel* M = Model())
    M->CellsMoved(this, Holds ? TVelaModel::TCellEdit::Holds : TVelaModel::TCellEdit::Dropped, Index, Slot);
  FIndexFiles->DropAll();
}

void TVelaTable::FieldRetyped(int Index, bool OrderKept) {
  FRecentText.clear();
  // Text does not sort as the numbers it came from did.
  if (FSortField == Index && !OrderKept) FSortField = -2;
  FIndexFiles->DropAll();
  VelaDataChanged();
}

bool CellFitsType(TVelaDataType DataType, const TVelaCell& Cell) {
  switch (StorageOf(DataType)) {
    case TVelaStorage::Int: {
      if (Cell.index() != 1) return false;
      const int64_t V = Cell.Int();
      if (DataType == dtBoolean) return V == 0 || V == 1;
      TVelaCell Probe;
      return CellFromInt64(DataType, V, Probe);
    }
    case TVelaStorage::Float: return Cell.index() == 2 && std::isfinite(Cell.Float());
    case TVelaStorage::Text: {
      if (Cell.index() != 3) return false;
      TVelaTextRoom Room;
      return !TextCellFault(DataType, Cell.Text(Room));
    }
    default: return false;
  }
}

bool VelaRetypeCell(TVelaDataType From, const TVelaCell& Cell, TVelaDataType To, TVelaCell& Out) {
  const bool ToText = StorageOf(To) == TVelaStorage::Text;
  switch (Cell.index()) {
    case 0: Out = TVelaCell(); return true;
    case 1:
      if (ToText) return CellFromString(To, CellToString(From, Cell), Out);
      return From == dtBoolean ? CellFromBool(To, Cell.Int() != 0, Out) : CellFromInt64(To, Cell.Int(), Out);
    case 2:
      if (ToText) return CellFromString(To, CellToString(From, Cell), Out);
      return CellFromFloat(To, Cell.Float(), Out);
    default: {
      TVelaTextRoom Room;
      const std::string_view Text = Cell.Text(Room);
      if (!ToText) return CellFromString(To, Text, Out);
      if (TextCellFault(To, Text)) return false;
      Out = Cell;
      return true;
    }
  }
}

bool VelaSettleCell(TVelaDataType DataType, TVelaCell& Cell) {
  if (CellIsNull(Cell) || CellFitsType(DataType, Cell)) return true;
  TVelaCell Out;
  if (!VelaRetypeCell(OwnCellType(Cell), Cell, DataType, Out)) return false;
  Cell = std::move(Out);
  return true;
}

void VelaRetypeField(TVelaTableSchema* Schema, int Index, TVelaDataType From, TVelaDataType To) {
  std::vector<TVelaTable*> Tables;
  Schema->ForEachTable([&](TVelaTable* T) { Tables.push_back(T); });
  // The records of the tables, those out of them that may come in again
  // (new, deleted or cleared and held), and the values a rollback would put
  // back: every one converts, or nothing changes. A value left of the old
  // type would have to be refused where it comes in, or be written to a
  // model file that its reader refuses.
  struct TNew {
    TVelaRecord* Rec;
    TVelaCell* Logged;
    TVelaCell Cell;
  };
  std::vector<TNew> New;
  auto Convert = [&](const TVelaCell& C, TVelaRecord* Rec, TVelaCell* Logged) {
    if (CellIsNull(C)) return;
    TVelaCell Out;
    // A record out of its table since an earlier retype may still hold a
    // cell of another kind: read by its own kind, as it would come in.
    const TVelaDataType Own = CellFitsType(From, C) ? From : OwnCellType(C);
    if (!VelaRetypeCell(Own, C, To, Out))
      throw EVelaException(Format("字段[%s]的值[%s]不能转换为新的数据类型",
                                  Schema->Fields()->Item(Index)->FFieldName.c_str(), CellToString(Own, C).c_str()),
                           -1);
    New.push_back({Rec, Logged, std::move(Out)});
  };
  for (TVelaTable* T : Tables) {
    for (const Ref<TVelaRecord>& R : T->Records()) Convert(R->Cell(Index), R.get(), nullptr);
    for (TVelaRecord* R : T->Outside()) Convert(R->Cell(Index), R, nullptr);
    if (TVelaModel* M = T->Model()) M->ForEachLoggedWrite(T, Index, [&](TVelaCell& C) { Convert(C, nullptr, &C); });
  }
  for (TNew& N : New)
    if (N.Logged)
      *N.Logged = std::move(N.Cell);
    else
      N.Rec->SetCellRaw(Index, std::move(N.Cell));
  const bool OrderKept = (StorageOf(From) == TVelaStorage::Text) == (StorageOf(To) == TVelaStorage::Text);
  for (TVelaTable* T : Tables) T->FieldRetyped(Index, OrderKept);
  Schema->FRetyped = true;
}

void VelaCheckKeyValues(TVelaTableSchema* Schema, int Index) {
  TVelaFieldSchema* F = Schema->Fields()->Item(Index);
  Schema->ForEachTable([&](TVelaTable* T) {
    for (const Ref<TVelaRecord>& R : T->Records()) {
      const TVelaCell& C = R->Cell(Index);
      if (CellIsNull(C))
        throw EVelaException(Format("字段[%s]有空值，不能作为主键", F->FFieldName.c_str()), -1);
      if (CellToInt64(F->FDataType, C) != R->FID)
        throw EVelaException(Format("字段[%s]的值[%s]不是记录的ID %lld，不能作为主键", F->FFieldName.c_str(),
                                    CellToString(F->FDataType, C).c_str(), static_cast<long long>(R->FID)),
                             -1);
    }
  });
}

// The table's data block: "VTB1", the field layout (count, then kind and
// data type of each field) so that a block meets only a table of the same
// shape, the record count, then per record its ID and each stored value
// (tag 0 Null, 1 integer, 2 float, 3 bytes with their length); a nested
// field holds its table's own block. Little-endian. The block carries its
// own lengths, so blocks can follow each other; a damaged one raises
// EVelaException and leaves the table as it was.
namespace {

// Values go through a buffer of their own: a call on the stream per value
// cost more than the values.
class TBlockWriter {
public:
  explicit TBlockWriter(TStream& S) : FS(S), FBuf(new char[BufSize]) {}
  void Bytes(const void* P, size_t N) {
    if (N <= BufSize - FLen) {
      std::memcpy(FBuf.get() + FLen, P, N);
      FLen += N;
      return;
    }
    Flush();
    if (N >= BufSize) {
      FS.WriteBuffer(P, int64_t(N));
    } else {
      std::memcpy(FBuf.get(), P, N);
      FLen = N;
    }
  }
  void U8(uint8_t V) { Bytes(&V, 1); }
  void I32(int32_t V) { Bytes(&V, 4); }
  void I64(int64_t V) { Bytes(&V, 8); }
  void F64(double V) { Bytes(&V, 8); }
  // The caller's last step: what is still buffered goes to the stream.
  void Flush() {
    if (FLen) FS.WriteBuffer(FBuf.get(), int64_t(FLen));
    FLen = 0;
  }

private:
  static constexpr size_t BufSize = 64 * 1024;
  TStream& FS;
  size_t FLen = 0;
  std::unique_ptr<char[]> FBuf;
};

// Reads ahead in pieces; Finish puts the stream right behind the block, as
// if it had been read value by value.
class TBlockReader {
public:
  explicit TBlockReader(TStream& S) : FS(S), FStart(S.GetPosition()), FSize(S.GetSize()) {}
  [[noreturn]] void Fail(const char* What) {
    throw EVelaException(Format("数据表数据块损坏：%s（位置 %lld）", What, static_cast<long long>(Position())), -1);
  }
  void Finish() { FS.SetPosition(Position()); }
  int64_t Left() { return FSize - Position(); }
  // N bytes in place, valid until the next read; nil when N is larger than
  // a piece (then Bytes reads them).
  const char* View(size_t N) {
    if (int64_t(N) > Left()) Fail("数据不完整");
    if (N > BufSize) return nullptr;
    if (FBuf.size() - FAt < N) Fill();
    const char* P = FBuf.data() + FAt;
    FAt += N;
    return P;
  }
  void Bytes(void* P, size_t N) {
    if (const char* V = View(N)) {
      if (N) std::memcpy(P, V, N);
      return;
    }
    // Larger than a piece: what is buffered, then straight from the stream.
    size_t Have = FBuf.size() - FAt;
    std::memcpy(P, FBuf.data() + FAt, Have);
    FDone += int64_t(FBuf.size());
    FBuf.clear();
    FAt = 0;
    FS.SetPosition(FStart + FDone);
    int64_t Rest = int64_t(N - Have);
    if (FS.Read(static_cast<char*>(P) + Have, Rest) != Rest) Fail("数据不完整");
    FDone += Rest;
  }
  uint8_t U8() {
    uint8_t V;
    Bytes(&V, 1);
    return V;
  }
  int32_t I32() {
    int32_t V;
    Bytes(&V, 4);
    return V;
  }
  int64_t I64() {
    int64_t V;
    Bytes(&V, 8);
    return V;
  }
  double F64() {
    double V;
    Bytes(&V, 8);
    return V;
  }
  // A count of items that take at least MinSize bytes each.
  int32_t Count(int64_t MinSize) {
    int32_t N = I32();
    if (N < 0 || int64_t(N) * MinSize > Left()) Fail("数目超出数据块");
    return N;
  }

private:
  static constexpr size_t BufSize = 64 * 1024;
  int64_t Position() const { return FStart + FDone + int64_t(FAt); }
  // Keeps the unread bytes and reads the next piece behind them.
  void Fill() {
    FDone += int64_t(FAt);
    FBuf.erase(0, FAt);
    FAt = 0;
    size_t Have = FBuf.size();
    int64_t Want = std::min<int64_t>(int64_t(BufSize), FSize - (FStart + FDone + int64_t(Have)));
    FS.SetPosition(FStart + FDone + int64_t(Have));
    FBuf.resize(Have + size_t(Want));
    if (FS.Read(FBuf.data() + Have, Want) != Want) Fail("数据不完整");
  }
  TStream& FS;
  int64_t FStart, FSize;
  int64_t FDone = 0;  // bytes before FBuf
  std::string FBuf;
  size_t FAt = 0;  // read so far in FBuf
};

const char BlockMagic[4] = {'V', 'T', 'B', '1'};

// The fields a block holds per record, once per block: a record walks
// these, not every calculated field.
std::vector<int> BlockFields(TVelaFieldSchemas* L) {
  std::vector<int> R;
  for (int I = 0; I < L->Count(); ++I)
    if (L->Item(I)->FFieldKind != fkCalc) R.push_back(I);
  return R;
}

// A large table's records are out of the cache and far apart: a pass over
// them asks for a later one's first lines (its fields, in most tables, with
// their cells) while record K is at hand. Inlined: as a call (the compiler
// left it one), the save took a quarter longer.
inline __attribute__((always_inline)) void AskAhead(const std::vector<Ref<TVelaRecord>>& Records, size_t K) {
  if (K + 8 >= Records.size()) return;
  const char* Ahead = reinterpret_cast<const char*>(Records[K + 8].get());
  for (int Line = 0; Line < 4; ++Line) __builtin_prefetch(Ahead + Line * 64);
}

void SaveBlock(TBlockWriter& W, TVelaTable* T, int Depth) {
  if (Depth > 32) throw EVelaException("嵌套表层数过多", -1);
  TVelaFieldSchemas* L = T->Schema()->Fields();
  W.Bytes(BlockMagic, 4);
  W.I32(L->Count());
  for (int I = 0; I < L->Count(); ++I) {
    W.U8(L->Item(I)->FFieldKind);
    W.U8(L->Item(I)->FDataType);
  }
  W.I32(T->GetRecordCount());
  const std::vector<int> Fields = BlockFields(L);
  const auto& Records = T->Records();
  for (size_t K = 0; K < Records.size(); ++K) {
    AskAhead(Records, K);
    TVelaRecord* R = Records[K].get();
    W.I64(R->FID);
    for (int I : Fields) {
      TVelaFieldSchema* F = L->Item(I);
      if (F->FFieldKind == fkNestedTable) {
        SaveBlock(W, R->Nested(I), Depth + 1);
        continue;
      }
      const TVelaCell& C = R->Cell(I);
      W.U8(uint8_t(C.index()));
      if (C.index() == 1) W.I64(C.Int());
      else if (C.index() == 2) W.F64(C.Float());
      else if (C.index() == 3) {
        TVelaTextRoom Room;
        std::string_view S = C.Text(Room);
        if (S.size() > size_t(INT32_MAX)) throw EVelaException("文本过长", -1);
        W.I32(int32_t(S.size()));
        W.Bytes(S.data(), S.size());
      }
    }
  }
}

// The bytes SaveBlock writes for T, so that a memory stream can take the
// whole block without growing part-way (each growth moves what it holds
// and touches fresh memory).
int64_t BlockSize(TVelaTable* T, int Depth) {
  if (Depth > 32) throw EVelaException("嵌套表层数过多", -1);
  TVelaFieldSchemas* L = T->Schema()->Fields();
  int64_t N = 4 + 4 + 2 * int64_t(L->Count()) + 4;
  const std::vector<int> Fields = BlockFields(L);
  bool HasNested = false;
  for (int I : Fields) HasNested |= L->Item(I)->FFieldKind == fkNestedTable;
  const auto& Records = T->Records();
  for (size_t K = 0; K < Records.size(); ++K) {
    AskAhead(Records, K);
    TVelaRecord* R = Records[K].get();
    N += 8;
    for (int I : Fields) {
      if (HasNested && L->Item(I)->FFieldKind == fkNestedTable) {
        N += BlockSize(R->Nested(I), Depth + 1);
        continue;
      }
      const TVelaCell& C = R->Cell(I);
      N += C.index() == 0 ? 1 : C.index() == 3 ? 5 + int64_t(C.TextSize()) : 9;
    }
  }
  return N;
}

// Reads one block into fresh records of T (not yet in T), each set up as
// T's record of its number while it is at hand, for TVelaTable::TakeBlock;
// until then T does not hold them, and a failed read lets them go. IDsOut:
// the records' IDs in order.
std::vector<Ref<TVelaRecord>> LoadBlock(TBlockReader& Rd, TVelaTable* T, int Depth, std::vector<int64_t>& IDsOut) {
  if (Depth > 32) Rd.Fail("嵌套表层数过多");
  char Magic[4];
  Rd.Bytes(Magic, 4);
  if (std::memcmp(Magic, BlockMagic, 4) != 0) Rd.Fail("标记不符");
  TVelaFieldSchemas* L = T->Schema()->Fields();
  if (Rd.Count(2) != L->Count()) Rd.Fail("字段数与数据表不符");
  for (int I = 0; I < L->Count(); ++I) {
    uint8_t Kind = Rd.U8(), Type = Rd.U8();
    if (Kind != L->Item(I)->FFieldKind || Type != L->Item(I)->FDataType) Rd.Fail("字段与数据表不符");
  }
  int32_t N = Rd.Count(8);
  std::vector<Ref<TVelaRecord>> Recs;
  Recs.reserve(size_t(N));
  std::vector<int64_t> IDs;
  IDs.reserve(size_t(N));
  int PK = T->Schema()->PKIndex();
  const std::vector<int> Fields = BlockFields(L);
  for (int32_t K = 0; K < N; ++K) {
    Ref<TVelaRecord> R = T->BlankRecord();
    R->FID = Rd.I64();
    IDs.push_back(R->FID);
    for (int I : Fields) {
      TVelaFieldSchema* F = L->Item(I);
      if (F->FFieldKind == fkNestedTable) {
        TVelaTable* Nested = R->Nested(I);
        std::vector<int64_t> SubIDs;
        auto Sub = LoadBlock(Rd, Nested, Depth + 1, SubIDs);
        Nested->TakeBlock(std::move(Sub), SubIDs, true);
        continue;
      }
      const TVelaDataType Type = F->FFieldKind == fkExpr ? dtText : F->FDataType;
      TVelaStorage St = StorageOf(Type);
      // A value the field could not hold otherwise is refused here: it
      // would be cut down on its way into another model, or make the model
      // one that cannot be saved.
      switch (Rd.U8()) {
        case 0: break;
        case 1: {
          if (St != TVelaStorage::Int) Rd.Fail("值的类型与字段不符");
          const int64_t V = Rd.I64();
          TVelaCell C;
          if ((Type == dtBoolean && V != 0 && V != 1) || !CellFromInt64(Type, V, C))
            Rd.Fail(Format("字段[%s]的值 %lld 超出范围", F->FFieldName.c_str(), static_cast<long long>(V)).c_str());
          R->SetCellRaw(I, std::move(C));
          break;
        }
        case 2: {
          if (St != TVelaStorage::Float) Rd.Fail("值的类型与字段不符");
          const double V = Rd.F64();
          if (!std::isfinite(V)) Rd.Fail(Format("字段[%s]的值不是有限的数", F->FFieldName.c_str()).c_str());
          R->SetCellRaw(I, TVelaCell(V));
          break;
        }
        case 3: {
          if (St != TVelaStorage::Text) Rd.Fail("值的类型与字段不符");
          int32_t Len = Rd.Count(1);
          std::string Big;
          std::string_view Text;
          if (const char* P = Rd.View(size_t(Len))) {
            Text = std::string_view(P, size_t(Len));
          } else {
            Big.assign(size_t(Len), '\0');
            Rd.Bytes(Big.data(), Big.size());
            Text = Big;
          }
          if (const char* Fault = TextCellFault(Type, Text))
            Rd.Fail(Format("字段[%s]的文本%s", F->FFieldName.c_str(), Fault).c_str());
          R->SetCellRaw(I, TVelaCell(Text));
          break;
        }
        default: Rd.Fail("值的标记无效");
      }
    }
    if (PK >= 0 && (CellIsNull(R->Cell(PK)) || CellToInt64(dtInt64, R->Cell(PK)) != R->FID)) Rd.Fail("主键与 ID 不符");
    R->HoldTable(false);
    R->FInTable = true;
    R->FRecNo = K;
    Recs.push_back(std::move(R));
  }
  IDsOut = IDs;
  std::sort(IDs.begin(), IDs.end());
  if (std::adjacent_find(IDs.begin(), IDs.end()) != IDs.end()) Rd.Fail("ID 重复");
  return Recs;
}

}  // namespace

void TVelaTable::SaveToStream(TStream& Stream, bool, bool) {
  if (auto* M = dynamic_cast<TMemoryStream*>(&Stream)) M->Reserve(M->GetPosition() + BlockSize(this, 0));
  TBlockWriter W(Stream);
  SaveBlock(W, this, 0);
  W.Flush();
}

void TVelaTable::LoadFromStream(TStream& Stream, bool) {
  TBlockReader Rd(Stream);
  std::vector<int64_t> IDs;
  auto Recs = LoadBlock(Rd, this, 0, IDs);
  Rd.Finish();
  // Only a whole block replaces the table's records.
  TakeBlock(std::move(Recs), IDs, false);
}

std::string TVelaTable::GetAsString(const std::string& FieldName) {
  if (FRecords.empty()) {
    if (FSchema->Fields()->IndexOf(FieldName) < 0)
      throw EVelaException(Format("数据表[%s]没有字段[%s]", GetFullName().c_str(), FieldName.c_str()), -1);
    return std::string();
  }
  return FRecords.front()->GetAsString(FieldName);
}

// ---------------------------------------------------------------------------

Ref<IVelaTable> TVelaTables::New(TVelaTableKind Kind) {
  if (Kind > tkTempTable) throw EVelaException(Format("数据表类型 %d 无效", int(Kind)), -1);
  return Ref<IVelaTable>(MakeRef<TVelaTable>(Kind, nullptr).get());
}

void TVelaTables::Add(const Ref<IVelaTable>& Table) {
  auto* T = dynamic_cast<TVelaTable*>(Table.get());
  if (!T) throw EVelaException("数据表为空", -1);
  if (T->FDatabase || T->FOwnerRecord || T->GetTableKind() == tkNestedTable)
    throw EVelaException(Format("数据表[%s]已属于其他数据库", T->GetFullName().c_str()), -1);
  T->FDatabase = FOwner;
  FItems.push_back(Ref<TVelaTable>(T));
  VelaSchemaChanged();
  // An expression naming the table finds it now.
  if (FOwner && FOwner->FModel) FOwner->FModel->DesignChanged();
}

Ref<IVelaTable> TVelaTables::GetItems(int Index) {
  if (Index < 0 || Index >= GetCount()) RaiseVelaIndexError();
  return Ref<IVelaTable>(FItems[size_t(Index)].get());
}

void TVelaTables::Clear() {
  TVelaModel* M = FOwner ? FOwner->FModel : nullptr;
  const uint64_t Before = M ? M->DesignVersion() : 0;
  for (auto& T : FItems) T->FDatabase = nullptr;
  // The model's kept parses hold the tables they were made for and those
  // they name: the tables go with their database, not with the model.
  if (M) VelaDropCalcCache(M->CalcCache());
  FItems.clear();
  VelaSchemaChanged();
  if (M) M->DesignChangedFrom(Before);
}

TVelaTable* TVelaTables::FindTable(const std::string& FullName) {
  for (auto& T : FItems)
    if (T->Schema()->FullNameIs(FullName)) return T.get();
  return nullptr;
}

Ref<IVelaTable> TVelaTables::Find(const std::string& TableName) { return Ref<IVelaTable>(FindTable(TableName)); }

void TVelaTables::Detach() { Clear(); }
