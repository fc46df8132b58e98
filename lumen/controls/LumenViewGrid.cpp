/*
 * A grid view that gets every cell's text and attributes from handlers, and paints, measures and
 * hit-tests cells from those answers; a text wrapper and two pop-ups for cell comments and size
 * hints go with it. Attribute queries start from the grid's font, colours and margins and then go
 * to OnQueryCellAttr; merged blocks are found by comparing neighbours' merge ids. In tree mode a
 * row is 0 high while an ancestor is collapsed. Parent, hidden and sibling answers are kept per
 * row under a generation counter that InvalidateTreeMemo bumps on row, expansion or layout
 * changes.
 */
#include "LumenViewGrid.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "DrawSymbol.h"
#include "LumenControlUtils.h"
#include "LumenGridThemes.h"
#include "LumenGridTypesQt.h"
#include "LumenImageList.h"
#include "RichDraw.h"

namespace {

// Messages thrown with EGridException when a row or column index is out of range.
const char* const SBadRowIndex = "非法行下标";
const char* const SBadColIndex = "非法列下标";

// The byte count is passed, so the conversion does not stop at an embedded zero byte.
QString Q(const std::string& S) { return QString::fromUtf8(S.data(), qsizetype(S.size())); }
std::string U(const QString& S) { return S.toUtf8().toStdString(); }
// TRect holds four edges, QRect an origin and a size: edges (2, 3, 10, 7) become an 8 x 4
// rectangle at (2, 3).
QRect ToQRect(const TRect& R) { return QRect(R.Left, R.Top, R.Right - R.Left, R.Bottom - R.Top); }
TThemeRect ToTheme(const TRect& R) { return TThemeRect(R.Left, R.Top, R.Right, R.Bottom); }

// Check-box text is judged by its first character only, in either case: "T", "true" and "Tick" all
// read as true, and an empty text is neither true nor false.
bool StartsWithTrue(const std::string& S) { return !S.empty() && (S[0] == 'T' || S[0] == 't'); }
bool StartsWithFalse(const std::string& S) { return !S.empty() && (S[0] == 'F' || S[0] == 'f'); }

// Only the 52 ASCII letters count; accented or CJK letters are places where the wrapper may break.
bool IsAsciiLetter(QChar C) {
  const char16_t U16 = C.unicode();
  return (U16 >= 'A' && U16 <= 'Z') || (U16 >= 'a' && U16 <= 'z');
}

// Restores the painter however the block is left.
struct TPainterGuard {
  QPainter* P;
  // A null painter makes the guard do nothing at either end.
  explicit TPainterGuard(QPainter* AP) : P(AP) {
    if (P) P->save();
  }
  ~TPainterGuard() {
    if (P) P->restore();
  }
  TPainterGuard(const TPainterGuard&) = delete;
  TPainterGuard& operator=(const TPainterGuard&) = delete;
};

// A pen line with flat ends from (X1, Y1) towards (X2, Y2). Cell edges
// are filled where they can be; otherwise they mostly share one pen: a pen
// is made only when the painter's differs.
void PenLine(QPainter& P, TColor AColor, int AWidth, int X1, int Y1, int X2, int Y2) {
  const QColor C = ToQColor(AColor);
  if (FillPenLine(P, C, AWidth, Qt::FlatCap, X1, Y1, X2, Y2)) return;
  // A width of 0 or less is drawn one pixel wide.
  const int W = std::max(1, AWidth);
  const QPen& Cur = P.pen();
  // A cosmetic pen, another cap or a non-solid brush would draw differently from a fresh QPen, so
  // any of them forces a new one.
  if (Cur.style() != Qt::SolidLine || Cur.capStyle() != Qt::FlatCap || Cur.width() != W || Cur.color() != C ||
      Cur.brush().style() != Qt::SolidPattern || Cur.isCosmetic()) {
    QPen Pen(C);
    Pen.setWidth(W);
    Pen.setCapStyle(Qt::FlatCap);
    P.setPen(Pen);
  }
  P.drawLine(X1, Y1, X2, Y2);
}

// QPainter::setFont builds a font for the device and looks its engine up
// again even when nothing changes; most cells keep the painter's font.
void UseFont(QPainter& P, const QFont& AFont) {
  if (!(P.font() == AFont)) P.setFont(AFont);
}

}  // namespace

// ---------------------------------------------------------------- wrapping

std::string WrapTextToWidth(const std::string& AText, const QFont& AFont, int AWidth) {
  // MaxChar is kept at 1 or more, so the quick fit test below still scales with the line's length
  // when a font reports no widest character.
  const QFontMetrics FM(AFont);
  const int MaxChar = std::max(1, FM.maxWidth());
  const QString Text = Q(AText);
  QStringList Out;
  // Split at the line breaks (CR LF, LF or CR); a text without one is its
  // only line, shared rather than copied.
  QStringList Lines;
  {
    qsizetype Start = 0;
    // Example: "a\r\nb\rc" gives the lines a, b and c, because CR followed by LF is a single
    // break; a text ending in a break gets an empty last line.
    for (qsizetype I = 0; I < Text.size(); ++I) {
      const QChar C = Text[I];
      if (C != QChar('\r') && C != QChar('\n')) continue;
      Lines << Text.mid(Start, I - Start);
      if (C == QChar('\r') && I + 1 < Text.size() && Text[I + 1] == QChar('\n')) ++I;
      Start = I + 1;
    }
    Lines << (Start == 0 ? Text : Text.mid(Start));
  }
  // Line is a copy, so its leading blanks and each emitted head can be cut from it in place.
  for (QString Line : Lines) {
    while (true) {
      qsizetype Start = 0;
      while (Start < Line.size() && (Line[Start] == QChar(' ') || Line[Start] == QChar('\t'))) ++Start;
      // Blanks are dropped at the start of every line and of every remainder, so no wrapped piece
      // begins with a space or tab.
      if (Start > 0) Line = Line.mid(Start);
      // Short lines fit without being measured: no character is wider than
      // the font's widest.
      if (qsizetype(AWidth) >= Line.size() * qsizetype(MaxChar) || FM.horizontalAdvance(Line) <= AWidth) {
        // Example: a width of 100 with a widest character of 12 lets lines of up to 8 characters
        // through unmeasured (8 x 12 = 96); a longer line is measured whole before it is split.
        Out << Line;
        break;
      }
      // Characters are added one at a time (a surrogate pair counts as one)
      // until the prefix is too wide; the break falls before that one.
      qsizetype Pos = 0;
      int Width = 0;
      while (Pos < Line.size()) {
        // A high surrogate at the very end has no partner and is measured alone.
        const qsizetype N = Line[Pos].isHighSurrogate() && Pos + 1 < Line.size() ? 2 : 1;
        const int W = FM.horizontalAdvance(Line.mid(Pos, N));
        // If the first character alone is wider than AWidth, Pos stays 0.
        if (Width + W > AWidth) break;
        Width += W;
        Pos += N;
      }
      qsizetype Break = Pos;
      // Example: for "ab cdef" with the limit falling at Pos 5 inside "cdef", the scan back finds
      // the space at 2 and Break becomes 3, giving "ab " and "cdef". A line of letters only keeps
      // Break at Pos.
      if (Pos < Line.size() && IsAsciiLetter(Line[Pos])) {
        // A Latin word moves whole to the next line when the line has a
        // place to break before it.
        for (qsizetype K = Pos - 1; K >= 0; --K)
          if (!IsAsciiLetter(Line[K])) {
            Break = K + 1;
            break;
          }
      }
      // A break at the very start drops the rest of that line: nothing of
      // it could ever fit.
      if (Break == 0) break;
      // The head goes out; the rest runs through the loop again, its leading blanks dropped first.
      Out << Line.left(Break);
      Line = Line.mid(Break);
      // An empty remainder ends the line without adding an empty entry.
      if (Line.isEmpty()) break;
    }
  }
  // Lines are joined with CR LF; a single line is returned unjoined. An empty input gives one
  // empty line, so an empty string comes back.
  return U(Out.size() == 1 ? Out.front() : Out.join(QStringLiteral("\r\n")));
}

// There are 25.4 millimetres to the inch: 96 pixels at 96 dpi read as 25.4 mm, shown with one
// decimal.
std::string ColumnSizeHintText(int APixels, double ADpi) {
  return Format("宽度: %d 象素 (%2.1f 毫米)", APixels, APixels / ADpi * 25.4);
}
// The same conversion, for a row's height.
std::string RowSizeHintText(int APixels, double ADpi) {
  return Format("高度: %d 象素 (%2.1f 毫米)", APixels, APixels / ADpi * 25.4);
}

// ---------------------------------------------------------------- comment box

TCustomCommentMemo::TCustomCommentMemo(QWidget* AParent) : QWidget(AParent) {
  // The memo ignores the mouse, so moves and clicks fall through to the grid; it stays hidden
  // until the box shows it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  hide();
}

void TCustomCommentMemo::SetText(const std::string& AText) {
  FText = AText;
  update();
}

void TCustomCommentMemo::paintEvent(QPaintEvent*) {
  RunControlEvent([&] {
    QPainter P(this);
    const QRect R = rect();
    P.fillRect(R, ToQColor(clInfoBk));
    P.setPen(Qt::black);
    // The outline is pulled in by one pixel on the right and bottom, because QPainter draws a
    // rectangle's outline one pixel beyond its width and height.
    P.drawRect(R.adjusted(0, 0, -1, -1));
    P.setPen(ToQColor(clInfoText));
    // The text keeps 4 pixels from each edge and wraps at word boundaries.
    P.drawText(R.adjusted(4, 4, -4, -4), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, Q(FText));
  });
}

// The box is a child of the grid's viewport, so ShowAt takes viewport coordinates.
TCustomCommentBox::TCustomCommentBox(TLumenCustomViewGrid* AGrid)
    : QWidget(AGrid->viewport()), FGrid(AGrid), FMemo(new TCustomCommentMemo(this)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // CursorPos can be swapped; UpdateCommentBox puts the grid's CursorSource in when one is set.
  CursorPos = [] { return QCursor::pos(); };
  resize(180, 80);
  hide();
}

void TCustomCommentBox::SetText(const std::string& AText) {
  LUMEN_ASSERT(FMemo != nullptr, "comment memo");
  FMemo->SetText(AText);
  const QFontMetrics FM(font());
  // The text is measured wrapped at the memo's inner width, 160 less 8 pixels of padding, in an
  // area tall enough not to cut it.
  const QRect Need = FM.boundingRect(QRect(0, 0, 160 - 8, 2000), Qt::TextWordWrap, Q(AText));
  // The width adds the 15-pixel pointer strip on the left and the 4-pixel shadow. Example: text
  // 100 wide and 40 high gives 15 + 108 + 4 = 127 by 48 + 4 = 52; the minimums are 60 and 30
  // before the extras.
  resize(15 + std::max(60, Need.width() + 8) + 4, std::max(30, Need.height() + 8) + 4);
}

void TCustomCommentBox::ShowAt(const QPoint& AP) {
  const QPoint Cursor = CursorPos ? CursorPos() : QPoint();
  // After the first show, a request for the point already used shows the box again without moving
  // it.
  if (FShownOnce && AP != FLastPoint) {
    // The grid scrolled under a cursor that stands still: the box stays.
    if (Cursor == FLastCursor) return;
    move(AP);
    FLastPoint = AP;
    FLastCursor = Cursor;
  } else if (!FShownOnce) {
    move(AP);
    FLastPoint = AP;
    FLastCursor = Cursor;
    FShownOnce = true;
  }
  // raise puts the box above its sibling widgets in the viewport, and the memo is shown with it.
  show();
  raise();
  FMemo->show();
}

void TCustomCommentBox::resizeEvent(QResizeEvent*) {
  // The memo fills the box except the 15-pixel pointer strip on the left and the 4-pixel shadow on
  // the right and bottom; setGeometry is skipped when nothing changed.
  const QRect M(15, 0, width() - 15 - 4, height() - 4);
  if (FMemo->geometry() != M) FMemo->setGeometry(M);
}

void TCustomCommentBox::paintEvent(QPaintEvent*) {
  RunControlEvent([&] {
    QPainter P(this);
    P.setPen(Qt::black);
    // The pointer runs from the memo's top-left corner down to the box's left edge, with a small
    // filled triangle at its lower end.
    P.drawLine(0, 10, 15, 0);
    P.setBrush(Qt::black);
    const QPoint Tri[3] = {QPoint(0, 10), QPoint(3, 5), QPoint(6, 10)};
    P.drawPolygon(Tri, 3);
    const QColor Shadow = ToQColor(clGray);
    // The shadow runs down the right side from 4 pixels below the top and along the bottom from x
    // 19, offset from the memo like a dropped shadow.
    P.fillRect(QRect(width() - 4, 4, 4, height() - 4), Shadow);
    P.fillRect(QRect(19, height() - 4, width() - 4 - 19, 4), Shadow);
  });
}

