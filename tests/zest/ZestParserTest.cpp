// The driver and the kernel: statement kinds, splitting, blocks and
// comments, validators, generic lists, scopes, the layout of IF, constant
// types, parameter groups, the position map and the text analyser.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "LumenFileUtils.h"
#include "PathUtils.h"
#include "TestSupport.h"
#include "ZestTestUtils.h"

using namespace zesttest;

namespace {

// Joins each statement's Kind() with commas and no comma before the first, so an empty list gives
// "".
std::string Kinds(const TZestStatements& L) {
  std::string S;
  for (int32_t I = 0; I < L.Count(); ++I) S += (I ? "," : "") + std::to_string(L.Statements(I)->Kind());
  return S;
}

}  // namespace

TEST(ZestDriver, StatementKindsFromTheFirstWords) {
  // The first words are matched without regard to case, and := may have spaces inside it. Forms
  // the expectations give as 0 include an assignment written with =, INSERT without INTO, DELETE
  // without FROM, CREATE INSERT without RULE, a plain call and empty text.
  const std::pair<const char*, int> Cases[] = {
      {"Include 'a.zest'", 1}, {"uses a.zest", 2}, {"// x", 3}, {"/* x */", 4}, {"@a := 1", 5}, {"@a:=1", 5},
      {"@a : = 1", 5}, {"@a = 1", 0}, {"select * from T", 6}, {"Insert Into T", 7}, {"Insert T", 0},
      {"Delete From T", 8}, {"Delete T", 0}, {"declare text macro m", 23}, {"DECLARE Macro m", 23},
      {"Declare @a: Integer", 17}, {"declare parameter @a: Integer", 18}, {"Create Insert Rule r", 37},
      {"Create Insert X", 0}, {"Create Table t", 31}, {"execute sql x", 54}, {"Execute Procedure p", 55},
      {"Rename Field f", 58}, {"BeginTrans", 49}, {"If a Then b", 10}, {"Foo(1)", 0}, {"", 0},
  };
  for (const auto& [Text, Kind] : Cases) EXPECT_EQ(TZestParser::DetectStatementKind(Text), Kind) << Text;
}

TEST(ZestDriver, SplittingAtTopLevelSemicolons) {
  EXPECT_EQ(Kinds(*ParseScript("@a := 1; @b := 2")->List), "5,5") << "no final ;";
  EXPECT_EQ(Kinds(*ParseScript("@a := 1;\n// end\n")->List), "5,3") << "no empty statement after a final comment";
  // The empty text between the two semicolons still becomes a statement of its own, of kind 0.
  EXPECT_EQ(Kinds(*ParseScript("@a := 1;; @b := 2;")->List), "5,0,5");
  EXPECT_EQ(Kinds(*ParseScript("@a := (1; 2); @b := '1;2'")->List), "5,5") << "groups and literals hold ;";
  // A top-level BEGIN...END does not remain one statement: its inner statements are added to the
  // list in place of the block.
  EXPECT_EQ(Kinds(*ParseScript("BEGIN @a := 1; @b := 2; END; @c := 3")->List), "5,5,5") << "blocks unwrap";
  // An unclosed literal swallows the closing ";": its text still becomes a
  // statement, to be refused by the check rather than dropped.
  auto P = ParseScript("@a := 1; @b := 'open");
  ASSERT_EQ(P->List->Count(), 2);
  EXPECT_FALSE(ParseAndCheckFailure("@a := 1; @b := 'open").Message.empty());
  // These open texts may change on the first write; only the second pass is required to give back
  // exactly what the first produced.
  for (const char* Open : {"@b := 'open", "[", "@a := (1;"}) {
    const std::string Once = RoundTrip(Open);
    EXPECT_EQ(RoundTrip(Once), Once) << Open;
  }
}

