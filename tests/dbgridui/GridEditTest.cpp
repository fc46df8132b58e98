// Typed text committed through the field: separators, expressions over the
// record, dates, check boxes; refused input reverting the editor; who may
// open the editor.

#include "DBGridUIFixture.h"

namespace {

std::string EditSetting(const std::string& Rules = "") {
  return BillSettingXML(
      5, "",
      R"(<o:FieldSetting Index="0" EditFieldName="code"/><o:FieldSetting Index="1" EditFieldName="qty"/>)"
      R"(<o:FieldSetting Index="2" EditFieldName="cnt"/><o:FieldSetting Index="3" EditFieldName="at"/>)"
      R"(<o:FieldSetting Index="4" EditFieldName="flag"/>)",
      Rules);
}

TEST(DBGridFormat, ThousandSeparatorsGoOnlyWhereTheyGroupThreeDigits) {
  struct {
    const char* In;
    const char* Out;
  } const Cases[] = {
      {"1,234,567.5", "1234567.5"}, {"1234", "1234"},   {"1,23", "1,23"},
      {" 12,345 ", "12345"},        {"-1,000", "-1000"}, {"1,234,56.7", "1234,56.7"},
      {"1,2,3", "12,3"},  // characters are counted, not digits: the engine refuses the rest
  };
  for (const auto& C : Cases) EXPECT_EQ(RemoveThousandSeparators(C.In), C.Out) << C.In;
}

TEST_F(DBGridUITest, TypedTextIsCommittedThroughTheFieldOrRefusedWithTheEditorReverted) {
  struct {
    int Col;
    const char* Typed;
    const char* Field;
    const char* Stored;  // the field's text afterwards; null: unchanged and refused
  } const Cases[] = {
      {0, "X1", "code", "X1"},
      {1, "qty * 2", "qty", "3"},  // an expression over the record
      {1, "1,234.5", "qty", "1234.5"},
      {1, "1,23", "qty", nullptr},
      {2, "2,000", "cnt", "2000"},
      {3, "2021-03-04", "at", "2021-03-04"},
      {3, "2021-13-45", "at", nullptr},
      {3, "45000", "at", nullptr},  // a plain number is no date
      {3, "", "at", ""},
      // No number has a line break: refused, not trimmed into a number or
      // an empty cell; a text cell keeps it.
      {1, "12\r\n", "qty", nullptr},
      {1, "\r\n", "qty", nullptr},
      {2, "3\r\n4", "cnt", nullptr},
      {0, "X\r\nY", "code", "X\r\nY"},
  };
  for (const auto& C : Cases) {
    OpenGrid(EditSetting(), false);
    ASSERT_TRUE(Grid->IsBound());
    // The in-place editor lives only in a window that has the focus.
    ASSERT_TRUE(ShowFocused(Grid.get()));
    Pump();
    std::vector<std::string> Errors;
    Grid->OnInputError = [&](QObject*, int, int, const Ref<IVelaField>&, const Ref<IVelaRecord>&, int,
                             std::string& Msg, bool& Handled) {
      Errors.push_back(Msg);
      Handled = true;
    };
    const int Row = RowOfID(1);
    Ref<IVelaRecord> Rec = Grid->Handler()->GetRowRecord(C.Col, Row);
    const std::string Before = Rec->GetAsString(C.Field);
    Grid->GoToCell(C.Col, Row);
    Grid->ShowEditor();
    ASSERT_TRUE(Grid->EditorMode()) << C.Typed;
    const std::string StartText = Grid->GetEditorText();
    Grid->SetEditorText(C.Typed);
    const bool Closed = Grid->CanHideEditor();
    std::string Got = Rec->GetAsString(C.Field);
    if (std::string(C.Field) == "at" && !Got.empty()) Got = Got.substr(0, 10);
    if (C.Stored) {
      EXPECT_TRUE(Closed) << C.Typed;
      EXPECT_TRUE(Errors.empty()) << C.Typed << ": " << (Errors.empty() ? "" : Errors[0]);
      EXPECT_EQ(Got, C.Stored) << C.Typed;
    } else {
      EXPECT_FALSE(Closed) << C.Typed;
      EXPECT_EQ(Errors.size(), 1u) << C.Typed;
      EXPECT_EQ(Rec->GetAsString(C.Field), Before) << C.Typed;
      EXPECT_EQ(Grid->GetEditorText(), StartText) << C.Typed;
    }
    Grid->CancelEditor();
  }
}

// Ctrl+Enter and Alt+Enter put a line break into a text cell's editor,
// none into a number cell's.
TEST_F(DBGridUITest, OnlyATextCellTakesALineBreakFromTheKeyboard) {
  struct {
    int Col;
    bool Lines;
  } const Cases[] = {{0, true}, {1, false}, {2, false}};
  for (const auto& C : Cases) {
    for (Qt::KeyboardModifier Mod : {Qt::ControlModifier, Qt::AltModifier}) {
      SCOPED_TRACE(::testing::Message() << "column " << C.Col << " modifier " << Mod);
      OpenGrid(EditSetting(), false);
      ASSERT_TRUE(ShowFocused(Grid.get()));
      Pump();
      Grid->GoToCell(C.Col, RowOfID(1));
      QTest::keyClick(Grid.get(), Qt::Key_F2);
      ASSERT_TRUE(Grid->EditorMode());
      QTest::keyClick(Grid->InplaceEditor(), Qt::Key_End);
      QTest::keyClick(Grid->InplaceEditor(), Qt::Key_Return, Mod);
      Pump();
      EXPECT_EQ(Grid->InplaceEditor()->IsMultiLine(), C.Lines);
      EXPECT_EQ(Grid->GetEditorText().find('\n') != std::string::npos, C.Lines) << Grid->GetEditorText();
      Grid->CancelEditor();
    }
  }
}

TEST_F(DBGridUITest, ACheckBoxTakesTrueFromATrueText) {
  OpenGrid(EditSetting(), false);
  Grid->WriteCellText(4, RowOfID(2), "T");
  EXPECT_EQ(Bill->FindByID(2)->GetAsString("flag"), "True");
  // A write by code propagates its failure.
  EXPECT_THROW(Grid->WriteCellText(3, RowOfID(2), "not a date"), Exception);
}

TEST_F(DBGridUITest, RulesAndTheReadonlyExpressionDecideWhoMayEdit) {
  // Row ID 1 is read-only by a rule whose field condition asks the grid's
  // own editing answer again (the field-condition Readonly); that second
  // question must end. A colour rule shows the cells that are read-only.
  const std::string Rules =
      R"(<c:Rules><o:GridRule RuleType="grtReadonly" Enable="True"><a:RecordCondition>ID = 1</a:RecordCondition><a:FieldCondition>Readonly or True</a:FieldCondition><a:Readonly>True</a:Readonly></o:GridRule>)"
      R"(<o:GridRule RuleType="grtCanFocus" Enable="True"><a:RecordCondition>ID = 4</a:RecordCondition><a:CanFocus>False</a:CanFocus></o:GridRule>)"
      R"(<o:GridRule RuleType="grtBackColor" Enable="True"><a:FieldCondition>Readonly</a:FieldCondition><a:BackColor>255</a:BackColor></o:GridRule>)"
      R"(<o:GridRule RuleType="grtVisible" Enable="True"><a:RecordCondition>ID = 2</a:RecordCondition><a:InVisibleText>*</a:InVisibleText></o:GridRule></c:Rules>)";
  OpenGrid(EditSetting(Rules), false);
  ASSERT_TRUE(Grid->IsBound());
  auto CanEdit = [&](int ID) {
    bool Can = true;
    Grid->DoQueryEditorMode(0, u' ', Can, RowOfID(ID));
    return Can;
  };
  auto Back = [&](int ID) {
    TCellAttrInfo A;
    Grid->GetCellAttr(0, RowOfID(ID), TCellAttributes{caBackColor}, A);
    return A.BackColor;
  };
  EXPECT_FALSE(CanEdit(1));
  EXPECT_TRUE(CanEdit(3));
  EXPECT_EQ(Back(1), 255);
  EXPECT_NE(Back(3), 255);
  // A Visible rule shows its text and closes the cell to editing.
  EXPECT_EQ(Text(0, RowOfID(2)), "*");
  EXPECT_FALSE(CanEdit(2));
  EXPECT_TRUE(Grid->QueryReadOnly(0, RowOfID(4)));
  EXPECT_FALSE(Grid->QueryReadOnly(0, RowOfID(3)));
  Grid->SetReadonlyExpr("1 = 1");
  EXPECT_FALSE(CanEdit(3));
  Grid->SetReadonlyExpr("");
  EXPECT_TRUE(CanEdit(3));
}

}  // namespace

