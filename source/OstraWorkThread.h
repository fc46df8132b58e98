// The jobs of the task frames: the pricing job (pricing files to uploaded
// cost indicators and their audit) and the quantity job (a quantity file's
// import, or the recalculation after the floor areas were edited). Each runs
// on a thread of its own; everything that touches a window runs on the main
// thread through the frame's hand-over while the job waits.
#pragma once

#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OstraShellUtils.h"
#include "OstraSQLite.h"
#include "OstraTypes.h"
#include "OstraUploadLedger.h"
#include "PellClientFram.h"

class THttpCancelScope;
class TOstraMainFrame;
class TSableFileManager;

// One step of a job's table: the name its line shows and its share of the
// progress bar (the shares of a table sum to 100).
struct StepRecord {
  const char* Name;
  int Weight;
};
extern const std::vector<StepRecord> PricingSteps;
extern const std::vector<StepRecord> TarnImportSteps;
extern const std::vector<StepRecord> TarnRecalcSteps;

// The progress the pricing job reports while it opens its files: one report
// per file, step 76 div the file count (at least 1) above 20, never past 98.
std::vector<int> PricingLoadPercents(int FileCount);
// The share of "项目结构确认" each file's extraction gets, as (from, to)
// pairs: 96 div the node sum per node, in file order.
std::vector<std::pair<int, int>> PricingExtractRanges(const std::vector<int>& NodeCounts);

// Asks the user for the floor areas and the quantity-project category of
// the current quantity project; true with CategoryID set on OK. Runs on the
// main thread; CategoryList is the server's category list, which the job
// has fetched on its own thread. The program binds it to its floor-area
// dialog; tests bind a scripted answer. While nothing is bound, a quantity
// job that reaches it ends with a message saying so.
using TEditFloorAreaFunc =
    std::function<bool(std::string& CategoryID, bool IsImport, const std::string& CategoryList)>;
void SetEditFloorAreaFunc(TEditFloorAreaFunc Func);
bool HasEditFloorAreaFunc();

// The base of both jobs. Made by the task frame on the main thread, started
// with start(); it deletes itself on the main thread once it has ended,
// after it has told the user what went wrong and called TaskFinished.
class TWorkThread : public QThread {
public:
  // Frame: the task frame that starts the job; it outlives the job (a task
  // frame waits for its job before it goes).
  explicit TWorkThread(TOstraMainFrame* Frame);
  ~TWorkThread() override;

  // The two values of the last step update.
  const std::string& GetPendingStepName() const { return FPendingStepName; }
  int GetPendingPercent() const { return FPendingPercent; }

protected:
  void run() final;
  virtual void Execute() = 0;
  // Main thread: a cancelled job returns its frame home.
  virtual void JobDone();
  // Runs the job's steps, then JobDone on the main thread whether they ended
  // or raised; what they raised passes on after JobDone. Every request the
  // steps make is given up as soon as the job is cancelled or the window
  // closes; what a step raises after that is the cancel, not a fault.
  void RunSteps(const std::function<void()>& Steps);
  void SyncUpdateStep(const std::string& StepName, int Percent);
  void UpdateRightPanelOfApp();
  void Synchronize(const std::function<void()>& Work);
  // Shows the task status with the table's lines (main thread, waited for);
  // KeepResultPage puts the page shown aside instead of freeing it.
  void SetUpTaskStatus(const std::vector<StepRecord>& Steps, bool KeepResultPage, bool UpdateRightPanel);
  bool Cancelled() { return Sink->IsCancelled(); }
  // A fault the user is told of after JobDone; the job is cancelled.
  void Fail(const std::string& Message);
  // A fault the user has already been told of (a box shown on the way);
  // the job is cancelled.
  void FailTold();
  // The same as Fail for a fault after which the job runs on to its end.
  void TellFailure(const std::string& Message);
  // Whether a step failed (a fault above or a step that raised), as against
  // a job the user cancelled.
  bool Failed() const { return FFailed; }
  // Whether the cancel cut a request of the steps short (the steps then
  // ended wherever that left them, not at a cancel test of their own).
  bool CutShort() const { return FCutShort; }
  // Main thread, after the messages and before TaskFinished: frees what the
  // job holds (the file managers remove their work folders).
  virtual void ReleaseObjects() {}
  // The uploads the steps make, in order (the table each goes as, and its
  // name in the user's words), Whole, all of them in the user's words, and
  // the key of the review request that follows them. A job that ends (取消,
  // the window closing, or a failure) once any of them was sent tells
  // which went up, which may have and which did not, and whether the
  // review was asked for: the server keeps what it took, and neither a
  // cancel nor a failure takes it back.
  void PlanUploads(const std::vector<std::pair<std::string, std::string>>& Plan, const std::string& Whole,
                   const std::string& ReviewKey);
  // What stays on the server after a job that ended part way through what
  // Ledger planned, and what the user can do about it ("" when nothing is
  // left to do); Closing: the window went with the job.
  virtual std::string UploadRemedy(const TUploadLedger& Ledger, bool Closing) const = 0;

  // The frame's operations, the window work carried over to the main thread.
  Ref<IMainFrame> Sink;
  TOstraMainFrame* FFrame;
  std::vector<std::string> FMessages;

private:
  void Finished();
  bool RequestCutShort() const;
  std::atomic<bool> FFailed{false};
  // Written by the steps, read on the main thread once they have ended.
  TUploadLedger FUploads;
  std::string FUploadsWhole;
  // The steps' cancel scope while they run (job thread only).
  THttpCancelScope* FRequests = nullptr;
  bool FCutShort = false;
  TQtMainThreadSync FSync;
  std::string FPendingStepName;
  int FPendingPercent = 0;
};

class TSableJobThread : public TWorkThread {
public:
  // Opens the local database at once, on the starting thread.
  explicit TSableJobThread(TOstraMainFrame* Frame);
  ~TSableJobThread() override;
  void SetFiles(const std::vector<std::string>& Files) { FFiles = Files; }
  const std::string& GetResultQuery() const { return FResultQuery; }

protected:
  void Execute() override;
  void JobDone() override;
  void ReleaseObjects() override;
  std::string UploadRemedy(const TUploadLedger& Ledger, bool Closing) const override;

private:
  bool LoadPricingFiles(double& TotalAmount);
  std::vector<std::string> FFiles;
  std::vector<std::unique_ptr<TSableFileManager>> FManagers;
  std::unique_ptr<TOstraConnection> FConnection;
  Ref<IVelaModel> FTemplateModel;
  std::string FResultQuery;
};

class TTarnJobThread : public TWorkThread {
public:
  static constexpr int ModeImport = 0;
  static constexpr int ModeRecalculate = 1;
  TTarnJobThread(TOstraMainFrame* Frame, int Mode, const std::string& FileName, Ref<ICurrProjInfo> CurrProjInfo);
  ~TTarnJobThread() override;

protected:
  void Execute() override;
  void JobDone() override;
  std::string UploadRemedy(const TUploadLedger& Ledger, bool Closing) const override;

private:
  void Import();
  void Recalculate();
  // The floor-area question: its category list fetched on the job's
  // thread, then the dialog on the main thread. False when the dialog was
  // not answered OK, and when it did not open because the job was cancelled
  // or failed (the list did not come) meanwhile.
  bool AskFloorAreas(bool IsImport);
  void ReleaseObjects() override;
  int FMode;
  std::string FFileName;
  Ref<ICurrProjInfo> FCurrProjInfo;
  std::string FCategoryID;
  bool FExamined = false;
  // The recalculation's dialog was closed without OK.
  bool FAreasRefused = false;
};
