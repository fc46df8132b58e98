// Conversions by users who share a destination folder and a temp folder,
// through the loaded libVelalink.so, each user's call in a process of its
// own with that user's ids and a strict umask: a conversion waits for
// another user's turn on the destination, telling its host, and no longer
// than the settings' bound; whatever stands at the lock file's name refuses
// the call rather than stopping it or letting it go on without a turn.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/prctl.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "CobaltProjectFixture.h"
#include "OtherUsers.h"
#include "TargetTurn.h"
#include "TextCodec.h"
#include "VelaEngineUtils.h"
#include "VelalinkHost.h"

namespace velalink_turns {

namespace fs = std::filesystem;
using namespace cobalt_fixture;
using namespace other_users;
using velalink_host::Listing;
using velalink_host::THost;

// The group's folder "shared" (mode 2775) with the projects and "out", the
// destinations' folder, and the temp folder every user writes to
// ("tmp-all", 1777), which holds another program's folder.
struct TSharedFolders {
  explicit TSharedFolders(THost& H, mode_t OutMode = 02775) : Dir(H.Dir / "shared"), Temp(H.Dir / "tmp-all") {
    LetOthersRead(H.Dir.Path());
    ShareFolder(Dir);
    ShareFolder(Dir + "/out", OutMode);
    fs::create_directories(Temp + "/PrjTemp1234_other");
    ShareFolder(Temp, 01777);
  }
  // A project of the group whose material C1 costs Price.
  std::string Project(const std::string& Name, double Price) const {
    TProject P;
    P.Tables["GljTotal.DB"].Rows[0][11] = Price;
    P.WriteArchive(Dir + "/" + Name);
    ShareFile(Dir + "/" + Name, UserA.Uid);
    return Dir + "/" + Name;
  }
  // The lock file of the conversions to the destination out/Name.
  std::string LockOf(const std::string& Name) const {
    const fs::path Real = fs::canonical(Dir + "/out") / Name;
    return (Real.parent_path() / ("." + Name + ".velalink." + PathTag(Real.string()) + ".lock")).string();
  }
  std::string Dir, Temp;
};

TUserCall::TCall Conversion(THost& H, const std::string& Source, const std::string& Dest) {
  return [&H, Source, Dest](TExportProgressCode Code, void* Self) { return H.Run(Source, Dest, Code, Self); };
}

// The rate of material C1 in a converted model.
double RateOfC1(const std::string& Model) {
  Ref<IVelaEngine> Engine = VelaEngine(std::string(OSTRA_CONVERTERS_DIR) + "/libVelaEngine.so");
  Ref<IVelaModel> M = Engine->CreateModel(false, nullptr);
  Engine->CreateModelXMLReader(false)->Read(Model, M, false);
  Ref<IVelaRecord> R = M->GetDatabases(0)->FindTable("Resource")->Locate("Code", "C1");
  return R ? R->GetAsFloat("Rate") : -1;
}

// The turn itself on out/d.vela, taken by users of the group on a file
// system without unnamed files (nor renames that refuse to replace), as the
// tests make it while a TWithoutUnnamedFiles lives.
const char* const SNaming = "naming the lock file";
const char* const SUnnaming = "removing the lock file's private name";
const char* const SHeld = "holding the turn";
TExportProgressCode GCode = nullptr;
struct TWithoutUnnamedFiles {
  TWithoutUnnamedFiles() {
    GTurnTestHooks.NoUnnamedFiles = true;
    GTurnTestHooks.BeforeNaming = [] {
      if (GCode) GCode(nullptr, 0, SNaming);
    };
    GTurnTestHooks.BeforeUnnaming = [] {
      if (GCode) GCode(nullptr, 0, SUnnaming);
    };
  }
  ~TWithoutUnnamedFiles() { GTurnTestHooks = TTurnTestHooks{}; }
};
// The turn on out/d.vela as the call's user, which tells its waits as a
// conversion does; the steps of making a lock file are told (to stop at)
// where Steps says, and the held turn where StopHeld says. Answers 0 with
// the turn, 1 without, 2 refused; the wait's bound is Bound.
TUserCall::TCall Turn(const TSharedFolders& F, bool Steps, bool StopHeld,
                      std::chrono::milliseconds Bound = std::chrono::minutes(30)) {
  return [=, &F](TExportProgressCode Code, void* Self) {
    GCode = Steps ? Code : nullptr;
    const TTurnWait Wait{Bound, [&](const std::string& What) {
                           Code(Self, 0, UTF8ToCP936(What).c_str());
                         }};
    try {
      const TTargetTurn T(fs::canonical(F.Dir + "/out").string() + "/d.vela", ".velalink", "Velalink", F.Temp,
                          Wait);
      if (StopHeld && T.Held()) Code(Self, 0, SHeld);
      return T.Held() ? 0 : 1;
    } catch (const ETurnRefused& E) {
      std::fputs(E.Message().c_str(), stderr);
      return 2;
    }
  };
}

// The tests themselves may run under umask 077 (a user's own choice, or a
// machine's default): the folder made for calls as other users still lets
// them through, or every test of them would fail without a call.
TEST(VelalinkTurns, AFolderForOtherUsersLetsThemThroughWhateverTheTestsUmask) {
  if (const std::string Why = NoPlaceForOtherUsers(); !Why.empty()) GTEST_SKIP() << Why;
  struct TUmask {
    mode_t Old = ::umask(077);
    ~TUmask() { ::umask(Old); }
  } Umask;
  TTempDir Dir(ForOtherUsers);
  const std::string File = Dir / "f";
  WriteWholeFile(File, "x");
  ASSERT_EQ(::chmod(File.c_str(), 0644), 0);
  EXPECT_TRUE(AsMember(UserA, [&] { return ::access(File.c_str(), R_OK) == 0; }));
}

// User A converts a project (C1 at 5) to out/d.vela and is held inside the
// conversion; user B, who converts another (C1 at 7) to the same
// destination meanwhile, waits until A's call has ended, although both
// work under umask 077: the destination is B's model, and nothing either
// call made stays but it. So in the group's folder; in a sticky folder
// that every user writes to B waits as well, and then the system lets B
// replace no file of A's: B is refused and A's model stays.
TEST(VelalinkTurns, AnotherUsersConversionToTheDestinationWaitsWhateverTheUmask) {
  if (const std::string Why = NoPlaceForOtherUsers(); !Why.empty()) GTEST_SKIP() << Why;
  const struct {
    const char* Name;
    mode_t OutMode;
    int ResultOfB;
    double Rate;
  } Cases[] = {{"the group's folder", 02775, 1, 7}, {"a sticky folder", 01777, -12, 5}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    THost H(ForOtherUsers);
    TSharedFolders F(H, C.OutMode);
    const std::string Five = F.Project("five.cbx", 5), Seven = F.Project("seven.cbx", 7);
    const std::string Dest = F.Dir + "/out/d.vela";
    TUserCall A(UserA, 077, F.Temp, H.Dir / "a.err", Conversion(H, Five, Dest), "正在导出工料汇总...");
    ASSERT_TRUE(A.Reached());
    TUserCall B(UserB, 077, F.Temp, H.Dir / "b.err", Conversion(H, Seven, Dest));
    EXPECT_TRUE(B.WaitsForTurn(F.LockOf("d.vela"))) << "B went on while A held the turn";
    EXPECT_EQ(A.Finish(), 1) << ReadWholeFile(H.Dir / "a.err");
    EXPECT_EQ(B.Finish(), C.ResultOfB) << ReadWholeFile(H.Dir / "b.err");
    EXPECT_EQ(RateOfC1(Dest), C.Rate);
    EXPECT_EQ(Listing(F.Dir + "/out"), std::set<std::string>{"d.vela"});
    EXPECT_EQ(Listing(F.Temp), std::set<std::string>{"PrjTemp1234_other"});
  }
}

// Whatever else stands at the name of the destination's lock file, a
// conversion by user B neither waits on it for good nor follows it nor goes
// on without a turn: it answers -12 at once with a box that names the lock
// file and why, and makes nothing.
TEST(VelalinkTurns, WhatStandsAtTheLockNameRefusesTheConversionWithoutWaitingOrFollowingIt) {
  if (const std::string Why = NoPlaceForOtherUsers(); !Why.empty()) GTEST_SKIP() << Why;
  for (const TAtLockName& C : ThingsAtALockName()) {
    SCOPED_TRACE(C.Name);
    THost H(ForOtherUsers);
    TSharedFolders F(H);
    const std::string Source = F.Project("p.cbx", 5);
    CheckRefusedForWhatStandsAtTheLockName(C, H.Dir.Path(), Source, F.LockOf("d.vela"), F.Dir + "/out", F.Temp,
                                           Conversion(H, Source, F.Dir + "/out/d.vela"), -12);
  }
}

// A member of the group who keeps putting another lock file at the
// destination's name while user A converts: user B's conversion to the
// destination never goes on without a turn; it waits while a lock file at
// the name is held, and converts once A's call and the other's last lock
// have ended.
TEST(VelalinkTurns, ALockFileReplacedAgainAndAgainNeverLetsTheConversionGoOnWithoutItsTurn) {
  if (const std::string Why = NoPlaceForOtherUsers(); !Why.empty()) GTEST_SKIP() << Why;
  for (const mode_t Umask : {022, 077}) {
    SCOPED_TRACE("umask " + std::to_string(Umask));
    THost H(ForOtherUsers);
    TSharedFolders F(H);
    const std::string Five = F.Project("five.cbx", 5), Seven = F.Project("seven.cbx", 7);
    const std::string Dest = F.Dir + "/out/d.vela", Lock = F.LockOf("d.vela");
    TUserCall A(UserA, Umask, F.Temp, H.Dir / "a.err", Conversion(H, Five, Dest), "正在导出工料汇总...");
    ASSERT_TRUE(A.Reached());
    TUserCall Renamer(UserA, 022, F.Temp, H.Dir / "r.err", RenamingLockFiles(F.Dir + "/out", Lock, 400),
                      SRenamerHolds);
    ASSERT_TRUE(Renamer.Began());
    TUserCall B(UserB, Umask, F.Temp, H.Dir / "b.err", Conversion(H, Seven, Dest));
    ASSERT_TRUE(Renamer.Reached());
    EXPECT_TRUE(B.WaitsForTurn(Lock)) << "user B went on without its turn";
    EXPECT_EQ(A.Finish(), 1) << ReadWholeFile(H.Dir / "a.err");
    EXPECT_EQ(Renamer.Finish(), 0);
    EXPECT_EQ(B.Finish(), 1) << ReadWholeFile(H.Dir / "b.err");
    EXPECT_EQ(RateOfC1(Dest), 7);
    EXPECT_EQ(Listing(F.Dir + "/out"), std::set<std::string>{"d.vela"});
  }
}

// The turn itself, taken by users of the group on a file system without
// unnamed files (as the tests make it): the lock file bears its name only
// with the mode that lets every user open it, whatever the umask. A call
// killed after making its lock file but before naming it leaves nothing at
// the name, and another user's call takes its turn at once; the killed
// user's next call removes what it left. A call that holds the turn keeps
// the other waiting until it ends, also one that was naming its own lock
// file as the turn began.
TEST(VelalinkTurns, WithoutUnnamedFilesALockFileBearsItsNameOnlyWithTheModeThatLetsEveryUserWait) {
  if (const std::string Why = NoPlaceForOtherUsers(); !Why.empty()) GTEST_SKIP() << Why;
  const TWithoutUnnamedFiles Shim;
  for (const mode_t Umask : {022, 077}) {
    SCOPED_TRACE("umask " + std::to_string(Umask));
    THost H(ForOtherUsers);
    TSharedFolders F(H);
    const std::string Lock = F.LockOf("d.vela");
    {
      TUserCall Killed(UserA, Umask, F.Temp, H.Dir / "killed.err", Turn(F, true, false), SNaming);
      ASSERT_TRUE(Killed.Reached());
      EXPECT_EQ(WhatStandsAt(Lock), "nothing") << "the lock file bears its name before its mode is set";
      Killed.Kill();
      ASSERT_EQ(Killed.Finish(), 2000 + SIGKILL);
    }
    TUserCall B(UserB, Umask, F.Temp, H.Dir / "b.err", Turn(F, false, false));
    EXPECT_EQ(B.Finish(), 0) << "user B was refused the turn: " << WhatStandsAt(Lock);
    TUserCall A(UserA, Umask, F.Temp, H.Dir / "a.err", Turn(F, false, true), SHeld);
    ASSERT_TRUE(A.Reached());
    EXPECT_EQ(WhatStandsAt(Lock), "file of 0 bytes of " + std::to_string(UserA.Uid) + " mode 420");
    TUserCall Waiting(UserB, Umask, F.Temp, H.Dir / "waiting.err", Turn(F, false, false));
    EXPECT_TRUE(Waiting.WaitsForTurn(Lock)) << "user B went on while user A held the turn";
    EXPECT_EQ(A.Finish(), 0);
    EXPECT_EQ(Waiting.Finish(), 0);
    // What the killed call left went with user A's turn.
    EXPECT_EQ(Listing(F.Dir + "/out"), std::set<std::string>{});
    // Two calls of user A's: the one that takes the turn while the other
    // names its new lock file removes the other's private name as a
    // leftover; the other then waits for the turn, it does not go on
    // without one.
    TUserCall Naming(UserA, Umask, F.Temp, H.Dir / "naming.err", Turn(F, true, false), SNaming);
    ASSERT_TRUE(Naming.Reached());
    TUserCall Holding(UserA, Umask, F.Temp, H.Dir / "holding.err", Turn(F, false, true), SHeld);
    ASSERT_TRUE(Holding.Reached());
    Naming.GoOn();
    EXPECT_TRUE(Naming.WaitsForTurn(Lock)) << "user A's second call went on while the first held the turn";
    EXPECT_EQ(Holding.Finish(), 0);
    EXPECT_EQ(Naming.Finish(), 0);
    EXPECT_EQ(Listing(F.Dir + "/out"), std::set<std::string>{});
  }
}

// On such a file system a call killed between naming its lock file and
// removing the lock's private name leaves a lock of two names, the second
// a private name of its own mark. That is a lock for every user, in the
// group's folder and in a sticky folder, where nobody but its owner may
// remove a name of it: another user's call takes its turn on it, and the
// others wait for that turn; the owner's next call removes the private
// name.
TEST(VelalinkTurns, ALockLeftWithItsPrivateNameIsALockForEveryUser) {
  if (const std::string Why = NoPlaceForOtherUsers(); !Why.empty()) GTEST_SKIP() << Why;
  const TWithoutUnnamedFiles Shim;
  const struct {
    const char* Name;
    mode_t OutMode;
  } Folders[] = {{"the group's folder", 02775}, {"a sticky folder", 01777}};
  for (const auto& C : Folders)
    for (const mode_t Umask : {022, 077}) {
      SCOPED_TRACE(std::string(C.Name) + ", umask " + std::to_string(Umask));
      THost H(ForOtherUsers);
      TSharedFolders F(H, C.OutMode);
      const std::string Lock = F.LockOf("d.vela");
      {
        TUserCall Killed(UserA, Umask, F.Temp, H.Dir / "killed.err", Turn(F, true, false), SUnnaming);
        ASSERT_TRUE(Killed.Reached());
        Killed.Kill();
        ASSERT_EQ(Killed.Finish(), 2000 + SIGKILL);
      }
      struct stat St {};
      ASSERT_EQ(::stat(Lock.c_str(), &St), 0);
      ASSERT_EQ(St.st_nlink, 2u) << "the killed call left no lock of two names";
      TUserCall Holding(UserB, Umask, F.Temp, H.Dir / "holding.err", Turn(F, false, true), SHeld);
      ASSERT_TRUE(Holding.Reached()) << "user B was refused the turn (" << Holding.Finish() << ")";
      TUserCall Waiting(UserB, Umask, F.Temp, H.Dir / "waiting.err", Turn(F, false, false));
      EXPECT_TRUE(Waiting.WaitsForTurn(Lock)) << "user B's second call went on while the first held the turn";
      EXPECT_EQ(Holding.Finish(), 0);
      EXPECT_EQ(Waiting.Finish(), 0);
      TUserCall Owner(UserA, Umask, F.Temp, H.Dir / "a.err", Turn(F, false, false));
      EXPECT_EQ(Owner.Finish(), 0);
      EXPECT_EQ(Listing(F.Dir + "/out"), std::set<std::string>{});
    }
}

// A turn held for good: by another user's flock on an empty file of mode
// 0644 at the lock's name (anybody who may add a name to the folder can
// put one there, in a sticky folder too), by one who keeps replacing that
// file with another held one, or by the user's own earlier conversion,
// stopped while it holds its turn. The conversion tells its host that it
// waits, on which lock file and whose it is, and is refused with the turn
// box once the settings' bound (here 0.02 minutes, told as 1.2 seconds) has passed, for the
// whole wait however often the file was replaced; the destination is not
// written.
TEST(VelalinkTurns, AConversionWaitsForATurnHeldForGoodOnlyUntilTheBoundAndSaysSo) {
  if (const std::string Why = NoPlaceForOtherUsers(); !Why.empty()) GTEST_SKIP() << Why;
  using enum TTurnHolder;
  const struct {
    const char* Name;
    TTurnHolder Holder;
    mode_t OutMode;
  } Cases[] = {{"another user's lock file in the group's folder", OthersFile, 02775},
               {"another user's lock file in a sticky folder", OthersFile, 01777},
               {"lock files replaced again and again", Replacer, 02775},
               {"the user's own earlier conversion, stopped", OwnStoppedCall, 02775}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    THost H(ForOtherUsers);
    TSharedFolders F(H, C.OutMode);
    const TTurnWaitSetting Short(H.FLib, "0.02");
    const std::string Five = F.Project("five.cbx", 5), Seven = F.Project("seven.cbx", 7);
    const std::string Dest = F.Dir + "/out/d.vela", Lock = F.LockOf("d.vela");
    const std::unique_ptr<TUserCall> Holder = HoldTurnForGood(
        C.Holder, Lock, F.Dir + "/out", F.Temp, H.Dir / "h.err", Conversion(H, Five, Dest), "正在导出工料汇总...");
    ASSERT_TRUE(Holder);
    TUserCall B(UserB, 077, F.Temp, H.Dir / "b.err", Conversion(H, Seven, Dest));
    CheckToldOfTheWaitAndRefused(B, C.Holder, Lock, H.Dir / "b.err", "1.2 秒", -12);
    EXPECT_FALSE(fs::exists(Dest));
    if (EndHolder(*Holder, C.Holder, H.Dir / "h.err")) {
      EXPECT_EQ(RateOfC1(Dest), 5);
      EXPECT_EQ(Listing(F.Dir + "/out"), std::set<std::string>{"d.vela"});
    }
  }
}

// A folder's or a user's name may hold what the host's code page cannot
// carry. A conversion that waits for its turn on a destination in such a
// folder still tells its host that it waits, with '?' for what cannot go,
// and ends in the turn box; the wait is no damage of the project.
TEST(VelalinkTurns, AWaitOnADestinationWhoseNameTheHostsCodePageCannotCarryIsToldAndEndsInTheTurnBox) {
  for (const char* Folder : NamesBeyondTheCodePage) {
    SCOPED_TRACE(Folder);
    THost H;
    const TTurnWaitSetting Short(H.FLib, "0.02");
    TProject().WriteArchive(H.Dir / "p.cbx");
    fs::create_directories(H.Dir / Folder);
    const fs::path Real = fs::canonical(H.Dir / Folder) / "d.vela";
    const THeldLockFile Held((Real.parent_path() / (".d.vela.velalink." + PathTag(Real.string()) + ".lock")).string());
    ASSERT_TRUE(Held.Held());
    velalink_host::TProgressLog Log;
    testing::internal::CaptureStderr();
    EXPECT_EQ(H.Run(H.Dir / "p.cbx", Real.string(), &Log), -12);
    const std::string Err = testing::internal::GetCapturedStderr();
    EXPECT_NE(Err.find("被占用已超过 1.2 秒"), std::string::npos) << Err;
    ASSERT_FALSE(Log.Messages.empty());
    EXPECT_EQ(Log.Messages[0].rfind("正在等待文件 ", 0), 0u) << Log.Messages[0];
    EXPECT_NE(Log.Messages[0].find("?/.d.vela.velalink."), std::string::npos) << Log.Messages[0];
    EXPECT_NE(Log.Messages[0].find("（属于" + OwnerWords(::geteuid()) + "）"), std::string::npos);
    EXPECT_FALSE(Log.BadPrefix);
    EXPECT_FALSE(fs::exists(Real));
  }
}

// While user B's conversion saves its model, user A (a member of the group,
// who may rename any file in its folder) puts a link to a file of B's
// elsewhere at the temporary model's name. The model is not written
// through the link: B's file keeps its bytes and mode, the conversion
// fails as one that cannot write its destination (-12), and no destination
// appears.
TEST(VelalinkTurns, ATemporaryModelSwappedForALinkIsNotWrittenThrough) {
  if (const std::string Why = NoPlaceForOtherUsers(); !Why.empty()) GTEST_SKIP() << Why;
  for (const mode_t Umask : {022, 077}) {
    SCOPED_TRACE("umask " + std::to_string(Umask));
    THost H(ForOtherUsers);
    TSharedFolders F(H);
    const std::string Source = F.Project("p.cbx", 5), Out = F.Dir + "/out";
    const std::string Home = H.Dir / "b-home", Mine = Home + "/mine.txt";
    fs::create_directories(Home);
    WriteWholeFile(Mine, "B's own");
    ASSERT_EQ(::chown(Home.c_str(), UserB.Uid, UserB.Gid), 0);
    ASSERT_EQ(::chmod(Home.c_str(), 0711), 0);
    ASSERT_EQ(::chown(Mine.c_str(), UserB.Uid, UserB.Gid), 0);
    ASSERT_EQ(::chmod(Mine.c_str(), 0600), 0);
    TUserCall B(UserB, Umask, F.Temp, H.Dir / "b.err", Conversion(H, Source, Out + "/d.vela"), "正在保存数据...");
    ASSERT_TRUE(B.Reached());
    std::string Temp;
    for (const std::string& N : Listing(Out))
      if (N.rfind(".d.vela.velalink.", 0) == 0 && N.size() > 5 && N.substr(N.size() - 5) != ".lock") Temp = Out + "/" + N;
    ASSERT_FALSE(Temp.empty()) << "no temporary model";
    EXPECT_TRUE(AsMember(UserA, [&] {
      return ::symlink(Mine.c_str(), (Out + "/swap").c_str()) == 0 &&
             ::rename((Out + "/swap").c_str(), Temp.c_str()) == 0;
    }));
    EXPECT_EQ(B.Finish(), -12) << ReadWholeFile(H.Dir / "b.err");
    EXPECT_EQ(ReadWholeFile(Mine), "B's own");
    EXPECT_EQ(WhatStandsAt(Mine), "file of 7 bytes of " + std::to_string(UserB.Uid) + " mode 384");
    EXPECT_FALSE(fs::exists(fs::symlink_status(Out + "/d.vela")));
  }
}

}  // namespace velalink_turns

