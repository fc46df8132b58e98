#include "VelaModel.h"
#include "VelaSubModel.h"

#include <algorithm>
#include <atomic>

#include "SysUtils.h"
#include "VelaEngineRoot.h"
#include "VelaException.h"
#include "VelaFirstError.h"
#include "VelaRecordBinder.h"
#include "VelaSQL.h"

TVelaDatabase::TVelaDatabase()
    : FTables(MakeRef<TVelaTables>(this)), FExtPropDefs(MakeRef<TVelaExtPropDefs>()),
      FConstDefs(MakeRef<TVelaConstDefs>()), FScripts(MakeRef<TVelaScripts>()) {}

TVelaDatabase::~TVelaDatabase() { FTables->Detach(); }

// Expressions find tables by "Database.Table": what they read may change.
void TVelaDatabase::SetName(const std::string& Value) {
  FName = Value;
  VelaSchemaChanged();
  if (FModel) FModel->DesignChanged();
}

Ref<IVelaModel> TVelaDatabase::GetModel() { return Ref<IVelaModel>(FModel); }

Ref<IVelaTable> TVelaDatabase::FindTable(const std::string& TableName) {
  return Ref<IVelaTable>(FTables->FindTable(TableName));
}

Ref<IVelaTable> TVelaDatabase::TableByName(const std::string& TableName) {
  TVelaTable* T = FTables->FindTable(TableName);
  if (!T) throw EVelaException(Format("数据表[%s]不存在", TableName.c_str()), -1);
  return Ref<IVelaTable>(T);
}

TVelaMode TVelaDatabase::GetMode() { return FModel ? FModel->GetMode() : FMode; }

// ---------------------------------------------------------------------------

namespace {
// Each model's design count starts at a base of its own, far from the
// others' and from a table's own count out of any model.
std::atomic<uint64_t> GVelaModels{0};
}  // namespace

TVelaModel::TVelaModel(bool LogCommand, const Ref<IKexEngine>& KexEngine)
    : FDesignVersion(++GVelaModels << 32), FLogCommand(LogCommand), FKexEngine(KexEngine),
      FExtPropDefs(MakeRef<TVelaExtPropDefs>()), FConstDefs(MakeRef<TVelaConstDefs>()) {
}

TVelaModel::~TVelaModel() {
  // First: the parses hold tables, and refer to the model.
  VelaDeleteCalcCache(FCalcCache);
  FCalcCache = nullptr;
  for (auto& D : FDatabases) D->FModel = nullptr;
}

TVelaTable* TVelaModel::FindTableImpl(const std::string& DatabaseName, const std::string& TableName) {
  for (auto& D : FDatabases) {
    if (!DatabaseName.empty() && !SameText(D->FName, DatabaseName)) continue;
    if (TVelaTable* T = D->Tables()->FindTable(TableName)) return T;
  }
  return nullptr;
}

TVelaTable* TVelaModel::FindQualified(const std::string& Name) {
  size_t Dot = Name.find('.');
  if (Dot != std::string::npos)
    if (TVelaTable* T = FindTableImpl(Name.substr(0, Dot), Name.substr(Dot + 1))) return T;
  return FindTableImpl("", Name);
}

Ref<IVelaTable> TVelaModel::FindTable(const std::string& DatabaseName, const std::string& TableName) {
  return Ref<IVelaTable>(FindTableImpl(DatabaseName, TableName));
}

Ref<IVelaTable> TVelaModel::TableByName(const std::string& TableName, const std::string& DatabaseName) {
  TVelaTable* T = FindTableImpl(DatabaseName, TableName);
  if (!T) throw EVelaException(Format("数据表[%s]不存在", TableName.c_str()), -1);
  return Ref<IVelaTable>(T);
}

Ref<IVelaDatabase> TVelaModel::GetDatabases(int Index) {
  if (Index < 0 || Index >= GetDatabaseCount()) RaiseVelaIndexError();
  return Ref<IVelaDatabase>(FDatabases[size_t(Index)].get());
}

Ref<IVelaDatabase> TVelaModel::Find(const std::string& DatabaseName) {
  for (auto& D : FDatabases)
    if (SameText(D->FName, DatabaseName)) return Ref<IVelaDatabase>(D.get());
  return nullptr;
}

Ref<IVelaDatabase> TVelaModel::New(const std::string& DatabaseName, const std::string&) {
  auto D = MakeRef<TVelaDatabase>();
  D->FName = DatabaseName;
  D->FMode = FMode;
  return Ref<IVelaDatabase>(D.get());
}

