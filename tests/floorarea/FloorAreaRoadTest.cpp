// The quantity road through the real main window with the real floor-area
// dialog, against the local test servers with the demo's replies: the
// sample quantity file from the command line (no login), the categories
// picked and the areas typed into the grid, the uploads and the re-audit;
// then a recalculation from the result page, and one closed without OK;
// and the category list that the dialog waits for, kept waiting, gone or
// no list, at the import and at a recalculation.
#include <QComboBox>
#include <QLabel>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QUrlQuery>
#include <cstdlib>
#include <set>
#include <filesystem>
#include "SysUtils.h"

#include "FloorAreaFixture.h"
#include "OstraCredentialStore.h"
#include "OstraHttp.h"
#include "OstraMainFrm.h"
#include "OstraProgram.h"
#include "OstraShellUtils.h"
#include "OstraWorkThread.h"
#include "RoadReplies.h"
#include "RoadSamples.h"
#include "SableFixture.h"
#include "BoxShot.h"
#include "TaskStepLog.h"
#include "TarnDornQtyManager.h"
#include "VelaClipbrdRule.h"
#include "VelaMsgBox.h"

namespace {

using namespace floorareafixture;
namespace fs = std::filesystem;

const char* const kReaudit = "/brant/qty/proj-examine!aginExamine.do";
const char* const kWriteTable = "/brant/api/write-table!write.do";

std::vector<std::string> GOpened;

class TRecordingPage : public TPellClientFrame {
public:
  TRecordingPage(QWidget* Owner, std::string Text, Ref<IMainFrame> Frame)
      : TPellClientFrame(Owner, Text, std::move(Frame)) {
    TUserInfo U = GetUserInfo();
    GOpened.push_back(BuildTarnResultURL(TBrantInfo::GetServerURL(), U.UserName, U.Password,
                                         TOstraSysUtils::GetCurrProjInfo()->GetProjectID(), U.TenantID));
  }
  void EditArea() { GetMainFrame()->StartTask(); }
  // The browser loads its page here: a page shown again without it is the
  // page as the user left it.
  void Activate() override { ++Activations; }
  int Activations = 0;
};

bool WaitFor(const std::function<bool()>& Done, int TimeoutMs = 60000) {
  QElapsedTimer T;
  T.start();
  while (!Done()) {
    if (T.elapsed() > TimeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(5);
  }
  return true;
}

// What the test did in each floor-area dialog it met.
struct TDialogSeen {
  bool BoxesEnabled = false;
  int Floors = 0;
  std::string Category1, Category2;
};

class FloorAreaRoadTest : public ::testing::Test {
protected:
  void SetUp() override {
    App();
    TOstraSysUtils::SetProgramDir(OSTRA_PROGRAM_DIR);
    OpenPictureArchive();
    TOstraSysUtils::SetProgramDir(P.Dir.Path());
    fs::create_directories(fs::path(TOstraSysUtils::GetSystemDir()));
    fs::create_directories(fs::path(TOstraSysUtils::GetKelpFileDir()));
    for (const char* F : {"System/TarnToOstra.Vela", "System/ETLResult.Vela", "System/indexcalc.Vela",
                          "KelpFiles/FloorArea.Kelp"})
      fs::copy_file(std::string(OSTRA_PROGRAM_DIR) + "/" + F, P / F, fs::copy_options::overwrite_existing);
    for (const char* Sub : {"Tarn9", "Tarn10"}) {
      fs::create_directories(fs::path(P / (std::string("Tarnlink/") + Sub)));
      for (const char* L : {"libTarnlink71999.so", "libTarnlink52031.so"})
        fs::copy_file(std::string(OSTRA_PROGRAM_DIR) + "/Tarnlink/Tarn9/" + L,
                      P / (std::string("Tarnlink/") + Sub + "/" + L));
    }
    SetHttpsCAFile(P / "account.pem");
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
    RegisterPellFrameClass("TOstraImportTarnFrame", [](QWidget* Owner, const std::string& Text, Ref<IMainFrame> F) {
      return static_cast<TPellClientFrame*>(new TRecordingPage(Owner, Text, std::move(F)));
    });
    // As the program binds it at start.
    SetEditFloorAreaFunc(&TOstraEditFloorAreaForm::Execute);
    Form = CreateMainForm();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    ASSERT_TRUE(WaitFor([&] { return Form->GetLoginState() == 0; }));
  }
  void TearDown() override {
    ModalTimer.stop();
    Form.reset();
    SetEditFloorAreaFunc(nullptr);
    UnregisterPellFrameClass("TOstraImportTarnFrame");
    SetHttpsCAFile("");
    BrantServerURL.clear();
    SetUserInfo(TUserInfo());
    ClosePictureArchive();
  }

  // Answers each floor-area dialog: Areas typed into the grid's area cells
  // through its editor (Enter after each), both categories picked when the
  // boxes are open (not the first entries, which the dialog preselects),
  // then OK; with Areas empty the dialog is closed by Escape.
  void AnswerDialogs(const std::vector<std::vector<std::string>>& Answers) {
    ModalTimer.setInterval(20);
    QObject::connect(&ModalTimer, &QTimer::timeout, [this, Answers] {
      auto* D = dynamic_cast<TOstraEditFloorAreaForm*>(QApplication::activeModalWidget());
      if (!FirstSight(D)) return;
      TDialogSeen Seen;
      Seen.BoxesEnabled = D->cbbCategory1->isEnabled() && D->cbbCategory2->isEnabled();
      Seen.Floors = D->FloorModel()->FindTable("Business", "tb_tarnfloor")->GetRecordCount();
      const size_t N = Seen_.size();
      const std::vector<std::string> Areas = N < Answers.size() ? Answers[N] : std::vector<std::string>{};
      if (Seen.BoxesEnabled) {
        D->cbbCategory1->setCurrentIndex(1);
        D->cbbCategory2->setCurrentIndex(2);
      }
      Seen.Category1 = D->cbbCategory1->currentText().toStdString();
      Seen.Category2 = D->cbbCategory2->currentText().toStdString();
      Seen_.push_back(Seen);
      if (OnDialog) OnDialog(Seen_.size());
      // The dialog at the import and in the recalculation, for a person to
      // look at.
      if (const char* Dir = std::getenv("OSTRA_SCREENSHOT_DIR"); Dir && Seen_.size() <= 2 && QTest::qWaitForWindowExposed(D)) {
        QTest::qWait(300);
        D->grab().save(QString::fromStdString(std::string(Dir) + (Seen_.size() == 1 ? "/road-floorarea-import.png"
                                                                                     : "/road-floorarea-recalc.png")));
      }
      if (Areas.empty()) {
        QTest::keyClick(D, Qt::Key_Escape);
        return;
      }
      TVelaDBGrid* G = D->dbgFloor;
      // The grid shows its rows once the window is up and its posted
      // refresh has run.
      (void)QTest::qWaitForWindowExposed(D);
      (void)WaitFor([G] { return G->IsReady(); }, 5000);
      EXPECT_TRUE(ShowFocused(G));
      for (size_t I = 0; I < Areas.size() && int(I) < Seen.Floors; ++I) {
        if (Areas[I].empty()) continue;
        G->FocusCell(4, G->FixedRows() + int(I), true);
        QTest::keyClicks(Typing(G), QString::fromStdString(Areas[I]));
        QTest::keyClick(Typing(G), Qt::Key_Return);
      }
      if (BeforeOk) BeforeOk(G);
      QTest::mouseClick(D->imgOK, Qt::LeftButton, {}, QPoint(40, 15));
      if (D->isVisible()) {
        // A refused OK fails the test instead of waiting for a click.
        ADD_FAILURE() << "OK refused: " << D->lblEmptyAreaHint->text().toStdString() << " rows "
                      << G->RowCount() << " floors " << Seen.Floors;
        D->reject();
      }
    });
    ModalTimer.start();
  }
  void WaitForJob(TOstraMainFrame* Frame) {
    EXPECT_TRUE(WaitFor([&] { return !Frame->IsRunning() && !Frame->GetJob(); }));
  }
  // The demo's sample quantity file.
  std::string QuantitySample() {
    const std::string File = P / "示例住宅.Tarn9";
    roadsamples::WriteQuantitySample(Ref<IVelaEngine>(VelaDefaultEngine()),
                                     std::string(OSTRA_SOURCE_DIR) + "/tests/fixtures/models", File,
                                     TarnStoreVersion71999);
    return File;
  }
  std::vector<TRecordedRequest> RequestsTo(const std::string& Path) {
    std::vector<TRecordedRequest> Out;
    for (auto& R : Indicator.Requests())
      if (R.Target.rfind(Path, 0) == 0) Out.push_back(R);
    return Out;
  }

  sablefixture::TProgramDir P;
  TTestServer Account{P / "account.pem"};
  TTestServer Indicator;
  std::unique_ptr<TOstraMainForm> Form;
  QTimer ModalTimer;
  std::vector<TDialogSeen> Seen_;
  // Run as each dialog is met (its number from 1), before it is answered.
  std::function<void(size_t)> OnDialog;
  // Run in each dialog answered with areas, once they are typed, before OK.
  std::function<void(TVelaDBGrid*)> BeforeOk;
  TTaskStepLog Steps;
};

TEST_F(FloorAreaRoadTest, CommandLineImportThroughTheDialogThenRecalculationAndAClosedDialog) {
  const std::string File = QuantitySample();
  std::vector<std::string> Boxes;
  auto OldPresenter = SetMessageBoxPresenter([&](const TMessageBoxRequest& R) {
    Boxes.push_back(R.Text);
    return IDOK;
  });
  AnswerDialogs({{"", "300", "500", "400"}, {"", "600"}, {}});
  TOstraSuanliangFrame* Quantity = Form->GetSuanliangFrameObject();
  Quantity->ImportFileArgument({"Ostra", QString::fromStdString(File)});
  ASSERT_TRUE(Quantity->IsRunning());
  WaitForJob(Quantity);
  EXPECT_TRUE(Boxes.empty()) << Boxes[0];
  EXPECT_EQ(Form->GetLoginState(), 0) << "no login on the command-line road";
  ASSERT_EQ(Seen_.size(), 1u);
  EXPECT_TRUE(Seen_[0].BoxesEnabled);
  EXPECT_GE(Seen_[0].Floors, 4);
  EXPECT_EQ(Seen_[0].Category1, "公共建筑");
  EXPECT_EQ(Seen_[0].Category2, "学校");
  ASSERT_TRUE(Quantity->GetModel());
  Ref<IVelaTable> Floors = Quantity->GetModel()->FindTable("Business", "tb_tarnfloor");
  EXPECT_DOUBLE_EQ(Floors->GetRecords(1)->GetAsFloat("floorarea"), 300);
  EXPECT_DOUBLE_EQ(Floors->GetRecords(3)->GetAsFloat("floorarea"), 400);
  const std::string ProjID = Quantity->GetProjectID();
  EXPECT_EQ(RequestsTo(kWriteTable).size(), 6u);
  auto Reaudit = RequestsTo(kReaudit);
  ASSERT_EQ(Reaudit.size(), 1u);
  EXPECT_EQ(Reaudit[0].Target, std::string(kReaudit) + "?qtyprojid=" + ProjID +
                                   "&isClient=true&providedbyhvdflag=false&tenantid=&qtyproj.qtyprojcategoryid=23");
  ASSERT_EQ(GOpened.size(), 1u);
  EXPECT_EQ(GOpened[0], Indicator.BaseURL() + "/brant/qty/proj-examine!toProjExamineForClient.do?username="
                                              "&password=&qtyprojid=" + ProjID + "&tenantid=");

  // The result page's edit-area button: the dialog with its boxes disabled,
  // the changed area uploaded as an update.
  Indicator.ClearRequests();
  auto* Page = dynamic_cast<TRecordingPage*>(Quantity->GetSubFrame());
  ASSERT_TRUE(Page);
  Page->EditArea();
  WaitForJob(Quantity);
  EXPECT_TRUE(Boxes.empty());
  ASSERT_EQ(Seen_.size(), 2u);
  EXPECT_FALSE(Seen_[1].BoxesEnabled);
  // The disabled boxes show the category chosen at the import, and the
  // update goes out under it.
  EXPECT_EQ(Seen_[1].Category1, "公共建筑");
  EXPECT_EQ(Seen_[1].Category2, "学校");
  EXPECT_DOUBLE_EQ(Floors->GetRecords(1)->GetAsFloat("floorarea"), 600);
  auto Uploads = RequestsTo(kWriteTable);
  EXPECT_EQ(Uploads.size(), 4u) << "the indicator tables again, no project rows";
  Reaudit = RequestsTo(kReaudit);
  ASSERT_EQ(Reaudit.size(), 1u);
  EXPECT_EQ(Reaudit[0].Target, std::string(kReaudit) + "?qtyprojid=" + ProjID +
                                   "&isClient=true&providedbyhvdflag=false&tenantid=&qtyproj.qtyprojcategoryid=23");
  EXPECT_EQ(GOpened.size(), 2u);

  // Closed without OK: no step runs past the question and the result page
  // comes back as it was, not loaded again.
  Indicator.ClearRequests();
  Page = dynamic_cast<TRecordingPage*>(Quantity->GetSubFrame());
  ASSERT_TRUE(Page);
  Page->EditArea();
  WaitForJob(Quantity);
  EXPECT_EQ(Seen_.size(), 3u);
  EXPECT_EQ(Quantity->GetSubFrame(), Page);
  EXPECT_EQ(Page->Activations, 1);
  EXPECT_TRUE(Quantity->IsBusy());
  EXPECT_TRUE(RequestsTo(kWriteTable).empty());
  EXPECT_TRUE(RequestsTo(kReaudit).empty());
  EXPECT_EQ(GOpened.size(), 2u);
  EXPECT_DOUBLE_EQ(Floors->GetRecords(1)->GetAsFloat("floorarea"), 600);
  SetMessageBoxPresenter(OldPresenter);
}

// The values every indicator that went up was divided by, where its
// denominator is the building area (建筑面积, as the tables write it).
std::set<double> UploadedBuildingAreas(const std::vector<TRecordedRequest>& Uploads) {
  const std::string Key = R"("denominator":"\u5efa\u7b51\u9762\u79ef","denominatorvalue":)";
  std::set<double> Found;
  for (const auto& R : Uploads) {
    const std::string Content =
        QUrlQuery(QString::fromStdString(R.Body)).queryItemValue("UpdateContent", QUrl::FullyDecoded).toStdString();
    for (size_t At = Content.find(Key); At != std::string::npos; At = Content.find(Key, At + 1)) {
      size_t From = At + Key.size();
      if (From < Content.size() && Content[From] == '"') ++From;
      // The tables write a whole number with its point ("1300.").
      size_t To = Content.find_first_not_of("0123456789.-", From);
      std::string Number = Content.substr(From, To == std::string::npos ? std::string::npos : To - From);
      if (!Number.empty() && Number.back() == '.') Number.pop_back();
      double Value = 0;
      if (TryStrToFloat(Number, Value)) Found.insert(Value);
      else ADD_FAILURE() << "no number after the building area: " << Content.substr(From, 20);
    }
  }
  return Found;
}

// Lines without a number (spaces, a tab, full-width spaces) in a block
// pasted over the areas the user typed leave those floors' areas as they
// are: the building area that goes up counts them.
TEST_F(FloorAreaRoadTest, APastedLineWithoutANumberKeepsTheTypedAreaInTheUploadedBuildingArea) {
  const std::string File = QuantitySample();
  TBoxLog Boxes;
  AnswerDialogs({{"", "300", "500", "400"}});
  // The sample's floors: 基础层, 地下一层, 首层, 第2层, 屋面层; the block
  // lands from 地下一层 on.
  BeforeOk = [](TVelaDBGrid* G) {
    VelaClipboard().PutText("   \r\n600\r\n\t\r\n");
    G->FocusCell(4, G->FixedRows() + 1, true);
    QTest::keyClick(G, Qt::Key_V, Qt::ControlModifier);
    QCoreApplication::processEvents();
    Shoot(G->window(), "FloorAreaPastedLineWithoutANumber");
  };
  TOstraSuanliangFrame* Quantity = Form->GetSuanliangFrameObject();
  Quantity->ImportFileArgument({"Ostra", QString::fromStdString(File)});
  WaitForJob(Quantity);
  EXPECT_TRUE(Boxes.Texts.empty()) << Boxes.Texts[0];
  ASSERT_EQ(Seen_.size(), 1u);
  ASSERT_TRUE(Quantity->GetModel());
  Ref<IVelaTable> Floors = Quantity->GetModel()->FindTable("Business", "tb_tarnfloor");
  EXPECT_DOUBLE_EQ(Floors->GetRecords(1)->GetAsFloat("floorarea"), 300);
  EXPECT_DOUBLE_EQ(Floors->GetRecords(2)->GetAsFloat("floorarea"), 600);
  EXPECT_DOUBLE_EQ(Floors->GetRecords(3)->GetAsFloat("floorarea"), 400);
  EXPECT_EQ(UploadedBuildingAreas(RequestsTo(kWriteTable)), std::set<double>{1300});
}

// With the server gone once the dialog is open, a recalculation fails: the
// areas just typed stay in the current model and the result page comes
// back after the message as the user left it (not loaded again from the
// server that is gone), so the user need not import the file and type them
// again.
TEST_F(FloorAreaRoadTest, ARecalculationWithTheServerGoneKeepsTheTypedAreasAndTheResultPage) {
  const std::string File = QuantitySample();
  std::vector<std::string> Boxes;
  struct TRestore {
    TMessageBoxPresenter Old;
    ~TRestore() { SetMessageBoxPresenter(Old); }
  } Restore{SetMessageBoxPresenter([&](const TMessageBoxRequest& R) {
    Boxes.push_back(R.Text);
    return IDOK;
  })};
  AnswerDialogs({{"", "300", "500", "400"}, {"", "700"}});
  TOstraSuanliangFrame* Quantity = Form->GetSuanliangFrameObject();
  Quantity->ImportFileArgument({"Ostra", QString::fromStdString(File)});
  WaitForJob(Quantity);
  ASSERT_TRUE(Boxes.empty()) << Boxes[0];
  Ref<IVelaModel> Model = Quantity->GetModel();
  ASSERT_TRUE(Model);
  const std::string ProjID = Quantity->GetProjectID();
  auto* Page = dynamic_cast<TRecordingPage*>(Quantity->GetSubFrame());
  ASSERT_TRUE(Page);

  OnDialog = [&](size_t Dialog) {
    if (Dialog == 2) Indicator.Stop();
  };
  Page->EditArea();
  WaitForJob(Quantity);
  ASSERT_EQ(Seen_.size(), 2u);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Quantity->GetModel(), Model);
  Ref<IVelaTable> Floors = Model->FindTable("Business", "tb_tarnfloor");
  EXPECT_DOUBLE_EQ(Floors->GetRecords(1)->GetAsFloat("floorarea"), 700);
  EXPECT_DOUBLE_EQ(Floors->GetRecords(3)->GetAsFloat("floorarea"), 400);
  EXPECT_EQ(Quantity->GetProjectID(), ProjID);
  EXPECT_EQ(Quantity->GetSubFrame(), Page);
  EXPECT_TRUE(Page->isVisible());
  EXPECT_EQ(Page->Activations, 1);
  EXPECT_EQ(GOpened.size(), 1u);
  EXPECT_TRUE(Quantity->IsBusy());
  EXPECT_FALSE(Form->pnlRight->isVisible());
}

// No project goes for audit without a category the user chose or saw
// chosen. The only entry of a box is chosen for the user; a level-1
// category without sub-categories, or one without an id, is refused at OK
// by a hint naming the box, the keys in it, and the user's next choice
// there is the one that goes out.
TEST_F(FloorAreaRoadTest, TheProjectGoesForAuditUnderTheCategoryTheDialogShowedChosen) {
  const struct {
    const char* Name;
    const char* List;
    // What the boxes show as the dialog opens.
    const char* Shown1;
    const char* Shown2;
    // The refusal of the first OK ("" for none); the user then presses
    // Down in the box that has the keys.
    const char* Refusal;
    const char* Sent;
  } Cases[] = {
      {"one category", R"([{"projcategoryid":"7","name":"市政工程","subcategory":[{"projcategoryid":"71","name":"道路"}]}])",
       "市政工程", "道路", "", "71"},
      {"a level-1 category without sub-categories first",
       R"([{"projcategoryid":"3","name":"工业建筑","subcategory":[]},)"
       R"({"projcategoryid":"1","name":"居住建筑","subcategory":[{"projcategoryid":"11","name":"住宅"}]}])",
       "工业建筑", "", "一级类别“工业建筑”下没有二级类别，请选择其他一级类别", "11"},
      {"a level-1 category the file's empty id matches, without an id of its own",
       R"([{"name":"旧分类","subcategory":[{"name":"旧住宅"}]},)"
       R"({"projcategoryid":"1","name":"居住建筑","subcategory":[{"projcategoryid":"11","name":"住宅"},)"
       R"({"projcategoryid":"12","name":"宿舍"}]}])",
       "旧分类", "旧住宅", "一级类别“旧分类”缺少类别编号，请选择其他一级类别", "11"},
  };
  const std::string File = QuantitySample();
  TOstraSuanliangFrame* Quantity = Form->GetSuanliangFrameObject();
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Indicator.Script("GET", CategoryPath(), {200, C.List});
    Indicator.ClearRequests();
    std::string Shown1, Shown2, Refused, KeysIn;
    bool StillOpen = false;
    QTimer Answer;
    Answer.setInterval(20);
    QObject::connect(&Answer, &QTimer::timeout, [&] {
      auto* D = dynamic_cast<TOstraEditFloorAreaForm*>(QApplication::activeModalWidget());
      if (!FirstSight(D)) return;
      Shown1 = D->cbbCategory1->currentText().toStdString();
      Shown2 = D->cbbCategory2->currentText().toStdString();
      TVelaDBGrid* G = D->dbgFloor;
      (void)QTest::qWaitForWindowExposed(D);
      (void)WaitFor([G] { return G->IsReady(); }, 5000);
      EXPECT_TRUE(ShowFocused(G));
      G->FocusCell(4, G->FixedRows() + 1, true);
      QTest::keyClicks(Typing(G), "300");
      QTest::keyClick(Typing(G), Qt::Key_Return);
      QTest::mouseClick(D->imgOK, Qt::LeftButton, {}, QPoint(40, 15));
      if (D->isVisible()) {
        Refused = D->lblEmptyAreaHint->text().toStdString();
        QWidget* Keys = D->focusWidget();
        KeysIn = Keys ? Keys->objectName().toStdString() : "";
        Shoot(D, "FloorAreaCategoryRefused-" + std::to_string(&C - Cases));
        if (Keys) QTest::keyClick(Keys, Qt::Key_Down);
        QTest::mouseClick(D->imgOK, Qt::LeftButton, {}, QPoint(40, 15));
      }
      StillOpen = D->isVisible();
      if (StillOpen) D->reject();
    });
    Answer.start();
    TBoxLog Boxes;
    Quantity->ImportFileArgument({"Ostra", QString::fromStdString(File)});
    WaitForJob(Quantity);
    Answer.stop();
    EXPECT_TRUE(Boxes.Texts.empty()) << Boxes.Texts[0];
    EXPECT_EQ(Shown1, C.Shown1);
    EXPECT_EQ(Shown2, C.Shown2);
    EXPECT_EQ(Refused, C.Refusal);
    if (*C.Refusal) {
      EXPECT_EQ(KeysIn, "cbbCategory1");
    }
    EXPECT_FALSE(StillOpen) << "OK refused again";
    auto Reaudit = RequestsTo(kReaudit);
    ASSERT_EQ(Reaudit.size(), 1u);
    const std::string Target = Reaudit[0].Target;
    EXPECT_EQ(Target.substr(Target.rfind('&')), std::string("&qtyproj.qtyprojcategoryid=") + C.Sent);
    ASSERT_TRUE(Quantity->GetModel());
    EXPECT_EQ(Quantity->GetModel()->FindTable("Business", "tb_tarnfile")->GetRecords(0)->GetAsString("qtyprojcategoryid"),
              C.Sent);
    // Home for the next case.
    ReturnTaskFrameHome(Quantity);
  }
}

