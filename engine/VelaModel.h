// Models and databases of the engine, and the model's transactions.
//
// Ownership runs downwards (model -> databases -> tables -> records -> field
// objects and nested tables); every back reference is a raw pointer that the
// owner clears when it goes.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "KexIntf.h"
#include "VelaIntf.h"
#include "VelaSchemas.h"
#include "VelaTable.h"
#include "VelaValues.h"

class TVelaDatabase : public TInterfacedObject, public IVelaDatabase {
public:
  TVelaDatabase();
  ~TVelaDatabase() override;
  std::string GetName() override { return FName; }
  void SetName(const std::string& Value) override;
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

class TVelaCalcCache;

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
    uint64_t Stamp = 0;  // a sort's: when its text's names were read
    bool TextKey = false;  // a sort's by a field: whether its cells were text
  };
  bool Logging() const { return FTransactions > 0 && !FUndoing; }
  void Log(TUndo&& U) { FUndo.push_back(std::move(U)); }
  // A design edit moved table T's cells while changes to it are logged:
  // a field came in at Index (Inserted), or the one there went, or the
  // field at Index began or stopped holding a value of its own (Slot its
  // cell's place). The writes the log would take back follow the fields
  // (the records it would put back are out of the table, which moves
  // them).
  enum class TCellEdit { Inserted, Erased, Holds, Dropped };
  void CellsMoved(TVelaTable* T, TCellEdit Edit, int Index, int Slot);
  // A record the log would put back into table T, or a key it would write
  // back, holds ID.
  bool MayBringBack(TVelaTable* T, int64_t ID) const;
  // The values the log would put back into field Index of table T.
  void ForEachLoggedWrite(TVelaTable* T, int Index, const std::function<void(TVelaCell&)>& Fn);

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

  // The parsed calculated fields of the model's tables (VelaRecordBinder).
  TVelaCalcCache*& CalcCache() { return FCalcCache; }
  // Counts the design edits of the model's tables (fields added, removed,
  // renamed, retyped, of another kind, computed otherwise), of the names
  // its expressions find tables by (tables and databases added, removed,
  // renamed, a foreign key's master table) and of its, its databases' and
  // its tables' constants: a calculated field may read any table of its
  // model, so what a view of one table computes may change with an edit
  // of another. It only grows, and each model counts from a base of its
  // own: a count a view saw never comes back, in this model or another.
  uint64_t DesignVersion() const;
  void DesignChanged() { ++FDesignVersion; }
  // Tables or databases left the model, taking their constants' edits out
  // of the sum: the count still moves on past Before, its value before.
  void DesignChangedFrom(uint64_t Before);

private:
  uint64_t FDesignVersion;
  TVelaCalcCache* FCalcCache = nullptr;
  TVelaMode FMode = gmDesign;
  bool FLogCommand;
  Ref<IKexEngine> FKexEngine;
  std::vector<Ref<TVelaDatabase>> FDatabases;
  Ref<TVelaExtPropDefs> FExtPropDefs;
  Ref<TVelaConstDefs> FConstDefs;
  int FLockObservers = 0, FTransactions = 0, FUpdates = 0, FPauseCommands = 0;
  // A deque: a transaction of many changes appends without moving the
  // entries logged before.
  std::deque<TUndo> FUndo;
  bool FUndoing = false;
};
