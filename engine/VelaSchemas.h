// Schemas of the engine: field schemas of every kind, field-schema lists,
// table schemas, and the definition lists they keep (extended properties,
// constants, scripts, macros, rules). Schemas are plain data: nothing in the
// system evaluates rules or macros, so they are only stored and copied.
//
// Back references (field schema -> table schema -> table) are raw pointers
// that the owner clears when it goes, so a schema held longer than its table
// answers nil instead of dangling.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "VelaClasses.h"
#include "VelaIntf.h"

class TVelaModel;
class TVelaTable;
class TVelaTableSchema;
class TVelaFieldSchemas;

// What names in expressions can mean changed somewhere: fields added,
// removed, renamed or retyped, tables or databases added, removed or
// renamed, constants edited. Parsed calculated fields bound before are
// parsed again. One count for the process: a change is rare beside the
// reads, and a schema does not always know its model. Answers the count
// after the change.
uint64_t VelaSchemaChanged();
// Inline: views compare it on every read of a record.
extern std::atomic<uint64_t> GVelaSchemaStamp;
inline uint64_t VelaSchemaStamp() { return GVelaSchemaStamp.load(std::memory_order_relaxed); }

// What a computed value may have read changed somewhere: a stored value, a
// record inserted, deleted, moved or freed, an order, a tag, the text of a
// calculated field. Values kept across reads (aggregates over whole tables,
// fields found on a cycle) are computed again. One count for the process,
// as a value may read any table of its model, nested ones too.
void VelaDataChanged();
uint64_t VelaDataStamp();

#define VELA_STR_PROP(Name)                                           \
  std::string F##Name;                                                \
  std::string Get##Name() override { return F##Name; }                \
  void Set##Name(const std::string& Value) override { F##Name = Value; }


// ---------------------------------------------------------------------------
// Definition lists.

template <class TListIntf, class TItemIntf, class TItem>
class TVelaDefList : public TInterfacedObject, public TListIntf {
public:
  int GetCount() override { return int(FItems.size()); }
  Ref<TItemIntf> GetItems(int Index) override {
    Check(Index);
    return Ref<TItemIntf>(FItems[size_t(Index)].get());
  }
  Ref<TItemIntf> Insert(int Index) override {
    Ref<TItem> Item = MakeRef<TItem>();
    if (Index < 0 || Index >= GetCount())
      FItems.push_back(Item);
    else
      FItems.insert(FItems.begin() + Index, Item);
    return Ref<TItemIntf>(Item.get());
  }
  void Delete(int Index) override {
    Check(Index);
    FItems.erase(FItems.begin() + Index);
  }
  void Clear() override { FItems.clear(); }
  const std::vector<Ref<TItem>>& Items() const { return FItems; }

protected:
  void Check(int Index);
  std::vector<Ref<TItem>> FItems;
};

[[noreturn]] void RaiseVelaIndexError();

template <class A, class B, class C>
void TVelaDefList<A, B, C>::Check(int Index) {
  if (Index < 0 || Index >= GetCount()) RaiseVelaIndexError();
}

// The edits of one constant list and of its constants, shared by them so
// that a constant held past its list still has somewhere to count.
class TVelaEditCount : public TInterfacedObject {
public:
  uint64_t N = 0;
};

// A bound expression reads a constant's value when it binds the name.
class TVelaConstDef : public TInterfacedObject, public IVelaConstDef {
public:
  std::string FCode;
  std::string GetCode() override { return FCode; }
  void SetCode(const std::string& Value) override {
    FCode = Value;
    Edited();
  }
  VELA_STR_PROP(Description)
  std::string FValue;
  std::string GetValue() override { return FValue; }
  void SetValue(const std::string& Value) override {
    FValue = Value;
    Edited();
  }
  Ref<TVelaEditCount> FEdits;

private:
  void Edited() {
    if (FEdits) ++FEdits->N;
    VelaSchemaChanged();
  }
};

