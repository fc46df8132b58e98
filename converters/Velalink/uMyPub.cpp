#include "uMyPub.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "Classes.h"
#include "DynLib.h"
#include "PathUtils.h"
#include "SourceFile.h"
#include "SystemError.h"
#include "TargetTurn.h"
#include "TextCodec.h"

namespace fs = std::filesystem;

namespace {
// Anchors the module lookup to the library that holds this code.
const char ModuleAnchor = 0;
}  // namespace

std::string AddSlash(const std::string& Path) {
  if (Path.empty() || IsPathDelimiter(Path.back())) return Path;
  return Path + PathDelim;
}

std::string GetTempDir() {
  std::error_code Ec;
  fs::path P = fs::temp_directory_path(Ec);
  return AddSlash(Ec || P.empty() ? std::string("/tmp") : P.string());
}

std::string GetModulePath() { return AddSlash(ExtractFilePath(GetModuleFileName(&ModuleAnchor))); }

std::string GetShortPath(const std::string& Path) { return Path; }

bool DeletePath(const std::string& Path) {
  if (Path.empty()) return false;
  // Only "/" parts the folder from the name here: the system knows no other.
  std::string P = Path;
  while (P.size() > 1 && P.back() == '/') P.pop_back();
  struct stat St {};
  if (::lstat(P.c_str(), &St) != 0) return false;
  if (!S_ISDIR(St.st_mode)) return ::unlink(P.c_str()) == 0;
  const size_t Slash = P.rfind('/');
  const std::string Parent = Slash == std::string::npos ? "." : Slash == 0 ? "/" : P.substr(0, Slash);
  // Removing a name needs no right to list the folder that holds it (a
  // shared temp folder of mode 1733): the parent is only a place to walk from.
  const int Fd = ::open(Parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return false;
  // Walked by descriptors: a folder swapped for a link meanwhile is removed
  // as a link, and what it names stays.
  const bool Removed = RemoveTreeAt(Fd, Slash == std::string::npos ? P : P.substr(Slash + 1), false);
  ::close(Fd);
  return Removed;
}

void DeleteFiles(const std::string& Wildcard) {
  std::string Dir = ExtractFilePath(Wildcard);
  std::string Mask = ExtractFileName(Wildcard);
  std::error_code Ec;
  for (fs::directory_iterator It(Dir.empty() ? "." : Dir, Ec), End; !Ec && It != End; It.increment(Ec)) {
    if (It->symlink_status(Ec).type() == fs::file_type::directory) continue;
    if (MatchesMask(It->path().filename().string(), Mask)) fs::remove(It->path(), Ec);
  }
}

bool SerializeString(TStream* Stream, TSerializeOperation Operation, std::string& S) {
  try {
    if (Operation == soRead) {
      int32_t Len = 0;
      Stream->ReadBuffer(&Len, 4);
      if (Len < 0 || Len > Stream->GetSize() - Stream->GetPosition()) return false;
      std::string Bytes(size_t(Len), '\0');
      Stream->ReadBuffer(Bytes.data(), Len);
      S = std::move(Bytes);
    } else {
      if (S.size() > size_t(INT32_MAX)) return false;
      int32_t Len = int32_t(S.size());
      Stream->WriteBuffer(&Len, 4);
      Stream->WriteBuffer(S.data(), Len);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

long double MyRound(int32_t ADigit, long double AValue) {
  const long double LFactor = std::pow(10.0L, ADigit);
  if (AValue > 0) return LFactor * std::trunc(AValue / LFactor + 0.50000001L);
  return LFactor * std::trunc(AValue / LFactor - 0.50000001L);
}

bool NearEqu(double Value1, double Value2) {
  double M = std::max(std::fabs(Value1), std::fabs(Value2));
  if (M == 0 || Value1 == Value2) return true;
  return std::fabs((Value1 - Value2) / M) < 1E-7;
}

TCopyTestHooks GCopyTestHooks;

namespace {

// The words as the host's code page carries them. A file's or a user's name
// may hold characters it has no code for, or bytes that are no text: the
// host hears of the step all the same, with '?' for each of those, rather
// than the call failing as if the project were damaged.
std::string ProgressText(const std::string& AMess) {
  try {
    return UTF8ToCP936(AMess);
  } catch (const ECodecError&) {
  }
  std::string Text;
  for (size_t I = 0; I < AMess.size();) {
    const unsigned char Lead = static_cast<unsigned char>(AMess[I]);
    const size_t Len = Lead < 0x80 ? 1 : (Lead >> 5) == 6 ? 2 : (Lead >> 4) == 14 ? 3 : (Lead >> 3) == 30 ? 4 : 0;
    if (Len > 0 && I + Len <= AMess.size()) {
      const std::string_view Char(AMess.data() + I, Len);
      if (FindInvalidUTF8(Char) == std::string_view::npos) {
        try {
          Text += UTF8ToCP936(Char);
        } catch (const ECodecError&) {
          Text += '?';
        }
        I += Len;
        continue;
      }
    }
    Text += '?';
    ++I;
  }
  return Text;
}

}  // namespace

void ReportProgress(const TProcessEvent& ProcessFunc, int32_t APosition, const std::string& AMess) {
  if (!ProcessFunc.Code) return;
  std::string Text = ProgressText(AMess);
  std::vector<char> Buffer(4 + Text.size() + 1, '\0');
  int32_t Len = int32_t(Text.size());
  std::memcpy(Buffer.data(), &Len, 4);
  std::memcpy(Buffer.data() + 4, Text.data(), Text.size());
  ProcessFunc.Code(ProcessFunc.Data, APosition, Buffer.data() + 4);
}

namespace {

// Copies the open regular file In (of the status St) into the open file
// Out, which it cuts first, with In's permissions. Read from the
// descriptor itself: no name of it is looked up again, and no /proc is
// needed to find one.
bool CopyOpenFile(int In, const struct stat& St, int Out, std::error_code& Ec) {
  struct stat OutSt {};
  if (::fstat(Out, &OutSt) != 0) {
    Ec.assign(errno, std::generic_category());
    return false;
  }
  if (!S_ISREG(OutSt.st_mode)) {
    Ec = std::make_error_code(std::errc::not_supported);
    return false;
  }
  // Cut only once it is known to be another file than the one copied.
  if (OutSt.st_dev == St.st_dev && OutSt.st_ino == St.st_ino) {
    Ec = std::make_error_code(std::errc::file_exists);
    return false;
  }
  if (::ftruncate(Out, 0) != 0 || ::fchmod(Out, St.st_mode & 07777) != 0) {
    Ec.assign(errno, std::generic_category());
    return false;
  }
  if (GCopyTestHooks.Opened) GCopyTestHooks.Opened(In);
  // What the file held when it was opened is copied, and no more: a
  // program appending to it meanwhile would have the copy follow it for
  // as long as it writes. The kernel copies within itself where it can;
  // where it cannot (another file system, one that declines, an old
  // kernel) or stops short, the rest of those bytes goes through a buffer
  // from where it stopped.
  const off_t Size = St.st_size;
  off_t Done = 0;
  while (Done < Size && !GCopyTestHooks.NoKernelCopy) {
    loff_t From = Done, Into = Done;
    const ssize_t N = ::copy_file_range(In, &From, Out, &Into, size_t(Size - Done), 0);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    Done += N;
  }
  std::vector<char> Buffer;
  while (Done < Size) {
    if (Buffer.empty()) Buffer.resize(size_t(std::min<off_t>(Size - Done, off_t(1) << 17)));
    const ssize_t N = ::pread(In, Buffer.data(), size_t(std::min<off_t>(off_t(Buffer.size()), Size - Done)), Done);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) {
      Ec.assign(errno, std::generic_category());
      return false;
    }
    if (N == 0) break;  // cut short meanwhile: what is left is all there is
    for (ssize_t Put = 0; Put < N;) {
      const ssize_t W = ::pwrite(Out, Buffer.data() + Put, size_t(N - Put), Done + Put);
      if (W < 0 && errno == EINTR) continue;
      if (W <= 0) {
        Ec.assign(W < 0 ? errno : EIO, std::generic_category());
        return false;
      }
      Put += W;
    }
    Done += N;
  }
  Ec.clear();
  return true;
}

}  // namespace

bool CopySourceFile(const std::string& From, int To, std::error_code& Ec, const TLeaseWaitReport& Report) {
  struct stat St {};
  const int Fd = OpenSourceFile(From, St, Ec, Report);
  if (Fd < 0) return false;
  // What is copied is the file checked there, whatever bears From meanwhile.
  const bool Copied = CopyOpenFile(Fd, St, To, Ec);
  ::close(Fd);
  return Copied;
}

bool CopySourceFile(const std::string& From, const std::string& To, std::error_code& Ec,
                    const TLeaseWaitReport& Report) {
  struct stat St {};
  const int Fd = OpenSourceFile(From, St, Ec, Report);
  if (Fd < 0) return false;
  // A FIFO put at the name is refused as no file, not waited on for a
  // reader.
  const int Out = OpenNotWaitingOnPipes(To, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, St.st_mode & 07777);
  bool Copied = false;
  if (Out < 0) {
    Ec.assign(errno, std::generic_category());
  } else {
    Copied = CopyOpenFile(Fd, St, Out, Ec);
    if (::close(Out) != 0 && Copied) {
      Ec.assign(errno, std::generic_category());
      Copied = false;
    }
  }
  ::close(Fd);
  return Copied;
}

std::string MakePrivateTempDir(const std::string& Prefix, const std::string& InFolder) {
  std::string Pattern = (InFolder.empty() ? GetTempDir() : AddSlash(InFolder)) + Prefix + "XXXXXX";
  std::vector<char> Name(Pattern.begin(), Pattern.end());
  Name.push_back('\0');
  // mkdtemp makes the folder with mode 0700: nobody else reads what goes in.
  if (!::mkdtemp(Name.data())) {
    const int Err = errno;
    if (IsNoRoom(Err)) throw ENoRoom(Err, ExtractFilePath(Pattern));
    throw EWorkFolder(Err, ExtractFilePath(Pattern));
  }
  return AddSlash(Name.data());
}

std::string WorkDirPrefix(bool IsPrj) {
  auto Ticks =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  std::string Digits = std::to_string(static_cast<unsigned long long>(Ticks) & 0xFFFFFFFFull);
  if (Digits.size() > 4) Digits = Digits.substr(Digits.size() - 4);
  return std::string(IsPrj ? "PrjTemp" : "FileTemp") + Digits + "_";
}
