// A large single project converted end to end by the converter library in
// a fresh host process (VelalinkConvert), beside the sqlite3 command, also
// fresh, importing the same rows from CSV into tables of the same columns.
// The project: 30,000 norm items in 300 sections, 150,000 resource details,
// 8,000 materials, five cost lists. The CSV files are the rows the
// conversion wrote, dumped from its model once before timing.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "BenchRatio.h"
#include "CobaltProjectFixture.h"
#include "VelaEngineUtils.h"

namespace fs = std::filesystem;
using namespace cobalt_fixture;
using namespace cost_fixture;

namespace {

constexpr int Sections = 300;
constexpr int ItemsPerSection = 100;  // 30,000 norm items
constexpr int DetailsPerItem = 5;     // 150,000 resource details
constexpr int Materials = 8000;

std::string Quoted(const std::string& S) {
  std::string Q = "\"";
  for (char C : S) Q += C == '"' ? std::string("\"\"") : std::string(1, C);
  return Q + "\"";
}

struct TData {
  std::string Dir, Source, Dest, Lib, Script, Db;

  TData() {
    Dir = (fs::temp_directory_path() / ("VelalinkConvertBench." + std::to_string(::getpid()))).string();
    fs::create_directories(Dir + "/tmp");
    setenv("TMPDIR", (Dir + "/tmp").c_str(), 1);
    Source = Dir + "/big.cbx";
    Dest = Dir + "/big.vela";
    Lib = std::string(OSTRA_CONVERTERS_DIR) + "/libVelalink.so";
    Script = Dir + "/import.sql";
    Db = Dir + "/import.db3";
    std::mt19937 Rng(11);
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
      int Section = ++Inn;
      Yss.push_back(YssRow(Section, 0, 1, ++Order, "S" + std::to_string(S)));
      for (int I = 0; I < ItemsPerSection; ++I) {
        int Item = ++Inn;
        Yss.push_back(YssRow(Item, Section, 0, ++Order, std::to_string(S) + "-" + std::to_string(I), 1 + I % 7));
        for (int D = 0; D < DetailsPerItem; ++D) {
          std::string Code = "M" + std::to_string(Rng() % Materials);
          Detail.push_back({Item, Code, Code, "", "材料", double(Rng() % 1000) / 8});
        }
      }
    }
    for (int M = 0; M < Materials; ++M) {
      TParadoxRow R = GljTotalRow(std::to_string(1 + M % 3), "M" + std::to_string(M), "");
      Glj.push_back(R);
    }
    TCostSpec Cost;
    for (int L = 0; L < 5; ++L) {
      TListSpec List{L + 1, "费用表" + std::to_string(L), "", "", {}};
      std::string Values;
      for (int J = 0; J < 20; ++J) {
        List.Rows.push_back({"费用" + std::to_string(J), "A+B", "", "基数", ""});
        Values += (J ? "," : "") + std::string("R") + std::to_string(J) + "=" + std::to_string(J * 10.5);
      }
      Cost.Lists.push_back(List);
      Cost.Values.push_back({L + 1, L + 1, "", Values});
    }
    P.Files["CostTable.ctf"] = CostTableBytes(Cost);
    P.WriteArchive(Source);
    Convert();
    WriteImport();
  }
  ~TData() {
    std::error_code Ec;
    fs::remove_all(Dir, Ec);
  }

  void Convert() const {
    std::string Cmd = std::string(VELALINK_CONVERT_DRIVER) + " " + Lib + " " + Source + " " + Dest;
    if (std::system(Cmd.c_str()) != 0) throw std::runtime_error("the conversion failed");
  }

