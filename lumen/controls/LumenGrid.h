// The grid core of every grid in the program and the draw grid that hands
// each cell to an event. The rules (geometry, merged blocks, navigation,
// selections) live in the window-free classes of LumenGridLayout,
// LumenGridNavigation and LumenGridSelections; this unit keeps the model
// fields, turns Qt events into the grid's handlers and paints through one
// routine that tests can run on any QPainter.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QFont>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LumenGridLayout.h"
#include "LumenGridPopups.h"
#include "LumenImageList.h"
#include "LumenGridNavigation.h"
#include "LumenGridSelections.h"
#include "LumenWideMaskEdit.h"
#include "Messages.h"

class QPainter;
class QTreeWidget;
class QTreeWidgetItem;
class TAutoCompleteControl;
class TLumenCustomGrid;

// What the editor looks like at a cell, asked before it opens. A
// PasswordChar other than 0 makes the cell a password cell: shown masked,
// no completion, no copy, cut or drag.
struct TEditProperty {
  TColor FontColor = clWindowText;
  TColor Color = clWindow;
  std::string FontName;
  int32_t FontSize = 9;
  TFontStyles FontStyle;
  char16_t PasswordChar = 0;
};

// The colour dialog of the colour list's "更多...": answers whether a colour
// was chosen and, if so, leaves it in AColor. Replaceable so that tests and
// other front ends can answer it.
using TColorDialogFunction = std::function<bool(TColor& AColor)>;
TColorDialogFunction SetColorDialogFunction(TColorDialogFunction AFunction);

// The editor a grid places over its current cell. Navigation keys go to
// the grid; the rest to the masked edit. Styles with a button draw it at the
// right edge; list-type styles open their pop-up below (or above) the cell.
class TInplaceEdit : public TTntMaskEdit {
  Q_OBJECT
public:
  explicit TInplaceEdit(TLumenCustomGrid* AGrid);
  ~TInplaceEdit() override;
  bool EditCanModify() override;
  virtual TCustomPopupListBox* CreateColorList();
  virtual TCustomPopupListBox* CreatePickList();
  virtual TPopupMonthCalendar* CreateMonthCalendar();
  virtual TPopupTreeView* CreateTreeView();
  virtual TPopupUpDown* CreateUpDown();
  virtual TPopupMultiButton* CreateMultiButton();
  virtual void BoundsChanged();
  virtual void UpdateContents();
  void UpdateLoc(const TRect& ARect);
  void Hide();
  void Deselect();
  void FocusIfVisible();
  TLumenCustomGrid* Grid() const { return FGrid; }

  TEditStyle EditStyle() const { return FEditStyle; }
  void SetEditStyle(TEditStyle AStyle);
  void DropDown();
  void CloseUp(bool AAccept);
  // Right after the editor opens: the up-down takes its place, or the
  // pop-up opens when the grid asks for it at once.
  void AfterShow();
  // What Alt+Down does in this style: toggles the pop-up, fires the edit
  // button, or steps the up-down.
  void AltArrow(bool AUp);
  bool ListVisible() const { return FListVisible; }
  QWidget* ActiveList() const { return FActiveList; }
  TCustomPopupListBox* PickList() const { return FPickList; }
  int PickListItemIndex() const;
  void SetPickListItemIndex(int AIndex);
  TPopupMonthCalendar* MonthCalendar() const { return FMonthCalendar; }
  TPopupTreeView* TreeView() const { return FTreeView; }
  TPopupUpDown* UpDown() const { return FUpDown; }
  TPopupMultiButton* MultiButton() const { return FMultiButton; }
  TCustomCellEditor* CustomEditor() const { return FCustomEditor; }
  TAutoCompleteControl* AutoComplete() const { return FAutoComplete; }
  const TEditProperty& Property() const { return FProperty; }
  int ButtonWidth() const;
  bool HasButton() const;
  QRect ButtonRect() const;
  bool Pressed() const { return FPressed; }
  // The text as the grid stores it: line breaks of the multi-line box as
  // CR LF.
  std::string EditorText() const;
  void SetEditorText(const std::string& AValue);
  // The multi-line box is showing in the editor's place.
  bool IsMultiLine() const;
  TInplaceMemo* Memo() const { return FMemo; }
  // Opens the multi-line box with the text, the caret at ACaret (−1: end).
  void EnterMultiLine(const QString& AText, int ACaret);
  // Key rules shared with the multi-line box: true when the key was used.
  bool MemoKey(QKeyEvent* AEvent);
  bool GridHookOrRefusedChar(QKeyEvent* AEvent, uint16_t VK, TShiftState Shift, char16_t& C);
  void FocusLost(QFocusEvent* AEvent);
  // Press time of the grid's last click (SteadyTickCount, 0 after use):
  // a press on the editor soon after it is a double click.
  uint64_t ClickTime = 0;

protected:
  void keyPressEvent(QKeyEvent* AEvent) override;
  void focusOutEvent(QFocusEvent* AEvent) override;
  void focusInEvent(QFocusEvent* AEvent) override;
  void paintEvent(QPaintEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* AEvent) override;
  void wheelEvent(QWheelEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
  bool IsListStyle() const;
  bool EditKey(QKeyEvent* AEvent);
  void EditorKeyPress(QKeyEvent* AEvent);
  void SetPressed(bool AValue);
  void WatchOutsidePresses(bool AOn);
  TLumenCustomGrid* FGrid;
  TEditStyle FEditStyle = esSimple;
  QWidget* FActiveList = nullptr;
  TCustomPopupListBox* FPickList = nullptr;
  TPopupMonthCalendar* FMonthCalendar = nullptr;
  TPopupTreeView* FTreeView = nullptr;
  TPopupUpDown* FUpDown = nullptr;
  TPopupMultiButton* FMultiButton = nullptr;
  TCustomCellEditor* FCustomEditor = nullptr;
  bool FCustomLooked = false;
  TAutoCompleteControl* FAutoComplete = nullptr;
  TEditProperty FProperty;
  bool FListVisible = false;
  bool FTracking = false;
  bool FPressed = false;
  bool FWatching = false;
  TInplaceMemo* FMemo = nullptr;
};

class TLumenCustomGrid : public QAbstractScrollArea, public IGridLayoutHooks, public IGridSelectionOwner {
  Q_OBJECT

public:
  explicit TLumenCustomGrid(QWidget* AParent = nullptr);
  ~TLumenCustomGrid() override;

