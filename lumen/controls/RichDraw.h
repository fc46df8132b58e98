// Draws a cell's rich text into a rectangle of any painter and measures its
// height. The text is read by our own rich-text reader and laid out by a
// QTextDocument, which a drawer keeps and reuses for every cell.
#pragma once

#include <QFont>
#include <QRect>
#include <QTextDocument>
#include <memory>
#include <string>
#include <vector>

#include "LumenGridTypes.h"
#include "RichTextReader.h"

class QPainter;

// True for the same font in every respect that changes the drawing.
bool SameFont(const QFont& A, const QFont& B);

// Fills ADoc with a read rich text (or plain text) in AFont and AColor,
// paragraphs aligned by AAlignment.
void LoadRichDocument(QTextDocument& ADoc, const TRichTextDoc& AText, const QFont& AFont, TColor AColor,
                      Qt::Alignment AAlignment);

// The height in pixels that AText needs at AWidth pixels in AFont; 0 for an
// empty text.
int MeasureRichTextHeight(const std::string& AText, const QFont& AFont, int AWidth);
// The text's lines as plain text.
std::vector<std::string> RichTextPlainLines(const std::string& AText);

class TCustomRichDraw {
public:
  TCustomRichDraw();
  virtual ~TCustomRichDraw();
  TCustomRichDraw(const TCustomRichDraw&) = delete;
  TCustomRichDraw& operator=(const TCustomRichDraw&) = delete;

  TColor BackColor = clNone;  // clNone: no background
  TColor FontColor = clBlack;
  Qt::Alignment Alignment = Qt::AlignLeft;
  const QFont& Font() const { return FFont; }
  void SetFont(const QFont& AFont, TColor AColor);

  virtual void PrepareEditor();
  virtual void AfterLoad() {}
  virtual void Render(QPainter& APainter, const QRect& ARect);
  void LoadText(const std::string& AText);
  void Draw(QPainter& APainter, const std::string& AText, const QRect& ARect);
  QTextDocument& Document() { return FDoc; }

private:
  QFont FFont;
  QTextDocument FDoc;
  std::string FLoaded;
  bool FLoadedValid = false;
};

class TRichTextDraw : public TCustomRichDraw {};
class TRichSymbolDraw : public TRichTextDraw {};
