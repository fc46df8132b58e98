// A re-pricing that fails leaves the project byte for byte as it was,
// through the loaded libPewter.so: the re-priced project replaces it only
// once the conversion has succeeded, and a destination the system will not
// take is refused before anything is re-priced.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "AnotherUser.h"
#include "PewterFixture.h"

namespace fs = std::filesystem;
using namespace pewter_fixture;

namespace {

// A tree whose node at Level (0 the root, 3 the unit) carries a NUL byte in
// the attribute Attr: written with a mark that the XML bytes then lose for
// the NUL, as no writer of ours would put one there.
std::string TreeWithNul(int Level, const std::string& Attr) {
  TProjectTreeSpec Tree = TreeOf({{"U1", "a", "u1.cbx", 26, {}}});
  TProjectTreeSpec* Node = &Tree;
  for (int L = 0; L < Level; ++L) Node = &Node->Items.front();
  (Attr == "Name" ? Node->Name : Node->Caption) += "NULMARK";
  std::string Xml = MakeProjectTreeXML(Tree);
  const size_t At = Xml.find("NULMARK");
  Xml.replace(At, 7, std::string(1, '\0'));
  return Xml;
}

// The conversion after the re-pricing fails (a NUL byte in a name or a
// caption of the tree: the model converter refuses the tree's model): the
// project is not replaced, and no model is left.
TEST(PewterOrder, AConversionThatFailsAfterTheRePricingLeavesTheSourceByteForByte) {
  TPewterHost H;
  const TPrices Cement{{"水泥", 9}};
  int N = 0;
  for (int Level = 0; Level <= 3; ++Level)
    for (const std::string Attr : {"Name", "Caption"}) {
      SCOPED_TRACE("level " + std::to_string(Level) + ", " + Attr);
      const std::string Dir = H.Dir / ("case" + std::to_string(++N));
      fs::create_directories(Dir);
      const std::string Source = Dir + "/m.cby";
      WriteCobaltArchive(Source, MakeCobaltUserData(0, 1),
                         {{"ProjectTree.dat", TreeWithNul(Level, Attr)},
                          {"u1.cbx", ArchiveBytes(H.Dir, CementAndSteel())}});
      const auto Before = FolderSnapshot(Dir);
      testing::internal::CaptureStderr();
      EXPECT_EQ(H.Calculate(Source, Dir + "/out/t.vela", Cement.List(), nullptr), -5);
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(FolderSnapshot(Dir), Before);
      EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
    }
}

// Every failure the re-pricing answers comes with exactly one box, the
// converter's where the conversion failed, and the box says what failed.
TEST(PewterOrder, EveryFailureComesWithExactlyOneBox) {
  TPewterHost H;
  const TPrices Cement{{"水泥", 9}};
  struct TCase {
    const char* Name;
    std::function<std::string(const std::string& Folder)> Source;
    const TVelaPriceList* Prices;
    int Result;
    std::string Box;  // a piece of the one box
  } Cases[] = {
      {"no source", [](const std::string& F) { return F + "/none.cbx"; }, Cement.List(), -1, "找不到要重新计价的文件 "},
      {"no price list", [&](const std::string& F) { return WriteSource(H.Dir, F, false); }, nullptr, -6,
       "没有给出任何价格，文件 p.cbx "},
      {"another extension",
       [](const std::string& F) {
         WriteWholeFile(F + "/p.zip", "x");
         return F + "/p.zip";
       },
       Cement.List(), -4, "文件 p.zip 的扩展名既不是 .cbx 也不是 .cby"},
      {"a project that is no archive",
       [](const std::string& F) {
         WriteWholeFile(F + "/p.cbx", "not an archive at all");
         return F + "/p.cbx";
       },
       Cement.List(), -2, "文件 p.cbx 无法打开"},
      {"an archive without its tree",
       [&](const std::string& F) {
         WriteCobaltArchive(F + "/m.cby", MakeCobaltUserData(0, 1), {{"u1.cbx", ArchiveBytes(H.Dir, CementAndSteel())}});
         return F + "/m.cby";
       },
       Cement.List(), -2, "文件 m.cby 无法打开"},
      {"a tree that is no XML",
       [&](const std::string& F) {
         WriteCobaltArchive(F + "/m.cby", MakeCobaltUserData(0, 1),
                            {{"ProjectTree.dat", "<ProjectTree><Node"}, {"u1.cbx", ArchiveBytes(H.Dir, CementAndSteel())}});
         return F + "/m.cby";
       },
       Cement.List(), -2, "文件 m.cby 无法打开"},
      {"a unit the archive lacks",
       [](const std::string& F) { return WriteCby(F + "/m.cby", TreeOf({{"U1", "a", "u1.cbx", 26, {}}}), {}); },
       Cement.List(), -4, "文件 m.cby 中有单位工程无法打开"},
      {"the conversion answers -10",
       [](const std::string& F) {
         CementAndSteel().WriteArchive(F + "/p.cbx", 1);
         return F + "/p.cbx";
       },
       Cement.List(), -5, "文件 p.cbx 中的工程不是按2000标准编制的"},
      {"the conversion answers -4",
       [&](const std::string& F) {
         WriteCobaltArchive(F + "/m.cby", MakeCobaltUserData(0, 1),
                            {{"ProjectTree.dat", TreeWithNul(1, "Caption")},
                             {"u1.cbx", ArchiveBytes(H.Dir, CementAndSteel())}});
         return F + "/m.cby";
       },
       Cement.List(), -5, "文件中有部分数据已损坏！"},
      {"two entries of one file",
       [&](const std::string& F) {
         WriteCobaltArchive(F + "/p.cbx", MakeCobaltUserData(0, 1), [&] {
           auto E = CementAndSteel().Entries();
           E.push_back(E.front());
           return E;
         }());
         return F + "/p.cbx";
       },
       Cement.List(), -7, "中有多个名为 "},
  };
  int N = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Dir = H.Dir / ("box" + std::to_string(++N));
    fs::create_directories(Dir + "/out");
    const std::string Source = C.Source(Dir);
    testing::internal::CaptureStderr();
    EXPECT_EQ(H.Calculate(Source, Dir + "/out/t.vela", C.Prices), C.Result);
    const std::string Err = testing::internal::GetCapturedStderr();
    size_t Boxes = 0;
    for (size_t At = Err.find("[提示信息] "); At != std::string::npos; At = Err.find("[提示信息] ", At + 1)) ++Boxes;
    EXPECT_EQ(Boxes, 1u) << Err;
    EXPECT_NE(Err.find(C.Box), std::string::npos) << Err;
  }
}

