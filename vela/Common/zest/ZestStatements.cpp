/*
 * Implements the statement list and the general statements: expressions, one-word statements,
 * IF/ELSE IF/ELSE, DEFINE constants, DECLARE variables and parameters, DECLARE [TEXT] MACRO, :=
 * assignments, and INCLUDE splicing. Each Parse reads its text with TLumenTextParser and turns
 * 1-based offsets into absolute positions with Abs. Sub-texts such as conditions, bodies and
 * defaults go to children made in Initialize, often through TZestParser::ReparseStatements. The
 * list's AppendText chooses semicolons and line breaks between statements. ExpandIncludes runs two
 * passes sharing one thread-local TExpansion: all INCLUDEs are resolved first, then copies are
 * spliced in.
 */
#include "ZestStatements.h"

#include <unordered_map>

#include "PathUtils.h"
#include "VelaUtils.h"
#include "ZestDataStatements.h"
#include "ZestDefinitions.h"
#include "ZestRoutines.h"

namespace {

constexpr const char* SIllegalStatement = "非法Zest语句[%s]";

// Absolute position of a 1-based offset of a statement's text.
int32_t Abs(int32_t Position, int32_t Offset) { return Position + Offset - 1; }

// 1-based inclusive slice clamped to S: ("ABCDE", 0, 9) is the whole string, (4, 2) is empty.
std::string Slice(const std::string& S, int32_t From, int32_t To) {
  if (From < 1) From = 1;
  if (To > int32_t(S.size())) To = int32_t(S.size());
  if (To < From) return {};
  return S.substr(size_t(From) - 1, size_t(To - From + 1));
}

bool IsComment(const TZestObject* Obj) { return dynamic_cast<const TZestCommentStatement*>(Obj) != nullptr; }

// Trailing comments are written on the line of the statement before them.
bool IsTrailingComment(const TZestObject* Obj) {
  const auto* C = dynamic_cast<const TZestCommentStatement*>(Obj);
  return C && C->Trailing;
}

// -1 for an object that is not a statement, so it matches no group in AppendText.
int KindOf(const TZestObject* Obj) {
  const auto* S = dynamic_cast<const TZestStatement*>(Obj);
  return S ? S->Kind() : -1;
}

}  // namespace

// Kinds for which AppendText puts a blank line before and after; a null statement is not one.
bool IsBlockStatement(const TZestStatement* Statement) {
  if (!Statement) return false;
  switch (Statement->Kind()) {
    case 2: case 6: case 8: case 9: case 10: case 11: case 12: case 19: case 23: case 24: case 29: case 31:
    case 34: case 35: case 36: case 37: case 38: case 39: case 40: case 52: case 54: case 56:
      return true;
    default:
      return false;
  }
}

// ===========================================================================
// TZestStatements

void TZestStatements::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  // The base parse runs first, then ReparseStatements splits the text into this list.
  TZestObjectList::Parse(Text, MapInfos, Position);
  TZestParser::ReparseStatements(Text, this, Position, MapInfos);
}

// Searches only the statements before Caller, in order, so a function declared later is not found
// from Caller, and the first hit wins. Items of kind 1 search themselves. A declaration whose
// FuncName matches by SameText becomes a custom function. With no hit the base class searches on.
void TZestStatements::FindFunction(const std::string& Dir, const std::string& Name, Ref<IKexFunction>& Func,
                                   TZestObject* Caller) {
  // Cleared first so a stale value from the caller never counts as found.
  Func = nullptr;
  TZestIncludeLookupScope Lookup;
  for (auto& Item : FItems) {
    if (Item.get() == Caller) break;
    auto* S = static_cast<TZestStatement*>(Item.get());
    if (S->Kind() == 1) {
      S->FindFunction(Dir, Name, Func, nullptr);
    } else if (auto* F = dynamic_cast<TZestDeclareFunctionStatement*>(S)) {
      if (SameText(F->FuncName, Name)) CreateCustomFunction(F, Func);
    }
    if (Func) return;
  }
  TZestObjectList::FindFunction(Dir, Name, Func, Caller);
}

void TZestStatements::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  // The scope object lives for the whole check of the list and its items.
  TZestIncludeCacheScope Includes;
  TZestObjectList::Check(Dir, Context, MapInfos);
}

namespace {

// One expansion: the statements that stand in for every INCLUDE of the list
// expanded and of the lists nested in it. All are found before any list
// changes, so that a file that includes itself, or includes the file whose
// block is being expanded, comes in as it was read.
struct TExpansion {
  // The list on which the outer call started; a loaded file that contains it is cloned.
  const TZestObject* Root = nullptr;
  // True in the first pass, which fills Files and Sources; false in the second, which splices.
  bool Resolving = true;
  std::unordered_map<std::string, const TZestStatements*> Files;  // by resolved path
  std::unordered_map<const TZestObject*, const TZestStatements*> Sources;  // INCLUDE item to its file
  std::vector<std::unique_ptr<TZestObject>> AsRead;  // copies of the files the expansion changes
};
// Non-null only while an outer ExpandIncludes runs on this thread; calls on nested lists find it
// and join that expansion.
thread_local TExpansion* GExpansion = nullptr;

// True when Outer is Obj or one of its ancestors; a null Obj gives false.
bool Encloses(const TZestObject* Outer, const TZestObject* Obj) {
  for (; Obj; Obj = Obj->GetParent())
    if (Obj == Outer) return true;
  return false;
}

}  // namespace

