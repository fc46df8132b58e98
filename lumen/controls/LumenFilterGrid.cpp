/*
 * Joins a main grid with an optional top and bottom part grid that sit in the viewport's top and
 * bottom margins. A part reports its own column count, widths, current cell, row heights, left
 * column, selection and moved columns through OnPart* callbacks. ConnectBottomPart turns the
 * bottom part's reports into changes on this grid and the top part. InstallMirroring uses this
 * grid's own OnPart* callbacks to push its changes into both parts, and the FSyncSource checks
 * stop those pushes from echoing back. Row numbers from MainRowCount() onward address bottom-part
 * rows from 0, and part callbacks report rows shifted back by MainRowCount(). Layout is deferred
 * through posted WM_LAYOUT* messages, and an empty main grid is kept inert.
 */
#include "LumenFilterGrid.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include "LumenControlUtils.h"
#include "LumenGridTypesQt.h"

// ---------------------------------------------------------------- part grid

void TLumenCustomPartGrid::SetColCount(int32_t AValue) {
  TLumenCustomViewGrid::SetColCount(AValue);
  // The base runs first, so the callback reads the new ColCount().
  if (OnPartColCountChanged) OnPartColCountChanged(this, ColCount());
}

void TLumenCustomPartGrid::SetColWidth(int32_t AIndex, int32_t AWidth) {
  TLumenCustomViewGrid::SetColWidth(AIndex, AWidth);
  if (OnPartColWidthChanged) OnPartColWidthChanged(this, AIndex);
}

void TLumenCustomPartGrid::DoMoveCurrent(TGridCoord AOld, TMoveReason AReason) {
  TLumenCustomViewGrid::DoMoveCurrent(AOld, AReason);
  // Reported after the base has moved, with the old coordinate and the new Current().
  if (OnPartMoveCurrent) OnPartMoveCurrent(this, AOld, Current(), AReason);
}

void TLumenCustomPartGrid::DoRowHeightsChanged(int32_t ARow) {
  TLumenCustomViewGrid::DoRowHeightsChanged(ARow);
  if (OnPartRowHeightsChanged) OnPartRowHeightsChanged(this, ARow);
}

void TLumenCustomPartGrid::TopLeftChanged() {
  TLumenCustomViewGrid::TopLeftChanged();
  if (OnPartTopLeftChanged) OnPartTopLeftChanged(this);
}

void TLumenCustomPartGrid::SelectionChanged(TGridSelection* ASelection, TSelectoinNotification AAction) {
  TLumenCustomViewGrid::SelectionChanged(ASelection, AAction);
  if (OnPartSelectionChanged) OnPartSelectionChanged(this, ASelection, AAction);
}

void TLumenCustomPartGrid::MoveColumn(int32_t AFromIndex, int32_t AToIndex) {
  TLumenCustomViewGrid::MoveColumn(AFromIndex, AToIndex);
  if (OnPartColumnMoved) OnPartColumnMoved(this, AFromIndex, AToIndex);
}

// Rows outside 0..RowCount()-1 are ignored. The table is created only on first use, with
// RowCount() entries of ADefault. With 10 rows and a default of 20, storing row 3 leaves the other
// nine rows at 20. Unlike SetRowHeight, no row-height callback runs; only the tree memo is
// dropped.
void TLumenCustomPartGrid::StoreRowHeight(int32_t ARow, int32_t AHeight, int32_t ADefault) {
  if (ARow < 0 || ARow >= RowCount()) return;
  if (!FLayout.RowHeights.Assigned()) FLayout.RowHeights.Update(RowCount(), ADefault);
  FLayout.RowHeights.Set(ARow, AHeight);
  InvalidateTreeMemo();
}

// ---------------------------------------------------------------- filter grid

TLumenCustomFilterGrid::TLumenCustomFilterGrid(QWidget* AParent) : TLumenCustomPartGrid(AParent) {}

TLumenCustomFilterGrid::~TLumenCustomFilterGrid() {
  // The parts go first, while the main grid they report to is whole.
  ReleaseTopPart();
  ReleaseBottomPart();
}

