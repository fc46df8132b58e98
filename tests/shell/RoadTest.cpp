// Both roads through the real main window on the offscreen platform, with
// the demo's sample files and the canned replies the demo server gives:
// the pricing road from the login dialog to the result page and back home,
// a refused upload, and the quantity road from the command line to its
// result page and a recalculation.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "BrantAction.h"
#include "DamagedZip.h"
#include "OstraCredentialStore.h"
#include "OstraEditProjInfoForm.h"
#include "OstraHttp.h"
#include "OstraLoginForm.h"
#include "OstraMainFrm.h"
#include "OstraProgram.h"
#include "OstraSelectProjectFrm.h"
#include "OstraShellUtils.h"
#include "OstraTaskStatusFrame.h"
#include "OstraTranslations.h"
#include "OstraVelaToBrant.h"
#include "OstraWorkThread.h"
#include "RoadReplies.h"
#include "RichTreeView.h"
#include "RoadSamples.h"
#include "SableFixture.h"
#include "ShellFixture.h"
#include "BoxShot.h"
#include "TaskStepLog.h"
#include "TestServer.h"
#include "TextCodec.h"
#include "WindowWaits.h"

namespace {

using namespace shellfixture;
namespace fs = std::filesystem;

const char* const kUpload = "/brant/api/ndb!insertSingleProj.do";
const char* const kExamine = "/brant/mci/mci-examine!startExamine.do";
const char* const kReaudit = "/brant/qty/proj-examine!aginExamine.do";
const char* const kWriteTable = "/brant/api/write-table!write.do";

// The box of a job ended while its uploads were under way: what the server
// answered as taken stands, and is said to only when there is some.
const std::string kUploadBegun = "任务已取消，但取消前已开始上传到指标服务器，已上传的部分仍然有效，不会撤回。";
const std::string kMayHave = "\n可能已上传（取消时正在上传，服务器可能已经收下）：";
const std::string kNoReview = "\n审核请求：未提交";
const std::string kPricingUploadMayHaveGone =
    "任务已取消，但取消前已开始上传到指标服务器，服务器收下的部分不会撤回。" + kMayHave + "造价指标" + kNoReview +
    "\n服务器若已收下这些造价指标，它们会作为一个没有提交审核的工程留在服务器上，程序无法撤回。"
    "重新导入计价文件会在服务器上另建一个工程，重新上传全部指标并提交审核，那个工程仍会留在服务器上。";
// What stays of an import whose tables did not all go up.
const std::string kImportLeftIncomplete =
    "服务器上留下的是这个工程不完整的一部分，程序无法补全或撤回。"
    "重新导入该算量文件会在服务器上另建一个工程，重新上传全部指标并提交审核，这个不完整的工程仍会留在服务器上。";

// The three jobs that upload: the pricing road, the quantity import, and
// the recalculation of 修改面积 from the import's result page.
enum TRoad { Pricing, Import, Recalculate };

// A result page standing in for the browser: it records the address the
// browser would open, and offers the page's two buttons.
struct TOpenedPage {
  std::string Class, URL;
};
std::vector<TOpenedPage> GOpened;

class TRecordingBrowser : public TPellClientFrame {
public:
  TRecordingBrowser(QWidget* Owner, std::string Text, Ref<IMainFrame> Frame, bool Quantity)
      : TPellClientFrame(Owner, Text, std::move(Frame)) {
    TUserInfo U = GetUserInfo();
    GOpened.push_back(
        {Quantity ? "TOstraImportTarnFrame" : "TOstraImportSableFrame",
         Quantity ? BuildTarnResultURL(TBrantInfo::GetServerURL(), U.UserName, U.Password,
                                       TOstraSysUtils::GetCurrProjInfo()->GetProjectID(), U.TenantID)
                  : BuildSableResultURL(TBrantInfo::GetServerURL(), Text)});
  }
  void ReturnHome() { ReturnTaskFrameHome(GetMainFrame()); }
  void EditArea() { GetMainFrame()->StartTask(); }
};

// What the step list showed while the job ran, as its page told it.
struct TWatched {
  std::vector<int> Positions;
  std::set<std::string> SeenCurrent;
  std::map<std::string, std::string> LastPicture;
  bool SeenStatus = false;
  bool RightPanelHidden = false;
};

class RoadTest : public ::testing::Test {
protected:
  RoadTest() : Account(P / "account.pem") {}
  void SetUp() override {
    OpenShippedPictures();
    // Qt's own file dialog even where the desktop offers one, so that the
    // test can answer it (the screenshots run on X).
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    TOstraSysUtils::SetProgramDir(P.Dir.Path());
    fs::create_directories(fs::path(TOstraSysUtils::GetSystemDir()));
    SetHttpsCAFile(P / "account.pem");
    ScriptPricingRoad(Indicator);
    ScriptQuantityRoad(Indicator);
    ScriptLogin(Indicator, Account);
    Indicator.Start();
    Account.Start();
    WriteWholeFile(TOstraSysUtils::GetBrantInfoFile(),
                   "[BrantInfo]\r\nBrantUrl=" + Indicator.BaseURL() + "/brant/\r\n[Account]\r\nAccountUrl=" +
                       Account.BaseURL() + "\r\nClientSecret=s\r\n[Option]\r\nIsFirstOpen=0\r\n");
    BrantServerURL = Indicator.BaseURL() + "/brant/";
    SetCredentialStore(std::make_shared<TMemoryCredentialStore>());
    SetUserInfo(TUserInfo());
    GOpened.clear();
    for (bool Quantity : {true, false})
      RegisterPellFrameClass(Quantity ? "TOstraImportTarnFrame" : "TOstraImportSableFrame",
                             [Quantity](QWidget* Owner, const std::string& Text, Ref<IMainFrame> Frame) {
                               return static_cast<TPellClientFrame*>(
                                   new TRecordingBrowser(Owner, Text, std::move(Frame), Quantity));
                             });
    // Every report the task page shows is noted as the page tells it: a
    // step may begin and end between two looks.
    Steps.OnReport = [this](TOstraTaskStatusFrame* S, const TTaskStepLog::TReport& R) {
      Watched.SeenStatus = true;
      Watched.Positions = S->GetPositions();
      if (Watched.SeenCurrent.insert(R.Step).second && (R.Step == "指标审核" || R.Step == "计算工程量指标"))
        Shoot(Form.get(), "TaskStatus-" + R.Step);
      for (const auto* Table : {&PricingSteps, &TarnImportSteps, &TarnRecalcSteps})
        for (const StepRecord& Line : *Table)
          if (auto* L = S->TaskItems->FindStep(Line.Name)) Watched.LastPicture[Line.Name] = L->GetPictureName();
      if (!Form->pnlRight->isVisible()) Watched.RightPanelHidden = true;
    };
    OpenWindow();
  }
  // A new main window in place of the one there was.
  void OpenWindow() {
    Form.reset();
    Form = CreateMainForm();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    ASSERT_TRUE(WaitFor([&] { return Form->GetLoginState() == 0; }));
  }
  void TearDown() override {
    Indicator.OnHold(nullptr);
    OnHeld = nullptr;
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);
    ModalTimer.stop();
    Form.reset();
    SetEditFloorAreaFunc(nullptr);
    UnregisterPellFrameClass("TOstraImportTarnFrame");
    UnregisterPellFrameClass("TOstraImportSableFrame");
    SetHttpsCAFile("");
    BrantServerURL.clear();
    SetUserInfo(TUserInfo());
    ClosePictureArchive();
  }

