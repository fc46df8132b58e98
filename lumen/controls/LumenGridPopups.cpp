/*
 * Builds the pop-ups an in-place cell editor shows: drop-down lists (plain, owner-drawn and a
 * colour list), a month calendar with a year menu, a tree, an up-down spinner and an image button
 * strip, plus the column drag image and helpers that size and place them. The lists, calendar and
 * tree are made floating, non-activating windows, so focus stays with the editor. They report the
 * user's choice by calling the editor's CloseUp, with whether it was accepted. The up-down and the
 * button strip are child widgets instead; the strip calls the grid directly. Calls into grid
 * handlers and the editor go through RunControlEvent, except list painting, which catches failures
 * itself.
 */
#include "LumenGridPopups.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QTableView>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>

#include "LumenControlUtils.h"
#include "LumenGrid.h"
#include "LumenGridTypesQt.h"
#include "LumenImageList.h"
#include "LumenStrUtils.h"

// Milliseconds from the monotonic clock, so changes to the wall clock do not disturb intervals
// measured with it.
uint64_t SteadyTickCount() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// The pop-up opens below the editor unless only the space above fits it, or neither fits and above
// has more room; its height then shrinks to the chosen side. Example: work area rows 0..599,
// editor bottom 519, pop-up 200 high: below has 80 and above 500, so it opens upwards at Y 300.
QRect CalcDropDownRect(const QRect& AEditor, const QSize& APopup, const QRect& AWorkArea) {
  const int Below = AWorkArea.bottom() + 1 - (AEditor.bottom() + 1);
  const int Above = AEditor.top() - AWorkArea.top();
  int H = APopup.height();
  const bool FitsBelow = H <= Below, FitsAbove = H <= Above;
  const bool Up = (!FitsBelow && FitsAbove) || (!FitsBelow && !FitsAbove && Above > Below);
  H = std::min(H, std::max(0, Up ? Above : Below));
  const int W = std::min(APopup.width(), AWorkArea.width());
  int X = AEditor.left();
  // The width is capped first, and then X is slid left and then right to keep the pop-up inside
  // the work area.
  X = std::min(X, AWorkArea.right() + 1 - W);
  X = std::max(X, AWorkArea.left());
  const int Y = Up ? AEditor.top() - H : AEditor.bottom() + 1;
  return QRect(X, Y, W, H);
}

namespace {

}  // namespace

// Floats above everything without taking the activation or the focus: a
// window of the tool-tip kind is never activated, on any platform.
void MakeFloating(QWidget* W) {
  W->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                    Qt::WindowDoesNotAcceptFocus);
  W->setAttribute(Qt::WA_ShowWithoutActivating);
  W->setFocusPolicy(Qt::NoFocus);
}

