/*
 * Turns keys, pointer positions and drags into grid coordinates, using only a TGridLayout and its
 * draw info. CalcKeyTarget and CalcTabTarget choose the next current cell and TopLeft.
 * CalcSizingBoundary finds a draggable column or row boundary. The fill, move and column-move
 * helpers compute where a drag lands. Every function takes the layout as const and returns its
 * answer, so the grid may call them in any order and then apply or veto the result. Cell skipping
 * rests on the same two predicates throughout: columns of zero or negative width or read-only
 * cells, and rows of zero height, style 2 or read-only cells.
 */
#include "LumenGridNavigation.h"

#include <algorithm>

namespace {

// The row is passed only for the read-only query; the width test alone depends on the column.
bool ColSkipped(const TGridLayout& L, int32_t C, int32_t R) { return L.GetColWidth(C) <= 0 || L.ReadOnly(C, R); }

bool RowSkipped(const TGridLayout& L, int32_t C, int32_t R) {
  // Style 2 is the same row style that RowSplitBounds treats as a bound and that AxisBoundaryHit
  // refuses to size under goRowSplit.
  return L.GetRowHeight(R) <= 0 || L.RowStyle(R) == 2 || L.ReadOnly(C, R);
}

// Searches from AStart in direction ADir (then, when AThenBack, the other
// way) for a cell that is not skipped; AFallback when there is none.
template <typename Skip>
int32_t SearchAxis(int32_t AStart, int32_t ALo, int32_t AHi, int ADir, bool AThenBack, int32_t AFallback, Skip S) {
  // The first pass tests AStart itself, so an unskipped start comes back unchanged; the loop
  // condition ends it at either bound. Example: start 5, direction +1, bounds 1..7, with 5 and 6
  // skipped, returns 7.
  for (int32_t I = AStart; I >= ALo && I <= AHi; I += ADir)
    if (!S(I)) return I;
  // The reverse pass starts one step behind AStart, so AStart is not tested twice.
  if (AThenBack)
    for (int32_t I = AStart - ADir; I >= ALo && I <= AHi; I -= ADir)
      if (!S(I)) return I;
  // AFallback is returned when both passes find every cell in range skipped.
  return AFallback;
}

}  // namespace

bool IsCellReachable(const TGridLayout& L, int32_t ACol, int32_t ARow) {
  return !ColSkipped(L, ACol, ARow) && !RowSkipped(L, ACol, ARow);
}