void TLumenCustomFilterGrid::DoQueryPartCellAttr(TLumenCustomViewGrid*, int32_t ACol, int32_t ARow,
                                                 TCellAttributes AMask, TCellAttrInfo& AAttr) {
  // Part rows start at 0, so the row is shifted to this grid's numbering and the sender is
  // replaced by this grid. With 50 main rows, bottom row 2 reaches the handler as row 52.
  if (OnQueryCellAttr) OnQueryCellAttr(this, ACol, ARow + MainRowCount(), AMask, AAttr);
}

void TLumenCustomFilterGrid::DoGetPartCellText(TLumenCustomViewGrid*, int32_t ACol, int32_t ARow, std::string& AText) {
  if (OnGetCellText) OnGetCellText(this, ACol, ARow + MainRowCount(), AText);
}

void TLumenCustomFilterGrid::DoQueryPartEditorMode(TLumenCustomGrid*, int32_t ACol, int32_t ARow, bool& ACanShow,
                                                   char16_t AChar) {
  if (OnQueryEditorMode) OnQueryEditorMode(this, ACol, ARow + MainRowCount(), ACanShow, AChar);
}

// A horizontal bar change needs nothing; a vertical one repaints the top part.
void TLumenCustomFilterGrid::HorzScrollBarChanged(bool) {}

void TLumenCustomFilterGrid::VertScrollBarChanged(bool) {
  if (FTopPart) FTopPart->InvalidateGrid();
}

// Parts are made without a parent; SetBottomRowCount attaches the bottom one to this grid with
// setParent.
TLumenCustomPartGrid* TLumenCustomFilterGrid::CreateTopPart() { return new TLumenCustomPartGrid(nullptr); }
TLumenCustomPartGrid* TLumenCustomFilterGrid::CreateBottomPart() { return new TLumenCustomPartGrid(nullptr); }

void TLumenCustomFilterGrid::FreeTopPart() {
  // Deletes the part and clears the pointer. The Release* methods detach its callbacks before
  // calling this.
  delete FTopPart;
  FTopPart = nullptr;
}

void TLumenCustomFilterGrid::FreeBottomPart() {
  delete FBottomPart;
  FBottomPart = nullptr;
}

// Installs the grid now driving a sync and returns the previous one so it can be put back. While
// FSyncSource is non-null, the part and mirroring handlers return at once.
TLumenCustomGrid* TLumenCustomFilterGrid::ExchangeSyncSource(TLumenCustomGrid* AGrid) {
  TLumenCustomGrid* Old = FSyncSource;
  FSyncSource = AGrid;
  return Old;
}

// ---------------------------------------------------------------- counts

// An empty main grid keeps its header rows (or one row) as an inert area,
// so no current row of -1 ever arises; rows address the bottom part from 0.
void TLumenCustomFilterGrid::SetMainRowCount(int32_t AValue) {
  // FMainEmpty turns keys, mouse, editor and painting off. With 0 rows and 2 fixed rows the grid
  // keeps 2 rows; with 0 fixed rows it keeps 1.
  FMainEmpty = AValue == 0;
  SetRowCount(AValue == 0 ? std::max(1, FixedRows()) : AValue);
  InvalidateGrid();
}

void TLumenCustomFilterGrid::SetBottomRowCount(int32_t AValue) {
  LUMEN_ASSERT(AValue >= 0, "SetBottomRowCount with a negative count");
  // Nothing to do when no part exists and none is wanted, or when the part already has AValue
  // rows. Both cases return before any layout is posted.
  if (!FBottomPart && AValue == 0) return;
  if (FBottomPart && FBottomPart->RowCount() == AValue) return;
  if (AValue > 0) {
    // The sync source is set for the whole branch, so part callbacks that fire during this setup
    // return early.
    TSyncGuard Guard(*this, this);
    if (FBottomPart) {
      FBottomPart->SetRowCount(AValue);
    } else {
      FBottomPart = CreateBottomPart();
      TLumenCustomPartGrid* P = FBottomPart;
      P->setParent(this);
      P->setFrameShape(QFrame::NoFrame);
      P->Color = Color;
      P->OuterLinesWithoutFixed = true;
      P->HighlightHeaders = false;
      TGridOptions O = P->Options();
      P->SetOptions(O.Exclude(goDrawFocusSelected));
      // The fixed counts are zeroed before the column count is copied. They are set back
      // afterwards, fixed columns before fixed edit columns, the reverse of the order they were
      // cleared.
      P->SetFixedEditCols(0);
      P->SetFixedCols(0);
      P->SetColCount(ColCount());
      P->SetFixedCols(FixedCols());
      P->SetFixedEditCols(FixedEditCols());
      P->SetFixedRows(0);
      P->SetRowCount(AValue);
      P->SetScrollBars(ssNone);
      // Widths are copied before ConnectBottomPart, so these calls do not run
      // OnPartColWidthChanged back into this grid.
      for (int32_t C = 0; C < ColCount(); ++C) P->SetColWidth(C, GetColWidth(C));
      ConnectBottomPart();
      // The part's callbacks are connected first, then this grid's own part events are made to
      // drive the parts.
      InstallMirroring();
      P->show();
    }
  } else {
    ReleaseBottomPart();
  }
  // Placement is deferred to WndProc, where LayoutBottomPart recomputes the margin from the part's
  // current row heights.
  PostMessage(WM_LAYOUTBOTTOMPART);
}

