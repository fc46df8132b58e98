/*
 * Exercises the tree mode of the view grid through a test subclass that answers row levels, cell
 * attributes and cell texts from small tables. The tests cover expand boxes inside merged blocks,
 * bulk expansion flags, range widening over descendants, the cost of level queries while paging a
 * deep tree, nested freezing, the size hint shown while sizing a column, and the comment box that
 * follows the mouse. Each test builds a TreeGrid and fills its counts and tables. It then either
 * shows the grid exposed and drives it with mouse events, or calls the grid's methods directly and
 * checks row heights, events and counters.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <map>

#include "LumenGridTypesQt.h"
#include "LumenViewGrid.h"
#include "RecordingPaintDevice.h"
#include "WindowWaits.h"

namespace {

// Listed first among TreeGrid's bases so its constructor runs before the grid's, making sure the
// test QApplication exists before any widget is built.
struct TreeAppFirst {
  TreeAppFirst() { ControlsTestApp(); }
};

// Answers the grid's query events from the public tables below; a test fills Levels or LevelOf,
// Attrs and Texts before the grid asks.
class TreeGrid : private TreeAppFirst, public TLumenCustomViewGrid {
public:
  TreeGrid() {
    resize(500, 300);
    // LevelOf wins over Levels when set, and a row past the end of Levels is level 0. Every query
    // is counted in LevelQueries so a test can measure how many levels a layout or a paint asked
    // for.
    OnQueryRowLevel = [this](TLumenCustomViewGrid*, int32_t R, uint8_t& L) {
      ++LevelQueries;
      L = LevelOf ? LevelOf(R) : (size_t(R) < Levels.size() ? Levels[size_t(R)] : 0);
    };
    // Only cells with an entry are changed; any other cell keeps the attributes the grid passed
    // in.
    OnQueryCellAttr = [this](TLumenCustomViewGrid*, int32_t C, int32_t R, TCellAttributes, TCellAttrInfo& A) {
      auto It = Attrs.find({C, R});
      if (It != Attrs.end()) It->second(A);
    };
    // A cell without an entry keeps whatever text the grid already had in T.
    OnGetCellText = [this](TLumenCustomViewGrid*, int32_t C, int32_t R, std::string& T) {
      auto It = Texts.find({C, R});
      if (It != Texts.end()) T = It->second;
    };
  }
  // Paints the whole viewport into an offscreen image, so a test triggers the queries of exactly
  // one paint without waiting for a repaint event.
  void PaintOnce() {
    QImage Img(viewport()->size(), QImage::Format_RGB32);
    QPainter P(&Img);
    PaintGrid(P, Img.rect());
  }
  std::vector<uint8_t> Levels;
  std::function<uint8_t(int32_t)> LevelOf;
  std::map<std::pair<int32_t, int32_t>, std::function<void(TCellAttrInfo&)>> Attrs;
  std::map<std::pair<int32_t, int32_t>, std::string> Texts;
  long LevelQueries = 0;
};

// A plain move with no button held, the event that drives hover behaviour such as the comment box.
void MoveTo(QWidget* W, QPoint P) {
  QMouseEvent Move(QEvent::MouseMove, QPointF(P), W->mapToGlobal(QPointF(P)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(W, &Move);
}

}  // namespace

TEST(ViewGridTree, ExpandBoxOfAMergeRunTogglesEveryRowWithOneRelayout) {
  TreeGrid G;
  G.SetColCount(4);
  G.SetRowCount(8);
  G.SetDefaultRowHeight(20);
  G.Levels = {0, 0, 1, 1, 2, 2, 1, 0};
  G.SetTreeGrid(true);
  // Rows 2 and 3 of the tree column are one block; row 3 carries the
  // children.
  for (int32_t R : {2, 3}) G.Attrs[{1, R}] = [](TCellAttrInfo& A) { A.MergeID = 9; };
  std::vector<std::pair<int32_t, bool>> Updates;
  G.OnUpdateRowExpanded = [&](TLumenCustomViewGrid*, int32_t R, bool E) { Updates.push_back({R, E}); };
  ASSERT_TRUE(ShowExposed(&G));
  QApplication::processEvents();
  // The merged block of rows 2 and 3 in column 1. X0 + 6 lies on the expand box and X0 + 20 beside
  // it, as the two IsSpecRegion checks confirm, both at the block's vertical middle.
  const TRect Block = G.BoxRect({1, 2, 1, 3});
  const int X0 = Block.Left + G.CellHorzMargin() + 10;
  const int MidY = Block.Top + (Block.Bottom - Block.Top) / 2;
  EXPECT_TRUE(G.IsSpecRegion(X0 + 6, MidY));
  EXPECT_FALSE(G.IsSpecRegion(X0 + 20, MidY));
  // Both rows of the block toggle on one click, yet the layout is rebuilt once, not once per row.
  const int Before = G.RelayoutCount();
  QTest::mouseClick(G.viewport(), Qt::LeftButton, {}, QPoint(X0 + 6, MidY));
  EXPECT_EQ(G.RelayoutCount(), Before + 1);
  ASSERT_EQ(Updates.size(), 2u);
  EXPECT_EQ(Updates[0], (std::pair<int32_t, bool>{2, false}));
  EXPECT_EQ(Updates[1], (std::pair<int32_t, bool>{3, false}));
  // Row 4 is a level-2 child of row 3 and is hidden; row 6 is a level-1 sibling of the block and
  // keeps the default height of 20.
  EXPECT_EQ(G.GetRowHeight(4), 0);
  EXPECT_EQ(G.GetRowHeight(6), 20);
  // A click beside the box only selects.
  QTest::mouseClick(G.viewport(), Qt::LeftButton, {}, QPoint(X0 + 20, MidY));
  EXPECT_EQ(Updates.size(), 2u);
  // A second click on the box expands the block again and restores the child's height.
  QTest::mouseClick(G.viewport(), Qt::LeftButton, {}, QPoint(X0 + 6, MidY));
  EXPECT_EQ(G.GetRowHeight(4), 20);
}

TEST(ViewGridTree, BulkFlagsSelectionWideningAndAssertions) {
  TreeGrid G;
  G.SetColCount(3);
  G.SetRowCount(7);
  G.Levels = {0, 0, 1, 2, 1, 0, 1};
  G.SetTreeGrid(true);
  int Updates = 0;
  G.OnUpdateRowExpanded = [&](TLumenCustomViewGrid*, int32_t, bool) { ++Updates; };
  const int Before = G.RelayoutCount();
  // Rows 1 through 6 inclusive are six rows, so six events but a single relayout for the whole
  // range.
  G.SetRowsExpanded(1, 6, false);
  EXPECT_EQ(Updates, 6);
  EXPECT_EQ(G.RelayoutCount(), Before + 1);
  G.SetRowsExpanded(1, 6, false);
  EXPECT_EQ(G.RelayoutCount(), Before + 1) << "nothing changed, no relayout";
  // The whole set at once, without events, only inside an update.
  std::vector<bool> All(7, true);
  // Refused outside BeginUpdate; inside it, a vector whose size differs from the 7 rows is refused
  // too.
  EXPECT_THROW(G.SetRowExpandedStates(All), EAssertionFailed);
  G.BeginUpdate();
  EXPECT_THROW(G.SetRowExpandedStates(std::vector<bool>(6, true)), EAssertionFailed);
  G.SetRowExpandedStates(All);
  G.EndUpdate();
  // Still six: the whole-set call raises no OnUpdateRowExpanded event.
  EXPECT_EQ(Updates, 6);
  EXPECT_EQ(G.GetRowHeight(3), G.DefaultRowHeight());
  // A row range grows over the descendants of its rows.
  TGridRect R;
  // Row 1 is a root (level 0), and rows 2 to 4 (levels 1, 2, 1) lie below it until row 5 returns
  // to level 0, so the bottom grows from 1 to 4.
  G.AdjustRowRange({1, 1, 2, 1}, R);
  EXPECT_EQ(R, (TGridRect{1, 1, 2, 4}));
  // Row 5's only descendant is row 6, the last row.
  G.AdjustRowRange({1, 5, 2, 5}, R);
  EXPECT_EQ(R.Bottom, 6);
  G.Selections().Add(std::make_unique<TRowSelection>(2, 2), true);
  EXPECT_EQ(G.Selections().Current()->Rect().Bottom, 3) << "a row selection takes the row's children";
  // The query event may answer differently from the stored flag.
  G.OnQueryRowExpanded = [](TLumenCustomViewGrid*, int32_t R, bool& E) {
    if (R == 2) E = false;
  };
  G.InvalidateTreeMemo();
  EXPECT_EQ(G.GetRowHeight(3), 0);
  EXPECT_TRUE(G.RowExpanded(2) == false);
}

// Painting a screen and paging cost the visible rows times the depth: the
// level queries of a page never grow with the rows above it.
TEST(ViewGridTree, PagingCostsTheVisibleRowsTimesTheDepth) {
  TreeGrid G;
  G.SetColCount(3);
  const int32_t N = 200000;
  // A root every 20,000 rows, a level-1 row every 1,000, then 2 and 3.
  G.LevelOf = [](int32_t R) -> uint8_t {
    if (R < 1) return 0;
    if ((R - 1) % 20000 == 0) return 0;
    if ((R - 1) % 1000 == 0) return 1;
    return (R % 5 == 0) ? 2 : 3;
  };
  G.SetRowCount(N);
  G.SetTreeGrid(true);
  ASSERT_TRUE(ShowExposed(&G));
  QApplication::processEvents();
  // Starts near the middle, at row 100500, so a cost that grew with the rows above the page would
  // show.
  G.SetTopRow(N / 2 + 500);
  G.PaintOnce();
  // The visible rows plus two rows of slack, the base of the per-page bound below.
  const int Visible = G.VisibleRowCount() + 2;
  long Worst = 0;
  for (int Page = 0; Page < 20; ++Page) {
    G.LevelQueries = 0;
    G.SetTopRow(G.TopRow() + G.VisibleRowCount());
    G.PaintOnce();
    Worst = std::max(Worst, G.LevelQueries);
  }
  // The rows and their ancestors, and once in a while the scan for a
  // level-1 row's next sibling (up to its 1,000 rows of descendants).
  EXPECT_LT(Worst, long(Visible) * 4 * 8 + 2500) << "per page";
  // Collapsing a root hides its rows through the memo, not a scan of all.
  G.LevelQueries = 0;
  // Row 100001 is a root, since (100001 - 1) % 20000 == 0, so collapsing it hides 19,999 rows; the
  // check allows fewer than 50,000 level queries.
  G.SetRowExpanded(100001, false);
  EXPECT_LT(G.LevelQueries, N / 4);
}

TEST(ViewGridTree, FreezeShowsTheSnapshotAndNests) {
  TreeGrid G;
  G.SetColCount(3);
  G.SetRowCount(5);
  G.Texts[{1, 1}] = "旧";
  ASSERT_TRUE(ShowExposed(&G));
  QApplication::processEvents();
  // Freezes nest: two Begins need two Ends, and the snapshot taken at the first Begin is what the
  // viewport shows until the count drops to zero.
  G.BeginFreeze();
  G.BeginFreeze();
  EXPECT_EQ(G.FreezeCount(), 2);
  EXPECT_TRUE(G.HasSnapshot());
  const QImage Frozen = G.viewport()->grab().toImage();
  // A colour change while frozen must not reach the screen; pixel (200, 60) is compared before and
  // after it.
  G.Color = clYellow;
  const QImage While = G.viewport()->grab().toImage();
  EXPECT_EQ(While.pixelColor(200, 60), Frozen.pixelColor(200, 60)) << "no cell is painted while frozen";
  G.EndFreeze();
  EXPECT_TRUE(G.HasSnapshot()) << "the outer freeze keeps its snapshot";
  G.EndFreeze();
  // A third EndFreeze, one more than the Begins, still leaves the count at zero.
  G.EndFreeze();
  EXPECT_EQ(G.FreezeCount(), 0);
  EXPECT_FALSE(G.HasSnapshot());
  const QImage After = G.viewport()->grab().toImage();
  // Once unfrozen, the cell area shows the new colour.
  EXPECT_EQ(After.pixelColor(200, 60), ToQColor(clYellow));
}

TEST(ViewGridTree, SizeHintTexts) {
  // 96 pixels at 96 dpi is one inch, 25.4 mm; 48 pixels is half an inch, 12.7 mm.
  EXPECT_EQ(ColumnSizeHintText(96, 96), "宽度: 96 象素 (25.4 毫米)");
  EXPECT_EQ(RowSizeHintText(48, 96), "高度: 48 象素 (12.7 毫米)");
  TreeGrid G;
  G.SetColCount(6);
  G.SetRowCount(6);
  // Fixes the dpi the hint uses, so its text does not depend on the screen.
  G.HintDpi = 96;
  ASSERT_TRUE(ShowExposed(&G));
  QApplication::processEvents();
  const TRect C = G.CellRect(2, 0);
  // A press on the right edge of column 2 in the header row starts column sizing and shows the
  // hint box.
  QTest::mousePress(G.viewport(), Qt::LeftButton, {}, QPoint(C.Right, 5));
  ASSERT_EQ(G.GridState(), gsColSizing);
  ASSERT_NE(G.HintBox(), nullptr);
  EXPECT_TRUE(G.HintBox()->isVisible());
  const int Target = C.Left + 96;
  // The left button is given as held, so the grid treats the move as a drag that sets the column
  // to 96 pixels wide.
  QMouseEvent Move(QEvent::MouseMove, QPointF(Target, 5), G.viewport()->mapToGlobal(QPointF(Target, 5)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(G.viewport(), &Move);
  EXPECT_EQ(G.HintBox()->Text(), "宽度: 96 象素 (25.4 毫米)");
  QTest::mouseRelease(G.viewport(), Qt::LeftButton, {}, QPoint(Target, 5));
  // Releasing ends the sizing and hides the hint.
  EXPECT_FALSE(G.HintBox()->isVisible());
}

TEST(ViewGridTree, CommentBoxFollowsTheMouseAndLetsItThrough) {
  TreeGrid G;
  G.SetColCount(5);
  G.SetRowCount(6);
  // Cells (2,1) and (2,2) carry comments; every other cell has none.
  for (int32_t R : {1, 2}) G.Attrs[{2, R}] = [R](TCellAttrInfo& A) {
    A.ShowComment = true;
    A.Comment = R == 1 ? "含损耗" : "按实计算";
  };
  ASSERT_TRUE(ShowExposed(&G));
  QApplication::processEvents();
  QPoint Cursor(1, 1);
  // The grid reads the cursor position from this source; as the checks below show, the box only
  // moves to a new cell when this position changes.
  G.CursorSource = [&] { return Cursor; };
  const TRect C = G.CellRect(2, 1);
  MoveTo(G.viewport(), QPoint(C.Left + 5, C.Top + 5));
  ASSERT_NE(G.CommentBox(), nullptr);
  TCustomCommentBox* Box = G.CommentBox();
  // After the second move the box sits at the cell's right edge, 10 pixels above its top, with
  // that cell's comment.
  MoveTo(G.viewport(), QPoint(C.Left + 6, C.Top + 5));
  EXPECT_TRUE(Box->isVisible());
  EXPECT_EQ(Box->pos(), QPoint(C.Right, C.Top - 10));
  EXPECT_EQ(Box->Memo()->Text(), "含损耗");
  // The memo lets mouse events through to the grid beneath it.
  EXPECT_TRUE(Box->Memo()->testAttribute(Qt::WA_TransparentForMouseEvents));
  // Another commented cell while the cursor stands still: the box stays.
  const TRect D = G.CellRect(2, 2);
  MoveTo(G.viewport(), QPoint(D.Left + 5, D.Top + 5));
  EXPECT_EQ(Box->pos(), QPoint(C.Right, C.Top - 10));
  // Changing the reported cursor position lets the box move to the new cell's corner.
  Cursor = QPoint(2, 2);
  MoveTo(G.viewport(), QPoint(D.Left + 6, D.Top + 5));
  EXPECT_EQ(Box->pos(), QPoint(D.Right, D.Top - 10));
  // No comment: hidden; leaving the grid hides it too.
  const TRect E = G.CellRect(3, 3);
  // Cell (3,3) has no comment, so the box hides; moving back to a commented cell shows it again,
  // and a Leave event hides it.
  MoveTo(G.viewport(), QPoint(E.Left + 5, E.Top + 5));
  EXPECT_FALSE(Box->isVisible());
  MoveTo(G.viewport(), QPoint(D.Left + 5, D.Top + 5));
  EXPECT_TRUE(Box->isVisible());
  QEvent Leave(QEvent::Leave);
  QApplication::sendEvent(G.viewport(), &Leave);
  EXPECT_FALSE(Box->isVisible());
}
