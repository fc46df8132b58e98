// Routines, transactions and control: function and procedure parameters,
// declarations, creation, calls and drops, EXECUTE SQL, USE, the transaction
// marks, TRY/EXCEPT, RAISE, comments and USES; the bridge from a declared
// function to a function the expression engine can check calls against; the
// loader that reads the script files a script uses, each once, and records
// who uses whom; and the check context with the functions it declares.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "ZestStatements.h"

// A CREATE body: one Begin...End block and nothing behind it.
void ParseRoutineBody(TLumenTextParser& Parser, const std::string& Text, int32_t Position, TZestMapInfos* MapInfos,
                      TZestStatements& Body, const char* Missing);

class TZestFuncParam : public TZestObject {
  ZEST_CLASS(TZestFuncParam)
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override { TextWith(Name, Indent, Text); }
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void GetParts(std::vector<TZestObject*>& Parts) override { Parts.push_back(DefaultExpr.get()); }
  // The collect of variables has always passed a default over; its
  // functions are collected.
  void CollectVariables(std::vector<std::string>&) override {}
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  // The parameter's text with another name text (a group of names).
  void TextWith(const std::string& NamesText, int32_t Indent, std::string& Text) const;
  // Text, Blob and Table raise; another type clears the extension.
  void SetDataType(int32_t Value);
  int32_t GetDataType() const { return FDataType; }

  std::string Name;
  bool IsOut = false;
  int32_t DataTypeExt = 0;
  std::unique_ptr<TZestExprStatement> DefaultExpr;

private:
  int32_t FDataType = zdtInteger;
};

class TZestFuncParams : public TZestObjectList {
  ZEST_CLASS(TZestFuncParams)
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  TZestFuncParam* Params(int32_t Index) const { return static_cast<TZestFuncParam*>(Items(Index)); }
  TZestFuncParam* Find(const std::string& Name) const;
};

// DECLARE FUNCTION; CREATE FUNCTION adds the body.
class TZestFieldDefs;

class TZestDeclareFunctionStatement : public TZestStatement {
  ZEST_STATEMENT(TZestDeclareFunctionStatement, 20)
  TZestDeclareFunctionStatement();
  ~TZestDeclareFunctionStatement() override;
  bool KeepsComments() const override { return true; }
  virtual std::string Keyword() const { return "DECLARE"; }
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void RenameIdentifiers(TStrKeyHash& Map, TStrKeyHash& Map2) override;
  bool HasMacros() override { return Params->HasMacros(); }
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  void SetResultType(int32_t Value);
  int32_t GetResultType() const { return FResultType; }

  std::string FuncName;
  int32_t ResultTypeExt = 0;
  std::unique_ptr<TZestFuncParams> Params;
  std::unique_ptr<TZestFieldDefs> ResultFields;  // the fields of a Table result

protected:
  // What may follow the result type: nothing for a declaration.
  virtual void ParseTail(TLumenTextParser& Parser, const std::string& Text, int32_t Position,
                         TZestMapInfos* MapInfos);

private:
  int32_t FResultType = zdtInteger;
};

class TZestDeclareProcedureStatement : public TZestStatement {
  ZEST_STATEMENT(TZestDeclareProcedureStatement, 21)
  bool KeepsComments() const override { return true; }
  virtual std::string Keyword() const { return "DECLARE"; }
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void RenameIdentifiers(TStrKeyHash& Map, TStrKeyHash& Map2) override { Params->RenameIdentifiers(Map, Map2); }
  bool HasMacros() override { return Params->HasMacros(); }
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  std::string ProcName;
  std::unique_ptr<TZestFuncParams> Params;

protected:
  virtual void ParseTail(TLumenTextParser& Parser, const std::string& Text, int32_t Position,
                         TZestMapInfos* MapInfos);
};

