#include "BaseForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QShowEvent>
#include <QWindow>

#include "LumenStrUtils.h"
#include "OstraWindowSystem.h"
#include "SysUtils.h"

namespace {

// The title-bar buttons stand at fixed distances from the right edge of the
// client panel (their design positions in a client 485 wide).
constexpr int kDesignClientWidth = 485;
constexpr int kMinimizeLeft = 391;
constexpr int kMaximizeLeft = 422;
constexpr int kConfigLeft = 353;
constexpr int kCloseLeft = 453;

QPointer<QWidget>& MainForm() {
  static QPointer<QWidget> Form;
  return Form;
}

}  // namespace

int TBaseForm::FrameGrey(int Inset) { return 200 - Inset * ((200 - 143) / 4); }

TBaseForm::TBaseForm(QWidget* Parent) : QDialog(Parent) {
  WatchWindowPlacement();
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_StyledBackground, false);
  QPalette Pal = palette();
  Pal.setColor(QPalette::Window, Pal.color(QPalette::Button));
  setPalette(Pal);
  QFont F = font();
  F.setFamilies({"Tahoma", "Noto Sans CJK SC"});
  F.setPixelSize(11);
  setFont(F);

  pnlClient = new QFrame(this);
  pnlClient->setObjectName("pnlClient");
  pnlClient->setAutoFillBackground(true);
  QPalette White = pnlClient->palette();
  White.setColor(QPalette::Window, Qt::white);
  pnlClient->setPalette(White);

  imTitle = new TOstraImage(pnlClient);
  imTitle->setObjectName("imTitle");
  imTitle->setGeometry(0, 0, kDesignClientWidth, 32);
  imIcon = new TOstraImage(pnlClient);
  imIcon->setObjectName("imIcon");
  imIcon->setGeometry(7, 6, 20, 20);
  imIcon->SetStretch(true);
  laTitle = new QLabel(pnlClient);
  laTitle->setObjectName("laTitle");
  laTitle->move(33, 7);
  QFont TitleFont;
  TitleFont.setFamilies({"Microsoft YaHei", "Noto Sans CJK SC"});
  TitleFont.setPixelSize(11);
  TitleFont.setBold(true);
  laTitle->setFont(TitleFont);
  laTitle->setStyleSheet("color: white; background: transparent;");
  laTitle->setAttribute(Qt::WA_TransparentForMouseEvents, false);

  imMinimize = new TOstraImage(pnlClient);
  imMinimize->setObjectName("imMinimize");
  imMaximize = new TOstraImage(pnlClient);
  imMaximize->setObjectName("imMaximize");
  imConfig = new TOstraImage(pnlClient);
  imConfig->setObjectName("imConfig");
  imClose = new TOstraImage(pnlClient);
  imClose->setObjectName("imClose");
  ppShow = new QMenu(this);
  ppShow->setObjectName("ppShow");
  LayoutClient();

  imMinimize->OnMouseDown = [this](QMouseEvent*) { SetPicture(imMinimize, "MinClick.png"); };
  imMinimize->OnMouseEnter = [this] { SetPicture(imMinimize, "Min.png"); };
  imMinimize->OnMouseLeave = [this] { SetPicture(imMinimize, "MinNormal.png"); };
  imMinimize->OnMouseUp = [this](QMouseEvent*) { SetPicture(imMinimize, "Min.png"); };
  imMinimize->OnClick = [this] { showMinimized(); };

  imMaximize->OnMouseEnter = [this] { SetPicture(imMaximize, isMaximized() ? "MaxMaxEnter.png" : "MaxEnter.png"); };
  imMaximize->OnMouseLeave = [this] { SetPicture(imMaximize, isMaximized() ? "MaxMaxNormal.png" : "MaxNormal.png"); };
  imMaximize->OnClick = [this] {
    if (isMaximized()) {
      showNormal();
      SetPicture(imMaximize, "MaxNormalBack.png");
    } else {
      showMaximized();
      SetPicture(imMaximize, "MaxMaxNormal.png");
    }
  };

  imClose->OnMouseEnter = [this] { SetPicture(imClose, "BaseCancle.png"); };
  imClose->OnMouseLeave = [this] { SetPicture(imClose, "BaseCalcleNormal.png"); };
  imClose->OnClick = [this] { close(); };

  imConfig->OnMouseDown = [this](QMouseEvent*) { SetPicture(imConfig, "ConfigClick.png"); };
  imConfig->OnMouseEnter = [this] { SetPicture(imConfig, "ConfigEnter.png"); };
  imConfig->OnMouseLeave = [this] { SetPicture(imConfig, "ConfigNormal.png"); };
  imConfig->OnMouseUp = [this](QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton) SetPicture(imConfig, "ConfigNormal.png");
  };
  imConfig->OnClick = [this] { ppShow->popup(QCursor::pos() + QPoint(0, 3)); };

  imTitle->OnMouseDown = [this](QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton) StartMove();
  };
  // The icon closes the window on a click and moves it on a drag: the
  // window goes to the window system only once the pointer has travelled,
  // since while the window system moves it the program sees nothing of the
  // way, and a press that moved the window away and back to where it was
  // would end as a click.
  imIcon->OnStartDrag = [this](QPointF PressedAt) { StartMoveFrom(PressedAt); };
  imIcon->OnClick = [this] { close(); };
  laTitle->installEventFilter(this);
}

