#include "PooledThreadsEnd.h"

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

// How many threads of this process carry the pool's name; -1 where the
// process's threads cannot be listed.
int PooledThreads() {
  DIR* Tasks = opendir("/proc/self/task");
  if (!Tasks) return -1;
  int Count = 0;
  while (const dirent* E = readdir(Tasks)) {
    if (E->d_name[0] == '.') continue;
    std::ifstream Comm(std::string("/proc/self/task/") + E->d_name + "/comm");
    std::string Name;
    // A thread that ended between the listing and the read has no name.
    if (std::getline(Comm, Name) && Name == "Thread (pooled)") ++Count;
  }
  closedir(Tasks);
  return Count;
}

}  // namespace

void WaitForPooledThreadsToEnd(double Seconds) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
  int Left = PooledThreads();
  while (Left > 0 && std::chrono::steady_clock::now() < Deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Left = PooledThreads();
  }
  if (Left > 0)
    std::fprintf(stderr,
                 "%d of Qt's pooled threads still running %.0f s after the application ended; the leak checker "
                 "may name their thread data\n",
                 Left, Seconds);
}
