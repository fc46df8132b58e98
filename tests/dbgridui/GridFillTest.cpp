// Range fill by copy and by series, clearing with Delete, and the text
// clipboard: tab-separated lines out, and in inside one transaction.

#include <QTest>

#include <functional>
#include <memory>

#include "DBGridUIFixture.h"
#include "VelaClipbrdRule.h"

namespace {

// Over table Mat: code, qty, cnt, at; no title rows, so grid row = ID - 1.
std::string MatSetting(const std::string& Rules = "") {
  // BillSettingXML builds its setting over table Bill, so the reference is retargeted afterwards.
  std::string X = BillSettingXML(
      4, "",
      R"(<o:FieldSetting Index="0" EditFieldName="code"/><o:FieldSetting Index="1" EditFieldName="qty"/>)"
      R"(<o:FieldSetting Index="2" EditFieldName="cnt"/><o:FieldSetting Index="3" EditFieldName="at"/>)",
      Rules);
  const std::string Bill = "<a:RefTableName>Bill<";
  // The search includes the trailing '<', so only the exact name Bill matches. If the text were
  // not there, find would give npos and std::string::replace would throw std::out_of_range.
  X.replace(X.find(Bill), Bill.size(), "<a:RefTableName>Mat<");
  return X;
}

class DBGridFillTest : public DBGridUITest {
protected:
  // SetActive(true) binds the grid, and every test here needs the grid bound before it fills or
  // pastes.
  void OpenMat(const std::string& Rules = "") {
    MakeGrid(MatSetting(Rules), DataSourceOver(Mat, false));
    Grid->SetActive(true);
    ASSERT_TRUE(Grid->IsBound());
  }
  // Values are read from the table, not from the grid, so the tests check what the fill or paste
  // actually wrote.
  std::string Value(int ID, const char* Field) { return Mat->FindByID(ID)->GetAsString(Field); }
  // Gives, for example, TGridRect{0, 1, 1, 2} as "0,1,1,2".
  static std::string RectText(const TGridRect& R) {
    return std::to_string(R.Left) + "," + std::to_string(R.Top) + "," + std::to_string(R.Right) + "," +
           std::to_string(R.Bottom);
  }
};

TEST_F(DBGridFillTest, FillCopiesOrCountsOnAsTheSourceAndCtrlSay) {
  struct {
    const char* Name;
    const char* Field;
    int Col;
    const char* Start;  // written into ID 1 first
    bool Ctrl;
    std::vector<std::string> Expected;  // IDs 1 to 4 afterwards
  } const Cases[] = {
      {"number copies", "qty", 1, "1.5", false, {"1.5", "1.5", "1.5", "1.5"}},
      {"number with Ctrl counts", "qty", 1, "1.5", true, {"1.5", "2.5", "3.5", "4.5"}},
      {"decimals kept", "qty", 1, "0.10", true, {"0.1", "1.1", "2.1", "3.1"}},
      {"negative counts by value", "cnt", 2, "-5", true, {"-5", "-4", "-3", "-2"}},
      {"text with a number counts", "code", 0, "A7", false, {"A7", "A8", "A9", "A10"}},
      {"text with Ctrl copies", "code", 0, "A7", true, {"A7", "A7", "A7", "A7"}},
      {"text without number copies", "code", 0, "AB", false, {"AB", "AB", "AB", "AB"}},
      {"zero-padded", "code", 0, "X-009", false, {"X-009", "X-010", "X-011", "X-012"}},
  };
  // Each case builds a new grid. Only ID 1 is written beforehand, because the fill overwrites IDs
  // 2 to 4. A result of 0 means no cell refused. Ctrl turns a number's copy into a series and a
  // text's series into a copy: "1.5" with Ctrl gives 1.5, 2.5, 3.5, 4.5. "0.10" comes back as
  // "0.1" because qty stores a number.
  for (const auto& C : Cases) {
    OpenMat();
    Mat->FindByID(1)->SetAsString(C.Field, C.Start);
    Grid->GoToCell(C.Col, 0);
    EXPECT_EQ(Grid->FillRange(TGridRect{C.Col, 0, C.Col, 0}, TGridRect{C.Col, 0, C.Col, 3}, C.Ctrl), 0) << C.Name;
    std::vector<std::string> Got;
    for (int Id = 1; Id <= 4; ++Id) Got.push_back(Value(Id, C.Field));
    EXPECT_EQ(Got, C.Expected) << C.Name;
  }
}

TEST_F(DBGridFillTest, FillCountsTheCellsThatRefused) {
  OpenMat();
  Mat->FindByID(2)->SetAsString("code", "A1");
  Grid->GoToCell(0, 1);
  // A series over all four columns: the number and date cells refuse the
  // texts A2 to A5, the code cell below takes its A2.
  EXPECT_EQ(Grid->FillRange(TGridRect{0, 1, 0, 1}, TGridRect{0, 1, 3, 2}, false), 6);
  // Four columns by two rows make 8 cells. Taking away the source cell and the code cell below it
  // leaves the 6 refusals counted. ID 3 is grid row 2, so it holds the series value.
  EXPECT_EQ(Value(3, "code"), "A2");
}

TEST_F(DBGridFillTest, DeleteClearsTheSelectedCellsThatARuleAllows) {
  // The rule allows clearing every record except MatID 2. The selection covers column 0, rows 0 to
  // 2, which are IDs 1 to 3. So ID 2 keeps A1, and ID 4, which lies outside the selection, keeps
  // B.
  OpenMat(R"(<c:Rules><o:GridRule RuleType="grtClearCell" Enable="True"><a:RecordCondition>MatID &lt;&gt; 2</a:RecordCondition><a:AllowClear>True</a:AllowClear></o:GridRule></c:Rules>)");
  ASSERT_TRUE(ShowFocused(Grid.get()));
  Pump();
  Grid->GoToCell(0, 0);
  Grid->Selections().SetRange(TGridRect{0, 0, 0, 2}, true);
  QTest::keyClick(Grid.get(), Qt::Key_Delete);
  EXPECT_EQ(Value(1, "code"), "");
  EXPECT_EQ(Value(2, "code"), "A1");
  EXPECT_EQ(Value(3, "code"), "");
  EXPECT_EQ(Value(4, "code"), "B");
}

// A grid that has the keyboard, as a user's grid has it: shown, its window
// active and the grid focused.
void GiveFocus(QWidget* G) {
  // The key clicks are sent to the focused widget. The window must be active before setFocus can
  // give the grid focus, so each step waits for its state before the next one.
  G->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(G));
  G->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(G));
  G->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([G] { return G->hasFocus(); }));
}

