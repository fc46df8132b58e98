/*
 * Paints and invalidates a real TLumenCustomDrawGrid shown on screen and checks what it recorded:
 * which cells were drawn and in which state, which merged blocks got a whole-block pass, and which
 * rectangles reached InvalidatedRects after range changes, resizes and changes of look.
 * RecordingGrid answers merge IDs from a map and logs each AfterDrawCell and DrawMergedCell call,
 * and its Paint clears both logs before painting into an image of the viewport's size. A second
 * part swaps in a counting selection list through CreateSelections.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <map>

#include "LumenGrid.h"
#include "RecordingPaintDevice.h"
#include "WindowWaits.h"

namespace {

// Records every painted cell with its state and every merged-block pass.
class RecordingGrid : public TLumenCustomDrawGrid {
public:
  // A cell missing from Merge gets 0; in the merged-block case the three cells given 7 come back
  // as one block.
  int32_t GetMergeID(int32_t C, int32_t R) override {
    auto It = Merge.find({C, R});
    return It == Merge.end() ? 0 : It->second;
  }
  void AfterDrawCell(int32_t C, int32_t R, TGridDrawState S, const TRect&) override { Cells.push_back({C, R, S}); }
  void DrawMergedCell(int32_t C, int32_t R, const TRect& Rect, int) override { Blocks.push_back({{C, R}, Rect}); }
  struct Cell {
    int32_t C, R;
    TGridDrawState S;
  };
  std::map<std::pair<int32_t, int32_t>, int32_t> Merge;
  std::vector<Cell> Cells;
  std::vector<std::pair<TGridCoord, TRect>> Blocks;
  // Both logs are cleared first, so each call reports exactly one paint pass over the whole
  // visible area.
  void Paint() {
    Cells.clear();
    Blocks.clear();
    QImage Img(viewport()->size(), QImage::Format_RGB32);
    QPainter P(&Img);
    PaintGrid(P, Img.rect());
  }
};

struct GridPaintFixture : ::testing::Test {
  GridPaintFixture() {
    G.resize(500, 300);
    G.SetColCount(12);
    G.SetRowCount(40);
  }
  void SetUp() override {
    ASSERT_TRUE(ShowExposed(&G));
    QApplication::processEvents();
  }
  // Declared before G, so ControlsTestApp has run before the grid is constructed; Qt requires the
  // application object to exist before any widget.
  bool AppReady = (ControlsTestApp(), true);
  RecordingGrid G;
};

// Area adds each rectangle's own size, counting any overlap twice, so comparing it with the area
// of the merged region shows whether the pieces overlap.
QRegion RegionOf(const std::vector<QRect>& Rects, int64_t& Area) {
  QRegion R;
  Area = 0;
  for (const QRect& Q : Rects) {
    R += Q;
    Area += int64_t(Q.width()) * Q.height();
  }
  return R;
}

TEST_F(GridPaintFixture, ARangeChangeRepaintsItsUnionInAtMostFivePiecesWithoutCorners) {
  struct Case {
    const char* Name;
    TGridRect A, B;
    size_t MaxPieces;
  } Cases[] = {
      {"grown down and right", {2, 2, 3, 3}, {2, 2, 5, 6}, 5},
      {"diagonal overlap", {2, 2, 4, 4}, {3, 3, 6, 6}, 5},
      {"a cross", {2, 3, 6, 4}, {3, 2, 4, 7}, 5},
      {"shrunk", {2, 2, 6, 6}, {3, 3, 4, 4}, 5},
      {"apart", {2, 2, 2, 2}, {5, 5, 6, 6}, 2},
  };
  for (const Case& C : Cases) {
    G.InvalidatedRects.clear();
    G.InvalidateRangeChange(C.A, C.B);
    // The expected region is the union of the old and the new box; two disjoint boxes need only
    // two pieces, overlapping ones may take up to five.
    const TRect PA = G.BoxRect(C.A, true), PB = G.BoxRect(C.B, true);
    const QRegion Want = QRegion(PA.Left, PA.Top, PA.Right - PA.Left, PA.Bottom - PA.Top) +
                         QRegion(PB.Left, PB.Top, PB.Right - PB.Left, PB.Bottom - PB.Top);
    int64_t Area = 0;
    const QRegion Got = RegionOf(G.InvalidatedRects, Area);
    EXPECT_EQ(Got, Want) << C.Name << ": exactly the union, no uncovered corner";
    int64_t WantArea = 0;
    for (const QRect& R : Want) WantArea += int64_t(R.width()) * R.height();
    EXPECT_EQ(Area, WantArea) << C.Name << ": the pieces do not overlap";
    EXPECT_LE(G.InvalidatedRects.size(), C.MaxPieces) << C.Name;
  }
}

TEST_F(GridPaintFixture, NineRegionsWithFixedEditColumnsAndRows) {
  G.SetFixedCols(3);
  G.SetFixedRows(3);
  G.SetFixedEditCols(1);
  G.SetFixedEditRows(1);
  G.MoveTopLeft(5, 6);
  G.Paint();
  std::map<std::pair<int32_t, int32_t>, std::vector<TGridDrawState>> Seen;
  for (const auto& C : G.Cells) Seen[{C.C, C.R}].push_back(C.S);
  struct Case {
    const char* Region;
    int32_t C, R;
    bool Painted, Fixed;
  } Cases[] = {
      {"header corner", 0, 0, true, true},
      {"header rows over the fixed-edit columns", 2, 1, true, true},
      {"header rows over the scrolling columns", 5, 0, true, true},
      {"header columns beside the fixed-edit rows", 1, 2, true, true},
      {"header columns beside the scrolling rows", 0, 6, true, true},
      {"fixed-edit corner", 2, 2, true, false},
      {"fixed-edit rows over the scrolling columns", 6, 2, true, false},
      {"fixed-edit columns beside the scrolling rows", 2, 7, true, false},
      {"data area", 5, 6, true, false},
      {"a scrolled-out column", 4, 6, false, false},
      {"a scrolled-out row", 5, 5, false, false},
  };
  for (const Case& K : Cases) {
    const auto It = Seen.find({K.C, K.R});
    ASSERT_EQ(It != Seen.end(), K.Painted) << K.Region;
    if (!K.Painted) continue;
    EXPECT_EQ(It->second.size(), 1u) << K.Region << ": painted once";
    // gdFixed is expected only on header cells; fixed-edit cells are painted like data cells.
    EXPECT_EQ((It->second[0] & gdFixed) != 0, K.Fixed) << K.Region;
  }
}

TEST_F(GridPaintFixture, TheMergedPassSeesAPartlyScrolledBlockOnceWithItsWholeRectangle) {
  G.SetOptions(G.Options().Include(goCellMerge));
  // Block 7 covers columns 2 to 4 of row 3.
  for (int32_t C = 2; C <= 4; ++C) G.Merge[{C, 3}] = 7;
  G.Paint();
  ASSERT_EQ(G.Blocks.size(), 1u);
  EXPECT_EQ(G.Blocks[0].first, (TGridCoord{2, 3}));
  const TRect Full = G.Blocks[0].second;
  // Scrolling to column 3 hides column 2, yet the block is still reported once from (2, 3) with
  // its full width, so its rectangle starts to the left of column 3's cell.
  G.MoveTopLeft(3, 1);
  G.Paint();
  ASSERT_EQ(G.Blocks.size(), 1u) << "once, from its first visible cell";
  EXPECT_EQ(G.Blocks[0].first, (TGridCoord{2, 3}));
  EXPECT_EQ(G.Blocks[0].second.Right - G.Blocks[0].second.Left, Full.Right - Full.Left) << "the whole block";
  EXPECT_LT(G.Blocks[0].second.Left, G.CellRect(3, 3).Left);
}

TEST_F(GridPaintFixture, SelectionRepaintsIncludeTheirHeaders) {
  G.GoToCell(3, 4);
  G.InvalidatedRects.clear();
  // Extending the selection from (3, 4) to (4, 5) has to repaint the header cells of columns 3 to
  // 4 in row 0 and of rows 4 to 5 in column 0; a one-pixel strip along each is enough to show they
  // were included.
  G.MoveAnchor({4, 5});
  const TRect ColHeads = G.BoxRect({3, 0, 4, 0}, true), RowHeads = G.BoxRect({0, 4, 0, 5}, true);
  QRegion Got;
  for (const QRect& R : G.InvalidatedRects) Got += R;
  EXPECT_TRUE(Got.contains(QRect(ColHeads.Left, ColHeads.Top, ColHeads.Right - ColHeads.Left, 1)));
  EXPECT_TRUE(Got.contains(QRect(RowHeads.Left, RowHeads.Top, 1, RowHeads.Bottom - RowHeads.Top)));
}

TEST_F(GridPaintFixture, AResizeRepaintsTheFrameOfASelectionAtTheEdge) {
  const int32_t LastCol = G.LeftCol() + G.VisibleColCount() - 1;
  G.GoToCell(LastCol, 2);
  G.InvalidatedRects.clear();
  G.resize(G.width() - 30, G.height());
  QApplication::processEvents();
  const TRect Cell = G.BoxRect({LastCol, 2, LastCol, 2}, true);
  bool Found = false;
  // QRect::right() is one less than left plus width, so reaching Cell.Right + 79 means reaching 80
  // pixels beyond the cell, matching the 80 on the left.
  for (const QRect& R : G.InvalidatedRects)
    if (R.left() <= Cell.Left - 80 && R.right() >= Cell.Right + 79) Found = true;
  EXPECT_TRUE(Found) << "the selection inflated by 80 pixels";
}

}  // namespace

namespace {

// A selection list that counts what it hears.
class CountingSelections : public TSelections {
public:
  using TSelections::TSelections;
  void Changed(TGridSelection* S, TSelectoinNotification A) override {
    ++Heard;
    TSelections::Changed(S, A);
  }
  int Heard = 0;
};

class OwnListGrid : public TLumenCustomDrawGrid {
public:
  std::unique_ptr<TSelections> CreateSelections() override {
    auto L = std::make_unique<CountingSelections>(this);
    // Own only observes the list; the grid takes ownership through the returned unique_ptr.
    Own = L.get();
    return L;
  }
  CountingSelections* Own = nullptr;
};

TEST(GridDeclaredOperations, OwnSelectionListBorderAndFlat) {
  ControlsTestApp();
  OwnListGrid G;
  G.SetColCount(6);
  G.SetRowCount(6);
  EXPECT_EQ(G.Own, nullptr);
  // No list exists until Loaded, which is where CreateSelections gets called.
  G.Loaded();
  ASSERT_NE(G.Own, nullptr);
  EXPECT_EQ(&G.Selections(), G.Own);
  const int Before = G.Own->Heard;
  G.GoToCell(3, 3);
  EXPECT_GT(G.Own->Heard, Before) << "the subclass's list hears the moves";
  EXPECT_EQ(G.Selections().Current()->Rect(), (TGridRect{3, 3, 3, 3}));

  EXPECT_EQ(G.BorderStyle(), bsSingle);
  G.SetBorderStyle(bsNone);
  // bsNone gives QFrame::NoFrame, and going back to bsSingle restores a frame.
  EXPECT_EQ(G.frameShape(), QFrame::NoFrame);
  G.SetBorderStyle(bsSingle);
  EXPECT_NE(G.frameShape(), QFrame::NoFrame);
  G.InvalidatedRects.clear();
  G.SetFlat(true);
  EXPECT_TRUE(G.Flat());
  EXPECT_FALSE(G.InvalidatedRects.empty()) << "a change of look repaints";
}

}  // namespace
