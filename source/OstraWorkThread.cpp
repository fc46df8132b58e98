#include "OstraWorkThread.h"

#include <algorithm>
#include <filesystem>

#include "BrantAction.h"
#include "DataCommon.h"
#include "ETLExecutor.h"
#include "ExtractSable.h"
#include "ExtractTarn.h"
#include "IndexCalc.h"
#include "OstraCalcUtils.h"
#include "OstraEditFloorAreaForm.h"
#include "OstraEditProjInfoForm.h"
#include "OstraHttp.h"
#include "OstraMainFrame.h"
#include "OstraSelectProjectFrm.h"
#include "OstraUtils.h"
#include "OstraVelaToBrant.h"
#include "PathUtils.h"
#include "SableEtlExecutor.h"
#include "VelaMsgBox.h"

const std::vector<StepRecord> PricingSteps = {{"工程分析", 10}, {"项目结构确认", 25}, {"工程信息确认", 15},
                                              {"指标计算", 10}, {"指标审核", 25},     {"输出结果", 15}};
const std::vector<StepRecord> TarnImportSteps = {{"解析Tarn文件", 30},   {"提取工程量", 15}, {"计算工程量指标", 20},
                                                 {"对比分析计算", 10}, {"指标审核", 15},   {"输出结果", 10}};
const std::vector<StepRecord> TarnRecalcSteps = {
    {"提取工程量", 30}, {"计算工程量指标", 30}, {"对比分析计算", 20}, {"指标审核", 13}, {"输出结果", 7}};

namespace {

TEditFloorAreaFunc& FloorAreaFunc() {
  static TEditFloorAreaFunc F;
  return F;
}

std::string RequestFailure(const std::string& What) {
  std::string Why = TOstraSysUtils::GetLastRequestError();
  return Why.empty() ? What : What + "：" + Why;
}

}  // namespace

void SetEditFloorAreaFunc(TEditFloorAreaFunc Func) { FloorAreaFunc() = std::move(Func); }
bool HasEditFloorAreaFunc() { return bool(FloorAreaFunc()); }

std::vector<int> PricingLoadPercents(int FileCount) {
  int Step = FileCount > 0 ? std::max(76 / FileCount, 1) : 1;
  std::vector<int> Percents;
  for (int K = 1; K <= FileCount; ++K) Percents.push_back(std::min(20 + K * Step, 98));
  return Percents;
}

std::vector<std::pair<int, int>> PricingExtractRanges(const std::vector<int>& NodeCounts) {
  int Sum = 0;
  for (int N : NodeCounts) Sum += N;
  std::vector<std::pair<int, int>> Ranges;
  if (Sum <= 0) return Ranges;
  int Share = 96 / Sum, To = 0;
  for (int N : NodeCounts) {
    To += N * Share;
    Ranges.emplace_back(To - N * Share, To);
  }
  return Ranges;
}

// ---------------------------------------------------------------------------

TWorkThread::TWorkThread(TOstraMainFrame* Frame) : FFrame(Frame), FSync(Frame) {
  Sink = MakeRef<TMainThreadFrame>(Ref<IMainFrame>(Frame), &FSync);
  // Queued to the main thread, where the job was made.
  connect(this, &QThread::finished, this, [this] { Finished(); });
}

TWorkThread::~TWorkThread() = default;

void TWorkThread::run() {
  // Nothing may leave the thread: what a step raised is told to the user
  // after JobDone.
  try {
    Execute();
  } catch (const std::exception& E) {
    FMessages.push_back(E.what());
  } catch (...) {
    FMessages.push_back("任务因未知错误中止");
  }
}

