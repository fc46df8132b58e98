// Interfaces of the data-platform engine as the program uses them, shared by
// the engine library (engine/) and every caller. The engine's objects cross
// the library boundary only through these abstract classes; interfaces that
// the program implements and hands to the engine (view observers, record
// lists, extended-property lists, sub-model descriptions, handlers) are
// declared here too, so that both sides agree on one layout.
//
// Conventions: text is UTF-8; names are looked up ignoring letter case; a
// "nil" result is an empty Ref; indexes are 0-based; failures raise
// EVelaException (field-level ones EVelaFieldException and
// EVelaFieldSchemaException, see VelaException.h). Methods are declared in the
// order callers rely on; do not reorder them.
//
// The expression language's interfaces (IKexEngine, IKexData, ...) live in
// KexIntf.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Interfaces.h"
#include "KexIntf.h"
#include "Variants.h"

class TStream;


class IVelaEngine;
class IVelaModel;
class IVelaDatabase;
class IVelaTables;
class IVelaTable;
class IVelaView;
class IVelaViewObserver;
class IVelaRecord;
class IVelaRecordList;
class IVelaField;
class IVelaTableSchema;
class IVelaFieldSchemas;
class IVelaFieldSchema;
class IVelaForeignKeyFieldSchema;
class IVelaNestedTableFieldSchema;
class IVelaExtPropDefs;
class IVelaExtPropDef;
class IVelaConstDefs;
class IVelaConstDef;
class IVelaScripts;
class IVelaCustomMacroDefs;
class IVelaKeyValueMacroDef;
class IVelaRuleDefs;
class IVelaReadonlyRuleDefs;
class IVelaIndexFiles;
class IVelaIndexFile;
class IVelaVarInfo;
class IVelaExprEvaluator;
class IVelaFieldEventContainer;
class IVelaAfterUpdateFieldEventList;
class IVelaCommand;
class IVelaSubModelInfo;
class IVelaModelXMLReader;
class IVelaModelXMLWriter;
class IVelaTableXMLReader;
class IVelaTableXMLWriter;

// ---------------------------------------------------------------------------
// Enumerations and codes that cross the boundary (stored as one byte).

enum TVelaDataType : uint8_t {
  dtString = 0,
  dtBoolean = 1,
  dtLongInt = 2,
  dtShortInt = 3,
  dtByte = 4,
  dtSmallInt = 5,
  dtWord = 6,
  dtDouble = 7,
  dtDecimal = 8,
  dtDateTime = 9,
  dtText = 10,
  dtBlob = 11,
  dtTable = 12,
  dtInt64 = 13,
};

enum TVelaBaseDataType : uint8_t {
  bdtUnknown = 0,
  bdtInteger = 1,
  bdtFloat = 2,
  bdtString = 3,
  bdtBoolean = 4,
  bdtDatetime = 5,
  bdtTable = 6,
  bdtInt64 = 7,
};

enum TVelaFieldKind : uint8_t {
  fkPrimaryKey = 0,
  fkForeignKey = 1,
  fkNormalData = 2,
  fkEnum = 3,
  fkExpr = 4,
  fkCalc = 5,
  fkNullExprData = 6,
  fkNestedTable = 7,
};

enum TVelaLookupKind : uint8_t { lkNone = 0, lkTable = 1, lkList = 2, lkSQL = 3 };

enum TVelaMasterDetailRelationship : uint8_t { mdrOneToMany = 0, mdrOneToOne = 1 };

enum TVelaMode : uint8_t { gmDesign = 0, gmLoad = 1, gmRuntime = 2 };

enum TVelaTableKind : uint8_t { tkNormalTable = 0, tkPropTable = 1, tkNestedTable = 2, tkTempTable = 3 };

// Where IVelaView::Seek lands among equal keys.
enum TVelaSeekOption : uint8_t { gsoFirst = 0 };

// ---------------------------------------------------------------------------
// Handlers the program hands to the engine. A handler is identified by the
// object it belongs to (Self) and a number telling that object's handlers
// apart (Id): Detach and Exist compare these two, as a method reference of
// the program would be compared.

template <class Sig>
struct TVelaHandler {
  const void* Self = nullptr;
  int Id = 0;
  std::function<Sig> Call;

  bool SameAs(const TVelaHandler& O) const { return Self == O.Self && Id == O.Id; }
  explicit operator bool() const { return bool(Call); }
};

// Fired after every successful write of a field.
using TVelaFieldUpdateEvent = TVelaHandler<void(IVelaField* Field)>;
// Fired when the value of a registered expression may have changed.
using TVelaRefreshValueEvent = TVelaHandler<void(IVelaExprEvaluator* Evaluator)>;
// An extra record test of views and record lists: the record belongs when it
// answers true. An empty function accepts every record.
using TVelaRecordEvent = std::function<bool(IVelaRecord* Record)>;

// One entry of a pick list (enumeration or lookup): shown caption and the
// value stored for it.
struct TVelaPickItem {
  std::string Caption;
  Variant Value;
};

// ---------------------------------------------------------------------------
// Root.

class IVelaEngine : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{1B048041-1E81-4A41-8D30-73CCF78600AF}");
  // A new empty model. A nil AKexEngine means the engine's default one.
  virtual Ref<IVelaModel> CreateModel(bool ALogCommand, const Ref<IKexEngine>& AKexEngine) = 0;
  // A temporary table outside any database of AModel.
  virtual Ref<IVelaTable> CreateTempTable(const std::string& ATableName, const Ref<IVelaModel>& AModel,
                                          const Ref<IKexEngine>& AKexEngine) = 0;
  // ASimpleDataIntf: the reader may skip what only a design tool needs; our
  // reader reads every file completely either way.
  virtual Ref<IVelaModelXMLReader> CreateModelXMLReader(bool ASimpleDataIntf) = 0;
  virtual Ref<IVelaModelXMLWriter> CreateModelXMLWriter() = 0;
  virtual Ref<IVelaTableXMLReader> CreateTableXMLReader() = 0;
  virtual Ref<IVelaTableXMLWriter> CreateTableXMLWriter() = 0;
  // A new, independent expression engine with registries of its own.
  virtual Ref<IKexEngine> CreateKexEngine() = 0;
  // The process-wide expression engine shared by models.
  virtual Ref<IKexEngine> GetDefaultKexEngine() = 0;
  // Dotted numbers; the binding checks the last one.
  virtual std::string GetVersion() = 0;
};

