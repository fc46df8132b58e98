/*
 * Parses, prints, checks and copies the data statements of the Zest script language: INCLUDE,
 * SELECT with its blocks, joins, fields and ORDER BY items, INSERT, UPDATE and DELETE. Each Parse
 * splits its text with ReadZestTokens and hands the pieces to child objects together with their
 * absolute positions. It also records positions in MapInfos, so that Check can report an error
 * where the word stands. ToText writes the tree back in a fixed layout, and Assign and Reset walk
 * the same child objects. INCLUDE also looks up functions in included files through a per-thread
 * cache that nested lookups share.
 */
#include "ZestDataStatements.h"

#include "PathUtils.h"
#include "TextCodec.h"
#include "VelaUtils.h"
#include "ZestRoutines.h"
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr const char* SIllegalStatement = "非法Zest语句[%s]";
constexpr TTextParserOptions tpoGroups = tpoParenGroup | tpoBracketGroup | tpoSkipComments;

// Turns a 1-based offset inside a text that starts at Position into a script position: offset 1 is
// Position itself, so Position 20 with offset 5 gives 24.
int32_t Abs(int32_t Position, int32_t Offset) { return Position + Offset - 1; }

// 1-based and inclusive at both ends, clamped to the string: Slice("abcdef", 0, 3) gives "abc",
// and a range whose To lies before From gives an empty string.
std::string Slice(const std::string& S, int32_t From, int32_t To) {
  if (From < 1) From = 1;
  if (To > int32_t(S.size())) To = int32_t(S.size());
  if (To < From) return {};
  return S.substr(size_t(From) - 1, size_t(To - From + 1));
}

using TRawToken = TZestRawToken;
std::vector<TRawToken> ReadTokens(const std::string& Text, TTextParserOptions Options) {
  return ReadZestTokens(Text, Options);
}

[[noreturn]] void RaiseIllegal(const std::string& Text, int32_t Position) {
  // The leading blanks are added so the error points at the statement's first visible character,
  // while the message quotes the trimmed text.
  RaiseZestErrorFmt(Position + LeadingBlankCount(Text), SIllegalStatement, Trim(Text).c_str());
}

// Where an error about a missing word is reported: at the token that stands
// there, or behind the text when nothing follows.
int32_t TokenPos(const std::vector<TRawToken>& T, size_t I, const std::string& Text, int32_t Position) {
  if (I < T.size()) return Abs(Position, T[I].Start);
  // For "INSERT INTO" with no table, index 2 lies past the end and the trimmed text is 11 long, so
  // the error stands at Abs(Position, 12), one place behind INTO.
  return Abs(Position, int32_t(TrimRight(Text).size()) + 1);
}

// The inside of a parenthesised group token and its absolute position.
std::string GroupInside(const TRawToken& T, int32_t Position, int32_t& InnerPos) {
  // Start + 1 is the character after the opening parenthesis.
  InnerPos = Abs(Position, T.Start + 1);
  return std::string(GroupInnerText(T.Text, ')'));
}

void AddOnce(TStrKeyHash& Names, const std::string& Name) {
  // Empty names and names already present are skipped.
  if (!Name.empty() && !Names.Find(Name)) Names.Add(Name, 0);
}

std::string Rename(const std::string& Text, TStrKeyHash& Map, TStrKeyHash& Map2) {
  // Map2 is applied first and Map to its result, so a word that Map2 renames can be renamed again
  // by Map.
  return TZestVarCodeAnalyzer::RenameWords(TZestVarCodeAnalyzer::RenameWords(Text, Map2), Map);
}

std::string ObjText(TZestObject& Obj, int32_t Indent) {
  std::string S;
  Obj.ToText(Indent, S);
  return S;
}

std::string ExprText(const std::unique_ptr<TZestExprStatement>& E) { return E->GetExprText(); }

// Replaces every line break followed by Blanks blanks by one blank.
std::string JoinBreaks(const std::string& S, int32_t Blanks) {
  // With Blanks 2, "a\r\n  b" becomes "a b"; a break followed by fewer blanks stays, and extra
  // blanks stay behind the single blank.
  const std::string Break = std::string(SCRLF) + Spaces(Blanks);
  std::string R;
  size_t I = 0;
  for (;;) {
    const size_t P = S.find(Break, I);
    if (P == std::string::npos) break;
    R.append(S, I, P - I);
    R += ' ';
    I = P + Break.size();
  }
  R.append(S, I, std::string::npos);
  return R;
}

bool StartsWithAssignment(const std::string& Text) {
  // Only the first three tokens are looked at: one beginning with '@', then ':', then '='.
  TLumenTextParser Parser(Text, tpoSkipComments);
  Parser.Advance();
  if (Parser.GetTokenKind() == ttEnd || Parser.TokenView().empty() || Parser.TokenView()[0] != '@') return false;
  Parser.Advance();
  if (Parser.GetTokenKind() == ttEnd || Parser.TokenView() != ":") return false;
  Parser.Advance();
  return Parser.GetTokenKind() != ttEnd && Parser.TokenView() == "=";
}

// "(" sub-select ")" is written with the sub-select on lines of its own.
std::string SubSelectText(TZestSelectStatement& Select, int32_t Indent) {
  return "(" + std::string(SCRLF) + ObjText(Select, Indent + 2) + ")";
}

// The included files of the open check, by resolved path; nil for a file
// that is no GBK text (it offers no function).
using TIncludeCache = std::unordered_map<std::string, std::unique_ptr<TZestStatements>>;
// The raw pointer is created and freed by the outermost TZestIncludeCacheScope on this thread;
// inner scopes reuse it.
thread_local TIncludeCache* GIncludeCache = nullptr;
// The files the open lookup has searched.
thread_local std::unordered_set<std::string>* GIncludeVisited = nullptr;

}  // namespace

std::vector<TZestRawToken> ReadZestTokens(const std::string& Text, TTextParserOptions Options) {
  std::vector<TZestRawToken> R;
  TLumenTextParser Parser(Text, Options);
  for (;;) {
    Parser.Advance();
    if (Parser.GetTokenKind() == ttEnd) break;
    TZestRawToken T;
    T.Text = std::string(Parser.TokenView());
    // Upper is an upper-case copy, so keywords compare without regard to case.
    T.Upper = UpperCase(T.Text);
    T.Start = Parser.GetTokenStart();
    T.End = Parser.GetTokenEnd();
    T.Kind = Parser.GetTokenKind();
    R.push_back(std::move(T));
  }
  return R;
}

// ===========================================================================
// INCLUDE

TZestIncludeStatement::TZestIncludeStatement() = default;
TZestIncludeStatement::~TZestIncludeStatement() = default;

void TZestIncludeStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  TLumenTextParser Parser(Text, tpoSkipComments);
  Parser.Advance();
  if (Parser.GetTokenKind() == ttEnd || !SameText(Parser.TokenView(), "INCLUDE")) RaiseIllegal(Text, Position);
  // Everything behind the keyword, with the statement end removed and trimmed, is the file name,
  // so the name may contain blanks.
  FileName = Trim(TrimStatementEnd(Slice(Text, Parser.GetTokenEnd() + 1, int32_t(Text.size()))));
  SetObjectPosition(this, MapInfos, "FileName", Abs(Position, Parser.GetTokenEnd() + 1));
}

void TZestIncludeStatement::ToText(int32_t Indent, std::string& Text) {
  Text = Spaces(Indent) + "INCLUDE " + FileName;
}

void TZestIncludeStatement::Reset() { FileName.clear(); }

void TZestIncludeStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  FileName = static_cast<const TZestIncludeStatement&>(Source).FileName;
}

TZestIncludeCacheScope::TZestIncludeCacheScope() {
  // A scope created while another is alive on this thread does nothing, so only the outermost one
  // frees the cache, and files parsed during nested lookups are reused.
  if (GIncludeCache) return;
  GIncludeCache = new TIncludeCache;
  FOwner = true;
}

TZestIncludeCacheScope::~TZestIncludeCacheScope() {
  if (!FOwner) return;
  delete GIncludeCache;
  GIncludeCache = nullptr;
}

TZestIncludeLookupScope::TZestIncludeLookupScope() {
  // All nested lookups likewise share one visited set, so a file reached twice, or through a cycle
  // of includes, is searched only once per outermost lookup.
  if (GIncludeVisited) return;
  GIncludeVisited = new std::unordered_set<std::string>;
  FOwner = true;
}