void TWorkThread::Finished() {
  // A job that ends once an upload was sent, by a cancel (the button, or
  // the window closing) or by a failure (an error answer, a refusal, a
  // lost connection, a timeout), ends where it was, but the server keeps
  // what it took: the page the user is shown afterwards would otherwise let
  // them think nothing went up. The boxes come once the job's thread has
  // ended, so they keep nothing waiting on the server; a closing window
  // goes after them. A failure's ledger follows its message in one box.
  std::string Ledger;
  try {
    if (FFrame->IsCancelled() || Failed())
      Ledger = EndedUploadText(FUploads, Failed() ? TJobEnd::Failed : TJobEnd::Cancelled, FUploadsWhole,
                               UploadRemedy(FUploads, FFrame->IsClosing()));
  } catch (...) {
  }
  try {
    if (!Ledger.empty() && (!Failed() || FMessages.empty())) HintBox(Ledger);
  } catch (...) {
  }
  try {
    if (!FMessages.empty()) {
      std::string Text;
      for (const std::string& M : FMessages) Text += (Text.empty() ? "" : "\n") + M;
      if (Failed() && !Ledger.empty()) Text += "\n\n" + Ledger;
      WarningBox(Text);
    }
  } catch (...) {
  }
  try {
    ReleaseObjects();
  } catch (...) {
  }
  try {
    FFrame->TaskFinished();
  } catch (...) {
  }
  // The frame may be destroyed before the deferred delete runs: the job
  // lets go of it now, while it surely lives.
  Sink = nullptr;
  deleteLater();
}

void TWorkThread::Synchronize(const std::function<void()>& Work) { FSync.Synchronize(Work); }

void TWorkThread::SyncUpdateStep(const std::string& StepName, int Percent) {
  FPendingStepName = StepName;
  FPendingPercent = Percent;
  Sink->UpdateStep(StepName, Percent);
}

void TWorkThread::UpdateRightPanelOfApp() {
  Synchronize([] {
    if (GMainForm) TOstraSysUtils::GetApplication()->UpdateRightPanel();
  });
}

void TWorkThread::JobDone() {
  if (FFrame->IsCancelled()) {
    FFrame->SetBusy(false);
    UpdateRightPanelOfApp();
  }
}

void TWorkThread::PlanUploads(const std::vector<std::pair<std::string, std::string>>& Plan, const std::string& Whole,
                              const std::string& ReviewKey) {
  FUploads = TUploadLedger(Plan, ReviewKey);
  FUploadsWhole = Whole;
}

bool TWorkThread::RequestCutShort() const { return FRequests && FRequests->HasCancelled(); }

void TWorkThread::RunSteps(const std::function<void()>& Steps) {
  std::exception_ptr Error;
  {
    // A server that keeps silent must not hold a cancel or a closing window
    // for minutes: the requests look at the flags while they wait.
    THttpCancelScope Requests([this] { return Cancelled() || isInterruptionRequested(); });
    TUploadLedgerScope Uploads(FUploads);
    FRequests = &Requests;
    try {
      Steps();
    } catch (...) {
      Error = std::current_exception();
    }
    FRequests = nullptr;
    FCutShort = Requests.HasCancelled();
  }
  // What a request given up on the cancel made a step raise is no fault to
  // tell of: the job ends as cancelled.
  if (FCutShort) Error = nullptr;
  if (Error) FFailed = true;
  try {
    Synchronize([this] { JobDone(); });
  } catch (const std::exception& E) {
    FMessages.push_back(E.what());
  }
  if (Error) std::rethrow_exception(Error);
}

void TWorkThread::SetUpTaskStatus(const std::vector<StepRecord>& Steps, bool KeepResultPage, bool UpdateRightPanel) {
  Synchronize([&] {
    FFrame->SetBusy(true);
    if (KeepResultPage) FFrame->ParkSubFrame();
    FFrame->ShowTaskStatus();
    for (const StepRecord& S : Steps) FFrame->AddStep(S.Name, S.Weight);
  });
  if (UpdateRightPanel) UpdateRightPanelOfApp();
}

void TWorkThread::Fail(const std::string& Message) {
  TellFailure(Message);
  Sink->Cancel();
}

void TWorkThread::FailTold() {
  if (!RequestCutShort()) FFailed = true;
  Sink->Cancel();
}

void TWorkThread::TellFailure(const std::string& Message) {
  // A request given up on the cancel failed because the user asked so.
  if (RequestCutShort()) return;
  FFailed = true;
  FMessages.push_back(Message);
}

