#include "OstraJSonTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "OstraTypes.h"
#include "TestSupport.h"

// With no primary key set, the update prefix is empty.
TEST(OstraJSonTable, EmptyTableHasAnEmptyDataArray) {
  TJSonTable Table("tb_qtyproj");
  EXPECT_EQ(Table.GetJSON(true), R"({"TableName":"tb_qtyproj","Data":[]})");
  EXPECT_EQ(Table.GetUpdatePrefix(), "");
}

// One row holding every kind of value, compared byte for byte with text
// written out by hand.
TEST(OstraJSonTable, RowIsWrittenByteExact) {
  TJSonTable Table("tb_mcisingleproj");
  TJSonValue Row = TJSonTable::NewRow();
  Row.Put("name", "住宅/A \"1\"\\\t\r\n\b\f");
  // A whole number keeps a trailing point, so 100.0 is written as 100.
  Row.Put("area", 100.0);
  Row.Put("price", 1234.5678);
  Row.Put("count", 42);
  Row.Put("flag", true);
  Row.Put("none", TJSonValue());
  Row.Put("mark", "\xC2\xB7\x01\x7F");  // U+00B7, U+0001, DEL
  Table.AddRow(Row);
  EXPECT_EQ(Table.GetJSON(true),
            "{\"TableName\":\"tb_mcisingleproj\",\"Data\":[{\"name\":\"\\u4f4f\\u5b85\\/A "
            "\\\"1\\\"\\\\\\t\\r\\n\\b\\f\",\"area\":100.,\"price\":1234.5678,\"count\":42,\"flag\":true,"
            "\"none\":null,\"mark\":\"\\u00b7\\u0001\x7F\"}]}");
}

TEST(OstraJSonTable, CharactersOutsideTheBasicPlaneTravelAsTwoEscapes) {
  // A character above U+FFFF is written as its surrogate pair, here D83D followed by DE00.
  TJSonValue V("\xF0\x9F\x98\x80");  // U+1F600
  EXPECT_EQ(V.ToString(), "\"\\ud83d\\ude00\"");
}

// Under a decimal-comma locale too, as the application runs for such a user.
TEST(OstraJSonTable, FloatTextHasFifteenDigitsAndATrailingPoint) {
  // Active is asserted so that the cases cannot pass merely because the locale failed to switch;
  // the point must still come out under a decimal comma.
  TCommaLocale Comma;
  ASSERT_TRUE(Comma.Active());
  // At most fifteen significant digits: 1/3 stops after fifteen 3s, and 1234567890123456789 rounds
  // to 1.23456789012346. 1e15 would need sixteen digits, so it switches to exponent form with
  // three exponent digits, and its mantissa keeps the trailing point.
  struct {
    double Value;
    const char* Text;
  } Cases[] = {
      {0.0, "0."},
      {100.0, "100."},
      {-3.0, "-3."},
      {0.5, "0.5"},
      {1.0 / 3.0, "0.333333333333333"},
      {123456789012345.0, "123456789012345."},
      {1e15, "1.e+015"},
      {1234567890123456789.0, "1.23456789012346e+018"},
      {0.0001, "0.0001"},
      {0.00001234, "1.234e-005"},
      {1e-300, "1.e-300"},
      {2.25, "2.25"},
  };
  for (const auto& C : Cases) EXPECT_EQ(JSonFloatText(C.Value), C.Text) << C.Text;
}

TEST(OstraJSonTable, NonFiniteNumbersAreRefused) {
  // NaN and infinity have no JSON form.
  for (double V : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    EXPECT_THROW(JSonFloatText(V), EOstraException);
}

TEST(OstraJSonTable, RowsAreSentOnlyOnceWhenCleared) {
  TJSonTable Table("t");
  TJSonValue Row = TJSonTable::NewRow();
  Row.Put("id", "A");
  Table.AddRow(Row);
  EXPECT_EQ(Table.GetJSON(false), R"({"TableName":"t","Data":[{"id":"A"}]})");
  EXPECT_EQ(Table.GetJSON(true), R"({"TableName":"t","Data":[{"id":"A"}]})");
  // The previous call with true emptied the rows, so only the name remains.
  EXPECT_EQ(Table.GetJSON(true), R"({"TableName":"t","Data":[]})");
}

TEST(OstraJSonTable, PuttingAMemberAgainReplacesItInPlace) {
  TJSonValue Row = TJSonTable::NewRow();
  Row.Put("a", 1);
  Row.Put("b", 2);
  // Replacing a with a string keeps a before b.
  Row.Put("a", "x");
  EXPECT_EQ(Row.ToString(), R"({"a":"x","b":2})");
}

TEST(OstraJSonTable, TableNestsInARowOfAnother) {
  TJSonTable Pbs("tb_mciprojpbselement");
  TJSonValue Element = TJSonTable::NewRow();
  Element.Put("code", "01");
  Pbs.AddRow(Element);
  TJSonTable Proj("tb_mcisingleproj");
  TJSonValue Row = TJSonTable::NewRow();
  // GetRoot gives the whole table object, name and Data, as a member value.
  Row.Put("pbsarray", Pbs.GetRoot());
  Proj.AddRow(Row);
  EXPECT_EQ(Proj.GetJSON(true),
            R"({"TableName":"tb_mcisingleproj","Data":[{"pbsarray":)"
            R"({"TableName":"tb_mciprojpbselement","Data":[{"code":"01"}]}}]})");
}

TEST(OstraJSonTable, PrimaryKeyMakesTheUpdatePrefix) {
  TJSonTable Table("tb_qtyproj");
  Table.SetPrimaryKey("qtyprojid");
  EXPECT_EQ(Table.GetUpdatePrefix(), "operate=update&primarykey=qtyprojid&");
}

TEST(OstraJSonTable, TextThatIsNotUTF8IsRefused) {
  // Constructing the value accepts these bytes; the check happens only when the text is written.
  TJSonValue V(std::string("\xC4\xE3"));  // code page 936 bytes, not UTF-8
  EXPECT_THROW(V.ToString(), EOstraException);
}
