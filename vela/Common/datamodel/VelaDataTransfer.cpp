/*
 * Copies records from the source tables of a runtime model into the target tables of another
 * model, following the table, record and field rules held by Rule. Execute opens an undo (a saved
 * data stream or a transaction), then runs each table rule through RunTableRule, TransferRecords,
 * RecordStep and Process, which fills fields via AssignFields, ForeignKeyValue and AssignValue.
 * Assignments to expression fields are queued in ExprFieldBuffer and applied only after every
 * table has run. The source tables' per-record lists (TargetRecords, TransferKinds, TriedSchemas)
 * tie each source record to the target records made from it, so detail rows can find their
 * masters' targets. Every problem goes through HandleError, whose OnError answer continues, skips
 * or throws EVelaRollbackException; each catch rethrows that exception so Execute can undo.
 */
#include "VelaDataTransfer.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "SysUtils.h"
#include "VelaClasses.h"
#include "VelaDataSource.h"
#include "VelaModelBinStreamBuilder.h"
#include "VelaUtils.h"

namespace {

// A field's whole-number value as an int. GetAsInteger would wrap a wider
// one (an Int64 key, a large float, long digits) into another number that
// looks valid; false instead.
bool FieldInt(const Ref<IVelaField>& F, int& Out) {
  const Variant V = F->GetAsVariant();
  double Whole = 0;
  // Whole is the value as a double so that any width can be range-checked; variant types not
  // listed leave it at 0, which passes the check.
  switch (V.VarType()) {
    case varInt64: Whole = double(V.AsInt64()); break;
    case varDouble:
    // Fractions are cut first, so 2147483647.9 counts as 2147483647 and passes, matching a
    // whole-number read.
    case varDate: Whole = std::trunc(V.AsDouble()); break;
    case varString: {
      const std::string S = V.AsString();
      int64_t I = 0;
      double D = 0;
      // An integer parse is tried before a float parse, so "123" and "1.5e3" both give a whole
      // value (123 and 1500).
      if (TryStrToInt64(S, I))
        Whole = double(I);
      else if (TryStrToFloat(S, D))
        Whole = std::trunc(D);
      break;
    }
    default: break;
  }
  // Written as a negated range test so a NaN, for which both comparisons are false, is also
  // rejected; e.g. an Int64 of 3000000000 fails here.
  if (!(Whole >= INT32_MIN && Whole <= INT32_MAX)) return false;
  // Only reached once the value is known to fit, so GetAsInteger cannot wrap it.
  Out = F->GetAsInteger();
  return true;
}

// Raises an EVelaException with code -1 naming the field and its text when the value does not fit;
// callers that have no fallback use this form.
int FieldIntOrRaise(const Ref<IVelaField>& F) {
  int V = 0;
  if (!FieldInt(F, V))
    throw EVelaException(Format("字段[%s]的值[%s]超出整数范围", F->GetFieldName().c_str(), F->GetAsString().c_str()), -1);
  return V;
}

}  // namespace

namespace {

// A null schema counts as not nested.
bool IsNestedSchema(const Ref<IVelaTableSchema>& S) { return S && S->GetTableKind() == tkNestedTable; }

// Gives the schema of the table whose field holds the nested table, or an empty reference when the
// nested schema has no owner field.
Ref<IVelaTableSchema> OwnerSchemaOf(const Ref<IVelaTableSchema>& Nested) {
  Ref<IVelaNestedTableFieldSchema> F = Nested->GetOwnerFieldSchema();
  return F ? F->GetTableSchema() : Ref<IVelaTableSchema>();
}

// The position of the owning field within the master record; RunTableRule calls it only on schemas
// that IsNestedSchema accepted.
int OwnerFieldIndex(const Ref<IVelaTableSchema>& Nested) { return Nested->GetOwnerFieldSchema()->GetIndex(); }

// Builds "database.table" for messages; a missing table or database leaves its part empty, so no
// table gives ".".
std::string TableNameOf(const Ref<IVelaTable>& T) {
  Ref<IVelaDatabase> Db = T ? T->GetDatabase() : Ref<IVelaDatabase>();
  return (Db ? Db->GetName() : std::string()) + "." + (T ? T->GetFullName() : std::string());
}

bool IsTextType(TVelaDataType T) { return T == dtString || T == dtText; }

// The debug log keeps nothing in this system.
void DebugLog(const std::string&) {}

// Wraps text in single quotes and doubles each inner quote, so it's becomes 'it''s', making it a
// literal when set as an expression.
std::string QuoteLiteral(const std::string& S) {
  std::string Out = "'";
  for (char C : S) Out += C == '\'' ? std::string("''") : std::string(1, C);
  return Out + "'";
}

}  // namespace

// Removes commas, dollar signs and the fullwidth yuan sign, trims, and parses what is left as a
// double; e.g. "¥1,234.50 " becomes "1234.50" and gives 1234.5. Empty or blank text gives 0, a
// leading plus sign is skipped because from_chars does not accept one, and any leftover character
// (as in "12abc", or a lone "+") raises error code 17.
double TransferTextToFloat(const std::string& Text) {
  std::string Clean;
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] == ',' || Text[I] == '$') continue;
    // The sign is three bytes in UTF-8; adding two here plus the loop's own step skips all three.
    if (Text.compare(I, 3, "\xEF\xBF\xA5") == 0) {  // the fullwidth yuan sign
      I += 2;
      continue;
    }
    Clean += Text[I];
  }
  Clean = Trim(Clean);
  if (Clean.empty()) return 0;
  double Value = 0;
  const char* Begin = Clean.data() + (Clean[0] == '+' ? 1 : 0);
  const auto [End, Err] = std::from_chars(Begin, Clean.data() + Clean.size(), Value);
  if (Err != std::errc() || End != Clean.data() + Clean.size()) RaiseVelaError("数据类型不匹配", 17);
  return Value;
}

// Rule is deleted only when this object owns it.
TVelaDataTransfer::~TVelaDataTransfer() {
  if (OwnsRule) delete Rule;
}

// ---------------------------------------------------------------------------
// The run

