// Where a key moves the current cell and the scroll position, computed
// from the layout alone: the grid applies the answer (vetoes, the editor,
// repainting), tests read it from tables.
#pragma once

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
