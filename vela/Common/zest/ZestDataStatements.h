// The statements that read and change table data: INCLUDE, SELECT with its
// UNION blocks and joins, INSERT, UPDATE and DELETE, with the pieces they are
// made of (ORDER BY items, field lists, assignments of an UPDATE).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ZestParser.h"
#include "ZestStatements.h"

// A statement text's tokens, read once so that the parsers can look ahead
// and back; Start and End are 1-based and End is the last character.
struct TZestRawToken {
  // The token as written; for a group token it still includes its brackets, which GroupInnerText
  // strips off.
  std::string Text;
  // Keyword tests compare this field with upper-case words such as "PRIMARY" or "AS", so the case
  // the source is written in does not matter to them.
  std::string Upper;
  // Added to the position of the text's first character minus one, it gives the token's position
  // in the whole statement: Start 1 maps to that first character.
  int32_t Start = 0;
  // The text after a token begins at End + 1; slicing from there hands the rest of a statement to
  // a child parser.
  int32_t End = 0;
  // With a group option in the options, a parenthesised group comes back as one token of kind
  // ttParenGroup, which parsers test before reading its inside.
  TTextTokenKind Kind = ttNone;
};
// The options decide what is folded into one token: with tpoParenGroup or tpoBracketGroup a group
// stays whole, so a comma inside it never equals a top-level "," token.
std::vector<TZestRawToken> ReadZestTokens(const std::string& Text, TTextParserOptions Options);

// ---------------------------------------------------------------------------
// INCLUDE

class TZestIncludeStatement : public TZestStatement {
  ZEST_STATEMENT(TZestIncludeStatement, 1)
  TZestIncludeStatement();
  ~TZestIncludeStatement() override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  // Function lookups pass through INCLUDE into the named file; the two scope classes below keep
  // repeated lookups from reading or searching one file more than once.
  void FindFunction(const std::string& Dir, const std::string& Name, Ref<IKexFunction>& Func,
                    TZestObject* Caller) override;
  void CollectFiles(TZestFileLoader* Context, const std::string& Dir, const std::string& FileName) override;
  std::string IncludedFileName() const override { return FileName; }

  // The file named after INCLUDE, also returned by IncludedFileName.
  std::string FileName;
};

// While the outermost scope of this kind is open (a check), every file that
// function lookups reach through INCLUDE is read and parsed once.
class TZestIncludeCacheScope {
public:
  TZestIncludeCacheScope();
  ~TZestIncludeCacheScope();
  // Copying is deleted, so each scope belongs to exactly one object and ends when that object is
  // destroyed.
  TZestIncludeCacheScope(const TZestIncludeCacheScope&) = delete;
  TZestIncludeCacheScope& operator=(const TZestIncludeCacheScope&) = delete;

private:
  bool FOwner = false;
};

// While the outermost scope of this kind is open (one function lookup), an
// included file is searched once however many paths lead to it; a file met
// again, its own includes too, adds nothing.
class TZestIncludeLookupScope {
public:
  TZestIncludeLookupScope();
  ~TZestIncludeLookupScope();
  // Copying is deleted for the same reason as in the cache scope: one object, one scope.
  TZestIncludeLookupScope(const TZestIncludeLookupScope&) = delete;
  TZestIncludeLookupScope& operator=(const TZestIncludeLookupScope&) = delete;

private:
  bool FOwner = false;
};

// ---------------------------------------------------------------------------
// Statements on one table

class TZestTableStatement : public TZestStatement {
public:
  // Clears only the table name; statements that add members, such as CREATE TABLE and CREATE
  // INDEX, call this and then clear their own.
  void Reset() override { TableName.clear(); }
  void Assign(const TZestObject& Source) override;
  void CollectVariables(std::vector<std::string>& Strings) override;
  void CollectFunctions(TStrKeyHash& Names) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  // Subclass parsers such as those of CREATE TABLE and CREATE INDEX store the name here and record
  // its position under the key "TableName" for error reports.
  std::string TableName;
};

// ---------------------------------------------------------------------------
// ORDER BY

class TZestOrderBy : public TZestObject {
  ZEST_CLASS(TZestOrderBy)
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void GetParts(std::vector<TZestObject*>& Parts) override { Parts.push_back(Expr.get()); }
  // Expr must exist, so Initialize has to run first; the direction flag has nothing to check.
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override {
    Expr->Check(Dir, Context, MapInfos);
  }

  std::unique_ptr<TZestExprStatement> Expr;
  bool Descending = false;
};

class TZestOrderBys : public TZestObjectList {
  ZEST_CLASS(TZestOrderBys)
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
};

// ---------------------------------------------------------------------------
// Fields

class TZestField : public TZestObject {
public:
  void Initialize(TZestMapInfos* MapInfos) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  // Only the expression is a part; FieldName and PathName are plain strings and are not walked as
  // objects.
  void GetParts(std::vector<TZestObject*>& Parts) override { Parts.push_back(Expr.get()); }
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  // Stores the name without surrounding blanks, so " Total " and "Total" give the same field.
  virtual void SetFieldName(const std::string& Name) { FieldName = Trim(Name); }
  // Each field kind decides what a valid name is: SELECT fields and UPDATE assignments override
  // this separately.
  virtual void CheckFieldName(const std::string& Name, int32_t Position) = 0;

  std::string FieldName;
  std::unique_ptr<TZestExprStatement> Expr;
  std::string PathName;
};