void TVelaDataTransfer::Execute(const Ref<IVelaModel>& ASourceModel, const Ref<IVelaModel>& ATargetModel,
                                bool AForceSnapshot, bool ASetRuntimeWhenDone, bool AUndoEnabled) {
  LUMEN_ASSERT(Rule && ASourceModel && ATargetModel, "a transfer needs its rule and both models");
  LUMEN_ASSERT(ASourceModel->GetMode() == gmRuntime, "the source model is in gmRuntime");
  LUMEN_ASSERT(ATargetModel->GetMode() != gmDesign, "the target model is not in gmDesign");
  // The rule is prepared against both models before any state of this run is stored.
  Rule->Prepare(ASourceModel, ATargetModel);
  SourceModel = ASourceModel;
  TargetModel = ATargetModel;
  // Kept so that a failed undo setup and a snapshot rollback can put the target back in the mode
  // it had.
  TargetModeAtStart = TargetModel->GetMode();
  ForceSnapshot = AForceSnapshot;
  SetRuntimeWhenDone = ASetRuntimeWhenDone;
  UndoEnabled = AUndoEnabled;
  if (ForceSnapshot) TargetModel->SetMode(gmLoad);
  // Drops deferred expressions left over from an earlier run.
  ExprFieldBuffer.clear();
  // If the undo cannot be opened, nothing has changed yet apart from the mode, so only the mode is
  // restored before rethrowing.
  try {
    BeginUndo();
  } catch (...) {
    TargetModel->SetMode(TargetModeAtStart);
    throw;
  }
  try {
    // Table rules run grouped by target table, in the order of TargetTables; a table rule whose
    // target is not in that list is never run.
    const int Count = Rule->TargetTables.GetCount();
    for (int I = 0; I < Count; ++I) {
      TVelaTargetTable* T = Rule->TargetTables.GetItem(I);
      for (int J = 0; J < Rule->TableRules.GetCount(); ++J)
        if (Rule->TableRules.GetItem(J)->TargetTable == T) RunTableRule(Rule->TableRules.GetItem(J));
      // Progress is reported once per target table, e.g. (1,3), (2,3), (3,3) for three tables.
      if (OnProgress) OnProgress(this, I + 1, Count);
    }
    // Deferred expressions are set only after every table rule has run, so all target records
    // exist when they are applied.
    for (size_t I = 0; I < ExprFieldBuffer.size(); ++I) {
      TVelaExprFieldValue E = ExprFieldBuffer[I];
      // An entry whose target field no longer belongs to a record is skipped.
      if (!E.TargetField->GetRecord()) continue;
      std::string Expr = E.Expr;
      try {
        // The event may rewrite Expr before it is set.
        if (OnSetExpression) OnSetExpression(this, E.SourceField, E.TargetField, Expr);
        E.TargetField->SetExpression(Expr);
      } catch (const EVelaRollbackException&) {
        throw;
      } catch (const Exception& X) {
        TVelaDataTransferContext C;
        C.SourceField = E.SourceField;
        C.TargetField = E.TargetField;
        C.Value = Variant(Expr);
        HandleError(5, -1, 2, Format("表[%s]字段[%s]赋值错误，%s", TableNameOf(E.TargetField->GetRecord()->GetTable()).c_str(),
                                     E.TargetField->GetFieldName().c_str(), X.what()),
                    C);
      }
    }
    ExprFieldBuffer.clear();
    // The mode is switched to gmRuntime before EndUndo, so this switch is inside the undo.
    if (SetRuntimeWhenDone && TargetModel->GetMode() != gmRuntime) TargetModel->SetMode(gmRuntime);
    EndUndo();
  } catch (...) {
    ExprFieldBuffer.clear();
    RollbackUndo();
    throw;
  }
}

// Does nothing when undo is off; in snapshot mode the target's data is saved into a memory stream
// reused between runs, otherwise a transaction is opened on the target model.
void TVelaDataTransfer::BeginUndo() {
  if (!UndoEnabled) return;
  if (SnapshotMode()) {
    if (!UndoStream) UndoStream = std::make_unique<TMemoryStream>();
    UndoStream->Clear();
    TVelaModelStreamBuilder::SaveDataToStream(*UndoStream, TargetModel, true);
  } else {
    TargetModel->BeginTransaction();
  }
}

// Ends the undo without using it: the snapshot is freed or the transaction ended.
void TVelaDataTransfer::EndUndo() {
  if (!UndoEnabled) return;
  if (SnapshotMode())
    UndoStream.reset();
  else
    TargetModel->EndTransaction();
}

// Restores the target from the snapshot, loading it in gmLoad and then returning to the mode of
// the start, or rolls back the transaction; Execute calls this only after BeginUndo succeeded.
void TVelaDataTransfer::RollbackUndo() {
  if (!UndoEnabled) return;
  if (SnapshotMode()) {
    TargetModel->SetMode(gmLoad);
    UndoStream->SetPosition(0);
    TVelaModelStreamBuilder::LoadDataFromStream(*UndoStream, TargetModel, false, true);
    TargetModel->SetMode(TargetModeAtStart);
  } else {
    TargetModel->Rollback();
  }
}

// Picks the source and target tables to pair according to which side is a nested table, then hands
// each pair to TransferRecords.
void TVelaDataTransfer::RunTableRule(TVelaTableRule* TR) {
  TVelaSourceTable* S = TR->SourceTable;
  TVelaTargetTable* T = TR->TargetTable;
  if (!S->IsEnabled()) return;
  // A source read through SQL counts as not nested, since its rows come from its SQL result and
  // not from an owner record.
  const bool SN = IsNestedSchema(S->Schema) && !S->IsSQL, TN = IsNestedSchema(T->Schema);
  if (!SN && !TN) {
    TransferRecords(TR, S->GetTable(), T->Schema->GetTable(), false);
  } else if (SN && !TN) {
    Ref<IVelaTable> Master = OwnerSchemaOf(S->Schema)->GetTable();
    const int Owner = OwnerFieldIndex(S->Schema);
    for (int I = 0; I < Master->GetRecordCount(); ++I)
      TransferRecords(TR, Master->GetRecords(I)->GetFields(Owner)->GetAsTable(), T->Schema->GetTable(), true);
  } else if (!SN && TN) {
    Ref<IVelaTable> Master = OwnerSchemaOf(T->Schema)->GetTable();
    const int Owner = OwnerFieldIndex(T->Schema);
    for (int I = 0; I < Master->GetRecordCount(); ++I)
      TransferRecords(TR, S->GetTable(), Master->GetRecords(I)->GetFields(Owner)->GetAsTable(), false);
  } else {
    // Both nested: for each source master record, its target for the target master's schema is
    // looked up and the two nested tables are paired; masters with no target are skipped.
    Ref<IVelaTable> Master = OwnerSchemaOf(S->Schema)->GetTable();
    const int SOwner = OwnerFieldIndex(S->Schema), TOwner = OwnerFieldIndex(T->Schema);
    Ref<IVelaTableSchema> TMaster = OwnerSchemaOf(T->Schema);
    for (int I = 0; I < Master->GetRecordCount(); ++I) {
      Ref<IVelaRecord> R = Master->GetRecords(I);
      Ref<IVelaRecord> X = TargetOf(S->MasterSourceTable, R->GetRecNo(), TMaster.get());
      if (X) TransferRecords(TR, R->GetFields(SOwner)->GetAsTable(), X->GetFields(TOwner)->GetAsTable(), true);
    }
  }
}

