// Loads one archive as a process of its own, so that the zip reader's tests
// can measure what an archive costs to read (or to refuse) by itself:
//   ZipLoadRun file|memory ARCHIVE
// Prints the number of entries, or "refused: " and the reason (exit 1).
#include <cstdio>
#include <exception>

#include "ChildPeak.h"
#include "Classes.h"
#include "LumenZipFile.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ZipLoadRun file|memory <archive>\n");
    return 2;
  }
  int Code = 0;
  try {
    Ref<IZipFile> Z = NewZipFile();
    if (std::string(argv[1]) == "memory") {
      TMemoryStream S(TFileStream(argv[2], fmOpenRead).ReadToEnd());
      Z->LoadFromStream(&S);
    } else {
      Z->LoadFromFile(argv[2]);
    }
    std::printf("%d\n", Z->GetCount());
  } catch (const std::exception& E) {
    std::printf("refused: %s\n", E.what());
    Code = 1;
  }
  child_peak::ReportPeak();
  return Code;
}
