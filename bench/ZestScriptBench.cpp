// A generated script of 20,000 statements (declarations, constants,
// function declarations, assignments with arithmetic and built-in and
// declared function calls, IF/ELSE IF blocks) parsed and checked by the
// script language, side by side with SQLite preparing one "SELECT <expr>"
// per expression of the same script ("@" variables are SQLite parameters,
// functions under SQLite's names, the declared functions registered with
// SQLite). The write-back of the parsed script is timed on its own.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ZestParser.h"
#include "ZestRoutines.h"
#include "ZestStatements.h"

namespace {

// N counts each declaration and each generated statement, and a whole IF/ELSE IF/ELSE chain counts
// as one.
constexpr int StatementCount = 20000;
// Func0 to Func19 are declared in the script and registered with SQLite, both taking two
// arguments.
constexpr int DeclaredFunctions = 20;

// SqlExprs gets one entry per Expr call, so it holds more entries than there are statements: an IF
// chain adds four.
struct TWorkload {
  std::string Script;
  std::vector<std::string> SqlExprs;  // one per expression of the script
};

// Each expression in both spellings: the language's and SQLite's.
struct TExprPair {
  std::string Zest, Sql;
};

// The two spellings differ only in function-name case. For example, I = 100 gives A = 3, B = 700 %
// 89 = 77, F = 0 and I % 13 = 9, which makes "(@v3 + 9) * 2 - Round(@f77, 2) + Func0(@f3, 1.5)".
TExprPair Arith(int I) {
  const int A = I % 97, B = (I * 7) % 89, F = I % DeclaredFunctions;
  const std::string Head = "(@v" + std::to_string(A) + " + " + std::to_string(I % 13) + ") * 2 - ";
  return {Head + "Round(@f" + std::to_string(B) + ", 2) + Func" + std::to_string(F) + "(@f" + std::to_string(A) +
              ", 1.5)",
          Head + "round(@f" + std::to_string(B) + ", 2) + Func" + std::to_string(F) + "(@f" + std::to_string(A) +
              ", 1.5)"};
}

// SQLite's upper stands for UpperCase, and its two-argument max is its scalar max.
TExprPair Text(int I) {
  const std::string S = "'item" + std::to_string(I) + "'";
  return {"Length(UpperCase(" + S + ")) + Max(@v" + std::to_string(I % 97) + ", 3)",
          "length(upper(" + S + ")) + max(@v" + std::to_string(I % 97) + ", 3)"};
}

const TWorkload& Workload() {
  static const TWorkload W = [] {
    TWorkload W;
    std::string& S = W.Script;
    // Expr records SQLite's spelling and returns the script's, so the SQL list follows the
    // script's order of expressions.
    auto Expr = [&](const TExprPair& P) {
      W.SqlExprs.push_back(P.Sql);
      return P.Zest;
    };
    // The 20 function declarations and 194 variable declarations make N = 214 before the main
    // loop, which then adds 19,786 statements.
    int N = 0;
    for (int F = 0; F < DeclaredFunctions; ++F, ++N)
      S += "DECLARE FUNCTION Func" + std::to_string(F) + "(@x, @y: Float): Float;\n";
    // These declarations cover @v0 to @v96 and @f0 to @f96, every index that I % 97 and (I * 7) %
    // 89 can produce.
    for (int V = 0; V < 97; ++V, N += 2) {
      S += "DECLARE @v" + std::to_string(V) + ": Integer = " + Expr({std::to_string(V), std::to_string(V)}) + ";\n";
      S += "DECLARE @f" + std::to_string(V) + ": Float = " + Expr({"1.5", "1.5"}) + ";\n";
    }
    // I % 5 selects the kind: 0 and 1 arithmetic, 2 text, 3 a constant, and 4 an IF chain.
    for (int I = 0; N < StatementCount; ++I, ++N) {
      const std::string V = "@v" + std::to_string(I % 97);
      switch (I % 5) {
        case 0:
        case 1: S += V + " := " + Expr(Arith(I)) + ";\n"; break;
        case 2: S += V + " := " + Expr(Text(I)) + ";\n"; break;
        // A DEFINE statement adds no entry to the SQL list.
        case 3: S += "DEFINE C" + std::to_string(I) + " = " + std::to_string(I) + ";\n"; break;
        default: {
          // Only the ELSE branch ends with ";", so the whole chain is one statement.
          S += "IF " + Expr({V + " > 10", V + " > 10"}) + " THEN\n  " + V + " := " + Expr(Arith(I + 1)) + "\n";
          S += "ELSE IF " + Expr({V + " > 5 And @v1 < 3", V + " > 5 AND @v1 < 3"}) + " THEN\n  " + V + " := " +
               Expr(Text(I + 2)) + "\nELSE\n  " + V + " := " + Expr({"0", "0"}) + ";\n";
        }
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
  for (auto _ : State) {
    TZestMapInfos Map;
    auto List = TZestParser::Parse(W.Script, &Map, 1);
    TZestCheckContext Context;
    List->Check("", &Context, &Map);
    benchmark::DoNotOptimize(List->Count());
  }
  State.counters["statements"] = StatementCount;
  State.counters["expressions"] = double(W.SqlExprs.size());
}

void BM_ZestWriteBack(benchmark::State& State) {
  UseEngine();
  // The script is parsed once, before the loop, so only GetText is timed.
  auto List = TZestParser::Parse(Workload().Script, nullptr, 1);
  for (auto _ : State) benchmark::DoNotOptimize(List->GetText().size());
}

// The function only has to exist for prepare to resolve the Func names; the statements are never
// stepped.
void NoOp(sqlite3_context* Ctx, int, sqlite3_value**) { sqlite3_result_null(Ctx); }

void BM_SQLitePrepare(benchmark::State& State) {
  const TWorkload& W = Workload();
  sqlite3* Db = nullptr;
  // The expressions name no tables, so an empty in-memory database is enough.
  sqlite3_open(":memory:", &Db);
  for (int F = 0; F < DeclaredFunctions; ++F)
    sqlite3_create_function(Db, ("Func" + std::to_string(F)).c_str(), 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                            nullptr, NoOp, nullptr, nullptr);
  for (auto _ : State) {
    for (const std::string& E : W.SqlExprs) {
      // "@" names are SQLite parameters, which may stay unbound while a statement is prepared.
      const std::string Sql = "SELECT " + E;
      sqlite3_stmt* Stmt = nullptr;
      if (sqlite3_prepare_v2(Db, Sql.c_str(), int(Sql.size()), &Stmt, nullptr) != SQLITE_OK) {
        State.SkipWithError((std::string("prepare failed: ") + sqlite3_errmsg(Db) + " in " + Sql).c_str());
        break;
      }
      sqlite3_finalize(Stmt);
    }
  }
  sqlite3_close(Db);
  State.counters["expressions"] = double(W.SqlExprs.size());
}

}  // namespace

BENCHMARK(BM_ZestParseAndCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLitePrepare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZestWriteBack)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