void TLumenCustomFilterGrid::ConnectBottomPart() {
  TLumenCustomPartGrid* P = FBottomPart;
  // Each handler turns a change made in the bottom part into the same change here and in the top
  // part. The guard names the part as the source, and the FSyncSource check drops the echo this
  // causes.
  P->OnPartColCountChanged = [this](TLumenCustomPartGrid* S, int32_t N) {
    if (FSyncSource) return;
    TSyncGuard Guard(*this, S);
    SetColCount(N);
    PostMessage(WM_LAYOUTBOTTOMPART);
  };
  P->OnPartColWidthChanged = [this](TLumenCustomPartGrid* S, int32_t C) {
    if (FSyncSource) return;
    TSyncGuard Guard(*this, S);
    // The width is read back from the part, which already holds it. A drag of column 3 to 80 px
    // sets column 3 to 80 here and in the top part.
    SetColWidth(C, S->GetColWidth(C));
    if (FTopPart) {
      FTopPart->SetColWidth(C, S->GetColWidth(C));
      PostMessage(WM_LAYOUTTOPPART);
    }
  };
  P->OnPartMoveCurrent = [this](TLumenCustomPartGrid* S, TGridCoord, TGridCoord ANew, TMoveReason) {
    if (FSyncSource) return;
    TSyncGuard Guard(*this, S);
    // Only the column follows; each grid keeps its own row.
    SetCol(ANew.X);
    if (FTopPart) FTopPart->SetCol(ANew.X);
  };
  // A height change only resizes the part's strip, so a posted layout is enough and no guard is
  // needed.
  P->OnPartRowHeightsChanged = [this](TLumenCustomPartGrid*, int32_t) { PostMessage(WM_LAYOUTBOTTOMPART); };
  P->OnPartTopLeftChanged = [this](TLumenCustomPartGrid* S) {
    if (FSyncSource) return;
    TSyncGuard Guard(*this, S);
    SetLeftCol(S->LeftCol());
  };
  // Cell queries and edits go to this grid's handlers with rows shifted by MainRowCount().
  P->OnQueryCellAttr = [this](TLumenCustomViewGrid* S, int32_t C, int32_t R, TCellAttributes M, TCellAttrInfo& A) {
    DoQueryPartCellAttr(S, C, R, M, A);
  };
  P->OnGetCellText = [this](TLumenCustomViewGrid* S, int32_t C, int32_t R, std::string& T) {
    DoGetPartCellText(S, C, R, T);
  };
  P->OnQueryEditorMode = [this](TLumenCustomGrid* S, int32_t C, int32_t R, bool& Can, char16_t K) {
    DoQueryPartEditorMode(S, C, R, Can, K);
  };
  P->OnSetCellAttr = [this](TLumenCustomViewGrid*, int32_t C, int32_t R, TCellAttributes M, const TCellAttrInfo& A) {
    if (OnSetCellAttr) OnSetCellAttr(this, C, R + MainRowCount(), M, A);
  };
  P->OnSetCellText = [this](TLumenCustomViewGrid*, int32_t C, int32_t R, const std::string& T) {
    if (OnSetCellText) OnSetCellText(this, C, R + MainRowCount(), T);
  };
}

