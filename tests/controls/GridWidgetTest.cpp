/*
 * Exercises the custom draw grid widget through gtest: defaults, property writers and their error
 * messages, option normalisation, rollback of a failed size change, nested updates, message
 * routing, keyboard and wheel input, mouse selection, column sizing, fill drags, merged-cell
 * painting and focus-dependent colours. TestGrid overrides the merge-id, size-change and
 * after-draw hooks so a test can declare merged blocks, make SizeChanged throw and read back every
 * painted cell. Paint tests call PaintGrid onto a recording device and search its records. Widget
 * tests first show the grid exposed or focused through the window-wait helpers, then drive it with
 * QTest or sent events.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <map>
#include <set>
#include <vector>
#include <stdexcept>

#include "LumenGrid.h"
#include "LumenGridThemes.h"
#include "RecordingPaintDevice.h"
#include "VelaMsgBox.h"
#include "WindowWaits.h"

namespace {

// A draw grid with a merge-id table, a throwing SizeChanged on demand and
// a counter of painted cells.
// The application exists before any widget: a test may run alone.
struct AppFirst {
  // Base classes are built in declaration order, so listing AppFirst before TLumenCustomDrawGrid
  // runs ControlsTestApp before the widget's constructor; swapping the two bases would build a
  // widget with no application.
  AppFirst() { ControlsTestApp(); }
};

class TestGrid : private AppFirst, public TLumenCustomDrawGrid {
public:
  TestGrid() = default;
  // Cells missing from Merge answer 0. Cells sharing one nonzero id are treated as one block when
  // goCellMerge is on, as the merged-block test relies on.
  int32_t GetMergeID(int32_t C, int32_t R) override {
    auto It = Merge.find({C, R});
    return It == Merge.end() ? 0 : It->second;
  }
  // Throwing here lets a test check that a count change is undone when the size-change hook fails.
  void SizeChanged(int32_t, int32_t, int32_t, int32_t) override {
    if (FailSize) throw std::runtime_error("size refused");
  }
  // Records each drawn cell with its state and rectangle, so a test can count how often one cell
  // was painted and where.
  void AfterDrawCell(int32_t C, int32_t R, TGridDrawState S, const TRect& Rect) override {
    Painted.push_back({C, R, S, Rect});
  }
  struct Cell {
    int32_t C, R;
    TGridDrawState S;
    TRect Rect;
  };
  // Keyed by (column, row); filled directly by tests before painting.
  std::map<std::pair<int32_t, int32_t>, int32_t> Merge;
  // Only grows; tests clear it before the paint they inspect.
  std::vector<Cell> Painted;
  bool FailSize = false;
};

// Every fixture test starts from a 400×300 grid of 10 columns and 100 rows, so the last cell is
// (9, 99).
struct GridWidgetFixture : ::testing::Test {
  GridWidgetFixture() {
    G.resize(400, 300);
    G.SetColCount(10);
    G.SetRowCount(100);
  }
  // The 2000×2000 clip is larger than the widget, so every visible cell is painted whatever the
  // device's size.
  void PaintOn(TRecordingPaintDevice& D) {
    QPainter P(&D);
    G.PaintGrid(P, QRect(0, 0, 2000, 2000));
  }
  TestGrid G;
};

}  // namespace

// A grid built with no setup; the selection list already holds one range, so
// Selections().Current() is usable from the start.
TEST(GridWidget, FreshGridDefaults) {
  TestGrid G;
  EXPECT_EQ(G.ColCount(), 5);
  EXPECT_EQ(G.RowCount(), 5);
  EXPECT_EQ(G.Current(), (TGridCoord{1, 1}));
  EXPECT_EQ(G.Options(), DefaultGridOptions);
  EXPECT_EQ(G.ExtraOptions(), geoEnterMovesNext);
  EXPECT_EQ(G.size(), QSize(360, 90));
  EXPECT_EQ(G.GridFont().family(), QString::fromUtf8("宋体"));
  EXPECT_EQ(G.GridFont().pointSize(), 9);
  EXPECT_EQ(G.Selections().Count(), 1);
}

// Each case performs one invalid write on the same 5×5 grid and expects an EGridException with
// exactly that message. A write that does not throw is reported through ADD_FAILURE, and because
// the cases share G, each refused write must leave the grid unchanged for the next case.
TEST(GridWidget, WritersAndTheirMessages) {
  TestGrid G;
  struct Case {
    const char* Name;
    std::function<void()> Write;
    const char* Message;
  } Cases[] = {
      {"fixed cols = col count", [&] { G.SetFixedCols(5); }, SGridFixedTooBig},
      {"fixed cols < 0", [&] { G.SetFixedCols(-1); }, SGridIndexOutOfRange},
      {"fixed rows > row count", [&] { G.SetFixedRows(6); }, SGridFixedRowTooBig},
      {"fixed edit cols > fixed cols", [&] { G.SetFixedEditCols(2); }, SGridFixedEditColTooBig},
      {"fixed edit rows > fixed rows", [&] { G.SetFixedEditRows(2); }, SGridFixedEditRowTooBig},
      {"width at col count", [&] { G.SetColWidth(5, 10); }, SGridIndexOutOfRange},
      {"height below 0", [&] { G.SetRowHeight(-1, 10); }, SGridIndexOutOfRange},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    try {
      C.Write();
      ADD_FAILURE() << "no exception";
    } catch (const EGridException& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
  // Unlike columns, where 5 fixed of 5 is refused, all 5 rows may be fixed.
  G.SetFixedRows(5);
  EXPECT_EQ(G.FixedRows(), 5) << "a grid of header rows only is accepted";
  G.SetFixedRows(1);
  // A count of 0 is clamped to 1, and FixedCols drops to 0 so the fixed count stays below the
  // column count.
  G.SetColCount(0);
  EXPECT_EQ(G.ColCount(), 1);
  EXPECT_EQ(G.FixedCols(), 0);
  // The row count clamps the same way; fixed rows and the current row are only checked to stay
  // non-negative.
  G.SetRowCount(0);
  EXPECT_EQ(G.RowCount(), 1) << "a grid keeps one row";
  EXPECT_GE(G.FixedRows(), 0);
  EXPECT_GE(G.Current().Y, 0);
}

// The options written here lose the editor, range-filling and range-moving flags. goCellMerge also
// lowers the line width from 2 to 1.
TEST(GridWidget, OptionNormalisation) {
  TestGrid G;
  G.SetGridLineWidth(2);
  TGridOptions O = DefaultGridOptions;
  O.Include(goRowSelect).Include(goAlwaysShowEditor).Include(goRangeFilling).Include(goRangeMoving);
  O.Include(goCellMerge);
  G.SetOptions(O);
  EXPECT_FALSE(G.Options().Contains(goAlwaysShowEditor));
  EXPECT_FALSE(G.Options().Contains(goRangeFilling));
  EXPECT_FALSE(G.Options().Contains(goRangeMoving));
  EXPECT_EQ(G.GridLineWidth(), 1) << "switching goCellMerge on forces line width 1";
  // With row select the anchor spans the whole row, so its X is the last column: 5 columns give 4.
  EXPECT_EQ(G.Anchor().X, G.ColCount() - 1) << "row select re-sets the current row";
  O = G.Options();
  // goAdjustLiberty is refused once column and row sizing are both off.
  O.Include(goAdjustLiberty).Exclude(goColSizing).Exclude(goRowSizing);
  G.SetOptions(O);
  EXPECT_FALSE(G.Options().Contains(goAdjustLiberty));
}

// A failing SizeChanged must restore everything: both counts, column 3's width of 99 and the
// ColWidths block's size of 10. Once the hook passes again, SetColCount(4) shrinks the block to 4
// entries.
TEST_F(GridWidgetFixture, ChangeSizeRollsBackWhenSizeChangedFails) {
  G.SetColWidth(3, 99);
  G.FailSize = true;
  EXPECT_THROW(G.SetRowCount(20), std::runtime_error);
  EXPECT_EQ(G.RowCount(), 100);
  EXPECT_EQ(G.ColCount(), 10);
  EXPECT_EQ(G.GetColWidth(3), 99);
  EXPECT_EQ(G.Layout().ColWidths.Count(), 10);
  G.FailSize = false;
  G.SetColCount(4);
  EXPECT_EQ(G.Layout().ColWidths.Count(), 4) << "a block follows the count";
}

// Two BeginUpdate calls nest; painting and scrolling resume only when the count returns to zero.
// After the first EndUpdate, repaint() still adds no paint and TopLeft.Y stays 1. After the
// second, one paint happens and TopLeft has moved far enough that row 80 lies inside the visible
// rows. A width set during the update fires no OnColWidthsChanged.
TEST_F(GridWidgetFixture, UpdateNestingDefersPaintingAndLayout) {
  int WidthEvents = 0;
  G.OnColWidthsChanged = [&](TLumenCustomGrid*, int32_t) { ++WidthEvents; };
  ASSERT_TRUE(ShowExposed(&G));
  QApplication::processEvents();
  const int Before = G.PaintCount();
  G.BeginUpdate();
  G.BeginUpdate();
  G.SetColWidth(2, 150);
  G.SetRow(80);
  G.viewport()->repaint();
  G.EndUpdate();
  G.viewport()->repaint();
  EXPECT_EQ(G.PaintCount(), Before) << "nothing paints while an update is open";
  EXPECT_EQ(G.TopLeft().Y, 1) << "the scroll to the new row waits for the last EndUpdate";
  G.EndUpdate();
  G.viewport()->repaint();
  EXPECT_EQ(G.PaintCount(), Before + 1);
  EXPECT_EQ(WidthEvents, 0) << "pending widths fire no width event";
  EXPECT_GT(G.TopLeft().Y, 1);
  EXPECT_GE(G.VisibleRowCount() + G.TopLeft().Y, 80);
}

// Perform runs synchronously and returns the handler's answer. GM_GOTOCELL with 500 and 3 lands on
// (3, 99), so the first argument is the row, clamped to the last row, and the second is the
// column. Ids 2100 and 3000 are absent from Seen while 2030 and 3024 appear, so not every id
// reaches OnGridMessage.
TEST_F(GridWidgetFixture, CommandRouting) {
  std::vector<uint32_t> Seen;
  G.OnGridMessage = [&](TLumenCustomGrid*, TMessage& M) { Seen.push_back(M.Msg); };
  EXPECT_EQ(G.Perform(GM_CANPRIORROW), 0) << "on the first row";
  EXPECT_EQ(G.Perform(GM_CANFIRSTROW), 0);
  G.Perform(GM_NEXTROW);
  EXPECT_EQ(G.Row(), 2);
  EXPECT_EQ(G.Perform(GM_CANPRIORROW), 1);
  G.Perform(GM_LASTROW);
  EXPECT_EQ(G.Row(), 99);
  EXPECT_EQ(G.Perform(GM_CANNEXTROW), 0);
  G.Perform(GM_GOTOCELL, 500, 3);
  EXPECT_EQ(G.Current(), (TGridCoord{3, 99})) << "a row beyond the count goes to the last row";
  EXPECT_EQ(G.Perform(GM_ISGRID), 1);
  EXPECT_EQ(G.Perform(2030), 0);
  G.Perform(2100);
  G.Perform(3000);
  G.Perform(3024);
  EXPECT_EQ(Seen, (std::vector<uint32_t>{GM_CANPRIORROW, GM_CANFIRSTROW, GM_NEXTROW, GM_CANPRIORROW, GM_LASTROW,
                                         GM_CANNEXTROW, GM_ISGRID, 2030, 3024}));
  // A posted message arrives through the event loop; with the grid gone
  // first it is dropped.
  Seen.clear();
  // PostMessage only queues. The handler runs inside processEvents, which is why Seen is still
  // empty on the next line.
  G.PostMessage(3100);
  EXPECT_TRUE(Seen.empty());
  QApplication::processEvents();
  EXPECT_EQ(Seen, (std::vector<uint32_t>{3100}));
  {
    // This block checks only that processing the queue after the grid is destroyed completes.
    TestGrid Gone;
    bool Fired = false;
    Gone.OnGridMessage = [&](TLumenCustomGrid*, TMessage&) { Fired = true; };
    Gone.PostMessage(3100);
  }
  QApplication::processEvents();
}

// The cell moves from (1,1) to (1,2) on Down, then right on Tab. Ctrl+End goes to the last cell
// (9, 99), and Tab from there wraps to (1,1). Shift+Down then Shift+Right from (1,1) make the
// range (1,1)-(2,2).
TEST_F(GridWidgetFixture, KeysMoveTheCurrentCellAndTheWheelOnlyScrolls) {
  ASSERT_TRUE(ShowFocused(&G));
  QTest::keyClick(&G, Qt::Key_Down);
  EXPECT_EQ(G.Current(), (TGridCoord{1, 2}));
  QTest::keyClick(&G, Qt::Key_Tab);
  EXPECT_EQ(G.Current(), (TGridCoord{2, 2})) << "Tab stays in the grid";
  QTest::keyClick(&G, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(G.Current(), (TGridCoord{9, 99}));
  QTest::keyClick(&G, Qt::Key_Tab);
  EXPECT_EQ(G.Current(), (TGridCoord{1, 1})) << "Tab wraps from the last cell";
  QTest::keyClick(&G, Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(&G, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(G.Selections().Current()->Rect(), (TGridRect{1, 1, 2, 2})) << "Shift extends from the anchor";

  const TGridCoord Cur = G.Current();
  // An angle delta of -240 is two 120-unit notches downward, so TopLeft.Y goes from 1 to 3.
  QWheelEvent Down(QPointF(50, 50), G.mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -240), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(G.viewport(), &Down);
  EXPECT_EQ(G.TopLeft().Y, 3);
  EXPECT_EQ(G.Current(), Cur) << "the wheel moves TopLeft, not Current";
  // +60 is half a notch. It is accumulated, and the second +60 completes 120 and scrolls up one
  // row to 2.
  QWheelEvent Half(QPointF(50, 50), G.mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 60), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(G.viewport(), &Half);
  EXPECT_EQ(G.TopLeft().Y, 3) << "half a notch waits";
  QApplication::sendEvent(G.viewport(), &Half);
  EXPECT_EQ(G.TopLeft().Y, 2);
  EXPECT_EQ(G.verticalScrollBar()->value(), 2) << "the bar runs on TopLeft values";
}

// The bar works in row indices: its minimum is 1, the first scrolling row, and its maximum is
// CalcMaxTopLeft of the last cell (9, 99). After shrinking to 3 rows, everything fits, so the bar
// is hidden and TopLeft returns to 1.
TEST_F(GridWidgetFixture, ScrollBarsOnNativeRanges) {
  ASSERT_TRUE(ShowExposed(&G));
  QApplication::processEvents();
  QScrollBar* V = G.verticalScrollBar();
  EXPECT_EQ(V->minimum(), 1);
  const TGridCoord Max = G.Layout().CalcMaxTopLeft({9, 99});
  EXPECT_EQ(V->maximum(), Max.Y);
  V->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_GT(G.TopLeft().Y, 1);
  V->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(G.TopLeft().Y, Max.Y);
  G.SetRowCount(3);
  QApplication::processEvents();
  EXPECT_FALSE(V->isVisible()) << "all rows fit: no vertical bar";
  EXPECT_EQ(G.TopLeft().Y, 1);
}

TEST_F(GridWidgetFixture, PartlyScrolledMergedBlockIsPaintedOnceWithItsClip) {
  TGridOptions O = G.Options();
  // Columns 2–4 and rows 3–6 share id 7. Scrolling to column 3 and row 4 puts the block's origin
  // cell (2,3) off screen while part of the block stays visible.
  G.SetOptions(O.Include(goCellMerge));
  for (int C = 2; C <= 4; ++C)
    for (int R = 3; R <= 6; ++R) G.Merge[{C, R}] = 7;
  G.SetLeftCol(3);
  G.SetTopRow(4);
  TRecordingPaintDevice D(400, 300);
  G.Painted.clear();
  PaintOn(D);
  int Count = 0;
  // Only the origin cell (2,3) is reported for the block, exactly once, with a rectangle reaching
  // left of and above the visible area. At least one rectangle fill must be clipped to a region
  // starting at or beyond that edge.
  for (const auto& P : G.Painted)
    if (P.C == 2 && P.R == 3) {
      ++Count;
      const TRect R = P.Rect;
      EXPECT_LT(R.Left, 73) << "the block's rectangle reaches back to its origin";
      EXPECT_LT(R.Top, 19);
    }
  EXPECT_EQ(Count, 1);
  bool ClippedFill = false;
  for (const auto& Rec : D.RecordsOf(TPaintRecord::pkRect))
    if (Rec.Clipped && Rec.Clip.boundingRect().left() >= 73 && Rec.Clip.boundingRect().top() >= 19) ClippedFill = true;
  EXPECT_TRUE(ClippedFill) << "the painting is clipped to the visible part";
}

TEST_F(GridWidgetFixture, FrameAndFillHandleColoursFollowTheFocus) {
  TGridOptions O = G.Options();
  G.SetOptions(O.Include(goRangeFilling));
  // The current-cell frame is found as the rect with pen width 3, and the fill handle as the rect
  // with a white pen and solid brush. Exactly one of each is expected: grey 128 when unfocused,
  // black when focused.
  auto FrameColours = [&] {
    TRecordingPaintDevice D(400, 300);
    PaintOn(D);
    std::vector<QColor> Out;
    for (const auto& R : D.RecordsOf(TPaintRecord::pkRect))
      if (R.PenWidth == 3) Out.push_back(R.PenColor);
    for (const auto& R : D.RecordsOf(TPaintRecord::pkRect))
      if (R.PenColor == QColor(Qt::white) && R.Brush.style() == Qt::SolidPattern) Out.push_back(R.Brush.color());
    return Out;
  };
  auto Unfocused = FrameColours();
  ASSERT_EQ(Unfocused.size(), 2u);
  EXPECT_EQ(Unfocused[0], QColor(128, 128, 128));
  EXPECT_EQ(Unfocused[1], QColor(128, 128, 128));
  ASSERT_TRUE(ShowFocused(&G));
  QApplication::processEvents();
  auto Focused = FrameColours();
  ASSERT_EQ(Focused.size(), 2u);
  EXPECT_EQ(Focused[0], QColor(Qt::black));
  EXPECT_EQ(Focused[1], QColor(Qt::black));
}

// OnDrawCell throws only for (2,2). Across three full paints, exactly one message box is recorded
// with the exception text, other cells are still reported as painted, and the grid is left in
// gsNormal and still navigates. RecordedBoxes is cleared first so boxes from other tests do not
// count.
TEST_F(GridWidgetFixture, AFailingDrawHandlerIsReportedOnceAndTheGridStaysUsable) {
  RecordedBoxes().clear();
  G.OnDrawCell = [](TLumenCustomDrawGrid*, QPainter&, int32_t C, int32_t R, const TRect&, TGridDrawState, bool&) {
    if (C == 2 && R == 2) throw Exception("绘制失败");
  };
  QImage Img(400, 300, QImage::Format_RGB32);
  for (int I = 0; I < 3; ++I) {
    QPainter P(&Img);
    G.PaintGrid(P, Img.rect());
  }
  ASSERT_EQ(RecordedBoxes().size(), 1u);
  EXPECT_EQ(RecordedBoxes()[0].Text, "绘制失败");
  EXPECT_EQ(G.Painted.size() > 0, true);
  G.Perform(GM_NEXTROW);
  EXPECT_EQ(G.Row(), 2);
  EXPECT_EQ(G.GridState(), gsNormal);
}

TEST_F(GridWidgetFixture, MouseDragSelectsAndRepaintsOnlyTheChange) {
  ASSERT_TRUE(ShowExposed(&G));
  QApplication::processEvents();
  // A press in (2,2) makes it current and enters gsSelecting. InvalidatedRects is cleared after
  // the press, so only the move's invalidations are checked.
  const TRect A = G.CellRect(2, 2), B = G.CellRect(3, 4);
  QTest::mousePress(G.viewport(), Qt::LeftButton, {}, QPoint(A.Left + 5, A.Top + 5));
  EXPECT_EQ(G.Current(), (TGridCoord{2, 2}));
  EXPECT_EQ(G.GridState(), gsSelecting);
  G.InvalidatedRects.clear();
  QMouseEvent Move(QEvent::MouseMove, QPointF(B.Left + 5, B.Top + 5), G.viewport()->mapToGlobal(QPointF(B.Left + 5, B.Top + 5)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(G.viewport(), &Move);
  EXPECT_EQ(G.Selections().Current()->Rect(), (TGridRect{2, 2, 3, 4}));
  EXPECT_FALSE(G.InvalidatedRects.empty());
  // Each invalidated rect may reach at most one pixel past the right edge of cell (3,4).
  for (const QRect& R : G.InvalidatedRects) EXPECT_LE(R.right(), B.Right + 1) << "no repaint beyond the union";
  QTest::mouseRelease(G.viewport(), Qt::LeftButton, {}, QPoint(B.Left + 5, B.Top + 5));
  EXPECT_EQ(G.GridState(), gsNormal);
}

TEST(GridWidget, SelectionColourBlendsTheHighlight) {
  TestGrid G;
  // Compared with BlendColor directly, so the test fixes the blend inputs and weight rather than a
  // colour value.
  EXPECT_EQ(G.GetSelectionColor(), BlendColor(clHighlight, clWindow, 100)) << "unfocused: 10 %";
}

// A press on the right border of column 2 in row 0 starts gsColSizing with SizingIndex 2. Moving
// 30 pixels right updates SizingPos, and a paint then ends with a dotted line at that x. On
// release the query handler is asked once with old width 72 and new width 72 + 30 = 102, the width
// is applied, and the line is no longer drawn.
TEST_F(GridWidgetFixture, ColumnSizingWithTheMouseAndItsLine) {
  ASSERT_TRUE(ShowExposed(&G));
  QApplication::processEvents();
  int Asked = 0;
  G.OnQueryColWidthChange = [&](TLumenCustomGrid*, int32_t C, int32_t Old, int32_t New, bool&) {
    ++Asked;
    EXPECT_EQ(C, 2);
    EXPECT_EQ(Old, 72);
    EXPECT_EQ(New, 102);
  };
  const TRect Cell = G.CellRect(2, 0);
  const int Boundary = Cell.Right;
  QTest::mousePress(G.viewport(), Qt::LeftButton, {}, QPoint(Boundary, 5));
  ASSERT_EQ(G.GridState(), gsColSizing);
  EXPECT_EQ(G.SizingIndex(), 2);
  QMouseEvent Move(QEvent::MouseMove, QPointF(Boundary + 30, 5), G.viewport()->mapToGlobal(QPointF(Boundary + 30, 5)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(G.viewport(), &Move);
  EXPECT_EQ(G.SizingPos(), Boundary + 30);
  // The line is drawn last, over the cells, at the sizing position.
  TRecordingPaintDevice D(400, 300);
  PaintOn(D);
  const auto Lines = D.RecordsOf(TPaintRecord::pkLine);
  ASSERT_FALSE(Lines.empty());
  const TPaintRecord& Last = Lines.back();
  EXPECT_EQ(Last.PenStyle, Qt::DotLine);
  EXPECT_EQ(Last.Points[0].x(), Boundary + 30);
  QTest::mouseRelease(G.viewport(), Qt::LeftButton, {}, QPoint(Boundary + 30, 5));
  EXPECT_EQ(Asked, 1);
  EXPECT_EQ(G.GetColWidth(2), 102);
  EXPECT_EQ(G.GridState(), gsNormal);
  TRecordingPaintDevice After(400, 300);
  PaintOn(After);
  for (const auto& L : After.RecordsOf(TPaintRecord::pkLine)) EXPECT_NE(L.PenStyle, Qt::DotLine) << "the line is gone";

  // Widths of 0 or 1 are not applied.
  const int B2 = G.CellRect(3, 0).Right;
  // Column 3 also starts at 72, so dragging 71 pixels left asks for width 1, which is not applied;
  // the width stays 72.
  QTest::mousePress(G.viewport(), Qt::LeftButton, {}, QPoint(B2, 5));
  QMouseEvent Left(QEvent::MouseMove, QPointF(B2 - 71, 5), G.viewport()->mapToGlobal(QPointF(B2 - 71, 5)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  G.OnQueryColWidthChange = nullptr;
  QApplication::sendEvent(G.viewport(), &Left);
  QTest::mouseRelease(G.viewport(), Qt::LeftButton, {}, QPoint(B2 - 71, 5));
  EXPECT_EQ(G.GetColWidth(3), 72);
}

TEST_F(GridWidgetFixture, AMouseFillDragGivesTheExpectedRectangles) {
  TGridOptions O = G.Options();
  G.SetOptions(O.Include(goRangeFilling));
  ASSERT_TRUE(ShowExposed(&G));
  QApplication::processEvents();
  // The current cell is (1,1), so moving the anchor to (2,2) gives the selection (1,1)-(2,2).
  G.MoveAnchor({2, 2});  // selection (1,1)-(2,2)
  ASSERT_EQ(G.Selections().Count(), 1);
  std::vector<std::pair<TGridRect, TGridRect>> Fills;
  G.OnFillChanged = [&](TLumenCustomGrid*, const TGridRect& S, const TGridRect& D) { Fills.push_back({S, D}); };
  const TRect Box = G.BoxRect({1, 1, 2, 2});
  const QPoint Handle(Box.Right, Box.Bottom);  // the frame's corner
  // The press lands on the bottom-right corner of the selection's box, which starts gsRangeFilling
  // with that box as the fill source.
  QTest::mousePress(G.viewport(), Qt::LeftButton, {}, Handle);
  ASSERT_EQ(G.GridState(), gsRangeFilling);
  EXPECT_EQ(G.FillSource(), (TGridRect{1, 1, 2, 2}));
  const TRect Target = G.CellRect(4, 6);
  const QPoint To(Target.Left + 5, Target.Top + 5);
  QMouseEvent Move(QEvent::MouseMove, QPointF(To), G.viewport()->mapToGlobal(QPointF(To)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  // Dragging to (4,6) extends the fill down to row 6 but keeps columns 1–2, giving the target
  // (1,1,2,6).
  QApplication::sendEvent(G.viewport(), &Move);
  EXPECT_EQ(G.FillTarget(), (TGridRect{1, 1, 2, 6})) << "vertical fill keeps the source's columns";
  // On release OnFillChanged fires once with source and target, the selection becomes the target,
  // and both fill ranges reset.
  QTest::mouseRelease(G.viewport(), Qt::LeftButton, {}, To);
  ASSERT_EQ(Fills.size(), 1u);
  EXPECT_EQ(Fills[0].first, (TGridRect{1, 1, 2, 2}));
  EXPECT_EQ(Fills[0].second, (TGridRect{1, 1, 2, 6}));
  EXPECT_EQ(G.Selections().Current()->Rect(), (TGridRect{1, 1, 2, 6}));
  EXPECT_EQ(G.GridState(), gsNormal);
  EXPECT_EQ(G.FillTarget(), (TGridRect{0, 0, 0, 0})) << "at rest the fill ranges are zero";

  // With OnQueryCanFill answering false, a press on the new handle does not enter filling.
  G.OnQueryCanFill = [](TLumenCustomGrid*, const TGridRect&, bool& Can) { Can = false; };
  G.MoveAnchor({2, 3});
  const TRect Box2 = G.BoxRect(G.Selections().Current()->Rect());
  QTest::mousePress(G.viewport(), Qt::LeftButton, {}, QPoint(Box2.Right, Box2.Bottom));
  EXPECT_NE(G.GridState(), gsRangeFilling) << "no fill where the subclass refuses it";
  QTest::mouseRelease(G.viewport(), Qt::LeftButton, {}, QPoint(Box2.Right, Box2.Bottom));
}

namespace {

// Rows listed in Split have style 2 and split the grid.
class SplitRowsGrid : private AppFirst, public TLumenCustomDrawGrid {
public:
  // AppFirst is again the first base, so the application exists before this widget too.
  int32_t GetRowStyle(int32_t ARow) override { return Split.count(ARow) ? 2 : 0; }
  std::set<int32_t> Split;
};

}  // namespace

// Each case builds a fresh 5×10 grid with rows 4 and 8 split and range selection on, goes to From,
// and sends the keys. For example, Shift+Down from (1,3) would reach split row 4, so the range
// stays (1,3)-(1,3). Shift+Ctrl+End from (1,6) would reach (4,9) but stops at row 7, before split
// row 8. Plain Down from row 3 skips row 4 and lands on row 5.
TEST(GridWidget, ShiftKeysNeverCarryARangeAcrossASplitRow) {
  struct Case {
    const char* Name;
    TGridCoord From;
    std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> Keys;
    TGridRect Range;
  } const Cases[] = {
      {"Shift+Down stops before the split row", {1, 3}, {{Qt::Key_Down, Qt::ShiftModifier}}, {1, 3, 1, 3}},
      {"Shift+Up stops after it", {1, 5}, {{Qt::Key_Up, Qt::ShiftModifier}}, {1, 5, 1, 5}},
      {"a range grows up to the row before it",
       {1, 2},
       {{Qt::Key_Down, Qt::ShiftModifier}, {Qt::Key_Down, Qt::ShiftModifier}, {Qt::Key_Right, Qt::ShiftModifier}},
       {1, 2, 2, 3}},
      {"a page is cut short at the split row", {2, 1}, {{Qt::Key_PageDown, Qt::ShiftModifier}}, {2, 1, 2, 3}},
      {"Shift+Ctrl+End stops before the next split row",
       {1, 6},
       {{Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier}},
       {1, 6, 4, 7}},
      {"Down without Shift steps over the split row", {1, 3}, {{Qt::Key_Down, Qt::NoModifier}}, {1, 5, 1, 5}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    SplitRowsGrid G;
    G.resize(400, 300);
    G.SetColCount(5);
    G.SetRowCount(10);
    G.SetOptions(G.Options().Include(goRangeSelect).Include(goRowSplit));
    G.Split = {4, 8};
    ASSERT_TRUE(ShowFocused(&G));
    G.GoToCell(C.From.X, C.From.Y);
    for (const auto& [Key, Mods] : C.Keys) QTest::keyClick(&G, Key, Mods);
    ASSERT_FALSE(G.Selections().IsEmpty());
    EXPECT_EQ(G.Selections().Current()->Rect(), C.Range);
  }
}
