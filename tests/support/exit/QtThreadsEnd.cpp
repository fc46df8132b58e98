// Linked into every test program. The threads Qt makes (its pool's, a plain
// QThread's, the D-Bus connection's, the file information gatherer's, the X
// event reader's) are told to end when the application object or one of
// Qt's own globals goes, but they are not joined: each frees its thread data
// on its way out. A process that ends while one of them is still on that way
// has the leak checker name the data as lost (152 bytes from Qt Core). So at
// the program's end, after Qt's globals and before the leak checker (which
// the sanitizer's runtime registers first, so that it runs last), the
// program waits until no thread with one of those names is left: at most a
// few seconds, and past them it says on stderr how many are left. Where
// /proc is not mounted the threads cannot be seen and it does not wait; nor
// does it where no leak checker looks (a build without the address checker,
// or detect_leaks=0, as in the runs on X).
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "AddressChecker.h"

#ifdef OSTRA_ADDRESS_CHECKER
namespace {

// The names Qt gives its threads, as the kernel keeps them (15 bytes).
constexpr const char* QtThreadNames[] = {"Thread (pooled)", "QThread", "QDBusConnection", "QFileInfoGather",
                                         "QXcbEventQueue"};
constexpr double MostSeconds = 3;

bool IsQtThreadName(const char* Name) {
  for (const char* Known : QtThreadNames)
    if (std::strcmp(Name, Known) == 0) return true;
  return false;
}

// How many threads of this process, besides the one that ends it, carry
// one of Qt's names (the ending one may: a QThread that calls exit, or a
// child forked from one); -1 where the process's threads cannot be listed.
// Plain C calls only: this runs while the program's globals are being
// destroyed.
int QtThreads() {
  DIR* Tasks = opendir("/proc/self/task");
  if (!Tasks) return -1;
  char Self[24];
  std::snprintf(Self, sizeof Self, "%ld", long(syscall(SYS_gettid)));
  int Count = 0;
  while (const dirent* E = readdir(Tasks)) {
    if (E->d_name[0] == '.' || std::strcmp(E->d_name, Self) == 0) continue;
    char Path[64];
    std::snprintf(Path, sizeof Path, "/proc/self/task/%s/comm", E->d_name);
    // A thread that ended between the listing and the read has no name.
    FILE* Comm = std::fopen(Path, "re");
    if (!Comm) continue;
    char Name[32] = {};
    if (std::fgets(Name, sizeof Name, Comm)) {
      Name[std::strcspn(Name, "\n")] = '\0';
      if (IsQtThreadName(Name)) ++Count;
    }
    std::fclose(Comm);
  }
  closedir(Tasks);
  return Count;
}

// Whether the leak checker looks at the end: the last detect_leaks= of
// ASAN_OPTIONS says, as the runtime reads them; on unless it says no. Options
// read from a file (include=) are not followed: then it counts as on.
bool LeaksAreChecked() {
  const char* Options = std::getenv("ASAN_OPTIONS");
  if (!Options || std::strstr(Options, "include")) return true;
  bool On = true;
  constexpr char Key[] = "detect_leaks=";
  for (const char* At = std::strstr(Options, Key); At; At = std::strstr(At + 1, Key)) {
    if (At != Options && !std::strchr(": ,\t\n", At[-1])) continue;
    const char* Value = At + sizeof Key - 1;
    const size_t Length = std::strcspn(Value, ": ,\t\n");
    auto Is = [&](const char* Word) { return Length == std::strlen(Word) && std::strncmp(Value, Word, Length) == 0; };
    On = !(Is("0") || Is("false") || Is("no"));
  }
  return On;
}

void WaitForQtThreadsToEnd() {
  if (!LeaksAreChecked()) return;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(MostSeconds);
  int Left = QtThreads();
  while (Left > 0 && std::chrono::steady_clock::now() < Deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Left = QtThreads();
  }
  if (Left > 0)
    std::fprintf(stderr,
                 "%d of Qt's threads still running %.0f s after the program ended; the leak checker may name their "
                 "thread data\n",
                 Left, MostSeconds);
}

// Registered before any of Qt's globals is first used (those register
// their ends on first use), so that it runs after them.
[[maybe_unused]] const int Registered = std::atexit(WaitForQtThreadsToEnd);

}  // namespace
#endif
