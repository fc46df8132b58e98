// The jobs through the real main window on the offscreen platform, against
// the local test server: their step tables and progress, the floor-area
// question, failures told after the job, Cancel, and closing the window
// while a job runs.
#include "OstraWorkThread.h"

#include <gtest/gtest.h>

#include <QProgressBar>
#include <QPushButton>
#include <numeric>

#include "BrantAction.h"
#include "OstraCredentialStore.h"
#include "OstraMainFrm.h"
#include "OstraProgram.h"
#include "OstraTaskStatusFrame.h"
#include "PathUtils.h"
#include "ShellFixture.h"
#include "TaskStepLog.h"
#include "TestServer.h"
#include "VelaEngineUtils.h"
#include <filesystem>

namespace {

using namespace shellfixture;

const char* const kReaudit = "/brant/qty/proj-examine!aginExamine.do";
const char* const kQtyCategories = "/brant/qty/qty-proj-category!allQtyProjcategory.do";

TEST(JobStepTableTest, WeightsSumToAHundredAndTheLoadingAndExtractionSharesFollowTheFileCounts) {
  for (const auto* Table : {&PricingSteps, &TarnImportSteps, &TarnRecalcSteps})
    EXPECT_EQ(std::accumulate(Table->begin(), Table->end(), 0, [](int S, const StepRecord& R) { return S + R.Weight; }),
              100);
  EXPECT_EQ(PricingSteps[4].Name, std::string("指标审核"));
  EXPECT_EQ(PricingSteps[4].Weight, 25);

  EXPECT_EQ(PricingLoadPercents(3), (std::vector<int>{45, 70, 95}));
  EXPECT_EQ(PricingLoadPercents(1), (std::vector<int>{96}));
  std::vector<int> Hundred = PricingLoadPercents(100);
  ASSERT_EQ(Hundred.size(), 100u);
  EXPECT_EQ(Hundred[0], 21);
  EXPECT_EQ(Hundred[76], 97);
  EXPECT_EQ(Hundred[77], 98);
  EXPECT_EQ(Hundred[99], 98);
  EXPECT_TRUE(PricingLoadPercents(0).empty());

  using Ranges = std::vector<std::pair<int, int>>;
  EXPECT_EQ(PricingExtractRanges({3, 5}), (Ranges{{0, 36}, {36, 96}}));
  EXPECT_EQ(PricingExtractRanges({1}), (Ranges{{0, 96}}));
  // 96 div 200 is 0: every file gets an empty range rather than a division
  // by zero.
  EXPECT_EQ(PricingExtractRanges({100, 100}), (Ranges{{0, 0}, {0, 0}}));
  EXPECT_TRUE(PricingExtractRanges({0, 0}).empty());
}

// A result page that records what it was asked to show instead of opening
// a browser.
struct TShownPage {
  std::string Class, Text;
};
std::vector<TShownPage> GShownPages;

class TRecordingPage : public TPellClientFrame {
public:
  TRecordingPage(QWidget* Owner, std::string Text, Ref<IMainFrame> Frame, std::string Class)
      : TPellClientFrame(Owner, Text, std::move(Frame)) {
    GShownPages.push_back({std::move(Class), std::move(Text)});
  }
};

class JobThreadTest : public ::testing::Test {
protected:
  void SetUp() override {
    OpenShippedPictures();
    Indicator.Script("GET", kQtyCategories,
                     {200, R"([{"projcategoryid":"1","name":"居住建筑","subcategory":[{"projcategoryid":"C-7","name":"住宅"}]}])"});
    Indicator.Start();
    TOstraSysUtils::SetProgramDir(Dir.Path());
    ForceDirectories(TOstraSysUtils::GetSystemDir());
    WriteWholeFile(TOstraSysUtils::GetBrantInfoFile(),
                   "[BrantInfo]\r\nBrantUrl=" + Indicator.BaseURL() + "/brant/\r\n[Option]\r\nIsFirstOpen=0\r\n");
    BrantServerURL = Indicator.BaseURL() + "/brant/";
    SetCredentialStore(std::make_shared<TMemoryCredentialStore>());
    SetUserInfo(TUserInfo());
    UpdateUserInfo([](TUserInfo& U) { U.TenantID = "T-9"; });
    GShownPages.clear();
    for (const char* Class : {"TOstraImportTarnFrame", "TOstraImportSableFrame"})
      RegisterPellFrameClass(Class, [Class](QWidget* Owner, const std::string& Text, Ref<IMainFrame> Frame) {
        return static_cast<TPellClientFrame*>(new TRecordingPage(Owner, Text, std::move(Frame), Class));
      });
    Form = CreateMainForm();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    Quantity = Form->GetSuanliangFrameObject();
  }
  void TearDown() override {
    Form.reset();
    SetFileDialogs(nullptr, nullptr);
    TVelaEngine::Done();
    unsetenv("VelaEngine");
    SetEditFloorAreaFunc(nullptr);
    UnregisterPellFrameClass("TOstraImportTarnFrame");
    UnregisterPellFrameClass("TOstraImportSableFrame");
    BrantServerURL.clear();
    TOstraSysUtils::SetProgramDir("");
    SetUserInfo(TUserInfo());
    ClosePictureArchive();
  }
  int Requests(const std::string& Path) {
    int N = 0;
    for (auto& R : Indicator.Requests())
      if (R.Target.rfind(Path, 0) == 0) ++N;
    return N;
  }
  bool WaitForEnd(TOstraMainFrame* Frame, int TimeoutMs = 20000) {
    return WaitFor([&] { return !Frame->IsRunning(); }, TimeoutMs);
  }
  TOstraTaskStatusFrame* Status(TOstraMainFrame* Frame) {
    return dynamic_cast<TOstraTaskStatusFrame*>(Frame->GetSubFrame());
  }
  // The shipped local database and template model in the test's program
  // folder; the file dialog answers Files.
  void UsePricingFiles(const std::vector<std::string>& Files) {
    std::string Shipped = std::string(OSTRA_FILES_ZIP);
    Shipped = Shipped.substr(0, Shipped.size() - std::string("Files.zip").size());
    ForceDirectories(Dir / "SableFiles");
    for (const char* Name : {"SableToOstra.db3", "IndexCalc.Vela"})
      std::filesystem::copy_file(Shipped + "SableFiles/" + Name, Dir / (std::string("SableFiles/") + Name),
                                 std::filesystem::copy_options::overwrite_existing);
    setenv("VelaEngine", OSTRA_ENGINE_LIBRARY, 1);
    SetFileDialogs([Files](QWidget*) { return Files; }, nullptr);
  }
  // Answers the floor-area question: the category and whether OK was
  // pressed; counts the questions.
  void AnswerFloorAreas(bool Ok, const std::string& Category = "C-7") {
    SetEditFloorAreaFunc([this, Ok, Category](std::string& CategoryID, bool IsImport, const std::string&) {
      Questions.push_back(IsImport);
      if (OnQuestion) OnQuestion();
      if (Ok) CategoryID = Category;
      return Ok;
    });
  }

