/*
 * Writes an engine model to a binary stream and reads it back: a magic string and a version, then
 * the schema of every database, table and field, then each table's data in the same order. Each
 * builder class handles one level and calls the builders of the levels below it. Every save and
 * its load go through the same values in the same order, so a change to one needs the same change
 * to the other. Loading checks every list count against the bytes left, checks every enumeration
 * byte against its largest member and bounds how deep nested tables can go. It also switches the
 * model from design mode to load mode between the schema and the data, and each level refuses work
 * in the wrong mode.
 */
#include "VelaModelBinStreamBuilder.h"

#include "Classes.h"
#include "SysUtils.h"
#include "VelaException.h"
#include "VelaUtils.h"

namespace {

// Smallest number of bytes an item of each list takes, so that a count
// can be refused before any item is made.
constexpr int64_t MinExtPropBytes = 8;
// Each string counts only as its 4-byte length and each flag or byte as one byte. So a constant
// (three strings) needs 12, a macro (six) 24, a rule (four) 16 and a read-only rule (five) 20.
constexpr int64_t MinConstBytes = 12;
constexpr int64_t MinScriptBytes = 8;
constexpr int64_t MinMacroBytes = 24;
constexpr int64_t MinRuleBytes = 16;
constexpr int64_t MinReadonlyRuleBytes = 20;
// 38 is made up of the kind byte (1), six strings at 4 each (24), seven one-byte values plus the
// 2-byte string length (9), and the 4-byte count of extension properties (4).
constexpr int64_t MinFieldBytes = 38;     // kind byte and the common part
// 88 is made up of the kind byte (1), eight strings (32), the 4-byte minimum key value (4), three
// flags (3), nine list counts at 4 each (36) and the three key-value macro names (12).
constexpr int64_t MinTableBytes = 88;     // kind byte and an empty schema block
// 37 is made up of five strings (20), the log flag (1) and the counts of extension properties,
// scripts, constants and tables (16).
constexpr int64_t MinDatabaseBytes = 37;  // an empty database

// Every string the builders write goes through WriteStr, so ReadStr and ReadShort below both read
// this one layout.
void WriteStr(TStream& Stream, const std::string& S) { WriteLongStr(Stream, S, true); }
std::string ReadStr(TStream& Stream) { return ReadLongStr(Stream, true); }

// Names and codes were short strings: a count of 0 or below reads as empty.
std::string ReadShort(TStream& Stream) {
  const int32_t Count = ReadInteger(Stream);
  if (Count <= 0) return std::string();
  // Stepping back lets ReadLongStr find the length it expects in front of the characters.
  Stream.Seek(-4, soCurrent);
  return ReadLongStr(Stream, true);
}

// Refuses a negative count, or one whose items could not fit in the bytes left, before any item is
// made. For example, 100 fields need at least 3800 bytes, so with 3000 left this raises. The
// product is taken in 64 bits, so even 2147483647 × 88 cannot overflow.
int32_t ReadCount(TStream& Stream, int64_t MinItemBytes, const char* What) {
  const int32_t Count = ReadInteger(Stream);
  const int64_t Left = Stream.GetSize() - Stream.GetPosition();
  if (Count < 0 || int64_t(Count) * MinItemBytes > Left)
    RaiseVelaErrorFmt(-1, "Vela模型二进制数据中的%s数目[%d]非法，剩余数据%lld字节", What, Count,
                      static_cast<long long>(Left < 0 ? 0 : Left));
  return Count;
}

// Accepts 0 up to Max, where the caller passes the largest member of the enumeration it casts to,
// so a byte above that member is refused before the cast.
uint8_t ReadEnum(TStream& Stream, uint8_t Max, const char* What) {
  const uint8_t Value = ReadByte(Stream);
  if (Value > Max) RaiseVelaErrorFmt(-1, "Vela模型二进制数据中的%s[%d]非法", What, int(Value));
  return Value;
}

void RequireDesign(TVelaMode Mode) {
  if (Mode != gmDesign) RaiseVelaError("当前操作只能在设计期执行", 45);
}

void RequireLoad(TVelaMode Mode) {
  if (Mode != gmLoad) RaiseVelaError("当前操作只能在装载期执行", 44);
}

// Reading and writing table data goes through the table's IVelaTableStream interface. A table that
// does not offer it stops the whole save or load, and the message names the table.
Ref<IVelaTableStream> TableStream(const Ref<IVelaTable>& Table) {
  Ref<IVelaTableStream> Result;
  if (!Supports(Table, Result)) RaiseVelaErrorFmt(-1, "表[%s]不能读写二进制数据", Table->GetFullName().c_str());
  return Result;
}

// Used by foreign-key, normal, enum, expression and null-expression fields. LoadLookupPart reads
// these same twelve values in this order, so anything added here needs the matching read there.
void SaveLookupPart(TStream& Stream, const Ref<IVelaFieldSchema>& F) {
  WriteBoolean(Stream, F->GetRequired());
  WriteByte(Stream, uint8_t(F->GetLookupKind()));
  WriteStr(Stream, F->GetLookupList());
  WriteStr(Stream, F->GetLookupSQL());
  WriteStr(Stream, F->GetLookupTableName());
  WriteStr(Stream, F->GetLookupDescription());
  WriteStr(Stream, F->GetLookupResult());
  WriteStr(Stream, F->GetLookupCondition());
  WriteStr(Stream, F->GetLookupNullStr());
  WriteStr(Stream, F->GetReadonlyExpr());
  WriteStr(Stream, F->GetDefaultExpr());
  WriteStr(Stream, F->GetRequiredErrMsg());
}

void LoadLookupPart(TStream& Stream, const Ref<IVelaFieldSchema>& F) {
  F->SetRequired(ReadBoolean(Stream));
  // Lookup kinds above lkSQL are refused.
  F->SetLookupKind(TVelaLookupKind(ReadEnum(Stream, lkSQL, "查找方式")));
  F->SetLookupList(ReadStr(Stream));
  F->SetLookupSQL(ReadStr(Stream));
  // The name is written with WriteStr but read through ReadShort, which reads the same bytes
  // except that a zero or negative length gives an empty name.
  F->SetLookupTableName(ReadShort(Stream));
  F->SetLookupDescription(ReadStr(Stream));
  F->SetLookupResult(ReadStr(Stream));
  F->SetLookupCondition(ReadStr(Stream));
  F->SetLookupNullStr(ReadStr(Stream));
  F->SetReadonlyExpr(ReadStr(Stream));
  F->SetDefaultExpr(ReadStr(Stream));
  F->SetRequiredErrMsg(ReadStr(Stream));
}

// Queries the kind-specific interface of a field. If the field object does not support the
// interface its kind calls for, this raises with the field's name.
template <class T>
Ref<T> As(const Ref<IVelaFieldSchema>& F) {
  Ref<T> Result;
  if (!Supports(F, Result))
    RaiseVelaErrorFmt(-1, "字段[%s]的结构不合字段类别", F->GetFieldName().c_str());
  return Result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Model

void TVelaModelStreamBuilder::SaveToStream(TStream& Stream, const Ref<IVelaModel>& Model, bool AFlag) {
  // The whole schema goes before any data, so loading builds every table before it reads the data,
  // and reads the data table by table in schema order.
  WriteStr(Stream, VelaModelStreamMagic);
  WriteStr(Stream, VelaModelStreamVersion);
  SaveSchemaToStream(Stream, Model);
  SaveDataToStream(Stream, Model, AFlag);
}

void TVelaModelStreamBuilder::LoadFromStream(TStream& Stream, const Ref<IVelaModel>& Model, bool AFlag,
                                             bool AWide) {
  std::string Magic;
  try {
    // Any engine error while reading the magic, such as a stream too short to hold it, is reported
    // as an invalid file.
    Magic = ReadLongStr(Stream, AWide);
  } catch (const EVelaException&) {
    RaiseVelaError("非法Vela模型二进制文件", -1);
  }
  // The magic is compared without regard to case.
  if (!SameText(Magic, VelaModelStreamMagic)) RaiseVelaError("非法Vela模型二进制文件", -1);
  ReadLongStr(Stream, AWide);  // the version tells nothing the layout needs
  // This order is required: the schema loaders refuse anything but design mode and the data
  // loaders anything but load mode, so the switch to gmLoad must sit between the two calls.
  Model->SetMode(gmDesign);
  LoadSchemaFromStream(Stream, Model, AWide);
  Model->SetMode(gmLoad);
  LoadDataFromStream(Stream, Model, AFlag, AWide);
}

void TVelaModelStreamBuilder::SaveSchemaToStream(TStream& Stream, const Ref<IVelaModel>& Model) {
  // These values, in this order, are the layout LoadSchemaFromStream reads. The name and alias are
  // read back with ReadShort, the other strings with ReadStr.
  WriteStr(Stream, Model->GetName());
  WriteStr(Stream, Model->GetAliasName());
  WriteStr(Stream, Model->GetDisplayName());
  WriteStr(Stream, Model->GetBizVersion());
  WriteStr(Stream, Model->GetExtData());
  WriteStr(Stream, Model->GetRemark());
  WriteStr(Stream, Model->GetRequiredTriggerDLLFiles());
  TVelaExtPropDefsStreamBuilder::SaveToStream(Stream, Model->GetExtPropDefs());
  TVelaConstDefsStreamBuilder::SaveToStream(Stream, Model->GetConstDefs());
  const int Count = Model->GetDatabaseCount();
  WriteInteger(Stream, Count);
  for (int I = 0; I < Count; ++I) TVelaDatabaseStreamBuilder::SaveSchemaToStream(Stream, Model->GetDatabases(I));
}

void TVelaModelStreamBuilder::LoadSchemaFromStream(TStream& Stream, const Ref<IVelaModel>& Model, bool) {
  RequireDesign(Model->GetMode());
  // The model is cleared before the first read, so its earlier content is gone even if the load
  // then fails.
  Model->Clear();
  Model->SetName(ReadShort(Stream));
  Model->SetAliasName(ReadShort(Stream));
  Model->SetDisplayName(ReadStr(Stream));
  Model->SetBizVersion(ReadStr(Stream));
  Model->SetExtData(ReadStr(Stream));
  Model->SetRemark(ReadStr(Stream));
  // Kept and written back; nothing here loads what it names.
  Model->SetRequiredTriggerDLLFiles(ReadStr(Stream));
  TVelaExtPropDefsStreamBuilder::LoadFromStream(Stream, Model->GetExtPropDefs());
  TVelaConstDefsStreamBuilder::LoadFromStream(Stream, Model->GetConstDefs());
  const int32_t Count = ReadCount(Stream, MinDatabaseBytes, "数据库");
  for (int32_t I = 0; I < Count; ++I) {
    // Each database is made without a name, filled from the stream and only then passed to Add, so
    // it reaches Add with its schema already read.
    Ref<IVelaDatabase> Database = Model->New("", "");
    TVelaDatabaseStreamBuilder::LoadSchemaFromStream(Stream, Database);
    Model->Add(Database);
  }
}

void TVelaModelStreamBuilder::SaveDataToStream(TStream& Stream, const Ref<IVelaModel>& Model, bool AFlag) {
  // Walks databases and then tables in model order. LoadDataFromStream walks the same order, so
  // each table's data is found by its position alone.
  for (int D = 0; D < Model->GetDatabaseCount(); ++D) {
    Ref<IVelaTables> Tables = Model->GetDatabases(D)->GetTables();
    for (int T = 0; T < Tables->GetCount(); ++T) TableStream(Tables->GetItems(T))->SaveToStream(Stream, AFlag, true);
  }
}

void TVelaModelStreamBuilder::LoadDataFromStream(TStream& Stream, const Ref<IVelaModel>& Model, bool AFlag,
                                                 bool) {
  // The model, each database and each table must all be in load mode. LoadFromStream sets this on
  // the model; a database or table in another mode stops the load when it is reached.
  RequireLoad(Model->GetMode());
  for (int D = 0; D < Model->GetDatabaseCount(); ++D) {
    Ref<IVelaDatabase> Database = Model->GetDatabases(D);
    RequireLoad(Database->GetMode());
    Ref<IVelaTables> Tables = Database->GetTables();
    for (int T = 0; T < Tables->GetCount(); ++T) {
      Ref<IVelaTable> Table = Tables->GetItems(T);
      RequireLoad(Table->GetMode());
      TableStream(Table)->LoadFromStream(Stream, AFlag);
    }
  }
}

// ---------------------------------------------------------------------------
// Database and table

void TVelaDatabaseStreamBuilder::SaveSchemaToStream(TStream& Stream, const Ref<IVelaDatabase>& Database) {
  // This is the layout TVelaDatabaseStreamBuilder::LoadSchemaFromStream reads. MinDatabaseBytes is
  // its size with every string empty and every list empty.
  WriteStr(Stream, Database->GetName());
  WriteStr(Stream, Database->GetAliasName());
  WriteStr(Stream, Database->GetDisplayName());
  WriteStr(Stream, Database->GetExtData());
  WriteStr(Stream, Database->GetRemark());
  WriteBoolean(Stream, Database->GetLogCommand());
  TVelaExtPropDefsStreamBuilder::SaveToStream(Stream, Database->GetExtPropDefs());
  TVelaScriptsStreamBuilder::SaveToStream(Stream, Database->GetScripts());
  TVelaConstDefsStreamBuilder::SaveToStream(Stream, Database->GetConstDefs());
  Ref<IVelaTables> Tables = Database->GetTables();
  const int Count = Tables->GetCount();
  WriteInteger(Stream, Count);
  for (int I = 0; I < Count; ++I) {
    Ref<IVelaTable> Table = Tables->GetItems(I);
    // The table kind goes ahead of each schema because the loader must choose the kind when it
    // makes the table, before it reads the schema.
    WriteByte(Stream, uint8_t(Table->GetTableSchema()->GetTableKind()));
    TVelaTableStreamBuilder::SaveSchemaToStream(Stream, Table);
  }
}

void TVelaDatabaseStreamBuilder::LoadSchemaFromStream(TStream& Stream, const Ref<IVelaDatabase>& Database) {
  RequireDesign(Database->GetMode());
  Ref<IVelaTables> Tables = Database->GetTables();
  // The tables are cleared before reading, so a load replaces the database's tables rather than
  // adding to them.
  Tables->Clear();
  Database->SetName(ReadShort(Stream));
  Database->SetAliasName(ReadShort(Stream));
  Database->SetDisplayName(ReadStr(Stream));
  Database->SetExtData(ReadStr(Stream));
  Database->SetRemark(ReadStr(Stream));
  Database->SetLogCommand(ReadBoolean(Stream));
  TVelaExtPropDefsStreamBuilder::LoadFromStream(Stream, Database->GetExtPropDefs());
  TVelaScriptsStreamBuilder::LoadFromStream(Stream, Database->GetScripts());
  TVelaConstDefsStreamBuilder::LoadFromStream(Stream, Database->GetConstDefs());
  const int32_t Count = ReadCount(Stream, MinTableBytes, "表");
  for (int32_t I = 0; I < Count; ++I) {
    // Kinds above tkTempTable are refused before Tables->New is asked to make one.
    const auto Kind = TVelaTableKind(ReadEnum(Stream, tkTempTable, "表类别"));
    Ref<IVelaTable> Table = Tables->New(Kind);
    TVelaTableStreamBuilder::LoadSchemaFromStream(Stream, Table);
    Tables->Add(Table);
  }
}

void TVelaTableStreamBuilder::SaveSchemaToStream(TStream& Stream, const Ref<IVelaTable>& Table) {
  TVelaTableSchemaStreamBuilder::SaveToStream(Stream, Table->GetTableSchema());
}

void TVelaTableStreamBuilder::LoadSchemaFromStream(TStream& Stream, const Ref<IVelaTable>& Table) {
  RequireDesign(Table->GetMode());
  TVelaTableSchemaStreamBuilder::LoadFromStream(Stream, Table->GetTableSchema());
}

// ---------------------------------------------------------------------------
// Table schema and fields

void TVelaTableSchemaStreamBuilder::SaveToStream(TStream& Stream, const Ref<IVelaTableSchema>& Schema) {
  // The load reads these sections in this same order. A nested-table field writes a whole schema
  // block of this layout inside the field list.
  WriteStr(Stream, Schema->GetNameSpace());
  WriteStr(Stream, Schema->GetName());
  WriteStr(Stream, Schema->GetAliasName());
  WriteStr(Stream, Schema->GetDisplayName());
  WriteStr(Stream, Schema->GetCatalog());
  WriteStr(Stream, Schema->GetRemark());
  WriteStr(Stream, Schema->GetExtData());
  WriteStr(Stream, Schema->GetKeyValueMacroFriendTableNames());
  WriteInteger(Stream, Schema->GetPrimaryKeyMinVal());
  WriteBoolean(Stream, Schema->GetRowRefEnable());
  WriteBoolean(Stream, Schema->GetCommandEnable());
  WriteBoolean(Stream, Schema->GetApplyUpdateEnabled());
  TVelaExtPropDefsStreamBuilder::SaveToStream(Stream, Schema->GetExtPropDefs());
  TVelaFieldSchemasStreamBuilder::SaveToStream(Stream, Schema->GetFieldSchemas());
  TVelaCustomMacroDefsStreamBuilder::SaveToStream(Stream, Schema->GetCustomMacroDefs());
  TVelaKeyValueMacroDefStreamBuilder::SaveToStream(Stream, Schema->GetKeyValueMacroDef());
  TVelaConstDefsStreamBuilder::SaveToStream(Stream, Schema->GetConstDefs());
  // The four rule lists share one layout and carry no tag, so only their order (insert, delete,
  // move, modify) tells them apart on load.
  TVelaRuleDefsStreamBuilder::SaveToStream(Stream, Schema->GetInsertRuleDefs());
  TVelaRuleDefsStreamBuilder::SaveToStream(Stream, Schema->GetDeleteRuleDefs());
  TVelaRuleDefsStreamBuilder::SaveToStream(Stream, Schema->GetMoveRuleDefs());
  TVelaRuleDefsStreamBuilder::SaveToStream(Stream, Schema->GetModifyRuleDefs());
  TVelaReadonlyRuleDefsStreamBuilder::SaveToStream(Stream, Schema->GetReadonlyRuleDefs());
}

void TVelaTableSchemaStreamBuilder::LoadFromStream(TStream& Stream, const Ref<IVelaTableSchema>& Schema,
                                                   int Depth) {
  // Depth grows by one at each nested-table field, so schemas nested deeper than
  // MaxNestedSchemaDepth stop with an error instead of recursing further.
  if (Depth > MaxNestedSchemaDepth)
    RaiseVelaErrorFmt(-1, "Vela模型二进制数据中的嵌套表超过%d层", MaxNestedSchemaDepth);
  Schema->Clear();
  Schema->SetNameSpace(ReadShort(Stream));
  Schema->SetName(ReadShort(Stream));
  Schema->SetAliasName(ReadShort(Stream));
  Schema->SetDisplayName(ReadStr(Stream));
  Schema->SetCatalog(ReadShort(Stream));
  Schema->SetRemark(ReadStr(Stream));
  Schema->SetExtData(ReadStr(Stream));
  Schema->SetKeyValueMacroFriendTableNames(ReadStr(Stream));
  Schema->SetPrimaryKeyMinVal(ReadInteger(Stream));
  Schema->SetRowRefEnable(ReadBoolean(Stream));
  Schema->SetCommandEnable(ReadBoolean(Stream));
  Schema->SetApplyUpdateEnabled(ReadBoolean(Stream));
  TVelaExtPropDefsStreamBuilder::LoadFromStream(Stream, Schema->GetExtPropDefs());
  TVelaFieldSchemasStreamBuilder::LoadFromStream(Stream, Schema->GetFieldSchemas(), Depth);
  TVelaCustomMacroDefsStreamBuilder::LoadFromStream(Stream, Schema->GetCustomMacroDefs());
  TVelaKeyValueMacroDefStreamBuilder::LoadFromStream(Stream, Schema->GetKeyValueMacroDef());
  TVelaConstDefsStreamBuilder::LoadFromStream(Stream, Schema->GetConstDefs());
  TVelaRuleDefsStreamBuilder::LoadFromStream(Stream, Schema->GetInsertRuleDefs());
  TVelaRuleDefsStreamBuilder::LoadFromStream(Stream, Schema->GetDeleteRuleDefs());
  TVelaRuleDefsStreamBuilder::LoadFromStream(Stream, Schema->GetMoveRuleDefs());
  TVelaRuleDefsStreamBuilder::LoadFromStream(Stream, Schema->GetModifyRuleDefs());
  TVelaReadonlyRuleDefsStreamBuilder::LoadFromStream(Stream, Schema->GetReadonlyRuleDefs());
}

void TVelaFieldSchemasStreamBuilder::SaveToStream(TStream& Stream, const Ref<IVelaFieldSchemas>& Fields) {
  // Each field is preceded by its kind byte, which the loader needs in order to make a field of
  // the right kind before it reads the body.
  const int Count = Fields->GetCount();
  WriteInteger(Stream, Count);
  for (int I = 0; I < Count; ++I) {
    Ref<IVelaFieldSchema> Field = Fields->GetItems(I);
    WriteByte(Stream, uint8_t(Field->GetFieldKind()));
    TVelaFieldSchemaStreamBuilder::SaveToStream(Stream, Field);
  }
}

void TVelaFieldSchemasStreamBuilder::LoadFromStream(TStream& Stream, const Ref<IVelaFieldSchemas>& Fields,
                                                    int Depth) {
  const int32_t Count = ReadCount(Stream, MinFieldBytes, "字段");
  for (int32_t I = 0; I < Count; ++I) {
    const auto Kind = TVelaFieldKind(ReadEnum(Stream, fkNestedTable, "字段类别"));
    // Insert(-1, Kind) makes a field of the kind just read and appends it. Its body is then read
    // into that object, and Depth is passed on for nested tables.
    TVelaFieldSchemaStreamBuilder::LoadFromStream(Stream, Fields->Insert(-1, Kind), Depth);
  }
}

void TVelaFieldSchemaStreamBuilder::SaveToStream(TStream& Stream, const Ref<IVelaFieldSchema>& F) {
  const TVelaFieldKind Kind = F->GetFieldKind();
  // A kind beyond fkNestedTable has no tail in the switch below, so it is refused before the
  // common part is written.
  if (Kind > fkNestedTable) RaiseVelaErrorFmt(-1, "字段[%s]的类别[%d]未知", F->GetFieldName().c_str(), int(Kind));
  WriteStr(Stream, F->GetFieldName());
  WriteStr(Stream, F->GetAliasName());
  WriteStr(Stream, F->GetDisplayName());
  WriteStr(Stream, F->GetHint());
  WriteStr(Stream, F->GetRemark());
  WriteStr(Stream, F->GetExtData());
  WriteBoolean(Stream, F->GetApplyUpdateEnabled());
  // Data type and precision take one byte each and the string length takes two, matching the reads
  // in LoadFromStream.
  WriteByte(Stream, uint8_t(F->GetDataType()));
  WriteByte(Stream, uint8_t(F->GetPrecision()));
  WriteBoolean(Stream, F->GetIgnoreZero());
  WriteBoolean(Stream, F->GetIsUniCode());
  WriteWord(Stream, uint16_t(F->GetStrLength()));
  WriteBoolean(Stream, F->GetTrimSpace());
  WriteBoolean(Stream, F->GetCaseSensitive());
  TVelaExtPropDefsStreamBuilder::SaveToStream(Stream, F->GetExtPropDefs());
  // Per-kind tails: a primary key adds only its uniqueness message, the data and expression kinds
  // begin with the lookup part, a calculated field writes its expression, and a nested table
  // writes its whole schema.
  switch (Kind) {
    case fkPrimaryKey:
      WriteStr(Stream, F->GetIsUniqueErrMsg());
      break;
    case fkForeignKey: {
      // The interface is fetched before any of the tail is written, so a field object without the
      // foreign-key interface fails before its tail starts.
      auto FK = As<IVelaForeignKeyFieldSchema>(F);
      SaveLookupPart(Stream, F);
      WriteBoolean(Stream, F->GetIsUnique());
      WriteStr(Stream, FK->GetMasterTableName());
      WriteBoolean(Stream, FK->GetAggregate());
      WriteByte(Stream, uint8_t(FK->GetRelationship()));
      WriteStr(Stream, F->GetIsUniqueErrMsg());
      WriteStr(Stream, F->GetConstraintErrMsg());
      break;
    }
    case fkNormalData:
    case fkEnum:
      SaveLookupPart(Stream, F);
      WriteBoolean(Stream, F->GetIsUnique());
      WriteBoolean(Stream, F->GetIsIndexField());
      WriteStr(Stream, F->GetConstraint());
      WriteStr(Stream, F->GetConstraintErrMsg());
      WriteStr(Stream, F->GetIsUniqueErrMsg());
      // Enum fields share the normal-data tail and add their names at its end; the load reads them
      // last as well.
      if (Kind == fkEnum) WriteStr(Stream, As<IVelaEnumFieldSchema>(F)->GetEnumNames());
      break;
    case fkExpr:
    // Expression and null-expression fields both go through IVelaNullExprDataFieldSchema and write
    // the same tail.
    case fkNullExprData: {
      auto NE = As<IVelaNullExprDataFieldSchema>(F);
      SaveLookupPart(Stream, F);
      WriteBoolean(Stream, NE->GetCalcResultApplyUpdateEnabled());
      WriteStr(Stream, NE->GetNullExpr());
      WriteStr(Stream, F->GetConstraintErrMsg());
      break;
    }
    case fkCalc: {
      auto C = As<IVelaCalcFieldSchema>(F);
      WriteBoolean(Stream, C->GetCalcResultApplyUpdateEnabled());
      WriteStr(Stream, C->GetCalcExpr());
      break;
    }
    case fkNestedTable:
      // The nested schema is written inline, so its bytes sit between this field and the next.
      TVelaTableSchemaStreamBuilder::SaveToStream(Stream, As<IVelaNestedTableFieldSchema>(F)->GetNestedTableSchema());
      break;
  }
}

void TVelaFieldSchemaStreamBuilder::LoadFromStream(TStream& Stream, const Ref<IVelaFieldSchema>& F, int Depth) {
  // The kind comes from the object the caller made with Insert, so the switch below follows the
  // kind byte that TVelaFieldSchemasStreamBuilder read.
  const TVelaFieldKind Kind = F->GetFieldKind();
  if (Kind > fkNestedTable) RaiseVelaErrorFmt(-1, "字段[%s]的类别[%d]未知", F->GetFieldName().c_str(), int(Kind));
  F->SetFieldName(ReadShort(Stream));
  F->SetAliasName(ReadShort(Stream));
  F->SetDisplayName(ReadStr(Stream));
  F->SetHint(ReadStr(Stream));
  F->SetRemark(ReadStr(Stream));
  F->SetExtData(ReadStr(Stream));
  F->SetApplyUpdateEnabled(ReadBoolean(Stream));
  // Data-type bytes above dtInt64 are refused.
  const auto DataType = TVelaDataType(ReadEnum(Stream, dtInt64, "数据类型"));
  // A nested-table field is of type Table from its making on.
  if (DataType != F->GetDataType()) F->SetDataType(DataType);
  F->SetPrecision(ReadByte(Stream));
  F->SetIgnoreZero(ReadBoolean(Stream));
  F->SetIsUniCode(ReadBoolean(Stream));
  F->SetStrLength(ReadWord(Stream));
  F->SetTrimSpace(ReadBoolean(Stream));
  F->SetCaseSensitive(ReadBoolean(Stream));
  TVelaExtPropDefsStreamBuilder::LoadFromStream(Stream, F->GetExtPropDefs());
  switch (Kind) {
    case fkPrimaryKey:
      F->SetIsUniqueErrMsg(ReadStr(Stream));
      break;
    case fkForeignKey: {
      // As at save, the interface is fetched before any of the tail is read.
      auto FK = As<IVelaForeignKeyFieldSchema>(F);
      LoadLookupPart(Stream, F);
      F->SetIsUnique(ReadBoolean(Stream));
      FK->SetMasterTableName(ReadShort(Stream));
      FK->SetAggregate(ReadBoolean(Stream));
      // Relationship bytes above mdrOneToOne are refused.
      FK->SetRelationship(TVelaMasterDetailRelationship(ReadEnum(Stream, mdrOneToOne, "主从关系")));
      F->SetIsUniqueErrMsg(ReadStr(Stream));
      F->SetConstraintErrMsg(ReadStr(Stream));
      break;
    }
    case fkNormalData:
    case fkEnum:
      LoadLookupPart(Stream, F);
      F->SetIsUnique(ReadBoolean(Stream));
      F->SetIsIndexField(ReadBoolean(Stream));
      F->SetConstraint(ReadStr(Stream));
      F->SetConstraintErrMsg(ReadStr(Stream));
      F->SetIsUniqueErrMsg(ReadStr(Stream));
      if (Kind == fkEnum) As<IVelaEnumFieldSchema>(F)->SetEnumNames(ReadStr(Stream));
      break;
    case fkExpr:
    case fkNullExprData: {
      auto NE = As<IVelaNullExprDataFieldSchema>(F);
      LoadLookupPart(Stream, F);
      NE->SetCalcResultApplyUpdateEnabled(ReadBoolean(Stream));
      NE->SetNullExpr(ReadStr(Stream));
      F->SetConstraintErrMsg(ReadStr(Stream));
      break;
    }
    case fkCalc: {
      auto C = As<IVelaCalcFieldSchema>(F);
      C->SetCalcResultApplyUpdateEnabled(ReadBoolean(Stream));
      C->SetCalcExpr(ReadStr(Stream));
      break;
    }
    case fkNestedTable:
      TVelaTableSchemaStreamBuilder::LoadFromStream(
          Stream, As<IVelaNestedTableFieldSchema>(F)->GetNestedTableSchema(), Depth + 1);
      break;
  }
}

// ---------------------------------------------------------------------------
// Definition lists

void TVelaExtPropDefsStreamBuilder::SaveToStream(TStream& Stream, const Ref<IVelaExtPropDefs>& Defs) {
  // Writes the count, then a code and a value for each property.
  WriteInteger(Stream, Defs->GetCount());
  for (int I = 0; I < Defs->GetCount(); ++I) TVelaExtPropDefStreamBuilder::SaveToStream(Stream, Defs->GetItems(I));
}

void TVelaExtPropDefsStreamBuilder::LoadFromStream(TStream& Stream, const Ref<IVelaExtPropDefs>& Defs) {
  // The list is cleared before the count is checked, so a count too large for the bytes left
  // raises with the list already empty.
  Defs->Clear();
  const int32_t Count = ReadCount(Stream, MinExtPropBytes, "扩展属性");
  for (int32_t I = 0; I < Count; ++I) TVelaExtPropDefStreamBuilder::LoadFromStream(Stream, Defs->Insert(-1));
}

void TVelaExtPropDefStreamBuilder::SaveToStream(TStream& Stream, const Ref<IVelaExtPropDef>& Def) {
  WriteStr(Stream, Def->GetCode());
  WriteStr(Stream, Def->GetValue());
}

void TVelaExtPropDefStreamBuilder::LoadFromStream(TStream& Stream, const Ref<IVelaExtPropDef>& Def) {
  // Codes are read with ReadShort, so a zero or negative length gives an empty code.
  Def->SetCode(ReadShort(Stream));
  Def->SetValue(ReadStr(Stream));
}

void TVelaConstDefsStreamBuilder::SaveToStream(TStream& Stream, const Ref<IVelaConstDefs>& Defs) {
  WriteInteger(Stream, Defs->GetCount());
  for (int I = 0; I < Defs->GetCount(); ++I) TVelaConstDefStreamBuilder::SaveToStream(Stream, Defs->GetItems(I));
}

void TVelaConstDefsStreamBuilder::LoadFromStream(TStream& Stream, const Ref<IVelaConstDefs>& Defs) {
  // Each constant is appended with Insert(-1) in stream order.
  const int32_t Count = ReadCount(Stream, MinConstBytes, "常量");
  for (int32_t I = 0; I < Count; ++I) TVelaConstDefStreamBuilder::LoadFromStream(Stream, Defs->Insert(-1));
}

void TVelaConstDefStreamBuilder::SaveToStream(TStream& Stream, const Ref<IVelaConstDef>& Def) {
  WriteStr(Stream, Def->GetCode());
  WriteStr(Stream, Def->GetDescription());
  WriteStr(Stream, Def->GetValue());
}

void TVelaConstDefStreamBuilder::LoadFromStream(TStream& Stream, const Ref<IVelaConstDef>& Def) {
  // Reads code, description and value in the order the save writes them; a zero or negative code
  // length gives an empty code.
  Def->SetCode(ReadShort(Stream));
  Def->SetDescription(ReadStr(Stream));
  Def->SetValue(ReadStr(Stream));
}

void TVelaScriptsStreamBuilder::SaveToStream(TStream& Stream, const Ref<IVelaScripts>& Scripts) {
  WriteInteger(Stream, Scripts->GetCount());
  for (int I = 0; I < Scripts->GetCount(); ++I) TVelaScriptStreamBuilder::SaveToStream(Stream, Scripts->GetItems(I));
}

void TVelaScriptsStreamBuilder::LoadFromStream(TStream& Stream, const Ref<IVelaScripts>& Scripts) {
  // The scripts are cleared first, so a load replaces them.
  Scripts->Clear();
  const int32_t Count = ReadCount(Stream, MinScriptBytes, "脚本");
  for (int32_t I = 0; I < Count; ++I) TVelaScriptStreamBuilder::LoadFromStream(Stream, Scripts->Insert(-1));
}

void TVelaScriptStreamBuilder::SaveToStream(TStream& Stream, const Ref<IVelaScript>& Script) {
  WriteStr(Stream, Script->GetName());
  WriteStr(Stream, Script->GetScriptText());
}

void TVelaScriptStreamBuilder::LoadFromStream(TStream& Stream, const Ref<IVelaScript>& Script) {
  // The name is read with ReadShort and the text as a long string.
  Script->SetName(ReadShort(Stream));
  Script->SetScriptText(ReadStr(Stream));
}

// Writes the count, then six strings per macro in the order its load reads them.
void TVelaCustomMacroDefsStreamBuilder::SaveToStream(TStream& Stream, const Ref<IVelaCustomMacroDefs>& Defs) {
  WriteInteger(Stream, Defs->GetCount());
  for (int I = 0; I < Defs->GetCount(); ++I)
    TVelaCustomMacroDefStreamBuilder::SaveToStream(Stream, Defs->GetItems(I));
}

void TVelaCustomMacroDefsStreamBuilder::LoadFromStream(TStream& Stream, const Ref<IVelaCustomMacroDefs>& Defs) {
  const int32_t Count = ReadCount(Stream, MinMacroBytes, "自定义宏");
  for (int32_t I = 0; I < Count; ++I) TVelaCustomMacroDefStreamBuilder::LoadFromStream(Stream, Defs->Insert(-1));
}

void TVelaCustomMacroDefStreamBuilder::SaveToStream(TStream& Stream, const Ref<IVelaCustomMacroDef>& Def) {
  WriteStr(Stream, Def->GetCode());
  WriteStr(Stream, Def->GetAliasCode());
  WriteStr(Stream, Def->GetDescription());
  WriteStr(Stream, Def->GetValueExpr());
  WriteStr(Stream, Def->GetExtData());
  WriteStr(Stream, Def->GetRemark());
}

void TVelaCustomMacroDefStreamBuilder::LoadFromStream(TStream& Stream, const Ref<IVelaCustomMacroDef>& Def) {
  // Code and alias code are read with ReadShort; the other four strings with ReadStr.
  Def->SetCode(ReadShort(Stream));
  Def->SetAliasCode(ReadShort(Stream));
  Def->SetDescription(ReadStr(Stream));
  Def->SetValueExpr(ReadStr(Stream));
  Def->SetExtData(ReadStr(Stream));
  Def->SetRemark(ReadStr(Stream));
}

// The same layout serves all four rule lists of a schema; what each holds is known only from its
// position in the schema block.
void TVelaRuleDefsStreamBuilder::SaveToStream(TStream& Stream, const Ref<IVelaRuleDefs>& Defs) {
  WriteInteger(Stream, Defs->GetCount());
  for (int I = 0; I < Defs->GetCount(); ++I) TVelaRuleDefStreamBuilder::SaveToStream(Stream, Defs->GetItems(I));
}

void TVelaRuleDefsStreamBuilder::LoadFromStream(TStream& Stream, const Ref<IVelaRuleDefs>& Defs) {
  const int32_t Count = ReadCount(Stream, MinRuleBytes, "规则");
  for (int32_t I = 0; I < Count; ++I) TVelaRuleDefStreamBuilder::LoadFromStream(Stream, Defs->Insert(-1));
}

void TVelaRuleDefStreamBuilder::SaveToStream(TStream& Stream, const Ref<IVelaRuleDef>& Def) {
  WriteStr(Stream, Def->GetName());
  WriteStr(Stream, Def->GetConstraint());
  WriteStr(Stream, Def->GetConstraintErrMsg());
  WriteStr(Stream, Def->GetRemark());
}

void TVelaRuleDefStreamBuilder::LoadFromStream(TStream& Stream, const Ref<IVelaRuleDef>& Def) {
  // The name is read with ReadShort; constraint, message and remark as long strings.
  Def->SetName(ReadShort(Stream));
  Def->SetConstraint(ReadStr(Stream));
  Def->SetConstraintErrMsg(ReadStr(Stream));
  Def->SetRemark(ReadStr(Stream));
}

void TVelaReadonlyRuleDefsStreamBuilder::SaveToStream(TStream& Stream, const Ref<IVelaReadonlyRuleDefs>& Defs) {
  WriteInteger(Stream, Defs->GetCount());
  for (int I = 0; I < Defs->GetCount(); ++I)
    TVelaReadonlyRuleDefStreamBuilder::SaveToStream(Stream, Defs->GetItems(I));
}

void TVelaReadonlyRuleDefsStreamBuilder::LoadFromStream(TStream& Stream, const Ref<IVelaReadonlyRuleDefs>& Defs) {
  const int32_t Count = ReadCount(Stream, MinReadonlyRuleBytes, "只读规则");
  for (int32_t I = 0; I < Count; ++I)
    TVelaReadonlyRuleDefStreamBuilder::LoadFromStream(Stream, Defs->Insert(-1));
}

// Five strings per read-only rule, matching the five reads in its load and the 20 bytes of
// MinReadonlyRuleBytes.
void TVelaReadonlyRuleDefStreamBuilder::SaveToStream(TStream& Stream, const Ref<IVelaReadonlyRuleDef>& Def) {
  WriteStr(Stream, Def->GetName());
  WriteStr(Stream, Def->GetRecordConstraint());
  WriteStr(Stream, Def->GetFieldConstraint());
  WriteStr(Stream, Def->GetConstraintErrMsg());
  WriteStr(Stream, Def->GetRemark());
}

void TVelaReadonlyRuleDefStreamBuilder::LoadFromStream(TStream& Stream, const Ref<IVelaReadonlyRuleDef>& Def) {
  Def->SetName(ReadShort(Stream));
  Def->SetRecordConstraint(ReadStr(Stream));
  Def->SetFieldConstraint(ReadStr(Stream));
  Def->SetConstraintErrMsg(ReadStr(Stream));
  Def->SetRemark(ReadStr(Stream));
}

// This is not a list: three field names with no count, present in every schema block, which is why
// MinTableBytes counts twelve bytes for them.
void TVelaKeyValueMacroDefStreamBuilder::SaveToStream(TStream& Stream, const Ref<IVelaKeyValueMacroDef>& Def) {
  WriteStr(Stream, Def->GetCodeFieldName());
  WriteStr(Stream, Def->GetDescriptionFieldName());
  WriteStr(Stream, Def->GetValueFieldName());
}

void TVelaKeyValueMacroDefStreamBuilder::LoadFromStream(TStream& Stream, const Ref<IVelaKeyValueMacroDef>& Def) {
  // All three names are read with ReadShort, so a zero or negative length gives an empty field
  // name.
  Def->SetCodeFieldName(ReadShort(Stream));
  Def->SetDescriptionFieldName(ReadShort(Stream));
  Def->SetValueFieldName(ReadShort(Stream));
}
