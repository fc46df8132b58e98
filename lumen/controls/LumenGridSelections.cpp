/*
 * The grid's selection kinds (whole rows, whole columns, a range widened to merged blocks, the
 * whole grid) each compute their cell rectangle from the owning container's grid layout, falling
 * back to zeros when no grid is reachable. TSelections owns the list plus an anchor range and
 * reports every add and delete to the grid through Changed, which also refreshes CanFill. A clone
 * copies each selection and points its Owner at the new container. Two free tests tell whether a
 * pixel point lies on a selection's frame or on its fill handle.
 */
#include "LumenGridSelections.h"

#include <cstdlib>

const TGridLayout* TGridSelection::Layout() const {
  return Owner && Owner->Grid() ? &Owner->Grid()->SelectionLayout() : nullptr;
}

bool TGridSelection::ContainsCell(const TGridCoord& ACell) {
  return Rect().Contains(ACell.X, ACell.Y);
}

void TRowSelection::GetRect(TGridRect& ARect) {
  const TGridLayout* L = Layout();
  // Rows span from the first editable column to the last column; without a layout the columns
  // collapse to 0 … 0.
  ARect = {L ? L->FirstEditCol() : 0, FirstRow, L ? L->ColCount - 1 : 0, LastRow};
}

std::unique_ptr<TGridSelection> TRowSelection::Clone() const {
  auto S = std::make_unique<TRowSelection>(FirstRow, LastRow);
  S->Owner = Owner;
  return S;
}

void TColSelection::GetRect(TGridRect& ARect) {
  const TGridLayout* L = Layout();
  ARect = {FirstCol, L ? L->FirstEditRow() : 0, LastCol, L ? L->RowCount - 1 : 0};
}

std::unique_ptr<TGridSelection> TColSelection::Clone() const {
  auto S = std::make_unique<TColSelection>(FirstCol, LastCol);
  S->Owner = Owner;
  return S;
}

// Passing false for AAdjustMerged marks the range as already adjusted, so it is never widened.
TRangeSelection::TRangeSelection(TGridRect ARect, bool AAdjustMerged)
    : FRect(GridRect({ARect.Left, ARect.Top}, {ARect.Right, ARect.Bottom})), Adjusted(!AAdjustMerged) {}

// Widened lazily: the blocks are those of the first read, and the shape
// stays even when the blocks change later.
void TRangeSelection::GetRect(TGridRect& ARect) {
  if (!Adjusted) {
    // Without a layout the range stays unadjusted and widening is retried on the next read.
    if (const TGridLayout* L = Layout()) {
      FRect = L->WidenToMergedBlocks(FRect);
      Adjusted = true;
    }
  }
  ARect = FRect;
}

std::unique_ptr<TGridSelection> TRangeSelection::Clone() const {
  // The false is overridden by copying Adjusted, so a copy of a not yet widened range still widens
  // on its first read.
  auto S = std::make_unique<TRangeSelection>(FRect, false);
  S->Adjusted = Adjusted;
  S->Owner = Owner;
  return S;
}

void TFullSelection::GetRect(TGridRect& ARect) {
  const TGridLayout* L = Layout();
  if (!L) {
    ARect = {};
    return;
  }
  ARect = {L->FirstEditCol(), L->FirstEditRow(), L->ColCount - 1, L->RowCount - 1};
}

std::unique_ptr<TGridSelection> TFullSelection::Clone() const {
  auto S = std::make_unique<TFullSelection>();
  S->Owner = Owner;
  return S;
}

TSelections::TSelections(IGridSelectionOwner* AGrid)
    : FGrid(AGrid), FAnchor(std::make_unique<TRangeSelection>(TGridRect{0, 0, 0, 0}, true)) {
  FAnchor->Owner = this;
}

