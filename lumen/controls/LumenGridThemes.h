// One look for every view grid: the header and tint colours, the registry
// of live grids that a colour change repaints, and the small glyphs the
// grids and the tree draw (check box, expand box, edit buttons, header
// gradients, lines). With themes on the glyphs come from the application's
// QStyle; with themes off they are drawn by hand, pixel for pixel the same
// everywhere.
#pragma once

#include <QColor>
#include <QPointer>
#include <QRect>
#include <vector>

#include "LumenGridTypes.h"

class QPainter;
class QWidget;

class TLumenGridAppearance {
public:
  TColor GetFixedTopColor() const { return FFixedTopColor; }
  TColor GetFixedBottomColor() const { return FFixedBottomColor; }
  TColor GetWholeLineTint() const { return FWholeLineTint; }
  TColor GetRangeTint() const { return FRangeTint; }
  TColor GetHighlightTopColor() const { return FHighlightTopColor; }
  TColor GetHighlightBottomColor() const { return FHighlightBottomColor; }
  bool GetHighlightSelectedHeaders() const { return FHighlightSelectedHeaders; }

  // Store a changed value and repaint every registered grid.
  void SetFixedTopColor(TColor AColor);
  void SetFixedBottomColor(TColor AColor);
  void SetHighlightSelectedHeaders(bool AValue);

private:
  TColor FFixedTopColor = 0xFFFFFF;
  TColor FFixedBottomColor = clBtnFace;
  TColor FWholeLineTint = 0xE4C19D;
  TColor FRangeTint = 0x8DD5FF;
  TColor FHighlightTopColor = 0x9FD9F9;
  TColor FHighlightBottomColor = 0x5FC1F1;
  bool FHighlightSelectedHeaders = true;
};

class TLumenGridThemeServices {
public:
  TLumenGridThemeServices();
  ~TLumenGridThemeServices();
  TLumenGridThemeServices(const TLumenGridThemeServices&) = delete;
  TLumenGridThemeServices& operator=(const TLumenGridThemeServices&) = delete;

  TLumenGridAppearance& Appearance() { return FAppearance; }

  // Grids are held through QPointer: a grid destroyed without unregistering
  // is skipped, never touched.
  void RegisterGrid(QWidget* AGrid);
  void UnregisterGrid(QWidget* AGrid);
  void RepaintGrids();
  // The live registered grids.
  std::vector<QWidget*> Grids() const;

  // Stands in for the system's visual-theme state; on by default.
  bool GetThemesEnabled() const { return FThemesEnabled; }
  void SetThemesEnabled(bool AValue);

private:
  TLumenGridAppearance FAppearance;
  std::vector<QPointer<QWidget>> FGrids;
  bool FThemesEnabled = true;
};

// The singleton, created on first use.
TLumenGridThemeServices& GridThemeServices();
// Frees the singleton (when it exists); the next use creates a fresh one.
void FreeGridThemeServices();
bool GridThemeServicesExists();

TColor GetHeaderTint(bool AWholeLine);

// Mixes AOverlay into ABase. AWeight below 100 is per cent, from 100 on per
// mille (100 itself is 10 %, as callers rely on); outside 0..1000 it is a
// programming error. System colours are resolved first.
TColor BlendColor(TColor AOverlay, TColor ABase, int AWeight);

// Rectangles are the grids' rectangles: the right and bottom edges are
// exclusive (a rectangle from (0, 0) to (16, 16) covers 16 × 16 pixels).
struct TThemeRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  constexpr TThemeRect() = default;
  constexpr TThemeRect(int L, int T, int R, int B) : Left(L), Top(T), Right(R), Bottom(B) {}
  static TThemeRect From(const QRect& R) { return {R.x(), R.y(), R.x() + R.width(), R.y() + R.height()}; }
  QRect ToQRect() const { return QRect(Left, Top, Right - Left, Bottom - Top); }
};

// AState 0 unchecked, 1 checked, 2 greyed.
void DrawCheckBox(QPainter& ACanvas, const TThemeRect& ARect, int AState);
void DrawExpandBox(QPainter& ACanvas, const TThemeRect& ARect, bool AExpanded);
void DrawEditButton(QPainter& ACanvas, const TThemeRect& ARect, TEditStyle AStyle);
void DrawFixedCell(QPainter& ACanvas, const TThemeRect& ARect, bool AHeaderRow, bool AWholeLine, bool AHighlighted,
                   bool AFlat);
void DrawGradient(QPainter& ACanvas, TColor AFromColor, bool AHorizontal, const TThemeRect& ARect, int ASteps,
                  TColor AToColor);
// Pen lines from the first point up to, not including, the last one.
void DrawHorzLine(QPainter& ACanvas, int AX1, int AY, int AX2);
void DrawVertLine(QPainter& ACanvas, int AY1, int AX, int AY2);

// The pixels QPainter::drawLine covers with a solid opaque pen of AWidth
// (0 as 1) and ACap from (X1, Y1) to (X2, Y2), filled as one rectangle:
// grid lines are many and the line rasteriser sets them pixel by pixel.
// Only a horizontal or vertical line with a flat or square cap is filled,
// and only on a raster device whose painter maps logical pixels one to one
// without antialiasing; otherwise, and for an empty result, nothing is
// drawn and the answer is false, so that the caller draws the line itself.
bool FillPenLine(QPainter& ACanvas, const QColor& AColor, int AWidth, Qt::PenCapStyle ACap, int X1, int Y1, int X2,
                 int Y2);