// ---------------------------------------------------------------------------
// Small definition lists kept by schemas.

class IVelaExtPropDef : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{74B50022-14A9-4762-838D-AB0E835D8C97}");
  virtual std::string GetCode() = 0;
  virtual void SetCode(const std::string& Code) = 0;
  virtual std::string GetValue() = 0;
  virtual void SetValue(const std::string& Value) = 0;
  virtual std::string GetAsString() = 0;
  virtual void SetAsString(const std::string& Text) = 0;
  virtual int GetTag() = 0;
  virtual void SetTag(int Tag) = 0;
};

class IVelaExtPropDefs : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{AFBD21F9-4CCE-4A89-83EF-73571CDCA366}");
  virtual Ref<IVelaExtPropDef> Add() = 0;
  // Index outside 0..Count-1 appends.
  virtual Ref<IVelaExtPropDef> Insert(int Index) = 0;
  virtual void Delete(int Index) = 0;
  virtual void Remove(const std::string& Code) = 0;
  virtual void Move(int FromIndex, int ToIndex) = 0;
  virtual void Clear() = 0;
  virtual Ref<IVelaExtPropDef> Find(const std::string& Code) = 0;
  virtual int IndexOf(const std::string& Code) = 0;
  virtual int GetCount() = 0;
  virtual Ref<IVelaExtPropDef> GetItems(int Index) = 0;
  virtual std::string GetAsString() = 0;
  virtual void SetAsString(const std::string& Text) = 0;
  virtual Ref<IVelaExtPropDef> GetExtPropByName(const std::string& Code) = 0;
  virtual int GetTag() = 0;
  virtual void SetTag(int Tag) = 0;
};

class IVelaConstDef : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{F74B1DBB-1929-466D-AE15-D44CB97DB398}");
  virtual std::string GetCode() = 0;
  virtual void SetCode(const std::string& Code) = 0;
  virtual std::string GetDescription() = 0;
  virtual void SetDescription(const std::string& Description) = 0;
  virtual std::string GetValue() = 0;
  virtual void SetValue(const std::string& Value) = 0;
};

class IVelaConstDefs : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{74F4CE1D-61C1-48AF-A251-913047FB5478}");
  virtual int GetCount() = 0;
  virtual Ref<IVelaConstDef> GetItems(int Index) = 0;
  // -1 (or any index outside the list) appends.
  virtual Ref<IVelaConstDef> Insert(int Index) = 0;
  virtual void Delete(int Index) = 0;
  virtual void Clear() = 0;
  virtual int IndexOf(const std::string& Code) = 0;
  virtual Ref<IVelaConstDef> Find(const std::string& Code) = 0;
};

class IVelaScript : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{E1C27FE0-BB32-4151-9F84-4B1ADE567F37}");
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& Name) = 0;
  virtual std::string GetScriptText() = 0;
  virtual void SetScriptText(const std::string& Text) = 0;
};

class IVelaScripts : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{A15B2707-B764-496A-9F34-BCA85A5511AE}");
  virtual int GetCount() = 0;
  virtual Ref<IVelaScript> GetItems(int Index) = 0;
  virtual Ref<IVelaScript> Insert(int Index) = 0;
  virtual void Delete(int Index) = 0;
  virtual void Clear() = 0;
};

// Macros and rules are stored and copied, never evaluated.
class IVelaCustomMacroDef : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{CFB94952-E7C3-4A7B-8843-3C795339B0E5}");
  virtual std::string GetCode() = 0;
  virtual void SetCode(const std::string& Value) = 0;
  virtual std::string GetAliasCode() = 0;
  virtual void SetAliasCode(const std::string& Value) = 0;
  virtual std::string GetDescription() = 0;
  virtual void SetDescription(const std::string& Value) = 0;
  virtual std::string GetValueExpr() = 0;
  virtual void SetValueExpr(const std::string& Value) = 0;
  virtual std::string GetExtData() = 0;
  virtual void SetExtData(const std::string& Value) = 0;
  virtual std::string GetRemark() = 0;
  virtual void SetRemark(const std::string& Value) = 0;
};

class IVelaCustomMacroDefs : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{FA4F492F-EB2C-4C9A-B575-110CCE92C0A9}");
  virtual int GetCount() = 0;
  virtual Ref<IVelaCustomMacroDef> GetItems(int Index) = 0;
  virtual Ref<IVelaCustomMacroDef> Insert(int Index) = 0;
  virtual void Delete(int Index) = 0;
  virtual void Clear() = 0;
};

class IVelaKeyValueMacroDef : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{25FFECE9-F37D-444D-82F4-8CDE0D356C0D}");
  virtual std::string GetCodeFieldName() = 0;
  virtual void SetCodeFieldName(const std::string& Value) = 0;
  virtual std::string GetDescriptionFieldName() = 0;
  virtual void SetDescriptionFieldName(const std::string& Value) = 0;
  virtual std::string GetValueFieldName() = 0;
  virtual void SetValueFieldName(const std::string& Value) = 0;
};

class IVelaRuleDef : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{8E845AE0-FD8E-410E-BCB8-B1B64C90F123}");
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& Value) = 0;
  virtual std::string GetConstraint() = 0;
  virtual void SetConstraint(const std::string& Value) = 0;
  virtual std::string GetConstraintErrMsg() = 0;
  virtual void SetConstraintErrMsg(const std::string& Value) = 0;
  virtual std::string GetRemark() = 0;
  virtual void SetRemark(const std::string& Value) = 0;
};

class IVelaRuleDefs : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{447C235F-1937-4B5E-AECF-5CBD373263D0}");
  virtual int GetCount() = 0;
  virtual Ref<IVelaRuleDef> GetItems(int Index) = 0;
  virtual Ref<IVelaRuleDef> Insert(int Index) = 0;
  virtual void Delete(int Index) = 0;
  virtual void Clear() = 0;
};

