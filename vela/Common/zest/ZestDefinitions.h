// The statements that define and remove storage objects: databases with
// their file specifications, tables with their field definitions, indexes
// and views. Field definitions also describe the fields of Table-typed
// variables and function results.
#pragma once

#include <memory>
#include <string>

#include "ZestDataStatements.h"
#include "ZestParser.h"
#include "ZestRoutines.h"
#include "ZestStatements.h"

// ---------------------------------------------------------------------------
// Databases

class TZestFileSpec : public TZestObject {
  // Items of a database's file list. A fresh item has Size 1, MaxSize 0 and FileGrowth 10, with
  // GrowthInPercent set and both file-kind flags off. ParseItem takes one piece of the spec text
  // at a time, with its Position.
  ZEST_CLASS(TZestFileSpec)
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;

  std::string Name;
  std::string FileName;
  int32_t Size = 1;
  int32_t MaxSize = 0;
  // FileGrowth is a bare number that is read together with GrowthInPercent, which is on by
  // default.
  int32_t FileGrowth = 10;
  bool GrowthInPercent = true;
  bool IsPrimaryFile = false;
  bool IsLogFile = false;

private:
  void ParseItem(const std::string& Item, int32_t Position);
};

class TZestFileSpecs : public TZestObjectList {
  // Differs from the base list by reporting MultiLine as true and by parsing its own text.
  ZEST_CLASS(TZestFileSpecs)
  bool MultiLine() const override { return true; }
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
};

class TZestCreateDatabaseStatement : public TZestStatement {
  // Statement kind 30. FileSpecs is owned through a unique_ptr, which makes the class
  // non-copyable, so copies go through Assign.
  ZEST_STATEMENT(TZestCreateDatabaseStatement, 30)
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  std::string DatabaseName;
  std::unique_ptr<TZestFileSpecs> FileSpecs;
};

class TZestDropDatabaseStatement : public TZestDropRoutineStatement {
  // Kind 41. It reuses the drop-routine statement and adds only the word "DATABASE" through Head
  // and its own Check. The table and view drops below follow the same pattern with kinds 42 and
  // 45.
  ZEST_STATEMENT(TZestDropDatabaseStatement, 41)
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

protected:
  const char* Head() const override { return "DATABASE"; }
};

// ---------------------------------------------------------------------------
// Tables

class TZestFieldDef : public TZestObject {
  // The data type and identity settings are private and reached only through setters. These keep
  // the type, DataTypeExt, the identity flag, and seed and increment in step, as the setters'
  // comments state.
  ZEST_CLASS(TZestFieldDef)
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  // Only the default and check expressions are offered as parts. The name, the flags and the
  // identity texts are plain fields that part walks do not reach.
  void GetParts(std::vector<TZestObject*>& Parts) override {
    Parts.push_back(DefaultExpr.get());
    Parts.push_back(CheckExpr.get());
  }
  // Renamed, replaced and searched for macros; the collects have always
  // passed a field's expressions over.
  void CollectVariables(std::vector<std::string>&) override {}
  void CollectFunctions(TStrKeyHash&) override {}
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  // Another type clears the extension.
  void SetDataType(uint8_t Value);
  uint8_t GetDataType() const { return FDataType; }
  // On: seed and increment become "1"; off: both are emptied.
  void SetIsIdentity(bool Value);
  bool GetIsIdentity() const { return FIsIdentity; }
  // "非法IdentitySeed值(%s)" / "非法IdentityIncrement值(%s)" at position 1
  // for a text that is neither an integer nor an integer variable.
  void SetIdentitySeed(const std::string& Value);
  void SetIdentityIncrement(const std::string& Value);
  const std::string& GetIdentitySeed() const { return FIdentitySeed; }
  const std::string& GetIdentityIncrement() const { return FIdentityIncrement; }
  // An integer text, or a variable declared Integer or Int64 in scope.
  bool IsIdentityValue(const std::string& Value);

  std::string FieldName;
  // Belongs to the current FDataType, and SetDataType with another type clears it. Set the type
  // first and the extension after it, or the extension is lost.
  int32_t DataTypeExt = 0;
  bool IsPrimaryKey = false;
  std::string MasterTableName;
  bool IsUnique = false;
  bool IsClustered = false;
  // Nullable is the only constraint flag that starts true; every other flag here starts false.
  bool Nullable = true;
  bool IsIndex = false;
  bool IndexDesc = false;
  bool UpdateCascade = false;
  bool DeleteCascade = false;
  std::unique_ptr<TZestExprStatement> DefaultExpr;
  std::unique_ptr<TZestExprStatement> CheckExpr;

private:
  // A new field is an integer column with identity off and empty seed and increment. Seed and
  // increment are kept as text so that they can name an Integer or Int64 variable as well as hold
  // a number.
  uint8_t FDataType = zdtInteger;
  bool FIsIdentity = false;
  std::string FIdentitySeed;
  std::string FIdentityIncrement;
};

