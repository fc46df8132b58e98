#include "OstraMainFrm.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <filesystem>
#include <set>
#include <QProgressBar>
#include <QPushButton>

#include "AboutForm.h"
#include "BoxShot.h"
#include "BrantAction.h"
#include "NoBrowser.h"
#include "OstraCredentialStore.h"
#include "OstraHttp.h"
#include "OstraIniFile.h"
#include "OstraLoginForm.h"
#include "OstraProgram.h"
#include "OstraTaskStatusFrame.h"
#include "OstraWindowSystem.h"
#include "PathUtils.h"
#include "ShellFixture.h"
#include "StoreFixture.h"
#include "TestServer.h"
#include "WindowWaits.h"

namespace {

using namespace shellfixture;

const char* const kTokenPath = "/oauth2/token";
const char* const kUserInfoPath = "/account/userinfo";
const char* const kLoginPath = "/brant/login!loginyun.do";
const char* const kCheckMacPath = "/brant/mci/mci-examine!checkMac.do";

// A slow desktop store: the login thread's read of the password takes
// DelayMs, which holds its first request back (the window's own reads on
// the main thread answer at once).
class TSlowStore : public TMemoryCredentialStore {
public:
  explicit TSlowStore(int DelayMs) : FDelayMs(DelayMs) {}
  std::optional<std::string> ReadSecret(const std::string& Key) override {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) QThread::msleep(FDelayMs);
    return TMemoryCredentialStore::ReadSecret(Key);
  }

private:
  const int FDelayMs;
};

// The last line of a message: where the box puts an address to type.
std::string LastLine(const std::string& Text) {
  const size_t Break = Text.rfind('\n');
  return Break == std::string::npos ? Text : Text.substr(Break + 1);
}

class MainFormTest : public ::testing::Test {
protected:
  MainFormTest() : Account(Dir / "account.pem") {}
  void SetUp() override {
    OpenShippedPictures();
    SetHttpsCAFile(Dir / "account.pem");
    Account.Start();
    Indicator.Start();
    TOstraSysUtils::SetProgramDir(Dir.Path());
    ForceDirectories(TOstraSysUtils::GetSystemDir());
    BrantServerURL = Indicator.BaseURL() + "/brant/";
    SetCredentialStore(std::make_shared<TMemoryCredentialStore>());
    SetUserInfo(TUserInfo());
    Account.Script("POST", kTokenPath, {200, R"({"access_token":"t","token_type":"bearer"})", "application/json"});
    Account.Script("GET", kUserInfoPath, {200, R"({"fullname":"F","globalId":"G+/=","avatarPath":[]})"});
    Indicator.Script("POST", kLoginPath, {200, R"([{"tenantid":"T-1","tenanttype":"gold"}])"});
    Indicator.Script("GET", kCheckMacPath, {200, "true"});
  }
  void TearDown() override {
    SetHttpsCAFile("");
    BrantServerURL.clear();
    TOstraSysUtils::SetProgramDir("");
    SetCredentialStore(std::make_shared<TMemoryCredentialStore>());
    SetUserInfo(TUserInfo());
    TOstraMainForm::OnOpenPage = nullptr;
    ClosePictureArchive();
  }
  void WriteSettings(const std::string& Extra) {
    WriteWholeFile(TOstraSysUtils::GetBrantInfoFile(), "[BrantInfo]\r\nBrantUrl=" + Indicator.BaseURL() +
                                                           "/brant/\r\n[Account]\r\nAccountUrl=" + Account.BaseURL() +
                                                           "\r\nClientSecret=s\r\n" + Extra);
  }
  // 我的指标 opens a plain window owned by the main window in place of the
  // browser: each address asked for is recorded, Page is the last window.
  static void OpenPagesAsWindows(std::vector<std::string>& Opened, QPointer<QWidget>& Page) {
    TOstraMainForm::OnOpenPage = [&Opened, &Page](const std::string& URL, QWidget* Owner) -> QWidget* {
      Opened.push_back(URL);
      Page = new QWidget;
      Page->setAttribute(Qt::WA_DeleteOnClose);
      ShowOwnedWindow(Page, Owner, "我的指标", {300, 200});
      return Page;
    };
  }
  std::unique_ptr<TOstraMainForm> NewWindow() {
    auto Form = CreateMainForm();
    Form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    return Form;
  }
  bool Requested(const std::string& Path) {
    for (auto& R : Indicator.Requests())
      if (R.Target.rfind(Path, 0) == 0) return true;
    return false;
  }
  std::string Setting(const char* Section, const char* Key) {
    return TOstraIniFile(TOstraSysUtils::GetBrantInfoFile()).ReadString(Section, Key, "<none>");
  }

  TTempDir Dir;
  TTestServer Account;
  TTestServer Indicator;
};