// The building area the indicators divide by leaves out 基础层 and 屋面层
// and counts an area the grid shows as 0.00 as 0: areas only in those two
// rows, or a floor of 0.001, are refused at OK with the hint naming what is
// missing, at the import and at a recalculation alike, and nothing goes up
// until the user gives a floor that counts its area.
enum class TAreaRoad { Import, Recalculation };
enum class TZeroArea { FoundationAndRoofOnly, AThousandth };
using TZeroAreaCase = std::tuple<TAreaRoad, TZeroArea>;

void PrintTo(TAreaRoad Road, std::ostream* Out) { *Out << (Road == TAreaRoad::Import ? "Import" : "Recalculation"); }
void PrintTo(TZeroArea Areas, std::ostream* Out) {
  *Out << (Areas == TZeroArea::FoundationAndRoofOnly ? "FoundationAndRoofOnly" : "AThousandth");
}

class FloorAreaZeroBuildingAreaTest : public FloorAreaRoadTest,
                                      public ::testing::WithParamInterface<TZeroAreaCase> {};

std::string ZeroAreaCaseName(const ::testing::TestParamInfo<TZeroAreaCase>& Info) {
  return std::string(std::get<0>(Info.param) == TAreaRoad::Import ? "Import" : "Recalculation") +
         (std::get<1>(Info.param) == TZeroArea::FoundationAndRoofOnly ? "FoundationAndRoofOnly" : "AThousandth");
}

