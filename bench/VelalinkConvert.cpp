// Converts one project with the converter library, as a host process of its
// own: the conversion benchmark starts it fresh each time, as it starts the
// sqlite3 command.
#include <cstdio>

#include "DynLib.h"
#include "VelaConverter.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: VelalinkConvert <libVelalink.so> <source.cbx> <dest.vela>\n");
    return 2;
  }
  HMODULE Lib = LoadLibrary(argv[1]);
  if (!Lib) {
    std::fprintf(stderr, "VelalinkConvert: %s\n", GetLastLoadError().c_str());
    return 2;
  }
  auto Export = reinterpret_cast<TExportToVelaFunc>(GetProcAddress(Lib, "ExportToVela"));
  int Result = Export ? Export(argv[2], argv[3], nullptr, nullptr) : -100;
  FreeLibrary(Lib);
  if (Result != 1) std::fprintf(stderr, "VelalinkConvert: result %d\n", Result);
  return Result == 1 ? 0 : 1;
}
