// Stand-ins for engine objects in tests of the platform code: every method
// raises, so a test overrides exactly the calls it expects and any other call
// shows up as a failure instead of passing unnoticed.
#pragma once

#include <string>

#include "VelaIntf.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

// Marked [[noreturn]] so that each stub below with a non-void result can end in this call with no
// return statement and no missing-return warning. The message joins a fixed prefix with the
// interface-qualified method name, so a failing test shows which call the code under test made.
[[noreturn]] inline void UnexpectedEngineCall(const char* Method) {
  // The thrown type is the platform's Exception, built from a std::string. A test that expects a
  // call to be refused can catch it and compare the message. An uncaught one ends the test that
  // triggered it as a failure.
  throw Exception(std::string("unexpected engine call: ") + Method);
}

// Stub for IVelaTable. Every table operation, and every view operation listed first, throws
// through UnexpectedEngineCall. A test derives from it and overrides only the methods the code
// under test should reach. Because IVelaTable is a virtual base, a class that combines this stub
// with another interface sharing that base holds a single copy of it.
class TStubVelaTable : public TInterfacedObject, public virtual IVelaTable {
 public:
  // These three lifetime and lookup members forward to TInterfacedObject and are the only members
  // of this class that do not raise. A stub can therefore be held in Ref<> and released normally
  // while every engine call still fails loudly.
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override { return TInterfacedObject::QueryInterface(IID, Obj); }
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  // The methods from here through ObserverExist report under the IVelaView prefix and the rest
  // under IVelaTable. Search a failure message for its prefix to find which block holds the
  // override a test is missing.
  Ref<IVelaTable> GetTable() override { UnexpectedEngineCall("IVelaView.GetTable"); }
  int GetRecordCount() override { UnexpectedEngineCall("IVelaView.GetRecordCount"); }
  // Index-taking calls raise before the index is looked at, so no range is checked here. An
  // override that serves records decides for itself what an out-of-range index does.
  Ref<IVelaRecord> GetRecords(int Index) override { UnexpectedEngineCall("IVelaView.GetRecords"); }
  int IndexOf(const Ref<IVelaRecord>& Record) override { UnexpectedEngineCall("IVelaView.IndexOf"); }
  void Insert(int Index, const Ref<IVelaRecord>& Record) override { UnexpectedEngineCall("IVelaView.Insert"); }
  std::string GetFilter() override { UnexpectedEngineCall("IVelaView.GetFilter"); }
  void SetFilter(const std::string& Filter) override { UnexpectedEngineCall("IVelaView.SetFilter"); }
  void Sort(const std::string& FieldExpr) override { UnexpectedEngineCall("IVelaView.Sort"); }
  // Seek, Sort and SetFilter ignore their arguments. This stub keeps no records and no state, so a
  // test that needs ordering, searching or filtering must supply that behaviour in its own
  // override.
  int Seek(const Variant& Value, TVelaSeekOption Option) override { UnexpectedEngineCall("IVelaView.Seek"); }
  Ref<IVelaView> CreateStaticView(const std::string& Filter) override {
    UnexpectedEngineCall("IVelaView.CreateStaticView");
  }
  void Refresh() override { UnexpectedEngineCall("IVelaView.Refresh"); }
  // Attaching, detaching and checking observers all raise. Code that registers an observer on a
  // table needs an override of AttachObserver. If it also detaches on teardown, it needs
  // DetachObserver as well.
  void AttachObserver(const Ref<IVelaViewObserver>& Observer) override {
    UnexpectedEngineCall("IVelaView.AttachObserver");
  }
  void DetachObserver(const Ref<IVelaViewObserver>& Observer) override {
    UnexpectedEngineCall("IVelaView.DetachObserver");
  }
  bool ObserverExist(const Ref<IVelaViewObserver>& Observer) override {
    UnexpectedEngineCall("IVelaView.ObserverExist");
  }
  std::string GetName() override { UnexpectedEngineCall("IVelaTable.GetName"); }
  void SetName(const std::string& Name) override { UnexpectedEngineCall("IVelaTable.SetName"); }
  std::string GetFullName() override { UnexpectedEngineCall("IVelaTable.GetFullName"); }
  Ref<IVelaModel> GetModel() override { UnexpectedEngineCall("IVelaTable.GetModel"); }
  Ref<IVelaDatabase> GetDatabase() override { UnexpectedEngineCall("IVelaTable.GetDatabase"); }
  TVelaTableKind GetTableKind() override { UnexpectedEngineCall("IVelaTable.GetTableKind"); }
  Ref<IVelaTableSchema> GetTableSchema() override { UnexpectedEngineCall("IVelaTable.GetTableSchema"); }
  TVelaMode GetMode() override { UnexpectedEngineCall("IVelaTable.GetMode"); }
  Ref<IKexEngine> GetKexEngine() override { UnexpectedEngineCall("IVelaTable.GetKexEngine"); }
  // Both NewRecord overloads report the same name, so the message does not tell which one was
  // called. Overriding only one of them in a subclass hides the other for calls made through the
  // subclass type, by C++ name lookup. Calls through Ref<IVelaTable> still dispatch to each one
  // virtually. Add a using-declaration when the test calls through the subclass.
  Ref<IVelaRecord> NewRecord() override { UnexpectedEngineCall("IVelaTable.NewRecord"); }
  Ref<IVelaRecord> NewRecord(const std::string& FieldNames, const std::vector<Variant>& Values) override {
    UnexpectedEngineCall("IVelaTable.NewRecord");
  }
  int Append(const Ref<IVelaRecord>& Record) override { UnexpectedEngineCall("IVelaTable.Append"); }
  void Move(int FromIndex, int ToIndex) override { UnexpectedEngineCall("IVelaTable.Move"); }
  void Delete(int Index) override { UnexpectedEngineCall("IVelaTable.Delete"); }
  void Clear() override { UnexpectedEngineCall("IVelaTable.Clear"); }
  Ref<IVelaRecord> FindByID(int ID) override { UnexpectedEngineCall("IVelaTable.FindByID"); }
  // Locate has the same two-overload shape as NewRecord and shares one message name. The
  // single-field and multi-field forms differ only in their parameters, so the name-hiding rule
  // above applies here too.
  Ref<IVelaRecord> Locate(const std::string& FieldName, const Variant& Value) override {
    UnexpectedEngineCall("IVelaTable.Locate");
  }
  Ref<IVelaRecord> Locate(const std::string& FieldNames, const std::vector<Variant>& Values) override {
    UnexpectedEngineCall("IVelaTable.Locate");
  }
  Variant Lookup(const std::string& KeyField, const Variant& KeyValue, const std::string& ResultField) override {
    UnexpectedEngineCall("IVelaTable.Lookup");
  }
  Ref<IVelaIndexFiles> GetIndexFiles() override { UnexpectedEngineCall("IVelaTable.GetIndexFiles"); }
  Ref<IVelaView> CreateView(const std::string& Filter, const TVelaRecordEvent& RecordEvent) override {
    UnexpectedEngineCall("IVelaTable.CreateView");
  }
  Ref<IVelaRecordList> CreateRecordList(const std::string& Filter, const TVelaRecordEvent& RecordEvent) override {
    UnexpectedEngineCall("IVelaTable.CreateRecordList");
  }
  // Flag is ignored like every other argument. The stub never returns a table, so code that chains
  // on the result of ExecuteSQL meets the exception before it can use any result.
  Ref<IVelaTable> ExecuteSQL(const std::string& SQL, bool Flag) override {
    UnexpectedEngineCall("IVelaTable.ExecuteSQL");
  }
  Ref<IKexData> EvalExpr(const std::string& Expr) override { UnexpectedEngineCall("IVelaTable.EvalExpr"); }
  Ref<IVelaExprEvaluator> RegisterExpr(const std::string& Code) override {
    UnexpectedEngineCall("IVelaTable.RegisterExpr");
  }
  Ref<IVelaVarInfo> AnalyzeVarCode(const std::string& Code) override {
    UnexpectedEngineCall("IVelaTable.AnalyzeVarCode");
  }
  // InPauseEvents raises like the rest. Code that checks it before dispatching events therefore
  // needs an override, even when the test is not about events.
  bool InPauseEvents() override { UnexpectedEngineCall("IVelaTable.InPauseEvents"); }
  Ref<IVelaField> GetOwnerField() override { UnexpectedEngineCall("IVelaTable.GetOwnerField"); }
};