TEST(SizingZoneTest, CornersComeFirstAndEachZoneExcludesItsRightAndBottomEdge) {
  struct {
    int X, Y;
    TSizingZone Zone;
  } Cases[] = {
      {5, 5, szTopLeft},       {0, 0, szTopLeft},      {9, 9, szTopLeft},       {10, 5, szTop},
      {5, 10, szLeft},         {995, 5, szTopRight},   {990, 0, szTopRight},    {989, 5, szTop},
      {5, 595, szBottomLeft},  {5, 590, szBottomLeft}, {5, 589, szLeft},        {995, 595, szBottomRight},
      {999, 599, szBottomRight}, {500, 595, szBottom}, {995, 300, szRight},     {500, 300, szNowhere},
      {10, 10, szNowhere},     {1000, 300, szNowhere}, {500, 600, szNowhere},   {-1, 5, szNowhere},
  };
  for (auto& C : Cases) EXPECT_EQ(SizingZoneAt(C.X, C.Y, 1000, 600), C.Zone) << C.X << "," << C.Y;
  EXPECT_EQ(SizingZoneEdges(szTopLeft), Qt::TopEdge | Qt::LeftEdge);
  EXPECT_EQ(SizingZoneEdges(szNowhere), Qt::Edges());
  EXPECT_EQ(SizingZoneCursor(szBottomLeft), Qt::SizeBDiagCursor);
}

TEST(TaskProgressTest, BarStandsAtBasePlusTheCeilingOfTheWeightedPercentNeverAboveFull) {
  struct {
    int Base, Weight, Percent, Position;
  } Cases[] = {
      {85, 25, 10, 88}, {85, 25, 100, 100}, {30, 0, 40, 70}, {0, 10, 5, 1}, {0, 10, 0, 0},
      {10, 10, 100, 20}, {95, 0, 40, 100}, {0, 30, 33, 10}, {0, 10, -50, 0},
  };
  for (auto& C : Cases)
    EXPECT_EQ(TaskProgressPosition(C.Base, C.Weight, C.Percent), C.Position)
        << C.Base << " " << C.Weight << " " << C.Percent;
}

TEST_F(MainFormTest, OpensOnTheQuantityPageAt990By628) {
  WriteSettings("[Option]\r\nIsFirstOpen=0\r\n");
  auto Form = NewWindow();
  // The offscreen screen may be narrower than the window's own width.
  QRect Work = Form->screen()->availableGeometry();
  EXPECT_EQ(Form->size(), QSize(std::min(990, Work.width()), 628));
  EXPECT_EQ(Form->minimumSize(), QSize(628, 628));
  EXPECT_LE(Form->maximumHeight(), Form->screen()->availableGeometry().height());
  EXPECT_EQ(Form->windowTitle(), "HalvardOstra");
  EXPECT_EQ(Form->GetCurrentPage(), 1);
  EXPECT_TRUE(Form->GetSuanliangFrameObject()->isVisible());
  EXPECT_FALSE(Form->GetJijiaFrame()->isVisible());
  EXPECT_EQ(Form->imTitle->height(), 105);
  EXPECT_EQ(Form->imgSuanliang->geometry(), QRect(8, 27, 93, 78));
  EXPECT_EQ(Form->imgJijia->geometry(), QRect(100, 27, 93, 78));
  EXPECT_EQ(Form->imgMyIndex->geometry(), QRect(192, 27, 93, 78));
  EXPECT_EQ(Form->pnlRight->width(), 240);
  EXPECT_EQ(Form->pnlRight->geometry().right(), Form->pnlContainer->width() - 1);
  EXPECT_EQ(Form->GetSuanliangFrameObject()->width(), Form->pnlContainer->width() - 240);
  EXPECT_EQ(Form->imgLoginImmediately->geometry(), QRect(10, 102, 137, 35));
  EXPECT_EQ(Form->GetPictureName(Form->imTitle), "top_bg.png");
  EXPECT_EQ(Form->GetPictureName(Form->imgSuanliang), "suanliang_Over.png");
  EXPECT_EQ(Form->GetPictureName(Form->imgJijia), "jijia_Normal.png");
  EXPECT_EQ(Form->GetPictureName(Form->imgUserLoginInfo), "OstraMainRight.png");
  EXPECT_EQ(Form->GetSuanliangFrameObject()->GetPictureName(Form->GetSuanliangFrameObject()->imgBackground),
            "suanliangHomePage.png");
  EXPECT_EQ(Form->GetJijiaFrame()->GetPictureName(Form->GetJijiaFrame()->imgBackground), "jijiaHomgPage.png");
  // The shown pictures hold their pixels, decoded ahead while the window
  // was built; the hidden page's picture is decoded when it is shown.
  EXPECT_EQ(Form->imTitle->Picture().Size(), QSize(1200, 105));
  EXPECT_EQ(Form->imgUserLoginInfo->Picture().Size(), QSize(240, 523));
  EXPECT_EQ(Form->GetSuanliangFrameObject()->imgBackground->Picture().Size(), QSize(750, 523));
  ASSERT_EQ(Form->ppShow->actions().size(), 1);
  EXPECT_EQ(Form->ppShow->actions()[0]->text(), "关于HalvardOstra");
  EXPECT_TRUE(Form->imConfig->isVisible());

  // The pricing page button swaps pages and pictures.
  QTest::mouseClick(Form->imgJijia, Qt::LeftButton);
  EXPECT_EQ(Form->GetCurrentPage(), 0);
  EXPECT_TRUE(Form->GetJijiaFrame()->isVisible());
  EXPECT_FALSE(Form->GetSuanliangFrameObject()->isVisible());
  EXPECT_EQ(Form->GetPictureName(Form->imgSuanliang), "suanliang_Normal.png");
  EXPECT_EQ(Form->GetJijiaFrame()->imgBackground->Picture().Size(), QSize(750, 523));
  Shoot(Form.get(), "MainFormPricingPage");
  // A busy page hides the login panel; its frame then takes the whole width.
  Form->GetJijiaFrame()->SetBusy(true);
  Form->UpdateRightPanel();
  EXPECT_FALSE(Form->pnlRight->isVisible());
  EXPECT_EQ(Form->GetJijiaFrame()->width(), Form->pnlContainer->width());
}

