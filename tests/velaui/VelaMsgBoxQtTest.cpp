/*
 * Checks the Qt message box layer. BuildMessageBox turns a TMessageBoxRequest into a QMessageBox,
 * and the tests compare its title, text, buttons, default button and icon. MessageBoxAnswer maps
 * the clicked button to an ID constant, and ConfirmBox runs through the presenter that
 * InstallQtMessageBoxes sets. One QApplication, made by a global test environment, serves every
 * test and uses the offscreen platform unless QT_QPA_PLATFORM is already set. Each modal box is
 * answered by a click queued on the event loop so that exec returns, and tests that install the
 * presenter reset it to null at the end.
 */
#include "VelaMsgBoxQt.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>

namespace {

// Owns the single QApplication that every test in this program needs; widgets cannot be built
// before SetUp runs.
class QtApp : public ::testing::Environment {
public:
  // Argc and Argv are static because QApplication keeps references to argc and argv, which must
  // stay valid for as long as the application exists.
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int Argc = 1;
    static char Name[] = "VelaMsgBoxQtTest";
    static char* Argv[] = {Name, nullptr};
    App = new QApplication(Argc, Argv);
  }
  void TearDown() override { delete App; }
  QApplication* App = nullptr;
};
// Registering at static initialisation hands the environment to gtest, which calls SetUp before
// the first test and TearDown after the last.
const auto* const Env = ::testing::AddGlobalTestEnvironment(new QtApp);

using SB = QMessageBox::StandardButton;

// Ors the listed buttons into one flag set; an empty list gives no buttons.
QMessageBox::StandardButtons Buttons(std::initializer_list<SB> L) {
  QMessageBox::StandardButtons S;
  for (SB B : L) S |= B;
  return S;
}

// Builds a task-style request whose Flags are derived by TaskMessageFlags from the same icon and
// button-set codes, so both descriptions of the box agree.
TMessageBoxRequest Task(int Icon, int Set, const char* Caption = "提示", const char* Text = "金额超限") {
  TMessageBoxRequest R;
  R.TaskMessage = true;
  R.Text = Text;
  R.Caption = Caption;
  R.Icon = Icon;
  R.Buttons = Set;
  R.Flags = TaskMessageFlags(Icon, Set);
  return R;
}

// A plain request is described by Flags alone, with fixed text and caption.
TMessageBoxRequest Plain(int Flags) {
  TMessageBoxRequest R;
  R.Text = "是否删除？";
  R.Caption = "确认";
  R.Flags = Flags;
  return R;
}

// The cases include fallbacks: a set with no buttons still gets Ok, and MB_DEFBUTTON4 on a
// two-button box falls back to the first button.
TEST(QtMessageBox, BuildsTheBoxOfEachRequest) {
  struct Case {
    const char* Name;
    TMessageBoxRequest Request;
    QMessageBox::StandardButtons Buttons;
    SB Default;
    QMessageBox::Icon Icon;
  } Cases[] = {
      {"hint", Task(81, 1), Buttons({SB::Ok}), SB::Ok, QMessageBox::Information},
      {"warning", Task(107, 1, "警告"), Buttons({SB::Ok}), SB::Ok, QMessageBox::Warning},
      {"confirm", Task(99, 6, "确认"), Buttons({SB::Yes, SB::No}), SB::Yes, QMessageBox::Question},
      {"confirm with cancel", Task(104, 14), Buttons({SB::Yes, SB::No, SB::Cancel}), SB::Yes, QMessageBox::Question},
      {"error retry", Task(98, 24), Buttons({SB::Retry, SB::Cancel}), SB::Cancel, QMessageBox::Critical},
      {"cancel retry close", Task(105, 56), Buttons({SB::Cancel, SB::Retry, SB::Close}), SB::Cancel,
       QMessageBox::Critical},
      {"odd set and icon", Task(42, 3), Buttons({SB::Ok, SB::Yes}), SB::Ok, QMessageBox::NoIcon},
      {"no buttons", Task(81, 0), Buttons({SB::Ok}), SB::Ok, QMessageBox::Information},
      {"plain yes no cancel, second default", Plain(MB_ICONQUESTION | MB_YESNOCANCEL | MB_DEFBUTTON2),
       Buttons({SB::Yes, SB::No, SB::Cancel}), SB::No, QMessageBox::Question},
      {"plain third default", Plain(MB_ICONQUESTION | MB_YESNOCANCEL | MB_DEFBUTTON3),
       Buttons({SB::Yes, SB::No, SB::Cancel}), SB::Cancel, QMessageBox::Question},
      {"plain default beyond the buttons", Plain(MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON4),
       Buttons({SB::Yes, SB::No}), SB::Yes, QMessageBox::Question},
      {"plain abort retry ignore", Plain(MB_ABORTRETRYIGNORE | MB_ICONWARNING),
       Buttons({SB::Abort, SB::Retry, SB::Ignore}), SB::Abort, QMessageBox::Warning},
      {"plain ok cancel", Plain(MB_OKCANCEL | MB_ICONINFORMATION | MB_DEFBUTTON2), Buttons({SB::Ok, SB::Cancel}),
       SB::Cancel, QMessageBox::Information},
      {"plain ok", Plain(MB_OK), Buttons({SB::Ok}), SB::Ok, QMessageBox::NoIcon},
  };
  for (const Case& C : Cases) {
    auto Box = BuildMessageBox(C.Request);
    EXPECT_EQ(Box->windowTitle().toStdString(), C.Request.Caption) << C.Name;
    EXPECT_EQ(Box->text().toStdString(), C.Request.Text) << C.Name;
    EXPECT_EQ(Box->standardButtons(), C.Buttons) << C.Name;
    // An ASSERT here ends the whole test, not just this case, because the default button is
    // dereferenced on the next line.
    ASSERT_NE(Box->defaultButton(), nullptr) << C.Name;
    EXPECT_EQ(Box->standardButton(Box->defaultButton()), C.Default) << C.Name;
    EXPECT_EQ(Box->icon(), C.Icon) << C.Name;
  }
}

