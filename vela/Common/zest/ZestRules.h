// Data rules on a table (insert, delete, modify and constraint rules), the
// changes of single fields of an existing table, sub-model blocks, and the
// renaming of tables and fields.
#pragma once

#include <memory>
#include <string>

#include "ZestDataStatements.h"
#include "ZestDefinitions.h"
#include "ZestStatements.h"

// ---------------------------------------------------------------------------
// Rules

class TZestCreateRuleStatement : public TZestStatement {
public:
  TZestCreateRuleStatement();
  ~TZestCreateRuleStatement() override;
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void RenameIdentifiers(TStrKeyHash& Map, TStrKeyHash& Map2) override;
  void ReplaceVariables(const TStrKeyStrHash& Values) override;
  bool HasMacros() override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;
  std::unique_ptr<TZestTokens> Tokenize(const std::string& Text, int32_t Position) override;

  // The word between CREATE and RULE, which Tokenize requires and ToText writes.
  virtual const char* Keyword() const = 0;
  // When true, Tokenize looks for FIELDS and Parse reads that clause into Fields; the modify and
  // constraint rules return true.
  virtual bool HasFields() const { return false; }

  // Only an expression or a SELECT; "约束条件只能是条件表达式或Select语句"
  // at position 1 otherwise. The rule takes the statement over.
  void SetCondition(std::unique_ptr<TZestStatement> Value);
  // Non-owning; null before a condition is set and after Reset.
  TZestStatement* GetCondition() const { return FCondition.get(); }

  // Trimmed text between RULE and the next clause word; may be empty.
  std::string RuleName;
  // Set for an ON clause without parentheses; ToText and Check use it in preference to OnSelect.
  std::string OnTableName;
  // The parenthesized ON query; it counts as present only when it has blocks.
  std::unique_ptr<TZestSelectStatement> OnSelect;
  // Whether the condition was written as EXISTS(...) or NOT EXISTS(...):
  // only then is it written back so, and Exists tells which.
  bool ExistsForm = false;
  bool Exists = false;
  // Names from the FIELDS clause, written back whenever the list is not empty.
  std::unique_ptr<TZestStrings> Fields;
  // MESSAGE clause text, trimmed but otherwise as written; Parse requires it.
  std::string Message;

private:
  // Owned; set through SetCondition, which makes the rule its parent, and dropped by Reset.
  std::unique_ptr<TZestStatement> FCondition;
};

// The four concrete rules differ only in Keyword and in whether HasFields returns true.
class TZestCreateInsertRuleStatement : public TZestCreateRuleStatement {
  ZEST_STATEMENT(TZestCreateInsertRuleStatement, 37)
  const char* Keyword() const override { return "INSERT"; }
};

class TZestCreateDeleteRuleStatement : public TZestCreateRuleStatement {
  ZEST_STATEMENT(TZestCreateDeleteRuleStatement, 38)
  const char* Keyword() const override { return "DELETE"; }
};

class TZestCreateModifyRuleStatement : public TZestCreateRuleStatement {
  ZEST_STATEMENT(TZestCreateModifyRuleStatement, 39)
  const char* Keyword() const override { return "MODIFY"; }
  bool HasFields() const override { return true; }
};

class TZestCreateConstraintRuleStatement : public TZestCreateRuleStatement {
  ZEST_STATEMENT(TZestCreateConstraintRuleStatement, 40)
  const char* Keyword() const override { return "CONSTRAINT"; }
  bool HasFields() const override { return true; }
};

// ---------------------------------------------------------------------------
// Field changes

// The frame of CREATE, DROP and ALTER FIELD: the field part, then ON table
// as the last clause.
class TZestFieldChangeStatement : public TZestTableStatement {
public:
  // Reads the head, FIELD and the trailing ON clause, and passes the text between FIELD and ON to
  // ParseFieldPart.
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;

protected:
  // Word that Parse requires as the first token, before FIELD.
  virtual const char* Head() const = 0;
  // Receives the untrimmed text between FIELD and ON and the absolute position of its first
  // character.
  virtual void ParseFieldPart(const std::string& Part, TZestMapInfos* MapInfos, int32_t Position) = 0;
};