// Works in three phases: the key moves NC and NTL by raw amounts, then TopLeft is clamped and
// moved off hidden cells, then the current cell is clamped to the editable area and searched for a
// reachable cell.
TKeyTarget CalcKeyTarget(const TGridLayout& L, uint16_t AKey, TShiftState AShift, TGridCoord ACurrent) {
  const TGridDrawInfo D = L.CalcDrawInfo();
  TGridCoord NC = ACurrent, NTL = L.TopLeft;
  // A page is the number of wholly visible scrolling cells past TopLeft, and at least 1 so paging
  // always moves. Example: TopLeft.Y 10 and LastFullVisibleCell 24 give VPage 14.
  const int32_t HPage = std::max(1, D.Horz.LastFullVisibleCell - L.TopLeft.X);
  const int32_t VPage = std::max(1, D.Vert.LastFullVisibleCell - L.TopLeft.Y);
  const bool RowSelect = L.Options.Contains(goRowSelect);
  // M is 0 when merging is off or the cell is in no block; a non-zero M makes the arrows jump over
  // the rest of the current block.
  const int32_t M = L.CellMerge() ? L.MergeID(ACurrent.X, ACurrent.Y) : 0;
  // With Ctrl, Up and Down scroll the view only, PageUp and PageDown go to the first or last
  // wholly visible row, and Home resets both the cell and the view.
  if (AShift.Contains(ssCtrl)) {
    switch (AKey) {
      case VK_PRIOR: NC.Y = L.TopLeft.Y; break;
      case VK_NEXT: NC.Y = D.Vert.LastFullVisibleCell; break;
      case VK_END: NC = {L.ColCount - 1, L.RowCount - 1}; break;
      case VK_HOME:
        NC = {L.FirstEditCol(), L.FirstEditRow()};
        NTL = {L.FixedCols, L.FixedRows};
        break;
      case VK_LEFT:
        // The comma operator moves the cell and the view together by a page; with row select the
        // key does nothing.
        if (!RowSelect) NC.X -= HPage, NTL.X -= HPage;
        break;
      case VK_RIGHT:
        if (!RowSelect) NC.X += HPage, NTL.X += HPage;
        break;
      case VK_UP: --NTL.Y; break;
      case VK_DOWN: ++NTL.Y; break;
      default: break;
    }
  } else {
    switch (AKey) {
      // The cell and the view move by the same page, so the cell keeps its place on screen.
      case VK_PRIOR: NC.Y -= VPage, NTL.Y -= VPage; break;
      case VK_NEXT: NC.Y += VPage, NTL.Y += VPage; break;
      case VK_END:
        if (RowSelect)
          NC.Y = L.RowCount - 1;
        else
          NC.X = L.ColCount - 1;
        break;
      case VK_HOME:
        if (RowSelect)
          NC.Y = L.FixedRows;  // kept: Home with goRowSelect goes to the first scrolling row
        else
          NC.X = L.FirstEditCol();
        break;
      case VK_LEFT:
      case VK_RIGHT: {
        const int Dir = AKey == VK_LEFT ? -1 : 1;
        // With row select, Left and Right move between rows as Up and Down do.
        if (RowSelect) {
          int32_t Y = ACurrent.Y + Dir;
          if (M != 0)
            while ((Dir < 0 ? Y > L.FixedRows : Y < L.RowCount - 1) && L.MergeID(ACurrent.X, Y) == M) Y += Dir;
          NC.Y = Y;
        } else {
          int32_t X = ACurrent.X + Dir;
          if (M != 0)  // kept: a merged Left stops at FixedCols, not at the fixed-edit columns
            while ((Dir < 0 ? X > L.FixedCols : X < L.ColCount - 1) && L.MergeID(X, ACurrent.Y) == M) X += Dir;
          NC.X = X;
        }
        break;
      }
      case VK_UP:
      case VK_DOWN: {
        const int Dir = AKey == VK_UP ? -1 : 1;
        int32_t Y = ACurrent.Y + Dir;
        if (M != 0)
          while ((Dir < 0 ? Y > L.FixedRows : Y < L.RowCount - 1) && L.MergeID(ACurrent.X, Y) == M) Y += Dir;
        NC.Y = Y;
        break;
      }
      default: break;
    }
  }

  // The scroll position: inside its range and on a visible cell.
  const TGridCoord MaxTL = L.CalcMaxTopLeft({L.ColCount - 1, L.RowCount - 1}, D);
  // Clamped between the first scrolling cell and the largest TopLeft that still shows the last
  // cell. std::max keeps the range valid when everything fits and MaxTL lies below the fixed
  // count.
  NTL.X = std::clamp(NTL.X, L.FixedCols, std::max(L.FixedCols, MaxTL.X));
  NTL.Y = std::clamp(NTL.Y, L.FixedRows, std::max(L.FixedRows, MaxTL.Y));
  // A changed TopLeft that lands on a zero-width column moves forward to the next visible one; if
  // none follows, the old TopLeft is kept.
  if (NTL.X != L.TopLeft.X && NTL.X < L.ColCount && L.GetColWidth(NTL.X) <= 0) {
    int32_t X = NTL.X;
    while (X < L.ColCount && L.GetColWidth(X) <= 0) ++X;
    NTL.X = X < L.ColCount ? X : L.TopLeft.X;
  }
  if (NTL.Y != L.TopLeft.Y && NTL.Y < L.RowCount && L.GetRowHeight(NTL.Y) <= 0) {
    int32_t Y = NTL.Y;
    while (Y < L.RowCount && L.GetRowHeight(Y) <= 0) ++Y;
    NTL.Y = Y < L.RowCount ? Y : L.TopLeft.Y;
  }

  // When the key left the cell alone (Ctrl+Up/Down, or Ctrl+Left/Right with row select), only the
  // scroll result is returned and no search runs.
  if (NC == ACurrent) return {NC, NTL};
  const int32_t C0 = L.FirstEditCol(), R0 = L.FirstEditRow();
  // The bounds start at the fixed-edit cells, not at the scrolling ones, so fixed-edit cells can
  // become current.
  NC.X = std::clamp(NC.X, C0, std::max(C0, L.ColCount - 1));
  NC.Y = std::clamp(NC.Y, R0, std::max(R0, L.RowCount - 1));
  const int32_t CLast = L.ColCount - 1, RLast = L.RowCount - 1;
  const bool Ctrl = AShift.Contains(ssCtrl);
  auto ColSkip = [&](int32_t C) { return ColSkipped(L, C, NC.Y); };
  // Each key searches from its clamped target, in the key's direction and then back; if no
  // reachable cell is found, the old coordinate stays.
  switch (AKey) {
    case VK_DOWN:
    case VK_NEXT:
    case VK_UP:
    case VK_PRIOR: {
      const int Dir = (AKey == VK_DOWN || AKey == VK_NEXT) ? 1 : -1;
      NC.Y = SearchAxis(NC.Y, R0, RLast, Dir, true, ACurrent.Y, [&](int32_t R) { return RowSkipped(L, NC.X, R); });
      break;
    }
    case VK_LEFT:
    case VK_RIGHT: {
      const int Dir = AKey == VK_RIGHT ? 1 : -1;
      if (RowSelect)
        NC.Y = SearchAxis(NC.Y, R0, RLast, Dir, true, ACurrent.Y, [&](int32_t R) { return RowSkipped(L, NC.X, R); });
      else
        NC.X = SearchAxis(NC.X, C0, CLast, Dir, true, ACurrent.X, ColSkip);
      break;
    }
    case VK_END:
    case VK_HOME: {
      // End searches backwards and Home forwards from their targets, with no reverse pass, so an
      // unreachable stretch leaves the old coordinate.
      const int Dir = AKey == VK_END ? -1 : 1;
      NC.X = SearchAxis(NC.X, C0, CLast, Dir, false, ACurrent.X, ColSkip);
      if (Ctrl || RowSelect)
        NC.Y = SearchAxis(NC.Y, R0, RLast, Dir, false, ACurrent.Y, [&](int32_t R) { return RowSkipped(L, NC.X, R); });
      break;
    }
    default: break;
  }
  return {NC, NTL};
}

