/*
 * Tests the rich-text reader, rich-text measuring and drawing, and the symbol drawers. Runs
 * flattens a parsed document into a compact string so each RTF case compares against one literal.
 * The symbol tests check how texts are split into image, text and unit pieces, which drawer is
 * chosen, the bar-grade pictures, and where drawing places them, through a recording paint device.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <set>

#include "DrawSymbol.h"
#include "LumenControlUtils.h"
#include "RecordingPaintDevice.h"
#include "RichDraw.h"
#include "RichTextReader.h"
#include "TextCodec.h"

namespace {

#define PHI "\xCE\xA6"

// Flags appear in brackets only when at least one is set, and every run ends with '|'; a document
// with no runs gives an empty string.
std::string Runs(const TRichTextDoc& D) {
  // "text[biu sz color]|..." per paragraph, paragraphs split by "/".
  std::string S;
  for (size_t P = 0; P < D.Paragraphs.size(); ++P) {
    if (P > 0) S += "/";
    for (const TRichRun& R : D.Paragraphs[P].Runs) {
      S += R.Text;
      std::string F;
      if (R.Bold) F += "b";
      if (R.Italic) F += "i";
      if (R.Underline) F += "u";
      if (R.HalfPoints) F += std::to_string(R.HalfPoints);
      if (R.Color != clNone) F += "#" + std::to_string(R.Color);
      if (!F.empty()) S += "[" + F + "]";
      S += "|";
    }
  }
  return S;
}

}  // namespace

TEST(RichTextReader, ReadsTheWordsCellsUse) {
  struct Case {
    const char* Name;
    std::string Text;
    std::string Want;
  } Cases[] = {
      {"bold then a code-page character", "{\\rtf1\\ansi{\\b bold}\\'d6\\'d0}", "bold[b]|中|"},
      {"sizes, italic, underline off", "{\\rtf1\\fs28\\i big\\i0\\ul u\\ul0 n}", "big[i28]|u[u28]|n[28]|"},
      {"colour table", "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\\cf2 x\\cf1 y\\cf0 z}",
       "x[#16711680]|y[#255]|z|"},
      {"paragraphs, lines and tabs", "{\\rtf1 a\\par b\\line c\\tab d\\par}", "a|/b\nc\td|"},
      {"unicode with its skip count", "{\\rtf1\\uc1\\u20013?\\uc2\\u25991??x}", "中文x|"},
      {"negative unicode", "{\\rtf1\\u-3?}", "\xEF\xBF\xBD|"},
      {"skipped destinations and unknown words",
       "{\\rtf1{\\fonttbl{\\f0 SimSun;}}{\\*\\shpinst hidden}\\unknownword12 shown}", "shown|"},
      {"escaped braces", "{\\rtf1 a\\{b\\}\\\\}", "a{b}\\|"},
      {"groups restore the state", "{\\rtf1{\\b x}y}", "x[b]|y|"},
      {"plain text stays plain", "{rtf not really}\r\n第二行", "{rtf not really}|/第二行|"},
      {"cut short", "{\\rtf1{\\b abc", "abc[b]|"},
      {"a bad escape is skipped", "{\\rtf1 a\\'zzb}", "azzb|"},
      {"bytes that are no code-page text", "{\\rtf1 \\'ff\\'ff}", "\xEF\xBF\xBD\xEF\xBF\xBD|"},
  };
  for (const Case& K : Cases) EXPECT_EQ(Runs(ReadRichText(K.Text)), K.Want) << K.Name;
}

// One hundred thousand nested groups must be read without exhausting the stack, keeping text both
// inside and after them; as many unclosed groups yield no text.
TEST(RichTextReader, NestingIsBoundedAndNothingIsLost) {
  std::string Deep = "{\\rtf1";
  for (int I = 0; I < 100000; ++I) Deep += "{\\b ";
  Deep += "x";
  for (int I = 0; I < 100000; ++I) Deep += "}";
  Deep += "y}";
  const TRichTextDoc D = ReadRichText(Deep);
  EXPECT_EQ(D.PlainText(), "xy");
  std::string Open = "{\\rtf1";
  for (int I = 0; I < 100000; ++I) Open += "{";
  EXPECT_EQ(ReadRichText(Open).PlainText(), "");
}

// The same text must need strictly more height at widths 800, 150 and 60 as it wraps more.
TEST(RichDraw, HeightGrowsAsTheWidthNarrows) {
  ControlsTestApp();
  const QFont F = LumenDefaultFont();
  const std::string T = "{\\rtf1 {\\b 现浇混凝土}矩形柱 C30 商品混凝土，截面周长 1.8 m 以内，含模板及支架}";
  const int Wide = MeasureRichTextHeight(T, F, 800);
  const int Mid = MeasureRichTextHeight(T, F, 150);
  const int Narrow = MeasureRichTextHeight(T, F, 60);
  EXPECT_GT(Wide, 0);
  EXPECT_LT(Wide, Mid);
  EXPECT_LT(Mid, Narrow);
  EXPECT_EQ(MeasureRichTextHeight("", F, 100), 0);
  EXPECT_EQ(RichTextPlainLines("{\\rtf1 ab\\par 中文}"), (std::vector<std::string>{"ab", "中文"}));
}

TEST(RichDraw, DrawsIntoTheRectangleWithItsBackground) {
  ControlsTestApp();
  TRichSymbolDraw D;
  D.BackColor = clYellow;
  D.SetFont(LumenDefaultFont(), clBlack);
  QImage Img(200, 60, QImage::Format_RGB32);
  Img.fill(Qt::white);
  {
    QPainter P(&Img);
    D.Draw(P, "{\\rtf1{\\b \\'d6\\'d0}}", QRect(10, 10, 100, 30));
  }
  // (12, 38) lies inside the 10–110 × 10–40 rectangle and shows the background; (150, 38) lies
  // outside and stays white. A dark pixel in the top-left 20×20 shows that text was drawn.
  EXPECT_EQ(Img.pixelColor(12, 38), QColor(Qt::yellow));
  EXPECT_EQ(Img.pixelColor(150, 38), QColor(Qt::white)) << "nothing outside the rectangle";
  bool Ink = false;
  for (int X = 10; X < 30; ++X)
    for (int Y = 10; Y < 30; ++Y) Ink = Ink || Img.pixelColor(X, Y).lightness() < 100;
  EXPECT_TRUE(Ink);
}

// FindDrawer gives 0 for texts with PHI codes, 1 for unit texts and -1 for neither. Each case is
// split with the splitter that matches its drawer, and image pieces carry their bitmap name.
TEST(DrawSymbol, SegmentationAndTheDrawerChosen) {
  using K = TSymbolPiece;
  struct Case {
    std::string Text;
    int Drawer;
    std::vector<TSymbolPiece> Pieces;
  } Cases[] = {
      {PHI "16", 0, {{K::spImage, PHI "16", "SDIABFE"}}},
      {PHI "16@200", 0, {{K::spImage, PHI "16", "SDIABFE"}, {K::spText, "@200", ""}}},
      {"2" PHI "16+" PHI "A",
       0,
       {{K::spText, "2", ""}, {K::spImage, PHI "16", "SDIABFE"}, {K::spText, "+", ""}, {K::spImage, PHI "A", "SDIAA"}}},
      {PHI "16m2", 0, {{K::spImage, PHI "16", "SDIABFE"}, {K::spText, "m2", ""}}},
      {"10m3", 1, {{K::spText, "10", ""}, {K::spCube, "m3", ""}}},
      {"1#楼", 1, {{K::spText, "1", ""}, {K::spSmallHash, "#", ""}, {K::spText, "楼", ""}}},
      {"abc", -1, {{K::spText, "abc", ""}}},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(DrawSymbolManager().FindDrawer(C.Text), C.Drawer) << C.Text;
    const auto Got = C.Drawer == 1 ? SplitUnitText(C.Text) : SplitDiameterText(C.Text);
    EXPECT_EQ(Got, C.Pieces) << C.Text;
  }
  // Φ1 followed by 6 is the longer code where the table lists it first.
  EXPECT_EQ(SplitDiameterText(PHI "2" PHI "5").size(), 2u);
  // A character that once stood for a unit marker is just a character.
  const std::string Odd = CP936ToUTF8("\x8F\x70");
  EXPECT_EQ(SplitUnitText(Odd), (std::vector<TSymbolPiece>{{K::spText, Odd, ""}}));
  EXPECT_EQ(DrawSymbolManager().FindDrawer(Odd), -1);
}

// For each DiameterSymbols entry the picture must exist, be 12 pixels high, have a transparent
// corner and more than 10 opaque pixels. Comparing raw bytes in a set counts the distinct
// pictures, which must number 18; an unknown name gives a null image.
TEST(DrawSymbol, EveryBarGradePictureIsOurOwnAndDistinct) {
  ControlsTestApp();
  std::set<std::string> Seen;
  for (const TDiameterSymbolRec& R : DiameterSymbols) {
    const QImage I = BarGradeImage(R.BitmapName);
    ASSERT_FALSE(I.isNull()) << R.BitmapName;
    EXPECT_EQ(I.height(), 12);
    EXPECT_EQ(I.pixelColor(0, 0).alpha(), 0) << "white ground is transparent";
    int Ink = 0;
    for (int X = 0; X < I.width(); ++X)
      for (int Y = 0; Y < I.height(); ++Y) Ink += I.pixelColor(X, Y).alpha() > 128;
    EXPECT_GT(Ink, 10);
    Seen.insert(std::string(reinterpret_cast<const char*>(I.constBits()), size_t(I.sizeInBytes())));
  }
  EXPECT_EQ(Seen.size(), 18u);
  EXPECT_TRUE(BarGradeImage("SDIAX").isNull());
}

TEST(DrawSymbol, DrawingPlacesPicturesTextAndUnits) {
  ControlsTestApp();
  TRecordingPaintDevice D(300, 100);
  QPainter P(&D);
  P.setFont(LumenDefaultFont());
  bool Handled = false;
  // Two PHI codes in the text give two images, left to right, with their top at the rectangle's
  // top 5.
  DrawSymbolManager().Draw(P, 100, Handled, QRect(10, 5, 200, 20), 0, "2" PHI "16+" PHI "A");
  ASSERT_TRUE(Handled);
  std::vector<TPaintRecord> Images = D.RecordsOf(TPaintRecord::pkImage);
  ASSERT_EQ(Images.size(), 2u);
  EXPECT_LT(Images[0].Rect.left(), Images[1].Rect.left());
  EXPECT_EQ(Images[0].Rect.top(), 5);
  EXPECT_EQ(P.brush().style(), Qt::NoBrush) << "the brush is put back";

  // Right alignment of a single leading code: the picture at the right.
  D.Clear();
  DrawSymbolManager().Draw(P, 200, Handled, QRect(10, 5, 200, 20), 1, PHI "B");
  Images = D.RecordsOf(TPaintRecord::pkImage);
  ASSERT_EQ(Images.size(), 1u);
  // With alignment 1, the picture ends at 210, the rectangle's left 10 plus its width 200.
  EXPECT_EQ(Images[0].Rect.right(), 210);
  EXPECT_EQ(Images[0].Rect.height(), 24) << "scaled";

  // A missing picture never blanks the cell: the code is written out.
  D.Clear();
  // ImageSource is saved and put back after the call so later drawing uses the real pictures
  // again.
  auto Saved = DrawSymbolManager().ImageSource;
  DrawSymbolManager().ImageSource = [](const std::string&) { return QImage(); };
  DrawSymbolManager().Draw(P, 100, Handled, QRect(10, 5, 200, 20), 0, PHI "16");
  DrawSymbolManager().ImageSource = Saved;
  bool Written = false;
  for (const TPaintRecord& R : D.RecordsOf(TPaintRecord::pkText)) Written = Written || R.Text == QString::fromUtf8(PHI "16");
  EXPECT_TRUE(Written);

  // 10m3: "10m" in the cell's font, then a smaller 3 at the same top.
  D.Clear();
  DrawSymbolManager().Draw(P, 100, Handled, QRect(10, 5, 200, 20), 0, "10m3");
  const auto Texts = D.RecordsOf(TPaintRecord::pkText);
  // "10m3" produces four text records, with "m" third and "3" fourth; the fourth must have a
  // smaller point size and start further right.
  ASSERT_EQ(Texts.size(), 4u);
  EXPECT_EQ(Texts[2].Text, "m");
  EXPECT_EQ(Texts[3].Text, "3");
  EXPECT_LT(Texts[3].Font.pointSizeF(), Texts[2].Font.pointSizeF());
  EXPECT_GT(Texts[3].Points[0].x(), Texts[2].Points[0].x());
  // Not a symbol text: not taken.
  DrawSymbolManager().Draw(P, 100, Handled, QRect(10, 5, 200, 20), 0, "abc");
  EXPECT_FALSE(Handled);
}
