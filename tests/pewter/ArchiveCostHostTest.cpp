// What a project archive of a few megabytes whose entries inflate to
// gigabytes costs the converters: each call runs in a process of its own
// (ConverterCall, as an outside host makes it) with its time and peak
// memory measured. Converting or re-pricing such a file ends within 10 s
// and 512 MB, refused with a message naming the file and the entry, and a
// refused re-pricing leaves the source as it was; the same project without
// the inflated bytes still converts and re-prices.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "ArchiveBombFixture.h"
#include "ChildPeak.h"
#include "PewterFixture.h"

namespace fs = std::filesystem;
using namespace pewter_fixture;

namespace {

using archive_bomb::TContent;
using archive_bomb::TEntry;

constexpr double MaxSeconds = 10;
constexpr double MaxPeakMiB = 512;

// The re-priced project's entries, Changed in place of the one of its name.
std::vector<TEntry> ProjectWith(const TEntry& Changed, bool Deflated = true) {
  std::vector<TEntry> Out;
  for (const auto& [Name, Bytes] : CementAndSteel().Entries()) {
    if (Name == Changed.Name) {
      Out.push_back(Changed);
    } else {
      TContent C;
      archive_bomb::Append(C, Bytes);
      Out.push_back({Name, C, Deflated});
    }
  }
  return Out;
}

std::string TableBytes(const std::string& Name) {
  for (const auto& [N, Bytes] : CementAndSteel().Entries())
    if (N == Name) return Bytes;
  return std::string();
}

// The table as it is, then ZeroMiB of zeros: a sound header counting its
// few records, and blocks nobody needs.
TContent TableWithZeros(const std::string& Name, int64_t ZeroMiB) {
  TContent C;
  archive_bomb::Append(C, TableBytes(Name), ZeroMiB);
  return C;
}

// The table stored as it is, its records declaring Declared bytes.
TEntry ClaimingStored(const std::string& Name, int64_t Declared) {
  TContent C;
  archive_bomb::Append(C, TableBytes(Name));
  return {Name, C, false, Declared};
}

std::string Bytes(const std::vector<TEntry>& Entries) {
  return archive_bomb::Flatten(archive_bomb::ArchiveContent(Entries));
}

// A ".cby" whose tree names one unit, "u1.cbx".
std::string Cby(const TEntry& Unit) {
  TContent Tree;
  archive_bomb::Append(Tree, MakeProjectTreeXML(TreeOf({{"U1", "土建", "u1.cbx", 1, {}}})));
  return Bytes({{"ProjectTree.dat", Tree}, Unit});
}

TEntry UnitOf(const std::vector<TEntry>& Entries, bool Deflated = true, int64_t Declared = -1) {
  return {"u1.cbx", archive_bomb::ArchiveContent(Entries), Deflated, Declared};
}

struct TShape {
  const char* Name;
  const char* Source;  // ".cbx" or ".cby"
  std::function<std::string()> Bytes;
  const char* Entry;  // as the message names it; "" for a sound file
};

const int64_t MiB = archive_bomb::MiB;

const TShape Shapes[] = {
    {"a table deflated to 1,900 MiB", "p.cbx",
     [] { return Bytes(ProjectWith({"Yss.DB", TableWithZeros("Yss.DB", 1900)})); }, "Yss.DB"},
    {"a table stored, claiming 1,900 MiB", "p.cbx",
     [] { return Bytes(ProjectWith(ClaimingStored("Yss.DB", 1900 * MiB))); }, "Yss.DB"},
    {"a unit deflated to 2,000 MiB, its tables stored in it", "m.cby",
     [] { return Cby(UnitOf(ProjectWith({"Yss.DB", TableWithZeros("Yss.DB", 2000), false}, false))); },
     "u1.cbx"},
    {"a unit stored, claiming 2,000 MiB", "m.cby", [] { return Cby(UnitOf(ProjectWith({"", {}}), false, 2000 * MiB)); },
     "u1.cbx"},
    {"a unit's table deflated to 1,900 MiB", "m.cby",
     [] { return Cby(UnitOf(ProjectWith({"GljTotal.DB", TableWithZeros("GljTotal.DB", 1900)}))); },
     "u1.cbx/GljTotal.DB"},
    {"a unit's table stored, claiming 1,900 MiB", "m.cby",
     [] { return Cby(UnitOf(ProjectWith(ClaimingStored("GljTotal.DB", 1900 * MiB)))); }, "u1.cbx/GljTotal.DB"},
    {"a sound project", "p.cbx", [] { return Bytes(ProjectWith({"", {}})); }, ""},
    {"a sound project, its tables stored", "p.cbx", [] { return Bytes(ProjectWith({"", {}}, false)); }, ""},
    {"a sound multi-project archive", "m.cby", [] { return Cby(UnitOf(ProjectWith({"", {}}))); }, ""},
    {"a sound multi-project archive, the unit and its tables stored", "m.cby",
     [] { return Cby(UnitOf(ProjectWith({"", {}}, false), false)); }, ""},
};

struct TMode {
  std::string Name;
  std::vector<std::string> Args;  // after the library folder, source and destination
};

const TMode Modes[] = {{"convert", {}}, {"calculate", {"水泥", "2.5"}}};

// The build's library folder, or the one named by ARCHIVE_COST_LIB (another
// build, to compare).
std::string LibraryFolder() {
  const char* Env = std::getenv("ARCHIVE_COST_LIB");
  return Env && *Env ? Env : OSTRA_CONVERTERS_DIR;
}

TEST(ArchiveCost, EntriesInflatingToGigabytesAreRefusedWithinSecondsAndMegabytes) {
  TTempDir Dir;
  int N = 0;
  for (const TShape& S : Shapes) {
    const std::string Original = S.Bytes();
    for (const TMode& M : Modes) {
      const std::string Case = std::string(S.Name) + ", " + M.Name;
      SCOPED_TRACE(Case);
      const std::string Folder = Dir / ("case" + std::to_string(++N));
      fs::create_directories(Folder + "/tmp");
      fs::create_directories(Folder + "/out");
      const std::string Source = Folder + "/" + S.Source, Dest = Folder + "/out/d.vela";
      WriteWholeFile(Source, Original);
      WriteWholeFile(Dest, "earlier");
      std::vector<std::string> Argv{CONVERTER_CALL, M.Name, LibraryFolder(), Source, Dest};
      Argv.insert(Argv.end(), M.Args.begin(), M.Args.end());
      // A runaway call is stopped well past the bounds, not at its end.
      const child_peak::TChildRun Run = child_peak::Run(
          Argv, {.Env = {"TMPDIR=" + Folder + "/tmp"}, .MergeErrors = true, .KillSeconds = 60, .KillMiB = 3072});
      const std::string& Message = Run.Output;
      std::fputs(
          Format("%-60s %5.2f s %7.1f MiB result %d\n", Case.c_str(), Run.ProcessorSeconds, Run.PeakMiB, Run.ExitCode).c_str(),
          stdout);
      EXPECT_FALSE(Run.Killed);
      EXPECT_TRUE(Run.PeakReported) << Message;
      EXPECT_LT(Run.ProcessorSeconds, MaxSeconds);
      EXPECT_LT(Run.PeakMiB, MaxPeakMiB);
      EXPECT_TRUE(fs::is_empty(Folder + "/tmp")) << "left in the temp folder";
      if (*S.Entry) {
        EXPECT_EQ(Run.ExitCode, -13) << Message;
        EXPECT_NE(Message.find("文件 " + std::string(S.Source) + " 中的 " + S.Entry + " 解压后有"), std::string::npos)
            << Message;
        EXPECT_TRUE(ReadWholeFile(Source) == Original) << "the source was rewritten";
        EXPECT_EQ(ReadWholeFile(Dest), "earlier");
      } else {
        // Converting a multi-project archive answers 2, re-pricing 1.
        EXPECT_EQ(Run.ExitCode, M.Name == "convert" && std::string(S.Source) == "m.cby" ? 2 : 1) << Message;
      }
    }
  }
}

}  // namespace
