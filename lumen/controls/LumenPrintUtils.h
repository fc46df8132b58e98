// Text measuring for a given font without a window: the grid's geometry
// sizes parted cells with it and the in-place editor its text. Metrics are
// kept per font, not built per call; one lock guards them, so the routines
// may be called from more than one thread.
#pragma once

#include <string>

class QFont;

struct TSize {
  int cx = 0;
  int cy = 0;
};

// ASize is zeroed first and stays 0 x 0 for an empty text. Text that draws
// nothing (zero-width characters, missing glyphs) gives what it measures.
void GetTextExtent(const std::string& AText, const QFont* AFont, TSize& ASize);
int TextWidthOf(const std::string& AText, const QFont* AFont);
// The font's pixel height; the text is not looked at.
int FontLineHeight(const std::string& AText, const QFont* AFont);
