// Opening a master/detail data source over 100,000 masters with 9 details
// each (1,000,000 records) against SQLite stepping a prepared LEFT JOIN over
// the same rows and collecting both ids. Both sides produce the same rows:
// every master followed by its details. The data source finds the details
// through the engine's index file on the foreign key (table-backed detail)
// or through its own key hash (view-backed detail); SQLite through an index
// on the detail key. Refresh (a rebuild inside the data source's own update
// bracket), an open of a new data source and a view-backed detail are
// reported beside them. Every side runs the same iterations after an untimed
// run of its own, the repetitions interleaved, compared by their medians.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "BenchRatio.h"
#include "VelaDataSource.h"
#include "VelaEngineRoot.h"

namespace {

// 100,000 masters times 9 gives 900,000 details, 1,000,000 records in all. SQLiteDb fills the same
// counts.
constexpr int Masters = 100000;
constexpr int DetailsPerMaster = 9;

// Builds Master (ID, Name) and Detail (ID, MasterID as a foreign key to Master, Qty). The records
// are appended in gmLoad mode, and the model is returned in gmRuntime mode.
Ref<IVelaModel> BuildModel() {
  Ref<IVelaModel> M = VelaDefaultEngine()->CreateModel(false, nullptr);
  auto D = M->New("BusinessDB", "");
  M->Add(D);
  auto AddTable = [&](const char* Name) {
    auto T = D->GetTables()->New(tkNormalTable);
    T->SetName(Name);
    D->GetTables()->Add(T);
    return T;
  };
  auto Master = AddTable("Master");
  auto MS = Master->GetTableSchema()->GetFieldSchemas();
  auto MId = MS->Add(fkPrimaryKey);
  MId->SetFieldName("ID");
  MId->SetDataType(dtLongInt);
  auto MName = MS->Add(fkNormalData);
  MName->SetFieldName("Name");
  MName->SetDataType(dtString);
  auto Detail = AddTable("Detail");
  auto DS = Detail->GetTableSchema()->GetFieldSchemas();
  auto DId = DS->Add(fkPrimaryKey);
  DId->SetFieldName("ID");
  DId->SetDataType(dtLongInt);
  auto Fk = Ref<IVelaForeignKeyFieldSchema>();
  // Supports fills Fk with the new field's foreign-key interface, and the setters below use that
  // interface.
  Supports<IVelaForeignKeyFieldSchema>(DS->Add(fkForeignKey), Fk);
  Fk->SetFieldName("MasterID");
  Fk->SetDataType(dtLongInt);
  Fk->SetMasterTableName("Master");
  auto Qty = DS->Add(fkNormalData);
  Qty->SetFieldName("Qty");
  Qty->SetDataType(dtDouble);
  M->SetMode(gmLoad);
  int DetailId = 1;
  for (int I = 1; I <= Masters; ++I) {
    auto R = Master->NewRecord();
    R->GetFields(0)->SetAsInteger(I);
    R->GetFields(1)->SetAsString("M" + std::to_string(I));
    Master->Append(R);
    for (int J = 0; J < DetailsPerMaster; ++J) {
      auto X = Detail->NewRecord();
      X->GetFields(0)->SetAsInteger(DetailId++);
      X->GetFields(1)->SetAsInteger(I);
      X->GetFields(2)->SetAsFloat(J * 1.5);
      Detail->Append(X);
    }
  }
  M->SetMode(gmRuntime);
  return M;
}

// The model is built on the first call, which happens in the first benchmark's setup before its
// timed loop.
Ref<IVelaModel>& Model() {
  static Ref<IVelaModel> M = BuildModel();
  return M;
}

// Two view nodes: Master as the root, and the detail as its child linked by MasterID to ID and
// shown as a tree under each master.
Ref<TVelaDataSource> NewDataSource(bool ViewDetail) {
  Ref<IVelaTable> Master = Model()->FindTable("", "Master");
  Ref<IVelaTable> Detail = Model()->FindTable("", "Detail");
  auto Ds = MakeRef<TVelaDataSource>();
  TVelaViewInfo Root;
  Root.View = Master;
  Ds->GetViewNodes()->AddViewInfo(Root);
  TVelaViewInfo Child;
  // With ViewDetail, the child is a new view created over Detail; otherwise it is the Detail table
  // itself.
  Child.View = ViewDetail ? Detail->CreateView("") : Ref<IVelaView>(Detail);
  Child.MasterView = Master;
  Child.ForeignKeyFieldName = "MasterID";
  Child.MasterPrimaryKeyFieldName = "ID";
  Child.IsTreeWithMasterView = true;
  Ds->GetViewNodes()->AddViewInfo(Child);
  return Ds;
}

void BM_DataSourceOpen(benchmark::State& State) {
  Ref<TVelaDataSource> Ds = NewDataSource(false);
  // An untimed first open. The timed loop then opens the same data source again, and the rows
  // counter reports the row nodes left by the last open.
  Ds->Open();
  for (auto _ : State) {
    Ds->Open();
    benchmark::DoNotOptimize(Ds->GetRowNodes()->GetCount());
  }
  State.counters["rows"] = Ds->GetRowNodes()->GetCount();
  Ds->Close();
}

// A new data source every time: row nodes allocated, no records to reuse.
void BM_DataSourceOpenFresh(benchmark::State& State) {
  // The warm-up source lives in its own block, so it is released before the timed loop starts.
  int Rows = 0;
  {
    Ref<TVelaDataSource> Warm = NewDataSource(false);
    Warm->Open();
    Warm->Close();
  }
  for (auto _ : State) {
    // Creating the data source, opening it and closing it all fall inside the clock.
    Ref<TVelaDataSource> Ds = NewDataSource(false);
    Ds->Open();
    Rows = Ds->GetRowNodes()->GetCount();
    Ds->Close();
  }
  State.counters["rows"] = Rows;
}

void BM_DataSourceOpenViewDetail(benchmark::State& State) {
  Ref<TVelaDataSource> Ds = NewDataSource(true);
  Ds->Open();
  for (auto _ : State) {
    Ds->Open();
    benchmark::DoNotOptimize(Ds->GetRowNodes()->GetCount());
  }
  State.counters["rows"] = Ds->GetRowNodes()->GetCount();
  Ds->Close();
}

void BM_DataSourceRefresh(benchmark::State& State) {
  Ref<TVelaDataSource> Ds = NewDataSource(false);
  Ds->Open();
  // The source is opened, then refreshed once outside the clock, so the timed refreshes start from
  // a data source that has already been refreshed.
  Ds->Refresh();
  for (auto _ : State) {
    Ds->Refresh();
    benchmark::DoNotOptimize(Ds->GetRowNodes()->GetCount());
  }
  State.counters["rows"] = Ds->GetRowNodes()->GetCount();
  Ds->Close();
}

// One in-memory database, built on the first call and then reused. The rows go in within one
// transaction, and the index is created after the commit, so the inserts do not update it.
sqlite3* SQLiteDb() {
  static sqlite3* Db = [] {
    sqlite3* D = nullptr;
    sqlite3_open(":memory:", &D);
    sqlite3_exec(D,
                 "create table master(id integer primary key, name text);"
                 "create table detail(id integer primary key, master_id integer, qty real);",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(D, "begin", nullptr, nullptr, nullptr);
    sqlite3_stmt* M = nullptr;
    sqlite3_stmt* X = nullptr;
    sqlite3_prepare_v2(D, "insert into master values(?, ?)", -1, &M, nullptr);
    sqlite3_prepare_v2(D, "insert into detail values(?, ?, ?)", -1, &X, nullptr);
    int DetailId = 1;
    for (int I = 1; I <= Masters; ++I) {
      const std::string Name = "M" + std::to_string(I);
      sqlite3_bind_int(M, 1, I);
      // SQLITE_TRANSIENT makes SQLite copy Name, which is a new string on each pass of the loop.
      sqlite3_bind_text(M, 2, Name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(M);
      sqlite3_reset(M);
      for (int J = 0; J < DetailsPerMaster; ++J) {
        sqlite3_bind_int(X, 1, DetailId++);
        sqlite3_bind_int(X, 2, I);
        sqlite3_bind_double(X, 3, J * 1.5);
        sqlite3_step(X);
        sqlite3_reset(X);
      }
    }
    sqlite3_finalize(M);
    sqlite3_finalize(X);
    sqlite3_exec(D, "commit; create index detail_master on detail(master_id);", nullptr, nullptr, nullptr);
    return D;
  }();
  return Db;
}

void BM_SQLiteLeftJoin(benchmark::State& State) {
  sqlite3* Db = SQLiteDb();
  sqlite3_stmt* S = nullptr;
  // Each master comes out with each of its details, 9 rows per master and 900,000 rows in all,
  // since every master has details.
  sqlite3_prepare_v2(Db, "select m.id, d.id from master m left join detail d on d.master_id = m.id", -1, &S,
                     nullptr);
  std::vector<std::pair<int, int>> Ids;
  auto Join = [&] {
    Ids.clear();
    Ids.reserve(size_t(Masters) * DetailsPerMaster);
    while (sqlite3_step(S) == SQLITE_ROW) Ids.emplace_back(sqlite3_column_int(S, 0), sqlite3_column_int(S, 1));
    // The reset lets the next Join step the same prepared statement from its first row again.
    sqlite3_reset(S);
    benchmark::DoNotOptimize(Ids.data());
  };
  // An untimed warm-up run; the rows counter reports the last timed run.
  Join();
  for (auto _ : State) Join();
  State.counters["rows"] = double(Ids.size());
  sqlite3_finalize(S);
}

}  // namespace

// Five iterations per repetition and three repetitions, plus a "min" statistic from
// MinOfRepetitions. NAME must produce the run names that these settings give, because
// RunWithRatios matches the pairs by name.
#define RUNS \
  Iterations(5)->Repetitions(3)->ComputeStatistics("min", MinOfRepetitions)->Unit(benchmark::kMillisecond)
#define NAME(F) #F "/iterations:5/repeats:3"
BENCHMARK(BM_DataSourceOpen)->RUNS;
BENCHMARK(BM_SQLiteLeftJoin)->RUNS;
BENCHMARK(BM_DataSourceRefresh)->RUNS;
BENCHMARK(BM_DataSourceOpenFresh)->RUNS;
BENCHMARK(BM_DataSourceOpenViewDetail)->RUNS;

int main(int argc, char** argv) {
  // Each data-source benchmark is paired with the SQLite join. Only the plain open carries the
  // goal 1.5; the others are given 0.
  return RunWithRatios(argc, argv,
                       {{NAME(BM_DataSourceOpen), NAME(BM_SQLiteLeftJoin), 1.5},
                        {NAME(BM_DataSourceRefresh), NAME(BM_SQLiteLeftJoin), 0},
                        {NAME(BM_DataSourceOpenFresh), NAME(BM_SQLiteLeftJoin), 0},
                        {NAME(BM_DataSourceOpenViewDetail), NAME(BM_SQLiteLeftJoin), 0}},
                       true);
}
