/*
 * Carries the two main-window pages: a table of sub-frame factories keyed by class name, file
 * dialogs that can be swapped out, and the page frame that runs one job at a time and shows
 * sub-frames inside its background panel. StartJob marks the frame running and starts the thread.
 * The job reads IsCancelled and reports through the IMainFrame calls, and TaskFinished clears the
 * running state. At most one sub-frame is shown, in FSubFrame, and at most one more is kept
 * hidden, in FParkedFrame. The quantity page and the pricing page differ only in their background
 * picture and in the job their start image launches.
 */
#include "OstraMainFrame.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QResizeEvent>
#include <cmath>
#include <filesystem>
#include <map>

#include "OstraLoginForm.h"
#include "OstraTaskStatusFrame.h"
#include "OstraUtils.h"
#include "OstraWorkThread.h"
#include "SysUtils.h"
#include "VelaMsgBox.h"

namespace {

// An empty CanShow puts no condition on showing the class; ShowSubFrame asks it only when it is
// set.
struct TFrameClass {
  TPellFrameFactory Factory;
  std::function<bool()> CanShow;
};

std::map<std::string, TFrameClass>& FrameClasses() {
  // Built on the first call with only the task status frame in it; later registrations add entries
  // or replace them by name.
  static std::map<std::string, TFrameClass> Classes = [] {
    std::map<std::string, TFrameClass> C;
    C["TOstraTaskStatusFrame"] = {[](QWidget* Owner, const std::string& Text, Ref<IMainFrame> Frame) {
                                    return static_cast<TPellClientFrame*>(
                                        TPellClientFrame::Create<TOstraTaskStatusFrame>(Owner, Text, Frame));
                                  },
                                  {}};
    return C;
  }();
  return Classes;
}

// While this is empty, SelectPricingFiles falls back to the Qt dialog; the same holds for
// TarnDialog and SelectTarnFile.
TSelectPricingFilesFunc& PricingDialog() {
  static TSelectPricingFilesFunc F;
  return F;
}
TSelectTarnFileFunc& TarnDialog() {
  static TSelectTarnFileFunc F;
  return F;
}

// The name is read as UTF-8. Empty names, folders and any filesystem error (caught in Ec, not
// thrown) all give false.
bool IsExistingFile(const std::string& Name) {
  std::error_code Ec;
  return !Name.empty() && std::filesystem::is_regular_file(std::filesystem::u8path(Name), Ec);
}

}  // namespace

// Only IInterface is answered; any other IID leaves *Obj null.
HRESULT TOstraUncountedIntf::QueryInterface(const TGUID& IID, void** Obj) {
  if (IID == IInterface::IID) {
    *Obj = static_cast<IInterface*>(this);
    return S_OK;
  }
  *Obj = nullptr;
  return E_NOINTERFACE;
}

// A name that is already registered gets its factory and CanShow replaced.
void RegisterPellFrameClass(const std::string& ClassName, TPellFrameFactory Factory, std::function<bool()> CanShow) {
  FrameClasses()[ClassName] = {std::move(Factory), std::move(CanShow)};
}

bool UnregisterPellFrameClass(const std::string& ClassName) { return FrameClasses().erase(ClassName) > 0; }

void SetFileDialogs(TSelectPricingFilesFunc Pricing, TSelectTarnFileFunc Tarn) {
  PricingDialog() = std::move(Pricing);
  TarnDialog() = std::move(Tarn);
}

std::vector<std::string> SelectPricingFiles(QWidget* Parent) {
  if (PricingDialog()) return PricingDialog()(Parent);
  // A cancelled dialog gives an empty list, so the result is empty.
  QStringList Files = QFileDialog::getOpenFileNames(
      Parent, "导入计价文件", QString(),
      "计价文件 (*.Pyx4 *.Sable4 *.Wend4 *.ys3 *.eb3);;单位工程 (*.Sable4);;招标文件 (*.Pyx4);;投标文件 "
      "(*.Wend4);;上海计价文件 (*.ys3 *.eb3)");
  std::vector<std::string> R;
  for (const QString& F : Files) R.push_back(F.toStdString());
  return R;
}

std::string SelectTarnFile(QWidget* Parent) {
  if (TarnDialog()) return TarnDialog()(Parent);
  // A cancelled dialog gives an empty QString, so the result is "".
  return QFileDialog::getOpenFileName(Parent, "导入算量文件", QString(), "图形算量文件(*.Tarn9) (*.Tarn9 *.Tarn10)")
      .toStdString();
}