std::optional<TGridCoord> CalcTabTarget(const TGridLayout& L, TGridCoord ACurrent, bool ABackward) {
  const int32_t C0 = L.FirstEditCol(), R0 = L.FirstEditRow();
  const int32_t CLast = L.ColCount - 1, RLast = L.RowCount - 1;
  // An empty editable area yields nothing, and this also keeps Limit from going negative.
  if (CLast < C0 || RLast < R0) return std::nullopt;
  const int32_t M = L.CellMerge() ? L.MergeID(ACurrent.X, ACurrent.Y) : 0;
  TGridCoord P = ACurrent;
  // Every cell is visited at most once before the walk is back at the start.
  const int64_t Limit = int64_t(CLast - C0 + 1) * (RLast - R0 + 1) + 1;
  for (int64_t Steps = 0; Steps < Limit; ++Steps) {
    if (!ABackward) {
      // Going past the last column wraps to the first editable column of the next row, and going
      // past the last row wraps back to the first editable row.
      if (++P.X > CLast) {
        P.X = C0;
        if (++P.Y > RLast) P.Y = R0;
      }
    } else {
      if (--P.X < C0) {
        P.X = CLast;
        if (--P.Y < R0) P.Y = RLast;
      }
    }
    // Coming back to the start means that no other cell qualifies.
    if (P == ACurrent) return std::nullopt;
    // Cells of the current cell's merged block are passed over, so Tab leaves the block in one
    // press.
    if (M != 0 && L.MergeID(P.X, P.Y) == M) continue;
    // A stop needs the column's tab stop (on by default) and a reachable cell.
    if (L.GetTabStop(P.X) && IsCellReachable(L, P.X, P.Y)) return P;
  }
  return std::nullopt;
}

