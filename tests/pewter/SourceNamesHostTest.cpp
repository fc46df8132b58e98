// Which file a re-pricing writes, through the loaded libPewter.so: never the
// source as a destination, the file a symbolic link names (the link stays),
// no half of a file with two names; and what an interrupted re-pricing left
// goes with the next re-pricing of that project, and nothing else does.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <filesystem>
#include <functional>
#include <set>

#include "LeaseHolder.h"
#include "PewterFixture.h"
#include "SiblingFile.h"
#include "WithoutProc.h"

namespace fs = std::filesystem;
using namespace pewter_fixture;
using velalink_host::GStopAt;
using velalink_host::InFolder;
using velalink_host::Listing;
using velalink_host::Minus;
using velalink_host::StopThere;
using velalink_host::TProgressLog;

namespace {

const char* const SDestRefusal = "就是源文件";
const char* const SLinkRefusal = "硬链接";

TEST(PewterSourceNames, ADestinationThatIsTheSourceIsRefusedBeforeAnythingIsRePriced) {
  struct TCase {
    const char* Name;
    std::function<std::string(const std::string& Dir, const std::string& Source)> Dest;
  } Cases[] = {
      {"the same name", [](const std::string&, const std::string& S) { return S; }},
      {"with ./ in it",
       [](const std::string& D, const std::string& S) { return D + "/./" + fs::path(S).filename().string(); }},
      {"through ../",
       [](const std::string& D, const std::string& S) {
         return D + "/../" + fs::path(D).filename().string() + "/" + fs::path(S).filename().string();
       }},
      {"relative to the working folder",
       [](const std::string&, const std::string& S) { return fs::relative(S).string(); }},
      {"a symbolic link to it",
       [](const std::string& D, const std::string& S) {
         fs::create_symlink(fs::path(S).filename(), D + "/link.vela");
         return D + "/link.vela";
       }},
      {"a hard link to it",
       [](const std::string& D, const std::string& S) {
         fs::create_hard_link(S, D + "/hard.vela");
         return D + "/hard.vela";
       }},
  };
  TPewterHost H;
  const TPrices Cement{{"水泥", 3}};
  int N = 0;
  for (const bool Multi : {false, true})
    for (const TCase& C : Cases) {
      SCOPED_TRACE(std::string(Multi ? "cby, " : "cbx, ") + C.Name);
      const std::string Dir = H.Dir / ("case" + std::to_string(++N));
      fs::create_directories(Dir);
      const std::string Source = WriteSource(H.Dir, Dir, Multi);
      const std::string Dest = C.Dest(Dir, Source);
      const auto Before = FolderSnapshot(Dir);
      const std::string Bytes = ReadWholeFile(Source);
      testing::internal::CaptureStderr();
      TProgressLog Log;
      EXPECT_EQ(H.Calculate(Source, Dest, Cement.List(), &Log), -5);
      const std::string Err = testing::internal::GetCapturedStderr();
      EXPECT_NE(Err.find(SDestRefusal), std::string::npos) << Err;
      EXPECT_EQ(ReadWholeFile(Source), Bytes);
      EXPECT_EQ(FolderSnapshot(Dir), Before);
      EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
    }
}

// The file a link names is re-priced where it lies, and every link to it
// stays a link (into its folder, or to the folder; relative or absolute).
TEST(PewterSourceNames, ASourceReachedThroughALinkIsRePricedWhereItLies) {
  struct TCase {
    const char* Name;
    // Makes the link to Real inside Dir and gives the name to re-price.
    std::function<std::string(const std::string& Dir, const std::string& Real)> Link;
  } Cases[] = {
      {"a relative link to the file",
       [](const std::string& D, const std::string& R) {
         const std::string L = D + "/" + fs::path(R).filename().string();
         fs::create_symlink("real/" + fs::path(R).filename().string(), L);
         return L;
       }},
      {"an absolute link to the file",
       [](const std::string& D, const std::string& R) {
         fs::create_symlink(R, D + "/other" + fs::path(R).extension().string());
         return D + "/other" + fs::path(R).extension().string();
       }},
      {"a link to a link to the file",
       [](const std::string& D, const std::string& R) {
         fs::create_symlink(R, D + "/first" + fs::path(R).extension().string());
         fs::create_symlink("first" + fs::path(R).extension().string(), D + "/second" + fs::path(R).extension().string());
         return D + "/second" + fs::path(R).extension().string();
       }},
      {"a link to its folder",
       [](const std::string& D, const std::string& R) {
         fs::create_directory_symlink("real", D + "/alias");
         return D + "/alias/" + fs::path(R).filename().string();
       }},
  };
  TPewterHost H;
  const TPrices Cement{{"水泥", 3}};
  int N = 0;
  for (const bool Multi : {false, true})
    for (const TCase& C : Cases) {
      SCOPED_TRACE(std::string(Multi ? "cby, " : "cbx, ") + C.Name);
      const std::string Dir = H.Dir / ("case" + std::to_string(++N));
      fs::create_directories(Dir + "/real");
      const std::string Real = WriteSource(H.Dir, Dir + "/real", Multi);
      const std::string Source = C.Link(Dir, Real);
      std::map<std::string, std::string> Links;  // every link in Dir and its target
      for (const auto& E : fs::recursive_directory_iterator(Dir))
        if (E.is_symlink()) Links[E.path().string()] = fs::read_symlink(E.path()).string();
      ASSERT_EQ(H.Calculate(Source, Dir + "/out/d.vela", Cement.List(), nullptr), 1);
      EXPECT_EQ(CementSummary(Real, H.Dir), Repriced);
      for (const auto& [Link, Target] : Links) {
        EXPECT_TRUE(fs::is_symlink(Link)) << Link;
        EXPECT_EQ(fs::read_symlink(Link).string(), Target) << Link;
      }
      // Nothing beside the link or the file but what was there.
      std::set<std::string> Names;
      for (const auto& E : fs::recursive_directory_iterator(Dir)) Names.insert(E.path().filename().string());
      for (const std::string& Name : Names) EXPECT_NE(Name.front(), '.') << Name;
      EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
    }
}

// Renamed over one of two names, a re-priced file would leave the other
// name on the old prices: a source with another name is refused when a
// price changes, with a message that says so, and both names keep their
// bytes; with nothing to re-price it is converted as it is.
// Anybody who may rename in a shared folder can put a FIFO in a project's
// place. Opened as a project, it would stop the re-pricing for good (and
// every later one, waiting for that turn); it is refused as a project that
// cannot be opened, and stays as it is.
TEST(PewterSourceNames, AFifoInTheProjectsPlaceIsRefusedWithoutWaitingForAWriter) {
  TPewterHost H;
  const TPrices Cement{{"水泥", 3}};
  int N = 0;
  for (const bool Multi : {false, true}) {
    SCOPED_TRACE(Multi ? "cby" : "cbx");
    const std::string Dir = H.Dir / ("case" + std::to_string(++N));
    fs::create_directories(Dir);
    const std::string Source = WriteSource(H.Dir, Dir, Multi);
    ASSERT_EQ(::mkfifo((Dir + "/fifo").c_str(), 0644), 0);
    fs::rename(Dir + "/fifo", Source);
    testing::internal::CaptureStderr();
    EXPECT_EQ(H.Calculate(Source, Dir + "/out/d.vela", Cement.List(), nullptr), -2);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::is_fifo(Source));
    EXPECT_EQ(Listing(Dir), std::set<std::string>{fs::path(Source).filename().string()});
    EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
  }
}

