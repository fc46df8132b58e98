// Archives laid out byte by byte in the shapes other tools never write:
// end records spelt inside the directory, directories hidden in an entry's
// data, records sharing or overlapping local headers. Each comes with what
// a reader should make of it, for the zip reader's tests and for every
// road that reaches it (a file, memory, the converters' archives).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zipcrafted {

inline std::string Le16(uint16_t V) { return {char(V & 0xFF), char(V >> 8)}; }
inline std::string Le32(uint32_t V) { return Le16(uint16_t(V & 0xFFFF)) + Le16(uint16_t(V >> 16)); }
inline std::string Le64(uint64_t V) { return Le32(uint32_t(V & 0xFFFFFFFFu)) + Le32(uint32_t(V >> 32)); }

// CRC-32 of the zip format, so that the header needs no library.
inline uint32_t Crc(const std::string& S) {
  uint32_t C = 0xFFFFFFFFu;
  for (unsigned char B : S) {
    C ^= B;
    for (int K = 0; K < 8; ++K) C = (C >> 1) ^ (0xEDB88320u & (0u - (C & 1u)));
  }
  return ~C;
}

// A stored entry's local header and data.
inline std::string Local(const std::string& Name, const std::string& Data) {
  return Le32(0x04034B50) + Le16(10) + Le16(0) + Le16(0) + Le16(0x3905) + Le16(0x58A6) + Le32(Crc(Data)) +
         Le32(uint32_t(Data.size())) + Le32(uint32_t(Data.size())) + Le16(uint16_t(Name.size())) + Le16(0) + Name +
         Data;
}

// Its central record, the local header at Offset.
inline std::string Central(const std::string& Name, const std::string& Data, uint32_t Offset) {
  return Le32(0x02014B50) + Le16(20) + Le16(10) + Le16(0) + Le16(0) + Le16(0x3905) + Le16(0x58A6) + Le32(Crc(Data)) +
         Le32(uint32_t(Data.size())) + Le32(uint32_t(Data.size())) + Le16(uint16_t(Name.size())) + Le16(0) + Le16(0) +
         Le16(0) + Le16(0) + Le32(0) + Le32(Offset) + Name;
}

inline std::string End(uint16_t Count, uint32_t Size, uint32_t Offset) {
  return Le32(0x06054B50) + Le16(0) + Le16(0) + Le16(Count) + Le16(Count) + Le32(Size) + Le32(Offset) + Le16(0);
}

// A ZIP64 end record and its locator, 76 bytes; the locator names Named.
inline std::string Zip64(uint64_t Count, uint64_t Size, uint64_t Offset, uint64_t Named) {
  return Le32(0x06064B50) + Le64(44) + Le16(45) + Le16(45) + Le32(0) + Le32(0) + Le64(Count) + Le64(Count) +
         Le64(Size) + Le64(Offset) + Le32(0x07064B50) + Le32(0) + Le64(Named) + Le32(1);
}

// An end record giving its fields to a ZIP64 end record.
inline std::string MarkedEnd() {
  return Le32(0x06054B50) + Le16(0) + Le16(0) + Le16(0xFFFF) + Le16(0xFFFF) + Le32(0xFFFFFFFF) + Le32(0xFFFFFFFF) +
         Le16(0);
}

struct TCrafted {
  std::string What;
  std::string Bytes;
  // What a reader lists; empty: the archive is refused.
  std::vector<std::string> Entries;
  // Whether Python's zipfile and Info-ZIP's unzip read it too; they take
  // the last end record's signature for the end record, wherever it stands.
  bool OthersRead = true;
};

inline std::string Numbered(int I) { return "e" + std::string(I < 10 ? "0" : "") + std::to_string(I) + ".txt"; }

// Fifteen stored entries whose last record's 76-byte name spells a ZIP64
// end record claiming the first eleven records, and its locator, right
// before the end record, where readers look for them. The locator names
// Named (nullopt: the spelt record's own place); Marked: the end record
// gives its fields to the ZIP64 record, which then claims a directory
// ending right where it stands.
inline std::string SpeltZip64(bool NamesItsPlace, bool Marked) {
  std::string Locals, Records;
  std::vector<uint32_t> Offsets;
  const std::string Placeholder(76, 'x');
  for (int I = 1; I <= 15; ++I) {
    Offsets.push_back(uint32_t(Locals.size()));
    Locals += Local(I == 15 ? Placeholder : Numbered(I), "entry " + std::to_string(I));
  }
  const uint64_t Directory = Locals.size();
  uint64_t Eleven = 0;
  for (int I = 1; I <= 11; ++I) Eleven += Central(Numbered(I), "", 0).size();
  const uint64_t Size = 14 * Central(Numbered(1), "", 0).size() + Central(Placeholder, "", 0).size();
  const uint64_t Place = Directory + Size - 76;
  const uint64_t Claimed = Marked ? Place - Directory : Eleven;
  const std::string Name = Zip64(11, Claimed, Directory, NamesItsPlace ? Place : Directory + Claimed);
  Locals.clear();
  for (int I = 1; I <= 15; ++I) {
    const std::string N = I == 15 ? Name : Numbered(I), Data = "entry " + std::to_string(I);
    Locals += Local(N, Data);
    Records += Central(N, Data, Offsets[size_t(I - 1)]);
  }
  return Locals + Records + (Marked ? MarkedEnd() : End(15, uint32_t(Records.size()), uint32_t(Directory)));
}