// Sends the records of one source table, or of its SQL result, into one target table, wrapping any
// failure other than a rollback in an error that names both tables.
void TVelaDataTransfer::TransferRecords(TVelaTableRule* TR, const Ref<IVelaTable>& Source,
                                        const Ref<IVelaTable>& Target, bool PerMaster) {
  TVelaSourceTable* S = TR->SourceTable;
  if (!S->IsEnabled() || !Source || !Target) return;
  Ref<IVelaView> View;
  if (S->IsSQL) {
    // A SQL source always reads its stored result table, whatever Source was passed.
    View = Ref<IVelaView>(S->SQLResultTable.get());
    S->SetRecordCount(S->SQLResultTable->GetRecordCount());
  } else {
    // A plain source is read through a static view built with the source table's filter.
    View = Source->CreateStaticView(S->Filter);
    // A nested table walked per master record starts afresh each walk: the
    // previous master's targets must not link these details.
    S->SetRecordCount(Source->GetRecordCount(), PerMaster);
  }
  if (OnBeforeTransferTable) OnBeforeTransferTable(this, View, Target);
  try {
    std::vector<Ref<IVelaRecord>> Records;
    Ref<IVelaTableSchema> Schema = View->GetTable()->GetTableSchema();
    // When the view's schema has a foreign key onto itself, records are taken in the row order of
    // a data source opened on the view instead of the view's own order.
    if (Schema->FindForeignKey(Schema->GetFullName())) {
      Ref<TVelaDataSource> Ds = MakeRef<TVelaDataSource>();
      Ds->GetViewNodes()->AddDefaultNode(View);
      Ds->Open();
      for (int I = 0; I < Ds->GetRowNodes()->GetCount(); ++I) Records.push_back(Ds->GetRowNodes()->GetItem(I)->Record);
      Ds->Close();
    } else {
      for (int I = 0; I < View->GetRecordCount(); ++I) Records.push_back(View->GetRecords(I));
    }
    // The foreign keys of the source, once per walk: the records all have
    // the view's schema.
    std::vector<TSourceKey> Keys;
    // Keys are collected only when AllowIgnore is set, because RecordStep reads them only then;
    // each starts with no cached master table.
    if (S->AllowIgnore) {
      Ref<IVelaFieldSchemas> Fields = Schema->GetFieldSchemas();
      for (int I = 0; I < Fields->GetCount(); ++I)
        if (Fields->GetItems(I)->GetFieldKind() == fkForeignKey) Keys.push_back({I, nullptr, nullptr});
    }
    // Every record goes through RecordStep in the order gathered above.
    for (const Ref<IVelaRecord>& R : Records) RecordStep(TR, R, Target, Keys);
    if (OnAfterTransferTable) OnAfterTransferTable(this, View, Target);
  } catch (const EVelaRollbackException&) {
    throw;
  } catch (const Exception& E) {
    const auto* VE = dynamic_cast<const EVelaException*>(&E);
    throw EVelaException(Format("[%s] -> [%s] 导入错误\r\n详细信息: %s", S->GetName().c_str(),
                                TR->TargetTable->GetName().c_str(), E.what()),
                         VE ? VE->GetCode() : -1);
  }
}

// A blank expression always passes; a null result or an evaluation error counts as false, the
// error being only handed to DebugLog.
bool TVelaDataTransfer::Condition(const Ref<IVelaRecord>& R, const std::string& Expr) {
  if (TrimView(Expr).empty()) return true;
  try {
    Ref<IKexData> V = R->EvalExpr(Expr);
    return V && V->GetAsBoolean();
  } catch (const Exception& E) {
    DebugLog(Format("源表：%s \r\n目标表：%s\r\n表达式%s求值异常，原因：%s", TableNameOf(R->GetTable()).c_str(), "",
                    Expr.c_str(), E.what()));
    return false;
  }
}

// Handles one source record: filters it, picks its level, then for each record rule finds or makes
// a target record and fills it, or applies the rule's extension rules when the rule does not
// match.
void TVelaDataTransfer::RecordStep(TVelaTableRule* TR, const Ref<IVelaRecord>& R, const Ref<IVelaTable>& Target,
                                   std::vector<TSourceKey>& Keys) {
  TVelaSourceTable* S = TR->SourceTable;
  // When a plain source feeds a nested target through master tables, the record passes only if the
  // target records made from one of its masters include the record that owns the target table.
  if (!TR->MasterSourceTables.empty() && IsNestedSchema(TR->TargetTable->Schema) && !IsNestedSchema(S->Schema)) {
    Ref<IVelaField> OwnerField = Target->GetOwnerField();
    Ref<IVelaRecord> Owner = OwnerField ? OwnerField->GetRecord() : Ref<IVelaRecord>();
    bool Passes = false;
    // The inner break ends the key loop and the !Passes test ends the outer one, so the first hit
    // stops the search.
    for (size_t M = 0; M < TR->MasterSourceTables.size() && !Passes; ++M)
      for (int K : TR->MasterKeyFieldIndexes[M]) {
        Ref<IVelaRecord> Master = R->GetMasterRecord(K);
        if (!Master || !Owner) continue;
        const int N = Master->GetRecNo();
        TVelaSourceTable* MS = TR->MasterSourceTables[M];
        if (N >= 0 && N < int(MS->TargetRecords.size()) && MS->TargetRecords[size_t(N)] &&
            MS->TargetRecords[size_t(N)]->IndexOf(Owner) >= 0) {
          Passes = true;
          break;
        }
      }
    if (!Passes) return;
  }
  // With AllowIgnore, the record is skipped when any non-null foreign key leads to a master whose
  // source table ignores details on override and whose first target record for it was kind 1,
  // which Process records for overwritten records.
  if (S->AllowIgnore) {
    // Kinds from the schema (field objects on every source record would
    // stay with them), and each key's source table found once per master
    // table, not by name per record.
    for (TSourceKey& K : Keys) {
      if (R->GetIsNullOf(K.Index)) continue;
      Ref<IVelaRecord> Master = R->GetMasterRecord(K.Index);
      if (!Master) continue;
      Ref<IVelaTable> MT = Master->GetTable();
      // The master's source table is looked up only when the master table changes from the one
      // cached in the key, not on every record.
      if (MT.get() != K.MasterTable) {
        Ref<IVelaDatabase> Db = MT->GetDatabase();
        K.MasterTable = MT.get();
        K.MasterSource = Db ? Rule->FindSourceTable(Db->GetName(), MT->GetFullName()) : nullptr;
      }
      TVelaSourceTable* MS = K.MasterSource;
      const int N = Master->GetRecNo();
      if (MS && MS->IgnoreDetailRecordWhenOverride && N >= 0 && N < int(MS->TransferKinds.size()) &&
          !MS->TransferKinds[size_t(N)].empty() && MS->TransferKinds[size_t(N)][0].Kind == 1)
        return;
    }
  }
  // The first level rule whose condition passes gives the record's level; -1 when none does.
  int Level = -1;
  for (auto& L : TR->RecordLevelRules)
    if (Condition(R, L->MatchExpr)) {
      Level = L->Level;
      break;
    }
  // Property tables always use mode 1. Mode 0 always makes a new record, mode 1 uses only a
  // matched record, and mode 2 makes a new record when nothing matches.
  const uint8_t Mode = Target->GetTableKind() == tkPropTable ? 1 : TR->TargetTable->TransMode;
  for (int I = 0; I < TR->RecordRules.GetCount(); ++I) {
    TVelaRecordRule* RR = TR->RecordRules.GetItem(I);
    if (Condition(R, RR->MatchExpr)) {
      bool NeedOverride = true;
      Ref<IVelaRecord> X;
      bool Insert = false;
      if (Target->GetTableKind() == tkPropTable) {
        // A property table works on its first record, or on none when it is empty.
        X = Target->GetRecordCount() > 0 ? Target->GetRecords(0) : Ref<IVelaRecord>();
      } else if (Mode == 0) {
        Insert = true;
      } else {
        X = Match(TR, RR, R, Target, NeedOverride);
        Insert = !X && Mode == 2;
      }
      if (Insert) X = Target->NewRecord();
      // With no record to fill, this record rule is skipped.
      if (!X) continue;
      // Remembered so that extension rules on later source records fill this same target record.
      RR->LastTargetRecord = X;
      Process(TR, R, X, RR->ActiveFieldRules, Level, Insert, NeedOverride, Target);
    } else {
      // Extension rules are tried only when their record rule does not match; each one that
      // matches overwrites the last target of that rule with level -1 and no insert.
      for (int E = 0; E < RR->ExtendRecordRules->GetCount(); ++E) {
        TVelaRecordRule* Ext = RR->ExtendRecordRules->GetItem(E);
        if (!Condition(R, Ext->MatchExpr)) continue;
        if (!RR->LastTargetRecord) {
          // An extension that matches before its record rule has made any target is reported with
          // kind 14 and skipped.
          HandleError(14, -1, 1, "扩展记录没有匹配的主记录", RecordContext(TR, R, nullptr));
          continue;
        }
        Process(TR, R, RR->LastTargetRecord, Ext->ActiveFieldRules, -1, false, true, Target);
      }
    }
  }
}

