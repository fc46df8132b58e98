// Reading a large project of the budget software as the converter reads it:
// Yss in OrderNo order with its GlFx and DetailFX rows following each row,
// then GljTotal in SortType;OrigCode;ExtCode order, through TdmlData (our
// Paradox reader, orders built in memory on opening). Beside it, SQLite
// reads the same rows in the same orders from a file with those indexes,
// through its C API. Both open their files afresh in every iteration and
// read the same fields of every row.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "CobaltProjectFixture.h"
#include "udmlData.h"

namespace fs = std::filesystem;
using namespace cobalt_fixture;

namespace {

constexpr int YssRows = 50000;
constexpr int DetailsPerYss = 4;  // GlFx and DetailFX 200,000 each
constexpr int GljTotalRows = 10000;

struct TData {
  std::string Dir;
  std::string Project, Library, Db;

  TData() {
    Dir = (fs::temp_directory_path() / ("VelalinkBench." + std::to_string(::getpid()))).string();
    Project = Dir + "/prj";
    Library = Dir + "/lib";
    Db = Dir + "/project.db3";
    fs::create_directories(Library + "/Database/System");
    fs::create_directories(Library + "/Database/System93");
    // The fixed seed makes every run build the same rows. Order holds 1..YssRows in shuffled
    // order, and its entries are handed out one per Yss row.
    std::mt19937 Rng(7);
    std::vector<int> Order(YssRows);
    for (int I = 0; I < YssRows; ++I) Order[size_t(I)] = I + 1;
    std::shuffle(Order.begin(), Order.end(), Rng);
    TProject P;
    auto& Yss = P.Tables["Yss.DB"].Rows;
    Yss.clear();
    // I / 20 steps up once every twenty rows, and the next argument is 1 only on rows 0, 20, 40
    // and so on.
    for (int I = 0; I < YssRows; ++I)
      Yss.push_back(YssRow(I + 1, I / 20, I % 20 ? 0 : 1, Order[size_t(I)], "B" + std::to_string(I), I * 0.5));
    auto& GlFx = P.Tables["GlFx.DB"].Rows;
    auto& DetailFx = P.Tables["DetailFX.DB"].Rows;
    GlFx.clear();
    DetailFx.clear();
    // Each GlFx row and its DetailFX twin point at a random InnCode in 1..YssRows. The 200,000
    // rows per table spread about four per Yss row on average, so some Yss rows get none and
    // others several.
    for (int I = 0; I < YssRows * DetailsPerYss; ++I) {
      int Inn = int(Rng() % YssRows) + 1;
      std::string Code = "C" + std::to_string(Rng() % 5000);
      GlFx.push_back({Inn, Code, Code + "D"});
      DetailFx.push_back({Inn, Code, Code, "", "材料", double(I % 100) / 4});
    }
    auto& Glj = P.Tables["GljTotal.DB"].Rows;
    Glj.clear();
    // The three strings come from small pools of 3, 3000 and 4 values, so many rows repeat values
    // and the three-key order has many ties.
    for (int I = 0; I < GljTotalRows; ++I)
      Glj.push_back(
          GljTotalRow(std::to_string(1 + Rng() % 3), "M" + std::to_string(Rng() % 3000), std::to_string(I % 4)));
    // Both stores are written from the same TProject, so the Paradox files and the SQLite file
    // hold identical rows.
    P.Write(Project);
    WriteSqlite(P);
  }
  ~TData() {
    std::error_code Ec;
    fs::remove_all(Dir, Ec);
  }

  static void Exec(sqlite3* H, const char* Sql) {
    char* Err = nullptr;
    // Any setup statement that fails aborts the data build by throwing. The SQL text itself is the
    // message when SQLite gives none.
    if (sqlite3_exec(H, Sql, nullptr, nullptr, &Err) != SQLITE_OK) throw std::runtime_error(Err ? Err : Sql);
  }

