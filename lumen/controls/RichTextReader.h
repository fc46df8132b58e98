// A small reader of rich text (RTF) as project data carries it in cells:
// groups, bold, italic, underline, font size, colour from the colour table,
// paragraph and line breaks, tabs, code-page 936 bytes and Unicode escapes.
// Destinations it does not show (font tables, pictures, anything starred)
// are skipped, and unknown control words are ignored. It needs no window
// code, so the fuzzing harness builds it alone. Any input is read without
// failing: nesting deeper than MaxRichTextDepth is read as text of the
// deepest group, and a text cut short ends where it ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "LumenGridTypes.h"

constexpr int MaxRichTextDepth = 64;

struct TRichRun {
  std::string Text;  // UTF-8; '\t' for a tab, '\n' for a line break inside the paragraph
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  int32_t HalfPoints = 0;  // 0: the drawer's font size
  TColor Color = clNone;   // clNone: the drawer's font colour
};

struct TRichParagraph {
  std::vector<TRichRun> Runs;
};

struct TRichTextDoc {
  std::vector<TRichParagraph> Paragraphs;
  // The text of every paragraph, lines joined with '\n'.
  std::string PlainText() const;
};

// True when the text starts with "{\rtf".
bool IsRichText(std::string_view AText);
// Reads a rich text; a text that is not rich text becomes its lines as
// plain paragraphs.
TRichTextDoc ReadRichText(std::string_view AText);
