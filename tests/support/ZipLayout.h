// The entries of a zip file as they lie in its bytes, found through its
// directory only, as other tools find them: for comparing two archives
// record by record, whoever wrote them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ziplayout {

// One entry: its name's bytes, the bytes from its local header up to the
// next record (header, name, extra field, data, descriptor), its central
// record with the header's offset blanked, and its flags as the central
// record gives them.
struct TLyingEntry {
  std::string Name, Span, Central;
  uint16_t Flags = 0;
};

inline uint32_t Little(const std::string& B, size_t At, int Bytes) {
  if (At + size_t(Bytes) > B.size()) throw std::runtime_error("zip record past the end");
  uint32_t V = 0;
  for (int I = Bytes - 1; I >= 0; --I) V = V << 8 | uint8_t(B[At + size_t(I)]);
  return V;
}

inline std::vector<TLyingEntry> LyingEntries(const std::string& Zip) {
  const size_t End = Zip.rfind(std::string("PK\x05\x06", 4));
  if (End == std::string::npos) throw std::runtime_error("no end record");
  const size_t Count = Little(Zip, End + 10, 2);
  size_t Directory = Little(Zip, End + 16, 4);
  // At its marker, the offset is in the ZIP64 end record its locator names.
  if (Directory == 0xFFFFFFFF && End >= 20 && Little(Zip, End - 20, 4) == 0x07064B50)
    Directory = Little(Zip, Little(Zip, End - 12, 4) + 48, 4);
  std::vector<TLyingEntry> Entries;
  std::vector<size_t> Starts;
  for (size_t At = Directory, I = 0; I < Count; ++I) {
    if (Little(Zip, At, 4) != 0x02014B50) throw std::runtime_error("no central record");
    const size_t NameLength = Little(Zip, At + 28, 2);
    const size_t Length = 46 + NameLength + Little(Zip, At + 30, 2) + Little(Zip, At + 32, 2);
    TLyingEntry E{Zip.substr(At + 46, NameLength), "", Zip.substr(At, Length), uint16_t(Little(Zip, At + 8, 2))};
    Starts.push_back(Little(Zip, At + 42, 4));
    E.Central.replace(42, 4, 4, '\0');
    Entries.push_back(std::move(E));
    At += Length;
  }
  std::vector<size_t> Sorted = Starts;
  Sorted.push_back(Directory);
  std::sort(Sorted.begin(), Sorted.end());
  for (size_t I = 0; I < Count; ++I) {
    const size_t Next = *std::upper_bound(Sorted.begin(), Sorted.end(), Starts[I]);
    Entries[I].Span = Zip.substr(Starts[I], Next - Starts[I]);
  }
  return Entries;
}

}  // namespace ziplayout