// Each INCLUDE, in this list and in every block nested in it, is replaced by
// copies of its file's statements, in their order. What comes in is not
// expanded again: a file's own INCLUDEs stay statements, so a file that
// includes itself ends after one step and the result grows with the files
// read, not with the paths through them.
void TZestStatements::ExpandIncludes(TZestFileLoader* Context, const std::string& Dir) {
  // The outermost call sets up the expansion and runs both passes over this list. TClear is
  // declared after Expansion, so the pointer is reset before Expansion dies, on return or
  // exception.
  if (!GExpansion) {
    TExpansion Expansion;
    Expansion.Root = this;
    GExpansion = &Expansion;
    struct TClear {
      ~TClear() { GExpansion = nullptr; }
    } Clear;
    // Pass one records, for each INCLUDE in this list and in nested ones, the statements of its
    // file; no list changes yet.
    ExpandIncludes(Context, Dir);
    Expansion.Resolving = false;
    ExpandIncludes(Context, Dir);
    return;
  }
  TExpansion& E = *GExpansion;
  size_t Includes = 0, Added = 0;
  // Other statements recurse in both passes so blocks nested in them take part; in pass two each
  // INCLUDE only adds its file's item count to Added.
  for (auto& Item : FItems) {
    auto* S = static_cast<TZestStatement*>(Item.get());
    if (S->Kind() != TZestIncludeStatement::ClassKind) {
      S->ExpandIncludes(Context, Dir);
      continue;
    }
    if (!E.Resolving) {
      ++Includes;
      Added += size_t(E.Sources.at(S)->Count());
      continue;
    }
    std::string Path;
    // The path is resolved against Dir and, when a loader is given, its search paths.
    ResolveFilePath(Dir, S->IncludedFileName(), Context ? &Context->SearchPaths() : nullptr, Path);
    // Each resolved path is loaded once; later INCLUDEs of it reuse the entry.
    auto [It, New] = E.Files.try_emplace(Path, nullptr);
    if (New) {
      const TZestStatements* Loaded = GetLoadedStatements(Context, Path);
      // When the loaded file holds the root list (it includes the file being expanded), a clone
      // kept in AsRead stands in for it, so later copies come from the statements as read.
      if (Encloses(Loaded, E.Root)) {
        E.AsRead.push_back(Loaded->Clone());
        Loaded = static_cast<const TZestStatements*>(E.AsRead.back().get());
      }
      It->second = Loaded;
    }
    E.Sources[S] = It->second;
  }
  // A list without INCLUDEs is left untouched, and so is every list in pass one, where Includes
  // stays 0.
  if (!Includes) return;
  // The copies are made before the list is touched, so that running out of
  // memory leaves this list as it was.
  std::vector<std::unique_ptr<TZestObject>> Copies;
  Copies.reserve(Added);
  auto IsInclude = [](const std::unique_ptr<TZestObject>& Item) {
    return static_cast<const TZestStatement*>(Item.get())->Kind() == TZestIncludeStatement::ClassKind;
  };
  for (auto& Item : FItems) {
    if (!IsInclude(Item)) continue;
    const TZestStatements* File = E.Sources.at(Item.get());
    // Copies are made for the INCLUDEs in list order and, within each, in file order; the loop
    // below takes them in the same order.
    for (int32_t J = 0; J < File->Count(); ++J) Copies.push_back(File->Items(J)->Clone());
  }
  std::vector<std::unique_ptr<TZestObject>> Out;
  // E.g. [A, INCLUDE f, B] with f holding [X, Y]: 3 - 1 + 2 = 4 slots, and the list becomes [A, X,
  // Y, B].
  Out.reserve(FItems.size() - Includes + Added);
  auto Copy = Copies.begin();
  for (auto& Item : FItems) {
    if (!IsInclude(Item)) {
      Out.push_back(std::move(Item));
      continue;
    }
    // The copies become children of this list; they are not expanded again, since the recursion
    // over items has already run.
    for (int32_t J = E.Sources.at(Item.get())->Count(); J > 0; --J, ++Copy) {
      (*Copy)->SetParent(this);
      Out.push_back(std::move(*Copy));
    }
  }
  // The old vector, holding the INCLUDE statements, is freed when Out goes out of scope.
  FItems.swap(Out);
}

void TZestStatements::CollectFiles(TZestFileLoader* Context, const std::string& Dir, const std::string& FileName) {
  for (auto& Item : FItems) Item->CollectFiles(Context, Dir, FileName);
}

void TZestStatements::ToText(int32_t Indent, std::string& Text) {
  Text.clear();
  AppendText(Indent, Text);
}

// Before each item after the first, a ";" ends the previous one unless it is a comment, then comes
// a line break or a blank line. Trailing comments join their statement's line at their own
// LeadingBlanks. A final ";" follows the last item unless it is a comment, the list is a macro
// body, or it is the only statement of an IF block.
void TZestStatements::AppendText(int32_t Indent, std::string& Text) {
  const std::string CRLF = SCRLF, Blank = std::string(SCRLF) + SCRLF;
  auto Block = [](const TZestObject* Obj) { return IsBlockStatement(dynamic_cast<const TZestStatement*>(Obj)); };
  auto InGroup = [](int Kind, int Group) { return Kind == Group; };
  for (int32_t I = 0; I < Count(); ++I) {
    TZestObject* Item = Items(I);
    if (I == 0) {
      Item->AppendText(Indent, Text);
      continue;
    }
    TZestObject* Before = Items(I - 1);
    // Grouping looks past a trailing comment to the statement it follows.
    TZestObject* Previous = (IsTrailingComment(Before) && I >= 2) ? Items(I - 2) : Before;
    std::string Sep;
    if (IsComment(Before)) {
      // After a comment: a blank line only when a trailing comment sits next to a block statement
      // on either side, otherwise a line break.
      Sep = (IsTrailingComment(Before) && ((I >= 2 && Block(Items(I - 2))) || Block(Item))) ? Blank : CRLF;
    } else if (IsComment(Item)) {
      // Nothing before a trailing comment so it stays on the same line; a blank line before other
      // comments.
      Sep = IsTrailingComment(Item) ? "" : Blank;
    } else {
      bool Decided = false;
      // Statements of the same group (kind 1, 2 or 18) follow each other with a line break;
      // entering or leaving a group takes a blank line, e.g. kind 1 then kind 2. The first group
      // in this order that either side belongs to decides.
      for (int Group : {1, 2, 18}) {
        const bool Cur = InGroup(KindOf(Item), Group), Prev = InGroup(KindOf(Previous), Group);
        if (Cur) {
          Sep = Prev ? CRLF : Blank;
          Decided = true;
          break;
        }
        if (Prev) {
          Sep = Blank;
          Decided = true;
          break;
        }
      }
      // Outside the groups, a block statement on either side takes a blank line.
      if (!Decided) Sep = (Block(Before) || Block(Item)) ? Blank : CRLF;
    }
    if (!IsComment(Before)) Text += ";";
    Text += Sep;
    if (IsTrailingComment(Item))
      Item->AppendText(static_cast<TZestCommentStatement*>(Item)->LeadingBlanks, Text);
    else
      Item->AppendText(Indent, Text);
  }
  if (Count() == 0 || IsComment(Items(Count() - 1))) return;
  bool Semicolon = true;
  if (dynamic_cast<TZestIfThenBlock*>(GetParent()))
    Semicolon = Count() > 1;
  else if (dynamic_cast<TZestDeclareMacroStatement*>(GetParent()))
    Semicolon = false;
  if (Semicolon) Text += ";";
}

