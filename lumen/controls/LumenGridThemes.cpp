/*
 * Implements the shared grid look behind a lazily created singleton. The singleton holds the
 * appearance colours, the themes switch and a registry of grid widgets kept through QPointer, and
 * an appearance setter that changes a value repaints the live grids. Each glyph drawer checks
 * ThemesOn(): when it is true, QStyle primitives draw the glyph; otherwise it is hand drawn with
 * GDI-like rectangle and line helpers whose right and bottom edges are exclusive. Solid,
 * axis-aligned pen lines go through FillPenLine as one filled rectangle, and drawLine is used
 * whenever that function declines. Header cells get a flat fill, a plain tint or a 32-band
 * vertical gradient.
 */
#include "LumenGridThemes.h"

#include <QApplication>
#include <QPaintEngine>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>
#include <cmath>
#include <memory>

#include "LumenGridTypesQt.h"
#include "SysUtils.h"

namespace {

// Null until the first GridThemeServices() call and again after FreeGridThemeServices(); the
// appearance setters repaint only while it exists.
std::unique_ptr<TLumenGridThemeServices> GServices;

// Calling GridThemeServices() here creates the singleton if it is missing. Themed drawing also
// needs a QApplication instance; without one, every glyph takes the hand-drawn path.
bool ThemesOn() { return GridThemeServices().GetThemesEnabled() && QApplication::instance() != nullptr; }

QStyle* Style() { return QApplication::style(); }

// Round to nearest, halves to the even neighbour.
int RoundEven(double V) { return int(std::nearbyint(V)); }

// A GDI-style rectangle: pen outline on the border pixels, brush inside,
// right and bottom edges exclusive.
void GdiRectangle(QPainter& P, const TThemeRect& R) {
  // An empty or inverted rectangle draws nothing.
  if (R.Right <= R.Left || R.Bottom <= R.Top) return;
  if (P.pen().style() == Qt::NoPen) {
    P.fillRect(R.ToQRect(), P.brush());
    return;
  }
  // An aliased one-pixel outline of a QRect w wide covers w + 1 pixels, so the size is reduced by
  // one. For (0, 0, 16, 16) this outlines pixels 0 through 15.
  P.drawRect(QRect(R.Left, R.Top, R.Right - R.Left - 1, R.Bottom - R.Top - 1));
}

// MoveTo(A) LineTo(B): every pixel from A up to, not including, B. The
// controls only draw horizontal, vertical and 45 degree strokes.
void GdiLine(QPainter& P, int X1, int Y1, int X2, int Y2) {
  if (X1 == X2 && Y1 == Y2) return;
  // DX and DY are the signs of the stroke's direction, each -1, 0 or 1. Stepping the end point
  // back by them leaves out the last pixel: (5, 7) to (10, 2) is drawn to (9, 3).
  const int DX = (X2 > X1) - (X2 < X1);
  const int DY = (Y2 > Y1) - (Y2 < Y1);
  // A whole-pixel pen of one of the widths the fill was checked for.
  const QPen& Pen = P.pen();
  // Only a solid, opaque-brushed pen of whole-pixel width is handed to FillPenLine, and a cosmetic
  // pen only when it is at most one pixel wide. Diagonal strokes and every case FillPenLine
  // declines fall through to drawLine.
  if (Pen.style() == Qt::SolidLine && Pen.brush().style() == Qt::SolidPattern && Pen.widthF() == Pen.width() &&
      (!Pen.isCosmetic() || Pen.width() <= 1) &&
      FillPenLine(P, Pen.color(), Pen.width(), Pen.capStyle(), X1, Y1, X2 - DX, Y2 - DY))
    return;
  P.drawLine(X1, Y1, X2 - DX, Y2 - DY);
}

void FillSolid(QPainter& P, const TThemeRect& R, TColor Color) { P.fillRect(R.ToQRect(), ToQColor(Color)); }

// A raised button edge over the rectangle, its middle filled with the
// button face: the hand-drawn push button of themes off.
void DrawRaisedEdge(QPainter& P, const TThemeRect& R) {
  P.save();
  FillSolid(P, R, clBtnFace);
  // Rt and B are the last pixel column and row, inclusive. The outer light and dark lines frame
  // the rectangle, and the inner highlight and shadow sit one pixel inside them.
  const int L = R.Left, T = R.Top, Rt = R.Right - 1, B = R.Bottom - 1;
  P.setPen(ToQColor(cl3DLight));
  P.drawLine(L, T, Rt - 1, T);
  P.drawLine(L, T, L, B - 1);
  P.setPen(ToQColor(cl3DDkShadow));
  P.drawLine(L, B, Rt, B);
  P.drawLine(Rt, T, Rt, B);
  P.setPen(ToQColor(clBtnHighlight));
  P.drawLine(L + 1, T + 1, Rt - 2, T + 1);
  P.drawLine(L + 1, T + 1, L + 1, B - 2);
  P.setPen(ToQColor(clBtnShadow));
  P.drawLine(L + 1, B - 1, Rt - 1, B - 1);
  P.drawLine(Rt - 1, T + 1, Rt - 1, B - 1);
  P.restore();
}

// A black arrow triangle centred in the rectangle, pointing up or down.
void DrawArrow(QPainter& P, const TThemeRect& R, bool Up) {
  const int W = R.Right - R.Left, H = R.Bottom - R.Top;
  // Half is a quarter of the smaller of the width and twice the height, and at least 1. For 16 ×
  // 10 that is min(16, 20) / 4 = 4, which gives a triangle 8 pixels wide.
  const int Half = std::max(1, std::min(W, H * 2) / 4);
  const int CX = R.Left + W / 2, CY = R.Top + H / 2;
  QPolygon Tri;
  if (Up)
    Tri << QPoint(CX - Half, CY + Half / 2) << QPoint(CX + Half, CY + Half / 2) << QPoint(CX, CY - Half / 2 - 1);
  else
    Tri << QPoint(CX - Half, CY - Half / 2) << QPoint(CX + Half, CY - Half / 2) << QPoint(CX, CY + Half / 2 + 1);
  P.save();
  P.setPen(Qt::black);
  P.setBrush(Qt::black);
  P.drawPolygon(Tri);
  P.restore();
}

void StyledButton(QPainter& P, const TThemeRect& R) {
  QStyleOptionButton Opt;
  Opt.rect = R.ToQRect();
  Opt.state = QStyle::State_Enabled | QStyle::State_Raised;
  Opt.palette = QApplication::palette();
  Style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &Opt, &P);
}

