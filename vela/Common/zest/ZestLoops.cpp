/*
 * Parses, writes back and checks the loop, cursor and EXIT statements. Each Parse reads the text
 * into raw tokens and checks its fixed keywords in order. Clauses between the keywords are cut out
 * by 1-based offsets and handed to child objects with an absolute position, so a child's errors
 * point into the whole source. WHILE and FOR share ParseBody, which takes a BEGIN...END block or
 * the rest of the text as the body, and AppendBody, which writes it back. Positions saved with
 * SetObjectPosition during Parse are read back by Check to place its errors.
 */
#include "ZestLoops.h"

#include "VelaUtils.h"
#include "ZestRoutines.h"

namespace {

constexpr const char* SIllegalStatement = "非法Zest语句[%s]";
// Groups, bracketed parts and blocks come back as single tokens and comments are skipped, so a DO
// inside parentheses or inside the body block is not seen as the loop's own DO.
constexpr TTextParserOptions tpoLoop = tpoParenGroup | tpoBracketGroup | tpoBlocks | tpoSkipComments;
using TRawTokens = std::vector<TZestRawToken>;

// Turns a 1-based offset in the statement text into a source position: a statement at Position 100
// with a token at offset 7 gives 106.
int32_t Abs(int32_t Position, int32_t Offset) { return Position + Offset - 1; }

// Cuts the 1-based, inclusive range From..To, clamped to the string; a reversed range gives an
// empty string, and Slice("WHILE x DO", 6, 8) returns " x ".
std::string Slice(const std::string& S, int32_t From, int32_t To) {
  if (From < 1) From = 1;
  if (To > int32_t(S.size())) To = int32_t(S.size());
  if (To < From) return {};
  return S.substr(size_t(From) - 1, size_t(To - From + 1));
}

int32_t Here(const std::string& Text, int32_t Position) { return Position + LeadingBlankCount(Text); }

[[noreturn]] void RaiseIllegal(const std::string& Text, int32_t Position) {
  RaiseZestErrorFmt(Here(Text, Position), SIllegalStatement, Trim(Text).c_str());
}

// A word of its own, not an operand next to an operator.
bool IsStandaloneWord(const std::string& Text, const TZestRawToken& T, std::string_view Word) {
  // Token ends are inclusive, hence End + 1 for the exclusive end passed on.
  return T.Kind == ttWord && T.Upper == Word && IsStandaloneOperand(Text, T.Start, T.End + 1);
}

// Returns the index of the first token at or after From that is one of Words, or T.size() when
// there is none; Words are compared with the upper-cased text, so they must be written in
// capitals. With Standalone false any word token matches, even one next to an operator.
size_t FindWord(const std::string& Text, const TRawTokens& T, size_t From, std::initializer_list<const char*> Words,
                bool Standalone = true) {
  for (size_t I = From; I < T.size(); ++I)
    for (const char* W : Words)
      if (Standalone ? IsStandaloneWord(Text, T[I], W) : (T[I].Kind == ttWord && T[I].Upper == W)) return I;
  return T.size();
}

}  // namespace

// ===========================================================================
// Loops

void TZestLoopStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestStatement::Initialize(MapInfos);
  Body = Create<TZestStatements>(this, {}, 0, MapInfos);
}

void TZestLoopStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  Body->Assign(*static_cast<const TZestLoopStatement&>(Source).Body);
}

