/*
 * Builds a standalone model from part of a source model, following a sub-model description. The
 * description is copied through its XML text and rejected if it asks for parameters, SQL scripts,
 * FromSelect or new fields. Each described table then gets a TCut pairing its source table with a
 * result table whose schema keeps only the described fields, with their overrides applied. Rows
 * are chosen by growing each cut's Taken set through foreign keys until nothing changes. The
 * chosen rows are then copied in source order under gmLoad, keeping their IDs.
 */
#include "VelaSubModel.h"

#include <map>
#include <set>

#include "Classes.h"
#include "SysUtils.h"
#include "VelaException.h"
#include "VelaModel.h"
#include "VelaModelBinStreamBuilder.h"
#include "VelaRecord.h"
#include "VelaSubModelUtils.h"
#include "VelaUtils.h"

namespace {

// Per described table: Allowed holds the source rows passing that table's own filter, and Taken
// holds the subset chosen so far. Both are keyed by raw record pointers, which stay valid while
// Source holds its records.
struct TCut {
  TVelaSubModelTableInfo* Info = nullptr;
  Ref<IVelaTable> Source;
  Ref<IVelaTable> Result;
  std::set<IVelaRecord*> Allowed;  // the rows the table's own filter lets in
  std::set<IVelaRecord*> Taken;
};

[[noreturn]] void Unsupported(const std::string& What) {
  RaiseVelaError(Format("子模型描述中的%s不受本引擎支持", What.c_str()), -1);
}

void CheckSupported(const TVelaSubModelInfo& Info) {
  if (Info.Parameters.GetCount() > 0) Unsupported("参数");
  if (Info.PreSQLInfos.GetCount() > 0 || Info.PostSQLInfos.GetCount() > 0) Unsupported("SQL脚本");
  for (int I = 0; I < Info.TableInfos.GetCount(); ++I) {
    TVelaSubModelTableInfo* T = Info.TableInfos.GetItems(I);
    if (!Trim(T->FromSelect).empty()) Unsupported("FromSelect");
    for (int F = 0; F < T->FieldInfos.GetCount(); ++F)
      if (T->FieldInfos.GetItems(F)->IsNewField) Unsupported("新字段");
  }
}

// The settings an override may carry; anything else would be silently lost.
void ApplyOverrides(const Ref<IVelaTableSchema>& Schema, const TVelaSubModelFieldInfo& F) {
  // Any other setting named in UsePropNames raises instead of being dropped from the result
  // schema.
  static const std::set<std::string> Known = {"FieldKind", "DataType", "AliasName", "DisplayName", "Precision",
                                              "StrLength"};
  for (const std::string& Name : VelaSubModelFieldSettingNames())
    if (F.UsePropNames.Contains(Name) && !Known.count(Name)) Unsupported("字段设置" + Name);
  Ref<IVelaFieldSchemas> Fields = Schema->GetFieldSchemas();
  // BuildSchema checks that the field exists before calling here, so Index is never negative.
  const int Index = Fields->IndexOf(F.GetFieldName());
  Ref<IVelaFieldSchema> Field = Fields->GetItems(Index);
  if (F.UsePropNames.Contains("FieldKind") && Field->GetFieldKind() != F.FieldKind)
    Field = Fields->ChangeFieldKind(Index, F.FieldKind);
  if (F.UsePropNames.Contains("DataType") && Field->GetDataType() != F.DataType) Field->SetDataType(F.DataType);
  if (F.UsePropNames.Contains("AliasName")) Field->SetAliasName(F.AliasName);
  if (F.UsePropNames.Contains("DisplayName")) Field->SetDisplayName(F.DisplayName);
  if (F.UsePropNames.Contains("Precision")) Field->SetPrecision(F.Precision);
  if (F.UsePropNames.Contains("StrLength")) Field->SetStrLength(F.GetStrLength());
}

// The source schema with only the described fields, the overrides applied.
void BuildSchema(const TCut& Cut, const Ref<IVelaTableSchema>& Schema) {
  // The source schema is copied through a stream round trip, so deleting fields and applying
  // overrides never touch the source.
  TMemoryStream S;
  TVelaTableSchemaStreamBuilder::SaveToStream(S, Cut.Source->GetTableSchema());
  S.SetPosition(0);
  TVelaTableSchemaStreamBuilder::LoadFromStream(S, Schema);
  Schema->SetName(Cut.Info->GetResultTable());
  Ref<IVelaFieldSchemas> Fields = Schema->GetFieldSchemas();
  // Deletes from the end so the indexes still to be checked do not shift.
  for (int I = Fields->GetCount() - 1; I >= 0; --I)
    if (Cut.Info->FieldInfos.IndexOf(Fields->GetItems(I)->GetFieldName()) < 0) Fields->Delete(I);
  for (int I = 0; I < Cut.Info->FieldInfos.GetCount(); ++I) {
    TVelaSubModelFieldInfo* F = Cut.Info->FieldInfos.GetItems(I);
    // A described field missing from the source table raises before any override is tried.
    if (Fields->IndexOf(F->GetFieldName()) < 0)
      RaiseVelaError(Format("表[%s]没有字段[%s]", Cut.Info->GetTableName().c_str(), F->GetFieldName().c_str()), -1);
    ApplyOverrides(Schema, *F);
  }
  if (Cut.Info->DiscardMacroDefs) Schema->GetCustomMacroDefs()->Clear();
}

// The copy keeps the record's ID whatever keys its table has: the copied
// records that refer to it name it by that ID, and the caller finds by it
// the record the copy was cut from. To is not in its table yet.
void CopyRecord(const Ref<IVelaRecord>& From, const Ref<IVelaRecord>& To) {
  auto* Src = dynamic_cast<TVelaRecord*>(From.get());
  auto* Dst = dynamic_cast<TVelaRecord*>(To.get());
  // The ID is copied only when both sides are TVelaRecord.
  if (Src && Dst) Dst->FID = Src->FID;
  for (int I = 0; I < To->GetFieldCount(); ++I) {
    Ref<IVelaField> D = To->GetFields(I);
    Ref<IVelaField> S = From->FindField(D->GetFieldName());
    if (!S) continue;
    const TVelaFieldKind DK = D->GetFieldKind();
    // Calculated fields hold no value of their own and are computed on read.
    if (DK == fkCalc) continue;
    if (DK == fkNestedTable) {
      // Nested rows are copied one by one through the same routine, so their IDs and kinds follow
      // the same rules.
      Ref<IVelaTable> SN = S->GetAsTable(), DN = D->GetAsTable();
      if (!SN || !DN) continue;
      for (int R = 0; R < SN->GetRecordCount(); ++R) {
        Ref<IVelaRecord> Src = SN->GetRecords(R);
        Ref<IVelaRecord> Rec = DN->NewRecord();
        CopyRecord(Src, Rec);
        DN->Append(Rec);
      }
      continue;
    }
    if (DK == fkPrimaryKey) {
      // A primary key takes the source record's ID, so the copy's key and ID agree when the table
      // checks them on append.
      D->SetAsInteger(From->GetID());
    } else if (DK == S->GetFieldKind() && DK != fkExpr) {
      if (S->GetDataIsNull())
        D->SetDataIsNull(true);
      else
        D->Assign(S);
    } else if (S->GetFieldKind() == fkExpr && S->GetExpression().empty()) {
      D->SetIsNull(true);
    } else {
      // An expression field made text carries its expression, a calculated
      // one its value.
      AssignFieldValue(S, D, false, true);
    }
  }
}

// The index of the described table whose source is the master of FieldName.
int MasterCut(const std::vector<TCut>& Cuts, const TCut& Cut, const std::string& FieldName, int& FieldIndex) {
  Ref<IVelaFieldSchema> F = Cut.Source->GetTableSchema()->GetFieldSchemas()->Find(FieldName);
  Ref<IVelaForeignKeyFieldSchema> FK;
  // Raises unless the named field is a foreign key in the source schema.
  if (!F || !Supports(F, FK) || F->GetFieldKind() != fkForeignKey)
    RaiseVelaError(Format("表[%s]的字段[%s]不是外键", Cut.Info->GetTableName().c_str(), FieldName.c_str()), -1);
  FieldIndex = F->GetIndex();
  Ref<IVelaTableSchema> Master = FK->GetMasterTableSchema();
  for (size_t I = 0; I < Cuts.size(); ++I)
    if (Master && Cuts[I].Source->GetTableSchema().get() == Master.get()) return int(I);
  return -1;
}

}  // namespace