TEST(ZestDriver, CommentsStandAloneOrTrail) {
  auto P = ParseScript("// head\n@a := 1;   // tail\n@b := 2;");
  // The trailing comment becomes its own statement, third in the list, and not part of the
  // assignment.
  ASSERT_EQ(Kinds(*P->List), "3,5,3,5");
  auto* Head = dynamic_cast<TZestCommentStatement*>(P->List->Items(0));
  auto* Tail = dynamic_cast<TZestCommentStatement*>(P->List->Items(2));
  EXPECT_FALSE(Head->Trailing);
  EXPECT_TRUE(Tail->Trailing);
  // The three blanks before "// tail" are stored, so the writer can put the comment back on the
  // same line at the same distance, as the expected text shows.
  EXPECT_EQ(Tail->LeadingBlanks, 3);
  EXPECT_EQ(P->List->GetText(), "// head\r\n@a := 1;   // tail\r\n@b := 2;");
}

// Blanking keeps positions and keeps the words on both sides of a line
// comment apart; cutting the comment out would have joined them.
TEST(ZestDriver, CommentsInsideAStatementAreBlankedNotCut) {
  auto P = ParseScript("@a := 1 // one\n+ 2;");
  // " // one" is seven characters; the comment's six become spaces, so seven blanks follow "1" and
  // the newline stays.
  EXPECT_EQ(P->List->GetText(), "@a := 1       \n+ 2;");
  const std::string Script = "@a := 1 // x\n + Nope(2);";
  const TFailure F = ParseAndCheckFailure(Script);
  // std::string::find counts from 0 and the reported position counts from 1, hence the +1.
  EXPECT_EQ(F.Position, int32_t(Script.find("Nope")) + 1);
}

TEST(ZestValidators, Names) {
  // 255 characters pass and 256 fail, and a name must start with a letter or underscore. Non-ASCII
  // letters are refused like any other character, reserved words are matched regardless of case,
  // and the second argument is the noun written into each message.
  const std::string N255(255, 'a'), N256(256, 'a');
  const std::pair<std::string, std::string> Cases[] = {
      {N255, ""},
      {N256, "[" + N256 + "]错误，表名长度必须<=255"},
      {"_a1", ""},
      {"1a", "[1a]错误，表名只能由字母/下划线开头"},
      {"a-b", "[a-b]错误，表名只能包含字母/数字/下划线"},
      {"名称", "[名称]错误，表名只能包含字母/数字/下划线"},
      {"TRUE", "[TRUE]错误，表名与保留字冲突"},
      {"fAlse", "[fAlse]错误，表名与保留字冲突"},
      {"", "表名不能为空"},
  };
  for (const auto& [Name, Error] : Cases) EXPECT_EQ(NameError(Name, "表名"), Error) << Name;
}

TEST(ZestValidators, TypeExtensions) {
  struct TCase {
    const char* Type;
    int32_t Ext;
    bool Valid;
  };
  const TCase Cases[] = {{"Integer", 3, false}, {"Integer", 4, true},      {"IntegerList", 2, true},
                         {"String", 8000, true}, {"String", 8001, false}, {"CharList", -1, false},
                         {"Decimal", 10, true},  {"Decimal", 11, false},  {"Exception", 12345, true},
                         {"Boolean", 1, false},  {"Boolean", 0, true},    {"Symbol", 2, false}};
  for (const TCase& C : Cases) {
    const int32_t Index = DataTypeIndex(C.Type, 1);
    // ErrorMessage returns an empty text when the call does not throw, so Valid is compared with
    // Error.empty(). The bounds tested are Integer refusing 3 and taking 4, String taking 8000 and
    // refusing 8001, Decimal taking 10 and refusing 11, and Boolean taking only 0.
    const std::string Error = ErrorMessage<EZestException>([&] { CheckTypeExt(Index, C.Ext, 1); });
    EXPECT_EQ(Error.empty(), C.Valid) << C.Type << "(" << C.Ext << ") " << Error;
  }
  // Type names are found regardless of case.
  EXPECT_EQ(DataTypeIndex("int64list", 1), 17);
  EXPECT_EQ(KexTypeOfDataType(DataTypeIndex("Table", 1)), edtTableValue);
  EXPECT_EQ(DataTypeText(1, 20), "String(20)");
}

