/*
 * Tests TKexData, the typed value of the expression engine. Each test builds a fresh value for one
 * type code and checks one behaviour: the null, invalid and assigned flags, equality under plain
 * and ANSI nulls, conversion by setters into the declared type, variant and list forms, and the
 * stream format under damaged input. The last tests cover provider values that read another value
 * through its interface, and the helpers that map one type code to another.
 */
#include <gtest/gtest.h>

#include "Classes.h"
#include "KexData.h"
#include "KexTestUtils.h"

namespace {

// Every test starts from a new value of one type code, created through this helper.
Ref<TKexData> Make(uint8_t Type) { return MakeRef<TKexData>(Type); }

TEST(KexData, NewValueIsNullAssignedAndValid) {
  Ref<TKexData> D = Make(edtInteger);
  // A new value is null but still counts as assigned and valid, and ANSI nulls are off until set.
  EXPECT_TRUE(D->GetIsNull());
  EXPECT_FALSE(D->GetIsInvalid());
  EXPECT_TRUE(D->GetIsAssigned());
  EXPECT_FALSE(D->GetAnsiNulls());
  EXPECT_EQ(D->GetDataType(), edtInteger);
}

TEST(KexData, IsEqualFollowsTheNullRule) {
  struct TCase {
    const char* A;  // "null" or a text the value is set from
    uint8_t AT;
    const char* B;
    uint8_t BT;
    // Plain is what IsEqual is expected to return with ANSI nulls off, and Ansi what it returns
    // with them on.
    bool Plain, Ansi;
  };
  // Two nulls are equal only with ANSI nulls off. A null against a value is unequal either way.
  // Integer 1 equals float 1 across types, and text compares case-sensitively ("a" against "A").
  const TCase Cases[] = {
      {"null", edtInteger, "null", edtString, true, false},
      {"null", edtInteger, "1", edtInteger, false, false},
      {"1", edtInteger, "null", edtInteger, false, false},
      {"1", edtInteger, "1", edtFloat, true, true},
      {"a", edtString, "a", edtString, true, true},
      {"a", edtString, "A", edtString, false, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.A) + " vs " + C.B);
    Ref<TKexData> A = Make(C.AT), B = Make(C.BT);
    // A "null" row is never set, so the value keeps the null it was created with.
    if (std::string(C.A) != "null") A->SetAsString(C.A);
    if (std::string(C.B) != "null") B->SetAsString(C.B);
    EXPECT_EQ(A->IsEqual(B.get(), false), C.Plain);
    EXPECT_EQ(A->IsEqual(B.get(), true), C.Ansi);
  }
}

TEST(KexData, SettersConvertIntoTheDeclaredType) {
  Ref<TKexData> I = Make(edtInteger);
  // The surrounding spaces are accepted and the type stays integer. Text that does not parse
  // throws instead of turning the value null or invalid.
  I->SetAsString(" 12 ");
  EXPECT_EQ(I->GetAsInteger(), 12);
  EXPECT_EQ(I->GetDataType(), edtInteger);
  EXPECT_THROW(I->SetAsString("twelve"), EKexError);
  I->SetAsFloat(3.9);
  // 3.9 stored into an integer reads back as 3, so the fraction is dropped.
  EXPECT_EQ(I->GetAsInteger(), 3);

  Ref<TKexData> D = Make(edtDatetime);
  D->SetAsString("2024-02-29 08:30:00");
  EXPECT_EQ(D->GetAsString(), "2024-02-29 08:30:00");
  // The leap day 2024-02-29 above is accepted, while 2024-02-30 is refused.
  EXPECT_THROW(D->SetAsString("2024-02-30"), EKexError);

  Ref<TKexData> B = Make(edtBoolean);
  B->SetAsString("FALSE");
  EXPECT_FALSE(B->GetIsNull());
  EXPECT_FALSE(B->GetAsBoolean());

  // Locale-free number text both ways.
  Ref<TKexData> F = Make(edtFloat);
  F->SetAsString("1234.5");
  EXPECT_EQ(F->GetAsString(), "1234.5");
  // A comma as decimal separator is refused, so number text does not depend on the locale.
  EXPECT_THROW(F->SetAsString("1234,5"), EKexError);

  Ref<TKexData> Big = Make(edtInt64);
  Big->SetAsInt64(int64_t(1) << 40);
  // 2^40 does not fit 32 bits, so reading it as an integer throws instead of wrapping.
  EXPECT_THROW(Big->GetAsInteger(), EKexError);
}

TEST(KexData, FlagsInteract) {
  Ref<TKexData> D = Make(edtInteger);
  D->SetIsInvalid(true);
  EXPECT_TRUE(D->GetIsInvalid());
  D->SetIsNull(false);
  // Clearing null also clears the invalid flag.
  EXPECT_FALSE(D->GetIsInvalid());
  D->SetIsAssigned(false);
  D->SetAsInteger(4);
  // Any setter marks the value assigned again.
  EXPECT_TRUE(D->GetIsAssigned());
}