  void WriteSqlite(const TProject& P) {
    sqlite3* H = nullptr;
    sqlite3_open(Db.c_str(), &H);
    // One transaction covers all 460,000 inserts (50,000 + 200,000 + 200,000 + 10,000). Without
    // it, each insert would commit on its own.
    Exec(H, "BEGIN");
    Exec(H, "CREATE TABLE yss (InnCode INTEGER, OrderNo INTEGER, BH TEXT, Name TEXT, Amount REAL, Price REAL)");
    Exec(H, "CREATE TABLE glfx (YssInnCode INTEGER, Code TEXT, DetailCode TEXT)");
    Exec(H, "CREATE TABLE detailfx (YssInnCode INTEGER, Code TEXT, OrigCode TEXT, Amount REAL)");
    Exec(H,
         "CREATE TABLE gljtotal (Code TEXT, OrigCode TEXT, ExtCode TEXT, SortType TEXT, Name TEXT, Price REAL, "
         "Amount REAL)");
    // Columns maps each SQL parameter, in order, to a column index of the Paradox row. In
    // gljtotal, parameter 4 (SortType) takes row column 7.
    auto Insert = [&](const char* Sql, const std::vector<TParadoxRow>& Rows, const std::vector<int>& Columns) {
      sqlite3_stmt* S = nullptr;
      sqlite3_prepare_v2(H, Sql, -1, &S, nullptr);
      for (const TParadoxRow& R : Rows) {
        for (size_t C = 0; C < Columns.size(); ++C) {
          const TParadoxValue& V = R[size_t(Columns[C])];
          // A null value binds as NULL and a value with text binds as text. A value whose Text is
          // empty binds as its Number.
          if (V.Null)
            sqlite3_bind_null(S, int(C) + 1);
          else if (!V.Text.empty())
            sqlite3_bind_text(S, int(C) + 1, V.Text.c_str(), -1, SQLITE_TRANSIENT);
          else
            sqlite3_bind_double(S, int(C) + 1, V.Number);
        }
        sqlite3_step(S);
        sqlite3_reset(S);
      }
      sqlite3_finalize(S);
    };
    Insert("INSERT INTO yss VALUES (?,?,?,?,?,?)", P.Tables.at("Yss.DB").Rows, {0, 3, 4, 5, 10, 11});
    Insert("INSERT INTO glfx VALUES (?,?,?)", P.Tables.at("GlFx.DB").Rows, {0, 1, 2});
    Insert("INSERT INTO detailfx VALUES (?,?,?,?)", P.Tables.at("DetailFX.DB").Rows, {0, 1, 2, 5});
    Insert("INSERT INTO gljtotal VALUES (?,?,?,?,?,?,?)", P.Tables.at("GljTotal.DB").Rows, {0, 1, 2, 7, 3, 11, 10});
    // The indexes are built after the rows are loaded. They match the ORDER BY and WHERE clauses
    // of the reading side, so SQLite can walk them instead of sorting.
    Exec(H, "CREATE INDEX yss_order ON yss (OrderNo)");
    Exec(H, "CREATE INDEX glfx_master ON glfx (YssInnCode, Code)");
    Exec(H, "CREATE INDEX detailfx_master ON detailfx (YssInnCode, Code)");
    Exec(H, "CREATE INDEX gljtotal_order ON gljtotal (SortType, OrigCode, ExtCode)");
    Exec(H, "COMMIT");
    sqlite3_close(H);
  }
};

// The data is built on the first call and shared by both benchmarks. The static's destructor
// deletes the folder at program exit.
TData& Data() {
  static TData D;
  return D;
}

void BM_VelalinkTables(benchmark::State& State) {
  TData& D = Data();
  for (auto _ : State) {
    // A fresh TdmlData on every iteration puts opening the files and building their orders inside
    // the measured time.
    TdmlData M(D.Library);
    if (!M.ConnectDB(D.Project)) throw std::runtime_error(M.GetLastError());
    double Sum = 0;
    size_t Bytes = 0;
    int Details = 0;
    TParadoxTable& Yss = *M.tblYss;
    // The field references are resolved once per iteration, outside the row loops, so the per-row
    // work is only reading values.
    TParadoxField &Inn = Yss.FieldByName("InnCode"), &BH = Yss.FieldByName("BH"), &Name = Yss.FieldByName("Name"),
                  &Amount = Yss.FieldByName("Amount"), &Price = Yss.FieldByName("Price");
    TParadoxField &GCode = M.tblGlFx->FieldByName("Code"), &GDetail = M.tblGlFx->FieldByName("DetailCode");
    TParadoxField &DCode = M.tblDetailFx->FieldByName("Code"), &DOrig = M.tblDetailFx->FieldByName("OrigCode"),
                  &DAmount = M.tblDetailFx->FieldByName("Amount");
    for (Yss.First(); !Yss.Eof(); Yss.Next()) {
      Sum += Inn.AsInteger() + Amount.AsFloat() + Price.AsFloat();
      Bytes += BH.AsString().size() + Name.AsString().size();
      // These inner loops run from First to Eof of the detail tables for each Yss row. The count
      // check below passes only if each pass sees just the current row's details; a pass over
      // every detail row would give 50,000 × 400,000.
      for (M.tblGlFx->First(); !M.tblGlFx->Eof(); M.tblGlFx->Next(), ++Details)
        Bytes += GCode.AsString().size() + GDetail.AsString().size();
      for (M.tblDetailFx->First(); !M.tblDetailFx->Eof(); M.tblDetailFx->Next(), ++Details) {
        Bytes += DCode.AsString().size() + DOrig.AsString().size();
        Sum += DAmount.AsFloat();
      }
    }
    TParadoxTable& Glj = *M.tblGljTotal;
    for (Glj.First(); !Glj.Eof(); Glj.Next()) {
      Bytes += Glj.FieldByName("Code").AsString().size() + Glj.FieldByName("Name").AsString().size();
      Sum += Glj.FieldByName("Price").AsFloat() + Glj.FieldByName("Amount").AsFloat();
    }
    // Each of the 200,000 GlFx and 200,000 DetailFX rows must be visited exactly once, giving
    // 400,000.
    if (Details != 2 * YssRows * DetailsPerYss) throw std::runtime_error("details missed");
    benchmark::DoNotOptimize(Sum);
    benchmark::DoNotOptimize(Bytes);
  }
}

void BM_SQLiteTables(benchmark::State& State) {
  TData& D = Data();
  for (auto _ : State) {
    sqlite3* H = nullptr;
    // The database is opened read-only and afresh on every iteration, matching the Paradox side.
    sqlite3_open_v2(D.Db.c_str(), &H, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *Yss = nullptr, *GlFx = nullptr, *DetailFx = nullptr, *Glj = nullptr;
    sqlite3_prepare_v2(H, "SELECT InnCode, BH, Name, Amount, Price FROM yss ORDER BY OrderNo", -1, &Yss, nullptr);
    // The detail statements are prepared once and rebound for every Yss row. ORDER BY Code follows
    // the (YssInnCode, Code) index.
    sqlite3_prepare_v2(H, "SELECT Code, DetailCode FROM glfx WHERE YssInnCode = ? ORDER BY Code", -1, &GlFx, nullptr);
    sqlite3_prepare_v2(H, "SELECT Code, OrigCode, Amount FROM detailfx WHERE YssInnCode = ? ORDER BY Code", -1,
                       &DetailFx, nullptr);
    sqlite3_prepare_v2(H, "SELECT Code, Name, Price, Amount FROM gljtotal ORDER BY SortType, OrigCode, ExtCode", -1,
                       &Glj, nullptr);
    double Sum = 0;
    size_t Bytes = 0;
    int Details = 0;
    while (sqlite3_step(Yss) == SQLITE_ROW) {
      int Inn = sqlite3_column_int(Yss, 0);
      Sum += Inn + sqlite3_column_double(Yss, 3) + sqlite3_column_double(Yss, 4);
      // The text is copied into a std::string so that this side pays for a copy, as AsString does
      // on the other side.
      Bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(Yss, 1))).size() +
               std::string(reinterpret_cast<const char*>(sqlite3_column_text(Yss, 2))).size();
      sqlite3_bind_int(GlFx, 1, Inn);
      while (sqlite3_step(GlFx) == SQLITE_ROW) {
        ++Details;
        Bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(GlFx, 0))).size() +
                 std::string(reinterpret_cast<const char*>(sqlite3_column_text(GlFx, 1))).size();
      }
      // The statement must be reset before it can be rebound and stepped for the next Yss row.
      sqlite3_reset(GlFx);
      sqlite3_bind_int(DetailFx, 1, Inn);
      while (sqlite3_step(DetailFx) == SQLITE_ROW) {
        ++Details;
        Bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(DetailFx, 0))).size() +
                 std::string(reinterpret_cast<const char*>(sqlite3_column_text(DetailFx, 1))).size();
        Sum += sqlite3_column_double(DetailFx, 2);
      }
      sqlite3_reset(DetailFx);
    }
    while (sqlite3_step(Glj) == SQLITE_ROW) {
      Bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(Glj, 0))).size() +
               std::string(reinterpret_cast<const char*>(sqlite3_column_text(Glj, 1))).size();
      Sum += sqlite3_column_double(Glj, 2) + sqlite3_column_double(Glj, 3);
    }
    // Every statement is finalized before closing, since sqlite3_close refuses to close a
    // connection with unfinalized statements.
    for (sqlite3_stmt* S : {Yss, GlFx, DetailFx, Glj}) sqlite3_finalize(S);
    sqlite3_close(H);
    // The same 400,000 count confirms that every detail row was read once through its parent's
    // InnCode.
    if (Details != 2 * YssRows * DetailsPerYss) throw std::runtime_error("details missed");
    benchmark::DoNotOptimize(Sum);
    benchmark::DoNotOptimize(Bytes);
  }
}

}  // namespace

// Both benchmarks report in milliseconds, and the library chooses how many iterations to run.
BENCHMARK(BM_VelalinkTables)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteTables)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
