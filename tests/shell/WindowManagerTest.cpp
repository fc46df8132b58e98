// The main window and its dialogs under a window manager, measured on the
// screen through the X server: the title strip moves the window by the
// pointer's way from the first drag on, the edges size it before any move,
// and the dialogs open centred on it wherever it stands. Runs only on an X
// display with a window manager (scripts/with-xvfb --wm); skipped elsewhere.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "AboutForm.h"
#include "BrantAction.h"
#include "OstraCredentialStore.h"
#include "OstraEditProjInfoForm.h"
#include "OstraLoginForm.h"
#include "OstraMainFrm.h"
#include "OstraProgram.h"
#include "OstraSelectProjectFrm.h"
#include "OstraWindowSystem.h"
#include "PathUtils.h"
#include "RoadReplies.h"
#include "SableFixture.h"
#include "ShellFixture.h"
#include "TestServer.h"
#include "WindowManagerScreen.h"
#include "WindowWaits.h"

namespace {

// Whether a window stands at Where, once it does or when Qt tells it so
// with a move or a resize.
class TMovedTo : public QObject {
 public:
  TMovedTo(QWidget* W, const QRect& Where) : FWhere(Where), Seen(W->geometry() == Where) {
    W->installEventFilter(this);
  }
  bool eventFilter(QObject* O, QEvent* E) override {
    if ((E->type() == QEvent::Move || E->type() == QEvent::Resize) && static_cast<QWidget*>(O)->geometry() == FWhere)
      Seen = true;
    return false;
  }

 private:
  QRect FWhere;

 public:
  bool Seen;
};

using namespace shellfixture;
using namespace wmscreen;

class WindowManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    OpenShippedPictures();
    if (QGuiApplication::platformName() != "xcb" || !HasWindowManager())
      GTEST_SKIP() << "needs an X display with a window manager (scripts/with-xvfb --wm)";
    TOstraSysUtils::SetProgramDir(Dir.Path());
    ForceDirectories(TOstraSysUtils::GetSystemDir());
    // No first-start report and no auto-login: the window alone.
    WriteWholeFile(TOstraSysUtils::GetBrantInfoFile(), "[Option]\r\nIsFirstOpen=0\r\n");
    SetCredentialStore(std::make_shared<TMemoryCredentialStore>());
    Form = CreateMainForm();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    Placed = SettledScreenRect(Form.get());
    ASSERT_FALSE(Placed.isEmpty());
  }
  void TearDown() override {
    TOstraMainForm::OnOpenPage = nullptr;
    SetUserInfo(TUserInfo());
    Form.reset();
    TOstraSysUtils::SetProgramDir("");
    ClosePictureArchive();
  }
  // A point of the title strip, left of its buttons, on the screen.
  QPoint OnStrip() { return ScreenRect(Form.get()).topLeft() + Form->imTitle->mapTo(Form.get(), QPoint(300, 12)); }

  // Opens the login dialog over the main window and hands its rectangle on
  // the screen, once settled, to Check; then closes it.
  void WithLoginDialog(const std::function<void(QWidget*)>& Check) {
    bool Seen = false;
    QTimer::singleShot(0, [&] {
      QWidget* Dialog = QApplication::activeModalWidget();
      ASSERT_TRUE(Dialog);
      EXPECT_TRUE(QTest::qWaitForWindowExposed(Dialog));
      Check(Dialog);
      Seen = true;
      Dialog->close();
    });
    ShowLoginForm(Form.get());
    EXPECT_TRUE(Seen);
  }

  // A press and a release at the same instant at In of Part, as a short tap
  // on a touchpad gives them, then the pointer moved away with no button
  // held: Window must stay where it was. A window that follows is let go.
  void Tap(QWidget* Window, QWidget* Part, QPoint In) {
    SCOPED_TRACE(Part->objectName().toStdString());
    const QRect Before = SettledScreenRect(Window);
    const QPoint At = ScreenRectOf(Part).topLeft() + In;
    ASSERT_TRUE(PointerTo(At));
    QTest::qWait(40);
    // One run of xdotool: the release reaches the server before the program
    // has read the press.
    ASSERT_TRUE(Xdo({"mousedown", "1", "mouseup", "1"}));
    // Time for the program to answer the press and the manager to act.
    QTest::qWait(300);
    for (QPoint Way : {QPoint(60, 45), QPoint(-40, 70)}) {
      ASSERT_TRUE(PointerTo(At + Way));
      QTest::qWait(60);
    }
    const QRect After = SettledScreenRect(Window);
    EXPECT_PRED_FORMAT2(SameRect, After, Before);
    if (After != Before) {
      Xdo({"click", "1"});
      SettledScreenRect(Window);
    }
    ASSERT_TRUE(PointerTo(At));
  }

  // A click of the left button in the middle of Part, on the screen.
  static bool Click(QWidget* Part) {
    if (!PointerTo(ScreenRectOf(Part).center())) return false;
    QTest::qWait(40);
    return Xdo({"click", "1"});
  }

  // The user, logged in, clicks 我的指标: the main window opens its page
  // (a window standing in for the browser's, smaller than the main window
  // so that the main window shows round it), made a child of the main
  // window first as the page was, or a window of its own.
  QWidget* OpenIndicatorPage(bool MadeAsChild) {
    UpdateUserInfo([](TUserInfo& U) {
      U.Logined = true;
      U.UserName = "u";
      U.Password = "p";
    });
    TOstraMainForm::OnOpenPage = [this, MadeAsChild](const std::string&, QWidget* Owner) -> QWidget* {
      ++PagesOpened;
      Page = MadeAsChild ? new QWidget(Owner) : new QWidget;
      Page->setObjectName("Page");
      Page->setWindowFlags(Qt::Window);
      Page->setAttribute(Qt::WA_DeleteOnClose);
      ShowOwnedWindow(Page, Owner, "我的指标", {600, 400});
      return Page;
    };
    if (!Click(Form->imgMyIndex) || !WaitFor([&] { return Page && Page->isVisible(); }) ||
        !QTest::qWaitForWindowExposed(Page) || SettledScreenRect(Page).isEmpty())
      return nullptr;
    return Page;
  }

  // Closes the page, as its window manager's close button does.
  void ClosePage() {
    if (!Page) return;
    Page->close();
    EXPECT_TRUE(WaitFor([&] { return Page.isNull(); }));
    SettledScreenRect(Form.get());
  }

  // Whether the screen shows the main window as it draws itself now,
  // outside a window standing over it, within a few seconds.
  ::testing::AssertionResult ShowsWhatItDraws(const QRect& Covered = {}) {
    double Share = 1;
    if (WaitFor([&] { return (Share = UndrawnShare(Form.get(), Covered)) < 0.01; }, 4000))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the screen shows " << int(Share * 100)
                                         << "% of the main window otherwise than it draws itself";
  }

  TTempDir Dir;
  std::unique_ptr<TOstraMainForm> Form;
  QRect Placed;
  QPointer<QWidget> Page;
  int PagesOpened = 0;
};

