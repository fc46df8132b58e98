// The platform toolbox: stream primitives, XML with defaults, versions, data
// types, checks and field value copying.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "LumenXMLUtils.h"
#include "VelaUtils.h"

namespace {

// Builds a byte string from integers; each value is cast to char, so 0xD6 becomes the single byte
// with that value.
std::string Bytes(std::initializer_list<int> L) {
  std::string S;
  for (int B : L) S += char(B);
  return S;
}

// Runs a writer against a fresh memory stream and returns every byte written. It rewinds first so
// that ReadToEnd starts at offset 0.
std::string Written(const std::function<void(TStream&)>& Write) {
  TMemoryStream M;
  Write(M);
  M.SetPosition(0);
  return M.ReadToEnd();
}

// A stream over fixed bytes, positioned at the start.
struct Input {
  // Writes the bytes and then rewinds, so readers start at the first byte.
  explicit Input(const std::string& Data) {
    M.WriteString(Data);
    M.SetPosition(0);
  }
  TMemoryStream M;
};

// Returns the EVelaException's code, or 12345 when nothing is thrown; that value is outside every
// code these tests expect. Other exception types propagate.
int ErrorCode(const std::function<void()>& F) {
  try {
    F();
  } catch (const EVelaException& E) {
    return E.GetCode();
  }
  return 12345;
}

// Returns the message of any Exception thrown, or "(none)" when the call returns normally.
std::string ErrorText(const std::function<void()>& F) {
  try {
    F();
  } catch (const Exception& E) {
    return E.Message();
  }
  return "(none)";
}

// ---------------------------------------------------------------------------
// Stream primitives

TEST(StreamPrimitives, ByteLayouts) {
  // Short strings carry a one-byte count and long ones a four-byte little-endian count. The wide
  // short string still starts 3,0,0,0, a four-byte count followed by UTF-16 units. For Chinese,
  // the wide form counts one unit while the ANSI form counts two bytes.
  struct Case {
    const char* Name;
    std::function<void(TStream&)> Write;
    std::string Bytes;
  } Cases[] = {
      {"short ANSI", [](TStream& S) { WriteShortStr(S, "abc", false); }, Bytes({3, 'a', 'b', 'c'})},
      {"short wide", [](TStream& S) { WriteShortStr(S, "abc", true); },
       Bytes({3, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0})},
      {"long empty", [](TStream& S) { WriteLongStr(S, "", false); }, Bytes({0, 0, 0, 0})},
      {"long wide empty", [](TStream& S) { WriteLongStr(S, "", true); }, Bytes({0, 0, 0, 0})},
      // Chinese text is stored as code page 936 bytes, or as UTF-16 units.
      {"long ANSI Chinese", [](TStream& S) { WriteLongStr(S, "中", false); }, Bytes({2, 0, 0, 0, 0xD6, 0xD0})},
      {"long wide Chinese", [](TStream& S) { WriteLongStr(S, "中", true); }, Bytes({1, 0, 0, 0, 0x2D, 0x4E})},
      {"integer", [](TStream& S) { WriteInteger(S, -2); }, Bytes({0xFE, 0xFF, 0xFF, 0xFF})},
      {"word", [](TStream& S) { WriteWord(S, 0x1234); }, Bytes({0x34, 0x12})},
      {"byte", [](TStream& S) { WriteByte(S, 0xAB); }, Bytes({0xAB})},
      {"booleans", [](TStream& S) { WriteBoolean(S, true); WriteBoolean(S, false); }, Bytes({1, 0})},
  };
  for (const auto& C : Cases) EXPECT_EQ(Written(C.Write), C.Bytes) << C.Name;
}

// Each kind is written and then read back in the same order. The final check against the size
// proves the reads consumed exactly the bytes written.
TEST(StreamPrimitives, ReadsWhatTheWritersWrote) {
  TMemoryStream M;
  WriteLongStr(M, "金额 total", false);
  WriteLongStr(M, "数量", true);
  WriteShortStr(M, "名称", false);
  WriteShortStr(M, "单位", true);
  WriteLongStr(M, "", false);
  WriteInteger(M, std::numeric_limits<int32_t>::min());
  WriteWord(M, 0xFFFE);
  WriteByte(M, 0x80);
  WriteBoolean(M, true);
  M.SetPosition(0);
  EXPECT_EQ(ReadLongStr(M, false), "金额 total");
  EXPECT_EQ(ReadLongStr(M, true), "数量");
  EXPECT_EQ(ReadShortStr(M, false), "名称");
  EXPECT_EQ(ReadShortStr(M, true), "单位");
  // An empty long string written in ANSI form reads back through ReadAnsiLongStr, which takes no
  // wide flag.
  EXPECT_EQ(ReadAnsiLongStr(M), "");
  EXPECT_EQ(ReadInteger(M), std::numeric_limits<int32_t>::min());
  // Rewinding to AtWord rereads the same two bytes as signed; 0xFFFE as a signed 16-bit value is
  // -2.
  const int64_t AtWord = M.GetPosition();
  EXPECT_EQ(ReadWord(M), 0xFFFE);
  M.SetPosition(AtWord);
  EXPECT_EQ(ReadSmallInt(M), -2);
  // In the same way, byte 0x80 read as signed is -128.
  const int64_t AtByte = M.GetPosition();
  EXPECT_EQ(ReadByte(M), 0x80);
  M.SetPosition(AtByte);
  EXPECT_EQ(ReadShortInt(M), -128);
  EXPECT_TRUE(ReadBoolean(M));
  EXPECT_EQ(M.GetPosition(), M.GetSize());
}

TEST(StreamPrimitives, FixedSizeValuesFromBytes) {
  // The first eight little-endian bytes 01..07, 0x88 form 0x8807060504030201, which is negative as
  // an int64. The next eight are the IEEE double with 0x3FF8 in the top bytes, which is 1.5.
  Input In(Bytes({1, 2, 3, 4, 5, 6, 7, 0x88, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
  EXPECT_EQ(ReadInt64(In.M), int64_t(0x8807060504030201ull));
  EXPECT_EQ(ReadDouble(In.M), 1.5);
}

// Every malformed input must raise EVelaException with code -1 rather than read beyond the data.
// The cases cover negative or huge counts, counts larger than the bytes left, and fixed-size
// values cut short.
TEST(StreamPrimitives, BadCountsAndShortDataRaise) {
  struct Case {
    const char* Name;
    std::string Data;
    std::function<void(TStream&)> Read;
  } Cases[] = {
      {"negative count", Bytes({0xFF, 0xFF, 0xFF, 0xFF}), [](TStream& S) { ReadLongStr(S, false); }},
      {"huge count", Bytes({0xFF, 0xFF, 0xFF, 0x7F, 'a'}), [](TStream& S) { ReadLongStr(S, false); }},
      {"count past the end", Bytes({5, 0, 0, 0, 'a', 'b'}), [](TStream& S) { ReadAnsiLongStr(S); }},
      {"wide units past the end", Bytes({2, 0, 0, 0, 'a', 0, 'b'}), [](TStream& S) { ReadLongStr(S, true); }},
      {"huge wide count", Bytes({0, 0, 0, 0x40}), [](TStream& S) { ReadShortStr(S, true); }},
      {"short string past the end", Bytes({9, 'a'}), [](TStream& S) { ReadShortStr(S, false); }},
      {"count cut off", Bytes({1, 0}), [](TStream& S) { ReadLongStr(S, false); }},
      {"integer cut off", Bytes({1, 2, 3}), [](TStream& S) { ReadInteger(S); }},
      {"int64 cut off", Bytes({1, 2, 3, 4, 5, 6, 7}), [](TStream& S) { ReadInt64(S); }},
      {"double cut off", Bytes({}), [](TStream& S) { ReadDouble(S); }},
      {"word cut off", Bytes({1}), [](TStream& S) { ReadWord(S); }},
      {"byte at the end", Bytes({}), [](TStream& S) { ReadByte(S); }},
  };
  for (const auto& C : Cases) {
    Input In(C.Data);
    EXPECT_EQ(ErrorCode([&] { C.Read(In.M); }), -1) << C.Name;
  }
}

// 255 bytes is the most a one-byte count allows; the written string then takes 256 bytes including
// the count. Going over is an assertion, not an EVelaException.
TEST(StreamPrimitives, OverlongShortStringIsAProgrammingError) {
  TMemoryStream M;
  EXPECT_THROW(WriteShortStr(M, std::string(256, 'x'), false), EAssertionFailed);
  WriteShortStr(M, std::string(255, 'x'), false);
  EXPECT_EQ(M.GetSize(), 256);
  // 128 Chinese characters are 256 bytes as stored.
  std::string Long;
  // 128 × 2 = 256 stored bytes, one more than allowed, so the limit applies to stored bytes rather
  // than characters.
  for (int I = 0; I < 128; ++I) Long += "中";
  EXPECT_THROW(WriteShortStr(M, Long, false), EAssertionFailed);
}

// ---------------------------------------------------------------------------
// XML with defaults

class XmlDefaults : public ::testing::Test {
protected:
  // Each test gets a fresh document and a root element to write attributes and children on.
  void SetUp() override {
    Doc = NewXMLDocument(false, false);
    Root = Doc->CreateElement("o:Root");
  }
  Ref<IXMLDocument> Doc;
  Ref<IXMLNode> Root;
};

TEST_F(XmlDefaults, AttributesEqualToTheDefaultAreNotWritten) {
  WriteXMLAttrInt(Root, "Zero", 0, 0);
  WriteXMLAttrStr(Root, "Empty", "", "");
  WriteXMLAttrBool(Root, "Flag", true, true);
  EXPECT_FALSE(Root->HasAttribute("Zero"));
  EXPECT_FALSE(Root->HasAttribute("Empty"));
  EXPECT_FALSE(Root->HasAttribute("Flag"));
  // A missing attribute reads back as whatever default the reader is given, so 7 comes back even
  // though 0 was the write default.
  EXPECT_EQ(ReadXMLAttrInt(Root, "Zero", 0), 0);
  EXPECT_EQ(ReadXMLAttrInt(Root, "Zero", 7), 7);
  EXPECT_EQ(ReadXMLAttrStr(Root, "Empty", "d"), "d");
  EXPECT_TRUE(ReadXMLAttrBool(Root, "Flag", true));

  WriteXMLAttrInt(Root, "Count", -12, 0);
  WriteXMLAttrStr(Root, "Name", "名称 & <x>", "");
  WriteXMLAttrBool(Root, "Flag", false, true);
  EXPECT_EQ(ReadXMLAttrInt(Root, "Count", 0), -12);
  // Text containing '&', '<' and Chinese comes back unchanged through the write and the read.
  EXPECT_EQ(ReadXMLAttrStr(Root, "Name", ""), "名称 & <x>");
  EXPECT_FALSE(ReadXMLAttrBool(Root, "Flag", true));

  // A value equal to the default leaves an attribute already there.
  WriteXMLAttrInt(Root, "Count", 0, 0);
  EXPECT_EQ(ReadXMLAttrInt(Root, "Count", 0), -12);
}

TEST_F(XmlDefaults, ChildElements) {
  // Each child writer returns null and adds nothing when the value equals its default, as the zero
  // child count confirms.
  EXPECT_EQ(WriteXMLChildInt(Root, "a:Size", 5, 5), nullptr);
  EXPECT_EQ(WriteXMLChildStr(Root, "a:Name", "x", "x"), nullptr);
  EXPECT_EQ(WriteXMLChildBool(Root, "a:On", false, false), nullptr);
  EXPECT_EQ(Root->GetChildNodes()->GetCount(), 0);

  // A value that differs from its default creates the child and returns it under the given name.
  auto Size = WriteXMLChildInt(Root, "a:Size", 12, 5);
  ASSERT_TRUE(Size);
  EXPECT_EQ(Size->GetName(), "a:Size");
  WriteXMLChildStr(Root, "a:DatabaseName", "工程", "");
  WriteXMLChildBool(Root, "a:On", true, false);
  EXPECT_EQ(Root->GetChildNodes()->GetCount(), 3);

  EXPECT_EQ(ReadXMLChildInt(Root, "A:SIZE", 5), 12);  // found ignoring case
  EXPECT_EQ(ReadXMLChildStr(Root, "a:DatabaseName", ""), "工程");
  EXPECT_TRUE(ReadXMLChildBool(Root, "a:On", false));
  EXPECT_EQ(ReadXMLChildInt(Root, "a:Missing", 5), 5);
  EXPECT_EQ(ReadXMLChildStr(Root, "a:Missing", "d"), "d");
  EXPECT_TRUE(ReadXMLChildBool(Root, "a:Missing", true));
}

// Only the first character decides, matching 't' in either case. Empty text, a leading space and a
// digit all give false.
TEST(TextToBoolTest, OnlyTheFirstLetterCounts) {
  EXPECT_TRUE(TextToBool("True"));
  EXPECT_TRUE(TextToBool("t"));
  EXPECT_TRUE(TextToBool("tomato"));
  EXPECT_FALSE(TextToBool(""));
  EXPECT_FALSE(TextToBool(" True"));
  EXPECT_FALSE(TextToBool("1"));
}

// ---------------------------------------------------------------------------
// Versions

TEST(Versions, ThreePartsFromTheRight) {
  // Parts count from the right: the last is added as is, the one before ×256 and the one before
  // that ×65536. For example, 2.5.12 = 131072 + 1280 + 12, and 4.7 = 1024 + 7. Spaces around the
  // parts are allowed.
  struct Case {
    const char* S;
    int32_t Value;
  } Cases[] = {
      {"1.2.3", 65536 + 2 * 256 + 3}, {"2.5.12", 2 * 65536 + 5 * 256 + 12}, {" 255 . 255 . 255 ", 0xFFFFFF},
      {"4.7", 4 * 256 + 7},           {"9", 9},                             {"", 0},
      {"1.2.", 0},  // reading stops at the empty last part
      {"0.0.0", 0},
  };
  for (const auto& C : Cases) EXPECT_EQ(VersionStrToInt(C.S), C.Value) << C.S;
  // More than three parts, a part over 255, a non-number or a negative part all raise code -1, and
  // the message quotes the input.
  for (const char* Bad : {"1.2.3.4", "256.0.0", "1.x.0", "-1.0", "1.2.300"}) {
    EXPECT_EQ(ErrorCode([&] { VersionStrToInt(Bad); }), -1) << Bad;
    EXPECT_EQ(ErrorText([&] { VersionStrToInt(Bad); }),
              std::string("非法版本号[") + Bad + "]，版本号范围必须为[0,255]，且不允许带Build号");
  }
}

// ---------------------------------------------------------------------------
// Data types

TEST(DataTypes, BaseTypesAndExpressionCodes) {
  // The top bit 0x80 is masked off before mapping, so dtDouble with that bit set still maps to
  // float. Values 14 and 127 are outside the enumeration and raise assertions.
  struct Case {
    TVelaDataType Type;
    TVelaBaseDataType Base;
    uint8_t Kex;
  } Cases[] = {
      {dtString, bdtString, 12},     {dtBoolean, bdtBoolean, 13},  {dtLongInt, bdtInteger, 10},
      {dtShortInt, bdtInteger, 10},  {dtByte, bdtInteger, 10},     {dtSmallInt, bdtInteger, 10},
      {dtWord, bdtInteger, 10},      {dtDouble, bdtFloat, 11},     {dtDecimal, bdtFloat, 11},
      {dtDateTime, bdtDatetime, 14}, {dtText, bdtString, 12},      {dtBlob, bdtString, 12},
      {dtTable, bdtTable, 0},        {dtInt64, bdtInt64, 17},
      {TVelaDataType(0x80 | dtDouble), bdtFloat, 11},  // the top bit is ignored
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(DataTypeToBaseDataType(C.Type), C.Base) << int(C.Type);
    EXPECT_EQ(VelaDataTypeToKexDataType(C.Type), C.Kex) << int(C.Type);
  }
  EXPECT_THROW(DataTypeToBaseDataType(TVelaDataType(14)), EAssertionFailed);
  EXPECT_THROW(DataTypeToBaseDataType(TVelaDataType(127)), EAssertionFailed);
}

TEST(DataTypes, ExpressionCodesBackToDataTypes) {
  // Each base expression code has three other codes that map to the same data type. A code that
  // matches none raises EAssertionFailed, with the code in its text.
  const std::pair<std::vector<int>, TVelaDataType> Groups[] = {
      {{10, 20, 30, 40}, dtLongInt}, {{11, 21, 31, 41}, dtDouble},   {{12, 22, 32, 42}, dtText},
      {{13, 23, 33, 43}, dtBoolean}, {{14, 24, 34, 44}, dtDateTime}, {{17, 27, 35, 45}, dtInt64},
  };
  for (const auto& [Codes, Type] : Groups)
    for (int Code : Codes) EXPECT_EQ(KexDataTypeToVelaDataType(uint8_t(Code)), Type) << Code;
  for (int Bad : {0, 1, 15, 25, 50}) {
    try {
      KexDataTypeToVelaDataType(uint8_t(Bad));
      ADD_FAILURE() << Bad;
    } catch (const EAssertionFailed& E) {
      EXPECT_EQ(E.Text(), Format("Kex数据类型[%d]无法转换为Vela数据类型", Bad));
    }
  }
}

TEST(DataTypes, ProviderAndListCodes) {
  // Codes 30..34 fold to 10..14 and 40..44 fold to 20..24, while 0, 10..14 and 20..24 stay as they
  // are. The int64 family of codes and unlisted values are refused.
  const std::pair<int, int> Provider[] = {{0, 0},   {10, 10}, {14, 14}, {30, 10}, {34, 14},
                                          {20, 20}, {24, 24}, {40, 20}, {44, 24}};
  for (auto [Code, Plain] : Provider) EXPECT_EQ(KexProviderTypeToDataType(uint8_t(Code)), Plain) << Code;
  for (int Bad : {17, 27, 35, 45, 1, 15})
    EXPECT_THROW(KexProviderTypeToDataType(uint8_t(Bad)), EAssertionFailed) << Bad;

  // Scans all 256 byte values, so the expected string lists every list code in ascending order and
  // nothing else.
  std::string Lists;
  for (int C = 0; C < 256; ++C)
    if (IsKexListDataType(uint8_t(C))) Lists += std::to_string(C) + " ";
  EXPECT_EQ(Lists, "2 20 21 22 23 24 40 41 42 43 44 ");
}

TEST(DataTypes, ExpressionCodeNames) {
  // Names match regardless of case, and text that is a number is taken as the code itself. Codes
  // with no name print as their number, for example 17 and 42.
  EXPECT_EQ(KexDataTypeFromName("edtString"), 12);
  EXPECT_EQ(KexDataTypeFromName("EDTRECORDDYNARRAY"), 62);
  EXPECT_EQ(KexDataTypeFromName("31"), 31);
  EXPECT_THROW(KexDataTypeFromName("edtNothing"), EConvertError);
  EXPECT_EQ(KexDataTypeToName(0), "edtUnknown");
  EXPECT_EQ(KexDataTypeToName(56), "edtView");
  EXPECT_EQ(KexDataTypeToName(17), "17");
  EXPECT_EQ(KexDataTypeToName(42), "42");
  // Every named code must survive the round trip from code to name and back.
  for (int C : {0, 1, 2, 10, 11, 12, 13, 14, 20, 21, 22, 23, 24, 50, 51, 52, 53, 54, 55, 56, 60, 61, 62})
    EXPECT_EQ(KexDataTypeFromName(KexDataTypeToName(uint8_t(C))), C);
}

TEST(DataTypes, EnumerationTexts) {
  // Empty text gives dtString, and numeric text is taken as is, even 135 with its top bit set.
  // Unknown names and numbers outside 0..255 raise code -1.
  EXPECT_EQ(StrToVelaDataType(""), dtString);
  EXPECT_EQ(StrToVelaDataType("dtdatetime"), dtDateTime);
  EXPECT_EQ(StrToVelaDataType("13"), dtInt64);
  EXPECT_EQ(StrToVelaDataType("135"), TVelaDataType(135));
  for (const char* Bad : {"dtNothing", "300", "-1"}) {
    EXPECT_EQ(ErrorCode([&] { StrToVelaDataType(Bad); }), -1) << Bad;
    EXPECT_EQ(ErrorText([&] { StrToVelaDataType(Bad); }), std::string("非法的Vela数据类型[") + Bad + "]");
  }
  for (int T = 0; T <= 13; ++T) EXPECT_EQ(StrToVelaDataType(VelaDataTypeToStr(TVelaDataType(T))), T);

  EXPECT_EQ(StrToVelaFieldKind(""), fkNormalData);
  EXPECT_EQ(StrToVelaFieldKind("FKEXPR"), fkExpr);
  EXPECT_EQ(StrToVelaFieldKind("7"), 7);
  // Unlike data types, field kinds, lookup kinds and relationships answer -1 for unknown text
  // instead of raising.
  EXPECT_EQ(StrToVelaFieldKind("fkOther"), -1);
  for (int K = 0; K <= 7; ++K) EXPECT_EQ(StrToVelaFieldKind(VelaFieldKindToStr(TVelaFieldKind(K))), K);

  EXPECT_EQ(StrToVelaLookupKind(""), lkNone);
  EXPECT_EQ(StrToVelaLookupKind("lksql"), lkSQL);
  EXPECT_EQ(StrToVelaLookupKind("x"), -1);
  EXPECT_EQ(VelaLookupKindToStr(lkList), "lkList");

  EXPECT_EQ(StrToVelaMasterDetailRelationship(""), mdrOneToMany);
  EXPECT_EQ(StrToVelaMasterDetailRelationship("mdrOneToOne"), mdrOneToOne);
  EXPECT_EQ(StrToVelaMasterDetailRelationship("none"), -1);
  EXPECT_EQ(VelaMasterDetailRelationshipToStr(mdrOneToMany), "mdrOneToMany");
}

// ---------------------------------------------------------------------------
// Checks

TEST(Checks, IdentifierRulesInOrder) {
  // Rules are applied in a fixed order: empty, length, characters, first character, reserved
  // words. So "1-a" reports the character fault rather than the leading digit. Messages are
  // compared by their ending because the length message starts with the 256-character name.
  struct Case {
    std::string Name;
    int Code;  // 0: passes
    const char* Message;
  } Cases[] = {
      {"_a1", 0, ""},
      {"Field_2", 0, ""},
      {std::string(255, 'a'), 0, ""},
      {"", 1, "字段名不能为空"},
      {std::string(256, 'a'), 27, "]错误，字段名字符串长度必须<=255"},
      {"a-b", 2, "[a-b]错误，字段名只能包含字母/数字/下划线"},
      {"名称", 2, "[名称]错误，字段名只能包含字母/数字/下划线"},
      {"a b", 2, "[a b]错误，字段名只能包含字母/数字/下划线"},
      {"1a", 4, "[1a]错误，字段名只能由字母/下划线开头"},
      {"true", 7, "[true]错误，字段名与保留字冲突"},
      {"FALSE", 7, "[FALSE]错误，字段名与保留字冲突"},
      {"1-a", 2, "[1-a]错误，字段名只能包含字母/数字/下划线"},  // the byte check comes first
  };
  for (const auto& C : Cases) {
    // Passing names map to 12345, ErrorCode's value when nothing is thrown.
    EXPECT_EQ(ErrorCode([&] { CheckIdentifier(C.Name, "字段名"); }), C.Code ? C.Code : 12345) << C.Name;
    if (C.Code) {
      EXPECT_THAT(ErrorText([&] { CheckIdentifier(C.Name, "字段名"); }), ::testing::EndsWith(C.Message));
    }
  }
  // A "%" in the names does not disturb the message.
  EXPECT_EQ(ErrorText([] { CheckIdentifier("%s%n", "%d"); }), "[%s%n]错误，%d只能包含字母/数字/下划线");
}

// The limit counts bytes as stored, not UTF-8 bytes. 127 Chinese characters store as 254 bytes and
// pass; 128 store as 256 and fail with code 27.
TEST(Checks, StringLengthCountsStoredBytes) {
  CheckStringLength(std::string(255, 'x'));
  EXPECT_EQ(ErrorCode([] { CheckStringLength(std::string(256, 'x')); }), 27);
  EXPECT_EQ(ErrorText([] { CheckStringLength(std::string(256, 'x')); }), "字符串长度必须<=255");
  std::string Chinese;
  for (int I = 0; I < 127; ++I) Chinese += "中";  // 254 bytes stored, 381 in UTF-8
  CheckStringLength(Chinese);
  EXPECT_EQ(ErrorCode([&] { CheckStringLength(Chinese + "中"); }), 27);
}

TEST(Checks, CharsInSetAndRounding) {
  // Empty text counts as within any set, and a Chinese character is outside a set of ASCII digits.
  const TTextCharSet Digits("0123456789");
  EXPECT_TRUE(CharsInSet("", Digits));
  EXPECT_TRUE(CharsInSet("0123", Digits));
  EXPECT_FALSE(CharsInSet("12a", Digits));
  EXPECT_FALSE(CharsInSet("中", Digits));

  // Rounding treats the value as its decimal text and rounds halves away from zero: 2.675 gives
  // 2.68, though its binary value lies just below 2.675, and -2.5 gives -3.
  EXPECT_DOUBLE_EQ(RoundToDigits(2, 2.675), 2.68);
  EXPECT_DOUBLE_EQ(RoundToDigits(0, -2.5), -3);
  EXPECT_DOUBLE_EQ(RoundToDigits(8, 1.123456785), 1.12345679);
  // Nine digits is outside [0, 8], so it raises code 14.
  EXPECT_EQ(ErrorCode([] { RoundToDigits(9, 1.0); }), 14);
  EXPECT_EQ(ErrorText([] { RoundToDigits(9, 1.0); }), "小数位数取值范围为[0, 8]");
}

// ---------------------------------------------------------------------------
// Field value copying, against a field that logs the writes it receives.

class TFakeField : public TInterfacedObject, public IVelaField {
public:
  // Field with a fixed value whose setters store nothing and append to Log instead. A test can
  // then read which setter AssignFieldValue called and with what argument.
  TFakeField(TVelaFieldKind Kind, TVelaDataType Type, Variant Value) : Kind(Kind), Type(Type), Value(Value) {}
  // The three IInterface methods forward to TInterfacedObject's implementation.
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override { return TInterfacedObject::QueryInterface(IID, Obj); }
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }

  std::string GetFieldName() override { return "F"; }
  Ref<IVelaFieldSchema> GetFieldSchema() override { return nullptr; }
  TVelaFieldKind GetFieldKind() override { return Kind; }
  TVelaDataType GetDataType() override { return Type; }
  Ref<IVelaRecord> GetRecord() override { return nullptr; }
  std::string GetAsString() override { return Value.AsString(); }
  void SetAsString(const std::string& V) override { Log += "String(" + V + ")"; }
  int GetAsInteger() override { return Value.AsInteger(); }
  void SetAsInteger(int V) override { Log += "Integer(" + std::to_string(V) + ")"; }
  double GetAsFloat() override { return Value.AsDouble(); }
  void SetAsFloat(double V) override { Log += "Float(" + FloatToStr(V) + ")"; }
  bool GetAsBoolean() override { return Value.AsBoolean(); }
  void SetAsBoolean(bool V) override { Log += V ? "Boolean(True)" : "Boolean(False)"; }
  Variant GetAsVariant() override { return Value; }
  void SetAsVariant(const Variant& V) override { Log += "Variant(" + V.AsString() + ")"; }
  std::u16string GetAsWideString() override { return u""; }
  void SetAsWideString(const std::u16string&) override { Log += "WideString"; }
  bool GetIsNull() override { return Value.IsNull(); }
  void SetIsNull(bool V) override { Log += V ? "Null" : "NotNull"; }
  bool GetDataIsNull() override { return Value.IsNull(); }
  void SetDataIsNull(bool) override { Log += "DataNull"; }
  bool GetIsInvalid() override { return Invalid; }
  bool GetExtStatus() override { return false; }
  bool GetReadonly() override { return false; }
  std::string GetExpression() override { return Expression; }
  void SetExpression(const std::string& Text) override { Log += "Expression(" + Text + ")"; }
  Ref<IVelaTable> GetAsTable() override { return nullptr; }
  // Writes the value with a "raw:" prefix, so a blob copy shows up in the destination's Load entry
  // as "raw:ab".
  void SaveToStream(TStream& Stream) override { Stream.WriteString("raw:" + Value.AsString()); }
  void LoadFromStream(TStream& Stream) override { Log += "Load(" + Stream.ReadToEnd() + ")"; }
  void Assign(const Ref<IVelaField>&) override { Log += "Assign"; }
  std::vector<TVelaPickItem> GetPickList() override { return {}; }

  TVelaFieldKind Kind;
  TVelaDataType Type;
  Variant Value;
  std::string Expression;
  bool Invalid = false;
  std::string Log;
};

struct FieldSetup {
  TVelaFieldKind Kind;
  TVelaDataType Type;
  Variant Value;
};

TEST(AssignFieldValueTest, CopiesByTheDestinationsType) {
  const Variant Null = Variant::Null();
  struct Case {
    const char* Name;
    FieldSetup Source;
    FieldSetup Dest;
    bool Negate;
    bool CopyExpression;
    const char* Log;
  } Cases[] = {
      {"integer", {fkNormalData, dtLongInt, 5}, {fkNormalData, dtSmallInt, 0}, false, false, "Integer(5)"},
      {"integer negated", {fkNormalData, dtLongInt, 5}, {fkNormalData, dtLongInt, 0}, true, false, "Integer(-5)"},
      {"smallest integer negated wraps", {fkNormalData, dtLongInt, std::numeric_limits<int32_t>::min()},
       {fkNormalData, dtLongInt, 0}, true, false, "Integer(-2147483648)"},
      {"float negated", {fkNormalData, dtDouble, 1.25}, {fkNormalData, dtDecimal, 0}, true, false, "Float(-1.25)"},
      {"int64 negated", {fkNormalData, dtInt64, int64_t(1) << 40}, {fkNormalData, dtInt64, 0}, true, false,
       "Variant(-1099511627776)"},
      {"string", {fkNormalData, dtString, "名称"}, {fkNormalData, dtText, ""}, true, false, "String(名称)"},
      {"blob gets the raw content", {fkNormalData, dtBlob, "ab"}, {fkNormalData, dtBlob, ""}, false, false,
       "Load(raw:ab)"},
      {"boolean", {fkNormalData, dtBoolean, true}, {fkNormalData, dtBoolean, false}, true, false, "Boolean(True)"},
      {"date-time as float", {fkNormalData, dtDateTime, 45000.5}, {fkNormalData, dtDateTime, 0}, false, false,
       "Float(45000.5)"},
      {"table copies nothing", {fkNormalData, dtTable, 1}, {fkNestedTable, dtTable, 0}, false, false, ""},
      {"null source", {fkNormalData, dtLongInt, Null}, {fkNormalData, dtLongInt, 3}, false, false, "Null"},
      {"expression destination gets the text", {fkNormalData, dtDouble, 2.5}, {fkExpr, dtDouble, 0}, false, false,
       "Expression(2.5)"},
      {"expression copied as expression", {fkExpr, dtDouble, 7}, {fkExpr, dtDouble, 0}, false, true,
       "Expression(a*b)"},
      {"expression copied as text", {fkExpr, dtDouble, 7}, {fkNormalData, dtString, ""}, false, true, "String(a*b)"},
      {"expression copied as value", {fkExpr, dtDouble, 7}, {fkNormalData, dtDouble, 0}, false, false, "Float(7)"},
  };
  // The destination's kind and type choose the setter; for example, a dtLongInt source into a
  // dtSmallInt destination uses SetAsInteger. Negating the smallest int32 gives the same value
  // back. Negate changes neither strings nor booleans. int64 values go through SetAsVariant. A
  // source expression is copied only when CopyExpression is set, as the expression of an
  // expression field or as text into a string field.
  for (const auto& C : Cases) {
    auto Source = MakeRef<TFakeField>(C.Source.Kind, C.Source.Type, C.Source.Value);
    // Every source carries the expression "a*b", which appears in the log only in the cases that
    // copy the expression.
    Source->Expression = "a*b";
    auto Dest = MakeRef<TFakeField>(C.Dest.Kind, C.Dest.Type, C.Dest.Value);
    AssignFieldValue(Source, Dest, C.Negate, C.CopyExpression);
    EXPECT_EQ(Dest->Log, C.Log) << C.Name;
  }
}

// An invalid source leaves the destination untouched even with both flags set. Negating a date
// raises code 13 before anything is written.
TEST(AssignFieldValueTest, InvalidSourceAndNegatedDates) {
  auto Source = MakeRef<TFakeField>(fkNormalData, dtLongInt, 5);
  auto Dest = MakeRef<TFakeField>(fkNormalData, dtLongInt, 0);
  Source->Invalid = true;
  AssignFieldValue(Source, Dest, true, true);
  EXPECT_EQ(Dest->Log, "");

  auto Date = MakeRef<TFakeField>(fkNormalData, dtDateTime, 45000.0);
  auto DateDest = MakeRef<TFakeField>(fkNormalData, dtDateTime, 0);
  EXPECT_EQ(ErrorCode([&] { AssignFieldValue(Date, DateDest, true, false); }), 13);
  EXPECT_EQ(ErrorText([&] { AssignFieldValue(Date, DateDest, true, false); }), "表达式结果数据类型非法");
  EXPECT_EQ(DateDest->Log, "");
}

}  // namespace