class TZestFields : public TZestObjectList {
public:
  // The cast assumes every item of the list is a TZestField, so only field objects may be put into
  // these lists.
  TZestField* Fields(int32_t Index) const { return static_cast<TZestField*>(Items(Index)); }
};

class TZestSelectField : public TZestField {
  ZEST_CLASS(TZestSelectField)
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void CheckFieldName(const std::string& Name, int32_t Position) override;
  // Whether the field is written as "expression AS name".
  bool WritesAlias() const;
};

class TZestSelectFields : public TZestFields {
  ZEST_CLASS(TZestSelectFields)
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
};

class TZestUpdateField : public TZestField {
  ZEST_CLASS(TZestUpdateField)
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void CheckFieldName(const std::string& Name, int32_t Position) override;
};

class TZestUpdateFields : public TZestFields {
  ZEST_CLASS(TZestUpdateFields)
  bool MultiLine() const override { return true; }
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
};

// ---------------------------------------------------------------------------
// SELECT

class TZestSelectBlock;

class TZestSelectStatement : public TZestStatement {
  ZEST_STATEMENT(TZestSelectStatement, 6)
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  // Emptying the block list is the whole reset, as the blocks carry all of the statement's
  // content.
  void Reset() override { Blocks->Clear(); }
  void Assign(const TZestObject& Source) override;
  // The block list is the only part, so walkers reach each block through it.
  void GetParts(std::vector<TZestObject*>& Parts) override { Parts.push_back(Blocks.get()); }
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;
  std::unique_ptr<TZestTokens> Tokenize(const std::string& Text, int32_t Position) override;

  // The statement takes ownership of the block, which the unique_ptr parameter moves in.
  void AddBlock(std::unique_ptr<TZestSelectBlock> Block);
  int32_t BlockCount() const { return Blocks->Count(); }
  TZestSelectBlock* Block(int32_t Index) const;

  class TBlocks : public TZestObjectList {
    ZEST_CLASS(TBlocks)
  };
  std::unique_ptr<TBlocks> Blocks;
};

class TZestSelectJoin : public TZestObject {
  ZEST_CLASS(TZestSelectJoin)
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void GetParts(std::vector<TZestObject*>& Parts) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  // One parenthesised group is a sub-select (a "$" macro inside stays a
  // table name); anything else is a table name.
  void SetTableName(const std::string& Value, TZestMapInfos* MapInfos, int32_t Position);

  int32_t JoinType = 5;
  std::string TableName;
  std::unique_ptr<TZestSelectStatement> SubSelect;
  std::string AliasName;
  std::unique_ptr<TZestExprStatement> OnExpr;
};

class TZestSelectJoins : public TZestObjectList {
  ZEST_CLASS(TZestSelectJoins)
  char Separator() const override { return '\0'; }
  bool MultiLine() const override { return true; }
  // Like Fields, the cast assumes each item is a TZestSelectJoin.
  TZestSelectJoin* Joins(int32_t Index) const { return static_cast<TZestSelectJoin*>(Items(Index)); }
};

class TZestSelectBlock : public TZestObject {
  ZEST_CLASS(TZestSelectBlock)
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void GetParts(std::vector<TZestObject*>& Parts) override;
  void CollectVariables(std::vector<std::string>& Strings) override;
  void RenameIdentifiers(TStrKeyHash& Map, TStrKeyHash& Map2) override;
  void ReplaceVariables(const TStrKeyStrHash& Values) override;
  bool HasMacros() override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  bool UnionAll = false;
  bool Distinct = false;
  std::string TableName;
  std::string Alias;
  std::string Top;
  std::string Into;
  std::unique_ptr<TZestSelectFields> Fields;
  std::unique_ptr<TZestAssignVarStatements> Assignments;
  std::unique_ptr<TZestSelectStatement> SubQuery;
  std::unique_ptr<TZestSelectJoins> Joins;
  std::unique_ptr<TZestExprStatements> GroupBy;
  std::unique_ptr<TZestOrderBys> OrderBys;
  std::unique_ptr<TZestExprStatement> Having;
  std::unique_ptr<TZestExprStatement> Where;

};

// ---------------------------------------------------------------------------
// INSERT, UPDATE, DELETE

class TZestInsertStatement : public TZestTableStatement {
  ZEST_STATEMENT(TZestInsertStatement, 7)
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void GetParts(std::vector<TZestObject*>& Parts) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;
  std::unique_ptr<TZestTokens> Tokenize(const std::string& Text, int32_t Position) override;

  std::unique_ptr<TZestStrings> FieldNames;
  std::unique_ptr<TZestExprStatements> Values;
  std::unique_ptr<TZestSelectStatement> Select;
};

class TZestUpdateStatement : public TZestTableStatement {
  ZEST_STATEMENT(TZestUpdateStatement, 9)
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void GetParts(std::vector<TZestObject*>& Parts) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;
  std::unique_ptr<TZestTokens> Tokenize(const std::string& Text, int32_t Position) override;

  std::unique_ptr<TZestUpdateFields> Fields;
  std::unique_ptr<TZestExprStatement> Where;
};

class TZestDeleteStatement : public TZestTableStatement {
  ZEST_STATEMENT(TZestDeleteStatement, 8)
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  // The WHERE expression is the only part of a DELETE that is walked; TableName is a plain string.
  void GetParts(std::vector<TZestObject*>& Parts) override { Parts.push_back(Where.get()); }
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;
  std::unique_ptr<TZestTokens> Tokenize(const std::string& Text, int32_t Position) override;

  std::unique_ptr<TZestExprStatement> Where;
};