// A window property of one window (WINDOW type) as the server holds it:
// XCB_WINDOW_NONE when the window has none.
xcb_window_t WindowProperty(xcb_window_t Window, const char* Name) {
  xcb_connection_t* C = Connection();
  std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> R(
      xcb_get_property_reply(C, xcb_get_property(C, 0, Window, Atom(Name), XCB_ATOM_WINDOW, 0, 1), nullptr), &free);
  if (!R || xcb_get_property_value_length(R.get()) != 4) return XCB_WINDOW_NONE;
  return *static_cast<const xcb_window_t*>(xcb_get_property_value(R.get()));
}

xcb_window_t XWindowOf(const QWidget* W) { return xcb_window_t(W->window()->internalWinId()); }

// The window the manager names active, once it is Expected: the manager
// has then handled everything the user did before (it names the window
// after it has acted on the press that activated it).
bool ManagerActivates(const QWidget* Expected) {
  return WaitFor([&] { return WindowProperty(Root(), "_NET_ACTIVE_WINDOW") == XWindowOf(Expected); });
}

// Whether Upper stands above Lower in the manager's stacking order.
bool StandsAbove(const QWidget* Upper, const QWidget* Lower) {
  xcb_connection_t* C = Connection();
  std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> R(
      xcb_get_property_reply(
          C, xcb_get_property(C, 0, Root(), Atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 0, 4096), nullptr),
      &free);
  if (!R) return false;
  const auto* Ids = static_cast<const xcb_window_t*>(xcb_get_property_value(R.get()));
  const int Count = xcb_get_property_value_length(R.get()) / 4;
  const auto* UpperAt = std::find(Ids, Ids + Count, XWindowOf(Upper));
  const auto* LowerAt = std::find(Ids, Ids + Count, XWindowOf(Lower));
  return UpperAt != Ids + Count && LowerAt != Ids + Count && UpperAt > LowerAt;
}

