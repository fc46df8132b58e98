// The plug-in bases: values through variants over every type code the base
// converts, the null/invalid/assigned flags, equality with and without ANSI
// nulls, and the argument loop of custom functions.
#include <gtest/gtest.h>

#include "KexCustomData.h"
#include "KexCustomFunction.h"
#include "TestSupport.h"

namespace {

// One value of whatever type code it is told to be.
class TTestData : public TKexCustomData {
public:
  // Keeps every number as a double in FNumber and text in FText. Each setter clears the null flag,
  // and IsSameValue compares the other value's float to FNumber.
  explicit TTestData(uint8_t Type) : FType(Type) {}
  uint8_t GetDataType() override { return FType; }
  int32_t GetAsInteger() override { return int32_t(FNumber); }
  void SetAsInteger(int32_t V) override { Store(V); }
  double GetAsFloat() override { return FNumber; }
  void SetAsFloat(double V) override { Store(V); }
  std::string GetAsString() override { return FText; }
  void SetAsString(const std::string& V) override {
    FText = V;
    SetIsNull(false);
  }
  bool GetAsBoolean() override { return FNumber != 0; }
  void SetAsBoolean(bool V) override { Store(V ? 1 : 0); }
  void SaveToStream(TStream* S) override { S->WriteString(FText); }
  void LoadFromStream(TStream* S) override {
    FText = S->ReadToEnd();
    SetIsNull(false);
  }
  bool IsSameValue(IKexData* Other) override { return Other->GetAsFloat() == FNumber; }

  // Public so that tests can place a value directly. Doing so leaves the null flag untouched until
  // SetIsNull is called.
  double FNumber = 0;
  std::string FText;

private:
  void Store(double V) {
    FNumber = V;
    SetIsNull(false);
  }
  uint8_t FType;
};

// Overrides only the type code, so every accessor call reaches the base implementation, which the
// test expects to raise an error naming the method.
class TBareData : public TKexCustomData {
public:
  uint8_t GetDataType() override { return edtBoolean; }
};

Ref<TTestData> Make(uint8_t Type) { return Ref<TTestData>(New<TTestData>(Type)); }

// Yields the text of the EKexError that Fn raises, so tests can compare messages.
std::string KexMessage(const std::function<void()>& Fn) { return ErrorMessage<EKexError>(Fn); }

}  // namespace

TEST(KexCustomData, NewValueIsNullNotInvalidAssignedWithoutAnsiNulls) {
  auto D = Make(edtInteger);
  EXPECT_TRUE(D->GetIsNull());
  EXPECT_FALSE(D->GetIsInvalid());
  EXPECT_TRUE(D->GetIsAssigned());
  EXPECT_FALSE(D->GetAnsiNulls());
}

// Order matters here: SetIsAssigned(false) followed by SetIsInvalid(true) ends assigned, and a
// later SetIsNull(false) clears invalid.
TEST(KexCustomData, FlagsFollowTheirSetters) {
  auto D = Make(edtInteger);
  D->SetIsAssigned(false);
  D->SetIsInvalid(true);
  EXPECT_TRUE(D->GetIsAssigned()) << "marking invalid assigns";
  D->SetIsNull(false);
  EXPECT_FALSE(D->GetIsInvalid()) << "setting null clears invalid";
  EXPECT_FALSE(D->GetIsNull());
}

TEST(KexCustomData, UnimplementedAccessorsNameThemselves) {
  Ref<TBareData> D(New<TBareData>());
  EXPECT_EQ(KexMessage([&] { D->GetAsBoolean(); }), "方法[GetAsBoolean]未实现");
  EXPECT_EQ(KexMessage([&] { D->SetAsInt64(1); }), "方法[SetAsInt64]未实现");
  EXPECT_EQ(KexMessage([&] { D->GetAsInterface(); }), "方法[GetAsInterface]未实现");
  EXPECT_EQ(KexMessage([&] { D->SetAsPointer(nullptr); }), "方法[SetAsPointer]未实现");
}