namespace {

// Routes item painting and measuring of a drop-down list to the grid's
// list events when it asked for owner drawing.
class TListItemDelegate : public QStyledItemDelegate {
public:
  TListItemDelegate(TPopupListBox* AList) : QStyledItemDelegate(AList), FList(AList) {}
  void paint(QPainter* P, const QStyleOptionViewItem& O, const QModelIndex& I) const override {
    TLumenCustomGrid* G = FList->Editor()->Grid();
    // Owner drawing applies only when the list style is not standard and the grid has a handler;
    // otherwise Qt's default painting runs.
    if (FList->Style != lbStandard && G->OnDrawListItem) {
      P->save();
      // The background is filled before the handler runs, so an item the handler leaves undrawn
      // still shows the selection state.
      if (O.state & QStyle::State_Selected) P->fillRect(O.rect, O.palette.highlight());
      else P->fillRect(O.rect, O.palette.base());
      const QRect& R = O.rect;
      // A failing handler leaves its item blank and is shown once per list.
      std::string Fault;
      try {
        // The item rect becomes a TRect with exclusive right and bottom, since QRect's right() and
        // bottom() are inclusive.
        G->OnDrawListItem(G, *P, G->Col(), G->Row(), I.row(), TRect{R.left(), R.top(), R.right() + 1, R.bottom() + 1},
                          (O.state & QStyle::State_Selected) != 0);
      } catch (const std::exception& E) {
        Fault = E.what();
      } catch (...) {
        Fault = "未知错误";
      }
      // PaintFaultShown belongs to the list, so a handler that fails on every item is reported
      // once rather than on each repaint.
      if (!Fault.empty() && !FList->PaintFaultShown) {
        FList->PaintFaultShown = true;
        ShowControlException(Fault);
      }
      P->restore();
      return;
    }
    QStyledItemDelegate::paint(P, O, I);
  }
  QSize sizeHint(const QStyleOptionViewItem& O, const QModelIndex& I) const override {
    QSize S = QStyledItemDelegate::sizeHint(O, I);
    // The height starts at the list's ItemHeight; only lbOwnerDrawVariable lets the handler change
    // it per item, and the result is kept at 1 or more.
    int H = FList->ItemHeight();
    TLumenCustomGrid* G = FList->Editor()->Grid();
    if (FList->Style == lbOwnerDrawVariable && G->OnMeasureListItem)
      RunControlEvent([&] { G->OnMeasureListItem(G, G->Col(), G->Row(), I.row(), H); });
    S.setHeight(std::max(1, H));
    return S;
  }

private:
  TPopupListBox* FList;
};

// A swatch per colour, the text for "更多...".
class TColorItemDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* P, const QStyleOptionViewItem& O, const QModelIndex& I) const override {
    P->save();
    P->fillRect(O.rect, (O.state & QStyle::State_Selected) ? O.palette.highlight() : O.palette.base());
    const QRect In = O.rect.adjusted(4, 2, -4, -2);
    // Rows 0 to 15 are swatches taken from Colors by row; later rows, the extra entry added after
    // them, are drawn as text.
    if (I.row() >= 16) {
      P->setPen((O.state & QStyle::State_Selected) ? O.palette.highlightedText().color() : O.palette.text().color());
      P->drawText(In, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, I.data().toString());
    } else {
      P->setPen(QPen(Qt::black, 1));
      P->setBrush(ToQColor(TColorListBox::Colors[I.row()]));
      // The rect is shrunk by one pixel so that the 1-pixel pen's outline stays inside In.
      P->drawRect(In.adjusted(0, 0, -1, -1));
    }
    P->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem& O, const QModelIndex& I) const override {
    // A fixed 18-pixel height, whatever the font.
    return QSize(QStyledItemDelegate::sizeHint(O, I).width(), 18);
  }
};

}  // namespace

// ---------------------------------------------------------------- lists