// Stub for IVelaTableSchema, built the same way as TStubVelaTable. The lifetime members forward to
// TInterfacedObject, and every schema query and setter raises. The message prefix is
// IVelaTableSchema throughout.
class TStubVelaTableSchema : public TInterfacedObject, public virtual IVelaTableSchema {
 public:
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override { return TInterfacedObject::QueryInterface(IID, Obj); }
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  // GetTable raises here, so a schema stub gives no way back to a table. A test that walks from
  // schema to table must override it and return its own table stub.
  Ref<IVelaTable> GetTable() override { UnexpectedEngineCall("IVelaTableSchema.GetTable"); }
  std::string GetFullName() override { UnexpectedEngineCall("IVelaTableSchema.GetFullName"); }
  std::string GetName() override { UnexpectedEngineCall("IVelaTableSchema.GetName"); }
  void SetName(const std::string& Value) override { UnexpectedEngineCall("IVelaTableSchema.SetName"); }
  std::string GetNameSpace() override { UnexpectedEngineCall("IVelaTableSchema.GetNameSpace"); }
  void SetNameSpace(const std::string& Value) override { UnexpectedEngineCall("IVelaTableSchema.SetNameSpace"); }
  TVelaTableKind GetTableKind() override { UnexpectedEngineCall("IVelaTableSchema.GetTableKind"); }
  // GetFieldSchemas is the entry point to per-field data. Pairing an override of it with a
  // subclass of TStubVelaFieldSchemas lets a test serve field lookups without a real schema.
  Ref<IVelaFieldSchemas> GetFieldSchemas() override { UnexpectedEngineCall("IVelaTableSchema.GetFieldSchemas"); }
  std::string GetPrimaryKey() override { UnexpectedEngineCall("IVelaTableSchema.GetPrimaryKey"); }
  int GetPrimaryKeyFieldIndex() override { UnexpectedEngineCall("IVelaTableSchema.GetPrimaryKeyFieldIndex"); }
  // The foreign-key and master-table queries below each raise on their own. A test about
  // master-detail links often has to override several of them and keep their answers consistent,
  // because nothing here derives one answer from another.
  Ref<IVelaForeignKeyFieldSchema> FindForeignKey(const std::string& TableName) override {
    UnexpectedEngineCall("IVelaTableSchema.FindForeignKey");
  }
  std::vector<Ref<IVelaForeignKeyFieldSchema>> GetDirectDetailTableForeignKeys() override {
    UnexpectedEngineCall("IVelaTableSchema.GetDirectDetailTableForeignKeys");
  }
  std::vector<Ref<IVelaTableSchema>> GetMasterTableSchemas() override {
    UnexpectedEngineCall("IVelaTableSchema.GetMasterTableSchemas");
  }
  bool IsMasterTable(const std::string& TableName) override { UnexpectedEngineCall("IVelaTableSchema.IsMasterTable"); }
  bool IsDirectMasterTable(const std::string& TableName) override {
    UnexpectedEngineCall("IVelaTableSchema.IsDirectMasterTable");
  }
  Ref<IVelaNestedTableFieldSchema> GetOwnerFieldSchema() override {
    UnexpectedEngineCall("IVelaTableSchema.GetOwnerFieldSchema");
  }
  bool CheckExpr(const std::string& Expr, TVelaDataType DataType) override {
    UnexpectedEngineCall("IVelaTableSchema.CheckExpr");
  }
  // Each getter and its setter raise independently. Overriding a setter to record a value does not
  // make the matching getter return that value. Override both when the code under test writes a
  // property and then reads it back.
  bool GetApplyUpdateEnabled() override { UnexpectedEngineCall("IVelaTableSchema.GetApplyUpdateEnabled"); }
  void SetApplyUpdateEnabled(bool Value) override { UnexpectedEngineCall("IVelaTableSchema.SetApplyUpdateEnabled"); }
  Ref<IVelaFieldEventContainer> GetFieldEventContainer() override {
    UnexpectedEngineCall("IVelaTableSchema.GetFieldEventContainer");
  }
  Ref<IVelaConstDefs> GetConstDefs() override { UnexpectedEngineCall("IVelaTableSchema.GetConstDefs"); }
  void Clear() override { UnexpectedEngineCall("IVelaTableSchema.Clear"); }
  std::string GetAliasName() override { UnexpectedEngineCall("IVelaTableSchema.GetAliasName"); }
  void SetAliasName(const std::string& Value) override { UnexpectedEngineCall("IVelaTableSchema.SetAliasName"); }
  std::string GetDisplayName() override { UnexpectedEngineCall("IVelaTableSchema.GetDisplayName"); }
  void SetDisplayName(const std::string& Value) override { UnexpectedEngineCall("IVelaTableSchema.SetDisplayName"); }
  std::string GetCatalog() override { UnexpectedEngineCall("IVelaTableSchema.GetCatalog"); }
  void SetCatalog(const std::string& Value) override { UnexpectedEngineCall("IVelaTableSchema.SetCatalog"); }
  std::string GetRemark() override { UnexpectedEngineCall("IVelaTableSchema.GetRemark"); }
  void SetRemark(const std::string& Value) override { UnexpectedEngineCall("IVelaTableSchema.SetRemark"); }
  std::string GetExtData() override { UnexpectedEngineCall("IVelaTableSchema.GetExtData"); }
  void SetExtData(const std::string& Value) override { UnexpectedEngineCall("IVelaTableSchema.SetExtData"); }
  std::string GetKeyValueMacroFriendTableNames() override {
    UnexpectedEngineCall("IVelaTableSchema.GetKeyValueMacroFriendTableNames");
  }
  void SetKeyValueMacroFriendTableNames(const std::string& Value) override {
    UnexpectedEngineCall("IVelaTableSchema.SetKeyValueMacroFriendTableNames");
  }
  // The stub holds no primary-key minimum, not even a zero default. Any read raises until a test
  // overrides the getter.
  int GetPrimaryKeyMinVal() override { UnexpectedEngineCall("IVelaTableSchema.GetPrimaryKeyMinVal"); }
  void SetPrimaryKeyMinVal(int Value) override { UnexpectedEngineCall("IVelaTableSchema.SetPrimaryKeyMinVal"); }
  bool GetRowRefEnable() override { UnexpectedEngineCall("IVelaTableSchema.GetRowRefEnable"); }
  void SetRowRefEnable(bool Value) override { UnexpectedEngineCall("IVelaTableSchema.SetRowRefEnable"); }
  bool GetCommandEnable() override { UnexpectedEngineCall("IVelaTableSchema.GetCommandEnable"); }
  void SetCommandEnable(bool Value) override { UnexpectedEngineCall("IVelaTableSchema.SetCommandEnable"); }
  Ref<IVelaExtPropDefs> GetExtPropDefs() override { UnexpectedEngineCall("IVelaTableSchema.GetExtPropDefs"); }
  Ref<IVelaCustomMacroDefs> GetCustomMacroDefs() override {
    UnexpectedEngineCall("IVelaTableSchema.GetCustomMacroDefs");
  }
  Ref<IVelaKeyValueMacroDef> GetKeyValueMacroDef() override {
    UnexpectedEngineCall("IVelaTableSchema.GetKeyValueMacroDef");
  }
  // The five rule-definition getters each raise under their own name. A failure message therefore
  // shows which kind of rule lookup the code attempted: insert, delete, move, modify or read-only.
  Ref<IVelaRuleDefs> GetInsertRuleDefs() override { UnexpectedEngineCall("IVelaTableSchema.GetInsertRuleDefs"); }
  Ref<IVelaRuleDefs> GetDeleteRuleDefs() override { UnexpectedEngineCall("IVelaTableSchema.GetDeleteRuleDefs"); }
  Ref<IVelaRuleDefs> GetMoveRuleDefs() override { UnexpectedEngineCall("IVelaTableSchema.GetMoveRuleDefs"); }
  Ref<IVelaRuleDefs> GetModifyRuleDefs() override { UnexpectedEngineCall("IVelaTableSchema.GetModifyRuleDefs"); }
  Ref<IVelaReadonlyRuleDefs> GetReadonlyRuleDefs() override {
    UnexpectedEngineCall("IVelaTableSchema.GetReadonlyRuleDefs");
  }
};