TEST_F(DBGridFillTest, DeleteAndBackspaceEmptyAnOpenListEditorOnlyForAnOptionalChoice) {
  struct {
    const char* Name;
    Qt::Key Key;
    bool Required;
    bool Emptied;
  } const Cases[] = {
      {"Delete on an optional choice", Qt::Key_Delete, false, true},
      {"Backspace on an optional choice", Qt::Key_Backspace, false, true},
      {"Delete on a required choice", Qt::Key_Delete, true, false},
  };
  std::string X = BillSettingXML(
      2, "", R"(<o:FieldSetting Index="0" EditFieldName="code"/><o:FieldSetting Index="1" EditFieldName="grade"/>)");
  // 21 is the length of "<a:RefTableName>Bill<": 16 characters for the tag and 5 for "Bill<".
  X.replace(X.find("<a:RefTableName>Bill<"), 21, "<a:RefTableName>Mat<");
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The value and the required flag are set again for every case, because an earlier case may
    // have nulled grade.
    Mat->FindByID(1)->SetAsString("grade", "重要");
    Mat->GetTableSchema()->GetFieldSchemas()->Find("grade")->SetRequired(C.Required);
    MakeGrid(X, DataSourceOver(Mat, false));
    Grid->SetActive(true);
    ASSERT_TRUE(Grid->IsBound());
    GiveFocus(Grid.get());
    Grid->GoToCell(1, 0);
    ASSERT_EQ(Grid->GetEditStyle(1, 0), esDropDownList);
    QTest::keyClick(Grid.get(), Qt::Key_F2);
    ASSERT_TRUE(Grid->EditorMode());
    const std::string Before = Grid->GetEditorText();
    ASSERT_FALSE(Before.empty());
    // The key goes to the in-place editor, not to the grid, since the open editor has the
    // keyboard. Return then closes it and writes the text to the field, which the null check reads
    // back.
    QTest::keyClick(Grid->InplaceEditor(), C.Key);
    EXPECT_EQ(Grid->GetEditorText(), C.Emptied ? std::string() : Before);
    QTest::keyClick(Grid->InplaceEditor(), Qt::Key_Return);
    EXPECT_FALSE(Grid->EditorMode());
    EXPECT_EQ(Mat->FindByID(1)->GetIsNull("grade"), C.Emptied);
  }
}

