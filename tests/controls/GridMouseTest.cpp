/*
 * Tests the grid's mouse handling in two parts. First come the window-free rules on GridSetup
 * layouts: how far a column move spans and where it may drop under a two-row merged header, and
 * which column a border double-click names. Then real mouse events are sent to the viewport of a
 * shown MouseGrid. These check column and row moves with their callbacks, header-click selection,
 * selection scrolling driven by ScrollTimerTick, border double-clicks and hover cursors. A last
 * test checks that inserting, deleting and AdjustSize keep the other sizes and the current cell in
 * step. MouseGrid serves merge ids from a map, and a missing entry means 0.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <map>

#include "GridTableHooks.h"
#include "LumenGrid.h"
#include "LumenGridNavigation.h"
#include "RecordingPaintDevice.h"
#include "WindowWaits.h"

namespace {

// ---------------------------------------------------------------- window-free rules

// Two header rows over ten columns: bands 2..5 (id 1) and 6..8 (id 2) in
// row 0; below them blocks 2..3 (id 3) and 6..7 (id 4) in row 1.
struct TwoRowHeader : GridSetup {
  TwoRowHeader() {
    // Both header rows are fixed, so bands and blocks alike lie in the header.
    L.FixedRows = 2;
    L.Options.Include(goCellMerge);
    Hooks.MergeBlock(1, {2, 0, 5, 0});
    Hooks.MergeBlock(2, {6, 0, 8, 0});
    Hooks.MergeBlock(3, {2, 1, 3, 1});
    Hooks.MergeBlock(4, {6, 1, 7, 1});
  }
};

TEST(GridColumnBlocks, SpanAndLimitUnderATwoRowHeader) {
  TwoRowHeader S;
  struct Case {
    TGridCoord Pressed;
    int32_t First, Last;
    TColumnMoveLimit Limit;
  } Cases[] = {
      {{4, 1}, 4, 4, {2, 5, 1}},          // inside band 2..5
      {{2, 1}, 2, 3, {2, 5, 1}},          // a block of the second row moves whole
      {{2, 0}, 2, 5, TColumnMoveLimit{}},  // the band itself: no limit
      {{9, 1}, 9, 9, TColumnMoveLimit{}},  // under no band
  };
  for (const Case& C : Cases) {
    // First and Last start at -1, so a span that is left unset fails the comparison.
    int32_t First = -1, Last = -1;
    TColumnMoveLimit Limit;
    // Pressing column 4 in row 1 moves only that column, bounded by band 2 to 5. Pressing column 2
    // in row 1 moves block 2 to 3 whole. Pressing the band in row 0 moves all of 2 to 5 with no
    // limit.
    CalcColumnMoveSpan(S.L, C.Pressed, First, Last, Limit);
    EXPECT_EQ(First, C.First) << C.Pressed.X << "," << C.Pressed.Y;
    EXPECT_EQ(Last, C.Last) << C.Pressed.X << "," << C.Pressed.Y;
    EXPECT_EQ(Limit, C.Limit) << C.Pressed.X << "," << C.Pressed.Y;
  }
}

TEST(GridColumnBlocks, DropsStayInTheirBandAndNeverCutABlock) {
  TwoRowHeader S;
  struct Case {
    const char* Name;
    int32_t Origin;
    TColumnMoveLimit Limit;
    TGridCoord Target;
    bool Ok;
    int32_t Dest;
  } Cases[] = {
      {"right within the band", 4, {2, 5, 1}, {5, 1}, true, 5},
      {"left onto a block: its left edge", 4, {2, 5, 1}, {3, 1}, true, 2},
      {"outside the band", 4, {2, 5, 1}, {6, 1}, false, -1},
      {"unlimited, left onto block 6..7", 9, {}, {7, 1}, true, 6},
      {"an edge inside band 2..5 of the upper row", 9, {}, {4, 1}, false, -1},
      {"right to the last column", 0, {}, {9, 1}, true, 9},
  };
  for (const Case& C : Cases) {
    int32_t Dest = -1;
    // A drop onto block 6 to 7 snaps to its left edge, 6. From column 9, an edge at 4 in row 1
    // lies inside band 2 to 5 of row 0 and is refused. A refused drop leaves Dest at -1.
    EXPECT_EQ(CheckColumnBlockDrop(S.L, C.Limit, C.Origin, C.Target, Dest), C.Ok) << C.Name;
    EXPECT_EQ(Dest, C.Dest) << C.Name;
  }
}

TEST(GridColumnBlocks, BorderDoubleClickFindsTheColumn) {
  GridSetup S;
  S.HideCol(3);
  const TGridDrawInfo D = S.L.CalcDrawInfo();
  // Column 3 is hidden, so column 4 starts right after column 2.
  const TRect C2 = S.L.BoxRect(D, {2, 1, 2, 1}, false), C4 = S.L.BoxRect(D, {4, 1, 4, 1}, false);
  const int32_t Y = C2.Top + 5;
  struct Case {
    int32_t X;
    int32_t Want;
  } Cases[] = {
      {C2.Right - 2, 2},               // within 4 pixels left of its right edge
      {C2.Left + 3, 1},                // within 5 pixels right of its left edge: the previous column
      {(C2.Left + C2.Right) / 2, -1},  // the middle is no border
      {C4.Left + 2, 2},                // the previous column of non-zero width
  };
  // A press within 4 pixels left of a right edge names that column. A press within 5 pixels right
  // of a left edge names the previous column with non-zero width. At column 4 that is column 2,
  // because column 3 is hidden.
  for (const Case& K : Cases) EXPECT_EQ(ColBorderAt(S.L, D, K.X, Y), K.Want) << K.X;
}

// ---------------------------------------------------------------- widget

class MouseGrid : public TLumenCustomDrawGrid {
public:
  int32_t GetMergeID(int32_t C, int32_t R) override {
    auto It = Merge.find({C, R});
    return It == Merge.end() ? 0 : It->second;
  }
  std::map<std::pair<int32_t, int32_t>, int32_t> Merge;
};

struct GridMouseFixture : ::testing::Test {
  GridMouseFixture() {
    G.resize(600, 300);
    G.SetColCount(8);
    G.SetRowCount(30);
  }
  void SetUp() override { ASSERT_TRUE(ShowFocused(&G)); }
  QPoint Centre(int32_t C, int32_t R) {
    const TRect Rc = G.CellRect(C, R);
    return QPoint((Rc.Left + Rc.Right) / 2, (Rc.Top + Rc.Bottom) / 2);
  }
  // Sent straight to the viewport, so the move is handled before this returns. The default left
  // button simulates a drag, and Qt::NoButton simulates a hover.
  void MoveTo(const QPoint& P, Qt::MouseButtons B = Qt::LeftButton) {
    QMouseEvent E(QEvent::MouseMove, QPointF(P), G.viewport()->mapToGlobal(QPointF(P)), Qt::NoButton, B,
                  Qt::NoModifier);
    QApplication::sendEvent(G.viewport(), &E);
  }
  // Declared before G, so the application exists before the grid is constructed.
  bool AppReady = (ControlsTestApp(), true);
  MouseGrid G;
};

TEST_F(GridMouseFixture, AColumnBlockMovesWholeWithItsDragImage) {
  G.SetOptions(G.Options().Include(goCellMerge));
  // Columns 2 and 3 share merge id 5 in the header, and their widths differ, so the later width
  // checks show where each one ended up.
  G.Merge[{2, 0}] = G.Merge[{3, 0}] = 5;
  G.SetColWidth(2, 60);
  G.SetColWidth(3, 61);
  std::vector<std::pair<int32_t, int32_t>> Moved;
  G.OnColumnMoved = [&](TLumenCustomDrawGrid*, int32_t F, int32_t T) { Moved.push_back({F, T}); };
  QTest::mousePress(G.viewport(), Qt::LeftButton, {}, Centre(2, 0));
  ASSERT_EQ(G.GridState(), gsColMoving);
  EXPECT_EQ(G.MoveSpanFirst(), 2);
  EXPECT_EQ(G.MoveSpanLast(), 3);
  ASSERT_NE(G.DragColumn(), nullptr);
  const TRect Block = G.BoxRect({2, 0, 3, 0});
  EXPECT_EQ(G.DragColumn()->DragRect, Block);
  // BoxRect's Right is inclusive, so the grabbed image is one pixel wider than Right - Left.
  EXPECT_EQ(G.DragColumn()->Image()->pixmap().width(), Block.Right - Block.Left + 1) << "a grab of the block";
  // Cleared so that the next check sees only repaints caused by the move.
  G.InvalidatedRects.clear();
  MoveTo(Centre(5, 0) + QPoint(0, 4));
  EXPECT_EQ(G.MovePos(), 5);
  EXPECT_TRUE(G.DragColumn()->Image()->isVisible());
  EXPECT_FALSE(G.InvalidatedRects.empty()) << "the drop line is repainted";
  QTest::mouseRelease(G.viewport(), Qt::LeftButton, {}, Centre(5, 0) + QPoint(0, 4));
  // The block moves one column at a time, last column first when moving right: 3 goes to 5, then 2
  // goes to 4. The widths 60 and 61 end up on columns 4 and 5.
  EXPECT_EQ(Moved, (std::vector<std::pair<int32_t, int32_t>>{{3, 5}, {2, 4}})) << "last column first, moving right";
  EXPECT_EQ(G.GetColWidth(4), 60);
  EXPECT_EQ(G.GetColWidth(5), 61);
  EXPECT_EQ(G.DragColumn(), nullptr);
  EXPECT_EQ(G.GridState(), gsNormal);
}

TEST_F(GridMouseFixture, AColumnInsideAHeaderBandDropsOnlyWithinTheBand) {
  G.SetFixedRows(2);
  G.SetOptions(G.Options().Include(goCellMerge));
  for (int32_t C = 2; C <= 5; ++C) G.Merge[{C, 0}] = 1;
  G.Merge[{2, 1}] = G.Merge[{3, 1}] = 3;
  std::vector<std::pair<int32_t, int32_t>> Moved;
  G.OnColumnMoved = [&](TLumenCustomDrawGrid*, int32_t F, int32_t T) { Moved.push_back({F, T}); };
  QTest::mousePress(G.viewport(), Qt::LeftButton, {}, Centre(4, 1));
  ASSERT_EQ(G.GridState(), gsColMoving);
  // Pressing column 4 in header row 1 limits the move to band 2 to 5 in row 0.
  EXPECT_EQ(G.MoveLimit(), (TColumnMoveLimit{2, 5, 1}));
  MoveTo(Centre(7, 1));
  EXPECT_EQ(G.MovePos(), 4) << "outside the band the drop position stays";
  MoveTo(Centre(3, 1));
  EXPECT_EQ(G.MovePos(), 2) << "onto the block 2..3: its left edge";
  QTest::mouseRelease(G.viewport(), Qt::LeftButton, {}, Centre(3, 1));
  EXPECT_EQ(Moved, (std::vector<std::pair<int32_t, int32_t>>{{4, 2}}));
}

TEST_F(GridMouseFixture, ADragQueryCanRefuseOrRedirectAColumnMove) {
  std::vector<std::pair<int32_t, int32_t>> Moved;
  G.OnColumnMoved = [&](TLumenCustomDrawGrid*, int32_t F, int32_t T) { Moved.push_back({F, T}); };
  // The end query rewrites the destination to 6 whatever the drop point, so dropping on 4 reports
  // a move from 2 to 6.
  G.OnQueryEndColumnDrag = [](TLumenCustomDrawGrid*, int32_t&, int32_t& D, const TPoint&, bool&) { D = 6; };
  QTest::mousePress(G.viewport(), Qt::LeftButton, {}, Centre(2, 0));
  MoveTo(Centre(4, 0));
  QTest::mouseRelease(G.viewport(), Qt::LeftButton, {}, Centre(4, 0));
  EXPECT_EQ(Moved, (std::vector<std::pair<int32_t, int32_t>>{{2, 6}})) << "the changed destination is used";
  Moved.clear();
  // The end handler is still set, but refusing at the start keeps the grid in gsNormal, so the
  // release moves nothing.
  G.OnQueryBeginColumnDrag = [](TLumenCustomDrawGrid*, int32_t&, int32_t&, const TPoint&, bool& Can) { Can = false; };
  QTest::mousePress(G.viewport(), Qt::LeftButton, {}, Centre(2, 0));
  EXPECT_EQ(G.GridState(), gsNormal);
  QTest::mouseRelease(G.viewport(), Qt::LeftButton, {}, Centre(4, 0));
  EXPECT_TRUE(Moved.empty());
}

TEST_F(GridMouseFixture, RowsMoveFromTheRowHeaderAndTheCurrentRowFollows) {
  G.SetOptions(G.Options().Include(goRowMoving));
  G.GoToCell(2, 3);
  std::vector<std::pair<int32_t, int32_t>> Moved;
  G.OnRowMoved = [&](TLumenCustomDrawGrid*, int32_t F, int32_t T) { Moved.push_back({F, T}); };
  // The press is on column 0, the row header, of row 3. After the move the current cell keeps its
  // column 2 and follows the row to 6.
  QTest::mousePress(G.viewport(), Qt::LeftButton, {}, Centre(0, 3));
  ASSERT_EQ(G.GridState(), gsRowMoving);
  MoveTo(Centre(0, 6));
  EXPECT_EQ(G.MovePos(), 6);
  QTest::mouseRelease(G.viewport(), Qt::LeftButton, {}, Centre(0, 6));
  EXPECT_EQ(Moved, (std::vector<std::pair<int32_t, int32_t>>{{3, 6}}));
  EXPECT_EQ(G.Current(), (TGridCoord{2, 6}));
}

TEST_F(GridMouseFixture, SelectedRowsStartADragOnlyPastTheThreshold) {
  G.RowDragEnabled = true;
  G.SetOptions(G.Options().Include(goMultiSelection));
  G.SetExtraOptions(G.ExtraOptions() | geoRowHeaderSelect);
  // The first click selects row 4 from its header. Pressing it again while it is selected arms a
  // row drag.
  QTest::mouseClick(G.viewport(), Qt::LeftButton, {}, Centre(0, 4));
  ASSERT_TRUE(G.AllSelectionsAreRows());
  QTest::mousePress(G.viewport(), Qt::LeftButton, {}, Centre(0, 4));
  EXPECT_EQ(G.GridState(), gsRowMoving);
  // A move of (2, 1) stays under the 5-pixel threshold, so the release ends the drag with no row
  // moved.
  MoveTo(Centre(0, 4) + QPoint(2, 1));  // under 5 pixels: still waiting
  EXPECT_EQ(G.GridState(), gsRowMoving);
  QTest::mouseRelease(G.viewport(), Qt::LeftButton, {}, Centre(0, 4) + QPoint(2, 1));
  EXPECT_EQ(G.GridState(), gsNormal);
  EXPECT_EQ(G.Current().Y, 4) << "nothing moved";
}

TEST_F(GridMouseFixture, HeaderPressesSelectRowsColumnsAndEverything) {
  G.SetOptions(G.Options().Exclude(goColMoving).Include(goMultiSelection));
  G.SetExtraOptions(G.ExtraOptions() | geoRowHeaderSelect | geoColHeaderSelect | geoCornerSelectAll);
  struct Step {
    const char* Name;
    QPoint At;
    Qt::KeyboardModifiers Mods;
    int Count;
    TGridRect Last;
    TGridCoord Current;
  };
  const Step Steps[] = {
      {"row header", Centre(0, 4), {}, 1, {1, 4, 7, 4}, {1, 4}},
      {"Shift extends rows", Centre(0, 7), Qt::ShiftModifier, 1, {1, 4, 7, 7}, {1, 4}},
      {"Ctrl adds a row", Centre(0, 9), Qt::ControlModifier, 2, {1, 9, 7, 9}, {1, 9}},
      {"column header", Centre(3, 0), {}, 1, {3, 1, 3, 29}, {3, 1}},
      {"Shift extends columns", Centre(5, 0), Qt::ShiftModifier, 1, {3, 1, 5, 29}, {3, 1}},
      {"corner: everything", Centre(0, 0), {}, 1, {1, 1, 7, 29}, {1, 1}},
  };
  for (const Step& S : Steps) {
    // A plain header click resets to one selection: a whole row across columns 1 to 7, or a whole
    // column down rows 1 to 29. Shift widens from row 4 or column 3 without moving the current
    // cell. Ctrl adds a second selection and makes row 9 current. The corner selects everything
    // from (1, 1).
    QTest::mouseClick(G.viewport(), Qt::LeftButton, S.Mods, S.At);
    EXPECT_EQ(G.Selections().Count(), S.Count) << S.Name;
    EXPECT_EQ(G.Selections().Current()->Rect(), S.Last) << S.Name;
    EXPECT_EQ(G.Current(), S.Current) << S.Name;
    EXPECT_EQ(G.GridState(), gsNormal) << S.Name;
  }
  // Dragging down the row headers widens the rows.
  QTest::mousePress(G.viewport(), Qt::LeftButton, {}, Centre(0, 2));
  EXPECT_EQ(G.GridState(), gsRowSelecting);
  MoveTo(Centre(0, 5));
  EXPECT_EQ(G.Selections().Current()->Rect(), (TGridRect{1, 2, 7, 5}));
  QTest::mouseRelease(G.viewport(), Qt::LeftButton, {}, Centre(0, 5));
}

TEST_F(GridMouseFixture, TheTimerScrollsAndExtendsASelectionBelowTheGrid) {
  QTest::mousePress(G.viewport(), Qt::LeftButton, {}, Centre(2, 2));
  ASSERT_EQ(G.GridState(), gsSelecting);
  // The drag first reaches the last row that is fully visible, so the anchor is known before the
  // pointer leaves the grid.
  const int32_t LastVisible = G.TopRow() + G.VisibleRowCount() - 1;
  MoveTo(Centre(2, LastVisible));
  ASSERT_EQ(G.Anchor().Y, LastVisible);
  const QPoint Below(Centre(2, 2).x(), G.viewport()->height() + 10);
  MoveTo(Below);
  const int32_t Top = G.TopRow(), Anchor = G.Anchor().Y;
  // Ticks are called directly, with no waiting for a real timer. Three ticks move the anchor three
  // rows down and scroll the view, while the current cell stays on the pressed cell (2, 2).
  for (int I = 0; I < 3; ++I) G.ScrollTimerTick();
  EXPECT_EQ(G.Anchor().Y, Anchor + 3);
  EXPECT_GT(G.TopRow(), Top) << "the view follows the anchor";
  EXPECT_EQ(G.Current(), (TGridCoord{2, 2}));
  QTest::mouseRelease(G.viewport(), Qt::LeftButton, {}, Below);
  EXPECT_EQ(G.Selections().Current()->Rect(), (TGridRect{2, 2, 2, Anchor + 3}));
}

TEST_F(GridMouseFixture, DoubleClickOnAColumnBorder) {
  std::vector<int32_t> Cols;
  G.OnColBorderDblClick = [&](TLumenCustomGrid*, int32_t C) { Cols.push_back(C); };
  const TRect C3 = G.CellRect(3, 0);
  // Near column 3's right edge the callback reports 3, and near its left edge it reports the
  // previous column, 2.
  QTest::mouseDClick(G.viewport(), Qt::LeftButton, {}, QPoint(C3.Right - 1, (C3.Top + C3.Bottom) / 2));
  QTest::mouseDClick(G.viewport(), Qt::LeftButton, {}, QPoint(C3.Left + 2, (C3.Top + C3.Bottom) / 2));
  EXPECT_EQ(Cols, (std::vector<int32_t>{3, 2}));
}

TEST_F(GridMouseFixture, FillAndMoveCursorsAtRest) {
  G.SetOptions(G.Options().Include(goRangeFilling).Include(goRangeMoving));
  // Moving the anchor to (3, 3) gives a selection from (1, 1) to (3, 3). Hovering its bottom-right
  // corner shows the bitmap fill cursor, its top edge shows the move cursor, and its inside shows
  // the arrow.
  G.MoveAnchor({3, 3});
  const TRect Box = G.BoxRect({1, 1, 3, 3});
  MoveTo(QPoint(Box.Right, Box.Bottom), Qt::NoButton);
  EXPECT_EQ(G.viewport()->cursor().shape(), Qt::BitmapCursor) << "our own fill cursor";
  MoveTo(QPoint((Box.Left + Box.Right) / 2, Box.Top), Qt::NoButton);
  EXPECT_EQ(G.viewport()->cursor().shape(), Qt::SizeAllCursor);
  MoveTo(Centre(2, 2), Qt::NoButton);
  EXPECT_EQ(G.viewport()->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(GridMouseFixture, InsertingDeletingAndAdjustingKeepTheOtherExtents) {
  // Heights of 20 + R and widths of 50 + C make every index identifiable after rows and columns
  // shift.
  for (int32_t R = 0; R < G.RowCount(); ++R) G.SetRowHeight(R, 20 + R);
  for (int32_t C = 0; C < G.ColCount(); ++C) G.SetColWidth(C, 50 + C);
  G.GoToCell(2, 5);
  // Row 0 is a header, so the new row is appended as row 30 with the default height and becomes
  // the current row.
  G.InsertRow(0);  // a header index: the new row goes to the end
  EXPECT_EQ(G.RowCount(), 31);
  EXPECT_EQ(G.GetRowHeight(0), 20) << "the header band is untouched";
  EXPECT_EQ(G.GetRowHeight(30), G.DefaultRowHeight());
  EXPECT_EQ(G.Row(), 30);
  // A new row at 3 pushes the old row 3, with its height of 23, down to 4, and the current row
  // becomes 3.
  G.InsertRow(3);
  EXPECT_EQ(G.GetRowHeight(3), G.DefaultRowHeight());
  EXPECT_EQ(G.GetRowHeight(4), 23) << "the old row 3 moved down with its height";
  EXPECT_EQ(G.Row(), 3);
  G.DeleteRow(0);
  EXPECT_EQ(G.RowCount(), 32) << "a header row is never deleted";
  // Deleting the inserted row brings height 23 back to index 3. Deleting column 2 then moves
  // column 3's width of 53 to index 2.
  G.DeleteRow(3);
  EXPECT_EQ(G.GetRowHeight(3), 23);
  EXPECT_EQ(G.RowCount(), 31);
  G.DeleteColumn(2);
  EXPECT_EQ(G.ColCount(), 7);
  EXPECT_EQ(G.GetColWidth(2), 53);

  // From (4, 10): two rows inserted at 5 move the current row to 12. Removing three rows from 11
  // takes row 12 as well, and the current row lands on 11. A column inserted at 6 leaves column 4
  // alone. Removing columns 1 and 2 shifts column 4 to 2.
  G.GoToCell(4, 10);
  struct Case {
    const char* Name;
    int32_t Index, Amount;
    bool Rows;
    int32_t WantCount;
    TGridCoord WantCurrent;
  } Cases[] = {
      {"rows inserted before the current one", 5, 2, true, 33, {4, 12}},
      {"rows removed around the current one", 11, -3, true, 30, {4, 11}},
      {"columns inserted after the current one", 6, 1, false, 8, {4, 11}},
      {"columns removed before the current one", 1, -2, false, 6, {2, 11}},
  };
  for (const Case& C : Cases) {
    G.AdjustSize(C.Index, C.Amount, C.Rows);
    EXPECT_EQ(C.Rows ? G.RowCount() : G.ColCount(), C.WantCount) << C.Name;
    EXPECT_EQ(G.Current(), C.WantCurrent) << C.Name;
  }
  // Removing 20 rows from index 40 of a 30-row grid throws EGridException, and the row count stays
  // at 30.
  EXPECT_THROW(G.AdjustSize(40, -20, true), EGridException);
  EXPECT_EQ(G.RowCount(), 30) << "a refused change changes nothing";
}

}  // namespace