  TTempDir Dir;
  TTestServer Indicator;
  std::unique_ptr<TOstraMainForm> Form;
  TOstraSuanliangFrame* Quantity = nullptr;
  std::vector<bool> Questions;
  // Run at each floor-area question, before its answer.
  std::function<void()> OnQuestion;
  TTaskStepLog Steps;
};

TEST_F(JobThreadTest, RecalculationAsksForFloorAreasThenReauditsAndShowsTheResultPage) {
  Indicator.Script("GET", kReaudit, {200, R"({"success":true})"});
  AnswerFloorAreas(true);
  Quantity->SetProjectID("QP-1");
  Quantity->SetBusy(true);
  // The page's lines and the hidden login panel, as the first step shows.
  std::vector<std::pair<std::string, int>> Lines;
  bool PanelShown = true;
  Steps.OnReport = [&](TOstraTaskStatusFrame* S, const TTaskStepLog::TReport&) {
    if (Steps.Reports.size() > 1) return;
    for (const StepRecord& R : TarnRecalcSteps)
      if (S->TaskItems->FindStep(R.Name)) Lines.emplace_back(R.Name, S->TaskItems->GetStepWeight(R.Name));
    PanelShown = Form->pnlRight->isVisible();
  };
  std::string StepAtQuestion;
  OnQuestion = [&] { StepAtQuestion = Steps.Last(); };
  Quantity->StartTask();
  EXPECT_TRUE(Quantity->IsRunning());
  ASSERT_TRUE(WaitForEnd(Quantity));
  std::vector<std::pair<std::string, int>> Table;
  for (const StepRecord& R : TarnRecalcSteps) Table.emplace_back(R.Name, R.Weight);
  EXPECT_EQ(Lines, Table);
  EXPECT_FALSE(PanelShown);
  // The floor areas are asked while the extraction's step runs.
  EXPECT_EQ(StepAtQuestion, "提取工程量");
  EXPECT_EQ(Questions, std::vector<bool>{false});
  ASSERT_EQ(GShownPages.size(), 1u);
  EXPECT_EQ(GShownPages[0].Class, "TOstraImportTarnFrame");
  EXPECT_EQ(Requests(std::string(kReaudit) + "?qtyprojid=QP-1&isClient=true&providedbyhvdflag=false&tenantid=T-9"
                                              "&qtyproj.qtyprojcategoryid=C-7"),
            1);
  // The result page stays; the frame stays busy and the login panel hidden
  // until the user leaves it.
  EXPECT_TRUE(dynamic_cast<TRecordingPage*>(Quantity->GetSubFrame()));
  EXPECT_TRUE(Quantity->IsBusy());
  EXPECT_EQ(Quantity->GetJob(), nullptr);
}

// A recalculation whose question was not answered OK runs no step past
// the question and brings the result page back as it was left (the same
// page, not made anew), the frame busy under it.
TEST_F(JobThreadTest, RecalculationRefusedOrUnansweredRunsNoStepAndBringsTheResultPageBack) {
  Indicator.Script("GET", kReaudit, {200, R"({"success":true})"});
  Quantity->SetBusy(true);
  Quantity->ShowFrame("TOstraImportTarnFrame", "");
  auto* Page = dynamic_cast<TRecordingPage*>(Quantity->GetSubFrame());
  ASSERT_TRUE(Page);
  // First the dialog closed without OK, then no dialog bound at all: the
  // second is told to the user.
  for (bool Bound : {true, false}) {
    SCOPED_TRACE(Bound);
    TBoxLog Boxes;
    if (Bound)
      AnswerFloorAreas(false);
    else
      SetEditFloorAreaFunc(nullptr);
    GShownPages.clear();
    Steps.Reports.clear();
    Quantity->StartTask();
    ASSERT_TRUE(WaitForEnd(Quantity));
    EXPECT_EQ(Quantity->GetSubFrame(), Page);
    EXPECT_TRUE(Page->isVisible());
    EXPECT_TRUE(GShownPages.empty());
    EXPECT_EQ(Quantity->GetParkedFrame(), nullptr);
    EXPECT_TRUE(Quantity->IsBusy());
    EXPECT_FALSE(Form->pnlRight->isVisible());
    ASSERT_EQ(Steps.Reports.size(), 1u);
    EXPECT_EQ(Steps.Reports[0].Step, "提取工程量");
    EXPECT_EQ(Boxes.Texts.size(), Bound ? 0u : 1u);
    if (!Bound) {
      EXPECT_NE(Boxes.Texts[0].find("楼层面积"), std::string::npos) << Boxes.Texts[0];
    }
  }
  EXPECT_EQ(Requests(kReaudit), 0);
}

// A recalculation that fails, whether the server refuses the audit, is
// gone once the areas were given, or is gone before the question could be
// put, keeps the result page it started from (the same page, not loaded
// again from the server that may be gone) and the busy frame under it after
// telling the reason; the user may try again from there.
TEST_F(JobThreadTest, AFailedRecalculationKeepsTheResultPageAndTellsTheReasonAfterTheJob) {
  enum TServer { Refuses, GoneAfterTheQuestion, GoneBeforeTheQuestion };
  struct {
    TServer Server;
    const char* Reason;
    size_t Questions;
  } const Cases[] = {{Refuses, "项目已锁定", 1},
                     {GoneAfterTheQuestion, "指标审核请求失败", 1},
                     {GoneBeforeTheQuestion, "无法从指标服务器取得工程类别：", 0}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Reason);
    Questions.clear();
    OnQuestion = nullptr;
    if (C.Server == Refuses) {
      Indicator.Script("GET", kReaudit, {200, R"({"success":false,"message":"项目已锁定"})"});
    } else if (C.Server == GoneAfterTheQuestion) {
      OnQuestion = [&] { Indicator.Stop(); };
    } else {
      Indicator.Stop();
    }
    AnswerFloorAreas(true);
    Quantity->SetProjectID("QP-1");
    Quantity->SetBusy(true);
    Quantity->ShowFrame("TOstraImportTarnFrame", "");
    auto* Page = dynamic_cast<TRecordingPage*>(Quantity->GetSubFrame());
    ASSERT_TRUE(Page);
    GShownPages.clear();
    TBoxLog Boxes;
    Quantity->StartTask();
    ASSERT_TRUE(WaitForEnd(Quantity));
    EXPECT_EQ(Questions.size(), C.Questions);
    ASSERT_EQ(Boxes.Texts.size(), 1u);
    EXPECT_NE(Boxes.Texts[0].find(C.Reason), std::string::npos) << Boxes.Texts[0];
    EXPECT_EQ(Quantity->GetSubFrame(), Page);
    EXPECT_TRUE(Page->isVisible());
    EXPECT_TRUE(GShownPages.empty());
    EXPECT_TRUE(Quantity->IsBusy());
    EXPECT_FALSE(Form->pnlRight->isVisible());
    EXPECT_EQ(Quantity->GetProjectID(), "QP-1");
  }
}