TZestIncludeLookupScope::~TZestIncludeLookupScope() {
  if (!FOwner) return;
  delete GIncludeVisited;
  GIncludeVisited = nullptr;
}

// The included files are searched depth first in the order they are named,
// as if each INCLUDE stood for its file's statements, with a stack of its
// own: a long chain of files needs no deeper recursion than a short one.
void TZestIncludeStatement::FindFunction(const std::string& Dir, const std::string& Name, Ref<IKexFunction>& Func,
                                         TZestObject*) {
  // Func stays nil when no included file declares the function.
  Func = nullptr;
  TZestIncludeCacheScope CacheScope;
  TZestIncludeLookupScope LookupScope;
  // One frame per open file: its statements, its directory for resolving the includes it names,
  // and the index of the next statement to look at.
  struct TFrame {
    TZestStatements* List;
    std::string Dir;
    int32_t Next;
  };
  std::vector<TFrame> Stack;
  auto Enter = [&](const std::string& FromDir, const std::string& File) {
    std::string Path;
    ResolveFilePath(FromDir, File, nullptr, Path);
    // Missing files and files already searched in this lookup are passed over without error.
    if (Path.empty() || !FileExists(Path) || !GIncludeVisited->insert(Path).second) return;
    // try_emplace inserts an empty entry only for a path not yet cached, so each file is read and
    // parsed at most once per outermost cache scope.
    auto [It, Added] = GIncludeCache->try_emplace(Path);
    if (Added) {
      TMemoryStream Stream;
      Stream.LoadFromFile(Path);
      std::string Text;
      try {
        Text = CP936ToUTF8(Stream.DataString());
      } catch (const ECodecError&) {
        // The entry stays nil, so later lookups skip the undecodable file without reading it
        // again.
        return;
      }
      try {
        It->second = TZestParser::Parse(Text, nullptr, 1);
      } catch (const EZestException& E) {
        // The file is dropped from the cache before the error is raised with its text and name, so
        // the next lookup parses it again.
        GIncludeCache->erase(It);
        RaiseZestErrorInFile(E, Text, File);
      } catch (...) {
        GIncludeCache->erase(It);
        throw;
      }
    }
    // Includes named inside this file resolve against this file's directory, not against Dir.
    if (It->second) Stack.push_back({It->second.get(), ExtractFilePath(Path), 0});
  };
  Enter(Dir, FileName);
  while (!Stack.empty()) {
    TFrame& Top = Stack.back();
    if (Top.Next >= Top.List->Count()) {
      Stack.pop_back();
      continue;
    }
    // Next is advanced before descending, so this frame resumes behind the statement once the
    // included file is done.
    TZestStatement* S = Top.List->Statements(Top.Next++);
    if (S->Kind() == ClassKind) {
      // Top refers into Stack, which Enter may grow and reallocate, so the directory is copied
      // first.
      const std::string From = Top.Dir;
      Enter(From, S->IncludedFileName());
    } else if (auto* F = dynamic_cast<TZestDeclareFunctionStatement*>(S); F && SameText(F->FuncName, Name)) {
      // The first declaration found in this depth-first order wins; names compare without case.
      CreateCustomFunction(F, Func);
      return;
    }
  }
}

void TZestIncludeStatement::CollectFiles(TZestFileLoader* Context, const std::string& Dir,
                                         const std::string& FileName_) {
  // Without a loader there is nothing to load or record.
  if (!Context) return;
  std::string Path;
  // Unlike FindFunction, this resolution also uses the loader's search paths; the member FileName
  // is what gets resolved, while FileName_ only names the including file for the dependency.
  ResolveFilePath(Dir, FileName, &Context->SearchPaths(), Path);
  Context->LoadScriptFile(Path);
  // A dependency is recorded only when the including file is known and the path was resolved.
  if (!FileName_.empty() && !Path.empty()) Context->AddFileDependency(FileName_, Path);
}

// ===========================================================================
// Table statements

void TZestTableStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  TableName = static_cast<const TZestTableStatement&>(Source).TableName;
}

void TZestTableStatement::CollectVariables(std::vector<std::string>& Strings) {
  // A table named by a variable, one starting with '@', counts as a variable.
  if (!TableName.empty() && TableName[0] == '@') Strings.push_back(TableName);
  TZestStatement::CollectVariables(Strings);
}

void TZestTableStatement::CollectFunctions(TStrKeyHash& Names) {
  // A table that is neither a variable nor a '$' macro but has an argument group, such as
  // "Rows(1)", names a function, and "Rows" is collected.
  if (!TableName.empty() && TableName[0] != '@' && TableName[0] != '$') {
    const size_t P = TableName.find('(');
    if (P != std::string::npos) AddOnce(Names, Trim(TableName.substr(0, P)));
  }
  TZestStatement::CollectFunctions(Names);
}

void TZestTableStatement::Check(const std::string&, TZestCheckContext*, TZestMapInfos* MapInfos) {
  // A statement that never named its table is reported where it stands.
  int32_t At = GetObjectPosition(this, MapInfos, "TableName");
  if (At == 0) At = GetObjectPosition(this, MapInfos);
  CheckTableName(TableName, At, true, false, false, true);
}

// ===========================================================================
// ORDER BY

void TZestOrderBy::Initialize(TZestMapInfos* MapInfos) {
  TZestObject::Initialize(MapInfos);
  Expr = Create<TZestExprStatement>(this, {}, 0, MapInfos);
}

void TZestOrderBy::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestObject::Parse(Text, MapInfos, Position);
  const std::vector<TRawToken> T = ReadTokens(Text, tpoGroups);
  // A trailing ASC or DESC is cut off and the rest is the expression: "A + B desc" gives
  // expression "A + B", descending; ASC sets Descending to false.
  if (!T.empty() && (T.back().Upper == "ASC" || T.back().Upper == "DESC")) {
    Descending = T.back().Upper == "DESC";
    Expr->Parse(Slice(Text, 1, T.back().Start - 1), MapInfos, Position);
  } else {
    Expr->Parse(Text, MapInfos, Position);
  }
}

void TZestOrderBy::ToText(int32_t Indent, std::string& Text) {
  // Only DESC is written; an ascending item is written without a word.
  Text = Spaces(Indent) + ExprText(Expr) + (Descending ? " Desc" : "");
}

void TZestOrderBy::Reset() {
  Expr->Reset();
  Descending = false;
}

void TZestOrderBy::Assign(const TZestObject& Source) {
  TZestObject::Assign(Source);
  const auto& S = static_cast<const TZestOrderBy&>(Source);
  Expr->Assign(*S.Expr);
  Descending = S.Descending;
}

void TZestOrderBys::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestObjectList::Parse(Text, MapInfos, Position);
  ParseItems(Text, MapInfos, &ZestClassOf<TZestOrderBy>, Position);
}

// ===========================================================================
// Fields

void TZestField::Initialize(TZestMapInfos* MapInfos) {
  TZestObject::Initialize(MapInfos);
  Expr = Create<TZestExprStatement>(this, {}, 0, MapInfos);
}

void TZestField::Reset() {
  FieldName.clear();
  PathName.clear();
  Expr->Reset();
}

void TZestField::Assign(const TZestObject& Source) {
  TZestObject::Assign(Source);
  const auto& S = static_cast<const TZestField&>(Source);
  FieldName = S.FieldName;
  PathName = S.PathName;
  Expr->Assign(*S.Expr);
}

void TZestField::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  CheckFieldName(FieldName, GetObjectPosition(this, MapInfos, "FieldName"));
  Expr->Check(Dir, Context, MapInfos);
}

void TZestSelectField::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestField::Parse(Text, MapInfos, Position);
  const std::vector<TRawToken> T = ReadTokens(Text, tpoGroups);
  size_t AsIndex = T.size();
  // Groups come as single tokens, so the first AS outside parentheses or brackets separates the
  // expression from the name.
  for (size_t I = 0; I < T.size(); ++I)
    if (T[I].Upper == "AS") {
      AsIndex = I;
      break;
    }
  std::string Name, Expression;
  int32_t NamePos = Position + LeadingBlankCount(Text);
  if (AsIndex < T.size()) {
    Expression = Slice(Text, 1, T[AsIndex].Start - 1);
    std::string P;
    // An expression that is a relation field path keeps that path, so ToText can leave out an
    // alias equal to it.
    if (ParseRelationFieldPath(Expression, P)) PathName = P;
    const std::string Rest = Slice(Text, T[AsIndex].End + 1, int32_t(Text.size()));
    Name = Trim(Rest);
    // NamePos points at the name's first non-blank character behind AS.
    NamePos = Abs(Position, T[AsIndex].End + 1 + LeadingBlankCount(Rest));
  } else {
    const std::string S = Trim(Text);
    std::string P;
    // Without AS, a relation field path is both the expression and the field's name.
    if (ParseRelationFieldPath(S, P)) {
      PathName = P;
      Name = P;
      Expression = Text;
    } else {
      Name = S;
    }
  }
  // Text that is neither a valid field name nor an all-fields form becomes an unnamed expression:
  // "A + B" without AS ends with expression "A + B" and an empty name.
  if (Trim(Expression).empty() && !NameError(Name, "字段名").empty() && !IsAllFieldsSpec(Name)) {
    Expression = Text;
    Name.clear();
  }
  SetObjectPosition(this, MapInfos, "FieldName", NamePos);
  CheckFieldName(Name, NamePos);
  SetFieldName(Name);
  Expr->Parse(Expression, MapInfos, Position);
}

