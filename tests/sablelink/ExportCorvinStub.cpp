// A stand-in for the outside converter of Shanghai pricing files, loaded by
// the file manager exactly as the real one would be. Its "source file" is a
// plain bundle of model files:
//   == <file name>\n<content>   (repeated; the first is the project model)
// It writes the first at the target path and the others beside it, leaves
// a scratch file in the "tmp" folder beside the library, and reports the
// end through the callback. A bundle starting with "FAIL" writes nothing.
#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "VelaConverter.h"

namespace fs = std::filesystem;

extern "C" __attribute__((visibility("default"))) int32_t ExportToVela(const char* Source, const char* Target,
                                                                       TExportProgressCode Progress, void* Self) {
  try {
    Dl_info Info{};
    dladdr(reinterpret_cast<void*>(&ExportToVela), &Info);
    fs::path Tmp = fs::path(Info.dli_fname).parent_path() / "tmp";
    fs::create_directories(Tmp);
    std::ofstream(Tmp / "scratch.txt") << "scratch";

    std::ifstream In(Source, std::ios::binary);
    std::stringstream SS;
    SS << In.rdbuf();
    std::string Bundle = SS.str();
    if (Bundle.rfind("FAIL", 0) == 0) return -3;
    fs::path Out(Target);
    fs::create_directories(Out.parent_path());
    size_t P = 0;
    bool First = true;
    while ((P = Bundle.find("== ", P)) != std::string::npos) {
      size_t NameEnd = Bundle.find('\n', P);
      std::string Name = Bundle.substr(P + 3, NameEnd - P - 3);
      size_t Next = Bundle.find("\n== ", NameEnd);
      std::string Content = Bundle.substr(NameEnd + 1, Next == std::string::npos ? std::string::npos : Next - NameEnd);
      std::ofstream(First ? Out : Out.parent_path() / Name, std::ios::binary) << Content;
      First = false;
      P = Next == std::string::npos ? Bundle.size() : Next + 1;
      if (Progress) Progress(Self, 50, "converting");
    }
    // "导出结束!" in code page 936.
    if (Progress) Progress(Self, 100, "\xB5\xBC\xB3\xF6\xBD\xE1\xCA\xF8!");
    return 1;
  } catch (...) {
    return -4;
  }
}
