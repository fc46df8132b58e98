#include "OstraLoginForm.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "BoxPasteRoads.h"
#include "BoxShot.h"
#include "BrantAction.h"
#include "OstraCredentialStore.h"
#include "OstraHttp.h"
#include "OstraIniFile.h"
#include "PathUtils.h"
#include "ShellFixture.h"
#include "StoreFixture.h"
#include "TestServer.h"
#include "TypingRoads.h"
#include "VelaClipboardQt.h"
#include "WindowWaits.h"

namespace {

using namespace shellfixture;

const char* const kTokenPath = "/oauth2/token";
const char* const kUserInfoPath = "/account/userinfo";
const char* const kLoginPath = "/brant/login!loginyun.do";
const char* const kCheckMacPath = "/brant/mci/mci-examine!checkMac.do";

// The main window as the threads and the dialog see it: records the calls
// and the thread they arrived on.
class TRecordingApp : public TInterfacedObject, public IApplication {
public:
  void UpdateRightPanel() override {}
  void CloseSubForm() override {}
  void ShowLoginUser() override {}
  void Close() override {}
  void SetLoginState(uint8_t State) override {
    std::lock_guard<std::mutex> Lock(FLock);
    States.push_back(State);
    OnMainThread = OnMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
  }
  void ThreadDone(int Kind) override {
    std::lock_guard<std::mutex> Lock(FLock);
    Done.push_back(Kind);
  }
  std::vector<int> GetStates() {
    std::lock_guard<std::mutex> Lock(FLock);
    return States;
  }
  std::vector<int> GetDone() {
    std::lock_guard<std::mutex> Lock(FLock);
    return Done;
  }
  bool OnMainThread = true;

private:
  std::mutex FLock;
  std::vector<int> States;
  std::vector<int> Done;
};

class LoginFormTest : public ::testing::Test {
protected:
  LoginFormTest() : Account(Dir / "account.pem") {}
  void SetUp() override {
    OpenShippedPictures();
    SetHttpsCAFile(Dir / "account.pem");
    Account.Start();
    Indicator.Start();
    TOstraSysUtils::SetProgramDir(Dir.Path());
    ForceDirectories(TOstraSysUtils::GetSystemDir());
    WriteWholeFile(TOstraSysUtils::GetBrantInfoFile(), "[BrantInfo]\r\nBrantUrl=" + Indicator.BaseURL() +
                                                           "/brant/\r\n[Account]\r\nAccountUrl=" + Account.BaseURL() +
                                                           "\r\nClientSecret=s\r\n");
    BrantServerURL = Indicator.BaseURL() + "/brant/";
    Store = std::make_shared<TMemoryCredentialStore>();
    SetCredentialStore(Store);
    SetUserInfo(TUserInfo());
    ScriptGoodLogin();
  }
  void TearDown() override {
    WaitFor([] { return TOstraLoginForm::RunningLogins() == 0; }, 20000);
    SetHttpsCAFile("");
    BrantServerURL.clear();
    TOstraSysUtils::SetProgramDir("");
    SetCredentialStore(std::make_shared<TMemoryCredentialStore>());
    SetUserInfo(TUserInfo());
    ClosePictureArchive();
  }
  void ScriptGoodLogin(int DelayMs = 0) {
    Account.Script("POST", kTokenPath, {200, R"({"access_token":"t","token_type":"bearer"})", "application/json", DelayMs});
    Account.Script("GET", kUserInfoPath, {200, R"({"fullname":"F","globalId":"G","avatarPath":[]})"});
    Indicator.Script("POST", kLoginPath, {200, R"([{"tenantid":"T-1","tenanttype":"x"}])"});
  }
  std::unique_ptr<TOstraLoginForm> NewForm() {
    auto Form = TBaseForm::New<TOstraLoginForm>();
    Form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    return Form;
  }
  std::string Setting(const char* Section, const char* Key) {
    return TOstraIniFile(TOstraSysUtils::GetBrantInfoFile()).ReadString(Section, Key, "<none>");
  }
  // Waits for the dialog's login to come back.
  void WaitLogin(TOstraLoginForm& Form) {
    ASSERT_TRUE(WaitFor([&] { return !Form.IsLoggingIn(); }, 20000));
  }

  TTempDir Dir;
  TTestServer Account;
  TTestServer Indicator;
  std::shared_ptr<TMemoryCredentialStore> Store;
};

}  // namespace

