/*
 * Tests LumenStrUtils: Base64 with strict padding and UTF-16LE wide-text round trips, hex output,
 * and date-time parsing and formatting against fixed and global format settings. It also covers
 * number-text tests that never raise, substring and search helpers with 1-based positions and 0
 * for not found, multi-byte character searching and counting, and delimited fields.
 */
#include "LumenStrUtils.h"

#include <gtest/gtest.h>

#include "SysUtils.h"
#include "TextCodec.h"

TEST(LumenStrUtilsBase64, EncodesAndDecodesWithPadding) {
  const struct {
    const char* Bytes;
    const char* Text;
  } Cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="}};
  for (const auto& C : Cases) {
    EXPECT_EQ(Base64Encode(C.Bytes), C.Text);
    EXPECT_EQ(Base64Decode(C.Text), C.Bytes);
  }
  std::string All;
  for (int I = 0; I < 256; ++I) All += char(I);
  std::string Encoded = Base64Encode(All);
  // Encoding all 256 byte values must insert no line breaks and must round-trip.
  EXPECT_EQ(Encoded.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(Base64Decode(Encoded), All);
  // The bytes FB FF map to the '+' and '/' characters, checking both non-alphanumeric symbols.
  EXPECT_EQ(Base64Encode("\xFB\xFF"), "+/8=");
}

// Characters outside the Base64 alphabet, including a space, decode as value 63, the same as '/'.
TEST(LumenStrUtilsBase64, ForeignCharactersDecodeAsSixtyThree) {
  EXPECT_EQ(Base64Decode("YW*j"), Base64Decode("YW/j"));
  EXPECT_EQ(Base64Decode("YW j"), Base64Decode("YW/j"));
}

TEST(LumenStrUtilsBase64, MalformedTextRaises) {
  // Wrong length, and pads that would leave bytes undefined.
  for (const char* Text : {"YWJ", "Y", "YWJjZ", "YQ=A", "=QAA", "Y=AA", "YQ==YWJj", "YQ=="
                                                                                  "YQ=="}) {
    try {
      Base64Decode(Text);
      ADD_FAILURE() << Text;
    } catch (const EConvertError& E) {
      EXPECT_STREQ(E.what(), "字符串编码格式非法") << Text;
    }
  }
}

TEST(LumenStrUtilsBase64, WideTextTravelsAsUTF16LE) {
  // "中" is U+4E2D, whose UTF-16LE bytes 2D 4E encode as "LU4=". "A中" therefore decodes to 'A', 0,
  // '-', 'N'.
  EXPECT_EQ(WideStrToBase64("中"), "LU4=");
  EXPECT_EQ(Base64ToWideStr("LU4="), "中");
  EXPECT_EQ(WideStrToBase64(""), "");
  EXPECT_EQ(Base64ToWideStr(""), "");
  EXPECT_EQ(Base64Decode(WideStrToBase64("A中")), std::string("A\0-N", 4));
  // A character outside the basic plane is a surrogate pair.
  std::string Clef = "\xF0\x9D\x84\x9E";
  // Four UTF-8 bytes outside the basic plane become a surrogate pair, which is also four bytes in
  // UTF-16LE.
  EXPECT_EQ(Base64Decode(WideStrToBase64(Clef)).size(), 4u);
  EXPECT_EQ(Base64ToWideStr(WideStrToBase64("混合 text " + Clef)), "混合 text " + Clef);
}

TEST(LumenStrUtilsBase64, OddOrBrokenUTF16Fails) {
  try {
    // An odd number of bytes cannot be UTF-16 and asserts. A lone high surrogate (bytes 00 D8) and
    // an invalid UTF-8 byte raise ECodecError instead.
    Base64ToWideStr("YWJj");  // three bytes
    FAIL();
  } catch (const EAssertionFailed& E) {
    EXPECT_EQ(E.FileName(), "LumenStrUtils.cpp");
  }
  EXPECT_THROW(Base64ToWideStr(Base64Encode(std::string("\x00\xD8", 2))), ECodecError);
  EXPECT_THROW(WideStrToBase64("\xFF"), ECodecError);
}

TEST(LumenStrUtils, BinToHexStr) {
  const unsigned char Bytes[] = {0x00, 0x1F, 0xAB, 0xFF};
  // Each byte gives two upper-case hex digits. A count of 0 or less gives "" even for a null
  // pointer.
  EXPECT_EQ(BinToHexStr(Bytes, 4), "001FABFF");
  EXPECT_EQ(BinToHexStr(Bytes, 0), "");
  EXPECT_EQ(BinToHexStr(nullptr, -1), "");
}

// Tests in this fixture change the global format settings, so SetUp saves them and TearDown puts
// them back.
class LumenStrUtilsDates : public ::testing::Test {
protected:
  void SetUp() override { Saved = GlobalFormatSettings(); }
  void TearDown() override { GlobalFormatSettings() = Saved; }
  TFormatSettings Saved;
};

// The fixed formats accept '-', '/' and '\' separators, optional seconds and milliseconds, a
// 12-hour time with the PM marker "下午" (3:04 becomes 15:04), a two-digit year (13 becomes 2013)
// and a time on its own.
TEST_F(LumenStrUtilsDates, FixedSettingsParse) {
  const struct {
    const char* Text;
    TDateTime Expected;
  } Cases[] = {
      {"2013-05-06", EncodeDate(2013, 5, 6)},
      {"2013/5/6 8:05", EncodeDate(2013, 5, 6) + EncodeTime(8, 5, 0, 0)},
      {"2013\\05\\06 08:05:09", EncodeDate(2013, 5, 6) + EncodeTime(8, 5, 9, 0)},
      {"2013-05-06 08:05:09.250", EncodeDate(2013, 5, 6) + EncodeTime(8, 5, 9, 250)},
      {"2013-05-06 3:04 下午", EncodeDate(2013, 5, 6) + EncodeTime(15, 4, 0, 0)},
      {"13-05-06", EncodeDate(2013, 5, 6)},
      {"08:05", EncodeTime(8, 5, 0, 0)},
  };
  for (const auto& C : Cases) {
    EXPECT_TRUE(IsDateTimeStr(C.Text)) << C.Text;
    EXPECT_DOUBLE_EQ(StrToDateTimeEx(C.Text), C.Expected) << C.Text;
  }
}

TEST_F(LumenStrUtilsDates, InvalidTextRaisesWithTheText) {
  for (const char* Text : {"2013-13-01", "2013-05-06 25:00", "2013-05/06", "", "abc"}) {
    EXPECT_FALSE(IsDateTimeStr(Text)) << Text;
    try {
      StrToDateTimeEx(Text);
      ADD_FAILURE() << Text;
    } catch (const EConvertError& E) {
      // The message quotes the rejected text followed by "is not a valid date time".
      EXPECT_EQ(std::string(E.what()), "'" + std::string(Text) + "' 不是合法的日期时间");
    }
  }
}

// "06.05.2013" parses only after the global settings are changed, and IsDateTimeStr still rejects
// it because it tries the fixed settings alone. Since StrToDateTimeEx tries the fixed settings
// first, a global day-first format does not change how "2013-05-06" is read.
TEST_F(LumenStrUtilsDates, GlobalSettingsAreTriedLastAndOnlyByStrToDateTimeEx) {
  EXPECT_THROW(StrToDateTimeEx("06.05.2013"), EConvertError);
  GlobalFormatSettings().DateSeparator = '.';
  GlobalFormatSettings().ShortDateFormat = "dd.MM.yyyy";
  EXPECT_DOUBLE_EQ(StrToDateTimeEx("06.05.2013"), EncodeDate(2013, 5, 6));
  EXPECT_FALSE(IsDateTimeStr("06.05.2013"));
  // The fixed settings win over a global day-first order.
  GlobalFormatSettings().DateSeparator = '-';
  GlobalFormatSettings().ShortDateFormat = "dd-MM-yyyy";
  EXPECT_DOUBLE_EQ(StrToDateTimeEx("2013-05-06"), EncodeDate(2013, 5, 6));
}

// Output is always yyyy-MM-dd, whatever the global settings say. Hours, minutes and seconds are
// left out when all three are zero, even with 500 ms present, and the year is padded to four
// digits.
TEST_F(LumenStrUtilsDates, DateTimeToStrExLeavesOutMidnight) {
  GlobalFormatSettings().DateSeparator = '.';
  GlobalFormatSettings().ShortDateFormat = "dd.MM.yyyy";
  TDateTime Day = EncodeDate(2013, 5, 6);
  EXPECT_EQ(DateTimeToStrEx(Day), "2013-05-06");
  EXPECT_EQ(DateTimeToStrEx(Day + EncodeTime(8, 5, 9, 0)), "2013-05-06 08:05:09");
  EXPECT_EQ(DateTimeToStrEx(Day + EncodeTime(20, 0, 0, 0)), "2013-05-06 20:00:00");
  EXPECT_EQ(DateTimeToStrEx(Day + EncodeTime(0, 0, 0, 500)), "2013-05-06");
  EXPECT_EQ(DateTimeToStrEx(EncodeDate(987, 1, 2)), "0987-01-02");
}

// "Integer" means the 32-bit range, so 2147483648 passes only as Int64. Hex in '$' or "0x" form
// counts as an integer but not as a float, surrounding whitespace is allowed, and a comma decimal
// or a sign split from its digits fails.
TEST(LumenStrUtilsNumbers, TestsNeverRaise) {
  const struct {
    const char* Text;
    bool Blank, Integer, Int64, Float;
  } Cases[] = {
      {"", true, false, false, false},
      {" \t\r\n", true, false, false, false},
      {" 42 ", false, true, true, true},
      {"-2147483648", false, true, true, true},
      {"2147483648", false, false, true, true},
      {"9223372036854775808", false, false, false, true},
      {"$FF", false, true, true, false},
      {"0x7FFFFFFF", false, true, true, false},
      {"1.5", false, false, false, true},
      {"-1.5e3", false, false, false, true},
      {"1,5", false, false, false, false},
      {"12a", false, false, false, false},
      {"- 1", false, false, false, false},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(IsBlankStr(C.Text), C.Blank) << C.Text;
    EXPECT_EQ(IsIntegerStr(C.Text), C.Integer) << C.Text;
    EXPECT_EQ(IsInt64Str(C.Text), C.Int64) << C.Text;
    EXPECT_EQ(IsFloatStr(C.Text), C.Float) << C.Text;
  }
}

TEST(LumenStrUtilsSearch, Substrings) {
  EXPECT_EQ(StrLeft("abcdef", 2), "ab");
  EXPECT_EQ(StrLeft("ab", 5), "ab");
  EXPECT_EQ(StrLeft("ab", 0), "");
  EXPECT_EQ(StrLeft("ab", -1), "");
  EXPECT_EQ(StrRight("abcdef", 2), "ef");
  EXPECT_EQ(StrRight("ab", 5), "ab");
  EXPECT_EQ(StrRight("ab", -3), "");
  // StrMid takes a 1-based start and a count; a start of 0 acts like 1, and a start past the end
  // or a count of 0 gives "".
  EXPECT_EQ(StrMid("abcdef", 2, 3), "bcd");
  EXPECT_EQ(StrMid("abcdef", 5, 9), "ef");
  EXPECT_EQ(StrMid("abcdef", 7, 1), "");
  EXPECT_EQ(StrMid("abcdef", 0, 2), "ab");
  EXPECT_EQ(StrMid("abcdef", 2, 0), "");
}

TEST(LumenStrUtilsSearch, CountAndFindOccurrences) {
  EXPECT_EQ(CountChar('a', "banana"), 3);
  // Matches are counted without overlap ("aa" occurs twice in "aaaa" and once in "aaa"), and an
  // empty pattern counts 0.
  EXPECT_EQ(CountSubStr("aa", "aaaa"), 2);
  EXPECT_EQ(CountSubStr("aa", "aaa"), 1);
  EXPECT_EQ(CountSubStr("a", "banana"), 3);
  EXPECT_EQ(CountSubStr("", "banana"), 0);
  EXPECT_EQ(CountSubStr("中", "中文中"), 2);
  // Positions are 1-based and 0 means not found, including when the occurrence number is 0 or more
  // than the number of matches.
  EXPECT_EQ(NthCharPos('a', "banana", 2), 4);
  EXPECT_EQ(NthCharPos('a', "banana", 4), 0);
  EXPECT_EQ(NthCharPos('a', "banana", 0), 0);
  EXPECT_EQ(NthSubStrPos("aa", "aaaaa", 2), 3);
  EXPECT_EQ(NthSubStrPos("aa", "aaaaa", 3), 0);
  EXPECT_EQ(NthSubStrPos("n", "banana", 2), 5);
  EXPECT_EQ(NthSubStrPos("", "banana", 1), 0);
  EXPECT_EQ(LastCharPos('a', "banana"), 6);
  EXPECT_EQ(LastCharPos('x', "banana"), 0);
  // NthLastSubStrPos counts from the last of the non-overlapping matches found left to right,
  // which is why "aa" in "aaa" gives 1 and not 2.
  EXPECT_EQ(NthLastSubStrPos("ab", "abxab", 1), 4);
  EXPECT_EQ(NthLastSubStrPos("ab", "abxab", 2), 1);
  EXPECT_EQ(NthLastSubStrPos("ab", "abxab", 3), 0);
  EXPECT_EQ(NthLastSubStrPos("ab", "abxab", 0), 0);
  // Non-overlapping from the left: in "aaa" the last "aa" starts at 1.
  EXPECT_EQ(NthLastSubStrPos("aa", "aaa", 1), 1);
}

// MBCSPosEx gives a 1-based byte position and tries matches only at character starts. Starts of 0
// and 1 both search from the beginning. A stray tail byte after a complete character counts as a
// character of its own, so it is found at byte 4 and MBCSCharCount counts it.
TEST(LumenStrUtilsSearch, MBCSPosExStartsOnlyAtCharacters) {
  // "中" is E4 B8 AD: its tail bytes are never a match of their own.
  EXPECT_EQ(MBCSPosEx("\xB8\xAD", "中", 0), 0);
  EXPECT_EQ(MBCSPosEx("\xAD", "中\xAD", 0), 4);
  EXPECT_EQ(MBCSPosEx("文", "中文", 0), 4);
  EXPECT_EQ(MBCSPosEx("a", "aba", 0), 1);
  EXPECT_EQ(MBCSPosEx("a", "aba", 1), 1);
  EXPECT_EQ(MBCSPosEx("a", "aba", 2), 3);
  EXPECT_EQ(MBCSPosEx("a", "aba", 4), 0);
  EXPECT_EQ(MBCSPosEx("", "aba", 1), 0);
  EXPECT_EQ(MBCSPosEx("a", "", 1), 0);
  EXPECT_EQ(MBCSCharCount("a中b𝄞"), 4);
  EXPECT_EQ(MBCSCharCount(""), 0);
  EXPECT_EQ(MBCSCharCount("中\xAD"), 2);
}

TEST(LumenStrUtils, GetDelimitedField) {
  const struct {
    const char* Text;
    int N;
    const char* Expected;
  } Cases[] = {
      {"a, b ,c", 1, "a"},  {"a, b ,c", 2, "b"},   {"a, b ,c", 3, "c"},
      {"a, b ,c", 4, ""},   {"a, b ,c", 0, ""},    {"  whole\t", 1, "whole"},
      {"whole", 2, ""},     {"", 1, ""},           {"a,,c", 2, ""},
      {"a,b,", 3, ""},      {"名称, 数量", 2, "数量"},
  };
  // Fields are 1-based and trimmed of whitespace. An empty field, an index of 0 or an index past
  // the last field gives "".
  for (const auto& C : Cases)
    EXPECT_EQ(GetDelimitedField(C.Text, ',', C.N), C.Expected) << C.Text << " #" << C.N;
}