class IVelaReadonlyRuleDef : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{2612A5F5-DEAC-4E54-94E4-0BAC7653CA80}");
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& Value) = 0;
  virtual std::string GetRecordConstraint() = 0;
  virtual void SetRecordConstraint(const std::string& Value) = 0;
  virtual std::string GetFieldConstraint() = 0;
  virtual void SetFieldConstraint(const std::string& Value) = 0;
  virtual std::string GetConstraintErrMsg() = 0;
  virtual void SetConstraintErrMsg(const std::string& Value) = 0;
  virtual std::string GetRemark() = 0;
  virtual void SetRemark(const std::string& Value) = 0;
};

class IVelaReadonlyRuleDefs : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{72B75282-8796-4E45-ABB0-CF836B8F6225}");
  virtual int GetCount() = 0;
  virtual Ref<IVelaReadonlyRuleDef> GetItems(int Index) = 0;
  virtual Ref<IVelaReadonlyRuleDef> Insert(int Index) = 0;
  virtual void Delete(int Index) = 0;
  virtual void Clear() = 0;
};

// ---------------------------------------------------------------------------
// Field events.

class IVelaAfterUpdateFieldEventList : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{A342DC82-8692-4AF6-9EA9-34418F3D1717}");
  // AllowDuplicate: when false, a handler that already Exists is not added twice.
  virtual void Attach(const TVelaFieldUpdateEvent& Handler, const std::string& Description,
                      bool AllowDuplicate) = 0;
  virtual void Detach(const TVelaFieldUpdateEvent& Handler) = 0;
  virtual bool Exist(const TVelaFieldUpdateEvent& Handler) = 0;
};

class IVelaFieldEventContainer : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{8D39F7B8-C838-4AF8-8A7F-8C8C88BBBED2}");
  virtual Ref<IVelaAfterUpdateFieldEventList> GetAfterUpdateEventList() = 0;
};

// ---------------------------------------------------------------------------
// Schemas.

class IVelaFieldSchema : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{4B84ED6A-30A1-439A-ADA9-542D46CE632F}");
  virtual std::string GetFieldName() = 0;
  virtual void SetFieldName(const std::string& Value) = 0;
  virtual std::string GetAliasName() = 0;
  virtual void SetAliasName(const std::string& Value) = 0;
  virtual std::string GetDisplayName() = 0;
  virtual void SetDisplayName(const std::string& Value) = 0;
  virtual TVelaFieldKind GetFieldKind() = 0;
  virtual TVelaDataType GetDataType() = 0;
  virtual void SetDataType(TVelaDataType Value) = 0;
  virtual TVelaBaseDataType GetBaseDataType() = 0;
  // Position in the table schema.
  virtual int GetIndex() = 0;
  virtual Ref<IVelaTableSchema> GetTableSchema() = 0;
  virtual Ref<IVelaExtPropDefs> GetExtPropDefs() = 0;
  virtual TVelaLookupKind GetLookupKind() = 0;
  virtual void SetLookupKind(TVelaLookupKind Value) = 0;
  virtual std::string GetLookupTableName() = 0;
  virtual void SetLookupTableName(const std::string& Value) = 0;
  virtual std::string GetLookupResult() = 0;
  virtual void SetLookupResult(const std::string& Value) = 0;
  virtual std::string GetLookupDescription() = 0;
  virtual void SetLookupDescription(const std::string& Value) = 0;
  virtual std::string GetLookupCondition() = 0;
  virtual void SetLookupCondition(const std::string& Value) = 0;
  virtual std::string GetLookupNullStr() = 0;
  virtual void SetLookupNullStr(const std::string& Value) = 0;
  virtual std::string GetLookupList() = 0;
  virtual void SetLookupList(const std::string& Value) = 0;
  virtual std::string GetLookupSQL() = 0;
  virtual void SetLookupSQL(const std::string& Value) = 0;
  virtual bool IsLookupField() = 0;
  virtual bool GetIsUniCode() = 0;
  virtual void SetIsUniCode(bool Value) = 0;
  virtual bool GetRequired() = 0;
  virtual void SetRequired(bool Value) = 0;
  virtual std::string GetConstraintErrMsg() = 0;
  virtual void SetConstraintErrMsg(const std::string& Value) = 0;
  virtual bool GetApplyUpdateEnabled() = 0;
  virtual void SetApplyUpdateEnabled(bool Value) = 0;
  virtual Ref<IVelaFieldEventContainer> GetFieldEventContainer() = 0;
  virtual std::string GetHint() = 0;
  virtual void SetHint(const std::string& Value) = 0;
  virtual std::string GetRemark() = 0;
  virtual void SetRemark(const std::string& Value) = 0;
  virtual std::string GetExtData() = 0;
  virtual void SetExtData(const std::string& Value) = 0;
  virtual int GetPrecision() = 0;
  virtual void SetPrecision(int Value) = 0;
  virtual bool GetIgnoreZero() = 0;
  virtual void SetIgnoreZero(bool Value) = 0;
  virtual int GetStrLength() = 0;  // a Word: 0..65535
  virtual void SetStrLength(int Value) = 0;
  virtual bool GetTrimSpace() = 0;
  virtual void SetTrimSpace(bool Value) = 0;
  virtual bool GetCaseSensitive() = 0;
  virtual void SetCaseSensitive(bool Value) = 0;
  virtual std::string GetReadonlyExpr() = 0;
  virtual void SetReadonlyExpr(const std::string& Value) = 0;
  virtual std::string GetDefaultExpr() = 0;
  virtual void SetDefaultExpr(const std::string& Value) = 0;
  virtual std::string GetRequiredErrMsg() = 0;
  virtual void SetRequiredErrMsg(const std::string& Value) = 0;
  virtual bool GetIsUnique() = 0;
  virtual void SetIsUnique(bool Value) = 0;
  virtual std::string GetIsUniqueErrMsg() = 0;
  virtual void SetIsUniqueErrMsg(const std::string& Value) = 0;
  virtual bool GetIsIndexField() = 0;
  virtual void SetIsIndexField(bool Value) = 0;
  virtual std::string GetConstraint() = 0;
  virtual void SetConstraint(const std::string& Value) = 0;
};