  // ---- virtual operations, in the order subclasses rely on
  virtual TEditStyle GetEditStyle(int32_t ACol, int32_t ARow);
  virtual void AdjustRowRange(const TGridRect& ARect, TGridRect& AResult);
  virtual int32_t GetMergeID(int32_t ACol, int32_t ARow);
  virtual void SetMergeID(int32_t ACol, int32_t ARow, int32_t AID);
  virtual void SetColWidth(int32_t AIndex, int32_t AWidth);
  virtual int32_t GetRowHeight(int32_t AIndex);
  virtual void SetRowHeight(int32_t AIndex, int32_t AHeight);
  virtual void RowHeightChanged(int32_t ARow, int32_t AHeight);
  virtual int32_t GetParentRow(int32_t ARow);
  virtual bool RowHasChildren(int32_t ARow);
  virtual bool RowHasNextSibling(int32_t ARow);
  virtual bool IsTreeGrid();
  virtual uint8_t GetRowLevel(int32_t ARow);
  virtual bool GetRowExpanded(int32_t ARow);
  virtual void SetRowExpandedCore(int32_t ARow, bool AExpanded);
  virtual void SetColCount(int32_t AValue);
  virtual void SetRowCount(int32_t AValue);
  virtual void ChangeSize(int32_t ANewColCount, int32_t ANewRowCount);
  virtual bool IsPartedCell(int32_t ACol, int32_t ARow);
  virtual TInplaceEdit* CreateEditor();
  // A subclass's own selection list takes over in Loaded (a constructor
  // cannot reach the subclass).
  virtual std::unique_ptr<TSelections> CreateSelections();
  virtual bool AllSelectionsAreRows();
  virtual bool IsSpecRegion(int32_t X, int32_t Y);
  virtual bool IsCheckBoxHit(int32_t X, int32_t Y);
  virtual bool IsCheckBoxCell(int32_t ACol, int32_t ARow);
  virtual bool IsUnicodeCell(int32_t ACol, int32_t ARow);
  virtual void GetCellTextRect(int32_t ACol, int32_t ARow, const TRect& ACellRect, TRect& ATextRect);
  virtual TColor GetSelectionColor();
  virtual void GetEditButtonRange(const TGridRect& ARange, TGridRect& AResult);
  virtual void DrawCellBackground(int32_t ACol, int32_t ARow, TGridDrawState AState, const TRect& ARect);
  virtual void DrawCell(int32_t ACol, int32_t ARow, const TRect& ARect, TGridDrawState AState);
  virtual void DrawMergedCells(const TRect& AArea);
  virtual void DrawOuterLines(const TGridDrawInfo& AInfo);
  virtual void AfterDrawCell(int32_t ACol, int32_t ARow, TGridDrawState AState, const TRect& ARect);
  virtual void DrawMergedCell(int32_t ACol, int32_t ARow, const TRect& ARect, int AFlag);
  virtual bool SelectCell(int32_t ACol, int32_t ARow);
  virtual void FixedRowsChanged(int32_t AOldFixedRows, int32_t AOldFixedEditRows);
  virtual bool IsCellSelected(int32_t ACol, int32_t ARow);
  virtual void InvalidateCell(int32_t ACol, int32_t ARow);
  virtual void InvalidateRow(int32_t ARow);