TEST_F(MainFormTest, LoginPanelStatesShowTheirControls) {
  WriteSettings("[Option]\r\nIsFirstOpen=0\r\n");
  auto Form = NewWindow();
  ASSERT_TRUE(WaitFor([&] { return Form->GetLoginState() == 0; }));
  std::map<std::string, QWidget*> W = {
      {"info", Form->imgUserLoginInfo}, {"now", Form->imgLoginImmediately}, {"welcome", Form->lblwelcome},
      {"name", Form->lblLoginName},     {"hint", Form->lblLoginHint},       {"ing", Form->lblLoginIng},
      {"logout", Form->lblLogout},      {"noacc", Form->lblNoAcount},       {"return", Form->lblReturn}};
  struct {
    int State;
    std::set<std::string> Visible;
    bool StartEnabled;
  } Cases[] = {
      {0, {"info", "now", "noacc"}, true},
      {1, {"ing"}, false},
      {3, {"ing", "noacc", "return"}, true},
      {2, {"welcome", "name", "hint", "logout"}, true},
  };
  for (auto& C : Cases) {
    if (C.State == 2) {
      UpdateUserInfo([](TUserInfo& U) {
        U.Logined = true;
        U.UserName = "张三";
        U.TenantType = "gold";
      });
    }
    Form->SetLoginState(uint8_t(C.State));
    for (auto& [Name, Widget] : W)
      EXPECT_EQ(Widget->isVisible(), C.Visible.count(Name) > 0) << "state " << C.State << " " << Name;
    EXPECT_EQ(Form->GetSuanliangFrameObject()->imgExperience->isEnabled(), C.StartEnabled);
    EXPECT_EQ(Form->GetJijiaFrame()->imgExperience->isEnabled(), C.StartEnabled);
    Shoot(Form.get(), "MainFormLoginState" + std::to_string(C.State));
  }
  EXPECT_EQ(Form->lblLoginHint->text(), "会员等级：gold");
  EXPECT_EQ(Form->lblLoginName->text(), "张三");
  EXPECT_EQ(Form->lblLoginIng->text(), "登录失败");

  // Logged out, state 2 only records the state.
  SetUserInfo(TUserInfo());
  Form->SetLoginState(0);
  Form->SetLoginState(2);
  EXPECT_EQ(Form->GetLoginState(), 2);
  EXPECT_TRUE(Form->imgLoginImmediately->isVisible());
  EXPECT_FALSE(Form->lblLogout->isVisible());
}

TEST_F(MainFormTest, StartUpFollowsAutoLoginAndFirstOpen) {
  struct {
    std::string Settings;
    bool LoginThread;
    bool Report;
  } Cases[] = {
      {"[Option]\r\nIsFirstOpen=0\r\n", false, false},
      {"[Option]\r\nIsFirstOpen=0\r\n[UserInfo]\r\nUserName=u\r\nAutoLogin=1\r\n", true, false},
      {"", false, true},
  };
  for (auto& C : Cases) {
    Indicator.ClearRequests();
    SetUserInfo(TUserInfo());
    WriteSettings(C.Settings);
    GetCredentialStore()->WriteSecret("u", "p");
    auto Form = NewWindow();
    if (C.LoginThread) {
      ASSERT_TRUE(WaitFor([&] { return Form->GetLoginState() == 2 || Form->GetLoginState() == 3; }, 20000));
      EXPECT_TRUE(Requested(kLoginPath)) << C.Settings;
    } else {
      ASSERT_TRUE(WaitFor([&] { return Form->GetLoginState() == 0; }));
    }
    if (C.Report) {
      ASSERT_TRUE(WaitFor([&] { return Requested(kCheckMacPath); }, 20000));
      ASSERT_TRUE(WaitFor([&] { return !TOstraSysUtils::IsFirstOpen(); }, 20000));
    } else {
      QTest::qWait(100);
      EXPECT_FALSE(Requested(kCheckMacPath)) << C.Settings;
    }
    Form.reset();
  }
}

