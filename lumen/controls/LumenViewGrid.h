// The grid the program shows. It keeps no cell values: every cell's text
// and look are pulled through a chain of virtual operations that end in
// events, whenever the grid paints, measures, edits or hit-tests. On top of
// that chain it paints a cell in full, shows rows as a tree whose levels are
// pulled the same way, shows cell comments and a sizing hint, and can freeze
// its painting behind a snapshot while a caller rebuilds the content.
#pragma once

#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LumenGrid.h"
#include "LumenGridTypes.h"

class QPainter;
class QTextEdit;
#include "LumenImageList.h"
class TRichSymbolDraw;
class TLumenCustomViewGrid;

// A cell's font with its colour beside it (a QFont has no colour).
struct TCellFont {
  QFont Font;
  TColor Color = clWindowText;
};

// The text pane of a comment box: its memo lets the mouse through to the
// grid below.
class TCustomCommentMemo : public QWidget {
  Q_OBJECT
public:
  explicit TCustomCommentMemo(QWidget* AParent);
  void SetText(const std::string& AText);
  std::string Text() const { return FText; }

protected:
  void paintEvent(QPaintEvent* AEvent) override;

private:
  std::string FText;
};

// The small yellow box that shows a cell's comment beside the cell.
class TCustomCommentBox : public QWidget {
  Q_OBJECT
public:
  explicit TCustomCommentBox(TLumenCustomViewGrid* AGrid);
  void SetText(const std::string& AText);
  // AP in grid (viewport) coordinates.
  void ShowAt(const QPoint& AP);
  TCustomCommentMemo* Memo() const { return FMemo; }
  // Where the cursor is taken from; tests replace it.
  std::function<QPoint()> CursorPos;

protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;

private:
  TLumenCustomViewGrid* FGrid;
  TCustomCommentMemo* FMemo;
  QPoint FLastPoint{-1, -1};
  QPoint FLastCursor{-1, -1};
  bool FShownOnce = false;
};

// The tool-tip window that shows the new width or height while a border
// is dragged.
class TCustomHintBox : public QWidget {
  Q_OBJECT
public:
  explicit TCustomHintBox(QWidget* AParent);
  void SetText(const std::string& AText);
  std::string Text() const { return FText; }
  void ShowAt(const QPoint& AScreenPoint);
  std::function<QPoint()> CursorPos;

protected:
  void paintEvent(QPaintEvent* AEvent) override;

private:
  std::string FText;
  QPoint FLastPoint{-1, -1};
  QPoint FLastCursor{-1, -1};
  bool FShownOnce = false;
};

// The hint texts for a dragged border of APixels at ADpi dots per inch;
// numbers are written without the locale.
std::string ColumnSizeHintText(int APixels, double ADpi);
std::string RowSizeHintText(int APixels, double ADpi);

// Breaks a UTF-8 text into the lines that fit AWidth pixels of AFont:
// Chinese text breaks anywhere, a Latin word stays whole when the line has
// a place to break before it, a surrogate pair is never split. Lines are
// joined with CR LF; a line whose first character does not fit is dropped.
std::string WrapTextToWidth(const std::string& AText, const QFont& AFont, int AWidth);

class TLumenCustomViewGrid : public TLumenCustomDrawGrid {
  Q_OBJECT
public:
  explicit TLumenCustomViewGrid(QWidget* AParent = nullptr);
  ~TLumenCustomViewGrid() override;

  // ---- the pull chain's virtual operations, in their slot order
  virtual int32_t GetRowTag(int32_t ARow);
  virtual void SetRowTag(int32_t ARow, int32_t AValue);
  virtual void DoBeforeDrawCell(int32_t ACol, int32_t ARow, const TRect& ARect, TGridDrawState AState);
  virtual void DoQueryCellAttr(int32_t ACol, int32_t ARow, TCellAttributes AMask, TCellAttrInfo& AAttr);
  virtual void DoGetCellText(int32_t ACol, int32_t ARow, std::string& AText);
  virtual void DoQueryRowExpanded(int32_t ARow, bool& AExpanded);
  virtual void DoQueryRowLevel(int32_t ARow, uint8_t& ALevel);
  virtual void DoQueryRowParent(int32_t ARow, int32_t& AParentRow, bool& AHandled);
  virtual void DoQueryRowHasNextSibling(int32_t ARow, bool& AHasNext, bool& AHandled);
  virtual void DoSetCellText(int32_t ACol, int32_t ARow, const std::string& AText);
  virtual void DoUpdateRowExpanded(int32_t ARow, bool AExpanded);
  virtual std::string GetCellText(int32_t ACol, int32_t ARow);
  virtual void SetCellText(int32_t ACol, int32_t ARow, const std::string& AText);
  virtual void GetCellAttr(int32_t ACol, int32_t ARow, TCellAttributes AMask, TCellAttrInfo& AAttr);
  virtual void SetCellAttr(int32_t ACol, int32_t ARow, TCellAttributes AMask, const TCellAttrInfo& AAttr);
  virtual bool IsTreeColumn(int32_t ACol);
  virtual void SetRowsExpanded(int32_t AFirst, int32_t ALast, bool AExpanded);
  virtual std::string WrapCellText(const std::string& AText, QPainter* ACanvas, int32_t AWidth);
  virtual int32_t GetTextHeight(const std::string& AText, QPainter* ACanvas, int32_t AWidth);
  virtual int32_t GetSymbolScale();
  virtual bool HasDataRows();

