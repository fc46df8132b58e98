// The library as an outside host sees it: loaded with the platform loader
// from a copy of the assembled library folder, called through the call
// site's types.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>

#include "CobaltProjectFixture.h"
#include "VelalinkHost.h"
#include "DynLib.h"
#include "LeaseHolder.h"
#include "ProjectTree.h"
#include "SmallDisk.h"
#include "TestSupport.h"
#include "TextCodec.h"
#include "VelaConverter.h"
#include "VelaEngineUtils.h"
#include "WithoutProc.h"
#include "uExportToVela.h"
#include "uMyPub.h"

namespace fs = std::filesystem;
using namespace cobalt_fixture;
using namespace velalink_host;

namespace {

// The damage box's text, which the first test expects on standard error exactly when the result is
// -4.
const char* const SBoxText = "文件中有部分数据已损坏！请先用Cobalt软件优化下。";

// The boxes a host without a presenter got on standard error.
size_t BoxCount(const std::string& Err) {
  size_t Count = 0;
  // Each search resumes one past the last hit, so every prefix is counted once; an empty Err gives
  // 0.
  for (size_t At = Err.find("[提示信息] "); At != std::string::npos; At = Err.find("[提示信息] ", At + 1)) ++Count;
  return Count;
}

// One row of the table below: MakeSource builds the source in the host's folder and returns its
// path, Result is what Run must answer, and WithTemplate false builds a host whose run answers -5.
struct TCase {
  const char* Name;
  std::function<std::string(THost&)> MakeSource;  // the source path
  int Result;
  bool WithTemplate = true;
};

// Writes P as an archive at H.Dir/Name with standard type StdType; a StdType of 1 is answered -10
// in the table below.
std::string Archive(THost& H, const std::string& Name, const TProject& P, int16_t StdType = 0) {
  std::string File = H.Dir / Name;
  P.WriteArchive(File, StdType);
  return File;
}

TEST(VelalinkHost, EveryResultLeavesTheDestinationAndTheTempFolderAsTheyShouldBe) {
  const TCase Cases[] = {
      {"missing source", [](THost& H) { return H.Dir / "none.cbx"; }, -1},
      {"zip extension", [](THost& H) { return Archive(H, "p.zip", TProject()); }, -2},
      {"unreadable archive",
       [](THost& H) {
         WriteWholeFile(H.Dir / "bad.cbx", "not an archive at all");
         return H.Dir / "bad.cbx";
       },
       -3},
      {"a FIFO in the project's place",
       [](THost& H) {
         Archive(H, "p.cbx", TProject());
         // A FIFO takes the archive's name, so the source path is no regular file, and Run must
         // answer -3 for it.
         EXPECT_EQ(::mkfifo((H.Dir / "fifo").c_str(), 0644), 0);
         fs::rename(H.Dir / "fifo", H.Dir / "p.cbx");
         return H.Dir / "p.cbx";
       },
       -3},
      {"empty archive",
       [](THost& H) {
         // An archive with no entries at all is answered -3.
         WriteCobaltArchive(H.Dir / "empty.cbx", MakeCobaltUserData(0, 1), {});
         return H.Dir / "empty.cbx";
       },
       -3},
      {"hostile archive",
       [](THost& H) {
         // An entry named with "../../" points outside the folder it would be unpacked to; the
         // loop checks that no escaped.DB appears in H.Dir.
         WriteCobaltArchive(H.Dir / "hostile.cbx", MakeCobaltUserData(0, 1),
                            {{"Yss.DB", "x"}, {"../../escaped.DB", "x"}});
         return H.Dir / "hostile.cbx";
       },
       -3},
      {"no template", [](THost& H) { return Archive(H, "p.cbx", TProject()); }, -5, false},
      {"other standard", [](THost& H) { return Archive(H, "p.cbx", TProject(), 1); }, -10},
      {"project without Yss.DB",
       [](THost& H) {
         TProject P;
         P.Tables.erase("Yss.DB");
         return Archive(H, "p.cbx", P);
       },
       -4},
      {"garbled table",
       [](THost& H) {
         std::vector<std::pair<std::string, std::string>> Entries;
         for (const auto& [Name, Spec] : TProject().Tables)
           Entries.push_back({Name, ParadoxTableBytes(Name, Spec.Fields, Spec.Rows)});
         Entries[0].second.resize(300);  // AftTax.DB cut inside its header
         WriteCobaltArchive(H.Dir / "g.cbx", MakeCobaltUserData(0, 1), Entries);
         return H.Dir / "g.cbx";
       },
       -4},
      {"no DataInfo.bin",
       [](THost& H) {
         TProject P;
         P.Files.erase("DataInfo.bin");
         return Archive(H, "p.cbx", P);
       },
       -4},
      {"DataInfo.bin of six bytes",
       [](THost& H) {
         TProject P;
         // DataInfo.bin cut to six bytes, though still present, counts as damage (-4), like its
         // absence.
         P.Files["DataInfo.bin"].resize(6);
         return Archive(H, "p.cbx", P);
       },
       -4},
      {"no CostTable.ctf",
       [](THost& H) {
         TProject P;
         P.Files.erase("CostTable.ctf");
         return Archive(H, "p.cbx", P);
       },
       -4},
      {"a row value that is no number",
       [](THost& H) {
         TProject P;
         cost_fixture::TCostSpec Cost;
         Cost.Lists.push_back({1, "工程造价", "", "", {{"直接费", "A", "", "", ""}}});
         // R1=1x5 cannot be read as a number, so the cost table is damage, -4, not a success.
         Cost.Values.push_back({1, 1, "", "R1=1x5"});
         P.Files["CostTable.ctf"] = cost_fixture::CostTableBytes(Cost);
         return Archive(H, "p.cbx", P);
       },
       -4},
      {"good project, capital extension", [](THost& H) { return Archive(H, "p.CBX", TProject()); }, 1},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Each case gets a fresh host, so no case sees another's files or temp entries.
    THost H(C.WithTemplate);
    std::string Source = C.MakeSource(H);
    std::string Dest = H.Dir / "out/result.vela";
    fs::create_directories(H.Dir / "out");
    // A file already at the destination lets a failing case check that its bytes stay "earlier".
    WriteWholeFile(Dest, "earlier");
    TProgressLog Log;
    testing::internal::CaptureStderr();
    int Result = H.Run(Source, Dest, &Log);
    std::string Err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Result, C.Result);
    // Whatever the result, the temp folder holds only PrjTemp1234_other afterwards: the run's own
    // entries are gone and that other one is left.
    EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
    EXPECT_FALSE(fs::exists(H.Dir / "escaped.DB"));
    EXPECT_EQ(Err.find(SBoxText) != std::string::npos, C.Result == -4) << Err;
    // Every failure comes with one box.
    EXPECT_EQ(BoxCount(Err), C.Result < 0 ? 1u : 0u) << Err;
    EXPECT_FALSE(Log.BadPrefix);
    // Progress positions never go back, on failures too.
    EXPECT_TRUE(std::is_sorted(Log.Positions.begin(), Log.Positions.end()));
    // Nothing of ours is left beside the destination.
    std::vector<std::string> Beside;
    for (const auto& E : fs::directory_iterator(H.Dir / "out")) Beside.push_back(E.path().filename().string());
    EXPECT_EQ(Beside, std::vector<std::string>{"result.vela"});
    if (C.Result != 1) {
      EXPECT_EQ(ReadWholeFile(Dest), "earlier");
      continue;
    }
    // A success reports ten steps with these positions and messages, in this order.
    EXPECT_EQ(Log.Positions, (std::vector<int>{5, 10, 15, 20, 40, 70, 75, 80, 90, 95}));
    EXPECT_EQ(Log.Messages, (std::vector<std::string>{
                                "正在解析文件...", "正在导出工程概况...", "正在导出选项设置...", "正在导出工料汇总...",
                                "正在导出分部分项...", "正在导出措施项目...", "正在导出税前税后项目...",
                                "正在导出计价程序...", "正在保存数据...", "数据导出完毕，正在清理临时文件..."}));
    // The result is read back with the converter library's own engine; it must hold at least one
    // database with the Resource and TradeSummary tables.
    Ref<IVelaEngine> Engine = VelaEngine(std::string(OSTRA_CONVERTERS_DIR) + "/libVelaEngine.so");
    Ref<IVelaModel> Model = Engine->CreateModel(false, nullptr);
    Engine->CreateModelXMLReader(false)->Read(Dest, Model, false);
    // ASSERT returns from the whole test, so any case after a failed one would not run.
    ASSERT_GT(Model->GetDatabaseCount(), 0);
    EXPECT_TRUE(Model->GetDatabases(0)->FindTable("Resource"));
    EXPECT_TRUE(Model->GetDatabases(0)->FindTable("TradeSummary"));
  }
}

