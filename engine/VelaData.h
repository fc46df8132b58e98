// Models, databases, tables, records, fields and index files of the engine.
//
// Ownership runs downwards (model -> databases -> tables -> records -> field
// objects and nested tables); every back reference is a raw pointer that the
// owner clears when it goes. A record that is not in its table (new, or
// deleted) holds its table instead, so that it can still name it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "VelaIntf.h"
#include "VelaSchemas.h"
#include "VelaValues.h"

#include "KexIntf.h"

class TVelaModel;
class TVelaDatabase;
class TVelaTable;
class TVelaRecord;
class TVelaField;
class TVelaIndexFiles;

// ---------------------------------------------------------------------------

class TVelaRecordListImpl : public TInterfacedObject, public IVelaRecordList {
public:
  int Add(const Ref<IVelaRecord>& Rec) override;
  int Insert(int Index, const Ref<IVelaRecord>& Rec) override;
  void Delete(int Index) override;
  void Remove(const Ref<IVelaRecord>& Rec) override;
  void Move(int FromIndex, int ToIndex) override;
  void Clear() override { FItems.clear(); }
  int IndexOf(const Ref<IVelaRecord>& Rec) override;
  std::vector<Ref<IVelaRecord>> GetRecordArray() override { return FItems; }
  int GetCount() override { return int(FItems.size()); }
  Ref<IVelaRecord> GetRecords(int Index) override;

private:
  std::vector<Ref<IVelaRecord>> FItems;
};

// ---------------------------------------------------------------------------

class TVelaField : public TInterfacedObject, public IVelaField {
public:
  TVelaField(TVelaRecord* Record, int Index) : FRecord(Record), FIndex(Index) {}
  std::string GetFieldName() override;
  Ref<IVelaFieldSchema> GetFieldSchema() override;
  TVelaFieldKind GetFieldKind() override;
  TVelaDataType GetDataType() override;
  Ref<IVelaRecord> GetRecord() override;
  std::string GetAsString() override;
  void SetAsString(const std::string& Value) override;
  int GetAsInteger() override;
  void SetAsInteger(int Value) override;
  double GetAsFloat() override;
  void SetAsFloat(double Value) override;
  bool GetAsBoolean() override;
  void SetAsBoolean(bool Value) override;
  Variant GetAsVariant() override;
  void SetAsVariant(const Variant& Value) override;
  std::u16string GetAsWideString() override;
  void SetAsWideString(const std::u16string& Value) override;
  bool GetIsNull() override;
  void SetIsNull(bool Value) override;
  bool GetDataIsNull() override;
  void SetDataIsNull(bool Value) override;
  bool GetIsInvalid() override;
  bool GetExtStatus() override { return false; }
  bool GetReadonly() override;
  std::string GetExpression() override;
  void SetExpression(const std::string& Text) override;
  Ref<IVelaTable> GetAsTable() override;
  void SaveToStream(TStream& Stream) override;
  void LoadFromStream(TStream& Stream) override;
  void Assign(const Ref<IVelaField>& Source) override;
  std::vector<TVelaPickItem> GetPickList() override;

private:
  friend class TVelaRecord;
  TVelaRecord& Rec();
  TVelaRecord* FRecord;
  int FIndex;
};

// ---------------------------------------------------------------------------

class TVelaRecord : public TInterfacedObject, public IVelaRecord {
public:
  explicit TVelaRecord(TVelaTable* Table);
  ~TVelaRecord() override;

