// Time and peak memory of the converter libraries per doubling of what a
// project archive holds besides the tables they read:
//   - BM_UnusedEntries/<MiB>/<count>: ExportToVela on a ".cbx" with count
//     unused entries of that many MiB of zeros (a megabyte packed each);
//   - BM_TreeNamingOneUnit/<times>: ExportToVela on a ".cby" whose tree
//     names one unit that many times, the unit holding an unused 1 GiB entry;
//   - BM_RePricingUnusedEntry/<MiB>: CalculateFile re-pricing a ".cbx" with
//     one unused entry of that many MiB of zeros (the source is saved);
// of how many units a multi-project archive holds:
//   - BM_ManyUnits/<units>/<mode>: a ".cby" of that many unit archives, 100
//     to a bid section, converted (mode 0) or re-priced (1: every unit's
//     price changes, so every unit is saved, read back and converted); goal
//     lines per doubling, the time at most 2.5 times;
// of how many entries a single project holds:
//   - BM_ManyEntries/<entries>/<mode>: a ".cbx" of the test project and that
//     many small files beside its tables, converted (mode 0) or re-priced
//     (1: a price changes, so the project is saved, read back and
//     converted); goal lines per doubling, the time at most 2.5 times;
// of how large its project tree is:
//   - BM_LargeTree/<MiB>/<mode>: a ".cby" of one unit whose tree is that
//     many MiB of XML (nodes below the unit, packing about 8 to 1),
//     converted (mode 0) or re-priced (1: the tree is written back, read
//     back and read again by the conversion);
// and of what its read entries declare against their packed size:
//   - BM_TableDeclaredAgainstPacked/<MiB>/<mode>: a ".cbx" whose Yss.DB is
//     its few rows and then that many MiB of zeros, deflated (a megabyte in
//     the file per gigabyte declared), converted (mode 0) or re-priced (1);
//   - BM_UnitDeclaredAgainstPacked/<MiB>/<mode>: a ".cby" whose unit archive
//     holds its tables stored, Yss.DB with that many MiB of zeros, the unit
//     deflated into the ".cby".
// Each call runs in a process of its own (ConverterCall), so that its peak
// resident memory is its own: counter PeakMiB. The library folder is the
// build's, or the one named by ARCHIVE_GROWTH_LIB (another build, to
// compare). The inputs are made once in $TMPDIR/archive-growth.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ArchiveBombFixture.h"
#include "BenchRatio.h"
#include "ChildPeak.h"
#include "CobaltProjectFixture.h"
#include "LumenZipFile.h"
#include "ProjectTree.h"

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

// One call of a library (ConverterCall "convert" or "calculate") in a
// process of its own: its processor time (its wall time as the parent sees
// it ends at the parent's next look, every 2 ms, and is stretched by
// whatever else shares the core), wall time, peak memory and result.
void RunCall(benchmark::State& State, const std::string& Mode, const std::string& Source, const std::string& Dest) {
  fs::create_directories(ExtractFilePath(Dest));
  std::vector<std::string> Argv{CONVERTER_CALL, Mode, LibDir(), Source, Dest};
  if (Mode == "calculate") Argv.insert(Argv.end(), {"材料C1", "3.5"});
  // The message boxes of refused files go nowhere.
  const child_peak::TChildRun Run = child_peak::Run(Argv, {.MergeErrors = true});
  State.SetIterationTime(Run.ProcessorSeconds);
  State.counters["wall_ms"] = Run.Seconds * 1e3;
  State.counters["PeakMiB"] = Run.PeakMiB;
  State.counters["Result"] = Run.ExitCode;
}