void StyledArrow(QPainter& P, const TThemeRect& R, QStyle::PrimitiveElement Element) {
  QStyleOption Opt;
  Opt.rect = R.ToQRect();
  Opt.state = QStyle::State_Enabled;
  Opt.palette = QApplication::palette();
  Style()->drawPrimitive(Element, &Opt, &P);
}

}  // namespace

// ---- appearance and services -------------------------------------------------

void TLumenGridAppearance::SetFixedTopColor(TColor AColor) {
  // An unchanged value returns without a repaint, and so do the other two setters.
  if (FFixedTopColor == AColor) return;
  FFixedTopColor = AColor;
  if (GServices) GServices->RepaintGrids();
}

void TLumenGridAppearance::SetFixedBottomColor(TColor AColor) {
  if (FFixedBottomColor == AColor) return;
  FFixedBottomColor = AColor;
  if (GServices) GServices->RepaintGrids();
}

void TLumenGridAppearance::SetHighlightSelectedHeaders(bool AValue) {
  if (FHighlightSelectedHeaders == AValue) return;
  FHighlightSelectedHeaders = AValue;
  if (GServices) GServices->RepaintGrids();
}

TLumenGridThemeServices::TLumenGridThemeServices() = default;
TLumenGridThemeServices::~TLumenGridThemeServices() = default;

void TLumenGridThemeServices::RegisterGrid(QWidget* AGrid) {
  if (!AGrid) return;
  // A null widget or one already registered is ignored, so each grid appears at most once.
  for (const QPointer<QWidget>& G : FGrids)
    if (G == AGrid) return;
  FGrids.emplace_back(AGrid);
}

void TLumenGridThemeServices::UnregisterGrid(QWidget* AGrid) {
  // Also drops any grid that has been destroyed, while the list is being walked anyway.
  FGrids.erase(std::remove_if(FGrids.begin(), FGrids.end(),
                              [AGrid](const QPointer<QWidget>& G) { return G.isNull() || G == AGrid; }),
               FGrids.end());
}

void TLumenGridThemeServices::RepaintGrids() {
  // Dead entries are pruned first, so update() is called only on live widgets.
  FGrids.erase(std::remove_if(FGrids.begin(), FGrids.end(), [](const QPointer<QWidget>& G) { return G.isNull(); }),
               FGrids.end());
  for (const QPointer<QWidget>& G : FGrids) G->update();
}

std::vector<QWidget*> TLumenGridThemeServices::Grids() const {
  // The returned raw pointers are only good while those widgets live; nothing tracks them after
  // this call.
  std::vector<QWidget*> Live;
  for (const QPointer<QWidget>& G : FGrids)
    if (!G.isNull()) Live.push_back(G.data());
  return Live;
}

