/*
 * Stores per-index pixel extents and derives grid geometry from them, one axis at a time.
 * TGridExtents keeps a count in slot 0 followed by one value per cell, and keeps an empty vector
 * when the count is zero. TGridLayout::CalcAxis turns extents, fixed cells, line width, TopLeft
 * and ClientRect into a TGridAxisDrawInfo. Hit testing, cell rectangles and scroll ranges and
 * targets read that info, so it must be computed from the current TopLeft and ColOffset. Merged
 * cells come from merge IDs supplied by FHooks, and tree relations come from row levels.
 */
#include "LumenGridLayout.h"

#include <algorithm>

// Message texts for EGridException; the first three are raised by the extent methods below.
const char* const SGridIndexOutOfRange = "Grid index out of range";
const char* const SGridTooManyDeleted = "Too many rows or columns deleted";
const char* const SGridTooLarge = "Grid too large for operation";
const char* const SGridFixedTooBig = "Fixed column count must be less than column count";
const char* const SGridFixedRowTooBig = "Fixed row count must be less than row count";
const char* const SGridFixedEditColTooBig = "FixedEdit column count must be less than fixed column count";
const char* const SGridFixedEditRowTooBig = "FixedEdit row count must be less than fixed row count";

namespace {
// One entry short of the platform's largest pointer list.
constexpr int64_t MaxExtentCount = 134217726;
}  // namespace

// ---------------------------------------------------------------- extents

void TGridExtents::Set(int32_t AIndex, int32_t AValue) {
  if (AIndex < 0 || AIndex >= Count()) throw EGridException(SGridIndexOutOfRange);
  FData[size_t(AIndex) + 1] = AValue;
}

// Changes the count by AAmount and resets every entry from AIndex to the new end to ADefault,
// including existing ones; count 5 with Modify(3, 2, 10) gives count 7 with indices 3..6 equal to
// 10.
void TGridExtents::Modify(int32_t AIndex, int32_t AAmount, int32_t ADefault) {
  if (AAmount == 0) return;
  const int32_t OldCount = Count();
  // AIndex may equal OldCount, the append position.
  if (AIndex < 0 || AIndex > OldCount) throw EGridException(SGridIndexOutOfRange);
  // Summed in 64 bits so a large AAmount cannot wrap before the range checks.
  const int64_t NewCount = int64_t(OldCount) + AAmount;
  if (NewCount < 0) throw EGridException(SGridTooManyDeleted);
  if (NewCount >= MaxExtentCount) throw EGridException(SGridTooLarge);
  // Zero is stored as an empty vector with no count slot, matching Remove.
  if (NewCount == 0) {
    FData.clear();
    return;
  }
  // Shrinking also resets the tail; count 5 with Modify(2, -2, d) gives count 3 with index 2 set
  // to d.
  FData.resize(size_t(NewCount) + 1);
  for (int64_t I = int64_t(AIndex) + 1; I <= NewCount; ++I) FData[size_t(I)] = ADefault;
  FData[0] = int32_t(NewCount);
}

void TGridExtents::Insert(int32_t AIndex, int32_t AAmount, int32_t ADefault) {
  const int32_t OldCount = Count();
  if (AIndex < 0 || AIndex > OldCount) throw EGridException(SGridIndexOutOfRange);
  if (int64_t(OldCount) + AAmount >= MaxExtentCount) throw EGridException(SGridTooLarge);
  // A zero or negative amount changes nothing, but only after the index and size checks, which can
  // still throw.
  if (AAmount <= 0) return;
  // An empty vector has no count slot yet, and without one the insert position AIndex+1 would be
  // past the end.
  if (FData.empty()) FData.push_back(0);
  FData.insert(FData.begin() + AIndex + 1, size_t(AAmount), ADefault);
  FData[0] = OldCount + AAmount;
}

void TGridExtents::Remove(int32_t AIndex, int32_t AAmount) {
  const int32_t OldCount = Count();
  // Returns before the range check, so a bad index with a non-positive amount does not throw.
  if (AAmount <= 0) return;
  if (AIndex < 0 || AIndex > OldCount) throw EGridException(SGridIndexOutOfRange);
  // The removed span AIndex..AIndex+AAmount-1 must lie inside the current count.
  if (int64_t(AIndex) + AAmount > OldCount) throw EGridException(SGridTooManyDeleted);
  FData.erase(FData.begin() + AIndex + 1, FData.begin() + AIndex + 1 + AAmount);
  FData[0] = OldCount - AAmount;
  if (FData[0] == 0) FData.clear();
}