TEST_F(LoginFormTest, ControlsStandAtTheirDesignPlaces) {
  auto Form = TBaseForm::New<TOstraLoginForm>();
  EXPECT_EQ(Form->size(), QSize(352, 249));
  EXPECT_EQ(Form->edtUserAccount->geometry(), QRect(89, 102, 215, 26));
  EXPECT_EQ(Form->edtPwd->geometry(), QRect(89, 143, 215, 30));
  EXPECT_EQ(Form->chkRemenberPwd->pos(), QPoint(89, 179));
  EXPECT_EQ(Form->chkRemenberPwd->text(), "记住密码");
  EXPECT_EQ(Form->imgLogin->geometry(), QRect(89, 202, 105, 30));
  EXPECT_EQ(Form->imgRegedit->geometry(), QRect(214, 202, 105, 30));
  EXPECT_EQ(Form->edtPwd->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Form->edtUserAccount->font().pixelSize(), 17);
  EXPECT_EQ(Form->imTitle->height(), 262);
  EXPECT_EQ(Form->GetPictureName(Form->imTitle), "LoginForm.png");
  EXPECT_EQ(Form->GetPictureName(Form->imgLogin), "btnLogin_Normal.png");
  EXPECT_EQ(Form->GetPictureName(Form->imgRegedit), "Register_Noraml.png");
  EXPECT_TRUE(Form->imIcon->isHidden());
  EXPECT_TRUE(Form->imMaximize->isHidden());
  EXPECT_TRUE(Form->imMinimize->isHidden());
  EXPECT_FALSE(Form->imClose->isHidden());
  QEnterEvent Enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(Form->imgLogin, &Enter);
  EXPECT_EQ(Form->GetPictureName(Form->imgLogin), "btnLogin_Enter.png");
  QCoreApplication::sendEvent(Form->imgRegedit, &Enter);
  EXPECT_EQ(Form->GetPictureName(Form->imgRegedit), "Register_Enter.png");
  QEvent Leave(QEvent::Leave);
  QCoreApplication::sendEvent(Form->imgLogin, &Leave);
  QCoreApplication::sendEvent(Form->imgRegedit, &Leave);
  Form->edtUserAccount->setText("zhangsan");
  Form->edtPwd->setText("secret");
  Shoot(Form.get(), "login");
}

TEST_F(LoginFormTest, EveryHintAndWhenItComes) {
  struct {
    const char* Name;
    const char* Password;
    int TokenStatus;  // 0: the account server is down
    const char* Hint;
    bool RequestSent;
  } Cases[] = {
      {"   ", "pw", 200, "用户名不能为空", false},
      {"u", "", 200, "密码不能为空", false},
      {"u", "wrong", 400, "用户名或者密码错误，请重新输入", true},
      {"u", "pw", 0, "连接服务器失败，请检查您的网络连接", false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Hint);
    if (C.TokenStatus == 0) {
      Account.Stop();
    } else {
      Account.Script("POST", kTokenPath, {C.TokenStatus, "{}"});
    }
    Account.ClearRequests();
    TBoxLog Boxes;
    auto Form = NewForm();
    QTest::keyClicks(Form->edtUserAccount, C.Name);
    QTest::keyClicks(Form->edtPwd, C.Password);
    QTest::mouseClick(Form->imgLogin, Qt::LeftButton, {}, QPoint(5, 5));
    WaitLogin(*Form);
    ASSERT_EQ(Boxes.Texts, std::vector<std::string>{C.Hint});
    EXPECT_TRUE(Form->isVisible());
    EXPECT_TRUE(Form->edtUserAccount->isEnabled());
    EXPECT_EQ(Account.Requests().empty(), !C.RequestSent);
    EXPECT_FALSE(GetUserInfo().Logined);
  }
}

TEST_F(LoginFormTest, DialogLoginSetsPanelStateTwo) {
  auto App = MakeRef<TRecordingApp>();
  QTimer::singleShot(0, [] {
    auto* Form = dynamic_cast<TOstraLoginForm*>(QApplication::activeModalWidget());
    ASSERT_NE(Form, nullptr);
    QTest::keyClicks(Form->edtUserAccount, "  zhang ");
    QTest::keyClicks(Form->edtPwd, "pw");
    QTest::mouseClick(Form->imgLogin, Qt::LeftButton, {}, QPoint(5, 5));
  });
  EXPECT_TRUE(ShowLoginDialog(App.get()));
  EXPECT_EQ(App->GetStates(), std::vector<int>{2});
  TUserInfo User = GetUserInfo();
  EXPECT_TRUE(User.Logined);
  EXPECT_EQ(User.UserName, "zhang");
  EXPECT_EQ(User.TenantID, "T-1");
  // Nothing was remembered.
  EXPECT_EQ(Setting("UserInfo", "UserName"), "<none>");
}