// CREATE FUNCTION and CREATE PROCEDURE: the declaration with a body, which
// every visitor also reaches; Missing is the message for a missing body.
template <class TDeclaration>
class TZestRoutineWithBody : public TDeclaration {
public:
  std::string Keyword() const override { return "CREATE"; }
  void Initialize(TZestMapInfos* MapInfos) override {
    TDeclaration::Initialize(MapInfos);
    Body = TZestObject::Create<TZestStatements>(this, {}, 0, MapInfos);
  }
  void ToText(int32_t Indent, std::string& Text) override {
    TDeclaration::ToText(Indent, Text);
    Text += SCRLF + Spaces(Indent) + "BEGIN" + SCRLF;
    Body->AppendText(Indent + 2, Text);
    Text += SCRLF + Spaces(Indent) + "END";
  }
  void Reset() override {
    TDeclaration::Reset();
    Body->Clear();
  }
  void Assign(const TZestObject& Source) override {
    TDeclaration::Assign(Source);
    Body->Assign(*static_cast<const TZestRoutineWithBody&>(Source).Body);
  }
  void RenameIdentifiers(TStrKeyHash& Map, TStrKeyHash& Map2) override {
    TDeclaration::RenameIdentifiers(Map, Map2);
    Body->RenameIdentifiers(Map, Map2);
  }
  void ReplaceVariables(const TStrKeyStrHash& Values) override { Body->ReplaceVariables(Values); }
  bool HasMacros() override { return Body->HasMacros(); }
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override {
    TDeclaration::Check(Dir, Context, MapInfos);
    Body->Check(Dir, Context, MapInfos);
  }
  void ExpandIncludes(TZestFileLoader* Context, const std::string& Dir) override { Body->ExpandIncludes(Context, Dir); }
  void CollectFiles(TZestFileLoader* Context, const std::string& Dir, const std::string& FileName) override {
    Body->CollectFiles(Context, Dir, FileName);
  }

  std::unique_ptr<TZestStatements> Body;

protected:
  virtual const char* MissingBody() const = 0;
  void ParseTail(TLumenTextParser& Parser, const std::string& Text, int32_t Position,
                 TZestMapInfos* MapInfos) override {
    ParseRoutineBody(Parser, Text, Position, MapInfos, *Body, MissingBody());
  }
};

class TZestCreateFunctionStatement : public TZestRoutineWithBody<TZestDeclareFunctionStatement> {
  ZEST_CLASS(TZestCreateFunctionStatement)
  static constexpr TZestStatementKind ClassKind = 35;
  TZestStatementKind Kind() const override { return 35; }

protected:
  const char* MissingBody() const override { return "缺函数执行体"; }
};

class TZestCreateProcedureStatement : public TZestRoutineWithBody<TZestDeclareProcedureStatement> {
  ZEST_CLASS(TZestCreateProcedureStatement)
  static constexpr TZestStatementKind ClassKind = 36;
  TZestStatementKind Kind() const override { return 36; }

protected:
  const char* MissingBody() const override { return "缺存储过程执行体"; }
};

// DROP FUNCTION and DROP PROCEDURE: two keywords and a list of names.
class TZestDropRoutineStatement : public TZestStatement {
public:
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override { Names->Clear(); }
  void Assign(const TZestObject& Source) override;

  std::unique_ptr<TZestStrings> Names;

protected:
  virtual const char* Head() const = 0;
};

class TZestDropFunctionStatement : public TZestDropRoutineStatement {
  ZEST_STATEMENT(TZestDropFunctionStatement, 46)
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

protected:
  const char* Head() const override { return "FUNCTION"; }
};

class TZestDropProcedureStatement : public TZestDropRoutineStatement {
  ZEST_STATEMENT(TZestDropProcedureStatement, 47)
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

protected:
  const char* Head() const override { return "PROCEDURE"; }
};

class TZestExecuteProcedureStatement : public TZestStatement {
  ZEST_STATEMENT(TZestExecuteProcedureStatement, 55)
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void GetParts(std::vector<TZestObject*>& Parts) override { Parts.push_back(Args.get()); }
  void CollectFunctions(TStrKeyHash& Names) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  std::string ProcName;
  std::unique_ptr<TZestExprStatements> Args;
};