TEST(ZestValidators, AllFieldsSpecifications) {
  // The excluded names must be in brackets with nothing after them, and spaces around the minus
  // sign are optional.
  const std::pair<const char*, bool> Cases[] = {{"*", true},         {"T.*", true},        {"* - [a, b]", true},
                                                {"T.* - [a]", true}, {"* - a", false},     {"a", false},
                                                {"* - [a] x", false}, {"*-[a]", true}};
  for (const auto& [Text, Expected] : Cases) EXPECT_EQ(IsAllFieldsSpec(Text), Expected) << Text;
}

TEST(ZestValidators, RelationFieldPaths) {
  // Every segment before the last must start with ~. The last segment is returned with any :[...]
  // properties cut off, and a path without ~ is refused.
  std::string F;
  EXPECT_TRUE(ParseRelationFieldPath("~Master.~Owner.Name", F));
  EXPECT_EQ(F, "Name");
  EXPECT_TRUE(ParseRelationFieldPath("~M.Qty:[x]", F));
  EXPECT_EQ(F, "Qty");
  EXPECT_FALSE(ParseRelationFieldPath("Name", F));
  EXPECT_FALSE(ParseRelationFieldPath("Master.Name", F));
}

TEST(ZestLists, ItemsSplitOutsideGroupsAndSkipBlanks) {
  // Commas inside () or [] do not split, and the empty item between ",," is dropped, so four items
  // remain and GetText rejoins them with ", ".
  auto L = TZestObject::Create<TZestStrings>(nullptr, "a, (b, c), [d, e],, f", 1);
  ASSERT_EQ(L->Count(), 4);
  EXPECT_EQ(L->Strings(1), "(b, c)");
  EXPECT_EQ(L->Strings(2), "[d, e]");
  EXPECT_EQ(L->GetText(), "a, (b, c), [d, e], f");
}

TEST(ZestLists, KeyValueItemsKeepTheirKeyIndex) {
  // Spaces around = are dropped on output, and an item without a value, like c, is written bare.
  auto L = TZestObject::Create<TZestKeyValueItems>(nullptr, "a = 1, b = (x, y), c", 1);
  EXPECT_EQ(L->GetText(), "a=1, b=(x, y), c");
  auto Dup = TZestObject::Create<TZestKeyValueItem>(nullptr, "A=2");
  // Keys are compared regardless of case, so "A" collides with "a". The refused item is not added
  // and the count stays at 3.
  EXPECT_EQ(ErrorMessage<Exception>([&] { L->Add(std::move(Dup)); }), "键[A]对应的节点已存在");
  EXPECT_EQ(L->Count(), 3);
  // After the list a, b, c loses a, b moves to index 0 and its Index field follows; Add then
  // appends a=3 at the end, giving b, c, a=3.
  L->Delete(0);
  EXPECT_EQ(static_cast<TZestKeyValueItem*>(L->Items(0))->Index, 0) << "renumbered";
  L->Add(TZestObject::Create<TZestKeyValueItem>(nullptr, "a=3"));
  // A removed item belongs to the caller: its key must leave the index that
  // renaming reads, or a freed item would stay reachable through it.
  std::unique_ptr<TZestObject> Removed = L->Remove(L->Items(0));
  ASSERT_NE(Removed, nullptr);
  EXPECT_EQ(L->KeyIndex().Find("b"), nullptr);
  Removed.reset();
  EXPECT_EQ(TZestVarCodeAnalyzer::RenameWords("b + a", L->KeyIndex()), "b + 3");
  L->Add(TZestObject::Create<TZestKeyValueItem>(nullptr, "b=4"));
  EXPECT_EQ(L->GetText(), "c, a=3, b=4");
}

TEST(ZestObjects, AssignAcceptsDerivedSourcesOnly) {
  // Assigning from a derived list into a base list copies the items. The reverse, and constructing
  // an object as its own parent, fail an assertion.
  auto Plain = TZestObject::Create<TZestStrings>(nullptr, "a, b");
  auto Uses = TZestObject::Create<TZestUsesFiles>(nullptr, "c");
  Plain->Assign(*Uses);
  EXPECT_EQ(Plain->GetText(), "c");
  EXPECT_THROW(Uses->Assign(*Plain), EAssertionFailed);
  EXPECT_THROW(Plain->Construct(Plain.get(), "", 0, nullptr), EAssertionFailed) << "its own parent";
}

