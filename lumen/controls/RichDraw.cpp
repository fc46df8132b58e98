/*
 * Turns a cell's text into a laid-out QTextDocument and paints it. LoadRichDocument maps the
 * reader's paragraphs and runs onto blocks and formatted fragments. A TCustomRichDraw keeps one
 * document and the text last loaded into it. Draw calls PrepareEditor, LoadText, AfterLoad and
 * Render in that order, so the font is settled before layout and a subclass can adjust the loaded
 * document before it is painted.
 */
#include "RichDraw.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <cmath>

#include "LumenControlUtils.h"
#include "LumenGridTypesQt.h"

bool SameFont(const QFont& A, const QFont& B) {
  return A.family() == B.family() && A.pointSizeF() == B.pointSizeF() && A.pixelSize() == B.pixelSize() &&
         A.bold() == B.bold() && A.italic() == B.italic() && A.underline() == B.underline() &&
         A.strikeOut() == B.strikeOut() && A.fixedPitch() == B.fixedPitch();
}

void LoadRichDocument(QTextDocument& ADoc, const TRichTextDoc& AText, const QFont& AFont, TColor AColor,
                      Qt::Alignment AAlignment) {
  ADoc.clear();
  ADoc.setDefaultFont(AFont);
  ADoc.setDocumentMargin(0);
  QTextCursor C(&ADoc);
  QTextBlockFormat Block;
  Block.setAlignment(AAlignment);
  Block.setTopMargin(0);
  Block.setBottomMargin(0);
  bool First = true;
  for (const TRichParagraph& P : AText.Paragraphs) {
    // A cleared document already holds one block, so the first paragraph only restyles it;
    // inserting a block there would leave an empty first line.
    if (First) {
      C.setBlockFormat(Block);
      First = false;
    } else {
      C.insertBlock(Block);
    }
    for (const TRichRun& R : P.Runs) {
      QTextCharFormat F;
      QFont Font = AFont;
      // A run can add bold, italic or underline to the base font but never remove what the base
      // font already has.
      Font.setBold(R.Bold || AFont.bold());
      Font.setItalic(R.Italic || AFont.italic());
      Font.setUnderline(R.Underline || AFont.underline());
      // Sizes are in half points, so 24 gives 12 points; 0 keeps the base size.
      if (R.HalfPoints > 0) Font.setPointSizeF(R.HalfPoints / 2.0);
      F.setFont(Font);
      F.setForeground(ToQColor(R.Color == clNone ? AColor : R.Color));
      QString Text = QString::fromUtf8(R.Text.data(), qsizetype(R.Text.size()));
      // A line break inside a paragraph becomes a line separator, which breaks the line within the
      // same block instead of starting a new paragraph.
      Text.replace(QChar('\n'), QChar(QChar::LineSeparator));
      C.insertText(Text, F);
    }
  }
}

int MeasureRichTextHeight(const std::string& AText, const QFont& AFont, int AWidth) {
  if (AText.empty()) return 0;
  QTextDocument Doc;
  LoadRichDocument(Doc, ReadRichText(AText), AFont, clBlack, Qt::AlignLeft);
  // A width of zero or less is taken as one pixel, and a fractional height is rounded up, so 15.2
  // becomes 16.
  Doc.setTextWidth(std::max(1, AWidth));
  return int(std::ceil(Doc.size().height()));
}

std::vector<std::string> RichTextPlainLines(const std::string& AText) {
  std::vector<std::string> Lines;
  const std::string Plain = ReadRichText(AText).PlainText();
  size_t Start = 0;
  // The split yields one more line than there are newlines: an empty text gives one empty line,
  // and "a\n" gives "a" and "".
  while (true) {
    const size_t End = Plain.find('\n', Start);
    Lines.push_back(Plain.substr(Start, End == std::string::npos ? std::string::npos : End - Start));
    if (End == std::string::npos) break;
    Start = End + 1;
  }
  return Lines;
}

TCustomRichDraw::TCustomRichDraw() : FFont(LumenDefaultFont()) {}
TCustomRichDraw::~TCustomRichDraw() = default;

void TCustomRichDraw::SetFont(const QFont& AFont, TColor AColor) {
  // The check runs before the assignment, so a changed font or colour marks the cached document
  // stale.
  if (!SameFont(FFont, AFont) || AColor != FontColor) FLoadedValid = false;
  if (!SameFont(FFont, AFont)) FFont = AFont;
  FontColor = AColor;
}

void TCustomRichDraw::PrepareEditor() {
  if (FFont.pointSizeF() <= 0 && FFont.pixelSize() <= 0) FFont.setPointSize(DefaultFontSize);
}

void TCustomRichDraw::LoadText(const std::string& AText) {
  // The same cell painted again reuses the laid-out document.
  if (FLoadedValid && FLoaded == AText && FDoc.defaultTextOption().alignment() == Alignment) return;
  // Alignment goes into each block and into the default text option; the cache check above
  // compares the latter.
  LoadRichDocument(FDoc, ReadRichText(AText), FFont, FontColor, Alignment);
  QTextOption O = FDoc.defaultTextOption();
  O.setAlignment(Alignment);
  FDoc.setDefaultTextOption(O);
  FLoaded = AText;
  FLoadedValid = true;
}

void TCustomRichDraw::Render(QPainter& APainter, const QRect& ARect) {
  if (ARect.width() <= 0 || ARect.height() <= 0) return;
  APainter.save();
  if (BackColor != clNone) APainter.fillRect(ARect, ToQColor(BackColor));
  // The width is set on every paint because one cached document serves rectangles of different
  // widths.
  FDoc.setTextWidth(ARect.width());
  APainter.translate(ARect.topLeft());
  const QRect Clip(0, 0, ARect.width(), ARect.height());
  APainter.setClipRect(Clip, Qt::IntersectClip);
  QAbstractTextDocumentLayout::PaintContext Ctx;
  Ctx.clip = Clip;
  Ctx.palette.setColor(QPalette::Text, ToQColor(FontColor));
  FDoc.documentLayout()->draw(&APainter, Ctx);
  APainter.restore();
}

void TCustomRichDraw::Draw(QPainter& APainter, const std::string& AText, const QRect& ARect) {
  PrepareEditor();
  LoadText(AText);
  AfterLoad();
  Render(APainter, ARect);
}
