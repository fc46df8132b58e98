// Statement lists and the procedural statements: expressions, BREAK and
// CONTINUE, IF with its branches, constants, variable and parameter
// declarations, macros and assignments. A statement list also answers which
// declared functions an expression may call and lays its statements out
// when it writes itself back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ZestParser.h"

class TZestFuncParams;

class TZestStatements : public TZestObjectList {
  ZEST_CLASS(TZestStatements)
  char Separator() const override { return ';'; }
  bool MultiLine() const override { return true; }
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void FindFunction(const std::string& Dir, const std::string& Name, Ref<IKexFunction>& Func,
                    TZestObject* Caller) override;
  void ExpandIncludes(TZestFileLoader* Context, const std::string& Dir) override;
  void CollectFiles(TZestFileLoader* Context, const std::string& Dir, const std::string& FileName) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void AppendText(int32_t Indent, std::string& Text) override;

  TZestStatement* Statements(int32_t Index) const { return static_cast<TZestStatement*>(Items(Index)); }
};

// An expression kept as text; its check runs it through the language's
// expression engine.
class TZestExprStatement : public TZestStatement {
  ZEST_STATEMENT(TZestExprStatement, 0)
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override { FText.clear(); }
  void Assign(const TZestObject& Source) override;
  void CollectVariables(std::vector<std::string>& Strings) override;
  void CollectFunctions(TStrKeyHash& Names) override;
  void RenameIdentifiers(TStrKeyHash& Map, TStrKeyHash& Map2) override;
  void ReplaceVariables(const TStrKeyStrHash& Values) override;
  bool HasMacros() override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  const std::string& GetExprText() const { return FText; }
  void SetExprText(const std::string& Value) { FText = Trim(Value); }

private:
  std::string FText;
};

class TZestExprStatements : public TZestObjectList {
  ZEST_CLASS(TZestExprStatements)
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  TZestExprStatement* Exprs(int32_t Index) const { return static_cast<TZestExprStatement*>(Items(Index)); }
};

// A statement that is one keyword.
class TZestFixedStatement : public TZestStatement {
public:
  virtual std::string Keyword() const = 0;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
};

class TZestBreakStatement : public TZestFixedStatement {
  ZEST_STATEMENT(TZestBreakStatement, 13)
  std::string Keyword() const override { return "BREAK"; }
};

class TZestContinueStatement : public TZestFixedStatement {
  ZEST_STATEMENT(TZestContinueStatement, 14)
  std::string Keyword() const override { return "CONTINUE"; }
};

// One branch of an IF: the IF, an ELSE IF, or the ELSE (no condition).
class TZestIfThenBlock : public TZestObject {
  ZEST_CLASS(TZestIfThenBlock)
  void Initialize(TZestMapInfos* MapInfos) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void AppendText(int32_t Indent, std::string& Out) override;
  // The text with TrimFirst: without the blanks it begins with, as it
  // stands behind ELSE.
  void AppendBlock(int32_t Indent, bool TrimFirst, std::string& Out);
  // Whether the statements are written between BEGIN and END.
  bool Enclosed() const;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void GetParts(std::vector<TZestObject*>& Parts) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  std::unique_ptr<TZestExprStatement> Condition;
  std::unique_ptr<TZestStatements> Statements;
};

class TZestIfThenStatement : public TZestStatement {
  ZEST_STATEMENT(TZestIfThenStatement, 10)
  bool KeepsComments() const override { return true; }
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void AppendText(int32_t Indent, std::string& Out) override;
  void Reset() override { Blocks->Clear(); }
  void Assign(const TZestObject& Source) override;
  void GetParts(std::vector<TZestObject*>& Parts) override { Parts.push_back(Blocks.get()); }
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;
  void ExpandIncludes(TZestFileLoader* Context, const std::string& Dir) override;
  void CollectFiles(TZestFileLoader* Context, const std::string& Dir, const std::string& FileName) override;
  std::unique_ptr<TZestTokens> Tokenize(const std::string& Text, int32_t Position) override;