// The pages' addresses have one slash after the server's, whether the
// settings file writes it with its closing slash (as the demo does) or
// without: 我的指标 and, before login, the account server's register page.
TEST_F(MainFormTest, MyIndicatorsOpensTheInsidePageWithBase64CredentialsAfterLogin) {
  for (const char* Root : {"/brant/", "/brant"}) {
    SCOPED_TRACE(Root);
    const std::string AccountEnd = Root[6] == '/' ? "" : "/";
    WriteWholeFile(TOstraSysUtils::GetBrantInfoFile(), "[BrantInfo]\r\nBrantUrl=" + Indicator.BaseURL() + Root +
                                                           "\r\n[Account]\r\nAccountUrl=" + Account.BaseURL() +
                                                           AccountEnd +
                                                           "\r\nClientSecret=s\r\n[Option]\r\nIsFirstOpen=0\r\n");
    std::vector<std::string> Opened;
    TOstraMainForm::OnOpenPage = [&](const std::string& URL, QWidget*) -> QWidget* {
      Opened.push_back(URL);
      return nullptr;
    };
    auto Form = NewWindow();
    ASSERT_TRUE(WaitFor([&] { return Form->GetLoginState() == 0 && Form->lblNoAcount->isVisible(); }));
    {
      // No browser takes the address: the user is given it.
      TNoBrowser NoBrowser;
      TBoxLog Boxes;
      QTest::mouseClick(Form->lblNoAcount, Qt::LeftButton, {}, QPoint(3, 3));
      ASSERT_EQ(Boxes.Texts.size(), 1u);
      EXPECT_EQ(LastLine(Boxes.Texts[0]), Account.BaseURL() + "/register");
    }
    UpdateUserInfo([](TUserInfo& U) {
      U.Logined = true;
      U.UserName = "u?";
      U.Password = "p>";
      U.GlobalID = "G";
    });
    QTest::mouseClick(Form->imgMyIndex, Qt::LeftButton);
    ASSERT_EQ(Opened.size(), 1u);
    // Base64 of "u?" is "dT8=", of "p>" "cD4=", of "G" "Rw=="; then form-encoded.
    EXPECT_EQ(Opened[0], Indicator.BaseURL() +
                             "/brant/qty/qty-check!getQtyProjCategory.do?username=dT8%3D&password=cD4%3D&globalid=Rw%3D%3D");
    EXPECT_EQ(Form->GetPictureName(Form->imgMyIndex), "MyIndex_Over.png");
    Form.reset();
    SetUserInfo(TUserInfo());
  }
}

TEST_F(MainFormTest, AMissingPictureStoreGivesAnErrorBoxAndNoWindow) {
  ClosePictureArchive();
  TBoxLog Boxes;
  EXPECT_EQ(RunProgram(), 1);
  ASSERT_EQ(Boxes.Texts.size(), 1u);
  EXPECT_NE(Boxes.Texts[0].find("Files.zip"), std::string::npos) << Boxes.Texts[0];
  for (QWidget* W : QApplication::topLevelWidgets()) EXPECT_FALSE(dynamic_cast<TOstraMainForm*>(W));
  EXPECT_FALSE(GMainForm);
  SetMessageBoxPresenter(nullptr);
}

TEST_F(MainFormTest, PreparationReadsTheIndicatorServerRootBeforeAnyThread) {
  WriteSettings("[Option]\r\nIsFirstOpen=0\r\n");
  std::filesystem::copy_file(OSTRA_FILES_ZIP, Dir / "Files.zip");
  BrantServerURL.clear();
  PrepareProgram();
  EXPECT_EQ(BrantServerURL, Indicator.BaseURL() + "/brant/");
}