class IVelaForeignKeyFieldSchema : public virtual IVelaFieldSchema {
public:
  static constexpr TGUID IID = MakeGUID("{D4C549F8-E6CA-4A5E-B6FA-79E898A8781A}");
  // The master's full name ("NS:Name"), optionally "Database.NS:Name".
  virtual std::string GetMasterTableName() = 0;
  virtual void SetMasterTableName(const std::string& Value) = 0;
  // nil while the master cannot be found in the model.
  virtual Ref<IVelaTableSchema> GetMasterTableSchema() = 0;
  virtual bool GetAggregate() = 0;
  virtual void SetAggregate(bool Value) = 0;
  virtual TVelaMasterDetailRelationship GetRelationship() = 0;
  virtual void SetRelationship(TVelaMasterDetailRelationship Value) = 0;
};

class IVelaEnumFieldSchema : public virtual IVelaFieldSchema {
public:
  static constexpr TGUID IID = MakeGUID("{DCC2D8D1-8009-4B59-9C35-35D4AA25C3A3}");
  // "Caption=Value;Caption=Value"; an item without "=" takes its position as value.
  virtual std::string GetEnumNames() = 0;
  virtual void SetEnumNames(const std::string& Value) = 0;
  virtual std::vector<std::string> GetEnumCaptions() = 0;
  // The value of a caption (ignoring letter case); false when none has it.
  virtual bool GetEnumValues(const std::string& Caption, int& Value) = 0;
};

class IVelaCalcFieldSchema : public virtual IVelaFieldSchema {
public:
  static constexpr TGUID IID = MakeGUID("{B01B6A98-E962-42E2-9EA7-3F2D91F23C50}");
  virtual bool GetCalcResultApplyUpdateEnabled() = 0;
  virtual void SetCalcResultApplyUpdateEnabled(bool Value) = 0;
  virtual std::string GetCalcExpr() = 0;
  virtual void SetCalcExpr(const std::string& Value) = 0;
};

// Also the schema of fkExpr fields.
class IVelaNullExprDataFieldSchema : public virtual IVelaFieldSchema {
public:
  static constexpr TGUID IID = MakeGUID("{08B9BDFE-9E65-4DB4-A414-6F5D183207F7}");
  virtual bool GetCalcResultApplyUpdateEnabled() = 0;
  virtual void SetCalcResultApplyUpdateEnabled(bool Value) = 0;
  virtual std::string GetNullExpr() = 0;
  virtual void SetNullExpr(const std::string& Value) = 0;
};

class IVelaNestedTableFieldSchema : public virtual IVelaFieldSchema {
public:
  static constexpr TGUID IID = MakeGUID("{0E76EB46-2BB4-4C21-8DFC-B526DBAB4FE3}");
  virtual Ref<IVelaTableSchema> GetNestedTableSchema() = 0;
};

class IVelaFieldSchemas : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{F8F78318-EC71-4E59-8E03-487CBEEEB320}");
  virtual int GetCount() = 0;
  virtual Ref<IVelaFieldSchema> GetItems(int Index) = 0;
  virtual int IndexOf(const std::string& FieldName) = 0;  // -1 when absent
  virtual Ref<IVelaFieldSchema> Find(const std::string& FieldName) = 0;
  // Schema changes need the model in gmDesign.
  virtual Ref<IVelaFieldSchema> Add(TVelaFieldKind Kind) = 0;
  virtual Ref<IVelaFieldSchema> Insert(int Index, TVelaFieldKind Kind) = 0;  // -1 appends
  // Replaces the schema at Index by one of Kind, keeping the common properties.
  virtual Ref<IVelaFieldSchema> ChangeFieldKind(int Index, TVelaFieldKind Kind) = 0;
  virtual void Delete(int Index) = 0;
};

class IVelaTableSchema : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{3E67E0C5-8A52-42DF-BE21-6E47E9FB094C}");
  virtual Ref<IVelaTable> GetTable() = 0;
  // "NS:Name", or Name without a namespace.
  virtual std::string GetFullName() = 0;
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& Value) = 0;
  virtual std::string GetNameSpace() = 0;
  virtual void SetNameSpace(const std::string& Value) = 0;
  virtual TVelaTableKind GetTableKind() = 0;
  virtual Ref<IVelaFieldSchemas> GetFieldSchemas() = 0;
  virtual std::string GetPrimaryKey() = 0;  // empty when none
  virtual int GetPrimaryKeyFieldIndex() = 0;  // -1 when none
  // The foreign key whose master is TableName (a full name, or "Database.FullName").
  virtual Ref<IVelaForeignKeyFieldSchema> FindForeignKey(const std::string& TableName) = 0;
  // The foreign keys of other tables of the model that point at this one.
  virtual std::vector<Ref<IVelaForeignKeyFieldSchema>> GetDirectDetailTableForeignKeys() = 0;
  virtual std::vector<Ref<IVelaTableSchema>> GetMasterTableSchemas() = 0;
  // Whether TableName ("Database.FullName" or a full name) is a master of
  // this table, through any chain of foreign keys / directly.
  virtual bool IsMasterTable(const std::string& TableName) = 0;
  virtual bool IsDirectMasterTable(const std::string& TableName) = 0;
  // For a nested table's schema: the field that holds it; nil otherwise.
  virtual Ref<IVelaNestedTableFieldSchema> GetOwnerFieldSchema() = 0;
  // Whether Expr type-checks against this schema with a result of DataType.
  virtual bool CheckExpr(const std::string& Expr, TVelaDataType DataType) = 0;
  virtual bool GetApplyUpdateEnabled() = 0;
  virtual void SetApplyUpdateEnabled(bool Value) = 0;
  virtual Ref<IVelaFieldEventContainer> GetFieldEventContainer() = 0;
  virtual Ref<IVelaConstDefs> GetConstDefs() = 0;
  // Removes every field schema and definition.
  virtual void Clear() = 0;
  virtual std::string GetAliasName() = 0;
  virtual void SetAliasName(const std::string& Value) = 0;
  virtual std::string GetDisplayName() = 0;
  virtual void SetDisplayName(const std::string& Value) = 0;
  virtual std::string GetCatalog() = 0;
  virtual void SetCatalog(const std::string& Value) = 0;
  virtual std::string GetRemark() = 0;
  virtual void SetRemark(const std::string& Value) = 0;
  virtual std::string GetExtData() = 0;
  virtual void SetExtData(const std::string& Value) = 0;
  virtual std::string GetKeyValueMacroFriendTableNames() = 0;
  virtual void SetKeyValueMacroFriendTableNames(const std::string& Value) = 0;
  virtual int GetPrimaryKeyMinVal() = 0;
  virtual void SetPrimaryKeyMinVal(int Value) = 0;
  virtual bool GetRowRefEnable() = 0;
  virtual void SetRowRefEnable(bool Value) = 0;
  virtual bool GetCommandEnable() = 0;
  virtual void SetCommandEnable(bool Value) = 0;
  virtual Ref<IVelaExtPropDefs> GetExtPropDefs() = 0;
  virtual Ref<IVelaCustomMacroDefs> GetCustomMacroDefs() = 0;
  virtual Ref<IVelaKeyValueMacroDef> GetKeyValueMacroDef() = 0;
  virtual Ref<IVelaRuleDefs> GetInsertRuleDefs() = 0;
  virtual Ref<IVelaRuleDefs> GetDeleteRuleDefs() = 0;
  virtual Ref<IVelaRuleDefs> GetMoveRuleDefs() = 0;
  virtual Ref<IVelaRuleDefs> GetModifyRuleDefs() = 0;
  virtual Ref<IVelaReadonlyRuleDefs> GetReadonlyRuleDefs() = 0;
};

