// The result frames show pages of the local test server in the embedded
// browser. Runs under Xvfb, without the sanitizers.
#include "OstraBrowerFrame.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <QWebEnginePage>
#include <QPointer>
#include <QWebEngineView>

#include "OstraShellUtils.h"
#include "OstraUtils.h"
#include "PathUtils.h"
#include "RoadReplies.h"
#include "TestServer.h"
#include "TestSupport.h"

// The browser library's window for the my-indicators page.
extern "C" QWidget* OstraOpenInsidePage(const std::string& URL, QWidget* Owner);

namespace {

QApplication* App() {
  static int Argc = 1;
  static char Name[] = "shellbrowser_tests";
  static char* Argv[] = {Name, nullptr};
  static QApplication* Instance = [] {
    PrepareBrowserEnvironment();
    return new QApplication(Argc, Argv);
  }();
  return Instance;
}

// The task frame and the main window as the result frames see them.
class TFakeTaskFrame : public TInterfacedObject, public IMainFrame, public ICurrProjInfo {
public:
  bool IsCancelled() override { return false; }
  void TaskFinished() override {}
  void CloseSubFrame() override { Calls.push_back("CloseSubFrame"); }
  void StartTask() override { Calls.push_back("StartTask"); }
  void Cancel() override {}
  void ShowTaskStatus() override {}
  void HideTaskStatus() override {}
  void SetBusy(bool Busy) override { Calls.push_back(Busy ? "SetBusy(true)" : "SetBusy(false)"); }
  void Reserved() override {}
  void AddProgressBase(int) override {}
  void AddStep(const std::string&, int) override {}
  void UpdateStep(const std::string&, int) override {}
  void ShowFrame(const std::string&, const std::string&) override {}
  void SetProjectID(const std::string&) override {}
  std::string GetProjectID() override { return "Q 1"; }
  void SetFileID(const std::string&) override {}
  std::string GetFileID() override { return ""; }
  std::string GetSpareText() override { return ""; }
  Ref<IVelaModel> GetModel() override { return nullptr; }
  void SetModel(const Ref<IVelaModel>&) override {}
  std::vector<std::string> Calls;
};

class TFakeMainForm : public TInterfacedObject, public IOstraMainForm, public IApplication {
public:
  explicit TFakeMainForm(Ref<TFakeTaskFrame> Frame) : FFrame(std::move(Frame)) {}
  Ref<IInterface> GetSuanliangFrame() override { return Ref<IInterface>(static_cast<IMainFrame*>(FFrame.get())); }
  void UpdateRightPanel() override { FFrame->Calls.push_back("UpdateRightPanel"); }
  void CloseSubForm() override {}
  void ShowLoginUser() override {}
  void Close() override {}
  void SetLoginState(uint8_t) override {}
  void ThreadDone(int) override {}

private:
  Ref<TFakeTaskFrame> FFrame;
};

// The my-indicators window the browser library has shown, if any.
QPointer<QWebEngineView> ShownIndicatorsWindow() {
  for (QWidget* W : QApplication::topLevelWidgets())
    if (auto* V = qobject_cast<QWebEngineView*>(W); V && V->isVisible()) return V;
  return nullptr;
}

const char* const kPage =
    "<html><head><title>审核结果</title></head><body><h2>审核结果</h2><p>指标已上传，审核进行中。</p>"
    "<script>alert('hello'); console.log('not to be seen'); confirm('sure?');</script></body></html>";

class BrowserFrameTest : public ::testing::Test {
protected:
  BrowserFrameTest() : HostWindow((App(), std::make_unique<QWidget>())) {}
  void SetUp() override {
    std::string Zip = OSTRA_FILES_ZIP;
    TOstraSysUtils::SetProgramDir(Zip.substr(0, Zip.size() - std::string("Files.zip").size()));
    OpenPictureArchive();
    Server.Start();
    TOstraSysUtils::SetProgramDir(Dir.Path());
    ForceDirectories(TOstraSysUtils::GetSystemDir());
    WriteWholeFile(TOstraSysUtils::GetBrantInfoFile(), "[BrantInfo]\r\nBrantUrl=" + Server.BaseURL() + "/brant/\r\n");
    Frame = MakeRef<TFakeTaskFrame>();
    GMainForm = MakeRef<TFakeMainForm>(Frame);
    Host.resize(900, 600);
  }
  void TearDown() override {
    GMainForm = nullptr;
    SetUserInfo(TUserInfo());
    TOstraSysUtils::SetProgramDir("");
    ClosePictureArchive();
  }
  // Shows the frame in the host window and waits for its page.
  bool ShowAndLoad(TOstraBrowerFrame* F) {
    F->setGeometry(0, 0, 900, 600);
    Host.show();
    if (!QTest::qWaitForWindowExposed(&Host)) return false;
    QSignalSpy Loaded(F->wbBrant, &QWebEngineView::loadFinished);
    F->Activate();
    if (!Loaded.wait(60000)) return false;
    return Loaded.first().first().toBool();
  }
  void Shoot(const char* Name) {
    const char* Dir = std::getenv("OSTRA_SCREENSHOT_DIR");
    if (!Dir) return;
    QTest::qWait(500);
    QRect R = Host.frameGeometry();
    QGuiApplication::primaryScreen()->grabWindow(0, R.x(), R.y(), R.width(), R.height()).save(
        QString::fromStdString(std::string(Dir) + "/" + Name + ".png"));
  }
  TTempDir Dir;
  TTestServer Server;
  Ref<TFakeTaskFrame> Frame;
  std::unique_ptr<QWidget> HostWindow;
  QWidget& Host = *HostWindow;
};

}  // namespace

