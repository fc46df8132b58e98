// The grid's actions: rows copied and pasted between two grids through the
// clipboard, a reject rule blocking a cut, states recomputed once per burst
// of notifications.

#include <QTest>

#include "DBGridUIFixture.h"
#include "VelaClipbrdRule.h"
#include "VelaDBActns.h"

namespace {

// Builds the two-column code/qty setting with no fixed columns, then swaps the band's table from
// Bill to Mat; Rules goes inside that band.
std::string MatGrid(const std::string& Rules = "") {
  std::string X = BillSettingXML(
      2, "", R"(<o:FieldSetting Index="0" EditFieldName="code"/><o:FieldSetting Index="1" EditFieldName="qty"/>)",
      Rules, "<a:FixedCols>0</a:FixedCols>");
  const std::string Bill = "<a:RefTableName>Bill<";
  X.replace(X.find(Bill), Bill.size(), "<a:RefTableName>Mat<");
  return X;
}

class DBGridActionTest : public DBGridUITest {
protected:
  void SetUp() override {
    DBGridUITest::SetUp();
    SetVelaClipboard(nullptr);
  }
  void Focus(TVelaDBGrid* G) {
    ASSERT_TRUE(ShowFocused(G));
    Pump();
  }
  void SelectRow(TVelaDBGrid* G, int Row) {
    G->GoToCell(0, Row);
    // Moves the current cell to the row first, then selects every column of it, so copy and cut
    // act on the whole record.
    G->Selections().SetRange(TGridRect{0, Row, G->ColCount() - 1, Row}, true);
  }
  // Works like the fixture's RowOfID but for any grid; returns -1 when no row shows the record.
  int RowOfIn(TVelaDBGrid* G, int ID) {
    for (int R = 0; R < G->TotalRowCount(); ++R)
      if (Ref<IVelaRecord> Rec = G->Handler()->GetRowRecord(0, R); Rec && Rec->GetID() == ID) return R;
    return -1;
  }
};

TEST_F(DBGridActionTest, RowsCopiedInOneGridArePastedInAnother) {
  // Not a tree: Mat has no pid field, so the data source lists its four records flat.
  MakeGrid(MatGrid(), DataSourceOver(Mat, false));
  Grid->SetActive(true);
  Grid->ClipboardEngine = Ref<IVelaEngine>(VelaDefaultEngine());
  Focus(Grid.get());
  SelectRow(Grid.get(), RowOfID(2));
  QTest::keyClick(Grid.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_FALSE(VelaClipboard().HasText());  // rows, not text

  // A second grid over another model's table takes the copied row.
  Ref<IVelaModel> Model2 = BuildFixtureModel(Ref<IVelaEngine>(VelaDefaultEngine()), GridUIModelText());
  // A separate model built from the same text, so its Mat table starts with the same four records.
  Ref<IVelaTable> Mat2 = Model2->FindTable("DB", "Mat");
  auto* Ds2 = DataSourceOver(Mat2, false);
  auto Second = std::make_unique<TVelaDBGrid>();
  Second->SetPersistentStyle(psFromDFM);
  Second->SetPersistentValue(MatGrid());
  Second->SetDataSource(Ds2);
  Second->SetActive(true);
  Second->ClipboardEngine = Ref<IVelaEngine>(VelaDefaultEngine());
  Focus(Second.get());
  // Record 4 is B, the last row, so the pasted row should land just before it.
  Second->GoToCell(0, RowOfIn(Second.get(), 4));
  QTest::keyClick(Second.get(), Qt::Key_V, Qt::ControlModifier);
  // The paste adds one record to the second model's table, taking it from four to five, while the
  // first model's table stays at four.
  ASSERT_EQ(Mat2->GetRecordCount(), 5);
  Pump();
  std::vector<std::string> Codes;
  for (int R = 0; R < Second->TotalRowCount(); ++R) Codes.push_back(Second->GetCellText(0, R));
  EXPECT_EQ(Codes, (std::vector<std::string>{"A", "A1", "A2", "A1", "B"}));  // pasted before the current row
  EXPECT_EQ(Mat->GetRecordCount(), 4);
  Second.reset();
}

TEST_F(DBGridActionTest, ARejectRuleBlocksTheCutOfItsRowsOnly) {
  // The rule rejects deleting the record with MatID 2, so cutting that row must leave it in place,
  // while cutting row 3 removes it.
  MakeGrid(MatGrid(R"(<c:Rules><o:GridRule RuleType="grtRejectDelete" Enable="True"><a:RecordCondition>MatID = 2</a:RecordCondition></o:GridRule></c:Rules>)"),
           DataSourceOver(Mat, false));
  Grid->SetActive(true);
  Grid->ClipboardEngine = Ref<IVelaEngine>(VelaDefaultEngine());
  Focus(Grid.get());
  SelectRow(Grid.get(), RowOfID(2));
  QTest::keyClick(Grid.get(), Qt::Key_X, Qt::ControlModifier);
  Pump();
  EXPECT_EQ(Mat->GetRecordCount(), 4);
  EXPECT_NE(Mat->FindByID(2), nullptr);
  SelectRow(Grid.get(), RowOfID(3));
  QTest::keyClick(Grid.get(), Qt::Key_X, Qt::ControlModifier);
  Pump();
  EXPECT_EQ(Mat->GetRecordCount(), 3);
  EXPECT_EQ(Mat->FindByID(3), nullptr);
  // The cut rows are on the clipboard: pasting brings the record back.
  SelectRow(Grid.get(), RowOfID(4));
  // Back to four records: three after the cut, plus the pasted one.
  QTest::keyClick(Grid.get(), Qt::Key_V, Qt::ControlModifier);
  Pump();
  EXPECT_EQ(Mat->GetRecordCount(), 4);
}

TEST_F(DBGridActionTest, StatesFollowTheGridOncePerBurst) {
  OpenGrid(BillSettingXML(1, "", R"(<o:FieldSetting Index="0" EditFieldName="code"/>)",
                          R"x(<c:TotalRows><o:TotalRow><a:RowHeight>20</a:RowHeight><c:FieldSettings><o:FieldSetting Index="0" Value="'合计'"/></c:FieldSettings></o:TotalRow></c:TotalRows>)x",
                          "<a:TotalRowAtFooter>False</a:TotalRowAtFooter>"));
  TVelaGridCopyAction Action;
  Action.SetGrid(Grid.get());
  int Updates = 0;
  QObject::connect(&Action, &QAction::changed, [&] { ++Updates; });
  Pump();
  // Three moves in a row, made before the message loop runs, leave a single update pending rather
  // than three recomputes.
  Grid->GoToCell(0, RowOfID(1));
  Grid->GoToCell(0, RowOfID(2));
  Grid->GoToCell(0, RowOfID(3));
  EXPECT_TRUE(Action.UpdatePending());
  // Running the loop performs the pending update and clears the flag.
  Pump();
  EXPECT_FALSE(Action.UpdatePending());
  EXPECT_TRUE(Action.isEnabled());
  // On the total row a grid action is off unless told otherwise; copying
  // needs record rows whatever it is told.
  TVelaGridAction Plain;
  Plain.SetGrid(Grid.get());
  // With TotalRowAtFooter False, the total stays in the main grid as its last row.
  Grid->GoToCell(0, Grid->TotalRowCount() - 1);
  Pump();
  EXPECT_FALSE(Action.isEnabled());
  EXPECT_FALSE(Plain.isEnabled());
  Plain.EnabledAtTotalRow = true;
  Action.EnabledAtTotalRow = true;
  // UpdateState recomputes at once, so the new EnabledAtTotalRow takes effect without pumping.
  Plain.UpdateState();
  Action.UpdateState();
  EXPECT_TRUE(Plain.isEnabled());
  EXPECT_FALSE(Action.isEnabled());
  // A grid that goes away leaves the action without grid.
  Grid.reset();
  EXPECT_EQ(Action.Grid(), nullptr);
  EXPECT_EQ(Plain.Grid(), nullptr);
  (void)Updates;
}

}  // namespace