TEST_F(MainFormTest, TaskStatusListsTheStepsAndFollowsTheirProgress) {
  WriteSettings("[Option]\r\nIsFirstOpen=0\r\n");
  auto Form = NewWindow();
  TOstraJijiaFrame* Frame = Form->GetJijiaFrame();
  Form->ShowTaskFrame(0);
  Frame->ShowTaskStatus();
  auto* Status = dynamic_cast<TOstraTaskStatusFrame*>(Frame->GetSubFrame());
  ASSERT_TRUE(Status);
  const char* Steps[] = {"工程分析", "项目结构确认", "工程信息确认", "指标计算", "指标审核", "输出结果"};
  int Weights[] = {10, 25, 15, 10, 25, 15};
  for (int I = 0; I < 6; ++I) Frame->AddStep(Steps[I], Weights[I]);
  for (int I = 0; I < 6; ++I) {
    auto* Line = Status->TaskItems->findChild<TOstraTaskStatusItemFrame*>(QString("taskstatusitemframe%1").arg(I),
                                                                           Qt::FindDirectChildrenOnly);
    if (!Line) Line = Status->TaskItems->FindStep(Steps[I]);
    ASSERT_TRUE(Line);
    EXPECT_EQ(Line->objectName(), QString("TaskStatusItemFrame%1").arg(I));
    EXPECT_EQ(Line->geometry().top(), 30 + 25 * I);
    EXPECT_EQ(Line->height(), 25);
  }
  EXPECT_EQ(Status->btnCancel->text(), "取消");
  EXPECT_EQ(Status->pbTaskStatus->geometry().topLeft(), QPoint(100, 21));
  Frame->AddProgressBase(85);
  Frame->UpdateStep("指标审核", 10);
  EXPECT_EQ(Status->pbTaskStatus->value(), 88);
  auto* Line = Status->TaskItems->FindStep("指标审核");
  EXPECT_EQ(Line->lblTaskItem->palette().color(QPalette::WindowText), QColor(0xA6, 0xCA, 0xF0));
  EXPECT_EQ(Status->TaskItems->GetCurrent(), Line);
  // Each line reads its own state: the running one neither waiting nor done.
  auto States = [&] {
    std::vector<std::string> Out;
    for (const char* S : Steps) Out.push_back(Status->TaskItems->FindStep(S)->GetPictureName());
    return Out;
  };
  const std::string Waiting = "TaskItem_Status_Normal.png", Running = "TaskItem_Status_Running.png",
                    Done = "TaskItem_Status_Calculate.png";
  EXPECT_EQ(States(), (std::vector<std::string>{Waiting, Waiting, Waiting, Waiting, Running, Waiting}));
  Shoot(Form.get(), "TaskStatusMidJob");
  Frame->UpdateStep("指标审核", 100);
  EXPECT_EQ(Status->pbTaskStatus->value(), 100);
  EXPECT_EQ(States(), (std::vector<std::string>{Waiting, Waiting, Waiting, Waiting, Done, Waiting}));
  Frame->UpdateStep("输出结果", 10);
  EXPECT_EQ(States(), (std::vector<std::string>{Waiting, Waiting, Waiting, Waiting, Done, Running}));
  Frame->UpdateStep("unknown", 5);
  EXPECT_EQ(Status->GetPositions(), (std::vector<int>{88, 100, 87, 90}));
  // Cancel sets the frame's flag; a new task status starts empty.
  EXPECT_FALSE(Frame->IsCancelled());
  QTest::mouseClick(Status->btnCancel, Qt::LeftButton);
  EXPECT_TRUE(Frame->IsCancelled());
  Frame->ShowTaskStatus();
  EXPECT_FALSE(Frame->IsCancelled());
  auto* Fresh = dynamic_cast<TOstraTaskStatusFrame*>(Frame->GetSubFrame());
  ASSERT_TRUE(Fresh);
  EXPECT_EQ(Fresh->GetProgressBase(), 0);
  EXPECT_EQ(Fresh->TaskItems->GetNextTop(), 30);
  Frame->HideTaskStatus();
  EXPECT_EQ(Frame->GetSubFrame(), nullptr);
  // Without a task status the reports change nothing.
  Frame->AddStep("x", 10);
  Frame->UpdateStep("x", 50);
}

// Closing the window while both start-up threads wait for their servers:
// either thread may end first, while the other is waited for, and a server
// that trickles its answer holds nothing up. The window goes within a few
// seconds; the interrupted steps count as cancelled, not failed (auto-login
// stays on, the first-start flag unwritten). The servers hold both requests
// until the later has come (a slow password store holds the login's back)
// and time their replies from there; a report answered before the window
// had gone is rightly acknowledged.
TEST_F(MainFormTest, ClosingDuringTheStartUpThreadsEndsPromptlyWhicheverEndsFirst) {
  TScriptedReply Trickle{200, "{", "application/json"};
  Trickle.Streamed = true;
  Trickle.PieceSize = 1;
  Trickle.PauseMs = 300;
  Trickle.Endless = true;
  Trickle.Held = true;
  auto Timed = [](int Ms, const char* Body) {
    TScriptedReply Reply{200, Body, "application/json", Ms};
    Reply.Held = true;
    return Reply;
  };
  const struct {
    const char* Name;
    TScriptedReply Token;
    TScriptedReply CheckMac;
    int ReportMs;  // when the report's answer goes out; -1: never whole
  } Cases[] = {
      {"the report ends first", Timed(3000, R"({"access_token":"t","token_type":"bearer"})"), Timed(800, "true"), 800},
      {"the login ends first", Timed(800, R"({"access_token":"t","token_type":"bearer"})"), Timed(3000, "true"), 3000},
      {"both trickle", Trickle, Trickle, -1},
  };
  for (int LoginDelayMs : {0, 300, 600}) {
    for (const auto& C : Cases) {
      SCOPED_TRACE(C.Name);
      SCOPED_TRACE(LoginDelayMs);
      SetCredentialStore(std::make_shared<TSlowStore>(LoginDelayMs));
      Account.Script("POST", kTokenPath, C.Token);
      Indicator.Script("GET", kCheckMacPath, C.CheckMac);
      Account.ClearRequests();
      Indicator.ClearRequests();
      // A request limit well above what "promptly" allows.
      WriteSettings("[UserInfo]\r\nUserName=u\r\nAutoLogin=1\r\n[Http]\r\nRequestTimeout=20\r\n");
      GetCredentialStore()->WriteSecret("u", "p");
      auto Form = NewWindow();
      ASSERT_TRUE(WaitFor([&] { return Account.HeldReplies() == 1 && Indicator.HeldReplies() == 1; }));
      QElapsedTimer SinceReplies;
      SinceReplies.start();
      Account.Release();
      Indicator.Release();
      QTest::qWait(300);
      QElapsedTimer Closing;
      Closing.start();
      Form->close();
      Form.reset();
      const qint64 Gone = SinceReplies.elapsed();
      EXPECT_LT(Closing.elapsed(), 4000);
      EXPECT_EQ(Setting("UserInfo", "AutoLogin"), "1");
      const std::string FirstOpen = Setting("Option", "IsFirstOpen");
      if (C.ReportMs >= 0 && Gone >= C.ReportMs)
        EXPECT_TRUE(FirstOpen == "<none>" || FirstOpen == "0") << FirstOpen << " after " << Gone << " ms";
      else
        EXPECT_EQ(FirstOpen, "<none>") << "the window went " << Gone << " ms after the replies were let go";
    }
  }
}