class TZestExecuteSQLStatement : public TZestStatement {
  ZEST_STATEMENT(TZestExecuteSQLStatement, 54)
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override { Sql->Reset(); }
  void Assign(const TZestObject& Source) override;
  void GetParts(std::vector<TZestObject*>& Parts) override { Parts.push_back(Sql.get()); }
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  std::unique_ptr<TZestExprStatement> Sql;
};

class TZestUseStatement : public TZestStatement {
  ZEST_STATEMENT(TZestUseStatement, 29)
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override { Text = Spaces(Indent) + "USE " + DatabaseName; }
  void Reset() override { DatabaseName.clear(); }
  void Assign(const TZestObject& Source) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  std::string DatabaseName;
};

class TZestBeginTransStatement : public TZestFixedStatement {
  ZEST_STATEMENT(TZestBeginTransStatement, 49)
  std::string Keyword() const override { return "BEGINTRANS"; }
};

class TZestCommitStatement : public TZestFixedStatement {
  ZEST_STATEMENT(TZestCommitStatement, 50)
  std::string Keyword() const override { return "COMMIT"; }
};

class TZestRollbackStatement : public TZestFixedStatement {
  ZEST_STATEMENT(TZestRollbackStatement, 51)
  std::string Keyword() const override { return "ROLLBACK"; }
};

class TZestTryExceptStatement : public TZestStatement {
  ZEST_STATEMENT(TZestTryExceptStatement, 52)
  bool KeepsComments() const override { return true; }
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void AppendText(int32_t Indent, std::string& Out) override;
  void Reset() override;
  void Assign(const TZestObject& Source) override;
  void GetParts(std::vector<TZestObject*>& Parts) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;
  void ExpandIncludes(TZestFileLoader* Context, const std::string& Dir) override;
  void CollectFiles(TZestFileLoader* Context, const std::string& Dir, const std::string& FileName) override;

  std::unique_ptr<TZestStatements> TryBody;
  std::unique_ptr<TZestStatements> ExceptBody;
};

class TZestRaiseStatement : public TZestStatement {
  ZEST_STATEMENT(TZestRaiseStatement, 53)
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override { Text = Spaces(Indent) + "RAISE " + ExceptionVar; }
  void Reset() override { ExceptionVar.clear(); }
  void Assign(const TZestObject& Source) override;
  void CollectVariables(std::vector<std::string>& Strings) override { Strings.push_back(ExceptionVar); }
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  std::string ExceptionVar;
};

class TZestCommentStatement : public TZestStatement {
public:
  virtual std::string GetCommentText() const = 0;
  virtual void SetCommentText(const std::string& Value) = 0;
  void Assign(const TZestObject& Source) override;

  // Set by the driver: the comment follows code on its line, after so many blanks.
  bool Trailing = false;
  int32_t LeadingBlanks = 0;
};

class TZestLineCommentStatement : public TZestCommentStatement {
  ZEST_STATEMENT(TZestLineCommentStatement, 3)
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override { Text = Spaces(Indent) + "// " + this->Text; }
  void Reset() override { Text.clear(); }
  void Assign(const TZestObject& Source) override;
  std::string GetCommentText() const override { return Text; }
  void SetCommentText(const std::string& Value) override { Text = Value; }

  std::string Text;
};

class TZestRangeCommentStatement : public TZestCommentStatement {
  ZEST_STATEMENT(TZestRangeCommentStatement, 4)
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override { Lines->Clear(); }
  void Assign(const TZestObject& Source) override;
  std::string GetCommentText() const override;
  void SetCommentText(const std::string& Value) override;

  std::unique_ptr<TZestStrings> Lines;
};

class TZestUsesFiles : public TZestStrings {
  ZEST_CLASS(TZestUsesFiles)
  bool MultiLine() const override { return true; }
  void Assign(const TZestObject& Source) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;

  std::vector<std::string> SearchPaths;
};

