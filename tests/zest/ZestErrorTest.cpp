// What a wrong script is told, and where: exact messages and the 1-based
// byte position in the script, through parsing and checking as a caller
// drives them.
#include <gtest/gtest.h>

#include "ZestTestUtils.h"

using namespace zesttest;

namespace {

// This name is 256 characters long, one over the 255 limit the length message states, so DEFINE of
// it must fail. The expected fragment only needs the name's first three characters.
const std::string Long256(256, 'a');

// The cases are grouped by the kind of statement that fails. The expression cases put a comment,
// Chinese text or an earlier line before the faulty call. The reported position must therefore
// count the script's UTF-8 bytes and the statement's offset, not just the engine's offset within
// the expression. FunctionDeclaredLaterIsNotSeen shows that a declaration only satisfies calls in
// statements after it. WrongArgumentCountOfDeclaredFunction shows that an earlier declaration is
// seen and its parameter count is enforced.
const TErrorCase ErrorCases[] = {
    // Validators
    {"VariableStartingWithDigit", "@x := 1;\nDECLARE @1a: Integer;", "[1a]错误，变量只能由字母/下划线开头", "@1a"},
    {"VariableWithoutAt", "DECLARE @a, b: Integer;", "非法变量[b]，变量必须以@打头", "b:"},
    {"IntegerExtensionThree", "DECLARE @a: Integer(3);", "数据类型[Integer(3)]扩展信息非法，只允许1、2、4", "(3)"},
    {"StringExtensionOverLimit", "DECLARE @s: String(8001);",
     "数据类型[String(8001)]扩展信息非法，必须在0和8000之间", "(8001)"},
    {"BooleanTakesNoExtension", "DECLARE @b: Boolean(1);", "数据类型[Boolean(1)]扩展信息非法，该类型不支持扩展信息",
     "(1)"},
    {"DecimalExtensionOverTen", "DECLARE @d: Decimal(11);", "数据类型[Decimal(11)]扩展信息非法，必须在0和10之间",
     "(11)"},
    {"UnknownType", "DECLARE @x: Foo;", "数据类型[Foo]非法", "Foo"},
    {"ReservedConstantName", "DEFINE true = 1;", "[true]错误，常量名与保留字冲突", "true"},
    {"NameOf256Characters", "DEFINE " + Long256 + " = 1;", "[" + Long256 + "]错误，常量名长度必须<=255", "aaa"},
    {"MacroCodeWithSymbol", "DECLARE MACRO M$1 BEGIN END;", "[M$1]错误，宏代码只能包含字母/数字/下划线", "M$1"},
    // IF
    {"IfWithoutThen", "@a := 1;\nIF @a > 1 @b := 1;", "缺Then子句", "IF"},
    {"IfWithoutCondition", "IF  THEN @b := 1;", "缺条件", "IF"},
    // DEFINE
    {"DefineWithoutEquals", "DEFINE a 1;", "缺赋值号=", "1"},
    {"DefineOfAWord", "DEFINE a = abc;", "非法常量值[abc]", "abc"},
    {"DefineOfAnExpression", "DEFINE a = 1 + 2;", "常量不支持表达式，或语句后缺分号", "1", 1},
    // DECLARE
    {"DeclareWithoutType", "DECLARE @a Integer;", "非法语句[DECLARE @a Integer], 缺变量数据类型声明", "DECLARE"},
    {"DeclareWithTrailingWord", "DECLARE @a: Integer 5;", "变量声明语句后缺分号", "5"},
    {"TwoDefaultsForAScalar", "DECLARE @a: Integer = (1, 2);", "非法缺省值[1, 2]", "("},
    {"DeclareOfText", "DECLARE @t: Text;", "Declare中不允许使用Text、Blob、TextList、BlobList数据类型", "DECLARE"},
    {"TableWithoutFields", "DECLARE @t: Table;", "表类型变量缺字段定义", "DECLARE"},
    {"ParameterWithTwoNames", "DECLARE PARAMETER @a, @b: Integer;", "参数定义中变量个数只能为1", "DECLARE"},
    // MACRO
    {"MacroWithoutBlock", "DECLARE MACRO M1 @a := 1;", "宏值必须用Begin/End括起来", "@a"},
    {"MacroWithTextBehindEnd", "DECLARE MACRO M1 BEGIN @a := 1 END x;", "End语句缺分号", "END", 3},
    // Functions and procedures
    {"DeclarationWithBody", "DECLARE FUNCTION f(@a: Integer): Integer x;",
     "非法语句[DECLARE FUNCTION f(@a: Integer): Integer x]，参数后面不能有其它内容", "x;"},
    {"CreateWithoutBody", "CREATE FUNCTION f(@a: Integer): Integer;", "缺函数执行体", "CREATE"},
    {"ProcedureWithoutBody", "CREATE PROCEDURE p;", "缺存储过程执行体", "CREATE"},
    {"BlobParameter", "DECLARE FUNCTION f(@a: Blob): Integer;", "参数不允许使用Table、Text、Blob数据类型", "Blob"},
    {"BlobTypeOfAGroupOfNames", "DECLARE FUNCTION f(@a,  @bb: Blob): Integer;",
     "参数不允许使用Table、Text、Blob数据类型", "Blob"},
    // Found by fuzzing: the group left open runs to the end, all of it inside.
    {"TypeInAGroupLeftOpen", "DECLARE FUNCTION f: Float;\nCREATE FUNCTION g(OUT @x:ND;", "数据类型[ND]非法", "ND"},
    {"NamesWithoutComma", "DECLARE FUNCTION f(@a @b: Integer): Integer;", "非法语句[@a @b], 变量名之间必须用逗号分隔",
     "@b"},
    {"FunctionWithoutResult", "DECLARE FUNCTION f(@a: Integer);", "非法语句[DECLARE FUNCTION f(@a: Integer)]，缺返回值类型",
     "DECLARE"},
    {"FieldGroupBehindString", "DECLARE FUNCTION f: String(Name: Integer);",
     "数据类型[String(Name: Integer)]扩展信息非法", "(Name"},
    {"TextResult", "DECLARE FUNCTION f: Text;", "函数返回值类型不允许使用Table、Text、Blob数据类型", "DECLARE"},
    {"FunctionNameWithDigitFirst", "DECLARE FUNCTION _ok: Integer;\nDROP FUNCTION _ok, 9x;",
     "[9x]错误，函数名只能由字母/下划线开头", "9x"},
    {"DropWithoutNames", "DROP FUNCTION;", "缺函数名", "DROP"},
    {"ProcedureArgumentsWithoutParentheses", "EXECUTE PROCEDURE p 1;", "存储过程调用的参数值必须用括号括起来", "1"},
    {"ProcedureCallWithTail", "EXECUTE PROCEDURE p(1) x;", "存储过程参数最后必须是分号", "(1)", 3},
    {"ExecuteSqlWithoutText", "EXECUTE SQL;", "缺执行语句", "EXECUTE"},
    // TRY
    {"TryWithoutExcept", "TRY @a := 1 END;", "Try语句缺Except子句", "TRY"},
    {"TryWithoutEnd", "@a := 1;\nTRY @a := 1 EXCEPT @b := 2", "Try语句缺End子句", "TRY"},
    {"TryWithTail", "TRY @a := 1 EXCEPT @b := 2 END x;", "Try语句End子句后面必须是分号", "END", 3},
    // Control, transactions, USE, RAISE, USES
    {"BreakWithTail", "BREAK x;", "BREAK语句后缺分号", "BREAK", 5},
    {"UseWithTail", "USE Db x;", "非法语句[USE Db x], 数据库名后不能再有内容", "x;"},
    {"RaiseOfAWord", "RAISE e;", "非法变量[e]，变量必须以@打头", "e;"},
    {"RaiseWithTail", "RAISE @e x;", "异常变量后面必须是分号", "@e", 2},
    {"UsesWithoutFiles", "USES;", "缺Uses文件", "USES"},
    {"UsesOfMissingFile", "USES\n  Missing.zest;", "文件[Missing.zest]不存在", "Missing"},
    // Kinds of the data, definition and query statements
    // Expressions: the engine's offset lands on the script's byte
    {"UnknownFunctionBehindInlineComment", "@a := /* 说明 */ Foo(1);",
     "表达式[Foo(1)]错误\r\n\r\n详细信息：未知函数[Foo]", "Foo"},
    {"UnknownFunctionBehindChineseText", "@s := '中文文本' + Bar(1);",
     "表达式['中文文本' + Bar(1)]错误\r\n\r\n详细信息：未知函数[Bar]", "Bar"},
    {"UnknownFunctionInConditionBehindComment", "IF /* 条件 */ Baz(1) > 0 THEN @a := 1;",
     "表达式[Baz(1) > 0]错误\r\n\r\n详细信息：未知函数[Baz]", "Baz"},
    {"WrongArgumentCountOfDeclaredFunction",
     "DECLARE FUNCTION Area(@w, @h: Float): Float;\n@a := 1 + Area(1);",
     "表达式[1 + Area(1)]错误\r\n\r\n详细信息：函数[Area]的参数不匹配", "Area(1)"},
    {"FunctionDeclaredLaterIsNotSeen", "@a := Later(1);\nDECLARE FUNCTION Later(@x: Integer): Integer;",
     "表达式[Later(1)]错误\r\n\r\n详细信息：未知函数[Later]", "Later(1)"},
};

// Parameterized over ErrorCases; the shared helper does all the work.
class ZestErrors : public ::testing::TestWithParam<TErrorCase> {};

}  // namespace

