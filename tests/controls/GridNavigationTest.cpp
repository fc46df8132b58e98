/*
 * Checks the grid's navigation and selection rules as plain calculations on a layout, with no
 * widget. It covers key and tab targets, the selection kinds and the list that holds them, sizing
 * hits on cell boundaries, and fill and move targets for a dragged range. GridNavigationFixture
 * inherits the layout L, the Hooks table and the HideRow and HideCol helpers from GridSetup. Key
 * wraps CalcKeyTarget so that a case names only a key, a start cell and a shift state.
 * GridSelectionFixture builds a TSelections whose owner writes every add and remove into
 * Owner.Log, so the contents and the order of notifications can be compared as one string.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "GridTableHooks.h"
#include "LumenGridNavigation.h"
#include "LumenGridSelections.h"

namespace {

struct GridNavigationFixture : ::testing::Test, GridSetup {
  TKeyTarget Key(uint16_t AKey, TGridCoord From, TShiftState S = {}) { return CalcKeyTarget(L, AKey, S, From); }
};

// Records the list's notifications and answers the layout.
struct SelectionOwner : IGridSelectionOwner {
  explicit SelectionOwner(const TGridLayout& L) : Layout(L) {}
  const TGridLayout& SelectionLayout() const override { return Layout; }
  // Appends "+" for snAdded and "-" for any other notification, then the selection's top row and a
  // space; adding items whose tops are 3, 7 and 9 gives "+3 +7 +9 ".
  void SelectionChanged(TGridSelection* S, TSelectoinNotification A) override {
    Log += (A == snAdded ? "+" : "-") + std::to_string(S->Rect().Top) + " ";
  }
  bool SelectionsCanFill() const override { return CanFill; }
  const TGridLayout& Layout;
  std::string Log;
  bool CanFill = true;
};

struct GridSelectionFixture : ::testing::Test, GridSetup {
  // Owner is declared before List, so it is constructed first and List receives a pointer to a
  // finished owner; swapping the two declarations would hand the list an owner that is not yet
  // built.
  GridSelectionFixture() : Owner(L), List(&Owner) {}
  SelectionOwner Owner;
  TSelections List;
};

}  // namespace

TEST_F(GridNavigationFixture, PlainKeys) {
  // The cases imply that the first editable cell is (1, 1) and the last cell is (9, 19), from the
  // Ctrl+Home and Ctrl+End rows; Page Down from row 3 to row 8 gives a page of five rows.
  struct Case {
    const char* Name;
    uint16_t Key;
    TShiftState Shift;
    TGridCoord From, To;
  } Cases[] = {
      {"down", VK_DOWN, {}, {2, 3}, {2, 4}},
      {"up at the first editable row stays", VK_UP, {}, {2, 1}, {2, 1}},
      {"left stops at the first editable column", VK_LEFT, {}, {1, 3}, {1, 3}},
      {"right at the last column stays", VK_RIGHT, {}, {9, 3}, {9, 3}},
      {"page down moves one page", VK_NEXT, {}, {2, 3}, {2, 8}},
      {"end goes to the last column", VK_END, {}, {2, 3}, {9, 3}},
      {"home goes to the first editable column", VK_HOME, {}, {5, 3}, {1, 3}},
      {"ctrl+end goes to the last cell", VK_END, ssCtrl, {2, 3}, {9, 19}},
      {"ctrl+home goes to the first editable cell", VK_HOME, ssCtrl, {5, 9}, {1, 1}},
      {"ctrl+up only scrolls", VK_UP, ssCtrl, {5, 9}, {5, 9}},
      {"ctrl+page down goes to the last whole row", VK_NEXT, ssCtrl, {5, 2}, {5, 6}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(Key(C.Key, C.From, C.Shift).NewCurrent, C.To);
  }
  L.TopLeft = {1, 5};
  EXPECT_EQ(Key(VK_UP, {5, 9}, ssCtrl).NewTopLeft, (TGridCoord{1, 4})) << "Ctrl+Up scrolls one row";
  EXPECT_EQ(Key(VK_HOME, {5, 9}, ssCtrl).NewTopLeft, (TGridCoord{1, 1}));
  // TopLeft.Y 14 is treated as its largest value: Page Down from row 15 would move the view
  // further down, but Y is expected to stay at 14.
  L.TopLeft = {1, 14};
  EXPECT_EQ(Key(VK_NEXT, {5, 15}).NewTopLeft.Y, 14) << "TopLeft never passes its maximum";
}

TEST_F(GridNavigationFixture, SkippedAndUnreachableCells) {
  // Hidden row 4, row 5 with style 2, the read-only cell (3, 3) and hidden columns 8 and 9 are
  // each things a move must pass over, and each case crosses one of them, e.g. Down from (2, 3)
  // skips rows 4 and 5 to land on 6.
  HideRow(4);
  Hooks.Styles[5] = 2;
  Hooks.ReadOnlyCells.insert({3, 3});
  HideCol(8);
  HideCol(9);
  struct Case {
    const char* Name;
    uint16_t Key;
    TShiftState Shift;
    TGridCoord From, To;
  } Cases[] = {
      {"down over a hidden and a split row", VK_DOWN, {}, {2, 3}, {2, 6}},
      {"up over them", VK_UP, {}, {2, 6}, {2, 3}},
      {"right over an unreachable cell", VK_RIGHT, {}, {2, 3}, {4, 3}},
      {"left over it", VK_LEFT, {}, {4, 3}, {2, 3}},
      {"right into hidden columns finds nothing and stays", VK_RIGHT, {}, {7, 2}, {7, 2}},
      {"end searches back from the hidden columns", VK_END, {}, {2, 2}, {7, 2}},
      {"ctrl+end searches the rows up too", VK_END, ssCtrl, {2, 2}, {7, 19}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(Key(C.Key, C.From, C.Shift).NewCurrent, C.To);
  }
  // With rows 18 and 19 also hidden, no row below 17 can be reached, so the search is expected to
  // turn back and leave the current cell where it was.
  HideRow(19);
  HideRow(18);
  EXPECT_EQ(Key(VK_DOWN, {2, 17}).NewCurrent, (TGridCoord{2, 17})) << "nothing below: the search turns back";
}

TEST_F(GridNavigationFixture, MergedBlocksAndRowSelect) {
  L.Options.Include(goCellMerge);
  // Block 5 spans columns 3 to 5 and rows 2 to 4; a move from any of its cells lands on the first
  // cell beyond the block's edge in that direction, so Left from its last column 5 still exits on
  // the left at column 2.
  Hooks.MergeBlock(5, {3, 2, 5, 4});
  EXPECT_EQ(Key(VK_RIGHT, {3, 2}).NewCurrent, (TGridCoord{6, 2})) << "right leaves the block";
  EXPECT_EQ(Key(VK_DOWN, {3, 2}).NewCurrent, (TGridCoord{3, 5})) << "down leaves the block";
  EXPECT_EQ(Key(VK_LEFT, {5, 2}).NewCurrent, (TGridCoord{2, 2}));
  // Block 6 covers (1, 7) and (2, 7); leaving it to the left would reach fixed column 0, so the
  // current cell is expected at the block's first column instead.
  Hooks.MergeBlock(6, {1, 7, 2, 7});
  EXPECT_EQ(Key(VK_LEFT, {2, 7}).NewCurrent, (TGridCoord{1, 7}))
      << "Left from inside a merged block stops at FixedCols";
  L.Options.Include(goRowSelect);
  EXPECT_EQ(Key(VK_RIGHT, {1, 8}).NewCurrent, (TGridCoord{1, 9})) << "with goRowSelect right moves down";
  EXPECT_EQ(Key(VK_LEFT, {1, 8}).NewCurrent, (TGridCoord{1, 7}));
  L.FixedRows = 2;
  L.FixedEditRows = 1;
  EXPECT_EQ(Key(VK_HOME, {1, 8}).NewCurrent.Y, 2) << "Home with goRowSelect goes to FixedRows, not to the first editable row";
}

TEST_F(GridNavigationFixture, TabWalk) {
  L.ColCount = 4;
  L.RowCount = 4;
  struct Case {
    const char* Name;
    TGridCoord From;
    bool Back;
    std::optional<TGridCoord> To;
  } Cases[] = {
      {"next column", {1, 1}, false, TGridCoord{2, 1}},
      {"wraps to the next row", {3, 1}, false, TGridCoord{1, 2}},
      {"from the last cell to the first", {3, 3}, false, TGridCoord{1, 1}},
      {"shift+tab from the first to the last", {1, 1}, true, TGridCoord{3, 3}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(CalcTabTarget(L, C.From, C.Back), C.To);
  }
  // After these two calls column 2 has no tab stop, and with (3, 1) read-only nothing further in
  // row 1 can take the focus, so Tab from (1, 1) wraps to (1, 2).
  L.TabStops.Update(4, 1);
  L.TabStops.Set(2, 0);
  Hooks.ReadOnlyCells.insert({3, 1});
  EXPECT_EQ(CalcTabTarget(L, {1, 1}, false), (TGridCoord{1, 2})) << "no tab stop, then unreachable";
  L.Options.Include(goCellMerge);
  // Block 9 fills row 3 from column 1 to 3; Tab from (1, 3) skips the block's other cells rather
  // than stopping on them, and wraps around to (1, 1).
  Hooks.MergeBlock(9, {1, 3, 3, 3});
  EXPECT_EQ(CalcTabTarget(L, {1, 3}, false), (TGridCoord{1, 1})) << "the block's own cells are passed over";
  for (int C = 1; C < 4; ++C)
    for (int R = 1; R < 4; ++R) Hooks.ReadOnlyCells.insert({C, R});
  EXPECT_EQ(CalcTabTarget(L, {1, 1}, false), std::nullopt) << "nothing reachable ends the walk";
}

TEST_F(GridSelectionFixture, KindsAndTheirRectangles) {
  L.FixedCols = 2;
  L.FixedEditCols = 1;
  TRowSelection Rows(7, 3);
  Rows.Owner = &List;
  EXPECT_EQ(Rows.FirstRow, 3);
  EXPECT_EQ(Rows.Rect(), (TGridRect{1, 3, 9, 7})) << "rows start at the first editable column";
  TColSelection Cols(5, 2);
  Cols.Owner = &List;
  EXPECT_EQ(Cols.Rect(), (TGridRect{2, 1, 5, 19}));
  TFullSelection Full;
  Full.Owner = &List;
  TRangeSelection Range({4, 6, 2, 3}, false);
  Range.Owner = &List;
  EXPECT_EQ(Range.Rect(), (TGridRect{2, 3, 4, 6})) << "stored normalised";
  // ContainsIndex is about whole lines: (3, 4) lies inside the range's rectangle {2, 3, 4, 6} and
  // is still reported false, while the row selection answers for its row 5 and the column
  // selection for its column 3.
  EXPECT_TRUE(Full.ContainsIndex(0, 0));
  EXPECT_FALSE(Range.ContainsIndex(3, 4)) << "a range never covers a whole line";
  EXPECT_TRUE(Rows.ContainsIndex(0, 5));
  EXPECT_TRUE(Cols.ContainsIndex(3, 0));
  // Fill handles and borders on a pixel rectangle (10, 20) - (110, 60).
  const TRect P{10, 20, 110, 60};
  EXPECT_TRUE(IsOnFillHandle(Range, P, {108, 58}));
  EXPECT_FALSE(IsOnFillHandle(Range, P, {100, 50}));
  EXPECT_TRUE(IsOnFillHandle(Rows, P, {12, 60}));
  EXPECT_TRUE(IsOnFillHandle(Cols, P, {108, 25}));
  // The border band reaches two pixels either side of each edge of P: x 8 and 12 are on the left
  // edge at 10 while 7 and 13 are off, y 62 is on the bottom edge at 60 while 63 is off, and x 112
  // is on the right edge at 110 while 113 is off.
  struct Border {
    TPoint P;
    bool On;
  } Borders[] = {{{8, 40}, true}, {{12, 40}, true}, {{13, 40}, false}, {{60, 62}, true},
                 {{60, 63}, false}, {{7, 40}, false}, {{112, 62}, true}, {{113, 40}, false}};
  for (const auto& B : Borders) EXPECT_EQ(IsOnSelectionBorder(P, B.P), B.On) << B.P.X << "," << B.P.Y;
}

TEST_F(GridSelectionFixture, ListNotificationsAndLazyWidening) {
  L.Options.Include(goCellMerge);
  Hooks.MergeBlock(3, {2, 2, 3, 4});
  List.SetRange({2, 3, 2, 3}, true);
  List.Add(std::make_unique<TRowSelection>(7, 8));
  List.Add(std::make_unique<TRangeSelection>(TGridRect{5, 9, 5, 9}, true));
  EXPECT_EQ(Owner.Log, "+3 +7 +9 ");
  EXPECT_EQ(List.Current()->Rect(), (TGridRect{5, 9, 5, 9}));
  EXPECT_TRUE(List.ContainsCell({4, 7}));
  EXPECT_TRUE(List.ContainsRowOrCol(5, 0));
  EXPECT_TRUE(List.CoversLine(0, 8));
  EXPECT_FALSE(List.CoversLine(5, 9));
  Owner.Log.clear();
  List.Clear();
  EXPECT_EQ(Owner.Log, "-9 -7 -3 ") << "last item first";
  EXPECT_TRUE(List.IsEmpty());

  // A range made with merge adjustment widens on its first read and keeps
  // that shape after the block is gone.
  List.Add(std::make_unique<TRangeSelection>(TGridRect{3, 3, 3, 3}, true));
  // Cell (3, 3) is inside block 3, so the first read widens the range to the whole block {2, 2, 3,
  // 4}; the second read, after Hooks.Merge is emptied, shows that the widened shape is kept and
  // not worked out again.
  EXPECT_EQ(List.Current()->Rect(), (TGridRect{2, 2, 3, 4}));
  Hooks.Merge.clear();
  EXPECT_EQ(List.Current()->Rect(), (TGridRect{2, 2, 3, 4}));
  List.Clear();
  Hooks.MergeBlock(1, {0, 0, 1, 1});
  EXPECT_EQ(List.Current()->Rect(), (TGridRect{0, 0, 1, 1})) << "the empty list's anchor is widened too";

  List.SetRange({0, 3, 2, 3}, true);
  EXPECT_TRUE(List.IsEmpty()) << "a range starting in the header columns is not added";
  Owner.CanFill = false;
  List.SetRange({1, 3, 2, 3}, false);
  EXPECT_FALSE(List.CanFill) << "the can-fill flag follows every change";
  auto Copy = List.Clone();
  Owner.Log.clear();
  Copy.reset();
  EXPECT_EQ(Owner.Log, "") << "a clone is made and freed without notifications";
  EXPECT_THROW(List.Delete(5), EListError);
}

TEST_F(GridNavigationFixture, SizingBands) {
  // Column 1's far boundary is at x 101 (51 + 50), row 1's at y 41.
  L.Options.Include(goRowSizing);
  L.FixedRows = 2;
  L.FixedEditRows = 1;  // the header band is row 0 only: y < 21
  L.TopLeft.Y = 2;
  std::set<int32_t> Refused;
  auto Can = [&](int32_t I) { return !Refused.count(I); };
  struct Case {
    const char* Name;
    int32_t X, Y;
    TGridState State;
    int32_t Index, Pos;
  } Cases[] = {
      {"on a column boundary in the header", 101, 5, gsColSizing, 1, 101},
      {"three pixels before it", 98, 5, gsColSizing, 1, 101},
      {"four after it is out of the band", 105, 5, gsNormal, -1, 0},
      {"not in the data rows", 101, 60, gsNormal, -1, 0},
      {"not in the fixed-edit row", 101, 30, gsNormal, -1, 0},
      {"row boundary in the header column", 10, 62, gsRowSizing, 2, 62},
      {"not beside the data columns", 80, 62, gsNormal, -1, 0},
  };
  const TGridDrawInfo D = L.CalcDrawInfo();
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TSizingHit H = CalcSizingBoundary(L, D, C.X, C.Y, Can, Can);
    EXPECT_EQ(H.State, C.State);
    EXPECT_EQ(H.Index, C.Index);
    if (C.State != gsNormal) {
      EXPECT_EQ(H.Pos, C.Pos);
      // Ofs is the boundary's position minus the pointer's coordinate, e.g. 101 - 98 = 3 for the
      // pointer three pixels before column 1's boundary.
      EXPECT_EQ(H.Ofs, C.Pos - (C.State == gsColSizing ? C.X : C.Y));
    }
  }
  Refused.insert(1);
  EXPECT_EQ(CalcSizingBoundary(L, D, 101, 5, Can, Can).State, gsNormal) << "the permission hook refuses";
  Refused.clear();
  L.Options.Include(goCellMerge);
  // Block 4 joins header columns 1 and 2, so their shared boundary at 101 cannot be dragged; the
  // block's far boundary at 152, one more 51-pixel column on, sizes column 2, and 203 is column
  // 3's boundary by the same step.
  Hooks.MergeBlock(4, {1, 0, 2, 0});
  EXPECT_EQ(CalcSizingBoundary(L, D, 101, 5, Can, Can).State, gsNormal) << "a boundary inside a merged header";
  EXPECT_EQ(CalcSizingBoundary(L, D, 152, 5, Can, Can).Index, 2) << "the block's far boundary sizes";
  L.Options.Include(goAdjustLiberty);
  EXPECT_EQ(CalcSizingBoundary(L, D, 203, 70, Can, Can).State, gsColSizing) << "anywhere with goAdjustLiberty";
  EXPECT_EQ(CalcSizingBoundary(L, D, 203, 62, Can, Can).State, gsRowSizing) << "a row hit found second wins";
}

TEST(GridRangeTargets, FillAndMoveTargets) {
  // S covers columns 3 to 4 and rows 3 to 5; a fill keeps S's extent on the axis its style does
  // not fill, and in the "both" case R reaches left to column 1 and down to row 9 but only the
  // left extension is kept, giving {1, 3, 4, 5}.
  const TGridRect S{3, 3, 4, 5};
  struct Case {
    const char* Name;
    TGridRangeFillingStyle Style;
    TGridRect R, Fill;
  } Cases[] = {
      {"vertical down", gfrVertical, {3, 3, 6, 9}, {3, 3, 4, 9}},
      {"vertical up", gfrVertical, {3, 1, 3, 3}, {3, 1, 4, 5}},
      {"vertical ignores sideways", gfrVertical, {1, 4, 3, 4}, {3, 3, 4, 5}},
      {"horizontal right", gfrHorizontal, {3, 3, 8, 9}, {3, 3, 8, 5}},
      {"both: left wins over down", gfrBoth, {1, 3, 3, 9}, {1, 3, 4, 5}},
      {"both: down alone", gfrBoth, {3, 3, 4, 9}, {3, 3, 4, 9}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(CalcFillTarget(S, C.R, C.Style), C.Fill);
  }
  // A move keeps S's size of two columns by three rows: when R grows down and right, S ends at R's
  // far corner (6, 8) and so starts at (5, 6); when R starts up and left, S starts at R's (1, 2);
  // when R shares S's top-left and ends inside S, S is returned unchanged.
  EXPECT_EQ(CalcMoveTarget(S, {3, 3, 6, 8}), (TGridRect{5, 6, 6, 8}));
  EXPECT_EQ(CalcMoveTarget(S, {1, 2, 3, 3}), (TGridRect{1, 2, 2, 4}));
  EXPECT_EQ(CalcMoveTarget(S, {3, 3, 4, 4}), S);
}
