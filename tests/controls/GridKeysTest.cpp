/*
 * Drives a shown, focused grid with real key clicks and checks its editor and tree behaviour.
 * PartedGrid splits data cells of column 2 into three side-by-side parts. It keeps the active part
 * per cell in Part, and the texts in Texts keyed by column and row * 10 + part. GetEditText and
 * SetEditText read and write the slot of the active part, so moving between parts also moves the
 * editor's text. TreeGrid needs no window: it only records which rows the grid asks to expand or
 * collapse.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <map>

#include "LumenGrid.h"
#include "RecordingPaintDevice.h"
#include "WindowWaits.h"

namespace {

// Column 2 holds three parts side by side, each with its own text.
class PartedGrid : public TLumenCustomDrawGrid {
public:
  // Header rows are never parted, so pressing F2 on a fixed row of column 2 gets no part handling.
  bool IsPartedCell(int32_t ACol, int32_t ARow) override { return ACol == 2 && ARow >= FixedRows(); }
  int32_t GetCellPartCount(int32_t, int32_t) override { return 3; }
  int32_t GetCellPartIndex(int32_t ACol, int32_t ARow) override { return Part[{ACol, ARow}]; }
  void SetCellPartIndex(int32_t ACol, int32_t ARow, int32_t AIndex) override { Part[{ACol, ARow}] = AIndex; }
  bool GetCellPart(int32_t ACol, int32_t ARow, int32_t AIndex, TRect& ARect, std::string& AText) override {
    const TRect C = CellRect(ACol, ARow);
    // Each part is a third of the cell. If Right - Left is 90, W is 30 and part 1 spans Left + 30
    // to Left + 60.
    const int32_t W = (C.Right - C.Left) / 3;
    ARect = TRect{C.Left + AIndex * W, C.Top, C.Left + (AIndex + 1) * W, C.Bottom};
    // Row 1, part 2 reads Texts[{2, 12}]. Row 1's three parts are the keys 10, 11 and 12 that the
    // first test fills.
    AText = Texts[{ACol, ARow * 10 + AIndex}];
    return true;
  }
  std::string GetEditText(int32_t ACol, int32_t ARow) override {
    // Cells that are not parted always use slot 0 of their row.
    return Texts[{ACol, ARow * 10 + (IsPartedCell(ACol, ARow) ? Part[{ACol, ARow}] : 0)}];
  }
  void SetEditText(int32_t ACol, int32_t ARow, const std::string& AValue) override {
    Texts[{ACol, ARow * 10 + (IsPartedCell(ACol, ARow) ? Part[{ACol, ARow}] : 0)}] = AValue;
  }
  // operator[] inserts a 0 for a missing cell, so a cell that was never stepped through starts on
  // part 0.
  std::map<std::pair<int32_t, int32_t>, int32_t> Part;
  std::map<std::pair<int32_t, int32_t>, std::string> Texts;
};

struct GridKeysFixture : ::testing::Test {
  GridKeysFixture() {
    G.resize(600, 300);
    G.SetColCount(5);
    G.SetRowCount(6);
    G.SetDefaultColWidth(90);
  }
  void SetUp() override { ASSERT_TRUE(ShowFocused(&G)); }
  // Once the inplace editor is open it holds focus, so Tab and Enter have to be sent to it rather
  // than to the grid.
  QWidget* Focus() { return QApplication::focusWidget() ? QApplication::focusWidget() : &G; }
  // This member is declared before G, so ControlsTestApp() runs before the grid is constructed.
  bool AppReady = (ControlsTestApp(), true);
  PartedGrid G;
};

TEST_F(GridKeysFixture, TabStepsThroughTheEditorsOfAPartedCell) {
  G.Texts[{2, 10}] = "甲";
  G.Texts[{2, 11}] = "乙";
  G.Texts[{2, 12}] = "丙";
  G.GoToCell(2, 1);
  QTest::keyClick(&G, Qt::Key_F2);
  ASSERT_TRUE(G.EditorMode());
  TRect Part0;
  std::string T;
  G.GetCellPart(2, 1, 0, Part0, T);
  EXPECT_EQ(G.InplaceEditor()->geometry().left(), Part0.Left) << "the editor sits on the active part";
  EXPECT_EQ(G.GetEditorText(), "甲");
  // The Tab that follows has to store this text into part 0's slot before it loads part 1. The
  // check on Texts[{2, 10}] below depends on that order.
  G.SetEditorText("一");
  QTest::keyClick(Focus(), Qt::Key_Tab);
  EXPECT_EQ(G.Current(), (TGridCoord{2, 1})) << "Tab stays in the cell before its last part";
  EXPECT_EQ(G.GetCellPartIndex(2, 1), 1);
  EXPECT_TRUE(G.EditorMode());
  EXPECT_EQ(G.GetEditorText(), "乙");
  EXPECT_EQ(G.Texts[(std::pair<int32_t, int32_t>{2, 10})], "一") << "the first part's text was stored";
  TRect Part1;
  G.GetCellPart(2, 1, 1, Part1, T);
  EXPECT_EQ(G.InplaceEditor()->geometry().left(), Part1.Left);
  QTest::keyClick(Focus(), Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(G.GetCellPartIndex(2, 1), 0) << "Shift+Tab steps back";
  QTest::keyClick(Focus(), Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(G.Current(), (TGridCoord{1, 1})) << "Shift+Tab leaves from the first part";
  G.GoToCell(2, 1);
  // The part index is set straight to the last part, so the next Tab has no part left in this cell
  // and moves on to column 3.
  G.SetCellPartIndex(2, 1, 2);
  QTest::keyClick(Focus(), Qt::Key_Tab);
  EXPECT_EQ(G.Current(), (TGridCoord{3, 1})) << "Tab leaves from the last part";
}

TEST_F(GridKeysFixture, APartsEditorGrowsWithItsText) {
  G.GoToCell(2, 2);
  QTest::keyClick(&G, Qt::Key_F2);
  const int Before = G.InplaceEditor()->width();
  G.SetEditorText(std::string(40, 'W'));
  EXPECT_GT(G.InplaceEditor()->width(), Before);
  QTest::keyClick(Focus(), Qt::Key_Escape);
}

TEST_F(GridKeysFixture, TabWithNowhereToGoOpensAndClosesTheEditor) {
  // With only two columns and two rows, Tab has no other cell to reach. The first Tab opens the
  // editor instead, and the second closes it again on (1, 1).
  G.SetColCount(2);
  G.SetRowCount(2);
  G.Texts[{1, 10}] = "唯一";
  QTest::keyClick(&G, Qt::Key_Tab);
  EXPECT_TRUE(G.EditorMode());
  QTest::keyClick(Focus(), Qt::Key_Tab);
  EXPECT_FALSE(G.EditorMode());
  EXPECT_EQ(G.Current(), (TGridCoord{1, 1}));
}

TEST_F(GridKeysFixture, OnKeyPressSeesEnterFirstAndMayConsumeIt) {
  G.SetExtraOptions(0);  // Enter does not move on
  int Seen = 0;
  // Every Enter is counted. Only the first one is zeroed, and that swallows it. The second Enter
  // opens the editor. The third, sent to the editor, closes it, which brings Seen to 3.
  G.OnKeyPress = [&](TLumenCustomGrid*, char16_t& K) {
    if (K == u'\r') ++Seen;
    if (Seen == 1) K = 0;
  };
  QTest::keyClick(&G, Qt::Key_Return);
  EXPECT_FALSE(G.EditorMode()) << "a consumed Enter opens nothing";
  QTest::keyClick(&G, Qt::Key_Return);
  EXPECT_TRUE(G.EditorMode());
  QTest::keyClick(Focus(), Qt::Key_Return);
  EXPECT_FALSE(G.EditorMode()) << "without moving on, Enter closes the editor";
  EXPECT_EQ(G.Current(), (TGridCoord{1, 1}));
  EXPECT_EQ(Seen, 3);
}

// A tree of levels 0 1 2 2 1 0 under one fixed row that records each
// expansion call.
class TreeGrid : public TLumenCustomGrid {
public:
  bool IsTreeGrid() override { return Tree; }
  // Levels is indexed by row, so row 0, the fixed row, has level 0. A row past the vector's end
  // would make at() throw.
  uint8_t GetRowLevel(int32_t ARow) override { return Levels.at(size_t(ARow)); }
  // This only records the call, so the test can check which rows were visited and in what order.
  void SetRowExpandedCore(int32_t ARow, bool AExpanded) override { Calls.push_back({ARow, AExpanded}); }
  bool Tree = true;
  std::vector<uint8_t> Levels{0, 0, 1, 2, 2, 1, 0};
  std::vector<std::pair<int32_t, bool>> Calls;
};

TEST(GridTreeRows, ExpandingARowWithAndWithoutItsDescendants) {
  ControlsTestApp();
  using TCalls = std::vector<std::pair<int32_t, bool>>;
  // In the descendants case, row 2 has level 1. Its run covers rows 3 and 4 at level 2 and stops
  // at row 5, which has level 1 again.
  struct Case {
    const char* Name;
    bool Tree;
    std::function<void(TreeGrid&)> Act;
    TCalls Want;
  } Cases[] = {
      {"one row", true, [](TreeGrid& G) { G.SetRowExpanded(2, true, false); }, TCalls{{2, true}}},
      {"with descendants, up to the next row of its level", true,
       [](TreeGrid& G) { G.SetRowExpanded(2, false, true); }, TCalls{{2, false}, {3, false}, {4, false}}},
      {"a leaf's descendants are none", true, [](TreeGrid& G) { G.SetRowExpanded(4, true, true); },
       TCalls{{4, true}}},
      {"all rows, last first", true, [](TreeGrid& G) { G.SetAllRowsExpanded(true); },
       TCalls{{6, true}, {5, true}, {4, true}, {3, true}, {2, true}, {1, true}}},
      {"a row outside the grid", true, [](TreeGrid& G) { G.SetRowExpanded(7, true, true); }, TCalls{}},
      {"not a tree", false, [](TreeGrid& G) { G.SetAllRowsExpanded(true); }, TCalls{}},
  };
  for (const Case& C : Cases) {
    // Each case gets a fresh grid with seven rows, so Levels covers indices 0 to 6 and row 7 lies
    // outside it.
    TreeGrid G;
    G.SetRowCount(7);
    G.Tree = C.Tree;
    C.Act(G);
    EXPECT_EQ(G.Calls, C.Want) << C.Name;
    // Each action must finish with the update count back at 0.
    EXPECT_EQ(G.UpdateCount(), 0) << C.Name;
  }
}

}  // namespace
