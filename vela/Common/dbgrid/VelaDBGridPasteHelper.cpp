/*
 * Makes pasting clipboard rows into a data-bound grid attach the pasted detail records to the
 * master records that are current elsewhere in the same window. Attach hooks three events of a
 * grid paste action, and they fire in order. BeforePaste collects, for each aggregate foreign key
 * of the pasted table, the master table name and its current record. AfterBuildRule keeps those
 * masters' details in the transfer. BeforeInsert writes the master's ID into the pasted records'
 * foreign keys and refuses the carried master copies. Each hook then calls the handler it
 * displaced, and the two parallel vectors are refilled on every paste.
 */
#include "VelaDBGridPasteHelper.h"

#include <QPointer>

#include "SysUtils.h"
#include "VelaDB.h"
#include "VelaDBActns.h"
#include "VelaDBGrid.h"

TVelaDBGridPasteHelper::TVelaDBGridPasteHelper(TVelaDBGrid* Grid) : FGrid(Grid) {
  LUMEN_ASSERT(Grid != nullptr, "a paste helper without grid");
}

// Restores the three saved handlers only if Attach ran, because the installed lambdas capture this
// and must not stay on the action after the helper is gone.
TVelaDBGridPasteHelper::~TVelaDBGridPasteHelper() {
  if (!FAction) return;
  FAction->OnBeforePasteFromClipbrd = FSavedBeforePaste;
  FAction->OnClipbrdBeforeInsert = FSavedBeforeInsert;
  FAction->OnAfterBuildDataTransferRule = FSavedAfterBuild;
}

void TVelaDBGridPasteHelper::Attach(TVelaGridPasteAction* Action) {
  // The assertion allows only one call per helper, so the saved handlers are never overwritten by
  // this helper's own lambdas.
  LUMEN_ASSERT(Action != nullptr && FAction == nullptr, "a paste helper joins one action once");
  FAction = Action;
  FSavedBeforePaste = Action->OnBeforePasteFromClipbrd;
  FSavedBeforeInsert = Action->OnClipbrdBeforeInsert;
  FSavedAfterBuild = Action->OnAfterBuildDataTransferRule;
  // Each lambda captures this, so the helper has to outlive the action's use of these handlers or
  // be destroyed first, which puts the saved ones back.
  Action->OnAfterBuildDataTransferRule = [this](TVelaClipbrdExecuter* S, TVelaClipbrdRule* R,
                                                const Ref<IVelaModel>& M, TVelaDataTransferRule* T) {
    AfterBuildRule(S, R, M, T);
  };
  Action->OnBeforePasteFromClipbrd = [this](TVelaClipbrdExecuter* S, TVelaClipbrdRule* R, const Ref<IVelaModel>& M,
                                            bool& Can) { BeforePaste(S, R, M, Can); };
  Action->OnClipbrdBeforeInsert = [this](TVelaClipbrdExecuter* S, TVelaClipbrdRule* R, const Ref<IVelaRecord>& X,
                                         TVelaDataTransferContext C, int& Index, bool& Can) {
    BeforeInsert(S, R, X, C, Index, Can);
  };
}

// Searches from the grid outward through its parents, checking the direct children of each level,
// so a nearer data source wins over one higher up the ownership chain.
Ref<IVelaRecord> TVelaDBGridPasteHelper::FindMasterRecord(const std::string& MasterTableName) const {
  for (QObject* Owner = FGrid; Owner; Owner = Owner->parent()) {
    for (QObject* Child : Owner->children()) {
      auto* Ds = qobject_cast<TVelaDBDataSource*>(Child);
      if (!Ds) continue;
      TVelaViewProviderList& Items = Ds->GetItems();
      bool Shows = false;
      // Table names are compared with SameText against every view provider of the data source, so
      // one provider showing the master is enough.
      for (int I = 0; I < Items.GetCount() && !Shows; ++I)
        Shows = SameText(Items.GetItem(I)->GetTableName(), MasterTableName);
      if (!Shows) continue;
      // The first data source that shows the master decides.
      Ref<IVelaRecord> Current = Ds->GetCurrentRecord();
      // The data source's current record counts only if its own table's full name is the master
      // name; otherwise the search stops with nil instead of trying further sources.
      if (Current && Current->GetTable() && SameText(Current->GetTable()->GetFullName(), MasterTableName))
        return Current;
      return nullptr;
    }
  }
  return nullptr;
}