// Sees a release of a mouse button come to any window of the program: the
// release that ends a move by the window manager comes to it too, at the
// latest when the pointer next moves.
struct TReleaseWatch : QObject {
  TReleaseWatch() { QCoreApplication::instance()->installEventFilter(this); }
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::MouseButtonRelease && Watched->isWindowType()) Seen = true;
    return false;
  }
  bool Seen = false;
};

// A result page standing in for the browser's.
class TResultStandIn : public TPellClientFrame {
public:
  using TPellClientFrame::TPellClientFrame;
};

// The shapes in which the indicator page has come to the main window.
const struct {
  const char* Name;
  bool MadeAsChild;
} kPageShapes[] = {
    {"page made a child of the main window first", true},
    {"page a window of its own", false},
};

}  // namespace

// The window manager placed the window; the program knows where, from the
// first frame on.
TEST_F(WindowManagerTest, ProgramKnowsWhereTheManagerPlacedTheWindow) {
  EXPECT_PRED_FORMAT2(SameRect, Form->geometry(), Placed);
  EXPECT_EQ(Form->mapToGlobal(QPoint(0, 0)), Placed.topLeft());
  EXPECT_EQ(Form->pnlClient->mapToGlobal(QPoint(0, 0)), Placed.topLeft() + Form->pnlClient->pos());
}

// Each drag of the title strip, the first one too, moves the window by the
// pointer's way, and the program follows.
TEST_F(WindowManagerTest, StripDragsMoveTheWindowByThePointersWay) {
  const QPoint Drags[] = {{50, 40}, {-30, 25}};
  QRect Expected = Placed;
  for (QPoint D : Drags) {
    SCOPED_TRACE(testing::Message() << "drag by " << D.x() << "," << D.y());
    ASSERT_TRUE(Drag(Form.get(), OnStrip(), D));
    Expected.translate(D);
    const QRect Now = SettledScreenRect(Form.get());
    EXPECT_PRED_FORMAT2(SameRect, Now, Expected);
    EXPECT_TRUE(WaitFor([&] { return Form->geometry() == Now; }, 3000));
    EXPECT_PRED_FORMAT2(SameRect, Form->geometry(), Now);
    if (D == Drags[0]) ShootScreen("main-after-first-drag");
  }
}

// A press and a release at the same instant on the title strip, as a short
// tap on a touchpad gives them, move nothing: the window does not follow
// the pointer afterwards, with no button held, each time; on the strip, on
// the title's words, on a dialog's strip, and on the edge that sizes the
// window. A drag after the taps still moves the window.
TEST_F(WindowManagerTest, ATapOnTheStripLeavesTheWindowWhereItWas) {
  struct TEndAnyMove {
    // A move left running would carry the window through the next tests:
    // a click ends it.
    ~TEndAnyMove() { Xdo({"click", "1"}); }
  } EndAnyMove;
  for (int I = 1; I <= 3; ++I) {
    SCOPED_TRACE(testing::Message() << "tap " << I);
    Tap(Form.get(), Form->imTitle, QPoint(300, 12));
  }
  Tap(Form.get(), Form->laTitle, QPoint(5, Form->laTitle->height() / 2));
  // The right edge, which sizes the window when dragged.
  Tap(Form.get(), Form.get(), QPoint(Form->width() - 3, 300));
  WithLoginDialog([&](QWidget* Dialog) {
    auto* Base = dynamic_cast<TBaseForm*>(Dialog);
    ASSERT_NE(Base, nullptr);
    Tap(Dialog, Base->imTitle, QPoint(Base->imTitle->width() / 2, 12));
  });
  const QRect Before = SettledScreenRect(Form.get());
  ASSERT_TRUE(Drag(Form.get(), OnStrip(), {35, 25}));
  EXPECT_PRED_FORMAT2(SameRect, SettledScreenRect(Form.get()), Before.translated(35, 25));
}

// A drag by the title-bar icon moves the window as the strip does, also
// when the release lands over the icon again: the window stays open. A
// plain click on the icon still closes it.
TEST_F(WindowManagerTest, ADragByTheIconMovesTheWindowAndOnlyAClickClosesIt) {
  ASSERT_TRUE(Form->imIcon->isVisible());
  const QPoint Delta(45, 35);
  const QPoint OnIcon = ScreenRectOf(Form->imIcon).center();
  const QRect Before = SettledScreenRect(Form.get());
  TReleaseWatch Release;
  ASSERT_TRUE(Drag(Form.get(), OnIcon, Delta));
  EXPECT_PRED_FORMAT2(SameRect, SettledScreenRect(Form.get()), Before.translated(Delta));
  // The pointer let go over the icon, which came along with the window.
  EXPECT_TRUE(ScreenRectOf(Form->imIcon).contains(OnIcon + Delta));
  ASSERT_TRUE(PointerTo(OnIcon + Delta + QPoint(1, 1)));
  EXPECT_TRUE(WaitFor([&] { return Release.Seen; }, 3000));
  QCoreApplication::processEvents();
  EXPECT_TRUE(Form->isVisible());
  ShootScreen("main-after-icon-drag");
  ASSERT_TRUE(Click(Form->imIcon));
  EXPECT_TRUE(WaitFor([&] { return !Form->isVisible(); }));
}