// ===========================================================================
// Expressions

void TZestExprStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  // Statements that keep their comments hand whole clauses over; the
  // expression engine reads no comments, and blanks keep the offsets.
  const std::string Plain = BlankComments(Text);
  TZestStatement::Parse(Plain, MapInfos, Position);
  // Only a text whose literal or group was left open can end in ";" (it
  // swallowed the statement's end); without it the text reads back the same.
  FText = Trim(TrimStatementEnd(Plain));
}

void TZestExprStatement::ToText(int32_t Indent, std::string& Text) { Text = Spaces(Indent) + FText; }

void TZestExprStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  FText = static_cast<const TZestExprStatement&>(Source).FText;
}

void TZestExprStatement::CollectVariables(std::vector<std::string>& Strings) {
  TZestVarCodeAnalyzer::CollectVariables(FText, Strings);
}

void TZestExprStatement::CollectFunctions(TStrKeyHash& Names) { TZestVarCodeAnalyzer::CollectFunctions(FText, Names); }

// Map2 renames first and Map renames its result.
void TZestExprStatement::RenameIdentifiers(TStrKeyHash& Map, TStrKeyHash& Map2) {
  FText = TZestVarCodeAnalyzer::RenameWords(TZestVarCodeAnalyzer::RenameWords(FText, Map2), Map);
}

void TZestExprStatement::ReplaceVariables(const TStrKeyStrHash& Values) {
  FText = TZestVarCodeAnalyzer::ReplaceVariables(FText, Values);
}

bool TZestExprStatement::HasMacros() { return HasMacroReference(FText); }

// An empty expression passes. Otherwise the text is handed to a new Kex parser with function
// lookup through QueryFunction, and errors come as exceptions. A Kex error's positive code is
// taken as the 1-based offset into FText, other errors use 1: code 5 for an object at position 200
// is reported at 204.
void TZestExprStatement::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  if (FText.empty()) return;
  try {
    Ref<IKexParser> Parser = TZestParser::GetKexEngine()->CreateParser();
    Parser->RegisterIgnoreCodeDelimiter('[', ']');
    Parser->SetExpression(FText, [&](void*, const std::string& Name, int32_t) -> Ref<IKexFunction> {
      return QueryFunction(Name, &Dir, Context);
    });
  } catch (const std::exception& E) {
    const auto* Kex = dynamic_cast<const EKexError*>(&E);
    const int32_t P = Kex && Kex->GetCode() > 0 ? Kex->GetCode() : 1;
    RaiseZestErrorFmt(P + GetObjectPosition(this, MapInfos) - 1, "表达式[%s]错误\r\n\r\n详细信息：%s", FText.c_str(),
                      E.what());
  }
}

// A list in parentheses is read from inside them: for " (a, b)" Open is 2 and Close is the 0-based
// index 6 of ")", so the slice 3..6 gives "a, b" at Position + 2.
void TZestExprStatements::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestObjectList::Parse(Text, MapInfos, Position);
  if (IsParenthesized(Text)) {
    const int32_t Open = LeadingBlankCount(Text) + 1;
    const size_t Close = Text.find_last_of(')');
    ParseItems(Slice(Text, Open + 1, int32_t(Close)), MapInfos, &ZestClassOf<TZestExprStatement>, Position + Open);
    return;
  }
  ParseItems(Text, MapInfos, &ZestClassOf<TZestExprStatement>, Position);
}

// ===========================================================================
// Fixed statements

void TZestFixedStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  // The text must be the keyword alone; any token after it is reported as a missing semicolon just
  // past the keyword.
  TZestStatement::Parse(Text, MapInfos, Position);
  TLumenTextParser Parser(Text, tpoSkipComments);
  if (!SameText(Parser.NextToken(), Keyword()))
    RaiseZestErrorFmt(Position + LeadingBlankCount(Text), SIllegalStatement, Trim(Text).c_str());
  const int32_t After = Parser.GetTokenEnd() + 1;
  Parser.Advance();
  if (Parser.GetTokenKind() != ttEnd) RaiseZestError(Keyword() + "语句后缺分号", Abs(Position, After));
}

void TZestFixedStatement::ToText(int32_t Indent, std::string& Text) { Text = Spaces(Indent) + Keyword(); }

// ===========================================================================
// IF

void TZestIfThenBlock::Initialize(TZestMapInfos* MapInfos) {
  TZestObject::Initialize(MapInfos);
  Condition = Create<TZestExprStatement>(this, {}, 0, MapInfos);
  Statements = Create<TZestStatements>(this, {}, 0, MapInfos);
}

void TZestIfThenBlock::Reset() {
  Condition->Reset();
  Statements->Reset();
}

