// Databases, tables with their field definitions, indexes and views: they
// read, check and write back in the language's layout, and wrong
// definitions are told what and where.
#include <gtest/gtest.h>

#include "ZestDefinitions.h"
#include "ZestTestUtils.h"

using namespace zesttest;

namespace {

// Each case pairs a name with a script and the exact text it is written back as, with keywords in
// capitals and CRLF line breaks. The expected text shows what writing normalizes. A 10% FileGrowth
// is left out as the default, and IsLogFile = 1 becomes True. A bare IDENTITY becomes IDENTITY(1,
// 1), DEFAULT 'x' gains parentheses, and INDEX ASC loses the ASC. Field options come out in a
// fixed order, CREATE INDEX moves UNIQUE and CLUSTERED before ON, and a bare index name in DROP
// INDEX gets a leading dot.
const TPrintCase PrintCases[] = {
    {"DefaultGrowthIsNotWritten", "CREATE DATABASE d (Name = a, FileGrowth = 10%)",
     "CREATE DATABASE d\r\n  (Name = a);"},
    {"EveryFileSpecItem",
     "create database d (Name = a, FileName = 'c:\\a.mdf', Size = 5, MaxSize = 100, FileGrowth = 0%, "
     "IsPrimaryFile = True), (Name = l, FileGrowth = 2, IsLogFile = 1), (FileGrowth = 0)",
     "CREATE DATABASE d\r\n  (Name = a, FileName = 'c:\\a.mdf', Size = 5, MaxSize = 100, FileGrowth = 0%, "
     "IsPrimaryFile = True),\r\n  (Name = l, FileGrowth = 2, IsLogFile = True),\r\n  (FileGrowth = 0);"},
    {"DropDatabase", "drop database a,b", "DROP DATABASE a, b;"},
    {"EveryFieldOption",
     "CREATE TABLE #t (a: Integer IDENTITY PRIMARY KEY, b: String(20) NOT NULL DEFAULT 'x' UNIQUE, "
     "c: Decimal(4) CHECK (c > 0) INDEX DESC, d: Integer REFERENCES M DELETE CASCADE UPDATE CASCADE CLUSTERED "
     "NULL, e: Int64 IDENTITY(100, 5) INDEX, f: Float DEFAULT (-1))",
     "CREATE TABLE #t\r\n(\r\n  a: Integer IDENTITY(1, 1) PRIMARY KEY,\r\n"
     "  b: String(20) UNIQUE NOT NULL DEFAULT ('x'),\r\n  c: Decimal(4) INDEX DESC CHECK (c > 0),\r\n"
     "  d: Integer REFERENCES M CLUSTERED UPDATE CASCADE  DELETE CASCADE ,\r\n"
     "  e: Int64 IDENTITY(100, 5) INDEX,\r\n  f: Float DEFAULT (-1)\r\n);"},
    {"IndexAscThenUnique", "CREATE TABLE T (a: Integer INDEX ASC UNIQUE)",
     "CREATE TABLE T\r\n(\r\n  a: Integer UNIQUE INDEX\r\n);"},
    {"IdentitySeedOfAnIntegerMacroParameter",
     "DECLARE MACRO M(@s: Integer)\nBEGIN\n  CREATE TABLE T (b: Int64 IDENTITY(@s, 2))\nEND",
     "DECLARE MACRO M(@s: Integer)\r\nBEGIN\r\n  CREATE TABLE T\r\n  (\r\n    b: Int64 IDENTITY(@s, 2)\r\n  )\r\n"
     "END;"},
    {"DropTable", "DROP TABLE a, #b, @c", "DROP TABLE a, #b, @c;"},
    {"IndexFieldsAndIncludes", "CREATE INDEX ix ON T (a desc, b) INCLUDE (c)",
     "CREATE INDEX ix ON T (a DESC, b) INCLUDE (c);"},
    {"IndexClausesInAnyOrder", "CREATE INDEX ix ON T (a) CLUSTERED UNIQUE", "CREATE INDEX ix UNIQUE CLUSTERED ON T (a);"},
    {"DropIndexBareNameBehindADot", "DROP INDEX T.ix, ix2", "DROP INDEX T.ix, .ix2;"},
    {"DeclareView", "DECLARE VIEW v (a, b)", "DECLARE VIEW v (a, b);"},
    {"CreateView", "CREATE VIEW v (a, b) AS SELECT a, b FROM T", "CREATE VIEW v (a, b) AS \r\nSELECT a, b FROM T;"},
    {"DropView", "DROP VIEW v, w", "DROP VIEW v, w;"},
    {"TableVariable", "DECLARE @t: Table(Name: String(20), Qty: Float DEFAULT (0))",
     "DECLARE @t: Table\r\n(\r\n  Name: String(20), Qty: Float DEFAULT (0)\r\n);"},
    {"TableResult", "DECLARE FUNCTION f: Table(Name: String, Qty: Float)",
     "DECLARE FUNCTION f: Table(Name: String, Qty: Float);"},
};

// Parameterized over PrintCases; it holds no state of its own, and every input comes from
// GetParam.
class ZestDefinitionPrint : public ::testing::TestWithParam<TPrintCase> {};

// Each case holds a name, a script that must fail, the exact expected message and the fragment of
// the script where the error is reported. Several cases mirror accepted print cases: DEFAULT -1
// fails where DEFAULT (-1) is written back, and an IDENTITY seed taken from a String macro
// parameter fails where an Integer one passes. In IndexWithoutOn the leading assignment puts
// CREATE on the second line, so the expected position is not the script's start.
const TErrorCase ErrorCases[] = {
    {"SizeNotANumber", "CREATE DATABASE d (Size = x)", "[Size = x]值非法", "Size"},
    {"EmptyGrowth", "CREATE DATABASE d (FileGrowth = )", "[FileGrowth =]值不能为空", "File"},
    {"UnknownKey", "CREATE DATABASE d (Foo = 1)", "文件定义项[Foo = 1]标识符非法", "Foo"},
    {"SpecWithoutParentheses", "CREATE DATABASE d Name = a", "文件定义项[Name = a]必须用括号括起来", "Name"},
    {"BadLogFileFlag", "CREATE DATABASE d (IsLogFile = maybe)", "[IsLogFile = maybe]值非法", "IsLog"},
    {"BadPrimaryFileFlag", "CREATE DATABASE d (Name = a, IsPrimaryFile = yes)", "[IsPrimaryFile = yes]值非法",
     "IsPrim"},
    {"ItemWithoutEquals", "CREATE DATABASE d (Name a)", "文件定义项[Name a]非法，缺等于号", "Name"},
    {"ReservedDatabaseName", "CREATE DATABASE True", "[True]错误，数据库名与保留字冲突", "True"},
    {"DropWithoutDatabase", "DROP DATABASE", "缺数据库名", "DROP"},
    {"TableVariableName", "CREATE TABLE @t (a: Integer)", "[@t]错误，表名只能包含字母/数字/下划线", "@t"},
    {"TableWithoutGroup", "CREATE TABLE T a: Integer", "Table后面必须是括号", "a:"},
    {"TextBehindTheFieldGroup", "CREATE TABLE T (a: Integer) x", "表定义最后必须是分号", " x"},
    {"NoFieldDefinitions", "CREATE TABLE T ()", "缺字段定义", "CREATE"},
    {"StringOver8000", "CREATE TABLE T (a: String(8001))", "数据类型[String(8001)]扩展信息非法，必须在0和8000之间",
     "(8001)"},
    {"IntegerExtensionThree", "CREATE TABLE T (a: Integer(3))", "数据类型[Integer(3)]扩展信息非法，只允许1、2、4",
     "(3)"},
    {"BooleanWithExtension", "CREATE TABLE T (a: Boolean(1))",
     "数据类型[Boolean(1)]扩展信息非法，该类型不支持扩展信息", "(1)"},
    {"IdentityWithoutComma", "CREATE TABLE T (a: Integer IDENTITY(1))", "非法Identity定义(1)", "(1)"},
    {"IdentitySeedOfAStringParameter",
     "DECLARE MACRO M(@s: String)\nBEGIN\n  CREATE TABLE T (b: Int64 IDENTITY(@s, 2))\nEND",
     "非法IdentitySeed值(@s, 2)", "(@s, 2"},
    {"IdentityIncrementNotANumber", "CREATE TABLE T (a: Integer IDENTITY(1, x))", "非法IdentityIncrement值(1, x)",
     "(1"},
    {"NegativeDefaultWithoutParentheses", "CREATE TABLE T (a: Integer DEFAULT -1)", "非法关键字1", "1)"},
    {"PrimaryWithoutKey", "CREATE TABLE T (a: Integer PRIMARY x)", "非法关键字primary x", "x)"},
    {"NotWithoutNull", "CREATE TABLE T (a: Integer NOT x)", "非法关键字Not x", "x)"},
    {"DeleteWithoutCascade", "CREATE TABLE T (a: Integer DELETE x)", "非法关键字Delete x", "x)"},
    {"UnknownOption", "CREATE TABLE T (a: Integer SPARSE)", "非法关键字SPARSE", "SPARSE"},
    {"FieldWithoutColon", "CREATE TABLE T (a Integer)", "当前位置必须是冒号", "Integer"},
    {"UnknownType", "CREATE TABLE T (a: Foo)", "数据类型[Foo]非法", "Foo"},
    {"EmptyFieldDefinition", "CREATE TABLE T (a: Integer, , b: Integer)", "", "a"},
    {"ReferencesBadTable", "CREATE TABLE T (a: Integer REFERENCES $M)", "[$M]错误，表名只能包含字母/数字/下划线",
     "$M"},
    {"UniqueTwice", "CREATE INDEX ix UNIQUE UNIQUE ON T (a)", "Unique子句重复定义", "UNIQUE ON"},
    {"OnTwice", "CREATE INDEX ix ON T (a) ON U (b)", "On子句重复定义", "ON U"},
    {"IndexFieldsWithoutGroup", "CREATE INDEX ix ON T a", "索引列定义必须用()扩起来", "a"},
    {"IndexFieldOrder", "CREATE INDEX ix ON T (a up)", "非法索引字段定义[up]", "a up"},
    {"IncludeWithoutGroup", "CREATE INDEX ix ON T (a) INCLUDE c", "Include列定义必须用()扩起来", "c"},
    {"UnknownIndexWord", "CREATE INDEX ix FOO", "非法标识符[FOO]", "FOO"},
    {"IndexWithoutOn", "@a := 1;\nCREATE INDEX ix UNIQUE", "表名不能为空", "CREATE", 0},
    {"DropIndexWithoutNames", "DROP INDEX", "缺索引名", "DROP"},
    {"DeclareViewWithATail", "DECLARE VIEW v (a, b) x", "非法语句[DECLARE VIEW v (a, b) x], 列定义后面不允许再有内容",
     "x"},
    {"CreateViewWithoutAs", "CREATE VIEW v SELECT a FROM T", "非法语句[CREATE VIEW v SELECT a FROM T]，缺AS子句",
     "SELECT"},
    {"ViewColumnName", "DECLARE VIEW v (a, 2b)", "[2b]错误，列名只能由字母/下划线开头", "2b"},
    {"TableVariableWithoutFields", "DECLARE @t: Table;", "表类型变量缺字段定义", "DECLARE"},
    {"FieldGroupBehindAStringResult", "DECLARE FUNCTION f: String(Name: Integer);",
     "数据类型[String(Name: Integer)]扩展信息非法", "(Name"},
};

// Parameterized over ErrorCases; its own fixture keeps the error case names apart from the print
// case names, though both instantiations use the Table prefix.
class ZestDefinitionErrors : public ::testing::TestWithParam<TErrorCase> {};

}  // namespace