// Takes the value at AFrom out, shifts the entries between the two indices by one toward AFrom,
// and puts the value at ATo.
void TGridExtents::Move(int32_t AFrom, int32_t ATo) {
  // With nothing stored this is a no-op, with no range check.
  if (AFrom == ATo || !Assigned()) return;
  if (AFrom < 0 || AFrom >= Count() || ATo < 0 || ATo >= Count()) throw EGridException(SGridIndexOutOfRange);
  const int32_t Value = FData[size_t(AFrom) + 1];
  // With [a b c d e], Move(1,3) gives [a c d b e] and Move(3,1) gives [a d b c e].
  if (AFrom < ATo)
    std::move(FData.begin() + AFrom + 2, FData.begin() + ATo + 2, FData.begin() + AFrom + 1);
  else
    std::move_backward(FData.begin() + ATo + 1, FData.begin() + AFrom + 1, FData.begin() + AFrom + 2);
  FData[size_t(ATo) + 1] = Value;
}

// ---------------------------------------------------------------- model

int32_t TGridLayout::GetRowHeight(int32_t ARow) const {
  // When hooks are present they supply every row height and stored heights are ignored.
  return FHooks ? FHooks->LayoutRowHeight(ARow) : StoredRowHeight(ARow);
}

int32_t TGridLayout::MergeID(int32_t ACol, int32_t ARow) const {
  // Without hooks every cell has ID 0, which the merge code treats as unmerged.
  return FHooks ? FHooks->LayoutMergeID(ACol, ARow) : 0;
}

// ---------------------------------------------------------------- geometry

TGridAxisDrawInfo TGridLayout::CalcAxis(TGridAxis AAxis) const {
  // Lays out the axis up to the client rect's right or bottom edge.
  return CalcAxis(AAxis, AAxis == TGridAxis::Horz ? ClientRect.Right : ClientRect.Bottom);
}

// Walks the fixed cells to find HeadBoundary and FixedBoundary, then walks the scrolling cells
// from FirstGridCell until one no longer fits in AExtent.
TGridAxisDrawInfo TGridLayout::CalcAxis(TGridAxis AAxis, int32_t AExtent) const {
  const bool H = AAxis == TGridAxis::Horz;
  TGridAxisDrawInfo A;
  // Vertical lines separate columns, so they set the horizontal axis's line width, and horizontal
  // lines set the vertical one.
  const bool Lines = H ? (Options.Contains(goFixedVertLine) || Options.Contains(goVertLine))
                       : (Options.Contains(goFixedHorzLine) || Options.Contains(goHorzLine));
  A.LineWidth = Lines ? GridLineWidth : 0;
  A.FixedCellCount = H ? FixedCols : FixedRows;
  A.FixedEditCount = H ? FixedEditCols : FixedEditRows;
  A.GridCellCount = H ? ColCount : RowCount;
  A.Start = H ? 0 : ClientRect.Top;
  A.GridExtent = AExtent;
  int32_t Edge = A.Start;
  // HeadCount is the number of fixed cells before the fixed-edit ones, and HeadBoundary is the
  // edge where the first fixed-edit cell starts.
  const int32_t HeadCount = A.FixedCellCount - A.FixedEditCount;
  // Cells with extent zero or less take no space, not even a grid line.
  for (int32_t I = 0; I < A.FixedCellCount && I < A.GridCellCount; ++I) {
    if (I == HeadCount) A.HeadBoundary = Edge;
    const int32_t E = Extent(AAxis, I);
    if (E > 0) Edge += E + A.LineWidth;
  }
  A.FixedBoundary = Edge;
  // When no fixed-edit cell is laid out, HeadBoundary equals FixedBoundary.
  if (HeadCount >= A.FixedCellCount || HeadCount >= A.GridCellCount) A.HeadBoundary = Edge;
  A.FirstGridCell = std::max(H ? TopLeft.X : TopLeft.Y, HeadCount);
  A.GridBoundary = A.FixedBoundary;
  A.FullVisBoundary = A.FixedBoundary;
  // Starts at FirstGridCell even when that cell does not fit whole.
  A.LastFullVisibleCell = A.FirstGridCell;
  for (int32_t I = A.FirstGridCell; I < A.GridCellCount; ++I) {
    const int32_t E = Extent(AAxis, I);
    if (E <= 0) continue;
    const int64_t Next = int64_t(A.GridBoundary) + E + A.LineWidth;
    if (Next > int64_t(A.GridExtent) + A.LineWidth) {
      A.GridBoundary = A.GridExtent;
      break;
    }
    A.GridBoundary = int32_t(Next);
    A.LastFullVisibleCell = I;
    A.FullVisBoundary = A.GridBoundary;
  }
  // Clamps the case where every cell fits but the last trailing line lies past the extent.
  if (A.GridBoundary > A.GridExtent) A.GridBoundary = A.GridExtent;
  return A;
}

