// What a project's size costs the converters, each call in a process of its
// own (ConverterCall, as an outside host makes it):
//   - a single project of many files beside its tables costs their number in
//     proportion: eight times the files take well under eight times eight
//     the processor time, converted or re-priced, and the results are those
//     of the project without them;
//   - a multi-project archive's tree is read in memory near its size: a tree
//     of tens of megabytes adds a few times its size to the call's peak,
//     converted or re-priced (read, written back and read again), and the
//     results are those of a small tree.
// Processor time, not wall time, and the least of a few runs: a busy
// machine stretches neither by the factor the square of the files would.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "ChildPeak.h"
#include "PewterFixture.h"

namespace fs = std::filesystem;
using namespace pewter_fixture;

// Named: the test programs are built as unity files.
namespace converter_growth {

// The build's library folder, or the one named by CONVERTER_GROWTH_LIB
// (another build, to compare).
std::string LibraryFolder() {
  const char* Env = std::getenv("CONVERTER_GROWTH_LIB");
  return Env && *Env ? Env : OSTRA_CONVERTERS_DIR;
}

struct TMode {
  const char* Name;
  std::vector<std::string> Args;  // after the library folder, source and destination
};
const TMode Convert{"convert", {}}, RePrice{"calculate", {"水泥", "2.5"}};
// By its name: the loops below walk copies of the modes.
bool IsRePrice(const TMode& M) { return std::strcmp(M.Name, RePrice.Name) == 0; }

// One call on a fresh copy of Made, into an empty folder Out. The checker's
// quarantine of freed memory is turned off, so that the peak is what the
// call holds.
child_peak::TChildRun Call(const TMode& M, const std::string& Made, const std::string& Source,
                           const std::string& Out) {
  fs::copy_file(Made, Source, fs::copy_options::overwrite_existing);
  fs::remove_all(Out);
  fs::create_directories(Out);
  std::vector<std::string> Argv{CONVERTER_CALL, M.Name, LibraryFolder(), Source, Out + "/d.vela"};
  Argv.insert(Argv.end(), M.Args.begin(), M.Args.end());
  const child_peak::TChildRun Run = child_peak::Run(
      Argv, {.Env = {"ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0"}, .MergeErrors = true, .CpuSeconds = 120,
             .KillSeconds = 300, .KillMiB = 4096});
  std::fputs(Format("%s %s: %.2f s processor, %.1f MiB, result %d\n", M.Name, ExtractFileName(Made).c_str(),
                    Run.ProcessorSeconds, Run.PeakMiB, Run.ExitCode)
                 .c_str(),
             stdout);
  return Run;
}

// Every file below Dir by its name, with its bytes.
std::map<std::string, std::string> FilesOf(const std::string& Dir) {
  std::map<std::string, std::string> Files;
  for (const auto& E : fs::directory_iterator(Dir)) Files[E.path().filename().string()] = ReadWholeFile(E.path());
  return Files;
}

// A project archive of the entries, each deflated as stored blocks: the
// converters inflate every entry as they would a packed one, and tens of
// thousands of entries are written without a compressor set up for each.
void WriteStoredDeflate(const std::string& File, const std::vector<std::pair<std::string, std::string>>& Entries) {
  // No ZIP64 records: the counts and offsets must fit their fields.
  if (Entries.size() >= 0xFFFF) throw std::length_error("too many entries for an archive without ZIP64");
  std::string Zip, Directory;
  auto Put16 = [](std::string& S, uint32_t V) {
    S += char(V & 0xFF);
    S += char((V >> 8) & 0xFF);
  };
  auto Put32 = [&](std::string& S, uint32_t V) {
    Put16(S, V & 0xFFFF);
    Put16(S, V >> 16);
  };
  for (const auto& Entry : Entries) {
    const std::string &Name = Entry.first, &Content = Entry.second;
    std::string Packed;
    for (size_t At = 0;;) {
      const size_t Size = std::min<size_t>(Content.size() - At, 0xFFFF);
      Packed += char(At + Size == Content.size() ? 1 : 0);
      Put16(Packed, uint32_t(Size));
      Put16(Packed, uint32_t(~Size & 0xFFFF));
      Packed.append(Content, At, Size);
      At += Size;
      if (At == Content.size()) break;
    }
    const uint32_t Crc =
        uint32_t(crc32(0, reinterpret_cast<const Bytef*>(Content.data()), uInt(Content.size())));
    const uint32_t Offset = uint32_t(Zip.size());
    // Version, flags, method, time, date, CRC, sizes, name and extra lengths.
    auto Common = [&](std::string& S) {
      Put16(S, 20), Put16(S, 0), Put16(S, 8), Put16(S, 0x3905), Put16(S, 0x58A6), Put32(S, Crc);
      Put32(S, uint32_t(Packed.size())), Put32(S, uint32_t(Content.size()));
      Put16(S, uint32_t(Name.size())), Put16(S, 0);
    };
    Put32(Zip, 0x04034B50);
    Common(Zip);
    Zip += Name;
    Zip += Packed;
    Put32(Directory, 0x02014B50);
    Put16(Directory, 20);
    Common(Directory);
    Put16(Directory, 0), Put16(Directory, 0), Put16(Directory, 0), Put32(Directory, 0), Put32(Directory, Offset);
    Directory += Name;
  }
  const uint32_t At = uint32_t(Zip.size());
  Zip += Directory;
  Put32(Zip, 0x06054B50), Put16(Zip, 0), Put16(Zip, 0);
  Put16(Zip, uint32_t(Entries.size())), Put16(Zip, uint32_t(Entries.size()));
  Put32(Zip, uint32_t(Directory.size())), Put32(Zip, At), Put16(Zip, 0);
  if (Zip.size() >= 0xFFFFFFFFu) throw std::length_error("an archive too large for its offsets without ZIP64");
  std::ofstream Out(File, std::ios::binary | std::ios::trunc);
  Out.write(CobaltArchiveMagic, CobaltMagicSize);
  Out << MakeCobaltUserData(0, 1) << Zip;
  if (!Out.flush()) throw std::runtime_error("cannot write " + File);
}

// The test project and Count files "f<N>.txt" at its top, or in Folder.
std::string ManyFiles(const std::string& File, int Count, const std::string& Folder = "") {
  std::vector<std::pair<std::string, std::string>> Entries = CementAndSteel().Entries();
  Entries.reserve(Entries.size() + size_t(Count));
  for (int I = 0; I < Count; ++I)
    Entries.push_back({Folder + "f" + std::to_string(I) + ".txt", "file " + std::to_string(I)});
  WriteStoredDeflate(File, Entries);
  return File;
}

// Each look-up of a project file is one probe of the archive's index, so
//   - files at the top, where the tables are looked for, cost no more than
//     as many files in a folder, which no look-up could ever find;
//   - eight times the files cost at most eight times the time (less: the
//     project's own conversion is the same); their square would cost 64.
// (Their square showed from some ten thousand files on: at 32,000 files at
// the top cost three and a half times as much as in a folder, at 60,000
// over seven times.)
TEST(ConverterGrowth, ASingleProjectOfManyFilesCostsTheirNumberInProportion) {
  TTempDir Dir;
  constexpr int Few = 5000, Many = 40000;
  constexpr double MostGrowth = 20, MostTopOverFolder = 2;
  const std::string Plain = ManyFiles(Dir / "plain.cbx", 0);
  const std::string FewFiles = ManyFiles(Dir / "few.cbx", Few);
  const std::string ManyFilesMade = ManyFiles(Dir / "many.cbx", Many);
  const std::string InFolder = ManyFiles(Dir / "folder.cbx", Many, "files/");
  for (const TMode& M : {Convert, RePrice}) {
    SCOPED_TRACE(M.Name);
    const std::string Source = Dir / "p.cbx";
    // What the project converts or re-prices to without the files.
    ASSERT_EQ(Call(M, Plain, Source, Dir / "plain-out").ExitCode, 1);
    const auto Expected = FilesOf(Dir / "plain-out");
    const std::string PlainResult = ReadWholeFile(Source);

    auto Least = [&](const std::string& Made, int Runs, double Seconds = 1e9) {
      for (int I = 0; I < Runs; ++I) {
        const child_peak::TChildRun Run = Call(M, Made, Source, Dir / "out");
        EXPECT_EQ(Run.ExitCode, 1) << Run.Output;
        EXPECT_FALSE(Run.Killed);
        Seconds = std::min(Seconds, Run.ProcessorSeconds);
      }
      return Seconds;
    };
    const double FewSeconds = Least(FewFiles, 3);
    double FolderSeconds = Least(InFolder, 1);
    double ManySeconds = Least(ManyFilesMade, 1);
    // Again only when the first runs look square: a disturbed run is not
    // taken for the cost.
    if (ManySeconds / FewSeconds >= MostGrowth || ManySeconds / FolderSeconds >= MostTopOverFolder) {
      FolderSeconds = Least(InFolder, 2, FolderSeconds);
      ManySeconds = Least(ManyFilesMade, 2, ManySeconds);
    }
    EXPECT_LT(ManySeconds / FolderSeconds, MostTopOverFolder)
        << ManySeconds << " s for " << Many << " files at the top, " << FolderSeconds << " s in a folder";
    EXPECT_LT(ManySeconds / FewSeconds, MostGrowth)
        << FewSeconds << " s for " << Few << " files, " << ManySeconds << " s for " << Many;

    // The files change nothing of the result, and a re-priced project keeps
    // each of them as it was.
    EXPECT_EQ(FilesOf(Dir / "out"), Expected);
    // Converted, the source is untouched; re-priced, it is read back.
    if (!IsRePrice(M)) {
      EXPECT_TRUE(ReadWholeFile(Source) == ReadWholeFile(ManyFilesMade)) << "the source was rewritten";
      continue;
    }
    TCobaltArchive Result;
    Result.Open(Source);
    EXPECT_EQ(Result.GetFileCount(), int(CementAndSteel().Entries().size()) + Many);
    for (const int I : {0, Many / 2, Many - 1}) {
      const int Entry = Result.FindFile("f" + std::to_string(I) + ".txt");
      ASSERT_GE(Entry, 0) << I;
      EXPECT_EQ(Result.ReadEntry(Entry, 100), "file " + std::to_string(I));
    }
    // The summary, taken out of the result alone, as the project without
    // the files has it.
    const int Summary = Result.FindFile("GljTotal.DB");
    ASSERT_GE(Summary, 0);
    WriteCobaltArchive(Dir / "summary-result.cbx", MakeCobaltUserData(0, 1),
                       {{"GljTotal.DB", Result.ReadEntry(Summary, int64_t(1) << 30)}});
    WriteWholeFile(Dir / "plain-result.cbx", PlainResult);
    const std::vector<TSummaryRow> Rows = SummaryOf(Dir / "summary-result.cbx", Dir);
    EXPECT_EQ(Rows, SummaryOf(Dir / "plain-result.cbx", Dir));
    ASSERT_FALSE(Rows.empty());
    EXPECT_EQ(Rows[0].Price, 2.5);
  }
}

// A tree R / A / B / the unit "u1.cbx", costs 1, the unit's node holding
// Below; the unit is the test project.
std::string TreeText(const std::string& Below) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ProjectTree><Node Name=\"R\" Caption=\"项目\" SavedCost=\"1\">"
         "<Node Name=\"A\" Caption=\"标段\" SavedCost=\"1\"><Node Name=\"B\" Caption=\"单项\" SavedCost=\"1\">"
         "<Node Name=\"U1\" Caption=\"土建\" Id=\"u1.cbx\" SavedCost=\"1\"" +
         (Below.empty() ? std::string("/>") : ">" + Below + "</Node>") + "</Node></Node></Node></ProjectTree>";
}