void BM_UnusedEntries(benchmark::State& State) {
  const std::string Source = ProjectWithUnused(
      WorkDir() + "/unused-" + std::to_string(State.range(0)) + "x" + std::to_string(State.range(1)) + ".cbx",
      State.range(0), int(State.range(1)));
  for (auto _ : State) RunCall(State, "convert", Source, WorkDir() + "/out/p.vela");
}
BENCHMARK(BM_UnusedEntries)
    ->Args({128, 1})->Args({256, 1})->Args({512, 1})->Args({1024, 1})->Args({1024, 2})
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_TreeNamingOneUnit(benchmark::State& State) {
  const std::string Source = TreeNamingOneUnit(int(State.range(0)));
  for (auto _ : State) RunCall(State, "convert", Source, WorkDir() + "/out/m.vela");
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
    RunCall(State, "calculate", Source, WorkDir() + "/out/r.vela");
  }
}
BENCHMARK(BM_RePricingUnusedEntry)->Arg(128)->Arg(256)->Arg(512)->Arg(1024)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The test project with its Yss.DB followed by MiB of zeros: stored in a
// unit archive deflated into a ".cby" (Unit), or deflated into a ".cbx".
std::string DeclaredAgainstPacked(int64_t MiB, bool Unit) {
  using namespace archive_bomb;
  const std::string File =
      WorkDir() + "/declared-" + std::to_string(MiB) + (Unit ? ".cby" : ".cbx");
  if (fs::exists(File)) return File;
  std::vector<TEntry> Entries;
  for (const auto& [Name, Bytes] : TProject().Entries()) {
    TContent C;
    Append(C, Bytes, Name == "Yss.DB" ? MiB : 0);
    Entries.push_back({Name, C, !Unit});
  }
  if (Unit) {
    TContent Tree;
    Append(Tree, MakeProjectTreeXML({"R", "项目", "", 0, {{"A", "标段", "", 0, {{"B", "单项", "", 0, {{"U", "单位", "u1.cbx", 1, {}}}}}}}}));
    Entries = {{"ProjectTree.dat", Tree}, {"u1.cbx", ArchiveContent(Entries)}};
  }
  std::ofstream(File, std::ios::binary | std::ios::trunc) << Flatten(ArchiveContent(Entries));
  return File;
}

// Units unit archives "u<N>.cbx" (the test project each), 100 to a bid
// section below one bid.
std::string ManyUnits(int Units) {
  const std::string File = WorkDir() + "/units-" + std::to_string(Units) + ".cby";
  if (fs::exists(File)) return File;
  const std::string Unit = ReadWholeFileOf(ProjectWithUnused(WorkDir() + "/unit-plain.cbx", 0, 0));
  TProjectTreeSpec Bid{"A", "标段", "", 0, {}};
  std::vector<std::pair<std::string, std::string>> Entries{{"ProjectTree.dat", ""}};
  for (int I = 0; I < Units; ++I) {
    if (I % 100 == 0) Bid.Items.push_back({"B" + std::to_string(I / 100), "单项" + std::to_string(I / 100), "", 0, {}});
    const std::string Id = "u" + std::to_string(I) + ".cbx";
    Bid.Items.back().Items.push_back({"U" + std::to_string(I), "单位" + std::to_string(I), Id, 2, {}});
    Entries.push_back({Id, Unit});
  }
  Entries[0].second = MakeProjectTreeXML({"R", "项目", "", 0, {std::move(Bid)}});
  WriteCobaltArchive(File, MakeCobaltUserData(0, 1), Entries);
  return File;
}

// Each run on a fresh copy Source of Made (re-pricing saves it), converted
// (mode 0) or re-priced (1) into an empty folder Out: a ".cby"'s unit
// models go beside the tree's.
void RunOnCopies(benchmark::State& State, const std::string& Made, const std::string& Source, const std::string& Out) {
  const bool RePrice = State.range(1) == 1;
  for (auto _ : State) {
    State.PauseTiming();
    fs::copy_file(Made, Source, fs::copy_options::overwrite_existing);
    fs::remove_all(Out);
    State.ResumeTiming();
    RunCall(State, RePrice ? "calculate" : "convert", Source, Out + "/m.vela");
  }
  fs::remove_all(Out);
}

void BM_ManyUnits(benchmark::State& State) {
  RunOnCopies(State, ManyUnits(int(State.range(0))), WorkDir() + "/units-run.cby", WorkDir() + "/units-out");
}
constexpr int ManyUnitCounts[] = {4000, 8000, 16000};
// A run takes seconds: one is enough once timed by its processor time.
BENCHMARK(BM_ManyUnits)
    ->ArgsProduct({{std::begin(ManyUnitCounts), std::end(ManyUnitCounts)}, {0, 1}})
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The test project and Count files "f<N>.txt" of a few bytes each.
std::string ManyEntries(int Count) {
  const std::string File = WorkDir() + "/entries-" + std::to_string(Count) + ".cbx";
  if (fs::exists(File)) return File;
  std::vector<std::pair<std::string, std::string>> Entries = TProject().Entries();
  for (int I = 0; I < Count; ++I) Entries.push_back({"f" + std::to_string(I) + ".txt", "file " + std::to_string(I)});
  WriteCobaltArchive(File, MakeCobaltUserData(0, 1), Entries);
  return File;
}