TEST_F(BrowserFrameTest, PricingResultPageShowsAndReturnsHome) {
  Server.Script("GET", "/brant/mci/mci-examine!examine.do", {200, kPage, "text/html; charset=utf-8"});
  auto* F = TPellClientFrame::Create<TOstraImportSableFrame>(
      &Host, "refcodecategory=1&cciprojcategoryid=11&mcisingleprojid=M%2B1&tenantid=T-1", Ref<IMainFrame>(Frame.get()));
  EXPECT_EQ(F->pnlTop->height(), 35);
  EXPECT_EQ(F->imgReturnPage->geometry(), QRect(0, 0, 81, 35));
  EXPECT_EQ(F->GetPictureName(F->imgReturnPage), "GoToHomePage_Normal.png");
  ASSERT_TRUE(ShowAndLoad(F));
  EXPECT_EQ(F->wbBrant->title(), "审核结果");
  auto Requests = Server.Requests();
  ASSERT_FALSE(Requests.empty());
  EXPECT_EQ(Requests[0].Target,
            "/brant/mci/mci-examine!examine.do?refcodecategory=1&cciprojcategoryid=11&mcisingleprojid=M%2B1&tenantid=T-1");
  Shoot("result-pricing");

  QTest::mouseClick(F->imgReturnPage, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(Frame->Calls, (std::vector<std::string>{"SetBusy(false)", "CloseSubFrame", "UpdateRightPanel"}));
  delete F;
}

TEST_F(BrowserFrameTest, QuantityResultPageCarriesTheCredentialsIntact) {
  Server.Script("GET", "/brant/qty/proj-examine!toProjExamineForClient.do", {200, kPage, "text/html; charset=utf-8"});
  TUserInfo User;
  User.UserName = "?>?";
  User.Password = "~~~";
  User.TenantID = "T 9";
  SetUserInfo(User);
  auto* F = TPellClientFrame::Create<TOstraImportTarnFrame>(&Host, "", Ref<IMainFrame>(Frame.get()));
  EXPECT_EQ(F->imgReturnPage->geometry(), QRect(0, 0, 89, 35));
  EXPECT_EQ(F->imgEditArea->geometry(), QRect(89, 0, 105, 35));
  EXPECT_EQ(F->GetPictureName(F->imgEditArea), "ModifyArea_Normal.png");
  ASSERT_TRUE(ShowAndLoad(F));
  auto Requests = Server.Requests();
  ASSERT_FALSE(Requests.empty());
  EXPECT_EQ(Requests[0].Target,
            "/brant/qty/proj-examine!toProjExamineForClient.do?username=Pz4%2F&password=fn5%2B&qtyprojid=Q+1&tenantid=T+9");
  Shoot("result-quantity");
  QTest::mouseClick(F->imgEditArea, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(Frame->Calls, std::vector<std::string>{"StartTask"});
  delete F;
}

// With the server gone the browser shows its own page, in Chinese as the
// rest of the program, whatever the machine's locale: the result page and
// the my-indicators window alike.
TEST_F(BrowserFrameTest, TheBrowsersOwnPageForAnUnreachableServerIsInChinese) {
  EXPECT_TRUE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--lang=zh-CN"));
  const std::string Gone = Server.BaseURL();
  Server.Stop();
  WriteWholeFile(TOstraSysUtils::GetBrantInfoFile(), "[BrantInfo]\r\nBrantUrl=" + Gone + "/brant/\r\n");
  auto PageText = [](QWebEnginePage* Page) {
    QString Text;
    bool Done = false;
    Page->toPlainText([&](const QString& T) {
      Text = T;
      Done = true;
    });
    (void)QTest::qWaitFor([&] { return Done; }, 20000);
    return Text.toStdString();
  };
  auto* F = TPellClientFrame::Create<TOstraImportSableFrame>(&Host, "tenantid=T-1", Ref<IMainFrame>(Frame.get()));
  EXPECT_FALSE(ShowAndLoad(F));
  std::string Text = PageText(F->wbBrant->page());
  EXPECT_NE(Text.find("无法访问此网站"), std::string::npos) << Text;
  EXPECT_EQ(Text.find("reached"), std::string::npos) << Text;
  Shoot("result-unreachable");
  delete F;

  OstraOpenInsidePage(Gone + "/brant/qty/qty-check!getQtyProjCategory.do?username=dQ%3D%3D", &Host);
  QPointer<QWebEngineView> View = ShownIndicatorsWindow();
  ASSERT_TRUE(View);
  QSignalSpy Loaded(View.data(), &QWebEngineView::loadFinished);
  ASSERT_TRUE(Loaded.wait(60000));
  Text = PageText(View->page());
  EXPECT_NE(Text.find("无法访问此网站"), std::string::npos) << Text;
  View->close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return View.isNull(); }));
}

