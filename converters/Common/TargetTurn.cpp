#include "TargetTurn.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "PathUtils.h"
#include "SiblingFile.h"
#include "SysUtils.h"
#include "SystemError.h"

TTurnTestHooks GTurnTestHooks;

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

// How often a lock file that cannot be taken yet (one the caller may not
// open, or one a maker is naming) is looked at again, 10 ms apart, before
// the call is refused.
constexpr int MaxDenied = 100;
// How often in a row the lock file may leave its name between being opened
// and being held without any call having held it: a name that keeps
// changing with nobody's turn behind it refuses the call, it never lets it
// go on.
constexpr int MaxReplaced = 1000;

const char* const STurnRefused =
    "文件 %s 的锁文件 %s %s，无法借它与其他用户轮流处理该文件。为免彼此覆盖，本次未作任何处理。"
    "请删除该锁文件后再试（若它属于其他用户，请该用户或管理员删除）。";
// A held lock is a program at work on the file (or stopped in it): its
// lock file removed, the next call would write the file beside it, and
// whichever ended last would undo the other's work.
const char* const STurnHeld =
    "文件 %s 的锁文件 %s %s，一直没有轮到本次处理：%s正在处理该文件，它结束时会写入该文件。"
    "为免彼此覆盖，本次未作任何处理。请等它处理完后再试；若它已停住不动，请该用户（或管理员）结束那个程序后再试。"
    "请不要删除该锁文件：它仍在使用中，删除后下一次处理会与那个程序同时写入该文件，其中一方的结果会丢失。";
const char* const STurnLookFailed =
    "文件 %s 的锁文件 %s %s，无法借它与其他用户轮流处理该文件。为免彼此覆盖，本次未作任何处理。"
    "请稍后再试；若一再出现，请检查该文件夹所在的磁盘或网络连接。";
const char* const SLockNotPlain = "不是普通文件";
const char* const SLockNotReadable = "属于其他用户，本用户没有读取它的权限";
const char* const SLockNotALock = "不是本程序建立的锁文件（它不是空文件，或另有别的名字）";
const char* const SLockReplaced = "一再被换成别的文件";
const char* const SLockHeldTooLong = "属于%s，被占用已超过 %s";
const char* const SLockCannotLook = "无法查看或加锁（%s）";
const char* const SWaitingForTurn = "正在等待文件 %s 的锁文件 %s（属于%s）被释放，已等待 %lld 秒，最多等待 %s...";
const char* const SWaitingToLook =
    "正在等待文件 %s 的锁文件 %s 可以查看（上次查看或加锁时出错：%s），已等待 %lld 秒，最多等待 %s...";
// A held lock or one that may be: the system shows no program that holds
// it (the holder runs on another machine sharing the folder, in another pid
// namespace, or as a user whose programs the caller may not look into), so
// only the lock file's owner can be named, and asked.
const char* const STurnHeldUnseen =
    "文件 %s 的锁文件 %s %s，一直没有轮到本次处理：有程序正占用该锁文件，但系统没有显示是哪个程序"
    "（它可能在另一台电脑上，或本用户无权查看）。为免彼此覆盖，本次未作任何处理。该锁文件属于%s，"
    "请向该用户（或管理员）询问是哪个程序在处理该文件，等它处理完后再试。"
    "请不要删除该锁文件：它仍在使用中，删除后下一次处理会与那个程序同时写入该文件，其中一方的结果会丢失。";
const char* const STurnMaybeHeld =
    "文件 %s 的锁文件 %s %s，无法借它与其他用户轮流处理该文件。为免彼此覆盖，本次未作任何处理。"
    "系统没有显示是否有程序正占用它（占用它的程序可能在另一台电脑上，或本用户无权查看），它可能仍在使用中。"
    "该锁文件属于%s，请向该用户（或管理员）询问是否有程序正在处理该文件，等它处理完后再试。"
    "请不要自行删除该锁文件：若它仍在使用中，删除后下一次处理会与那个程序同时写入该文件，其中一方的结果会丢失。";
// Whose program holds a lock, where the system shows it.
const char* const SHolderProgram = "%s的程序 %s（进程号 %d%s）";
const char* const SHolderStopped = "，已暂停";

// How long a look at the lock may keep failing, before a held lock was
// met, until the call is refused.
constexpr std::chrono::seconds MaxFailing{1};

// A held lock is looked at again after a pause that grows to this: a
// waiting call costs next to nothing, and takes a turn that ended soon.
constexpr std::chrono::milliseconds MaxPause{50};

// What the system tells of processes and locks: /proc, or for the tests the
// folder they stand in for it.
std::string ProcPath(const std::string& Rest) {
  return std::string(GTurnTestHooks.ProcRoot ? GTurnTestHooks.ProcRoot : "/proc") + "/" + Rest;
}