// ---------------------------------------------------------------------------
// Records and fields.

class IVelaField : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{A611DE7E-9EE7-4A87-9465-BFA5809BE2FE}");
  virtual std::string GetFieldName() = 0;
  virtual Ref<IVelaFieldSchema> GetFieldSchema() = 0;
  virtual TVelaFieldKind GetFieldKind() = 0;
  virtual TVelaDataType GetDataType() = 0;
  // nil once the record is gone.
  virtual Ref<IVelaRecord> GetRecord() = 0;
  // Typed access converts; Null reads as "", 0, 0.0 or false. Empty text
  // into a number, Boolean or date field stores Null; other text that is not
  // a value of the field's type raises EVelaFieldException.
  virtual std::string GetAsString() = 0;
  virtual void SetAsString(const std::string& Value) = 0;
  virtual int GetAsInteger() = 0;
  virtual void SetAsInteger(int Value) = 0;
  virtual double GetAsFloat() = 0;
  virtual void SetAsFloat(double Value) = 0;
  virtual bool GetAsBoolean() = 0;
  virtual void SetAsBoolean(bool Value) = 0;
  // Null fields give Variant::Null().
  virtual Variant GetAsVariant() = 0;
  virtual void SetAsVariant(const Variant& Value) = 0;
  virtual std::u16string GetAsWideString() = 0;
  virtual void SetAsWideString(const std::u16string& Value) = 0;
  virtual bool GetIsNull() = 0;
  virtual void SetIsNull(bool Value) = 0;
  // The stored data is null (differs from GetIsNull for fkNullExprData).
  virtual bool GetDataIsNull() = 0;
  virtual void SetDataIsNull(bool Value) = 0;
  virtual bool GetIsInvalid() = 0;
  virtual bool GetExtStatus() = 0;
  virtual bool GetReadonly() = 0;
  // The expression text of an fkExpr field.
  virtual std::string GetExpression() = 0;
  virtual void SetExpression(const std::string& Text) = 0;
  // The nested table of an fkNestedTable field; nil for other kinds.
  virtual Ref<IVelaTable> GetAsTable() = 0;
  // Raw content (the stored bytes of the value's text form).
  virtual void SaveToStream(TStream& Stream) = 0;
  virtual void LoadFromStream(TStream& Stream) = 0;
  virtual void Assign(const Ref<IVelaField>& Source) = 0;
  virtual std::vector<TVelaPickItem> GetPickList() = 0;
};

class IVelaRecord : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{C5862B0F-52DB-4348-A143-9F3BE5645E65}");
  // The primary-key value (or the engine's own number without a primary key).
  virtual int GetID() = 0;
  // Position in the table; -1 while alone.
  virtual int GetRecNo() = 0;
  // The table the record belongs to (also while it is alone).
  virtual Ref<IVelaTable> GetTable() = 0;
  virtual int GetTag() = 0;
  virtual void SetTag(int Tag) = 0;
  // Not (or no longer) in its table.
  virtual bool IsAlone() = 0;
  // Tree position by a parent-key field; "" = the table's self-referencing key.
  virtual bool IsRoot(const std::string& ParentKeyFieldName) = 0;
  virtual bool IsLeaf(const std::string& ParentKeyFieldName) = 0;
  virtual int Level(const std::string& ParentKeyFieldName) = 0;  // 0 = root
  // The record the foreign key at ForeignKeyFieldIndex points to; nil when none.
  virtual Ref<IVelaRecord> GetMasterRecord(int ForeignKeyFieldIndex) = 0;
  virtual int GetFieldCount() = 0;
  virtual Ref<IVelaField> GetFields(int Index) = 0;
  virtual Ref<IVelaField> FindField(const std::string& FieldName) = 0;
  // As FindField, but an unknown name raises EVelaException.
  virtual Ref<IVelaField> GetFieldByName(const std::string& FieldName) = 0;
  virtual std::string GetAsString(const std::string& FieldName) = 0;
  virtual int GetAsInteger(const std::string& FieldName) = 0;
  virtual double GetAsFloat(const std::string& FieldName) = 0;
  virtual bool GetAsBoolean(const std::string& FieldName) = 0;
  virtual void SetAsString(const std::string& FieldName, const std::string& Value) = 0;
  virtual void SetAsInteger(const std::string& FieldName, int Value) = 0;
  virtual void SetAsFloat(const std::string& FieldName, double Value) = 0;
  virtual void SetAsBoolean(const std::string& FieldName, bool Value) = 0;
  virtual bool GetIsNull(const std::string& FieldName) = 0;
  virtual Variant GetValue(const std::string& FieldName) = 0;
  virtual Variant GetValueOf(int Index) = 0;
  virtual int GetAsIntegerOf(int Index) = 0;
  virtual bool GetIsNullOf(int Index) = 0;
  // As the setters by name, the field given by its index (out of range
  // raises EVelaException): a writer of many rows resolves its names once.
  virtual void SetAsStringOf(int Index, const std::string& Value) = 0;
  virtual void SetAsIntegerOf(int Index, int Value) = 0;
  virtual void SetAsFloatOf(int Index, double Value) = 0;
  virtual Ref<IVelaTable> GetAsTable(const std::string& FieldName) = 0;
  // Copies every field value of Source whose field name this record has,
  // except into the primary key (the record's identity), calculated fields
  // and nested tables.
  virtual void Assign(const Ref<IVelaRecord>& Source) = 0;
  virtual Ref<IKexData> EvalExpr(const std::string& Expr) = 0;
  virtual Ref<IVelaExprEvaluator> RegisterExpr(const std::string& Code) = 0;
  virtual Ref<IVelaVarInfo> AnalyzeVarCode(const std::string& Code) = 0;
};