TEST(ZestObjects, ScopesEndAtMacros) {
  auto P = ParseScript(
      "DECLARE MACRO M(@n: Integer, @s: String, @t: Symbol)\n"
      "BEGIN\n"
      "  @n := 1;\n"
      "  @x := 2\n"
      "END;\n"
      "DECLARE @k: Integer;\n"
      "@k := 1;");
  auto* Macro = dynamic_cast<TZestDeclareMacroStatement*>(P->List->Items(0));
  ASSERT_NE(Macro, nullptr);
  TZestObject* Inner = Macro->Statements->Items(0);
  // IsIntegerVariable finds @n only as a macro parameter declared Integer. A String parameter, and
  // @k declared by DECLARE outside the macro, both give false.
  EXPECT_TRUE(IsIntegerVariable(Inner, "@n"));
  EXPECT_FALSE(IsIntegerVariable(Inner, "@s"));
  EXPECT_FALSE(IsIntegerVariable(P->List->Items(2), "@k")) << "only macro parameters are found";
  // IsVariableInScope finds the Symbol parameter but not the Integer one. A variable only assigned
  // inside the body, like @x, has no declaration to find, and a name without @ is never found.
  EXPECT_TRUE(Inner->IsVariableInScope("@t")) << "a Symbol parameter";
  EXPECT_FALSE(Inner->IsVariableInScope("@n"));
  EXPECT_EQ(Inner->FindVariableInScope("@x"), nullptr);
  EXPECT_FALSE(Inner->IsVariableInScope("t")) << "no @";
}

TEST(ZestIf, LayoutOfBranches) {
  // A one-statement branch is indented without BEGIN. ELSE IF stays on the ELSE line, and the
  // inner branch of an IF nested in a block is written with no semicolon before END. An empty ELSE
  // is written as "ELSE " followed by a line holding only ";".
  const std::pair<const char*, const char*> Cases[] = {
      {"IF @a > 1 THEN @b := 1", "IF @a > 1 THEN\r\n  @b := 1;"},
      {"IF @a > 1 THEN BEGIN @b := 1; @c := 2 END", "IF @a > 1 THEN\r\nBEGIN\r\n  @b := 1;\r\n  @c := 2;\r\nEND;"},
      {"IF @a THEN BEGIN IF @b THEN @x := 1 END", "IF @a THEN\r\nBEGIN\r\n  IF @b THEN\r\n    @x := 1\r\nEND;"},
      {"IF @a THEN @x := 1 ELSE IF @b THEN @x := 2 ELSE BEGIN @x := 3; @y := 4 END",
       "IF @a THEN\r\n  @x := 1\r\nELSE IF @b THEN\r\n  @x := 2\r\nELSE BEGIN\r\n  @x := 3;\r\n  @y := 4;\r\nEND;"},
      {"IF @a THEN @x := 1 ELSE", "IF @a THEN\r\n  @x := 1\r\nELSE \r\n;"},
  };
  for (const auto& [Script, Expected] : Cases) {
    EXPECT_EQ(RoundTrip(Script), Expected) << Script;
    EXPECT_EQ(RoundTrip(Expected), Expected) << "fixed point: " << Script;
  }
}

TEST(ZestIf, HandWrittenElseBindsToTheOuterIf) {
  // Without a block around the inner IF, the ELSE goes to the outer IF: its second block has an
  // empty condition and holds the ELSE statement.
  auto P = ParseScript("IF @a THEN IF @b THEN @x := 1 ELSE @y := 2");
  auto* Outer = dynamic_cast<TZestIfThenStatement*>(P->List->Items(0));
  ASSERT_EQ(Outer->Blocks->Count(), 2);
  EXPECT_EQ(Outer->Block(0)->Statements->GetText(), "IF @b THEN\r\n  @x := 1");
  EXPECT_EQ(Outer->Block(1)->Condition->GetExprText(), "");
  EXPECT_EQ(Outer->Block(1)->Statements->GetText(), "@y := 2");
}