class TVelaConstDefs : public TVelaDefList<IVelaConstDefs, IVelaConstDef, TVelaConstDef> {
public:
  int IndexOf(const std::string& Code) override;
  Ref<IVelaConstDef> Find(const std::string& Code) override;
  Ref<IVelaConstDef> Insert(int Index) override {
    ++FEdits->N;
    VelaSchemaChanged();
    Ref<IVelaConstDef> D = TVelaDefList::Insert(Index);
    static_cast<TVelaConstDef*>(D.get())->FEdits = FEdits;
    return D;
  }
  void Delete(int Index) override {
    TVelaDefList::Delete(Index);
    ++FEdits->N;
    VelaSchemaChanged();
  }
  void Clear() override {
    TVelaDefList::Clear();
    ++FEdits->N;
    VelaSchemaChanged();
  }
  // Constants added, edited or removed so far: a view's expressions read
  // their values where they name them.
  uint64_t Edits() const { return FEdits->N; }

private:
  Ref<TVelaEditCount> FEdits = MakeRef<TVelaEditCount>();
};

class TVelaScript : public TInterfacedObject, public IVelaScript {
public:
  VELA_STR_PROP(Name)
  VELA_STR_PROP(ScriptText)
};
using TVelaScripts = TVelaDefList<IVelaScripts, IVelaScript, TVelaScript>;

class TVelaCustomMacroDef : public TInterfacedObject, public IVelaCustomMacroDef {
public:
  VELA_STR_PROP(Code)
  VELA_STR_PROP(AliasCode)
  VELA_STR_PROP(Description)
  VELA_STR_PROP(ValueExpr)
  VELA_STR_PROP(ExtData)
  VELA_STR_PROP(Remark)
};
using TVelaCustomMacroDefs = TVelaDefList<IVelaCustomMacroDefs, IVelaCustomMacroDef, TVelaCustomMacroDef>;

class TVelaKeyValueMacroDef : public TInterfacedObject, public IVelaKeyValueMacroDef {
public:
  VELA_STR_PROP(CodeFieldName)
  VELA_STR_PROP(DescriptionFieldName)
  VELA_STR_PROP(ValueFieldName)
};

class TVelaRuleDef : public TInterfacedObject, public IVelaRuleDef {
public:
  VELA_STR_PROP(Name)
  VELA_STR_PROP(Constraint)
  VELA_STR_PROP(ConstraintErrMsg)
  VELA_STR_PROP(Remark)
};
using TVelaRuleDefs = TVelaDefList<IVelaRuleDefs, IVelaRuleDef, TVelaRuleDef>;

class TVelaReadonlyRuleDef : public TInterfacedObject, public IVelaReadonlyRuleDef {
public:
  VELA_STR_PROP(Name)
  VELA_STR_PROP(RecordConstraint)
  VELA_STR_PROP(FieldConstraint)
  VELA_STR_PROP(ConstraintErrMsg)
  VELA_STR_PROP(Remark)
};
using TVelaReadonlyRuleDefs = TVelaDefList<IVelaReadonlyRuleDefs, IVelaReadonlyRuleDef, TVelaReadonlyRuleDef>;

// ---------------------------------------------------------------------------
// Field events.

class TVelaAfterUpdateFieldEventList : public TInterfacedObject, public IVelaAfterUpdateFieldEventList {
public:
  void Attach(const TVelaFieldUpdateEvent& Handler, const std::string& Description, bool AllowDuplicate) override;
  void Detach(const TVelaFieldUpdateEvent& Handler) override;
  bool Exist(const TVelaFieldUpdateEvent& Handler) override;
  bool IsEmpty() const { return FHandlers.empty(); }
  // Handlers attached or detached while firing take effect on the next write.
  void Fire(IVelaField* Field);

private:
  struct TEntry {
    TVelaFieldUpdateEvent Handler;
    std::string Description;
  };
  std::vector<TEntry> FHandlers;
};

