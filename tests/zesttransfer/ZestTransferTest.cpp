// Expressions parsed by the language's engine and written out as T-SQL.
#include <gtest/gtest.h>

#include "../zest/ZestTestUtils.h"
#include "AddressChecker.h"
#include "SmallStack.h"
#include "TestSupport.h"
#include "ZestTransfer.h"

namespace {

// Pairs an input with what it must give. Some tests put a function token or a literal name in Expr
// and an error message in Expected.
struct TCase {
  const char* Expr;
  const char* Expected;
};

// Without Ctx, a local context is filled with the eight variables the tables below use. With Ctx
// nothing is added, so the caller's context must declare every name its expressions use. Mode
// defaults to condition, where Boolean results are written as predicates.
std::string Sql(const std::string& Expr, int32_t Mode = ztmCondition, TZestTransferContext* Ctx = nullptr) {
  zesttest::UseEngineLibrary();
  TZestTransferContext Own;
  TZestTransferContext& C = Ctx ? *Ctx : Own;
  if (!Ctx) {
    // An undeclared @ variable is refused (see VariablesAreCheckedBeforeTheyAreWritten), so every
    // @ name in the tables must be one of these.
    C.Variables["@i"] = edtInteger;
    C.Variables["@j"] = edtInteger;
    C.Variables["@f"] = edtFloat;
    C.Variables["@g"] = edtFloat;
    C.Variables["@d"] = edtDatetime;
    C.Variables["@s"] = edtString;
    C.Variables["@b"] = edtBoolean;
    C.Variables["@L"] = edtIntegerList;
  }
  return TransferExpression(Expr, C, Mode);
}

// Returns the message of an EZestException, or "<no error>" when the expression transfers, so a
// missing error shows up as a plain mismatch. Other exception types are not caught and escape.
std::string ErrorOf(const std::string& Expr, int32_t Mode = ztmCondition) {
  try {
    Sql(Expr, Mode);
  } catch (const EZestException& E) {
    return E.Message();
  }
  return "<no error>";
}

// Every transfer by name, with its arguments, written as a value where the
// result is not Boolean.
TEST(ZestTransfer, EveryTransferWritesItsTemplate) {
  // Every case runs in plain mode, so Boolean-valued calls appear without the "= 1" or CAST
  // wrapping of the other modes. IIF takes condition/value pairs and a final else, giving one WHEN
  // per pair. CastInteger's second argument is a byte width: 1, 2 and 8 give TINYINT, SMALLINT and
  // BIGINT, and 0 or 4 give INT. CastDecimal defaults to scale 0 and CastString to 255 characters.
  // A '#' table name is looked up under TEMPDB. NullOrInclude with a literal list drops the null
  // branch, and with an empty list becomes "(1=1)".
  const TCase Cases[] = {
      {"IIF(@i > 1, 'a', @i > 0, 'b', 'c')", "CASE WHEN (@i > 1) THEN 'a' WHEN (@i > 0) THEN 'b' ELSE 'c' END"},
      {"Pos('x', @s)", "CHARINDEX(CAST('x' AS VARCHAR(255)), @s, 1)"},
      {"Copy(@s, 1, 2)", "SUBSTRING(@s, 1, 2)"},
      {"Length(@s)", "LEN(@s)"},
      {"UpperCase(@s)", "UPPER(@s)"},
      {"lowercase(@s)", "LOWER(@s)"},
      {"Max(@L)", "MAX((SELECT Data FROM @L))"},
      {"Max(@i, @j)", "CASE WHEN @i >= @j THEN @i ELSE @j END"},
      {"Min(@i, @j)", "CASE WHEN @i <= @j THEN @i ELSE @j END"},
      {"@i Div @j", "CONVERT(INT, @i/@j)"},
      {"@i Mod @j", "(@i % @j)"},
      {"Identity(1, 2)", "IDENTITY(INT, 1, 2)"},
      {"ObjectID('t')", "OBJECT_ID('t')"},
      {"CastBoolean(@i)", "CAST(@i AS BIT)"},
      {"CastCurrency(@f)", "CAST(@f AS MONEY)"},
      {"CastDatetime(@f)", "CAST(@f AS DATETIME)"},
      {"CastDecimal(@f)", "CAST(@f AS DECIMAL(18, 0))"},
      {"CastDecimal(@f, 4)", "CAST(@f AS DECIMAL(18, 4))"},
      {"CastFloat(@i)", "CAST(@i AS FLOAT)"},
      {"CastInteger(@f)", "CAST(@f AS INT)"},
      {"CastInteger(@f, 0)", "CAST(@f AS INT)"},
      {"CastInteger(@f, 1)", "CAST(@f AS TINYINT)"},
      {"CastInteger(@f, 2)", "CAST(@f AS SMALLINT)"},
      {"CastInteger(@f, 4)", "CAST(@f AS INT)"},
      {"CastInteger(@f, 8)", "CAST(@f AS BIGINT)"},
      {"CastString(@i)", "CAST(@i AS VARCHAR(255))"},
      {"CastString(@i, 20)", "CAST(@i AS VARCHAR(20))"},
      {"IntToStr(@i)", "CAST(@i AS VARCHAR(255))"},
      {"Coalesce(@i, @j, 0)", "COALESCE(@i, @j, 0)"},
      {"TableExists('T1')", "(OBJECT_ID('T1') IS NOT NULL)"},
      {"TableExists('#T1')", "(OBJECT_ID('TEMPDB..#T1') IS NOT NULL)"},
      {"ViewExists('V1')", "(OBJECT_ID('V1') IS NOT NULL)"},
      {"IndexExists('I1')", "EXISTS(SELECT top 1 name FROM sysindexes WHERE name = 'I1')"},
      {"CursorExists('C1')", "CURSOR_STATUS('global', 'C1') <> -3"},
      {"FunctionExists('F1')", "OBJECT_ID (N'F1') IS NOT NULL"},
      {"ProcedureExists('P1')", "OBJECT_ID (N'P1') IS NOT NULL"},
      {"FieldExists('T1', 'F1')",
       "EXISTS(SELECT 1 FROM SYS.COLUMNS AS C  JOIN SYS.OBJECTS AS O  ON C.OBJECT_ID = O.OBJECT_ID  WHERE O.NAME = "
       "'T1' AND C.NAME = 'F1')"},
      {"Today()", "DATEADD(DAY, 0, DATEDIFF(DAY, 0, GETDATE()))"},
      {"Now()", "GETDATE()"},
      {"YearOf(@d)", "YEAR(@d)"},
      {"MonthOf(@d)", "MONTH(@d)"},
      {"DayOf(@d)", "DAY(@d)"},
      {"HourOf(@d)", "DATEPART(HH, @d)"},
      {"MinuteOf(@d)", "DATEPART(MI, @d)"},
      {"SecondOf(@d)", "DATEPART(SS, @d)"},
      {"EncodeDate(2020, @i, 3)",
       "DATEADD(DAY, 3-DAY(0), DATEADD(MONTH, @i-MONTH(0), DATEADD(YEAR, 2020-YEAR(0), 0)))"},
      {"YearsBetween(@d, Now())", "DATEDIFF(YEAR, @d, GETDATE())"},
      {"MonthsBetween(@d, Now())", "DATEDIFF(MONTH, @d, GETDATE())"},
      {"DaysBetween(@d, Now())", "DATEDIFF(DAY, @d, GETDATE())"},
      {"WeeksBetween(@d, Now())", "DATEDIFF(WEEK, @d, GETDATE())"},
      {"HoursBetween(@d, Now())", "DATEDIFF(HOUR, @d, GETDATE())"},
      {"MinutesBetween(@d, Now())", "DATEDIFF(MINUTE, @d, GETDATE())"},
      {"SecondsBetween(@d, Now())", "DATEDIFF(SECOND, @d, GETDATE())"},
      {"MilliSecondsBetween(@d, Now())", "DATEDIFF(MILLISECOND, @d, GETDATE())"},
      {"IncYear(@d, 1)", "DATEADD(YEAR, 1, @d)"},
      {"IncMonth(@d, @i)", "DATEADD(MONTH, @i, @d)"},
      {"IncDay(@d, 2)", "DATEADD(DAY, 2, @d)"},
      {"IncHour(@d, 3)", "DATEADD(HOUR, 3, @d)"},
      {"IncMinute(@d, 4)", "DATEADD(MINUTE, 4, @d)"},
      {"IncSecond(@d, 5)", "DATEADD(SECOND, 5, @d)"},
      {"DayOfWeek(@d)", "DATEPART(DW, @d)"},
      {"IsNull(@i)", "(@i) IS NULL"},
      {"Rand()", "RAND()"},
      {"Rand(7)", "RAND(7)"},
      {"Round(@f)", "Round(@f, 0)"},
      {"FRound(@f, 2)", "Round(@f, 2)"},
      {"NullOrEqual(@i, 1)", "((@i IS NULL) OR (@i = 1))"},
      {"NullOrNotEqual(@i, 1)", "((@i IS NULL) OR (@i <> 1))"},
      {"NullOrGreaterThan(@i, 1)", "((@i IS NULL) OR (@i > 1))"},
      {"NullOrGreaterEqual(@i, 1)", "((@i IS NULL) OR (@i >= 1))"},
      {"NullOrLessThan(@i, 1)", "((@i IS NULL) OR (@i < 1))"},
      {"NullOrLessEqual(@i, 1)", "((@i IS NULL) OR (@i <= 1))"},
      {"IsSubStr('ab', @s)", "(CHARINDEX('ab', @s, 1) > 0)"},
      {"ContainText(@s, 'ab')", "(CHARINDEX('ab', @s, 1) > 0)"},
      {"NullOrIsSubstr(Null, @s)", "1=1"},
      {"NullOrIsSubstr('ab', @s)", "(('ab' IS NULL) OR (CHARINDEX('ab', @s, 1) > 0))"},
      {"NullOrContainText(@s, 'ab')", "((@s IS NULL) OR (CHARINDEX('ab', @s, 1) > 0))"},
      {"NullOrInList(@i, [1, 2])", "((@i IS NULL) OR (@i IN (1, 2)))"},
      {"NullOrNotInList(@i, [1, 2])", "((@i IS NULL) OR NOT (@i IN (1, 2)))"},
      {"NullOrInclude([1, 2], @i)", "(@i IN (1, 2))"},
      {"NullOrInclude(@L, @i)", "(NOT EXISTS(SELECT TOP 1 * FROM @L) OR (@i IN (SELECT Data FROM @L)))"},
      {"NullOrInclude([], @i)", "(1=1)"},
      {"NullOrNotInclude([1, 2], @i)", "NOT (@i IN (1, 2))"},
      {"NullOrNotInclude(@L, @i)", "(NOT EXISTS(SELECT TOP 1 * FROM @L) OR NOT (@i IN (SELECT Data FROM @L)))"},
      {"NullOrNotInclude([], @i)", "(1=1)"},
      {"List(1, @i)", "(1,@i)"},
      {"List()", "(NULL)"},
      {"Average(@L)", "AVG((SELECT Data FROM @L))"},
      {"RowCount()", "@@ROWCOUNT"},
      {"FetchStatus()", "@@FETCH_STATUS"},
      {"RowNumber('a, T.b')", "ROW_NUMBER() OVER(Order By a,T.b)"},
      {"Ceil(@f)", "Ceiling(@f)"},
  };
  // A raised exception becomes "raised: ..." text, so a bad case is reported with its expression
  // and the loop goes on to the rest.
  for (const TCase& C : Cases) {
    std::string Got;
    try {
      Got = Sql(C.Expr, ztmPlain);
    } catch (const Exception& E) {
      Got = "raised: " + E.Message();
    }
    EXPECT_EQ(Got, C.Expected) << C.Expr;
  }
}

}  // namespace