// Stub for the field-schema collection. Count, indexed access, lookup by name and the editing
// calls all raise under the IVelaFieldSchemas prefix.
class TStubVelaFieldSchemas : public TInterfacedObject, public virtual IVelaFieldSchemas {
 public:
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override { return TInterfacedObject::QueryInterface(IID, Obj); }
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  // GetCount raises like the rest. Code that loops over fields with GetCount and GetItems needs
  // both overridden; overriding only GetItems still stops at the count.
  int GetCount() override { UnexpectedEngineCall("IVelaFieldSchemas.GetCount"); }
  Ref<IVelaFieldSchema> GetItems(int Index) override { UnexpectedEngineCall("IVelaFieldSchemas.GetItems"); }
  // IndexOf and Find both look up a field by name but are separate overrides. A test that serves
  // name lookups should override both, or expect the failure message to name the one it left out.
  int IndexOf(const std::string& FieldName) override { UnexpectedEngineCall("IVelaFieldSchemas.IndexOf"); }
  Ref<IVelaFieldSchema> Find(const std::string& FieldName) override { UnexpectedEngineCall("IVelaFieldSchemas.Find"); }
  Ref<IVelaFieldSchema> Add(TVelaFieldKind Kind) override { UnexpectedEngineCall("IVelaFieldSchemas.Add"); }
  Ref<IVelaFieldSchema> Insert(int Index, TVelaFieldKind Kind) override {
    UnexpectedEngineCall("IVelaFieldSchemas.Insert");
  }
  Ref<IVelaFieldSchema> ChangeFieldKind(int Index, TVelaFieldKind Kind) override {
    UnexpectedEngineCall("IVelaFieldSchemas.ChangeFieldKind");
  }
  void Delete(int Index) override { UnexpectedEngineCall("IVelaFieldSchemas.Delete"); }
};

