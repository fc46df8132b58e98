// Calls that write one file (a project re-priced in place, a destination a
// model is converted to) take turns, and the one whose turn it is clears
// what interrupted ones left of that file.
//
// What such a call makes bears the file's tag, a hash of its whole path:
// beside the file, temporary files named by MakeSiblingTempFile with the
// mark Base + "." + tag; in the temp folder, its private folder Prefix +
// "." + tag + "." + six characters. A call that was killed holds no turn
// any more, so whoever holds it knows that whatever bears the tag is
// nobody's.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "SysUtils.h"

// The tag of a path (its folder resolved): 16 hex digits of a 64-bit hash of
// every byte of it.
std::string PathTag(const std::string& RealPath);

// A name beside the file that a call holding its turn may have made with
// the mark: "." + any beginning + Mark + "." + six letters or digits, or
// such a name's own temporary file ("." + it + "." + six).
bool IsTaggedLeftover(std::string_view Name, std::string_view Mark);

// Removes the folder Name of the folder open as ParentFd (O_PATH is enough:
// removing needs no right to list it) with everything in it, walking by
// descriptors: nothing is looked up by a path that a link could redirect,
// and a link is removed as a link, never followed. With
// OwnedOnly, a folder (at any depth) that is not the caller's (effective
// user) is left, and so is whatever holds it. False when anything stayed.
bool RemoveTreeAt(int ParentFd, const std::string& Name, bool OwnedOnly);

// The user a file belongs to, as the user knows the name: "用户 <name>", or
// "编号为 <uid> 的用户" where the machine knows no name for it.
std::string UserWords(uid_t Uid);

// The call is refused its turn before it writes anything: going on would
// let two calls write the file at once. What the box advises depends on
// why: something at the lock file's name that is shown to be no live lock
// may be removed; a lock held past the bound is a program at work on the
// file, whose lock must stay (removed, that program's result would
// overwrite the next call's); so is one whose holder the system does not
// show (on another machine, in another pid namespace, another user's), or
// that may be held for all the caller can tell: the lock file's owner is
// asked. A look at the lock that the system keeps failing calls for a
// later try.
class ETurnRefused : public Exception {
public:
  enum TKind { NotALock, Held, HeldUnseen, MaybeHeld, LookFailed };
  // Why: what is wrong with the lock file; Holder: whose program holds it
  // (Held), or the lock file's owner in the user's words (HeldUnseen,
  // MaybeHeld).
  ETurnRefused(const std::string& Target, const std::string& LockFile, const std::string& Why, TKind Kind = NotALock,
               const std::string& Holder = std::string());
  TKind Kind() const { return FKind; }

private:
  TKind FKind;
};

// The length of a bound as the user reads it: minutes, or seconds where it
// is under a minute.
std::string BoundWords(std::chrono::milliseconds Bound);

// How long a call waits for its turn, and whom it tells meanwhile. A turn
// that a stopped call holds, or one that somebody holds on purpose (on a
// file of their own at the lock's name, replaced as often as they like),
// would otherwise keep the call, and its host, waiting for good.
struct TTurnWait {
  // The longest wait, however often the lock file is replaced meanwhile.
  std::chrono::milliseconds Bound{std::chrono::minutes(30)};
  // Told what the call waits for (in the user's words) as the wait begins
  // and about once a second while it lasts.
  std::function<void(const std::string& What)> Report;
  // What the call has waited already for another turn of its own (a
  // re-pricing's on its project, before its conversion's on the
  // destination): the bound is the call's, not each wait's.
  std::chrono::milliseconds Spent{0};
};

// For tests only: a file system without unnamed files (nor renames that
// refuse to replace), a stop between a new lock file's making and its
// naming, and one between its naming and the removal of its private name;
// looks at the lock file's name and tries of its lock that fail now and
// then, and asks for record locks on it that fail now and then (each
// answers the errno to fail with, 0 to go through); the folder
// read in place of /proc for what the system tells of locks and processes
// (nullptr: /proc); told of each open file of another program that is
// looked at, by its number there, to see whether it is the lock file.
struct TTurnTestHooks {
  bool NoUnnamedFiles = false;
  void (*BeforeNaming)() = nullptr;
  void (*BeforeUnnaming)() = nullptr;
  int (*LookFault)() = nullptr;
  int (*LockFault)() = nullptr;
  int (*RecordProbeFault)() = nullptr;
  const char* ProcRoot = nullptr;
  void (*LookingAtOpenFile)(pid_t Pid, const char* Number) = nullptr;
};
extern TTurnTestHooks GTurnTestHooks;

class TTargetTurn {
public:
  // RealTarget: the file's path with its folder resolved (no links, "." or
  // ".."; the name itself may be a link). Waits for the turn, held on a lock
  // file beside the target (".<name>" + Base + "." + tag + ".lock") that
  // survives the target being renamed over; then removes the caller's own
  // leftovers of the target: the tagged files beside it and the tagged
  // folders in TempDir. The lock file is readable by every user, whatever
  // the umask, so that every user who may write the target waits for the
  // others. Where no lock file can be made (a folder that takes no new
  // file: read-only, not the caller's to write, full) there is no turn and
  // nothing is removed; a held lock met there is waited for until it ends,
  // and then, where the folder will never take the caller's file, the
  // call goes on at once without a turn; ETurnRefused when something at the lock file's
  // name cannot hold a turn, when the turn has not come within what is
  // left of Wait.Bound, and when looking at the lock keeps failing. Never
  // blocks: a held lock is looked at again until it is free, and the wait
  // is told to Wait.Report. Once a held lock was met, no failing look lets
  // the call go on without its turn.
  TTargetTurn(const std::string& RealTarget, const std::string& Base, const std::string& TempPrefix,
              const std::string& TempDir, const TTurnWait& Wait = {});
  // Ends the turn: the lock file goes too.
  ~TTargetTurn();
  TTargetTurn(const TTargetTurn&) = delete;
  TTargetTurn& operator=(const TTargetTurn&) = delete;

  bool Held() const { return FFd >= 0; }
  // How long the call waited for the turn.
  std::chrono::milliseconds Waited() const { return FWaited; }
  // The mark of the temporary files beside the target: Base + "." + tag.
  const std::string& Mark() const { return FMark; }
  // The beginning of the private folder's name: TempPrefix + "." + tag + ".".
  const std::string& TempFolderPrefix() const { return FTempPrefix; }

private:
  enum : int { TryAgain = -1, NoLockFile = -2, NotReadable = -3, TwoNames = -4, LookFailed = -5 };
  // The lock file open, or why not (Err: the errno of a failed look or of
  // a lock file that could not be made).
  int OpenLockFile(const std::string& RealTarget, int& Err) const;
  // The private names beside the lock file that name the file Lock (names
  // of this mark's private form, of any owner); none where the folder
  // cannot be listed.
  std::vector<std::string> PrivateNamesOf(const struct stat& Lock) const;
  // Removes the caller's own private name of its lock file Lock, left by a
  // call killed while naming it; true when one went.
  bool RemoveOwnPrivateName(const struct stat& Lock) const;
  void RemoveLeftovers(const std::string& RealTarget) const;

  std::string FTempDir, FMark, FTempPrefix, FLockFile, FPrivatePrefix;
  int FFd = -1;
  std::chrono::milliseconds FWaited{0};
};