// About MiB of nodes as a real tree's: names, captions (one with markup
// escaped) and costs that vary, a tenth of them of cents that end in 0
// ("12.50", "7.00"), some nodes with nodes below them. It packs about 8 to
// 1, well inside what the tree's bound lets through. The numbers are drawn
// one by one, in order, so that every compiler makes the same tree (the
// order in which a call's arguments are worked out is the compiler's), and
// from the generator's high bits (its low bit alternates, and a cost drawn
// from it would never end in 0).
std::string Below(int MiB) {
  std::string S;
  uint32_t Seed = 99;
  auto Next = [&](uint32_t Bound) { return ((Seed = Seed * 1103515245u + 12345u) >> 16) % Bound; };
  for (int I = 0; S.size() < size_t(MiB) << 20; ++I) {
    const uint32_t Item = Next(1000), Part = Next(100), Yuan = Next(100000), Cents = Next(100);
    S += Format("<Node Name=\"N%d\" Caption=\"分项%u &amp; &lt;%u&gt;\" SavedCost=\"%u.%02u\"", I, Item, Part,
                Yuan, Cents);
    S += I % 10 == 0 ? "><Node Name=\"x\"/><Node/></Node>" : "/>";
  }
  return S;
}

// A tree's text with its costs taken out, and the costs by value: a cost is
// written back in the shortest form of its value ("12.50" as "12.5"), every
// other byte as it was read.
struct TCostsApart {
  std::string Rest;
  std::vector<double> Costs;
};
TCostsApart CostsApart(const std::string& Tree) {
  static const std::string Key = "SavedCost=\"";
  TCostsApart R;
  R.Rest.reserve(Tree.size());
  size_t From = 0;
  for (size_t At = Tree.find(Key); At != std::string::npos; At = Tree.find(Key, From)) {
    const size_t Begin = At + Key.size(), End = std::min(Tree.find('"', Begin), Tree.size());
    R.Rest.append(Tree, From, Begin - From);
    double Value = std::nan("");
    const auto [Ptr, Error] = std::from_chars(Tree.data() + Begin, Tree.data() + End, Value);
    R.Costs.push_back(Error == std::errc() && Ptr == Tree.data() + End ? Value : std::nan(""));
    From = End;
  }
  R.Rest.append(Tree, From);
  return R;
}

