/*
 * Tests the in-place editor of TLumenCustomDrawGrid. The editor can be opened by typed text, an
 * input-method commit or F2, stores with Enter and cancels with Escape. Further cases cover a veto
 * and a failure of the store, edit masks, and keys sent to a window that lost activation. The
 * fixture keeps cell texts in a map read and written by the grid's edit events, and can make the
 * store throw. Each test starts on cell (1, 1) of a shown, focused grid.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QTest>
#include <map>

#include "LumenGrid.h"
#include "RecordingPaintDevice.h"
#include "VelaMsgBox.h"
#include "WindowWaits.h"

namespace {

// Types text as key events carrying it (QTest knows only ASCII keys); each
// goes to whichever widget has the focus, as typing would.
void TypeText(QWidget* W, const QString& T) {
  // The target is looked up again for each character because the editor may have taken the focus
  // after an earlier one.
  for (QChar C : T) {
    QWidget* Target = QApplication::focusWidget() ? QApplication::focusWidget() : W;
    // Digits get their key code; other characters carry only their text, with key code 0.
    QKeyEvent Press(QEvent::KeyPress, C.isDigit() ? Qt::Key_0 + C.digitValue() : 0, Qt::NoModifier, QString(C));
    QApplication::sendEvent(Target, &Press);
  }
}

// A draw grid whose cells hold texts in a map, through the edit events.
struct GridEditorFixture : ::testing::Test {
  GridEditorFixture() {
    G.resize(400, 300);
    G.SetColCount(6);
    G.SetRowCount(20);
    // operator[] gives an empty text for a cell never set.
    G.OnGetEditText = [this](TLumenCustomDrawGrid*, int32_t C, int32_t R, std::string& V) { V = Cells[{C, R}]; };
    G.OnSetEditText = [this](TLumenCustomDrawGrid*, int32_t C, int32_t R, const std::string& V) {
      // With FailStore set the store throws before the map changes.
      if (FailStore) throw Exception("保存失败");
      Cells[{C, R}] = V;
    };
  }
  void SetUp() override { ASSERT_TRUE(ShowFocused(&G)); }
  // Declared before G, so the application exists when G is constructed.
  bool AppReady = (ControlsTestApp(), true);
  TLumenCustomDrawGrid G;
  std::map<std::pair<int32_t, int32_t>, std::string> Cells;
  bool FailStore = false;
};

}  // namespace

TEST_F(GridEditorFixture, TypedChineseTextOpensTheEditorAndEnterStoresAndMoves) {
  Cells[{1, 1}] = "旧";
  TypeText(&G, QString::fromUtf8("工程量"));
  ASSERT_TRUE(G.EditorMode());
  ASSERT_NE(G.InplaceEditor(), nullptr);
  EXPECT_EQ(G.GetEditorText(), "工程量") << "the typed characters replace the selected text";
  // Enter stores the editor's text through OnSetEditText and then moves right.
  QTest::keyClick(G.InplaceEditor(), Qt::Key_Return);
  EXPECT_EQ(Cells[(std::pair<int32_t, int32_t>{1, 1})], "工程量");
  EXPECT_EQ(G.Current(), (TGridCoord{2, 1})) << "Enter moves on like Tab";
  EXPECT_FALSE(G.EditorMode());
}

TEST_F(GridEditorFixture, AnInputMethodCommitOpensTheEditor) {
  QInputMethodEvent E;
  E.setCommitString(QString::fromUtf8("造价"));
  QApplication::sendEvent(&G, &E);
  ASSERT_TRUE(G.EditorMode());
  EXPECT_EQ(G.GetEditorText(), "造价");
  const QRect R = static_cast<QWidget&>(G).inputMethodQuery(Qt::ImCursorRectangle).toRect();
  EXPECT_FALSE(R.isEmpty()) << "the input method is told where the cell is";
}

TEST_F(GridEditorFixture, EscapeCancels) {
  Cells[{1, 1}] = "原值";
  QTest::keyClick(&G, Qt::Key_F2);
  ASSERT_TRUE(G.EditorMode());
  EXPECT_EQ(G.GetEditorText(), "原值");
  // Escape discards the typed text, leaving the stored value unchanged.
  QTest::keyClicks(G.InplaceEditor(), "xyz");
  QTest::keyClick(G.InplaceEditor(), Qt::Key_Escape);
  EXPECT_FALSE(G.EditorMode());
  EXPECT_EQ(Cells[(std::pair<int32_t, int32_t>{1, 1})], "原值");
}

TEST_F(GridEditorFixture, AVetoKeepsTheEditorAndItsText) {
  // Refuses to hide the editor while its text is 坏.
  G.OnQueryEditHide = [](TLumenCustomGrid*, int32_t, int32_t, const std::string& T, bool& Can) { Can = T != "坏"; };
  TypeText(&G, QString::fromUtf8("坏"));
  QTest::keyClick(G.InplaceEditor(), Qt::Key_Down);
  EXPECT_TRUE(G.EditorMode());
  EXPECT_EQ(G.Current(), (TGridCoord{1, 1}));
  EXPECT_EQ(G.GetEditorText(), "坏");
  // Once the text changes, the same move succeeds and stores it.
  G.SetEditorText("好");
  QTest::keyClick(G.InplaceEditor(), Qt::Key_Down);
  EXPECT_EQ(G.Current(), (TGridCoord{1, 2}));
  EXPECT_EQ(Cells[(std::pair<int32_t, int32_t>{1, 1})], "好");
}

TEST_F(GridEditorFixture, AFailingStoreKeepsTheTextAndIsReportedOnce) {
  RecordedBoxes().clear();
  FailStore = true;
  QTest::keyClicks(&G, "42");
  // The store throws: the editor stays open on the same cell with its text, and one box reports
  // the failure.
  QTest::keyClick(G.InplaceEditor(), Qt::Key_Return);
  EXPECT_TRUE(G.EditorMode());
  EXPECT_EQ(G.Current(), (TGridCoord{1, 1})) << "the move that asked does not happen";
  EXPECT_EQ(G.InplaceCol(), 1);
  EXPECT_EQ(G.GetEditorText(), "42");
  ASSERT_EQ(RecordedBoxes().size(), 1u);
  EXPECT_EQ(RecordedBoxes()[0].Text, "保存失败");
  FailStore = false;
  // With the store working again, Enter stores 42 and moves on.
  QTest::keyClick(G.InplaceEditor(), Qt::Key_Return);
  EXPECT_EQ(Cells[(std::pair<int32_t, int32_t>{1, 1})], "42");
  EXPECT_EQ(G.Current(), (TGridCoord{2, 1}));
}

TEST_F(GridEditorFixture, TheMaskSeesTheFirstTypedKey) {
  // The mask allows digits only, and the first key both opens the editor and is checked against
  // it.
  G.OnGetEditMask = [](TLumenCustomDrawGrid*, int32_t, int32_t, std::string& M) { M = "000;0;_"; };
  QTest::keyClicks(&G, "a12");
  ASSERT_TRUE(G.EditorMode());
  EXPECT_EQ(G.InplaceEditor()->GetText(), "12") << "a letter is refused by the digit mask";
}

// A window that another one took the activation from and never got it back
// (no window manager hands it back after a box closes) still receives the
// keys typed at it: they must edit the current cell, in an editor shown on
// it, never the editor of the cell left behind.
TEST(GridEditorKeys, KeysForAnInactiveWindowEditTheCurrentCellInItsShownEditor) {
  ControlsTestApp();
  TLumenCustomDrawGrid G;
  std::map<std::pair<int32_t, int32_t>, std::string> Cells;
  G.resize(400, 300);
  G.SetColCount(4);
  G.SetRowCount(6);
  G.OnGetEditText = [&](TLumenCustomDrawGrid*, int32_t C, int32_t R, std::string& V) { V = Cells[{C, R}]; };
  G.OnSetEditText = [&](TLumenCustomDrawGrid*, int32_t C, int32_t R, const std::string& V) { Cells[{C, R}] = V; };
  ASSERT_TRUE(ShowFocused(&G));
  // Keys typed at a window reach the widget that has its focus, active or
  // not.
  const auto Window = [&] { return G.window()->focusWidget() ? G.window()->focusWidget() : &G; };
  QTest::keyClick(Window(), '1');
  ASSERT_TRUE(G.EditorMode());
  {
    // Box takes the activation and is destroyed at the end of the block, leaving the grid's window
    // inactive.
    QWidget Box;
    Box.resize(200, 100);
    Box.show();
    Box.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Box));
  }
  QApplication::processEvents();
  // Down ends the edit of (1, 1), storing "1", and moves to (1, 2).
  QTest::keyClick(Window(), Qt::Key_Down);
  EXPECT_EQ(G.Current(), (TGridCoord{1, 2}));
  QTest::keyClick(Window(), '2');
  ASSERT_TRUE(G.EditorMode());
  ASSERT_NE(G.InplaceEditor(), nullptr);
  EXPECT_TRUE(G.InplaceEditor()->isVisible()) << "the text is typed where the user sees it";
  EXPECT_EQ(G.GetEditorText(), "2");
  QTest::keyClick(Window(), Qt::Key_Return);
  // The first text landed in the cell it was typed in, and the second in the cell moved to.
  EXPECT_EQ(Cells[(std::pair<int32_t, int32_t>{1, 1})], "1");
  EXPECT_EQ(Cells[(std::pair<int32_t, int32_t>{1, 2})], "2");
}
