// A list of pictures of one fixed size, drawn by index: what trees and grids
// hold for their node and state pictures. Holders keep it through a
// QPointer, so a list freed by its owner is never drawn from.
#pragma once

#include <QObject>
#include <QPixmap>
#include <vector>

class QPainter;

class TImageList : public QObject {
  Q_OBJECT
public:
  TImageList(int Width, int Height, QObject* Parent = nullptr);

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int Count() const { return int(FImages.size()); }

  // Adds a picture, scaled to the list's size when it differs, and returns
  // its index.
  int Add(const QPixmap& Image);
  int Add(const QImage& Image);
  void Clear();
  // The picture at Index; an empty pixmap for an index outside the list.
  QPixmap Get(int Index) const;

  // Draws the picture at Index with its top-left corner at (X, Y); an index
  // outside the list draws nothing. A disabled picture is drawn greyed.
  void Draw(QPainter& Painter, int X, int Y, int Index, bool Enabled = true) const;

signals:
  // Pictures were added or removed: holders redraw.
  void Changed();

private:
  int FWidth;
  int FHeight;
  std::vector<QPixmap> FImages;
};