// For each type code, a fresh value gives Null, an invalid one raises, and after the fields are
// filled and null is cleared, the typed variant appears. Clearing null also clears invalid, as
// shown above.
TEST(KexCustomData, GetAsVariantOverTypesAndStates) {
  struct TCase {
    uint8_t Type;
    Variant Expected;  // for a set value; unassigned: the type raises
  };
  const TCase Cases[] = {
      {edtInteger, Variant(int32_t(7))},
      {edtFloat, Variant(7.0)},
      {edtString, Variant("七")},
      {edtBoolean, Variant(true)},
      {edtDatetime, Variant::FromDate(7.0)},
      {edtBlob, Variant::FromBytes("七")},
      {edtInt64, Variant()},
      {edtInterface, Variant()},
      {edtTableValue, Variant()},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(int(C.Type));
    auto D = Make(C.Type);
    EXPECT_TRUE(D->GetAsVariant().IsNull()) << "a null value is Null whatever its type";
    D->SetIsInvalid(true);
    EXPECT_EQ(KexMessage([&] { D->GetAsVariant(); }), "节点值非法");
    D->FNumber = 7;
    D->FText = "七";
    D->SetIsNull(false);
    // An empty Expected marks the type codes that have no variant conversion; for these
    // GetAsVariant raises instead.
    if (C.Expected.IsEmpty())
      EXPECT_EQ(KexMessage([&] { D->GetAsVariant(); }), "非法数据类型");
    else
      EXPECT_EQ(D->GetAsVariant(), C.Expected);
  }
}

// Type edtNull gives Null even when the null flag is clear. A blob whose FText is empty gives an
// unassigned variant.
TEST(KexCustomData, NullTypeGivesNullAndEmptyBlobGivesUnassigned) {
  auto Null = Make(edtNull);
  Null->SetIsNull(false);
  EXPECT_TRUE(Null->GetAsVariant().IsNull());
  auto Blob = Make(edtBlob);
  Blob->SetIsNull(false);
  EXPECT_TRUE(Blob->GetAsVariant().IsEmpty());
}

TEST(KexCustomData, SetAsVariantOverTypes) {
  auto I = Make(edtInteger);
  I->SetAsVariant(Variant(int32_t(5)));
  EXPECT_EQ(I->GetAsInteger(), 5);
  auto F = Make(edtDatetime);
  F->SetAsVariant(Variant::FromDate(2.5));
  EXPECT_EQ(F->GetAsFloat(), 2.5);
  auto S = Make(edtString);
  S->SetAsVariant(Variant("文本"));
  EXPECT_EQ(S->GetAsString(), "文本");
  auto B = Make(edtBoolean);
  B->SetAsVariant(Variant(true));
  EXPECT_TRUE(B->GetAsBoolean());
  auto Blob = Make(edtBlob);
  Blob->SetAsVariant(Variant::FromBytes(std::string("a\0b", 3)));
  EXPECT_EQ(Blob->FText, std::string("a\0b", 3));
  // These types refuse a typed variant but still accept Null, which sets the null flag.
  for (uint8_t T : {edtInt64, edtInterface, edtTableValue}) {
    auto X = Make(T);
    EXPECT_EQ(KexMessage([&] { X->SetAsVariant(Variant(int32_t(1))); }), "非法数据类型") << int(T);
    X->SetAsVariant(Variant::Null());
    EXPECT_TRUE(X->GetIsNull()) << "Null is taken by every type";
  }
}