void TZestLoopStatement::ParseBody(const std::string& Text, const TRawTokens& T, size_t Index,
                                   TZestMapInfos* MapInfos, int32_t Position) {
  // With no token after DO, the body is left as it was.
  if (Index >= T.size()) return;
  // Without a BEGIN block, the body is everything from this token to the end of the text.
  if (T[Index].Kind != ttBeginBlock) {
    TZestParser::ReparseStatements(ZestSliceView(Text, T[Index].Start, int32_t(Text.size())), Body.get(),
                                   Abs(Position, T[Index].Start), MapInfos);
    return;
  }
  // A fresh parser over the whole text is placed on the block's first character; BlockBodyView
  // then gives the inner text and fills BodyStart and BodyEnd.
  TLumenTextParser Parser(TLumenTextView{Text}, tpoLoop);
  Parser.SetPosition(T[Index].Start);
  Parser.Advance();
  int32_t BodyStart = 0, BodyEnd = 0;
  const std::string_view B = Parser.BlockBodyView(BodyStart, BodyEnd);
  // Any token after the block means more text follows END in the same statement; this is raised
  // just after the block, before the body is parsed.
  if (Index + 1 < T.size()) RaiseZestError("End语句缺分号", Abs(Position, T[Index].End + 1));
  TZestParser::ReparseStatements(B, Body.get(), Abs(Position, BodyStart), MapInfos);
}

void TZestLoopStatement::AppendBody(int32_t Indent, std::string& Out) {
  // Writes CRLF, BEGIN, the body indented two more spaces, CRLF and END, with no closing
  // semicolon.
  Out += SCRLF + Spaces(Indent) + "BEGIN" + SCRLF;
  Body->AppendText(Indent + 2, Out);
  Out += SCRLF + Spaces(Indent) + "END";
}

void TZestWhileStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestLoopStatement::Initialize(MapInfos);
  Condition = Create<TZestExprStatement>(this, {}, 0, MapInfos);
}

// Marks only the first keyword and DO, with exclusive end offsets; Position is not used.
std::unique_ptr<TZestTokens> TZestWhileStatement::Tokenize(const std::string& Text, int32_t) {
  const TRawTokens T = ReadZestTokens(Text, tpoLoop);
  auto Tokens = std::make_unique<TZestTokens>();
  if (T.empty()) return Tokens;
  Tokens->Add(T[0].Upper, T[0].Start, T[0].End + 1);
  const size_t Do = FindWord(Text, T, 1, {"DO"});
  if (Do < T.size()) Tokens->Add("DO", T[Do].Start, T[Do].End + 1);
  return Tokens;
}

void TZestWhileStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  const TRawTokens T = ReadZestTokens(Text, tpoLoop);
  if (T.empty() || T[0].Upper != "WHILE") RaiseIllegal(Text, Position);
  const size_t Do = FindWord(Text, T, 1, {"DO"});
  if (Do >= T.size()) RaiseZestErrorFmt(Here(Text, Position), "非法语句[%s], 缺Do子句", Trim(Text).c_str());
  // The condition is the raw text between WHILE and the first standalone DO: "WHILE x>0 DO BEGIN
  // ... END" at Position 50 gives " x>0 ", parsed at 55.
  const std::string Cond = Slice(Text, T[0].End + 1, T[Do].Start - 1);
  if (Trim(Cond).empty()) RaiseZestErrorFmt(Here(Text, Position), "非法语句[%s], 缺条件子句", Trim(Text).c_str());
  Condition->Parse(Cond, MapInfos, Abs(Position, T[0].End + 1));
  ParseBody(Text, T, Do + 1, MapInfos, Position);
}

// Appends rather than assigns, which is why ToText clears Text first; the spacing around the
// condition is rebuilt, not kept.
void TZestWhileStatement::AppendText(int32_t Indent, std::string& Text) {
  Text += Spaces(Indent) + "WHILE " + Condition->GetExprText() + " DO";
  AppendBody(Indent, Text);
}

void TZestWhileStatement::Reset() {
  Condition->Reset();
  Body->Clear();
}

void TZestWhileStatement::Assign(const TZestObject& Source) {
  TZestLoopStatement::Assign(Source);
  Condition->Assign(*static_cast<const TZestWhileStatement&>(Source).Condition);
}

void TZestWhileStatement::GetParts(std::vector<TZestObject*>& Parts) {
  Parts.push_back(Condition.get());
  Parts.push_back(Body.get());
}

void TZestWhileStatement::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  Condition->Check(Dir, Context, MapInfos);
  Body->Check(Dir, Context, MapInfos);
}

void TZestForStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestLoopStatement::Initialize(MapInfos);
  StartExpr = Create<TZestExprStatement>(this, {}, 0, MapInfos);
  EndExpr = Create<TZestExprStatement>(this, {}, 0, MapInfos);
}

std::unique_ptr<TZestTokens> TZestForStatement::Tokenize(const std::string& Text, int32_t) {
  const TRawTokens T = ReadZestTokens(Text, tpoLoop);
  auto Tokens = std::make_unique<TZestTokens>();
  // The first four tokens must be FOR, the variable, ':' and '=', because ":=" is read as two
  // tokens; the ":=" mark spans both of them.
  if (T.size() < 4) return Tokens;
  Tokens->Add(T[0].Upper, T[0].Start, T[0].End + 1);
  Tokens->Add(":=", T[2].Start, T[3].End + 1);
  // TO, DOWNTO and DO are matched as plain word tokens, not as standalone ones as in WHILE.
  const size_t To = FindWord(Text, T, 4, {"TO", "DOWNTO"}, false);
  if (To >= T.size()) return Tokens;
  Tokens->Add(T[To].Upper, T[To].Start, T[To].End + 1);
  const size_t Do = FindWord(Text, T, To + 1, {"DO"}, false);
  if (Do < T.size()) Tokens->Add("DO", T[Do].Start, T[Do].End + 1);
  return Tokens;
}

void TZestForStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  const TRawTokens T = ReadZestTokens(Text, tpoLoop);
  // Every error after the head is placed at the statement's first non-blank character, not at the
  // missing clause.
  const int32_t At = Here(Text, Position);
  if (T.size() < 4 || T[0].Upper != "FOR" || T[2].Text != ":" || T[3].Text != "=") RaiseIllegal(Text, Position);
  VarCode = Trim(T[1].Text);
  SetObjectPosition(this, MapInfos, "VarCode", Abs(Position, T[1].Start));
  // For "FOR i := 1 TO 10 DO x" this gives VarCode "i", start text " 1 ", end text " 10 " and
  // Descending false.
  const size_t To = FindWord(Text, T, 4, {"TO", "DOWNTO"}, false);
  if (To >= T.size()) RaiseZestError("缺To/DownTo子句", At);
  const std::string Start = Slice(Text, T[3].End + 1, T[To].Start - 1);
  if (Trim(Start).empty()) RaiseZestError("缺开始条件", At);
  Descending = T[To].Upper == "DOWNTO";
  const size_t Do = FindWord(Text, T, To + 1, {"DO"}, false);
  if (Do >= T.size()) RaiseZestError("缺Do子句", At);
  const std::string End = Slice(Text, T[To].End + 1, T[Do].Start - 1);
  if (Trim(End).empty()) RaiseZestError("缺结束条件", At);
  // Both expressions are parsed only after every clause has been found, so a missing DO is
  // reported before any expression error.
  StartExpr->Parse(Start, MapInfos, Abs(Position, T[3].End + 1));
  EndExpr->Parse(End, MapInfos, Abs(Position, T[To].End + 1));
  ParseBody(Text, T, Do + 1, MapInfos, Position);
}

void TZestForStatement::AppendText(int32_t Indent, std::string& Text) {
  Text += Spaces(Indent) + "FOR " + VarCode + " := " + StartExpr->GetExprText() + (Descending ? " DOWNTO " : " TO ") +
         EndExpr->GetExprText() + " DO";
  AppendBody(Indent, Text);
}

void TZestForStatement::Reset() {
  VarCode.clear();
  StartExpr->Reset();
  EndExpr->Reset();
  Descending = false;
  Body->Clear();
}

void TZestForStatement::Assign(const TZestObject& Source) {
  TZestLoopStatement::Assign(Source);
  const auto& S = static_cast<const TZestForStatement&>(Source);
  VarCode = S.VarCode;
  StartExpr->Assign(*S.StartExpr);
  EndExpr->Assign(*S.EndExpr);
  Descending = S.Descending;
}

