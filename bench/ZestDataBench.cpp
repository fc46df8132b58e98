// A generated script of 5,000 data statements (SELECT with two joins, WHERE,
// GROUP BY and ORDER BY; INSERT with VALUES and with SELECT; UPDATE; DELETE;
// CREATE TABLE; CREATE INDEX) parsed and checked by the script language, side
// by side with SQLite preparing the same statements (field definitions in
// SQLite's form) against a database file that holds the tables they use.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ZestParser.h"
#include "ZestRoutines.h"
#include "ZestStatements.h"

namespace {

// Both the script and the SQL list get exactly this many statements, and the "statements" counter
// of the script benchmark reports this constant.
constexpr int StatementCount = 5000;

// Script holds every statement, each followed by ";\n". Sql holds the same statements one per
// entry with no terminator, because each is prepared on its own.
struct TWorkload {
  std::string Script;
  std::vector<std::string> Sql;  // the same statements, one each
};

// The function-local static is built on the first call, so generating the text stays outside every
// timed loop and both benchmarks share one workload.
const TWorkload& Workload() {
  static const TWorkload W = [] {
    TWorkload W;
    // Both appends the script's spelling and SQLite's spelling, in the same order; Same uses one
    // text for both.
    auto Both = [&](const std::string& Zest, const std::string& Sql) {
      W.Script += Zest + ";\n";
      W.Sql.push_back(Sql);
    };
    auto Same = [&](const std::string& S) { Both(S, S); };
    for (int I = 0; I < StatementCount; ++I) {
      const std::string N = std::to_string(I);
      // I % 7 picks the kind, so each kind comes about 714 times. For example, I = 12 gives 5,
      // which makes CREATE TABLE New12.
      switch (I % 7) {
        case 0:
          Same("SELECT i.Name, Sum(i.Qty) AS Total, Max(i.Price) AS Top FROM Items i INNER JOIN Cats c ON c.Id = "
               "i.CatId LEFT JOIN Units u ON u.Id = i.UnitId WHERE i.Price > " + N +
               " AND c.Name <> 'x' GROUP BY i.Name ORDER BY Total DESC, i.Name");
          break;
        case 1: Same("INSERT INTO Items (Name, Price, Qty, CatId) VALUES ('item" + N + "', 1.5, " + N + ", 3)"); break;
        case 2:
          Same("INSERT INTO Items (Name, Price) SELECT Name, Price * 2 FROM Items WHERE Qty > " + N +
               " AND CatId = 2");
          break;
        case 3: Same("UPDATE Items SET Price = Price * 1.1, Qty = Qty + 1 WHERE Id = " + N + " AND Qty < 100"); break;
        case 4: Same("DELETE FROM Items WHERE Qty < " + N + " AND Price = 0"); break;
        // Only the table definition differs between the two: "Name: Type" against SQLite's "Name
        // TYPE", IDENTITY against AUTOINCREMENT, String(50) against VARCHAR(50), and Float against
        // REAL.
        case 5:
          Both("CREATE TABLE New" + N +
                   " (Id: Integer IDENTITY PRIMARY KEY, Name: String(50) NOT NULL, Price: Float DEFAULT (0), "
                   "CatId: Integer REFERENCES Cats)",
               "CREATE TABLE New" + N +
                   " (Id INTEGER PRIMARY KEY AUTOINCREMENT, Name VARCHAR(50) NOT NULL, Price REAL DEFAULT (0), "
                   "CatId INTEGER REFERENCES Cats)");
          break;
        default: Same("CREATE INDEX ix" + N + " ON Items (Name, Price DESC)"); break;
      }
    }
    return W;
  }();
  return W;
}

void UseEngine() { setenv("VelaEngine", OSTRA_ENGINE_LIBRARY, 1); }

void BM_ZestParseAndCheck(benchmark::State& State) {
  UseEngine();
  const TWorkload& W = Workload();
  TZestParser::GetKexEngine();
  // Each iteration parses into a fresh map and checks with a fresh context, so nothing carries
  // over from one iteration to the next.
  for (auto _ : State) {
    TZestMapInfos Map;
    auto List = TZestParser::Parse(W.Script, &Map, 1);
    TZestCheckContext Context;
    List->Check("", &Context, &Map);
    benchmark::DoNotOptimize(List->Count());
  }
  State.counters["statements"] = StatementCount;
}

void BM_SQLitePrepare(benchmark::State& State) {
  const TWorkload& W = Workload();
  // mkstemp fills in the XXXXXX and creates the file. Only the path is needed, so the descriptor
  // is closed at once.
  char Path[] = "/tmp/ZestDataBenchXXXXXX";
  const int Fd = mkstemp(Path);
  if (Fd >= 0) close(Fd);
  sqlite3* Db = nullptr;
  sqlite3_open(Path, &Db);
  // SQLite resolves table and column names while preparing, so the tables the statements name must
  // exist first.
  sqlite3_exec(Db,
               "CREATE TABLE Cats (Id INTEGER PRIMARY KEY, Name TEXT);"
               "CREATE TABLE Units (Id INTEGER PRIMARY KEY, Code TEXT);"
               "CREATE TABLE Items (Id INTEGER PRIMARY KEY, Name TEXT, Price REAL, Qty INTEGER, CatId INTEGER, "
               "UnitId INTEGER);",
               nullptr, nullptr, nullptr);
  for (auto _ : State) {
    for (const std::string& S : W.Sql) {
      sqlite3_stmt* Stmt = nullptr;
      // Statements are only prepared and finalized, never stepped. The inserts, updates and CREATE
      // statements therefore leave the schema as it is for every iteration.
      if (sqlite3_prepare_v2(Db, S.c_str(), int(S.size()), &Stmt, nullptr) != SQLITE_OK) {
        // After SkipWithError the benchmark loop stops at its next check; break ends the current
        // pass.
        State.SkipWithError((std::string("prepare failed: ") + sqlite3_errmsg(Db) + " in " + S).c_str());
        break;
      }
      sqlite3_finalize(Stmt);
    }
  }
  sqlite3_close(Db);
  // The temporary file is removed after the database is closed.
  unlink(Path);
  State.counters["statements"] = double(W.Sql.size());
}

}  // namespace

BENCHMARK(BM_ZestParseAndCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLitePrepare)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
