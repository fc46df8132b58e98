/*
 * Tests the conversions between UTF-8, code page 936 and UTF-16: round trips, byte and character
 * counts, and how bad input is rejected, with ECodecError carrying the offset of the failing byte.
 */
#include "TextCodec.h"

#include <gtest/gtest.h>

TEST(TextCodec, CP936RoundTrip) {
  const std::string Utf8 = "工程造价 ABC 123";
  std::string Gbk = UTF8ToCP936(Utf8);
  EXPECT_EQ(Gbk.substr(0, 2), std::string("\xB9\xA4"));  // 工
  // Four Chinese characters of two bytes each, plus the eight bytes of " ABC 123"; the same 4 + 8
  // gives the character count of 12 below.
  EXPECT_EQ(Gbk.size(), 4u * 2 + 8);
  EXPECT_EQ(CP936ToUTF8(Gbk), Utf8);
  EXPECT_EQ(CP936Length(Utf8), Gbk.size());
  EXPECT_EQ(UTF8CharCount(Utf8), 12u);
}

TEST(TextCodec, InvalidInputRaisesWithOffset) {
  // A lead byte without its trail byte.
  try {
    CP936ToUTF8(std::string("ab\xB9", 3));
    FAIL();
  } catch (const ECodecError& E) {
    // The offset is 2, where the incomplete character starts, not 3, where the input ends.
    EXPECT_EQ(E.Offset(), 2u);
  }
  try {
    UTF8ToCP936("ok\xFF");
    FAIL();
  } catch (const ECodecError& E) {
    EXPECT_EQ(E.Offset(), 2u);
  }
  // A character GBK does not have.
  EXPECT_THROW(UTF8ToCP936("\xF0\x9F\x98\x80"), ECodecError);
}

TEST(TextCodec, UTF8Validation) {
  struct TCase {
    const char* Bytes;
    size_t BadAt;
  } Cases[] = {
      {"plain", std::string::npos},
      {"\xE4\xB8\xAD", std::string::npos},
      {"a\xC0\x80", 1},              // overlong
      {"\xED\xA0\x80", 0},           // surrogate
      {"ab\xE4\xB8", 2},             // cut short
      {"\xF4\x90\x80\x80", 0},       // beyond U+10FFFF
      {"\xF0\x9F\x98\x80", std::string::npos},
  };
  for (const auto& C : Cases) EXPECT_EQ(FindInvalidUTF8(C.Bytes), C.BadAt) << C.Bytes;
}

TEST(TextCodec, UTF16BothWays) {
  const std::string Text = "中a\xF0\x9F\x98\x80";
  std::u16string U = UTF8ToUTF16(Text);
  // The last character needs two UTF-16 units, so three characters give a size of four.
  ASSERT_EQ(U.size(), 4u);
  EXPECT_EQ(U[0], u'\x4E2D');
  EXPECT_EQ(UTF16ToUTF8(U), Text);
  std::string Le = UTF8ToUTF16LEBytes("中");
  EXPECT_EQ(Le, std::string("\x2D\x4E", 2));
  EXPECT_EQ(UTF16LEBytesToUTF8(Le), "中");
  EXPECT_THROW(UTF16LEBytesToUTF8(std::string("\x00", 1)), ECodecError);
  EXPECT_THROW(UTF16ToUTF8(std::u16string(1, char16_t(0xD800))), ECodecError);
}
