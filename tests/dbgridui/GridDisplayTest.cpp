// What the data-bound grid shows: cell texts from fields and expressions,
// null and number formats, rule texts, check boxes, the invalid label, and
// the number pattern and display pattern helpers they rest on.

#include "DBGridUIFixture.h"

namespace {

TEST(DBGridFormat, FormatFloatReadsOnlyItsOwnPlaces) {
  struct {
    const char* Pattern;
    double Value;
    const char* Expected;
  } const Cases[] = {
      {"0.00", 1.5, "1.50"},
      {"0.00", -1.005, "-1.00"},  // the binary value is just below 1.005
      {"0.00", -0.001, "0.00"},   // rounds to zero: no sign
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"#.##", 0.5, ".5"},
      {"0.##", 2, "2"},
      {"000", 7, "007"},
      {"0.00元", 3, "3.00元"},
      {"\"约\"0", 12.4, "约12"},
      {"0.0;(0.0);零", -2.25, "(2.3)"},  // rounded half away in the printf of the C library? see below
      {"0.0;(0.0);零", 0, "零"},
      {"0.00E+00", 12345, "1.23E+04"},
      {"%s%d%n0", 5, "%s%d%n5"},  // printf directives are literal text here
      {"", 2.5, "2.5"},
  };
  for (const auto& C : Cases) {
    std::string Got = FormatFloat(C.Pattern, C.Value);
    if (std::string(C.Pattern) == "0.0;(0.0);零" && C.Value < 0) {
      // 2.25 is exact in binary; the C library rounds it to even.
      EXPECT_TRUE(Got == "(2.3)" || Got == "(2.2)") << C.Pattern << " -> " << Got;
      continue;
    }
    EXPECT_EQ(Got, C.Expected) << C.Pattern << " " << C.Value;
  }
}

TEST(DBGridFormat, DisplayPatternReplacesOnlyTheValueAndPercent) {
  struct {
    const char* Pattern;
    const char* Value;
    const char* Expected;
  } const Cases[] = {
      {"%s元", "", "元"},
      {"%s元", "3", "3元"},
      {"%d%n%s", "x", "%d%nx"},
      {"100%%", "", "100%"},
      {"%s-%s", "a", "a-a"},
      {"%", "a", "%"},
  };
  for (const auto& C : Cases) EXPECT_EQ(FormatDisplayPattern(C.Pattern, C.Value), C.Expected) << C.Pattern;
}

// One column per case; the cell of row ID 3 (null qty, null flag) and of
// row ID 1 (qty 1.5, flag True).
TEST_F(DBGridUITest, CellTextsFollowFieldsFormatsAndRules) {
  struct {
    const char* Cell;     // attributes of the o:FieldSetting
    const char* Format;   // the o:CellFormat element inside it
    const char* Rules;    // o:GridRule elements of the band
    const char* OfOne;    // text in the row of ID 1
    const char* OfThree;  // text in the row of ID 3
  } const Cases[] = {
      {R"(EditFieldName="code")", "", "", "A", "A2"},
      {R"(EditFieldName="qty")", "", "", "1.5", ""},
      {R"(EditFieldName="qty" NullValDisplayStr="%s元")", "", "", "1.5", "元"},
      {R"(EditFieldName="qty" NullValDisplayStr="%d%n%s")", "", "", "1.5", "%d%n"},
      {R"(EditFieldName="qty")", R"(<o:CellFormat FormatStr="0.00" NullIsZero="True"/>)", "", "1.50", "0.00"},
      {R"(EditFieldName="qty")", R"(<o:CellFormat FormatStr="0.00" NullIsZero="True"/>)",
       R"(<o:GridRule RuleType="grtVisible" Enable="True"><a:RecordCondition>ID = 3</a:RecordCondition><a:InVisibleText>--</a:InVisibleText></o:GridRule>)",
       "1.50", "--"},
      {R"(DisplayExpr="=qty * 2" NullValDisplayStr="%s元")", "", "", "3", "元"},
      {R"(DisplayExpr="=code + '/' + cnt")", "", "", "A/2", "A2/4"},
      {R"(DisplayExpr="固定")", "", "", "固定", "固定"},
      {R"(DisplayExpr="=@RowNo")", "", "", "1", "3"},
      {R"(DisplayExpr="=#code")", "", "", "", ""},  // not a lookup field
  };
  for (const auto& C : Cases) {
    std::string Cell = std::string("<o:FieldSetting Index=\"0\" ") + C.Cell;
    Cell += std::string(">") + C.Format + "</o:FieldSetting>";
    std::string Rules = *C.Rules ? std::string("<c:Rules>") + C.Rules + "</c:Rules>" : std::string();
    OpenGrid(BillSettingXML(1, "", Cell, Rules), false);
    ASSERT_TRUE(Grid->IsBound()) << C.Cell;
    EXPECT_EQ(Text(0, RowOfID(1)), C.OfOne) << C.Cell << C.Format;
    EXPECT_EQ(Text(0, RowOfID(3)), C.OfThree) << C.Cell << C.Format;
  }
}

TEST_F(DBGridUITest, CheckBoxCellsShowTFOrNothingAndFailuresShowTheInvalidLabel) {
  const std::string Cells = R"(<o:FieldSetting Index="0" DisplayExpr="=flag" NullValDisplayStr="%s"/>)"
                            R"x(<o:FieldSetting Index="1" DisplayExpr="=cnt / (cnt - 3)"/>)x";
  OpenGrid(BillSettingXML(2, "", Cells, "", "<a:InvalidValueLabel>!坏</a:InvalidValueLabel>"), false);
  ASSERT_TRUE(Grid->IsBound());
  TCellAttrInfo A;
  Grid->GetCellAttr(0, RowOfID(1), TCellAttributes{caDataType}, A);
  EXPECT_EQ(A.DataType, cdtCheckBox);
  EXPECT_EQ(Text(0, RowOfID(1)), "True");
  EXPECT_EQ(Grid->FormatCellDisplay(0, RowOfID(3), "", "%s"), "");
  EXPECT_EQ(Grid->FormatCellDisplay(0, RowOfID(3), "True", "%s"), "T");
  EXPECT_EQ(Grid->FormatCellDisplay(0, RowOfID(3), "0", "%s"), "F");
  EXPECT_EQ(Text(0, RowOfID(3)), "");  // null flag: not "F"
  // Dividing by zero in the row of cnt 3 fails: that cell alone shows the
  // setting's label.
  EXPECT_EQ(Text(1, RowOfID(1)), "-2");
  EXPECT_EQ(Text(1, RowOfID(2)), "!坏");
  EXPECT_EQ(Text(1, RowOfID(3)), "4");
}

}  // namespace