// The line of /proc/self/status-like text Text that begins with Key.
std::string StatusField(const std::string& Text, const std::string& Key) {
  for (size_t Pos = 0; Pos < Text.size();) {
    size_t End = Text.find('\n', Pos);
    if (End == std::string::npos) End = Text.size();
    if (Text.compare(Pos, Key.size(), Key) == 0) return Text.substr(Pos + Key.size(), End - Pos - Key.size());
    Pos = End + 1;
  }
  return std::string();
}

// The character of UTF-8 that begins at Text[I] and its length; 0 where
// none does (a stray or missing continuation byte, a longer form than
// needed, a surrogate, past U+10FFFF).
size_t DecodeAt(const std::string& Text, size_t I, char32_t& C) {
  const unsigned char B = static_cast<unsigned char>(Text[I]);
  if (B < 0x80) return C = B, 1;
  const size_t Size = B >= 0xC2 && B <= 0xDF ? 2 : B >= 0xE0 && B <= 0xEF ? 3 : B >= 0xF0 && B <= 0xF4 ? 4 : 0;
  if (Size == 0 || I + Size > Text.size()) return 0;
  C = B & (0xFF >> (Size + 1));
  for (size_t K = 1; K < Size; ++K) {
    const unsigned char Next = static_cast<unsigned char>(Text[I + K]);
    if ((Next & 0xC0) != 0x80) return 0;
    C = (C << 6) | (Next & 0x3F);
  }
  constexpr char32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (C < Least[Size] || (C >= 0xD800 && C <= 0xDFFF) || C > 0x10FFFF) return 0;
  return Size;
}

// Characters that would start a line of their own in a box, or show what
// follows them in another order than it is written.
bool BreaksTheLine(char32_t C) {
  return C < 0x20 || (C >= 0x7F && C <= 0x9F) || C == 0x2028 || C == 0x2029 || (C >= 0x202A && C <= 0x202E) ||
         (C >= 0x2066 && C <= 0x2069) || C == 0x200E || C == 0x200F || C == 0x061C;
}

// A name as a box can show it on one line, in the order it is written: any
// program names itself as it likes and any user may be named oddly, so a
// byte that is no UTF-8 (a character cut short at a program name's 15
// bytes among them), a control character and a mark of line, paragraph or
// direction each go as "?".
std::string ShowableName(const std::string& Name) {
  std::string Shown;
  for (size_t I = 0; I < Name.size();) {
    char32_t C = 0;
    const size_t Size = DecodeAt(Name, I, C);
    if (Size == 0 || BreaksTheLine(C)) {
      Shown += '?';
      I += Size == 0 ? 1 : Size;
    } else {
      Shown.append(Name, I, Size);
      I += Size;
    }
  }
  return Shown;
}

std::string SmallFile(const std::string& Path) {
  std::string Text;
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return Text;
  char Buf[4096];
  for (ssize_t N; Text.size() < 65536 && (N = ::read(Fd, Buf, sizeof Buf)) > 0;) Text.append(Buf, size_t(N));
  ::close(Fd);
  return Text;
}

// What /proc/locks tells of the locks on a file.
struct TLocksOn {
  // The list was read to its end.
  bool Whole = false;
  // A lock of any kind is listed on the file (its device and number): the
  // file is held, whether or not its holder can be seen. Or on a file of
  // its number on another device, which may be the file all the same.
  bool Listed = false, ListedElsewhere = false;
  // The processes listed as having taken a flock on it (not waiting for
  // one), on either device: each may have handed it on in a fork and hold
  // nothing itself, or hold a file of that number elsewhere.
  std::vector<pid_t> Takers;
  // A record lock (of a process, or of an open file) is listed on the file,
  // or on a file of its number elsewhere: it stands in no flock's way, yet
  // its holder is at work on the file all the same. The processes listed
  // as holding one of a process (an open file's has no process listed).
  bool Recorded = false, RecordedElsewhere = false;
  std::vector<pid_t> RecordHolders;
};

// A list longer than this is no machine's: read no further, it tells
// nothing whole.
constexpr size_t MaxLocksList = size_t(256) << 20;

