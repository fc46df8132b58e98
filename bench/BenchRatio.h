// Goal lines of the benchmarks: two benchmarks run side by side in one run,
// and the ratio of their real times (or of the times they set themselves,
// such as the processor time of a process they ran) that ours should stay
// under, printed after the console report in one form for every benchmark:
//   <ours> / <baseline> = <ratio>x (goal at most <goal>x)
// A side is named in full or by its function and arguments alone
// (BM_Read/512), whatever its timing adds to the name. Benchmarks run with
// repetitions are compared by their least time where they compute it
// (Steady below), else by their medians, so one disturbed repetition moves
// no ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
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

// The least time of the repetitions: the machine's load only ever adds to a
// time, so the least is the one nearest the code's own cost.
inline double MinOfRepetitions(const std::vector<double>& V) {
  return V.empty() ? 0.0 : *std::min_element(V.begin(), V.end());
}

// A side of a goal line timed long enough to be compared: each repetition
// runs for at least MinSeconds after a warm-up (the first touch of memory,
// the caches) and the least of Repetitions is taken. Only the aggregates
// are shown; a time of a few milliseconds taken once or thrice moves by
// half from run to run on a machine that does anything else. Even a
// processor time slows by half for seconds at a time while other processes
// share the machine, so a program whose goal lines compare many such sides
// runs them interleaved (RunWithRatios), each side's repetitions spread
// over the whole run.
inline benchmark::internal::Benchmark* Steady(benchmark::internal::Benchmark* B, double MinSeconds = 0.05,
                                              int Repetitions = 20, double WarmUpSeconds = 0.05) {
  B->MinTime(MinSeconds)->Repetitions(Repetitions)->ComputeStatistics("min", MinOfRepetitions);
  if (WarmUpSeconds > 0) B->MinWarmUpTime(WarmUpSeconds);
  return B->DisplayAggregatesOnly();
}

// A side that runs once per iteration in a process of its own (its time
// set by hand): the least of Repetitions such runs.
inline benchmark::internal::Benchmark* SteadyOnce(benchmark::internal::Benchmark* B, int Repetitions = 7) {
  return B->Iterations(1)->Repetitions(Repetitions)->ComputeStatistics("min", MinOfRepetitions)->DisplayAggregatesOnly();
}

class TRatioReporter : public benchmark::ConsoleReporter {
public:
  explicit TRatioReporter(std::vector<TRatio> Ratios) : FRatios(std::move(Ratios)) {}
  void ReportRuns(const std::vector<Run>& Runs) override {
    ConsoleReporter::ReportRuns(Runs);
    for (const Run& R : Runs) {
      const std::string Short = R.run_name.args.empty() ? R.run_name.function_name
                                                        : R.run_name.function_name + "/" + R.run_name.args;
      for (const std::string& Name : {R.run_name.str(), Short}) {
        if (R.run_type != Run::RT_Aggregate) FTimes[Name] = R.GetAdjustedRealTime();
        else if (R.aggregate_name == "min") FMins[Name] = R.GetAdjustedRealTime();
        else if (R.aggregate_name == "median") FMedians[Name] = R.GetAdjustedRealTime();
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
    if (auto M = FMins.find(Name); M != FMins.end()) return M->second;
    if (auto M = FMedians.find(Name); M != FMedians.end()) return M->second;
    if (auto T = FTimes.find(Name); T != FTimes.end()) return T->second;
    return -1;
  }

  std::vector<TRatio> FRatios;
  std::map<std::string, double> FTimes, FMins, FMedians;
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