void TVelaModel::Add(const Ref<IVelaDatabase>& Database) {
  auto* D = dynamic_cast<TVelaDatabase*>(Database.get());
  if (!D) throw EVelaException("数据库为空", -1);
  if (D->FModel) throw EVelaException(Format("数据库[%s]已属于其他模型", D->FName.c_str()), -1);
  D->FModel = this;
  FDatabases.push_back(Ref<TVelaDatabase>(D));
  VelaSchemaChanged();
  DesignChanged();
}

void TVelaModel::Clear() {
  const uint64_t Before = DesignVersion();
  for (auto& D : FDatabases) D->FModel = nullptr;
  FDatabases.clear();
  VelaDropCalcCache(FCalcCache);
  VelaSchemaChanged();
  DesignChangedFrom(Before);
}

void TVelaModel::SetMode(TVelaMode Mode) {
  if (Mode > gmRuntime) throw EVelaException(Format("模型状态 %d 无效", int(Mode)), -1);
  FMode = Mode;
  for (auto& D : FDatabases) D->FMode = Mode;
  // Property tables hold their one record by the time the model runs.
  if (Mode == gmRuntime)
    ForEachTable([](TVelaTable* T) {
      if (T->GetTableKind() == tkPropTable && T->GetRecordCount() == 0) T->Append(T->NewRecord());
    });
}

Ref<IKexEngine> TVelaModel::GetKexEngine() {
  // A model created without an expression engine uses the default one.
  if (FKexEngine) return FKexEngine;
  return VelaDefaultKexEngine();
}

Ref<IVelaTable> TVelaModel::ExecuteSQL(const std::string& SQL, bool) { return VelaExecuteSQL(this, nullptr, SQL); }

Ref<IVelaModel> TVelaModel::CreateSubModel(const Ref<IVelaSubModelInfo>& Info, bool, bool, bool) {
  return CreateVelaSubModel(*this, Info);
}

void TVelaModel::SortTableSchemas(std::vector<Ref<IVelaTableSchema>>& Schemas) {
  // Repeatedly takes, in the given order, the first schema none of whose
  // masters is still waiting; a cycle keeps its given order.
  std::vector<Ref<IVelaTableSchema>> Waiting = Schemas, Sorted;
  while (!Waiting.empty()) {
    size_t Pick = 0;
    for (size_t I = 0; I < Waiting.size(); ++I) {
      auto Masters = Waiting[I]->GetMasterTableSchemas();
      bool Free = true;
      for (auto& M : Masters)
        if (M != Waiting[I] && std::find(Waiting.begin(), Waiting.end(), M) != Waiting.end()) Free = false;
      if (Free) {
        Pick = I;
        break;
      }
    }
    Sorted.push_back(Waiting[Pick]);
    Waiting.erase(Waiting.begin() + long(Pick));
  }
  Schemas = std::move(Sorted);
}

void TVelaModel::EndLockObservers() {
  if (FLockObservers == 0) return;
  if (--FLockObservers > 0) return;
  TVelaFirstError Error;
  ForEachTable([&](TVelaTable* T) { Error.Run([&] { T->LockEnded(); }); });
  Error.Raise();
}

void TVelaModel::EndTransaction() {
  if (FTransactions > 0 && --FTransactions == 0) FUndo.clear();
}

void TVelaModel::ForEachLoggedWrite(TVelaTable* T, int Index, const std::function<void(TVelaCell&)>& Fn) {
  for (TUndo& U : FUndo)
    if (U.Kind == TUndo::Update && U.Table.get() == T && U.A == Index) Fn(U.Old);
}

bool TVelaModel::MayBringBack(TVelaTable* T, int64_t ID) const {
  const int PK = T->Schema()->PKIndex();
  for (const TUndo& U : FUndo) {
    if (U.Table.get() != T) continue;
    switch (U.Kind) {
      case TUndo::Delete:
        if (U.Rec->FID == ID) return true;
        break;
      case TUndo::Clear:
        for (const auto& R : U.Records)
          if (R->FID == ID) return true;
        break;
      case TUndo::Update:
        if (U.A == PK && !CellIsNull(U.Old) &&
            CellToInt64(T->Schema()->Fields()->Item(PK)->FDataType, U.Old) == ID)
          return true;
        break;
      default: break;
    }
  }
  return false;
}

void TVelaModel::CellsMoved(TVelaTable* T, TCellEdit Edit, int Index, int) {
  // A write to a field that went, or whose cell went, has nothing left to
  // take back.
  std::erase_if(FUndo, [&](TUndo& U) {
    if (U.Table.get() != T || U.Kind != TUndo::Update) return false;
    switch (Edit) {
      case TCellEdit::Inserted: U.A += U.A >= Index; return false;
      case TCellEdit::Erased:
        if (U.A == Index) return true;
        U.A -= U.A > Index;
        return false;
      case TCellEdit::Holds: return false;
      case TCellEdit::Dropped: return U.A == Index;
    }
    return false;
  });
}