void TSelections::Changed(TGridSelection* ASelection, TSelectoinNotification AAction) {
  if (!FGrid) return;
  FGrid->SelectionChanged(ASelection, AAction);
  // Read after the notification, so CanFill reflects the list as it is after the change.
  CanFill = FGrid->SelectionsCanFill();
}

void TSelections::Add(std::unique_ptr<TGridSelection> ASelection, bool AClear) {
  if (AClear) Clear();
  ASelection->Owner = this;
  FList.push_back(std::move(ASelection));
  Changed(FList.back().get(), snAdded);
}

void TSelections::SetRange(const TGridRect& ARect, bool AClear) {
  if (AClear) Clear();
  if (!FGrid) return;
  const TGridLayout& L = FGrid->SelectionLayout();
  // A range starting in a fixed row or column is dropped, though the clear has already happened;
  // with FirstEditCol 1, a Left of 0 adds nothing.
  if (ARect.Left >= L.FirstEditCol() && ARect.Top >= L.FirstEditRow())
    Add(std::make_unique<TRangeSelection>(ARect, false));
}

void TSelections::Delete(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= Count()) throw EListError(Format("List index out of bounds (%d)", AIndex));
  // Moved out before erasing so the selection stays alive while Changed reports it, and is
  // destroyed on return.
  std::unique_ptr<TGridSelection> Item = std::move(FList[size_t(AIndex)]);
  FList.erase(FList.begin() + AIndex);
  Changed(Item.get(), snDeleted);
}

void TSelections::Clear() {
  while (!FList.empty()) Delete(Count() - 1);
}

void TSelections::ReplaceLast(std::unique_ptr<TGridSelection> ASelection) {
  if (!FList.empty()) Delete(Count() - 1);
  Add(std::move(ASelection));
}

TGridSelection* TSelections::GetItem(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError(Format("List index out of bounds (%d)", AIndex));
  return FList[size_t(AIndex)].get();
}

bool TSelections::ContainsCell(const TGridCoord& ACell) const {
  for (const auto& S : FList)
    if (S->ContainsCell(ACell)) return true;
  return false;
}

bool TSelections::ContainsRowOrCol(int32_t ACol, int32_t ARow) const {
  for (const auto& S : FList) {
    const TGridRect R = S->Rect();
    // A hit in either band counts: a range over columns 2 … 4 and rows 5 … 6 matches (3, 99).
    if ((ACol >= R.Left && ACol <= R.Right) || (ARow >= R.Top && ARow <= R.Bottom)) return true;
  }
  return false;
}

bool TSelections::CoversLine(int32_t ACol, int32_t ARow) const {
  for (const auto& S : FList)
    if (S->ContainsIndex(ACol, ARow)) return true;
  return false;
}

std::unique_ptr<TSelections> TSelections::Clone() const {
  auto C = std::make_unique<TSelections>(FGrid);
  for (const auto& S : FList) {
    auto Copy = S->Clone();
    // Copies belong to the new container, not the one they were cloned from.
    Copy->Owner = C.get();
    C->FList.push_back(std::move(Copy));
  }
  return C;
}

bool IsOnSelectionBorder(const TRect& R, TPoint P) {
  // R is the selection's pixel rectangle; its far edges are the last pixel
  // line plus one, as the grid draws the frame there.
  const bool NearV = (std::abs(P.X - R.Left) <= 2 || std::abs(P.X - R.Right) <= 2) && P.Y >= R.Top - 2 &&
                     P.Y <= R.Bottom + 2;
  const bool NearH = (std::abs(P.Y - R.Top) <= 2 || std::abs(P.Y - R.Bottom) <= 2) && P.X >= R.Left - 2 &&
                     P.X <= R.Right + 2;
  return NearV || NearH;
}

bool IsOnFillHandle(const TGridSelection& ASelection, const TRect& ARect, TPoint P) {
  TRect H;
  // The handle's pixel rectangle comes from the selection itself, given its frame rectangle.
  ASelection.GetHandleRect(ARect, H);
  return H.Contains(P);
}
