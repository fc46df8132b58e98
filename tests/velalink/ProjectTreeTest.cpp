#include <gtest/gtest.h>

#include "ProjectTree.h"
#include "TestSupport.h"

namespace {

// Root, two level-1 nodes, the first with a level-2 node holding two units.
TProjectTreeSpec SampleTree() {
  TProjectTreeSpec U1{"U1", "土建 <\"&'>", "u1.cbx", 0.1 + 0.2, {}};
  TProjectTreeSpec U2{"U2", "安装", "sub/u2.cbx", 1234567.891, {}};
  TProjectTreeSpec L2{"L2", "一标段", "", 0, {U1, U2}};
  TProjectTreeSpec L1a{"L1a", "A", "", 5, {L2}};
  TProjectTreeSpec L1b{"L1b", "B", "", -2.5, {}};
  return {"R", "建设项目", "", 99.99, {L1a, L1b}};
}

TEST(ProjectTree, LoadsWhatTheFixtureWriterWroteInOrder) {
  TTempDir Dir;
  WriteWholeFile(Dir / "ProjectTree.dat", MakeProjectTreeXML(SampleTree()));
  TProjectTree T;
  T.CreateDataModule();
  T.DataModuleLoadFromFile(Dir / "ProjectTree.dat");
  TProjectTreeNode& R = T.Get_RootNode();
  EXPECT_EQ(R.Get_Caption(), "建设项目");
  EXPECT_DOUBLE_EQ(R.Get_SavedCost(), 99.99);
  ASSERT_EQ(R.Get_Count(), 2);
  EXPECT_EQ(R.Get_Items(0).Get_Name(), "L1a");
  EXPECT_EQ(R.Get_Items(1).Get_Name(), "L1b");
  EXPECT_EQ(R.Get_Items(1).Get_Count(), 0);
  TProjectTreeNode& L2 = R.Get_Items(0).Get_Items(0);
  ASSERT_EQ(L2.Get_Count(), 2);
  EXPECT_EQ(L2.Get_Items(0).Get_Caption(), "土建 <\"&'>");  // markup characters survive
  EXPECT_EQ(L2.Get_Items(0).Get_Id(), "u1.cbx");
  EXPECT_EQ(L2.Get_Items(0).Get_SavedCost(), 0.1 + 0.2);  // exactly
  EXPECT_EQ(L2.Get_Items(1).Get_Id(), "sub/u2.cbx");
  EXPECT_EQ(L2.Get_Id(), "");
}

TEST(ProjectTree, WritesBackASetCostAndKeepsTheRest) {
  TTempDir Dir;
  WriteWholeFile(Dir / "in.dat", MakeProjectTreeXML(SampleTree()));
  TProjectTree T;
  T.DataModuleLoadFromFile(Dir / "in.dat");
  T.Get_RootNode().Get_Items(0).Get_Items(0).Get_Items(1).Set_SavedCost(7.77 * 3);
  T.DataModuleSaveToFile(Dir / "out.dat");

  TProjectTree Back;
  Back.DataModuleLoadFromFile(Dir / "out.dat");
  TProjectTreeNode& R = Back.Get_RootNode();
  EXPECT_EQ(R.Get_Items(0).Get_Items(0).Get_Items(1).Get_SavedCost(), 7.77 * 3);
  EXPECT_EQ(R.Get_Items(0).Get_Items(0).Get_Items(0).Get_SavedCost(), 0.1 + 0.2);
  EXPECT_EQ(R.Get_Items(0).Get_Items(0).Get_Items(0).Get_Caption(), "土建 <\"&'>");
  EXPECT_EQ(R.Get_Items(1).Get_SavedCost(), -2.5);
  EXPECT_EQ(R.Get_Items(1).Get_Caption(), "B");
  // Written back unchanged, the file is what the fixture writer made.
  TProjectTree Same;
  Same.DataModuleLoadFromFile(Dir / "in.dat");
  Same.DataModuleSaveToFile(Dir / "same.dat");
  EXPECT_EQ(ReadWholeFile(Dir / "same.dat"), ReadWholeFile(Dir / "in.dat"));
}

// Written back, a tree takes no more room than it came in: no indentation
// (a node a thousand levels deep would take four kilobytes of it), and only
// the attributes a node was read with, plus a cost that was set.
TEST(ProjectTree, WritesBackNoLargerThanItCameButForTheCostsSet) {
  const std::string Head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  const struct {
    const char* Shape;
    std::string In, Out;
  } Cases[] = {
      {"indented, every attribute",
       Head + "\r\n<ProjectTree>\r\n    <Node Name=\"R\" Caption=\"r\" SavedCost=\"1\">\r\n        <Node Name=\"U\" "
              "Caption=\"u\" Id=\"u.cbx\" SavedCost=\"1\"/>\r\n    </Node>\r\n</ProjectTree>\r\n",
       Head + "<ProjectTree><Node Name=\"R\" Caption=\"r\" SavedCost=\"1\"><Node Name=\"U\" Caption=\"u\" Id=\"u.cbx\" "
              "SavedCost=\"27.5\"/></Node></ProjectTree>"},
      {"bare nodes", Head + "<ProjectTree><Node><Node Id=\"u.cbx\"/><Node/></Node></ProjectTree>",
       Head + "<ProjectTree><Node><Node Id=\"u.cbx\" SavedCost=\"27.5\"/><Node/></Node></ProjectTree>"},
      {"an empty Id kept", Head + "<ProjectTree><Node Id=\"\"><Node Name=\"\"/><Node/></Node></ProjectTree>",
       Head + "<ProjectTree><Node Id=\"\"><Node Name=\"\" SavedCost=\"27.5\"/><Node/></Node></ProjectTree>"},
  };
  TTempDir Dir;
  for (const auto& C : Cases) {
    WriteWholeFile(Dir / "in.dat", C.In);
    TProjectTree T;
    T.DataModuleLoadFromFile(Dir / "in.dat");
    T.Get_RootNode().Get_Items(0).Set_SavedCost(27.5);
    T.DataModuleSaveToFile(Dir / "out.dat");
    EXPECT_EQ(ReadWholeFile(Dir / "out.dat"), C.Out) << C.Shape;
  }
  // A thousand levels deep: as long as it came.
  std::string Deep = Head + "<ProjectTree>";
  for (int I = 0; I < 999; ++I) Deep += "<Node Name=\"n\">";
  Deep += "<Node Name=\"n\"/>";
  for (int I = 0; I < 999; ++I) Deep += "</Node>";
  Deep += "</ProjectTree>";
  WriteWholeFile(Dir / "deep.dat", Deep);
  TProjectTree T;
  T.DataModuleLoadFromFile(Dir / "deep.dat");
  T.DataModuleSaveToFile(Dir / "deep.out");
  const std::string Out = ReadWholeFile(Dir / "deep.out");
  EXPECT_EQ(Out.size(), Deep.size());
  EXPECT_TRUE(Out == Deep);  // not shown: 20 kilobytes
}

TEST(ProjectTree, MissingAttributesAreEmptyAndABadCostIsZero) {
  TTempDir Dir;
  WriteWholeFile(Dir / "t.dat",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProjectTree><Node><Node Caption=\"x\" "
                 "SavedCost=\"abc\"/></Node></ProjectTree>");
  TProjectTree T;
  T.DataModuleLoadFromFile(Dir / "t.dat");
  EXPECT_EQ(T.Get_RootNode().Get_Name(), "");
  EXPECT_EQ(T.Get_RootNode().Get_SavedCost(), 0);
  EXPECT_EQ(T.Get_RootNode().Get_Items(0).Get_Caption(), "x");
  EXPECT_EQ(T.Get_RootNode().Get_Items(0).Get_SavedCost(), 0);
}

TEST(ProjectTree, RefusesWhatIsNoTreeAndCallsOutOfRange) {
  TTempDir Dir;
  const std::string Head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  struct TCase {
    const char* Name;
    const char* File;  // nullptr: not written
    std::string Text;
  } Cases[] = {
      {"missing", nullptr, ""},
      {"empty", "e.dat", ""},
      {"no xml", "b.dat", "PK\x03\x04 binary"},
      {"another element", "o.dat", Head + "<Tree><Node/></Tree>"},
      {"no root node", "n.dat", Head + "<ProjectTree/>"},
      {"two root nodes", "t.dat", Head + "<ProjectTree><Node/><Node/></ProjectTree>"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string File = Dir / (C.File ? C.File : "none.dat");
    if (C.File) WriteWholeFile(File, C.Text);
    TProjectTree T;
    EXPECT_THROW(T.DataModuleLoadFromFile(File), EProjectTree);
    EXPECT_THROW(T.Get_RootNode(), EProjectTree);
  }

  WriteWholeFile(Dir / "ok.dat", MakeProjectTreeXML(SampleTree()));
  TProjectTree T;
  EXPECT_THROW(T.Get_RootNode(), EProjectTree);  // nothing loaded yet
  T.DataModuleLoadFromFile(Dir / "ok.dat");
  for (int Index : {-1, 2}) EXPECT_THROW(T.Get_RootNode().Get_Items(Index), EProjectTree) << Index;
  T.FreeDataModule();
  EXPECT_THROW(T.Get_RootNode(), EProjectTree);
}

}  // namespace