  // ---- operations of the second kind, in their order
  virtual bool SetScrollRange(Qt::Orientation ABar, int32_t AMin, int32_t AMax, int32_t APage);
  virtual void DoColWidthsChanged(int32_t ACol);
  virtual void DoRowHeightsChanged(int32_t ARow);
  virtual void DoKeyDown(uint16_t& AKey, TShiftState AShift);
  virtual void DoKeyUp(uint16_t& AKey, TShiftState AShift);
  virtual bool CanMoveCurrent(TGridCoord AOld, TGridCoord ANew, TMoveReason AReason);
  virtual void DoMoveCurrent(TGridCoord AOld, TMoveReason AReason);
  virtual void SizeChanged(int32_t AOldColCount, int32_t ANewColCount, int32_t AOldRowCount, int32_t ANewRowCount);
  virtual void SelectionChanged(TGridSelection* ASelection, TSelectoinNotification AAction) override;
  virtual bool QueryReadOnly(int32_t ACol, int32_t ARow);
  virtual bool CanGridAcceptKey(uint16_t AKey, TShiftState AShift);
  virtual bool CanChangeRow();
  virtual int32_t GetRowStyle(int32_t ARow);
  virtual void CountsChanged(int32_t AOldColCount, int32_t AOldRowCount);
  virtual void TopLeftChanged();
  virtual void ColWidthsChanged();
  virtual void RowHeightsChanged();
  virtual void ResetRowCount(int32_t AValue);
  virtual bool CanRowSizing(int32_t ARow, const TPoint& AMousePt);
  virtual bool CanColSizing(int32_t ACol, const TPoint& AMousePt);
  virtual void QueryColWidthChange(int32_t ACol, int32_t AOld, int32_t ANew, bool& AAccept);
  virtual void QueryRowHeightChange(int32_t ARow, int32_t AOld, int32_t ANew, bool& AAccept);
  virtual TSizingHit CalcSizingState(int32_t X, int32_t Y, const TGridDrawInfo& AInfo);
  virtual void DoFillChanged(const TGridRect& ASrc, const TGridRect& ADes);
  virtual void DoRangeMoved(const TGridRect& ASrc, const TGridRect& ADes);
  virtual void DoQueryCanFill(const TGridRect& ARect, bool& ACanFill);
  bool SelectionsCanFill() const override;
  virtual bool QueryEditHide(int32_t ACol, int32_t ARow, const std::string& AText);
  virtual void QueryEditorMode(int32_t ACol, int32_t ARow, char16_t AChar, bool& ACanShow);

  // ---- editing (texts are UTF-8)
  virtual bool CanEditAcceptKey(char16_t AKey);
  virtual bool CanEditModify();
  virtual std::string GetEditText(int32_t ACol, int32_t ARow);
  virtual void SetEditText(int32_t ACol, int32_t ARow, const std::string& AValue);
  virtual std::string GetEditMask(int32_t ACol, int32_t ARow);
  virtual int32_t GetEditLimit();
  virtual void CanShowEditor(bool& ACanShow, char16_t AChar);
  virtual void HideEditor();
  virtual bool CanEditMultiLine();
  virtual void EditorModeChanged();
  virtual bool CanHideEditor();
  virtual void CancelEditor();
  bool CanEditShow();
  void ShowEditor(char16_t AChar = u' ');
  void UpdateEdit();
  void HideEdit();
  // Loss of focus: the text is stored and the editor hides, EditorMode stays
  // on so that it reappears with the focus. A failing store keeps it open.
  void HideEditKeepingMode();
  TRect EditorRect();
  // The grid and its editor enter and leave the focus as one control.
  void FocusEntered();
  void FocusLeft();
  bool HoldsFocusWidget(const QWidget* AWidget) const;
  void UpdateText();
  bool EditorMode() const { return FEditorMode; }
  void SetEditorMode(bool AValue);
  std::string GetEditorText() const;
  void SetEditorText(const std::string& AValue);
  TInplaceEdit* InplaceEditor() const { return FInplaceEdit; }
  int32_t InplaceCol() const { return FInplaceCol; }
  int32_t InplaceRow() const { return FInplaceRow; }

