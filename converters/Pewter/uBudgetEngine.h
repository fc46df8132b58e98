// The budget program that re-prices and recalculates a project: what the
// re-pricing converter asks of it, and our implementation over the project
// archives of CobaltArchive.h, whose labour-material-machine summary is the
// table GljTotal.DB.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CobaltArchive.h"
#include "ParadoxWriter.h"
#include "SysUtils.h"

class EBudgetEngine : public Exception {
public:
  using Exception::Exception;
};

// One row of the opened project's summary.
struct TBudgetSummaryNode {
  std::string Name;  // UTF-8
  double Price = 0;
};

// Used in this order: Initialize; per project Open, the summary nodes,
// SetPrice, Calculate, Save, GetTotalCost, Close; Finalize. Each raises on
// failure, except Close and Finalize, which also run while cleaning up
// after another failure and never raise.
class IBudgetEngine {
public:
  virtual ~IBudgetEngine() = default;
  virtual void Initialize() = 0;
  virtual void Open(const std::string& FileName) = 0;
  virtual int GetNodeCount() const = 0;
  virtual TBudgetSummaryNode GetNode(int Index) const = 0;
  virtual void SetPrice(int Index, double Price) = 0;
  virtual void Calculate() = 0;
  // Writes the project back to the file it was opened from; a failure
  // leaves that file as it was.
  virtual void Save() = 0;
  virtual double GetTotalCost() const = 0;
  virtual void Close() noexcept = 0;
  virtual void Finalize() noexcept = 0;
  // The folder in which the engine keeps what it takes out of a project,
  // given before Open; the caller removes it. Empty: the temp folder.
  virtual void SetTempFolder(const std::string& /*Dir*/) {}
  // The user's file that Open opens (or a copy of), given before Open: what
  // fails names it, and a wait for its lease's holder is told to Report.
  virtual void SetSource(const std::string& /*ShownName*/, const TLeaseWaitReport& /*Report*/) {}
};

// Makes the engine for one call; raising or answering nil counts as an
// engine that cannot be created.
using TBudgetEngineFactory = std::function<std::unique_ptr<IBudgetEngine>()>;

// Over a single project's archive: only its GljTotal.DB is extracted, into
// a private folder of its own (ECobaltEntryTooLarge when it is larger than
// a table can be); the summary nodes are the rows of GljTotal.DB (Name,
// Price); calculating sets each row's Total to Price x Amount rounded to
// hundredths and the total cost to their sum; saving writes GljTotal.DB
// with every field and row as read and rebuilds the archive with it, the
// header user data and every other entry as it is stored.
class TGljBudgetEngine : public IBudgetEngine {
public:
  ~TGljBudgetEngine() override;
  void Initialize() override { FInitialized = true; }
  void Open(const std::string& FileName) override;
  int GetNodeCount() const override { return int(FRows.size()); }
  TBudgetSummaryNode GetNode(int Index) const override;
  void SetPrice(int Index, double Price) override;
  void Calculate() override;
  void Save() override;
  double GetTotalCost() const override { return FTotalCost; }
  void Close() noexcept override;
  void Finalize() noexcept override;
  void SetTempFolder(const std::string& Dir) override { FTempFolder = Dir; }
  void SetSource(const std::string& ShownName, const TLeaseWaitReport& Report) override {
    FShownName = ShownName;
    FLeaseReport = Report;
  }

private:
  void CheckOpen(const char* What) const;
  // The name failures give File: the user's file where one was given.
  const std::string& Shown(const std::string& File) const { return FShownName.empty() ? File : FShownName; }
  int FieldIndex(const char* Name) const;

  bool FInitialized = false;
  TArchiveEvent FEvent;
  std::unique_ptr<TCobaltArchive> FArchive;
  std::string FTempFolder;
  std::string FShownName;  // the user's file, "" for the one opened
  TLeaseWaitReport FLeaseReport;
  std::string FDir;        // the private folder, "" when nothing is open
  std::string FTableFile;  // GljTotal.DB inside it
  int FTableEntry = -1;    // GljTotal.DB in the archive
  std::vector<TParadoxFieldDef> FFields;
  std::vector<TParadoxRow> FRows;
  int FNameField = -1, FPriceField = -1;
  double FTotalCost = 0;
};
