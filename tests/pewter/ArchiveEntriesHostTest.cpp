// What re-pricing takes out of a project archive and puts back, through the
// loaded libPewter.so: two entries of one file are refused before anything
// is written, entries nobody changes go back as they were stored, and an
// entry larger than its reader accepts is refused naming it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "PewterFixture.h"
#include "RepackedArchive.h"

namespace fs = std::filesystem;
using namespace pewter_fixture;

namespace {

using TEntries = std::vector<std::pair<std::string, std::string>>;

TEntries CementAndSteelWith(const TEntries& More) {
  TEntries E = CementAndSteel().Entries();
  E.insert(E.end(), More.begin(), More.end());
  return E;
}

// A ".cby" of one unit "u1.cbx", named Times times by the tree.
std::string CbyOf(const std::string& Dir, const std::string& Unit, int Times, const TEntries& More = {},
                  const std::function<void(std::string&)>& Patch = {}) {
  std::vector<TProjectTreeSpec> Units;
  for (int I = 0; I < Times; ++I) Units.push_back({"U" + std::to_string(I), "单位" + std::to_string(I), "u1.cbx", 1, {}});
  TEntries E{{"ProjectTree.dat", MakeProjectTreeXML(TreeOf(std::move(Units)))}, {"u1.cbx", Unit}};
  E.insert(E.end(), More.begin(), More.end());
  return ArchiveBytes(Dir, E, Patch);
}

// Entry Name of the archive bytes, read by the zip reader itself without
// touching the others.
std::string EntryOf(const std::string& Bytes, const std::string& Name) {
  TMemoryStream Stream(Bytes.substr(CobaltMagicSize + CobaltUserDataSize));
  Ref<IZipFile> Zip = NewZipFile();
  Zip->LoadFromStream(&Stream);
  const int I = Zip->IndexOf(Name);
  return I < 0 ? std::string() : Zip->GetEntry(I)->GetData();
}

// (name, price) of the summary rows of a single project's archive bytes.
std::vector<std::pair<std::string, double>> PricesOf(const std::string& Bytes) {
  TParadoxTable T;
  T.OpenFromBytes(EntryOf(Bytes, "GljTotal.DB"));
  std::vector<std::pair<std::string, double>> Rows;
  for (T.First(); !T.Eof(); T.Next()) Rows.push_back({T.FieldByName("Name").AsString(), T.FieldByName("Price").AsFloat()});
  return Rows;
}

struct TCase {
  const char* Name;
  const char* Source;  // ".cbx" or ".cby"
  std::function<std::string(const std::string& Dir)> Bytes;
  int Result;
  std::string Box;  // a piece of the message box, "" for none
};

// Runs the case re-pricing "水泥" at 2.5; answers the source's bytes after.
std::string Calculate(TPewterHost& H, const TCase& C, const std::string& Dir) {
  const std::string Source = Dir + "/" + C.Source;
  fs::create_directories(Dir + "/out");
  WriteWholeFile(Source, C.Bytes(Dir));
  WriteWholeFile(Dir + "/out/d.vela", "earlier model");
  const std::string Before = ReadWholeFile(Source);
  const TPrices Cement{{"水泥", 2.5}};
  testing::internal::CaptureStderr();
  const int Result = H.Calculate(Source, Dir + "/out/d.vela", Cement.List());
  const std::string Err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Result, C.Result);
  if (C.Box.empty()) {
    EXPECT_EQ(Err, "");
  } else {
    EXPECT_NE(Err.find(C.Box), std::string::npos) << Err;
  }
  if (Result < 0) {
    EXPECT_TRUE(ReadWholeFile(Source) == Before) << "the source was rewritten";
    EXPECT_EQ(ReadWholeFile(Dir + "/out/d.vela"), "earlier model");
  }
  EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
  return ReadWholeFile(Source);
}