// Maps pixel AN on one axis to a cell index, or -1. It uses the same edge walk as CalcAxis, so A
// must come from the current layout.
int32_t TGridLayout::CalcAxisCoord(TGridAxis AAxis, const TGridAxisDrawInfo& A, int32_t AN) const {
  if (AN == A.FixedBoundary) return 0;  // kept: a pixel on the boundary answers the first cell
  int32_t First, Last, Edge;
  if (AN < A.FixedBoundary) {
    First = 0;
    Last = std::min(A.FixedCellCount, A.GridCellCount) - 1;
    Edge = A.Start;
  } else {
    First = A.FirstGridCell;
    Last = A.GridCellCount - 1;
    Edge = A.FixedBoundary;
  }
  for (int32_t I = First; I <= Last; ++I) {
    const int32_t E = Extent(AAxis, I);
    if (E <= 0) continue;
    Edge += E + A.LineWidth;
    // A far edge includes the trailing line, so a pixel on a grid line maps to the cell before it;
    // a 20-pixel cell with a 1-pixel line at Start 0 answers pixel 20 with cell 0.
    if (Edge > AN) return I;
    // Stops past the visible scrolling area, so pixels beyond it give -1.
    if (Edge > A.GridExtent + A.LineWidth && AN >= A.FixedBoundary) break;
  }
  // Hidden cells are never returned, and pixels beyond the last cell also give -1.
  return -1;
}

TGridCoord TGridLayout::CalcCoordFromPoint(int32_t X, int32_t Y, const TGridDrawInfo& AInfo) const {
  return {CalcAxisCoord(TGridAxis::Horz, AInfo.Horz, X), CalcAxisCoord(TGridAxis::Vert, AInfo.Vert, Y)};
}

TGridCoord TGridLayout::MouseCoord(int32_t X, int32_t Y) const {
  // Recomputes the draw info on each call, and reports both coordinates as -1 if either axis
  // misses.
  TGridCoord C = CalcCoordFromPoint(X, Y, CalcDrawInfo());
  if (C.X < 0 || C.Y < 0) return {-1, -1};
  return C;
}

// For a scrolling index below FirstGridCell the loop adds nothing and the result is FixedBoundary.
int32_t TGridLayout::EdgeBefore(TGridAxis AAxis, const TGridAxisDrawInfo& A, int32_t AIndex) const {
  int32_t Edge, First;
  if (AIndex < A.FixedCellCount) {
    Edge = A.Start;
    First = 0;
  } else {
    Edge = A.FixedBoundary;
    First = A.FirstGridCell;
  }
  for (int32_t I = First; I < AIndex; ++I) {
    const int32_t E = Extent(AAxis, I);
    if (E > 0) Edge += E + A.LineWidth;
  }
  return Edge;
}