// Finds, among the target records made from source record RecNo, the one whose table schema is
// Schema, and reports its kind through Kind. TargetRecords and TransferKinds for a record are kept
// in step, so the same index serves both; e.g. records A (schema P, kind 0) and B (schema Q, kind
// 1) give B and kind 1 for Q. Returns null for a null table, a record number out of range, or no
// such schema.
Ref<IVelaRecord> TVelaDataTransfer::TargetOf(TVelaSourceTable* S, int RecNo, IVelaTableSchema* Schema,
                                             uint8_t* Kind) {
  if (!S || RecNo < 0 || RecNo >= int(S->TargetRecords.size()) || !S->TargetRecords[size_t(RecNo)])
    return nullptr;
  const auto& Kinds = S->TransferKinds[size_t(RecNo)];
  for (size_t I = 0; I < Kinds.size(); ++I)
    if (Kinds[I].Schema == Schema) {
      if (Kind) *Kind = Kinds[I].Kind;
      return S->TargetRecords[size_t(RecNo)]->GetRecords(int(I));
    }
  return nullptr;
}

// Adds X to the target list of source record R, creating the list on first use, and appends its
// schema and kind at the same index; a record number out of range is ignored.
void TVelaDataTransfer::AddTargetRecord(TVelaSourceTable* S, const Ref<IVelaRecord>& R, const Ref<IVelaRecord>& X,
                                        uint8_t Kind) {
  const int N = R->GetRecNo();
  if (N < 0 || N >= int(S->TargetRecords.size())) return;
  if (!S->TargetRecords[size_t(N)]) S->TargetRecords[size_t(N)] = NewVelaRecordList();
  S->TargetRecords[size_t(N)]->Add(X);
  S->TransferKinds[size_t(N)].push_back({X->GetTable()->GetTableSchema().get(), Kind});
}

// Looks for an existing target record whose match-key fields equal the values computed from the
// source record; any error in building the key means no match. OnMatchRecord may then replace the
// result and change NeedOverride.
Ref<IVelaRecord> TVelaDataTransfer::Match(TVelaTableRule*, TVelaRecordRule* RR, const Ref<IVelaRecord>& R,
                                          const Ref<IVelaTable>& Target, bool& NeedOverride) {
  Ref<IVelaRecord> Matched;
  try {
    std::string Names;
    std::vector<Variant> Values;
    for (int I = 0; I < RR->ActiveFieldRules.GetCount(); ++I) {
      TVelaFieldRule* F = RR->ActiveFieldRules.GetItem(I);
      if (!F->IsMatchKey) continue;
      // Each key value starts as the field rule's source expression evaluated on the source
      // record.
      Variant V = R->EvalExpr(F->SourceExpr)->GetAsVariant();
      // When both sides are foreign keys, the source ID is turned into the ID of the target record
      // made from the source master, so the key compares target IDs; without such a master the
      // outside-master event may supply one.
      if (F->SourceFieldIndex >= 0 && F->SourceIsForeignKey && F->TargetIsForeignKey) {
        Ref<IVelaRecord> M;
        if (!R->GetFields(F->SourceFieldIndex)->GetIsNull() && F->SourceMasterSchema) {
          Ref<IVelaTable> MT = F->SourceMasterSchema->GetTable();
          // A source key too wide for an int throws here and the catch below turns it into no
          // match.
          M = MT ? MT->FindByID(FieldIntOrRaise(R->GetFields(F->SourceFieldIndex))) : nullptr;
          Ref<IVelaDatabase> Db = MT ? MT->GetDatabase() : nullptr;
          TVelaSourceTable* MS = Db ? Rule->FindSourceTable(Db->GetName(), MT->GetFullName()) : nullptr;
          if (M && MS)
            if (Ref<IVelaRecord> X = TargetOf(MS, M->GetRecNo(), F->TargetMasterSchema.get())) V = Variant(X->GetID());
        }
        if (!M)
          if (const int ID = OutsideMasterID(R, F); ID != -1) V = Variant(int32_t(ID));
      }
      switch (F->TargetFieldSchema->GetDataType()) {
        case dtLongInt:
        case dtShortInt:
        case dtByte:
        case dtSmallInt:
        case dtWord:
          // Text keys for integer fields are parsed; non-digits make stoll throw and both cases
          // end in no match, e.g. "5000000000" exceeds INT32_MAX and matches nothing.
          if (V.VarType() == varString) {
            // Digits beyond an int name no key: no match, never a wrapped one.
            const long long Key = std::stoll(V.AsString());
            if (Key < INT32_MIN || Key > INT32_MAX) throw std::out_of_range("key");
            V = Variant(int32_t(Key));
          }
          break;
        case dtDouble:
          if (V.VarType() == varString) V = Variant(TransferTextToFloat(V.AsString()));
          break;
        case dtDecimal:
          if (V.VarType() == varString) V = Variant(TransferTextToFloat(V.AsString()));
          // Decimal keys are rounded to the target field's precision before the comparison.
          if (!V.IsNull()) V = Variant(RoundToDigits(uint8_t(F->TargetFieldSchema->GetPrecision()), V.AsDouble()));
          break;
        default:
          break;
      }
      // Names are joined with semicolons, e.g. "Code;Year", in the same order as Values.
      Names += (Names.empty() ? "" : ";") + F->TargetFieldName;
      Values.push_back(V);
    }
    // With no match-key fields, Locate is not called and nothing matches.
    if (!Names.empty()) Matched = Target->Locate(Names, Values);
  } catch (const std::exception&) {
    Matched = nullptr;
  }
  bool Handled = false;
  // The event sees a null Matched when nothing was found or the key failed, and may supply a
  // record itself.
  if (OnMatchRecord) OnMatchRecord(this, R, Target, Matched, Handled, NeedOverride);
  return Matched;
}

