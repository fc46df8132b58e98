// Time and peak memory of the converter libraries per doubling of what a
// project archive holds besides the tables they read:
//   - BM_UnusedEntries/<MiB>/<count>: ExportToVela on a ".cbx" with count
//     unused entries of that many MiB of zeros (a megabyte packed each);
//   - BM_TreeNamingOneUnit/<times>: ExportToVela on a ".cby" whose tree
//     names one unit that many times, the unit holding an unused 1 GiB entry;
//   - BM_RePricingUnusedEntry/<MiB>: CalculateFile re-pricing a ".cbx" with
//     one unused entry of that many MiB of zeros (the source is saved).
// Each call runs in a child process of its own (this program again), so
// that its peak resident memory is its own: counter PeakMiB. The library
// folder is the build's, or the one named by ARCHIVE_GROWTH_LIB (another
// build, to compare). The inputs are made once in $TMPDIR/archive-growth.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CobaltProjectFixture.h"
#include "DynLib.h"
#include "LumenZipFile.h"
#include "ProjectTree.h"
#include "VelaConverter.h"

namespace fs = std::filesystem;
using namespace cobalt_fixture;

namespace {

std::string LibDir() {
  const char* Env = std::getenv("ARCHIVE_GROWTH_LIB");
  return Env && *Env ? Env : OSTRA_CONVERTERS_DIR;
}

std::string WorkDir() {
  const char* Tmp = std::getenv("TMPDIR");
  std::string Dir = std::string(Tmp && *Tmp ? Tmp : "/tmp") + "/archive-growth";
  fs::create_directories(Dir);
  return Dir;
}

std::string ReadWholeFileOf(const std::string& File) {
  std::ifstream In(File, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// A file of Size zero bytes that takes no disk (a hole).
std::string Zeros(int64_t MiB) {
  std::string File = WorkDir() + "/zeros-" + std::to_string(MiB);
  if (!fs::exists(File)) {
    std::FILE* F = std::fopen(File.c_str(), "wb");
    std::fclose(F);
    fs::resize_file(File, uint64_t(MiB) << 20);
  }
  return File;
}

// The test project, and Count entries "UnusedN.bin" of MiB zeros each.
std::string ProjectWithUnused(const std::string& File, int64_t MiB, int Count) {
  if (fs::exists(File)) return File;
  Ref<IZipFile> Zip = MakeRef<TZipFile>();
  TProject P;
  for (const auto& [Name, Bytes] : P.Entries()) Zip->AddEntry(Name)->SetData(Bytes);
  for (int I = 0; I < Count; ++I) Zip->AddEntry("Unused" + std::to_string(I) + ".bin")->CompressFromFile(Zeros(MiB));
  TMemoryStream Stream;
  Zip->SaveToStream(&Stream);
  Stream.SetPosition(0);
  std::ofstream Out(File, std::ios::binary | std::ios::trunc);
  Out.write(CobaltArchiveMagic, CobaltMagicSize);
  Out << MakeCobaltUserData(0, 1) << Stream.ReadToEnd();
  return File;
}

std::string TreeNamingOneUnit(int Times) {
  const std::string File = WorkDir() + "/tree-" + std::to_string(Times) + ".cby";
  if (fs::exists(File)) return File;
  std::vector<TProjectTreeSpec> Units;
  for (int I = 0; I < Times; ++I) Units.push_back({"U" + std::to_string(I), "单位" + std::to_string(I), "u1.cbx", 1, {}});
  const std::string Tree =
      MakeProjectTreeXML({"R", "项目", "", 0, {{"A", "标段", "", 0, {{"B", "单项", "", 0, std::move(Units)}}}}});
  const std::string Unit = ReadWholeFileOf(ProjectWithUnused(WorkDir() + "/unit-1024.cbx", 1024, 1));
  WriteCobaltArchive(File, MakeCobaltUserData(0, 1), {{"ProjectTree.dat", Tree}, {"u1.cbx", Unit}});
  return File;
}

// Runs this program with Args as a child; its wall time and peak memory.
void RunChild(benchmark::State& State, const std::vector<std::string>& Args) {
  std::vector<char*> Argv;
  std::string Self = fs::read_symlink("/proc/self/exe").string();
  Argv.push_back(Self.data());
  std::vector<std::string> Copy = Args;
  for (std::string& A : Copy) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  const auto Start = std::chrono::steady_clock::now();
  const pid_t Pid = fork();
  if (Pid == 0) {
    execv(Self.c_str(), Argv.data());
    _exit(127);
  }
  int Status = 0;
  rusage Usage{};
  wait4(Pid, &Status, 0, &Usage);
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  State.SetIterationTime(Seconds);
  State.counters["PeakMiB"] = double(Usage.ru_maxrss) / 1024.0;
  State.counters["Result"] = WIFEXITED(Status) ? double(int8_t(WEXITSTATUS(Status))) : -1000.0;
}

void BM_UnusedEntries(benchmark::State& State) {
  const std::string Source = ProjectWithUnused(
      WorkDir() + "/unused-" + std::to_string(State.range(0)) + "x" + std::to_string(State.range(1)) + ".cbx",
      State.range(0), int(State.range(1)));
  for (auto _ : State) RunChild(State, {"--convert", Source, WorkDir() + "/out/p.vela"});
}
BENCHMARK(BM_UnusedEntries)
    ->Args({128, 1})->Args({256, 1})->Args({512, 1})->Args({1024, 1})->Args({1024, 2})
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_TreeNamingOneUnit(benchmark::State& State) {
  const std::string Source = TreeNamingOneUnit(int(State.range(0)));
  for (auto _ : State) RunChild(State, {"--convert", Source, WorkDir() + "/out/m.vela"});
}
BENCHMARK(BM_TreeNamingOneUnit)->Arg(5)->Arg(10)->Arg(20)->Arg(40)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_RePricingUnusedEntry(benchmark::State& State) {
  const std::string Made = ProjectWithUnused(
      WorkDir() + "/reprice-" + std::to_string(State.range(0)) + ".made", State.range(0), 1);
  const std::string Source = WorkDir() + "/reprice.cbx";
  for (auto _ : State) {
    State.PauseTiming();
    fs::copy_file(Made, Source, fs::copy_options::overwrite_existing);
    State.ResumeTiming();
    RunChild(State, {"--calculate", Source, WorkDir() + "/out/r.vela"});
  }
}
BENCHMARK(BM_RePricingUnusedEntry)->Arg(128)->Arg(256)->Arg(512)->Arg(1024)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The child: one call of a library, its result as the exit status.
int Child(const std::string& Mode, const std::string& Source, const std::string& Dest) {
  fs::create_directories(ExtractFilePath(Dest));
  if (Mode == "--convert") {
    HMODULE Lib = LoadLibrary(LibDir() + "/libVelalink.so");
    auto Export = Lib ? reinterpret_cast<TExportToVelaFunc>(GetProcAddress(Lib, "ExportToVela")) : nullptr;
    return Export ? Export(Source.c_str(), Dest.c_str(), nullptr, nullptr) : -100;
  }
  HMODULE Lib = LoadLibrary(LibDir() + "/libPewter.so");
  auto Calculate = Lib ? reinterpret_cast<TCalculateFileFunc>(GetProcAddress(Lib, "CalculateFile")) : nullptr;
  const std::string Name = UTF8ToCP936("材料C1");
  const TVelaPriceItem Item{Name.c_str(), 3.5};
  const TVelaPriceList Prices{1, &Item};
  return Calculate ? Calculate(Source.c_str(), Dest.c_str(), &Prices, nullptr, nullptr) : -100;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && (std::string(argv[1]) == "--convert" || std::string(argv[1]) == "--calculate"))
    return Child(argv[1], argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
