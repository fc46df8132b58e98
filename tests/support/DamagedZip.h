// Breaks a zip file written by our own writer in the two ways a file
// arrives damaged: the packed data of one entry, or the central directory's
// pointer to that entry's header.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace damagedzip {

enum class TZipDamage { EntryData, Directory };

inline uint32_t Get(const std::string& B, size_t At, int Bytes) {
  uint32_t V = 0;
  for (int I = Bytes - 1; I >= 0; --I) V = (V << 8) | uint8_t(B[At + size_t(I)]);
  return V;
}

inline void Damage(const std::string& File, const std::string& Entry, TZipDamage How) {
  std::string B;
  {
    std::ifstream In(File, std::ios::binary);
    B.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  const bool Data = How == TZipDamage::EntryData;
  const std::string Signature = Data ? std::string("PK\x03\x04", 4) : std::string("PK\x01\x02", 4);
  const size_t NameLen = Data ? 26 : 28, NameAt = Data ? 30 : 46;
  bool Done = false;
  std::string Seen;
  for (size_t At = B.find(Signature); At != std::string::npos && !Done; At = B.find(Signature, At + 4)) {
    if (At + NameAt > B.size()) continue;
    const std::string Name = B.substr(At + NameAt, Get(B, At + NameLen, 2));
    Seen += " [" + Name + "]";
    if (Name != Entry) continue;
    if (Data) {
      // A deflate block of the reserved type: no inflater takes it.
      const size_t Start = At + 30 + Get(B, At + 26, 2) + Get(B, At + 28, 2);
      B[Start] = char(0xFF);
    } else {
      // The entry's header offset far beyond the end of the file.
      B.replace(At + 42, 4, std::string("\xF0\xFF\xFF\x7F", 4));
    }
    Done = true;
  }
  if (!Done) throw std::runtime_error("no entry " + Entry + " in " + File + ", only" + Seen);
  std::ofstream(File, std::ios::binary | std::ios::trunc) << B;
}

}  // namespace damagedzip
