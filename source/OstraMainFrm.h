// The main window: the quantity and pricing pages, the page buttons, the
// login panel on the right, and the start-up work (auto-login, first-start
// report, the command-line import).
#pragma once

#include <QPointer>
#include <string>

#include "BaseForm.h"
#include "OstraMainFrame.h"
#include "OstraTypes.h"

class QLabel;
class TloginThread;
class TPCInfoThread;

// Window-edge zones of the borderless window, as the system's hit-test codes.
enum TSizingZone {
  szNowhere = 0,
  szLeft = 10,
  szRight = 11,
  szTop = 12,
  szTopLeft = 13,
  szTopRight = 14,
  szBottom = 15,
  szBottomLeft = 16,
  szBottomRight = 17,
};
// The zone of a client point of a window W x H: 10-pixel bands, corners
// first, the right and bottom edges of each zone excluded.
TSizingZone SizingZoneAt(int X, int Y, int W, int H);
Qt::Edges SizingZoneEdges(TSizingZone Zone);
Qt::CursorShape SizingZoneCursor(TSizingZone Zone);

// The program's name and version as the build gives them.
struct TProgramVersion {
  int Major = 0, Minor = 0, Release = 0, Build = 0;
  std::string Description;
};
TProgramVersion GetProgramVersion();
// "版本号: %d.%d.%d.%d(%s)", or without the bracket when there is no description.
std::string FormatVersionText(const TProgramVersion& Version);

class TOstraMainForm : public TBaseForm, public TOstraUncountedIntf, public IApplication, public IOstraMainForm {
public:
  explicit TOstraMainForm(QWidget* Parent = nullptr);
  ~TOstraMainForm() override;

  void UpdateRightPanel() override;
  void CloseSubForm() override {}
  void ShowLoginUser() override;
  void Close() override;
  void SetLoginState(uint8_t State) override;
  void ThreadDone(int Kind) override;
  Ref<IInterface> GetSuanliangFrame() override;

  // Page 0 pricing, 1 quantity.
  void ShowTaskFrame(int Page);
  bool CheckLogin();
  void ShowMyIndicators();
  // 注销: the user's data leaves with the user, every window that shows it
  // closed, and the login panel asks for the next one.
  void LogOut();
  void ShowAbout();
  uint8_t GetLoginState() const { return FLoginState; }
  int GetCurrentPage() const { return FCurrentPage; }
  TOstraMainFrame* GetCurrentFrame() const { return FCurrentFrame; }
  TOstraSuanliangFrame* GetSuanliangFrameObject() const { return FSuanliangFrame; }
  TOstraJijiaFrame* GetJijiaFrame() const { return FJijiaFrame; }

  // The posted start-up message.
  static constexpr int WM_STARTUP = 1024 + 72;

  TOstraImage* imgSuanliang = nullptr;
  TOstraImage* imgJijia = nullptr;
  TOstraImage* imgMyIndex = nullptr;
  QFrame* pnlContainer = nullptr;
  QFrame* pnlRight = nullptr;
  TOstraImage* imgUserLoginInfo = nullptr;
  TOstraImage* imgLoginImmediately = nullptr;
  QLabel* lblwelcome = nullptr;
  QLabel* lblLoginName = nullptr;
  QLabel* lblLoginHint = nullptr;
  QLabel* lblLoginIng = nullptr;
  QLabel* lblLogout = nullptr;
  QLabel* lblNoAcount = nullptr;
  QLabel* lblReturn = nullptr;
  QAction* acAbout = nullptr;

  // Opens a page of the indicator server that carries the user's
  // credentials; the program sets it to its own browser window (never an
  // outside program), a window of Owner's, and answers with that window
  // (null when none opened). Unset, the address is dropped.
  static inline std::function<QWidget*(const std::string& URL, QWidget* Owner)> OnOpenPage;

protected:
  void AddMenuItems() override;
  void InitLook() override;
  bool event(QEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  void StartUp();
  void LayoutContainer();
  void SetMaxSizeToWorkArea();
  void SetLinkLook(QLabel* Label, bool Hover);
  bool HandleSizing(QObject* Watched, QEvent* Event);
  TOstraSuanliangFrame* FSuanliangFrame = nullptr;
  TOstraJijiaFrame* FJijiaFrame = nullptr;
  TOstraMainFrame* FCurrentFrame = nullptr;
  int FCurrentPage = 0;
  uint8_t FLoginState = 255;
  QPointer<TPCInfoThread> FPCInfoThread;
  QPointer<TloginThread> FLoginThread;
  bool FPosted = false;
  // The my-indicators window while it is open, and the address it shows
  // (whose credentials are those of the user who opened it).
  QPointer<QWidget> FIndicatorPage;
  std::string FIndicatorPageURL;
};
