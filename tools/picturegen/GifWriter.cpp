/*
 * Builds a GIF89a file in memory from frames mapped onto one 256-entry palette. AddFrame turns
 * each image into row-major palette indexes. Bytes writes the header, the global colour table and
 * the looping extension. Then, for each frame in order, it writes a control block, an image
 * descriptor and GifLzwEncode's output, and ends with the trailer. GifLzwEncode packs its codes
 * through TBitSink and cuts them into sub-blocks.
 */
#include "GifWriter.h"

#include <map>
#include <stdexcept>

namespace {

// Writes a little-endian 16-bit value: 300 gives 0x2C, then 0x01.
void PutWord(std::string& Out, int Value) {
  Out += char(Value & 0xFF);
  Out += char((Value >> 8) & 0xFF);
}

// Collects variable-width codes least significant bit first.
class TBitSink {
public:
  void Put(int Code, int Width) {
    // The new code goes above the bits still pending, and whole bytes leave from the low end.
    // Clear 256 at width 9 writes 0x00 and keeps one bit pending.
    FAcc |= uint32_t(Code) << FBits;
    FBits += Width;
    while (FBits >= 8) {
      FBytes += char(FAcc & 0xFF);
      FAcc >>= 8;
      FBits -= 8;
    }
  }
  std::string Finish() {
    if (FBits > 0) FBytes += char(FAcc & 0xFF);
    FAcc = 0;
    FBits = 0;
    return FBytes;
  }

private:
  uint32_t FAcc = 0;
  int FBits = 0;
  std::string FBytes;
};

}  // namespace

std::string GifLzwEncode(const std::vector<uint8_t>& Indexes, int MinCodeSize) {
  // MinCodeSize 8 gives Clear 256, End 257, a first table code of 258 and a starting width of 9.
  const int Clear = 1 << MinCodeSize;
  const int End = Clear + 1;
  TBitSink Sink;
  std::map<std::pair<int, uint8_t>, int> Table;
  int Next = End + 1;
  int Width = MinCodeSize + 1;
  Sink.Put(Clear, Width);
  int Prefix = -1;
  for (uint8_t Index : Indexes) {
    if (Prefix < 0) {
      Prefix = Index;
      continue;
    }
    auto It = Table.find({Prefix, Index});
    if (It != Table.end()) {
      Prefix = It->second;
      continue;
    }
    Sink.Put(Prefix, Width);
    // Once code 4095 exists, the next miss emits Clear at width 12 and restarts both the table and
    // the width.
    if (Next < 4096) {
      Table[{Prefix, Index}] = Next++;
      // The decoder widens one code later than the encoder adds it.
      if (Next > (1 << Width) && Width < 12) ++Width;
    } else {
      Sink.Put(Clear, Width);
      Table.clear();
      Next = End + 1;
      Width = MinCodeSize + 1;
    }
    Prefix = Index;
  }
  if (Prefix >= 0) Sink.Put(Prefix, Width);
  Sink.Put(End, Width);
  std::string Data = Sink.Finish();
  std::string Out;
  // 600 data bytes become blocks of 255, 255 and 90, each led by its length, then the zero block.
  for (size_t Pos = 0; Pos < Data.size(); Pos += 255) {
    size_t Len = std::min<size_t>(255, Data.size() - Pos);
    Out += char(Len);
    Out.append(Data, Pos, Len);
  }
  Out += char(0);
  return Out;
}

TGifWriter::TGifWriter(QVector<QRgb> Palette) : FPalette(std::move(Palette)) {
  // Short palettes are padded with black so the table always matches the 256-entry size that Bytes
  // declares in 0xF7.
  if (FPalette.isEmpty() || FPalette.size() > 256) throw std::invalid_argument("GIF palette needs 1 to 256 colours");
  while (FPalette.size() < 256) FPalette.append(qRgb(0, 0, 0));
}

void TGifWriter::AddFrame(const QImage& Frame, int Delay) {
  QImage Mapped = Frame.convertToFormat(QImage::Format_Indexed8, FPalette, Qt::ThresholdDither);
  TFrame F{Mapped.width(), Mapped.height(), Delay, {}};
  F.Indexes.reserve(size_t(F.Width) * F.Height);
  for (int Y = 0; Y < F.Height; ++Y) {
    const uchar* Line = Mapped.constScanLine(Y);
    // Rows are copied one at a time because QImage scanlines are padded to four bytes, so a row
    // can be longer than Width.
    F.Indexes.insert(F.Indexes.end(), Line, Line + F.Width);
  }
  // The size is checked after conversion, and a frame that does not match is dropped, not stored.
  if (!FFrames.empty() && (F.Width != FFrames[0].Width || F.Height != FFrames[0].Height))
    throw std::invalid_argument("GIF frames differ in size");
  FFrames.push_back(std::move(F));
}

std::string TGifWriter::Bytes() const {
  if (FFrames.empty()) throw std::logic_error("GIF without frames");
  std::string Out = "GIF89a";
  PutWord(Out, FFrames[0].Width);
  PutWord(Out, FFrames[0].Height);
  Out += char(0xF7);  // global colour table of 256 entries, 8 bits a colour
  Out += char(0);
  Out += char(0);
  for (QRgb C : FPalette) {
    Out += char(qRed(C));
    Out += char(qGreen(C));
    Out += char(qBlue(C));
  }
  // Loop for ever.
  Out += "\x21\xFF\x0BNETSCAPE2.0";
  Out += char(3);
  Out += char(1);
  PutWord(Out, 0);
  Out += char(0);
  for (const TFrame& F : FFrames) {
    Out += "\x21\xF9";
    Out += char(4);
    // Disposal method 1 leaves each frame on screen under the next one.
    Out += char(0x04);  // keep the frame in place, no transparency
    PutWord(Out, F.Delay);
    Out += char(0);
    Out += char(0);
    Out += char(0x2C);
    PutWord(Out, 0);
    PutWord(Out, 0);
    PutWord(Out, F.Width);
    PutWord(Out, F.Height);
    Out += char(0);
    Out += char(8);
    Out += GifLzwEncode(F.Indexes, 8);
  }
  Out += char(0x3B);
  return Out;
}
