#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <functional>

#include "CobaltArchive.h"
#include "CobaltProjectFixture.h"
#include "LumenZipEnc.h"
#include "LumenZipFile.h"
#include "SmallDisk.h"
#include "SystemError.h"
#include "TestSupport.h"
#include "ZipCrafted.h"
#include "ZipLayout.h"
#include "udmlData.h"

namespace fs = std::filesystem;
using namespace cobalt_fixture;
using ziplayout::LyingEntries;
using ziplayout::TLyingEntry;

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

// Files this process writes stop at Limit bytes: a write beyond it fails
// with EFBIG (a disk's refusal that is not for want of room) instead of
// ending the process. Undone when the guard goes.
class TFileSizeLimit {
public:
  explicit TFileSizeLimit(rlim_t Limit) {
    FOldSignal = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &FOld);
    struct rlimit Small = FOld;
    Small.rlim_cur = Limit;
    FSet = ::setrlimit(RLIMIT_FSIZE, &Small) == 0;
  }
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldSignal);
  }
  bool Set() const { return FSet; }

private:
  struct rlimit FOld {};
  void (*FOldSignal)(int) = SIG_DFL;
  bool FSet = false;
};

// A write of an entry the disk refuses is told in the user's words, with
// the system's reason, naming the archive and not the file being written:
// the stream's English words and its temporary path reach no box.
TEST(CobaltArchive, AnEntryTheDiskRefusesIsToldInTheUsersWords) {
  TTempDir Dir;
  std::string Content;
  for (uint32_t X = 7; Content.size() < 64000;) Content += char('a' + (X = X * 1103515245 + 12345) % 26);
  WriteCobaltArchive(Dir / "p.cbx", MakeCobaltUserData(0, 0), {{"Yss.DB", Content}});
  const std::string Work = Dir / "work";
  const std::function<void(TCobaltArchive&)> Roads[] = {
      [&](TCobaltArchive& A) { A.ExtractAll(Work); },
      [&](TCobaltArchive& A) { A.ExtractEntry(0, Work + "/Yss.DB", 1 << 20); },
  };
  for (size_t Road = 0; Road < std::size(Roads); ++Road) {
    SCOPED_TRACE(Road);
    TCobaltArchive A;
    A.Open(Dir / "p.cbx");
    A.SetShownName("/home/user/p.cbx");
    std::string Message;
    {
      TFileSizeLimit Limit(4096);
      ASSERT_TRUE(Limit.Set());
      try {
        Roads[Road](A);
      } catch (const ECobaltArchive& E) {
        Message = E.Message();
      }
    }
    EXPECT_NE(Message.find("/home/user/p.cbx"), std::string::npos) << Message;
    EXPECT_NE(Message.find(SystemErrorText(EFBIG)), std::string::npos) << Message;
    EXPECT_EQ(Message.find("Yss.DB"), std::string::npos) << Message;
    EXPECT_EQ(Message.find("Cannot"), std::string::npos) << Message;
    fs::remove_all(Work);
  }
}