TEST_F(DBGridFillTest, TextCopiedOutIsPastedBackAndAFailingLineTakesEverythingBack) {
  SetVelaClipboard(nullptr);
  OpenMat();
  Grid->GoToCell(0, 0);
  Grid->Selections().SetRange(TGridRect{0, 0, 1, 1}, true);
  ASSERT_TRUE(Grid->CopyToClipboard());
  std::string Text;
  ASSERT_TRUE(VelaClipboard().ReadText(Text));
  // Cells are separated by a tab and lines by CR LF, with no line ending after the last line.
  EXPECT_EQ(Text, "A\t1.5\r\nA1\t2");
  // Into rows 3 and 4 through the keys.
  ASSERT_TRUE(ShowFocused(Grid.get()));
  Pump();
  Grid->GoToCell(0, 2);
  Grid->Selections().SetRange(TGridRect{0, 2, 0, 2}, true);
  // The selection is a single cell, but the 2 by 2 text still lands on rows 2 and 3 and columns 0
  // and 1, starting at that cell.
  QTest::keyClick(Grid.get(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Value(3, "code"), "A");
  EXPECT_EQ(Value(3, "qty"), "1.5");
  EXPECT_EQ(Value(4, "code"), "A1");
  EXPECT_EQ(Value(4, "qty"), "2");
  // The second line fails: the first one's writes are taken back too.
  VelaClipboard().PutText("Z1\t7\r\nZ2\tnot a number\r\n");
  Grid->GoToCell(0, 0);
  Grid->Selections().SetRange(TGridRect{0, 0, 0, 0}, true);
  EXPECT_NE(ErrorMessage<EVelaException>([&] { Grid->PasteFromClipboard(); }).find("粘贴失败，详细信息如下："),
            std::string::npos);
  EXPECT_EQ(Value(1, "code"), "A");
  EXPECT_EQ(Value(1, "qty"), "1.5");
  EXPECT_EQ(Value(2, "code"), "A1");
}

TEST_F(DBGridFillTest, APasteStartsAtTheSelectionsTopRowAndAtTheFirstCellOfWholeRowsOrColumns) {
  struct {
    const char* Name;
    TGridCoord Current;
    // Selections are made by factories, because a unique_ptr cannot be copied out of the const
    // case array. Each run gets a new one.
    std::function<std::unique_ptr<TGridSelection>()> Selection;
    const char* Text;
    std::vector<std::string> Codes, Qtys;  // IDs 1 to 4 afterwards
  } const Cases[] = {
      {"a range pastes from its top row, not the current one",
       {0, 2},
       [] { return std::make_unique<TRangeSelection>(TGridRect{0, 1, 0, 2}, false); },
       "P1\r\nP2",
       {"A", "P1", "P2", "B"},
       {"1.5", "2", "", "10"}},
      {"a row selection pastes from the first column",
       {1, 1},
       [] { return std::make_unique<TRowSelection>(1, 1); },
       "R1\t9",
       {"A", "R1", "A2", "B"},
       {"1.5", "9", "", "10"}},
      {"a column selection pastes from the first row",
       {1, 2},
       [] { return std::make_unique<TColSelection>(1, 1); },
       "7\r\n8",
       {"A", "A1", "A2", "B"},
       {"7", "8", "", "10"}},
      {"lines ended by CR alone are rows as well",
       {1, 2},
       [] { return std::make_unique<TColSelection>(1, 1); },
       "7\r8\r",
       {"A", "A1", "A2", "B"},
       {"7", "8", "", "10"}},
  };
  SetVelaClipboard(nullptr);
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const char* Codes0[] = {"A", "A1", "A2", "B"};
    // The codes and qtys are written again before each case, because the previous case's paste
    // changed them.
    for (int Id = 1; Id <= 4; ++Id) Mat->FindByID(Id)->SetAsString("code", Codes0[Id - 1]);
    Mat->FindByID(1)->SetAsString("qty", "1.5");
    Mat->FindByID(2)->SetAsString("qty", "2");
    OpenMat();
    Grid->GoToCell(C.Current.X, C.Current.Y);
    Grid->Selections().Add(C.Selection(), true);
    VelaClipboard().PutText(C.Text);
    ASSERT_TRUE(Grid->PasteFromClipboard());
    std::vector<std::string> Codes, Qtys;
    for (int Id = 1; Id <= 4; ++Id) {
      Codes.push_back(Value(Id, "code"));
      Qtys.push_back(Value(Id, "qty"));
    }
    EXPECT_EQ(Codes, C.Codes);
    EXPECT_EQ(Qtys, C.Qtys);
  }
}

