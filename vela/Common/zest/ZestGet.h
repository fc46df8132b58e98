// The GET statement: the platform's own view query, naming the fields, the
// source table or sub-select, the result table and the view's properties.
#pragma once

#include <memory>
#include <string>

#include "ZestDataStatements.h"
#include "ZestStatements.h"

// Declares the object model for a GET statement, a view query. Each result field can carry its own
// key-value property set in ExtProps, which SplitName separates from the field's name text, and
// TZestGetTableFields parses and writes the list of them. TZestGetTableStatement owns the fields
// together with the source, given as a table name or as a sub-select, the ordering, the WHERE
// expression, the master filter lists and the view's flags. The field and statement classes
// override Parse, ToText, Reset and Assign, and the statement also takes part in the shared walks
// over parts, variables, functions, identifiers and macros.
class TZestGetTableField : public TZestField {
  ZEST_CLASS(TZestGetTableField)
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void CheckFieldName(const std::string& Name, int32_t Position) override;
  // The ":[...]" rule applies; a bad property text raises at position 1.
  void SetFieldName(const std::string& Name) override;
  // Written as "expression AS name" or with properties: starts a new line.
  bool WritesOwnLine() const;

  std::unique_ptr<TZestKeyValueItems> ExtProps;

private:
  // Splits the field text into its name and its property text, returned through Name and Props;
  // Position is the text's start, as in Parse.
  void SplitName(const std::string& Text, std::string& Name, std::string& Props, int32_t Position);
};

class TZestGetTableFields : public TZestFields {
  ZEST_CLASS(TZestGetTableFields)
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
};

class TZestGetTableStatement : public TZestStatement {
  ZEST_STATEMENT(TZestGetTableStatement, 56)
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void GetParts(std::vector<TZestObject*>& Parts) override;
  void CollectVariables(std::vector<std::string>& Strings) override;
  void CollectFunctions(TStrKeyHash& Names) override;
  void RenameIdentifiers(TStrKeyHash& Map, TStrKeyHash& Map2) override;
  void ReplaceVariables(const TStrKeyStrHash& Values) override;
  bool HasMacros() override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;
  std::unique_ptr<TZestTokens> Tokenize(const std::string& Text, int32_t Position) override;

  // "PrimaryKeyMinVal必须大于等于0" at position 1 for a negative value.
  void SetPrimaryKeyMinVal(int32_t Value);
  int32_t GetPrimaryKeyMinVal() const { return FPrimaryKeyMinVal; }
  // Falls back to the source table name: with FromTableName "Orders" and ResultTableName empty it
  // returns "Orders", and if both are empty it returns an empty string.
  const std::string& EffectiveResultTableName() const {
    return ResultTableName.empty() ? FromTableName : ResultTableName;
  }

  std::string Top;
  bool Distinct = false;
  std::string FromTableName;
  std::unique_ptr<TZestSelectStatement> FromSelect;
  std::unique_ptr<TZestKeyValueItems> ExtProps;
  std::string ResultTableName;
  std::unique_ptr<TZestGetTableFields> Fields;
  std::unique_ptr<TZestOrderBys> OrderBys;
  std::unique_ptr<TZestExprStatement> Where;
  std::unique_ptr<TZestStrings> FilterByMaster;
  std::unique_ptr<TZestStrings> FilterMaster;
  std::string DisplayName;
  std::string AliasName;
  bool CommandEnable = true;
  bool ApplyUpdateEnable = true;
  bool Intersection = false;
  bool IsPropTable = false;

private:
  // Defaults to 1 and is private, so code outside the class goes through SetPrimaryKeyMinVal and
  // GetPrimaryKeyMinVal.
  int32_t FPrimaryKeyMinVal = 1;
};
