// A record filter evaluated by the expression engine against SQLite
// counting the same rows with the same predicate: 1,000,000 rows of a
// quantity and a name, (Qty > 10) and (Pos('混凝土', Name) > 0). Both sides
// hold the rows in memory before timing starts; the engine reads them
// through a binder, as a record context does.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "KexData.h"
#include "KexEngine.h"

namespace {

constexpr int RowCount = 1'000'000;

struct TRow {
  double Qty;
  std::string Name;
};

const std::vector<TRow>& Rows() {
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

class TRowBinder : public TInterfacedObject, public virtual IKexBinder {
public:
  const TRow* Row = nullptr;
  bool BindVar(IKexVarNode* Node) override {
    if (SameText(Node->GetVarCode(), "Qty")) Node->SetDataType(edtFloat), Node->SetTag(0);
    else if (SameText(Node->GetVarCode(), "Name")) Node->SetDataType(edtString), Node->SetTag(1);
    else return false;
    return true;
  }
  void GetVarValue(IKexVarNode* Node, IKexData* Value) override {
    if (Node->GetTag() == 0) Value->SetAsFloat(Row->Qty);
    else Value->SetAsString(Row->Name);
  }
};

const char* const Filter = "(Qty > 10) and (Pos('混凝土', Name) > 0)";

void BM_KexFilter(benchmark::State& State) {
  const std::vector<TRow>& R = Rows();
  Ref<IKexEngine> Engine = KexCreateEngine();
  auto Binder = MakeRef<TRowBinder>();
  Ref<IKexParser> P = Engine->CreateParser();
  P->SetBinder(Ref<IKexBinder>(Binder.get()));
  P->SetExpression(Filter);
  Ref<IKexData> Result = P->GetResult();
  int64_t Count = 0;
  for (auto _ : State) {
    Count = 0;
    for (const TRow& Row : R) {
      Binder->Row = &Row;
      P->Evaluate();
      if (Result->GetAsBoolean()) ++Count;
    }
    benchmark::DoNotOptimize(Count);
  }
  State.counters["rows"] = double(Count);
}

void Check(int Rc, sqlite3* Db) {
  if (Rc != SQLITE_OK && Rc != SQLITE_DONE && Rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(Db));
}

void BM_SQLiteCount(benchmark::State& State) {
  const std::vector<TRow>& R = Rows();
  sqlite3* Db = nullptr;
  Check(sqlite3_open(":memory:", &Db), Db);
  Check(sqlite3_exec(Db, "create table t (Qty real, Name text); begin", nullptr, nullptr, nullptr), Db);
  sqlite3_stmt* Ins = nullptr;
  Check(sqlite3_prepare_v2(Db, "insert into t values (?, ?)", -1, &Ins, nullptr), Db);
  for (const TRow& Row : R) {
    sqlite3_bind_double(Ins, 1, Row.Qty);
    sqlite3_bind_text(Ins, 2, Row.Name.data(), int(Row.Name.size()), SQLITE_STATIC);
    Check(sqlite3_step(Ins), Db);
    sqlite3_reset(Ins);
  }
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

BENCHMARK(BM_KexFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteCount)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
