#include "OstraMainFrm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include "AboutForm.h"
#include "OstraHttp.h"
#include "OstraLoginForm.h"
#include "OstraOutsidePage.h"
#include "OstraShellUtils.h"
#include "OstraUtils.h"
#include "OstraWindowSystem.h"
#include "VelaMsgBox.h"

#ifndef OSTRA_VERSION_MAJOR
#define OSTRA_VERSION_MAJOR 0
#define OSTRA_VERSION_MINOR 0
#define OSTRA_VERSION_RELEASE 0
#define OSTRA_VERSION_BUILD 0
#define OSTRA_DESCRIPTION ""
#endif

namespace {

constexpr int kZone = 10;
constexpr int kRightWidth = 240;
constexpr int kTitleHeight = 105;
const QColor kLinkColor(0xCA, 0xAA, 0xFE);  // the framework's $FEAACA
const char* const kContactText = "服务热线: 400-000-0000";

// Runs a handler of the window; no exception goes back to Qt.
template <class F>
void Guard(F&& Work) {
  try {
    Work();
  } catch (const std::exception& E) {
    WarningBox(E.what());
  }
}

QLabel* NewLabel(QWidget* Parent, const char* Name, const char* Text, QRect Geometry) {
  auto* L = new QLabel(QString::fromUtf8(Text), Parent);
  L->setObjectName(Name);
  L->setGeometry(Geometry);
  return L;
}

}  // namespace

TSizingZone SizingZoneAt(int X, int Y, int W, int H) {
  auto In = [X, Y](int L, int T, int R, int B) { return X >= L && X < R && Y >= T && Y < B; };
  if (In(0, 0, kZone, kZone)) return szTopLeft;
  if (In(W - kZone, H - kZone, W, H)) return szBottomRight;
  if (In(W - kZone, 0, W, kZone)) return szTopRight;
  if (In(0, H - kZone, kZone, H)) return szBottomLeft;
  if (In(kZone, 0, W - kZone, kZone)) return szTop;
  if (In(0, kZone, kZone, H - kZone)) return szLeft;
  if (In(W - kZone, kZone, W, H - kZone)) return szRight;
  if (In(kZone, H - kZone, W - kZone, H)) return szBottom;
  return szNowhere;
}

Qt::Edges SizingZoneEdges(TSizingZone Zone) {
  switch (Zone) {
    case szLeft: return Qt::LeftEdge;
    case szRight: return Qt::RightEdge;
    case szTop: return Qt::TopEdge;
    case szBottom: return Qt::BottomEdge;
    case szTopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case szTopRight: return Qt::TopEdge | Qt::RightEdge;
    case szBottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case szBottomRight: return Qt::BottomEdge | Qt::RightEdge;
    default: return {};
  }
}

Qt::CursorShape SizingZoneCursor(TSizingZone Zone) {
  switch (Zone) {
    case szLeft:
    case szRight: return Qt::SizeHorCursor;
    case szTop:
    case szBottom: return Qt::SizeVerCursor;
    case szTopLeft:
    case szBottomRight: return Qt::SizeFDiagCursor;
    case szTopRight:
    case szBottomLeft: return Qt::SizeBDiagCursor;
    default: return Qt::ArrowCursor;
  }
}

TProgramVersion GetProgramVersion() {
  return {OSTRA_VERSION_MAJOR, OSTRA_VERSION_MINOR, OSTRA_VERSION_RELEASE, OSTRA_VERSION_BUILD, OSTRA_DESCRIPTION};
}

std::string FormatVersionText(const TProgramVersion& V) {
  std::string Text = "版本号: " + std::to_string(V.Major) + "." + std::to_string(V.Minor) + "." +
                     std::to_string(V.Release) + "." + std::to_string(V.Build);
  if (!V.Description.empty()) Text += "(" + V.Description + ")";
  return Text;
}