// AUpper is the nearest style-2 row at or above ARow, down to FirstEditRow, else −1; ALower is the
// nearest at or below, else RowCount. A style-2 ARow is both bounds.
void RowSplitBounds(const TGridLayout& L, int32_t ARow, int32_t& AUpper, int32_t& ALower) {
  AUpper = -1;
  ALower = L.RowCount;
  for (int32_t R = ARow; R >= L.FirstEditRow(); --R)
    if (L.RowStyle(R) == 2) {
      AUpper = R;
      break;
    }
  for (int32_t R = ARow; R < L.RowCount; ++R)
    if (L.RowStyle(R) == 2) {
      ALower = R;
      break;
    }
}

namespace {

// Looks along one axis for a boundary whose hit band holds AN; the band is
// the line, widened to 7 pixels when thinner. AOther is the pointer's cell
// on the other axis, for the merged-block check.
bool AxisBoundaryHit(const TGridLayout& L, TGridAxis AAxis, const TGridAxisDrawInfo& A, int32_t AN, int32_t AOther,
                     const std::function<bool(int32_t)>& ACan, TSizingHit& AHit) {
  const bool H = AAxis == TGridAxis::Horz;
  const int32_t Band = std::max(7, A.LineWidth);
  // Example: a 1-pixel line gives a 7-pixel band starting 3 pixels before the boundary; a 9-pixel
  // line uses the line itself.
  const int32_t Before = A.LineWidth < 7 ? (7 - A.LineWidth) / 2 : 0;
  auto Try = [&](int32_t I, int32_t Boundary) {
    // Boundary is the first pixel after cell I, where its grid line begins.
    if (AN < Boundary - Before || AN >= Boundary - Before + Band) return false;
    if (!H && L.Options.Contains(goRowSplit) && L.RowStyle(I) == 2) return false;
    if (AOther >= 0 && L.CellMerge()) {
      const TGridRect B = H ? L.MergedBlock(I, AOther) : L.MergedBlock(AOther, I);
      if ((H ? B.Right : B.Bottom) > I) return false;  // the boundary lies inside a merged block
    }
    // The callback is optional: an empty std::function allows every boundary.
    if (ACan && !ACan(I)) return false;
    AHit.Index = I;
    AHit.Pos = Boundary;
    // Ofs lets the drag keep the pointer's distance from the line.
    AHit.Ofs = Boundary - AN;
    return true;
  };
  int32_t Edge = A.Start;
  // Fixed cells are walked from Start; cells of zero extent add neither width nor a line.
  for (int32_t I = 0; I < std::min(A.FixedCellCount, A.GridCellCount); ++I) {
    const int32_t E = L.Extent(AAxis, I);
    if (E <= 0) continue;
    if (Try(I, Edge + E)) return true;
    Edge += E + A.LineWidth;
  }
  Edge = A.FixedBoundary;
  // Scrolling cells start at FixedBoundary from FirstGridCell, and the walk stops past GridExtent,
  // so only visible boundaries are tested.
  for (int32_t I = A.FirstGridCell; I < A.GridCellCount && Edge <= A.GridExtent; ++I) {
    const int32_t E = L.Extent(AAxis, I);
    if (E <= 0) continue;
    if (Try(I, Edge + E)) return true;
    Edge += E + A.LineWidth;
  }
  return false;
}

}  // namespace

