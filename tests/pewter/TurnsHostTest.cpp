// Re-pricings by users who share a project folder and a temp folder,
// through the loaded libPewter.so, each user's call in a process of its own
// with that user's ids and a strict umask: a re-pricing waits for another
// user's turn, whatever stands at the lock file's name refuses the call
// rather than stopping it or letting it go on without a turn, a wait is
// told to the host and ends within the settings' bound, and a temp folder
// the user may not list keeps no call's folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "OtherUsers.h"
#include "PewterFixture.h"
#include "TargetTurn.h"

namespace pewter_turns {

namespace fs = std::filesystem;
using namespace pewter_fixture;
using namespace other_users;
using velalink_host::Listing;

const TPrices Three{{"水泥", 3}}, Five{{"水泥", 5}}, Seven{{"水泥", 7}};

// The group's project folder "shared" (mode 2775) with "out" for the
// models, and the temp folder every user writes to ("tmp-all", 1777, or
// TempMode), which holds another program's folder: all in H's folder.
struct TSharedFolders {
  TSharedFolders(TPewterHost& H, mode_t TempMode = 01777) : Dir(H.Dir / "shared"), Temp(H.Dir / "tmp-all") {
    LetOthersRead(TPewterLibrary::Get().Folder());
    LetOthersRead(H.Dir.Path());
    ShareFolder(Dir);
    ShareFolder(Dir + "/out");
    fs::create_directories(Temp + "/PrjTemp1234_other");
    ShareFolder(Temp, TempMode);
  }
  // "p.cbx" (cement and steel) or "m.cby" (unit u1: cement and steel, u2:
  // sand), of user A and the group.
  std::string Project(TPewterHost& H, bool Multi) const {
    std::string Source = Dir + "/p.cbx";
    if (!Multi)
      CementAndSteel().WriteArchive(Source);
    else
      Source = WriteCby(Dir + "/m.cby", TreeOf({{"U1", "a", "u1.cbx", 26, {}}, {"U2", "b", "u2.cbx", 1, {}}}),
                        {{"u1.cbx", ArchiveBytes(H.Dir, CementAndSteel())},
                         {"u2.cbx", ArchiveBytes(H.Dir, PricedProject({{"C9", "砂", 1, 1}}))}});
    ShareFile(Source, UserA.Uid);
    return Source;
  }
  // The lock file of the project's re-pricings.
  static std::string LockOf(const std::string& Source) {
    const fs::path Real = fs::canonical(Source);
    return (Real.parent_path() / ("." + Real.filename().string() + ".pewter." + PathTag(Real.string()) + ".lock"))
        .string();
  }
  std::string Dir, Temp;
};

TUserCall::TCall RePricing(const std::string& Source, const std::string& Dest, const TPrices& Prices) {
  return [=, List = Prices.List()](TExportProgressCode Code, void* Self) {
    return TPewterLibrary::Get().Calculate()(Source.c_str(), Dest.c_str(), List, Code, Self);
  };
}

TUserCall::TCall Conversion(const std::string& Source, const std::string& Dest) {
  return [=](TExportProgressCode Code, void* Self) {
    return TPewterLibrary::Get().Export()(Source.c_str(), Dest.c_str(), Code, Self);
  };
}

// The cement row of the project (of its unit u1).
TSummaryRow CementOf(const std::string& Source, const TPewterHost& H) {
  std::string Bytes = ReadWholeFile(Source);
  if (Source.size() > 4 && Source.substr(Source.size() - 4) == ".cby")
    for (const auto& [Name, Unit] : EntriesOf(Source, H.Dir))
      if (Name == "u1.cbx") Bytes = Unit;
  return SummaryOf(Bytes, H.Dir, false).front();
}

// One user re-prices cement to 5 and is held inside the conversion of the
// re-priced project; the other, who re-prices it to 7 meanwhile, waits
// until the first call has ended, although both work under umask 077. Each
// model carries its own call's price, the project the second's; nothing
// either left stays. So also when user A left a lock file before: of a
// call that was killed (which keeps nobody from a turn, and whose leftovers
// go with A's next call), or of mode 0600 (as a build before this one made
// it under that umask).
TEST(PewterTurns, AnotherUsersRePricingWaitsForTheTurnWhateverTheUmask) {
  if (const std::string Why = NoPlaceForOtherUsers(); !Why.empty()) GTEST_SKIP() << Why;
  enum TBefore { Nothing, KilledCall, StrictLockFile };
  const struct {
    const char* Name;
    TBefore Before;
    const TUser &First, &Second;
  } Cases[] = {{"nothing at the lock's name", Nothing, UserA, UserB},
               {"the lock file of A's killed re-pricing", KilledCall, UserB, UserA},
               {"A's lock file of mode 0600", StrictLockFile, UserA, UserB}};
  for (const bool Multi : {false, true})
    for (const auto& C : Cases) {
      SCOPED_TRACE(std::string(Multi ? "cby, " : "cbx, ") + C.Name);
      TPewterHost H(ForOtherUsers);
      TSharedFolders F(H);
      const std::string Source = F.Project(H, Multi), Lock = TSharedFolders::LockOf(Source);
      const std::string Name = fs::path(Source).filename().string();
      if (C.Before == KilledCall) {
        TUserCall Killed(UserA, 077, F.Temp, H.Dir / "killed.err", RePricing(Source, F.Dir + "/out/k.vela", Three),
                         Multi ? "正在保存数据..." : "正在保存...");
        ASSERT_TRUE(Killed.Reached());
        Killed.Kill();
        ASSERT_EQ(Killed.Finish(), 2000 + SIGKILL);
        ASSERT_TRUE(fs::is_regular_file(Lock));
      } else if (C.Before == StrictLockFile) {
        WriteWholeFile(Lock, "");
        ASSERT_EQ(::chown(Lock.c_str(), UserA.Uid, UserA.Gid), 0);
        ASSERT_EQ(::chmod(Lock.c_str(), 0600), 0);
      }
      TUserCall First(C.First, 077, F.Temp, H.Dir / "first.err", RePricing(Source, F.Dir + "/out/a.vela", Five),
                      Multi ? "正在导出单位工程：a_L1_L2_a.vela" : "正在导出工料汇总...");
      ASSERT_TRUE(First.Reached());
      TUserCall Second(C.Second, 077, F.Temp, H.Dir / "second.err",
                       RePricing(Source, F.Dir + "/out/b.vela", Seven));
      EXPECT_TRUE(Second.WaitsForTurn(Lock)) << "the second went on while the first held the turn";
      EXPECT_EQ(First.Finish(), 1) << ReadWholeFile(H.Dir / "first.err");
      EXPECT_EQ(Second.Finish(), 1) << ReadWholeFile(H.Dir / "second.err");
      const std::string Unit = Multi ? "_L1_L2_a.vela" : ".vela";
      EXPECT_EQ(ResourceOf(F.Dir + "/out/a" + Unit, "C1").first, 5);
      EXPECT_EQ(ResourceOf(F.Dir + "/out/b" + Unit, "C1").first, 7);
      EXPECT_EQ(CementOf(Source, H), (TSummaryRow{"水泥", 7, 21}));
      // The killed call's copy and folder went with A's next call, in turn.
      EXPECT_EQ(Listing(F.Dir), (std::set<std::string>{"out", Name}));
      EXPECT_EQ(Listing(F.Temp), std::set<std::string>{"PrjTemp1234_other"});
    }
}

// Whatever else stands at the name of the project's lock file, a
// re-pricing by user B neither waits on it for good nor follows it nor goes
// on without a turn: it answers -5 at once with a box that names the lock
// file and why, and the project and the folder are as they were.
TEST(PewterTurns, WhatStandsAtTheLockNameRefusesTheRePricingWithoutWaitingOrFollowingIt) {
  if (const std::string Why = NoPlaceForOtherUsers(); !Why.empty()) GTEST_SKIP() << Why;
  for (const TAtLockName& C : ThingsAtALockName()) {
    SCOPED_TRACE(C.Name);
    TPewterHost H(ForOtherUsers);
    TSharedFolders F(H);
    const std::string Source = F.Project(H, false);
    CheckRefusedForWhatStandsAtTheLockName(C, H.Dir.Path(), Source, TSharedFolders::LockOf(Source), F.Dir, F.Temp,
                                           RePricing(Source, F.Dir + "/out/b.vela", Seven), -5);
    EXPECT_TRUE(fs::is_empty(F.Dir + "/out"));
  }
}

// A turn on the project held for good: by another user's flock on an
// empty file of mode 0644 at the lock's name, by one who keeps replacing
// that file with another held one, or by the user's own earlier
// re-pricing, stopped while it holds its turn. The re-pricing tells its
// host that it waits, on which lock file and whose it is, and is refused
// with the turn box (-5) once the settings' bound (here 0.02 minutes, told as 1.2 seconds) has
// passed, for the whole wait however often the file was replaced; the
// project is as it was and nothing is converted.
TEST(PewterTurns, ARePricingWaitsForATurnHeldForGoodOnlyUntilTheBoundAndSaysSo) {
  if (const std::string Why = NoPlaceForOtherUsers(); !Why.empty()) GTEST_SKIP() << Why;
  using enum TTurnHolder;
  const struct {
    const char* Name;
    TTurnHolder Holder;
  } Cases[] = {{"another user's lock file", OthersFile},
               {"lock files replaced again and again", Replacer},
               {"the user's own earlier re-pricing, stopped", OwnStoppedCall}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TPewterHost H(ForOtherUsers);
    TSharedFolders F(H);
    const TTurnWaitSetting Short(TPewterLibrary::Get().Folder(), "0.02");
    const std::string Source = F.Project(H, false), Lock = TSharedFolders::LockOf(Source);
    const std::string Bytes = ReadWholeFile(Source);
    const std::unique_ptr<TUserCall> Holder =
        HoldTurnForGood(C.Holder, Lock, F.Dir, F.Temp, H.Dir / "h.err",
                        RePricing(Source, F.Dir + "/out/a.vela", Five), "正在导出工料汇总...");
    ASSERT_TRUE(Holder);
    TUserCall B(UserB, 077, F.Temp, H.Dir / "b.err", RePricing(Source, F.Dir + "/out/b.vela", Seven));
    CheckToldOfTheWaitAndRefused(B, C.Holder, Lock, H.Dir / "b.err", "1.2 秒", -5);
    EXPECT_EQ(ReadWholeFile(Source), Bytes);
    EXPECT_FALSE(fs::exists(F.Dir + "/out/b.vela"));
    if (EndHolder(*Holder, C.Holder, H.Dir / "h.err")) {
      EXPECT_EQ(ResourceOf(F.Dir + "/out/a.vela", "C1").first, 5);
    }
  }
}

// A re-pricing that waits for its turn on a project in a folder whose name
// the host's code page cannot carry still tells its host that it waits,
// with '?' for what cannot go, and ends in the turn box (-5); the project
// is as it was.
TEST(PewterTurns, AWaitOnAProjectWhoseNameTheHostsCodePageCannotCarryIsToldAndEndsInTheTurnBox) {
  for (const char* Folder : NamesBeyondTheCodePage) {
    SCOPED_TRACE(Folder);
    TPewterHost H;
    const TTurnWaitSetting Short(TPewterLibrary::Get().Folder(), "0.02");
    fs::create_directories(H.Dir / Folder);
    const std::string Source = WriteSource(H.Dir, H.Dir / Folder, false), Bytes = ReadWholeFile(Source);
    const THeldLockFile Held(TSharedFolders::LockOf(Source));
    ASSERT_TRUE(Held.Held());
    velalink_host::TProgressLog Log;
    testing::internal::CaptureStderr();
    EXPECT_EQ(H.Calculate(Source, H.Dir / "d.vela", TPrices{{"水泥", 3}}.List(), &Log), -5);
    const std::string Err = testing::internal::GetCapturedStderr();
    EXPECT_NE(Err.find("被占用已超过 1.2 秒"), std::string::npos) << Err;
    ASSERT_FALSE(Log.Messages.empty());
    EXPECT_EQ(Log.Messages[0].rfind("正在等待文件 ", 0), 0u) << Log.Messages[0];
    EXPECT_NE(Log.Messages[0].find("?/p.cbx"), std::string::npos) << Log.Messages[0];
    EXPECT_NE(Log.Messages[0].find("（属于" + OwnerWords(::geteuid()) + "）"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(Source), Bytes);
    EXPECT_FALSE(fs::exists(H.Dir / "d.vela"));
  }
}

// A re-pricing whose project's turn is held for a while, and whose
// destination's turn is then held for good: the call waits one bound in
// all, not one on each. Its wait on the destination goes on from what it
// waited on the project (the host hears the seconds counted on) and ends
// once the bound of the whole call has passed, in the turn box.
struct TTwoWaits {
  std::string ProjectLock, DestinationLock;
  std::optional<THeldLockFile>* Project = nullptr;
  int ProjectReports = 0;
  std::vector<std::string> DestinationReports;
  std::chrono::steady_clock::time_point DestinationWaitBegan{};
};
void TwoWaitsProgress(void* Self, int32_t, const char* Message) {
  auto& W = *static_cast<TTwoWaits*>(Self);
  const std::string Words = CP936ToUTF8(Message);
  if (Words.rfind("正在等待", 0) != 0) return;
  if (Words.find(W.ProjectLock) != std::string::npos && ++W.ProjectReports == 3) W.Project->reset();
  if (Words.find(W.DestinationLock) != std::string::npos) {
    if (W.DestinationReports.empty()) W.DestinationWaitBegan = std::chrono::steady_clock::now();
    W.DestinationReports.push_back(Words);
  }
}
TEST(PewterTurns, ARePricingWaitingOnItsProjectAndThenOnItsDestinationWaitsOneBoundInAll) {
  TPewterHost H;
  const TTurnWaitSetting Bound(TPewterLibrary::Get().Folder(), "0.05");  // 3 seconds
  fs::create_directories(H.Dir / "out");
  const std::string Source = WriteSource(H.Dir, H.Dir.Path(), false), Bytes = ReadWholeFile(Source);
  const fs::path Dest = fs::canonical(H.Dir / "out") / "d.vela";
  TTwoWaits W;
  W.ProjectLock = TSharedFolders::LockOf(Source);
  W.DestinationLock = (Dest.parent_path() / (".d.vela.velalink." + PathTag(Dest.string()) + ".lock")).string();
  std::optional<THeldLockFile> Project(std::in_place, W.ProjectLock);
  const THeldLockFile Destination(W.DestinationLock);
  ASSERT_TRUE(Project->Held() && Destination.Held());
  W.Project = &Project;
  testing::internal::CaptureStderr();
  const int Result = TPewterLibrary::Get().Calculate()(Source.c_str(), Dest.c_str(), TPrices{{"水泥", 3}}.List(),
                                                      &TwoWaitsProgress, &W);
  const auto Ended = std::chrono::steady_clock::now();
  const std::string Err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Result, -5);
  EXPECT_GE(W.ProjectReports, 3);
  ASSERT_FALSE(W.DestinationReports.empty()) << "the destination's turn was not waited for";
  // Two seconds or more waited on the project count on.
  const std::string& First = W.DestinationReports.front();
  const size_t At = First.find("已等待 ");
  ASSERT_NE(At, std::string::npos) << First;
  EXPECT_GE(std::stoi(First.substr(At + std::strlen("已等待 "))), 2) << First;
  EXPECT_NE(First.find("最多等待 3 秒"), std::string::npos) << First;
  // What was left of the three seconds, not three more.
  EXPECT_LT(Ended - W.DestinationWaitBegan, std::chrono::milliseconds(2500));
  EXPECT_NE(Err.find("锁文件 " + W.DestinationLock + " 属于"), std::string::npos) << Err;
  EXPECT_EQ(ReadWholeFile(Source), Bytes);
  EXPECT_FALSE(fs::exists(Dest));
}

// A temp folder that takes every user's new folders but lets nobody list it
// (mode 1733): the private folders of two conversions and a re-pricing go
// as each call ends.
TEST(PewterTurns, AUserWhoMayNotListTheTempFolderLeavesNoFolderInIt) {
  if (const std::string Why = NoPlaceForOtherUsers(); !Why.empty()) GTEST_SKIP() << Why;
  TPewterHost H(ForOtherUsers);
  TSharedFolders F(H, 01733);
  const std::string Single = F.Project(H, false), Multi = F.Project(H, true);
  const struct {
    const char* Name;
    TUserCall::TCall Call;
    int Result;
  } Calls[] = {{"a single project converted", Conversion(Single, F.Dir + "/out/p.vela"), 1},
               {"a multi-project archive converted", Conversion(Multi, F.Dir + "/out/m.vela"), 2},
               {"a single project re-priced", RePricing(Single, F.Dir + "/out/q.vela", Three), 1}};
  for (const auto& C : Calls) {
    SCOPED_TRACE(C.Name);
    TUserCall A(UserA, 077, F.Temp, H.Dir / "a.err", C.Call);
    EXPECT_EQ(A.Finish(), C.Result) << ReadWholeFile(H.Dir / "a.err");
    EXPECT_EQ(Listing(F.Temp), std::set<std::string>{"PrjTemp1234_other"});
  }
}

// A user of the group who keeps putting another lock file at the name (a
// new one every 5 ms, each held, as a turn of its own would hold it, until
// the next is in place) while user A re-prices: user B's re-pricing never
// goes on without a turn. It waits while a lock file at the name is held
// (or refuses), and re-prices once A's call and the other's last lock have
// ended.
TEST(PewterTurns, ALockFileReplacedAgainAndAgainNeverLetsTheRePricingGoOnWithoutItsTurn) {
  if (const std::string Why = NoPlaceForOtherUsers(); !Why.empty()) GTEST_SKIP() << Why;
  constexpr int Renames = 400;
  for (const mode_t Umask : {022, 077}) {
    SCOPED_TRACE("umask " + std::to_string(Umask));
    TPewterHost H(ForOtherUsers);
    TSharedFolders F(H);
    const std::string Source = F.Project(H, false), Lock = TSharedFolders::LockOf(Source);
    TUserCall A(UserA, Umask, F.Temp, H.Dir / "a.err", RePricing(Source, F.Dir + "/out/a.vela", Five),
                "正在导出工料汇总...");
    ASSERT_TRUE(A.Reached());
    TUserCall Renamer(UserA, 022, F.Temp, H.Dir / "r.err", RenamingLockFiles(F.Dir, Lock, Renames),
                      SRenamerHolds);
    ASSERT_TRUE(Renamer.Began());
    TUserCall B(UserB, Umask, F.Temp, H.Dir / "b.err", RePricing(Source, F.Dir + "/out/b.vela", Seven));
    ASSERT_TRUE(Renamer.Reached());
    EXPECT_TRUE(B.WaitsForTurn(Lock)) << "user B went on without its turn";
    EXPECT_EQ(A.Finish(), 1) << ReadWholeFile(H.Dir / "a.err");
    EXPECT_EQ(Renamer.Finish(), 0);
    EXPECT_EQ(B.Finish(), 1) << ReadWholeFile(H.Dir / "b.err");
    EXPECT_EQ(ResourceOf(F.Dir + "/out/a.vela", "C1").first, 5);
    EXPECT_EQ(ResourceOf(F.Dir + "/out/b.vela", "C1").first, 7);
    EXPECT_EQ(CementOf(Source, H), (TSummaryRow{"水泥", 7, 21}));
    EXPECT_EQ(Listing(F.Dir), (std::set<std::string>{"out", fs::path(Source).filename().string()}));
  }
}

// A user of the group who may read the project's folder but not add a
// file to it (user A's folder, mode 2755) re-prices while user A's
// re-pricing holds the project's turn: the call waits while A holds it
// (A's end may leave nothing to change) and goes on as soon as A's call
// has ended, not at the bound (30 seconds here), without a turn, none
// being to be had in that folder. With A's prices it finds nothing to
// change and converts the project as A left it; with other prices it ends
// at once in the box of a re-pricing that cannot write beside the project,
// not in the turn's box. The project is A's.
TEST(PewterTurns, AUserWhoMayNotAddAFileToTheFolderWaitsForAHeldTurnOnlyUntilItEnds) {
  if (const std::string Why = NoPlaceForOtherUsers(); !Why.empty()) GTEST_SKIP() << Why;
  const struct {
    const char* Name;
    const TPrices& Prices;
    int Result;
    bool Converted;
  } Cases[] = {{"the holder's prices", Five, 0, true}, {"other prices", Seven, -5, false}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TPewterHost H(ForOtherUsers);
    TSharedFolders F(H);
    const TTurnWaitSetting Bound(TPewterLibrary::Get().Folder(), "0.5");
    const std::string Source = F.Project(H, false), Lock = TSharedFolders::LockOf(Source);
    ASSERT_EQ(::chown(F.Dir.c_str(), UserA.Uid, SharedGroup), 0);
    ASSERT_EQ(::chmod(F.Dir.c_str(), 02755), 0);
    TUserCall A(UserA, 022, F.Temp, H.Dir / "a.err", RePricing(Source, F.Dir + "/out/a.vela", Five),
                "正在导出工料汇总...");
    ASSERT_TRUE(A.Reached());
    TUserCall B(UserB, 022, F.Temp, H.Dir / "b.err", RePricing(Source, F.Dir + "/out/b.vela", C.Prices));
    EXPECT_TRUE(B.WaitsForTurn(Lock)) << "user B went on while user A held the turn";
    EXPECT_EQ(A.Finish(), 1) << ReadWholeFile(H.Dir / "a.err");
    EXPECT_EQ(B.Finish(), C.Result) << ReadWholeFile(H.Dir / "b.err");
    const std::string Err = ReadWholeFile(H.Dir / "b.err");
    EXPECT_EQ(Err.find("锁文件"), std::string::npos) << Err;
    EXPECT_EQ(fs::exists(F.Dir + "/out/b.vela"), C.Converted);
    if (C.Converted) {
      EXPECT_EQ(ResourceOf(F.Dir + "/out/b.vela", "C1").first, 5);
    }
    EXPECT_EQ(CementOf(Source, H), (TSummaryRow{"水泥", 5, 15}));
    EXPECT_EQ(Listing(F.Dir), (std::set<std::string>{"out", fs::path(Source).filename().string()}));
  }
}

}  // namespace pewter_turns