namespace {

// A call the engine itself would refuse: the transfer's own count checks
// are the last line for trees built elsewhere.
class TFakeCall : public TLumenRefCntIntfObject, public virtual IKexFunctionNode {
public:
  // FParamsOf is borrowed, not owned: the node it points at must outlive this object, as Three
  // does in the test below.
  TFakeCall(std::string Token, IKexFunctionNode* ParamsOf) : FToken(std::move(Token)), FParamsOf(ParamsOf) {}
  // Answers the function-node and plain-node interfaces itself, taking a reference as the caller
  // expects; any other interface is left to the base class.
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override {
    if (IID == IKexFunctionNode::IID || IID == IKexNode::IID) {
      _AddRef();
      *Obj = static_cast<IKexFunctionNode*>(this);
      return S_OK;
    }
    return TLumenRefCntIntfObject::QueryInterface(IID, Obj);
  }
  TKexNodeType GetNodeType() override { return ntFunction; }
  // Reports Float whatever its token is.
  uint8_t GetDataType() override { return edtFloat; }
  std::string GetToken() override { return FToken; }
  IKexNode* GetParent() override { return nullptr; }
  int32_t GetTag() override { return 0; }
  void SetTag(int32_t) override {}
  std::string GetExpression(const TKexTokenEvent&, void*) override { return {}; }
  std::string GetAsString() override { return {}; }
  int32_t GetAsInteger() override { return 0; }
  bool GetIsNull() override { return false; }
  bool GetIsInvalid() override { return false; }
  Ref<IKexData> GetData() override { return {}; }
  void Evaluate() override {}
  Ref<IKexFunction> GetFunction() override { return {}; }
  // The parameter count and the parameters come from the borrowed node. This lets a token be
  // paired with an argument count its function would not get from the parser.
  int32_t GetParamCount() override { return FParamsOf->GetParamCount(); }
  IKexNode* GetParams(int32_t Index) override { return FParamsOf->GetParams(Index); }

private:
  std::string FToken;
  IKexFunctionNode* FParamsOf;
};

// "List(1.5, 2, 3)" is parsed only to get a real node with three parameters. Each fake call
// presents those three under Max, MIN or rand, and the transfer's own count checks must refuse
// them. The mixed case of the tokens shows the lookup ignores case, and every refusal must be
// reported at position 1.
TEST(ZestTransfer, CountErrorsOfTreesTheEngineWouldRefuse) {
  zesttest::UseEngineLibrary();
  Ref<IKexParser> Parser = TZestParser::GetKexEngine()->CreateParser();
  Parser->SetExpression("List(1.5, 2, 3)");
  Ref<IKexFunctionNode> Three;
  ASSERT_TRUE(Supports<IKexFunctionNode>(Parser->GetRoot(), Three));
  // Here Expr holds the function token and Expected the message.
  const TCase Cases[] = {
      {"Max", "MAX函数参数错误"}, {"MIN", "MIN函数参数错误"}, {"rand", "Rand函数参数个数不匹配"}};
  for (const TCase& C : Cases) {
    // The Ref holds the new object's counted reference and releases it at the end of each
    // iteration, while Three still holds the parameters.
    Ref<IKexNode> Call(New<TFakeCall>(C.Expr, Three.get()));
    TZestTransferContext Ctx;
    std::string Text;
    try {
      // Reaching the next line means the transfer wrote text for a call it should have refused.
      TransferNode(Ctx, Call.get(), ztmPlain, Text);
      ADD_FAILURE() << C.Expr << " gave " << Text;
    } catch (const EZestException& E) {
      EXPECT_EQ(E.Message(), C.Expected);
      EXPECT_EQ(E.GetPosition(), 1);
    }
  }
}

// CastInteger's width must be one of 0, 1, 2, 4 or 8, and it must be a constant: 3 is refused for
// its value, @i for not being a constant. TableExists needs a constant name because the name is
// written into a quoted literal.
TEST(ZestTransfer, ArgumentErrorsNameTheFault) {
  const TCase Cases[] = {
      {"CastInteger(@f, 3)", "CastInteger函数的第二个参数[3]非法"},
      {"CastInteger(@f, @i)", "函数[CastInteger]的第2个参数必须是常量"},
      {"TableExists(@s)", "函数[TableExists]的第1个参数必须是常量"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(ErrorOf(C.Expr, ztmPlain), C.Expected) << C.Expr;
}

}  // namespace

namespace {

// 76 transfers are registered, first IIF and last Ceil, the same ends as the table in
// EveryTransferWritesItsTemplate. Find ignores case, so every spelling gives the same entry, and a
// name outside the registry such as Sum gives null.
TEST(ZestTransfer, RegistryHoldsTheSeventySixNamesOnce) {
  const TZestFuncionClassCenter& C = ZestFunctionClassCenter();
  EXPECT_EQ(C.GetCount(), 76);
  EXPECT_EQ(C.Names().front(), "IIF");
  EXPECT_EQ(C.Names().back(), "Ceil");
  EXPECT_NE(C.Find("nullorinclude"), nullptr);
  EXPECT_EQ(C.Find("NullOrInclude"), C.Find("NULLORINCLUDE"));
  EXPECT_EQ(C.Find("Sum"), nullptr);
}

// Outside text reaches the statement only as a literal or as a checked name.
TEST(ZestTransfer, HostileArgumentsStayLiteralsOrAreRefused) {
  // A quote inside a string argument comes out doubled, so the argument stays one literal, also
  // after a '#' prefix and inside an N'' literal. RowNumber's order list is split at commas, and
  // each piece is checked as a name of at most two parts. Reserved words are bracketed. A piece
  // holding ')' or ';', an empty piece, or one of three parts is refused with that piece named:
  // "a, b) --" passes "a" and names "b) --".
  const TCase Cases[] = {
      {"TableExists('a''b')", "(OBJECT_ID('a''b') IS NOT NULL)"},
      {"TableExists('#a''b')", "(OBJECT_ID('TEMPDB..#a''b') IS NOT NULL)"},
      {"ViewExists('a''b')", "(OBJECT_ID('a''b') IS NOT NULL)"},
      {"IndexExists('a''b')", "EXISTS(SELECT top 1 name FROM sysindexes WHERE name = 'a''b')"},
      {"CursorExists('a''b')", "CURSOR_STATUS('global', 'a''b') <> -3"},
      {"FunctionExists('a''b')", "OBJECT_ID (N'a''b') IS NOT NULL"},
      {"ProcedureExists('x'') --')", "OBJECT_ID (N'x'') --') IS NOT NULL"},
      {"FieldExists('a''b', 'c''d')",
       "EXISTS(SELECT 1 FROM SYS.COLUMNS AS C  JOIN SYS.OBJECTS AS O  ON C.OBJECT_ID = O.OBJECT_ID  WHERE O.NAME = "
       "'a''b' AND C.NAME = 'c''d')"},
      {"RowNumber('Order, Key')", "ROW_NUMBER() OVER(Order By [Order],[Key])"},
      {"RowNumber('a, b) --')", "raised: RowNumber函数的排序字段[b) --]非法"},
      {"RowNumber('a;b')", "raised: RowNumber函数的排序字段[a;b]非法"},
      {"RowNumber('')", "raised: RowNumber函数的排序字段[]非法"},
      {"RowNumber('T.a.b')", "raised: RowNumber函数的排序字段[T.a.b]非法"},
      {"NullOrInList(@s, ['a''b', 'c'])", "((@s IS NULL) OR (@s IN ('a''b', 'c')))"},
  };
  // Only EZestException becomes "raised: ..."; any other exception escapes and fails the whole
  // test.
  for (const TCase& C : Cases) {
    std::string Got;
    try {
      Got = Sql(C.Expr, ztmPlain);
    } catch (const EZestException& E) {
      Got = "raised: " + E.Message();
    }
    EXPECT_EQ(Got, C.Expected) << C.Expr;
  }
}

// A bare order name is prefixed with MainAlias, which is bracketed here because User is a reserved
// word. A name already qualified, such as X.b, is left as written, and the comma is written with
// no blank after it.
TEST(ZestTransfer, RowNumberPutsTheMainAliasBeforeBareNames) {
  zesttest::UseEngineLibrary();
  TZestTransferContext C;
  C.MainAlias = "User";
  EXPECT_EQ(TransferExpression("RowNumber('a, X.b')", C, ztmPlain), "ROW_NUMBER() OVER(Order By [User].a,X.b)");
}

// Keywords are bracketed in any case ("order"), but names that merely contain one ("Users",
// "Orders", "_Order") are not. A ']' inside a name is doubled within the brackets. Blanks,
// non-ASCII letters and a leading digit also force brackets, while a trailing digit does not.
TEST(ZestTransfer, QuoteReservedNameBracketsKeywordsAndOddNames) {
  const TCase Cases[] = {
      {"User", "[User]"}, {"Users", "Users"}, {"order", "[order]"}, {"Key", "[Key]"}, {"Table", "[Table]"},
      {"Identity", "[Identity]"}, {"a]b", "[a]]b]"}, {"a b", "[a b]"}, {"金额", "[金额]"}, {"Amount_1", "Amount_1"},
      {"Current_User", "[Current_User]"}, {"semanticsimilaritydetailstable", "[semanticsimilaritydetailstable]"},
      {"w", "w"}, {"_Order", "_Order"}, {"Orders", "Orders"},
      // A name starting with a digit is no T-SQL identifier as it stands.
      {"2ndQty", "[2ndQty]"}, {"0", "[0]"}, {"Qty2nd", "Qty2nd"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(QuoteReservedName(C.Expr), C.Expected) << C.Expr;
}

}  // namespace

namespace {

// Like TCase, plus the mode the expression is written in.
struct TModeCase {
  const char* Expr;
  int32_t Mode;
  const char* Expected;
};

// Condition mode writes a Boolean value as "x = 1" and a comparison as it is. Value mode turns a
// comparison into a BIT through CAST(CASE ... THEN 1 ELSE 0 END), and plain mode writes
// comparisons bare. On integers, And and Or become the bitwise & and |. Float comparisons round
// both sides to 12 places, but a float compared with a datetime is not rounded. "= Null" stays an
// equality and does not become IS NULL.
TEST(ZestTransferNode, BooleanResultsFollowTheMode) {
  const TModeCase Cases[] = {
      {"@i > 1", ztmCondition, "(@i > 1)"},
      {"@i > 1", ztmValue, "CAST(CASE WHEN (@i > 1) THEN 1 ELSE 0 END AS BIT)"},
      {"@i > 1", ztmPlain, "(@i > 1)"},
      {"@b", ztmCondition, "@b = 1"},
      {"@b", ztmValue, "@b"},
      {"True", ztmCondition, "1 = 1"},
      {"CastBoolean(@i)", ztmCondition, "CAST(@i AS BIT) = 1"},
      {"IIF(@b, True, False)", ztmCondition, "CASE WHEN @b = 1 THEN 1 ELSE 0 END = 1"},
      {"IIF(@b, @i > 1, False)", ztmPlain,
       "CASE WHEN @b = 1 THEN CAST(CASE WHEN (@i > 1) THEN 1 ELSE 0 END AS BIT) ELSE 0 END"},
      {"Not @b", ztmCondition, "NOT @b = 1"},
      {"@b And (@i > 1)", ztmCondition, "(@b = 1 AND (@i > 1))"},
      {"@b = (@i > 1)", ztmCondition, "(@b = CAST(CASE WHEN (@i > 1) THEN 1 ELSE 0 END AS BIT))"},
      {"@i And @j", ztmPlain, "(@i & @j)"},
      {"@i Or 4", ztmPlain, "(@i | 4)"},
      {"@f = @g", ztmCondition, "(Round(@f, 12) = Round(@g, 12))"},
      {"@f >= 1", ztmCondition, "(Round(@f, 12) >= Round(1, 12))"},
      {"@f < @d", ztmCondition, "(@f < @d)"},
      {"@d = \"2020-01-02\"", ztmCondition, "(@d = '2020-01-02')"},
      {"@i = 1", ztmCondition, "(@i = 1)"},
      {"@s <> 'x'", ztmCondition, "(@s <> 'x')"},
      {"@s = Null", ztmCondition, "(@s = NULL)"},
      {"(@i + 1) Is Not Null", ztmCondition, "((@i + 1) IS NOT NULL)"},
  };
  // The mode number is printed with the expression because the same text appears under several
  // modes.
  for (const TModeCase& C : Cases) EXPECT_EQ(Sql(C.Expr, C.Mode), C.Expected) << C.Expr << " mode " << C.Mode;
}

// Each operator writes its own parentheses, and the source's grouping parentheses are kept as
// well. "(@i + @j) * 2" therefore gives three levels: the product's, the source's and the sum's.
// Mod keeps its parentheses inside a product, Div keeps its CONVERT, and unary minus is written "-
// (" with a blank.
TEST(ZestTransferNode, PrioritiesKeepTheTreesMeaning) {
  const TModeCase Cases[] = {
      {"@j * (@i Mod 3)", ztmPlain, "(@j * (@i % 3))"},
      {"(@i Mod 3) * @j", ztmPlain, "((@i % 3) * @j)"},
      {"@j * (@i Div 3)", ztmPlain, "(@j * CONVERT(INT, @i/3))"},
      {"(@i + @j) * 2", ztmPlain, "(((@i + @j)) * 2)"},
      {"@i + @j * 2", ztmPlain, "(@i + (@j * 2))"},
      {"-(@i + 1)", ztmPlain, "- ((@i + 1))"},
      {"Not (@b Or @i > 1)", ztmCondition, "NOT ((@b = 1 OR (@i > 1)))"},
  };
  for (const TModeCase& C : Cases) EXPECT_EQ(Sql(C.Expr, C.Mode), C.Expected) << C.Expr;
}

// Constants come out as their values, whatever way the text typed them:
// zeros in front, blanks and line breaks, signs, items the engine works out.
TEST(ZestTransferNode, ConstantsComeOutAsTheirValues) {
  // Integers are written from their value, so 007 gives 7 and 08 gives 8, and so BIGINT. Blanks
  // and line breaks inside a list vanish, and Null items are dropped from IN lists. 2147483647
  // comes out unchanged. Strings are written again with their quotes doubled, the empty string is
  // kept, and a parenthesised (20) still counts as a constant.
  const TModeCase Cases[] = {
      {"@i In [007, 0, 10]", ztmCondition, "(@i IN (7, 0, 10))"},
      {"@i In [1,2 ,\n 3]", ztmCondition, "(@i IN (1, 2, 3))"},
      {"@i In [-1, 2]", ztmCondition, "(@i IN (-1, 2))"},
      {"@i In [1, Null]", ztmCondition, "(@i IN (1))"},
      {"@i In [2147483647, 1]", ztmCondition, "(@i IN (2147483647, 1))"},
      {"@s In ['a' , 'b''c','']", ztmCondition, "(@s IN ('a', 'b''c', ''))"},
      {"@s In [Null, 'a''']", ztmCondition, "(@s IN ('a'''))"},
      {"CastString(@i, 020)", ztmPlain, "CAST(@i AS VARCHAR(20))"},
      {"CastInteger(@f, 08)", ztmPlain, "CAST(@f AS BIGINT)"},
      {"CastString(@i, (20))", ztmPlain, "CAST(@i AS VARCHAR(20))"},
      {"TableExists('')", ztmPlain, "(OBJECT_ID('') IS NOT NULL)"},
      {"TableExists('''T')", ztmPlain, "(OBJECT_ID('''T') IS NOT NULL)"},
  };
  for (const TModeCase& C : Cases) EXPECT_EQ(Sql(C.Expr, C.Mode), C.Expected) << C.Expr;
}

// A list variable's null test counts its rows. A literal list's null test is decided while
// writing: "[]" is null and "[1, 2]" is not, so they become the fixed predicates (1=1) or (1=2).
// Booleans in a list are written as 1 and 0.
TEST(ZestTransferNode, ListsAndNullTests) {
  const TModeCase Cases[] = {
      {"@L Is Null", ztmCondition, "((SELECT COUNT(DATA) FROM @L) = 0)"},
      {"@L Is Not Null", ztmCondition, "((SELECT COUNT(DATA) FROM @L) > 0)"},
      {"[] Is Null", ztmCondition, "(1=1)"},
      {"[] Is Not Null", ztmCondition, "(1=2)"},
      {"[1, 2] Is Null", ztmCondition, "(1=2)"},
      {"[1, 2] Is Not Null", ztmCondition, "(1=1)"},
      {"@i Is Null", ztmCondition, "(@i IS NULL)"},
      {"@i Is Not Null", ztmCondition, "(@i IS NOT NULL)"},
      {"@i In @L", ztmCondition, "(@i IN (SELECT Data FROM @L))"},
      {"@i In [1, Null, 3]", ztmCondition, "(@i IN (1, 3))"},
      {"@f In [1.5, 2]", ztmCondition, "(@f IN (1.5, 2))"},
      {"@b In [True, False]", ztmCondition, "(@b IN (1, 0))"},
      {"@s In ['a', 'b']", ztmCondition, "(@s IN ('a', 'b'))"},
  };
  for (const TModeCase& C : Cases) EXPECT_EQ(Sql(C.Expr, C.Mode), C.Expected) << C.Expr;
  // The engine refuses the comparison of a typed list with Null itself; the
  // walk refuses it too for a tree whose variable the parse left untyped.
  zesttest::UseEngineLibrary();
  for (const char* Bad : {"@L = Null", "@L <> Null"}) {
    // Created directly rather than through ParseForTransfer, so @L reaches the walk untyped; only
    // the context's string-list entry marks it as a list.
    Ref<IKexParser> Parser = TZestParser::GetKexEngine()->CreateParser();
    Parser->SetExpression(Bad);
    TZestTransferContext C;
    C.Variables["@L"] = edtStringList;
    std::string Text;
    try {
      TransferNode(C, Parser->GetRoot().get(), ztmCondition, Text);
      ADD_FAILURE() << Bad << " gave " << Text;
    } catch (const EZestException& E) {
      EXPECT_EQ(E.Message(), "列表[@L]错误，不能使用@List=Null、@List<>Null，请使用@List Is Null、@List Is Not Null");
    }
  }
}

// A typed null on its own is written as a CAST of NULL to its type, and its name is matched in any
// case. As an argument of a function declared table-valued, it is written as a bare NULL. Declared
// functions are written upper-cased under "dbo.". A comparison passed as an argument becomes a BIT
// value, and a Boolean function in condition mode gets "= 1". Sqrt is not declared here and comes
// out as SQRT.
TEST(ZestTransferNode, TypedNullsPlainAndAsTableFunctionArguments) {
  zesttest::UseEngineLibrary();
  TZestTransferContext C;
  C.Functions["fn_Rows"] = edtTableValue;
  C.Functions["fn_Flag"] = edtBoolean;
  C.Variables["@i"] = edtInteger;
  const TModeCase Cases[] = {
      {"NullInteger", ztmPlain, "CAST(NULL AS INT)"},
      {"nullstring", ztmPlain, "CAST(NULL AS VARCHAR(255))"},
      {"NullInt64", ztmPlain, "CAST(NULL AS BIGINT)"},
      {"NullFloat", ztmPlain, "CAST(NULL AS FLOAT)"},
      {"NullBoolean", ztmPlain, "CAST(NULL AS BIT)"},
      {"NullDatetime", ztmPlain, "CAST(NULL AS DATETIME)"},
      {"fn_Rows(NullInteger, @i)", ztmPlain, "dbo.FN_ROWS(NULL, @i)"},
      {"Coalesce(fn_Flag(@i > 1), False)", ztmPlain,
       "COALESCE(dbo.FN_FLAG(CAST(CASE WHEN (@i > 1) THEN 1 ELSE 0 END AS BIT)), 0)"},
      {"fn_Flag(1)", ztmCondition, "dbo.FN_FLAG(1) = 1"},
      {"Sqrt(@i)", ztmPlain, "SQRT(@i)"},
  };
  for (const TModeCase& Case : Cases) EXPECT_EQ(TransferExpression(Case.Expr, C, Case.Mode), Case.Expected) << Case.Expr;
  // A table-valued function takes only plain arguments, so "@i + 1" is refused with the function
  // named.
  try {
    TransferExpression("fn_Rows(@i + 1)", C, ztmPlain);
    ADD_FAILURE() << "an expression as a table function's argument";
  } catch (const EZestException& E) {
    EXPECT_EQ(E.Message(), "函数[fn_Rows]调用错误，参数不能是表达式");
  }
}

// The two entries read a tree in different ways (a parsed text hands over
// its node table; a bare node is asked for its children): deep and wide
// trees come out the same either way, also after a name of the tree was
// changed.
TEST(ZestTransferNode, ParsedTextAndItsRootNodeGiveTheSameText) {
  zesttest::UseEngineLibrary();
  TZestTransferContext C;
  C.Variables["@i"] = edtInteger;
  C.Variables["@j"] = edtInteger;
  C.Variables["@f"] = edtFloat;
  C.Variables["@s"] = edtString;
  C.Variables["@b"] = edtBoolean;
  C.Variables["@d"] = edtDatetime;
  C.Variables["@L"] = edtIntegerList;
  // Deep and mixed trees: nested IIF and Coalesce, date calls inside date calls, lists and
  // NullOrInclude under Not, and Max inside Max with float rounding around the whole product.
  const TModeCase Cases[] = {
      {"IIF(@i > 1, Copy(@s, 1, 2), @i > 0, Coalesce(@s, 'x', UpperCase(@s)), 'c') + Length(@s)", ztmPlain,
       "(CASE WHEN (@i > 1) THEN SUBSTRING(@s, 1, 2) WHEN (@i > 0) THEN COALESCE(@s, 'x', UPPER(@s)) ELSE 'c' END + "
       "LEN(@s))"},
      {"EncodeDate(YearOf(@d), MonthOf(IncMonth(@d, -(@i + 1))), 1) > @d", ztmCondition,
       "(DATEADD(DAY, 1-DAY(0), DATEADD(MONTH, MONTH(DATEADD(MONTH, - ((@i + 1)), @d))-MONTH(0), DATEADD(YEAR, "
       "YEAR(@d)-YEAR(0), 0))) > @d)"},
      {"Not (@b Or (@i In [1, 2])) And (@L Is Not Null) And NullOrInclude(@L, @i Mod 3)", ztmValue,
       "CAST(CASE WHEN ((NOT ((@b = 1 OR (@i IN (1, 2)))) AND ((SELECT COUNT(DATA) FROM @L) > 0)) AND (NOT "
       "EXISTS(SELECT TOP 1 * FROM @L) OR ((@i % 3) IN (SELECT Data FROM @L)))) THEN 1 ELSE 0 END AS BIT)"},
      {"Max(@i, Min(@j, 3)) * (@f - 1) / 2 >= Round(@f)", ztmCondition,
       "(Round(((CASE WHEN @i >= CASE WHEN @j <= 3 THEN @j ELSE 3 END THEN @i ELSE CASE WHEN @j <= 3 THEN @j ELSE 3 "
       "END END * ((@f - 1))) / 2), 12) >= Round(Round(@f, 0), 12))"},
  };
  // Each case is written twice from one parse: once through the parser, which hands over its node
  // table, and once through the root node alone, which is asked for its children. Both results
  // must equal Expected.
  for (const TModeCase& Case : Cases) {
    Ref<IKexParser> Parsed = ParseForTransfer(Case.Expr, C);
    std::string FromText, FromRoot;
    TransferNode(C, Parsed.get(), Case.Mode, FromText);
    TransferNode(C, Parsed->GetRoot().get(), Case.Mode, FromRoot);
    EXPECT_EQ(FromText, Case.Expected) << Case.Expr;
    EXPECT_EQ(FromRoot, Case.Expected) << Case.Expr;
  }
  // Qty is not a declared name; with no model the transfer writes a bare name as it stands, so
  // after the rename the text shows Price.
  Ref<IKexParser> Parsed = ParseForTransfer("@i + Qty * 2", C);
  // The pre-order visit renames every variable node called Qty. Both entries must then read the
  // new name, so the parser's node table must not keep the old one.
  Parsed->VisitNode(
      toPreOrder,
      [](void*, IKexNode* N, bool&) {
        Ref<IKexVarNode> V;
        if (Supports<IKexVarNode>(N, V) && V->GetVarCode() == "Qty") V->SetVarCode("Price");
      },
      nullptr);
  std::string FromText, FromRoot;
  TransferNode(C, Parsed.get(), ztmPlain, FromText);
  TransferNode(C, Parsed->GetRoot().get(), ztmPlain, FromRoot);
  EXPECT_EQ(FromText, "(@i + (Price * 2))");
  EXPECT_EQ(FromRoot, FromText);
}

// A chain of one operator, however long, is written through either entry
// without a frame per operand: the chains are far past the parser's nesting
// bound (256 levels) and are written on a small stack. The address
// checker's unoptimised build writes the shorter of them.
TEST(ZestTransferNode, FlatChainsOfAnyLength) {
#if defined(OSTRA_ADDRESS_CHECKER)
  constexpr int LongChain = 40000;
#else
  constexpr int LongChain = 100000;
#endif
  zesttest::UseEngineLibrary();
  TZestTransferContext C;
  C.Variables["@i"] = edtInteger;
  C.Variables["@s"] = edtString;
  C.Variables["@b"] = edtBoolean;
  // A chain of n operands is expected as Open repeated n-1 times, then Written, then Then repeated
  // n-1 times. For three "@i + 1" operands this is "((" + "@i" + " + 1)" + " + 1)", giving "((@i +
  // 1) + 1)".
  struct TChain {
    const char* First;
    const char* Next;
    int32_t Mode;
    const char* Open;  // written once per operator before the first operand
    const char* Written;
    const char* Then;  // written for each further operand
  };
  // The And and Or chains run in condition mode, so each Boolean operand gets "= 1" and each
  // comparison keeps its parentheses. The Div chain nests CONVERT calls instead of bare
  // parentheses.
  const TChain Chains[] = {
      {"@i", " + 1", ztmPlain, "(", "@i", " + 1)"},
      {"@s", " + 'a'", ztmPlain, "(", "@s", " + 'a')"},
      {"@b", " And @b", ztmCondition, "(", "@b = 1", " AND @b = 1)"},
      {"@b", " Or @i > 1", ztmCondition, "(", "@b = 1", " OR (@i > 1))"},
      {"@i", " Div 2", ztmPlain, "CONVERT(INT, ", "@i", "/2)"},
      {"@i", " Mod 2", ztmPlain, "(", "@i", " % 2)"},
  };
  // Every operator chain is written with 5000 operands and again with LongChain operands.
  for (const int Operands : {5000, LongChain}) {
    // OnASmallStack runs the body on a reduced stack, so writing with one stack frame per operand
    // would overflow there instead of passing.
    for (const TChain& Chain : Chains) small_stack::OnASmallStack([&] {
      const std::string Next = Chain.Next, Open = Chain.Open, Then = Chain.Then;
      SCOPED_TRACE(Next + " x " + std::to_string(Operands));
      std::string Text, Expected;
      // Both strings are reserved up front; at 100000 operands each runs to hundreds of kilobytes.
      Text.reserve(Next.size() * size_t(Operands));
      Expected.reserve((Open.size() + Then.size()) * size_t(Operands));
      Text = Chain.First;
      for (int I = 1; I < Operands; ++I) {
        Text += Next;
        Expected += Open;
      }
      Expected += Chain.Written;
      for (int I = 1; I < Operands; ++I) Expected += Then;
      Ref<IKexParser> Parsed;
      // An ASSERT here leaves only the lambda, so the next chain still runs.
      ASSERT_NO_THROW(Parsed = ParseForTransfer(Text, C));
      std::string FromText, FromRoot;
      TransferNode(C, Parsed.get(), Chain.Mode, FromText);
      TransferNode(C, Parsed->GetRoot().get(), Chain.Mode, FromRoot);
      // EXPECT_TRUE with == keeps gtest from printing both huge strings in full; only the first 80
      // characters of the result are shown.
      EXPECT_TRUE(FromText == Expected) << FromText.substr(0, 80);
      EXPECT_TRUE(FromRoot == Expected) << FromRoot.substr(0, 80);
    });
  }
}

// A tree handed in as its root node is read into storage the thread keeps
// for the next one; a long expression's storage does not stay behind.
TEST(ZestTransferNode, LongTreesLeaveNoStorageBehind) {
  zesttest::UseEngineLibrary();
  TZestTransferContext C;
  C.Variables["@i"] = edtInteger;
  // Translate hands over only the root node, the entry that reads the tree into the thread's kept
  // storage. The parser and the output are freed before it returns, so only that storage can
  // remain.
  auto Translate = [&C](const std::string& Text) {
    Ref<IKexParser> P = ParseForTransfer(Text, C);
    std::string Out;
    TransferNode(C, P->GetRoot().get(), ztmPlain, Out);
    return Out.size();
  };
  // A short expression runs first, so the storage the thread keeps for small trees already exists
  // when Before is taken.
  Translate("@i + 1");
  std::string Long = "@i";
  // 50000 operands. Long is built before Before is taken, so its own bytes are already counted.
  for (int I = 1; I < 50000; ++I) Long += " + 1";
  const size_t Before = HeapBytesInUse();
  // The written text is longer than the input because of the parentheses each "+" adds, which
  // shows the walk covered the whole tree.
  EXPECT_GT(Translate(Long), Long.size());
  // After the long tree the heap may be at most 64 KiB above Before, so storage sized for 50000
  // nodes must have been released.
  EXPECT_LT(HeapBytesInUse(), Before + 64 * 1024);
}

// With no model, ":Param1" and bare names are written as they stand, and each part of a dotted
// name is bracketed when it is a reserved word, as in T.[Order].
TEST(ZestTransferNode, VariablesAreCheckedBeforeTheyAreWritten) {
  const TCase Cases[] = {
      {":Param1", ":Param1"},
      {"Amount", "Amount"},
      {"T.Order", "T.[Order]"},
      {"User", "[User]"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(Sql(C.Expr, ztmPlain), C.Expected) << C.Expr;
  // A lone colon, a dotted parameter, a parameter with an odd character and an undeclared @
  // variable are each refused with the same prefix followed by the text as written.
  for (const char* Bad : {":", ":a.b", ":a$", "@Undeclared"})
    EXPECT_EQ(ErrorOf(Bad, ztmPlain), std::string("非法变量") + Bad) << Bad;
}

}  // namespace

namespace {

// The text has the shape Name[Field].Kind. Blanks around each part are dropped and the kind name
// is matched in any case. A trailing dot with no kind, or no dot at all, gives kind 0. The field
// runs to the last ']', so "T[a]]" gives field "a]". Kinds seen: plain 0, Sum 1, Exist 6,
// DistinctAverage 11. Trailing text other than a dot, a missing name or a missing bracket makes
// the call return false.
TEST(ZestConditionMacroRef, SplitsNameFieldAndKind) {
  struct {
    const char* Text;
    bool Result;
    const char* Name;
    const char* Field;
    int Kind;
  } const Cases[] = {
      {"Detail[Amount]", true, "Detail", "Amount", 0},
      {"Detail[ Amount ].sum", true, "Detail", "Amount", 1},
      {" D [M.Amount]. DistinctAverage ", true, "D", "M.Amount", 11},
      {"Detail[Amount].Exist", true, "Detail", "Amount", 6},
      {"Detail[Amount].", true, "Detail", "Amount", 0},
      {"T[a]]", true, "T", "a]", 0},
      {"Detail[Amount]x", false, "", "Amount", 0},
      {"T[a]x", false, "", "a", 0},
      {"[x]", false, "", "", 0},
      {"Detail", false, "", "", 0},
      {"T]x[", false, "", "", 0},
  };
  for (const auto& C : Cases) {
    // The seeds "old" and 99 show what a false return leaves behind. Name is empty in every false
    // case. Field keeps the bracketed text in the two cases with a name and trailing text, and is
    // empty in the others. Kind is compared only on success.
    std::string Name = "old", Field = "old";
    uint8_t Kind = 99;
    // The position argument 5 matters only when the call raises, which none of these cases does.
    EXPECT_EQ(ParseConditionMacroRef(C.Text, Name, Field, 5, Kind), C.Result) << C.Text;
    EXPECT_EQ(Name, C.Name) << C.Text;
    EXPECT_EQ(Field, C.Field) << C.Text;
    if (C.Result) {
      EXPECT_EQ(Kind, C.Kind) << C.Text;
    }
  }
}

// An unknown kind raises, and the position is the caller's value 17 passed through unchanged, not
// an offset within the text.
TEST(ZestConditionMacroRef, AnUnknownKindRaisesAtTheGivenPosition) {
  std::string Name, Field;
  uint8_t Kind = 0;
  try {
    ParseConditionMacroRef("Detail[Amount].Total", Name, Field, 17, Kind);
    ADD_FAILURE() << "no error";
  } catch (const EZestException& E) {
    EXPECT_EQ(E.Message(), "非法的条件宏统计类型[Total]");
    EXPECT_EQ(E.GetPosition(), 17);
  }
}

}  // namespace

#include "VelaEngineUtils.h"
#include "VelaFixture.h"

namespace {

// Detail rows point at an item (required) and at a resource (optional); a
// resource points at its supplier (required). One table is named as a
// statistic's alias would be.
const char* const ModelText = R"(
database BusinessDB
table Supplier
field SupplierID pk
field Name string
table Resource
field ResID pk
field SupplierID fk=Supplier
field Price float
field User string
field Users string
table Item
field ItemID pk
field Code string
table Detail
field DetailID pk
field ItemID fk=Item
field ResID fk=Resource
field Amount float
field Order int
field Done bool
field Due date
table MT_7
field ID pk
field Amount float
field 2ndQty float
)";

// SetUp builds the model from ModelText and puts it in design mode to make Detail.ItemID and
// Resource.SupplierID required. It then returns the model to runtime and makes Item, aliased I,
// the main table. A required master is joined INNER and an optional one LEFT, and the condition
// tests below depend on that.
class ZestTransferModel : public ::testing::Test {
protected:
  void SetUp() override {
    zesttest::UseEngineLibrary();
    Model = BuildFixtureModel(VelaEngine(), ModelText);
    Model->SetMode(gmDesign);
    Schema("Detail")->GetFieldSchemas()->Find("ItemID")->SetRequired(true);
    Schema("Resource")->GetFieldSchemas()->Find("SupplierID")->SetRequired(true);
    Model->SetMode(gmRuntime);
    C.Model = Model;
    C.MainTable = Schema("Item");
    C.MainAlias = "I";
  }
  // Looks a table up by name, with an empty first argument to FindTable, and returns its schema.
  Ref<IVelaTableSchema> Schema(const std::string& Name) { return Model->FindTable("", Name)->GetTableSchema(); }
  std::string Sql(const std::string& Expr, int32_t Mode = ztmPlain) { return TransferExpression(Expr, C, Mode); }
  // A result that transfers comes back as "gave ...", so it can never equal an expected message.
  std::string ErrorOf(const std::string& Expr) {
    try {
      return "gave " + Sql(Expr);
    } catch (const EZestException& E) {
      return E.Message();
    }
  }
  Ref<IVelaModel> Model;
  TZestTransferContext C;
};

// A statistic writes a subquery over its table, aliased MT_<n>, with its column named
// MT_<n>_<table>_<KIND>. Sum, Average, Count and their Distinct forms are wrapped in ISNULL(...,
// 0). The plain and Distinct kinds add "IS NOT NULL" on the field, and First takes TOP 1. Reserved
// and digit-led field names are bracketed.
TEST_F(ZestTransferModel, StatisticKindsGiveTheirSubQueryAndWrapper) {
  const TCase Cases[] = {
      {"Detail[Amount]", " (SELECT MT_0.Amount AS MT_0_Detail_NONE FROM Detail AS MT_0  WHERE MT_0.Amount IS NOT NULL) "},
      {"Detail[Amount].Sum", " ISNULL((SELECT SUM(MT_0.Amount) AS MT_0_Detail_SUM FROM Detail AS MT_0 ), 0) "},
      {"Detail[Amount].Average", " ISNULL((SELECT AVG(MT_0.Amount) AS MT_0_Detail_AVERAGE FROM Detail AS MT_0 ), 0) "},
      {"Detail[Amount].Max", " (SELECT MAX(MT_0.Amount) AS MT_0_Detail_MAX FROM Detail AS MT_0 ) "},
      {"Detail[Amount].min", " (SELECT MIN(MT_0.Amount) AS MT_0_Detail_MIN FROM Detail AS MT_0 ) "},
      {"Detail[Amount].Count", " ISNULL((SELECT COUNT(MT_0.Amount) AS MT_0_Detail_COUNT FROM Detail AS MT_0 ), 0) "},
      {"Detail[Amount].Distinct",
       " (SELECT DISTINCT MT_0.Amount AS MT_0_Detail_DISTINCT FROM Detail AS MT_0  WHERE MT_0.Amount IS NOT NULL) "},
      {"Detail[Amount].First", " (SELECT TOP 1 MT_0.Amount AS MT_0_Detail_FIRST FROM Detail AS MT_0 ) "},
      {"Detail[Amount].DistinctSum",
       " ISNULL((SELECT SUM(DISTINCT MT_0.Amount) AS MT_0_Detail_SUM FROM Detail AS MT_0 ), 0) "},
      {"Detail[Amount].DistinctCount",
       " ISNULL((SELECT COUNT(DISTINCT MT_0.Amount) AS MT_0_Detail_COUNT FROM Detail AS MT_0 ), 0) "},
      {"Detail[Amount].DistinctAverage",
       " ISNULL((SELECT AVG(DISTINCT MT_0.Amount) AS MT_0_Detail_AVERAGE FROM Detail AS MT_0 ), 0) "},
      {"Detail[Order].Max", " (SELECT MAX(MT_0.[Order]) AS MT_0_Detail_MAX FROM Detail AS MT_0 ) "},
      {"MT_7[2ndQty].Max", " (SELECT MAX(MT_0.[2ndQty]) AS MT_0_MT_7_MAX FROM MT_7 AS MT_0 ) "},
  };
  for (const TCase& Case : Cases) {
    // Each statistic takes the counter's number and advances it, so the counter is set back to 0
    // for every case to keep MT_0.
    C.AliasCounter = 0;
    EXPECT_EQ(Sql(Case.Expr), Case.Expected) << Case.Expr;
  }
  C.AliasCounter = 0;
  // Exist becomes an EXISTS test, which in value mode is wrapped into a BIT like any other
  // Boolean.
  EXPECT_EQ(Sql("Detail[Amount].Exist", ztmValue),
            "CAST(CASE WHEN  EXISTS(SELECT TOP 1 MT_0.Amount AS MT_0_Detail_EXIST FROM Detail AS MT_0 )  THEN 1 ELSE 0 "
            "END AS BIT)");
}

TEST_F(ZestTransferModel, ConditionsJoinMastersInnerWhileRequired) {
  // Detail's macro condition is attached to the Detail statistic. "?ItemID" names the outer main
  // alias I. Each master the condition reaches through becomes a join named MT_<n>_Join_<k>,
  // numbered in order of first use. The joins are INNER for the required ItemID and SupplierID and
  // LEFT for the optional ResID.
  C.MacroConditions["Detail"] = "(ItemID = ?ItemID) And (ItemID.Code <> 'x') And (ResID.SupplierID.Name = 'S')";
  EXPECT_EQ(Sql("Detail[Amount]"),
            " (SELECT MT_0.Amount AS MT_0_Detail_NONE FROM Detail AS MT_0     INNER JOIN Item AS MT_0_Join_0 ON "
            "MT_0.ItemID = MT_0_Join_0.ItemID  LEFT JOIN Resource AS MT_0_Join_1 ON MT_0.ResID = MT_0_Join_1.ResID  "
            "INNER JOIN Supplier AS MT_0_Join_2 ON MT_0_Join_1.SupplierID = MT_0_Join_2.SupplierID  WHERE "
            "((((MT_0.ItemID = I.ItemID) AND (MT_0_Join_0.Code <> 'x')) AND (MT_0_Join_2.Name = 'S'))) AND "
            "(MT_0.Amount IS NOT NULL)) ");
  // The statistic's own master comes first; the condition reuses nothing
  // of the first statistic (a new alias, new join levels).
  EXPECT_EQ(Sql("Detail[Resource.Price].Sum"),
            " ISNULL((SELECT SUM(MT_1_Join_0.Price) AS MT_1_Detail_SUM FROM Detail AS MT_1     LEFT JOIN Resource AS "
            "MT_1_Join_0 ON MT_1.ResID = MT_1_Join_0.ResID  INNER JOIN Item AS MT_1_Join_1 ON MT_1.ItemID = "
            "MT_1_Join_1.ItemID  INNER JOIN Supplier AS MT_1_Join_2 ON MT_1_Join_0.SupplierID = "
            "MT_1_Join_2.SupplierID  WHERE (((MT_1.ItemID = I.ItemID) AND (MT_1_Join_1.Code <> 'x')) AND "
            "(MT_1_Join_2.Name = 'S'))), 0) ");
}

// With Detail as the main table, the master field "ResID.User" becomes a subquery keyed on
// D.ResID. A two-step reference adds an INNER JOIN of the middle table. "Item.Code", written as
// table and field, becomes a TOP 1 subquery with no key condition.
TEST_F(ZestTransferModel, MasterReferencesAndFieldsOfTheCurrentTable) {
  C.MainTable = Schema("Detail");
  C.MainAlias = "D";
  const TCase Cases[] = {
      {"Amount", "D.Amount"},
      {"Order", "D.[Order]"},
      {"ResID.User", "(SELECT Resource.[User] FROM Resource WHERE Resource.ResID = D.ResID)"},
      {"ResID.Users", "(SELECT Resource.Users FROM Resource WHERE Resource.ResID = D.ResID)"},
      {"ResID.SupplierID.Name",
       "(SELECT Supplier.Name FROM Supplier INNER JOIN Resource ON Resource.SupplierID = Supplier.SupplierID WHERE "
       "Resource.ResID = D.ResID)"},
      {"Item.Code", "(SELECT TOP 1 Code FROM Item)"},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(Sql(Case.Expr), Case.Expected) << Case.Expr;
  // "?" prefixes a field of the second table, here Detail aliased D2, while unprefixed names
  // belong to the main table Item.
  C.MainTable = Schema("Item");
  C.MainAlias = "I";
  C.SecondTable = Schema("Detail");
  C.SecondAlias = "D2";
  EXPECT_EQ(Sql("Code + ?ResID.Users"),
            "(I.Code + (SELECT Resource.Users FROM Resource WHERE Resource.ResID = D2.ResID))");
}

// Fields are typed as they are parsed, as declared variables are: float
// comparisons get their rounding, a Boolean field its "= 1" as a condition.
TEST_F(ZestTransferModel, FieldsCarryTheirTypeIntoTheText) {
  // Field types come from the model: the floats Amount and Price are rounded in comparisons and
  // the integer Order is not. The Boolean Done gets "= 1" only in condition mode, and "?Price"
  // reads the second table R.
  C.MainTable = Schema("Detail");
  C.MainAlias = "D";
  C.SecondTable = Schema("Resource");
  C.SecondAlias = "R";
  C.Variables["@f"] = edtFloat;
  const TModeCase Cases[] = {
      {"Amount > 1", ztmCondition, "(Round(D.Amount, 12) > Round(1, 12))"},
      {"ResID.Price = Amount", ztmCondition,
       "(Round((SELECT Resource.Price FROM Resource WHERE Resource.ResID = D.ResID), 12) = Round(D.Amount, 12))"},
      {"?Price <= @f", ztmCondition, "(Round(R.Price, 12) <= Round(@f, 12))"},
      {"Detail.Amount <> 0", ztmCondition, "(Round(D.Amount, 12) <> Round(0, 12))"},
      {"Order > 1", ztmCondition, "(D.[Order] > 1)"},
      {"Amount < Due", ztmCondition, "(D.Amount < D.Due)"},
      {"Done", ztmCondition, "D.Done = 1"},
      {"Done And (Order = 2)", ztmCondition, "(D.Done = 1 AND (D.[Order] = 2))"},
      {"Done", ztmValue, "D.Done"},
      {"Order And 6", ztmPlain, "(D.[Order] & 6)"},
  };
  for (const TModeCase& Case : Cases) EXPECT_EQ(Sql(Case.Expr, Case.Mode), Case.Expected) << Case.Expr;
  // The condition of a statistic is typed against the statistic's table.
  C.MacroConditions["Detail"] = "(ResID.Price > ?Amount) And Done";
  C.AliasCounter = 0;
  // Inside the statistic's condition, plain fields are Detail's, with ResID.Price rounded as a
  // float, while "?Amount" names the outer main alias D.
  EXPECT_EQ(Sql("Detail[Amount].Count"),
            " ISNULL((SELECT COUNT(MT_0.Amount) AS MT_0_Detail_COUNT FROM Detail AS MT_0   LEFT JOIN Resource AS "
            "MT_0_Join_0 ON MT_0.ResID = MT_0_Join_0.ResID  WHERE ((Round(MT_0_Join_0.Price, 12) > Round(D.Amount, 12)) "
            "AND MT_0.Done = 1)), 0) ");
}

// A context remembers each statistic it wrote; whatever the text depends on
// that changes afterwards gives the text anew.
TEST_F(ZestTransferModel, RememberedStatisticsFollowTheirSurroundings) {
  C.Variables["@Limit"] = edtFloat;
  C.MacroConditions["Detail"] = "(ItemID = ?ItemID) And (ResID.Price > @Limit)";
  // Written three times: the first is new, the second is remembered, the
  // third comes from what was remembered.
  auto Stat = [this](const std::string& Expr) {
    // Stat writes Expr three times, each from a reset counter and field list, and expects the same
    // text, fields and final counter each time. A raised message counts as the text.
    std::string Texts[3];
    std::vector<std::string> Fields[3];
    int32_t Counters[3];
    for (int I = 0; I < 3; ++I) {
      C.AliasCounter = 0;
      C.ReferencedFields.clear();
      try {
        Texts[I] = Sql(Expr);
      } catch (const EZestException& E) {
        Texts[I] = E.Message();
      }
      Fields[I] = C.ReferencedFields;
      Counters[I] = C.AliasCounter;
    }
    for (int I = 1; I < 3; ++I) {
      EXPECT_EQ(Texts[I], Texts[0]) << Expr << " " << I;
      EXPECT_EQ(Fields[I], Fields[0]) << Expr << " " << I;
      EXPECT_EQ(Counters[I], Counters[0]) << Expr << " " << I;
    }
    return Texts[0];
  };
  // Builds the Detail sum under the condition set above, for alias number N and outer alias Outer.
  auto Sum = [](const std::string& N, const std::string& Outer) {
    return " ISNULL((SELECT SUM(MT_" + N + ".Amount) AS MT_" + N + "_Detail_SUM FROM Detail AS MT_" + N +
           "   LEFT JOIN Resource AS MT_" + N + "_Join_0 ON MT_" + N + ".ResID = MT_" + N +
           "_Join_0.ResID  WHERE ((MT_" + N + ".ItemID = " + Outer + ".ItemID) AND (Round(MT_" + N +
           "_Join_0.Price, 12) > Round(@Limit, 12)))), 0) ";
  };
  // Two statistics in one expression take numbers 0 and 1. The field list keeps all four ItemID
  // entries, repeats included, and the counter ends at 2.
  const std::string Twice = "(" + Sum("0", "I") + " + " + Sum("1", "I") + ")";
  const std::vector<std::string> Fields(4, "ItemID");
  EXPECT_EQ(Stat("Detail[Amount].Sum + Detail[Amount].Sum"), Twice);
  EXPECT_EQ(C.ReferencedFields, Fields);
  EXPECT_EQ(C.AliasCounter, 2);
  // With the counter at 5, the same statistic is written under MT_5 each of the three times.
  for (int I = 0; I < 3; ++I) {
    C.AliasCounter = 5;
    EXPECT_EQ(Sql("Detail[Amount].Sum"), Sum("5", "I")) << I;
  }
  // Changing MainAlias, and then MainTable, must change the outer reference rather than bring back
  // the remembered text.
  C.MainAlias = "J";
  EXPECT_EQ(Stat("Detail[Amount].Sum"), Sum("0", "J"));
  C.MainTable = Schema("Detail");
  C.MainAlias = "D";
  EXPECT_EQ(Stat("Detail[Amount].Sum"), Sum("0", "D"));
  // Removing @Limit turns the same statistic into an error; declaring it again brings the text
  // back.
  C.Variables.erase("@Limit");
  EXPECT_EQ(Stat("Detail[Amount].Sum"), "非法变量@Limit");
  C.Variables["@Limit"] = edtFloat;
  EXPECT_EQ(Stat("Detail[Amount].Sum"), Sum("0", "D"));
  // A new condition text replaces the remembered one. The undeclared function Valid is written
  // upper-cased, and once declared in Functions it gains "dbo.".
  C.MacroConditions["Detail"] = "Valid(Amount) = 'y'";
  EXPECT_EQ(Stat("Detail[Amount].Sum"),
            " ISNULL((SELECT SUM(MT_0.Amount) AS MT_0_Detail_SUM FROM Detail AS MT_0  WHERE (VALID(MT_0.Amount) = "
            "'y')), 0) ");
  C.Functions["Valid"] = edtString;
  EXPECT_EQ(Stat("Detail[Amount].Sum"),
            " ISNULL((SELECT SUM(MT_0.Amount) AS MT_0_Detail_SUM FROM Detail AS MT_0  WHERE (dbo.VALID(MT_0.Amount) = "
            "'y')), 0) ");
  EXPECT_EQ(Stat("Resource[Price].Max"), " (SELECT MAX(MT_0.Price) AS MT_0_Resource_MAX FROM Resource AS MT_0 ) ");
  // With a script table "#Resource" that has Supplier's schema, Resource[Price] is refused with
  // its field named; that schema has no Price.
  C.ScriptTables["#Resource"] = Schema("Supplier");
  EXPECT_EQ(Stat("Resource[Price].Max"), "条件宏统计字段[Price]非法");
  // A statistic in a condition numbers after the one that holds it.
  C.ScriptTables.clear();
  C.MacroConditions["Resource"] = "Detail[Amount].Exist";
  const std::string Nested = Stat("Resource[Price].Max");
  EXPECT_NE(Nested.find("WHERE  EXISTS(SELECT TOP 1 MT_1.Amount AS MT_1_Detail_EXIST FROM Detail AS MT_1"),
            std::string::npos)
      << Nested;
  EXPECT_EQ(Stat("Resource[Price].Max"), Nested);
  // The outer Resource statistic took 0 and the inner Detail one took 1, so the counter ends at 2.
  EXPECT_EQ(C.AliasCounter, 2);
}

// A statistic whose condition holds it again, directly or through another
// statistic's condition, would be written without end: it is refused,
// naming its condition macro, however it is written.
TEST_F(ZestTransferModel, StatisticsMetAgainInsideTheirOwnConditionsAreRefused) {
  // Case one holds Detail directly in its own condition; case two reaches it again through
  // Resource's condition.
  const struct {
    const char* Detail;
    const char* Resource;
  } Cases[] = {
      {"Detail[Amount].Exist", ""},
      {"(Amount > 0) And (Resource[Price].Max > 1)", "Detail[Amount].Count > 0"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Detail);
    C.MacroConditions["Detail"] = Case.Detail;
    C.MacroConditions["Resource"] = Case.Resource;
    // Each case runs once with the cache emptied and once with whatever the first pass left in it;
    // both runs must refuse.
    for (const bool Remembered : {false, true}) {
      if (!Remembered) C.Cache.reset();
      // The message names Detail, the macro whose condition leads back to itself.
      EXPECT_EQ(ErrorOf("Detail[Amount].Sum + 1"), "条件宏[Detail]的条件引用了它自身");
    }
  }
}

// A statistic that comes again under another alias number is written from
// what the context remembers with the new number put in: the same text,
// fields and numbering as a context that writes it for the first time,
// also where the condition names an alias, where a function writes the
// alias its own way, and across numbers of another width.
TEST_F(ZestTransferModel, RememberedStatisticsTakeAnyAliasNumber) {
  C.MainTable = Schema("Detail");
  C.MainAlias = "D";
  const struct {
    const char* Condition;
    const char* Expr;
  } Cases[] = {
      {"(ItemID = ?ItemID) And (ResID.SupplierID.Name = 'MT_7')", "Detail[Amount].Sum"},
      {"ItemID.Code <> 'x'", "Detail[Resource.Price].Max + Detail[Amount].Count"},
      {"MT_7.Amount > 0", "Detail[Amount].Sum"},
      {"(mt_7_Join_0.Price > 0) And (ResID.Price > 1)", "Detail[Amount].Average"},
      {"RowNumber('Amount') > 1", "Detail[Amount].First"},
      {"Resource[Price].Exist", "Detail[Amount].Sum"},
      {"", "Detail[Amount] + Detail[Amount].Exist"},
  };
  // Remembered at the second, each number is taken by what was remembered
  // under another number.
  const int32_t Numbers[] = {0, 9, 7, 7, 10, 99999, 100000, 3, 7};
  for (const auto& Case : Cases) {
    C.MacroConditions["Detail"] = Case.Condition;
    C.MacroConditions["Resource"] = "";
    // The cache is reset for each case, so every condition starts with nothing remembered.
    C.Cache.reset();
    // For each number, C (which keeps its memory from number to number) and a fresh copy must
    // agree on text, fields and counter. The conditions name MT_7 and mt_7_Join_0, which look like
    // aliases, and use RowNumber, which writes the alias inside its own text.
    for (const int32_t Number : Numbers) {
      auto Write = [&](TZestTransferContext& Ctx) {
        Ctx.AliasCounter = Number;
        Ctx.ReferencedFields.clear();
        try {
          return TransferExpression(Case.Expr, Ctx, ztmPlain);
        } catch (const EZestException& E) {
          return E.Message();
        }
      };
      // Fresh copies C and then drops its cache, so it writes the statistic as if for the first
      // time.
      TZestTransferContext Fresh = C;
      Fresh.Cache.reset();
      const std::string Expected = Write(Fresh);
      EXPECT_EQ(Write(C), Expected) << Case.Condition << " under " << Number;
      EXPECT_EQ(C.ReferencedFields, Fresh.ReferencedFields) << Case.Condition << " under " << Number;
      EXPECT_EQ(C.AliasCounter, Fresh.AliasCounter) << Case.Condition << " under " << Number;
    }
  }
  // What the cases above rely on: the alias a condition names resolves
  // under its own number only, and a function writes the alias itself.
  C.MacroConditions["Detail"] = "MT_7.Amount > 0";
  C.Cache.reset();
  // Under number 7, "MT_7" in the condition is the statistic's own alias. Under 8 it is the
  // model's table MT_7, read through a TOP 1 subquery.
  C.AliasCounter = 7;
  EXPECT_EQ(Sql("Detail[Amount].Sum"),
            " ISNULL((SELECT SUM(MT_7.Amount) AS MT_7_Detail_SUM FROM Detail AS MT_7  WHERE (Round(MT_7.Amount, 12) > "
            "Round(0, 12))), 0) ");
  C.AliasCounter = 8;
  EXPECT_EQ(Sql("Detail[Amount].Sum"),
            " ISNULL((SELECT SUM(MT_8.Amount) AS MT_8_Detail_SUM FROM Detail AS MT_8  WHERE (Round((SELECT TOP 1 Amount "
            "FROM MT_7), 12) > Round(0, 12))), 0) ");
  C.MacroConditions["Detail"] = "RowNumber('Amount') > 1";
  // RowNumber prefixes the order name with the statistic's alias, MT_12 here, so a remembered text
  // must carry the new number into the function's output as well.
  C.AliasCounter = 12;
  EXPECT_EQ(Sql("Detail[Amount].First"),
            " (SELECT TOP 1 MT_12.Amount AS MT_12_Detail_FIRST FROM Detail AS MT_12  WHERE (ROW_NUMBER() OVER(Order By "
            "MT_12.Amount) > 1)) ");
}

// A script refers to thousands of statistics, each coming again
// after all the others: what the context remembers of them, and lets go of
// past its bounds, gives each the text, fields and numbers it had first.
TEST_F(ZestTransferModel, StatisticsComingBackAfterThousandsOfOthersKeepTheirTexts) {
  // One parse holding two statistics is written under 5000 different main aliases, three rounds
  // over. Rounds 1 and 2 must reproduce round 0 exactly, including statistics the context let go
  // of in between.
  C.MacroConditions["Detail"] = "(ItemID = ?ItemID) And (ResID.Price > 0)";
  C.MainTable = Schema("Detail");
  const Ref<IKexParser> Parsed = ParseForTransfer("Detail[Amount].Sum + Detail[Amount].Max", C);
  constexpr int Aliases = 5000;
  struct TWritten {
    std::string Text;
    std::vector<std::string> Fields;
    int32_t Counter;
  };
  std::vector<TWritten> First(Aliases);
  for (int Round = 0; Round < 3; ++Round)
    for (int I = 0; I < Aliases; ++I) {
      // Each alias changes the outer reference of ?ItemID, so each one is a different statistic
      // for the context to remember.
      C.MainAlias = "A" + std::to_string(I);
      C.AliasCounter = 0;
      C.ReferencedFields.clear();
      TWritten Now;
      TransferNode(C, Parsed.get(), ztmCondition, Now.Text);
      Now.Fields = C.ReferencedFields;
      Now.Counter = C.AliasCounter;
      if (Round == 0) {
        First[I] = std::move(Now);
        continue;
      }
      // ASSERT stops at the first difference instead of reporting thousands.
      ASSERT_EQ(Now.Text, First[I].Text) << C.MainAlias << " in round " << Round;
      ASSERT_EQ(Now.Fields, First[I].Fields) << C.MainAlias << " in round " << Round;
      ASSERT_EQ(Now.Counter, First[I].Counter) << C.MainAlias << " in round " << Round;
    }
  // Spot check that the outer alias reached the condition: A5 for index 5.
  EXPECT_EQ(First[5].Text.find("MT_0.ItemID = A5.ItemID") != std::string::npos, true) << First[5].Text;
}

// Refused, each with its own message: a three-part field, an unknown field, and Supplier.Name,
// since Supplier is not a master Detail reaches directly. Also refused are an unknown table
// (reported through its field), an unknown name, Code (not a key, so it has no fields) and "?Code"
// with no second table set.
TEST_F(ZestTransferModel, BadReferencesAreNamed) {
  const TCase Cases[] = {
      {"Detail[a.b.c]", "字段名[a.b.c]错误"},
      {"Detail[Nothing].Sum", "条件宏统计字段[Nothing]非法"},
      {"Detail[Supplier.Name].Sum", "条件宏统计字段[Supplier.Name]非法"},
      {"Nowhere[Amount]", "条件宏统计字段[Amount]非法"},
      {"Nothing", "非法变量Nothing"},
      {"Code.Nothing", "非法变量Code.Nothing"},
      {"?Code", "非法变量?Code"},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(ErrorOf(Case.Expr), Case.Expected) << Case.Expr;
}

}  // namespace

namespace {

TEST(ZestTransferEntry, DeclarationsOfAParsedScriptTypeTheExpression) {
  auto P = zesttest::ParseScript(
      "DECLARE @a, @b: Integer = 0;\n"
      "DECLARE @list: IntegerList = (1, 2, 3);\n"
      "DECLARE @f: Float;\n"
      "DECLARE FUNCTION Area(@w, @h: Float): Float;\n");
  TZestTransferContext C;
  // FillTransferContext takes the types from the script's declarations. "@a, @b: Integer" types
  // both names, so "@a And @b" is bitwise. @list counts its rows and feeds IN. Area, declared
  // Float, is written as dbo.AREA and rounded in the float comparison.
  FillTransferContext(*P->List, C);
  EXPECT_EQ(TransferExpression("(@list Is Not Null) And (@a In @list) And (Area(@f, 2) = @f)", C),
            "((((SELECT COUNT(DATA) FROM @list) > 0) AND (@a IN (SELECT Data FROM @list))) AND "
            "(Round(dbo.AREA(@f, 2), 12) = Round(@f, 12)))");
  EXPECT_EQ(TransferExpression("@a And @b", C, ztmPlain), "(@a & @b)");
}

TEST(ZestTransferEntry, ParseErrorsCarryTheScriptPosition) {
  zesttest::UseEngineLibrary();
  TZestTransferContext C;
  // Position is the expression's offset within its script; the parse error in "1 + " must be
  // reported at or after it.
  C.Position = 100;
  try {
    TransferExpression("1 + ", C);
    ADD_FAILURE() << "no error";
  } catch (const EZestException& E) {
    EXPECT_GE(E.GetPosition(), 100);
  }
}

}  // namespace
