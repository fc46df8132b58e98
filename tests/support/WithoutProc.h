// A machine without /proc (a chroot, a container that mounts none): Run
// goes on in a child process, in a mount namespace of its own where an
// empty file system lies over /proc.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

struct TWithoutProc {
  // The child's exit status (Run's answer, 0..255); -1 when no such
  // namespace can be had here, with the reason in Refusal.
  int Status = -1;
  std::string Refusal;
};

// Run in a child process, in a mount namespace of its own (private, so
// that what Mount mounts stays in it), once Mount has mounted what it
// needs (false with errno when it cannot). What names the mounts for a
// refusal.
inline TWithoutProc RunInOwnMounts(const std::function<bool()>& Mount, const std::string& What,
                                   const std::function<int()>& Run) {
  TWithoutProc R;
  int Pipe[2];
  if (::pipe2(Pipe, O_CLOEXEC) != 0) {
    R.Refusal = std::strerror(errno);
    return R;
  }
  const pid_t Child = ::fork();
  if (Child == 0) {
    ::close(Pipe[0]);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        !Mount()) {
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
    R.Refusal = "no mount namespace " + What + ": " + std::strerror(Why);
  else
    R.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : 256 + WTERMSIG(Status);
  return R;
}

inline TWithoutProc RunWithoutProc(const std::function<int()>& Run) {
  return RunInOwnMounts(
      [] { return ::mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k") == 0; },
      "without /proc", Run);
}
