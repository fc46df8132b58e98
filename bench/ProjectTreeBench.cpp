// The project tree written back, as a re-pricing writes it, for a tree whose
// one caption is a run of '&'s (none of them a reference): every one is
// written escaped, and the cost must follow the tree's bytes. The goal
// lines compare a caption of 2 MiB with one of 1 MiB: doubling the bytes at
// most about doubles the time, where a search per '&' to the end of the
// text would make it four times.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "BenchRatio.h"
#include "ProjectTree.h"

namespace fs = std::filesystem;

namespace {

// A private folder, removed at the end.
struct TBenchDir {
  std::string Path;
  TBenchDir() {
    std::string Template = (fs::temp_directory_path() / "treebench.XXXXXX").string();
    Path = ::mkdtemp(Template.data()) ? Template : std::string();
  }
  ~TBenchDir() {
    std::error_code Ec;
    if (!Path.empty()) fs::remove_all(Path, Ec);
  }
};

constexpr int64_t MiB = 1 << 20;

// The tree is written where the file system costs nothing: on a machine
// that writes much else, a file of megabytes takes as long as the page
// cache lets it, whatever the writer's own cost.
const char* const SNullFile = "/dev/null";

// A tree of a root and one unit whose caption is Size '&'s.
std::string AmpersandTree(const TBenchDir& Dir, size_t Size) {
  const std::string File = Dir.Path + "/ProjectTree" + std::to_string(Size) + ".dat";
  const std::string Xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ProjectTree><Node Name=\"R\" Caption=\"r\">"
                          "<Node Name=\"U\" Caption=\"" + std::string(Size, '&') +
                          "\" Id=\"u1.cbx\" SavedCost=\"1\"/></Node></ProjectTree>";
  if (FILE* F = std::fopen(File.c_str(), "wb")) {
    std::fwrite(Xml.data(), 1, Xml.size(), F);
    std::fclose(F);
  }
  return File;
}

// The write-back alone, of a tree loaded once.
void BM_TreeWriteBack(benchmark::State& State) {
  TBenchDir Dir;
  const std::string In = AmpersandTree(Dir, size_t(State.range(0)));
  TProjectTree Tree;
  Tree.DataModuleLoadFromFile(In);
  Tree.Get_RootNode().Get_Items(0).Set_SavedCost(2.5);
  for (auto _ : State) Tree.DataModuleSaveToFile(SNullFile);
  State.SetBytesProcessed(int64_t(State.iterations()) * State.range(0));
}

// A re-pricing's whole use of the tree: loaded, its captions read, a cost
// set and written back.
void BM_TreeReadAndWriteBack(benchmark::State& State) {
  TBenchDir Dir;
  const std::string In = AmpersandTree(Dir, size_t(State.range(0)));
  for (auto _ : State) {
    TProjectTree Tree;
    Tree.DataModuleLoadFromFile(In);
    TProjectTreeNode& Unit = Tree.Get_RootNode().Get_Items(0);
    benchmark::DoNotOptimize(Unit.Get_Caption());
    Unit.Set_SavedCost(2.5);
    Tree.DataModuleSaveToFile(SNullFile);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * State.range(0));
}


}  // namespace

// A quadratic write-back takes seconds to minutes per run: no warm-up, and
// the least of three.
BENCHMARK(BM_TreeWriteBack)->Arg(MiB)->Arg(2 * MiB)->Unit(benchmark::kMillisecond)->Apply([](benchmark::internal::Benchmark* B) {
  Steady(B, 0.5, 3, 0);
});
BENCHMARK(BM_TreeReadAndWriteBack)->Arg(MiB)->Arg(2 * MiB)->Unit(benchmark::kMillisecond)->Apply([](benchmark::internal::Benchmark* B) {
  Steady(B, 0.5, 3, 0);
});

int main(int argc, char** argv) {
  const std::vector<TRatio> Ratios{
      {"BM_TreeWriteBack/2097152", "BM_TreeWriteBack/1048576", 2.5},
      {"BM_TreeReadAndWriteBack/2097152", "BM_TreeReadAndWriteBack/1048576", 2.5},
  };
  return RunWithRatios(argc, argv, Ratios);
}
