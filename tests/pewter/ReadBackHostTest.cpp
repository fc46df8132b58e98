// A re-priced project replaces its source only as a file both converters
// read: through the loaded libPewter.so, each case either re-prices, and
// the new file converts, re-prices again to no change and passes Python's
// zipfile and unzip -t, or fails with the source byte for byte as it was
// and nothing left beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "EntryBounds.h"
#include "PewterFixture.h"
#include "uBudgetEngine.h"

namespace fs = std::filesystem;
using namespace pewter_fixture;

// Named: the test programs are built as unity files.
namespace pewter_readback {

using TEntries = std::vector<std::pair<std::string, std::string>>;

// The single project with its summary stored under another name.
TEntries SummaryNamed(const std::string& Name) {
  TEntries E = CementAndSteel().Entries();
  for (auto& [N, Content] : E)
    if (N == "GljTotal.DB") N = Name;
  return E;
}

// The archive writer turns "\\" into "/": names that keep it are written
// with "|" and patched in both their records.
std::string Bytes(const std::string& Dir, const TEntries& Entries) {
  std::string B = cobalt_fixture::ArchiveBytes(Dir, Entries);
  for (const auto& [Name, Content] : Entries) {
    if (Name.find('|') == std::string::npos) continue;
    std::string Kept = Name;
    for (char& C : Kept)
      if (C == '|') C = '\\';
    for (size_t At = B.find(Name); At != std::string::npos; At = B.find(Name, At + 1)) B.replace(At, Name.size(), Kept);
  }
  return B;
}

// A compact tree: R / L1 / L2 / the unit Unit, Below inside the unit's node
// (nodes the walk never reaches), and After as the root's last child.
std::string TreeText(const std::string& Unit, const std::string& Below = "", const std::string& After = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ProjectTree><Node Name=\"R\" Caption=\"R\" SavedCost=\"0\">"
         "<Node Name=\"1\" Caption=\"L1\" SavedCost=\"0\"><Node Name=\"2\" Caption=\"L2\" SavedCost=\"0\">"
         "<Node Name=\"U\" Caption=\"U\" Id=\"" + Unit + "\" SavedCost=\"0\"" +
         (Below.empty() ? "/>" : ">" + Below + "</Node>") + "</Node></Node>" + After + "</Node></ProjectTree>";
}

// Depth nodes, each inside the one before, and Leaves nodes inside the
// last: written back indented, each leaf would take four bytes a level.
std::string Chain(int Depth, int Leaves) {
  std::string S;
  for (int I = 0; I < Depth; ++I) S += "<Node Name=\"d" + std::to_string(I) + "\">";
  for (int I = 0; I < Leaves; ++I) S += "<Node Name=\"x" + std::to_string(I) + "\"/>";
  for (int I = 0; I < Depth; ++I) S += "</Node>";
  return S;
}

// A tree of exactly Size bytes that packs well but not past the bound of
// small entries: a level-1 node whose caption is a block of letters repeated.
std::string TreeOfSize(size_t Size) {
  const std::string Shell = TreeText("u1.cbx", "", "<Node Name=\"P\" Caption=\"\"/>");
  std::string Block;
  uint32_t Seed = 7;
  for (int I = 0; I < 1000; ++I) Block += char('A' + (Seed = Seed * 1103515245 + 12345) % 26);
  std::string Caption;
  while (Caption.size() + Shell.size() < Size) Caption += Block;
  Caption.resize(Size - Shell.size());
  std::string Tree = Shell;
  Tree.insert(Shell.find("Caption=\"\"/>") + 9, Caption);
  return Tree;
}

std::string Cby(const std::string& Dir, const std::string& Tree, const std::string& UnitName,
                const TEntries& Unit = CementAndSteel().Entries(), const std::string& TreeName = "ProjectTree.dat") {
  return Bytes(Dir, {{TreeName, Tree}, {UnitName, Bytes(Dir, Unit)}});
}

int64_t TreeBound(const std::string& File) {
  TCobaltArchive A;
  A.Open(File);
  return EntryInflateLimit(A, A.FindFile("ProjectTree.dat"));
}

// The unit archives and single projects inside File (itself for a ".cbx"),
// taken out into Dir.
std::vector<std::string> Projects(const std::string& File, const std::string& Dir) {
  if (SameText(ExtractFileExt(File), ".cbx")) return {File};
  TCobaltArchive A;
  A.Open(File);
  std::vector<std::string> Out;
  for (const auto& [Name, Index] : A.GetFiles()) {
    if (!SameText(ExtractFileExt(Name), ".cbx")) continue;
    Out.push_back(Dir + "/unit" + std::to_string(Index) + ".cbx");
    A.ExtractEntry(Index, Out.back(), ZipMaxEntryBytes);
  }
  return Out;
}

// The price of "水泥" as the budget engine reads the project.
double CementPrice(const std::string& Project) {
  TGljBudgetEngine Engine;
  Engine.Initialize();
  Engine.Open(Project);
  for (int I = 0; I < Engine.GetNodeCount(); ++I)
    if (Engine.GetNode(I).Name == "水泥") return Engine.GetNode(I).Price;
  return -1;
}

// Python's zipfile and Info-ZIP's unzip both read every entry of the zip
// part and find its CRC right.
void ExpectZipToolsRead(const std::string& Project, const std::string& Dir) {
  const std::string Zip = Dir + "/part.zip";
  WriteWholeFile(Zip, ReadWholeFile(Project).substr(CobaltMagicSize + CobaltUserDataSize));
  EXPECT_EQ(RunCommand("python3 -c \"import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not "
                       "None)\" '" + Zip + "'"),
            0)
      << Project;
  EXPECT_EQ(RunCommand("unzip -tqq '" + Zip + "' >/dev/null 2>&1"), 0) << Project;
  fs::remove(Zip);
}

struct TCase {
  const char* Name;
  const char* Source;  // ".cbx" or ".cby"
  std::function<std::string(const std::string& Dir)> Make;
  int Result;
  // Checks of the source before the call (the fixture is what it claims).
  std::function<void(const std::string& Source)> Before = {};
};

TEST(PewterReadBack, ARePricedFileReadsBackInBothConvertersOrTheSourceStaysAsItWas) {
  // A single project whose summary is stored as Name.
  auto Cbx = [](std::string Name) {
    return [Name](const std::string& D) { return Bytes(D, SummaryNamed(Name)); };
  };
  const TCase Cases[] = {
      // Converted, the summary is found by one rule in both converters.
      {"summary as a|..|GljTotal.DB", "p.cbx", Cbx("a|..|GljTotal.DB"), 1},
      {"summary as Sub/../gljtotal.db", "p.cbx", Cbx("Sub/../gljtotal.db"), 1},
      {"summary as .|GLJTOTAL.DB", "p.cbx", Cbx(".|GLJTOTAL.DB"), 1},
      {"a unit's summary as x|..|GljTotal.DB", "m.cby",
       [](const std::string& D) { return Cby(D, TreeText("u1.cbx"), "u1.cbx", SummaryNamed("x|..|GljTotal.DB")); }, 1},
      {"the unit as x|..|U1.CBX for the tree's u1.cbx", "m.cby",
       [](const std::string& D) { return Cby(D, TreeText("u1.cbx"), "x|..|U1.CBX"); }, 1},
      {"the tree as PROJECTTREE.dat", "m.cby",
       [](const std::string& D) {
         return Cby(D, TreeText("u1.cbx"), "u1.cbx", CementAndSteel().Entries(), "PROJECTTREE.dat");
       },
       1},
      // Indented, this tree of 400 kilobytes would come back as 80 megabytes.
      {"a tree 1,000 nodes deep with 20,000 leaves", "m.cby",
       [](const std::string& D) { return Cby(D, TreeText("u1.cbx", Chain(1000, 20000)), "u1.cbx"); }, 1},
      {"a tree 112 bytes below its bound", "m.cby",
       [](const std::string& D) { return Cby(D, TreeOfSize(size_t(SmallEntryBytes) - 112), "u1.cbx"); }, 1,
       [](const std::string& S) { EXPECT_EQ(TreeBound(S), SmallEntryBytes); }},
      // Four costs grow from "0" to "27.5": the tree would pass its bound.
      {"a tree 6 bytes below its bound", "m.cby",
       [](const std::string& D) { return Cby(D, TreeOfSize(size_t(SmallEntryBytes) - 6), "u1.cbx"); }, -5,
       [](const std::string& S) { EXPECT_EQ(TreeBound(S), SmallEntryBytes); }},
      // Refused before anything is written.
      {"a name leaving the folder by \\", "p.cbx", Cbx("a|..|..|GljTotal.DB"), -2},
      {"the summary twice, by \\, .. and case", "p.cbx",
       [](const std::string& D) {
         TEntries E = CementAndSteel().Entries();
         E.push_back({"a|..|gljtotal.DB", "garbage"});
         return Bytes(D, E);
       },
       -7},
  };
  TPewterHost H;
  const TPrices Cement{{"水泥", 2.5}};
  int N = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Dir = H.Dir / ("case" + std::to_string(++N));
    const std::string Source = Dir + "/" + C.Source, Dest = Dir + "/out/d.vela";
    fs::create_directories(Dir + "/out");
    fs::create_directories(Dir + "/look");
    WriteWholeFile(Source, C.Make(Dir));
    WriteWholeFile(Dest, "earlier model");
    if (C.Before) C.Before(Source);
    const std::string Before = ReadWholeFile(Source);

    testing::internal::CaptureStderr();
    const int Result = H.Calculate(Source, Dest, Cement.List());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Result, C.Result);
    std::vector<std::string> Beside;
    for (const auto& E : fs::directory_iterator(Dir)) Beside.push_back(E.path().filename().string());
    std::sort(Beside.begin(), Beside.end());
    std::vector<std::string> Expected{C.Source, "look", "out"};
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(Beside, Expected);
    EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
    if (Result < 0) {
      EXPECT_TRUE(ReadWholeFile(Source) == Before) << "the source was rewritten";
      EXPECT_EQ(ReadWholeFile(Dest), "earlier model");
      continue;
    }
    // Converted by the libVelalink.so beside, and read again by Pewter: the
    // prices are there already, and it converts once more.
    EXPECT_NE(ReadWholeFile(Dest), "earlier model");
    fs::remove(Dest);
    EXPECT_EQ(H.Calculate(Source, Dest, Cement.List()), 0);
    EXPECT_TRUE(fs::exists(Dest));
    ExpectZipToolsRead(Source, Dir + "/look");
    for (const std::string& Project : Projects(Source, Dir + "/look")) {
      EXPECT_EQ(CementPrice(Project), 2.5) << Project;
      ExpectZipToolsRead(Project, Dir + "/look");
    }
    if (C.Source == std::string("m.cby")) {
      // The tree goes back no larger than it came, but for the four costs.
      TCobaltArchive Was, Is;
      WriteWholeFile(Dir + "/look/before.cby", Before);
      Was.Open(Dir + "/look/before.cby");
      Is.Open(Source);
      const int64_t WasSize = Was.GetEntrySizes(Was.FindFile("ProjectTree.dat")).Size;
      const int64_t IsSize = Is.GetEntrySizes(Is.FindFile("ProjectTree.dat")).Size;
      EXPECT_LE(IsSize, WasSize + 12);
    }
  }
}

}  // namespace pewter_readback