  // ---- edit styles, pop-ups and the editor's events
  virtual void DoGetDropDownList(int32_t ACol, int32_t ARow, std::vector<std::string>& AItems,
                                 int32_t& ADropDownRows);
  virtual void DoBeforeDropDownListSelected(const std::vector<std::string>& AItems, std::string& ASelItem);
  virtual void DoDropDownListSelected(const std::string& ASelItem);
  virtual void GetDropDownList(std::vector<std::string>& AItems, int32_t& ADropDownRows);
  virtual void DoTreeViewListSelected(QTreeWidgetItem* ANode, std::string& ADisplayText);
  virtual void GetTreeViewList(QTreeWidget* ANodes);
  virtual void GetMultiButtons(int32_t ACol, int32_t ARow, TGridButtons& AButtons);
  virtual void DoMultiButtonClick(int32_t ACol, int32_t ARow, int32_t AIndex);
  virtual void DoEditButtonClick();
  virtual void DoQueryEditProperty(TEditProperty& AProperty);
  virtual bool QueryEditHideText(const std::string& AText);
  // As if the editor's button had been pressed: opens the editor, then its
  // pop-up (or fires the edit button for the ellipsis and window styles).
  virtual void PressEditButton();
  TGridEditorFactory& EditorFactory() { return *FEditorFactory; }
  TImageList* Images() const { return FImages.data(); }
  void SetImages(TImageList* AValue);
  // 1: a list-type editor opens its pop-up with the editor, and a click in
  // the editor toggles it.
  uint8_t AutoDropDown = 0;
  // Bits 1 << TEditStyle: the styles whose editor offers completion.
  uint16_t AutoCompleteStyles = uint16_t(1u << esDropDown);

  // ---- parted cells: a cell of several parts, each edited on its own
  virtual int32_t GetCellPartCount(int32_t ACol, int32_t ARow);
  virtual int32_t GetCellPartIndex(int32_t ACol, int32_t ARow);
  virtual void SetCellPartIndex(int32_t ACol, int32_t ARow, int32_t AIndex);
  // The part's pixel rectangle in the grid's client area and its text.
  virtual bool GetCellPart(int32_t ACol, int32_t ARow, int32_t AIndex, TRect& ARect, std::string& AText);
  virtual int32_t GetPartedCellHeight(int32_t ACol, int32_t ARow);
  virtual int32_t GetPartedCellWidth(int32_t ACol, int32_t ARow);
  virtual void DoKeyPress(char16_t& AKey);

  // ---- moving rows and columns, inserting and deleting
  virtual void MoveColumn(int32_t AFrom, int32_t ATo);
  virtual void MoveRow(int32_t AFrom, int32_t ATo);
  virtual void ColumnMoved(int32_t AFrom, int32_t ATo);
  virtual void RowMoved(int32_t AFrom, int32_t ATo);
  virtual void DeleteColumn(int32_t ACol);
  virtual void DeleteRow(int32_t ARow);
  virtual void InsertRow(int32_t ARow);
  // Inserts (AAmount > 0) or removes rows (ARows) or columns at AIndex.
  virtual void AdjustSize(int32_t AIndex, int32_t AAmount, bool ARows);
  virtual bool ColBorderDblClick(int32_t X, int32_t Y);
  // Direction bits: 1 left, 2 right, 4 up, 8 down.
  virtual void TimedScroll(uint8_t ADirections);
  virtual bool BeginColumnDrag(int32_t& AOrigin, int32_t& ADestination, const TPoint& AMousePt);
  virtual bool BeginRowDrag(int32_t& AOrigin, int32_t& ADestination, const TPoint& AMousePt);
  virtual bool CheckColumnDrag(int32_t& AOrigin, int32_t& ADestination, const TPoint& AMousePt);
  virtual bool CheckRowDrag(int32_t& AOrigin, int32_t& ADestination, const TPoint& AMousePt);
  virtual bool EndColumnDrag(int32_t& AOrigin, int32_t& ADestination, const TPoint& AMousePt);
  virtual bool EndRowDrag(int32_t& AOrigin, int32_t& ADestination, const TPoint& AMousePt);
  int32_t MoveIndex() const { return FMoveIndex; }
  int32_t MovePos() const { return FMovePos; }
  TGridCoord MoveCell() const { return FMoveCell; }
  int32_t MoveSpanFirst() const { return FMoveSpanFirst; }
  int32_t MoveSpanLast() const { return FMoveSpanLast; }
  const TColumnMoveLimit& MoveLimit() const { return FMoveLimit; }
  TDragColumn* DragColumn() const { return FDragColumn.get(); }
  bool ShowMoveLine = true;
  bool ShowDragImage = true;
  bool RowDragEnabled = false;
  // The auto-scroll timer's work, at the last pointer position.
  void ScrollTimerTick();
  // The in-process MIME type of a row drag.
  static const char* const RowDragMimeType;

  // ---- tree rows
  void SetRowExpanded(int32_t ARow, bool AExpanded, bool AWithDescendants);
  void SetAllRowsExpanded(bool AExpanded);

  // ---- framework methods subclasses override by name
  // Tab and Enter after KeyDown: they open, close and step the editor
  // through the parts of a parted cell.
  virtual void KeyPress(char16_t& AKey);
  virtual void KeyDown(uint16_t& AKey, TShiftState AShift);
  virtual void KeyUp(uint16_t& AKey, TShiftState AShift);
  virtual void MouseDown(Qt::MouseButton AButton, TShiftState AShift, int32_t X, int32_t Y, bool ADouble);
  virtual void MouseMove(TShiftState AShift, int32_t X, int32_t Y);
  virtual void MouseUp(Qt::MouseButton AButton, TShiftState AShift, int32_t X, int32_t Y);
  virtual void Click();
  virtual void DblClick();
  virtual void DoEnter();
  virtual void DoExit();
  virtual void Resize();
  virtual void Loaded();
  virtual void WndProc(TMessage& AMessage);