// For each field rule that applies to this insert or overwrite and must be assigned, a false
// condition is reported as kind 10; the first error answered false stops the record.
bool TVelaDataTransfer::CheckMustAssign(TVelaTableRule* TR, const Ref<IVelaRecord>& R, const Ref<IVelaRecord>& X,
                                        const TVelaFieldRules& Rules, bool Insert) {
  for (int I = 0; I < Rules.GetCount(); ++I) {
    TVelaFieldRule* F = Rules.GetItem(I);
    const bool Applies = Insert ? F->IsImportField : F->IsOverrideField;
    if (!Applies || !F->MustAssign) continue;
    if (Condition(R, Insert ? F->ImportCondition : F->OverrideCondition)) continue;
    if (!HandleError(10, -1, 2,
                     Format("表[%s]字段[%s]没赋值", TR->TargetTable->GetName().c_str(), F->TargetFieldName.c_str()),
                     FieldContext(TR, R, X, F), F))
      return false;
  }
  return true;
}

bool TVelaDataTransfer::Process(TVelaTableRule* TR, const Ref<IVelaRecord>& R, const Ref<IVelaRecord>& X,
                                const TVelaFieldRules& Rules, int Level, bool Insert, bool NeedOverride,
                                const Ref<IVelaTable>& Target) {
  TVelaSourceTable* S = TR->SourceTable;
  const int N = R->GetRecNo();
  // The target schema is noted as tried for this source record before any step can fail, so a "?"
  // key on a later record still finds this attempt.
  if (N >= 0 && N < int(S->TriedSchemas.size()))
    S->TriedSchemas[size_t(N)].push_back(Target->GetTableSchema().get());
  // Made for the events and errors that happen: most records have none.
  auto C = [&] { return RecordContext(TR, R, X); };
  // Insert path: check, fill fields, then let events choose the position, veto the insert or do it
  // themselves.
  if (Insert) {
    if (!CheckMustAssign(TR, R, X, Rules, true)) return false;
    if (AssignFields(TR, R, X, Rules, true, Level) != TStep::Done) return false;
    int Index = -1;
    bool Can = true;
    if (OnBeforeInsertRecord) OnBeforeInsertRecord(this, X, C(), Index, Can);
    if (Can) {
      bool Handled = false;
      if (OnInsertRecord) OnInsertRecord(this, X, C(), Handled);
      if (!Handled) {
        try {
          X->GetTable()->Insert(Index, X);
        } catch (const EVelaRollbackException&) {
          throw;
        } catch (const Exception& E) {
          const auto* VE = dynamic_cast<const EVelaException*>(&E);
          // With the default answer 3, Answer returns false and the original error is rethrown
          // unless OnError answers otherwise.
          if (!HandleError(7, VE ? VE->GetCode() : -1, 3, E.what(), C())) throw;
        }
      }
      if (OnAfterInsertRecord) OnAfterInsertRecord(this, X, C());
    } else {
      // A vetoed record drops the expressions it queued, which sit at the end of the buffer since
      // AssignFields queued them last.
      while (!ExprFieldBuffer.empty() && ExprFieldBuffer.back().TargetField->GetRecord().get() == X.get())
        ExprFieldBuffer.pop_back();
    }
    // Only a record that is in its table can be the master of details.
    if (TR->TargetTable->HasDetailTables && !X->IsAlone()) AddTargetRecord(S, R, X, 0);
    // An inserted record is linked with kind 0.
    return true;
  }
  // Overwrite path; with NeedOverride false no field is written but the record is still linked
  // below as kind 1.
  if (NeedOverride) {
    bool Can = true;
    if (OnBeforeOverrideRecord) OnBeforeOverrideRecord(this, X, C(), Can);
    if (!Can) return false;
    if (!CheckMustAssign(TR, R, X, Rules, false)) return false;
    if (AssignFields(TR, R, X, Rules, false, Level) != TStep::Done) return false;
    if (OnAfterOverrideRecord) OnAfterOverrideRecord(this, X, C());
  }
  if (TR->TargetTable->HasDetailTables && !X->IsAlone()) AddTargetRecord(S, R, X, 1);
  return true;
}

