#include "SiblingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "Classes.h"
#include "PathUtils.h"
#include "SystemError.h"

namespace fs = std::filesystem;

std::string SiblingTempPrefix(const std::string& Target, const std::string& Mark) {
  // The temporary name takes 8 bytes and the mark more than the target's; a
  // target name near the file system's limit lends it only its beginning
  // and its last 32 bytes (whole UTF-8 characters): nobody reads the middle,
  // and a temporary file's own temporary file keeps the first one's mark
  // and random part, which tell whose it is.
  std::string Base = ExtractFileName(Target);
  const size_t Limit = 255 - 8 - std::min<size_t>(Mark.size(), 64);
  if (Base.size() > Limit) {
    auto IsInside = [&](size_t I) { return (static_cast<unsigned char>(Base[I]) & 0xC0) == 0x80; };
    size_t Head = Limit - 32, Tail = Base.size() - 32;
    while (Head > 0 && IsInside(Head)) --Head;
    while (Tail < Base.size() && IsInside(Tail)) ++Tail;
    Base = Base.substr(0, Head) + Base.substr(Tail);
  }
  return "." + Base + Mark + ".";
}

std::string MakeSiblingTempFile(const std::string& Target, const std::string& Mark, int& Fd) {
  std::string Pattern = PathJoin(ExtractFilePath(Target), SiblingTempPrefix(Target, Mark) + "XXXXXX");
  std::vector<char> Name(Pattern.begin(), Pattern.end());
  Name.push_back('\0');
  // O_CREAT | O_EXCL: a new file, never one that bore the name before.
  Fd = ::mkostemp(Name.data(), O_CLOEXEC);
  // The system's reason goes with the failure: a full disk or a read-only
  // one is told as such, not as a file that could not be made.
  if (Fd < 0) {
    const int Err = errno;
    throw EFCreateError(Format("无法创建文件 %s：%s", Pattern.c_str(), SystemErrorText(Err).c_str()), Err);
  }
  return std::string(Name.data());
}

std::string MakeSiblingTempFile(const std::string& Target, const std::string& Mark) {
  int Fd = -1;
  std::string Name = MakeSiblingTempFile(Target, Mark, Fd);
  ::close(Fd);
  return Name;
}

void TakeOverPermissions(const std::string& Temp, const std::string& Target) {
  std::error_code Ec;
  // A link at the name is what the rename replaces, not the file it names:
  // the new file is as new as where nothing stood. Whoever may add names to
  // the folder may have put the link there, to a file every user may write.
  fs::file_status Earlier = fs::symlink_status(Target, Ec);
  if (!Ec && fs::is_symlink(Earlier)) Ec = std::make_error_code(std::errc::no_such_file_or_directory);
  mode_t Perms;
  if (Ec) {
    mode_t Mask = ::umask(0);
    ::umask(Mask);
    Perms = 0666 & ~Mask;
  } else {
    Perms = mode_t(Earlier.permissions()) & 07777;
  }
  // Whoever may add names to the folder may have put another file (a link
  // to one of the caller's files, say) at the temporary name meanwhile: only
  // the caller's own file with that one name is given the mode.
  const int Fd = ::open(Temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (Fd < 0) return;
  struct stat St {};
  if (::fstat(Fd, &St) == 0 && S_ISREG(St.st_mode) && St.st_nlink == 1 && St.st_uid == ::geteuid())
    ::fchmod(Fd, Perms);
  ::close(Fd);
}

void WriteOwnFile(const std::string& Temp, const std::function<void(const std::string& Path)>& Write) {
  const int Fd = ::open(Temp.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (Fd < 0) {
    const int Err = errno;
    throw EFCreateError(Format("无法写入文件 %s：%s", Temp.c_str(), SystemErrorText(Err).c_str()), Err);
  }
  struct stat St {};
  if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode) || St.st_nlink != 1 || St.st_uid != ::geteuid()) {
    ::close(Fd);
    throw EFCreateError(Format("无法写入文件 %s：它已不是本次处理建立的文件", Temp.c_str()));
  }
  struct TClose {
    int Fd;
    ~TClose() { ::close(Fd); }
  } Close{Fd};
  // The descriptor's own name leads to the file it holds, not to a name;
  // without /proc the file's name, just checked, is all there is.
  const std::string Held = "/proc/self/fd/" + std::to_string(Fd);
  Write(::access(Held.c_str(), F_OK) == 0 ? Held : Temp);
}