  // ---- messages: sent is a direct call, posted goes through the event loop
  LRESULT Perform(uint32_t AMsg, WPARAM AWParam = 0, LPARAM ALParam = 0);
  void PostMessage(uint32_t AMsg, WPARAM AWParam = 0, LPARAM ALParam = 0);

  // ---- model
  int32_t ColCount() const { return FLayout.ColCount; }
  int32_t RowCount() const { return FLayout.RowCount; }
  int32_t FixedCols() const { return FLayout.FixedCols; }
  int32_t FixedRows() const { return FLayout.FixedRows; }
  int32_t FixedEditCols() const { return FLayout.FixedEditCols; }
  int32_t FixedEditRows() const { return FLayout.FixedEditRows; }
  void SetFixedCols(int32_t AValue);
  void SetFixedRows(int32_t AValue);
  void SetFixedEditCols(int32_t AValue);
  void SetFixedEditRows(int32_t AValue);
  TGridOptions Options() const { return FLayout.Options; }
  void SetOptions(TGridOptions AValue);
  uint8_t ExtraOptions() const { return FExtraOptions; }
  void SetExtraOptions(uint8_t AValue) { FExtraOptions = AValue; }
  int32_t DefaultColWidth() const { return FLayout.DefaultColWidth; }
  int32_t DefaultRowHeight() const { return FLayout.DefaultRowHeight; }
  void SetDefaultColWidth(int32_t AValue);
  void SetDefaultRowHeight(int32_t AValue);
  int32_t GetColWidth(int32_t AIndex) const { return FLayout.GetColWidth(AIndex); }
  bool GetTabStop(int32_t AIndex) const { return FLayout.GetTabStop(AIndex); }
  // Tab (and Enter moving on like Tab) passes over a column that is not a
  // tab stop; every column is one until told otherwise.
  void SetTabStop(int32_t AIndex, bool AValue);
  int32_t GridLineWidth() const { return FLayout.GridLineWidth; }
  void SetGridLineWidth(int32_t AValue);
  TColor FixedColor = clBtnFace;
  TColor GridLineColor = clSilver;
  TColor BoundLineColor = clBlack;
  TColor Color = clWindow;
  TColor FontColor = clWindowText;
  bool DefaultDrawing = true;
  bool FillBackground = true;
  bool ReadOnly = false;
  bool OuterLinesWithoutFixed = false;
  bool DrawFrameLines = false;
  bool AutoScrollSelect = true;
  bool FullRepaintOnResize = false;
  TBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TBorderStyle AValue);
  // Flat header cells instead of gradients; subclasses paint them.
  bool Flat() const { return FFlat; }
  void SetFlat(bool AValue);
  TScrollStyle ScrollBars() const { return FScrollBars; }
  void SetScrollBars(TScrollStyle AValue);

  TGridCoord TopLeft() const { return FLayout.TopLeft; }
  TGridCoord Current() const { return FCurrent; }
  TGridCoord Anchor() const { return FAnchor; }
  int32_t Col() const { return FCurrent.X; }
  int32_t Row() const { return FCurrent.Y; }
  void SetCol(int32_t ACol);
  void SetRow(int32_t ARow);
  void GoToCell(int32_t ACol, int32_t ARow);
  void SelectAll();
  int32_t LeftCol() const { return FLayout.TopLeft.X; }
  int32_t TopRow() const { return FLayout.TopLeft.Y; }
  void SetLeftCol(int32_t AValue) { MoveTopLeft(AValue, FLayout.TopLeft.Y); }
  void SetTopRow(int32_t AValue) { MoveTopLeft(FLayout.TopLeft.X, AValue); }
  int32_t ColOffset() const { return FLayout.ColOffset; }
  TGridState GridState() const { return FGridState; }
  int32_t SizingIndex() const { return FSizing.Index; }
  TGridRect FillSource() const { return FFillSource; }
  TGridRect FillTarget() const { return FFillTarget; }
  TGridRangeFillingStyle RangeFillStyle = gfrVertical;
  int32_t SizingPos() const { return FSizing.Pos; }
  TMoveReason MoveReason() const { return FMoveReason; }
  int32_t UpdateCount() const { return FUpdateCount; }
  TSelections& Selections() { return *FSelections; }
  const TGridLayout& Layout() const { return FLayout; }
  int32_t VisibleColCount() const { return FLayout.VisibleCols(); }
  int32_t VisibleRowCount() const { return FLayout.VisibleRows(); }
  QFont GridFont() const { return font(); }
  TGridRect GetSelection() const;

