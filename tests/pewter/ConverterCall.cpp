// One call of a converter library in a process of its own, made as an
// outside host makes it; the call's result is the exit status. The tests and
// benchmarks that measure what a call costs (child_peak) start it.
//   ConverterCall convert <library folder> <source> <destination>
//   ConverterCall calculate <library folder> <source> <destination> <name> <price>
// The name is given in UTF-8 and handed over in code page 936. The process
// reports its peak memory as child_peak asks.
#include <cstdio>
#include <string>

#include "ChildPeak.h"
#include "DynLib.h"
#include "SysUtils.h"
#include "TextCodec.h"
#include "VelaConverter.h"

int main(int argc, char** argv) {
  const std::string Mode = argc > 1 ? argv[1] : "";
  if (!((Mode == "convert" && argc == 5) || (Mode == "calculate" && argc == 7))) {
    std::fprintf(stderr, "usage: ConverterCall convert|calculate <library folder> <source> <destination> [<name> <price>]\n");
    return 100;
  }
  const std::string Lib = std::string(argv[2]) + (Mode == "convert" ? "/libVelalink.so" : "/libPewter.so");
  HMODULE Handle = LoadLibrary(Lib);
  if (!Handle) {
    std::fprintf(stderr, "ConverterCall: %s\n", GetLastLoadError().c_str());
    return 101;
  }
  int Result = 102;
  if (Mode == "convert") {
    auto Export = reinterpret_cast<TExportToVelaFunc>(GetProcAddress(Handle, "ExportToVela"));
    if (Export) Result = Export(argv[3], argv[4], nullptr, nullptr);
  } else {
    auto Calculate = reinterpret_cast<TCalculateFileFunc>(GetProcAddress(Handle, "CalculateFile"));
    const std::string Name = UTF8ToCP936(argv[5]);
    const TVelaPriceItem Item{Name.c_str(), StrToFloat(argv[6])};
    const TVelaPriceList Prices{1, &Item};
    if (Calculate) Result = Calculate(argv[3], argv[4], &Prices, nullptr, nullptr);
  }
  child_peak::ReportPeak();
  return Result;
}