// CREATE FIELD definitions ON table.
class TZestCreateFieldStatement : public TZestFieldChangeStatement {
  ZEST_STATEMENT(TZestCreateFieldStatement, 32)
  void Initialize(TZestMapInfos* MapInfos) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void RenameIdentifiers(TStrKeyHash& Map, TStrKeyHash& Map2) override { FieldDefs->RenameIdentifiers(Map, Map2); }
  void ReplaceVariables(const TStrKeyStrHash& Values) override { FieldDefs->ReplaceVariables(Values); }
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  // Definitions of the fields to add, written back after CREATE FIELD.
  std::unique_ptr<TZestFieldDefs> FieldDefs;

protected:
  const char* Head() const override { return "CREATE"; }
  void ParseFieldPart(const std::string& Part, TZestMapInfos* MapInfos, int32_t Position) override;
};

// DROP FIELD names ON table.
class TZestDropFieldStatement : public TZestFieldChangeStatement {
  ZEST_STATEMENT(TZestDropFieldStatement, 43)
  void Initialize(TZestMapInfos* MapInfos) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  // Names of the fields to drop; Check rejects an empty list.
  std::unique_ptr<TZestStrings> Names;

protected:
  const char* Head() const override { return "DROP"; }
  void ParseFieldPart(const std::string& Part, TZestMapInfos* MapInfos, int32_t Position) override;
};

// ALTER FIELD [old AS] definition ON table.
class TZestAlterFieldStatement : public TZestFieldChangeStatement {
  ZEST_STATEMENT(TZestAlterFieldStatement, 48)
  void Initialize(TZestMapInfos* MapInfos) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void RenameIdentifiers(TStrKeyHash& Map, TStrKeyHash& Map2) override { FieldDef->RenameIdentifiers(Map, Map2); }
  void ReplaceVariables(const TStrKeyStrHash& Values) override { FieldDef->ReplaceVariables(Values); }
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  // Field name before AS in "old AS definition"; empty when the part has no AS.
  std::string OldName;
  std::unique_ptr<TZestFieldDef> FieldDef;

protected:
  const char* Head() const override { return "ALTER"; }
  void ParseFieldPart(const std::string& Part, TZestMapInfos* MapInfos, int32_t Position) override;
};

// ---------------------------------------------------------------------------
// Sub-models

class TZestDeclareSubModelStatement : public TZestStatement {
  ZEST_STATEMENT(TZestDeclareSubModelStatement, 24)
  bool KeepsComments() const override { return true; }
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  // Only Body is listed as a part; Params are not.
  void GetParts(std::vector<TZestObject*>& Parts) override { Parts.push_back(Body.get()); }
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override {
    Body->Check(Dir, Context, MapInfos);
  }
  // INCLUDE expansion and file collection work on the body alone.
  void ExpandIncludes(TZestFileLoader* Context, const std::string& Dir) override { Body->ExpandIncludes(Context, Dir); }
  void CollectFiles(TZestFileLoader* Context, const std::string& Dir, const std::string& FileName) override {
    Body->CollectFiles(Context, Dir, FileName);
  }

  // Third token of the statement; empty when missing.
  std::string SubModelName;
  // Names from the optional parentheses after the name.
  std::unique_ptr<TZestStrings> Params;
  // Statements between BEGIN and END.
  std::unique_ptr<TZestStatements> Body;
};

// ---------------------------------------------------------------------------
// Renames

class TZestRenameTableStatement : public TZestStatement {
  ZEST_STATEMENT(TZestRenameTableStatement, 57)
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  // The tokens after TABLE and TO, trimmed; empty when missing.
  std::string OldName;
  std::string NewName;
};

class TZestRenameFieldStatement : public TZestStatement {
  ZEST_STATEMENT(TZestRenameFieldStatement, 58)
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  // Token after ON; OldName and NewName are the tokens after FIELD and TO.
  std::string TableName;
  std::string OldName;
  std::string NewName;
};