  // ---- geometry
  TGridDrawInfo CalcDrawInfo() const;
  TGridCoord MouseCoord(int32_t X, int32_t Y) const;
  TRect CellRect(int32_t ACol, int32_t ARow) const;
  TRect BoxRect(const TGridRect& ARange, bool AIncludeLines = false) const;
  TGridRect WidenToMergedBlocks(const TGridRect& ARange) const { return FLayout.WidenToMergedBlocks(ARange); }
  void MoveTopLeft(int32_t ACol, int32_t ARow);
  void ClampInView(TGridCoord ACell);
  bool ModifyScrollBar(Qt::Orientation ABar, TScrollCode ACode, int32_t APos);
  void UpdateScrollRange();
  void UpdateScrollPos();

  // ---- moves
  void MoveCurrent(int32_t ACol, int32_t ARow, bool AClear, bool ACheck, bool AShow, bool AMoveAnchor);
  void FocusCell(int32_t ACol, int32_t ARow, bool AMoveAnchor);
  void MoveAnchor(TGridCoord ACell);

  // ---- updates and repainting
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  void InvalidateCol(int32_t ACol);
  void InvalidateGrid();
  void InvalidateGridRect(const TGridRect& ARange);
  void InvalidateSelection();
  void InvalidateSelections();
  // With AHeaders the header cells of both ranges repaint as well.
  void InvalidateRangeChange(const TGridRect& AOld, const TGridRect& ANew, bool AHeaders = false);
  void InvalidateHeaders(const TGridRect& ARange);
  // Every rectangle handed to the viewport's update, in order; tests read
  // and clear it.
  std::vector<QRect> InvalidatedRects;
  int PaintCount() const { return FPaintCount; }

  // Paints the grid on any painter (the viewport's, a QImage's, the test's
  // recording device); AClip is the part that needs painting.
  void PaintGrid(QPainter& APainter, const QRect& AClip);

  // ---- events (UTF-8 texts)
  std::function<void(TLumenCustomGrid*, TGridCoord, TGridCoord, TMoveReason, bool&)> OnBeforeMoveCurrent;
  std::function<void(TLumenCustomGrid*, TGridCoord, TGridCoord, TMoveReason)> OnMoveCurrent;
  std::function<void(TLumenCustomGrid*, int32_t)> OnColWidthsChanged;
  std::function<void(TLumenCustomGrid*, int32_t)> OnRowHeightsChanged;
  std::function<void(TLumenCustomGrid*, int32_t, int32_t, bool&)> OnQueryReadOnly;
  std::function<void(TLumenCustomGrid*, int32_t, bool&)> OnQueryRowChange;
  std::function<void(TLumenCustomGrid*, TMessage&)> OnGridMessage;
  std::function<void(TLumenCustomGrid*, uint16_t&, TShiftState)> OnKeyDown;
  std::function<void(TLumenCustomGrid*, uint16_t&, TShiftState)> OnKeyUp;
  std::function<void(TLumenCustomGrid*)> OnClick;
  std::function<void(TLumenCustomGrid*)> OnDblClick;
  std::function<void(TLumenCustomGrid*)> OnEnter;
  std::function<void(TLumenCustomGrid*)> OnExit;
  std::function<void(TLumenCustomGrid*, int32_t, int32_t, bool&, char16_t)> OnQueryEditorMode;
  std::function<void(TLumenCustomGrid*, int32_t, int32_t, const std::string&, bool&)> OnQueryEditHide;
  std::function<void(TLumenCustomGrid*)> OnEditorModeChanged;
  std::function<void(TLumenCustomGrid*, int32_t, int32_t, int32_t, bool&)> OnQueryColWidthChange;
  std::function<void(TLumenCustomGrid*, int32_t, int32_t, int32_t, bool&)> OnQueryRowHeightChange;
  std::function<void(TLumenCustomGrid*, const TGridRect&, const TGridRect&)> OnFillChanged;
  std::function<void(TLumenCustomGrid*, const TGridRect&, const TGridRect&)> OnRangeMoved;
  std::function<void(TLumenCustomGrid*, const TGridRect&, bool&)> OnQueryCanFill;
  std::function<void(TLumenCustomGrid*, int32_t)> OnColSizing;
  std::function<void(TLumenCustomGrid*, int32_t)> OnRowSizing;
  std::function<void(TLumenCustomGrid*, int32_t, int32_t, const std::string&)> OnEditorTextChanged;
  std::function<void(TLumenCustomGrid*, int32_t, int32_t, TEditStyle&)> OnQueryEditStyle;
  std::function<void(TLumenCustomGrid*, char16_t&)> OnKeyPress;
  std::function<void(TLumenCustomGrid*, int32_t)> OnColBorderDblClick;
  std::function<void(TLumenCustomGrid*, int32_t, int32_t, int32_t&)> OnGetPartedCellHeight;
  std::function<void(TLumenCustomGrid*, int32_t, int32_t, int32_t&)> OnGetPartedCellWidth;
  std::function<void(TLumenCustomGrid*, int32_t, int32_t)> OnEditButtonClick;
  std::function<void(TLumenCustomGrid*, int32_t, int32_t, std::vector<std::string>&, int32_t&)> OnGetDropDownList;
  std::function<void(TLumenCustomGrid*, int32_t, int32_t, const std::vector<std::string>&, std::string&)>
      OnBeforeDropDownListSelected;
  std::function<void(TLumenCustomGrid*, int32_t, int32_t, const std::string&)> OnDropDownListSelected;
  std::function<void(TLumenCustomGrid*, int32_t, int32_t, TEditProperty&)> OnQueryEditProperty;
  std::function<void(TLumenCustomGrid*, int32_t, int32_t, TListBoxStyle&, int32_t&)> OnQueryListStyle;
  // The painter, the cell, the item's index and rectangle, whether it is selected.
  std::function<void(TLumenCustomGrid*, QPainter&, int32_t, int32_t, int32_t, const TRect&, bool)> OnDrawListItem;
  std::function<void(TLumenCustomGrid*, int32_t, int32_t, int32_t, int32_t&)> OnMeasureListItem;
  std::function<void(TLumenCustomGrid*, int32_t, int32_t, QTreeWidget*)> OnGetTreeViewList;
  std::function<void(TLumenCustomGrid*, int32_t, int32_t, QTreeWidgetItem*, std::string&)> OnTreeViewListSelected;
  std::function<void(TLumenCustomGrid*, QTreeWidgetItem*)> OnTreeViewDeletion;
  std::function<void(TLumenCustomGrid*, int32_t, int32_t, TGridButtons&)> OnGetMultiButtons;
  std::function<void(TLumenCustomGrid*, int32_t, int32_t, int32_t)> OnMultiButtonClick;

