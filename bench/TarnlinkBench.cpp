// Reading every report quantity of a store of 1,000,000 records through the
// reader library's export, against reading the same records from a SQLite
// table into a vector. Both sides open their file, read everything and free
// it on each iteration; both files are in the system's file cache.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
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

}  // namespace

BENCHMARK_MAIN();
