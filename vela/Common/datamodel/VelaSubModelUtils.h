// The description of a sub-model (the tables, fields, rules, parameters and
// scripts the engine builds out of another model) and its XML text form,
// root element "o:SubModelInfo", format "2.0.9". The reader accepts every
// older form; reading always ends in the current form, so writing what was
// read gives current text. Free of Qt: the engine reads descriptions with it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "KexIntf.h"
#include "LumenClasses.h"
#include "LumenXMLIntf.h"
#include "VelaClasses.h"
#include "VelaIntf.h"

class TStream;
class TVelaSubModelInfo;
class TVelaSubModelTableInfo;
class TVelaSubModelTableInfos;

// Setting names of a field info in the order they are written.
const std::vector<std::string>& VelaSubModelFieldSettingNames();

// A set of setting names; its text lists them in the writing order.
class TVelaSubModelFieldPropNames : public TObject {
public:
  // Contains trims its argument before the lookup, so asking for " Alias " finds the entry stored
  // as "Alias".
  TVelaSubModelFieldPropNames() : FNames(32, false) {}
  void Add(const std::string& Name);
  void Clear() { FNames.Clear(); }
  bool Contains(const std::string& Name) const { return FNames.Find(Trim(Name)) != nullptr; }
  int GetCount() const { return FNames.GetCount(); }
  std::string GetText() const;
  void SetText(const std::string& Text);

private:
  // Hash keyed by setting name; it keeps no order of its own, so GetText takes the order from
  // VelaSubModelFieldSettingNames.
  TStrKeyHash FNames;
};

// One field of a sub-model table: its name, type, validation, lookup and master-detail settings,
// which GetSetting and SetSetting also reach by setting name as text.
class TVelaSubModelFieldInfo : public TObject {
public:
  bool IsNewField = false;
  // Set of setting names, kept apart from the setting values themselves; SameSettings compares it
  // too.
  TVelaSubModelFieldPropNames UsePropNames;
  std::string AliasName, DisplayName, Expression;
  Ref<IVelaExtPropDefs> ExtPropDefs;
  TVelaDataType DataType = dtString;
  uint8_t Precision = 0;
  bool IsIndexField = false;
  TVelaFieldKind FieldKind = fkCalc;
  bool TrimSpace = false, CaseSensitive = false, IgnoreZero = false, IsUnique = false;
  std::string IsUniqueErrMsg;
  bool Required = false;
  std::string RequiredErrMsg, Constraint, ConstraintErrMsg;
  TVelaLookupKind LookupKind = lkNone;
  std::string LookupList, LookupSQL, LookupTableName, LookupDescription, LookupResult, LookupCondition,
      LookupNullStr;
  std::string DefaultExpr, ReadonlyExpr;
  bool Aggregate = false;
  TVelaMasterDetailRelationship Relationship = mdrOneToMany;
  std::string MasterTableName, EnumNames;

  TVelaSubModelFieldInfo();
  const std::string& GetFieldName() const { return FFieldName; }
  // Blanks are removed.
  void SetFieldName(const std::string& Value);
  // Stored in 16 bits, so the length held is 0 to 65535; it defaults to 0.
  uint16_t GetStrLength() const { return FStrLength; }
  void SetStrLength(int Value);
  // A setting as text ("True", enumeration names, decimal numbers).
  std::string GetSetting(const std::string& Name) const;
  // Takes text in the same form GetSetting produces, so writing a setting's text back reproduces
  // it.
  void SetSetting(const std::string& Name, const std::string& Text);
  // Every setting, IsNewField and UsePropNames equal: the writer merges them.
  bool SameSettings(const TVelaSubModelFieldInfo& O) const;

private:
  std::string FFieldName;
  uint16_t FStrLength = 0;
};

class TVelaSubModelFieldInfos : public TObject {
public:
  explicit TVelaSubModelFieldInfos(TVelaSubModelTableInfo* Owner) : FOwner(Owner) {}
  TVelaSubModelFieldInfo* Add(const std::string& FieldName);
  TVelaSubModelFieldInfo* Insert(int Index, const std::string& FieldName);
  void Clear() { FItems.clear(); }
  int GetCount() const { return int(FItems.size()); }
  TVelaSubModelFieldInfo* GetItems(int Index) const;
  int IndexOf(const std::string& FieldName) const;

private:
  [[maybe_unused]] TVelaSubModelTableInfo* FOwner;
  // Each field info is owned here through unique_ptr, so a pointer from Add, Insert or GetItems
  // stays valid while the vector grows and dies on Clear or with the list.
  std::vector<std::unique_ptr<TVelaSubModelFieldInfo>> FItems;
};