void TZestIfThenBlock::Assign(const TZestObject& Source) {
  TZestObject::Assign(Source);
  const auto& S = static_cast<const TZestIfThenBlock&>(Source);
  Condition->Assign(*S.Condition);
  Statements->Assign(*S.Statements);
}

void TZestIfThenBlock::GetParts(std::vector<TZestObject*>& Parts) {
  Parts.push_back(Condition.get());
  Parts.push_back(Statements.get());
}

void TZestIfThenBlock::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  Condition->Check(Dir, Context, MapInfos);
  Statements->Check(Dir, Context, MapInfos);
}

void TZestIfThenBlock::ToText(int32_t Indent, std::string& Text) {
  Text.clear();
  AppendText(Indent, Text);
}

// BEGIN and END are needed for more than one statement or for a single nested IF.
bool TZestIfThenBlock::Enclosed() const {
  const int32_t N = Statements->Count();
  return N > 1 || (N == 1 && Statements->Statements(0)->Kind() == TZestIfThenStatement::ClassKind);
}

// TrimFirst is set when "ELSE " is already on the line, so the first line gets no indent. A block
// with a condition starts with IF ... THEN. An ELSE block of at most one statement that isn't an
// IF is written right after "ELSE " with its leading blanks trimmed.
void TZestIfThenBlock::AppendBlock(int32_t Indent, bool TrimFirst, std::string& Out) {
  const int32_t First = TrimFirst ? 0 : Indent;
  if (!Condition->GetExprText().empty()) {
    Out += Spaces(First) + "IF " + Condition->GetExprText() + " THEN" + SCRLF;
  } else if (TrimFirst && !Enclosed()) {
    // Begins with its one statement's own blanks; seldom met, so copied.
    std::string S;
    Statements->ToText(Indent + 2, S);
    Out += TrimLeft(S);
    return;
  }
  if (Enclosed()) {
    // With no condition BEGIN shares the ELSE line; after IF ... THEN it stands on its own line at
    // the statement's indent.
    Out += Spaces(Condition->GetExprText().empty() ? First : Indent) + "BEGIN" + SCRLF;
    Statements->AppendText(Indent + 2, Out);
    Out += SCRLF + Spaces(Indent) + "END";
  } else {
    Statements->AppendText(Indent + 2, Out);
  }
}

void TZestIfThenBlock::AppendText(int32_t Indent, std::string& Out) { AppendBlock(Indent, false, Out); }

void TZestIfThenStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestStatement::Initialize(MapInfos);
  Blocks = Create<TBlocks>(this, {}, 0, MapInfos);
}

// Reads IF cond THEN body, then any number of ELSE IF cond THEN body, and an optional final ELSE
// body, each into one TZestIfThenBlock. THEN and ELSE are found only as standalone words outside
// groups and BEGIN/END blocks, which come back as single tokens.
void TZestIfThenStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  TLumenTextParser Parser(TLumenTextView{Text}, tpoParenGroup | tpoBracketGroup | tpoBlocks | tpoSkipComments);
  if (!SameText(Parser.NextToken(), "IF"))
    RaiseZestErrorFmt(Position + LeadingBlankCount(Text), SIllegalStatement, Trim(Text).c_str());
  auto Standalone = [&](std::string_view Word) {
    return Parser.GetTokenKind() == ttWord && SameText(Parser.TokenView(), Word) &&
           IsStandaloneOperand(Text, Parser.GetTokenStart(), Parser.GetTokenEnd() + 1);
  };
  for (;;) {
    // On a later turn the parser stands on the IF after ELSE, so this is that IF's position.
    const int32_t IfPos = Abs(Position, Parser.GetTokenStart());
    const int32_t CondStart = Parser.GetTokenEnd() + 1;
    do Parser.Advance();
    while (Parser.GetTokenKind() != ttEnd && !Standalone("Then"));
    // A missing THEN or a blank condition is reported at the IF.
    if (Parser.GetTokenKind() == ttEnd) RaiseZestError("缺Then子句", IfPos);
    const std::string Cond = Slice(Text, CondStart, Parser.GetTokenStart() - 1);
    if (TrimView(Cond).empty()) RaiseZestError("缺条件", IfPos);
    const int32_t BodyStart = Parser.GetTokenEnd() + 1;
    do Parser.Advance();
    while (Parser.GetTokenKind() != ttEnd && !Standalone("Else"));
    const bool HasElse = Parser.GetTokenKind() != ttEnd;
    const int32_t BodyEnd = HasElse ? Parser.GetTokenStart() - 2 : int32_t(Text.size());
    auto Block = Create<TZestIfThenBlock>(Blocks.get(), {}, 0, MapInfos);
    SetObjectPosition(Block.get(), MapInfos, {}, IfPos);
    Block->Condition->Parse(Cond, MapInfos, Abs(Position, CondStart));
    TZestParser::ReparseStatements(ZestSliceView(Text, BodyStart, BodyEnd), Block->Statements.get(),
                                   Abs(Position, BodyStart), MapInfos);
    Blocks->Add(std::move(Block));
    if (!HasElse) return;
    const int32_t ElsePos = Abs(Position, Parser.GetTokenStart());
    const int32_t RestStart = Parser.GetTokenEnd() + 1;
    Parser.Advance();
    // ELSE IF goes round again for another conditional block; a plain ELSE gives a last block with
    // an empty condition holding the rest of the text.
    if (Parser.GetTokenKind() == ttWord && SameText(Parser.TokenView(), "IF")) continue;
    auto Else = Create<TZestIfThenBlock>(Blocks.get(), {}, 0, MapInfos);
    SetObjectPosition(Else.get(), MapInfos, {}, ElsePos);
    TZestParser::ReparseStatements(ZestSliceView(Text, RestStart, int32_t(Text.size())), Else->Statements.get(),
                                   Abs(Position, RestStart), MapInfos);
    Blocks->Add(std::move(Else));
    return;
  }
}

void TZestIfThenStatement::ToText(int32_t Indent, std::string& Text) {
  Text.clear();
  AppendText(Indent, Text);
}