// ---------------------------------------------------------------- hint box

TCustomHintBox::TCustomHintBox(QWidget* AParent) : QWidget(AParent, Qt::ToolTip | Qt::FramelessWindowHint) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_ShowWithoutActivating);
  CursorPos = [] { return QCursor::pos(); };
  hide();
}

void TCustomHintBox::SetText(const std::string& AText) {
  FText = AText;
  const QFontMetrics FM(font());
  // Sized to one line of text with 5 pixels on each side and 3 above and below.
  resize(FM.horizontalAdvance(Q(AText)) + 10, FM.height() + 6);
  update();
}

void TCustomHintBox::ShowAt(const QPoint& AScreenPoint) {
  const QPoint Cursor = CursorPos ? CursorPos() : QPoint();
  // The same placing rule as the comment box, except that a move hides the window before moving it
  // and shows it again below.
  if (FShownOnce && AScreenPoint != FLastPoint) {
    if (Cursor == FLastCursor) return;
    hide();
    move(AScreenPoint);
    FLastPoint = AScreenPoint;
    FLastCursor = Cursor;
  } else if (!FShownOnce) {
    move(AScreenPoint);
    FLastPoint = AScreenPoint;
    FLastCursor = Cursor;
    FShownOnce = true;
  }
  show();
}

void TCustomHintBox::paintEvent(QPaintEvent*) {
  RunControlEvent([&] {
    QPainter P(this);
    P.setPen(ToQColor(clGray));
    P.setBrush(ToQColor(clInfoBk));
    P.drawRect(rect().adjusted(0, 0, -1, -1));
    P.setPen(ToQColor(clInfoText));
    P.drawText(rect().adjusted(4, 2, -1, -1), Qt::AlignLeft | Qt::AlignTop, Q(FText));
  });
}

// ---------------------------------------------------------------- construction

TLumenCustomViewGrid::TThemeRegistration::TThemeRegistration(QWidget* AGrid) : Grid(AGrid) {
  // The grid is registered with the theme services for as long as this object lives; unregistering
  // happens only while GridThemeServicesExists reports the services present.
  GridThemeServices().RegisterGrid(Grid);
}
TLumenCustomViewGrid::TThemeRegistration::~TThemeRegistration() {
  if (GridThemeServicesExists()) GridThemeServices().UnregisterGrid(Grid);
}

TLumenCustomViewGrid::TLumenCustomViewGrid(QWidget* AParent) : TLumenCustomDrawGrid(AParent) {
  FThemeRegistration = std::make_unique<TThemeRegistration>(this);
  // The row arrays are sized to whatever row count the base grid starts with.
  EnsureRowArrays();
  setFont(LumenDefaultFont());
  // The font's part of the attribute defaults is read here, so queries made before any font change
  // already have it.
  UpdateFontDefaults();
  SetColWidth(0, 20);
  TGridOptions O = Options();
  // Merging is on from the start; merge ids from the attribute handler count only while
  // goCellMerge is set, as LineWidths and the merge-run walks check.
  O.Include(goCellMerge);
  SetOptions(O);
  // The button is as wide as a vertical scroll bar.
  FEditButtonWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
}

TLumenCustomViewGrid::~TLumenCustomViewGrid() {
  // The rich-text drawer and both pop-ups are destroyed before the theme registration is dropped;
  // deleting a Qt child also removes it from its parent's children.
  FRichDraw.reset();
  delete FHintBox;
  FHintBox = nullptr;
  delete FCommentBox;
  FCommentBox = nullptr;
  FThemeRegistration.reset();
}

void TLumenCustomViewGrid::EnsureRowArrays() {
  // A negative row count is taken as 0; new tags start at 0 and new rows start expanded (1).
  const size_t N = size_t(std::max(0, RowCount()));
  if (FRowTags.size() != N) FRowTags.resize(N, 0);
  if (FRowExpanded.size() != N) FRowExpanded.resize(N, 1);
}

// ---------------------------------------------------------------- the pull chain

int32_t TLumenCustomViewGrid::GetRowTag(int32_t ARow) {
  // Out-of-range rows throw; EnsureRowArrays then keeps the index valid when the arrays lag the
  // row count.
  if (ARow < 0 || ARow >= RowCount()) throw EGridException(SBadRowIndex);
  EnsureRowArrays();
  return FRowTags[size_t(ARow)];
}

void TLumenCustomViewGrid::SetRowTag(int32_t ARow, int32_t AValue) {
  if (ARow < 0 || ARow >= RowCount()) throw EGridException(SBadRowIndex);
  EnsureRowArrays();
  FRowTags[size_t(ARow)] = AValue;
}

void TLumenCustomViewGrid::DoBeforeDrawCell(int32_t ACol, int32_t ARow, const TRect& ARect, TGridDrawState AState) {
  // The before-draw handler runs only while a paint has set FCanvas.
  if (OnBeforeDrawCell && FCanvas) OnBeforeDrawCell(this, *FCanvas, ACol, ARow, ARect, AState);
}

void TLumenCustomViewGrid::DoQueryCellAttr(int32_t ACol, int32_t ARow, TCellAttributes AMask, TCellAttrInfo& AAttr) {
  if (OnQueryCellAttr) OnQueryCellAttr(this, ACol, ARow, AMask, AAttr);
}

void TLumenCustomViewGrid::DoGetCellText(int32_t ACol, int32_t ARow, std::string& AText) {
  if (OnGetCellText) OnGetCellText(this, ACol, ARow, AText);
}

void TLumenCustomViewGrid::DoQueryRowExpanded(int32_t ARow, bool& AExpanded) {
  if (OnQueryRowExpanded) OnQueryRowExpanded(this, ARow, AExpanded);
}

void TLumenCustomViewGrid::DoQueryRowLevel(int32_t ARow, uint8_t& ALevel) {
  if (OnQueryRowLevel) OnQueryRowLevel(this, ARow, ALevel);
}

void TLumenCustomViewGrid::DoQueryRowParent(int32_t ARow, int32_t& AParentRow, bool& AHandled) {
  if (OnQueryRowParent) OnQueryRowParent(this, ARow, AParentRow, AHandled);
}

void TLumenCustomViewGrid::DoQueryRowHasNextSibling(int32_t ARow, bool& AHasNext, bool& AHandled) {
  if (OnQueryRowHasNextSibling) OnQueryRowHasNextSibling(this, ARow, AHasNext, AHandled);
}

void TLumenCustomViewGrid::DoSetCellText(int32_t ACol, int32_t ARow, const std::string& AText) {
  if (OnSetCellText) OnSetCellText(this, ACol, ARow, AText);
}

void TLumenCustomViewGrid::DoUpdateRowExpanded(int32_t ARow, bool AExpanded) {
  if (OnUpdateRowExpanded) OnUpdateRowExpanded(this, ARow, AExpanded);
}

std::string TLumenCustomViewGrid::GetCellText(int32_t ACol, int32_t ARow) {
  if (ACol < 0 || ARow < 0 || ACol >= ColCount() || ARow >= RowCount()) return {};
  std::string Text;
  // Header captions and row numbers are filled in first; the handler sees them in AText and may
  // replace them.
  if (Options().Contains(goShowColNo) && ARow == 0 && FixedRows() > 0 && ACol > 0) {
    Text = GetColumnCaption(ACol);
  } else if (Options().Contains(goShowRowNo) && ACol == 0 && FixedCols() > 0) {
    // Row numbers count from the first row after the non-editable fixed rows: with 2 fixed rows, 1
    // of them an edit row, row 1 shows "1" and row 3 shows "3".
    const int32_t First = FixedRows() - FixedEditRows();
    if (ARow >= First) Text = std::to_string(ARow - First + 1);
  }
  DoGetCellText(ACol, ARow, Text);
  return Text;
}

void TLumenCustomViewGrid::SetCellText(int32_t ACol, int32_t ARow, const std::string& AText) {
  // Out-of-range cells are ignored without a handler call.
  if (ACol < 0 || ARow < 0 || ACol >= ColCount() || ARow >= RowCount()) return;
  DoSetCellText(ACol, ARow, AText);
}

// The font's part of the defaults is read once per font change: every
// attribute query starts from it.
void TLumenCustomViewGrid::UpdateFontDefaults() {
  const QFont F = font();
  FFontDefaults.FontName = U(F.family());
  // QFont reports a point size of -1 when its size is set in pixels; DefaultFontSize is used then.
  FFontDefaults.FontSize = F.pointSize() > 0 ? F.pointSize() : DefaultFontSize;
  TFontStyles S;
  if (F.bold()) S.Include(fsBold);
  if (F.italic()) S.Include(fsItalic);
  if (F.underline()) S.Include(fsUnderline);
  if (F.strikeOut()) S.Include(fsStrikeOut);
  FFontDefaults.FontStyles = S;
}

void TLumenCustomViewGrid::changeEvent(QEvent* AEvent) {
  if (AEvent->type() == QEvent::FontChange) {
    UpdateFontDefaults();
    // The cached cell font is dropped too, so DrawCell rebuilds it from the new base font.
    FCellFontValid = false;
  }
  TLumenCustomDrawGrid::changeEvent(AEvent);
}

void TLumenCustomViewGrid::InitCellAttrInfo(TCellAttrInfo& AAttr) {
  // The colours and margins are copied on each call, because FontColor, Color and the margins can
  // change without a notice like the font's.
  FFontDefaults.FontColor = FontColor;
  FFontDefaults.BackColor = Color;
  FFontDefaults.CellHorzMargin = FCellHorzMargin;
  FFontDefaults.CellVertMargin = FCellVertMargin;
  ::InitCellAttrInfo(AAttr, FFontDefaults);
}

void TLumenCustomViewGrid::GetCellAttr(int32_t ACol, int32_t ARow, TCellAttributes AMask, TCellAttrInfo& AAttr) {
  // AAttr is filled with the defaults even for a cell out of range, so callers always get a
  // complete set.
  InitCellAttrInfo(AAttr);
  if (ACol < 0 || ARow < 0 || ACol >= ColCount() || ARow >= RowCount()) return;
  // Header cells are centred unless the answer says otherwise.
  if (AMask.Contains(caHorzAlign) &&
      (ACol < FixedCols() - FixedEditCols() || ARow < FixedRows() - FixedEditRows()))
    AAttr.HorzAlign = 3;
  // The handler runs last and sees the defaults, so whatever it leaves alone keeps them. The
  // centring above covers the columns left of FixedCols - FixedEditCols and the rows above
  // FixedRows - FixedEditRows.
  DoQueryCellAttr(ACol, ARow, AMask, AAttr);
}

void TLumenCustomViewGrid::SetCellAttr(int32_t ACol, int32_t ARow, TCellAttributes AMask, const TCellAttrInfo& AAttr) {
  if (ACol < 0 || ARow < 0 || ACol >= ColCount() || ARow >= RowCount()) return;
  if (OnSetCellAttr) {
    // The handler is given a local copy, not the caller's AAttr.
    const TCellAttrInfo Copy = AAttr;
    OnSetCellAttr(this, ACol, ARow, AMask, Copy);
  }
}

// The tree is drawn in the first column after the non-editable fixed columns.
bool TLumenCustomViewGrid::IsTreeColumn(int32_t ACol) { return ACol == FixedCols() - FixedEditCols(); }
int32_t TLumenCustomViewGrid::GetSymbolScale() { return 100; }
bool TLumenCustomViewGrid::HasDataRows() { return FixedRows() < RowCount(); }

// Spreadsheet-style letters: 1 gives "A", 27 "AA", 52 "AZ" (52 % 26 is 0, so the first letter is
// 52 / 26 + 63 = 'A' and the last is 'Z'), 702 "ZZ"; above 702 the number itself is shown.
std::string TLumenCustomViewGrid::GetColumnCaption(int32_t N) {
  if (N > 702) return std::to_string(N);
  if (N <= 26) return std::string(1, char(N + 64));
  if (N % 26 != 0) return {char(N / 26 + 64), char(N % 26 + 64)};
  return {char(N / 26 + 63), 'Z'};
}

// ---------------------------------------------------------------- grid-core answers

int32_t TLumenCustomViewGrid::GetMergeID(int32_t ACol, int32_t ARow) {
  // Merge id 0 means the cell is not part of a merged block.
  if (ACol < 0 || ARow < 0 || ACol >= ColCount() || ARow >= RowCount()) return 0;
  TCellAttrInfo A;
  GetCellAttr(ACol, ARow, {caMergeID}, A);
  return A.MergeID;
}

