/*
 * Tests the view grid's painting: text wrapping, text height, cell colour rules, grid and bound
 * lines, the tree column, row heights under collapsed rows, captions, check boxes, symbol cells,
 * images and text placement. PaintGridUnderTest answers the grid's text, attribute and row-level
 * queries from its own maps, so each test sets up cells just by filling those maps. Record paints
 * the whole grid into a recording device so a test can look at the draw calls, while Grab paints
 * into an image so a test can check single pixels. LinesAt picks recorded lines by their end
 * points.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <map>
#include <stdexcept>

#include "DrawSymbol.h"
#include "LumenImageList.h"
#include "VelaMsgBox.h"
#include "LumenControlUtils.h"
#include "LumenGridThemes.h"
#include "LumenGridTypesQt.h"
#include "LumenViewGrid.h"
#include "RecordingPaintDevice.h"
#include "WindowWaits.h"

namespace {

// Bases are built in declaration order, so listing this base before TLumenCustomViewGrid makes
// ControlsTestApp run before the grid widget's constructor.
struct PainterAppFirst {
  PainterAppFirst() { ControlsTestApp(); }
};

class PaintGridUnderTest : private PainterAppFirst, public TLumenCustomViewGrid {
public:
  // Each hook below changes its out parameter only for cells or rows the test has set, so every
  // other cell keeps the grid's defaults.
  PaintGridUnderTest() {
    resize(500, 300);
    // TextAsked counts every text query the grid makes, whether or not the map has an answer.
    OnGetCellText = [this](TLumenCustomViewGrid*, int32_t C, int32_t R, std::string& T) {
      ++TextAsked;
      auto It = Texts.find({C, R});
      if (It != Texts.end()) T = It->second;
    };
    OnQueryCellAttr = [this](TLumenCustomViewGrid*, int32_t C, int32_t R, TCellAttributes, TCellAttrInfo& A) {
      auto It = Attrs.find({C, R});
      if (It != Attrs.end()) It->second(A);
    };
    // Rows past the end of Levels keep the level they are given; a negative row cast to size_t
    // becomes huge and is skipped in the same way.
    OnQueryRowLevel = [this](TLumenCustomViewGrid*, int32_t R, uint8_t& L) {
      if (size_t(R) < Levels.size()) L = Levels[size_t(R)];
    };
  }
  using TLumenCustomViewGrid::CellColor;
  // One field sets the edit style of every cell, so a test switches all buttons at once.
  TEditStyle GetEditStyle(int32_t, int32_t) override { return Style; }

  // The inner scope destroys the QPainter, which ends painting before the records are read.
  std::vector<TPaintRecord> Record() {
    TRecordingPaintDevice D(600, 400);
    {
      QPainter P(&D);
      PaintGrid(P, QRect(0, 0, 600, 400));
    }
    return D.Records();
  }
  // The magenta fill makes any pixel the grid leaves unpainted stand out.
  QImage Grab() {
    QImage Img(viewport()->size(), QImage::Format_RGB32);
    Img.fill(Qt::magenta);
    QPainter P(&Img);
    PaintGrid(P, Img.rect());
    return Img;
  }
  // Keyed by (column, row).
  std::map<std::pair<int32_t, int32_t>, std::string> Texts;
  // Each function edits the attribute info of its cell; the lambdas may capture test locals by
  // reference.
  std::map<std::pair<int32_t, int32_t>, std::function<void(TCellAttrInfo&)>> Attrs;
  std::vector<uint8_t> Levels;
  TEditStyle Style = esSimple;
  int TextAsked = 0;
};

// Lines drawn from (X1, Y1) to (X2, Y2), either way round.
std::vector<TPaintRecord> LinesAt(const std::vector<TPaintRecord>& Recs, int X1, int Y1, int X2, int Y2) {
  std::vector<TPaintRecord> Out;
  for (const TPaintRecord& R : Recs) {
    // Only two-point line records count. Points are rounded with toPoint, so a line recorded at
    // half pixels still matches its nearest whole coordinates.
    if (R.Kind != TPaintRecord::pkLine || R.Points.size() != 2) continue;
    const QPoint A = R.Points[0].toPoint(), B = R.Points[1].toPoint();
    if ((A == QPoint(X1, Y1) && B == QPoint(X2, Y2)) || (B == QPoint(X1, Y1) && A == QPoint(X2, Y2)))
      Out.push_back(R);
  }
  return Out;
}

// The source literals are UTF-8 bytes, so they must be decoded explicitly to compare with QString
// text.
QString S(const char* U8) { return QString::fromUtf8(U8); }

}  // namespace

TEST(ViewGridPainter, WrapCellTextCases) {
  ControlsTestApp();
  QFont F = LumenDefaultFont();
  const QFontMetrics FM(F);
  // Widths come from the default font's metrics, so 2 * Han holds exactly two Chinese characters
  // whatever that font is.
  const int Han = FM.horizontalAdvance(S("钢"));
  const int Word = FM.horizontalAdvance(QStringLiteral("concrete"));
  struct Case {
    const char* Name;
    std::string Text;
    int Width;
    std::string Want;
  } Cases[] = {
      {"fits whole", "钢筋", 2 * Han, "钢筋"},
      {"Chinese breaks anywhere", "钢筋混凝土", 2 * Han, "钢筋\r\n混凝\r\n土"},
      {"a Latin word moves whole", "C30 concrete", FM.horizontalAdvance(QStringLiteral("C30 concrete")) - 1,
       "C30 \r\nconcrete"},
      {"a word with nowhere to break is cut", "concrete", Word - 1, "concret\r\ne"},
      {"leading blanks go", "  钢筋\n  模板", 2 * Han, "钢筋\r\n模板"},
      {"CR, LF and CR LF each break once", "钢\r筋\r\n\n模\r", 2 * Han, "钢\r\n筋\r\n\r\n模\r\n"},
      {"narrower than the first character drops the line", "钢筋\r\n模", Han - 1, ""},
      {"a surrogate pair stays whole", "\xF0\xA0\x80\x80\xF0\xA0\x80\x81", FM.horizontalAdvance(S("\xF0\xA0\x80\x80")),
       "\xF0\xA0\x80\x80\r\n\xF0\xA0\x80\x81"},
  };
  // Wrapped lines are joined by CR LF. For example, five characters at 2 * Han give 2 + 2 + 1, and
  // "C30 concrete" one pixel too narrow breaks after the blank, which stays on the first line.
  for (const Case& K : Cases) {
    const std::string& Want = K.Want;
    EXPECT_EQ(WrapTextToWidth(K.Text, F, K.Width), Want) << K.Name;
  }
}

TEST(ViewGridPainter, TextHeightCountsTheWrappedLines) {
  PaintGridUnderTest G;
  const QFontMetrics FM(G.font());
  const int Han = FM.horizontalAdvance(S("钢"));
  // Five characters at two per line make three lines, so the height is three line heights; with
  // room for ten only one line is counted.
  EXPECT_EQ(G.GetTextHeight("钢筋混凝土", nullptr, 2 * Han), 3 * FM.height());
  EXPECT_EQ(G.GetTextHeight("钢筋", nullptr, 10 * Han), FM.height());
}

TEST(ViewGridPainter, CellColourRule) {
  PaintGridUnderTest G;
  G.SetColCount(5);
  G.SetRowCount(6);
  // Only cell (2, 2) gets its own back colour; the blends below mix the highlight into that
  // colour.
  G.Attrs[{2, 2}] = [](TCellAttrInfo& A) { A.BackColor = 0x40E0F0; };
  G.GoToCell(2, 2);
  TCellAttrInfo A;
  // A is fetched once and reused by every case, since the attributes of (2, 2) do not change
  // inside the loop.
  G.GetCellAttr(2, 2, AllCellAttributes, A);
  struct Case {
    const char* Name;
    TGridDrawState State;
    bool RowSelect, Tint;
    TColor Want;
  } Cases[] = {
      {"current cell", gdSelected | gdFocused, false, true, BlendColor(clHighlight, 0x40E0F0, 15)},
      {"no tint", gdSelected | gdFocused, false, false, 0x40E0F0},
      {"row select, selected", gdSelected, true, true, BlendColor(clHighlight, 0x40E0F0, 30)},
      {"row select, not selected", 0, true, true, 0x40E0F0},
  };
  for (const Case& K : Cases) {
    TGridOptions O = G.Options();
    // Row select is switched per case, and the current cell is set again after each change of
    // options.
    G.SetOptions(K.RowSelect ? O.Include(goRowSelect) : O.Exclude(goRowSelect));
    G.SelectionTint = K.Tint;
    G.GoToCell(2, 2);
    EXPECT_EQ(G.CellColor(2, 2, K.State, A), K.Want) << K.Name;
  }
  G.SelectionTint = true;
  TGridOptions O = G.Options();
  G.SetOptions(O.Exclude(goRowSelect));
  G.GoToCell(2, 2);
  // Another selected cell of an unfocused grid: 30.
  G.GetCellAttr(3, 3, AllCellAttributes, A);
  EXPECT_EQ(G.CellColor(3, 3, gdSelected, A), BlendColor(clHighlight, G.Color, 30));
  // Fixed cells: the fixed colour, the header tint when flat and selected,
  // the cell's own colour with goFixedCellEvent.
  G.GetCellAttr(0, 2, AllCellAttributes, A);
  EXPECT_EQ(G.CellColor(0, 2, gdFixed, A), G.FixedColor);
  G.SetFlat(true);
  // A flat header whose row holds the current cell takes the header tint; row 4 does not, and
  // turning HighlightHeaders off restores the fixed colour.
  EXPECT_EQ(G.CellColor(0, 2, gdFixed, A), GetHeaderTint(false)) << "row 2 holds the selection";
  EXPECT_EQ(G.CellColor(0, 4, gdFixed, A), G.FixedColor);
  G.HighlightHeaders = false;
  EXPECT_EQ(G.CellColor(0, 2, gdFixed, A), G.FixedColor);
  G.SetOptions(G.Options().Include(goFixedCellEvent));
  A.BackColor = clTeal;
  // With goFixedCellEvent the fixed cell shows the back colour from its attributes.
  EXPECT_EQ(G.CellColor(0, 2, gdFixed, A), clTeal);
}

// The current cell's tint goes to the block the cell belongs to when it is
// painted, also when the block changed since the last paint.
TEST(ViewGridPainter, CurrentCellTintFollowsItsMergedBlockFromPaintToPaint) {
  PaintGridUnderTest G;
  G.SetColCount(5);
  G.SetRowCount(6);
  G.SetOptions(G.Options().Include(goCellMerge));
  G.GoToCell(2, 2);
  const QRgb Current = ToQColor(BlendColor(clHighlight, G.Color, 15)).rgb();
  // Samples 3 pixels inside the top-left corner of the one-cell box, from a fresh paint each time.
  auto Inside = [&](int32_t C, int32_t R) {
    const TRect Box = G.BoxRect({C, R, C, R});
    return G.Grab().pixel(Box.Left + 3, Box.Top + 3);
  };
  EXPECT_EQ(Inside(2, 2), Current);
  EXPECT_NE(Inside(1, 2), Current);
  // Giving columns 1 and 2 of row 2 the same MergeID joins them, so the next paint tints column 1
  // even though the current cell stayed at (2, 2).
  for (int32_t C : {1, 2}) G.Attrs[{C, 2}] = [](TCellAttrInfo& A) { A.MergeID = 7; };
  EXPECT_EQ(Inside(1, 2), Current) << "the block of the current cell starts one column left";
}

TEST(ViewGridPainter, LinesAtTheirCoordinatesWidthsAndColours) {
  PaintGridUnderTest G;
  G.SetColCount(5);
  G.SetRowCount(6);
  // The grid must be shown and exposed before painting, and processEvents lets its pending events
  // run first.
  ASSERT_TRUE(ShowExposed(&G));
  QApplication::processEvents();
  G.GridLineColor = clSilver;
  G.BoundLineColor = clNavy;
  G.Attrs[{2, 2}] = [](TCellAttrInfo& A) {
    A.BottomLine = 3;
    A.RightLine = 2;
    A.Diagonal = 2;
  };
  G.Attrs[{0, 3}] = [](TCellAttrInfo& A) { A.BottomLine = 3; };
  // Corner join below-right of (1, 4): the right neighbour's bottom line
  // and the lower neighbour's right line are both thick.
  G.Attrs[{2, 4}] = [](TCellAttrInfo& A) { A.BottomLine = 4; };
  G.Attrs[{1, 5}] = [](TCellAttrInfo& A) { A.RightLine = 3; };
  const auto Recs = G.Record();
  const TRect C = G.CellRect(2, 2);
  // With a grid line width of 1, a 3-wide bottom line sits at Bottom - 1 and so covers Bottom - 2
  // to Bottom.
  const int G1 = G.GridLineWidth();
  struct Case {
    const char* Name;
    int X1, Y1, X2, Y2;
    int Width;
    TColor Color;
  } Cases[] = {
      {"bound bottom line", C.Left, C.Bottom + G1 - 2, C.Right + G1, C.Bottom + G1 - 2, 3, clNavy},
      {"bound right line", C.Right + G1 - 1, C.Bottom + G1, C.Right + G1 - 1, C.Top, 2, clNavy},
      {"diagonal", C.Left, C.Top, C.Right + G1, C.Bottom + G1, 2, clNavy},
  };
  for (const Case& K : Cases) {
    const auto L = LinesAt(Recs, K.X1, K.Y1, K.X2, K.Y2);
    ASSERT_EQ(L.size(), 1u) << K.Name;
    EXPECT_EQ(L[0].PenWidth, K.Width) << K.Name;
    EXPECT_EQ(L[0].PenColor, ToQColor(K.Color)) << K.Name;
  }
  // A fixed cell keeps the grid line colour however wide its line.
  const TRect F = G.CellRect(0, 3);
  // A bound line on the fixed cell (0, 3) keeps its width of 3 but is drawn in the grid line
  // colour, not the bound colour.
  const auto FL = LinesAt(Recs, F.Left, F.Bottom + G1 - 2, F.Right + G1, F.Bottom + G1 - 2);
  ASSERT_EQ(FL.size(), 1u);
  EXPECT_EQ(FL[0].PenColor, ToQColor(clSilver));
  EXPECT_EQ(FL[0].PenWidth, 3);
  // The corner join is a filled square of the bound colour.
  const TRect J = G.CellRect(1, 4);
  bool Joined = false;
  for (const TPaintRecord& R : Recs)
    if (R.Kind == TPaintRecord::pkRect && R.Rect.toRect() == QRect(J.Right + G1 - 3, J.Bottom + G1 - 4, 3, 4) &&
        R.Brush.color() == ToQColor(clNavy))
      Joined = true;
  EXPECT_TRUE(Joined);

  // Without vertical lines a data cell paints its own colour over the line
  // and keeps the corner square.
  TGridOptions O = G.Options();
  G.SetOptions(O.Exclude(goVertLine));
  const auto Recs2 = G.Record();
  const TRect D = G.CellRect(3, 3);
  // With goVertLine off, the vertical line at the right edge of (3, 3) is drawn in the grid's own
  // Color.
  const auto Erase = LinesAt(Recs2, D.Right, D.Bottom + G1, D.Right, D.Top);
  ASSERT_EQ(Erase.size(), 1u);
  EXPECT_EQ(Erase[0].PenColor, ToQColor(G.Color));
}

TEST(ViewGridPainter, TreeColumnOfALevelTwoRow) {
  PaintGridUnderTest G;
  G.SetColCount(4);
  G.SetRowCount(6);
  G.SetDefaultRowHeight(20);
  // Row 3 has level 2 under row 2 (level 1), which has row 1 (level 0) above it; row 4 is back at
  // level 1, so row 3 has no children.
  G.Levels = {0, 0, 1, 2, 1, 0};
  G.SetTreeGrid(true);
  ASSERT_TRUE(ShowExposed(&G));
  QApplication::processEvents();
  const auto Recs = G.Record();
  const TRect C = G.CellRect(1, 3);
  const int L = C.Left + G.CellHorzMargin();
  // Connectors sit 10 pixels apart per level: 6 for the parent's level and 16 for the row's own,
  // counted from the text margin.
  const int T = C.Top, B = C.Bottom, M = (T + B) / 2;
  // Lines run up to, not including, their last point.
  EXPECT_EQ(LinesAt(Recs, L + 6, T, L + 6, B - 1).size(), 1u) << "the parent's connector, full height";
  EXPECT_EQ(LinesAt(Recs, L + 16, T, L + 16, M - 1).size(), 1u) << "its own connector";
  EXPECT_EQ(LinesAt(Recs, L + 16, M, L + 19, M).size(), 1u);
  EXPECT_EQ(LinesAt(Recs, L + 20, M, L + 32, M).size(), 1u) << "no children: a dash instead of a box";
  // The level-1 row with a child shows its box at X - 6 .. X + 7.
  GridThemeServices().SetThemesEnabled(false);
  const QImage Img = G.Grab();
  GridThemeServices().SetThemesEnabled(true);
  const TRect P = G.CellRect(1, 2);
  const int PL = P.Left + G.CellHorzMargin(), PM = (P.Top + P.Bottom) / 2, X = PL + 16;
  // Row 2 has a child, so a box centred at X is drawn; its frame at X - 6 differs from the base
  // colour, and a white pixel 3 above the centre means no vertical stroke, so the row is expanded.
  EXPECT_NE(Img.pixelColor(X - 6, PM).rgb(), G.palette().base().color().rgb()) << "box frame";
  EXPECT_EQ(Img.pixelColor(X, PM).rgb(), QColor(Qt::black).rgb()) << "the minus";
  EXPECT_EQ(Img.pixelColor(X, PM - 3).rgb(), QColor(Qt::white).rgb()) << "expanded: no plus stroke";
}

TEST(ViewGridPainter, HeightsUnderCollapsedAncestors) {
  PaintGridUnderTest G;
  G.SetColCount(3);
  G.SetRowCount(8);
  // Collapsing row 2 hides the deeper rows 3 to 5 that follow it, up to row 6, which is back at
  // level 1.
  G.Levels = {0, 0, 1, 2, 3, 2, 1, 0};
  G.SetTreeGrid(true);
  const int H = G.DefaultRowHeight();
  G.SetRowExpanded(2, false);
  struct Case {
    int32_t Row;
    int Want;
  } Cases[] = {{1, H}, {2, H}, {3, 0}, {4, 0}, {5, 0}, {6, H}, {7, H}};
  for (const Case& K : Cases) EXPECT_EQ(G.GetRowHeight(K.Row), K.Want) << K.Row;
  // The grandparent decides even when the parent is expanded.
  G.SetRowExpanded(2, true);
  // Row 4 is hidden through row 1 although its own parent chain below row 1 is expanded, and row 3
  // keeps its expanded flag.
  G.SetRowExpanded(1, false);
  EXPECT_EQ(G.GetRowHeight(4), 0);
  EXPECT_TRUE(G.RowExpanded(3));
  // A handled parent query decides alone.
  G.OnQueryRowParent = [](TLumenCustomViewGrid*, int32_t R, int32_t& P, bool& Handled) {
    if (R == 4) {
      P = 7;  // below the row: not taken as a parent
      Handled = true;
    }
  };
  // The memo is cleared so the height check asks the new handler.
  G.InvalidateTreeMemo();
  EXPECT_EQ(G.GetParentRow(4), 7);
  // Row 7 lies below row 4, so it is not used as a parent and row 4 stays visible, even though
  // GetParentRow returns the handler's answer unchanged.
  EXPECT_EQ(G.GetRowHeight(4), H);
  G.OnQueryRowParent = [](TLumenCustomViewGrid*, int32_t R, int32_t& P, bool& Handled) {
    if (R == 6) {
      P = 1;
      Handled = true;
    }
  };
  G.InvalidateTreeMemo();
  // The handler makes collapsed row 1 the parent of row 6, which hides row 6; row 5 gets no answer
  // from the handler and is resolved through the levels.
  EXPECT_EQ(G.GetRowHeight(6), 0) << "row 1 is collapsed";
  EXPECT_EQ(G.GetParentRow(5), 2) << "no handler answer: the level walk";
}

TEST(ViewGridPainter, ButtonAndCommentMarkOverAHandledCell) {
  PaintGridUnderTest G;
  G.SetColCount(4);
  G.SetRowCount(4);
  TGridOptions O = G.Options();
  G.SetOptions(O.Include(goEditing));
  G.Style = esEllipsis;
  // Editing, the ellipsis style and sdtAll together make every cell draw its edit button.
  G.SetEditStyleDrawType(sdtAll);
  G.Attrs[{2, 2}] = [](TCellAttrInfo& A) {
    A.ShowComment = true;
    A.Comment = "按图纸计算";
  };
  // The handler paints (2, 2) green and marks it handled, so the checks show what is drawn over a
  // handled cell.
  G.OnDrawCell = [](TLumenCustomDrawGrid*, QPainter& P, int32_t C, int32_t R, const TRect& Rc, TGridDrawState,
                    bool& Handled) {
    if (C == 2 && R == 2) {
      P.fillRect(QRect(Rc.Left, Rc.Top, Rc.Right - Rc.Left, Rc.Bottom - Rc.Top), Qt::green);
      Handled = true;
    }
  };
  ASSERT_TRUE(ShowExposed(&G));
  QApplication::processEvents();
  GridThemeServices().SetThemesEnabled(false);
  const QImage Img = G.Grab();
  GridThemeServices().SetThemesEnabled(true);
  const TRect C = G.CellRect(2, 2);
  // The red mark is a right triangle in the top-right corner with 5-pixel sides: top row from
  // Right - 5 to Right - 1, right column down to Top + 4.
  EXPECT_EQ(Img.pixelColor(C.Right - 1, C.Top).rgb(), QColor(Qt::red).rgb()) << "comment mark";
  EXPECT_EQ(Img.pixelColor(C.Right - 5, C.Top).rgb(), QColor(Qt::red).rgb());
  EXPECT_EQ(Img.pixelColor(C.Right - 1, C.Top + 4).rgb(), QColor(Qt::red).rgb());
  EXPECT_NE(Img.pixelColor(C.Right - 2, C.Top + 4).rgb(), QColor(Qt::red).rgb());
  const int Bx = C.Right - G.EditButtonWidth() / 2;
  // The pixel under the middle of the button is not green, so the button is painted after the
  // handler.
  EXPECT_NE(Img.pixelColor(Bx, C.Top + 2).rgb(), QColor(Qt::green).rgb()) << "the button over the handler";
  EXPECT_EQ(Img.pixelColor(C.Left + 3, C.Bottom - 3).rgb(), QColor(Qt::green).rgb());
}

TEST(ViewGridPainter, CaptionsArePaintedWithoutTheTextEvent) {
  PaintGridUnderTest G;
  G.SetColCount(3);
  G.SetRowCount(3);
  TGridOptions O = G.Options();
  // goShowColNo gives column 1 the caption "A", and the text set for (1, 0) through OnGetCellText
  // must not be painted there.
  G.SetOptions(O.Include(goShowColNo).Include(goShowRowNo));
  G.Texts[{1, 0}] = "事件的文字";
  ASSERT_TRUE(ShowExposed(&G));
  QApplication::processEvents();
  const auto Recs = G.Record();
  bool Caption = false, Event = false;
  for (const TPaintRecord& R : Recs) {
    if (R.Kind != TPaintRecord::pkText) continue;
    Caption = Caption || R.Text == "A";
    Event = Event || R.Text == S("事件的文字");
  }
  EXPECT_TRUE(Caption);
  EXPECT_FALSE(Event);
}

TEST(ViewGridPainter, CheckBoxStatesAndAlignmentByDataType) {
  PaintGridUnderTest G;
  G.SetColCount(6);
  G.SetRowCount(3);
  G.SetDefaultRowHeight(22);
  // Columns 1 to 3 of row 1 have DataType 1, shown as check boxes; column 4 has DataType 2 and is
  // compared with the plain text in column 5.
  for (int32_t C = 1; C <= 3; ++C) G.Attrs[{C, 1}] = [](TCellAttrInfo& A) { A.DataType = 1; };
  G.Attrs[{4, 1}] = [](TCellAttrInfo& A) { A.DataType = 2; };
  G.Texts[{1, 1}] = "T";
  G.Texts[{2, 1}] = "";
  G.Texts[{3, 1}] = "f";
  G.Texts[{4, 1}] = "12.5";
  G.Texts[{5, 1}] = "左";
  G.SetOptions(G.Options().Exclude(goAllowCheckBoxGrayed));
  ASSERT_TRUE(ShowExposed(&G));
  QApplication::processEvents();
  GridThemeServices().SetThemesEnabled(false);
  QImage Img = G.Grab();
  auto BoxAt = [&](int32_t Col) {
    const TRect C = G.CellRect(Col, 1);
    // A 13-pixel box centred in the cell inset by 2 pixels and moved one pixel right and down, but
    // never left of Left + 2.
    const int S = 13, Left = std::max(C.Left + 2, (C.Left + 2 + C.Right - 2 - S) / 2 + 1);
    const int Top = (C.Top + 2 + C.Bottom - 2 - S) / 2 + 1;
    return QRect(Left, Top, S, S);
  };
  const QRect B1 = BoxAt(1);
  EXPECT_EQ(Img.pixelColor(B1.left(), B1.top() + 6).rgb(), ToQColor(0x80511C).rgb()) << "checked box frame";
  EXPECT_EQ(Img.pixelColor(B1.left() + 5, B1.top() + 7).rgb(), QColor(Qt::black).rgb()) << "tick";
  const QRect B2 = BoxAt(2);
  // With goAllowCheckBoxGrayed off, an empty text draws no box at all.
  EXPECT_NE(Img.pixelColor(B2.left(), B2.top() + 6).rgb(), ToQColor(0x80511C).rgb()) << "empty text: no box";
  TGridOptions O = G.Options();
  G.SetOptions(O.Include(goAllowCheckBoxGrayed));
  Img = G.Grab();
  // With the option on, the same empty cell shows a greyed box.
  EXPECT_EQ(Img.pixelColor(B2.left(), B2.top() + 6).rgb(), ToQColor(0x80511C).rgb()) << "greyed box";
  EXPECT_EQ(Img.pixelColor(B2.left() + 1, B2.top() + 1).rgb(), ToQColor(0xE0E0E0).rgb());
  const QRect B3 = BoxAt(3);
  // The text "f" draws an unchecked box: the pixel where the tick lies stays white.
  EXPECT_EQ(Img.pixelColor(B3.left() + 5, B3.top() + 7).rgb(), QColor(Qt::white).rgb()) << "unchecked";
  GridThemeServices().SetThemesEnabled(true);
  // Numbers right, plain text left.
  const auto Recs = G.Record();
  for (const TPaintRecord& R : Recs) {
    if (R.Kind != TPaintRecord::pkText) continue;
    if (R.Text == "12.5") {
      // The number starts more than 10 pixels into its cell and the plain text within 3, so
      // numbers go right and text goes left.
      EXPECT_GT(R.Points[0].x(), G.CellRect(4, 1).Left + 10);
    }
    if (R.Text == S("左")) {
      EXPECT_LE(R.Points[0].x(), G.CellRect(5, 1).Left + 3);
    }
  }
}

TEST(ViewGridPainter, SymbolCellsGoToTheSymbolDrawer) {
  PaintGridUnderTest G;
  G.SetColCount(3);
  G.SetRowCount(3);
  G.SetColWidth(1, 120);
  G.Attrs[{1, 1}] = [](TCellAttrInfo& A) { A.HandleSymbol = true; };
  G.Attrs[{2, 1}] = [](TCellAttrInfo& A) { A.HandleSymbol = true; };
  // With HandleSymbol set, the text of (1, 1) must come out as two images inside the cell, while
  // "abc" in (2, 1) is drawn as ordinary text.
  G.Texts[{1, 1}] = "2\xCE\xA6" "16+\xCE\xA6" "A";
  G.Texts[{2, 1}] = "abc";
  ASSERT_TRUE(ShowExposed(&G));
  QApplication::processEvents();
  const auto Recs = G.Record();
  int Images = 0;
  bool Plain = false;
  const TRect Cell = G.CellRect(1, 1);
  const QRectF CellF(Cell.Left, Cell.Top, Cell.Right - Cell.Left, Cell.Bottom - Cell.Top);
  for (const TPaintRecord& R : Recs) {
    if (R.Kind == TPaintRecord::pkImage && CellF.contains(R.Rect)) ++Images;
    if (R.Kind == TPaintRecord::pkText && R.Text == "abc") Plain = true;
  }
  EXPECT_EQ(Images, 2);
  EXPECT_TRUE(Plain) << "no code: ordinary text";
}

TEST(ViewGridPainter, GrabsAtChosenPixels) {
  PaintGridUnderTest G;
  G.SetColCount(5);
  G.SetRowCount(6);
  G.BoundLineColor = clRed;
  G.Attrs[{2, 3}] = [](TCellAttrInfo& A) { A.BottomLine = 3; };
  ASSERT_TRUE(ShowFocused(&G));
  QApplication::processEvents();
  // Focus must really be held, because selected cells are tinted at 50 only while the grid is
  // focused.
  ASSERT_TRUE(G.hasFocus());
  G.GoToCell(1, 1);
  // The current cell (1, 1) and the anchor (3, 2) span the selection, so (3, 2) is selected but is
  // not the current cell.
  G.MoveAnchor({3, 2});
  QImage Img = G.Grab();
  const TRect B = G.CellRect(2, 3);
  EXPECT_EQ(Img.pixelColor(B.Left + 10, B.Bottom - 1), ToQColor(clRed)) << "bound line inside the cell's foot";
  EXPECT_EQ(Img.pixelColor(B.Left + 10, B.Bottom), ToQColor(clRed));
  EXPECT_EQ(Img.pixelColor(B.Left + 10, B.Bottom - 2), ToQColor(clRed));
  // The 3-wide bound line fills the bottom three pixel rows of (2, 3), Bottom - 2 to Bottom, and
  // nothing above them.
  EXPECT_NE(Img.pixelColor(B.Left + 10, B.Bottom - 3), ToQColor(clRed));
  // Current cell 15 %, other selected cells 50 % while focused, 30 % not.
  const TRect Cur = G.CellRect(1, 1), Sel = G.CellRect(3, 2);
  EXPECT_EQ(Img.pixelColor(Cur.Left + 3, Cur.Top + 3), ToQColor(BlendColor(clHighlight, G.Color, 15)));
  EXPECT_EQ(Img.pixelColor(Sel.Left + 3, Sel.Top + 3), ToQColor(BlendColor(clHighlight, G.Color, 50)));
  G.clearFocus();
  QApplication::processEvents();
  Img = G.Grab();
  EXPECT_EQ(Img.pixelColor(Sel.Left + 3, Sel.Top + 3), ToQColor(BlendColor(clHighlight, G.Color, 30)));
}

TEST(ViewGridPainter, CaptionTintImagesAndARaisingHandler) {
  PaintGridUnderTest G;
  G.SetColCount(5);
  G.SetRowCount(5);
  G.SetDefaultRowHeight(18);
  TImageList Images(16, 16);
  QImage Pic(16, 16, QImage::Format_ARGB32);
  Pic.fill(Qt::blue);
  Images.Add(Pic);
  G.SetImages(&Images);
  G.Texts[{2, 0}] = "单价";
  G.Attrs[{3, 3}] = [](TCellAttrInfo& A) { A.ImageIndex = 0; };
  // ImageIndex 5 is past the end of the one-image list.
  G.Attrs[{4, 3}] = [](TCellAttrInfo& A) { A.ImageIndex = 5; };  // not in the list: nothing
  ASSERT_TRUE(ShowExposed(&G));
  QApplication::processEvents();
  G.GoToCell(2, 2);
  auto Recs = G.Record();
  // The caption of the selected column is tinted purple.
  bool Tinted = false;
  for (const TPaintRecord& R : Recs)
    if (R.Kind == TPaintRecord::pkText && R.Text == S("单价"))
      Tinted = R.PenColor == ToQColor(BlendColor(0x800080, clWindowText, 70));
  EXPECT_TRUE(Tinted);
  // An image higher than its cell's room is clipped to it and centred.
  const TRect C = G.CellRect(3, 3);
  int Drawn = 0;
  for (const TPaintRecord& R : Recs) {
    if (R.Kind != TPaintRecord::pkImage || R.Rect.width() != 16) continue;
    // Any 16-wide image at or right of column 4's left edge is also counted, so a total of 1 means
    // (4, 3) drew nothing.
    if (R.Rect.left() >= G.CellRect(4, 3).Left) ++Drawn;
    if (R.Rect.left() < C.Left || R.Rect.left() >= C.Right) continue;
    ++Drawn;
    // Row height 18 leaves less than 16 + 4 of room, so the image is clipped; the expected top
    // centres a 20-high box in the room, plus 2.
    const int Top = C.Top + 2, Bottom = C.Bottom - 2, W = 16 + 4, H = 16 + 4;
    EXPECT_EQ(R.Rect.left(), 2 + (C.Left + 2 + std::min(C.Right - 2, C.Left + 2 + W) - W) / 2);
    EXPECT_EQ(R.Rect.top(), 2 + (Top + Bottom - H) / 2);
    EXPECT_TRUE(R.Clipped);
  }
  EXPECT_EQ(Drawn, 1);

  // A handler that raises after changing the pen and font leaves the next
  // cells drawn as before; the failure is shown once.
  RecordedBoxes().clear();
  // The handler changes pen and font for (2, 2) only and then throws; it runs on every paint of
  // that cell.
  G.OnBeforeDrawCell = [](TLumenCustomViewGrid*, QPainter& P, int32_t Col, int32_t Row, const TRect&, TGridDrawState) {
    if (Col == 2 && Row == 2) {
      P.setPen(QPen(Qt::green, 7));
      QFont F = P.font();
      F.setPointSize(30);
      P.setFont(F);
      throw std::runtime_error("坏的处理程序");
    }
  };
  Recs = G.Record();
  // One Record paints every cell, and exactly one entry reaches RecordedBoxes.
  EXPECT_EQ(RecordedBoxes().size(), 1u);
  const TRect N = G.CellRect(3, 2);
  const auto Bottom = LinesAt(Recs, N.Left, N.Bottom, N.Right + 1, N.Bottom);
  ASSERT_EQ(Bottom.size(), 1u);
  // The bottom line of the next cell, (3, 2), is still 1 wide in the grid line colour, so the
  // handler's 7-wide pen did not leak into it.
  EXPECT_EQ(Bottom[0].PenWidth, 1);
  EXPECT_EQ(Bottom[0].PenColor, ToQColor(G.GridLineColor));
  for (const TPaintRecord& R : Recs) {
    if (R.Kind == TPaintRecord::pkText) {
      EXPECT_NE(R.Font.pointSize(), 30) << R.Text.toStdString();
    }
  }
}

TEST(ViewGridPainter, AFreedImageListIsForgotten) {
  PaintGridUnderTest G;
  G.SetColCount(3);
  G.SetRowCount(3);
  auto* Images = new TImageList(16, 16);
  Images->Add(QImage(16, 16, QImage::Format_ARGB32));
  G.SetImages(Images);
  G.Attrs[{1, 1}] = [](TCellAttrInfo& A) { A.ImageIndex = 0; };
  ASSERT_TRUE(ShowExposed(&G));
  QApplication::processEvents();
  // Deleting the list must clear the grid's pointer, and the following paint must draw no 16-wide
  // image for (1, 1).
  delete Images;
  EXPECT_EQ(G.Images(), nullptr);
  int Drawn = 0;
  for (const TPaintRecord& R : G.Record()) Drawn += R.Kind == TPaintRecord::pkImage && R.Rect.width() == 16;
  EXPECT_EQ(Drawn, 0);
}

TEST(ViewGridPainter, TextPlacementAndFixedLikeRows) {
  PaintGridUnderTest G;
  G.SetColCount(4);
  G.SetRowCount(5);
  G.SetDefaultRowHeight(40);
  G.SetColWidth(2, 120);
  TGridOptions O = G.Options();
  G.SetOptions(O.Include(goEditing));
  G.Style = esDropDown;
  G.SetEditStyleDrawType(sdtAll);
  uint8_t Vert = 0, Horz = 0, Type = 0;
  // The lambda reads Vert, Horz and Type by reference, so each case only changes these locals
  // before painting again.
  G.Attrs[{2, 2}] = [&](TCellAttrInfo& A) {
    A.VertAlign = Vert;
    A.HorzAlign = Horz;
    A.DataType = Type;
  };
  G.Texts[{2, 2}] = "钢筋";
  // Row 3 answers style 2 and is checked at the end against the ordinary data row 2.
  G.OnQueryRowStyle = [](TLumenCustomViewGrid*, int32_t R, uint8_t& S) {
    if (R == 3) S = 2;
  };
  ASSERT_TRUE(ShowExposed(&G));
  QApplication::processEvents();
  const TRect C = G.CellRect(2, 2);
  const QFontMetrics FM(G.CreateCellFont(2, 2).Font);
  auto TextAt = [&]() -> QPointF {
    for (const TPaintRecord& R : G.Record())
      if (R.Kind == TPaintRecord::pkText && R.Text == S("钢筋")) return R.Points[0];
    // (-1, -1) means the text was not painted, which then fails the checks below.
    return {-1, -1};
  };
  // Height left inside the 2-pixel top and bottom insets; the cases expect Vert 1 at the top, 0
  // centred in this room and 2 at its bottom.
  const int Room = (C.Bottom - 2) - (C.Top + 2);
  struct Case {
    uint8_t Vert, Horz, Type;
    int Top;   // of the line box
    int Left;  // -1: right-aligned against the button
  } Cases[] = {
      {1, 1, 0, C.Top + 2, C.Left + 2},
      {0, 1, 0, C.Top + 2 + (Room - FM.height()) / 2, C.Left + 2},
      {2, 1, 0, C.Top + 2 + Room - FM.height(), C.Left + 2},
      {1, 0, 2, C.Top + 2, -1},
  };
  for (const Case& K : Cases) {
    Vert = K.Vert;
    Horz = K.Horz;
    Type = K.Type;
    const QPointF P = TextAt();
    // The recorded point is the baseline, so subtracting the ascent gives the top of the line box.
    EXPECT_EQ(qRound(P.y()) - FM.ascent(), K.Top) << int(K.Vert) << int(K.Horz) << int(K.Type);
    if (K.Left >= 0) {
      EXPECT_EQ(qRound(P.x()), K.Left);
    } else {
      // Numbers go right, clear of the edit button.
      const int Right = C.Right - 2 - G.EditButtonWidth();
      // Horz 0 with DataType 2 puts the text's end within one pixel of the edit button's left
      // side.
      EXPECT_NEAR(P.x() + FM.horizontalAdvance(S("钢筋")), Right, 1);
    }
  }
  // A row of style 2 is painted like a fixed row: no right line of its own.
  const auto Recs = G.Record();
  const TRect F = G.CellRect(2, 3);
  // The style-2 row draws no right line of its own, while data cell (2, 2) draws exactly one.
  EXPECT_TRUE(LinesAt(Recs, F.Right, F.Bottom + 1, F.Right, F.Top).empty());
  EXPECT_EQ(LinesAt(Recs, C.Right, C.Bottom + 1, C.Right, C.Top).size(), 1u);
}