// Without ANSI nulls, two nulls are equal and a null never equals a set value. With ANSI nulls,
// any null makes the comparison false.
TEST(KexCustomData, IsEqualTruthTable) {
  struct TRow {
    bool LeftNull, RightNull, SameValue, AnsiNulls, Expected;
  };
  const TRow Rows[] = {
      {true, true, false, false, true},    {true, false, true, false, false}, {false, true, true, false, false},
      {false, false, true, false, true},   {false, false, false, false, false}, {true, true, true, true, false},
      {true, false, true, true, false},    {false, true, true, true, false},  {false, false, true, true, true},
      {false, false, false, true, false},
  };
  for (const TRow& R : Rows) {
    auto L = Make(edtFloat), Rt = Make(edtFloat);
    if (!R.LeftNull) L->SetAsFloat(1);
    if (!R.RightNull) Rt->SetAsFloat(R.SameValue ? 1 : 2);
    // Gives the null right side the same stored number, so the false result for these rows comes
    // from the null check rather than from a value mismatch.
    if (R.RightNull && R.SameValue) Rt->FNumber = 1;
    EXPECT_EQ(L->IsEqual(Rt.get(), R.AnsiNulls), R.Expected)
        << R.LeftNull << R.RightNull << R.SameValue << R.AnsiNulls;
  }
}

// Assign copies the invalid and assigned flags as well as the value. A nil source fails an
// assertion rather than raising EKexError.
TEST(KexCustomData, AssignCopiesFlagsAndRefusesNil) {
  auto Source = Make(edtInteger), Dest = Make(edtInteger);
  Source->SetIsInvalid(true);
  Source->SetIsAssigned(false);
  Dest->Assign(Source.get());
  EXPECT_TRUE(Dest->GetIsInvalid());
  EXPECT_FALSE(Dest->GetIsAssigned());
  EXPECT_THROW(Dest->Assign(nullptr), EAssertionFailed);
}

// Bytes replace the whole content and rewind to 0. Other values are written at the current
// position: at position 3, 42 follows "new" to give "new42". Null empties the stream.
TEST(VariantToStream, BytesReplaceTheStreamOtherArraysAreRefusedTextIsAppended) {
  TMemoryStream S;
  S.WriteString("old content");
  VariantToStream(Variant::FromBytes("new"), &S);
  EXPECT_EQ(S.DataString(), "new");
  EXPECT_EQ(S.GetPosition(), 0);
  EXPECT_EQ(KexMessage([&] { VariantToStream(Variant(std::vector<Variant>{Variant(int32_t(1))}), &S); }),
            "非法数据类型");
  EXPECT_EQ(S.DataString(), "new") << "a refused array leaves the stream alone";
  S.SetPosition(3);
  VariantToStream(Variant(int32_t(42)), &S);
  EXPECT_EQ(S.DataString(), "new42");
  VariantToStream(Variant::Null(), &S);
  EXPECT_EQ(S.GetSize(), 0);
}

TEST(LeadingBlankCount, CountsControlCharactersAndBlanks) {
  EXPECT_EQ(LeadingBlankCount(""), 0);
  // The four leading characters space, tab, CR and LF are counted and the x stops the count. A
  // multibyte character such as 中 counts as no blank.
  EXPECT_EQ(LeadingBlankCount(" \t\r\nx "), 4);
  EXPECT_EQ(LeadingBlankCount("中"), 0);
}

// ---------------------------------------------------------------------------
// Custom functions