// "记住密码" writes the login that succeeded: the name as typed (the file
// trims it), the password in the credential store and never in the file,
// the file readable by its owner only.
TEST_F(LoginFormTest, RememberBoxWritesTheLoginThatSucceeded) {
  TBoxLog Boxes;
  {
    auto Form = NewForm();
    QTest::keyClicks(Form->edtUserAccount, " li ");
    QTest::keyClicks(Form->edtPwd, "good pw");
    Form->chkRemenberPwd->setChecked(true);
    QTest::mouseClick(Form->imgLogin, Qt::LeftButton, {}, QPoint(5, 5));
    WaitLogin(*Form);
    EXPECT_EQ(Form->result(), QDialog::Accepted);
  }
  EXPECT_TRUE(Boxes.Texts.empty());
  EXPECT_EQ(Setting("UserInfo", "UserName"), "li");  // the file trims values
  EXPECT_EQ(Setting("UserInfo", "AutoLogin"), "1");
  EXPECT_EQ(Setting("UserInfo", "UserPassword"), "<none>");
  TUserLoginInfo Remembered;
  TOstraSysUtils::ReadUserLoginInfo(Remembered);
  EXPECT_EQ(Remembered.UserPassword, "good pw");
  EXPECT_TRUE(Remembered.AutoLogin);
  std::string Text = ReadWholeFile(TOstraSysUtils::GetBrantInfoFile());
  EXPECT_EQ(Text.find("good pw"), std::string::npos);
  EXPECT_EQ(std::filesystem::status(TOstraSysUtils::GetBrantInfoFile()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// With "记住密码" ticked, a login that does not succeed leaves the
// remembered login as it was, by the login picture and by Enter alike: an
// empty name, an empty password, both, and a password the server refuses.
// So the next start still logs in automatically with the good one.
TEST_F(LoginFormTest, RememberedLoginChangesOnlyWhenALoginSucceeds) {
  struct {
    const char* Name;
    const char* Password;
    bool Refused;  // sent and refused by the server
    const char* PictureHint;
  } const Cases[] = {
      {"", "new pw", false, "用户名不能为空"},
      {"   ", "new pw", false, "用户名不能为空"},
      {"new", "", false, "密码不能为空"},
      {"", "", false, "用户名不能为空"},
      {"new", "bad pw", true, "用户名或者密码错误，请重新输入"},
  };
  for (bool ByEnter : {false, true}) {
    for (const auto& C : Cases) {
      SCOPED_TRACE(::testing::Message() << (ByEnter ? "Enter" : "picture") << " name '" << C.Name << "' password '"
                                        << C.Password << "'");
      TOstraSysUtils::WriteUserLoginInfo({"old", "old pw", true});
      const std::string Before = ReadWholeFile(TOstraSysUtils::GetBrantInfoFile());
      if (C.Refused)
        Account.Script("POST", kTokenPath, {400, "{}"});
      else
        ScriptGoodLogin();
      TBoxLog Boxes;
      auto Form = NewForm();
      Form->chkRemenberPwd->setChecked(true);
      QTest::keyClicks(Form->edtUserAccount, C.Name);
      QTest::keyClicks(Form->edtPwd, C.Password);
      if (ByEnter)
        QTest::keyClick(Form->edtPwd, Qt::Key_Return);
      else
        QTest::mouseClick(Form->imgLogin, Qt::LeftButton, {}, QPoint(5, 5));
      WaitLogin(*Form);
      EXPECT_TRUE(Form->isVisible());
      EXPECT_NE(Form->result(), QDialog::Accepted);
      // Enter with a box empty does nothing; the picture says why.
      if (ByEnter && !C.Refused)
        EXPECT_TRUE(Boxes.Texts.empty());
      else
        EXPECT_EQ(Boxes.Texts, std::vector<std::string>{C.PictureHint});
      EXPECT_EQ(ReadWholeFile(TOstraSysUtils::GetBrantInfoFile()), Before);
      TUserLoginInfo Remembered;
      TOstraSysUtils::ReadUserLoginInfo(Remembered);
      EXPECT_EQ(Remembered.UserName, "old");
      EXPECT_EQ(Remembered.UserPassword, "old pw");
      EXPECT_TRUE(Remembered.AutoLogin);
    }
  }
}

// Enter in the password box logs in as the login picture does, and
// remembers the login the same way: only with the box ticked, and with the
// same word to the user when the store cannot keep the password.
TEST_F(LoginFormTest, EnterInThePasswordBoxRemembersAsTheLoginPictureDoes) {
  struct {
    bool Ticked;
    bool StoreFails;
  } const Cases[] = {{true, false}, {false, false}, {true, true}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(::testing::Message() << "ticked " << C.Ticked << " store fails " << C.StoreFails);
    auto Used = C.StoreFails ? std::shared_ptr<TMemoryCredentialStore>(std::make_shared<TWaitingStore>(true))
                             : std::make_shared<TMemoryCredentialStore>(true);
    SetCredentialStore(Used);
    ScriptGoodLogin();
    SetUserInfo(TUserInfo());
    WriteWholeFile(TOstraSysUtils::GetBrantInfoFile(),
                   "[BrantInfo]\r\nBrantUrl=" + Indicator.BaseURL() + "/brant/\r\n[Account]\r\nAccountUrl=" +
                       Account.BaseURL() + "\r\nClientSecret=s\r\n");
    const std::string Before = ReadWholeFile(TOstraSysUtils::GetBrantInfoFile());
    TBoxLog Boxes;
    auto Form = NewForm();
    Form->chkRemenberPwd->setChecked(C.Ticked);
    QTest::keyClicks(Form->edtUserAccount, "wang");
    QTest::keyClick(Form->edtUserAccount, Qt::Key_Return);
    EXPECT_EQ(Form->focusWidget(), Form->edtPwd);
    QTest::keyClicks(Form->edtPwd, "pw");
    QTest::keyClick(Form->edtPwd, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return !Form->isVisible(); }, 20000));
    EXPECT_EQ(Form->result(), QDialog::Accepted);
    if (!C.Ticked) {
      EXPECT_EQ(ReadWholeFile(TOstraSysUtils::GetBrantInfoFile()), Before);
      EXPECT_FALSE(Used->ReadSecret("wang").has_value());
      EXPECT_TRUE(Boxes.Texts.empty());
      continue;
    }
    EXPECT_EQ(Setting("UserInfo", "UserName"), "wang");
    EXPECT_EQ(Setting("UserInfo", "AutoLogin"), "1");
    EXPECT_EQ(ReadWholeFile(TOstraSysUtils::GetBrantInfoFile()).find("pw\r"), std::string::npos);
    if (C.StoreFails) {
      ASSERT_EQ(Boxes.Texts.size(), 1u);
      EXPECT_EQ(Boxes.Texts[0].rfind("无法记住密码：", 0), 0u) << Boxes.Texts[0];
    } else {
      EXPECT_TRUE(Boxes.Texts.empty());
      EXPECT_EQ(Used->ReadSecret("wang").value_or("<none>"), "pw");
    }
  }
}

TEST_F(LoginFormTest, EscapeClosesWithoutOk) {
  auto Form = NewForm();
  QTest::keyClick(Form->edtUserAccount, Qt::Key_Escape);
  EXPECT_FALSE(Form->isVisible());
  EXPECT_EQ(Form->result(), QDialog::Rejected);
}

TEST_F(LoginFormTest, ClosingWhileTheServerIsSlowNeitherCrashesNorHangs) {
  ScriptGoodLogin(1500);
  TBoxLog Boxes;
  {
    auto Form = NewForm();
    QTest::keyClicks(Form->edtUserAccount, "u");
    QTest::keyClicks(Form->edtPwd, "pw");
    QTest::mouseClick(Form->imgLogin, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(Form->IsLoggingIn());
    EXPECT_FALSE(Form->edtUserAccount->isEnabled());
    EXPECT_FALSE(Form->imgLogin->isEnabled());
    EXPECT_TRUE(Form->imClose->isEnabled());
    QTest::mouseClick(Form->imClose, Qt::LeftButton, {}, QPoint(16, 16));
    EXPECT_FALSE(Form->isVisible());
  }
  ASSERT_TRUE(WaitFor([] { return TOstraLoginForm::RunningLogins() == 0; }, 20000));
  QTest::qWait(50);
  EXPECT_TRUE(Boxes.Texts.empty());
}

TEST_F(LoginFormTest, AutoLoginThreadReportsOneThenTwoOrThree) {
  struct {
    bool AutoLogin;
    int TokenStatus;
    int Final;
  } Cases[] = {{true, 200, 2}, {true, 400, 3}, {false, 200, 3}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Final);
    Account.Script("POST", kTokenPath, {C.TokenStatus, R"({"access_token":"t","token_type":"bearer"})"});
    Account.ClearRequests();
    TUserLoginInfo Info;
    Info.UserName = "zhao";
    Info.UserPassword = "pw";
    Info.AutoLogin = C.AutoLogin;
    TOstraSysUtils::WriteUserLoginInfo(Info);
    auto App = MakeRef<TRecordingApp>();
    auto* Thread = new TloginThread(App);
    Thread->start();
    ASSERT_TRUE(WaitFor([&] { return !App->GetDone().empty(); }, 20000));
    EXPECT_EQ(App->GetStates(), (std::vector<int>{1, C.Final}));
    EXPECT_EQ(App->GetDone(), std::vector<int>{1});
    EXPECT_TRUE(App->OnMainThread);
    EXPECT_EQ(Account.Requests().empty(), !C.AutoLogin);
  }
}

TEST_F(LoginFormTest, FirstStartReportClearsTheFlagOnlyAfterTrue) {
  struct {
    int Status;
    const char* Body;
    const char* Flag;
  } Cases[] = {{200, "TRUE\r\n", "0"}, {200, "false", "1"}, {500, "true", "1"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Body);
    TOstraSysUtils::SetFirstOpen(true);
    Indicator.Script("GET", kCheckMacPath, {C.Status, C.Body});
    Indicator.ClearRequests();
    auto App = MakeRef<TRecordingApp>();
    auto* Thread = new TPCInfoThread(App);
    Thread->start();
    ASSERT_TRUE(WaitFor([&] { return !App->GetDone().empty(); }, 20000));
    EXPECT_EQ(App->GetDone(), std::vector<int>{0});
    EXPECT_EQ(Setting("Option", "IsFirstOpen"), C.Flag);
    ASSERT_EQ(Indicator.Requests().size(), 1u);
    EXPECT_EQ(Indicator.Requests()[0].Target.rfind("/brant/mci/mci-examine!checkMac.do?macaddress=", 0), 0u);
  }
}

// A login the user gave up on (dialog closed while the server was slow) that
// ends after a newer one must not replace it: neither a slow "first" after
// "second" logged in, nor a slow wrong password after the right one.
TEST_F(LoginFormTest, AnAbandonedLoginNeverReplacesTheCurrentOne) {
  struct {
    const char* Name;
    const char* FirstUser;
    const char* FirstPassword;
    int FirstTokenStatus;
  } Cases[] = {
      {"another user's slow login", "first", "pw", 200},
      {"a slow wrong password", "second", "wrong", 400},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    SetUserInfo(TUserInfo());
    Account.ClearRequests();
    Account.Script("POST", kTokenPath,
                   {C.FirstTokenStatus, R"({"access_token":"t","token_type":"bearer"})", "application/json", 2500});
    TBoxLog Boxes;
    {
      auto Form = NewForm();
      QTest::keyClicks(Form->edtUserAccount, C.FirstUser);
      QTest::keyClicks(Form->edtPwd, C.FirstPassword);
      QTest::mouseClick(Form->imgLogin, Qt::LeftButton, {}, QPoint(5, 5));
      ASSERT_TRUE(WaitFor([&] { return !Account.Requests().empty(); }));
      QTest::mouseClick(Form->imClose, Qt::LeftButton, {}, QPoint(16, 16));
    }
    ScriptGoodLogin();
    auto Form = NewForm();
    QTest::keyClicks(Form->edtUserAccount, "second");
    QTest::keyClicks(Form->edtPwd, "pw");
    QTest::mouseClick(Form->imgLogin, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(WaitFor([&] { return Form->result() == QDialog::Accepted; }, 20000));
    ASSERT_TRUE(WaitFor([] { return TOstraLoginForm::RunningLogins() == 0; }, 20000));
    QTest::qWait(50);
    TUserInfo User = GetUserInfo();
    EXPECT_TRUE(User.Logined);
    EXPECT_EQ(User.UserName, "second");
    EXPECT_EQ(User.TenantID, "T-1");
    EXPECT_TRUE(Boxes.Texts.empty());
  }
}

// The user logs in with the dialog while the start-up auto-login still
// waits for a slow server: the dialog's login stays, and the panel is not
// switched to "failed" (which would also switch auto-login off).
TEST_F(LoginFormTest, AnAutoLoginEndingLateLeavesTheDialogLogin) {
  // The auto-login's answer is held until the dialog's login has been taken,
  // so that it ends late however slowly the machine runs.
  TScriptedReply Late{400, "{}", "application/json"};
  Late.Held = true;
  Account.Script("POST", kTokenPath, Late);
  TOstraSysUtils::WriteUserLoginInfo({"auto", "old pw", true});
  auto App = MakeRef<TRecordingApp>();
  auto* Thread = new TloginThread(App);
  Thread->start();
  ASSERT_TRUE(WaitFor([&] { return !Account.Requests().empty(); }));
  ScriptGoodLogin();
  {
    auto Form = NewForm();
    QTest::keyClicks(Form->edtUserAccount, "dlg");
    QTest::keyClicks(Form->edtPwd, "pw");
    QTest::mouseClick(Form->imgLogin, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(WaitFor([&] { return Form->result() == QDialog::Accepted; }, 20000));
  }
  EXPECT_TRUE(App->GetDone().empty());
  Account.Release();
  ASSERT_TRUE(WaitFor([&] { return !App->GetDone().empty(); }, 20000));
  TUserInfo User = GetUserInfo();
  EXPECT_TRUE(User.Logined);
  EXPECT_EQ(User.UserName, "dlg");
  EXPECT_EQ(App->GetStates(), (std::vector<int>{1, 2}));
}

// The settings routines talk to a store that waits in a nested event loop;
// work queued on the main thread that reads or writes the settings runs in
// that loop. It must run, not hang on the settings lock.
TEST_F(LoginFormTest, SettingsWorkQueuedDuringAStoreWaitRuns) {
  auto Waiting = std::make_shared<TWaitingStore>();
  SetCredentialStore(Waiting);
  // Ends the test program when the main thread hangs, rather than hanging.
  std::atomic<bool> Finished{false};
  std::thread Watchdog([&] {
    for (int I = 0; I < 200 && !Finished; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!Finished) {
      std::fprintf(stderr, "the main thread hangs in the settings routines\n");
      std::_Exit(3);
    }
  });
  std::string Server;
  auto Queue = [&] {
    QMetaObject::invokeMethod(qApp, [&] {
      TOstraSysUtils::ClearAutoLogin();
      Server = TBrantInfo::GetServerURL();
    }, Qt::QueuedConnection);
  };
  // An old password moves into the store, then a login is remembered.
  WriteWholeFile(TOstraSysUtils::GetBrantInfoFile(), "[BrantInfo]\r\nBrantUrl=http://h/\r\n[UserInfo]\r\nUserName=u\r\n"
                                                     "UserPassword=old\r\nAutoLogin=1\r\n");
  Queue();
  TUserLoginInfo Info;
  TOstraSysUtils::ReadUserLoginInfo(Info);
  EXPECT_EQ(Info.UserPassword, "old");
  EXPECT_EQ(Server, "http://h/");
  EXPECT_EQ(Setting("UserInfo", "AutoLogin"), "0");
  EXPECT_EQ(Setting("UserInfo", "UserPassword"), "<none>");
  Server.clear();
  Queue();
  TOstraSysUtils::WriteUserLoginInfo({"v", "new", true});
  EXPECT_EQ(Server, "http://h/");
  Finished = true;
  Watchdog.join();
  EXPECT_GT(Waiting->Calls, 0);
  EXPECT_EQ(Waiting->ReadSecret("v").value_or("<none>"), "new");
  EXPECT_FALSE(Waiting->ReadSecret("u").has_value());
}

// Without a store that answers, "记住密码" keeps what it can (the name and
// the flag; the password never in the file), tells the user once in plain
// words, and the login itself goes on.
TEST_F(LoginFormTest, RememberingWithoutACredentialStoreKeepsTheNameAndTheFlag) {
  SetCredentialStore(std::make_shared<TWaitingStore>(true));
  TBoxLog Boxes;
  auto Form = NewForm();
  QTest::keyClicks(Form->edtUserAccount, "wang");
  QTest::keyClicks(Form->edtPwd, "s3cret");
  Form->chkRemenberPwd->setChecked(true);
  QTest::mouseClick(Form->imgLogin, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(WaitFor([&] { return Form->result() == QDialog::Accepted; }, 20000));
  EXPECT_EQ(Setting("UserInfo", "UserName"), "wang");
  EXPECT_EQ(Setting("UserInfo", "AutoLogin"), "1");
  EXPECT_EQ(ReadWholeFile(TOstraSysUtils::GetBrantInfoFile()).find("s3cret"), std::string::npos);
  ASSERT_EQ(Boxes.Texts.size(), 1u);
  EXPECT_EQ(Boxes.Texts[0].rfind("无法记住密码：", 0), 0u) << Boxes.Texts[0];
  EXPECT_NE(Boxes.Texts[0].find("钥匙环"), std::string::npos) << Boxes.Texts[0];
  EXPECT_NE(Boxes.Texts[0].find("（The name org.freedesktop.secrets"), std::string::npos) << Boxes.Texts[0];
}

// A paste that brings no text (nothing copied, a picture, copied rows, a
// line end alone) by any road into the user name or the password, over its
// selected text, leaves both as they were, the selection included, and the
// menu offers no paste then; text pastes by the same roads. An input method
// that commits nothing changes nothing either. The clipboard is the one the
// program installs at start.
TEST_F(LoginFormTest, APasteThatBringsNoTextChangesNeitherBox) {
  const TProgramClipboard Clipboard;
  for (int Box = 0; Box < 2; ++Box) {
    for (TBoxPasteRoad Road : kAllBoxPasteRoads) {
      auto Form = TBaseForm::New<TOstraLoginForm>();
      Form->edtUserAccount->setText("zhangsan");
      Form->edtPwd->setText("secret");
      ASSERT_TRUE(ShowActive(Form.get()));
      QLineEdit* Boxes[] = {Form->edtUserAccount, Form->edtPwd};
      const auto Both = [&] { return Boxes[0]->text() + "|" + Boxes[1]->text(); };
      for (TBoxHolds Holds : kAllBoxHoldings) {
        SCOPED_TRACE(testing::Message() << Boxes[Box]->objectName().toStdString() << ", " << BoxPasteRoadName(Road)
                                        << ", " << BoxHoldsName(Holds));
        const QString Before = Both();
        SelectAllOf(Boxes[Box]);
        const QString Was = Boxes[Box]->text();
        bool PasteEnabled = false;
        PasteIntoBox(Boxes[Box], Road, Holds, &PasteEnabled);
        if (!Form->isActiveWindow()) Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
        if (Holds == TBoxHolds::Text) {
          EXPECT_TRUE(Boxes[Box]->text().contains("12")) << Boxes[Box]->text().toStdString();
          continue;
        }
        EXPECT_EQ(Both().toStdString(), Before.toStdString());
        EXPECT_EQ(Boxes[Box]->selectedText(), Was);
        if (Road == TBoxPasteRoad::Menu) {
          EXPECT_FALSE(PasteEnabled);
        }
      }
      if (Road == TBoxPasteRoad::CtrlV) {
        SCOPED_TRACE("an input method's commit of nothing");
        const QString Before = Both();
        SelectAllOf(Boxes[Box]);
        CommitNothingInto(Boxes[Box]);
        EXPECT_EQ(Both().toStdString(), Before.toStdString());
        EXPECT_EQ(Boxes[Box]->selectedText(), Boxes[Box]->text());
      }
    }
  }
}

// A name and a password copied with their line ends, as a spreadsheet
// copies a cell, paste without them: the login goes up and is remembered
// under the name as it shows. A line break the name still holds (dropped
// in, or committed by an input method, before the name) is refused with a
// hint before anything is sent, as the settings file could not remember it.
TEST_F(LoginFormTest, ANamePastedWithItsLineEndIsTheNameAndALineBreakIsRefused) {
  const TProgramClipboard Clipboard;
  {
    TBoxLog Boxes;
    auto Form = NewForm();
    ASSERT_TRUE(ShowActive(Form.get()));
    for (QLineEdit* Box : {Form->edtUserAccount, Form->edtPwd}) {
      SelectAllOf(Box);
      QGuiApplication::clipboard()->setText(Box == Form->edtPwd ? "good pw\r\n" : "li\r\n");
      QTest::keyClick(Box, Qt::Key_V, Qt::ControlModifier);
    }
    EXPECT_EQ(Form->edtUserAccount->text(), "li");
    EXPECT_EQ(Form->edtPwd->text(), "good pw");
    Form->chkRemenberPwd->setChecked(true);
    QTest::mouseClick(Form->imgLogin, Qt::LeftButton, {}, QPoint(5, 5));
    WaitLogin(*Form);
    EXPECT_EQ(Form->result(), QDialog::Accepted);
    EXPECT_TRUE(Boxes.Texts.empty()) << Boxes.Texts.front();
  }
  EXPECT_EQ(Setting("UserInfo", "UserName"), "li");
  TUserLoginInfo Remembered;
  TOstraSysUtils::ReadUserLoginInfo(Remembered);
  EXPECT_EQ(Remembered.UserPassword, "good pw");

  Account.ClearRequests();
  auto Form = NewForm();
  ASSERT_TRUE(ShowActive(Form.get()));
  TBoxShot Boxes(Form.get(), "login-name-with-line-break");
  SelectAllOf(Form->edtUserAccount);
  QInputMethodEvent Commit;
  Commit.setCommitString("\r\nwang");
  QApplication::sendEvent(Form->edtUserAccount, &Commit);
  QTest::keyClicks(Form->edtPwd, "pw");
  Form->chkRemenberPwd->setChecked(true);
  QTest::mouseClick(Form->imgLogin, Qt::LeftButton, {}, QPoint(5, 5));
  WaitLogin(*Form);
  EXPECT_EQ(Boxes.Texts, std::vector<std::string>{"用户名不能含有换行，请重新输入"});
  EXPECT_TRUE(Account.Requests().empty());
  EXPECT_TRUE(Form->isVisible());
  EXPECT_EQ(Setting("UserInfo", "UserName"), "li");
}

// A password that holds a line break, pasted ("pw\n\n" keeps one line end
// after the paste drops the other) or committed by an input method, is
// refused with a hint before anything is sent, as the name is, its text
// selected for the correction.
TEST_F(LoginFormTest, APasswordThatHoldsALineBreakIsRefused) {
  const TProgramClipboard Clipboard;
  for (TTypingRoad Road : {TTypingRoad::Paste, TTypingRoad::InputMethod}) {
    SCOPED_TRACE(TypingRoadName(Road));
    Account.ClearRequests();
    auto Form = NewForm();
    ASSERT_TRUE(ShowActive(Form.get()));
    QTest::keyClicks(Form->edtUserAccount, "li");
    SelectAllOf(Form->edtPwd);
    TypeText(Form->edtPwd, Road, Road == TTypingRoad::Paste ? "pw\n\n" : "p\r\nw");
    ASSERT_TRUE(Form->edtPwd->text().contains(u'\n')) << Form->edtPwd->text().toStdString();
    TBoxShot Boxes(Form.get(), std::string("login-password-with-line-break-") + (Road == TTypingRoad::Paste ? "paste" : "commit"));
    QTest::mouseClick(Form->imgLogin, Qt::LeftButton, {}, QPoint(5, 5));
    WaitLogin(*Form);
    EXPECT_EQ(Boxes.Texts, std::vector<std::string>{"密码不能含有换行，请重新输入"});
    EXPECT_TRUE(Account.Requests().empty());
    EXPECT_TRUE(Form->isVisible());
    // The keys come back to the dialog once a shown box has gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == Form->edtPwd; }));
    EXPECT_EQ(Form->edtPwd->selectedText(), Form->edtPwd->text());
  }
}

// The line ends other programs and the web write (U+2028, U+2029, U+0085,
// a vertical tab, a form feed), pasted into the name or the password, are
// refused as LF is, before anything is sent or remembered.
TEST_F(LoginFormTest, ANameOrPasswordThatHoldsAnyLineEndIsRefused) {
  const TProgramClipboard Clipboard;
  for (const char* Break : {"\u2028", "\u2029", "\u0085", "\v", "\f"}) {
    for (bool Password : {false, true}) {
      SCOPED_TRACE(testing::Message() << "U+" << std::hex << int(QString::fromUtf8(Break)[0].unicode())
                                      << (Password ? " in the password" : " in the name"));
      Account.ClearRequests();
      auto Form = NewForm();
      ASSERT_TRUE(ShowActive(Form.get()));
      QLineEdit* Box = Password ? Form->edtPwd : Form->edtUserAccount;
      QTest::keyClicks(Password ? Form->edtUserAccount : Form->edtPwd, "li");
      SelectAllOf(Box);
      QGuiApplication::clipboard()->setText(QString::fromUtf8("a") + QString::fromUtf8(Break) + "b");
      QTest::keyClick(Box, Qt::Key_V, Qt::ControlModifier);
      ASSERT_EQ(Box->text().size(), 3);
      TBoxLog Boxes;
      QTest::mouseClick(Form->imgLogin, Qt::LeftButton, {}, QPoint(5, 5));
      WaitLogin(*Form);
      EXPECT_EQ(Boxes.Texts, std::vector<std::string>{Password ? "密码不能含有换行，请重新输入" : "用户名不能含有换行，请重新输入"});
      EXPECT_TRUE(Account.Requests().empty());
      EXPECT_TRUE(Form->isVisible());
      EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == Box; }));
    }
  }
}

namespace {

// The roads by which a control character reaches the user name or the
// password: a paste by Ctrl+V or the box's menu, an input method's commit,
// and a paste of the text another program owns on the X display.
enum class TControlRoad { CtrlV, Menu, InputMethod, AnotherProcess };

const char* ControlRoadName(TControlRoad Road) {
  switch (Road) {
    case TControlRoad::CtrlV:
      return "Ctrl+V";
    case TControlRoad::Menu:
      return "the menu";
    case TControlRoad::InputMethod:
      return "an input method";
    case TControlRoad::AnotherProcess:
      return "another program's clipboard";
  }
  return "";
}

}  // namespace

// An escape, a bell, DEL or a C1 code in the name or the password, which
// the box shows as a blank or a box, is refused at the login as the
// project's name refuses it, by every road it comes, before anything is
// sent or remembered; the keys go back to the box it names, its text
// selected for the correction. A tab stays the box's own, as in the name.
TEST_F(LoginFormTest, ANameOrPasswordThatHoldsAControlCharacterIsRefused) {
  const TProgramClipboard Clipboard;
  const bool OnX = QGuiApplication::platformName() == "xcb";
  const struct {
    const char* Text;
    bool Password;
    TControlRoad Road;
  } Cases[] = {
      {"us\x1b" "er", false, TControlRoad::CtrlV},         {"us\x1b" "er", true, TControlRoad::CtrlV},
      {"us\x07" "er", false, TControlRoad::CtrlV},         {"us\x07" "er", true, TControlRoad::CtrlV},
      {"us\x1b" "er", false, TControlRoad::Menu},          {"us\x07" "er", true, TControlRoad::Menu},
      {"us\x1b" "er", false, TControlRoad::InputMethod},   {"us\x07" "er", true, TControlRoad::InputMethod},
      {"us\x1b" "er", false, TControlRoad::AnotherProcess}, {"us\x07" "er", true, TControlRoad::AnotherProcess},
      {"us\x7f" "er", true, TControlRoad::CtrlV},         {"us\u009b" "er", false, TControlRoad::CtrlV},
  };
  for (const auto& C : Cases) {
    const QString Text = QString::fromUtf8(C.Text);
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << int(Text[2].unicode())
                                    << (C.Password ? " in the password by " : " in the name by ")
                                    << ControlRoadName(C.Road));
    if (C.Road == TControlRoad::AnotherProcess && !OnX) continue;
    Account.ClearRequests();
    Indicator.ClearRequests();
    auto Form = NewForm();
    ASSERT_TRUE(ShowActive(Form.get()));
    QLineEdit* Box = C.Password ? Form->edtPwd : Form->edtUserAccount;
    QTest::keyClicks(C.Password ? Form->edtUserAccount : Form->edtPwd, "li");
    SelectAllOf(Box);
    std::unique_ptr<TClipboardOwnerPeer> Owner;
    if (C.Road == TControlRoad::AnotherProcess) {
      Owner = std::make_unique<TClipboardOwnerPeer>(VELA_CLIPBOARD_PEER, QByteArray(C.Text));
      ASSERT_TRUE(Owner->Started) << Owner->Why;
      QTest::keyClick(Box, Qt::Key_V, Qt::ControlModifier);
    } else if (C.Road == TControlRoad::InputMethod) {
      TypeText(Box, TTypingRoad::InputMethod, Text);
    } else {
      QGuiApplication::clipboard()->setText(Text);
      if (C.Road == TControlRoad::CtrlV)
        QTest::keyClick(Box, Qt::Key_V, Qt::ControlModifier);
      else
        EXPECT_TRUE(ChooseFromBoxMenu(Box, [](QMenu* Menu) {
          if (QAction* Paste = BoxMenuPasteItem(Menu)) Paste->trigger();
        }));
      if (!Form->isActiveWindow()) Form->activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    }
    ASSERT_EQ(Box->text(), Text);
    Form->chkRemenberPwd->setChecked(true);
    TBoxShot Boxes(Form.get(), std::string("login-control-") + std::to_string(&C - Cases));
    QTest::mouseClick(Form->imgLogin, Qt::LeftButton, {}, QPoint(5, 5));
    WaitLogin(*Form);
    EXPECT_EQ(Boxes.Texts, std::vector<std::string>{C.Password ? "密码不能含有不可见的控制字符，请重新输入"
                                                               : "用户名不能含有不可见的控制字符，请重新输入"});
    EXPECT_TRUE(Account.Requests().empty());
    EXPECT_TRUE(Indicator.Requests().empty());
    EXPECT_TRUE(Form->isVisible());
    EXPECT_FALSE(GetUserInfo().Logined);
    EXPECT_EQ(Setting("UserInfo", "UserName"), "<none>");
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == Box; }));
    EXPECT_EQ(Box->selectedText(), Box->text());
  }
}