// A destination that cannot be written is no damage of the project: its
// own result, and a message naming the file.
TEST(VelalinkHost, ADestinationThatCannotBeWrittenHasItsOwnResultAndMessage) {
  THost H;
  const std::string Source = Archive(H, "p.cbx", TProject());
  // A plain file where the destination's folder should be makes result.vela impossible to create.
  WriteWholeFile(H.Dir / "plain", "a file where a folder should be");
  const std::string Dest = H.Dir / "plain/result.vela";
  testing::internal::CaptureStderr();
  const int Result = H.Run(Source, Dest, nullptr);
  const std::string Err = testing::internal::GetCapturedStderr();
  // The result is -12, and the box names the file instead of giving the damage text.
  EXPECT_EQ(Result, -12);
  EXPECT_EQ(Err.find(SBoxText), std::string::npos) << Err;
  EXPECT_EQ(BoxCount(Err), 1u) << Err;
  EXPECT_NE(Err.find("无法写入文件 " + Dest), std::string::npos) << Err;
  // The file in the way is left as it was, not replaced by a folder.
  EXPECT_EQ(ReadWholeFile(H.Dir / "plain"), "a file where a folder should be");
  EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
}

// A project a file server hands out under a lease (an oplock) is converted
// once the holder lets go, as any reader of it waits.
TEST(VelalinkHost, AProjectUnderALeaseIsConvertedOnceTheHolderLetsGo) {
  THost H;
  const std::string Source = Archive(H, "p.cbx", TProject());
  const std::string Dest = H.Dir / "out/result.vela";
  // Holds a write lease on the source; where the holder could not take one, the test is skipped
  // with its reason.
  TLeaseHolder Holder(Source, F_WRLCK);
  if (!Holder.Refusal().empty()) GTEST_SKIP() << Holder.Refusal();
  testing::internal::CaptureStderr();
  const int Result = H.Run(Source, Dest, nullptr);
  const std::string Err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Result, 1) << Err;
  // The holder was told of the run's open and let go, and the run then succeeded.
  EXPECT_TRUE(Holder.ToldAndLetGo());
  EXPECT_TRUE(fs::is_regular_file(Dest));
  EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
}

