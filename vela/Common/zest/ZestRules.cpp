/*
 * Parses, prints, copies and checks four kinds of statements: rule statements on a table, CREATE,
 * DROP and ALTER FIELD, DECLARE SUBMODEL blocks, and RENAME TABLE or RENAME FIELD. Parse reads raw
 * tokens with ReadZestTokens and matches keywords by their upper-cased text. It then slices clause
 * texts out by 1-based offsets and hands them to child objects, converting offsets into absolute
 * source positions with Abs for errors and SetObjectPosition. The children are made in Initialize,
 * which has to run before the other methods dereference them. ToText writes a canonical form back.
 * Assign expects a source of the same class, since it uses static_cast.
 */
#include "ZestRules.h"

#include <algorithm>

#include "VelaUtils.h"

namespace {

constexpr const char* SIllegalStatement = "非法Zest语句[%s]";
// Parenthesized and bracketed groups come back as single tokens and comments are skipped, so
// keyword searches do not stop on a word inside a group.
constexpr TTextParserOptions tpoGroups = tpoParenGroup | tpoBracketGroup | tpoSkipComments;
using TRawTokens = std::vector<TZestRawToken>;

// Turns a 1-based offset within a statement into an absolute position: for a statement at Position
// 100, offset 1 gives 100 and offset 5 gives 104.
int32_t Abs(int32_t Position, int32_t Offset) { return Position + Offset - 1; }

// Returns the 1-based inclusive range From..To, clamped to S: Slice("ABCDE", 2, 4) is "BCD", a To
// past the end stops at "E", and To < From gives an empty string.
std::string Slice(const std::string& S, int32_t From, int32_t To) {
  if (From < 1) From = 1;
  if (To > int32_t(S.size())) To = int32_t(S.size());
  if (To < From) return {};
  return S.substr(size_t(From) - 1, size_t(To - From + 1));
}

// Position of the first non-blank character of the statement, used for errors about the whole
// statement; Position 10 with three leading blanks gives 13.
int32_t Here(const std::string& Text, int32_t Position) { return Position + LeadingBlankCount(Text); }

// Raises the illegal-statement error there, quoting the trimmed text; it does not return, so
// callers need no else branch.
[[noreturn]] void RaiseIllegal(const std::string& Text, int32_t Position) {
  RaiseZestErrorFmt(Here(Text, Position), SIllegalStatement, Trim(Text).c_str());
}

bool IsStandaloneWord(const std::string& Text, const TZestRawToken& T, std::string_view Word) {
  return T.Kind == ttWord && T.Upper == Word && IsStandaloneOperand(Text, T.Start, T.End + 1);
}

// Index of the first such match at or after From, or T.size() when there is none; callers test the
// result against the size.
size_t FindStandalone(const std::string& Text, const TRawTokens& T, size_t From, std::string_view Word) {
  for (size_t I = From; I < T.size(); ++I)
    if (IsStandaloneWord(Text, T[I], Word)) return I;
  return T.size();
}

std::string ObjText(TZestObject& Obj, int32_t Indent) {
  std::string S;
  Obj.ToText(Indent, S);
  return S;
}

int32_t TokenPos(const TRawTokens& T, size_t I, const std::string& Text, int32_t Position) {
  if (I < T.size()) return Abs(Position, T[I].Start);
  return Abs(Position, int32_t(TrimRight(Text).size()) + 1);
}

}  // namespace

// ===========================================================================
// Rules

TZestCreateRuleStatement::TZestCreateRuleStatement() = default;
TZestCreateRuleStatement::~TZestCreateRuleStatement() = default;

// The query and field list are created empty and owned by the rule; later methods dereference them
// without a null test.
void TZestCreateRuleStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestStatement::Initialize(MapInfos);
  OnSelect = Create<TZestSelectStatement>(this, {}, 0, MapInfos);
  Fields = Create<TZestStrings>(this, {}, 0, MapInfos);
}

// The old condition goes before the kind test, so a rejected value leaves the rule with none; a
// null value only clears it.
void TZestCreateRuleStatement::SetCondition(std::unique_ptr<TZestStatement> Value) {
  FCondition.reset();
  if (Value && Value->Kind() != TZestExprStatement::ClassKind && Value->Kind() != TZestSelectStatement::ClassKind)
    RaiseZestError("约束条件只能是条件表达式或Select语句", 1);
  if (Value) Value->SetParent(this);
  FCondition = std::move(Value);
}