namespace velalink_turns {

// Looks at the lock file's name and tries of its lock that fail now and
// then, through the turn's seam: once armed, the next LookCount looks fail
// with LookErr and the next LockCount tries with LockErr; once all are
// spent, the holder lets go after a few more looks (the call kept waiting
// past the faults).
struct TFaults {
  bool Armed = false;
  int LookErr = 0, LookCount = 0, LockErr = 0, LockCount = 0, LooksAfter = 0;
  bool Forever = false;
  std::optional<THeldLockFile>* Holder = nullptr;
  bool LetGo = false;
};
TFaults GFaults;
int LookFault() {
  TFaults& F = GFaults;
  if (!F.Armed) return 0;
  if (F.Forever) return F.LookErr;
  if (F.LookCount > 0) return --F.LookCount, F.LookErr;
  if (F.LockCount == 0 && ++F.LooksAfter == 5 && F.Holder) {
    F.Holder->reset();
    F.LetGo = true;
  }
  return 0;
}
int LockFault() {
  TFaults& F = GFaults;
  if (!F.Armed || F.LockCount == 0) return 0;
  return --F.LockCount, F.LockErr;
}
struct TFaultSeam {
  TFaultSeam() {
    GTurnTestHooks.LookFault = LookFault;
    GTurnTestHooks.LockFault = LockFault;
  }
  ~TFaultSeam() {
    GTurnTestHooks = TTurnTestHooks{};
    GFaults = TFaults{};
  }
};

// A look at the lock that fails (lstat: EIO, EACCES; flock: ENOLCK, EIO)
// says nothing of who holds the turn. A call that waits on a held lock
// keeps waiting through such failures and takes its turn only once the
// holder let go; one that meets them before any held lock (the lock
// free) takes its turn all the same: neither goes on without one.
TEST(VelalinkTurns, ALookAtTheLockThatFailsNowAndThenNeverLetsTheCallGoOnWithoutItsTurn) {
  const struct {
    const char* Name;
    bool HeldFirst;
    int LookErr, LookCount, LockErr, LockCount;
  } Cases[] = {
      {"lstat fails twice with EIO during a held wait", true, EIO, 2, 0, 0},
      {"lstat fails twice with EACCES during a held wait", true, EACCES, 2, 0, 0},
      {"flock fails with ENOLCK during a held wait", true, 0, 0, ENOLCK, 1},
      {"flock and lstat fail in turn during a held wait", true, EIO, 3, ENOLCK, 2},
      {"lstat fails twice with EIO at a free lock", false, EIO, 2, 0, 0},
      {"flock fails with ENOLCK at a free lock", false, 0, 0, ENOLCK, 3},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTempDir Dir;
    const TFaultSeam Seam;
    const std::string Target = fs::canonical(Dir.Path()).string() + "/d.vela";
    const std::string Lock =
        fs::path(Target).parent_path().string() + "/.d.vela.velalink." + PathTag(Target) + ".lock";
    std::optional<THeldLockFile> Holder;
    if (C.HeldFirst) {
      Holder.emplace(Lock);
      ASSERT_TRUE(Holder->Held());
    }
    GFaults = TFaults{!C.HeldFirst, C.LookErr, C.LookCount, C.LockErr, C.LockCount};
    GFaults.Holder = C.HeldFirst ? &Holder : nullptr;
    // Armed as the wait on the held lock is told.
    const TTurnWait Wait{std::chrono::minutes(1), [](const std::string&) { GFaults.Armed = true; }};
    const TTargetTurn Turn(Target, ".velalink", "Velalink", Dir.Path(), Wait);
    EXPECT_TRUE(Turn.Held()) << "the call went on without its turn";
    EXPECT_EQ(GFaults.LetGo, C.HeldFirst) << "the turn was taken while the holder held it";
    EXPECT_EQ(GFaults.LookCount + GFaults.LockCount, 0) << "not every fault was met";
  }
}

// Looks that keep failing during a held wait refuse the call once the
// bound has passed, with a box that tells the system's reason in Chinese
// and does not advise removing a lock that may be live.
TEST(VelalinkTurns, LooksThatKeepFailingDuringAHeldWaitRefuseTheCallWithoutAdvisingToRemoveTheLock) {
  TTempDir Dir;
  const TFaultSeam Seam;
  const std::string Target = fs::canonical(Dir.Path()).string() + "/d.vela";
  const std::string Lock = fs::path(Target).parent_path().string() + "/.d.vela.velalink." + PathTag(Target) + ".lock";
  const THeldLockFile Holder(Lock);
  ASSERT_TRUE(Holder.Held());
  GFaults.LookErr = EIO;
  GFaults.LockErr = EIO;
  GFaults.LockCount = 1000000;
  GFaults.Forever = true;
  const TTurnWait Wait{std::chrono::milliseconds(300), [](const std::string&) { GFaults.Armed = true; }};
  try {
    const TTargetTurn Turn(Target, ".velalink", "Velalink", Dir.Path(), Wait);
    ADD_FAILURE() << "the call went on: held " << Turn.Held();
  } catch (const ETurnRefused& E) {
    EXPECT_EQ(E.Kind(), ETurnRefused::LookFailed);
    EXPECT_NE(E.Message().find("锁文件 " + Lock + " 无法查看或加锁（读写磁盘时出错）"), std::string::npos)
        << E.Message();
    EXPECT_EQ(E.Message().find("删除该锁文件后"), std::string::npos) << E.Message();
    EXPECT_EQ(E.Message().find("error"), std::string::npos) << E.Message();
  }
}

}  // namespace velalink_turns