  // Answers each modal dialog the road opens, and notes its kind.
  void AnswerDialogs(const std::string& PricingFile) {
    ModalTimer.setInterval(20);
    QObject::connect(&ModalTimer, &QTimer::timeout, [this, PricingFile] {
      QWidget* W = QApplication::activeModalWidget();
      // A message box shown for a picture is closed by whoever showed it.
      if (qobject_cast<QMessageBox*>(W) || !FirstSight(W)) return;
      if (auto* Login = dynamic_cast<TOstraLoginForm*>(W)) {
        Dialogs.push_back("login");
        Login->edtUserAccount->setText("zhang");
        Login->edtPwd->setText("secret");
        QTest::mouseClick(Login->imgLogin, Qt::LeftButton, {}, QPoint(5, 5));
      } else if (auto* Files = qobject_cast<QFileDialog*>(W)) {
        Dialogs.push_back("files:" + Files->windowTitle().toStdString());
        // The dialog types the name into its edit only while the edit has no
        // focus; once the dialog is active it would select nothing, and its
        // accept would quietly keep it open.
        if (QWidget* Focus = QApplication::focusWidget()) Focus->clearFocus();
        Files->selectFile(QString::fromStdString(PricingFile));
        Shoot(Files, "PricingFileDialog");
        static_cast<QDialog*>(Files)->accept();
      } else if (auto* Select = dynamic_cast<TOstraSelectProjectFrm*>(W)) {
        Dialogs.push_back("select");
        Shoot(Select, "PricingSelectProject");
        auto& Items = Select->tvProjectList->Items();
        for (int I = 0; I < Items.Count(); ++I) {
          const bool Ticked = Select->tvProjectList->IsChecked(Items.Item(I));
          Shown.push_back(Items.Item(I)->GetText() + (Ticked ? " [x]" : " [ ]"));
          if (Items.Item(I)->GetText() == "安装工程") Select->tvProjectList->SetCheckState(Items.Item(I), rcUnchecked);
        }
        QTest::mouseClick(Select->imgOK, Qt::LeftButton, {}, QPoint(5, 5));
      } else if (auto* Info = dynamic_cast<TOstraEditProjInfoForm*>(W)) {
        Dialogs.push_back("projinfo");
        Info->edtProjName->setText("示例工程");
        Info->edtArea->setText("1000");
        Info->edtUgArea->setText("200");
        Info->edtOgArea->setText("800");
        QTest::mouseClick(Info->imgOK, Qt::LeftButton, {}, QPoint(5, 5));
      } else {
        // Anything else fails the test rather than waiting for a click.
        Dialogs.push_back("other:" + W->windowTitle().toStdString());
        if (auto* D = qobject_cast<QDialog*>(W)) D->reject();
      }
    });
    ModalTimer.start();
  }
  // Runs events until the frame's job has ended; what the task page told
  // of its steps since the last job.
  TWatched WatchJob(TOstraMainFrame* Frame, int TimeoutMs = 60000) {
    EXPECT_TRUE(WaitFor([&] { return !Frame->IsRunning() && !Frame->GetJob(); }, TimeoutMs));
    return std::exchange(Watched, TWatched());
  }
  // Runs the pricing job, logged in, on the files the file dialog answers
  // (the later dialogs answered as on the road, for the first file), and
  // gives the boxes shown meanwhile.
  std::vector<std::string> PricingBoxes(const std::vector<std::string>& Files) {
    AnswerDialogs(Files.front());
    SetFileDialogs([Files](QWidget*) { return Files; }, nullptr);
    UpdateUserInfo([](TUserInfo& U) {
      U.Logined = true;
      U.TenantID = "T-DEMO";
    });
    Form->ShowTaskFrame(0);
    TOstraJijiaFrame* Pricing = Form->GetJijiaFrame();
    std::vector<std::string> Boxes;
    TMessageBoxPresenter Old = SetMessageBoxPresenter([&](const TMessageBoxRequest& R) {
      Boxes.push_back(R.Text);
      return IDOK;
    });
    QTest::mouseClick(Pricing->imgExperience, Qt::LeftButton, {}, QPoint(5, 5));
    WatchJob(Pricing);
    SetMessageBoxPresenter(Old);
    SetFileDialogs(nullptr, nullptr);
    ModalTimer.stop();
    QObject::disconnect(&ModalTimer, nullptr, nullptr, nullptr);
    return Boxes;
  }
  // The pricing job started by a logged-in user's click on the pricing
  // page's start picture, the file dialog answering File; the page.
  TOstraJijiaFrame* StartPricingOn(const std::string& File) {
    SetFileDialogs([File](QWidget*) { return std::vector<std::string>{File}; }, nullptr);
    UpdateUserInfo([](TUserInfo& U) {
      U.Logined = true;
      U.TenantID = "T-DEMO";
    });
    Form->ShowTaskFrame(0);
    TOstraJijiaFrame* Pricing = Form->GetJijiaFrame();
    QTest::mouseClick(Pricing->imgExperience, Qt::LeftButton, {}, QPoint(5, 5));
    return Pricing;
  }
  // The servers answering as on the roads and, for a recalculation, a
  // result page to recalculate from.
  void ReadyFor(TRoad Road, const std::string& QuantityFile) {
    ScriptPricingRoad(Indicator);
    ScriptQuantityRoad(Indicator);
    if (Road == Recalculate) ImportToTheResultPage(QuantityFile);
  }
  // A result page to recalculate from: File imported.
  void ImportToTheResultPage(const std::string& File) {
    TOstraSuanliangFrame* Quantity = Form->GetSuanliangFrameObject();
    Quantity->StartImport(File);
    WatchJob(Quantity);
    ASSERT_TRUE(dynamic_cast<TRecordingBrowser*>(Quantity->GetSubFrame()));
  }
  // Starts the job of Road: the pricing job on PricingFile with its
  // dialogs answered, the import of QuantityFile, or the recalculation from
  // the result page shown; its frame.
  TOstraMainFrame* StartJob(TRoad Road, const std::string& PricingFile, const std::string& QuantityFile) {
    if (Road == Pricing) {
      AnswerDialogs(PricingFile);
      return StartPricingOn(PricingFile);
    }
    TOstraSuanliangFrame* Quantity = Form->GetSuanliangFrameObject();
    if (Road == Import)
      Quantity->StartImport(QuantityFile);
    else
      dynamic_cast<TRecordingBrowser*>(Quantity->GetSubFrame())->EditArea();
    return Quantity;
  }
  // Once the job has ended: no more dialogs to answer.
  void StopAnswering() {
    ModalTimer.stop();
    QObject::disconnect(&ModalTimer, nullptr, nullptr, nullptr);
    SetFileDialogs(nullptr, nullptr);
  }
  std::vector<TRecordedRequest> RequestsTo(const std::string& Path) {
    std::vector<TRecordedRequest> Out;
    for (auto& R : Indicator.Requests())
      if (R.Target.rfind(Path, 0) == 0) Out.push_back(R);
    return Out;
  }
  std::string PricingSample() {
    std::string File = P / "samples/示例工程.Pyx4";
    fs::create_directories(fs::path(P / "samples"));
    roadsamples::WritePricingSample(Ref<IVelaEngine>(VelaDefaultEngine()),
                                    std::string(OSTRA_SOURCE_DIR) + "/tests/fixtures/models", P / "samples/models",
                                    File);
    return File;
  }

  // The quantity road's program files and the demo's sample quantity
  // file; the floor-area dialog answers areas per floor and category 11
  // (doubled on a recalculation) and notes each question.
  std::string QuantitySample() {
    for (const char* F : {"TarnToOstra.Vela", "ETLResult.Vela", "indexcalc.Vela"})
      fs::copy_file(std::string(OSTRA_PROGRAM_DIR) + "/System/" + F, TOstraSysUtils::GetSystemDir() + "/" + F,
                    fs::copy_options::overwrite_existing);
    for (const char* Sub : {"Tarn9", "Tarn10"}) {
      fs::create_directories(fs::path(P / (std::string("Tarnlink/") + Sub)));
      for (const char* L : {"libTarnlink71999.so", "libTarnlink52031.so"})
        fs::copy_file(std::string(OSTRA_PROGRAM_DIR) + "/Tarnlink/Tarn9/" + L, P / (std::string("Tarnlink/") + Sub + "/" + L));
    }
    std::string File = P / "示例住宅.Tarn9";
    roadsamples::WriteQuantitySample(Ref<IVelaEngine>(VelaDefaultEngine()),
                                     std::string(OSTRA_SOURCE_DIR) + "/tests/fixtures/models", File,
                                     TarnStoreVersion71999);
    SetEditFloorAreaFunc([this](std::string& CategoryID, bool IsImport, const std::string& CategoryList) {
      Questions.push_back(IsImport);
      QuestionLists.push_back(CategoryList);
      Ref<IVelaTable> Floors = TOstraSysUtils::GetCurrProjInfo()->GetModel()->FindTable("Business", "tb_tarnfloor");
      const double Areas[] = {0, 300, 500, 400, 0};
      for (int I = 0; I < Floors->GetRecordCount() && I < 5; ++I)
        Floors->GetRecords(I)->SetAsFloat("floorarea", Areas[I] * (IsImport ? 1 : 2));
      CategoryID = "11";
      return true;
    });
    return File;
  }

  // A server that stops answering one request of a job: silent from the
  // start, or after the first bytes of its answer. The user then presses
  // 取消, or closes the window by its ✕ or by a close event. Either way the
  // request is given up at once: the job ends as cancelled, home with
  // nothing told as a failure (Told: the box of an upload the server may
  // have taken, if any), and a closed window goes; a program that kept
  // waiting for the server would wait two minutes. Start starts the job in
  // the window of the moment and returns its frame.
  void ExpectAStalledRequestToGiveWay(const char* Method, const std::string& Target,
                                      const std::function<TOstraMainFrame*()>& Start,
                                      const std::function<void()>& ScriptNormally,
                                      const std::vector<std::string>& Told = {}) {
    enum TEnd { Cancel, CloseBox, CloseEvent };
    const struct {
      const char* Name;
      bool Midway;
      TEnd End;
    } Cases[] = {
        {"silent, 取消", false, Cancel},
        {"silent, ✕", false, CloseBox},
        {"stalled midway, 取消", true, Cancel},
        {"stalled midway, close event", true, CloseEvent},
    };
    // Generous for the build with the sanitizers on a loaded machine; what
    // it tells apart is two minutes.
    const int SlackMs = 8000;
    for (const auto& C : Cases) {
      SCOPED_TRACE(C.Name);
      ScriptNormally();
      TScriptedReply Stalled{200, R"({"result":"success","qtycode":"体积,模板面积","success":true})"};
      if (C.Midway)
        Stalled.StallAfterBytes = 12;
      else
        Stalled.Held = true;
      Indicator.Script(Method, Target, Stalled);
      Indicator.ClearRequests();
      GOpened.clear();
      TBoxLog Boxes;
      TOstraMainFrame* Frame = Start();
      ASSERT_TRUE(WaitFor([&] { return Indicator.HeldReplies() == 1; }, 120000));
      const std::string Step = Steps.Last();
      Shoot(Form.get(), std::string("StalledRequest-") + (C.Midway ? "midway-" : "silent-") + Step);
      QElapsedTimer Clock;
      Clock.start();
      if (C.End == Cancel) {
        auto* S = dynamic_cast<TOstraTaskStatusFrame*>(Frame->GetSubFrame());
        ASSERT_TRUE(S);
        QTest::mouseClick(S->btnCancel, Qt::LeftButton);
      } else if (C.End == CloseBox) {
        // Its middle: its top lies in the window's sizing edge.
        QTest::mouseClick(Form->imClose, Qt::LeftButton, {}, QPoint(16, 16));
      } else {
        Form->close();
      }
      const bool Ended = WaitFor(
          [&] { return !Frame->IsRunning() && !Frame->GetJob() && (C.End == Cancel || !Form->isVisible()); }, SlackMs);
      const qint64 Took = Clock.elapsed();
      // A program still waiting gets its answer now, and the next case a
      // job of its own.
      Indicator.Release();
      ASSERT_TRUE(WaitFor([&] { return !Frame->IsRunning() && !Frame->GetJob(); }, 300000));
      EXPECT_TRUE(Ended) << "still waiting " << Took << " ms after the " << (C.End == Cancel ? "取消" : "close")
                         << " in step " << Step;
      EXPECT_EQ(Boxes.Texts, Told);
      EXPECT_TRUE(GOpened.empty());
      if (C.End == Cancel) {
        EXPECT_EQ(Frame->GetSubFrame(), nullptr);
        EXPECT_FALSE(Frame->IsBusy());
        EXPECT_TRUE(Form->pnlRight->isVisible());
        EXPECT_TRUE(Form->isVisible());
        if (auto* Quantity = dynamic_cast<TOstraSuanliangFrame*>(Frame)) {
          EXPECT_EQ(Quantity->GetFileID(), "");
        }
      } else {
        EXPECT_FALSE(Form->isVisible());
      }
      // Nothing after the stalled request went out.
      const auto Sent = Indicator.Requests();
      ASSERT_FALSE(Sent.empty());
      EXPECT_EQ(Sent.back().Method + " " + Sent.back().Target.substr(0, Target.size()), Method + (" " + Target));
      OpenWindow();
    }
    ScriptNormally();
  }

  // Lives longer than the servers: a hold told late finds it still there.
  QObject Relay;
  std::function<void(const TRecordedRequest&)> OnHeld;
  // Calls Act on this thread as soon as the indicator server holds a
  // request, with that request.
  void WhenHeld(std::function<void(const TRecordedRequest&)> Act) {
    OnHeld = std::move(Act);
    Indicator.OnHold([this](const TRecordedRequest& R) {
      QMetaObject::invokeMethod(
          &Relay, [this, R] { if (OnHeld) OnHeld(R); }, Qt::QueuedConnection);
    });
  }