  int GetID() override { return int(FID); }
  int GetRecNo() override { return FInTable ? FRecNo : -1; }
  Ref<IVelaTable> GetTable() override;
  int GetTag() override { return FTag; }
  void SetTag(int Tag) override { FTag = Tag; }
  bool IsAlone() override { return !FInTable; }
  bool IsRoot(const std::string& ParentKeyFieldName) override;
  bool IsLeaf(const std::string& ParentKeyFieldName) override;
  int Level(const std::string& ParentKeyFieldName) override;
  Ref<IVelaRecord> GetMasterRecord(int ForeignKeyFieldIndex) override;
  int GetFieldCount() override;
  Ref<IVelaField> GetFields(int Index) override;
  Ref<IVelaField> FindField(const std::string& FieldName) override;
  Ref<IVelaField> GetFieldByName(const std::string& FieldName) override;
  std::string GetAsString(const std::string& FieldName) override;
  int GetAsInteger(const std::string& FieldName) override;
  double GetAsFloat(const std::string& FieldName) override;
  bool GetAsBoolean(const std::string& FieldName) override;
  void SetAsString(const std::string& FieldName, const std::string& Value) override;
  void SetAsInteger(const std::string& FieldName, int Value) override;
  void SetAsFloat(const std::string& FieldName, double Value) override;
  void SetAsBoolean(const std::string& FieldName, bool Value) override;
  bool GetIsNull(const std::string& FieldName) override;
  Variant GetValue(const std::string& FieldName) override;
  Variant GetValueOf(int Index) override;
  int GetAsIntegerOf(int Index) override;
  bool GetIsNullOf(int Index) override;
  Ref<IVelaTable> GetAsTable(const std::string& FieldName) override;
  void Assign(const Ref<IVelaRecord>& Source) override;
  Ref<IKexData> EvalExpr(const std::string& Expr) override;
  Ref<IVelaExprEvaluator> RegisterExpr(const std::string& Code) override;
  Ref<IVelaVarInfo> AnalyzeVarCode(const std::string& Code) override;

  // Engine side.
  TVelaTable* Table() const { return FTable; }
  TVelaTableSchema* Schema() const;
  int IndexOfField(const std::string& FieldName);  // raises for an unknown name
  const TVelaCell& Cell(int Index);
  // The one way a value gets into a field: checks, ID and index upkeep,
  // events. Field may be nil (no field object made yet).
  void WriteCell(int Index, TVelaCell&& Value, TVelaField* Field);
  void WriteConverted(int Index, bool Ok, TVelaCell&& Value, const std::string& Shown);
  TVelaField* FieldObject(int Index);
  TVelaTable* Nested(int Index);  // the nested table of an fkNestedTable field
  void SetCellRaw(int Index, TVelaCell&& Value) { FCells[size_t(Index)] = std::move(Value); }
  void InsertCell(int Index);
  void EraseCell(int Index);
  [[noreturn]] void RaiseFieldError(int Index, const std::string& Msg);

  std::vector<TVelaCell> FCells;
  int64_t FID = 0;
  int FRecNo = -1;
  int FTag = 0;
  bool FInTable = false;
  bool FDeleted = false;

private:
  friend class TVelaTable;
  TVelaTable* FTable;
  Ref<TVelaTable> FTableHold;
  std::vector<Ref<TVelaField>> FFields;
  std::vector<Ref<TVelaTable>> FNested;
};

// ---------------------------------------------------------------------------

class TVelaIndexFile : public TInterfacedObject, public IVelaIndexFile {
public:
  TVelaIndexFile(TVelaTable* Table, int FieldIndex);
  std::string GetFieldName() override;
  Ref<IVelaRecordList> GetRecords(const Variant& Key) override;
  Ref<IVelaRecord> Find(const Variant& Key) override;

  struct TCellHash {
    size_t operator()(const TVelaCell& C) const;
  };
  void Add(TVelaRecord* Rec);
  void Remove(TVelaRecord* Rec, const TVelaCell& Key);
  void Reset() {
    FMap.clear();
    FBuilt = false;
  }
  bool Built() const { return FBuilt; }
  int FieldIndex() const { return FFieldIndex; }
  void Detach() { FTable = nullptr; }

private:
  void Build();
  // Records under Key in table order; empty when Key is no value of the field.
  std::vector<TVelaRecord*> Lookup(const Variant& Key);
  TVelaTable* FTable;
  int FFieldIndex;
  bool FBuilt = false;
  std::unordered_map<TVelaCell, std::vector<TVelaRecord*>, TCellHash> FMap;
};

class TVelaIndexFiles : public TInterfacedObject, public IVelaIndexFiles {
public:
  explicit TVelaIndexFiles(TVelaTable* Table) : FTable(Table) {}
  int GetCount() override;
  Ref<IVelaIndexFile> GetItems(int Index) override;
  int IndexOf(const std::string& FieldName) override;
  Ref<IVelaIndexFile> Find(const std::string& FieldName) override;

  // Indexes whose field is a primary key, a foreign key or flagged.
  void EnsureDeclared();
  TVelaIndexFile* ForField(int FieldIndex) const;
  void RecordAdded(TVelaRecord* Rec);
  void RecordRemoved(TVelaRecord* Rec);
  void ValueChanged(TVelaRecord* Rec, int FieldIndex, const TVelaCell& Old);
  void ResetAll();
  // Field schemas changed: positions are no longer valid.
  void DropAll();
  void Detach();

private:
  TVelaTable* FTable;
  std::vector<Ref<TVelaIndexFile>> FItems;
  unsigned FDeclaredFor = ~0u;
};