// Fills a target record: foreign keys first, then the parent key from the record's level, then
// every other field. Skipped or Failed from a foreign key stops before anything is written.
TVelaDataTransfer::TStep TVelaDataTransfer::AssignFields(TVelaTableRule* TR, const Ref<IVelaRecord>& R,
                                                         const Ref<IVelaRecord>& X, const TVelaFieldRules& Rules,
                                                         bool Insert, int Level) {
  auto Applies = [&](TVelaFieldRule* F) {
    return Insert ? F->IsImportField && Condition(R, F->ImportCondition)
                  : F->IsOverrideField && Condition(R, F->OverrideCondition);
  };
  // The buffer is kept between records; an event that runs another
  // transfer step meanwhile finds it taken and uses one of its own.
  std::vector<TVelaFieldRule*> Active;
  // The member buffer is taken for this call and handed back by TGiveBack on every exit, including
  // exceptions.
  Active.swap(FActiveBuffer);
  struct TGiveBack {
    std::vector<TVelaFieldRule*>& Active;
    std::vector<TVelaFieldRule*>& Buffer;
    ~TGiveBack() {
      Active.clear();
      // Whichever vector has the larger capacity is kept as the buffer, so a nested call's vector
      // does not replace a bigger one.
      if (Buffer.capacity() < Active.capacity()) Buffer.swap(Active);
    }
  } GiveBack{Active, FActiveBuffer};
  Active.clear();
  for (int I = 0; I < Rules.GetCount(); ++I)
    if (Applies(Rules.GetItem(I))) Active.push_back(Rules.GetItem(I));
  // All foreign keys are resolved before any is written, so a skip or failure leaves none of them
  // set.
  for (TVelaFieldRule* F : Active)
    if (F->TargetIsForeignKey)
      if (TStep S = ForeignKeyValue(TR, R, X, F); S != TStep::Done) return S;
  for (TVelaFieldRule* F : Active) {
    if (!F->TargetIsForeignKey) continue;
    const int V = F->ForeignKeyValue.IsNull() || F->ForeignKeyValue.IsEmpty() ? -1 : F->ForeignKeyValue.AsInteger();
    if (V == -1) {
      // A key of -1 means none: the field is nulled unless it is required, in which case its
      // current value stays.
      if (!F->TargetFieldSchema->GetRequired()) X->GetFields(F->TargetFieldIndex)->SetIsNull(true);
    } else {
      X->SetAsInteger(F->TargetFieldName, V);  // by name: no field object per record
    }
  }
  const int PK = TR->TargetTable->ParentKeyFieldIndex;
  // The parent key is set only for a level above 0 when the record has none yet.
  if (PK >= 0 && Level != -1 && X->GetFields(PK)->GetIsNull() && Level > 0) {
    Ref<IVelaTable> T = X->GetTable();
    Variant Parent = Variant::Null();
    bool Found = false;
    // Walks back from the last record: a record at the same level gives its parent, one a level up
    // is the parent, deeper ones are passed over and a shallower one ends the search. E.g. for
    // level 2, records ending 1 (ID 7), 3 give parent 7; records ending 1, 0 stop at 0 with
    // nothing found.
    for (int I = T->GetRecordCount() - 1; I >= 0 && !Found; --I) {
      Ref<IVelaRecord> Y = T->GetRecords(I);
      if (Y.get() == X.get()) continue;
      const int L = Y->Level("");
      if (L == Level) {
        Parent = Y->GetValueOf(PK);
        Found = true;
      } else if (L == Level - 1) {
        Parent = Variant(Y->GetID());
        Found = true;
      } else if (L < Level - 1) {
        break;
      }
    }
    // A same-level record with no parent leaves this record's parent key untouched.
    if (Found && !Parent.IsNull()) {
      X->GetFields(PK)->SetAsInteger(Parent.AsInteger());
    } else if (!Found) {
      // Nothing found is reported as kind 8; if accepted, the parent key is nulled.
      if (!HandleError(8, -1, 2, Format("表[%s]记录级别非法", TR->TargetTable->GetName().c_str()),
                       RecordContext(TR, R, X)))
        return TStep::Failed;
      X->GetFields(PK)->SetIsNull(true);
    }
  }
  for (TVelaFieldRule* F : Active) {
    if (F->TargetIsForeignKey) continue;
    // A plain target field (normal data) is never read-only.
    if (!F->PlainCopy && X->GetFields(F->TargetFieldIndex)->GetReadonly()) continue;
    // The first field that fails stops the record with Failed.
    if (!AssignValue(TR, R, X, F)) return TStep::Failed;
  }
  return TStep::Done;
}

// Works out the value of one foreign-key field and stores it in F->ForeignKeyValue (null for
// none), where AssignFields reads it; -1 stands for no key throughout, so an ID of -1 cannot be
// written as a key.
TVelaDataTransfer::TStep TVelaDataTransfer::ForeignKeyValue(TVelaTableRule* TR, const Ref<IVelaRecord>& R,
                                                            const Ref<IVelaRecord>& X, TVelaFieldRule* F) {
  TVelaSourceTable* S = TR->SourceTable;
  IVelaTableSchema* MasterSchema = F->TargetMasterSchema.get();
  int V = -1;
  bool FromTarget = false;  // taken from a record made in this run
  // A source foreign key is translated through the target record made from its master.
  if (F->SourceFieldIndex >= 0 && F->SourceIsForeignKey) {
    Ref<IVelaRecord> M = R->GetMasterRecord(F->SourceFieldIndex);
    if (M && F->SourceMasterTable) {
      uint8_t Kind = 0;
      if (Ref<IVelaRecord> Y = TargetOf(F->SourceMasterTable, M->GetRecNo(), MasterSchema, &Kind)) {
        // The detail is skipped when its master was overwritten (kind 1), the master table ignores
        // details then and the source allows ignoring.
        if (Kind == 1 && F->SourceMasterTable->IgnoreDetailRecordWhenOverride && S->AllowIgnore)
          return TStep::Skipped;
        V = Y->GetID();
        FromTarget = true;
      } else if (F->SourceMasterTable->IgnoreDetailRecordWhenNotMatch) {
        return TStep::Skipped;
      }
    } else if (M && !FieldInt(R->GetFields(F->SourceFieldIndex), V)) {
      return WideKey(TR, R, X, F);
    } else if (!M) {
      V = OutsideMasterID(R, F);
    }
  } else if (F->SourceExpr == "?") {
    // The nearest source record at or before this one that tried to make
    // a master decides, even when its try failed.
    for (int N = R->GetRecNo(); N >= 0; --N) {
      // Record numbers beyond TriedSchemas are passed over.
      if (N >= int(S->TriedSchemas.size())) continue;
      const auto& Tried = S->TriedSchemas[size_t(N)];
      if (std::find(Tried.begin(), Tried.end(), MasterSchema) == Tried.end()) continue;
      if (Ref<IVelaRecord> Y = TargetOf(S, N, MasterSchema)) {
        V = Y->GetID();
        FromTarget = true;
      }
      // The first record that tried this schema ends the search, found target or not.
      break;
    }
  } else if (F->SourceExpr == "??") {
    Ref<IVelaField> OwnerField = R->GetTable()->GetOwnerField();
    Ref<IVelaRecord> Owner = OwnerField ? OwnerField->GetRecord() : nullptr;
    if (Owner)
      if (Ref<IVelaRecord> Y = TargetOf(S->MasterSourceTable, Owner->GetRecNo(), MasterSchema)) {
        V = Y->GetID();
        FromTarget = true;
      }
  } else if (F->SourceFieldIndex >= 0) {
    Ref<IVelaField> SF = R->GetFields(F->SourceFieldIndex);
    // A plain source field is copied as an integer; null gives -1.
    if (!SF->GetIsNull() && !FieldInt(SF, V)) return WideKey(TR, R, X, F);
    if (SF->GetIsNull()) V = -1;
  } else {
    try {
      Ref<IKexData> D = R->EvalExpr(F->SourceExpr);
      Variant Value = D ? D->GetAsVariant() : Variant::Null();
      // An expression giving null, empty or an error gives -1.
      V = Value.IsNull() || Value.IsEmpty() ? -1 : Value.AsInteger();
    } catch (const std::exception&) {
      V = -1;
    }
  }
  // Every key written names a record of the target master table or is null.
  if (V != -1) {
    Ref<IVelaTable> MT = MasterSchema ? MasterSchema->GetTable() : nullptr;
    Ref<IVelaRecord> Y = MT ? MT->FindByID(V) : nullptr;
    // A key whose record is missing or not in its table is reported as kind 5; if accepted, the
    // key is nulled.
    if (!Y || Y->IsAlone()) {
      TVelaDataTransferContext C = FieldContext(TR, R, X, F);
      C.Value = Variant(int32_t(V));
      if (!HandleError(5, -1, 2, Format("源表[%s]非法外键字段值[%d]", S->GetName().c_str(), V), C, F))
        return TStep::Failed;
      V = -1;
    }
  }
  (void)FromTarget;
  F->ForeignKeyValue = V == -1 ? Variant::Null() : Variant(int32_t(V));
  return TStep::Done;
}

