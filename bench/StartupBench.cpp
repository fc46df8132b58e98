// Start-up of the program to the first paint of its main window, beside a
// minimal Qt program showing an empty main window: fresh processes, run in
// turn, both on the offscreen platform. The program runs from a copy of its
// folder whose settings point at loopback and report no first start, so no
// request leaves the machine.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

double RunOnce(const std::string& Program) {
  auto Start = std::chrono::steady_clock::now();
  pid_t Pid;
  char* Argv[] = {const_cast<char*>(Program.c_str()), nullptr};
  if (posix_spawn(&Pid, Program.c_str(), nullptr, nullptr, Argv, environ) != 0) return -1;
  int Status = 0;
  waitpid(Pid, &Status, 0);
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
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

void BM_StartupToFirstPaint(benchmark::State& State) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("OSTRA_QUIT_AT_FIRST_PAINT", "1", 1);
  std::string Ostra = PrepareProgramCopy();
  std::vector<double> Program, Baseline;
  for (auto _ : State) {
    double B = RunOnce(OSTRA_BASELINE);
    double P = RunOnce(Ostra);
    if (B < 0 || P < 0) {
      State.SkipWithError("a process failed");
      break;
    }
    Baseline.push_back(B);
    Program.push_back(P);
  }
  State.counters["ostra_ms"] = Median(Program) * 1000;
  State.counters["qt_mainwindow_ms"] = Median(Baseline) * 1000;
  State.counters["median_ratio"] = Median(Baseline) > 0 ? Median(Program) / Median(Baseline) : 0;
}
BENCHMARK(BM_StartupToFirstPaint)->Iterations(21)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
