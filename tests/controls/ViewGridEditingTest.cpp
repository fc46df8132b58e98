// The view grid's editing on top of the grid core, through real mouse and
// key events: check-box clicks, the editor's look and the edit button's
// pop-ups, and the tree flags behind the core's expand messages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <map>

#include "LumenGridPopups.h"
#include "LumenGridThemes.h"
#include "LumenGridTypesQt.h"
#include "LumenViewGrid.h"
#include "Messages.h"
#include "RecordingPaintDevice.h"
#include "WindowWaits.h"

namespace {

struct EditingAppFirst {
  EditingAppFirst() { ControlsTestApp(); }
};

// A view grid over small tables of texts, attributes and edit styles,
// shown and focused so that its editor can open.
class EditGrid : private EditingAppFirst, public TLumenCustomViewGrid {
public:
  EditGrid() {
    resize(520, 300);
    SetColCount(6);
    SetRowCount(8);
    SetOptions(Options().Include(goEditing));
    OnGetCellText = [this](TLumenCustomViewGrid*, int32_t C, int32_t R, std::string& T) {
      auto It = Texts.find({C, R});
      if (It != Texts.end()) T = It->second;
    };
    OnSetCellText = [this](TLumenCustomViewGrid*, int32_t C, int32_t R, const std::string& T) { Texts[{C, R}] = T; };
    OnQueryCellAttr = [this](TLumenCustomViewGrid*, int32_t C, int32_t R, TCellAttributes, TCellAttrInfo& A) {
      auto It = Attrs.find({C, R});
      if (It != Attrs.end()) It->second(A);
    };
    OnQueryEditStyle = [this](TLumenCustomGrid*, int32_t C, int32_t, TEditStyle& S) {
      auto It = Styles.find(C);
      if (It != Styles.end()) S = It->second;
    };
    OnGetDropDownList = [](TLumenCustomGrid*, int32_t, int32_t, std::vector<std::string>& Items, int32_t&) {
      Items = {"m", "m2", "m3", "t"};
    };
    OnEditButtonClick = [this](TLumenCustomGrid*, int32_t, int32_t) { ++ButtonClicks; };
    EXPECT_TRUE(ShowFocused(this));
  }
  QPoint Inside(int32_t ACol, int32_t ARow, int ADx) const {
    const TRect R = CellRect(ACol, ARow);
    return QPoint(ADx >= 0 ? R.Left + ADx : R.Right + ADx, (R.Top + R.Bottom) / 2);
  }
  std::map<std::pair<int32_t, int32_t>, std::string> Texts;
  std::map<std::pair<int32_t, int32_t>, std::function<void(TCellAttrInfo&)>> Attrs;
  std::map<int32_t, TEditStyle> Styles;
  int ButtonClicks = 0;
};

}  // namespace

