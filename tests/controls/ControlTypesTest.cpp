/*
 * Checks the control layer's translation helpers and services. These are Qt key events to
 * virtual-key numbers and back, modifiers and buttons to a shift state, and colour constants
 * through a palette. Also covered are the guard that runs event handlers and reports failures in a
 * message box, the default font and the image list. A second group confirms that the default font
 * has a glyph for every character of the demo sample texts.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QPalette>

#include "LumenControlUtils.h"
#include "LumenGridTypesQt.h"
#include "LumenImageList.h"
#include "RecordingPaintDevice.h"
#include "SysUtils.h"
#include "VelaMsgBox.h"

namespace {

TEST(ControlTypes, KeyEventsTranslateToTheNumbersKeyRulesUse) {
  ControlsTestApp();
  struct Case {
    int QtKey;
    Qt::KeyboardModifiers Mods;
    uint16_t Expected;
  } Cases[] = {
      {Qt::Key_Delete, Qt::NoModifier, 46},
      {Qt::Key_C, Qt::ControlModifier, 67},
      {Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, 'V'},
      {Qt::Key_Exclam, Qt::ShiftModifier, '1'},  // Shift+1 keeps the digit's number
      {Qt::Key_5, Qt::KeypadModifier, VK_NUMPAD0 + 5},
      {Qt::Key_Plus, Qt::KeypadModifier, VK_ADD},
      {Qt::Key_Enter, Qt::KeypadModifier, VK_RETURN},
      {Qt::Key_Return, Qt::NoModifier, VK_RETURN},
      {Qt::Key_Escape, Qt::NoModifier, VK_ESCAPE},
      {Qt::Key_F5, Qt::NoModifier, 116},
      {Qt::Key_Backtab, Qt::ShiftModifier, VK_TAB},
      {Qt::Key_PageDown, Qt::NoModifier, VK_NEXT},
      {Qt::Key_Insert, Qt::NoModifier, VK_INSERT},
      {Qt::Key_Minus, Qt::NoModifier, VK_OEM_MINUS},
      {Qt::Key_unknown, Qt::NoModifier, 0},
  };
  // The key number is streamed in hex on failure to tell the cases apart.
  for (const Case& C : Cases) {
    QKeyEvent E(QEvent::KeyPress, C.QtKey, C.Mods);
    EXPECT_EQ(VirtualKeyOf(E), C.Expected) << std::hex << C.QtKey;
  }
  // Round trip: each virtual key goes to a Qt key and back. Keypad digits need KeypadModifier on
  // the way back, and other keys need none.
  for (uint16_t VK : {uint16_t(46), uint16_t(67), VK_RETURN, VK_F1, uint16_t(VK_NUMPAD0 + 3), VK_LEFT})
    EXPECT_EQ(VirtualKeyOf(QtKeyOf(VK), VK >= VK_NUMPAD0 && VK <= VK_NUMPAD0 + 9 ? Qt::KeypadModifier
                                                                                  : Qt::NoModifier),
              VK);
}

TEST(ControlTypes, ShiftStateCarriesModifiersAndButtons) {
  const TShiftState S = ShiftStateOf(Qt::ShiftModifier | Qt::ControlModifier, Qt::LeftButton);
  EXPECT_TRUE(S.Contains(ssShift));
  EXPECT_TRUE(S.Contains(ssCtrl));
  EXPECT_TRUE(S.Contains(ssLeft));
  EXPECT_FALSE(S.Contains(ssAlt));
  // With no modifiers and no button argument the state is empty.
  EXPECT_TRUE(ShiftStateOf(Qt::NoModifier).Empty());
}

TEST(ControlTypes, SystemColoursResolveThroughThePalette) {
  ControlsTestApp();
  QPalette P;
  P.setColor(QPalette::Active, QPalette::Button, QColor(1, 2, 3));
  P.setColor(QPalette::Active, QPalette::Highlight, QColor(4, 5, 6));
  P.setColor(QPalette::Active, QPalette::HighlightedText, QColor(7, 8, 9));
  P.setColor(QPalette::Active, QPalette::Base, QColor(10, 11, 12));
  P.setColor(QPalette::Active, QPalette::Text, QColor(13, 14, 15));
  P.setColor(QPalette::Active, QPalette::ToolTipBase, QColor(16, 17, 18));
  struct Case {
    TColor In;
    TColor Out;
  } Cases[] = {
      {clBtnFace, RGB(1, 2, 3)},       {clHighlight, RGB(4, 5, 6)},  {clHighlightText, RGB(7, 8, 9)},
      {clWindow, RGB(10, 11, 12)},     {clWindowText, RGB(13, 14, 15)}, {clInfoBk, RGB(16, 17, 18)},
      {clGradientInactiveCaption, RGB(215, 228, 242)},
      {0x00123456, 0x00123456},        {clNone, clBlack},
  };
  // Palette-backed constants take their colour from P, and clGradientInactiveCaption has a fixed
  // value. A plain 0x00BBGGRR value passes through unchanged, and clNone gives black.
  for (const Case& C : Cases) EXPECT_EQ(ColorToRGB(C.In, P), C.Out) << std::hex << C.In;
  // Without a palette argument the application palette is used.
  EXPECT_EQ(ColorToRGB(clHighlight), FromQColor(QApplication::palette().color(QPalette::Highlight)));
  EXPECT_EQ(ToQColor(0x00FF8000), QColor(0, 0x80, 0xFF));  // 0x00BBGGRR
}

TEST(ControlEvents, AFailureInAHandlerShowsOneBoxAndLetsNothingEscape) {
  ControlsTestApp();
  RecordedBoxes().clear();
  bool Ran = false;
  // RunControlEvent returns true when the handler completes and false when it throws, whatever is
  // thrown.
  EXPECT_TRUE(RunControlEvent([&] { Ran = true; }));
  EXPECT_TRUE(Ran);
  EXPECT_TRUE(RecordedBoxes().empty());

  EXPECT_FALSE(RunControlEvent([] { throw Exception("金额超限"); }));
  EXPECT_FALSE(RunControlEvent([] { throw 42; }));
  // Each failure gives exactly one box, carrying the exception's text and the error icon.
  ASSERT_EQ(RecordedBoxes().size(), 2u);
  EXPECT_EQ(RecordedBoxes()[0].Text, "金额超限");
  EXPECT_EQ(RecordedBoxes()[0].Flags & MB_ICONMASK, MB_ICONERROR);
}

TEST(ControlEvents, AFailureWhileTheBoxIsUpDoesNotStackASecondBox) {
  ControlsTestApp();
  std::vector<std::string> Shown;
  // SetMessageBoxPresenter returns the presenter it replaces, which is put back before the checks.
  TMessageBoxPresenter Old = SetMessageBoxPresenter([&](const TMessageBoxRequest& R) {
    Shown.push_back(R.Text);
    // A modal box runs events: a handler failing meanwhile.
    RunControlEvent([] { throw Exception("second"); });
    return IDOK;
  });
  // The nested failure raised while the box is open is not shown, so Shown holds only the first.
  RunControlEvent([] { throw Exception("first"); });
  SetMessageBoxPresenter(Old);
  EXPECT_EQ(Shown, std::vector<std::string>{"first"});
  // Once the box is closed the next failure shows again.
  RecordedBoxes().clear();
  RunControlEvent([] { throw Exception("third"); });
  EXPECT_EQ(RecordedBoxes().size(), 1u);
}

TEST(ControlFonts, TheSongFaceResolvesToNotoCjkAtTwelvePixels) {
  ControlsTestApp();
  // The family asked for is 宋体; QFontInfo reports what the font system put in its place.
  const QFont F = LumenDefaultFont();
  EXPECT_EQ(F.family(), QString::fromUtf8("宋体"));
  const QFontInfo Info(F);
  EXPECT_TRUE(Info.family().startsWith(QStringLiteral("Noto Serif CJK")) ||
              Info.family().startsWith(QStringLiteral("Noto Sans CJK")))
      << Info.family().toStdString();
  EXPECT_EQ(Info.pixelSize(), 12);  // 9 pt at 96 dpi
}

TEST(ImageList, AddsScaledPicturesAndDrawsOnlyWhatItHolds) {
  ControlsTestApp();
  TImageList List(16, 16);
  int Changes = 0;
  QObject::connect(&List, &TImageList::Changed, [&] { ++Changes; });
  QImage Big(32, 20, QImage::Format_ARGB32);
  Big.fill(Qt::red);
  // Add returns the new index, and the 32x20 image is scaled to the list's 16x16.
  EXPECT_EQ(List.Add(Big), 0);
  EXPECT_EQ(List.Add(QPixmap(16, 16)), 1);
  EXPECT_EQ(List.Count(), 2);
  EXPECT_EQ(List.Get(0).size(), QSize(16, 16));
  // An index past the end gives a null pixmap.
  EXPECT_TRUE(List.Get(2).isNull());
  EXPECT_EQ(Changes, 2);

  TRecordingPaintDevice Device(100, 100);
  {
    QPainter P(&Device);
    // Only indexes 0 and 1 exist, so the draws for -1 and 2 leave no record.
    List.Draw(P, 5, 7, 0);
    List.Draw(P, 0, 0, -1);
    List.Draw(P, 0, 0, 2);
  }
  const auto Images = Device.RecordsOf(TPaintRecord::pkImage);
  ASSERT_EQ(Images.size(), 1u);
  // The image is drawn at the given point at the list's size, in the picture's own colour.
  EXPECT_EQ(Images[0].Rect, QRectF(5, 7, 16, 16));
  EXPECT_EQ(Images[0].Image.pixelColor(3, 3), QColor(Qt::red));
}

}  // namespace

#include <QRawFont>

#include "DemoSamples.h"

namespace {

TEST(ControlFonts, EveryDemoCharacterIsInTheFont) {
  ControlsTestApp();
  // Built from the same default font the controls use.
  const QRawFont Raw = QRawFont::fromFont(LumenDefaultFont());
  ASSERT_TRUE(Raw.isValid());
  std::vector<const char*> Texts(std::begin(DemoSamples::PageTitles), std::end(DemoSamples::PageTitles));
  auto Add = [&](const auto& Array) { Texts.insert(Texts.end(), std::begin(Array), std::end(Array)); };
  Add(DemoSamples::MaskLabels);
  Add(DemoSamples::CompleteItems);
  Add(DemoSamples::TreeUnits);
  Add(DemoSamples::TreeTrades);
  Add(DemoSamples::WizardSheets);
  Add(DemoSamples::WizardButtons);
  Add(DemoSamples::GlyphRows);
  Add(DemoSamples::GlyphCaptions);
  Add(DemoSamples::GridBands);
  Add(DemoSamples::GridHeads);
  Add(DemoSamples::GridNames);
  Add(DemoSamples::GridUnits);
  Add(DemoSamples::GridChapters);
  Add(DemoSamples::GridSections);
  Add(DemoSamples::GridRemarks);
  Add(DemoSamples::GridSources);
  Texts.push_back(DemoSamples::GridTyped);
  for (const char* T : {DemoSamples::ProjectName, DemoSamples::CompleteLabel, DemoSamples::TreeRoot,
                        DemoSamples::TreeLegend, DemoSamples::WizardText, DemoSamples::PhoneValue,
                        DemoSamples::DateValue})
    Texts.push_back(T);
  // A failure message gives the text and the code point that is missing.
  for (const char* T : Texts)
    for (QChar C : QString::fromUtf8(T))
      EXPECT_TRUE(Raw.supportsCharacter(C)) << T << " U+" << std::hex << int(C.unicode());
}

}  // namespace
