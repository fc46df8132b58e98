#include "OstraSelectProjectFrm.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTimer>
#include <filesystem>

#include "BoxLog.h"
#include "DataCommon.h"
#include "LumenZipFile.h"
#include "PathUtils.h"
#include "RichTreeView.h"
#include "ShellFixture.h"
#include "VelaEngineRoot.h"
#include "VelaEngineUtils.h"
#include "VelaFixture.h"
#include "WindowWaits.h"

namespace {

using namespace shellfixture;

std::string Source(const std::string& Rel) { return ReadWholeFile(std::string(OSTRA_SOURCE_DIR) + "/" + Rel); }

// Pricing files made by our model writer and zip writer: one project, one
// section, three units, the third without its model in the file; most
// tests hide it, as the file manager hides the extra items of some files.
class SelectProjectFrmTest : public ::testing::Test {
protected:
  void SetUp() override {
    OpenShippedPictures();
    TOstraSysUtils::SetProgramDir(Dir.Path());
    setenv("VelaEngine", OSTRA_ENGINE_LIBRARY, 1);
  }
  void TearDown() override {
    Managers.clear();
    Owned.clear();
    TVelaEngine::Done();
    unsetenv("VelaEngine");
    TOstraSysUtils::SetProgramDir("");
    ClosePictureArchive();
  }
  // Damaged: the third unit's model is in the file but cannot be read.
  TSableFileManager* Open(const std::string& Name, bool HideThird = true, bool Damaged = false) {
    std::string Src = Dir / "src";
    std::filesystem::create_directories(Src);
    Ref<IVelaEngine> Engine(VelaDefaultEngine());
    WriteFixtureModel(Engine, Source("tests/fixtures/models/Bid.def"), Src + "/Bid.Vela");
    WriteFixtureModel(Engine, Source("tests/fixtures/models/Unit.def"), Src + "/Sable_3.vela");
    WriteFixtureModel(Engine, Source("tests/fixtures/models/UnitInstall.def"), Src + "/Sable_4.vela");
    Ref<IZipFile> Zip = NewZipFile();
    Zip->AddFile("VelaFiles\\Bid.Vela", Src + "/Bid.Vela");
    Zip->AddFile("VelaFiles\\Sable_3.vela", Src + "/Sable_3.vela");
    Zip->AddFile("VelaFiles\\Sable_4.vela", Src + "/Sable_4.vela");
    if (Damaged) {
      const std::string Broken = "<not a model";
      Zip->AddBuffer("VelaFiles\\Sable_5.vela", Broken.data(), int64_t(Broken.size()));
    }
    Zip->SaveToFile(Dir / Name);
    Owned.push_back(std::make_unique<TSableFileManager>(Dir / Name));
    Managers.push_back(Owned.back().get());
    TStructNode* Hidden = NodeNamed(Owned.back().get(), "给排水工程");
    EXPECT_NE(Hidden, nullptr);
    if (Hidden && HideThird) Hidden->Visible = false;
    return Owned.back().get();
  }
  TStructNode* NodeNamed(TSableFileManager* M, const std::string& Name) {
    for (int I = 0; I < M->GetNodeCount(); ++I)
      if (M->GetNode(I)->NodeName == Name) return M->GetNode(I);
    return nullptr;
  }
  TRichTreeNode* TreeNode(TOstraSelectProjectFrm& F, const std::string& Text) {
    for (int I = 0; I < F.tvProjectList->Items().Count(); ++I)
      if (F.tvProjectList->Items().Item(I)->GetText() == Text) return F.tvProjectList->Items().Item(I);
    return nullptr;
  }
  TTempDir Dir;
  std::vector<std::unique_ptr<TSableFileManager>> Owned;
  std::vector<TSableFileManager*> Managers;
};

}  // namespace