// ---------------------------------------------------------------------------

TSableJobThread::TSableJobThread(TOstraMainFrame* Frame) : TWorkThread(Frame) {
  FConnection = std::make_unique<TOstraConnection>(GetSableDatabaseFile());
}

TSableJobThread::~TSableJobThread() = default;

void TSableJobThread::ReleaseObjects() {
  FManagers.clear();
  FTemplateModel = nullptr;
  FConnection.reset();
}

bool TSableJobThread::LoadPricingFiles(double& TotalAmount) {
  const std::string Step = "工程分析";
  SyncUpdateStep(Step, 10);
  ClearPricingTables(*FConnection, Sink.get(), Step);
  SyncUpdateStep(Step, 15);
  AppendProjectInfo(*FConnection);
  SyncUpdateStep(Step, 20);

  std::vector<int> Percents = PricingLoadPercents(int(FFiles.size()));
  std::vector<int> NodeCounts;
  int NodeSum = 0;
  for (size_t K = 0; K < FFiles.size(); ++K) {
    FManagers.push_back(std::make_unique<TSableFileManager>(FFiles[K]));
    NodeCounts.push_back(FManagers.back()->GetNodeCount());
    NodeSum += NodeCounts.back();
    TotalAmount += FManagers.back()->GetTotalAmount();
    SyncUpdateStep(Step, Percents[K]);
  }
  // A file whose model the engine could not read has been told of by the
  // engine's own box, which names the file: saying that the files hold no
  // unit would be untrue.
  if (!FManagers.empty() &&
      std::all_of(FManagers.begin(), FManagers.end(), [](const auto& M) { return !M->GetModel(); })) {
    FailTold();
    return false;
  }
  if (NodeSum == 0) {
    Fail("所选计价文件中没有单位工程。");
    return false;
  }
  SyncUpdateStep(Step, 100);

  bool Chosen = false;
  Synchronize([&] {
    std::vector<TSableFileManager*> Managers;
    for (auto& M : FManagers) Managers.push_back(M.get());
    Chosen = TOstraSelectProjectFrm::Execute(Managers, FFrame, FFrame->window());
  });
  if (!Chosen) Sink->Cancel();

  Sink->AddProgressBase(15);
  SyncUpdateStep("项目结构确认", 1);
  bool Any = false;
  if (!Cancelled()) {
    std::vector<std::pair<int, int>> Ranges = PricingExtractRanges(NodeCounts);
    std::vector<std::string> Skipped;
    for (size_t I = 0; I < FManagers.size(); ++I) {
      // One file that cannot be read does not stop the others; the user is
      // told which were left out.
      try {
        if (TNodeFileExtractor::ExtractFile(*FManagers[I], Sink.get(), "项目结构确认", *FConnection,
                                            Ranges[I].first, Ranges[I].second))
          Any = true;
      } catch (const std::exception& E) {
        Skipped.push_back(FManagers[I]->GetFileName() + "：" + E.what());
      }
    }
    if (!Skipped.empty()) {
      std::string Text = "以下计价文件未能导入：";
      for (const std::string& S : Skipped) Text += "\n" + S;
      FMessages.push_back(Text);
    }
  }
  if (!Any) Sink->Cancel();
  return Any;
}

namespace {

// Every import goes up as a project of its own: a new import never mends
// the project a job left on the server, it adds one beside it. Project
// names the one left there, File the file to import again.
std::string ReimportText(const TUploadLedger& Ledger, const std::string& File, const std::string& Project) {
  return "重新导入" + File + "会在服务器上另建一个工程" +
         (Ledger.TablesTaken() ? "并提交审核，" : "，重新上传全部指标并提交审核，") + Project + "仍会留在服务器上。";
}

// Of a project whose tables all went up: whether its review surely
// followed, and Then, what the user can do when it did not; "" when it did.
std::string UnreviewedText(const TUploadLedger& Ledger, const std::string& Project, const std::string& Then) {
  switch (Ledger.Review()) {
    case TUploadLedger::usTaken: return "";
    case TUploadLedger::usSent: return Project + "可能已提交审核，也可能没有，请到指标服务器上查看；如果没有，" + Then;
    default: return Project + "没有提交审核，" + Then;
  }
}

}  // namespace