TOstraMainForm::TOstraMainForm(QWidget* Parent) : TBaseForm(Parent) {
  setObjectName("OstraMainForm");
  setWindowTitle("HalvardOstra");
  // A main window, not a dialog: it has a task-bar entry and may be resized.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setMinimumSize(628, 628);
  // The result pages open inside this window.
  PrepareWindowForBrowser(this);
  GMainForm = this;
  SetMainForm(this);

  imgSuanliang = new TOstraImage(pnlClient);
  imgSuanliang->setObjectName("imgSuanliang");
  imgSuanliang->setGeometry(8, 27, 93, 78);
  imgJijia = new TOstraImage(pnlClient);
  imgJijia->setObjectName("imgJijia");
  imgJijia->setGeometry(100, 27, 93, 78);
  imgMyIndex = new TOstraImage(pnlClient);
  imgMyIndex->setObjectName("imgMyIndex");
  imgMyIndex->setGeometry(192, 27, 93, 78);

  pnlContainer = new QFrame(pnlClient);
  pnlContainer->setObjectName("pnlContainer");
  pnlRight = new QFrame(pnlContainer);
  pnlRight->setObjectName("pnlRight");
  imgUserLoginInfo = new TOstraImage(pnlRight);
  imgUserLoginInfo->setObjectName("imgUserLoginInfo");
  imgUserLoginInfo->SetStretch(true);
  imgUserLoginInfo->SetKeepProportions(true);
  imgLoginImmediately = new TOstraImage(pnlRight);
  imgLoginImmediately->setObjectName("imgLoginImmediately");
  imgLoginImmediately->setGeometry(10, 102, 137, 35);
  lblwelcome = NewLabel(pnlRight, "lblwelcome", "欢迎您", QRect(20, 40, 50, 20));
  lblLoginName = NewLabel(pnlRight, "lblLoginName", "", QRect(72, 40, 150, 20));
  lblLoginHint = NewLabel(pnlRight, "lblLoginHint", "会员等级", QRect(20, 70, 200, 20));
  lblLoginIng = NewLabel(pnlRight, "lblLoginIng", "正在登录", QRect(20, 40, 200, 20));
  lblLogout = NewLabel(pnlRight, "lblLogout", "注销", QRect(20, 100, 40, 20));
  lblNoAcount = NewLabel(pnlRight, "lblNoAcount", "没有账号?", QRect(160, 111, 70, 20));
  lblReturn = NewLabel(pnlRight, "lblReturn", "返回", QRect(20, 70, 40, 20));
  for (QLabel* L : {lblwelcome, lblLoginName, lblLoginHint, lblLoginIng}) L->setAttribute(Qt::WA_TranslucentBackground);
  for (QLabel* L : {lblLogout, lblNoAcount, lblReturn}) {
    SetLinkLook(L, false);
    L->installEventFilter(this);
  }
  acAbout = new QAction("关于HalvardOstra", this);
  acAbout->setObjectName("acAbout");
  connect(acAbout, &QAction::triggered, this, [this] { Guard([this] { ShowAbout(); }); });

  imgSuanliang->OnMouseEnter = [this] { SetPicture(imgSuanliang, "suanliang_Over.png"); };
  imgSuanliang->OnMouseLeave = [this] {
    if (FCurrentPage != 1) SetPicture(imgSuanliang, "suanliang_Normal.png");
  };
  imgSuanliang->OnClick = [this] {
    SetPicture(imgSuanliang, "suanliang_Over.png");
    SetPicture(imgJijia, "jijia_Normal.png");
    ShowTaskFrame(1);
  };
  imgJijia->OnMouseEnter = [this] { SetPicture(imgJijia, "jijia_Over.png"); };
  imgJijia->OnMouseLeave = [this] {
    if (FCurrentPage != 0) SetPicture(imgJijia, "jijia_Normal.png");
  };
  imgJijia->OnClick = [this] {
    SetPicture(imgJijia, "jijia_Over.png");
    SetPicture(imgSuanliang, "suanliang_Normal.png");
    ShowTaskFrame(0);
  };
  imgMyIndex->OnMouseEnter = [this] { SetPicture(imgMyIndex, "MyIndex_Over.png"); };
  imgMyIndex->OnMouseLeave = [this] { SetPicture(imgMyIndex, "MyIndex_Normal.png"); };
  imgMyIndex->OnClick = [this] { ShowMyIndicators(); };
  imgLoginImmediately->OnMouseEnter = [this] { SetPicture(imgLoginImmediately, "loginImmediately_hover.png"); };
  imgLoginImmediately->OnMouseLeave = [this] { SetPicture(imgLoginImmediately, "loginImmediately.png"); };
  imgLoginImmediately->OnClick = [this] { CheckLogin(); };

  qApp->installEventFilter(this);
}

