// Rules, field changes, sub-models and renames: they read, check and write
// back, a rule keeps the EXISTS form it was written in, and wrong ones are
// told what and where.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ZestRules.h"
#include "ZestTestUtils.h"

using namespace zesttest;

namespace {

// Each case is checked, written back, re-read and cloned by ExpectWrittenBackAs. Expected is the
// canonical form: keywords are upper-cased ("rename table" becomes "RENAME TABLE"), lines break
// with CR-LF, names are separated by ", " and a semicolon closes the statement. An EXISTS or NOT
// EXISTS condition stays on the AS line with its select indented below it, while a plain select
// gets its own AS line. "Fields + 1" after "=" stays part of the condition and does not open a
// FIELDS clause.
const TPrintCase PrintCases[] = {
    {"ExpressionRule", "create insert rule r1 on T as a > 1 message '错误'",
     "CREATE INSERT RULE r1 ON T\r\nAS a > 1\r\nMESSAGE '错误';"},
    {"NotExistsSelect", "CREATE CONSTRAINT RULE r2 ON T AS NOT EXISTS(SELECT a FROM U WHERE U.a = T.a) FIELDS a, b "
                        "MESSAGE 'x'",
     "CREATE CONSTRAINT RULE r2 ON T AS NOT EXISTS(\r\n  SELECT a FROM U WHERE U.a = T.a)\r\nFIELDS a, b\r\n"
     "MESSAGE 'x';"},
    {"ExistsSelect", "CREATE CONSTRAINT RULE r2 ON T AS EXISTS(SELECT a FROM U) MESSAGE 'x'",
     "CREATE CONSTRAINT RULE r2 ON T AS EXISTS(\r\n  SELECT a FROM U)\r\nMESSAGE 'x';"},
    {"PlainSelectStaysPlain", "CREATE MODIFY RULE r3 ON (SELECT a FROM T) AS SELECT a FROM U FIELDS a MESSAGE 'm'",
     "CREATE MODIFY RULE r3 ON (\r\n  SELECT a FROM T)\r\nAS SELECT a FROM U\r\nFIELDS a\r\nMESSAGE 'm';"},
    {"ExistsExpressionKeepsExists", "CREATE DELETE RULE r4 ON T AS EXISTS(a > 1) MESSAGE 'm'",
     "CREATE DELETE RULE r4 ON T AS EXISTS(a > 1)\r\nMESSAGE 'm';"},
    {"FieldsNextToAnOperatorStaysInTheCondition", "CREATE DELETE RULE r4 ON T AS a = Fields + 1 MESSAGE 'm'",
     "CREATE DELETE RULE r4 ON T\r\nAS a = Fields + 1\r\nMESSAGE 'm';"},
    {"CreateField", "CREATE FIELD a: Integer, b: String(10) NOT NULL ON T",
     "CREATE FIELD a: Integer, b: String(10) NOT NULL ON T;"},
    {"DropField", "DROP FIELD a,b ON T", "DROP FIELD a, b ON T;"},
    {"AlterFieldWithRename", "ALTER FIELD a AS b: String(20) ON t", "ALTER FIELD a AS b: String(20) ON t;"},
    {"AlterFieldKeepingItsName", "ALTER FIELD b: String(20) ON t", "ALTER FIELD b: String(20) ON t;"},
    {"SubModel", "DECLARE SUBMODEL S1(p1, p2) BEGIN @a := 1; SELECT a FROM T; END",
     "DECLARE SUBMODEL S1(p1, p2)\r\nBEGIN\r\n  @a := 1;\r\n\r\n  SELECT a FROM T;\r\nEND;"},
    {"SubModelNameIsNotChecked", "DECLARE SUBMODEL True BEGIN @a := 1; END",
     "DECLARE SUBMODEL True\r\nBEGIN\r\n  @a := 1;\r\nEND;"},
    {"RenameTable", "rename table a to b", "RENAME TABLE a TO b;"},
    {"RenameField", "RENAME FIELD a TO b ON t", "RENAME FIELD a TO b ON t;"},
};

// Parameterised over PrintCases; it holds no state of its own.
class ZestRulePrint : public ::testing::TestWithParam<TPrintCase> {};

// The expected position is the first index of Marker in Script, plus 1, plus Offset, so a marker's
// first occurrence must be the reported place. Example: "RENAME FIELD a TO b" has "b" at index 18,
// and Offset 1 makes the expected position 20, one past the name. In the last case "@x := 1;\n" is
// 9 characters, so the error at RENAME is expected at 10, which shows that positions count across
// lines.
const TErrorCase ErrorCases[] = {
    {"RuleWithoutMessage", "CREATE INSERT RULE r5 ON T AS a > 1",
     "非法语句[CREATE INSERT RULE r5 ON T AS a > 1], 缺Message子句", "CREATE"},
    {"RuleWithoutOn", "CREATE INSERT RULE r5 AS a > 1 MESSAGE 'x'",
     "非法语句[CREATE INSERT RULE r5 AS a > 1 MESSAGE 'x'], 缺On子句", "CREATE"},
    {"RuleWithoutAs", "CREATE INSERT RULE r5 ON T MESSAGE 'x'", "非法语句[CREATE INSERT RULE r5 ON T MESSAGE 'x'], 缺As子句",
     "CREATE"},
    {"RuleOnATemporaryTable", "CREATE INSERT RULE r6 ON #T AS a > 1 MESSAGE 'x'",
     "[#T]错误，表名只能包含字母/数字/下划线", "#T"},
    {"RuleConditionWithUnknownFunction", "CREATE INSERT RULE r ON T AS Foo(a) MESSAGE 'x'",
     "表达式[Foo(a)]错误\r\n\r\n详细信息：未知函数[Foo]", "Foo"},
    {"OnNotLast", "CREATE FIELD a: Integer ON T x", "非法语句[CREATE FIELD a: Integer ON T x]，On子句必须在最后", "ON"},
    {"FieldChangeWithoutOn", "CREATE FIELD a: Integer", "非法语句[CREATE FIELD a: Integer]，缺On子句", "CREATE"},
    {"DropFieldWithoutNames", "DROP FIELD ON T", "缺字段名", "DROP"},
    {"CreateFieldOnBadTable", "CREATE FIELD a: Integer ON $T", "[$T]错误，表名只能包含字母/数字/下划线", "$T"},
    {"SubModelWithoutBlock", "DECLARE SUBMODEL S1 @a := 1", "SubModel语句体必须用Begin/End括起来", "@a"},
    {"SubModelWithATail", "DECLARE SUBMODEL S1 BEGIN @a := 1; END x", "End语句缺分号", " x"},
    {"RenameWithoutTo", "RENAME TABLE a b", "当前语句缺TO关键字", "b"},
    {"RenameWithATail", "RENAME TABLE a TO b c", "当前语句缺分号", "c"},
    {"RenameFieldWithoutOn", "RENAME FIELD a TO b", "当前语句缺ON关键字", "b", 1},
    {"RenameAtFieldIsReportedAtTheStatement", "@x := 1;\nRENAME FIELD @a TO b ON t", "字段名[@a]非法，不能以@打头",
     "RENAME"},
};

class ZestRuleErrors : public ::testing::TestWithParam<TErrorCase> {};

}  // namespace