void TLumenCustomViewGrid::SetMergeID(int32_t ACol, int32_t ARow, int32_t AID) {
  // A full default attribute set is sent with only caMergeID in the mask.
  TCellAttrInfo A;
  InitCellAttrInfo(A);
  A.MergeID = AID;
  SetCellAttr(ACol, ARow, {caMergeID}, A);
}

namespace {
// A single-attribute query for the cell's data type, shared by the cell-type tests below.
uint8_t DataTypeOf(TLumenCustomViewGrid& G, int32_t ACol, int32_t ARow) {
  TCellAttrInfo A;
  G.GetCellAttr(ACol, ARow, {caDataType}, A);
  return A.DataType;
}
}  // namespace

bool TLumenCustomViewGrid::IsCheckBoxCell(int32_t ACol, int32_t ARow) {
  return DataTypeOf(*this, ACol, ARow) == cdtCheckBox;
}
bool TLumenCustomViewGrid::IsPartedCell(int32_t ACol, int32_t ARow) { return DataTypeOf(*this, ACol, ARow) == cdtParted; }
bool TLumenCustomViewGrid::IsUnicodeCell(int32_t ACol, int32_t ARow) {
  return DataTypeOf(*this, ACol, ARow) == cdtUnicodeText;
}

// The right and bottom line widths; in a merged run the last cell's.
void TLumenCustomViewGrid::LineWidths(int32_t ACol, int32_t ARow, uint8_t& ARight, uint8_t& ABottom,
                                      TCellAttrInfo* AOwn) {
  TCellAttrInfo Local;
  // AOwn lets a caller keep the cell's other attributes from the same query, as DrawCellLines does
  // for the diagonals.
  TCellAttrInfo& A = AOwn ? *AOwn : Local;
  GetCellAttr(ACol, ARow, {caRightLine, caBottomLine, caMergeID, caDiagonal, caAntiDiagonal}, A);
  ARight = A.RightLine;
  ABottom = A.BottomLine;
  if (!Options().Contains(goCellMerge) || A.MergeID == 0) return;
  // The run is followed right along the row and down the column. Example: a block over columns 2-4
  // and rows 5-6 asked from (2, 5) ends with C 4 and R 6; the right line comes from (4, 5) and the
  // bottom one from (2, 6).
  int32_t C = ACol;
  while (C + 1 < ColCount() && GetMergeID(C + 1, ARow) == A.MergeID) ++C;
  int32_t R = ARow;
  while (R + 1 < RowCount() && GetMergeID(ACol, R + 1) == A.MergeID) ++R;
  TCellAttrInfo B;
  if (C != ACol) {
    GetCellAttr(C, ARow, {caRightLine}, B);
    ARight = B.RightLine;
  }
  if (R != ARow) {
    GetCellAttr(ACol, R, {caBottomLine}, B);
    ABottom = B.BottomLine;
  }
}

void TLumenCustomViewGrid::GetCellTextRect(int32_t ACol, int32_t ARow, const TRect& ACellRect, TRect& ATextRect) {
  ATextRect = ACellRect;
  uint8_t Right = 0, Bottom = 0;
  LineWidths(ACol, ARow, Right, Bottom);
  const int G = GridLineWidth();
  // Only what a thick line adds beyond the normal grid line is taken from the text: a right line
  // of 3 with grid width 1 takes 2 pixels off the right.
  if (Right - G > 0) ATextRect.Right -= Right - G;
  if (Bottom - G > 0) ATextRect.Bottom -= Bottom - G;
}

void TLumenCustomViewGrid::GetEditButtonRange(const TGridRect& ARange, TGridRect& AResult) {
  AResult = ARange;
  // In the current-row style the range spans every editable column and grows up and down to cover
  // any merged block crossing its top or bottom row.
  if (FEditStyleDrawType == sdtCurrentRow) {
    AResult.Left = FixedCols() - FixedEditCols();
    AResult.Right = ColCount() - 1;
    int32_t Top = ARange.Top, Bottom = ARange.Bottom;
    for (int32_t Row : {ARange.Top, ARange.Bottom}) {
      for (int32_t C = AResult.Left; C <= AResult.Right; ++C) {
        const TGridRect B = FLayout.MergedBlock(C, Row);
        Top = std::min(Top, B.Top);
        Bottom = std::max(Bottom, B.Bottom);
      }
      // A one-row range needs only one pass.
      if (ARange.Top == ARange.Bottom) break;
    }
    AResult.Top = Top;
    AResult.Bottom = Bottom;
  } else if (FEditStyleDrawType == sdtCurrentCol) {
    AResult.Top = FixedRows() - FixedEditRows();
    AResult.Bottom = RowCount() - 1;
    int32_t Left = ARange.Left, Right = ARange.Right;
    // Only the visible rows can hold a painted button.
    const int32_t Last = std::min(RowCount() - 1, TopRow() + VisibleRowCount() + 1);
    for (int32_t Col : {ARange.Left, ARange.Right}) {
      for (int32_t R = AResult.Top; R <= Last; ++R) {
        // Data rows scrolled off above TopRow are skipped; fixed rows are always checked.
        if (R >= FixedRows() && R < TopRow()) continue;
        const TGridRect B = FLayout.MergedBlock(Col, R);
        Left = std::min(Left, B.Left);
        Right = std::max(Right, B.Right);
      }
      if (ARange.Left == ARange.Right) break;
    }
    AResult.Left = Left;
    AResult.Right = Right;
  }
}

int32_t TLumenCustomViewGrid::GetRowStyle(int32_t ARow) {
  // The handler sees the base grid's style as a uint8_t and may change it.
  uint8_t Style = uint8_t(TLumenCustomDrawGrid::GetRowStyle(ARow));
  if (OnQueryRowStyle) OnQueryRowStyle(this, ARow, Style);
  return Style;
}

void TLumenCustomViewGrid::DoQueryEditProperty(TEditProperty& AProp) {
  const TGridCoord C = Current();
  // Parted cells use a fixed editor colour; other cells blend clWindow with their own background
  // at 40.
  if (IsPartedCell(C.X, C.Y)) {
    AProp.Color = clGradientInactiveCaption;
  } else {
    TCellAttrInfo A;
    GetCellAttr(C.X, C.Y, {caBackColor}, A);
    AProp.Color = BlendColor(clWindow, A.BackColor, 40);
  }
  // The handler comes last, so that it may change the blend.
  TLumenCustomDrawGrid::DoQueryEditProperty(AProp);
}

std::string TLumenCustomViewGrid::GetEditText(int32_t ACol, int32_t ARow) {
  // The editor always reads from the merged block's origin, whichever cell of the block is
  // current; OnGetEditText may change the text after that.
  const TGridCoord O = FLayout.MergedOrigin(ACol, ARow);
  std::string V = GetCellText(O.X, O.Y);
  if (OnGetEditText) OnGetEditText(this, O.X, O.Y, V);
  return V;
}

void TLumenCustomViewGrid::SetEditText(int32_t ACol, int32_t ARow, const std::string& AValue) {
  const TGridCoord O = FLayout.MergedOrigin(ACol, ARow);
  std::string Old = GetCellText(O.X, O.Y);
  // A check-box cell's old text is compared in its short form, so an old "true" and a new "T"
  // count as equal and OnSetCellText is not called; OnSetEditText runs either way.
  if (IsCheckBoxCell(O.X, O.Y)) {
    if (StartsWithTrue(Old)) Old = "T";
    else if (StartsWithFalse(Old)) Old = "F";
  }
  if (AValue != Old) SetCellText(O.X, O.Y, AValue);
  if (OnSetEditText) OnSetEditText(this, O.X, O.Y, AValue);
}

void TLumenCustomViewGrid::CanShowEditor(bool& ACanShow, char16_t AChar) {
  TLumenCustomDrawGrid::CanShowEditor(ACanShow, AChar);
  if (!ACanShow) return;
  // The check is made on the merged block's origin, not on the current cell.
  const TGridCoord C = FLayout.MergedOrigin(Current().X, Current().Y);
  if (!IsCheckBoxCell(C.X, C.Y)) return;
  // A check box never opens an editor; Space toggles it instead.
  ACanShow = false;
  // Only a Space press toggles, and only when the current cell was reached by key or mouse and no
  // key move is under way.
  if (AChar != u' ' || !(MoveReason() == mrKey || MoveReason() == mrMouse) || FKeyMoving) return;
  // Any text not starting with T or t toggles to "T".
  const std::string New = StartsWithTrue(GetCellText(C.X, C.Y)) ? "F" : "T";
  // QueryEditHide can refuse the change.
  if (QueryEditHide(C.X, C.Y, New)) SetEditText(C.X, C.Y, New);
}

// ---------------------------------------------------------------- hit areas

bool TLumenCustomViewGrid::CheckBoxHitArea(const TRect& ARect, int32_t ACol, int32_t ARow, int32_t X, int32_t Y) {
  int L = ARect.Left;
  const int T = ARect.Top, R = ARect.Right, B = ARect.Bottom;
  // In the tree column the box sits after the indent: 10 pixels per level plus 12.
  if (FTreeGrid && IsTreeColumn(ACol)) L += GetRowLevel(ARow) * 10 + 12;
  // The box is 13 pixels square, smaller when the cell is narrower or lower than that.
  const int A = std::min(R - L + 1, 13), Bs = std::min(B - T + 1, 13);
  // A hit may fall up to 4 pixels outside the box sideways and 2 above or below.
  auto In = [&](int X0, int W, int Y0, int H) {
    return X >= X0 - 4 && X < X0 + W + 4 && Y >= Y0 - 2 && Y < Y0 + H + 2;
  };
  // The centred position is tested first, then the one the alignment gives; either counts as a
  // hit.
  if (In(std::max(L, (L + R - A) / 2), A, (T + B - Bs) / 2, Bs)) return true;
  TCellAttrInfo Attr;
  GetCellAttr(ACol, ARow, {caHorzAlign}, Attr);
  const int Y0 = (T + B - Bs) / 2 + 1;
  // Alignment 1 is left and 2 right, 0 and 3 centred, as DrawCellCheckBox places the box; any
  // other value accepts the full width.
  switch (Attr.HorzAlign) {
    case 1: return In(L, std::min(R, L + Bs) - L, Y0, Bs);
    case 2: return In(std::max(L, R - Bs), R - std::max(L, R - Bs), Y0, Bs);
    case 0:
    case 3: return In(std::max(L, (L + R - Bs) / 2 + 1), Bs, Y0, Bs);
    default: return In(L, R - L, Y0, Bs);
  }
}

bool TLumenCustomViewGrid::IsCheckBoxHit(int32_t X, int32_t Y) {
  TGridCoord C = MouseCoord(X, Y);
  if (C.X < 0 || C.Y < 0) return false;
  // The hit is tested on the merged block's origin and box.
  C = FLayout.MergedOrigin(C.X, C.Y);
  if (!IsCheckBoxCell(C.X, C.Y)) return false;
  // With CheckOnCellClick the whole cell is a hit; otherwise only the box counts, and only with
  // goBoolClickBoxSwitch.
  if (CheckOnCellClick) return true;
  if (!Options().Contains(goBoolClickBoxSwitch)) return false;
  return CheckBoxHitArea(BoxRect(FLayout.MergedBlock(C.X, C.Y)), C.X, C.Y, X, Y);
}

bool TLumenCustomViewGrid::IsSpecRegion(int32_t X, int32_t Y) {
  TGridCoord C = MouseCoord(X, Y);
  if (C.X < 0 || C.Y < 0) return false;
  // For a check-box cell the special region is everything outside the box; the image's strip is
  // taken off first, so the box is tested where it is drawn.
  if (Options().Contains(goBoolClickBoxSwitch) && IsCheckBoxCell(C.X, C.Y)) {
    const TRect Cell = CellRect(C.X, C.Y);
    // The size comes from the column width and row height, so the rectangle is that single cell
    // even inside a merged block.
    TRect R{Cell.Left, Cell.Top, Cell.Left + GetColWidth(C.X), Cell.Top + GetRowHeight(C.Y)};
    if (!(FTreeGrid && IsTreeColumn(C.X))) {
      TCellAttrInfo A;
      GetCellAttr(C.X, C.Y, {caImageIndex, caImageLayout, caLeftMargin, caRightMargin, caTopMargin, caBottomMargin},
                  A);
      if (FImages && A.ImageIndex >= 0 && A.ImageIndex < FImages->Count()) {
        const int W = FImages->Width() + A.LeftMargin + A.RightMargin;
        const int H = FImages->Height() + A.TopMargin + A.BottomMargin;
        switch (A.ImageLayout) {
          // Layout 0 puts the image left, 1 right, 2 top and 3 bottom; each cut stops at the
          // opposite edge, so the rectangle never turns inside out.
          case 0: R.Left = std::min(R.Right, R.Left + W); break;
          case 1: R.Right = std::max(R.Left, R.Right - W); break;
          case 2: R.Top = std::min(R.Bottom, R.Top + H); break;
          case 3: R.Bottom = std::max(R.Top, R.Bottom - H); break;
          default: break;
        }
      }
    }
    return !CheckBoxHitArea(R, C.X, C.Y, X, Y);
  }
  // In the tree column, outside row 0, the special region is the expand box.
  if (FTreeGrid && IsTreeColumn(C.X) && C.Y != 0) return ExpandBoxHit(C.X, C.Y, X, Y);
  return false;
}