// A wait on the holder that lasts more than a moment is told to the host
// while it lasts, naming the file and what it waits for.
TEST(VelalinkHost, AWaitOnALeasedProjectIsToldToTheHost) {
  THost H;
  const std::string Source = Archive(H, "p.cbx", TProject());
  TLeaseHolder Holder(Source, F_WRLCK, 1400);
  if (!Holder.Refusal().empty()) GTEST_SKIP() << Holder.Refusal();
  TProgressLog Log;
  testing::internal::CaptureStderr();
  const int Result = H.Run(Source, H.Dir / "out/result.vela", &Log);
  const std::string Err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Result, 1) << Err;
  EXPECT_TRUE(Holder.ToldAndLetGo());
  // Only the message's start is fixed: rfind at 0 below tests for that prefix, so the rest of the
  // message may vary.
  const std::string Told = "正在等待其他程序释放文件 " + Source + "（该文件被其他程序占用），已等待 1 秒，最多等待 ";
  EXPECT_TRUE(std::any_of(Log.Messages.begin(), Log.Messages.end(),
                          [&](const std::string& M) { return M.rfind(Told, 0) == 0; }))
      << testing::PrintToString(Log.Messages);
  EXPECT_FALSE(Log.BadPrefix);
}

// A temp folder with no room left for the conversion's copy of a sound
// project, or that takes no folder of the conversion's own (on a disk
// mounted read-only), is no damage of it: the box names the project and
// the temp folder and says why, and the destination is not touched.
TEST(VelalinkHost, ATempFolderFullOrReadOnlyIsSaidAsSuchNotAsADamagedProject) {
  // Four runs: a full or a read-only tmpfs, each with a single-project cbx and with a multi-unit
  // cby source.
  for (const bool ReadOnly : {false, true})
    for (const bool Multi : {false, true}) {
      SCOPED_TRACE(std::string(ReadOnly ? "read-only, " : "full, ") + (Multi ? "cby" : "cbx"));
      THost H;
      std::string Source = Archive(H, "p.cbx", TProject());
      if (Multi) {
        const std::string Unit = ReadWholeFile(Source);
        Source = H.Dir / "m.cby";
        // The cby holds a ProjectTree.dat naming one unit, u1.cbx, whose bytes are the single
        // archive's, so the conversion meets the same project inside a multi-unit file.
        WriteCobaltArchive(Source, MakeCobaltUserData(0, 1),
                           {{"ProjectTree.dat", MakeProjectTreeXML({"R", "R", "", 0, {{"1", "L1", "", 0,
                                                                   {{"2", "L2", "", 0, {{"U1", "a", "u1.cbx", 6, {}}}}}}}})},
                            {"u1.cbx", Unit}});
      }
      const std::string Small = H.Dir / "small", Report = H.Dir / "report", Told = H.Dir / "told";
      // When read-only, the temp folder is the mount itself; when full, it is a folder made on the
      // mount before the filling.
      const std::string Temp = ReadOnly ? Small : Small + "/tmp";
      fs::create_directories(Small);
      const TSmallDisk R = RunInOwnMounts(
          [&] {
            // A 512k tmpfs on Small, mounted read-only in the read-only runs.
            return ::mount("none", Small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | (ReadOnly ? MS_RDONLY : 0),
                           "size=512k") == 0;
          },
          "with a small tmpfs", [&] {
            if (!ReadOnly) {
              fs::create_directories(Temp);
              // A failed filling returns 2, which the status check below does not accept.
              if (!FillLeaving(Small, 0)) return 2;
            }
            // The conversion is to take its temp folder from TMPDIR.
            setenv("TMPDIR", Temp.c_str(), 1);
            const int Err = ::open(Told.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2(Err, 2);
            WriteWholeFile(Report, std::to_string(H.Run(Source, H.Dir / "out/result.vela", nullptr)));
            return 0;
          });
      if (!R.Refusal.empty()) GTEST_SKIP() << R.Refusal;
      ASSERT_EQ(R.Status, 0);
      const std::string Err = ReadWholeFile(Told);
      // Both the full and the read-only temp folder give -12, the result the frame test below
      // gives an unwritable destination, not the damage result -4.
      EXPECT_EQ(ReadWholeFile(Report), "-12") << Err;
      EXPECT_EQ(BoxCount(Err), 1u) << Err;
      const std::string Why = ReadOnly ? "无法在临时文件夹 " + Temp + " 中建立工作文件夹：所在的磁盘只允许读取"
                                       : "临时文件夹 " + Temp + " 空间不足（磁盘空间已满）";
      EXPECT_NE(Err.find("文件 " + fs::path(Source).filename().string() + " 未能转换：" + Why), std::string::npos)
          << Err;
      EXPECT_EQ(Err.find("无法打开"), std::string::npos) << Err;
      EXPECT_EQ(Err.find("损坏"), std::string::npos) << Err;
      // The destination's folder was never made.
      EXPECT_FALSE(fs::exists(H.Dir / "out"));
    }
}

// A destination folder on a disk with no file left to make is full all
// the same: the box names the destination, says its disk is full, and
// names no temporary file.
TEST(VelalinkHost, ADestinationFolderWithNoFileLeftToMakeIsSaidToBeFull) {
  THost H;
  const std::string Source = Archive(H, "p.cbx", TProject());
  // Out lies on the small disk, whose nr_inodes=16 leaves few files to make.
  const std::string Small = H.Dir / "small", Out = Small + "/out", Report = H.Dir / "report", Told = H.Dir / "told";
  fs::create_directories(Small);
  const TSmallDisk R = RunOnSmallDisk(
      Small,
      [&] {
        fs::create_directories(Out);
        // Uses up the disk's files once out exists; if that fails, the body returns 2.
        if (!FillFilesOf(Small)) return 2;
        const int Err = ::open(Told.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(Err, 2);
        WriteWholeFile(Report, std::to_string(H.Run(Source, Out + "/result.vela", nullptr)));
        return 0;
      },
      "size=512k,nr_inodes=16");
  if (!R.Refusal.empty()) GTEST_SKIP() << R.Refusal;
  ASSERT_EQ(R.Status, 0);
  const std::string Err = ReadWholeFile(Told);
  EXPECT_EQ(ReadWholeFile(Report), "-12") << Err;
  EXPECT_EQ(BoxCount(Err), 1u) << Err;
  // The reason must be NoRoomReason's for ENOSPC on Out, though the disk ran out of files, not
  // bytes.
  EXPECT_NE(Err.find("无法写入文件 " + Out + "/result.vela，转换未能完成：" + NoRoomReason(ENOSPC, Out)),
            std::string::npos)
      << Err;
  // The box names the destination itself, never a ".result.vela" beside it.
  EXPECT_EQ(Err.find(".result.vela"), std::string::npos) << Err;
}

// Where no /proc is mounted (a chroot, a container) a sound project is
// converted all the same.
TEST(VelalinkHost, AProjectIsConvertedWhereNoProcIsMounted) {
  THost H;
  const std::string Single = Archive(H, "p.cbx", TProject());
  const TWithoutProc R = RunWithoutProc([&] {
    // If /proc is still visible the body returns 0, which fails the check below; otherwise the
    // result goes out biased by 128.
    if (::access("/proc/self", F_OK) == 0) return 0;
    return 128 + H.Run(Single, H.Dir / "out/result.vela", nullptr);
  });
  if (!R.Refusal.empty()) GTEST_SKIP() << R.Refusal;
  // This removes the bias: a result of 1 leaves as 129 and a result of -4 would leave as 124, both
  // within an exit status's byte.
  EXPECT_EQ(R.Status - 128, 1);
  EXPECT_TRUE(fs::is_regular_file(H.Dir / "out/result.vela"));
  EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
}

// What the export's frame makes of a conversion's ending: running out of
// memory and an unwritable destination each have a result and a message of
// their own; anything else raised is damage. Every failure has one box.
TEST(VelalinkHost, TheExportsFrameMapsWhatAConversionRaises) {
  struct TCase {
    const char* Name;
    std::function<int32_t()> Convert;
    int32_t Result;
    std::string Box;  // "" for none
  } Cases[] = {
      {"success", [] { return 1; }, 1, ""},
      {"damage answered", [] { return -4; }, -4, SBoxText},
      {"another result", [] { return -10; }, -10, "不是按2000标准编制的"},
      {"a result of no meaning", [] { return -6; }, -6, "未能转换（结果为 -6）"},
      {"out of memory", []() -> int32_t { throw std::bad_alloc(); }, -11, SOutOfMemory},
      {"unwritable destination", []() -> int32_t { throw EDestinationWrite("/d/x.vela", "No space left"); }, -12,
       "无法写入文件 /d/x.vela，"},
      {"a source whose holder never let go", []() -> int32_t { throw ESourceHeld(LeaseHeldText("/d/p.cbx")); }, -3,
       "文件 /d/p.cbx 被其他程序占用"},
      {"anything else", []() -> int32_t { throw std::runtime_error("x"); }, -4, SBoxText},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    testing::internal::CaptureStderr();
    // GuardedExport runs Convert and turns what it returns or throws into the result and the box.
    EXPECT_EQ(GuardedExport(C.Convert), C.Result);
    const std::string Err = testing::internal::GetCapturedStderr();
    // A success must write nothing at all to standard error.
    if (C.Box.empty())
      EXPECT_EQ(Err, "");
    else
      EXPECT_NE(Err.find(C.Box), std::string::npos) << Err;
    EXPECT_EQ(BoxCount(Err), C.Box.empty() ? 0u : 1u) << Err;
  }
}

TEST(VelalinkHost, NoCallbackIsCalledWithANilCodeWordAndAMissingFolderIsMade) {
  THost H;
  std::string Source = Archive(H, "p.cbx", TProject());
  // Umask 022 holds for the run and is restored after, so the new file's mode can be expected as
  // 0644.
  mode_t Mask = ::umask(022);
  // nullptr is passed for the progress log, and the missing folders new/deeper are to be made.
  EXPECT_EQ(H.Run(Source, H.Dir / "new/deeper/p.vela", nullptr), 1);
  ::umask(Mask);
  // A new destination is an ordinary file, not the private temporary one.
  EXPECT_EQ(fs::status(H.Dir / "new/deeper/p.vela").permissions(), fs::perms(0644));
  // A failure into a missing folder leaves no folder behind.
  TProject Broken;
  Broken.Tables.erase("Yss.DB");
  std::string Bad = Archive(H, "bad.cbx", Broken);
  testing::internal::CaptureStderr();
  EXPECT_EQ(H.Run(Bad, H.Dir / "other/p.vela", nullptr), -4);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(H.Dir / "other"));
}

TEST(VelalinkHost, TwoConversionsOfOneFileNameAtOnceBothSucceed) {
  THost H;
  fs::create_directories(H.Dir / "a");
  fs::create_directories(H.Dir / "b");
  TProject P;
  P.WriteArchive(H.Dir / "a/p.cbx");
  P.WriteArchive(H.Dir / "b/p.cbx");
  int R1 = 0, R2 = 0;
  // Two threads run at once on sources both named p.cbx in different folders; both must succeed
  // and leave no temp entry of their own.
  std::thread T1([&] { R1 = H.Run(H.Dir / "a/p.cbx", H.Dir / "a/p.vela", nullptr); });
  std::thread T2([&] { R2 = H.Run(H.Dir / "b/p.cbx", H.Dir / "b/p.vela", nullptr); });
  T1.join();
  T2.join();
  EXPECT_EQ(R1, 1);
  EXPECT_EQ(R2, 1);
  EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
}

TEST(VelalinkHost, LoadsConvertsAndUnloadsTwiceInOneProcess) {
  THost H;
  std::string Source = Archive(H, "p.cbx", TProject());
  for (int Round = 0; Round < 2; ++Round) {
    SCOPED_TRACE(Round);
    // Round 0 uses the library the host already loaded, and round 1 loads it again after the
    // Unload.
    if (Round) H.Load();
    TProgressLog Log;
    EXPECT_EQ(H.Run(Source, H.Dir / ("p" + std::to_string(Round) + ".vela"), &Log), 1);
    // There are ten progress positions in each round, so a reload starts the run's progress
    // afresh.
    EXPECT_EQ(Log.Positions.size(), 10u);
    H.Unload();
  }
}

}  // namespace
