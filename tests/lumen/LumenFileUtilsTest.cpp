/*
 * Tests the path and folder helpers against real files in temporary folders. The helpers cut file
 * names, expand %NAME% markers from program paths and the environment, delete trees, list matching
 * files recursively, and resolve paths whose case differs from the disk's. The symlink cases check
 * that deletion and search stay inside the given tree and never act on what a link points to.
 */
#include "LumenFileUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "DynLib.h"
#include "PathUtils.h"
#include "SysUtils.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Creates any missing parent folders, so one call can build a deep tree.
void MakeFile(const std::string& Path, const std::string& Content = "x") {
  fs::create_directories(fs::path(Path).parent_path());
  WriteWholeFile(Path, Content);
}

}  // namespace

TEST(LumenFileUtils, ExtractFileNameNoExtCutsFolderAndLastExtension) {
  struct {
    const char* Path;
    const char* Expected;
  } Cases[] = {
      {"C:\\a\\b.tar.gz", "b.tar"}, {"C:\\a\\b", "b"},     {"/x/y.txt", "y"},     {"C:b.txt", "b"},
      {".profile", ""},            {"dir.d/file", "file"}, {"ProjData.Qty", "ProjData"}, {"", ""},
  };
  // The name is cut after the last '\', '/' or ':' and before the last dot. ".profile" gives an
  // empty name, and a dot in a folder name is ignored.
  for (auto& C : Cases) EXPECT_EQ(ExtractFileNameNoExt(C.Path), C.Expected) << C.Path;
}

TEST(LumenFileUtils, IsDotOrDotDotOnlyForTheTwoSpecialNames) {
  EXPECT_TRUE(IsDotOrDotDot("."));
  EXPECT_TRUE(IsDotOrDotDot(".."));
  for (const char* N : {"", "...", ".a", "a."}) EXPECT_FALSE(IsDotOrDotDot(N)) << N;
}

TEST(LumenFileUtils, ExePathIsTheProgramFolderWithTrailingSeparator) {
  std::string P = GetExePath();
  ASSERT_FALSE(P.empty());
  EXPECT_EQ(P.back(), PathDelim);
  EXPECT_EQ(P, ExtractFilePath(fs::read_symlink("/proc/self/exe").string()));
  // Variable names match in any case; EXE has no trailing separator, and Cd is the current folder.
  EXPECT_EQ(GetPathVarValue("EXE") + "/", P);
  EXPECT_EQ(GetPathVarValue("Cd"), fs::current_path().string());
}

TEST(LumenFileUtils, ExpandPathVarsReplacesMarkersOnce) {
  setenv("OSTRA_T_PLAIN", "/plain", 1);
  setenv("OSTRA_T_SELF", "[%OSTRA_T_SELF%]", 1);
  setenv("OSTRA_T_OTHER", "%OSTRA_T_PLAIN%", 1);
  unsetenv("OSTRA_T_UNSET");
  std::string Exe = GetPathVarValue("exe");
  struct {
    const char* In;
    std::string Expected;
  } Cases[] = {
      {"%EXE%/Rules", Exe + "/Rules"},
      {"%exe%/a/%Exe%", Exe + "/a/" + Exe},
      {"50%", "50%"},
      {"a%b", "a%b"},
      {"x%%y", "xy"},
      {"%OSTRA_T_UNSET%/z", "/z"},
      {"%OSTRA_T_PLAIN%:%OSTRA_T_PLAIN%", "/plain:/plain"},
      // A value holding its own marker, or another one, is left as it is.
      {"a%OSTRA_T_SELF%b", "a[%OSTRA_T_SELF%]b"},
      {"%OSTRA_T_OTHER%", "%OSTRA_T_PLAIN%"},
      {"%OSTRA_T_PLAIN%%tail", "/plain%tail"},
      {"", ""},
  };
  // A lone or unclosed % stays as it is, %% is an empty name and expands to nothing, and an unset
  // variable also expands to nothing. Expansion is a single pass, so a value holding a marker is
  // not expanded again.
  for (auto& C : Cases) EXPECT_EQ(ExpandPathVars(C.In), C.Expected) << C.In;
}

TEST(LumenFileUtils, DeleteDirectoryRemovesTreeWithReadOnlyFiles) {
  TTempDir T;
  // A folder that does not exist counts as deleted.
  EXPECT_TRUE(DeleteDirectory(T / "missing"));
  std::string Root = T / "tree";
  MakeFile(Root + "/a.txt");
  MakeFile(Root + "/sub/deeper/b.txt");
  MakeFile(Root + "/sub/ro.txt");
  chmod((Root + "/sub/ro.txt").c_str(), 0444);
  // A trailing separator is accepted, and read-only files inside the tree are removed too.
  EXPECT_TRUE(DeleteDirectory(Root + "/"));
  EXPECT_FALSE(fs::exists(Root));
  MakeFile(T / "file");
  // A plain file is refused with false and kept.
  EXPECT_FALSE(DeleteDirectory(T / "file"));
  EXPECT_TRUE(fs::exists(T / "file"));
}