// Records the clause words with their 1-based offsets in Text (start and end + 1): the three head
// words, then ON, then AS after ON, then FIELDS (only when HasFields) and MESSAGE, both searched
// from after AS so they may come in either order. It stops at a missing ON or AS and leaves the
// error to Parse.
std::unique_ptr<TZestTokens> TZestCreateRuleStatement::Tokenize(const std::string& Text, int32_t Position) {
  const std::string S = TrimStatementEnd(Text);
  const TRawTokens T = ReadZestTokens(S, tpoGroups);
  if (T.size() < 3 || T[0].Upper != "CREATE" || T[1].Upper != Keyword() || T[2].Upper != "RULE")
    RaiseIllegal(Text, Position);
  auto Tokens = std::make_unique<TZestTokens>();
  // The head words are stored by their upper-case text, so Parse can find RULE and take the rule
  // name from its clause.
  for (size_t I = 0; I < 3; ++I) Tokens->Add(T[I].Upper, T[I].Start, T[I].End + 1);
  const size_t On = FindStandalone(S, T, 3, "ON");
  if (On >= T.size()) return Tokens;
  Tokens->Add("ON", T[On].Start, T[On].End + 1);
  const size_t As = FindStandalone(S, T, On + 1, "AS");
  if (As >= T.size()) return Tokens;
  Tokens->Add("AS", T[As].Start, T[As].End + 1);
  if (HasFields()) {
    const size_t F = FindStandalone(S, T, As + 1, "FIELDS");
    if (F < T.size()) Tokens->Add("FIELDS", T[F].Start, T[F].End + 1);
  }
  const size_t M = FindStandalone(S, T, As + 1, "MESSAGE");
  if (M < T.size()) Tokens->Add("MESSAGE", T[M].Start, T[M].End + 1);
  return Tokens;
}

// Reads CREATE <Keyword> RULE name ON table-or-(query) AS condition [FIELDS names] MESSAGE text.
// ON, AS and MESSAGE are required, and FIELDS is read only when HasFields. Each clause is sliced
// out of the trimmed text by the Clause helper and parsed at its absolute position.
void TZestCreateRuleStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  const std::string S = TrimStatementEnd(Text);
  std::unique_ptr<TZestTokens> Tokens = Tokenize(S, Position);
  // A clause runs up to the next clause word in the text, whatever order
  // FIELDS and MESSAGE stand in.
  auto Clause = [&](const char* Name, std::string& C, int32_t& CPos) -> bool {
    const TZestToken* K = Tokens->Find(Name);
    if (!K) return false;
    // To starts at the text's end and is pulled back to just before each clause word that starts
    // after K; for "... ON T AS X > 0 MESSAGE 'm'" the ON clause ends before AS.
    int32_t To = int32_t(S.size());
    for (int32_t I = 0; I < Tokens->Count(); ++I)
      if (Tokens->Items(I)->Start > K->Start) To = std::min(To, Tokens->Items(I)->Start - 1);
    const std::string Raw = Slice(S, K->ClauseStart, To);
    C = Trim(Raw);
    // Absolute position of the clause's first non-blank character, e.g. ClauseStart 24 with one
    // leading blank at Position 1 gives 25.
    CPos = Abs(Position, K->ClauseStart + LeadingBlankCount(Raw));
    return true;
  };
  std::string C;
  int32_t CPos = 0;
  // Tokenize always records RULE or raises, so this call succeeds; the name itself may still be
  // empty, as in "CREATE INSERT RULE ON T ...".
  Clause("RULE", RuleName, CPos);
  if (!Clause("ON", C, CPos)) RaiseZestErrorFmt(Here(Text, Position), "非法语句[%s], 缺On子句", Trim(S).c_str());
  SetObjectPosition(this, MapInfos, "ON", CPos);
  // A parenthesized ON clause is a query parsed from inside the parentheses, one position past the
  // opening one; anything else is taken as a table name.
  if (IsParenthesized(C))
    OnSelect->Parse(C.substr(1, C.size() - 2), MapInfos, CPos + 1);
  else
    OnTableName = C;
  if (!Clause("AS", C, CPos)) RaiseZestErrorFmt(Here(Text, Position), "非法语句[%s], 缺As子句", Trim(S).c_str());
  SetObjectPosition(this, MapInfos, "As", CPos);
  std::string Cond = C;
  int32_t CondPos = CPos;
  const TRawTokens A = ReadZestTokens(C, tpoGroups);
  // E is 1 when the AS clause opens with NOT, so the EXISTS test below looks one token further.
  const size_t E = !A.empty() && A[0].Upper == "NOT" ? 1 : 0;
  // Only the exact shape [NOT] EXISTS (group) counts: then the condition is the group's inner
  // text, positioned just past its opening parenthesis. "EXISTS(...) AND X" has more tokens and
  // stays a plain expression.
  if (A.size() == E + 2 && A[E].Upper == "EXISTS" && A[E + 1].Kind == ttParenGroup) {
    ExistsForm = true;
    Exists = E == 0;
    Cond = std::string(GroupInnerText(A[E + 1].Text, ')'));
    CondPos = Abs(CPos, A[E + 1].Start + 1);
  }
  // The detected kind picks the class; SetCondition accepts only these two.
  if (TZestParser::DetectStatementKind(Cond) == TZestSelectStatement::ClassKind)
    SetCondition(Create<TZestSelectStatement>(this, Cond, CondPos, MapInfos));
  else
    SetCondition(Create<TZestExprStatement>(this, Cond, CondPos, MapInfos));
  if (HasFields() && Clause("FIELDS", C, CPos)) Fields->Parse(C, MapInfos, CPos);
  if (!Clause("MESSAGE", Message, CPos))
    RaiseZestErrorFmt(Here(Text, Position), "非法语句[%s], 缺Message子句", Trim(S).c_str());
  SetObjectPosition(this, MapInfos, "Message", CPos);
}