TOstraMainFrame::TOstraMainFrame(QWidget* Parent) : QFrame(Parent) {
  pnlBackGround = new QFrame(this);
  pnlBackGround->setObjectName("pnlBackGround");
  imgBackground = new TOstraImage(pnlBackGround);
  imgBackground->setObjectName("imgBackground");
  imgBackground->SetStretch(true);
  imgBackground->SetKeepProportions(true);
  imgExperience = new TOstraImage(pnlBackGround);
  imgExperience->setObjectName("imgExperience");
  imgExperience->SetAutoSize(true);
  imgExperience->move(365, 294);
  // Without a main form the application reference stays null; TaskFinished and StartTask check it
  // before use.
  FApplication = GMainForm ? TOstraSysUtils::GetApplication() : Ref<IApplication>();

  imgExperience->OnMouseDown = [this](QMouseEvent*) { SetPicture(imgExperience, "Experience_MouseDown.png"); };
  imgExperience->OnMouseEnter = [this] { SetPicture(imgExperience, "Experience_Enter.png"); };
  imgExperience->OnMouseLeave = [this] { SetPicture(imgExperience, "Experience_Normal.png"); };
  imgExperience->OnMouseUp = [this](QMouseEvent*) { SetPicture(imgExperience, "Experience_Normal.png"); };
  imgExperience->OnClick = [this] { StartImageClick(); };
}

TOstraMainFrame::~TOstraMainFrame() = default;

TWorkThread* TOstraMainFrame::GetJob() const { return FJob.data(); }

void TOstraMainFrame::StartJob(TWorkThread* Job) {
  FRunning = true;
  FJob = Job;
  Job->start();
}

void TOstraMainFrame::WaitForJob() {
  // Set first, so that a TaskFinished run during the wait below does not close the application.
  FDestroying = true;
  if (!FJob) return;
  FCancelled = true;
  FJob->requestInterruption();
  // The job's last calls (JobDone, TaskFinished) run on this thread: keep
  // running events until it has reported its end.
  while (FJob && FRunning) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
}

void TOstraMainFrame::AfterCreate() { SetPicture(imgExperience, "Experience_Normal.png"); }

void TOstraMainFrame::resizeEvent(QResizeEvent* Event) {
  QFrame::resizeEvent(Event);
  pnlBackGround->setGeometry(rect());
  imgBackground->setGeometry(pnlBackGround->rect());
  if (FSubFrame) FSubFrame->setGeometry(pnlBackGround->rect());
  PlaceStartImage();
}

// The home pictures are drawn for the page at its design size; the start
// image belongs to a place in them, below the step boxes.
static constexpr int kHomeWidth = 750, kHomeHeight = 523, kStartTop = 294;

// Example: a 1500x1046 panel fitted at 0,0 gives Scale 2. With a 100-wide start image, Left =
// ceil(750 - 50 - 40) - 30 = 630, and the top is lround(294 * 2) = 588.
void TOstraMainFrame::PlaceStartImage() {
  // The picture keeps its proportions (TOstraImage::FitRect); the start
  // image keeps its place in it: left of the picture's centre by the design
  // offsets, at the design top, both scaled with the picture.
  const QRect Home = TOstraImage::FitRect(QSize(kHomeWidth, kHomeHeight), pnlBackGround->rect());
  // An empty panel fits to zero width; Scale then stays 1 rather than 0.
  const double Scale = Home.width() > 0 ? Home.width() / double(kHomeWidth) : 1.0;
  const int Left = int(std::ceil(Home.left() + Home.width() / 2.0 - imgExperience->width() / 2.0 - 20 * Scale)) -
                   int(std::lround(15 * Scale));
  imgExperience->move(Left, Home.top() + int(std::lround(kStartTop * Scale)));
}

bool TOstraMainFrame::IsCancelled() { return FCancelled.load(); }

// The window is closed here only when RequestStop asked for it and the frame is not being
// destroyed.
void TOstraMainFrame::TaskFinished() {
  FRunning = false;
  FJob = nullptr;
  if (FCloseRequested && !FDestroying && FApplication) FApplication->Close();
}

// FSubFrame is cleared before the delete, so nothing reached through it meets a dying frame.
void TOstraMainFrame::CloseSubFrame() {
  if (!FSubFrame) return;
  TPellClientFrame* Old = FSubFrame;
  FSubFrame = nullptr;
  Old->hide();
  Old->setParent(nullptr);
  delete Old;
  update();
}