  sablefixture::TProgramDir P;
  TTestServer Account;
  TTestServer Indicator;
  std::unique_ptr<TOstraMainForm> Form;
  QTimer ModalTimer;
  std::vector<std::string> Dialogs;
  // The project tree as the pricing road showed it, each node with its box.
  std::vector<std::string> Shown;
  std::vector<bool> Questions;
  // The category list each floor-area question was given.
  std::vector<std::string> QuestionLists;
  TTaskStepLog Steps;
  TWatched Watched;
};

TEST_F(RoadTest, PricingFromLoginToTheResultPageAndBackHome) {
  AnswerDialogs(PricingSample());
  Form->ShowTaskFrame(0);
  TOstraJijiaFrame* Pricing = Form->GetJijiaFrame();
  // The first click only logs in; the second asks for the files.
  QTest::mouseClick(Pricing->imgExperience, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(WaitFor([&] { return Form->GetLoginState() == 2; }));
  EXPECT_FALSE(Pricing->IsRunning());
  QTest::mouseClick(Pricing->imgExperience, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(Pricing->IsRunning());
  EXPECT_TRUE(Pricing->IsBusy());
  TWatched W = WatchJob(Pricing);
  EXPECT_TRUE(W.RightPanelHidden);

  EXPECT_EQ(Dialogs, (std::vector<std::string>{"login", "files:导入计价文件", "select", "projinfo"}));
  // The sample names a unit it holds no model for: the tree says so before
  // anything is extracted.
  EXPECT_EQ(Shown, (std::vector<std::string>{"示例工程.Pyx4 [x]", "示例工程 [x]", "一标段 [x]", "土建工程 [x]", "安装工程 [x]",
                                             "给排水工程（文件中没有它的数据，不能导入） [ ]"}));
  ASSERT_TRUE(W.SeenStatus);
  // Base 85 and a quarter of 10 for the audit's first report; the last
  // report (base 100 + 15) shows a full bar.
  EXPECT_NE(std::find(W.Positions.begin(), W.Positions.end(), 88), W.Positions.end());
  EXPECT_EQ(W.Positions.back(), 100);
  for (int Pos : W.Positions) EXPECT_LE(Pos, 100);
  for (const StepRecord& S : PricingSteps) {
    EXPECT_TRUE(W.SeenCurrent.count(S.Name)) << S.Name;
    EXPECT_EQ(W.LastPicture[S.Name], "TaskItem_Status_Calculate.png") << S.Name;
  }

  // Only the ticked unit reached the local database and the upload.
  {
    TOstraConnection C(P.Database());
    std::vector<std::string> Units = sablefixture::Rows(C, "select description from StructNode");
    EXPECT_EQ(std::count(Units.begin(), Units.end(), "安装工程"), 0);
    EXPECT_EQ(std::count(Units.begin(), Units.end(), "土建工程"), 1);
  }
  ASSERT_EQ(RequestsTo(kUpload).size(), 1u);
  auto Audit = RequestsTo(kExamine);
  ASSERT_EQ(Audit.size(), 1u);
  const std::string Prefix = std::string(kExamine) + "?refcodecategory=01&cciprojcategoryid=010101&mcisingleprojid=";
  ASSERT_EQ(Audit[0].Target.rfind(Prefix, 0), 0u) << Audit[0].Target;
  std::string ProjID = Audit[0].Target.substr(Prefix.size(), 32);
  EXPECT_EQ(Audit[0].Target, Prefix + ProjID + "&tenantid=T-DEMO");

  ASSERT_EQ(GOpened.size(), 1u);
  EXPECT_EQ(GOpened[0].Class, "TOstraImportSableFrame");
  EXPECT_EQ(GOpened[0].URL, Indicator.BaseURL() + "/brant/mci/mci-examine!examine.do?refcodecategory=01"
                                                  "&cciprojcategoryid=010101&mcisingleprojid=" +
                                ProjID + "&tenantid=T-DEMO");
  auto* Page = dynamic_cast<TRecordingBrowser*>(Pricing->GetSubFrame());
  ASSERT_TRUE(Page);
  EXPECT_TRUE(Pricing->IsBusy());
  EXPECT_FALSE(Form->pnlRight->isVisible());
  Page->ReturnHome();
  EXPECT_EQ(Pricing->GetSubFrame(), nullptr);
  EXPECT_FALSE(Pricing->IsBusy());
  EXPECT_TRUE(Form->pnlRight->isVisible());
  EXPECT_EQ(Form->GetLoginState(), 2);
}

TEST_F(RoadTest, FileDialogsCarryTheirTitlesAndFilters) {
  struct TSeen {
    std::string Title;
    QStringList Filters;
    QFileDialog::FileMode Mode;
  };
  std::vector<TSeen> Seen;
  ModalTimer.setInterval(20);
  QObject::connect(&ModalTimer, &QTimer::timeout, [&] {
    auto* Files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!FirstSight(Files)) return;
    Seen.push_back({Files->windowTitle().toStdString(), Files->nameFilters(), Files->fileMode()});
    Shoot(Files, Seen.size() == 1 ? "FileDialogPricing" : "FileDialogQuantity");
    Files->reject();
  });
  ModalTimer.start();
  EXPECT_TRUE(SelectPricingFiles(Form.get()).empty());
  EXPECT_EQ(SelectTarnFile(Form.get()), "");
  ASSERT_EQ(Seen.size(), 2u);
  EXPECT_EQ(Seen[0].Title, "导入计价文件");
  EXPECT_EQ(Seen[0].Mode, QFileDialog::ExistingFiles);
  EXPECT_EQ(Seen[0].Filters.value(0), "计价文件 (*.Pyx4 *.Sable4 *.Wend4 *.ys3 *.eb3)");
  EXPECT_EQ(Seen[0].Filters.size(), 5);
  EXPECT_EQ(Seen[1].Title, "导入算量文件");
  EXPECT_EQ(Seen[1].Mode, QFileDialog::ExistingFile);
  EXPECT_EQ(Seen[1].Filters, QStringList{"图形算量文件(*.Tarn9) (*.Tarn9 *.Tarn10)"});
}

TEST_F(RoadTest, ARefusedUploadEndsHomeWithTheServersMessageAfterTheJob) {
  Indicator.Script("POST", kUpload, {200, R"({"result":"fail","message":"工程已存在"})"});
  AnswerDialogs(PricingSample());
  UpdateUserInfo([](TUserInfo& U) {
    U.Logined = true;
    U.TenantID = "T-DEMO";
  });
  Form->ShowTaskFrame(0);
  TOstraJijiaFrame* Pricing = Form->GetJijiaFrame();
  std::vector<std::string> Boxes;
  bool StatusGoneFirst = false;
  TMessageBoxPresenter Old = SetMessageBoxPresenter([&](const TMessageBoxRequest& R) {
    Boxes.push_back(R.Text);
    StatusGoneFirst = Pricing->GetSubFrame() == nullptr && !Pricing->IsBusy();
    return IDOK;
  });
  QTest::mouseClick(Pricing->imgExperience, Qt::LeftButton, {}, QPoint(5, 5));
  WatchJob(Pricing);
  SetMessageBoxPresenter(Old);
  EXPECT_EQ(RequestsTo(kExamine).size(), 0u);
  EXPECT_TRUE(GOpened.empty());
  EXPECT_EQ(Pricing->GetSubFrame(), nullptr);
  EXPECT_FALSE(Pricing->IsBusy());
  EXPECT_TRUE(Form->pnlRight->isVisible());
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_NE(Boxes[0].find("工程已存在"), std::string::npos) << Boxes[0];
  EXPECT_TRUE(StatusGoneFirst) << "the message comes after the job returned home";
}

// 取消 once the indicators went up (during 指标审核) ends the job home
// without the audit, on the pricing and the quantity road; the server keeps
// the upload, and the user is told that it stands.
TEST_F(RoadTest, ACancelAfterTheUploadTellsTheUserTheUploadStands) {
  auto Note = Steps.OnReport;
  bool CancelClicked = false;
  size_t UploadsAtCancel = 0;
  Steps.OnReport = [&](TOstraTaskStatusFrame* S, const TTaskStepLog::TReport& R) {
    Note(S, R);
    if (R.Step != "指标审核" || CancelClicked) return;
    CancelClicked = true;
    UploadsAtCancel = RequestsTo(kUpload).size() + RequestsTo(kWriteTable).size();
    QTest::mouseClick(S->btnCancel, Qt::LeftButton);
  };
  const std::string Stands = "已上传到指标服务器，这次上传仍然有效，不会撤回。";
  {
    SCOPED_TRACE("pricing");
    const std::string Sample = PricingSample();
    AnswerDialogs(Sample);
    TBoxLog Boxes;
    TOstraJijiaFrame* Pricing = StartPricingOn(Sample);
    WatchJob(Pricing);
    StopAnswering();
    EXPECT_TRUE(CancelClicked);
    EXPECT_EQ(UploadsAtCancel, 1u);
    EXPECT_TRUE(GOpened.empty());
    EXPECT_EQ(Pricing->GetSubFrame(), nullptr);
    EXPECT_EQ(Boxes.Texts, std::vector<std::string>{"任务已取消，但取消前造价指标" + Stands + kNoReview +
                                                    "\n服务器上的这个工程没有提交审核，程序无法为它补交。"
                                                    "重新导入计价文件会在服务器上另建一个工程并提交审核，"
                                                    "这个工程仍会留在服务器上。"});
    EXPECT_TRUE(RequestsTo(kExamine).empty());
  }
  {
    SCOPED_TRACE("quantity");
    CancelClicked = false;
    Indicator.ClearRequests();
    TOstraSuanliangFrame* Quantity = Form->GetSuanliangFrameObject();
    TBoxLog Boxes;
    Quantity->StartImport(QuantitySample());
    WatchJob(Quantity);
    EXPECT_TRUE(CancelClicked);
    EXPECT_GT(UploadsAtCancel, 0u);
    EXPECT_TRUE(RequestsTo(kReaudit).empty());
    EXPECT_TRUE(GOpened.empty());
    EXPECT_EQ(Quantity->GetSubFrame(), nullptr);
    EXPECT_EQ(Boxes.Texts, std::vector<std::string>{"任务已取消，但取消前工程量指标" + Stands + kNoReview +
                                                    "\n服务器上的这个工程没有提交审核，程序无法为它补交。"
                                                    "重新导入该算量文件会在服务器上另建一个工程并提交审核，"
                                                    "这个工程仍会留在服务器上。"});
  }
  Steps.OnReport = Note;
}

// An upload request the server holds, and the user ends the job meanwhile:
// by 取消, the window's ✕, its title-bar icon or a close event, on the
// pricing road, the quantity import and the recalculation of 修改面积. The
// job ends at once; once its thread has ended, a box names what the server
// answered as taken, what was on its way when the job ended and may have
// been taken, what was never sent, and what the user does to make the
// server whole. The server holds the tables that went up before the held
// one.
TEST_F(RoadTest, AJobEndedDuringItsUploadTellsWhatWentUpAndWhatMayHave) {
  enum TEnd { Cancel, CloseBox, TitleIcon, CloseEvent };
  const std::string PricingFile = PricingSample();
  const std::string QuantityFile = QuantitySample();
  const std::string ImportTold = kUploadBegun + "\n已上传：工程量指标、混凝土和模板指标" + kMayHave +
                                 "对比分析表\n未上传：对比分析数据、工程归属、工程量项目" + kNoReview + "\n" +
                                 kImportLeftIncomplete;
  // Once the window is gone only an import is left, and it does not mend
  // the project the recalculation left.
  const std::string kRecalcClosed =
      "程序关闭后无法再更新它。重新导入该算量文件会在服务器上另建一个工程，重新上传全部指标并提交审核，"
      "这个新旧指标并存的工程仍会留在服务器上。";
  const std::string RecalcTold =
      kUploadBegun + "\n已上传：工程量指标" + kMayHave + "混凝土和模板指标\n未上传：对比分析表、对比分析数据" +
      kNoReview + "\n服务器上的这个工程因此新旧指标并存，";
  const struct {
    const char* Name;
    TRoad Road;
    TEnd End;
    std::string Told;
  } Cases[] = {
      {"pricing, 取消", Pricing, Cancel, kPricingUploadMayHaveGone},
      {"pricing, ✕", Pricing, CloseBox, kPricingUploadMayHaveGone},
      {"pricing, title-bar icon", Pricing, TitleIcon, kPricingUploadMayHaveGone},
      {"import, 取消", Import, Cancel, ImportTold},
      {"import, ✕", Import, CloseBox, ImportTold},
      {"import, close event", Import, CloseEvent, ImportTold},
      {"recalculation, 取消", Recalculate, Cancel,
       RecalcTold + "请在结果页面点击“修改面积”重新计算，再完整上传一次。"},
      {"recalculation, ✕", Recalculate, CloseBox,
       RecalcTold + kRecalcClosed},
      {"recalculation, title-bar icon", Recalculate, TitleIcon,
       RecalcTold + kRecalcClosed},
  };
  // Generous for the build with the sanitizers on a loaded machine; what
  // it tells apart is two minutes.
  const int SlackMs = 8000;
  // The box's buttons as the program words them.
  std::unique_ptr<QTranslator, void (*)(QTranslator*)> Words(InstallQtTranslations(), [](QTranslator* T) {
    if (T) QCoreApplication::removeTranslator(T);
    delete T;
  });
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Shot = std::to_string(&C - Cases);
    TOstraMainFrame* Frame = nullptr;
    ASSERT_NO_FATAL_FAILURE(ReadyFor(C.Road, QuantityFile));
    // The first tables go through; the next is held.
    TScriptedReply Held{200, C.Road == Pricing ? R"({"result":"success"})" : R"({"success":true})"};
    Held.Held = true;
    Held.HeldAfter = C.Road == Pricing ? 0 : C.Road == Import ? 2 : 1;
    const char* Target = C.Road == Pricing ? kUpload : kWriteTable;
    Indicator.Script("POST", Target, Held);
    Indicator.ClearRequests();
    GOpened.clear();
    std::string HeldBody;
    QElapsedTimer Clock;
    WhenHeld([&](const TRecordedRequest& R) {
      if (!HeldBody.empty()) return;
      HeldBody = R.Body;
      Shoot(Form.get(), "UploadHeld-" + Shot);
      Clock.start();
      if (C.End == Cancel) {
        auto* S = dynamic_cast<TOstraTaskStatusFrame*>(Frame->GetSubFrame());
        ASSERT_TRUE(S);
        QTest::mouseClick(S->btnCancel, Qt::LeftButton);
      } else if (C.End == CloseBox) {
        // Its middle: its top lies in the window's sizing edge.
        QTest::mouseClick(Form->imClose, Qt::LeftButton, {}, QPoint(16, 16));
      } else if (C.End == TitleIcon) {
        QTest::mouseClick(Form->imIcon, Qt::LeftButton, {}, QPoint(10, 10));
      } else {
        Form->close();
      }
    });
    bool ThreadEndedFirst = false;
    TBoxShot Boxes(Form.get(), "UploadCutShort-" + Shot);
    TMessageBoxPresenter Shown = SetMessageBoxPresenter(nullptr);
    SetMessageBoxPresenter([&](const TMessageBoxRequest& R) {
      ThreadEndedFirst = Frame->GetJob() && Frame->GetJob()->isFinished();
      return Shown(R);
    });
    Frame = StartJob(C.Road, PricingFile, QuantityFile);
    const bool Ended = WaitFor(
        [&] { return !HeldBody.empty() && !Frame->IsRunning() && (C.End == Cancel || !Form->isVisible()); },
        120000);
    const qint64 Took = Clock.elapsed();
    Indicator.Release();
    ASSERT_TRUE(WaitFor([&] { return !Frame->IsRunning() && !Frame->GetJob(); }, 300000));
    SetMessageBoxPresenter(Shown);
    StopAnswering();
    ASSERT_FALSE(HeldBody.empty()) << "no upload was held";
    EXPECT_TRUE(Ended);
    EXPECT_LT(Took, SlackMs) << "the job kept waiting for the server";
    EXPECT_EQ(Boxes.Texts, std::vector<std::string>{C.Told});
    EXPECT_TRUE(ThreadEndedFirst) << "the box came while the job's thread still ran";
    EXPECT_TRUE(GOpened.empty());
    // What went up before the held request, the server answered as taken;
    // nothing followed it.
    const auto Uploads = RequestsTo(Target);
    ASSERT_EQ(Uploads.size(), size_t(Held.HeldAfter + 1));
    EXPECT_EQ(Uploads.back().Body, HeldBody);
    if (C.Road != Pricing) {
      const char* Tables[] = {"tb_projqtyelement", "tb_sctqtyelement", "tb_pivottable"};
      for (size_t I = 0; I < Uploads.size(); ++I)
        EXPECT_NE(Uploads[I].Body.find(Tables[I]), std::string::npos) << I;
    }
    EXPECT_TRUE(RequestsTo(kExamine).empty());
    EXPECT_TRUE(RequestsTo(kReaudit).empty());
    if (C.End == Cancel) {
      EXPECT_TRUE(Form->isVisible());
      if (C.Road == Recalculate)
        EXPECT_TRUE(dynamic_cast<TRecordingBrowser*>(Frame->GetSubFrame())) << "the result page is back";
      else
        EXPECT_EQ(Frame->GetSubFrame(), nullptr);
    } else {
      EXPECT_FALSE(Form->isVisible());
      OpenWindow();
    }
    Indicator.OnHold(nullptr);
    OnHeld = nullptr;
  }
  ScriptPricingRoad(Indicator);
  ScriptQuantityRoad(Indicator);
}

