// A view grid that can carry a small second grid glued to its bottom edge
// (the bottom part, for total rows) and reserves the same for its top edge
// (the top part, for filter rows). The parts stay column-aligned with the
// main grid: column count, widths, left column and current column are
// mirrored both ways, and the main grid answers for all rows as one address
// space: its own rows first, then the bottom part's.
#pragma once

#include <functional>

#include "LumenViewGrid.h"

// Laying out the bottom and the top part; posted to the grid itself.
constexpr uint32_t WM_LAYOUTBOTTOMPART = 6024;
constexpr uint32_t WM_LAYOUTTOPPART = 6025;

// A view grid that reports its own changes, so that grids glued together
// can follow each other.
class TLumenCustomPartGrid : public TLumenCustomViewGrid {
  Q_OBJECT
public:
  using TLumenCustomViewGrid::TLumenCustomViewGrid;

  void SetColCount(int32_t AValue) override;
  void SetColWidth(int32_t AIndex, int32_t AWidth) override;
  void DoMoveCurrent(TGridCoord AOld, TMoveReason AReason) override;
  void DoRowHeightsChanged(int32_t ARow) override;
  void TopLeftChanged() override;
  void SelectionChanged(TGridSelection* ASelection, TSelectoinNotification AAction) override;
  void MoveColumn(int32_t AFromIndex, int32_t AToIndex) override;
  // Writes one stored row height without relayout or events.
  void StoreRowHeight(int32_t ARow, int32_t AHeight, int32_t ADefault);

  std::function<void(TLumenCustomPartGrid*, int32_t)> OnPartColCountChanged;
  std::function<void(TLumenCustomPartGrid*, int32_t, int32_t)> OnPartColumnMoved;
  std::function<void(TLumenCustomPartGrid*, int32_t)> OnPartColWidthChanged;
  std::function<void(TLumenCustomPartGrid*, TGridCoord, TGridCoord, TMoveReason)> OnPartMoveCurrent;
  std::function<void(TLumenCustomPartGrid*, int32_t)> OnPartRowHeightsChanged;
  std::function<void(TLumenCustomPartGrid*)> OnPartTopLeftChanged;
  std::function<void(TLumenCustomPartGrid*, TGridSelection*, TSelectoinNotification)> OnPartSelectionChanged;
};

class TLumenCustomFilterGrid : public TLumenCustomPartGrid {
  Q_OBJECT
public:
  explicit TLumenCustomFilterGrid(QWidget* AParent = nullptr);
  ~TLumenCustomFilterGrid() override;

  // ---- new virtual operations, in their order
  virtual void DoQueryPartCellAttr(TLumenCustomViewGrid* ASender, int32_t ACol, int32_t ARow, TCellAttributes AMask,
                                   TCellAttrInfo& AAttr);
  virtual void DoGetPartCellText(TLumenCustomViewGrid* ASender, int32_t ACol, int32_t ARow, std::string& AText);
  virtual void DoQueryPartEditorMode(TLumenCustomGrid* ASender, int32_t ACol, int32_t ARow, bool& ACanShow,
                                     char16_t AChar);
  virtual void HorzScrollBarChanged(bool AShown);
  virtual void VertScrollBarChanged(bool AShown);
  virtual TLumenCustomPartGrid* CreateTopPart();
  virtual TLumenCustomPartGrid* CreateBottomPart();
  virtual void FreeTopPart();
  virtual void FreeBottomPart();

  // ---- the row address space
  int32_t MainRowCount() const { return FMainEmpty ? 0 : RowCount(); }
  void SetMainRowCount(int32_t AValue);
  int32_t BottomRowCount() const { return FBottomPart ? FBottomPart->RowCount() : 0; }
  void SetBottomRowCount(int32_t AValue);
  int32_t TotalRowCount() const { return MainRowCount() + BottomRowCount(); }
  bool MainEmpty() const { return FMainEmpty; }

  TLumenCustomPartGrid* TopPart() const { return FTopPart; }
  TLumenCustomPartGrid* BottomPart() const { return FBottomPart; }
  bool MirrorSelection = true;
  TLumenCustomGrid* SyncSource() const { return FSyncSource; }
  void SetSyncSource(TLumenCustomGrid* AGrid) { FSyncSource = AGrid; }
  TLumenCustomGrid* ExchangeSyncSource(TLumenCustomGrid* AGrid);
  bool HorzBarShown() const { return FHorzBarShown; }
  bool VertBarShown() const { return FVertBarShown; }

  // The width of a shown scroll bar, 0 for a hidden one.
  int32_t ScrollBarExtent(Qt::Orientation AKind);
  // Writes one row height without relayout or events.
  void SetRowHeightDirect(int32_t ARow, int32_t AHeight);
  // The parts' height in pixels: rows plus their lines; 0 without a part.
  static int32_t PartHeight(TLumenCustomPartGrid* APart);
  // The colour of the main grid and its parts.
  void SetGridColor(TColor AColor);
  // Places a part now (the posted layout messages call these).
  void LayoutBottomPart();
  void LayoutTopPart();

  // ---- rows that follow the address space
  bool GetRowExpanded(int32_t ARow) override;
  int32_t GetRowHeight(int32_t ARow) override;
  int32_t GetRowTag(int32_t ARow) override;
  void SetRowExpandedCore(int32_t ARow, bool AExpanded) override;
  void SetRowHeight(int32_t AIndex, int32_t AHeight) override;
  void SetRowTag(int32_t ARow, int32_t AValue) override;
  void InvalidateCell(int32_t ACol, int32_t ARow) override;
  void InvalidateRow(int32_t ARow) override;
  void ResetRowCount(int32_t AValue) override;

  // ---- grid-core overrides
  bool SetScrollRange(Qt::Orientation ABar, int32_t AMin, int32_t AMax, int32_t APage) override;
  void SelectionChanged(TGridSelection* ASelection, TSelectoinNotification AAction) override;
  void Resize() override;
  void Loaded() override;
  void WndProc(TMessage& AMessage) override;
  void KeyDown(uint16_t& AKey, TShiftState AShift) override;
  void MouseDown(Qt::MouseButton AButton, TShiftState AShift, int32_t X, int32_t Y, bool ADouble) override;
  void CanShowEditor(bool& ACanShow, char16_t AChar) override;
  // The main grid's own rows for the layout, whatever the address space.
  int32_t LayoutRowHeight(int32_t ARow) const override;

protected:
  void paintEvent(QPaintEvent* AEvent) override;

private:
  // Sets the sync source for a mirroring step and puts the previous one
  // back however the step ends.
  struct TSyncGuard {
    TLumenCustomFilterGrid& Grid;
    TLumenCustomGrid* Old;
    TSyncGuard(TLumenCustomFilterGrid& G, TLumenCustomGrid* ASource) : Grid(G), Old(G.ExchangeSyncSource(ASource)) {}
    ~TSyncGuard() { Grid.FSyncSource = Old; }
    TSyncGuard(const TSyncGuard&) = delete;
    TSyncGuard& operator=(const TSyncGuard&) = delete;
  };
  void ConnectBottomPart();
  void InstallMirroring();
  void RemoveMirroring();
  void ReleaseTopPart();
  void ReleaseBottomPart();
  void UpdateMargins();

  bool FMainEmpty = false;
  bool FHorzBarShown = false;
  bool FVertBarShown = false;
  TLumenCustomGrid* FSyncSource = nullptr;
  TLumenCustomPartGrid* FTopPart = nullptr;
  TLumenCustomPartGrid* FBottomPart = nullptr;
  int32_t FTopHeight = 0;
  int32_t FBottomHeight = 0;
};