TSizingHit CalcSizingBoundary(const TGridLayout& L, const TGridDrawInfo& D, int32_t X, int32_t Y,
                              const std::function<bool(int32_t)>& ACanColSizing,
                              const std::function<bool(int32_t)>& ACanRowSizing) {
  TSizingHit Hit;
  const bool ColSizing = L.Options.Contains(goColSizing), RowSizing = L.Options.Contains(goRowSizing);
  // Cell supplies the other axis's index for the merged-block check.
  const TGridCoord Cell = L.CalcCoordFromPoint(X, Y, D);
  // With goAdjustLiberty, a boundary anywhere counts. When both axes hit, the row result wins
  // because it is assigned last.
  if (L.Options.Contains(goAdjustLiberty)) {
    TSizingHit ColHit, RowHit;
    if (ColSizing && AxisBoundaryHit(L, TGridAxis::Horz, D.Horz, X, Cell.Y, ACanColSizing, ColHit)) {
      Hit = ColHit;
      Hit.State = gsColSizing;
    }
    if (RowSizing && AxisBoundaryHit(L, TGridAxis::Vert, D.Vert, Y, Cell.X, ACanRowSizing, RowHit)) {
      Hit = RowHit;
      Hit.State = gsRowSizing;
    }
    return Hit;
  }
  // Otherwise columns are sized only from the header rows, past the fixed columns, and rows only
  // from the fixed columns, below the header rows.
  if (ColSizing && X > D.Horz.HeadBoundary && Y < D.Vert.HeadBoundary) {
    if (AxisBoundaryHit(L, TGridAxis::Horz, D.Horz, X, Cell.Y, ACanColSizing, Hit)) Hit.State = gsColSizing;
  } else if (RowSizing && Y > D.Vert.HeadBoundary && X < D.Horz.HeadBoundary) {
    if (AxisBoundaryHit(L, TGridAxis::Vert, D.Vert, Y, Cell.X, ACanRowSizing, Hit)) Hit.State = gsRowSizing;
  }
  return Hit;
}

// Only the first direction that grows is applied; with gfrBoth the order is left, top, right,
// bottom. Example: S (2,2,3,3) and R (1,2,5,3): vertical leaves S unchanged, while horizontal sets
// Left to 1.
TGridRect CalcFillTarget(const TGridRect& S, const TGridRect& R, TGridRangeFillingStyle AStyle) {
  TGridRect T = S;
  switch (AStyle) {
    case gfrVertical:
      if (R.Top < S.Top)
        T.Top = R.Top;
      else if (R.Bottom > S.Bottom)
        T.Bottom = R.Bottom;
      break;
    case gfrHorizontal:
      if (R.Left < S.Left)
        T.Left = R.Left;
      else if (R.Right > S.Right)
        T.Right = R.Right;
      break;
    case gfrBoth:
      if (R.Left < S.Left)
        T.Left = R.Left;
      else if (R.Top < S.Top)
        T.Top = R.Top;
      else if (R.Right > S.Right)
        T.Right = R.Right;
      else if (R.Bottom > S.Bottom)
        T.Bottom = R.Bottom;
      break;
  }
  return T;
}

TGridRect CalcMoveTarget(const TGridRect& S, const TGridRect& R) {
  // The source is shifted, not resized, by how far R overhangs it on each axis, with left and top
  // taking precedence. Example: S (2,2,3,3) and R (2,2,5,4) give DX 2 and DY 1, so the result is
  // (4,3,5,4).
  const int32_t DX = R.Left < S.Left ? R.Left - S.Left : R.Right > S.Right ? R.Right - S.Right : 0;
  const int32_t DY = R.Top < S.Top ? R.Top - S.Top : R.Bottom > S.Bottom ? R.Bottom - S.Bottom : 0;
  return {S.Left + DX, S.Top + DY, S.Right + DX, S.Bottom + DY};
}