// A drag by the icon that carries the window away and back to exactly
// where it stood lets go over the icon on the very spot of the screen the
// press began at; the program sees nothing of the way while the manager
// moves the window. Still a move: the window stays open. A tap on the icon
// then closes it.
TEST_F(WindowManagerTest, AnIconDragAwayAndBackToTheStartLeavesTheWindowOpen) {
  ASSERT_TRUE(Form->imIcon->isVisible());
  const QPoint Away(60, 40);
  const QPoint OnIcon = ScreenRectOf(Form->imIcon).center();
  const QRect Before = SettledScreenRect(Form.get());
  TReleaseWatch Release;
  std::vector<QRect> Stops;
  ASSERT_TRUE(DragThrough(Form.get(), OnIcon, {Away / 2, Away, Away / 2, QPoint(0, 0)}, &Stops));
  ASSERT_EQ(Stops.size(), 4u);
  EXPECT_PRED_FORMAT2(SameRect, Stops[1], Before.translated(Away));
  EXPECT_PRED_FORMAT2(SameRect, SettledScreenRect(Form.get()), Before);
  EXPECT_TRUE(ScreenRectOf(Form->imIcon).contains(OnIcon));
  ASSERT_TRUE(PointerTo(OnIcon + QPoint(1, 1)));
  EXPECT_TRUE(WaitFor([&] { return Release.Seen; }, 3000));
  QCoreApplication::processEvents();
  EXPECT_TRUE(Form->isVisible()) << "the drag away and back closed the window";
  ShootScreen("main-after-icon-drag-away-and-back");
  // The press has ended for the program too: the close button lights up
  // under the pointer.
  ASSERT_TRUE(PointerTo(ScreenRectOf(Form->imClose).center()));
  EXPECT_TRUE(WaitFor([&] { return Form->GetPictureName(Form->imClose) == "BaseCancle.png"; }, 3000))
      << "the close button did not light up under the pointer after the drag";
  ShootScreen("main-close-lit-after-icon-drag");
  ASSERT_TRUE(PointerTo(OnIcon));
  QTest::qWait(40);
  ASSERT_TRUE(Xdo({"mousedown", "1", "mouseup", "1"}));
  EXPECT_TRUE(WaitFor([&] { return !Form->isVisible(); })) << "a tap on the icon left the window open";
}

// The manager moves the window by the pointer's way from the press, told
// where the press was: the pressed pixel of the icon stays under the
// pointer. Also on a display that Qt scales (run once more so), where a
// pixel of the server is half of one of the program's and a press on an
// odd pixel lies on the half.
TEST_F(WindowManagerTest, AnIconDragKeepsThePressedPixelUnderThePointer) {
  auto Window = TBaseForm::New<TBaseForm>();
  Window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  Window->SetClientSize(485 + 3, 300);
  Window->move(50, 60);
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  const QRect Before = SettledScreenRect(Window.get());
  ASSERT_FALSE(Before.isEmpty());
  const QPoint Centre = ScreenRectOf(Window->imIcon).center();
  const QPoint Press = Centre + QPoint(Centre.x() % 2 ? 0 : 1, Centre.y() % 2 ? 0 : 1);
  ASSERT_TRUE(ScreenRectOf(Window->imIcon).contains(Press));
  const QPoint Way(60, 40);
  ASSERT_TRUE(DragThrough(Window.get(), Press, {Way / 2, Way}));
  EXPECT_PRED_FORMAT2(SameRect, SettledScreenRect(Window.get()), Before.translated(Way));
  EXPECT_TRUE(Window->isVisible());
}