// Blocks after the first start on a new line with "ELSE ". The last block, when it has fewer than
// two statements, is written on the lines after ELSE rather than beside it.
void TZestIfThenStatement::AppendText(int32_t Indent, std::string& Out) {
  for (int32_t I = 0; I < Blocks->Count(); ++I) {
    if (I == 0) {
      Block(I)->AppendText(Indent, Out);
      continue;
    }
    Out += SCRLF;
    if (I < Blocks->Count() - 1 || Block(I)->Statements->Count() >= 2) {
      Out += Spaces(Indent) + "ELSE ";
      Block(I)->AppendBlock(Indent, true, Out);
    } else {
      Out += Spaces(Indent) + "ELSE " + SCRLF;
      Block(I)->AppendText(Indent, Out);
    }
  }
}

void TZestIfThenStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  Blocks->Assign(*static_cast<const TZestIfThenStatement&>(Source).Blocks);
}

void TZestIfThenStatement::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  for (int32_t I = 0; I < Blocks->Count(); ++I) {
    TZestIfThenBlock* B = Block(I);
    // Only the last block may lack a condition, being the plain ELSE.
    if (I < Blocks->Count() - 1 && B->Condition->GetExprText().empty())
      RaiseZestError("IF语句缺条件", GetObjectPosition(B, MapInfos));
    B->Check(Dir, Context, MapInfos);
  }
}

void TZestIfThenStatement::ExpandIncludes(TZestFileLoader* Context, const std::string& Dir) {
  for (int32_t I = 0; I < Blocks->Count(); ++I) Block(I)->Statements->ExpandIncludes(Context, Dir);
}

void TZestIfThenStatement::CollectFiles(TZestFileLoader* Context, const std::string& Dir,
                                        const std::string& FileName) {
  for (int32_t I = 0; I < Blocks->Count(); ++I) Block(I)->Statements->CollectFiles(Context, Dir, FileName);
}

// Records only IF and the first standalone THEN, with absolute positions; a text not starting with
// IF gives an empty list.
std::unique_ptr<TZestTokens> TZestIfThenStatement::Tokenize(const std::string& Text, int32_t Position) {
  auto Tokens = std::make_unique<TZestTokens>();
  TLumenTextParser Parser(Text, tpoParenGroup | tpoBracketGroup | tpoBlocks | tpoSkipComments);
  Parser.Advance();
  if (Parser.GetTokenKind() == ttEnd || !SameText(Parser.TokenView(), "IF")) return Tokens;
  Tokens->Add("IF", Abs(Position, Parser.GetTokenStart()), Abs(Position, Parser.GetTokenEnd() + 1));
  for (;;) {
    Parser.Advance();
    if (Parser.GetTokenKind() == ttEnd) break;
    if (Parser.GetTokenKind() == ttWord && SameText(Parser.TokenView(), "Then") &&
        IsStandaloneOperand(Text, Parser.GetTokenStart(), Parser.GetTokenEnd() + 1)) {
      Tokens->Add("THEN", Abs(Position, Parser.GetTokenStart()), Abs(Position, Parser.GetTokenEnd() + 1));
      break;
    }
  }
  return Tokens;
}

// ===========================================================================
// DEFINE

void TZestDefineConstStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  // Reads DEFINE name = value with a single value token; anything after it is reported just past
  // the value. SetValue's errors, raised at position 1, are raised again at the value's position.
  TZestStatement::Parse(Text, MapInfos, Position);
  TLumenTextParser Parser(Text, tpoSkipComments);
  if (!SameText(Parser.NextToken(), "DEFINE"))
    RaiseZestErrorFmt(Position + LeadingBlankCount(Text), SIllegalStatement, Trim(Text).c_str());
  ConstCode = Trim(Parser.NextToken());
  const int32_t CodePos = Abs(Position, Parser.GetTokenStart());
  CheckName(ConstCode, "常量名", CodePos);
  SetObjectPosition(this, MapInfos, "ConstCode", CodePos);
  if (Parser.NextToken() != "=") RaiseZestError("缺赋值号=", Abs(Position, Parser.GetTokenStart()));
  const std::string Value = Parser.NextToken();
  const int32_t ValuePos = Abs(Position, Parser.GetTokenStart());
  try {
    SetValue(Value);
  } catch (const EZestException& E) {
    RaiseZestError(E.Message(), ValuePos);
  }
  const int32_t After = Parser.GetTokenEnd() + 1;
  Parser.Advance();
  if (Parser.GetTokenKind() != ttEnd) RaiseZestError("常量不支持表达式，或语句后缺分号", Abs(Position, After));
}

// The type comes from the first test that accepts the trimmed value: quoted string, integer,
// int64, float, then True or False. So a value IsIntegerStr accepts is never typed int64. An
// unchanged non-empty value returns early, and an empty or unmatched one raises at position 1.
void TZestDefineConstStatement::SetValue(const std::string& Value) {
  const std::string V = Trim(Value);
  if (V == FValue && !V.empty()) return;
  if (V.empty()) RaiseZestError("缺常量值", 1);
  int32_t Type;
  if (V.size() >= 2 && V.front() == '\'' && V.back() == '\'')
    Type = zdtString;
  else if (IsIntegerStr(V))
    Type = zdtInteger;
  else if (IsInt64Str(V))
    Type = zdtInt64;
  else if (IsFloatStr(V))
    Type = zdtFloat;
  else if (SameText(V, "True") || SameText(V, "False"))
    Type = zdtBoolean;
  else
    RaiseZestErrorFmt(1, "非法常量值[%s]", V.c_str());
  FValue = V;
  FValueType = Type;
}

void TZestDefineConstStatement::ToText(int32_t Indent, std::string& Text) {
  Text = Spaces(Indent) + "DEFINE " + ConstCode + " = " + FValue;
}

void TZestDefineConstStatement::Reset() {
  ConstCode.clear();
  FValue.clear();
  FValueType = zdtString;
}

void TZestDefineConstStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  const auto& S = static_cast<const TZestDefineConstStatement&>(Source);
  ConstCode = S.ConstCode;
  FValue = S.FValue;
  FValueType = S.FValueType;
}

// The constant is entered in Map2 under its code with this object's address, replacing any entry
// of that code.
void TZestDefineConstStatement::RenameIdentifiers(TStrKeyHash&, TStrKeyHash& Map2) {
  if (Map2.Find(ConstCode)) Map2.Remove(ConstCode);
  Map2.Add(ConstCode, reinterpret_cast<intptr_t>(static_cast<TZestObject*>(this)));
}

void TZestDefineConstStatement::Check(const std::string&, TZestCheckContext*, TZestMapInfos* MapInfos) {
  CheckName(ConstCode, "常量名", GetObjectPosition(this, MapInfos, "ConstCode"));
}

// ===========================================================================
// DECLARE

TZestDeclareVarStatement::TZestDeclareVarStatement() = default;
TZestDeclareVarStatement::~TZestDeclareVarStatement() = default;

void TZestDeclareVarStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestStatement::Initialize(MapInfos);
  Names = Create<TZestStrings>(this, {}, 0, MapInfos);
  FieldDefs = Create<TZestFieldDefs>(this, {}, 0, MapInfos);
  Defaults = Create<TZestExprStatements>(this, {}, 0, MapInfos);
}

// Leaves the parser on the last head word, where Parse starts the names.
void TZestDeclareVarStatement::ReadHead(TLumenTextParser& Parser, const std::string& Text, int32_t Position) {
  if (!SameText(Parser.NextToken(), "DECLARE"))
    RaiseZestErrorFmt(Position + LeadingBlankCount(Text), SIllegalStatement, Trim(Text).c_str());
}

void TZestDeclareParameterStatement::ReadHead(TLumenTextParser& Parser, const std::string& Text,
                                              int32_t Position) {
  if (!SameText(Parser.NextToken(), "DECLARE") || !SameText(Parser.NextToken(), "PARAMETER"))
    RaiseZestErrorFmt(Position + LeadingBlankCount(Text), SIllegalStatement, Trim(Text).c_str());
}

// A new type drops the extension and defaults, and also the field definitions unless the type is
// table; setting the same type keeps them.
void TZestDeclareVarStatement::SetDataType(int32_t Value) {
  if (Value == FDataType) return;
  FDataType = Value;
  Extension = 0;
  Defaults->Clear();
  if (Value != zdtTable) FieldDefs->Clear();
}

void TZestDeclareVarStatement::GetParts(std::vector<TZestObject*>& Parts) {
  Parts.push_back(Defaults.get());
  Parts.push_back(FieldDefs.get());
}

// Reads DECLARE names : type [(extension) | (field definitions)] [= defaults]. Names run up to the
// first ":" token. A group after a table type holds field definitions; after any other type, an
// integer extension CheckTypeExt must accept. Any later token but "=" is reported as a missing
// semicolon, and the defaults are the rest of the text.
void TZestDeclareVarStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  const int32_t Here = Position + LeadingBlankCount(Text);
  TLumenTextParser Parser(Text, tpoParenGroup | tpoSkipComments);
  ReadHead(Parser, Text, Position);
  const int32_t NamesStart = Parser.GetTokenEnd() + 1;
  do Parser.Advance();
  while (Parser.GetTokenKind() != ttEnd && Parser.TokenView() != ":");
  if (Parser.GetTokenKind() == ttEnd) RaiseZestErrorFmt(Here, "非法语句[%s], 缺变量数据类型声明", Trim(Text).c_str());
  Names->Parse(Slice(Text, NamesStart, Parser.GetTokenStart() - 1), MapInfos, Abs(Position, NamesStart));
  const std::string TypeName = Parser.NextToken();
  SetDataType(DataTypeIndex(TypeName, Abs(Position, Parser.GetTokenStart())));
  Parser.Advance();
  if (Parser.GetTokenKind() == ttParenGroup) {
    if (FDataType == zdtTable) {
      int32_t InnerPos = Abs(Position, Parser.GetTokenStart() + 1);
      FieldDefs->Parse(std::string(GroupInnerText(Parser.TokenView(), ')')), MapInfos, InnerPos);
      Parser.Advance();
      if (Parser.GetTokenKind() == ttEnd) return;
      if (Parser.TokenView() != "=") RaiseZestError("变量声明语句后缺分号", Abs(Position, Parser.GetTokenStart()));
      const int32_t DefaultsStart = Parser.GetTokenEnd() + 1;
      Defaults->Parse(Slice(Text, DefaultsStart, int32_t(Text.size())), MapInfos, Abs(Position, DefaultsStart));
      return;
    }
    const std::string Inner = Trim(GroupInnerText(Parser.TokenView(), ')'));
    const int32_t GroupPos = Abs(Position, Parser.GetTokenStart());
    int32_t Ext = 0;
    // Both the conversion and IsIntegerStr must accept the text.
    if (!TryStrToInt(Inner, Ext) || !IsIntegerStr(Inner))
      RaiseZestErrorFmt(GroupPos, "数据类型[%s]扩展信息非法", (TypeName + "(" + Inner + ")").c_str());
    CheckTypeExt(FDataType, Ext, GroupPos);
    Extension = Ext;
    Parser.Advance();
  }
  if (Parser.GetTokenKind() == ttEnd) return;
  if (Parser.TokenView() != "=") RaiseZestError("变量声明语句后缺分号", Abs(Position, Parser.GetTokenStart()));
  const int32_t DefaultsStart = Parser.GetTokenEnd() + 1;
  Defaults->Parse(Slice(Text, DefaultsStart, int32_t(Text.size())), MapInfos, Abs(Position, DefaultsStart));
}