class TZestUsesStatement : public TZestStatement {
  ZEST_STATEMENT(TZestUsesStatement, 2)
  void Initialize(TZestMapInfos* MapInfos) override;
  void Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) override;
  void ToText(int32_t Indent, std::string& Text) override;
  void Reset() override { Files->Clear(); }
  void Assign(const TZestObject& Source) override;
  void Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) override;
  void CollectFiles(TZestFileLoader* Context, const std::string& Dir, const std::string& FileName) override;

  std::unique_ptr<TZestUsesFiles> Files;
};

// ---------------------------------------------------------------------------
// Declared functions as engine functions

void CreateCustomFunction(TZestDeclareFunctionStatement* FuncStatement, Ref<IKexFunction>& Func);
// FunctionTable: function name (case-blind) to its TZestDeclareFunctionStatement.
void FindDeclaredFunction(const TStrKeyHash& FunctionTable, const std::string& Name, Ref<IKexFunction>& Func);

// What a check knows beyond the script itself: the functions that other
// script files declare.
class TZestCheckContext {
public:
  TZestCheckContext() : FFunctions(64, false) {}
  const TStrKeyHash& Functions() const { return FFunctions; }
  TStrKeyHash& Functions() { return FFunctions; }
  // Enters every function the list declares; the list must outlive the context's use.
  void AddFunctions(TZestStatements& Statements);

private:
  TStrKeyHash FFunctions;
};

// ---------------------------------------------------------------------------
// File loader

struct TZestFileNode {
  std::string FileName;
  std::vector<TZestFileNode*> Uses;  // edges, each target once
  std::unordered_set<const TZestFileNode*> UsesSet;  // the same targets, to keep them once
};

class TZestFileGraph {
public:
  TZestFileGraph() : FIndex(64, false) {}
  std::unique_ptr<TZestFileNode> CreateItem(const std::string& FileName);
  // "文件[%s]已加载" for a file that has a node already.
  void AddItem(std::unique_ptr<TZestFileNode> Node);
  TZestFileNode* Find(const std::string& FileName) const;
  const std::vector<std::unique_ptr<TZestFileNode>>& Nodes() const { return FNodes; }

private:
  std::vector<std::unique_ptr<TZestFileNode>> FNodes;
  TStrKeyHash FIndex;  // file name to node
};

class TZestFileLoader {
public:
  TZestFileLoader() : FIndex(64, false) {}

  // Reads, parses and registers the file unless it is loaded already, then
  // loads what it uses. Script files are code page 936 text. Every
  // operation here takes a file by any name that leads to it: relative to
  // the working folder or full, with either separator, with "." and "..".
  void LoadScriptFile(const std::string& FileName);
  void RegisterScriptFile(const std::string& FileName, std::unique_ptr<TZestStatements> Statements);
  void AddFileDependency(const std::string& FromFile, const std::string& ToFile);
  // False for an empty name; "文件[%s]不存在" at position 1 for a missing file.
  static bool CheckFileExists(const std::string& FileName);
  TZestStatements* GetLoadedStatements(const std::string& FileName) const;

  bool IsLoaded(const std::string& FileName) const;
  int32_t LoadedCount() const { return int32_t(FFiles.size()); }
  std::vector<std::string>& SearchPaths() { return FSearchPaths; }
  const TZestFileGraph& Graph() const { return FGraph; }

private:
  // A file the one being read names, and the file that depends on it (empty
  // when none) once it is loaded.
  struct TFileRef {
    std::string Path;
    std::string From;
  };
  // Reads, parses and registers a file that exists and is not loaded yet,
  // and lists the files it names; False when there is nothing to load.
  bool OpenScriptFile(const std::string& FileName, std::vector<TFileRef>& Refs);
  void AddDependencyNow(const std::string& FromFile, const std::string& ToFile);

  TStrKeyHash FIndex;  // full normalised file name to index in FFiles
  // While a file's names are collected: where they go instead of being
  // loaded at once, so that a long chain of files is walked without
  // recursion.
  std::vector<TFileRef>* FCollecting = nullptr;
  std::vector<std::unique_ptr<TZestStatements>> FFiles;
  TZestFileGraph FGraph;
  std::vector<std::string> FSearchPaths;
};

TZestStatements* GetLoadedStatements(TZestFileLoader* Loader, const std::string& FileName);
