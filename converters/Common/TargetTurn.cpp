#include "TargetTurn.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <filesystem>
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

}  // namespace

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
  for (int Try = 0; Try < 100 && FFd < 0; ++Try) {
    // Whoever can write beside the target can take part: the file is
    // readable by all, and a lock needs no more.
    const int Fd = ::open(FLockFile.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (Fd < 0) return;
    struct stat Held {}, Named {};
    int Locked = -1;
    if (::fstat(Fd, &Held) == 0 && S_ISREG(Held.st_mode))
      while ((Locked = ::flock(Fd, LOCK_EX)) != 0 && errno == EINTR) {
      }
    if (Locked != 0) {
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