// A click on a check-box cell goes through the core's press to the view
// grid's toggle: once per click, never with the editor left open, and only
// where the grid's options say the point is the box.
TEST(ViewGridEditing, ClickOnACheckBoxCellTogglesIt) {
  struct Case {
    const char* Name;
    bool OnCellClick, BoxSwitch, Editing, StartOnCell, Shift, Veto;
    int Dx;  // from the cell's left edge
    const char* After;
  } Cases[] = {
      {"anywhere in the cell, moving there", true, false, true, false, false, false, 3, "F"},
      {"on the current cell", true, false, true, true, false, false, 3, "F"},
      {"on cell click and box switch, beside the box", true, true, true, false, false, false, 2, "T"},
      {"on cell click and box switch, on the box", true, true, true, false, false, false, 32, "F"},
      {"box switch, on the box", false, true, true, false, false, false, 32, "F"},
      {"box switch, on the box of the current cell", false, true, true, true, false, false, 32, "F"},
      {"box switch, beside the box", false, true, true, false, false, false, 2, "T"},
      {"box switch, beside the box of the current cell", false, true, true, true, false, false, 2, "T"},
      {"no editing", true, false, false, false, false, false, 3, "T"},
      {"shift extends the selection only", true, false, true, false, true, false, 3, "T"},
      {"the store is vetoed", true, false, true, false, false, true, 3, "T"},
  };
  for (const Case& K : Cases) {
    EditGrid G;
    if (!K.Editing) G.SetOptions(G.Options().Exclude(goEditing));
    G.SetOptions(K.BoxSwitch ? G.Options().Include(goBoolClickBoxSwitch) : G.Options().Exclude(goBoolClickBoxSwitch));
    G.CheckOnCellClick = K.OnCellClick;
    G.Attrs[{2, 2}] = [](TCellAttrInfo& A) { A.DataType = 1; };
    G.Texts[{2, 2}] = "T";
    std::vector<std::string> Asked;
    G.OnQueryEditHide = [&](TLumenCustomGrid*, int32_t, int32_t, const std::string& T, bool& Can) {
      Asked.push_back(T);
      Can = !K.Veto;
    };
    G.GoToCell(K.StartOnCell ? 2 : 1, K.StartOnCell ? 2 : 1);
    QTest::mouseClick(G.viewport(), Qt::LeftButton, K.Shift ? Qt::ShiftModifier : Qt::NoModifier,
                      G.Inside(2, 2, K.Dx));
    EXPECT_EQ((G.Texts[{2, 2}]), K.After) << K.Name;
    EXPECT_EQ(Asked.size(), std::string(K.After) == "F" || K.Veto ? 1u : 0u) << K.Name;
    EXPECT_FALSE(G.EditorMode()) << K.Name << ": a check box never opens the editor";
    if (!K.Shift) { EXPECT_EQ(G.Current(), (TGridCoord{2, 2})) << K.Name; }
  }
}

// Two clicks on one box: the first moves there and ticks it off, the
// second (on the now current cell) ticks it on again. A double click is two
// presses and its double-click event: two toggles, not three.
TEST(ViewGridEditing, EveryClickOnTheBoxTogglesOnceAndADoubleClickAddsNothing) {
  EditGrid G;
  G.Attrs[{3, 4}] = [](TCellAttrInfo& A) { A.DataType = 1; };
  G.Texts[{3, 4}] = "T";
  int Toggles = 0;
  G.OnQueryEditHide = [&](TLumenCustomGrid*, int32_t, int32_t, const std::string&, bool&) { ++Toggles; };
  const QPoint P = G.Inside(3, 4, 30);
  QTest::mouseClick(G.viewport(), Qt::LeftButton, {}, P);
  EXPECT_EQ((G.Texts[{3, 4}]), "F");
  QTest::mouseClick(G.viewport(), Qt::LeftButton, {}, P, 400);
  EXPECT_EQ((G.Texts[{3, 4}]), "T");
  ASSERT_EQ(Toggles, 2);
  // What the window system delivers for a double click: press, release,
  // press, the double-click event, release.
  QTest::mouseClick(G.viewport(), Qt::LeftButton, {}, P, 400);
  QTest::mousePress(G.viewport(), Qt::LeftButton, {}, P);
  QTest::mouseDClick(G.viewport(), Qt::LeftButton, {}, P);
  QTest::mouseRelease(G.viewport(), Qt::LeftButton, {}, P);
  EXPECT_EQ(Toggles, 4);
  EXPECT_FALSE(G.EditorMode());
  EXPECT_EQ((G.Texts[{3, 4}]), "T");
}