// A named rule with a constraint expression and error message, written both as XML and to a stream
// through virtual methods, so a list of base pointers saves each item in its own form.
class TVelaSubModelRuleDef : public TObject {
public:
  std::string Name, Constraint, ConstraintErrMsg, Remark;
  virtual void LoadFromXML(const Ref<IXMLNode>& Node);
  virtual void SaveToXML(const Ref<IXMLNode>& Node);
  virtual void LoadFromStream(TStream& Stream);
  virtual void SaveToStream(TStream& Stream);
};

class TVelaSubModelReadonlyRuleDef : public TVelaSubModelRuleDef {
public:
  std::string FieldConstraint;
  void LoadFromXML(const Ref<IXMLNode>& Node) override;
  void SaveToXML(const Ref<IXMLNode>& Node) override;
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream) override;
};

class TVelaSubModelRuleDefs : public TObject {
public:
  // The virtual destructor lets a readonly list be destroyed through a base pointer.
  virtual ~TVelaSubModelRuleDefs() = default;
  // Factory for a new heap item; a derived list overrides it to make its own item type.
  virtual TVelaSubModelRuleDef* CreateItem() { return new TVelaSubModelRuleDef(); }
  TVelaSubModelRuleDef* Add();
  void Clear() { FItems.clear(); }
  int GetCount() const { return int(FItems.size()); }
  TVelaSubModelRuleDef* GetItems(int Index) const;

private:
  // Items are owned here; a readonly list holds TVelaSubModelReadonlyRuleDef objects behind base
  // pointers.
  std::vector<std::unique_ptr<TVelaSubModelRuleDef>> FItems;
};

class TVelaSubModelReadonlyRuleDefs : public TVelaSubModelRuleDefs {
public:
  // Makes items that also carry FieldConstraint and their own XML and stream form.
  TVelaSubModelRuleDef* CreateItem() override { return new TVelaSubModelReadonlyRuleDef(); }
};

class TVelaSubModelTableInfo : public TObject {
public:
  explicit TVelaSubModelTableInfo(TVelaSubModelTableInfos* Owner);

  const std::string& GetDatabaseName() const { return FDatabaseName; }
  // Database, table and filter are trimmed on every set, so stored values never carry surrounding
  // blanks.
  void SetDatabaseName(const std::string& Value) { FDatabaseName = Trim(Value); }
  const std::string& GetTableName() const { return FTableName; }
  void SetTableName(const std::string& Value) { FTableName = Trim(Value); }
  const std::string& GetFilter() const { return FFilter; }
  void SetFilter(const std::string& Value) { FFilter = Trim(Value); }
  // "Database.Table", split at the last '.'.
  void SetSourceTableName(const std::string& Qualified);
  void SetResultTableName(const std::string& Qualified);
  std::string GetSourceTableName() const;
  std::string GetResultTableName() const;
  // Falls back to the source database: with DatabaseName "Sales" and ResultDatabaseName empty, the
  // result database is "Sales".
  std::string GetResultDatabase() const { return ResultDatabaseName.empty() ? FDatabaseName : ResultDatabaseName; }
  // Same fallback for the table: an empty ResultTableName yields the source table name.
  std::string GetResultTable() const { return ResultTableName.empty() ? FTableName : ResultTableName; }

  std::string ResultDatabaseName, ResultTableName;
  std::string FromSelect, DisplayName, AliasName, Catalog, ExtData;
  // Defaults to 1.
  int PrimaryKeyMinVal = 1;
  Ref<IVelaExtPropDefs> ExtPropDefs;
  bool CommandEnable = true, ApplyUpdateEnable = true, IsPropTable = false, DiscardMacroDefs = false,
       IsIntersectionSet = false;
  // Comma-separated lists of field names.
  TVelaDelimiterStrings FilterByMasterFieldNames{',', true, true};
  TVelaDelimiterStrings FilterMasterFieldNames{',', true, true};
  TVelaDelimiterStrings SortFieldNames{',', true, true};
  // Receives this while the table is still being built; the field list constructor only stores the
  // pointer.
  TVelaSubModelFieldInfos FieldInfos{this};
  // One rule list per kind of change; readonly rules use their own list type so their items carry
  // FieldConstraint.
  TVelaSubModelRuleDefs InsertRuleDefs, DeleteRuleDefs, MoveRuleDefs, ModifyRuleDefs;
  TVelaSubModelReadonlyRuleDefs ReadonlyRuleDefs;

