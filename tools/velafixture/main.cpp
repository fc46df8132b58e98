// Writes a model file from a compact definition:
//   velafixture <definition> <model file>
#include <cstdio>
#include <string>

#include "Classes.h"
#include "VelaEngineRoot.h"
#include "VelaFixture.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velafixture <definition> <model file>\n");
    return 2;
  }
  const int I = 1;
  try {
    TFileStream In(argv[I], fmOpenRead);
    const std::string Text = In.ReadToEnd();
    WriteFixtureModel(VelaDefaultEngine(), Text, argv[I + 1]);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "velafixture: %s: %s\n", argv[I], E.what());
    return 1;
  }
  return 0;
}