// Extracted, the later of two entries of one file replaces the earlier; the
// archive rebuilt from the folder would hold its bytes twice and the sound
// one nowhere. Such an archive is refused before anything is written.
TEST(PewterArchive, TwoEntriesOfOneFileAreRefusedBeforeAnythingIsWritten) {
  const std::string Garbage = "garbage";
  auto Cbx = [&](TEntries More, std::function<void(std::string&)> Patch = {}) {
    return [=](const std::string& Dir) { return ArchiveBytes(Dir, CementAndSteelWith(More), Patch); };
  };
  const TCase Cases[] = {
      {"a table twice, the later garbage", "p.cbx", Cbx({{"Yss.DB", Garbage}}), -7,
       "文件 p.cbx 中有多个名为 Yss.DB 的文件，无法确定应以哪一个为准。价格未更新，文件未作任何改动。"},
      {"names differing in letter case only", "p.cbx", Cbx({{"YSS.db", Garbage}}), -7, "名为 YSS.db 的文件"},
      {"a name with a \".\" part", "p.cbx", Cbx({{"./Yss.DB", Garbage}}), -7, "名为 ./Yss.DB 的文件"},
      {"the re-priced table itself, by way of \"..\"", "p.cbx", Cbx({{"Sub/../GljTotal.DB", Garbage}}), -7,
       "名为 Sub/../GljTotal.DB 的文件"},
      {"names differing in the separator only", "p.cbx",
       Cbx({{"Sub/x.DB", "a"}, {"Sub|x.DB", "b"}},
           [](std::string& B) {
             for (size_t At = B.find("Sub|x.DB"); At != std::string::npos; At = B.find("Sub|x.DB", At + 1))
               B[At + 3] = '\\';
           }),
       -7, "名为 Sub\\x.DB 的文件"},
      {"a unit archive twice in a multi-project archive", "m.cby",
       [](const std::string& Dir) {
         const std::string Unit = ArchiveBytes(Dir, CementAndSteel().Entries());
         return CbyOf(Dir, Unit, 1, {{"U1.CBX", Unit}});
       },
       -7, "文件 m.cby 中有多个名为 U1.CBX 的文件"},
      {"a table twice in a unit", "m.cby",
       [=](const std::string& Dir) { return CbyOf(Dir, ArchiveBytes(Dir, CementAndSteelWith({{"Yss.DB", Garbage}})), 1); },
       -7, "文件 m.cby 中有多个名为 u1.cbx/Yss.DB 的文件"},
      // Not one file: the same name in another folder.
      {"one name in two folders", "p.cbx", Cbx({{"Sub/Yss.DB", Garbage}}), 1, ""},
  };
  TPewterHost H;
  int N = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Dir = H.Dir / ("case" + std::to_string(++N));
    const std::string After = Calculate(H, C, Dir);
    if (C.Result == 1) {
      EXPECT_EQ(PricesOf(After)[0], std::make_pair(std::string("水泥"), 2.5));
    }
  }
}

// Only the summary is taken out and put back: every other entry goes into
// the saved archive as it was stored, even one that is spoilt or claims
// gigabytes, which is never inflated.
TEST(PewterArchive, EntriesNobodyChangesGoBackAsTheyWereStored) {
  auto Spoil = [](std::string& B) {
    SpoilEntryCRC(B, "Spoilt.bin");
    DeclareEntrySize(B, "Huge.bin", 3000000000u);
  };
  const TEntries Unused{{"Spoilt.bin", "spoilt"}, {"Huge.bin", RandomBytes(3 << 20)}};
  TPewterHost H;
  {
    SCOPED_TRACE("single project");
    const std::string Dir = H.Dir / "cbx";
    std::string Before;
    const std::string After = Calculate(H,
                                        {"", "p.cbx",
                                         [&](const std::string& D) {
                                           return Before = ArchiveBytes(D, CementAndSteelWith(Unused), Spoil);
                                         },
                                         1, ""},
                                        Dir);
    for (const char* Name : {"Spoilt.bin", "Huge.bin", "Yss.DB", "CostTable.ctf"}) {
      EXPECT_NE(StoredEntry(Before, Name), "") << Name;
      EXPECT_EQ(StoredEntry(After, Name), StoredEntry(Before, Name)) << Name;
    }
    EXPECT_EQ(PricesOf(After)[0], std::make_pair(std::string("水泥"), 2.5));
    EXPECT_TRUE(fs::exists(Dir + "/out/d.vela"));
  }
  {
    SCOPED_TRACE("multi-project archive naming its unit twice");
    const std::string Dir = H.Dir / "cby";
    std::string Unit, Before;
    const std::string After = Calculate(H,
                                        {"", "m.cby",
                                         [&](const std::string& D) {
                                           Unit = ArchiveBytes(D, CementAndSteelWith(Unused), Spoil);
                                           return Before = CbyOf(D, Unit, 2, {{"Other.bin", "other"}},
                                                                 [](std::string& B) { SpoilEntryCRC(B, "Other.bin"); });
                                         },
                                         1, ""},
                                        Dir);
    EXPECT_EQ(StoredEntry(After, "Other.bin"), StoredEntry(Before, "Other.bin"));
    const std::string NewUnit = EntryOf(After, "u1.cbx");
    for (const char* Name : {"Spoilt.bin", "Huge.bin", "Yss.DB"})
      EXPECT_EQ(StoredEntry(NewUnit, Name), StoredEntry(Unit, Name)) << Name;
    EXPECT_EQ(PricesOf(NewUnit)[0], std::make_pair(std::string("水泥"), 2.5));
  }
}

