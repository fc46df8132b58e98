// Extracting a generated pricing project of 20 units (2,000 bill items each,
// with measures, resources, norm items and labour-material-machine details)
// into the local database, against the sqlite3 command importing the very
// same rows from CSV files into the same empty tables. The extraction side
// times all of its work: opening the database, unpacking the pricing file
// and opening its models, the extraction, and closing them again; only
// copying the empty database into place stays outside the clock, on both
// sides.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <memory>
#include <string>

#include "BenchRatio.h"
#include "ExtractSable.h"
#include "LumenZipFile.h"
#include "OstraUtils.h"
#include "VelaEngineRoot.h"
#include "VelaEngineUtils.h"
#include "VelaFixture.h"

namespace fs = std::filesystem;

namespace {

// Per unit this yields 2,000 bill items, 200 measures, 200 resources, 2,000 norm items (one per
// bill item) and 4,000 labour-material-machine details.
constexpr int Units = 20;
constexpr int BQItems = 2000;
constexpr int Measures = 200;
constexpr int Resources = 200;
constexpr int Details = 2;  // per norm item

// These tables are the ones dumped to CSV, imported by the script and counted into Rows, so both
// sides are compared on the same rows.
const char* const kTables[] = {"ProjectFile", "ProjectInfo", "StructNode", "BQItem", "MeasureItem",
                               "OtherItem",   "Summary",     "Resource",   "NormalItem", "LMMDetail"};

std::string ReadFile(const std::string& Name) {
  std::ifstream In(Name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

// Any failing command ends the program, so a broken setup or import is never timed as if it had
// worked.
void Run(const std::string& Command) {
  if (std::system(Command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", Command.c_str());
    std::abort();
  }
}

// The text lists, per table, its fields, a "rows" line naming the columns that follow, and one
// "row" line per record.
std::string UnitDefinition(int U) {
  std::string D = "database BusinessDB\n";
  D += "table FBFX:BQItem\nfield ID pk\nfield sectionid int\nfield addicode string\nfield code string\n"
       "field description string\nfield unit string\nfield quantity float\nfield bqitemtype int\nfield Amount float\n"
       "rows ID sectionid addicode code description unit quantity bqitemtype Amount\n";
  // For I = 1 and U = 3 the code is "0" "2" "01" "01" "001" "003" = "020101001003", the
  // description is "清单项目3-1", the quantity 1.5 and the Amount 7.25.
  for (int I = 1; I <= BQItems; ++I)
    D += Format("row %d %d \"\" \"0%d01%02d%03d%03d\" \"清单项目%d-%d\" \"m3\" %d.5 0 %d.25\n", I, I % 9, 1 + I % 4,
                I % 17, I % 1000, U, U, I, I % 300, I * 7);
  D += "table CSXM:MeasureItem\nfield ID pk\nfield pid int\nfield code string\nfield description string\n"
       "field unit string\nfield quantity float\nfield Amount float\nrows ID pid code description unit quantity Amount\n";
  // The first 20 measures have a null pid, and each later one points at one of them: I = 21 gives
  // pid 2. The to_string temporary lives until the end of the full expression, so its c_str()
  // stays valid through Format.
  for (int I = 1; I <= Measures; ++I)
    D += Format("row %d %s \"0117%06d\" \"措施%d\" \"项\" 1 %d\n", I, I <= 20 ? "null" : std::to_string(I % 20 + 1).c_str(), I,
                I, I * 11);
  D += "table OtherItem\nfield sequenceno string\nfield NotSumToAmount bool\nfield description string\n"
       "field Amount float\nrows sequenceno NotSumToAmount description Amount\nrow \"1\" False \"暂列金额\" 5000\n";
  D += "table Summary\nfield GrossRateTypeID int\nfield description string\nfield Amount float\n"
       "rows GrossRateTypeID description Amount\nrow 1 \"含税工程造价\" 100000\nrow 800 \"规费\" 1500\nrow 900 \"税金\" 2000\n";
  D += "table Resource\nfield ID pk\nfield DBID int\nfield DBItemID int\nfield code string\nfield description "
       "string\nfield unit string\nfield quantity float\nfield remark string\n"
       "rows ID DBID DBItemID code description unit quantity\n";
  for (int I = 1; I <= Resources; ++I)
    D += Format("row %d 1 %d \"R%05d\" \"人材机%d\" \"工日\" %d.5\n", I, 1000 + I, I, I, I);
  D += "table FBFX:NormItem\nfield ID pk\nfield ResID int\nfield DBID int\nfield DBItemID int\nfield code string\n"
       "field BQItemID int\nrows ID ResID DBID DBItemID code BQItemID\n";
  for (int I = 1; I <= BQItems; ++I) D += Format("row %d %d 1 %d \"A%d-%d\" %d\n", I, 1 + I % Resources, 2000 + I, I % 9, I, I);
  D += "table FBFX:LMMDetail\nfield ResID int\nfield NormItemID int\nfield quantity float\n"
       "rows ResID NormItemID quantity\n";
  // Norm item 1 gets resource 2 with quantity 1.125 and resource 3 with quantity 2.125.
  for (int I = 1; I <= BQItems; ++I)
    for (int K = 0; K < Details; ++K) D += Format("row %d %d %d.125\n", 1 + (I + K) % Resources, I, K + I % 50);
  D += "table ProjectAttr\nfield ProjectAttrID int\nfield Content string\nrows ProjectAttrID Content\n"
       "row 1005 \"12000\"\nrow 1006 \"2000\"\n";
  D += "table Option\nfield BQEstiStyle string\nfield Region string\nfield CityName string\n"
       "rows BQEstiStyle Region CityName\nrow \"GB50500-2013\" \"上海\" \"上海市\"\n";
  return D;
}

// The program folder with the empty database, the pricing file, and the CSV
// files of the rows one extraction writes.
class TData {
public:
  // The program folder becomes Dir, so the extraction looks for SableFiles and the mapping model
  // in this private tree, and the empty database is made by sqlite3 running the schema script.
  TData() {
    Dir = (fs::temp_directory_path() / ("ostra-pricing-bench-" + std::to_string(::getpid()))).string();
    fs::create_directories(Dir + "/SableFiles");
    fs::create_directories(Dir + "/src/VelaFiles");
    TOstraSysUtils::SetProgramDir(Dir);
    setenv("VelaEngine", OSTRA_ENGINE_LIBRARY, 1);
    Empty = Dir + "/empty.db3";
    Run(std::string(OSTRA_SQLITE3) + " " + Empty + " \".read " + OSTRA_SOURCE_DIR + "/data/SableFiles/SableToOstra.sql\"");
    Ref<IVelaEngine> Engine(VelaDefaultEngine());
    WriteFixtureModel(Engine, ReadFile(std::string(OSTRA_SOURCE_DIR) + "/data/SableFiles/BQItemMapping.def"),
                      Dir + "/SableFiles/BQItemMapping.Vela");
    // Node 1 is the root and node 2 the one section, with the units added below it as nodes 3 to
    // 22. Each node's number also names its model file, Sable_3 to Sable_22.
    std::string Bid = "database BusinessDB\ntable BidNode\nfield BidNodeID pk\nfield pid fk=BidNode\nfield NodeName "
                      "string\nfield NodeType int\nfield Amount float\nrows BidNodeID pid NodeName NodeType Amount\n"
                      "row 1 null \"基准工程\" 0 0\nrow 2 1 \"标段\" 1 0\n";
    Ref<IZipFile> Zip = NewZipFile();
    for (int U = 3; U < 3 + Units; ++U) {
      Bid += Format("row %d 2 \"单位%d\" 2 100000\n", U, U);
      std::string Name = Format("VelaFiles/Sable_%d.vela", U);
      WriteFixtureModel(Engine, UnitDefinition(U), Dir + "/src/" + Name);
      Zip->AddFile(Name, Dir + "/src/" + Name);
    }
    WriteFixtureModel(Engine, Bid, Dir + "/src/VelaFiles/Bid.Vela");
    Zip->AddFile("VelaFiles/Bid.Vela", Dir + "/src/VelaFiles/Bid.Vela");
    // The pricing file is a zip holding all unit models and the Bid model under VelaFiles/.
    File = Dir + "/基准.Pyx4";
    Zip->SaveToFile(File);

    // One extraction gives the rows the command imports.
    ResetDatabase();
    {
      TOstraConnection C(Database());
      AppendProjectInfo(C);
      TSableFileManager M(File);
      TNodeFileExtractor::ExtractFile(M, nullptr, "b", C, 0, 100);
    }
    Script = Dir + "/import.sql";
    std::ofstream S(Script);
    S << ".mode csv\n";
    for (const char* T : kTables) {
      std::string Csv = Dir + "/" + T + ".csv";
      // Each table is dumped to a CSV named after it, and the script imports that file back into
      // the table of the same name.
      Run(std::string(OSTRA_SQLITE3) + " -csv " + Database() + " \"select * from " + T + "\" > " + Csv);
      S << ".import " << Csv << " " << T << "\n";
    }
    // Rows is the total over all ten tables, and both benchmarks report it as their rows counter.
    Rows = 0;
    TOstraConnection C(Database());
    for (const char* T : kTables) Rows += int64_t(QueryFloat(C, Format("select count(*) from %s", T)));
  }
  ~TData() {
    // The engine is shut down before the folder holding its models is removed.
    TVelaEngine::Done();
    fs::remove_all(Dir);
  }
  std::string Database() const { return Dir + "/SableFiles/SableToOstra.db3"; }
  // The copy overwrites whatever the last run wrote, so every iteration starts from the same empty
  // tables.
  void ResetDatabase() const { fs::copy_file(Empty, Database(), fs::copy_options::overwrite_existing); }

  std::string Dir, Empty, File, Script;
  int64_t Rows = 0;
};

// The fixture, with its own extraction and CSV dumps, is built before the first timed loop and
// shared by both benchmarks.
TData& Data() {
  static TData D;
  return D;
}

void BM_ExtractPricingFile(benchmark::State& State) {
  TData& D = Data();
  for (auto _ : State) {
    // Only the copy of the empty database stays off the clock.
    State.PauseTiming();
    D.ResetDatabase();
    State.ResumeTiming();
    // The connection and the manager are held in unique_ptr and reset explicitly, so closing them,
    // the manager first, is timed inside the iteration.
    auto C = std::make_unique<TOstraConnection>(D.Database());
    AppendProjectInfo(*C);
    auto M = std::make_unique<TSableFileManager>(D.File);
    if (!TNodeFileExtractor::ExtractFile(*M, nullptr, "b", *C, 0, 100)) std::abort();
    M.reset();
    C.reset();
  }
  State.counters["rows"] = double(D.Rows);
}

void BM_Sqlite3ImportCsv(benchmark::State& State) {
  TData& D = Data();
  for (auto _ : State) {
    State.PauseTiming();
    D.ResetDatabase();
    State.ResumeTiming();
    // The timed command includes starting sqlite3 and reading the script through the shell
    // redirection.
    Run(std::string(OSTRA_SQLITE3) + " " + D.Database() + " < " + D.Script);
  }
  State.counters["rows"] = double(D.Rows);
}

}  // namespace

// Both sides write a database to the disk, whose other writers stretch a
// run by up to twice: the least of several repetitions of five, the two
// sides' repetitions interleaved.
BENCHMARK(BM_ExtractPricingFile)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime()->Apply([](auto* B) {
  // Each side runs 5 repetitions of 5 iterations, and MinOfRepetitions reports the least.
  B->Repetitions(5)->ComputeStatistics("min", MinOfRepetitions)->DisplayAggregatesOnly();
});
BENCHMARK(BM_Sqlite3ImportCsv)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime()->Apply([](auto* B) {
  B->Repetitions(5)->ComputeStatistics("min", MinOfRepetitions)->DisplayAggregatesOnly();
});

int main(int argc, char** argv) {
  // The extraction is paired with the CSV import, with 1.5 given as the bound for their ratio.
  return RunWithRatios(argc, argv, {{"BM_ExtractPricingFile", "BM_Sqlite3ImportCsv", 1.5}}, true);
}