TEST(ZestIf, ThenAfterAnOperatorIsAnOperand) {
  auto P = ParseScript("IF @a = Then THEN @x := 1");
  auto* If = dynamic_cast<TZestIfThenStatement*>(P->List->Items(0));
  EXPECT_EQ(If->Block(0)->Condition->GetExprText(), "@a = Then");
  // "Then" right after "=" is read as an operand, so only IF and the real THEN become tokens.
  // Counting from 1, the T of the second THEN is character 14 of the text.
  auto Tokens = If->Tokenize("IF @a = Then THEN @x := 1", 1);
  ASSERT_EQ(Tokens->Count(), 2);
  EXPECT_EQ(Tokens->Items(1)->Start, 14);
  std::string Clause;
  Tokens->ClauseText("IF @a = Then THEN @x := 1", "if", Clause);
  EXPECT_EQ(Clause, "@a = Then");
}

TEST(ZestDefine, ValueTypesFromTheLiteral) {
  // 3000000000 is larger than the 32-bit maximum 2147483647, so it is typed Int64. TRUE and FALSE
  // are matched regardless of case, and the statement is printed unchanged, without a semicolon.
  const std::pair<const char*, int32_t> Cases[] = {{"'abc'", zdtString}, {"12", zdtInteger},   {"3000000000", zdtInt64},
                                                   {"1.5", zdtFloat},    {"true", zdtBoolean}, {"FALSE", zdtBoolean}};
  for (const auto& [Value, Type] : Cases) {
    auto P = ParseScript(std::string("DEFINE c = ") + Value);
    auto* D = dynamic_cast<TZestDefineConstStatement*>(P->List->Items(0));
    EXPECT_EQ(D->GetValueType(), Type) << Value;
    EXPECT_EQ(D->GetText(), std::string("DEFINE c = ") + Value);
  }
}

TEST(ZestParams, GroupsReadAndPrintBack) {
  // The writer puts a space before the parameter list and adds a semicolon. It puts EXECUTE SQL's
  // expression in parentheses and trims the spaces inside a one-line block comment.
  const std::pair<const char*, const char*> Cases[] = {
      {"DECLARE FUNCTION f(OUT @a, @b: Integer = 0): Integer", "DECLARE FUNCTION f (OUT @a, @b: Integer = 0): Integer;"},
      {"DECLARE FUNCTION f(@a, @b: Integer, @c: String(10) = 'x'): Integer",
       "DECLARE FUNCTION f (@a, @b: Integer, @c: String(10) = 'x'): Integer;"},
      // Defaults that differ only in case are different defaults.
      {"DECLARE PROCEDURE p(@a: String = 'x', @b: String = 'X')", "DECLARE PROCEDURE p (@a: String = 'x', @b: String = 'X');"},
      {"EXECUTE PROCEDURE p", "EXECUTE PROCEDURE p;"},
      {"EXECUTE SQL ('update T set A = 1')", "EXECUTE SQL ('update T set A = 1');"},
      {"EXECUTE SQL 'a' + 'b'", "EXECUTE SQL ('a' + 'b');"},
      {"/*  one line  */", "/*one line*/"},
  };
  for (const auto& [Script, Expected] : Cases) {
    EXPECT_EQ(RoundTrip(Script), Expected) << Script;
    EXPECT_EQ(RoundTrip(Expected), Expected) << "fixed point: " << Script;
  }
  auto P = ParseScript("DECLARE FUNCTION f(OUT @a, @b: Integer = 0): Integer");
  auto* F = dynamic_cast<TZestDeclareFunctionStatement*>(P->List->Items(0));
  // OUT and the default, written once for the group "OUT @a, @b: Integer = 0", also cover the
  // second parameter: Params(1) reports IsOut and the default 0.
  ASSERT_EQ(F->Params->Count(), 2);
  EXPECT_TRUE(F->Params->Params(1)->IsOut);
  EXPECT_EQ(F->Params->Params(1)->DefaultExpr->GetExprText(), "0");
}