void TZestDeclareVarStatement::ToText(int32_t Indent, std::string& Text) {
  std::string NamesText, DefaultsText;
  Names->ToText(0, NamesText);
  Defaults->ToText(0, DefaultsText);
  // For a table the field definitions follow on their own lines between parentheses, and the text
  // ends there; otherwise one default is written plainly and several in parentheses.
  Text = Spaces(Indent) + HeadText() + " " + NamesText + ": " + DataTypeText(FDataType, Extension);
  if (FDataType == zdtTable) {
    std::string Fields;
    FieldDefs->ToText(Indent + 2, Fields);
    Text += SCRLF + Spaces(Indent) + "(" + SCRLF + Fields + SCRLF + Spaces(Indent) + ")";
    return;
  }
  if (Defaults->Count() == 1)
    Text += " = " + DefaultsText;
  else if (Defaults->Count() > 1)
    Text += " = (" + DefaultsText + ")";
}

void TZestDeclareVarStatement::Reset() {
  Names->Clear();
  Defaults->Clear();
  FieldDefs->Clear();
  FDataType = zdtInteger;
  Extension = 0;
}

void TZestDeclareVarStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  const auto& S = static_cast<const TZestDeclareVarStatement&>(Source);
  Names->Assign(*S.Names);
  FieldDefs->Assign(*S.FieldDefs);
  FDataType = S.FDataType;
  Extension = S.Extension;
  Defaults->Assign(*S.Defaults);
}

void TZestDeclareVarStatement::CollectVariables(std::vector<std::string>& Strings) {
  for (int32_t I = 0; I < Names->Count(); ++I) Strings.push_back(Names->Strings(I));
  TZestStatement::CollectVariables(Strings);
}

// A parameter takes one name, and every declaration at least one; names are checked at their own
// positions. A table needs field definitions, text and blob types are rejected, and several
// defaults need a list type.
void TZestDeclareVarStatement::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  const int32_t Here = GetObjectPosition(this, MapInfos);
  if (Kind() == TZestDeclareParameterStatement::ClassKind && Names->Count() > 1)
    RaiseZestError("参数定义中变量个数只能为1", Here);
  if (Names->Count() == 0) RaiseZestError("缺变量声明", Here);
  for (int32_t I = 0; I < Names->Count(); ++I)
    CheckVarName(Names->Strings(I), GetObjectPosition(Names->Items(I), MapInfos));
  CheckTypeExt(FDataType, Extension, Here);
  if (FDataType == zdtTable) {
    if (FieldDefs->Count() == 0) RaiseZestError("表类型变量缺字段定义", Here);
    FieldDefs->Check(Dir, Context, MapInfos);
    return;
  }
  if (FDataType == zdtText || FDataType == zdtBlob)
    RaiseZestError("Declare中不允许使用Text、Blob、TextList、BlobList数据类型", Here);
  if (Defaults->Count() > 1 && !IsListTypeIndex(FDataType)) {
    std::string DefaultsText;
    Defaults->ToText(0, DefaultsText);
    RaiseZestErrorFmt(GetObjectPosition(Defaults.get(), MapInfos), "非法缺省值[%s]", DefaultsText.c_str());
  }
  Defaults->Check(Dir, Context, MapInfos);
}

// ===========================================================================
// DECLARE MACRO

TZestDeclareMacroStatement::TZestDeclareMacroStatement() = default;
TZestDeclareMacroStatement::~TZestDeclareMacroStatement() = default;

void TZestDeclareMacroStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestStatement::Initialize(MapInfos);
  Params = Create<TZestFuncParams>(this, {}, 0, MapInfos);
  Statements = Create<TZestStatements>(this, {}, 0, MapInfos);
}

// Switching clears BodyText. A text macro has no statement list and any other gets a new empty
// one, so code using Statements tests it or FIsText.
void TZestDeclareMacroStatement::SetIsText(bool Value) {
  if (Value == FIsText) return;
  FIsText = Value;
  BodyText.clear();
  if (Value)
    Statements.reset();
  else
    Statements = Create<TZestStatements>(this);
}

// Reads DECLARE [TEXT] MACRO code [(params)] BEGIN ... END with nothing after END. A text macro
// keeps its body as trimmed raw text; any other has it reparsed into Statements.
void TZestDeclareMacroStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  const int32_t Here = Position + LeadingBlankCount(Text);
  TLumenTextParser Parser(TLumenTextView{Text}, tpoParenGroup | tpoBracketGroup | tpoBlocks | tpoSkipComments);
  if (!SameText(Parser.NextToken(), "DECLARE")) RaiseZestErrorFmt(Here, SIllegalStatement, Trim(Text).c_str());
  std::string W = Parser.NextToken();
  const bool Text_ = SameText(W, "TEXT");
  if (Text_) W = Parser.NextToken();
  if (!SameText(W, "MACRO")) RaiseZestErrorFmt(Here, SIllegalStatement, Trim(Text).c_str());
  SetIsText(Text_);
  // SetIsText keeps the list when the kind is unchanged, so it is reset here.
  if (Statements) Statements->Reset();
  MacroCode = Trim(Parser.NextToken());
  const int32_t CodePos = Abs(Position, Parser.GetTokenStart());
  CheckName(MacroCode, "宏代码", CodePos);
  SetObjectPosition(this, MapInfos, "MacroCode", CodePos);
  Parser.Advance();
  if (Parser.GetTokenKind() == ttParenGroup) {
    Params->Parse(std::string(GroupInnerText(Parser.TokenView(), ')')), MapInfos,
                  Abs(Position, Parser.GetTokenStart() + 1));
    Parser.Advance();
  }
  if (Parser.GetTokenKind() != ttBeginBlock)
    RaiseZestError("宏值必须用Begin/End括起来", Parser.GetTokenKind() == ttEnd ? Here : Abs(Position, Parser.GetTokenStart()));
  int32_t BodyStart = 0, BodyEnd = 0;
  const std::string_view Body = Parser.BlockBodyView(BodyStart, BodyEnd);
  const int32_t After = Parser.GetTokenEnd() + 1;
  Parser.Advance();
  if (Parser.GetTokenKind() != ttEnd) RaiseZestError("End语句缺分号", Abs(Position, After));
  if (FIsText)
    BodyText = Trim(Body);
  else
    TZestParser::ReparseStatements(Body, Statements.get(), Abs(Position, BodyStart), MapInfos);
}

