// libFuzzer harness for the version-block reader of program files: every
// input is a program file as it lies in the program folder. Whatever the
// bytes, reading may only succeed or raise EOstraException, and no text read
// may be longer than the file could hold.
//
// With FUZZ_WRITE_SEEDS=<dir> the program writes a program file with a
// version block into <dir> and stops.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OstraTypes.h"
#include "OstraUtils.h"

namespace fs = std::filesystem;

namespace {

std::string WorkDir;

[[noreturn]] void Die(const char* What, const std::string& Detail = {}) {
  std::fprintf(stderr, "FileInfoFuzz: %s\n%s\n", What, Detail.c_str());
  std::abort();
}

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

std::string VersionNode(const std::u16string& Key, const std::string& Value, uint16_t ValueLength, uint16_t Type,
                        const std::vector<std::string>& Children) {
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

std::string StringNode(const std::u16string& Key, const std::u16string& Text) {
  TBytes V;
  for (char16_t C : Text) V.U16(C);
  V.U16(0);
  return VersionNode(Key, V.B, uint16_t(Text.size() + 1), 1, {});
}

// A 32-bit program file with one resource section holding a version block;
// Pe64 gives the 64-bit optional header instead.
std::string ProgramFile(bool Pe64) {
  TBytes Fixed;
  const uint32_t FixedFields[13] = {0xFEEF04BD, 0x10000, 0x20003, 0x40005, 0x20003, 0x40005, 0x3F, 0, 0x40004, 1};
  for (uint32_t F : FixedFields) Fixed.U32(F);
  std::string Strings = VersionNode(u"080404B0", "", 0, 1,
                                    {StringNode(u"CompanyName", u"示例公司"), StringNode(u"FileVersion", u"2.3.4.5"),
                                     StringNode(u"ProductName", u"Ostra"), StringNode(u"Extra", u"x")});
  TBytes Translation;
  Translation.U16(0x0804);
  Translation.U16(0x04B0);
  std::string Block = VersionNode(
      u"VS_VERSION_INFO", Fixed.B, 52, 0,
      {VersionNode(u"StringFileInfo", "", 0, 1, {Strings}),
       VersionNode(u"VarFileInfo", "", 0, 1, {VersionNode(u"Translation", Translation.B, 4, 0, {})})});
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* Seeds = std::getenv("FUZZ_WRITE_SEEDS")) {
    fs::create_directories(Seeds);
    std::ofstream(std::string(Seeds) + "/pe32.exe", std::ios::binary) << ProgramFile(false);
    std::ofstream(std::string(Seeds) + "/pe64.exe", std::ios::binary) << ProgramFile(true);
    std::exit(0);
  }
  std::string Pattern = (fs::temp_directory_path() / "fileinfofuzz-XXXXXX").string();
  if (!mkdtemp(Pattern.data())) Die("cannot make the work folder");
  WorkDir = Pattern;
  std::atexit([] {
    std::error_code Ec;
    fs::remove_all(WorkDir, Ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string File = WorkDir + "/in.exe";
  {
    std::ofstream F(File, std::ios::binary | std::ios::trunc);
    F.write(reinterpret_cast<const char*>(Data), std::streamsize(Size));
  }
  TExeFileInfo Info;
  try {
    TOstraSysUtils::GetExeFileInfo(File, "Extra", Info);
  } catch (const EOstraException&) {
    return 0;
  }
  // A UTF-16 unit gives at most three UTF-8 bytes.
  for (const std::string* S : {&Info.CompanyName, &Info.FileDescription, &Info.FileVersion, &Info.InternalName,
                               &Info.LegalCopyright, &Info.LegalTrademarks, &Info.OriginalFileName,
                               &Info.ProductName, &Info.ProductVersion, &Info.Comments, &Info.ExtraValue})
    if (S->size() > Size * 3 / 2) Die("a text longer than the file could hold");
  VS_FIXEDFILEINFO Fixed;
  try {
    TOstraSysUtils::GetFixedFileInfo(File, Fixed);
  } catch (const EOstraException&) {
    Die("the fixed block fails where the whole read succeeded");
  }
  return 0;
}