TEST_F(JobThreadTest, ImportOfABrokenFileEndsHomeWithItsMessageAndTheFileIDCleared) {
  std::string File = Dir / "坏文件.Tarn9";
  WriteWholeFile(File, "not a quantity file");
  AnswerFloorAreas(true);
  Quantity->SetFileID("old");
  TBoxLog Boxes;
  Quantity->StartImport(File);
  ASSERT_TRUE(WaitForEnd(Quantity));
  EXPECT_EQ(Quantity->GetSubFrame(), nullptr);
  EXPECT_FALSE(Quantity->IsBusy());
  EXPECT_FALSE(Quantity->GetModel());
  EXPECT_EQ(Quantity->GetProjectID().size(), 32u);
  EXPECT_TRUE(Questions.empty());
  EXPECT_TRUE(GShownPages.empty());
  ASSERT_EQ(Boxes.Texts.size(), 1u);
  EXPECT_FALSE(Boxes.Texts[0].empty());
  EXPECT_EQ(Requests("/brant/"), 0);
}

// A cancelled recalculation leaves the result page it started from as it
// was; without one the frame goes home.
TEST_F(JobThreadTest, CancelDuringAStepLetsItFinishAndSkipsTheAuditAndTheResult) {
  Indicator.Script("GET", kReaudit, {200, R"({"success":true})"});
  AnswerFloorAreas(true);
  // Cancel lands as the audit step begins, before its request.
  Steps.OnReport = [&](TOstraTaskStatusFrame* S, const TTaskStepLog::TReport& R) {
    if (R.Step == "指标审核" && !Quantity->IsCancelled()) QTest::mouseClick(S->btnCancel, Qt::LeftButton);
  };
  for (bool FromPage : {true, false}) {
    SCOPED_TRACE(FromPage);
    TPellClientFrame* Page = nullptr;
    if (FromPage) {
      Quantity->SetBusy(true);
      Quantity->ShowFrame("TOstraImportTarnFrame", "");
      Page = Quantity->GetSubFrame();
      ASSERT_TRUE(Page);
    }
    GShownPages.clear();
    Steps.Reports.clear();
    Quantity->StartTask();
    ASSERT_TRUE(WaitForEnd(Quantity));
    EXPECT_TRUE(Quantity->IsCancelled());
    EXPECT_TRUE(Steps.Saw("指标审核"));
    EXPECT_EQ(Requests(kReaudit), 0);
    EXPECT_EQ(Quantity->GetSubFrame(), Page);
    EXPECT_EQ(Quantity->IsBusy(), FromPage);
    EXPECT_EQ(Form->pnlRight->isVisible(), !FromPage);
    EXPECT_TRUE(GShownPages.empty());
    if (Page) {
      EXPECT_TRUE(Page->isVisible());
      Quantity->CloseSubFrame();
      Quantity->SetBusy(false);
    }
  }
}