TEST_P(FloorAreaZeroBuildingAreaTest, OkIsRefusedNamingTheMissingAreaAndNothingGoesUp) {
  const auto [Road, Areas] = GetParam();
  const std::string File = QuantitySample();
  TOstraSuanliangFrame* Quantity = Form->GetSuanliangFrameObject();
  TRecordingPage* Page = nullptr;
  if (Road == TAreaRoad::Recalculation) {
    AnswerDialogs({{"", "300", "500", "400"}});
    Quantity->ImportFileArgument({"Ostra", QString::fromStdString(File)});
    WaitForJob(Quantity);
    ModalTimer.stop();
    ModalTimer.disconnect();
    Page = dynamic_cast<TRecordingPage*>(Quantity->GetSubFrame());
    ASSERT_TRUE(Page);
  }
  Indicator.ClearRequests();
  // The sample's floors: 基础层, 地下一层, 首层, 第2层, 屋面层.
  const std::vector<std::string> Typed = Areas == TZeroArea::FoundationAndRoofOnly
                                             ? std::vector<std::string>{"1000", "0", "0", "0", "800"}
                                             : std::vector<std::string>{"0", "0", "0.001", "0", "0"};
  const std::string Want = Areas == TZeroArea::FoundationAndRoofOnly
                               ? "建筑面积为空：基础层、屋面层不计入，请填写其他楼层的面积"
                               : "第3行（首层）的建筑面积不足0.01，请填写实际面积";
  std::string Refused;
  size_t UploadsWhileRefused = 99;
  bool StillOpen = false;
  QTimer Answer;
  Answer.setInterval(20);
  QObject::connect(&Answer, &QTimer::timeout, [&] {
    auto* D = dynamic_cast<TOstraEditFloorAreaForm*>(QApplication::activeModalWidget());
    if (!FirstSight(D)) return;
    TVelaDBGrid* G = D->dbgFloor;
    (void)QTest::qWaitForWindowExposed(D);
    (void)WaitFor([G] { return G->IsReady(); }, 5000);
    EXPECT_TRUE(ShowFocused(G));
    auto TypeArea = [&](int Floor, const std::string& Text) {
      G->FocusCell(4, G->FixedRows() + Floor, true);
      QTest::keyClicks(Typing(G), QString::fromStdString(Text));
      QTest::keyClick(Typing(G), Qt::Key_Return);
    };
    for (size_t I = 0; I < Typed.size(); ++I) TypeArea(int(I), Typed[I]);
    QTest::mouseClick(D->imgOK, Qt::LeftButton, {}, QPoint(40, 15));
    if (D->isVisible()) {
      Refused = D->lblEmptyAreaHint->text().toStdString();
      UploadsWhileRefused = RequestsTo(kWriteTable).size();
      Shoot(D, "FloorAreaZeroBuildingArea-" + ZeroAreaCaseName({GetParam(), 0}));
      // The user gives 首层 its area.
      TypeArea(2, "500");
      QTest::mouseClick(D->imgOK, Qt::LeftButton, {}, QPoint(40, 15));
    }
    StillOpen = D->isVisible();
    if (StillOpen) D->reject();
  });
  Answer.start();
  TBoxLog Boxes;
  if (Page)
    Page->EditArea();
  else
    Quantity->ImportFileArgument({"Ostra", QString::fromStdString(File)});
  WaitForJob(Quantity);
  Answer.stop();
  EXPECT_EQ(Refused, Want);
  EXPECT_EQ(UploadsWhileRefused, 0u);
  EXPECT_FALSE(StillOpen) << "OK refused again";
  EXPECT_TRUE(Boxes.Texts.empty()) << Boxes.Texts[0];
  ASSERT_TRUE(Quantity->GetModel());
  Ref<IVelaTable> Floors = Quantity->GetModel()->FindTable("Business", "tb_tarnfloor");
  EXPECT_DOUBLE_EQ(Floors->GetRecords(2)->GetAsFloat("floorarea"), 500);
  EXPECT_FALSE(RequestsTo(kWriteTable).empty());
  EXPECT_EQ(RequestsTo(kReaudit).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Roads, FloorAreaZeroBuildingAreaTest,
                         ::testing::Combine(::testing::Values(TAreaRoad::Import, TAreaRoad::Recalculation),
                                            ::testing::Values(TZeroArea::FoundationAndRoofOnly,
                                                              TZeroArea::AThousandth)),
                         ZeroAreaCaseName);

// The server's category list changed between the import and 修改面积: the
// disabled boxes never show a category the project did not go up under;
// where its category is no longer offered they say so, and the re-audit
// still goes under the category of the import.
TEST_F(FloorAreaRoadTest, ACategoryNoLongerOfferedIsSaidSoAtTheRecalculation) {
  const struct {
    const char* Name;
    const char* List;
    const char* Shown1;  // the box's text, or its placeholder where it shows none
    const char* Shown2;
  } Cases[] = {
      {"the level-1 category gone",
       R"([{"projcategoryid":"3","name":"工业建筑","subcategory":[{"projcategoryid":"31","name":"厂房"}]},)"
       R"({"projcategoryid":"1","name":"居住建筑","subcategory":[{"projcategoryid":"11","name":"住宅"}]}])",
       "原类别已不再提供", "原类别已不再提供"},
      {"the level-2 category gone",
       R"([{"projcategoryid":"3","name":"工业建筑","subcategory":[{"projcategoryid":"31","name":"厂房"}]},)"
       R"({"projcategoryid":"2","name":"公共建筑","subcategory":[{"projcategoryid":"22","name":"商场"}]}])",
       "公共建筑", "原类别已不再提供"},
      {"the category still offered, alone",
       R"([{"projcategoryid":"2","name":"公共建筑","subcategory":[{"projcategoryid":"23","name":"学校"}]}])",
       "公共建筑", "学校"},
  };
  const std::string File = QuantitySample();
  AnswerDialogs({{"", "300", "500", "400"}});
  TOstraSuanliangFrame* Quantity = Form->GetSuanliangFrameObject();
  Quantity->ImportFileArgument({"Ostra", QString::fromStdString(File)});
  WaitForJob(Quantity);
  ModalTimer.stop();
  ModalTimer.disconnect();
  ASSERT_EQ(Seen_.size(), 1u);
  ASSERT_EQ(Seen_[0].Category2, "学校");
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto* Page = dynamic_cast<TRecordingPage*>(Quantity->GetSubFrame());
    ASSERT_TRUE(Page);
    Indicator.Script("GET", CategoryPath(), {200, C.List});
    Indicator.ClearRequests();
    std::string Shown1, Shown2;
    QTimer Answer;
    Answer.setInterval(20);
    QObject::connect(&Answer, &QTimer::timeout, [&] {
      auto* D = dynamic_cast<TOstraEditFloorAreaForm*>(QApplication::activeModalWidget());
      if (!FirstSight(D)) return;
      auto Shown = [](QComboBox* B) {
        return (B->currentIndex() >= 0 ? B->currentText() : B->placeholderText()).toStdString();
      };
      Shown1 = Shown(D->cbbCategory1);
      Shown2 = Shown(D->cbbCategory2);
      Shoot(D, "FloorAreaCategoryGone-" + std::to_string(&C - Cases));
      QTest::mouseClick(D->imgOK, Qt::LeftButton, {}, QPoint(40, 15));
      if (D->isVisible()) {
        ADD_FAILURE() << "OK refused: " << D->lblEmptyAreaHint->text().toStdString();
        D->reject();
      }
    });
    Answer.start();
    TBoxLog Boxes;
    Page->EditArea();
    WaitForJob(Quantity);
    Answer.stop();
    EXPECT_TRUE(Boxes.Texts.empty()) << Boxes.Texts[0];
    EXPECT_EQ(Shown1, C.Shown1);
    EXPECT_EQ(Shown2, C.Shown2);
    auto Reaudit = RequestsTo(kReaudit);
    ASSERT_EQ(Reaudit.size(), 1u);
    const std::string Target = Reaudit[0].Target;
    EXPECT_EQ(Target.substr(Target.rfind('&')), "&qtyproj.qtyprojcategoryid=23");
    Ref<IVelaTable> FileRows = Quantity->GetModel()->FindTable("Business", "tb_tarnfile");
    EXPECT_EQ(FileRows->GetRecords(0)->GetAsString("qtyprojcategoryoneid"), "2");
    EXPECT_EQ(FileRows->GetRecords(0)->GetAsString("qtyprojcategoryid"), "23");
  }
}