// A store that does not answer at start-up means "no password known": the
// panel still leaves its design state, the user hears of it once, and the
// first-start report goes out.
TEST_F(MainFormTest, AFailingCredentialStoreAtStartUpSetsThePanelAndSendsTheReport) {
  struct {
    const char* Settings;
    int State;
  } Cases[] = {
      {"[UserInfo]\r\nUserName=u\r\n", 0},
      {"[UserInfo]\r\nUserName=u\r\nAutoLogin=1\r\n", 3},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Settings);
    SetCredentialStore(std::make_shared<TWaitingStore>(true));
    Account.ClearRequests();
    Indicator.ClearRequests();
    WriteSettings(C.Settings);
    TBoxLog Boxes;
    auto Form = NewWindow();
    ASSERT_TRUE(WaitFor([&] { return Form->GetLoginState() == C.State; }));
    // The panel as after any failed auto-login: no logged-out picture under
    // "登录失败".
    EXPECT_EQ(Form->imgUserLoginInfo->isVisible(), C.State == 0);
    ASSERT_TRUE(WaitFor([&] { return Requested(kCheckMacPath); }));
    ASSERT_EQ(Boxes.Texts.size(), 1u);
    EXPECT_EQ(Boxes.Texts[0].rfind("无法取回记住的密码：", 0), 0u) << Boxes.Texts[0];
    EXPECT_NE(Boxes.Texts[0].find("钥匙环"), std::string::npos) << Boxes.Texts[0];
    // No password, no attempt.
    EXPECT_TRUE(Account.Requests().empty());
    Shoot(Form.get(), "MainFormStoreFailureState" + std::to_string(C.State));
  }
}

// A remembered login that holds a control character (kept before the login
// refused them, or planted in the settings) is not tried at start-up:
// nothing goes up, the panel shows the failed login, and a box says why.
TEST_F(MainFormTest, ARememberedLoginHoldingAControlCharacterIsNotTriedAndTheUserIsTold) {
  const struct {
    const char* Name;
    const char* Password;
    const char* Box;
  } Cases[] = {
      {"us\x1b" "er", "p", "记住的用户名含有换行或不可见的控制字符，未自动登录，请重新登录"},
      {"u", "p\x07w", "记住的密码含有换行或不可见的控制字符，未自动登录，请重新登录"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Box);
    Account.ClearRequests();
    Indicator.ClearRequests();
    SetUserInfo(TUserInfo());
    WriteSettings(std::string("[Option]\r\nIsFirstOpen=0\r\n[UserInfo]\r\nUserName=") + C.Name + "\r\nAutoLogin=1\r\n");
    GetCredentialStore()->WriteSecret(C.Name, C.Password);
    TBoxShot Boxes(nullptr, std::string("MainFormRememberedControl-") + std::to_string(&C - Cases));
    auto Form = NewWindow();
    ASSERT_TRUE(WaitFor([&] { return Form->GetLoginState() == 3; }));
    ASSERT_TRUE(WaitFor([&] { return !Boxes.Texts.empty(); }));
    EXPECT_EQ(Boxes.Texts, std::vector<std::string>{C.Box});
    EXPECT_TRUE(Account.Requests().empty());
    EXPECT_FALSE(Requested(kLoginPath));
    EXPECT_FALSE(GetUserInfo().Logined);
    Shoot(Form.get(), "MainFormRememberedControl-" + std::to_string(&C - Cases));
    Form.reset();
  }
}