  // ---- grid-core operations it answers from the cell model
  int32_t GetMergeID(int32_t ACol, int32_t ARow) override;
  void SetMergeID(int32_t ACol, int32_t ARow, int32_t AID) override;
  bool IsCheckBoxCell(int32_t ACol, int32_t ARow) override;
  bool IsPartedCell(int32_t ACol, int32_t ARow) override;
  bool IsUnicodeCell(int32_t ACol, int32_t ARow) override;
  void GetCellTextRect(int32_t ACol, int32_t ARow, const TRect& ACellRect, TRect& ATextRect) override;
  void GetEditButtonRange(const TGridRect& ARange, TGridRect& AResult) override;
  int32_t GetRowStyle(int32_t ARow) override;
  std::string GetEditText(int32_t ACol, int32_t ARow) override;
  void SetEditText(int32_t ACol, int32_t ARow, const std::string& AValue) override;
  void CanShowEditor(bool& ACanShow, char16_t AChar) override;
  bool IsCheckBoxHit(int32_t X, int32_t Y) override;
  bool IsSpecRegion(int32_t X, int32_t Y) override;
  void DrawCellBackground(int32_t, int32_t, TGridDrawState, const TRect&) override {}
  void DrawMergedCells(const TRect&) override {}
  void DrawCell(int32_t ACol, int32_t ARow, const TRect& ARect, TGridDrawState AState) override;
  void SizeChanged(int32_t AOldColCount, int32_t ANewColCount, int32_t AOldRowCount, int32_t ANewRowCount) override;
  void Loaded() override;
  void Resize() override;
  void MouseDown(Qt::MouseButton AButton, TShiftState AShift, int32_t X, int32_t Y, bool ADouble) override;
  void MouseMove(TShiftState AShift, int32_t X, int32_t Y) override;
  void MouseUp(Qt::MouseButton AButton, TShiftState AShift, int32_t X, int32_t Y) override;

  // ---- tree rows
  bool IsTreeGrid() override { return FTreeGrid; }
  uint8_t GetRowLevel(int32_t ARow) override;
  int32_t GetParentRow(int32_t ARow) override;
  bool RowHasNextSibling(int32_t ARow) override;
  bool GetRowExpanded(int32_t ARow) override;
  void SetRowExpandedCore(int32_t ARow, bool AExpanded) override;
  int32_t GetRowHeight(int32_t ARow) override;
  void AdjustRowRange(const TGridRect& ARect, TGridRect& AResult) override;
  void SelectionChanged(TGridSelection* ASelection, TSelectoinNotification AAction) override;
  // The core's three-argument form (and the grid messages on it) stays
  // reachable; both store through SetRowExpandedCore. This form raises on a
  // bad row and stores the flag also while the grid is not a tree.
  using TLumenCustomDrawGrid::SetRowExpanded;
  void SetRowExpanded(int32_t ARow, bool AExpanded);
  bool RowExpanded(int32_t ARow);
  // Replaces every flag at once, without events or relayout; only inside
  // an update bracket and with exactly RowCount entries.
  void SetRowExpandedStates(const std::vector<bool>& AStates);
  int32_t MergeRunLastRow(int32_t ACol, int32_t ARow);
  int32_t MergeRunFirstRow(int32_t ACol, int32_t ARow);
  // Moves a row or a column; the row's tag and expanded flag go with it.
  void MoveColumn(int32_t AFromIndex, int32_t AToIndex) override;
  void MoveRow(int32_t AFromIndex, int32_t AToIndex) override;
  // Lays the grid out again (counts, extents, scroll range) as a resize
  // would.
  void Relayout();
  // Forgets the remembered parents and hidden rows; a data source whose
  // levels changed calls it (a relayout does it too).
  void InvalidateTreeMemo();
  // Every time the tree's hidden rows may have changed this counts up;
  // tests read it to count relayouts.
  int RelayoutCount() const { return FRelayoutCount; }

