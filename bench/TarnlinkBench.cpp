// Reading every report quantity of a store of 1,000,000 records through the
// reader library's export, against reading the same records from a SQLite
// table into a vector. Both sides open their file, read everything and free
// it on each iteration; both files are in the system's file cache.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TarnStoreWriter.h"
#include "TarnlinkIntf.h"

extern "C" void SetTarnMemoryManager(TTarnGetMemProc GetMem, TTarnFreeMemProc FreeMem);
extern "C" int GetAllQtyRecords(const char* AFileName, TTarnQtyRecordDynArray* Records, char** AErrorText);

namespace {

constexpr int RecordCount = 1000000;

struct TQtyRow {
  int32_t ElementID;
  int32_t HostElementID;
  std::string QtyCode;
  double Value;
  bool IsBillQty;
  bool IsHostElement;
};

void Check(int Rc, sqlite3* Db) {
  if (Rc != SQLITE_OK && Rc != SQLITE_DONE && Rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(Db));
    std::abort();
  }
}

// One store and one database with the same records, made once per run.
class TData {
public:
  TData() {
    Dir = std::filesystem::temp_directory_path() / ("tarnlink-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Dir);
    Store = (Dir / "ProjData.Qty").string();
    Database = (Dir / "qty.db").string();
    TTarnSplitEntries Files = SampleReportQtyEntries(RecordCount);
    WriteTarnStore(Store, TarnStoreVersion71999, Files);
    sqlite3* Db;
    Check(sqlite3_open(Database.c_str(), &Db), nullptr);
    Check(sqlite3_exec(Db,
                       "CREATE TABLE Qty (ElementID INTEGER, HostElementID INTEGER, QtyCode TEXT, Value REAL,"
                       " IsBillQty INTEGER, IsHostElement INTEGER); BEGIN",
                       nullptr, nullptr, nullptr),
          Db);
    sqlite3_stmt* Ins;
    Check(sqlite3_prepare_v2(Db, "INSERT INTO Qty VALUES (?, ?, ?, ?, ?, ?)", -1, &Ins, nullptr), Db);
    for (const auto& File : Files)
      for (const TTarnReportQtyEntry& E : File) {
        sqlite3_bind_int(Ins, 1, E.ElementID);
        sqlite3_bind_int(Ins, 2, E.HostElementID);
        sqlite3_bind_text(Ins, 3, E.QtyCode.c_str(), int(E.QtyCode.size()), SQLITE_STATIC);
        sqlite3_bind_double(Ins, 4, E.Value);
        sqlite3_bind_int(Ins, 5, E.IsBillQty);
        sqlite3_bind_int(Ins, 6, E.IsHostElement);
        Check(sqlite3_step(Ins), Db);
        sqlite3_reset(Ins);
      }
    sqlite3_finalize(Ins);
    Check(sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr), Db);
    sqlite3_close(Db);
    SetTarnMemoryManager(std::malloc, std::free);
  }
  ~TData() {
    std::error_code Ec;
    std::filesystem::remove_all(Dir, Ec);
  }
  std::filesystem::path Dir;
  std::string Store;
  std::string Database;
};

TData& Data() {
  static TData D;
  return D;
}

void BM_GetAllQtyRecords(benchmark::State& State) {
  const std::string& Store = Data().Store;
  for (auto _ : State) {
    TTarnQtyRecordDynArray A{nullptr, 0};
    char* Error = nullptr;
    if (GetAllQtyRecords(Store.c_str(), &A, &Error) != tqrOk || A.Count != RecordCount) {
      State.SkipWithError(Error ? Error : "wrong record count");
      break;
    }
    benchmark::DoNotOptimize(A.Items);
    for (size_t I = 0; I < A.Count; ++I) std::free(A.Items[I].QtyCode);
    std::free(A.Items);
  }
  State.SetItemsProcessed(State.iterations() * RecordCount);
}
BENCHMARK(BM_GetAllQtyRecords)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_SQLiteSelectIntoVector(benchmark::State& State) {
  const std::string& Database = Data().Database;
  for (auto _ : State) {
    sqlite3* Db;
    Check(sqlite3_open_v2(Database.c_str(), &Db, SQLITE_OPEN_READONLY, nullptr), nullptr);
    sqlite3_stmt* Sel;
    Check(sqlite3_prepare_v2(Db,
                             "SELECT ElementID, HostElementID, QtyCode, Value, IsBillQty, IsHostElement FROM Qty",
                             -1, &Sel, nullptr),
          Db);
    std::vector<TQtyRow> Rows;
    while (sqlite3_step(Sel) == SQLITE_ROW) {
      const char* Code = reinterpret_cast<const char*>(sqlite3_column_text(Sel, 2));
      Rows.push_back({sqlite3_column_int(Sel, 0), sqlite3_column_int(Sel, 1),
                      std::string(Code, size_t(sqlite3_column_bytes(Sel, 2))), sqlite3_column_double(Sel, 3),
                      sqlite3_column_int(Sel, 4) != 0, sqlite3_column_int(Sel, 5) != 0});
    }
    sqlite3_finalize(Sel);
    sqlite3_close(Db);
    if (Rows.size() != RecordCount) {
      State.SkipWithError("wrong row count");
      break;
    }
    benchmark::DoNotOptimize(Rows.data());
  }
  State.SetItemsProcessed(State.iterations() * RecordCount);
}
BENCHMARK(BM_SQLiteSelectIntoVector)->Unit(benchmark::kMillisecond)->MinTime(3);