  TZestIfThenBlock* Block(int32_t Index) const { return static_cast<TZestIfThenBlock*>(Blocks->Items(Index)); }

  // The branches in order; a plain list, it has no text of its own.
  class TBlocks : public TZestObjectList {
    ZEST_CLASS(TBlocks)
  };
  std::unique_ptr<TBlocks> Blocks;
};

class TZestDefineConstStatement : public TZestStatement {
  ZEST_STATEMENT(TZestDefineConstStatement, 16)
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void RenameIdentifiers(TStrKeyHash& Map, TStrKeyHash& Map2) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  // Raises "缺常量值" or "非法常量值[%s]" at position 1 for a value that is
  // no constant; sets ValueType from the literal's form.
  void SetValue(const std::string& Value);
  const std::string& GetValue() const { return FValue; }
  int32_t GetValueType() const { return FValueType; }

  std::string ConstCode;

private:
  std::string FValue;
  int32_t FValueType = zdtString;
};

class TZestFieldDefs;

class TZestDeclareVarStatement : public TZestStatement {
  ZEST_STATEMENT(TZestDeclareVarStatement, 17)
  TZestDeclareVarStatement();
  ~TZestDeclareVarStatement() override;
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void CollectVariables(std::vector<std::string>& Strings) override;
  void GetParts(std::vector<TZestObject*>& Parts) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  // Reads and checks the leading keywords.
  virtual void ReadHead(TLumenTextParser& Parser, const std::string& Text, int32_t Position);
  virtual std::string HeadText() const { return "DECLARE"; }

  // Another type clears the extension and the defaults, and the field
  // definitions unless it is Table.
  void SetDataType(int32_t Value);
  int32_t GetDataType() const { return FDataType; }
  int32_t Extension = 0;

  std::unique_ptr<TZestStrings> Names;
  std::unique_ptr<TZestFieldDefs> FieldDefs;  // the fields of a Table variable
  std::unique_ptr<TZestExprStatements> Defaults;

private:
  int32_t FDataType = zdtInteger;
};

class TZestDeclareParameterStatement : public TZestDeclareVarStatement {
  ZEST_CLASS(TZestDeclareParameterStatement)
  static constexpr TZestStatementKind ClassKind = 18;
  TZestStatementKind Kind() const override { return 18; }
  void ReadHead(TLumenTextParser& Parser, const std::string& Text, int32_t Position) override;
  std::string HeadText() const override { return "DECLARE PARAMETER"; }
};

class TZestDeclareMacroStatement : public TZestStatement {
  ZEST_STATEMENT(TZestDeclareMacroStatement, 23)
  TZestDeclareMacroStatement();
  ~TZestDeclareMacroStatement() override;
  bool KeepsComments() const override { return true; }
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  bool IsVariable(const std::string& Name, bool& Found) override;
  TZestObject* FindVariable(const std::string& Name, bool& Found) override;
  bool HasMacros() override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;
  void ExpandIncludes(TZestFileLoader* Context, const std::string& Dir) override;
  void CollectFiles(TZestFileLoader* Context, const std::string& Dir, const std::string& FileName) override;

  // On: the statements go; off: an empty list comes. Both clear the body text.
  void SetIsText(bool Value);
  bool GetIsText() const { return FIsText; }

  std::string MacroCode;
  std::string BodyText;
  std::unique_ptr<TZestFuncParams> Params;
  std::unique_ptr<TZestStatements> Statements;  // nil for a text macro

private:
  bool FIsText = false;
};

class TZestAssignVarStatement : public TZestStatement {
  ZEST_STATEMENT(TZestAssignVarStatement, 5)
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void CollectVariables(std::vector<std::string>& Strings) override;
  void GetParts(std::vector<TZestObject*>& Parts) override { Parts.push_back(Expr.get()); }
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  std::string VarName;
  std::unique_ptr<TZestExprStatement> Expr;
};

class TZestAssignVarStatements : public TZestObjectList {
  ZEST_CLASS(TZestAssignVarStatements)
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
};

// Whether a statement is laid out with blank lines around it.
bool IsBlockStatement(const TZestStatement* Statement);