// Of a good pricing file and a damaged one, the message names the damaged
// 取消 pressed as the job tells of its next upload, before that request has
// left: the request never reaches the server, and the user is not told it
// may have. Before the first upload nothing went up, and the cancel stays
// silent; before the second table, the first stands and the rest never
// left.
TEST_F(RoadTest, ACancelBeforeAnUploadLeftCountsItAsNotSent) {
  const struct {
    const char* Name;
    TRoad Road;
    const char* Step;  // the report just before the upload
    int Percent;
    size_t Sent;
    std::vector<std::string> Told;
  } Cases[] = {
      {"pricing, before its upload", Pricing, "指标计算", 60, 0, {}},
      {"import, before the first table", Import, "对比分析计算", 20, 0, {}},
      {"import, before the second table", Import, "对比分析计算", 43, 1,
       {kUploadBegun + "\n已上传：工程量指标\n未上传：混凝土和模板指标、对比分析表、对比分析数据、工程归属、工程量项目" +
        kNoReview + "\n" + kImportLeftIncomplete}},
      {"recalculation, before the first table", Recalculate, "对比分析计算", 20, 0, {}},
  };
  const std::string PricingFile = PricingSample();
  const std::string QuantityFile = QuantitySample();
  auto Note = Steps.OnReport;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TOstraMainFrame* Frame = nullptr;
    if (C.Road == Recalculate) ASSERT_NO_FATAL_FAILURE(ImportToTheResultPage(QuantityFile));
    Indicator.ClearRequests();
    bool CancelClicked = false;
    Steps.OnReport = [&](TOstraTaskStatusFrame* S, const TTaskStepLog::TReport& R) {
      Note(S, R);
      if (CancelClicked || R.Step != C.Step || R.Percent != C.Percent) return;
      CancelClicked = true;
      QTest::mouseClick(S->btnCancel, Qt::LeftButton);
    };
    TBoxShot Boxes(Form.get(), "UploadNotLeft-" + std::to_string(&C - Cases));
    Frame = StartJob(C.Road, PricingFile, QuantityFile);
    WatchJob(Frame);
    Steps.OnReport = Note;
    StopAnswering();
    EXPECT_TRUE(CancelClicked);
    EXPECT_EQ(RequestsTo(C.Road == Pricing ? kUpload : kWriteTable).size(), C.Sent);
    EXPECT_EQ(Boxes.Texts, C.Told);
    EXPECT_TRUE(RequestsTo(kExamine).empty());
    EXPECT_TRUE(RequestsTo(kReaudit).empty());
  }
}

// What a box tells of the tables, as lists by their heads: "已上传",
// "可能已上传" and "未上传", each the names after its "：".
std::map<std::string, std::vector<std::string>> LedgerLists(const std::string& Box) {
  std::map<std::string, std::vector<std::string>> Lists;
  const std::string Colon = "：", Comma = "、";
  std::stringstream In(Box);
  for (std::string Line; std::getline(In, Line);) {
    for (const std::string Head : {"已上传", "可能已上传", "未上传"}) {
      const std::string Rest = Line.substr(0, Head.size()) == Head ? Line.substr(Head.size()) : "";
      if (Rest.rfind(Colon, 0) != 0 && Rest.rfind("（", 0) != 0) continue;
      std::string Names = Rest.substr(Rest.find(Colon) + Colon.size());
      for (size_t At; (At = Names.find(Comma)) != std::string::npos; Names.erase(0, At + Comma.size()))
        Lists[Head].push_back(Names.substr(0, At));
      Lists[Head].push_back(Names);
    }
  }
  return Lists;
}

