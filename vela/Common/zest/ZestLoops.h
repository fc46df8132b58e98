// Loops, cursors and EXIT: WHILE and FOR with their bodies, the cursor
// statements (DECLARE CURSOR, OPEN, CLOSE, DEALLOCATE, FETCH) and EXIT,
// which may only stand inside a function or procedure body.
#pragma once

#include <memory>
#include <string>

#include "ZestDataStatements.h"
#include "ZestStatements.h"

// The part a loop shares: its body, from a BEGIN...END block or from the
// rest of the text.
class TZestLoopStatement : public TZestStatement {
public:
  bool KeepsComments() const override { return true; }
  void Initialize(TZestMapInfos* MapInfos) override;
  void Assign(const TZestObject& Source) override;
  // Both forward to Body alone; the condition and range expressions are not visited.
  void ExpandIncludes(TZestFileLoader* Context, const std::string& Dir) override { Body->ExpandIncludes(Context, Dir); }
  void CollectFiles(TZestFileLoader* Context, const std::string& Dir, const std::string& FileName) override {
    Body->CollectFiles(Context, Dir, FileName);
  }

  // Created empty by Initialize and filled by ParseBody; Reset in the subclasses clears it.
  std::unique_ptr<TZestStatements> Body;

protected:
  // Tokens is the text read with groups and blocks as single tokens; Index
  // the token behind DO.
  void ParseBody(const std::string& Text, const std::vector<TZestRawToken>& Tokens, size_t Index,
                 TZestMapInfos* MapInfos, int32_t Position);
  // BEGIN, the body and END on lines of their own, put behind Out.
  void AppendBody(int32_t Indent, std::string& Out);
};

// WHILE condition DO body, where the condition is the text up to the first standalone DO.
class TZestWhileStatement : public TZestLoopStatement {
  ZEST_STATEMENT(TZestWhileStatement, 11)
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  // AppendText appends, so ToText clears Text first and the statement becomes its only content.
  void ToText(int32_t Indent, std::string& Text) override {
    Text.clear();
    AppendText(Indent, Text);
  }
  void AppendText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void GetParts(std::vector<TZestObject*>& Parts) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;
  std::unique_ptr<TZestTokens> Tokenize(const std::string& Text, int32_t Position) override;

  // Parsed from the text between WHILE and DO; Parse raises when that text is blank.
  std::unique_ptr<TZestExprStatement> Condition;
};

// FOR var := start TO or DOWNTO end DO body; the bounds are expressions, and the variable is a
// name checked by CheckVarName.
class TZestForStatement : public TZestLoopStatement {
  ZEST_STATEMENT(TZestForStatement, 12)
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override {
    Text.clear();
    AppendText(Indent, Text);
  }
  void AppendText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void CollectVariables(std::vector<std::string>& Strings) override;
  void GetParts(std::vector<TZestObject*>& Parts) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;
  std::unique_ptr<TZestTokens> Tokenize(const std::string& Text, int32_t Position) override;

  // The loop variable's name, trimmed from the token after FOR and also reported by
  // CollectVariables.
  std::string VarCode;
  std::unique_ptr<TZestExprStatement> StartExpr;
  std::unique_ptr<TZestExprStatement> EndExpr;
  // True when the range was written with DOWNTO; AppendText writes DOWNTO or TO from it.
  bool Descending = false;
};

// Common base for statements written as Head followed by a cursor name; subclasses supply Head,
// and OPEN, CLOSE and DEALLOCATE also supply a message for trailing tokens.
class TZestCursorStatement : public TZestStatement {
public:
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  // Clears only the name; subclasses with children reset those themselves.
  void Reset() override { CursorName.clear(); }
  void Assign(const TZestObject& Source) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  std::string CursorName;

protected:
  // One or more space-separated keywords, which ReadCursorHead matches token by token and the base
  // ToText writes before the name.
  virtual const char* Head() const = 0;
  // "Open语句的游标名后缺分号" and its kin.
  virtual const char* Trailing() const { return nullptr; }
};

// DECLARE CURSOR name FOR select, with the select as its only part.
class TZestDeclareCursorStatement : public TZestCursorStatement {
  ZEST_STATEMENT(TZestDeclareCursorStatement, 19)
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void GetParts(std::vector<TZestObject*>& Parts) override { Parts.push_back(Select.get()); }
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  std::unique_ptr<TZestSelectStatement> Select;

protected:
  const char* Head() const override { return "DECLARE CURSOR"; }
};

// OPEN, CLOSE and DEALLOCATE need nothing beyond the base parse: a head, a name and no further
// tokens.
class TZestOpenCursorStatement : public TZestCursorStatement {
  ZEST_STATEMENT(TZestOpenCursorStatement, 25)
protected:
  const char* Head() const override { return "OPEN"; }
  const char* Trailing() const override { return "Open语句的游标名后缺分号"; }
};

class TZestCloseCursorStatement : public TZestCursorStatement {
  ZEST_STATEMENT(TZestCloseCursorStatement, 26)
protected:
  const char* Head() const override { return "CLOSE"; }
  const char* Trailing() const override { return "Close语句的游标名后缺分号"; }
};

class TZestDeallocateCursorStatement : public TZestCursorStatement {
  ZEST_STATEMENT(TZestDeallocateCursorStatement, 27)
protected:
  const char* Head() const override { return "DEALLOCATE"; }
  const char* Trailing() const override { return "Deallocate语句的游标名后缺分号"; }
};

// FETCH FROM name INTO variables, parsed by its own token indexes rather than through Head.
class TZestFetchCursorStatement : public TZestCursorStatement {
  ZEST_STATEMENT(TZestFetchCursorStatement, 28)
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  // The names after INTO; Check requires at least one.
  std::unique_ptr<TZestStrings> Variables;

protected:
  const char* Head() const override { return "FETCH"; }
};

// Fixed to the EXIT keyword; Check accepts it only inside a function or procedure definition.
class TZestExitStatement : public TZestFixedStatement {
  ZEST_STATEMENT(TZestExitStatement, 15)
  std::string Keyword() const override { return "EXIT"; }
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;
};
