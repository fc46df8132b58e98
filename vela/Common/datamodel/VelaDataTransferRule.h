// Rules that say how records of tables in one engine model are copied into
// tables of another: the source tables (filtered, or the result of a select
// statement), the target tables, and per pair of tables which source records
// become which target records and how each target field is filled. Preparing
// a rule binds it to two models: names become engine schemas, wildcard and
// automatic foreign-key field rules are expanded, and inconsistent rules are
// refused with the exception class of the level in error.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "LumenXMLIntf.h"
#include "VelaException.h"
#include "VelaIntf.h"

class TVelaDataTransferRule;
class TVelaTransferTables;
class TVelaSourceTable;
class TVelaTargetTable;
class TVelaTableRule;
class TVelaRecordRule;
class TVelaFieldRule;
class TVelaRecordLevelRule;

// The object in error is not owned and may be gone once the raising call
// has left the stack.
#define VELA_RULE_EXCEPTION(Name, Type)                                              \
  class Name : public EVelaException {                                               \
  public:                                                                            \
    Name(std::string Msg, Type* Object) : EVelaException(std::move(Msg), -1), FObject(Object) {} \
    Type* GetObject() const noexcept { return FObject; }                             \
                                                                                     \
  private:                                                                           \
    Type* FObject;                                                                   \
  };
VELA_RULE_EXCEPTION(EVelaSourceTableException, TVelaSourceTable)
VELA_RULE_EXCEPTION(EVelaTargetTableException, TVelaTargetTable)
VELA_RULE_EXCEPTION(EVelaTableRuleException, TVelaTableRule)
VELA_RULE_EXCEPTION(EVelaRecordRuleException, TVelaRecordRule)
VELA_RULE_EXCEPTION(EVelaFieldRuleException, TVelaFieldRule)
VELA_RULE_EXCEPTION(EVelaRecordLevelRuleException, TVelaRecordLevelRule)
#undef VELA_RULE_EXCEPTION

// The schema of DatabaseName.TableName in Model; "Master.Field" names the
// nested table held by that field. The messages take the name in "%s".
Ref<IVelaTableSchema> FindTransferTableSchema(const Ref<IVelaModel>& Model, const std::string& DatabaseName,
                                              const std::string& TableName, const std::string& DatabaseMsg,
                                              const std::string& TableMsg);

// ---------------------------------------------------------------------------
// Tables

class TVelaTransferTable : public TObject {
public:
  explicit TVelaTransferTable(TVelaTransferTables* Owner) : FOwner(Owner) {}
  virtual int GetIndex();
  virtual void Prepare(const Ref<IVelaModel>& Model) = 0;
  // Version: the format version of the enclosing document ("" counts as 0).
  virtual void ReadFromXML(const Ref<IXMLNode>& Node, const std::string& Version);
  virtual void WriteToXML(const Ref<IXMLNode>& Node);
  // Database name and table name joined by a point.
  std::string GetName() const { return DatabaseName + "." + TableName; }
  TVelaTransferTables* GetOwner() const { return FOwner; }

  std::string DatabaseName = "DB";
  std::string TableName;
  std::string Remark;
  Ref<IVelaTableSchema> Schema;

private:
  TVelaTransferTables* FOwner;
};

class TVelaSourceTable : public TVelaTransferTable {
public:
  using TVelaTransferTable::TVelaTransferTable;
  void Prepare(const Ref<IVelaModel>& Model) override;
  void ReadFromXML(const Ref<IXMLNode>& Node, const std::string& Version) override;
  void WriteToXML(const Ref<IXMLNode>& Node) override;
  bool IsEnabled() const;
  // The table whose records the transfer walks: the select result or the
  // schema's own table.
  Ref<IVelaTable> GetTable() const;

  std::string Filter;
  bool IsSQL = false;
  std::string EnableExpr;
  bool IgnoreDetailRecordWhenNotMatch = true;
  bool IgnoreDetailRecordWhenOverride = false;
  bool AllowIgnore = true;
  Ref<IVelaTable> SQLResultTable;
  TVelaSourceTable* MasterSourceTable = nullptr;
  bool Enabled = true;
  // Per source record number: the target records made from it (nil for
  // none yet) and, for each, the schema of its table and its kind (0
  // inserted, 1 overridden). The schema is kept so that a look-up for a
  // foreign key asks the records nothing.
  struct TTransferKind {
    IVelaTableSchema* Schema;
    uint8_t Kind;
  };
  std::vector<Ref<IVelaRecordList>> TargetRecords;
  std::vector<std::vector<TTransferKind>> TransferKinds;
  // Per source record number: the target schemas a record step tried to
  // make a record of, whether or not the record got into its table.
  std::vector<std::vector<IVelaTableSchema*>> TriedSchemas;