void TLumenGridThemeServices::SetThemesEnabled(bool AValue) {
  if (FThemesEnabled == AValue) return;
  FThemesEnabled = AValue;
  RepaintGrids();
}

TLumenGridThemeServices& GridThemeServices() {
  if (!GServices) GServices = std::make_unique<TLumenGridThemeServices>();
  return *GServices;
}

// References taken from an earlier GridThemeServices() call dangle after this, and the registered
// grids and appearance values are lost with it.
void FreeGridThemeServices() { GServices.reset(); }

bool GridThemeServicesExists() { return GServices != nullptr; }

TColor GetHeaderTint(bool AWholeLine) {
  const TLumenGridAppearance& A = GridThemeServices().Appearance();
  return AWholeLine ? A.GetWholeLineTint() : A.GetRangeTint();
}

TColor BlendColor(TColor AOverlay, TColor ABase, int AWeight) {
  LUMEN_ASSERT(AWeight >= 0 && AWeight <= 1000, "BlendColor: weight outside 0..1000");
  const TColor O = ColorToRGB(AOverlay);
  const TColor B = ColorToRGB(ABase);
  // Below 100 the weight is per cent, from 100 on it is per mille. The +D/2 term rounds to
  // nearest: base 0, overlay 255, weight 50 gives (0 + 12750 + 50) / 100 = 128.
  const int D = AWeight < 100 ? 100 : 1000;
  auto Mix = [&](int Base, int Over) { return (Base * (D - AWeight) + Over * AWeight + D / 2) / D; };
  return RGB(Mix(GetRValue(B), GetRValue(O)), Mix(GetGValue(B), GetGValue(O)), Mix(GetBValue(B), GetBValue(O)));
}

// ---- glyphs ----------------------------------------------------------------------

void DrawCheckBox(QPainter& ACanvas, const TThemeRect& ARect, int AState) {
  if (ThemesOn()) {
    QStyleOptionButton Opt;
    Opt.rect = ARect.ToQRect();
    Opt.palette = QApplication::palette();
    // 1 is checked and 2 is indeterminate; any other value draws unchecked.
    Opt.state = QStyle::State_Enabled | (AState == 1   ? QStyle::State_On
                                         : AState == 2 ? QStyle::State_NoChange
                                                       : QStyle::State_Off);
    Style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &Opt, &ACanvas);
    return;
  }
  ACanvas.save();
  ACanvas.setPen(QPen(ToQColor(0x80511C), 1));
  // The greyed state gets a different fill, and the border uses a fixed one-pixel pen.
  ACanvas.setBrush(ToQColor(AState == 2 ? 0xE0E0E0 : 0xFFFFFF));
  GdiRectangle(ACanvas, ARect);
  if (AState == 1 || AState == 2) {
    ACanvas.setPen(QPen(AState == 1 ? QColor(Qt::black) : ToQColor(clGray), 1));
    const int L = ARect.Left, T = ARect.Top;
    // Three strokes, one row apart, make a tick three pixels thick. For I = 0, drawLine covers
    // (L+3, T+5) to (L+5, T+7) inclusive, then GdiLine continues from (L+5, T+7) up to (L+9, T+3).
    for (int I = 0; I < 3; ++I) {
      // One stroke: down-right to the tick's foot, then up-right.
      ACanvas.drawLine(L + 3, T + 5 + I, L + 5, T + 7 + I);
      GdiLine(ACanvas, L + 5, T + 7 + I, L + 10, T + 2 + I);
    }
  }
  ACanvas.restore();
}

void DrawExpandBox(QPainter& ACanvas, const TThemeRect& ARect, bool AExpanded) {
  ACanvas.save();
  if (ThemesOn()) {
    QStyleOptionButton Opt;
    Opt.rect = ARect.ToQRect();
    Opt.palette = QApplication::palette();
    // An unchecked check box serves as the frame. With the brush cleared, GdiRectangle then adds
    // only an outline in the caller's pen.
    Opt.state = QStyle::State_Enabled | QStyle::State_Off;
    Style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &Opt, &ACanvas);
    ACanvas.setBrush(Qt::NoBrush);
  } else {
    ACanvas.setBrush(Qt::white);
  }
  GdiRectangle(ACanvas, ARect);
  ACanvas.setPen(QPen(Qt::black, 1));
  const int MidY = (ARect.Top + ARect.Bottom) / 2;
  // The minus bar sits on the middle row, inset three pixels from each side; a collapsed box adds
  // the vertical bar to make a plus.
  GdiLine(ACanvas, ARect.Left + 3, MidY, ARect.Right - 3, MidY);
  if (!AExpanded) {
    const int MidX = (ARect.Left + ARect.Right) / 2;
    GdiLine(ACanvas, MidX, ARect.Top + 3, MidX, ARect.Bottom - 3);
  }
  ACanvas.restore();
}

