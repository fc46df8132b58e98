/*
 * Tests TAutoCompleteControl attached to a shown, focused mask edit. The cases cover enabling, how
 * often the item list is refilled, inline appending and the pop-up list, the option values,
 * password edits and constructor checks. The fixture's refill handler counts its calls and fills
 * five items, two of which share a Chinese prefix.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCompleter>
#include <QLineEdit>
#include <QTest>

#include "AutoComplete.h"
#include "LumenWideMaskEdit.h"
#include "RecordingPaintDevice.h"
#include "SysUtils.h"
#include "WindowWaits.h"

namespace {

class AutoComplete : public ::testing::Test {
protected:
  void SetUp() override {
    ControlsTestApp();
    Edit = std::make_unique<TTntMaskEdit>();
    ASSERT_TRUE(ShowFocused(Edit.get()));
    Control = std::make_unique<TAutoCompleteControl>(Edit.get());
    Control->OnUpdateItems = [this](TAutoCompleteControl* Sender) {
      ++Refills;
      Sender->Items() = {"abc", "abd", "ABX", "混凝土", "混凝土垫层"};
    };
  }
  // The control is destroyed before the edit it was built on.
  void TearDown() override {
    Control.reset();
    Edit.reset();
  }

  std::unique_ptr<TTntMaskEdit> Edit;
  std::unique_ptr<TAutoCompleteControl> Control;
  int Refills = 0;
};

TEST_F(AutoComplete, ARoundRefillsOnceAndATextSetFromOutsideStartsANewOne) {
  Control->SetEnabled(true);
  Control->SetEnabled(true);  // attaches once
  EXPECT_TRUE(Control->GetEnabled());
  // Once enabled, the options read 3.
  EXPECT_EQ(Control->GetOptions(), 3);
  QTest::keyClicks(Edit.get(), "abc");
  EXPECT_EQ(Refills, 1);
  EXPECT_EQ(Edit->GetText(), "abc");
  // Text set from outside ends the round, so the next typed key refills again.
  Edit->SetText("");
  QTest::keyClicks(Edit.get(), "x");
  EXPECT_EQ(Refills, 2);
}

TEST_F(AutoComplete, InlineAppendsTheFirstMatchSelectedAndBackspaceDoesNotBringItBack) {
  Control->SetEnabled(true);
  QTest::keyClicks(Edit.get(), "ab");
  EXPECT_EQ(Edit->GetText(), "abc");
  EXPECT_EQ(Edit->selectedText(), QStringLiteral("c"));
  EXPECT_EQ(Control->Completer()->completionCount(), 3);  // abc, abd and ABX: case is ignored
  EXPECT_TRUE(Control->Completer()->popup()->isVisible());
  QTest::keyClick(Edit.get(), Qt::Key_Backspace);
  EXPECT_EQ(Edit->GetText(), "ab");
  QTest::keyClick(Edit.get(), Qt::Key_Backspace);
  EXPECT_EQ(Edit->GetText(), "a");
  Edit->SetText("");
  // QTest::keyClicks sends only keys it knows, so each Chinese character is sent as a key event
  // carrying its text.
  for (QChar C : QStringLiteral("混凝"))
    QTest::sendKeyEvent(QTest::Click, Edit.get(), Qt::Key_unknown, QString(C), Qt::NoModifier);
  // Both 混凝土 and 混凝土垫层 match; the first in list order is appended.
  EXPECT_EQ(Edit->GetText(), "混凝土");
}

TEST_F(AutoComplete, OptionsChooseThePopUpTheAppendOrBoth) {
  Control->SetEnabled(true);
  Control->SetOptions(ACO_AUTOSUGGEST);
  QTest::keyClicks(Edit.get(), "ab");
  EXPECT_EQ(Edit->GetText(), "ab");
  EXPECT_TRUE(Control->Completer()->popup()->isVisible());
  // The pop-up is hidden by hand so the next case starts with none open.
  Control->Completer()->popup()->hide();
  Edit->SetText("");
  Control->SetOptions(ACO_AUTOAPPEND);
  QTest::keyClicks(Edit.get(), "ab");
  EXPECT_EQ(Edit->GetText(), "abc");
  EXPECT_FALSE(Control->Completer()->popup()->isVisible());
  // Disabling clears the options to 0 and stops appending.
  Control->SetEnabled(false);
  EXPECT_EQ(Control->GetOptions(), 0);
  Edit->SetText("");
  QTest::keyClicks(Edit.get(), "ab");
  EXPECT_EQ(Edit->GetText(), "ab");
}

TEST_F(AutoComplete, APasswordEditIsNeverOffered) {
  // The password character is set before enabling, so SetEnabled leaves the control off.
  Edit->SetPasswordChar(u'*');
  Control->SetEnabled(true);
  EXPECT_FALSE(Control->GetEnabled());
  QTest::keyClicks(Edit.get(), "ab");
  EXPECT_EQ(Refills, 0);
  EXPECT_EQ(Edit->GetText(), "ab");

  // Made a password edit after it was enabled: still nothing.
  Edit->SetPasswordChar(0);
  Edit->SetText("");
  Control->SetEnabled(true);
  Edit->SetPasswordChar(u'*');
  QTest::keyClicks(Edit.get(), "ab");
  EXPECT_EQ(Refills, 0);
  EXPECT_EQ(Edit->GetText(), "ab");
}

TEST(AutoCompleteSetup, NeedsAnEditAndAList) {
  ControlsTestApp();
  QLineEdit Edit;
  // A null edit, or a null list given with an edit, fails an assertion. A list that is given is
  // used at its own address, and the control starts disabled.
  EXPECT_THROW(TAutoCompleteControl(nullptr), EAssertionFailed);
  EXPECT_THROW(TAutoCompleteControl(&Edit, nullptr), EAssertionFailed);
  std::vector<std::string> Mine{"钢筋"};
  TAutoCompleteControl Control(&Edit, &Mine);
  EXPECT_EQ(&Control.Items(), &Mine);
  EXPECT_FALSE(Control.GetEnabled());
}

}  // namespace