class TVelaFieldEventContainer : public TInterfacedObject, public IVelaFieldEventContainer {
public:
  Ref<IVelaAfterUpdateFieldEventList> GetAfterUpdateEventList() override { return List(); }
  TVelaAfterUpdateFieldEventList* List();
  bool HasHandlers() const { return FList && !FList->IsEmpty(); }

private:
  Ref<TVelaAfterUpdateFieldEventList> FList;
};

// ---------------------------------------------------------------------------
// Field schemas. Every kind keeps every property, so that changing a field's
// kind and writing model files need no per-kind code; the kind interfaces
// only expose their part.

class TVelaFieldSchema : public TInterfacedObject, public virtual IVelaFieldSchema {
public:
  TVelaFieldSchema(TVelaFieldKind Kind);
  ~TVelaFieldSchema() override;
  static Ref<TVelaFieldSchema> Create(TVelaFieldKind Kind);

  std::string GetFieldName() override { return FFieldName; }
  void SetFieldName(const std::string& Value) override;
  VELA_STR_PROP(AliasName)
  VELA_STR_PROP(DisplayName)
  TVelaFieldKind GetFieldKind() override { return FFieldKind; }
  TVelaDataType GetDataType() override { return FDataType; }
  void SetDataType(TVelaDataType Value) override;
  TVelaBaseDataType GetBaseDataType() override;
  int GetIndex() override;
  Ref<IVelaTableSchema> GetTableSchema() override;
  Ref<IVelaExtPropDefs> GetExtPropDefs() override { return FExtPropDefs; }
  TVelaLookupKind GetLookupKind() override { return FLookupKind; }
  void SetLookupKind(TVelaLookupKind Value) override { FLookupKind = Value; }
  VELA_STR_PROP(LookupTableName)
  VELA_STR_PROP(LookupResult)
  VELA_STR_PROP(LookupDescription)
  VELA_STR_PROP(LookupCondition)
  VELA_STR_PROP(LookupNullStr)
  VELA_STR_PROP(LookupList)
  VELA_STR_PROP(LookupSQL)
  bool IsLookupField() override { return FLookupKind != lkNone; }
  bool GetIsUniCode() override { return FIsUniCode; }
  void SetIsUniCode(bool Value) override { FIsUniCode = Value; }
  bool GetRequired() override { return FRequired; }
  void SetRequired(bool Value) override { FRequired = Value; }
  VELA_STR_PROP(ConstraintErrMsg)
  bool GetApplyUpdateEnabled() override { return FApplyUpdateEnabled; }
  void SetApplyUpdateEnabled(bool Value) override { FApplyUpdateEnabled = Value; }
  Ref<IVelaFieldEventContainer> GetFieldEventContainer() override { return FEvents; }
  VELA_STR_PROP(Hint)
  VELA_STR_PROP(Remark)
  VELA_STR_PROP(ExtData)
  int GetPrecision() override { return FPrecision; }
  void SetPrecision(int Value) override;
  bool GetIgnoreZero() override { return FIgnoreZero; }
  void SetIgnoreZero(bool Value) override { FIgnoreZero = Value; }
  int GetStrLength() override { return FStrLength; }
  void SetStrLength(int Value) override;
  bool GetTrimSpace() override { return FTrimSpace; }
  void SetTrimSpace(bool Value) override { FTrimSpace = Value; }
  bool GetCaseSensitive() override { return FCaseSensitive; }
  void SetCaseSensitive(bool Value) override { FCaseSensitive = Value; }
  VELA_STR_PROP(ReadonlyExpr)
  VELA_STR_PROP(DefaultExpr)
  VELA_STR_PROP(RequiredErrMsg)
  bool GetIsUnique() override { return FIsUnique; }
  void SetIsUnique(bool Value) override { FIsUnique = Value; }
  VELA_STR_PROP(IsUniqueErrMsg)
  bool GetIsIndexField() override { return FIsIndexField; }
  void SetIsIndexField(bool Value) override;
  VELA_STR_PROP(Constraint)