  // ---- editing around the cell model
  void DoQueryEditProperty(TEditProperty& AProp) override;
  bool ColBorderDblClick(int32_t X, int32_t Y) override;
  bool ShowsEditButton(int32_t ACol, int32_t ARow);
  int32_t ExcludeEditButtonWidth(int32_t ACol, int32_t ARow, int32_t AWidth);
  int32_t EditButtonWidth() const { return FEditButtonWidth; }
  void AutoFitColumn(int32_t ACol);
  static std::string GetColumnCaption(int32_t ANumber);

  // ---- measuring
  void InitCellAttrInfo(TCellAttrInfo& AAttr);
  TCellFont CreateCellFont(int32_t ACol, int32_t ARow);
  int32_t GetRichTextHeight(int32_t ACol, int32_t ARow, int32_t AWidth);
  int32_t GetRichTextWidth(int32_t ACol, int32_t ARow);
  // The widest line of AText in AFont.
  static int32_t TextWidth(const std::string& AText, const QFont& AFont);

  // ---- freeze
  void BeginFreeze();
  void EndFreeze();
  int FreezeCount() const { return FFreezeCount; }
  bool HasSnapshot() const { return !FSnapshot.isNull(); }

  // ---- properties
  bool TreeGrid() const { return FTreeGrid; }
  void SetTreeGrid(bool AValue);
  uint8_t CellHorzMargin() const { return FCellHorzMargin; }
  uint8_t CellVertMargin() const { return FCellVertMargin; }
  void SetCellHorzMargin(uint8_t AValue);
  void SetCellVertMargin(uint8_t AValue);
  TEditStyleDrawType EditStyleDrawType() const { return FEditStyleDrawType; }
  void SetEditStyleDrawType(TEditStyleDrawType AValue);
  bool CheckOnCellClick = true;
  bool ShowCommentMark = true;
  bool ShowComments = true;
  bool ShowSizeHint = true;
  bool HighlightHeaders = true;
  bool SelectionTint = true;
  TCustomCommentBox* CommentBox() const { return FCommentBox; }
  TCustomHintBox* HintBox() const { return FHintBox; }
  // The dots per inch of the size hint; the screen's logical dpi unless set.
  double HintDpi = 0;
  // Where the comment and hint boxes read the mouse cursor; tests replace
  // it before the boxes are made.
  std::function<QPoint()> CursorSource;

  // ---- events (UTF-8 texts)
  std::function<void(TLumenCustomViewGrid*, int32_t, int32_t, TCellAttributes, TCellAttrInfo&)> OnQueryCellAttr;
  std::function<void(TLumenCustomViewGrid*, int32_t, int32_t, TCellAttributes, const TCellAttrInfo&)> OnSetCellAttr;
  std::function<void(TLumenCustomViewGrid*, int32_t, int32_t, std::string&)> OnGetCellText;
  std::function<void(TLumenCustomViewGrid*, int32_t, int32_t, const std::string&)> OnSetCellText;
  std::function<void(TLumenCustomViewGrid*, QPainter&, int32_t, int32_t, const TRect&, TGridDrawState)>
      OnBeforeDrawCell;
  std::function<void(TLumenCustomViewGrid*, int32_t, uint8_t&)> OnQueryRowStyle;
  std::function<void(TLumenCustomViewGrid*, TGridSelection*, TSelectoinNotification)> OnSelectionChanged;
  std::function<void(TLumenCustomViewGrid*, int32_t, uint8_t&)> OnQueryRowLevel;
  std::function<void(TLumenCustomViewGrid*, int32_t, int32_t&, bool&)> OnQueryRowParent;
  std::function<void(TLumenCustomViewGrid*, int32_t, bool&, bool&)> OnQueryRowHasNextSibling;
  std::function<void(TLumenCustomViewGrid*, int32_t, bool&)> OnQueryRowExpanded;
  std::function<void(TLumenCustomViewGrid*, int32_t, bool)> OnUpdateRowExpanded;

protected:
  void paintEvent(QPaintEvent* AEvent) override;
  bool event(QEvent* AEvent) override;
  bool viewportEvent(QEvent* AEvent) override;
  void changeEvent(QEvent* AEvent) override;
  void DrawFixedBackground(QPainter& P, const TRect& R, bool AHeader, bool AWhole, bool AHighlighted);