// The locks on the file Lock, read line by line from the whole list: a
// file server holds thousands of locks, and the one looked for may be the
// last. On some file systems the device a lock is listed under is not the
// one stat tells: a lock on a file of that number elsewhere keeps the file
// from being called free, without calling it held.
TLocksOn LocksOn(const struct stat& Lock) {
  TLocksOn On;
  const int Fd = ::open(ProcPath("locks").c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return On;
  const unsigned Major = major(Lock.st_dev), Minor = minor(Lock.st_dev);
  auto Take = [&](const std::string& Line) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line
    // has "->" after the number.
    char Kind[16] = {}, Mode[16] = {}, Access[16] = {};
    int Pid = 0;
    unsigned Ma = 0, Mi = 0;
    unsigned long long Ino = 0;
    if (Line.find("->") != std::string::npos ||
        std::sscanf(Line.c_str(), "%*d: %15s %15s %15s %d %x:%x:%llu", Kind, Mode, Access, &Pid, &Ma, &Mi, &Ino) != 7 ||
        Ino != (unsigned long long)Lock.st_ino)
      return;
    if (Ma != Major || Mi != Minor)
      On.ListedElsewhere = true;
    else
      On.Listed = true;
    // Overlays and subvolumes list their locks under a device of their
    // own: a taker is named only where it has the file itself open.
    if (std::strcmp(Kind, "FLOCK") == 0) {
      if (Pid > 0) On.Takers.push_back(pid_t(Pid));
      return;
    }
    (Ma != Major || Mi != Minor ? On.RecordedElsewhere : On.Recorded) = true;
    if (Pid > 0 && std::strcmp(Kind, "POSIX") == 0) On.RecordHolders.push_back(pid_t(Pid));
  };
  std::string Line;
  char Buf[65536];
  size_t Read = 0;
  ssize_t N;
  while ((N = ::read(Fd, Buf, sizeof Buf)) > 0 && (Read += size_t(N)) <= MaxLocksList) {
    for (ssize_t I = 0; I < N; ++I) {
      if (Buf[I] != '\n') {
        if (Line.size() < 4096) Line += Buf[I];
        continue;
      }
      Take(Line);
      Line.clear();
    }
  }
  if (N == 0) {
    if (!Line.empty()) Take(Line);
    On.Whole = true;
  }
  ::close(Fd);
  return On;
}