// Two stored entries, "a.txt" and a last one whose 76-byte name spells a
// ZIP64 end record and its locator; a.txt's data holds a whole archive's
// worth of "secret.txt": its local header, data and a directory of its
// own, which the spelt record (or, Plain, the end record itself) claims.
inline std::string HiddenDirectory(bool Plain, bool Marked) {
  const std::string Secret = "secret", SecretLocal = Local("secret.txt", Secret);
  const uint32_t SecretAt = 30 + 5;
  const std::string Hidden = SecretLocal + Central("secret.txt", Secret, SecretAt);
  const uint64_t HiddenDirectory = SecretAt + SecretLocal.size(), HiddenSize = Hidden.size() - SecretLocal.size();
  const std::string A = Local("a.txt", Hidden);
  const std::string Last = Plain ? "b.txt" : std::string(76, 'x');
  const std::string LastData = "the last entry";
  const uint64_t Directory = A.size() + Local(Last, LastData).size();
  const uint64_t Size = Central("a.txt", Hidden, 0).size() + Central(Last, LastData, 0).size();
  std::string Name = Last;
  if (!Plain) Name = Zip64(1, HiddenSize, HiddenDirectory, Directory + Size - 76);
  const std::string Records = Central("a.txt", Hidden, 0) + Central(Name, LastData, uint32_t(A.size()));
  std::string Tail = End(2, uint32_t(Records.size()), uint32_t(Directory));
  if (Plain) Tail = End(1, uint32_t(HiddenSize), uint32_t(HiddenDirectory));
  else if (Marked) Tail = MarkedEnd();
  return A + Local(Name, LastData) + Records + Tail;
}

// "outer.bin" holds, stored, the local header and data of "inner.txt",
// which a record of its own names: two entries sharing bytes.
inline std::string OverlappingHeaders() {
  const std::string Inner = Local("inner.txt", "hi");
  const std::string Outer = Local("outer.bin", Inner);
  const std::string Records = Central("outer.bin", Inner, 0) + Central("inner.txt", "hi", 30 + 9);
  return Outer + Records + End(2, uint32_t(Records.size()), uint32_t(Outer.size()));
}

// Count records of other names all naming the one local header of "a.txt".
// The records differ only in their names, so each is the first one's
// fields with its own name and name's length put in.
inline std::string SharedHeader(int Count, const std::string& Data) {
  const std::string L = Local("a.txt", Data);
  const std::string Fields = Central("", Data, 0);
  std::string Records;
  Records.reserve(size_t(Count > 0 ? Count : 0) * (Fields.size() + 16));
  char Name[32];
  for (int I = 0; I < Count; ++I) {
    const int Length = std::snprintf(Name, sizeof Name, "r%d.txt", I);
    const size_t At = Records.size();
    Records += Fields;
    Records[At + 28] = char(Length & 0xFF);
    Records[At + 29] = char(Length >> 8);
    Records.append(Name, size_t(Length));
  }
  if (Count >= 0xFFFF)
    return L + Records + Zip64(uint64_t(Count), Records.size(), L.size(), L.size() + Records.size()) + MarkedEnd();
  return L + Records + End(uint16_t(Count), uint32_t(Records.size()), uint32_t(L.size()));
}

// A sound archive of two stored entries, with Front in front of it (the
// offsets as written, not moved), and counted by a ZIP64 end record.
inline std::string Sound(const std::string& Front, bool Counted64) {
  const std::string A = Local("a.txt", "first"), B = Local("b.txt", "second");
  const std::string Records = Central("a.txt", "first", 0) + Central("b.txt", "second", uint32_t(A.size()));
  const uint64_t Directory = A.size() + B.size(), DirectoryEnd = Directory + Records.size();
  std::string Tail = End(2, uint32_t(Records.size()), uint32_t(Directory));
  if (Counted64) Tail = Zip64(2, Records.size(), Directory, DirectoryEnd) + MarkedEnd();
  return Front + A + B + Records + Tail;
}

// A sound archive whose comment holds an end record's signature, whose
// own comment would run past the end of the file.
inline std::string SoundWithComment() {
  const std::string Archive = Sound("", false);
  const std::string Comment = "a comment holding " + End(1, 46, 0).substr(0, 20) + Le16(4000);
  return Archive.substr(0, Archive.size() - 2) + Le16(uint16_t(Comment.size())) + Comment;
}

inline std::vector<TCrafted> Cases() {
  const std::vector<std::string> Two = {"a.txt", "b.txt"};
  return {
      {"sound", Sound("", false), Two},
      {"sound, counted by a ZIP64 end record", Sound("", true), Two},
      {"sound, bytes in front", Sound("bytes in front ", false), Two},
      {"sound, bytes in front, counted by a ZIP64 end record", Sound("bytes in front ", true), Two},
      {"a ZIP64 end record spelt in the last name, its locator naming the directory's end",
       SpeltZip64(false, false), {}},
      {"a ZIP64 end record spelt in the last name, its locator naming its place", SpeltZip64(true, false), {}},
      {"a ZIP64 end record spelt in the last name, the end record giving way", SpeltZip64(true, true), {}},
      {"a ZIP64 end record spelt in the last name claiming a directory hidden in an entry",
       HiddenDirectory(false, false), {}},
      {"a ZIP64 end record spelt in the last name claiming a hidden directory, the end record giving way",
       HiddenDirectory(false, true), {}},
      {"an end record claiming a directory hidden in an entry", HiddenDirectory(true, false), {}},
      {"an end record after the end record's comment, its own comment running past the end",
       Sound("", false) + "trailing " + End(1, 46, 0).substr(0, 20) + Le16(4000) + "cut", {}},
      {"an end record inside the end record's comment", SoundWithComment(), Two, false},
      {"a local header inside another entry's data", OverlappingHeaders(), {}},
      {"three records naming one local header", SharedHeader(3, "hello"), {}},
      {"three records naming one empty entry", SharedHeader(3, ""), {}},
  };
}

}  // namespace zipcrafted
