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

#include "FuzzWorkDir.h"
#include "OstraTypes.h"
#include "OstraUtils.h"
#include "ProgramFileFixture.h"

namespace fs = std::filesystem;

namespace {

std::string WorkDir;

[[noreturn]] void Die(const char* What, const std::string& Detail = {}) {
  std::fprintf(stderr, "FileInfoFuzz: %s\n%s\n", What, Detail.c_str());
  std::abort();
}

// The seeds: a 32-bit and a 64-bit program file with a version block.
std::string ProgramFile(bool Pe64) {
  using programfile::StringNode;
  return programfile::ProgramFileWithVersion(
      {StringNode(u"CompanyName", u"示例公司"), StringNode(u"FileVersion", u"2.3.4.5"),
       StringNode(u"ProductName", u"Ostra"), StringNode(u"Extra", u"x")},
      Pe64);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* Seeds = std::getenv("FUZZ_WRITE_SEEDS")) {
    fs::create_directories(Seeds);
    std::ofstream(std::string(Seeds) + "/pe32.exe", std::ios::binary) << ProgramFile(false);
    std::ofstream(std::string(Seeds) + "/pe64.exe", std::ios::binary) << ProgramFile(true);
    std::exit(0);
  }
  WorkDir = MakeFuzzWorkDir("fileinfofuzz");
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
