// Hand-made Windows program files holding a version block, for the tests and
// the fuzz harness of the version-block reader. Every byte is written here,
// so the reader cannot share a misreading with a writer of ours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace programfile {

// Little-endian byte writer.
struct TBytes {
  std::string B;
  void U16(uint32_t V) {
    B += char(V & 255);
    B += char((V >> 8) & 255);
  }
  void U32(uint32_t V) {
    U16(V & 0xFFFF);
    U16(V >> 16);
  }
  void Pad4() {
    while (B.size() % 4) B += '\0';
  }
  void Put32(size_t At, uint32_t V) {
    for (int I = 0; I < 4; ++I) B[At + I] = char((V >> (8 * I)) & 255);
  }
};

// One node of a version block: length, value length, type, UTF-16 key,
// padding, value, padding, children.
inline std::string VersionNode(const std::u16string& Key, const std::string& Value, uint16_t ValueLength,
                               uint16_t Type, const std::vector<std::string>& Children) {
  TBytes N;
  N.U16(0);
  N.U16(ValueLength);
  N.U16(Type);
  for (char16_t C : Key) N.U16(C);
  N.U16(0);
  N.Pad4();
  N.B += Value;
  for (const auto& C : Children) {
    N.Pad4();
    N.B += C;
  }
  N.B[0] = char(N.B.size() & 255);
  N.B[1] = char(N.B.size() >> 8);
  return N.B;
}

inline std::string StringNode(const std::u16string& Key, const std::u16string& Text) {
  TBytes V;
  for (char16_t C : Text) V.U16(C);
  V.U16(0);
  return VersionNode(Key, V.B, uint16_t(Text.size() + 1), 1, {});
}

// A program file with one resource section holding a version block
// (language 0804, code page 04B0, file version 2.3.4.5 in the fixed part)
// whose string table holds StringNodes; Pe64 gives the 64-bit optional
// header instead of the 32-bit one.
inline std::string ProgramFileWithVersion(const std::vector<std::string>& StringNodes, bool Pe64 = false) {
  TBytes Fixed;
  const uint32_t FixedFields[13] = {0xFEEF04BD, 0x00010000, 0x00020003, 0x00040005, 0x00020003, 0x00040005, 0x3F,
                                    0,          0x40004,    1,          0,          0,          0};
  for (uint32_t F : FixedFields) Fixed.U32(F);
  std::string Strings = VersionNode(u"080404B0", "", 0, 1, StringNodes);
  TBytes Translation;
  Translation.U16(0x0804);
  Translation.U16(0x04B0);
  std::string Block = VersionNode(
      u"VS_VERSION_INFO", Fixed.B, 52, 0,
      {VersionNode(u"StringFileInfo", "", 0, 1, {Strings}),
       VersionNode(u"VarFileInfo", "", 0, 1, {VersionNode(u"Translation", Translation.B, 4, 0, {})})});

  // Resource tree: type 16 -> name 1 -> language 0x0804 -> data entry.
  const uint32_t SectionRva = 0x1000;
  TBytes Res;
  auto Dir = [&](uint32_t Id, uint32_t Offset) {
    Res.U32(0), Res.U32(0), Res.U16(0), Res.U16(0), Res.U16(0), Res.U16(1);
    Res.U32(Id), Res.U32(Offset);
  };
  Dir(16, 0x80000018);
  Dir(1, 0x80000030);
  Dir(0x0804, 0x48);
  Res.U32(SectionRva + 0x58), Res.U32(uint32_t(Block.size())), Res.U32(0), Res.U32(0);
  Res.B.resize(0x58, '\0');
  Res.B += Block;

  const uint16_t OptSize = Pe64 ? 240 : 224;
  const size_t DirsAt = Pe64 ? 112 : 96;
  TBytes F;
  F.B = "MZ";
  F.B.resize(0x3C, '\0');
  F.U32(0x40);
  F.B += std::string("PE\0\0", 4);
  F.U16(Pe64 ? 0x8664 : 0x14C), F.U16(1), F.U32(0), F.U32(0), F.U32(0), F.U16(OptSize), F.U16(0x102);
  size_t Opt = F.B.size();
  F.B.resize(Opt + OptSize, '\0');
  F.B[Opt] = 0x0B;
  F.B[Opt + 1] = Pe64 ? 0x02 : 0x01;
  F.Put32(Opt + DirsAt - 4, 16);
  F.Put32(Opt + DirsAt + 16, SectionRva);
  F.Put32(Opt + DirsAt + 20, uint32_t(Res.B.size()));
  F.B += std::string(".rsrc\0\0\0", 8);
  F.U32(uint32_t(Res.B.size())), F.U32(SectionRva), F.U32(uint32_t(Res.B.size())), F.U32(0x200);
  F.B.resize(0x200, '\0');
  F.B += Res.B;
  return F.B;
}

}  // namespace programfile