// ---------------------------------------------------------------------------

// The observers of a table or view. Notifications go to a copy, so that an
// observer may attach or detach others while it is told.
class TVelaObserverList {
public:
  void Attach(const Ref<IVelaViewObserver>& O) {
    if (O && !Exist(O)) FItems.push_back(O);
  }
  void Detach(const Ref<IVelaViewObserver>& O);
  bool Exist(const Ref<IVelaViewObserver>& O) const;
  bool Empty() const { return FItems.empty(); }
  std::vector<Ref<IVelaViewObserver>> Snapshot() const { return FItems; }

private:
  std::vector<Ref<IVelaViewObserver>> FItems;
};

// On records ordered by field Field (-1: by Tag): the position of the first
// whose key equals Value, -1 when none.
int SeekSorted(const std::vector<Ref<TVelaRecord>>& Records, TVelaTableSchema* Schema, int Field, const Variant& Value);

// ---------------------------------------------------------------------------
// Views: the records of a table that pass the view's record test, live
// (following the table) or static (a snapshot that only drops records
// deleted from the table). A view keeps its table alive; the table knows its
// views without holding them.

class TVelaView : public TInterfacedObject, public IVelaView {
public:
  TVelaView(TVelaTable* Table, bool Live, TVelaRecordEvent Event);
  ~TVelaView() override;

  Ref<IVelaTable> GetTable() override;
  int GetRecordCount() override;
  Ref<IVelaRecord> GetRecords(int Index) override;
  int IndexOf(const Ref<IVelaRecord>& Record) override;
  void Insert(int Index, const Ref<IVelaRecord>& Record) override;
  std::string GetFilter() override { return FFilter; }
  void SetFilter(const std::string& Filter) override;
  void Sort(const std::string& FieldExpr) override;
  int Seek(const Variant& Value, TVelaSeekOption Option) override;
  Ref<IVelaView> CreateStaticView(const std::string& Filter) override;
  void Refresh() override;
  // The view's filter (an expression over the table's records): a live view
  // refills, a static one keeps those of its records that pass.
  void ApplyFilter(const std::string& Filter);
  void AttachObserver(const Ref<IVelaViewObserver>& Observer) override;
  void DetachObserver(const Ref<IVelaViewObserver>& Observer) override;
  bool ObserverExist(const Ref<IVelaViewObserver>& Observer) override;

  // What the table tells its views after a change. Announce is false while
  // the model loads or holds observers back: the view then only catches up.
  void Inserted(TVelaRecord* R);
  void Deleted(TVelaRecord* R);
  void Moved(TVelaRecord* R);
  void Updated(TVelaRecord* R, TVelaField* F);
  void Rebuilt();
  void Begin();
  void End();
  // Catches up silently after changes that were not announced.
  void Sync();
  bool FDirty = false;
  bool FNeedRebuild = false;
  // The records in view order, for a static copy.
  void Assign(const std::vector<Ref<TVelaRecord>>& Records) { FRecords = Records; }

private:
  bool Accepts(TVelaRecord* R) const { return (!FFilterTest || FFilterTest(R)) && (!FEvent || FEvent(R)); }
  size_t PositionFor(TVelaRecord* R) const;
  int Find(TVelaRecord* R) const;
  void Fill();
  void Order();
  Ref<TVelaTable> FTable;
  bool FLive;
  TVelaRecordEvent FEvent;
  std::string FFilter;
  TVelaRecordEvent FFilterTest;
  std::vector<Ref<TVelaRecord>> FRecords;
  TVelaObserverList FObservers;
  int FSortField = -2;  // -2 table order, -1 by Tag
};

class TVelaTable : public TInterfacedObject, public IVelaTable, public IVelaTableStream, public IVelaPropTable {
public:
  TVelaTable(TVelaTableKind Kind, Ref<TVelaTableSchema> Schema);
  ~TVelaTable() override;

