/*
 * Implements a grid control on a Qt scroll area, a draw grid that routes its hooks to callback
 * events, and an in-place editor (with a multi-line box) that floats over the current cell.
 * Counts, extents, top-left, options and fixed bands live in FLayout, which reads row heights,
 * merge IDs and read-only state back through the grid's virtual hooks; the selections live in
 * FSelections. Qt events run through RunControlEvent into MouseDown/MouseMove/MouseUp, KeyDown and
 * WndProc, which drive the FGridState machine for sizing, selecting, filling and moving, while a
 * scroll timer replays the last pointer position. PaintGrid splits the viewport into header,
 * fixed-edit and scrolling regions, DrawCells paints each one, and overlays are drawn on top.
 * Between BeginUpdate and EndUpdate, layout work and scrolling to the current cell are only
 * flagged. The editor loads its text through GetEditText and stores it through SetEditText when it
 * hides.
 */
#include "LumenGrid.h"

#include <QApplication>
#include <QColorDialog>
#include <QDrag>
#include <QMimeData>
#include <QMenu>
#include <QScreen>
#include <QStyleOptionButton>
#include <QTreeWidgetItemIterator>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

#include "AutoComplete.h"
#include "LumenControlUtils.h"
#include "LumenImageList.h"
#include "LumenStrUtils.h"
#include "LumenGridThemes.h"
#include "LumenGridTypesQt.h"
#include "VelaMsgBox.h"

namespace {

// The fill and move cursors, drawn here: a thick cross and a four-way arrow.
QCursor GridFillCursor() {
  // Built once, on the first call, and shared by every grid: a 17x17 transparent pixmap gets a
  // white cross and a narrower black cross over it, and its hot spot (8, 8) is the pixmap's centre
  // pixel.
  static const QCursor C = [] {
    QPixmap P(17, 17);
    P.fill(Qt::transparent);
    QPainter G(&P);
    G.fillRect(6, 1, 5, 15, Qt::white);
    G.fillRect(1, 6, 15, 5, Qt::white);
    G.fillRect(7, 2, 3, 13, Qt::black);
    G.fillRect(2, 7, 13, 3, Qt::black);
    return QCursor(P, 8, 8);
  }();
  return C;
}

// Uses Qt's stock four-way size cursor rather than a drawn pixmap.
QCursor GridMoveCursor() { return QCursor(Qt::SizeAllCursor); }

// TRect keeps right and bottom as edges, so width and height are differences: {10, 20, 30, 25}
// becomes QRect(10, 20, 20, 5).
QRect ToQRect(const TRect& R) { return QRect(R.Left, R.Top, R.Right - R.Left, R.Bottom - R.Top); }

// A posted message; dropped with the grid when the grid is gone first.
class TGridMessageEvent : public QEvent {
public:
  // Carries a copy of the message; event() recognises the type GridMessageEventType, then hands
  // the copy to WndProc.
  explicit TGridMessageEvent(const TMessage& M) : QEvent(QEvent::Type(GridMessageEventType)), Message(M) {}
  TMessage Message;
};

// Period in milliseconds of FScrollTimer, which replays the last pointer position during drags so
// that the view keeps scrolling while the mouse is still.
constexpr int ScrollTimerInterval = 60;

}  // namespace

// FLayout gets the grid as its hook owner, and the selections and editor factory exist before
// Initialize needs them. Scroll-bar actions are sent to OnBarAction inside RunControlEvent, so a
// failing handler is handled like any other control event.
TLumenCustomGrid::TLumenCustomGrid(QWidget* AParent) : QAbstractScrollArea(AParent), FLayout(this) {
  FSelections = std::make_unique<TSelections>(this);
  FEditorFactory = std::make_unique<TGridEditorFactory>(this);
  setFont(LumenDefaultFont());
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setMouseTracking(true);
  setFrameShape(QFrame::StyledPanel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // actionTriggered comes before the bar applies its new value, which lets OnBarAction read
  // sliderPosition and then set the bar back to the place the grid really moved to.
  connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
          [this](int A) { RunControlEvent([&] { OnBarAction(Qt::Horizontal, A); }); });
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
          [this](int A) { RunControlEvent([&] { OnBarAction(Qt::Vertical, A); }); });
  // The starting widget size is the column count times the default width by the row count times
  // the default height.
  resize(FLayout.ColCount * FLayout.DefaultColWidth, FLayout.RowCount * FLayout.DefaultRowHeight);
  // Puts the top-left at the first scrolling cell and sets the current cell, the anchor and the
  // one-cell selection to it.
  Initialize();
}

TLumenCustomGrid::~TLumenCustomGrid() {
  // Clears the layout's hooks so the layout no longer calls the grid's virtual getters while the
  // grid is being destroyed.
  FLayout.SetHooks(nullptr);
}

// ---------------------------------------------------------------- hooks

int32_t TLumenCustomGrid::LayoutRowHeight(int32_t ARow) const {
  // The layout asks through const adapters, but the virtual getters are non-const, hence the
  // const_cast. An override such as a subclass's GetRowHeight therefore changes the geometry the
  // layout computes.
  return const_cast<TLumenCustomGrid*>(this)->GetRowHeight(ARow);
}
int32_t TLumenCustomGrid::LayoutMergeID(int32_t ACol, int32_t ARow) const {
  return const_cast<TLumenCustomGrid*>(this)->GetMergeID(ACol, ARow);
}
bool TLumenCustomGrid::LayoutIsTreeGrid() const { return const_cast<TLumenCustomGrid*>(this)->IsTreeGrid(); }
uint8_t TLumenCustomGrid::LayoutRowLevel(int32_t ARow) const {
  return const_cast<TLumenCustomGrid*>(this)->GetRowLevel(ARow);
}
int32_t TLumenCustomGrid::LayoutRowStyle(int32_t ARow) const {
  return const_cast<TLumenCustomGrid*>(this)->GetRowStyle(ARow);
}
bool TLumenCustomGrid::LayoutReadOnly(int32_t ACol, int32_t ARow) const {
  return const_cast<TLumenCustomGrid*>(this)->QueryReadOnly(ACol, ARow);
}

// ---------------------------------------------------------------- virtual operations

TEditStyle TLumenCustomGrid::GetEditStyle(int32_t ACol, int32_t ARow) {
  // Defaults to esCustom when the editor factory has an editor for the cell and esSimple
  // otherwise; the event may then replace the style.
  TEditStyle S = FEditorFactory->Find(ACol, ARow) ? esCustom : esSimple;
  if (OnQueryEditStyle) OnQueryEditStyle(this, ACol, ARow, S);
  return S;
}
// The identity by default; ExtendHeaderSelection sends its row range through this so a subclass
// can widen it, for example to keep a parent row together with its children.
void TLumenCustomGrid::AdjustRowRange(const TGridRect& ARect, TGridRect& AResult) { AResult = ARect; }
int32_t TLumenCustomGrid::GetMergeID(int32_t, int32_t) { return 0; }
void TLumenCustomGrid::SetMergeID(int32_t, int32_t, int32_t) {}

void TLumenCustomGrid::SetTabStop(int32_t AIndex, bool AValue) {
  // Tab stops are allocated at the first write, one per column and all set to 1; an index outside
  // 0..ColCount-1 throws.
  if (!FLayout.TabStops.Assigned()) FLayout.TabStops.Update(FLayout.ColCount, 1);
  if (AIndex < 0 || AIndex >= FLayout.TabStops.Count()) throw EGridException(SGridIndexOutOfRange);
  FLayout.TabStops.Set(AIndex, AValue ? 1 : 0);
}

void TLumenCustomGrid::SetColWidth(int32_t AIndex, int32_t AWidth) {
  // Widths are allocated at the first write, every column at the default width. An index outside
  // the columns throws.
  if (!FLayout.ColWidths.Assigned()) FLayout.ColWidths.Update(FLayout.ColCount, FLayout.DefaultColWidth);
  if (AIndex < 0 || AIndex >= FLayout.ColWidths.Count()) throw EGridException(SGridIndexOutOfRange);
  // An unchanged width still repaints, but raises no layout work and no event.
  if (FLayout.ColWidths.Get(AIndex, 0) == AWidth) {
    InvalidateGrid();
    return;
  }
  FLayout.ColWidths.Set(AIndex, AWidth);
  // Inside an update only the pending flag is set; EndUpdate then runs UpdateScrollRange once for
  // the whole batch.
  if (FUpdateCount > 0) {
    FPendingLayout = true;
    return;
  }
  // The scroll range and the repaint come first, so the OnColWidthsChanged handler sees a grid
  // already laid out for the new width.
  ColWidthsChanged();
  DoColWidthsChanged(AIndex);
}

// Returns the stored height (the default while no heights are allocated); subclasses override this
// to map rows elsewhere.
int32_t TLumenCustomGrid::GetRowHeight(int32_t AIndex) { return FLayout.StoredRowHeight(AIndex); }

// Works like SetColWidth, except that an unchanged height returns with no repaint.
void TLumenCustomGrid::SetRowHeight(int32_t AIndex, int32_t AHeight) {
  if (!FLayout.RowHeights.Assigned()) FLayout.RowHeights.Update(FLayout.RowCount, FLayout.DefaultRowHeight);
  if (AIndex < 0 || AIndex >= FLayout.RowHeights.Count()) throw EGridException(SGridIndexOutOfRange);
  if (FLayout.RowHeights.Get(AIndex, 0) == AHeight) return;
  FLayout.RowHeights.Set(AIndex, AHeight);
  if (FUpdateCount > 0) {
    FPendingLayout = true;
    return;
  }
  // Runs the per-row hook, then the scroll-range update and repaint, then the OnRowHeightsChanged
  // event, in that order.
  RowHeightChanged(AIndex, AHeight);
  RowHeightsChanged();
  DoRowHeightsChanged(AIndex);
}

// Empty hook by default; it runs once per applied row height, before the layout is refreshed.
void TLumenCustomGrid::RowHeightChanged(int32_t, int32_t) {}
// The tree queries fall back to the layout's answers; IsTreeGrid, GetRowLevel and the expand state
// below say there is no tree unless a subclass says otherwise.
int32_t TLumenCustomGrid::GetParentRow(int32_t ARow) { return FLayout.GetParentRow(ARow); }
bool TLumenCustomGrid::RowHasChildren(int32_t ARow) { return FLayout.RowHasChildren(ARow); }
bool TLumenCustomGrid::RowHasNextSibling(int32_t ARow) { return FLayout.RowHasNextSibling(ARow); }
bool TLumenCustomGrid::IsTreeGrid() { return false; }
uint8_t TLumenCustomGrid::GetRowLevel(int32_t) { return 0; }
bool TLumenCustomGrid::GetRowExpanded(int32_t) { return false; }
void TLumenCustomGrid::SetRowExpandedCore(int32_t, bool) {}

// A count of 0 or less becomes 1. At least one scrolling column must remain, so the fixed columns
// are cut to AValue-1 before the resize; SetFixedCols would throw for a value not below the
// current count. ResetCurrent then returns to the old current cell as far as it still exists.
void TLumenCustomGrid::SetColCount(int32_t AValue) {
  if (AValue <= 0) AValue = 1;
  if (AValue == FLayout.ColCount) return;
  const TGridCoord Old = FCurrent;
  if (FLayout.FixedCols >= AValue) SetFixedCols(AValue - 1);
  ChangeSize(AValue, FLayout.RowCount);
  ResetCurrent(Old.X, Old.Y);
}

// A grid keeps one row at least, as it keeps one column: no row -1 may
// reach a hook or an extent.
void TLumenCustomGrid::SetRowCount(int32_t AValue) {
  // Unlike columns, fixed rows may take up every row: shrinking 3 rows with 2 fixed to 1 sets
  // FixedRows to 1, which equals RowCount. PaintGrid then draws the header bands only.
  if (AValue <= 0) AValue = 1;
  if (AValue == FLayout.RowCount) return;
  const TGridCoord Old = FCurrent;
  if (AValue < FLayout.FixedRows) SetFixedRows(AValue);
  ChangeSize(FLayout.ColCount, AValue);
  ResetCurrent(Old.X, Old.Y);
}

// Keeps the scroll position where it can, unlike SetRowCount: a top row of 40 after shrinking to
// 30 rows becomes 29, and a top row inside the fixed band becomes FixedRows. SetRow and SetCol
// then move the current cell with the normal focus path.
void TLumenCustomGrid::ResetRowCount(int32_t AValue) {
  if (AValue <= 0) AValue = 1;
  if (AValue == FLayout.RowCount) return;
  const TGridCoord Old = FCurrent;
  if (AValue < FLayout.FixedRows) SetFixedRows(AValue);
  ChangeSize(FLayout.ColCount, AValue);
  FLayout.TopLeft.X = std::max(FLayout.TopLeft.X, FLayout.FixedCols);
  FLayout.TopLeft.Y = FLayout.TopLeft.Y < FLayout.FixedRows ? FLayout.FixedRows : std::min(FLayout.TopLeft.Y, AValue - 1);
  SetRow(std::min(Old.Y, FLayout.RowCount - 1));
  SetCol(std::min(Old.X, FLayout.ColCount - 1));
}

// Applies new counts and rolls back counts, fixed counts and top-left if any step throws.
// SizeChanged already sees the new counts in FLayout while the extent arrays still have their old
// lengths, because Relayout runs after it.
void TLumenCustomGrid::ChangeSize(int32_t ANewColCount, int32_t ANewRowCount) {
  const int32_t OldCols = FLayout.ColCount, OldRows = FLayout.RowCount;
  const int32_t OldFixedCols = FLayout.FixedCols, OldFixedRows = FLayout.FixedRows;
  const TGridCoord OldTopLeft = FLayout.TopLeft;
  FLayout.ColCount = ANewColCount;
  FLayout.RowCount = ANewRowCount;
  // Never negative: a grid shrunk to nothing keeps no fixed cells.
  if (ANewColCount < FLayout.FixedCols) FLayout.FixedCols = std::max(0, ANewColCount - 1);
  if (ANewRowCount < FLayout.FixedRows) FLayout.FixedRows = std::max(0, ANewRowCount - 1);
  // A fixed-edit band is part of the fixed band, so it may never be longer than it.
  FLayout.FixedEditCols = std::min(FLayout.FixedEditCols, FLayout.FixedCols);
  FLayout.FixedEditRows = std::min(FLayout.FixedEditRows, FLayout.FixedRows);
  // Only arrays that were allocated are resized; an unallocated array means every entry has the
  // default.
  auto Relayout = [&] {
    if (FLayout.ColWidths.Assigned()) FLayout.ColWidths.Update(FLayout.ColCount, FLayout.DefaultColWidth);
    if (FLayout.TabStops.Assigned()) FLayout.TabStops.Update(FLayout.ColCount, 1);
    if (FLayout.RowHeights.Assigned()) FLayout.RowHeights.Update(FLayout.RowCount, FLayout.DefaultRowHeight);
  };
  try {
    SizeChanged(OldCols, ANewColCount, OldRows, ANewRowCount);
    Relayout();
    TGridCoord NewCur = FCurrent;
    // A current row past the new end moves to the last row whose height is not 0, scanning
    // upwards. Shrinking to 6 rows with row 5 hidden moves current row 8 to row 4; the scan stops
    // at row 0 even if row 0 is hidden.
    if (NewCur.Y >= FLayout.RowCount) {
      int32_t R = FLayout.RowCount - 1;
      while (R > 0 && FLayout.GetRowHeight(R) == 0) --R;
      NewCur.Y = R;
    }
    if (NewCur.X >= FLayout.ColCount) {
      int32_t C = FLayout.ColCount - 1;
      while (C > 0 && FLayout.GetColWidth(C) == 0) --C;
      NewCur.X = C;
    }
    // Moves without asking the handlers (ACheck is false): a resize cannot be refused, and the
    // cell is scrolled into view.
    if (!(NewCur == FCurrent)) MoveCurrent(NewCur.X, NewCur.Y, true, false, true, true);
    if (!(FAnchor == NewCur)) MoveAnchor(NewCur);
    // A top-left past the new end is clamped to the last line, never into the fixed band.
    if (FLayout.TopLeft.X >= FLayout.ColCount) FLayout.TopLeft.X = std::max(FLayout.FixedCols, FLayout.ColCount - 1);
    if (FLayout.TopLeft.Y >= FLayout.RowCount) FLayout.TopLeft.Y = std::max(FLayout.FixedRows, FLayout.RowCount - 1);
    InvalidateGrid();
    UpdateScrollRange();
    // CountsChanged runs after the scroll range is settled, so subclasses see the final layout.
    CountsChanged(OldCols, OldRows);
  } catch (...) {
    FLayout.ColCount = OldCols;
    FLayout.RowCount = OldRows;
    FLayout.FixedCols = OldFixedCols;
    FLayout.FixedRows = OldFixedRows;
    FLayout.TopLeft = OldTopLeft;
    Relayout();
    InvalidateGrid();
    throw;
  }
  (void)OldTopLeft;
  // Re-derives the selection from the current cell and anchor only once the resize has succeeded.
  FSelections->SetRange(GetSelection(), true);
}

bool TLumenCustomGrid::IsPartedCell(int32_t, int32_t) { return false; }

// False for an empty list and for any list holding a selection that is not a row selection;
// MouseDown starts a row drag only when this holds.
bool TLumenCustomGrid::AllSelectionsAreRows() {
  if (FSelections->IsEmpty()) return false;
  for (int32_t I = 0; I < FSelections->Count(); ++I)
    if (!dynamic_cast<TRowSelection*>(FSelections->GetItem(I))) return false;
  return true;
}

bool TLumenCustomGrid::IsSpecRegion(int32_t, int32_t) { return false; }
bool TLumenCustomGrid::IsCheckBoxHit(int32_t, int32_t) { return false; }
bool TLumenCustomGrid::IsCheckBoxCell(int32_t, int32_t) { return false; }
bool TLumenCustomGrid::IsUnicodeCell(int32_t, int32_t) { return false; }
void TLumenCustomGrid::GetCellTextRect(int32_t, int32_t, const TRect& ACellRect, TRect& ATextRect) {
  ATextRect = ACellRect;
}

// Blends highlight into window colour with a weight of 30 when the grid has focus and 100 when it
// does not.
TColor TLumenCustomGrid::GetSelectionColor() {
  return BlendColor(clHighlight, clWindow, hasFocus() ? 30 : 100);
}

// The identity by default. Each invalidation runs its range through here so a subclass can add
// cells that draw buttons beside the range.
void TLumenCustomGrid::GetEditButtonRange(const TGridRect& ARange, TGridRect& AResult) { AResult = ARange; }

// Does nothing unless default drawing is on and a paint is in progress (FCanvas is set only inside
// PaintGrid). Besides the fill, it sets the font and the text pen that later drawing in the cell
// uses.
void TLumenCustomGrid::DrawCellBackground(int32_t, int32_t, TGridDrawState AState, const TRect& ARect) {
  if (!DefaultDrawing || !FCanvas) return;
  QPainter& P = *FCanvas;
  P.setFont(font());
  TColor Brush;
  // The focused cell keeps the window colour unless goDrawFocusSelected or goRowSelect is set, so
  // the cell being edited stands out within the selection.
  const bool Selected = (AState & gdSelected) &&
                        (!(AState & gdFocused) || FLayout.Options.Contains(goDrawFocusSelected) ||
                         FLayout.Options.Contains(goRowSelect));
  if (Selected) {
    Brush = (AState & gdFixed) ? FixedColor : clHighlight;
    P.setPen(ToQColor(clHighlightText));
  } else {
    Brush = (AState & gdFixed) ? FixedColor : Color;
    P.setPen(ToQColor(FontColor));
  }
  // With FillBackground off, the background is left as it is, but the pen colour chosen above
  // still applies.
  if (FillBackground) P.fillRect(ToQRect(ARect), ToQColor(Brush));
}

// Draws the right and bottom grid lines per cell, and only in cell-merge mode, where a merged
// block must cover the lines between its cells. Without merging, the line pen is not used at all
// here.
void TLumenCustomGrid::DrawCell(int32_t ACol, int32_t ARow, const TRect& ARect, TGridDrawState AState) {
  if (!FLayout.CellMerge() || !FCanvas) return;
  QPainter& P = *FCanvas;
  const bool Header = ACol < FLayout.FixedCols || ARow < FLayout.FixedRows;
  const bool HeaderLine = ACol < FLayout.FirstEditCol() || ARow < FLayout.FirstEditRow();
  // Lines of the header band (before the first editable row or column) always take GridLineColor;
  // other cells take FixedColor when drawn as fixed and GridLineColor otherwise.
  const TColor Given = (AState & gdFixed) ? FixedColor : GridLineColor;
  const int W = FLayout.GridLineWidth;
  QPen Pen(ToQColor(HeaderLine ? GridLineColor : Given));
  Pen.setWidth(std::max(1, W));
  Pen.setCapStyle(Qt::FlatCap);
  Pen.setJoinStyle(Qt::MiterJoin);
  // Lines sit centred on the gap after the cell: W=1 puts them at Bottom and Right, W=3 at
  // Bottom+1 and Right+1.
  const int Y = ARect.Bottom + W / 2, X = ARect.Right + W / 2;
  if (Header || FLayout.Options.Contains(goHorzLine)) {
    QPen Bottom = Pen;
    // Without goFixedHorzLine the bottom line is drawn in FixedColor, for data cells too.
    if (!FLayout.Options.Contains(goFixedHorzLine)) Bottom.setColor(ToQColor(FixedColor));
    P.setPen(Bottom);
    P.drawLine(ARect.Left, Y, X, Y);
  }
  if (Header || FLayout.Options.Contains(goVertLine)) {
    QPen Right = Pen;
    if (!FLayout.Options.Contains(goFixedVertLine)) Right.setColor(ToQColor(FixedColor));
    P.setPen(Right);
    // The vertical line runs from the bottom line's level up to half a line width above the cell,
    // so with flat caps it meets the horizontal line of the cell above.
    P.drawLine(X, Y, X, ARect.Top - (W + 1) / 2);
  }
}

// The second pass over merged blocks: each block that showed in the area
// once, with its whole pixel rectangle.
void TLumenCustomGrid::DrawMergedCells(const TRect& AArea) {
  // FMergedPass was filled by DrawCells for the region just painted; each entry holds a block's
  // origin and its full pixel rectangle.
  const QRect Area(AArea.Left, AArea.Top, AArea.Right - AArea.Left, AArea.Bottom - AArea.Top);
  for (const auto& [Origin, Rect] : FMergedPass)
    if (ToQRect(Rect).intersects(Area)) DrawMergedCell(Origin.X, Origin.Y, Rect, 0);
}

void TLumenCustomGrid::DrawOuterLines(const TGridDrawInfo& AInfo) {
  // Draws only the left and top edges, from the origin to the grid boundaries; the other edges are
  // the cells' own lines.
  if (!DrawFrameLines || !FCanvas) return;
  QPen Pen(ToQColor(GridLineColor));
  Pen.setWidth(std::max(1, FLayout.GridLineWidth));
  FCanvas->setPen(Pen);
  FCanvas->drawLine(0, AInfo.Vert.GridBoundary, 0, 0);
  FCanvas->drawLine(0, 0, AInfo.Horz.GridBoundary, 0);
}

void TLumenCustomGrid::AfterDrawCell(int32_t, int32_t, TGridDrawState, const TRect&) {}
void TLumenCustomGrid::DrawMergedCell(int32_t, int32_t, const TRect&, int) {}
// Allows every cell by default; the draw grid asks OnSelectCell instead.
bool TLumenCustomGrid::SelectCell(int32_t, int32_t) { return true; }
void TLumenCustomGrid::FixedRowsChanged(int32_t, int32_t) {}

bool TLumenCustomGrid::IsCellSelected(int32_t ACol, int32_t ARow) {
  return FSelections->ContainsCell({ACol, ARow});
}

// Ignores cells out of range and any call during an update, and repaints the whole merged block
// that contains the cell.
void TLumenCustomGrid::InvalidateCell(int32_t ACol, int32_t ARow) {
  if (ACol >= FLayout.ColCount || ARow >= FLayout.RowCount || ACol < 0 || ARow < 0 || FUpdateCount > 0) return;
  InvalidateGridRect(FLayout.MergedBlock(ACol, ARow));
}

// Repaints the visible columns from the left column plus one extra for the partly shown one, and
// the fixed columns separately, since they do not scroll.
void TLumenCustomGrid::InvalidateRow(int32_t ARow) {
  if (FUpdateCount > 0 || ARow < 0) return;
  InvalidateGridRect({FLayout.TopLeft.X, ARow, FLayout.TopLeft.X + VisibleColCount() + 1, ARow});
  if (FLayout.FixedCols > 0) InvalidateGridRect({0, ARow, FLayout.FixedCols - 1, ARow});
}

// ---------------------------------------------------------------- operations of the second kind

bool TLumenCustomGrid::SetScrollRange(Qt::Orientation ABar, int32_t AMin, int32_t AMax, int32_t APage) {
  // Signals are blocked so that setting the range does not fire actions back into the grid. The
  // maximum is kept at or above the minimum and the page at 1 or more. The filter grid overrides
  // this to watch the bars.
  QScrollBar* Bar = ABar == Qt::Horizontal ? horizontalScrollBar() : verticalScrollBar();
  const QSignalBlocker Block(Bar);
  Bar->setRange(AMin, std::max(AMin, AMax));
  Bar->setPageStep(std::max(1, APage));
  Bar->setSingleStep(1);
  return true;
}

