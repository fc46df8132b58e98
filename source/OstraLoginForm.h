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

protected:
  void InitLook() override;
  void keyPressEvent(QKeyEvent* Event) override;

private:
  void LoginClick();
  void LoginDone(bool Ok, bool Answered);
  void SetInputsEnabled(bool Value);
  bool FLoggingIn = false;
};

// Shows the login dialog modally; true when it closed with OK.
bool ShowLoginForm(QWidget* Parent = nullptr);
// ShowLoginForm, then panel state 2 on App when the user is logged in;
// answers whether the user is logged in.
bool ShowLoginDialog(IApplication* App, QWidget* Parent = nullptr);

// The auto-login at start-up: reports state 1, logs in with the remembered
// login when auto-login is on, then reports 2 (logged in) or 3 (failed).
// Frees itself when done; its end is reported as ThreadDone(1) on the main
// thread.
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
};

// The first-start report: sends the machine's network identity once; the
// settings file's IsFirstOpen goes to false only when the server said
// "true". Frees itself; reports ThreadDone(0) on the main thread.
class TPCInfoThread : public QThread {
public:
  explicit TPCInfoThread(Ref<IApplication> App);
  ~TPCInfoThread() override;

protected:
  void run() override;

private:
  Ref<IApplication> FApp;
};