std::string TSableJobThread::UploadRemedy(const TUploadLedger& Ledger, bool) const {
  const std::string File = "计价文件";
  if (!Ledger.TablesTaken())
    return "服务器若已收下这些造价指标，它们会作为一个没有提交审核的工程留在服务器上，程序无法撤回。" +
           ReimportText(Ledger, File, "那个工程");
  return UnreviewedText(Ledger, "服务器上的这个工程", "程序无法为它补交。" + ReimportText(Ledger, File, "这个工程"));
}

void TSableJobThread::Execute() {
  PlanUploads({{"tb_mcisingleproj", "造价指标"}}, "造价指标", StartExamineKey);
  SetUpTaskStatus(PricingSteps, false, true);
  double TotalAmount = 0;
  RunSteps([&] {
    Sink->AddProgressBase(10);
    SyncUpdateStep("工程分析", 5);
    std::string Template = PathJoin(PathJoin(TOstraSysUtils::GetProgramDir(), "SableFiles"), "IndexCalc.Vela");
    std::error_code Ec;
    if (!std::filesystem::is_regular_file(std::filesystem::u8path(Template), Ec))
      throw EOstraException("找不到指标模板文件 " + Template);
    FTemplateModel = OpenSableModel(Template);
    if (!FTemplateModel) throw EOstraException("无法打开指标模板文件 " + Template);

    LoadPricingFiles(TotalAmount);
    SyncUpdateStep("项目结构确认", 100);

    if (!Cancelled()) {
      // The dialog's categories are asked here, on the job's thread, while
      // its step shows as running: the window stays live and the cancel
      // holds while the server keeps the list waiting, and a list that does
      // not come ends the job with its reason instead of a dialog with
      // empty category boxes.
      Sink->AddProgressBase(25);
      SyncUpdateStep("工程信息确认", 2);
      std::string Categories;
      if (!TOstraEditProjInfoForm::FetchCategoryList(Categories)) {
        Fail(RequestFailure("无法从指标服务器取得工程类别"));
      } else {
        bool Ok = false;
        Synchronize([&] {
          Ok = TOstraEditProjInfoForm::Execute(*FConnection, FTemplateModel, Categories, FFrame->window());
        });
        if (!Ok) Sink->Cancel();
      }
    }
    Ref<IVelaModel> DictModel;
    if (!Cancelled()) {
      SyncUpdateStep("工程信息确认", 5);
      TSableEtl::Execute(*FConnection, "工程信息确认", Sink.get(), FTemplateModel, DictModel);
      SyncUpdateStep("工程信息确认", 100);
    }
    bool Ok = false;
    std::string Code1, Code3, ProjID;
    if (!Cancelled()) {
      Sink->AddProgressBase(15);
      SyncUpdateStep("指标计算", 5);
      Ok = TIndexCalc::Calculate(*FConnection, FTemplateModel, DictModel, "指标计算", Sink.get(), Code1, Code3, ProjID,
                                 TotalAmount);
      SyncUpdateStep("指标计算", 100);
      if (!Ok) Fail(RequestFailure("指标上传失败"));
    }
    if (!Cancelled()) {
      Sink->AddProgressBase(20);
      if (Ok) {
        SyncUpdateStep("指标审核", 10);
        Ok = TBrantAction::StartExamine(Sink.get(), "指标审核", Code1, Code3, ProjID);
        if (!Ok) Fail(RequestFailure("指标审核请求失败"));
      }
      SyncUpdateStep("指标审核", 100);
      msleep(500);
    }
    FResultQuery.clear();
    if (Cancelled()) return;
    Sink->AddProgressBase(15);
    SyncUpdateStep("输出结果", 50);
    if (Ok)
      FResultQuery = "refcodecategory=" + EncodeFormValue(Code1) + "&cciprojcategoryid=" + EncodeFormValue(Code3) +
                     "&mcisingleprojid=" + EncodeFormValue(ProjID) +
                     "&tenantid=" + EncodeFormValue(GetUserInfo().TenantID);
    SyncUpdateStep("输出结果", 100);
    msleep(1000);
  });
  FTemplateModel = nullptr;
}