// A job whose request fails once tables went up, on every road that ends
// it so: an error answer to a table, a connection lost during one, an
// error answer to the review or an answer refusing it. One box gives the
// failure, naming the table as the page does, then what the server holds:
// what it answered as taken, what it got without an answer it took, what it
// never got (each held against what the server received), whether the
// review was asked for, and what stays there. An import made again goes up
// as another project, beside the one the failure left. When the first table
// already failed, nothing is known to be there, and the box says only what
// would stay if the server took it.
TEST_F(RoadTest, AJobThatFailsAfterItsFirstUploadsTellsWhatTheServerHolds) {
  const std::string Begun = "任务未能完成，但在此之前已开始上传到指标服务器，已上传的部分仍然有效，不会撤回。";
  const std::string Unconfirmed = "（请求已发出，但没有得到服务器的确认，服务器可能已经收下）";
  const std::string ImportThirdTable = Begun + "\n已上传：工程量指标、混凝土和模板指标\n可能已上传" + Unconfirmed +
                                       "：对比分析表\n未上传：对比分析数据、工程归属、工程量项目" + kNoReview + "\n" +
                                       kImportLeftIncomplete;
  TScriptedReply ServerError{500, "internal error"};
  ServerError.PassFirst = 2;
  ServerError.PassBody = R"({"success":true})";
  TScriptedReply Lost{200, R"({"success":true})"};
  Lost.PassFirst = 2;
  Lost.PassBody = R"({"success":true})";
  Lost.StallAfterBytes = 0;
  Lost.HangUp = true;
  TScriptedReply RecalcError = ServerError;
  RecalcError.PassFirst = 1;
  // Nothing answered as taken: what stays on the server is only what may.
  const std::string NoneTaken = "任务未能完成，但在此之前已开始上传到指标服务器，服务器收下的部分不会撤回。\n可能已上传" +
                                Unconfirmed + "：工程量指标\n未上传：";
  TScriptedReply FirstError = ServerError;
  FirstError.PassFirst = 0;
  // Kept waiting past the request's time limit, which the settings give
  // the third table alone.
  TScriptedReply Silent{200, R"({"success":true})"};
  Silent.Held = true;
  Silent.HeldAfter = 2;
  const struct {
    const char* Name;
    TRoad Road;
    const char* Method;
    const char* Target;
    TScriptedReply Reply;
    const char* Message;  // how the box begins
    std::string Ledger;   // what follows the message
    size_t Tables;        // the table requests the server got
    size_t Reviews;       // the review requests it got
    bool TimeLimit = false;
  } Cases[] = {
      {"import, an error answer to the third table", Import, "POST", kWriteTable, ServerError,
       "上传对比分析表失败：", ImportThirdTable, 3, 0},
      {"import, the connection lost during the third table", Import, "POST", kWriteTable, Lost,
       "上传对比分析表失败：", ImportThirdTable, 3, 0},
      {"import, the third table past its time limit", Import, "POST", kWriteTable, Silent, "上传对比分析表失败：",
       ImportThirdTable, 3, 0, true},
      {"recalculation, an error answer to the second table", Recalculate, "POST", kWriteTable, RecalcError,
       "上传混凝土和模板指标失败：",
       Begun + "\n已上传：工程量指标\n可能已上传" + Unconfirmed + "：混凝土和模板指标\n未上传：对比分析表、对比分析数据" +
           kNoReview + "\n服务器上的这个工程因此新旧指标并存，请在结果页面点击“修改面积”重新计算，再完整上传一次。",
       2, 0},
      {"import, an error answer to the first table", Import, "POST", kWriteTable, FirstError,
       "上传工程量指标失败：",
       NoneTaken + "混凝土和模板指标、对比分析表、对比分析数据、工程归属、工程量项目" + kNoReview +
           "\n服务器若已收下其中的部分，它们会作为这个工程不完整的一部分留在服务器上，程序无法补全或撤回。"
           "重新导入该算量文件会在服务器上另建一个工程，重新上传全部指标并提交审核，那个不完整的工程仍会留在服务器上。",
       1, 0},
      {"recalculation, an error answer to the first table", Recalculate, "POST", kWriteTable, FirstError,
       "上传工程量指标失败：",
       NoneTaken + "混凝土和模板指标、对比分析表、对比分析数据" + kNoReview +
           "\n服务器若已收下其中的部分，这个工程就会新旧指标并存，请在结果页面点击“修改面积”重新计算，再完整上传一次。",
       1, 0},
      {"pricing, an error answer to the upload", Pricing, "POST", kUpload, {500, "internal error"}, "上传造价指标失败：",
       "任务未能完成，但在此之前已开始上传到指标服务器，服务器收下的部分不会撤回。\n可能已上传" + Unconfirmed +
           "：造价指标" + kNoReview +
           "\n服务器若已收下这些造价指标，它们会作为一个没有提交审核的工程留在服务器上，程序无法撤回。"
           "重新导入计价文件会在服务器上另建一个工程，重新上传全部指标并提交审核，那个工程仍会留在服务器上。",
       1, 0},
      {"pricing, an error answer to the review", Pricing, "GET", kExamine, {500, "internal error"}, "指标审核请求失败：",
       "任务未能完成，但在此之前造价指标已上传到指标服务器，这次上传仍然有效，不会撤回。\n审核请求：可能已提交" +
           Unconfirmed +
           "\n服务器上的这个工程可能已提交审核，也可能没有，请到指标服务器上查看；如果没有，程序无法为它补交。"
           "重新导入计价文件会在服务器上另建一个工程并提交审核，这个工程仍会留在服务器上。",
       1, 1},
      {"import, the review refused", Import, "GET", kReaudit, {200, R"({"success":false})"},
       "指标审核请求失败：指标服务器未接受重新审核请求：",
       "任务未能完成，但在此之前工程量指标已上传到指标服务器，这次上传仍然有效，不会撤回。\n审核请求：服务器未接受\n"
       "服务器上的这个工程没有提交审核，程序无法为它补交。"
       "重新导入该算量文件会在服务器上另建一个工程并提交审核，这个工程仍会留在服务器上。",
       6, 1},
  };
  const std::string PricingFile = PricingSample();
  const std::string QuantityFile = QuantitySample();
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TOstraMainFrame* Frame = nullptr;
    ASSERT_NO_FATAL_FAILURE(ReadyFor(C.Road, QuantityFile));
    Indicator.Script(C.Method, C.Target, C.Reply);
    Indicator.ClearRequests();
    GOpened.clear();
    const std::string Settings = ReadWholeFile(TOstraSysUtils::GetBrantInfoFile());
    auto Note = Steps.OnReport;
    if (C.TimeLimit)
      Steps.OnReport = [&](TOstraTaskStatusFrame* S, const TTaskStepLog::TReport& R) {
        Note(S, R);
        if (R.Step == "对比分析计算" && R.Percent == 65)
          WriteWholeFile(TOstraSysUtils::GetBrantInfoFile(), Settings + "[Http]\r\nRequestTimeout=2\r\n");
      };
    {
      TBoxShot Boxes(Form.get(), "UploadFailed-" + std::to_string(&C - Cases));
      Frame = StartJob(C.Road, PricingFile, QuantityFile);
      WatchJob(Frame);
      Steps.OnReport = Note;
      Indicator.Release();
      WriteWholeFile(TOstraSysUtils::GetBrantInfoFile(), Settings);
      StopAnswering();
      ASSERT_EQ(Boxes.Texts.size(), 1u);
      const std::string& Box = Boxes.Texts[0];
      EXPECT_EQ(Box.rfind(C.Message, 0), 0u) << Box;
      const size_t Gap = Box.find("\n\n");
      ASSERT_NE(Gap, std::string::npos) << Box;
      EXPECT_EQ(Box.substr(Gap + 2), C.Ledger);
      EXPECT_EQ(Box.find("tb_"), std::string::npos) << "a table named by the server's name for it: " << Box;

      // The box against what the server received: what it names as gone
      // up or maybe gone up is what the server got, in order; what it
      // names as not gone up never reached it.
      std::vector<std::string> Received, Words;
      if (C.Road == Pricing) {
        Received.assign(RequestsTo(kUpload).size(), "造价指标");
        Words = {"造价指标"};
      } else {
        for (const auto& R : RequestsTo(kWriteTable))
          for (const std::string& T : QuantityIndicatorTables)
            if (R.Body.find(EncodeFormValue("\"TableName\":\"" + T + "\"")) != std::string::npos)
              Received.push_back(QuantityTableWords(T));
        for (const std::string& T : QuantityIndicatorTables) Words.push_back(QuantityTableWords(T));
        if (C.Road == Import) {
          for (const char* T : {"tb_ownqtyproj", "tb_qtyproj"})
            if (C.Tables == 6) Received.push_back(QuantityTableWords(T));
          Words.push_back(QuantityTableWords("tb_ownqtyproj"));
          Words.push_back(QuantityTableWords("tb_qtyproj"));
        }
      }
      EXPECT_EQ(Received.size(), C.Tables);
      auto Lists = LedgerLists(Box.substr(Gap + 2));
      if (C.Tables < Words.size()) {
        std::vector<std::string> Held = Lists["已上传"];
        Held.insert(Held.end(), Lists["可能已上传"].begin(), Lists["可能已上传"].end());
        EXPECT_EQ(Held, Received);
        std::vector<std::string> Rest(Words.begin() + std::ptrdiff_t(Received.size()), Words.end());
        EXPECT_EQ(Lists["未上传"], Rest);
        EXPECT_EQ(Lists["可能已上传"], std::vector<std::string>{Received.back()}) << "the failed request";
      }
      const size_t Reviews = RequestsTo(kExamine).size() + RequestsTo(kReaudit).size();
      EXPECT_EQ(Reviews, C.Reviews);
      EXPECT_EQ(Box.find("审核请求：未提交") != std::string::npos, Reviews == 0) << Box;
      EXPECT_TRUE(GOpened.empty());
      if (C.Road == Recalculate)
        EXPECT_TRUE(dynamic_cast<TRecordingBrowser*>(Frame->GetSubFrame())) << "the result page is back";
      else
        EXPECT_EQ(Frame->GetSubFrame(), nullptr);
    }
    if (&C == Cases) {
      // The import the box speaks of: another project, and nothing of the
      // one the failure left is taken away.
      auto* Quantity = static_cast<TOstraSuanliangFrame*>(Frame);
      const std::string Left = Quantity->GetProjectID();
      ASSERT_EQ(Left.size(), 32u);
      for (const auto& R : RequestsTo(kWriteTable)) EXPECT_NE(R.Body.find(Left), std::string::npos);
      ScriptQuantityRoad(Indicator);
      Indicator.ClearRequests();
      TBoxLog Again;
      Quantity->StartImport(QuantityFile);
      WatchJob(Quantity);
      EXPECT_TRUE(Again.Texts.empty()) << Again.Texts[0];
      ASSERT_EQ(RequestsTo(kWriteTable).size(), 6u);
      EXPECT_NE(Quantity->GetProjectID(), Left);
      for (const auto& R : Indicator.Requests()) {
        EXPECT_EQ(R.Target.find(Left), std::string::npos) << R.Target;
        EXPECT_EQ(R.Body.find(Left), std::string::npos) << R.Target;
      }
      OpenWindow();
    }
  }
  ScriptPricingRoad(Indicator);
  ScriptQuantityRoad(Indicator);
}

