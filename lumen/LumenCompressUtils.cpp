/*
 * Wraps zlib for whole byte strings and for streams. Compression feeds its input to one deflate
 * stream in slices that fit zlib's 32-bit counts, and collects output in 60 KiB chunks. Both
 * decompression entries share Inflate, which pulls input through one callback and pushes each
 * filled output chunk to another. It raises EZDecompressionError on bad or truncated data. A scope
 * guard ends each z_stream even when that raises.
 */
#include "LumenCompressUtils.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

int ZLevel(TZCompressionLevel Level) {
  switch (Level) {
    case zcNone:
      return Z_NO_COMPRESSION;
    case zcFastest:
      return Z_BEST_SPEED;
    case zcDefault:
      return Z_DEFAULT_COMPRESSION;
    case zcMax:
      return Z_BEST_COMPRESSION;
    default:
      break;
  }
  LUMEN_ASSERT(Level >= zcLevel1 && Level <= zcLevel9,
               "ZCompressString: unknown compression level");
  // zcLevel1..zcLevel9 map to zlib levels 1..9: zcLevel5 is 4 places past zcLevel1, giving 5.
  return int(Level - zcLevel1) + 1;
}

// Output is handed on in chunks of this size.
constexpr size_t ChunkSize = 61440;

// Feeds a byte string to zlib, whose counts are 32-bit, in slices.
struct TSliceFeeder {
  const unsigned char* In;
  size_t Left;
  explicit TSliceFeeder(std::string_view S)
      : In(reinterpret_cast<const unsigned char*>(S.data())), Left(S.size()) {}
  bool Feed(z_stream& Z) {
    if (Left == 0) return false;
    // A slice is at most the largest uInt; a longer string goes over in several slices, each given
    // once zlib has taken the previous one.
    size_t Slice = std::min<size_t>(Left, std::numeric_limits<uInt>::max());
    Z.next_in = const_cast<unsigned char*>(In);
    Z.avail_in = uInt(Slice);
    In += Slice;
    Left -= Slice;
    return true;
  }
};

[[noreturn]] void InflateFailed(const z_stream& Z, int Rc) {
  std::string Why = Z.msg ? Z.msg : (Rc == Z_BUF_ERROR ? "data cut short" : zError(Rc));
  throw EZDecompressionError(Format("Invalid compressed data: %s", Why.c_str()));
}

// Inflates one zlib stream. Next fills the input when it runs dry and
// returns false at the end of the source; Put takes each output chunk.
template <class NextFn, class PutFn>
void Inflate(NextFn Next, PutFn Put) {
  z_stream Z{};
  if (inflateInit(&Z) != Z_OK) throw EZDecompressionError("Cannot start decompression");
  struct TEnd {
    z_stream& Z;
    ~TEnd() { inflateEnd(&Z); }
  } End{Z};
  std::vector<unsigned char> Out(ChunkSize);
  bool SourceDone = false;
  int Rc = Z_OK;
  while (Rc != Z_STREAM_END) {
    Z.next_out = Out.data();
    Z.avail_out = uInt(Out.size());
    // The inner loop fills one output chunk; Put then gets the bytes written, which can be fewer
    // than a chunk at the stream's end.
    while (Z.avail_out > 0 && Rc != Z_STREAM_END) {
      if (Z.avail_in == 0 && !SourceDone) SourceDone = !Next(Z);
      Rc = inflate(&Z, Z_NO_FLUSH);
      if (Rc != Z_OK && Rc != Z_STREAM_END) InflateFailed(Z, Rc);
      // All input taken, room left, and still no end: the stream was cut short.
      if (Rc == Z_OK && Z.avail_in == 0 && SourceDone && Z.avail_out > 0)
        InflateFailed(Z, Z_BUF_ERROR);
    }
    Put(Out.data(), Out.size() - Z.avail_out);
  }
}

}  // namespace

std::string ZCompressString(std::string_view S, TZCompressionLevel Level) {
  if (S.empty()) return std::string();
  z_stream Z{};
  if (deflateInit(&Z, ZLevel(Level)) != Z_OK) throw Exception("Cannot start compression");
  struct TEnd {
    z_stream& Z;
    ~TEnd() { deflateEnd(&Z); }
  } End{Z};
  TSliceFeeder Feeder(S);
  std::string Result;
  std::vector<unsigned char> Out(ChunkSize);
  int Rc = Z_OK;
  do {
    if (Z.avail_in == 0) Feeder.Feed(Z);
    Z.next_out = Out.data();
    Z.avail_out = uInt(Out.size());
    // Z_FINISH is passed once the last slice is in zlib's hands, and on every call after; deflate
    // then flushes everything and ends with Z_STREAM_END.
    Rc = deflate(&Z, Feeder.Left == 0 ? Z_FINISH : Z_NO_FLUSH);
    Result.append(reinterpret_cast<const char*>(Out.data()), Out.size() - Z.avail_out);
  } while (Rc != Z_STREAM_END && Rc != Z_STREAM_ERROR);
  if (Rc != Z_STREAM_END) throw Exception("Compression failed");
  return Result;
}

bool IsZlibString(const void* Buffer, int Length) {
  return Length > 1 && Buffer != nullptr && *static_cast<const unsigned char*>(Buffer) == 0x78;
}

std::string ZDecompressString(std::string_view S) {
  int Length = int(std::min(S.size(), size_t(std::numeric_limits<int>::max())));
  // Only the length and the first byte are checked; data that fails returns empty, the same as an
  // empty input.
  if (!IsZlibString(S.data(), Length)) return std::string();
  std::string Result;
  TSliceFeeder Feeder(S);
  Inflate([&](z_stream& Z) { return Feeder.Feed(Z); },
          [&](const unsigned char* P, size_t N) {
            Result.append(reinterpret_cast<const char*>(P), N);
          });
  return Result;
}

void ZDecompressStream(TStream* Source, TStream* Dest) {
  LUMEN_ASSERT(Source != nullptr, "ZDecompressStream: Source is nil");
  LUMEN_ASSERT(Dest != nullptr, "ZDecompressStream: Dest is nil");
  // Reading always starts at Source's beginning, whatever its position; the source ends when Read
  // returns 0 or less.
  Source->SetPosition(0);
  std::vector<unsigned char> In(ChunkSize);
  Inflate(
      [&](z_stream& Z) {
        int64_t N = Source->Read(In.data(), int64_t(In.size()));
        if (N <= 0) return false;
        Z.next_in = In.data();
        Z.avail_in = uInt(N);
        return true;
      },
      [&](const unsigned char* P, size_t N) {
        if (N > 0) Dest->WriteBuffer(P, int64_t(N));
      });
}
