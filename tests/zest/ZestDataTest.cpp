// The data statements: SELECT with its blocks, joins and unions, INSERT,
// UPDATE, DELETE and INCLUDE read, check against the engine and write back
// in the language's layout; wrong statements are told what and where.
#include <gtest/gtest.h>

#include <filesystem>

#include "PathUtils.h"
#include "TestSupport.h"
#include "TextCodec.h"
#include "ZestDataStatements.h"
#include "ZestTestUtils.h"

using namespace zesttest;

namespace {

// Each case is a name, a script and the text it must be written back as. The cases show the
// layout: keywords in upper case, ASC dropped and DESC written Desc, and an implicit alias given
// AS. A short statement stays on one line, while a longer one is split at each clause with CR LF.
// Each statement gets a ';', and two statements are kept apart by a blank line, as in the DELETE
// case.
const TPrintCase PrintCases[] = {
    {"OrderByDescInAnyCase", "select a, b from T where a > 1 order by a desc, b ASC",
     "SELECT a, b FROM T WHERE a > 1 ORDER BY a Desc, b;"},
    {"DistinctTopAndImplicitAlias",
     "SELECT DISTINCT TOP 10 Name, Price * Qty AS Total FROM Items i WHERE Price > 0 GROUP BY Name ORDER BY Total "
     "DESC",
     "SELECT DISTINCT TOP 10 Name, Price * Qty AS Total\r\nFROM Items AS i\r\nWHERE Price > 0\r\nGROUP BY Name\r\n"
     "ORDER BY Total Desc;"},
    {"TopVariable", "SELECT TOP @n * FROM T", "SELECT TOP @n * FROM T;"},
    {"TopAsAnAliasIsAName", "SELECT Max(Price) AS Top FROM T", "SELECT Max(Price) AS Top FROM T;"},
    {"UnionAllBelongsToTheBlockAfterIt", "SELECT a FROM T UNION SELECT a FROM U UNION ALL SELECT a FROM V",
     "SELECT a FROM T\r\nUNION\r\nSELECT a FROM U\r\nUNION ALL\r\nSELECT a FROM V;"},
    {"JoinTypesAndOuter",
     "SELECT a FROM T t INNER JOIN U u ON t.a = u.a LEFT OUTER JOIN V ON V.a = t.a RIGHT JOIN W ON 1 = 1 "
     "FULL OUTER JOIN X x ON 1 = 1 CROSS JOIN Y JOIN Z z ON 1 = 1",
     "SELECT a\r\nFROM T AS t\r\nINNER JOIN U AS u ON t.a = u.a\r\nLEFT JOIN V ON V.a = t.a\r\n"
     "RIGHT JOIN W ON 1 = 1\r\nFULL JOIN X AS x ON 1 = 1\r\nCROSS JOIN Y\r\nJOIN Z AS z ON 1 = 1;"},
    {"SubSelectsInFromAndJoin", "SELECT a FROM (SELECT a FROM U) AS s JOIN (SELECT b FROM W) w ON w.b = s.a",
     "SELECT a FROM ( SELECT a FROM U) AS s JOIN ( SELECT b FROM W) AS w ON w.b = s.a;"},
    {"MacroTables", "SELECT a FROM ($M1) CROSS JOIN ($M2[x])", "SELECT a FROM ($M1) CROSS JOIN $M2[x];"},
    {"AssignmentsOnly", "SELECT @a := 1, @b := Price FROM T", "SELECT @a := 1, @b := Price FROM T;"},
    {"MixedListStaysFields", "SELECT @a, b FROM T", "SELECT @a, b FROM T;"},
    {"IntoMovesBeforeFrom", "SELECT * FROM T INTO #tmp", "SELECT * INTO #tmp FROM T;"},
    {"WildcardWithExclusions", "SELECT t.* - [a, b] FROM T t", "SELECT t.* - [a, b] FROM T AS t;"},
    {"Having", "SELECT a FROM T GROUP BY a HAVING Count(a) > 1", "SELECT a FROM T GROUP BY a HAVING Count(a) > 1;"},
    {"AliasedFieldsEachOnALine",
     "SELECT Name + '很长的名称' AS N1, Name + '很长的名称' AS N2, Name + '很长的名称' AS N3, "
     "Name + '很长的名称' AS N4, Name AS N5 FROM Items WHERE Price > 0",
     "SELECT\r\n  Name + '很长的名称' AS N1,\r\n  Name + '很长的名称' AS N2,\r\n  Name + '很长的名称' AS N3,\r\n"
     "  Name + '很长的名称' AS N4,\r\n  Name AS N5\r\nFROM Items\r\nWHERE Price > 0;"},
    {"FieldsWrapBelowOneHundred",
     "SELECT ColumnNumberOne, ColumnNumberTwo, ColumnNumberThree, ColumnNumberFour, ColumnNumberFive, "
     "ColumnNumberSix, ColumnNumberSeven FROM SomeRatherLongTableName WHERE ColumnNumberOne > 100",
     "SELECT\r\n  ColumnNumberOne, ColumnNumberTwo, ColumnNumberThree, ColumnNumberFour, ColumnNumberFive,\r\n"
     "  ColumnNumberSix, ColumnNumberSeven\r\nFROM SomeRatherLongTableName\r\nWHERE ColumnNumberOne > 100;"},
    {"InsertValues", "insert into T(a, b) values(1, 'x')", "INSERT INTO T (a, b) VALUES (1, 'x');"},
    {"InsertSelect", "INSERT INTO T (a, b) SELECT a, b FROM U WHERE a > 1",
     "INSERT INTO T (a, b) SELECT a, b FROM U WHERE a > 1;"},
    {"InsertValuesOnTheirOwnLineOverOneHundred",
     "INSERT INTO SomeRatherLongTableName (ColumnNumberOne, ColumnNumberTwo, ColumnNumberThree) VALUES "
     "(100000, 200000, 'three hundred thousand')",
     "INSERT INTO SomeRatherLongTableName (ColumnNumberOne, ColumnNumberTwo, ColumnNumberThree)\r\n"
     "  VALUES (100000, 200000, 'three hundred thousand');"},
    {"UpdateShort", "UPDATE T SET a = 1, b = b + 1 WHERE a > 2", "UPDATE T SET a = 1, b = b + 1 WHERE a > 2;"},
    {"UpdateWhereNextToAnOperatorStaysInSet", "UPDATE T SET a = Where + 1", "UPDATE T SET a = Where + 1;"},
    {"UpdateLong",
     "UPDATE SomeRatherLongTableName SET ColumnNumberOne = ColumnNumberOne + 1, ColumnNumberTwo = "
     "ColumnNumberTwo * 2, ColumnNumberThree = 'x' WHERE ColumnNumberOne > 0",
     "UPDATE SomeRatherLongTableName\r\nSET ColumnNumberOne = ColumnNumberOne + 1,\r\n"
     "    ColumnNumberTwo = ColumnNumberTwo * 2,\r\n    ColumnNumberThree = 'x'\r\nWHERE ColumnNumberOne > 0;"},
    {"DeleteWithAndWithoutWhere", "delete from T where a = 1;\ndelete from U",
     "DELETE FROM T WHERE a = 1;\r\n\r\nDELETE FROM U;"},
    {"SelectInsideIf", "IF @a > 1 THEN SELECT a FROM (SELECT a FROM U) WHERE a > 1",
     "IF @a > 1 THEN\r\n  SELECT a FROM ( SELECT a FROM U) WHERE a > 1;"},
    {"Include", "include  Lib.zest;\n@a := 1", "INCLUDE Lib.zest;\r\n\r\n@a := 1;"},
};

// Holds no state; each test takes its case from GetParam.
class ZestDataPrint : public ::testing::TestWithParam<TPrintCase> {};

// Each case is a name, a script, the message it must fail with and a piece of the script tied to
// where the fault is told; UpdateWithoutValue carries one more value. The insert count mismatch is
// found only in the check, as InsertCountMismatchParsesButFailsTheCheck shows.
const TErrorCase ErrorCases[] = {
    {"EmptyWhere", "SELECT a FROM T WHERE", "WHERE值不能为空", "WHERE"},
    {"EmptyOrderBy", "SELECT a FROM T ORDER BY ;", "ORDER值不能为空", "ORDER"},
    {"EmptyFieldList", "SELECT FROM T", "SELECT值不能为空", "SELECT"},
    {"DuplicateWhere", "SELECT a FROM T WHERE a = 1 WHERE b = 2", "Where子句已存在", "WHERE b"},
    {"DuplicateGroupBy", "SELECT a FROM T GROUP BY a GROUP BY b", "Group By子句已存在", "GROUP BY b"},
    {"DuplicateDistinct", "SELECT DISTINCT DISTINCT a FROM T", "Distinct标识符已存在", "DISTINCT a"},
    {"SecondSelectWithoutUnion", "SELECT a FROM T WHERE a = 1 SELECT b FROM U", "两个Select语句之间缺Union标识符",
     "SELECT b"},
    {"UnionFollowedByAnotherWord", "SELECT a FROM T UNION x", "Union后面必须是All或Select", "UNION"},
    {"UnionAllFollowedByAnotherWord", "SELECT a FROM T UNION ALL x", "Union后面必须是All或Select", "UNION"},
    {"JoinBeforeFrom", "SELECT a JOIN U ON 1 = 1 FROM T", "Join子句前面缺From子句", "JOIN"},
    {"LoneOuterStaysInTheFromText", "SELECT a FROM T LEFT OUTER x", "[T LEFT OUTER x]错误，表名只能包含字母/数字/下划线",
     "T LEFT"},
    {"AliasStartingWithDigit", "SELECT a FROM T AS 1x", "[1x]错误，表别名只能由字母/下划线开头", "1x"},
    {"TopThatIsAnExpression", "SELECT TOP a+1 b FROM T", "非法变量[a]，变量必须以@打头", "a+1"},
    {"IntoWithUnion", "SELECT a INTO X FROM T UNION SELECT a FROM U", "带Union的Select不允许有Into子句", "X"},
    {"WildcardWithAs", "SELECT * AS x FROM T", "表达式[*]错误\r\n\r\n详细信息：语法错误：意外的[*]", "*"},
    {"WildcardExclusionWithBadName", "SELECT * - [a, 1b] FROM T", "[1b]错误，字段名只能由字母/下划线开头", "*"},
    {"InsertWithoutInto", "INSERT T VALUES (1)", "表达式[INSERT T VALUES (1)]错误\r\n\r\n详细信息：语法错误：多余的[T]",
     "T V"},
    {"InsertWithoutValues", "INSERT INTO T (a) (1)", "非法语句[INSERT INTO T (a) (1)]，缺Values标识符", "(1)"},
    {"ValuesWithoutParentheses", "INSERT INTO T (a) VALUES 1", "Values语句后必须是左右括号", "1"},
    {"TextBehindValues", "INSERT INTO T (a) VALUES (1) x", "Values值语句后必须是分号", " x"},
    {"InsertCountMismatchIsACheckError", "@x := 1;\nINSERT INTO T (a, b) VALUES (1)",
     "Insert语句字段名和字段值个数不匹配", "INSERT"},
    {"InsertIntoBadTable", "INSERT INTO $M VALUES (1)", "[$M]错误，表名只能包含字母/数字/下划线", "$M"},
    {"UpdateWithoutSet", "UPDATE T a = 1", "非法语句[UPDATE T a = 1], 缺Set子句", "a ="},
    {"UpdateWithoutEquals", "UPDATE T SET a 1", "非法语句[a 1]，缺等于号=", " 1"},
    {"UpdateWithoutValue", "UPDATE T SET a =", "非法语句[a =]，缺赋值表达式", "=", 1},
    {"UpdateOfAnAtName", "UPDATE T SET @a = 1", "字段名[@a]非法，不能以@打头", "@a"},
    {"DeleteWithoutFrom", "DELETE Tab", "表达式[DELETE Tab]错误\r\n\r\n详细信息：语法错误：多余的[Tab]",
     "Tab"},
    {"DeleteFollowedByAnotherWord", "DELETE FROM T x = 1", "非法语句[DELETE FROM T x = 1], 当前位置应该是Where", "x"},
    {"UnknownFunctionInWhere", "DELETE FROM T WHERE Foo(a) = 1", "表达式[Foo(a) = 1]错误\r\n\r\n详细信息：未知函数[Foo]",
     "Foo"},
};

// Holds no state; each test takes its case from GetParam.
class ZestDataErrors : public ::testing::TestWithParam<TErrorCase> {};

}  // namespace