TEST_F(JobThreadTest, ClosingDuringTwoJobsClosesWhenTheSecondHasEnded) {
  Indicator.Script("GET", kReaudit, {200, R"({"success":true})"});
  AnswerFloorAreas(true);
  UsePricingFiles({Dir / "缺失.Sable4"});
  TBoxLog Boxes;
  Quantity->StartTask();
  ASSERT_TRUE(WaitFor([&] { return Status(Quantity) != nullptr; }));
  TOstraJijiaFrame* Pricing = Form->GetJijiaFrame();
  Pricing->StartPricing();
  EXPECT_TRUE(Pricing->IsRunning());
  EXPECT_FALSE(Form->close());
  EXPECT_TRUE(Quantity->IsCloseRequested());
  EXPECT_TRUE(Pricing->IsCloseRequested());
  // The window stays while either job runs, whichever ends first: the
  // pricing job fails on its missing file, usually before the quantity
  // job's pauses have run out, but not always on a busy machine.
  bool GoneEarly = false;
  ASSERT_TRUE(WaitFor([&] {
    const bool Running = Pricing->IsRunning() || Quantity->IsRunning();
    if (Running && !Form->isVisible()) GoneEarly = true;
    return !Running;
  }, 20000));
  EXPECT_FALSE(GoneEarly);
  EXPECT_TRUE(WaitFor([&] { return !Form->isVisible(); }));
  EXPECT_EQ(Requests(kReaudit), 0);
  ASSERT_EQ(Boxes.Texts.size(), 1u);
}

TEST_F(JobThreadTest, AFrameDestroyedDuringAJobWaitsForItsEnd) {
  Indicator.Script("GET", kReaudit, {200, R"({"success":true})"});
  AnswerFloorAreas(true);
  Quantity->StartTask();
  QPointer<QThread> Job = Quantity->GetJob();
  ASSERT_TRUE(Job);
  ASSERT_TRUE(WaitFor([&] { return Status(Quantity) != nullptr; }));
  Form.reset();
  EXPECT_TRUE(WaitFor([&] { return Job.isNull(); }));
}

}  // namespace
