// Writes the demo's sample files into a folder: a pricing file and a
// quantity file, the same files the road tests write.
//   ostrasamples <fixture folder> <output folder>
#include <cstdio>
#include <filesystem>
#include <string>

#include "PathUtils.h"
#include "RoadSamples.h"
#include "VelaEngineRoot.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ostrasamples <fixture folder> <output folder>\n");
    return 2;
  }
  try {
    std::string Fixtures = argv[1], Out = argv[2];
    std::filesystem::create_directories(std::filesystem::u8path(Out));
    Ref<IVelaEngine> Engine(VelaDefaultEngine());
    std::string Work = PathJoin(Out, ".models");
    roadsamples::WritePricingSample(Engine, Fixtures, Work, PathJoin(Out, "示例工程.Pyx4"));
    std::filesystem::remove_all(std::filesystem::u8path(Work));
    roadsamples::WriteQuantitySample(Engine, Fixtures, PathJoin(Out, "示例住宅.Tarn9"), TarnStoreVersion71999);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "ostrasamples: %s\n", E.what());
    return 1;
  }
  return 0;
}