Ref<IVelaModel> CreateVelaSubModel(TVelaModel& Source, const Ref<IVelaSubModelInfo>& AInfo) {
  if (!AInfo) RaiseVelaError("子模型描述为空", -1);
  std::string Text;
  // The caller's description is read through its XML text into an engine-side info object.
  AInfo->SaveToXMLText(Text);
  Ref<TVelaSubModelInfo> Info = MakeRef<TVelaSubModelInfo>(Source.GetKexEngine());
  Info->LoadFromXMLText(Text);
  CheckSupported(*Info);

  std::vector<TCut> Cuts(size_t(Info->TableInfos.GetCount()));
  for (size_t I = 0; I < Cuts.size(); ++I) {
    TCut& C = Cuts[I];
    C.Info = Info->TableInfos.GetItems(int(I));
    C.Source = Source.FindTable(C.Info->GetDatabaseName(), C.Info->GetTableName());
    if (!C.Source)
      RaiseVelaError(Format("数据表[%s.%s]不存在", C.Info->GetDatabaseName().c_str(), C.Info->GetTableName().c_str()),
                     -1);
    Ref<IVelaRecordList> Rows = C.Source->CreateRecordList(C.Info->GetFilter());
    // Only pointers are kept. Allowed bounds every later growth, so no row outside a table's own
    // filter is ever taken.
    for (int R = 0; R < Rows->GetCount(); ++R) C.Allowed.insert(Rows->GetRecords(R).get());
  }

  Ref<IVelaModel> Result(MakeRef<TVelaModel>(false, Source.GetKexEngine()).get());
  Result->SetName(Source.GetName());
  for (TCut& C : Cuts) {
    // Result databases are created on first use by name, so several tables can share one.
    Ref<IVelaDatabase> Db = Result->Find(C.Info->GetResultDatabase());
    if (!Db) {
      Db = Result->New(C.Info->GetResultDatabase(), "");
      Result->Add(Db);
    }
    // The table is built with its schema before being added to its database.
    C.Result = Db->GetTables()->New(C.Source->GetTableKind());
    BuildSchema(C, C.Result->GetTableSchema());
    Db->GetTables()->Add(C.Result);
  }

  // The rows: the first table's filter, then whatever the key lists tie to
  // rows already taken, until no table grows.
  if (!Cuts.empty()) Cuts[0].Taken = Cuts[0].Allowed;
  // Taken only grows, and every insert draws from a finite Allowed set, so the loop ends. For
  // example, if table B names A's key in FilterByMasterFieldNames, a pass adds the allowed B rows
  // whose master is a taken A row, and the next pass finds nothing new.
  for (bool Grew = true; Grew;) {
    Grew = false;
    for (TCut& C : Cuts) {
      for (int N = 0; N < C.Info->FilterByMasterFieldNames.GetCount(); ++N) {
        int Field = -1;
        const int M = MasterCut(Cuts, C, C.Info->FilterByMasterFieldNames.GetItems()[size_t(N)], Field);
        if (M < 0) continue;
        for (IVelaRecord* R : C.Allowed) {
          if (C.Taken.count(R)) continue;
          Ref<IVelaRecord> Master = R->GetMasterRecord(Field);
          if (Master && Cuts[size_t(M)].Taken.count(Master.get())) Grew |= C.Taken.insert(R).second;
        }
      }
      for (int N = 0; N < C.Info->FilterMasterFieldNames.GetCount(); ++N) {
        int Field = -1;
        const int M = MasterCut(Cuts, C, C.Info->FilterMasterFieldNames.GetItems()[size_t(N)], Field);
        if (M < 0) continue;
        TCut& MC = Cuts[size_t(M)];
        // Works on a snapshot, because MC is C itself when a table refers to itself, and inserts
        // would otherwise land in the set being walked.
        std::vector<IVelaRecord*> Taken(C.Taken.begin(), C.Taken.end());
        for (IVelaRecord* R : Taken) {
          Ref<IVelaRecord> Master = R->GetMasterRecord(Field);
          if (Master && MC.Allowed.count(Master.get())) Grew |= MC.Taken.insert(Master.get()).second;
        }
      }
    }
  }

  // In gmLoad, table changes skip the expression refresh and observer calls. gmRuntime is set only
  // after all rows are in.
  Result->SetMode(gmLoad);
  for (TCut& C : Cuts)
    for (int R = 0; R < C.Source->GetRecordCount(); ++R) {
      Ref<IVelaRecord> Src = C.Source->GetRecords(R);
      // Source order is kept; Taken only tests membership.
      if (!C.Taken.count(Src.get())) continue;
      Ref<IVelaRecord> Rec = C.Result->NewRecord();
      // On append, a keyed table reads the ID back from the primary key cell. A keyless one keeps
      // the copied ID unless it is 0 or already held, in which case a new one is taken.
      CopyRecord(Src, Rec);
      C.Result->Append(Rec);
    }
  Result->SetMode(gmRuntime);
  return Result;
}