// Clips the cell range to what is on screen on each axis and returns an empty rect as soon as one
// axis has nothing visible.
TRect TGridLayout::BoxRect(const TGridDrawInfo& AInfo, TGridRect ARange, bool AIncludeLines) const {
  if (ARange.IsEmpty()) return {};
  int32_t Near[2], Far[2];
  const int32_t Starts[2] = {ARange.Left, ARange.Top};
  const int32_t Ends[2] = {ARange.Right, ARange.Bottom};
  for (int Ax = 0; Ax < 2; ++Ax) {
    const TGridAxis Axis = Ax == 0 ? TGridAxis::Horz : TGridAxis::Vert;
    const TGridAxisDrawInfo& A = Ax == 0 ? AInfo.Horz : AInfo.Vert;
    int32_t S = std::max(Starts[Ax], 0), E = std::min(Ends[Ax], A.GridCellCount - 1);
    if (E < S) return {};
    // The end falls in the scrolled-out span between the fixed cells and FirstGridCell.
    if (E >= A.FixedCellCount && E < A.FirstGridCell) {
      if (S >= A.FixedCellCount) return {};
      E = A.FixedCellCount - 1;  // only the fixed part of the range is on screen
    }
    if (S >= A.FixedCellCount) {
      // LastFullVisibleCell + 1 is the partly visible cell, which still counts as on screen.
      if (S > A.LastFullVisibleCell + 1) return {};
      if (S < A.FirstGridCell) S = A.FirstGridCell;
    }
    if (E >= A.FixedCellCount && E > A.LastFullVisibleCell)
      E = std::min(A.LastFullVisibleCell + 1, A.GridCellCount - 1);
    if (S >= A.FixedCellCount && S > E) return {};
    Near[Ax] = EdgeBefore(Axis, A, S);
    // A hidden end cell adds no width, and the far edge is clipped to GridExtent before the line
    // width is added.
    int32_t F = EdgeBefore(Axis, A, E) + std::max(Extent(Axis, E), 0);
    if (F > A.GridExtent) F = A.GridExtent;
    if (AIncludeLines) F += A.LineWidth;
    Far[Ax] = F;
  }
  return {Near[0], Near[1], Far[0], Far[1]};
}

TRect TGridLayout::CellRect(int32_t ACol, int32_t ARow) const {
  // For a merged cell this is the rectangle of its whole block.
  return BoxRect(MergedBlock(ACol, ARow), false);
}

// Walks back from ALast and keeps the lowest index whose cells through ALast still fit. In the
// CalcAxis example the room is 201, which drops to 136 and then 71, and the next step falls below
// 50, so the result is ALast-1.
int32_t TGridLayout::CalcMaxTopLeftAxis(TGridAxis AAxis, const TGridAxisDrawInfo& A, int32_t ALast) const {
  if (ALast < A.FixedCellCount) return ALast;
  int64_t Room = int64_t(A.GridExtent) + A.LineWidth;
  int32_t Result = ALast;
  for (int32_t I = ALast; I >= A.FixedCellCount; --I) {
    const int32_t E = Extent(AAxis, I);
    if (E <= 0) continue;  // a hidden cell as TopLeft shows the same; stay on a visible one
    Room -= E + A.LineWidth;
    if (Room < A.FixedBoundary) break;
    Result = I;
  }
  // If ALast alone does not fit, ALast is returned.
  return Result;
}

TGridCoord TGridLayout::CalcMaxTopLeft(TGridCoord ACell, const TGridDrawInfo& AInfo) const {
  return {CalcMaxTopLeftAxis(TGridAxis::Horz, AInfo.Horz, ACell.X),
          CalcMaxTopLeftAxis(TGridAxis::Vert, AInfo.Vert, ACell.Y)};
}

// Returns the signed pixel distance from the start of AFrom to the start of ATo, capped at
// ALimit+1 so callers can tell "more than ALimit" without walking every cell.
int32_t TGridLayout::AxisDistance(TGridAxis AAxis, const TGridAxisDrawInfo& A, int32_t AFrom, int32_t ATo,
                                  int32_t ALimit) const {
  const int32_t Lo = std::min(AFrom, ATo), Hi = std::max(AFrom, ATo);
  int64_t Sum = 0;
  for (int32_t I = Lo; I < Hi; ++I) {
    const int32_t E = Extent(AAxis, I);
    if (E > 0) Sum += E + A.LineWidth;
    if (Sum > ALimit) break;
  }
  // The cap is computed in 64 bits so ALimit at its maximum does not overflow.
  const int32_t D = int32_t(std::min<int64_t>(Sum, int64_t(ALimit) + 1));
  return ATo >= AFrom ? D : -D;
}

int32_t TGridLayout::VisibleCols() const {
  const TGridAxisDrawInfo A = CalcAxis(TGridAxis::Horz);
  // Counts from TopLeft to the last fully visible cell, and a single partly visible first cell
  // still counts as one.
  return A.LastFullVisibleCell - TopLeft.X + 1;
}

int32_t TGridLayout::VisibleRows() const {
  const TGridAxisDrawInfo A = CalcAxis(TGridAxis::Vert);
  return A.LastFullVisibleCell - TopLeft.Y + 1;
}

// ---------------------------------------------------------------- merged blocks