void TSableJobThread::JobDone() {
  FFrame->HideTaskStatus();
  if (!FFrame->IsCancelled()) {
    if (FResultQuery.empty())
      FFrame->Cancel();
    else
      FFrame->ShowFrame("TOstraImportSableFrame", FResultQuery);
  }
  TWorkThread::JobDone();
}

// ---------------------------------------------------------------------------

TTarnJobThread::TTarnJobThread(TOstraMainFrame* Frame, int Mode, const std::string& FileName,
                               Ref<ICurrProjInfo> CurrProjInfo)
    : TWorkThread(Frame), FMode(Mode), FFileName(FileName), FCurrProjInfo(std::move(CurrProjInfo)) {}

TTarnJobThread::~TTarnJobThread() = default;

void TTarnJobThread::ReleaseObjects() { FCurrProjInfo = nullptr; }

std::string TTarnJobThread::UploadRemedy(const TUploadLedger& Ledger, bool Closing) const {
  const std::string File = "该算量文件";
  // With no table answered as taken, the server may hold none of them:
  // what would stay is told as what may.
  const bool SomeTaken = !Ledger.Names(TUploadLedger::usTaken).empty();
  if (FMode == ModeImport) {
    if (!Ledger.TablesTaken()) {
      if (!SomeTaken)
        return "服务器若已收下其中的部分，它们会作为这个工程不完整的一部分留在服务器上，程序无法补全或撤回。" +
               ReimportText(Ledger, File, "那个不完整的工程");
      return "服务器上留下的是这个工程不完整的一部分，程序无法补全或撤回。" +
             ReimportText(Ledger, File, "这个不完整的工程");
    }
    return UnreviewedText(Ledger, "服务器上的这个工程", "程序无法为它补交。" + ReimportText(Ledger, File, "这个工程"));
  }
  // A recalculation ended without the window closing brings the result
  // page back, and its 修改面积 sends every table of the same project again
  // over the old ones, and asks for the review again; once the window is
  // gone, only an import is left, and it makes a project of its own.
  if (!Ledger.TablesTaken()) {
    const std::string Mixed =
        SomeTaken ? "服务器上的这个工程因此新旧指标并存，" : "服务器若已收下其中的部分，这个工程就会新旧指标并存，";
    if (!Closing) return Mixed + "请在结果页面点击“修改面积”重新计算，再完整上传一次。";
    return Mixed + "程序关闭后无法再更新它。" +
           ReimportText(Ledger, File, SomeTaken ? "这个新旧指标并存的工程" : "这个工程");
  }
  return UnreviewedText(Ledger, "服务器上这个工程的新指标",
                        Closing ? "程序关闭后无法为它补交。" + ReimportText(Ledger, File, "这个工程")
                                : "请在结果页面点击“修改面积”重新计算，再上传一次并提交审核。");
}

void TTarnJobThread::Execute() {
  std::vector<std::pair<std::string, std::string>> Plan;
  for (const std::string& Table : QuantityIndicatorTables) Plan.push_back({Table, QuantityTableWords(Table)});
  if (FMode == ModeImport) {
    for (const char* Table : {"tb_ownqtyproj", "tb_qtyproj"}) Plan.push_back({Table, QuantityTableWords(Table)});
    PlanUploads(Plan, "工程量指标", AginExamineKey);
  } else {
    PlanUploads(Plan, "重新计算的工程量指标", AginExamineKey);
  }
  if (FMode == ModeImport)
    Import();
  else if (FMode == ModeRecalculate)
    Recalculate();
}