// Split files of 1, 2 and 4 MiB: one whose report entries all share one
// long chain (a crafted store, which the reader must refuse), and a sound one
// of the writer's records, read side by side in fresh page caches. The
// crafted store once took time quadratic in its size (5.6 s, 25 s and 115 s).
class TSizedStores {
public:
  explicit TSizedStores(int MiB) {
    Dir = std::filesystem::temp_directory_path() /
          ("tarnlink-bench-" + std::to_string(::getpid()) + "-" + std::to_string(MiB));
    std::filesystem::create_directories(Dir);
    Crafted = (Dir / "crafted" / "ProjData.Qty").string();
    Sound = (Dir / "sound" / "ProjData.Qty").string();
    std::filesystem::create_directories(Dir / "crafted");
    std::filesystem::create_directories(Dir / "sound");
    // Pages behind the header and the directories: half the chain, the rest
    // full leaves (and the second-level page and the tree's inner node).
    int Pages = MiB * 256 - 3;
    int Chain = Pages / 2;
    WriteSharedChainSplitFile(TarnSplitFileName(Crafted, 0), TarnStoreVersion71999, Chain,
                              (Pages - Chain - 2) * 254);
    // The writer's records take about 100 bytes each, leaves and blocks.
    TTarnSplitEntries All = SampleReportQtyEntries(MiB * 9000 * TarnSplitFileCount), One;
    for (auto& File : All)
      for (auto& E : File) One[0].push_back(std::move(E));
    WriteTarnStore(Sound, TarnStoreVersion71999, One, {1, 2, 3, 4, 5, 6, 7});
    SetTarnMemoryManager(std::malloc, std::free);
  }
  ~TSizedStores() {
    std::error_code Ec;
    std::filesystem::remove_all(Dir, Ec);
  }
  std::filesystem::path Dir;
  std::string Crafted, Sound;
};

TSizedStores& SizedStores(int MiB) {
  static std::map<int, std::unique_ptr<TSizedStores>> Stores;
  auto& S = Stores[MiB];
  if (!S) S = std::make_unique<TSizedStores>(MiB);
  return *S;
}

void ReadStore(benchmark::State& State, const std::string& Store, bool ExpectRefusal) {
  for (auto _ : State) {
    TTarnQtyRecordDynArray A{nullptr, 0};
    char* Error = nullptr;
    int Code = GetAllQtyRecords(Store.c_str(), &A, &Error);
    if ((Code == tqrOk) == ExpectRefusal) {
      State.SkipWithError(ExpectRefusal ? "the crafted store was read" : (Error ? Error : "refused"));
      break;
    }
    for (size_t I = 0; I < A.Count; ++I) std::free(A.Items[I].QtyCode);
    std::free(A.Items);
    std::free(Error);
  }
}

void BM_SharedChainStoreRefused(benchmark::State& State) {
  ReadStore(State, SizedStores(int(State.range(0))).Crafted, true);
}
BENCHMARK(BM_SharedChainStoreRefused)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_SoundStoreOfTheSameSize(benchmark::State& State) {
  ReadStore(State, SizedStores(int(State.range(0))).Sound, false);
}
BENCHMARK(BM_SoundStoreOfTheSameSize)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
