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
#include <set>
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

// What failed in this run, one "name: why" each. The console shows a
// repeated side by its aggregates alone (Steady), computed over the
// repetitions that ran: a repetition that failed would pass unseen, so a
// benchmark whose repetitions may fail one by one (a process it ran) skips
// them through SkipWithFailure, and the run ends by listing them.
inline std::vector<std::string>& Failures() {
  static std::vector<std::string> List;
  return List;
}

inline void SkipWithFailure(benchmark::State& State, const std::string& Name, std::string Why) {
  std::replace(Why.begin(), Why.end(), '\n', ' ');
  State.SkipWithError(Why.c_str());
  Failures().push_back(Name + ": " + Why);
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
        // A repetition that failed has no time (its 0 would be a ratio of 0,
        // within any goal); its side is failed unless another one ran.
        if (R.error_occurred) FFailed.insert(Name);
        else if (R.run_type != Run::RT_Aggregate) FTimes[Name] = R.GetAdjustedRealTime();
        else if (R.aggregate_name == "min") FMins[Name] = R.GetAdjustedRealTime();
        else if (R.aggregate_name == "median") FMedians[Name] = R.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const TRatio& R : FRatios) {
      const double A = Time(R.Ours), B = Time(R.Theirs);
      if (A >= 0 && B > 0) {
        PrintRatioLine(R.Ours, R.Theirs, A / B, R.Goal);
        continue;
      }
      // A side left out of the run (a filter) leaves its line out; a side
      // that failed says so in its line's place.
      for (const std::string& Side : {R.Ours, R.Theirs})
        if (Time(Side) < 0 && FFailed.count(Side)) {
          const std::string Goal = R.Goal > 0 ? Format("goal at most %.1fx", R.Goal) : std::string("no goal");
          std::fputs(Format("%s / %s: no ratio, %s failed (%s)\n", R.Ours.c_str(), R.Theirs.c_str(), Side.c_str(),
                            Goal.c_str())
                         .c_str(),
                     stdout);
          FAnyFailed = true;
          break;
        }
    }
    // Each failure once, with how often it came.
    const std::vector<std::string>& All = Failures();
    for (auto F = All.begin(); F != All.end(); ++F) {
      if (std::find(All.begin(), F, *F) != F) continue;
      const long Times = std::count(F, All.end(), *F);
      std::fputs(("failed: " + *F + (Times > 1 ? Format(" (%ld times)", Times) : std::string()) + "\n").c_str(), stdout);
    }
    std::fflush(stdout);
  }

  // A goal line had a failed side, or a benchmark told of a failure.
  bool Failed() const { return FAnyFailed || !Failures().empty(); }

private:
  double Time(const std::string& Name) const {
    if (auto M = FMins.find(Name); M != FMins.end()) return M->second;
    if (auto M = FMedians.find(Name); M != FMedians.end()) return M->second;
    if (auto T = FTimes.find(Name); T != FTimes.end()) return T->second;
    return -1;
  }

  std::vector<TRatio> FRatios;
  std::map<std::string, double> FTimes, FMins, FMedians;
  std::set<std::string> FFailed;
  bool FAnyFailed = false;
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
  // A filter that matched nothing ran nothing: no goal line was met.
  const size_t Ran = benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  if (Lines)
    for (const std::string& L : *Lines) std::fputs(L.c_str(), stdout);
  return Ran == 0 || Reporter.Failed() ? 1 : 0;
}