// A remembered login that holds a control character or a line break (kept
// before the dialog refused them, or written into the settings and the
// store by someone else) is not tried by the auto-login thread: nothing
// goes up and the panel reports the failed login. A tab goes up.
TEST_F(LoginFormTest, TheAutoLoginDoesNotTryARememberedLoginHoldingAControlCharacter) {
  const struct {
    const char* Name;
    const char* Password;
    int Final;
  } Cases[] = {
      {"us\x1b" "er", "pw", 3}, {"user", "p\x07w", 3}, {"user", "p\u2028w", 3}, {"user", "p\x7fw", 3},
      {"user", "p\tw", 2},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << QString::fromUtf8(C.Name).toUtf8().toHex().toStdString() << " / "
                                    << QString::fromUtf8(C.Password).toUtf8().toHex().toStdString());
    Account.ClearRequests();
    Indicator.ClearRequests();
    SetUserInfo(TUserInfo());
    TUserLoginInfo Info;
    Info.UserName = C.Name;
    Info.UserPassword = C.Password;
    Info.AutoLogin = true;
    TOstraSysUtils::WriteUserLoginInfo(Info);
    TUserLoginInfo Read;
    TOstraSysUtils::ReadUserLoginInfo(Read);
    ASSERT_EQ(Read.UserName, C.Name);
    ASSERT_EQ(Read.UserPassword, C.Password);
    auto App = MakeRef<TRecordingApp>();
    auto* Thread = new TloginThread(App);
    Thread->start();
    ASSERT_TRUE(WaitFor([&] { return !App->GetDone().empty(); }, 20000));
    EXPECT_EQ(App->GetStates(), (std::vector<int>{1, C.Final}));
    EXPECT_EQ(Account.Requests().empty(), C.Final == 3);
    EXPECT_EQ(Indicator.Requests().empty(), C.Final == 3);
  }
}
