// One Ctrl+V of a data-bound grid through its paste action: detail records
// coming from the clipboard take the key of the master record that is
// current in the form (the record shown by another data source of the same
// window), and the master copies the clipboard carries along are not
// pasted in its place.
#pragma once

#include <string>
#include <vector>

#include "VelaClipbrdRule.h"

class TVelaDBGrid;
class TVelaGridPasteAction;

class TVelaDBGridPasteHelper {
public:
  // Grid nil is a programming error.
  explicit TVelaDBGridPasteHelper(TVelaDBGrid* Grid);
  TVelaDBGridPasteHelper(const TVelaDBGridPasteHelper&) = delete;
  TVelaDBGridPasteHelper& operator=(const TVelaDBGridPasteHelper&) = delete;
  ~TVelaDBGridPasteHelper();

  // Takes the action's before-paste, after-build and before-insert handlers for as long
  // as the helper lives, keeping the ones it replaces and calling them
  // after its own work; gives them back when freed.
  void Attach(TVelaGridPasteAction* Action);

  void BeforePaste(TVelaClipbrdExecuter* Sender, TVelaClipbrdRule* ARule, const Ref<IVelaModel>& ASubMode,
                   bool& ACanPaste);
  // The transfer keeps the details of a master that stays out of the
  // paste: they join the form's current master instead of being dropped.
  void AfterBuildRule(TVelaClipbrdExecuter* Sender, TVelaClipbrdRule* ARule, const Ref<IVelaModel>& ASubMode,
                      TVelaDataTransferRule* ADataTransferRule);
  void BeforeInsert(TVelaClipbrdExecuter* Sender, TVelaClipbrdRule* ARule, const Ref<IVelaRecord>& ARecord,
                    TVelaDataTransferContext AContext, int& AInsertIndex, bool& ACanInsert);

  const std::vector<std::string>& MasterTableNames() const { return FMasterTableNames; }
  const std::vector<Ref<IVelaRecord>>& MasterRecords() const { return FMasterRecords; }

private:
  // The current record of the first data source of the form showing the
  // master table; nil when none shows it or none is current.
  Ref<IVelaRecord> FindMasterRecord(const std::string& MasterTableName) const;

  TVelaDBGrid* FGrid;
  TVelaGridPasteAction* FAction = nullptr;
  std::vector<std::string> FMasterTableNames;
  std::vector<Ref<IVelaRecord>> FMasterRecords;
  bool StandsIn(const std::string& DatabaseName, const std::string& TableName) const;
  TVelaBeforePasteFromClipbrdEvent FSavedBeforePaste;
  TVelaAfterBuildDataTransferRule FSavedAfterBuild;
  TVelaClipbrdBeforeInsertEvent FSavedBeforeInsert;
};
