// The library as an outside host sees it: loaded with the platform loader
// from a copy of the assembled library folder, called through the call
// site's types.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "CobaltProjectFixture.h"
#include "DynLib.h"
#include "TestSupport.h"
#include "TextCodec.h"
#include "VelaConverter.h"
#include "VelaEngineUtils.h"

namespace fs = std::filesystem;
using namespace cobalt_fixture;

namespace {

const char* const SBoxText = "文件中有部分数据已损坏！请先用Cobalt软件优化下。";

// What the callback saw.
struct TProgressLog {
  std::vector<int> Positions;
  std::vector<std::string> Messages;
  bool BadPrefix = false;
};

void Progress(void* Self, int32_t Position, const char* Message) {
  auto* Log = static_cast<TProgressLog*>(Self);
  int32_t Len = 0;
  std::memcpy(&Len, Message - 4, 4);
  if (Len != int32_t(std::strlen(Message))) Log->BadPrefix = true;
  Log->Positions.push_back(Position);
  Log->Messages.push_back(CP936ToUTF8(Message));
}

// A copy of the library folder, loaded as a host loads it, and a temp
// folder of its own for the conversions.
class THost {
public:
  explicit THost(bool WithTemplate = true) {
    fs::copy(OSTRA_CONVERTERS_DIR, FLib, fs::copy_options::recursive);
    for (const char* Build : {"CMakeFiles", "cmake_install.cmake", "libconvcommon.a", "libvelalink_core.a"})
      fs::remove_all(FLib + "/" + Build);
    if (!WithTemplate) fs::remove_all(FLib + "/Template");
    fs::create_directories(FTemp);
    setenv("TMPDIR", FTemp.c_str(), 1);
    // Another run's work folder: it must survive ours.
    fs::create_directories(FTemp + "/PrjTemp1234_other");
    Load();
  }
  ~THost() {
    Unload();
    unsetenv("TMPDIR");
  }

  void Load() {
    FHandle = LoadLibrary(FLib + "/libVelalink.so");
    ASSERT_NE(FHandle, nullptr) << GetLastLoadError();
    FExport = reinterpret_cast<TExportToVelaFunc>(GetProcAddress(FHandle, "ExportToVela"));
    ASSERT_NE(FExport, nullptr);
  }
  void Unload() {
    if (FHandle) FreeLibrary(FHandle);
    FHandle = nullptr;
    FExport = nullptr;
  }

  int Run(const std::string& Source, const std::string& Dest, TProgressLog* Log) {
    return FExport(Source.c_str(), Dest.c_str(), Log ? &Progress : nullptr, Log);
  }

  // Only the foreign work folder is left in the temp folder.
  std::vector<std::string> TempLeft() const {
    std::vector<std::string> Left;
    for (const auto& E : fs::directory_iterator(FTemp)) Left.push_back(E.path().filename().string());
    return Left;
  }

  TTempDir Dir;
  std::string FLib = Dir / "lib";
  std::string FTemp = Dir / "tmp";

private:
  HMODULE FHandle = nullptr;
  TExportToVelaFunc FExport = nullptr;
};

struct TCase {
  const char* Name;
  std::function<std::string(THost&)> MakeSource;  // the source path
  int Result;
  bool WithTemplate = true;
};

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
      {"empty archive",
       [](THost& H) {
         WriteCobaltArchive(H.Dir / "empty.cbx", MakeCobaltUserData(0, 1), {});
         return H.Dir / "empty.cbx";
       },
       -3},
      {"hostile archive",
       [](THost& H) {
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
      {"good project, capital extension", [](THost& H) { return Archive(H, "p.CBX", TProject()); }, 1},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    THost H(C.WithTemplate);
    std::string Source = C.MakeSource(H);
    std::string Dest = H.Dir / "out/result.vela";
    fs::create_directories(H.Dir / "out");
    WriteWholeFile(Dest, "earlier");
    TProgressLog Log;
    testing::internal::CaptureStderr();
    int Result = H.Run(Source, Dest, &Log);
    std::string Err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Result, C.Result);
    EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
    EXPECT_FALSE(fs::exists(H.Dir / "escaped.DB"));
    EXPECT_EQ(Err.find(SBoxText) != std::string::npos, C.Result == -4) << Err;
    EXPECT_FALSE(Log.BadPrefix);
    EXPECT_TRUE(std::is_sorted(Log.Positions.begin(), Log.Positions.end()));
    // Nothing of ours is left beside the destination.
    std::vector<std::string> Beside;
    for (const auto& E : fs::directory_iterator(H.Dir / "out")) Beside.push_back(E.path().filename().string());
    EXPECT_EQ(Beside, std::vector<std::string>{"result.vela"});
    if (C.Result != 1) {
      EXPECT_EQ(ReadWholeFile(Dest), "earlier");
      continue;
    }
    EXPECT_EQ(Log.Positions, (std::vector<int>{5, 90, 95}));
    EXPECT_EQ(Log.Messages.back(), "数据导出完毕，正在清理临时文件...");
    Ref<IVelaEngine> Engine = VelaEngine(std::string(OSTRA_CONVERTERS_DIR) + "/libVelaEngine.so");
    Ref<IVelaModel> Model = Engine->CreateModel(false, nullptr);
    Engine->CreateModelXMLReader(false)->Read(Dest, Model, false);
    ASSERT_GT(Model->GetDatabaseCount(), 0);
    EXPECT_TRUE(Model->GetDatabases(0)->FindTable("Resource"));
    EXPECT_TRUE(Model->GetDatabases(0)->FindTable("TradeSummary"));
  }
}

TEST(VelalinkHost, AMultiProjectArchiveIsNotImplementedYet) {
  THost H;
  std::string Source = Archive(H, "m.cby", TProject());
  TProgressLog Log;
  testing::internal::CaptureStderr();
  EXPECT_EQ(H.Run(Source, H.Dir / "tree.vela", &Log), -4);
  std::string Err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Err.find(SBoxText), std::string::npos);  // not damaged data
  bool Said = false;
  for (const std::string& M : Log.Messages) Said = Said || M.find("not implemented") != std::string::npos;
  EXPECT_TRUE(Said);
  EXPECT_FALSE(fs::exists(H.Dir / "tree.vela"));
  EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
}

TEST(VelalinkHost, NoCallbackIsCalledWithANilCodeWordAndAMissingFolderIsMade) {
  THost H;
  std::string Source = Archive(H, "p.cbx", TProject());
  mode_t Mask = ::umask(022);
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
    if (Round) H.Load();
    TProgressLog Log;
    EXPECT_EQ(H.Run(Source, H.Dir / ("p" + std::to_string(Round) + ".vela"), &Log), 1);
    EXPECT_EQ(Log.Positions.size(), 3u);
    H.Unload();
  }
}

}  // namespace