// 取消 after the recalculated indices went up (during 指标审核) brings the
// result page back as it was; the server keeps the upload, and the user is
// told that it stands. A 取消 before the upload says nothing of one.
TEST_F(FloorAreaRoadTest, ACancelAfterTheUploadTellsTheUserTheUploadStands) {
  const std::string File = QuantitySample();
  AnswerDialogs({{"", "300", "500", "400"}, {"", "600"}, {"", "700"}});
  TOstraSuanliangFrame* Quantity = Form->GetSuanliangFrameObject();
  Quantity->ImportFileArgument({"Ostra", QString::fromStdString(File)});
  WaitForJob(Quantity);
  const struct {
    const char* CancelAt;
    bool Uploaded;
  } Cases[] = {{"指标审核", true}, {"计算工程量指标", false}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.CancelAt);
    auto* Page = dynamic_cast<TRecordingPage*>(Quantity->GetSubFrame());
    ASSERT_TRUE(Page);
    Indicator.ClearRequests();
    size_t UploadsAtCancel = 0;
    Steps.OnReport = [&](TOstraTaskStatusFrame* Status, const TTaskStepLog::TReport& R) {
      if (R.Step != C.CancelAt || UploadsAtCancel) return;
      UploadsAtCancel = RequestsTo(kWriteTable).size() + 1;
      QTest::mouseClick(Status->btnCancel, Qt::LeftButton);
    };
    TBoxShot Boxes(Form.get(), std::string("CancelAfterUpload-") + (C.Uploaded ? "uploaded" : "before"));
    Page->EditArea();
    WaitForJob(Quantity);
    Steps.OnReport = nullptr;
    ASSERT_GT(UploadsAtCancel, 0u) << "the step was not reached";
    EXPECT_EQ(UploadsAtCancel > 1, C.Uploaded);
    EXPECT_TRUE(RequestsTo(kReaudit).empty());
    EXPECT_EQ(Quantity->GetSubFrame(), Page);
    EXPECT_TRUE(Page->isVisible());
    if (C.Uploaded) {
      EXPECT_EQ(Boxes.Texts, std::vector<std::string>{"任务已取消，但取消前重新计算的工程量指标已上传到指标服务器，"
                                                      "这次上传仍然有效，不会撤回。\n审核请求：未提交\n"
                                                      "服务器上这个工程的新指标没有提交审核，请在结果页面点击"
                                                      "“修改面积”重新计算，再上传一次并提交审核。"});
    } else {
      EXPECT_TRUE(Boxes.Texts.empty()) << Boxes.Texts[0];
    }
  }
}