TOstraMainForm::~TOstraMainForm() {
  qApp->removeEventFilter(this);
  // The start-up threads give up their requests within a tenth of a second
  // once asked; their calls to this window are dropped from here on
  // (GMainForm is gone). Each thread frees itself when it ends, and either
  // may end while the other is waited for: both are held by guarded
  // pointers, asked again after every wait.
  GMainForm = nullptr;
  if (FLoginThread) FLoginThread->requestInterruption();
  if (FPCInfoThread) FPCInfoThread->requestInterruption();
  auto Join = [](auto& Thread) {
    while (Thread && !Thread->wait(10)) QCoreApplication::processEvents();
    delete Thread.data();
  };
  Join(FLoginThread);
  Join(FPCInfoThread);
  delete FSuanliangFrame;
  FSuanliangFrame = nullptr;
  delete FJijiaFrame;
  FJijiaFrame = nullptr;
}

void TOstraMainForm::AddMenuItems() { AddMenuItem(acAbout); }

void TOstraMainForm::SetMaxSizeToWorkArea() {
  if (QScreen* S = screen() ? screen() : QGuiApplication::primaryScreen()) {
    QRect Work = S->availableGeometry();
    setMaximumSize(std::max(Work.width(), minimumWidth()), std::max(Work.height(), minimumHeight()));
  }
}

void TOstraMainForm::InitLook() {
  SetMaxSizeToWorkArea();
  TBaseForm::InitLook();
  QApplication::setApplicationDisplayName("HalvardOstra");
  resize(990, 600);
  SetTitleHeight(kTitleHeight);
  FSuanliangFrame = TOstraMainFrame::Create<TOstraSuanliangFrame>(pnlContainer);
  // The window opens on the quantity page.
  FJijiaFrame = TOstraMainFrame::Create<TOstraJijiaFrame>(pnlContainer, true);
  imTitle->SetStretch(true);
  // The strip's words stand at its right end: they stay whole and unscaled
  // at every width.
  imTitle->SetAnchorRight(true);
  SetPicture(imTitle, "top_bg.png");
  imTitle->lower();
  SetPicture(imgSuanliang, "suanliang_Over.png");
  SetPicture(imgJijia, "jijia_Normal.png");
  SetPicture(imgMyIndex, "MyIndex_Normal.png");
  ShowTaskFrame(1);
  SetPicture(imgUserLoginInfo, "OstraMainRight.png");
  SetPicture(imgLoginImmediately, "loginImmediately.png");
  pnlRight->raise();
  LayoutContainer();
}

void TOstraMainForm::resizeEvent(QResizeEvent* Event) {
  TBaseForm::resizeEvent(Event);
  LayoutContainer();
}