void TZestForStatement::CollectVariables(std::vector<std::string>& Strings) {
  Strings.push_back(VarCode);
  TZestLoopStatement::CollectVariables(Strings);
}

void TZestForStatement::GetParts(std::vector<TZestObject*>& Parts) {
  Parts.push_back(StartExpr.get());
  Parts.push_back(EndExpr.get());
  Parts.push_back(Body.get());
}

void TZestForStatement::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  CheckVarName(VarCode, GetObjectPosition(this, MapInfos, "VarCode"));
  StartExpr->Check(Dir, Context, MapInfos);
  EndExpr->Check(Dir, Context, MapInfos);
  Body->Check(Dir, Context, MapInfos);
}

// ===========================================================================
// Cursors

namespace {

// Reads the head words and the cursor name; the index behind the name.
size_t ReadCursorHead(const std::string& Text, const TRawTokens& T, const char* Head, int32_t Position,
                      std::string& Name, int32_t& NamePos) {
  size_t I = 0;
  std::string H = Head;
  for (size_t P = 0; P <= H.size();) {
    size_t Q = H.find(' ', P);
    if (Q == std::string::npos) Q = H.size();
    if (I >= T.size() || T[I].Upper != H.substr(P, Q - P)) RaiseIllegal(Text, Position);
    ++I;
    P = Q + 1;
  }
  // With no token left, the name is empty and placed at the statement's first non-blank character,
  // and CheckName judges it there.
  Name = I < T.size() ? Trim(T[I].Text) : std::string();
  NamePos = I < T.size() ? Abs(Position, T[I].Start) : Here(Text, Position);
  CheckName(Name, "游标名", NamePos);
  // The index just past the name, which may equal T.size().
  return I + 1;
}

}  // namespace

void TZestCursorStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  const TRawTokens T = ReadZestTokens(Text, tpoSkipComments);
  int32_t NamePos = 0;
  const size_t I = ReadCursorHead(Text, T, Head(), Position, CursorName, NamePos);
  SetObjectPosition(this, MapInfos, "CursorName", NamePos);
  // Extra tokens after the name raise the statement's Trailing message at the first of them; when
  // Trailing is null they are ignored.
  if (I < T.size() && Trailing()) RaiseZestError(Trailing(), Abs(Position, T[I].Start));
}

void TZestCursorStatement::ToText(int32_t Indent, std::string& Text) {
  Text = Spaces(Indent) + Head() + " " + CursorName;
}

void TZestCursorStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  CursorName = static_cast<const TZestCursorStatement&>(Source).CursorName;
}

void TZestCursorStatement::Check(const std::string&, TZestCheckContext*, TZestMapInfos* MapInfos) {
  if (CursorName.empty()) RaiseZestError("缺游标名", GetObjectPosition(this, MapInfos));
  CheckName(CursorName, "游标名", GetObjectPosition(this, MapInfos, "CursorName"));
}

void TZestDeclareCursorStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestCursorStatement::Initialize(MapInfos);
  Select = Create<TZestSelectStatement>(this, {}, 0, MapInfos);
}

void TZestDeclareCursorStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  const TRawTokens T = ReadZestTokens(Text, tpoSkipComments);
  int32_t NamePos = 0;
  const size_t I = ReadCursorHead(Text, T, Head(), Position, CursorName, NamePos);
  SetObjectPosition(this, MapInfos, "CursorName", NamePos);
  // The name must be followed by FOR, and everything after FOR, up to the end of the text, is the
  // select.
  if (I >= T.size() || T[I].Upper != "FOR")
    RaiseZestErrorFmt(Here(Text, Position), "非法语句[%s], 缺For子句", Trim(Text).c_str());
  const int32_t Rest = T[I].End + 1;
  Select->Parse(Slice(Text, Rest, int32_t(Text.size())), MapInfos, Abs(Position, Rest));
}

