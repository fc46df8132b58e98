// The rows and the SQLite baseline of the filter benchmarks: 1,000,000 rows
// of a quantity and a name, filtered by (Qty > 10) and (Pos('混凝土', Name) > 0);
// SQLite finds the same rows of an in-memory table with the same predicate,
// counting them or collecting their rowids.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace filterbench {

constexpr int RowCount = 1'000'000;

const char* const Filter = "(Qty > 10) and (Pos('混凝土', Name) > 0)";

struct TRow {
  double Qty;
  std::string Name;
};

inline const std::vector<TRow>& Rows() {
  static const std::vector<TRow> R = [] {
    const char* Names[] = {"C30混凝土", "模板", "钢筋", "C15混凝土垫层", "砌体", "混凝土", "防水", "土方开挖"};
    std::vector<TRow> V;
    V.reserve(RowCount);
    uint32_t Seed = 12345;
    for (int I = 0; I < RowCount; ++I) {
      Seed = Seed * 1103515245u + 12345u;
      V.push_back({double((Seed >> 8) % 2000) / 100.0, Names[(Seed >> 20) % 8] + std::to_string(I % 97)});
    }
    return V;
  }();
  return R;
}

inline void Check(int Rc, sqlite3* Db) {
  if (Rc != SQLITE_OK && Rc != SQLITE_DONE && Rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(Db));
}

// An in-memory SQLite database holding the rows in table t (Qty, Name).
inline sqlite3* OpenRowsDatabase() {
  sqlite3* Db = nullptr;
  Check(sqlite3_open(":memory:", &Db), Db);
  Check(sqlite3_exec(Db, "create table t (Qty real, Name text); begin", nullptr, nullptr, nullptr), Db);
  sqlite3_stmt* Ins = nullptr;
  Check(sqlite3_prepare_v2(Db, "insert into t values (?, ?)", -1, &Ins, nullptr), Db);
  for (const TRow& Row : Rows()) {
    sqlite3_bind_double(Ins, 1, Row.Qty);
    sqlite3_bind_text(Ins, 2, Row.Name.data(), int(Row.Name.size()), SQLITE_STATIC);
    Check(sqlite3_step(Ins), Db);
    sqlite3_reset(Ins);
  }
  sqlite3_finalize(Ins);
  Check(sqlite3_exec(Db, "commit", nullptr, nullptr, nullptr), Db);
  return Db;
}

// The count of the matching rows: the baseline of a filter that only
// decides.
inline void BM_SQLiteCount(benchmark::State& State) {
  sqlite3* Db = OpenRowsDatabase();
  sqlite3_stmt* Q = nullptr;
  Check(sqlite3_prepare_v2(Db, "select count(*) from t where (Qty > 10) and (instr(Name, '混凝土') > 0)", -1, &Q,
                           nullptr),
        Db);
  int64_t Count = 0;
  for (auto _ : State) {
    Check(sqlite3_step(Q), Db);
    Count = sqlite3_column_int64(Q, 0);
    sqlite3_reset(Q);
    benchmark::DoNotOptimize(Count);
  }
  sqlite3_finalize(Q);
  sqlite3_close(Db);
  State.counters["rows"] = double(Count);
}

// The rowids of the matching rows collected into a fresh vector: the
// baseline of a filter that hands out the list of matching records.
inline void BM_SQLiteRowids(benchmark::State& State) {
  sqlite3* Db = OpenRowsDatabase();
  sqlite3_stmt* Q = nullptr;
  Check(sqlite3_prepare_v2(Db, "select rowid from t where (Qty > 10) and (instr(Name, '混凝土') > 0)", -1, &Q,
                           nullptr),
        Db);
  size_t Count = 0;
  for (auto _ : State) {
    std::vector<int64_t> Ids;
    int Rc;
    while ((Rc = sqlite3_step(Q)) == SQLITE_ROW) Ids.push_back(sqlite3_column_int64(Q, 0));
    Check(Rc, Db);
    sqlite3_reset(Q);
    Count = Ids.size();
    benchmark::DoNotOptimize(Ids.data());
  }
  sqlite3_finalize(Q);
  sqlite3_close(Db);
  State.counters["rows"] = double(Count);
}

}  // namespace filterbench