// A changed file that cannot be read as one (a FIFO or a folder put at its
// name in the work folder) is told in the user's words, naming the archive
// and not the work folder's file: no stream's English words reach the box.
TEST(CobaltArchive, AChangedFileThatCannotBeReadIsToldInTheUsersWords) {
  const struct {
    const char* Name;
    std::function<bool(const std::string&)> Plant;
  } Cases[] = {
      {"a FIFO", [](const std::string& P) { return ::mkfifo(P.c_str(), 0600) == 0; }},
      {"a folder", [](const std::string& P) { return ::mkdir(P.c_str(), 0700) == 0; }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTempDir Dir;
    WriteCobaltArchive(Dir / "m.cby", MakeCobaltUserData(0, 3), {{"ProjectTree.dat", "tree"}, {"b.cbx", "unit b"}});
    const std::string Before = ReadWholeFile(Dir / "m.cby");
    TCobaltArchive A;
    A.Open(Dir / "m.cby");
    A.SetShownName("/home/user/m.cby");
    const std::string Source = Dir / "work-b.cbx";
    ASSERT_TRUE(C.Plant(Source));
    std::string Message;
    try {
      A.Rebuild({{A.FindFile("b.cbx"), Source}});
    } catch (const ECobaltArchive& E) {
      Message = E.Message();
    }
    EXPECT_NE(Message.find("/home/user/m.cby"), std::string::npos) << Message;
    EXPECT_EQ(Message.find("work-b.cbx"), std::string::npos) << Message;
    EXPECT_EQ(Message.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << Message;
    EXPECT_EQ(ReadWholeFile(Dir / "m.cby"), Before);
  }
}

// A folder that takes no new file when the archive is rebuilt (a disk with
// no file left to make, one mounted read-only) is told by the system's
// reason: a full disk as such, naming the archive's folder, never the
// temporary file that could not be made; the archive stays as it was.
TEST(CobaltArchive, AFolderThatTakesNoNewFileForTheRebuiltArchiveIsToldByTheSystemsReason) {
  const struct {
    const char* Name;
    bool ReadOnly;  // else no file left to make
  } Cases[] = {{"no file left to make on the disk", false}, {"a disk mounted read-only", true}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTempDir Dir;
    const std::string Small = Dir / "small", Report = Dir / "report", Archive = Small + "/m.cby";
    fs::create_directories(Small);
    const TSmallDisk R = RunOnSmallDisk(
        Small,
        [&] {
          WriteCobaltArchive(Archive, MakeCobaltUserData(0, 3), {{"ProjectTree.dat", "tree"}, {"b.cbx", "unit b"}});
          if (C.ReadOnly ? ::mount(nullptr, Small.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0
                         : !FillFilesOf(Small))
            return 2;
          const std::string Before = ReadWholeFile(Archive);
          std::string Told = "went on";
          try {
            TCobaltArchive A;
            A.Open(Archive);
            A.Rebuild(std::vector<std::pair<int, std::string>>{});
          } catch (const ENoRoom& E) {
            Told = "no room: " + E.Message();
          } catch (const ECobaltArchive& E) {
            Told = E.Message();
          }
          WriteWholeFile(Report, Told + (ReadWholeFile(Archive) == Before ? "\nkept" : "\nchanged"));
          return 0;
        },
        "size=512k,nr_inodes=16");
    if (!R.Refusal.empty()) GTEST_SKIP() << R.Refusal;
    ASSERT_EQ(R.Status, 0);
    const std::string Told = ReadWholeFile(Report);
    if (!C.ReadOnly)
      EXPECT_EQ(Told.rfind("no room: " + NoRoomReason(ENOSPC, Small), 0), 0u) << Told;
    else
      EXPECT_NE(Told.find("无法重新写出文件 " + Archive + "：" + SystemErrorText(EROFS)), std::string::npos)
          << Told;
    EXPECT_EQ(Told.find(".m.cby"), std::string::npos) << Told;
    EXPECT_NE(Told.find("\nkept"), std::string::npos) << Told;
  }
}

// Every errno is told without the system's English words, those the table
// foresees and those it does not.
TEST(CobaltArchive, EveryErrnoIsToldWithoutEnglish) {
  for (int Err : {ENOSPC, EDQUOT, EFBIG, EIO, EBADF, EPIPE, ECONNRESET, ENOBUFS, EOVERFLOW, EILSEQ}) {
    const std::string Text = SystemErrorText(Err);
    EXPECT_FALSE(Text.empty()) << Err;
    EXPECT_EQ(Text.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), std::string::npos)
        << Err << ": " << Text;
  }
}

// A stream's failure with no system reason behind it is told without its
// English words, whatever its kind.
TEST(CobaltArchive, AStreamFailureWithNoSystemReasonIsToldWithoutEnglish) {
  const EFOpenError Open("Cannot open file \"/tmp/x\". not a plain file");
  const EFCreateError Create("Cannot create file \"/tmp/x\"");
  const EReadError Read("Stream read error");
  const EWriteError Write("Stream write error");
  const EStreamError Other("Cannot change the size of \"/tmp/x\"");
  for (const EStreamError* E : std::initializer_list<const EStreamError*>{&Open, &Create, &Read, &Write, &Other}) {
    const std::string Text = StreamErrorText(*E);
    EXPECT_FALSE(Text.empty()) << E->what();
    EXPECT_EQ(Text.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz/"), std::string::npos)
        << E->what() << ": " << Text;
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

// Whoever may add names to the archive's folder may put a link at its name
// to a file of the same bytes that every user may write: the rebuilt
// archive replaces the link and is a new file, never given that file's
// mode, which would let them open the caller's archive for writing.
TEST(CobaltArchive, RebuildGivesNoModeOfAFileALinkAtTheArchivesNameLeadsTo) {
  struct TUmask {
    mode_t Old = ::umask(022);
    ~TUmask() { ::umask(Old); }
  } Umask;
  TTempDir Dir;
  WriteCobaltArchive(Dir / "m.cby", MakeCobaltUserData(0, 3), {{"ProjectTree.dat", "tree"}, {"b.cbx", "unit b"}});
  fs::permissions(Dir / "m.cby", fs::perms(0640));
  TCobaltArchive A;
  A.Open(Dir / "m.cby");
  A.ExtractAll(Dir / "work");
  WriteWholeFile(Dir / "work/b.cbx", "unit b, re-priced");
  fs::copy_file(Dir / "m.cby", Dir / "planted");
  fs::permissions(Dir / "planted", fs::perms(0666));
  const std::string Planted = ReadWholeFile(Dir / "planted");
  fs::remove(Dir / "m.cby");
  fs::create_symlink("planted", Dir / "m.cby");
  A.Rebuild(Dir / "work");

  EXPECT_EQ(fs::symlink_status(Dir / "m.cby").type(), fs::file_type::regular);
  EXPECT_EQ(fs::status(Dir / "m.cby").permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(ReadWholeFile(Dir / "planted"), Planted);
  EXPECT_EQ(fs::status(Dir / "planted").permissions() & fs::perms::all, fs::perms(0666));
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

// A project archive around a zip that Python's zipfile writes: Script gets
// "z", a ZipFile open for writing part.zip in Dir.
std::string PythonArchive(const std::string& Dir, const std::string& Name, const std::string& Script) {
  const std::string Program = Dir + "/make.py";
  WriteWholeFile(Program, "import zipfile, warnings\nwarnings.simplefilter('ignore')\n"
                          "z = zipfile.ZipFile('part.zip', 'w')\n" + Script + "\nz.close()\n");
  EXPECT_EQ(RunCommand("cd '" + Dir + "' && python3 make.py"), 0);
  const std::string File = Dir + "/" + Name;
  WriteWholeFile(File, std::string(CobaltArchiveMagic) + MakeCobaltUserData(0, 1) + ReadWholeFile(Dir + "/part.zip"));
  return File;
}

TEST(CobaltArchive, EntryLimitsFollowTheReaders) {
  const std::pair<const char*, int64_t> Cases[] = {
      {"Yss.DB", ParadoxMaxTableBytes},       {"sub/extdata.db", ParadoxMaxTableBytes},
      {"Sub\\GLJTOTAL.DB", ParadoxMaxTableBytes}, {"DATAINFO.BIN", 1 << 20},
      {"CostTable.ctf", 64 << 20},            {"ProjectTree.dat", 64 << 20},
      {"u1.CBX", ZipMaxEntryBytes},           {"notes.txt", ZipMaxEntryBytes},
      {"x.dbf", ZipMaxEntryBytes},
  };
  for (const auto& [Name, Limit] : Cases) EXPECT_EQ(CobaltEntryLimit(Name), Limit) << Name;
  // What one table can address: a 16-bit header size and 16-bit block
  // numbers of 32 KiB blocks.
  EXPECT_EQ(ParadoxMaxTableBytes, 2147516415);
}

// An entry is inflated when it is read, and only when what its records
// declare fits the limit: a few kilobytes that inflate to megabytes are
// refused before a byte is inflated, stored and deflated alike.
TEST(CobaltArchive, AnEntryIsInflatedOnlyWithinItsLimit) {
  TTempDir Dir;
  const std::string Zeros(4 << 20, '\0');
  const std::string Files[] = {
      [&] {
        WriteCobaltArchive(Dir / "deflated.cbx", MakeCobaltUserData(0, 0), {{"a.txt", "a"}, {"Yss.DB", Zeros}});
        return Dir / "deflated.cbx";
      }(),
      PythonArchive(Dir.Path(), "stored.cbx",
                    "z.writestr('a.txt', 'a')\nz.writestr('Yss.DB', bytes(4 << 20), zipfile.ZIP_STORED)"),
  };
  for (const std::string& File : Files) {
    SCOPED_TRACE(File);
    TCobaltArchive A;
    A.Open(File);
    const int I = A.FindFile("Yss.DB");
    ASSERT_EQ(I, 1);
    EXPECT_EQ(A.ReadEntry(I, 4 << 20), Zeros);
    try {
      A.ReadEntry(I, (4 << 20) - 1);
      ADD_FAILURE() << "read beyond its limit";
    } catch (const ECobaltEntryTooLarge& E) {
      EXPECT_EQ(E.GetArchive(), File);
      EXPECT_EQ(E.GetEntry(), "Yss.DB");
      EXPECT_EQ(E.GetSize(), 4 << 20);
      EXPECT_EQ(E.GetLimit(), (4 << 20) - 1);
    }
    EXPECT_THROW(A.ExtractEntry(I, Dir / "out/Yss.DB", (4 << 20) - 1), ECobaltEntryTooLarge);
    EXPECT_FALSE(fs::exists(Dir / "out/Yss.DB"));
    A.ExtractEntry(I, Dir / "out/Yss.DB", 4 << 20);
    EXPECT_EQ(ReadWholeFile(Dir / "out/Yss.DB"), Zeros);
    fs::remove_all(Dir / "out");
  }
}

// A few kilobytes of deflate data that inflate to 16 MiB, behind records
// that declare 100 bytes (and the CRC of those 100): every road refuses the
// entry, naming it, having written no more than it declares, where the disk
// took the whole 16 MiB before. The limit of its reader is far above both.
TEST(CobaltArchive, AnEntryUnderstatingItsSizeIsRefusedWithinWhatItDeclares) {
  TTempDir Dir;
  const std::string Zeros(16 << 20, '\0');
  WriteCobaltArchive(Dir / "p.cbx", MakeCobaltUserData(0, 0), {{"Yss.DB", "yss"}, {"GljTotal.DB", Zeros}});
  PatchFile(Dir / "p.cbx", [&](std::string& B) {
    DeclareEntrySize(B, "GljTotal.DB", 100);
    const uint32_t CRC = CRC32OfString(Zeros.substr(0, 100));
    ForEachRecordOf(B, "GljTotal.DB", [&](size_t At) { SetRecordLong(B, At + 14, CRC); },
                    [&](size_t At) { SetRecordLong(B, At + 16, CRC); });
  });
  ASSERT_LT(fs::file_size(Dir / "p.cbx"), 64u << 10);
  TCobaltArchive A;
  A.Open(Dir / "p.cbx");
  const int I = A.FindFile("GljTotal.DB");
  ASSERT_EQ(I, 1);
  const struct {
    const char* Road;
    std::function<void()> Run;
    std::string Left;  // the file the road would have written
  } Roads[] = {
      {"ReadEntry", [&] { A.ReadEntry(I, CobaltEntryLimit("GljTotal.DB")); }, ""},
      {"ExtractEntry", [&] { A.ExtractEntry(I, Dir / "one/GljTotal.DB", CobaltEntryLimit("GljTotal.DB")); },
       Dir / "one/GljTotal.DB"},
      {"ExtractAll", [&] { A.ExtractAll(Dir / "all"); }, Dir / "all/GljTotal.DB"},
  };
  for (const auto& R : Roads) {
    SCOPED_TRACE(R.Road);
    std::string Message;
    const int64_t Written = BytesWrittenWhile([&] { Message = ErrorMessage<ECobaltArchive>(R.Run); });
    EXPECT_NE(Message.find("GljTotal.DB"), std::string::npos) << Message;
    EXPECT_NE(Message.find("文件大小与压缩文件中的记录不符"), std::string::npos) << Message;
    EXPECT_LT(Written, 1 << 20);
    if (!R.Left.empty()) {
      EXPECT_FALSE(fs::exists(R.Left));
    }
  }
}

// Names land on one file when extracting puts them there: letters in any
// case (as the readers look files up), either separator, "." and "..".
TEST(CobaltArchive, TwoEntriesLandingOnOneFileAreFound) {
  const struct {
    std::vector<std::string> Names;
    std::string Duplicate;
  } Cases[] = {
      {{"Yss.DB", "GlFx.DB", "Yss.DB"}, "Yss.DB"},
      {{"Yss.DB", "yss.db"}, "yss.db"},
      {{"Yss.DB", "./Yss.DB"}, "./Yss.DB"},
      {{"Sub/a.DB", "Sub\\a.DB"}, "Sub\\a.DB"},
      {{"Sub/a.DB", "sub/x/../A.db"}, "sub/x/../A.db"},
      {{"Yss.DB", "Sub/Yss.DB", "Sub/", "Yss.DB.bak"}, ""},
  };
  // One run of Python for all the zips: part.zip of each case's folder.
  TTempDir Dir;
  std::string Script = "z.close()\n";
  for (size_t N = 0; N < std::size(Cases); ++N) {
    fs::create_directories(Dir / std::to_string(N));
    Script += "z = zipfile.ZipFile('" + std::to_string(N) + "/part.zip', 'w')\n";
    for (const std::string& Name : Cases[N].Names) {
      std::string Quoted;
      for (char Ch : Name) Quoted += Ch == '\\' ? std::string("\\\\") : std::string(1, Ch);
      Script += "z.writestr('" + Quoted + "', 'x')\n";
    }
  }
  PythonArchive(Dir.Path(), "unused.cbx", Script + "z = zipfile.ZipFile('part.zip', 'w')");
  for (size_t N = 0; N < std::size(Cases); ++N) {
    const std::string File = Dir / (std::to_string(N) + ".cbx");
    WriteWholeFile(File, std::string(CobaltArchiveMagic) + MakeCobaltUserData(0, 1) +
                             ReadWholeFile(Dir / (std::to_string(N) + "/part.zip")));
    TCobaltArchive A;
    A.Open(File);
    EXPECT_EQ(A.FindDuplicateName(), Cases[N].Duplicate) << Cases[N].Names[1];
  }
}

// Both converters read an entry's name by one rule: either separator, "."
// and ".." resolved, letters in any case; nothing above the folder. The
// archive comes from Python's zipfile, which keeps "\\" in names as written.
TEST(CobaltArchive, EveryReaderFindsAnEntryByOneRule) {
  const struct {
    const char* Name;
    bool Inside;
    const char* Path;
  } Paths[] = {
      {"GljTotal.DB", true, "GljTotal.DB"},   {"a\\..\\GljTotal.DB", true, "GljTotal.DB"},
      {"./Sub//x.DB", true, "Sub/x.DB"},      {"Sub\\x\\..\\Y.db", true, "Sub/Y.db"},
      {"a/..", true, ""},                     {"../x", false, ""},
      {"a/../../x", false, ""},               {"a\\..\\..\\x", false, ""},
      {"/x", false, ""},                      {"\\x", false, ""},
      {"C:x", false, ""},                     {"", false, ""},
  };
  for (const auto& P : Paths) {
    std::string Path = "unchanged";
    EXPECT_EQ(CobaltEntryPath(P.Name, Path), P.Inside) << P.Name;
    EXPECT_EQ(Path, P.Path) << P.Name;
  }

  TTempDir Dir;
  const std::string File =
      PythonArchive(Dir.Path(), "p.cbx",
                    "z.writestr('a\\\\..\\\\GljTotal.DB', 'glj')\nz.writestr('Sub\\\\Yss.DB', 'sub yss')\n"
                    "z.writestr('x/../YSS.db', 'yss')\nz.writestr('Kbf.DB', 'kbf')");
  TCobaltArchive A;
  A.Open(File);
  ASSERT_EQ(A.GetEntryNames(), (std::vector<std::string>{"a\\..\\GljTotal.DB", "Sub\\Yss.DB", "x/../YSS.db", "Kbf.DB"}));
  ASSERT_EQ(A.ExtractAll(Dir / "work"), 4);
  TProjectFiles InMemory(A), OnDisk(Dir / "work");
  const struct {
    const char* Wanted;
    const char* Content;  // "" for none
    bool AtTop;           // a project file (TProjectFiles finds only those)
  } Lookups[] = {
      {"GljTotal.DB", "glj", true}, {"gljtotal.db", "glj", true},         {"Yss.DB", "yss", true},
      {"KBF.DB", "kbf", true},      {"Sub/Yss.DB", "sub yss", false},     {"sub\\yss.db", "sub yss", false},
      {"Missing.DB", "", true},     {"../Kbf.DB", "", false},
  };
  for (const auto& L : Lookups) {
    const int Index = A.FindFile(L.Wanted);
    EXPECT_EQ(Index < 0 ? std::string() : A.ReadEntry(Index, 1 << 20), L.Content) << L.Wanted;
    if (!L.AtTop) continue;
    const std::string Memory = InMemory.Find(L.Wanted), Disk = OnDisk.Find(L.Wanted);
    EXPECT_EQ(Memory.empty() ? std::string() : InMemory.Read(Memory), L.Content) << L.Wanted;
    EXPECT_EQ(Disk.empty() ? std::string() : ReadWholeFile(Disk), L.Content) << L.Wanted;
  }
}

// An entry whose name comes back to the folder itself ("a/..", "b\\..")
// names no file: every reader passes over it as over a folder entry, and a
// rebuild keeps it as stored. The archive comes from Python's zipfile.
TEST(CobaltArchive, AnEntryNamingTheFolderItselfIsNoFile) {
  TTempDir Dir;
  const std::string File = PythonArchive(
      Dir.Path(), "p.cbx",
      "z.writestr('a/..', 'a')\nz.writestr('GljTotal.DB', 'glj')\nz.writestr('b\\\\..', 'b')\n"
      "z.writestr('c/d/../..', 'c')\nz.writestr('Sub/Yss.DB', 'yss')");
  TCobaltArchive A;
  A.Open(File);
  EXPECT_EQ(A.GetFileCount(), 2);
  EXPECT_EQ(A.GetEntryNames(), (std::vector<std::string>{"GljTotal.DB", "Sub/Yss.DB"}));
  EXPECT_EQ(A.GetFiles(), (std::vector<std::pair<std::string, int>>{{"GljTotal.DB", 1}, {"Sub/Yss.DB", 4}}));
  EXPECT_EQ(A.FindDuplicateName(), "");
  EXPECT_EQ(A.FindFile("a"), -1);
  EXPECT_THROW(A.ReadEntry(0, 100), ECobaltArchive);
  EXPECT_EQ(A.ReadAll(), (std::vector<std::pair<std::string, std::string>>{{"GljTotal.DB", "glj"}, {"Sub/Yss.DB", "yss"}}));
  EXPECT_EQ(A.ExtractAll(Dir / "work"), 2);
  EXPECT_EQ(FolderSnapshot(Dir / "work").size(), 3u);  // the two files and "Sub"
  EXPECT_EQ(ReadWholeFile(Dir / "work/GljTotal.DB"), "glj");
  EXPECT_EQ(ReadWholeFile(Dir / "work/Sub/Yss.DB"), "yss");
  WriteWholeFile(Dir / "glj.new", "new glj");
  A.Rebuild({{1, Dir / "glj.new"}});
  // Python reads the rebuilt archive's zip part: every entry, in its place.
  WriteWholeFile(Dir / "rebuilt.zip", ReadWholeFile(File).substr(CobaltMagicSize + CobaltUserDataSize));
  EXPECT_EQ(RunCommand("cd '" + Dir.Path() +
                       "' && python3 -c \"import zipfile; z = zipfile.ZipFile('rebuilt.zip'); "
                       "assert [(i.filename, z.read(i)) for i in z.infolist()] == [('a/..', b'a'), "
                       "('GljTotal.DB', b'new glj'), ('b\\\\..', b'b'), ('c/d/../..', b'c'), ('Sub/Yss.DB', b'yss')]\""),
            0);
}

// Of entries of one path, FindFile gives the exact spelling (the last of
// it, as extracting leaves it), else the first in name order (the later of
// equal ones); folders and names leaving the folder are no file of it.
TEST(CobaltArchive, FindFilePrefersTheExactSpellingThenTheFirstInNameOrder) {
  TTempDir Dir;
  const std::string File = PythonArchive(Dir.Path(), "p.cbx",
                                         "for n in ['sub/YSS.db', 'Sub/Yss.DB', 'SUB/x/../yss.DB', 'Sub/Yss.DB', "
                                         "'Q/X.db', 'q/x.DB', 'Q/X.db', 'Folder/', 'a/..', 'Solo.DB']:\n"
                                         "  z.writestr(n, n)");
  TCobaltArchive A;
  A.Open(File);
  const std::pair<const char*, int> Lookups[] = {
      {"Sub/Yss.DB", 3},  {"sub/YSS.db", 0},   {"sub/yss.db", 2}, {"SUB/YSS.DB", 2}, {"Sub\\Yss.DB", 3},
      {"x/../Sub/Yss.DB", 3}, {"q/x.db", 6},   {"q/x.DB", 5},     {"Folder", -1},    {"a", -1},
      {"", -1},           {"../Solo.DB", -1},  {"solo.db", 9},    {"Missing.DB", -1},
  };
  for (const auto& [Name, Index] : Lookups) EXPECT_EQ(A.FindFile(Name), Index) << Name;
}

// Rebuilt with one entry changed, the archive keeps every other entry's
// stored record and bytes as they were (a spoilt one too, never inflated);
// Python's zipfile and Info-ZIP's unzip read what was written.
TEST(CobaltArchive, RebuildCopiesTheEntriesNobodyChangedAsStored) {
  TTempDir Dir;
  const std::string File = PythonArchive(Dir.Path(), "p.cbx",
                                         "z.writestr('Keep.bin', 'kept ' * 1000, zipfile.ZIP_STORED)\n"
                                         "z.writestr('Yss.DB', 'yss ' * 1000, zipfile.ZIP_DEFLATED)\n"
                                         "z.writestr('Spoilt.bin', 'spoilt', zipfile.ZIP_DEFLATED)\n"
                                         "z.writestr('GljTotal.DB', 'old summary', zipfile.ZIP_STORED)");
  PatchFile(File, [](std::string& B) { SpoilEntryCRC(B, "Spoilt.bin"); });
  const std::string Before = ReadWholeFile(File);
  WriteWholeFile(Dir / "new.DB", "new summary " + std::string(5000, 's'));
  TCobaltArchive A;
  A.Open(File);
  A.Rebuild({{A.FindFile("GljTotal.DB"), Dir / "new.DB"}});
  const std::string After = ReadWholeFile(File);
  EXPECT_EQ(After.substr(0, 200), Before.substr(0, 200));
  for (const char* Name : {"Keep.bin", "Yss.DB", "Spoilt.bin"}) EXPECT_EQ(StoredEntry(After, Name), StoredEntry(Before, Name)) << Name;
  WriteWholeFile(Dir / "after.zip", After.substr(200));
  EXPECT_EQ(RunCommand("cd '" + Dir.Path() +
                       "' && python3 -c \"import zipfile; z = zipfile.ZipFile('after.zip'); "
                       "assert z.namelist() == ['Keep.bin', 'Yss.DB', 'Spoilt.bin', 'GljTotal.DB'], z.namelist(); "
                       "assert z.testzip() == 'Spoilt.bin'; "
                       "assert z.read('GljTotal.DB') == open('new.DB', 'rb').read(); "
                       "assert z.read('Keep.bin') == b'kept ' * 1000\""),
            0);
  EXPECT_EQ(RunCommand("cd '" + Dir.Path() + "' && unzip -p after.zip GljTotal.DB > unzipped.DB"), 0);
  EXPECT_EQ(ReadWholeFile(Dir / "unzipped.DB"), ReadWholeFile(Dir / "new.DB"));
}

// Rebuilt with one entry changed, an archive of another writer keeps every
// other entry byte for byte (local header, name, flags, extra fields, data,
// descriptor, central record) and the changed one its name's bytes and
// UTF-8 flag: unzip, Python's zipfile and our reader read it as they read
// the original, entries with descriptors and enciphered ones too.
TEST(CobaltArchive, RebuildKeepsWhatOtherWritersWrote) {
  TTempDir Dir;
  fs::create_directories(Dir / "files/工程");
  WriteWholeFile(Dir / "files/Keep.bin", RandomBytes(3000));
  WriteWholeFile(Dir / "files/Yss.DB", std::string(20000, 'y') + "rows");
  WriteWholeFile(Dir / "files/GljTotal.DB", "old summary " + std::string(3000, 's'));
  // Names in code page 936 lie on the disk as the budget software's do, and
  // Info-ZIP's zip takes their bytes as they are, without the UTF-8 flag.
  const std::string Gbk = Dir / ("files/" + UTF8ToCP936("工程") + "/" + UTF8ToCP936("汇总.DB"));
  fs::create_directories(Dir / ("files/" + UTF8ToCP936("工程")));
  WriteWholeFile(Gbk, "old gbk summary " + std::string(3000, 'g'));
  const std::string GbkName = UTF8ToCP936("工程") + "/" + UTF8ToCP936("汇总.DB");
  const std::string Python =
      "python3 -c \"import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.stdout.buffer, 'w')\n"
      "z.writestr(zipfile.ZipInfo('Keep.bin'), open('Keep.bin', 'rb').read())\n"
      "z.write('Yss.DB', compress_type=zipfile.ZIP_DEFLATED)\n"
      "z.write('GljTotal.DB', compress_type=zipfile.ZIP_STORED)\n"
      "z.close()\" | cat > ";
  struct TCase {
    const char* Writer;
    std::string Command;  // run in the folder of the files, writing to $1
    std::string Changed;  // name bytes of the entry given new content
    std::string Password;
  } Cases[] = {
      {"Python's streaming writer", Python + "\"$1\"", "GljTotal.DB", ""},
      // One run each: zip drops the descriptors of the entries it copies
      // when it updates an archive. -n stores files of those endings.
      {"zip -fd", "zip -q -fd -n .bin:GljTotal.DB \"$1\" Keep.bin GljTotal.DB Yss.DB", "GljTotal.DB", ""},
      {"zip -P", "zip -q -P secret -n .bin \"$1\" Keep.bin Yss.DB GljTotal.DB", "GljTotal.DB", "secret"},
      {"zip, code page 936 names", "zip -q \"$1\" Keep.bin Yss.DB '" + GbkName + "' GljTotal.DB", GbkName, ""},
      // Sizes at their ZIP64 markers in the local headers (and in the
      // central records, for zip), the values in the ZIP64 extra block.
      {"zip -fz", "zip -q -fz -n .bin:GljTotal.DB \"$1\" Keep.bin Yss.DB GljTotal.DB", "GljTotal.DB", ""},
      {"Python, force_zip64",
       "python3 -c \"import sys, zipfile\n"
       "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
       "for n in ('Keep.bin', 'Yss.DB', 'GljTotal.DB'):\n"
       "    with z.open(n, 'w', force_zip64=True) as f: f.write(open(n, 'rb').read())\n"
       "z.close()\" \"$1\"",
       "GljTotal.DB", ""},
  };
  const std::string NewContent = "new summary " + std::string(5000, 'n');
  WriteWholeFile(Dir / "new.DB", NewContent);
  for (size_t N = 0; N < std::size(Cases); ++N) {
    const TCase& C = Cases[N];
    SCOPED_TRACE(C.Writer);
    const std::string Part = Dir / ("part" + std::to_string(N) + ".zip");
    ASSERT_EQ(RunCommand("cd '" + (Dir / "files") + "' && sh -c '" + [&] {
                std::string Quoted;
                for (char Ch : C.Command) Quoted += Ch == '\'' ? std::string("'\\''") : std::string(1, Ch);
                return Quoted;
              }() + "' sh '" + Part + "'"),
              0);
    const std::string File = Dir / ("p" + std::to_string(N) + ".cbx");
    WriteWholeFile(File, std::string(CobaltArchiveMagic) + MakeCobaltUserData(0, 1) + ReadWholeFile(Part));
    const std::string Before = ReadWholeFile(File);
    const std::vector<TLyingEntry> Was = LyingEntries(Before.substr(200));
    ASSERT_GE(Was.size(), 3u);
    size_t Changed = Was.size();
    for (size_t I = 0; I < Was.size(); ++I)
      if (Was[I].Name == C.Changed) Changed = I;
    ASSERT_LT(Changed, Was.size());
    if (N <= 1) {
      // The fault this shape met: a stored entry with a descriptor.
      ASSERT_NE(Was[0].Flags & 8, 0);
    }

    TCobaltArchive A;
    A.Open(File);
    A.Rebuild({{int(Changed), Dir / "new.DB"}});
    const std::string After = ReadWholeFile(File);
    EXPECT_EQ(After.substr(0, 200), Before.substr(0, 200));
    const std::string AfterZip = Dir / ("after" + std::to_string(N) + ".zip");
    WriteWholeFile(AfterZip, After.substr(200));
    const std::vector<TLyingEntry> Is = LyingEntries(After.substr(200));
    ASSERT_EQ(Is.size(), Was.size());
    for (size_t I = 0; I < Was.size(); ++I) {
      EXPECT_EQ(Is[I].Name, Was[I].Name) << I;
      EXPECT_EQ(Is[I].Flags & 0x800, Was[I].Flags & 0x800) << I;
      if (I == Changed) continue;
      // Compared whole, not shown: the bytes are binary.
      EXPECT_TRUE(Is[I].Span == Was[I].Span) << Was[I].Name;
      EXPECT_TRUE(Is[I].Central == Was[I].Central) << Was[I].Name;
    }

    const std::string Pass = C.Password.empty() ? "" : " -P " + C.Password;
    EXPECT_EQ(RunCommand("unzip -tq" + Pass + " '" + Part + "' > /dev/null"), 0);
    EXPECT_EQ(RunCommand("unzip -tq" + Pass + " '" + AfterZip + "' > /dev/null"), 0);
    EXPECT_EQ(RunCommand("python3 -c \"import sys, zipfile\n"
                         "was, now = zipfile.ZipFile(sys.argv[1]), zipfile.ZipFile(sys.argv[2])\n"
                         "changed, new = int(sys.argv[3]), open(sys.argv[4], 'rb').read()\n"
                         "for z in (was, now): z.setpassword(b'secret')\n"
                         "assert now.testzip() is None\n"
                         "assert [i.orig_filename for i in now.infolist()] == [i.orig_filename for i in was.infolist()]\n"
                         "for n, (a, b) in enumerate(zip(was.infolist(), now.infolist())):\n"
                         "    assert now.read(b) == (new if n == changed else was.read(a)), a.orig_filename\n\" '" +
                         Part + "' '" + AfterZip + "' " + std::to_string(Changed) + " '" + (Dir / "new.DB") + "'"),
              0);
    Ref<IZipFile> Ours = OpenZipFile(AfterZip, "secret"), Theirs = OpenZipFile(Part, "secret");
    ASSERT_EQ(Ours->GetCount(), Theirs->GetCount());
    for (int I = 0; I < Ours->GetCount(); ++I) {
      EXPECT_EQ(Ours->GetEntry(I)->GetName(), Theirs->GetEntry(I)->GetName());
      EXPECT_EQ(Ours->GetEntry(I)->GetData(), size_t(I) == Changed ? NewContent : Theirs->GetEntry(I)->GetData()) << I;
    }
  }
}

// An archive of no entries (Python's zipfile writes its end record alone)
// opens with no files, and every road through it finds none; rebuilt, it
// stays an archive of no entries, as Python lists it.
TEST(CobaltArchive, AnArchiveOfNoEntriesOpensWithNoFiles) {
  TTempDir Dir;
  for (const char* Script : {"", "z.comment = b'nothing inside'"}) {
    SCOPED_TRACE(Script);
    const std::string File = PythonArchive(Dir.Path(), "empty.cbx", Script);
    TCobaltArchive A;
    ASSERT_NO_THROW(A.Open(File));
    EXPECT_EQ(A.GetFileCount(), 0);
    EXPECT_TRUE(A.GetEntryNames().empty());
    EXPECT_TRUE(A.GetFiles().empty());
    EXPECT_TRUE(A.ReadAll().empty());
    EXPECT_EQ(A.FindFile("Yss.DB"), -1);
    EXPECT_EQ(A.ExtractAll(Dir / "out"), 0);
    EXPECT_TRUE(fs::is_empty(Dir / "out"));
    A.Rebuild(std::vector<std::pair<int, std::string>>{});
    TCobaltArchive Again;
    ASSERT_NO_THROW(Again.Open(File));
    EXPECT_EQ(Again.GetFileCount(), 0);
    WriteWholeFile(Dir / "rebuilt.zip", ReadWholeFile(File).substr(CobaltMagicSize + CobaltUserDataSize));
    EXPECT_EQ(RunCommand("python3 -c \"import sys, zipfile; assert zipfile.ZipFile(sys.argv[1]).namelist() == []\" '" +
                         (Dir / "rebuilt.zip") + "'"),
              0);
  }
}

// Rebuilt from the folder, two entries of one file would both get the bytes
// of the one extracted last: the rebuild refuses them and writes nothing.
TEST(CobaltArchive, RebuildRefusesTwoEntriesOfOneFile) {
  TTempDir Dir;
  WriteCobaltArchive(Dir / "p.cbx", MakeCobaltUserData(0, 0),
                     {{"Yss.DB", std::string(4096, 'y')}, {"GljTotal.DB", "sum"}, {"YSS.DB", "garbage"}});
  const std::string Before = ReadWholeFile(Dir / "p.cbx");
  TCobaltArchive A;
  A.Open(Dir / "p.cbx");
  WriteWholeFile(Dir / "new.DB", "new");
  EXPECT_THROW(A.Rebuild({{A.FindFile("GljTotal.DB"), Dir / "new.DB"}}), ECobaltDuplicateEntry);
  A.ExtractAll(Dir / "work");
  EXPECT_THROW(A.Rebuild(Dir / "work"), ECobaltDuplicateEntry);
  EXPECT_EQ(ReadWholeFile(Dir / "p.cbx"), Before);
}

// An archive of one entry, stored or deflated, rebuilt with it changed.
TEST(CobaltArchive, RebuildOfAnArchiveOfOneEntry) {
  TTempDir Dir;
  const std::string Files[] = {
      [&] {
        WriteCobaltArchive(Dir / "deflated.cbx", MakeCobaltUserData(0, 4), {{"GljTotal.DB", "old"}});
        return Dir / "deflated.cbx";
      }(),
      PythonArchive(Dir.Path(), "stored.cbx", "z.writestr('GljTotal.DB', 'old', zipfile.ZIP_STORED)"),
  };
  WriteWholeFile(Dir / "new.DB", std::string(10000, 'n'));
  for (const std::string& File : Files) {
    SCOPED_TRACE(File);
    TCobaltArchive A;
    A.Open(File);
    A.Rebuild({{0, Dir / "new.DB"}});
    TCobaltArchive B;
    B.Open(File);
    ASSERT_EQ(B.GetFiles().size(), 1u);
    EXPECT_EQ(B.ReadEntry(0, ZipMaxEntryBytes), std::string(10000, 'n'));
    WriteWholeFile(Dir / "after.zip", ReadWholeFile(File).substr(200));
    EXPECT_EQ(RunCommand("cd '" + Dir.Path() + "' && unzip -tq after.zip >/dev/null"), 0);
  }
}

}  // namespace

// The zip part of a project archive is read as any archive is: one whose
// end records, directory or local headers tell more than one story (a
// ZIP64 end record spelt in a name, a directory hidden in an entry, records
// sharing or overlapping a header) is refused, and a sound one, also with
// bytes in front or counted by a ZIP64 end record, gives its entries.
TEST(CobaltArchive, AZipPartTellingMoreThanOneStoryIsRefused) {
  TTempDir Dir;
  for (const zipcrafted::TCrafted& C : zipcrafted::Cases()) {
    SCOPED_TRACE(C.What);
    const std::string File = Dir / "case.cbx";
    WriteWholeFile(File, std::string(CobaltArchiveMagic) + MakeCobaltUserData(0, 1) + C.Bytes);
    TCobaltArchive A;
    if (C.Entries.empty()) {
      EXPECT_THROW(A.Open(File), ECobaltArchive);
      continue;
    }
    A.Open(File);
    EXPECT_EQ(A.GetEntryNames(), C.Entries);
  }
}