  // Kind-specific data, exposed by the kind interfaces.
  std::string FMasterTableName;
  bool FAggregate = false;
  TVelaMasterDetailRelationship FRelationship = mdrOneToMany;
  std::string FEnumNames;
  bool FCalcResultApplyUpdateEnabled = false;
  std::string FCalcExpr;
  std::string FNullExpr;
  Ref<TVelaTableSchema> FNestedSchema;

  // Copies every property but the kind (and the nested schema).
  void AssignProperties(TVelaFieldSchema* Source);
  TVelaTableSchema* OwnerSchema() const { return FTableSchema; }
  TVelaFieldEventContainer* Events() const { return FEvents.get(); }
  TVelaExtPropDefs* ExtProps() const { return FExtPropDefs.get(); }
  std::string FFieldName;
  // The schema count when the field came into its list: a text bound
  // before knew no such field.
  uint64_t FBorn = 0;
  TVelaFieldKind FFieldKind;
  TVelaDataType FDataType = dtString;
  TVelaLookupKind FLookupKind = lkNone;
  bool FIsUniCode = false, FRequired = false, FApplyUpdateEnabled = true, FIgnoreZero = false;
  bool FTrimSpace = false, FCaseSensitive = false, FIsUnique = false, FIsIndexField = false;
  int FPrecision = 0, FStrLength = 0;

private:
  friend class TVelaFieldSchemas;
  friend class TVelaTableSchema;
  TVelaTableSchema* FTableSchema = nullptr;
  Ref<TVelaExtPropDefs> FExtPropDefs;
  Ref<TVelaFieldEventContainer> FEvents;
};

class TVelaForeignKeyFieldSchema : public TVelaFieldSchema, public IVelaForeignKeyFieldSchema {
public:
  TVelaForeignKeyFieldSchema() : TVelaFieldSchema(fkForeignKey) {}
  std::string GetMasterTableName() override { return FMasterTableName; }
  void SetMasterTableName(const std::string& Value) override;
  Ref<IVelaTableSchema> GetMasterTableSchema() override;
  bool GetAggregate() override { return FAggregate; }
  void SetAggregate(bool Value) override { FAggregate = Value; }
  TVelaMasterDetailRelationship GetRelationship() override { return FRelationship; }
  void SetRelationship(TVelaMasterDetailRelationship Value) override { FRelationship = Value; }
};

class TVelaEnumFieldSchema : public TVelaFieldSchema, public IVelaEnumFieldSchema {
public:
  TVelaEnumFieldSchema() : TVelaFieldSchema(fkEnum) {}
  std::string GetEnumNames() override { return FEnumNames; }
  void SetEnumNames(const std::string& Value) override;
  std::vector<std::string> GetEnumCaptions() override;
  bool GetEnumValues(const std::string& Caption, int& Value) override;
  // The caption of a value; false when no item has it.
  bool CaptionOf(int64_t Value, std::string& Caption);
  // The items in their order, for a reader that looks up many captions.
  struct TItem {
    std::string Caption;
    int Value;
  };
  const std::vector<TItem>& Items();

private:
  std::vector<TItem> FItems;
  bool FParsed = false;
};

class TVelaCalcFieldSchema : public TVelaFieldSchema, public IVelaCalcFieldSchema {
public:
  TVelaCalcFieldSchema() : TVelaFieldSchema(fkCalc) {}
  bool GetCalcResultApplyUpdateEnabled() override { return FCalcResultApplyUpdateEnabled; }
  void SetCalcResultApplyUpdateEnabled(bool Value) override { FCalcResultApplyUpdateEnabled = Value; }
  std::string GetCalcExpr() override { return FCalcExpr; }
  void SetCalcExpr(const std::string& Value) override;
};

