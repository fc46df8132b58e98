// The small windows the grid's in-place editor opens for edit styles that
// need more than a text box: the drop-down and colour lists, the month
// calendar with its year menu, the tree of choices, the up-down spinner and
// the strip of image buttons; the grid's editor factory for custom editors.
// Each pop-up floats as a tool window without taking the activation or the
// focus from the editor, and reports its end (accept or cancel) to the
// editor's CloseUp; what happens with the value is the editor's business.
#pragma once

#include <QCalendarWidget>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DateUtils.h"
#include "LumenGridNavigation.h"
#include "LumenGridTypes.h"

class QLabel;
class QMenu;
class QPainter;
class TInplaceEdit;
class TLumenCustomGrid;

// Milliseconds from a monotonic clock; tests replace it.
using TTickSource = std::function<uint64_t()>;
uint64_t SteadyTickCount();

// Makes AWidget a pop-up window: above everything, never activated, never
// focused.
void MakeFloating(QWidget* AWidget);

// Where a pop-up of size APopup opens for an editor at AEditor (both in
// screen pixels) inside the work area AWorkArea of the nearest screen:
// below the editor, left-aligned; above it when it does not fit below but
// fits above, or fits neither way and there is more room above. Its height
// shrinks to the room on the chosen side, its width to the work area, and
// it is shifted to stay inside the work area horizontally.
QRect CalcDropDownRect(const QRect& AEditor, const QSize& APopup, const QRect& AWorkArea);

// How the grid wants its drop-down list drawn.
enum TListBoxStyle : uint8_t { lbStandard, lbOwnerDrawFixed, lbOwnerDrawVariable };

// Drop-down lists in general: their end is the owner editor's close-up,
// accepting when the mouse is released inside the list.
class TCustomPopupListBox : public QListWidget {
  Q_OBJECT
public:
  explicit TCustomPopupListBox(TInplaceEdit* AOwner);
  TInplaceEdit* Editor() const { return FEditor; }
  int ItemHeight() const { return FItemHeight; }
  void SetItemHeight(int AValue) { FItemHeight = AValue; }
  // The selected item's trimmed text; empty without a selection.
  std::string SelectedText() const;

protected:
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  TInplaceEdit* FEditor;
  int FItemHeight = 18;
};

// The drop-down list of esDropDown and esDropDownList, with incremental
// search: typed characters within 2 seconds of each other build a search
// text (at most 32 characters) whose first match, ignoring case, becomes
// the selected item.
class TPopupListBox : public TCustomPopupListBox {
  Q_OBJECT
public:
  explicit TPopupListBox(TInplaceEdit* AOwner);
  static constexpr int SearchLimit = 32;
  static constexpr uint64_t SearchPause = 2000;
  std::u16string SearchText() const { return FSearchText; }
  TTickSource Clock = SteadyTickCount;
  TListBoxStyle Style = lbStandard;
  bool PaintFaultShown = false;

protected:
  void keyPressEvent(QKeyEvent* AEvent) override;

private:
  std::u16string FSearchText;
  uint64_t FLastKeyTime = 0;
};

// esColorList: sixteen colours and, last, "更多..." for any other colour.
class TColorListBox : public TCustomPopupListBox {
  Q_OBJECT
public:
  explicit TColorListBox(TInplaceEdit* AOwner);
  static const TColor Colors[16];
  static const char* const MoreText;  // "更多..."
};

// The list's height shows min(ARows, items) rows; its width fits the
// widest item.
void SetDropDownRows(TCustomPopupListBox* AList, int ARows);
void FitListWidth(TCustomPopupListBox* AList);

// esMonthCalendar. Enter accepts and Escape cancels; a release on a day
// accepts; the wheel moves a day; the year in the title opens a menu of
// twelve years around the shown one.
class TPopupMonthCalendar : public QCalendarWidget {
  Q_OBJECT
public:
  explicit TPopupMonthCalendar(TInplaceEdit* AOwner);
  ~TPopupMonthCalendar() override;
  TInplaceEdit* Editor() const { return FEditor; }
  // The menu's years: ShownYear − 6 … ShownYear + 5, without years before
  // the minimum date's or after the maximum date's (each when given).
  static std::vector<int> YearMenuYears(int AShownYear, const QDate& AMinDate, const QDate& AMaxDate);
  // The same month and day in AYear; a day the year lacks (29 February)
  // becomes the month's last day.
  void ChooseYear(int AYear);
  // Builds the year menu for the shown date (tests read it before it pops).
  QMenu* BuildYearMenu();
  QMenu* YearMenu() const { return FYearMenu; }
  // The shown date as the program writes dates.
  std::string DateText() const;

protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
  void wheelEvent(QWheelEvent* AEvent) override;
  void paintEvent(QPaintEvent* AEvent) override;

private:
  TInplaceEdit* FEditor;
  QMenu* FYearMenu = nullptr;
};

// An empty text or a whole number keeps the calendar's date; other texts
// are read as a date-time, and one that cannot be read keeps the date.
void SetDateFromText(QCalendarWidget* ACalendar, const std::string& AText);

// esTreeView: a release over the selected node's text closes it, accepting
// when the point lies in the tree.
class TPopupTreeView : public QTreeWidget {
  Q_OBJECT
public:
  explicit TPopupTreeView(TInplaceEdit* AOwner);
  std::string SelectedText() const;

protected:
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void contextMenuEvent(QContextMenuEvent* AEvent) override;

private:
  TInplaceEdit* FEditor;
};