  // IVelaView
  Ref<IVelaTable> GetTable() override { return Ref<IVelaTable>(this); }
  int GetRecordCount() override { return int(FRecords.size()); }
  Ref<IVelaRecord> GetRecords(int Index) override;
  int IndexOf(const Ref<IVelaRecord>& Record) override;
  void Insert(int Index, const Ref<IVelaRecord>& Record) override;
  std::string GetFilter() override { return std::string(); }
  void SetFilter(const std::string& Filter) override;
  void Sort(const std::string& FieldExpr) override;
  int Seek(const Variant& Value, TVelaSeekOption Option) override;
  Ref<IVelaView> CreateStaticView(const std::string& Filter) override;
  void Refresh() override {}
  void AttachObserver(const Ref<IVelaViewObserver>& Observer) override;
  void DetachObserver(const Ref<IVelaViewObserver>& Observer) override;
  bool ObserverExist(const Ref<IVelaViewObserver>& Observer) override;

  // IVelaTable
  std::string GetName() override { return FSchema->FName; }
  void SetName(const std::string& Name) override { FSchema->FName = Name; }
  std::string GetFullName() override { return FSchema->GetFullName(); }
  Ref<IVelaModel> GetModel() override;
  Ref<IVelaDatabase> GetDatabase() override;
  TVelaTableKind GetTableKind() override { return FKind; }
  Ref<IVelaTableSchema> GetTableSchema() override { return FSchema; }
  TVelaMode GetMode() override;
  Ref<IKexEngine> GetKexEngine() override;
  Ref<IVelaRecord> NewRecord() override;
  Ref<IVelaRecord> NewRecord(const std::string& FieldNames, const std::vector<Variant>& Values) override;
  int Append(const Ref<IVelaRecord>& Record) override;
  void Move(int FromIndex, int ToIndex) override;
  void Delete(int Index) override;
  void Clear() override;
  Ref<IVelaRecord> FindByID(int ID) override;
  Ref<IVelaRecord> Locate(const std::string& FieldName, const Variant& Value) override;
  Ref<IVelaRecord> Locate(const std::string& FieldNames, const std::vector<Variant>& Values) override;
  Variant Lookup(const std::string& KeyField, const Variant& KeyValue, const std::string& ResultField) override;
  Ref<IVelaIndexFiles> GetIndexFiles() override;
  Ref<IVelaView> CreateView(const std::string& Filter, const TVelaRecordEvent& RecordEvent) override;
  Ref<IVelaRecordList> CreateRecordList(const std::string& Filter, const TVelaRecordEvent& RecordEvent) override;
  Ref<IVelaTable> ExecuteSQL(const std::string& SQL, bool Flag) override;
  Ref<IKexData> EvalExpr(const std::string& Expr) override;
  Ref<IVelaExprEvaluator> RegisterExpr(const std::string& Code) override;
  Ref<IVelaVarInfo> AnalyzeVarCode(const std::string& Code) override;
  bool InPauseEvents() override;
  Ref<IVelaField> GetOwnerField() override;

  // IVelaTableStream
  void SaveToStream(TStream& Stream, bool AFlag, bool AWide) override;
  void LoadFromStream(TStream& Stream, bool AFlag) override;
  // IVelaPropTable
  std::string GetAsString(const std::string& FieldName) override;

  // Engine side.
  TVelaTableSchema* Schema() const { return FSchema.get(); }
  TVelaModel* Model() const;
  TVelaDatabase* Database() const;
  const std::vector<Ref<TVelaRecord>>& Records() const { return FRecords; }
  TVelaRecord* RecordAt(int Index);
  TVelaRecord* ByID(int64_t ID) const;
  // A detached record of this table with every field Null and no ID yet.
  Ref<TVelaRecord> BlankRecord();
  // Appends a record that the caller filled (the model-file reader): the
  // ID comes from the primary key, the counter, or the table's own number.
  void AppendLoaded(const Ref<TVelaRecord>& Rec);
  void InsertAt(int Index, TVelaRecord* Rec);
  void IDChanging(TVelaRecord* Rec, int64_t NewID);
  void ValueChanged(TVelaRecord* Rec, int FieldIndex, const TVelaCell& Old, TVelaField* Field);
  void FieldInserted(int Index);
  void FieldErased(int Index);
  void Reserve(size_t Count) {
    FRecords.reserve(Count);
    FIDs.reserve(Count);
  }
  int64_t NextID() const { return FNextID; }
  void SetNextID(int64_t Value) { FNextID = Value; }
  // Observers and views hear of every change after it happened, unless the
  // model is loading (nothing is announced) or holds observers back (one
  // rebuild follows when the hold ends).
  enum TChange { chInsert, chDelete, chMove, chUpdate };
  void Changed(TChange Kind, TVelaRecord* Rec, int A, int B, TVelaField* Field);
  void AnnounceRebuild();
  void UpdateBracket(bool Begin);
  void LockEnded();
  bool Quiet() const;
  bool Listened() const { return !FObservers.Empty() || !FViews.empty(); }
  void AddView(TVelaView* V) { FViews.push_back(V); }
  void RemoveView(TVelaView* V);
  int SortField() const { return FSortField; }
  bool FNeedRebuild = false;