// Writes the head and ON clause on one line, then the condition. In EXISTS form it stays on that
// line, a query indented two more on its own lines, an expression inline. Otherwise it goes on a
// new line after AS with its own indent trimmed. FIELDS and MESSAGE follow on their own lines when
// not empty, Message as stored, quotes included.
void TZestCreateRuleStatement::ToText(int32_t Indent, std::string& Text) {
  const std::string I = Spaces(Indent), CRLF = SCRLF;
  Text = I + "CREATE " + Keyword() + " RULE " + RuleName;
  // The table name wins; with neither a name nor query blocks, "ON " is followed by nothing.
  if (!OnTableName.empty() || OnSelect->BlockCount() == 0)
    Text += " ON " + OnTableName;
  else
    Text += " ON (" + CRLF + ObjText(*OnSelect, Indent + 2) + ")";
  if (FCondition) {
    const bool IsSelect = FCondition->Kind() == TZestSelectStatement::ClassKind;
    if (ExistsForm) {
      Text += std::string(Exists ? " AS EXISTS(" : " AS NOT EXISTS(") +
              (IsSelect ? CRLF + ObjText(*FCondition, Indent + 2) : ObjText(*FCondition, 0)) + ")";
    } else {
      Text += CRLF + I + "AS " + TrimLeft(ObjText(*FCondition, Indent));
    }
  }
  if (Fields->Count() > 0) Text += CRLF + I + "FIELDS " + ObjText(*Fields, 0);
  if (!Message.empty()) Text += CRLF + I + "MESSAGE " + Message;
}

void TZestCreateRuleStatement::Reset() {
  RuleName.clear();
  OnTableName.clear();
  OnSelect->Reset();
  FCondition.reset();
  ExistsForm = Exists = false;
  Fields->Clear();
  Message.clear();
}

// The condition is cloned and, since Clone returns a TZestObject, cast back and passed through
// SetCondition, which checks its kind and makes this rule its parent.
void TZestCreateRuleStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  const auto& S = static_cast<const TZestCreateRuleStatement&>(Source);
  RuleName = S.RuleName;
  OnTableName = S.OnTableName;
  OnSelect->Assign(*S.OnSelect);
  if (S.FCondition) {
    std::unique_ptr<TZestObject> Copy = S.FCondition->Clone();
    SetCondition(std::unique_ptr<TZestStatement>(static_cast<TZestStatement*>(Copy.release())));
  }
  ExistsForm = S.ExistsForm;
  Exists = S.Exists;
  Fields->Assign(*S.Fields);
  Message = S.Message;
}

// Only the query (when it has blocks) and the condition take part in renaming.
void TZestCreateRuleStatement::RenameIdentifiers(TStrKeyHash& Map, TStrKeyHash& Map2) {
  if (OnSelect->BlockCount() > 0) OnSelect->RenameIdentifiers(Map, Map2);
  if (FCondition) FCondition->RenameIdentifiers(Map, Map2);
}

void TZestCreateRuleStatement::ReplaceVariables(const TStrKeyStrHash& Values) {
  if (FCondition) FCondition->ReplaceVariables(Values);
}

