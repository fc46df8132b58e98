// A small GIF89a writer for the program's running animation: frames that
// were drawn in one palette, LZW-coded, looping for ever.
#pragma once

#include <QImage>
#include <QVector>
#include <QRgb>
#include <string>
#include <vector>

class TGifWriter {
public:
  // Palette of at most 256 colours; every frame is mapped onto it.
  explicit TGifWriter(QVector<QRgb> Palette);
  // Delay in hundredths of a second.
  void AddFrame(const QImage& Frame, int Delay);
  // The whole file; all frames must have the size of the first.
  std::string Bytes() const;

private:
  QVector<QRgb> FPalette;
  struct TFrame {
    int Width;
    int Height;
    int Delay;
    std::vector<uint8_t> Indexes;
  };
  std::vector<TFrame> FFrames;
};

// LZW data of GIF for the given pixel indexes with the given minimum code
// size, already cut into sub-blocks and ended by the zero block.
std::string GifLzwEncode(const std::vector<uint8_t>& Indexes, int MinCodeSize);