// 取消 while the server holds the review request, on the pricing road, the
// quantity import and the recalculation of 修改面积: every table went up,
// and the request left; the box says the review may have been asked for,
// and what to do about it, and nothing followed the request.
TEST_F(RoadTest, ACancelWhileTheReviewIsAskedForSaysItMayHaveBeen) {
  const std::string MayHave = "\n审核请求：可能已提交（取消时正在提交，服务器可能已经收下）\n";
  const std::string Stands = "已上传到指标服务器，这次上传仍然有效，不会撤回。";
  const struct {
    const char* Name;
    TRoad Road;
    const char* Target;
    const char* Body;
    std::string Told;
  } Cases[] = {
      {"pricing", Pricing, kExamine, R"({"result":"success"})",
       "任务已取消，但取消前造价指标" + Stands + MayHave +
           "服务器上的这个工程可能已提交审核，也可能没有，请到指标服务器上查看；如果没有，程序无法为它补交。"
           "重新导入计价文件会在服务器上另建一个工程并提交审核，这个工程仍会留在服务器上。"},
      {"import", Import, kReaudit, R"({"success":true})",
       "任务已取消，但取消前工程量指标" + Stands + MayHave +
           "服务器上的这个工程可能已提交审核，也可能没有，请到指标服务器上查看；如果没有，程序无法为它补交。"
           "重新导入该算量文件会在服务器上另建一个工程并提交审核，这个工程仍会留在服务器上。"},
      {"recalculation", Recalculate, kReaudit, R"({"success":true})",
       "任务已取消，但取消前重新计算的工程量指标" + Stands + MayHave +
           "服务器上这个工程的新指标可能已提交审核，也可能没有，请到指标服务器上查看；如果没有，"
           "请在结果页面点击“修改面积”重新计算，再上传一次并提交审核。"},
  };
  const std::string PricingFile = PricingSample();
  const std::string QuantityFile = QuantitySample();
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TOstraMainFrame* Frame = nullptr;
    ASSERT_NO_FATAL_FAILURE(ReadyFor(C.Road, QuantityFile));
    TScriptedReply Held{200, C.Body};
    Held.Held = true;
    Indicator.Script("GET", C.Target, Held);
    Indicator.ClearRequests();
    GOpened.clear();
    bool HeldSeen = false;
    WhenHeld([&](const TRecordedRequest&) {
      if (std::exchange(HeldSeen, true)) return;
      Shoot(Form.get(), "ReviewHeld-" + std::to_string(&C - Cases));
      auto* S = dynamic_cast<TOstraTaskStatusFrame*>(Frame->GetSubFrame());
      ASSERT_TRUE(S);
      QTest::mouseClick(S->btnCancel, Qt::LeftButton);
    });
    TBoxShot Boxes(Form.get(), "ReviewHeldCancelled-" + std::to_string(&C - Cases));
    Frame = StartJob(C.Road, PricingFile, QuantityFile);
    const bool Ended = WaitFor([&] { return HeldSeen && !Frame->IsRunning(); }, 120000);
    Indicator.Release();
    ASSERT_TRUE(WaitFor([&] { return !Frame->IsRunning() && !Frame->GetJob(); }, 300000));
    StopAnswering();
    Indicator.OnHold(nullptr);
    OnHeld = nullptr;
    ASSERT_TRUE(HeldSeen) << "no review request was held";
    EXPECT_TRUE(Ended);
    EXPECT_EQ(Boxes.Texts, std::vector<std::string>{C.Told});
    // The server got every table and the review request, and nothing after.
    EXPECT_EQ(RequestsTo(C.Road == Pricing ? kUpload : kWriteTable).size(),
              C.Road == Pricing ? 1u : C.Road == Import ? 6u : 4u);
    const auto Sent = Indicator.Requests();
    ASSERT_FALSE(Sent.empty());
    EXPECT_EQ(Sent.back().Target.rfind(C.Target, 0), 0u) << Sent.back().Target;
    EXPECT_EQ(RequestsTo(C.Target).size(), 1u);
    EXPECT_TRUE(GOpened.empty());
  }
  ScriptPricingRoad(Indicator);
  ScriptQuantityRoad(Indicator);
}

TEST_F(RoadTest, ADamagedPricingFileAmongGoodOnesIsNamedInTheMessage) {
  const std::string Good = PricingSample();
  const std::string Bad = P / "samples/坏的 工程.Pyx4";
  fs::copy_file(Good, Bad);
  damagedzip::Damage(Bad, "VelaFiles/Bid.Vela", damagedzip::TZipDamage::EntryData);
  std::vector<std::string> Boxes = PricingBoxes({Good, Bad});
  TOstraJijiaFrame* Pricing = Form->GetJijiaFrame();
  EXPECT_EQ(Pricing->GetSubFrame(), nullptr);
  EXPECT_FALSE(Pricing->IsBusy());
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0], "坏的 工程.Pyx4：压缩数据已损坏（文件 VelaFiles/Bid.Vela）");
}

// A pricing file whose model the engine cannot read is told of once, by the
// engine's box naming the file and the part inside it; the job then ends
// home without a second box claiming the file holds no unit. Both kinds of
// file: a project file and a single unit file.
TEST_F(RoadTest, APricingFileWithADamagedModelIsToldOnceNamingTheFile) {
  WriteWholeFile(P / "broken.vela", "<not a model");
  struct {
    const char* File;
    const char* Entry;
  } const Cases[] = {{"坏模型.Pyx4", "VelaFiles/Bid.Vela"}, {"坏单位.Pyx4", "VelaFiles/土建.vela"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.File);
    const std::string Bad = P / (std::string("samples/") + C.File);
    fs::create_directories(fs::path(P / "samples"));
    sablefixture::WriteZip(Bad, {{C.Entry, P / "broken.vela"}});
    Dialogs.clear();
    std::vector<std::string> Boxes = PricingBoxes({Bad});
    TOstraJijiaFrame* Pricing = Form->GetJijiaFrame();
    EXPECT_EQ(Pricing->GetSubFrame(), nullptr);
    EXPECT_FALSE(Pricing->IsBusy());
    EXPECT_TRUE(Form->pnlRight->isVisible());
    EXPECT_TRUE(RequestsTo(kUpload).empty());
    EXPECT_EQ(Dialogs, std::vector<std::string>{}) << "no dialog asks about a file that could not be read";
    EXPECT_EQ(Boxes, std::vector<std::string>{std::string(C.File) + "：打开工程失败，请升级到版本！（文件 " + C.Entry + "）"});
  }
}

// A file named on the command line that is not there is told of, naming
// it (a relative name with the folder it was looked for in), and the home
// page stays; an option is no file and is passed over quietly.
TEST_F(RoadTest, ACommandLineFileThatIsNotThereIsToldOfAndTheHomePageStays) {
  const std::string Here = QDir::currentPath().toStdString();
  const std::string Missing = P / "samples/没有的工程.Tarn9";
  fs::create_directories(fs::path(P / "samples"));
  struct {
    std::string Argument;
    std::vector<std::string> Boxes;
  } const Cases[] = {
      {"build/demo/samples/示例住宅.Tarn9",
       {"找不到命令行中的文件 build/demo/samples/示例住宅.Tarn9（在文件夹 " + Here + " 中查找），请检查文件名和路径"}},
      {Missing, {"找不到命令行中的文件 " + Missing + "，请检查文件名和路径"}},
      {P / "samples", {"命令行中的 " + (P / "samples") + " 是文件夹，不是算量文件，无法导入"}},
      {"--gtest_filter=x", {}},
  };
  TOstraSuanliangFrame* Quantity = Form->GetSuanliangFrameObject();
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Argument);
    TBoxLog Boxes;
    Quantity->ImportFileArgument({"Ostra", QString::fromStdString(C.Argument)});
    EXPECT_EQ(Boxes.Texts, C.Boxes);
    EXPECT_FALSE(Quantity->IsRunning());
    EXPECT_EQ(Quantity->GetSubFrame(), nullptr);
    EXPECT_TRUE(Form->pnlRight->isVisible());
  }
}

TEST_F(RoadTest, QuantityFromTheCommandLineThenARecalculation) {
  std::string File = QuantitySample();
  TOstraSuanliangFrame* Quantity = Form->GetSuanliangFrameObject();
  TBoxLog Boxes;
  Quantity->ImportFileArgument({"Ostra", QString::fromStdString(File)});
  ASSERT_TRUE(Quantity->IsRunning());
  TWatched W = WatchJob(Quantity);
  EXPECT_TRUE(Boxes.Texts.empty()) << Boxes.Texts[0];
  for (const StepRecord& S : TarnImportSteps) EXPECT_TRUE(W.SeenCurrent.count(S.Name)) << S.Name;
  for (int Pos : W.Positions) EXPECT_LE(Pos, 100);
  EXPECT_EQ(Questions, std::vector<bool>{true});
  // The question came with the server's categories.
  ASSERT_EQ(QuestionLists.size(), 1u);
  EXPECT_NE(QuestionLists[0].find("\"name\":\"公共建筑\""), std::string::npos) << QuestionLists[0];
  EXPECT_EQ(Quantity->GetFileID().size(), 32u);
  ASSERT_TRUE(Quantity->GetModel());
  std::string ProjID = Quantity->GetProjectID();
  EXPECT_EQ(RequestsTo(kWriteTable).size(), 6u);
  auto Reaudit = RequestsTo(kReaudit);
  ASSERT_EQ(Reaudit.size(), 1u);
  EXPECT_EQ(Reaudit[0].Target, std::string(kReaudit) + "?qtyprojid=" + ProjID +
                                   "&isClient=true&providedbyhvdflag=false&tenantid=&qtyproj.qtyprojcategoryid=11");
  ASSERT_EQ(GOpened.size(), 1u);
  EXPECT_EQ(GOpened[0].URL, Indicator.BaseURL() + "/brant/qty/proj-examine!toProjExamineForClient.do?username="
                                                  "&password=&qtyprojid=" + ProjID + "&tenantid=");

  // The result page's edit-area button: the floor question again, the
  // indicators uploaded as updates, a new audit, a new result page.
  Indicator.ClearRequests();
  auto* Page = dynamic_cast<TRecordingBrowser*>(Quantity->GetSubFrame());
  ASSERT_TRUE(Page);
  Page->EditArea();
  W = WatchJob(Quantity);
  EXPECT_TRUE(Boxes.Texts.empty());
  EXPECT_EQ(Questions, (std::vector<bool>{true, false}));
  EXPECT_EQ(QuestionLists, (std::vector<std::string>(2, QuestionLists[0])));
  for (const StepRecord& S : TarnRecalcSteps) EXPECT_TRUE(W.SeenCurrent.count(S.Name)) << S.Name;
  EXPECT_EQ(Quantity->GetProjectID(), ProjID);
  auto Uploads = RequestsTo(kWriteTable);
  ASSERT_EQ(Uploads.size(), 4u) << "the four indicator tables, no project rows";
  for (auto& U : Uploads) EXPECT_NE(U.Body.find("qtyprojid"), std::string::npos);
  EXPECT_EQ(RequestsTo(kReaudit).size(), 1u);
  EXPECT_EQ(GOpened.size(), 2u);
  EXPECT_TRUE(dynamic_cast<TRecordingBrowser*>(Quantity->GetSubFrame()));
}

