// WHILE and FOR with and without BEGIN...END, the cursor statements and
// EXIT: they read, check and write back, and wrong ones are told what and
// where.
#include <gtest/gtest.h>

#include <algorithm>

#include "ZestLoops.h"
#include "ZestTestUtils.h"

using namespace zesttest;

namespace {

const TPrintCase PrintCases[] = {
    {"WhileWithoutBlock", "while @a < 10 do @a := @a + 1", "WHILE @a < 10 DO\r\nBEGIN\r\n  @a := @a + 1;\r\nEND;"},
    {"WhileWithBlock", "WHILE @a < 10 DO BEGIN @a := @a + 1; @b := 2; END",
     "WHILE @a < 10 DO\r\nBEGIN\r\n  @a := @a + 1;\r\n  @b := 2;\r\nEND;"},
    {"WhileKeepsComments", "WHILE @a < 10 DO BEGIN\n  // 计数\n  @a := @a + 1;\nEND",
     "WHILE @a < 10 DO\r\nBEGIN\r\n  // 计数\r\n  @a := @a + 1;\r\nEND;"},
    {"ForTo", "FOR @i := 1 TO 10 DO @a := @a + @i", "FOR @i := 1 TO 10 DO\r\nBEGIN\r\n  @a := @a + @i;\r\nEND;"},
    {"ForDownToWithBlock", "for @i := 10 downto 1 do begin @a := 1; break; end",
     "FOR @i := 10 DOWNTO 1 DO\r\nBEGIN\r\n  @a := 1;\r\n  BREAK;\r\nEND;"},
    {"DeclareCursor", "DECLARE CURSOR c FOR SELECT a FROM T", "DECLARE CURSOR c FOR\r\nSELECT a FROM T;"},
    {"OpenCloseDeallocate", "OPEN c;\nCLOSE c;\nDEALLOCATE c", "OPEN c;\r\nCLOSE c;\r\nDEALLOCATE c;"},
    {"Fetch", "FETCH FROM c INTO @a,@b", "FETCH FROM c INTO @a, @b;"},
    {"ExitInAProcedureLoop", "CREATE PROCEDURE P BEGIN WHILE @a < 1 DO BEGIN EXIT; END; END",
     "CREATE PROCEDURE P\r\nBEGIN\r\n  WHILE @a < 1 DO\r\n  BEGIN\r\n    EXIT;\r\n  END;\r\nEND;"},
    {"ExitInAFunction", "CREATE FUNCTION F(@x: Integer): Integer BEGIN EXIT; END",
     "CREATE FUNCTION F (@x: Integer): Integer\r\nBEGIN\r\n  EXIT;\r\nEND;"},
};

class ZestLoopPrint : public ::testing::TestWithParam<TPrintCase> {};

// The last two EXIT cases show that a loop alone is not a valid place for EXIT: only a function or
// procedure body is. FetchIntoNothing and ExitAtTheTop put a statement ahead of the faulty one, so
// the fragment they look for does not sit at the start of the script.
const TErrorCase ErrorCases[] = {
    {"TextBehindTheBlock", "WHILE @a < 10 DO BEGIN @a := @a + 1; END x", "End语句缺分号", " x"},
    {"WhileWithoutCondition", "WHILE DO @a := 1", "非法语句[WHILE DO @a := 1], 缺条件子句", "WHILE"},
    {"WhileWithoutDo", "WHILE @a < 1 @a := 1", "非法语句[WHILE @a < 1 @a := 1], 缺Do子句", "WHILE"},
    {"ForVariableWithoutAt", "FOR i := 1 TO 10 DO @a := 1", "非法变量[i]，变量必须以@打头", "i :="},
    {"ForWithoutAssignment", "FOR @i = 1 TO 10 DO @a := 1", "非法Zest语句[FOR @i = 1 TO 10 DO @a := 1]", "FOR"},
    {"ForWithoutStart", "FOR @i := TO 10 DO @a := 1", "缺开始条件", "FOR"},
    {"ForWithoutTo", "FOR @i := 1 10 DO @a := 1", "缺To/DownTo子句", "FOR"},
    {"ForWithoutEnd", "FOR @i := 1 TO DO @a := 1", "缺结束条件", "FOR"},
    {"ForWithoutDo", "FOR @i := 1 TO 10 @a := 1", "缺Do子句", "FOR"},
    {"CursorWithoutFor", "DECLARE CURSOR c SELECT a FROM T", "非法语句[DECLARE CURSOR c SELECT a FROM T], 缺For子句",
     "DECLARE"},
    {"CursorNameStartingWithDigit", "OPEN 1c", "[1]错误，游标名只能由字母/下划线开头", "1c"},
    {"OpenWithATail", "OPEN c x", "Open语句的游标名后缺分号", "x"},
    {"CloseWithATail", "CLOSE c x", "Close语句的游标名后缺分号", "x"},
    {"DeallocateWithATail", "DEALLOCATE c x", "Deallocate语句的游标名后缺分号", "x"},
    {"FetchWithoutFrom", "FETCH c INTO @a", "非法语句[FETCH c INTO @a]，缺From子句", "FETCH"},
    {"FetchWithoutInto", "FETCH FROM c @a", "非法语句[FETCH FROM c @a]，缺Into子句", "FETCH"},
    {"FetchIntoAPlainName", "FETCH FROM c INTO a", "非法变量[a]，变量必须以@打头", "a"},
    {"FetchIntoNothing", "@x := 1;\nFETCH FROM c INTO", "缺变量", "FETCH"},
    {"ExitAtTheTop", "@a := 1;\nEXIT", "Exit只能用在函数或存储过程体重", "EXIT"},
    {"ExitInATopLevelLoop", "WHILE @a < 1 DO EXIT", "Exit只能用在函数或存储过程体重", "EXIT"},
};

class ZestLoopErrors : public ::testing::TestWithParam<TErrorCase> {};

}  // namespace

