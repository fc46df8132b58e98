#include "OstraImage.h"

#include <QApplication>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "LumenStrUtils.h"
#include "SysUtils.h"

TOstraImage::TOstraImage(QWidget* Parent) : QWidget(Parent) {}

TOstraImage::~TOstraImage() {
  disconnect(FFrameConnection);
  if (FDecodingAhead) ForgetPictureDecoding(FPending);
}

void TOstraImage::PictureChanged() {
  disconnect(FFrameConnection);
  if (QMovie* Movie = FPicture.Movie())
    FFrameConnection = connect(Movie, &QMovie::frameChanged, this, [this](int) { update(); });
  if (FAutoSize && !FPicture.IsEmpty()) resize(FPicture.Size());
  update();
}

void TOstraImage::SetStretch(bool Value) {
  FStretch = Value;
  update();
}

void TOstraImage::SetKeepProportions(bool Value) {
  FKeepProportions = Value;
  update();
}

void TOstraImage::SetAnchorRight(bool Value) {
  FAnchorRight = Value;
  update();
}

QRect TOstraImage::FitRect(QSize Picture, QRect Area) {
  if (Picture.isEmpty() || Area.isEmpty()) return QRect(Area.topLeft(), QSize(0, 0));
  const double Scale = std::min(double(Area.width()) / Picture.width(), double(Area.height()) / Picture.height());
  const int W = std::max(1, int(std::lround(Picture.width() * Scale)));
  const int H = std::max(1, int(std::lround(Picture.height() * Scale)));
  return QRect(Area.left() + (Area.width() - W) / 2, Area.top(), W, H);
}

void TOstraImage::SetAutoSize(bool Value) {
  FAutoSize = Value;
  if (FAutoSize) LoadPending();
  if (FAutoSize && !FPicture.IsEmpty()) resize(FPicture.Size());
}

void TOstraImage::LoadStorePicture(const std::string& Name) {
  if (FDecodingAhead) ForgetPictureDecoding(FPending);
  FDecodingAhead = false;
  FPending.clear();
  if (!FAutoSize && !isVisible()) {
    FPending = Name;
    // A control that shows with its window, not yet shown, has its picture
    // decoded meanwhile on a worker thread; one inside a hidden panel waits
    // until it is shown, and may never be.
    if (isVisibleTo(window())) {
      StartPictureDecoding(Name);
      FDecodingAhead = true;
    }
    return;
  }
  if (LoadPicture(Name, FPicture)) PictureChanged();
}

void TOstraImage::LoadPending() {
  if (FPending.empty()) return;
  std::string Name;
  Name.swap(FPending);
  FDecodingAhead = false;  // LoadPicture takes the claim
  if (LoadPicture(Name, FPicture)) PictureChanged();
}

void TOstraImage::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  LoadPending();
}

void TOstraImage::paintEvent(QPaintEvent*) {
  LoadPending();
  if (FPicture.IsEmpty()) return;
  QPainter P(this);
  QPixmap Pix = FPicture.Pixmap();
  if (FKeepProportions) {
    const QRect R = FitRect(Pix.size(), rect());
    P.setRenderHint(QPainter::SmoothPixmapTransform);
    P.drawPixmap(R, Pix);
    const int PW = Pix.width(), PH = Pix.height();
    // The edges carry on: left and right columns, then the bottom row
    // across the whole width.
    if (R.left() > 0) P.drawPixmap(QRect(0, R.top(), R.left(), R.height()), Pix, QRect(0, 0, 1, PH));
    if (R.right() < width() - 1)
      P.drawPixmap(QRect(R.right() + 1, R.top(), width() - R.right() - 1, R.height()), Pix, QRect(PW - 1, 0, 1, PH));
    if (R.bottom() < height() - 1)
      P.drawPixmap(QRect(0, R.bottom() + 1, width(), height() - R.bottom() - 1), Pix, QRect(0, PH - 1, PW, 1));
  } else if (FAnchorRight) {
    const int Left = width() - Pix.width();
    P.drawPixmap(Left, 0, Pix);
    if (Left > 0) P.drawPixmap(QRect(0, 0, Left, Pix.height()), Pix, QRect(0, 0, 1, Pix.height()));
  } else if (FStretch) {
    P.drawPixmap(rect(), Pix);
  } else {
    P.drawPixmap(0, 0, Pix);
  }
}

void TOstraImage::Fire(const std::function<void()>& Handler) {
  if (!Handler) return;
  try {
    Handler();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
  }
}

void TOstraImage::mousePressEvent(QMouseEvent* Event) {
  FPressed = Event->button() == Qt::LeftButton;
  FDragged = false;
  FPressedAt = mapToGlobal(QPoint(0, 0));
  FPressPoint = Event->globalPosition();
  // Unrounded: the position Qt hands a widget is rounded to whole pixels
  // of Qt's, half a pixel of the server's on a display scaled by two.
  FPressInWindow = Event->scenePosition();
  if (OnMouseDown) Fire([&] { OnMouseDown(Event); });
}

void TOstraImage::mouseReleaseEvent(QMouseEvent* Event) {
  // A press that moved the window may end with the control under the
  // pointer again, even where it stood at the press (dragged away and
  // back, which the program does not see while the window system moves
  // the window): that is a move, not a click.
  bool Click = FPressed && !FDragged && Event->button() == Qt::LeftButton &&
               rect().contains(Event->position().toPoint()) && mapToGlobal(QPoint(0, 0)) == FPressedAt;
  FPressed = false;
  FDragged = false;
  // The handlers may close the window that owns this control: nothing of
  // this object is touched after a handler ran, unless it still exists.
  QPointer<TOstraImage> Self(this);
  if (OnMouseUp) Fire([&] { OnMouseUp(Event); });
  if (Click && Self && OnClick) Fire(OnClick);
}

void TOstraImage::mouseDoubleClickEvent(QMouseEvent* Event) {
  if (OnDblClick)
    Fire(OnDblClick);
  else
    QWidget::mouseDoubleClickEvent(Event);
}

void TOstraImage::mouseMoveEvent(QMouseEvent* Event) {
  if (FPressed && !FDragged && OnStartDrag && (Event->buttons() & Qt::LeftButton) &&
      (Event->globalPosition() - FPressPoint).manhattanLength() >= QApplication::startDragDistance()) {
    FDragged = true;
    const QPointF From = FPressInWindow;
    QPointer<TOstraImage> Self(this);
    Fire([&] { OnStartDrag(From); });
    if (!Self) return;
  }
  if (OnMouseMove) Fire([&] { OnMouseMove(Event); });
}

void TOstraImage::enterEvent(QEnterEvent*) { Fire(OnMouseEnter); }

void TOstraImage::leaveEvent(QEvent*) { Fire(OnMouseLeave); }

void TPictureCache::SetPicture(TOstraImage* Image, const std::string& Name) {
  if (!Image) return;
  auto It = FNames.find(Image);
  if (It != FNames.end() && SameText(It->second, Name)) return;
  Image->LoadStorePicture(Name);
  FNames[Image] = Name;
}

std::string TPictureCache::GetPictureName(const TOstraImage* Image) const {
  auto It = FNames.find(Image);
  return It == FNames.end() ? std::string() : It->second;
}
