// The binary snapshot of a whole engine model: the schema of every database
// and table, then the data block of every table as the engine writes it.
// The clipboard carries copied rows in this form and the data transfer keeps
// a data-only snapshot of its target to undo a failed run.
//
// One class per level of the model, each with class operations only. Every
// string is a UTF-16LE Str (Int32 unit count, then the units). Snapshots are
// read from outside (the clipboard): every count is checked against the bytes
// left before anything is made, enumeration bytes out of range and field
// kinds nobody knows raise EVelaException, nested table schemas stop at
// MaxNestedSchemaDepth levels, and the magic is checked before the model is
// touched. A failure part-way leaves the model partly rebuilt.
#pragma once

#include <string>

#include "VelaIntf.h"

class TStream;

constexpr const char* VelaModelStreamMagic = "VelaModel File";
constexpr const char* VelaModelStreamVersion = "2.5.12";
constexpr int MaxNestedSchemaDepth = 32;

class TVelaModelStreamBuilder {
public:
  static void SaveToStream(TStream& Stream, const Ref<IVelaModel>& Model, bool AFlag);
  // Leaves the model in gmLoad; the caller switches it to gmRuntime.
  static void LoadFromStream(TStream& Stream, const Ref<IVelaModel>& Model, bool AFlag, bool AWide = true);
  static void SaveSchemaToStream(TStream& Stream, const Ref<IVelaModel>& Model);
  static void LoadSchemaFromStream(TStream& Stream, const Ref<IVelaModel>& Model, bool AWide = true);
  static void SaveDataToStream(TStream& Stream, const Ref<IVelaModel>& Model, bool AFlag);
  static void LoadDataFromStream(TStream& Stream, const Ref<IVelaModel>& Model, bool AFlag, bool AWide = true);
};

class TVelaDatabaseStreamBuilder {
public:
  static void SaveSchemaToStream(TStream& Stream, const Ref<IVelaDatabase>& Database);
  static void LoadSchemaFromStream(TStream& Stream, const Ref<IVelaDatabase>& Database);
};

class TVelaTableStreamBuilder {
public:
  static void SaveSchemaToStream(TStream& Stream, const Ref<IVelaTable>& Table);
  static void LoadSchemaFromStream(TStream& Stream, const Ref<IVelaTable>& Table);
};

class TVelaTableSchemaStreamBuilder {
public:
  static void SaveToStream(TStream& Stream, const Ref<IVelaTableSchema>& Schema);
  // Depth counts the nested schemas around this one (0 for a table's own).
  static void LoadFromStream(TStream& Stream, const Ref<IVelaTableSchema>& Schema, int Depth = 0);
};

class TVelaFieldSchemasStreamBuilder {
public:
  static void SaveToStream(TStream& Stream, const Ref<IVelaFieldSchemas>& Fields);
  static void LoadFromStream(TStream& Stream, const Ref<IVelaFieldSchemas>& Fields, int Depth = 0);
};

class TVelaFieldSchemaStreamBuilder {
public:
  static void SaveToStream(TStream& Stream, const Ref<IVelaFieldSchema>& Field);
  static void LoadFromStream(TStream& Stream, const Ref<IVelaFieldSchema>& Field, int Depth = 0);
};

class TVelaExtPropDefsStreamBuilder {
public:
  static void SaveToStream(TStream& Stream, const Ref<IVelaExtPropDefs>& Defs);
  static void LoadFromStream(TStream& Stream, const Ref<IVelaExtPropDefs>& Defs);
};

class TVelaExtPropDefStreamBuilder {
public:
  static void SaveToStream(TStream& Stream, const Ref<IVelaExtPropDef>& Def);
  static void LoadFromStream(TStream& Stream, const Ref<IVelaExtPropDef>& Def);
};

class TVelaConstDefsStreamBuilder {
public:
  static void SaveToStream(TStream& Stream, const Ref<IVelaConstDefs>& Defs);
  static void LoadFromStream(TStream& Stream, const Ref<IVelaConstDefs>& Defs);
};

class TVelaConstDefStreamBuilder {
public:
  static void SaveToStream(TStream& Stream, const Ref<IVelaConstDef>& Def);
  static void LoadFromStream(TStream& Stream, const Ref<IVelaConstDef>& Def);
};

class TVelaScriptsStreamBuilder {
public:
  static void SaveToStream(TStream& Stream, const Ref<IVelaScripts>& Scripts);
  static void LoadFromStream(TStream& Stream, const Ref<IVelaScripts>& Scripts);
};

class TVelaScriptStreamBuilder {
public:
  static void SaveToStream(TStream& Stream, const Ref<IVelaScript>& Script);
  static void LoadFromStream(TStream& Stream, const Ref<IVelaScript>& Script);
};

class TVelaCustomMacroDefsStreamBuilder {
public:
  static void SaveToStream(TStream& Stream, const Ref<IVelaCustomMacroDefs>& Defs);
  static void LoadFromStream(TStream& Stream, const Ref<IVelaCustomMacroDefs>& Defs);
};

class TVelaCustomMacroDefStreamBuilder {
public:
  static void SaveToStream(TStream& Stream, const Ref<IVelaCustomMacroDef>& Def);
  static void LoadFromStream(TStream& Stream, const Ref<IVelaCustomMacroDef>& Def);
};

class TVelaRuleDefsStreamBuilder {
public:
  static void SaveToStream(TStream& Stream, const Ref<IVelaRuleDefs>& Defs);
  static void LoadFromStream(TStream& Stream, const Ref<IVelaRuleDefs>& Defs);
};

class TVelaRuleDefStreamBuilder {
public:
  static void SaveToStream(TStream& Stream, const Ref<IVelaRuleDef>& Def);
  static void LoadFromStream(TStream& Stream, const Ref<IVelaRuleDef>& Def);
};

class TVelaReadonlyRuleDefsStreamBuilder {
public:
  static void SaveToStream(TStream& Stream, const Ref<IVelaReadonlyRuleDefs>& Defs);
  static void LoadFromStream(TStream& Stream, const Ref<IVelaReadonlyRuleDefs>& Defs);
};

class TVelaReadonlyRuleDefStreamBuilder {
public:
  static void SaveToStream(TStream& Stream, const Ref<IVelaReadonlyRuleDef>& Def);
  static void LoadFromStream(TStream& Stream, const Ref<IVelaReadonlyRuleDef>& Def);
};

class TVelaKeyValueMacroDefStreamBuilder {
public:
  static void SaveToStream(TStream& Stream, const Ref<IVelaKeyValueMacroDef>& Def);
  static void LoadFromStream(TStream& Stream, const Ref<IVelaKeyValueMacroDef>& Def);
};
