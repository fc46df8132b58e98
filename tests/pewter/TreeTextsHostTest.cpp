// The project tree's texts through both libraries, each called as an outside
// host calls it, in a process of its own (ConverterCall): a NUL byte in a
// text that no conversion reads (a level-1 node's Id, the name or caption of
// a node below a unit) is converted and re-priced, and the re-priced tree
// keeps every byte of its texts, also a NUL beside an escaped character,
// which the XML reader drops from the text it gives. And every -5 of the
// re-pricing says why in a box (a host without a presenter gets the box on
// standard error).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "ChildPeak.h"
#include "PewterFixture.h"

namespace fs = std::filesystem;
using namespace pewter_fixture;

// Named: the test programs are built as unity files.
namespace tree_texts {

using namespace std::string_literals;

struct TCall {
  int Result;
  std::string Output;  // standard output and error: the boxes
};

// One call of the library folder's converter (convert) or re-pricing of
// "水泥" at Price (calculate), with its own temp folder.
TCall Call(const std::string& Mode, const std::string& Source, const std::string& Dest, const std::string& Price = "2.5") {
  const std::string Temp = fs::path(Source).parent_path() / "tmp";
  fs::create_directories(Temp);
  std::vector<std::string> Argv{CONVERTER_CALL, Mode, OSTRA_CONVERTERS_DIR, Source, Dest};
  if (Mode == "calculate") Argv.insert(Argv.end(), {"水泥", Price});
  const child_peak::TChildRun Run =
      child_peak::Run(Argv, {.Env = {"TMPDIR=" + Temp}, .MergeErrors = true, .KillSeconds = 120});
  EXPECT_FALSE(Run.Killed);
  EXPECT_TRUE(fs::is_empty(Temp)) << "left in the temp folder";
  return {Run.ExitCode, Run.Output};
}

// A tree of root R, level 1 L1 (with an Id), level 2 L2, the unit U1
// ("u1.cbx", cement and steel) and a node B below the unit; the attribute
// Attr of the node At ("L1" or "B") stands in the file as Raw.
std::string TreeWith(const std::string& At, const std::string& Attr, const std::string& Raw) {
  TProjectTreeSpec Below{"B", "below", "", 0, {}};
  TProjectTreeSpec Unit{"U1", "unit", "u1.cbx", 26, {Below}};
  TProjectTreeSpec Tree{"R", "R", "", 26, {{"L1", "L1", "l1.id", 26, {{"L2", "L2", "", 26, {Unit}}}}}};
  TProjectTreeSpec& Node = At == "L1" ? Tree.Items[0] : Tree.Items[0].Items[0].Items[0].Items[0];
  std::string& Text = Attr == "Name" ? Node.Name : Attr == "Caption" ? Node.Caption : Node.Id;
  Text = "MARK";
  std::string Xml = MakeProjectTreeXML(Tree);
  Xml.replace(Xml.find("MARK"), 4, Raw);
  return Xml;
}

// The entry ProjectTree.dat of an archive file.
std::string TreeOf(const std::string& File, const TTempDir& Scratch) {
  for (const auto& [Name, Bytes] : EntriesOf(File, Scratch))
    if (Name == "ProjectTree.dat") return Bytes;
  return {};
}

std::string WithoutCosts(const std::string& Xml) {
  return std::regex_replace(Xml, std::regex(" SavedCost=\"[^\"]*\""), "");
}

TEST(PewterTreeTexts, ANulByteInATextNoConversionReadsIsConvertedAndKeptByteForByte) {
  const struct {
    const char* Where;
    const char* At;
    const char* Attr;
    std::string Raw;  // as the text stands in the file
  } Cases[] = {
      {"a level-1 node's Id", "L1", "Id", "l1\0id"s},
      {"a name below a unit", "B", "Name", "n\0m"s},
      {"a caption below a unit", "B", "Caption", "c\0d"s},
      // The reader drops every NUL of a text that holds an escaped
      // character: it read "a&b", and the tree must go back with the byte.
      {"a level-1 node's Id, beside an escaped &", "L1", "Id", "a&amp;\0b"s},
      {"a name below a unit, beside an escaped <", "B", "Name", "a&lt;\0b"s},
      {"a caption below a unit, between escaped quotes", "B", "Caption", "&quot;\0&apos;"s},
      // Read with the NUL, but written escaped it would be lost on the
      // next reading (the fuzzer's find).
      {"a caption below a unit, beside a bare apostrophe", "B", "Caption", "it's\0"s},
  };
  TTempDir Dir;
  int N = 0;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Where);
    const std::string Folder = Dir / ("case" + std::to_string(++N));
    fs::create_directories(Folder + "/out");
    const std::string Source = Folder + "/m.cby", Dest = Folder + "/out/t.vela";
    const std::string Tree = TreeWith(C.At, C.Attr, C.Raw);
    ASSERT_NE(Tree.find(std::string(C.Attr) + "=\"" + C.Raw + "\""), std::string::npos);
    WriteCobaltArchive(Source, MakeCobaltUserData(0, 1),
                       {{"ProjectTree.dat", Tree}, {"u1.cbx", ArchiveBytes(Dir, CementAndSteel())}});
    const std::string Before = ReadWholeFile(Source);