void TZestDeclareMacroStatement::ToText(int32_t Indent, std::string& Text) {
  Text = Spaces(Indent) + (FIsText ? "DECLARE TEXT MACRO " : "DECLARE MACRO ") + MacroCode;
  if (Params->Count() > 0) {
    std::string P;
    Params->ToText(0, P);
    Text += "(" + P + ")";
  }
  Text += SCRLF + Spaces(Indent) + "BEGIN" + SCRLF;
  if (FIsText)
    Text += Spaces(Indent + 2) + BodyText;
  else
    Statements->AppendText(Indent + 2, Text);
  Text += SCRLF + Spaces(Indent) + "END";
}

void TZestDeclareMacroStatement::Reset() {
  MacroCode.clear();
  BodyText.clear();
  Params->Clear();
  if (Statements) Statements->Clear();
}

// SetIsText runs first so both sides agree on having a statement list before it is assigned.
void TZestDeclareMacroStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  const auto& S = static_cast<const TZestDeclareMacroStatement&>(Source);
  SetIsText(S.FIsText);
  MacroCode = S.MacroCode;
  BodyText = S.BodyText;
  Params->Assign(*S.Params);
  if (Statements && S.Statements) Statements->Assign(*S.Statements);
}

// Found is set even when no parameter matches; only a parameter of type zdtSymbol counts as a
// variable.
bool TZestDeclareMacroStatement::IsVariable(const std::string& Name, bool& Found) {
  Found = true;
  const TZestFuncParam* P = Params->Find(Name);
  return P && P->GetDataType() == zdtSymbol;
}

TZestObject* TZestDeclareMacroStatement::FindVariable(const std::string& Name, bool& Found) {
  Found = true;
  return Params->Find(Name);
}

bool TZestDeclareMacroStatement::HasMacros() {
  return FIsText ? HasMacroReference(BodyText) : Statements->HasMacros();
}

void TZestDeclareMacroStatement::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  CheckName(MacroCode, "宏代码", GetObjectPosition(this, MapInfos, "MacroCode"));
  Params->Check(Dir, Context, MapInfos);
  if (!FIsText) Statements->Check(Dir, Context, MapInfos);
}

void TZestDeclareMacroStatement::ExpandIncludes(TZestFileLoader* Context, const std::string& Dir) {
  if (Statements) Statements->ExpandIncludes(Context, Dir);
}

void TZestDeclareMacroStatement::CollectFiles(TZestFileLoader* Context, const std::string& Dir,
                                              const std::string& FileName) {
  if (Statements) Statements->CollectFiles(Context, Dir, FileName);
}

// ===========================================================================
// Assignments

void TZestAssignVarStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestStatement::Initialize(MapInfos);
  Expr = Create<TZestExprStatement>(this, {}, 0, MapInfos);
}

// Reads name := expression; ":" and "=" must be the next two tokens, and the rest of the text is
// the expression.
void TZestAssignVarStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  TLumenTextParser Parser(Text, tpoSkipComments);
  VarName = Trim(Parser.NextToken());
  // max keeps the recorded offset at 1 or more, even when the text has no token.
  SetObjectPosition(this, MapInfos, {}, Abs(Position, std::max(Parser.GetTokenStart(), 1)));
  for (const char* Part : {":", "="}) {
    Parser.Advance();
    if (Parser.GetTokenKind() == ttEnd || Parser.TokenView() != Part)
      RaiseZestError("缺赋值号:=", Abs(Position, Parser.GetTokenStart()));
  }
  const int32_t ExprStart = Parser.GetTokenEnd() + 1;
  Expr->Parse(Slice(Text, ExprStart, int32_t(Text.size())), MapInfos, Abs(Position, ExprStart));
}

void TZestAssignVarStatement::ToText(int32_t Indent, std::string& Text) {
  Text = Spaces(Indent) + VarName + " := " + Expr->GetExprText();
}

void TZestAssignVarStatement::Reset() {
  VarName.clear();
  Expr->Reset();
}

void TZestAssignVarStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  const auto& S = static_cast<const TZestAssignVarStatement&>(Source);
  VarName = S.VarName;
  Expr->Assign(*S.Expr);
}

void TZestAssignVarStatement::CollectVariables(std::vector<std::string>& Strings) {
  if (!VarName.empty()) Strings.push_back(VarName);
  TZestStatement::CollectVariables(Strings);
}

void TZestAssignVarStatement::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  CheckVarName(VarName, GetObjectPosition(this, MapInfos));
  Expr->Check(Dir, Context, MapInfos);
}

void TZestAssignVarStatements::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestObjectList::Parse(Text, MapInfos, Position);
  ParseItems(Text, MapInfos, &ZestClassOf<TZestAssignVarStatement>, Position);
}

// Joins items with ", " and wraps before an item that would bring the line to 100 columns or more.
// At width 90, a 9-character item gives 90 + 9 + 2 = 101, so ", " ends the line and the item
// starts the next one at Indent.
void TZestAssignVarStatements::ToText(int32_t Indent, std::string& Text) {
  Text = Spaces(Indent);
  int32_t Width = Indent;
  for (int32_t I = 0; I < Count(); ++I) {
    std::string S;
    Items(I)->ToText(0, S);
    if (I > 0) {
      if (Width + int32_t(S.size()) + 2 < 100) {
        Text += ", ";
        Width += 2;
      } else {
        Text += ", " + std::string(SCRLF) + Spaces(Indent);
        Width = Indent;
      }
    }
    Text += S;
    Width += int32_t(S.size());
  }
}