// Whether the process Pid has the file Lock open; false also where its
// open files cannot be looked at (another user's program, one that is
// gone): it is then not known to hold anything.
bool HasOpen(pid_t Pid, const struct stat& Lock) {
  const int Dir = ::open(ProcPath(std::to_string(Pid) + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Dir < 0) return false;
  // What the kernel tells of each open file, the file's number among it
  // (Linux 5.14 on): a file of another number is passed over unlooked at.
  // A look asks the file's own file system, and one on a server that no
  // longer answers would keep the caller, and its box, for good.
  const int Info = ::open(ProcPath(std::to_string(Pid) + "/fdinfo").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool Found = false;
  for (const std::string& N : NamesIn(Dir)) {
    if (Info >= 0) {
      std::string Text;
      if (const int Fd = ::openat(Info, N.c_str(), O_RDONLY | O_CLOEXEC); Fd >= 0) {
        char Buf[512];
        const ssize_t Got = ::read(Fd, Buf, sizeof Buf);
        if (Got > 0) Text.assign(Buf, size_t(Got));
        ::close(Fd);
      }
      const std::string Ino = StatusField(Text, "ino:");
      char* End = nullptr;
      const unsigned long long Number = std::strtoull(Ino.c_str(), &End, 10);
      if (!Ino.empty() && End != Ino.c_str() && Number != (unsigned long long)Lock.st_ino) continue;
    }
    if (GTurnTestHooks.LookingAtOpenFile) GTurnTestHooks.LookingAtOpenFile(Pid, N.c_str());
    struct stat St {};
    if (::fstatat(Dir, N.c_str(), &St, 0) == 0 && St.st_dev == Lock.st_dev && St.st_ino == Lock.st_ino) {
      Found = true;
      break;
    }
  }
  if (Info >= 0) ::close(Info);
  ::close(Dir);
  return Found;
}

// Whose program holds the lock on the file Lock: a process the system lists
// as its taker that has the file open still (its user, name and number, and
// whether it is stopped); "" where there is none to name. A taker that
// handed its lock on in a fork and closed the file, or a number that went
// to another program since, holds nothing and is not named.
std::string HolderProgram(const struct stat& Lock, const std::vector<pid_t>& Takers) {
  for (const pid_t Pid : Takers) {
    // The caller holds no lock it waits for.
    if (Pid == ::getpid() || !HasOpen(Pid, Lock)) continue;
    const std::string Status = SmallFile(ProcPath(std::to_string(Pid) + "/status"));
    const std::string Uid = StatusField(Status, "Uid:");
    if (Status.empty() || Uid.empty()) continue;
    std::string Name = StatusField(Status, "Name:");
    while (!Name.empty() && (Name.front() == '\t' || Name.front() == ' ')) Name.erase(0, 1);
    const bool Stopped = StatusField(Status, "State:").find('T') != std::string::npos;
    return Format(SHolderProgram, UserWords(uid_t(std::strtoul(Uid.c_str(), nullptr, 10))).c_str(),
                  ShowableName(Name).c_str(), int(Pid), Stopped ? SHolderStopped : "");
  }
  return std::string();
}

// Whether every lock on a file in Folder would be listed to the caller:
// the caller shares the first pid namespace (another one's list leaves out
// the locks of processes it cannot see), and the folder lies on a file
// system of this machine (a holder on another machine sharing it is listed
// on none of this one's lists).
bool ListsEveryLock(const std::string& Folder) {
  char Ns[64] = {};
  const ssize_t N = ::readlink(ProcPath("self/ns/pid").c_str(), Ns, sizeof Ns - 1);
  // The kernel's fixed number of the first pid namespace.
  if (N <= 0 || std::string(Ns, size_t(N)) != "pid:[4026531836]") return false;
  struct statfs Fs {};
  if (::statfs(Folder.c_str(), &Fs) != 0) return false;
  // File systems that only this machine's kernel writes to.
  constexpr unsigned long Local[] = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // xfs
      0x9123683E,  // btrfs
      0x01021994,  // tmpfs
      0x858458F6,  // ramfs
      0xF2F52010,  // f2fs
      0x2FC12FC1,  // zfs
      0x794C7630,  // overlay
      0xCA451A4E,  // bcachefs
      0x3153464A,  // jfs
      0x52654973,  // reiserfs
      0x4D44,      // vfat
      0x2011BAB0,  // exfat
      0x7366746E,  // ntfs3
  };
  return std::find(std::begin(Local), std::end(Local), (unsigned long)Fs.f_type) != std::end(Local);
}

// What is known of the lock on the lock file Lock (in Folder) that the
// caller could not take a turn on. OpenFd: the file open, to try its lock
// (-1 where the caller may not open it).
struct THolderSeen {
  // Shown to be no live lock: nothing holds it.
  bool Free = false;
  // Shown to be held (by a program seen or not).
  bool Held = false;
  // The holder's program, where the system shows it.
  std::string Program;
};
// Whether a record lock (of a process or of an open file) is taken on any
// part of the open file Fd, as the lock call itself tells: it tells where
// /proc is missing, across PID namespaces and from a file server's holders.
// Empty where the call fails: a lock may then be there.
std::optional<bool> RecordLocked(int Fd) {
  if (GTurnTestHooks.RecordProbeFault && GTurnTestHooks.RecordProbeFault() != 0) return std::nullopt;
  struct flock Probe {};
  Probe.l_type = F_WRLCK;
  Probe.l_whence = SEEK_SET;
  if (::fcntl(Fd, F_OFD_GETLK, &Probe) != 0) {
    // A kernel or file system without the open file's kind: the process
    // kind is asked, which sees the others' locks all the same.
    Probe = {};
    Probe.l_type = F_WRLCK;
    Probe.l_whence = SEEK_SET;
    if (::fcntl(Fd, F_GETLK, &Probe) != 0) return std::nullopt;
  }
  return Probe.l_type != F_UNLCK;
}

THolderSeen HolderSeen(const std::string& Folder, const struct stat& Lock, int OpenFd) {
  THolderSeen Seen;
  const TLocksOn On = LocksOn(Lock);
  if (OpenFd >= 0) {
    // The lock itself tells, and tells of a holder anywhere the file
    // system shares its locks with: the turns rest on nothing more.
    int Tried;
    while ((Tried = ::flock(OpenFd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (Tried == 0) {
      ::flock(OpenFd, LOCK_UN);
      // A record lock does not stand in a flock's way: its holder, at
      // work on the file, is named where the system shows it.
      const std::optional<bool> Recorded = RecordLocked(OpenFd);
      if (Recorded == false && !On.Recorded && !On.RecordedElsewhere) {
        Seen.Free = true;
        return Seen;
      }
      Seen.Held = Recorded == true || On.Recorded;
      Seen.Program = HolderProgram(Lock, On.RecordHolders);
      if (!Seen.Program.empty()) Seen.Held = true;
      return Seen;
    }
    Seen.Held = errno == EWOULDBLOCK;
  } else {
    Seen.Held = On.Listed;
    Seen.Free = !On.Listed && !On.ListedElsewhere && On.Whole && ListsEveryLock(Folder);
  }
  Seen.Program = HolderProgram(Lock, On.Takers);
  if (!Seen.Program.empty()) Seen.Held = true;
  return Seen;
}

// The refusal for the file Lock at the lock's name (in its folder), which
// cannot hold a turn (Words say why), open as OpenFd (-1 where the caller
// may not open it): it may go only where it is shown to be held by nobody.
ETurnRefused NoTurnOn(const std::string& Target, const std::string& LockFile, const char* Words,
                      const struct stat& Lock, int OpenFd) {
  const THolderSeen Seen = HolderSeen(std::filesystem::path(LockFile).parent_path().string(), Lock, OpenFd);
  if (Seen.Free) return ETurnRefused(Target, LockFile, Words);
  if (!Seen.Program.empty()) return ETurnRefused(Target, LockFile, Words, ETurnRefused::Held, Seen.Program);
  return ETurnRefused(Target, LockFile, Words, Seen.Held ? ETurnRefused::HeldUnseen : ETurnRefused::MaybeHeld,
                      UserWords(Lock.st_uid));
}

// Whose program holds the lock at the name Lock (last seen as Held): the
// file that bears the name now may have replaced it; "" where the system
// shows no program that holds either.
std::string HolderWords(const std::string& Lock, const struct stat& Held) {
  for (int Tries = 0; Tries < 3; ++Tries) {
    struct stat Named {};
    if (::lstat(Lock.c_str(), &Named) != 0) break;
    if (std::string Holder = HolderProgram(Named, LocksOn(Named).Takers); !Holder.empty()) return Holder;
  }
  return HolderProgram(Held, LocksOn(Held).Takers);
}

// Whether the folder takes no new file from the caller for good: the
// caller has no right to add names to it, or it lies on a file system
// mounted read-only. Asked of the folder itself, never read from a failed
// call's errno: a refusal that passes (a full disk, a file server's
// hiccup) is none.
bool ClosedToCaller(const std::string& Folder) {
  if (::faccessat(AT_FDCWD, Folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return false;
  return errno == EACCES || errno == EPERM || errno == EROFS;
}

// A look at the lock file's name, and a try of its lock, as the tests'
// faults let them through.
int LookAt(const std::string& Path, struct stat& St) {
  if (GTurnTestHooks.LookFault)
    if (const int Err = GTurnTestHooks.LookFault()) {
      errno = Err;
      return -1;
    }
  return ::lstat(Path.c_str(), &St);
}
int TryLock(int Fd) {
  if (GTurnTestHooks.LockFault)
    if (const int Err = GTurnTestHooks.LockFault()) {
      errno = Err;
      return -1;
    }
  return ::flock(Fd, LOCK_EX | LOCK_NB);
}

// Why a lock file could not be made that means the folder takes no new
// file: read-only, not the caller's to write, or full. Any other failure
// may pass, and says nothing of whether a turn is held there.
bool TakesNoNewFile(int Err) {
  return Err == EROFS || Err == EACCES || Err == EPERM || Err == ENOSPC || Err == EDQUOT;
}

// A descriptor closed on every way out.
struct TFd {
  int Fd = -1;
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
  int Release() {
    const int F = Fd;
    Fd = -1;
    return F;
  }
};

// A new lock file that bears its name only once every user may open it: a
// user who found it with the umask's mode would have to go on without a
// turn or give up. Made without a name where the file system can, else
// under a private name beside it (a leftover of the target's mark, which
// the caller's next turn removes) and then named. Its descriptor; -1 with
// errno EEXIST when the name was taken meanwhile, with another errno when
// no file can be made there.
int MakeLockFile(const std::string& Lock, const std::string& PrivatePrefix) {
  const std::string Dir = std::filesystem::path(Lock).parent_path().string();
  int Fd = GTurnTestHooks.NoUnnamedFiles ? -1 : ::open(Dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, LockMode);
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
  std::string Private = PrivatePrefix + "XXXXXX";
  Fd = ::mkostemp(Private.data(), O_CLOEXEC);
  if (Fd < 0) return -1;
  if (::fchmod(Fd, LockMode) != 0) {
    const int Err = errno;
    ::close(Fd);
    ::unlink(Private.c_str());
    errno = Err;
    return -1;
  }
  if (GTurnTestHooks.BeforeNaming) GTurnTestHooks.BeforeNaming();
  // Named without a second name where the file system can; else linked and
  // unnamed again. Whoever finds it in between, or after a call killed
  // right then, finds its second name among the mark's private names and
  // takes it for the lock it is.
  int Named = GTurnTestHooks.NoUnnamedFiles
                  ? (errno = EINVAL, -1)
                  : ::renameat2(AT_FDCWD, Private.c_str(), AT_FDCWD, Lock.c_str(), RENAME_NOREPLACE);
  if (Named != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
    Named = ::link(Private.c_str(), Lock.c_str());
    const int Err = errno;
    if (Named == 0 && GTurnTestHooks.BeforeUnnaming) GTurnTestHooks.BeforeUnnaming();
    ::unlink(Private.c_str());
    errno = Err;
  } else if (Named != 0) {
    const int Err = errno;
    ::unlink(Private.c_str());
    errno = Err;
  }
  if (Named == 0) return Fd;
  // A private name that went meanwhile was taken as a leftover by another
  // call of the user's, which holds the turn then: its lock file bears the
  // name, and this call waits for it like any other.
  const int Err = errno == ENOENT ? EEXIST : errno;
  ::close(Fd);
  errno = Err;
  return -1;
}

}  // namespace

namespace {
const char* TurnRefusedText(ETurnRefused::TKind Kind) {
  switch (Kind) {
    case ETurnRefused::Held: return STurnHeld;
    case ETurnRefused::HeldUnseen: return STurnHeldUnseen;
    case ETurnRefused::MaybeHeld: return STurnMaybeHeld;
    case ETurnRefused::LookFailed: return STurnLookFailed;
    case ETurnRefused::NotALock: break;
  }
  return STurnRefused;
}
}  // namespace

ETurnRefused::ETurnRefused(const std::string& Target, const std::string& LockFile, const std::string& Why, TKind Kind,
                           const std::string& Holder)
    : Exception(Kind == Held || Kind == HeldUnseen || Kind == MaybeHeld
                    ? Format(TurnRefusedText(Kind), Target.c_str(), LockFile.c_str(), Why.c_str(), Holder.c_str())
                    : Format(TurnRefusedText(Kind), Target.c_str(), LockFile.c_str(), Why.c_str())),
      FKind(Kind) {}

std::string UserWords(uid_t Uid) {
  std::vector<char> Buffer(16384);
  passwd Entry {}, *Found = nullptr;
  if (::getpwuid_r(Uid, &Entry, Buffer.data(), Buffer.size(), &Found) == 0 && Found && Found->pw_name &&
      *Found->pw_name)
    return Format("用户 %s", ShowableName(Found->pw_name).c_str());
  return Format("编号为 %u 的用户", unsigned(Uid));
}

std::string BoundWords(std::chrono::milliseconds Bound) {
  if (Bound < std::chrono::minutes(1)) return FloatToStrMaxDecimals(double(Bound.count()) / 1000.0, 1) + " 秒";
  return FloatToStrMaxDecimals(double(Bound.count()) / 60000.0, 2) + " 分钟";
}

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
                         const std::string& TempDir, const TTurnWait& Wait)
    : FTempDir(TempDir) {
  const std::string Tag = PathTag(RealTarget);
  FMark = Base + "." + Tag;
  FTempPrefix = TempPrefix + "." + Tag + ".";
  const std::string Folder = std::filesystem::path(RealTarget).parent_path().string() + "/";
  FLockFile = Folder + SiblingTempPrefix(RealTarget, FMark) + "lock";
  FPrivatePrefix = Folder + SiblingTempPrefix(RealTarget, FMark);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point Began = Clock::now();
  // One bound for the whole call, however often the lock file is replaced
  // meanwhile and whatever other turn the call waited for before.
  // What the call waited already, as far as it counts: a host's word
  // past the bound, or below nothing, is no reason to overflow a clock.
  const std::chrono::milliseconds Spent = std::min(std::max(Wait.Spent, std::chrono::milliseconds(0)),
                                                     std::max(Wait.Bound, std::chrono::milliseconds(0)));
  const Clock::time_point Deadline = Began + (Wait.Bound - Spent);
  Clock::time_point NextReport = Began, FailingSince = Began;
  struct TWaitEnd {
    TTargetTurn* Self;
    Clock::time_point Began;
    ~TWaitEnd() { Self->FWaited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Began); }
  } WaitEnd{this, Began};
  // The lock file last looked at; whether a held lock was met (from then
  // on the call has its turn or is refused, whatever fails); the errno of
  // the last look that failed, 0 once one went through.
  struct stat Held {};
  bool MetHeld = false;
  int LastErr = 0;
  auto Refusal = [&]() {
    if (LastErr != 0)
      return ETurnRefused(RealTarget, FLockFile, Format(SLockCannotLook, SystemErrorText(LastErr).c_str()),
                          ETurnRefused::LookFailed);
    const std::string Why =
        Format(SLockHeldTooLong, UserWords(Held.st_uid).c_str(), BoundWords(Wait.Bound).c_str());
    const std::string Holder = HolderWords(FLockFile, Held);
    if (Holder.empty()) return ETurnRefused(RealTarget, FLockFile, Why, ETurnRefused::HeldUnseen, UserWords(Held.st_uid));
    return ETurnRefused(RealTarget, FLockFile, Why, ETurnRefused::Held, Holder);
  };
  // A look that failed tells nothing of the turn: the lock may be held
  // still. Failing looks refuse the call once a held lock's bound has
  // passed, or, before one was met, once they have failed for a while.
  auto LookFailedWith = [&](int Err) {
    const Clock::time_point Now = Clock::now();
    if (LastErr == 0) FailingSince = Now;
    LastErr = Err;
    if (MetHeld ? Now >= Deadline : Now - FailingSince >= MaxFailing) throw Refusal();
  };
  // Once a held lock was met, the host hears of the wait as it begins and
  // about once a second while it lasts, also while the looks fail.
  auto Tell = [&]() {
    const Clock::time_point Now = Clock::now();
    if (!MetHeld || !Wait.Report || Now < NextReport) return;
    const long long Seconds = std::chrono::duration_cast<std::chrono::seconds>(Now - Began + Spent).count();
    Wait.Report(LastErr != 0 ? Format(SWaitingToLook, RealTarget.c_str(), FLockFile.c_str(),
                                      SystemErrorText(LastErr).c_str(), Seconds, BoundWords(Wait.Bound).c_str())
                             : Format(SWaitingForTurn, RealTarget.c_str(), FLockFile.c_str(),
                                      UserWords(Held.st_uid).c_str(), Seconds, BoundWords(Wait.Bound).c_str()));
    NextReport = Now + std::chrono::seconds(1);
  };
  int Denied = 0, Replaced = 0;
  while (FFd < 0) {
    int Err = 0;
    TFd Lock{OpenLockFile(RealTarget, Err)};
    // A folder that takes no file from the caller: no call of the
    // caller's holds a turn there, and none can. Once nothing is at the
    // name (a held lock met before has ended) there is nothing to wait
    // for: the call goes on as one that came after it would. A folder
    // that takes no file for now (full, or failing) may take one later,
    // and the lock met may be taken again meanwhile.
    if (Lock.Fd == NoLockFile && (!MetHeld || ClosedToCaller(std::filesystem::path(FLockFile).parent_path().string())))
      return;
    if (Lock.Fd == NoLockFile || Lock.Fd == LookFailed) {
      Lock.Release();
      LookFailedWith(Err);
      Tell();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (Lock.Fd == NotReadable || Lock.Fd == TwoNames) {
      // A lock file is named only once its mode is set, and its second
      // name is its maker's private one; past that, it is another user's
      // that the caller may not open, or a file that is no lock, and going
      // on would be going on without a turn.
      const int Why = Lock.Release();
      if (++Denied == MaxDenied) {
        // Held all the same (by an earlier build's call, made under a
        // strict umask, or through a second name a backup gave it):
        // removed, its holder would write the file beside the next call.
        // Only a file shown to be held by nobody may go.
        const char* const Words = Why == NotReadable ? SLockNotReadable : SLockNotALock;
        struct stat Named {};
        if (::lstat(FLockFile.c_str(), &Named) != 0) {
          // Gone meanwhile: the name is looked at anew.
          Denied = 0;
          if (++Replaced == MaxReplaced) throw ETurnRefused(RealTarget, FLockFile, SLockReplaced);
          continue;
        }
        TFd Open{Why == TwoNames ? ::open(FLockFile.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC)
                                 : -1};
        struct stat Opened {};
        if (Open.Fd >= 0 && (::fstat(Open.Fd, &Opened) != 0 || Opened.st_dev != Named.st_dev ||
                             Opened.st_ino != Named.st_ino))
          ::close(Open.Release());
        throw NoTurnOn(RealTarget, FLockFile, Words, Named, Open.Fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (Lock.Fd == TryAgain) {
      Lock.Release();
      if (++Replaced == MaxReplaced) throw ETurnRefused(RealTarget, FLockFile, SLockReplaced);
      continue;
    }
    struct stat Opened {}, Named {};
    if (::fstat(Lock.Fd, &Opened) != 0) {
      LookFailedWith(errno);
      Tell();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    Held = Opened;
    // Looked at again, never waited on: a blocking lock ends only when its
    // holder lets go, and a stopped holder never does.
    bool Waited = false, StillNamed = true;
    std::chrono::milliseconds Pause{1};
    for (;;) {
      int Locked;
      while ((Locked = TryLock(Lock.Fd)) != 0 && errno == EINTR) {
      }
      if (Locked == 0) break;
      const bool IsHeld = errno == EWOULDBLOCK;
      if (IsHeld) {
        MetHeld = Waited = true;
        LastErr = 0;
      } else {
        LookFailedWith(errno);
      }
      // Told before anything else: a wait that ends at once in the turn box
      // was a wait all the same.
      Tell();
      const Clock::time_point Now = Clock::now();
      // A file that left the name is no turn to wait for: the one that
      // bears it now is. A name that cannot be looked at may bear it
      // still.
      if (LookAt(FLockFile, Named) != 0) {
        if (errno == ENOENT) {
          StillNamed = false;
          break;
        }
        if (!IsHeld) LookFailedWith(errno);
      } else if (Named.st_dev != Held.st_dev || Named.st_ino != Held.st_ino) {
        StillNamed = false;
        break;
      }
      if (MetHeld && Now >= Deadline) throw Refusal();
      std::this_thread::sleep_for(MetHeld ? std::min<Clock::duration>(Pause, Deadline - Now) : Pause);
      Pause = std::min(Pause * 2, MaxPause);
    }
    // The turn before removed its lock file as it ended, or somebody put
    // another file at its name: the turn is held on the one that bears the
    // name now, and never taken without it.
    if (StillNamed) {
      const int Looked = LookAt(FLockFile, Named), LookErr = errno;
      if (Looked == 0 && Named.st_dev == Held.st_dev && Named.st_ino == Held.st_ino) {
        FFd = Lock.Release();
        break;
      }
      if (Looked != 0 && LookErr != ENOENT) {
        LookFailedWith(LookErr);
        Tell();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
    }
    // A turn that ended is no sign of trouble; a name that keeps changing
    // under files nobody held is.
    if (Waited)
      Replaced = 0;
    else if (++Replaced == MaxReplaced)
      throw ETurnRefused(RealTarget, FLockFile, SLockReplaced);
    if (MetHeld && Clock::now() >= Deadline) {
      // The file that left the name is let go first: the caller is
      // nobody the box may name.
      ::close(Lock.Release());
      throw Refusal();
    }
  }
  if (FFd >= 0) RemoveLeftovers(RealTarget);
}

int TTargetTurn::OpenLockFile(const std::string& RealTarget, int& Err) const {
  struct stat Named {};
  if (LookAt(FLockFile, Named) != 0) {
    Err = errno;
    if (Err != ENOENT) return LookFailed;
    const int Fd = MakeLockFile(FLockFile, FPrivatePrefix);
    if (Fd >= 0) return Fd;
    Err = errno;
    if (Err == EEXIST) return TryAgain;
    if (!TakesNoNewFile(Err)) return LookFailed;
    // A folder closed to the caller refuses the making before the name is
    // looked at: another's lock file may bear it by now.
    if (LookAt(FLockFile, Named) == 0) return TryAgain;
    if (errno != ENOENT) {
      Err = errno;
      return LookFailed;
    }
    return NoLockFile;
  }
  // Only a plain file is opened, and without waiting: opening a FIFO for
  // reading waits for a writer, and a device may act on being opened.
  if (!S_ISREG(Named.st_mode)) throw ETurnRefused(RealTarget, FLockFile, SLockNotPlain);
  const int Fd = ::open(FLockFile.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (Fd < 0) {
    Err = errno;
    if (Err == ENOENT) return TryAgain;  // the turn before removed it
    if (Err == EACCES) return NotReadable;
    if (Err == ELOOP) throw ETurnRefused(RealTarget, FLockFile, SLockNotPlain);
    return LookFailed;
  }
  struct stat Held {};
  if (::fstat(Fd, &Held) != 0) {
    Err = errno;
    ::close(Fd);
    return LookFailed;
  }
  if (!S_ISREG(Held.st_mode)) {
    ::close(Fd);
    throw ETurnRefused(RealTarget, FLockFile, SLockNotPlain);
  }
  // Only what this code makes is a lock: an empty file with that one name.
  // Anybody who may add a name to the folder may link any file there that
  // they can reach (the caller's project, another of the caller's files):
  // such a file is neither held, nor changed, nor removed.
  if (Held.st_size != 0) {
    // Written into while held (by its owner, an editor or a sync tool in
    // place), it is a live lock all the same.
    const TFd Open{Fd};
    throw NoTurnOn(RealTarget, FLockFile, SLockNotALock, Held, Open.Fd);
  }
  if (Held.st_nlink != 1) {
    // A second name that is a private name of this mark is the one the
    // lock was made under: its maker names it still, or was killed before
    // it could remove that name. Such a lock is one for every user, also
    // where only its owner may remove the name (a sticky folder); the
    // owner's next call does.
    if (Held.st_nlink == 2 && (Held.st_mode & 07777) == LockMode && !PrivateNamesOf(Held).empty()) {
      if (Held.st_uid == ::geteuid() && RemoveOwnPrivateName(Held)) {
        ::close(Fd);
        return TryAgain;
      }
      return Fd;
    }
    ::close(Fd);
    return TwoNames;
  }
  // The caller's own lock file that others cannot open (an older build's,
  // made under a strict umask) is opened to them.
  if (Held.st_uid == ::geteuid() && (Held.st_mode & 0444) != 0444) ::fchmod(Fd, LockMode);
  return Fd;
}

std::vector<std::string> TTargetTurn::PrivateNamesOf(const struct stat& Lock) const {
  std::vector<std::string> Found;
  const std::string Dir = std::filesystem::path(FLockFile).parent_path().string();
  const int DirFd = OpenFolder(Dir);
  if (DirFd < 0) return Found;
  const std::string Prefix = std::filesystem::path(FPrivatePrefix).filename().string();
  for (const std::string& N : NamesIn(DirFd)) {
    struct stat St {};
    if (N.size() == Prefix.size() + 6 && N.compare(0, Prefix.size(), Prefix) == 0 &&
        IsRandomPart(std::string_view(N).substr(Prefix.size())) &&
        ::fstatat(DirFd, N.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0 && St.st_dev == Lock.st_dev &&
        St.st_ino == Lock.st_ino)
      Found.push_back(N);
  }
  ::close(DirFd);
  return Found;
}

bool TTargetTurn::RemoveOwnPrivateName(const struct stat& Lock) const {
  if (Lock.st_uid != ::geteuid()) return false;
  const std::string Dir = std::filesystem::path(FLockFile).parent_path().string() + "/";
  bool Removed = false;
  for (const std::string& N : PrivateNamesOf(Lock)) {
    // Still the lock's name, and the caller's, as it goes.
    struct stat St {};
    if (::lstat((Dir + N).c_str(), &St) == 0 && St.st_dev == Lock.st_dev && St.st_ino == Lock.st_ino &&
        St.st_uid == ::geteuid())
      Removed = ::unlink((Dir + N).c_str()) == 0 || Removed;
  }
  return Removed;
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