  // IGridLayoutHooks: the layout asks through the grid's virtuals.
  int32_t LayoutRowHeight(int32_t ARow) const override;
  int32_t LayoutMergeID(int32_t ACol, int32_t ARow) const override;
  bool LayoutIsTreeGrid() const override;
  uint8_t LayoutRowLevel(int32_t ARow) const override;
  int32_t LayoutRowStyle(int32_t ARow) const override;
  bool LayoutReadOnly(int32_t ACol, int32_t ARow) const override;
  const TGridLayout& SelectionLayout() const override { return FLayout; }

protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
  void keyReleaseEvent(QKeyEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void wheelEvent(QWheelEvent* AEvent) override;
  void focusInEvent(QFocusEvent* AEvent) override;
  void focusOutEvent(QFocusEvent* AEvent) override;
  void timerEvent(QTimerEvent* AEvent) override;
  bool event(QEvent* AEvent) override;
  bool focusNextPrevChild(bool ANext) override;
  void scrollContentsBy(int, int) override {}
  void inputMethodEvent(QInputMethodEvent* AEvent) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery AQuery) const override;

  void Initialize();
  void ResetCurrent(int32_t ACol, int32_t ARow);
  void TopLeftMoved(TGridCoord AOld);
  void ScrollData(int32_t DX, int32_t DY);
  void CancelMode();
  bool IsActiveControl() const;
  void InvalidatePixels(const TRect& ARect);
  void UpdateLayoutClient();

  TGridLayout FLayout;
  std::unique_ptr<TSelections> FSelections;
  TGridCoord FCurrent{1, 1};
  TGridCoord FAnchor{1, 1};
  TGridState FGridState = gsNormal;
  TMoveReason FMoveReason = mrProgram;
  uint8_t FExtraOptions = geoEnterMovesNext;
  TScrollStyle FScrollBars = ssBoth;
  TBorderStyle FBorderStyle = bsSingle;
  bool FFlat = false;
  int32_t FUpdateCount = 0;
  bool FPendingLayout = false;
  bool FPendingShowCurrent = false;
  bool FKeyMoving = false;
  bool FInScrollUpdate = false;
  int FPaintCount = 0;
  bool FPaintFaulted = false;
  bool FPaintFaultShown = false;
  int FWheelRemainder = 0;
  QBasicTimer FScrollTimer;
  QPainter* FCanvas = nullptr;  // the painter during PaintGrid
  TInplaceEdit* FInplaceEdit = nullptr;
  int32_t FInplaceCol = -1;
  int32_t FInplaceRow = -1;
  bool FEditorMode = false;
  bool FInQueryEditHide = false;
  TShiftState FKeyShift;  // of the key KeyPress is handling
  int32_t FMoveIndex = -1;
  int32_t FMovePos = -1;
  TGridCoord FMoveCell{-1, -1};
  int32_t FMoveSpanFirst = -1;
  int32_t FMoveSpanLast = -1;
  int32_t FMovePressRow = 0;  // the header row a column move started in
  TColumnMoveLimit FMoveLimit;
  std::unique_ptr<TDragColumn> FDragColumn;
  QPoint FLastMouse;
  QPoint FRowDragStart;
  bool FRowDragPending = false;
  bool FFocusInside = false;
  // Merged blocks the cell pass painted: the second pass draws over them.
  std::vector<std::pair<TGridCoord, TRect>> FMergedPass;
  TSizingHit FSizing;
  TGridRect FFillSource{0, 0, 0, 0};
  TGridRect FFillTarget{0, 0, 0, 0};
  std::unique_ptr<TGridEditorFactory> FEditorFactory;
  QPointer<TImageList> FImages;

private:
  void DrawCells(int32_t ACol, int32_t ARow, int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom,
                 TGridDrawState AState, const TGridCoord& AFocus, const QRect& AClip);
  void DrawSelectionFrames();
  void DrawSizingLine();
  void DrawMoveLine();
  QRect MoveLineRect() const;
  void InvalidateMoveLine();
  void MoveAndScroll(int32_t X, int32_t Y);
  void EndMoving(int32_t X, int32_t Y);
  bool HeaderSelect(TGridCoord ACell, TShiftState AShift);
  void ExtendHeaderSelection(int32_t X, int32_t Y);
  void StartRowDrag();
  void InvalidateSizingLine();
  void EndSizing();
  void EndRangeDrag();
  void OnBarAction(Qt::Orientation ABar, int AAction);
};

