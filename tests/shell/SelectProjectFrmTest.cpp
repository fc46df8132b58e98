#include "OstraSelectProjectFrm.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTimer>
#include <filesystem>

#include "DataCommon.h"
#include "LumenZipFile.h"
#include "PathUtils.h"
#include "RichTreeView.h"
#include "ShellFixture.h"
#include "VelaEngineRoot.h"
#include "VelaEngineUtils.h"
#include "VelaFixture.h"

namespace {

using namespace shellfixture;

std::string Source(const std::string& Rel) { return ReadWholeFile(std::string(OSTRA_SOURCE_DIR) + "/" + Rel); }

// Pricing files made by our model writer and zip writer: one project, one
// section, three units; the tests hide the third, as the file manager
// hides the extra items of some files.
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
  TSableFileManager* Open(const std::string& Name) {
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
    Zip->SaveToFile(Dir / Name);
    Owned.push_back(std::make_unique<TSableFileManager>(Dir / Name));
    Managers.push_back(Owned.back().get());
    TStructNode* Hidden = NodeNamed(Owned.back().get(), "给排水工程");
    EXPECT_NE(Hidden, nullptr);
    if (Hidden) Hidden->Visible = false;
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
  for (int I = 0; I < M->GetNodeCount(); ++I) EXPECT_TRUE(M->GetNode(I)->Checked) << I;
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

TEST_F(SelectProjectFrmTest, ExecuteAnswersOkOnlyWithACheckedUnit) {
  Open("a.zip");
  auto Click = [](bool Ok, bool UncheckFirst) {
    QTimer::singleShot(0, [=] {
      auto* Form = dynamic_cast<TOstraSelectProjectFrm*>(QApplication::activeModalWidget());
      ASSERT_NE(Form, nullptr);
      if (UncheckFirst) Form->tvProjectList->SetCheckState(Form->tvProjectList->Items().Item(0), rcUnchecked);
      if (Ok)
        QTest::mouseClick(Form->imgOK, Qt::LeftButton, {}, QPoint(5, 5));
      else
        QTest::keyClick(Form, Qt::Key_Escape);
    });
  };
  Click(true, false);
  EXPECT_TRUE(TOstraSelectProjectFrm::Execute(Managers, nullptr));
  Click(false, false);
  EXPECT_FALSE(TOstraSelectProjectFrm::Execute(Managers, nullptr));
  Click(true, true);
  EXPECT_FALSE(TOstraSelectProjectFrm::Execute(Managers, nullptr));
}