// Implemented by the program (TVelaRecordList) and by the engine.
class IVelaRecordList : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{076FE1D7-6A81-49C3-9F33-C17CF4CAE02A}");
  virtual int Add(const Ref<IVelaRecord>& Rec) = 0;
  // -1 appends and returns the new index; otherwise inserts and returns Index.
  virtual int Insert(int Index, const Ref<IVelaRecord>& Rec) = 0;
  virtual void Delete(int Index) = 0;
  virtual void Remove(const Ref<IVelaRecord>& Rec) = 0;
  virtual void Move(int FromIndex, int ToIndex) = 0;
  virtual void Clear() = 0;
  virtual int IndexOf(const Ref<IVelaRecord>& Rec) = 0;
  virtual std::vector<Ref<IVelaRecord>> GetRecordArray() = 0;
  virtual int GetCount() = 0;
  virtual Ref<IVelaRecord> GetRecords(int Index) = 0;
};

// ---------------------------------------------------------------------------
// Views and tables.

// Implemented by the program. The engine calls it after each change; OnRebuild
// comes only between OnBeginUpdate and OnEndUpdate.
class IVelaViewObserver : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{CA361795-C89C-453C-BDA6-D122982B6F72}");
  virtual void OnInsertRecord(IVelaView* View, int Index) = 0;
  virtual void OnDeleteRecord(IVelaView* View, IVelaRecord* Record) = 0;
  virtual void OnMoveRecord(IVelaView* View, int FromIndex, int ToIndex) = 0;
  virtual void OnUpdateField(IVelaView* View, IVelaField* Field) = 0;
  virtual void OnRebuild(IVelaView* View) = 0;
  virtual void OnException(const Exception& E) = 0;
  virtual void OnBeginUpdate() = 0;
  virtual void OnEndUpdate() = 0;
};

class IVelaView : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{A41F2FFC-6887-4173-B1BC-3B5A447B0B55}");
  virtual Ref<IVelaTable> GetTable() = 0;
  virtual int GetRecordCount() = 0;
  virtual Ref<IVelaRecord> GetRecords(int Index) = 0;
  virtual int IndexOf(const Ref<IVelaRecord>& Record) = 0;  // -1 when absent
  // Inserts into the table and at that view position; -1 appends.
  virtual void Insert(int Index, const Ref<IVelaRecord>& Record) = 0;
  virtual std::string GetFilter() = 0;
  // Re-filters in place (the view object is kept).
  virtual void SetFilter(const std::string& Filter) = 0;
  // Orders by a field name, an expression or "@Tag" (stable).
  virtual void Sort(const std::string& FieldExpr) = 0;
  // On a sorted view: the position of the first record with that key; -1 when none.
  virtual int Seek(const Variant& Value, TVelaSeekOption Option) = 0;
  virtual Ref<IVelaView> CreateStaticView(const std::string& Filter) = 0;
  virtual void Refresh() = 0;
  virtual void AttachObserver(const Ref<IVelaViewObserver>& Observer) = 0;
  virtual void DetachObserver(const Ref<IVelaViewObserver>& Observer) = 0;
  virtual bool ObserverExist(const Ref<IVelaViewObserver>& Observer) = 0;
};

// A view whose records can be looked at without a reference counted for
// each: passes over a million rows that only compare identities would
// otherwise touch every record. The engine's views implement it.
class IVelaRecordPeek : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{50B479B1-B985-4E97-AD01-781DDD11467D}");
  // The record at Index, held by the view (valid while the view holds it);
  // nil out of range.
  virtual IVelaRecord* PeekRecord(int Index) = 0;
};

// A table is also a view of all its records in table order.
class IVelaTable : public virtual IVelaView {
public:
  static constexpr TGUID IID = MakeGUID("{A369C27F-EF85-4167-A1DD-8B10E21BC11F}");
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& Name) = 0;
  // "NS:Name" without the database.
  virtual std::string GetFullName() = 0;
  virtual Ref<IVelaModel> GetModel() = 0;
  // nil for a temporary table.
  virtual Ref<IVelaDatabase> GetDatabase() = 0;
  virtual TVelaTableKind GetTableKind() = 0;
  virtual Ref<IVelaTableSchema> GetTableSchema() = 0;
  virtual TVelaMode GetMode() = 0;
  virtual Ref<IKexEngine> GetKexEngine() = 0;
  // A detached record with default values; it reserves its ID at once.
  virtual Ref<IVelaRecord> NewRecord() = 0;
  // As NewRecord, with the ";"-separated fields set to Values in order.
  virtual Ref<IVelaRecord> NewRecord(const std::string& FieldNames, const std::vector<Variant>& Values) = 0;
  // Adds a detached record of this table; returns its index. The record keeps
  // its ID; an ID already used by another record raises EVelaException.
  virtual int Append(const Ref<IVelaRecord>& Record) = 0;
  virtual void Move(int FromIndex, int ToIndex) = 0;
  // Removes the record at Index; it stays valid and alone.
  virtual void Delete(int Index) = 0;
  virtual void Clear() = 0;
  virtual Ref<IVelaRecord> FindByID(int ID) = 0;
  // The first record whose field equals Value; nil when none.
  virtual Ref<IVelaRecord> Locate(const std::string& FieldName, const Variant& Value) = 0;
  // Multi-key form: ";"-joined field names, one value per name.
  virtual Ref<IVelaRecord> Locate(const std::string& FieldNames, const std::vector<Variant>& Values) = 0;
  // ResultField of the first record whose KeyField equals KeyValue; Null when none.
  virtual Variant Lookup(const std::string& KeyField, const Variant& KeyValue, const std::string& ResultField) = 0;
  virtual Ref<IVelaIndexFiles> GetIndexFiles() = 0;
  virtual Ref<IVelaView> CreateView(const std::string& Filter, const TVelaRecordEvent& RecordEvent = {}) = 0;
  virtual Ref<IVelaRecordList> CreateRecordList(const std::string& Filter,
                                                const TVelaRecordEvent& RecordEvent = {}) = 0;
  // Flag: reserved; callers pass false.
  virtual Ref<IVelaTable> ExecuteSQL(const std::string& SQL, bool Flag = false) = 0;
  virtual Ref<IKexData> EvalExpr(const std::string& Expr) = 0;
  virtual Ref<IVelaExprEvaluator> RegisterExpr(const std::string& Code) = 0;
  virtual Ref<IVelaVarInfo> AnalyzeVarCode(const std::string& Code) = 0;
  virtual bool InPauseEvents() = 0;
  // For a nested table: the field that holds it; nil otherwise.
  virtual Ref<IVelaField> GetOwnerField() = 0;
};