// The main grid's own part events drive the parts while one exists.
void TLumenCustomFilterGrid::InstallMirroring() {
  // The pointers are read at call time, so a part created or released after installation is seen.
  // Null entries are skipped.
  auto Parts = [this] { return std::vector<TLumenCustomPartGrid*>{FTopPart, FBottomPart}; };
  OnPartColCountChanged = [this, Parts](TLumenCustomPartGrid*, int32_t N) {
    if (FSyncSource) return;
    TSyncGuard Guard(*this, this);
    for (TLumenCustomPartGrid* P : Parts())
      if (P) P->SetColCount(N);
  };
  OnPartColumnMoved = [this, Parts](TLumenCustomPartGrid*, int32_t From, int32_t To) {
    if (FSyncSource) return;
    TSyncGuard Guard(*this, this);
    for (TLumenCustomPartGrid* P : Parts())
      if (P) P->MoveColumn(From, To);
  };
  OnPartColWidthChanged = [this](TLumenCustomPartGrid*, int32_t C) {
    if (FSyncSource) return;
    TSyncGuard Guard(*this, this);
    // Only a column the part has is touched, and the part whose width changed is laid out again.
    if (FTopPart && C < FTopPart->ColCount()) {
      FTopPart->SetColWidth(C, GetColWidth(C));
      PostMessage(WM_LAYOUTTOPPART);
    }
    if (FBottomPart && C < FBottomPart->ColCount()) {
      FBottomPart->SetColWidth(C, GetColWidth(C));
      PostMessage(WM_LAYOUTBOTTOMPART);
    }
  };
  OnPartMoveCurrent = [this](TLumenCustomPartGrid*, TGridCoord, TGridCoord ANew, TMoveReason) {
    if (FSyncSource) return;
    TSyncGuard Guard(*this, this);
    if (FTopPart) {
      FTopPart->SetCol(ANew.X);
      // With MirrorSelection, the top part gets a one-cell selection in the new column at row
      // index FTopPart->RowCount(). For column 4 and a 2-row top part, the rect is 4,2 to 4,2. An
      // empty main selection clears the top part's selection instead.
      if (MirrorSelection) {
        if (!Selections().IsEmpty())
          FTopPart->Selections().ReplaceLast(std::make_unique<TRangeSelection>(
              TGridRect{ANew.X, FTopPart->RowCount(), ANew.X, FTopPart->RowCount()}, false));
        else
          FTopPart->Selections().Clear();
      }
      FTopPart->InvalidateGrid();
    }
    if (FBottomPart) FBottomPart->SetCol(ANew.X);
  };
  OnPartTopLeftChanged = [this, Parts](TLumenCustomPartGrid*) {
    if (FSyncSource) return;
    TSyncGuard Guard(*this, this);
    for (TLumenCustomPartGrid* P : Parts())
      if (P && P->LeftCol() != LeftCol()) P->SetLeftCol(LeftCol());
    if (FTopPart) FTopPart->InvalidateGrid();
  };
}

// The mirroring handlers serve both parts, so they are cleared only once neither part remains.
void TLumenCustomFilterGrid::RemoveMirroring() {
  if (FTopPart || FBottomPart) return;  // another part still follows
  OnPartColCountChanged = nullptr;
  OnPartColumnMoved = nullptr;
  OnPartColWidthChanged = nullptr;
  OnPartMoveCurrent = nullptr;
  OnPartTopLeftChanged = nullptr;
}

// The part's callbacks are detached before it is deleted, so none of them can run into this grid
// while the part is torn down.
void TLumenCustomFilterGrid::ReleaseTopPart() {
  if (!FTopPart) return;
  TLumenCustomPartGrid* P = FTopPart;
  P->OnPartColCountChanged = nullptr;
  P->OnPartColWidthChanged = nullptr;
  P->OnPartMoveCurrent = nullptr;
  P->OnPartTopLeftChanged = nullptr;
  P->OnPartRowHeightsChanged = nullptr;
  FreeTopPart();
  FTopPart = nullptr;
  RemoveMirroring();
}