TEST_F(SelectProjectFrmTest, LayoutAndTreeWithEverythingChecked) {
  TSableFileManager* M = Open("a.zip");
  Open("b.zip");
  auto Form = TBaseForm::New<TOstraSelectProjectFrm>(Managers);
  EXPECT_EQ(Form->size(), QSize(451, 340));
  EXPECT_EQ(Form->imgTop->height(), 8);
  EXPECT_EQ(Form->imgBotton->geometry(), QRect(0, 296, 448, 43));
  // The buttons stand on the bottom strip, clear of the tree.
  EXPECT_EQ(Form->imgOK->geometry(), QRect(273, 302, 80, 30));
  EXPECT_EQ(Form->imgCancel->geometry(), QRect(360, 302, 80, 30));
  for (QWidget* Button : {static_cast<QWidget*>(Form->imgOK), static_cast<QWidget*>(Form->imgCancel)}) {
    EXPECT_TRUE(Form->imgBotton->geometry().contains(Button->geometry())) << Button->objectName().toStdString();
    EXPECT_FALSE(Form->tvProjectList->geometry().intersects(Button->geometry())) << Button->objectName().toStdString();
  }
  EXPECT_EQ(Form->laTitle->text(), "选择计价工程");
  EXPECT_EQ(Form->GetPictureName(Form->imTitle), "top_bg.png");
  EXPECT_EQ(Form->GetPictureName(Form->imgBotton), "BottonBg.png");
  EXPECT_EQ(Form->GetPictureName(Form->imgOK), "Confirm_Normal.png");
  EXPECT_TRUE(Form->imMinimize->isHidden());
  TRichTreeView* Tree = Form->tvProjectList;
  // Two files, each: file, project, section, two shown units.
  ASSERT_EQ(Tree->Items().Count(), 10);
  TRichTreeNode* File = Tree->Items().Item(0);
  // The file's name, not its folder (the tests' folder is deep enough).
  EXPECT_EQ(File->GetText(), "a.zip");
  EXPECT_EQ(Tree->Items().Item(5)->GetText(), "b.zip");
  ASSERT_EQ(File->Count(), 1);
  EXPECT_EQ(File->Item(0)->GetText(), "示例工程");
  EXPECT_EQ(File->Item(0)->Item(0)->Item(1)->GetText(), "安装工程");
  EXPECT_EQ(File->Item(0)->Item(0)->Count(), 2) << "the hidden unit is not shown";
  for (int I = 0; I < Tree->Items().Count(); ++I) {
    EXPECT_TRUE(Tree->IsChecked(Tree->Items().Item(I))) << I;
    EXPECT_TRUE(Tree->Items().Item(I)->isExpanded() || Tree->Items().Item(I)->Count() == 0) << I;
  }
  // Every node but the unit without its model in the file.
  for (int I = 0; I < M->GetNodeCount(); ++I)
    EXPECT_EQ(M->GetNode(I)->Checked, M->GetNode(I)->NodeName != "给排水工程") << I;
  EXPECT_TRUE(Form->AnyUnitChecked());
  Shoot(Form.get(), "selectproject");
}

TEST_F(SelectProjectFrmTest, UncheckingCascadesDownIntoTheFlags) {
  TSableFileManager* M = Open("a.zip");
  auto Form = TBaseForm::New<TOstraSelectProjectFrm>(Managers);
  TRichTreeView* Tree = Form->tvProjectList;
  // One unit off: the other stays.
  Tree->SetCheckState(TreeNode(*Form, "土建工程"), rcUnchecked);
  EXPECT_FALSE(NodeNamed(M, "土建工程")->Checked);
  EXPECT_TRUE(NodeNamed(M, "安装工程")->Checked);
  EXPECT_TRUE(Form->AnyUnitChecked());
  // The file off: every node of the file, the hidden one too.
  Tree->SetCheckState(Tree->Items().Item(0), rcUnchecked);
  for (int I = 0; I < M->GetNodeCount(); ++I) EXPECT_FALSE(M->GetNode(I)->Checked) << M->GetNode(I)->NodeName;
  EXPECT_FALSE(Tree->IsChecked(TreeNode(*Form, "安装工程")));
  EXPECT_FALSE(Form->AnyUnitChecked());
  // A hidden unit never counts, even when checked.
  TStructNode* Hidden = NodeNamed(M, "给排水工程");
  ASSERT_NE(Hidden, nullptr);
  ASSERT_FALSE(Hidden->Visible);
  Hidden->Checked = true;
  EXPECT_FALSE(Form->AnyUnitChecked());
  // The section back on checks its units.
  Tree->SetCheckState(TreeNode(*Form, "一标段"), rcChecked);
  EXPECT_TRUE(NodeNamed(M, "安装工程")->Checked);
  EXPECT_TRUE(Form->AnyUnitChecked());
}

