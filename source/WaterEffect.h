// The water ripple of the about box's logo: two height maps that alternate,
// drops that raise a cell and its four neighbours, a damped step, and a
// rendering that shifts and darkens the picture's pixels by the slopes.
#pragma once

#include <QImage>
#include <QTimer>
#include <random>
#include <vector>

class TOstraImage;

class TWaterEffect {
public:
  TWaterEffect(int Width, int Height);

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // Adds Strength to the cell and to its neighbours within radius 1 of the
  // current map; cells outside the map are skipped.
  void Drop(int X, int Y, int Strength);
  // new := ((sum of the 8 neighbours of current) / 4 - new) * 204 / 256,
  // neighbours clamped at the edges, divisions truncating; then the maps
  // swap.
  void Step();
  // Source shifted by the slopes of the current map into Target (both of
  // the map's size, 32-bit).
  void Render(const QImage& Source, QImage& Target) const;

  int Current(int X, int Y) const { return FMaps[FCurrent][Index(X, Y)]; }
  int Next(int X, int Y) const { return FMaps[1 - FCurrent][Index(X, Y)]; }
  void SetCurrent(int X, int Y, int Value) { FMaps[FCurrent][Index(X, Y)] = Value; }
  void SetNext(int X, int Y, int Value) { FMaps[1 - FCurrent][Index(X, Y)] = Value; }

private:
  size_t Index(int X, int Y) const { return size_t(Y) * size_t(FWidth) + size_t(X); }
  int Clamped(int Map, int X, int Y) const;
  int FWidth;
  int FHeight;
  std::vector<int> FMaps[2];
  int FCurrent = 0;
};

// Runs the ripple on an image control: a 50 ms timer steps the effect, drops
// fall at random, the mouse drops under itself.
class TImageWaterEffect {
public:
  explicit TImageWaterEffect(TOstraImage* Image);
  ~TImageWaterEffect();
  void Start();
  bool Running() const { return FTimer.isActive(); }
  // One timer tick: maybe a random drop, a step, the rendered frame.
  void Tick();
  void MouseMove(int X, int Y, bool LeftButton);
  TWaterEffect& Effect() { return FEffect; }

private:
  TOstraImage* FImage;
  QImage FSource;
  QImage FFrame;
  TWaterEffect FEffect;
  QTimer FTimer;
  std::mt19937 FRandom;
};
