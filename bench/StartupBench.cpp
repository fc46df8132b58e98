// Start-up of the program to the first paint of its main window, beside a
// minimal Qt program showing one line of Chinese text in its main window
// (the goal's baseline: like the program, it reads the font configuration
// and loads a CJK font) and beside the same program showing an empty main
// window (reported, no goal): fresh processes, run in turn, all on the
// offscreen platform. The program runs from a copy of its
// folder whose settings point at loopback and report no first start, so no
// request leaves the machine.
//
// Both print the steady-clock moment their first paint is through; the time
// to first paint runs from just before the process is spawned to that
// moment. The whole life of the process, its shutdown included, is counted
// beside it.
//
// The program keeps the decoded start-up pictures in its cache folder (here
// one of the benchmark's own): measured once with that cache filled by a
// start before the first measured one, as every start but the first finds
// it, and once with the cache removed before each start.
#include <benchmark/benchmark.h>

#include "BenchRatio.h"
#include "SysUtils.h"
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct TRun {
  double ToFirstPaint = -1;  // seconds
  double Whole = -1;
};

TRun RunOnce(const std::string& Program, const char* Arg = nullptr) {
  TRun Run;
  int Pipe[2];
  if (pipe(Pipe) != 0) return Run;
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
  posix_spawn_file_actions_addclose(&Actions, Pipe[1]);
  auto Start = std::chrono::steady_clock::now();
  pid_t Pid;
  char* Argv[] = {const_cast<char*>(Program.c_str()), const_cast<char*>(Arg), nullptr};
  int Spawned = posix_spawn(&Pid, Program.c_str(), &Actions, nullptr, Argv, environ);
  posix_spawn_file_actions_destroy(&Actions);
  close(Pipe[1]);
  if (Spawned != 0) {
    close(Pipe[0]);
    return Run;
  }
  std::string Out;
  char Buf[4096];
  for (ssize_t N; (N = read(Pipe[0], Buf, sizeof Buf)) != 0;) {
    if (N < 0) {
      if (errno == EINTR) continue;
      break;
    }
    Out.append(Buf, size_t(N));
  }
  close(Pipe[0]);
  int Status = 0;
  waitpid(Pid, &Status, 0);
  auto End = std::chrono::steady_clock::now();
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) return Run;
  const std::string Key = "first-paint-ns ";
  size_t At = Out.find(Key);
  if (At == std::string::npos) return Run;
  long long Painted = std::atoll(Out.c_str() + At + Key.size());
  long long Started = std::chrono::duration_cast<std::chrono::nanoseconds>(Start.time_since_epoch()).count();
  if (Painted <= Started) return Run;
  Run.ToFirstPaint = double(Painted - Started) / 1e9;
  Run.Whole = std::chrono::duration<double>(End - Start).count();
  return Run;
}

std::vector<std::string> GLines;

// One goal line: "<ours> / <baseline> = <ratio>x (goal at most <goal>x)";
// a comparison without a goal says so instead.
std::string GoalLine(const std::string& Ours, double OursMs, const std::string& Theirs, double TheirsMs, double Goal) {
  const double R = TheirsMs > 0 ? OursMs / TheirsMs : 0;
  if (Goal > 0)
    return Format("%s (%.1f ms) / %s (%.1f ms) = %.2fx (goal at most %.1fx)\n", Ours.c_str(), OursMs, Theirs.c_str(),
                  TheirsMs, R, Goal);
  return Format("%s (%.1f ms) / %s (%.1f ms) = %.2fx (no goal)\n", Ours.c_str(), OursMs, Theirs.c_str(), TheirsMs, R);
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V.empty() ? 0 : V[V.size() / 2];
}

std::string PrepareProgramCopy() {
  fs::path Dir = fs::temp_directory_path() / "ostra-startup-bench";
  fs::remove_all(Dir);
  fs::create_directories(Dir / "System");
  fs::path Program = OSTRA_PROGRAM;
  for (auto& E : fs::directory_iterator(Program.parent_path()))
    fs::copy(E.path(), Dir / E.path().filename(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  std::ofstream(Dir / "System" / "BrantInfo.ini")
      << "[BrantInfo]\r\nBrantUrl=http://127.0.0.1:9/brant/\r\n[Account]\r\nAccountUrl=https://127.0.0.1:9\r\n"
         "[Option]\r\nIsFirstOpen=0\r\n";
  return (Dir / Program.filename()).string();
}

void StartupToFirstPaint(benchmark::State& State, bool ColdCache) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("OSTRA_QUIT_AT_FIRST_PAINT", "1", 1);
  std::string Ostra = PrepareProgramCopy();
  fs::path Cache = fs::temp_directory_path() / "ostra-startup-bench-cache";
  fs::remove_all(Cache);
  setenv("XDG_CACHE_HOME", Cache.c_str(), 1);
  if (!ColdCache) RunOnce(Ostra);
  std::vector<double> Program, Baseline, Empty, ProgramWhole, BaselineWhole;
  for (auto _ : State) {
    TRun E = RunOnce(OSTRA_BASELINE);
    TRun B = RunOnce(OSTRA_BASELINE, "--label");
    if (ColdCache) fs::remove_all(Cache);
    TRun P = RunOnce(Ostra);
    if (E.ToFirstPaint < 0 || B.ToFirstPaint < 0 || P.ToFirstPaint < 0) {
      State.SkipWithError("a process failed or told no first paint");
      break;
    }
    Empty.push_back(E.ToFirstPaint);
    Baseline.push_back(B.ToFirstPaint);
    Program.push_back(P.ToFirstPaint);
    BaselineWhole.push_back(B.Whole);
    ProgramWhole.push_back(P.Whole);
  }
  auto Ratio = [](const std::vector<double>& P, const std::vector<double>& B) {
    return Median(B) > 0 ? Median(P) / Median(B) : 0;
  };
  State.counters["ostra_ms"] = Median(Program) * 1000;
  State.counters["qt_label_ms"] = Median(Baseline) * 1000;
  State.counters["qt_empty_ms"] = Median(Empty) * 1000;
  State.counters["median_ratio"] = Ratio(Program, Baseline);
  State.counters["empty_window_ratio"] = Ratio(Program, Empty);
  State.counters["whole_ostra_ms"] = Median(ProgramWhole) * 1000;
  State.counters["whole_qt_label_ms"] = Median(BaselineWhole) * 1000;
  State.counters["whole_process_ratio"] = Ratio(ProgramWhole, BaselineWhole);
  const std::string Ours = ColdCache ? "Ostra to first paint, picture cache removed"
                                     : "Ostra to first paint, picture cache filled";
  GLines.push_back(GoalLine(Ours, Median(Program) * 1000, "Qt window showing Chinese text", Median(Baseline) * 1000,
                            ColdCache ? 2.0 : 1.5));
  GLines.push_back(GoalLine(Ours, Median(Program) * 1000, "empty Qt window", Median(Empty) * 1000, 0));
}
void BM_StartupToFirstPaint(benchmark::State& State) { StartupToFirstPaint(State, false); }
void BM_StartupToFirstPaintColdCache(benchmark::State& State) { StartupToFirstPaint(State, true); }
BENCHMARK(BM_StartupToFirstPaint)->Iterations(21)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupToFirstPaintColdCache)->Iterations(21)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunWithRatios(argc, argv, {}, false, &GLines); }