TGridRect TGridLayout::MergedBlock(int32_t ACol, int32_t ARow) const {
  // Walks only the cell's own row and column, so the result is the whole block only when each
  // merge ID covers a rectangle; touching areas with the same ID are joined.
  TGridRect R{ACol, ARow, ACol, ARow};
  if (!CellMerge()) return R;
  const int32_t M = MergeID(ACol, ARow);
  if (M == 0) return R;
  while (R.Left > 0 && MergeID(R.Left - 1, ARow) == M) --R.Left;
  while (R.Top > 0 && MergeID(ACol, R.Top - 1) == M) --R.Top;
  while (R.Right + 1 < ColCount && MergeID(R.Right + 1, ARow) == M) ++R.Right;
  while (R.Bottom + 1 < RowCount && MergeID(ACol, R.Bottom + 1) == M) ++R.Bottom;
  return R;
}

TGridCoord TGridLayout::MergedOrigin(int32_t ACol, int32_t ARow) const {
  const TGridRect R = MergedBlock(ACol, ARow);
  return {R.Left, R.Top};
}

// Needs just two lookups: the cell is the head when neither its left nor its upper neighbour
// shares its ID.
bool TGridLayout::IsMergeHead(int32_t ACol, int32_t ARow) const {
  if (!CellMerge()) return true;
  const int32_t M = MergeID(ACol, ARow);
  if (M == 0) return true;
  return !(ACol > 0 && MergeID(ACol - 1, ARow) == M) && !(ARow > 0 && MergeID(ACol, ARow - 1) == M);
}

namespace {
// Grows A to the bounding rectangle of A and B.
void Unite(TGridRect& A, const TGridRect& B) {
  A.Left = std::min(A.Left, B.Left);
  A.Top = std::min(A.Top, B.Top);
  A.Right = std::max(A.Right, B.Right);
  A.Bottom = std::max(A.Bottom, B.Bottom);
}

// Which part of one border line has been widened over already.
struct TScanned {
  // Line -1 means nothing has been scanned; Lo..Hi is the covered span, and Hi -1 makes it empty.
  int32_t Line = -1;
  int32_t Lo = 0;
  int32_t Hi = -1;
};
}  // namespace

// Widens until no merged block is cut by the range: staggered blocks (one
// reaching below the range, the next one beside it reaching further) need
// more than one pass. Each pass looks only at the parts of the border that
// are new, so the cost stays one walk over the final border.
TGridRect TGridLayout::WidenToMergedBlocks(TGridRect ARange) const {
  if (!CellMerge() || ARange.IsEmpty()) return ARange;
  // A single cell goes straight to MergedBlock.
  if (ARange.Left == ARange.Right && ARange.Top == ARange.Bottom) return MergedBlock(ARange.Left, ARange.Top);
  ARange.Left = std::max(ARange.Left, 0);
  ARange.Top = std::max(ARange.Top, 0);
  ARange.Right = std::min(ARange.Right, ColCount - 1);
  ARange.Bottom = std::min(ARange.Bottom, RowCount - 1);
  if (ARange.IsEmpty()) return ARange;

  TGridRect R = ARange;
  TScanned Left, Right, Top, Bottom;
  // Blocks of column C for rows R0..R1: a column run shares its vertical
  // extent, each cell of it contributes its own row run.
  auto ScanCol = [&](int32_t C, int32_t R0, int32_t R1, TGridRect& U) {
    // Finds each vertical run of one ID in column C, takes its full top and bottom, then widens
    // sideways using each of its rows inside R0..R1.
    for (int32_t Row = R0; Row <= R1;) {
      const int32_t M = MergeID(C, Row);
      if (M == 0) {
        ++Row;
        continue;
      }
      int32_t T = Row, B = Row;
      while (T > 0 && MergeID(C, T - 1) == M) --T;
      while (B + 1 < RowCount && MergeID(C, B + 1) == M) ++B;
      U.Top = std::min(U.Top, T);
      U.Bottom = std::max(U.Bottom, B);
      // Rows of the run outside R0..R1 are not scanned sideways now; once U grows they lie on the
      // new border and the next pass covers them.
      const int32_t Stop = std::min(B, R1);
      for (int32_t Y = Row; Y <= Stop; ++Y) {
        int32_t L = C, Rt = C;
        while (L > 0 && MergeID(L - 1, Y) == M) --L;
        while (Rt + 1 < ColCount && MergeID(Rt + 1, Y) == M) ++Rt;
        U.Left = std::min(U.Left, L);
        U.Right = std::max(U.Right, Rt);
      }
      Row = Stop + 1;
    }
  };
  // Takes the full block of every merged cell on the row.
  auto ScanRow = [&](int32_t Row, int32_t C0, int32_t C1, TGridRect& U) {
    for (int32_t C = C0; C <= C1; ++C)
      if (MergeID(C, Row) != 0) Unite(U, MergedBlock(C, Row));
  };
  // Scans only the part of Lo..Hi not covered earlier on the same line; after rows 2..3 of column
  // 1, a call for rows 1..5 scans only row 1 and rows 4..5.
  auto ScanLine = [&](TScanned& S, int32_t Line, int32_t Lo, int32_t Hi, bool Column, TGridRect& U) {
    auto Scan = [&](int32_t A, int32_t B) {
      if (A > B) return;
      if (Column)
        ScanCol(Line, A, B, U);
      else
        ScanRow(Line, A, B, U);
    };
    if (S.Line != Line) {
      Scan(Lo, Hi);
    } else {
      Scan(Lo, std::min(Hi, S.Lo - 1));
      Scan(std::max(Lo, S.Hi + 1), Hi);
    }
    // R only grows, so on an unchanged line the new span always contains the old one and merging
    // the bounds leaves no gap.
    if (S.Line == Line) {
      Lo = std::min(Lo, S.Lo);
      Hi = std::max(Hi, S.Hi);
    }
    S = {Line, Lo, Hi};
  };
  for (;;) {
    // U starts at R and only grows within the grid, so the loop ends.
    TGridRect U = R;
    ScanLine(Left, R.Left, R.Top, R.Bottom, true, U);
    ScanLine(Right, R.Right, R.Top, R.Bottom, true, U);
    ScanLine(Top, R.Top, R.Left, R.Right, false, U);
    ScanLine(Bottom, R.Bottom, R.Left, R.Right, false, U);
    if (U == R) return R;
    R = U;
  }
}