TEST(ZestMapInfos, PositionsByObjectAndPart) {
  TZestMapInfos Map;
  auto Obj = TZestObject::Create<TZestString>(nullptr);
  // With no map, or with an object not yet recorded, the position is 0.
  EXPECT_EQ(GetObjectPosition(Obj.get(), nullptr), 0);
  EXPECT_EQ(GetObjectPosition(Obj.get(), &Map), 0);
  SetObjectPosition(Obj.get(), &Map, {}, 5);
  SetObjectPosition(Obj.get(), &Map, "TableName", 9);
  // Part names match regardless of case, and a part never set reads as 0.
  EXPECT_EQ(GetObjectPosition(Obj.get(), &Map, "tablename"), 9);
  EXPECT_EQ(GetObjectPosition(Obj.get(), &Map, "FieldName"), 0);
  // Adding an object the map already holds resets its entry, so both its whole position and its
  // part positions read 0 afterwards.
  Map.Add(Obj.get());
  EXPECT_EQ(GetObjectPosition(Obj.get(), &Map), 0) << "registering again forgets";
  EXPECT_EQ(GetObjectPosition(Obj.get(), &Map, "TableName"), 0);
}

TEST(ZestVarCodeAnalyzer, VariablesFunctionsAndRewriting) {
  UseEngineLibrary();
  std::vector<std::string> Vars;
  // Text inside quotes and block comments is skipped, so only @a and @b are collected, in order.
  TZestVarCodeAnalyzer::CollectVariables("'@x' + @a /* @c */ + @b", Vars);
  EXPECT_EQ(Vars, (std::vector<std::string>{"@a", "@b"}));
  TStrKeyHash Names(8, false);
  // The text yields exactly two names, G one of them.
  TZestVarCodeAnalyzer::CollectFunctions("F(1) + G(T.F[Inner(1)])", Names);
  EXPECT_EQ(Names.GetCount(), 2);
  EXPECT_NE(Names.Find("G"), nullptr);
  TStrKeyStrHash Values(8, false);
  // An empty map leaves the text unchanged. After @a is added, only the variable @a is replaced
  // and the '@a' inside quotes stays.
  EXPECT_EQ(TZestVarCodeAnalyzer::ReplaceVariables("@a + @b", Values), "@a + @b");
  Values.Add("@a", "42");
  EXPECT_EQ(TZestVarCodeAnalyzer::ReplaceVariables("@a + @b + '@a'", Values), "42 + @b + '@a'");
  EXPECT_EQ(TZestVarCodeAnalyzer::ReplaceVariables("a + b", Values), "a + b");
  TStrKeyHash Empty(1, false);
  EXPECT_EQ(TZestVarCodeAnalyzer::RenameWords("x + y", Empty), "x + y");
}

TEST(ZestTextRoutines, JoinShortLinesLeavesLiteralsAlone) {
  std::string R;
  // The indented lines join into one line because the result fits.
  JoinShortLines("a\r\n    b\r\n  c", 2, 90, R);
  EXPECT_EQ(R, "a b c");
  // A line break inside a quoted literal is kept, with its indent; only the break after the
  // literal is joined.
  JoinShortLines("a = 'x\r\n    y'\r\n  c", 2, 90, R);
  EXPECT_EQ(R, "a = 'x\r\n    y' c");
  // With 1 as the last argument the joined line would not fit, so the text is returned unchanged.
  JoinShortLines("a\r\n  b", 0, 1, R);
  EXPECT_EQ(R, "a\r\n  b") << "too wide";
}

