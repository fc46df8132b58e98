// What the conversion takes out of a project archive, through the loaded
// library: only the entries it reads, each within what its reader accepts.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "CobaltProjectFixture.h"
#include "ProjectTree.h"
#include "RepackedArchive.h"
#include "TestSupport.h"
#include "VelalinkHost.h"

namespace fs = std::filesystem;
using namespace cobalt_fixture;
using namespace velalink_host;

namespace {

using TEntries = std::vector<std::pair<std::string, std::string>>;

// A project with one more entry, which no reader of the conversion takes.
TEntries WithUnused(const std::string& Content) {
  TEntries E = TProject().Entries();
  E.push_back({"Unused.bin", Content});
  return E;
}

// A tree naming unit "u1.cbx" Times times below one level-2 node.
std::string TreeNaming(int Times) {
  std::vector<TProjectTreeSpec> Units;
  for (int I = 0; I < Times; ++I) Units.push_back({"U" + std::to_string(I), "单位" + std::to_string(I), "u1.cbx", 1, {}});
  return MakeProjectTreeXML({"R", "项目", "", 0, {{"A", "标段", "", 0, {{"B", "单项", "", 0, std::move(Units)}}}}});
}

struct TCase {
  const char* Name;
  const char* Source;  // file name: ".cbx" or ".cby"
  std::function<std::string(const std::string& Dir)> Bytes;
  int Result;
  std::string Box;  // a piece of the message box, "" for none
};

void Convert(const TCase& C) {
  SCOPED_TRACE(C.Name);
  THost H;
  const std::string Source = H.Dir / C.Source;
  WriteWholeFile(Source, C.Bytes(H.Dir.Path()));
  fs::create_directories(H.Dir / "out");
  const std::string Dest = H.Dir / "out/result.vela";
  WriteWholeFile(Dest, "earlier");
  testing::internal::CaptureStderr();
  const int Result = H.Run(Source, Dest, nullptr);
  const std::string Err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Result, C.Result);
  if (C.Box.empty()) {
    EXPECT_EQ(Err, "");
  } else {
    EXPECT_NE(Err.find(C.Box), std::string::npos) << Err;
  }
  if (Result < 0) {
    EXPECT_EQ(ReadWholeFile(Dest), "earlier");
  }
  EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
}

// An entry that the conversion does not read is neither inflated nor
// checked: a spoilt one or one claiming gigabytes costs nothing.
TEST(VelalinkArchive, EntriesTheConversionDoesNotReadAreNeverInflated) {
  const TCase Cases[] = {
      {"a single project with a spoilt unused entry", "p.cbx",
       [](const std::string& Dir) {
         return ArchiveBytes(Dir, WithUnused("unused content"), [](std::string& B) { SpoilEntryCRC(B, "Unused.bin"); });
       },
       1, ""},
      {"a single project with an unused entry claiming 3 GB", "p.cbx",
       [](const std::string& Dir) {
         return ArchiveBytes(Dir, WithUnused(RandomBytes(3 << 20)),
                             [](std::string& B) { DeclareEntrySize(B, "Unused.bin", 3000000000u); });
       },
       1, ""},
      {"a multi-project archive naming one unit three times, spoilt entries unused in both", "m.cby",
       [](const std::string& Dir) {
         const std::string Unit =
             ArchiveBytes(Dir, WithUnused(RandomBytes(3 << 20)), [](std::string& B) {
               DeclareEntrySize(B, "Unused.bin", 3000000000u);
             });
         return ArchiveBytes(Dir, {{"ProjectTree.dat", TreeNaming(3)}, {"u1.cbx", Unit}, {"Other.bin", "other"}},
                             [](std::string& B) { SpoilEntryCRC(B, "Other.bin"); });
       },
       2, ""},
  };
  for (const TCase& C : Cases) Convert(C);
}