namespace velalink_turns {

// A lock file of another user's that the caller may not open (mode 0600,
// as an earlier build made it under a strict umask) while that user's
// program holds it: the conversion is refused, and its box names the lock
// file's owner to ask (the caller may not look into another user's
// programs), never to remove a lock that is in use (the holder would write
// the destination beside the next call). Once nobody holds it, the box
// says it may go.
TEST(VelalinkTurns, AnUnreadableLockFileThatIsHeldIsNotToBeRemoved) {
  if (const std::string Why = NoPlaceForOtherUsers(); !Why.empty()) GTEST_SKIP() << Why;
  THost H(ForOtherUsers);
  TSharedFolders F(H);
  const std::string Source = F.Project("p.cbx", 5), Dest = F.Dir + "/out/d.vela", Lock = F.LockOf("d.vela");
  TUserCall Holder(UserA, 077, F.Temp, H.Dir / "h.err", HoldingALockFile(Lock, 0600), SHolderHolds);
  ASSERT_TRUE(Holder.Reached()) << ReadWholeFile(H.Dir / "h.err");
  {
    TUserCall B(UserB, 022, F.Temp, H.Dir / "b.err", Conversion(H, Source, Dest));
    EXPECT_EQ(B.Finish(), -12);
    const std::string Err = ReadWholeFile(H.Dir / "b.err");
    EXPECT_NE(Err.find("锁文件 " + Lock + " 属于其他用户，本用户没有读取它的权限"), std::string::npos) << Err;
    EXPECT_NE(Err.find("该锁文件属于" + OwnerWords(UserA.Uid) + "，请向该用户（或管理员）询问"), std::string::npos)
        << Err;
    EXPECT_NE(Err.find("请不要删除该锁文件"), std::string::npos) << Err;
    EXPECT_EQ(Err.find("请删除该锁文件"), std::string::npos) << Err;
  }
  EXPECT_EQ(Holder.Finish(), 0);
  ASSERT_TRUE(fs::exists(Lock));
  TUserCall B(UserB, 022, F.Temp, H.Dir / "b.err", Conversion(H, Source, Dest));
  EXPECT_EQ(B.Finish(), -12);
  const std::string Err = ReadWholeFile(H.Dir / "b.err");
  EXPECT_NE(Err.find("锁文件 " + Lock + " 属于其他用户，本用户没有读取它的权限"), std::string::npos) << Err;
  EXPECT_NE(Err.find("请删除该锁文件后再试"), std::string::npos) << Err;
  EXPECT_FALSE(fs::exists(Dest));
}

}  // namespace velalink_turns

