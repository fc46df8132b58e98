// A filter over the records of an engine table against SQLite counting the
// same rows with the same predicate: 1,000,000 records of a quantity and a
// name, (Qty > 10) and (Pos('混凝土', Name) > 0). The engine side is the
// record list a caller asks the table for (names bound to the table's
// fields); the SQLite side an in-memory table and select count(*).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "VelaData.h"
#include "VelaEngineRoot.h"

namespace {

constexpr int RowCount = 1'000'000;
const char* const Names[] = {"C30混凝土", "模板", "钢筋", "C15混凝土垫层", "砌体", "混凝土", "防水", "土方开挖"};

template <class F>
void ForEachRow(F&& Fn) {
  uint32_t Seed = 12345;
  for (int I = 0; I < RowCount; ++I) {
    Seed = Seed * 1103515245u + 12345u;
    Fn(double((Seed >> 8) % 2000) / 100.0, Names[(Seed >> 20) % 8] + std::to_string(I % 97));
  }
}

Ref<IVelaModel> BuildModel() {
  Ref<IVelaModel> M = VelaDefaultEngine()->CreateModel(false, nullptr);
  auto D = M->New("BusinessDB", "");
  M->Add(D);
  auto T = D->GetTables()->New(tkNormalTable);
  T->SetName("Item");
  auto S = T->GetTableSchema()->GetFieldSchemas();
  auto Id = S->Add(fkPrimaryKey);
  Id->SetFieldName("ID");
  Id->SetDataType(dtLongInt);
  auto Qty = S->Add(fkNormalData);
  Qty->SetFieldName("Qty");
  Qty->SetDataType(dtDouble);
  auto Name = S->Add(fkNormalData);
  Name->SetFieldName("Name");
  Name->SetDataType(dtString);
  D->GetTables()->Add(T);
  M->SetMode(gmLoad);
  auto* Impl = dynamic_cast<TVelaTable*>(T.get());
  Impl->Reserve(RowCount);
  ForEachRow([&](double Q, const std::string& N) {
    auto R = T->NewRecord();
    R->SetAsFloat("Qty", Q);
    R->SetAsString("Name", N);
    T->Append(R);
  });
  M->SetMode(gmRuntime);
  return M;
}

const char* const Filter = "(Qty > 10) and (Pos('混凝土', Name) > 0)";

void BM_RecordFilter(benchmark::State& State) {
  static Ref<IVelaModel> M = BuildModel();
  Ref<IVelaTable> T = M->FindTable("", "Item");
  int64_t Count = 0;
  for (auto _ : State) {
    Count = T->CreateRecordList(Filter, {})->GetCount();
    benchmark::DoNotOptimize(Count);
  }
  State.counters["rows"] = double(Count);
}

void Check(int Rc, sqlite3* Db) {
  if (Rc != SQLITE_OK && Rc != SQLITE_DONE && Rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(Db));
}

void BM_SQLiteCount(benchmark::State& State) {
  sqlite3* Db = nullptr;
  Check(sqlite3_open(":memory:", &Db), Db);
  Check(sqlite3_exec(Db, "create table t (Qty real, Name text); begin", nullptr, nullptr, nullptr), Db);
  sqlite3_stmt* Ins = nullptr;
  Check(sqlite3_prepare_v2(Db, "insert into t values (?, ?)", -1, &Ins, nullptr), Db);
  ForEachRow([&](double Q, const std::string& N) {
    sqlite3_bind_double(Ins, 1, Q);
    sqlite3_bind_text(Ins, 2, N.data(), int(N.size()), SQLITE_TRANSIENT);
    Check(sqlite3_step(Ins), Db);
    sqlite3_reset(Ins);
  });
  sqlite3_finalize(Ins);
  Check(sqlite3_exec(Db, "commit", nullptr, nullptr, nullptr), Db);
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

}  // namespace

BENCHMARK(BM_RecordFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteCount)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
