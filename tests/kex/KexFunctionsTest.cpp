/*
 * Tests the built-in functions of an engine created per test, through whole expressions checked
 * against the result's text and type code. The expected values cover character-based text
 * functions, numeric and date conversions, list functions and aggregates, and date and number
 * overflow that is refused. They also cover argument checks at parse time and how invalid or null
 * values propagate. The plug-in tests register IKexFunction and IKexDataFactory objects on one
 * engine. They check overloads chosen by argument count, argument nodes that keep their tree alive
 * after the parser is gone, abstract functions that type-check without running, and the lookup
 * callback for unknown names. Later groups check that each argument is evaluated once, that the
 * substring search for a written text matches a plain byte search at page edges, and that floats
 * compare within a relative bound.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "KexData.h"
#include "KexEngine.h"
#include "KexFunctions.h"
#include "KexTestUtils.h"

namespace {

struct TCase {
  const char* Text;
  uint8_t Type;
  const char* Value;
};

class KexFunctions : public ::testing::Test {
protected:
  // Each test gets its own engine, so plug-ins registered in one test are not seen by another.
  Ref<IKexEngine> Engine = KexCreateEngine();

  void Check(const TCase& C) {
    SCOPED_TRACE(C.Text);
    TKexOutcome R;
    // An engine error is turned into a failure that reports its message, so one bad case does not
    // end the rest of the table.
    try {
      R = KexEval(Engine.get(), C.Text);
    } catch (const EKexError& E) {
      ADD_FAILURE() << E.Message();
      return;
    }
    EXPECT_EQ(R.Text, C.Value);
    EXPECT_EQ(int(R.Type), int(C.Type));
  }
};

TEST_F(KexFunctions, TextFunctionsCountCharactersNotBytes) {
  const TCase Cases[] = {
      {"Pos('凝', '混凝土')", edtInteger, "2"},
      {"Pos('x', 'abc')", edtInteger, "0"},
      {"Pos('', 'abc')", edtInteger, "0"},
      {"Copy('混凝土abc', 2, 3)", edtString, "凝土a"},
      {"Copy('abc', 0, 2)", edtString, "ab"},
      {"Copy('abc', 3, 10)", edtString, "c"},
      {"Copy('abc', 5, 1)", edtString, ""},
      {"Copy('abc', 1, -1)", edtString, ""},
      {"Length('混凝土')", edtInteger, "3"},
      {"UpperCase('abc混')", edtString, "ABC混"},
      {"LowerCase('ABC')", edtString, "abc"},
      {"IsSubStr('凝', '混凝土')", edtBoolean, "True"},
      {"IsSubStr('b', 'ABC')", edtBoolean, "False"},
      {"ContainText('ABC', 'b')", edtBoolean, "True"},
      {"NullOrIsSubstr(NullString, 'x')", edtBoolean, "True"},
      {"NullOrIsSubstr('y', 'x')", edtBoolean, "False"},
      {"NullOrContainText(NullString, 'x')", edtBoolean, "True"},
      {"NullOrContainText('AbC', 'B')", edtBoolean, "True"},
      {"CastString('abcdef', 3)", edtString, "abc"},
      {"CastString('混凝土', 2)", edtString, "混凝"},
      {"IntToStr(42)", edtString, "42"},
  };
  for (const TCase& C : Cases) Check(C);
}

TEST_F(KexFunctions, NumbersAndConversions) {
  const TCase Cases[] = {
      {"IIF(1 > 2, 'a', 2 > 1, 'b', 'c')", edtString, "b"},
      {"IIF(False, 1, 2.5)", edtFloat, "2.5"},
      {"IIF(NullBoolean, 1, 2)", edtInteger, "2"},
      {"Max(3, 5)", edtInteger, "5"},
      {"Min(3, 5.5)", edtFloat, "3"},
      {"Max(NullInteger, 4)", edtInteger, "4"},
      {"CastInteger('12')", edtInteger, "12"},
      {"CastInteger(2.7)", edtInteger, "2"},
      {"CastFloat('1.25')", edtFloat, "1.25"},
      {"CastBoolean('true')", edtBoolean, "True"},
      {"CastDecimal(2.675, 2)", edtFloat, "2.68"},
      {"CastCurrency(1.234567)", edtFloat, "1.2346"},
      {"Round(2.5)", edtFloat, "3"},
      {"Round(-2.5)", edtFloat, "-3"},
      {"Round(7)", edtInteger, "7"},
      {"FRound(1.005, 2)", edtFloat, "1.01"},
      {"Ceil(1.2)", edtInteger, "2"},
      {"Ceil(-1.2)", edtInteger, "-1"},
      // Past 32 bits a ceiling is the wider integer, as a product is;
      // an integer is its own.
      {"Ceil(3000000000.4)", edtInteger, "3000000001"},
      {"Ceil(-2147483649.5)", edtInteger, "-2147483649"},
      {"Ceil(9223372036854775807)", edtInt64, "9223372036854775807"},
      {"CastInteger(3000000000.4, 8)", edtInteger, "3000000000"},
      {"Coalesce(NullString, NullString, 'x')", edtString, "x"},
      {"Coalesce(NullInteger, 2.5)", edtFloat, "2.5"},
      {"Rand(5) = Rand(5)", edtBoolean, "True"},
      {"(Rand() >= 0) And (Rand() < 1)", edtBoolean, "True"},
      {"NullOrGreaterThan(3, 2)", edtBoolean, "True"},
      {"NullOrLessEqual(3, 2)", edtBoolean, "False"},
      {"NullOrNotEqual(NullInteger, 2)", edtBoolean, "True"},
  };
  // Every row has to evaluate without error and match both its text and its type code.
  for (const TCase& C : Cases) Check(C);
}

TEST_F(KexFunctions, Dates) {
  const TCase Cases[] = {
      {"YearOf(\"2024-02-29\")", edtInteger, "2024"},
      {"MonthOf('2024-02-29')", edtInteger, "2"},
      {"DayOf(\"2024-02-29\")", edtInteger, "29"},
      {"HourOf(\"2024-02-29 13:45:10\")", edtInteger, "13"},
      {"MinuteOf(\"2024-02-29 13:45:10\")", edtInteger, "45"},
      {"SecondOf(\"2024-02-29 13:45:10\")", edtInteger, "10"},
      {"EncodeDate(2024, 2, 29)", edtDatetime, "2024-02-29"},
      {"IncMonth(\"2024-01-31\", 1)", edtDatetime, "2024-02-29"},
      {"IncYear(\"2024-02-29\")", edtDatetime, "2025-02-28"},
      {"IncDay(\"2024-12-31\")", edtDatetime, "2025-01-01"},
      {"IncHour(\"2024-12-31 23:00:00\", 2)", edtDatetime, "2025-01-01 01:00:00"},
      {"IncWeek(\"2024-01-01\", -1)", edtDatetime, "2023-12-25"},
      {"DaysBetween(\"2024-01-01\", \"2024-03-01\")", edtInteger, "60"},
      {"DaysBetween(\"2024-03-01\", \"2024-01-01\")", edtInteger, "60"},
      {"HoursBetween(\"2024-01-01\", \"2024-01-02 06:00:00\")", edtInteger, "30"},
      {"YearsBetween(\"2020-01-01\", \"2024-01-01\")", edtInteger, "4"},
      {"SecondsBetween(\"1900-01-01\", \"2000-01-01\")", edtInteger, "3155673600"},
      {"DayOfWeek(\"2024-06-02\")", edtInteger, "1"},
      {"DayOfWeek(\"2024-06-08\")", edtInteger, "7"},
      // 1899-12-29 23:59:59.99999 is 1899-12-30 to the millisecond.
      {"DaysBetween(-1.99999999999, 0)", edtInteger, "0"},
      {"CastDatetime(-1.99999999999)", edtDatetime, "1899-12-30"},
      {"DayOfWeek(-1.99999999999)", edtInteger, "7"},
      {"IncMonth(-1.25)", edtDatetime, "1900-01-29 06:00:00"},
      {"YearOf(-693593.9999999999)", edtInteger, "1"},
      {"Today() <= Now()", edtBoolean, "True"},
  };
  for (const TCase& C : Cases) Check(C);
  // Dates outside the years 1 to 9999 and overflowing numbers are refused
  // before anything decodes or prints them.
  const char* Refused[] = {
      "EncodeDate(2023, 2, 29)", "YearOf('not a date')", "\"2020-01-01\" + 9000000000000000000",
      "YearOf(1e300)", "DayOfWeek(-1e300)", "IncMonth(\"9999-12-31\")", "IncDay(\"2020-01-01\", 9000000000)",
      "CastDatetime(-1e20)", "\"9999-12-31\" + 10", "1e300 * 1e300", "Sum([1e308, 1e308])", "1e308 / 1e-308",
      "YearOf(2958465.99999999999)", "Ceil(1e19)", "CastInteger(3000000000)",
  };
  // Each text must raise EKexError, not return a value that wrapped or cannot be printed.
  for (const char* T : Refused) EXPECT_THROW(KexEval(Engine.get(), T), EKexError) << T;
}

TEST_F(KexFunctions, ListFunctions) {
  const TCase Cases[] = {
      {"List(1, 2.5)", edtFloatList, "1"},
      {"3 In List(1, 2, 3)", edtBoolean, "True"},
      {"NullOrInList(2, [1, 2])", edtBoolean, "True"},
      {"NullOrInList(NullInteger, [1])", edtBoolean, "True"},
      {"NullOrNotInList(2, [1, 2])", edtBoolean, "False"},
      {"NullOrInclude([], 5)", edtBoolean, "True"},
      {"NullOrInclude([1], 5)", edtBoolean, "False"},
      {"NullOrNotInclude([1], 5)", edtBoolean, "True"},
      {"Count(Distinct(['a', 'A', 'b'], True))", edtInteger, "2"},
      {"Count(Distinct(['a', 'A', 'b']))", edtInteger, "3"},
  };
  for (const TCase& C : Cases) Check(C);
}

// Aggregates over a list that a variable supplies, as T.F[cond] does in a
// record context.
TEST_F(KexFunctions, AggregatesOverAListSource) {
  struct TAgg {
    const char* Text;
    const char* Values;  // list literal the variable holds
    const char* Expected;
    uint8_t Type;
  };
  const TAgg Cases[] = {
      {"Sum(Q)", "[1.5, NullFloat, 2.5, 2.5]", "6.5", edtFloat},
      {"Count(Q)", "[1.5, NullFloat, 2.5, 2.5]", "3", edtInteger},
      {"Max(Q)", "[1.5, NullFloat, 2.5, 2.5]", "2.5", edtFloat},
      {"Min(Q)", "[1.5, NullFloat, 2.5, 2.5]", "1.5", edtFloat},
      {"Average(Q)", "[1, NullFloat, 2]", "1.5", edtFloat},
      {"Count(Distinct(Q, False))", "[1.5, NullFloat, 2.5, 2.5]", "2", edtInteger},
      {"Sum(Q)", "[1, 2, 3]", "6", edtInteger},
      {"Sum(Q)", "[]", "0", edtFloat},
      {"Count(Q)", "[]", "0", edtInteger},
      {"Max(Q)", "[]", "null", edtFloat},
      {"Average(Q)", "[]", "0", edtFloat},
      {"Max(Q)", "['b', 'a']", "b", edtString},
      {"Sum(Q) + 1", "[2147483647]", "2147483648", edtInteger},
      // A total past its type's range keeps its value, as a sum of the
      // operator does.
      {"Sum(Q)", "[2147483647, 1]", "2147483648", edtInteger},
      {"Sum(Q)", "[-2147483647, -2]", "-2147483649", edtInteger},
      {"Sum(Q)", "[9223372036854775807, 1]", "9.22337203685478E18", edtInt64},
  };
  for (const TAgg& C : Cases) {
    SCOPED_TRACE(std::string(C.Text) + " over " + C.Values);
    // Source evaluates the literal once, and its result is the list that the variable Q will hold.
    Ref<IKexParser> Source = Engine->CreateParser();
    Source->SetExpression(C.Values);
    Source->Evaluate();
    Ref<IKexData> List = Source->GetResult();
    // An empty literal has the null list type, so a float list is used instead to give Q a numeric
    // list type.
    uint8_t ListType = List->GetDataType() == edtNullList ? edtFloatList : List->GetDataType();

    Ref<IKexParser> P = Engine->CreateParser();
    // The last callback types each variable node while parsing, so the result type can be checked
    // before any evaluation.
    P->SetExpression(C.Text, {}, {}, nullptr, nullptr, [&](void*, IKexVarNode* N) { N->SetDataType(ListType); });
    EXPECT_EQ(int(P->GetResultDataType()), int(C.Type));
    // At evaluation, the variable's own data takes a copy of the source list.
    P->SetOnQueryVarValue([&](void*, IKexVarNode* N) { N->GetData()->Assign(List.get()); }, nullptr);
    P->Evaluate();
    EXPECT_EQ(KexShow(P->GetResult().get()), C.Expected);
  }
}

TEST_F(KexFunctions, ArgumentChecksAtParseTime) {
  const char* Bad[] = {
      "Pos('a')", "Copy('a', 1)", "IIF(True, 1)", "IIF('x', 1, 2)", "IIF(True, 1, 'a')", "Max(1, 2, 3)",
      "Sum(1)", "Count('a')", "Now(1)", "Length([1])", "List(1, 'a')", "EncodeDate(1, 2)",
  };
  for (const char* T : Bad) {
    SCOPED_TRACE(T);
    Ref<IKexParser> P = Engine->CreateParser();
    // Each bad call starts the text, so its error is reported at 1-based position 1.
    EXPECT_EQ(KexErrorOffset(P.get(), T), 1);
  }
}

TEST_F(KexFunctions, InvalidArgumentsGiveAnInvalidResult) {
  Ref<IKexParser> P = Engine->CreateParser();
  P->SetExpression("Length(x) + 1");
  P->SetOnQueryVarValue([](void*, IKexVarNode* N) { N->GetData()->SetIsInvalid(true); }, nullptr);
  P->Evaluate();
  // An invalid variable makes Length invalid and then the sum invalid, without raising an error.
  EXPECT_EQ(KexShow(P->GetResult().get()), "invalid");
}

// --- plug-ins ---------------------------------------------------------------

class TTestFunction : public TInterfacedObject, public virtual IKexFunction {
public:
  TTestFunction(std::string Name, int Params, uint8_t Result, bool Abstract = false)
      : FName(std::move(Name)), FParams(Params), FResult(Result), FAbstract(Abstract) {}
  int Executed = 0;
  std::string Name() override { return FName; }
  std::string Catalog() override { return "测试"; }
  std::string Description() override { return std::string(); }
  TKexFuncType FuncType() override { return ftFunction; }
  uint8_t Priority() override { return fpFunction; }
  uint8_t ResultDataType() override { return FResult; }
  bool IsAbstract() override { return FAbstract; }
  Ref<IKexDataTypeCenter> GetDataTypeCenter() override { return FCenter; }
  void SetDataTypeCenter(const Ref<IKexDataTypeCenter>& Value) override { FCenter = Value; }
  std::string ParamProposal() override { return std::string(); }
  // The argument count must equal the one given at construction. Then any argument whose base type
  // is string makes the match dmtAssign instead of dmtExact.
  TKexDataMatchType MatchParam(int32_t ParamCount, const TKexNodeList& Params) override {
    if (ParamCount != FParams) return dmtNone;
    for (const Ref<IKexNode>& P : Params)
      if (KexBaseType(P->GetDataType()) == edtString) return dmtAssign;
    return dmtExact;
  }
  // Execute returns 100 per argument plus each argument evaluated as an integer. For Pick(1, 2)
  // that is 200 + 1 + 2 = 203.
  void Execute(int32_t ParamCount, const TKexNodeList& Params, IKexData* Result) override {
    ++Executed;
    int64_t Sum = 100 * ParamCount;
    for (const Ref<IKexNode>& P : Params) {
      P->Evaluate();
      Sum += P->GetAsInteger();
    }
    Result->SetAsInteger(int32_t(Sum));
  }

private:
  std::string FName;
  int FParams;
  uint8_t FResult;
  bool FAbstract;
  Ref<IKexDataTypeCenter> FCenter;
};

TEST_F(KexFunctions, PluginOverloadsChosenByTheirParameters) {
  auto One = MakeRef<TTestFunction>("Pick", 1, edtInteger);
  auto Two = MakeRef<TTestFunction>("pick", 2, edtInteger);
  Engine->GetFunctionCenter()->Register(Ref<IKexCustomFunction>(One.get()));
  Engine->GetFunctionCenter()->Register(Ref<IKexCustomFunction>(Two.get()));
  // Registering hands the function the engine's data type center.
  EXPECT_TRUE(One->GetDataTypeCenter());
  // Names match case-blindly, and the overload is picked by count: the one-argument one gives 100
  // + 1.
  EXPECT_EQ(KexEval(Engine.get(), "PICK(1)").Text, "101");
  EXPECT_EQ(KexEval(Engine.get(), "Pick(1, 2)").Text, "203");
  // Each overload ran exactly once, so neither call reached the other overload.
  EXPECT_EQ(One->Executed, 1);
  EXPECT_EQ(Two->Executed, 1);
  // Neither overload takes three arguments, so the call is refused.
  EXPECT_THROW(KexEval(Engine.get(), "Pick(1, 2, 3)"), EKexError);
  // Another engine does not see them.
  Ref<IKexEngine> Other = KexCreateEngine();
  EXPECT_THROW(KexEval(Other.get(), "Pick(1)"), EKexError);
}

// A plug-in may keep the arguments it was handed: they hold their tree, and
// the tree is freed whole once the plug-in lets them go.
class TKeepingFunction final : public TTestFunction {
public:
  using TTestFunction::TTestFunction;
  TKexNodeList Kept;
  TKexDataMatchType MatchParam(int32_t ParamCount, const TKexNodeList& Params) override {
    // Copying the list keeps references to the argument nodes past the end of the parse.
    Kept = Params;
    return TTestFunction::MatchParam(ParamCount, Params);
  }
};

TEST_F(KexFunctions, ArgumentsAPlugInKeepsHoldTheirTree) {
  auto Keep = MakeRef<TKeepingFunction>("Keep", 2, edtInteger);
  Engine->GetFunctionCenter()->Register(Ref<IKexCustomFunction>(Keep.get()));
  auto Run = [&] {
    {
      Ref<IKexParser> P = Engine->CreateParser();
      // Keep yields 200 + 3 + 12 = 215, and Length('abc') adds 3, giving 218.
      P->SetExpression("Keep(1 + 2, 3 * 4) + Length('abc')");
      P->Evaluate();
      EXPECT_EQ(KexShow(P->GetResult().get()), "218");
    }
    // Parser and root are gone: the arguments still evaluate and still
    // reach their call and the call's parent.
    ASSERT_EQ(Keep->Kept.size(), 2u);
    Keep->Kept[1]->Evaluate();
    EXPECT_EQ(Keep->Kept[1]->GetAsInteger(), 12);
    IKexNode* Call = Keep->Kept[0]->GetParent();
    ASSERT_TRUE(Call);
    EXPECT_EQ(Call->GetToken(), "Keep");
    // The call node still reports the 215 of its last evaluation.
    EXPECT_EQ(Call->GetAsInteger(), 215);
    ASSERT_TRUE(Call->GetParent());
    EXPECT_EQ(Call->GetParent()->GetToken(), "+");
    // Releasing the kept nodes is what lets the tree go.
    Keep->Kept.clear();
  };
  Run();
  // The first run absorbs any one-time allocation. After the second run, the heap in use must be
  // back to this level, so nothing stays behind.
  const size_t Before = KexHeapBytesInUse();
  Run();
  EXPECT_EQ(KexHeapBytesInUse(), Before);
}

TEST_F(KexFunctions, AbstractFunctionsTypeCheckWithoutRunning) {
  auto F = MakeRef<TTestFunction>("TableExists", 1, edtBoolean, true);
  Engine->GetFunctionCenter()->Register(Ref<IKexCustomFunction>(F.get()));
  Ref<IKexParser> P = Engine->CreateParser();
  P->SetExpression("Not TableExists('#t')");
  // The result type comes from ResultDataType alone, without running the function.
  EXPECT_EQ(P->GetResultDataType(), edtBoolean);
  Ref<IKexFunctionNode> Call;
  // The root is the Not operator, and its parameter is the call node.
  ASSERT_TRUE(Supports<IKexFunctionNode>(Ref<IKexNode>(dynamic_cast<IKexUnaryOperatorNode*>(P->GetRoot().get())->GetParam()), Call));
  Call->Evaluate();
  EXPECT_EQ(F->Executed, 0);
  // An abstract function is never executed, and its node evaluates to null.
  EXPECT_TRUE(Call->GetIsNull());
}

TEST_F(KexFunctions, UnknownFunctionsGoToTheLookupCallback) {
  auto Placeholder = MakeRef<TTestFunction>("UserFn", 2, edtString, true);
  std::vector<std::string> Asked;
  Ref<IKexParser> P = Engine->CreateParser();
  P->SetExpression("@a + UserFn(1, 'x') + Length('y')",
                   [&](void* Data, const std::string& Name, int32_t Count) -> Ref<IKexFunction> {
                     EXPECT_EQ(Data, reinterpret_cast<void*>(3));
                     Asked.push_back(Name + "/" + std::to_string(Count));
                     return Ref<IKexFunction>(Placeholder.get());
                   },
                   {}, reinterpret_cast<void*>(3));
  // Only UserFn with two arguments is asked for. The built-in Length is never passed to the
  // callback.
  EXPECT_EQ(Asked, std::vector<std::string>{"UserFn/2"});
  // The function returned by the callback is given the data type center, as a registered one is.
  EXPECT_TRUE(Placeholder->GetDataTypeCenter());
}

class TTableData : public TInterfacedObject, public virtual IKexData {
public:
  void Assign(IKexData*) override {}
  void ClearData() override {}
  bool IsEqual(IKexData*, bool) override { return false; }
  uint8_t GetDataType() override { return edtTableValue; }
  std::string GetAsString() override { return "table"; }
  void SetAsString(const std::string&) override {}
  double GetAsFloat() override { return 0; }
  void SetAsFloat(double) override {}
  int32_t GetAsInteger() override { return 0; }
  void SetAsInteger(int32_t) override {}
  int64_t GetAsInt64() override { return 0; }
  void SetAsInt64(int64_t) override {}
  bool GetAsBoolean() override { return false; }
  void SetAsBoolean(bool) override {}
  void* GetAsPointer() override { return nullptr; }
  void SetAsPointer(void*) override {}
  Ref<IInterface> GetAsInterface() override { return nullptr; }
  void SetAsInterface(const Ref<IInterface>&) override {}
  Variant GetAsVariant() override { return Variant(); }
  void SetAsVariant(const Variant&) override {}
  bool GetIsNull() override { return false; }
  void SetIsNull(bool) override {}
  bool GetIsInvalid() override { return false; }
  void SetIsInvalid(bool) override {}
  bool GetIsAssigned() override { return true; }
  void SetIsAssigned(bool) override {}
  bool GetAnsiNulls() override { return false; }
  void SetAnsiNulls(bool) override {}
  bool GetIsInterface() override { return false; }
  bool GetIsList() override { return false; }
  void LoadFromStream(TStream*) override {}
  void SaveToStream(TStream*) override {}
};

class TTableFactory : public TInterfacedObject, public virtual IKexDataFactory {
public:
  uint8_t SupportDataType() override { return edtTableValue; }
  Ref<IKexData> CreateData() override { return Ref<IKexData>(New<TTableData>()); }
  // Only the table type itself matches, and exactly.
  TKexDataMatchType MatchDataType(uint8_t T) override { return T == edtTableValue ? dmtExact : dmtNone; }
};

TEST_F(KexFunctions, PluginDataTypes) {
  Ref<IKexDataTypeCenter> Center = Engine->GetDataTypeCenter();
  // Before the factory is registered, the type code cannot be created.
  EXPECT_THROW(Center->CreateData(edtTableValue), EKexError);
  Center->Register(Ref<IKexDataFactory>(New<TTableFactory>()));
  Ref<IKexData> D = Center->CreateData(edtTableValue);
  EXPECT_EQ(D->GetAsString(), "table");
  EXPECT_EQ(Center->MatchDataType(edtTableValue, edtTableValue), dmtExact);
  EXPECT_EQ(Center->MatchDataType(edtInteger, edtTableValue), dmtNone);
  // An integer can be assigned to a float, a provider matches its base type exactly, and a string
  // does not match a boolean.
  EXPECT_EQ(Center->MatchDataType(edtInteger, edtFloat), dmtAssign);
  EXPECT_EQ(Center->MatchDataType(edtIntegerProvider, edtInteger), dmtExact);
  EXPECT_EQ(Center->MatchDataType(edtString, edtBoolean), dmtNone);

  // A variable of a plug-in type holds the factory's value.
  Ref<IKexParser> P = Engine->CreateParser();
  // The variable is typed as the plug-in type at parse time, so its data comes from the registered
  // factory.
  P->SetExpression("Cur", {}, {}, nullptr, nullptr, [](void*, IKexVarNode* N) { N->SetDataType(edtTableValue); });
  P->Evaluate();
  EXPECT_EQ(P->GetResult()->GetAsString(), "table");
}

}  // namespace

namespace {

// With ANSI nulls the null check and the function itself share one
// evaluation of each argument.
TEST(KexFunctionCalls, EachArgumentIsEvaluatedOnce) {
  for (bool Ansi : {false, true}) {
    Ref<IKexEngine> Engine = KexCreateEngine();
    Engine->SetAnsiNulls(Ansi);
    Ref<IKexParser> P = Engine->CreateParser();
    // With x as "abc", Length gives 3 and Pos('a', x) gives 1, for 4 in all.
    P->SetExpression("Length(x) + Pos('a', y)");
    int Calls = 0;
    P->SetOnQueryVarValue(
        [&](void*, IKexVarNode* N) {
          ++Calls;
          N->GetData()->SetAsString("abc");
        },
        nullptr);
    P->Evaluate();
    EXPECT_EQ(KexShow(P->GetResult().get()), "4");
    // Two variable reads, one per argument, in both modes: the ANSI null check does not read an
    // argument a second time.
    EXPECT_EQ(Calls, 2);
  }
}

}  // namespace

namespace {

// Pos by its plain definition: the first byte offset where Sub matches,
// counted in characters.
int64_t PlainPos(const std::string& Sub, const std::string& Text) {
  // An empty substring is never found, as Pos('', 'abc') is 0 above.
  if (Sub.empty()) return 0;
  for (size_t At = 0; At + Sub.size() <= Text.size(); ++At) {
    if (Text.compare(At, Sub.size(), Sub) != 0) continue;
    int64_t N = 1;
    // Only bytes that are not UTF-8 continuation bytes (not 10xxxxxx) count. So "b" after a
    // three-byte character is at 2.
    for (size_t I = 0; I < At; ++I) N += (static_cast<unsigned char>(Text[I]) & 0xC0) != 0x80;
    return N;
  }
  return 0;
}

// A text written in a Pos call is looked for in the value of each
// evaluation: one parsed call, evaluated again and again as a filter is,
// over texts that match where they start, where they end, after false
// starts on the first byte and partly at their end.
TEST(KexFunctionCalls, PosOverWrittenTextFindsEachEvaluationsValue) {
  struct TPosCase {
    const char* Sub;
    const char* Text;
    int64_t Pos;
  };
  const TPosCase Cases[] = {
      {"混凝土", "C30混凝土12", 4},  {"混凝土", "混凝土", 1},        {"混凝土", "模板", 0},
      {"混凝土", "土方开挖混凝", 0}, {"混凝土", "混凝混凝土垫层", 3}, {"混凝土", "", 0},
      {"混凝土", "混凝", 0},         {"ab", "xab", 2},                {"ab", "a", 0},
      {"a", "bbba", 4},              {"aab", "aaab", 2},              {"b", "混b", 2},
      {"", "abc", 0},                {"a'b", "xa'b", 2},
      // the first and last bytes in place before the match, the middle not
      {"aab", "acbaab", 4},          {"混凝土", "混xxx土混凝土", 6},   {"aab", "acbacb", 0},
  };
  Ref<IKexEngine> Engine = KexCreateEngine();
  // The map keeps a single parser per written text, so one parsed call is evaluated again for each
  // text. The reference stays valid as the map grows.
  std::map<std::string, Ref<IKexParser>> Parsers;  // one per written text, reused across the cases
  std::string Value;
  for (const TPosCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Sub) + " in " + C.Text);
    // The expected position is first checked against the plain search, so a wrong table entry
    // fails here.
    ASSERT_EQ(PlainPos(C.Sub, C.Text), C.Pos);
    Ref<IKexParser>& P = Parsers[C.Sub];
    if (!P) {
      P = Engine->CreateParser();
      std::string Sub = C.Sub;
      // Each quote is doubled for the literal, and the next search starts past both quotes: a'b
      // becomes a''b.
      for (size_t I = Sub.find('\''); I != std::string::npos; I = Sub.find('\'', I + 2)) Sub.insert(I, "'");
      P->SetExpression("Pos('" + Sub + "', x)", {}, {}, nullptr, nullptr,
                       [](void*, IKexVarNode* N) { N->SetDataType(edtString); });
      // The callback copies the string that Value holds at each evaluation, so changing Value
      // below changes what the same call searches.
      P->SetOnQueryVarValue([](void* Data, IKexVarNode* N) { N->GetData()->SetAsString(*static_cast<std::string*>(Data)); },
                            &Value);
    }
    Value = C.Text;
    P->Evaluate();
    EXPECT_EQ(KexShow(P->GetResult().get()), std::to_string(C.Pos));
  }
}

// The search for a written text over random texts from a few bytes (so that
// first and last bytes meet often, with and without the middle), of every
// length up to past the sixteen bytes read at once, each placed both at the
// start of a page and ending at a page's last byte, where the bytes after
// it are not the text's; whether it is there as well as where. Seeded and
// bounded.
TEST(KexFunctionCalls, TextSearchFindsWhatAPlainSearchFinds) {
  uint64_t Seed = 0x2545F4914F6CDD1Dull;
  auto Next = [&](uint64_t Below) {
    // A fixed-seed generator, so every run sees the same 3000 cases. The top bits are reduced
    // below the bound.
    Seed = Seed * 6364136223846793005ull + 1442695040888963407ull;
    return (Seed >> 33) % Below;
  };
  const std::string Pieces[] = {"a", "b", "混", "土", "\xE6", "\xB7"};
  auto Random = [&](size_t Max) {
    std::string T;
    const size_t Want = Next(Max + 1);
    while (T.size() < Want) T += Pieces[Next(6)];
    return T.substr(0, Want);
  };
  // Two pages, so that a text may end at the first one's last byte.
  alignas(4096) static char Pages[2 * 4096];
  for (int Round = 0; Round < 3000; ++Round) {
    std::string Sub = Random(18);
    // One round in three places Sub between random fillers, so a match is certain. The others are
    // random texts up to 40 bytes.
    const std::string Text = Next(3) ? Random(40) : Random(8) + Sub + Random(8);
    // The search needs at least one byte, and Sub[0] fills the pages below.
    if (Sub.empty()) Sub = "a";
    SCOPED_TRACE("[" + Sub + "] in [" + Text + "]");
    const TKexTextSearch Search(Sub);
    const int64_t Want = PlainPos(Sub, Text);
    EXPECT_EQ(Search.PosIn(Text), Want);
    // Filling both pages with Sub's first byte makes the bytes around the text look like the start
    // of a match.
    std::memset(Pages, Sub[0], sizeof Pages);
    // The text is placed once at the start of the second page and once ending at the first page's
    // last byte. Both searches must stay inside the view.
    for (char* At : {Pages + 4096, Pages + 4096 - Text.size()}) {
      std::memcpy(At, Text.data(), Text.size());
      EXPECT_EQ(Search.PosIn(std::string_view(At, Text.size())), Want);
      // In must agree with PosIn on whether there is a match at all.
      EXPECT_EQ(Search.In(std::string_view(At, Text.size())), Want > 0);
    }
  }
}

// What the searched value may be besides text: a number read as its text,
// null (0 as empty text, or null with ANSI nulls), invalid; and an error
// raised while reading it names the call.
TEST(KexFunctionCalls, PosOverWrittenTextReadsEveryKindOfValue) {
  struct TKindCase {
    const char* Name;
    std::function<void(IKexData*)> Set;
    const char* Plain;
    const char* Ansi;
  };
  TKindCase Cases[] = {
      {"number", [](IKexData* D) { D->SetAsInteger(215); }, "2", "2"},
      {"null", [](IKexData* D) { D->SetIsNull(true); }, "0", "null"},
      {"invalid", [](IKexData* D) { D->SetIsInvalid(true); }, "invalid", "invalid"},
  };
  for (bool Ansi : {false, true}) {
    Ref<IKexEngine> Engine = KexCreateEngine();
    Engine->SetAnsiNulls(Ansi);
    Ref<IKexParser> P = Engine->CreateParser();
    P->SetExpression("Pos('1', x)");
    for (TKindCase& C : Cases) {
      SCOPED_TRACE(std::string(C.Name) + (Ansi ? ", ANSI nulls" : ""));
      // The case is passed as the user pointer, so the one callback applies each case's setter.
      P->SetOnQueryVarValue([](void* Data, IKexVarNode* N) { static_cast<TKindCase*>(Data)->Set(N->GetData().get()); },
                            &C);
      P->Evaluate();
      EXPECT_EQ(KexShow(P->GetResult().get()), Ansi ? C.Ansi : C.Plain);
    }
    P->SetOnQueryVarValue([](void*, IKexVarNode*) { RaiseKexError("读不出", 0); }, nullptr);
    // The error raised while reading x is reported at the Pos call, which starts at position 5.
    EXPECT_EQ(KexErrorOffset(P.get(), "1 + Pos('1', x)"), 5);
  }
}

}  // namespace

namespace {

// Floats are equal within 1e-12 of their magnitude (at least 1): the
// comparison of every operator and function, on each side of that bound, at
// magnitudes from zero to where a difference overflows, and for the values
// that are no number.
TEST(KexFloatCompare, EqualWithinTheirMagnitudeAndOrderedOtherwise) {
  const double Inf = std::numeric_limits<double>::infinity(), NaN = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double A, B;
    int Order;
  } Cases[] = {
      {0.1 + 0.2, 0.3, 0},    {1.0, 1.0 + 5e-13, 0},   {1.0, 1.0 + 2e-12, -1},  {0.0, 5e-13, 0},
      {0.0, -2e-12, 1},       {1e15, 1e15 + 0.5, 0},   {1e15, 1e15 + 2000, -1}, {-1e15 - 2000, -1e15, -1},
      {-3.0, 2.0, -1},        {2.0, -3.0, 1},          {1e300, -1e300, 1},      {-1e300, 1e300, -1},
      {Inf, 1.0, 0},          {Inf, Inf, 1},           {NaN, 1.0, 1},           {1.0, NaN, 1},
  };
  // The bound as it reads: equal when |A - B| <= 1e-12 * max(1, |A|, |B|).
  auto Plain = [](double A, double B) {
    const bool Near = std::fabs(A - B) <= 1e-12 * std::max(1.0, std::max(std::fabs(A), std::fabs(B)));
    return Near ? 0 : A < B ? -1 : 1;
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::to_string(C.A) + " against " + std::to_string(C.B));
    EXPECT_EQ(Plain(C.A, C.B), C.Order);
    // The engine's comparison must agree with the plain formula and with the expected order.
    EXPECT_EQ(KexCompareFloat(C.A, C.B), C.Order);
  }
  // Steps across the bound at each magnitude.
  for (double M : {0.0, 0.5, 1.0, 3.0, 1e6, 1e12, 1e200}) {
    for (double Step : {0.25, 0.5, 0.999, 1.0, 1.001, 2.0, 4.0}) {
      // D is Step times the bound at magnitude M. Steps below 1 fall inside the bound and steps
      // above 1 outside it. Each result is checked against Plain, not a fixed answer, so rounding
      // near Step 1 is allowed either way.
      const double D = Step * 1e-12 * std::max(1.0, M);
      for (double S : {1.0, -1.0}) {
        SCOPED_TRACE(std::to_string(M) + " step " + std::to_string(Step));
        // Both signs and both orders of the pair are checked.
        EXPECT_EQ(KexCompareFloat(S * M, S * M + D), Plain(S * M, S * M + D));
        EXPECT_EQ(KexCompareFloat(S * M + D, S * M), Plain(S * M + D, S * M));
      }
    }
  }
}

}  // namespace