void TVelaDBGridPasteHelper::BeforePaste(TVelaClipbrdExecuter* Sender, TVelaClipbrdRule* ARule,
                                         const Ref<IVelaModel>& ASubMode, bool& ACanPaste) {
  // Both lists are cleared first, so nothing from an earlier paste survives, and they stay empty
  // when the model or rule is missing or the table is not found.
  FMasterTableNames.clear();
  FMasterRecords.clear();
  Ref<IVelaTable> Main = ASubMode && ARule ? ASubMode->TableByName(ARule->GetTableName()) : nullptr;
  if (Main) {
    Ref<IVelaFieldSchemas> Fields = Main->GetTableSchema()->GetFieldSchemas();
    for (int I = 0; I < Fields->GetCount(); ++I) {
      Ref<IVelaForeignKeyFieldSchema> Fk;
      // Only foreign key fields whose schema supports the foreign key interface and are marked
      // aggregate are collected; plain lookups are skipped.
      if (Fields->GetItems(I)->GetFieldKind() != fkForeignKey || !Supports(Fields->GetItems(I), Fk) ||
          !Fk->GetAggregate())
        continue;
      FMasterTableNames.push_back(Fk->GetMasterTableName());
      FMasterRecords.push_back(FindMasterRecord(Fk->GetMasterTableName()));
    }
  }
  // The displaced handler runs after the lists are filled and may still clear ACanPaste.
  if (FSavedBeforePaste) FSavedBeforePaste(Sender, ARule, ASubMode, ACanPaste);
}

bool TVelaDBGridPasteHelper::StandsIn(const std::string& DatabaseName, const std::string& TableName) const {
  // A master counts only when a current record was found for it. Its stored name may be bare or
  // database-qualified: a master "Sales.Order" matches database "Sales" with table "Order", and
  // "Order" matches table "Order" directly.
  for (size_t I = 0; I < FMasterTableNames.size(); ++I)
    if (FMasterRecords[I] && (SameText(FMasterTableNames[I], TableName) ||
                              SameText(FMasterTableNames[I], DatabaseName + "." + TableName)))
      return true;
  return false;
}

void TVelaDBGridPasteHelper::AfterBuildRule(TVelaClipbrdExecuter* Sender, TVelaClipbrdRule* ARule,
                                            const Ref<IVelaModel>& ASubMode, TVelaDataTransferRule* ADataTransferRule) {
  if (ADataTransferRule)
    for (int I = 0; I < ADataTransferRule->SourceTables.GetCount(); ++I) {
      TVelaSourceTable* S = ADataTransferRule->SourceTables.GetItem(I);
      // Clearing this flag keeps the source table's detail rows in the transfer even though their
      // master row is not pasted, so they can be tied to the form's current master instead.
      if (StandsIn(S->DatabaseName, S->TableName)) S->IgnoreDetailRecordWhenNotMatch = false;
    }
  if (FSavedAfterBuild) FSavedAfterBuild(Sender, ARule, ASubMode, ADataTransferRule);
}

void TVelaDBGridPasteHelper::BeforeInsert(TVelaClipbrdExecuter* Sender, TVelaClipbrdRule* ARule,
                                          const Ref<IVelaRecord>& ARecord, TVelaDataTransferContext AContext,
                                          int& AInsertIndex, bool& ACanInsert) {
  Ref<IVelaTable> Table = ARecord ? ARecord->GetTable() : nullptr;
  // Without a table or a rule the record passes untouched to the displaced handler.
  if (Table && ARule) {
    const std::string Name = Table->GetFullName();
    // Records of the pasted table itself get their foreign keys rewritten; records of any other
    // table are checked against the collected masters below.
    if (SameText(Name, ARule->GetTableName())) {
      for (int I = 0; I < ARecord->GetFieldCount(); ++I) {
        Ref<IVelaField> F = ARecord->GetFields(I);
        Ref<IVelaForeignKeyFieldSchema> Fk;
        if (F->GetFieldKind() != fkForeignKey || !Supports(F->GetFieldSchema(), Fk)) continue;
        Ref<IVelaTableSchema> MasterSchema = Fk->GetMasterTableSchema();
        Ref<IVelaTable> MasterTable = MasterSchema ? MasterSchema->GetTable() : nullptr;
        for (const Ref<IVelaRecord>& M : FMasterRecords)
          if (M && MasterTable && M->GetTable().get() == MasterTable.get()) {
            F->SetAsInteger(M->GetID());
            break;
          }
      }
    } else if (StandsIn(Table->GetDatabase() ? Table->GetDatabase()->GetName() : std::string(), Name)) {
      // The master that is current in the form stands in for the copy.
      ACanInsert = false;
    }
  }
  if (FSavedBeforeInsert) FSavedBeforeInsert(Sender, ARule, ARecord, AContext, AInsertIndex, ACanInsert);
}