bool TLumenCustomViewGrid::ExpandBoxHit(int32_t ACol, int32_t ARow, int32_t X, int32_t Y) {
  if (!FTreeGrid) return false;
  const TGridCoord O = FLayout.MergedOrigin(ACol, ARow);
  // The box belongs to the merge run's last row: its children decide whether a box exists and its
  // level sets the indent.
  const int32_t Last = MergeRunLastRow(O.X, O.Y);
  if (!RowHasChildren(Last)) return false;
  const TRect Cell = BoxRect(FLayout.MergedBlock(O.X, O.Y));
  const int X0 = Cell.Left + FCellHorzMargin + GetRowLevel(Last) * 10;
  const int H = Cell.Bottom - Cell.Top;
  const int DY = Y - Cell.Top;
  // Example: a cell at x 0 that is 20 high, at level 1 with a horizontal margin of 2, gives X0 12,
  // so x 13 to 24 and DY 5 to 16 hit.
  return X > X0 && X < X0 + 13 && DY > H / 2 - 6 && DY < H / 2 + 7;
}

// ---------------------------------------------------------------- edit button

bool TLumenCustomViewGrid::InEditableArea(int32_t ACol, int32_t ARow) {
  // Editable means past the non-editable fixed columns and rows and inside the grid.
  return ACol >= FixedCols() - FixedEditCols() && ARow >= FixedRows() - FixedEditRows() && ACol < ColCount() &&
         ARow < RowCount();
}

// Worked out once per paint and current cell: finding a merged block asks
// the neighbours' merge ids, and answering may be costly.
TGridCoord TLumenCustomViewGrid::CurrentOrigin() {
  const TGridCoord Cur = Current();
  // The memo is used only during a paint, when FCanvas is set, and only for the same paint count
  // and current cell; outside a paint the origin is worked out on every call.
  if (FCanvas && FOriginMemo.Paint == PaintCount() && FOriginMemo.Current == Cur) return FOriginMemo.Origin;
  const TGridCoord Origin = FLayout.MergedOrigin(Cur.X, Cur.Y);
  if (FCanvas) FOriginMemo = {PaintCount(), Cur, Origin};
  return Origin;
}

bool TLumenCustomViewGrid::SelectedByDrawType(int32_t ACol, int32_t ARow) {
  const TGridCoord Cur = CurrentOrigin();
  switch (FEditStyleDrawType) {
    case sdtCurrentCell: return TGridCoord{ACol, ARow} == Cur;
    case sdtCurrentRow: {
      // A cell belongs to the current row when its merged block spans the current row; the
      // non-editable fixed columns are left out.
      const TGridRect B = FLayout.MergedBlock(ACol, ARow);
      return Current().Y >= B.Top && Current().Y <= B.Bottom && ACol >= FixedCols() - FixedEditCols();
    }
    case sdtCurrentCol: {
      const TGridRect B = FLayout.MergedBlock(ACol, ARow);
      return Current().X >= B.Left && Current().X <= B.Right && ARow >= FixedRows() - FixedEditRows();
    }
    // sdtAll picks every editable cell.
    case sdtAll: return InEditableArea(ACol, ARow);
    default: return false;
  }
}

bool TLumenCustomViewGrid::EditButtonCellRule(int32_t ACol, int32_t ARow) {
  // A button needs an editable, writable cell with a non-simple edit style; check-box,
  // centred-text and parted cells never get one.
  if (!InEditableArea(ACol, ARow) || !Options().Contains(goEditing)) return false;
  bool Can = true;
  // The editor mode is asked as for a Space key press.
  QueryEditorMode(ACol, ARow, u' ', Can);
  if (!Can || QueryReadOnly(ACol, ARow)) return false;
  if (GetEditStyle(ACol, ARow) == esSimple) return false;
  const uint8_t T = DataTypeOf(*this, ACol, ARow);
  return T != cdtCheckBox && T != cdtCentredText && T != cdtParted;
}

bool TLumenCustomViewGrid::ShowsEditButton(int32_t ACol, int32_t ARow) {
  return SelectedByDrawType(ACol, ARow) && EditButtonCellRule(ACol, ARow);
}

bool TLumenCustomViewGrid::InEditButtonArea(int32_t ACol, int32_t ARow, int32_t X) {
  // The button takes the rightmost FEditButtonWidth pixels of the merged block's box.
  const TRect R = BoxRect(FLayout.MergedBlock(ACol, ARow));
  return X >= R.Right - FEditButtonWidth && X < R.Right;
}

int32_t TLumenCustomViewGrid::ExcludeEditButtonWidth(int32_t ACol, int32_t ARow, int32_t AWidth) {
  // Widths are trimmed only when every cell shows its button (sdtAll), and never below the
  // button's own width: 15 with a 17-pixel button stays 15.
  if (FEditStyleDrawType != sdtAll) return AWidth;
  const TEditStyle S = GetEditStyle(ACol, ARow);
  if (S == esSimple || S == esMultiButton) return AWidth;
  return AWidth > FEditButtonWidth ? AWidth - FEditButtonWidth : AWidth;
}

// ---------------------------------------------------------------- mouse

void TLumenCustomViewGrid::MouseDown(Qt::MouseButton AButton, TShiftState AShift, int32_t X, int32_t Y, bool ADouble) {
  // The press is recorded before the base handler moves the current cell, so the button rule and
  // MouseUp can compare before and after.
  FPressPoint = {X, Y};
  FPressCurrent = Current();
  FPressButton = false;
  {
    const TGridCoord C = MouseCoord(X, Y);
    // -1, -1 marks a press outside any cell.
    FPressCell = C.X >= 0 && C.Y >= 0 ? FLayout.MergedOrigin(C.X, C.Y) : TGridCoord{-1, -1};
  }
  if (ADouble) {
    // The core fits the column through ColBorderDblClick.
    TLumenCustomDrawGrid::MouseDown(AButton, AShift, X, Y, ADouble);
    return;
  }
  // An open editor must agree to close first; when it refuses, the press is dropped entirely.
  if (EditorMode()) {
    if (!CanHideEditor()) return;
    HideEditor();
  }
  TLumenCustomDrawGrid::MouseDown(AButton, AShift, X, Y, ADouble);
  // While a column or row is being sized the size hint is shown and nothing else happens.
  if (GridState() == gsColSizing || GridState() == gsRowSizing) {
    UpdateSizeHint(X, Y, true);
    return;
  }
  if (AButton != Qt::LeftButton || FPressCell.X < 0) return;
  const TGridCoord Cell = FPressCell;
  // The expand box of a tree row toggles the whole merge run at once.
  if (FTreeGrid && IsTreeColumn(Cell.X) && Cell.Y >= FixedRows() - FixedEditRows() &&
      ExpandBoxHit(Cell.X, Cell.Y, X, Y)) {
    const int32_t First = MergeRunFirstRow(Cell.X, Cell.Y), Last = MergeRunLastRow(Cell.X, Cell.Y);
    SetRowsExpanded(First, Last, !GetRowExpanded(First));
    return;
  }
  // The button acts only when the press lands on its strip in a cell that shows one; rich-text
  // cells never press it from here.
  if (!InEditButtonArea(Cell.X, Cell.Y, X) || !SelectedByDrawType(Cell.X, Cell.Y) ||
      !EditButtonCellRule(Cell.X, Cell.Y) || DataTypeOf(*this, Cell.X, Cell.Y) == cdtRichText)
    return;
  // A press that moved the current cell does not press the button: in the row style only a change
  // of row counts, in the column style only a change of column, otherwise any change.
  bool Moved = false;
  switch (FEditStyleDrawType) {
    case sdtCurrentRow: Moved = FPressCurrent.Y != Current().Y; break;
    case sdtCurrentCol: Moved = FPressCurrent.X != Current().X; break;
    default: Moved = !(FPressCurrent == Current()); break;
  }
  if (Moved) return;
  FPressButton = true;
  const TEditStyle S = GetEditStyle(Cell.X, Cell.Y);
  // Ellipsis styles wait for the release; other styles act on the press, and FPressButton tells
  // MouseUp that the press hit a button.
  if (S != esEllipsis && S != esEllipsisReadOnly) PressEditButton();
}

void TLumenCustomViewGrid::MouseMove(TShiftState AShift, int32_t X, int32_t Y) {
  TLumenCustomDrawGrid::MouseMove(AShift, X, Y);
  if (GridState() == gsColSizing || GridState() == gsRowSizing) {
    UpdateSizeHint(X, Y, false);
    return;
  }
  // Comments follow the mouse only while the grid is idle.
  if (ShowComments && GridState() == gsNormal) UpdateCommentBox(X, Y);
}

void TLumenCustomViewGrid::MouseUp(Qt::MouseButton AButton, TShiftState AShift, int32_t X, int32_t Y) {
  // The press is read before the base handler and then cleared, so a later release without a press
  // finds no cell.
  const TGridCoord Press = FPressCell;
  const QPoint PressPoint = FPressPoint;
  TLumenCustomDrawGrid::MouseUp(AButton, AShift, X, Y);
  if (FHintBox) FHintBox->hide();
  FPressCell = {-1, -1};
  if (AButton != Qt::LeftButton || Press.X < 0 || FEditStyleDrawType == sdtNone) return;
  TGridCoord C = MouseCoord(X, Y);
  if (C.X < 0 || C.Y < 0) return;
  C = FLayout.MergedOrigin(C.X, C.Y);
  // Press and release must land in the same merged block and both inside its button strip; sliding
  // off before releasing cancels.
  if (!(C == Press) || !InEditButtonArea(C.X, C.Y, PressPoint.x()) || !InEditButtonArea(C.X, C.Y, X)) return;
  if (!ShowsEditButton(C.X, C.Y)) return;
  const TEditStyle S = GetEditStyle(C.X, C.Y);
  if (S == esEllipsis || S == esEllipsisReadOnly) {
    PressEditButton();
  } else if ((S == esDropDownWindow || S == esDropDownWindowReadOnly) && AutoDropDown == 1 && FPressButton) {
    PressEditButton();
  }
}

void TLumenCustomViewGrid::UpdateCommentBox(int32_t X, int32_t Y) {
  TGridCoord C = MouseCoord(X, Y);
  if (C.X < 0 || C.Y < 0) {
    if (FCommentBox) FCommentBox->hide();
    return;
  }
  const TGridCoord Under = C;
  // The comment is read from the merged block's origin.
  C = FLayout.MergedOrigin(C.X, C.Y);
  TCellAttrInfo A;
  GetCellAttr(C.X, C.Y, {caShowComment, caComment}, A);
  if (!A.ShowComment) {
    if (FCommentBox) FCommentBox->hide();
    return;
  }
  // The box is made on first need and kept; the destructor deletes it.
  if (!FCommentBox) {
    FCommentBox = new TCustomCommentBox(this);
    if (CursorSource) FCommentBox->CursorPos = CursorSource;
  }
  FCommentBox->SetText(A.Comment);
  const TRect R = BoxRect(FLayout.MergedBlock(Under.X, Under.Y));
  // The box is placed at the block's top-right corner, 10 pixels higher, which puts the pointer's
  // tip on that corner.
  FCommentBox->ShowAt(QPoint(R.Right, R.Top - 10));
}

