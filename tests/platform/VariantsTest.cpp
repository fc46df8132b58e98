/*
 * Checks the kind each Variant constructor reports and which As conversions succeed or raise
 * EVariantError.
 */
#include "Variants.h"

#include <gtest/gtest.h>

TEST(Variants, KindsAndConversions) {
  EXPECT_EQ(Variant().VarType(), varEmpty);
  EXPECT_EQ(Variant::Null().VarType(), varNull);
  EXPECT_EQ(Variant(int32_t(5)).VarType(), varInteger);
  EXPECT_EQ(Variant(int64_t(5)).VarType(), varInt64);
  EXPECT_EQ(Variant("x").VarType(), varString);
  EXPECT_EQ(Variant::FromBytes("ab").VarType(), varByteArray);
  // An empty byte string still makes an array, not an empty Variant.
  EXPECT_TRUE(Variant::FromBytes("").IsArray());

  EXPECT_EQ(Variant(1.5).AsString(), "1.5");
  EXPECT_EQ(Variant(" 42").AsInteger(), 42);
  EXPECT_EQ(Variant(2.5).AsInt64(), 2);  // banker's rounding
  EXPECT_EQ(Variant("true").AsBoolean(), true);
  EXPECT_EQ(Variant::FromDate(EncodeDate(2013, 5, 6)).AsString(), "2013-05-06");
  // Null reads as empty text, yet AsInteger on it raises below.
  EXPECT_EQ(Variant::Null().AsString(), "");
  EXPECT_THROW(Variant("abc").AsDouble(), EVariantError);
  EXPECT_THROW(Variant::Null().AsInteger(), EVariantError);
  // 2^40 lies outside the 32-bit range that AsInteger returns.
  EXPECT_THROW(Variant(int64_t(1) << 40).AsInteger(), EVariantError);
  EXPECT_THROW(Variant(1).AsBytes(), EVariantError);
  EXPECT_EQ(Variant(std::vector<Variant>{1, "a"}).AsArray().size(), 2u);
}