// OK with no unit ticked says so and keeps the dialog; the user then ticks
// one or cancels.
TEST_F(SelectProjectFrmTest, ExecuteAnswersOkOnlyWithACheckedUnit) {
  Open("a.zip");
  TBoxLog Boxes;
  auto Click = [&](bool Ok, bool UncheckFirst) {
    QTimer::singleShot(0, [=, &Boxes] {
      auto* Form = dynamic_cast<TOstraSelectProjectFrm*>(QApplication::activeModalWidget());
      ASSERT_NE(Form, nullptr);
      if (UncheckFirst) Form->tvProjectList->SetCheckState(Form->tvProjectList->Items().Item(0), rcUnchecked);
      if (Ok) {
        QTest::mouseClick(Form->imgOK, Qt::LeftButton, {}, QPoint(5, 5));
        if (!UncheckFirst) return;
        EXPECT_TRUE(Form->isVisible());
        EXPECT_EQ(Boxes.Texts, std::vector<std::string>{"没有勾选要导入的单位工程，请至少勾选一个单位工程"});
      }
      QTest::keyClick(Form, Qt::Key_Escape);
    });
  };
  Click(true, false);
  EXPECT_TRUE(TOstraSelectProjectFrm::Execute(Managers, nullptr));
  Click(false, false);
  EXPECT_FALSE(TOstraSelectProjectFrm::Execute(Managers, nullptr));
  Click(true, true);
  EXPECT_FALSE(TOstraSelectProjectFrm::Execute(Managers, nullptr));
  EXPECT_EQ(Boxes.Texts.size(), 1u);
}

// Clicked as the user clicks the boxes: a file, project or section shows
// whether the units below it are all, partly or not at all ticked; OK with
// none ticked says so and keeps the dialog, and with one ticked closes it.
TEST_F(SelectProjectFrmTest, ParentsShowWhatIsTickedBelowThem) {
  TSableFileManager* M = Open("a.zip");
  TBoxLog Boxes;
  auto Form = TBaseForm::New<TOstraSelectProjectFrm>(Managers);
  ASSERT_TRUE(ShowActive(Form.get()));
  TRichTreeView* Tree = Form->tvProjectList;
  TRichTreeNode* const Nodes[] = {Tree->Items().Item(0), TreeNode(*Form, "示例工程"), TreeNode(*Form, "一标段"),
                                  TreeNode(*Form, "土建工程"), TreeNode(*Form, "安装工程")};
  for (TRichTreeNode* N : Nodes) ASSERT_NE(N, nullptr);
  enum { File, Project, Section, Civil, Install };
  auto States = [&] {
    std::string S;
    for (TRichTreeNode* N : Nodes) S += "UCG"[N->GetCheckState()];
    return S;
  };
  auto Click = [&](TRichTreeNode* N) {
    const QRect Box = Tree->StateIconRect(N);
    ASSERT_TRUE(Box.isValid());
    QTest::mouseClick(Tree->viewport(), Qt::LeftButton, {}, Box.center());
  };
  ASSERT_EQ(States(), "CCCCC");
  // The states of file, project, section and the two units after each
  // click: U unticked, C ticked, G partly ticked.
  const struct {
    int Clicked;
    const char* States;
  } Steps[] = {
      {Civil, "GGGUC"},    {Install, "UUUUU"}, {Civil, "GGGCU"},   {Section, "UUUUU"},
      {Project, "CCCCC"},  {Install, "GGGCU"}, {Project, "UUUUU"}, {Install, "GGGUC"},
      {Install, "UUUUU"},
  };
  for (const auto& S : Steps) {
    SCOPED_TRACE(testing::Message() << "click on " << Nodes[S.Clicked]->GetText());
    Click(Nodes[S.Clicked]);
    EXPECT_EQ(States(), S.States);
  }
  for (int I = 0; I < M->GetNodeCount(); ++I) EXPECT_FALSE(M->GetNode(I)->Checked) << M->GetNode(I)->NodeName;

  QTest::mouseClick(Form->imgOK, Qt::LeftButton, {}, QPoint(40, 15));
  EXPECT_EQ(Boxes.Texts, std::vector<std::string>{"没有勾选要导入的单位工程，请至少勾选一个单位工程"});
  EXPECT_TRUE(Form->isVisible());
  EXPECT_NE(Form->result(), QDialog::Accepted);
  Shoot(Form.get(), "selectproject-nothing-ticked");

  Click(Nodes[Install]);
  EXPECT_EQ(States(), "GGGUC");
  EXPECT_TRUE(NodeNamed(M, "安装工程")->Checked);
  EXPECT_FALSE(NodeNamed(M, "土建工程")->Checked);
  Shoot(Form.get(), "selectproject-partly-ticked");
  QTest::mouseClick(Form->imgOK, Qt::LeftButton, {}, QPoint(40, 15));
  EXPECT_EQ(Form->result(), QDialog::Accepted);
  EXPECT_EQ(Boxes.Texts.size(), 1u);
}

