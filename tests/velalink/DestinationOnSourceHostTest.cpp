// A destination that names the project being converted, through the loaded
// library: the model would be renamed over the project, so the call is
// refused and the project stays byte for byte as it was. A model that the
// system would not let a rename put in place is refused before any model is.
// And what a conversion that was killed left of its destination goes with
// the next conversion to it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "AnotherUser.h"
#include "CobaltProjectFixture.h"
#include "ProjectTree.h"
#include "TestSupport.h"
#include "VelalinkHost.h"

namespace fs = std::filesystem;
using namespace cobalt_fixture;
using namespace velalink_host;

namespace {

const char* const SRefusal = "就是源文件";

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

// The project "p.cbx" (or the multi-project archive "m.cby") in Folder,
// Dir lending room to make it; its path.
std::string WriteProject(const std::string& Dir, const std::string& Folder, bool Multi) {
  fs::create_directories(Folder);
  const std::string Source = Folder + (Multi ? "/m.cby" : "/p.cbx");
  if (Multi)
    WriteWholeFile(Source, MultiProject(Dir));
  else
    TProject().WriteArchive(Source);
  return Source;
}

TEST(VelalinkDestination, ADestinationThatIsTheSourceIsRefusedAndTheSourceKept) {
  for (const bool Multi : {false, true}) {
    for (const TSpelling& Sp : Spellings) {
      SCOPED_TRACE(std::string(Multi ? "cby, " : "cbx, ") + Sp.Name);
      THost H;
      const std::string Dir = H.Dir / "case";
      const std::string Name = Multi ? "m.cby" : "p.cbx";
      fs::create_directories(Dir + "/out");
      const std::string Source = WriteProject(Dir, Dir + "/src", Multi);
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
      // The model replaces the link, not the file it names: the model is a
      // new file, whatever mode that file has (anybody who may add names to
      // the folder could have made the link to a file every user may write).
      {"a link to another file", false,
       [](const std::string& D, const std::string&) {
         WriteWholeFile(D + "/out/other.vela", "other");
         fs::permissions(D + "/out/other.vela", fs::perms(0666));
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
  struct TUmask {
    mode_t Old = ::umask(022);
    ~TUmask() { ::umask(Old); }
  } Umask;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    THost H;
    const std::string Dir = H.Dir / "case";
    fs::create_directories(Dir + "/out");
    const std::string Source = WriteProject(Dir, Dir, C.Multi);
    const std::string Bytes = ReadWholeFile(Source);
    const std::string Dest = C.Dest(Dir, Source);
    testing::internal::CaptureStderr();
    EXPECT_EQ(H.Run(Source, Dest, nullptr), C.Result);
    const std::string Err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Err.find(SRefusal) != std::string::npos, C.Result == -12) << Err;
    EXPECT_EQ(ReadWholeFile(Source), Bytes);
    if (C.Result > 0) {
      EXPECT_NE(ReadWholeFile(Dest), Bytes);
      EXPECT_EQ(fs::symlink_status(Dest).permissions() & fs::perms::all, fs::perms(0644));
    }
    if (fs::exists(Dir + "/out/other.vela")) {
      EXPECT_EQ(ReadWholeFile(Dir + "/out/other.vela"), "other");
    }
  }
}

// A destination that names no file until the folders it names are made, and
// then names the source (a folder made through a link, then ".." out of
// it): refused before any folder is made.
TEST(VelalinkDestination, ADestinationThatBecomesTheSourceOnceItsFoldersAreMadeIsRefused) {
  for (const bool Multi : {false, true}) {
    SCOPED_TRACE(Multi ? "cby" : "cbx");
    THost H;
    const std::string Dir = H.Dir / "case";
    const std::string Name = Multi ? "m.cby" : "p.cbx";
    fs::create_directories(Dir + "/w/a/b");
    fs::create_directory_symlink("a/b", Dir + "/w/lnk");
    const std::string Source = WriteProject(Dir, Dir + "/w/w2", Multi);
    const auto Before = FolderSnapshot(Dir);
    const std::string Bytes = ReadWholeFile(Source);
    testing::internal::CaptureStderr();
    const int Result =
        InFolder(Dir + "/w/w2", [&] { return H.Run(Source, "../lnk/../q/../../w2/" + Name, nullptr); });
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Result, -12);
    EXPECT_EQ(ReadWholeFile(Source), Bytes);
    EXPECT_EQ(FolderSnapshot(Dir), Before);
    EXPECT_FALSE(fs::exists(Dir + "/w/a/b/q"));
    EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
  }
}

// While the models are written, the destination's folder is swapped for a
// link to the source's folder, the temporary files taken along: the
// destination is the source now, and the rename that would put the model
// over it is refused.
struct TSwap {
  std::string Out, Src;
  bool Done = false;
};
void SwapAtSaving(void* Self, int32_t, const char* Message) {
  auto* S = static_cast<TSwap*>(Self);
  if (S->Done || CP936ToUTF8(Message) != "正在保存数据...") return;
  S->Done = true;
  for (const auto& E : fs::directory_iterator(S->Out))
    if (E.path().filename().string().front() == '.') fs::rename(E.path(), fs::path(S->Src) / E.path().filename());
  fs::rename(S->Out, S->Out + ".gone");
  fs::create_directory_symlink(S->Src, S->Out);
}

TEST(VelalinkDestination, ADestinationWhoseFolderBecomesTheSourcesIsRefusedAtTheRename) {
  for (const bool Multi : {false, true}) {
    SCOPED_TRACE(Multi ? "cby" : "cbx");
    THost H;
    const std::string Dir = H.Dir / "case";
    const std::string Name = Multi ? "m.cby" : "p.cbx";
    fs::create_directories(Dir + "/out");
    const std::string Source = WriteProject(Dir, Dir + "/src", Multi);
    const std::string Bytes = ReadWholeFile(Source);
    TSwap Swap{Dir + "/out", Dir + "/src"};
    testing::internal::CaptureStderr();
    const int Result = H.Run(Source, Dir + "/out/" + Name, &SwapAtSaving, &Swap);
    const std::string Err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Swap.Done);
    EXPECT_EQ(Result, -12);
    EXPECT_NE(Err.find(SRefusal), std::string::npos) << Err;
    EXPECT_EQ(ReadWholeFile(Source), Bytes);
    std::set<std::string> Names;
    for (const auto& E : fs::directory_iterator(Dir + "/src")) Names.insert(E.path().filename().string());
    EXPECT_EQ(Names, std::set<std::string>{Name});
    EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
  }
}

// In a folder where only owners remove files (the sticky bit, mode 1777)
// the system refuses a rename over another user's file unless the caller
// owns the folder: such a destination is refused before anything is
// converted, and the unit models of a multi-project archive are all checked
// before the first model is renamed, so that a refused one leaves the tree
// model as it was too. What the system allows goes through. As a user who
// is not root, who may replace anything.
TEST(VelalinkDestination, InAStickyFolderOnlyWhatTheSystemLetsTheCallerReplaceIsReplaced) {
  if (const std::string Why = NoPlaceForOtherUsers(); !Why.empty()) GTEST_SKIP() << Why;
  using namespace another_user;
  if (geteuid() != 0) GTEST_SKIP() << "only root can make the files of other users";
  struct TCase {
    const char* Name;
    bool Multi;
    const char* Foreign;  // the file in the shared folder that the case gives away
    uid_t FolderOwner, FileOwner;
    int Result;
  } Cases[] = {
      {"another user's file", false, "t.vela", Third, Other, -12},
      {"a file of the folder's owner", false, "t.vela", Third, Third, -12},
      {"the caller's own file", false, "t.vela", Third, Caller, 1},
      {"another user's file in the caller's folder", false, "t.vela", Caller, Other, 1},
      {"another user's unit model", true, "t_标段_单项_土建.vela", Third, Other, -12},
      {"another user's unit model in the caller's folder", true, "t_标段_单项_土建.vela", Caller, Other, 2},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    THost H(ForOtherUsers);
    const std::string Dir = H.Dir / "case", Shared = Dir + "/shared";
    const std::string Source = WriteProject(Dir, Dir + "/src", C.Multi);
    fs::create_directories(Shared);
    // Whatever the umask, the caller reaches the library, the source and
    // the shared folder.
    OpenToAll(H.Dir.Path());
    Give(H.FTemp, Caller, 0755);
    Give(Source, Caller, 0644);
    Give(Shared, C.FolderOwner, 01777);
    // The caller's earlier tree model and the file the case gives away.
    WriteWholeFile(Shared + "/t.vela", "earlier model");
    Give(Shared + "/t.vela", Caller, 0666);
    WriteWholeFile(Shared + "/" + C.Foreign, "earlier model");
    Give(Shared + "/" + C.Foreign, C.FileOwner, 0666);
    const auto Before = FolderSnapshot(Dir);
    testing::internal::CaptureStderr();
    const int Result = AsUser(Caller, [&] { return H.Run(Source, Shared + "/t.vela", nullptr); });
    const std::string Err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Result, C.Result);
    if (C.Result < 0) {
      // The box names the file, whose it is and what to do, in Chinese.
      const std::string Foreign = Shared + "/" + C.Foreign;
      EXPECT_NE(Err.find("无法写入文件 " + Shared + "/"), std::string::npos) << Err;
      EXPECT_NE(Err.find("转换未能完成：文件 " + Foreign + " 属于编号为 " + std::to_string(C.FileOwner) +
                         " 的用户，它所在的文件夹 " + Shared + " 只允许文件的主人替换或删除其中的文件"),
                std::string::npos)
          << Err;
      EXPECT_NE(Err.find("请另选文件夹，或请该用户（或管理员）删除或移走该文件后再试"), std::string::npos) << Err;
      EXPECT_EQ(Err.find("belongs"), std::string::npos) << Err;
      EXPECT_EQ(FolderSnapshot(Dir), Before);
    } else {
      EXPECT_NE(ReadWholeFile(Shared + "/t.vela"), "earlier model");
      EXPECT_NE(ReadWholeFile(Shared + "/" + C.Foreign), "earlier model");
    }
    EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
  }
}