// Wherever inside a block of two columns and two rows the current cell
// ended up, the text lands on the block's top-left cell, the cell after the
// block stays as it was, and the pasted cells become the selection with
// the current cell at its corner.
TEST_F(DBGridFillTest, APasteIntoSeveralColumnsAndRowsStartsAtTheirTopLeftCell) {
  struct {
    const char* Name;
    std::function<void(TVelaDBGrid*)> Select;
    const char* Text;
    std::vector<std::string> Rows;  // IDs 1 to 4 afterwards, "code qty cnt"
    const char* Selected;  // left,top,right,bottom
    TGridCoord Current;
  } const Cases[] = {
      {"a range widened by Shift and the arrows from its top-left cell",
       [](TVelaDBGrid* G) {
         G->GoToCell(0, 1);
         QTest::keyClick(G, Qt::Key_Right, Qt::ShiftModifier);
         QTest::keyClick(G, Qt::Key_Down, Qt::ShiftModifier);
         ASSERT_EQ(G->Selections().Count(), 1);
         ASSERT_EQ(RectText(G->Selections().GetItem(0)->Rect()), "0,1,1,2");
         ASSERT_EQ(G->Col(), 1);
         ASSERT_EQ(G->Row(), 2);
       },
       "5\t6\r\n7\t8",
       {"A 1.5 2", "5 6 3", "7 8 4", "B 10 5"},
       "0,1,1,2",
       {0, 1}},
      {"a range widened by Shift and the arrows towards its top-left cell",
       [](TVelaDBGrid* G) {
         G->GoToCell(2, 2);
         QTest::keyClick(G, Qt::Key_Left, Qt::ShiftModifier);
         QTest::keyClick(G, Qt::Key_Up, Qt::ShiftModifier);
         ASSERT_EQ(RectText(G->Selections().GetItem(0)->Rect()), "1,1,2,2");
       },
       "5\t6\r\n7\t8",
       {"A 1.5 2", "A1 5 6", "A2 7 8", "B 10 5"},
       "1,1,2,2",
       {1, 1}},
      {"a range made with its current cell at the top-left",
       [](TVelaDBGrid* G) {
         G->GoToCell(0, 1);
         G->Selections().SetRange(TGridRect{0, 1, 1, 2}, true);
       },
       "5\t6\r\n7\t8",
       {"A 1.5 2", "5 6 3", "7 8 4", "B 10 5"},
       "0,1,1,2",
       {0, 1}},
      {"text smaller than the range fills its top-left part",
       [](TVelaDBGrid* G) {
         G->GoToCell(1, 2);
         G->Selections().SetRange(TGridRect{0, 1, 1, 2}, true);
       },
       "5",
       {"A 1.5 2", "5 2 3", "A2  4", "B 10 5"},
       "0,1,0,1",
       {0, 1}},
      {"two whole rows take the text from their first column",
       [](TVelaDBGrid* G) {
         G->GoToCell(2, 2);
         G->Selections().Add(std::make_unique<TRowSelection>(1, 2), true);
       },
       "5\t6\r\n7\t8",
       {"A 1.5 2", "5 6 3", "7 8 4", "B 10 5"},
       "0,1,1,2",
       {0, 2}},
      {"two whole columns take the text from their first column and row",
       [](TVelaDBGrid* G) {
         G->GoToCell(2, 2);
         G->Selections().Add(std::make_unique<TColSelection>(1, 2), true);
         ASSERT_EQ(G->Col(), 2);
         ASSERT_EQ(G->Row(), 2);
       },
       "5\t6\r\n7\t8",
       {"A 5 6", "A1 7 8", "A2  4", "B 10 5"},
       "1,0,2,1",
       {1, 0}},
      {"a single cell pastes from itself",
       [](TVelaDBGrid* G) {
         G->GoToCell(1, 2);
         G->Selections().SetRange(TGridRect{1, 2, 1, 2}, true);
       },
       "5\t6\r\n7\t8",
       {"A 1.5 2", "A1 2 3", "A2 5 6", "B 7 8"},
       "1,2,2,3",
       {1, 2}},
  };
  SetVelaClipboard(nullptr);
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The model is rebuilt for each case, so the table starts from the fixture's data and not from
    // what the previous paste wrote.
    Model = BuildFixtureModel(Ref<IVelaEngine>(VelaDefaultEngine()), GridUIModelText());
    Mat = Model->FindTable("DB", "Mat");
    OpenMat();
    ASSERT_TRUE(ShowFocused(Grid.get()));
    Pump();
    C.Select(Grid.get());
    // An ASSERT inside the Select lambda only returns from the lambda, so the test stops here when
    // one fired.
    if (HasFatalFailure()) return;
    VelaClipboard().PutText(C.Text);
    // An exception from the paste becomes a failure with its message, and the checks below still
    // run.
    try {
      ASSERT_TRUE(Grid->PasteFromClipboard());
    } catch (const Exception& E) {
      ADD_FAILURE() << E.Message();
    }
    std::vector<std::string> Rows;
    for (int Id = 1; Id <= 4; ++Id)
      Rows.push_back(Value(Id, "code") + " " + Value(Id, "qty") + " " + Value(Id, "cnt"));
    EXPECT_EQ(Rows, C.Rows);
    ASSERT_EQ(Grid->Selections().Count(), 1);
    EXPECT_EQ(RectText(Grid->Selections().GetItem(0)->Rect()), C.Selected);
    EXPECT_EQ(Grid->Col(), C.Current.X);
    EXPECT_EQ(Grid->Row(), C.Current.Y);
    // The grid is dropped before the next case replaces the model that it was bound over.
    Grid.reset();
  }
}