// A project a file server hands out under a lease (an oplock) is
// re-priced once the holder lets go, as any reader of it waits; and where
// no /proc is mounted (a chroot, a container) it is re-priced all the same.
TEST(PewterSourceNames, AProjectUnderALeaseOrWithoutProcIsRePriced) {
  const TPrices Cement{{"水泥", 3}};
  int N = 0;
  for (const bool Multi : {false, true}) {
    SCOPED_TRACE(Multi ? "cby" : "cbx");
    TPewterHost H;
    {
      SCOPED_TRACE("under a lease");
      const std::string Dir = H.Dir / ("case" + std::to_string(++N));
      fs::create_directories(Dir);
      const std::string Source = WriteSource(H.Dir, Dir, Multi);
      TLeaseHolder Holder(Source, F_WRLCK);
      if (!Holder.Refusal().empty()) GTEST_SKIP() << Holder.Refusal();
      testing::internal::CaptureStderr();
      const int Result = H.Calculate(Source, Dir + "/out/d.vela", Cement.List(), nullptr);
      const std::string Err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(Result, 1) << Err;
      EXPECT_TRUE(Holder.ToldAndLetGo());
      EXPECT_EQ(CementSummary(Source, H.Dir), Repriced);
      EXPECT_TRUE(fs::is_regular_file(Dir + "/out/d.vela"));
    }
    {
      SCOPED_TRACE("without /proc");
      const std::string Dir = H.Dir / ("case" + std::to_string(++N));
      fs::create_directories(Dir);
      const std::string Source = WriteSource(H.Dir, Dir, Multi);
      const TWithoutProc R = RunWithoutProc([&] {
        if (::access("/proc/self", F_OK) == 0) return 0;
        return 128 + H.Calculate(Source, Dir + "/out/d.vela", Cement.List(), nullptr);
      });
      if (!R.Refusal.empty()) GTEST_SKIP() << R.Refusal;
      EXPECT_EQ(R.Status - 128, 1);
      EXPECT_EQ(CementSummary(Source, H.Dir), Repriced);
      EXPECT_TRUE(fs::is_regular_file(Dir + "/out/d.vela"));
    }
    EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
  }
}

