// Runs a program as a child process of its own and measures it: its wall
// time and its peak resident memory, which are then its own and not the
// measuring process's. For the growth benchmarks and the tests that bound
// what reading a hostile file may cost.
//
// The peak is the high-water mark of the child's memory after it started
// its program (VmHWM), which the child reports at its end (ReportPeak) and
// the parent polls meanwhile. The rusage of a child is no measure: it keeps
// the peak of the memory it had before its exec, a copy of the parent's.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace child_peak {

struct TChildRun {
  int Result = -1000;  // the exit status as a signed byte; -1000 when it did not exit
  bool Killed = false; // past a limit given to Run
  double Seconds = 0;
  double PeakMiB = 0;
};

// A field of /proc/<Pid>/status in MiB ("VmRSS", "VmHWM"), 0 when it cannot
// be read (the process has ended).
inline double StatusMiB(const std::string& Pid, const char* Field) {
  std::ifstream In("/proc/" + Pid + "/status");
  std::string Name;
  long KiB = 0;
  while (In >> Name) {
    if (Name == std::string(Field) + ":" && In >> KiB) return double(KiB) / 1024.0;
    In.ignore(1 << 10, '\n');
  }
  return 0;
}

// The file a child started by Run writes its peak into.
inline constexpr const char* PeakFileVariable = "CHILD_PEAK_FILE";

// For the child: writes its own peak (KiB, a whole number) where Run asked
// for it.
inline void ReportPeak() {
  const char* File = std::getenv(PeakFileVariable);
  if (!File || !*File) return;
  std::ofstream(File, std::ios::trunc) << long(StatusMiB("self", "VmHWM") * 1024);
}

// Runs Argv (Argv[0] a program path) with Env ("NAME=value") added to this
// process's environment, its standard error (and output) into ErrFile when
// that is not empty. A child still running after KillSeconds or resident
// past KillMiB (0: no such limit) is killed, so that a runaway case ends the
// measurement soon instead of taking the machine.
inline TChildRun Run(const std::vector<std::string>& Argv, std::vector<std::string> Env = {},
                     const std::string& ErrFile = "", double KillSeconds = 0, double KillMiB = 0) {
  std::string PeakFile = std::filesystem::temp_directory_path().string() + "/child-peak.XXXXXX";
  const int PeakFd = mkstemp(PeakFile.data());
  if (PeakFd >= 0) close(PeakFd);
  Env.push_back(std::string(PeakFileVariable) + "=" + PeakFile);
  std::vector<std::string> Args = Argv, Vars;
  for (char** E = environ; *E; ++E) {
    bool Replaced = false;
    for (const std::string& V : Env) Replaced = Replaced || std::strncmp(*E, V.c_str(), V.find('=') + 1) == 0;
    if (!Replaced) Vars.push_back(*E);
  }
  Vars.insert(Vars.end(), Env.begin(), Env.end());
  std::vector<char*> ArgP, EnvP;
  for (std::string& A : Args) ArgP.push_back(A.data());
  ArgP.push_back(nullptr);
  for (std::string& V : Vars) EnvP.push_back(V.data());
  EnvP.push_back(nullptr);

  TChildRun Run;
  // Closed by the child's exec: its memory is its own from then on.
  int Started[2];
  if (pipe2(Started, O_CLOEXEC) != 0) return Run;
  const auto Start = std::chrono::steady_clock::now();
  const pid_t Pid = fork();
  if (Pid < 0) return Run;
  if (Pid == 0) {
    close(Started[0]);
    if (!ErrFile.empty()) {
      const int Fd = open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (Fd >= 0) {
        dup2(Fd, 1);
        dup2(Fd, 2);
      }
    }
    execve(ArgP[0], ArgP.data(), EnvP.data());
    _exit(127);
  }
  close(Started[1]);
  char Byte;
  while (read(Started[0], &Byte, 1) < 0 && errno == EINTR) {
  }
  close(Started[0]);
  int Status = 0;
  const std::string Id = std::to_string(Pid);
  for (;;) {
    const pid_t Done = waitpid(Pid, &Status, WNOHANG);
    if (Done == Pid) break;
    if (Done < 0) break;
    Run.PeakMiB = std::max(Run.PeakMiB, StatusMiB(Id, "VmHWM"));
    const double Elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    if ((KillSeconds > 0 && Elapsed > KillSeconds) || (KillMiB > 0 && StatusMiB(Id, "VmRSS") > KillMiB)) {
      kill(Pid, SIGKILL);
      Run.Killed = true;
      waitpid(Pid, &Status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  long ReportedKiB = 0;
  if (std::ifstream(PeakFile) >> ReportedKiB) Run.PeakMiB = std::max(Run.PeakMiB, double(ReportedKiB) / 1024.0);
  std::remove(PeakFile.c_str());
  if (WIFEXITED(Status)) Run.Result = int(int8_t(WEXITSTATUS(Status)));
  return Run;
}

}  // namespace child_peak
