/*
 * Holds pictures of one fixed size in a vector. Add stores each picture at that size, scaling it
 * when needed, and signals Changed so holders redraw. Get and Draw read by index and treat an
 * out-of-range index as empty.
 */
#include "LumenImageList.h"

#include <QIcon>
#include <QPainter>

#include "SysUtils.h"

TImageList::TImageList(int Width, int Height, QObject* Parent) : QObject(Parent), FWidth(Width), FHeight(Height) {
  LUMEN_ASSERT(Width > 0 && Height > 0, "TImageList: size");
}

int TImageList::Add(const QPixmap& Image) {
  // A picture of a different size is stretched without keeping its aspect, so a 32×16 picture in a
  // 16×16 list is squeezed to 16×16.
  if (Image.width() == FWidth && Image.height() == FHeight)
    FImages.push_back(Image);
  else
    FImages.push_back(Image.scaled(FWidth, FHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  emit Changed();
  return Count() - 1;
}

int TImageList::Add(const QImage& Image) { return Add(QPixmap::fromImage(Image)); }

void TImageList::Clear() {
  // When the list is already empty, no Changed signal is sent.
  if (FImages.empty()) return;
  FImages.clear();
  emit Changed();
}

QPixmap TImageList::Get(int Index) const {
  if (Index < 0 || Index >= Count()) return QPixmap();
  return FImages[size_t(Index)];
}

void TImageList::Draw(QPainter& Painter, int X, int Y, int Index, bool Enabled) const {
  if (Index < 0 || Index >= Count()) return;
  const QPixmap& Image = FImages[size_t(Index)];
  if (Enabled)
    Painter.drawPixmap(X, Y, Image);
  else
    Painter.drawPixmap(X, Y, QIcon(Image).pixmap(Image.size(), QIcon::Disabled));
}