bool TTarnJobThread::AskFloorAreas(bool IsImport) {
  if (!HasEditFloorAreaFunc()) throw EOstraException("楼层面积对话框尚未接入，任务在此停止。");
  // The dialog's categories are asked here, on the job's thread, while the
  // extraction's step shows as running: the window stays live and the
  // cancel holds while the server keeps the list waiting, and a list that
  // does not come ends the job with its reason instead of a dialog with
  // empty category boxes, whose OK would send empty category ids.
  std::string Categories;
  if (!TOstraEditFloorAreaForm::FetchCategoryList(Categories)) {
    Fail(RequestFailure("无法从指标服务器取得工程类别"));
    return false;
  }
  if (Cancelled()) return false;
  bool Ok = false;
  Synchronize([&] { Ok = FloorAreaFunc()(FCategoryID, IsImport, Categories); });
  return Ok;
}

void TTarnJobThread::Import() {
  FExamined = false;
  SetUpTaskStatus(TarnImportSteps, false, true);
  RunSteps([&] {
    FCurrProjInfo->SetProjectID(NewGuidString());
    SyncUpdateStep("解析Tarn文件", 2);
    std::string FileID;
    Ref<IVelaModel> Model;
    ExtractTarnFile(FFileName, "解析Tarn文件", Sink.get(), Model, FileID);
    FCurrProjInfo->SetModel(Model);
    SyncUpdateStep("解析Tarn文件", 100);
    FCurrProjInfo->SetFileID(FileID);

    if (Cancelled()) {
      FCurrProjInfo->SetFileID("");
    } else {
      // The extraction reads the areas: its step runs while they are asked.
      Sink->AddProgressBase(30);
      SyncUpdateStep("提取工程量", 1);
      if (!AskFloorAreas(true)) {
        if (Cancelled()) {
          // Cancelled, or the list did not come, before the dialog opened:
          // as at the other cancel tests, no file is left.
          FCurrProjInfo->SetFileID("");
        } else {
          Sink->Cancel();
          FCurrProjInfo->SetModel(nullptr);
        }
      }
    }
    const std::string ProjID = FCurrProjInfo->GetProjectID();
    const std::string ServerURL = TBrantInfo::GetServerURL();
    if (FCurrProjInfo->GetModel() && !Cancelled()) {
      SyncUpdateStep("提取工程量", 2);
      Ref<IVelaModel> EtlModel, IndexModel;
      TETLExcetuor::Execute(ServerURL, FCurrProjInfo->GetModel(), GetUserInfo().TenantID, "提取工程量", ProjID,
                            Sink.get(), 0, EtlModel);
      SyncUpdateStep("提取工程量", 100);

      Sink->AddProgressBase(15);
      SyncUpdateStep("计算工程量指标", 2);
      if (Cancelled())
        FCurrProjInfo->SetFileID("");
      else
        TOstraIndexCalculator::Calculate(ProjID, ServerURL, "计算工程量指标", EtlModel, Sink.get(), IndexModel);
      SyncUpdateStep("计算工程量指标", 100);

      Sink->AddProgressBase(20);
      SyncUpdateStep("对比分析计算", 2);
      if (Cancelled()) {
        FCurrProjInfo->SetFileID("");
      } else {
        if (!TUploadIndexcalc::Upload("对比分析计算", ProjID, false, Sink.get(), IndexModel))
          Fail(RequestFailure("工程量指标上传失败"));
        if (!Cancelled()) {
          if (!TUploadETL::UploadOwnQtyProj(EtlModel)) Fail(RequestFailure("工程归属上传失败"));
          SyncUpdateStep("对比分析计算", 92);
          if (!Cancelled() && !TUploadETL::UploadQtyProj(EtlModel)) Fail(RequestFailure("工程量项目上传失败"));
        }
      }
      SyncUpdateStep("对比分析计算", 100);
    }
    if (Cancelled()) return;

    Sink->AddProgressBase(25);
    msleep(500);
    SyncUpdateStep("指标审核", 30);
    if (Cancelled()) {
      FCurrProjInfo->SetFileID("");
    } else {
      FExamined = TBrantAction::AginExamine(ProjID, FCategoryID);
      if (!FExamined) TellFailure(RequestFailure("指标审核请求失败"));
    }
    SyncUpdateStep("指标审核", 100);
    Sink->AddProgressBase(10);
    msleep(500);
    SyncUpdateStep("输出结果", 10);
    SyncUpdateStep("输出结果", 100);
    msleep(500);
  });
}