// The indicator page's window, its frame from the manager included, opens
// centred on the main window and whole inside the screen's work area, also
// with the main window low on the screen and when asked larger than the
// work area.
TEST_F(WindowManagerTest, ThePageWindowOpensCentredInsideTheWorkArea) {
  const QRect Work = Form->screen()->availableGeometry();
  struct {
    const char* Where;
    QPoint Drag;
    QSize Wanted;
  } const Cases[] = {
      {"main window where the manager put it", {0, 0}, {1000, 700}},
      {"main window low on the screen", {0, 300}, {1000, 700}},
      {"page larger than the work area", {0, 0}, {Work.width() + 200, Work.height() + 100}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Where);
    if (!C.Drag.isNull()) {
      ASSERT_TRUE(Drag(Form.get(), OnStrip(), C.Drag));
    }
    const QRect Main = SettledScreenRect(Form.get());
    auto* Page = new QWidget(Form.get());
    Page->setObjectName("Page");
    Page->setWindowFlags(Qt::Window);
    Page->setAttribute(Qt::WA_DeleteOnClose);
    ShowOwnedWindow(Page, Form.get(), "我的指标", C.Wanted);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Page));
    SettledScreenRect(Page);
    const QRect Framed = FramedScreenRect(Page);
    EXPECT_TRUE(Work.contains(Framed)) << "page at " << Framed.x() << "," << Framed.y() << " " << Framed.width()
                                       << "x" << Framed.height() << ", work area " << Work.width() << "x"
                                       << Work.height();
    if (C.Wanted.width() < Work.width() && C.Drag.isNull()) {
      EXPECT_LE(CentreDistance(Framed, Main), 1) << "page at " << Framed.x() << "," << Framed.y() << ", main window at "
                                                 << Main.x() << "," << Main.y();
    }
    EXPECT_EQ(Page->windowTitle().toStdString(), "我的指标");
    ShootScreen(std::string("page-window-") + (C.Drag.isNull() ? (C.Wanted.width() < Work.width() ? "centred" : "large") : "low"));
    Page->close();
  }
}

// An edge or a corner sizes the window before it was ever moved, and again
// after a move.
TEST_F(WindowManagerTest, EdgesSizeTheWindowBeforeAndAfterAMove) {
  struct {
    const char* Where;
    QPoint Inside;  // from the bottom-right corner of the window
    QPoint Delta;
  } const Cases[] = {
      {"right edge", {3, 300}, {60, 0}},
      {"bottom-right corner", {3, 3}, {-40, 30}},
  };
  for (bool Moved : {false, true}) {
    if (Moved) {
      ASSERT_TRUE(Drag(Form.get(), OnStrip(), {-20, -30}));
    }
    for (const auto& C : Cases) {
      SCOPED_TRACE(testing::Message() << C.Where << (Moved ? " after a move" : " before any move"));
      const QRect Before = SettledScreenRect(Form.get());
      const QPoint Press = Before.bottomRight() - C.Inside;
      ASSERT_TRUE(Drag(Form.get(), Press, C.Delta));
      const QRect After = SettledScreenRect(Form.get());
      EXPECT_EQ(After.topLeft(), Before.topLeft());
      EXPECT_EQ(After.size(), Before.size() + QSize(C.Delta.x(), C.Delta.y()));
      EXPECT_TRUE(WaitFor([&] { return Form->geometry() == After; }, 3000));
    }
  }
}

// The login dialog opens centred on the main window: where the manager put
// it, after a move, after a change of size, and a second time.
TEST_F(WindowManagerTest, LoginDialogOpensCentredOnTheMainWindow) {
  auto Centred = [&](const char* When, const char* Shot) {
    SCOPED_TRACE(When);
    WithLoginDialog([&](QWidget* Dialog) {
      const QRect Main = SettledScreenRect(Form.get());
      const QRect Box = SettledScreenRect(Dialog);
      EXPECT_LE(CentreDistance(Box, Main), 1) << "dialog at " << Box.x() << "," << Box.y() << ", main window at "
                                              << Main.x() << "," << Main.y() << " " << Main.width() << "x"
                                              << Main.height();
      // Qt hears where the manager put the dialog through its event loop,
      // a little after the X server has it: on a busy machine, later than
      // the look at the server returns. It tells the dialog with a move.
      TMovedTo Told(Dialog, Box);
      EXPECT_TRUE(WaitFor([&] { return Told.Seen; }, 3000))
          << "Qt never told the dialog it stands where the X server has it";
      EXPECT_PRED_FORMAT2(SameRect, Dialog->geometry(), Box);
      ShootScreen(std::string("login-centred-") + Shot);
    });
  };
  Centred("first dialog, window where the manager placed it", "first");
  Centred("second dialog", "second");
  ASSERT_TRUE(Drag(Form.get(), OnStrip(), {60, 50}));
  Centred("after a move", "after-move");
  ASSERT_TRUE(Drag(Form.get(), ScreenRect(Form.get()).bottomRight() - QPoint(3, 3), {-80, -60}));
  Centred("after a change of size", "after-resize");
}

