// tarnstore: writes a sample quantity store (eight split files) that the
// reader libraries read.
#include <cstdio>
#include <string>
#include <vector>

#include "TarnStoreWriter.h"

namespace {

// Printed after each argument error message, and on its own for an unknown or missing argument.
const char* const Usage =
    "usage: tarnstore [--version 71999|52031] [--records N] [--chinese] [--missing i,j,...] STORE\n"
    "  Writes STORE's eight split files (STORE \"ProjData.Qty\" gives \"ProjData_ 0.Qty\" ...).\n"
    "  --records N    report quantities, dealt round the split files (default 100)\n"
    "  --chinese      every fourth quantity code in Chinese\n"
    "  --missing      split files (0..7) to leave out\n";

// Accepts only values within Min..Max inclusive; on failure Value is left as it was, so the
// caller's default survives.
bool ParseInt(const std::string& S, int Min, int Max, int& Value) {
  int32_t V;
  if (!TryStrToInt(S, V) || V < Min || V > Max) return false;
  Value = V;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults: store version 71999, 100 records, no Chinese codes, and every split file written.
  const TTarnStoreVersion* Version = &TarnStoreVersion71999;
  int Records = 100;
  bool Chinese = false;
  std::vector<int> Missing;
  std::string Store;
  for (int I = 1; I < argc; ++I) {
    std::string A = argv[I];
    // An option that needs a value but comes last fails these tests and, since it starts with '-',
    // ends in the usage branch.
    bool HasValue = I + 1 < argc;
    if (A == "--version" && HasValue) {
      std::string V = argv[++I];
      if (V == "71999")
        Version = &TarnStoreVersion71999;
      else if (V == "52031")
        Version = &TarnStoreVersion52031;
      else {
        std::fprintf(stderr, "tarnstore: unknown store version %s\n%s", V.c_str(), Usage);
        return 2;
      }
    } else if (A == "--records" && HasValue) {
      if (!ParseInt(argv[++I], 0, 50000000, Records)) {
        std::fprintf(stderr, "tarnstore: bad record count\n%s", Usage);
        return 2;
      }
    } else if (A == "--chinese") {
      Chinese = true;
    } else if (A == "--missing" && HasValue) {
      std::string List = argv[++I];
      size_t From = 0;
      // Splits on commas. For "2,5" it takes "2" (To = 1), then "5" (To = 3), and From = 4 ends
      // the loop. The <= lets a trailing comma yield one more, empty, piece.
      while (From <= List.size()) {
        size_t To = List.find(',', From);
        if (To == std::string::npos) To = List.size();
        int N;
        if (!ParseInt(List.substr(From, To - From), 0, TarnSplitFileCount - 1, N)) {
          std::fprintf(stderr, "tarnstore: bad split file number in %s\n%s", List.c_str(), Usage);
          return 2;
        }
        Missing.push_back(N);
        From = To + 1;
      }
    } else if (!A.empty() && A[0] != '-' && Store.empty()) {
      Store = A;
    } else {
      std::fprintf(stderr, "%s", Usage);
      return 2;
    }
  }
  if (Store.empty()) {
    std::fprintf(stderr, "%s", Usage);
    return 2;
  }
  try {
    // Writer failures exit with 1, and argument errors exit with 2.
    WriteTarnStore(Store, *Version, SampleReportQtyEntries(Records, Chinese), Missing);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "tarnstore: %s\n", E.what());
    return 1;
  }
  return 0;
}