TEST_F(DBGridFillTest, CopyingWholeColumnsTakesTheFooterTotalRowsAlong) {
  SetVelaClipboard(nullptr);
  // The footer total row holds a text in column 0 and the sum of qty in column 1.
  OpenMat(R"x(<c:TotalRows><o:TotalRow><a:RowHeight>20</a:RowHeight><c:FieldSettings><o:FieldSetting Index="0" Value="'合计'"/><o:FieldSetting Index="1" Value="=grid.sum(qty)"/></c:FieldSettings></o:TotalRow></c:TotalRows>)x");
  ASSERT_EQ(Grid->BottomRowCount(), 1);
  struct {
    const char* Name;
    std::function<std::unique_ptr<TGridSelection>()> Selection;
    const char* Text;
  } const Cases[] = {
      {"a column", [] { return std::make_unique<TColSelection>(1, 1); }, "1.5\r\n2\r\n\r\n10\r\n13.5"},
      {"everything", [] { return std::make_unique<TFullSelection>(); },
       "A\t1.5\t2\t43832\r\nA1\t2\t3\t\r\nA2\t\t4\t\r\nB\t10\t5\t\r\n合计\t13.5\t\t"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Grid->Selections().Add(C.Selection(), true);
    ASSERT_TRUE(Grid->CopyToClipboard());
    std::string Text;
    ASSERT_TRUE(VelaClipboard().ReadText(Text));
    EXPECT_EQ(Text, C.Text);
  }
}

}  // namespace