class TZestFieldDefs : public TZestObjectList {
  ZEST_CLASS(TZestFieldDefs)
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  // Items(Index) is downcast without a check, so every item in the list must be a TZestFieldDef.
  TZestFieldDef* FieldDefs(int32_t Index) const { return static_cast<TZestFieldDef*>(Items(Index)); }
};

class TZestCreateTableFieldDefs : public TZestFieldDefs {
  // Differs from TZestFieldDefs only in MultiLine returning true. The field definitions of
  // variables and results keep the base list's answer.
  ZEST_CLASS(TZestCreateTableFieldDefs)
  bool MultiLine() const override { return true; }
};

class TZestCreateTableStatement : public TZestTableStatement {
  // Kind 31. The field list is its only part, so part walks reach the fields only through
  // FieldDefs.
  ZEST_STATEMENT(TZestCreateTableStatement, 31)
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void GetParts(std::vector<TZestObject*>& Parts) override { Parts.push_back(FieldDefs.get()); }
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  std::unique_ptr<TZestCreateTableFieldDefs> FieldDefs;
};

class TZestDropTableStatement : public TZestDropRoutineStatement {
  ZEST_STATEMENT(TZestDropTableStatement, 42)
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

protected:
  const char* Head() const override { return "TABLE"; }
};

// ---------------------------------------------------------------------------
// Indexes

class TZestIndexField : public TZestObject {
  // One entry of an index's key list: a field name and a Desc flag, which is off by default.
  ZEST_CLASS(TZestIndexField)
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  std::string FieldName;
  bool Desc = false;
};

class TZestIndexFields : public TZestObjectList {
  ZEST_CLASS(TZestIndexFields)
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
};

class TZestCreateIndexStatement : public TZestTableStatement {
  // Kind 33. The keyed fields and the included fields are kept in two separately owned lists of
  // different types.
  ZEST_STATEMENT(TZestCreateIndexStatement, 33)
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  std::string IndexName;
  bool IsUnique = false;
  bool IsClustered = false;
  std::unique_ptr<TZestIndexFields> Fields;
  std::unique_ptr<TZestStrings> IncludeFields;
};

class TZestIndexNameDef : public TZestObject {
  // Pairs a table name with an index name, one entry of the list that DROP INDEX holds.
  ZEST_CLASS(TZestIndexNameDef)
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  std::string TableName;
  std::string IndexName;
};

class TZestIndexNameDefs : public TZestObjectList {
  ZEST_CLASS(TZestIndexNameDefs)
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
};

class TZestDropIndexStatement : public TZestStatement {
  ZEST_STATEMENT(TZestDropIndexStatement, 44)
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  // Reset dereferences IndexNames, so Initialize must have created the list first. Reset clears
  // only that list and does not call the base Reset.
  void Reset() override { IndexNames->Clear(); }
  void Assign(const TZestObject& Source) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  std::unique_ptr<TZestIndexNameDefs> IndexNames;
};

// ---------------------------------------------------------------------------
// Views

class TZestDeclareViewStatement : public TZestStatement {
  // Kind 22. Parse is declared here and not in TZestCreateViewStatement, so the create form parses
  // through this method too. It supplies its own Keyword and ParseTail for what differs.
  ZEST_STATEMENT(TZestDeclareViewStatement, 22)
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  virtual const char* Keyword() const { return "DECLARE"; }
  // What may follow the column list; the tokens from Index on.
  virtual void ParseTail(const std::string& Text, const std::vector<TZestRawToken>& Tokens, size_t Index,
                         TZestMapInfos* MapInfos, int32_t Position);

  std::string ViewName;
  std::unique_ptr<TZestStrings> Columns;
};

class TZestCreateViewStatement : public TZestDeclareViewStatement {
  // ClassKind and Kind are spelled out as 34 here in place of ZEST_STATEMENT, overriding the
  // base's kind 22.
  ZEST_CLASS(TZestCreateViewStatement)
  static constexpr TZestStatementKind ClassKind = 34;
  TZestStatementKind Kind() const override { return 34; }
  void Initialize(TZestMapInfos* MapInfos) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  // Only the SELECT is a part; the view name and the column list stay outside part walks.
  void GetParts(std::vector<TZestObject*>& Parts) override { Parts.push_back(Select.get()); }
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  const char* Keyword() const override { return "CREATE"; }
  void ParseTail(const std::string& Text, const std::vector<TZestRawToken>& Tokens, size_t Index,
                 TZestMapInfos* MapInfos, int32_t Position) override;

  std::unique_ptr<TZestSelectStatement> Select;
};

class TZestDropViewStatement : public TZestDropRoutineStatement {
  ZEST_STATEMENT(TZestDropViewStatement, 45)
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

protected:
  const char* Head() const override { return "VIEW"; }
};