TBaseForm::~TBaseForm() = default;

void TBaseForm::SetMainForm(QWidget* Form) { MainForm() = Form; }

QWidget* TBaseForm::GetMainForm() { return MainForm(); }

void TBaseForm::reject() {
  if (IsDialog()) QDialog::reject();
}

void TBaseForm::closeEvent(QCloseEvent* Event) {
  // A dialog's own close goes through reject, which a window ignores: the
  // window would refuse every close.
  if (IsDialog())
    QDialog::closeEvent(Event);
  else
    QWidget::closeEvent(Event);
}

void TBaseForm::showEvent(QShowEvent* Event) {
  // Where Qt places a dialog, with its size final and before the window is
  // mapped; placed so, the dialog is centred again at its next showing, as
  // Qt's own placement would.
  const bool Centre = !Event->spontaneous() && windowType() == Qt::Dialog && !testAttribute(Qt::WA_Moved);
  if (Centre) CentreOnOwner();
  QDialog::showEvent(Event);
  if (Centre) setAttribute(Qt::WA_Moved, false);
}

void TBaseForm::CentreOnOwner() {
  // Qt's own placement of a dialog makes room above it for a title bar of
  // the window manager, which a borderless dialog does not have: it would
  // stand 40 pixels too high.
  CentreOnWindow(this, parentWidget() ? parentWidget()->window() : GetMainForm());
}

void TBaseForm::StartMove() { StartSystemDrag({}); }

void TBaseForm::StartMoveFrom(QPointF PressedAt) {
  QWindow* W = WatchedWindow();
  if (!W) return;
  FMoveAsked = StartSystemMoveFrom(this, PressedAt) || W->startSystemMove();
}

QWindow* TBaseForm::WatchedWindow() {
  QWindow* W = windowHandle();
  if (!W) return nullptr;
  // The window's own events show the release whichever widget gets it.
  W->removeEventFilter(this);
  W->installEventFilter(this);
  return W;
}

bool TBaseForm::StartSystemDrag(Qt::Edges Edges) {
  QWindow* W = WatchedWindow();
  if (!W) return false;
  FMoveAsked = Edges ? W->startSystemResize(Edges) : W->startSystemMove();
  return FMoveAsked;
}

void TBaseForm::WatchMoveButton(QObject* Window, QEvent* Event) {
  if (!FMoveAsked) return;
  switch (Event->type()) {
    case QEvent::MouseMove: {
      auto* Mouse = static_cast<QMouseEvent*>(Event);
      if (Mouse->buttons() & Qt::LeftButton) break;
      // The window system has let go of the pointer and kept the release
      // to itself (Qt tells of it only after a move it asked for itself):
      // the press that began the move ends here, before this move, as it
      // would have with its release. Until then the control that had the
      // press would take every move, and no other control could light up
      // under the pointer.
      FMoveAsked = false;
      QMouseEvent Release(QEvent::MouseButtonRelease, Mouse->position(), Mouse->scenePosition(),
                          Mouse->globalPosition(), Qt::LeftButton, Mouse->buttons(), Mouse->modifiers(),
                          Mouse->pointingDevice());
      QCoreApplication::sendEvent(Window, &Release);
      break;
    }
    case QEvent::MouseButtonPress:
      // A new press: the gesture that asked for the move is over.
      FMoveAsked = false;
      break;
    case QEvent::MouseButtonRelease:
      // While the window system moves or sizes the window the pointer is
      // its own and the release goes to it. A release that comes to us came
      // before the move began (a short tap, or the manager slow to answer):
      // a move it starts now would wait for that release and drag the
      // window with no button held, so it is called off.
      if (static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
        FMoveAsked = false;
        CancelSystemMove(this);
      }
      break;
    default:
      break;
  }
}