namespace {

TEST_F(DBGridUITest, LookupCellsShowAndTakeTheCaptionsOfTheirList) {
  std::string X = BillSettingXML(
      2, "",
      R"(<o:FieldSetting Index="0" EditFieldName="code"/>)"
      R"(<o:FieldSetting Index="1" EditFieldName="#kind" NullValDisplayStr="（无）"/>)");
  const std::string Bill = "<a:RefTableName>Bill<";
  X.replace(X.find(Bill), Bill.size(), "<a:RefTableName>Mat<");
  MakeGrid(X, DataSourceOver(Mat, false));
  Grid->SetActive(true);
  ASSERT_TRUE(Grid->IsBound());
  EXPECT_EQ(Text(1, 0), "一类");
  EXPECT_EQ(Text(1, 1), "二类");
  EXPECT_EQ(Text(1, 2), "");  // a null lookup is no null of the field's data
  EXPECT_EQ(Grid->GetEditStyle(1, 0), esDropDown);
  // A caption typed in stores its value; a value stays a value.
  Grid->WriteCellText(1, 2, "二类");
  EXPECT_EQ(Mat->FindByID(3)->GetAsInteger("kind"), 2);
  Grid->WriteCellText(1, 3, "1");
  EXPECT_EQ(Mat->FindByID(4)->GetAsInteger("kind"), 1);
  // An empty text empties the field.
  Grid->WriteCellText(1, 0, " ");
  EXPECT_TRUE(Mat->FindByID(1)->GetIsNull("kind"));
  // Neither a caption nor a value of an integer field: the field refuses.
  EXPECT_THROW(Grid->WriteCellText(1, 1, "三类"), Exception);
  EXPECT_EQ(Mat->FindByID(2)->GetAsInteger("kind"), 2);
}

TEST_F(DBGridUITest, GridAndDataSourceShareTheCursor) {
  OpenGrid(BillSettingXML(1, "", R"(<o:FieldSetting Index="0" EditFieldName="code"/>)", "",
                          "<a:ShowAsTree>True</a:ShowAsTree>"));
  ASSERT_TRUE(Grid->TreeGrid());
  TVelaDBDataSource* Ds = Grid->DataSource();
  Grid->GoToCell(0, RowOfID(3));
  ASSERT_GE(Ds->GetCurrentRow(), 0);
  EXPECT_EQ(Ds->GetCurrentRecord()->GetID(), 3);
  Ds->SetCurrentRow(Ds->GetDataSource()->FindRowOfRecord(Bill->FindByID(4).get()));
  EXPECT_EQ(Grid->Row(), RowOfID(4));
  // A collapsed parent opens to show the row the data source points at.
  Grid->SetRowExpanded(RowOfID(1), false);
  Ds->SetCurrentRow(Ds->GetDataSource()->FindRowOfRecord(Bill->FindByID(2).get()));
  EXPECT_EQ(Grid->Row(), RowOfID(2));
  EXPECT_TRUE(Grid->RowExpanded(RowOfID(1)));
}

TEST_F(DBGridUITest, OrderNumbersCountSiblingsOfTheSameLevel) {
  OpenGrid(BillSettingXML(1, "", R"(<o:FieldSetting Index="0" DisplayExpr="=@OrderNo"/>)"));
  EXPECT_EQ(Text(0, RowOfID(1)), "1");
  EXPECT_EQ(Text(0, RowOfID(2)), "1");
  EXPECT_EQ(Text(0, RowOfID(3)), "2");
  EXPECT_EQ(Text(0, RowOfID(4)), "2");
}

}  // namespace