// Stub for a foreign-key field schema. It implements the general field-schema members under the
// IVelaFieldSchema prefix. From GetMasterTableName on, it implements the foreign-key members under
// IVelaForeignKeyFieldSchema. The prefix in a message thus shows which layer of the interface was
// reached.
class TStubVelaForeignKeyFieldSchema : public TInterfacedObject, public virtual IVelaForeignKeyFieldSchema {
 public:
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override { return TInterfacedObject::QueryInterface(IID, Obj); }
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  // The lookup, constraint, formatting and message properties that follow are plain getter and
  // setter pairs. None of them keeps a value, so every value a test reads must come from an
  // override.
  std::string GetFieldName() override { UnexpectedEngineCall("IVelaFieldSchema.GetFieldName"); }
  void SetFieldName(const std::string& Value) override { UnexpectedEngineCall("IVelaFieldSchema.SetFieldName"); }
  std::string GetAliasName() override { UnexpectedEngineCall("IVelaFieldSchema.GetAliasName"); }
  void SetAliasName(const std::string& Value) override { UnexpectedEngineCall("IVelaFieldSchema.SetAliasName"); }
  std::string GetDisplayName() override { UnexpectedEngineCall("IVelaFieldSchema.GetDisplayName"); }
  void SetDisplayName(const std::string& Value) override { UnexpectedEngineCall("IVelaFieldSchema.SetDisplayName"); }
  TVelaFieldKind GetFieldKind() override { UnexpectedEngineCall("IVelaFieldSchema.GetFieldKind"); }
  TVelaDataType GetDataType() override { UnexpectedEngineCall("IVelaFieldSchema.GetDataType"); }
  void SetDataType(TVelaDataType Value) override { UnexpectedEngineCall("IVelaFieldSchema.SetDataType"); }
  TVelaBaseDataType GetBaseDataType() override { UnexpectedEngineCall("IVelaFieldSchema.GetBaseDataType"); }
  int GetIndex() override { UnexpectedEngineCall("IVelaFieldSchema.GetIndex"); }
  Ref<IVelaTableSchema> GetTableSchema() override { UnexpectedEngineCall("IVelaFieldSchema.GetTableSchema"); }
  Ref<IVelaExtPropDefs> GetExtPropDefs() override { UnexpectedEngineCall("IVelaFieldSchema.GetExtPropDefs"); }
  TVelaLookupKind GetLookupKind() override { UnexpectedEngineCall("IVelaFieldSchema.GetLookupKind"); }
  void SetLookupKind(TVelaLookupKind Value) override { UnexpectedEngineCall("IVelaFieldSchema.SetLookupKind"); }
  std::string GetLookupTableName() override { UnexpectedEngineCall("IVelaFieldSchema.GetLookupTableName"); }
  void SetLookupTableName(const std::string& Value) override {
    UnexpectedEngineCall("IVelaFieldSchema.SetLookupTableName");
  }
  std::string GetLookupResult() override { UnexpectedEngineCall("IVelaFieldSchema.GetLookupResult"); }
  void SetLookupResult(const std::string& Value) override { UnexpectedEngineCall("IVelaFieldSchema.SetLookupResult"); }
  std::string GetLookupDescription() override { UnexpectedEngineCall("IVelaFieldSchema.GetLookupDescription"); }
  void SetLookupDescription(const std::string& Value) override {
    UnexpectedEngineCall("IVelaFieldSchema.SetLookupDescription");
  }
  std::string GetLookupCondition() override { UnexpectedEngineCall("IVelaFieldSchema.GetLookupCondition"); }
  void SetLookupCondition(const std::string& Value) override {
    UnexpectedEngineCall("IVelaFieldSchema.SetLookupCondition");
  }
  std::string GetLookupNullStr() override { UnexpectedEngineCall("IVelaFieldSchema.GetLookupNullStr"); }
  void SetLookupNullStr(const std::string& Value) override {
    UnexpectedEngineCall("IVelaFieldSchema.SetLookupNullStr");
  }
  std::string GetLookupList() override { UnexpectedEngineCall("IVelaFieldSchema.GetLookupList"); }
  void SetLookupList(const std::string& Value) override { UnexpectedEngineCall("IVelaFieldSchema.SetLookupList"); }
  std::string GetLookupSQL() override { UnexpectedEngineCall("IVelaFieldSchema.GetLookupSQL"); }
  void SetLookupSQL(const std::string& Value) override { UnexpectedEngineCall("IVelaFieldSchema.SetLookupSQL"); }
  bool IsLookupField() override { UnexpectedEngineCall("IVelaFieldSchema.IsLookupField"); }
  bool GetIsUniCode() override { UnexpectedEngineCall("IVelaFieldSchema.GetIsUniCode"); }
  void SetIsUniCode(bool Value) override { UnexpectedEngineCall("IVelaFieldSchema.SetIsUniCode"); }
  bool GetRequired() override { UnexpectedEngineCall("IVelaFieldSchema.GetRequired"); }
  void SetRequired(bool Value) override { UnexpectedEngineCall("IVelaFieldSchema.SetRequired"); }
  std::string GetConstraintErrMsg() override { UnexpectedEngineCall("IVelaFieldSchema.GetConstraintErrMsg"); }
  void SetConstraintErrMsg(const std::string& Value) override {
    UnexpectedEngineCall("IVelaFieldSchema.SetConstraintErrMsg");
  }
  bool GetApplyUpdateEnabled() override { UnexpectedEngineCall("IVelaFieldSchema.GetApplyUpdateEnabled"); }
  void SetApplyUpdateEnabled(bool Value) override { UnexpectedEngineCall("IVelaFieldSchema.SetApplyUpdateEnabled"); }
  Ref<IVelaFieldEventContainer> GetFieldEventContainer() override {
    UnexpectedEngineCall("IVelaFieldSchema.GetFieldEventContainer");
  }
  std::string GetHint() override { UnexpectedEngineCall("IVelaFieldSchema.GetHint"); }
  void SetHint(const std::string& Value) override { UnexpectedEngineCall("IVelaFieldSchema.SetHint"); }
  std::string GetRemark() override { UnexpectedEngineCall("IVelaFieldSchema.GetRemark"); }
  void SetRemark(const std::string& Value) override { UnexpectedEngineCall("IVelaFieldSchema.SetRemark"); }
  std::string GetExtData() override { UnexpectedEngineCall("IVelaFieldSchema.GetExtData"); }
  void SetExtData(const std::string& Value) override { UnexpectedEngineCall("IVelaFieldSchema.SetExtData"); }
  int GetPrecision() override { UnexpectedEngineCall("IVelaFieldSchema.GetPrecision"); }
  void SetPrecision(int Value) override { UnexpectedEngineCall("IVelaFieldSchema.SetPrecision"); }
  bool GetIgnoreZero() override { UnexpectedEngineCall("IVelaFieldSchema.GetIgnoreZero"); }
  void SetIgnoreZero(bool Value) override { UnexpectedEngineCall("IVelaFieldSchema.SetIgnoreZero"); }
  int GetStrLength() override { UnexpectedEngineCall("IVelaFieldSchema.GetStrLength"); }
  void SetStrLength(int Value) override { UnexpectedEngineCall("IVelaFieldSchema.SetStrLength"); }
  bool GetTrimSpace() override { UnexpectedEngineCall("IVelaFieldSchema.GetTrimSpace"); }
  void SetTrimSpace(bool Value) override { UnexpectedEngineCall("IVelaFieldSchema.SetTrimSpace"); }
  bool GetCaseSensitive() override { UnexpectedEngineCall("IVelaFieldSchema.GetCaseSensitive"); }
  void SetCaseSensitive(bool Value) override { UnexpectedEngineCall("IVelaFieldSchema.SetCaseSensitive"); }
  std::string GetReadonlyExpr() override { UnexpectedEngineCall("IVelaFieldSchema.GetReadonlyExpr"); }
  void SetReadonlyExpr(const std::string& Value) override { UnexpectedEngineCall("IVelaFieldSchema.SetReadonlyExpr"); }
  std::string GetDefaultExpr() override { UnexpectedEngineCall("IVelaFieldSchema.GetDefaultExpr"); }
  void SetDefaultExpr(const std::string& Value) override { UnexpectedEngineCall("IVelaFieldSchema.SetDefaultExpr"); }
  std::string GetRequiredErrMsg() override { UnexpectedEngineCall("IVelaFieldSchema.GetRequiredErrMsg"); }
  void SetRequiredErrMsg(const std::string& Value) override {
    UnexpectedEngineCall("IVelaFieldSchema.SetRequiredErrMsg");
  }
  bool GetIsUnique() override { UnexpectedEngineCall("IVelaFieldSchema.GetIsUnique"); }
  void SetIsUnique(bool Value) override { UnexpectedEngineCall("IVelaFieldSchema.SetIsUnique"); }
  std::string GetIsUniqueErrMsg() override { UnexpectedEngineCall("IVelaFieldSchema.GetIsUniqueErrMsg"); }
  void SetIsUniqueErrMsg(const std::string& Value) override {
    UnexpectedEngineCall("IVelaFieldSchema.SetIsUniqueErrMsg");
  }
  bool GetIsIndexField() override { UnexpectedEngineCall("IVelaFieldSchema.GetIsIndexField"); }
  void SetIsIndexField(bool Value) override { UnexpectedEngineCall("IVelaFieldSchema.SetIsIndexField"); }
  std::string GetConstraint() override { UnexpectedEngineCall("IVelaFieldSchema.GetConstraint"); }
  void SetConstraint(const std::string& Value) override { UnexpectedEngineCall("IVelaFieldSchema.SetConstraint"); }
  // From here on the members concern the master table of the key. GetMasterTableSchema raises
  // rather than resolving GetMasterTableName, so overriding the name alone does not supply the
  // schema.
  std::string GetMasterTableName() override { UnexpectedEngineCall("IVelaForeignKeyFieldSchema.GetMasterTableName"); }
  void SetMasterTableName(const std::string& Value) override {
    UnexpectedEngineCall("IVelaForeignKeyFieldSchema.SetMasterTableName");
  }
  Ref<IVelaTableSchema> GetMasterTableSchema() override {
    UnexpectedEngineCall("IVelaForeignKeyFieldSchema.GetMasterTableSchema");
  }
  bool GetAggregate() override { UnexpectedEngineCall("IVelaForeignKeyFieldSchema.GetAggregate"); }
  void SetAggregate(bool Value) override { UnexpectedEngineCall("IVelaForeignKeyFieldSchema.SetAggregate"); }
  // The relationship getter and setter raise like the rest. A test that checks how a relationship
  // is handled must return the value it wants from an override of the getter.
  TVelaMasterDetailRelationship GetRelationship() override {
    UnexpectedEngineCall("IVelaForeignKeyFieldSchema.GetRelationship");
  }
  void SetRelationship(TVelaMasterDetailRelationship Value) override {
    UnexpectedEngineCall("IVelaForeignKeyFieldSchema.SetRelationship");
  }
};

