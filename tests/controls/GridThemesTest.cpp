/*
 * Tests the grid theme drawing helpers: colour blending, gradient bands, the hand-drawn check box,
 * fixed-cell fills, expand boxes and lines, filling pen lines as rectangles, edit buttons, and
 * repainting of registered grids. Most tests record painter calls on a TRecordingPaintDevice and
 * compare the recorded rectangles, lines, brushes and pens; the pen-line tests compare pixels of
 * QImages instead. The theme-services object returned by GridThemeServices() holds the themes
 * switch, the appearance and the grid list across tests, so tests that change it call
 * FreeGridThemeServices to reset it. Each test first calls ControlsTestApp.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWidget>
#include <functional>

#include "LumenGridThemes.h"
#include "LumenGridTypesQt.h"
#include "RecordingPaintDevice.h"
#include "SysUtils.h"

namespace {

// Fixture that switches themes off, so the hand-drawn paths run, and frees the theme services
// afterwards so the next test starts from a fresh state.
class ThemesOff : public ::testing::Test {
protected:
  void SetUp() override {
    ControlsTestApp();
    GridThemeServices().SetThemesEnabled(false);
  }
  void TearDown() override { FreeGridThemeServices(); }
};

// Weight is the overlay's share per channel: under 100 it is a percentage, from 100 up it is per
// mille. Blue over white at 30 gives 255 * 70 / 100 = 178.5 for red and green, rounded up to 0xB3.
// At 100 (10 %) it gives 229.5, which rounds to 0xE6.
TEST(GridThemes, BlendColorMixesPerCentBelowOneHundredAndPerMilleFromIt) {
  ControlsTestApp();
  struct Case {
    TColor Overlay, Base;
    int Weight;
    TColor Expected;
  } Cases[] = {
      {0x0000FF, 0xFFFFFF, 30, 0xB3B3FF},   // 30 %
      {0x0000FF, 0xFFFFFF, 100, 0xE6E6FF},  // 100 is 10 %
      {0x0000FF, 0xFFFFFF, 99, 0x0303FF},   // 99 %
      {0x0000FF, 0xFFFFFF, 500, 0x8080FF},  // 50 %, halves up
      {0x123456, 0xABCDEF, 0, 0xABCDEF},
      {0x123456, 0xABCDEF, 1000, 0x123456},
      {0x000000, 0x0A0A0A, 50, 0x050505},
  };
  // The weight is streamed into the failure message so a failing case can be identified.
  for (const Case& C : Cases) EXPECT_EQ(BlendColor(C.Overlay, C.Base, C.Weight), C.Expected) << C.Weight;

  // System colours are resolved before mixing.
  const TColor H = ColorToRGB(clHighlight);
  const TColor Mixed = BlendColor(clHighlight, clWhite, 30);
  // Adding 50 before dividing by 100 rounds half up, matching the table above.
  EXPECT_EQ(GetRValue(Mixed), (255 * 70 + GetRValue(H) * 30 + 50) / 100);
  EXPECT_EQ(GetBValue(Mixed), (255 * 70 + GetBValue(H) * 30 + 50) / 100);

  // Weights outside 0..1000 fail an assertion instead of being clamped.
  for (int Bad : {-1, 1001}) EXPECT_THROW(BlendColor(clRed, clWhite, Bad), EAssertionFailed) << Bad;
}

// Band k starts at k * Height / 32 and each band's red is k * 16 / 32, both rounded half to even.
// Every band is two pixels tall, so it overlaps the start of the next band. For height 31, band 16
// starts at 15.5, which rounds to 16; band 31 starts at 30.03, which gives 30.
TEST_F(ThemesOff, ThirtyTwoGradientBandsRoundHalvesToEven) {
  struct Band {
    int K, Y, Height, Red;
  };
  struct Case {
    int Height;
    std::vector<Band> Bands;
  } Cases[] = {
      // k * 17 / 32 = 8.5 at k = 16 goes down to 8; red k * 16 / 32 = 0.5 at k = 1 goes down to 0.
      {17, {{0, 0, 2, 0}, {1, 1, 2, 0}, {3, 2, 2, 2}, {16, 8, 2, 8}, {31, 16, 2, 16}}},
      {18, {{1, 1, 2, 0}, {8, 4, 2, 4}, {16, 9, 2, 8}, {31, 17, 2, 16}}},
      {31, {{1, 1, 2, 0}, {16, 16, 2, 8}, {31, 30, 2, 16}}},
  };
  for (const Case& C : Cases) {
    TRecordingPaintDevice Device(40, 40);
    {
      QPainter P(&Device);
      // TThemeRect(3, 0, 13, H) spans x 3..13, so each band is 10 wide.
      DrawGradient(P, RGB(0, 0, 0), false, TThemeRect(3, 0, 13, C.Height), 32, RGB(16, 0, 0));
    }
    const auto Rects = Device.RecordsOf(TPaintRecord::pkRect);
    ASSERT_EQ(Rects.size(), 32u) << C.Height;
    for (const Band& B : C.Bands) {
      const TPaintRecord& R = Rects[size_t(B.K)];
      EXPECT_EQ(R.Rect, QRectF(3, B.Y, 10, B.Height)) << C.Height << " band " << B.K;
      EXPECT_EQ(R.Brush.color(), QColor(B.Red, 0, 0)) << C.Height << " band " << B.K;
    }
  }
  // Equal colours: one fill.
  TRecordingPaintDevice Device(40, 40);
  {
    QPainter P(&Device);
    // When both colours are equal, the 32 bands are replaced by a single fill.
    DrawGradient(P, clWhite, true, TThemeRect(0, 0, 20, 20), 32, clWhite);
  }
  EXPECT_EQ(Device.RecordsOf(TPaintRecord::pkRect).size(), 1u);
}

// The outline pen is 0x1C5180 in every state. State 0 is white with no tick, state 1 has a black
// tick, and state 2 has a grey fill with a grey tick. A tick is three two-stroke passes, each one
// pixel lower.
TEST_F(ThemesOff, CheckBoxIsDrawnByHand) {
  struct Case {
    int State;
    QColor Fill;
    int Strokes;
    QColor Tick;
  } Cases[] = {
      {0, QColor(255, 255, 255), 0, QColor()},
      {1, QColor(255, 255, 255), 6, QColor(Qt::black)},
      {2, QColor(0xE0, 0xE0, 0xE0), 6, QColor(0x80, 0x80, 0x80)},
  };
  for (const Case& C : Cases) {
    TRecordingPaintDevice Device(20, 20);
    {
      QPainter P(&Device);
      P.setBrush(Qt::red);
      DrawCheckBox(P, TThemeRect(2, 1, 15, 14), C.State);
      // This rectangle, drawn after DrawCheckBox, proves that the helper restores the brush the
      // caller had set.
      P.drawRect(0, 0, 1, 1);  // the caller's brush is back
    }
    const auto Rects = Device.RecordsOf(TPaintRecord::pkRect);
    ASSERT_EQ(Rects.size(), 2u);
    EXPECT_EQ(Rects[0].Rect, QRectF(2, 1, 12, 12));  // outline over 13 x 13 pixels
    EXPECT_EQ(Rects[0].PenColor, QColor(0x1C, 0x51, 0x80));
    EXPECT_EQ(Rects[0].Brush.color(), C.Fill);
    EXPECT_EQ(Rects[1].Brush.color(), QColor(Qt::red));
    const auto Lines = Device.RecordsOf(TPaintRecord::pkLine);
    ASSERT_EQ(int(Lines.size()), C.Strokes) << C.State;
    for (int I = 0; I < C.Strokes / 2; ++I) {
      // Down from (L + 3, T + 5 + i) to (L + 5, T + 7 + i), then up to just before (L + 10, T + 2 + i).
      const auto& Down = Lines[size_t(2 * I)];
      const auto& Up = Lines[size_t(2 * I + 1)];
      EXPECT_EQ(Down.Points, (std::vector<QPointF>{QPointF(5, 6 + I), QPointF(7, 8 + I)}));
      // The up stroke ends at (11, 4 + I), one step short of (12, 3 + I).
      EXPECT_EQ(Up.Points, (std::vector<QPointF>{QPointF(7, 8 + I), QPointF(11, 4 + I)}));
      EXPECT_EQ(Down.PenColor, C.Tick);
      EXPECT_EQ(Down.PenWidth, 1);
    }
  }
}

TEST_F(ThemesOff, FixedCellsFillFlatOrWithAGradient) {
  // The device is returned in a unique_ptr and the painter is ended first, so every call has been
  // recorded before the records are read.
  auto Draw = [](bool HeaderRow, bool WholeLine, bool Highlighted, bool Flat) {
    auto Device = std::make_unique<TRecordingPaintDevice>(40, 40);
    QPainter P(Device.get());
    P.setBrush(QColor(1, 2, 3));  // the caller's FixedColor
    DrawFixedCell(P, TThemeRect(0, 0, 30, 18), HeaderRow, WholeLine, Highlighted, Flat);
    P.end();
    return Device;
  };
  // Flat and not highlighted keeps the caller's brush.
  const auto Flat = Draw(true, false, false, true)->RecordsOf(TPaintRecord::pkRect);
  ASSERT_EQ(Flat.size(), 1u);
  EXPECT_EQ(Flat[0].Brush.color(), QColor(1, 2, 3));

  // A flat, highlighted whole-line header gets the 0xE4C19D tint.
  const auto FlatTint = Draw(true, true, true, true)->RecordsOf(TPaintRecord::pkRect);
  ASSERT_EQ(FlatTint.size(), 1u);
  EXPECT_EQ(FlatTint[0].Brush.color(), ToQColor(0xE4C19D));

  // A highlighted cell that is not in the header row gets 0x8DD5FF as a single fill, with no
  // gradient.
  const auto RowTint = Draw(false, false, true, false)->RecordsOf(TPaintRecord::pkRect);
  ASSERT_EQ(RowTint.size(), 1u);
  EXPECT_EQ(RowTint[0].Brush.color(), ToQColor(0x8DD5FF));

  // A highlighted header that is not flat is filled, then overlaid with 32 gradient bands, the
  // first of which is 0x9FD9F9.
  const auto Header = Draw(true, false, true, false)->RecordsOf(TPaintRecord::pkRect);
  ASSERT_EQ(Header.size(), 33u);  // the fill, then 32 bands
  EXPECT_EQ(Header[1].Brush.color(), ToQColor(0x9FD9F9));
}

// A 9 x 9 expand box is filled white and outlined with the caller's pen, and its minus and plus
// strokes are black. Passing false draws both strokes.
TEST_F(ThemesOff, ExpandBoxAndLinesStopBeforeTheirEnd) {
  TRecordingPaintDevice Device(20, 20);
  {
    QPainter P(&Device);
    P.setPen(QColor(0x80, 0x80, 0x80));
    DrawExpandBox(P, TThemeRect(0, 0, 9, 9), false);
    DrawHorzLine(P, 0, 12, 10);
    DrawVertLine(P, 0, 15, 5);
  }
  const auto Rects = Device.RecordsOf(TPaintRecord::pkRect);
  ASSERT_EQ(Rects.size(), 1u);
  EXPECT_EQ(Rects[0].Brush.color(), QColor(Qt::white));
  EXPECT_EQ(Rects[0].PenColor, QColor(0x80, 0x80, 0x80));
  const auto Lines = Device.RecordsOf(TPaintRecord::pkLine);
  ASSERT_EQ(Lines.size(), 4u);
  // The minus runs from (3, 4) to (5, 4) and the plus from (4, 3) to (4, 5), crossing at the box
  // centre.
  EXPECT_EQ(Lines[0].Points, (std::vector<QPointF>{QPointF(3, 4), QPointF(5, 4)}));  // minus
  EXPECT_EQ(Lines[1].Points, (std::vector<QPointF>{QPointF(4, 3), QPointF(4, 5)}));  // plus
  EXPECT_EQ(Lines[0].PenColor, QColor(Qt::black));
  // A horizontal line from x 0 to 10 stops at 9, one pixel before its end.
  EXPECT_EQ(Lines[2].Points, (std::vector<QPointF>{QPointF(0, 12), QPointF(9, 12)}));
  EXPECT_EQ(Lines[3].PenColor, QColor(0x80, 0x80, 0x80));
}

// A line filled as a rectangle sets exactly the pixels the painter's own
// line sets: every cap, width, direction and length the grids draw.
TEST(GridLineFill, SetsThePixelsOfThePaintersLine) {
  // Covers flat and square caps, widths 0 to 4, both directions of horizontal and vertical
  // segments, one-pixel and zero-length segments, and an integer translation. Each case is drawn
  // once with the painter's line and once with FillPenLine, and the pixels are compared.
  ControlsTestApp();
  struct TSegment {
    int X1, Y1, X2, Y2;
  };
  const TSegment Segments[] = {{3, 9, 17, 9}, {17, 9, 3, 9}, {9, 3, 9, 17}, {9, 17, 9, 3},
                               {5, 6, 6, 6},  {6, 5, 6, 6},  {7, 7, 7, 7}};
  const QColor Color(10, 120, 30);
  for (Qt::PenCapStyle Cap : {Qt::FlatCap, Qt::SquareCap})
    for (int W : {0, 1, 2, 3, 4})
      for (const TSegment& S : Segments)
        for (QPoint Shift : {QPoint(0, 0), QPoint(3, -2)}) {
          auto Blank = [] {
            QImage I(24, 24, QImage::Format_ARGB32_Premultiplied);
            I.fill(Qt::white);
            return I;
          };
          QImage Want = Blank(), Got = Blank();
          {
            QPainter P(&Want);
            P.translate(Shift);
            QPen Pen(Color);
            Pen.setWidth(W);
            Pen.setCapStyle(Cap);
            P.setPen(Pen);
            P.drawLine(S.X1, S.Y1, S.X2, S.Y2);
          }
          bool Filled;
          {
            QPainter P(&Got);
            P.translate(Shift);
            Filled = FillPenLine(P, Color, W, Cap, S.X1, S.Y1, S.X2, S.Y2);
          }
          const std::string Case = "cap " + std::to_string(int(Cap)) + " width " + std::to_string(W) + " from (" +
                                   std::to_string(S.X1) + ", " + std::to_string(S.Y1) + ") to (" +
                                   std::to_string(S.X2) + ", " + std::to_string(S.Y2) + ") shifted " +
                                   std::to_string(Shift.x());
          // FillPenLine must report true exactly when the painter's own line changes at least one
          // pixel.
          EXPECT_EQ(Filled, Want != Blank()) << Case;
          EXPECT_TRUE(Got == Want) << Case;
        }
}

// Where a rectangle could differ from the stroke, or the device keeps
// lines as lines, nothing is filled and the caller draws the line.
TEST(GridLineFill, LeavesOtherLinesToThePainter) {
  ControlsTestApp();
  const QColor Color(10, 120, 30);
  struct TCase {
    const char* Name;
    std::function<void(QPainter&)> Set;
    QColor Color;
    Qt::PenCapStyle Cap;
    int X2, Y2;
  };
  const TCase Cases[] = {
      {"diagonal", [](QPainter&) {}, Color, Qt::FlatCap, 12, 12},
      {"round cap", [](QPainter&) {}, Color, Qt::RoundCap, 12, 2},
      {"translucent", [](QPainter&) {}, QColor(10, 120, 30, 128), Qt::FlatCap, 12, 2},
      {"antialiased", [](QPainter& P) { P.setRenderHint(QPainter::Antialiasing); }, Color, Qt::FlatCap, 12, 2},
      {"scaled", [](QPainter& P) { P.scale(2, 2); }, Color, Qt::FlatCap, 12, 2},
      {"half a pixel off", [](QPainter& P) { P.translate(0.5, 0); }, Color, Qt::FlatCap, 12, 2},
  };
  for (const TCase& K : Cases) {
    QImage I(24, 24, QImage::Format_ARGB32_Premultiplied);
    I.fill(Qt::white);
    const QImage Before = I;
    {
      QPainter P(&I);
      K.Set(P);
      EXPECT_FALSE(FillPenLine(P, K.Color, 1, K.Cap, 2, 2, K.X2, K.Y2)) << K.Name;
    }
    EXPECT_TRUE(I == Before) << K.Name;
  }
  // A device pixel ratio of 2 also makes FillPenLine decline.
  QImage HighDpi(48, 48, QImage::Format_ARGB32_Premultiplied);
  HighDpi.setDevicePixelRatio(2);
  HighDpi.fill(Qt::white);
  {
    QPainter P(&HighDpi);
    EXPECT_FALSE(FillPenLine(P, Color, 1, Qt::FlatCap, 2, 2, 12, 2)) << "high dpi";
  }
  TRecordingPaintDevice Device(24, 24);
  {
    QPainter P(&Device);
    EXPECT_FALSE(FillPenLine(P, Color, 1, Qt::FlatCap, 2, 2, 12, 2)) << "not a raster device";
  }
  // On a recording device FillPenLine must return false without issuing any paint call.
  EXPECT_TRUE(Device.Records().empty());
}

TEST_F(ThemesOff, EditButtonsDrawByStyle) {
  // Counts every paint record for a 17 x 20 button in the given style.
  auto Count = [](TEditStyle Style) {
    TRecordingPaintDevice Device(40, 40);
    {
      QPainter P(&Device);
      DrawEditButton(P, TThemeRect(0, 0, 17, 20), Style);
    }
    return Device.Records().size();
  };
  // Simple, read-only drop-down-window and multi-button styles draw nothing; all the other styles
  // draw something.
  for (TEditStyle S : {esSimple, esDropDownWindowReadOnly, esMultiButton}) EXPECT_EQ(Count(S), 0u) << int(S);
  for (TEditStyle S : {esEllipsis, esUpDown, esDropDown, esDropDownList, esMonthCalendar})
    EXPECT_GT(Count(S), 0u) << int(S);
}

// A widget that does no painting itself and only counts paint events, so repaints can be checked.
class CountingGrid : public QWidget {
public:
  int Paints = 0;

protected:
  void paintEvent(QPaintEvent*) override { ++Paints; }
};

TEST(GridThemes, ASetterRepaintsEachLiveGridOnceAndNoDestroyedOne) {
  ControlsTestApp();
  // Starts from an empty grid list, whatever earlier tests registered.
  FreeGridThemeServices();
  auto First = std::make_unique<CountingGrid>();
  auto Second = std::make_unique<CountingGrid>();
  auto Gone = std::make_unique<CountingGrid>();
  for (CountingGrid* G : {First.get(), Second.get(), Gone.get()}) {
    G->resize(50, 50);
    G->show();
    // Waiting for exposure lets later repaints arrive as paint events.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(G));
    GridThemeServices().RegisterGrid(G);
  }
  // Registering a grid twice must still list it only once.
  GridThemeServices().RegisterGrid(First.get());  // listed once
  // Destroyed without unregistering, this grid must still be dropped and never painted.
  Gone.reset();                                    // never unregistered
  QCoreApplication::processEvents();
  // Clears the counts from the initial show before the setters are tested.
  First->Paints = Second->Paints = 0;

  TLumenGridAppearance& A = GridThemeServices().Appearance();
  // Setting a value equal to the current one must not trigger a repaint.
  A.SetFixedTopColor(A.GetFixedTopColor());  // unchanged: nothing
  QCoreApplication::processEvents();
  EXPECT_EQ(First->Paints, 0);

  A.SetFixedTopColor(0xF1F1F1);
  QCoreApplication::processEvents();
  EXPECT_EQ(First->Paints, 1);
  EXPECT_EQ(Second->Paints, 1);
  // Only the two live grids remain in the list.
  EXPECT_EQ(GridThemeServices().Grids().size(), 2u);

  GridThemeServices().UnregisterGrid(Second.get());
  A.SetHighlightSelectedHeaders(false);
  QCoreApplication::processEvents();
  // After unregistering, only First is repainted.
  EXPECT_EQ(First->Paints, 2);
  EXPECT_EQ(Second->Paints, 1);
  // With SetHighlightSelectedHeaders(false), the two tints match the values the fixed-cell test
  // expects.
  EXPECT_EQ(GetHeaderTint(true), 0xE4C19D);
  EXPECT_EQ(GetHeaderTint(false), 0x8DD5FF);
  FreeGridThemeServices();
}

}  // namespace

namespace {

// With themes on, the check box must come from the style. For each state, the test draws it once
// with themes on and once with them off, and expects the results to differ, including at the
// outline's top-left pixel.
TEST(GridThemes, ThemesOnDrawTheStyleNotTheHandDrawnBox) {
  ControlsTestApp();
  GridThemeServices().SetThemesEnabled(true);
  for (int State : {0, 1, 2}) {
    QImage Styled(20, 20, QImage::Format_ARGB32);
    Styled.fill(Qt::white);
    {
      QPainter P(&Styled);
      DrawCheckBox(P, TThemeRect(2, 1, 15, 14), State);
    }
    // Switched off only for the hand-drawn copy, then back on for the next state.
    GridThemeServices().SetThemesEnabled(false);
    QImage Hand(20, 20, QImage::Format_ARGB32);
    Hand.fill(Qt::white);
    {
      QPainter P(&Hand);
      DrawCheckBox(P, TThemeRect(2, 1, 15, 14), State);
    }
    GridThemeServices().SetThemesEnabled(true);
    EXPECT_NE(Styled, Hand) << State;
    EXPECT_NE(Styled.pixelColor(2, 1), QColor(0x1C, 0x51, 0x80)) << State;
  }
  // Frees the services so themes being on does not leak into later tests.
  FreeGridThemeServices();
}

}  // namespace