// A destination whose name leaves no room for its unit models' names in
// the folder (255 bytes): the tree model would be renamed into place and
// the units' renames refused. Every name is checked first: no model is
// renamed, the earlier one stays.
TEST(VelalinkDestination, UnitModelNamesTooLongForTheFolderLeaveEveryModelAsItWas) {
  THost H;
  const std::string Dir = H.Dir / "case";
  const std::string Source = WriteProject(Dir, Dir + "/src", true);
  fs::create_directories(Dir + "/out");
  const std::string Dest = Dir + "/out/" + std::string(255 - 5, 't') + ".vela";
  WriteWholeFile(Dest, "earlier model");
  const auto Before = FolderSnapshot(Dir);
  testing::internal::CaptureStderr();
  EXPECT_EQ(H.Run(Source, Dest, nullptr), -12);
  const std::string Err = testing::internal::GetCapturedStderr();
  EXPECT_NE(Err.find("无法写入文件 " + Dir + "/out/"), std::string::npos) << Err;
  EXPECT_EQ(FolderSnapshot(Dir), Before);
  EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
}

// A conversion killed while it saves leaves its folder in the temp folder
// and its temporary files beside the destination, all bearing the
// destination's tag; the next conversion to that destination (in another
// spelling) removes them, and leaves what is not its own: other names,
// another destination's leftovers, another user's, another program's.
TEST(VelalinkDestination, WhatAnInterruptedConversionLeftGoesWithTheNextOneToThatDestination) {
  for (const bool Multi : {false, true}) {
    SCOPED_TRACE(Multi ? "cby" : "cbx");
    THost H;
    const std::string Dir = H.Dir / "case";
    const std::string Out = Dir + "/out";
    fs::create_directories(Out);
    const std::string Source = WriteProject(Dir, Dir, Multi);
    const auto TempBefore = Listing(H.FTemp);
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      GStopAt = "正在保存数据...";
      H.Run(Source, Out + "/d.vela", &StopThere, nullptr);
      _exit(1);  // it was to stop before the end
    }
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
    const auto LeftBeside = Listing(Out);
    const auto LeftInTemp = Minus(Listing(H.FTemp), TempBefore);
    EXPECT_GE(LeftBeside.size(), Multi ? 2u : 1u);
    ASSERT_EQ(LeftInTemp.size(), 1u);
    const std::string Folder = *LeftInTemp.begin();
    ASSERT_EQ(Folder.rfind("Velalink.", 0), 0u) << Folder;
    const std::string Tag = Folder.substr(9, Folder.rfind('.') - 9);
    ASSERT_EQ(Tag.size(), 16u) << Folder;

    const std::vector<std::string> ForeignBeside{".d.vela.Xy12Zw", ".d.vela.velalink.Ab12Cd",
                                                 ".e.vela.velalink.0123456789abcdef.Ab12Cd",
                                                 ".d.vela.velalink." + Tag + ".notes"};
    for (const std::string& F : ForeignBeside) WriteWholeFile(Out + "/" + F, "foreign");
    const std::vector<std::string> ForeignTemp{"Velalink.Ab12Cd", "Velalink.0123456789abcdef.Ab12Cd",
                                               "Pewter." + Tag + ".Ab12Cd"};
    for (const std::string& F : ForeignTemp) fs::create_directories(H.FTemp + "/" + F);
    // Another user's, bearing the tag.
    const std::string TheirsBeside = Out + "/.d.vela.velalink." + Tag + ".Fo1234";
    const std::string TheirsInTemp = H.FTemp + "/Velalink." + Tag + ".Fo1234";
    WriteWholeFile(TheirsBeside, "theirs");
    fs::create_directories(TheirsInTemp);
    for (const std::string& F : {TheirsBeside, TheirsInTemp})
      if (lchown(F.c_str(), geteuid() + 4321, getegid()) != 0) GTEST_SKIP() << "files of another user cannot be made here";

    EXPECT_EQ(H.Run(Source, Out + "/./d.vela", nullptr), Multi ? 2 : 1);
    for (const std::string& L : LeftBeside) {
      if (L == "d.vela" || L.front() != '.') continue;
      EXPECT_FALSE(fs::exists(Out + "/" + L)) << L;
    }
    EXPECT_FALSE(fs::exists(H.FTemp + "/" + Folder));
    for (const std::string& F : ForeignBeside) EXPECT_EQ(ReadWholeFile(Out + "/" + F), "foreign") << F;
    for (const std::string& F : ForeignTemp) EXPECT_TRUE(fs::is_directory(H.FTemp + "/" + F)) << F;
    EXPECT_EQ(ReadWholeFile(TheirsBeside), "theirs");
    EXPECT_TRUE(fs::is_directory(TheirsInTemp));
    std::set<std::string> Expected(ForeignBeside.begin(), ForeignBeside.end());
    Expected.insert({"d.vela", fs::path(TheirsBeside).filename().string()});
    if (Multi) Expected.insert("d_标段_单项_土建.vela");
    EXPECT_EQ(Listing(Out), Expected);
  }
}

}  // namespace