void TLumenCustomViewGrid::UpdateSizeHint(int32_t X, int32_t Y, bool AShow) {
  if (!ShowSizeHint) return;
  if (!FHintBox) {
    FHintBox = new TCustomHintBox(this);
    if (CursorSource) FHintBox->CursorPos = CursorSource;
  }
  const bool Cols = GridState() == gsColSizing;
  // Start is the sized column's left edge on screen: the fixed columns before it, then the
  // scrolled columns from LeftCol, each with its grid line.
  const int32_t Index = SizingIndex();
  const int G = GridLineWidth();
  int Start = 0;
  if (Cols) {
    // Example: one fixed column 20 wide, LeftCol 3 and sizing column 5, with columns 3 and 4 each
    // 64 wide and grid lines of 1, give Start 21 + 65 + 65 = 151.
    for (int32_t C = 0; C < std::min(FixedCols(), Index); ++C) Start += GetColWidth(C) + G;
    for (int32_t C = LeftCol(); C < Index; ++C) Start += GetColWidth(C) + G;
  } else {
    for (int32_t R = 0; R < std::min(FixedRows(), Index); ++R) Start += GetRowHeight(R) + G;
    for (int32_t R = TopRow(); R < Index; ++R) Start += GetRowHeight(R) + G;
  }
  // The hint shows the new size: the sizing position less that edge.
  const int W = SizingPos() - Start;
  double Dpi = HintDpi;
  // HintDpi wins when positive; otherwise the screen's logical dpi, or 96 without a screen.
  if (Dpi <= 0) Dpi = screen() ? screen()->logicalDotsPerInchX() : 96.0;
  FHintBox->SetText(Cols ? ColumnSizeHintText(W, Dpi) : RowSizeHintText(W, Dpi));
  // A move only updates the text; the box is placed only when sizing starts.
  if (!AShow) return;
  const TGridCoord C = MouseCoord(X, Y);
  // The hint hides when the column index exceeds FixedCols and the row index exceeds FixedRows.
  if (C.X > FixedCols() && C.Y > FixedRows()) {
    FHintBox->hide();
    return;
  }
  // Column hints sit left of and below the cursor, row hints right of and above it; ShowAt takes
  // screen coordinates.
  const QPoint Local = Cols ? QPoint(X - 15, Y + 10) : QPoint(X + 15, Y - 10);
  FHintBox->ShowAt(viewport()->mapToGlobal(Local));
}

void TLumenCustomViewGrid::HideBoxes() {
  if (FCommentBox) FCommentBox->hide();
  if (FHintBox) FHintBox->hide();
}

bool TLumenCustomViewGrid::viewportEvent(QEvent* AEvent) {
  // Leaving either the viewport or the grid hides both pop-ups.
  if (AEvent->type() == QEvent::Leave) HideBoxes();
  return TLumenCustomDrawGrid::viewportEvent(AEvent);
}

bool TLumenCustomViewGrid::event(QEvent* AEvent) {
  if (AEvent->type() == QEvent::Leave) HideBoxes();
  return TLumenCustomDrawGrid::event(AEvent);
}

// ---------------------------------------------------------------- auto-fit

bool TLumenCustomViewGrid::ColBorderDblClick(int32_t X, int32_t Y) {
  const TGridCoord C = MouseCoord(X, Y);
  if (C.X < 0 || C.Y < 0 || C.X < FixedCols() - FixedEditCols()) return false;
  const TRect R = CellRect(C.X, C.Y);
  // Within 4 pixels of the right edge fits this column; within 5 of the left edge fits the nearest
  // visible column to the left.
  const bool NearRight = R.Right - X < 4, NearLeft = X - R.Left < 5;
  if (!NearRight && !NearLeft) return false;
  int32_t Target = C.X;
  if (NearLeft) {
    // Zero-width columns are passed over; with none visible to the left, Target falls to 0.
    Target = 0;
    for (int32_t K = C.X - 1; K >= 0; --K)
      if (GetColWidth(K) > 0) {
        Target = K;
        break;
      }
  }
  // A non-editable fixed column is not fitted, but the double click still counts as handled.
  if (Target >= FixedCols() - FixedEditCols()) AutoFitColumn(Target);
  return true;
}

int32_t TLumenCustomViewGrid::TextWidth(const std::string& AText, const QFont& AFont) {
  const QFontMetrics FM(AFont);
  int W = 0;
  // The widest line decides; CR LF, LF and CR all split lines.
  const QStringList Lines = Q(AText).split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
  for (const QString& L : Lines) W = std::max(W, FM.horizontalAdvance(L));
  return W;
}

void TLumenCustomViewGrid::AutoFitColumn(int32_t ACol) {
  if (ACol < 0 || ACol >= ColCount()) throw EGridException(SBadColIndex);
  int32_t Best = 0;
  for (int32_t R = 0; R < RowCount(); ++R) {
    // Rows 0 high, such as collapsed tree rows, do not count.
    if (GetRowHeight(R) <= 0) continue;
    TCellAttrInfo A;
    GetCellAttr(ACol, R, AllCellAttributes, A);
    int Image = 0;
    // Only images laid out left or right widen the column.
    if (FImages && A.ImageIndex != -1 && (A.ImageLayout == 0 || A.ImageLayout == 1))
      Image = FImages->Width() + A.LeftMargin + A.RightMargin;
    int Content;
    auto Text = [&] {
      // The cell being edited is measured by the editor's current text.
      const std::string T = EditorMode() && InplaceCol() == ACol && InplaceRow() == R ? GetEditorText()
                                                                                      : GetCellText(ACol, R);
      return TextWidth(T, CreateCellFont(ACol, R).Font);
    };
    // Tree cells add the indent: 10 pixels for each level plus one more, and 12 for the expand
    // box.
    if (FTreeGrid && IsTreeColumn(ACol)) Content = Text() + (GetRowLevel(R) + 1) * 10 + 12;
    else if (A.DataType == cdtCheckBox) Content = A.LeftMargin + A.RightMargin + 13;
    else if (A.DataType == cdtParted) Content = GetPartedCellWidth(ACol, R);
    else Content = Text();
    // Example: a 16-pixel image with margins 2 and 2 and a text 50 wide gives 20 + 50 + 4 = 74.
    Best = std::max(Best, Image + Content + A.LeftMargin + A.RightMargin);
  }
  // The column is never set narrower than 10 pixels.
  SetColWidth(ACol, std::max(10, Best));
}

// ---------------------------------------------------------------- measuring

TCellFont TLumenCustomViewGrid::CreateCellFont(int32_t ACol, int32_t ARow) {
  TCellAttrInfo A;
  // The same construction as DrawCell's cached font, but made fresh on every call.
  GetCellAttr(ACol, ARow, {caFontName, caFontSize, caFontColor, caFontStyles}, A);
  TCellFont F;
  F.Font = font();
  // The family is always replaced by the attribute's name; the size only when it is positive.
  F.Font.setFamily(Q(A.FontName));
  if (A.FontSize > 0) F.Font.setPointSize(A.FontSize);
  F.Font.setBold(A.FontStyles.Contains(fsBold));
  F.Font.setItalic(A.FontStyles.Contains(fsItalic));
  F.Font.setUnderline(A.FontStyles.Contains(fsUnderline));
  F.Font.setStrikeOut(A.FontStyles.Contains(fsStrikeOut));
  F.Color = A.FontColor;
  return F;
}

int32_t TLumenCustomViewGrid::GetRichTextHeight(int32_t ACol, int32_t ARow, int32_t AWidth) {
  return MeasureRichTextHeight(GetCellText(ACol, ARow), CreateCellFont(ACol, ARow).Font, AWidth);
}

int32_t TLumenCustomViewGrid::GetRichTextWidth(int32_t ACol, int32_t ARow) {
  const QFontMetrics FM(CreateCellFont(ACol, ARow).Font);
  int W = 0;
  // The width of the widest plain line of the rich text.
  for (const std::string& L : RichTextPlainLines(GetCellText(ACol, ARow))) W = std::max(W, FM.horizontalAdvance(Q(L)));
  return W;
}

// The painter wraps and then measures the same text at the same width:
// the last answer is kept for the second question.
const TLumenCustomViewGrid::TWrapMemo& TLumenCustomViewGrid::Wrapped(const std::string& AText, const QFont& AFont,
                                                                     int32_t AWidth) {
  // One entry is kept: the same text, font and width hit it, and any other request replaces it.
  if (FWrapMemo.Valid && FWrapMemo.Width == AWidth && FWrapMemo.Text == AText && FWrapMemo.Font == AFont)
    return FWrapMemo;
  FWrapMemo.Text = AText;
  FWrapMemo.Font = AFont;
  FWrapMemo.Width = AWidth;
  FWrapMemo.Lines = WrapTextToWidth(AText, AFont, AWidth);
  // LineCount is the number of CR LF separators plus one: "a\r\nb" counts 2.
  FWrapMemo.LineCount = 1;
  for (size_t P = FWrapMemo.Lines.find("\r\n"); P != std::string::npos; P = FWrapMemo.Lines.find("\r\n", P + 2))
    ++FWrapMemo.LineCount;
  // The height is lines times the font's line height, with no extra leading.
  FWrapMemo.LineHeight = QFontMetrics(AFont).height();
  FWrapMemo.Valid = true;
  return FWrapMemo;
}

std::string TLumenCustomViewGrid::WrapCellText(const std::string& AText, QPainter* ACanvas, int32_t AWidth) {
  // The painter's font is used when there is one, otherwise the grid's.
  return Wrapped(AText, ACanvas ? ACanvas->font() : font(), AWidth).Lines;
}

int32_t TLumenCustomViewGrid::GetTextHeight(const std::string& AText, QPainter* ACanvas, int32_t AWidth) {
  const TWrapMemo& M = Wrapped(AText, ACanvas ? ACanvas->font() : font(), AWidth);
  return M.LineCount * M.LineHeight;
}

// ---------------------------------------------------------------- properties

void TLumenCustomViewGrid::SetTreeGrid(bool AValue) {
  if (AValue == FTreeGrid) return;
  FTreeGrid = AValue;
  // Switching tree mode changes levels and row heights, so the memo and the layout are renewed.
  InvalidateTreeMemo();
  Relayout();
}

void TLumenCustomViewGrid::SetCellHorzMargin(uint8_t AValue) {
  if (AValue == FCellHorzMargin) return;
  FCellHorzMargin = AValue;
  // Margins only repaint; column widths are not changed.
  InvalidateGrid();
}

void TLumenCustomViewGrid::SetCellVertMargin(uint8_t AValue) {
  if (AValue == FCellVertMargin) return;
  FCellVertMargin = AValue;
  InvalidateGrid();
}

void TLumenCustomViewGrid::SetEditStyleDrawType(TEditStyleDrawType AValue) {
  if (AValue == FEditStyleDrawType) return;
  FEditStyleDrawType = AValue;
  InvalidateGrid();
}

// ---------------------------------------------------------------- rows and columns

void TLumenCustomViewGrid::SizeChanged(int32_t AOldColCount, int32_t ANewColCount, int32_t AOldRowCount,
                                       int32_t ANewRowCount) {
  TLumenCustomDrawGrid::SizeChanged(AOldColCount, ANewColCount, AOldRowCount, ANewRowCount);
  // New rows get tag 0 and start expanded; removed rows lose their entries from the end.
  FRowTags.resize(size_t(std::max(0, ANewRowCount)), 0);
  FRowExpanded.resize(size_t(std::max(0, ANewRowCount)), 1);
  // Row counts changed, so every memoised parent and hidden flag is stale.
  InvalidateTreeMemo();
}

void TLumenCustomViewGrid::Loaded() {
  TLumenCustomDrawGrid::Loaded();
  // After loading, every row's tag and expansion state start over.
  FRowTags.assign(size_t(RowCount()), 0);
  FRowExpanded.assign(size_t(RowCount()), 1);
  InvalidateTreeMemo();
}

// A resize lays the grid out again: what the tree memo holds may be stale
// by now, so it starts afresh with the next paint.
void TLumenCustomViewGrid::Resize() {
  TLumenCustomDrawGrid::Resize();
  InvalidateTreeMemo();
}

void TLumenCustomViewGrid::MoveColumn(int32_t AFromIndex, int32_t AToIndex) {
  // Both indices must name existing columns, or EGridException is thrown.
  if (AFromIndex < 0 || AToIndex < 0 || AFromIndex >= ColCount() || AToIndex >= ColCount())
    throw EGridException(SBadColIndex);
  TLumenCustomDrawGrid::MoveColumn(AFromIndex, AToIndex);
}

void TLumenCustomViewGrid::MoveRow(int32_t AFromIndex, int32_t AToIndex) {
  if (AFromIndex < 0 || AToIndex < 0 || AFromIndex >= RowCount() || AToIndex >= RowCount())
    throw EGridException(SBadRowIndex);
  // Equal indices leave everything as it is and the core is not asked.
  if (AFromIndex == AToIndex) return;
  EnsureRowArrays();
  // Tags and expansion flags travel with the row: moving 1 to 3 in [a, b, c, d] gives [a, c, d,
  // b].
  auto MoveIn = [&](auto& V) {
    auto Item = V[size_t(AFromIndex)];
    V.erase(V.begin() + AFromIndex);
    V.insert(V.begin() + AToIndex, Item);
  };
  MoveIn(FRowTags);
  MoveIn(FRowExpanded);
  InvalidateTreeMemo();
  // The core moves the heights, the current cell, the selection and the
  // editor, and repaints the rows between.
  TLumenCustomDrawGrid::MoveRow(AFromIndex, AToIndex);
  // Hidden rows may have moved: the layout is taken again even when every
  // row has the default height.
  if (!FLayout.RowHeights.Assigned()) RowHeightsChanged();
}

// ---------------------------------------------------------------- tree rows