void DrawEditButton(QPainter& ACanvas, const TThemeRect& ARect, TEditStyle AStyle) {
  const bool Themed = ThemesOn();
  switch (AStyle) {
    case esSimple:
    case esDropDownWindowReadOnly:
    // These styles have no button glyph, so nothing is drawn.
    case esMultiButton: return;
    case esEllipsis:
    case esEllipsisReadOnly: {
      if (Themed)
        StyledButton(ACanvas, ARect);
      else
        DrawRaisedEdge(ACanvas, ARect);
      // The dot size scales with the style's scroll bar extent, and 16 is assumed without an
      // application. W is the extent divided by 8, and at least 1: an extent of 17 gives 2-pixel
      // dots spaced 4 pixels apart.
      const int ScrollWidth = QApplication::instance() ? Style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 16;
      const int W = ScrollWidth < 8 ? 1 : ScrollWidth / 8;
      const int X = ARect.Left + (ARect.Right - ARect.Left) / 2 - 1;
      const int Y = ARect.Top + (ARect.Bottom - ARect.Top) / 2 - 1;
      for (int DX : {-2 * W, 0, 2 * W}) ACanvas.fillRect(QRect(X + DX, Y, W, W), Qt::black);
      return;
    }
    case esUpDown: {
      // With an even height the halves meet: top 0, bottom 16 gives 0–8 and 8–16. With an odd
      // height, top 0, bottom 15, Up ends before row 7 and Down begins at row 8.
      const TThemeRect Up(ARect.Left, ARect.Top, ARect.Right, (ARect.Top + ARect.Bottom) / 2);
      const TThemeRect Down(ARect.Left, (ARect.Top + ARect.Bottom + 1) / 2, ARect.Right, ARect.Bottom);
      if (Themed) {
        StyledButton(ACanvas, Up);
        StyledArrow(ACanvas, Up, QStyle::PE_IndicatorSpinUp);
        StyledButton(ACanvas, Down);
        StyledArrow(ACanvas, Down, QStyle::PE_IndicatorSpinDown);
      } else {
        DrawRaisedEdge(ACanvas, Up);
        DrawArrow(ACanvas, Up, true);
        DrawRaisedEdge(ACanvas, Down);
        DrawArrow(ACanvas, Down, false);
      }
      return;
    }
    // Every other style, drop-downs included, draws a button with a down arrow.
    default:
      if (Themed) {
        StyledButton(ACanvas, ARect);
        StyledArrow(ACanvas, ARect, QStyle::PE_IndicatorArrowDown);
      } else {
        DrawRaisedEdge(ACanvas, ARect);
        DrawArrow(ACanvas, ARect, false);
      }
      return;
  }
}

void DrawGradient(QPainter& ACanvas, TColor AFromColor, bool AHorizontal, const TThemeRect& ARect, int ASteps,
                  TColor AToColor) {
  // Colours are compared before system colours are resolved, so a match is filled in one call.
  if (AFromColor == AToColor) {
    FillSolid(ACanvas, ARect, AFromColor);
    return;
  }
  // A non-positive step count is treated as one band.
  const int N = ASteps <= 0 ? 1 : ASteps;
  const TColor From = ColorToRGB(AFromColor), To = ColorToRGB(AToColor);
  const double Size = double(AHorizontal ? ARect.Right - ARect.Left : ARect.Bottom - ARect.Top) / N;
  // Each band is one pixel taller than its rounded size, so that rounding leaves no gap between
  // bands. A height of 20 with N = 32 gives Size 0.625 and Band 2, and band 3 starts at
  // RoundEven(1.875) = 2.
  const int Band = RoundEven(Size) + 1;
  // Band K gets From plus K/N of the difference, so the last band stays one step short of To: red
  // 0 to 255 with N = 32 gives band 31 the value RoundEven(247.03) = 247.
  auto Step = [&](int K, int F, int T) { return F + RoundEven(double(K) * (T - F) / N); };
  for (int K = 0; K < N; ++K) {
    const TColor C = RGB(Step(K, GetRValue(From), GetRValue(To)), Step(K, GetGValue(From), GetGValue(To)),
                         Step(K, GetBValue(From), GetBValue(To)));
    if (AHorizontal) {
      const int X = ARect.Left + RoundEven(K * Size);
      FillSolid(ACanvas, TThemeRect(X, ARect.Top, X + Band, ARect.Bottom), C);
    } else {
      const int Y = ARect.Top + RoundEven(K * Size);
      FillSolid(ACanvas, TThemeRect(ARect.Left, Y, ARect.Right, Y + Band), C);
    }
  }
}