TEST(ConverterGrowth, AProjectTreeIsReadInMemoryNearItsSize) {
  TTempDir Dir;
  constexpr int TreeMiB = 12;
  const std::string Unit = ArchiveBytes(Dir, CementAndSteel());
  auto Cby = [&](const std::string& File, const std::string& Tree) {
    WriteCobaltArchive(File, MakeCobaltUserData(0, 1), {{"ProjectTree.dat", Tree}, {"u1.cbx", Unit}});
    return File;
  };
  const std::string Large = TreeText(Below(TreeMiB));
  const std::string Small = Cby(Dir / "small.cby", TreeText(""));
  const std::string Big = Cby(Dir / "big.cby", Large);
  const double LargeMiB = double(Large.size()) / double(1 << 20);
  // What the call may hold besides what it holds for a small tree: reading
  // takes the tree's text and its nodes; re-pricing writes it back and
  // reads the new archive's tree again before the old one is let go.
  const struct {
    TMode Mode;
    int Result;
    double MostTimesTree;
  } Cases[] = {{Convert, 2, 3.5}, {RePrice, 1, 5}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Mode.Name);
    const std::string Source = Dir / "m.cby";
    const child_peak::TChildRun SmallRun = Call(C.Mode, Small, Source, Dir / "small-out");
    ASSERT_EQ(SmallRun.ExitCode, C.Result) << SmallRun.Output;
    const auto Expected = FilesOf(Dir / "small-out");
    const child_peak::TChildRun BigRun = Call(C.Mode, Big, Source, Dir / "big-out");
    ASSERT_EQ(BigRun.ExitCode, C.Result) << BigRun.Output;
    EXPECT_FALSE(BigRun.Killed);
    EXPECT_TRUE(BigRun.PeakReported);
    EXPECT_LT(BigRun.PeakMiB - SmallRun.PeakMiB, C.MostTimesTree * LargeMiB)
        << SmallRun.PeakMiB << " MiB with a small tree, " << BigRun.PeakMiB << " MiB with " << LargeMiB << " MiB";
    // The nodes below the unit change no model.
    EXPECT_EQ(FilesOf(Dir / "big-out"), Expected);
    if (!IsRePrice(C.Mode)) continue;
    // Written back, the tree is the one read but for the four new costs:
    // the unit's total, and the sums above it.
    TCobaltArchive A;
    A.Open(Source);
    const std::string Tree = A.ReadEntry(A.FindFile("ProjectTree.dat"), int64_t(1) << 30);
    const std::string UnitTag = "<Node Name=\"U1\" Caption=\"土建\" Id=\"u1.cbx\" SavedCost=\"";
    const size_t At = Tree.find(UnitTag);
    ASSERT_NE(At, std::string::npos);
    const std::string Cost = Tree.substr(At + UnitTag.size(), Tree.find('"', At + UnitTag.size()) - At - UnitTag.size());
    EXPECT_NE(Cost, "1");
    std::string Expect = Large;
    for (const char* Tag : {"<Node Name=\"R\" Caption=\"项目\" SavedCost=\"", "<Node Name=\"A\" Caption=\"标段\" SavedCost=\"",
                            "<Node Name=\"B\" Caption=\"单项\" SavedCost=\"", UnitTag.c_str()})
      Expect.replace(Expect.find(Tag) + std::strlen(Tag), 1, Cost);
    // Not shown: megabytes; the first cost that differs is.
    const TCostsApart Got = CostsApart(Tree), Want = CostsApart(Expect);
    EXPECT_EQ(Got.Rest.size(), Want.Rest.size());
    EXPECT_TRUE(Got.Rest == Want.Rest) << "the tree lost or changed more than costs";
    ASSERT_EQ(Got.Costs.size(), Want.Costs.size());
    const auto Differ = std::mismatch(Got.Costs.begin(), Got.Costs.end(), Want.Costs.begin());
    EXPECT_TRUE(Differ.first == Got.Costs.end())
        << "cost " << Differ.first - Got.Costs.begin() << ": " << *Differ.first << ", read as " << *Differ.second;
  }
}