bool TZestSelectField::WritesAlias() const {
  // A field with no expression or no name, or whose name equals its path, is written without AS.
  return !Expr->GetExprText().empty() && !FieldName.empty() && !SameText(PathName, FieldName);
}

void TZestSelectField::ToText(int32_t Indent, std::string& Text) {
  const std::string& E = Expr->GetExprText();
  // A field without an expression is written as its bare name, such as "*" or a plain field.
  if (E.empty())
    Text = Spaces(Indent) + FieldName;
  else if (WritesAlias())
    Text = Spaces(Indent) + E + " AS " + FieldName;
  else
    Text = Spaces(Indent) + E;
}

void TZestSelectField::CheckFieldName(const std::string& Name, int32_t Position) {
  if (Trim(Name).empty()) return;
  const std::vector<TRawToken> T = ReadTokens(Name, tpoGroups);
  // "*" is checked as an all-fields name. A first token ending in '.' followed by "*" is a table
  // prefix, and both parts are checked at their own positions. Anything else is a plain field
  // name.
  if (!T.empty() && T[0].Text == "*") {
    ::CheckFieldName(this, Name, Position, true);
  } else if (T.size() >= 2 && !T[0].Text.empty() && T[0].Text.back() == '.' && T[1].Text == "*") {
    CheckTableName(T[0].Text.substr(0, T[0].Text.size() - 1), Abs(Position, T[0].Start), true, false, false, false);
    ::CheckFieldName(this, Slice(Name, T[1].Start, int32_t(Name.size())), Abs(Position, T[1].Start), true);
  } else {
    ::CheckFieldName(this, Name, Position, false);
  }
}

void TZestSelectFields::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestObjectList::Parse(Text, MapInfos, Position);
  ParseItems(Text, MapInfos, &ZestClassOf<TZestSelectField>, Position);
}

void TZestSelectFields::ToText(int32_t Indent, std::string& Text) {
  std::string S = Spaces(Indent);
  int32_t Width = Indent;
  bool PrevAlias = false;
  for (int32_t I = 0; I < Count(); ++I) {
    auto* F = static_cast<TZestSelectField*>(Items(I));
    const std::string FT = ObjText(*F, 0);
    const bool Alias = F->WritesAlias();
    if (I > 0) {
      // Fields share a line, joined by ", ", while neither this field nor the one before writes an
      // alias and the line stays below 100 characters: at width 95, a 5-character field gives 102
      // and starts a new line.
      if (!Alias && !PrevAlias && Width + int32_t(FT.size()) + 2 < 100) {
        S += ", ";
        Width += 2;
      } else {
        S += "," + std::string(SCRLF) + Spaces(Indent);
        // Width restarts at Indent because the new line begins with Indent blanks.
        Width = Indent;
      }
    }
    S += FT;
    Width += int32_t(FT.size());
    PrevAlias = Alias;
  }
  JoinShortLines(S, Indent, 90, Text);
}

void TZestUpdateField::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestField::Parse(Text, MapInfos, Position);
  TLumenTextParser Parser(Text, tpoGroups);
  Parser.Advance();
  // The first token is the field name; with no token at all the name is empty and the name
  // position is the text's start.
  const std::string Name = Trim(Parser.GetTokenKind() == ttEnd ? std::string() : std::string(Parser.TokenView()));
  const int32_t NamePos = Parser.GetTokenKind() == ttEnd ? Position : Abs(Position, Parser.GetTokenStart());
  SetObjectPosition(this, MapInfos, "FieldName", NamePos);
  CheckFieldName(Name, NamePos);
  SetFieldName(Name);
  // AfterName is taken before Advance moves the parser on, and it is where a missing '=' is
  // reported.
  const int32_t AfterName = Parser.GetTokenEnd() + 1;
  Parser.Advance();
  if (Parser.GetTokenKind() == ttEnd || Parser.TokenView() != "=")
    RaiseZestErrorFmt(Abs(Position, AfterName), "非法语句[%s]，缺等于号=", Trim(Text).c_str());
  const int32_t AfterEq = Parser.GetTokenEnd() + 1;
  // Everything behind the '=' is the value expression, positioned right after the '='.
  const std::string Rest = Slice(Text, AfterEq, int32_t(Text.size()));
  if (Trim(Rest).empty()) RaiseZestErrorFmt(Abs(Position, AfterEq), "非法语句[%s]，缺赋值表达式", Trim(Text).c_str());
  Expr->Parse(Rest, MapInfos, Abs(Position, AfterEq));
}

void TZestUpdateField::ToText(int32_t Indent, std::string& Text) {
  Text = Spaces(Indent) + FieldName + " = " + Expr->GetExprText();
}

void TZestUpdateField::CheckFieldName(const std::string& Name, int32_t Position) {
  ::CheckFieldName(this, Name, Position, false);
}

void TZestUpdateFields::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestObjectList::Parse(Text, MapInfos, Position);
  ParseItems(Text, MapInfos, &ZestClassOf<TZestUpdateField>, Position);
}

void TZestUpdateFields::ToText(int32_t Indent, std::string& Text) {
  std::string S;
  ToTextWith(',', Indent, S);
  JoinShortLines(S, Indent, 100, Text);
}

// ===========================================================================
// SELECT

void TZestSelectStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestStatement::Initialize(MapInfos);
  Blocks = Create<TBlocks>(this, {}, 0, nullptr);
}

void TZestSelectStatement::AddBlock(std::unique_ptr<TZestSelectBlock> Block) { Blocks->Add(std::move(Block)); }

TZestSelectBlock* TZestSelectStatement::Block(int32_t Index) const {
  return static_cast<TZestSelectBlock*>(Blocks->Items(Index));
}

void TZestSelectStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  Blocks->Assign(*static_cast<const TZestSelectStatement&>(Source).Blocks);
}

namespace {

bool IsFromAliasStop(const std::string& U) {
  // Words that end a FROM or JOIN table, so none of them is ever taken as the table's implicit
  // alias.
  static const char* const Stops[] = {"WHERE", "AS",    "INTO",  "LEFT",  "RIGHT",  "FULL", "INNER", "CROSS",
                                      "JOIN",  "GROUP", "ORDER", "HAVING", "UNION", ")",    "ON"};
  for (const char* S : Stops)
    if (U == S) return true;
  return false;
}

}  // namespace

