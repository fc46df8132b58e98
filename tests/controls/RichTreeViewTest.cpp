/*
 * Drives a check-box tree view through its state setter, clicks on the state icon and the Space
 * key, then reads the states of a fixed five-node tree. With Auto3DCheck on, a change spreads to
 * the node's descendants and its ancestors are recomputed from their children. The fixture records
 * each node reported by OnStateChanged, so tests can count events, and OnStateChanging can veto
 * each kind of change. A second group checks the state pictures drawn without themes, a replaced
 * node factory and double-click reporting.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "RecordingPaintDevice.h"
#include "RichTreeView.h"

namespace {

// 单项工程 (root) with 单位工程 A (two children) and 单位工程 B.
class RichTree : public ::testing::Test {
protected:
  // The table-driven test also calls this by hand. Each call builds a new view and new nodes, so a
  // case never sees the states left by the one before it.
  void SetUp() override {
    ControlsTestApp();
    View = std::make_unique<TRichTreeView>();
    View->resize(300, 200);
    View->SetCheckboxes(true);
    // AllowGrayed goes on before Auto3DCheck, because the last fixture test shows Auto3DCheck
    // stays false while grayed is not allowed.
    View->SetAllowGrayed(true);
    View->SetAuto3DCheck(true);
    Root = View->Items().Add("单项工程");
    A = View->Items().AddChild(Root, "单位工程A");
    A1 = View->Items().AddChild(A, "建筑");
    A2 = View->Items().AddChild(A, "安装");
    B = View->Items().AddChild(Root, "单位工程B");
    // Expanding gives every node a visible row, so StateIconRect and visualItemRect have geometry
    // to click on.
    View->expandAll();
    // Changed is not cleared here, so entries pile up when SetUp runs more than once on one
    // fixture.
    View->OnStateChanged = [this](TRichTreeView*, TRichTreeNode* N) { Changed.push_back(N); };
  }

  // The states of root, A, A1, A2, B as letters: U unchecked, C checked, G grayed.
  std::string States() const {
    std::string S;
    // Indexing "UCG" relies on unchecked, checked and grayed being 0, 1 and 2. For example,
    // "GGCUU" means root and A grayed, A1 checked, A2 and B unchecked.
    for (TRichTreeNode* N : {Root, A, A1, A2, B}) S += "UCG"[N->GetCheckState()];
    return S;
  }

  // The view is shown and waited on before the rectangle is taken, since an unexposed view has no
  // item geometry. An ASSERT failure here returns only from this helper.
  void ClickBox(TRichTreeNode* N) {
    View->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(View.get()));
    const QRect Box = View->StateIconRect(N);
    // An empty rectangle means the node shows no box, and clicking its centre would test nothing.
    ASSERT_FALSE(Box.isEmpty());
    QTest::mouseClick(View->viewport(), Qt::LeftButton, Qt::NoModifier, Box.center());
  }

  std::unique_ptr<TRichTreeView> View;
  // The item list owns these nodes, and a pointer goes stale once its node is deleted.
  TRichTreeNode *Root, *A, *A1, *A2, *B;
  std::vector<TRichTreeNode*> Changed;
};

TEST_F(RichTree, Auto3DCheckPropagatesDownAndRecomputesAncestors) {
  struct Step {
    const char* Node;
    TRichCheckState State;
  };
  // In the last case A, set to grayed, ends unchecked along with its children, and root turns
  // grayed because B is still checked, giving "GUUUC".
  struct Case {
    const char* Name;
    std::vector<Step> Steps;
    const char* Expected;
  } Cases[] = {
      {"checking the root checks every descendant", {{"root", rcChecked}}, "CCCCC"},
      {"one of two children makes the parents grayed", {{"A1", rcChecked}}, "GGCUU"},
      {"both children check their parent", {{"A1", rcChecked}, {"A2", rcChecked}}, "GCCCU"},
      {"all children check the root", {{"A1", rcChecked}, {"A2", rcChecked}, {"B", rcChecked}}, "CCCCC"},
      {"unchecking a leaf under a checked root", {{"root", rcChecked}, {"A2", rcUnchecked}}, "GGCUC"},
      {"unchecking the root clears a mixed subtree", {{"A1", rcChecked}, {"root", rcUnchecked}}, "UUUUU"},
      {"a node turned grayed becomes unchecked", {{"root", rcChecked}, {"A", rcGrayed}}, "GUUUC"},
  };
  for (const Case& C : Cases) {
    SetUp();
    for (const Step& S : C.Steps) {
      const std::string N = S.Node;
      // Any name not matched earlier falls through to B.
      View->SetCheckState(N == "root" ? Root : N == "A" ? A : N == "A1" ? A1 : N == "A2" ? A2 : B, S.State);
    }
    EXPECT_EQ(States(), C.Expected) << C.Name;
  }
}

TEST_F(RichTree, WithoutAuto3DCheckOnlyTheNodeChanges) {
  View->SetAuto3DCheck(false);
  View->SetCheckState(Root, rcChecked);
  EXPECT_EQ(States(), "CUUUU");
  EXPECT_EQ(Changed, std::vector<TRichTreeNode*>{Root});
  EXPECT_TRUE(View->IsChecked(Root));
  // IsChecked accepts a null node and answers false.
  EXPECT_FALSE(View->IsChecked(nullptr));
}

// The veto is asked once per attempt, whatever the path: a click, Space on the selected node, and
// the setter make 3.
TEST_F(RichTree, AVetoBlocksClickSpaceAndSetCheckStateAlike) {
  int Asked = 0;
  bool Allow = false;
  View->OnStateChanging = [&](TRichTreeView*, TRichTreeNode*, bool& AllowChange) {
    ++Asked;
    AllowChange = Allow;
  };
  ClickBox(A1);
  // Space acts on the selected node, so A1 is selected first.
  View->SetSelected(A1);
  QTest::keyClick(View.get(), Qt::Key_Space);
  View->SetCheckState(A1, rcChecked);
  EXPECT_EQ(Asked, 3);
  EXPECT_EQ(States(), "UUUUU");
  EXPECT_TRUE(Changed.empty());

  Allow = true;
  ClickBox(A1);
  EXPECT_EQ(States(), "GGCUU");
  QTest::keyClick(View.get(), Qt::Key_Space);  // checked -> grayed -> unchecked by the grayed rule
  EXPECT_EQ(States(), "UUUUU");
  // Only two entries arrive, one per allowed change, although root and A changed as well.
  EXPECT_EQ(Changed.size(), 2u);
}

TEST_F(RichTree, ClicksCycleThroughThePresentStates) {
  View->SetAuto3DCheck(false);
  std::string Seen;
  // With grayed allowed, B starts unchecked and cycles to checked, grayed, unchecked, checked.
  for (int I = 0; I < 4; ++I) {
    ClickBox(B);
    Seen += "UCG"[B->GetCheckState()];
  }
  EXPECT_EQ(Seen, "CGUC");
  // Without grayed, B continues from checked and only alternates: U, C, U.
  View->SetAllowGrayed(false);
  Seen.clear();
  for (int I = 0; I < 3; ++I) {
    ClickBox(B);
    Seen += "UCG"[B->GetCheckState()];
  }
  EXPECT_EQ(Seen, "UCU");

  // A click on the caption selects and reports the node, the state stays.
  std::vector<TRichTreeNode*> Clicked;
  View->OnNodeClick = [&](TRichTreeView*, TRichTreeNode* N) { Clicked.push_back(N); };
  const QRect Item = View->visualItemRect(A);
  // The 40-pixel offset lands past the box, on the caption text.
  QTest::mouseClick(View->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(Item.left() + 40, Item.center().y()));
  EXPECT_EQ(Clicked, std::vector<TRichTreeNode*>{A});
  EXPECT_EQ(View->Selected(), A);
  EXPECT_EQ(A->GetCheckState(), rcUnchecked);
}

// BeginUpdate nests. States are stored exactly as set, and even the outer EndUpdate neither
// propagates nor asks the veto.
TEST_F(RichTree, InsideBeginUpdateStatesAreSetWithoutEventsOrPropagation) {
  int Asked = 0;
  View->OnStateChanging = [&](TRichTreeView*, TRichTreeNode*, bool&) { ++Asked; };
  View->Items().BeginUpdate();
  View->SetCheckState(Root, rcChecked);
  View->Items().BeginUpdate();
  View->SetCheckState(A1, rcGrayed);
  View->Items().EndUpdate();
  View->Items().EndUpdate();
  EXPECT_EQ(States(), "CUGUU");
  EXPECT_EQ(Asked, 0);
  EXPECT_TRUE(Changed.empty());
}

TEST_F(RichTree, AddingAndDeletingRecomputeTheAncestors) {
  View->SetCheckState(Root, rcChecked);
  // A new unchecked child under a checked A turns A and root grayed. Deleting it lets both
  // recompute back to checked.
  TRichTreeNode* Extra = View->Items().AddChild(A, "给排水");
  EXPECT_EQ(Extra->GetCheckState(), rcUnchecked);
  EXPECT_EQ(States(), "GGCCC");
  View->Items().Delete(Extra);
  EXPECT_EQ(States(), "CCCCC");
  View->SetCheckState(A2, rcUnchecked);
  // Once the unchecked A2 is deleted, A has only the checked A1 left and counts as checked.
  View->Items().Delete(A2);
  A2 = nullptr;
  EXPECT_EQ(A->GetCheckState(), rcChecked);
  EXPECT_EQ(Root->GetCheckState(), rcChecked);
}

// Assign copies by absolute index in depth-first order: root 0, A 1, A1 2, A2 3, B 4, so the
// states read "UUCUG".
TEST_F(RichTree, GrayedNeedsAllowGrayedAndStatesCopyByIndex) {
  View->SetAllowGrayed(false);
  EXPECT_FALSE(View->GetAuto3DCheck());
  View->SetAuto3DCheck(true);
  EXPECT_FALSE(View->GetAuto3DCheck());

  int Object = 7;
  A->Data = &Object;
  // Auto3DCheck is off here, so the node's own setter changes only that node.
  A1->SetCheckState(rcChecked);
  B->SetCheckState(rcGrayed);
  TRichTreeView Copy;
  Copy.Items().Assign(View->Items());
  ASSERT_EQ(Copy.Items().Count(), 5);
  std::string S;
  for (int I = 0; I < 5; ++I) S += "UCG"[Copy.Items().Item(I)->GetCheckState()];
  EXPECT_EQ(S, "UUCUG");
  EXPECT_EQ(Copy.Items().Item(1)->Data, &Object);
  EXPECT_EQ(Copy.Items().Item(4)->GetText(), "单位工程B");
  EXPECT_EQ(B->AbsoluteIndex(), 4);
}

}  // namespace

#include "LumenGridThemes.h"

namespace {

class TaggedNode : public TRichTreeNode {};

TEST(RichTreeSetup, StatePicturesAreTheThemeCheckBoxesAndTheNodeClassCanBeReplaced) {
  ControlsTestApp();
  // With themes off, the state pictures are the plainly drawn boxes checked below.
  GridThemeServices().SetThemesEnabled(false);
  TRichTreeView View;
  View.SetCheckboxes(true);
  // Turning on AllowGrayed adds a fourth picture for the grayed box.
  ASSERT_EQ(View.StateImages()->Count(), 3);  // placeholder, unchecked, checked
  View.SetAllowGrayed(true);
  ASSERT_EQ(View.StateImages()->Count(), 4);
  const QImage Unchecked = View.StateImages()->Get(1).toImage();
  const QImage Checked = View.StateImages()->Get(2).toImage();
  const QImage Grayed = View.StateImages()->Get(3).toImage();
  // The outline runs from (2, 1) to (14, 13), with the base colour at (15, 14), so the box is 13
  // pixels wide.
  EXPECT_EQ(Unchecked.pixelColor(2, 1), QColor(0x1C, 0x51, 0x80));  // the box from (2, 1)
  EXPECT_EQ(Unchecked.pixelColor(14, 13), QColor(0x1C, 0x51, 0x80));
  EXPECT_EQ(Unchecked.pixelColor(15, 14), View.palette().color(QPalette::Base));
  EXPECT_EQ(Checked.pixelColor(2 + 5, 1 + 7), QColor(Qt::black));  // the tick's foot
  EXPECT_EQ(Grayed.pixelColor(2 + 5, 1 + 7), QColor(0x80, 0x80, 0x80));
  EXPECT_EQ(Grayed.pixelColor(2 + 2, 1 + 2), QColor(0xE0, 0xE0, 0xE0));
  FreeGridThemeServices();

  // The factory set here is used by every later Add on this view.
  View.OnCreateNodeClass = [](TRichTreeView*, TRichTreeNodeClass& NodeClass) {
    NodeClass = [] { return new TaggedNode; };
  };
  EXPECT_NE(dynamic_cast<TaggedNode*>(View.Items().Add("单项工程")), nullptr);
  EXPECT_EQ(View.GetIndent(), 19);
}

// A double click on the caption is reported once and leaves the check state alone.
TEST(RichTreeSetup, DoubleClickOnACaptionReportsTheSelectedNode) {
  ControlsTestApp();
  TRichTreeView View;
  View.SetCheckboxes(true);
  TRichTreeNode* Node = View.Items().Add("单位工程");
  View.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&View));
  std::vector<TRichTreeNode*> Reported;
  View.OnNodeDblClick = [&](TRichTreeView*, TRichTreeNode* N) { Reported.push_back(N); };
  const QRect Item = View.visualItemRect(Node);
  QTest::mouseDClick(View.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(Item.left() + 40, Item.center().y()));
  EXPECT_EQ(Reported, std::vector<TRichTreeNode*>{Node});
  EXPECT_EQ(Node->GetCheckState(), rcUnchecked);
}

}  // namespace