TEST_F(BrowserFrameTest, MyIndicatorsOpenInAWindowOfTheProgramWithTheAddressIntact) {
  // The page the demo serves too.
  ScriptMyIndicatorsPage(Server);
  // The address exactly as the main window builds it: Base64 credentials,
  // form-encoded; the window must send it unchanged.
  const std::string Query = "?username=" + EncodeURLCredential("张三?") + "&password=" + EncodeURLCredential("p>~") +
                            "&globalid=" + EncodeURLCredential("G-1");
  const std::string Path = "/brant/qty/qty-check!getQtyProjCategory.do";
  // The main window low on the screen: the page's window opens centred on
  // it as far as the screen allows, never partly below it.
  const QRect Work = QGuiApplication::primaryScreen()->availableGeometry();
  Host.setGeometry(QRect(Work.left() + 100, Work.bottom() - 500, 990, 628));
  Host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Host));
  OstraOpenInsidePage(Server.BaseURL() + Path + Query, &Host);
  QPointer<QWebEngineView> View = ShownIndicatorsWindow();
  ASSERT_TRUE(View);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(View.data()));
  EXPECT_EQ(View->windowTitle().toStdString(), "我的指标");
  EXPECT_EQ(View->size(), QSize(1000, 700).boundedTo(Work.size()));
  EXPECT_TRUE(Work.contains(View->frameGeometry()))
      << View->frameGeometry().x() << "," << View->frameGeometry().y() << " in " << Work.width() << "x" << Work.height();
  EXPECT_LE(std::abs(View->frameGeometry().center().x() - Host.frameGeometry().center().x()), 1);
  EXPECT_EQ(View->frameGeometry().bottom(), Work.bottom());
  QSignalSpy Loaded(View.data(), &QWebEngineView::loadFinished);
  ASSERT_TRUE(Loaded.wait(60000));
  EXPECT_TRUE(Loaded.first().first().toBool());
  EXPECT_EQ(View->title(), "我的指标");
  auto Requests = Server.Requests();
  ASSERT_FALSE(Requests.empty());
  EXPECT_EQ(Requests[0].Target, Path + Query);
  if (const char* Dir = std::getenv("OSTRA_SCREENSHOT_DIR")) {
    QTest::qWait(500);
    QRect R = View->frameGeometry();
    QGuiApplication::primaryScreen()->grabWindow(0, R.x(), R.y(), R.width(), R.height()).save(
        QString::fromStdString(std::string(Dir) + "/my-indicators.png"));
  }
  // Closing the window frees it.
  View->close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return View.isNull(); }));
}