class TVelaNullExprDataFieldSchema : public TVelaFieldSchema, public IVelaNullExprDataFieldSchema {
public:
  explicit TVelaNullExprDataFieldSchema(TVelaFieldKind Kind) : TVelaFieldSchema(Kind) {}
  bool GetCalcResultApplyUpdateEnabled() override { return FCalcResultApplyUpdateEnabled; }
  void SetCalcResultApplyUpdateEnabled(bool Value) override { FCalcResultApplyUpdateEnabled = Value; }
  std::string GetNullExpr() override { return FNullExpr; }
  void SetNullExpr(const std::string& Value) override;
};

class TVelaNestedTableFieldSchema : public TVelaFieldSchema, public IVelaNestedTableFieldSchema {
public:
  TVelaNestedTableFieldSchema();
  ~TVelaNestedTableFieldSchema() override;
  Ref<IVelaTableSchema> GetNestedTableSchema() override;
};

// ---------------------------------------------------------------------------

// The names of a ";"-separated list, blanks around them dropped, empty ones
// skipped.
std::vector<std::string> SplitFieldNames(const std::string& Names);

class TVelaFieldSchemas : public TInterfacedObject, public IVelaFieldSchemas {
public:
  explicit TVelaFieldSchemas(TVelaTableSchema* Owner) : FOwner(Owner) {}
  int GetCount() override { return int(FItems.size()); }
  Ref<IVelaFieldSchema> GetItems(int Index) override;
  int IndexOf(const std::string& FieldName) override;
  Ref<IVelaFieldSchema> Find(const std::string& FieldName) override;
  Ref<IVelaFieldSchema> Add(TVelaFieldKind Kind) override { return Insert(-1, Kind); }
  Ref<IVelaFieldSchema> Insert(int Index, TVelaFieldKind Kind) override;
  Ref<IVelaFieldSchema> ChangeFieldKind(int Index, TVelaFieldKind Kind) override;
  void Delete(int Index) override;

  TVelaFieldSchema* Item(int Index) const { return FItems[size_t(Index)].get(); }
  int Count() const { return int(FItems.size()); }
  // A ";"-separated name list resolved once: the names (blanks around them
  // dropped, empty ones skipped) and their indexes, -1 for an unknown name.
  // Kept until the fields change; a table filled row by row from one list
  // resolves it on its first row only.
  struct TNameList {
    std::vector<std::string> Names;
    std::vector<int> Indexes;
  };
  std::shared_ptr<const TNameList> ResolveNameList(const std::string& FieldNames);
  void DropNameIndex() {
    FNameSlots.clear();
    FNameCount = 0;
    FNameLists.clear();
    FSlotsStale = true;
  }
  // F was renamed from Old; Stamp: the schema count after the rename.
  void NameChanged(TVelaFieldSchema* F, const std::string& Old, uint64_t Stamp);
  // The field that was named FieldName when the schema count was AsOf, if
  // it is still in the list; -1 otherwise. A text bound then (a view's
  // filter and sort, a registered evaluator) goes on naming the fields it
  // named, whatever they were renamed to and wherever they moved since.
  int IndexAsOf(const std::string& FieldName, uint64_t AsOf);
  // Where a record keeps each field's value. Calculated and nested-table
  // fields hold none of their own (-1): a table of many of them would
  // otherwise cost every record a cell for each. The others take places in
  // field order. Empty while every field holds a value: the place is the
  // field's index.
  static bool HoldsValue(TVelaFieldKind Kind) { return Kind != fkCalc && Kind != fkNestedTable; }
  const std::vector<int32_t>& Slots() {
    if (FSlotsStale) BuildSlots();
    return FSlots;
  }
  int SlotCount() {
    if (FSlotsStale) BuildSlots();
    return FSlotCount;
  }
  void ClearAll();
  void Detach();
  // Refuses an edit that changes how the records' cells are read (fields
  // added, removed, of another kind or type) outside design mode while a
  // table of this schema holds records.
  void CheckChange();

private:
  void BuildSlots();
  TVelaTableSchema* FOwner;
  std::vector<Ref<TVelaFieldSchema>> FItems;
  // Renames, oldest first, and the count when the last field came in: a
  // look-up as of a count after both is a plain one.
  struct TRename {
    uint64_t Stamp;
    Ref<TVelaFieldSchema> Field;  // held: a field gone must not be taken for one made where it was
    std::string Old;
  };
  std::vector<TRename> FRenames;
  uint64_t FLastBorn = 0;
  // The name index: open addressing over the fields' names with letter
  // case folded, each slot the hash of a name and its field's index (-1
  // empty). Of equal names only the first field's is in it, so that the
  // first wins as a search from the front would find it. Empty until first
  // asked; a row written field by field asks for each of its names once per
  // row, so a look-up folds and hashes in one pass and allocates nothing.
  struct TNameSlot {
    uint32_t Hash;
    int32_t Index;
  };
  void BuildNameIndex();
  void AddName(int Index);
  void RemoveName(const std::string& Name, int Index);
  std::vector<TNameSlot> FNameSlots;
  size_t FNameCount = 0;
  std::unordered_map<std::string, std::shared_ptr<const TNameList>> FNameLists;
  std::vector<int32_t> FSlots;
  int FSlotCount = 0;
  bool FSlotsStale = true;
};