// While the settings file still holds an older password, a store that does
// not answer loses nothing: the password is known, the auto-login tries it,
// and no box says it could not be fetched.
TEST_F(MainFormTest, AFailingStoreWithThePasswordStillInTheFileTellsNothingAndLogsIn) {
  SetCredentialStore(std::make_shared<TWaitingStore>(true));
  WriteSettings("[UserInfo]\r\nUserName=u\r\nUserPassword=p\r\nAutoLogin=1\r\n");
  TBoxLog Boxes;
  auto Form = NewWindow();
  ASSERT_TRUE(WaitFor([&] { return Form->GetLoginState() == 2; }));
  ASSERT_TRUE(WaitFor([&] { return Requested(kCheckMacPath); }));
  EXPECT_TRUE(Boxes.Texts.empty()) << Boxes.Texts[0];
  EXPECT_FALSE(Account.Requests().empty());
  EXPECT_EQ(GetUserInfo().Password, "p");
  EXPECT_EQ(Setting("UserInfo", "UserPassword"), "p");
}

// 我的指标 has one window per main window: a second click brings it back to
// the user (restored, raised and active) instead of opening another; closed,
// it opens anew, and for another user it is another page.
TEST_F(MainFormTest, MyIndicatorsKeepsOneWindowAndBringsItBackOnTheNextClick) {
  WriteSettings("[Option]\r\nIsFirstOpen=0\r\n");
  std::vector<std::string> Opened;
  QPointer<QWidget> Page;
  OpenPagesAsWindows(Opened, Page);
  auto Form = NewWindow();
  auto LogIn = [](const char* Name) {
    UpdateUserInfo([Name](TUserInfo& U) {
      U.Logined = true;
      U.UserName = Name;
      U.Password = "p";
    });
  };
  LogIn("u");
  QTest::mouseClick(Form->imgMyIndex, Qt::LeftButton);
  ASSERT_EQ(Opened.size(), 1u);
  ASSERT_TRUE(Page);
  const QPointer<QWidget> First = Page;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(First));
  // Put away by the user, the page comes back at the next click.
  First->showMinimized();
  ASSERT_TRUE(WaitFor([&] { return First->isMinimized(); }));
  QTest::mouseClick(Form->imgMyIndex, Qt::LeftButton);
  EXPECT_EQ(Opened.size(), 1u) << "a second window for the same page";
  EXPECT_EQ(Page, First);
  EXPECT_TRUE(WaitFor([&] { return First && !First->isMinimized(); })) << "left minimised";
  EXPECT_TRUE(QTest::qWaitForWindowActive(First)) << "not made the active window";

  // Another user's click: that user's page, the first one gone.
  LogIn("v");
  QTest::mouseClick(Form->imgMyIndex, Qt::LeftButton);
  ASSERT_EQ(Opened.size(), 2u);
  EXPECT_NE(Opened[1], Opened[0]);
  EXPECT_TRUE(WaitFor([&] { return First.isNull(); })) << "the first user's page left open";
  ASSERT_TRUE(Page);
  // Closed by the user, the page opens anew.
  Page->close();
  ASSERT_TRUE(WaitFor([&] { return Page.isNull(); }));
  QTest::mouseClick(Form->imgMyIndex, Qt::LeftButton);
  EXPECT_EQ(Opened.size(), 3u);
  EXPECT_TRUE(Page);
  Form.reset();
  EXPECT_TRUE(WaitFor([&] { return Page.isNull(); }));
}

// 注销 takes the leaving user's pages off the screen: the 我的指标 window,
// whose address carries that user's name and password, and the result page
// of either task page, their project's page opened with the same
// credentials. The next user's 我的指标 is a page of their own.
TEST_F(MainFormTest, LogoutClosesEveryWindowThatShowsTheLeavingUsersData) {
  WriteSettings("[Option]\r\nIsFirstOpen=0\r\n");
  std::vector<std::string> Opened;
  QPointer<QWidget> Page;
  OpenPagesAsWindows(Opened, Page);
  struct TResultPage : TPellClientFrame {
    using TPellClientFrame::TPellClientFrame;
  };
  for (const char* Class : {"TOstraImportTarnFrame", "TOstraImportSableFrame"})
    RegisterPellFrameClass(Class, [](QWidget* Owner, const std::string& Text, Ref<IMainFrame> Frame) {
      return static_cast<TPellClientFrame*>(new TResultPage(Owner, Text, std::move(Frame)));
    });
  struct TUndo {
    ~TUndo() {
      UnregisterPellFrameClass("TOstraImportTarnFrame");
      UnregisterPellFrameClass("TOstraImportSableFrame");
    }
  } Undo;
  auto Form = NewWindow();
  ASSERT_TRUE(WaitFor([&] { return Form->GetLoginState() == 0; }));
  auto LogIn = [&](const char* Name) {
    UpdateUserInfo([Name](TUserInfo& U) {
      U.Logined = true;
      U.UserName = Name;
      U.Password = "p";
    });
    Form->ShowLoginUser();
  };
  LogIn("u");
  ASSERT_TRUE(Form->lblLogout->isVisible());
  QTest::mouseClick(Form->imgMyIndex, Qt::LeftButton);
  ASSERT_TRUE(Page);
  const QPointer<QWidget> First = Page;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(First));
  // The result pages the user's jobs left on both task pages.
  QPointer<TPellClientFrame> Results[] = {
      Form->GetSuanliangFrameObject()->ShowSubFrame("TOstraImportTarnFrame", ""),
      Form->GetJijiaFrame()->ShowSubFrame("TOstraImportSableFrame", "")};
  for (const auto& R : Results) ASSERT_TRUE(R);
  Shoot(Form.get(), "BeforeLogout");

  QTest::mouseClick(Form->lblLogout, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(Form->GetLoginState(), 0);
  EXPECT_FALSE(GetUserInfo().Logined);
  EXPECT_TRUE(WaitFor([&] { return First.isNull(); })) << "the leaving user's 我的指标 left open";
  for (const auto& R : Results) EXPECT_TRUE(R.isNull()) << "a result page of the leaving user left on its page";
  EXPECT_EQ(Form->GetSuanliangFrameObject()->GetSubFrame(), nullptr);
  EXPECT_EQ(Form->GetJijiaFrame()->GetSubFrame(), nullptr);
  Shoot(Form.get(), "AfterLogout");

  LogIn("v");
  QTest::mouseClick(Form->imgMyIndex, Qt::LeftButton);
  ASSERT_EQ(Opened.size(), 2u);
  EXPECT_NE(Opened[1].find("username=dg%3D%3D"), std::string::npos) << Opened[1];
  EXPECT_TRUE(Page);
  Form.reset();
}