bool TZestCreateRuleStatement::HasMacros() { return FCondition && FCondition->HasMacros(); }

// The table name is checked at the position recorded for ON; a missing condition is reported at
// position 1.
void TZestCreateRuleStatement::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  if (!OnTableName.empty())
    CheckTableName(OnTableName, GetObjectPosition(this, MapInfos, "ON"), true, true, true, false);
  else if (OnSelect->BlockCount() > 0)
    OnSelect->Check(Dir, Context, MapInfos);
  if (!FCondition) RaiseZestError("缺约束条件", 1);
  FCondition->Check(Dir, Context, MapInfos);
}

// ===========================================================================
// Field changes

void TZestFieldChangeStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  // Reads <Head> FIELD part ON table, with ON last. The part runs from after FIELD to before the
  // first token whose upper text is ON; for "DROP FIELD A, B ON T" it is " A, B " at Abs(Position,
  // 11), and the subclass parses it.
  TZestTableStatement::Parse(Text, MapInfos, Position);
  const TRawTokens T = ReadZestTokens(Text, tpoGroups);
  if (T.size() < 2 || T[0].Upper != Head() || T[1].Upper != "FIELD") RaiseIllegal(Text, Position);
  size_t On = 2;
  while (On < T.size() && T[On].Upper != "ON") ++On;
  if (On >= T.size()) RaiseZestErrorFmt(Here(Text, Position), "非法语句[%s]，缺On子句", Trim(Text).c_str());
  // No token after ON leaves TableName empty, with its position at the end of the text.
  TableName = On + 1 < T.size() ? Trim(T[On + 1].Text) : std::string();
  SetObjectPosition(this, MapInfos, "TableName", TokenPos(T, On + 1, Text, Position));
  // More than one token after ON is an error, reported at ON.
  if (On + 2 < T.size())
    RaiseZestErrorFmt(Abs(Position, T[On].Start), "非法语句[%s]，On子句必须在最后", Trim(Text).c_str());
  const int32_t PartStart = T[1].End + 1;
  ParseFieldPart(Slice(Text, PartStart, T[On].Start - 1), MapInfos, Abs(Position, PartStart));
}

void TZestCreateFieldStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestFieldChangeStatement::Initialize(MapInfos);
  FieldDefs = Create<TZestFieldDefs>(this, {}, 0, MapInfos);
}

void TZestCreateFieldStatement::ParseFieldPart(const std::string& Part, TZestMapInfos* MapInfos, int32_t Position) {
  FieldDefs->Parse(Part, MapInfos, Position);
}

void TZestCreateFieldStatement::ToText(int32_t Indent, std::string& Text) {
  Text = Spaces(Indent) + "CREATE FIELD " + ObjText(*FieldDefs, 0) + " ON " + TableName;
}

void TZestCreateFieldStatement::Reset() {
  TZestFieldChangeStatement::Reset();
  FieldDefs->Clear();
}

void TZestCreateFieldStatement::Assign(const TZestObject& Source) {
  TZestFieldChangeStatement::Assign(Source);
  FieldDefs->Assign(*static_cast<const TZestCreateFieldStatement&>(Source).FieldDefs);
}

void TZestCreateFieldStatement::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  TZestTableStatement::Check(Dir, Context, MapInfos);
  FieldDefs->Check(Dir, Context, MapInfos);
}

void TZestDropFieldStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestFieldChangeStatement::Initialize(MapInfos);
  Names = Create<TZestStrings>(this, {}, 0, MapInfos);
}

void TZestDropFieldStatement::ParseFieldPart(const std::string& Part, TZestMapInfos* MapInfos, int32_t Position) {
  Names->Parse(Part, MapInfos, Position);
}

void TZestDropFieldStatement::ToText(int32_t Indent, std::string& Text) {
  Text = Spaces(Indent) + "DROP FIELD " + ObjText(*Names, 0) + " ON " + TableName;
}

void TZestDropFieldStatement::Reset() {
  TZestFieldChangeStatement::Reset();
  Names->Clear();
}

void TZestDropFieldStatement::Assign(const TZestObject& Source) {
  TZestFieldChangeStatement::Assign(Source);
  Names->Assign(*static_cast<const TZestDropFieldStatement&>(Source).Names);
}

