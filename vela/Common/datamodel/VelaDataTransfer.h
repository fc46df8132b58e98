// Runs a data-transfer rule from a source model into a target model: walks
// the source records of every table rule, appends or overrides target
// records, fills their fields (foreign keys translated into the records
// made earlier in the same run) and inserts them. A run is one unit of
// work: a failure puts the target's data back, from a data snapshot or by
// the engine's transaction. Callers steer errors and records through events.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"
#include "VelaDataTransferRule.h"
#include "VelaException.h"
#include "VelaIntf.h"

// What events are told about the record or field in question.
struct TVelaDataTransferContext {
  std::string SourceTableName;
  std::string TargetTableName;
  Ref<IVelaRecord> SourceRecord;
  Ref<IVelaRecord> TargetRecord;
  std::string SourceExpr;
  std::string TargetFieldName;
  Ref<IVelaField> SourceField;
  Variant Value;
  Ref<IVelaField> TargetField;
  std::string SourceFieldName;
  bool Flag = false;
};

// An OnError answer of 0 ends the run with this exception.
class EVelaRollbackException : public EVelaException {
public:
  EVelaRollbackException() : EVelaException("回滚", -1) {}
};

struct TVelaExprFieldValue {
  Ref<IVelaField> SourceField;
  Ref<IVelaField> TargetField;
  std::string Expr;
};
using TVelaExprFieldBuffer = std::vector<TVelaExprFieldValue>;

class TVelaDataTransfer;

using TVelaProgressEvent = std::function<void(TVelaDataTransfer* Sender, int APosition, int ACount)>;
using TVelaTransferTableEvent =
    std::function<void(TVelaDataTransfer* Sender, const Ref<IVelaView>& ASourceView, const Ref<IVelaTable>& ATargetTable)>;
using TVelaBeforeInsertRecordEvent = std::function<void(TVelaDataTransfer* Sender, const Ref<IVelaRecord>& ARecord,
                                                        TVelaDataTransferContext AContext, int& AInsertIndex,
                                                        bool& ACanInsert)>;
using TVelaRecordContextEvent =
    std::function<void(TVelaDataTransfer* Sender, const Ref<IVelaRecord>& ARecord, TVelaDataTransferContext AContext)>;
using TVelaBeforeOverrideRecordEvent = std::function<void(
    TVelaDataTransfer* Sender, const Ref<IVelaRecord>& ARecord, TVelaDataTransferContext AContext, bool& ACanOverride)>;
using TVelaSetExpressionEvent = std::function<void(TVelaDataTransfer* Sender, const Ref<IVelaField>& ASourceField,
                                                   const Ref<IVelaField>& ATargetField, std::string& AExpr)>;
using TVelaTransferErrorEvent = std::function<void(TVelaDataTransfer* Sender, uint8_t AKind, int ACode,
                                                   uint8_t& AAnswer, TVelaDataTransferContext AContext)>;
using TVelaTransferMatchRecordEvent =
    std::function<void(TVelaDataTransfer* Sender, const Ref<IVelaRecord>& ASourceRecord,
                       const Ref<IVelaTable>& ATargetTable, Ref<IVelaRecord>& AMatchedRecord, bool& AHandled,
                       bool& ANeedOverride)>;
using TVelaInsertRecordEvent = std::function<void(TVelaDataTransfer* Sender, const Ref<IVelaRecord>& ARecord,
                                                  TVelaDataTransferContext AContext, bool& AHandled)>;
// Asked for a foreign key of a source record that names no record of the
// source: the target record the key stands for, or nil (the key stays empty).
using TVelaFindOutsideMasterEvent = std::function<Ref<IVelaRecord>(
    TVelaDataTransfer* Sender, const Ref<IVelaRecord>& ASourceRecord, int AFieldIndex)>;

class TVelaDataTransfer : public TObject {
public:
  ~TVelaDataTransfer() override;

  // The source in gmRuntime, the target not in gmDesign.
  void Execute(const Ref<IVelaModel>& ASourceModel, const Ref<IVelaModel>& ATargetModel, bool AForceSnapshot,
               bool ASetRuntimeWhenDone, bool AUndoEnabled);

  TVelaDataTransferRule* Rule = nullptr;
  bool OwnsRule = false;
  Ref<IVelaModel> SourceModel;
  Ref<IVelaModel> TargetModel;
  std::unique_ptr<TMemoryStream> UndoStream;
  TVelaMode TargetModeAtStart = gmRuntime;
  bool ForceSnapshot = false;
  bool SetRuntimeWhenDone = false;
  bool UndoEnabled = true;
  TVelaExprFieldBuffer ExprFieldBuffer;