// The other dialogs of the main window open centred on it too, its frame
// included where the window manager gives the dialog one (the about box).
TEST_F(WindowManagerTest, OtherDialogsOpenCentredOnTheMainWindow) {
  struct {
    const char* Name;
    std::function<void()> Open;
  } const Dialogs[] = {
      {"project tree",
       [&] { TBaseForm::New<TOstraSelectProjectFrm>(std::vector<TSableFileManager*>{}, Form.get())->exec(); }},
      {"about box", [&] { Form->ShowAbout(); }},
  };
  ASSERT_TRUE(Drag(Form.get(), OnStrip(), {40, -30}));
  for (const auto& D : Dialogs) {
    SCOPED_TRACE(D.Name);
    bool Seen = false;
    QTimer::singleShot(0, [&] {
      QWidget* Dialog = QApplication::activeModalWidget();
      ASSERT_TRUE(Dialog);
      struct TClose {
        QWidget* W;
        ~TClose() { W->close(); }
      } Close{Dialog};
      ASSERT_TRUE(QTest::qWaitForWindowExposed(Dialog));
      SettledScreenRect(Dialog);
      const QRect Main = SettledScreenRect(Form.get());
      const QRect Box = FramedScreenRect(Dialog);
      EXPECT_LE(CentreDistance(Box, Main), 1) << "dialog at " << Box.x() << "," << Box.y() << " " << Box.width()
                                              << "x" << Box.height() << ", main window at " << Main.x() << ","
                                              << Main.y() << " " << Main.width() << "x" << Main.height();
      Seen = true;
    });
    D.Open();
    EXPECT_TRUE(Seen);
  }
}

// The main window goes on painting what it shows after 我的指标 has been
// opened: switched from either home page to the other, before the page,
// while the page stands over it and after the page has closed, the screen
// shows the main window as it draws itself.
TEST_F(WindowManagerTest, TheMainWindowPaintsItsPagesBeforeDuringAndAfterTheIndicatorPage) {
  for (const auto& Shape : kPageShapes) {
    for (TOstraImage* From : {Form->imgSuanliang, Form->imgJijia}) {
      TOstraImage* To = From == Form->imgSuanliang ? Form->imgJijia : Form->imgSuanliang;
      SCOPED_TRACE(testing::Message() << Shape.Name << ", from the " << From->objectName().toStdString() << " page");
      ASSERT_TRUE(Click(From));
      EXPECT_TRUE(ShowsWhatItDraws()) << "before the page";
      ASSERT_TRUE(OpenIndicatorPage(Shape.MadeAsChild));
      const QRect Covered = FramedScreenRect(Page);
      ASSERT_TRUE(Click(To));
      ASSERT_TRUE(WaitFor([&] { return Form->GetCurrentPage() == (To == Form->imgJijia ? 0 : 1); }));
      EXPECT_TRUE(ShowsWhatItDraws(Covered)) << "with the page over it";
      ShootScreen(std::string("main-with-indicator-page-") + (Shape.MadeAsChild ? "child-" : "own-") +
                  From->objectName().toStdString());
      ClosePage();
      EXPECT_TRUE(ShowsWhatItDraws()) << "the page closed";
      ASSERT_TRUE(Click(From));
      ASSERT_TRUE(WaitFor([&] { return Form->GetCurrentPage() == (From == Form->imgJijia ? 0 : 1); }));
      EXPECT_TRUE(ShowsWhatItDraws()) << "switched back after the page";
      ShootScreen(std::string("main-after-indicator-page-") + (Shape.MadeAsChild ? "child-" : "own-") +
                  From->objectName().toStdString());
    }
  }
}