  // A different count (or Reset) empties every entry; the same count keeps
  // them.
  void SetRecordCount(int Count, bool Reset = false);
};

class TVelaTargetTable : public TVelaTransferTable {
public:
  using TVelaTransferTable::TVelaTransferTable;
  void Prepare(const Ref<IVelaModel>& Model) override;
  void ReadFromXML(const Ref<IXMLNode>& Node, const std::string& Version) override;
  void WriteToXML(const Ref<IXMLNode>& Node) override;

  // 0 append, 1 override, 2 override when matched (else append).
  uint8_t TransMode = 0;
  uint8_t MultiOverrideMode = 1;
  bool MasterRecordIsLeaf = false;
  std::string ParentKeyFieldName;
  int ParentKeyFieldIndex = -1;
  bool HasDetailTables = false;
};

class TVelaTransferTables : public TObject {
public:
  explicit TVelaTransferTables(TVelaDataTransferRule* Rule) : FRule(Rule) {}
  virtual TVelaTransferTable* CreateItem() = 0;
  virtual void Prepare(const Ref<IVelaModel>& Model) = 0;
  // Replaces the list by one table per child element of Node.
  virtual void ReadFromXML(const Ref<IXMLNode>& Node, const std::string& Version);
  virtual void WriteToXML(const Ref<IXMLNode>& Node) = 0;
  // Deletes the table rules that use the table first.
  virtual void Delete(int Index);

  TVelaTransferTable* Add(int Index = -1);
  void Clear();
  int GetCount() const { return int(FItems.size()); }
  TVelaTransferTable* GetItem(int Index) const;
  int IndexOf(const TVelaTransferTable* Table) const;
  TVelaTransferTable* FindByName(const std::string& DatabaseName, const std::string& TableName) const;
  TVelaTransferTable* FindBySchema(const Ref<IVelaTableSchema>& Schema) const;
  TVelaDataTransferRule* GetRule() const { return FRule; }
  const Ref<IVelaModel>& GetModel() const { return FModel; }

protected:
  TVelaDataTransferRule* FRule;
  Ref<IVelaModel> FModel;
  std::vector<std::unique_ptr<TVelaTransferTable>> FItems;
};

class TVelaSourceTables : public TVelaTransferTables {
public:
  using TVelaTransferTables::TVelaTransferTables;
  TVelaTransferTable* CreateItem() override;
  void Prepare(const Ref<IVelaModel>& Model) override;
  void WriteToXML(const Ref<IXMLNode>& Node) override;
  TVelaSourceTable* Add(int Index = -1) { return static_cast<TVelaSourceTable*>(TVelaTransferTables::Add(Index)); }
  TVelaSourceTable* GetItem(int Index) const {
    return static_cast<TVelaSourceTable*>(TVelaTransferTables::GetItem(Index));
  }
  TVelaSourceTable* FindBySchema(const Ref<IVelaTableSchema>& Schema) const {
    return static_cast<TVelaSourceTable*>(TVelaTransferTables::FindBySchema(Schema));
  }
};

class TVelaTargetTables : public TVelaTransferTables {
public:
  using TVelaTransferTables::TVelaTransferTables;
  TVelaTransferTable* CreateItem() override;
  void Prepare(const Ref<IVelaModel>& Model) override;
  void WriteToXML(const Ref<IXMLNode>& Node) override;
  TVelaTargetTable* Add(int Index = -1) { return static_cast<TVelaTargetTable*>(TVelaTransferTables::Add(Index)); }
  TVelaTargetTable* GetItem(int Index) const {
    return static_cast<TVelaTargetTable*>(TVelaTransferTables::GetItem(Index));
  }
  TVelaTargetTable* FindBySchema(const Ref<IVelaTableSchema>& Schema) const {
    return static_cast<TVelaTargetTable*>(TVelaTransferTables::FindBySchema(Schema));
  }
};

// ---------------------------------------------------------------------------
// Field, record and table rules

class TVelaFieldRule : public TObject {
public:
  void Assign(const TVelaFieldRule& Source);
  void Prepare(TVelaDataTransferRule* Rule, TVelaSourceTable* S, TVelaTargetTable* T);