void TBaseForm::AfterConstruction() {
  AddMenuItems();
  InitLook();
}

std::string TBaseForm::GetIconPictureName() { return "TitleLeft.png"; }

void TBaseForm::AddMenuItems() {}

void TBaseForm::InitLook() {
  laTitle->setText(windowTitle());
  laTitle->adjustSize();
  std::string Icon = GetIconPictureName();
  if (!Icon.empty()) SetPicture(imIcon, Icon);
  SetPicture(imTitle, "TitleCenture.png");
  SetPicture(imMinimize, "MinNormal.png");
  SetPicture(imMaximize, "MaxNormal.png");
  SetPicture(imClose, "BaseCalcleNormal.png");
  SetPicture(imConfig, "ConfigNormal.png");
  imConfig->setVisible(!ppShow->actions().isEmpty());
}

void TBaseForm::HideTitleButtons() {
  imIcon->hide();
  imMaximize->hide();
  imMinimize->hide();
}

void TBaseForm::SetPicture(TOstraImage* Image, const std::string& Name) { FPictureCache.SetPicture(Image, Name); }

std::string TBaseForm::GetPictureName(const TOstraImage* Image) const { return FPictureCache.GetPictureName(Image); }

void TBaseForm::SetTitleText(const std::string& Text) {
  laTitle->setText(QString::fromStdString(Text));
  laTitle->adjustSize();
}

void TBaseForm::SetTitleHeight(int Height) { imTitle->resize(imTitle->width(), Height); }

void TBaseForm::AddMenuItem(QAction* Action) { ppShow->addAction(Action); }

void TBaseForm::PlaceTitleButtons() {
  int Shift = pnlClient->width() - kDesignClientWidth;
  imMinimize->setGeometry(kMinimizeLeft + Shift, 0, 32, 32);
  imMaximize->setGeometry(kMaximizeLeft + Shift, 0, 32, 32);
  imConfig->setGeometry(kConfigLeft + Shift, 0, 32, 32);
  imClose->setGeometry(kCloseLeft + Shift, 0, 32, 32);
}

void TBaseForm::SetClientSize(int Width, int Height) {
  setFixedSize(Width, Height);
  LayoutClient();
}

void TBaseForm::LayoutClient() {
  // Inner margins: left 2, right 1, bottom 1; the frame shows in them.
  pnlClient->setGeometry(2, 0, width() - 3, height() - 1);
  imTitle->resize(pnlClient->width(), imTitle->height());
  PlaceTitleButtons();
}

void TBaseForm::resizeEvent(QResizeEvent* Event) {
  QDialog::resizeEvent(Event);
  LayoutClient();
}

bool TBaseForm::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == windowHandle()) WatchMoveButton(Watched, Event);
  if (Watched == laTitle && Event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
    StartMove();
    return true;
  }
  return QDialog::eventFilter(Watched, Event);
}

void TBaseForm::changeEvent(QEvent* Event) {
  QDialog::changeEvent(Event);
  if (Event->type() == QEvent::WindowTitleChange) {
    laTitle->setText(windowTitle());
    laTitle->adjustSize();
  }
}

void TBaseForm::paintEvent(QPaintEvent*) {
  QPainter P(this);
  const int W = width(), H = height();
  for (int I = 0; I <= 4; ++I) {
    int G = FrameGrey(I);
    P.setPen(QColor(G, G, G));
    P.drawPolyline(QPolygon({QPoint(I, I), QPoint(I, H - I), QPoint(W - I, H - I), QPoint(W - I, I), QPoint(I, I)}));
  }
}