// After 我的指标 nothing but the main window itself lies under its title
// strip and edges on the server: a tap on the strip leaves the window in
// place, a drag of the strip moves it by the pointer's way and drags of the
// bottom and top edges size it by the pointer's way.
TEST_F(WindowManagerTest, AfterTheIndicatorPageTheStripAndEdgesAreTheWindowsOwn) {
  struct TEndAnyMove {
    ~TEndAnyMove() { Xdo({"click", "1"}); }
  } EndAnyMove;
  for (const auto& Shape : kPageShapes) {
    SCOPED_TRACE(Shape.Name);
    ASSERT_TRUE(OpenIndicatorPage(Shape.MadeAsChild));
    ClosePage();
    for (const auto& Child : ChildWindows(Form.get()))
      ADD_FAILURE() << "a window " << Child.Rect.width() << "x" << Child.Rect.height() << " at " << Child.Rect.x()
                    << "," << Child.Rect.y() << (Child.Mapped ? "" : " (unmapped)") << " lies in the main window";
    Tap(Form.get(), Form->imTitle, QPoint(300, 12));
    QRect Before = SettledScreenRect(Form.get());
    ASSERT_TRUE(Drag(Form.get(), OnStrip(), {45, 35}));
    EXPECT_PRED_FORMAT2(SameRect, SettledScreenRect(Form.get()), Before.translated(45, 35));
    ShootScreen(std::string("main-dragged-after-indicator-page-") + (Shape.MadeAsChild ? "child" : "own"));
    // The window taller first, so that the top edge can take some back.
    Before = SettledScreenRect(Form.get());
    ASSERT_TRUE(Drag(Form.get(), Before.bottomLeft() + QPoint(400, -3), {0, 60}));
    EXPECT_PRED_FORMAT2(SameRect, SettledScreenRect(Form.get()), Before.adjusted(0, 0, 0, 60));
    Before = SettledScreenRect(Form.get());
    ASSERT_TRUE(Drag(Form.get(), Before.topLeft() + QPoint(400, 3), {0, 30}));
    EXPECT_PRED_FORMAT2(SameRect, SettledScreenRect(Form.get()), Before.adjusted(0, 30, 0, 0));
    Before = SettledScreenRect(Form.get());
    ASSERT_TRUE(Drag(Form.get(), OnStrip(), {-45, -5}));
    EXPECT_PRED_FORMAT2(SameRect, SettledScreenRect(Form.get()), Before.translated(-45, -5));
  }
}

// The indicator page belongs to the main window as an owned window does:
// the window manager is told so, and a click on the main window leaves the
// page above it. The next click on 我的指标 brings the one page back, raised
// and active, instead of a second window. (This manager minimises a
// transient window together with its owner.)
TEST_F(WindowManagerTest, TheIndicatorPageStaysAboveItsOwnerAndComesBackOnTheNextClick) {
  ASSERT_TRUE(OpenIndicatorPage(false));
  const QPointer<QWidget> First = Page;
  EXPECT_EQ(WindowProperty(XWindowOf(First), "WM_TRANSIENT_FOR"), XWindowOf(Form.get()))
      << "the window manager is not told whose window the page is";
  ASSERT_TRUE(ManagerActivates(First));
  ASSERT_TRUE(Click(Form->imgSuanliang));
  ASSERT_TRUE(ManagerActivates(Form.get()));
  EXPECT_TRUE(StandsAbove(First, Form.get())) << "the main window covers the page after a click on it";
  ShootScreen("indicator-page-after-a-click-on-the-main-window");

  ASSERT_TRUE(Click(Form->imgMyIndex));
  EXPECT_TRUE(ManagerActivates(First)) << "the page not made the active window";
  EXPECT_TRUE(QTest::qWaitForWindowActive(First));
  EXPECT_EQ(PagesOpened, 1) << "a second window for the page";
  EXPECT_EQ(Page, First);
  EXPECT_TRUE(StandsAbove(First, Form.get()));
  ShootScreen("indicator-page-brought-back");
  ClosePage();
}

