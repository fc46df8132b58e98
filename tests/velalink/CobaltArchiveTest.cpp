#include <gtest/gtest.h>

#include <filesystem>

#include "CobaltArchive.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

TEST(CobaltArchive, ReadsAnArchiveMadeByHandAroundAZipOfPython) {
  TTempDir Dir;
  // The zip part comes from Python's zipfile, the rest is spelled out here.
  ASSERT_EQ(RunCommand("cd '" + Dir.Path() +
                       "' && python3 -c \"import zipfile; z = zipfile.ZipFile('part.zip', 'w', zipfile.ZIP_DEFLATED); "
                       "z.writestr('Yss.DB', 'yss'); z.writestr('Sub/Kbf.DB', 'kbf'); z.close()\""),
            0);
  std::string User(192, '\0');
  User[60] = char(7);      // project type
  User[136] = char(0xFE);  // standard type -2, little-endian
  User[137] = char(0xFF);
  WriteWholeFile(Dir / "p.cbx", std::string("OSCBARC1") + User + ReadWholeFile(Dir / "part.zip"));
  TCobaltArchive A;
  A.Open(Dir / "p.cbx");
  EXPECT_EQ(A.GetStdType(), -2);
  EXPECT_EQ(A.GetPrjType(), 7);
  EXPECT_EQ(A.GetFileCount(), 2);
  EXPECT_EQ(A.ExtractAll(Dir / "out"), 2);
  EXPECT_EQ(ReadWholeFile(Dir / "out/Yss.DB"), "yss");
  EXPECT_EQ(ReadWholeFile(Dir / "out/Sub/Kbf.DB"), "kbf");  // folders kept
}

TEST(CobaltArchive, WriterMakesTheSameLayout) {
  TTempDir Dir;
  WriteCobaltArchive(Dir / "w.cbx", MakeCobaltUserData(1, 12), {{"a/b.txt", "content"}});
  std::string Bytes = ReadWholeFile(Dir / "w.cbx");
  ASSERT_GT(Bytes.size(), 200u);
  EXPECT_EQ(Bytes.substr(0, 8), "OSCBARC1");
  EXPECT_EQ(Bytes[8 + 60], char(12));
  EXPECT_EQ(Bytes.substr(8 + 136, 2), std::string("\x01\x00", 2));
  EXPECT_EQ(Bytes.substr(200, 4), "PK\x03\x04");
  TCobaltArchive A;
  A.Open(Dir / "w.cbx");
  EXPECT_EQ(A.GetStdType(), 1);
  EXPECT_EQ(A.GetPrjType(), 12);
}

TEST(CobaltArchive, RefusesWhatIsNoArchive) {
  TTempDir Dir;
  std::string Zip;
  {
    WriteCobaltArchive(Dir / "ok.cbx", MakeCobaltUserData(0, 0), {{"x", "y"}});
    Zip = ReadWholeFile(Dir / "ok.cbx").substr(200);
  }
  struct TCase {
    const char* Name;
    std::string Bytes;
  } Cases[] = {
      {"empty", ""},
      {"short", "OSCBARC1abc"},
      {"another magic", "OSCBARC2" + std::string(192, '\0') + Zip},
      {"plain zip", Zip},
      {"garbled zip", "OSCBARC1" + std::string(192, '\0') + "PK\x03\x04garbage"},
  };
  for (const TCase& C : Cases) {
    WriteWholeFile(Dir / "bad.cbx", C.Bytes);
    TCobaltArchive A;
    EXPECT_THROW(A.Open(Dir / "bad.cbx"), ECobaltArchive) << C.Name;
  }
  TCobaltArchive A;
  EXPECT_THROW(A.Open(Dir / "missing.cbx"), ECobaltArchive);
}

TEST(CobaltArchive, AnEntryLeavingTheFolderWritesNothingAtAll) {
  for (const char* Hostile : {"../evil.txt", "Sub/../../evil.txt", "Sub\\..\\..\\evil.txt"}) {
    TTempDir Dir;
    WriteCobaltArchive(Dir / "h.cbx", MakeCobaltUserData(0, 0), {{"Yss.DB", "first"}, {Hostile, "evil"}});
    TCobaltArchive A;
    A.Open(Dir / "h.cbx");
    fs::create_directories(Dir / "work/in");
    EXPECT_THROW(A.ExtractAll(Dir / "work/in"), ECobaltArchive) << Hostile;
    EXPECT_TRUE(fs::is_empty(Dir / "work/in")) << Hostile;
    EXPECT_FALSE(fs::exists(Dir / "work/evil.txt")) << Hostile;
  }
}

}  // namespace