// Count bare nodes nested at random, as a tree of no real project holds
// them: a few bytes of file each, and packed well inside the tree's bound.
std::string BareNodes(int64_t Count) {
  std::string S;
  int Depth = 0;
  uint32_t Seed = 3;
  for (int64_t N = 0; N < Count;) {
    const uint32_t R = (Seed = Seed * 1103515245u + 12345u) >> 16;
    if (R % 4 == 0 && Depth > 0) {
      S += "</Node>";
      --Depth;
    } else if (R % 4 == 1 && Depth < 100) {
      S += "<Node>";
      ++Depth;
      ++N;
    } else {
      S += "<Node/>";
      ++N;
    }
  }
  for (; Depth > 0; --Depth) S += "</Node>";
  return S;
}

// A tree of more nodes than any real project's is refused before its nodes
// take their memory, with a message that names the file and says why; the
// source and an earlier destination stay as they were. One node fewer is
// read as any tree.
TEST(ConverterGrowth, ATreeOfMoreNodesThanRealProjectsHaveIsRefused) {
  TTempDir Dir;
  const std::string Unit = ArchiveBytes(Dir, CementAndSteel());
  // R, A, B and the unit are four nodes.
  const std::string Over = Dir / "over.cby";
  std::string Tree = TreeText(BareNodes(ProjectTreeMaxNodes - 3));
  WriteCobaltArchive(Over, MakeCobaltUserData(0, 1), {{"ProjectTree.dat", Tree}, {"u1.cbx", Unit}});
  const std::string Original = ReadWholeFile(Over);
  for (const TMode& M : {Convert, RePrice}) {
    SCOPED_TRACE(M.Name);
    const std::string Source = Dir / "m.cby", Out = Dir / "out";
    fs::copy_file(Over, Source, fs::copy_options::overwrite_existing);
    fs::remove_all(Out);
    fs::create_directories(Out);
    WriteWholeFile(Out + "/d.vela", "earlier");
    std::vector<std::string> Argv{CONVERTER_CALL, M.Name, LibraryFolder(), Source, Out + "/d.vela"};
    Argv.insert(Argv.end(), M.Args.begin(), M.Args.end());
    const child_peak::TChildRun Run =
        child_peak::Run(Argv, {.Env = {"ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0"}, .MergeErrors = true,
                               .KillSeconds = 300, .KillMiB = 4096});
    EXPECT_EQ(Run.ExitCode, -13) << Run.Output;
    EXPECT_NE(Run.Output.find(Format("文件 m.cby 中的项目树 ProjectTree.dat 有超过 %lld 个节点",
                                     (long long)ProjectTreeMaxNodes)),
              std::string::npos)
        << Run.Output;
    EXPECT_TRUE(ReadWholeFile(Source) == Original) << "the source was rewritten";
    EXPECT_EQ(FilesOf(Out), (std::map<std::string, std::string>{{"d.vela", "earlier"}}));
    EXPECT_LT(Run.PeakMiB, 400);
  }
  // The same tree but for one bare node.
  const std::string AtBound = Dir / "bound.cby";
  const size_t Bare = Tree.find("<Node/>");
  ASSERT_NE(Bare, std::string::npos);
  Tree.erase(Bare, 7);
  WriteCobaltArchive(AtBound, MakeCobaltUserData(0, 1), {{"ProjectTree.dat", Tree}, {"u1.cbx", Unit}});
  const child_peak::TChildRun Run = Call(Convert, AtBound, Dir / "m.cby", Dir / "out");
  EXPECT_EQ(Run.ExitCode, 2) << Run.Output;
}

}  // namespace converter_growth