// The main window is no dialog: Escape, pressed on the keyboard wherever the
// main window has it, neither closes it nor ends a job. Along the pricing
// road: the home page, the task page while the job waits at 工程信息确认
// for the project categories, and the result page; the job goes on to its
// result.
TEST_F(WindowManagerTest, EscapeLeavesTheMainWindowAndItsJobAsTheyWere) {
  sablefixture::TProgramDir P;
  ForceDirectories(TOstraSysUtils::GetSystemDir());
  TTestServer Indicator;
  ScriptPricingRoad(Indicator);
  // The category list waits until let go.
  TScriptedReply Categories{
      200, R"([{"level":1,"categorycode1":"01","categorycode2":"","categorycode3":"","categoryname":"居住建筑"},)"
           R"({"level":2,"categorycode1":"01","categorycode2":"0101","categorycode3":"","categoryname":"住宅"},)"
           R"({"level":3,"categorycode1":"01","categorycode2":"0101","categorycode3":"010101","categoryname":"普通住宅"}])"};
  Categories.Held = true;
  Indicator.Script("GET", "/brant/api/ndb!categorylist.do", Categories);
  Indicator.Start();
  WriteWholeFile(TOstraSysUtils::GetBrantInfoFile(), "[BrantInfo]\r\nBrantUrl=" + Indicator.BaseURL() +
                                                         "/brant/\r\n[Option]\r\nIsFirstOpen=0\r\n");
  const std::string File = sablefixture::WriteProjectFile(P, "示例工程.Pyx4");
  SetFileDialogs([File](QWidget*) { return std::vector<std::string>{File}; }, nullptr);
  RegisterPellFrameClass("TOstraImportSableFrame", [](QWidget* Owner, const std::string& Text, Ref<IMainFrame> Frame) {
    return static_cast<TPellClientFrame*>(new TResultStandIn(Owner, Text, std::move(Frame)));
  });
  BrantServerURL = Indicator.BaseURL() + "/brant/";
  struct TUndo {
    ~TUndo() {
      BrantServerURL.clear();
      SetFileDialogs(nullptr, nullptr);
      UnregisterPellFrameClass("TOstraImportSableFrame");
    }
  } Undo;
  UpdateUserInfo([](TUserInfo& U) {
    U.Logined = true;
    U.UserName = "u";
    U.TenantID = "T-1";
  });
  TOstraJijiaFrame* Pricing = Form->GetJijiaFrame();
  // An Escape on the keyboard, once the manager has given the main window
  // the keyboard; told when the key has come to the program.
  auto Escape = [&] {
    if (!ManagerActivates(Form.get()) || !QTest::qWaitForWindowActive(Form.get()))
      return ::testing::AssertionFailure() << "the main window did not get the keyboard";
    struct TKeyWatch : QObject {
      TKeyWatch() { QCoreApplication::instance()->installEventFilter(this); }
      bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == QEvent::KeyPress && Watched->isWindowType() &&
            static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Escape)
          Seen = true;
        return false;
      }
      bool Seen = false;
    } Keys;
    if (!Xdo({"key", "Escape"}) || !WaitFor([&] { return Keys.Seen; }))
      return ::testing::AssertionFailure() << "the key did not come to the program";
    QCoreApplication::processEvents();
    return ::testing::AssertionSuccess();
  };

  ASSERT_TRUE(Escape());
  ASSERT_TRUE(Form->isVisible()) << "closed by Escape on the home page";

  QTimer Answer;
  Answer.setInterval(20);
  std::vector<std::string> Dialogs;
  QObject::connect(&Answer, &QTimer::timeout, [&] {
    QWidget* W = QApplication::activeModalWidget();
    if (!FirstSight(W)) return;
    if (auto* Select = dynamic_cast<TOstraSelectProjectFrm*>(W)) {
      Dialogs.push_back("select");
      QTest::mouseClick(Select->imgOK, Qt::LeftButton, {}, QPoint(5, 5));
    } else if (auto* Info = dynamic_cast<TOstraEditProjInfoForm*>(W)) {
      // What the file gives: its name and areas.
      Dialogs.push_back("projinfo");
      QTest::mouseClick(Info->imgOK, Qt::LeftButton, {}, QPoint(5, 5));
    } else if (auto* D = qobject_cast<QDialog*>(W)) {
      Dialogs.push_back("other");
      D->reject();
    }
  });
  Answer.start();
  ASSERT_TRUE(Click(Form->imgJijia));
  ASSERT_TRUE(WaitFor([&] { return Form->GetCurrentPage() == 0; }));
  ASSERT_TRUE(Click(Pricing->imgExperience));
  ASSERT_TRUE(WaitFor([&] { return Indicator.HeldReplies() == 1; }, 60000));
  ASSERT_TRUE(Escape());
  ShootScreen("escape-during-the-pricing-job");
  EXPECT_TRUE(Form->isVisible()) << "closed by Escape during the job";
  EXPECT_TRUE(Pricing->IsRunning());
  EXPECT_FALSE(Pricing->IsCancelled()) << "the job cancelled by Escape";
  Indicator.Release();
  ASSERT_TRUE(WaitFor([&] { return !Pricing->IsRunning() && !Pricing->GetJob(); }, 60000));
  EXPECT_EQ(Dialogs, (std::vector<std::string>{"select", "projinfo"}));
  auto* Result = dynamic_cast<TResultStandIn*>(Pricing->GetSubFrame());
  ASSERT_TRUE(Result) << "the job did not reach its result page";

  ASSERT_TRUE(Escape());
  EXPECT_TRUE(Form->isVisible()) << "closed by Escape on the result page";
  EXPECT_EQ(Pricing->GetSubFrame(), Result);
  Answer.stop();
  Form.reset();
}
