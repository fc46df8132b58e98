/*
 * Drives the masked edit in a small window that also holds a second masked edit and a plain line
 * edit to take the focus. The tests cover conversion between text and edit text under a mask,
 * validation when the focus leaves or Enter is pressed, Escape to abandon changes, and typing,
 * deleting, pasting and cutting under a mask. They also cover password fields and the clipboard,
 * unmasked Unicode text, separators taken from the format settings, and key events that swallow or
 * replace keys. Message boxes are recorded rather than shown, so each test starts with an empty
 * RecordedBoxes and counts the boxes a focus change raised.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QStyle>
#include <QTest>

#include "DateUtils.h"
#include "LumenWideMaskEdit.h"
#include "RecordingPaintDevice.h"
#include "VelaMsgBox.h"
#include "WindowWaits.h"

namespace {

// A window with two masked edits and a plain one to move the focus to.
class MaskEdit : public ::testing::Test {
protected:
  // RecordedBoxes is shared by the whole program, so it is cleared before each test; the window
  // must be active for the focus checks to hold.
  void SetUp() override {
    ControlsTestApp();
    RecordedBoxes().clear();
    Window = std::make_unique<QWidget>();
    auto* Layout = new QHBoxLayout(Window.get());
    Edit = new TTntMaskEdit;
    Second = new TTntMaskEdit;
    Other = new QLineEdit;
    Layout->addWidget(Edit);
    Layout->addWidget(Second);
    Layout->addWidget(Other);
    ASSERT_TRUE(ShowActive(Window.get()));
  }

  // Processes events so the focus-in and focus-out handlers have run before the test checks
  // anything.
  void Focus(QWidget* W) {
    W->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
  }

  std::unique_ptr<QWidget> Window;
  TTntMaskEdit* Edit = nullptr;
  TTntMaskEdit* Second = nullptr;
  QLineEdit* Other = nullptr;
};

TEST_F(MaskEdit, ThreeRequiredDigitsShowABlankAndKeepLiteralsOutOfText) {
  // The second mask field, 0, keeps literals out of the text and the third, '_', is the blank
  // shown for empty positions, so "12" shows as "12_".
  Edit->SetEditMask("000;0;_");
  Edit->SetText("12");
  EXPECT_EQ(Edit->GetText(), "12");
  EXPECT_EQ(Edit->GetEditText(), "12_");
  // The max length follows the mask: three positions.
  EXPECT_EQ(Edit->GetMaxLength(), 3);

  Edit->SetEditMask("(999) 000-0000;1;_");
  Edit->SetText("(010) 555-1234");
  EXPECT_EQ(Edit->GetText(), "(010) 555-1234");
  // The same mask in its ;0; form drops the parentheses, space and dash, leaving 0105551234.
  Edit->SetEditMask("(999) 000-0000;0;_");
  EXPECT_EQ(Edit->GetText(), "0105551234");
}

TEST_F(MaskEdit, LeavingAnInvalidEditShowsOneBoxAndReturnsTheFocus) {
  Edit->SetEditMask("000;0;_");
  Focus(Edit);
  QTest::keyClicks(Edit, "12");
  EXPECT_EQ(Edit->GetEditText(), "12_");
  Focus(Other);  // nothing may escape the focus-out handler
  // The box is raised after the focus change, so the test waits briefly.
  QTest::qWait(20);
  ASSERT_EQ(RecordedBoxes().size(), 1u);
  EXPECT_EQ(RecordedBoxes()[0].Text, "Invalid input value.  Use escape key to abandon changes");
  EXPECT_TRUE(Edit->hasFocus());
  // Position 2 is the third digit, the first one left blank.
  EXPECT_EQ(Edit->GetSelStart(), 2);  // the failing position
  EXPECT_EQ(Edit->GetSelLength(), 1);

  // Escape restores the text from before and is claimed while modified.
  QKeyEvent Override(QEvent::ShortcutOverride, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(Edit, &Override);
  EXPECT_TRUE(Override.isAccepted());
  QTest::keyClick(Edit, Qt::Key_Escape);
  EXPECT_EQ(Edit->GetText(), "");
  EXPECT_FALSE(Edit->GetModified());
  QKeyEvent Again(QEvent::ShortcutOverride, Qt::Key_Escape, Qt::NoModifier);
  // Ignored first, so the accepted flag shows only what the edit did with it.
  Again.ignore();
  QApplication::sendEvent(Edit, &Again);
  EXPECT_FALSE(Again.isAccepted());
  // Now unmodified, the edit lets the focus go without another box.
  Focus(Other);
  EXPECT_EQ(RecordedBoxes().size(), 1u);
  EXPECT_TRUE(Other->hasFocus());
}

TEST_F(MaskEdit, TwoInvalidEditsNeverPassTheFocusBackAndForth) {
  // Both edits hold one digit of two required and are marked modified, so both would fail on
  // leaving.
  for (TTntMaskEdit* E : {Edit, Second}) {
    E->SetEditMask("00;0;_");
    E->SetText("7");
    E->SetModified(true);
  }
  Focus(Edit);
  Focus(Second);  // Edit leaves invalid; Second, invalid too, must not answer when the focus comes back
  QTest::qWait(50);
  // Only Edit's box appears and the focus stays there; Second does not validate when the focus is
  // taken back from it.
  EXPECT_EQ(RecordedBoxes().size(), 1u);
  EXPECT_TRUE(Edit->hasFocus());
  EXPECT_EQ(Edit->GetSelStart(), 1);
}

TEST_F(MaskEdit, EnterValidatesAndKeepsTheKeyOnFailure) {
  Edit->SetEditMask("000;0;_");
  Focus(Edit);
  QTest::keyClicks(Edit, "1");
  // Enter with one of three digits fails like a focus change: one box, and the caret at position
  // 1.
  QTest::keyClick(Edit, Qt::Key_Return);
  QTest::qWait(20);
  EXPECT_EQ(RecordedBoxes().size(), 1u);
  EXPECT_EQ(Edit->GetSelStart(), 1);
  EXPECT_THROW(Edit->ValidateEdit(), EDBEditError);  // direct callers get the exception
}

TEST_F(MaskEdit, TypingRefusesJumpsAndConvertsCase) {
  struct Case {
    const char* Mask;
    const char* Keys;
    const char* EditText;
    int Caret;
  } Cases[] = {
      {"000-000", "1a2", "12_-___", 2},         // a refused letter changes nothing
      {"000-000", "1-5", "1__-5__", 5},         // '-' jumps behind the literal
      {"(999) 000-0000;1;_", "12345", "(123) 45_-____", 8},
      {">LL", "ab", "AB", 2},
      {"00", "123", "12", 2},
  };
  for (const Case& C : Cases) {
    Edit->SetEditMask(C.Mask);
    Edit->SetText("");
    Focus(Edit);  // the caret goes to the first input position
    QTest::keyClicks(Edit, C.Keys);
    EXPECT_EQ(Edit->GetEditText(), C.EditText) << C.Mask;
    EXPECT_EQ(Edit->GetSelStart(), C.Caret) << C.Mask;
    // Escape abandons the typing so that leaving raises no validation box before the next case.
    QTest::keyClick(Edit, Qt::Key_Escape);
    Focus(Other);
  }
}

TEST_F(MaskEdit, DeleteAndBackspaceBlankWithoutShifting) {
  Edit->SetEditMask("000-000;1;_");
  Edit->SetText("123-456");
  Focus(Edit);
  // Delete on the digit at position 1 blanks it without pulling the following digits left, and the
  // caret stays at 1.
  Edit->setSelection(1, 1);
  QTest::keyClick(Edit, Qt::Key_Delete);
  EXPECT_EQ(Edit->GetEditText(), "1_3-456");
  EXPECT_EQ(Edit->GetSelStart(), 1);
  // With the '4' at position 4 selected, Backspace blanks the input position before it, skipping
  // the literal at 3, and leaves the caret at 2.
  Edit->setSelection(4, 1);
  QTest::keyClick(Edit, Qt::Key_Backspace);
  EXPECT_EQ(Edit->GetEditText(), "1__-456");
  EXPECT_EQ(Edit->GetSelStart(), 2);
  // Deleting positions 0 to 5 blanks every input position among them and keeps the dash; position
  // 6 survives.
  Edit->setSelection(0, 6);
  QTest::keyClick(Edit, Qt::Key_Delete);
  EXPECT_EQ(Edit->GetEditText(), "___-__6");
  // Up changes nothing in the text.
  QTest::keyClick(Edit, Qt::Key_Up);
  EXPECT_EQ(Edit->GetEditText(), "___-__6");
  QTest::keyClick(Edit, Qt::Key_Escape);
}

TEST_F(MaskEdit, PasteOverlaysFromTheCaretAndIsCutAtMaxChars) {
  Edit->SetEditMask("000-000;1;_");
  Focus(Edit);
  Edit->SetSelStart(0);
  // Seven digits pasted at position 0 fill the six input positions, skipping the dash; the seventh
  // is dropped and the caret ends at 7, the end.
  QApplication::clipboard()->setText(QStringLiteral("1234567"));
  QTest::keyClick(Edit, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Edit->GetEditText(), "123-456");
  EXPECT_EQ(Edit->GetSelStart(), 7);
  // The masked cut copies the selection and blanks it.
  Edit->setSelection(4, 2);
  QTest::keyClick(Edit, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("45"));
  EXPECT_EQ(Edit->GetEditText(), "123-__6");
  QTest::keyClick(Edit, Qt::Key_Escape);
}

TEST_F(MaskEdit, APasswordFieldLeavesTheClipboardAlone) {
  // Once unmasked, and once with a six-character mask whose blank is a space.
  for (const char* Mask : {"", "CCCCCC;0; "}) {
    Edit->SetEditMask(Mask);
    Edit->SetPasswordChar(u'●');
    Edit->SetText("secret");
    EXPECT_EQ(Edit->echoMode(), QLineEdit::Password);
    // The style reports the password character that was set, U+25CF.
    EXPECT_EQ(Edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, Edit), 0x25CF);
    QApplication::clipboard()->setText(QStringLiteral("keep"));
    Focus(Edit);
    Edit->selectAll();
    // Keyboard copy and cut and the direct calls all leave both the clipboard and the text
    // unchanged, and dragging out is off.
    QTest::keyClick(Edit, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(Edit, Qt::Key_X, Qt::ControlModifier);
    Edit->CutToClipboard();
    Edit->CopyToClipboard();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("keep")) << Mask;
    EXPECT_EQ(Edit->GetText(), "secret") << Mask;
    EXPECT_FALSE(Edit->dragEnabled());
    // Reset for the next pass of the loop.
    Edit->SetPasswordChar(0);
    Edit->SetEditMask("");
  }
}

TEST_F(MaskEdit, WithoutAMaskTextIsAnyUnicodeUnchanged) {
  // CJK text, a four-byte UTF-8 character, an accented letter and a tab all survive the round
  // trip.
  const std::string Text = "工程 \xF0\x9F\x98\x80 ñ\t";
  Edit->SetText(Text);
  EXPECT_EQ(Edit->GetText(), Text);
  // The plain limit is the line edit's own. A mask sets its own limit, two for "99", and removing
  // the mask drops it to 0.
  Edit->SetMaxLength(5);
  EXPECT_EQ(Edit->maxLength(), 5);
  Edit->SetEditMask("99");
  EXPECT_EQ(Edit->GetMaxLength(), 2);
  Edit->SetEditMask("");
  EXPECT_EQ(Edit->GetMaxLength(), 0);  // dropped with the mask

  // A character outside the BMP fits no mask position.
  Edit->SetEditMask("ccc;0;_");
  Edit->SetText("");
  Focus(Edit);
  Edit->SetSelStart(0);
  // One key press whose text is a surrogate pair; no 'c' position takes it, so all three stay
  // blank.
  QKeyEvent Emoji(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("\xF0\x9F\x98\x80"));
  QApplication::sendEvent(Edit, &Emoji);
  EXPECT_EQ(Edit->GetEditText(), "___");
}

TEST_F(MaskEdit, SeparatorsComeFromTheFormatSettings) {
  TFormatSettings& FS = GlobalFormatSettings();
  // Saved and put back at the end so that the changed separators do not reach later tests.
  const TFormatSettings Saved = FS;
  FS.DateSeparator = '.';
  FS.TimeSeparator = 'h';
  Edit->SetEditMask("99/99 99:99;1;_");
  // '/' in the mask shows the date separator and ':' the time separator, taken from the settings
  // when the mask is set.
  EXPECT_EQ(Edit->GetEditText(), "__.__ __h__");
  FS = Saved;
}

}  // namespace

namespace {

TEST_F(MaskEdit, KeyEventsCanSwallowOrChangeKeysAndCharCaseApplies) {
  Edit->SetText("abc");
  Focus(Edit);
  Edit->setCursorPosition(0);
  Edit->OnKeyDown = [](TTntMaskEdit*, uint16_t& Key, TShiftState) {
    if (Key == 46) Key = 0;  // Delete, by number
  };
  // Setting the character to 0 drops it; replacing it inserts the new character instead.
  Edit->OnKeyPress = [](TTntMaskEdit*, char16_t& Key) {
    if (Key == u'x') Key = 0;
    if (Key == u'1') Key = u'一';
  };
  // Delete is swallowed so 'a' survives, 'x' is dropped, and '1' goes in as '一' at position 0.
  QTest::keyClick(Edit, Qt::Key_Delete);
  QTest::keyClicks(Edit, "x1");
  EXPECT_EQ(Edit->GetText(), "一abc");
  Edit->SetCharCase(ecUpperCase);
  // With upper case set, a typed 'q' goes in as 'Q' behind the '一'.
  QTest::keyClicks(Edit, "q");
  EXPECT_EQ(Edit->GetText(), "一Qabc");
  EXPECT_TRUE(Edit->GetModified());
}

}  // namespace
