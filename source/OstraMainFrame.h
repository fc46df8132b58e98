// The two pages of the main window (quantity import and pricing): a home
// picture with a start image, and the job interface through which a running
// job reports its steps and shows the task status or a result page inside
// the page.
#pragma once

#include <QFrame>
#include <QPointer>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "OstraClientFrame.h"
#include "OstraImage.h"
#include "OstraTypes.h"

class TWorkThread;

// Interfaces of windows: the window's owner frees it, so the counts are not
// kept (as with the framework's components).
class TOstraUncountedIntf : public virtual IInterface {
public:
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
};

// The sub-frame classes a task frame can show, by class name: the program
// registers the result pages (the embedded browser lives in a library of its
// own), tests register stand-ins.
using TPellFrameFactory = std::function<TPellClientFrame*(QWidget* Owner, const std::string& Text,
                                                         Ref<IMainFrame> MainFrame)>;
void RegisterPellFrameClass(const std::string& ClassName, TPellFrameFactory Factory,
                            std::function<bool()> CanShow = {});
// Forgets the class; true when it was registered.
bool UnregisterPellFrameClass(const std::string& ClassName);

class TOstraMainFrame : public QFrame, public TOstraUncountedIntf, public IMainFrame {
public:
  explicit TOstraMainFrame(QWidget* Parent = nullptr);
  ~TOstraMainFrame() override;

  // Runs AfterCreate, which C++ cannot do from the constructor. A frame
  // made Hidden does not have its pictures decoded before it is shown.
  template <class T>
  static T* Create(QWidget* Parent = nullptr, bool Hidden = false) {
    T* Frame = new T(Parent);
    if (Hidden) Frame->hide();
    static_cast<TOstraMainFrame*>(Frame)->AfterCreate();
    return Frame;
  }

  bool IsCancelled() override;
  void TaskFinished() override;
  void CloseSubFrame() override;
  void StartTask() override = 0;
  void Cancel() override;
  void ShowTaskStatus() override;
  void HideTaskStatus() override;
  void SetBusy(bool Busy) override;
  void Reserved() override;
  void AddProgressBase(int Amount) override;
  void AddStep(const std::string& StepName, int Weight) override;
  void UpdateStep(const std::string& StepName, int Percent) override;
  void ShowFrame(const std::string& FrameClass, const std::string& Data) override;
  // ShowFrame with the new frame as the result; null when the class may not
  // be shown or is unknown.
  TPellClientFrame* ShowSubFrame(const std::string& FrameClass, const std::string& Text);
  // A recalculation starts from the result page and may end without a new
  // one: the page is put aside hidden, not freed, so that it can come back
  // as the user left it, without loading it again from a server that may
  // be gone by then. One page is kept at most.
  void ParkSubFrame();
  // The page put aside comes back in place of what is shown; false when
  // none was.
  bool RestoreParkedFrame();
  void DropParkedFrame();
  TPellClientFrame* GetParkedFrame() const { return FParkedFrame.data(); }

  // Opens the login dialog when nobody is logged in; whether somebody was
  // logged in before it.
  bool CheckLogin();
  void EnableStartImage(bool Enabled);
  // The window is closing: cancel the job and close the window again when
  // it has ended.
  virtual void RequestStop();
  // The running job, or null.
  TWorkThread* GetJob() const;

  bool IsRunning() const { return FRunning; }
  bool IsBusy() const { return FBusy; }
  bool IsCloseRequested() const { return FCloseRequested; }
  // The window is closing, or the frame going, with the job.
  bool IsClosing() const { return FCloseRequested || FDestroying; }
  TPellClientFrame* GetSubFrame() const { return FSubFrame; }
  void SetPicture(TOstraImage* Image, const std::string& Name) { FPictureCache.SetPicture(Image, Name); }
  std::string GetPictureName(const TOstraImage* Image) const { return FPictureCache.GetPictureName(Image); }

  QFrame* pnlBackGround = nullptr;
  TOstraImage* imgBackground = nullptr;
  TOstraImage* imgExperience = nullptr;

protected:
  virtual void AfterCreate();
  virtual void StartImageClick() = 0;
  // Marks the frame running and starts the job, which ends with
  // TaskFinished.
  void StartJob(TWorkThread* Job);
  // For the destructors of the frames: a running job is cancelled and
  // waited for (its calls into the frame still run meanwhile), so that no
  // job outlives its frame.
  void WaitForJob();
  void resizeEvent(QResizeEvent* Event) override;

  bool FRunning = false;
  Ref<IApplication> FApplication;

private:
  void PlaceStartImage();
  std::atomic<bool> FCancelled{false};
  QPointer<TWorkThread> FJob;
  bool FDestroying = false;
  bool FCloseRequested = false;
  bool FBusy = false;
  TPellClientFrame* FSubFrame = nullptr;
  QPointer<TPellClientFrame> FParkedFrame;
  TPictureCache FPictureCache;
};

// Whether the command line (the program's name first) names a file to
// import: its first argument, unless that is an option ("-...").
bool IsFileArgument(const QStringList& Args);

// The quantity page; also the current quantity project.
class TOstraSuanliangFrame : public TOstraMainFrame, public ICurrProjInfo {
public:
  explicit TOstraSuanliangFrame(QWidget* Parent = nullptr);
  ~TOstraSuanliangFrame() override;

  // The recalculation of the current quantity project.
  void StartTask() override;
  // Starts the quantity import of the file.
  void StartImport(const std::string& FileName);
  // The start-up's command-line import: the first argument, when it names
  // an existing file; no login is asked for. One that names no file is
  // told of; one that starts with "-" is an option, not a file.
  void ImportCommandLineFile();
  // The same for a given argument list (the program's name first).
  void ImportFileArgument(const QStringList& Args);

  void SetProjectID(const std::string& Value) override { FProjectID = Value; }
  std::string GetProjectID() override { return FProjectID; }
  void SetFileID(const std::string& Value) override { FFileID = Value; }
  std::string GetFileID() override { return FFileID; }
  std::string GetSpareText() override { return ""; }
  Ref<IVelaModel> GetModel() override { return FModel; }
  void SetModel(const Ref<IVelaModel>& Model) override { FModel = Model; }

  // The posted command-line import.
  static constexpr int WM_COMMANDLINE_IMPORT = 1024 + 51;

protected:
  void AfterCreate() override;
  void StartImageClick() override;
  bool event(QEvent* Event) override;

private:
  std::string FProjectID;
  std::string FFileID;
  Ref<IVelaModel> FModel;
};

// The pricing page.
class TOstraJijiaFrame : public TOstraMainFrame {
public:
  explicit TOstraJijiaFrame(QWidget* Parent = nullptr);
  ~TOstraJijiaFrame() override;

  void StartTask() override {}
  // Asks for pricing files and starts the pricing job on them; with none
  // the frame is not busy.
  void StartPricing();

protected:
  void AfterCreate() override;
  void StartImageClick() override;
};

// The file dialogs of the two roads: pricing files (several), one quantity
// file ("" when none was chosen). The program may replace them (tests answer
// without a dialog).
std::vector<std::string> SelectPricingFiles(QWidget* Parent = nullptr);
std::string SelectTarnFile(QWidget* Parent = nullptr);
using TSelectPricingFilesFunc = std::function<std::vector<std::string>(QWidget*)>;
using TSelectTarnFileFunc = std::function<std::string(QWidget*)>;
void SetFileDialogs(TSelectPricingFilesFunc Pricing, TSelectTarnFileFunc Tarn);