TEST_F(RoadTest, CancelWhileExtractingQuantitiesUploadsNothingAndReturnsHome) {
  // Cancel is pressed once the page tells that the extraction has begun,
  // after the floor areas were answered.
  std::string File = QuantitySample();
  TOstraSuanliangFrame* Quantity = Form->GetSuanliangFrameObject();
  TBoxLog Boxes;
  std::string CurrentAtCancel;
  auto Note = Steps.OnReport;
  Steps.OnReport = [&](TOstraTaskStatusFrame* S, const TTaskStepLog::TReport& R) {
    Note(S, R);
    if (R.Step != "提取工程量" || R.Percent != 2 || !CurrentAtCancel.empty()) return;
    CurrentAtCancel = S->TaskItems->GetCurrent()->lblTaskItem->text().toStdString();
    QTest::mouseClick(S->btnCancel, Qt::LeftButton);
  };
  Quantity->StartImport(File);
  TWatched W = WatchJob(Quantity);
  Steps.OnReport = Note;
  EXPECT_TRUE(Quantity->IsCancelled());
  EXPECT_EQ(CurrentAtCancel, "提取工程量");
  EXPECT_EQ(Questions, std::vector<bool>{true});
  // The extraction stops at its next check; the indicators are neither
  // calculated nor uploaded, no audit is asked for, no result page opens.
  EXPECT_TRUE(RequestsTo("/brant/api/read-table!readTable.do?tablename=tb_qtymodel").empty());
  EXPECT_TRUE(RequestsTo(kWriteTable).empty());
  EXPECT_TRUE(RequestsTo(kReaudit).empty());
  EXPECT_TRUE(GOpened.empty());
  EXPECT_FALSE(W.SeenCurrent.count("指标审核"));
  EXPECT_TRUE(Quantity->GetFileID().empty());
  EXPECT_EQ(Quantity->GetSubFrame(), nullptr);
  EXPECT_FALSE(Quantity->IsBusy());
  EXPECT_TRUE(Form->pnlRight->isVisible());
  EXPECT_TRUE(Boxes.Texts.empty()) << Boxes.Texts[0];
}

// The rule filters that reading the file asks for, and the category list
// that the floor-area question waits for.
TEST_F(RoadTest, AQuantityImportWaitingForAStalledServerEndsAtOnceOnCancelOrClose) {
  const std::string File = QuantitySample();
  for (const char* Target :
       {"/brant/qty/qty-model!getSumScope.do?elementtypeid=1", "/brant/qty/qty-proj-category!allQtyProjcategory.do"}) {
    SCOPED_TRACE(Target);
    ExpectAStalledRequestToGiveWay(
        "GET", Target,
        [&] {
          TOstraSuanliangFrame* Quantity = Form->GetSuanliangFrameObject();
          Quantity->SetFileID("old");
          Quantity->StartImport(File);
          return Quantity;
        },
        [&] { ScriptQuantityRoad(Indicator); });
  }
  EXPECT_TRUE(Questions.empty()) << "no floor-area question after a cancel";
}

