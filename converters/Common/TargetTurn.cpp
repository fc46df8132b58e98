#include "TargetTurn.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "PathUtils.h"
#include "SiblingFile.h"
#include "SysUtils.h"

namespace {

bool IsRandomPart(std::string_view S) {
  if (S.size() != 6) return false;
  for (char C : S)
    if (!std::isalnum(static_cast<unsigned char>(C))) return false;
  return true;
}

// "." + anything + Mark + "." + six.
bool IsMarkedName(std::string_view Name, std::string_view Mark) {
  const size_t Tail = Mark.size() + 7;
  if (Name.size() < 1 + Tail || Name[0] != '.') return false;
  const std::string_view End = Name.substr(Name.size() - Tail);
  return End.substr(0, Mark.size()) == Mark && End[Mark.size()] == '.' && IsRandomPart(End.substr(Mark.size() + 1));
}

// The names in the folder open as Fd ("." and ".." left out). Fd stays open.
std::vector<std::string> NamesIn(int Fd) {
  std::vector<std::string> Names;
  const int Own = ::dup(Fd);
  if (Own < 0) return Names;
  DIR* D = ::fdopendir(Own);
  if (!D) {
    ::close(Own);
    return Names;
  }
  ::rewinddir(D);
  while (const dirent* E = ::readdir(D)) {
    const std::string_view N = E->d_name;
    if (N != "." && N != "..") Names.emplace_back(N);
  }
  ::closedir(D);
  return Names;
}

// Opens a folder to look into; -1 when it cannot be.
int OpenFolder(const std::string& Dir) {
  return ::open(Dir.empty() ? "." : Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Every user who may write beside the target must be able to open the lock
// file, whatever the umask of the call that made it: a lock needs no more
// than a descriptor open for reading, and the empty file tells nobody
// anything.
constexpr mode_t LockMode = 0644;

// How often a lock file that the caller may not open is looked at again,
// 10 ms apart, before the call is refused.
constexpr int MaxDenied = 100;

const char* const STurnRefused =
    "文件 %s 的锁文件 %s %s，无法借它与其他用户轮流处理该文件。为免彼此覆盖，本次未作任何处理。"
    "请删除该锁文件后再试（若它属于其他用户，请该用户或管理员删除）。";
const char* const SLockNotPlain = "不是普通文件";
const char* const SLockNotReadable = "属于其他用户，本用户没有读取它的权限";

// A new lock file that bears its name only once every user may open it: a
// user who found it with the umask's mode would have to go on without a
// turn or give up. Its descriptor; -1 with errno EEXIST when the name was
// taken meanwhile, with another errno when no file can be made there.
int MakeLockFile(const std::string& Lock) {
  const std::string Dir = std::filesystem::path(Lock).parent_path().string();
  int Fd = ::open(Dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, LockMode);
  if (Fd >= 0) {
    const std::string Unnamed = "/proc/self/fd/" + std::to_string(Fd);
    if (::fchmod(Fd, LockMode) == 0 &&
        ::linkat(AT_FDCWD, Unnamed.c_str(), AT_FDCWD, Lock.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return Fd;
    const int Err = errno;
    ::close(Fd);
    if (Err == EEXIST) {
      errno = EEXIST;
      return -1;
    }
  }
  // Made at its name, its mode set at once; a user who finds it before
  // looks again (MaxDenied).
  Fd = ::open(Lock.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, LockMode);
  if (Fd >= 0) ::fchmod(Fd, LockMode);
  return Fd;
}

}  // namespace

ETurnRefused::ETurnRefused(const std::string& Target, const std::string& LockFile, const std::string& Why)
    : Exception(Format(STurnRefused, Target.c_str(), LockFile.c_str(), Why.c_str())) {}

std::string PathTag(const std::string& RealPath) {
  uint64_t H = 14695981039346656037ull;
  for (unsigned char C : RealPath) H = (H ^ C) * 1099511628211ull;
  return Format("%016llx", (unsigned long long)H);
}

bool IsTaggedLeftover(std::string_view Name, std::string_view Mark) {
  if (IsMarkedName(Name, Mark)) return true;
  // Such a file's own temporary file, made when it was rewritten in place.
  return Name.size() > 8 && Name[0] == '.' && Name[Name.size() - 7] == '.' &&
         IsRandomPart(Name.substr(Name.size() - 6)) && IsMarkedName(Name.substr(1, Name.size() - 8), Mark);
}

bool RemoveTreeAt(int ParentFd, const std::string& Name, bool OwnedOnly) {
  if (Name.empty() || Name == "." || Name == ".." || Name.find('/') != std::string::npos) return false;
  const int Fd = ::openat(ParentFd, Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (Fd < 0) {
    // No folder (any more): a file or a link goes as it is.
    if (errno != ENOTDIR && errno != ELOOP) return false;
    struct stat St {};
    if (::fstatat(ParentFd, Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(St.st_mode)) return false;
    if (OwnedOnly && St.st_uid != ::geteuid()) return false;
    return ::unlinkat(ParentFd, Name.c_str(), 0) == 0;
  }
  struct stat Own {};
  if (::fstat(Fd, &Own) != 0 || (OwnedOnly && Own.st_uid != ::geteuid())) {
    ::close(Fd);
    return false;
  }
  bool Ok = true;
  for (const std::string& N : NamesIn(Fd)) {
    struct stat St {};
    if (::fstatat(Fd, N.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      Ok = false;
    } else if (S_ISDIR(St.st_mode)) {
      Ok = RemoveTreeAt(Fd, N, OwnedOnly);
    } else {
      Ok = ::unlinkat(Fd, N.c_str(), 0) == 0 || errno == ENOENT;
    }
    if (!Ok) break;
  }
  ::close(Fd);
  return Ok && ::unlinkat(ParentFd, Name.c_str(), AT_REMOVEDIR) == 0;
}

TTargetTurn::TTargetTurn(const std::string& RealTarget, const std::string& Base, const std::string& TempPrefix,
                         const std::string& TempDir)
    : FTempDir(TempDir) {
  const std::string Tag = PathTag(RealTarget);
  FMark = Base + "." + Tag;
  FTempPrefix = TempPrefix + "." + Tag + ".";
  FLockFile = std::filesystem::path(RealTarget).parent_path().string() + "/" +
              SiblingTempPrefix(RealTarget, FMark) + "lock";
  int Denied = 0;
  for (int Try = 0; Try < 100 && FFd < 0;) {
    const int Fd = OpenLockFile(RealTarget);
    if (Fd == NoLockFile) return;
    if (Fd == NotReadable) {
      // Only a file system without unnamed files shows a new lock file
      // before its mode is set; past that, it is another user's that the
      // caller may not open, and going on would be going on without a turn.
      if (++Denied == MaxDenied) throw ETurnRefused(RealTarget, FLockFile, SLockNotReadable);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    ++Try;
    if (Fd < 0) continue;
    struct stat Held {}, Named {};
    int Locked;
    while ((Locked = ::flock(Fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (Locked != 0 || ::fstat(Fd, &Held) != 0) {
      ::close(Fd);
      return;
    }
    // The turn before removed its lock file as it ended: wait on the one
    // that bears the name now.
    if (::lstat(FLockFile.c_str(), &Named) == 0 && Named.st_dev == Held.st_dev && Named.st_ino == Held.st_ino)
      FFd = Fd;
    else
      ::close(Fd);
  }
  if (FFd >= 0) RemoveLeftovers(RealTarget);
}

int TTargetTurn::OpenLockFile(const std::string& RealTarget) const {
  struct stat Named {};
  if (::lstat(FLockFile.c_str(), &Named) != 0) {
    if (errno != ENOENT) return NoLockFile;
    const int Fd = MakeLockFile(FLockFile);
    return Fd >= 0 ? Fd : errno == EEXIST ? TryAgain : NoLockFile;
  }
  // Only a plain file is opened, and without waiting: opening a FIFO for
  // reading waits for a writer, and a device may act on being opened.
  if (!S_ISREG(Named.st_mode)) throw ETurnRefused(RealTarget, FLockFile, SLockNotPlain);
  const int Fd = ::open(FLockFile.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (Fd < 0) {
    const int Err = errno;
    if (Err == ENOENT) return TryAgain;  // the turn before removed it
    if (Err == EACCES) return NotReadable;
    throw ETurnRefused(RealTarget, FLockFile,
                       Err == ELOOP ? std::string(SLockNotPlain) : Format("无法打开（%s）", std::strerror(Err)));
  }
  struct stat Held {};
  if (::fstat(Fd, &Held) != 0 || !S_ISREG(Held.st_mode)) {
    ::close(Fd);
    throw ETurnRefused(RealTarget, FLockFile, SLockNotPlain);
  }
  // The caller's own lock file that others cannot open (an older build's,
  // or one whose maker was killed before it set the mode) is opened to them.
  if (Held.st_uid == ::geteuid() && (Held.st_mode & 0444) != 0444) ::fchmod(Fd, LockMode);
  return Fd;
}

TTargetTurn::~TTargetTurn() {
  if (FFd < 0) return;
  // Nobody else removes the lock file while this turn holds it, so the name
  // is still its own.
  struct stat Held {}, Named {};
  if (::fstat(FFd, &Held) == 0 && ::lstat(FLockFile.c_str(), &Named) == 0 && Named.st_dev == Held.st_dev &&
      Named.st_ino == Held.st_ino)
    ::unlink(FLockFile.c_str());
  ::close(FFd);
}

void TTargetTurn::RemoveLeftovers(const std::string& RealTarget) const {
  const uid_t Me = ::geteuid();
  // Beside the target: the caller's own temporary files of it.
  if (const int Fd = OpenFolder(std::filesystem::path(RealTarget).parent_path().string()); Fd >= 0) {
    for (const std::string& N : NamesIn(Fd)) {
      struct stat St {};
      if (IsTaggedLeftover(N, FMark) && ::fstatat(Fd, N.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(St.st_mode) && St.st_uid == Me)
        ::unlinkat(Fd, N.c_str(), 0);
    }
    ::close(Fd);
  }
  // In the temp folder, which others share: only the caller's own folders,
  // walked without following a link.
  if (const int Fd = OpenFolder(FTempDir); Fd >= 0) {
    for (const std::string& N : NamesIn(Fd)) {
      struct stat St {};
      if (N.size() == FTempPrefix.size() + 6 && N.compare(0, FTempPrefix.size(), FTempPrefix) == 0 &&
          IsRandomPart(std::string_view(N).substr(FTempPrefix.size())) &&
          ::fstatat(Fd, N.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(St.st_mode) && St.st_uid == Me)
        RemoveTreeAt(Fd, N, true);
    }
    ::close(Fd);
  }
}