    TCall Converted = Call("convert", Source, Dest);
    EXPECT_EQ(Converted.Result, 2) << Converted.Output;
    EXPECT_EQ(Converted.Output, "");
    EXPECT_TRUE(fs::exists(Folder + "/out/t_L1_L2_unit.vela"));
    EXPECT_TRUE(ReadWholeFile(Source) == Before) << "the conversion changed its source";

    // Nothing to re-price: the source is converted as it is.
    TCall Same = Call("calculate", Source, Dest, "2");
    EXPECT_EQ(Same.Result, 0) << Same.Output;
    EXPECT_TRUE(ReadWholeFile(Source) == Before) << "a re-pricing of no change wrote its source";

    TCall RePriced = Call("calculate", Source, Dest);
    EXPECT_EQ(RePriced.Result, 1) << RePriced.Output;
    EXPECT_EQ(RePriced.Output, "");
    EXPECT_EQ(CementSummary(Source, Dir), (std::vector<TSummaryRow>{{"水泥", 2.5, 7.5}, {"Steel", 10, 20}}));
    // Only the costs changed in the tree: every other byte is the source's.
    const std::string After = TreeOf(Source, Dir);
    EXPECT_NE(After, Tree);
    EXPECT_TRUE(WithoutCosts(After) == WithoutCosts(Tree)) << "the tree's texts changed";
    // And the re-priced archive converts as its source did.
    TCall Again = Call("convert", Source, Dest);
    EXPECT_EQ(Again.Result, 2) << Again.Output;
  }
}