// The earlier parked page is freed first, which keeps at most one. FParkedFrame is a QPointer, so
// it goes null if the page is deleted elsewhere.
void TOstraMainFrame::ParkSubFrame() {
  DropParkedFrame();
  if (!FSubFrame) return;
  FParkedFrame = FSubFrame;
  FSubFrame = nullptr;
  FParkedFrame->hide();
  update();
}

bool TOstraMainFrame::RestoreParkedFrame() {
  if (!FParkedFrame) return false;
  // Whatever is shown now, for example the task status, is freed before the parked page returns.
  CloseSubFrame();
  FSubFrame = FParkedFrame.data();
  FParkedFrame = nullptr;
  // The window may have been sized meanwhile.
  FSubFrame->setGeometry(pnlBackGround->rect());
  FSubFrame->show();
  FSubFrame->raise();
  return true;
}

void TOstraMainFrame::DropParkedFrame() {
  if (!FParkedFrame) return;
  TPellClientFrame* Old = FParkedFrame.data();
  FParkedFrame = nullptr;
  Old->setParent(nullptr);
  delete Old;
}

void TOstraMainFrame::Cancel() { FCancelled = true; }

void TOstraMainFrame::ShowTaskStatus() {
  // A new task starts uncancelled; otherwise a cancel left over from the last job would stop it at
  // once.
  FCancelled = false;
  ShowSubFrame("TOstraTaskStatusFrame", "");
}

void TOstraMainFrame::HideTaskStatus() {
  // Only the task status frame is closed; a result page stays.
  if (dynamic_cast<TOstraTaskStatusFrame*>(FSubFrame)) CloseSubFrame();
}

void TOstraMainFrame::SetBusy(bool Busy) { FBusy = Busy; }

void TOstraMainFrame::Reserved() {}

void TOstraMainFrame::AddProgressBase(int Amount) {
  // This call and the two below it do nothing unless the task status frame is the one shown.
  if (auto* Status = dynamic_cast<TOstraTaskStatusFrame*>(FSubFrame)) Status->AddProgressBase(Amount);
}

void TOstraMainFrame::AddStep(const std::string& StepName, int Weight) {
  if (auto* Status = dynamic_cast<TOstraTaskStatusFrame*>(FSubFrame)) Status->TaskItems->AddStep(StepName, Weight);
}

void TOstraMainFrame::UpdateStep(const std::string& StepName, int Percent) {
  if (auto* Status = dynamic_cast<TOstraTaskStatusFrame*>(FSubFrame)) Status->UpdateStep(StepName, Percent);
}

void TOstraMainFrame::ShowFrame(const std::string& FrameClass, const std::string& Data) {
  ShowSubFrame(FrameClass, Data);
}

// When the class is unknown or CanShow says no, the result is null and the current sub-frame
// stays. Otherwise the current one is freed before the factory runs, so a factory that throws
// leaves no sub-frame. Updates are turned back on before the throw goes on.
TPellClientFrame* TOstraMainFrame::ShowSubFrame(const std::string& FrameClass, const std::string& Text) {
  auto It = FrameClasses().find(FrameClass);
  if (It == FrameClasses().end()) return nullptr;
  if (It->second.CanShow && !It->second.CanShow()) return nullptr;
  CloseSubFrame();
  setUpdatesEnabled(false);
  TPellClientFrame* Frame = nullptr;
  try {
    Frame = It->second.Factory(pnlBackGround, Text, Ref<IMainFrame>(this));
    Frame->setGeometry(pnlBackGround->rect());
    Frame->show();
    FSubFrame = Frame;
    Frame->Activate();
  } catch (...) {
    setUpdatesEnabled(true);
    throw;
  }
  setUpdatesEnabled(true);
  return Frame;
}

bool TOstraMainFrame::CheckLogin() {
  // The answer is the state before the dialog. A login made in the dialog still answers false, so
  // the click that opened it goes no further and the user clicks again.
  bool Before = GetUserInfo().Logined;
  if (!Before) ShowLoginDialog(FApplication.get(), window());
  return Before;
}

void TOstraMainFrame::EnableStartImage(bool Enabled) { imgExperience->setEnabled(Enabled); }

void TOstraMainFrame::RequestStop() {
  // With this set, the job's TaskFinished closes the application once the job has stopped.
  FCloseRequested = true;
  FCancelled = true;
  // The jobs stop at the cancelled flag; the request only marks the thread.
  if (FJob) FJob->requestInterruption();
}

TOstraSuanliangFrame::TOstraSuanliangFrame(QWidget* Parent) : TOstraMainFrame(Parent) {
  setObjectName("TOstraSuanliangFrame");
}