namespace velalink_turns {

// A wait whose holder let go while every later look at the lock fails
// (a file server gone): the call goes on without a turn no more than
// before, and its host hears of the wait while it lasts, not only as it
// began; past the bound it is refused with the system's reason.
struct TSilentWait {
  std::optional<THeldLockFile>* Holder = nullptr;
  int Reports = 0, ReportsAfterLetGo = 0;
  std::string Last;
};
TSilentWait GSilent;
TEST(VelalinkTurns, AWaitWhoseLooksKeepFailingAfterTheHolderLetGoIsToldWhileItLasts) {
  TTempDir Dir;
  const TFaultSeam Seam;
  GSilent = TSilentWait{};
  const std::string Target = fs::canonical(Dir.Path()).string() + "/d.vela";
  const std::string Lock = fs::path(Target).parent_path().string() + "/.d.vela.velalink." + PathTag(Target) + ".lock";
  std::optional<THeldLockFile> Holder(std::in_place, Lock);
  ASSERT_TRUE(Holder->Held());
  GSilent.Holder = &Holder;
  GFaults.LookErr = EIO;
  GFaults.Forever = true;
  const TTurnWait Wait{std::chrono::milliseconds(2500), [](const std::string& What) {
                         TSilentWait& S = GSilent;
                         S.Last = What;
                         if (++S.Reports == 1) {
                           S.Holder->reset();
                           GFaults.Armed = true;
                         } else {
                           ++S.ReportsAfterLetGo;
                         }
                       }};
  try {
    const TTargetTurn Turn(Target, ".velalink", "Velalink", Dir.Path(), Wait);
    ADD_FAILURE() << "the call went on: held " << Turn.Held();
  } catch (const ETurnRefused& E) {
    EXPECT_EQ(E.Kind(), ETurnRefused::LookFailed);
    EXPECT_NE(E.Message().find("无法查看或加锁（读写磁盘时出错）"), std::string::npos) << E.Message();
  }
  EXPECT_GE(GSilent.ReportsAfterLetGo, 1) << "the host heard nothing after the wait began";
  EXPECT_NE(GSilent.Last.find(Lock), std::string::npos) << GSilent.Last;
  EXPECT_NE(GSilent.Last.find("读写磁盘时出错"), std::string::npos) << GSilent.Last;
}

}  // namespace velalink_turns