// A '>' in a value of the tree is well-formed XML, in either kind of
// quotes: both libraries read it, the unit's caption naming its model as
// it reads, and the re-priced tree keeps it (escaped, as every reader takes
// it).
TEST(PewterTreeTexts, AGreaterThanSignInATreeValueIsReadByBothLibraries) {
  const struct {
    const char* Where;
    std::string Raw;      // the unit's caption as it stands in the file
    std::string Caption;  // as it is read
  } Cases[] = {
      {"in double quotes", "Caption=\"a>b\"", "a>b"},
      {"in single quotes", "Caption='a>b'", "a>b"},
      {"beside a quote of the other kind", "Caption='a>\"b\"'", "a>\"b\""},
  };
  TTempDir Dir;
  int N = 0;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Where);
    const std::string Folder = Dir / ("gt" + std::to_string(++N));
    fs::create_directories(Folder + "/out");
    const std::string Source = Folder + "/m.cby", Dest = Folder + "/out/t.vela";
    std::string Tree = TreeWith("L1", "Name", "L>1");
    Tree.replace(Tree.find("Caption=\"unit\""), 14, C.Raw);
    WriteCobaltArchive(Source, MakeCobaltUserData(0, 1),
                       {{"ProjectTree.dat", Tree}, {"u1.cbx", ArchiveBytes(Dir, CementAndSteel())}});
    const std::string& Caption = C.Caption;

    TCall Converted = Call("convert", Source, Dest);
    EXPECT_EQ(Converted.Result, 2) << Converted.Output;
    EXPECT_EQ(Converted.Output, "");
    EXPECT_TRUE(fs::exists(Folder + "/out/t_L1_L2_" + Caption + ".vela"));

    TCall RePriced = Call("calculate", Source, Dest);
    EXPECT_EQ(RePriced.Result, 1) << RePriced.Output;
    EXPECT_EQ(RePriced.Output, "");
    EXPECT_EQ(CementSummary(Source, Dir), (std::vector<TSummaryRow>{{"水泥", 2.5, 7.5}, {"Steel", 10, 20}}));
    const std::string After = TreeOf(Source, Dir);
    EXPECT_NE(After.find("Name=\"L&gt;1\""), std::string::npos) << After;
    EXPECT_NE(After.find("Caption=\"a&gt;"), std::string::npos) << After;
    TCall Again = Call("convert", Source, Dest);
    EXPECT_EQ(Again.Result, 2) << Again.Output;
    EXPECT_TRUE(fs::exists(Folder + "/out/t_L1_L2_" + Caption + ".vela"));
  }
}

// Every -5 of the re-pricing comes with a box saying why: the converter's
// own where it shows one (and then only that), else the re-pricing's.
TEST(PewterTreeTexts, EveryMinus5OfTheRePricingSaysWhyInABox) {
  TTempDir Dir;
  const struct {
    const char* Name;
    std::function<std::string(const std::string& Folder)> Source;
    std::string Box;  // the one box shown
  } Cases[] = {
      {"the conversion answers -10 (another standard), with its own box",
       [&](const std::string& Folder) {
         CementAndSteel().WriteArchive(Folder + "/p.cbx", 1);
         return Folder + "/p.cbx";
       },
       "文件 p.cbx 中的工程不是按2000标准编制的，无法转换。"},
      {"the conversion answers -4 (a NUL in a unit's caption), with its own box",
       [&](const std::string& Folder) {
         WriteCobaltArchive(Folder + "/m.cby", MakeCobaltUserData(0, 1),
                            {{"ProjectTree.dat", TreeWith("L1", "Caption", "L\0one"s)},
                             {"u1.cbx", ArchiveBytes(Dir, CementAndSteel())}});
         return Folder + "/m.cby";
       },
       "文件中有部分数据已损坏！请先用Cobalt软件优化下。"},
      {"the summary cannot be calculated (no Total field)",
       [&](const std::string& Folder) {
         TProject P = CementAndSteel();
         TTableSpec& Summary = P.Tables["GljTotal.DB"];
         Summary.Fields.pop_back();
         for (TParadoxRow& Row : Summary.Rows) Row.pop_back();
         P.WriteArchive(Folder + "/p.cbx");
         return Folder + "/p.cbx";
       },
       "文件 p.cbx 未能重新计价：GljTotal.DB 没有 Amount 或 Total 字段。价格未更新，文件未作任何改动。"},
  };
  int N = 0;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Folder = Dir / ("case" + std::to_string(++N));
    fs::create_directories(Folder + "/out");
    fs::create_directories(Folder + "/tmp");
    const std::string Source = C.Source(Folder);
    WriteWholeFile(Folder + "/out/d.vela", "earlier model");
    const auto Before = FolderSnapshot(Folder);
    const TCall Failed = Call("calculate", Source, Folder + "/out/d.vela");
    EXPECT_EQ(Failed.Result, -5);
    EXPECT_EQ(Failed.Output, "[提示信息] " + C.Box + "\n");
    EXPECT_EQ(FolderSnapshot(Folder), Before);
  }
}

}  // namespace tree_texts
