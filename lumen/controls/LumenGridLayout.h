// The grid's geometry as data, apart from any window: extents of columns
// and rows, the pixel boundaries of the fixed, fixed-edit and scrolling
// areas, point-to-cell and range-to-rectangle mapping, merged blocks, the
// base tree-row queries and the scroll arithmetic. The grid widget owns one
// TGridLayout and keeps its fields in step with its own; everything here
// can be driven by tests with a table of extents and merge ids.
//
// Nothing is cached between calls: every routine walks only the fixed cells
// and the visible ones (a screen's worth), never the whole axis, so a grid
// of a million rows costs the same as one of a hundred.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LumenGridTypes.h"
#include "SysUtils.h"

class EGridException : public Exception {
public:
  using Exception::Exception;
};

// The fixed texts of the grid's index and count failures.
extern const char* const SGridIndexOutOfRange;
extern const char* const SGridTooManyDeleted;
extern const char* const SGridTooLarge;
extern const char* const SGridFixedTooBig;
extern const char* const SGridFixedRowTooBig;
extern const char* const SGridFixedEditColTooBig;
extern const char* const SGridFixedEditRowTooBig;

// Per-index extents (column widths, row heights, tab stops). An absent
// block means every index has the default.
class TGridExtents {
public:
  bool Assigned() const { return !FData.empty(); }
  int32_t Count() const { return FData.empty() ? 0 : FData[0]; }
  // The entry, or ADefault without a block or outside it.
  int32_t Get(int32_t AIndex, int32_t ADefault) const {
    return (AIndex >= 0 && AIndex < Count()) ? FData[size_t(AIndex) + 1] : ADefault;
  }
  void Set(int32_t AIndex, int32_t AValue);  // AIndex inside the block
  // Resizing by AAmount at AIndex; entries from AIndex on take ADefault.
  void Modify(int32_t AIndex, int32_t AAmount, int32_t ADefault);
  void Update(int32_t ANewSize, int32_t ADefault) { Modify(Count(), ANewSize - Count(), ADefault); }
  // Inserting or removing entries inside the block keeps the entries after
  // the span (a row inserted in the middle must not reset the heights below).
  void Insert(int32_t AIndex, int32_t AAmount, int32_t ADefault);
  void Remove(int32_t AIndex, int32_t AAmount);
  void Move(int32_t AFrom, int32_t ATo);
  void Free() { FData.clear(); }
  friend bool CompareExtents(const TGridExtents& A, const TGridExtents& B) { return A.FData == B.FData; }

private:
  std::vector<int32_t> FData;  // [count, value 0, value 1, ...]
};

// What the layout asks of the grid that owns it: the grid's overridable
// queries. The defaults answer as the base grid does.
class IGridLayoutHooks {
public:
  virtual ~IGridLayoutHooks() = default;
  virtual int32_t LayoutRowHeight(int32_t ARow) const = 0;
  virtual int32_t LayoutMergeID(int32_t, int32_t) const { return 0; }
  virtual bool LayoutIsTreeGrid() const { return false; }
  virtual uint8_t LayoutRowLevel(int32_t) const { return 0; }
  virtual int32_t LayoutRowStyle(int32_t) const { return 0; }
  virtual bool LayoutReadOnly(int32_t, int32_t) const { return false; }
};

// One axis of the draw information; see TGridLayout::CalcAxis.
struct TGridAxisDrawInfo {
  int32_t LineWidth = 0;
  int32_t FixedBoundary = 0;
  int32_t HeadBoundary = 0;
  int32_t GridExtent = 0;
  int32_t GridBoundary = 0;
  int32_t LastFullVisibleCell = 0;
  int32_t FullVisBoundary = 0;
  int32_t FixedCellCount = 0;
  int32_t FixedEditCount = 0;
  int32_t FirstGridCell = 0;
  int32_t GridCellCount = 0;
  int32_t Start = 0;  // pixel where the fixed cells begin (client top for rows)
};

struct TGridDrawInfo {
  TGridAxisDrawInfo Horz;
  TGridAxisDrawInfo Vert;
};

enum class TGridAxis : uint8_t { Horz, Vert };

// Scroll actions, as a scroll bar reports them.
enum class TScrollCode : uint8_t { LineUp, LineDown, PageUp, PageDown, ThumbPosition, ThumbTrack, Top, Bottom, EndScroll };

// A scroll bar's native range: its values are TopLeft values (or pixel
// offsets in the one-column mode). Shown when Max exceeds Min.
struct TScrollRange {
  int32_t Min = 0;
  int32_t Max = 0;
  int32_t Page = 0;
  bool Shown() const { return Max > Min; }
  friend bool operator==(const TScrollRange&, const TScrollRange&) = default;
};

class TGridLayout {
public:
  explicit TGridLayout(const IGridLayoutHooks* AHooks = nullptr) : FHooks(AHooks) {}
  void SetHooks(const IGridLayoutHooks* AHooks) { FHooks = AHooks; }

  // The model the geometry is computed from; the grid writes these.
  int32_t ColCount = 5;
  int32_t RowCount = 5;
  int32_t FixedCols = 1;
  int32_t FixedRows = 1;
  int32_t FixedEditCols = 0;
  int32_t FixedEditRows = 0;
  TGridOptions Options = DefaultGridOptions;
  int32_t GridLineWidth = 1;
  int32_t DefaultColWidth = 72;
  int32_t DefaultRowHeight = 18;
  TGridExtents ColWidths;
  TGridExtents RowHeights;
  TGridExtents TabStops;
  TGridCoord TopLeft{1, 1};
  int32_t ColOffset = 0;
  // The client area; Top is above 0 when a subclass keeps a band for itself.
  TRect ClientRect{0, 0, 360, 90};

