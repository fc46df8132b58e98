// Where a key moves the current cell and the scroll position, computed
// from the layout alone: the grid applies the answer (vetoes, the editor,
// repainting), tests read it from tables.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "LumenGridLayout.h"

struct TKeyTarget {
  TGridCoord NewCurrent;
  TGridCoord NewTopLeft;
};

// The cell a navigation key leads to and the TopLeft it scrolls to; both
// equal their inputs when the key moves nothing. Tab is not handled here.
TKeyTarget CalcKeyTarget(const TGridLayout& L, uint16_t AKey, TShiftState AShift, TGridCoord ACurrent);

// The next cell Tab (ABackward: Shift+Tab) reaches, walking row by row and
// wrapping; nothing when the walk comes back to ACurrent.
std::optional<TGridCoord> CalcTabTarget(const TGridLayout& L, TGridCoord ACurrent, bool ABackward);

// The bounds of a range that stays between the style-2 rows around ARow.
void RowSplitBounds(const TGridLayout& L, int32_t ARow, int32_t& AUpper, int32_t& ALower);

// A cell navigation may stop on.
bool IsCellReachable(const TGridLayout& L, int32_t ACol, int32_t ARow);

// The sizing hit test's boundary part: whether (X, Y) lies on a column or
// row boundary that may be dragged. The permission hooks answer for each
// candidate boundary (the grid's CanColSizing and CanRowSizing).
struct TSizingHit {
  TGridState State = gsNormal;
  int32_t Index = -1;  // the column or row being sized
  int32_t Pos = 0;     // pixel of its far boundary
  int32_t Ofs = 0;     // boundary minus pointer
};

TSizingHit CalcSizingBoundary(const TGridLayout& L, const TGridDrawInfo& D, int32_t X, int32_t Y,
                              const std::function<bool(int32_t)>& ACanColSizing,
                              const std::function<bool(int32_t)>& ACanRowSizing);

// The range a fill drag covers: the source ASource grown towards the
// selection rect ARect (Current to the pointer cell) in the fill style's
// direction, one direction only.
TGridRect CalcFillTarget(const TGridRect& ASource, const TGridRect& ARect, TGridRangeFillingStyle AStyle);

// The place a range-move drag takes the source to.
TGridRect CalcMoveTarget(const TGridRect& ASource, const TGridRect& ARect);

// Where a moved header block may go. A merged header block moves as a whole
// (its span); inside a header band (the smallest merged block of a higher
// header row strictly wider than the pressed block) it may only be dropped
// within the band's columns, and never so that its edge cuts a merged
// block of the header rows below the band.
struct TColumnMoveLimit {
  int32_t First = 0;
  int32_t Last = INT32_MAX;
  int32_t FirstRow = 0;  // first header row checked for cut blocks
  friend bool operator==(const TColumnMoveLimit&, const TColumnMoveLimit&) = default;
};

void CalcColumnMoveSpan(const TGridLayout& L, TGridCoord APressed, int32_t& ASpanFirst, int32_t& ASpanLast,
                        TColumnMoveLimit& ALimit);

// Whether the block starting at AOrigin may be dropped over ATarget (the
// cell under the pointer); ADestination becomes the drop edge's column: the
// right edge of the block under the pointer moving right, its left edge
// moving left.
bool CheckColumnBlockDrop(const TGridLayout& L, const TColumnMoveLimit& ALimit, int32_t AOrigin, TGridCoord ATarget,
                          int32_t& ADestination);

// A double click near a column boundary: the column whose right edge is
// within 4 pixels left of X, or whose successor's left edge lies less than
// 5 pixels left of X (then the previous column of non-zero width); −1 when
// the point is on no boundary.
int32_t ColBorderAt(const TGridLayout& L, const TGridDrawInfo& D, int32_t X, int32_t Y);
