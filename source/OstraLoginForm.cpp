#include "OstraLoginForm.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <cstdio>
#include <thread>

#include "BrantAction.h"
#include "LoginAction.h"
#include "OstraCredentialStore.h"
#include "OstraHttp.h"
#include "OstraNetInfo.h"
#include "OstraOutsidePage.h"
#include "OstraShellUtils.h"
#include "OstraTextPaste.h"
#include "OstraUtils.h"
#include "VelaMsgBox.h"

namespace {

std::atomic<int> GRunningLogins{0};

void RunOnMain(const std::function<void()>& Work) {
  try {
    TQtMainThreadSync().Synchronize(Work);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
  }
}

}  // namespace

TOstraLoginForm::TOstraLoginForm(QWidget* Parent) : TBaseForm(Parent) {
  setObjectName("OstraLoginForm");
  setWindowTitle("");
  SetClientSize(352, 249);
  QPalette Pal = palette();
  Pal.setColor(QPalette::Window, Pal.color(QPalette::Base));
  setPalette(Pal);

  QFont EditFont;
  EditFont.setFamilies({"Cambria", "Noto Serif CJK SC", "Noto Sans CJK SC"});
  EditFont.setPixelSize(17);
  edtUserAccount = new QLineEdit(pnlClient);
  edtUserAccount->setObjectName("edtUserAccount");
  edtUserAccount->setGeometry(89, 102, 215, 26);
  edtUserAccount->setFont(EditFont);
  edtPwd = new QLineEdit(pnlClient);
  edtPwd->setObjectName("edtPwd");
  edtPwd->setGeometry(89, 143, 215, 30);
  edtPwd->setFont(EditFont);
  edtPwd->setEchoMode(QLineEdit::Password);
  PasteOnlyText(edtUserAccount);
  PasteOnlyText(edtPwd);
  chkRemenberPwd = new QCheckBox("记住密码", pnlClient);
  chkRemenberPwd->setObjectName("chkRemenberPwd");
  chkRemenberPwd->move(89, 179);
  chkRemenberPwd->adjustSize();
  imgLogin = new TOstraImage(pnlClient);
  imgLogin->setObjectName("imgLogin");
  imgLogin->setGeometry(89, 202, 105, 30);
  imgLogin->setCursor(Qt::PointingHandCursor);
  imgRegedit = new TOstraImage(pnlClient);
  imgRegedit->setObjectName("imgRegedit");
  imgRegedit->setGeometry(214, 202, 105, 30);
  imgRegedit->setCursor(Qt::PointingHandCursor);
  setTabOrder(edtUserAccount, edtPwd);
  setTabOrder(edtPwd, chkRemenberPwd);

  imgLogin->OnMouseEnter = [this] { SetPicture(imgLogin, "btnLogin_Enter.png"); };
  imgLogin->OnMouseLeave = [this] { SetPicture(imgLogin, "btnLogin_Normal.png"); };
  imgLogin->OnClick = [this] { LoginClick(); };
  imgRegedit->OnMouseEnter = [this] { SetPicture(imgRegedit, "Register_Enter.png"); };
  imgRegedit->OnMouseLeave = [this] { SetPicture(imgRegedit, "Register_Noraml.png"); };
  imgRegedit->OnClick = [] { OpenOutsidePage(JoinURL(TBrantInfo::GetAccountURL(), "register")); };
  QObject::connect(edtUserAccount, &QLineEdit::returnPressed, this, [this] {
    if (!Trim(edtUserAccount->text().toStdString()).empty()) edtPwd->setFocus();
  });
  QObject::connect(edtPwd, &QLineEdit::returnPressed, this, [this] {
    if (FLoggingIn || edtPwd->text().isEmpty() || Trim(edtUserAccount->text().toStdString()).empty()) return;
    // A ticked box means the same from the keyboard as from the mouse.
    DoLogin();
  });
}

TOstraLoginForm::~TOstraLoginForm() {
  if (FLoggingIn) AbandonLoginAttempt(FAttempt);
}

void TOstraLoginForm::done(int Result) {
  if (FLoggingIn) AbandonLoginAttempt(FAttempt);
  TBaseForm::done(Result);
}