// An empty list is reported at the statement; each name is checked at the position recorded for
// it.
void TZestDropFieldStatement::Check(const std::string&, TZestCheckContext*, TZestMapInfos* MapInfos) {
  if (Names->Count() == 0) RaiseZestError("缺字段名", GetObjectPosition(this, MapInfos));
  for (int32_t I = 0; I < Names->Count(); ++I)
    CheckFieldName(this, Names->Strings(I), GetObjectPosition(Names->Items(I), MapInfos), false);
}

void TZestAlterFieldStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestFieldChangeStatement::Initialize(MapInfos);
  FieldDef = Create<TZestFieldDef>(this, {}, 0, MapInfos);
}

// With "old AS definition" the first token is the old name and the rest, after AS, is the new
// definition at its absolute position; without AS, OldName is cleared and the whole part is the
// definition.
void TZestAlterFieldStatement::ParseFieldPart(const std::string& Part, TZestMapInfos* MapInfos, int32_t Position) {
  const TRawTokens T = ReadZestTokens(Part, tpoGroups);
  if (T.size() >= 2 && T[1].Upper == "AS") {
    OldName = Trim(T[0].Text);
    const int32_t Rest = T[1].End + 1;
    FieldDef->Parse(Slice(Part, Rest, int32_t(Part.size())), MapInfos, Abs(Position, Rest));
    return;
  }
  OldName.clear();
  FieldDef->Parse(Part, MapInfos, Position);
}

void TZestAlterFieldStatement::ToText(int32_t Indent, std::string& Text) {
  Text = Spaces(Indent) + "ALTER FIELD " + (OldName.empty() ? "" : OldName + " AS ") + ObjText(*FieldDef, 0) +
         " ON " + TableName;
}

void TZestAlterFieldStatement::Reset() {
  TZestFieldChangeStatement::Reset();
  OldName.clear();
  FieldDef->Reset();
}

void TZestAlterFieldStatement::Assign(const TZestObject& Source) {
  TZestFieldChangeStatement::Assign(Source);
  const auto& S = static_cast<const TZestAlterFieldStatement&>(Source);
  OldName = S.OldName;
  FieldDef->Assign(*S.FieldDef);
}

void TZestAlterFieldStatement::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  TZestTableStatement::Check(Dir, Context, MapInfos);
  FieldDef->Check(Dir, Context, MapInfos);
}

// ===========================================================================
// Sub-models

void TZestDeclareSubModelStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestStatement::Initialize(MapInfos);
  Params = Create<TZestStrings>(this, {}, 0, MapInfos);
  Body = Create<TZestStatements>(this, {}, 0, MapInfos);
}

// Reads DECLARE SUBMODEL name [(params)] BEGIN ... END. Blocks are read as single tokens, so the
// BEGIN block must be the last token: anything after it is reported as a missing semicolon at the
// block's end. The body is reparsed into Body at its absolute start.
void TZestDeclareSubModelStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  constexpr TTextParserOptions Options = tpoGroups | tpoBlocks;
  const TRawTokens T = ReadZestTokens(Text, Options);
  if (T.size() < 2 || T[0].Upper != "DECLARE" || T[1].Upper != "SUBMODEL") RaiseIllegal(Text, Position);
  SubModelName = T.size() > 2 ? Trim(T[2].Text) : std::string();
  SetObjectPosition(this, MapInfos, "SubModelName", TokenPos(T, 2, Text, Position));
  size_t I = 3;
  if (I < T.size() && T[I].Kind == ttParenGroup) {
    // Parameters are parsed from inside the parentheses, one position past the opening one.
    Params->Parse(std::string(GroupInnerText(T[I].Text, ')')), MapInfos, Abs(Position, T[I].Start + 1));
    ++I;
  }
  if (I >= T.size() || T[I].Kind != ttBeginBlock)
    RaiseZestError("SubModel语句体必须用Begin/End括起来", TokenPos(T, I, Text, Position));
  // A text parser is set on the block token so BlockBodyView gives the body text and its start and
  // end offsets.
  TLumenTextParser Parser(Text, Options);
  Parser.SetPosition(T[I].Start);
  Parser.Advance();
  int32_t BodyStart = 0, BodyEnd = 0;
  const std::string_view B = Parser.BlockBodyView(BodyStart, BodyEnd);
  if (I + 1 < T.size()) RaiseZestError("End语句缺分号", Abs(Position, T[I].End + 1));
  TZestParser::ReparseStatements(B, Body.get(), Abs(Position, BodyStart), MapInfos);
}