TEST(ZestTextRoutines, ResolveFilePathOnThisPlatform) {
  TTempDir Dir;
  ForceDirectories(Dir / "sub");
  ForceDirectories(Dir / "extra");
  WriteWholeFile(Dir / "sub/a.zest", "");
  WriteWholeFile(Dir / "extra/b.zest", "");
  std::string P;
  // A backslash in the relative name is turned into the platform separator.
  ResolveFilePath(Dir.Path(), "sub\\a.zest", nullptr, P);
  EXPECT_EQ(P, Dir / "sub/a.zest");
  ResolveFilePath("/elsewhere", Dir / "sub/a.zest", nullptr, P);
  EXPECT_EQ(P, Dir / "sub/a.zest") << "absolute stays";
  // setenv changes the environment of the whole test process, and the %ZEST_TEST_DIR% reference
  // below is expanded from it.
  setenv("ZEST_TEST_DIR", Dir.Path().c_str(), 1);
  ResolveFilePath("/elsewhere", "%ZEST_TEST_DIR%/sub/a.zest", nullptr, P);
  EXPECT_EQ(P, Dir / "sub/a.zest");
  const std::vector<std::string> Search{Dir / "sub", Dir / "extra"};
  // The search list is tried in order; b.zest exists only under extra, so that path is returned.
  ResolveFilePath(Dir.Path(), "b.zest", &Search, P);
  EXPECT_EQ(P, Dir / "extra/b.zest");
  ResolveFilePath(Dir.Path(), "none.zest", &Search, P);
  EXPECT_EQ(P, Dir / "none.zest") << "the first candidate when none exists";
  // A name made of blanks gives an empty path.
  ResolveFilePath(Dir.Path(), "  ", &Search, P);
  EXPECT_EQ(P, "");
}

TEST(ZestEngine, RepeatingDeclarationsMatchWholeGroups) {
  UseEngineLibrary();
  // The two-type list {Integer, String} is registered with the repeating flag set, so a call must
  // pass whole Integer, String pairs in that order. An odd count and a swapped order are both
  // refused.
  TZestParser::RegisterFunction("ZestPairs", "test", {edtInteger, edtString}, edtInteger, true, "");
  auto Parses = [](const std::string& Text) {
    Ref<IKexParser> P = TZestParser::GetKexEngine()->CreateParser();
    return ErrorMessage<EKexError>([&] { P->SetExpression(Text); });
  };
  EXPECT_EQ(Parses("ZestPairs(1, 'a', 2, 'b')"), "");
  EXPECT_EQ(Parses("ZestPairs(1, 'a', 2)"), "函数[ZestPairs]的参数不匹配");
  EXPECT_EQ(Parses("ZestPairs('a', 1)"), "函数[ZestPairs]的参数不匹配");
  EXPECT_EQ(Parses("RowCount() + Identity(1, 2)"), "") << "internal functions";
  EXPECT_TRUE(TZestParser::GetKexEngine()->GetAnsiNulls());
}

// Scripts are parsed and checked on any thread; the language's engine and
// its tables are made once whoever asks first.
TEST(ZestEngine, ThreadsShareTheEngineAndTables) {
  UseEngineLibrary();
  std::atomic<int> Failures{0};
  std::vector<std::thread> Threads;
  // Thread 0 registers new functions while the other three parse and check, so registration and
  // parsing run at the same time. Failures is atomic because all four threads increment it.
  for (int T = 0; T < 4; ++T)
    Threads.emplace_back([&, T] {
      for (int I = 0; I < 20; ++I) {
        if (T == 0) TZestParser::RegisterFunction("ZestThreaded" + std::to_string(I), "test", {}, edtInteger, false, "");
        const TFailure F = ParseAndCheckFailure(
            "DECLARE FUNCTION F(@x: Integer): Integer;\nIF F(1) > 0 THEN @a := Length('中') + RowCount();");
        if (!F.Message.empty()) ++Failures;
      }
    });
  for (auto& Th : Threads) Th.join();
  EXPECT_EQ(Failures, 0);
}

namespace {

// Count levels of Open around Inner, each closed by Close.
std::string Nest(int32_t Count, const std::string& Open, const std::string& Inner, const std::string& Close) {
  std::string S;
  // Reserves the exact final length: Count copies each of Open and Close, plus Inner once.
  S.reserve(size_t(Count) * (Open.size() + Close.size()) + Inner.size());
  for (int32_t I = 0; I < Count; ++I) S += Open;
  S += Inner;
  for (int32_t I = 0; I < Count; ++I) S += Close;
  return S;
}

struct TNestCase {
  const char* Name;
  const char* Open;
  const char* Inner;
  const char* Close;
  int32_t Levels;  // levels of statement lists (or sub-selects) one block opens
};

const TNestCase NestCases[] = {
    {"BEGIN", "BEGIN ", "@a := 1", " END", 1},
    {"IF", "IF @a > 0 THEN BEGIN ", "@a := 1; @b := 2", " END", 2},
    {"TRY", "TRY ", "@a := 1", " EXCEPT @b := 2 END", 1},
    {"WHILE", "WHILE @a > 0 DO BEGIN ", "@a := 1", " END", 1},
    {"FOR", "FOR @i := 1 TO 2 DO BEGIN ", "@a := 1", " END", 1},
    {"sub-select", "SELECT a FROM (", "SELECT a FROM t", ")", 1},
};

}  // namespace