// Asks OnFindOutsideMaster for a master not found among the source records; the answer counts only
// when it sits in a table of the target master schema, otherwise -1.
int TVelaDataTransfer::OutsideMasterID(const Ref<IVelaRecord>& R, const TVelaFieldRule* F) {
  if (!OnFindOutsideMaster) return -1;
  Ref<IVelaRecord> Y = OnFindOutsideMaster(this, R, F->SourceFieldIndex);
  Ref<IVelaTable> T = Y && !Y->IsAlone() ? Y->GetTable() : nullptr;
  return T && T->GetTableSchema().get() == F->TargetMasterSchema.get() ? Y->GetID() : -1;
}

// A key wider than an int names no record of the master: handled as a key
// that names none, never cut down to one that may.
TVelaDataTransfer::TStep TVelaDataTransfer::WideKey(TVelaTableRule* TR, const Ref<IVelaRecord>& R,
                                                    const Ref<IVelaRecord>& X, TVelaFieldRule* F) {
  // The source text is kept in the error context so a handler sees the full value.
  Ref<IVelaField> SF = R->GetFields(F->SourceFieldIndex);
  TVelaDataTransferContext C = FieldContext(TR, R, X, F);
  C.Value = SF->GetAsVariant();
  if (!HandleError(5, -1, 2,
                   Format("源表[%s]非法外键字段值[%s]", TR->SourceTable->GetName().c_str(), SF->GetAsString().c_str()),
                   C, F))
    return TStep::Failed;
  F->ForeignKeyValue = Variant::Null();
  return TStep::Done;
}

// Writes one non-key field: plain pairs go to AssignPlain, expression sources are evaluated once,
// and any error other than a rollback request becomes kind 5 or 6 with that field's context.
bool TVelaDataTransfer::AssignValue(TVelaTableRule* TR, const Ref<IVelaRecord>& R, const Ref<IVelaRecord>& X,
                                    TVelaFieldRule* F) {
  if (F->PlainCopy) return AssignPlain(TR, R, X, F);
  Ref<IVelaField> G = X->GetFields(F->TargetFieldIndex);
  Ref<IVelaField> SF = F->SourceFieldIndex >= 0 ? R->GetFields(F->SourceFieldIndex) : nullptr;
  Variant Value;
  // Made for an error only: most fields have none.
  auto C = [&] {
    TVelaDataTransferContext Ctx = FieldContext(TR, R, X, F);
    Ctx.Value = SF ? SF->GetAsVariant() : Value;
    return Ctx;
  };
  if (!SF) {
    try {
      Ref<IKexData> D = R->EvalExpr(F->SourceExpr);
      Value = D ? D->GetAsVariant() : Variant::Null();
    } catch (const EVelaRollbackException&) {
      throw;
    } catch (const std::exception&) {
      // A failed evaluation is reported as kind 6 and the handler's answer is the result.
      return HandleError(6, -1, 2,
                         Format("源表[%s]表达式[%s]求值错误", TR->SourceTable->GetName().c_str(), F->SourceExpr.c_str()),
                         C(), F);
    }
  }
  try {
    const bool SourceNull = SF ? (SF->GetIsNull() || SF->GetIsInvalid()) : (Value.IsNull() || Value.IsEmpty());
    // A null source leaves a required target field as it is.
    if (SourceNull && F->TargetFieldSchema->GetRequired()) return true;
    const TVelaBaseDataType GB = G->GetFieldSchema()->GetBaseDataType();
    const bool NumberTarget = GB == bdtInteger || GB == bdtFloat;
    const bool TextSource = SF ? IsTextType(SF->GetDataType()) && !SF->GetIsInvalid() : Value.VarType() == varString;
    // Text going into a number field is parsed by TransferTextToFloat, or deferred when the target
    // is an expression field; a parse failure lands in the catch below as kind 5.
    if (NumberTarget && TextSource) {
      const std::string Text = SF ? SF->GetAsString() : Value.AsString();
      if (G->GetFieldKind() == fkExpr && SourceNull)
        G->SetIsNull(true);  // no expression stays no expression, not an empty one
      else if (G->GetFieldKind() == fkExpr)
        Defer(SF, G, Text);
      else
        G->SetAsFloat(TransferTextToFloat(Text));
    } else if (SF) {
      // A source expression starting with "&" copies expression text instead of the value.
      CopyFieldValue(SF, G, !F->SourceExpr.empty() && F->SourceExpr[0] == '&');
    } else if (G->GetFieldKind() == fkExpr) {
      const std::string Text = Value.AsString();
      // String expression fields get the value quoted, so abc becomes 'abc' and is set as a
      // literal.
      Defer(nullptr, G, GB == bdtString && Value.VarType() == varString ? QuoteLiteral(Text) : Text);
    } else if (Value.IsNull() || Value.IsEmpty()) {
      G->SetIsNull(true);
    } else {
      G->SetAsVariant(Value);
    }
  } catch (const EVelaRollbackException&) {
    throw;
  } catch (const std::exception& E) {
    return HandleError(5, -1, 2,
                       Format("表[%s]字段[%s]赋值错误，%s", TR->TargetTable->GetName().c_str(),
                              F->TargetFieldName.c_str(), E.what()),
                       C(), F);
  }
  return true;
}