void DrawFixedCell(QPainter& ACanvas, const TThemeRect& ARect, bool AHeaderRow, bool AWholeLine, bool AHighlighted,
                   bool AFlat) {
  if (AFlat) {
    // A highlighted flat cell leaves the tint set as the painter's brush; an unhighlighted one
    // fills with whatever brush the caller set.
    if (AHighlighted) ACanvas.setBrush(ToQColor(GetHeaderTint(AWholeLine)));
    ACanvas.fillRect(ARect.ToQRect(), ACanvas.brush());
    return;
  }
  // Highlighted cells that are not in the header row get the plain tint, without a gradient.
  if (AHighlighted && !AHeaderRow) {
    FillSolid(ACanvas, ARect, GetHeaderTint(AWholeLine));
    return;
  }
  // The caller's brush fills the rectangle first, and the gradient is then drawn over it.
  ACanvas.fillRect(ARect.ToQRect(), ACanvas.brush());
  const TLumenGridAppearance& A = GridThemeServices().Appearance();
  if (AHighlighted)
    DrawGradient(ACanvas, A.GetHighlightTopColor(), false, ARect, 32, A.GetHighlightBottomColor());
  else
    DrawGradient(ACanvas, A.GetFixedTopColor(), false, ARect, 32, A.GetFixedBottomColor());
}

bool FillPenLine(QPainter& ACanvas, const QColor& AColor, int AWidth, Qt::PenCapStyle ACap, int X1, int Y1, int X2,
                 int Y2) {
  // Only horizontal or vertical strokes qualify; a diagonal returns false without drawing.
  if (X1 != X2 && Y1 != Y2) return false;
  // A round cap has curved ends that a rectangle cannot reproduce.
  if (ACap != Qt::FlatCap && ACap != Qt::SquareCap) return false;
  // Translucent colours and antialiased painters make drawLine blend its pixels, which a plain
  // rectangle fill would not match.
  if (AColor.alpha() != 255 || ACanvas.testRenderHint(QPainter::Antialiasing)) return false;
  // Printers, vector formats and recorders keep their lines as lines.
  const QPaintEngine* E = ACanvas.paintEngine();
  if (!E || E->type() != QPaintEngine::Raster) return false;
  // A scale (a high-dpi device included) or a fractional offset moves the
  // stroke's edges across pixel boundaries differently from a rectangle's.
  const QTransform& T = ACanvas.deviceTransform();
  if (T.type() > QTransform::TxTranslate || T.dx() != std::floor(T.dx()) || T.dy() != std::floor(T.dy()))
    return false;
  const int W = std::max(1, AWidth);
  const bool Horizontal = Y1 == Y2;
  int From = Horizontal ? std::min(X1, X2) : std::min(Y1, Y2);
  int To = Horizontal ? std::max(X1, X2) : std::max(Y1, Y2);  // inclusive
  // The band straddles the line: W = 3 at y = 10 covers rows 9 to 11, and W = 2 covers rows 9 and
  // 10.
  const int Across = (Horizontal ? Y1 : X1) - W / 2;
  if (ACap == Qt::FlatCap) {
    // A flat end stops at the last point; a thin line of no length still
    // sets its one pixel, a wider one sets none.
    if (From == To && W > 1) return false;
    // With a flat cap, a stroke from 0 to 10 fills pixels 0 to 9.
    if (From < To) --To;
  } else {
    From -= W / 2;
    // A square cap reaches past both ends: W = 3 from 0 to 10 fills -1 to 11.
    To += (W - 1) / 2;
  }
  const QRect R = Horizontal ? QRect(From, Across, To - From + 1, W) : QRect(Across, From, W, To - From + 1);
  ACanvas.fillRect(R, AColor);
  return true;
}

// The end point is exclusive, as in GdiLine: DrawHorzLine(P, 0, 5, 10) sets x 0 to 9 on row 5.
void DrawHorzLine(QPainter& ACanvas, int AX1, int AY, int AX2) { GdiLine(ACanvas, AX1, AY, AX2, AY); }

void DrawVertLine(QPainter& ACanvas, int AY1, int AX, int AY2) { GdiLine(ACanvas, AX, AY1, AX, AY2); }