TEST(PewterSourceNames, ASourceWithASecondNameIsNotRePricedUnderOneOfThem) {
  TPewterHost H;
  const TPrices Cement{{"水泥", 3}}, NoMatch{{"无此材料", 1}};
  int N = 0;
  for (const bool Multi : {false, true})
    for (const bool Changes : {true, false}) {
      SCOPED_TRACE(std::string(Multi ? "cby" : "cbx") + (Changes ? ", a price changes" : ", nothing changes"));
      const std::string Dir = H.Dir / ("case" + std::to_string(++N));
      fs::create_directories(Dir + "/other");
      const std::string Source = WriteSource(H.Dir, Dir, Multi);
      const std::string Second = Dir + "/other/" + fs::path(Source).filename().string();
      fs::create_hard_link(Source, Second);
      const std::string Bytes = ReadWholeFile(Source);
      testing::internal::CaptureStderr();
      const int Result = H.Calculate(Source, Dir + "/out/d.vela", (Changes ? Cement : NoMatch).List(), nullptr);
      const std::string Err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(Result, Changes ? -5 : 0);
      EXPECT_EQ(Err.find(SLinkRefusal) != std::string::npos, Changes) << Err;
      EXPECT_EQ(ReadWholeFile(Source), Bytes);
      EXPECT_EQ(ReadWholeFile(Second), Bytes);
      EXPECT_EQ(fs::hard_link_count(Source), 2u);
      EXPECT_EQ(fs::exists(Dir + "/out/d.vela"), !Changes);
      std::set<std::string> Names;
      for (const auto& E : fs::recursive_directory_iterator(Dir)) Names.insert(E.path().filename().string());
      for (const std::string& Name : Names) EXPECT_NE(Name.front(), '.') << Name;
      EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
    }
}

// Without the lock file a re-pricing holds beside the project while it
// runs (and one that was killed leaves).
std::set<std::string> WithoutLock(const std::set<std::string>& Names) {
  std::set<std::string> Left;
  for (const std::string& N : Names)
    if (N.size() < 5 || N.compare(N.size() - 5, 5, ".lock") != 0) Left.insert(N);
  return Left;
}