  // Version and FieldInfoVersion are passed in as numbers by the caller, so a table can be read
  // from an older form.
  void LoadFromXML(const Ref<IXMLNode>& Node, int32_t Version, int32_t FieldInfoVersion);
  void SaveToXML(const Ref<IXMLNode>& Node);

private:
  [[maybe_unused]] TVelaSubModelTableInfos* FOwner;
  std::string FDatabaseName, FTableName, FFilter;
};

class TVelaSubModelTableInfos : public TObject {
public:
  explicit TVelaSubModelTableInfos(TVelaSubModelInfo* Owner) : FOwner(Owner) {}
  TVelaSubModelTableInfo* Add(const std::string& DatabaseName, const std::string& TableName);
  TVelaSubModelTableInfo* Insert(int Index, const std::string& DatabaseName, const std::string& TableName);
  void Clear();
  int GetCount() const { return int(FItems.size()); }
  TVelaSubModelTableInfo* GetItems(int Index) const;

  bool ForceForeignKey = false;
  // Starts at the current format "2.0.9", the same as TVelaSubModelInfo::Version.
  std::string FieldInfoVersion = "2.0.9";

private:
  [[maybe_unused]] TVelaSubModelInfo* FOwner;
  // Tables are owned through unique_ptr, so returned table pointers stay valid until Clear.
  std::vector<std::unique_ptr<TVelaSubModelTableInfo>> FItems;
};

// One SQL statement with its description, kept in the pre- and post-SQL lists of a sub-model.
struct TVelaSubModelSQLInfo {
  std::string Description;
  std::string SQL;
};

class TVelaSubModelSQLInfos : public TObject {
public:
  TVelaSubModelSQLInfo* Add();
  void Clear() { FItems.clear(); }
  int GetCount() const { return int(FItems.size()); }
  TVelaSubModelSQLInfo* GetItems(int Index) const;

private:
  std::vector<std::unique_ptr<TVelaSubModelSQLInfo>> FItems;
};

// A named parameter whose value is expression data; Add creates it with a null value of the given
// type.
struct TVelaSubModelParameter {
  std::string Code;
  Ref<IKexData> Value;
};

class TVelaSubModelParameters : public TObject {
public:
  explicit TVelaSubModelParameters(TVelaSubModelInfo* Owner) : FOwner(Owner) {}
  // A parameter of that expression data type with a null value.
  TVelaSubModelParameter* Add(const std::string& Code, uint8_t DataType);
  void Clear() { FItems.clear(); }
  int GetCount() const { return int(FItems.size()); }
  TVelaSubModelParameter* GetItems(int Index) const;

private:
  // Points back to the sub-model that holds this list; it is not owned.
  TVelaSubModelInfo* FOwner;
  std::vector<std::unique_ptr<TVelaSubModelParameter>> FItems;
};

// Reference-counted interface object; _AddRef and _Release forward to TLumenRefCntIntfObject, so
// both bases share one count.
class TVelaSubModelInfo : public TLumenRefCntIntfObject, public IVelaSubModelInfo {
public:
  explicit TVelaSubModelInfo(const Ref<IKexEngine>& KexEngine);

  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;
  int32_t _AddRef() override { return TLumenRefCntIntfObject::_AddRef(); }
  int32_t _Release() override { return TLumenRefCntIntfObject::_Release(); }

  std::string GetID() override { return ID; }
  void LoadFromXMLText(const std::string& Text) override;
  // Fills Text through the out parameter rather than returning it.
  void SaveToXMLText(std::string& Text) override;
  void LoadFromXMLDocument(const Ref<IXMLDocument>& Doc);
  void SaveToXMLDocument(const Ref<IXMLDocument>& Doc);

  const Ref<IKexEngine>& GetKexEngine() const { return FKexEngine; }

  std::string ID;
  // Starts at the current format, matching the root element format "2.0.9".
  std::string Version = "2.0.9";
  // Members are built in declaration order, so these lists get this before FKexEngine is set;
  // their constructors only store the pointer, and reaching the engine from them would find it
  // still empty.
  TVelaSubModelParameters Parameters{this};
  TVelaSubModelTableInfos TableInfos{this};
  TVelaSubModelSQLInfos PreSQLInfos, PostSQLInfos;
  Ref<IVelaExtPropDefs> ExtPropDefs;

private:
  // Shared by the text and document entry points, which differ only in where the root node comes
  // from.
  void LoadFromNode(const Ref<IXMLNode>& Root);
  void SaveToNode(const Ref<IXMLNode>& Root);
  // Engine given at construction; GetKexEngine returns it by const reference, so it lives as long
  // as this object.
  Ref<IKexEngine> FKexEngine;
};