// Every print case goes through the shared ExpectWrittenBackAs helper, which receives the whole
// case.
TEST_P(ZestDefinitionPrint, ChecksWritesBackAndIsAFixedPoint) {
  ExpectWrittenBackAs(GetParam());
}

// The generator names each instance after its case, so a failure reads as
// Table/ZestDefinitionPrint.ChecksWritesBackAndIsAFixedPoint/<Name>. Googletest requires these
// names to be unique and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ZestDefinitionPrint, ::testing::ValuesIn(PrintCases),
                         [](const ::testing::TestParamInfo<TPrintCase>& I) { return std::string(I.param.Name); });

// Every error case goes through the shared ExpectScriptError helper.
TEST_P(ZestDefinitionErrors, MessageAndPosition) {
  ExpectScriptError(GetParam());
}

// Named after each case like the print suite, so error case names follow the same uniqueness and
// character rules.
INSTANTIATE_TEST_SUITE_P(Table, ZestDefinitionErrors, ::testing::ValuesIn(ErrorCases),
                         [](const ::testing::TestParamInfo<TErrorCase>& I) { return std::string(I.param.Name); });

// Edits a parsed field through its setters and traces how the type extension and the identity
// settings react.
TEST(ZestDefinitionObjects, FieldDefinitionSetters) {
  // String(20) with IDENTITY(5, 2) gives a field with an extension of 20, a seed of 5 and an
  // increment of 2 for the setters to change.
  auto P = ParseScript("CREATE TABLE T (a: String(20) IDENTITY(5, 2))");
  // The first parsed statement is expected to be the CREATE TABLE; ASSERT stops the test before a
  // null pointer is used.
  auto* T = dynamic_cast<TZestCreateTableStatement*>(P->List->Items(0));
  ASSERT_NE(T, nullptr);
  TZestFieldDef* F = T->FieldDefs->FieldDefs(0);
  EXPECT_EQ(F->GetIdentitySeed(), "5");
  // Setting the type the field already has leaves DataTypeExt at 20, while moving to Integer
  // resets it to 0.
  F->SetDataType(zdtString);
  EXPECT_EQ(F->DataTypeExt, 20) << "the same type keeps the extension";
  F->SetDataType(zdtInteger);
  EXPECT_EQ(F->DataTypeExt, 0);
  // A non-numeric seed throws EZestException, and a numeric one is stored as given.
  EXPECT_THROW(F->SetIdentitySeed("x"), EZestException);
  F->SetIdentitySeed("9");
  EXPECT_EQ(F->GetIdentitySeed(), "9");
  // Turning identity off empties the seed. Turning it back on yields an increment of 1, not the
  // parsed 2, so re-enabling starts from the defaults rather than restoring the earlier values.
  F->SetIsIdentity(false);
  EXPECT_EQ(F->GetIdentitySeed(), "");
  F->SetIsIdentity(true);
  EXPECT_EQ(F->GetIdentityIncrement(), "1");
}

// Changing a Table result to Integer leaves its field definitions in place, so the setter does not
// throw and the statement instead fails the check of the whole list.
TEST(ZestDefinitionObjects, ATableResultTypeChangedAwayKeepsFieldsThatFailTheCheck) {
  auto P = ParseScript("DECLARE FUNCTION f: Table(Name: String)");
  auto* F = dynamic_cast<TZestDeclareFunctionStatement*>(P->List->Items(0));
  ASSERT_NE(F, nullptr);
  F->SetResultType(zdtInteger);
  try {
    // Check must throw. FAIL is reached only when Check returns normally, and FAIL's own failure
    // is not an EZestException, so the catch does not swallow it.
    P->List->Check("", nullptr, &P->Map);
    FAIL() << "no error";
  } catch (const EZestException& E) {
    EXPECT_EQ(E.Message(), "当前返回类型不允许定义字段");
  }
}