void TOstraMainForm::LayoutContainer() {
  if (!pnlContainer) return;
  int Top = imTitle->height();
  pnlContainer->setGeometry(0, Top, pnlClient->width(), std::max(0, pnlClient->height() - Top));
  int RightW = pnlRight->isVisibleTo(this) ? kRightWidth : 0;
  pnlRight->setGeometry(pnlContainer->width() - kRightWidth, 0, kRightWidth, pnlContainer->height());
  imgUserLoginInfo->setGeometry(pnlRight->rect());
  QRect Frame(0, 0, pnlContainer->width() - RightW, pnlContainer->height());
  for (TOstraMainFrame* F : {static_cast<TOstraMainFrame*>(FSuanliangFrame), static_cast<TOstraMainFrame*>(FJijiaFrame)})
    if (F) F->setGeometry(Frame);
}

void TOstraMainForm::showEvent(QShowEvent* Event) {
  TBaseForm::showEvent(Event);
  if (FPosted) return;
  FPosted = true;
  // Two posted invocations, in this order: the start-up message is handled
  // before the command-line import starts.
  QCoreApplication::postEvent(this, new QEvent(QEvent::Type(WM_STARTUP)));
  // A name that is no file is told of there too, once the window is up.
  if (IsFileArgument(QCoreApplication::arguments()))
    QCoreApplication::postEvent(FSuanliangFrame, new QEvent(QEvent::Type(TOstraSuanliangFrame::WM_COMMANDLINE_IMPORT)));
}

bool TOstraMainForm::event(QEvent* Event) {
  if (Event->type() == QEvent::Type(WM_STARTUP)) {
    Guard([this] { StartUp(); });
    return true;
  }
  return TBaseForm::event(Event);
}

void TOstraMainForm::StartUp() {
  TUserLoginInfo Info;
  std::string StoreError;
  TOstraSysUtils::ReadUserLoginInfo(Info, &StoreError);
  const std::string Refusal = Info.AutoLogin ? RememberedLoginRefusal(Info) : std::string();
  if (Info.AutoLogin && ((!StoreError.empty() && Info.UserPassword.empty()) || !Refusal.empty())) {
    // The store did not give the password back, or gave back a login that
    // would go up holding what the dialog refuses: the auto-login fails at
    // once, through the states its thread would report.
    SetLoginState(1);
    SetLoginState(3);
  } else if (Info.AutoLogin) {
    auto* T = new TloginThread(Ref<IApplication>(this));
    FLoginThread = T;
    T->start();
  } else {
    SetLoginState(0);
  }
  if (TOstraSysUtils::IsFirstOpen()) {
    auto* T = new TPCInfoThread(Ref<IApplication>(this));
    FPCInfoThread = T;
    T->start();
  }
  // Told once the threads run: the box waits for the user. While the file's
  // old password stands in, nothing is missing.
  if (!StoreError.empty() && Info.UserPassword.empty())
    TellCredentialStoreFailure(false, StoreError);
  else if (!Refusal.empty())
    HintBox(Refusal);
}

void TOstraMainForm::ShowTaskFrame(int Page) {
  FCurrentPage = Page;
  if (Page == 0) {
    FSuanliangFrame->hide();
    FJijiaFrame->show();
    FCurrentFrame = FJijiaFrame;
  } else {
    FSuanliangFrame->show();
    FJijiaFrame->hide();
    FCurrentFrame = FSuanliangFrame;
  }
  UpdateRightPanel();
}

void TOstraMainForm::UpdateRightPanel() {
  if (!FCurrentFrame) return;
  pnlRight->setVisible(!FCurrentFrame->IsBusy());
  LayoutContainer();
}

void TOstraMainForm::ShowLoginUser() {
  if (GetUserInfo().Logined) SetLoginState(2);
}

void TOstraMainForm::Close() { close(); }