// The project's tag in the name of a re-pricing's folder in the temp
// folder ("Pewter.<tag>.XXXXXX").
std::string TagOf(const std::string& TempFolder) {
  const size_t Begin = TempFolder.find('.') + 1;
  return TempFolder.substr(Begin, TempFolder.rfind('.') - Begin);
}

// Re-prices Source in a child process that stops (StopThere) where the
// progress says StopAt, as a re-pricing killed there; gives the child's
// exit status (0 when it stopped there).
int KilledRePricing(const std::string& Source, const std::string& Dest, const TPrices& Prices, const char* StopAt) {
  const pid_t Child = fork();
  if (Child < 0) return -1;
  if (Child == 0) {
    GStopAt = StopAt;
    TCalculateFileFunc F = TPewterLibrary::Get().Calculate();
    F(Source.c_str(), Dest.c_str(), Prices.List(), &StopThere, nullptr);
    _exit(1);  // it was to stop before the end
  }
  int Status = 0;
  if (waitpid(Child, &Status, 0) != Child) return -1;
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128;
}

// A re-pricing killed while it saves leaves its copy beside the project and
// its folder in the temp folder (a rebuilt archive, when killed while
// writing it); the next re-pricing of that project removes them, and
// leaves what is not its own: another writer's temporary file, another
// project's leftovers, other programs' folders, anything not named so.
TEST(PewterSourceNames, WhatAnInterruptedRePricingLeftGoesWithTheNextOne) {
  TPewterLibrary::Get();
  struct TCase {
    bool Multi;
    const char* StopAt;
  } Cases[] = {{false, "正在保存..."}, {true, "正在保存数据..."}};
  const TPrices Cement{{"水泥", 3}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Multi ? "cby" : "cbx");
    TPewterHost H;
    const std::string Dir = H.Dir / "work";
    fs::create_directories(Dir);
    const std::string Source = WriteSource(H.Dir, Dir, C.Multi);
    const std::string Name = fs::path(Source).filename().string();
    const auto BesideBefore = Listing(Dir);
    const std::string Bytes = ReadWholeFile(Source);
    const auto TempBefore = Listing(H.FTemp);

    ASSERT_EQ(KilledRePricing(Source, Dir + "/out/d.vela", Cement, C.StopAt), 0);
    auto LeftBeside = Minus(Listing(Dir), BesideBefore);
    const auto LeftInTemp = Minus(Listing(H.FTemp), TempBefore);
    if (!C.Multi) {
      EXPECT_EQ(WithoutLock(LeftBeside).size(), 1u);  // the copy being re-priced
    } else {
      // A rebuilt archive's temporary file, as the writer names it.
      ASSERT_EQ(LeftInTemp.size(), 1u);
      const std::string Rebuilt = "." + Name + ".pewter." + TagOf(*LeftInTemp.begin()) + ".Ab12Cd";
      WriteWholeFile(Dir + "/" + Rebuilt, "half an archive");
      LeftBeside.insert(Rebuilt);
    }
    EXPECT_EQ(LeftInTemp.size(), 1u);
    EXPECT_EQ(ReadWholeFile(Source), Bytes);

    // Not the project's re-pricings' own: they stay.
    const std::vector<std::string> ForeignBeside{"." + Name + ".Xy12Zw", ".q.cbx.pewter.Ab12Cd",
                                                 Name + ".pewter.Ab12Cd", "." + Name + ".pewter.notes"};
    for (const std::string& F : ForeignBeside) WriteWholeFile(Dir + "/" + F, "foreign");
    const std::vector<std::string> ForeignTemp{"Pewter.Ab12Cd", "Pewter.0123456789abcdef.Ab12Cd", "Velalink.Ab12Cd"};
    for (const std::string& F : ForeignTemp) fs::create_directories(H.FTemp + "/" + F);

    ASSERT_EQ(H.Calculate(Source, Dir + "/out/d.vela", Cement.List(), nullptr), 1);
    EXPECT_EQ(CementSummary(Source, H.Dir), Repriced);
    for (const std::string& L : LeftBeside) EXPECT_FALSE(fs::exists(Dir + "/" + L)) << L;
    for (const std::string& L : LeftInTemp) EXPECT_FALSE(fs::exists(H.FTemp + "/" + L)) << L;
    for (const std::string& F : ForeignBeside) EXPECT_EQ(ReadWholeFile(Dir + "/" + F), "foreign") << F;
    for (const std::string& F : ForeignTemp) EXPECT_TRUE(fs::is_directory(H.FTemp + "/" + F)) << F;
    EXPECT_TRUE(fs::is_directory(H.FTemp + "/PrjTemp1234_other"));
  }
}