// ---------------------------------------------------------------- tree rows

bool TGridLayout::RowHasChildren(int32_t ARow) const {
  // A row has children when the next row is exactly one level deeper; the last row never has any.
  return IsTreeGrid() && ARow >= 0 && ARow < RowCount - 1 && RowLevel(ARow + 1) == RowLevel(ARow) + 1;
}

bool TGridLayout::RowHasNextSibling(int32_t ARow) const {
  if (!IsTreeGrid() || ARow < 0) return false;
  const uint8_t L = RowLevel(ARow);
  // Top-level rows never report a sibling.
  if (L == 0 || ARow >= RowCount - 1) return false;
  for (int32_t R = ARow + 1; R < RowCount; ++R) {
    const uint8_t RL = RowLevel(R);
    // A shallower row ends the parent's subtree; deeper rows are skipped, and same-level rows with
    // height 0 do not count.
    if (RL < L) return false;
    if (RL == L && GetRowHeight(R) != 0) return true;
  }
  return false;
}

int32_t TGridLayout::GetParentRow(int32_t ARow) const {
  if (ARow < 0 || ARow >= RowCount || !IsTreeGrid()) return -1;
  const uint8_t L = RowLevel(ARow);
  if (L == 0) return -1;
  // Stops above the fixed rows, so a fixed row is never reported as a parent.
  for (int32_t R = ARow - 1; R >= FixedRows; --R) {
    if (RowLevel(R) == L - 1) return R;
  }
  return -1;
}

int32_t TGridLayout::GetDescendantCount(int32_t ARow) const {
  if (!IsTreeGrid() || ARow < 0) return 0;
  const uint8_t L = RowLevel(ARow);
  int32_t N = 0;
  // Counts the unbroken run of deeper rows after ARow, hidden ones included.
  for (int32_t R = ARow + 1; R < RowCount && RowLevel(R) > L; ++R) ++N;
  return N;
}

// ---------------------------------------------------------------- scrolling

int32_t TGridLayout::MaxColOffset(const TGridDrawInfo& AInfo) const {
  // In pixel mode the offset scrolls within column 0's width; a 1000-pixel column with 400 visible
  // pixels gives 600.
  const int32_t Visible = AInfo.Horz.GridExtent - AInfo.Horz.FixedBoundary;
  return std::max(0, GetColWidth(0) - Visible);
}