// Finds the clause keywords of a SELECT text, which may hold several blocks joined by UNION, and
// returns each with its start and clause start. Parenthesised and bracketed groups are single
// tokens, so the keywords of sub-selects are never seen here, and words missing from
// ZestSelectWords are skipped.
std::unique_ptr<TZestTokens> TZestSelectStatement::Tokenize(const std::string& Text, int32_t Position) {
  const std::string S = TrimStatementEnd(Text);
  const std::vector<TRawToken> T = ReadTokens(S, tpoGroups);
  // Text that does not begin with SELECT raises here, before any token is made.
  if (T.empty() || T[0].Upper != "SELECT") RaiseIllegal(Text, Position);
  auto Tokens = std::make_unique<TZestTokens>();
  const TStrKeyHash& Words = ZestSelectWords();
  // Current is the latest SELECT token; DISTINCT and TOP push its clause start forward.
  TZestToken* Current = Tokens->Add("SELECT", T[0].Start, T[0].End + 1);
  // Last names the most recent keyword added, which tells a table alias's AS or a join's ON apart
  // from the same word elsewhere.
  auto Last = [&]() -> std::string { return Tokens->Count() ? Tokens->Items(Tokens->Count() - 1)->Name : ""; };
  const size_t N = T.size();
  // Reads a table token with the argument group of a call behind it, then
  // an implicit alias.
  auto ReadTable = [&](size_t& I, bool IsJoin) {
    if (I >= N) return;
    // A table given as a word, not as a parenthesised sub-select, may be a call with an argument
    // group behind it.
    const bool Word = T[I].Kind != ttParenGroup;
    ++I;
    if (Word && I < N && T[I].Kind == ttParenGroup) ++I;
    // The next word, unless it is a stop word, is an implicit alias: "FROM Orders O WHERE" adds an
    // AS token at O, and O is skipped so it is never read as a keyword.
    if (I < N && !IsFromAliasStop(T[I].Upper) && !(IsJoin && T[I].Upper == "ON")) {
      // Start and clause start are both the alias word, so the AS clause begins at the alias
      // itself.
      Tokens->Add("AS", T[I].Start, T[I].Start);
      ++I;
    }
  };
  size_t I = 1;
  while (I < N) {
    const std::string& W = T[I].Upper;
    // Groups and words that are not SELECT keywords are passed over.
    if (T[I].Kind == ttParenGroup || T[I].Kind == ttBracketGroup || !Words.Find(W)) {
      ++I;
      continue;
    }
    const bool NextIs = false;
    (void)NextIs;
    auto Next = [&](size_t K) -> std::string { return I + K < N ? T[I + K].Upper : std::string(); };
    if (W == "SELECT") {
      Current = Tokens->Add(W, T[I].Start, T[I].End + 1);
      ++I;
    } else if (W == "DISTINCT") {
      Tokens->Add(W, T[I].Start, T[I].End + 1);
      // The field list's start moves behind DISTINCT.
      Current->ClauseStart = T[I].End + 1;
      ++I;
    } else if (W == "TOP" && (T[I - 1].Upper == "SELECT" || T[I - 1].Upper == "DISTINCT")) {
      // Only right behind SELECT or DISTINCT: elsewhere TOP is a name, such
      // as a field's alias.
      Tokens->Add(W, T[I].Start, I + 1 < N ? T[I + 1].Start : T[I].End + 1);
      ++I;
      if (I < N) {
        // The TOP token's clause starts at its count; the count is skipped and the field list
        // begins behind it, so in "SELECT TOP 10 A, B FROM T" the fields start after "10".
        Current->ClauseStart = T[I].End + 1;
        ++I;
      } else {
        Current->ClauseStart = T[I - 1].End + 1;
      }
    } else if (W == "ORDER" || W == "GROUP") {
      if (Next(1) == "BY") {
        Tokens->Add(W, T[I].Start, T[I].End + 1);
        Tokens->Add("BY", T[I + 1].Start, T[I + 1].End + 1);
        // Skips ORDER, BY and the first token of the list, so that token is never read as a
        // keyword.
        I += 3;
      } else {
        // ORDER or GROUP without BY is an ordinary word.
        ++I;
      }
    } else if (W == "UNION") {
      // Whatever follows: the parse reports a UNION that is not followed by
      // ALL SELECT or SELECT, instead of the word sliding into a clause.
      Tokens->Add(W, T[I].Start, T[I].End + 1);
      if (Next(1) == "ALL") {
        Tokens->Add("ALL", T[I + 1].Start, T[I + 1].End + 1);
        I += 2;
      } else {
        ++I;
      }
    } else if (W == "FROM" || W == "JOIN") {
      // After FROM or JOIN, ReadTable consumes the table, any call arguments and an implicit
      // alias.
      Tokens->Add(W, T[I].Start, T[I].End + 1);
      ++I;
      ReadTable(I, W == "JOIN");
    } else if (W == "INTO" || W == "WHERE" || W == "HAVING") {
      Tokens->Add(W, T[I].Start, T[I].End + 1);
      // The clause's first token is skipped, so it is never read as a keyword even if it spells
      // one.
      I += 2;
    } else if (W == "ON") {
      const int32_t C = Tokens->Count();
      // ON starts a clause only right after a JOIN or after a join's alias; an ON anywhere else is
      // passed over.
      const bool AfterJoin =
          Last() == "JOIN" || (Last() == "AS" && C >= 2 && Tokens->Items(C - 2)->Name == "JOIN");
      if (AfterJoin) {
        Tokens->Add(W, T[I].Start, T[I].End + 1);
        I += 2;
      } else {
        ++I;
      }
    } else if (W == "AS") {
      // Only a table alias after FROM or JOIN is a clause; the AS of a field alias is passed over,
      // because the last keyword then is not FROM or JOIN.
      if (Last() == "FROM" || Last() == "JOIN") {
        Tokens->Add(W, T[I].Start, T[I].End + 1);
        I += 2;
      } else {
        ++I;
      }
    } else if (W == "INNER" || W == "CROSS") {
      // INNER and CROSS count only as part of INNER JOIN or CROSS JOIN; the JOIN itself is read on
      // the next round.
      if (Next(1) == "JOIN") Tokens->Add(W, T[I].Start, T[I].End + 1);
      ++I;
    } else if (W == "LEFT" || W == "RIGHT" || W == "FULL") {
      if (Next(1) == "JOIN") {
        Tokens->Add(W, T[I].Start, T[I].End + 1);
        ++I;
      } else if (Next(1) == "OUTER" && Next(2) == "JOIN") {
        Tokens->Add(W, T[I].Start, T[I].End + 1);
        // OUTER is skipped, so LEFT OUTER JOIN gives the same tokens as LEFT JOIN.
        I += 2;
      } else {
        ++I;
      }
    } else {
      ++I;
    }
  }
  return Tokens;
}

void TZestSelectStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  // A sub-select nests one level deeper.
  TZestNestingGuard Level(Position);
  TZestStatement::Parse(Text, MapInfos, Position);
  if (Trim(Text).empty()) RaiseZestError("非法Select语句，不能为空", Position);
  const std::string S = TrimStatementEnd(Text);
  // Tokenize raises for text that does not begin with SELECT.
  std::unique_ptr<TZestTokens> Tokens = Tokenize(S, Position);
  const int32_t N = Tokens->Count();
  auto Tok = [&](int32_t I) { return Tokens->Items(I); };
  auto TokPos = [&](int32_t I) { return Abs(Position, Tok(I)->Start); };
  for (int32_t I = 0; I < N; ++I) {
    if (Tok(I)->Name != "UNION") continue;
    // Every UNION must be followed by SELECT, or by ALL and then SELECT; this is checked over all
    // tokens before any block is built.
    const bool Ok = (I + 1 < N && Tok(I + 1)->Name == "SELECT") ||
                    (I + 2 < N && Tok(I + 1)->Name == "ALL" && Tok(I + 2)->Name == "SELECT");
    if (!Ok) RaiseZestError("Union后面必须是All或Select", TokPos(I));
  }
  // The clause of token I; false for a token without one.
  auto Clause = [&](int32_t I, std::string& C, int32_t& CPos) -> bool {
    const TZestToken* K = Tok(I);
    // A clause runs from the keyword's clause start to just before the next keyword, or to the end
    // of the text.
    int32_t From = K->ClauseStart, To = int32_t(S.size());
    if (K->Name == "SELECT") {
      // The field list ends at the first keyword starting at or behind its clause start, which
      // skips the DISTINCT and TOP tokens lying before it.
      for (int32_t J = I + 1; J < N; ++J)
        if (Tok(J)->Start >= K->ClauseStart) {
          To = Tok(J)->Start - 1;
          break;
        }
    } else if (K->Name == "TOP") {
      TLumenTextParser P(S, tpoGroups);
      P.SetPosition(K->ClauseStart);
      P.Advance();
      // TOP's clause is exactly one token, its count.
      To = P.GetTokenKind() == ttEnd ? From - 1 : P.GetTokenEnd();
    } else if (K->Name == "ORDER" || K->Name == "GROUP") {
      // ORDER and GROUP take their list from behind the BY token up to the keyword that follows
      // BY.
      From = I + 1 < N ? Tok(I + 1)->ClauseStart : From;
      if (I + 2 < N) To = Tok(I + 2)->Start - 1;
    } else if (K->Name == "FROM" || K->Name == "AS" || K->Name == "ON" || K->Name == "JOIN" || K->Name == "INTO" ||
               K->Name == "WHERE" || K->Name == "HAVING") {
      if (I + 1 < N) To = Tok(I + 1)->Start - 1;
    } else {
      // DISTINCT, UNION, ALL and the join-type words carry no clause.
      return false;
    }
    const std::string Raw = Slice(S, From, To);
    C = Trim(Raw);
    // CPos points at the clause's first non-blank character.
    CPos = Abs(Position, From + LeadingBlankCount(Raw));
    // An empty clause raises at its keyword.
    if (C.empty()) RaiseZestErrorFmt(TokPos(I), "%s值不能为空", K->Name.c_str());
    return true;
  };
  auto Exists = [&](int32_t I, const char* Name) { RaiseZestErrorFmt(TokPos(I), "%s子句已存在", Name); };
  std::unique_ptr<TZestSelectBlock> Cur;
  // PendingAll holds an ALL seen after a UNION until the next block is stored, so the flag ends up
  // on the block that follows UNION ALL, where ToText expects it.
  bool PendingAll = false;
  for (int32_t I = 0; I < N; ++I) {
    const std::string& Name = Tok(I)->Name;
    std::string C;
    int32_t CPos = 0;
    if (Name == "SELECT") {
      // A second SELECT while a block is still open means a UNION is missing.
      if (Cur) RaiseZestError("两个Select语句之间缺Union标识符", TokPos(I));
      Cur = Create<TZestSelectBlock>(this, {}, 0, MapInfos);
      SetObjectPosition(Cur.get(), MapInfos, {}, TokPos(I));
      Clause(I, C, CPos);
      Cur->Fields->Parse(C, MapInfos, CPos);
      // A field list in which every item is an unnamed expression starting with an @-variable
      // assignment is a batch assignment. The parsed fields and their position records are
      // dropped, and the same clause is parsed again as assignments.
      bool AllAssignments = true;
      for (int32_t J = 0; J < Cur->Fields->Count() && AllAssignments; ++J) {
        TZestField* F = Cur->Fields->Fields(J);
        AllAssignments = F->FieldName.empty() && StartsWithAssignment(F->Expr->GetExprText());
      }
      if (AllAssignments) {
        if (MapInfos)
          for (int32_t J = 0; J < Cur->Fields->Count(); ++J) {
            // Both the expression and the field are removed from MapInfos, so no position record
            // is left for objects that Clear frees.
            MapInfos->Remove(Cur->Fields->Fields(J)->Expr.get());
            MapInfos->Remove(Cur->Fields->Items(J));
          }
        Cur->Fields->Clear();
        Cur->Assignments->Parse(C, MapInfos, CPos);
      }
      continue;
    }
    if (Name == "ALL") {
      PendingAll = true;
      continue;
    }
    // Every keyword other than SELECT and ALL needs an open block.
    if (!Cur) RaiseZestError("前面缺Select标识符", TokPos(I));
    // A block has its FROM once it has a table name or a sub-query; this is taken before the
    // current token changes anything.
    const bool HasFrom = !Cur->TableName.empty() || Cur->SubQuery->BlockCount() > 0;
    if (Name == "UNION") {
      Cur->UnionAll = PendingAll;
      PendingAll = false;
      AddBlock(std::move(Cur));
    } else if (Name == "DISTINCT") {
      if (Cur->Distinct) RaiseZestError("Distinct标识符已存在", TokPos(I));
      Cur->Distinct = true;
    } else if (Name == "FROM") {
      Clause(I, C, CPos);
      // A second FROM, or a JOIN's table counted as one, in the same block raises.
      if (HasFrom) Exists(I, "From");
      // A parenthesised FROM is a sub-query, unless its inside begins with '$'. That is a macro
      // table name, kept without the parentheses and positioned after the '(' and the leading
      // blanks.
      if (IsParenthesized(C)) {
        const std::string Inner = C.substr(1, C.size() - 2);
        if (!Trim(Inner).empty() && Trim(Inner)[0] == '$') {
          const int32_t P = CPos + 1 + LeadingBlankCount(Inner);
          CheckTableName(Inner, P, true, true, true, true);
          Cur->TableName = Trim(Inner);
          SetObjectPosition(Cur.get(), MapInfos, "TableName", P);
        } else {
          Cur->SubQuery->Parse(Inner, MapInfos, CPos + 1);
        }
      } else {
        CheckTableName(C, CPos, true, true, true, true);
        Cur->TableName = C;
        SetObjectPosition(Cur.get(), MapInfos, "TableName", CPos);
      }
    } else if (Name == "AS") {
      Clause(I, C, CPos);
      CheckName(C, "表别名", CPos);
      // An AS right behind JOIN is the last join's alias; any other AS names the block's table.
      if (I > 0 && Tok(I - 1)->Name == "JOIN" && Cur->Joins->Count() > 0) {
        TZestSelectJoin* J = Cur->Joins->Joins(Cur->Joins->Count() - 1);
        J->AliasName = C;
        SetObjectPosition(J, MapInfos, "AliasName", CPos);
      } else {
        if (!Cur->Alias.empty()) RaiseZestErrorFmt(TokPos(I), "%s子句已存在", "As");
        Cur->Alias = C;
        SetObjectPosition(Cur.get(), MapInfos, "AliasName", CPos);
      }
    } else if (Name == "JOIN") {
      // A JOIN needs the table it joins to.
      if (!HasFrom) RaiseZestError("Join子句前面缺From子句", TokPos(I));
      Clause(I, C, CPos);
      auto J = Create<TZestSelectJoin>(Cur.get(), {}, 0, MapInfos);
      SetObjectPosition(J.get(), MapInfos, {}, TokPos(I));
      const std::string Before = I > 0 ? Tok(I - 1)->Name : std::string();
      // The keyword before JOIN gives the type: INNER 0, LEFT 1, RIGHT 2, FULL 3, CROSS 4, and 5
      // for a plain JOIN; LEFT OUTER JOIN arrives as LEFT.
      J->JoinType = Before == "INNER" ? 0 : Before == "LEFT" ? 1 : Before == "RIGHT" ? 2 : Before == "FULL" ? 3
                    : Before == "CROSS" ? 4 : 5;
      J->SetTableName(C, MapInfos, CPos);
      Cur->Joins->Add(std::move(J));
    } else if (Name == "ON") {
      Clause(I, C, CPos);
      // Tokenize emits ON only behind a JOIN or its alias, so the block's last join is the one it
      // belongs to.
      TZestSelectJoin* J = Cur->Joins->Joins(Cur->Joins->Count() - 1);
      if (!J->OnExpr->GetExprText().empty()) Exists(I, "On");
      J->OnExpr->Parse(C, MapInfos, CPos);
    } else if (Name == "TOP") {
      Clause(I, C, CPos);
      // Each of TOP, INTO, WHERE, HAVING, ORDER BY and GROUP BY may appear once per block; a
      // repeat raises at its keyword.
      if (!Cur->Top.empty()) Exists(I, "Top");
      Cur->Top = C;
      SetObjectPosition(Cur.get(), MapInfos, "Top", CPos);
    } else if (Name == "INTO") {
      Clause(I, C, CPos);
      if (!Cur->Into.empty()) Exists(I, "Into");
      CheckTableName(C, CPos, true, false, false, true);
      Cur->Into = C;
      SetObjectPosition(Cur.get(), MapInfos, "Into", CPos);
    } else if (Name == "WHERE") {
      Clause(I, C, CPos);
      if (!Cur->Where->GetExprText().empty()) Exists(I, "Where");
      Cur->Where->Parse(C, MapInfos, CPos);
    } else if (Name == "HAVING") {
      Clause(I, C, CPos);
      if (!Cur->Having->GetExprText().empty()) Exists(I, "Having");
      Cur->Having->Parse(C, MapInfos, CPos);
    } else if (Name == "ORDER") {
      Clause(I, C, CPos);
      if (Cur->OrderBys->Count() > 0) Exists(I, "Order By");
      Cur->OrderBys->Parse(C, MapInfos, CPos);
    } else if (Name == "GROUP") {
      Clause(I, C, CPos);
      if (Cur->GroupBy->Count() > 0) Exists(I, "Group By");
      Cur->GroupBy->Parse(C, MapInfos, CPos);
    }
  }
  // The last block has no UNION behind it, so it is stored here.
  if (Cur) {
    Cur->UnionAll = PendingAll;
    AddBlock(std::move(Cur));
  }
}

void TZestSelectStatement::ToText(int32_t Indent, std::string& Text) {
  Text.clear();
  // Blocks are separated by a line with UNION or UNION ALL, taken from the later block's flag.
  for (int32_t I = 0; I < BlockCount(); ++I) {
    if (I > 0)
      Text += SCRLF + Spaces(Indent) + (Block(I)->UnionAll ? "UNION ALL" : "UNION") + SCRLF;
    Text += ObjText(*Block(I), Indent);
  }
}