// The dialog's category list is asked on the job's thread while the
// extraction's step shows 进行中, at the import and at a recalculation
// alike. A server that takes the request and keeps silent leaves the window
// answering the user, and 取消 or a close end the wait at once, without a
// word of failure; a server that is gone, answers no list, an empty list,
// a list of categories without sub-categories or without ids, or an error
// status, ends the job with the reason in the user's words, instead of a
// dialog whose category boxes are empty and whose OK takes them. A
// recalculation that ends so leaves the result page as it was.
enum class TCategoryRoad { Import, Recalculation };
enum class TCategoryServer { SilentThenCancel, SilentThenClose, Gone, NoList, Empty, NoSubCategories, NoIDs, Error };
void PrintTo(TCategoryRoad Road, std::ostream* Out) {
  *Out << (Road == TCategoryRoad::Import ? "Import" : "Recalculation");
}
void PrintTo(TCategoryServer Server, std::ostream* Out) {
  const char* const Names[] = {"SilentThenCancel", "SilentThenClose", "Gone", "NoList", "Empty", "NoSubCategories",
                               "NoIDs", "Error"};
  *Out << Names[int(Server)];
}

using TCategoryCase = std::tuple<TCategoryRoad, TCategoryServer>;

class FloorAreaCategoryWaitTest : public FloorAreaRoadTest, public ::testing::WithParamInterface<TCategoryCase> {};