std::string RememberedLoginRefusal(const TUserLoginInfo& Info) {
  for (const auto& [Text, Name] : {std::pair{&Info.UserName, "记住的用户名"}, std::pair{&Info.UserPassword, "记住的密码"}})
    if (HoldsLineBreak(QString::fromStdString(*Text)) || HoldsControl(QString::fromStdString(*Text)))
      return std::string(Name) + "含有换行或不可见的控制字符，未自动登录，请重新登录";
  return "";
}

void TellCredentialStoreFailure(bool Remembering, const std::string& Detail) {
  const std::string What = Remembering ? "无法记住密码" : "无法取回记住的密码";
  const std::string Done = Remembering ? "用户名和登录选项已记住，但密码没有保存，" : "";
  WarningBox(What + "：这台电脑的桌面上没有应答的系统凭据存储（钥匙环）。" + Done +
             "登录时请输入密码；要让程序记住密码，请先开启桌面的钥匙环服务。" +
             (Detail.empty() ? std::string() : "（" + Detail + "）"));
}

int TOstraLoginForm::RunningLogins() { return GRunningLogins.load(); }

void TOstraLoginForm::InitLook() {
  TBaseForm::InitLook();
  SetPicture(imTitle, "LoginForm.png");
  SetPicture(imgLogin, "btnLogin_Normal.png");
  SetPicture(imgRegedit, "Register_Noraml.png");
  SetTitleHeight(262);
  HideTitleButtons();
}

void TOstraLoginForm::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  // Enter belongs to the edit boxes; the dialog has no default button.
  if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) return;
  TBaseForm::keyPressEvent(Event);
}

void TOstraLoginForm::LoginClick() {
  if (FLoggingIn) return;
  DoLogin();
}

void TOstraLoginForm::RememberLogin() {
  if (!FRemember) return;
  TUserLoginInfo Info;
  Info.UserName = FTypedName;
  Info.UserPassword = FTypedPassword;
  Info.AutoLogin = true;
  try {
    TOstraSysUtils::WriteUserLoginInfo(Info);
  } catch (const ECredentialStoreError& E) {
    // The name and the flags are written; only the password is not kept.
    TellCredentialStoreFailure(true, E.Detail());
  } catch (const std::exception& E) {
    // The login itself does not depend on remembering it.
    WarningBox(E.what());
  }
}

void TOstraLoginForm::DoLogin() {
  if (FLoggingIn) return;
  std::string UserName = Trim(edtUserAccount->text().toStdString());
  std::string Password = edtPwd->text().toStdString();
  if (UserName.empty()) {
    HintBox("用户名不能为空");
    edtUserAccount->setFocus();
    return;
  }
  // A line break or a control character comes only with a paste, a drop
  // or an input method, and shows as a blank or a box; the name would go up
  // with it, and is remembered as it stands in the box, where the settings
  // file holds one line per entry.
  if (const std::string Refusal = OneLineRefusal(edtUserAccount->text(), "用户名"); !Refusal.empty()) {
    HintBox(Refusal);
    edtUserAccount->setFocus();
    edtUserAccount->selectAll();
    return;
  }
  if (Password.empty()) {
    HintBox("密码不能为空");
    edtPwd->setFocus();
    return;
  }
  // The same of the password, which is remembered as typed as well: no
  // password is of two lines or holds an escape, and one pasted so would be
  // tried on the server as it stands.
  if (const std::string Refusal = OneLineRefusal(edtPwd->text(), "密码"); !Refusal.empty()) {
    HintBox(Refusal);
    edtPwd->setFocus();
    edtPwd->selectAll();
    return;
  }
  UpdateUserInfo([&](TUserInfo& User) {
    User.UserName = UserName;
    User.Password = Password;
  });
  FRemember = chkRemenberPwd->isChecked();
  FTypedName = edtUserAccount->text().toStdString();
  FTypedPassword = Password;
  FLoggingIn = true;
  FAttempt = BeginLoginAttempt();
  SetInputsEnabled(false);
  QPointer<TOstraLoginForm> Self(this);
  ++GRunningLogins;
  // The thread holds nothing of the dialog: when the dialog has closed
  // meanwhile, the attempt was given up (its user is not published) and the
  // queued answer is dropped with the dialog.
  std::thread([Self, UserName, Password, Attempt = FAttempt] {
    bool Ok = false;
    bool Answered = false;
    try {
      bool Published = false;
      Ok = TLoginAction::Login(UserName, Password, Answered, Attempt, Published);
    } catch (const std::exception& E) {
      std::fprintf(stderr, "%s\n", E.what());
    }
    // Addressed to the application, which outlives every dialog; whether the
    // dialog still exists is asked on the main thread only.
    if (QCoreApplication* App = QCoreApplication::instance())
      QMetaObject::invokeMethod(
          App,
          [Self, Ok, Answered] {
            if (Self) Self->LoginDone(Ok, Answered);
          },
          Qt::QueuedConnection);
    --GRunningLogins;
  }).detach();
}