TEST_P(ZestDataPrint, ChecksWritesBackAndIsAFixedPoint) {
  ExpectWrittenBackAs(GetParam());
}

// The case name becomes the test's name, so names must stay unique and made of letters, digits and
// underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Table, ZestDataPrint, ::testing::ValuesIn(PrintCases),
                         [](const ::testing::TestParamInfo<TPrintCase>& I) { return std::string(I.param.Name); });

TEST_P(ZestDataErrors, MessageAndPosition) {
  ExpectScriptError(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, ZestDataErrors, ::testing::ValuesIn(ErrorCases),
                         [](const ::testing::TestParamInfo<TErrorCase>& I) { return std::string(I.param.Name); });

TEST(ZestDataObjects, SelectKeepsItsPartsApart) {
  // One statement in two blocks. The first block has DISTINCT, TOP, an alias, a LEFT OUTER JOIN
  // and a WHERE. The second block, after UNION ALL, only assigns.
  auto P = ParseScript(
      "SELECT DISTINCT TOP 5 a, Sum(b) AS s FROM T t LEFT OUTER JOIN U u ON u.k = t.k WHERE a > 1 UNION ALL "
      "SELECT @x := 1 FROM V");
  // nullptr when the first statement is not a select; the ASSERT stops before it is used.
  auto* S = dynamic_cast<TZestSelectStatement*>(P->List->Items(0));
  ASSERT_NE(S, nullptr);
  ASSERT_EQ(S->BlockCount(), 2);
  TZestSelectBlock* B = S->Block(0);
  EXPECT_TRUE(B->Distinct);
  // UNION ALL is kept on the block after it, so the first block reads false and the second true.
  EXPECT_FALSE(B->UnionAll);
  // TOP keeps its operand as text, here "5".
  EXPECT_EQ(B->Top, "5");
  EXPECT_EQ(B->TableName, "T");
  EXPECT_EQ(B->Alias, "t");
  ASSERT_EQ(B->Fields->Count(), 2);
  // For "Sum(b) AS s" the field name is the alias, and the expression "Sum(b)" is kept apart from
  // it.
  EXPECT_EQ(B->Fields->Fields(1)->FieldName, "s");
  EXPECT_EQ(B->Fields->Fields(1)->Expr->GetExprText(), "Sum(b)");
  ASSERT_EQ(B->Joins->Count(), 1);
  EXPECT_EQ(B->Joins->Joins(0)->JoinType, 1);
  EXPECT_EQ(B->Joins->Joins(0)->AliasName, "u");
  // The ON condition is held as its own expression, whose text is "u.k = t.k".
  EXPECT_EQ(B->Joins->Joins(0)->OnExpr->GetExprText(), "u.k = t.k");
  EXPECT_EQ(B->Where->GetExprText(), "a > 1");
  TZestSelectBlock* B2 = S->Block(1);
  EXPECT_TRUE(B2->UnionAll);
  // "@x := 1" lands in Assignments, which leaves Fields empty.
  EXPECT_EQ(B2->Fields->Count(), 0);
  EXPECT_EQ(B2->Assignments->Count(), 1);
  std::vector<std::string> Vars;
  // The collected names include the assigned @x with its @.
  S->CollectVariables(Vars);
  EXPECT_NE(std::find(Vars.begin(), Vars.end(), "@x"), Vars.end());
}

TEST(ZestDataObjects, InsertCountMismatchParsesButFailsTheCheck) {
  // The parse keeps two field names against one value and raises nothing; Check is what reports
  // the mismatch, as EZestException.
  auto P = ParseScript("INSERT INTO T (a, b) VALUES (1)");
  auto* I = dynamic_cast<TZestInsertStatement*>(P->List->Items(0));
  ASSERT_NE(I, nullptr);
  EXPECT_EQ(I->FieldNames->Count(), 2);
  EXPECT_EQ(I->Values->Count(), 1);
  EXPECT_THROW(P->List->Check("", nullptr, &P->Map), EZestException);
}

// ---------------------------------------------------------------------------
// INCLUDE over files

namespace {

class ZestInclude : public ::testing::Test {
protected:
  void SetUp() override { UseEngineLibrary(); }
  // Writes a file under the temporary folder, converting the UTF-8 text to CP936 first, as the
  // corpus fixture does for Lib.zest.
  void Write(const std::string& Name, const std::string& Utf8) { WriteWholeFile(Dir / Name, UTF8ToCP936(Utf8)); }
  TTempDir Dir;
};

}  // namespace

TEST_F(ZestInclude, AFunctionFromAnIncludedFileSatisfiesTheCheck) {
  // Twice is declared two includes down (script, then Lib, then Deep) and still satisfies the
  // check. An empty message from ParseAndCheckFailure means the check passed.
  Write("Lib.zest", "@z := 0;\nINCLUDE Deep.zest;");
  Write("Deep.zest", "DECLARE FUNCTION Twice(@x: Integer): Integer;");
  EXPECT_EQ(ParseAndCheckFailure("INCLUDE Lib.zest;\n@a := Twice(2);", nullptr, Dir.Path()).Message, "");
  EXPECT_EQ(ParseAndCheckFailure("@a := Twice(2);\nINCLUDE Lib.zest;", nullptr, Dir.Path()).Message,
            "表达式[Twice(2)]错误\r\n\r\n详细信息：未知函数[Twice]")
      << "an include after the call is not seen";
}

TEST_F(ZestInclude, SelfAndMutualIncludesEndWithoutAFunction) {
  // Self.zest includes itself, and A and B include each other. Each check must end, and an unknown
  // name still fails. FromB, declared in B after B's INCLUDE of A, is still found through A.
  Write("Self.zest", "INCLUDE Self.zest;\n@a := 1;");
  Write("A.zest", "INCLUDE B.zest;");
  Write("B.zest", "INCLUDE A.zest;\nDECLARE FUNCTION FromB(@x: Integer): Integer;");
  EXPECT_EQ(ParseAndCheckFailure("INCLUDE Self.zest;\n@a := Nope(1);", nullptr, Dir.Path()).Message,
            "表达式[Nope(1)]错误\r\n\r\n详细信息：未知函数[Nope]");
  EXPECT_EQ(ParseAndCheckFailure("INCLUDE A.zest;\n@a := Nope(1);", nullptr, Dir.Path()).Message,
            "表达式[Nope(1)]错误\r\n\r\n详细信息：未知函数[Nope]");
  EXPECT_EQ(ParseAndCheckFailure("INCLUDE A.zest;\n@a := FromB(1);", nullptr, Dir.Path()).Message, "")
      << "the cycle does not hide what lies on it";
}

// A fault in an included file is told with the name of that file and the
// line it stands on there, whichever file includes it; the call that had
// the file read is where the script checked is faulted.
TEST_F(ZestInclude, AFaultInAnIncludedFileNamesThatFileAndItsLine) {
  // The IF without THEN is bad.zest's third line, counting the comment line, which gives the line
  // number 3 in the expected message. The file also declares Nope, so looking up Nope is what
  // reads it and meets the fault.
  Write("bad.zest", "// 说明\n@z := 0;\nIF @z > 1 @z := 2;\nDECLARE FUNCTION Nope(@x: Integer): Integer;");
  Write("Lib.zest", "@y := 1;\nINCLUDE bad.zest;");
  std::filesystem::create_directories(Dir / "sub");
  // Part sits in sub and names bad.zest as ../bad.zest; the message gives that path as written.
  Write("sub/Part.zest", "@w := 1;\n\nINCLUDE ../bad.zest;");
  const std::string Fault = "表达式[Nope(1)]错误\r\n\r\n详细信息：文件[bad.zest]第3行：缺Then子句";
  const struct {
    const char* Shape;
    std::string Script;
    std::string Message;
  } Cases[] = {
      {"included by the script", "INCLUDE bad.zest;\n@a := Nope(1);", Fault},
      {"included by an included file", "@b := 2;\nINCLUDE Lib.zest;\n@a := Nope(1);", Fault},
      {"named by its path from another folder", "INCLUDE sub/Part.zest;\n@a := Nope(1);",
       "表达式[Nope(1)]错误\r\n\r\n详细信息：文件[../bad.zest]第3行：缺Then子句"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Shape);
    const TFailure F = ParseAndCheckFailure(C.Script, nullptr, Dir.Path());
    EXPECT_EQ(F.Message, C.Message);
    // The position is 1-based at Nope(1) in the checked script. For "INCLUDE bad.zest;\n@a :=
    // Nope(1);", find gives 24, so 25 is expected.
    EXPECT_EQ(F.Position, int32_t(C.Script.find("Nope(1)")) + 1);
  }
}

// Each file includes the next twice: every file used to be parsed and
// searched once per path to it (2^n), and a lookup took minutes at 20 files.
// Now each file is read once per check and searched once per lookup.
TEST_F(ZestInclude, FilesReachedByManyPathsAreSearchedOnce) {
  // Forty files chained two ways give 2^40, about 1.1e12, paths to F40. F40 also includes F0,
  // closing a cycle, so the check must both avoid retracing paths and stop on the cycle.
  constexpr int Files = 40;
  for (int I = 0; I < Files; ++I) {
    const std::string Next = "F" + std::to_string(I + 1) + ".zest";
    Write("F" + std::to_string(I) + ".zest", "INCLUDE " + Next + ";\nINCLUDE " + Next + ";");
  }
  Write("F" + std::to_string(Files) + ".zest", "DECLARE FUNCTION Last(@x: Integer): Integer;\nINCLUDE F0.zest;");
  // Two calls to Last make two lookups over the same files.
  EXPECT_EQ(ParseAndCheckFailure("INCLUDE F0.zest;\n@a := Last(1);\n@b := Last(2);", nullptr, Dir.Path()).Message, "");
  // A name absent from all 41 files still fails as unknown.
  EXPECT_EQ(ParseAndCheckFailure("INCLUDE F0.zest;\n@a := Nope(1);", nullptr, Dir.Path()).Message,
            "表达式[Nope(1)]错误\r\n\r\n详细信息：未知函数[Nope]");
}

// The list that includes itself used to receive clones while the loop ran
// to its growing count, without end. Every INCLUDE is replaced once by the
// statements its file was read with; what comes in is not expanded again, so
// a file that includes itself ends after one step and the included files'
// own INCLUDEs stay as they are written.
TEST_F(ZestInclude, ExpandingReplacesEachIncludeOnceAndEndsOnCycles) {
  // Main includes itself and Part twice, Part includes Leaf twice, and Leaf includes Main and
  // Part. Names resolve from the including file's folder, so inside sub the names Leaf.zest and
  // Part.zest mean sub/Leaf.zest and sub/Part.zest.
  Write("Main.zest", "INCLUDE Main.zest;\n@a := 1;\nINCLUDE sub/Part.zest;\nINCLUDE sub/Part.zest;\n@d := 4;");
  std::filesystem::create_directories(Dir / "sub");
  Write("sub/Part.zest", "@b := 2;\nINCLUDE Leaf.zest;\nINCLUDE Leaf.zest;");
  Write("sub/Leaf.zest", "@c := 3;\nINCLUDE ../Main.zest;\nINCLUDE Part.zest;");
  TZestFileLoader Loader;
  Loader.LoadScriptFile(Dir / "Main.zest");
  // Three files, however often each is named: Main, sub/Part and sub/Leaf.
  ASSERT_EQ(Loader.LoadedCount(), 3);
  TZestStatements* Main = Loader.GetLoadedStatements(Dir / "Main.zest");
  Main->ExpandIncludes(&Loader, Dir.Path());
  // Main as read, its INCLUDEs included, replaces Main's own INCLUDE. Each of the two Part
  // INCLUDEs becomes Part's three statements, with their Leaf INCLUDEs left in. @a and @d keep
  // their places.
  EXPECT_EQ(Main->GetText(), RoundTrip("INCLUDE Main.zest;\n@a := 1;\nINCLUDE sub/Part.zest;\nINCLUDE sub/Part.zest;\n"
                                       "@d := 4;\n@a := 1;\n"
                                       "@b := 2;\nINCLUDE Leaf.zest;\nINCLUDE Leaf.zest;\n"
                                       "@b := 2;\nINCLUDE Leaf.zest;\nINCLUDE Leaf.zest;\n@d := 4;"));
  // Every inserted clone has Main as its parent.
  for (int32_t I = 0; I < Main->Count(); ++I) EXPECT_EQ(Main->Items(I)->GetParent(), Main);
  EXPECT_EQ(Loader.GetLoadedStatements(Dir / "sub/Part.zest")->Count(), 3) << "the loaded file keeps its statements";
}

// A file that includes itself at two levels: every INCLUDE receives the
// file as it was read, whether the file's own list is expanded or only a
// block inside it, never a copy that the expansion has already changed.
TEST_F(ZestInclude, AFileIncludingItselfComesInAsItWasRead) {
  // Outer includes Main at top level and inside an IF block; Inner includes it inside an IF and,
  // deeper, inside a WHILE.
  const std::string Outer = "INCLUDE Main.zest;\nIF @a > 0 THEN BEGIN INCLUDE Main.zest; END;";
  const std::string Inner = "IF @a > 0 THEN BEGIN INCLUDE Main.zest; WHILE @i < 1 DO BEGIN INCLUDE Main.zest; END; END";
  struct TCase {
    const char* Name;
    std::string Script;
    bool WholeFile;  // else only the file's first statement is expanded
    std::string Expected;
  };
  // In TheFile both INCLUDEs get Outer's two statements as read. In ABlockInsideIt only the IF is
  // expanded, and both of its INCLUDEs get Inner as read, with the INCLUDEs inside each copy left
  // in.
  const TCase Cases[] = {
      {"TheFile", Outer, true,
       "INCLUDE Main.zest; IF @a > 0 THEN BEGIN INCLUDE Main.zest; END;\n"
       "IF @a > 0 THEN BEGIN INCLUDE Main.zest; IF @a > 0 THEN BEGIN INCLUDE Main.zest; END; END;"},
      {"ABlockInsideIt", Inner + ";", false,
       "IF @a > 0 THEN BEGIN " + Inner + "; WHILE @i < 1 DO BEGIN " + Inner + "; END; END;"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Each case rewrites Main.zest and loads it with a fresh loader, so nothing carries over from
    // the case before.
    Write("Main.zest", C.Script);
    TZestFileLoader Loader;
    Loader.LoadScriptFile(Dir / "Main.zest");
    TZestStatements* Main = Loader.GetLoadedStatements(Dir / "Main.zest");
    if (C.WholeFile)
      Main->ExpandIncludes(&Loader, Dir.Path());
    else
      Main->Items(0)->ExpandIncludes(&Loader, Dir.Path());
    // Expected is put through RoundTrip so that it compares in the writer's layout.
    EXPECT_EQ(Main->GetText(), RoundTrip(C.Expected));
  }
}

// A file included from two blocks, or twice in one list: only the first
// INCLUDE of the expansion used to receive its statements, the others were
// dropped. Each shape is expanded as a fresh list and as the list of a
// loaded file, and must equal the script with the file's text written in
// place of every INCLUDE.
TEST_F(ZestInclude, EveryIncludeInEveryBlockReceivesItsFilesStatements) {
  // Two statements with no ';' after the last, so the INCLUDE's own ';' closes the second one when
  // the text is put in its place.
  const std::string PartText = "@b := 2;\n@c := 3";
  Write("Part.zest", PartText);
  struct TCase {
    const char* Name;
    std::string Script;
  };
  const TCase Cases[] = {
      {"IfAndElse", "IF @a > 0 THEN BEGIN INCLUDE Part.zest; @x := 1; END ELSE BEGIN INCLUDE Part.zest; @y := 2; END;"},
      {"ElseIfChain", "IF @a > 0 THEN BEGIN INCLUDE Part.zest; END ELSE IF @a < 0 THEN BEGIN INCLUDE Part.zest; END "
                      "ELSE BEGIN @z := 0; INCLUDE Part.zest; END;"},
      {"WhileBodyAndList", "INCLUDE Part.zest;\nWHILE @i < 10 DO BEGIN INCLUDE Part.zest; @i := @i + 1; END;"},
      {"ForBodyThenList", "FOR @i := 1 TO 3 DO BEGIN INCLUDE Part.zest; END;\nINCLUDE Part.zest;"},
      {"TryAndExcept", "TRY INCLUDE Part.zest; @x := 1 EXCEPT INCLUDE Part.zest END;"},
      {"FunctionAndProcedureBodies", "CREATE PROCEDURE P BEGIN INCLUDE Part.zest; END;\n"
                                     "CREATE FUNCTION F(@x: Integer): Integer BEGIN @x := 1; INCLUDE Part.zest; END;"},
      {"MacroAndSubModelBodies",
       "DECLARE MACRO M1 BEGIN INCLUDE Part.zest; END;\nDECLARE SUBMODEL S1(p1) BEGIN INCLUDE Part.zest; END;"},
      {"NestedBlocks", "IF @a > 0 THEN BEGIN WHILE @i < 1 DO BEGIN TRY INCLUDE Part.zest EXCEPT @e := 1 END; END; "
                       "INCLUDE Part.zest; END;"},
      {"TwiceInOneList", "INCLUDE Part.zest;\n@a := 1;\nINCLUDE Part.zest;"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Inline = C.Script;
    // Replaces each INCLUDE with PartText in turn, searching from the start each time. PartText
    // holds no INCLUDE, so the loop ends. For example, "TRY INCLUDE Part.zest; @x := 1" becomes
    // "TRY @b := 2;\n@c := 3; @x := 1".
    for (size_t At; (At = Inline.find("INCLUDE Part.zest")) != std::string::npos;)
      Inline.replace(At, std::string("INCLUDE Part.zest").size(), PartText);
    // RoundTrip puts the hand-made script in the writer's layout so it can be compared with what
    // the expansion writes.
    const std::string Expected = RoundTrip(Inline);
    // The fresh list is expanded with a loader that has read only Part.zest.
    TZestFileLoader PartOnly;
    PartOnly.LoadScriptFile(Dir / "Part.zest");
    auto Fresh = ParseScript(C.Script);
    Fresh->List->ExpandIncludes(&PartOnly, Dir.Path());
    EXPECT_EQ(Fresh->List->GetText(), Expected) << "a fresh list";

    Write("Main.zest", C.Script);
    TZestFileLoader Loader;
    Loader.LoadScriptFile(Dir / "Main.zest");
    // Main and Part, however many INCLUDEs of Part the script has.
    ASSERT_EQ(Loader.LoadedCount(), 2);
    TZestStatements* Main = Loader.GetLoadedStatements(Dir / "Main.zest");
    Main->ExpandIncludes(&Loader, Dir.Path());
    EXPECT_EQ(Main->GetText(), Expected) << "the list of a loaded file";
    for (int32_t I = 0; I < Main->Count(); ++I) EXPECT_EQ(Main->Items(I)->GetParent(), Main);
    // Part's loaded list keeps its two statements after being copied into every INCLUDE.
    EXPECT_EQ(Loader.GetLoadedStatements(Dir / "Part.zest")->Count(), 2);
  }
  // The same by hand, so that a misreading shared by the parser and the
  // writer cannot hide the loss.
  auto P = ParseScript(Cases[0].Script);
  TZestFileLoader Loader;
  Loader.LoadScriptFile(Dir / "Part.zest");
  P->List->ExpandIncludes(&Loader, Dir.Path());
  // IfAndElse: the THEN and ELSE blocks must each hold Part's two statements followed by their own
  // assignment.
  auto* If = dynamic_cast<TZestIfThenStatement*>(P->List->Items(0));
  ASSERT_NE(If, nullptr);
  ASSERT_EQ(If->Blocks->Count(), 2);
  for (int32_t B = 0; B < 2; ++B) {
    TZestStatements* Body = If->Block(B)->Statements.get();
    ASSERT_EQ(Body->Count(), 3) << "block " << B;
    // Single statements are written without their ';'.
    EXPECT_EQ(Body->Items(0)->GetText(), "@b := 2");
    EXPECT_EQ(Body->Items(1)->GetText(), "@c := 3");
    EXPECT_EQ(Body->Items(0)->GetParent(), Body);
  }
}

// Each file includes the next twice: expanding a file puts in one copy of
// the next file's statements per INCLUDE, whose own INCLUDEs stay, so what
// the expansion makes grows with the files, not with the paths through them.
TEST_F(ZestInclude, ADiamondOfIncludesExpandsOneLevelPerInclude) {
  // Twenty levels, each including the next twice, give 2^20 paths to L20.
  constexpr int Levels = 20;
  auto Name = [](int K) { return "L" + std::to_string(K) + ".zest"; };
  for (int K = 0; K < Levels; ++K) Write(Name(K), "INCLUDE " + Name(K + 1) + ";\nINCLUDE " + Name(K + 1) + ";");
  Write(Name(Levels), "@z := 1;");
  Write("Main.zest", "INCLUDE L0.zest;\n@a := 1;");
  TZestFileLoader Loader;
  Loader.LoadScriptFile(Dir / "Main.zest");
  // L0 to L20, plus Main.
  ASSERT_EQ(Loader.LoadedCount(), Levels + 2);
  TZestStatements* Main = Loader.GetLoadedStatements(Dir / "Main.zest");
  Main->ExpandIncludes(&Loader, Dir.Path());
  // Expanding Main puts L0's two INCLUDEs of L1 in place and goes no deeper.
  EXPECT_EQ(Main->GetText(), RoundTrip("INCLUDE L1.zest;\nINCLUDE L1.zest;\n@a := 1;"));
  // Levels are expanded in rising order, so each L(K) is expanded while L(K+1) is still as read.
  // Below the last level, two INCLUDEs of L(K+1) each bring two INCLUDEs of L(K+2), giving 4. L19
  // brings L20's statement twice.
  for (int K = 0; K < Levels; ++K) {
    TZestStatements* L = Loader.GetLoadedStatements(Dir / Name(K));
    L->ExpandIncludes(&Loader, Dir.Path());
    if (K + 1 < Levels) {
      ASSERT_EQ(L->Count(), 4) << Name(K);
      for (int32_t I = 0; I < 4; ++I) EXPECT_EQ(L->Items(I)->GetText(), "INCLUDE " + Name(K + 2)) << Name(K);
    } else {
      EXPECT_EQ(L->GetText(), "@z := 1;\r\n@z := 1;") << Name(K);
    }
  }
}

TEST_F(ZestInclude, AMissingFileGivesNoFunctionButFailsCollecting) {
  // A missing included file does not stop the check, which fails only on the unknown Nope.
  // Loading, in contrast, throws EZestException naming the missing file's full path.
  EXPECT_EQ(ParseAndCheckFailure("INCLUDE Gone.zest;\n@a := Nope(1);", nullptr, Dir.Path()).Message,
            "表达式[Nope(1)]错误\r\n\r\n详细信息：未知函数[Nope]");
  Write("Main.zest", "@a := 1;\nINCLUDE Gone.zest;");
  TZestFileLoader Loader;
  try {
    Loader.LoadScriptFile(Dir / "Main.zest");
    // Reached only if LoadScriptFile returns without throwing.
    FAIL() << "no error";
  } catch (const EZestException& E) {
    EXPECT_EQ(E.Message(), "文件[" + Dir / "Gone.zest" + "]不存在");
  }
}

TEST_F(ZestInclude, ExpandingPutsTheClonesInPlaceInTheirOrder) {
  // The plain case: the loader's graph records Main's one INCLUDE once, and Part's two statements
  // take its place, in order, between @a and @d.
  Write("Part.zest", "@b := 2;\n@c := 3;");
  Write("Main.zest", "@a := 1;\nINCLUDE Part.zest;\n@d := 4;");
  TZestFileLoader Loader;
  Loader.LoadScriptFile(Dir / "Main.zest");
  ASSERT_EQ(Loader.LoadedCount(), 2);
  ASSERT_EQ(Loader.Graph().Find(Dir / "Main.zest")->Uses.size(), 1u);
  TZestStatements* Main = Loader.GetLoadedStatements(Dir / "Main.zest");
  Main->ExpandIncludes(&Loader, Dir.Path());
  // Plain assignments are written with CR LF, no blank lines between them and no ';' after the
  // last.
  EXPECT_EQ(Main->GetText(), "@a := 1;\r\n@b := 2;\r\n@c := 3;\r\n@d := 4;");
  EXPECT_EQ(Loader.GetLoadedStatements(Dir / "Part.zest")->Count(), 2);
}
