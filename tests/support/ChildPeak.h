// Runs a program as a child process of its own and measures it: its wall
// time and its peak resident memory, which are then its own and not the
// measuring process's; and what it wrote and how it ended. For the tests
// that bound what a hostile input may cost and for the growth benchmarks.
//
// The peak is the high-water mark of the child's memory after it started
// its program (VmHWM), which the child reports at its end (ReportPeak) and
// the parent polls meanwhile. The rusage of a child is no measure: it keeps
// the peak of the memory it had before its exec, a copy of the parent's, so
// that a child of a large test program would be charged the program's size.
//
// Header only, so that the benchmarks and the measured programs, which do
// not link the test support, use the same one.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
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
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "SysUtils.h"

extern char** environ;

namespace child_peak {

struct TChildRun {
  std::string Output;  // its standard output, and its standard error when asked for
  // The status it exited with as a signed byte, as a host sees a library's
  // -13; -1000 when a signal ended it.
  int ExitCode = -1000;
  int Signal = 0;             // the signal that ended it, 0 when it exited
  bool Killed = false;        // past a wall or memory limit of Run, and killed for it
  bool PeakReported = false;  // it reported its peak (ReportPeak) at its end
  double Seconds = 0;
  // The processor time it took, its own and the system's for it: unlike
  // the wall time, not stretched by other processes of a busy machine.
  double ProcessorSeconds = 0;
  double PeakMiB = 0;
};

// How Run starts the child, and when it stops it.
struct TRunOptions {
  // Added to this process's environment ("NAME=value").
  std::vector<std::string> Env = {};
  // Its standard error captured with its output; else that stays this
  // process's.
  bool MergeErrors = false;
  // Processor seconds after which the system stops the child (Signal
  // SIGXCPU), however busy the machine is meanwhile; 0: none.
  int CpuSeconds = 0;
  // Wall seconds or resident MiB past which the child is killed (Killed,
  // Signal SIGKILL), so that a runaway case ends the measurement soon
  // instead of taking the machine; 0: none.
  double KillSeconds = 0;
  double KillMiB = 0;
};

// A field of /proc/<Pid>/status in MiB ("VmRSS", "VmHWM"), 0 when it cannot
// be read (the process has ended).
inline double StatusMiB(const std::string& Pid, std::string_view Field) {
  std::ifstream In("/proc/" + Pid + "/status");
  for (std::string Line; std::getline(In, Line);) {
    const std::string_view L(Line);
    if (L.size() > Field.size() && L.substr(0, Field.size()) == Field && L[Field.size()] == ':') {
      std::string_view KiB = TrimView(L.substr(Field.size() + 1));
      KiB = KiB.substr(0, KiB.find(' '));
      return double(StrToInt64Def(KiB, 0)) / 1024.0;
    }
  }
  return 0;
}

// The file a child started by Run writes its peak into.
inline constexpr const char* PeakFileVariable = "CHILD_PEAK_FILE";

// For the child, at its end: writes its own peak (KiB, a whole number)
// where Run asked for it.
inline void ReportPeak() {
  const char* File = std::getenv(PeakFileVariable);
  if (!File || !*File) return;
  std::ofstream(File, std::ios::trunc) << IntToStr(int64_t(StatusMiB("self", "VmHWM") * 1024));
}

inline std::string ReadText(const std::string& File) {
  std::ifstream In(File, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// Runs Argv (Argv[0] a program path) and captures its standard output.
inline TChildRun Run(const std::vector<std::string>& Argv, const TRunOptions& Options = {}) {
  TChildRun Run;
  std::vector<std::string> Env = Options.Env;
  std::string PeakFile = std::filesystem::temp_directory_path().string() + "/child-peak.XXXXXX";
  const int PeakFd = mkstemp(PeakFile.data());
  if (PeakFd < 0) return Run;
  close(PeakFd);
  Env.push_back(std::string(PeakFileVariable) + "=" + PeakFile);
  std::vector<std::string> Args = Argv, Vars;
  for (char** E = environ; *E; ++E) {
    bool Replaced = false;
    for (const std::string& V : Env) Replaced = Replaced || std::strncmp(*E, V.c_str(), V.find('=') + 1) == 0;
    if (!Replaced) Vars.push_back(*E);
  }
  Vars.insert(Vars.end(), Env.begin(), Env.end());
  // Everything the child needs is made before the fork: between the fork
  // and the exec it may only make system calls.
  std::vector<char*> ArgP, EnvP;
  for (std::string& A : Args) ArgP.push_back(A.data());
  ArgP.push_back(nullptr);
  for (std::string& V : Vars) EnvP.push_back(V.data());
  EnvP.push_back(nullptr);
  const rlimit Cpu{rlim_t(Options.CpuSeconds), rlim_t(Options.CpuSeconds) + 5};

  // Started is closed by the child's exec: its memory is its own from then
  // on, and the polling of its peak starts.
  int Started[2], Out[2];
  if (pipe2(Started, O_CLOEXEC) != 0) {
    std::remove(PeakFile.c_str());
    return Run;
  }
  if (pipe2(Out, O_CLOEXEC) != 0) {
    close(Started[0]);
    close(Started[1]);
    std::remove(PeakFile.c_str());
    return Run;
  }
  const auto Start = std::chrono::steady_clock::now();
  const pid_t Pid = fork();
  if (Pid == 0) {
    dup2(Out[1], 1);
    if (Options.MergeErrors) dup2(Out[1], 2);
    if (Options.CpuSeconds > 0) setrlimit(RLIMIT_CPU, &Cpu);
    execve(ArgP[0], ArgP.data(), EnvP.data());
    _exit(127);
  }
  close(Started[1]);
  close(Out[1]);
  if (Pid < 0) {
    close(Started[0]);
    close(Out[0]);
    std::remove(PeakFile.c_str());
    return Run;
  }
  char Byte;
  while (read(Started[0], &Byte, 1) < 0 && errno == EINTR) {
  }
  close(Started[0]);

  int Status = 0;
  rusage Usage{};
  const std::string Id = std::to_string(Pid);
  bool Open = true;
  char Buf[4096];
  for (;;) {
    // The output is read as it comes, so that a child writing much never
    // waits on a full pipe; the wait is also the interval of the polling,
    // which at 10 ms costs the measuring process little and lets a child
    // past its bound grow for no longer than that.
    pollfd P{Out[0], POLLIN, 0};
    if (poll(&P, Open ? 1 : 0, 10) > 0) {
      const ssize_t N = read(Out[0], Buf, sizeof Buf);
      if (N > 0) Run.Output.append(Buf, size_t(N));
      else if (N == 0 || errno != EINTR) Open = false;
    }
    const pid_t Done = wait4(Pid, &Status, WNOHANG, &Usage);
    if (Done == Pid) break;
    if (Done < 0 && errno != EINTR) break;
    Run.PeakMiB = std::max(Run.PeakMiB, StatusMiB(Id, "VmHWM"));
    const double Elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    if ((Options.KillSeconds > 0 && Elapsed > Options.KillSeconds) ||
        (Options.KillMiB > 0 && StatusMiB(Id, "VmRSS") > Options.KillMiB)) {
      kill(Pid, SIGKILL);
      Run.Killed = true;
      while (wait4(Pid, &Status, 0, &Usage) < 0 && errno == EINTR) {
      }
      break;
    }
  }
  Run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  auto SecondsOf = [](const timeval& T) { return double(T.tv_sec) + double(T.tv_usec) / 1e6; };
  Run.ProcessorSeconds = SecondsOf(Usage.ru_utime) + SecondsOf(Usage.ru_stime);
  // What is left in the pipe; a process the child left behind holding it
  // open is not waited for.
  fcntl(Out[0], F_SETFL, O_NONBLOCK);
  for (ssize_t N; Open && ((N = read(Out[0], Buf, sizeof Buf)) > 0 || (N < 0 && errno == EINTR));)
    if (N > 0) Run.Output.append(Buf, size_t(N));
  close(Out[0]);

  const std::string Reported = Trim(ReadText(PeakFile));
  std::remove(PeakFile.c_str());
  int64_t ReportedKiB = 0;
  if (!Reported.empty() && TryStrToInt64(Reported, ReportedKiB)) {
    Run.PeakReported = true;
    Run.PeakMiB = std::max(Run.PeakMiB, double(ReportedKiB) / 1024.0);
  }
  if (WIFEXITED(Status)) Run.ExitCode = int(int8_t(WEXITSTATUS(Status)));
  else if (WIFSIGNALED(Status)) Run.Signal = WTERMSIG(Status);
  return Run;
}

}  // namespace child_peak