namespace {

// A constant argument node with fixed null and invalid flags that counts its Evaluate calls, so
// tests can see which arguments Execute evaluated.
class TCountingNode : public TInterfacedObject, public virtual IKexNode {
public:
  TCountingNode(bool Invalid, bool Null) : FInvalid(Invalid), FNull(Null) {}
  TKexNodeType GetNodeType() override { return ntConst; }
  uint8_t GetDataType() override { return edtInteger; }
  std::string GetToken() override { return "1"; }
  IKexNode* GetParent() override { return nullptr; }
  int32_t GetTag() override { return 0; }
  void SetTag(int32_t) override {}
  std::string GetExpression(const TKexTokenEvent&, void*) override { return "1"; }
  std::string GetAsString() override { return "1"; }
  int32_t GetAsInteger() override { return 1; }
  bool GetIsNull() override { return FNull; }
  bool GetIsInvalid() override { return FInvalid; }
  Ref<IKexData> GetData() override { return nullptr; }
  void Evaluate() override { ++Evaluations; }
  int Evaluations = 0;

private:
  bool FInvalid, FNull;
};

// Only GetAnsiNulls matters to these tests; it decides whether a null argument short-circuits the
// call.
class TAnsiCenter : public TInterfacedObject, public virtual IKexDataTypeCenter {
public:
  explicit TAnsiCenter(bool Ansi) : FAnsi(Ansi) {}
  void Register(const Ref<IKexDataFactory>&) override {}
  TKexDataMatchType MatchDataType(uint8_t, uint8_t) override { return dmtExact; }
  bool GetAnsiNulls() override { return FAnsi; }
  Ref<IKexData> CreateData(uint8_t) override { return nullptr; }

private:
  bool FAnsi;
};

// Counts DoExecute calls so that tests can tell whether Execute reached the function body.
class TCountingFunction : public TKexCustomFunction {
public:
  std::string Name() override { return "Counting"; }
  uint8_t ResultDataType() override { return edtInteger; }
  TKexDataMatchType MatchParam(int32_t, const TKexNodeList&) override { return dmtExact; }
  void DoExecute(int32_t, const TKexNodeList&, IKexData* Result) override {
    ++Executions;
    Result->SetAsInteger(1);
  }
  int Executions = 0;
};

// Runs the function with two arguments as soon as it is constructed, leaving the counters and
// Result ready for the test to check.
struct TRun {
  Ref<TCountingNode> A, B;
  Ref<TTestData> Result = Make(edtInteger);
  Ref<TCountingFunction> F{New<TCountingFunction>()};
  TRun(bool AInvalid, bool ANull, bool BInvalid, bool BNull, bool Ansi)
      : A(New<TCountingNode>(AInvalid, ANull)), B(New<TCountingNode>(BInvalid, BNull)) {
    F->SetDataTypeCenter(Ref<IKexDataTypeCenter>(New<TAnsiCenter>(Ansi)));
    TKexNodeList Params{Ref<IKexNode>(A.get()), Ref<IKexNode>(B.get())};
    F->Execute(2, Params, Result.get());
  }
};

}  // namespace

// An invalid first argument marks the result invalid before the second argument is evaluated and
// before DoExecute runs.
TEST(KexCustomFunction, InvalidFirstArgumentStopsBeforeTheSecond) {
  TRun R(true, false, false, false, false);
  EXPECT_EQ(R.A->Evaluations, 1);
  EXPECT_EQ(R.B->Evaluations, 0);
  EXPECT_TRUE(R.Result->GetIsInvalid());
  EXPECT_EQ(R.F->Executions, 0);
}

// Both arguments are evaluated, then the null second argument with ANSI nulls makes the result
// null without executing the function.
TEST(KexCustomFunction, NullArgumentWithAnsiNullsGivesNullWithoutExecuting) {
  TRun R(false, false, false, true, true);
  EXPECT_EQ(R.A->Evaluations, 1);
  EXPECT_EQ(R.B->Evaluations, 1);
  EXPECT_TRUE(R.Result->GetIsNull());
  EXPECT_EQ(R.F->Executions, 0);
}

TEST(KexCustomFunction, NullArgumentWithoutAnsiNullsExecutes) {
  TRun R(false, true, false, false, false);
  EXPECT_EQ(R.F->Executions, 1);
  EXPECT_FALSE(R.Result->GetIsNull());
}

// The default answers are function type, priority 255 and the 未分类 catalogue. Asking for ANSI nulls
// or the centre before SetDataTypeCenter fails an assertion.
TEST(KexCustomFunction, BaseAnswersAndMissingCentreIsAProgrammingError) {
  Ref<TCountingFunction> F(New<TCountingFunction>());
  EXPECT_EQ(F->FuncType(), ftFunction);
  EXPECT_EQ(F->Priority(), 255);
  EXPECT_EQ(F->Catalog(), "未分类");
  EXPECT_FALSE(F->IsAbstract());
  EXPECT_THROW(F->GetAnsiNulls(), EAssertionFailed);
  EXPECT_THROW(F->GetDataTypeCenter(), EAssertionFailed);
}