class TVelaTableSchema : public TInterfacedObject, public IVelaTableSchema {
public:
  explicit TVelaTableSchema(TVelaTableKind Kind);
  ~TVelaTableSchema() override;

  Ref<IVelaTable> GetTable() override;
  std::string GetFullName() override;
  // SameText(GetFullName(), Name), without putting the full name together.
  bool FullNameIs(std::string_view Name) const;
  std::string GetName() override { return FName; }
  void SetName(const std::string& Value) override;
  std::string GetNameSpace() override { return FNameSpace; }
  void SetNameSpace(const std::string& Value) override;
  TVelaTableKind GetTableKind() override { return FTableKind; }
  Ref<IVelaFieldSchemas> GetFieldSchemas() override { return FFieldSchemas; }
  std::string GetPrimaryKey() override;
  int GetPrimaryKeyFieldIndex() override;
  Ref<IVelaForeignKeyFieldSchema> FindForeignKey(const std::string& TableName) override;
  std::vector<Ref<IVelaForeignKeyFieldSchema>> GetDirectDetailTableForeignKeys() override;
  std::vector<Ref<IVelaTableSchema>> GetMasterTableSchemas() override;
  bool IsMasterTable(const std::string& TableName) override;
  bool IsDirectMasterTable(const std::string& TableName) override;
  Ref<IVelaNestedTableFieldSchema> GetOwnerFieldSchema() override;
  bool CheckExpr(const std::string& Expr, TVelaDataType DataType) override;
  bool GetApplyUpdateEnabled() override { return FApplyUpdateEnabled; }
  void SetApplyUpdateEnabled(bool Value) override { FApplyUpdateEnabled = Value; }
  Ref<IVelaFieldEventContainer> GetFieldEventContainer() override { return FEvents; }
  Ref<IVelaConstDefs> GetConstDefs() override { return FConstDefs; }
  void Clear() override;
  VELA_STR_PROP(AliasName)
  VELA_STR_PROP(DisplayName)
  VELA_STR_PROP(Catalog)
  VELA_STR_PROP(Remark)
  VELA_STR_PROP(ExtData)
  VELA_STR_PROP(KeyValueMacroFriendTableNames)
  int GetPrimaryKeyMinVal() override { return FPrimaryKeyMinVal; }
  void SetPrimaryKeyMinVal(int Value) override { FPrimaryKeyMinVal = Value; }
  bool GetRowRefEnable() override { return FRowRefEnable; }
  void SetRowRefEnable(bool Value) override { FRowRefEnable = Value; }
  bool GetCommandEnable() override { return FCommandEnable; }
  void SetCommandEnable(bool Value) override { FCommandEnable = Value; }
  Ref<IVelaExtPropDefs> GetExtPropDefs() override { return FExtPropDefs; }
  Ref<IVelaCustomMacroDefs> GetCustomMacroDefs() override { return FCustomMacroDefs; }
  Ref<IVelaKeyValueMacroDef> GetKeyValueMacroDef() override { return FKeyValueMacroDef; }
  Ref<IVelaRuleDefs> GetInsertRuleDefs() override { return FRuleDefs[0]; }
  Ref<IVelaRuleDefs> GetDeleteRuleDefs() override { return FRuleDefs[1]; }
  Ref<IVelaRuleDefs> GetMoveRuleDefs() override { return FRuleDefs[2]; }
  Ref<IVelaRuleDefs> GetModifyRuleDefs() override { return FRuleDefs[3]; }
  Ref<IVelaReadonlyRuleDefs> GetReadonlyRuleDefs() override { return FReadonlyRuleDefs; }

