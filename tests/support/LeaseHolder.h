// A lease on a file held by another process, as a file server holds one
// for its client (an oplock): an open the lease forbids (any open under a
// write lease, one for writing under a read lease) has the kernel tell the
// holder by a signal, and waits until the holder lets go.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

class TLeaseHolder {
public:
  static constexpr int HoldUntilLetGo = -1;
  // Kind is F_RDLCK or F_WRLCK. Nobody may hold File open meanwhile. The
  // holder lets go DelayMs after it was told to (HoldUntilLetGo: once the
  // test calls LetGo, at the latest BoundSeconds after it was told), or
  // once nobody told it within BoundSeconds. WhenTold runs in the holder once it is told, before
  // it lets go (what a second user learns then and may do meanwhile): only
  // what is safe in a child of a process with threads.
  TLeaseHolder(const std::string& File, int Kind, int DelayMs = 200, int BoundSeconds = 30,
               const std::function<void()>& WhenTold = {}) {
    int Pipe[2], Go[2];
    if (::pipe2(Go, O_CLOEXEC) != 0) {
      FRefusal = std::strerror(errno);
      return;
    }
    FGo = Go[1];
    if (::pipe2(Pipe, O_CLOEXEC) != 0) {
      FRefusal = std::strerror(errno);
      return;
    }
    const char* Name = File.c_str();
    // Blocked before the fork so that the signal never ends the holder.
    sigset_t Io, Old;
    sigemptyset(&Io);
    sigaddset(&Io, SIGIO);
    ::pthread_sigmask(SIG_BLOCK, &Io, &Old);
    FChild = ::fork();
    if (FChild == 0) {
      // Only what is safe in a child of a process with threads.
      ::close(Pipe[0]);
      ::close(Go[1]);
      const int Fd = ::open(Name, O_RDONLY | O_CLOEXEC);
      if (Fd < 0 || ::fcntl(Fd, F_SETLEASE, Kind) != 0) {
        const char Why[2] = {'e', char(errno)};
        (void)!::write(Pipe[1], Why, 2);
        ::_exit(1);
      }
      (void)!::write(Pipe[1], "h", 1);
      const timespec Bound{BoundSeconds, 0};
      siginfo_t Info;
      const bool Told = ::sigtimedwait(&Io, &Info, &Bound) == SIGIO;
      if (Told) {
        if (WhenTold) WhenTold();
        (void)!::write(Pipe[1], "t", 1);
        if (DelayMs == HoldUntilLetGo) {
          pollfd Wait{Go[0], POLLIN, 0};
          ::poll(&Wait, 1, BoundSeconds * 1000);
        } else {
          const timespec Delay{DelayMs / 1000, (DelayMs % 1000) * 1000000L};
          ::nanosleep(&Delay, nullptr);
        }
      }
      ::fcntl(Fd, F_SETLEASE, F_UNLCK);
      (void)!::write(Pipe[1], "g", 1);
      ::_exit(0);
    }
    ::pthread_sigmask(SIG_SETMASK, &Old, nullptr);
    ::close(Pipe[1]);
    ::close(Go[0]);
    FPipe = Pipe[0];
    if (FChild < 0) {
      FRefusal = std::strerror(errno);
      return;
    }
    char Got[2] = {0, 0};
    const ssize_t N = ::read(FPipe, Got, 2);
    if (N >= 1 && Got[0] == 'h') return;
    FRefusal = N == 2 && Got[0] == 'e' ? std::string("no lease: ") + std::strerror(Got[1]) : "no lease";
    Reap(false);
  }
  // A holder nobody asked is not waited for.
  ~TLeaseHolder() { Reap(true); }
  TLeaseHolder(const TLeaseHolder&) = delete;
  TLeaseHolder& operator=(const TLeaseHolder&) = delete;

  // Empty while the lease is held; else why it could not be taken (leases
  // turned off, a file system without them, not the file's owner).
  const std::string& Refusal() const { return FRefusal; }
  // Has a holder made with HoldUntilLetGo let go once it is told to.
  void LetGo() {
    if (FGo >= 0) (void)!::write(FGo, "g", 1);
  }
  // Waits for the holder to end: true when it was told to let go (an open
  // broke the lease) and then let go.
  bool ToldAndLetGo() {
    std::string Heard;
    char C;
    while (FPipe >= 0 && ::read(FPipe, &C, 1) == 1) Heard += C;
    Reap(false);
    return Heard == "tg";
  }

private:
  void Reap(bool Kill) {
    if (FGo >= 0) ::close(FGo);
    FGo = -1;
    if (FPipe >= 0) ::close(FPipe);
    FPipe = -1;
    if (FChild > 0 && Kill) ::kill(FChild, SIGKILL);
    if (FChild > 0) ::waitpid(FChild, nullptr, 0);
    FChild = -1;
  }

  pid_t FChild = -1;
  int FPipe = -1;
  int FGo = -1;
  std::string FRefusal;
};