// The program's loop runs until the main window closes: an open
// my-indicators window neither keeps it running nor outlives the main
// window.
TEST_F(BrowserFrameTest, ClosingTheMainWindowEndsTheLoopWithTheIndicatorsWindowOpen) {
  Server.Script("GET", "/brant/qty/qty-check!getQtyProjCategory.do",
                {200, "<html><head><title>我的指标</title></head><body>我的指标</body></html>", "text/html; charset=utf-8"});
  Host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Host));
  OstraOpenInsidePage(Server.BaseURL() + "/brant/qty/qty-check!getQtyProjCategory.do?username=dQ%3D%3D", &Host);
  QPointer<QWebEngineView> View = ShownIndicatorsWindow();
  ASSERT_TRUE(View);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(View.data()));
  QTimer Close, GiveUp;
  Close.setSingleShot(true);
  GiveUp.setSingleShot(true);
  QObject::connect(&Close, &QTimer::timeout, &Host, [this] { Host.close(); });
  QObject::connect(&GiveUp, &QTimer::timeout, [] { QCoreApplication::exit(7); });
  Close.start(300);
  GiveUp.start(15000);
  EXPECT_EQ(QApplication::exec(), 0) << "the loop ran on after the main window closed";
  // The page window was closed with the main window, and goes with it.
  EXPECT_TRUE(View.isNull() || !View->isVisible());
  HostWindow.reset();
  EXPECT_FALSE(View);
}

// The main window gets its first result page while shown: prepared before
// it was first shown, it keeps its native window and its place (Qt would
// otherwise destroy and re-create it to compose the page).
TEST_F(BrowserFrameTest, TheFirstResultPageLeavesTheWindowWhereItWas) {
  Server.Script("GET", "/brant/mci/mci-examine!examine.do", {200, kPage, "text/html; charset=utf-8"});
  QWidget Window(nullptr, Qt::Window | Qt::FramelessWindowHint);
  PrepareWindowForBrowser(&Window);
  Window.resize(990, 628);
  Window.move(137, 91);
  Window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window));
  QTest::qWait(200);
  const WId Native = Window.winId();
  const QPoint Before = Window.windowHandle()->position();
  auto* F = TPellClientFrame::Create<TOstraImportSableFrame>(&Window, "tenantid=T-1", Ref<IMainFrame>(Frame.get()));
  F->setGeometry(0, 105, 990, 523);
  F->show();
  QSignalSpy Loaded(F->wbBrant, &QWebEngineView::loadFinished);
  F->Activate();
  ASSERT_TRUE(Loaded.wait(60000));
  QTest::qWait(300);
  const QPoint After = Window.windowHandle()->position();
  std::printf("window before the first page %d,%d, after %d,%d; native window %s\n", Before.x(), Before.y(), After.x(),
              After.y(), Window.winId() == Native ? "kept" : "made anew");
  EXPECT_EQ(Window.winId(), Native);
  EXPECT_EQ(After, Before);
  EXPECT_EQ(Window.pos(), QPoint(137, 91));
  if (const char* Dir = std::getenv("OSTRA_SCREENSHOT_DIR")) {
    QRect R = Window.frameGeometry();
    QGuiApplication::primaryScreen()->grabWindow(0, R.x(), R.y(), R.width(), R.height()).save(
        QString::fromStdString(std::string(Dir) + "/first-result-page.png"));
  }
  delete F;
}

// The my-indicators window is a window of its own beside the main window
// (composed for the browser, as the program's is): every part of the main
// window stays drawn by the main window, none gets a native window of its
// own, which would stand over the main window's title strip and edges and
// never be drawn there. Under a window manager, which gives the page its
// frame, too (shellbrowser_tests.wm).
TEST_F(BrowserFrameTest, TheIndicatorsWindowLeavesTheMainWindowsPartsToIt) {
  ScriptMyIndicatorsPage(Server);
  QWidget Window(nullptr, Qt::Window | Qt::FramelessWindowHint);
  PrepareWindowForBrowser(&Window);
  auto* Client = new QWidget(&Window);
  Client->setObjectName("pnlClient");
  Client->setGeometry(2, 0, 987, 627);
  Window.resize(990, 628);
  Window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window));
  OstraOpenInsidePage(Server.BaseURL() + "/brant/qty/qty-check!getQtyProjCategory.do?username=dQ%3D%3D", &Window);
  QPointer<QWebEngineView> View = ShownIndicatorsWindow();
  ASSERT_TRUE(View);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(View.data()));
  QSignalSpy Loaded(View.data(), &QWebEngineView::loadFinished);
  ASSERT_TRUE(Loaded.wait(60000));
  for (QWidget* Part : Window.findChildren<QWidget*>())
    if (!Part->isWindow()) {
      EXPECT_FALSE(Part->internalWinId()) << Part->objectName().toStdString() << " got a native window";
    }
  View->close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return View.isNull(); }));
}