// esUpDown: two arrows at the editor's right edge over −32768 … 32767; each
// change of the position becomes the editor's text.
class TPopupUpDown : public QWidget {
  Q_OBJECT
public:
  explicit TPopupUpDown(QWidget* AOwner);
  static constexpr int Min = -32768;
  static constexpr int Max = 32767;
  int Position() const { return FPosition; }
  void SetPosition(int AValue);
  std::function<void(int)> OnChanged;

protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;

private:
  int FPosition = 0;
};

// The position becomes the text's integer clamped into range (the minimum
// for a text that is no integer, 0 for an empty one); the control is placed
// and shown. False only for a non-empty text that is no integer.
bool ShowUpDown(TPopupUpDown* AUpDown, int ALeft, int ATop, const std::string& AText, int AWidth, int AHeight);

// The buttons of esMultiButton; the grid's GetMultiButtons fills them.
struct TGridButton {
  int ImageIndex = -1;
};
class TGridButtons {
public:
  void Clear() { FItems.clear(); }
  int Count() const { return int(FItems.size()); }
  TGridButton* Items(int AIndex) const { return FItems.at(size_t(AIndex)).get(); }
  TGridButton* Add(int AImageIndex);

private:
  std::vector<std::unique_ptr<TGridButton>> FItems;
};

// esMultiButton: a strip of image buttons below the cell, a child of the
// grid. Button i spans (i × (W + 2), 0) to ((i + 1) × (W + 2), H + 2), W × H
// the size of the grid's Images.
class TPopupMultiButton : public QWidget {
  Q_OBJECT
public:
  explicit TPopupMultiButton(TInplaceEdit* AOwner);
  void SetGrid(TLumenCustomGrid* AGrid);
  TGridButtons& Buttons() { return FButtons; }
  // −1 without Images or past the last button.
  int ButtonAt(int X) const;
  QSize StripSize() const;
  int HotIndex() const { return FHotIndex; }
  int HotState() const { return FHotState; }

protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void leaveEvent(QEvent* AEvent) override;

private:
  void Mark(int AIndex, int AState);
  TInplaceEdit* FEditor;
  TLumenCustomGrid* FGrid = nullptr;
  TGridButtons FButtons;
  int FHotIndex = -1;
  int FHotState = 0;  // 0 none, 1 hot, 2 pressed
};

// A custom cell editor registered with the grid's factory: its pop-up
// control opens as esCustom's list.
class TCustomCellEditor {
public:
  virtual ~TCustomCellEditor() = default;
  virtual bool AcceptsCell(int32_t ACol, int32_t ARow) = 0;
  virtual QWidget* PopupControl() = 0;
  virtual void Prepare(int32_t ACol, int32_t ARow, const std::string& AText) = 0;
  virtual std::string Value() = 0;
};

class TGridEditorFactory {
public:
  explicit TGridEditorFactory(TLumenCustomGrid* AGrid) : FGrid(AGrid) {}
  // The first editor that accepts the cell, or null. Editors are not owned.
  TCustomCellEditor* Find(int32_t ACol, int32_t ARow) const;
  std::vector<TCustomCellEditor*> Editors;
  TLumenCustomGrid* Grid() const { return FGrid; }

private:
  TLumenCustomGrid* FGrid;
};

// The multi-line box that takes the editor's place for a cell whose text
// holds line breaks, with the editor's key rules; Alt+Enter or Ctrl+Enter
// adds a line.
class TInplaceMemo : public QPlainTextEdit {
  Q_OBJECT
public:
  explicit TInplaceMemo(TInplaceEdit* AOwner, QWidget* AParent);

protected:
  void keyPressEvent(QKeyEvent* AEvent) override;
  void focusOutEvent(QFocusEvent* AEvent) override;
  void wheelEvent(QWheelEvent* AEvent) override;

private:
  TInplaceEdit* FEditor;
};

// The picture of a header block that follows the pointer while columns are
// moved: a grab of the block's columns down the grid, shown by a child of
// the grid's client area.
class TDragColumn {
public:
  explicit TDragColumn(TLumenCustomGrid* AGrid);
  ~TDragColumn();
  TDragColumn(const TDragColumn&) = delete;
  TDragColumn& operator=(const TDragColumn&) = delete;
  void BeginDrag(const QPoint& APoint);
  void DragTo(const QPoint& APoint);
  // The drop marker at AX: a vertical line over the block's height with
  // ticks and bars at MarkerY.
  void DrawMarker(QPainter& APainter, int AX) const;
  void HideImage();
  void EndDrag();
  QLabel* Image() const { return FImage; }
  // Where the image goes for a pointer at APoint, given the column the move
  // started at, the one it would drop at and that cell's rectangle.
  QPoint ImagePos(const QPoint& APoint, int32_t AStart, int32_t ADrop, const TRect& ADropRect, int AClientWidth,
                  int AClientHeight) const;
  TRect DragRect{0, 0, 0, 0};
  QPoint StartPoint, CurrentPoint, GrabOffset;
  int MarkerY = 0;

private:
  TLumenCustomGrid* FGrid;
  QLabel* FImage;
};
