// Writes a model file from a compact definition:
//   velafixture [--engine <engine library>] <definition> <model file>
#include <cstdio>
#include <cstring>
#include <string>

#include "Classes.h"
#include "VelaEngineUtils.h"
#include "VelaFixture.h"

int main(int argc, char** argv) {
  std::string EngineFile;
  int I = 1;
  if (argc > 2 && std::strcmp(argv[1], "--engine") == 0) {
    EngineFile = argv[2];
    I = 3;
  }
  if (argc - I != 2) {
    std::fprintf(stderr, "usage: velafixture [--engine <engine library>] <definition> <model file>\n");
    return 2;
  }
  try {
    TFileStream In(argv[I], fmOpenRead);
    const std::string Text = In.ReadToEnd();
    WriteFixtureModel(VelaEngine(EngineFile), Text, argv[I + 1]);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "velafixture: %s: %s\n", argv[I], E.what());
    return 1;
  }
  return 0;
}