void TLumenCustomViewGrid::InvalidateTreeMemo() {
  // A memo entry counts only while its Gen equals FTreeGen, so bumping the counter drops every
  // entry at once without touching the vector.
  if (++FTreeGen == 0) {
    // The counter came round: no old entry may look current.
    std::fill(FTreeMemo.begin(), FTreeMemo.end(), TTreeMemo{});
    FTreeGen = 1;
  }
}

void TLumenCustomViewGrid::Relayout() {
  // While an update is open only FPendingLayout is set; otherwise the scroll range and the paint
  // are renewed at once.
  ++FRelayoutCount;
  InvalidateTreeMemo();
  if (UpdateCount() > 0) {
    FPendingLayout = true;
    return;
  }
  UpdateScrollRange();
  InvalidateGrid();
}

uint8_t TLumenCustomViewGrid::GetRowLevel(int32_t ARow) {
  // A non-tree grid, fixed rows and rows outside the grid are always level 0; otherwise the
  // handler's answer starts from 0.
  if (!FTreeGrid || ARow < FixedRows() || ARow >= RowCount()) return 0;
  uint8_t L = 0;
  DoQueryRowLevel(ARow, L);
  return L;
}

// The nearest row above whose level is one less. Where a row on the way
// already knows its parent the walk jumps: a sibling's parent is the
// row's parent, and rows between a deeper row and its parent are deeper
// still (levels climb by one at most in a tree). Painting goes downwards,
// so every row but the first of a screen finds its parent through the row
// just above it, in the depth's worth of steps.
int32_t TLumenCustomViewGrid::WalkParent(int32_t ARow) {
  const uint8_t Level = GetRowLevel(ARow);
  if (Level == 0) return -1;
  int32_t Q = ARow - 1;
  while (Q >= FixedRows()) {
    const uint8_t L = GetRowLevel(Q);
    // Example: levels 0, 1, 2, 2, 1 in rows 3-7; asking row 7 (level 1) meets row 6 at level 2,
    // jumps to its known parent 4, which is level 1 and knows its parent 3, and returns 3.
    if (L == Level - 1) return Q;
    if (L >= Level && size_t(Q) < FTreeMemo.size() && FTreeMemo[size_t(Q)].Gen == FTreeGen &&
        FTreeMemo[size_t(Q)].Parent != -2) {
      const int32_t P = FTreeMemo[size_t(Q)].Parent;
      // A parent at or below the row it belongs to is not followed: the walk gives up with no
      // parent.
      if (P < 0 || P >= Q) return -1;
      if (L == Level) return P;
      Q = P;
      continue;
    }
    --Q;
  }
  return -1;
}

TLumenCustomViewGrid::TTreeMemo& TLumenCustomViewGrid::Memo(int32_t ARow) {
  // The vector follows the row count; when the count changes every entry is cleared.
  if (FTreeMemo.size() != size_t(RowCount())) FTreeMemo.assign(size_t(RowCount()), TTreeMemo{});
  TTreeMemo& M = FTreeMemo[size_t(ARow)];
  // Entries from an older generation are reset before use; the lookups treat Parent -2 and
  // negative flags as not yet answered.
  if (M.Gen != FTreeGen) {
    M = TTreeMemo{};
    M.Gen = FTreeGen;
  }
  return M;
}

int32_t TLumenCustomViewGrid::GetParentRow(int32_t ARow) {
  if (ARow < 0 || !FTreeGrid || ARow >= RowCount()) return -1;
  // The handler may answer and set Handled; otherwise the level walk decides. Answers below -1 are
  // stored as -1, meaning no parent.
  if (Memo(ARow).Parent != -2) return Memo(ARow).Parent;
  int32_t Parent = -1;
  bool Handled = false;
  DoQueryRowParent(ARow, Parent, Handled);
  if (!Handled) Parent = WalkParent(ARow);
  Memo(ARow).Parent = Parent < -1 ? -1 : Parent;
  return Memo(ARow).Parent;
}

bool TLumenCustomViewGrid::RowHidden(int32_t ARow) {
  const int32_t P = GetParentRow(ARow);
  // Rows without a parent, or naming themselves, are never hidden.
  if (P < 0 || P == ARow) return false;
  if (Memo(ARow).Hidden >= 0) return Memo(ARow).Hidden != 0;
  // Parents lie above their rows; an answer that does not is taken as no
  // parent rather than walked in a circle.
  const bool Hidden = P < ARow && (!GetRowExpanded(P) || RowHidden(P));
  // The answer is kept, so an ancestor's hidden state is worked out once per generation and shared
  // by all rows below it.
  Memo(ARow).Hidden = Hidden ? 1 : 0;
  return Hidden;
}

int32_t TLumenCustomViewGrid::GetRowHeight(int32_t ARow) {
  // Hidden tree rows are 0 high; collapsing a row acts on the layout only through this height.
  if (FTreeGrid && ARow >= FixedRows() && ARow < RowCount() && RowHidden(ARow)) return 0;
  return TLumenCustomDrawGrid::GetRowHeight(ARow);
}

bool TLumenCustomViewGrid::RowHasNextSibling(int32_t ARow) {
  if (ARow < 0 || !FTreeGrid) return false;
  bool HasNext = false, Handled = false;
  // The handler is asked on every call and its answer is not kept; only the base grid's answer is
  // memoised.
  DoQueryRowHasNextSibling(ARow, HasNext, Handled);
  if (Handled) return HasNext;
  if (ARow >= RowCount()) return false;
  if (Memo(ARow).NextSibling >= 0) return Memo(ARow).NextSibling != 0;
  const bool Next = TLumenCustomDrawGrid::RowHasNextSibling(ARow);
  Memo(ARow).NextSibling = Next ? 1 : 0;
  return Next;
}

bool TLumenCustomViewGrid::GetRowExpanded(int32_t ARow) {
  // Rows beyond the array read as expanded before the handler has its say.
  bool E = ARow >= 0 && size_t(ARow) < FRowExpanded.size() ? FRowExpanded[size_t(ARow)] != 0 : true;
  DoQueryRowExpanded(ARow, E);
  return E;
}

bool TLumenCustomViewGrid::RowExpanded(int32_t ARow) {
  // Out-of-range rows throw here; the core setter below ignores them instead.
  if (ARow < 0 || ARow >= RowCount()) throw EGridException(SBadRowIndex);
  return GetRowExpanded(ARow);
}

void TLumenCustomViewGrid::SetRowExpanded(int32_t ARow, bool AExpanded) {
  if (ARow < 0 || ARow >= RowCount()) throw EGridException(SBadRowIndex);
  SetRowExpandedCore(ARow, AExpanded);
}

void TLumenCustomViewGrid::SetRowExpandedCore(int32_t ARow, bool AExpanded) {
  EnsureRowArrays();
  if (ARow < 0 || size_t(ARow) >= FRowExpanded.size()) return;
  // An unchanged state does nothing: no handler call and no relayout.
  if ((FRowExpanded[size_t(ARow)] != 0) == AExpanded) return;
  // The handler is told before the flag changes.
  DoUpdateRowExpanded(ARow, AExpanded);
  FRowExpanded[size_t(ARow)] = AExpanded ? 1 : 0;
  Relayout();
}

void TLumenCustomViewGrid::SetRowsExpanded(int32_t AFirst, int32_t ALast, bool AExpanded) {
  // A single row goes through the one-row path, without the clamping below.
  if (AFirst == ALast) {
    SetRowExpandedCore(AFirst, AExpanded);
    return;
  }
  EnsureRowArrays();
  // The range is clamped to the grid, so a run reaching past the last row is cut at it.
  AFirst = std::max(0, AFirst);
  ALast = std::min(ALast, RowCount() - 1);
  bool Changed = false;
  for (int32_t R = AFirst; R <= ALast; ++R) {
    if ((FRowExpanded[size_t(R)] != 0) == AExpanded) continue;
    DoUpdateRowExpanded(R, AExpanded);
    FRowExpanded[size_t(R)] = AExpanded ? 1 : 0;
    Changed = true;
  }
  // One relayout covers the whole run, and only when a flag changed.
  if (Changed) Relayout();
}

void TLumenCustomViewGrid::SetRowExpandedStates(const std::vector<bool>& AStates) {
  // Allowed only inside an update and with one flag per row; no relayout starts, the memo is just
  // invalidated.
  LUMEN_ASSERT(UpdateCount() > 0, "SetRowExpandedStates outside an update");
  LUMEN_ASSERT(AStates.size() == size_t(RowCount()), "SetRowExpandedStates with a wrong length");
  FRowExpanded.assign(AStates.begin(), AStates.end());
  InvalidateTreeMemo();
}

int32_t TLumenCustomViewGrid::MergeRunLastRow(int32_t ACol, int32_t ARow) {
  // The run is followed down the column while the merge id matches: ids 0, 7, 7, 7, 0 in rows 0-4
  // give last row 3 from any of rows 1-3.
  if (!Options().Contains(goCellMerge)) return ARow;
  const int32_t Id = GetMergeID(ACol, ARow);
  if (Id == 0) return ARow;
  int32_t R = ARow;
  while (R + 1 < RowCount() && GetMergeID(ACol, R + 1) == Id) ++R;
  return R;
}

int32_t TLumenCustomViewGrid::MergeRunFirstRow(int32_t ACol, int32_t ARow) {
  // The same walk upwards: with ids 0, 7, 7, 7, 0 the first row is 1.
  if (!Options().Contains(goCellMerge)) return ARow;
  const int32_t Id = GetMergeID(ACol, ARow);
  if (Id == 0) return ARow;
  int32_t R = ARow;
  while (R - 1 >= 0 && GetMergeID(ACol, R - 1) == Id) --R;
  return R;
}

void TLumenCustomViewGrid::AdjustRowRange(const TGridRect& ARect, TGridRect& AResult) {
  AResult = ARect;
  if (!FTreeGrid) return;
  // Each row's descendants are added below it, so a range over a parent covers its subtree: row 4
  // with 3 descendants reaches row 7.
  for (int32_t R = ARect.Top; R <= ARect.Bottom; ++R)
    AResult.Bottom = std::max(AResult.Bottom, R + FLayout.GetDescendantCount(R));
}

void TLumenCustomViewGrid::SelectionChanged(TGridSelection* ASelection, TSelectoinNotification AAction) {
  TLumenCustomDrawGrid::SelectionChanged(ASelection, AAction);
  // In tree mode an added row selection is widened over the descendants of the rows it holds.
  if (AAction == snAdded && FTreeGrid) {
    if (auto* Rows = dynamic_cast<TRowSelection*>(ASelection)) {
      TGridRect W;
      AdjustRowRange(Rows->Rect(), W);
      Rows->LastRow = W.Bottom;
    }
  }
  // The handler runs after the core and after the widening, so it sees the final selection.
  if (OnSelectionChanged) OnSelectionChanged(this, ASelection, AAction);
}

// ---------------------------------------------------------------- freeze

void TLumenCustomViewGrid::BeginFreeze() {
  // Only the outermost freeze grabs the viewport; nested calls just count.
  if (FFreezeCount == 0) {
    LUMEN_ASSERT(FSnapshot.isNull(), "a snapshot is left from an earlier freeze");
    FSnapshot = viewport()->grab();
  }
  ++FFreezeCount;
}

void TLumenCustomViewGrid::EndFreeze() {
  if (FFreezeCount > 0) --FFreezeCount;
  // The snapshot is dropped when the last freeze ends; an extra EndFreeze leaves the count at 0.
  if (FFreezeCount == 0) FSnapshot = QPixmap();
}

void TLumenCustomViewGrid::paintEvent(QPaintEvent* AEvent) {
  // While frozen, the saved picture is painted instead of the cells.
  if (FFreezeCount > 0 && !FSnapshot.isNull()) {
    RunControlEvent([&] {
      QPainter P(viewport());
      P.drawPixmap(0, 0, FSnapshot);
    });
    return;
  }
  TLumenCustomDrawGrid::paintEvent(AEvent);
}

// ---------------------------------------------------------------- the cell painter