// A table queried for its data block in binary model snapshots.
class IVelaTableStream : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{44666975-605C-4276-B034-F979047F57A2}");
  virtual void SaveToStream(TStream& Stream, bool AFlag, bool AWide) = 0;
  virtual void LoadFromStream(TStream& Stream, bool AFlag) = 0;
};

// A property table (one record) queried for its values by name.
class IVelaPropTable : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{5A8A7FDF-6157-4517-9139-3A0F41BBECB9}");
  virtual std::string GetAsString(const std::string& FieldName) = 0;
};

class IVelaTables : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{0E4CA85F-6086-44F6-B904-290A24A8F9DC}");
  // A new table of that kind, not yet added.
  virtual Ref<IVelaTable> New(TVelaTableKind Kind) = 0;
  virtual void Add(const Ref<IVelaTable>& Table) = 0;
  virtual Ref<IVelaTable> GetItems(int Index) = 0;
  virtual int GetCount() = 0;
  virtual void Clear() = 0;
  // By full name ("NS:Name"); nil when absent.
  virtual Ref<IVelaTable> Find(const std::string& TableName) = 0;
};

class IVelaDatabase : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{88A44911-FF69-4539-8722-77508DC2C65F}");
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& Value) = 0;
  virtual Ref<IVelaModel> GetModel() = 0;
  virtual Ref<IVelaTables> GetTables() = 0;
  virtual Ref<IVelaTable> FindTable(const std::string& TableName) = 0;
  // As FindTable, but a missing table raises EVelaException.
  virtual Ref<IVelaTable> TableByName(const std::string& TableName) = 0;
  virtual TVelaMode GetMode() = 0;
  virtual Ref<IVelaConstDefs> GetConstDefs() = 0;
  virtual std::string GetAliasName() = 0;
  virtual void SetAliasName(const std::string& Value) = 0;
  virtual std::string GetDisplayName() = 0;
  virtual void SetDisplayName(const std::string& Value) = 0;
  virtual std::string GetExtData() = 0;
  virtual void SetExtData(const std::string& Value) = 0;
  virtual std::string GetRemark() = 0;
  virtual void SetRemark(const std::string& Value) = 0;
  virtual bool GetLogCommand() = 0;
  virtual void SetLogCommand(bool Value) = 0;
  virtual Ref<IVelaExtPropDefs> GetExtPropDefs() = 0;
  virtual Ref<IVelaScripts> GetScripts() = 0;
};

// ---------------------------------------------------------------------------
// Commands (logging is off in every model of this system; only the pause
// counters of the model matter).

class IVelaCommand : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{627A6E4A-1E04-44DE-8D98-1E3CBAC304C9}");
  virtual std::string GetUndoPrompt() = 0;
  virtual std::string GetRedoPrompt() = 0;
  virtual void SetUndoPrompt(const std::string& Value) = 0;
  virtual void SetRedoPrompt(const std::string& Value) = 0;
};

class IVelaCommandLog : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{1FD00D0E-164D-42D0-B2BF-49A9F3166780}");
  virtual void AddCommand(const Ref<IVelaCommand>& Command) = 0;
};

// ---------------------------------------------------------------------------
// Sub-model descriptions (implemented by the program).

class IVelaSubModelInfo : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{7FACCFF9-F80F-40F0-92B1-54C16529EF10}");
  virtual std::string GetID() = 0;
  virtual void LoadFromXMLText(const std::string& Text) = 0;
  virtual void SaveToXMLText(std::string& Text) = 0;
};

// ---------------------------------------------------------------------------
// Model.

class IVelaModel : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{3D0EB83F-FE53-4561-A2B4-F423714D4320}");
  // nil when absent; an empty DatabaseName searches every database in order.
  virtual Ref<IVelaTable> FindTable(const std::string& DatabaseName, const std::string& TableName) = 0;
  // As FindTable (note the argument order), but a missing table raises EVelaException.
  virtual Ref<IVelaTable> TableByName(const std::string& TableName, const std::string& DatabaseName = "") = 0;
  virtual Ref<IVelaDatabase> GetDatabases(int Index) = 0;
  virtual int GetDatabaseCount() = 0;
  virtual Ref<IVelaDatabase> Find(const std::string& DatabaseName) = 0;
  // A new database, not yet added.
  virtual Ref<IVelaDatabase> New(const std::string& DatabaseName, const std::string& Second) = 0;
  virtual void Add(const Ref<IVelaDatabase>& Database) = 0;
  virtual void Clear() = 0;
  // Cascades to every database and table.
  virtual void SetMode(TVelaMode Mode) = 0;
  virtual TVelaMode GetMode() = 0;
  virtual Ref<IKexEngine> GetKexEngine() = 0;
  virtual Ref<IVelaTable> ExecuteSQL(const std::string& SQL, bool Flag = false) = 0;
  // Every row of the new model keeps the ID of the record it was cut from.
  virtual Ref<IVelaModel> CreateSubModel(const Ref<IVelaSubModelInfo>& Info, bool B1, bool B2, bool B3) = 0;
  // Puts the schemas in master-before-detail order.
  virtual void SortTableSchemas(std::vector<Ref<IVelaTableSchema>>& Schemas) = 0;
  virtual void BeginLockObservers() = 0;
  virtual void EndLockObservers() = 0;
  virtual bool InLockObserversState() = 0;
  virtual void BeginTransaction() = 0;
  virtual void EndTransaction() = 0;
  virtual void Rollback() = 0;
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  virtual void CancelUpdate() = 0;
  virtual bool InUpdate() = 0;
  virtual void BeginPauseCommand() = 0;
  virtual void EndPauseCommand() = 0;
  virtual bool InPauseCommand() = 0;
  // The pending logged command; nil when none.
  virtual Ref<IVelaCommand> FetchCommand() = 0;
  virtual void BatchRemoveRecord(const Ref<IVelaRecordList>& RecordList) = 0;
  virtual Ref<IVelaConstDefs> GetConstDefs() = 0;
  virtual bool GetReadonly() = 0;
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& Value) = 0;
  virtual std::string GetAliasName() = 0;
  virtual void SetAliasName(const std::string& Value) = 0;
  virtual std::string GetDisplayName() = 0;
  virtual void SetDisplayName(const std::string& Value) = 0;
  virtual std::string GetBizVersion() = 0;
  virtual void SetBizVersion(const std::string& Value) = 0;
  virtual std::string GetExtData() = 0;
  virtual void SetExtData(const std::string& Value) = 0;
  virtual std::string GetRemark() = 0;
  virtual void SetRemark(const std::string& Value) = 0;
  virtual std::string GetRequiredTriggerDLLFiles() = 0;
  virtual void SetRequiredTriggerDLLFiles(const std::string& Value) = 0;
  virtual Ref<IVelaExtPropDefs> GetExtPropDefs() = 0;
};

