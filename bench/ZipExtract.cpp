// Extracts a zip file into a folder, as a process of its own: the zip
// benchmark starts it fresh each time, as it starts unzip.
#include <cstdio>
#include <exception>

#include "LumenZipFile.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ZipExtract <archive> <folder>\n");
    return 2;
  }
  try {
    OpenZipFile(argv[1])->ExtractAll(argv[2]);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "ZipExtract: %s\n", E.what());
    return 1;
  }
  return 0;
}