void BM_ManyEntries(benchmark::State& State) {
  RunOnCopies(State, ManyEntries(int(State.range(0))), WorkDir() + "/entries-run.cbx", WorkDir() + "/entries-out");
}
constexpr int ManyEntryCounts[] = {10000, 20000, 40000, 60000};
BENCHMARK(BM_ManyEntries)
    ->ArgsProduct({{std::begin(ManyEntryCounts), std::end(ManyEntryCounts)}, {0, 1}})
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// A ".cby" of one unit, the test project, whose tree holds below the unit
// nodes of varied names and costs up to MiB of XML (64 MiB: just under the
// tree's bound, with room for the costs a re-pricing writes back).
std::string LargeTree(int MiB) {
  const std::string File = WorkDir() + "/tree-" + std::to_string(MiB) + "mib.cby";
  if (fs::exists(File)) return File;
  const int64_t Size = (int64_t(MiB) << 20) - 65536;
  std::string Below;
  uint32_t Seed = 12345;
  auto Next = [&] { return Seed = Seed * 1103515245u + 12345u; };
  for (int I = 0; int64_t(Below.size()) < Size - 200; ++I)
    Below += Format("<Node Name=\"N%d\" Caption=\"分项%u\" SavedCost=\"%u.%02u\"/>", I, Next() % 10, Next() % 1000,
                    Next() % 100);
  const std::string Marker = "<Node Name=\"U1\" Caption=\"土建\" Id=\"u1.cbx\" SavedCost=\"1\"/>";
  std::string Tree = MakeProjectTreeXML(
      {"R", "项目", "", 1, {{"A", "标段", "", 1, {{"B", "单项", "", 1, {{"U1", "土建", "u1.cbx", 1, {}}}}}}}});
  const size_t At = Tree.find(Marker);
  Tree.replace(At, Marker.size(), Marker.substr(0, Marker.size() - 2) + ">" + Below + "</Node>");
  const std::string Unit = ReadWholeFileOf(ProjectWithUnused(WorkDir() + "/unit-plain.cbx", 0, 0));
  WriteCobaltArchive(File, MakeCobaltUserData(0, 1), {{"ProjectTree.dat", Tree}, {"u1.cbx", Unit}});
  return File;
}

void BM_LargeTree(benchmark::State& State) {
  const std::string Made = LargeTree(int(State.range(0)));
  RunOnCopies(State, Made, WorkDir() + "/tree-run.cby", WorkDir() + "/tree-out");
  State.counters["FileMiB"] = double(fs::file_size(Made)) / double(1 << 20);
}
BENCHMARK(BM_LargeTree)
    ->ArgsProduct({{16, 32, 64}, {0, 1}})
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// Mode 0 converts, 1 re-prices (a copy: the source may be saved).
void DeclaredAgainstPacked(benchmark::State& State, bool Unit) {
  const std::string Made = DeclaredAgainstPacked(State.range(0), Unit);
  const bool RePrice = State.range(1) == 1;
  const std::string Source = WorkDir() + (Unit ? "/declared-run.cby" : "/declared-run.cbx");
  for (auto _ : State) {
    State.PauseTiming();
    fs::copy_file(Made, Source, fs::copy_options::overwrite_existing);
    State.ResumeTiming();
    RunCall(State, RePrice ? "calculate" : "convert", Source, WorkDir() + "/out/d.vela");
  }
  State.counters["FileMiB"] = double(fs::file_size(Made)) / double(1 << 20);
}
void BM_TableDeclaredAgainstPacked(benchmark::State& State) { DeclaredAgainstPacked(State, false); }
void BM_UnitDeclaredAgainstPacked(benchmark::State& State) { DeclaredAgainstPacked(State, true); }
BENCHMARK(BM_TableDeclaredAgainstPacked)
    ->ArgsProduct({{128, 256, 512, 1024, 2048}, {0, 1}})
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_UnitDeclaredAgainstPacked)
    ->ArgsProduct({{128, 256, 512, 1024, 2048}, {0, 1}})
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  std::vector<TRatio> Ratios;
  for (size_t I = 1; I < std::size(ManyUnitCounts); ++I)
    for (const char* Mode : {"0", "1"})
      Ratios.push_back({Format("BM_ManyUnits/%d/%s", ManyUnitCounts[I], Mode),
                        Format("BM_ManyUnits/%d/%s", ManyUnitCounts[I - 1], Mode), 2.5});
  for (size_t I = 1; I < 3; ++I)
    for (const char* Mode : {"0", "1"})
      Ratios.push_back({Format("BM_ManyEntries/%d/%s", ManyEntryCounts[I], Mode),
                        Format("BM_ManyEntries/%d/%s", ManyEntryCounts[I - 1], Mode), 2.5});
  return RunWithRatios(argc, argv, Ratios);
}
