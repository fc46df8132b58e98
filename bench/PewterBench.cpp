// Multi-project archives through the loaded converter libraries, side by
// side in one process:
//   - a ".cby" of 20 unit projects converted by ExportToVela (the tree model
//     and 20 unit models);
//   - the same 20 unit archives converted one by one on the single road
//     (20 calls, 20 models): the baseline of the same work;
//   - CalculateFile on that ".cby" with every unit re-priced (the prices
//     alternate between two lists, so each iteration changes every unit):
//     re-pricing, recalculating, saving, rebuilding the archive, then the
//     same conversion.
// Each unit: 40 sections of 10 norm items with 4 resource details, 400
// materials in its summary.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "CobaltProjectFixture.h"
#include "DynLib.h"
#include "ProjectTree.h"
#include "VelaConverter.h"

namespace fs = std::filesystem;
using namespace cobalt_fixture;

namespace {

// TData lays the units out as 2 groups of 2 groups of Units / 4, so Units has to be a multiple of
// 4: with 20 that is 2 × 2 × 5 = 20 archives, and BM_UnitsOneByOne reads Cbx[0] to Cbx[Units - 1].
constexpr int Units = 20;
constexpr int Sections = 40;
constexpr int ItemsPerSection = 10;
constexpr int DetailsPerItem = 4;
constexpr int Materials = 400;

// The four tables are emptied first, so the unit holds only what the loops below add. Inn numbers
// sections and items in one sequence: section 1, its items 2 to 11, section 12, and so on. That
// gives 440 Yss rows and 1,600 detail rows.
TProject UnitProject(int Seed) {
  TProject P;
  auto& Yss = P.Tables["Yss.DB"].Rows;
  auto& Detail = P.Tables["DetailFX.DB"].Rows;
  auto& Glj = P.Tables["GljTotal.DB"].Rows;
  Yss.clear();
  Detail.clear();
  Glj.clear();
  P.Tables["GlFx.DB"].Rows.clear();
  int Inn = 0, Order = 0;
  for (int S = 0; S < Sections; ++S) {
    const int Section = ++Inn;
    Yss.push_back(YssRow(Section, 0, 1, ++Order, "S" + std::to_string(S)));
    for (int I = 0; I < ItemsPerSection; ++I) {
      const int Item = ++Inn;
      Yss.push_back(YssRow(Item, Section, 0, ++Order, std::to_string(S) + "-" + std::to_string(I), 1 + I % 5));
      for (int D = 0; D < DetailsPerItem; ++D) {
        // Each code stays in M0 to M399, which the summary lists, and Seed shifts the mix per
        // unit: item 2, detail 1, seed 0 gives (14 + 13 + 0) % 400 = "M27".
        std::string Code = "M" + std::to_string((Item * 7 + D * 13 + Seed) % Materials);
        Detail.push_back({Item, Code, Code, "", "材料", 0.5 + D});
      }
    }
  }
  // Every material M0 to M399 appears exactly once, with the first field cycling through "1", "2"
  // and "3".
  for (int M = 0; M < Materials; ++M) Glj.push_back(GljTotalRow(std::to_string(1 + M % 3), "M" + std::to_string(M), ""));
  return P;
}

struct TData {
  std::string Dir, Cby, CbyWork;
  std::vector<std::string> Cbx;
  HMODULE Velalink = nullptr, Pewter = nullptr;
  TExportToVelaFunc Export = nullptr;
  TCalculateFileFunc Calculate = nullptr;
  // Two lists of every material name, with different prices.
  std::vector<std::string> Names;
  std::vector<TVelaPriceItem> Items[2];
  TVelaPriceList Lists[2];
  int NextList = 0;  // across the benchmark's runs, so that every call changes every unit