// Each level of a block used to copy the rest of the text and nothing bounded
// the depth: thousands of levels took seconds to minutes and gigabytes, or
// ran out of stack. Past a fixed depth (256 levels of statement lists and
// sub-selects; an IF whose branch is a BEGIN block opens two) a script is
// refused as the expression parser refuses its own deep nesting.
TEST(ZestNesting, BlocksPastTheLimitAreRefused) {
  for (const TNestCase& C : NestCases) {
    // 270 / Levels blocks give 270 levels of nesting in every case, for example 135 IF blocks
    // times 2, which passes the 256 limit for each kind.
    const std::string Script = Nest(270 / C.Levels, C.Open, C.Inner, C.Close);
    try {
      ParseScript(Script);
      ADD_FAILURE() << C.Name << ": no error";
    } catch (const EZestException& E) {
      EXPECT_EQ(E.Message(), "语句嵌套过深") << C.Name;
      EXPECT_GT(E.GetPosition(), 1) << C.Name;
      EXPECT_LE(E.GetPosition(), int32_t(Script.size())) << C.Name;
    }
  }
  // Far too deep is refused in one reading, at the first block too many.
  try {
    ParseScript(Nest(100000, "BEGIN ", "@a := 1", " END"));
    ADD_FAILURE() << "no error";
  } catch (const EZestException& E) {
    // Each "BEGIN " is six characters, so the 255 opening words before the 256th fill characters 1
    // to 1530, and the error points at the 256th BEGIN, at 255 * 6 + 1 = 1531.
    EXPECT_EQ(E.GetPosition(), 255 * 6 + 1);
  }
}

// Below the limit nested blocks read, write back and read back to the same
// text; the writer puts each level's text once into the result. At the
// limit itself they still read.
TEST(ZestNesting, BlocksBelowTheLimitReadAndWriteBack) {
  for (const TNestCase& C : NestCases) {
    // Forty blocks of each kind stay well below the limit. RoundTrip and Clone must both reproduce
    // the written text at that depth.
    const std::string Script = Nest(40, C.Open, C.Inner, C.Close);
    auto P = ParseScript(Script);
    const std::string Text = P->List->GetText();
    EXPECT_EQ(RoundTrip(Text), Text) << C.Name;
    EXPECT_EQ(P->List->Clone()->GetText(), Text) << C.Name;
  }
  // 127 IF blocks open 254 levels and 255 BEGIN blocks open 255, both still inside the limit.
  EXPECT_NO_THROW(ParseScript(Nest(127, "IF @a > 0 THEN BEGIN ", "@a := 1; @b := 2", " END")));
  EXPECT_NO_THROW(ParseScript(Nest(255, "BEGIN ", "@a := 1", " END")));
  const std::string Ifs = Nest(3, "IF @a > 0 THEN BEGIN ", "@a := 1; @b := 2", " END");
  // Inner ENDs of nested IF blocks are written without a semicolon and only the outermost END gets
  // one. Nested TRY blocks, by contrast, end each inner END with a semicolon.
  EXPECT_EQ(RoundTrip(Ifs),
            "IF @a > 0 THEN\r\nBEGIN\r\n  IF @a > 0 THEN\r\n  BEGIN\r\n    IF @a > 0 THEN\r\n    BEGIN\r\n"
            "      @a := 1;\r\n      @b := 2;\r\n    END\r\n  END\r\nEND;");
  EXPECT_EQ(RoundTrip(Nest(2, "TRY ", "@a := 1", " EXCEPT @b := 2 END")),
            "TRY\r\n  TRY\r\n    @a := 1;\r\n  EXCEPT\r\n    @b := 2;\r\n  END;\r\nEXCEPT\r\n  @b := 2;\r\nEND;");
}
