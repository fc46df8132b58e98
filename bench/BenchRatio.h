// Goal lines of the benchmarks: two benchmarks run side by side in one run,
// named in full, and the ratio of their real times that ours should stay
// under, printed after the console report in one form for every benchmark:
//   <ours> / <baseline> = <ratio>x (goal at most <goal>x)
// Benchmarks run with repetitions are compared by their medians (named
// without the "_median"), so one disturbed repetition moves no ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "SysUtils.h"

struct TRatio {
  std::string Ours;
  std::string Theirs;
  double Goal;  // 0: reported beside the others, no goal
};

inline void PrintRatioLine(const std::string& Ours, const std::string& Theirs, double Ratio, double Goal) {
  const std::string Line = Goal > 0 ? Format("%s / %s = %.2fx (goal at most %.1fx)\n", Ours.c_str(), Theirs.c_str(),
                                             Ratio, Goal)
                                    : Format("%s / %s = %.2fx (no goal)\n", Ours.c_str(), Theirs.c_str(), Ratio);
  std::fputs(Line.c_str(), stdout);
}

class TRatioReporter : public benchmark::ConsoleReporter {
public:
  explicit TRatioReporter(std::vector<TRatio> Ratios) : FRatios(std::move(Ratios)) {}
  void ReportRuns(const std::vector<Run>& Runs) override {
    ConsoleReporter::ReportRuns(Runs);
    for (const Run& R : Runs) {
      if (R.run_type == Run::RT_Aggregate) {
        if (R.aggregate_name == "median") FMedians[R.run_name.str()] = R.GetAdjustedRealTime();
      } else {
        FTimes[R.run_name.str()] = R.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const TRatio& R : FRatios) {
      const double A = Time(R.Ours), B = Time(R.Theirs);
      if (A < 0 || B <= 0) continue;
      PrintRatioLine(R.Ours, R.Theirs, A / B, R.Goal);
    }
    std::fflush(stdout);
  }

private:
  double Time(const std::string& Name) const {
    if (auto M = FMedians.find(Name); M != FMedians.end()) return M->second;
    if (auto T = FTimes.find(Name); T != FTimes.end()) return T->second;
    return -1;
  }

  std::vector<TRatio> FRatios;
  std::map<std::string, double> FTimes, FMedians;
};

// BENCHMARK_MAIN with the goal lines. Interleaved: the repetitions of all
// benchmarks run in a shuffled order, so neither side of a pair always runs
// first in the process (and pays for its first touch of memory) or last.
// Lines: goal lines a benchmark made itself (sides timed inside one
// benchmark), printed after the others.
inline int RunWithRatios(int& argc, char** argv, std::vector<TRatio> Ratios, bool Interleaved = false,
                         const std::vector<std::string>* Lines = nullptr) {
  std::vector<char*> Args(argv, argv + argc);
  static char Flag[] = "--benchmark_enable_random_interleaving=true";
  if (Interleaved) Args.insert(Args.begin() + 1, Flag);
  int Count = int(Args.size());
  Args.push_back(nullptr);
  argv = Args.data();
  argc = Count;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter Reporter(std::move(Ratios));
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  if (Lines)
    for (const std::string& L : *Lines) std::fputs(L.c_str(), stdout);
  return 0;
}
