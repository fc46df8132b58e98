// The login dialog and the two start-up threads: the auto-login with the
// remembered login, and the one-time first-start report.
#pragma once

#include <QThread>
#include <atomic>
#include <memory>
#include <string>

#include "BaseForm.h"
#include "OstraTypes.h"

class QCheckBox;
class QLineEdit;
struct TUserLoginInfo;

class TOstraLoginForm : public TBaseForm {
public:
  explicit TOstraLoginForm(QWidget* Parent = nullptr);
  ~TOstraLoginForm() override;

  QLineEdit* edtUserAccount = nullptr;
  QLineEdit* edtPwd = nullptr;
  QCheckBox* chkRemenberPwd = nullptr;
  TOstraImage* imgLogin = nullptr;
  TOstraImage* imgRegedit = nullptr;

  // Checks the boxes and starts the login on a thread of its own; the
  // dialog is disabled until the answer is in, then closes with OK or shows
  // its hint.
  void DoLogin();
  // True while a login of this dialog waits for the servers.
  bool IsLoggingIn() const { return FLoggingIn; }

  // Logins of closed dialogs that still wait for their servers.
  static int RunningLogins();

  // Closing the dialog gives up its login: whatever it brings is dropped.
  void done(int Result) override;

protected:
  void InitLook() override;
  void keyPressEvent(QKeyEvent* Event) override;

private:
  void LoginClick();
  // Writes the login the attempt was made with as the remembered one, when
  // "记住密码" was ticked for it. Only a login that succeeded is written: a
  // refused or empty one would replace a good remembered login and make the
  // next start's automatic login fail.
  void RememberLogin();
  void LoginDone(bool Ok, bool Answered);
  void SetInputsEnabled(bool Value);
  bool FLoggingIn = false;
  uint64_t FAttempt = 0;
  // The attempt's login as typed (the name untrimmed) and whether it is to
  // be remembered.
  bool FRemember = false;
  std::string FTypedName, FTypedPassword;
};

// Tells the user, in one box, that the system's credential store did not
// answer: Remembering when a password was to be remembered, otherwise when
// the remembered one was to be read. Detail is the store's own text.
void TellCredentialStoreFailure(bool Remembering, const std::string& Detail);

// Why the remembered login Info is not tried: the hint for a name or a
// password that holds what the login dialog refuses (a line break, a
// control character); "" when neither does.
std::string RememberedLoginRefusal(const TUserLoginInfo& Info);

// Shows the login dialog modally; true when it closed with OK.
bool ShowLoginForm(QWidget* Parent = nullptr);
// ShowLoginForm, then panel state 2 on App when the user is logged in;
// answers whether the user is logged in.
bool ShowLoginDialog(IApplication* App, QWidget* Parent = nullptr);

// The auto-login at start-up: reports state 1, logs in with the remembered
// login when auto-login is on, then reports 2 (logged in) or 3 (failed).
// A login started later (the dialog's) takes precedence: then its result is
// not published and the state reported is that of the user logged in (2) or
// of nobody (0). Asked to stop, it gives up its requests and reports
// nothing more. Frees itself when done; its end is reported as
// ThreadDone(1) on the main thread.
class TloginThread : public QThread {
public:
  explicit TloginThread(Ref<IApplication> App);
  ~TloginThread() override;
  uint8_t GetLoginState() const { return FLoginState; }

protected:
  void run() override;

private:
  Ref<IApplication> FApp;
  std::atomic<uint8_t> FLoginState{1};
  const uint64_t FAttempt;
};

// The first-start report: sends the machine's network identity once; the
// settings file's IsFirstOpen goes to false only when the server said
// "true". Asked to stop, it gives up its request and writes nothing. Frees
// itself; reports ThreadDone(0) on the main thread.
class TPCInfoThread : public QThread {
public:
  explicit TPCInfoThread(Ref<IApplication> App);
  ~TPCInfoThread() override;

protected:
  void run() override;

private:
  Ref<IApplication> FApp;
};