  TVelaMode FMode = gmDesign;  // when the table belongs to no model
  TVelaDatabase* FDatabase = nullptr;
  TVelaModel* FModel = nullptr;  // temporary tables
  Ref<TVelaModel> FTempModel;  // keeps a temporary table's model alive
  TVelaRecord* FOwnerRecord = nullptr;  // nested tables
  int FOwnerFieldIndex = -1;

  void RemoveAt(size_t Index);
  // Puts back an order the records had (undo of a sort).
  void RestoreOrder(const std::vector<Ref<TVelaRecord>>& Records);

private:
  void Renumber(size_t From);
  void TakeID(TVelaRecord* Rec);
  TVelaTableKind FKind;
  Ref<TVelaTableSchema> FSchema;
  std::vector<Ref<TVelaRecord>> FRecords;
  std::unordered_map<int64_t, TVelaRecord*> FIDs;
  int64_t FNextID;
  Ref<TVelaIndexFiles> FIndexFiles;
  TVelaObserverList FObservers;
  std::vector<TVelaView*> FViews;
  int FSortField = -2;  // -2 unsorted, -1 by Tag
};

class TVelaTables : public TInterfacedObject, public IVelaTables {
public:
  explicit TVelaTables(TVelaDatabase* Owner) : FOwner(Owner) {}
  Ref<IVelaTable> New(TVelaTableKind Kind) override;
  void Add(const Ref<IVelaTable>& Table) override;
  Ref<IVelaTable> GetItems(int Index) override;
  int GetCount() override { return int(FItems.size()); }
  void Clear() override;
  Ref<IVelaTable> Find(const std::string& TableName) override;

  TVelaTable* FindTable(const std::string& FullName);
  const std::vector<Ref<TVelaTable>>& Items() const { return FItems; }
  void Detach();

private:
  TVelaDatabase* FOwner;
  std::vector<Ref<TVelaTable>> FItems;
};

class TVelaDatabase : public TInterfacedObject, public IVelaDatabase {
public:
  TVelaDatabase();
  ~TVelaDatabase() override;
  std::string GetName() override { return FName; }
  void SetName(const std::string& Value) override { FName = Value; }
  Ref<IVelaModel> GetModel() override;
  Ref<IVelaTables> GetTables() override { return FTables; }
  Ref<IVelaTable> FindTable(const std::string& TableName) override;
  Ref<IVelaTable> TableByName(const std::string& TableName) override;
  TVelaMode GetMode() override;
  Ref<IVelaConstDefs> GetConstDefs() override { return FConstDefs; }
  VELA_STR_PROP(AliasName)
  VELA_STR_PROP(DisplayName)
  VELA_STR_PROP(ExtData)
  VELA_STR_PROP(Remark)
  bool GetLogCommand() override { return FLogCommand; }
  void SetLogCommand(bool Value) override { FLogCommand = Value; }
  Ref<IVelaExtPropDefs> GetExtPropDefs() override { return FExtPropDefs; }
  Ref<IVelaScripts> GetScripts() override { return FScripts; }

  TVelaTables* Tables() const { return FTables.get(); }
  TVelaExtPropDefs* ExtProps() const { return FExtPropDefs.get(); }
  TVelaConstDefs* Consts() const { return FConstDefs.get(); }
  TVelaScripts* Scripts() const { return FScripts.get(); }
  std::string FName;
  bool FLogCommand = false;
  TVelaMode FMode = gmDesign;
  TVelaModel* FModel = nullptr;

private:
  Ref<TVelaTables> FTables;
  Ref<TVelaExtPropDefs> FExtPropDefs;
  Ref<TVelaConstDefs> FConstDefs;
  Ref<TVelaScripts> FScripts;
};

class TVelaModel : public TInterfacedObject, public IVelaModel {
public:
  TVelaModel(bool LogCommand, const Ref<IKexEngine>& KexEngine);
  ~TVelaModel() override;

