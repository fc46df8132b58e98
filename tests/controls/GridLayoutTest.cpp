/*
 * Tests the grid layout without a window. It covers TGridExtents, which stores per-index sizes and
 * throws EGridException with fixed messages, and how the layout maps between cells and pixels. It
 * also covers merged blocks, tree queries and scroll ranges and targets. GridSetup provides a
 * layout L, its Hooks and helpers to hide rows and columns. Table-driven tests that change L build
 * a fresh GridSetup for each case, so one case's setup cannot leak into the next.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>

#include "GridTableHooks.h"

namespace {

// The fixture inherits GridSetup, so the tests use L, Hooks, HideRow and HideCol directly.
struct GridLayoutFixture : ::testing::Test, GridSetup {};

// Fails if F returns normally. Compares the message only for EGridException. Other exception types
// are not caught here.
void ExpectThrowsText(const std::function<void()>& F, const char* Text) {
  try {
    F();
    ADD_FAILURE() << "no exception, expected " << Text;
  } catch (const EGridException& E) {
    EXPECT_EQ(E.Message(), Text);
  }
}

}  // namespace

TEST(GridExtents, ResizingRulesAndMessages) {
  TGridExtents E;
  // A change of zero entries on an empty block allocates nothing.
  E.Modify(0, 0, 5);
  EXPECT_FALSE(E.Assigned());
  // Update(3, 72) allocates three entries, all 72. Get falls back to its second argument at any
  // index outside 0 to 2.
  E.Update(3, 72);
  EXPECT_EQ(E.Count(), 3);
  EXPECT_EQ(E.Get(2, 0), 72);
  EXPECT_EQ(E.Get(3, 9), 9) << "beyond the block is the default";
  EXPECT_EQ(E.Get(-1, 9), 9);
  ExpectThrowsText([&] { E.Modify(4, 1, 0); }, SGridIndexOutOfRange);
  ExpectThrowsText([&] { E.Modify(-1, 1, 0); }, SGridIndexOutOfRange);
  // Index 3, equal to Count, is accepted as a position, so these two fail on the amount and not
  // the index. Deleting 4 from 3 entries is too many. Growing to 134217726 entries is refused.
  ExpectThrowsText([&] { E.Modify(3, -4, 0); }, SGridTooManyDeleted);
  ExpectThrowsText([&] { E.Modify(3, 134217726 - 3, 0); }, SGridTooLarge);
  // Set accepts no index at or beyond Count, even where Modify accepts it as an insert position.
  ExpectThrowsText([&] { E.Set(3, 1); }, SGridIndexOutOfRange);
  EXPECT_EQ(E.Count(), 3) << "a refused change leaves the block";
  E.Update(0, 0);
  EXPECT_FALSE(E.Assigned()) << "a count of 0 frees the block";
}

TEST(GridExtents, InsertRemoveAndMoveKeepTheOtherEntries) {
  TGridExtents E;
  E.Update(4, 0);
  for (int I = 0; I < 4; ++I) E.Set(I, 10 + I);  // 10 11 12 13
  E.Insert(1, 2, 99);                             // 10 99 99 11 12 13
  ASSERT_EQ(E.Count(), 6);
  EXPECT_EQ(E.Get(1, 0), 99);
  EXPECT_EQ(E.Get(3, 0), 11) << "entries after an insert keep their values";
  EXPECT_EQ(E.Get(5, 0), 13);
  E.Remove(1, 2);
  EXPECT_EQ(E.Get(1, 0), 11);
  // Entry 0 is taken out and reinserted at index 3. The entries between shift left by one.
  E.Move(0, 3);  // 11 12 13 10
  EXPECT_EQ(E.Get(0, 0), 11);
  EXPECT_EQ(E.Get(3, 0), 10);
  E.Move(3, 1);  // 11 10 12 13
  EXPECT_EQ(E.Get(1, 0), 10);
  EXPECT_EQ(E.Get(2, 0), 12);
  TGridExtents F;
  // A four-entry block never equals an unassigned one.
  EXPECT_FALSE(CompareExtents(E, F));
  F.Update(4, 0);
  F.Set(0, 11), F.Set(1, 10), F.Set(2, 12), F.Set(3, 13);
  EXPECT_TRUE(CompareExtents(E, F));
  // Removing two entries from index 3 would need indices 3 and 4, but only four entries exist.
  ExpectThrowsText([&] { E.Remove(3, 2); }, SGridTooManyDeleted);
}

TEST_F(GridLayoutFixture, AxisDrawInformation) {
  struct Case {
    const char* Name;
    std::function<void(GridSetup&)> Setup;
    TGridAxis Axis;
    int32_t Fixed, Head, Boundary, LastFull, FullVis, First;
  };
  // In the fixture, rows are 21 pixels including their line and the client is 150 high. In plain
  // rows, 21 + 6 * 21 = 147 fits, so row 6 is the last whole row. Without lines, rows are 20 and
  // 20 + 6 * 20 = 140. With rows 2 and 3 hidden, the six rows shown are 1 and 4 to 8. Scrolled to
  // row 15, the five rows 15 to 19 end at 126, which then also becomes the grid boundary.
  const Case Cases[] = {
      // 51 + 5 * 51 = 306 > 301: column 6 is cut, column 5 the last whole one.
      {"plain columns", [](GridSetup&) {}, TGridAxis::Horz, 51, 51, 300, 4, 255, 1},
      {"plain rows", [](GridSetup&) {}, TGridAxis::Vert, 21, 21, 150, 6, 147, 1},
      {"no lines", [](GridSetup& F) { F.L.Options = TGridOptions{}; }, TGridAxis::Vert, 20, 20, 150, 6, 140,
       1},
      {"hidden rows take no room",
       [](GridSetup& F) {
         F.HideRow(2);
         F.HideRow(3);
       },
       TGridAxis::Vert, 21, 21, 150, 8, 147, 1},
      {"fixed edit column",
       [](GridSetup& F) {
         F.L.FixedCols = 2;
         F.L.FixedEditCols = 1;
         F.L.TopLeft.X = 2;
       },
       TGridAxis::Horz, 102, 51, 300, 4, 255, 2},
      {"client top of a band", [](GridSetup& F) { F.L.ClientRect.Top = 30; }, TGridAxis::Vert, 51, 51, 150,
       4, 135, 1},
      {"scrolled", [](GridSetup& F) { F.L.TopLeft = {4, 15}; }, TGridAxis::Vert, 21, 21, 126, 19, 126, 15},
  };
  for (const Case& C : Cases) {
    GridSetup F;
    C.Setup(F);
    // The fixed-edit case gives 102 for two fixed columns but a head of only 51, and its first
    // grid cell is 2 because TopLeft.X is 2.
    const TGridAxisDrawInfo A = F.L.CalcAxis(C.Axis);
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(A.FixedBoundary, C.Fixed);
    EXPECT_EQ(A.HeadBoundary, C.Head);
    EXPECT_EQ(A.GridBoundary, C.Boundary);
    EXPECT_EQ(A.LastFullVisibleCell, C.LastFull);
    EXPECT_EQ(A.FullVisBoundary, C.FullVis);
    EXPECT_EQ(A.FirstGridCell, C.First);
  }
}

TEST_F(GridLayoutFixture, PointToCellAtBoundaryPixelsAndOverHiddenCells) {
  // Column 3 is hidden, so column 2 ends at pixel 152 and pixel 153 already belongs to column 4.
  // Points left of or above the grid answer (0, 0).
  HideCol(3);
  const TGridDrawInfo D = L.CalcDrawInfo();
  struct Case {
    int32_t X, Y;
    TGridCoord Cell;
  } Cases[] = {
      {0, 0, {0, 0}},
      {50, 19, {0, 0}},     // the line right of column 0 still belongs to it
      {51, 21, {0, 0}},     // kept as the grid always did: the fixed boundary itself answers 0
      {52, 22, {1, 1}},
      {101, 41, {1, 1}},    // last pixel (line) of column 1, row 1
      {102, 42, {2, 2}},
      {153, 63, {4, 3}},    // column 3 is hidden: its pixels belong to column 4
      {299, 149, {6, 7}},   // the partly visible cells
      {-5, -5, {0, 0}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.X << "," << C.Y);
    EXPECT_EQ(L.CalcCoordFromPoint(C.X, C.Y, D), C.Cell);
  }
  L.ColCount = 3;  // nothing right of column 2 any more
  // MouseCoord answers -1 for both axes once x is right of the last column, even though y lies in
  // row 1.
  EXPECT_EQ(L.MouseCoord(200, 30), (TGridCoord{-1, -1})) << "either axis -1 makes both -1";
}

TEST_F(GridLayoutFixture, BoxRectClipsToTheVisibleCells) {
  // Scrolled to (3, 5), that cell is drawn where the first data cell sits: pixels 51 to 101 and 21
  // to 41, or one pixel more with lines. A range starting before TopLeft is clipped to it, so {1,
  // 6, 4, 6} covers only columns 3 and 4. A range past the screen ends at the client edge, 300 by
  // 150.
  L.TopLeft = {3, 5};
  struct Case {
    const char* Name;
    TGridRect Range;
    bool Lines;
    TRect Rect;
  } Cases[] = {
      {"one scrolled cell", {3, 5, 3, 5}, false, {51, 21, 101, 41}},
      {"with lines", {3, 5, 3, 5}, true, {51, 21, 102, 42}},
      {"header cell", {0, 0, 0, 0}, false, {0, 0, 50, 20}},
      {"scrolled out left", {1, 1, 2, 2}, false, {}},
      {"start before TopLeft is moved to it", {1, 6, 4, 6}, false, {51, 42, 152, 62}},
      {"end beyond the screen stops at the cut cell", {7, 10, 9, 19}, false, {255, 126, 300, 150}},
      {"start after the cut cell", {9, 5, 9, 5}, false, {}},
      {"header and scrolled cells together", {0, 0, 4, 5}, false, {0, 0, 152, 41}},
      {"empty range", {4, 4, 3, 4}, false, {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(L.BoxRect(C.Range, C.Lines), C.Rect);
  }
}

TEST_F(GridLayoutFixture, CalcMaxTopLeft) {
  // Rows: room 150 + 1 - 21 = 130 holds six rows of 21.
  EXPECT_EQ(L.CalcMaxTopLeft({9, 19}), (TGridCoord{6, 14}));
  // For the last cell (9, 19), 250 pixels of columns hold four columns of 51, columns 6 to 9, so X
  // is 6. Y is 14 by the row arithmetic above.
  EXPECT_EQ(L.CalcMaxTopLeft({0, 0}), (TGridCoord{0, 0})) << "fixed cells answer themselves";
  HideRow(19);
  HideRow(17);
  // With rows 17 and 19 hidden, the six visible rows ending at 19 are 12, 13, 14, 15, 16 and 18,
  // so Y drops to 12.
  EXPECT_EQ(L.CalcMaxTopLeft({9, 19}).Y, 12) << "hidden rows take no room";
  L.DefaultRowHeight = 500;
  // Freeing the stored heights makes every row use the 500 default.
  L.RowHeights.Free();
  EXPECT_EQ(L.CalcMaxTopLeft({9, 19}).Y, 19) << "a row taller than the client still is its own TopLeft";
}

TEST_F(GridLayoutFixture, MergedBlocksAreFoundFromEveryCell) {
  L.Options.Include(goCellMerge);
  // Block 7 covers columns 2 to 4 and rows 3 to 5. Every one of its nine cells must report the
  // same block and origin, and only (2, 3) is its head.
  Hooks.MergeBlock(7, {2, 3, 4, 5});
  for (int32_t C = 2; C <= 4; ++C)
    for (int32_t R = 3; R <= 5; ++R) {
      EXPECT_EQ(L.MergedBlock(C, R), (TGridRect{2, 3, 4, 5}));
      EXPECT_EQ(L.MergedOrigin(C, R), (TGridCoord{2, 3}));
      EXPECT_EQ(L.IsMergeHead(C, R), C == 2 && R == 3);
    }
  EXPECT_EQ(L.BoxRect({3, 4, 3, 4}), (TRect{153, 84, 203, 104})) << "BoxRect of one cell is that cell";
  // CellRect starts at x 102, the left of column 2, because it covers the whole block. BoxRect of
  // the same single cell starts at 153.
  EXPECT_EQ(L.CellRect(3, 4), (TRect{102, 63, 254, 125})) << "CellRect is the whole block";
  L.Options.Exclude(goCellMerge);
  EXPECT_EQ(L.MergedBlock(3, 4), (TGridRect{3, 4, 3, 4})) << "without goCellMerge a cell is its own block";
}

TEST_F(GridLayoutFixture, WideningReachesStaggeredBlocks) {
  L.Options.Include(goCellMerge);
  L.RowCount = 40;
  // Blocks stacked alternately in columns 1 and 2, each reaching below the
  // one beside it: a single pass over the range's border stops at the first.
  Hooks.MergeBlock(1, {1, 2, 1, 6});
  Hooks.MergeBlock(2, {2, 5, 2, 12});
  Hooks.MergeBlock(3, {1, 10, 1, 20});
  Hooks.MergeBlock(4, {2, 19, 3, 30});
  struct Case {
    const char* Name;
    TGridRect Range, Widened;
  } Cases[] = {
      {"one cell gives its block", {2, 7, 2, 7}, {2, 5, 2, 12}},
      {"chain downwards", {1, 3, 2, 3}, {1, 2, 3, 30}},
      {"chain upwards", {1, 25, 2, 25}, {1, 2, 3, 30}},
      {"a row across the middle", {0, 11, 4, 11}, {0, 2, 4, 30}},
      {"no merge inside", {5, 1, 8, 3}, {5, 1, 8, 3}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The expected results need repeated widening. Row 11 meets block 2 (rows 5 to 12) and block 3
    // (rows 10 to 20). These pull in block 1 from row 2 and block 4 down to row 30 and across to
    // column 3.
    const TGridRect W = L.WidenToMergedBlocks(C.Range);
    EXPECT_EQ(W, C.Widened);
    // No block cut: every cell's block lies inside the result.
    for (int32_t Col = W.Left; Col <= W.Right; ++Col)
      for (int32_t Row = W.Top; Row <= W.Bottom; ++Row) {
        const TGridRect B = L.MergedBlock(Col, Row);
        EXPECT_TRUE(W.Contains(B.Left, B.Top) && W.Contains(B.Right, B.Bottom)) << Col << "," << Row;
      }
  }
}

TEST_F(GridLayoutFixture, TreeQueries) {
  L.RowCount = 9;
  //             0  1  2  3  4  5  6  7  8
  Hooks.Levels = {0, 0, 1, 2, 2, 1, 0, 1, 2};
  struct Case {
    int32_t Row;
    bool Children, NextSibling;
    int32_t Parent, Descendants;
  } Cases[] = {
      {1, true, false, -1, 4}, {2, true, true, 1, 2}, {3, false, true, 2, 0}, {4, false, false, 2, 0},
      {5, false, false, 1, 0}, {6, true, false, -1, 2}, {8, false, false, 7, 0}, {-1, false, false, -1, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Row);
    EXPECT_EQ(L.RowHasChildren(C.Row), C.Children);
    EXPECT_EQ(L.RowHasNextSibling(C.Row), C.NextSibling);
    EXPECT_EQ(L.GetParentRow(C.Row), C.Parent);
    EXPECT_EQ(L.GetDescendantCount(C.Row), C.Descendants);
  }
  // Row 5 is the only other level-1 row under row 1, so hiding it leaves row 2 without a sibling.
  HideRow(5);  // a hidden sibling is no sibling
  EXPECT_FALSE(L.RowHasNextSibling(2));
  // With three fixed rows, row 2 (level 1) is fixed. The walk up from row 4 passes row 3 and meets
  // the fixed rows before it finds a parent.
  L.FixedRows = 3;  // the walk up ends at the fixed rows
  EXPECT_EQ(L.GetParentRow(4), -1);
}

TEST_F(GridLayoutFixture, ScrollRangesAndDegenerateCases) {
  TGridDrawInfo D = L.CalcDrawInfo();
  // The vertical range runs from the first scrollable row 1 to the largest TopLeft.Y, 14, with six
  // whole rows per page. Horizontally it runs from 1 to 6 with four columns per page.
  EXPECT_EQ(L.ScrollRange(TGridAxis::Vert, D), (TScrollRange{1, 14, 6}));
  EXPECT_EQ(L.ScrollRange(TGridAxis::Horz, D), (TScrollRange{1, 6, 4}));
  L.RowCount = 5;  // all rows fit
  D = L.CalcDrawInfo();
  EXPECT_FALSE(L.ScrollRange(TGridAxis::Vert, D).Shown());
  L.RowCount = 1;  // header only
  D = L.CalcDrawInfo();
  EXPECT_FALSE(L.ScrollRange(TGridAxis::Vert, D).Shown());
  // With only the header row there is nothing to scroll, so PageDown leaves TopLeft.Y where it is.
  EXPECT_EQ(L.ScrollTarget(TGridAxis::Vert, TScrollCode::PageDown, 0, D), L.TopLeft.Y);
  // Even with a client of zero size, the page is at least 1 and Bottom goes to the range's end.
  L.ClientRect = {0, 0, 0, 0};  // no room at all
  L.RowCount = 20;
  D = L.CalcDrawInfo();
  const TScrollRange R = L.ScrollRange(TGridAxis::Vert, D);
  EXPECT_GE(R.Page, 1);
  EXPECT_EQ(L.ScrollTarget(TGridAxis::Vert, TScrollCode::Bottom, 0, D), R.Max);
}

TEST_F(GridLayoutFixture, ScrollTargetsSkipHiddenRows) {
  HideRow(2);
  HideRow(3);
  struct Case {
    const char* Name;
    int32_t From;
    TScrollCode Code;
    int32_t Pos, To;
    bool Tracking = true;
  } Cases[] = {
      {"line down over hidden rows", 1, TScrollCode::LineDown, 0, 4},
      {"line up over hidden rows", 4, TScrollCode::LineUp, 0, 1},
      {"page down", 4, TScrollCode::PageDown, 0, 9},
      {"page up shows the row before", 10, TScrollCode::PageUp, 0, 4},
      {"bottom", 4, TScrollCode::Bottom, 0, 14},
      {"top", 9, TScrollCode::Top, 0, 1},
      {"thumb clamped", 4, TScrollCode::ThumbPosition, 99, 14},
      {"tracking", 4, TScrollCode::ThumbTrack, 8, 8},
      {"no tracking without goThumbTracking", 4, TScrollCode::ThumbTrack, 8, 4, false},
      {"line up at the top stays", 1, TScrollCode::LineUp, 0, 1},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    L.TopLeft.Y = C.From;
    // L persists across the cases, so the option and TopLeft.Y are set again for each case.
    C.Tracking ? L.Options.Include(goThumbTracking) : L.Options.Exclude(goThumbTracking);
    EXPECT_EQ(L.ScrollTarget(TGridAxis::Vert, C.Code, C.Pos, L.CalcDrawInfo()), C.To);
  }
}

TEST_F(GridLayoutFixture, OneColumnScrollsByPixels) {
  L.ColCount = 1;
  L.FixedCols = 0;
  L.TopLeft.X = 0;
  L.DefaultColWidth = 1000;
  const TGridDrawInfo D = L.CalcDrawInfo();
  // A single unfixed column scrolls by pixels. A 1000-wide column in a 300-wide client gives a
  // maximum offset of 700 and a page of 300.
  EXPECT_EQ(L.ScrollRange(TGridAxis::Horz, D), (TScrollRange{0, 700, 300}));
  EXPECT_EQ(L.ScrollTarget(TGridAxis::Horz, TScrollCode::LineDown, 0, D, 7), 7);
  L.ColOffset = 695;
  // From offset 695, a step of 7 would reach 702, and it is clamped to 1000 - 300 = 700.
  EXPECT_EQ(L.ScrollTarget(TGridAxis::Horz, TScrollCode::LineDown, 0, D, 7), 700) << "never beyond width - visible";
  EXPECT_EQ(L.ScrollTarget(TGridAxis::Horz, TScrollCode::Top, 0, D), 0);
  EXPECT_EQ(L.ScrollTarget(TGridAxis::Horz, TScrollCode::Bottom, 0, D), 700);
  L.DefaultColWidth = 200;
  EXPECT_FALSE(L.ScrollRange(TGridAxis::Horz, L.CalcDrawInfo()).Shown()) << "a column that fits has no bar";
}