void TTarnJobThread::Recalculate() {
  // The task page comes before the question, so that 取消 is at hand while
  // the category list comes; a dialog closed without OK brings the result
  // page back (JobDone).
  FAreasRefused = false;
  FExamined = false;
  SetUpTaskStatus(TarnRecalcSteps, true, true);
  RunSteps([&] {
    SyncUpdateStep("提取工程量", 1);
    if (!AskFloorAreas(false)) {
      FAreasRefused = !Cancelled();
      return;
    }
    const std::string ProjID = FCurrProjInfo->GetProjectID();
    const std::string ServerURL = TBrantInfo::GetServerURL();
    if (FCurrProjInfo->GetModel()) {
      Ref<IVelaModel> EtlModel, IndexModel;
      SyncUpdateStep("提取工程量", 2);
      TETLExcetuor::Execute(ServerURL, FCurrProjInfo->GetModel(), GetUserInfo().TenantID, "提取工程量", ProjID,
                            Sink.get(), 0, EtlModel);
      SyncUpdateStep("提取工程量", 100);
      Sink->AddProgressBase(30);
      SyncUpdateStep("计算工程量指标", 2);
      if (!Cancelled())
        TOstraIndexCalculator::Calculate(ProjID, ServerURL, "计算工程量指标", EtlModel, Sink.get(), IndexModel);
      SyncUpdateStep("计算工程量指标", 100);
      Sink->AddProgressBase(30);
      SyncUpdateStep("对比分析计算", 2);
      if (!Cancelled()) {
        if (!TUploadIndexcalc::Upload("对比分析计算", ProjID, true, Sink.get(), IndexModel))
          Fail(RequestFailure("工程量指标上传失败"));
      }
      SyncUpdateStep("对比分析计算", 100);
    }
    msleep(500);
    Sink->AddProgressBase(25);
    SyncUpdateStep("指标审核", 50);
    if (!Cancelled()) {
      FExamined = TBrantAction::AginExamine(ProjID, FCategoryID);
      if (!FExamined) TellFailure(RequestFailure("指标审核请求失败"));
    }
    SyncUpdateStep("指标审核", 100);
    Sink->AddProgressBase(15);
    msleep(500);
    SyncUpdateStep("输出结果", 10);
    SyncUpdateStep("输出结果", 100);
    msleep(500);
  });
}

void TTarnJobThread::JobDone() {
  FFrame->HideTaskStatus();
  // An import cancelled anywhere leaves no file behind, as at its cancel
  // tests.
  if (FMode == ModeImport && CutShort()) FCurrProjInfo->SetFileID("");
  if (FMode == ModeRecalculate && (Failed() || FAreasRefused || FFrame->IsCancelled())) {
    // The model holds the areas the user typed and the result page is where
    // they came from: both stay, so that the user can try again from it
    // once the server answers; a dialog closed without OK or a cancel
    // changed nothing the page shows, and leaves the user where the
    // question came from. The page comes back as it was left, not loaded
    // again (from a server that may be gone), and the frame stays busy
    // under it.
    if (FFrame->RestoreParkedFrame()) return;
    // Without a page put aside, a page made anew.
    if (!FFrame->IsCancelled()) {
      try {
        if (FFrame->ShowSubFrame("TOstraImportTarnFrame", "")) return;
      } catch (const std::exception& E) {
        FMessages.push_back(E.what());
      }
    }
    // Without the page the frame goes home, the model kept.
    FFrame->Cancel();
    TWorkThread::JobDone();
    return;
  }
  // A new result page follows; the one put aside has had its day.
  FFrame->DropParkedFrame();
  if (!FFrame->IsCancelled()) {
    if (FExamined) {
      FFrame->ShowFrame("TOstraImportTarnFrame", "");
    } else {
      FCurrProjInfo->SetModel(nullptr);
      FFrame->Cancel();
    }
  }
  TWorkThread::JobDone();
}
