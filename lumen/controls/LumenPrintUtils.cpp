/*
 * Measures the width and height of UTF-8 text, and a font's pixel height, through a shared cache
 * of metrics kept per font. Each public routine takes GLock before calling EntryOf, which finds
 * the font's entry or builds one, so the cache and GLast change only under the lock. TextWidthOf
 * goes through GetTextExtent.
 */
#include "LumenPrintUtils.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QString>
#include <mutex>
#include <vector>

#include "SysUtils.h"

namespace {

struct TFontEntry {
  QFont Font;
  QFontMetrics Metrics;
  int PixelHeight;
};

std::mutex GLock;
// A handful of fonts are in use at a time; the last one is checked first.
std::vector<TFontEntry> GFonts;
size_t GLast = 0;
constexpr size_t MaxFonts = 32;

// Call with GLock held.
const TFontEntry& EntryOf(const QFont& Font) {
  if (GLast < GFonts.size() && GFonts[GLast].Font == Font) return GFonts[GLast];
  for (size_t I = 0; I < GFonts.size(); ++I)
    if (GFonts[I].Font == Font) {
      GLast = I;
      return GFonts[I];
    }
  // Past 32 fonts the entry added first is dropped; erasing shifts the rest down, so GLast is set
  // again just below.
  if (GFonts.size() >= MaxFonts) GFonts.erase(GFonts.begin());
  GFonts.push_back(TFontEntry{Font, QFontMetrics(Font), QFontInfo(Font).pixelSize()});
  GLast = GFonts.size() - 1;
  return GFonts.back();
}

}  // namespace

void GetTextExtent(const std::string& AText, const QFont* AFont, TSize& ASize) {
  LUMEN_ASSERT(AFont != nullptr, "GetTextExtent: no font");
  ASize = TSize{};
  if (AText.empty()) return;
  const QString Text = QString::fromUtf8(AText.data(), qsizetype(AText.size()));
  std::lock_guard<std::mutex> Guard(GLock);
  const TFontEntry& E = EntryOf(*AFont);
  ASize.cx = E.Metrics.horizontalAdvance(Text);
  ASize.cy = E.Metrics.height();
}

int TextWidthOf(const std::string& AText, const QFont* AFont) {
  TSize Size;
  GetTextExtent(AText, AFont, Size);
  return Size.cx;
}

int FontLineHeight(const std::string&, const QFont* AFont) {
  LUMEN_ASSERT(AFont != nullptr, "FontLineHeight: no font");
  std::lock_guard<std::mutex> Guard(GLock);
  // This is QFontInfo's pixel size, not the metrics' line height that GetTextExtent reports as cy.
  return EntryOf(*AFont).PixelHeight;
}