// The buttons that open a page in the user's own browser, on a desktop where
// none can be started: each tells the user so, with the address on a line
// of its own to open by hand, instead of showing nothing. Reached as the user
// reaches them: the login panel's link, the login dialog of 立即登录, and the
// about box of the title-bar menu.
TEST_F(MainFormTest, EveryOutsideBrowserButtonGivesItsAddressWhenNoBrowserStarts) {
  WriteSettings("[Option]\r\nIsFirstOpen=0\r\n");
  auto Form = NewWindow();
  ASSERT_TRUE(WaitFor([&] { return Form->GetLoginState() == 0; }));
  // Runs Act on the next modal dialog once it shows, then lets Escape close
  // it, as the user would.
  QTimer Answer;
  std::function<void(QWidget*)> Act;
  Answer.setInterval(20);
  QObject::connect(&Answer, &QTimer::timeout, [&] {
    QWidget* Dialog = QApplication::activeModalWidget();
    if (!Act || !Dialog || !QTest::qWaitForWindowExposed(Dialog) || !FirstSight(Dialog)) return;
    auto Now = std::move(Act);
    Act = nullptr;
    Now(Dialog);
    QTest::keyClick(Dialog, Qt::Key_Escape);
  });
  Answer.start();
  auto ViaAboutBox = [&](std::function<QWidget*(TAboutForm*)> Part) {
    Act = [Part](QWidget* Dialog) {
      QWidget* Button = Part(dynamic_cast<TAboutForm*>(Dialog));
      ASSERT_TRUE(Button);
      QTest::mouseClick(Button, Qt::LeftButton, {}, QPoint(5, 5));
    };
    QTest::mouseClick(Form->imConfig, Qt::LeftButton, {}, QPoint(16, 16));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form->ppShow));
    QTest::mouseClick(Form->ppShow, Qt::LeftButton, {}, Form->ppShow->actionGeometry(Form->acAbout).center());
  };
  const std::string Register = Account.BaseURL() + "/register";
  const struct {
    const char* Button;
    std::function<void()> Press;
    std::string URL;
  } Cases[] = {
      {"没有账号?", [&] { QTest::mouseClick(Form->lblNoAcount, Qt::LeftButton, {}, QPoint(3, 3)); }, Register},
      {"注册账号",
       [&] {
         Act = [](QWidget* Dialog) {
           auto* Login = dynamic_cast<TOstraLoginForm*>(Dialog);
           ASSERT_TRUE(Login);
           QTest::mouseClick(Login->imgRegedit, Qt::LeftButton, {}, QPoint(5, 5));
         };
         QTest::mouseClick(Form->imgLoginImmediately, Qt::LeftButton, {}, QPoint(5, 5));
       },
       Register},
      {"服务支持", [&] { ViaAboutBox([](TAboutForm* Box) { return Box ? Box->btnSupport : nullptr; }); },
       TAboutForm::kSupportUrl},
      {"the maker's address in the about box",
       [&] { ViaAboutBox([](TAboutForm* Box) { return Box ? Box->lblHalvardUrl : nullptr; }); },
       std::string("http://") + TAboutForm::kHalvardUrl},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Button);
    TNoBrowser NoBrowser;
    TBoxLog Boxes;
    C.Press();
    EXPECT_FALSE(Act) << "no dialog opened";
    ASSERT_EQ(Boxes.Texts.size(), 1u);
    EXPECT_NE(Boxes.Texts[0].find("浏览器"), std::string::npos) << Boxes.Texts[0];
    EXPECT_EQ(LastLine(Boxes.Texts[0]), C.URL);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
}

}  // namespace