void CalcColumnMoveSpan(const TGridLayout& L, TGridCoord APressed, int32_t& ASpanFirst, int32_t& ASpanLast,
                        TColumnMoveLimit& ALimit) {
  ALimit = TColumnMoveLimit{};
  ASpanFirst = ASpanLast = APressed.X;
  // Without merging, the span is the pressed column and the limit stays unbounded.
  if (!L.CellMerge()) return;
  const TGridRect Block = L.MergedBlock(APressed.X, APressed.Y);
  ASpanFirst = Block.Left;
  ASpanLast = Block.Right;
  const int32_t HeaderRows = L.FirstEditRow();
  int32_t BestWidth = INT32_MAX;
  // Header rows are those above FirstEditRow; rows of the pressed block itself are not candidates.
  for (int32_t R = 0; R < HeaderRows; ++R) {
    if (R >= Block.Top && R <= Block.Bottom) continue;
    const TGridRect Band = L.MergedBlock(ASpanFirst, R);
    const bool Contains = Band.Left <= ASpanFirst && Band.Right >= ASpanLast;
    const bool Wider = Band.Right - Band.Left > ASpanLast - ASpanFirst;
    // Keeps the narrowest band that contains the span and is strictly wider. Example: span 3..4
    // with bands 2..5 and 0..8 picks 2..5, since its width is 3.
    if (Contains && Wider && Band.Right - Band.Left < BestWidth) {
      BestWidth = Band.Right - Band.Left;
      ALimit = TColumnMoveLimit{Band.Left, Band.Right, Band.Bottom + 1};
    }
  }
}

bool CheckColumnBlockDrop(const TGridLayout& L, const TColumnMoveLimit& ALimit, int32_t AOrigin, TGridCoord ATarget,
                          int32_t& ADestination) {
  if (ATarget.X < 0 || ATarget.X >= L.ColCount) return false;
  // Without merging, the target block is the single column; its row fields are not used below.
  const TGridRect Block = L.CellMerge() ? L.MergedBlock(ATarget.X, ATarget.Y) : TGridRect{ATarget.X, 0, ATarget.X, 0};
  // The direction is judged against the dragged block's origin column.
  const bool Right = ATarget.X > AOrigin;
  const int32_t Dest = Right ? Block.Right : Block.Left;
  if (Block.Left < ALimit.First || Block.Right > ALimit.Last) return false;
  // The edge between columns Edge − 1 and Edge must not cut a block.
  const int32_t Edge = Right ? Block.Right + 1 : Block.Left;
  // Edges 0 and ColCount are grid ends and cannot cut a block. Only the rows from FirstRow to the
  // last header row are checked.
  if (Edge > 0 && Edge < L.ColCount && L.CellMerge())
    for (int32_t R = ALimit.FirstRow; R < L.FirstEditRow(); ++R) {
      const int32_t Id = L.MergeID(Edge - 1, R);
      if (Id != 0 && Id == L.MergeID(Edge, R)) return false;
    }
  ADestination = Dest;
  return true;
}

int32_t ColBorderAt(const TGridLayout& L, const TGridDrawInfo& D, int32_t X, int32_t Y) {
  const TGridCoord C = L.CalcCoordFromPoint(X, Y, D);
  // A point outside the cells, or on an empty box, is on no boundary.
  if (C.X < 0 || C.Y < 0) return -1;
  const TRect R = L.BoxRect(D, TGridRect{C.X, C.Y, C.X, C.Y}, false);
  if (R.IsEmpty()) return -1;
  // Example: with R.Left 100 and R.Right 172, X of 169 or more gives this column, and X from 100
  // to 104 gives the nearest earlier column of non-zero width.
  if (X > R.Right - 4) return C.X;
  if (X < R.Left + 5) {
    for (int32_t Col = C.X - 1; Col >= 0; --Col)
      if (L.GetColWidth(Col) > 0) return Col;
  }
  return -1;
}