// The category list of the project-information dialog is asked while its
// step runs, the window live meanwhile: a server that keeps it waiting shows
// 进行中 at 工程信息确认, and a list that does not come, is no list, is
// empty or offers no level-1 category to choose, or an error of the server,
// ends the job home with its reason in the user's words instead of a
// dialog whose category boxes are empty, whose OK would upload the project
// without a category.
TEST_F(RoadTest, ACategoryListThatDoesNotComeIsToldWithItsReasonWhileItsStepRuns) {
  const std::string File = PricingSample();
  const std::string Path = "/brant/api/ndb!categorylist.do";
  // A short bound on every request, so that the silent server is given up
  // on in seconds, not minutes.
  WriteWholeFile(TOstraSysUtils::GetBrantInfoFile(),
                 "[BrantInfo]\r\nBrantUrl=" + Indicator.BaseURL() + "/brant/\r\n[Account]\r\nAccountUrl=" +
                     Account.BaseURL() + "\r\nClientSecret=s\r\n[Option]\r\nIsFirstOpen=0\r\n"
                     "[Http]\r\nRequestTimeout=5\r\n");
  TScriptedReply Silent{200, "[]"};
  Silent.Held = true;
  const struct {
    const char* Name;
    TScriptedReply Reply;
    std::string Told;
  } Cases[] = {
      {"silent", Silent,
       "无法从指标服务器取得工程类别：对 " + Indicator.BaseURL() + Path + " 的请求超过 5 秒仍未完成，已中止"},
      {"no list",
       {200, "<html>维护中</html>"},
       "无法从指标服务器取得工程类别：指标服务器的应答不是工程类别列表，请稍后再试"},
      {"empty list", {200, "[]"}, "无法从指标服务器取得工程类别：指标服务器没有提供任何工程类别，请联系指标服务器的管理员"},
      {"a line break only", {200, "\r\n"}, "无法从指标服务器取得工程类别：指标服务器的应答不是工程类别列表，请稍后再试"},
      // Names under other members than the ones the program reads.
      {"no level-1 category to choose",
       {200, R"([{"level":1,"code":"01","name":"居住建筑"},)"
             R"({"level":2,"categorycode1":"01","categorycode2":"0101","categoryname":"住宅"}])"},
       "无法从指标服务器取得工程类别：指标服务器提供的工程类别中没有可选的一级类别，请联系指标服务器的管理员"},
      {"server error",
       {500, "Internal Server Error"},
       "无法从指标服务器取得工程类别：服务器 " + Indicator.BaseURL() + Path +
           " 出错，未能处理请求，请稍后再试（HTTP/1.1 500 Internal Server Error）"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Indicator.Script("GET", Path, C.Reply);
    Indicator.ClearRequests();
    Dialogs.clear();
    AnswerDialogs(File);
    TBoxShot Boxes(Form.get(), "PricingCategoryListFailed-" + std::to_string(&C - Cases));
    TOstraJijiaFrame* Pricing = StartPricingOn(File);
    if (C.Reply.Held) {
      ASSERT_TRUE(WaitFor([&] { return Indicator.HeldReplies() == 1; }, 60000));
      auto* S = dynamic_cast<TOstraTaskStatusFrame*>(Pricing->GetSubFrame());
      ASSERT_TRUE(S);
      auto* Current = S->TaskItems->GetCurrent();
      ASSERT_TRUE(Current);
      EXPECT_EQ(Current->lblTaskItem->text().toStdString(), "工程信息确认");
      EXPECT_EQ(Current->GetPictureName(), "TaskItem_Status_Running.png");
      EXPECT_EQ(S->TaskItems->FindStep("项目结构确认")->GetPictureName(), "TaskItem_Status_Calculate.png");
      Shoot(Form.get(), "CategoryListWaiting");
    }
    WatchJob(Pricing);
    Indicator.Release();
    EXPECT_EQ(Dialogs, std::vector<std::string>{"select"});
    EXPECT_EQ(Boxes.Texts, std::vector<std::string>{C.Told});
    EXPECT_TRUE(RequestsTo(kUpload).empty());
    EXPECT_EQ(Pricing->GetSubFrame(), nullptr);
    EXPECT_FALSE(Pricing->IsBusy());
    EXPECT_TRUE(Form->pnlRight->isVisible());
    SetFileDialogs(nullptr, nullptr);
    ModalTimer.stop();
    QObject::disconnect(&ModalTimer, nullptr, nullptr, nullptr);
  }
}

// The project is uploaded and sent for audit under the category the
// project-information dialog showed chosen, level by level as its hint asks:
// a box's only entry is chosen for the user, a level without entries takes
// the level above, and an entry without its code is refused at OK by a box
// naming it, the keys left in it for the user's next choice.
TEST_F(RoadTest, ThePricingProjectGoesUpUnderTheCategoryTheDialogShowedChosen) {
  const std::string File = PricingSample();
  const std::string Path = "/brant/api/ndb!categorylist.do";
  const struct {
    const char* Name;
    const char* List;
    QStringList Shown;  // the three boxes as the dialog opens
    std::vector<std::string> Boxes;
    const char* Codes;  // code 1, 2 and 3 of the upload
  } Cases[] = {
      {"one category", R"([{"level":1,"categorycode1":"05","categoryname":"市政工程"}])", {"市政工程", "", ""}, {},
       "05/05/05"},
      {"a level-1 category without its code first",
       R"([{"level":1,"categoryname":"旧分类"},{"level":1,"categorycode1":"01","categoryname":"居住建筑"},)"
       R"({"level":2,"categorycode1":"01","categorycode2":"0101","categoryname":"住宅"},)"
       R"({"level":3,"categorycode1":"01","categorycode2":"0101","categorycode3":"010101","categoryname":"普通住宅"}])",
       {"旧分类", "", ""}, {"一级类别“旧分类”缺少类别编码，请选择其他一级类别"}, "01/0101/010101"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Indicator.Script("GET", Path, {200, C.List});
    Indicator.ClearRequests();
    QStringList Shown;
    std::string KeysIn;
    int OkClicks = 0;
    ModalTimer.setInterval(20);
    QObject::connect(&ModalTimer, &QTimer::timeout, [&] {
      QWidget* W = QApplication::activeModalWidget();
      if (!FirstSight(W)) return;
      if (auto* Select = dynamic_cast<TOstraSelectProjectFrm*>(W)) {
        QTest::mouseClick(Select->imgOK, Qt::LeftButton, {}, QPoint(5, 5));
      } else if (auto* Info = dynamic_cast<TOstraEditProjInfoForm*>(W)) {
        Shown = {Info->cbbCategory1->currentText(), Info->cbbCategory2->currentText(),
                 Info->cbbCategory3->currentText()};
        Info->edtArea->setText("1000");
        QTest::mouseClick(Info->imgOK, Qt::LeftButton, {}, QPoint(5, 5));
        ++OkClicks;
        if (Info->isVisible()) {
          QWidget* Keys = Info->focusWidget();
          while (Keys && !qobject_cast<QComboBox*>(Keys)) Keys = Keys->parentWidget();
          KeysIn = Keys ? Keys->objectName().toStdString() : "";
          if (Keys) QTest::keyClick(Info->focusWidget(), Qt::Key_Down);
          QTest::mouseClick(Info->imgOK, Qt::LeftButton, {}, QPoint(5, 5));
          ++OkClicks;
        }
        if (Info->isVisible()) Info->reject();
      } else if (auto* D = qobject_cast<QDialog*>(W)) {
        ADD_FAILURE() << "a dialog the road does not know: " << W->metaObject()->className();
        D->reject();
      }
    });
    ModalTimer.start();
    TBoxLog Boxes;
    TOstraJijiaFrame* Pricing = StartPricingOn(File);
    WatchJob(Pricing);
    StopAnswering();
    EXPECT_EQ(Shown, C.Shown);
    EXPECT_EQ(Boxes.Texts, C.Boxes);
    EXPECT_EQ(OkClicks, C.Boxes.empty() ? 1 : 2);
    if (!C.Boxes.empty()) {
      EXPECT_EQ(KeysIn, "cbbCategory1");
    }
    // The upload's codes, and the audit under code 1 and code 3.
    auto Upload = RequestsTo(kUpload);
    ASSERT_EQ(Upload.size(), 1u);
    const std::string Body = QByteArray::fromPercentEncoding(
                                 QByteArray::fromStdString(Upload[0].Body).replace('+', ' '))
                                 .toStdString();
    const std::vector<std::string> Codes = SplitDelimitedText(C.Codes, '/');
    for (int L = 0; L < 3; ++L)
      EXPECT_NE(Body.find(Format("\"categorycode%d\":\"%s\"", L + 1, Codes[size_t(L)].c_str())), std::string::npos)
          << Body;
    auto Audit = RequestsTo(kExamine);
    ASSERT_EQ(Audit.size(), 1u);
    EXPECT_EQ(Audit[0].Target.rfind(std::string(kExamine) + "?refcodecategory=" + Codes[0] +
                                        "&cciprojcategoryid=" + Codes[2] + "&",
                                    0),
              0u)
        << Audit[0].Target;
    ASSERT_TRUE(dynamic_cast<TRecordingBrowser*>(Pricing->GetSubFrame()));
    dynamic_cast<TRecordingBrowser*>(Pricing->GetSubFrame())->ReturnHome();
  }
}

// 注销 is on the screen of the page without a job while the other page's job
// runs or shows its result. A running job is the leaving user's: 注销 is
// refused, saying why, so that it neither goes on under the next user's
// name nor is cut short unasked. A result page goes, and the home page it
// leaves offers the next user the login panel again.
TEST_F(RoadTest, LogoutFromThePageWithoutTheJobLeavesNothingOfTheLeavingUser) {
  const std::string File = PricingSample();
  AnswerDialogs(File);
  SetFileDialogs([File](QWidget*) { return std::vector<std::string>{File}; }, nullptr);
  QTest::mouseClick(Form->imgJijia, Qt::LeftButton, {}, QPoint(5, 5));
  TOstraJijiaFrame* Pricing = Form->GetJijiaFrame();
  QTest::mouseClick(Pricing->imgExperience, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(WaitFor([&] { return Form->GetLoginState() == 2; }));
  const TUserInfo User = GetUserInfo();
  auto LogOutFromTheQuantityPage = [&] {
    QTest::mouseClick(Form->imgSuanliang, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(Form->pnlRight->isVisible());
    EXPECT_TRUE(Form->lblLogout->isVisible());
    QTest::mouseClick(Form->lblLogout, Qt::LeftButton, {}, QPoint(3, 3));
    QTest::mouseClick(Form->imgJijia, Qt::LeftButton, {}, QPoint(5, 5));
  };

  // The job waits for the category list.
  TScriptedReply Held{200, "[]"};
  Held.Held = true;
  Indicator.Script("GET", "/brant/api/ndb!categorylist.do", Held);
  QTest::mouseClick(Pricing->imgExperience, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(WaitFor([&] { return Indicator.HeldReplies() == 1; }, 120000));
  {
    TBoxShot Boxes(Form.get(), "LogoutRefusedWhileTheOtherPagesJobRuns");
    LogOutFromTheQuantityPage();
    EXPECT_EQ(Boxes.Texts, std::vector<std::string>{"“计价指标”的任务正在进行，请等待任务结束或取消任务后再注销"});
  }
  EXPECT_EQ(Form->GetLoginState(), 2);
  EXPECT_TRUE(GetUserInfo().Logined);
  EXPECT_EQ(GetUserInfo().TenantID, User.TenantID);
  ASSERT_TRUE(Pricing->IsRunning());
  auto* Status = dynamic_cast<TOstraTaskStatusFrame*>(Pricing->GetSubFrame());
  ASSERT_TRUE(Status) << "the running job's page went";
  {
    // Cancelled, the job gives up its wait and ends with nothing to tell.
    TBoxLog Boxes;
    QTest::mouseClick(Status->btnCancel, Qt::LeftButton);
    WatchJob(Pricing);
    Indicator.Release();
    EXPECT_TRUE(Boxes.Texts.empty()) << Boxes.Texts.front();
  }
  EXPECT_EQ(Pricing->GetSubFrame(), nullptr);
  EXPECT_TRUE(Form->lblLogout->isVisible());
  ScriptPricingRoad(Indicator);

  // The same of the quantity page's import, 注销 clicked on the pricing page.
  {
    const std::string Quantities = QuantitySample();
    TOstraSuanliangFrame* Quantity = Form->GetSuanliangFrameObject();
    Indicator.Script("GET", "/brant/qty/qty-proj-category!allQtyProjcategory.do", Held);
    QTest::mouseClick(Form->imgSuanliang, Qt::LeftButton, {}, QPoint(5, 5));
    Quantity->StartImport(Quantities);
    ASSERT_TRUE(WaitFor([&] { return Indicator.HeldReplies() == 1; }, 120000));
    TBoxLog Boxes;
    QTest::mouseClick(Form->imgJijia, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(Form->lblLogout->isVisible());
    QTest::mouseClick(Form->lblLogout, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(Boxes.Texts, std::vector<std::string>{"“算量指标”的任务正在进行，请等待任务结束或取消任务后再注销"});
    EXPECT_EQ(Form->GetLoginState(), 2);
    EXPECT_TRUE(GetUserInfo().Logined);
    QTest::mouseClick(Form->imgSuanliang, Qt::LeftButton, {}, QPoint(5, 5));
    auto* QuantityStatus = dynamic_cast<TOstraTaskStatusFrame*>(Quantity->GetSubFrame());
    ASSERT_TRUE(QuantityStatus) << "the running import's page went";
    QTest::mouseClick(QuantityStatus->btnCancel, Qt::LeftButton);
    WatchJob(Quantity);
    Indicator.Release();
    EXPECT_EQ(Boxes.Texts.size(), 1u);
    ScriptQuantityRoad(Indicator);
    QTest::mouseClick(Form->imgJijia, Qt::LeftButton, {}, QPoint(5, 5));
  }

  // The job's result page, left for the quantity page's 注销.
  QTest::mouseClick(Pricing->imgExperience, Qt::LeftButton, {}, QPoint(5, 5));
  WatchJob(Pricing);
  ASSERT_TRUE(dynamic_cast<TRecordingBrowser*>(Pricing->GetSubFrame()));
  {
    TBoxLog Boxes;
    LogOutFromTheQuantityPage();
    EXPECT_TRUE(Boxes.Texts.empty()) << Boxes.Texts.front();
  }
  EXPECT_EQ(Form->GetLoginState(), 0);
  EXPECT_FALSE(GetUserInfo().Logined);
  EXPECT_EQ(Pricing->GetSubFrame(), nullptr);
  EXPECT_FALSE(Pricing->IsBusy());
  EXPECT_TRUE(Form->pnlRight->isVisible()) << "the home page without the login panel";
  EXPECT_TRUE(Form->imgLoginImmediately->isVisible());
  Shoot(Form.get(), "LoggedOutFromTheOtherPage");
  SetFileDialogs(nullptr, nullptr);
}

TEST_F(RoadTest, APricingJobWaitingForAStalledServerEndsAtOnceOnCancelOrClose) {
  const std::string File = PricingSample();
  AnswerDialogs(File);
  SetFileDialogs([File](QWidget*) { return std::vector<std::string>{File}; }, nullptr);
  UpdateUserInfo([](TUserInfo& U) {
    U.Logined = true;
    U.TenantID = "T-DEMO";
  });
  // The upload, and the category list that the project-information dialog
  // waits for.
  // The upload may have reached the server: the user is told so.
  const struct {
    const char* Method;
    const char* Target;
    long ProjInfoDialogs;
    std::vector<std::string> Told;
  } Stalls[] = {{"POST", kUpload, 4, {kPricingUploadMayHaveGone}}, {"GET", "/brant/api/ndb!categorylist.do", 0, {}}};
  for (const auto& S : Stalls) {
    SCOPED_TRACE(S.Target);
    Dialogs.clear();
    ExpectAStalledRequestToGiveWay(
        S.Method, S.Target,
        [&] {
          Form->ShowTaskFrame(0);
          TOstraJijiaFrame* Pricing = Form->GetJijiaFrame();
          QTest::mouseClick(Pricing->imgExperience, Qt::LeftButton, {}, QPoint(5, 5));
          return Pricing;
        },
        [&] { ScriptPricingRoad(Indicator); }, S.Told);
    EXPECT_EQ(std::count(Dialogs.begin(), Dialogs.end(), "select"), 4);
    EXPECT_EQ(std::count(Dialogs.begin(), Dialogs.end(), "projinfo"), S.ProjInfoDialogs);
    EXPECT_EQ(
        std::count_if(Dialogs.begin(), Dialogs.end(), [](const std::string& D) { return D.rfind("other", 0) == 0; }),
        0);
  }
  SetFileDialogs(nullptr, nullptr);
}

}  // namespace
