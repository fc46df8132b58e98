// libFuzzer harness for the project tree of multi-project archives
// (converters/Common/ProjectTree): each input is a "ProjectTree.dat" loaded
// by DataModuleLoadFromFile, which reads it element by element with the XML
// reader's Scan. Only EProjectTree and ECobaltTreeTooLarge may leave, and a
// refused file leaves no tree. A tree that was read is walked through the
// control's operations (every node's texts, cost and items; items out of
// range refused), given new costs as a re-pricing gives them, written back
// with DataModuleSaveToFile and loaded again: it must read back as the tree
// written, and written once more give the same bytes. Every tree read is
// written, a tree whose texts hold a NUL byte too: the reader drops the
// byte from a text that holds an escaped character, and each text goes back
// as it stood in the file, so that it reads back as it read.
//
// With FUZZ_WRITE_SEEDS=<dir> the program writes trees of the fixture writer
// and of the shapes a file may take into <dir> and stops.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzWorkDir.h"
#include "ProjectTree.h"
#include "TextCodec.h"

namespace fs = std::filesystem;

namespace {

// The files of one input, a private folder removed at the end.
std::string WorkDir;

[[noreturn]] void Die(const char* What, const std::string& Detail) {
  std::fprintf(stderr, "ProjectTreeFuzz: %s\n%s\n", What, Detail.c_str());
  std::abort();
}

std::string ReadFile(const std::string& File) {
  std::ifstream In(File, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& File, const std::string& Bytes) {
  std::ofstream(File, std::ios::binary | std::ios::trunc).write(Bytes.data(), std::streamsize(Bytes.size()));
}

void WriteSeeds(const std::string& Dir) {
  fs::create_directories(Dir);
  const std::string Head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  TProjectTreeSpec U1{"U1", "土建 <\"&'>", "u1.cbx", 0.1 + 0.2, {}};
  TProjectTreeSpec U2{"U2", "安装", "sub/u2.cbx", 1234567.891, {}};
  TProjectTreeSpec L1{"L1", "一标段", "", 5, {{"L2", "单项", "", 0, {U1, U2}}}};
  TProjectTreeSpec Tree{"R", "建设项目", "", 99.99, {L1, {"L1b", "B", "", -2.5, {}}}};
  const std::string Fixture = MakeProjectTreeXML(Tree);
  std::string Deep = Head + "<ProjectTree>", Bare = Head + "<ProjectTree><Node>";
  for (int I = 0; I < 1000; ++I) Deep += "<Node Name=\"n\">";
  for (int I = 0; I < 1000; ++I) Deep += "</Node>";
  Deep += "</ProjectTree>";
  for (int I = 0; I < 1000; ++I) Bare += I % 5 == 0 ? "<Node><Node/></Node>" : "<Node/>";
  Bare += "</Node></ProjectTree>";
  const std::pair<const char*, std::string> Seeds[] = {
      {"fixture", Fixture},
      {"bom", "\xEF\xBB\xBF" + Fixture},
      {"indented", Head + "\r\n<ProjectTree>\r\n  <!-- c > d --><Node Name=\"R\">text<![CDATA[<Node/>]]>\r\n    <Node "
                          "Name=\"U\" Id=\"u.cbx\"\tSavedCost=\"2.5\"/>\r\n  </Node>\r\n</ProjectTree>\r\n"},
      {"others", Head + "<ProjectTree><Other><Node Name=\"no\"/></Other><Node Name=\"R\"><Item><Node Name=\"no\"/>"
                        "</Item><Node Name=\"yes\"><node Name=\"case\"/></Node></Node><Nodes/></ProjectTree>"},
      {"escaped", Head + "<ProjectTree><Node Name='a &amp; \"b\"' caption=\"&lt;c&gt;&#65;\" ID=\"u&apos;1\" "
                         "Name=\"again\" SavedCost=\" 12\"/></ProjectTree>"},
      {"costs", Head + "<ProjectTree><Node SavedCost=\"1e3\"><Node SavedCost=\"-0\"/><Node SavedCost=\"1e999\"/>"
                       "<Node SavedCost=\"\"/><Node SavedCost=\"abc\"/><Node SavedCost=\"5e-324\"/></Node>"
                       "</ProjectTree>"},
      {"empty-attributes", Head + "<ProjectTree><Node Id=\"\"><Node Name=\"\"/><Node/></Node></ProjectTree>"},
      {"quoted-gt", Head + "<?pi a > b?><ProjectTree><Node Name=\"a>b\" Caption='c>\"d\"'><Node Id='u>1' "
                           "Caption=\"&#65;&#x4E2D;\t&#10;\r\n&&amp;\"/></Node></ProjectTree>"},
      {"gbk", "<?xml version=\"1.0\" encoding=\"GBK\"?><ProjectTree><Node Caption=\"" + UTF8ToCP936("建设项目") +
                  "\"/></ProjectTree>"},
      {"utf16", "\xFF\xFE" + UTF8ToUTF16LEBytes("<ProjectTree><Node Caption=\"土建\"/></ProjectTree>")},
      {"two-tops", Head + "<Tree><Node Name=\"R\"/></Tree><ProjectTree><Node Name=\"S\"/></ProjectTree>"},
      {"two-roots", Head + "<ProjectTree><Node/><Other/><Node/></ProjectTree>"},
      {"deep", Deep},
      {"bare", Bare},
  };
  for (const auto& [Name, Bytes] : Seeds) WriteFile(Dir + "/" + Name, Bytes);
}

// The tree as its operations give it, node by node in the order of the
// file: texts, the cost's bits and the number of items. Walked without
// recursion: a tree may nest as deep as the reader lets it.
std::string Walk(const TProjectTree& Tree) {
  std::string Out;
  auto Text = [&Out](const std::string& S) {
    Out += std::to_string(S.size());
    Out += ':';
    Out += S;
  };
  std::vector<const TProjectTreeNode*> Open{&Tree.Get_RootNode()};
  while (!Open.empty()) {
    const TProjectTreeNode& N = *Open.back();
    Open.pop_back();
    Text(N.Get_Name());
    Text(N.Get_Caption());
    Text(N.Get_Id());
    const double Cost = N.Get_SavedCost();
    uint64_t Bits;
    std::memcpy(&Bits, &Cost, sizeof Bits);
    Out += std::to_string(Bits) + "/" + std::to_string(N.Get_Count()) + ";";
    for (int I = N.Get_Count() - 1; I >= 0; --I) Open.push_back(&N.Get_Items(I));
  }
  return Out;
}

// New costs on every third node, as a re-pricing sets a unit's total and
// the sums above it: values whose shortest text is long, tiny or signed.
void SetCosts(const TProjectTree& Tree) {
  static const double Costs[] = {0.1 + 0.2, -0.0, 1e308, 5e-324, -123456.789, 1234567.891, 0, 27.5};
  std::vector<TProjectTreeNode*> Open{&Tree.Get_RootNode()};
  for (size_t Number = 0; !Open.empty(); ++Number) {
    TProjectTreeNode& N = *Open.back();
    Open.pop_back();
    if (Number % 3 == 0) N.Set_SavedCost(Costs[Number / 3 % std::size(Costs)]);
    for (int I = 0; I < N.Get_Count(); ++I) Open.push_back(&N.Get_Items(I));
  }
}

bool Refuses(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const EProjectTree&) {
    return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* Seeds = std::getenv("FUZZ_WRITE_SEEDS")) {
    WriteSeeds(Seeds);
    std::exit(0);
  }
  WorkDir = MakeFuzzWorkDir("projecttreefuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string In = WorkDir + "/ProjectTree.dat", Written = WorkDir + "/written.dat",
                    Again = WorkDir + "/again.dat";
  WriteFile(In, std::string(reinterpret_cast<const char*>(Data), Size));
  TProjectTree Tree;
  Tree.CreateDataModule();
  try {
    try {
      Tree.DataModuleLoadFromFile(In);
    } catch (const EProjectTree&) {
      if (!Refuses([&] { Tree.Get_RootNode(); })) Die("a refused file left a tree", "");
      return 0;
    } catch (const ECobaltTreeTooLarge&) {
      if (!Refuses([&] { Tree.Get_RootNode(); })) Die("a tree refused for its nodes was kept", "");
      return 0;
    }
    const TProjectTreeNode& Root = Tree.Get_RootNode();
    if (!Refuses([&] { Root.Get_Items(-1); }) || !Refuses([&] { Root.Get_Items(Root.Get_Count()); }))
      Die("an item out of range was given", "");
    SetCosts(Tree);
    const std::string Expected = Walk(Tree);
    fs::remove(Written);
    if (Refuses([&] { Tree.DataModuleSaveToFile(Written); })) Die("a tree was refused for writing", Expected);
    TProjectTree Back;
    try {
      Back.DataModuleLoadFromFile(Written);
    } catch (const Exception& E) {
      Die("the tree written back does not read", std::string(E.what()) + "\n" + ReadFile(Written));
    }
    if (Walk(Back) != Expected) Die("the tree written back reads as another", ReadFile(Written));
    Back.DataModuleSaveToFile(Again);
    if (ReadFile(Again) != ReadFile(Written))
      Die("written again, the tree changed its bytes", ReadFile(Written) + "\n" + ReadFile(Again));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& E) {
    Die("an exception other than the tree's", E.what());
  }
  return 0;
}
