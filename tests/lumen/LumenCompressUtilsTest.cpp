/*
 * Tests the zlib string and stream helpers against repetitive text, random bytes and a fixed
 * three-byte stream. The tests cover round trips at every level, how levels map to zlib's level
 * classes, the leading-'x' test that decides whether data is inflated at all, and damaged input.
 * They also cover stream decompression, which rewinds the source and appends to the destination.
 */
#include "LumenCompressUtils.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Random bytes barely compress, so they exercise stored and near-stored output.
std::string RandomBytes(size_t N, unsigned Seed) {
  std::mt19937 Gen(Seed);
  std::string S(N, '\0');
  for (char& C : S) C = char(Gen() & 0xFF);
  return S;
}

// Repetitive enough to compress, long enough to need several output chunks.
std::string LongText() {
  std::string S;
  for (int I = 0; I < 20000; ++I) S += "行" + std::to_string(I) + ";";
  return S;
}

// zlib stream of "abc" at the default level, as any zlib writer makes it.
const std::string AbcZlib("\x78\x9c\x4b\x4c\x4a\x06\x00\x02\x4d\x01\x27", 11);

}  // namespace

TEST(LumenCompressUtils, RoundTripsAtEveryLevel) {
  const std::string Inputs[] = {"x", "abc", LongText(), RandomBytes(70000, 1)};
  // The levels from zcNone to zcLevel9 are walked as consecutive enum values.
  for (int L = zcNone; L <= zcLevel9; ++L) {
    for (const std::string& In : Inputs) {
      std::string Z = ZCompressString(In, TZCompressionLevel(L));
      ASSERT_TRUE(IsZlibString(Z.data(), int(Z.size()))) << L;
      EXPECT_EQ(ZDecompressString(Z), In) << "level " << L << ", " << In.size() << " bytes";
    }
  }
  // Empty input gives an empty string, not a zlib stream.
  EXPECT_EQ(ZCompressString("", zcDefault), "");
}

TEST(LumenCompressUtils, LevelsMapToZlibLevels) {
  // The second header byte tells the level class zlib compressed with.
  const struct {
    TZCompressionLevel Level;
    unsigned char Flags;
  } Cases[] = {{zcNone, 0x01},   {zcFastest, 0x01}, {zcDefault, 0x9C}, {zcMax, 0xDA},
               {zcLevel1, 0x01}, {zcLevel2, 0x5E},  {zcLevel5, 0x5E},  {zcLevel6, 0x9C},
               {zcLevel7, 0xDA}, {zcLevel9, 0xDA}};
  for (const auto& C : Cases)
    EXPECT_EQ(static_cast<unsigned char>(ZCompressString("abc", C.Level)[1]), C.Flags) << C.Level;
  // Level none stores the bytes as they are.
  std::string Text = LongText().substr(0, 1000);
  EXPECT_NE(ZCompressString(Text, zcNone).find(Text), std::string::npos);
  EXPECT_EQ(ZCompressString("abc", zcDefault), AbcZlib);
}

TEST(LumenCompressUtils, OnlyDataBeginningWithXIsInflated) {
  EXPECT_EQ(ZDecompressString(AbcZlib), "abc");
  // Data that does not start with 'x', or is shorter than two bytes, comes back empty instead of
  // raising; "xx" passes that test and fails later.
  EXPECT_EQ(ZDecompressString("plain text"), "");
  EXPECT_EQ(ZDecompressString("x"), "");
  EXPECT_EQ(ZDecompressString(""), "");
  EXPECT_FALSE(IsZlibString(nullptr, 0));
  EXPECT_FALSE(IsZlibString("x", 1));
  EXPECT_TRUE(IsZlibString("xy", 2));
  EXPECT_FALSE(IsZlibString("yx", 2));
}

TEST(LumenCompressUtils, DamagedDataRaises) {
  std::string Good = ZCompressString(LongText(), zcDefault);
  std::string Flipped = Good;
  // Bytes 10 to 39 are inverted, which breaks the deflate data after the header.
  for (size_t I = 10; I < 40; ++I) Flipped[I] = char(~Flipped[I]);
  const std::string Bad[] = {
      "xx",                                   // header check fails
      Flipped,                                // deflate data broken
      Good.substr(0, Good.size() / 2),        // cut short inside the data
      AbcZlib.substr(0, AbcZlib.size() - 1),  // cut short inside the checksum
      AbcZlib.substr(0, 7) + "\x00\x00\x00\x00",  // checksum wrong
  };
  for (const std::string& B : Bad) {
    EXPECT_THROW(ZDecompressString(B), EZDecompressionError) << B.size();
    TMemoryStream Source(B), Dest;
    EXPECT_THROW(ZDecompressStream(&Source, &Dest), EZDecompressionError) << B.size();
  }
}

TEST(LumenCompressUtils, DecompressStreamRewindsAndAppendsToDest) {
  std::string Text = LongText();
  ASSERT_GT(Text.size(), 2u * 61440u);
  TMemoryStream Source(ZCompressString(Text, zcMax) + "trailing bytes");
  // The source is left at its end, yet decompression reads from the start. It stops at the
  // stream's end, ignoring the trailing bytes, and appends after "head:".
  Source.Seek(0, soEnd);
  TMemoryStream Dest;
  Dest.WriteString("head:");
  ZDecompressStream(&Source, &Dest);
  EXPECT_EQ(Dest.DataString(), "head:" + Text);

  TMemoryStream Small(AbcZlib), Out;
  ZDecompressStream(&Small, &Out);
  EXPECT_EQ(Out.DataString(), "abc");

  // Output that fills its last chunk exactly.
  std::string Exact = RandomBytes(2 * 61440, 3);
  TMemoryStream Full(ZCompressString(Exact, zcDefault)), FullOut;
  ZDecompressStream(&Full, &FullOut);
  EXPECT_EQ(FullOut.DataString(), Exact);
}

TEST(LumenCompressUtils, DecompressStreamNeedsBothStreams) {
  TMemoryStream S(AbcZlib);
  // Both streams are checked, and a null one is an assertion failure.
  EXPECT_THROW(ZDecompressStream(nullptr, &S), EAssertionFailed);
  EXPECT_THROW(ZDecompressStream(&S, nullptr), EAssertionFailed);
}
