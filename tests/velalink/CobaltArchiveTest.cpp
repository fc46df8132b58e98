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
    EXPECT_THROW(A.ReadAll(), ECobaltArchive) << Hostile;
    EXPECT_THROW(A.ExtractAll(Dir / "work/in"), ECobaltArchive) << Hostile;
    EXPECT_TRUE(fs::is_empty(Dir / "work/in")) << Hostile;
    EXPECT_FALSE(fs::exists(Dir / "work/evil.txt")) << Hostile;
  }
}

// An entry whose deflated bytes are damaged (the inflation fails or the
// CRC does not match) makes the archive unreadable and leaves no file of it.
TEST(CobaltArchive, ADamagedEntryLeavesNoFileOfIt) {
  std::string Content;
  for (uint32_t X = 7; Content.size() < 4000;) Content += char('a' + (X = X * 1103515245 + 12345) % 26);
  for (size_t Flip : {size_t(3), size_t(500), size_t(2000)}) {
    TTempDir Dir;
    WriteCobaltArchive(Dir / "d.cbx", MakeCobaltUserData(0, 0), {{"Yss.DB", Content}});
    std::string Bytes = ReadWholeFile(Dir / "d.cbx");
    const size_t Data = CobaltMagicSize + CobaltUserDataSize + 30 + std::string("Yss.DB").size();
    Bytes[Data + Flip] = char(Bytes[Data + Flip] ^ 0x5A);
    WriteWholeFile(Dir / "d.cbx", Bytes);
    TCobaltArchive A;
    A.Open(Dir / "d.cbx");
    EXPECT_THROW(A.ReadAll(), ECobaltArchive) << Flip;
    EXPECT_THROW(A.ExtractAll(Dir / "work"), ECobaltArchive) << Flip;
    EXPECT_FALSE(fs::exists(Dir / "work/Yss.DB")) << Flip;
  }
}

// Entries of an archive as (name, content), in order.
std::vector<std::pair<std::string, std::string>> EntriesOf(const std::string& File, const std::string& Dir) {
  TCobaltArchive A;
  A.Open(File);
  fs::remove_all(Dir);
  A.ExtractAll(Dir);
  std::vector<std::pair<std::string, std::string>> Entries;
  for (const std::string& Name : A.GetEntryNames()) Entries.push_back({Name, ReadWholeFile(Dir + "/" + Name)});
  return Entries;
}

// Read into memory, the files are those ExtractAll writes: same names, same
// order, same content, folders left out; stored and deflated entries alike.
TEST(CobaltArchive, ReadAllGivesTheFilesExtractAllWrites) {
  TTempDir Dir;
  std::string Large(100000, 'x');
  for (size_t I = 0; I < Large.size(); I += 7) Large[I] = char('a' + I % 26);
  WriteCobaltArchive(Dir / "r.cbx", MakeCobaltUserData(0, 0),
                     {{"Yss.DB", Large}, {"Sub/", ""}, {"Sub/GlFx.DB", "detail"}, {"empty.bin", ""}, {"a.txt", "a"}});
  TCobaltArchive A;
  A.Open(Dir / "r.cbx");
  const std::vector<std::pair<std::string, std::string>> Expected = {
      {"Yss.DB", Large}, {"Sub/GlFx.DB", "detail"}, {"empty.bin", ""}, {"a.txt", "a"}};
  EXPECT_EQ(A.ReadAll(), Expected);
  EXPECT_EQ(EntriesOf(Dir / "r.cbx", Dir / "work"), Expected);
}

// Fails at the entry it is told, as a full disk would in the middle.
class TFailingEvent : public TArchiveEvent {
public:
  explicit TFailingEvent(std::string FailAt) : FFailAt(std::move(FailAt)) {}
  void EntryAdding(const std::string& Name) override {
    if (Name == FFailAt) throw ECobaltArchive("injected failure at " + Name);
  }

private:
  std::string FFailAt;
};

TEST(CobaltArchive, RebuildTakesTheChangedFilesAndOnlyTheArchivesOwnEntries) {
  TTempDir Dir;
  std::string User = MakeCobaltUserData(0, 9);
  for (size_t I = 0; I < User.size(); ++I)
    if (I != 136 && I != 137) User[I] = char(I * 7 + 1);  // every byte tells if it moved
  WriteCobaltArchive(Dir / "m.cby", User, {{"ProjectTree.dat", "tree"}, {"b.cbx", "unit b"}, {"Sub/a.cbx", "unit a"}});
  fs::permissions(Dir / "m.cby", fs::perms(0640));
  TArchiveEvent Event;
  TCobaltArchive A;
  A.SetEvent(&Event);
  A.Open(Dir / "m.cby");
  EXPECT_EQ(Event.GetUserData(), User);
  A.ExtractAll(Dir / "work");
  WriteWholeFile(Dir / "work/b.cbx", "unit b, re-priced");
  WriteWholeFile(Dir / "work/stray.txt", "not the archive's");
  A.Rebuild(Dir / "work");

  EXPECT_EQ(ReadWholeFile(Dir / "m.cby").substr(8, 192), User);
  EXPECT_EQ(EntriesOf(Dir / "m.cby", Dir / "check"),
            (std::vector<std::pair<std::string, std::string>>{
                {"ProjectTree.dat", "tree"}, {"b.cbx", "unit b, re-priced"}, {"Sub/a.cbx", "unit a"}}));
  EXPECT_EQ(fs::status(Dir / "m.cby").permissions() & fs::perms::all, fs::perms(0640));
  // Nothing else was left beside the archive.
  std::vector<std::string> Beside;
  for (const auto& E : fs::directory_iterator(Dir.Path()))
    if (E.is_regular_file()) Beside.push_back(E.path().filename().string());
  EXPECT_EQ(Beside, std::vector<std::string>{"m.cby"});
}

TEST(CobaltArchive, AFailingRebuildLeavesTheArchiveAsItWas) {
  struct TCase {
    const char* Name;
    std::string FailAt;          // entry at which the event fails, "" none
    std::string RemoveFromWork;  // a file of the archive missing in the folder
  } Cases[] = {
      {"failure while adding the second entry", "b.cbx", ""},
      {"an entry of the archive missing in the folder", "", "Sub/a.cbx"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTempDir Dir;
    WriteCobaltArchive(Dir / "m.cby", MakeCobaltUserData(0, 3),
                       {{"ProjectTree.dat", "tree"}, {"b.cbx", "unit b"}, {"Sub/a.cbx", "unit a"}});
    const std::string Before = ReadWholeFile(Dir / "m.cby");
    TFailingEvent Event(C.FailAt);
    TCobaltArchive A;
    A.SetEvent(&Event);
    A.Open(Dir / "m.cby");
    A.ExtractAll(Dir / "work");
    WriteWholeFile(Dir / "work/b.cbx", "changed");
    if (!C.RemoveFromWork.empty()) fs::remove(Dir / ("work/" + C.RemoveFromWork));
    EXPECT_THROW(A.Rebuild(Dir / "work"), ECobaltArchive);
    EXPECT_EQ(ReadWholeFile(Dir / "m.cby"), Before);
    size_t Files = 0;
    for (const auto& E : fs::directory_iterator(Dir.Path())) Files += E.is_regular_file();
    EXPECT_EQ(Files, 1u);  // no temporary file left
  }
}

}  // namespace