// The editor the core opens takes the view grid's blend of the window
// colour over the cell's back colour; the grid's handler sees the blend
// and has the last word.
TEST(ViewGridEditing, TheEditorOpensInTheBlendedCellColour) {
  ControlsTestApp();  // the window colour comes from the application's palette
  struct Case {
    TColor Back;
    bool Handler;
    TColor Expected;
  } Cases[] = {
      {clRed, false, BlendColor(clWindow, clRed, 40)},
      {TColor(0x00C08040), false, BlendColor(clWindow, TColor(0x00C08040), 40)},
      {clRed, true, clYellow},
  };
  for (const Case& K : Cases) {
    EditGrid G;
    G.Attrs[{2, 3}] = [&](TCellAttrInfo& A) { A.BackColor = K.Back; };
    G.Texts[{2, 3}] = "钢筋";
    TColor Seen = clNone;
    if (K.Handler)
      G.OnQueryEditProperty = [&](TLumenCustomGrid*, int32_t C, int32_t R, TEditProperty& P) {
        if (C == 2 && R == 3) Seen = P.Color;
        P.Color = clYellow;
      };
    // A click moves there, a second click on the current cell opens it.
    QTest::mouseClick(G.viewport(), Qt::LeftButton, {}, G.Inside(2, 3, 4));
    QTest::mouseClick(G.viewport(), Qt::LeftButton, {}, G.Inside(2, 3, 4), 400);
    ASSERT_TRUE(G.EditorMode());
    TInplaceEdit* E = G.InplaceEditor();
    ASSERT_TRUE(E && E->isVisible());
    EXPECT_EQ(E->Property().Color, K.Expected);
    EXPECT_EQ(E->palette().color(QPalette::Base), ToQColor(K.Expected));
    if (K.Handler) { EXPECT_EQ(Seen, BlendColor(clWindow, clRed, 40)) << "the handler runs after the blend"; }
    // What shows: the editor's own pixels right of its text.
    E->deselect();
    const QImage Shot = E->grab().toImage();
    EXPECT_EQ(QColor(Shot.pixel(Shot.width() - 6, Shot.height() / 2)), ToQColor(K.Expected));
  }
}

// PressEditButton on a view-grid cell opens the editor and then does what
// Alt+Down does in its style: the core's pop-up for list styles, the edit
// button's event for the ellipsis and window styles.
TEST(ViewGridEditing, PressEditButtonOpensTheCoresPopupForTheStyle) {
  enum What { List, Calendar, Tree, Button };
  struct Case {
    TEditStyle Style;
    What Opens;
  } Cases[] = {
      {esDropDown, List}, {esDropDownList, List}, {esColorList, List},   {esMonthCalendar, Calendar},
      {esTreeView, Tree}, {esEllipsis, Button},   {esDropDownWindow, Button},
  };
  for (const Case& K : Cases) {
    EditGrid G;
    G.Styles[2] = K.Style;
    G.Texts[{2, 2}] = "m2";
    G.GoToCell(2, 2);
    G.PressEditButton();
    ASSERT_TRUE(G.EditorMode()) << int(K.Style);
    TInplaceEdit* E = G.InplaceEditor();
    ASSERT_TRUE(E) << int(K.Style);
    EXPECT_EQ(E->EditStyle(), K.Style);
    QWidget* Open = E->ActiveList();
    switch (K.Opens) {
      case List:
        ASSERT_TRUE(Open && E->ListVisible()) << int(K.Style);
        EXPECT_TRUE(Open->isVisible());
        EXPECT_TRUE(K.Style == esColorList || Open == E->PickList()) << int(K.Style);
        break;
      case Calendar:
        ASSERT_TRUE(Open && E->ListVisible());
        EXPECT_EQ(Open, static_cast<QWidget*>(E->MonthCalendar()));
        break;
      case Tree:
        ASSERT_TRUE(Open && E->ListVisible());
        EXPECT_EQ(Open, static_cast<QWidget*>(E->TreeView()));
        break;
      case Button:
        EXPECT_FALSE(E->ListVisible()) << int(K.Style);
        EXPECT_EQ(G.ButtonClicks, 1) << int(K.Style);
        break;
    }
    if (K.Opens != Button) { EXPECT_EQ(G.ButtonClicks, 0); }
    // The pop-up hangs below the cell, not somewhere off the grid.
    if (Open) {
      const QPoint CellBottom = G.viewport()->mapToGlobal(QPoint(G.CellRect(2, 2).Left, G.CellRect(2, 2).Bottom));
      EXPECT_NEAR(Open->mapToGlobal(QPoint(0, 0)).y(), CellBottom.y(), 3) << int(K.Style);
    }
    E->CloseUp(false);
  }
}