// A fixed cell's background (a gradient of many bands) is drawn once per
// look and size and then copied.
void TLumenCustomViewGrid::DrawFixedBackground(QPainter& P, const TRect& R, bool AHeader, bool AWhole,
                                               bool AHighlighted) {
  const int W = R.Right - R.Left, H = R.Bottom - R.Top;
  if (W <= 0 || H <= 0) return;
  const TLumenGridAppearance& A = GridThemeServices().Appearance();
  const QColor Brush = P.brush().color();
  // The key holds every input that changes the picture: size, the three flags with the flat and
  // themes bits, the brush and the theme colours. A highlighted header cell, for example, gives
  // flags 1 | 4 = 5.
  const TFixedKey Key{W,
                      H,
                      int(AHeader) | int(AWhole) << 1 | int(AHighlighted) << 2 | int(Flat()) << 3 |
                          int(GridThemeServices().GetThemesEnabled()) << 4,
                      Brush.rgba(),
                      uint32_t(A.GetFixedTopColor()),
                      uint32_t(A.GetFixedBottomColor()),
                      uint32_t(A.GetHighlightTopColor()),
                      uint32_t(A.GetHighlightBottomColor()),
                      uint32_t(A.GetWholeLineTint()),
                      uint32_t(A.GetRangeTint())};
  auto It = FFixedBackgrounds.find(Key);
  if (It == FFixedBackgrounds.end()) {
    // Past 256 pictures the whole cache is emptied rather than trimmed.
    if (FFixedBackgrounds.size() > 256) FFixedBackgrounds.clear();
    QPixmap Pix(W, H);
    // The picture starts filled with the painter's brush colour, and the fixed cell is drawn onto
    // it.
    Pix.fill(Brush);
    QPainter PP(&Pix);
    PP.setBrush(P.brush());
    PP.setPen(Qt::NoPen);
    DrawFixedCell(PP, TThemeRect(0, 0, W, H), AHeader, AWhole, AHighlighted, Flat());
    PP.end();
    It = FFixedBackgrounds.emplace(Key, Pix).first;
  }
  P.drawPixmap(R.Left, R.Top, It->second);
}

bool TLumenCustomViewGrid::HeaderTintApplies(int32_t ACol, int32_t ARow, TGridDrawState AState) {
  // Tinting needs highlighted headers, a fixed cell, data columns and rows, and a selection that
  // holds this cell's row or column.
  return HighlightHeaders && (AState & gdFixed) && FixedCols() < ColCount() && HasDataRows() &&
         Selections().ContainsRowOrCol(ACol, ARow);
}

TColor TLumenCustomViewGrid::CellColor(int32_t ACol, int32_t ARow, TGridDrawState AState, const TCellAttrInfo& AAttr) {
  // Fixed cells take the handler's colour with goFixedCellEvent, a selection tint in the flat
  // look, or FixedColor otherwise.
  if (AState & gdFixed) {
    if (Options().Contains(goFixedCellEvent)) return AAttr.BackColor;
    if (Flat() && HeaderTintApplies(ACol, ARow, AState)) return GetHeaderTint(Selections().CoversLine(ACol, ARow));
    return FixedColor;
  }
  TColor C = AAttr.BackColor;
  if (!SelectionTint) return C;
  const bool RowSelect = Options().Contains(goRowSelect);
  if (!RowSelect) {
    // Without row select the current block's origin gets a light blend (15) and selected cells a
    // stronger one (50 with focus, 30 without).
    if (TGridCoord{ACol, ARow} == CurrentOrigin()) return BlendColor(clHighlight, C, 15);
    if ((AState & gdSelected) && (!(AState & gdFocused) || Options().Contains(goDrawFocusSelected)))
      return BlendColor(clHighlight, C, hasFocus() ? 50 : 30);
    return C;
  }
  // With row select only the selected state tints the cell.
  if (AState & gdSelected) return BlendColor(clHighlight, C, 30);
  return C;
}

void TLumenCustomViewGrid::DrawFocusFrame(int32_t ACol, int32_t ARow, const TRect& ARect, TGridDrawState AState) {
  // The dotted frame is drawn only for the focused cell, when no always-open editor covers it and
  // focus-selected drawing is on without row select.
  if (!DefaultDrawing || !(AState & gdFocused)) return;
  if (Options().Contains(goEditing) && Options().Contains(goAlwaysShowEditor)) return;
  if (Options().Contains(goRowSelect) || !Options().Contains(goDrawFocusSelected)) return;
  TRect T;
  GetCellTextRect(ACol, ARow, ARect, T);
  QPen Pen(ToQColor(clHighlightText));
  Pen.setStyle(Qt::DotLine);
  FCanvas->setPen(Pen);
  FCanvas->setBrush(Qt::NoBrush);
  // One pixel less on each side, because QPainter draws an outline one pixel beyond the
  // rectangle's size.
  FCanvas->drawRect(QRect(T.Left, T.Top, T.Right - T.Left - 1, T.Bottom - T.Top - 1));
}

void TLumenCustomViewGrid::DrawCell(int32_t ACol, int32_t ARow, const TRect& ARect, TGridDrawState AState) {
  if (!DefaultDrawing || !FCanvas) return;
  QPainter& P = *FCanvas;
  // Font, pen and brush come back whatever a handler below does.
  struct TRestore {
    QPainter& P;
    QFont Font;
    QPen Pen;
    QBrush Brush;
    ~TRestore() {
      UseFont(P, Font);
      P.setPen(Pen);
      P.setBrush(Brush);
    }
  } Restore{P, P.font(), P.pen(), P.brush()};
  // Row style 2 paints the row like a fixed one.
  const bool FixedLike = GetRowStyle(ARow) == 2;
  TCellAttrInfo A;
  GetCellAttr(ACol, ARow,
              {caFontName, caFontSize, caFontColor, caFontStyles, caBackColor, caBottomLine, caShowComment}, A);
  // Neighbouring cells mostly share a font: it is built again only when
  // the cell's differs from the last one.
  if (!FCellFontValid || A.FontName != FCellFontName || A.FontSize != FCellFontSize ||
      !(A.FontStyles == FCellFontStyles)) {
    QFont F = font();
    F.setFamily(Q(A.FontName));
    if (A.FontSize > 0) F.setPointSize(A.FontSize);
    F.setBold(A.FontStyles.Contains(fsBold));
    F.setItalic(A.FontStyles.Contains(fsItalic));
    F.setUnderline(A.FontStyles.Contains(fsUnderline));
    F.setStrikeOut(A.FontStyles.Contains(fsStrikeOut));
    FCellFont = F;
    FCellFontName = A.FontName;
    FCellFontSize = A.FontSize;
    FCellFontStyles = A.FontStyles;
    FCellFontValid = true;
  }
  UseFont(P, FCellFont);
  const int G = GridLineWidth();
  const TColor Back = CellColor(ACol, ARow, AState, A);
  // Header rows under row select are drawn directly, without the cached picture.
  auto FixedBackground = [&](const TRect& R, TColor Brush) {
    P.setBrush(ToQColor(Brush));
    const bool Header = ARow < FixedRows() - FixedEditRows();
    if (Options().Contains(goRowSelect) && Header) {
      DrawFixedCell(P, ToTheme(R), true, false, false, Flat());
      return;
    }
    const bool Whole = Selections().CoversLine(ACol, ARow);
    DrawFixedBackground(P, R, Header, Whole, HeaderTintApplies(ACol, ARow, AState));
  };
  if (FixedLike) {
    TRect R = ARect;
    // A fixed-like row keeps its thick bottom line clear and reaches right over the grid line.
    if (A.BottomLine - G > 0) R.Bottom -= A.BottomLine - G;
    R.Right += G;
    FixedBackground(R, FixedColor);
  } else if (AState & gdFixed) {
    FixedBackground(ARect, Back);
  } else {
    P.fillRect(ToQRect(ARect), ToQColor(Back));
  }
  DrawFocusFrame(ACol, ARow, ARect, AState);
  // The before-draw handler paints over the background but under the lines and the content.
  DoBeforeDrawCell(ACol, ARow, ARect, AState);
  DrawCellLines(ACol, ARow, ARect, AState, FixedLike, Back);
  // A handled cell still gets its button and comment mark on top.
  const bool Handled = DoDrawCell(ACol, ARow, ARect, AState);
  if (!Handled) DrawCellContent(ACol, ARow, ARect, AState, Back);
  if (ShowsEditButton(ACol, ARow)) {
    const TRect B{ARect.Right - FEditButtonWidth, ARect.Top, ARect.Right, ARect.Bottom};
    DrawEditButton(P, ToTheme(B), GetEditStyle(ACol, ARow));
  }
  if (ShowCommentMark && A.ShowComment) {
    QPen Pen(Qt::red);
    Pen.setWidth(1);
    P.setPen(Pen);
    const int W = ARect.Right - ARect.Left, H = ARect.Bottom - ARect.Top;
    // The mark is a small red triangle in the top-right corner: rows of 5, 4, 3, 2 and 1 pixels,
    // cut to the cell's size.
    for (int K = 0; K < std::min(H, 5); ++K) {
      const int N = std::min(W, 5 - K);
      if (N > 0) DrawHorzLine(P, ARect.Right - N, ARect.Top + K, ARect.Right);
    }
  }
}

void TLumenCustomViewGrid::DrawCellLines(int32_t ACol, int32_t ARow, const TRect& ARect, TGridDrawState AState,
                                         bool AFixedLike, TColor ACellColor) {
  QPainter& P = *FCanvas;
  uint8_t RightLine = 0, BottomLine = 0;
  TCellAttrInfo Own;  // the diagonals are always the cell's own
  LineWidths(ACol, ARow, RightLine, BottomLine, &Own);
  const int G = GridLineWidth();
  const int L = ARect.Left, T = ARect.Top, R = ARect.Right, B = ARect.Bottom;
  const bool Fixed = ACol < FixedCols() || ARow < FixedRows();
  // Data cells with a line width of their own use BoundLineColor; fixed cells and plain grid lines
  // use GridLineColor.
  auto LineColor = [&](uint8_t Width) {
    if (AState & gdFixed) return GridLineColor;
    return Width > 0 ? BoundLineColor : GridLineColor;
  };
  {
    const int W = std::max<int>(G, BottomLine);
    if (Fixed || Options().Contains(goHorzLine)) {
      // The line sits in the grid line's place below the cell: a grid line of 1 and a bottom line
      // of 3 give Y = B + 1 - 2 = B - 1.
      const int Y = B + G - (W + 1) / 2;
      PenLine(P, LineColor(BottomLine), W, L, Y, R + G, Y);
    }
  }
  // Fixed-like rows draw no right line.
  if (!AFixedLike) {
    const int W = std::max<int>(G, RightLine);
    const int X = R + G - (W + 1) / 2;
    if (Fixed || Options().Contains(goVertLine)) {
      PenLine(P, LineColor(RightLine), W, X, B + G, X, T);
    } else {
      // No vertical lines: the cell's colour covers the line's place, and
      // the corner keeps the bottom line's end.
      PenLine(P, ACellColor, W, X, B + G, X, T);
      P.fillRect(QRect(R + G - W, B + G - W, W, W), ToQColor(LineColor(RightLine)));
    }
  }
  // The diagonals run corner to corner, including the grid line's pixels.
  if (Own.Diagonal > 0) PenLine(P, BoundLineColor, Own.Diagonal, L, T, R + G, B + G);
  if (Own.AntiDiagonal > 0) PenLine(P, BoundLineColor, Own.AntiDiagonal, R + G, T, L, B + G);
  // Where the right and lower neighbours' thick lines meet, the corner square is filled so the
  // joint has no notch; the last row and column have no such corner.
  if (ACol < ColCount() - 1 && ARow < RowCount() - 1) {
    // The cell below is asked only when the right one's line is thick.
    TCellAttrInfo Right, Below;
    GetCellAttr(ACol + 1, ARow, {caBottomLine}, Right);
    if (Right.BottomLine > 1) GetCellAttr(ACol, ARow + 1, {caRightLine}, Below);
    if (Right.BottomLine > 1 && Below.RightLine > 1)
      P.fillRect(QRect(R + G - Below.RightLine, B + G - Right.BottomLine, Below.RightLine, Right.BottomLine),
                 ToQColor(BoundLineColor));
  }
}

bool TLumenCustomViewGrid::DrawCellImage(const TCellAttrInfo& AAttr, TRect& ARect) {
  // True with no image, so the caller goes on with the whole rectangle.
  if (!FImages || AAttr.ImageIndex < 0 || AAttr.ImageIndex >= FImages->Count()) return true;
  QPainter& P = *FCanvas;
  const int W = FImages->Width() + AAttr.LeftMargin + AAttr.RightMargin;
  const int H = FImages->Height() + AAttr.TopMargin + AAttr.BottomMargin;
  TRect Area = ARect;
  // Area is the image's strip on its side; layouts other than 1, 2 and 3 put it on the left.
  switch (AAttr.ImageLayout) {
    case 1: Area.Left = std::max(ARect.Left, ARect.Right - W); break;
    case 2: Area.Bottom = std::min(ARect.Bottom, ARect.Top + H); break;
    case 3: Area.Top = std::max(ARect.Top, ARect.Bottom - H); break;
    default: Area.Right = std::min(ARect.Right, ARect.Left + W); break;
  }
  {
    TPainterGuard Guard(&P);
    // The drawing is clipped only when the strip is smaller than the image with its margins.
    if (Area.Right - Area.Left < W || Area.Bottom - Area.Top < H) P.setClipRect(ToQRect(Area), Qt::IntersectClip);
    // The image is centred in the strip and then shifted by its left and top margins.
    FImages->Draw(P, AAttr.LeftMargin + (Area.Left + Area.Right - W) / 2,
                  AAttr.TopMargin + (Area.Top + Area.Bottom - H) / 2, AAttr.ImageIndex);
  }
  // The strip is taken out of ARect, which the content uses next.
  switch (AAttr.ImageLayout) {
    case 1: ARect.Right = std::max(ARect.Left, ARect.Right - W); break;
    case 2: ARect.Top = std::min(ARect.Bottom, ARect.Top + H); break;
    case 3: ARect.Bottom = std::max(ARect.Top, ARect.Bottom - H); break;
    default: ARect.Left = std::min(ARect.Right, ARect.Left + W); break;
  }
  // False when nothing is left for the content.
  return ARect.Right > ARect.Left && ARect.Bottom > ARect.Top;
}

