// A window of its own that a window of the program opens (the indicator
// page): titled, as large as asked or as the work area holds, centred on its
// owner and whole inside the work area wherever the owner stands. Measured
// as Qt has the windows, offscreen and on an X server without a window
// manager; the test under a manager is in WindowManagerTest.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <memory>

#include "OstraWindowSystem.h"
#include "ShellFixture.h"
#include "WindowWaits.h"

namespace {

using namespace shellfixture;

// Along each axis the page is centred on the owner (to a pixel), or, where
// centred it would leave the work area, at the edge it would cross (pushed
// back from it, its centre lies on the other side of the owner's). Slack:
// the width of a frame that the platform reckons with but draws nowhere
// (the offscreen platform's stand-in), none on an X server.
::testing::AssertionResult CentredOrAtAnEdge(const QRect& Page, const QRect& Owner, const QRect& Work, int Slack) {
  if (!Work.adjusted(-Slack, -Slack, Slack, Slack).contains(Page))
    return ::testing::AssertionFailure() << "the page " << Page.x() << "," << Page.y() << " " << Page.width() << "x"
                                         << Page.height() << " leaves the work area " << Work.width() << "x"
                                         << Work.height();
  const QPoint Off = Page.center() - Owner.center();
  auto Near = [Slack](int A, int B) { return std::abs(A - B) <= Slack; };
  const bool X = std::abs(Off.x()) <= 1 + Slack ||
                 (Off.x() < 0 ? Near(Page.right(), Work.right()) : Near(Page.left(), Work.left()));
  const bool Y = std::abs(Off.y()) <= 1 + Slack ||
                 (Off.y() < 0 ? Near(Page.bottom(), Work.bottom()) : Near(Page.top(), Work.top()));
  if (X && Y) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the page's centre is " << Off.x() << "," << Off.y()
                                       << " off the owner's, away from the work area's edges";
}

TEST(PageWindowTest, OpensTitledCentredOnItsOwnerAndInsideTheWorkArea) {
  App();
  const QRect Work = QGuiApplication::primaryScreen()->availableGeometry();
  const QSize Half = Work.size() / 2;
  struct {
    const char* Where;
    QPoint OwnerAt;  // from the work area's corner
    QSize Wanted;
  } const Cases[] = {
      {"owner in the middle", QPoint(Work.width() / 4, Work.height() / 4), Work.size() * 0.7},
      // The owner's centre low and right: centred, the page would cross the
      // bottom and right edges.
      {"owner low on the right", QPoint(Work.width() - Half.width() / 2, Work.height() - Half.height() / 2),
       Work.size() * 0.7},
      {"owner high on the left", QPoint(0, 0), Work.size() * 0.7},
      {"page larger than the work area", QPoint(Work.width() / 4, Work.height() / 4), Work.size() * 1.5},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Where);
    QWidget Owner;
    Owner.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    Owner.setGeometry(QRect(Work.topLeft() + C.OwnerAt, Half));
    ASSERT_TRUE(ShowExposed(&Owner));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Owner.geometry().topLeft() == Work.topLeft() + C.OwnerAt; }));
    auto* Page = new QWidget(&Owner);
    Page->setWindowFlags(Qt::Window);
    ShowOwnedWindow(Page, &Owner, "我的指标", C.Wanted);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Page));
    EXPECT_EQ(Page->windowTitle().toStdString(), "我的指标");
    const int Slack = (Page->frameGeometry().width() - Page->width()) / 2;
    ASSERT_LE(Slack, 2);
    const QSize Size = C.Wanted.boundedTo(Work.size());
    EXPECT_LE(std::abs(Page->width() - Size.width()), 2 * Slack) << Page->width();
    EXPECT_LE(std::abs(Page->height() - Size.height()), 2 * Slack) << Page->height();
    EXPECT_TRUE(CentredOrAtAnEdge(Page->geometry(), Owner.geometry(), Work, Slack));
  }
}

// The page is a window of its own that belongs to its owner as a child
// window would: minimising the owner leaves it open, closing the owner
// closes it, and it goes with the owner.
TEST(PageWindowTest, BelongsToItsOwner) {
  App();
  auto Owner = std::make_unique<QWidget>();
  Owner->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  Owner->resize(400, 300);
  ASSERT_TRUE(ShowExposed(Owner.get()));
  QPointer<QWidget> Page = new QWidget;
  ShowOwnedWindow(Page, Owner.get(), "我的指标", {200, 150});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Page));
  Owner->showMinimized();
  QTest::qWait(200);
  EXPECT_TRUE(Page->isVisible()) << "closed with its owner minimised";
  Owner->showNormal();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Owner.get()));
  Owner->close();
  EXPECT_TRUE(WaitFor([&] { return !Page->isVisible(); })) << "left open with its owner closed";
  Owner.reset();
  EXPECT_FALSE(Page) << "left behind by its owner";
  delete Page;
}

}  // namespace