void TLumenCustomFilterGrid::ReleaseBottomPart() {
  if (!FBottomPart) return;
  TLumenCustomPartGrid* P = FBottomPart;
  P->OnPartColCountChanged = nullptr;
  P->OnPartColWidthChanged = nullptr;
  P->OnPartMoveCurrent = nullptr;
  P->OnPartTopLeftChanged = nullptr;
  P->OnPartRowHeightsChanged = nullptr;
  P->OnQueryCellAttr = nullptr;
  P->OnGetCellText = nullptr;
  P->OnQueryEditorMode = nullptr;
  P->OnSetCellAttr = nullptr;
  P->OnSetCellText = nullptr;
  FreeBottomPart();
  FBottomPart = nullptr;
  RemoveMirroring();
}

// ---------------------------------------------------------------- layout

int32_t TLumenCustomFilterGrid::PartHeight(TLumenCustomPartGrid* APart) {
  // Sums the row heights plus one grid line per row. Three rows of 20 with 1-pixel lines give 63.
  // A missing or empty part counts as 0.
  if (!APart || APart->RowCount() <= 0) return 0;
  int32_t H = 0;
  for (int32_t R = 0; R < APart->RowCount(); ++R) H += APart->GetRowHeight(R);
  return H + APart->RowCount() * APart->GridLineWidth();
}

void TLumenCustomFilterGrid::UpdateMargins() {
  // The parts' strips are taken from the client area: the viewport shrinks
  // and the parts sit in the margins.
  setViewportMargins(0, FTopHeight, 0, FBottomHeight);
  UpdateLayoutClient();
  UpdateScrollRange();
}

void TLumenCustomFilterGrid::LayoutBottomPart() {
  const int32_t H = PartHeight(FBottomPart);
  // Margins are reset only on a change, because UpdateMargins also redoes the client layout and
  // the scroll range.
  if (H != FBottomHeight) {
    FBottomHeight = H;
    UpdateMargins();
  }
  if (!FBottomPart || H <= 0) return;
  const QRect V = viewport()->geometry();
  // The part sits directly below the viewport, in the bottom margin, at the viewport's width.
  FBottomPart->setGeometry(V.left(), V.bottom() + 1, V.width(), H);
  // A part that followed the current column while it was still narrow may
  // have scrolled on its own; it takes the main grid's left column again.
  if (FBottomPart->LeftCol() != LeftCol()) {
    TSyncGuard Guard(*this, this);
    FBottomPart->SetLeftCol(LeftCol());
  }
}

void TLumenCustomFilterGrid::LayoutTopPart() {
  // The top strip adds one main-grid line to the part's height. Two rows of 20 with 1-pixel lines
  // give 42 + 1 = 43.
  const int32_t H = FTopPart ? PartHeight(FTopPart) + GridLineWidth() : 0;
  if (H != FTopHeight) {
    FTopHeight = H;
    UpdateMargins();
  }
  if (!FTopPart || H <= 0) return;
  const QRect V = viewport()->geometry();
  // The part sits directly above the viewport, in the top margin.
  FTopPart->setGeometry(V.left(), V.top() - H, V.width(), H);
  if (FTopPart->LeftCol() != LeftCol()) {
    TSyncGuard Guard(*this, this);
    FTopPart->SetLeftCol(LeftCol());
  }
}

void TLumenCustomFilterGrid::WndProc(TMessage& AMessage) {
  // The posted layout messages are handled here; every other message goes to the base.
  if (AMessage.Msg == WM_LAYOUTBOTTOMPART) {
    LayoutBottomPart();
    return;
  }
  if (AMessage.Msg == WM_LAYOUTTOPPART) {
    LayoutTopPart();
    return;
  }
  TLumenCustomPartGrid::WndProc(AMessage);
}

void TLumenCustomFilterGrid::Resize() {
  TLumenCustomPartGrid::Resize();
  // A resize moves the viewport, so both strips are laid out again on the next message and the top
  // part is repainted.
  PostMessage(WM_LAYOUTTOPPART);
  PostMessage(WM_LAYOUTBOTTOMPART);
  if (FTopPart) FTopPart->InvalidateGrid();
}

void TLumenCustomFilterGrid::Loaded() {
  TLumenCustomPartGrid::Loaded();
  // Loaded is passed on to each part that exists.
  if (FTopPart) FTopPart->Loaded();
  if (FBottomPart) FBottomPart->Loaded();
}