// An entry whose name comes back to the folder ("a/..", "Sub/b/..") names
// no file, not one outside the folder: the project is re-priced and such an
// entry goes back as it was stored.
TEST(PewterArchive, AnEntryNamingTheFolderItselfIsNoFileAndStaysAsStored) {
  const TEntries Folders{{"a/..", "a"}, {"Sub\\b\\..", "b"}, {"c/d/../..", "c"}};
  TPewterHost H;
  struct TCase {
    const char* Name;
    bool Multi;
  } Cases[] = {{"single project", false}, {"multi-project archive", true}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Dir = H.Dir / (C.Multi ? "cby" : "cbx");
    std::string Unit, Before;
    const std::string After = Calculate(H,
                                        {"", C.Multi ? "m.cby" : "p.cbx",
                                         [&](const std::string& D) {
                                           Unit = ArchiveBytes(D, CementAndSteelWith(Folders));
                                           return Before = C.Multi ? CbyOf(D, Unit, 1, {{"x/..", "x"}}) : Unit;
                                         },
                                         1, ""},
                                        Dir);
    const std::string NewUnit = C.Multi ? EntryOf(After, "u1.cbx") : After;
    for (const auto& [Name, Content] : Folders) EXPECT_EQ(StoredEntry(NewUnit, Name), StoredEntry(Unit, Name)) << Name;
    if (C.Multi) {
      EXPECT_EQ(StoredEntry(After, "x/.."), StoredEntry(Before, "x/.."));
    }
    EXPECT_EQ(PricesOf(NewUnit)[0], std::make_pair(std::string("水泥"), 2.5));
    EXPECT_TRUE(fs::exists(Dir + "/out/d.vela"));
  }
}

TEST(PewterArchive, ASummaryLargerThanATableCanBeIsRefusedNamingIt) {
  auto Claiming = [](const std::string& Dir) {
    TEntries E = CementAndSteel().Entries();
    for (auto& [N, Content] : E)
      if (N == "GljTotal.DB") Content = RandomBytes(2200 << 10);
    return ArchiveBytes(Dir, E, [](std::string& B) { DeclareEntrySize(B, "GljTotal.DB", 2200000000u); });
  };
  // Random bytes begin no table: past a header's most, nothing is of use.
  const TCase Cases[] = {
      {"single project", "p.cbx", Claiming, -13,
       "文件 p.cbx 中的 GljTotal.DB 解压后有 2200000000 字节，超过了可以读取的上限 65535 字节"},
      {"a unit of a multi-project archive", "m.cby",
       [&](const std::string& Dir) { return CbyOf(Dir, Claiming(Dir), 1); }, -13,
       "文件 m.cby 中的 u1.cbx/GljTotal.DB 解压后有 2200000000 字节"},
  };
  TPewterHost H;
  int N = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Calculate(H, C, H.Dir / ("case" + std::to_string(++N)));
  }
}

// A project whose zip part another writer packed with ZIP64 fields in its
// entries (sizes at their markers, the values in the extra block; written
// into a pipe, descriptors of 8-byte sizes) is re-priced as one of our own
// is, and so is a unit of a multi-project archive packed so.
TEST(PewterArchive, AProjectRepackedWithZip64FieldsIsRePriced) {
  TPewterHost H;
  int N = 0;
  for (const TRepacker& R : Repackers) {
    SCOPED_TRACE(R.Name);
    const std::string Cbx = Calculate(H,
                                      {"single project", "p.cbx",
                                       [&](const std::string& D) {
                                         return RepackedArchiveBytes(D, CementAndSteel().Entries(), R.Command);
                                       },
                                       1, ""},
                                      H.Dir / ("cbx" + std::to_string(++N)));
    EXPECT_EQ(PricesOf(Cbx)[0], std::make_pair(std::string("水泥"), 2.5));
    const std::string Cby = Calculate(
        H,
        {"multi-project archive", "m.cby",
         [&](const std::string& D) {
           const std::string Unit = RepackedArchiveBytes(D, CementAndSteel().Entries(), R.Command);
           const TEntries E{{"ProjectTree.dat", MakeProjectTreeXML(TreeOf({{"U0", "单位", "u1.cbx", 1, {}}}))},
                            {"u1.cbx", Unit}};
           return RepackedArchiveBytes(D, E, R.Command);
         },
         1, ""},
        H.Dir / ("cby" + std::to_string(N)));
    EXPECT_EQ(PricesOf(EntryOf(Cby, "u1.cbx"))[0], std::make_pair(std::string("水泥"), 2.5));
  }
}

}  // namespace