void TOstraMainForm::SetLoginState(uint8_t State) {
  FLoginState = State;
  auto Show = [](std::initializer_list<QWidget*> W, bool V) {
    for (QWidget* X : W) X->setVisible(V);
  };
  switch (State) {
    case 0:
      SetPicture(imgUserLoginInfo, "OstraMainRight.png");
      Show({imgUserLoginInfo, imgLoginImmediately, lblNoAcount}, true);
      Show({lblwelcome, lblLoginName, lblLoginIng, lblLoginHint, lblReturn, lblLogout}, false);
      break;
    case 1:
      Show({lblLoginIng}, true);
      Show({lblwelcome, imgLoginImmediately, lblNoAcount, imgUserLoginInfo, lblLoginHint, lblLoginName, lblReturn,
            lblLogout},
           false);
      break;
    case 2: {
      TUserInfo User = GetUserInfo();
      if (!User.Logined) return;
      lblLoginHint->setText(QString::fromStdString("会员等级：" + User.TenantType));
      lblLoginName->setText(QString::fromStdString(User.UserName));
      Show({lblLoginHint, lblwelcome, lblLoginName, lblLogout}, true);
      Show({imgUserLoginInfo, imgLoginImmediately, lblNoAcount, lblReturn, lblLoginIng}, false);
      break;
    }
    case 3:
      lblLoginIng->setText("登录失败");
      Show({lblLoginIng, lblNoAcount, lblReturn}, true);
      Show({lblwelcome, imgLoginImmediately, lblLoginHint, lblLoginName, lblLogout}, false);
      break;
    default:
      return;
  }
  for (TOstraMainFrame* F : {static_cast<TOstraMainFrame*>(FSuanliangFrame), static_cast<TOstraMainFrame*>(FJijiaFrame)})
    F->EnableStartImage(State != 1);
  if (State == 3) TOstraSysUtils::ClearAutoLogin();
}

void TOstraMainForm::ThreadDone(int Kind) {
  if (Kind == 0) FPCInfoThread = nullptr;
  if (Kind == 1) FLoginThread = nullptr;
}

Ref<IInterface> TOstraMainForm::GetSuanliangFrame() {
  IInterface* Frame = nullptr;
  if (FSuanliangFrame) Frame = dynamic_cast<IInterface*>(static_cast<QObject*>(FSuanliangFrame));
  return Ref<IInterface>(Frame);
}

bool TOstraMainForm::CheckLogin() {
  bool Before = GetUserInfo().Logined;
  if (!Before) ShowLoginDialog(this, this);
  return Before;
}

void TOstraMainForm::ShowMyIndicators() {
  if (!CheckLogin()) return;
  TUserInfo User = GetUserInfo();
  std::string URL = JoinURL(TBrantInfo::GetServerURL(),
                            "qty/qty-check!getQtyProjCategory.do?username=" + EncodeURLCredential(User.UserName) +
                                "&password=" + EncodeURLCredential(User.Password) +
                                "&globalid=" + EncodeURLCredential(User.GlobalID));
  if (FIndicatorPage && FIndicatorPageURL == URL) {
    // One window for the page: the next click brings it back to the user.
    BringForward(FIndicatorPage);
  } else {
    // Another user's page is not left open for this one.
    if (FIndicatorPage) FIndicatorPage->close();
    FIndicatorPage = OnOpenPage ? OnOpenPage(URL, this) : nullptr;
    FIndicatorPageURL = URL;
  }
  SetPicture(imgMyIndex, "MyIndex_Over.png");
}

void TOstraMainForm::LogOut() {
  // The next user must not find the leaving one's pages on the screen: the
  // 我的指标 window (its address carries that user's name and password) and
  // the result page of either task page (their project's examination page,
  // opened with the same credentials).
  //
  // The login panel is hidden on a page whose job runs, but not on the
  // other page. A running job is the leaving user's and reads the user as
  // it goes (the tenant of its uploads, the credentials of its result
  // page): logged out under it, it would go on under no user or under the
  // next one. The user ends or cancels it first.
  const std::pair<TOstraMainFrame*, const char*> Pages[] = {{FSuanliangFrame, "算量指标"}, {FJijiaFrame, "计价指标"}};
  for (const auto& [F, Name] : Pages)
    if (F->IsRunning()) {
      HintBox("“" + std::string(Name) + "”的任务正在进行，请等待任务结束或取消任务后再注销");
      return;
    }
  if (FIndicatorPage) FIndicatorPage->close();
  FIndicatorPage = nullptr;
  FIndicatorPageURL.clear();
  // A result page keeps its frame busy (the login panel hidden over it):
  // the home page it leaves is idle again, as its own return home leaves it.
  for (const auto& Page : Pages) {
    Page.first->CloseSubFrame();
    Page.first->SetBusy(false);
  }
  UpdateRightPanel();
  UpdateUserInfo([](TUserInfo& U) { U = TUserInfo(); });
  SetLoginState(0);
  TOstraSysUtils::ClearAutoLogin();
}