// An entry whose name comes back to the folder itself names no file, not
// one outside the folder: the archive converts, in a unit too.
TEST(VelalinkArchive, AnEntryNamingTheFolderItselfIsNoFile) {
  auto WithFolders = [] {
    TEntries E = TProject().Entries();
    E.insert(E.begin(), {"a/..", "a"});
    E.push_back({"Sub\\b\\..", "b"});
    E.push_back({"c/d/../..", "c"});
    return E;
  };
  const TCase Cases[] = {
      {"a single project", "p.cbx", [&](const std::string& Dir) { return ArchiveBytes(Dir, WithFolders()); }, 1, ""},
      {"a multi-project archive and its unit", "m.cby",
       [&](const std::string& Dir) {
         return ArchiveBytes(Dir, {{"x/..", "x"}, {"ProjectTree.dat", TreeNaming(1)},
                                   {"u1.cbx", ArchiveBytes(Dir, WithFolders())}});
       },
       2, ""},
  };
  for (const TCase& C : Cases) Convert(C);
}

// An entry that is read may be no larger than its reader accepts; a larger
// one is refused before it is inflated, with a message naming it.
TEST(VelalinkArchive, AnEntryLargerThanItsReaderAcceptsIsRefusedNamingIt) {
  auto Claiming = [](const std::string& Name, size_t Stored, uint32_t Claimed) {
    return [=](const std::string& Dir) {
      TEntries E = TProject().Entries();
      for (auto& [N, Content] : E)
        if (N == Name) Content = RandomBytes(Stored);
      return ArchiveBytes(Dir, E, [&](std::string& B) { DeclareEntrySize(B, Name, Claimed); });
    };
  };
  const TCase Cases[] = {
      {"flags of more than 1 MiB", "p.cbx", Claiming("DataInfo.bin", 4096, (1u << 20) + 1), -13,
       "文件 p.cbx 中的 DataInfo.bin 解压后有 1048577 字节，超过了可以读取的上限 1048576 字节"},
      {"cost tables of more than 64 MiB", "p.cbx", Claiming("CostTable.ctf", 70 << 10, (64u << 20) + 1), -13,
       "p.cbx 中的 CostTable.ctf"},
      {"a table larger than a table can be", "p.cbx", Claiming("Yss.DB", 2200 << 10, 2200000000u), -13,
       "p.cbx 中的 Yss.DB 解压后有 2200000000 字节"},
      {"a tree of more than 64 MiB", "m.cby",
       [](const std::string& Dir) {
         return ArchiveBytes(Dir, {{"ProjectTree.dat", RandomBytes(70 << 10)}},
                             [](std::string& B) { DeclareEntrySize(B, "ProjectTree.dat", (64u << 20) + 1); });
       },
       -13, "m.cby 中的 ProjectTree.dat"},
      {"a unit's table larger than a table can be", "m.cby",
       [](const std::string& Dir) {
         TEntries E = TProject().Entries();
         for (auto& [N, Content] : E)
           if (N == "GlFx.DB") Content = RandomBytes(2200 << 10);
         const std::string Unit =
             ArchiveBytes(Dir, E, [](std::string& B) { DeclareEntrySize(B, "GlFx.DB", 2200000000u); });
         return ArchiveBytes(Dir, {{"ProjectTree.dat", TreeNaming(2)}, {"u1.cbx", Unit}});
       },
       -13, "m.cby 中的 u1.cbx/GlFx.DB"},
  };
  for (const TCase& C : Cases) Convert(C);
}

// A project whose zip part another writer packed with ZIP64 fields in its
// entries (sizes at their markers, the values in the extra block; written
// into a pipe, descriptors of 8-byte sizes) converts as one of our own
// does, and so does a multi-project archive packed so around such a unit.
TEST(VelalinkArchive, AProjectRepackedWithZip64FieldsConverts) {
  for (const TRepacker& R : Repackers) {
    Convert({R.Name, "p.cbx",
             [&](const std::string& Dir) { return RepackedArchiveBytes(Dir, TProject().Entries(), R.Command); }, 1,
             ""});
    Convert({R.Name, "m.cby",
             [&](const std::string& Dir) {
               const std::string Unit = RepackedArchiveBytes(Dir, TProject().Entries(), R.Command);
               return RepackedArchiveBytes(Dir, {{"ProjectTree.dat", TreeNaming(1)}, {"u1.cbx", Unit}}, R.Command);
             },
             2, ""});
  }
}

}  // namespace