// In pixel mode the third value is the visible width, the same amount a page step moves.
TScrollRange TGridLayout::ScrollRange(TGridAxis AAxis, const TGridDrawInfo& AInfo) const {
  const bool H = AAxis == TGridAxis::Horz;
  const TGridAxisDrawInfo& A = H ? AInfo.Horz : AInfo.Vert;
  if (H && PixelScrollMode()) {
    const int32_t Visible = std::max(0, A.GridExtent - A.FixedBoundary);
    return {0, MaxColOffset(AInfo), Visible};
  }
  const int32_t Count = H ? ColCount : RowCount;
  const int32_t Fixed = H ? FixedCols : FixedRows;
  if (Count <= Fixed) return {};
  const int32_t Max = CalcMaxTopLeftAxis(AAxis, A, Count - 1);
  // An empty range is returned when there are no scrolling cells or every one already fits.
  if (Max <= Fixed) return {};
  const int32_t First = H ? TopLeft.X : TopLeft.Y;
  // The third value is the count of fully visible cells, at least 1.
  return {Fixed, Max, std::max(1, A.LastFullVisibleCell - First + 1)};
}

// Returns the new ColOffset in horizontal pixel mode, otherwise the new TopLeft index. A must
// describe the current TopLeft.
int32_t TGridLayout::ScrollTarget(TGridAxis AAxis, TScrollCode ACode, int32_t APos, const TGridDrawInfo& AInfo,
                                  int32_t ALineStep) const {
  const bool H = AAxis == TGridAxis::Horz;
  const TGridAxisDrawInfo& A = H ? AInfo.Horz : AInfo.Vert;
  const bool Tracking = Options.Contains(goThumbTracking);
  if (H && PixelScrollMode()) {
    const int32_t Max = MaxColOffset(AInfo);
    int32_t V = ColOffset;
    switch (ACode) {
      case TScrollCode::LineUp: V -= std::max(1, ALineStep); break;
      case TScrollCode::LineDown: V += std::max(1, ALineStep); break;
      case TScrollCode::PageUp: V -= std::max(1, A.GridExtent - A.FixedBoundary); break;
      case TScrollCode::PageDown: V += std::max(1, A.GridExtent - A.FixedBoundary); break;
      case TScrollCode::ThumbPosition: V = APos; break;
      // Without goThumbTracking, drag positions leave the value unchanged and only the final thumb
      // position applies.
      case TScrollCode::ThumbTrack:
        if (Tracking) V = APos;
        break;
      case TScrollCode::Top: V = 0; break;
      case TScrollCode::Bottom: V = Max; break;
      default: break;
    }
    return std::clamp(V, 0, Max);
  }
  const int32_t Count = H ? ColCount : RowCount;
  const int32_t Min = H ? FixedCols : FixedRows;
  // With no scrolling cells the position stays as it is.
  if (Count <= Min) return H ? TopLeft.X : TopLeft.Y;
  const int32_t Max = std::max(Min, CalcMaxTopLeftAxis(AAxis, A, Count - 1));
  const int32_t Old = H ? TopLeft.X : TopLeft.Y;
  int32_t V = Old;
  int32_t Step = 0;
  switch (ACode) {
    case TScrollCode::LineUp: Step = -1; break;
    case TScrollCode::LineDown: Step = 1; break;
    case TScrollCode::PageUp:
      // Steps back so that the cell before Old ends the new page: Old 10 and a max top-left of 7
      // for cell 9 give 7. At Min the step is -1 and the clamp holds it.
      Step = -std::max(1, Old - (Old > Min ? CalcMaxTopLeftAxis(AAxis, A, Old - 1) : Old));
      break;
    // The last fully visible cell becomes the first: Old 10 with LastFullVisibleCell 14 gives 14.
    case TScrollCode::PageDown: Step = std::max(1, A.LastFullVisibleCell - Old); break;
    case TScrollCode::ThumbPosition: V = APos; break;
    case TScrollCode::ThumbTrack:
      if (Tracking) V = APos;
      break;
    case TScrollCode::Top: V = Min; break;
    case TScrollCode::Bottom: V = Max; break;
    default: break;
  }
  // Only line and page steps skip hidden cells; thumb, top and bottom targets are just clamped,
  // and a hidden cell at Min or Max is kept.
  if (Step != 0) {
    V = Old + Step;
    // A step onto a hidden cell is repeated while it still gets somewhere.
    const int32_t Unit = Step > 0 ? 1 : -1;
    while (V > Min && V < Max && Extent(AAxis, V) == 0) V += Unit;
  }
  return std::clamp(V, Min, Max);
}