// Where a child process waits, as a re-pricing that takes its time: it
// says so on GSaid and goes on when GGoOn is closed.
int GSaid = -1, GGoOn = -1;
void WaitThere(void*, int32_t, const char* Message) {
  if (!GStopAt || CP936ToUTF8(Message) != GStopAt) return;
  char C = 'w';
  if (write(GSaid, &C, 1) != 1) _exit(3);
  while (read(GGoOn, &C, 1) > 0) {
  }
}

// A re-pricing in a child process that waits (WaitThere) where the
// progress says StopAt until it is let go on.
class TWaitingRePricing {
public:
  TWaitingRePricing(const std::string& Source, const std::string& Dest, const TPrices& Prices, const char* StopAt) {
    if (pipe(FSaid) != 0 || pipe(FGoOn) != 0) return;
    FChild = fork();
    if (FChild == 0) {
      close(FSaid[0]);
      close(FGoOn[1]);
      GSaid = FSaid[1];
      GGoOn = FGoOn[0];
      GStopAt = StopAt;
      TCalculateFileFunc F = TPewterLibrary::Get().Calculate();
      _exit(F(Source.c_str(), Dest.c_str(), Prices.List(), &WaitThere, nullptr) == 1 ? 0 : 1);
    }
    close(FSaid[1]);
    close(FGoOn[0]);
  }
  ~TWaitingRePricing() { Finish(); }
  // True once the child waits there.
  bool Reached() {
    char C;
    return FChild > 0 && read(FSaid[0], &C, 1) == 1;
  }
  // Lets it go on; true when it re-priced and converted (1).
  bool Finish() {
    if (FChild <= 0) return false;
    close(FGoOn[1]);
    int Status = 0;
    const bool Ended = waitpid(FChild, &Status, 0) == FChild;
    close(FSaid[0]);
    FChild = -1;
    return Ended && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
  }

private:
  int FSaid[2] = {-1, -1}, FGoOn[2] = {-1, -1};
  pid_t FChild = -1;
};

