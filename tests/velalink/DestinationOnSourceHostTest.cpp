// A destination that names the project being converted, through the loaded
// library: the model would be renamed over the project, so the call is
// refused and the project stays byte for byte as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>

#include "CobaltProjectFixture.h"
#include "ProjectTree.h"
#include "TestSupport.h"
#include "VelalinkHost.h"

namespace fs = std::filesystem;
using namespace cobalt_fixture;
using namespace velalink_host;

namespace {

const char* const SRefusal = "就是源文件";

// Runs Fn with the working folder set to Dir, as a host that passes
// relative names runs.
template <class F>
auto InFolder(const std::string& Dir, F&& Fn) {
  const fs::path Before = fs::current_path();
  fs::current_path(Dir);
  struct TBack {
    fs::path P;
    ~TBack() { fs::current_path(P); }
  } Back{Before};
  return Fn();
}

struct TSpelling {
  const char* Name;
  // Makes what the destination needs beside the source (links) and gives
  // the destination's name; Dir holds the source "src/<Source>".
  std::function<std::string(const std::string& Dir, const std::string& Source)> Dest;
  bool Relative = false;  // the destination is named relative to Dir
};

const TSpelling Spellings[] = {
    {"the same name", [](const std::string& D, const std::string& S) { return D + "/src/" + S; }},
    {"with ./ in it", [](const std::string& D, const std::string& S) { return D + "/src/./" + S; }},
    {"through ../", [](const std::string& D, const std::string& S) { return D + "/src/../src/" + S; }},
    {"a doubled separator", [](const std::string& D, const std::string& S) { return D + "/src//" + S; }},
    {"relative, the source absolute", [](const std::string&, const std::string& S) { return "src/" + S; }, true},
    {"a symbolic link to it",
     [](const std::string& D, const std::string& S) {
       fs::create_symlink("../src/" + S, D + "/out/link.vela");
       return D + "/out/link.vela";
     }},
    {"a symbolic link to its folder",
     [](const std::string& D, const std::string& S) {
       fs::create_directory_symlink(D + "/src", D + "/alias");
       return D + "/alias/" + S;
     }},
    {"a hard link to it",
     [](const std::string& D, const std::string& S) {
       fs::create_hard_link(D + "/src/" + S, D + "/out/hard.vela");
       return D + "/out/hard.vela";
     }},
};

std::string MultiProject(const std::string& Dir) {
  TProject Unit;
  Unit.WriteArchive(Dir + "/unit.tmp");
  const std::string Bytes = ReadWholeFile(Dir + "/unit.tmp");
  fs::remove(Dir + "/unit.tmp");
  return ArchiveBytes(Dir, {{"ProjectTree.dat", MakeProjectTreeXML({"R", "项目", "", 0,
                                                                    {{"A", "标段", "", 0,
                                                                      {{"B", "单项", "", 0,
                                                                        {{"U", "土建", "u1.cbx", 1, {}}}}}}}})},
                            {"u1.cbx", Bytes}});
}

TEST(VelalinkDestination, ADestinationThatIsTheSourceIsRefusedAndTheSourceKept) {
  for (const bool Multi : {false, true}) {
    for (const TSpelling& Sp : Spellings) {
      SCOPED_TRACE(std::string(Multi ? "cby, " : "cbx, ") + Sp.Name);
      THost H;
      const std::string Dir = H.Dir / "case";
      const std::string Name = Multi ? "m.cby" : "p.cbx";
      fs::create_directories(Dir + "/src");
      fs::create_directories(Dir + "/out");
      const std::string Source = Dir + "/src/" + Name;
      if (Multi)
        WriteWholeFile(Source, MultiProject(Dir));
      else
        TProject().WriteArchive(Source);
      const std::string Dest = Sp.Dest(Dir, Name);
      const auto Before = FolderSnapshot(Dir);
      const std::string Bytes = ReadWholeFile(Source);
      testing::internal::CaptureStderr();
      const int Result = Sp.Relative ? InFolder(Dir, [&] { return H.Run(Source, Dest, nullptr); })
                                     : H.Run(Source, Dest, nullptr);
      const std::string Err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(Result, -12);
      EXPECT_NE(Err.find(SRefusal), std::string::npos) << Err;
      EXPECT_EQ(ReadWholeFile(Source), Bytes);
      EXPECT_EQ(FolderSnapshot(Dir), Before);
      EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
    }
  }
}

// The unit models go beside the tree model, named after it: one of those
// names that is the source is refused as well; a copy of the source is no
// source, and a link that points elsewhere is only a destination.
TEST(VelalinkDestination, OnlyTheSourceItselfIsRefused) {
  struct TCase {
    const char* Name;
    bool Multi;
    std::function<std::string(const std::string& Dir, const std::string& Source)> Dest;
    int Result;
  } Cases[] = {
      {"a unit model's name linked to the source", true,
       [](const std::string& D, const std::string& S) {
         fs::create_hard_link(S, D + "/out/t_标段_单项_土建.vela");
         return D + "/out/t.vela";
       },
       -12},
      {"a copy of the source", false,
       [](const std::string& D, const std::string& S) {
         fs::copy_file(S, D + "/out/copy.cbx");
         return D + "/out/copy.cbx";
       },
       1},
      {"a link to another file", false,
       [](const std::string& D, const std::string&) {
         WriteWholeFile(D + "/out/other.vela", "other");
         fs::create_symlink("other.vela", D + "/out/link.vela");
         return D + "/out/link.vela";
       },
       1},
      {"a unit model's name linked elsewhere", true,
       [](const std::string& D, const std::string&) {
         WriteWholeFile(D + "/out/other.vela", "other");
         fs::create_symlink("other.vela", D + "/out/t_x.vela");
         return D + "/out/t.vela";
       },
       2},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    THost H;
    const std::string Dir = H.Dir / "case";
    fs::create_directories(Dir + "/out");
    const std::string Source = Dir + (C.Multi ? "/m.cby" : "/p.cbx");
    if (C.Multi)
      WriteWholeFile(Source, MultiProject(Dir));
    else
      TProject().WriteArchive(Source);
    const std::string Bytes = ReadWholeFile(Source);
    const std::string Dest = C.Dest(Dir, Source);
    testing::internal::CaptureStderr();
    EXPECT_EQ(H.Run(Source, Dest, nullptr), C.Result);
    const std::string Err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Err.find(SRefusal) != std::string::npos, C.Result == -12) << Err;
    EXPECT_EQ(ReadWholeFile(Source), Bytes);
    if (C.Result > 0) {
      EXPECT_NE(ReadWholeFile(Dest), Bytes);
    }
  }
}

}  // namespace