  TVelaProgressEvent OnProgress;
  TVelaTransferTableEvent OnBeforeTransferTable;
  TVelaTransferTableEvent OnAfterTransferTable;
  TVelaBeforeInsertRecordEvent OnBeforeInsertRecord;
  TVelaRecordContextEvent OnAfterInsertRecord;
  TVelaBeforeOverrideRecordEvent OnBeforeOverrideRecord;
  TVelaRecordContextEvent OnAfterOverrideRecord;
  TVelaSetExpressionEvent OnSetExpression;
  TVelaTransferErrorEvent OnError;
  TVelaTransferMatchRecordEvent OnMatchRecord;
  TVelaInsertRecordEvent OnInsertRecord;
  TVelaFindOutsideMasterEvent OnFindOutsideMaster;

private:
  enum class TStep { Done, Failed, Skipped };
  // A foreign key of the source table walked, and the source table of the
  // master table its last record named.
  struct TSourceKey {
    int Index;
    IVelaTable* MasterTable;
    TVelaSourceTable* MasterSource;
  };
  std::vector<TVelaFieldRule*> FActiveBuffer;

  void RunTableRule(TVelaTableRule* TR);
  void TransferRecords(TVelaTableRule* TR, const Ref<IVelaTable>& Source, const Ref<IVelaTable>& Target,
                       bool PerMaster);
  void RecordStep(TVelaTableRule* TR, const Ref<IVelaRecord>& R, const Ref<IVelaTable>& Target,
                  std::vector<TSourceKey>& Keys);
  bool Condition(const Ref<IVelaRecord>& R, const std::string& Expr);
  Ref<IVelaRecord> Match(TVelaTableRule* TR, TVelaRecordRule* RR, const Ref<IVelaRecord>& R,
                         const Ref<IVelaTable>& Target, bool& NeedOverride);
  bool Process(TVelaTableRule* TR, const Ref<IVelaRecord>& R, const Ref<IVelaRecord>& X, const TVelaFieldRules& Rules,
               int Level, bool Insert, bool NeedOverride, const Ref<IVelaTable>& Target);
  bool CheckMustAssign(TVelaTableRule* TR, const Ref<IVelaRecord>& R, const Ref<IVelaRecord>& X,
                       const TVelaFieldRules& Rules, bool Insert);
  TStep AssignFields(TVelaTableRule* TR, const Ref<IVelaRecord>& R, const Ref<IVelaRecord>& X,
                     const TVelaFieldRules& Rules, bool Insert, int Level);
  TStep ForeignKeyValue(TVelaTableRule* TR, const Ref<IVelaRecord>& R, const Ref<IVelaRecord>& X, TVelaFieldRule* F);
  // The ID of OnFindOutsideMaster's record for F of R when that record is
  // in F's target master table; -1 otherwise.
  int OutsideMasterID(const Ref<IVelaRecord>& R, const TVelaFieldRule* F);
  TStep WideKey(TVelaTableRule* TR, const Ref<IVelaRecord>& R, const Ref<IVelaRecord>& X, TVelaFieldRule* F);
  bool AssignPlain(TVelaTableRule* TR, const Ref<IVelaRecord>& R, const Ref<IVelaRecord>& X, TVelaFieldRule* F);
  bool AssignValue(TVelaTableRule* TR, const Ref<IVelaRecord>& R, const Ref<IVelaRecord>& X, TVelaFieldRule* F);
  void CopyFieldValue(const Ref<IVelaField>& F, const Ref<IVelaField>& G, bool CopyExpr);
  void Defer(const Ref<IVelaField>& Source, const Ref<IVelaField>& Target, const std::string& Expr);
  // Raises OnError; true to go on, false for a failure; 0 rolls back.
  bool HandleError(uint8_t Kind, int Code, uint8_t Default, const std::string& Msg,
                   const TVelaDataTransferContext& Context, const TVelaFieldRule* Rule = nullptr);
  bool Answer(uint8_t A);
  void BeginUndo();
  void EndUndo();
  void RollbackUndo();
  bool SnapshotMode() const { return ForceSnapshot || TargetModeAtStart == gmLoad; }
  TVelaDataTransferContext RecordContext(TVelaTableRule* TR, const Ref<IVelaRecord>& R, const Ref<IVelaRecord>& X);
  TVelaDataTransferContext FieldContext(TVelaTableRule* TR, const Ref<IVelaRecord>& R, const Ref<IVelaRecord>& X,
                                        const TVelaFieldRule* F);
  void AddTargetRecord(TVelaSourceTable* S, const Ref<IVelaRecord>& R, const Ref<IVelaRecord>& X, uint8_t Kind);
  Ref<IVelaRecord> TargetOf(TVelaSourceTable* S, int RecNo, IVelaTableSchema* Schema, uint8_t* Kind = nullptr);
};

// Number text as the transfer reads it from a text source: blank is 0,
// "," "$" and "￥" are dropped, "." is the decimal point in any locale.
// Anything else raises EVelaException "数据类型不匹配" (code 17).
double TransferTextToFloat(const std::string& Text);
