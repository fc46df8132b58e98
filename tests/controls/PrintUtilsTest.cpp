/*
 * Checks the text-measuring helpers against QFontMetrics. Widths must equal horizontalAdvance and
 * heights the font height. Empty text gives 0×0, overwriting earlier values, and a null font
 * throws EAssertionFailed. Text that draws nothing must not throw, line height must be the pixel
 * size however the font was given, and concurrent measuring must match single-thread results.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <thread>

#include "LumenControlUtils.h"
#include "LumenPrintUtils.h"
#include "RecordingPaintDevice.h"
#include "SysUtils.h"

namespace {

TEST(PrintUtils, MeasuresAsTheFontMetricsDo) {
  ControlsTestApp();
  const QFont Font = LumenDefaultFont();
  const QFontMetrics FM(Font);
  for (const char* Text : {"土方开挖", "C30 混凝土", "m3", "单位工程（建筑）"}) {
    TSize Size;
    GetTextExtent(Text, &Font, Size);
    EXPECT_EQ(Size.cx, FM.horizontalAdvance(QString::fromUtf8(Text))) << Text;
    EXPECT_EQ(Size.cy, FM.height());
    EXPECT_EQ(TextWidthOf(Text, &Font), Size.cx);
  }
  TSize Empty{5, 5};
  GetTextExtent("", &Font, Empty);
  EXPECT_EQ(Empty.cx, 0);
  EXPECT_EQ(Empty.cy, 0);
  // The null font is only checked here, through TextWidthOf.
  EXPECT_THROW(TextWidthOf("x", nullptr), EAssertionFailed);
}

TEST(PrintUtils, TextThatDrawsNothingGivesWhatItMeasures) {
  ControlsTestApp();
  const QFont Font = LumenDefaultFont();
  TSize Size{-1, -1};
  // Zero-width joiner and a character no font on this system has.
  EXPECT_NO_THROW(GetTextExtent("\u200D", &Font, Size));
  EXPECT_GE(Size.cx, 0);
  EXPECT_NO_THROW(GetTextExtent("\U000E01EF", &Font, Size));
}

TEST(PrintUtils, LineHeightIsThePixelSizeWhicheverWayTheFontWasGiven) {
  ControlsTestApp();
  QFont ByPoints = LumenDefaultFont();
  QFont ByPixels = LumenDefaultFont();
  ByPixels.setPixelSize(12);
  // The text argument does not affect the result: "" and "任意" both give 12.
  EXPECT_EQ(FontLineHeight("", &ByPoints), 12);
  EXPECT_EQ(FontLineHeight("任意", &ByPixels), 12);
}

TEST(PrintUtils, MeasuresFromSeveralThreads) {
  ControlsTestApp();
  const QFont A = LumenDefaultFont();
  QFont B = A;
  B.setBold(true);
  const int WidthA = TextWidthOf("工程量清单", &A), WidthB = TextWidthOf("工程量清单", &B);
  std::vector<std::thread> Threads;
  std::atomic<int> Wrong{0};
  // Each thread alternates fonts by (I + T) % 2, so both fonts are measured at the same time; any
  // width differing from the one measured up front counts as wrong.
  for (int T = 0; T < 4; ++T)
    Threads.emplace_back([&, T] {
      for (int I = 0; I < 200; ++I)
        if (TextWidthOf("工程量清单", (I + T) % 2 ? &A : &B) != ((I + T) % 2 ? WidthA : WidthB)) ++Wrong;
    });
  for (auto& T : Threads) T.join();
  EXPECT_EQ(Wrong, 0);
}

}  // namespace