// Waiting here rather than in the base destructor means the job's calls still find the whole
// derived object, ICurrProjInfo included.
TOstraSuanliangFrame::~TOstraSuanliangFrame() { WaitForJob(); }

void TOstraSuanliangFrame::AfterCreate() {
  TOstraMainFrame::AfterCreate();
  SetPicture(imgBackground, "suanliangHomePage.png");
}

void TOstraSuanliangFrame::StartImageClick() {
  try {
    if (!CheckLogin()) return;
    std::string File = SelectTarnFile(window());
    // A cancelled dialog ("") or a folder starts nothing.
    if (IsExistingFile(File)) StartImport(File);
  } catch (const std::exception& E) {
    WarningBox(E.what());
  }
}

void TOstraSuanliangFrame::StartImport(const std::string& FileName) {
  StartJob(new TTarnJobThread(this, TTarnJobThread::ModeImport, FileName, Ref<ICurrProjInfo>(this)));
}

void TOstraSuanliangFrame::StartTask() {
  StartJob(new TTarnJobThread(this, TTarnJobThread::ModeRecalculate, "", Ref<ICurrProjInfo>(this)));
  if (FApplication) FApplication->UpdateRightPanel();
}

void TOstraSuanliangFrame::ImportCommandLineFile() { ImportFileArgument(QCoreApplication::arguments()); }

// Example: {"app", "a.Tarn9"} gives true; {"app", "-x"}, {"app", ""} and {"app"} give false.
bool IsFileArgument(const QStringList& Args) {
  return Args.size() >= 2 && !Args[1].isEmpty() && !Args[1].startsWith('-');
}

void TOstraSuanliangFrame::ImportFileArgument(const QStringList& Args) {
  if (!IsFileArgument(Args)) return;
  std::string File = Args[1].toStdString();
  if (IsExistingFile(File)) {
    StartImport(File);
    return;
  }
  // A name the user typed wrong must not just leave the home page: say
  // which file, and where a relative name was looked for.
  namespace fs = std::filesystem;
  std::error_code Ec;
  const fs::path Path = fs::u8path(File);
  // A folder is reported first. Otherwise a relative name is reported together with the current
  // folder it was resolved against, since that is where the lookup happened.
  if (fs::is_directory(Path, Ec))
    WarningBox(Format("命令行中的 %s 是文件夹，不是算量文件，无法导入", File.c_str()));
  else if (Path.is_relative())
    WarningBox(Format("找不到命令行中的文件 %s（在文件夹 %s 中查找），请检查文件名和路径", File.c_str(),
                      QDir::currentPath().toStdString().c_str()));
  else
    WarningBox(Format("找不到命令行中的文件 %s，请检查文件名和路径", File.c_str()));
}

bool TOstraSuanliangFrame::event(QEvent* Event) {
  // The posted command-line import is consumed here, and any exception from it becomes a warning
  // box instead of reaching Qt.
  if (Event->type() == QEvent::Type(WM_COMMANDLINE_IMPORT)) {
    try {
      ImportCommandLineFile();
    } catch (const std::exception& E) {
      WarningBox(E.what());
    }
    return true;
  }
  return TOstraMainFrame::event(Event);
}

TOstraJijiaFrame::TOstraJijiaFrame(QWidget* Parent) : TOstraMainFrame(Parent) { setObjectName("TOstraJijiaFrame"); }

TOstraJijiaFrame::~TOstraJijiaFrame() { WaitForJob(); }

void TOstraJijiaFrame::AfterCreate() {
  TOstraMainFrame::AfterCreate();
  SetPicture(imgBackground, "jijiaHomgPage.png");
}

void TOstraJijiaFrame::StartImageClick() {
  try {
    // A status frame left by an earlier task is closed before the login check and the file choice.
    HideTaskStatus();
    if (CheckLogin()) StartPricing();
  } catch (const std::exception& E) {
    // A failure while starting leaves the frame not busy, so its login panel can come back.
    SetBusy(false);
    WarningBox(E.what());
  }
}

void TOstraJijiaFrame::StartPricing() {
  std::vector<std::string> Files = SelectPricingFiles(window());
  // A cancelled dialog gives no files; the frame is marked not busy and no job starts.
  if (Files.empty()) {
    SetBusy(false);
    return;
  }
  auto* Job = new TSableJobThread(this);
  Job->SetFiles(Files);
  StartJob(Job);
  SetBusy(true);
}