// A re-pricing of a project that another one is re-pricing waits for it:
// it neither removes the other's copy nor writes the project meanwhile.
TEST(PewterSourceNames, ARePricingOfAProjectBeingRePricedWaitsItsTurn) {
  TPewterLibrary::Get();
  TPewterHost H;
  const std::string Dir = H.Dir / "work";
  fs::create_directories(Dir);
  const std::string Source = WriteSource(H.Dir, Dir, false);
  const auto BesideBefore = Listing(Dir);
  const TPrices Cement{{"水泥", 3}};
  TWaitingRePricing First(Source, Dir + "/out/first.vela", Cement, "正在保存...");
  ASSERT_TRUE(First.Reached());  // the first holds its copy now
  const auto Copy = WithoutLock(Minus(Listing(Dir), BesideBefore));
  ASSERT_EQ(Copy.size(), 1u);

  std::atomic<int> Second{100};
  std::thread Other([&] { Second = H.Calculate(Source, Dir + "/out/second.vela", Cement.List(), nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Second.load(), 100) << "the second did not wait";
  EXPECT_TRUE(fs::exists(Dir + "/" + *Copy.begin()));
  EXPECT_TRUE(First.Finish());
  Other.join();
  // The first re-priced; the second found the prices set already.
  EXPECT_EQ(Second.load(), 0);
  EXPECT_EQ(CementSummary(Source, H.Dir), Repriced);
  EXPECT_EQ(Listing(Dir), (std::set<std::string>{"out", "p.cbx"}));
}

// A destination the conversion cannot write, or one that becomes the source
// once the folders it names are made, is refused before the project is
// re-priced: re-priced first, the source would change for a call that
// fails. Names are relative to the source's folder "w/w2".
TEST(PewterSourceNames, ADestinationThatCannotBeWrittenIsRefusedBeforeAnythingIsRePriced) {
  struct TCase {
    const char* Name;
    std::function<std::string(const std::string& Dir, const std::string& Source)> Dest;
  } Cases[] = {
      {"the source once a folder is made through a link",
       [](const std::string& D, const std::string& S) {
         fs::create_directories(D + "/w/a/b");
         fs::create_directory_symlink("a/b", D + "/w/lnk");
         return "../lnk/../q/../../w2/" + S;
       }},
      {"through a folder that does not exist", [](const std::string&, const std::string&) { return "x/../d.vela"; }},
      {"a name ending in a slash", [](const std::string&, const std::string&) { return "out/d.vela/"; }},
      {"an existing folder",
       [](const std::string& D, const std::string&) {
         fs::create_directories(D + "/w/w2/out/d.vela");
         return "out/d.vela";
       }},
      {"a file on the way",
       [](const std::string& D, const std::string&) {
         WriteWholeFile(D + "/w/w2/plain", "plain");
         return "plain/d.vela";
       }},
      // Names longer than the file system takes (255 bytes): the rename of
      // the model, or the folder's making, would fail.
      {"a file name of 256 bytes",
       [](const std::string& D, const std::string&) {
         fs::create_directories(D + "/w/w2/out");
         return "out/" + std::string(251, 'n') + ".vela";
       }},
      {"a file name of 86 CJK characters in a folder still to be made",
       [](const std::string&, const std::string&) {
         std::string Name;
         for (int I = 0; I < 86; ++I) Name += "价";
         return "new/" + Name;
       }},
      {"a folder name of 256 bytes still to be made",
       [](const std::string&, const std::string&) { return "new/" + std::string(256, 'f') + "/d.vela"; }},
  };
  TPewterHost H;
  const TPrices Cement{{"水泥", 3}};
  int N = 0;
  for (const bool Multi : {false, true})
    for (const TCase& C : Cases) {
      SCOPED_TRACE(std::string(Multi ? "cby, " : "cbx, ") + C.Name);
      const std::string Dir = H.Dir / ("case" + std::to_string(++N));
      const std::string Folder = Dir + "/w/w2";
      fs::create_directories(Folder);
      const std::string Source = WriteSource(H.Dir, Folder, Multi);
      const std::string Dest = C.Dest(Dir, fs::path(Source).filename().string());
      const auto Before = FolderSnapshot(Dir);
      const std::string Bytes = ReadWholeFile(Source);
      testing::internal::CaptureStderr();
      EXPECT_EQ(InFolder(Folder, [&] { return H.Calculate(Source, Dest, Cement.List(), nullptr); }), -5);
      const std::string Err = testing::internal::GetCapturedStderr();
      EXPECT_NE(Err.find("无法写入文件 " + Dest), std::string::npos) << Err;
      EXPECT_EQ(ReadWholeFile(Source), Bytes);
      EXPECT_EQ(FolderSnapshot(Dir), Before);
      EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
    }
}

// Started once the first re-pricing has re-priced the project (not yet
// converted it or put it in place), a second one waits until the first has
// converted it and put it in place: each model carries the price its own
// call asked for, and the project the second's.
TEST(PewterSourceNames, ARePricingWaitsUntilTheOneBeforeHasConverted) {
  TPewterLibrary::Get();
  const TPrices Five{{"水泥", 5}}, Seven{{"水泥", 7}};
  for (const bool Multi : {false, true}) {
    SCOPED_TRACE(Multi ? "cby" : "cbx");
    TPewterHost H;
    const std::string Dir = H.Dir / "work";
    fs::create_directories(Dir);
    const std::string Source = WriteSource(H.Dir, Dir, Multi);
    TWaitingRePricing First(Source, Dir + "/out/first.vela", Five, "重算完毕，准备导出Vela...");
    ASSERT_TRUE(First.Reached());  // the first has re-priced the project, not yet converted it
    std::atomic<int> Second{100};
    std::thread Other([&] { Second = H.Calculate(Source, Dir + "/out/second.vela", Seven.List(), nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Second.load(), 100) << "the second did not wait";
    EXPECT_TRUE(First.Finish());
    Other.join();
    EXPECT_EQ(Second.load(), 1);
    const std::string Unit = Multi ? "_L1_L2_a.vela" : ".vela";
    EXPECT_EQ(ResourceOf(Dir + "/out/first" + Unit, "C1").first, 5);
    EXPECT_EQ(ResourceOf(Dir + "/out/second" + Unit, "C1").first, 7);
    EXPECT_EQ(CementSummary(Source, H.Dir).front(), (TSummaryRow{"水泥", 7, 21}));
    EXPECT_EQ(Listing(Dir), (std::set<std::string>{"out", fs::path(Source).filename().string()}));
  }
}

// Two projects whose names share their first 240 bytes are two projects:
// re-pricing one leaves the other's re-pricing its copy.
TEST(PewterSourceNames, ProjectsWhoseNamesShareALongBeginningKeepTheirOwnCopies) {
  TPewterLibrary::Get();
  TPewterHost H;
  const std::string Dir = H.Dir / "work";
  fs::create_directories(Dir);
  const std::string One = Dir + "/" + std::string(240, 'a') + "1.cbx", Two = Dir + "/" + std::string(240, 'a') + "2.cbx";
  CementAndSteel().WriteArchive(One);
  CementAndSteel().WriteArchive(Two);
  const TPrices Cement{{"水泥", 3}};
  TWaitingRePricing OfTwo(Two, Dir + "/out/two.vela", Cement, "正在保存...");
  ASSERT_TRUE(OfTwo.Reached());  // the second project's copy is there
  EXPECT_EQ(H.Calculate(One, Dir + "/out/one.vela", Cement.List(), nullptr), 1);
  EXPECT_TRUE(OfTwo.Finish());
  EXPECT_EQ(SummaryOf(One, H.Dir), Repriced);
  EXPECT_EQ(SummaryOf(Two, H.Dir), Repriced);
  EXPECT_EQ(Listing(Dir), (std::set<std::string>{"out", fs::path(One).filename().string(),
                                                 fs::path(Two).filename().string()}));
}

// However long the project's name, what a killed re-pricing left beside it
// goes with the next one: the copy, and the copy's own temporary file as
// the archive writer names it when the budget program saves the copy.
TEST(PewterSourceNames, WhatAnInterruptedRePricingOfALongNameLeftGoesWithTheNextOne) {
  TPewterLibrary::Get();
  const TPrices Cement{{"水泥", 3}};
  for (const size_t Length : {233, 240, 249}) {
    SCOPED_TRACE(Length);
    TPewterHost H;
    const std::string Dir = H.Dir / "work";
    fs::create_directories(Dir);
    const std::string Name = std::string(Length - 4, 'b') + ".cbx";
    const std::string Source = Dir + "/" + Name;
    CementAndSteel().WriteArchive(Source);
    const auto Before = Listing(Dir);
    ASSERT_EQ(KilledRePricing(Source, Dir + "/out/d.vela", Cement, "正在保存..."), 0);
    auto Left = Minus(Listing(Dir), Before);
    const auto Copy = WithoutLock(Left);
    ASSERT_EQ(Copy.size(), 1u);
    Left.insert(fs::path(MakeSiblingTempFile(Dir + "/" + *Copy.begin())).filename().string());
    ASSERT_EQ(H.Calculate(Source, Dir + "/out/d.vela", Cement.List(), nullptr), 1);
    for (const std::string& L : Left) EXPECT_FALSE(fs::exists(Dir + "/" + L)) << L;
    EXPECT_EQ(Listing(Dir), (std::set<std::string>{"out", Name}));
    EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
  }
}

// The re-pricing's work folder and the conversion's are named after the
// archive: an archive whose name is as long as the file system takes (255
// bytes) is re-priced and converted all the same, and nothing is left
// beside it or in the temp folder.
TEST(PewterSourceNames, AnArchiveOfAnyNameTheFileSystemHoldsIsRePricedAndConverted) {
  TPewterHost H;
  const TPrices Cement{{"水泥", 3}};
  int N = 0;
  for (const std::string& Name : LongNames(".cby")) {
    SCOPED_TRACE(Name);
    const std::string Dir = H.Dir / ("case" + std::to_string(++N));
    fs::create_directories(Dir);
    const std::string Source = Dir + "/" + Name;
    fs::rename(WriteSource(H.Dir, Dir, true), Source);
    EXPECT_EQ(H.Calculate(Source, Dir + "/out/t.vela", Cement.List(), nullptr), 1);
    EXPECT_EQ(CementSummary(Source, H.Dir), Repriced);
    EXPECT_EQ(ResourceOf(Dir + "/out/t_L1_L2_a.vela", "C1").first, 3);
    EXPECT_EQ(Listing(Dir), (std::set<std::string>{"out", Name}));
    EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
  }
}

// The temp folder is shared with other users: of the leftovers that bear
// the project's tag only the user's own go, walked without following a
// link; a folder that holds a link loses the link, not what it names.
TEST(PewterSourceNames, OnlyTheUsersOwnLeftoversGoAndNoLinkIsFollowed) {
  TPewterLibrary::Get();
  TPewterHost H;
  const std::string Dir = H.Dir / "work";
  fs::create_directories(Dir);
  const std::string Source = WriteSource(H.Dir, Dir, false);
  const std::string Name = fs::path(Source).filename().string();
  const TPrices Cement{{"水泥", 3}};
  const auto TempBefore = Listing(H.FTemp);
  ASSERT_EQ(KilledRePricing(Source, Dir + "/out/d.vela", Cement, "正在保存..."), 0);
  const auto Killed = Minus(Listing(H.FTemp), TempBefore);
  ASSERT_EQ(Killed.size(), 1u);
  const std::string Tag = TagOf(*Killed.begin());

  const uid_t Other = geteuid() + 4321;
  const std::string Foreign = H.FTemp + "/Pewter." + Tag + ".Fo1234";
  const std::string ForeignBeside = Dir + "/." + Name + ".pewter." + Tag + ".Fo1234";
  fs::create_directories(Foreign);
  WriteWholeFile(Foreign + "/f", "theirs");
  WriteWholeFile(ForeignBeside, "theirs");
  for (const std::string& F : {Foreign, Foreign + "/f", ForeignBeside})
    if (lchown(F.c_str(), Other, getegid()) != 0) GTEST_SKIP() << "files of another user cannot be made here";
  const std::string Victim = H.Dir / "victim";
  fs::create_directories(Victim + "/deep");
  WriteWholeFile(Victim + "/deep/keep", "keep");
  const std::string LinkInPlace = H.FTemp + "/Pewter." + Tag + ".Ln1234";
  fs::create_directory_symlink(Victim, LinkInPlace);
  const std::string Holder = H.FTemp + "/Pewter." + Tag + ".Ho1234";
  fs::create_directories(Holder + "/sub");
  fs::create_directory_symlink(Victim, Holder + "/sub/link");
  WriteWholeFile(Holder + "/sub/file", "ours");

  ASSERT_EQ(H.Calculate(Source, Dir + "/out/d.vela", Cement.List(), nullptr), 1);
  EXPECT_FALSE(fs::exists(H.FTemp + "/" + *Killed.begin()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Holder)));
  EXPECT_EQ(ReadWholeFile(Foreign + "/f"), "theirs");
  EXPECT_EQ(ReadWholeFile(ForeignBeside), "theirs");
  EXPECT_TRUE(fs::is_symlink(LinkInPlace));
  EXPECT_EQ(ReadWholeFile(Victim + "/deep/keep"), "keep");
}

}  // namespace