TEST_P(ZestLoopPrint, ChecksWritesBackAndIsAFixedPoint) {
  // ExpectWrittenBackAs compares the printed text with the case's expected text; the fixture name
  // says it also covers the check and the fixed point.
  ExpectWrittenBackAs(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, ZestLoopPrint, ::testing::ValuesIn(PrintCases),
                         [](const ::testing::TestParamInfo<TPrintCase>& I) { return std::string(I.param.Name); });

TEST_P(ZestLoopErrors, MessageAndPosition) {
  ExpectScriptError(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, ZestLoopErrors, ::testing::ValuesIn(ErrorCases),
                         [](const ::testing::TestParamInfo<TErrorCase>& I) { return std::string(I.param.Name); });

// DOWNTO sets Descending. A start expression with an operator is kept as written, and a body
// without BEGIN still counts as one statement in Body.
TEST(ZestLoopObjects, ForKeepsItsParts) {
  auto P = ParseScript("FOR @i := @a + 1 DOWNTO 0 DO @b := @i");
  auto* F = dynamic_cast<TZestForStatement*>(P->List->Items(0));
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(F->VarCode, "@i");
  EXPECT_EQ(F->StartExpr->GetExprText(), "@a + 1");
  EXPECT_EQ(F->EndExpr->GetExprText(), "0");
  EXPECT_TRUE(F->Descending);
  EXPECT_EQ(F->Body->Count(), 1);
}

namespace {

// What the walks collect, as one text each: the variables in the order
// met, the function names sorted.
template <class TList>
std::string CollectedVariables(TList& List) {
  // Duplicates and order are kept, as the walk reports them. Every name is followed by one space,
  // which is why the expected strings below end in a space; an empty walk gives "".
  std::vector<std::string> Vars;
  List.CollectVariables(Vars);
  std::string Joined;
  for (const std::string& V : Vars) Joined += V + " ";
  return Joined;
}

template <class TList>
std::string CollectedFunctions(TList& List) {
  // The names land as keys of a hash whose node order is not the order met, so they are sorted.
  // std::sort compares bytes, which puts "F10" and "F11" before "F3" in the expectations below.
  TStrKeyHash Names(16, false);
  List.CollectFunctions(Names);
  TStrKeyHashNodeArray Nodes;
  Names.GetNodes(Nodes);
  std::vector<std::string> Found;
  for (const TStrKeyHashNode* N : Nodes) Found.push_back(N->Key);
  std::sort(Found.begin(), Found.end());
  std::string Text;
  for (const std::string& F : Found) Text += F + " ";
  return Text;
}

// Every statement that holds other parts takes the walks through all of
// them, in the order they are written.
const char* const WalkScript =
    "IF @a > F1(1) THEN @b := F2(@c) ELSE @d := 0;\n"
    "WHILE @w < F3(@x) DO @y := F4(@z);\n"
    "FOR @i := @lo TO F5(@hi) DO @n := @n + @i;\n"
    "TRY\n"
    "  EXECUTE SQL ('update T set A = ' + F6(@q));\n"
    "  EXECUTE PROCEDURE Report(@s, F7(@t));\n"
    "EXCEPT\n"
    "  @e := 1;\n"
    "END;\n"
    "DECLARE CURSOR c FOR SELECT a FROM T JOIN U ON U.x = F8(@j);\n";

// Each statement is walked in source order. The IF goes condition, THEN, ELSE; the FOR gives its
// loop variable @i before @lo and @hi, and @n twice from "@n := @n + @i". The procedure name
// Report counts as a function, while the table names T and U are not collected.
TEST(ZestStatementWalks, CollectVariablesAndFunctionsReachEveryPart) {
  auto P = ParseScript(WalkScript);
  EXPECT_EQ(CollectedVariables(*P->List), "@a @b @c @d @w @x @y @z @i @lo @hi @n @n @i @q @s @t @e @j ");
  EXPECT_EQ(CollectedFunctions(*P->List), "F1 F2 F3 F4 F5 F6 F7 F8 Report ");
}

const char* const DataWalkScript =
    "SELECT F1(@a) AS x, b FROM T JOIN (SELECT c FROM U WHERE c = @c) u ON u.c = F3(@d) WHERE e > @e "
    "GROUP BY F4(@f) HAVING Count(a) > @g ORDER BY F5(@h);\n"
    "INSERT INTO T (a, b) VALUES (F6(@i), @j);\n"
    "INSERT INTO @tv (a) SELECT F7(@k) FROM U;\n"
    "UPDATE T SET a = F8(@l) WHERE b = @m;\n"
    "DELETE FROM T WHERE c = F9(@o);\n"
    "GET F10(@p) AS q FROM T WHERE a > @r ORDER BY F11(@s);\n";

// The expected order shows how each statement is walked. A SELECT gives its WHERE variable @e
// last, after GROUP BY, ORDER BY and HAVING. A GET visits WHERE (@r) before ORDER BY (@s). The
// table variable @tv of INSERT INTO is collected, and Count in the HAVING clause is not among the
// functions.
TEST(ZestStatementWalks, DataStatementsTakeTheWalksThroughEveryClause) {
  auto P = ParseScript(DataWalkScript);
  EXPECT_EQ(CollectedVariables(*P->List), "@a @c @d @f @h @g @e @i @j @tv @k @l @m @o @p @r @s ");
  EXPECT_EQ(CollectedFunctions(*P->List), "F1 F10 F11 F3 F4 F5 F6 F7 F8 F9 ");
  TStrKeyStrHash Values(16, false);
  // @j and @tv are left out of the map, so the printed text below must still show them unchanged.
  for (const char* V : {"@a", "@c", "@d", "@e", "@f", "@g", "@h", "@i", "@k", "@l", "@m", "@o", "@p", "@r", "@s"})
    Values.Add(V, "7");
  P->List->ReplaceVariables(Values);
  // The writer puts ORDER BY before HAVING for SELECT and before WHERE for GET, and gives the
  // joined sub-select an explicit AS u. The two consecutive INSERTs are separated by one CRLF,
  // while the other statements are separated by a blank line.
  EXPECT_EQ(P->List->GetText(),
            "SELECT F1(7) AS x, b\r\nFROM T\r\nJOIN (\r\n  SELECT c FROM U WHERE c = 7) AS u ON u.c = F3(7)\r\n"
            "WHERE e > 7\r\nGROUP BY F4(7)\r\nORDER BY F5(7)\r\nHAVING Count(a) > 7;\r\n\r\n"
            "INSERT INTO T (a, b) VALUES (F6(7), @j);\r\nINSERT INTO @tv (a) SELECT F7(7) FROM U;\r\n\r\n"
            "UPDATE T SET a = F8(7) WHERE b = 7;\r\n\r\nDELETE FROM T WHERE c = F9(7);\r\n\r\n"
            "GET F10(7) AS q FROM T ORDER BY F11(7) WHERE a > 7;");
}

// Only the seven listed variables become 9; @a, @b, @n and the rest stay, which shows that each
// part is replaced only where its variable is in the map. The printed ELSE keeps a trailing space
// before its line break.
TEST(ZestStatementWalks, ReplaceVariablesReachesEveryPart) {
  auto P = ParseScript(WalkScript);
  TStrKeyStrHash Values(16, false);
  for (const char* V : {"@c", "@x", "@z", "@hi", "@q", "@t", "@j"}) Values.Add(V, "9");
  P->List->ReplaceVariables(Values);
  EXPECT_EQ(P->List->GetText(),
            "IF @a > F1(1) THEN\r\n  @b := F2(9)\r\nELSE \r\n  @d := 0;\r\n\r\n"
            "WHILE @w < F3(9) DO\r\nBEGIN\r\n  @y := F4(9);\r\nEND;\r\n\r\n"
            "FOR @i := @lo TO F5(9) DO\r\nBEGIN\r\n  @n := @n + @i;\r\nEND;\r\n\r\n"
            "TRY\r\n  EXECUTE SQL ('update T set A = ' + F6(9));\r\n\r\n  EXECUTE PROCEDURE Report (@s, F7(9));\r\n"
            "EXCEPT\r\n  @e := 1;\r\nEND;\r\n\r\n"
            "DECLARE CURSOR c FOR\r\nSELECT a FROM T JOIN U ON U.x = F8(9);");
}

// Declarations take the walks as they always have: a variable declaration
// gives its names and its defaults' variables and functions, field
// definitions and routine parameters give none; field definitions are
// renamed, replaced and searched for macros wherever they stand, a
// routine's parameters are renamed and searched but not replaced.
const char* const DeclarationWalkScript =
    "DECLARE @v: Integer = F1(@a) + Old;\n"
    "DECLARE @t: Table(Name: String(20) DEFAULT (F2(@b) + Old), Qty: Float CHECK (Qty > F3(@c) + Old));\n"
    "CREATE TABLE T (a: Integer DEFAULT (F4(@d) + Old) CHECK (a > F5(@e) + Old));\n"
    "DECLARE FUNCTION G(@p: Integer = F6(@f) + Old): Integer;\n"
    "DECLARE PROCEDURE H(@q: Integer = F7(@g) + Old);\n";

// Only the variable declaration feeds the walks: @v and @a from its default and @t for the table
// variable, with only F1 as a function. Replacing reaches every field default and check, but not
// the routine parameter defaults, which keep @f and @g. Renaming Old to New reaches all five
// statements.
TEST(ZestStatementWalks, DeclarationsTakeTheWalksTheyAlwaysTook) {
  auto P = ParseScript(DeclarationWalkScript);
  EXPECT_EQ(CollectedVariables(*P->List), "@v @a @t ");
  EXPECT_EQ(CollectedFunctions(*P->List), "F1 ");

  TStrKeyStrHash Values(16, false);
  for (const char* V : {"@a", "@b", "@c", "@d", "@e", "@f", "@g"}) Values.Add(V, "7");
  P->List->ReplaceVariables(Values);
  // The map holds only the item's address cast to an integer, so New must outlive
  // RenameIdentifiers; it is owned here until the end of the test.
  auto New = TZestObject::Create<TZestKeyValueItem>(nullptr);
  New->Value = "New";
  TStrKeyHash Map(16, false), Map2(16, false);
  Map.Add("Old", reinterpret_cast<intptr_t>(New.get()));
  P->List->RenameIdentifiers(Map, Map2);
  EXPECT_EQ(P->List->GetText(),
            "DECLARE @v: Integer = F1(7) + New;\r\nDECLARE @t: Table\r\n(\r\n"
            "  Name: String(20) DEFAULT (F2(7) + New), Qty: Float CHECK (Qty > F3(7) + New)\r\n);\r\n\r\n"
            "CREATE TABLE T\r\n(\r\n  a: Integer DEFAULT (F4(7) + New) CHECK (a > F5(7) + New)\r\n);\r\n\r\n"
            "DECLARE FUNCTION G (@p: Integer = F6(@f) + New): Integer;\r\n"
            "DECLARE PROCEDURE H (@q: Integer = F7(@g) + New);");
}

// Every case marked true contains a $ name and every false one contains none; the table covers
// variable defaults, field DEFAULT and CHECK, and routine parameter defaults.
const struct {
  const char* Script;
  bool HasMacros;
} DeclarationMacroCases[] = {
    {"DECLARE @v: Integer = $M;", true},
    {"DECLARE @v: Integer = 1;", false},
    {"DECLARE @t: Table(Name: String(20) DEFAULT ($M));", true},
    {"DECLARE @t: Table(Qty: Float CHECK (Qty > $M));", true},
    {"DECLARE @t: Table(Qty: Float CHECK (Qty > 0));", false},
    {"CREATE TABLE T (a: Integer DEFAULT ($M));", true},
    {"CREATE TABLE T (a: Integer CHECK (a > $M));", true},
    {"CREATE TABLE T (a: Integer CHECK (a > 0));", false},
    {"DECLARE FUNCTION G(@p: Integer = $M): Integer;", true},
    {"DECLARE FUNCTION G(@p: Integer = 1): Integer;", false},
    {"DECLARE PROCEDURE H(@q: Integer = $M);", true},
};

TEST(ZestStatementWalks, AMacroInADeclarationIsSeen) {
  for (const auto& C : DeclarationMacroCases)
    EXPECT_EQ(ParseScript(C.Script)->List->HasMacros(), C.HasMacros) << C.Script;
}

TEST(ZestStatementWalks, AMacroAnywhereInAStatementIsSeen) {
  const struct {
    const char* Script;
    bool HasMacros;
  } Cases[] = {
      {"IF @a > 1 THEN @b := $M;", true},
      {"IF @a > 1 THEN @b := 1;", false},
      {"WHILE @i < $N DO @i := @i + 1;", true},
      {"WHILE @i < 10 DO @i := $M;", true},
      {"WHILE @i < 10 DO @i := @i + 1;", false},
      {"FOR @i := 1 TO $N DO @n := 1;", true},
      {"FOR @i := 1 TO 10 DO @n := $M;", true},
      {"FOR @i := 1 TO 10 DO @n := 1;", false},
      {"TRY @a := 1; EXCEPT @e := $M; END;", true},
      {"TRY @a := 1; EXCEPT @e := 1; END;", false},
      {"EXECUTE SQL ($S);", true},
      {"EXECUTE PROCEDURE P(@a, $A);", true},
      {"EXECUTE PROCEDURE P(@a);", false},
      {"DECLARE CURSOR c FOR SELECT a FROM T JOIN U ON U.x = $X;", true},
      {"DECLARE CURSOR c FOR SELECT a FROM T JOIN U ON U.x = 1;", false},
      {"SELECT a FROM T WHERE b = $M;", true},
      {"SELECT a FROM $T;", true},
      {"SELECT a FROM T ORDER BY $O;", true},
      {"SELECT a FROM T WHERE b = 1;", false},
      {"INSERT INTO T (a) VALUES ($V);", true},
      {"INSERT INTO T (a) SELECT b FROM U WHERE c = $W;", true},
      {"INSERT INTO T (a) VALUES (1);", false},
      {"UPDATE T SET a = $V;", true},
      {"UPDATE T SET a = 1 WHERE b = $W;", true},
      {"UPDATE T SET a = 1;", false},
      {"DELETE FROM T WHERE a = $W;", true},
      {"DELETE FROM T WHERE a = 1;", false},
      {"GET a FROM $T;", true},
      {"GET a FROM T WHERE b = $W;", true},
      {"GET a FROM T ORDER BY $O;", true},
      {"GET a FROM T WHERE b = 1;", false},
  };
  // Each statement kind has at least one macro placed in a clause other than its first, so a walk
  // that stops early would report false where true is expected.
  for (const auto& C : Cases) EXPECT_EQ(ParseScript(C.Script)->List->HasMacros(), C.HasMacros) << C.Script;
}

}  // namespace
