#include "OstraImage.h"

#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <cstdio>

#include "LumenStrUtils.h"
#include "SysUtils.h"

TOstraImage::TOstraImage(QWidget* Parent) : QWidget(Parent) {}

TOstraImage::~TOstraImage() { disconnect(FFrameConnection); }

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

void TOstraImage::SetAutoSize(bool Value) {
  FAutoSize = Value;
  if (FAutoSize) LoadPending();
  if (FAutoSize && !FPicture.IsEmpty()) resize(FPicture.Size());
}

void TOstraImage::LoadStorePicture(const std::string& Name) {
  FPending.clear();
  if (!FAutoSize && !isVisible()) {
    FPending = Name;
    return;
  }
  if (LoadPicture(Name, FPicture)) PictureChanged();
}

void TOstraImage::LoadPending() {
  if (FPending.empty()) return;
  std::string Name;
  Name.swap(FPending);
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
  if (FStretch)
    P.drawPixmap(rect(), Pix);
  else
    P.drawPixmap(0, 0, Pix);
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
  if (OnMouseDown) Fire([&] { OnMouseDown(Event); });
}

void TOstraImage::mouseReleaseEvent(QMouseEvent* Event) {
  bool Click = FPressed && Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint());
  FPressed = false;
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
