// A small file system that fills up: Run goes on in a child process, in a
// mount namespace of its own where a tmpfs of a few hundred kilobytes lies
// over Folder (as root, or where the user may have such a namespace).
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

struct TSmallDisk {
  // The child's exit status (Run's answer, 0..255); -1 when no such
  // namespace or file system can be had here, with the reason in Refusal.
  int Status = -1;
  std::string Refusal;
};

inline TSmallDisk RunOnSmallDisk(const std::string& Folder, const std::function<int()>& Run) {
  TSmallDisk R;
  int Pipe[2];
  if (::pipe2(Pipe, O_CLOEXEC) != 0) {
    R.Refusal = std::strerror(errno);
    return R;
  }
  const pid_t Child = ::fork();
  if (Child == 0) {
    ::close(Pipe[0]);
    // Private, so that the small disk stays in this namespace.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", Folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k") != 0) {
      const char Why = char(errno);
      (void)!::write(Pipe[1], &Why, 1);
      ::_exit(255);
    }
    ::close(Pipe[1]);
    ::_exit(Run() & 0xFF);
  }
  ::close(Pipe[1]);
  if (Child < 0) {
    R.Refusal = std::strerror(errno);
    ::close(Pipe[0]);
    return R;
  }
  char Why = 0;
  const bool Refused = ::read(Pipe[0], &Why, 1) == 1;
  ::close(Pipe[0]);
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  if (Refused)
    R.Refusal = std::string("no mount namespace with a small tmpfs: ") + std::strerror(Why);
  else
    R.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : 256 + WTERMSIG(Status);
  return R;
}

// Fills the file system that holds Folder with the file Folder/filler, and
// leaves Room bytes of it free (a multiple of the page size). False when
// it cannot.
inline bool FillLeaving(const std::string& Folder, off_t Room) {
  const std::string Filler = Folder + "/filler";
  const int Fd = ::open(Filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (Fd < 0) return false;
  std::vector<char> Chunk(size_t(64) << 10, 'f');
  off_t Size = 0;
  for (;;) {
    const ssize_t N = ::write(Fd, Chunk.data(), Chunk.size());
    if (N > 0) {
      Size += N;
      continue;
    }
    if (N < 0 && errno == EINTR) continue;
    break;
  }
  const bool Left = Size >= Room && ::ftruncate(Fd, Size - Room) == 0;
  return ::close(Fd) == 0 && Left;
}
