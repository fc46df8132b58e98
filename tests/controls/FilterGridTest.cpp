/*
 * Tests TLumenCustomFilterGrid, whose main rows can be followed by a bottom part grid and preceded
 * by a top part grid. Row numbers run through one address space, main rows first and then bottom
 * rows, and requests from a part are answered by the main grid's events. Column widths, the left
 * column, the current column and optionally the selection are mirrored between grid and part
 * without looping back. Adding or removing a part resizes the main viewport once posted layout has
 * run. Other cases cover an empty main grid, scroll-bar tracking and ResetRowCount.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QTest>
#include <stdexcept>

#include "LumenFilterGrid.h"
#include "LumenGridTypesQt.h"
#include "RecordingPaintDevice.h"
#include "WindowWaits.h"

namespace {

// Base classes are built before the fixture's members, so the application exists before G is
// constructed.
struct FilterAppFirst {
  FilterAppFirst() { ControlsTestApp(); }
};

// A filter grid of 10 main rows and 6 columns, shown, answering every
// cell's text as "C,R" of the whole address space.
struct FilterGridFixture : ::testing::Test, FilterAppFirst {
  FilterGridFixture() {
    G.resize(500, 320);
    G.SetColCount(6);
    G.SetMainRowCount(10);
    // Records every request with its sender and answers "C,R", so the painted text shows which
    // address was asked for.
    G.OnGetCellText = [this](TLumenCustomViewGrid* S, int32_t C, int32_t R, std::string& T) {
      Asked.push_back({S, C, R});
      T = std::to_string(C) + "," + std::to_string(R);
    };
  }
  void SetUp() override {
    ASSERT_TRUE(ShowExposed(&G));
    QApplication::processEvents();
  }
  // Runs the event loop three times so posted layout work has taken effect before a check.
  static void Settle() {
    for (int I = 0; I < 3; ++I) QApplication::processEvents();
  }
  struct Ask {
    TLumenCustomViewGrid* Sender;
    int32_t C, R;
  };
  TLumenCustomFilterGrid G;
  std::vector<Ask> Asked;
};

}  // namespace

TEST_F(FilterGridFixture, BottomRowsFollowTheMainRowsInOneAddressSpace) {
  G.SetBottomRowCount(2);
  Settle();
  ASSERT_NE(G.BottomPart(), nullptr);
  TLumenCustomPartGrid* P = G.BottomPart();
  // 10 main rows plus 2 bottom rows: part row 0 is grid row 10 and part row 1 is grid row 11.
  EXPECT_EQ(G.TotalRowCount(), 12);
  P->SetRowHeight(0, 25);
  Settle();
  EXPECT_EQ(G.GetRowHeight(10), 25);
  G.SetRowTag(11, 7);
  EXPECT_EQ(P->GetRowTag(1), 7);
  // The part's cell (3, 1) is painted from the main grid's event for (3, 11).
  Asked.clear();
  // Part cell (3, 1) maps to grid row 10 + 1 = 11, so "3,11" must appear among the painted texts.
  TRecordingPaintDevice D(600, 200);
  {
    QPainter Painter(&D);
    P->PaintGrid(Painter, QRect(0, 0, 600, 200));
  }
  bool Painted = false;
  for (const TPaintRecord& R : D.Records())
    if (R.Kind == TPaintRecord::pkText && R.Text == "3,11") Painted = true;
  EXPECT_TRUE(Painted);
  ASSERT_FALSE(Asked.empty());
  EXPECT_EQ(Asked[0].Sender, &G) << "the main grid is the sender";
  // The part sits directly below the main cells, above the scroll bar.
  const QRect V = G.viewport()->geometry();
  EXPECT_EQ(P->geometry().top(), V.bottom() + 1);
  EXPECT_EQ(P->height(), TLumenCustomFilterGrid::PartHeight(P));
  // Part row 0 was set to 25 and row 1 keeps the default height, plus two grid line widths.
  EXPECT_EQ(P->height(), 25 + P->DefaultRowHeight() + 2 * P->GridLineWidth());
  // Direct writes neither relayout nor fire events.
  int Events = 0;
  G.OnRowHeightsChanged = [&](TLumenCustomGrid*, int32_t) { ++Events; };
  G.SetRowHeightDirect(3, 30);
  G.SetRowHeightDirect(11, 40);
  EXPECT_EQ(G.GetRowHeight(3), 30);
  EXPECT_EQ(P->GetRowHeight(1), 40);
  EXPECT_EQ(Events, 0);
  // A negative row fails an assertion.
  EXPECT_THROW(G.SetRowHeightDirect(-1, 5), EAssertionFailed);
}

TEST_F(FilterGridFixture, WidthsAndLeftColumnMirrorBothWaysWithoutALoop) {
  G.SetColCount(14);
  G.SetBottomRowCount(2);
  Settle();
  TLumenCustomPartGrid* P = G.BottomPart();
  // Column-aligned: every visible column starts at the same x.
  for (int32_t C = 0; C < 6; ++C) EXPECT_EQ(P->CellRect(C, 0).Left, G.CellRect(C, 3).Left) << C;
  int MainChanges = 0, PartChanges = 0;
  G.OnColWidthsChanged = [&](TLumenCustomGrid*, int32_t) { ++MainChanges; };
  P->OnColWidthsChanged = [&](TLumenCustomGrid*, int32_t) { ++PartChanges; };
  // Each grid's event fires once per width change, whichever side starts it: the mirrored write
  // does not bounce back.
  G.SetColWidth(3, 120);
  EXPECT_EQ(P->GetColWidth(3), 120);
  EXPECT_EQ(MainChanges, 1);
  EXPECT_EQ(PartChanges, 1);
  P->SetColWidth(2, 95);
  EXPECT_EQ(G.GetColWidth(2), 95);
  EXPECT_EQ(MainChanges, 2);
  EXPECT_EQ(PartChanges, 2);
  // SyncSource marks the grid driving a mirrored change and is null between changes.
  EXPECT_EQ(G.SyncSource(), nullptr);
  G.SetLeftCol(3);
  EXPECT_EQ(P->LeftCol(), 3);
  P->SetLeftCol(2);
  EXPECT_EQ(G.LeftCol(), 2);
  // The current column follows too.
  G.GoToCell(4, 2);
  EXPECT_EQ(P->Col(), 4);
  // A part made while the main grid was scrolled to a far column, before
  // its layout: after the layout it shows the main grid's left column.
  G.SetBottomRowCount(0);
  Settle();
  G.SetLeftCol(1);
  G.GoToCell(9, 2);
  G.SetBottomRowCount(1);
  Settle();
  EXPECT_EQ(G.BottomPart()->LeftCol(), G.LeftCol());
  P = G.BottomPart();
  G.SetColCount(16);
  // The part follows changes to the main grid's column count.
  EXPECT_EQ(P->ColCount(), 16);
  // A failing step leaves no sync source behind.
  P->OnColWidthsChanged = [](TLumenCustomGrid*, int32_t) { throw std::runtime_error("refused"); };
  // The part's event throws during the mirrored write; the exception reaches the caller and
  // SyncSource is still reset.
  EXPECT_THROW(G.SetColWidth(1, 60), std::runtime_error);
  EXPECT_EQ(G.SyncSource(), nullptr);
}

TEST_F(FilterGridFixture, RemovingTheBottomPartGivesTheClientAreaBack) {
  const int Full = G.viewport()->height();
  G.SetBottomRowCount(3);
  Settle();
  TLumenCustomPartGrid* P = G.BottomPart();
  // The viewport shrinks by exactly the part's height.
  EXPECT_EQ(G.viewport()->height(), Full - TLumenCustomFilterGrid::PartHeight(P));
  G.SetBottomRowCount(3);
  EXPECT_EQ(G.BottomPart(), P) << "the same count changes nothing";
  G.SetBottomRowCount(0);
  // The part goes at once and the row count drops back to the 10 main rows, but the viewport grows
  // back only when the posted layout runs.
  EXPECT_EQ(G.BottomPart(), nullptr);
  EXPECT_EQ(G.TotalRowCount(), 10);
  EXPECT_NE(G.viewport()->height(), Full) << "the layout is posted";
  Settle();
  EXPECT_EQ(G.viewport()->height(), Full);
  EXPECT_EQ(G.GetRowHeight(12), 0) << "no part: rows past the main ones are empty";
  EXPECT_THROW(G.SetRowTag(12, 1), EAssertionFailed);
  EXPECT_THROW(G.SetBottomRowCount(-1), EAssertionFailed);
}

TEST_F(FilterGridFixture, AnEmptyMainGridIsInertAndRowsAddressThePart) {
  G.SetBottomRowCount(2);
  Settle();
  G.SetMainRowCount(0);
  Settle();
  // With no main rows the grid reports itself empty, yet the header rows and a valid current row
  // remain.
  EXPECT_TRUE(G.MainEmpty());
  EXPECT_EQ(G.MainRowCount(), 0);
  EXPECT_EQ(G.TotalRowCount(), 2);
  EXPECT_GE(G.RowCount(), 1) << "the header rows stay";
  EXPECT_GE(G.Row(), 0);
  TLumenCustomPartGrid* P = G.BottomPart();
  P->SetRowHeight(0, 33);
  // Row 0 now addresses the part's first row, since no main rows come before it.
  EXPECT_EQ(G.GetRowHeight(0), 33);
  Asked.clear();
  std::string T;
  // The part's handler maps part row 0 to grid row 0 + 0 and asks the main grid, which answers
  // "2,0".
  P->OnGetCellText(P, 2, 0, T);
  EXPECT_EQ(T, "2,0");
  // Only the colour is painted; clicks and keys do nothing.
  G.SetGridColor(clAqua);
  const QImage Img = G.viewport()->grab().toImage();
  // Corner and centre of the viewport both show the grid colour, so no cells are drawn.
  EXPECT_EQ(Img.pixelColor(5, 5), ToQColor(clAqua));
  EXPECT_EQ(Img.pixelColor(Img.width() / 2, Img.height() / 2), ToQColor(clAqua));
  // The part takes on the grid colour too.
  EXPECT_EQ(P->Color, clAqua);
  const TGridCoord Before = G.Current();
  QTest::mouseClick(G.viewport(), Qt::LeftButton, {}, QPoint(100, 5));
  QTest::keyClick(&G, Qt::Key_Down);
  // Neither the click nor Down moves the current cell, and the letter below opens no editor.
  EXPECT_EQ(G.Current(), Before);
  QTest::keyClick(&G, Qt::Key_A);
  EXPECT_FALSE(G.EditorMode());
  G.SetMainRowCount(5);
  EXPECT_FALSE(G.MainEmpty());
  EXPECT_EQ(G.TotalRowCount(), 7);
}

TEST_F(FilterGridFixture, ScrollBarsAreTrackedAndMeasured) {
  std::vector<bool> Vert;
  // Records each VertScrollBarChanged call. Seen stays null until it is set, so calls made during
  // construction record nothing.
  struct Probe : TLumenCustomFilterGrid {
    std::vector<bool>* Seen = nullptr;
    void VertScrollBarChanged(bool S) override {
      if (Seen) Seen->push_back(S);
    }
  } Q;
  Q.Seen = &Vert;
  Q.resize(300, 200);
  Q.SetColCount(3);
  Q.SetRowCount(100);
  ASSERT_TRUE(ShowExposed(&Q));
  QApplication::processEvents();
  EXPECT_TRUE(Q.VertBarShown());
  // A shown vertical bar reports the style's extent; the hidden horizontal bar reports 0.
  EXPECT_EQ(Q.ScrollBarExtent(Qt::Vertical), Q.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &Q));
  EXPECT_EQ(Q.ScrollBarExtent(Qt::Horizontal), 0);
  Q.SetRowCount(3);
  EXPECT_FALSE(Q.VertBarShown());
  EXPECT_EQ(Q.ScrollBarExtent(Qt::Vertical), 0);
  // The history starts with the bar shown and ends with it hidden.
  ASSERT_GE(Vert.size(), 2u);
  EXPECT_TRUE(Vert.front());
  EXPECT_FALSE(Vert.back());
}

namespace {

// A descendant that shows one filter row above its cells.
class TopPartGrid : public TLumenCustomFilterGrid {
public:
  using TLumenCustomFilterGrid::AttachTopPart;
  using TLumenCustomFilterGrid::DetachTopPart;
};

}  // namespace

TEST(FilterGrid, ATopPartMirrorsColumnsAndTheSelection) {
  ControlsTestApp();
  TopPartGrid G;
  G.resize(500, 300);
  G.SetColCount(14);
  G.SetRowCount(30);
  ASSERT_TRUE(ShowExposed(&G));
  QApplication::processEvents();
  const int Full = G.viewport()->height();
  G.AttachTopPart(1);
  for (int I = 0; I < 3; ++I) QApplication::processEvents();
  TLumenCustomPartGrid* T = G.TopPart();
  ASSERT_NE(T, nullptr);
  // The top part takes its own height plus one grid line width from the viewport.
  const int H = TLumenCustomFilterGrid::PartHeight(T) + G.GridLineWidth();
  EXPECT_EQ(G.viewport()->height(), Full - H);
  EXPECT_EQ(T->geometry().bottom() + 1, G.viewport()->geometry().top());
  G.SetColWidth(2, 130);
  EXPECT_EQ(T->GetColWidth(2), 130);
  T->SetColWidth(3, 40);
  EXPECT_EQ(G.GetColWidth(3), 40);
  G.GoToCell(3, 4);
  EXPECT_EQ(T->Col(), 3);
  EXPECT_EQ(T->Selections().Current()->Rect(), (TGridRect{3, 1, 3, 1})) << "the row just past the part's rows";
  // MoveAnchor extends the part's selection across columns 3 to 5 on its one mirrored row.
  G.MoveAnchor({5, 6});
  EXPECT_EQ(T->Selections().Current()->Rect(), (TGridRect{3, 1, 5, 1}));
  G.MirrorSelection = false;
  // With MirrorSelection off, the part's selection keeps its last value.
  G.MoveAnchor({4, 6});
  EXPECT_EQ(T->Selections().Current()->Rect(), (TGridRect{3, 1, 5, 1}));
  G.SetLeftCol(4);
  EXPECT_EQ(T->LeftCol(), 4);
  G.DetachTopPart();
  for (int I = 0; I < 3; ++I) QApplication::processEvents();
  EXPECT_EQ(G.TopPart(), nullptr);
  EXPECT_EQ(G.viewport()->height(), Full);
}

TEST_F(FilterGridFixture, ResetRowCountCountsTheBottomRows) {
  G.SetBottomRowCount(2);
  Settle();
  // ResetRowCount takes the total: 20 rows less the 2 bottom rows leaves 18 main rows.
  G.ResetRowCount(20);
  EXPECT_EQ(G.MainRowCount(), 18);
  EXPECT_EQ(G.TotalRowCount(), 20);
}