TEST(LumenFileUtils, DeleteDirectoryRemovesLinksButNotTheirTargets) {
  TTempDir T;
  std::string Outside = T / "outside";
  MakeFile(Outside + "/keep.txt", "keep");
  std::string Root = T / "tree";
  MakeFile(Root + "/a.txt");
  fs::create_directory_symlink(Outside, Root + "/linkdir");
  fs::create_symlink(Outside + "/keep.txt", Root + "/linkfile");
  fs::create_directory_symlink(Root, Root + "/loop");
  // Links are removed as links: the loop link is not followed, and files behind linkdir and
  // linkfile survive.
  EXPECT_TRUE(DeleteDirectory(Root));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Root)));
  EXPECT_EQ(ReadWholeFile(Outside + "/keep.txt"), "keep");

  // A link given as the folder itself goes, the folder it names stays.
  fs::create_directory_symlink(Outside, T / "alias");
  EXPECT_TRUE(DeleteDirectory(T / "alias"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(T / "alias")));
  EXPECT_EQ(ReadWholeFile(Outside + "/keep.txt"), "keep");
}

TEST(LumenFileUtils, FindFilesRecursiveListsTopFilesFirstAndStaysInTheTree) {
  TTempDir T;
  std::string Root = T / "r";
  std::string Out = T / "outside";
  MakeFile(Out + "/o.txt");
  MakeFile(Root + "/b.txt");
  MakeFile(Root + "/a.TXT");
  MakeFile(Root + "/c.dat");
  MakeFile(Root + "/sub1/c.txt");
  MakeFile(Root + "/sub1/deep/d.txt");
  MakeFile(Root + "/sub2/e.txt");
  MakeFile(Root + "/.hidden/h.txt");
  MakeFile(Root + "/dir.txt/inner.dat");
  fs::create_directory_symlink(Out, Root + "/linkdir");
  fs::create_directory_symlink(Root, Root + "/sub2/loop");
  fs::create_symlink(Out + "/o.txt", Root + "/out.txt");
  fs::create_symlink(Root + "/b.txt", Root + "/in.txt");

  std::vector<std::string> L;
  // The match ignores case, so a.TXT counts. Top-level files come first, in name order, and then
  // each subfolder in turn. Hidden folders, linked folders, a folder named dir.txt and a link to a
  // file outside the tree are left out; in.txt, a link inside it, is kept.
  FindFilesRecursive("*.txt", Root, &L);
  std::string R = Root + "/";
  std::vector<std::string> Expected = {R + "a.TXT", R + "b.txt", R + "in.txt", R + "sub1/c.txt",
                                       R + "sub1/deep/d.txt", R + "sub2/e.txt"};
  EXPECT_EQ(L, Expected);

  L.clear();
  // An empty pattern matches every file, and a trailing slash on the root does not double the
  // separator.
  FindFilesRecursive("", Root + "/sub1/", &L);
  EXPECT_EQ(L, (std::vector<std::string>{R + "sub1/c.txt", R + "sub1/deep/d.txt"}));

  L.clear();
  FindFilesRecursive("*.txt", T / "nothing", &L);
  EXPECT_TRUE(L.empty());
  // A null result list is an assertion failure.
  EXPECT_THROW(FindFilesRecursive("*", Root, nullptr), EAssertionFailed);
}

TEST(LumenFileUtils, FindFileIgnoreCaseResolvesEverySegment) {
  TTempDir T;
  MakeFile(T / "System/BrantInfo.ini", "ini");
  MakeFile(T / "Tarnlink/Tarn9/Reader.so");
  MakeFile(T / "two/A.txt", "upper");
  MakeFile(T / "two/a.txt", "lower");
  // Each segment is matched ignoring case, backslashes work as separators, and the base may end in
  // a slash.
  EXPECT_EQ(FindFileIgnoreCase(T.Path(), "system/brantinfo.INI"), T / "System/BrantInfo.ini");
  EXPECT_EQ(FindFileIgnoreCase(T.Path() + "/", "SYSTEM"), T / "System");
  EXPECT_EQ(FindFileIgnoreCase(T.Path(), "TARNLINK\\tarn9\\reader.SO"), T / "Tarnlink/Tarn9/Reader.so");
  // When an exact spelling exists on disk, it wins.
  EXPECT_EQ(FindFileIgnoreCase(T.Path(), "two/a.txt"), T / "two/a.txt");
  // With several spellings on disk and none exact, the answer is the same on every machine.
  EXPECT_EQ(FindFileIgnoreCase(T.Path(), "two/A.TXT"), T / "two/A.txt");
  EXPECT_EQ(FindFileIgnoreCase(T.Path(), "System/missing.ini"), "");
  // A path that climbs out of the base, or an empty one, resolves to an empty string.
  EXPECT_EQ(FindFileIgnoreCase(T.Path(), "../x"), "");
  EXPECT_EQ(FindFileIgnoreCase(T.Path(), ""), "");
}