void TZestDeclareSubModelStatement::ToText(int32_t Indent, std::string& Text) {
  const std::string I = Spaces(Indent), CRLF = SCRLF;
  Text = I + "DECLARE SUBMODEL " + SubModelName;
  if (Params->Count() > 0) Text += "(" + ObjText(*Params, 0) + ")";
  Text += CRLF + I + "BEGIN" + CRLF + ObjText(*Body, Indent + 2) + CRLF + I + "END";
}

void TZestDeclareSubModelStatement::Reset() {
  SubModelName.clear();
  Params->Clear();
  Body->Clear();
}

void TZestDeclareSubModelStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  const auto& S = static_cast<const TZestDeclareSubModelStatement&>(Source);
  SubModelName = S.SubModelName;
  Params->Assign(*S.Params);
  Body->Assign(*S.Body);
}

// ===========================================================================
// Renames

void TZestRenameTableStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  // Reads exactly RENAME TABLE old TO new. Missing names become empty strings here; a missing TO
  // is reported where it should stand, and a sixth token as a missing semicolon at its start.
  TZestStatement::Parse(Text, MapInfos, Position);
  const TRawTokens T = ReadZestTokens(Text, tpoSkipComments);
  if (T.size() < 2 || T[0].Upper != "RENAME" || T[1].Upper != "TABLE") RaiseIllegal(Text, Position);
  OldName = T.size() > 2 ? Trim(T[2].Text) : std::string();
  if (T.size() < 4 || T[3].Upper != "TO") RaiseZestError("当前语句缺TO关键字", TokenPos(T, 3, Text, Position));
  NewName = T.size() > 4 ? Trim(T[4].Text) : std::string();
  if (T.size() > 5) RaiseZestError("当前语句缺分号", Abs(Position, T[5].Start));
}

void TZestRenameTableStatement::ToText(int32_t Indent, std::string& Text) {
  Text = Spaces(Indent) + "RENAME TABLE " + OldName + " TO " + NewName;
}

void TZestRenameTableStatement::Reset() {
  OldName.clear();
  NewName.clear();
}

void TZestRenameTableStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  const auto& S = static_cast<const TZestRenameTableStatement&>(Source);
  OldName = S.OldName;
  NewName = S.NewName;
}

void TZestRenameTableStatement::Check(const std::string&, TZestCheckContext*, TZestMapInfos* MapInfos) {
  const int32_t At = GetObjectPosition(this, MapInfos);
  CheckTableName(OldName, At, true, false, false, true);
  CheckTableName(NewName, At, true, false, false, true);
}

// Reads exactly RENAME FIELD old TO new ON table, seven tokens, by the same rules as RENAME TABLE,
// with ON required after the new name.
void TZestRenameFieldStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  const TRawTokens T = ReadZestTokens(Text, tpoSkipComments);
  if (T.size() < 2 || T[0].Upper != "RENAME" || T[1].Upper != "FIELD") RaiseIllegal(Text, Position);
  OldName = T.size() > 2 ? Trim(T[2].Text) : std::string();
  if (T.size() < 4 || T[3].Upper != "TO") RaiseZestError("当前语句缺TO关键字", TokenPos(T, 3, Text, Position));
  NewName = T.size() > 4 ? Trim(T[4].Text) : std::string();
  if (T.size() < 6 || T[5].Upper != "ON") RaiseZestError("当前语句缺ON关键字", TokenPos(T, 5, Text, Position));
  TableName = T.size() > 6 ? Trim(T[6].Text) : std::string();
  if (T.size() > 7) RaiseZestError("当前语句缺分号", Abs(Position, T[7].Start));
}

void TZestRenameFieldStatement::ToText(int32_t Indent, std::string& Text) {
  Text = Spaces(Indent) + Format("RENAME FIELD %s TO %s ON %s", OldName.c_str(), NewName.c_str(), TableName.c_str());
}

void TZestRenameFieldStatement::Reset() {
  TableName.clear();
  OldName.clear();
  NewName.clear();
}

void TZestRenameFieldStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  const auto& S = static_cast<const TZestRenameFieldStatement&>(Source);
  TableName = S.TableName;
  OldName = S.OldName;
  NewName = S.NewName;
}

// The table is checked first, then both field names, with no owner object and all at the
// statement's position.
void TZestRenameFieldStatement::Check(const std::string&, TZestCheckContext*, TZestMapInfos* MapInfos) {
  const int32_t At = GetObjectPosition(this, MapInfos);
  CheckTableName(TableName, At, true, false, false, true);
  CheckFieldName(nullptr, OldName, At, false);
  CheckFieldName(nullptr, NewName, At, false);
}