  Ref<IVelaTable> FindTable(const std::string& DatabaseName, const std::string& TableName) override;
  Ref<IVelaTable> TableByName(const std::string& TableName, const std::string& DatabaseName) override;
  Ref<IVelaDatabase> GetDatabases(int Index) override;
  int GetDatabaseCount() override { return int(FDatabases.size()); }
  Ref<IVelaDatabase> Find(const std::string& DatabaseName) override;
  Ref<IVelaDatabase> New(const std::string& DatabaseName, const std::string& Second) override;
  void Add(const Ref<IVelaDatabase>& Database) override;
  void Clear() override;
  void SetMode(TVelaMode Mode) override;
  TVelaMode GetMode() override { return FMode; }
  Ref<IKexEngine> GetKexEngine() override;
  Ref<IVelaTable> ExecuteSQL(const std::string& SQL, bool Flag) override;
  Ref<IVelaModel> CreateSubModel(const Ref<IVelaSubModelInfo>& Info, bool B1, bool B2, bool B3) override;
  void SortTableSchemas(std::vector<Ref<IVelaTableSchema>>& Schemas) override;
  void BeginLockObservers() override { ++FLockObservers; }
  void EndLockObservers() override;
  bool InLockObserversState() override { return FLockObservers > 0; }
  void BeginTransaction() override { ++FTransactions; }
  void EndTransaction() override;
  void Rollback() override;
  void BeginUpdate() override;
  void EndUpdate() override;
  void CancelUpdate() override { EndUpdate(); }
  bool InUpdate() override { return FUpdates > 0; }
  void BeginPauseCommand() override { ++FPauseCommands; }
  void EndPauseCommand() override;
  bool InPauseCommand() override { return FPauseCommands > 0; }
  Ref<IVelaCommand> FetchCommand() override { return nullptr; }
  void BatchRemoveRecord(const Ref<IVelaRecordList>& RecordList) override;
  Ref<IVelaConstDefs> GetConstDefs() override { return FConstDefs; }
  bool GetReadonly() override { return false; }
  VELA_STR_PROP(Name)
  VELA_STR_PROP(AliasName)
  VELA_STR_PROP(DisplayName)
  VELA_STR_PROP(BizVersion)
  VELA_STR_PROP(ExtData)
  VELA_STR_PROP(Remark)
  VELA_STR_PROP(RequiredTriggerDLLFiles)
  Ref<IVelaExtPropDefs> GetExtPropDefs() override { return FExtPropDefs; }

  // The undo log of a transaction: what each change needs to be taken back.
  struct TUndo {
    enum TKind { Insert, Delete, Move, Update, Clear, Order };
    TUndo(TKind K, TVelaTable* T, TVelaRecord* R, int X = 0, int Y = 0) : Kind(K), Table(T), Rec(R), A(X), B(Y) {}
    TKind Kind;
    Ref<TVelaTable> Table;
    Ref<TVelaRecord> Rec;
    int A = 0, B = 0;
    TVelaCell Old;
    std::vector<Ref<TVelaRecord>> Records;
  };
  bool Logging() const { return FTransactions > 0 && !FUndoing; }
  void Log(TUndo&& U) { FUndo.push_back(std::move(U)); }

  TVelaTable* FindTableImpl(const std::string& DatabaseName, const std::string& TableName);
  // "Database.FullName" or a full name searched in every database.
  TVelaTable* FindQualified(const std::string& Name);
  const std::vector<Ref<TVelaDatabase>>& Databases() const { return FDatabases; }
  TVelaExtPropDefs* ExtProps() const { return FExtPropDefs.get(); }
  TVelaConstDefs* Consts() const { return FConstDefs.get(); }
  template <class F>
  void ForEachTable(F&& Fn) {
    for (auto& D : FDatabases)
      for (auto& T : D->Tables()->Items()) Fn(T.get());
  }

private:
  TVelaMode FMode = gmDesign;
  bool FLogCommand;
  Ref<IKexEngine> FKexEngine;
  std::vector<Ref<TVelaDatabase>> FDatabases;
  Ref<TVelaExtPropDefs> FExtPropDefs;
  Ref<TVelaConstDefs> FConstDefs;
  int FLockObservers = 0, FTransactions = 0, FUpdates = 0, FPauseCommands = 0;
  std::vector<TUndo> FUndo;
  bool FUndoing = false;
};