// A unit the file names but holds no readable model for is shown unticked,
// greyed, with the reason, and cannot be ticked by a click, a double click,
// the space bar or a ticked file or section; its flag stays off and it never
// counts as chosen, alone or beside units with data.
TEST_F(SelectProjectFrmTest, AUnitWithoutDataIsShownUntickedAndCannotBeTicked) {
  struct {
    const char* File;
    bool Damaged;
    const char* Shown;
  } const Cases[] = {
      {"missing.zip", false, "给排水工程（文件中没有它的数据，不能导入）"},
      {"damaged.zip", true, "给排水工程（数据已损坏，不能导入）"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.File);
    TBoxLog Boxes;
    Managers.clear();
    Owned.clear();
    TSableFileManager* M = Open(C.File, false, C.Damaged);
    TStructNode* Empty = NodeNamed(M, "给排水工程");
    ASSERT_TRUE(Empty && Empty->Visible && !Empty->Model);
    auto Form = TBaseForm::New<TOstraSelectProjectFrm>(Managers);
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    TRichTreeView* Tree = Form->tvProjectList;
    TRichTreeNode* Section = TreeNode(*Form, "一标段");
    ASSERT_NE(Section, nullptr);
    ASSERT_EQ(Section->Count(), 3);
    TRichTreeNode* Node = Section->Item(2);
    EXPECT_EQ(Node->GetText(), C.Shown);
    EXPECT_EQ(Node->foreground(0).color(), QColor(Qt::gray));
    EXPECT_NE(Node->toolTip(0).toStdString().find("给排水工程"), std::string::npos);
    EXPECT_FALSE(Tree->IsChecked(Node));
    EXPECT_TRUE(Tree->IsChecked(Section->Item(0)));
    EXPECT_FALSE(Empty->Checked);

    const QRect Box = Tree->StateIconRect(Node);
    ASSERT_TRUE(Box.isValid());
    QTest::mouseClick(Tree->viewport(), Qt::LeftButton, {}, Box.center());
    EXPECT_FALSE(Tree->IsChecked(Node));
    QTest::mouseDClick(Tree->viewport(), Qt::LeftButton, {}, Box.center());
    EXPECT_FALSE(Tree->IsChecked(Node));
    Tree->SetSelected(Node);
    QTest::keyClick(Tree, Qt::Key_Space);
    EXPECT_FALSE(Tree->IsChecked(Node));
    Tree->SetCheckState(Node, rcChecked);
    EXPECT_FALSE(Tree->IsChecked(Node));
    EXPECT_FALSE(Empty->Checked);
    // The file and the section off and on again: the others follow, it not.
    for (TRichTreeNode* Parent : {Tree->Items().Item(0), Section}) {
      Tree->SetCheckState(Parent, rcUnchecked);
      EXPECT_FALSE(NodeNamed(M, "土建工程")->Checked);
      EXPECT_FALSE(Form->AnyUnitChecked());
      Tree->SetCheckState(Parent, rcChecked);
      EXPECT_TRUE(NodeNamed(M, "土建工程")->Checked);
      EXPECT_TRUE(Tree->IsChecked(Section->Item(1)));
      EXPECT_FALSE(Tree->IsChecked(Node));
      EXPECT_FALSE(Empty->Checked);
    }
    // Only it left: nothing to import, and the section, which it does not
    // count in, shows nothing ticked below it; one unit back, part ticked.
    Tree->SetCheckState(Section->Item(0), rcUnchecked);
    EXPECT_EQ(Section->GetCheckState(), rcGrayed);
    Tree->SetCheckState(Section->Item(1), rcUnchecked);
    EXPECT_FALSE(Form->AnyUnitChecked());
    EXPECT_EQ(Section->GetCheckState(), rcUnchecked);
    EXPECT_EQ(Tree->Items().Item(0)->GetCheckState(), rcUnchecked);
    Empty->Checked = true;
    EXPECT_FALSE(Form->AnyUnitChecked());
    Empty->Checked = false;
    Tree->SetCheckState(Section->Item(1), rcChecked);
    EXPECT_TRUE(Form->AnyUnitChecked());
    EXPECT_EQ(Section->GetCheckState(), rcGrayed);
    if (!C.Damaged) Shoot(Form.get(), "selectproject-without-data");
  }
}