// The draw grid: the core's query hooks become events.
class TLumenCustomDrawGrid : public TLumenCustomGrid {
  Q_OBJECT
public:
  using TLumenCustomGrid::TLumenCustomGrid;

  virtual bool DoDrawCell(int32_t ACol, int32_t ARow, const TRect& ARect, TGridDrawState AState);
  void DrawCell(int32_t ACol, int32_t ARow, const TRect& ARect, TGridDrawState AState) override;
  bool SelectCell(int32_t ACol, int32_t ARow) override;
  void TopLeftChanged() override;
  void MouseToCell(int32_t X, int32_t Y, int32_t& ACol, int32_t& ARow) const;
  std::string GetEditText(int32_t ACol, int32_t ARow) override;
  void SetEditText(int32_t ACol, int32_t ARow, const std::string& AValue) override;
  std::string GetEditMask(int32_t ACol, int32_t ARow) override;
  void ColumnMoved(int32_t AFrom, int32_t ATo) override;
  void RowMoved(int32_t AFrom, int32_t ATo) override;
  bool BeginColumnDrag(int32_t& AOrigin, int32_t& ADestination, const TPoint& AMousePt) override;
  bool BeginRowDrag(int32_t& AOrigin, int32_t& ADestination, const TPoint& AMousePt) override;
  bool CheckColumnDrag(int32_t& AOrigin, int32_t& ADestination, const TPoint& AMousePt) override;
  bool CheckRowDrag(int32_t& AOrigin, int32_t& ADestination, const TPoint& AMousePt) override;
  bool EndColumnDrag(int32_t& AOrigin, int32_t& ADestination, const TPoint& AMousePt) override;
  bool EndRowDrag(int32_t& AOrigin, int32_t& ADestination, const TPoint& AMousePt) override;
  bool CanColSizing(int32_t ACol, const TPoint& AMousePt) override;
  bool CanRowSizing(int32_t ARow, const TPoint& AMousePt) override;

  std::function<void(TLumenCustomDrawGrid*, QPainter&, int32_t, int32_t, const TRect&, TGridDrawState, bool&)>
      OnDrawCell;
  std::function<void(TLumenCustomDrawGrid*, int32_t, int32_t, bool&)> OnSelectCell;
  std::function<void(TLumenCustomDrawGrid*)> OnTopLeftChanged;
  std::function<void(TLumenCustomDrawGrid*, int32_t, int32_t, std::string&)> OnGetEditText;
  std::function<void(TLumenCustomDrawGrid*, int32_t, int32_t, const std::string&)> OnSetEditText;
  std::function<void(TLumenCustomDrawGrid*, int32_t, int32_t, std::string&)> OnGetEditMask;
  std::function<void(TLumenCustomDrawGrid*, int32_t, int32_t)> OnColumnMoved;
  std::function<void(TLumenCustomDrawGrid*, int32_t, int32_t)> OnRowMoved;
  using TQueryDragModeEvent = std::function<void(TLumenCustomDrawGrid*, int32_t&, int32_t&, const TPoint&, bool&)>;
  TQueryDragModeEvent OnQueryBeginColumnDrag, OnQueryCheckColumnDrag, OnQueryEndColumnDrag;
  TQueryDragModeEvent OnQueryBeginRowDrag, OnQueryCheckRowDrag, OnQueryEndRowDrag;
  std::function<void(TLumenCustomDrawGrid*, int32_t, const TPoint&, bool&)> OnQueryColSizing, OnQueryRowSizing;
};

// The posted form of a message: a custom event carrying its number.
constexpr int GridMessageEventType = 1000 + 3023;  // QEvent::User range