void TZestSelectStatement::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  // INTO is allowed only in a select of a single block.
  if (BlockCount() > 1)
    for (int32_t I = 0; I < BlockCount(); ++I)
      if (!Block(I)->Into.empty())
        RaiseZestError("带Union的Select不允许有Into子句", GetObjectPosition(Block(I), MapInfos, "Into"));
  Blocks->Check(Dir, Context, MapInfos);
}

// ---------------------------------------------------------------------------
// Joins

void TZestSelectJoin::Initialize(TZestMapInfos* MapInfos) {
  TZestObject::Initialize(MapInfos);
  SubSelect = Create<TZestSelectStatement>(this, {}, 0, MapInfos);
  OnExpr = Create<TZestExprStatement>(this, {}, 0, MapInfos);
}

void TZestSelectJoin::Parse(const std::string&, TZestMapInfos*, int32_t) {
  // Joins are built by the SELECT parse through SetTableName and direct field assignments, never
  // from text of their own.
  LUMEN_ASSERT(false, "a join is filled by its SELECT block");
}

void TZestSelectJoin::SetTableName(const std::string& Value, TZestMapInfos* MapInfos, int32_t Position) {
  const std::string V = Trim(Value);
  // "(...)" whose inside begins with '$' is a macro table name, and other parenthesised text is a
  // sub-select; each path leaves exactly one of TableName and SubSelect filled, which Check
  // requires.
  if (IsParenthesized(V)) {
    const std::string Inner = V.substr(1, V.size() - 2);
    if (!Trim(Inner).empty() && Trim(Inner)[0] == '$') {
      const int32_t P = Position + 1 + LeadingBlankCount(Inner);
      CheckTableName(Inner, P, true, true, true, true);
      TableName = Trim(Inner);
      SubSelect->Reset();
      SetObjectPosition(this, MapInfos, "TableName", P);
      return;
    }
    TableName.clear();
    // Position + 1 is the character after '('.
    SubSelect->Parse(Inner, MapInfos, Position + 1);
    return;
  }
  CheckTableName(V, Position, true, true, true, true);
  TableName = V;
  SubSelect->Reset();
  SetObjectPosition(this, MapInfos, "TableName", Position);
}

void TZestSelectJoin::ToText(int32_t Indent, std::string& Text) {
  static const char* const Heads[] = {"INNER JOIN ", "LEFT JOIN ", "RIGHT JOIN ", "FULL JOIN ", "CROSS JOIN "};
  // JoinType 5, or any value outside 0 to 4, is written as a plain JOIN.
  Text = Spaces(Indent) + (JoinType >= 0 && JoinType <= 4 ? Heads[JoinType] : "JOIN ");
  // An empty TableName means the join's table is its sub-select.
  Text += TableName.empty() ? SubSelectText(*SubSelect, Indent) : TableName;
  if (!AliasName.empty()) Text += " AS " + AliasName;
  if (!OnExpr->GetExprText().empty()) Text += " ON " + OnExpr->GetExprText();
}

void TZestSelectJoin::Reset() {
  // 5 is the plain JOIN type that the parse gives when no type word precedes JOIN.
  JoinType = 5;
  TableName.clear();
  AliasName.clear();
  SubSelect->Reset();
  OnExpr->Reset();
}

void TZestSelectJoin::Assign(const TZestObject& Source) {
  TZestObject::Assign(Source);
  const auto& S = static_cast<const TZestSelectJoin&>(Source);
  JoinType = S.JoinType;
  TableName = S.TableName;
  AliasName = S.AliasName;
  SubSelect->Assign(*S.SubSelect);
  OnExpr->Assign(*S.OnExpr);
}

void TZestSelectJoin::GetParts(std::vector<TZestObject*>& Parts) {
  Parts.push_back(SubSelect.get());
  Parts.push_back(OnExpr.get());
}

void TZestSelectJoin::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  const int32_t Here = GetObjectPosition(this, MapInfos);
  // Exactly one of a table name and a sub-select must be present; both or neither raise at the
  // join's position.
  if (!TableName.empty()) {
    CheckTableName(TableName, GetObjectPosition(this, MapInfos, "TableName"), true, true, true, true);
    if (SubSelect->BlockCount() > 0) RaiseZestErrorFmt(Here, "非法Join子句[%s]", GetText().c_str());
  } else {
    if (SubSelect->BlockCount() == 0) RaiseZestErrorFmt(Here, "非法Join子句[%s]", GetText().c_str());
    SubSelect->Check(Dir, Context, MapInfos);
  }
  if (!AliasName.empty())
    CheckTableName(AliasName, GetObjectPosition(this, MapInfos, "AliasName"), true, false, false, false);
  OnExpr->Check(Dir, Context, MapInfos);
}

// ---------------------------------------------------------------------------
// Blocks

void TZestSelectBlock::Initialize(TZestMapInfos* MapInfos) {
  TZestObject::Initialize(MapInfos);
  Fields = Create<TZestSelectFields>(this, {}, 0, MapInfos);
  Assignments = Create<TZestAssignVarStatements>(this, {}, 0, MapInfos);
  SubQuery = Create<TZestSelectStatement>(this, {}, 0, MapInfos);
  Joins = Create<TZestSelectJoins>(this, {}, 0, MapInfos);
  GroupBy = Create<TZestExprStatements>(this, {}, 0, MapInfos);
  OrderBys = Create<TZestOrderBys>(this, {}, 0, MapInfos);
  Having = Create<TZestExprStatement>(this, {}, 0, MapInfos);
  Where = Create<TZestExprStatement>(this, {}, 0, MapInfos);
}

void TZestSelectBlock::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  // Blocks are filled field by field by TZestSelectStatement::Parse, so only empty text may arrive
  // here.
  LUMEN_ASSERT(Text.empty(), "a SELECT block is filled by its statement");
  TZestObject::Parse(Text, MapInfos, Position);
}

void TZestSelectBlock::GetParts(std::vector<TZestObject*>& Parts) {
  // Reset below walks this list of parts.
  Parts.insert(Parts.end(), {Fields.get(), Assignments.get(), SubQuery.get(), Joins.get(), GroupBy.get(),
                             OrderBys.get(), Having.get(), Where.get()});
}

void TZestSelectBlock::Reset() {
  UnionAll = Distinct = false;
  TableName.clear();
  Alias.clear();
  Top.clear();
  Into.clear();
  std::vector<TZestObject*> Parts;
  GetParts(Parts);
  for (TZestObject* Part : Parts) Part->Reset();
}

void TZestSelectBlock::Assign(const TZestObject& Source) {
  TZestObject::Assign(Source);
  const auto& S = static_cast<const TZestSelectBlock&>(Source);
  UnionAll = S.UnionAll;
  Distinct = S.Distinct;
  TableName = S.TableName;
  Alias = S.Alias;
  Top = S.Top;
  Into = S.Into;
  Fields->Assign(*S.Fields);
  Assignments->Assign(*S.Assignments);
  SubQuery->Assign(*S.SubQuery);
  Joins->Assign(*S.Joins);
  GroupBy->Assign(*S.GroupBy);
  OrderBys->Assign(*S.OrderBys);
  Having->Assign(*S.Having);
  Where->Assign(*S.Where);
}

void TZestSelectBlock::CollectVariables(std::vector<std::string>& Strings) {
  // Variables used in the table name count among the block's variables.
  TZestVarCodeAnalyzer::CollectVariables(TableName, Strings);
  TZestObject::CollectVariables(Strings);
}

void TZestSelectBlock::RenameIdentifiers(TStrKeyHash& Map, TStrKeyHash& Map2) {
  TableName = Rename(TableName, Map, Map2);
  TZestObject::RenameIdentifiers(Map, Map2);
}

void TZestSelectBlock::ReplaceVariables(const TStrKeyStrHash& Values) {
  TableName = TZestVarCodeAnalyzer::ReplaceVariables(TableName, Values);
  TZestObject::ReplaceVariables(Values);
}

bool TZestSelectBlock::HasMacros() {
  // A table name starting with '$' is a macro.
  return (!TableName.empty() && TableName[0] == '$') || TZestObject::HasMacros();
}