// ExpectScriptError checks each case for its exact message and its reported position.
TEST_P(ZestErrors, MessageAndPosition) {
  ExpectScriptError(GetParam());
}

// Each instance is named after its case, so the names must stay unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ZestErrors, ::testing::ValuesIn(ErrorCases),
                         [](const ::testing::TestParamInfo<TErrorCase>& I) { return std::string(I.param.Name); });

// A branch without a condition may only be the last one; parsing cannot make
// such a list, but an edited one can hold it.
TEST(ZestErrorsEdited, ConditionlessBranchBeforeTheLastFailsTheCheck) {
  // The script is kept in a variable so the expected position can be computed from it.
  const std::string Script = "IF @a > 1 THEN @b := 1 ELSE @b := 2;";
  auto P = ParseScript(Script);
  // The only statement must be the IF; ASSERT ends the test before a null cast result is used.
  auto* If = dynamic_cast<TZestIfThenStatement*>(P->List->Items(0));
  ASSERT_NE(If, nullptr);
  // Appending a clone of the conditioned first branch leaves the conditionless ELSE branch second
  // of three, a list that parsing never builds.
  If->Blocks->Add(If->Block(0)->Clone());
  try {
    // The check, not the edit, must raise the error; FAIL marks the case where Check returns
    // normally.
    P->List->Check("", nullptr, &P->Map);
    FAIL() << "no error";
  } catch (const EZestException& E) {
    EXPECT_EQ(E.Message(), "IF语句缺条件");
    // find gives the 0-based offset 23 of ELSE, and adding 1 gives the 1-based position 24, so the
    // error points at the misplaced conditionless branch.
    EXPECT_EQ(E.GetPosition(), int32_t(Script.find("ELSE")) + 1);
  }
}