TEST(KexData, VariantForms) {
  Ref<TKexData> D = Make(edtInteger);
  EXPECT_TRUE(D->GetAsVariant().IsNull());
  D->SetAsVariant(Variant(int32_t(5)));
  EXPECT_EQ(D->GetAsVariant(), Variant(int32_t(5)));
  D->SetAsVariant(Variant::Null());
  EXPECT_TRUE(D->GetIsNull());
  D->SetIsInvalid(true);
  // An invalid value refuses to give a variant instead of handing back null.
  EXPECT_THROW(D->GetAsVariant(), EKexError);

  Ref<TKexData> T = Make(edtDatetime);
  T->SetAsVariant(Variant::FromDate(45000.5));
  EXPECT_EQ(T->GetAsVariant(), Variant::FromDate(45000.5));

  Ref<TKexData> L = Make(edtStringList);
  // A null element is kept as a null flag on that element, so the list still counts 2.
  L->SetAsVariant(Variant(std::vector<Variant>{Variant("a"), Variant::Null()}));
  EXPECT_EQ(L->GetCount(), 2);
  EXPECT_TRUE(L->GetNullValues(1));
  EXPECT_EQ(L->GetAsVariant(), Variant(std::vector<Variant>{Variant("a"), Variant::Null()}));
}

TEST(KexData, ListTextIsItsFirstElement) {
  Ref<TKexData> L = Make(edtStringList);
  EXPECT_EQ(L->GetAsString(), "");
  L->SetAsVariant(Variant(std::vector<Variant>{Variant("混凝土"), Variant("模板")}));
  EXPECT_EQ(L->GetAsString(), "混凝土");
  L->SetAsVariant(Variant(std::vector<Variant>{}));
  EXPECT_EQ(L->GetAsString(), "");
  // An empty list gives empty text but is itself not null.
  EXPECT_FALSE(L->GetIsNull());
}

TEST(KexData, StreamRoundTripAndDamagedStreams) {
  Ref<TKexData> L = Make(edtStringList);
  L->SetAsVariant(Variant(std::vector<Variant>{Variant("混凝土"), Variant::Null(), Variant("")}));
  TMemoryStream S;
  L->SaveToStream(&S);
  // The lambda copies the whole encoding for the truncation loop below. S is rewound again before
  // the real load.
  std::string Bytes = S.GetSize() > 0 ? [&] {
    S.SetPosition(0);
    return S.ReadToEnd();
  }() : std::string();

  Ref<TKexData> Back = Make(edtStringList);
  S.SetPosition(0);
  Back->LoadFromStream(&S);
  EXPECT_TRUE(Back->IsEqual(L.get(), false));
  EXPECT_EQ(Back->GetCount(), 3);
  EXPECT_EQ(Back->GetStringValues(0), "混凝土");
  EXPECT_TRUE(Back->GetNullValues(1));

  // Every cut of the bytes raises; none reads past the end.
  for (size_t Cut = 0; Cut < Bytes.size(); ++Cut) {
    TMemoryStream Part;
    Part.WriteString(Bytes.substr(0, Cut));
    Part.SetPosition(0);
    EXPECT_THROW(Make(edtStringList)->LoadFromStream(&Part), EKexError) << Cut;
  }
  // A huge element count is refused before anything is allocated.
  TMemoryStream Huge;
  const uint8_t Head[] = {edtIntegerList, 0, 0xFF, 0xFF, 0xFF, 0x7F};
  Huge.WriteBuffer(Head, sizeof Head);
  Huge.SetPosition(0);
  // The stream holds only a header. Refusing it shows the count is checked before any element is
  // read or allocated.
  EXPECT_THROW(Make(edtIntegerList)->LoadFromStream(&Huge), EKexError);
}

TEST(KexData, ProviderReadsItsSourceWhenAsked) {
  Ref<TKexData> Field = Make(edtFloat);
  Field->SetAsFloat(2.5);
  Ref<TKexData> P = Make(edtFloatProvider);
  // The provider holds the field through its IKexData interface and reads it at each call. So the
  // later change to 4 and the null flag both show through.
  P->SetAsInterface(Ref<IInterface>(static_cast<IKexData*>(Field.get())));
  EXPECT_EQ(P->GetDataType(), edtFloatProvider);
  EXPECT_DOUBLE_EQ(P->GetAsFloat(), 2.5);
  Field->SetAsFloat(4);
  EXPECT_DOUBLE_EQ(P->GetAsFloat(), 4);
  Field->SetIsNull(true);
  EXPECT_TRUE(P->GetIsNull());
}

TEST(KexData, TypeCodeHelpers) {
  // Provider and list codes reduce to their base or element code, and a scalar code maps to its
  // list code.
  EXPECT_EQ(KexBaseType(edtBooleanProvider), edtBoolean);
  EXPECT_EQ(KexBaseType(edtInt64Provider), edtInt64);
  EXPECT_EQ(KexBaseType(edtStringProviderList), edtStringList);
  EXPECT_EQ(KexElementType(edtNullList), edtNull);
  EXPECT_EQ(KexListTypeOf(edtDatetime), edtDatetimeList);
  EXPECT_TRUE(KexIsListType(edtIntegerProviderList));
  EXPECT_FALSE(KexIsListType(edtInterface));
}

}  // namespace
