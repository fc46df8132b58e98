// Project archives whose entries inflate to gigabytes while the file stays
// at a few megabytes, made without ever holding the inflated bytes: content
// is kept as pieces (bytes, then mebibytes of zeros), a mebibyte of zeros is
// deflated once and its bytes repeated (each piece is deflated on its own
// and flushed whole, so its bytes stand alone in any deflate stream), and
// the CRC of the zeros is combined, not computed.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "CobaltArchive.h"

namespace archive_bomb {

inline constexpr int64_t MiB = int64_t(1) << 20;

struct TPiece {
  std::string Bytes;
  int64_t ZeroMiB = 0;  // after the bytes
};
using TContent = std::vector<TPiece>;

inline void Append(TContent& C, const std::string& Bytes, int64_t ZeroMiB = 0) {
  if (C.empty() || C.back().ZeroMiB != 0) C.push_back({});
  C.back().Bytes += Bytes;
  C.back().ZeroMiB = ZeroMiB;
}

inline void Append(TContent& C, const TContent& More) {
  for (const TPiece& P : More) Append(C, P.Bytes, P.ZeroMiB);
}

inline int64_t SizeOf(const TContent& C) {
  int64_t Size = 0;
  for (const TPiece& P : C) Size += int64_t(P.Bytes.size()) + P.ZeroMiB * MiB;
  return Size;
}

inline uint32_t CrcOf(const TContent& C) {
  static const uLong ZeroCrc = [] {
    const std::string Z(size_t(MiB), '\0');
    return crc32(0L, reinterpret_cast<const Bytef*>(Z.data()), uInt(Z.size()));
  }();
  uLong Crc = crc32(0L, Z_NULL, 0);
  for (const TPiece& P : C) {
    Crc = crc32(Crc, reinterpret_cast<const Bytef*>(P.Bytes.data()), uInt(P.Bytes.size()));
    for (int64_t I = 0; I < P.ZeroMiB; ++I) Crc = crc32_combine(Crc, ZeroCrc, z_off_t(MiB));
  }
  return uint32_t(Crc);
}

// Raw deflate of Bytes, flushed whole and not final.
inline std::string DeflatePiece(const std::string& Bytes) {
  z_stream Z{};
  if (deflateInit2(&Z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string Out(deflateBound(&Z, uLong(Bytes.size())) + 64, '\0');
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Bytes.data()));
  Z.avail_in = uInt(Bytes.size());
  Z.next_out = reinterpret_cast<Bytef*>(Out.data());
  Z.avail_out = uInt(Out.size());
  const int R = deflate(&Z, Z_FULL_FLUSH);
  Out.resize(Out.size() - Z.avail_out);
  deflateEnd(&Z);
  if (R != Z_OK || Z.avail_in != 0) throw std::runtime_error("deflate");
  return Out;
}

// The raw deflate stream of C.
inline std::string DeflateContent(const TContent& C) {
  static const std::string Zeros = DeflatePiece(std::string(size_t(MiB), '\0'));
  std::string Out;
  for (const TPiece& P : C) {
    if (!P.Bytes.empty()) Out += DeflatePiece(P.Bytes);
    for (int64_t I = 0; I < P.ZeroMiB; ++I) Out += Zeros;
  }
  return Out + std::string("\x03\x00", 2);  // an empty last block
}

inline std::string Flatten(const TContent& C) {
  std::string Out;
  for (const TPiece& P : C) Out += P.Bytes + std::string(size_t(P.ZeroMiB * MiB), '\0');
  return Out;
}

struct TEntry {
  std::string Name;
  TContent Content;
  bool Deflated = true;
  // The size the records declare; -1: the content's.
  int64_t Declared = -1;
};

// A project archive (magic, user data, zip part) of the entries, as content:
// a stored entry keeps its zeros as zeros, a deflated one is packed.
inline TContent ArchiveContent(const std::vector<TEntry>& Entries) {
  auto Put = [](std::string& S, uint64_t V, int Bytes) {
    for (int I = 0; I < Bytes; ++I) S += char((V >> (8 * I)) & 0xFF);
  };
  TContent Out;
  Append(Out, std::string(CobaltArchiveMagic, CobaltMagicSize) + MakeCobaltUserData(0, 1));
  std::string Central;
  int64_t Offset = 0;  // in the zip part
  for (const TEntry& E : Entries) {
    const std::string Packed = E.Deflated ? DeflateContent(E.Content) : std::string();
    const int64_t PackedSize = E.Deflated ? int64_t(Packed.size()) : SizeOf(E.Content);
    const int64_t Size = E.Declared >= 0 ? E.Declared : SizeOf(E.Content);
    // Version, flags, method, time, date, CRC, sizes, name and extra length.
    std::string Shared;
    Put(Shared, 20, 2);
    Put(Shared, 0, 2);
    Put(Shared, E.Deflated ? 8 : 0, 2);
    Put(Shared, 0, 2);
    Put(Shared, 0x21, 2);
    Put(Shared, CrcOf(E.Content), 4);
    Put(Shared, uint64_t(PackedSize), 4);
    Put(Shared, uint64_t(Size), 4);
    Put(Shared, E.Name.size(), 2);
    Put(Shared, 0, 2);
    std::string Local;
    Put(Local, 0x04034B50, 4);
    Append(Out, Local + Shared + E.Name + Packed);
    if (!E.Deflated) Append(Out, E.Content);
    Put(Central, 0x02014B50, 4);
    Put(Central, 20, 2);
    Central += Shared;
    Put(Central, 0, 8);  // comment length, disk, internal and external attributes
    Put(Central, 0, 2);
    Put(Central, uint64_t(Offset), 4);
    Central += E.Name;
    Offset += 30 + int64_t(E.Name.size()) + PackedSize;
  }
  std::string End;
  Put(End, 0x06054B50, 4);
  Put(End, 0, 4);
  Put(End, Entries.size(), 2);
  Put(End, Entries.size(), 2);
  Put(End, Central.size(), 4);
  Put(End, uint64_t(Offset), 4);
  Put(End, 0, 2);
  Append(Out, Central + End);
  return Out;
}

}  // namespace archive_bomb
