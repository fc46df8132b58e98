/*
 * Checks StreamToVariant, which replaces what a variant held with the contents of a stream.
 */
#include "LumenVariantUtils.h"

#include <gtest/gtest.h>

TEST(StreamToVariant, WholeStreamBecomesByteArray) {
  std::string Bytes("\x00\x01\xFFzip", 6);
  TMemoryStream S(Bytes);
  // The stream is left at 4, yet all six bytes are taken, the zero byte included.
  S.Seek(4, soBeginning);
  Variant V("old");
  StreamToVariant(&S, V);
  EXPECT_EQ(V.VarType(), varByteArray);
  EXPECT_EQ(V.AsBytes(), Bytes);
}

TEST(StreamToVariant, EmptyStreamGivesUnassigned) {
  TMemoryStream S;
  Variant V(int32_t(5));
  // An empty stream clears the variant to unassigned, not to an empty array.
  StreamToVariant(&S, V);
  EXPECT_TRUE(V.IsEmpty());
  EXPECT_FALSE(V.IsArray());
}

TEST(StreamToVariant, NilStreamIsAnAssertion) {
  Variant V;
  EXPECT_THROW(StreamToVariant(nullptr, V), EAssertionFailed);
}
