// The grid inside its form: opening when the form has been read, a
// refresh that outlives the grid's window, rows appended for a long text
// paste by the form's append action, totals that follow their data, and
// the setting's options on the grid as the current cell moves.

#include <QWidget>

#include "DBGridUIFixture.h"
#include "VelaClipbrdRule.h"
#include "VelaDBActns.h"
#include "VelaMsgBox.h"

// An action of the form that appends one empty bill.
class TAppendBillAction : public TVelaGridAction {
  Q_OBJECT
public:
  TAppendBillAction(QObject* Owner, Ref<IVelaTable> Table) : TVelaGridAction(Owner), FTable(std::move(Table)) {}
  bool Allowed = true;
  int Runs = 0;
  // Runs after this many add nothing (a form whose action stops short).
  int Adds = 1 << 30;
  bool GetEnabledState() override { return Allowed && TVelaGridAction::GetEnabledState(); }
  void ExecuteTarget() override {
    if (++Runs <= Adds) FTable->Append(FTable->NewRecord());
  }

private:
  Ref<IVelaTable> FTable;
};

namespace {

std::string FlatSetting(const std::string& Top = "", bool FilterRow = false) {
  std::string X = BillSettingXML(
      2,
      R"(<o:TitleRow><a:RowHeight>22</a:RowHeight><c:TitleCells><o:TitleCell Index="0" Caption="编码"/><o:TitleCell Index="1" Caption="次数"/></c:TitleCells></o:TitleRow>)",
      R"(<o:FieldSetting Index="0" EditFieldName="code"/><o:FieldSetting Index="1" EditFieldName="cnt"/>)", "", Top);
  if (FilterRow)
    X.insert(X.find("<c:TableSettings>"),
             R"(<c:FilterRows><o:FilterRow><a:RowHeight>20</a:RowHeight></o:FilterRow></c:FilterRows>)");
  return X;
}

class DBGridFormTest : public DBGridUITest {
protected:
  // Frees the grid before the window it was put into, which would free it
  // as its child otherwise.
  struct TDropGrid {
    std::unique_ptr<TVelaDBGrid>& Grid;
    ~TDropGrid() { Grid.reset(); }
  };
  void SetUp() override {
    DBGridUITest::SetUp();
    // The presenter the program's tests share (boxes recorded, not shown):
    // a test here that answers boxes its own way gives it back afterwards.
    FPresenter = SetMessageBoxPresenter(nullptr);
    SetMessageBoxPresenter(FPresenter);
  }
  void TearDown() override {
    SetVelaRowAppendActionClass(nullptr);
    SetMessageBoxPresenter(FPresenter);
    DBGridUITest::TearDown();
  }
  TMessageBoxPresenter FPresenter;
  // A data source and a grid as a form reads them: every property set
  // while loading, nothing opened yet.
  TVelaDBGrid* ReadGrid(const std::string& XML, bool DataSourceActive, bool WithDataSource = true) {
    Grid = std::make_unique<TVelaDBGrid>();
    Grid->setObjectName("dbgFloor");
    Grid->BeginLoading();
    Grid->SetPersistentStyle(psFromDFM);
    Grid->SetPersistentValue(XML);
    Grid->Setting()->SetActive(true);
    if (WithDataSource) {
      TVelaDBDataSource* Ds = DataSourceOver(Bill, false);
      Ds->BeginLoading();
      Ds->SetActive(DataSourceActive);
      Grid->SetDataSource(Ds);
    }
    Grid->SetActive(true);
    return Grid.get();
  }
};

TEST_F(DBGridFormTest, AGridReadAsActiveOpensWhenTheFormHasBeenRead) {
  ReadGrid(FlatSetting(), true);
  EXPECT_FALSE(Grid->IsBound()) << "nothing opens while the form is read";
  EXPECT_TRUE(Grid->Setting()->IsLoading());
  Grid->Loaded();
  ASSERT_TRUE(Grid->IsBound());
  EXPECT_TRUE(Grid->Active());
  EXPECT_TRUE(Grid->DataSource()->GetActive());
  EXPECT_EQ(Grid->Setting()->objectName().toStdString(), "dbgFloor_GridSetting");
  EXPECT_EQ(Text(0, RowOfID(4)), "B");
  // A setting that has a name keeps it.
  ReadGrid(FlatSetting(), true);
  Grid->Setting()->setObjectName("Own");
  Grid->Loaded();
  EXPECT_EQ(Grid->Setting()->objectName().toStdString(), "Own");
}

TEST_F(DBGridFormTest, AGridWhoseDataOrSettingIsNotThereStaysClosed) {
  struct {
    const char* Name;
    bool WithDataSource, DataSourceActive;
    std::string XML;
    bool Raises;
  } const Cases[] = {
      {"no data source", false, false, FlatSetting(), false},
      {"a data source read as inactive", true, false, FlatSetting(), false},
      {"a setting that cannot load", true, true, "<o:GridSetting", true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    ReadGrid(C.XML, C.DataSourceActive, C.WithDataSource);
    if (C.Raises)
      EXPECT_THROW(Grid->Loaded(), Exception);
    else
      EXPECT_NO_THROW(Grid->Loaded());
    EXPECT_FALSE(Grid->Active());
    EXPECT_FALSE(Grid->IsBound());
    EXPECT_FALSE(Grid->IsLoading());
    // The form ends the reading of its other components; then the grid
    // opens as usual.
    if (!C.Raises && C.WithDataSource) {
      if (Grid->DataSource()->IsLoading()) Grid->DataSource()->Loaded();
      Grid->SetActive(true);
      EXPECT_TRUE(Grid->IsBound());
    }
  }
}

TEST_F(DBGridFormTest, ARefreshPostedBeforeTheWindowIsMadeAnewStillComesOnce) {
  auto First = std::make_unique<QWidget>();
  auto Second = std::make_unique<QWidget>();
  First->show();
  Second->show();
  ASSERT_NE(First->winId(), Second->winId());
  TDropGrid Drop{Grid};
  MakeGrid(FlatSetting(), DataSourceOver(Bill, false));
  Grid->setParent(First.get());
  Grid->SetActive(true);
  ASSERT_TRUE(ShowExposed(Grid.get()));
  Pump();
  ASSERT_TRUE(Grid->IsBound());
  auto AddBill = [&](const char* Code) {
    Ref<IVelaRecord> R = Bill->NewRecord();
    R->SetAsString("code", Code);
    Bill->Append(R);
  };
  // Moved to another window with the refresh pending: one refresh follows.
  AddBill("C");
  ASSERT_TRUE(Grid->RefreshPosted());
  int Opens = Grid->OpenCount();
  Grid->setParent(Second.get());
  ASSERT_TRUE(ShowExposed(Grid.get()));
  Pump();
  EXPECT_FALSE(Grid->RefreshPosted());
  EXPECT_EQ(Grid->OpenCount(), Opens + 1);
  EXPECT_EQ(Text(0, Grid->RowCount() - 1), "C");
  // The message may be gone with the old window: the new one gets it.
  AddBill("D");
  ASSERT_TRUE(Grid->RefreshPosted());
  QCoreApplication::removePostedEvents(Grid.get());
  Opens = Grid->OpenCount();
  Grid->setParent(First.get());
  ASSERT_TRUE(ShowExposed(Grid.get()));
  Pump();
  EXPECT_FALSE(Grid->RefreshPosted());
  EXPECT_EQ(Grid->OpenCount(), Opens + 1);
  EXPECT_EQ(Text(0, Grid->RowCount() - 1), "D");
}

// A block longer than the rows left is offered rows only where the form's
// append action can add them, and they are added on 是; where none can be
// added no row is offered (a 是 would add nothing) and the block is
// refused whole, saying how many lines came and how many rows are left.
TEST_F(DBGridFormTest, ALongPasteAsksTheFormsAppendActionForRows) {
  SetVelaClipboard(nullptr);
  std::vector<std::string> Boxes;
  SetMessageBoxPresenter([&](const TMessageBoxRequest& R) {
    Boxes.push_back(R.Text);
    return IDYES;
  });
  QWidget FormWidget;
  TDropGrid Drop{Grid};
  MakeGrid(BillSettingXML(2, "",
                          R"(<o:FieldSetting Index="0" EditFieldName="code"/><o:FieldSetting Index="1" EditFieldName="cnt"/>)"),
           DataSourceOver(Bill, false));
  Grid->setParent(&FormWidget);
  Grid->SetActive(true);
  ASSERT_EQ(Grid->RowCount(), 4);
  auto* Append = new TAppendBillAction(&FormWidget, Bill);
  Append->SetGrid(Grid.get());
  // Another grid's action is not this grid's.
  TVelaDBGrid Other;
  auto* Foreign = new TAppendBillAction(Grid.get(), Bill);
  Foreign->SetGrid(&Other);
  const char* Lines = "P1\t1\r\nP2\t2\r\nP3\t3\r\nP4\t4\r\n";
  const std::string Refusal = "粘贴的内容有4行，从粘贴处起只有2行，无法粘贴。请从更靠上的行开始粘贴，或少复制几行。";
  auto PasteAtRow2 = [&] {
    VelaClipboard().PutText(Lines);
    Grid->GoToCell(0, 2);
    Grid->Selections().SetRange(TGridRect{0, 2, 0, 2}, true);
    Boxes.clear();
    return ErrorMessage<EVelaException>([&] { Grid->PasteFromClipboard(); });
  };
  const std::string Row2 = Text(0, 2);
  // No class of append actions known, and an action that refuses: no row
  // is offered and no cell changes.
  EXPECT_EQ(PasteAtRow2(), Refusal);
  EXPECT_TRUE(Boxes.empty()) << Boxes.front();
  EXPECT_EQ(Text(0, 2), Row2);
  EXPECT_EQ(Bill->GetRecordCount(), 4);
  EXPECT_EQ(Append->Runs, 0);
  SetVelaRowAppendActionClass(&TAppendBillAction::staticMetaObject);
  Append->Allowed = false;
  EXPECT_EQ(PasteAtRow2(), Refusal);
  EXPECT_TRUE(Boxes.empty()) << Boxes.front();
  EXPECT_EQ(Text(0, 2), Row2);
  EXPECT_EQ(Append->Runs, 0);
  Append->Allowed = true;
  EXPECT_EQ(PasteAtRow2(), "");
  EXPECT_EQ(Boxes, std::vector<std::string>{"粘贴区域行数过小，是否扩充当前行以适应粘贴内容？"});
  EXPECT_EQ(Foreign->Runs, 0);
  EXPECT_EQ(Append->Runs, 2);
  ASSERT_EQ(Grid->RowCount(), 6);
  EXPECT_EQ(Grid->Row(), 2) << "the current cell is put back";
  EXPECT_EQ(Text(0, 4), "P3");
  EXPECT_EQ(Text(1, 5), "4");
}

// Rows offered and not had, the offer declined (否) or the action adding
// fewer than the block needs, refuse the block as a grid that adds none
// does: no line is dropped unsaid, no cell changes and the rows the
// action did add are taken back. A block wider than the columns left is
// refused so too; empty cells and blank lines past the edges carry
// nothing and paste.
TEST_F(DBGridFormTest, RowsOfferedAndNotHadOrColumnsPastTheEdgeRefuseTheBlockWhole) {
  SetVelaClipboard(nullptr);
  const std::string Question = "粘贴区域行数过小，是否扩充当前行以适应粘贴内容？";
  const struct {
    const char* Name;
    const char* Block;
    int Answer;
    int Adds;            // rows the action adds before it stops
    const char* Refusal;  // "" when the block pastes
    bool Asked;
  } Cases[] = {
      {"declined", "P1\t1\r\nP2\t2\r\nP3\t3\r\n", IDNO, 1 << 30,
       "粘贴的内容有3行，从粘贴处起只有2行，无法粘贴。请从更靠上的行开始粘贴，或少复制几行。", true},
      {"one row short", "P1\t1\r\nP2\t2\r\nP3\t3\r\nP4\t4\r\n", IDYES, 1,
       "粘贴的内容有4行，从粘贴处起只有3行，无法粘贴。请从更靠上的行开始粘贴，或少复制几行。", true},
      {"a column past the edge", "P1\t1\t9\r\n", IDYES, 1 << 30,
       "粘贴的内容有3列，从粘贴处起只有2列，无法粘贴。请从更靠左的列开始粘贴，或少复制几列。", false},
      {"empty cells and blank lines past the edges", "P1\t1\t\t\r\nP2\t2\r\n\r\n\t\r\n", IDNO, 1 << 30, "",
       false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::string> Boxes;
    SetMessageBoxPresenter([&](const TMessageBoxRequest& R) {
      Boxes.push_back(R.Text);
      return C.Answer;
    });
    QWidget FormWidget;
    TDropGrid Drop{Grid};
    MakeGrid(BillSettingXML(2, "",
                            R"(<o:FieldSetting Index="0" EditFieldName="code"/><o:FieldSetting Index="1" EditFieldName="cnt"/>)"),
             DataSourceOver(Bill, false));
    Grid->setParent(&FormWidget);
    Grid->SetActive(true);
    ASSERT_EQ(Grid->RowCount(), 4);
    ASSERT_EQ(Grid->ColCount(), 2);
    SetVelaRowAppendActionClass(&TAppendBillAction::staticMetaObject);
    auto* Append = new TAppendBillAction(&FormWidget, Bill);
    Append->SetGrid(Grid.get());
    Append->Adds = C.Adds;
    const std::string Row2 = Text(0, 2), Row3 = Text(0, 3);
    VelaClipboard().PutText(C.Block);
    Grid->GoToCell(0, 2);
    Grid->Selections().SetRange(TGridRect{0, 2, 0, 2}, true);
    EXPECT_EQ(ErrorMessage<EVelaException>([&] { Grid->PasteFromClipboard(); }), C.Refusal);
    EXPECT_EQ(Boxes, C.Asked ? std::vector<std::string>{Question} : std::vector<std::string>{});
    EXPECT_EQ(Bill->GetRecordCount(), 4);
    EXPECT_EQ(Text(0, 2), *C.Refusal ? Row2 : "P1");
    EXPECT_EQ(Text(0, 3), *C.Refusal ? Row3 : "P2");
    SetVelaRowAppendActionClass(nullptr);
  }
}

TEST_F(DBGridFormTest, ATotalCellFollowsTheDataItSums) {
  // Bills with their items: with two bands the total is written as a name
  // that the rows of each build turn into an aggregate.
  MakeBillsWithItemsGrid();
  Grid->SetActive(true);
  ASSERT_TRUE(ShowExposed(Grid.get()));
  Pump();
  ASSERT_TRUE(Grid->IsBound());
  const int Total = Grid->RowCount() - 1;
  ASSERT_EQ(Text(1, Total), "11.5");
  // The cell's list of codes names what is evaluated, the aggregate over
  // the rows shown, not the name it was written as.
  TVelaDBExpandRowFieldSetting* Cell = Grid->Setting()->TableSettings().Items(0)->TotalRows(0)->Cells(1);
  ASSERT_EQ(Cell->GetVarCodeCount(), 1);
  EXPECT_EQ(Cell->GetVarCodes(0).rfind("sum(", 0), 0u) << Cell->GetVarCodes(0);
  // So the total row's trigger registers, and a change of a summed value
  // repaints the total.
  Grid->InvalidatedRects.clear();
  Bill->FindByID(4)->SetAsFloat("qty", 20);
  const TRect R = Grid->CellRect(1, Total);
  const QPoint Mid((R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2);
  EXPECT_TRUE(std::any_of(Grid->InvalidatedRects.begin(), Grid->InvalidatedRects.end(),
                          [&](const QRect& Q) { return Q.contains(Mid); }));
  EXPECT_EQ(Text(1, Total), "21.5");
}

TEST_F(DBGridFormTest, FillingAndEnterFollowTheRowKindOfTheCurrentCell) {
  struct {
    const char* Name;
    const char* Options;
    bool Filling, EnterMoves;  // on a data row
  } const Cases[] = {
      {"neither", "", false, false},
      {"Enter as Tab", "<a:ReturnKeyAsTab>True</a:ReturnKeyAsTab>", false, true},
      {"filling", "<a:CellFilling>True</a:CellFilling>", true, false},
      // Filling comes back and Enter stays as the title row left it.
      {"both", "<a:CellFilling>True</a:CellFilling><a:ReturnKeyAsTab>True</a:ReturnKeyAsTab>", true, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    OpenGrid(FlatSetting(C.Options, true), false);
    Grid->GoToCell(1, 1);
    ASSERT_EQ(Grid->Row(), 1);
    EXPECT_FALSE(Grid->Options().Contains(goRangeFilling));
    EXPECT_FALSE(Grid->ExtraOptions() & geoEnterMovesNext);
    Grid->GoToCell(1, RowOfID(2));
    EXPECT_EQ(Grid->Options().Contains(goRangeFilling), C.Filling);
    EXPECT_EQ(bool(Grid->ExtraOptions() & geoEnterMovesNext), C.EnterMoves);
  }
  // Sorting titles do not select columns.
  OpenGrid(FlatSetting("<a:AllowSort>True</a:AllowSort>"), false);
  EXPECT_FALSE(Grid->ExtraOptions() & geoColHeaderSelect);
  EXPECT_TRUE(Grid->ExtraOptions() & geoRowHeaderSelect);
  OpenGrid(FlatSetting(), false);
  EXPECT_TRUE(Grid->ExtraOptions() & geoColHeaderSelect);
}

}  // namespace

#include "GridFormTest.moc"