void TZestSelectBlock::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  if (!TableName.empty())
    CheckTableName(TableName, GetObjectPosition(this, MapInfos, "TableName"), true, true, true, true);
  if (!Alias.empty()) CheckTableName(Alias, GetObjectPosition(this, MapInfos, "AliasName"), true, false, false, false);
  // A TOP that is not an integer literal must be a variable name.
  if (!Top.empty() && !IsIntegerStr(Top)) CheckVarName(Top, GetObjectPosition(this, MapInfos, "Top"));
  if (!Into.empty()) CheckTableName(Into, GetObjectPosition(this, MapInfos, "Into"), true, false, false, true);
  if (SubQuery->BlockCount() > 0) SubQuery->Check(Dir, Context, MapInfos);
  // A block has either fields or batch assignments, never both and never neither.
  if (Assignments->Count() == 0) {
    if (Fields->Count() == 0) RaiseZestError("Select语句缺字段定义", GetObjectPosition(this, MapInfos));
    Fields->Check(Dir, Context, MapInfos);
  } else {
    if (Fields->Count() > 0) RaiseZestError("批量赋值的Select语句不允许定义字段", GetObjectPosition(this, MapInfos));
    Assignments->Check(Dir, Context, MapInfos);
  }
  GroupBy->Check(Dir, Context, MapInfos);
  OrderBys->Check(Dir, Context, MapInfos);
  Joins->Check(Dir, Context, MapInfos);
  Where->Check(Dir, Context, MapInfos);
  Having->Check(Dir, Context, MapInfos);
}

void TZestSelectBlock::ToText(int32_t Indent, std::string& Text) {
  const std::string I = Spaces(Indent), CRLF = SCRLF;
  std::string S = I + "SELECT";
  if (Distinct) S += " DISTINCT";
  if (!Top.empty()) S += " TOP " + Top;
  if (Assignments->Count() == 0) {
    const std::string F = ObjText(*Fields, 0);
    // A field list that already spans several lines goes on lines of its own at Indent + 2; a
    // one-line list follows SELECT on the same line.
    if (F.find('\r') != std::string::npos)
      S += CRLF + ObjText(*Fields, Indent + 2);
    else
      S += " " + F;
  } else {
    // Each assignment goes on its own line at Indent + 2.
    for (int32_t K = 0; K < Assignments->Count(); ++K)
      S += (K == 0 ? CRLF : "," + CRLF) + ObjText(*Assignments->Items(K), Indent + 2);
  }
  if (!Into.empty()) S += CRLF + I + "INTO " + Into;
  // A sub-query goes on lines of its own; a macro table is written in parentheses, the form that
  // the FROM parse reads back as a table name.
  if (SubQuery->BlockCount() > 0)
    S += CRLF + I + "FROM " + SubSelectText(*SubQuery, Indent);
  else if (!TableName.empty() && TableName[0] == '$')
    S += CRLF + I + "FROM (" + TableName + ")";
  else if (!TableName.empty())
    S += CRLF + I + "FROM " + TableName;
  if (!Alias.empty()) S += " AS " + Alias;
  if (Joins->Count() > 0) S += CRLF + ObjText(*Joins, Indent);
  if (!Where->GetExprText().empty()) S += CRLF + I + "WHERE " + Where->GetExprText();
  // GROUP BY and ORDER BY lists are printed at indent 0 so that they continue the keyword's line.
  if (GroupBy->Count() > 0) S += CRLF + I + "GROUP BY " + ObjText(*GroupBy, 0);
  if (OrderBys->Count() > 0) S += CRLF + I + "ORDER BY " + ObjText(*OrderBys, 0);
  if (!Having->GetExprText().empty()) S += CRLF + I + "HAVING " + Having->GetExprText();
  JoinShortLines(S, Indent, 100, Text);
}

// ===========================================================================
// INSERT

void TZestInsertStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestTableStatement::Initialize(MapInfos);
  FieldNames = Create<TZestStrings>(this, {}, 0, MapInfos);
  Values = Create<TZestExprStatements>(this, {}, 0, MapInfos);
  Select = Create<TZestSelectStatement>(this, {}, 0, MapInfos);
}

// Keeps INSERT and INTO, marks a field-name group right behind the table as "_FIELDS", and stops
// at the first SELECT or VALUES; the table token itself is not listed.
std::unique_ptr<TZestTokens> TZestInsertStatement::Tokenize(const std::string& Text, int32_t) {
  const std::string S = TrimStatementEnd(Text);
  const std::vector<TRawToken> T = ReadTokens(S, tpoGroups);
  auto Tokens = std::make_unique<TZestTokens>();
  for (size_t I = 0; I < T.size(); ++I) {
    if (I < 2) {
      Tokens->Add(T[I].Upper, T[I].Start, T[I].End + 1);
    } else if (I == 3 && T[I].Kind == ttParenGroup) {
      Tokens->Add("_FIELDS", T[I].Start, T[I].Start);
    } else if (I >= 3 && (T[I].Upper == "SELECT" || T[I].Upper == "VALUES")) {
      Tokens->Add(T[I].Upper, T[I].Start, T[I].End + 1);
      break;
    }
  }
  return Tokens;
}

void TZestInsertStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestTableStatement::Parse(Text, MapInfos, Position);
  const std::string S = TrimStatementEnd(Text);
  const std::vector<TRawToken> T = ReadTokens(S, tpoGroups);
  if (T.empty() || T[0].Upper != "INSERT") RaiseIllegal(Text, Position);
  if (T.size() < 2 || T[1].Upper != "INTO")
    RaiseZestErrorFmt(TokenPos(T, 1, S, Position), "非法语句[%s], 当前位置应该是Into", Trim(S).c_str());
  const int32_t TablePos = TokenPos(T, 2, S, Position);
  // The table is checked at TablePos, which lies behind the text when no table follows INTO.
  TableName = T.size() > 2 ? Trim(T[2].Text) : std::string();
  CheckTableName(TableName, TablePos, true, false, false, true);
  SetObjectPosition(this, MapInfos, "TableName", TablePos);
  size_t I = 3;
  // A parenthesised group right behind the table lists field names, positioned at the character
  // after '('.
  if (I < T.size() && T[I].Kind == ttParenGroup) {
    int32_t Inner = 0;
    const std::string Names = GroupInside(T[I], Position, Inner);
    FieldNames->Parse(Names, MapInfos, Inner);
    ++I;
  }
  if (I < T.size() && T[I].Upper == "SELECT") {
    // Everything from SELECT on is the source select.
    Select->Parse(Slice(S, T[I].Start, int32_t(S.size())), MapInfos, Abs(Position, T[I].Start));
    return;
  }
  if (I >= T.size() || T[I].Upper != "VALUES")
    RaiseZestErrorFmt(TokenPos(T, I, S, Position), "非法语句[%s]，缺Values标识符", Trim(S).c_str());
  ++I;
  if (I >= T.size() || T[I].Kind != ttParenGroup) RaiseZestError("Values语句后必须是左右括号", TokenPos(T, I, S, Position));
  Values->Parse(T[I].Text, MapInfos, Abs(Position, T[I].Start));
  // Nothing may follow the VALUES group.
  if (I + 1 < T.size()) RaiseZestError("Values值语句后必须是分号", Abs(Position, T[I].End + 1));
}

void TZestInsertStatement::ToText(int32_t Indent, std::string& Text) {
  const std::string CRLF = SCRLF;
  std::string S = Spaces(Indent) + "INSERT INTO " + TableName;
  if (FieldNames->Count() > 0) S += " (" + ObjText(*FieldNames, 0) + ")";
  if (Select->BlockCount() > 0) {
    S += CRLF + ObjText(*Select, Indent + 2);
  } else {
    S += CRLF + Spaces(Indent + 2) + "VALUES (" + ObjText(*Values, 0) + ")";
    const std::string R = TrimRight(S);
    // Length without indentation, counting each line break together with the Indent + 2 blanks
    // behind it. For "INSERT INTO T\r\n  VALUES (1)" at Indent 0, 27 - 2 = 25 is within 100, so
    // the result is "INSERT INTO T VALUES (1)".
    const int32_t Breaks = int32_t(std::count(R.begin(), R.end(), '\r'));
    if (int32_t(R.size()) - Breaks * (Indent + 2) <= 100) S = JoinBreaks(S, Indent + 2);
  }
  JoinShortLines(S, Indent, 100, Text);
}

void TZestInsertStatement::Reset() {
  TZestTableStatement::Reset();
  FieldNames->Reset();
  Values->Reset();
  Select->Reset();
}

void TZestInsertStatement::Assign(const TZestObject& Source) {
  TZestTableStatement::Assign(Source);
  const auto& S = static_cast<const TZestInsertStatement&>(Source);
  FieldNames->Assign(*S.FieldNames);
  Values->Assign(*S.Values);
  Select->Assign(*S.Select);
}