// One set of expectations per PrintCases entry: a clean check, the exact text, an unchanged
// re-read and an unchanged clone.
TEST_P(ZestRulePrint, ChecksWritesBackAndIsAFixedPoint) {
  ExpectWrittenBackAs(GetParam());
}

// Each case's Name becomes its test name, so names must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ZestRulePrint, ::testing::ValuesIn(PrintCases),
                         [](const ::testing::TestParamInfo<TPrintCase>& I) { return std::string(I.param.Name); });

// Message and 1-based position must both match; the position is compared only when a message is
// expected.
TEST_P(ZestRuleErrors, MessageAndPosition) {
  ExpectScriptError(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, ZestRuleErrors, ::testing::ValuesIn(ErrorCases),
                         [](const ::testing::TestParamInfo<TErrorCase>& I) { return std::string(I.param.Name); });

// After SetCondition throws for an IF statement, the rule is left with no condition at all instead
// of keeping "a > 1". A later Check therefore fails with its own missing-condition message.
TEST(ZestRuleObjects, ConditionIsAnExpressionOrASelect) {
  auto P = ParseScript("CREATE INSERT RULE r ON T AS a > 1 MESSAGE 'x'");
  auto* R = dynamic_cast<TZestCreateRuleStatement*>(P->List->Items(0));
  ASSERT_NE(R, nullptr);
  auto If = TZestObject::Create<TZestIfThenStatement>(nullptr, "IF @a > 1 THEN @b := 1");
  try {
    // The IF statement is moved into the call, so ownership passes over even though it is refused.
    R->SetCondition(std::move(If));
    FAIL() << "no error";
  } catch (const EZestException& E) {
    EXPECT_EQ(E.Message(), "约束条件只能是条件表达式或Select语句");
  }
  EXPECT_EQ(R->GetCondition(), nullptr) << "the previous condition is freed";
  EXPECT_EQ(ErrorMessage<EZestException>([&] { R->Check("", nullptr, &P->Map); }), "缺约束条件");
}

// With "a AS b" the old name goes to OldName and the new one to the field definition. Without AS,
// OldName stays empty and the definition carries the only name.
TEST(ZestRuleObjects, AlterFieldSeparatesTheOldName) {
  auto P = ParseScript("ALTER FIELD a AS b: String(20) ON t;\nALTER FIELD b: String(20) ON t");
  auto* A = dynamic_cast<TZestAlterFieldStatement*>(P->List->Items(0));
  auto* B = dynamic_cast<TZestAlterFieldStatement*>(P->List->Items(1));
  ASSERT_TRUE(A && B);
  EXPECT_EQ(A->OldName, "a");
  EXPECT_EQ(A->FieldDef->FieldName, "b");
  EXPECT_EQ(B->OldName, "");
  EXPECT_EQ(B->FieldDef->FieldName, "b");
}