void TLumenCustomFilterGrid::SetGridColor(TColor AColor) {
  // The same colour is given to both parts, and every grid is repainted.
  Color = AColor;
  if (FTopPart) {
    FTopPart->Color = AColor;
    FTopPart->InvalidateGrid();
  }
  if (FBottomPart) {
    FBottomPart->Color = AColor;
    FBottomPart->InvalidateGrid();
  }
  InvalidateGrid();
}

// A bar counts only when its policy is always-on; an as-needed or off bar gives 0.
int32_t TLumenCustomFilterGrid::ScrollBarExtent(Qt::Orientation AKind) {
  const Qt::ScrollBarPolicy P =
      AKind == Qt::Horizontal ? horizontalScrollBarPolicy() : verticalScrollBarPolicy();
  if (P != Qt::ScrollBarAlwaysOn) return 0;
  return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
}

bool TLumenCustomFilterGrid::SetScrollRange(Qt::Orientation ABar, int32_t AMin, int32_t AMax, int32_t APage) {
  const bool R = TLumenCustomPartGrid::SetScrollRange(ABar, AMin, AMax, APage);
  // A bar counts as shown when max exceeds min: a range of 0..0 hides it and 0..100 shows it. The
  // Changed hooks run only when that state flips.
  const bool Shown = AMax > AMin;
  if (ABar == Qt::Horizontal && Shown != FHorzBarShown) {
    FHorzBarShown = Shown;
    HorzScrollBarChanged(Shown);
  } else if (ABar == Qt::Vertical && Shown != FVertBarShown) {
    FVertBarShown = Shown;
    VertScrollBarChanged(Shown);
  }
  return R;
}

void TLumenCustomFilterGrid::SelectionChanged(TGridSelection* ASelection, TSelectoinNotification AAction) {
  TLumenCustomPartGrid::SelectionChanged(ASelection, AAction);
  // Skipped during a sync, without a top part, with mirroring off, or when nothing is selected.
  if (FSyncSource || !FTopPart || !MirrorSelection || Selections().IsEmpty()) return;
  TSyncGuard Guard(*this, this);
  // The top part takes the column span of the current main selection on row index
  // FTopPart->RowCount(), so the same columns are marked.
  const TGridRect S = Selections().Current()->Rect();
  const int32_t Row = FTopPart->RowCount();
  FTopPart->Selections().ReplaceLast(
      std::make_unique<TRangeSelection>(TGridRect{S.Left, Row, S.Right, Row}, true));
  FTopPart->InvalidateGrid();
}

// ---------------------------------------------------------------- rows across the parts

bool TLumenCustomFilterGrid::GetRowExpanded(int32_t ARow) {
  // Rows from MainRowCount() on are read from the bottom part at ARow - MainRowCount(). Without a
  // bottom part they read as false or 0, and the getters below follow the same split.
  if (ARow < MainRowCount()) return TLumenCustomPartGrid::GetRowExpanded(ARow);
  return FBottomPart ? FBottomPart->GetRowExpanded(ARow - MainRowCount()) : false;
}

int32_t TLumenCustomFilterGrid::GetRowHeight(int32_t ARow) {
  if (ARow < MainRowCount()) return TLumenCustomPartGrid::GetRowHeight(ARow);
  return FBottomPart ? FBottomPart->GetRowHeight(ARow - MainRowCount()) : 0;
}

int32_t TLumenCustomFilterGrid::LayoutRowHeight(int32_t ARow) const {
  // Reads this grid's own height table for any row, bypassing the bottom-part split in
  // GetRowHeight. The const_cast lets a const caller reach the non-const getter.
  return const_cast<TLumenCustomFilterGrid*>(this)->TLumenCustomPartGrid::GetRowHeight(ARow);
}

int32_t TLumenCustomFilterGrid::GetRowTag(int32_t ARow) {
  if (ARow < MainRowCount()) return TLumenCustomPartGrid::GetRowTag(ARow);
  return FBottomPart ? FBottomPart->GetRowTag(ARow - MainRowCount()) : 0;
}

void TLumenCustomFilterGrid::SetRowExpandedCore(int32_t ARow, bool AExpanded) {
  if (ARow < MainRowCount()) {
    TLumenCustomPartGrid::SetRowExpandedCore(ARow, AExpanded);
    return;
  }
  // Setters require a bottom part for any row past the main rows.
  LUMEN_ASSERT(FBottomPart != nullptr, "a row past the main rows without a bottom part");
  FBottomPart->SetRowExpandedCore(ARow - MainRowCount(), AExpanded);
}

