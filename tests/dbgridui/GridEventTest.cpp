// The grid's key, mouse, move and fill notifications reaching its event
// lists through real events, with the cell under the mouse, a move a
// handler refuses, and nothing reaching the lists of a closed grid.

#include <QTest>

#include "DBGridUIFixture.h"

namespace {

// Three columns over the fields code, qty and cnt, under one title row 22 high. Because of the
// title row, data rows do not start at grid row 0, so the tests find rows with RowOfID instead of
// assuming their numbers.
std::string EventSetting() {
  return BillSettingXML(
      3, R"(<o:TitleRow><a:RowHeight>22</a:RowHeight><c:TitleCells><o:TitleCell Index="0" Caption="编码"/><o:TitleCell Index="1" Caption="数量"/><o:TitleCell Index="2" Caption="次数"/></c:TitleCells></o:TitleRow>)",
      R"(<o:FieldSetting Index="0" EditFieldName="code"/><o:FieldSetting Index="1" EditFieldName="qty"/>)"
      R"(<o:FieldSetting Index="2" EditFieldName="cnt"/>)");
}

class DBGridEventTest : public DBGridUITest {
protected:
  // Every step has to succeed before any key or click is sent. The grid must be bound and must
  // hold the keyboard, and pending events are pumped so that they do not arrive in the middle of a
  // test.
  void Open() {
    OpenGrid(EventSetting(), false);
    ASSERT_TRUE(Grid->IsBound());
    ASSERT_TRUE(ShowFocused(Grid.get()));
    Pump();
  }
  // Every list the test listens to writes one line per firing.
  void Listen() {
    // The handler also checks that the sender is the grid itself, so a release that reaches the
    // list from some other object fails the test.
    Grid->KeyUpList.SetPrimary([this](QObject* S, uint16_t& Key, TShiftState, bool&) {
      Log.push_back(Format("keyup %d", int(Key)));
      EXPECT_EQ(S, Grid.get());
    });
    Grid->KeyPressList.SetPrimary(
        [this](QObject*, char16_t& Key, bool&) { Log.push_back(Format("press %d", int(Key))); });
    // The column and row logged are the cell the grid resolved from the mouse point. The two int
    // arguments before them are not logged.
    Grid->MouseDownList.SetPrimary([this](QObject*, TMouseButton B, TShiftState, int, int, int C, int R, bool&) {
      Log.push_back(Format("down %d %d,%d", int(B), C, R));
    });
    Grid->MouseUpList.SetPrimary([this](QObject*, TMouseButton B, TShiftState, int, int, int C, int R, bool&) {
      Log.push_back(Format("up %d %d,%d", int(B), C, R));
    });
    Grid->DblClickList.SetPrimary([this](QObject*, bool&) { Log.push_back("dblclick"); });
    Grid->MoveCurrentList.SetPrimary([this](QObject*, const TGridCoord& O, const TGridCoord& N, TMoveReason, bool&) {
      Log.push_back(Format("move %d,%d>%d,%d", O.X, O.Y, N.X, N.Y));
    });
  }
  // The click aims at the cell's middle so that the hit test cannot land on a neighbouring cell.
  // For example, Left 100, Right 180, Top 22 and Bottom 44 give the point (140, 33).
  QPoint CenterOf(int ACol, int ARow) {
    const TRect R = Grid->CellRect(ACol, ARow);
    return QPoint((R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2);
  }
  std::vector<std::string> Log;
};

TEST_F(DBGridEventTest, KeysMouseAndMovesReachTheListsWithTheCellUnderTheMouse) {
  Open();
  const int Start = RowOfID(1), Row = RowOfID(2);
  Grid->GoToCell(0, Start);
  // Listening starts after GoToCell, so the setup move is not logged. The first entry expected is
  // the move made by the click.
  Listen();
  // The left click moves the current cell from (0, Start) to (2, Row), and the log puts that move
  // before the mouse-down. The right click at column 1 brings no second move, and Current stays at
  // column 2.
  QTest::mouseClick(Grid->viewport(), Qt::LeftButton, {}, CenterOf(2, Row));
  QTest::mouseClick(Grid->viewport(), Qt::RightButton, {}, CenterOf(1, Row));
  // The list receives 40, not the value of Qt::Key_Down, so the key code is translated before it
  // reaches the handler. In the expected log, the left button arrives as 0 and the right button as
  // 1.
  QTest::keyRelease(Grid.get(), Qt::Key_Down);
  const std::vector<std::string> Expected = {
      Format("move 0,%d>2,%d", Start, Row),
      Format("down 0 2,%d", Row),
      Format("up 0 2,%d", Row),
      Format("down 1 1,%d", Row),
      Format("up 1 1,%d", Row),
      "keyup 40",
  };
  EXPECT_EQ(Log, Expected);
  EXPECT_EQ(Grid->Current().X, 2);
  EXPECT_EQ(Grid->Current().Y, Row);
  Log.clear();
  QTest::mouseDClick(Grid->viewport(), Qt::LeftButton, {}, CenterOf(2, Row));
  // Only presence is checked, because a double click also brings its own downs and ups, whose
  // number is not fixed here.
  EXPECT_NE(std::find(Log.begin(), Log.end(), "dblclick"), Log.end());
}

TEST_F(DBGridEventTest, AMoveRefusedByAHandlerLeavesTheCurrentCellAndFiresNoMove) {
  Open();
  const int Row = RowOfID(1);
  Grid->GoToCell(1, Row);
  Listen();
  std::vector<std::pair<int, int>> Asked;
  // The handler records the target row and the reason. It refuses only the move into the row of ID
  // 2, so a single Down key is asked once, with mrKey, and is turned down.
  Grid->BeforeMoveCurrentList.SetPrimary(
      [&](QObject*, const TGridCoord&, const TGridCoord& N, TMoveReason R, bool& Can, bool&) {
        Asked.emplace_back(N.Y, int(R));
        Can = N.Y != RowOfID(2);
      });
  QTest::keyClick(Grid.get(), Qt::Key_Down);
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_EQ(Asked[0], std::make_pair(RowOfID(2), int(mrKey)));
  EXPECT_EQ(Grid->Current().Y, Row);
  // rfind with a start position of 0 tests whether the entry begins with "move ". Any refused move
  // that still got logged fails here and is printed.
  for (const std::string& L : Log) EXPECT_NE(L.rfind("move ", 0), 0u) << L;
  // A move the handler lets through goes on and is told.
  QTest::keyClick(Grid.get(), Qt::Key_Right);
  EXPECT_EQ(Grid->Current().X, 2);
  EXPECT_NE(std::find(Log.begin(), Log.end(), Format("move 1,%d>2,%d", Row, Row)), Log.end());
}

TEST_F(DBGridEventTest, TheFillQueryAsksTheListAndAClosedGridFiresNothing) {
  Open();
  std::vector<int> Calls;
  // Handled is set to true, and the release still logs only 1: a key release does not ask the fill
  // list.
  Grid->KeyUpList.SetPrimary([&](QObject*, uint16_t&, TShiftState, bool& Handled) {
    Calls.push_back(1);
    Handled = true;
  });
  Grid->QueryCanFillList.SetPrimary([&](QObject*, const TGridRect&, bool& Can, bool&) {
    Calls.push_back(2);
    Can = false;
  });
  QTest::keyRelease(Grid.get(), Qt::Key_A);
  EXPECT_EQ(Calls, (std::vector<int>{1}));
  bool Can = true;
  // The fill query only runs when it is called directly. The handler sets Can to false and logs 2.
  Grid->DoQueryCanFill(TGridRect{1, 1, 2, 2}, Can);
  EXPECT_FALSE(Can);
  EXPECT_EQ(Calls, (std::vector<int>{1, 2}));
  Calls.clear();
  // The fill query is no cell event: it keeps asking a closed grid's list.
  Grid->QueryCanFillList.SetPrimary(nullptr);
  Grid->MouseDownList.SetPrimary([&](QObject*, TMouseButton, TShiftState, int, int, int, int, bool&) { Calls.push_back(3); });
  Grid->SetActive(false);
  ASSERT_FALSE(Grid->IsBound());
  QTest::keyRelease(Grid.get(), Qt::Key_A);
  QTest::mouseClick(Grid->viewport(), Qt::LeftButton, {}, QPoint(40, 40));
  EXPECT_TRUE(Calls.empty());
}

}  // namespace