// As AssignValue and CopyFieldValue do for such a pair, without making the
// source record a field object per field: a large transfer would leave
// every source record with them.
bool TVelaDataTransfer::AssignPlain(TVelaTableRule* TR, const Ref<IVelaRecord>& R, const Ref<IVelaRecord>& X,
                                    TVelaFieldRule* F) {
  const Variant V = R->GetValueOf(F->SourceFieldIndex);
  // A null source leaves a required target as it is.
  if (V.IsNull() && F->TargetFieldSchema->GetRequired()) return true;
  try {
    // By index: the target record needs no field objects either.
    if (V.IsNull())
      X->GetFields(F->TargetFieldIndex)->SetIsNull(true);
    else if (F->TargetFieldSchema->GetDataType() == dtLongInt)
      X->SetAsIntegerOf(F->TargetFieldIndex, V.AsInteger());
    else if (F->TargetFieldSchema->GetDataType() == dtDouble)
      X->SetAsFloatOf(F->TargetFieldIndex, V.AsDouble());
    else
      X->SetAsStringOf(F->TargetFieldIndex, V.AsString());
  } catch (const EVelaRollbackException&) {
    throw;
  } catch (const std::exception& E) {
    TVelaDataTransferContext C = FieldContext(TR, R, X, F);
    C.Value = V;
    return HandleError(5, -1, 2,
                       Format("表[%s]字段[%s]赋值错误，%s", TR->TargetTable->GetName().c_str(),
                              F->TargetFieldName.c_str(), E.what()),
                       C, F);
  }
  return true;
}

// Copies one field's value to another by the target's base type; expression targets are queued
// through Defer instead of set.
void TVelaDataTransfer::CopyFieldValue(const Ref<IVelaField>& F, const Ref<IVelaField>& G, bool CopyExpr) {
  if (CopyExpr && (F->GetFieldKind() == fkExpr || (F->GetFieldKind() != fkNullExprData &&
                                                   F->GetFieldSchema()->GetBaseDataType() == bdtString))) {
    // A text field named with "&" carries an expression as its text (the
    // clipboard copies expression fields that way).
    const std::string Expr = F->GetFieldKind() == fkExpr ? F->GetExpression() : F->GetAsString();
    if (G->GetFieldKind() == fkExpr)
      Defer(F, G, Expr);
    else
      G->SetAsString(Expr);
    return;
  }
  // An invalid source leaves the target unchanged.
  if (F->GetIsInvalid()) return;
  // With CopyExpr, a null data part of such a field is copied as null.
  if (CopyExpr && F->GetFieldKind() == fkNullExprData && G->GetFieldKind() == fkNullExprData && F->GetDataIsNull()) {
    G->SetIsNull(true);
    return;
  }
  if (F->GetIsNull()) {
    G->SetIsNull(true);
    return;
  }
  const TVelaBaseDataType GB = G->GetFieldSchema()->GetBaseDataType();
  if (G->GetFieldKind() == fkExpr) {
    // The value becomes expression text: quoted for strings, plain for other types.
    Defer(F, G, GB == bdtString ? QuoteLiteral(F->GetAsString()) : F->GetAsString());
    return;
  }
  switch (GB) {
    case bdtInteger:
      // A value too wide for an int throws here, and AssignValue reports it as kind 5.
      G->SetAsInteger(FieldIntOrRaise(F));
      break;
    case bdtFloat:
    case bdtDatetime:
      G->SetAsFloat(F->GetAsFloat());
      break;
    case bdtString:
      // Blob targets are filled by streaming the source field through memory.
      if (G->GetDataType() == dtBlob) {
        TMemoryStream S;
        F->SaveToStream(S);
        S.SetPosition(0);
        G->LoadFromStream(S);
      } else if (F->GetFieldSchema()->GetIsUniCode() && G->GetFieldSchema()->GetIsUniCode()) {
        G->SetAsWideString(F->GetAsWideString());
      } else {
        G->SetAsString(F->GetAsString());
      }
      break;
    case bdtBoolean:
      G->SetAsBoolean(F->GetAsBoolean());
      break;
    default:
      break;
  }
}

// Queues an expression assignment that Execute applies after all tables have run.
void TVelaDataTransfer::Defer(const Ref<IVelaField>& Source, const Ref<IVelaField>& Target, const std::string& Expr) {
  ExprFieldBuffer.push_back({Source, Target, Expr});
}

// Answer 0 asks for a rollback, 1 and 2 continue, and any other value (such as 3) returns false.
bool TVelaDataTransfer::Answer(uint8_t A) {
  if (A == 0) throw EVelaRollbackException();
  return A == 1 || A == 2;
}

bool TVelaDataTransfer::HandleError(uint8_t Kind, int Code, uint8_t Default, const std::string& Msg,
                                    const TVelaDataTransferContext& Context, const TVelaFieldRule* FR) {
  // The answer starts at the caller's default and OnError may change it.
  uint8_t A = Default;
  if (OnError) OnError(this, Kind, Code, A, Context);
  DebugLog("VelaDataTransfer.Log: " + Msg);
  // For kind 14 only a 0 answer matters; any other answer continues.
  if (Kind == 14) {
    if (A == 0) throw EVelaRollbackException();
    return true;
  }
  if (!Answer(A)) return false;
  // For a must-assign field, a continued error is asked again as kind 10 with default 2; e.g. kind
  // 5 answered 1 and then kind 10 answered 3 gives false.
  if (FR && FR->MustAssign && Kind != 10) {
    uint8_t B = 2;
    if (OnError) OnError(this, 10, -1, B, Context);
    return Answer(B);
  }
  return true;
}

// Context naming both tables and records, with a null value; X may be null.
TVelaDataTransferContext TVelaDataTransfer::RecordContext(TVelaTableRule* TR, const Ref<IVelaRecord>& R,
                                                          const Ref<IVelaRecord>& X) {
  TVelaDataTransferContext C;
  C.SourceTableName = TR->SourceTable->GetName();
  C.TargetTableName = TR->TargetTable->GetName();
  C.SourceRecord = R;
  C.TargetRecord = X;
  C.Value = Variant::Null();
  return C;
}

// Adds the field rule's names and expression, plus the source and target fields when they exist;
// the target field is filled only when a target record is present.
TVelaDataTransferContext TVelaDataTransfer::FieldContext(TVelaTableRule* TR, const Ref<IVelaRecord>& R,
                                                         const Ref<IVelaRecord>& X, const TVelaFieldRule* F) {
  TVelaDataTransferContext C = RecordContext(TR, R, X);
  C.SourceExpr = F->SourceExpr;
  C.TargetFieldName = F->TargetFieldName;
  if (F->SourceFieldIndex >= 0) {
    C.SourceField = R->GetFields(F->SourceFieldIndex);
    C.SourceFieldName = C.SourceField->GetFieldName();
  }
  if (X && F->TargetFieldIndex >= 0) C.TargetField = X->GetFields(F->TargetFieldIndex);
  return C;
}