  TVelaFieldSchemas* Fields() const { return FFieldSchemas.get(); }
  TVelaExtPropDefs* ExtProps() const { return FExtPropDefs.get(); }
  TVelaConstDefs* Consts() const { return FConstDefs.get(); }
  TVelaCustomMacroDefs* Macros() const { return FCustomMacroDefs.get(); }
  TVelaKeyValueMacroDef* KeyValueMacro() const { return FKeyValueMacroDef.get(); }
  TVelaRuleDefs* Rules(int I) const { return FRuleDefs[I].get(); }
  TVelaReadonlyRuleDefs* ReadonlyRules() const { return FReadonlyRuleDefs.get(); }
  TVelaFieldEventContainer* Events() const { return FEvents.get(); }
  // The table this schema describes (nil for nested schemas and once the
  // table is gone); the field whose nested tables it describes.
  TVelaTable* FTable = nullptr;
  TVelaFieldSchema* FOwnerField = nullptr;
  // The table that gives this schema its model: its own, or that of the
  // field owning a nested schema.
  TVelaTable* ContextTable() const;
  // Kinds, flags, names or expressions of fields changed: derived facts
  // are looked at again.
  void SchemaChanged();
  // A name expressions find a table by changed (the table's, a foreign
  // key's master table's): a design edit of the model, moving no field.
  void NamesChanged();
  // The model whose design this schema is part of, if any.
  TVelaModel* DesignModel() const;
  unsigned Version() const { return FVersion; }
  int PKIndex();
  // Every table whose records this schema describes: its own table, or the
  // nested tables made so far under each record of the tables of the field
  // owning a nested schema, those of records out of their table included.
  void ForEachTable(const std::function<void(TVelaTable*)>& Fn);
  // A field's cells were converted to another type: a record that was out
  // of the table then (new, deleted, in an undo log) may still hold the
  // old kind, and is converted when it comes in.
  bool FRetyped = false;

  TVelaTableKind FTableKind;
  std::string FName, FNameSpace;
  int FPrimaryKeyMinVal = 1;
  bool FRowRefEnable = false, FCommandEnable = false, FApplyUpdateEnabled = true;

private:
  Ref<TVelaFieldSchemas> FFieldSchemas;
  Ref<TVelaExtPropDefs> FExtPropDefs;
  Ref<TVelaConstDefs> FConstDefs;
  Ref<TVelaCustomMacroDefs> FCustomMacroDefs;
  Ref<TVelaKeyValueMacroDef> FKeyValueMacroDef;
  Ref<TVelaRuleDefs> FRuleDefs[4];
  Ref<TVelaReadonlyRuleDefs> FReadonlyRuleDefs;
  Ref<TVelaFieldEventContainer> FEvents;
  int FPKIndex = -2;
  unsigned FVersion = 0;
};