void TLumenCustomViewGrid::DrawCellCheckBox(const TRect& ARect, int AHorz, const std::string& AText) {
  int State;
  // Text starting with T is checked and F unchecked; anything else is grayed with
  // goAllowCheckBoxGrayed and not drawn at all without it.
  if (StartsWithTrue(AText)) State = 1;
  else if (StartsWithFalse(AText)) State = 0;
  else if (Options().Contains(goAllowCheckBoxGrayed)) State = 2;
  else return;
  // The box is 13 pixels square, smaller in a low cell.
  const int S = std::min(13, ARect.Bottom - ARect.Top + 1);
  int Left;
  if (AHorz == 1) Left = ARect.Left;
  else if (AHorz == 2) Left = ARect.Right - S;
  else Left = std::max(ARect.Left, (ARect.Left + ARect.Right - S) / 2 + 1);
  const int Top = (ARect.Top + ARect.Bottom - S) / 2 + 1;
  DrawCheckBox(*FCanvas, TThemeRect(Left, Top, Left + S, Top + S), State);
}

void TLumenCustomViewGrid::DrawCellRichText(const TRect& ARect, const TCellAttrInfo& AAttr, const std::string& AText,
                                            TColor ABack) {
  // The rich drawer is made on first use and reused for every cell.
  if (!FRichDraw) FRichDraw = std::make_unique<TRichSymbolDraw>();
  FRichDraw->Alignment = AAttr.HorzAlign == 2 ? Qt::AlignRight : AAttr.HorzAlign == 3 ? Qt::AlignHCenter : Qt::AlignLeft;
  FRichDraw->SetFont(FCanvas->font(), AAttr.FontColor);
  FRichDraw->BackColor = ABack;
  // The drawing box is raised 2 pixels and made 2 taller.
  FRichDraw->Draw(*FCanvas, AText, QRect(ARect.Left, ARect.Top - 2, ARect.Right - ARect.Left, ARect.Bottom - ARect.Top + 2));
}

void TLumenCustomViewGrid::DrawCellText(int32_t ACol, int32_t ARow, TRect ARect, int AHorz, int AVert,
                                        TGridDrawState AState, const TCellAttrInfo& AAttr, const std::string& AText) {
  QPainter& P = *FCanvas;
  // Cells picked by the draw type with a button style keep clear of the button's strip, unless the
  // cell is no wider than the button.
  if (SelectedByDrawType(ACol, ARow)) {
    const TEditStyle S = GetEditStyle(ACol, ARow);
    if (S != esSimple && S != esMultiButton && FEditButtonWidth < ARect.Right - ARect.Left)
      ARect.Right -= FEditButtonWidth;
  }
  const int Width = ARect.Right - ARect.Left;
  if (Width <= 0) return;
  const std::string Lines = WrapCellText(AText, &P, Width);
  // Vertical alignment 2 is bottom and 3 centred; other values stay at the top, as does text
  // taller than the cell. Example: space 30 and text 16 move Top down 14 for bottom, 7 for
  // centred.
  if (AVert == 2 || AVert == 3) {
    const int H = GetTextHeight(AText, &P, Width);
    const int Space = ARect.Bottom - ARect.Top;
    if (H < Space) ARect.Top += AVert == 2 ? Space - H : (Space - H) / 2;
  }
  TColor FontColor = AAttr.FontColor;
  // Fixed cells in a highlighted selection get their font colour blended towards purple when the
  // theme asks for it.
  if ((AState & gdFixed) && SelectionTint && HighlightHeaders && FixedCols() < ColCount() && HasDataRows() &&
      Selections().ContainsRowOrCol(ACol, ARow) && GridThemeServices().Appearance().GetHighlightSelectedHeaders())
    FontColor = BlendColor(0x800080, FontColor, 70);
  P.setPen(ToQColor(FontColor));
  P.setBrush(Qt::NoBrush);
  const QRect Box = ToQRect(ARect);
  // Symbol cells go to the symbol manager first, with alignment 2 passed as 1, 3 as 2 and anything
  // else as 0; if it draws the text, nothing more is done.
  if (AAttr.HandleSymbol) {
    bool Handled = false;
    DrawSymbolManager().Draw(P, GetSymbolScale(), Handled, Box, AHorz == 2 ? 1 : AHorz == 3 ? 2 : 0, AText);
    if (Handled) return;
  }
  const Qt::Alignment Align = (AHorz == 2 ? Qt::AlignRight : AHorz == 3 ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop;
  const QFontMetrics FM(P.font());
  const int LineHeight = FM.height(), Ascent = FM.ascent();
  int Y = ARect.Top;
  size_t Start = 0;
  bool First = true;
  // The first line is drawn even when the cell is lower than a line (cut
  // at the cell's edge); further lines only when they fit whole.
  while (Start <= Lines.size()) {
    // Lines are cut at the CR LF that WrapCellText put in.
    const size_t End = Lines.find("\r\n", Start);
    const std::string Line = Lines.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    if (!First && Y + LineHeight > ARect.Bottom) break;
    // Empty lines draw nothing but still take their height.
    if (!Line.empty()) {
      const bool Whole = Y + LineHeight <= ARect.Bottom;
      if (Whole && AHorz != 2 && AHorz != 3) {
        // A left-aligned whole line needs no layout: it is drawn at its
        // base line.
        P.drawText(QPoint(ARect.Left, Y + Ascent), Q(Line));
      } else {
        TPainterGuard Clip(&P);
        if (!Whole) P.setClipRect(Box, Qt::IntersectClip);
        P.drawText(QRect(ARect.Left, Y, Width, LineHeight), int(Align) | Qt::TextSingleLine, Q(Line));
      }
    }
    First = false;
    Y += LineHeight;
    if (End == std::string::npos) break;
    Start = End + 2;
  }
}

void TLumenCustomViewGrid::DrawCellContent(int32_t ACol, int32_t ARow, const TRect& ARect, TGridDrawState AState,
                                           TColor ACellColor) {
  std::string Text;
  // Row and column numbers are drawn centred both ways.
  int Horz = 3, Vert = 3;
  TCellAttrInfo A;
  GetCellAttr(ACol, ARow,
              {caFontColor, caHorzAlign, caVertAlign, caDataType, caLeftMargin, caTopMargin, caRightMargin,
               caBottomMargin, caHandleSymbol, caImageIndex, caImageLayout},
              A);
  const bool RowNo = Options().Contains(goShowRowNo) && ACol == 0 && FixedCols() > 0;
  const bool ColNo = !RowNo && Options().Contains(goShowColNo) && ARow == 0 && FixedRows() > 0 && ACol > 0;
  if (RowNo) {
    const int32_t First = FixedRows() - FixedEditRows();
    if (ARow >= First) Text = std::to_string(ARow - First + 1);
    A.DataType = cdtText;
  } else if (ColNo) {
    Text = GetColumnCaption(ACol);
    A.DataType = cdtText;
  } else {
    Text = GetCellText(ACol, ARow);
    // Alignment 0 means automatic: centred for check boxes, centred text and parted cells, right
    // for numbers, left for the rest.
    if (A.HorzAlign != 0) Horz = A.HorzAlign;
    else if (A.DataType == cdtCheckBox || A.DataType == cdtCentredText || A.DataType == cdtParted) Horz = 3;
    else if (A.DataType == cdtNumber) Horz = 2;
    else Horz = 1;
    Vert = A.VertAlign != 0 ? A.VertAlign : 3;
  }
  TRect R;
  GetCellTextRect(ACol, ARow, ARect, R);
  R.Left += A.LeftMargin;
  R.Right -= A.RightMargin;
  // Tree cells take only the side margins here; the tree painter places the rest itself.
  const bool TreeCell = FTreeGrid && IsTreeColumn(ACol) && ARow >= FixedRows() - FixedEditRows();
  if (TreeCell) {
    DrawTreeColumn(ACol, ARow, ARect, R, Horz, Vert, AState, A, Text, ACellColor);
    return;
  }
  R.Top += A.TopMargin;
  R.Bottom -= A.BottomMargin;
  // When the image leaves no room, the focus frame is drawn again over it and the content is
  // skipped.
  if (!DrawCellImage(A, R)) {
    DrawFocusFrame(ACol, ARow, ARect, AState);
    return;
  }
  if (A.DataType == cdtCheckBox) DrawCellCheckBox(R, Horz, Text);
  else if (A.DataType == cdtRichText) DrawCellRichText(R, A, Text, ACellColor);
  else if (!Text.empty()) DrawCellText(ACol, ARow, R, Horz, Vert, AState, A, Text);
}

void TLumenCustomViewGrid::DrawTreeColumn(int32_t ACol, int32_t ARow, const TRect& ACellRect, const TRect& ATextRect,
                                          int AHorz, int AVert, TGridDrawState AState, const TCellAttrInfo& AAttr,
                                          const std::string& AText, TColor ACellColor) {
  QPainter& P = *FCanvas;
  const int L = ATextRect.Left, T = ATextRect.Top, B = ATextRect.Bottom;
  // M is the vertical middle where the connectors meet.
  const int M = (T + B) / 2;
  const int V = GetRowLevel(ARow);
  // X is the expand box's centre: 10 pixels per level plus 6, so level 2 with L 4 gives 30, and
  // the box spans 24 to 37.
  const int X = L + V * 10 + 6;
  const int G = GridLineWidth();
  P.setBrush(Qt::NoBrush);
  {
    // The content starts 12 pixels right of X, after the box.
    TRect Content{X + 12, T + 2, ATextRect.Right, B};
    if (DrawCellImage(AAttr, Content)) {
      if (AAttr.DataType == cdtCheckBox) {
        // The check box is placed within the cell's full height, not the text rectangle's.
        DrawCellCheckBox(TRect{L + V * 10 + 12, ACellRect.Top, ACellRect.Right, ACellRect.Bottom}, AHorz, AText);
      } else if (AAttr.DataType == cdtRichText) {
        DrawCellRichText(Content, AAttr, AText, ACellColor);
      } else if (!AText.empty()) {
        DrawCellText(ACol, ARow, Content, AHorz, AVert, AState, AAttr, AText);
      }
    }
  }
  // Connectors use the grid line colour, or silver when that matches the background.
  QPen Pen(ToQColor(GridLineColor == Color ? clSilver : GridLineColor));
  Pen.setWidth(1);
  P.setPen(Pen);
  P.setBrush(Qt::NoBrush);
  // Children and siblings come from the merge run's last row, the same row ExpandBoxHit uses.
  const int32_t Last = MergeRunLastRow(ACol, ARow);
  const bool HasChildren = RowHasChildren(Last);
  const bool HasNext = RowHasNextSibling(Last);
  // A child row draws its elbow from the top down to the middle and across to the box; with a next
  // sibling the vertical runs on through the bottom grid line.
  if (V > 0) {
    DrawVertLine(P, T, X - 10, M);
    DrawHorzLine(P, X - 10, M, X - 6);
    if (HasNext) DrawVertLine(P, M, X - 10, B + G);
  }
  if (HasChildren) {
    const bool Expanded = GetRowExpanded(ARow);
    // An expanded parent draws a line from under the box down to the cell's bottom, towards its
    // first child.
    DrawExpandBox(P, TThemeRect(X - 6, M - 6, X + 7, M + 7), Expanded);
    P.setPen(Pen);
    if (Expanded) DrawVertLine(P, M + 6, X, B + G);
  } else if (V > 0) {
    DrawHorzLine(P, X - 6, M, X + 7);
  }
  // For each ancestor with a later sibling a vertical line passes through this row at that
  // ancestor's connector x (L + level * 10 - 4); the walk stops at level 0.
  for (int32_t A = GetParentRow(ARow); A >= 0; A = GetParentRow(A)) {
    const int W = GetRowLevel(A);
    if (W > 0 && RowHasNextSibling(A)) DrawVertLine(P, T, L + W * 10 - 4, B);
    if (W == 0) break;
  }
}