TCustomPopupListBox::TCustomPopupListBox(TInplaceEdit* AOwner) : QListWidget(AOwner), FEditor(AOwner) {
  MakeFloating(this);
  // Row heights may differ because owner-drawn variable lists measure each item.
  setUniformItemSizes(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSelectionMode(QAbstractItemView::SingleSelection);
  hide();
}

std::string TCustomPopupListBox::SelectedText() const {
  const QListWidgetItem* I = currentItem();
  // An item that is current but not selected yields empty text.
  if (!I || !I->isSelected()) return {};
  return I->text().trimmed().toStdString();
}

void TCustomPopupListBox::mouseReleaseEvent(QMouseEvent* AEvent) {
  // The base handler runs first, so the click has updated the current item before CloseUp is
  // called; a release outside the list closes without accepting.
  QListWidget::mouseReleaseEvent(AEvent);
  const QPoint P = AEvent->position().toPoint();
  const bool Inside = P.x() >= 0 && P.x() < width() && P.y() >= 0 && P.y() < height();
  RunControlEvent([&] { FEditor->CloseUp(Inside); });
}

TPopupListBox::TPopupListBox(TInplaceEdit* AOwner) : TCustomPopupListBox(AOwner) {
  setItemDelegate(new TListItemDelegate(this));
}

void TPopupListBox::keyPressEvent(QKeyEvent* AEvent) {
  const QString T = AEvent->text();
  const char16_t C = T.isEmpty() ? 0 : char16_t(T[0].unicode());
  // Backspace and Escape clear the typed prefix and then reach the base handler.
  if (AEvent->key() == Qt::Key_Backspace || AEvent->key() == Qt::Key_Escape) {
    FSearchText.clear();
  } else if (C >= 32 && !(AEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    const uint64_t Now = Clock ? Clock() : 0;
    // A pause longer than SearchPause since the last key starts a new prefix.
    if (Now - FLastKeyTime > SearchPause) FSearchText.clear();
    FLastKeyTime = Now;
    // Beyond SearchLimit characters, further keys are dropped, but the search still runs.
    if (FSearchText.size() < size_t(SearchLimit)) FSearchText += C;
    const QString Wanted = QString::fromStdU16String(FSearchText);
    // The first item whose text starts with the prefix, ignoring case, becomes current and is
    // scrolled into view; with no match the selection stays.
    for (int I = 0; I < count(); ++I)
      if (item(I)->text().startsWith(Wanted, Qt::CaseInsensitive)) {
        setCurrentRow(I);
        scrollToItem(item(I));
        break;
      }
    AEvent->accept();
    return;
  }
  TCustomPopupListBox::keyPressEvent(AEvent);
}

// Sixteen entries, one per swatch row that TColorItemDelegate paints.
const TColor TColorListBox::Colors[16] = {TColor(0xFFFFFF), TColor(0xFFFF00), TColor(0xFF00FF), TColor(0xFF0000),
                                          TColor(0x00FFFF), TColor(0x00FF00), TColor(0x0000FF), TColor(0xC0C0C0),
                                          TColor(0x808080), TColor(0x808000), TColor(0x800080), TColor(0x800000),
                                          TColor(0x008080), TColor(0x008000), TColor(0x000080), TColor(0x000000)};
const char* const TColorListBox::MoreText = "更多...";

TColorListBox::TColorListBox(TInplaceEdit* AOwner) : TCustomPopupListBox(AOwner) {
  setItemDelegate(new TColorItemDelegate(this));
  // Each item's text is its colour's numeric value; the delegate indexes Colors by row, so the
  // item order must match the array.
  for (TColor C : Colors) addItem(QString::number(uint32_t(C)));
  addItem(QString::fromUtf8(MoreText));
}

// The height is the sum of the first rows' size hints (each at least 1), or one ItemHeight when N
// is 0, plus 4 for the frame. Example: 3 rows of 18 give 58.
void SetDropDownRows(TCustomPopupListBox* AList, int ARows) {
  int H = 0;
  const int N = std::min(ARows, AList->count());
  for (int I = 0; I < N; ++I) H += std::max(1, AList->sizeHintForRow(I));
  if (N == 0) H = AList->ItemHeight();
  AList->resize(AList->width(), H + 4);
}

// Widens to the widest item text plus 16 and never narrows below the current viewport; the frame
// (width minus viewport width) is then added back.
void FitListWidth(TCustomPopupListBox* AList) {
  const QFontMetrics M(AList->font());
  int W = AList->viewport()->width();
  for (int I = 0; I < AList->count(); ++I) W = std::max(W, M.horizontalAdvance(AList->item(I)->text()) + 16);
  const int Extra = AList->width() - AList->viewport()->width();
  AList->resize(W + std::max(0, Extra), AList->height());
}

// ---------------------------------------------------------------- month calendar

TPopupMonthCalendar::TPopupMonthCalendar(TInplaceEdit* AOwner) : QCalendarWidget(AOwner), FEditor(AOwner) {
  MakeFloating(this);
  // Month and day names as the program's users read them.
  setLocale(QLocale(QLocale::Chinese, QLocale::China));
  setFirstDayOfWeek(Qt::Monday);
  setGridVisible(false);
  setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  // A one-pixel border, as the lists have, drawn in the margin left free.
  if (layout()) layout()->setContentsMargins(1, 1, 1, 1);
  // The title's year opens our year menu instead of the spin box.
  if (auto* Year = findChild<QToolButton*>(QStringLiteral("qt_calendar_yearbutton"))) Year->installEventFilter(this);
  // A release on a day (of this or a neighbouring month) accepts it; the
  // day names and the title's arrows do not close.
  connect(this, &QCalendarWidget::clicked, this, [this](QDate) { RunControlEvent([&] { FEditor->CloseUp(true); }); });
  hide();
}

TPopupMonthCalendar::~TPopupMonthCalendar() = default;

// Twelve years around the shown one, from 6 before to 5 after, dropping any outside a valid bound;
// an invalid QDate means that side has no bound. Example: shown year Y with a minimum in Y−2 gives
// Y−2..Y+5.
std::vector<int> TPopupMonthCalendar::YearMenuYears(int AShownYear, const QDate& AMinDate, const QDate& AMaxDate) {
  std::vector<int> Years;
  for (int Y = AShownYear - 6; Y <= AShownYear + 5; ++Y) {
    if (AMinDate.isValid() && Y < AMinDate.year()) continue;
    if (AMaxDate.isValid() && Y > AMaxDate.year()) continue;
    Years.push_back(Y);
  }
  return Years;
}

void TPopupMonthCalendar::ChooseYear(int AYear) {
  const QDate D = selectedDate();
  // The day is clamped to the target month's length, so the 29th of February in a leap year
  // becomes the 28th in a common year.
  const int Day = std::min(D.day(), QDate(AYear, D.month(), 1).daysInMonth());
  const QDate New(AYear, D.month(), Day);
  if (!New.isValid()) return;
  setSelectedDate(New);
  // The page follows, so the chosen year is also displayed.
  setCurrentPage(New.year(), New.month());
}

QMenu* TPopupMonthCalendar::BuildYearMenu() {
  // Created once as a child of the calendar and refilled on every open, so the checked year
  // follows the selection.
  if (!FYearMenu) FYearMenu = new QMenu(this);
  FYearMenu->clear();
  const int Shown = selectedDate().year();
  // Only limits inside the sentinel range count; otherwise an invalid QDate leaves that side open.
  const QDate Min = minimumDate() > QDate(100, 1, 1) ? minimumDate() : QDate();
  const QDate Max = maximumDate() < QDate(9999, 12, 31) ? maximumDate() : QDate();
  for (int Y : YearMenuYears(Shown, Min, Max)) {
    QAction* A = FYearMenu->addAction(QString::fromUtf8("%1 年").arg(Y));
    A->setCheckable(true);
    A->setChecked(Y == Shown);
    // Y is captured by value, so each action sets its own year.
    connect(A, &QAction::triggered, this, [this, Y] { RunControlEvent([&] { ChooseYear(Y); }); });
  }
  return FYearMenu;
}

std::string TPopupMonthCalendar::DateText() const {
  const QDate D = selectedDate();
  // Goes through EncodeDate, so the text follows the program's date formatting rather than
  // QDate's.
  return DateTimeToStrEx(EncodeDate(D.year(), D.month(), D.day()));
}

bool TPopupMonthCalendar::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // The watched widget is matched by its object name; a press is consumed after the menu pops up
  // at the pointer.
  if (AWatched->objectName() == QStringLiteral("qt_calendar_yearbutton") &&
      AEvent->type() == QEvent::MouseButtonPress) {
    const QPoint At = static_cast<QMouseEvent*>(AEvent)->globalPosition().toPoint();
    RunControlEvent([&] { BuildYearMenu()->popup(At); });
    return true;
  }
  return QCalendarWidget::eventFilter(AWatched, AEvent);
}

void TPopupMonthCalendar::paintEvent(QPaintEvent* AEvent) {
  QCalendarWidget::paintEvent(AEvent);
  QPainter P(this);
  P.setPen(palette().color(QPalette::Dark));
  // The rect is shrunk by one pixel because a 1-pixel pen outline reaches one pixel past the
  // rect's width and height.
  P.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TPopupMonthCalendar::keyPressEvent(QKeyEvent* AEvent) {
  // Return and Enter accept the date; Escape closes without accepting.
  if (AEvent->key() == Qt::Key_Return || AEvent->key() == Qt::Key_Enter || AEvent->key() == Qt::Key_Escape) {
    const bool Accept = AEvent->key() != Qt::Key_Escape;
    RunControlEvent([&] { FEditor->CloseUp(Accept); });
    AEvent->accept();
    return;
  }
  // The arrows move the day, as the calendar's table does.
  if (auto* Table = findChild<QTableView*>()) {
    // Any other key is sent as a copy to the internal table view, and the base handler is then
    // skipped.
    QKeyEvent Copy(AEvent->type(), AEvent->key(), AEvent->modifiers(), AEvent->text());
    QApplication::sendEvent(Table, &Copy);
    return;
  }
  QCalendarWidget::keyPressEvent(AEvent);
}

void TPopupMonthCalendar::wheelEvent(QWheelEvent* AEvent) {
  // One notch is 120 units, and smaller remainders are dropped; rolling up moves the date back a
  // day per notch, and rolling down moves it forward.
  const int Steps = AEvent->angleDelta().y() / 120;
  if (Steps != 0) setSelectedDate(selectedDate().addDays(-Steps));
  AEvent->accept();
}

void SetDateFromText(QCalendarWidget* ACalendar, const std::string& AText) {
  // Blank or all-integer texts leave the calendar alone, so a plain number is not read as a date.
  if (IsBlankStr(AText) || IsIntegerStr(AText)) return;
  TDateTime V = 0;
  // The strict parse is tried first, then StrToDateTimeEx, whose Exception means the text is
  // ignored.
  if (!TryStrToDateTime(AText, V)) {
    try {
      V = StrToDateTimeEx(AText);
    } catch (const Exception&) {
      return;
    }
  }
  int Y = 0, M = 0, D = 0;
  DecodeDate(V, Y, M, D);
  const QDate Date(Y, M, D);
  // The selection and the shown page change only for a valid QDate.
  if (!Date.isValid()) return;
  ACalendar->setSelectedDate(Date);
  ACalendar->setCurrentPage(Y, M);
}

// ---------------------------------------------------------------- tree

TPopupTreeView::TPopupTreeView(TInplaceEdit* AOwner) : QTreeWidget(AOwner), FEditor(AOwner) {
  MakeFloating(this);
  setHeaderHidden(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setMouseTracking(true);  // hot tracking
  hide();
}

std::string TPopupTreeView::SelectedText() const {
  const QTreeWidgetItem* I = currentItem();
  return I ? I->text(0).toStdString() : std::string();
}

void TPopupTreeView::mouseReleaseEvent(QMouseEvent* AEvent) {
  QTreeWidget::mouseReleaseEvent(AEvent);
  // Only left releases can choose.
  if (AEvent->button() != Qt::LeftButton) return;
  const QPoint P = AEvent->position().toPoint();
  QTreeWidgetItem* I = itemAt(P);
  // The node under the pointer must be the current one, so pressing on one node and releasing on
  // another chooses nothing.
  if (!I || I != currentItem()) return;
  // Only over the node's text, not its expand sign.
  const QRect Text = visualItemRect(I);
  if (!Text.contains(P)) return;
  const bool Inside = viewport()->rect().contains(P);
  RunControlEvent([&] { FEditor->CloseUp(Inside); });
}

// Right clicks are consumed, so no context menu appears.
void TPopupTreeView::contextMenuEvent(QContextMenuEvent* AEvent) { AEvent->accept(); }

// ---------------------------------------------------------------- up-down

TPopupUpDown::TPopupUpDown(QWidget* AOwner) : QWidget(AOwner) {
  setCursor(Qt::ArrowCursor);
  hide();
}

void TPopupUpDown::SetPosition(int AValue) {
  // The value is clamped to Min..Max, and OnChanged fires only on a real change.
  AValue = std::clamp(AValue, Min, Max);
  if (AValue == FPosition) return;
  FPosition = AValue;
  if (OnChanged) OnChanged(FPosition);
}

void TPopupUpDown::paintEvent(QPaintEvent*) {
  QPainter P(this);
  QStyleOptionButton O;
  O.initFrom(this);
  // The lower half takes any odd pixel. Example: height 21 gives halves of 10 and 11.
  const int Half = height() / 2;
  for (int I = 0; I < 2; ++I) {
    O.rect = QRect(0, I * Half, width(), I == 0 ? Half : height() - Half);
    style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &O, &P, this);
    QStyleOption A;
    A.initFrom(this);
    A.rect = O.rect.adjusted(2, 1, -2, -1);
    style()->drawPrimitive(I == 0 ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown, &A, &P, this);
  }
}

void TPopupUpDown::mousePressEvent(QMouseEvent* AEvent) {
  // The upper half steps up by one and the lower down by one; SetPosition clamps and notifies.
  const bool Up = AEvent->position().y() < height() / 2;
  RunControlEvent([&] { SetPosition(FPosition + (Up ? 1 : -1)); });
  AEvent->accept();
}

bool ShowUpDown(TPopupUpDown* AUpDown, int ALeft, int ATop, const std::string& AText, int AWidth, int AHeight) {
  int64_t V = 0;
  bool Ok = true;
  // Blank text starts at 0 and an int64 text at its value; anything else starts at Min and makes
  // the result false.
  if (IsBlankStr(AText))
    V = 0;
  else if (IsInt64Str(AText))
    V = std::stoll(Trim(AText));
  else {
    V = TPopupUpDown::Min;
    Ok = false;
  }
  // Clamped in 64 bits before narrowing to int.
  V = std::clamp<int64_t>(V, TPopupUpDown::Min, TPopupUpDown::Max);
  // OnChanged is moved out while the position is placed, so showing the spinner does not report a
  // change, and then copied back.
  const auto Saved = std::move(AUpDown->OnChanged);
  AUpDown->SetPosition(int(V));
  AUpDown->OnChanged = Saved;
  AUpDown->setGeometry(ALeft, ATop, AWidth, AHeight);
  AUpDown->show();
  AUpDown->raise();
  return Ok;
}

// ---------------------------------------------------------------- button strip

TGridButton* TGridButtons::Add(int AImageIndex) {
  // The strip owns its buttons; the returned pointer stays valid while the strip keeps the item.
  FItems.push_back(std::make_unique<TGridButton>());
  FItems.back()->ImageIndex = AImageIndex;
  return FItems.back().get();
}

TPopupMultiButton::TPopupMultiButton(TInplaceEdit* AOwner) : QWidget(AOwner), FEditor(AOwner) {
  resize(1, 18);
  setMouseTracking(true);
  hide();
}

void TPopupMultiButton::SetGrid(TLumenCustomGrid* AGrid) {
  FGrid = AGrid;
  // Reparented into the grid's viewport so it draws over the cells; it stays hidden until placed.
  setParent(AGrid->viewport());
  hide();
}

QSize TPopupMultiButton::StripSize() const {
  const TImageList* L = FGrid ? FGrid->Images() : nullptr;
  if (!L) return QSize(1, 18);
  // Each button takes the image width plus 2, and the strip adds 2; the height is the image height
  // plus 2. Example: 3 buttons of 16×16 give 56×18.
  return QSize(FButtons.Count() * (L->Width() + 2) + 2, L->Height() + 2);
}

int TPopupMultiButton::ButtonAt(int X) const {
  const TImageList* L = FGrid ? FGrid->Images() : nullptr;
  if (!L || X < 0) return -1;
  // The slot comes from integer division. Example: image width 16 and X 40 give slot 2; X past the
  // last button gives −1.
  const int I = X / (L->Width() + 2);
  return I < FButtons.Count() ? I : -1;
}

void TPopupMultiButton::paintEvent(QPaintEvent*) {
  const TImageList* L = FGrid ? FGrid->Images() : nullptr;
  QPainter P(this);
  P.fillRect(rect(), palette().button());
  if (!L) return;
  const int W = L->Width(), H = L->Height();
  for (int I = 0; I < FButtons.Count(); ++I) {
    const int X = 2 + I * (W + 2);
    const QPixmap Pic = L->Get(FButtons.Items(I)->ImageIndex);
    if (Pic.isNull()) continue;
    // State 1 (hover) draws the image one pixel up and left and one pixel larger; state 2
    // (pressed) draws it down and right and one pixel smaller.
    if (I == FHotIndex && FHotState == 1)
      P.drawPixmap(QRect(X - 1, 0, W + 1, H + 1), Pic);
    else if (I == FHotIndex && FHotState == 2)
      P.drawPixmap(QRect(X + 1, 2, W - 1, H - 1), Pic);
    else
      P.drawPixmap(QRect(X, 1, W, H), Pic);
  }
}

void TPopupMultiButton::Mark(int AIndex, int AState) {
  // No change means no repaint; otherwise only the old and new hot slots are invalidated, and a
  // negative index resets the state to 0.
  if (AIndex == FHotIndex && AState == FHotState) return;
  const TImageList* L = FGrid ? FGrid->Images() : nullptr;
  const int W = L ? L->Width() + 2 : 0, H = L ? L->Height() + 2 : height();
  if (FHotIndex >= 0) update(QRect(FHotIndex * W, 0, W, H));
  FHotIndex = AIndex;
  FHotState = AIndex < 0 ? 0 : AState;
  if (FHotIndex >= 0) update(QRect(FHotIndex * W, 0, W, H));
}

void TPopupMultiButton::mousePressEvent(QMouseEvent* AEvent) {
  Mark(ButtonAt(AEvent->position().toPoint().x()), 2);
}

void TPopupMultiButton::mouseMoveEvent(QMouseEvent* AEvent) {
  const int I = ButtonAt(AEvent->position().toPoint().x());
  // Only a change of slot re-marks, so a pressed button stays pressed while the pointer moves
  // within it.
  if (I != FHotIndex) Mark(I, 1);
}

void TPopupMultiButton::mouseReleaseEvent(QMouseEvent* AEvent) {
  const int I = ButtonAt(AEvent->position().toPoint().x());
  // A click fires only when the release lands on the hot button, and it passes the in-place cell's
  // coordinates; the hot state is cleared afterwards in every case.
  if (I >= 0 && I == FHotIndex && FGrid)
    RunControlEvent([&] { FGrid->DoMultiButtonClick(FGrid->InplaceCol(), FGrid->InplaceRow(), I); });
  Mark(-1, 0);
}

void TPopupMultiButton::leaveEvent(QEvent*) { Mark(-1, 0); }

// ---------------------------------------------------------------- factory

TCustomCellEditor* TGridEditorFactory::Find(int32_t ACol, int32_t ARow) const {
  // The first editor in list order that accepts the cell wins; null entries are skipped, and
  // nullptr is returned when none accepts.
  for (TCustomCellEditor* E : Editors)
    if (E && E->AcceptsCell(ACol, ARow)) return E;
  return nullptr;
}

// ---------------------------------------------------------------- drag image

TDragColumn::TDragColumn(TLumenCustomGrid* AGrid) : FGrid(AGrid), FImage(new QLabel(AGrid->viewport())) {
  // The image ignores the mouse, so pointer events keep reaching the viewport during the drag. It
  // is parented to the viewport but deleted in the destructor.
  FImage->setAttribute(Qt::WA_TransparentForMouseEvents);
  FImage->hide();
}

TDragColumn::~TDragColumn() { delete FImage; }

void TDragColumn::BeginDrag(const QPoint& APoint) {
  StartPoint = CurrentPoint = APoint;
  const TGridCoord C = FGrid->MouseCoord(APoint.x(), APoint.y());
  // With merging, the whole merged block under the pointer is captured, not only the cell.
  const TGridRect Block = FGrid->Layout().CellMerge() ? FGrid->Layout().MergedBlock(C.X, C.Y)
                                                       : TGridRect{C.X, C.Y, C.X, C.Y};
  DragRect = FGrid->BoxRect(Block);
  // MarkerY is the block's vertical middle plus 2, where DrawMarker draws its ticks.
  MarkerY = (DragRect.Top + DragRect.Bottom) / 2 + 2;
  GrabOffset = APoint - QPoint(DragRect.Left, DragRect.Top);
  const int W = DragRect.Right - DragRect.Left + 1;
  // The capture spans the whole grid height plus 2, starting one pixel up and left so the grid
  // lines are included.
  const int H = FGrid->CalcDrawInfo().Vert.GridExtent + 2;
  const QPixmap Shot = FGrid->viewport()->grab(QRect(DragRect.Left - 1, DragRect.Top - 1, W, H));
  FImage->setPixmap(Shot);
  FImage->resize(Shot.size());
  // Hidden until DragTo moves it into place.
  FImage->hide();
}

QPoint TDragColumn::ImagePos(const QPoint& APoint, int32_t AStart, int32_t ADrop, const TRect& ADropRect,
                             int AClientWidth, int AClientHeight) const {
  const int Wd = DragRect.Right - DragRect.Left;
  int Left;
  // When the drop column is the start, the image follows the pointer with the grab offset. Moving
  // left, it sits at the drop cell or the pointer, or near the right edge when the pointer is past
  // the client. Moving right, its right edge tracks the drop cell or the pointer, or it sits at 10
  // when the pointer is left of the client.
  if (ADrop == AStart)
    Left = APoint.x() - GrabOffset.x();
  else if (ADrop < AStart)
    Left = APoint.x() > AClientWidth ? AClientWidth - Wd - 40 : std::max(ADropRect.Left, APoint.x());
  else if (APoint.x() < 0)
    Left = 10;
  else
    Left = std::min(DragRect.Left + (ADropRect.Right - DragRect.Right), APoint.x() - Wd);
  // The top stays below the dragged block and is no lower than the client height plus the block
  // height minus 40.
  const int Top = APoint.y() < DragRect.Bottom + 1
                      ? DragRect.Bottom + 1
                      : std::min(APoint.y(), AClientHeight + DragRect.Bottom - DragRect.Top - 40);
  return QPoint(Left, Top);
}

void TDragColumn::DragTo(const QPoint& APoint) {
  CurrentPoint = APoint;
  // The image stays put while the pointer shares an x or a y with the start point.
  if (APoint.x() == StartPoint.x() || APoint.y() == StartPoint.y()) return;
  const TGridCoord Cell = FGrid->MoveCell();
  // A negative row from MoveCell is clamped to row 0 for the drop cell's rect.
  const TRect T = FGrid->CellRect(FGrid->MovePos(), std::max(0, Cell.Y));
  FImage->move(ImagePos(APoint, FGrid->MoveIndex(), FGrid->MovePos(), T, FGrid->viewport()->width(),
                        FGrid->viewport()->height()));
  FImage->show();
  FImage->raise();
}

void TDragColumn::DrawMarker(QPainter& P, int AX) const {
  // Draws a vertical line at AX the block's height, flanked by short verticals 3 pixels to each
  // side and horizontal ticks beyond them, centred on MarkerY.
  P.drawLine(AX, DragRect.Top, AX, DragRect.Bottom - 1);
  P.drawLine(AX - 9, MarkerY, AX - 5, MarkerY);
  P.drawLine(AX + 4, MarkerY, AX + 9, MarkerY);
  P.drawLine(AX - 3, MarkerY - 6, AX - 3, MarkerY + 5);
  P.drawLine(AX + 3, MarkerY - 6, AX + 3, MarkerY + 5);
}

void TDragColumn::HideImage() { FImage->hide(); }

void TDragColumn::EndDrag() {
  FImage->hide();
  // Clearing drops the captured pixmap, so it is not kept between drags.
  FImage->clear();
}