// Stub for IVelaRecord under the IVelaRecord prefix. It covers the by-name and by-index value
// accessors, the tree queries, field access and expression evaluation, all of which raise.
class TStubVelaRecord : public TInterfacedObject, public virtual IVelaRecord {
 public:
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override { return TInterfacedObject::QueryInterface(IID, Obj); }
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  int GetID() override { UnexpectedEngineCall("IVelaRecord.GetID"); }
  int GetRecNo() override { UnexpectedEngineCall("IVelaRecord.GetRecNo"); }
  Ref<IVelaTable> GetTable() override { UnexpectedEngineCall("IVelaRecord.GetTable"); }
  int GetTag() override { UnexpectedEngineCall("IVelaRecord.GetTag"); }
  void SetTag(int Tag) override { UnexpectedEngineCall("IVelaRecord.SetTag"); }
  bool IsAlone() override { UnexpectedEngineCall("IVelaRecord.IsAlone"); }
  // IsRoot, IsLeaf and Level take the parent-key field name, and the stub ignores it. A test of
  // tree handling must compute the answers for the field it expects in its own overrides.
  bool IsRoot(const std::string& ParentKeyFieldName) override { UnexpectedEngineCall("IVelaRecord.IsRoot"); }
  bool IsLeaf(const std::string& ParentKeyFieldName) override { UnexpectedEngineCall("IVelaRecord.IsLeaf"); }
  int Level(const std::string& ParentKeyFieldName) override { UnexpectedEngineCall("IVelaRecord.Level"); }
  Ref<IVelaRecord> GetMasterRecord(int ForeignKeyFieldIndex) override {
    UnexpectedEngineCall("IVelaRecord.GetMasterRecord");
  }
  int GetFieldCount() override { UnexpectedEngineCall("IVelaRecord.GetFieldCount"); }
  Ref<IVelaField> GetFields(int Index) override { UnexpectedEngineCall("IVelaRecord.GetFields"); }
  Ref<IVelaField> FindField(const std::string& FieldName) override { UnexpectedEngineCall("IVelaRecord.FindField"); }
  Ref<IVelaField> GetFieldByName(const std::string& FieldName) override {
    UnexpectedEngineCall("IVelaRecord.GetFieldByName");
  }
  // The by-name typed accessors and their by-index counterparts further down are separate virtual
  // methods. Code under test may use either form, and an override of one does not cover the other.
  std::string GetAsString(const std::string& FieldName) override { UnexpectedEngineCall("IVelaRecord.GetAsString"); }
  int GetAsInteger(const std::string& FieldName) override { UnexpectedEngineCall("IVelaRecord.GetAsInteger"); }
  double GetAsFloat(const std::string& FieldName) override { UnexpectedEngineCall("IVelaRecord.GetAsFloat"); }
  bool GetAsBoolean(const std::string& FieldName) override { UnexpectedEngineCall("IVelaRecord.GetAsBoolean"); }
  void SetAsString(const std::string& FieldName, const std::string& Value) override {
    UnexpectedEngineCall("IVelaRecord.SetAsString");
  }
  void SetAsInteger(const std::string& FieldName, int Value) override {
    UnexpectedEngineCall("IVelaRecord.SetAsInteger");
  }
  void SetAsFloat(const std::string& FieldName, double Value) override {
    UnexpectedEngineCall("IVelaRecord.SetAsFloat");
  }
  void SetAsBoolean(const std::string& FieldName, bool Value) override {
    UnexpectedEngineCall("IVelaRecord.SetAsBoolean");
  }
  bool GetIsNull(const std::string& FieldName) override { UnexpectedEngineCall("IVelaRecord.GetIsNull"); }
  Variant GetValue(const std::string& FieldName) override { UnexpectedEngineCall("IVelaRecord.GetValue"); }
  Variant GetValueOf(int Index) override { UnexpectedEngineCall("IVelaRecord.GetValueOf"); }
  int GetAsIntegerOf(int Index) override { UnexpectedEngineCall("IVelaRecord.GetAsIntegerOf"); }
  bool GetIsNullOf(int Index) override { UnexpectedEngineCall("IVelaRecord.GetIsNullOf"); }
  void SetAsStringOf(int Index, const std::string& Value) override { UnexpectedEngineCall("IVelaRecord.SetAsStringOf"); }
  void SetAsIntegerOf(int Index, int Value) override { UnexpectedEngineCall("IVelaRecord.SetAsIntegerOf"); }
  void SetAsFloatOf(int Index, double Value) override { UnexpectedEngineCall("IVelaRecord.SetAsFloatOf"); }
  Ref<IVelaTable> GetAsTable(const std::string& FieldName) override { UnexpectedEngineCall("IVelaRecord.GetAsTable"); }
  // Assign raises before it touches Source, so a null source is never examined here.
  void Assign(const Ref<IVelaRecord>& Source) override { UnexpectedEngineCall("IVelaRecord.Assign"); }
  // EvalExpr, RegisterExpr and AnalyzeVarCode appear on both the table and the record stubs, with
  // the same signatures but different prefixes. The prefix tells a record-level evaluation apart
  // from a table-level one.
  Ref<IKexData> EvalExpr(const std::string& Expr) override { UnexpectedEngineCall("IVelaRecord.EvalExpr"); }
  Ref<IVelaExprEvaluator> RegisterExpr(const std::string& Code) override {
    UnexpectedEngineCall("IVelaRecord.RegisterExpr");
  }
  Ref<IVelaVarInfo> AnalyzeVarCode(const std::string& Code) override {
    UnexpectedEngineCall("IVelaRecord.AnalyzeVarCode");
  }
};

#pragma GCC diagnostic pop