  int32_t GetColWidth(int32_t ACol) const { return ColWidths.Get(ACol, DefaultColWidth); }
  int32_t GetRowHeight(int32_t ARow) const;  // through the hooks when present
  int32_t StoredRowHeight(int32_t ARow) const { return RowHeights.Get(ARow, DefaultRowHeight); }
  bool GetTabStop(int32_t ACol) const { return TabStops.Get(ACol, 1) != 0; }
  int32_t Extent(TGridAxis AAxis, int32_t AIndex) const {
    return AAxis == TGridAxis::Horz ? GetColWidth(AIndex) : GetRowHeight(AIndex);
  }
  int32_t MergeID(int32_t ACol, int32_t ARow) const;
  bool CellMerge() const { return Options.Contains(goCellMerge); }
  int32_t RowStyle(int32_t ARow) const { return FHooks ? FHooks->LayoutRowStyle(ARow) : 0; }
  bool ReadOnly(int32_t ACol, int32_t ARow) const { return FHooks && FHooks->LayoutReadOnly(ACol, ARow); }
  int32_t FirstEditCol() const { return FixedCols - FixedEditCols; }
  int32_t FirstEditRow() const { return FixedRows - FixedEditRows; }

  // Geometry.
  TGridAxisDrawInfo CalcAxis(TGridAxis AAxis) const;
  TGridAxisDrawInfo CalcAxis(TGridAxis AAxis, int32_t AExtent) const;
  TGridDrawInfo CalcDrawInfo() const { return {CalcAxis(TGridAxis::Horz), CalcAxis(TGridAxis::Vert)}; }
  TGridDrawInfo CalcDrawInfoXY(int32_t AWidth, int32_t AHeight) const {
    return {CalcAxis(TGridAxis::Horz, AWidth), CalcAxis(TGridAxis::Vert, AHeight)};
  }
  int32_t CalcAxisCoord(TGridAxis AAxis, const TGridAxisDrawInfo& AInfo, int32_t AN) const;
  TGridCoord CalcCoordFromPoint(int32_t X, int32_t Y, const TGridDrawInfo& AInfo) const;
  TGridCoord MouseCoord(int32_t X, int32_t Y) const;
  TRect BoxRect(const TGridDrawInfo& AInfo, TGridRect ARange, bool AIncludeLines) const;
  TRect BoxRect(TGridRect ARange, bool AIncludeLines = false) const {
    return BoxRect(CalcDrawInfo(), ARange, AIncludeLines);
  }
  TRect CellRect(int32_t ACol, int32_t ARow) const;
  int32_t CalcMaxTopLeftAxis(TGridAxis AAxis, const TGridAxisDrawInfo& AInfo, int32_t ALast) const;
  TGridCoord CalcMaxTopLeft(TGridCoord ACell, const TGridDrawInfo& AInfo) const;
  TGridCoord CalcMaxTopLeft(TGridCoord ACell) const { return CalcMaxTopLeft(ACell, CalcDrawInfo()); }
  // Pixel distance from AFrom to ATo as TopLeft values (negative backwards);
  // stops counting once beyond ALimit, since a jump that far repaints all.
  int32_t AxisDistance(TGridAxis AAxis, const TGridAxisDrawInfo& AInfo, int32_t AFrom, int32_t ATo,
                       int32_t ALimit) const;
  // Last wholly visible cell minus TopLeft, plus one.
  int32_t VisibleCols() const;
  int32_t VisibleRows() const;

  // Merged blocks.
  TGridRect MergedBlock(int32_t ACol, int32_t ARow) const;
  TGridCoord MergedOrigin(int32_t ACol, int32_t ARow) const;
  TGridRect WidenToMergedBlocks(TGridRect ARange) const;
  bool IsMergeHead(int32_t ACol, int32_t ARow) const;

  // Tree rows over the hooks' levels.
  bool IsTreeGrid() const { return FHooks && FHooks->LayoutIsTreeGrid(); }
  uint8_t RowLevel(int32_t ARow) const { return FHooks ? FHooks->LayoutRowLevel(ARow) : 0; }
  bool RowHasChildren(int32_t ARow) const;
  bool RowHasNextSibling(int32_t ARow) const;
  int32_t GetParentRow(int32_t ARow) const;
  int32_t GetDescendantCount(int32_t ARow) const;

  // Scrolling on native ranges.
  bool PixelScrollMode() const { return ColCount == 1; }
  TScrollRange ScrollRange(TGridAxis AAxis, const TGridDrawInfo& AInfo) const;
  // The TopLeft value (or, in the one-column mode, the offset) a scroll
  // action leads to; the caller applies it. ALineStep is the one-column
  // mode's line width.
  int32_t ScrollTarget(TGridAxis AAxis, TScrollCode ACode, int32_t APos, const TGridDrawInfo& AInfo,
                       int32_t ALineStep = 1) const;
  int32_t MaxColOffset(const TGridDrawInfo& AInfo) const;

private:
  int32_t EdgeBefore(TGridAxis AAxis, const TGridAxisDrawInfo& AInfo, int32_t AIndex) const;
  const IGridLayoutHooks* FHooks;
};