  // The tables of the converted model as CSV files and a script that makes
  // tables of the same columns and imports them.
  void WriteImport() const {
    Ref<IVelaEngine> Engine = VelaEngine(std::string(OSTRA_CONVERTERS_DIR) + "/libVelaEngine.so");
    Ref<IVelaModel> Model = Engine->CreateModel(false, nullptr);
    Engine->CreateModelXMLReader(false)->Read(Dest, Model, false);
    Ref<IVelaDatabase> DB = Model->GetDatabases(0);
    std::ofstream Sql(Script);
    Sql << ".mode csv\n";
    size_t Rows = 0;
    for (const char* Name : {"ProjectInfo", "Resource", "MixResLMMDetail", "FBFX:NormItemTitle", "FBFX:NormItem",
                             "FBFX:LMMDetail", "CSXM:MeasureItem", "Summary", "TradeSummary"}) {
      Ref<IVelaTable> T = DB->FindTable(Name);
      if (T->GetRecordCount() == 0) continue;  // nothing to import
      std::string Table = T->GetName();
      std::string Csv = Dir + "/" + Table + ".csv";
      std::ofstream Out(Csv);
      std::vector<std::string> Columns;
      if (T->GetRecordCount() > 0) {
        Ref<IVelaRecord> R0 = T->GetRecords(0);
        for (int F = 0; F < R0->GetFieldCount(); ++F)
          if (R0->GetFields(F)->GetFieldKind() != fkNestedTable) Columns.push_back(R0->GetFields(F)->GetFieldName());
      }
      for (int I = 0; I < T->GetRecordCount(); ++I, ++Rows) {
        Ref<IVelaRecord> R = T->GetRecords(I);
        for (size_t C = 0; C < Columns.size(); ++C) {
          Ref<IVelaField> F = R->FindField(Columns[C]);
          Out << (C ? "," : "") << (F->GetIsNull() ? std::string() : Quoted(F->GetAsString()));
        }
        Out << "\n";
      }
      Sql << "CREATE TABLE \"" << Table << "\" (";
      for (size_t C = 0; C < Columns.size(); ++C) Sql << (C ? ", " : "") << "\"" << Columns[C] << "\"";
      Sql << ");\n.import " << Csv << " \"" << Table << "\"\n";
    }
    if (Rows < size_t(Sections * ItemsPerSection * (1 + DetailsPerItem)))
      throw std::runtime_error("the conversion wrote fewer rows than the project holds");
  }
};

TData& Data() {
  static TData D;
  return D;
}

// The processor time of the processes this one has waited for, their own
// and the system's for them.
double ChildrenSeconds() {
  rusage U{};
  getrusage(RUSAGE_CHILDREN, &U);
  return double(U.ru_utime.tv_sec + U.ru_stime.tv_sec) + double(U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
}

// Runs Step, a command in a process of its own, and times it by the
// processor time the command took: its wall time is stretched by whatever
// else shares the core and, for the import, by the disk's other writers,
// which moved it from 372 to 692 ms between runs. The wall time is shown
// beside it.
template <class F>
void TimeCommand(benchmark::State& State, F&& Step) {
  double Wall = 0;
  for (auto _ : State) {
    const double Cpu = ChildrenSeconds();
    const auto Start = std::chrono::steady_clock::now();
    Step();
    Wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    State.SetIterationTime(ChildrenSeconds() - Cpu);
  }
  State.counters["wall_ms"] = Wall * 1e3 / double(State.iterations());
}

void BM_VelalinkConvert(benchmark::State& State) {
  TData& D = Data();
  TimeCommand(State, [&] { D.Convert(); });
}

void BM_SQLiteImportCsv(benchmark::State& State) {
  TData& D = Data();
  TimeCommand(State, [&] {
    fs::remove(D.Db);
    std::string Cmd = "sqlite3 " + D.Db + " < " + D.Script;
    if (std::system(Cmd.c_str()) != 0) throw std::runtime_error("sqlite3 failed");
  });
}

// Each side a fresh process per run, the least of several runs, the two
// sides' runs shuffled among each other (main): a run of either is stretched
// by whatever else the machine does meanwhile (the import by its writes to
// the disk most of all), by up to twice, and the least is the run nearest
// its own cost.
constexpr int Runs = 9;
BENCHMARK(BM_VelalinkConvert)->Unit(benchmark::kMillisecond)->UseManualTime()->Apply([](auto* B) { SteadyOnce(B, Runs); });
BENCHMARK(BM_SQLiteImportCsv)->Unit(benchmark::kMillisecond)->UseManualTime()->Apply([](auto* B) { SteadyOnce(B, Runs); });

// The goal's line from the two runs above, both fresh processes.
class TConvertRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    ConsoleReporter::ReportRuns(Runs);
    for (const Run& R : Runs) {
      if (R.run_type != Run::RT_Aggregate || R.aggregate_name != "min") continue;
      const std::string Name = R.benchmark_name();
      if (Name.rfind("BM_VelalinkConvert", 0) == 0) FOurs = R.GetAdjustedRealTime();
      if (Name.rfind("BM_SQLiteImportCsv", 0) == 0) FBaseline = R.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (FOurs <= 0 || FBaseline <= 0) return;
    std::fputs(Format("VelalinkConvert %.1f ms / sqlite3 CSV import %.1f ms = %.2fx (goal at most 2x)\n", FOurs,
                      FBaseline, FOurs / FBaseline)
                   .c_str(),
               stdout);
  }

private:
  double FOurs = 0, FBaseline = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> Args(argv, argv + argc);
  static char Interleaved[] = "--benchmark_enable_random_interleaving=true";
  Args.insert(Args.begin() + 1, Interleaved);
  argc = int(Args.size());
  Args.push_back(nullptr);
  argv = Args.data();
  benchmark::Initialize(&argc, argv);
  TConvertRatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  return 0;
}
