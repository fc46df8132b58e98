// What every pipeline step shares with the application shell: the logged-in
// user, the cancel lock, the application's exception and the interfaces of
// the main window and the quantity task frame.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "Interfaces.h"
#include "SysUtils.h"
#include "VelaIntf.h"

struct TUserInfo {
  std::string UserName;
  std::string FullName;
  // Kept in memory for the later requests that carry it; never written to
  // the settings file or a log.
  std::string Password;
  std::string GlobalID;
  std::string TenantID;
  bool Logined = false;
  std::string AccessToken;
  std::string TokenType;
  std::string TenantType;
  std::string AvatarPath;
};

// The logged-in user. The dialog's login and the start-up login thread may
// run at once, and job threads read it: every access outside single-threaded
// tests goes through GetUserInfo / SetUserInfo / UpdateUserInfo, which hold
// GUserInfoLock. Readers take a copy of what they need.
extern TUserInfo GUserInfo;
extern std::mutex GUserInfoLock;
TUserInfo GetUserInfo();
void SetUserInfo(const TUserInfo& Info);
// Runs Change on the record while the lock is held.
template <class F>
void UpdateUserInfo(F&& Change) {
  std::lock_guard<std::mutex> Lock(GUserInfoLock);
  Change(GUserInfo);
}

// Logins overlap: the start-up auto-login, a dialog's attempt the user gave
// up on by closing the dialog, a newer attempt. Each attempt takes a number
// when it starts; only the latest one that is still awaited may put its
// result into GUserInfo, so an older or abandoned attempt that ends late
// never replaces the current login. All three hold GUserInfoLock.
uint64_t BeginLoginAttempt();
// Nobody waits for the attempt any more: its result will be dropped.
void AbandonLoginAttempt(uint64_t Attempt);
// GUserInfo := User when Attempt is the latest still awaited; false (and
// nothing changed) otherwise.
bool PublishLoginAttempt(uint64_t Attempt, const TUserInfo& User);

// Held by the task-status frame around IMainFrame::Cancel; readers of the
// cancel flag do not take it.
extern std::mutex GCancelLock;

class EOstraException : public Exception {
public:
  using Exception::Exception;
};

// The main window.
class IApplication : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{98EA418E-AC9F-440B-B7DB-C1717EA94F44}");
  virtual void UpdateRightPanel() = 0;
  virtual void CloseSubForm() = 0;
  virtual void ShowLoginUser() = 0;
  virtual void Close() = 0;
  // 0 logged out, 1 logging in, 2 logged in, 3 failed.
  virtual void SetLoginState(uint8_t State) = 0;
  // Kind 0: the first-start report thread, 1: the login thread.
  virtual void ThreadDone(int Kind) = 0;
};

// The current quantity project of the quantity task frame.
class ICurrProjInfo : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{83ACB359-921D-4A9A-A28C-A1F3561B08D7}");
  virtual void SetProjectID(const std::string& Value) = 0;
  virtual std::string GetProjectID() = 0;
  virtual void SetFileID(const std::string& Value) = 0;
  virtual std::string GetFileID() = 0;
  virtual std::string GetSpareText() = 0;
  virtual Ref<IVelaModel> GetModel() = 0;
  virtual void SetModel(const Ref<IVelaModel>& Model) = 0;
};

// What the pipeline needs of the main window object itself: the shell's
// main form implements it (and IApplication) and registers itself in
// GMainForm when it is built.
class IOstraMainForm : public virtual IInterface {
public:
  // The quantity task frame; never empty once the window is built.
  virtual Ref<IInterface> GetSuanliangFrame() = 0;
};

extern Ref<IOstraMainForm> GMainForm;