// Takes back every change since the outermost BeginTransaction, newest
// first, and ends the transaction. Observers hear one rebuild per table.
// Whatever raises on the way (a field handler as a value goes back, an
// observer, a change that cannot be taken back) stops no other change
// being taken back: the first error is raised once the log is done.
void TVelaModel::Rollback() {
  if (FUndoing) return;
  FUndoing = true;
  BeginLockObservers();
  TVelaFirstError Error;
  while (!FUndo.empty()) {
    TUndo U = std::move(FUndo.back());
    FUndo.pop_back();
    TVelaTable* T = U.Table.get();
    TVelaRecord* R = U.Rec.get();
    switch (U.Kind) {
      case TUndo::Insert:
        if (R->FInTable && R->Table() == T) Error.Run([&] { T->RemoveAt(size_t(R->FRecNo)); });
        break;
      case TUndo::Delete:
        if (!R->FInTable) Error.Run([&] { T->InsertAt(std::min(U.A, T->GetRecordCount()), R); });
        break;
      case TUndo::Move: Error.Run([&] { T->Move(U.B, U.A); }); break;
      case TUndo::Update:
        // A value logged before its field was retyped goes back as a
        // value of the field's type now (the retype converted it, or was
        // refused); the write checks it as every write does.
        Error.Run([&] { R->WriteCell(U.A, std::move(U.Old), nullptr); });
        break;
      case TUndo::Clear:
        for (size_t I = 0; I < U.Records.size(); ++I)
          if (!U.Records[I]->FInTable)
            Error.Run([&] { T->InsertAt(std::min(int(I), T->GetRecordCount()), U.Records[I].get()); });
        break;
      case TUndo::Order:
        Error.Run([&] {
          TVelaTextRoom Room;
          const std::string Text(U.Old.index() == 3 ? U.Old.Text(Room) : std::string_view());
          T->RestoreOrder(U.Records, U.A, U.B != 0, Text, U.Stamp, U.TextKey);
        });
        break;
    }
  }
  FTransactions = 0;
  FUndoing = false;
  Error.Run([&] { EndLockObservers(); });
  Error.Raise();
}

namespace {
// The constants of a schema and of the nested ones below it: a nested
// table's fields read its schema's, and the records owning it read those.
uint64_t ConstEdits(TVelaTableSchema* S) {
  uint64_t N = S->Consts()->Edits();
  TVelaFieldSchemas* L = S->Fields();
  for (int I = 0; I < L->Count(); ++I)
    if (TVelaTableSchema* Nested = L->Item(I)->FNestedSchema.get()) N += ConstEdits(Nested);
  return N;
}
}  // namespace

uint64_t TVelaModel::DesignVersion() const {
  uint64_t N = FDesignVersion + FConstDefs->Edits();
  for (const auto& D : FDatabases) {
    N += D->Consts()->Edits();
    for (const auto& T : D->Tables()->Items()) N += ConstEdits(T->Schema());
  }
  return N;
}

void TVelaModel::DesignChangedFrom(uint64_t Before) {
  const uint64_t Now = DesignVersion();
  FDesignVersion += (Now <= Before ? Before - Now : 0) + 1;
}

// Every table's listeners hear each bracket, whatever one of them raised.
void TVelaModel::BeginUpdate() {
  if (FUpdates++ != 0) return;
  TVelaFirstError Error;
  ForEachTable([&](TVelaTable* T) { Error.Run([&] { T->UpdateBracket(true); }); });
  Error.Raise();
}

void TVelaModel::EndUpdate() {
  if (FUpdates == 0) return;
  if (--FUpdates == 0) {
    TVelaFirstError Error;
    ForEachTable([&](TVelaTable* T) { Error.Run([&] { T->UpdateBracket(false); }); });
    Error.Run([&] { VelaExprUpdateEnded(this); });
    Error.Raise();
  }
}

void TVelaModel::EndPauseCommand() {
  if (FPauseCommands > 0) --FPauseCommands;
}

void TVelaModel::BatchRemoveRecord(const Ref<IVelaRecordList>& RecordList) {
  if (!RecordList) return;
  // Every listed record goes, whatever a listener answers to one of them.
  TVelaFirstError Error;
  Error.Run([&] { BeginUpdate(); });
  for (int I = 0; I < RecordList->GetCount(); ++I) {
    auto* R = dynamic_cast<TVelaRecord*>(RecordList->GetRecords(I).get());
    if (R && R->FInTable && R->Table()) Error.Run([&] { R->Table()->Delete(R->FRecNo); });
  }
  Error.Run([&] { EndUpdate(); });
  Error.Raise();
}