// In a folder where only owners remove files (the sticky bit, mode 1777)
// the system refuses a rename over another user's file unless the caller
// owns the folder. A destination there that the rename could not replace
// is refused before anything is re-priced, and so is a project there that
// its re-priced copy could not replace; what the system allows goes
// through. As a user who is not root, who may replace anything.
TEST(PewterOrder, InAStickyFolderOnlyWhatTheSystemLetsTheCallerReplaceIsTouched) {
  if (const std::string Why = NoPlaceForOtherUsers(); !Why.empty()) GTEST_SKIP() << Why;
  using namespace another_user;
  if (geteuid() != 0) GTEST_SKIP() << "only root can make the files of other users";
  OpenToAll(fs::path(TPewterLibrary::Get().Folder()).parent_path().string());
  struct TCase {
    const char* Name;
    bool Project;  // the file in the shared folder is the project, else the destination
    uid_t FolderOwner, FileOwner;
    bool Refused;
  } Cases[] = {
      {"the destination, another user's file", false, Third, Other, true},
      {"the destination, a file of the folder's owner", false, Third, Third, true},
      {"the destination, the caller's own file", false, Third, Caller, false},
      {"the destination, another user's file in the caller's folder", false, Caller, Other, false},
      {"the project, another user's file", true, Third, Other, true},
  };
  const TPrices Cement{{"水泥", 3}};
  for (const bool Multi : {false, true})
    for (const TCase& C : Cases) {
      SCOPED_TRACE(std::string(Multi ? "cby, " : "cbx, ") + C.Name);
      TPewterHost H(ForOtherUsers);
      const std::string Dir = H.Dir / "case", Shared = Dir + "/shared", Mine = Dir + "/mine";
      fs::create_directories(Shared);
      fs::create_directories(Mine);
      const std::string Source = WriteSource(H.Dir, C.Project ? Shared : Mine, Multi);
      // Whatever the umask, the caller reaches its folders.
      OpenToAll(H.Dir.Path());
      Give(H.FTemp, Caller, 0755);
      Give(Shared, C.FolderOwner, 01777);
      Give(Mine, Caller, 0755);
      Give(Source, C.Project ? C.FileOwner : Caller, 0666);
      const std::string Dest = C.Project ? Mine + "/d.vela" : Shared + "/d.vela";
      if (!C.Project) {
        WriteWholeFile(Dest, "earlier model");
        Give(Dest, C.FileOwner, 0666);
      }
      const auto Before = FolderSnapshot(Dir);
      testing::internal::CaptureStderr();
      const int Result = AsUser(Caller, [&] { return H.Calculate(Source, Dest, Cement.List()); });
      const std::string Err = testing::internal::GetCapturedStderr();
      if (C.Refused) {
        EXPECT_EQ(Result, -5);
        EXPECT_EQ(FolderSnapshot(Dir), Before);
        if (!C.Project) {
          EXPECT_NE(Err.find("无法写入文件 " + Dest), std::string::npos) << Err;
        }
        // The box names the file, whose it is and what to do, in Chinese.
        const std::string Foreign = C.Project ? Source : Dest;
        EXPECT_NE(Err.find((C.Project ? "未能重新计价：文件 " : "转换未能完成：文件 ") + Foreign + " 属于编号为 " +
                           std::to_string(C.FileOwner) + " 的用户，它所在的文件夹 " + Shared +
                           " 只允许文件的主人替换或删除其中的文件"),
                  std::string::npos)
            << Err;
        EXPECT_EQ(Err.find("belongs"), std::string::npos) << Err;
      } else {
        EXPECT_EQ(Result, 1);
        EXPECT_EQ(CementSummary(Source, H.Dir), Repriced);
        const std::string Model = Multi ? Dest.substr(0, Dest.size() - 5) + "_L1_L2_a.vela" : Dest;
        EXPECT_EQ(ResourceOf(Model, "C1").first, 3);
      }
      EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
    }
}

}  // namespace