// The same through the mouse: a press on the edit button the view grid
// paints in the current cell opens the pick list, with the chosen item
// stored on return.
TEST(ViewGridEditing, APressOnThePaintedEditButtonOpensThePickList) {
  EditGrid G;
  G.Styles[2] = esDropDownList;
  G.SetEditStyleDrawType(sdtAll);
  G.Texts[{2, 2}] = "m";
  G.GoToCell(2, 2);
  ASSERT_TRUE(G.ShowsEditButton(2, 2));
  QTest::mousePress(G.viewport(), Qt::LeftButton, {}, G.Inside(2, 2, -3));
  TInplaceEdit* E = G.InplaceEditor();
  ASSERT_TRUE(E && E->ListVisible());
  ASSERT_EQ(E->ActiveList(), static_cast<QWidget*>(E->PickList()));
  QTest::mouseRelease(G.viewport(), Qt::LeftButton, {}, G.Inside(2, 2, -3));
  EXPECT_TRUE(E->ListVisible()) << "the release does not close what the press opened";
  E->SetPickListItemIndex(2);
  QTest::keyClick(E, Qt::Key_Return);
  EXPECT_FALSE(G.EditorMode()) << "the choice closes the editor";
  EXPECT_EQ((G.Texts[{2, 2}]), "m3");
}

// The core's expand messages and the view grid's own setter keep one set of
// flags: rows hide and show again, the handler hears each change once, and
// the descendants follow only when asked.
TEST(ViewGridEditing, ExpandMessagesAndTheTwoArgumentSetterShareTheTreeFlags) {
  EditGrid G;
  G.SetTreeGrid(true);
  const std::vector<uint8_t> Levels = {0, 0, 1, 2, 2, 1, 0, 0};
  G.OnQueryRowLevel = [&](TLumenCustomViewGrid*, int32_t R, uint8_t& L) {
    L = size_t(R) < Levels.size() ? Levels[size_t(R)] : 0;
  };
  std::vector<std::pair<int32_t, bool>> Heard;
  G.OnUpdateRowExpanded = [&](TLumenCustomViewGrid*, int32_t R, bool E) { Heard.push_back({R, E}); };
  G.InvalidateTreeMemo();
  G.GoToCell(1, 1);
  auto Shown = [&] {
    std::string S;
    for (int32_t R = 1; R < G.RowCount(); ++R) S += G.GetRowHeight(R) > 0 ? '1' : '0';
    return S;
  };
  ASSERT_EQ(Shown(), "1111111");
  G.Perform(GM_COLLAPSEROW, 0);
  EXPECT_FALSE(G.RowExpanded(1));
  EXPECT_EQ(Shown(), "1000011");
  EXPECT_TRUE(G.RowExpanded(2)) << "without descendants";
  G.SetRowExpanded(1, true);
  EXPECT_EQ(Shown(), "1111111");
  G.Perform(GM_COLLAPSEROW, 1);
  EXPECT_FALSE(G.RowExpanded(2)) << "with descendants";
  G.SetRowExpanded(1, true);
  EXPECT_EQ(Shown(), "1100111") << "row 2 stays folded";
  G.SetRowExpanded(2, true, false);
  EXPECT_EQ(Shown(), "1111111");
  const std::vector<std::pair<int32_t, bool>> Expected = {{1, false}, {1, true},  {1, false}, {2, false}, {3, false},
                                                          {4, false}, {5, false}, {1, true},  {2, true}};
  EXPECT_EQ(Heard, Expected);
  EXPECT_THROW(G.SetRowExpanded(8, false), EGridException) << "the two-argument form checks the row";
  G.SetRowExpanded(8, false, true);  // the core's form ignores it
  EXPECT_EQ(Shown(), "1111111");
}