void TLumenCustomGrid::DoColWidthsChanged(int32_t ACol) {
  if (OnColWidthsChanged) OnColWidthsChanged(this, ACol);
}
void TLumenCustomGrid::DoRowHeightsChanged(int32_t ARow) {
  if (OnRowHeightsChanged) OnRowHeightsChanged(this, ARow);
}
void TLumenCustomGrid::DoKeyDown(uint16_t& AKey, TShiftState AShift) {
  if (OnKeyDown) OnKeyDown(this, AKey, AShift);
}
void TLumenCustomGrid::DoKeyUp(uint16_t& AKey, TShiftState AShift) {
  if (OnKeyUp) OnKeyUp(this, AKey, AShift);
}

// True unless the OnBeforeMoveCurrent handler clears it.
bool TLumenCustomGrid::CanMoveCurrent(TGridCoord AOld, TGridCoord ANew, TMoveReason AReason) {
  bool Can = true;
  if (OnBeforeMoveCurrent) OnBeforeMoveCurrent(this, AOld, ANew, AReason, Can);
  return Can;
}

// Reports the new current cell (FCurrent) together with the old one.
void TLumenCustomGrid::DoMoveCurrent(TGridCoord AOld, TMoveReason AReason) {
  if (OnMoveCurrent) OnMoveCurrent(this, AOld, FCurrent, AReason);
}

void TLumenCustomGrid::SizeChanged(int32_t, int32_t, int32_t, int32_t) {}

// Only an added row selection is changed: its rows are widened to cover any merged block they cut,
// so rows 3..4 inside a block spanning rows 2..5 become 2..5.
void TLumenCustomGrid::SelectionChanged(TGridSelection* ASelection, TSelectoinNotification AAction) {
  if (AAction != snAdded) return;
  if (auto* Rows = dynamic_cast<TRowSelection*>(ASelection)) {
    const TGridRect W = FLayout.WidenToMergedBlocks(Rows->Rect());
    Rows->FirstRow = W.Top;
    Rows->LastRow = W.Bottom;
  }
}

// False unless the handler says otherwise; MoveCurrent refuses to move onto a read-only cell.
bool TLumenCustomGrid::QueryReadOnly(int32_t ACol, int32_t ARow) {
  bool R = false;
  if (OnQueryReadOnly) OnQueryReadOnly(this, ACol, ARow, R);
  return R;
}

// Keys are taken only while some row lies at or below the first editable row; a grid made of
// header rows gives every key away.
bool TLumenCustomGrid::CanGridAcceptKey(uint16_t, TShiftState) {
  return FLayout.FirstEditRow() < FLayout.RowCount;
}

// The handler is asked about the row being left (the current row), not the one being entered.
bool TLumenCustomGrid::CanChangeRow() {
  bool Can = true;
  if (OnQueryRowChange) OnQueryRowChange(this, FCurrent.Y, Can);
  return Can;
}

int32_t TLumenCustomGrid::GetRowStyle(int32_t) { return 0; }
void TLumenCustomGrid::CountsChanged(int32_t, int32_t) {}
// After a scroll, an editor that is showing at a cell (FInplaceCol 0 or more) is moved to the
// cell's new place.
void TLumenCustomGrid::TopLeftChanged() {
  if (FEditorMode && FInplaceEdit && FInplaceCol >= 0) {
    FInplaceEdit->UpdateLoc(EditorRect());
  }
}
// Both extent hooks refresh the scroll range before the repaint, because the new extents can show
// or hide a bar.
void TLumenCustomGrid::ColWidthsChanged() {
  UpdateScrollRange();
  InvalidateGrid();
}
void TLumenCustomGrid::RowHeightsChanged() {
  UpdateScrollRange();
  InvalidateGrid();
}

// ---------------------------------------------------------------- model writers

void TLumenCustomGrid::Initialize() {
  // The current cell is clamped to the last index, so with every row fixed (FixedRows 2 of 2) the
  // top-left row is 2 but the current row is 1.
  FLayout.TopLeft = {FLayout.FixedCols, FLayout.FixedRows};
  FCurrent = {std::min(FLayout.TopLeft.X, FLayout.ColCount - 1), std::min(FLayout.TopLeft.Y, FLayout.RowCount - 1)};
  FAnchor = FCurrent;
  // With row select the anchor sits on the last column, so that the range from current to anchor
  // spans the row.
  if (FLayout.Options.Contains(goRowSelect)) FAnchor.X = FLayout.ColCount - 1;
  FSelections->SetRange(GridRect(FCurrent, FCurrent), true);
}

// Repairs a top-left that lies past the end or before the first editable line, resets current,
// anchor and selection to the top-left like Initialize, then moves to the wanted cell through
// SetRow and SetCol. SetCol ignores a header column, so that column stays at the top-left.
void TLumenCustomGrid::ResetCurrent(int32_t ACol, int32_t ARow) {
  if (FLayout.TopLeft.X >= FLayout.ColCount || FLayout.TopLeft.X < FLayout.FirstEditCol())
    FLayout.TopLeft.X = FLayout.FixedCols;
  if (FLayout.TopLeft.Y >= FLayout.RowCount || FLayout.TopLeft.Y < FLayout.FirstEditRow())
    FLayout.TopLeft.Y = FLayout.FixedRows;
  FCurrent = {std::min(FLayout.TopLeft.X, FLayout.ColCount - 1), std::min(FLayout.TopLeft.Y, FLayout.RowCount - 1)};
  FAnchor = FCurrent;
  if (FLayout.Options.Contains(goRowSelect)) FAnchor.X = FLayout.ColCount - 1;
  FSelections->SetRange(GridRect(FCurrent, FCurrent), true);
  SetRow(std::min(ARow, FLayout.RowCount - 1));
  SetCol(std::min(ACol, FLayout.ColCount - 1));
}

// At least one scrolling column must remain (AValue < ColCount); the current cell returns to the
// top-left through Initialize.
void TLumenCustomGrid::SetFixedCols(int32_t AValue) {
  if (AValue == FLayout.FixedCols) return;
  if (AValue < 0) throw EGridException(SGridIndexOutOfRange);
  if (AValue >= FLayout.ColCount) throw EGridException(SGridFixedTooBig);
  FLayout.FixedCols = AValue;
  FLayout.FixedEditCols = std::min(FLayout.FixedEditCols, AValue);
  Initialize();
  UpdateScrollRange();
  InvalidateGrid();
}

// Unlike columns, the fixed rows may equal the row count. FixedRowsChanged gets the old fixed and
// fixed-edit counts, so a subclass can work out which rows changed bands.
void TLumenCustomGrid::SetFixedRows(int32_t AValue) {
  if (AValue == FLayout.FixedRows) return;
  if (AValue < 0) throw EGridException(SGridIndexOutOfRange);
  if (AValue > FLayout.RowCount) throw EGridException(SGridFixedRowTooBig);
  const int32_t OldFixed = FLayout.FixedRows, OldEdit = FLayout.FixedEditRows;
  FLayout.FixedRows = AValue;
  FLayout.FixedEditRows = std::min(FLayout.FixedEditRows, AValue);
  Initialize();
  FixedRowsChanged(OldFixed, OldEdit);
  UpdateScrollRange();
  InvalidateGrid();
}

// A fixed-edit band must fit inside the fixed band; 0 turns it off.
void TLumenCustomGrid::SetFixedEditCols(int32_t AValue) {
  if (AValue == FLayout.FixedEditCols) return;
  if (AValue < 0) throw EGridException(SGridIndexOutOfRange);
  if (AValue > FLayout.FixedCols) throw EGridException(SGridFixedEditColTooBig);
  FLayout.FixedEditCols = AValue;
  Initialize();
  InvalidateGrid();
}

void TLumenCustomGrid::SetFixedEditRows(int32_t AValue) {
  if (AValue == FLayout.FixedEditRows) return;
  if (AValue < 0) throw EGridException(SGridIndexOutOfRange);
  if (AValue > FLayout.FixedRows) throw EGridException(SGridFixedEditRowTooBig);
  const int32_t OldFixed = FLayout.FixedRows, OldEdit = FLayout.FixedEditRows;
  FLayout.FixedEditRows = AValue;
  Initialize();
  FixedRowsChanged(OldFixed, OldEdit);
  InvalidateGrid();
}

// Normalises conflicting options before storing them, then re-applies the current cell so a new
// row-select anchor reaches the last column.
void TLumenCustomGrid::SetOptions(TGridOptions AValue) {
  if (AValue == FLayout.Options) return;
  // Cell merging draws lines per cell, so turning it on forces 1-pixel lines; turning it off
  // leaves the width as it is.
  if (!FLayout.Options.Contains(goCellMerge) && AValue.Contains(goCellMerge) && FLayout.GridLineWidth != 1)
    FLayout.GridLineWidth = 1;
  // Row select drops the always-shown editor and range fill and move, which need single-cell
  // selections.
  if (AValue.Contains(goRowSelect))
    AValue.Exclude(goAlwaysShowEditor).Exclude(goRangeFilling).Exclude(goRangeMoving);
  // goAdjustLiberty is kept only while row or column sizing is on.
  if (!AValue.Contains(goRowSizing) && !AValue.Contains(goColSizing)) AValue.Exclude(goAdjustLiberty);
  FLayout.Options = AValue;
  // Moves without the handlers and without scrolling, only to stretch the anchor and the selection
  // over the row.
  if (AValue.Contains(goRowSelect)) MoveCurrent(FCurrent.X, FCurrent.Y, true, false, false, true);
  UpdateScrollRange();
  InvalidateGrid();
}

// Drops every per-column width, so all columns take the new default, including those sized by
// hand.
void TLumenCustomGrid::SetDefaultColWidth(int32_t AValue) {
  FLayout.ColWidths.Free();
  FLayout.DefaultColWidth = AValue;
  ColWidthsChanged();
  InvalidateGrid();
}

void TLumenCustomGrid::SetDefaultRowHeight(int32_t AValue) {
  FLayout.RowHeights.Free();
  FLayout.DefaultRowHeight = AValue;
  RowHeightsChanged();
  InvalidateGrid();
}

void TLumenCustomGrid::SetGridLineWidth(int32_t AValue) {
  if (AValue == FLayout.GridLineWidth) return;
  FLayout.GridLineWidth = AValue;
  UpdateScrollRange();
  InvalidateGrid();
}

// The style decides which bars UpdateScrollRange may show; a bar whose axis fits still stays
// hidden.
void TLumenCustomGrid::SetScrollBars(TScrollStyle AValue) {
  if (AValue == FScrollBars) return;
  FScrollBars = AValue;
  UpdateScrollRange();
}

// The range between current cell and anchor; row select stretches it from the first editable
// column to the last, and merged blocks it cuts are included whole.
TGridRect TLumenCustomGrid::GetSelection() const {
  TGridRect R = GridRect(FCurrent, FAnchor);
  if (FLayout.Options.Contains(goRowSelect)) {
    R.Left = FLayout.FirstEditCol();
    R.Right = FLayout.ColCount - 1;
  }
  return FLayout.WidenToMergedBlocks(R);
}

// ---------------------------------------------------------------- geometry and scrolling

void TLumenCustomGrid::UpdateLayoutClient() {
  // The viewport excludes the frame and the bars, so the layout computes with the area where cells
  // are really painted.
  const QSize S = viewport()->size();
  FLayout.ClientRect.Right = S.width();
  FLayout.ClientRect.Bottom = S.height();
}

TGridDrawInfo TLumenCustomGrid::CalcDrawInfo() const { return FLayout.CalcDrawInfo(); }
TGridCoord TLumenCustomGrid::MouseCoord(int32_t X, int32_t Y) const { return FLayout.MouseCoord(X, Y); }
TRect TLumenCustomGrid::CellRect(int32_t ACol, int32_t ARow) const { return FLayout.CellRect(ACol, ARow); }
TRect TLumenCustomGrid::BoxRect(const TGridRect& ARange, bool AIncludeLines) const {
  return FLayout.BoxRect(ARange, AIncludeLines);
}

// Clamps into [fixed count, largest top-left that still fills the view]: with 1 fixed row and a
// maximum of 40, row 55 becomes 40 and row 0 becomes 1. Nothing happens when the result is the
// current top-left.
void TLumenCustomGrid::MoveTopLeft(int32_t ACol, int32_t ARow) {
  const TGridCoord Max = FLayout.CalcMaxTopLeft({FLayout.ColCount - 1, FLayout.RowCount - 1});
  ACol = std::clamp(ACol, FLayout.FixedCols, std::max(FLayout.FixedCols, Max.X));
  ARow = std::clamp(ARow, FLayout.FixedRows, std::max(FLayout.FixedRows, Max.Y));
  const TGridCoord Old = FLayout.TopLeft;
  if (Old == TGridCoord{ACol, ARow}) return;
  FLayout.TopLeft = {ACol, ARow};
  TopLeftMoved(Old);
}

// Scrolls as little as possible to make the cell fully visible. A fixed coordinate is replaced by
// the top-left on its axis, so only the other axis scrolls; a cell past the last full one becomes
// the last full one through CalcMaxTopLeftAxis.
void TLumenCustomGrid::ClampInView(TGridCoord ACell) {
  const TGridDrawInfo D = CalcDrawInfo();
  if (ACell.X < FLayout.FixedCols) ACell.X = FLayout.TopLeft.X;
  if (ACell.Y < FLayout.FixedRows) ACell.Y = FLayout.TopLeft.Y;
  const TGridCoord TL = FLayout.TopLeft;
  if (ACell.X >= TL.X && ACell.X <= D.Horz.LastFullVisibleCell && ACell.Y >= TL.Y &&
      ACell.Y <= D.Vert.LastFullVisibleCell)
    return;
  TGridCoord N = TL;
  if (ACell.X < TL.X)
    N.X = ACell.X;
  else if (ACell.X > D.Horz.LastFullVisibleCell)
    N.X = FLayout.CalcMaxTopLeftAxis(TGridAxis::Horz, D.Horz, ACell.X);
  if (ACell.Y < TL.Y)
    N.Y = ACell.Y;
  else if (ACell.Y > D.Vert.LastFullVisibleCell)
    N.Y = FLayout.CalcMaxTopLeftAxis(TGridAxis::Vert, D.Vert, ACell.Y);
  if (N == TL) return;
  FLayout.TopLeft = N;
  TopLeftMoved(TL);
}

// Syncs the bars, then blits the pixels already drawn when the move is less than a viewport and
// repaints everything when it is more. Selection frames and headers repaint in both cases, and
// TopLeftChanged moves the editor.
void TLumenCustomGrid::TopLeftMoved(TGridCoord AOld) {
  UpdateScrollPos();
  const TGridDrawInfo D = CalcDrawInfo();
  const int32_t HRoom = D.Horz.GridBoundary - D.Horz.FixedBoundary;
  const int32_t VRoom = D.Vert.GridBoundary - D.Vert.FixedBoundary;
  const int32_t DX = FLayout.AxisDistance(TGridAxis::Horz, D.Horz, FLayout.TopLeft.X, AOld.X, HRoom);
  const int32_t DY = FLayout.AxisDistance(TGridAxis::Vert, D.Vert, FLayout.TopLeft.Y, AOld.Y, VRoom);
  if (std::abs(DX) > HRoom || std::abs(DY) > VRoom)
    InvalidateGrid();
  else
    ScrollData(DX, DY);
  InvalidateSelections();
  TopLeftChanged();
}

// Both axes need three blits: the header row moves sideways, the header column moves up or down,
// the body moves both ways, and the fixed corner never moves.
void TLumenCustomGrid::ScrollData(int32_t DX, int32_t DY) {
  if (DX == 0 && DY == 0) return;
  const TGridDrawInfo D = CalcDrawInfo();
  const int HF = D.Horz.FixedBoundary, VF = D.Vert.FixedBoundary;
  const int W = D.Horz.GridExtent, H = D.Vert.GridExtent;
  QWidget* V = viewport();
  if (DX != 0 && DY != 0) {
    V->scroll(DX, 0, QRect(HF, 0, W - HF, VF));
    V->scroll(0, DY, QRect(0, VF, HF, H - VF));
    V->scroll(DX, DY, QRect(HF, VF, W - HF, H - VF));
  } else if (DY != 0) {
    V->scroll(0, DY, QRect(0, VF, W, H - VF));
  } else {
    V->scroll(DX, 0, QRect(HF, 0, W - HF, H));
  }
  // Tests see the strips that scrolling uncovers as one repaint each.
  if (DY > 0) InvalidatedRects.push_back(QRect(0, VF, W, DY));
  if (DY < 0) InvalidatedRects.push_back(QRect(0, H + DY, W, -DY));
  if (DX > 0) InvalidatedRects.push_back(QRect(HF, 0, DX, H));
  if (DX < 0) InvalidatedRects.push_back(QRect(W + DX, 0, -DX, H));
  if (FLayout.Options.Contains(goRowSelect)) InvalidateSelection();
}

// Focuses the grid first, so that working a bar behaves like a click. Returns whether the view
// moved.
bool TLumenCustomGrid::ModifyScrollBar(Qt::Orientation ABar, TScrollCode ACode, int32_t APos) {
  if (isVisible() && focusPolicy() != Qt::NoFocus && !hasFocus()) setFocus(Qt::OtherFocusReason);
  const TGridDrawInfo D = CalcDrawInfo();
  const TGridAxis Axis = ABar == Qt::Horizontal ? TGridAxis::Horz : TGridAxis::Vert;
  // In pixel mode the horizontal bar counts pixels into ColOffset; ScrollTarget also gets the
  // width of a '0' in the grid font. Otherwise both bars count cells.
  if (Axis == TGridAxis::Horz && FLayout.PixelScrollMode()) {
    const int32_t V = FLayout.ScrollTarget(Axis, ACode, APos, D, QFontMetrics(font()).horizontalAdvance('0'));
    if (V == FLayout.ColOffset) return false;
    FLayout.ColOffset = V;
    InvalidateGrid();
    UpdateScrollPos();
    return true;
  }
  const int32_t V = FLayout.ScrollTarget(Axis, ACode, APos, D);
  const TGridCoord Old = FLayout.TopLeft;
  if (Axis == TGridAxis::Horz)
    MoveTopLeft(V, Old.Y);
  else
    MoveTopLeft(Old.X, V);
  return !(Old == FLayout.TopLeft);
}

// Maps the slider actions to scroll codes; other actions, such as no action, are ignored.
void TLumenCustomGrid::OnBarAction(Qt::Orientation ABar, int AAction) {
  QScrollBar* Bar = ABar == Qt::Horizontal ? horizontalScrollBar() : verticalScrollBar();
  TScrollCode Code;
  switch (AAction) {
    case QAbstractSlider::SliderSingleStepAdd: Code = TScrollCode::LineDown; break;
    case QAbstractSlider::SliderSingleStepSub: Code = TScrollCode::LineUp; break;
    case QAbstractSlider::SliderPageStepAdd: Code = TScrollCode::PageDown; break;
    case QAbstractSlider::SliderPageStepSub: Code = TScrollCode::PageUp; break;
    case QAbstractSlider::SliderToMinimum: Code = TScrollCode::Top; break;
    case QAbstractSlider::SliderToMaximum: Code = TScrollCode::Bottom; break;
    case QAbstractSlider::SliderMove: Code = TScrollCode::ThumbTrack; break;
    default: return;
  }
  // The slider position is the thumb being dragged; the bar's value may not have followed it yet.
  const int Pos = Bar->sliderPosition();
  ModifyScrollBar(ABar, Code, Pos);
  // The bar shows where the grid is, not where the action wanted it.
  UpdateScrollPos();
}

// Both value and slider position are set, because during a thumb drag they differ; signals are
// blocked so that syncing raises no new actions.
void TLumenCustomGrid::UpdateScrollPos() {
  const QSignalBlocker BH(horizontalScrollBar()), BV(verticalScrollBar());
  const int H = FLayout.PixelScrollMode() ? FLayout.ColOffset : FLayout.TopLeft.X;
  if (horizontalScrollBar()->value() != H) horizontalScrollBar()->setValue(H);
  if (horizontalScrollBar()->sliderPosition() != H) horizontalScrollBar()->setSliderPosition(H);
  if (verticalScrollBar()->value() != FLayout.TopLeft.Y) verticalScrollBar()->setValue(FLayout.TopLeft.Y);
  if (verticalScrollBar()->sliderPosition() != FLayout.TopLeft.Y)
    verticalScrollBar()->setSliderPosition(FLayout.TopLeft.Y);
}