std::string CategoryCaseName(const ::testing::TestParamInfo<TCategoryCase>& Info) {
  return ::testing::PrintToString(std::get<0>(Info.param)) + ::testing::PrintToString(std::get<1>(Info.param));
}

TEST_P(FloorAreaCategoryWaitTest, TheJobWaitsOnItsOwnThreadAndEndsWithTheReason) {
  const auto [Road, Server] = GetParam();
  const bool Silent = Server == TCategoryServer::SilentThenCancel || Server == TCategoryServer::SilentThenClose;
  // A bound on every request that this test never meets: a program that
  // waited on the main thread would come back after it with the dialog,
  // failing the test instead of holding it.
  WriteWholeFile(TOstraSysUtils::GetBrantInfoFile(),
                 "[BrantInfo]\r\nBrantUrl=" + Indicator.BaseURL() + "/brant/\r\n[Account]\r\nAccountUrl=" +
                     Account.BaseURL() + "\r\nClientSecret=s\r\n[Option]\r\nIsFirstOpen=0\r\n"
                     "[Http]\r\nRequestTimeout=30\r\n");
  const std::string File = QuantitySample();
  // The import's dialog is answered; any later one is escaped and counted.
  AnswerDialogs({{"", "300", "500", "400"}});
  TOstraSuanliangFrame* Quantity = Form->GetSuanliangFrameObject();
  TRecordingPage* Page = nullptr;
  if (Road == TCategoryRoad::Recalculation) {
    Quantity->ImportFileArgument({"Ostra", QString::fromStdString(File)});
    WaitForJob(Quantity);
    Page = dynamic_cast<TRecordingPage*>(Quantity->GetSubFrame());
    ASSERT_TRUE(Page);
  }
  const Ref<IVelaModel> Model = Quantity->GetModel();
  const size_t DialogsBefore = Seen_.size();
  const size_t PagesBefore = GOpened.size();
  Indicator.ClearRequests();
  Steps.Reports.clear();

  const std::string Path = CategoryPath();
  std::string Reason;
  if (Silent) {
    TScriptedReply Held{200, "[]"};
    Held.Held = true;
    Indicator.Script("GET", Path, Held);
  } else if (Server == TCategoryServer::Gone) {
    // Gone once the file is read (which asks the server too), as the
    // extraction's step begins.
    Steps.OnReport = [&](TOstraTaskStatusFrame*, const TTaskStepLog::TReport& R) {
      if (R.Step == "提取工程量") Indicator.Stop();
    };
  } else if (Server == TCategoryServer::NoList) {
    Indicator.Script("GET", Path, {200, "<html>维护中</html>"});
    Reason = "指标服务器的应答不是工程类别列表，请稍后再试";
  } else if (Server == TCategoryServer::Empty) {
    Indicator.Script("GET", Path, {200, "[]"});
    Reason = "指标服务器没有提供任何工程类别，请联系指标服务器的管理员";
  } else if (Server == TCategoryServer::NoSubCategories) {
    Indicator.Script("GET", Path, {200, R"([{"projcategoryid":"3","name":"工业建筑","subcategory":[]},)"
                                        R"({"projcategoryid":"4","name":"市政工程"}])"});
    Reason = "指标服务器提供的工程类别都没有二级类别，无从选择，请联系指标服务器的管理员";
  } else if (Server == TCategoryServer::NoIDs) {
    // Names under other members than the ones the program reads.
    Indicator.Script("GET", Path, {200, R"([{"id":"1","categoryname":"居住建筑","children":[{"id":"11","categoryname":"住宅"}]}])"});
    Reason = "指标服务器提供的工程类别都缺少类别编号，无从选择，请联系指标服务器的管理员";
  } else {
    Indicator.Script("GET", Path, {500, "Internal Server Error"});
    Reason = "服务器 " + Indicator.BaseURL() + Path + " 出错，未能处理请求，请稍后再试（HTTP/1.1 500 Internal Server Error）";
  }
  TBoxShot Boxes(Form.get(), "CategoryListFailed-" + CategoryCaseName({GetParam(), 0}));
  if (Page)
    Page->EditArea();
  else
    Quantity->ImportFileArgument({"Ostra", QString::fromStdString(File)});
  ASSERT_TRUE(Quantity->IsRunning());

  if (Silent) {
    ASSERT_TRUE(WaitFor([&] { return Indicator.HeldReplies() == 1; }));
    // The page shows the extraction running and no dialog has opened.
    EXPECT_EQ(Steps.Last(), "提取工程量");
    auto* Status = dynamic_cast<TOstraTaskStatusFrame*>(Quantity->GetSubFrame());
    ASSERT_TRUE(Status);
    EXPECT_EQ(Status->TaskItems->FindStep("提取工程量")->GetPictureName(), "TaskItem_Status_Running.png");
    EXPECT_EQ(Seen_.size(), DialogsBefore);
    Shoot(Form.get(), Road == TCategoryRoad::Import ? "CategoriesWaiting-import" : "CategoriesWaiting-recalculation");
    // The window answers while the server keeps the list: a click on
    // 计价指标 shows the pricing page, one on 算量指标 the task page again.
    QTest::mouseClick(Form->imgJijia, Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_EQ(Form->GetCurrentPage(), 0);
    QTest::mouseClick(Form->imgSuanliang, Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_EQ(Form->GetCurrentPage(), 1);
    EXPECT_EQ(Indicator.HeldReplies(), 1) << "still waiting for the list";
    if (Server == TCategoryServer::SilentThenCancel)
      QTest::mouseClick(Status->btnCancel, Qt::LeftButton);
    else
      QTest::mouseClick(Form->imClose, Qt::LeftButton, {}, QPoint(16, 16));
  }
  WaitForJob(Quantity);
  Steps.OnReport = nullptr;
  // The wait ended without the server's answer: given up, not answered.
  if (Silent) {
    EXPECT_EQ(Indicator.HeldReplies(), 1);
  }
  Indicator.Release();

  EXPECT_EQ(Seen_.size(), DialogsBefore) << "no dialog opened";
  EXPECT_TRUE(Steps.Saw("提取工程量"));
  EXPECT_FALSE(Steps.Saw("计算工程量指标"));
  EXPECT_TRUE(RequestsTo(kWriteTable).empty());
  EXPECT_TRUE(RequestsTo(kReaudit).empty());
  if (Silent) {
    EXPECT_TRUE(Boxes.Texts.empty()) << Boxes.Texts[0];
  } else {
    ASSERT_EQ(Boxes.Texts.size(), 1u);
    const std::string Told = "无法从指标服务器取得工程类别：";
    ASSERT_EQ(Boxes.Texts[0].rfind(Told, 0), 0u) << Boxes.Texts[0];
    if (!Reason.empty()) {
      EXPECT_EQ(Boxes.Texts[0], Told + Reason);
    } else {
      EXPECT_GT(Boxes.Texts[0].size(), Told.size()) << "the reason is told";
    }
  }
  if (Server == TCategoryServer::SilentThenClose) {
    EXPECT_FALSE(Form->isVisible());
  } else if (Road == TCategoryRoad::Import) {
    // Home, the import's file let go of.
    EXPECT_TRUE(Form->isVisible());
    EXPECT_EQ(Quantity->GetSubFrame(), nullptr);
    EXPECT_FALSE(Quantity->IsBusy());
    EXPECT_TRUE(Form->pnlRight->isVisible());
    if (Road == TCategoryRoad::Import) {
      EXPECT_EQ(Quantity->GetFileID(), "");
    }
  } else {
    // A cancelled or failed recalculation: the result page back as the user
    // left it, with 修改面积 on it, the model and its areas as they were.
    EXPECT_EQ(Quantity->GetSubFrame(), Page);
    EXPECT_TRUE(Page->isVisible());
    EXPECT_EQ(Page->Activations, 1) << "the page is not loaded again";
    EXPECT_EQ(GOpened.size(), PagesBefore);
    EXPECT_TRUE(Quantity->IsBusy());
    EXPECT_FALSE(Form->pnlRight->isVisible());
    Shoot(Form.get(), "RecalculationEnded-" + ::testing::PrintToString(Server));
    EXPECT_EQ(Quantity->GetModel(), Model);
    EXPECT_DOUBLE_EQ(Model->FindTable("Business", "tb_tarnfloor")->GetRecords(1)->GetAsFloat("floorarea"), 300);
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, FloorAreaCategoryWaitTest,
                         ::testing::Combine(::testing::Values(TCategoryRoad::Import, TCategoryRoad::Recalculation),
                                            ::testing::Values(TCategoryServer::SilentThenCancel,
                                                              TCategoryServer::SilentThenClose, TCategoryServer::Gone,
                                                              TCategoryServer::NoList, TCategoryServer::Empty,
                                                              TCategoryServer::NoSubCategories, TCategoryServer::NoIDs,
                                                              TCategoryServer::Error)),
                         CategoryCaseName);

}  // namespace