TEST(QtMessageBox, TextIsShownAsPlainText) {
  auto Box = BuildMessageBox(Task(81, 1, "提示", "<b>a</b> & b"));
  EXPECT_EQ(Box->textFormat(), Qt::PlainText);
  EXPECT_EQ(Box->text().toStdString(), "<b>a</b> & b");
}

TEST(QtMessageBox, AnswersEachButtonWithItsIdentifier) {
  struct Case {
    TMessageBoxRequest Request;
    SB Press;
    int Answer;
  } Cases[] = {
      {Task(99, 14), SB::Yes, IDYES},       {Task(99, 14), SB::No, IDNO},
      {Task(99, 14), SB::Cancel, IDCANCEL}, {Task(98, 56), SB::Close, IDCLOSE},
      {Task(98, 56), SB::Retry, IDRETRY},   {Plain(MB_ABORTRETRYIGNORE), SB::Abort, IDABORT},
      {Plain(MB_ABORTRETRYIGNORE), SB::Ignore, IDIGNORE}, {Plain(MB_OK), SB::Ok, IDOK},
  };
  for (const Case& C : Cases) {
    auto Box = BuildMessageBox(C.Request);
    // A zero-delay timer bound to the box fires only once exec has started its loop. Capturing by
    // reference holds because exec does not return until the click.
    QTimer::singleShot(0, Box.get(), [&Box, &C] { Box->button(C.Press)->click(); });
    Box->exec();
    EXPECT_EQ(MessageBoxAnswer(*Box), C.Answer);
  }
}

// Presses a button of the modal box as soon as one is up and notes the thread
// the box lives on.
class BoxPresser {
public:
  // Polls every 5 ms because the box exists only inside exec. The timer stops at the first modal
  // box, so each presser answers exactly one box.
  explicit BoxPresser(SB Press) {
    QObject::connect(&FTimer, &QTimer::timeout, [this, Press] {
      auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!Box) return;
      FTimer.stop();
      Caption = Box->windowTitle().toStdString();
      // True only when the box belongs to the application thread and the timer itself is running
      // on that thread.
      OnMainThread = Box->thread() == QApplication::instance()->thread() &&
                     QThread::currentThread() == QApplication::instance()->thread();
      Box->button(Press)->click();
    });
    FTimer.start(5);
  }
  std::string Caption;
  bool OnMainThread = false;

private:
  QTimer FTimer;
};

TEST(QtMessageBox, RealExecThroughThePresenter) {
  InstallQtMessageBoxes();
  BoxPresser Presser(SB::No);
  EXPECT_EQ(ConfirmBox("继续吗？"), IDNO);
  EXPECT_EQ(Presser.Caption, "确认");
  EXPECT_TRUE(Presser.OnMainThread);
  SetMessageBoxPresenter(nullptr);
}

// The main thread runs Loop so that the presenter can show the box there. The worker stops the
// loop with a queued call because it is on another thread, and the 10 s timer ends a test that
// would otherwise wait forever.
TEST(QtMessageBox, WorkerThreadCallIsAnsweredOnTheMainThread) {
  InstallQtMessageBoxes();
  BoxPresser Presser(SB::Yes);
  QEventLoop Loop;
  std::atomic<int> Answer{0};
  std::thread Worker([&] {
    Answer = ConfirmBox("从工作线程提问", true, 1);
    QMetaObject::invokeMethod(&Loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  QTimer::singleShot(10000, &Loop, &QEventLoop::quit);  // a hung test fails instead of blocking
  Loop.exec();
  Worker.join();
  EXPECT_EQ(Answer.load(), IDYES);
  EXPECT_EQ(Presser.Caption, "确认");
  EXPECT_TRUE(Presser.OnMainThread);
  SetMessageBoxPresenter(nullptr);
}

}  // namespace