void TOstraMainForm::ShowAbout() {
  TAboutForm::ShowAbout(
      [](TAboutForm& Box) {
        Box.SetProductName(QApplication::applicationDisplayName().toStdString());
        Box.lblVersion->setText(QString::fromStdString(FormatVersionText(GetProgramVersion())));
        Box.lblHalvardTel->setText(kContactText);
      },
      this);
}

void TOstraMainForm::closeEvent(QCloseEvent* Event) {
  for (QThread* T : {static_cast<QThread*>(FLoginThread.data()), static_cast<QThread*>(FPCInfoThread.data())})
    if (T) T->requestInterruption();
  if (FSuanliangFrame->IsRunning() || FJijiaFrame->IsRunning()) {
    FSuanliangFrame->RequestStop();
    FJijiaFrame->RequestStop();
    Event->ignore();
    return;
  }
  TBaseForm::closeEvent(Event);
}

void TOstraMainForm::SetLinkLook(QLabel* Label, bool Hover) {
  QPalette P = Label->palette();
  P.setColor(QPalette::WindowText, Hover ? QColor(Qt::blue) : kLinkColor);
  Label->setPalette(P);
  QFont F = Label->font();
  F.setBold(true);
  F.setUnderline(Hover);
  Label->setFont(F);
  Label->setCursor(Hover ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool TOstraMainForm::HandleSizing(QObject* Watched, QEvent* Event) {
  if (Event->type() != QEvent::MouseMove && Event->type() != QEvent::MouseButtonPress) return false;
  auto* W = qobject_cast<QWidget*>(Watched);
  if (!W || W->window() != this || isMaximized()) return false;
  auto* Mouse = static_cast<QMouseEvent*>(Event);
  QPoint P = mapFromGlobal(Mouse->globalPosition().toPoint());
  TSizingZone Zone = SizingZoneAt(P.x(), P.y(), width(), height());
  if (Event->type() == QEvent::MouseMove) {
    if (Mouse->buttons() == Qt::NoButton) {
      if (Zone != szNowhere)
        setCursor(SizingZoneCursor(Zone));
      else
        unsetCursor();
    }
    return false;
  }
  if (Zone == szNowhere || Mouse->button() != Qt::LeftButton) return false;
  StartSystemDrag(SizingZoneEdges(Zone));
  return true;
}

bool TOstraMainForm::eventFilter(QObject* Watched, QEvent* Event) {
  bool Handled = false;
  Guard([&] {
    if (HandleSizing(Watched, Event)) {
      Handled = true;
      return;
    }
    auto* Label = qobject_cast<QLabel*>(Watched);
    if (Label != lblLogout && Label != lblNoAcount && Label != lblReturn) return;
    if (Event->type() == QEvent::Enter) SetLinkLook(Label, true);
    if (Event->type() == QEvent::Leave) SetLinkLook(Label, false);
    if (Event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton && Label->rect().contains(static_cast<QMouseEvent*>(Event)->position().toPoint())) {
      if (Label == lblLogout) {
        LogOut();
      } else if (Label == lblReturn) {
        SetLoginState(0);
      } else {
        OpenOutsidePage(JoinURL(TBrantInfo::GetAccountURL(), "register"));
      }
      Handled = true;
    }
  });
  return Handled || TBaseForm::eventFilter(Watched, Event);
}