void TZestInsertStatement::GetParts(std::vector<TZestObject*>& Parts) {
  Parts.push_back(Values.get());
  Parts.push_back(Select.get());
}

void TZestInsertStatement::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  TZestTableStatement::Check(Dir, Context, MapInfos);
  // The counts must match only for a VALUES insert that names its fields.
  if (Select->BlockCount() == 0 && FieldNames->Count() > 0 && FieldNames->Count() != Values->Count())
    RaiseZestError("Insert语句字段名和字段值个数不匹配", GetObjectPosition(this, MapInfos));
  for (int32_t I = 0; I < FieldNames->Count(); ++I)
    ::CheckFieldName(this, FieldNames->Strings(I), GetObjectPosition(FieldNames->Items(I), MapInfos), false);
  Values->Check(Dir, Context, MapInfos);
  if (Select->BlockCount() > 0) Select->Check(Dir, Context, MapInfos);
}

// ===========================================================================
// UPDATE

void TZestUpdateStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestTableStatement::Initialize(MapInfos);
  Fields = Create<TZestUpdateFields>(this, {}, 0, MapInfos);
  Where = Create<TZestExprStatement>(this, {}, 0, MapInfos);
}

namespace {

// The WHERE that ends the SET clause: a word of its own, not an operand of
// an operator inside an assignment.
size_t FindStandaloneWhere(const std::string& S, const std::vector<TRawToken>& T, size_t From) {
  for (size_t I = From; I < T.size(); ++I)
    if (T[I].Upper == "WHERE" && IsStandaloneOperand(S, T[I].Start, T[I].End + 1)) return I;
  return T.size();
}

}  // namespace

std::unique_ptr<TZestTokens> TZestUpdateStatement::Tokenize(const std::string& Text, int32_t) {
  const std::string S = TrimStatementEnd(Text);
  const std::vector<TRawToken> T = ReadTokens(S, tpoGroups);
  auto Tokens = std::make_unique<TZestTokens>();
  // Keeps UPDATE, SET (the third token) and the standalone WHERE; the table token is not listed.
  if (!T.empty()) Tokens->Add(T[0].Upper, T[0].Start, T[0].End + 1);
  if (T.size() > 2) Tokens->Add(T[2].Upper, T[2].Start, T[2].End + 1);
  const size_t W = FindStandaloneWhere(S, T, 3);
  if (W < T.size()) Tokens->Add("WHERE", T[W].Start, T[W].End + 1);
  return Tokens;
}

void TZestUpdateStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestTableStatement::Parse(Text, MapInfos, Position);
  const std::string S = TrimStatementEnd(Text);
  const std::vector<TRawToken> T = ReadTokens(S, tpoGroups);
  if (T.empty() || T[0].Upper != "UPDATE") RaiseIllegal(Text, Position);
  const int32_t TablePos = TokenPos(T, 1, S, Position);
  TableName = T.size() > 1 ? Trim(T[1].Text) : std::string();
  CheckTableName(TableName, TablePos, true, false, false, true);
  SetObjectPosition(this, MapInfos, "TableName", TablePos);
  if (T.size() < 3 || T[2].Upper != "SET")
    RaiseZestErrorFmt(TokenPos(T, 2, S, Position), "非法语句[%s], 缺Set子句", Trim(S).c_str());
  // The SET clause runs from behind SET to just before the standalone WHERE, or to the end when
  // there is none.
  const size_t W = FindStandaloneWhere(S, T, 3);
  const int32_t SetEnd = T[2].End + 1;
  const int32_t AssignEnd = W < T.size() ? T[W].Start - 1 : int32_t(S.size());
  Fields->Parse(Slice(S, SetEnd, AssignEnd), MapInfos, Abs(Position, SetEnd));
  // Without a WHERE the condition is reset, so a reparse clears an earlier one.
  if (W < T.size())
    Where->Parse(Slice(S, T[W].End + 1, int32_t(S.size())), MapInfos, Abs(Position, T[W].End + 1));
  else
    Where->Reset();
}

void TZestUpdateStatement::ToText(int32_t Indent, std::string& Text) {
  const std::string I = Spaces(Indent), CRLF = SCRLF;
  std::string F = ObjText(*Fields, Indent + 4);
  // The field list is printed at Indent + 4 so that follow-on lines line up under the first
  // assignment. The first line's blanks are cut because it sits behind "SET ": at Indent 2 this
  // gives "  SET a = 1", and the next field starts with 6 blanks.
  F.erase(0, std::min(F.size(), size_t(Indent + 4)));
  std::string S = I + "UPDATE " + TableName + CRLF + I + "SET " + F;
  if (!Where->GetExprText().empty()) S += CRLF + I + "WHERE " + Where->GetExprText();
  JoinShortLines(S, Indent, 100, Text);
}

void TZestUpdateStatement::Reset() {
  TZestTableStatement::Reset();
  Fields->Reset();
  Where->Reset();
}

void TZestUpdateStatement::Assign(const TZestObject& Source) {
  TZestTableStatement::Assign(Source);
  const auto& S = static_cast<const TZestUpdateStatement&>(Source);
  Fields->Assign(*S.Fields);
  Where->Assign(*S.Where);
}

void TZestUpdateStatement::GetParts(std::vector<TZestObject*>& Parts) {
  Parts.push_back(Fields.get());
  Parts.push_back(Where.get());
}

void TZestUpdateStatement::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  TZestTableStatement::Check(Dir, Context, MapInfos);
  Fields->Check(Dir, Context, MapInfos);
  Where->Check(Dir, Context, MapInfos);
}

// ===========================================================================
// DELETE

void TZestDeleteStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestTableStatement::Initialize(MapInfos);
  Where = Create<TZestExprStatement>(this, {}, 0, MapInfos);
}

std::unique_ptr<TZestTokens> TZestDeleteStatement::Tokenize(const std::string& Text, int32_t) {
  const std::string S = TrimStatementEnd(Text);
  const std::vector<TRawToken> T = ReadTokens(S, tpoGroups);
  auto Tokens = std::make_unique<TZestTokens>();
  // Keeps DELETE, FROM and the fourth token, skipping the table, so at most three tokens are
  // listed.
  for (size_t I = 0; I < T.size() && I < 4; ++I)
    if (I != 2) Tokens->Add(T[I].Upper, T[I].Start, T[I].End + 1);
  return Tokens;
}

void TZestDeleteStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestTableStatement::Parse(Text, MapInfos, Position);
  const std::string S = TrimStatementEnd(Text);
  const std::vector<TRawToken> T = ReadTokens(S, tpoGroups);
  if (T.empty() || T[0].Upper != "DELETE") RaiseIllegal(Text, Position);
  if (T.size() < 2 || T[1].Upper != "FROM")
    RaiseZestErrorFmt(TokenPos(T, 1, S, Position), "非法语句[%s], 缺From子句", Trim(S).c_str());
  const int32_t TablePos = TokenPos(T, 2, S, Position);
  TableName = T.size() > 2 ? Trim(T[2].Text) : std::string();
  CheckTableName(TableName, TablePos, true, false, false, true);
  SetObjectPosition(this, MapInfos, "TableName", TablePos);
  // Only the fourth token is checked: it must be WHERE, and all text behind it is the condition.
  if (T.size() > 3) {
    if (T[3].Upper != "WHERE")
      RaiseZestErrorFmt(Abs(Position, T[3].Start), "非法语句[%s], 当前位置应该是Where", Trim(S).c_str());
    Where->Parse(Slice(S, T[3].End + 1, int32_t(S.size())), MapInfos, Abs(Position, T[3].End + 1));
  }
}

void TZestDeleteStatement::ToText(int32_t Indent, std::string& Text) {
  Text = Spaces(Indent) + Format("DELETE FROM %s", TableName.c_str());
  if (!Where->GetExprText().empty()) Text += " WHERE " + Where->GetExprText();
}

void TZestDeleteStatement::Reset() {
  TZestTableStatement::Reset();
  Where->Reset();
}

void TZestDeleteStatement::Assign(const TZestObject& Source) {
  TZestTableStatement::Assign(Source);
  Where->Assign(*static_cast<const TZestDeleteStatement&>(Source).Where);
}

void TZestDeleteStatement::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  TZestTableStatement::Check(Dir, Context, MapInfos);
  Where->Check(Dir, Context, MapInfos);
}