void TLumenCustomFilterGrid::SetRowHeight(int32_t AIndex, int32_t AHeight) {
  LUMEN_ASSERT(AIndex >= 0, "SetRowHeight with a negative row");
  if (AIndex < MainRowCount()) {
    TLumenCustomPartGrid::SetRowHeight(AIndex, AHeight);
    return;
  }
  LUMEN_ASSERT(FBottomPart != nullptr, "a row past the main rows without a bottom part");
  FBottomPart->SetRowHeight(AIndex - MainRowCount(), AHeight);
}

void TLumenCustomFilterGrid::SetRowTag(int32_t ARow, int32_t AValue) {
  if (ARow < MainRowCount()) {
    TLumenCustomPartGrid::SetRowTag(ARow, AValue);
    return;
  }
  LUMEN_ASSERT(FBottomPart != nullptr, "a row past the main rows without a bottom part");
  FBottomPart->SetRowTag(ARow - MainRowCount(), AValue);
}

void TLumenCustomFilterGrid::InvalidateCell(int32_t ACol, int32_t ARow) {
  if (ARow < MainRowCount()) {
    TLumenCustomPartGrid::InvalidateCell(ACol, ARow);
  } else if (FBottomPart) {
    FBottomPart->InvalidateCell(ACol, ARow - MainRowCount());
  }
}

void TLumenCustomFilterGrid::InvalidateRow(int32_t ARow) {
  if (ARow < MainRowCount()) {
    TLumenCustomPartGrid::InvalidateRow(ARow);
  } else if (FBottomPart) {
    FBottomPart->InvalidateRow(ARow - MainRowCount());
  }
}

void TLumenCustomFilterGrid::ResetRowCount(int32_t AValue) {
  // Callers give a total count, and the main grid keeps that total minus the bottom rows. A total
  // of 60 with 10 bottom rows leaves 50.
  TLumenCustomPartGrid::ResetRowCount(AValue - BottomRowCount());
}

void TLumenCustomFilterGrid::SetRowHeightDirect(int32_t ARow, int32_t AHeight) {
  LUMEN_ASSERT(ARow >= 0, "SetRowHeightDirect with a negative row");
  if (ARow < MainRowCount()) {
    // Goes through StoreRowHeight, not SetRowHeight, so no row-height callback fires and no layout
    // is posted.
    StoreRowHeight(ARow, AHeight, DefaultRowHeight());
    return;
  }
  // The bottom part's table starts from the main grid's default height.
  if (FBottomPart) FBottomPart->StoreRowHeight(ARow - MainRowCount(), AHeight, DefaultRowHeight());
}

// ---------------------------------------------------------------- the inert empty main grid

void TLumenCustomFilterGrid::KeyDown(uint16_t& AKey, TShiftState AShift) {
  if (FMainEmpty) {
    // The key is zeroed so that later handling ignores it.
    AKey = 0;
    return;
  }
  TLumenCustomPartGrid::KeyDown(AKey, AShift);
}

void TLumenCustomFilterGrid::MouseDown(Qt::MouseButton AButton, TShiftState AShift, int32_t X, int32_t Y,
                                       bool ADouble) {
  // Clicks on the inert area are dropped.
  if (FMainEmpty) return;
  TLumenCustomPartGrid::MouseDown(AButton, AShift, X, Y, ADouble);
}

void TLumenCustomFilterGrid::CanShowEditor(bool& ACanShow, char16_t AChar) {
  if (FMainEmpty) {
    ACanShow = false;
    return;
  }
  TLumenCustomPartGrid::CanShowEditor(ACanShow, AChar);
}

void TLumenCustomFilterGrid::paintEvent(QPaintEvent* AEvent) {
  if (FMainEmpty) {
    // The inert grid paints only its background in the grid colour. RunControlEvent keeps a
    // failure from leaving the paint handler.
    RunControlEvent([&] {
      QPainter P(viewport());
      P.fillRect(viewport()->rect(), ToQColor(Color));
    });
    return;
  }
  TLumenCustomPartGrid::paintEvent(AEvent);
}
