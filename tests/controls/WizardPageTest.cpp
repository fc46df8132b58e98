/*
 * Checks that the wizard page works as a page control that never shows a tab bar. Pages are added
 * by name and caption, only the active one is visible and it fills the whole control, pages are
 * found by name, and sheets and their children, even those added after showing, fill their own
 * background.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTabBar>
#include <QTest>

#include "RecordingPaintDevice.h"
#include "WizardPage.h"

namespace {

TEST(WizardPage, NoTabEverAndTheActiveSheetCoversTheControl) {
  ControlsTestApp();
  TWizardPage Page;
  Page.resize(320, 200);
  TTabSheet* Number = Page.AddPage("tsNumber", "数值");
  TTabSheet* Text = Page.AddPage("tsText", "文本");
  Page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Page));
  // A sheet added after the control is shown is no different.
  TTabSheet* Date = Page.AddPage("tsDate", "日期");
  // A child created after its sheet was added must also get autoFillBackground.
  auto* Later = new QLabel(QStringLiteral("开始日期"), Date);

  EXPECT_TRUE(Page.findChildren<QTabBar*>().isEmpty());
  EXPECT_EQ(Page.PageCount(), 3);
  EXPECT_EQ(Page.GetActivePage(), Number);
  Page.SetActivePage(Date);
  EXPECT_EQ(Page.GetActivePage(), Date);
  EXPECT_TRUE(Date->isVisible());
  EXPECT_FALSE(Text->isVisible());
  EXPECT_EQ(Date->geometry(), Page.rect());  // no frame, no margins
  EXPECT_EQ(Page.FindPage("tsText"), Text);
  EXPECT_EQ(Page.FindPage("tsNone"), nullptr);
  EXPECT_EQ(Text->GetCaption(), "文本");
  EXPECT_TRUE(Date->autoFillBackground());
  EXPECT_TRUE(Later->autoFillBackground());

  // Hiding the header leaves no bevel and still no tab bar.
  Page.SetShowHeader(false);
  EXPECT_FALSE(Page.GetShowHeader());
  EXPECT_EQ(Page.GetBevelOuter(), bvNone);
  EXPECT_TRUE(Page.findChildren<QTabBar*>().isEmpty());
}

}  // namespace