// Flags pending work inside an update. The guard keeps changes to bar visibility from re-entering
// the computation, and the flag is cleared on any exit, throws included.
void TLumenCustomGrid::UpdateScrollRange() {
  if (FUpdateCount > 0) {
    FPendingLayout = true;
    return;
  }
  if (FInScrollUpdate) return;
  FInScrollUpdate = true;
  struct Reset {
    bool& Flag;
    ~Reset() { Flag = false; }
  } ResetFlag{FInScrollUpdate};
  const TGridCoord OldTopLeft = FLayout.TopLeft;
  const bool WantH = FScrollBars == ssHorizontal || FScrollBars == ssBoth;
  const bool WantV = FScrollBars == ssVertical || FScrollBars == ssBoth;
  // Two rounds: a bar that appears takes room from the other axis.
  for (int Round = 0; Round < 2; ++Round) {
    UpdateLayoutClient();
    const TGridDrawInfo D = CalcDrawInfo();
    const TScrollRange H = WantH ? FLayout.ScrollRange(TGridAxis::Horz, D) : TScrollRange{};
    const TScrollRange V = WantV ? FLayout.ScrollRange(TGridAxis::Vert, D) : TScrollRange{};
    SetScrollRange(Qt::Horizontal, H.Min, H.Max, H.Page);
    SetScrollRange(Qt::Vertical, V.Min, V.Max, V.Page);
    // Visibility is set to always on or always off from the computed range, so the layout, not
    // Qt's as-needed rule, decides about the bars.
    setHorizontalScrollBarPolicy(H.Shown() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(V.Shown() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  }
  UpdateLayoutClient();
  // After the bars settle, a view that grew must not leave blank space past the last line, so the
  // top-left is pulled back; TopLeftMoved then repaints or blits.
  const TGridCoord Max = FLayout.CalcMaxTopLeft({FLayout.ColCount - 1, FLayout.RowCount - 1});
  if (FLayout.TopLeft.X > std::max(FLayout.FixedCols, Max.X)) FLayout.TopLeft.X = std::max(FLayout.FixedCols, Max.X);
  if (FLayout.TopLeft.Y > std::max(FLayout.FixedRows, Max.Y)) FLayout.TopLeft.Y = std::max(FLayout.FixedRows, Max.Y);
  if (FLayout.PixelScrollMode())
    FLayout.ColOffset = std::min(FLayout.ColOffset, FLayout.MaxColOffset(CalcDrawInfo()));
  UpdateScrollPos();
  if (!(OldTopLeft == FLayout.TopLeft)) TopLeftMoved(OldTopLeft);
  FPendingLayout = false;
}

// ---------------------------------------------------------------- moves

void TLumenCustomGrid::MoveCurrent(int32_t ACol, int32_t ARow, bool AClear, bool ACheck, bool AShow,
                                   bool AMoveAnchor) {
  if (ACol < 0 || ARow < 0 || ACol >= FLayout.ColCount || ARow >= FLayout.RowCount) return;
  if (QueryReadOnly(ACol, ARow) || !SelectCell(ACol, ARow)) return;
  const TGridCoord Old = FCurrent;
  if (ACheck) {
    if ((ARow != Old.Y && !CanChangeRow()) || !CanMoveCurrent(Old, {ACol, ARow}, FMoveReason)) {
      if (FGridState == gsSelecting || FGridState == gsRangeFilling || FGridState == gsRangeMoving)
        FGridState = gsNormal;
      return;
    }
  }
  HideEditor();  // may raise: then nothing has moved
  // {0, 0, -1, -1} marks "no previous selection" and sends the repaint down the whole-selection
  // path.
  const TGridRect OldSel = FSelections->IsEmpty() ? TGridRect{0, 0, -1, -1} : FSelections->Current()->Rect();
  std::vector<TGridRect> OldAll;
  // When the selections are cleared, every old one must be repainted, not only the last.
  if (AClear)
    for (int32_t I = 0; I < FSelections->Count(); ++I) OldAll.push_back(FSelections->GetItem(I)->Rect());
  FCurrent = {ACol, ARow};
  // The anchor stays put only for a range extension (range select and AMoveAnchor false).
  if (AMoveAnchor || !FLayout.Options.Contains(goRangeSelect)) {
    FAnchor = FCurrent;
    if (FLayout.Options.Contains(goRowSelect)) FAnchor.X = FLayout.ColCount - 1;
  }
  // Scrolling is deferred to EndUpdate during an update, because the layout may not be final yet.
  if (AShow) {
    if (FUpdateCount == 0)
      ClampInView(FCurrent);
    else
      FPendingShowCurrent = true;
  }
  FSelections->SetRange(GetSelection(), AClear);
  const TGridRect NewSel = FSelections->IsEmpty() ? GetSelection() : FSelections->Current()->Rect();
  if (OldSel.IsEmpty()) {
    InvalidateSelection();
  } else {
    InvalidateRangeChange(OldSel, NewSel);
    for (const TGridRect& R : OldAll) InvalidateGridRect(R);
    // Adding a cell with Ctrl keeps the old selections, so the new cell needs its own repaint.
    if (!AClear) InvalidateCell(ACol, ARow);
  }
  // The event comes last, once selection and repaint are done.
  DoMoveCurrent(Old, FMoveReason);
}

// An editor that refuses to close blocks the move. After the move, goAlwaysShowEditor reopens the
// editor, UpdateEdit carries it to the new cell, and Click fires even if MoveCurrent refused.
void TLumenCustomGrid::FocusCell(int32_t ACol, int32_t ARow, bool AMoveAnchor) {
  if (FEditorMode && !CanHideEditor()) return;
  MoveCurrent(ACol, ARow, true, true, true, AMoveAnchor);
  if (FLayout.Options.Contains(goAlwaysShowEditor)) ShowEditor();
  UpdateEdit();
  Click();
}

// With goRowSplit the anchor stays strictly between the split rows around the current row: with
// bounds 4 and 9, row 2 becomes 5 and row 12 becomes 8.
void TLumenCustomGrid::MoveAnchor(TGridCoord ACell) {
  if (FLayout.Options.Contains(goRowSplit)) {
    int32_t Upper, Lower;
    RowSplitBounds(FLayout, FCurrent.Y, Upper, Lower);
    if (ACell.Y <= Upper) ACell.Y = Upper + 1;
    if (ACell.Y >= Lower) ACell.Y = Lower - 1;
  }
  const bool Multi = FLayout.Options.Contains(goMultiSelection);
  const bool HeaderDrag = Multi && ((FGridState == gsRowSelecting && (FExtraOptions & geoRowHeaderSelect)) ||
                                    (FGridState == gsColSelecting && (FExtraOptions & geoColHeaderSelect)));
  // Without range select, and outside a header drag, moving the anchor is simply a move of the
  // current cell.
  if (!FLayout.Options.Contains(goRangeSelect) && !HeaderDrag) {
    MoveCurrent(ACell.X, ACell.Y, true, true, true, true);
    return;
  }
  const TGridRect Old = FSelections->IsEmpty() ? TGridRect{0, 0, -1, -1} : FSelections->Current()->Rect();
  FAnchor = ACell;
  if (FLayout.Options.Contains(goRowSelect)) FAnchor.X = FLayout.ColCount - 1;
  ClampInView(ACell);
  // The last selection is rebuilt in the kind the drag started with: whole columns, whole rows
  // from the current row, or a cell range.
  if (FGridState == gsColSelecting) {
    const TGridRect S = GetSelection();
    FSelections->ReplaceLast(std::make_unique<TColSelection>(S.Left, S.Right));
  } else if (FGridState == gsRowSelecting) {
    FSelections->ReplaceLast(std::make_unique<TRowSelection>(FCurrent.Y, ACell.Y));
  } else {
    FSelections->ReplaceLast(std::make_unique<TRangeSelection>(GetSelection(), true));
  }
  const TGridRect New = FSelections->Current()->Rect();
  if (Old.IsEmpty()) {
    InvalidateGridRect(New);
    InvalidateHeaders(New);
  } else {
    // Passing true also repaints the header cells that tint the selected rows and columns.
    InvalidateRangeChange(Old, New, true);
  }
}

// Ignores the current column, header columns and columns out of range.
void TLumenCustomGrid::SetCol(int32_t ACol) {
  if (ACol == FCurrent.X || ACol < FLayout.FirstEditCol() || ACol >= FLayout.ColCount) return;
  FocusCell(ACol, FCurrent.Y, true);
}

// An out-of-range row, -1 included, becomes the last row: SetRow(-5) in a 20-row grid goes to row
// 19.
void TLumenCustomGrid::SetRow(int32_t ARow) {
  if (ARow < 0 || ARow >= FLayout.RowCount) ARow = FLayout.RowCount - 1;
  if (ARow == FCurrent.Y) return;
  FocusCell(FCurrent.X, ARow, true);
}

// Rows are clamped like SetRow; a header column or header row is refused.
void TLumenCustomGrid::GoToCell(int32_t ACol, int32_t ARow) {
  if (ARow < 0 || ARow >= FLayout.RowCount) ARow = FLayout.RowCount - 1;
  if (ACol < FLayout.FirstEditCol() || ACol >= FLayout.ColCount || ARow < FLayout.FirstEditRow()) return;
  if (TGridCoord{ACol, ARow} == FCurrent) return;
  FocusCell(ACol, ARow, true);
}

// Selects every editable cell as one range without moving the current cell or the anchor.
void TLumenCustomGrid::SelectAll() {
  FSelections->Clear();
  FSelections->Add(std::make_unique<TRangeSelection>(
      TGridRect{FLayout.FirstEditCol(), FLayout.FirstEditRow(), FLayout.ColCount - 1, FLayout.RowCount - 1}, false));
  InvalidateGrid();
}

// ---------------------------------------------------------------- updates and repainting

void TLumenCustomGrid::EndUpdate() {
  // Only the outermost EndUpdate runs the flagged layout, the deferred scroll to the current cell
  // and a full repaint. An extra call at count 0 does not go negative and runs that same work.
  if (FUpdateCount > 0) --FUpdateCount;
  if (FUpdateCount > 0) return;
  if (FPendingLayout) UpdateScrollRange();
  if (FPendingShowCurrent) {
    FPendingShowCurrent = false;
    ClampInView(FCurrent);
  }
  InvalidateGrid();
}

// Every pixel repaint is also recorded in InvalidatedRects, so the areas asked for can be
// inspected afterwards.
void TLumenCustomGrid::InvalidatePixels(const TRect& ARect) {
  if (ARect.IsEmpty()) return;
  const QRect R = ToQRect(ARect);
  InvalidatedRects.push_back(R);
  viewport()->update(R);
}

void TLumenCustomGrid::InvalidateGrid() {
  const QRect R = viewport()->rect();
  InvalidatedRects.push_back(R);
  viewport()->update();
}

// The range is widened by the subclass, turned into pixels with its lines, and grown by 4 pixels
// on each side in merge mode, so the lines DrawCell draws just outside a cell are repainted too.
void TLumenCustomGrid::InvalidateGridRect(const TGridRect& ARange) {
  TGridRect R;
  GetEditButtonRange(ARange, R);
  TRect P = FLayout.BoxRect(R, true);
  if (P.IsEmpty()) return;
  if (FLayout.CellMerge()) P = {P.Left - 4, P.Top - 4, P.Right + 4, P.Bottom + 4};
  InvalidatePixels(P);
}

// The column counterpart of InvalidateRow: visible rows plus one for the partly shown row, and the
// fixed rows separately.
void TLumenCustomGrid::InvalidateCol(int32_t ACol) {
  if (FUpdateCount > 0 || ACol < 0) return;
  InvalidateGridRect({ACol, FLayout.TopLeft.Y, ACol, FLayout.TopLeft.Y + VisibleRowCount() + 1});
  if (FLayout.FixedRows > 0) InvalidateGridRect({ACol, 0, ACol, FLayout.FixedRows - 1});
}

// Only the last selection is repainted; InvalidateSelections below repaints all of them.
void TLumenCustomGrid::InvalidateSelection() {
  if (FSelections->IsEmpty()) return;
  const TGridRect R = FSelections->Current()->Rect();
  InvalidateGridRect(R);
  InvalidateHeaders(R);
}

void TLumenCustomGrid::InvalidateSelections() {
  for (int32_t I = 0; I < FSelections->Count(); ++I) {
    const TGridRect R = FSelections->GetItem(I)->Rect();
    InvalidateGridRect(R);
    InvalidateHeaders(R);
  }
}

// The header rows over a range's columns and the header columns beside its
// rows: subclasses tint the headers of what is selected.
void TLumenCustomGrid::InvalidateHeaders(const TGridRect& ARange) {
  // Negative coordinates (the empty marker) and calls during an update are ignored; header cells
  // may be merged, so each band is widened to whole blocks.
  if (FUpdateCount > 0 || ARange.Left < 0 || ARange.Top < 0) return;
  if (FLayout.FixedRows > 0)
    InvalidatePixels(FLayout.BoxRect(
        FLayout.WidenToMergedBlocks(TGridRect{ARange.Left, 0, ARange.Right, FLayout.FixedRows - 1}), true));
  if (FLayout.FixedCols > 0)
    InvalidatePixels(FLayout.BoxRect(
        FLayout.WidenToMergedBlocks(TGridRect{0, ARange.Top, FLayout.FixedCols - 1, ARange.Bottom}), true));
}

// Repaints the union of two ranges as up to five pieces that leave out the
// corners neither range covers.
void TLumenCustomGrid::InvalidateRangeChange(const TGridRect& AOld, const TGridRect& ANew, bool AHeaders) {
  if (AHeaders) {
    InvalidateHeaders(AOld);
    InvalidateHeaders(ANew);
  }
  TGridRect A, B;
  GetEditButtonRange(AOld, A);
  GetEditButtonRange(ANew, B);
  TRect PA = FLayout.BoxRect(A, true), PB = FLayout.BoxRect(B, true);
  if (FLayout.CellMerge()) {
    PA = {PA.Left - 4, PA.Top - 4, PA.Right + 4, PA.Bottom + 4};
    PB = {PB.Left - 4, PB.Top - 4, PB.Right + 4, PB.Bottom + 4};
  }
  const TRect I{std::max(PA.Left, PB.Left), std::max(PA.Top, PB.Top), std::min(PA.Right, PB.Right),
                std::min(PA.Bottom, PB.Bottom)};
  // When either range is empty or they do not meet, both are simply repainted whole.
  if (PA.IsEmpty() || PB.IsEmpty() || I.IsEmpty()) {
    InvalidatePixels(PA);
    InvalidatePixels(PB);
    return;
  }
  const TRect U{std::min(PA.Left, PB.Left), std::min(PA.Top, PB.Top), std::max(PA.Right, PB.Right),
                std::max(PA.Bottom, PB.Bottom)};
  // Only one of the two reaches above the intersection (and one below):
  // each band keeps that one's width, so no uncovered corner repaints.
  const TRect& Upper = PA.Top < PB.Top ? PA : PB;
  const TRect& Lower = PA.Bottom > PB.Bottom ? PA : PB;
  InvalidatePixels({Upper.Left, U.Top, Upper.Right, I.Top});     // above
  InvalidatePixels({Lower.Left, I.Bottom, Lower.Right, U.Bottom});  // below
  InvalidatePixels({U.Left, I.Top, I.Left, I.Bottom});           // left
  InvalidatePixels({I.Right, I.Top, U.Right, I.Bottom});         // right
  InvalidatePixels(I);
}

// ---------------------------------------------------------------- painting

bool TLumenCustomGrid::IsActiveControl() const { return hasFocus(); }

// Nothing is painted during an update. FCanvas is valid only inside this call and is cleared by
// the guard even on a throw. The focus mark goes to the origin of the current merged block.
void TLumenCustomGrid::PaintGrid(QPainter& APainter, const QRect& AClip) {
  if (FUpdateCount > 0) return;
  ++FPaintCount;
  FCanvas = &APainter;
  struct Done {
    QPainter*& C;
    ~Done() { C = nullptr; }
  } Reset{FCanvas};
  // Set again by any cell that fails during this pass; only a pass with no failures clears
  // FPaintFaultShown, so a fault that persists is reported once.
  FPaintFaulted = false;
  const TGridDrawInfo D = CalcDrawInfo();
  const TGridCoord Focus = FLayout.MergedOrigin(FCurrent.X, FCurrent.Y);
  const int HFix = D.Horz.FixedBoundary, VFix = D.Vert.FixedBoundary;
  const int HHead = D.Horz.HeadBoundary, VHead = D.Vert.HeadBoundary;
  const int HGrid = D.Horz.GridBoundary, VGrid = D.Vert.GridBoundary;
  const int HExt = D.Horz.GridExtent, VExt = D.Vert.GridExtent;
  const int Off = FLayout.ColOffset;
  const TGridCoord TL = FLayout.TopLeft;
  const int32_t FC = FLayout.FixedCols, FR = FLayout.FixedRows;
  const int32_t FEC = FLayout.FixedEditCols, FER = FLayout.FixedEditRows;
  const bool DataRows = FR < FLayout.RowCount;
  // Without fixed-edit lines there are four regions: corner, header row, header column and body.
  // Regions that scroll sideways start ColOffset pixels left of the fixed boundary, for pixel
  // scrolling.
  if (FEC == 0 && FER == 0) {
    DrawCells(0, 0, 0, 0, HFix, VFix, gdFixed, Focus, AClip);
    DrawCells(TL.X, 0, HFix - Off, 0, HGrid, VFix, gdFixed, Focus, AClip);
    // When every row is fixed, only the header bands are drawn.
    if (DataRows) {
      DrawCells(0, TL.Y, 0, VFix, HFix, VGrid, gdFixed, Focus, AClip);
      DrawCells(TL.X, TL.Y, HFix - Off, VFix, HGrid, VGrid, 0, Focus, AClip);
    }
  } else {
    DrawCells(0, 0, 0, 0, HHead, VHead, gdFixed, Focus, AClip);
    if (FEC > 0) DrawCells(FC - FEC, 0, HHead, 0, HFix, VHead, gdFixed, Focus, AClip);
    DrawCells(TL.X, 0, HFix - Off, 0, HGrid, VHead, gdFixed, Focus, AClip);
    if (FER > 0) DrawCells(0, FR - FER, 0, VHead, HHead, VFix, gdFixed, Focus, AClip);
    if (DataRows) DrawCells(0, TL.Y, 0, VFix, HHead, VGrid, gdFixed, Focus, AClip);
    if (FEC > 0 && FER > 0) DrawCells(FC - FEC, FR - FER, HHead, VHead, HFix, VFix, 0, Focus, AClip);
    if (FER > 0) DrawCells(TL.X, FR - FER, HFix - Off, VHead, HGrid, VFix, 0, Focus, AClip);
    if (FEC > 0 && DataRows) DrawCells(FC - FEC, TL.Y, HHead, VFix, HFix, VGrid, 0, Focus, AClip);
    if (DataRows) DrawCells(TL.X, TL.Y, HFix - Off, VFix, HGrid, VGrid, 0, Focus, AClip);
  }
  // The space past the last column and row is filled in the fixed colour with goFixedColorExtent,
  // otherwise in the grid colour.
  const QColor Empty = ToQColor(FLayout.Options.Contains(goFixedColorExtent) ? FixedColor : Color);
  if (HGrid < HExt) APainter.fillRect(QRect(HGrid, 0, HExt - HGrid, VGrid), Empty);
  if (VGrid < VExt) APainter.fillRect(QRect(0, VGrid, HExt, VExt - VGrid), Empty);
  // The overlays follow the cells in this order, so frames, sizing line and drop line are drawn
  // over the cell contents.
  DrawSelectionFrames();
  if (OuterLinesWithoutFixed) {
    APainter.setPen(ToQColor(GridLineColor));
    if (FR == 0) APainter.drawLine(0, 0, HGrid, 0);
    if (FC == 0) APainter.drawLine(0, 0, 0, VGrid);
  }
  DrawOuterLines(D);
  DrawSizingLine();
  DrawMoveLine();
  if (!FPaintFaulted) FPaintFaultShown = false;
}

// Paints one region, starting at cell (ACol, ARow) at pixel (ALeft, ATop), until the region's
// right and bottom bounds or the counts run out. A negative start cell leaves the region
// unpainted.
void TLumenCustomGrid::DrawCells(int32_t ACol, int32_t ARow, int32_t ALeft, int32_t ATop, int32_t ARight,
                                 int32_t ABottom, TGridDrawState AState, const TGridCoord& AFocus,
                                 const QRect& AClip) {
  if (ACol < 0 || ARow < 0) return;
  // Cleared per region, so the second merged pass below covers only the blocks of this region.
  FMergedPass.clear();
  QPainter& P = *FCanvas;
  const TGridDrawInfo D = CalcDrawInfo();
  const int HLine = D.Horz.LineWidth, VLine = D.Vert.LineWidth;
  const bool Merge = FLayout.CellMerge();
  const bool Active = IsActiveControl();
  const bool CurrentEditable = FCurrent.X >= FLayout.FirstEditCol() && FCurrent.Y >= FLayout.FirstEditRow();
  const int W = FLayout.GridLineWidth;
  int Y = ATop;
  for (int32_t R = ARow; Y < ABottom && R < FLayout.RowCount; ++R) {
    const int RH = GetRowHeight(R);
    // A hidden row is skipped without moving Y.
    if (RH <= 0) continue;
    int X = ALeft;
    for (int32_t C = ACol; X < ARight && C < FLayout.ColCount; ++C) {
      const int CW = FLayout.GetColWidth(C);
      // Zero-width columns are still visited in merge mode, because a merged block may start or
      // continue in one.
      if (CW <= 0 && !Merge) continue;
      TRect Where{X, Y, X + CW, Y + RH};
      TGridCoord Origin{C, R};
      bool Paint = CW > 0;
      bool Clipped = false;
      const bool Merged = Merge && GetMergeID(C, R) != 0;
      if (Merged) {
        const TGridRect B = FLayout.MergedBlock(C, R);
        Origin = {B.Left, B.Top};
        // A block whose origin lies outside this region is painted once, at its first visible cell
        // in the region: on the region's first column when it comes in from the left, or on the
        // region's first row when it comes from above.
        if (!(Origin == TGridCoord{C, R})) {
          // Painted here only where the block first shows in this region.
          bool First = (B.Left < ACol && C == ACol && (B.Top >= ARow ? R == B.Top : true)) ||
                       (B.Top < ARow && R == ARow && (B.Left >= ACol ? C == B.Left : C == ACol));
          // If an earlier row of the block is visible in the region, the block has already been
          // painted there.
          if (First && B.Top < R)
            for (int32_t RR = std::max(B.Top, ARow); RR < R; ++RR)
              if (GetRowHeight(RR) > 0) First = false;
          Paint = Paint && First;
          Clipped = Paint;
        }
        if (Paint) {
          int L = X, T = Y;
          for (int32_t CC = C - 1; CC >= B.Left; --CC)
            if (FLayout.GetColWidth(CC) > 0) L -= FLayout.GetColWidth(CC) + W;
          for (int32_t RR = R - 1; RR >= B.Top; --RR)
            if (GetRowHeight(RR) > 0) T -= GetRowHeight(RR) + W;
          int Rt = X + CW, Bt = Y + RH;
          for (int32_t CC = C + 1; CC <= B.Right; ++CC)
            if (FLayout.GetColWidth(CC) > 0) Rt += FLayout.GetColWidth(CC) + W;
          for (int32_t RR = R + 1; RR <= B.Bottom; ++RR)
            if (GetRowHeight(RR) > 0) Bt += GetRowHeight(RR) + W;
          Where = {L, T, Rt, Bt};
        }
      }
      // The visibility test grows the cell by a line width, so a cell whose only change is a line
      // still counts as visible.
      const QRect Vis(Where.Left - W, Where.Top, Where.Right - Where.Left + 2 * W, Where.Bottom - Where.Top + W);
      // Recorded for the second pass whether or not it meets the clip, because DrawMergedCells
      // filters by area itself.
      if (Merged && Paint && !Where.IsEmpty()) FMergedPass.push_back({Origin, Where});
      if (Paint && !Where.IsEmpty() && Vis.intersects(AClip)) {
        TGridDrawState S = AState;
        // The focus state goes only to the origin of the current block, only while the grid is
        // active and only when the current cell is editable.
        if (Active && Origin == AFocus && CurrentEditable) S |= gdFocused;
        if (IsCellSelected(Origin.X, Origin.Y)) S |= gdSelected;
        P.save();
        // A block painted from a later cell is clipped to the part from that cell's corner to the
        // block's right and bottom edge plus a line width, so the part of the block in another
        // region is not painted over.
        if (Clipped) P.setClipRect(QRect(X, Y, Where.Right - X + W, Where.Bottom - Y + W), Qt::IntersectClip);
        // A hook that fails leaves its cell blank; the failure is shown
        // once, not again on every repaint while it persists.
        std::string Fault;
        try {
          DrawCellBackground(Origin.X, Origin.Y, S, Where);
          DrawCell(Origin.X, Origin.Y, Where, S);
          AfterDrawCell(Origin.X, Origin.Y, S, Where);
        } catch (const std::exception& E) {
          Fault = E.what();
        } catch (...) {
          Fault = "未知错误";
        }
        P.restore();
        // A failed cell is filled with the grid colour, hiding whatever it had half drawn.
        if (!Fault.empty()) {
          P.fillRect(ToQRect(Where), ToQColor(Color));
          FPaintFaulted = true;
          if (!FPaintFaultShown) {
            FPaintFaultShown = true;
            ShowControlException(Fault);
          }
        }
      }
      // X advances only past visible columns, each with its line; Y advances per visible row.
      if (CW > 0) X += CW + HLine;
    }
    Y += RH + VLine;
  }
  // The second pass runs once per region, after all of the region's cells.
  if (Merge) DrawMergedCells({ALeft, ATop, ARight, ABottom});
}

// Frames appear only in a grid that is not read-only and allows range fill or move. One selection
// gets a thick frame 1 pixel outside its box (black with focus, grey without), the drag target in
// grey and the fill handle; several get thin white outlines.
void TLumenCustomGrid::DrawSelectionFrames() {
  if (ReadOnly) return;
  if (!FLayout.Options.Contains(goRangeFilling) && !FLayout.Options.Contains(goRangeMoving)) return;
  QPainter& P = *FCanvas;
  P.save();
  P.setBrush(Qt::NoBrush);
  const bool Strong = hasFocus();
  auto InHeader = [&](const TGridRect& R) { return R.Left < FLayout.FirstEditCol() || R.Top < FLayout.FirstEditRow(); };
  if (FSelections->Count() == 1) {
    TGridSelection* S = FSelections->GetItem(0);
    const TGridRect R = S->Rect();
    // Selections that touch the header band get no frame.
    if (!InHeader(R)) {
      TRect Px = FLayout.BoxRect(R, false);
      if (!Px.IsEmpty()) {
        Px = {Px.Left - 1, Px.Top - 1, Px.Right + 1, Px.Bottom + 1};
        QPen Pen(ToQColor(Strong ? clBlack : clGray));
        Pen.setWidth(3);
        Pen.setJoinStyle(Qt::MiterJoin);
        P.setPen(Pen);
        P.drawRect(ToQRect(Px));
        TRect H;
        S->GetHandleRect(Px, H);
        if ((FGridState == gsRangeFilling || FGridState == gsRangeMoving)) {
          TRect T = FLayout.BoxRect(FFillTarget, false);
          if (!T.IsEmpty()) {
            QPen Gray(ToQColor(clGray));
            Gray.setWidth(3);
            P.setPen(Gray);
            P.drawRect(ToQRect({T.Left - 1, T.Top - 1, T.Right + 1, T.Bottom + 1}));
          }
        }
        // The handle is drawn only when the selections report CanFill and range filling is on.
        if (FSelections->CanFill && FLayout.Options.Contains(goRangeFilling)) {
          P.setPen(QPen(Qt::white, 1));
          P.setBrush(ToQColor(Strong ? clBlack : clGray));
          P.drawRect(ToQRect(H));
          P.setBrush(Qt::NoBrush);
        }
      }
    }
  } else {
    P.setPen(QPen(Qt::white, 1));
    for (int32_t I = 0; I < FSelections->Count(); ++I) {
      const TGridRect R = FSelections->GetItem(I)->Rect();
      if (InHeader(R)) continue;
      const TRect Px = FLayout.BoxRect(R, false);
      // One scrolled out of view is skipped; the others keep their outline.
      if (Px.IsEmpty()) continue;
      P.drawRect(ToQRect(Px));
    }
  }
  P.restore();
}

void TLumenCustomGrid::paintEvent(QPaintEvent* AEvent) {
  RunControlEvent([&] {
    QPainter P(viewport());
    PaintGrid(P, AEvent->rect());
  });
}

// ---------------------------------------------------------------- events

void TLumenCustomGrid::resizeEvent(QResizeEvent* AEvent) {
  // The base handler runs first, so the viewport already has its new size when the layout reads
  // it.
  QAbstractScrollArea::resizeEvent(AEvent);
  RunControlEvent([&] {
    UpdateLayoutClient();
    UpdateScrollRange();
    // A frame and handle cut by the old edge repaint at the new one.
    const QSize S = viewport()->size();
    for (int32_t I = 0; I < FSelections->Count(); ++I) {
      const TRect R = FLayout.BoxRect(FSelections->GetItem(I)->Rect(), true);
      if (R.IsEmpty()) continue;
      // The box is grown by 80 pixels on each side before the edge test.
      const TRect Big{R.Left - 80, R.Top - 80, R.Right + 80, R.Bottom + 80};
      if (Big.Right > S.width() || Big.Bottom > S.height()) InvalidatePixels(Big);
    }
    // The subclass's Resize hook runs after the layout and the scroll range are up to date.
    Resize();
  });
}

void TLumenCustomGrid::Resize() {}
// A CreateSelections that returns null keeps the current list; either way the selection is rebuilt
// from the current cell and anchor.
void TLumenCustomGrid::Loaded() {
  if (std::unique_ptr<TSelections> Own = CreateSelections()) FSelections = std::move(Own);
  FSelections->SetRange(GetSelection(), true);
}

std::unique_ptr<TSelections> TLumenCustomGrid::CreateSelections() { return std::make_unique<TSelections>(this); }

// Only bsSingle gets a frame; every other style gets none.
void TLumenCustomGrid::SetBorderStyle(TBorderStyle AValue) {
  if (AValue == FBorderStyle) return;
  FBorderStyle = AValue;
  setFrameShape(AValue == bsSingle ? QFrame::StyledPanel : QFrame::NoFrame);
}

void TLumenCustomGrid::SetFlat(bool AValue) {
  if (AValue == FFlat) return;
  FFlat = AValue;
  InvalidateGrid();
}
void TLumenCustomGrid::Click() {
  if (OnClick) OnClick(this);
}
void TLumenCustomGrid::DblClick() {
  if (OnDblClick) OnDblClick(this);
}
void TLumenCustomGrid::DoEnter() {
  if (OnEnter) OnEnter(this);
}
void TLumenCustomGrid::DoExit() {
  // With geoHideEditorOnExit, leaving closes the editor (storing its text) when it may close; the
  // exit event fires either way.
  if ((FExtraOptions & geoHideEditorOnExit) && FEditorMode && CanHideEditor()) HideEditor();
  if (OnExit) OnExit(this);
}

// The reason and shift are recorded first, because moves and KeyPress read them later. A handler
// that sets the key to 0 consumes it, and a grid with no editable row consumes every key.
void TLumenCustomGrid::KeyDown(uint16_t& AKey, TShiftState AShift) {
  FMoveReason = mrKey;
  FKeyShift = AShift;
  DoKeyDown(AKey, AShift);
  if (AKey == 0) return;
  if (!CanGridAcceptKey(AKey, AShift)) {
    AKey = 0;
    return;
  }
  // Escape cancels any drag and drops the editor's text without storing it.
  if (AKey == VK_ESCAPE) {
    if (FGridState != gsNormal) CancelMode();
    if (FEditorMode) CancelEditor();
    return;
  }
  if (AKey == VK_F1 + 1) {  // F2
    SetEditorMode(true);
    return;
  }
  // With the editor open, or when it may not open, and geoEnterMovesNext set, Enter becomes Tab
  // and moves on. Otherwise KeyPress handles it: it opens a closed editor or closes an open one,
  // storing the text.
  if (AKey == VK_RETURN) {
    bool Can = true;
    if (!FEditorMode) CanShowEditor(Can, u'\r');
    const bool Opens = !FEditorMode && Can && FLayout.Options.Contains(goEditing);
    if (!Opens && (FExtraOptions & geoEnterMovesNext)) {
      AKey = VK_TAB;
    } else {
      char16_t K = u'\r';
      KeyPress(K);
      return;
    }
  }
  // Alt+Tab, or Tab without goTabs, returns with the key unchanged, so it is not used up.
  if (AKey == VK_TAB) {
    if (AShift.Contains(ssAlt) || !FLayout.Options.Contains(goTabs)) return;
    const bool Back = AShift.Contains(ssShift);
    const bool Parted = IsPartedCell(FCurrent.X, FCurrent.Y);
    if (Parted) {
      // Tab leaves a parted cell only from its last part, Shift+Tab only
      // from its first; otherwise the parts are stepped through.
      const int32_t N = GetCellPartCount(FCurrent.X, FCurrent.Y), I = GetCellPartIndex(FCurrent.X, FCurrent.Y);
      if (Back ? I > 0 : I < N - 1) {
        char16_t K = u'\t';
        KeyPress(K);
        return;
      }
    }
    // When there is no cell to go to, Tab opens or closes the editor instead, except in a parted
    // cell, whose own parts were handled above.
    const auto T = CalcTabTarget(FLayout, FCurrent, Back);
    if (T && !(*T == FCurrent)) {
      FKeyMoving = true;
      FocusCell(T->X, T->Y, true);
      FKeyMoving = false;
    } else if (!Parted) {
      // Nowhere to go: Tab opens or closes the editor instead.
      if (!FEditorMode)
        ShowEditor(u'\t');
      else if (CanHideEditor())
        HideEditor();
    }
    return;
  }
  TKeyTarget T = CalcKeyTarget(FLayout, AKey, AShift, FCurrent);
  // Shift grows the range from the anchor, and a range never reaches over
  // a split row: the move stops at the row before it.
  if (AShift.Contains(ssShift) && FLayout.Options.Contains(goRowSplit) && FLayout.Options.Contains(goRangeSelect)) {
    int32_t Upper, Lower;
    RowSplitBounds(FLayout, FAnchor.Y, Upper, Lower);
    // Clamped only when a row lies between the splits: bounds 3 and 8 keep the new row within
    // 4..7.
    if (Upper + 1 <= Lower - 1) T.NewCurrent.Y = std::clamp(T.NewCurrent.Y, Upper + 1, Lower - 1);
  }
  // A scroll comes first, and an open editor must close, storing its text, before the view moves;
  // an editor that refuses stops the whole key.
  if (!(T.NewTopLeft == FLayout.TopLeft)) {
    if (FEditorMode) {
      if (!CanHideEditor()) return;
      HideEditor();
    }
    MoveTopLeft(T.NewTopLeft.X, T.NewTopLeft.Y);
  }
  if (!(T.NewCurrent == FCurrent)) {
    FKeyMoving = true;
    // Shift keeps the anchor, so the range grows from it.
    FocusCell(T.NewCurrent.X, T.NewCurrent.Y, !AShift.Contains(ssShift));
    FKeyMoving = false;
  }
}

void TLumenCustomGrid::KeyUp(uint16_t& AKey, TShiftState AShift) { DoKeyUp(AKey, AShift); }

// A printable character (code 32 or above, or backspace) without Ctrl or Alt goes to the editor
// when editing is on. Every other key is turned into a virtual key for KeyDown.
void TLumenCustomGrid::keyPressEvent(QKeyEvent* AEvent) {
  const QString Typed = AEvent->text();
  const bool Character = !Typed.isEmpty() && (Typed[0].unicode() >= 32 || Typed[0].unicode() == 8) &&
                         !(AEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
  if (Character && FLayout.Options.Contains(goEditing) && CanGridAcceptKey(0, {})) {
    // The typed key reaches the freshly opened editor as a key event, so
    // the cell's mask sees it as it sees every other key.
    RunControlEvent([&] {
      const auto Shown = [this] { return FInplaceEdit && FInplaceCol == FCurrent.X && FInplaceRow == FCurrent.Y; };
      // The typed character reaches QueryEditorMode, so a handler can refuse to open the editor
      // for it.
      if (!FEditorMode)
        ShowEditor(char16_t(Typed[0].unicode()));
      else if (!Shown())
        UpdateEdit();
      // Only an editor that shows the current cell takes the key.
      if (FEditorMode && Shown()) {
        // A copy is sent because the original event belongs to the grid's delivery.
        QKeyEvent Copy(AEvent->type(), AEvent->key(), AEvent->modifiers(), Typed);
        QApplication::sendEvent(FInplaceEdit, &Copy);
      }
    });
    return;
  }
  RunControlEvent([&] {
    uint16_t Key = VirtualKeyOf(*AEvent);
    const uint16_t Before = Key;
    if (Key != 0) KeyDown(Key, ShiftStateOf(AEvent->modifiers()));
    // A key with no virtual-key mapping is ignored, so Qt passes it on to the parent.
    if (Before == 0) AEvent->ignore();
  });
  FKeyMoving = false;
}

void TLumenCustomGrid::keyReleaseEvent(QKeyEvent* AEvent) {
  RunControlEvent([&] {
    uint16_t Key = VirtualKeyOf(*AEvent);
    if (Key != 0) KeyUp(Key, ShiftStateOf(AEvent->modifiers()));
  });
}

// Qt offers Tab to this method before keyPressEvent; returning false leaves Tab to the grid's own
// cell moves.
bool TLumenCustomGrid::focusNextPrevChild(bool ANext) {
  // Tab moves between cells when the grid claims it.
  if (FLayout.Options.Contains(goTabs) && !FLayout.Options.Contains(goRowSelect)) return false;
  return QAbstractScrollArea::focusNextPrevChild(ANext);
}

// Records the reason and the point the scroll timer replays, then takes focus. Only the left
// button does anything further, and an editor that refuses to close blocks the whole press.
void TLumenCustomGrid::MouseDown(Qt::MouseButton AButton, TShiftState AShift, int32_t X, int32_t Y, bool ADouble) {
  FMoveReason = mrMouse;
  FLastMouse = QPoint(X, Y);
  if (!hasFocus()) setFocus(Qt::MouseFocusReason);
  // A right press during a fill completes it as a release would.
  if (AButton == Qt::RightButton && FGridState == gsRangeFilling) {
    EndRangeDrag();
    return;
  }
  if (AButton != Qt::LeftButton && !ADouble) return;
  if (FEditorMode && !CanHideEditor()) return;
  // A double press fires DblClick, and on a column border with goColDblClickMaxWidth runs the
  // border action, without moving the current cell.
  if (ADouble) {
    DblClick();
    if (FLayout.Options.Contains(goColSizing) && FLayout.Options.Contains(goColDblClickMaxWidth))
      ColBorderDblClick(X, Y);
    return;
  }
  // Borders and the selection's fill handle and edge are tested before any cell, so a press there
  // starts sizing, filling or moving rather than selecting.
  const TSizingHit Hit = CalcSizingState(X, Y, CalcDrawInfo());
  if (Hit.State == gsColSizing || Hit.State == gsRowSizing) {
    FSizing = Hit;
    FGridState = Hit.State;
    if (Hit.State == gsColSizing && OnColSizing) OnColSizing(this, FSizing.Pos);
    if (Hit.State == gsRowSizing && OnRowSizing) OnRowSizing(this, FSizing.Pos);
    InvalidateSizingLine();
    return;
  }
  if (Hit.State == gsRangeFilling || Hit.State == gsRangeMoving) {
    FGridState = Hit.State;
    // Source and target both start as the current selection; MouseMove then widens the target.
    FFillSource = FFillTarget = FSelections->Current()->Rect();
    if (AutoScrollSelect) FScrollTimer.start(ScrollTimerInterval, this);
    return;
  }
  // Presses outside every cell (for example in the blank area past the last column) do nothing
  // further.
  TGridCoord Cell = MouseCoord(X, Y);
  if (Cell.X < 0 || Cell.Y < 0) return;
  // Selected rows dragged from the row header: a drag-and-drop once the
  // pointer has gone 5 pixels.
  if (RowDragEnabled && AllSelectionsAreRows() && FSelections->ContainsRowOrCol(Cell.X, Cell.Y) &&
      Cell.X < FLayout.FixedCols && Cell.Y >= FLayout.FirstEditRow()) {
    FMoveIndex = FMovePos = Cell.Y;
    FMoveCell = Cell;
    FRowDragStart = QPoint(X, Y);
    FRowDragPending = true;
    FGridState = gsRowMoving;
    FScrollTimer.start(ScrollTimerInterval, this);
    InvalidateMoveLine();
    return;
  }
  // A press anywhere in a merged block means its origin cell.
  if (FLayout.CellMerge()) Cell = FLayout.MergedOrigin(Cell.X, Cell.Y);
  const bool Editable = Cell.X >= FLayout.FirstEditCol() && Cell.Y >= FLayout.FirstEditRow();
  // Rows of style 2 and read-only cells cannot become current.
  const bool Reachable = GetRowStyle(Cell.Y) != 2 && !QueryReadOnly(Cell.X, Cell.Y);
  const bool Parted = IsPartedCell(Cell.X, Cell.Y);
  const bool Editing = FLayout.Options.Contains(goEditing);
  // An editable cell that cannot be reached only closes the editor. A parted cell goes to its part
  // handling, and a header press goes to moving or header selection.
  if (!(Editable && Reachable && !Parted)) {
    if (Editable && !Parted) {
      if (FEditorMode) HideEditor();
      return;
    }
    if (Editable && Parted) {
      // The part under the pointer gets the editor when the cell is current.
      int32_t Part = -1;
      const int32_t N = GetCellPartCount(Cell.X, Cell.Y);
      for (int32_t I = 0; I < N && Part < 0; ++I) {
        TRect R;
        std::string T;
        if (GetCellPart(Cell.X, Cell.Y, I, R, T) && X >= R.Left && X < R.Right && Y >= R.Top && Y < R.Bottom) Part = I;
      }
      // When the parted cell is not yet current, or the press missed every part, control falls
      // through and the press first makes the cell current.
      if (Editing && Cell == FCurrent && Part >= 0) {
        HideEditor();
        SetCellPartIndex(Cell.X, Cell.Y, Part);
        if (!IsSpecRegion(X, Y)) ShowEditor(u' ');
        Click();
        return;
      }
    } else {
      const TPoint P{X, Y};
      if (FLayout.Options.Contains(goRowMoving) && Cell.X < FLayout.FixedCols && Cell.Y >= FLayout.FixedRows) {
        int32_t From = Cell.Y, To = Cell.Y;
        // BeginRowDrag may refuse or change the rows; the pressed row is only the proposal.
        if (BeginRowDrag(From, To, P)) {
          FMoveIndex = From;
          FMovePos = To;
          FMoveCell = Cell;
          FGridState = gsRowMoving;
          FScrollTimer.start(ScrollTimerInterval, this);
          InvalidateMoveLine();
        }
        return;
      }
      if (FLayout.Options.Contains(goColMoving) && Cell.Y < FLayout.FixedRows && Cell.X >= FLayout.FixedCols) {
        int32_t From = Cell.X, To = Cell.X;
        if (BeginColumnDrag(From, To, P)) {
          FMoveIndex = From;
          FMovePos = To;
          FMoveCell = Cell;
          // The span of columns that moves together and its limits are worked out at the press;
          // the pressed header row is kept for CheckColumnDrag.
          CalcColumnMoveSpan(FLayout, Cell, FMoveSpanFirst, FMoveSpanLast, FMoveLimit);
          FMovePressRow = Cell.Y;
          if (ShowDragImage) {
            FDragColumn = std::make_unique<TDragColumn>(this);
            FDragColumn->BeginDrag(QPoint(X, Y));
          }
          FGridState = gsColMoving;
          FScrollTimer.start(ScrollTimerInterval, this);
          InvalidateMoveLine();
        }
        return;
      }
      HeaderSelect(Cell, AShift);
      return;
    }
  }
  // A click on the current cell opens its editor; a press on the editor
  // soon after it is the rest of a double click.
  if (Editing && Cell == FCurrent && !AShift.Contains(ssShift) && !Parted) {
    if (!IsSpecRegion(X, Y)) ShowEditor(u' ');
    // Stamps the time, so a press on the editor soon after this counts as the second half of a
    // double click.
    if (FInplaceEdit) FInplaceEdit->ClickTime = SteadyTickCount();
    Click();
    return;
  }
  // Drag selection only exists with AutoScrollSelect; without it a drag after the press does not
  // change the selection.
  if (AutoScrollSelect) {
    FGridState = gsSelecting;
    FScrollTimer.start(ScrollTimerInterval, this);
  }
  // Asked before the move, while the point still means the pressed cell's
  // box: a press on a check box that moves there opens the editor road,
  // which a grid with check boxes turns into a toggle.
  const bool BoxPress = Editing && IsCheckBoxHit(X, Y) && !IsSpecRegion(X, Y);
  const TGridCoord Before = FCurrent;
  const bool Multi = FLayout.Options.Contains(goMultiSelection);
  // Shift extends from the anchor; Ctrl with multi-selection adds the cell as a new selection
  // instead of replacing the old ones.
  if (AShift.Contains(ssShift)) {
    if (FEditorMode) HideEditor();
    MoveAnchor(Cell);
  } else {
    MoveCurrent(Cell.X, Cell.Y, !(Multi && AShift.Contains(ssCtrl)), true, true, true);
  }
  // The always-shown editor opens on every plain press; otherwise only a check-box press that
  // moved the current cell opens it.
  if (Editing && FLayout.Options.Contains(goAlwaysShowEditor) && !AShift.Contains(ssShift)) {
    ShowEditor(u' ');
    if (FInplaceEdit) FInplaceEdit->ClickTime = SteadyTickCount();
  } else if (BoxPress && !AShift.Contains(ssShift) && !(FCurrent == Before)) {
    ShowEditor(u' ');
  }
  Click();
}

// A press in the headers: the corner selects everything, a row header
// whole rows, a column header whole columns (each with its option).
bool TLumenCustomGrid::HeaderSelect(TGridCoord ACell, TShiftState AShift) {
  const bool Multi = FLayout.Options.Contains(goMultiSelection);
  const bool Extend = Multi && AShift.Contains(ssShift);
  const bool Clear = !(Multi && (AShift.Contains(ssShift) || AShift.Contains(ssCtrl)));
  const bool RowHeader = ACell.X < FLayout.FirstEditCol() && ACell.Y >= FLayout.FirstEditRow();
  const bool ColHeader = ACell.Y < FLayout.FirstEditRow() && ACell.X >= FLayout.FirstEditCol();
  const bool Corner = ACell.X < FLayout.FirstEditCol() && ACell.Y < FLayout.FirstEditRow();
  // The corner selects everything and puts the current cell and anchor at the top-left, without
  // the move handlers or a move event.
  if (Corner && (FExtraOptions & geoCornerSelectAll)) {
    if (FEditorMode) HideEditor();
    FCurrent = FAnchor = FLayout.TopLeft;
    FSelections->Clear();
    FSelections->Add(std::make_unique<TFullSelection>());
    InvalidateGrid();
    return true;
  }
  if (RowHeader && (FExtraOptions & geoRowHeaderSelect)) {
    // With multi-selection, the timer lets a drag along the headers extend the rows.
    if (Multi) FScrollTimer.start(ScrollTimerInterval, this);
    if (Extend) {
      if (FEditorMode) HideEditor();
      FGridState = gsRowSelecting;
      // Shift extends the last selection from the current row to the pressed row without moving
      // the current cell.
      FSelections->ReplaceLast(std::make_unique<TRowSelection>(FCurrent.Y, ACell.Y));
      InvalidateGrid();
      return true;
    }
    const TGridCoord Old = FCurrent;
    // A refused move leaves the state and the selections untouched.
    if (!CanMoveCurrent(Old, TGridCoord{Old.X, ACell.Y}, mrMouse)) return false;
    if (FEditorMode) HideEditor();
    FGridState = gsRowSelecting;
    // The timer started above must stop when the row change is refused, or it would keep
    // extending.
    if (ACell.Y != Old.Y && !CanChangeRow()) {
      FGridState = gsNormal;
      FScrollTimer.stop();
      return false;
    }
    FCurrent.Y = FAnchor.Y = ACell.Y;
    FAnchor.X = FCurrent.X;
    // Without Ctrl or Shift in multi-selection mode, older selections are dropped.
    if (Clear) FSelections->Clear();
    FSelections->Add(std::make_unique<TRowSelection>(ACell.Y, ACell.Y));
    InvalidateGrid();
    DoMoveCurrent(Old, mrMouse);
    return true;
  }
  if (ColHeader && (FExtraOptions & geoColHeaderSelect)) {
    if (FEditorMode) HideEditor();
    FGridState = gsColSelecting;
    if (Multi) FScrollTimer.start(ScrollTimerInterval, this);
    if (Extend) {
      FSelections->ReplaceLast(std::make_unique<TColSelection>(FCurrent.X, ACell.X));
    } else {
      const TGridCoord Old = FCurrent;
      // A column header makes its column current at the top visible row.
      FCurrent = FAnchor = TGridCoord{ACell.X, FLayout.TopLeft.Y};
      if (Clear) FSelections->Clear();
      FSelections->Add(std::make_unique<TColSelection>(ACell.X, ACell.X));
      if (!(Old == FCurrent)) DoMoveCurrent(Old, mrMouse);
    }
    InvalidateGrid();
    return true;
  }
  FSelections->SetRange(GetSelection(), true);
  Click();
  return false;
}

// Dragging along the headers widens the row or column selection from the
// current row or column to the pointer's, never into the headers.
void TLumenCustomGrid::ExtendHeaderSelection(int32_t X, int32_t Y) {
  const TGridDrawInfo D = CalcDrawInfo();
  TGridCoord C = FLayout.CalcCoordFromPoint(X, Y, D);
  if (FGridState == gsColSelecting) {
    if (X < D.Horz.FixedBoundary) TimedScroll(1);
    else if (X >= D.Horz.GridBoundary) TimedScroll(2);
    int32_t To = C.X < 0 ? (X >= D.Horz.GridBoundary ? FLayout.ColCount - 1 : FCurrent.X) : C.X;
    const int32_t Least = FLayout.TopLeft.X > FLayout.FixedCols ? FLayout.TopLeft.X : FLayout.FirstEditCol();
    To = std::max(To, Least);
    auto* Cur = dynamic_cast<TColSelection*>(FSelections->Current());
    // An unchanged selection returns early and is not repainted.
    if (Cur && std::min(FCurrent.X, To) == Cur->FirstCol && std::max(FCurrent.X, To) == Cur->LastCol) return;
    FSelections->ReplaceLast(std::make_unique<TColSelection>(FCurrent.X, To));
    InvalidateGrid();
  } else if (FGridState == gsRowSelecting) {
    if (Y < D.Vert.FixedBoundary) TimedScroll(4);
    else if (Y >= D.Vert.GridBoundary) TimedScroll(8);
    int32_t To = C.Y < 0 ? (Y >= D.Vert.GridBoundary ? FLayout.RowCount - 1 : FCurrent.Y) : C.Y;
    const int32_t Least = FLayout.TopLeft.Y > FLayout.FixedRows ? FLayout.TopLeft.Y : FLayout.FirstEditRow();
    To = std::max(To, Least);
    TGridRect R{0, std::min(FCurrent.Y, To), 0, std::max(FCurrent.Y, To)}, Adjusted;
    // Row ranges pass through AdjustRowRange, so subclasses may widen them.
    AdjustRowRange(R, Adjusted);
    auto* Cur = dynamic_cast<TRowSelection*>(FSelections->Current());
    if (Cur && Cur->FirstRow == Adjusted.Top && Cur->LastRow == Adjusted.Bottom) return;
    FSelections->ReplaceLast(std::make_unique<TRowSelection>(Adjusted.Top, Adjusted.Bottom));
    InvalidateGrid();
  }
}

// Dispatches on the drag state. Sizing keeps the pointer's offset from the border it grabbed, so
// the line does not jump at the first move.
void TLumenCustomGrid::MouseMove(TShiftState, int32_t X, int32_t Y) {
  FLastMouse = QPoint(X, Y);
  if (FGridState == gsColSizing || FGridState == gsRowSizing) {
    InvalidateSizingLine();
    FSizing.Pos = (FGridState == gsColSizing ? X : Y) + FSizing.Ofs;
    if (FGridState == gsColSizing && OnColSizing) OnColSizing(this, FSizing.Pos);
    if (FGridState == gsRowSizing && OnRowSizing) OnRowSizing(this, FSizing.Pos);
    InvalidateSizingLine();
    return;
  }
  // Without a drag only the cursor changes, to show what a press here would start.
  if (FGridState == gsNormal) {
    const TSizingHit Hit = CalcSizingState(X, Y, CalcDrawInfo());
    viewport()->setCursor(Hit.State == gsColSizing     ? QCursor(Qt::SplitHCursor)
                          : Hit.State == gsRowSizing   ? QCursor(Qt::SplitVCursor)
                          : Hit.State == gsRangeFilling ? GridFillCursor()
                          : Hit.State == gsRangeMoving  ? GridMoveCursor()
                                                        : QCursor(Qt::ArrowCursor));
    return;
  }
  // 5 pixels of Manhattan distance turn a pending row press into a drag-and-drop.
  if (FGridState == gsRowMoving && FRowDragPending) {
    if ((QPoint(X, Y) - FRowDragStart).manhattanLength() >= 5) StartRowDrag();
    return;
  }
  if (FGridState == gsRowMoving || FGridState == gsColMoving) {
    MoveAndScroll(X, Y);
    return;
  }
  if (FGridState == gsColSelecting || FGridState == gsRowSelecting) {
    ExtendHeaderSelection(X, Y);
    return;
  }
  // The fill or move target follows the pointer over editable cells; a target that leaves the grid
  // after widening to merged blocks is refused, and an unchanged one is not repainted.
  if (FGridState == gsRangeFilling || FGridState == gsRangeMoving) {
    const TGridCoord Cell = MouseCoord(X, Y);
    if (Cell.X < FLayout.FirstEditCol() || Cell.Y < FLayout.FirstEditRow()) return;
    const TGridRect R = GridRect(FCurrent, FLayout.MergedOrigin(Cell.X, Cell.Y));
    const TGridRect Old = FFillTarget;
    TGridRect New = FGridState == gsRangeFilling ? CalcFillTarget(FFillSource, R, RangeFillStyle)
                                                  : CalcMoveTarget(FFillSource, R);
    New = FLayout.WidenToMergedBlocks(New);
    if (New.Left < FLayout.FirstEditCol() || New.Top < FLayout.FirstEditRow() || New.Right >= FLayout.ColCount ||
        New.Bottom >= FLayout.RowCount)
      return;
    if (New == Old) return;
    FFillTarget = New;
    InvalidateRangeChange(Old, New);
    return;
  }
  if (FGridState != gsSelecting) return;
  TGridCoord Cell = MouseCoord(X, Y);
  if (Cell.X < FLayout.FirstEditCol() || Cell.Y < FLayout.FirstEditRow()) return;
  // With row select the anchor is stored on the last column, so the comparison uses that form and
  // moving along a row repaints nothing.
  const TGridCoord Want = FLayout.Options.Contains(goRowSelect) ? TGridCoord{FLayout.ColCount - 1, Cell.Y} : Cell;
  if (!(Want == FAnchor)) MoveAnchor(Cell);
}

// Moving rows or columns: the drop position follows the pointer; over the
// headers or past the last visible line the view scrolls one line.
void TLumenCustomGrid::MoveAndScroll(int32_t X, int32_t Y) {
  const bool Cols = FGridState == gsColMoving;
  const TGridDrawInfo D = CalcDrawInfo();
  const TGridAxisDrawInfo& A = Cols ? D.Horz : D.Vert;
  const int32_t P = Cols ? X : Y;
  const TGridCoord Under = FLayout.CalcCoordFromPoint(X, Y, D);
  const int32_t Index = Cols ? Under.X : Under.Y;
  const int32_t Fixed = Cols ? FLayout.FixedCols : FLayout.FixedRows;
  const int32_t Count = Cols ? FLayout.ColCount : FLayout.RowCount;
  if (FDragColumn && Cols) FDragColumn->DragTo(QPoint(X, Y));
  if (Index == FMovePos) return;
  if (FMovePos == A.FirstGridCell && P < A.FixedBoundary) return;
  if (FMovePos == Count - 1 && P >= A.GridBoundary) return;
  int32_t Target;
  if (P < A.FixedBoundary) {
    if (FMovePos > Fixed && (Cols ? FLayout.TopLeft.X : FLayout.TopLeft.Y) > Fixed)
      ModifyScrollBar(Cols ? Qt::Horizontal : Qt::Vertical, TScrollCode::LineUp, 0);
    Target = Cols ? FLayout.TopLeft.X : FLayout.TopLeft.Y;
  } else if (P >= A.FullVisBoundary) {
    if (FMovePos == A.LastFullVisibleCell && FMovePos < Count - 1)
      ModifyScrollBar(Cols ? Qt::Horizontal : Qt::Vertical, TScrollCode::LineDown, 0);
    // The target is read after the scroll, so it is the line that has just come into view.
    const TGridDrawInfo After = CalcDrawInfo();
    Target = (Cols ? After.Horz : After.Vert).LastFullVisibleCell;
  } else if (Index < 0) {
    Target = FMovePos;
  } else {
    Target = Index;
  }
  // A drop never lands in the fixed band.
  if (Target < Fixed) Target = Fixed;
  int32_t Origin = FMoveIndex, Dest = Target;
  const TPoint Pt{X, Y};
  // The check hook may refuse the drop or change its position; a refusal leaves the old drop line
  // in place.
  if (!(Cols ? CheckColumnDrag(Origin, Dest, Pt) : CheckRowDrag(Origin, Dest, Pt))) return;
  if (Dest == FMovePos) return;
  InvalidateMoveLine();
  FMovePos = Dest;
  FMoveCell = Under;
  InvalidateMoveLine();
}

// Each drag ends through its own routine. After plain selecting, UpdateEdit brings an open editor
// to the new current cell; mouseReleaseEvent calls CancelMode again afterwards either way.
void TLumenCustomGrid::MouseUp(Qt::MouseButton, TShiftState, int32_t X, int32_t Y) {
  FLastMouse = QPoint(X, Y);
  if (FGridState == gsColSizing || FGridState == gsRowSizing) {
    EndSizing();
    return;
  }
  if (FGridState == gsRangeFilling || FGridState == gsRangeMoving) {
    EndRangeDrag();
    return;
  }
  if (FGridState == gsColMoving || FGridState == gsRowMoving) {
    EndMoving(X, Y);
    return;
  }
  if (FGridState == gsSelecting) UpdateEdit();
  CancelMode();
}

// The drag state is cleared before the end hooks run, so handlers see a normal grid.
void TLumenCustomGrid::EndMoving(int32_t X, int32_t Y) {
  const bool Cols = FGridState == gsColMoving;
  InvalidateMoveLine();
  FScrollTimer.stop();
  FGridState = gsNormal;
  FRowDragPending = false;
  if (FDragColumn) {
    FDragColumn->EndDrag();
    FDragColumn.reset();
  }
  const int32_t Pressed = FMoveIndex;
  int32_t Origin = FMoveIndex, Dest = FMovePos;
  const TPoint P{X, Y};
  FMoveIndex = FMovePos = -1;
  if (Cols) {
    if (EndColumnDrag(Origin, Dest, P) && Dest != Origin) {
      // The pressed block moves whole; an origin changed by the handler
      // moves alone.
      const bool Spanned = Origin == Pressed && FMoveSpanFirst >= 0;
      const int32_t First = Spanned ? FMoveSpanFirst : Origin;
      const int32_t Last = Spanned ? std::max(FMoveSpanLast, First) : Origin;
      // The columns move one by one, so no move shifts a source still waiting. Block 3..5 to 1:
      // (3,1), (4,2), (5,3). Block 3..5 to 8: (5,8), (4,7), (3,6), which leaves the block at 6..8.
      if (Dest < First)
        for (int32_t C = First; C <= Last; ++C) MoveColumn(C, Dest + C - First);
      else
        for (int32_t C = Last; C >= First; --C) MoveColumn(C, Dest + C - Last);
    }
  } else if (EndRowDrag(Origin, Dest, P) && Dest != Origin) {
    MoveRow(Origin, Dest);
  }
  FMoveSpanFirst = FMoveSpanLast = -1;
  UpdateEdit();
}

// The row drag leaves the grid as a drag-and-drop of the selected rows'
// ranges ("first-last;" each); where they may be dropped is the business
// of the receiving grid.
void TLumenCustomGrid::StartRowDrag() {
  FRowDragPending = false;
  std::string Rows;
  int32_t Count = 0;
  for (int32_t I = 0; I < FSelections->Count(); ++I) {
    const TGridRect R = FSelections->GetItem(I)->Rect();
    Rows += std::to_string(R.Top) + "-" + std::to_string(R.Bottom) + ";";
    Count += R.Bottom - R.Top + 1;
  }
  auto* Data = new QMimeData;
  Data->setData(QString::fromLatin1(RowDragMimeType), QByteArray::fromStdString(Rows));
  // The drag has the grid as parent and holds the MIME data, so neither is deleted here.
  auto* Drag = new QDrag(this);
  Drag->setMimeData(Data);
  // Several rows show their count beside the pointer.
  if (Count > 1) {
    const QString Label = QStringLiteral("%1 行").arg(Count);
    const QFontMetrics M(font());
    // The label pixmap is the text's size plus 8 by 4 pixels, with a 1-pixel border.
    QPixmap P(M.horizontalAdvance(Label) + 8, M.height() + 4);
    P.fill(QColor(255, 255, 225));
    QPainter G(&P);
    G.setFont(font());
    G.setPen(Qt::black);
    G.drawRect(P.rect().adjusted(0, 0, -1, -1));
    G.drawText(P.rect(), Qt::AlignCenter, Label);
    G.end();
    Drag->setPixmap(P);
  }
  Drag->exec(Qt::MoveAction);
  InvalidateMoveLine();
  FScrollTimer.stop();
  FGridState = gsNormal;
}

// The MIME type under which StartRowDrag publishes its row list, for receiving grids to check.
const char* const TLumenCustomGrid::RowDragMimeType = "application/x-ostra-grid-rows";

// Cancel mode: every drag ends without its result.
void TLumenCustomGrid::CancelMode() {
  // Repaints what the drag showed on screen before the state that located it is reset.
  if (FGridState == gsColSizing || FGridState == gsRowSizing) InvalidateSizingLine();
  if (FGridState == gsRangeFilling || FGridState == gsRangeMoving) InvalidateGridRect(FFillTarget);
  if (FGridState == gsColMoving || FGridState == gsRowMoving) InvalidateMoveLine();
  if (FDragColumn) {
    FDragColumn->EndDrag();
    FDragColumn.reset();
  }
  FFillSource = FFillTarget = TGridRect{0, 0, 0, 0};
  FMoveIndex = FMovePos = -1;
  FRowDragPending = false;
  FGridState = gsNormal;
  FScrollTimer.stop();
}

// A press, double press or move that fails inside RunControlEvent cancels any drag, so a failing
// handler does not leave the grid stuck in a drag state.
void TLumenCustomGrid::mousePressEvent(QMouseEvent* E) {
  if (!RunControlEvent([&] {
        MouseDown(E->button(), ShiftStateOf(E->modifiers(), E->buttons()), E->position().toPoint().x(),
                  E->position().toPoint().y(), false);
      }))
    CancelMode();
}

void TLumenCustomGrid::mouseDoubleClickEvent(QMouseEvent* E) {
  if (!RunControlEvent([&] {
        MouseDown(E->button(), ShiftStateOf(E->modifiers(), E->buttons()) | ssDouble, E->position().toPoint().x(),
                  E->position().toPoint().y(), true);
      }))
    CancelMode();
}

void TLumenCustomGrid::mouseMoveEvent(QMouseEvent* E) {
  if (!RunControlEvent([&] {
        MouseMove(ShiftStateOf(E->modifiers(), E->buttons()), E->position().toPoint().x(),
                  E->position().toPoint().y());
      }))
    CancelMode();
}

// A release always ends in the normal state, even after a failing handler.
void TLumenCustomGrid::mouseReleaseEvent(QMouseEvent* E) {
  RunControlEvent([&] {
    MouseUp(E->button(), ShiftStateOf(E->modifiers(), E->buttons()), E->position().toPoint().x(),
            E->position().toPoint().y());
  });
  CancelMode();
}

// One row per wheel notch; fractions from fine wheels are kept until they
// add up to a notch.
void TLumenCustomGrid::wheelEvent(QWheelEvent* E) {
  RunControlEvent([&] {
    FWheelRemainder += E->angleDelta().y();
    while (FWheelRemainder >= 120) {
      FWheelRemainder -= 120;
      ModifyScrollBar(Qt::Vertical, TScrollCode::LineUp, 0);
    }
    while (FWheelRemainder <= -120) {
      FWheelRemainder += 120;
      ModifyScrollBar(Qt::Vertical, TScrollCode::LineDown, 0);
    }
  });
  E->accept();
}

// The base handler runs first so Qt's focus state is current. The selection repaints because its
// colour depends on focus.
void TLumenCustomGrid::focusInEvent(QFocusEvent* E) {
  QAbstractScrollArea::focusInEvent(E);
  RunControlEvent([&] {
    InvalidateSelection();
    // The editor hidden by the loss of focus comes back with it.
    if (FEditorMode && FInplaceEdit && FInplaceCol < 0) UpdateEdit();
    FocusEntered();
  });
}

// The grid and its editor count as one control: entering and leaving fire
// once for both, not when the focus passes between them.
void TLumenCustomGrid::FocusEntered() {
  if (FFocusInside) return;
  FFocusInside = true;
  DoEnter();
}

void TLumenCustomGrid::FocusLeft() {
  if (!FFocusInside) return;
  FFocusInside = false;
  DoExit();
}

// False for null; true for the grid itself and anything inside it, the editor and the multi-line
// box included.
bool TLumenCustomGrid::HoldsFocusWidget(const QWidget* AWidget) const {
  return AWidget && (AWidget == this || isAncestorOf(AWidget));
}

void TLumenCustomGrid::focusOutEvent(QFocusEvent* E) {
  QAbstractScrollArea::focusOutEvent(E);
  RunControlEvent([&] {
    // Drags end and the selection repaints in its unfocused colour before anything is decided
    // about leaving.
    CancelMode();
    InvalidateSelection();
    // Passing to the editor, or the window losing the activation, is not
    // leaving the grid.
    if (HoldsFocusWidget(QApplication::focusWidget())) return;
    if (E->reason() == Qt::ActiveWindowFocusReason || E->reason() == Qt::PopupFocusReason) return;
    // The editor is hidden with its text stored but editor mode kept, so focusInEvent brings it
    // back.
    if (FEditorMode && FInplaceCol >= 0 && !FLayout.Options.Contains(goAlwaysShowEditor) && CanHideEditor())
      HideEditKeepingMode();
    FocusLeft();
  });
}

// Other timers go to the base class; a tick that fails cancels the drag.
void TLumenCustomGrid::timerEvent(QTimerEvent* E) {
  if (E->timerId() != FScrollTimer.timerId()) {
    QAbstractScrollArea::timerEvent(E);
    return;
  }
  if (!RunControlEvent([&] { ScrollTimerTick(); })) CancelMode();
}

// The direction bits are set only while the pointer is outside the fully visible area and, over a
// cell, only for a cell past the top-left. Plain selection steps the anchor; fill and move scroll
// the view, then re-run MouseMove with the old point.
void TLumenCustomGrid::ScrollTimerTick() {
  const int32_t X = FLastMouse.x(), Y = FLastMouse.y();
  switch (FGridState) {
    case gsSelecting:
    case gsRangeFilling:
    case gsRangeMoving: {
      const TGridDrawInfo D = CalcDrawInfo();
      const TGridCoord C = FLayout.CalcCoordFromPoint(X, Y, D);
      uint8_t Dirs = 0;
      if (X < D.Horz.FixedBoundary)
        Dirs |= 1;
      else if (X >= D.Horz.FullVisBoundary && (C.X < 0 ? X >= D.Horz.GridBoundary : C.X > FLayout.TopLeft.X))
        Dirs |= 2;
      if (Y < D.Vert.FixedBoundary)
        Dirs |= 4;
      else if (Y >= D.Vert.FullVisBoundary && (C.Y < 0 ? Y >= D.Vert.GridBoundary : C.Y > FLayout.TopLeft.Y))
        Dirs |= 8;
      if (Dirs == 0) return;
      if (FGridState == gsSelecting) {
        TimedScroll(Dirs);
      } else {
        // A fill or move follows the pointer over the scrolled cells.
        if (Dirs & 1) ModifyScrollBar(Qt::Horizontal, TScrollCode::LineUp, 0);
        if (Dirs & 2) ModifyScrollBar(Qt::Horizontal, TScrollCode::LineDown, 0);
        if (Dirs & 4) ModifyScrollBar(Qt::Vertical, TScrollCode::LineUp, 0);
        if (Dirs & 8) ModifyScrollBar(Qt::Vertical, TScrollCode::LineDown, 0);
        MouseMove(TShiftState(), X, Y);
      }
      return;
    }
    case gsRowMoving:
    case gsColMoving:
      // A row press still waiting for a drag-and-drop does not scroll.
      if (!FRowDragPending) MoveAndScroll(X, Y);
      return;
    case gsColSelecting:
    case gsRowSelecting:
      ExtendHeaderSelection(X, Y);
      return;
    // Any other state has nothing to repeat, so the timer stops.
    default:
      FScrollTimer.stop();
  }
}

// The anchor steps one visible line in each direction asked for.
void TLumenCustomGrid::TimedScroll(uint8_t ADirections) {
  TGridCoord A = FAnchor;
  if (ADirections & 1) {
    for (int32_t C = A.X - 1; C >= FLayout.FirstEditCol(); --C)
      if (FLayout.GetColWidth(C) > 0) {
        A.X = C;
        break;
      }
  }
  if (ADirections & 2) {
    for (int32_t C = A.X + 1; C < FLayout.ColCount; ++C)
      if (FLayout.GetColWidth(C) > 0) {
        A.X = C;
        break;
      }
  }
  if (ADirections & 4) {
    for (int32_t R = A.Y - 1; R >= FLayout.FirstEditRow(); --R)
      if (GetRowHeight(R) > 0) {
        A.Y = R;
        break;
      }
  }
  if (ADirections & 8) {
    for (int32_t R = A.Y + 1; R < FLayout.RowCount; ++R)
      if (GetRowHeight(R) > 0) {
        A.Y = R;
        break;
      }
  }
  // The fixed-edit lines only while the view is not scrolled and the
  // current cell lies in the scrolling area.
  const bool Unscrolled = FLayout.TopLeft.X == FLayout.FixedCols && FLayout.TopLeft.Y == FLayout.FixedRows;
  if (A.X < FLayout.FixedCols && !(Unscrolled && FCurrent.X >= FLayout.FixedCols)) A.X = FAnchor.X;
  if (A.Y < FLayout.FixedRows && !(Unscrolled && FCurrent.Y >= FLayout.FixedRows)) A.Y = FAnchor.Y;
  // A column before the first editable column is undone in every case.
  if (A.X < FLayout.FixedCols && A.X < FLayout.FirstEditCol()) A.X = FAnchor.X;
  // With row select the anchor stays on the last column.
  if (FLayout.Options.Contains(goRowSelect)) A.X = FLayout.ColCount - 1;
  if (!(A == FAnchor)) MoveAnchor(A);
}

bool TLumenCustomGrid::event(QEvent* E) {
  // Posted grid messages arrive here as events and run through WndProc inside RunControlEvent.
  if (E->type() == QEvent::Type(GridMessageEventType)) {
    TMessage M = static_cast<TGridMessageEvent*>(E)->Message;
    RunControlEvent([&] { WndProc(M); });
    return true;
  }
  // A deactivated window cancels any drag, since the release may never arrive.
  if (E->type() == QEvent::WindowDeactivate) CancelMode();
  if (E->type() == QEvent::ShortcutOverride) {
    // Keys the grid claims never reach a shortcut of the dialog.
    auto* K = static_cast<QKeyEvent*>(E);
    if (K->key() == Qt::Key_Return || K->key() == Qt::Key_Enter) {
      // Accepting the override makes Qt deliver Enter to the grid as a key press instead of
      // running a shortcut, as long as editing is on.
      if (FLayout.Options.Contains(goEditing)) E->accept();
    }
  }
  return QAbstractScrollArea::event(E);
}

// ---------------------------------------------------------------- messages

LRESULT TLumenCustomGrid::Perform(uint32_t AMsg, WPARAM AWParam, LPARAM ALParam) {
  TMessage M{AMsg, AWParam, ALParam, 0};
  WndProc(M);
  return M.Result;
}

// Queued: the copy runs later through event(); Qt drops a posted event together with its receiver.
void TLumenCustomGrid::PostMessage(uint32_t AMsg, WPARAM AWParam, LPARAM ALParam) {
  QCoreApplication::postEvent(this, new TGridMessageEvent(TMessage{AMsg, AWParam, ALParam, 0}));
}

// ---------------------------------------------------------------- moving, inserting, deleting

namespace {
// An index after moving the entry at AFrom to ATo.
int32_t ShiftIndex(int32_t AIndex, int32_t AFrom, int32_t ATo) {
  if (AIndex == AFrom) return ATo;
  if (AFrom < ATo && AIndex > AFrom && AIndex <= ATo) return AIndex - 1;
  if (AFrom > ATo && AIndex >= ATo && AIndex < AFrom) return AIndex + 1;
  return AIndex;
}
}  // namespace

// Moves the width and tab-stop entries only when allocated; the current cell, anchor and editor
// column follow the moved column directly, without a move event. Bad indexes throw.
void TLumenCustomGrid::MoveColumn(int32_t AFrom, int32_t ATo) {
  if (AFrom == ATo) return;
  if (AFrom < 0 || AFrom >= FLayout.ColCount || ATo < 0 || ATo >= FLayout.ColCount)
    throw EGridException(SGridIndexOutOfRange);
  const bool Widths = FLayout.ColWidths.Assigned();
  if (Widths) FLayout.ColWidths.Move(AFrom, ATo);
  if (FLayout.TabStops.Assigned()) FLayout.TabStops.Move(AFrom, ATo);
  FCurrent.X = ShiftIndex(FCurrent.X, AFrom, ATo);
  FAnchor.X = ShiftIndex(FAnchor.X, AFrom, ATo);
  if (FInplaceCol >= 0) FInplaceCol = ShiftIndex(FInplaceCol, AFrom, ATo);
  FSelections->SetRange(GetSelection(), true);
  InvalidateGrid();
  // ColumnMoved runs after the grid's state is moved; widths that moved also refresh the scroll
  // range.
  ColumnMoved(AFrom, ATo);
  if (Widths) ColWidthsChanged();
  UpdateEdit();
}

// The row counterpart of MoveColumn; only the rows between source and destination are repainted.
void TLumenCustomGrid::MoveRow(int32_t AFrom, int32_t ATo) {
  if (AFrom == ATo) return;
  if (AFrom < 0 || AFrom >= FLayout.RowCount || ATo < 0 || ATo >= FLayout.RowCount)
    throw EGridException(SGridIndexOutOfRange);
  const bool Heights = FLayout.RowHeights.Assigned();
  if (Heights) FLayout.RowHeights.Move(AFrom, ATo);
  FCurrent.Y = ShiftIndex(FCurrent.Y, AFrom, ATo);
  FAnchor.Y = ShiftIndex(FAnchor.Y, AFrom, ATo);
  if (FInplaceRow >= 0) FInplaceRow = ShiftIndex(FInplaceRow, AFrom, ATo);
  FSelections->SetRange(GetSelection(), true);
  InvalidateGridRect(TGridRect{0, std::min(AFrom, ATo), FLayout.ColCount - 1, std::max(AFrom, ATo)});
  RowMoved(AFrom, ATo);
  if (Heights) RowHeightsChanged();
  UpdateEdit();
}

void TLumenCustomGrid::ColumnMoved(int32_t, int32_t) {}
void TLumenCustomGrid::RowMoved(int32_t, int32_t) {}

// Moves the column to the end and then cuts the count, so the removed column's width and tab stop
// are the ones dropped.
void TLumenCustomGrid::DeleteColumn(int32_t ACol) {
  MoveColumn(ACol, FLayout.ColCount - 1);
  SetColCount(FLayout.ColCount - 1);
}

// -1 means the current row; fixed rows and rows out of range are ignored. Afterwards the current
// cell goes to the same index, or to the new last row.
void TLumenCustomGrid::DeleteRow(int32_t ARow) {
  if (ARow == -1) ARow = FCurrent.Y;
  if (ARow < FLayout.FixedRows || ARow >= FLayout.RowCount) return;
  MoveRow(ARow, FLayout.RowCount - 1);
  SetRowCount(FLayout.RowCount - 1);
  SetRow(std::min(ARow, FLayout.RowCount - 1));
  InvalidateGrid();
}

// A header row given (or current) becomes the last row, so the new row
// never lands in the header band.
void TLumenCustomGrid::InsertRow(int32_t ARow) {
  // The row count grows first so MoveRow has a target. Example with 10 rows and ARow 3: count 11,
  // MoveRow(10, 3), and rows 3..9 shift to 4..10.
  if (ARow == -1) ARow = FCurrent.Y;
  SetRowCount(FLayout.RowCount + 1);
  if (ARow < FLayout.FixedRows || ARow >= FLayout.RowCount) ARow = FLayout.RowCount - 1;
  MoveRow(FLayout.RowCount - 1, ARow);
  SetRow(ARow);
  InvalidateGrid();
}

// Inserts (AAmount above 0) or removes (below 0) lines at AIndex, keeping the allocated arrays in
// step and never letting the count drop below 1.
void TLumenCustomGrid::AdjustSize(int32_t AIndex, int32_t AAmount, bool ARows) {
  if (AAmount == 0) return;
  const int32_t OldCols = FLayout.ColCount, OldRows = FLayout.RowCount;
  const int32_t Old = ARows ? OldRows : OldCols;
  if (Old + AAmount < AIndex || AIndex < 0) throw EGridException("Too many rows or columns deleted");
  TGridExtents& Block = ARows ? FLayout.RowHeights : FLayout.ColWidths;
  const int32_t Default = ARows ? FLayout.DefaultRowHeight : FLayout.DefaultColWidth;
  if (Block.Assigned()) {
    if (AAmount > 0)
      Block.Insert(AIndex, AAmount, Default);
    else
      Block.Remove(AIndex, -AAmount);
  }
  if (!ARows && FLayout.TabStops.Assigned()) {
    if (AAmount > 0)
      FLayout.TabStops.Insert(AIndex, AAmount, 1);
    else
      FLayout.TabStops.Remove(AIndex, -AAmount);
  }
  int32_t& Count = ARows ? FLayout.RowCount : FLayout.ColCount;
  Count = std::max(1, Count + AAmount);
  // Lines before AIndex keep their index, lines inside a removed span collapse onto AIndex and the
  // rest shift. Removing 3 at 5 maps 6 to 5, 9 to 6 and 2 to 2; inserting 2 at 5 maps 5 to 7.
  auto Shifted = [&](int32_t I) {
    if (I < AIndex) return I;
    if (AAmount < 0 && I < AIndex - AAmount) return AIndex;
    return I + AAmount;
  };
  TGridCoord NewCurrent = FCurrent;
  if (ARows)
    NewCurrent.Y = std::clamp(Shifted(FCurrent.Y), FLayout.FirstEditRow(), FLayout.RowCount - 1);
  else
    NewCurrent.X = std::clamp(Shifted(FCurrent.X), FLayout.FirstEditCol(), FLayout.ColCount - 1);
  FAnchor = FCurrent;
  UpdateLayoutClient();
  UpdateScrollRange();
  InvalidateGrid();
  CountsChanged(OldCols, OldRows);
  if (!(NewCurrent == FCurrent)) {
    // The shifted cell may lie outside the old counts: set it directly.
    const TGridCoord Prev = FCurrent;
    FCurrent = FAnchor = NewCurrent;
    FSelections->SetRange(GetSelection(), true);
    ClampInView(FCurrent);
    DoMoveCurrent(Prev, FMoveReason);
  } else {
    FSelections->SetRange(GetSelection(), true);
  }
}

// Returns whether the point lies on a column border; the handler hears of borders after the first
// column only.
bool TLumenCustomGrid::ColBorderDblClick(int32_t X, int32_t Y) {
  const int32_t C = ColBorderAt(FLayout, CalcDrawInfo(), X, Y);
  if (C < 0) return false;
  if (C > 0 && OnColBorderDblClick) OnColBorderDblClick(this, C);
  return true;
}

// The drag queries allow every drag by default; the draw grid adds events that may change the
// answer and the indexes.
bool TLumenCustomGrid::BeginColumnDrag(int32_t&, int32_t&, const TPoint&) { return true; }
bool TLumenCustomGrid::BeginRowDrag(int32_t&, int32_t&, const TPoint&) { return true; }
// The pressed header row decides the blocks that move and drop; the
// direction is taken from the moved block's span.
bool TLumenCustomGrid::CheckColumnDrag(int32_t& AOrigin, int32_t& ADestination, const TPoint&) {
  // The drop is checked at the pressed header row. A spanned block moving right is checked from
  // its last column, one moving left from its first, so the edge that arrives first decides.
  const TGridCoord Cell{ADestination, std::max(0, FMovePressRow)};
  const bool Spanned = FMoveSpanFirst >= 0 && AOrigin >= FMoveSpanFirst && AOrigin <= FMoveSpanLast;
  const int32_t Origin = !Spanned ? AOrigin : ADestination > FMoveSpanLast ? FMoveSpanLast : FMoveSpanFirst;
  int32_t Dest = ADestination;
  if (!CheckColumnBlockDrop(FLayout, FMoveLimit, Origin, Cell, Dest)) return false;
  ADestination = Dest;
  return true;
}
bool TLumenCustomGrid::CheckRowDrag(int32_t&, int32_t&, const TPoint&) { return true; }
bool TLumenCustomGrid::EndColumnDrag(int32_t&, int32_t&, const TPoint&) { return true; }
bool TLumenCustomGrid::EndRowDrag(int32_t&, int32_t&, const TPoint&) { return true; }

// The drop line: where the moved block would land, drawn last from state.
QRect TLumenCustomGrid::MoveLineRect() const {
  // Empty outside a move, without a drop position or with the line turned off.
  if ((FGridState != gsColMoving && FGridState != gsRowMoving) || FMovePos < 0 || !ShowMoveLine) return {};
  const bool Cols = FGridState == gsColMoving;
  const TRect R = Cols ? BoxRect(TGridRect{FMovePos, 0, FMovePos, 0}) : BoxRect(TGridRect{0, FMovePos, 0, FMovePos});
  if (R.IsEmpty()) return {};
  // A forward move draws at the target's far edge and a backward move at its near edge; a column
  // strip is 21 pixels wide, centred on the edge, so a drag marker fits in it.
  const bool Forward = FMovePos > FMoveIndex;
  const QSize S = viewport()->size();
  if (Cols) {
    const int32_t X = Forward ? R.Right : R.Left;
    return QRect(X - 10, 0, 21, S.height());
  }
  const int32_t Y = Forward ? R.Bottom : R.Top;
  return QRect(0, Y - 2, S.width(), 5);
}

void TLumenCustomGrid::InvalidateMoveLine() {
  const QRect R = MoveLineRect();
  if (R.isEmpty()) return;
  InvalidatedRects.push_back(R);
  viewport()->update(R);
}

// The line's x is the strip's left plus 10, the edge MoveLineRect centred the strip on.
void TLumenCustomGrid::DrawMoveLine() {
  const QRect R = MoveLineRect();
  if (R.isEmpty()) return;
  FCanvas->setPen(QPen(Qt::black, 2));
  if (FGridState == gsColMoving) {
    const int X = R.left() + 10;
    if (FDragColumn)
      FDragColumn->DrawMarker(*FCanvas, X);
    else
      FCanvas->drawLine(X, 0, X, R.height());
  } else {
    FCanvas->drawLine(0, R.top() + 2, R.width(), R.top() + 2);
  }
}

// Non-tree grids and rows out of range are ignored. With descendants, every following row deeper
// than the row is set, in one update batch; EndUpdate runs on a throw too.
void TLumenCustomGrid::SetRowExpanded(int32_t ARow, bool AExpanded, bool AWithDescendants) {
  if (!IsTreeGrid() || ARow < 0 || ARow >= FLayout.RowCount) return;
  SetRowExpandedCore(ARow, AExpanded);
  if (!AWithDescendants) return;
  BeginUpdate();
  try {
    const uint8_t L = GetRowLevel(ARow);
    for (int32_t R = ARow + 1; R < FLayout.RowCount && GetRowLevel(R) > L; ++R) SetRowExpandedCore(R, AExpanded);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Rows run from last to first, down to the first editable row, in one update batch.
void TLumenCustomGrid::SetAllRowsExpanded(bool AExpanded) {
  if (!IsTreeGrid()) return;
  BeginUpdate();
  try {
    for (int32_t R = FLayout.RowCount - 1; R >= FLayout.FirstEditRow(); --R) SetRowExpandedCore(R, AExpanded);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Parted cells are a subclass feature; the base reports no parts.
int32_t TLumenCustomGrid::GetCellPartCount(int32_t, int32_t) { return 0; }
int32_t TLumenCustomGrid::GetCellPartIndex(int32_t, int32_t) { return 0; }
void TLumenCustomGrid::SetCellPartIndex(int32_t, int32_t, int32_t) {}
bool TLumenCustomGrid::GetCellPart(int32_t, int32_t, int32_t, TRect& ARect, std::string& AText) {
  ARect = TRect{0, 0, 0, 0};
  AText.clear();
  return false;
}
// The handler's height, or 0 without a handler.
int32_t TLumenCustomGrid::GetPartedCellHeight(int32_t ACol, int32_t ARow) {
  int32_t H = 0;
  if (OnGetPartedCellHeight) OnGetPartedCellHeight(this, ACol, ARow, H);
  return H;
}
int32_t TLumenCustomGrid::GetPartedCellWidth(int32_t ACol, int32_t ARow) {
  int32_t W = 0;
  if (OnGetPartedCellWidth) OnGetPartedCellWidth(this, ACol, ARow, W);
  return W;
}
void TLumenCustomGrid::DoKeyPress(char16_t& AKey) {
  if (OnKeyPress) OnKeyPress(this, AKey);
}

// The handler sees the key first; only Tab and Enter go on, and the key is set to 0. An open
// editor closes (storing its text) and, in a parted cell, moves to the next part with wrapping,
// then reopens: with 3 parts, part 2 goes to 0, and Shift+Tab takes part 0 to 2.
void TLumenCustomGrid::KeyPress(char16_t& AKey) {
  DoKeyPress(AKey);
  if (AKey != u'\t' && AKey != u'\r') return;
  const char16_t Key = AKey;
  AKey = 0;
  const bool Parted = IsPartedCell(FCurrent.X, FCurrent.Y);
  if (FEditorMode) {
    if (!CanHideEditor()) return;
    HideEditor();
    if (Parted) {
      const int32_t N = GetCellPartCount(FCurrent.X, FCurrent.Y);
      if (N > 0) {
        const int32_t I = GetCellPartIndex(FCurrent.X, FCurrent.Y);
        const bool Back = Key == u'\t' && FKeyShift.Contains(ssShift);
        SetCellPartIndex(FCurrent.X, FCurrent.Y, Back ? (I <= 0 ? N - 1 : I - 1) : (I + 1 >= N ? 0 : I + 1));
      }
      ShowEditor(u' ');
    }
    return;
  }
  // A closed editor opens for Enter, or for any of these keys in a parted cell.
  if (Key == u'\r' || Parted) ShowEditor(Key);
}

// Runs the built-in commands, then passes command messages, and messages above GM_USERMESSAGES, to
// the handler, which may change the result.
void TLumenCustomGrid::WndProc(TMessage& M) {
  // Both helpers skip hidden rows and give -1 when no editable row is visible.
  auto FirstRow = [&]() -> int32_t {
    for (int32_t R = FLayout.FirstEditRow(); R < FLayout.RowCount; ++R)
      if (GetRowHeight(R) > 0) return R;
    return -1;
  };
  auto LastRow = [&]() -> int32_t {
    for (int32_t R = FLayout.RowCount - 1; R >= FLayout.FirstEditRow(); --R)
      if (GetRowHeight(R) > 0) return R;
    return -1;
  };
  switch (M.Msg) {
    case GM_PRIORROW:
    case GM_NEXTROW: {
      uint16_t Key = M.Msg == GM_PRIORROW ? VK_UP : VK_DOWN;
      KeyDown(Key, {});
      break;
    }
    case GM_FIRSTROW:
    case GM_LASTROW: {
      FMoveReason = mrKey;
      const int32_t R = M.Msg == GM_FIRSTROW ? FirstRow() : LastRow();
      if (R >= 0) SetRow(R);
      break;
    }
    case GM_EXPANDROW: SetRowExpanded(FCurrent.Y, true, M.WParam != 0); break;
    case GM_COLLAPSEROW: SetRowExpanded(FCurrent.Y, false, M.WParam != 0); break;
    case GM_EXPANDALL: SetAllRowsExpanded(true); break;
    case GM_COLLAPSEALL: SetAllRowsExpanded(false); break;
    // The column comes in LParam and the row in WParam.
    case GM_GOTOCELL: GoToCell(int32_t(M.LParam), int32_t(M.WParam)); break;
    case GM_CANPRIORROW:
    case GM_CANFIRSTROW: M.Result = FirstRow() != FCurrent.Y ? 1 : 0; break;
    case GM_CANNEXTROW:
    case GM_CANLASTROW: M.Result = LastRow() != FCurrent.Y ? 1 : 0; break;
    case GM_CANEXPANDROW:
    case GM_CANCOLLAPSEROW: M.Result = RowHasChildren(FCurrent.Y) ? 1 : 0; break;
    case GM_CANEXPANDALL:
    case GM_CANCOLLAPSEALL: M.Result = IsTreeGrid() ? 1 : 0; break;
    case GM_ISGRID: M.Result = 1; break;
    case EM_SETSEL: SelectAll(); break;
    default: break;
  }
  if (OnGridMessage && (IsGridCommandMessage(M.Msg) || M.Msg > GM_USERMESSAGES)) OnGridMessage(this, M);
}

// ---------------------------------------------------------------- draw grid

bool TLumenCustomDrawGrid::DoDrawCell(int32_t ACol, int32_t ARow, const TRect& ARect, TGridDrawState AState) {
  if (!OnDrawCell || !FCanvas) return false;
  TRect Text;
  GetCellTextRect(ACol, ARow, ARect, Text);
  bool Handled = false;
  // The handler starts from the cell's font and text colour, not from the
  // pen the lines were drawn with.
  FCanvas->save();
  FCanvas->setFont(font());
  // Fixed cells never take the highlight text colour here.
  const bool Highlighted = (AState & gdSelected) && !(AState & gdFixed) &&
                           (!(AState & gdFocused) || Options().Contains(goDrawFocusSelected) ||
                            Options().Contains(goRowSelect));
  FCanvas->setPen(ToQColor(Highlighted ? clHighlightText : FontColor));
  try {
    OnDrawCell(this, *FCanvas, ACol, ARow, Text, AState, Handled);
  } catch (...) {
    FCanvas->restore();
    throw;
  }
  FCanvas->restore();
  return Handled;
}

void TLumenCustomDrawGrid::DrawCell(int32_t ACol, int32_t ARow, const TRect& ARect, TGridDrawState AState) {
  // The base draws the merge-mode lines first, so the handler draws over them.
  TLumenCustomGrid::DrawCell(ACol, ARow, ARect, AState);
  DoDrawCell(ACol, ARow, ARect, AState);
}

bool TLumenCustomDrawGrid::SelectCell(int32_t ACol, int32_t ARow) {
  bool Can = true;
  if (OnSelectCell) OnSelectCell(this, ACol, ARow, Can);
  return Can;
}

void TLumenCustomDrawGrid::TopLeftChanged() {
  TLumenCustomGrid::TopLeftChanged();
  if (OnTopLeftChanged) OnTopLeftChanged(this);
}

// Coordinates outside every cell come back negative, as CalcCoordFromPoint gives them.
void TLumenCustomDrawGrid::MouseToCell(int32_t X, int32_t Y, int32_t& ACol, int32_t& ARow) const {
  const TGridCoord C = FLayout.CalcCoordFromPoint(X, Y, FLayout.CalcDrawInfo());
  ACol = C.X;
  ARow = C.Y;
}

std::string TLumenCustomDrawGrid::GetEditText(int32_t ACol, int32_t ARow) {
  std::string V;
  if (OnGetEditText) OnGetEditText(this, ACol, ARow, V);
  return V;
}

void TLumenCustomDrawGrid::SetEditText(int32_t ACol, int32_t ARow, const std::string& AValue) {
  if (OnSetEditText) OnSetEditText(this, ACol, ARow, AValue);
}

void TLumenCustomDrawGrid::ColumnMoved(int32_t AFrom, int32_t ATo) {
  if (OnColumnMoved) OnColumnMoved(this, AFrom, ATo);
}
void TLumenCustomDrawGrid::RowMoved(int32_t AFrom, int32_t ATo) {
  if (OnRowMoved) OnRowMoved(this, AFrom, ATo);
}

// Each drag query: the core's answer first, then the event may change it
// and the indexes.
#define OSTRA_DRAG_QUERY(Name, Event)                                                              \
  bool TLumenCustomDrawGrid::Name(int32_t& AOrigin, int32_t& ADestination, const TPoint& AMousePt) { \
    bool Can = TLumenCustomGrid::Name(AOrigin, ADestination, AMousePt);                             \
    if (Event) Event(this, AOrigin, ADestination, AMousePt, Can);                                   \
    return Can;                                                                                     \
  }
// The six drag queries share one body: the core answer, then the event may change answer and
// indexes.
OSTRA_DRAG_QUERY(BeginColumnDrag, OnQueryBeginColumnDrag)
OSTRA_DRAG_QUERY(BeginRowDrag, OnQueryBeginRowDrag)
OSTRA_DRAG_QUERY(CheckColumnDrag, OnQueryCheckColumnDrag)
OSTRA_DRAG_QUERY(CheckRowDrag, OnQueryCheckRowDrag)
OSTRA_DRAG_QUERY(EndColumnDrag, OnQueryEndColumnDrag)
OSTRA_DRAG_QUERY(EndRowDrag, OnQueryEndRowDrag)
#undef OSTRA_DRAG_QUERY

bool TLumenCustomDrawGrid::CanColSizing(int32_t ACol, const TPoint& AMousePt) {
  // The core answer comes first; the event may veto or allow it.
  bool Can = TLumenCustomGrid::CanColSizing(ACol, AMousePt);
  if (OnQueryColSizing) OnQueryColSizing(this, ACol, AMousePt, Can);
  return Can;
}
bool TLumenCustomDrawGrid::CanRowSizing(int32_t ARow, const TPoint& AMousePt) {
  bool Can = TLumenCustomGrid::CanRowSizing(ARow, AMousePt);
  if (OnQueryRowSizing) OnQueryRowSizing(this, ARow, AMousePt, Can);
  return Can;
}

std::string TLumenCustomDrawGrid::GetEditMask(int32_t ACol, int32_t ARow) {
  std::string V;
  if (OnGetEditMask) OnGetEditMask(this, ACol, ARow, V);
  return V;
}

// ---------------------------------------------------------------- in-place editor

namespace {

// The default asks QColorDialog and returns false when it is cancelled; SetColorDialogFunction
// swaps it and hands back the previous one.
TColorDialogFunction& ColorDialogFunction() {
  static TColorDialogFunction F = [](TColor& AColor) {
    const QColor C = QColorDialog::getColor(ToQColor(AColor), QApplication::activeWindow());
    if (!C.isValid()) return false;
    AColor = FromQColor(C);
    return true;
  };
  return F;
}

bool StyleHasPopup(TEditStyle S) {
  return S == esDropDown || S == esDropDownList || S == esMonthCalendar || S == esColorList || S == esTreeView ||
         S == esCustom;
}

bool IsEllipsisStyle(TEditStyle S) { return S == esEllipsis || S == esEllipsisReadOnly; }
bool IsWindowStyle(TEditStyle S) { return S == esDropDownWindow || S == esDropDownWindowReadOnly; }

}  // namespace

TColorDialogFunction SetColorDialogFunction(TColorDialogFunction AFunction) {
  TColorDialogFunction Old = std::move(ColorDialogFunction());
  ColorDialogFunction() = std::move(AFunction);
  return Old;
}

// A child of the viewport, so it is clipped to the cells' area; it starts hidden until UpdateEdit
// places it.
TInplaceEdit::TInplaceEdit(TLumenCustomGrid* AGrid) : TTntMaskEdit(AGrid->viewport()), FGrid(AGrid) {
  setFrame(false);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  SetAutoSelect(false);
  QLineEdit::hide();
  // The editor of a part widens as text is typed (by the text plus two X); the text event fires
  // only while the grid is in editor mode.
  connect(this, &QLineEdit::textChanged, this, [this](const QString& T) {
    RunControlEvent([&] {
      // A part's editor grows with its text.
      if (FGrid->InplaceCol() >= 0 && FGrid->IsPartedCell(FGrid->InplaceCol(), FGrid->InplaceRow())) {
        const int W = fontMetrics().horizontalAdvance(T + QStringLiteral("XX"));
        if (W > width()) resize(W, height());
      }
      if (FGrid->OnEditorTextChanged && FGrid->EditorMode())
        FGrid->OnEditorTextChanged(FGrid, FGrid->Col(), FGrid->Row(), T.toStdString());
    });
  });
}

// The application-wide event filter is removed before the edit goes.
TInplaceEdit::~TInplaceEdit() {
  WatchOutsidePresses(false);
  // The completer watches this edit: it goes while the edit is still whole.
  delete FAutoComplete;
}

// An edit limit of -1 means the text may not be changed.
bool TInplaceEdit::EditCanModify() { return FGrid->CanEditModify(); }

TCustomPopupListBox* TInplaceEdit::CreateColorList() { return new TColorListBox(this); }
TCustomPopupListBox* TInplaceEdit::CreatePickList() { return new TPopupListBox(this); }
TPopupMonthCalendar* TInplaceEdit::CreateMonthCalendar() { return new TPopupMonthCalendar(this); }
TPopupTreeView* TInplaceEdit::CreateTreeView() { return new TPopupTreeView(this); }
TPopupUpDown* TInplaceEdit::CreateUpDown() { return new TPopupUpDown(this); }
TPopupMultiButton* TInplaceEdit::CreateMultiButton() { return new TPopupMultiButton(this); }

// Buttons are as wide as a scroll bar in the current style.
int TInplaceEdit::ButtonWidth() const { return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this); }

// Every style except simple, up-down and multi-button draws a button at the right edge.
bool TInplaceEdit::HasButton() const {
  return FEditStyle != esSimple && FEditStyle != esUpDown && FEditStyle != esMultiButton;
}

QRect TInplaceEdit::ButtonRect() const {
  return HasButton() ? QRect(width() - ButtonWidth(), 0, ButtonWidth(), height()) : QRect();
}

bool TInplaceEdit::IsListStyle() const {
  return FEditStyle == esDropDown || FEditStyle == esDropDownList || FEditStyle == esMonthCalendar ||
         FEditStyle == esColorList || FEditStyle == esCustom;
}

// The text keeps clear of the button; the up-down sits where the button
// would be.
void TInplaceEdit::BoundsChanged() {
  const int Right = HasButton() || FEditStyle == esUpDown ? ButtonWidth() : 0;
  setTextMargins(2, 0, Right, 0);
}

// List-only styles make the text read-only. The pick and colour lists are rebuilt at each style
// change; calendar, tree and up-down are created once and reused. The custom editor is looked up
// at its first use and then kept.
void TInplaceEdit::SetEditStyle(TEditStyle AStyle) {
  FEditStyle = AStyle;
  setReadOnly(AStyle == esDropDownList || AStyle == esEllipsisReadOnly || AStyle == esColorList ||
              AStyle == esDropDownWindowReadOnly);
  FActiveList = nullptr;
  switch (AStyle) {
    case esDropDown:
    case esDropDownList:
    case esColorList: {
      delete FPickList;
      FPickList = AStyle == esColorList ? CreateColorList() : CreatePickList();
      if (auto* L = dynamic_cast<TPopupListBox*>(FPickList)) {
        // Items are 18 pixels high in the standard style unless the handler sets another style or
        // height.
        int32_t H = 18;
        TListBoxStyle St = lbStandard;
        if (FGrid->OnQueryListStyle) FGrid->OnQueryListStyle(FGrid, FGrid->Col(), FGrid->Row(), St, H);
        L->Style = St;
        L->SetItemHeight(H);
      }
      FActiveList = FPickList;
      break;
    }
    case esMonthCalendar:
      if (!FMonthCalendar) FMonthCalendar = CreateMonthCalendar();
      FActiveList = FMonthCalendar;
      break;
    case esTreeView:
      if (!FTreeView) FTreeView = CreateTreeView();
      FActiveList = FTreeView;
      break;
    case esUpDown:
      if (!FUpDown) {
        FUpDown = CreateUpDown();
        // Up-down positions are written back as 16-bit numbers.
        FUpDown->OnChanged = [this](int P) { SetText(std::to_string(int16_t(P))); };
      }
      break;
    case esCustom:
      if (!FCustomLooked) {
        FCustomEditor = FGrid->EditorFactory().Find(FGrid->Col(), FGrid->Row());
        FCustomLooked = true;
      }
      FActiveList = FCustomEditor ? FCustomEditor->PopupControl() : nullptr;
      if (FActiveList) {
        FActiveList->setParent(this);
        MakeFloating(FActiveList);
      }
      break;
    case esMultiButton:
      if (!FMultiButton) FMultiButton = CreateMultiButton();
      FMultiButton->SetGrid(FGrid);
      FMultiButton->Buttons().Clear();
      FGrid->GetMultiButtons(FGrid->InplaceCol(), FGrid->InplaceRow(), FMultiButton->Buttons());
      break;
    default:
      break;
  }
  // Style n is completed when bit n of AutoCompleteStyles is set. The completer is created once
  // and disabled for password cells.
  const bool Complete = (FGrid->AutoCompleteStyles >> AStyle) & 1u;
  if (Complete && !FAutoComplete) {
    FAutoComplete = new TAutoCompleteControl(this);
    FAutoComplete->OnUpdateItems = [this](TAutoCompleteControl* A) {
      int32_t Rows = 12;
      FGrid->GetDropDownList(A->Items(), Rows);
    };
  }
  if (FAutoComplete) FAutoComplete->SetEnabled(Complete && GetPasswordChar() == 0);
  BoundsChanged();
  update();
}

// Starts from the grid's font and colours, lets the handler change them, then applies them. The
// old text is cleared before the new mask, and the cell text is set after it.
void TInplaceEdit::UpdateContents() {
  const int32_t C = FGrid->Col(), R = FGrid->Row();
  TEditProperty P;
  const QFont F = FGrid->font();
  P.FontColor = FGrid->FontColor;
  P.FontName = F.family().toStdString();
  // A font sized in pixels reports no point size, so the default size is used instead.
  P.FontSize = F.pointSize() > 0 ? F.pointSize() : DefaultFontSize;
  if (F.bold()) P.FontStyle.Include(fsBold);
  if (F.italic()) P.FontStyle.Include(fsItalic);
  if (F.underline()) P.FontStyle.Include(fsUnderline);
  if (F.strikeOut()) P.FontStyle.Include(fsStrikeOut);
  FGrid->DoQueryEditProperty(P);
  FProperty = P;
  QFont Look(QString::fromStdString(P.FontName), P.FontSize);
  Look.setBold(P.FontStyle.Contains(fsBold));
  Look.setItalic(P.FontStyle.Contains(fsItalic));
  Look.setUnderline(P.FontStyle.Contains(fsUnderline));
  Look.setStrikeOut(P.FontStyle.Contains(fsStrikeOut));
  setFont(Look);
  QPalette Pal = palette();
  Pal.setColor(QPalette::Base, ToQColor(P.Color));
  Pal.setColor(QPalette::Text, ToQColor(P.FontColor));
  setPalette(Pal);
  // A password cell is never offered completions nor copied.
  SetPasswordChar(P.PasswordChar);
  setDragEnabled(false);
  SetEditStyle(FGrid->GetEditStyle(C, R));
  SetText(std::string());
  SetEditMask(FGrid->GetEditMask(C, R));
  // A negative limit gives a maximum length of 0.
  SetMaxLength(std::max(0, FGrid->GetEditLimit()));
  SetEditorText(FGrid->GetEditText(C, R));
}

namespace {
// Line breaks as the box shows them and as the grid stores them.
QString ToBoxText(const std::string& AText) {
  // "a\r\nb\rc" becomes "a\nb\nc"; EditorText turns each "\n" back into "\r\n".
  return QString::fromStdString(AText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
}
}  // namespace

// True only while the multi-line box is showing.
bool TInplaceEdit::IsMultiLine() const { return FMemo && FMemo->isVisible(); }

std::string TInplaceEdit::EditorText() const {
  if (!IsMultiLine()) return text().toStdString();
  return FMemo->toPlainText().replace(u'\n', QStringLiteral("\r\n")).toStdString();
}

void TInplaceEdit::SetEditorText(const std::string& AValue) {
  // A password or masked cell is never shown in the multi-line box.
  const bool Lines = AValue.find_first_of("\r\n") != std::string::npos;
  // Text with a line break goes to the multi-line box only when the grid allows multi-line
  // editing.
  if (Lines && GetPasswordChar() == 0 && !IsMasked() && FGrid->CanEditMultiLine()) {
    SetText(std::string());
    EnterMultiLine(ToBoxText(AValue), -1);
    return;
  }
  if (FMemo) FMemo->hide();
  setFocusProxy(nullptr);
  SetText(AValue);
}

// The box is created on first need as a sibling of the edit inside the viewport, and becomes the
// edit's focus proxy. A caret of -1 means the end of the text.
void TInplaceEdit::EnterMultiLine(const QString& AText, int ACaret) {
  if (!FMemo) {
    FMemo = new TInplaceMemo(this, parentWidget());
    connect(FMemo, &QPlainTextEdit::textChanged, this, [this] {
      RunControlEvent([&] {
        if (FGrid->OnEditorTextChanged && FGrid->EditorMode() && IsMultiLine())
          FGrid->OnEditorTextChanged(FGrid, FGrid->Col(), FGrid->Row(), EditorText());
      });
    });
  }
  const bool HadFocus = hasFocus();
  FMemo->setFont(font());
  FMemo->setPalette(palette());
  FMemo->setReadOnly(isReadOnly() || !EditCanModify());
  FMemo->setPlainText(AText);
  QTextCursor Cur = FMemo->textCursor();
  Cur.setPosition(ACaret < 0 ? int(AText.size()) : std::min(ACaret, int(AText.size())));
  FMemo->setTextCursor(Cur);
  // Tall enough for its lines, within the grid's client area.
  const int Lines = int(AText.count(u'\n')) + 1;
  // Example: 3 lines at a line spacing of 16 want 54 pixels; with 40 pixels left below the edit
  // and an edit 20 high, the box gets 40.
  const int Want = Lines * QFontMetrics(font()).lineSpacing() + 6;
  const int Room = parentWidget() ? parentWidget()->height() - y() : Want;
  FMemo->setGeometry(x(), y(), width(), std::max(height(), std::min(Want, Room)));
  FMemo->show();
  FMemo->raise();
  setFocusProxy(FMemo);
  if (HadFocus) FMemo->setFocus(Qt::OtherFocusReason);
}

// The multi-line box follows the cell, never shorter than the edit; the multi-button strip goes
// just right of the cell, aligned with its bottom.
void TInplaceEdit::UpdateLoc(const TRect& ARect) {
  setGeometry(ARect.Left, ARect.Top, ARect.Right - ARect.Left, ARect.Bottom - ARect.Top);
  show();
  BoundsChanged();
  if (IsMultiLine()) {
    FMemo->setGeometry(ARect.Left, ARect.Top, ARect.Right - ARect.Left, std::max(FMemo->height(), height()));
    FMemo->raise();
  }
  if (FEditStyle == esMultiButton && FMultiButton) {
    const QSize S = FMultiButton->StripSize();
    FMultiButton->setGeometry(ARect.Right, ARect.Bottom - S.height(), S.width(), S.height());
    FMultiButton->show();
    FMultiButton->raise();
  }
  update();
}

// An up-down editor shows its control, and non-blank text is rewritten as the control's position.
// With AutoDropDown 1, pop-up styles open their list and window styles run the button action.
void TInplaceEdit::AfterShow() {
  if (FEditStyle == esUpDown && FUpDown) {
    const bool Ok = ShowUpDown(FUpDown, width() - ButtonWidth(), 0, GetText(), ButtonWidth(), height());
    if (Ok && !IsBlankStr(GetText())) SetText(std::to_string(FUpDown->Position()));
    return;
  }
  if (FGrid->AutoDropDown == 1 && (StyleHasPopup(FEditStyle) || IsWindowStyle(FEditStyle))) {
    if (IsWindowStyle(FEditStyle))
      FGrid->DoEditButtonClick();
    else
      DropDown();
  }
}

// Closes the pop-up without accepting. Focus returns to the grid when the edit or its box held it,
// also in an inactive window.
void TInplaceEdit::Hide() {
  if (FListVisible) CloseUp(false);
  // Also in an inactive window: the keys it gets must reach the grid, not
  // a hidden editor.
  QWidget* WindowFocus = window()->focusWidget();
  const bool HadFocus = hasFocus() || WindowFocus == this || (FMemo && WindowFocus == FMemo);
  setFocusProxy(nullptr);
  if (FMemo) FMemo->hide();
  QLineEdit::hide();
  if (FEditStyle == esUpDown && FUpDown) {
    // Hidden now, freed once out of any of its own handlers.
    FUpDown->hide();
    // Deleted later, because Hide may be running inside one of the up-down's own handlers.
    FUpDown->deleteLater();
    FUpDown = nullptr;
  }
  if (FMultiButton) FMultiButton->hide();
  if (HadFocus) FGrid->setFocus(Qt::OtherFocusReason);
}

void TInplaceEdit::Deselect() {
  deselect();
  setCursorPosition(int(text().size()));
}

void TInplaceEdit::FocusIfVisible() {
  if (isVisible()) setFocus(Qt::OtherFocusReason);
}

int TInplaceEdit::PickListItemIndex() const { return FPickList ? FPickList->currentRow() : -1; }

void TInplaceEdit::SetPickListItemIndex(int AIndex) {
  if (FPickList) FPickList->setCurrentRow(AIndex);
}

// The pick list is refilled from the grid at every drop-down, except for the colour list, with 12
// rows unless the handler asks for more. When nothing is selected, the entry matching the text is
// made current. The pop-up is placed on the screen under the edit.
void TInplaceEdit::DropDown() {
  if (FListVisible || !FActiveList) return;
  FActiveList->setFont(font());
  FActiveList->resize(width(), FActiveList->height());
  if (FPickList && FActiveList == FPickList) {
    int32_t Rows = 12;
    if (FEditStyle != esColorList) {
      std::vector<std::string> Items;
      FGrid->GetDropDownList(Items, Rows);
      FPickList->clear();
      for (const std::string& I : Items) FPickList->addItem(QString::fromStdString(I));
    }
    SetDropDownRows(FPickList, Rows > 0 ? Rows : 12);
    if (!FPickList->currentItem() || !FPickList->currentItem()->isSelected()) {
      const QString T = text();
      for (int I = 0; I < FPickList->count(); ++I)
        if (FPickList->item(I)->text() == T) {
          FPickList->setCurrentRow(I);
          break;
        }
    }
    if (FEditStyle != esColorList) FitListWidth(FPickList);
  } else if (FActiveList == FMonthCalendar) {
    SetDateFromText(FMonthCalendar, GetText());
    // The calendar's own hint leaves its last week half hidden with the
    // taller Chinese face: a row's worth more.
    QSize Want = FMonthCalendar->minimumSizeHint().expandedTo(FMonthCalendar->sizeHint());
    Want.rheight() += FMonthCalendar->fontMetrics().height() / 2 + 2;
    FMonthCalendar->resize(Want);
  } else if (FActiveList == FTreeView) {
    FTreeView->resize(width(), 200);
    FGrid->GetTreeViewList(FTreeView);
    // Wide enough for its nodes, as the pick list is for its items.
    FTreeView->resizeColumnToContents(0);
    const int Need = FTreeView->columnWidth(0) + FTreeView->verticalScrollBar()->sizeHint().width() +
                     2 * FTreeView->frameWidth();
    if (Need > FTreeView->width()) FTreeView->resize(Need, FTreeView->height());
  } else if (FCustomEditor && FActiveList == FCustomEditor->PopupControl()) {
    FCustomEditor->Prepare(FGrid->Col(), FGrid->Row(), GetText());
  }
  const QRect Me(mapToGlobal(QPoint(0, 0)), size());
  QScreen* S = QGuiApplication::screenAt(Me.center());
  if (!S) S = screen();
  // Without a screen, the fallback is a very tall area starting at the edit's bottom.
  const QRect Work = S ? S->availableGeometry() : QRect(Me.left(), Me.bottom(), FActiveList->width(), 10000);
  FActiveList->setGeometry(CalcDropDownRect(Me, FActiveList->size(), Work));
  FActiveList->show();
  FActiveList->raise();
  FListVisible = true;
  WatchOutsidePresses(true);
  update();
}

// Reads the chosen value before hiding the pop-up, resets the drop-down state, then applies the
// value only when accepting and only in a cell that may be changed.
void TInplaceEdit::CloseUp(bool AAccept) {
  if (!FListVisible) return;
  QWidget* List = FActiveList;
  std::string Value;
  if (FPickList && List == FPickList)
    Value = FPickList->SelectedText();
  else if (List && List == FMonthCalendar)
    Value = FMonthCalendar->DateText();
  else if (List && List == FTreeView)
    Value = FTreeView->SelectedText();
  else if (FCustomEditor && List == FCustomEditor->PopupControl())
    Value = FCustomEditor->Value();
  if (List) List->hide();
  FListVisible = false;
  FTracking = false;
  SetPressed(false);
  WatchOutsidePresses(false);
  update();
  const TEditStyle Style = FEditStyle;
  if (AAccept) {
    if (FPickList && List == FPickList) {
      if (!Value.empty() && EditCanModify()) {
        // The colour list's extra entry opens the colour dialog at the cell's current colour (0
        // when the text is not a number); a cancelled dialog keeps the text.
        if (Style == esColorList && Value == TColorListBox::MoreText) {
          TColor C = TColor(StrToIntDef(Trim(GetText()), 0));
          if (ColorDialogFunction() && ColorDialogFunction()(C))
            Value = std::to_string(uint32_t(C));
          else
            Value = GetText();
        }
        std::vector<std::string> Items;
        for (int I = 0; I < FPickList->count(); ++I) Items.push_back(FPickList->item(I)->text().toStdString());
        // The before-handler may change the value that is finally written.
        FGrid->DoBeforeDropDownListSelected(Items, Value);
        SetText(Value);
        selectAll();
        FGrid->DoDropDownListSelected(Value);
      }
    } else if (List && List == FMonthCalendar) {
      if (!Value.empty() && EditCanModify() && Value != GetText()) {
        SetText(Value);
        selectAll();
      }
    } else if (List && List == FTreeView) {
      FGrid->DoTreeViewListSelected(FTreeView->currentItem(), Value);
      SetText(Value);
      selectAll();
    } else if (FCustomEditor && List == FCustomEditor->PopupControl()) {
      SetText(Value);
      selectAll();
    }
    // In drop-down-list and colour styles a choice also closes the editor, storing the value.
    if (Style == esDropDownList || Style == esColorList) FGrid->HideEditor();
  }
  // The pick list is emptied after closing, because the next drop-down refills it.
  if (Style != esColorList && FPickList && List == FPickList) FPickList->clear();
}

// Alt+Up and Alt+Down toggle a pop-up, press the button of ellipsis and window styles, or step the
// up-down by one.
void TInplaceEdit::AltArrow(bool AUp) {
  if (StyleHasPopup(FEditStyle)) {
    if (FListVisible)
      CloseUp(true);
    else
      DropDown();
  } else if (IsEllipsisStyle(FEditStyle) || IsWindowStyle(FEditStyle)) {
    FGrid->DoEditButtonClick();
  } else if (FEditStyle == esUpDown && FUpDown) {
    FUpDown->SetPosition(FUpDown->Position() + (AUp ? 1 : -1));
  }
}

// A press anywhere outside the editor and its pop-up closes the pop-up
// without accepting.
void TInplaceEdit::WatchOutsidePresses(bool AOn) {
  // The filter is installed at most once, however often the pop-up opens.
  if (AOn == FWatching) return;
  FWatching = AOn;
  if (AOn)
    qApp->installEventFilter(this);
  else
    qApp->removeEventFilter(this);
}

// Never consumes the event. Presses on the edit, the pop-up, its children, its window or any menu
// leave the pop-up open.
bool TInplaceEdit::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (FListVisible && AEvent->type() == QEvent::MouseButtonPress && FActiveList) {
    auto* W = qobject_cast<QWidget*>(AWatched);
    if (W && W != this && W != FActiveList && !FActiveList->isAncestorOf(W) && W->window() != FActiveList &&
        !(qobject_cast<QMenu*>(W))) {
      RunControlEvent([&] { CloseUp(false); });
    }
  }
  return false;
}

void TInplaceEdit::SetPressed(bool AValue) {
  if (FPressed == AValue) return;
  FPressed = AValue;
  update(ButtonRect());
}

// Editing keys after the pop-up's: answers whether the key was used up.
bool TInplaceEdit::EditKey(QKeyEvent* AEvent) {
  const uint16_t VK = VirtualKeyOf(*AEvent);
  const TShiftState Shift = ShiftStateOf(AEvent->modifiers());
  const bool Alt = Shift.Contains(ssAlt), Ctrl = Shift.Contains(ssCtrl);
  const bool Always = FGrid->Options().Contains(goAlwaysShowEditor);
  QPointer<TLumenCustomGrid> Grid(FGrid);
  auto ToGrid = [&](uint16_t Key) {
    RunControlEvent([&] { Grid->KeyDown(Key, Shift); });
    AEvent->accept();
    return true;
  };
  // Ctrl+Enter presses the button of ellipsis and drop-down-list styles.
  if (VK == VK_RETURN && Ctrl && (IsEllipsisStyle(FEditStyle) || FEditStyle == esDropDownList)) {
    RunControlEvent([&] { Grid->DoEditButtonClick(); });
    return true;
  }
  if (VK == VK_RETURN && (Alt || Ctrl)) {
    // The line break opens the multi-line box at the caret.
    if (FGrid->CanEditMultiLine() && GetPasswordChar() == 0 && !IsMasked() && EditCanModify() && !isReadOnly()) {
      QString T = text();
      int At = cursorPosition();
      if (hasSelectedText()) {
        At = selectionStart();
        T.remove(At, selectedText().size());
      }
      T.insert(At, u'\n');
      EnterMultiLine(T, At + 1);
    }
    return true;
  }
  const int Pos = cursorPosition();
  const bool AtEnd = !hasSelectedText() && Pos == int(text().size());
  const bool AtStart = !hasSelectedText() && Pos == 0;
  // Navigation keys always go to the grid, which moves, closes or cancels.
  if ((VK == VK_TAB && !Alt) || VK == VK_RETURN || VK == VK_ESCAPE || VK == VK_PRIOR || VK == VK_NEXT ||
      VK == VK_UP || VK == VK_DOWN)
    return ToGrid(VK);
  if (Always && (VK == VK_END || VK == VK_RIGHT) && (Ctrl || AtEnd)) return ToGrid(VK);
  if (Always && (VK == VK_HOME || VK == VK_LEFT) && (Ctrl || AtStart)) return ToGrid(VK);
  if (VK == VK_INSERT && Shift == TShiftState()) return ToGrid(VK);
  // In a cell that cannot be changed, Shift+Insert (paste) and Delete are swallowed.
  if (!EditCanModify() && ((VK == VK_INSERT && Shift.Contains(ssShift)) || VK == VK_DELETE)) return true;
  // F2 reaches the key hook; unless the hook changes the key, the text is unselected with the
  // caret at the end.
  if (VK == VK_F1 + 1) {
    uint16_t Key = VK;
    RunControlEvent([&] { Grid->DoKeyDown(Key, Shift); });
    if (Key == VK_F1 + 1) Deselect();
    return true;
  }
  char16_t C = 0;
  if (GridHookOrRefusedChar(AEvent, VK, Shift, C)) return true;
  // A cell that cannot be modified drops every changing key quietly.
  const bool Changing = (C >= 32 && !Ctrl) || VK == VK_BACK || (Ctrl && (VK == 'V' || VK == 'X'));
  if (Changing && !EditCanModify()) return true;
  return false;
}

// Every key runs through the exception routine: a failing hook of the
// grid is shown once and the key is used up.
void TInplaceEdit::keyPressEvent(QKeyEvent* AEvent) {
  if (!RunControlEvent([&] { EditorKeyPress(AEvent); })) AEvent->accept();
}

// The order: pop-up closing keys, Alt+arrows, an open pop-up taking every key, the editor's own
// keys, the password copy guard, and finally the masked edit.
void TInplaceEdit::EditorKeyPress(QKeyEvent* AEvent) {
  const uint16_t VK = VirtualKeyOf(*AEvent);
  const TShiftState Shift = ShiftStateOf(AEvent->modifiers());
  const bool Alt = Shift.Contains(ssAlt);
  // Keys of the pop-up come first.
  if ((IsListStyle() || FEditStyle == esTreeView) && FListVisible && (VK == VK_RETURN || VK == VK_ESCAPE)) {
    RunControlEvent([&] { CloseUp(VK == VK_RETURN); });
    AEvent->accept();
    return;
  }
  if (Alt && (VK == VK_UP || VK == VK_DOWN)) {
    RunControlEvent([&] { AltArrow(VK == VK_UP); });
    AEvent->accept();
    return;
  }
  if (FListVisible && FActiveList) {
    // A copy goes to the pop-up, so the original event stays with the edit.
    QKeyEvent Copy(AEvent->type(), AEvent->key(), AEvent->modifiers(), AEvent->text());
    QApplication::sendEvent(FActiveList, &Copy);
    AEvent->accept();
    return;
  }
  if (EditKey(AEvent)) {
    AEvent->accept();
    return;
  }
  // A password cell is never copied or cut.
  if (GetPasswordChar() != 0 && (AEvent->matches(QKeySequence::Copy) || AEvent->matches(QKeySequence::Cut))) {
    AEvent->accept();
    return;
  }
  TTntMaskEdit::keyPressEvent(AEvent);
  // A key the edit ignores (a read-only text) must not travel up to the
  // grid, which hands typed keys back to the editor.
  AEvent->accept();
}

// The multi-line box: Enter without modifiers, Tab, Escape and the page
// and line keys go to the grid as in the single-line editor; Alt+Enter and
// Ctrl+Enter add a line.
bool TInplaceEdit::MemoKey(QKeyEvent* AEvent) {
  const uint16_t VK = VirtualKeyOf(*AEvent);
  const TShiftState Shift = ShiftStateOf(AEvent->modifiers());
  const bool Alt = Shift.Contains(ssAlt), Ctrl = Shift.Contains(ssCtrl);
  QPointer<TLumenCustomGrid> Grid(FGrid);
  if (VK == VK_RETURN && (Alt || Ctrl)) {
    if (EditCanModify() && !isReadOnly()) FMemo->insertPlainText(QStringLiteral("\n"));
    return true;
  }
  if ((VK == VK_TAB && !Alt) || VK == VK_RETURN || VK == VK_ESCAPE || VK == VK_PRIOR || VK == VK_NEXT ||
      VK == VK_UP || VK == VK_DOWN) {
    uint16_t Key = VK;
    RunControlEvent([&] { Grid->KeyDown(Key, Shift); });
    return true;
  }
  char16_t C = 0;
  return GridHookOrRefusedChar(AEvent, VK, Shift, C);
}

// The grid's key hook sees a key first and may use it up; then a character
// the cell refuses is dropped with a beep. C is the typed character (0 for
// none). True when the key is used up.
bool TInplaceEdit::GridHookOrRefusedChar(QKeyEvent* AEvent, uint16_t VK, TShiftState Shift, char16_t& C) {
  QPointer<TLumenCustomGrid> Grid(FGrid);
  if (VK != 0) {
    uint16_t Key = VK;
    RunControlEvent([&] { Grid->DoKeyDown(Key, Shift); });
    if (Key == 0) return true;
  }
  const QString T = AEvent->text();
  C = T.isEmpty() ? 0 : char16_t(T[0].unicode());
  if (C >= 32 && !Shift.Contains(ssCtrl) && !FGrid->CanEditAcceptKey(C)) {
    QApplication::beep();
    return true;
  }
  return false;
}

// Tab does not move focus, because MemoKey forwards it to the grid; lines wrap at the box width.
TInplaceMemo::TInplaceMemo(TInplaceEdit* AOwner, QWidget* AParent) : QPlainTextEdit(AParent), FEditor(AOwner) {
  setFrameShape(QFrame::NoFrame);
  setTabChangesFocus(false);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  hide();
}

// Always accepted, so no key of the box bubbles up to the grid.
void TInplaceMemo::keyPressEvent(QKeyEvent* AEvent) {
  RunControlEvent([&] {
    if (!FEditor->MemoKey(AEvent)) QPlainTextEdit::keyPressEvent(AEvent);
  });
  AEvent->accept();
}

void TInplaceMemo::focusOutEvent(QFocusEvent* AEvent) {
  QPlainTextEdit::focusOutEvent(AEvent);
  FEditor->FocusLost(AEvent);
}

// The box scrolls its own text, whereas the single-line edit passes the wheel to the grid.
void TInplaceMemo::wheelEvent(QWheelEvent* AEvent) { QPlainTextEdit::wheelEvent(AEvent); }

// Losing the focus closes the pop-up; the editor hides with its text
// stored unless the focus went to the grid or stays with our pop-ups.
void TInplaceEdit::focusOutEvent(QFocusEvent* AEvent) {
  TTntMaskEdit::focusOutEvent(AEvent);
  FocusLost(AEvent);
}

// Focus moving into the grid, its children or the pop-up changes nothing. Losing it to a popup or
// a window switch only closes an open list on a window switch. Otherwise the list closes, the
// editor hides with its text stored while mode is kept, and the grid is left unless it still holds
// focus.
void TInplaceEdit::FocusLost(QFocusEvent* AEvent) {
  QWidget* To = QApplication::focusWidget();
  if (To && (To == FGrid || FGrid->isAncestorOf(To) || (FActiveList && FActiveList->isAncestorOf(To)))) return;
  if (AEvent->reason() == Qt::PopupFocusReason || AEvent->reason() == Qt::ActiveWindowFocusReason) {
    if (FListVisible && AEvent->reason() == Qt::ActiveWindowFocusReason) RunControlEvent([&] { CloseUp(false); });
    return;
  }
  RunControlEvent([&] {
    CloseUp(false);
    if (!FGrid->Options().Contains(goAlwaysShowEditor) && FGrid->CanHideEditor()) FGrid->HideEditKeepingMode();
    if (!FGrid->HoldsFocusWidget(QApplication::focusWidget())) FGrid->FocusLeft();
  });
}

// Entering the editor counts as entering the grid; the flag in FocusEntered stops a second enter
// event.
void TInplaceEdit::focusInEvent(QFocusEvent* AEvent) {
  TTntMaskEdit::focusInEvent(AEvent);
  RunControlEvent([&] { FGrid->FocusEntered(); });
}

void TInplaceEdit::resizeEvent(QResizeEvent* AEvent) {
  TTntMaskEdit::resizeEvent(AEvent);
  BoundsChanged();
}

// The colour-list style paints the colour named by its text, 0 when it is not a number, instead of
// the text. Ellipsis buttons draw three dots W=ButtonWidth/8 wide, at least 1: a 16-pixel button
// gives 2-pixel dots 4 pixels apart. Other buttons draw an arrow, greyed unless the style has a
// pop-up or window.
void TInplaceEdit::paintEvent(QPaintEvent* AEvent) {
  if (FEditStyle == esColorList) {
    QPainter P(this);
    P.fillRect(rect(), ToQColor(TColor(StrToIntDef(Trim(GetText()), 0))));
  } else {
    TTntMaskEdit::paintEvent(AEvent);
  }
  if (!HasButton()) return;
  QPainter P(this);
  const QRect B = ButtonRect();
  QStyleOptionButton O;
  O.initFrom(this);
  O.rect = B;
  O.state |= FPressed ? QStyle::State_Sunken : QStyle::State_Raised;
  if (FPressed) O.state |= QStyle::State_On;
  style()->drawControl(QStyle::CE_PushButtonBevel, &O, &P, this);
  const int Shift = FPressed ? 1 : 0;
  if (IsEllipsisStyle(FEditStyle)) {
    const int W = ButtonWidth() < 8 ? 1 : ButtonWidth() / 8;
    const int CX = B.left() + B.width() / 2 - W / 2 + Shift, CY = B.top() + B.height() / 2 - W / 2 + Shift;
    for (int I = -1; I <= 1; ++I) P.fillRect(CX + I * 2 * W, CY, W, W, Qt::black);
    return;
  }
  QStyleOption A;
  A.initFrom(this);
  A.rect = B.adjusted(3 + Shift, 3 + Shift, -3 + Shift, -3 + Shift);
  const bool Enabled = StyleHasPopup(FEditStyle) || IsWindowStyle(FEditStyle);
  if (!Enabled) A.state &= ~QStyle::State_Enabled;
  style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &A, &P, this);
}

// A left press within the double-click interval of the grid's click counts as a double click on
// the cell. A press on the button, or anywhere with AutoDropDown 1, toggles the list and starts
// tracking.
void TInplaceEdit::mousePressEvent(QMouseEvent* AEvent) {
  const QPoint P = AEvent->position().toPoint();
  const bool OnButton = ButtonRect().contains(P);
  if (AEvent->button() == Qt::LeftButton) {
    // A press soon after the grid's click is the second half of a double
    // click on the cell.
    const uint64_t Now = SteadyTickCount();
    if (ClickTime != 0 && !OnButton && Now - ClickTime < uint64_t(QApplication::doubleClickInterval())) {
      ClickTime = 0;
      RunControlEvent([&] { FGrid->DblClick(); });
      AEvent->accept();
      return;
    }
    ClickTime = 0;
    if (HasButton() && (OnButton || FGrid->AutoDropDown == 1)) {
      RunControlEvent([&] {
        if (FListVisible) {
          CloseUp(false);
        } else {
          FTracking = true;
          SetPressed(true);
          DropDown();
        }
      });
      AEvent->accept();
      return;
    }
  }
  TTntMaskEdit::mousePressEvent(AEvent);
}

// The cursor is an arrow over the button and a text beam elsewhere; while tracking, the button
// looks pressed only while the pointer is over it.
void TInplaceEdit::mouseMoveEvent(QMouseEvent* AEvent) {
  const QPoint P = AEvent->position().toPoint();
  setCursor(ButtonRect().contains(P) ? Qt::ArrowCursor : Qt::IBeamCursor);
  if (FTracking) {
    SetPressed(ButtonRect().contains(P));
    // Dragging from the button into the open list: the item under the
    // pointer is marked, so one drag chooses it.
    if (FListVisible && FPickList && FActiveList == FPickList) {
      const QPoint In = FPickList->viewport()->mapFromGlobal(AEvent->globalPosition().toPoint());
      if (FPickList->viewport()->rect().contains(In)) {
        if (QListWidgetItem* I = FPickList->itemAt(In)) FPickList->setCurrentItem(I);
      }
    }
    return;
  }
  TTntMaskEdit::mouseMoveEvent(AEvent);
}

// Releasing over a list item chooses it and closes the list; releasing over the button runs the
// button action of ellipsis and window styles.
void TInplaceEdit::mouseReleaseEvent(QMouseEvent* AEvent) {
  if (FTracking) {
    const bool Over = FPressed && ButtonRect().contains(AEvent->position().toPoint());
    FTracking = false;
    SetPressed(false);
    if (FListVisible && FPickList && FActiveList == FPickList) {
      const QPoint In = FPickList->viewport()->mapFromGlobal(AEvent->globalPosition().toPoint());
      if (FPickList->viewport()->rect().contains(In) && FPickList->itemAt(In)) {
        FPickList->setCurrentItem(FPickList->itemAt(In));
        RunControlEvent([&] { CloseUp(true); });
        AEvent->accept();
        return;
      }
    }
    if (Over && (IsEllipsisStyle(FEditStyle) || IsWindowStyle(FEditStyle)))
      RunControlEvent([&] { FGrid->DoEditButtonClick(); });
    AEvent->accept();
    return;
  }
  TTntMaskEdit::mouseReleaseEvent(AEvent);
}

// A double press on the button is swallowed; elsewhere it is the cell's double click.
void TInplaceEdit::mouseDoubleClickEvent(QMouseEvent* AEvent) {
  if (ButtonRect().contains(AEvent->position().toPoint())) {
    AEvent->accept();
    return;
  }
  RunControlEvent([&] { FGrid->DblClick(); });
  AEvent->accept();
}

// The wheel goes to the grid's viewport, so it scrolls rows rather than the edit.
void TInplaceEdit::wheelEvent(QWheelEvent* AEvent) { QApplication::sendEvent(FGrid->viewport(), AEvent); }

// The factory hook for subclasses with their own editor.
TInplaceEdit* TLumenCustomGrid::CreateEditor() { return new TInplaceEdit(this); }

// True without a handler. A query raised while the handler runs is refused, and the guard clears
// the flag even when the handler throws.
bool TLumenCustomGrid::QueryEditHide(int32_t ACol, int32_t ARow, const std::string& AText) {
  if (!OnQueryEditHide) return true;
  if (FInQueryEditHide) return false;
  FInQueryEditHide = true;
  struct Reset {
    bool& F;
    ~Reset() { F = false; }
  } R{FInQueryEditHide};
  bool Can = true;
  OnQueryEditHide(this, ACol, ARow, AText, Can);
  return Can;
}

// A read-only grid refuses by default; the handler may overrule either way.
void TLumenCustomGrid::QueryEditorMode(int32_t ACol, int32_t ARow, char16_t AChar, bool& ACanShow) {
  ACanShow = !ReadOnly;
  if (OnQueryEditorMode) OnQueryEditorMode(this, ACol, ARow, ACanShow, AChar);
}

bool TLumenCustomGrid::CanEditAcceptKey(char16_t) { return true; }
bool TLumenCustomGrid::CanRowSizing(int32_t, const TPoint&) { return true; }
bool TLumenCustomGrid::CanColSizing(int32_t, const TPoint&) { return true; }
void TLumenCustomGrid::QueryColWidthChange(int32_t ACol, int32_t AOld, int32_t ANew, bool& AAccept) {
  if (OnQueryColWidthChange) OnQueryColWidthChange(this, ACol, AOld, ANew, AAccept);
}
void TLumenCustomGrid::QueryRowHeightChange(int32_t ARow, int32_t AOld, int32_t ANew, bool& AAccept) {
  if (OnQueryRowHeightChange) OnQueryRowHeightChange(this, ARow, AOld, ANew, AAccept);
}

// A drag that ends where it started raises no event.
void TLumenCustomGrid::DoFillChanged(const TGridRect& ASrc, const TGridRect& ADes) {
  if (OnFillChanged && !(ASrc == ADes)) OnFillChanged(this, ASrc, ADes);
}
void TLumenCustomGrid::DoRangeMoved(const TGridRect& ASrc, const TGridRect& ADes) {
  if (OnRangeMoved && !(ASrc == ADes)) OnRangeMoved(this, ASrc, ADes);
}
void TLumenCustomGrid::DoQueryCanFill(const TGridRect& ARect, bool& ACanFill) {
  if (OnQueryCanFill) OnQueryCanFill(this, ARect, ACanFill);
}

// Filling needs exactly one selection; the handler may still refuse it.
bool TLumenCustomGrid::SelectionsCanFill() const {
  if (!FSelections || FSelections->Count() != 1) return false;
  bool Can = true;
  auto* Self = const_cast<TLumenCustomGrid*>(this);
  Self->DoQueryCanFill(FSelections->GetItem(0)->Rect(), Can);
  return Can;
}

// Release of a fill or range-move drag: the last selection becomes the
// target and the subclass hears of the change.
void TLumenCustomGrid::EndRangeDrag() {
  // The state is reset before the hooks run. A move shifts the current cell and anchor by the
  // move's offset: source {2,3,4,5} to {5,3,7,5} adds 3 to both columns.
  const TGridRect Src = FFillSource, Des = FFillTarget;
  const TGridState State = FGridState;
  FGridState = gsNormal;
  FFillSource = FFillTarget = TGridRect{0, 0, 0, 0};
  FScrollTimer.stop();
  const TGridRect Old = FSelections->IsEmpty() ? Src : FSelections->Current()->Rect();
  if (State == gsRangeMoving && !(Src == Des)) {
    FCurrent.X += Des.Left - Src.Left;
    FCurrent.Y += Des.Top - Src.Top;
    FAnchor.X += Des.Left - Src.Left;
    FAnchor.Y += Des.Top - Src.Top;
  }
  FSelections->ReplaceLast(std::make_unique<TRangeSelection>(Des, true));
  InvalidateRangeChange(Old, FSelections->Current()->Rect());
  InvalidateGridRect(Des);
  if (State == gsRangeFilling)
    DoFillChanged(Src, Des);
  else
    DoRangeMoved(Src, Des);
}

// The fill handle wins over the selection's border, and both win over column and row borders; the
// sizing callbacks let subclasses refuse single borders.
TSizingHit TLumenCustomGrid::CalcSizingState(int32_t X, int32_t Y, const TGridDrawInfo& AInfo) {
  const TPoint P{X, Y};
  if (!ReadOnly && FSelections->Count() == 1) {
    TGridSelection* S = FSelections->GetItem(0);
    TRect Px = FLayout.BoxRect(AInfo, S->Rect(), false);
    if (!Px.IsEmpty()) {
      Px = {Px.Left - 1, Px.Top - 1, Px.Right + 1, Px.Bottom + 1};
      if (FLayout.Options.Contains(goRangeFilling) && FSelections->CanFill && IsOnFillHandle(*S, Px, P))
        return {gsRangeFilling, -1, 0, 0};
      if (FLayout.Options.Contains(goRangeMoving) && IsOnSelectionBorder(Px, P)) return {gsRangeMoving, -1, 0, 0};
    }
  }
  return CalcSizingBoundary(
      FLayout, AInfo, X, Y, [&](int32_t C) { return CanColSizing(C, P); }, [&](int32_t R) { return CanRowSizing(R, P); });
}

// The sizing line is drawn last from state, over the cells; moving it
// repaints the strip it leaves and the strip it enters.
void TLumenCustomGrid::InvalidateSizingLine() {
  // A 3-pixel strip centred on the line covers its old and new places.
  const QSize S = viewport()->size();
  const QRect R = FGridState == gsColSizing ? QRect(FSizing.Pos - 1, 0, 3, S.height())
                                            : QRect(0, FSizing.Pos - 1, S.width(), 3);
  InvalidatedRects.push_back(R);
  viewport()->update(R);
}

// Dotted and 1 pixel wide; a position outside the viewport draws nothing.
void TLumenCustomGrid::DrawSizingLine() {
  if (FGridState != gsColSizing && FGridState != gsRowSizing) return;
  QPen Pen(Qt::black, 1, Qt::DotLine);
  FCanvas->setPen(Pen);
  const QSize S = viewport()->size();
  if (FGridState == gsColSizing && FSizing.Pos >= 0 && FSizing.Pos <= S.width())
    FCanvas->drawLine(FSizing.Pos, 0, FSizing.Pos, S.height());
  if (FGridState == gsRowSizing && FSizing.Pos >= 0 && FSizing.Pos <= S.height())
    FCanvas->drawLine(0, FSizing.Pos, S.width(), FSizing.Pos);
}

// The new extent is the line's position minus the near edge of the sized line's box in the
// top-left row or column: a box starting at 120 with the line at 200 gives 80. A refused or
// unchanged size only repaints, which erases the line.
void TLumenCustomGrid::EndSizing() {
  const bool Cols = FGridState == gsColSizing;
  InvalidateSizingLine();
  FGridState = gsNormal;
  const TGridDrawInfo D = CalcDrawInfo();
  const TGridAxis Axis = Cols ? TGridAxis::Horz : TGridAxis::Vert;
  const TRect Box = FLayout.BoxRect(D, Cols ? TGridRect{FSizing.Index, FLayout.TopLeft.Y, FSizing.Index, FLayout.TopLeft.Y}
                                            : TGridRect{FLayout.TopLeft.X, FSizing.Index, FLayout.TopLeft.X, FSizing.Index},
                                    false);
  const int32_t Near = Cols ? Box.Left : Box.Top;
  const int32_t Old = FLayout.Extent(Axis, FSizing.Index);
  const int32_t New = FSizing.Pos - Near;
  bool Accept = true;
  if (Cols)
    QueryColWidthChange(FSizing.Index, Old, New, Accept);
  else
    QueryRowHeightChange(FSizing.Index, Old, New, Accept);
  // Kept: a width or height of 0 or 1 is not applied.
  if (New > 1 && Accept && New != Old) {
    if (Cols)
      SetColWidth(FSizing.Index, New);
    else
      SetRowHeight(FSizing.Index, New);
  } else {
    InvalidateGrid();
  }
}
// An edit limit of -1 forbids changes; 0, the default, allows them.
bool TLumenCustomGrid::CanEditModify() { return GetEditLimit() != -1; }
std::string TLumenCustomGrid::GetEditText(int32_t, int32_t) { return {}; }
void TLumenCustomGrid::SetEditText(int32_t, int32_t, const std::string&) {}
std::string TLumenCustomGrid::GetEditMask(int32_t, int32_t) { return {}; }
int32_t TLumenCustomGrid::GetEditLimit() { return 0; }
// Asks about the current cell.
void TLumenCustomGrid::CanShowEditor(bool& ACanShow, char16_t AChar) {
  QueryEditorMode(FCurrent.X, FCurrent.Y, AChar, ACanShow);
}
bool TLumenCustomGrid::CanEditMultiLine() { return true; }
void TLumenCustomGrid::EditorModeChanged() {
  if (OnEditorModeChanged) OnEditorModeChanged(this);
}

// The handler sees the text the editor would store.
bool TLumenCustomGrid::CanHideEditor() { return QueryEditHideText(GetEditorText()); }
bool TLumenCustomGrid::QueryEditHideText(const std::string& AText) {
  return QueryEditHide(FCurrent.X, FCurrent.Y, AText);
}

void TLumenCustomGrid::DoGetDropDownList(int32_t ACol, int32_t ARow, std::vector<std::string>& AItems,
                                         int32_t& ADropDownRows) {
  if (OnGetDropDownList) OnGetDropDownList(this, ACol, ARow, AItems, ADropDownRows);
}
void TLumenCustomGrid::DoBeforeDropDownListSelected(const std::vector<std::string>& AItems, std::string& ASelItem) {
  if (OnBeforeDropDownListSelected) OnBeforeDropDownListSelected(this, FCurrent.X, FCurrent.Y, AItems, ASelItem);
}
void TLumenCustomGrid::DoDropDownListSelected(const std::string& ASelItem) {
  if (OnDropDownListSelected) OnDropDownListSelected(this, FCurrent.X, FCurrent.Y, ASelItem);
}
// The list is cleared first, so the handler fills it afresh.
void TLumenCustomGrid::GetDropDownList(std::vector<std::string>& AItems, int32_t& ADropDownRows) {
  AItems.clear();
  DoGetDropDownList(FCurrent.X, FCurrent.Y, AItems, ADropDownRows);
}
void TLumenCustomGrid::DoTreeViewListSelected(QTreeWidgetItem* ANode, std::string& ADisplayText) {
  if (OnTreeViewListSelected) OnTreeViewListSelected(this, FCurrent.X, FCurrent.Y, ANode, ADisplayText);
}
// Repainting is off while the tree is refilled and is turned back on by the guard, even when the
// handler throws.
void TLumenCustomGrid::GetTreeViewList(QTreeWidget* ANodes) {
  ANodes->setUpdatesEnabled(false);
  // The nodes of the last filling go; whoever hung data on them hears it.
  if (OnTreeViewDeletion)
    for (QTreeWidgetItemIterator It(ANodes); *It; ++It) OnTreeViewDeletion(this, *It);
  ANodes->clear();
  struct Restore {
    QTreeWidget* T;
    ~Restore() { T->setUpdatesEnabled(true); }
  } R{ANodes};
  if (OnGetTreeViewList) OnGetTreeViewList(this, FCurrent.X, FCurrent.Y, ANodes);
}
void TLumenCustomGrid::GetMultiButtons(int32_t ACol, int32_t ARow, TGridButtons& AButtons) {
  if (OnGetMultiButtons) OnGetMultiButtons(this, ACol, ARow, AButtons);
}
void TLumenCustomGrid::DoMultiButtonClick(int32_t ACol, int32_t ARow, int32_t AIndex) {
  if (OnMultiButtonClick) OnMultiButtonClick(this, ACol, ARow, AIndex);
}
void TLumenCustomGrid::DoEditButtonClick() {
  if (OnEditButtonClick) OnEditButtonClick(this, FCurrent.X, FCurrent.Y);
}
void TLumenCustomGrid::DoQueryEditProperty(TEditProperty& AProperty) {
  if (OnQueryEditProperty) OnQueryEditProperty(this, FCurrent.X, FCurrent.Y, AProperty);
}

// Opens the editor, then acts as Alt+Down: toggles the list, presses the ellipsis button or steps
// the up-down down.
void TLumenCustomGrid::PressEditButton() {
  SetEditorMode(true);
  if (FEditorMode && FInplaceEdit) FInplaceEdit->AltArrow(false);
}

void TLumenCustomGrid::SetImages(TImageList* AValue) {
  if (FImages.data() == AValue) return;
  FImages = AValue;
  InvalidateGrid();
}

bool TLumenCustomGrid::CanEditShow() {
  // The grid, or its editor, is the control its window's keys reach, also
  // while that window is not the active one: with no window manager a
  // window stays inactive after a message box closes, yet typing still
  // goes to it.
  return FLayout.Options.Contains(goEditing) && FEditorMode &&
         (FLayout.Options.Contains(goAlwaysShowEditor) || hasFocus() || (FInplaceEdit && FInplaceEdit->hasFocus()) ||
          HoldsFocusWidget(window()->focusWidget()));
}

// The selection collapses to the current cell (or row, with row select) even when the editor may
// not open. Opening cancels any drag in progress.
void TLumenCustomGrid::ShowEditor(char16_t AChar) {
  bool Can = true;
  CanShowEditor(Can, AChar);
  const TGridRect Collapse =
      FLayout.Options.Contains(goRowSelect)
          ? TGridRect{FLayout.FixedCols, FCurrent.Y, FLayout.ColCount - 1, FCurrent.Y}
          : FLayout.MergedBlock(FCurrent.X, FCurrent.Y);
  InvalidateSelections();
  FSelections->SetRange(Collapse, true);
  if (!Can || !FLayout.Options.Contains(goEditing)) return;
  FEditorMode = true;
  UpdateEdit();
  EditorModeChanged();
  if (FGridState != gsNormal) CancelMode();
}

// Creates the editor on first need. When the current cell has moved, the old cell's text is stored
// first; the new cell's contents load and are all selected (except a colour list), and AfterShow
// runs only for a fresh load, so a drop-down opens once per cell.
void TLumenCustomGrid::UpdateEdit() {
  if (!CanEditShow()) return;
  if (!FInplaceEdit) {
    FInplaceEdit = CreateEditor();
  } else if (FInplaceCol >= 0 && !(TGridCoord{FInplaceCol, FInplaceRow} == FCurrent)) {
    HideEdit();
  }
  const bool Load = !(TGridCoord{FInplaceCol, FInplaceRow} == FCurrent);
  if (Load) {
    FInplaceCol = FCurrent.X;
    FInplaceRow = FCurrent.Y;
    FInplaceEdit->setFont(font());
    FInplaceEdit->UpdateContents();
    if (FInplaceEdit->EditStyle() != esColorList) FInplaceEdit->selectAll();
  }
  FInplaceEdit->UpdateLoc(EditorRect());
  if (hasFocus() || window()->focusWidget() == this) FInplaceEdit->setFocus(Qt::OtherFocusReason);
  if (Load) FInplaceEdit->AfterShow();
}

// Where the editor goes: the active part of a parted cell, wide enough for
// its text; otherwise the cell's text rectangle.
TRect TLumenCustomGrid::EditorRect() {
  if (IsPartedCell(FCurrent.X, FCurrent.Y)) {
    TRect Part;
    std::string Text;
    if (GetCellPart(FCurrent.X, FCurrent.Y, GetCellPartIndex(FCurrent.X, FCurrent.Y), Part, Text)) {
      const QFontMetrics M(FInplaceEdit ? FInplaceEdit->font() : font());
      const int32_t TextW = M.horizontalAdvance(QString::fromStdString(Text + "X"));
      const int32_t W = std::max(Part.Right - Part.Left, TextW);
      const int32_t H = std::max({Part.Bottom - Part.Top, int32_t(M.height()), int32_t(14)});
      return TRect{Part.Left, Part.Top, Part.Left + W, Part.Top + H};
    }
  }
  TRect Text;
  GetCellTextRect(FCurrent.X, FCurrent.Y, CellRect(FCurrent.X, FCurrent.Y), Text);
  if (FCurrent.Y == 0) ++Text.Top;
  if (FCurrent.X == 0) ++Text.Left;
  return Text;
}

// Stores the text and hides the editor while editor mode stays on, so UpdateEdit shows it again.
void TLumenCustomGrid::HideEditKeepingMode() {
  if (!FInplaceEdit || FInplaceCol < 0) return;
  UpdateText();
  FInplaceCol = FInplaceRow = -1;
  FInplaceEdit->Hide();
}

// Only an editor showing at a cell stores anything.
void TLumenCustomGrid::UpdateText() {
  if (FInplaceCol < 0 || FInplaceRow < 0 || !FInplaceEdit) return;
  SetEditText(FInplaceCol, FInplaceRow, FInplaceEdit->EditorText());
}

// Unlike HideEditor, a failing store still hides the editor before the error goes on.
void TLumenCustomGrid::HideEdit() {
  if (!FInplaceEdit) return;
  try {
    UpdateText();
  } catch (...) {
    FInplaceCol = FInplaceRow = -1;
    FInplaceEdit->Hide();
    throw;
  }
  FInplaceCol = FInplaceRow = -1;
  FInplaceEdit->Hide();
}

void TLumenCustomGrid::HideEditor() {
  // Outside editor mode a visible editor is hidden without storing its text.
  if (!FEditorMode) {
    if (FInplaceEdit && FInplaceEdit->isVisible()) FInplaceEdit->Hide();
    return;
  }
  // The store comes first: when it fails the editor stays open at its cell
  // with the user's text, and nothing that asked for the close happens.
  UpdateText();
  FEditorMode = false;
  FInplaceCol = FInplaceRow = -1;
  if (FInplaceEdit) FInplaceEdit->Hide();
  EditorModeChanged();
}

// Drops the editor's text without storing it.
void TLumenCustomGrid::CancelEditor() {
  FEditorMode = false;
  if (FInplaceEdit) {
    FInplaceCol = FInplaceRow = -1;
    FInplaceEdit->Hide();
  }
  EditorModeChanged();
}

// Opening through here leaves the caret at the end of the text instead of selecting it.
void TLumenCustomGrid::SetEditorMode(bool AValue) {
  if (AValue == FEditorMode) return;
  if (AValue) {
    ShowEditor();
    if (FInplaceEdit) FInplaceEdit->Deselect();
  } else {
    HideEditor();
  }
}

// Empty outside editor mode.
std::string TLumenCustomGrid::GetEditorText() const {
  return FEditorMode && FInplaceEdit ? FInplaceEdit->EditorText() : std::string();
}

void TLumenCustomGrid::SetEditorText(const std::string& AValue) {
  if (FEditorMode && FInplaceEdit) FInplaceEdit->SetEditorText(AValue);
}

// A commit while the editor is closed opens it as a typed character does,
// then the editor receives the same commit.
void TLumenCustomGrid::inputMethodEvent(QInputMethodEvent* AEvent) {
  RunControlEvent([&] {
    if (!FEditorMode && FLayout.Options.Contains(goEditing) && CanGridAcceptKey(0, {}) &&
        (!AEvent->commitString().isEmpty() || !AEvent->preeditString().isEmpty())) {
      ShowEditor(AEvent->commitString().isEmpty() ? u' ' : char16_t(AEvent->commitString()[0].unicode()));
      if (FEditorMode && FInplaceEdit) {
        FInplaceEdit->clear();
        QInputMethodEvent Copy(AEvent->preeditString(), AEvent->attributes());
        Copy.setCommitString(AEvent->commitString(), AEvent->replacementStart(), AEvent->replacementLength());
        QApplication::sendEvent(FInplaceEdit, &Copy);
      }
    }
  });
  AEvent->accept();
}

// The input method's cursor is the current cell in the grid's own coordinates, so its window
// appears beside the cell; input methods are enabled only with editing on.
QVariant TLumenCustomGrid::inputMethodQuery(Qt::InputMethodQuery AQuery) const {
  if (AQuery == Qt::ImCursorRectangle || AQuery == Qt::ImAnchorRectangle) {
    const TRect R = CellRect(FCurrent.X, FCurrent.Y);
    return QRect(R.Left, R.Top, R.Right - R.Left, R.Bottom - R.Top).translated(viewport()->pos());
  }
  if (AQuery == Qt::ImEnabled) return FLayout.Options.Contains(goEditing);
  return QAbstractScrollArea::inputMethodQuery(AQuery);
}
