/*
 * Exercises the view grid's model layer with a subclass that answers text and attribute pulls from
 * maps, logs each stored text, fixes one edit style and counts edit-button presses by whether they
 * came inside a mouse press. Tests cover column captions, attribute defaults, header centring, row
 * tags and expand flags following moved rows, text rectangles of merged runs, the editor colour
 * blend, check-box hits and toggling, edit-button timing and column auto-fit. Most table cases
 * build a fresh grid per row, so options and the current cell start at their defaults.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QStyle>
#include <QTest>
#include <map>

#include "LumenGridThemes.h"
#include "LumenGridTypesQt.h"
#include "LumenImageList.h"
#include "LumenViewGrid.h"
#include "RecordingPaintDevice.h"
#include "WindowWaits.h"

namespace {

// Bases are constructed in declaration order, so listing this before TLumenCustomViewGrid creates
// the application before the widget base.
struct ViewAppFirst {
  ViewAppFirst() { ControlsTestApp(); }
};

// A view grid answering its pull chain from small tables, with a counter
// of edit-button presses by phase.
class ModelGrid : private ViewAppFirst, public TLumenCustomViewGrid {
public:
  ModelGrid() {
    // A cell missing from the map keeps whatever text or attributes the grid itself proposed.
    OnGetCellText = [this](TLumenCustomViewGrid*, int32_t C, int32_t R, std::string& T) {
      auto It = Texts.find({C, R});
      if (It != Texts.end()) T = It->second;
    };
    OnQueryCellAttr = [this](TLumenCustomViewGrid*, int32_t C, int32_t R, TCellAttributes, TCellAttrInfo& A) {
      auto It = Attrs.find({C, R});
      if (It != Attrs.end()) It->second(A);
    };
    // Each store is logged and written back, so later reads see the new text.
    OnSetCellText = [this](TLumenCustomViewGrid*, int32_t C, int32_t R, const std::string& T) {
      Stored.push_back({C, R, T});
      Texts[{C, R}] = T;
    };
  }
  // Every cell gets the same style, taken from Style.
  TEditStyle GetEditStyle(int32_t, int32_t) override { return Style; }
  // The conditional picks which counter to bump. InPress is true only while the base MouseDown
  // runs, which splits presses into press time and release time.
  void PressEditButton() override { ++(InPress ? PressedAtPress : PressedAtRelease); }
  void MouseDown(Qt::MouseButton B, TShiftState S, int32_t X, int32_t Y, bool D) override {
    InPress = true;
    TLumenCustomViewGrid::MouseDown(B, S, X, Y, D);
    InPress = false;
  }
  struct StoredText {
    int32_t C, R;
    std::string T;
  };
  std::map<std::pair<int32_t, int32_t>, std::string> Texts;
  std::map<std::pair<int32_t, int32_t>, std::function<void(TCellAttrInfo&)>> Attrs;
  std::vector<StoredText> Stored;
  TEditStyle Style = esSimple;
  int PressedAtPress = 0, PressedAtRelease = 0;
  bool InPress = false;
};

}  // namespace

// Captions use letters counting from 1 with no zero digit. For example 27 = 1×26+1 gives "AA" and
// 702 = 26×26+26 gives "ZZ". 703 would need three letters and comes back as the number.
TEST(ViewGridModel, ColumnCaptions) {
  const std::pair<int32_t, const char*> Cases[] = {{1, "A"},   {26, "Z"},   {27, "AA"}, {52, "AZ"},
                                                   {53, "BA"}, {702, "ZZ"}, {703, "703"}};
  for (const auto& [N, Want] : Cases) EXPECT_EQ(TLumenCustomViewGrid::GetColumnCaption(N), Want) << N;
}

TEST(ViewGridModel, DefaultsOfAFreshGrid) {
  ModelGrid G;
  EXPECT_TRUE(G.Options().Contains(goCellMerge));
  EXPECT_EQ(G.GetColWidth(0), 20);
  EXPECT_EQ(G.EditButtonWidth(), G.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &G));
  TCellAttrInfo A;
  A.DataType = 9;
  A.Comment = "old";
  // InitCellAttrInfo resets the fields it sets, including DataType and Comment, rather than
  // keeping the old values.
  G.InitCellAttrInfo(A);
  EXPECT_EQ(A.FontName, "宋体");
  EXPECT_EQ(A.FontSize, 9);
  EXPECT_EQ(A.BackColor, G.Color);
  EXPECT_EQ(A.VertAlign, 3);
  EXPECT_EQ(A.DataType, 0);
  EXPECT_EQ(A.ImageIndex, -1);
  EXPECT_EQ(A.Style, 1);
  EXPECT_TRUE(A.Comment.empty());
  // Left and right margins follow SetCellHorzMargin on the next init. The top margin stays 2.
  G.SetCellHorzMargin(5);
  G.InitCellAttrInfo(A);
  EXPECT_EQ(A.LeftMargin, 5);
  EXPECT_EQ(A.RightMargin, 5);
  EXPECT_EQ(A.TopMargin, 2);
}

TEST(ViewGridModel, CaptionsRowNumbersAndHeaderCentring) {
  ModelGrid G;
  G.SetColCount(4);
  G.SetRowCount(6);
  G.SetFixedRows(2);
  G.SetFixedEditRows(1);
  TGridOptions O = G.Options();
  // With both options, column 0 shows the row index and row 0 shows the column letters. The corner
  // (0, 0) stays empty.
  G.SetOptions(O.Include(goShowRowNo).Include(goShowColNo));
  struct Case {
    int32_t C, R;
    const char* Want;
  } Cases[] = {{0, 0, ""}, {0, 1, "1"}, {0, 2, "2"}, {0, 5, "5"}, {1, 0, "A"}, {3, 0, "C"}};
  for (const Case& K : Cases) EXPECT_EQ(G.GetCellText(K.C, K.R), K.Want) << K.C << "," << K.R;
  // The event may replace what the grid proposes.
  G.Texts[{2, 0}] = "金额";
  EXPECT_EQ(G.GetCellText(2, 0), "金额");
  // Outside the grid: defaults, never a failure.
  EXPECT_EQ(G.GetCellText(4, 0), "");
  EXPECT_EQ(G.GetCellText(-1, 2), "");
  EXPECT_EQ(G.GetMergeID(9, 9), 0);

  // A header cell is centred before the event is asked, a data cell is not;
  // the event can still choose.
  for (int32_t R : {0, 1, 3}) G.Attrs[{1, R}] = [](TCellAttrInfo& A) { A.DataType = 2; };
  TCellAttrInfo A;
  // Row 0 is fixed, so it is centred (3) before the event runs. The event here sets only DataType,
  // so the centring stays.
  G.GetCellAttr(1, 0, {caHorzAlign}, A);
  EXPECT_EQ(A.HorzAlign, 3);
  G.GetCellAttr(1, 1, {caHorzAlign}, A);
  EXPECT_EQ(A.HorzAlign, 0) << "row 1 is a fixed-edit row, editable";
  G.GetCellAttr(0, 3, {caHorzAlign}, A);
  EXPECT_EQ(A.HorzAlign, 3) << "the fixed column";
  // When only caDataType is asked for, A is reset and not centred, so HorzAlign reads 0 although
  // the previous call left 3.
  G.GetCellAttr(1, 0, {caDataType}, A);
  EXPECT_EQ(A.HorzAlign, 0) << "not asked for: untouched";
  G.Attrs[{2, 0}] = [](TCellAttrInfo& A) { A.HorzAlign = 2; };
  G.GetCellAttr(2, 0, {caHorzAlign}, A);
  EXPECT_EQ(A.HorzAlign, 2);
}

TEST(ViewGridModel, RowTagsAndExpandedFlagsFollowTheirRows) {
  ModelGrid G;
  G.SetRowCount(6);
  for (int32_t R = 0; R < 6; ++R) G.SetRowTag(R, 100 + R);
  // Tag and expand flag travel with the row. MoveRow(2, 4) puts 102 at row 4 and shifts 103 up to
  // row 2.
  G.SetRowExpanded(2, false);
  G.MoveRow(2, 4);
  EXPECT_EQ(G.GetRowTag(4), 102);
  EXPECT_FALSE(G.RowExpanded(4));
  EXPECT_EQ(G.GetRowTag(2), 103);
  EXPECT_TRUE(G.RowExpanded(2));
  // Added rows start with tag 0 and expanded. Shrinking keeps the rows that remain.
  G.SetRowCount(8);
  EXPECT_EQ(G.GetRowTag(7), 0);
  EXPECT_TRUE(G.RowExpanded(7));
  G.SetRowCount(3);
  EXPECT_EQ(G.GetRowTag(2), 103);
  // Bad indexes raise the fixed text and change nothing.
  for (int32_t Bad : {-1, 3}) {
    try {
      G.SetRowTag(Bad, 5);
      ADD_FAILURE() << Bad;
    } catch (const EGridException& E) {
      EXPECT_STREQ(E.what(), "非法行下标");
    }
    EXPECT_THROW(G.RowExpanded(Bad), EGridException);
  }
  // A failed move leaves every tag where it was.
  EXPECT_THROW(G.MoveRow(0, 3), EGridException);
  EXPECT_EQ(G.GetRowTag(0), 100);
  try {
    G.MoveColumn(0, 9);
    ADD_FAILURE();
  } catch (const EGridException& E) {
    EXPECT_STREQ(E.what(), "非法列下标");
  }
  // Loaded resets the row tags to 0.
  G.Loaded();
  EXPECT_EQ(G.GetRowTag(2), 0);
}

TEST(ViewGridModel, TextRectLosesWideLinesOfTheMergedRunsLastCell) {
  ModelGrid G;
  G.SetColCount(6);
  G.SetRowCount(6);
  // Cells (1..3, 1) form one run; only the last cell's right line counts.
  for (int32_t C = 1; C <= 3; ++C) G.Attrs[{C, 1}] = [C](TCellAttrInfo& A) {
    A.MergeID = 7;
    A.RightLine = C == 3 ? 4 : 9;
    A.BottomLine = 3;
  };
  G.Attrs[{4, 4}] = [](TCellAttrInfo& A) {
    A.RightLine = 1;
    A.BottomLine = 2;
  };
  const TRect Cell{10, 10, 100, 30};
  TRect T;
  G.GetCellTextRect(1, 1, Cell, T);
  EXPECT_EQ(T, (TRect{10, 10, 97, 28}));
  G.GetCellTextRect(4, 4, Cell, T);
  EXPECT_EQ(T, (TRect{10, 10, 100, 29})) << "a line as wide as the grid line takes nothing";
  TGridOptions O = G.Options();
  G.SetOptions(O.Exclude(goCellMerge));
  G.GetCellTextRect(1, 1, Cell, T);
  EXPECT_EQ(T, (TRect{10, 10, 92, 28})) << "without merging the cell's own widths";
}

TEST(ViewGridModel, EditPropertyBlendsTheWindowColourOverTheCell) {
  ModelGrid G;
  G.SetColCount(4);
  G.SetRowCount(4);
  G.Attrs[{1, 1}] = [](TCellAttrInfo& A) { A.BackColor = clRed; };
  TEditProperty P;
  // The attributes are put at (1, 1), the current cell of a fresh grid. The colour is the window
  // colour blended at 40 over the cell's red back colour.
  G.DoQueryEditProperty(P);
  EXPECT_EQ(P.Color, BlendColor(clWindow, clRed, 40));
  G.Attrs[{1, 1}] = [](TCellAttrInfo& A) { A.DataType = 5; };
  bool Asked = false;
  G.OnQueryEditProperty = [&](TLumenCustomGrid*, int32_t C, int32_t R, TEditProperty& E) {
    Asked = C == 1 && R == 1 && E.Color == clGradientInactiveCaption;
  };
  // For DataType 5 the handler is shown clGradientInactiveCaption as the proposed colour.
  G.DoQueryEditProperty(P);
  EXPECT_TRUE(Asked);
}

TEST(ViewGridModel, EditTextWorksOnTheMergedOriginAndNormalisesCheckBoxes) {
  ModelGrid G;
  G.SetColCount(5);
  G.SetRowCount(5);
  for (int32_t C = 1; C <= 2; ++C) G.Attrs[{C, 2}] = [](TCellAttrInfo& A) { A.MergeID = 3; };
  G.Texts[{1, 2}] = "钢筋";
  // Columns 1 and 2 of row 2 share MergeID 3, so reads and writes go to the run's origin (1, 2).
  EXPECT_EQ(G.GetEditText(2, 2), "钢筋");
  G.SetEditText(2, 2, "钢筋");
  EXPECT_TRUE(G.Stored.empty()) << "the same text is not stored";
  G.SetEditText(2, 2, "模板");
  ASSERT_EQ(G.Stored.size(), 1u);
  EXPECT_EQ(G.Stored[0].C, 1);
  G.Attrs[{3, 3}] = [](TCellAttrInfo& A) { A.DataType = 1; };
  G.Texts[{3, 3}] = "t";
  // On a check-box cell, "t" equals the stored "T" and nothing is stored. "F" differs and is
  // stored.
  G.SetEditText(3, 3, "T");
  EXPECT_EQ(G.Stored.size(), 1u) << "t counts as T";
  G.SetEditText(3, 3, "F");
  EXPECT_EQ(G.Stored.size(), 2u);
}

TEST(ViewGridModel, SpaceTogglesACheckBoxThroughQueryEditHide) {
  ModelGrid G;
  G.resize(400, 200);
  G.SetColCount(4);
  G.SetRowCount(4);
  TGridOptions O = G.Options();
  G.SetOptions(O.Include(goEditing));
  G.Attrs[{2, 2}] = [](TCellAttrInfo& A) { A.DataType = 1; };
  G.Texts[{2, 2}] = "T";
  ASSERT_TRUE(ShowExposed(&G));
  QApplication::processEvents();
  // The click only moves there: a click on the cell would toggle it.
  G.CheckOnCellClick = false;
  const TRect R = G.CellRect(2, 2);
  QTest::mouseClick(G.viewport(), Qt::LeftButton, {}, QPoint(R.Left + 3, R.Top + 3));
  ASSERT_EQ(G.Current(), (TGridCoord{2, 2}));
  ASSERT_EQ((G.Texts[{2, 2}]), "T");
  bool Veto = false;
  std::vector<std::string> Asked;
  G.OnQueryEditHide = [&](TLumenCustomGrid*, int32_t, int32_t, const std::string& T, bool& Can) {
    Asked.push_back(T);
    Can = !Veto;
  };
  struct Step {
    bool Veto;
    const char* Asked;
    const char* After;
  } Steps[] = {{false, "F", "F"}, {false, "T", "T"}, {true, "F", "T"}};
  // Each Space asks OnQueryEditHide once with the opposite value. A veto keeps "T" even though "F"
  // was proposed.
  for (const Step& S : Steps) {
    Veto = S.Veto;
    Asked.clear();
    QTest::keyClick(&G, Qt::Key_Space);
    EXPECT_FALSE(G.EditorMode()) << "a check box never opens the editor";
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0], S.Asked);
    EXPECT_EQ((G.Texts[{2, 2}]), S.After);
  }
}

TEST(ViewGridModel, CheckBoxHitAreas) {
  ModelGrid G;
  G.resize(600, 300);
  G.SetColCount(4);
  G.SetRowCount(4);
  G.SetDefaultRowHeight(20);
  G.SetColWidth(2, 100);
  G.CheckOnCellClick = false;
  TGridOptions O = G.Options();
  G.SetOptions(O.Include(goBoolClickBoxSwitch));
  ASSERT_TRUE(ShowExposed(&G));
  QApplication::processEvents();
  uint8_t Align = 1;
  G.Attrs[{2, 1}] = [&](TCellAttrInfo& A) {
    A.DataType = 1;
    // The event sets the alignment only when it still reads 0, so each case's Align takes effect.
    if (A.HorzAlign == 0) A.HorzAlign = Align;
  };
  const TRect R = G.CellRect(2, 1);
  const int Mid = (R.Left + R.Right) / 2, MidY = (R.Top + R.Bottom) / 2;
  struct Case {
    uint8_t Align;
    int X, Y;
    bool Hit;
  } Cases[] = {
      {1, R.Left + 5, MidY, true},     // on a left box
      {1, R.Left + 16, MidY, true},    // 4 pixels beside it
      {1, Mid, MidY, true},            // the centre counts for any box
      {1, R.Left + 30, MidY, false},   // between the two
      {3, Mid + 9, MidY, true},        // centred box, its right edge + 2
      {2, R.Right - 5, MidY, true},    // right box
      {2, R.Left + 5, MidY, false},
      {1, R.Left + 5, R.Top + 1, false},  // above the inflated box
  };
  for (const Case& K : Cases) {
    Align = K.Align;
    EXPECT_EQ(G.IsCheckBoxHit(K.X, K.Y), K.Hit) << int(K.Align) << " " << K.X - R.Left << "," << K.Y - R.Top;
    // For a check-box cell, IsSpecRegion answers the opposite of a hit.
    EXPECT_EQ(G.IsSpecRegion(K.X, K.Y), !K.Hit);
  }
  G.CheckOnCellClick = true;
  // With CheckOnCellClick on, a point between the two boxes counts as a hit too. A cell that is
  // not a check box never does.
  EXPECT_TRUE(G.IsCheckBoxHit(R.Left + 30, MidY));
  EXPECT_FALSE(G.IsCheckBoxHit(G.CellRect(1, 1).Left + 3, MidY)) << "not a check box";
}

// Styles × draw type × whether the press moved the current cell → how
// many presses of the button, at the press and at the release.
TEST(ViewGridModel, EditButtonPressAndReleaseSequencing) {
  struct Case {
    TEditStyle Style;
    TEditStyleDrawType Draw;
    bool Moves;
    int AutoDropDown;
    int AtPress, AtRelease;
  } Cases[] = {
      {esEllipsis, sdtCurrentCell, false, 0, 0, 1},
      {esEllipsis, sdtCurrentCell, true, 0, 0, 1},
      {esEllipsis, sdtAll, true, 0, 0, 1},
      {esDropDown, sdtCurrentCell, false, 0, 1, 0},
      {esDropDown, sdtCurrentCell, true, 0, 0, 0},
      {esDropDown, sdtAll, false, 0, 1, 0},
      {esDropDown, sdtAll, true, 0, 0, 0},
      {esDropDownWindow, sdtAll, false, 0, 1, 0},
      {esDropDownWindow, sdtAll, false, 1, 1, 1},
      {esDropDownWindow, sdtAll, true, 1, 0, 0},
      {esSimple, sdtAll, false, 0, 0, 0},
      {esDropDown, sdtNone, false, 0, 0, 0},
  };
  for (const Case& K : Cases) {
    ModelGrid G;
    G.resize(500, 300);
    G.SetColCount(5);
    G.SetRowCount(5);
    TGridOptions O = G.Options();
    G.SetOptions(O.Include(goEditing));
    G.Style = K.Style;
    G.SetEditStyleDrawType(K.Draw);
    G.AutoDropDown = uint8_t(K.AutoDropDown);
    ASSERT_TRUE(ShowExposed(&G));
    QApplication::processEvents();
    // When Moves is set, the current cell is put at column 3, so the press on (2, 2) moves it.
    // Example: a drop-down with sdtCurrentCell fires at press time only when not moving, and an
    // ellipsis always fires once at release.
    G.GoToCell(K.Moves ? 3 : 2, 2);
    const TRect R = G.CellRect(2, 2);
    // Three pixels inside the right edge falls within the painted edit button.
    const QPoint P(R.Right - 3, (R.Top + R.Bottom) / 2);
    QTest::mousePress(G.viewport(), Qt::LeftButton, {}, P);
    QTest::mouseRelease(G.viewport(), Qt::LeftButton, {}, P);
    EXPECT_EQ(G.PressedAtPress, K.AtPress) << K.Style << " " << K.Draw << " moves " << K.Moves;
    EXPECT_EQ(G.PressedAtRelease, K.AtRelease) << K.Style << " " << K.Draw << " moves " << K.Moves;
  }
}

TEST(ViewGridModel, EditButtonRuleAndExcludedWidth) {
  ModelGrid G;
  G.SetColCount(5);
  G.SetRowCount(5);
  TGridOptions O = G.Options();
  G.SetOptions(O.Include(goEditing));
  G.Style = esDropDown;
  G.SetEditStyleDrawType(sdtAll);
  const int B = G.EditButtonWidth();
  EXPECT_TRUE(G.ShowsEditButton(2, 2));
  // 100 loses the button width B, while a width equal to B comes back unchanged.
  EXPECT_EQ(G.ExcludeEditButtonWidth(2, 2, 100), 100 - B);
  EXPECT_EQ(G.ExcludeEditButtonWidth(2, 2, B), B) << "never narrower than nothing";
  // Data types 1, 4 and 5 never show the button.
  for (uint8_t Type : {1, 4, 5}) {
    G.Attrs[{2, 2}] = [Type](TCellAttrInfo& A) { A.DataType = Type; };
    EXPECT_FALSE(G.ShowsEditButton(2, 2)) << int(Type);
  }
  G.Attrs.clear();
  G.OnQueryReadOnly = [](TLumenCustomGrid*, int32_t C, int32_t, bool& RO) { RO = C == 3; };
  EXPECT_FALSE(G.ShowsEditButton(3, 2));
  EXPECT_FALSE(G.ShowsEditButton(0, 2)) << "fixed column";
  G.SetEditStyleDrawType(sdtCurrentRow);
  G.GoToCell(2, 3);
  // Under sdtCurrentRow only the current row 3 shows buttons, and width is excluded only under
  // sdtAll.
  EXPECT_TRUE(G.ShowsEditButton(4, 3));
  EXPECT_FALSE(G.ShowsEditButton(4, 2));
  EXPECT_EQ(G.ExcludeEditButtonWidth(2, 2, 100), 100) << "only with sdtAll";
  // The repaint range of a row change covers the whole editable row.
  TGridRect W;
  // A change within row 3 is widened to the whole editable row: columns 1 to 4.
  G.GetEditButtonRange({2, 3, 2, 3}, W);
  EXPECT_EQ(W, (TGridRect{1, 3, 4, 3}));
}

TEST(ViewGridModel, AutoFitTakesTheWidestCell) {
  ModelGrid G;
  G.SetColCount(4);
  G.SetRowCount(5);
  G.Texts[{2, 1}] = "短";
  G.Texts[{2, 3}] = "综合单价分析表\r\n短";
  G.Texts[{2, 4}] = "这一行被隐藏了所以不算在内的很长很长的文字";
  // Row 4 has height 0, so its long text is skipped. The two-line text is measured by its widest
  // line plus 4.
  G.SetRowHeight(4, 0);
  const int Want = TLumenCustomViewGrid::TextWidth("综合单价分析表", G.font()) + 4;
  G.AutoFitColumn(2);
  EXPECT_EQ(G.GetColWidth(2), Want);
  G.Attrs[{1, 2}] = [](TCellAttrInfo& A) { A.DataType = 1; };
  G.AutoFitColumn(1);
  // A check box fits to its 13-pixel box plus a 4-pixel margin on each side: 21.
  EXPECT_EQ(G.GetColWidth(1), 4 + 13 + 4) << "check box: margins twice and the box";
  G.Texts.clear();
  G.AutoFitColumn(3);
  // An empty column falls back to the minimum of 10. Column 4 is out of range for ColCount 4.
  EXPECT_EQ(G.GetColWidth(3), 10) << "at least 10";
  EXPECT_THROW(G.AutoFitColumn(4), EGridException);

  // A double click near a border fits the column left of it.
  G.resize(400, 200);
  ASSERT_TRUE(ShowExposed(&G));
  QApplication::processEvents();
  G.Texts[{2, 1}] = "综合单价分析表综合单价";
  const TRect R = G.CellRect(3, 1);
  // Two pixels right of column 3's left edge counts as the border, so column 2 is fitted.
  EXPECT_TRUE(G.ColBorderDblClick(R.Left + 2, R.Top + 3));
  EXPECT_EQ(G.GetColWidth(2), TLumenCustomViewGrid::TextWidth("综合单价分析表综合单价", G.font()) + 4);
  const TRect R1 = G.CellRect(1, 1);
  EXPECT_FALSE(G.ColBorderDblClick((R1.Left + R1.Right) / 2, R1.Top + 3)) << "the middle of a cell";
}

TEST(ViewGridModel, AnImageMovesTheCheckBoxHitAreaOfASpecialRegion) {
  ModelGrid G;
  G.resize(600, 300);
  G.SetColCount(4);
  G.SetRowCount(4);
  G.SetColWidth(2, 100);
  G.CheckOnCellClick = false;
  TGridOptions O = G.Options();
  G.SetOptions(O.Include(goBoolClickBoxSwitch));
  TImageList Images(16, 16);
  Images.Add(QImage(16, 16, QImage::Format_ARGB32));
  G.SetImages(&Images);
  int Layout = -1;
  G.Attrs[{2, 1}] = [&](TCellAttrInfo& A) {
    A.DataType = 1;
    if (A.HorzAlign == 0) A.HorzAlign = 1;
    if (Layout >= 0) {
      A.ImageIndex = 0;
      A.ImageLayout = uint8_t(Layout);
    }
  };
  ASSERT_TRUE(ShowExposed(&G));
  QApplication::processEvents();
  const TRect R = G.CellRect(2, 1);
  const int Y = (R.Top + R.Bottom) / 2;
  struct Case {
    int Layout;
    int X;
    bool Special;
  } Cases[] = {
      {-1, R.Left + 5, false},  // no image: the left box
      {0, R.Left + 5, true},    // the image takes 16 + 2 + 2 from the left
      {0, R.Left + 25, false},  // the box now starts after it
      {1, R.Left + 5, false},   // an image on the right leaves the left box
  };
  for (const Case& K : Cases) {
    Layout = K.Layout;
    EXPECT_EQ(G.IsSpecRegion(K.X, Y), K.Special) << K.Layout << " " << K.X - R.Left;
  }
}

TEST(ViewGridModel, APressWhileTheEditorRefusesToCloseIsIgnored) {
  ModelGrid G;
  G.resize(500, 300);
  G.SetColCount(5);
  G.SetRowCount(5);
  TGridOptions O = G.Options();
  G.SetOptions(O.Include(goEditing));
  ASSERT_TRUE(ShowExposed(&G));
  QApplication::processEvents();
  G.GoToCell(2, 2);
  G.SetEditorMode(true);
  ASSERT_TRUE(G.EditorMode());
  bool Refuse = true;
  G.OnQueryEditHide = [&](TLumenCustomGrid*, int32_t, int32_t, const std::string&, bool& Can) { Can = !Refuse; };
  const TRect Other = G.CellRect(3, 3);
  // While the hide handler refuses, a click elsewhere moves nothing and the editor stays open.
  // Once allowed, the same click moves and closes it.
  QTest::mouseClick(G.viewport(), Qt::LeftButton, {}, QPoint(Other.Left + 5, Other.Top + 5));
  EXPECT_EQ(G.Current(), (TGridCoord{2, 2}));
  EXPECT_TRUE(G.EditorMode());
  Refuse = false;
  QTest::mouseClick(G.viewport(), Qt::LeftButton, {}, QPoint(Other.Left + 5, Other.Top + 5));
  EXPECT_EQ(G.Current(), (TGridCoord{3, 3}));
  EXPECT_FALSE(G.EditorMode());
}