  std::string SourceExpr;
  std::string TargetFieldName;
  bool IsImportField = true;
  std::string ImportCondition;
  bool IsOverrideField = false;
  std::string OverrideCondition;
  bool IsMatchKey = false;
  bool MustAssign = false;

  int SourceFieldIndex = -1;
  // A stored value copied into a plain field of the same data type (whole
  // number, float or text): read and written without a source field object.
  bool PlainCopy = false;
  bool SourceIsForeignKey = false;
  Ref<IVelaTableSchema> SourceMasterSchema;
  TVelaSourceTable* SourceMasterTable = nullptr;
  int TargetFieldIndex = -1;
  Ref<IVelaFieldSchema> TargetFieldSchema;
  bool TargetIsForeignKey = false;
  Ref<IVelaTableSchema> TargetMasterSchema;
  TVelaTargetTable* TargetMasterTable = nullptr;
  Variant ForeignKeyValue;
};

class TVelaFieldRules : public TObject {
public:
  TVelaFieldRule* Add(int Index = -1);
  void Delete(int Index);
  void Clear() { FItems.clear(); }
  int GetCount() const { return int(FItems.size()); }
  TVelaFieldRule* GetItem(int Index) const;
  TVelaFieldRule* FindByTarget(const std::string& TargetFieldName) const;

private:
  std::vector<std::unique_ptr<TVelaFieldRule>> FItems;
};

class TVelaRecordRules;

class TVelaRecordRule : public TObject {
public:
  TVelaRecordRule();
  ~TVelaRecordRule() override;
  void Prepare(TVelaDataTransferRule* Rule, TVelaSourceTable* S, TVelaTargetTable* T);

  std::string MatchExpr;
  TVelaFieldRules FieldRules;
  TVelaFieldRules ActiveFieldRules;
  std::unique_ptr<TVelaRecordRules> ExtendRecordRules;
  Ref<IVelaRecord> LastTargetRecord;
};

class TVelaRecordRules : public TObject {
public:
  TVelaRecordRule* Add(int Index = -1);
  void Delete(int Index);
  void Clear() { FItems.clear(); }
  int GetCount() const { return int(FItems.size()); }
  TVelaRecordRule* GetItem(int Index) const;

private:
  std::vector<std::unique_ptr<TVelaRecordRule>> FItems;
};

class TVelaRecordLevelRule : public TObject {
public:
  void Prepare(TVelaSourceTable* S, TVelaTargetTable* T);
  std::string MatchExpr;
  int Level = 0;
};

class TVelaTableRule : public TObject {
public:
  explicit TVelaTableRule(TVelaDataTransferRule* Rule) : FRule(Rule) {}
  void Prepare();
  TVelaDataTransferRule* GetRule() const { return FRule; }

  TVelaSourceTable* SourceTable = nullptr;
  TVelaTargetTable* TargetTable = nullptr;
  TVelaRecordRules RecordRules;
  std::vector<std::unique_ptr<TVelaRecordLevelRule>> RecordLevelRules;
  std::vector<TVelaSourceTable*> MasterSourceTables;
  std::vector<std::vector<int>> MasterKeyFieldIndexes;

private:
  TVelaDataTransferRule* FRule;
};

class TVelaTableRules : public TObject {
public:
  explicit TVelaTableRules(TVelaDataTransferRule* Rule) : FRule(Rule) {}
  TVelaTableRule* Add(int Index = -1);
  void Delete(int Index);
  void Clear() { FItems.clear(); }
  int GetCount() const { return int(FItems.size()); }
  TVelaTableRule* GetItem(int Index) const;
  TVelaTableRule* Find(const TVelaSourceTable* S, const TVelaTargetTable* T) const;
  // Deletes every table rule that uses the table.
  void DeleteUsing(const TVelaTransferTable* Table);

private:
  TVelaDataTransferRule* FRule;
  std::vector<std::unique_ptr<TVelaTableRule>> FItems;
};

// ---------------------------------------------------------------------------

class TVelaDataTransferRule : public TObject {
public:
  TVelaDataTransferRule();
  // Binds the rule to both models (neither may be nil).
  void Prepare(const Ref<IVelaModel>& ASourceModel, const Ref<IVelaModel>& ATargetModel);
  TVelaSourceTable* FindSourceTable(const std::string& DatabaseName, const std::string& TableName) const;

  Ref<IVelaModel> SourceModel;
  Ref<IVelaModel> TargetModel;
  TVelaSourceTables SourceTables;
  TVelaTargetTables TargetTables;
  TVelaTableRules TableRules;
  bool StrictTargetTables = true;
  bool StrictSourceTables = true;
};
