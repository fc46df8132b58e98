/*
 * Tests how TdmlData opens a project's Paradox tables, either from a folder on disk or from the
 * project's files held in memory, and how TProjectFiles finds those files. TDataFixture builds a
 * library folder whose settings file names an installation path, and TProject writes the project
 * tables. Connect chooses between the two sources, so most tests run once for each. After
 * connecting, the tests walk the tables to check their order, their master-detail links, optional
 * and required tables, error messages and the copying of the material library.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "CobaltArchive.h"
#include "CobaltProjectFixture.h"
#include "TestSupport.h"
#include "udmlData.h"

namespace fs = std::filesystem;
using namespace cobalt_fixture;

namespace {

// A library folder of its own (settings file, material library) and a
// project folder.
struct TDataFixture {
  // Dir is declared first so that it is built before Library and Project, which are paths inside
  // it, because members are initialised in declaration order.
  TTempDir Dir;
  std::string Library = Dir / "lib";
  std::string Project = Dir / "prj";

  // With the default empty InstallationPath the settings file holds "Path=" with nothing after it,
  // which is the case with no installation named.
  explicit TDataFixture(const std::string& InstallationPath = "") {
    fs::create_directories(Library + "/Database/System");
    fs::create_directories(Library + "/Database/System93");
    WriteWholeFile(Library + "/Velalink.ini",
                   "[Database]\r\nPassword=secret\r\n[Cobalt2000]\r\nPath=" + InstallationPath + "\r\n");
  }

  // Moves T's cursor from First to Eof and leaves it at Eof, so the values come out in the table's
  // current index order and a caller must reposition T before reading it again.
  std::vector<std::string> Column(TParadoxTable& T, const char* Field) {
    std::vector<std::string> Result;
    for (T.First(); !T.Eof(); T.Next()) Result.push_back(T.FieldByName(Field).AsString());
    return Result;
  }
};

// The files of a project folder as an archive hands them over in memory.
std::vector<std::pair<std::string, std::string>> FilesOf(const std::string& Folder) {
  std::vector<std::pair<std::string, std::string>> Files;
  // Directory iteration order is unspecified; sorting afterwards gives every run the same name
  // order for the in-memory connection.
  for (const auto& E : fs::directory_iterator(Folder))
    if (E.is_regular_file()) Files.emplace_back(E.path().filename().string(), ReadWholeFile(E.path().string()));
  std::sort(Files.begin(), Files.end());
  return Files;
}

// Connects to the project in Folder, from the disk or from its files in memory.
bool Connect(TdmlData& D, const std::string& Folder, bool InMemory) {
  if (!InMemory) return D.ConnectDB(Folder);
  // Files is built from the same bytes that are on the disk, so both modes should give the same
  // tables.
  TProjectFiles Files(FilesOf(Folder));
  return D.ConnectDB(Files);
}

TEST(dmlData, ReadsTablesWhateverTheLetterCaseOfTheirFilesAndTheStateOfTheirIndexes) {
  for (bool InMemory : {false, true}) {
    TDataFixture F;
    TProject P;
    // Each table is written under a file name whose letter case differs from its key.
    P.Write(F.Project, {{"Yss.DB", "YSS.db"}, {"GlFx.DB", "glfx.DB"}, {"ExtData.db", "EXTDATA.DB"}});
    // Index files are never read: a damaged one changes nothing.
    WriteWholeFile(F.Project + "/Yss.PX", "damaged");
    // Like the damaged .PX file, an empty .XG0 index must not stop the connection.
    WriteWholeFile(F.Project + "/Yss.XG0", "");
    TdmlData D(F.Library);
    ASSERT_TRUE(Connect(D, F.Project, InMemory)) << InMemory << ": " << D.GetLastError();
    EXPECT_EQ(D.tblYss->GetRecordCount(), 2) << InMemory;
    EXPECT_TRUE(D.tblExtData->GetActive()) << InMemory;
    D.DisConnectDB();
    EXPECT_FALSE(D.tblYss->GetActive()) << InMemory;
  }
}

// In memory the project's files are found as on the disk the archive would
// be extracted to: any letter case (the exact spelling first, else the
// first in name order), only at the top, a later file of one name over an
// earlier one.
TEST(dmlData, ProjectFilesInMemoryAreFoundAsInTheFolderOfTheArchive) {
  // The entries include three spellings of one name, paths with "./", a subfolder and "..", and a
  // name that appears twice, so lookups on disk and in memory can be compared case by case.
  TTempDir Dir;
  const std::vector<std::pair<std::string, std::string>> Entries = {
      {"yss.db", "lower"},     {"YSS.DB", "upper"},       {"Yss.db", "mixed"},   {"./GlFx.DB", "dot"},
      {"Sub/Kbf.DB", "below"}, {"x/../PreTax.DB", "up"},  {"CostTable.ctf", "1"}, {"Sub/CostTable.ctf", "2"},
      {"DataInfo.bin", "old"}, {"DataInfo.bin", "new"},
  };
  WriteCobaltArchive(Dir / "p.cbx", MakeCobaltUserData(0, 0), Entries);
  TCobaltArchive A;
  A.Open(Dir / "p.cbx");
  A.ExtractAll(Dir / "work");
  TProjectFiles OnDisk(Dir / "work");
  TProjectFiles InMemory(A.ReadAll());
  // Read from the archive as they are needed, through its own index.
  TProjectFiles InArchive(A);
  for (const char* Name : {"Yss.DB", "Yss.db", "yss.db", "GlFx.DB", "Kbf.DB", "PreTax.DB", "CostTable.ctf",
                           "DataInfo.bin", "AftTax.DB"}) {
    // Find returns the stored name it matched, or "" when nothing matches. For example, "Yss.DB"
    // has no exact match, so the first in name order among YSS.DB, Yss.db and yss.db is chosen:
    // "YSS.DB", because 'S' sorts before 's'.
    const std::string Disk = OnDisk.Find(Name), Memory = InMemory.Find(Name), Archive = InArchive.Find(Name);
    ASSERT_EQ(Disk.empty(), Memory.empty()) << Name << ": " << Disk << " / " << Memory;
    ASSERT_EQ(Archive, Memory) << Name;
    if (Disk.empty()) continue;
    EXPECT_EQ(InMemory.Read(Memory), ReadWholeFile(Disk)) << Name;
    EXPECT_EQ(InArchive.Read(Archive), ReadWholeFile(Disk)) << Name;
    // The name found in memory must be the file name that extraction produced, which shows the
    // in-memory matching follows the disk.
    EXPECT_EQ(Memory, fs::path(Disk).filename().string()) << Name;
  }
  // Two entries are named DataInfo.bin, and the later one ("new") wins in every view.
  EXPECT_EQ(InMemory.Take("DataInfo.bin"), "new");
  EXPECT_EQ(InArchive.Take("DataInfo.bin"), "new");
  EXPECT_THROW(InMemory.Read("AftTax.DB"), EFOpenError);
  // Only a plain name at the top finds a file, in memory as in the archive.
  for (const char* Name : {"./Yss.DB", "Sub/Kbf.DB", "yss.db/", "x/../PreTax.DB", ""}) {
    EXPECT_EQ(InMemory.Find(Name), "") << Name;
    EXPECT_EQ(InArchive.Find(Name), "") << Name;
  }
  for (const char* Name : {"AftTax.DB", "Kbf.DB", "Sub/Kbf.DB", ""}) EXPECT_THROW(InArchive.Read(Name), EFOpenError) << Name;
}

TEST(dmlData, WalksYssInOrderNoWithItsDetailsFollowing) {
  TDataFixture F;
  TProject P;
  // Rows are inserted out of order; the first argument is the key that GlFx and DetailFX rows link
  // to.
  P.Tables["Yss.DB"].Rows = {YssRow(30, 0, 1, 3, "third"), YssRow(10, 0, 1, 1, "first"), YssRow(20, 0, 1, 2, "second")};
  P.Tables["GlFx.DB"].Rows = {{20, "G2", "D2"}, {10, "G1b", ""}, {10, "G1a", ""}};
  P.Tables["DetailFX.DB"].Rows = {{30, "X3", "", "", "", 1.0}, {10, "X1", "", "", "", 1.0}};
  P.Write(F.Project);
  TdmlData D(F.Library);
  ASSERT_TRUE(D.ConnectDB(F.Project)) << D.GetLastError();
  std::vector<std::string> Seen;
  for (D.tblYss->First(); !D.tblYss->Eof(); D.tblYss->Next()) {
    std::string Row = D.tblYss->FieldByName("BH").AsString() + ":";
    // The detail tables follow the current Yss row. Under key 10 both "G1b" and "G1a" appear, yet
    // G1a is read first, and the second row has no DetailFX rows.
    for (D.tblGlFx->First(); !D.tblGlFx->Eof(); D.tblGlFx->Next())
      Row += D.tblGlFx->FieldByName("Code").AsString() + ",";
    for (D.tblDetailFx->First(); !D.tblDetailFx->Eof(); D.tblDetailFx->Next())
      Row += D.tblDetailFx->FieldByName("Code").AsString() + ",";
    Seen.push_back(Row);
  }
  EXPECT_EQ(Seen, (std::vector<std::string>{"first:G1a,G1b,X1,", "second:G2,", "third:X3,"}));
  // After the index is rebuilt, a fresh walk must still give OrderNo order.
  EXPECT_TRUE(D.RegenYssIndx());
  EXPECT_EQ(F.Column(*D.tblYss, "BH"), (std::vector<std::string>{"first", "second", "third"}));
}

TEST(dmlData, GljTotalInSortTypeOrigCodeExtCodeOrder) {
  TDataFixture F;
  TProject P;
  P.Tables["GljTotal.DB"].Rows = {GljTotalRow("2", "B", ""), GljTotalRow("1", "Z", ""), GljTotalRow("2", "A", "2"),
                                  GljTotalRow("2", "A", "1"), GljTotalRow("3", "A", "")};
  P.Write(F.Project);
  TdmlData D(F.Library);
  ASSERT_TRUE(D.ConnectDB(F.Project)) << D.GetLastError();
  // Code reads as the second and third arguments joined together. Sort type 1 gives Z; sort type 2
  // gives A1, A2, then B; sort type 3 gives A.
  EXPECT_EQ(F.Column(*D.tblGljTotal, "Code"), (std::vector<std::string>{"Z", "A1", "A2", "B", "A"}));
}

TEST(dmlData, CostStyleIsTheFirstKind3Id) {
  struct TCase {
    const char* Name;
    std::vector<TParadoxRow> Rows;
    int CostStyle;
  } Cases[] = {
      {"no kind 3", {{1, 2}, {4, 1}}, 0},
      {"one", {{1, 5}, {3, 2}}, 2},
      {"two: the first in index order", {{3, 2}, {3, 1}}, 1},
      {"empty", {}, 0},
  };
  for (const TCase& C : Cases) {
    TDataFixture F;
    TProject P;
    P.Tables["ExtData.db"].Rows = C.Rows;
    P.Write(F.Project);
    TdmlData D(F.Library);
    ASSERT_TRUE(D.ConnectDB(F.Project)) << C.Name << ": " << D.GetLastError();
    EXPECT_EQ(D.GetCostStyle(), C.CostStyle) << C.Name;
  }
}

TEST(dmlData, OptionalTablesMayBeMissingRequiredOnesMayNot) {
  {
    TDataFixture F;
    TProject P;
    P.Write(F.Project);
    TdmlData D(F.Library);
    ASSERT_TRUE(D.ConnectDB(F.Project)) << D.GetLastError();
    // Missing optional tables stay closed instead of failing the connection.
    EXPECT_FALSE(D.tblUserZcXs->GetActive());
    EXPECT_FALSE(D.tblAzUserXs->GetActive());
  }
  {
    TDataFixture F;
    TProject P;
    // The file is written in lower case and is still found and opened.
    P.Tables["userzcxs.db"] = {{{"XsId", pxfLong, 4}, {"Zc", pxfAlpha, 20}}, {{1, "5"}}};
    P.Write(F.Project);
    TdmlData D(F.Library);
    ASSERT_TRUE(D.ConnectDB(F.Project)) << D.GetLastError();
    EXPECT_TRUE(D.tblUserZcXs->GetActive());
  }
  for (bool InMemory : {false, true}) {
    for (const char* Required : {"Yss.DB", "GlFx.DB", "Kbf.DB", "PreTax.DB"}) {
      TDataFixture F;
      TProject P;
      P.Tables.erase(Required);
      P.Write(F.Project);
      TdmlData D(F.Library);
      EXPECT_FALSE(Connect(D, F.Project, InMemory)) << Required << InMemory;
      // The error must name the missing table, and Yss must not be left open after the failed
      // connection.
      EXPECT_NE(D.GetLastError().find(Required), std::string::npos) << D.GetLastError();
      EXPECT_FALSE(D.tblYss->GetActive()) << Required << InMemory;
    }
  }
}

TEST(dmlData, ADamagedTableFailsTheConnectionNamingTableAndOffset) {
  struct TCase {
    const char* Name;
    std::function<void(std::string&)> Damage;
    const char* Message;
  } Cases[] = {
      {"truncated", [](std::string& B) { B.resize(B.size() - 100); }, "Paradox table Yss.DB: 2 records at offset 6"},
      {"garbled block", [](std::string& B) { B[B.size() - 2048 + 4] = 0x7F; },
       "Paradox table Yss.DB: block 1 at offset"},
  };
  for (bool InMemory : {false, true}) {
    for (const TCase& C : Cases) {
      TDataFixture F;
      TProject P;
      P.Write(F.Project);
      std::string Bytes = ReadWholeFile(F.Project + "/Yss.DB");
      // Damage is applied to the bytes on disk before connecting, so the in-memory mode reads the
      // same damaged file.
      C.Damage(Bytes);
      WriteWholeFile(F.Project + "/Yss.DB", Bytes);
      TdmlData D(F.Library);
      EXPECT_FALSE(Connect(D, F.Project, InMemory)) << C.Name << InMemory;
      EXPECT_NE(D.GetLastError().find(C.Message), std::string::npos) << C.Name << ": " << D.GetLastError();
    }
  }
}

TEST(dmlData, AnEmptyLibraryIsCopiedFromTheInstallationOfTheSettings) {
  TTempDir Install;
  // The installation library is written full, while each fixture's library below is written empty.
  WriteLibrary(Install.Path(), true);
  {
    TDataFixture F;  // no installation named
    TProject P;
    P.Write(F.Project);
    WriteLibrary(F.Library + "/Database", false);
    TdmlData D(F.Library);
    // With no installation named, the connection still succeeds and the system database counts as
    // connected, but it has no tables.
    ASSERT_TRUE(D.ConnectDB(F.Project));
    EXPECT_TRUE(D.GetSysDBConnected());
    EXPECT_FALSE(D.GetHaveSysDB());
    EXPECT_FALSE(D.GetHaveSys93DB());
  }
  {
    TDataFixture F(Install.Path());
    TProject P;
    P.Write(F.Project);
    WriteLibrary(F.Library + "/Database", false);
    TdmlData D(F.Library);
    ASSERT_TRUE(D.ConnectDB(F.Project));
    EXPECT_TRUE(D.GetHaveSysDB());
    EXPECT_TRUE(D.GetHaveSys93DB());
    // With an installation named, the empty library is replaced by a byte-for-byte copy of the
    // installation's System tables.
    EXPECT_EQ(ReadWholeFile(F.Library + "/Database/System/Glj.DB"), ReadWholeFile(Install / "System/Glj.DB"));
    ASSERT_TRUE(D.tblGlj->Locate("Code", {"C1"}));
    EXPECT_EQ(TdmlData::ActName(*D.tblGlj), "水泥");
    ASSERT_TRUE(D.tblJpFx93->GetActive());
    // A range on the material code gives its one matching JpFx row from the copied library.
    D.tblJpFx->SetRange({"C1"});
    EXPECT_EQ(D.tblJpFx->GetRecordCount(), 1);
  }
}

TEST(dmlData, ActNameTakesTheCountedBytesOfTheStoredName) {
  struct TCase {
    std::string Stored;
    std::string Expected;
  } Cases[] = {
      {"", ""},
      {LibraryName("水泥"), "水泥"},
      {std::string("\x02") + "ab-padding", "ab"},
      {std::string("\x30") + "short", "short"},  // a count beyond the field gives what is there
  };
  TTempDir Dir;
  for (const TCase& C : Cases) {
    // The stored name goes into the third field of a single Glj row, and the table is reopened for
    // each case.
    WriteParadoxTable(Dir / "Glj.DB", LibraryGljFields(), {{"K1", "", C.Stored, "", "", "", false, 0.0}});
    TParadoxTable T;
    T.SetTableName(Dir / "Glj.DB");
    T.Open();
    EXPECT_EQ(TdmlData::ActName(T), C.Expected) << C.Stored;
  }
}

}  // namespace