  // The colour a data or fixed cell is filled with.
  TColor CellColor(int32_t ACol, int32_t ARow, TGridDrawState AState, const TCellAttrInfo& AAttr);
  bool HeaderTintApplies(int32_t ACol, int32_t ARow, TGridDrawState AState);
  // The painter's steps.
  void DrawCellLines(int32_t ACol, int32_t ARow, const TRect& ARect, TGridDrawState AState, bool AFixedLike,
                     TColor ACellColor);
  void DrawCellContent(int32_t ACol, int32_t ARow, const TRect& ARect, TGridDrawState AState, TColor ACellColor);
  void DrawTreeColumn(int32_t ACol, int32_t ARow, const TRect& ACellRect, const TRect& ATextRect, int AHorz,
                      int AVert, TGridDrawState AState, const TCellAttrInfo& AAttr, const std::string& AText,
                      TColor ACellColor);
  bool DrawCellImage(const TCellAttrInfo& AAttr, TRect& ARect);
  void DrawCellCheckBox(const TRect& ARect, int AHorz, const std::string& AText);
  void DrawCellRichText(const TRect& ARect, const TCellAttrInfo& AAttr, const std::string& AText, TColor ABack);
  void DrawCellText(int32_t ACol, int32_t ARow, TRect ARect, int AHorz, int AVert, TGridDrawState AState,
                    const TCellAttrInfo& AAttr, const std::string& AText);
  void DrawFocusFrame(int32_t ACol, int32_t ARow, const TRect& ARect, TGridDrawState AState);
  void LineWidths(int32_t ACol, int32_t ARow, uint8_t& ARight, uint8_t& ABottom, TCellAttrInfo* AOwn = nullptr);
  bool InEditableArea(int32_t ACol, int32_t ARow);
  bool EditButtonCellRule(int32_t ACol, int32_t ARow);
  bool SelectedByDrawType(int32_t ACol, int32_t ARow);
  bool InEditButtonArea(int32_t ACol, int32_t ARow, int32_t X);
  bool CheckBoxHitArea(const TRect& ARect, int32_t ACol, int32_t ARow, int32_t X, int32_t Y);
  bool ExpandBoxHit(int32_t ACol, int32_t ARow, int32_t X, int32_t Y);
  void UpdateCommentBox(int32_t X, int32_t Y);
  void UpdateSizeHint(int32_t X, int32_t Y, bool AShow);
  void HideBoxes();
  void EnsureRowArrays();

private:
  // What the tree queries answered for a row in this layout generation;
  // -2 and -1 mark answers not asked yet.
  struct TTreeMemo {
    uint32_t Gen = 0;
    int32_t Parent = -2;
    int8_t Hidden = -1;
    int8_t NextSibling = -1;
  };
  TTreeMemo& Memo(int32_t ARow);
  bool RowHidden(int32_t ARow);
  int32_t WalkParent(int32_t ARow);

  struct TWrapMemo {
    bool Valid = false;
    std::string Text;
    QFont Font;
    int32_t Width = 0;
    std::string Lines;
    int32_t LineCount = 0;
    int32_t LineHeight = 0;
  };
  const TWrapMemo& Wrapped(const std::string& AText, const QFont& AFont, int32_t AWidth);
  void UpdateFontDefaults();
  // The current cell's merged origin; every cell of a paint asks for it.
  TGridCoord CurrentOrigin();
  struct TOriginMemo {
    int Paint = -1;
    TGridCoord Current, Origin;
  } FOriginMemo;

  TCellAttrDefaults FFontDefaults;
  TWrapMemo FWrapMemo;
  QFont FCellFont;
  std::string FCellFontName;
  int32_t FCellFontSize = 0;
  TFontStyles FCellFontStyles;
  bool FCellFontValid = false;
  struct TFixedKey {
    int W, H, Flags;
    uint32_t Brush, Top, Bottom, HighTop, HighBottom, Whole, Range;
    auto operator<=>(const TFixedKey&) const = default;
  };
  std::map<TFixedKey, QPixmap> FFixedBackgrounds;
  bool FTreeGrid = false;
  uint8_t FCellHorzMargin = 2;
  uint8_t FCellVertMargin = 2;
  TEditStyleDrawType FEditStyleDrawType = sdtNone;
  int32_t FEditButtonWidth = 16;
  std::vector<int32_t> FRowTags;
  std::vector<uint8_t> FRowExpanded;
  std::vector<TTreeMemo> FTreeMemo;
  uint32_t FTreeGen = 1;
  int FRelayoutCount = 0;
  std::unique_ptr<TRichSymbolDraw> FRichDraw;
  TCustomCommentBox* FCommentBox = nullptr;
  TCustomHintBox* FHintBox = nullptr;
  int FFreezeCount = 0;
  QPixmap FSnapshot;
  QPoint FPressPoint{-1, -1};
  TGridCoord FPressCell{-1, -1};
  TGridCoord FPressCurrent{-1, -1};
  bool FPressButton = false;
  // Registration with the theme services, undone by the member's
  // destructor on every path.
  struct TThemeRegistration {
    QWidget* Grid = nullptr;
    explicit TThemeRegistration(QWidget* AGrid);
    ~TThemeRegistration();
    TThemeRegistration(const TThemeRegistration&) = delete;
    TThemeRegistration& operator=(const TThemeRegistration&) = delete;
  };
  std::unique_ptr<TThemeRegistration> FThemeRegistration;
};