void TZestDeclareCursorStatement::ToText(int32_t Indent, std::string& Text) {
  std::string S;
  Select->ToText(Indent, S);
  // The select's text, written with the same Indent, goes on the line after FOR.
  Text = Spaces(Indent) + "DECLARE CURSOR " + CursorName + " FOR" + SCRLF + S;
}

void TZestDeclareCursorStatement::Reset() {
  TZestCursorStatement::Reset();
  Select->Reset();
}

void TZestDeclareCursorStatement::Assign(const TZestObject& Source) {
  TZestCursorStatement::Assign(Source);
  Select->Assign(*static_cast<const TZestDeclareCursorStatement&>(Source).Select);
}

void TZestDeclareCursorStatement::Check(const std::string& Dir, TZestCheckContext* Context,
                                        TZestMapInfos* MapInfos) {
  TZestCursorStatement::Check(Dir, Context, MapInfos);
  Select->Check(Dir, Context, MapInfos);
}

void TZestFetchCursorStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestCursorStatement::Initialize(MapInfos);
  Variables = Create<TZestStrings>(this, {}, 0, MapInfos);
}

void TZestFetchCursorStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  const TRawTokens T = ReadZestTokens(Text, tpoSkipComments);
  // FETCH has its own layout, FETCH FROM name INTO variables, at fixed token indexes 0 to 3, so it
  // does not use ReadCursorHead.
  if (T.empty() || T[0].Upper != "FETCH") RaiseIllegal(Text, Position);
  if (T.size() < 2 || T[1].Upper != "FROM")
    RaiseZestErrorFmt(Here(Text, Position), "非法语句[%s]，缺From子句", Trim(Text).c_str());
  CursorName = T.size() > 2 ? Trim(T[2].Text) : std::string();
  const int32_t NamePos = T.size() > 2 ? Abs(Position, T[2].Start) : Here(Text, Position);
  CheckName(CursorName, "游标名", NamePos);
  SetObjectPosition(this, MapInfos, "CursorName", NamePos);
  if (T.size() < 4 || T[3].Upper != "INTO")
    RaiseZestErrorFmt(Here(Text, Position), "非法语句[%s]，缺Into子句", Trim(Text).c_str());
  const int32_t Rest = T[3].End + 1;
  Variables->Parse(Slice(Text, Rest, int32_t(Text.size())), MapInfos, Abs(Position, Rest));
}

void TZestFetchCursorStatement::ToText(int32_t Indent, std::string& Text) {
  std::string V;
  Variables->ToText(0, V);
  Text = Spaces(Indent) + "FETCH FROM " + CursorName + " INTO " + V;
}

void TZestFetchCursorStatement::Reset() {
  TZestCursorStatement::Reset();
  Variables->Clear();
}

void TZestFetchCursorStatement::Assign(const TZestObject& Source) {
  TZestCursorStatement::Assign(Source);
  Variables->Assign(*static_cast<const TZestFetchCursorStatement&>(Source).Variables);
}

void TZestFetchCursorStatement::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  TZestCursorStatement::Check(Dir, Context, MapInfos);
  // At least one variable is required, and each is checked at the position recorded for its own
  // item.
  if (Variables->Count() == 0) RaiseZestError("缺变量", GetObjectPosition(this, MapInfos));
  for (int32_t I = 0; I < Variables->Count(); ++I)
    CheckVarName(Variables->Strings(I), GetObjectPosition(Variables->Items(I), MapInfos));
}

// ===========================================================================
// EXIT

void TZestExitStatement::Check(const std::string&, TZestCheckContext*, TZestMapInfos* MapInfos) {
  // Walks up the parent chain, so an enclosing function or procedure definition at any depth
  // accepts the EXIT.
  for (TZestObject* P = GetParent(); P; P = P->GetParent())
    if (dynamic_cast<TZestCreateFunctionStatement*>(P) || dynamic_cast<TZestCreateProcedureStatement*>(P)) return;
  RaiseZestError("Exit只能用在函数或存储过程体重", GetObjectPosition(this, MapInfos));
}
