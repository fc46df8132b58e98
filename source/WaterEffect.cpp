/*
 * Simulates water ripples over a picture by keeping two integer height maps of the picture's size
 * and swapping between them. TImageWaterEffect drives the simulation: on each 50 ms tick it may
 * add a random drop, advances one damped step, renders the picture displaced by the current map's
 * slopes, and hands the frame to the image control. Mouse moves add drops at the pointer, but only
 * while the timer runs. Drop and Render both read FCurrent, so a drop made between ticks shows in
 * the next step.
 */
#include "WaterEffect.h"

#include <QPainter>
#include <algorithm>

#include "OstraImage.h"

TWaterEffect::TWaterEffect(int Width, int Height) : FWidth(std::max(Width, 1)), FHeight(std::max(Height, 1)) {
  // Both maps start flat at zero. The sizes are forced to at least 1 so that the bounds FWidth - 1
  // and FHeight - 1 used by Clamped are never negative.
  FMaps[0].assign(size_t(FWidth) * size_t(FHeight), 0);
  FMaps[1].assign(size_t(FWidth) * size_t(FHeight), 0);
}

void TWaterEffect::Drop(int X, int Y, int Strength) {
  for (int J = -1; J <= 1; ++J)
    for (int I = -1; I <= 1; ++I) {
      // Skips the four diagonal offsets, so a drop raises at most five cells: the centre and its
      // four edge neighbours.
      if (I * I + J * J > 1) continue;
      int PX = X + I, PY = Y + J;
      // Near an edge, the cells that fall outside the map are dropped rather than wrapped, so a
      // drop at (0, 0) raises three cells.
      if (PX < 0 || PY < 0 || PX >= FWidth || PY >= FHeight) continue;
      FMaps[FCurrent][Index(PX, PY)] += Strength;
    }
}

// Reads the nearest border cell when the coordinates fall off the map, so the edges behave as if
// the border row and column were repeated.
int TWaterEffect::Clamped(int Map, int X, int Y) const {
  X = std::clamp(X, 0, FWidth - 1);
  Y = std::clamp(Y, 0, FHeight - 1);
  return FMaps[Map][Index(X, Y)];
}

void TWaterEffect::Step() {
  // New still holds the heights from two steps back. The formula below uses them as the previous
  // state, which is what makes waves travel instead of just spreading.
  const int Cur = FCurrent, New = 1 - FCurrent;
  for (int Y = 0; Y < FHeight; ++Y)
    for (int X = 0; X < FWidth; ++X) {
      int Sum = 0;
      for (int J = -1; J <= 1; ++J)
        for (int I = -1; I <= 1; ++I)
          if (I != 0 || J != 0) Sum += Clamped(Cur, X + I, Y + J);
      int& Cell = FMaps[New][Index(X, Y)];
      // Example: if the neighbours sum to 400 and the old cell is 20, then (100 - 20) * 204 / 256
      // = 63. Multiplying by 204/256 (about 0.8) damps each step so ripples die out.
      Cell = (Sum / 4 - Cell) * 204 / 256;
    }
  FCurrent = New;
}

void TWaterEffect::Render(const QImage& Source, QImage& Target) const {
  for (int Y = 0; Y < FHeight && Y < Source.height(); ++Y) {
    QRgb* Out = reinterpret_cast<QRgb*>(Target.scanLine(Y));
    for (int X = 0; X < FWidth && X < Source.width(); ++X) {
      // A horizontal slope as the left height minus the right. For example, left 10 and right 4
      // give DX = 6: the pixel is taken 6 columns to the right and each channel is darkened by 6;
      // a negative DX brightens instead.
      int DX = Clamped(FCurrent, X - 1, Y) - Clamped(FCurrent, X + 1, Y);
      int DY = Clamped(FCurrent, X, Y - 1) - Clamped(FCurrent, X, Y + 1);
      int SX = X + DX, SY = Y + DY;
      // When the displaced position leaves the source, the undisplaced pixel is copied so the
      // frame has no gaps at the edges.
      if (SX < 0 || SY < 0 || SX >= Source.width() || SY >= Source.height()) {
        Out[X] = Source.pixel(X, Y);
        continue;
      }
      QRgb C = Source.pixel(SX, SY);
      Out[X] = qRgb(std::clamp(qRed(C) - DX, 0, 255), std::clamp(qGreen(C) - DX, 0, 255),
                    std::clamp(qBlue(C) - DX, 0, 255));
    }
  }
}

TImageWaterEffect::TImageWaterEffect(TOstraImage* Image)
    : FImage(Image),
      FSource(Image->Picture().Pixmap().toImage().convertToFormat(QImage::Format_RGB32)),
      FFrame(FSource),
      FEffect(FSource.width(), FSource.height()),
      FRandom(std::random_device{}()) {
  // Sets the 50 ms tick. The lambda captures this, so the destructor stops the timer.
  FTimer.setInterval(50);
  QObject::connect(&FTimer, &QTimer::timeout, [this] { Tick(); });
}

TImageWaterEffect::~TImageWaterEffect() { FTimer.stop(); }

void TImageWaterEffect::Start() {
  if (!FSource.isNull()) FTimer.start();
}

void TImageWaterEffect::Tick() {
  if (FSource.isNull()) return;
  std::uniform_int_distribution<int> Chance(0, 7);
  // Roughly one tick in eight gets a random drop, and only on pictures larger than 4 pixels each
  // way. The drop falls at least 2 pixels from the edges, with a strength from 50 to 549.
  if (Chance(FRandom) == 0 && FSource.width() > 4 && FSource.height() > 4) {
    std::uniform_int_distribution<int> PX(2, FSource.width() - 2), PY(2, FSource.height() - 2), Strength(0, 499);
    FEffect.Drop(PX(FRandom), PY(FRandom), 50 + Strength(FRandom));
  }
  FEffect.Step();
  FEffect.Render(FSource, FFrame);
  // The rendered frame replaces the control's picture on every tick; FSource stays untouched, so
  // each frame is displaced from the original image.
  FImage->Picture().SetPixmap(QPixmap::fromImage(FFrame), "BMP");
  FImage->PictureChanged();
}

void TImageWaterEffect::MouseMove(int X, int Y, bool LeftButton) {
  if (FSource.isNull() || !Running()) return;
  // The logo is stretched: map the mouse onto the picture.
  int PX = FImage->width() > 0 ? X * FSource.width() / FImage->width() : X;
  // Scales control coordinates to picture pixels. For example, with a control 200 wide over a
  // 100-pixel picture, X = 50 maps to 25. A zero-sized control leaves the coordinates as they are.
  int PY = FImage->height() > 0 ? Y * FSource.height() / FImage->height() : Y;
  // A held left button makes drops twice as strong (60 instead of 30).
  FEffect.Drop(PX, PY, LeftButton ? 60 : 30);
}