  TData() {
    // The folder is named by process id, and TMPDIR is pointed inside it so that temporary files
    // made through TMPDIR also go when the destructor removes Dir.
    Dir = (fs::temp_directory_path() / ("PewterBench." + std::to_string(::getpid()))).string();
    fs::create_directories(Dir + "/tmp");
    setenv("TMPDIR", (Dir + "/tmp").c_str(), 1);
    std::vector<std::pair<std::string, std::string>> Entries;
    TProjectTreeSpec Tree{"R", "建设项目", "", 0, {}};
    for (int L1 = 0; L1 < 2; ++L1) {
      Tree.Items.push_back({"A" + std::to_string(L1), "标段" + std::to_string(L1), "", 0, {}});
      for (int L2 = 0; L2 < 2; ++L2) {
        Tree.Items.back().Items.push_back({"B" + std::to_string(L2), "单项" + std::to_string(L2), "", 0, {}});
        for (int U = 0; U < Units / 4; ++U) {
          // N counts archives over the whole tree (0 to 19), giving each unit its file name, its
          // node name and its seed, while U restarts in each group and only names the caption.
          const int N = int(Cbx.size());
          const std::string Name = "u" + std::to_string(N) + ".cbx";
          Cbx.push_back(Dir + "/" + Name);
          UnitProject(N).WriteArchive(Cbx.back());
          Entries.push_back({Name, ReadWholeFileBytes(Cbx.back())});
          Tree.Items.back().Items.back().Items.push_back({"U" + std::to_string(N), "单位" + std::to_string(U), Name, 0, {}});
        }
      }
    }
    // The tree entry goes ahead of the unit archives, which were appended in tree order.
    Entries.insert(Entries.begin(), {"ProjectTree.dat", MakeProjectTreeXML(Tree)});
    Cby = Dir + "/m.cby";
    CbyWork = Dir + "/work.cby";
    WriteCobaltArchive(Cby, MakeCobaltUserData(0, 1), Entries);
    // CalculateFile is only ever given CbyWork, so Cby, which the export benchmark reads, is never
    // handed to it.
    fs::copy_file(Cby, CbyWork);

    // Items keep c_str() pointers into Names, and Lists point into Items' storage, so neither
    // vector may grow after this point. Prices are 3.0 + K + M × 0.01; material 10 costs 3.1 in
    // list 0 and 4.1 in list 1.
    for (int M = 0; M < Materials; ++M) Names.push_back(UTF8ToCP936("材料M" + std::to_string(M)));
    for (int K = 0; K < 2; ++K) {
      for (int M = 0; M < Materials; ++M) Items[K].push_back({Names[size_t(M)].c_str(), 3.0 + K + M * 0.01});
      Lists[K] = {Materials, Items[K].data()};
    }

    const std::string Lib = OSTRA_CONVERTERS_DIR;
    Velalink = LoadLibrary(Lib + "/libVelalink.so");
    Pewter = LoadLibrary(Lib + "/libPewter.so");
    // A failure here throws from the first Data() call, which runs before any timed loop.
    if (!Velalink || !Pewter) throw std::runtime_error(GetLastLoadError());
    Export = reinterpret_cast<TExportToVelaFunc>(GetProcAddress(Velalink, "ExportToVela"));
    Calculate = reinterpret_cast<TCalculateFileFunc>(GetProcAddress(Pewter, "CalculateFile"));
    if (!Export || !Calculate) throw std::runtime_error("an export is missing");
  }
  ~TData() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code Ec;
    fs::remove_all(Dir, Ec);
  }

  static std::string ReadWholeFileBytes(const std::string& File) {
    std::ifstream In(File, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  }
};

// The fixture is built once, on the first call, before that benchmark's timed loop, and all three
// benchmarks share it.
TData& Data() {
  static TData D;
  return D;
}

void BM_MultiProjectArchive(benchmark::State& State) {
  TData& D = Data();
  // Success here means Export returns 2 for the multi-project archive, while each single unit
  // below must return 1.
  for (auto _ : State)
    if (D.Export(D.Cby.c_str(), (D.Dir + "/out/tree.vela").c_str(), nullptr, nullptr) != 2)
      State.SkipWithError("the multi-project conversion failed");
}

void BM_UnitsOneByOne(benchmark::State& State) {
  TData& D = Data();
  for (auto _ : State)
    for (int U = 0; U < Units; ++U) {
      const std::string Dest = D.Dir + "/single/u" + std::to_string(U) + ".vela";
      if (D.Export(D.Cbx[size_t(U)].c_str(), Dest.c_str(), nullptr, nullptr) != 1)
        State.SkipWithError("a single conversion failed");
    }
}

void BM_CalculateFileEveryUnitRePriced(benchmark::State& State) {
  TData& D = Data();
  for (auto _ : State) {
    // NextList starts at 0, so the first call uses list 1, then list 0, then list 1 again. This
    // also holds across runs, so every call prices every unit differently from the call before it.
    const int K = D.NextList = 1 - D.NextList;
    const int R = D.Calculate(D.CbyWork.c_str(), (D.Dir + "/calc/tree.vela").c_str(), &D.Lists[K], nullptr, nullptr);
    if (R != 1) State.SkipWithError(("the re-pricing did not change every unit: " + std::to_string(R)).c_str());
  }
}

// Each benchmark runs for at least 3 seconds, and iterations are timed on the wall clock.
BENCHMARK(BM_MultiProjectArchive)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_UnitsOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_CalculateFileEveryUnitRePriced)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