void TOstraLoginForm::LoginDone(bool Ok, bool Answered) {
  FLoggingIn = false;
  SetInputsEnabled(true);
  if (Ok) {
    RememberLogin();
    accept();
    return;
  }
  HintBox(Answered ? "用户名或者密码错误，请重新输入" : "连接服务器失败，请检查您的网络连接");
  edtUserAccount->setFocus();
}

void TOstraLoginForm::SetInputsEnabled(bool Value) {
  // The close button stays usable: the user may give up waiting.
  for (QWidget* W : std::initializer_list<QWidget*>{edtUserAccount, edtPwd, chkRemenberPwd, imgLogin, imgRegedit})
    W->setEnabled(Value);
}

bool ShowLoginForm(QWidget* Parent) {
  auto Form = TBaseForm::New<TOstraLoginForm>(Parent);
  return Form->exec() == QDialog::Accepted;
}

bool ShowLoginDialog(IApplication* App, QWidget* Parent) {
  ShowLoginForm(Parent);
  bool Logined = GetUserInfo().Logined;
  if (Logined && App) App->SetLoginState(2);
  return Logined;
}

TloginThread::TloginThread(Ref<IApplication> App) : FApp(std::move(App)), FAttempt(BeginLoginAttempt()) {
  connect(this, &QThread::finished, this, &QObject::deleteLater);
}

TloginThread::~TloginThread() {
  try {
    if (FApp) FApp->ThreadDone(1);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
  }
}

void TloginThread::run() {
  THttpCancelScope Cancel([this] { return isInterruptionRequested(); });
  bool Superseded = false;
  try {
    RunOnMain([this] { FApp->SetLoginState(1); });
    TUserLoginInfo Info;
    std::string StoreError;
    TOstraSysUtils::ReadUserLoginInfo(Info, &StoreError);
    bool Ok = false;
    // A password the store did not give back is not tried (the window has
    // told the user), nor a login the dialog would refuse (one remembered
    // before it refused control characters, or planted in the settings):
    // it would go up as it stands.
    if (Info.AutoLogin && (StoreError.empty() || !Info.UserPassword.empty()) && RememberedLoginRefusal(Info).empty()) {
      bool Answered = false;
      bool Published = false;
      Ok = TLoginAction::Login(Info.UserName, Info.UserPassword, Answered, FAttempt, Published);
      Superseded = !Published;
    }
    FLoginState = Ok ? 2 : 3;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    FLoginState = 3;
  }
  if (isInterruptionRequested()) {
    // The window is closing: the attempt was given up, not failed.
    AbandonLoginAttempt(FAttempt);
    return;
  }
  // A later login decides the panel; this one's failure switches nothing off.
  if (Superseded) FLoginState = GetUserInfo().Logined ? 2 : 0;
  uint8_t State = FLoginState;
  RunOnMain([this, State] { FApp->SetLoginState(State); });
}

TPCInfoThread::TPCInfoThread(Ref<IApplication> App) : FApp(std::move(App)) {
  connect(this, &QThread::finished, this, &QObject::deleteLater);
}

TPCInfoThread::~TPCInfoThread() {
  try {
    if (FApp) FApp->ThreadDone(0);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
  }
}

void TPCInfoThread::run() {
  THttpCancelScope Cancel([this] { return isInterruptionRequested(); });
  try {
    std::string Mac = GetMacAddress("");
    std::string IP = GetLocalIPAddress();
    if (TBrantAction::CheckMac(Mac, IP)) TOstraSysUtils::SetFirstOpen(false);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
  }
}
