#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "Classes.h"
#include "DynLib.h"
#include "LeaseHolder.h"
#include "OtherUsers.h"
#include "SystemError.h"
#include "TestSupport.h"
#include "uMyPub.h"

namespace fs = std::filesystem;

namespace {

TEST(MyPub, MyRoundRoundsHalfAwayFromZeroWithItsHalfConstant) {
  struct TCase {
    int Digit;
    long double Value, Expected;
  } Cases[] = {
      {-2, 2.345L, 2.35L},     {-2, -2.345L, -2.35L}, {-2, 0.004L, 0}, {-2, 0.006L, 0.01L}, {-3, 1.23449L, 1.234L},
      {-3, -0.0005L, -0.001L}, {0, 2.5L, 3},          {0, -2.5L, -3},  {0, 0, 0},           {-2, 12345.675L, 12345.68L},
  };
  for (const TCase& C : Cases)
    EXPECT_NEAR(double(MyRound(C.Digit, C.Value)), double(C.Expected), 1e-9) << C.Digit << " " << double(C.Value);
}

TEST(MyPub, NearEquComparesRelatively) {
  struct TCase {
    double A, B;
    bool Near;
  } Cases[] = {{0, 0, true},   {1, 1.00000005, true}, {1, 1.0000002, false},
               {-5, -5, true}, {0, 1e-300, false},    {1e10, 1e10 + 100, true}};
  for (const TCase& C : Cases) EXPECT_EQ(NearEqu(C.A, C.B), C.Near) << C.A << " " << C.B;
}

TEST(MyPub, SerializeStringRefusesLengthsTheStreamCannotHold) {
  TMemoryStream M;
  std::string S = "值";
  ASSERT_TRUE(SerializeString(&M, soWrite, S));
  M.SetPosition(0);
  std::string Back;
  ASSERT_TRUE(SerializeString(&M, soRead, Back));
  EXPECT_EQ(Back, "值");
  struct TCase {
    const char* Name;
    std::string Bytes;
  } Cases[] = {{"length past the end", std::string("\x05\x00\x00\x00"
                                                   "abc",
                                                   7)},
               {"negative length", std::string("\xFF\xFF\xFF\xFF"
                                               "abc",
                                               7)},
               {"huge length", std::string("\xFF\xFF\xFF\x7F", 4)},
               {"no length", std::string("\x01\x00", 2)}};
  for (const TCase& C : Cases) {
    TMemoryStream In(C.Bytes);
    std::string Kept = "kept";
    EXPECT_FALSE(SerializeString(&In, soRead, Kept)) << C.Name;
    EXPECT_EQ(Kept, "kept") << C.Name;
  }
}

TEST(MyPub, DeletePathRemovesALinkButNotWhatItPointsTo) {
  TTempDir Dir;
  fs::create_directories(Dir / "outside");
  WriteWholeFile(Dir / "outside/keep.txt", "keep");
  fs::create_directories(Dir / "victim/sub");
  WriteWholeFile(Dir / "victim/sub/a.txt", "a");
  fs::create_directory_symlink(Dir / "outside", Dir / "victim/sub/link");
  fs::create_symlink(Dir / "outside/keep.txt", Dir / "victim/file-link");
  EXPECT_TRUE(DeletePath(Dir / "victim"));
  EXPECT_FALSE(fs::exists(Dir / "victim"));
  EXPECT_EQ(ReadWholeFile(Dir / "outside/keep.txt"), "keep");
  EXPECT_FALSE(DeletePath(""));
  EXPECT_FALSE(DeletePath(Dir / "missing"));
}

// A user removes a folder of its own from a temp folder that takes every
// user's new folders but lets nobody list it (mode 1733): removing a name
// needs no right to list its folder. A link inside is still not followed.
TEST(MyPub, DeletePathNeedsNoRightToListTheFolderThatHoldsIt) {
  if (const std::string Why = NoPlaceForOtherUsers(); !Why.empty()) GTEST_SKIP() << Why;
  TTempDir Dir(ForOtherUsers);
  other_users::LetOthersRead(Dir.Path());
  fs::create_directories(Dir / "outside");
  WriteWholeFile(Dir / "outside/keep.txt", "keep");
  fs::create_directories(Dir / "tmp");
  fs::permissions(Dir / "tmp", fs::perms(01733));
  const std::string Own = Dir / "tmp/Velalink.0123456789abcdef.Ab12Cd";
  other_users::TUserCall User(other_users::UserA, 077, Dir / "tmp", Dir / "user.err", [&](TExportProgressCode, void*) {
    fs::create_directories(Own + "/sub");
    WriteWholeFile(Own + "/sub/a.txt", "a");
    fs::create_directory_symlink(Dir / "outside", Own + "/sub/link");
    if (!DeletePath(Own + "/")) return 1;
    return fs::exists(fs::symlink_status(Own)) ? 2 : 0;
  });
  EXPECT_EQ(User.Finish(), 0);
  EXPECT_TRUE(fs::is_empty(Dir / "tmp"));
  EXPECT_EQ(ReadWholeFile(Dir / "outside/keep.txt"), "keep");
}

// A second user who hands the source out under a lease hears when it is
// opened, and may put something else at the copy's name before letting go:
// a FIFO there is refused, not waited on until somebody reads it.
TEST(MyPub, CopySourceFileRefusesAFifoPutAtTheCopysNameWhileTheSourceIsLeased) {
  TTempDir Dir;
  const std::string Source = Dir / "p.cbx", Copy = Dir / "copy.cbx", Fifo = Dir / "fifo";
  WriteWholeFile(Source, "project");
  WriteWholeFile(Copy, "old");
  ASSERT_EQ(::mkfifo(Fifo.c_str(), 0644), 0);
  TLeaseHolder Holder(Source, F_WRLCK, 200, 30, [&] { (void)::rename(Fifo.c_str(), Copy.c_str()); });
  if (!Holder.Refusal().empty()) GTEST_SKIP() << Holder.Refusal();
  std::error_code Ec;
  EXPECT_FALSE(CopySourceFile(Source, Copy, Ec));
  EXPECT_TRUE(Ec);
  EXPECT_TRUE(Holder.ToldAndLetGo());
  struct stat St {};
  ASSERT_EQ(::lstat(Copy.c_str(), &St), 0);
  EXPECT_TRUE(S_ISFIFO(St.st_mode));
}

// Another program appending to the source while it is copied (it starts
// once the copy has opened the source): the copy holds what the source held
// then, whether the kernel copies or every byte goes through the buffer.
std::string GGrowing;
void AppendWhileCopying(int) {
  const int Fd = ::open(GGrowing.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const std::string More(size_t(3) << 20, 'x');
  (void)!::write(Fd, More.data(), More.size());
  ::close(Fd);
}

TEST(MyPub, CopySourceFileCopiesWhatTheSourceHeldWhenItWasOpened) {
  for (const bool Kernel : {true, false}) {
    SCOPED_TRACE(Kernel ? "kernel copy" : "buffer copy");
    TTempDir Dir;
    const std::string Source = Dir / "p.cbx", Copy = Dir / "copy.cbx";
    std::string Held(300000, '\0');
    for (size_t I = 0; I < Held.size(); ++I) Held[I] = char('a' + I % 26);
    WriteWholeFile(Source, Held);
    GGrowing = Source;
    GCopyTestHooks.Opened = AppendWhileCopying;
    GCopyTestHooks.NoKernelCopy = !Kernel;
    std::error_code Ec;
    const bool Copied = CopySourceFile(Source, Copy, Ec);
    GCopyTestHooks = {};
    EXPECT_TRUE(Copied) << Ec.message();
    EXPECT_EQ(fs::file_size(Source), Held.size() + (size_t(3) << 20));
    EXPECT_TRUE(ReadWholeFile(Copy) == Held) << fs::file_size(Copy);
  }
}

// TMPDIR for one test, as it was again after.
struct TTempFolderSet {
  explicit TTempFolderSet(const std::string& Dir) {
    fs::create_directories(Dir);
    if (const char* Was = getenv("TMPDIR")) Kept = Was, HadOne = true;
    setenv("TMPDIR", Dir.c_str(), 1);
  }
  ~TTempFolderSet() {
    if (HadOne)
      setenv("TMPDIR", Kept.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  std::string Kept;
  bool HadOne = false;
};

// A work folder that cannot be made outside the temp folder is told by the
// folder it was to go in, never by the name tried, and in the user's words.
TEST(MyPub, AWorkFolderThatCannotBeMadeIsToldByTheFolderItWasToGoIn) {
  TTempDir Dir;
  const TTempFolderSet Temp(Dir / "tmp");
  WriteWholeFile(Dir / "file", "x");
  const struct {
    const char* Name;
    std::string Folder;
  } Cases[] = {
      {"a folder that is gone", Dir / "gone"},
      {"a file at the folder's name", Dir / "file"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Message;
    try {
      MakePrivateTempDir("Pewter.", C.Folder);
    } catch (const EFCreateError& E) {
      Message = E.Message();
    }
    EXPECT_NE(Message.find(C.Folder + " 中"), std::string::npos) << Message;
    EXPECT_EQ(Message.find("Pewter."), std::string::npos) << Message;
    const size_t Why = Message.find("：");
    ASSERT_NE(Why, std::string::npos) << Message;
    EXPECT_EQ(Message.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", Why), std::string::npos)
        << Message;
  }
}

// A work folder refused inside the temp folder is told by the temp folder,
// also where it was to go in a folder of the call's own there (the budget
// program's folder in the re-pricing's): that name is nobody's to look for.
TEST(MyPub, AWorkFolderRefusedInTheTempFolderIsToldByTheTempFolder) {
  TTempDir Dir;
  const std::string Temp = Dir / "tmp";
  const TTempFolderSet Set(Temp + "/");
  const struct {
    const char* Name;
    std::string Folder, Place;
  } Cases[] = {
      {"the temp folder", Temp, "临时文件夹 " + Temp},
      {"the temp folder with a trailing delimiter", Temp + "//", "临时文件夹 " + Temp},
      {"a folder of the call's own in it", Temp + "/PrjTemp0042_Ab12Cd/", "临时文件夹 " + Temp},
      {"a folder beside it sharing its name's start", Temp + "x/", "文件夹 " + Temp + "x"},
      {"a folder elsewhere", Dir / "other", "文件夹 " + (Dir / "other")},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Message = EWorkFolder(EROFS, C.Folder).Message();
    EXPECT_EQ(Message.rfind("无法在" + C.Place + " 中建立工作文件夹：", 0), 0u) << Message;
  }
}

TEST(MyPub, PathHelpers) {
  EXPECT_EQ(AddSlash(""), "");
  EXPECT_EQ(AddSlash("/a"), "/a/");
  EXPECT_EQ(AddSlash("/a/"), "/a/");
  EXPECT_EQ(GetShortPath("/a b/c"), "/a b/c");
  EXPECT_EQ(GetTempDir().back(), '/');
  // Linked into this test program, the module is the program itself.
  EXPECT_EQ(GetModulePath(), AddSlash(fs::path(GetExeFileName()).parent_path().string()));
}

}  // namespace