namespace velalink_turns {

// Whether Text is UTF-8 without control characters nor marks of line,
// paragraph or direction: what a box can show on one line as it stands.
bool ShowableText(const std::string& Text) {
  for (size_t I = 0; I < Text.size();) {
    const unsigned char C = static_cast<unsigned char>(Text[I]);
    if (C < 0x20 || C == 0x7F) return false;
    const int More = C < 0x80 ? 0 : (C & 0xE0) == 0xC0 ? 1 : (C & 0xF0) == 0xE0 ? 2 : (C & 0xF8) == 0xF0 ? 3 : -1;
    if (More < 0 || I + More >= Text.size()) return false;
    char32_t Code = More == 0 ? C : C & (0x3F >> More);
    for (int K = 1; K <= More; ++K) {
      if ((static_cast<unsigned char>(Text[I + K]) & 0xC0) != 0x80) return false;
      Code = (Code << 6) | (static_cast<unsigned char>(Text[I + K]) & 0x3F);
    }
    if ((Code >= 0x80 && Code <= 0x9F) || Code == 0x2028 || Code == 0x2029 || (Code >= 0x202A && Code <= 0x202E) ||
        (Code >= 0x2066 && Code <= 0x2069) || Code == 0x200E || Code == 0x200F || Code == 0x061C)
      return false;
    I += 1 + More;
  }
  return true;
}

// A lock file made at Lock (mode 0644, of Owner) and held with flock by a
// child process of the test's while it lives; Then runs in the child once
// the lock is held (false: the child gives up).
class THeldByChild {
public:
  THeldByChild(const std::string& Lock, uid_t Owner, const std::function<bool(int Fd)>& Then) {
    int Said[2];
    if (::pipe(Said) != 0 || ::pipe(FGoOn) != 0) return;
    FChild = ::fork();
    if (FChild == 0) {
      ::close(Said[0]);
      ::close(FGoOn[1]);
      const int Fd = ::open(Lock.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (Fd < 0 || ::fchmod(Fd, 0644) != 0 || ::fchown(Fd, Owner, Owner) != 0 || ::flock(Fd, LOCK_EX) != 0 ||
          !Then(Fd))
        _exit(1);
      char B = 'h';
      if (::write(Said[1], &B, 1) != 1) _exit(2);
      while (::read(FGoOn[0], &B, 1) > 0) {
      }
      _exit(0);
    }
    ::close(Said[1]);
    ::close(FGoOn[0]);
    char B = 0;
    FHeld = FChild > 0 && ::read(Said[0], &B, 1) == 1;
    ::close(Said[0]);
  }
  ~THeldByChild() {
    ::close(FGoOn[1]);
    int Status = 0;
    if (FChild > 0) ::waitpid(FChild, &Status, 0);
  }
  THeldByChild(const THeldByChild&) = delete;
  THeldByChild& operator=(const THeldByChild&) = delete;
  bool Held() const { return FHeld; }
  pid_t Pid() const { return FChild; }

private:
  int FGoOn[2] = {-1, -1};
  pid_t FChild = -1;
  bool FHeld = false;
};

// The box of a turn on Target (in Dir) refused after a wait of 0.3 seconds.
std::string RefusedTurnBox(const std::string& Target, const std::string& Dir) {
  try {
    const TTargetTurn Turn(Target, ".velalink", "Velalink", Dir, TTurnWait{std::chrono::milliseconds(300), nullptr, {}});
    ADD_FAILURE() << "the call went on: held " << Turn.Held();
  } catch (const ETurnRefused& E) {
    return E.Message();
  }
  return std::string();
}

// The open files of other programs looked at, by program and number.
std::vector<std::pair<pid_t, std::string>> GLookedAt;
void NoteLookedAt(pid_t Pid, const char* Number) { GLookedAt.push_back({Pid, Number}); }

// To find the holder among its open files, only the lock file's own is
// looked at: a look at any other asks that file's file system, and one on
// a server that answers no more would keep the box from ever coming.
TEST(VelalinkTurns, AHoldersOtherOpenFilesAreNotLookedAtToNameIt) {
  if (ReadWholeFile("/proc/self/fdinfo/0").find("\nino:") == std::string::npos)
    GTEST_SKIP() << "this kernel tells no open file's number (before Linux 5.14)";
  TTempDir Dir;
  const std::string Target = fs::canonical(Dir.Path()).string() + "/d.vela";
  const std::string Lock = fs::path(Target).parent_path().string() + "/.d.vela.velalink." + PathTag(Target) + ".lock";
  for (const char* Name : {"a", "b", "c"}) WriteWholeFile(Dir / Name, Name);
  THeldByChild Holder(Lock, ::geteuid(), [&](int) {
    for (const char* Name : {"a", "b", "c"})
      if (::open((Dir / Name).c_str(), O_RDONLY) < 0) return false;
    return true;
  });
  ASSERT_TRUE(Holder.Held());
  GLookedAt.clear();
  GTurnTestHooks = TTurnTestHooks{};
  GTurnTestHooks.LookingAtOpenFile = NoteLookedAt;
  const std::string Box = RefusedTurnBox(Target, Dir.Path());
  GTurnTestHooks = TTurnTestHooks{};
  EXPECT_NE(Box.find("（进程号 " + std::to_string(Holder.Pid()) + "）"), std::string::npos) << Box;
  std::vector<std::string> Holders;
  for (const auto& [Pid, Number] : GLookedAt)
    if (Pid == Holder.Pid()) Holders.push_back(Number);
  EXPECT_FALSE(Holders.empty());
  for (const std::string& Number : Holders) {
    char Path[64];
    std::snprintf(Path, sizeof Path, "/proc/%d/fd/%s", int(Holder.Pid()), Number.c_str());
    struct stat St {}, Held {};
    ASSERT_EQ(::stat(Path, &St), 0) << Path;
    ASSERT_EQ(::stat(Lock.c_str(), &Held), 0);
    // Only the number tells which to look at: an open file of another file
    // system (a pipe the holder took over, say) may bear the same one.
    EXPECT_EQ(St.st_ino, Held.st_ino) << "looked at " << Path;
  }
}

// Any program may name itself as it likes (prctl, 15 bytes): a held lock's
// box names the holder's program by that name, with what a box cannot
// show on one line in the order written (a character cut short, a byte
// that is no UTF-8, a control character of C0 or C1, a line or paragraph
// separator, a mark of direction) as "?", so that no program writes its
// own line into the box or turns the box's words around.
TEST(VelalinkTurns, AHolderNamedWithBytesABoxCannotShowIsNamedWithoutThem) {
  const struct {
    const char* Name;
    const char* Comm;
    const char* Shown;
  } Cases[] = {
      {"a character cut short", "ab\xE9\x80\xA0\xE4\xBB\xB7\xE8\xBD\xAF\xE4\xBB\xB6\xE4\xB8", "ab造价软件?"},
      {"a carriage return and an escape", "x\r\x1B[2J\xE8\xAF\xB7", "x??[2J请"},
      {"a byte that is no UTF-8", "a\xFF" "b", "a?b"},
      {"a line and a paragraph separator", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "a?b?c"},
      {"a right-to-left override", "\xE2\x80\xAE" "exe.txt", "?exe.txt"},
      {"isolates and marks of direction", "\xE2\x81\xA6" "a\xE2\x80\x8F\xD8\x9C\xE2\x81\xA9", "?a???"},
      {"C1 controls", "x\xC2\x85y\xC2\x9B" "2J", "x?y?2J"},
      {"a longer form than needed", "a\xC0\x8A" "b\xE0\x80\x8A", "a??b???"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTempDir Dir;
    const std::string Target = fs::canonical(Dir.Path()).string() + "/d.vela";
    const std::string Lock =
        fs::path(Target).parent_path().string() + "/.d.vela.velalink." + PathTag(Target) + ".lock";
    const THeldByChild Holder(Lock, ::geteuid(), [&](int) {
      return ::prctl(PR_SET_NAME, reinterpret_cast<unsigned long>(C.Comm), 0, 0, 0) == 0;
    });
    ASSERT_TRUE(Holder.Held());
    const pid_t Child = Holder.Pid();
    const std::string Box = RefusedTurnBox(Target, Dir.Path());
    EXPECT_TRUE(ShowableText(Box)) << Box;
    EXPECT_NE(Box.find(std::string("的程序 ") + C.Shown + "（进程号 " + std::to_string(Child) + "）"), std::string::npos)
        << Box;
  }
}

}  // namespace velalink_turns

namespace velalink_turns {

// A user who may read the destination's folder but not add a file to it
// (user A's folder, mode 0755) meets user A's held turn. The wait lasts
// while A holds the turn, since A's end lets the call go on (as one that
// came after it would, without a turn: none can be had in that folder),
// and ends as soon as A's lock file is gone, not at the bound (20
// seconds here): waiting on could change nothing.
TEST(VelalinkTurns, AUserWhoMayNotAddAFileToTheFolderWaitsForAHeldTurnOnlyUntilItEnds) {
  if (const std::string Why = NoPlaceForOtherUsers(); !Why.empty()) GTEST_SKIP() << Why;
  THost H(ForOtherUsers);
  TSharedFolders F(H);
  const std::string Out = F.Dir + "/out", Lock = F.LockOf("d.vela");
  ASSERT_EQ(::chown(Out.c_str(), UserA.Uid, UserA.Gid), 0);
  ASSERT_EQ(::chmod(Out.c_str(), 0755), 0);
  TUserCall A(UserA, 022, F.Temp, H.Dir / "a.err", Turn(F, false, true), SHeld);
  ASSERT_TRUE(A.Reached());
  TUserCall B(UserB, 022, F.Temp, H.Dir / "b.err", Turn(F, false, false, std::chrono::seconds(20)));
  EXPECT_TRUE(B.WaitsForTurn(Lock)) << "user B went on while user A held the turn";
  EXPECT_EQ(A.Finish(), 0);
  EXPECT_EQ(B.Finish(), 1) << ReadWholeFile(H.Dir / "b.err");
  EXPECT_EQ(Listing(Out), std::set<std::string>{});
}

// A stand-in for /proc at Root, for the turn's seam: the system's list of
// locks behind Others lines of a file server's locks on other files (more
// than 64 KiB of them), and the first pid namespace.
void StandInForProc(const std::string& Root, int Others) {
  fs::create_directories(Root + "/self/ns");
  std::error_code Ec;
  fs::remove(Root + "/self/ns/pid", Ec);
  fs::create_symlink("pid:[4026531836]", Root + "/self/ns/pid");
  std::string Text;
  for (int I = 0; I < Others; ++I)
    Text += std::to_string(I + 1) + ": POSIX  ADVISORY  WRITE " + std::to_string(200000 + I) + " 00:99:" +
            std::to_string(7000000000000LL + I) + " 0 EOF\n";
  WriteWholeFile(Root + "/locks", Text + ReadWholeFile("/proc/locks"));
  LetOthersRead(Root);
}

// Runs Call as User in a new pid namespace with a /proc of its own (its
// standard error to ErrFile): its result, or NoNamespace where this
// machine gives the tests no such namespace.
constexpr int NoNamespace = -1000;
int InAnotherPidNamespace(const TUser& User, const std::string& ErrFile, const TUserCall::TCall& Call) {
  const int Err = ::open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t Child = ::fork();
  if (Child == 0) {
    for (const int Fd : detail::GParentEnds) ::close(Fd);
    if (Err < 0 || ::dup2(Err, 2) < 0) _exit(100);
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) _exit(100);
    const pid_t Inside = ::fork();
    if (Inside == 0) {
      const gid_t Groups[] = {SharedGroup};
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        _exit(100);
      if (::setgroups(1, Groups) != 0 || ::setresgid(User.Gid, User.Gid, User.Gid) != 0 ||
          ::setresuid(User.Uid, User.Uid, User.Uid) != 0)
        _exit(101);
      _exit(Call([](void*, int32_t, const char*) {}, nullptr) + 64);
    }
    int Status = 0;
    _exit(Inside > 0 && ::waitpid(Inside, &Status, 0) == Inside && WIFEXITED(Status) ? WEXITSTATUS(Status) : 102);
  }
  if (Err >= 0) ::close(Err);
  int Status = 0;
  if (Child < 0 || ::waitpid(Child, &Status, 0) != Child || !WIFEXITED(Status)) return 2000;
  const int Byte = WEXITSTATUS(Status);
  return Byte == 100 ? NoNamespace : Byte >= 32 && Byte < 96 ? Byte - 64 : 1000 + Byte;
}

// A live lock whose holder the system does not show to the caller: a lock
// file the caller may not open (user A's, mode 0600) or one with a second
// name (a backup's hard link), held by user A's program, met without /proc,
// with a list of locks longer than 64 KiB, or from another pid namespace.
// The call is refused with a box that names the lock file's owner to ask
// and never says to remove it (removed, the next call would write the
// destination beside the holder). Once the holder has ended, the box says
// the file may go only where it is shown to be held by nobody: a file the
// caller can try the lock of, or one the whole list of this machine's
// locks would show.
TEST(VelalinkTurns, ALockWhoseHolderTheSystemDoesNotShowIsNeverToBeRemoved) {
  if (const std::string Why = NoPlaceForOtherUsers(); !Why.empty()) GTEST_SKIP() << Why;
  enum THow { NoProc, LongList, OtherNamespace };
  const struct {
    const char* Name;
    mode_t Mode;
    bool Linked;
    THow How;
    bool RemovableOnceFree;
  } Cases[] = {
      {"another user's lock file of mode 0600, without /proc", 0600, false, NoProc, false},
      {"another user's lock file of mode 0600, a list of locks longer than 64 KiB", 0600, false, LongList, true},
      {"another user's lock file of mode 0600, from another pid namespace", 0600, false, OtherNamespace, false},
      {"a lock file with a second name, without /proc", 0644, true, NoProc, true},
      {"a lock file with a second name, from another pid namespace", 0644, true, OtherNamespace, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    THost H(ForOtherUsers);
    TSharedFolders F(H);
    const std::string Lock = F.LockOf("d.vela"), Proc = H.Dir / "proc";
    struct TReset {
      ~TReset() { GTurnTestHooks = TTurnTestHooks{}; }
    } Reset;
    // B's call as the case has it: its result, or NoNamespace.
    auto CallOfB = [&](const std::string& ErrFile) {
      if (C.How == OtherNamespace) return InAnotherPidNamespace(UserB, ErrFile, Turn(F, false, false));
      if (C.How == LongList) StandInForProc(Proc, 2500);
      GTurnTestHooks.ProcRoot = C.How == NoProc ? "/nonexistent-proc" : Proc.c_str();
      TUserCall B(UserB, 022, F.Temp, ErrFile, Turn(F, false, false));
      const int Result = B.Finish();
      GTurnTestHooks = TTurnTestHooks{};
      return Result;
    };
    TUserCall Holder(UserA, 077, F.Temp, H.Dir / "h.err", HoldingALockFile(Lock, C.Mode), SHolderHolds);
    ASSERT_TRUE(Holder.Reached()) << ReadWholeFile(H.Dir / "h.err");
    if (C.Linked) {
      ASSERT_EQ(::link(Lock.c_str(), (H.Dir / "backup-of-the-lock").c_str()), 0);
    }
    const int Result = CallOfB(H.Dir / "b.err");
    if (Result == NoNamespace) {
      std::cout << "left out here (no pid and mount namespace for the tests): " << C.Name << "\n";
      continue;
    }
    EXPECT_EQ(Result, 2);
    std::string Err = ReadWholeFile(H.Dir / "b.err");
    EXPECT_NE(Err.find("该锁文件属于" + OwnerWords(UserA.Uid) + "，请向该用户（或管理员）询问"), std::string::npos)
        << Err;
    EXPECT_NE(Err.find("请不要"), std::string::npos) << Err;
    EXPECT_EQ(Err.find("请删除该锁文件"), std::string::npos) << Err;
    EXPECT_EQ(Holder.Finish(), 0);
    ASSERT_TRUE(fs::exists(Lock));
    EXPECT_EQ(CallOfB(H.Dir / "b2.err"), 2);
    Err = ReadWholeFile(H.Dir / "b2.err");
    EXPECT_EQ(Err.find("请删除该锁文件后再试") != std::string::npos, C.RemovableOnceFree) << Err;
    if (!C.RemovableOnceFree) {
      EXPECT_NE(Err.find("该锁文件属于" + OwnerWords(UserA.Uid) + "，请向该用户（或管理员）询问"), std::string::npos)
          << Err;
    }
  }
}

// A held lock whose holder the system cannot show holding the lock file is
// not named: after a fork the list of locks gives the process that took
// the lock, which handed it on and closed the file (and then named itself
// "taker"); without /proc, a lock file that user A left is held now by
// another program, not A's. The box names the lock file's owner to ask,
// and no program.
TEST(VelalinkTurns, AHolderNotSeenHoldingTheLockFileIsNotNamed) {
  enum TCase { Forked, NoProc };
  const struct {
    const char* Name;
    TCase Case;
  } Cases[] = {{"the taker forked, handed the lock on and closed the file", Forked},
               {"without /proc, a lock file another user left", NoProc}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    if (const std::string Why = NoPlaceForOtherUsers(); C.Case == NoProc && !Why.empty()) {
      std::cout << "left out here: " << C.Name << " (" << Why << ")\n";
      continue;
    }
    TTempDir Dir;
    const std::string Target = fs::canonical(Dir.Path()).string() + "/d.vela";
    const std::string Lock =
        fs::path(Target).parent_path().string() + "/.d.vela.velalink." + PathTag(Target) + ".lock";
    const uid_t Owner = C.Case == NoProc ? UserA.Uid : ::geteuid();
    const THeldByChild Holder(Lock, Owner, [&](int Fd) {
      if (C.Case != Forked) return true;
      const pid_t Taker = ::getpid(), Keeper = ::fork();
      if (Keeper == 0) {
        // Holds the lock it was handed until the taker ends.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || ::getppid() != Taker) _exit(0);
        ::prctl(PR_SET_NAME, reinterpret_cast<unsigned long>("keeper"), 0, 0, 0);
        for (;;) ::pause();
      }
      ::close(Fd);
      return Keeper > 0 && ::prctl(PR_SET_NAME, reinterpret_cast<unsigned long>("taker"), 0, 0, 0) == 0;
    });
    ASSERT_TRUE(Holder.Held());
    const pid_t Child = Holder.Pid();
    if (C.Case == NoProc) GTurnTestHooks.ProcRoot = "/nonexistent-proc";
    const std::string Box = RefusedTurnBox(Target, Dir.Path());
    GTurnTestHooks = TTurnTestHooks{};
    EXPECT_NE(Box.find("被占用已超过 0.3 秒"), std::string::npos) << Box;
    EXPECT_EQ(Box.find("的程序"), std::string::npos) << Box;
    EXPECT_EQ(Box.find("taker"), std::string::npos) << Box;
    EXPECT_EQ(Box.find("进程号 " + std::to_string(Child)), std::string::npos) << Box;
    EXPECT_NE(Box.find("该锁文件属于" + OwnerWords(Owner) + "，请向该用户（或管理员）询问"), std::string::npos) << Box;
    EXPECT_EQ(Box.find("请删除该锁文件"), std::string::npos) << Box;
  }
}

}  // namespace velalink_turns

namespace velalink_turns {

// A folder of the test's own with the target d.vela, and its lock file.
struct TTargetInDir {
  TTempDir Dir;
  std::string Target = fs::canonical(Dir.Path()).string() + "/d.vela";
  std::string Lock = fs::path(Target).parent_path().string() + "/.d.vela.velalink." + PathTag(Target) + ".lock";
};

// A lock file that is no empty file any more (its owner wrote into it, an
// editor or a sync tool in place) while a program holds it is a live lock
// all the same: removed as advised, the next call would write the file
// beside that program. The box says to remove it only where nothing holds
// it; a held one names its holder and says to keep it.
TEST(VelalinkTurns, ALockFileWrittenIntoIsToBeRemovedOnlyWhereNothingHoldsIt) {
  const struct {
    const char* Name;
    bool Held;
    bool Linked;
  } Cases[] = {
      {"held, written into by its owner", true, false},
      {"held, written into and given a second name", true, true},
      {"held by nobody, written into", false, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TTargetInDir T;
    const std::string &Target = T.Target, &Lock = T.Lock;
    auto WriteInto = [&] {
      const int Fd = ::open(Lock.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      const bool Written = Fd >= 0 && ::write(Fd, "x\n", 2) == 2;
      if (Fd >= 0) ::close(Fd);
      return Written && (!C.Linked || ::link(Lock.c_str(), (T.Dir / "backup").c_str()) == 0);
    };
    std::optional<THeldByChild> Holder;
    if (C.Held) {
      Holder.emplace(Lock, ::geteuid(), [&](int) { return WriteInto(); });
      ASSERT_TRUE(Holder->Held());
    } else {
      WriteWholeFile(Lock, "");
      ASSERT_TRUE(WriteInto());
    }
    const std::string Box = RefusedTurnBox(Target, T.Dir.Path());
    EXPECT_NE(Box.find("不是本程序建立的锁文件"), std::string::npos) << Box;
    EXPECT_EQ(Box.find("请删除该锁文件后再试") != std::string::npos, !C.Held) << Box;
    if (C.Held) {
      EXPECT_NE(Box.find("请不要删除该锁文件"), std::string::npos) << Box;
      EXPECT_NE(Box.find("（进程号 " + std::to_string(Holder->Pid()) + "）"), std::string::npos) << Box;
    }
    EXPECT_EQ(ReadWholeFile(Lock), "x\n");
  }
}

}  // namespace velalink_turns

namespace velalink_turns {

// An overlay (and a subvolume) lists the locks on its files under a device
// of its own, not the one stat tells: the holder that has the lock file
// open is named all the same; a process listed with a lock there that does
// not have the lock file open is not.
TEST(VelalinkTurns, AHolderListedUnderAnotherDeviceIsNamedWhereItHasTheLockFileOpen) {
  const struct {
    const char* Name;
    bool OtherDevice;
    bool ListsHolder;
    bool Named;
  } Cases[] = {
      {"listed under the lock file's own device", false, true, true},
      {"listed under another device", true, true, true},
      {"another device, a process without the lock file open", true, false, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TTargetInDir T;
    const std::string &Target = T.Target, &Lock = T.Lock;
    const THeldByChild Holder(Lock, ::geteuid(), [](int) {
      return ::prctl(PR_SET_NAME, reinterpret_cast<unsigned long>("holder"), 0, 0, 0) == 0;
    });
    ASSERT_TRUE(Holder.Held());
    struct stat St {};
    ASSERT_EQ(::stat(Lock.c_str(), &St), 0);
    // The list of locks with the one lock as the case has it, and the
    // processes as they are.
    const std::string Proc = T.Dir / "proc";
    const pid_t Listed = C.ListsHolder ? Holder.Pid() : ::getppid();
    fs::create_directories(Proc);
    fs::create_symlink("/proc/" + std::to_string(Listed), Proc + "/" + std::to_string(Listed));
    char Line[128];
    std::snprintf(Line, sizeof Line, "1: FLOCK  ADVISORY  WRITE %d %02x:%02x:%llu 0 EOF\n", int(Listed),
                  major(St.st_dev) + (C.OtherDevice ? 1 : 0), minor(St.st_dev), (unsigned long long)St.st_ino);
    WriteWholeFile(Proc + "/locks", Line);
    GTurnTestHooks.ProcRoot = Proc.c_str();
    const std::string Box = RefusedTurnBox(Target, T.Dir.Path());
    GTurnTestHooks = TTurnTestHooks{};
    EXPECT_EQ(Box.find("的程序 holder（进程号 " + std::to_string(Holder.Pid()) + "）") != std::string::npos, C.Named)
        << Box;
    EXPECT_EQ(Box.find("进程号 " + std::to_string(::getppid())), std::string::npos) << Box;
    EXPECT_EQ(Box.find("请删除该锁文件"), std::string::npos) << Box;
  }
}


// A lock file written into is held by whatever lock a program took on it,
// not by a flock alone: a record lock (of the process, or of its open
// file) keeps it in use as much, whether or not /proc lists it. Only a
// file no lock of any kind is taken on may be removed as advised; one that
// is merely open, with no lock taken, holds nothing.
TEST(VelalinkTurns, ALockFileWrittenIntoIsHeldByALockOfAnyKind) {
  enum TLock { None, Record, OpenFileRecord };
  const struct {
    const char* Name;
    TLock Lock;
    bool NoProc;
    bool ProbeFails;  // the ask for record locks fails (ENOLCK)
    bool Removable;
  } Cases[] = {
      {"open with no lock taken", None, false, false, true},
      {"held by a record lock of the process", Record, false, false, false},
      {"held by a record lock of the open file", OpenFileRecord, false, false, false},
      {"open with no lock taken, without /proc", None, true, false, true},
      {"held by a record lock of the process, without /proc", Record, true, false, false},
      {"held by a record lock of the open file, without /proc", OpenFileRecord, true, false, false},
      {"open with no lock taken, the ask for record locks failing", None, false, true, false},
      {"held by a record lock of the open file, the ask failing, without /proc", OpenFileRecord, true, true,
       false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    GTurnTestHooks = TTurnTestHooks{};
    TTempDir Dir;
    const std::string Target = fs::canonical(Dir.Path()).string() + "/d.vela";
    const std::string Lock =
        fs::path(Target).parent_path().string() + "/.d.vela.velalink." + PathTag(Target) + ".lock";
    THeldByChild Holder(Lock, ::geteuid(), [&](int Fd) {
      if (::flock(Fd, LOCK_UN) != 0) return false;
      struct flock Range {};
      Range.l_type = F_RDLCK;
      Range.l_whence = SEEK_SET;
      if (C.Lock == Record && ::fcntl(Fd, F_SETLK, &Range) != 0) return false;
      if (C.Lock == OpenFileRecord && ::fcntl(Fd, F_OFD_SETLK, &Range) != 0) return false;
      const int W = ::open(Lock.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      // Written through the descriptor that holds the record lock, which
      // a second one's close would let go.
      const bool Written = W >= 0 && ::write(W, "x\n", 2) == 2;
      if (W >= 0 && C.Lock != Record) ::close(W);
      return Written;
    });
    ASSERT_TRUE(Holder.Held());
    if (C.NoProc) GTurnTestHooks.ProcRoot = "/nonexistent-proc";
    if (C.ProbeFails) GTurnTestHooks.RecordProbeFault = [] { return ENOLCK; };
    const std::string Box = RefusedTurnBox(Target, Dir.Path());
    GTurnTestHooks = TTurnTestHooks{};
    EXPECT_NE(Box.find("不是本程序建立的锁文件"), std::string::npos) << Box;
    EXPECT_EQ(Box.find("请删除该锁文件后再试") != std::string::npos, C.Removable) << Box;
    // Held, or maybe held: either way the box says to keep it.
    if (!C.Removable) {
      EXPECT_NE(Box.find("请不要"), std::string::npos) << Box;
    }
    if (C.Lock == Record && !C.NoProc) {
      EXPECT_NE(Box.find("（进程号 " + std::to_string(Holder.Pid()) + "）"), std::string::npos) << Box;
    }
    EXPECT_EQ(ReadWholeFile(Lock), "x\n");
  }
}

}  // namespace velalink_turns