// ---------------------------------------------------------------------------
// Indexes, expressions.

class IVelaIndexFile : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{52F375D6-3E63-480C-A4F4-FFA41DF100E1}");
  virtual std::string GetFieldName() = 0;
  // The records whose field equals Key, in table order; a Null key gives
  // those whose field is null.
  virtual Ref<IVelaRecordList> GetRecords(const Variant& Key) = 0;
  // Primary key: the record with that ID; foreign key: the master record
  // that Key refers to; any other field: the first record whose field
  // equals Key. nil when none.
  virtual Ref<IVelaRecord> Find(const Variant& Key) = 0;
};

// An index file whose records under a key can be looked at without a list
// made and a reference counted for each: a data source places a million
// detail records by their masters' keys and holds only the rows it keeps.
// The engine's index files implement it.
class IVelaIndexPeek : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{9B1E5C3A-7D2F-4E88-B6A1-3C5D0F7E2A94}");
  // Records becomes what GetRecords(Key) lists, held by the table (valid
  // while the table holds them and does not change).
  virtual void PeekRecords(const Variant& Key, std::vector<IVelaRecord*>& Records) = 0;
};

class IVelaIndexFiles : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{4C7EF520-6669-4B51-9D79-4E4F119F4585}");
  virtual int GetCount() = 0;
  virtual Ref<IVelaIndexFile> GetItems(int Index) = 0;
  // -1 when the field has no index (yet).
  virtual int IndexOf(const std::string& FieldName) = 0;
  // The field's index, built on first request for any field of the table;
  // nil when the table has no such field.
  virtual Ref<IVelaIndexFile> Find(const std::string& FieldName) = 0;
};

// What a variable path resolves to.
class IVelaVarInfo : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{040CA2F9-64FD-4FF7-80B7-213FF442F2C7}");
  virtual Ref<IVelaTableSchema> GetTableSchema() = 0;
  virtual int GetFieldIndex() = 0;
  virtual std::string GetVarCode() = 0;
  virtual int GetDataType() = 0;  // expression type code
  virtual int GetForeignKeyCount() = 0;
  virtual Ref<IVelaForeignKeyFieldSchema> GetForeignKeys(int Index) = 0;
};

class IVelaExprEvaluator : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{9D587B22-E59E-4CB5-8C4C-8B2C2EEEAEA8}");
  virtual Ref<IKexData> GetResult() = 0;
  virtual int GetDataType() = 0;  // expression type code
  // AllowDuplicate: when false, a handler already attached is not added twice.
  virtual void AttathRefreshValueEvent(const TVelaRefreshValueEvent& Handler, bool AllowDuplicate) = 0;
  virtual void DetathRefreshValueEvent(const TVelaRefreshValueEvent& Handler) = 0;
};

// ---------------------------------------------------------------------------
// Model files.

class IVelaModelXMLReader : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{5E374112-EE67-4BB2-A9A8-063FDE5E52D2}");
  // Fills an empty model from a model file and leaves it in gmLoad. Flag:
  // reserved; the reader reads the same either way. Raises EVelaException
  // (with the position in the file) on a missing, unreadable or bad file.
  virtual void Read(const std::string& FileName, const Ref<IVelaModel>& Model, bool Flag) = 0;
  virtual void Read(TStream& Stream, const Ref<IVelaModel>& Model, bool Flag) = 0;
};

class IVelaModelXMLWriter : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{66BE42CA-0DC3-4792-8006-0B3B3A2D32B9}");
  // Writes the whole model (schema and data). B1, B2: reserved; the file is
  // the same either way.
  virtual void Write(const std::string& FileName, const Ref<IVelaModel>& Model, bool B1, bool B2) = 0;
  virtual void Write(TStream& Stream, const Ref<IVelaModel>& Model, bool B1, bool B2) = 0;
};

// No caller reads or writes single tables; the objects exist for the binding.
class IVelaTableXMLReader : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{3532E776-554B-48C9-BC46-4197AA3E37D2}");
};

class IVelaTableXMLWriter : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{79B377DD-237F-4179-AFCE-CD1BA1F28D76}");
};

// ---------------------------------------------------------------------------
// Exports of the engine library (C linkage; looked up with dlsym).

extern "C" {
// For the IVelaEngine identifier as both rclsid and riid: stores a counted
// IVelaEngine* into *ppv and returns S_OK; otherwise *ppv = nullptr and a
// non-zero result.
HRESULT DllGetClassObject(const TGUID* rclsid, const TGUID* riid, void** ppv);
// The share entry ("Velabase"): stores a counted engine into *Engine.
void Velabase(IVelaEngine** Engine);
}

using TDllGetClassObjectFunc = HRESULT (*)(const TGUID* rclsid, const TGUID* riid, void** ppv);
using TVelaEngineFunc = void (*)(IVelaEngine** Engine);
