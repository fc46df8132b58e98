// Converter calls made as users other than the tests' own (root): users of
// one group who share a project folder and a temp folder, each call in a
// child process that takes the user's ids and umask, as another user's
// host program would make it. The parent is told where a call stands: the
// progress it reached, its end, or its waiting for a turn another holds.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "TextCodec.h"
#include "VelaConverter.h"

namespace other_users {

struct TUser {
  uid_t Uid;
  gid_t Gid;
};
// Ids no account of the machine is likely to have; both users belong to
// the shared group besides their own.
inline constexpr gid_t SharedGroup = 46000;
inline constexpr TUser UserA{46001, 46001}, UserB{46002, 46002};

// The group's folder, as a shared project folder is set up: group
// SharedGroup, new entries take the group (set-group-ID bit).
inline void ShareFolder(const std::string& Dir, mode_t Mode = 02775) {
  std::filesystem::create_directories(Dir);
  ASSERT_EQ(::chown(Dir.c_str(), 0, SharedGroup), 0) << Dir;
  ASSERT_EQ(::chmod(Dir.c_str(), Mode), 0) << Dir;
}
// A file of the group's, as a project everybody of it re-prices.
inline void ShareFile(const std::string& File, uid_t Owner, mode_t Mode = 0664) {
  ASSERT_EQ(::chown(File.c_str(), Owner, SharedGroup), 0) << File;
  ASSERT_EQ(::chmod(File.c_str(), Mode), 0) << File;
}

// Other users reach Dir and read what it holds: the tests' own folders,
// made under the umask the tests run with, are opened to them.
inline void LetOthersRead(const std::string& Dir) {
  namespace fs = std::filesystem;
  for (const auto& E : fs::recursive_directory_iterator(Dir))
    if (!E.is_symlink())
      fs::permissions(E.path(), E.is_directory() ? fs::perms::others_read | fs::perms::others_exec
                                                 : fs::perms::others_read,
                      fs::perm_options::add);
  fs::path P = fs::absolute(Dir);
  fs::permissions(P, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  // Above the tests' temp folder the folders are the machine's: they must
  // let others through already.
  const char* Root = std::getenv("OSTRA_TEST_TMP");
  const fs::path Own = Root && *Root ? fs::absolute(Root) : fs::temp_directory_path();
  for (P = P.parent_path(); !P.empty() && P != P.root_path(); P = P.parent_path()) {
    struct stat St {};
    ASSERT_EQ(::stat(P.c_str(), &St), 0) << P;
    if (P.string().rfind(Own.string(), 0) == 0)
      fs::permissions(P, fs::perms::others_exec, fs::perm_options::add);
    else
      ASSERT_TRUE(St.st_mode & S_IXOTH) << P << " lets no other user through: the tests cannot run as other users";
  }
}

namespace detail {
// The parent's ends of every call's pipes: a child closes those of the
// others, or a call let go on would still wait for a writer in a later child.
inline std::set<int> GParentEnds;
inline int GSaid = -1, GGoOn = -1;
inline const char* GStopAt = nullptr;
inline bool GPassed = false;
// How a call tells that it waits for its turn.
inline const char* const SWaiting = "正在等待";
// Passes on a report of a wait for the turn as 't', its length (two bytes)
// and its words; says 'p' at the call's first other progress (it has gone
// past its turn) and 'w' where the progress says GStopAt, and waits there
// until let go on.
inline void Progress(void*, int32_t, const char* Message) {
  const std::string Words = CP936ToUTF8(Message);
  if (Words.rfind(SWaiting, 0) == 0) {
    const uint16_t Size = uint16_t(std::min<size_t>(Words.size(), 4000));
    std::string Record = "t";
    Record.append(reinterpret_cast<const char*>(&Size), 2).append(Words, 0, Size);
    if (::write(GSaid, Record.data(), Record.size()) != ssize_t(Record.size())) _exit(121);
    return;
  }
  char C = 'p';
  if (!GPassed && ::write(GSaid, &C, 1) != 1) _exit(121);
  GPassed = true;
  if (!GStopAt || Words != GStopAt) return;
  C = 'w';
  if (::write(GSaid, &C, 1) != 1) _exit(121);
  while (::read(GGoOn, &C, 1) > 0) {
  }
}
}  // namespace detail

// A converter call as User, with the umask Umask and the temp folder
// TempDir, in a child process; StopAt: a progress message at which it
// waits until let go on (nullptr: none). Its standard error goes to
// ErrFile. The call gets the progress callback and its object word.
class TUserCall {
public:
  using TCall = std::function<int(TExportProgressCode Code, void* Self)>;
  TUserCall(const TUser& User, mode_t Umask, const std::string& TempDir, const std::string& ErrFile,
            const TCall& Call, const char* StopAt = nullptr) {
    if (::pipe(FSaid) != 0 || ::pipe(FGoOn) != 0) return;
    const int Err = ::open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FChild = fork();
    if (FChild == 0) {
      for (const int Fd : detail::GParentEnds) ::close(Fd);
      ::close(FSaid[0]);
      ::close(FGoOn[1]);
      if (Err < 0 || ::dup2(Err, 2) < 0) _exit(122);
      const gid_t Groups[] = {SharedGroup};
      if (::setgroups(1, Groups) != 0 || ::setresgid(User.Gid, User.Gid, User.Gid) != 0 ||
          ::setresuid(User.Uid, User.Uid, User.Uid) != 0)
        _exit(123);
      // A program the user started, not one that changed its user: the
      // user's other programs may look into it (its open files), as into
      // any of the user's own.
      if (::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) _exit(123);
      ::umask(Umask);
      ::setenv("TMPDIR", TempDir.c_str(), 1);
      detail::GSaid = FSaid[1];
      detail::GGoOn = FGoOn[0];
      detail::GStopAt = StopAt;
      _exit(Call(&detail::Progress, nullptr) + ResultBias);
    }
    if (Err >= 0) ::close(Err);
    ::close(FSaid[1]);
    ::close(FGoOn[0]);
    detail::GParentEnds.insert({FSaid[0], FGoOn[1]});
  }
  ~TUserCall() { Finish(); }
  TUserCall(const TUserCall&) = delete;
  TUserCall& operator=(const TUserCall&) = delete;

  // True once the call reached its first progress; false when it ended
  // first.
  bool Began() {
    for (char C; Next(C);)
      if (C == 'p') return true;
    return false;
  }
  // Ends the call as a killed host program's ends.
  void Kill() {
    if (FChild > 0) ::kill(FChild, SIGKILL);
  }
  // Stops the call where it stands, as a stopped host program stops, and
  // lets it run again.
  void Stop() {
    if (FChild > 0) ::kill(FChild, SIGSTOP);
  }
  void Resume() {
    if (FChild > 0) ::kill(FChild, SIGCONT);
  }
  // True once the call waits at StopAt; false when it ended first.
  bool Reached() {
    for (char C; Next(C);)
      if (C == 'w') return true;
    return false;
  }
  // True once the call tells its host that it waits for the turn on the
  // lock file Lock; false when it went on (its first progress) or ended
  // first.
  bool WaitsForTurn(const std::string& Lock) {
    for (char C; Next(C);) {
      if (C == 'p') return false;
      if (C == 't' && FWaiting.find(Lock) != std::string::npos) return true;
    }
    return false;
  }
  // The words of the last report of a wait.
  const std::string& Waiting() const { return FWaiting; }
  // Lets the call go on from StopAt without waiting for its end.
  void GoOn() {
    if (FGoOn[1] < 0) return;
    detail::GParentEnds.erase(FGoOn[1]);
    ::close(FGoOn[1]);
    FGoOn[1] = -1;
  }
  // Lets the call go on and gives its result; 1000 + the exit status of a
  // child that ended otherwise (121 to 123: it could not become the user
  // or tell; 1 and others: the sanitizers' or the system's), 2000 + the
  // signal that killed it.
  int Finish() {
    if (FChild <= 0) return FResult;
    GoOn();
    Resume();
    int Status = 0;
    const bool Ended = ::waitpid(FChild, &Status, 0) == FChild;
    ::close(FSaid[0]);
    detail::GParentEnds.erase(FSaid[0]);
    FChild = -1;
    if (!Ended) return FResult = 1000;
    if (WIFSIGNALED(Status)) return FResult = 2000 + WTERMSIG(Status);
    const int Byte = WEXITSTATUS(Status);
    return FResult = Byte >= ResultBias - 32 && Byte < ResultBias + 32 ? Byte - ResultBias : 1000 + Byte;
  }

private:
  // The next thing the call says; false once it ended.
  bool Next(char& C) {
    if (FChild <= 0 || ::read(FSaid[0], &C, 1) != 1) return false;
    if (C != 't') return true;
    uint16_t Size = 0;
    if (!ReadAll(&Size, 2)) return false;
    FWaiting.assign(Size, '\0');
    return ReadAll(FWaiting.data(), Size);
  }
  bool ReadAll(void* To, size_t Size) {
    for (size_t Got = 0; Got < Size;) {
      const ssize_t N = ::read(FSaid[0], static_cast<char*>(To) + Got, Size - Got);
      if (N <= 0) return false;
      Got += size_t(N);
    }
    return true;
  }
  std::string FWaiting;
  // A result (-13 to 2) goes as the exit status ResultBias + result: far
  // from the statuses that a sanitizer's report or a failed step give.
  static constexpr int ResultBias = 64;
  int FSaid[2] = {-1, -1}, FGoOn[2] = {-1, -1};
  pid_t FChild = -1;
  int FResult = 1000;
};

// What a member of the group does who keeps putting another lock file at
// the name Lock, as a call run by TUserCall: Count times, 5 ms apart, a new
// empty file of mode 0644 made in Dir, held (as a turn holds its lock file)
// until the next is in place. Its first progress comes once its first lock
// file bears the name; it stops at SRenamerHolds, holding its last.
inline const char* const SRenamerHolds = "holding the last lock file";
inline TUserCall::TCall RenamingLockFiles(const std::string& Dir, const std::string& Lock, int Count) {
  return [=](TExportProgressCode Code, void* Self) {
    int Held = -1;
    for (int I = 0; I < Count; ++I) {
      const std::string New = Dir + "/.renamer" + std::to_string(I);
      const int Fd = ::open(New.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (Fd < 0 || ::flock(Fd, LOCK_EX) != 0 || ::rename(New.c_str(), Lock.c_str()) != 0) return 1;
      if (Held >= 0) ::close(Held);
      Held = Fd;
      if (I == 0) Code(Self, 0, "renaming");
      ::usleep(5000);
    }
    Code(Self, 0, SRenamerHolds);
    return 0;
  };
}

// What anybody who may add a name to the folder can do to keep the calls
// on a file waiting, as a call run by TUserCall: an empty file of mode 0644
// made at Lock and held with flock until let go on (it stops at SHolderHolds).
// Mode 0600: as an earlier build's call made it under a strict umask.
inline const char* const SHolderHolds = "holding a lock file of its own";
inline TUserCall::TCall HoldingALockFile(const std::string& Lock, mode_t Mode = 0644) {
  return [=](TExportProgressCode Code, void* Self) {
    const int Fd = ::open(Lock.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, Mode);
    if (Fd < 0 || ::fchmod(Fd, Mode) != 0 || ::flock(Fd, LOCK_EX) != 0) return 1;
    Code(Self, 0, SHolderHolds);
    return 0;
  };
}

// How the calls name the owner of a file: the user's name where the
// machine knows it.
inline std::string OwnerWords(uid_t Uid) {
  if (const passwd* P = ::getpwuid(Uid); P && P->pw_name && *P->pw_name) return std::string("用户 ") + P->pw_name;
  return "编号为 " + std::to_string(Uid) + " 的用户";
}

// The longest wait for a turn, in minutes, set in the settings file of the
// library folder Library while it lives; then the file is as it was.
class TTurnWaitSetting {
public:
  TTurnWaitSetting(const std::string& Library, const std::string& Minutes) : FFile(Library + "/Velalink.ini") {
    FBefore = ReadWholeFile(FFile);
    WriteWholeFile(FFile, FBefore + "\r\n[Turns]\r\nWaitMinutes=" + Minutes + "\r\n");
  }
  ~TTurnWaitSetting() { WriteWholeFile(FFile, FBefore); }
  TTurnWaitSetting(const TTurnWaitSetting&) = delete;
  TTurnWaitSetting& operator=(const TTurnWaitSetting&) = delete;

private:
  std::string FFile, FBefore;
};

// An empty file of mode 0644 at Lock, held with flock by the test itself
// while it lives: a call in the test's own process waits for it as for
// another call's turn (flock's locks belong to open files, not processes).
class THeldLockFile {
public:
  explicit THeldLockFile(const std::string& Lock) : FLock(Lock) {
    FFd = ::open(Lock.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    FHeld = FFd >= 0 && ::fchmod(FFd, 0644) == 0 && ::flock(FFd, LOCK_EX) == 0;
  }
  ~THeldLockFile() {
    if (FFd < 0) return;
    ::unlink(FLock.c_str());
    ::close(FFd);
  }
  THeldLockFile(const THeldLockFile&) = delete;
  THeldLockFile& operator=(const THeldLockFile&) = delete;
  bool Held() const { return FHeld; }

private:
  std::string FLock;
  int FFd = -1;
  bool FHeld = false;
};

// Names of folders that the host's code page (936) cannot carry: a
// character it has no code for, and a byte that is no UTF-8.
inline const char* const NamesBeyondTheCodePage[] = {"out-\xF0\x9F\x98\x80", "out-\xFF"};

// Who holds a turn for good while another call waits for it: user A's
// empty file held at the lock's name, user A's lock files replaced there
// again and again, or a call of user B's own, stopped (SIGSTOP) where it
// holds its turn.
enum class TTurnHolder { OthersFile, Replacer, OwnStoppedCall };
// Starts such a holder of the turn on Lock (the replacer makes its files in
// Dir; OwnCall runs as user B under umask 077 and is stopped at StopAt);
// null when it did not get there.
inline std::unique_ptr<TUserCall> HoldTurnForGood(TTurnHolder Kind, const std::string& Lock, const std::string& Dir,
                                                  const std::string& Temp, const std::string& ErrFile,
                                                  const TUserCall::TCall& OwnCall, const char* StopAt) {
  std::unique_ptr<TUserCall> Holder;
  if (Kind == TTurnHolder::OthersFile) {
    Holder = std::make_unique<TUserCall>(UserA, 022, Temp, ErrFile, HoldingALockFile(Lock), SHolderHolds);
    if (!Holder->Reached()) return nullptr;
  } else if (Kind == TTurnHolder::Replacer) {
    Holder = std::make_unique<TUserCall>(UserA, 022, Temp, ErrFile, RenamingLockFiles(Dir, Lock, 1000000),
                                         SRenamerHolds);
    if (!Holder->Began()) return nullptr;
  } else {
    Holder = std::make_unique<TUserCall>(UserB, 077, Temp, ErrFile, OwnCall, StopAt);
    if (!Holder->Reached()) return nullptr;
    Holder->Stop();
  }
  return Holder;
}
// Checks that Call, which waits for a turn held for good on Lock by a
// holder of Kind, told its host so, naming the lock file and its owner,
// and answered Result with the turn box of a wait past Bound (as the box
// says it: "1.2 秒"; its standard error in ErrFile). The box never says to
// remove a lock file that a live program holds, whose result would then
// overwrite another call's. The user's own program is named (and that it
// is stopped) and the box says to wait for it or to end it; another user's,
// whose open files the caller may not look into, is not known to hold the
// file: the box names the lock file's owner, to be asked.
inline void CheckToldOfTheWaitAndRefused(TUserCall& Call, TTurnHolder Kind, const std::string& Lock,
                                         const std::string& ErrFile, const std::string& Bound, int Result) {
  const bool Own = Kind == TTurnHolder::OwnStoppedCall;
  const std::string Owner = OwnerWords(Own ? UserB.Uid : UserA.Uid);
  EXPECT_TRUE(Call.WaitsForTurn(Lock)) << "the host heard nothing of the wait";
  EXPECT_NE(Call.Waiting().find("（属于" + Owner + "）"), std::string::npos) << Call.Waiting();
  EXPECT_NE(Call.Waiting().find("最多等待 " + Bound), std::string::npos) << Call.Waiting();
  EXPECT_EQ(Call.Finish(), Result);
  const std::string Err = ReadWholeFile(ErrFile);
  EXPECT_NE(Err.find("锁文件 " + Lock + " 属于" + Owner + "，被占用已超过 " + Bound), std::string::npos) << Err;
  EXPECT_EQ(Err.find("：" + Owner + "的程序 ") != std::string::npos, Own) << Err;
  EXPECT_EQ(Err.find("已暂停") != std::string::npos, Own) << Err;
  EXPECT_EQ(Err.find("请等它处理完后再试；若它已停住不动，请该用户（或管理员）结束那个程序后再试。") != std::string::npos,
            Own)
      << Err;
  EXPECT_EQ(Err.find("该锁文件属于" + Owner + "，请向该用户（或管理员）询问") != std::string::npos, !Own) << Err;
  EXPECT_EQ(Err.find("请删除该锁文件"), std::string::npos) << Err;
}

// Ends Holder, which held its turn for good as Kind does: the replacer is
// killed and user A's file let go; user B's own stopped call goes on and
// ends its work (its standard error in ErrFile). True for that own call,
// whose result the caller checks.
inline bool EndHolder(TUserCall& Holder, TTurnHolder Kind, const std::string& ErrFile) {
  if (Kind == TTurnHolder::Replacer) {
    Holder.Kill();
    EXPECT_EQ(Holder.Finish(), 2000 + SIGKILL);
    return false;
  }
  if (Kind == TTurnHolder::OthersFile) {
    EXPECT_EQ(Holder.Finish(), 0);
    return false;
  }
  EXPECT_EQ(Holder.Finish(), 1) << ReadWholeFile(ErrFile);
  return true;
}

// What may stand at the name of a lock file that a call is to take its
// turn on, put there by anybody who may add a name to the folder, and the
// reason the refusal gives. Make puts it at Lock (Elsewhere: a folder for
// what a link names) and answers false where this machine cannot make it.
struct TAtLockName {
  const char* Name;
  std::function<bool(const std::string& Lock, const std::string& Elsewhere)> Make;
  const char* Why;
};
inline const char* const SLockNotPlain = "不是普通文件";
inline const char* const SLockNotReadable = "属于其他用户，本用户没有读取它的权限";
inline const char* const SLockNotALock = "不是本程序建立的锁文件（它不是空文件，或另有别的名字）";
// Whether Fn succeeded, run at once as User (a member of the group) in a
// child process.
inline bool AsMember(const TUser& User, const std::function<bool()>& Fn) {
  const pid_t Child = ::fork();
  if (Child == 0) {
    for (const int Fd : detail::GParentEnds) ::close(Fd);
    const gid_t Groups[] = {SharedGroup};
    if (::setgroups(1, Groups) != 0 || ::setresgid(User.Gid, User.Gid, User.Gid) != 0 ||
        ::setresuid(User.Uid, User.Uid, User.Uid) != 0)
      _exit(1);
    _exit(Fn() ? 0 : 2);
  }
  int Status = 0;
  return Child > 0 && ::waitpid(Child, &Status, 0) == Child && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}
// A file of user B's (the caller's) in the group, of mode 0660, that user A
// links at Lock: the system lets A link a file A may read and write.
inline bool LinkedByA(const std::string& Lock, const std::string& Elsewhere, const std::string& Name,
                      const std::string& Bytes) {
  const std::string File = Elsewhere + "/" + Name;
  std::ofstream(File, std::ios::binary) << Bytes;
  if (::chmod(Elsewhere.c_str(), 0755) != 0 || ::chown(File.c_str(), UserB.Uid, SharedGroup) != 0 ||
      ::chmod(File.c_str(), 0660) != 0)
    return false;
  return AsMember(UserA, [&] { return ::link(File.c_str(), Lock.c_str()) == 0; });
}
inline std::vector<TAtLockName> ThingsAtALockName() {
  namespace fs = std::filesystem;
  return {
      {"the caller's file of the group, linked there by another user",
       [](const std::string& L, const std::string& E) { return LinkedByA(L, E, "notes.txt", "the group's notes"); },
       SLockNotALock},
      {"another project of the caller's, linked there by another user",
       [](const std::string& L, const std::string& E) {
         return LinkedByA(L, E, "other.cbx", std::string("OSCBARC1") + std::string(200, '\1'));
       },
       SLockNotALock},
      {"an empty file of the caller's, linked there by another user",
       [](const std::string& L, const std::string& E) { return LinkedByA(L, E, "empty", ""); }, SLockNotALock},
      {"a FIFO", [](const std::string& L, const std::string&) { return ::mkfifo(L.c_str(), 0666) == 0; },
       SLockNotPlain},
      {"a socket",
       [](const std::string& L, const std::string&) {
         // Bound by its bare name: a socket's path has little room.
         const int Fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un A{};
         A.sun_family = AF_UNIX;
         const std::string Name = fs::path(L).filename().string();
         if (Fd < 0 || Name.size() >= sizeof A.sun_path) return false;
         std::memcpy(A.sun_path, Name.c_str(), Name.size());
         const fs::path Back = fs::current_path();
         fs::current_path(fs::path(L).parent_path());
         const bool Bound = ::bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0;
         fs::current_path(Back);
         ::close(Fd);
         return Bound;
       },
       SLockNotPlain},
      {"a folder", [](const std::string& L, const std::string&) { return fs::create_directory(L); }, SLockNotPlain},
      {"a link to a plain file",
       [](const std::string& L, const std::string& E) {
         std::ofstream(E + "/plain") << "not a lock";
         return ::symlink((E + "/plain").c_str(), L.c_str()) == 0;
       },
       SLockNotPlain},
      {"a link to a FIFO",
       [](const std::string& L, const std::string& E) {
         return ::mkfifo((E + "/fifo").c_str(), 0666) == 0 && ::symlink((E + "/fifo").c_str(), L.c_str()) == 0;
       },
       SLockNotPlain},
      {"a device",
       [](const std::string& L, const std::string&) {
         return ::mknod(L.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // as /dev/null
       },
       SLockNotPlain},
      {"another user's lock file that nobody else may open",
       [](const std::string& L, const std::string&) {
         std::ofstream(L).close();
         return ::chown(L.c_str(), UserA.Uid, UserA.Gid) == 0 && ::chmod(L.c_str(), 0600) == 0;
       },
       SLockNotReadable},
  };
}

// What stands at a name, without opening it: its kind, and a link's target.
inline std::string WhatStandsAt(const std::string& Path) {
  struct stat St {};
  if (::lstat(Path.c_str(), &St) != 0) return "nothing";
  const std::string Owner = " of " + std::to_string(St.st_uid) + " mode " + std::to_string(St.st_mode & 07777);
  if (S_ISLNK(St.st_mode)) return "link to " + std::filesystem::read_symlink(Path).string();
  if (S_ISFIFO(St.st_mode)) return "FIFO" + Owner;
  if (S_ISSOCK(St.st_mode)) return "socket" + Owner;
  if (S_ISDIR(St.st_mode)) return "folder" + Owner;
  if (S_ISCHR(St.st_mode)) return "device" + Owner;
  return "file of " + std::to_string(St.st_size) + " bytes" + Owner;
}

// Puts the case's thing at Lock, runs User B's call Call under umasks 022
// and 077 in the temp folder Temp, and checks that it answered Result at
// once with a box naming the lock file and why (its standard error in
// Work), and that the source, what stands at Lock (its kind, owner, mode
// and bytes), the names in Folder and in Temp are as they were. Work lends
// room for what a link names.
inline void CheckRefusedForWhatStandsAtTheLockName(const TAtLockName& C, const std::string& Work,
                                                   const std::string& Source, const std::string& Lock,
                                                   const std::string& Folder, const std::string& Temp,
                                                   const TUserCall::TCall& Call, int Result) {
  namespace fs = std::filesystem;
  auto Names = [](const std::string& Dir) {
    std::set<std::string> N;
    for (const auto& E : fs::directory_iterator(Dir)) N.insert(E.path().filename().string());
    return N;
  };
  fs::create_directories(Work + "/elsewhere");
  if (!C.Make(Lock, Work + "/elsewhere")) {
    std::cout << "left out here: " << C.Name << " (" << std::strerror(errno) << ")\n";
    return;
  }
  auto Content = [](const std::string& Path) {
    struct stat St {};
    return ::lstat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode) ? ReadWholeFile(Path) : std::string();
  };
  const std::string Stands = WhatStandsAt(Lock), Bytes = ReadWholeFile(Source), AtLock = Content(Lock);
  const auto InFolder = Names(Folder), InTemp = Names(Temp);
  for (const mode_t Umask : {022, 077}) {
    SCOPED_TRACE("umask " + std::to_string(Umask));
    TUserCall B(UserB, Umask, Temp, Work + "/b.err", Call);
    EXPECT_EQ(B.Finish(), Result);
    const std::string Err = ReadWholeFile(Work + "/b.err");
    EXPECT_NE(Err.find("锁文件 " + Lock + " " + C.Why), std::string::npos) << Err;
    EXPECT_EQ(ReadWholeFile(Source), Bytes);
    EXPECT_EQ(WhatStandsAt(Lock), Stands);
    EXPECT_EQ(Content(Lock), AtLock);
    EXPECT_EQ(Names(Folder), InFolder);
    EXPECT_EQ(Names(Temp), InTemp);
  }
  if (fs::exists(Work + "/elsewhere/plain")) {
    EXPECT_EQ(ReadWholeFile(Work + "/elsewhere/plain"), "not a lock");
  }
}

}  // namespace other_users
