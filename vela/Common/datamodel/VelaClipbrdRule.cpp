/*
 * Copies rows of a model table, together with the nested and related tables that a clipboard rule
 * names, into a block of bytes, and pastes such a block back into a table through a data transfer.
 * A rule holds tables, each with field entries. Prepare binds them to a model's schemas, and the
 * rule then yields both the sub-model description used on copy and the transfer rule used on
 * paste. A copy cuts a sub-model and loads its schema into a fresh model, with expression and
 * calculated fields turned into plain data. It then fills that model with the records, writes its
 * snapshot followed by the rule's XML, and puts the bytes on a replaceable process-wide clipboard.
 * A paste loads the snapshot and rule back into a model and transfers it into the target table's
 * model, while references to records left out of the copy are kept in process-wide state for a
 * paste of the very same snapshot bytes.
 */
#include "VelaClipbrdRule.h"

#include <algorithm>
#include <map>

#include "LumenXMLUtils.h"
#include "SysUtils.h"
#include "VelaEngineUtils.h"
#include "VelaModelBinStreamBuilder.h"
#include "VelaUtils.h"

// ===========================================================================
// Clipboard layer

void TVelaMemoryClipboard::Put(const std::string& Name, const std::string& Bytes) {
  // Each put replaces everything: both the named blocks and the plain text go, so at most one
  // named block is held at a time, and an empty Name leaves the clipboard empty.
  FData.clear();
  FText.clear();
  if (!Name.empty()) FData[Name] = Bytes;
}

bool TVelaMemoryClipboard::HasFormat(const std::string& Name) { return FData.count(Name) > 0; }

bool TVelaMemoryClipboard::Read(const std::string& Name, std::string& Bytes) {
  auto It = FData.find(Name);
  if (It == FData.end()) return false;
  Bytes = It->second;
  return true;
}

// Plain text replaces any named block; HasFormat is then false for every name.
void TVelaMemoryClipboard::PutText(const std::string& Text) {
  FData.clear();
  FText = Text;
}

bool TVelaMemoryClipboard::ReadText(std::string& Text) {
  // Empty text counts as no text at all.
  if (FText.empty()) return false;
  Text = FText;
  return true;
}

namespace {

std::shared_ptr<TVelaClipboard>& ClipboardSlot() {
  // Starts as an in-memory clipboard, so copy and paste work within the process before any other
  // clipboard is set.
  static std::shared_ptr<TVelaClipboard> Slot = std::make_shared<TVelaMemoryClipboard>();
  return Slot;
}

}  // namespace

TVelaClipboard& VelaClipboard() { return *ClipboardSlot(); }

void SetVelaClipboard(std::shared_ptr<TVelaClipboard> Clipboard) {
  // A null argument puts back a fresh, empty in-memory clipboard rather than leaving the slot
  // empty, so VelaClipboard can always dereference it; whatever the old clipboard held is not
  // carried over.
  ClipboardSlot() = Clipboard ? std::move(Clipboard) : std::make_shared<TVelaMemoryClipboard>();
}

// Builds a MIME type naming the format: ASCII letters, digits and "_", "-", "." pass through,
// every other byte becomes "%" and two uppercase hex digits. Example: "Vela_db_T 1" gives
// "application/x-vela-rows;name=Vela_db_T%201"; an empty name gives an empty string.
std::string VelaClipbrdMimeType(const std::string& FormatName) {
  if (FormatName.empty()) return std::string();
  static const char* Hex = "0123456789ABCDEF";
  std::string Out = "application/x-vela-rows;name=";
  for (unsigned char C : FormatName) {
    // The range check keeps the bytes of multi-byte UTF-8 characters out of isalnum's letters, so
    // such bytes are always escaped.
    if (std::isalnum(C) && C < 0x80) {
      Out += char(C);
    } else if (C == '_' || C == '-' || C == '.') {
      Out += char(C);
    } else {
      Out += '%';
      Out += Hex[C >> 4];
      Out += Hex[C & 15];
    }
  }
  return Out;
}

// ===========================================================================
// Rules

TVelaClipbrdField* TVelaClipbrdFields::GetItem(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < GetCount(), "clipboard field index out of range");
  return FItems[size_t(Index)].get();
}

// An Index outside 0..Count-1 appends; any other Index inserts before the item there. The list
// owns the new item and hands back a pointer to it.
TVelaClipbrdField* TVelaClipbrdFields::Add(int Index) {
  auto Item = std::make_unique<TVelaClipbrdField>();
  TVelaClipbrdField* Result = Item.get();
  if (Index < 0 || Index >= GetCount())
    FItems.push_back(std::move(Item));
  else
    FItems.insert(FItems.begin() + Index, std::move(Item));
  return Result;
}

TVelaClipbrdField* TVelaClipbrdFields::FindByName(const std::string& Name) const {
  // Compared ignoring case and the first match wins; names are compared as written, so an entry
  // "&X" does not match "X".
  for (auto& F : FItems)
    if (SameText(F->GetFieldName(), Name)) return F.get();
  return nullptr;
}

// A new table takes every field through a single wildcard entry.
TVelaClipbrdTable::TVelaClipbrdTable() { Fields.Add()->SetFieldName("*"); }

// Binds the entries to Model: resolves the database, table and schema, raising on an unknown name,
// and recomputes each entry's flags and the wildcard exclusions from scratch, so it can run again
// after the entries change. BuildSubModelInfo and BuildDataTransferRule rely on these results.
void TVelaClipbrdTable::Prepare(const Ref<IVelaModel>& Model) {
  Ref<IVelaDatabase> Db = Model->Find(FDatabaseName);
  if (!Db) RaiseVelaErrorFmt(-1, "非法数据库名[%s]", FDatabaseName.c_str());
  Ref<IVelaTable> Table = Db->GetTables()->Find(FTableName);
  if (!Table) RaiseVelaErrorFmt(-1, "非法表名[%s]", FTableName.c_str());
  Schema = Table->GetTableSchema();
  Fields.HasWildcard = false;
  Fields.Excluded.clear();
  for (int I = 0; I < Fields.GetCount(); ++I) {
    TVelaClipbrdField* F = Fields.GetItem(I);
    const std::string& Name = F->GetFieldName();
    F->IsWildcard = !Name.empty() && Name[0] == '*';
    F->IsNestedTable = false;
    F->FieldSchema = nullptr;
    if (F->IsWildcard) {
      Fields.HasWildcard = true;
      std::string Text = Name;
      // Exclusions may be separated by ";": "*-[A;B]" becomes "*-[A,B]" and appends A and B to
      // Excluded; several wildcard entries add to the same list.
      std::replace(Text.begin(), Text.end(), ';', ',');
      ParseAllFieldsExcept(Text, Fields.Excluded);
      continue;
    }
    // A leading "&" is not part of the schema name, so "&Price" looks up Price. Any non-wildcard
    // name not in the schema, the empty one included, raises.
    F->FieldSchema = Schema->GetFieldSchemas()->Find(!Name.empty() && Name[0] == '&' ? Name.substr(1) : Name);
    if (!F->FieldSchema) RaiseVelaErrorFmt(-1, "字段名称[%s]非法", Name.c_str());
    F->IsNestedTable = F->FieldSchema->GetFieldKind() == fkNestedTable;
  }
}

// Replaces this table's settings and entries from one ClipbrdTable element. HasVersion false marks
// XML without a Version element, whose master field name lists use ";" and are turned into
// ","-separated lists here.
void TVelaClipbrdTable::ReadFromXML(const Ref<IXMLNode>& Node, bool HasVersion) {
  SetRaw(ReadXMLChildStr(Node, "a:DatabaseName", ""), ReadXMLChildStr(Node, "a:TableName", ""),
         ReadXMLChildStr(Node, "a:Filter", ""));
  std::string ByMaster = ReadXMLChildStr(Node, "a:FilterByMasterFieldNames", "");
  std::string Master = ReadXMLChildStr(Node, "a:FilterMasterFieldNames", "");
  if (!HasVersion) {
    std::replace(ByMaster.begin(), ByMaster.end(), ';', ',');
    std::replace(Master.begin(), Master.end(), ';', ',');
  }
  SetFilterByMasterFieldNames(ByMaster);
  SetFilterMasterFieldNames(Master);
  // Absent elements read as the defaults that WriteToXML leaves out, so a write followed by a read
  // keeps every value.
  IgnoreDetailRecordWhenOverride = ReadXMLChildBool(Node, "a:IgnoreDetailRecordWhenOverride", false);
  const int32_t Mode = ReadXMLChildInt(Node, "a:TransferMode", 0);
  // TransferMode is kept in one byte; a value outside 0..255 raises instead of being cut down.
  if (Mode < 0 || Mode > 255) RaiseVelaErrorFmt(-1, "复制规则的TransferMode[%d]非法", Mode);
  TransferMode = uint8_t(Mode);
  // The entries are cleared, the default wildcard too, so a table without c:Fields ends with no
  // entries at all.
  Fields.Clear();
  Ref<IXMLNode> FieldsNode = Node->GetChildNodes()->FindNode("c:Fields");
  if (!FieldsNode) return;
  Ref<IXMLNodeList> Children = FieldsNode->GetChildNodes();
  for (int32_t I = 0; I < Children->GetCount(); ++I) {
    Ref<IXMLNode> C = Children->GetNode(I);
    // Only element children become entries; text and comment nodes are skipped.
    if (C->GetNodeType() != ntElement) continue;
    TVelaClipbrdField* F = Fields.Add();
    F->SetFieldName(ReadXMLChildStr(C, "a:FieldName", ""));
    F->IsMatchKey = ReadXMLChildBool(C, "a:IsMatchKey", false);
    // Import and override default to true and match key to false, the same defaults WriteToXML
    // uses.
    F->IsImportField = ReadXMLChildBool(C, "a:IsImportField", true);
    F->IsOverrideField = ReadXMLChildBool(C, "a:IsOverrideField", true);
  }
}

// Writes only the values that differ from their defaults, but always writes c:Fields, even when
// there are no entries.
void TVelaClipbrdTable::WriteToXML(const Ref<IXMLNode>& Node) {
  WriteXMLChildStr(Node, "a:DatabaseName", FDatabaseName, "");
  WriteXMLChildStr(Node, "a:TableName", FTableName, "");
  WriteXMLChildStr(Node, "a:Filter", FFilter, "");
  WriteXMLChildStr(Node, "a:FilterByMasterFieldNames", GetFilterByMasterFieldNames(), "");
  WriteXMLChildStr(Node, "a:FilterMasterFieldNames", GetFilterMasterFieldNames(), "");
  WriteXMLChildBool(Node, "a:IgnoreDetailRecordWhenOverride", IgnoreDetailRecordWhenOverride, false);
  WriteXMLChildInt(Node, "a:TransferMode", TransferMode, 0);
  Ref<IXMLNode> FieldsNode = Node->AddChild("c:Fields");
  for (int I = 0; I < Fields.GetCount(); ++I) {
    TVelaClipbrdField* F = Fields.GetItem(I);
    Ref<IXMLNode> C = FieldsNode->AddChild("o:Field");
    WriteXMLChildStr(C, "a:FieldName", F->GetFieldName(), "");
    WriteXMLChildBool(C, "a:IsMatchKey", F->IsMatchKey, false);
    WriteXMLChildBool(C, "a:IsImportField", F->IsImportField, true);
    WriteXMLChildBool(C, "a:IsOverrideField", F->IsOverrideField, true);
  }
}

TVelaClipbrdTable* TVelaClipbrdTables::GetItem(int Index) const {
  // Unlike the fields list, a bad index raises a Vela error here rather than asserting.
  if (Index < 0 || Index >= GetCount()) RaiseVelaErrorFmt(-1, "复制规则的表下标[%d]越界", Index);
  return FItems[size_t(Index)].get();
}

TVelaClipbrdTable* TVelaClipbrdTables::Add(int Index) {
  auto Item = std::make_unique<TVelaClipbrdTable>();
  TVelaClipbrdTable* Result = Item.get();
  if (Index < 0 || Index >= GetCount())
    FItems.push_back(std::move(Item));
  else
    FItems.insert(FItems.begin() + Index, std::move(Item));
  return Result;
}

// Both names are compared ignoring case; the first match wins.
TVelaClipbrdTable* TVelaClipbrdTables::Find(const std::string& DatabaseName, const std::string& TableName) const {
  for (auto& T : FItems)
    if (SameText(T->GetDatabaseName(), DatabaseName) && SameText(T->GetTableName(), TableName)) return T.get();
  return nullptr;
}

// A new rule has one table, so GetMainTable succeeds before any XML is read.
TVelaClipbrdRule::TVelaClipbrdRule() { Tables.Add(); }

// The main table is the first one; the copy's filter and the paste's main-table checks go through
// it.
TVelaClipbrdTable* TVelaClipbrdRule::GetMainTable() const {
  // Rules come from setting files and clipboard blocks.
  if (Tables.GetCount() == 0) RaiseVelaError("复制规则没有表", -1);
  return Tables.GetItem(0);
}

// FileName is a file path; the file is loaded and read as a whole rule.
void TVelaClipbrdRule::LoadFromXMLText(const std::string& FileName) {
  Ref<IXMLDocument> Doc = LoadXMLDocumentFile(FileName);
  ReadFromXML(Doc->GetDocumentElement());
}

void TVelaClipbrdRule::LoadFromStream(TStream& Stream) {
  std::string Text = Stream.ReadToEnd();
  // A clipboard block may be longer than what was written into it.
  const size_t End = Text.find("</ClipbrdRule>");
  // Cutting just after the first closing root tag drops trailing bytes that would spoil the XML;
  // text without the tag is parsed as it is.
  if (End != std::string::npos) Text.resize(End + std::string("</ClipbrdRule>").size());
  Ref<IXMLDocument> Doc = NewXMLDocument(false, true);
  Doc->SetXML(Text);
  ReadFromXML(Doc->GetDocumentElement());
}

// The root must be named exactly ClipbrdRule. All tables are cleared first, so a rule without
// c:ClipbrdTables ends with none, and GetMainTable then raises.
void TVelaClipbrdRule::ReadFromXML(const Ref<IXMLNode>& Node) {
  if (!Node || Node->GetName() != "ClipbrdRule") RaiseVelaError("复制规则的XML根元素不是ClipbrdRule", -1);
  ClipbrdName = ReadXMLChildStr(Node, "a:ClipbrdName", "");
  // The mere presence of a Version element decides how the tables' master field name lists are
  // read.
  const bool HasVersion = Node->GetChildNodes()->FindNode("a:Version") != nullptr;
  Tables.Clear();
  Ref<IXMLNode> TablesNode = Node->GetChildNodes()->FindNode("c:ClipbrdTables");
  if (!TablesNode) return;
  Ref<IXMLNodeList> Children = TablesNode->GetChildNodes();
  for (int32_t I = 0; I < Children->GetCount(); ++I) {
    Ref<IXMLNode> C = Children->GetNode(I);
    if (C->GetNodeType() == ntElement) Tables.Add()->ReadFromXML(C, HasVersion);
  }
}

void TVelaClipbrdRule::SaveToStream(TStream& Stream) {
  Ref<IXMLDocument> Doc = NewXMLDocument(true, true);
  // The root declares the a, c and o prefixes that the WriteToXML methods use for values,
  // collections and objects.
  Doc->SetXML("<ClipbrdRule xmlns:a=\"attribute\" xmlns:c=\"collection\" xmlns:o=\"object\"/>");
  WriteToXML(Doc->GetDocumentElement());
  Doc->SaveToStream(&Stream);
}

void TVelaClipbrdRule::WriteToXML(const Ref<IXMLNode>& Node) {
  WriteXMLChildStr(Node, "a:ClipbrdName", ClipbrdName, "");
  // Written only when GetVersion is not empty; its presence tells ReadFromXML that the lists use
  // ",".
  WriteXMLChildStr(Node, "a:Version", GetVersion(), "");
  Ref<IXMLNode> TablesNode = Node->AddChild("c:ClipbrdTables");
  for (int I = 0; I < Tables.GetCount(); ++I) Tables.GetItem(I)->WriteToXML(TablesNode->AddChild("o:ClipbrdTable"));
}

// Every table must resolve in Model; the first failure raises and leaves the tables after it
// unprepared.
void TVelaClipbrdRule::PrepareTables(const Ref<IVelaModel>& Model) {
  if (Tables.GetCount() == 0) RaiseVelaError("复制规则没有表", -1);
  for (int I = 0; I < Tables.GetCount(); ++I) Tables.GetItem(I)->Prepare(Model);
}

namespace {

// Case-insensitive membership, used against the wildcard exclusions.
bool InList(const std::vector<std::string>& L, const std::string& Name) {
  return std::any_of(L.begin(), L.end(), [&](const std::string& E) { return SameText(E, Name); });
}

}  // namespace

// Describes the sub-model that a copy is cut from: for each rule table, its filter, its
// master-field links and the fields to carry. It needs RefModel and prepares the tables against
// it. Fields come in this order: named entries, then, with a wildcard, every schema field neither
// named nor excluded, then the primary key, each at most once.
Ref<TVelaSubModelInfo> TVelaClipbrdRule::BuildSubModelInfo() {
  if (!RefModel) RaiseVelaError("请选择参考模型", -1);
  PrepareTables(RefModel);
  Ref<TVelaSubModelInfo> Info = MakeRef<TVelaSubModelInfo>(RefModel->GetKexEngine());
  for (int I = 0; I < Tables.GetCount(); ++I) {
    TVelaClipbrdTable* T = Tables.GetItem(I);
    TVelaSubModelTableInfo* TI = Info->TableInfos.Add(T->GetDatabaseName(), T->GetTableName());
    TI->DiscardMacroDefs = true;
    TI->FilterByMasterFieldNames.SetText(T->GetFilterByMasterFieldNames());
    TI->FilterMasterFieldNames.SetText(T->GetFilterMasterFieldNames());
    TI->SetFilter(T->GetFilter());
    // IndexOf makes a repeated name a no-op, so the primary key or a field named twice is added
    // only once.
    auto AddField = [&](const std::string& Name) {
      if (TI->FieldInfos.IndexOf(Name) >= 0) return;
      TVelaSubModelFieldInfo* F = TI->FieldInfos.Add(Name);
      Ref<IVelaFieldSchema> S = T->Schema->GetFieldSchemas()->Find(Name);
      const TVelaFieldKind Kind = S->GetFieldKind();
      // Example: an expression field becomes normal text data, and a calculated integer field
      // becomes normal integer data; UsePropNames lists FieldKind and DataType as the properties
      // this info sets.
      if (Kind == fkExpr || Kind == fkCalc || Kind == fkNullExprData) {
        // The copy carries plain data.
        F->FieldKind = fkNormalData;
        F->DataType = Kind == fkExpr ? dtText : S->GetDataType();
        F->UsePropNames.Add("FieldKind");
        F->UsePropNames.Add("DataType");
      }
    };
    for (int J = 0; J < T->Fields.GetCount(); ++J) {
      TVelaClipbrdField* F = T->Fields.GetItem(J);
      if (F->IsWildcard) continue;
      const std::string& N = F->GetFieldName();
      // Names keep their "&" in the rule but not in the sub-model.
      AddField(N[0] == '&' ? N.substr(1) : N);
    }
    if (T->Fields.HasWildcard) {
      Ref<IVelaFieldSchemas> Fs = T->Schema->GetFieldSchemas();
      for (int J = 0; J < Fs->GetCount(); ++J) {
        const std::string N = Fs->GetItems(J)->GetFieldName();
        if (!T->Fields.FindByName(N) && !InList(T->Fields.Excluded, N)) AddField(N);
      }
    }
    // The key is always carried, since CopyRecords writes each record's ID into it.
    if (T->Schema->GetPrimaryKeyFieldIndex() != -1) AddField(T->Schema->GetPrimaryKey());
  }
  return Info;
}

// Builds the rule that pastes a block: each rule table maps to the same database and table name on
// both sides. The caller owns the returned object.
TVelaDataTransferRule* TVelaClipbrdRule::BuildDataTransferRule() {
  if (!RefModel) RaiseVelaError("请选择参考模型", -1);
  PrepareTables(RefModel);
  auto Result = std::make_unique<TVelaDataTransferRule>();
  // Pair makes a source and a target with one name, a table rule joining them, and that rule's
  // single record rule, where the field rules go.
  auto Pair = [&](const std::string& Db, const std::string& Table) {
    TVelaSourceTable* S = Result->SourceTables.Add();
    S->DatabaseName = Db;
    S->TableName = Table;
    TVelaTargetTable* T = Result->TargetTables.Add();
    T->DatabaseName = Db;
    T->TableName = Table;
    TVelaTableRule* R = Result->TableRules.Add();
    R->SourceTable = S;
    R->TargetTable = T;
    R->RecordRules.Add();
    return R;
  };
  for (int I = 0; I < Tables.GetCount(); ++I) {
    TVelaClipbrdTable* CT = Tables.GetItem(I);
    TVelaTableRule* R = Pair(CT->GetDatabaseName(), CT->GetTableName());
    R->SourceTable->IgnoreDetailRecordWhenOverride = CT->IgnoreDetailRecordWhenOverride;
    R->TargetTable->TransMode = CT->TransferMode;
    for (int J = 0; J < CT->Fields.GetCount(); ++J) {
      TVelaClipbrdField* F = CT->Fields.GetItem(J);
      // Nested-table entries get table rules of their own below, not field rules.
      if (F->IsNestedTable) continue;
      TVelaFieldRule* FR = R->RecordRules.GetItem(0)->FieldRules.Add();
      const std::string& N = F->GetFieldName();
      // The source keeps the name as written, "&" included, while the target name drops it; a
      // wildcard entry passes its text unchanged to both, e.g. "*-[A,B]".
      FR->SourceExpr = N;
      FR->TargetFieldName = N[0] == '&' ? N.substr(1) : N;
      FR->IsMatchKey = F->IsMatchKey;
      FR->IsImportField = F->IsImportField;
      FR->IsOverrideField = F->IsOverrideField;
    }
    std::vector<std::string> Nested;
    // With a wildcard, every nested-table field of the schema is pasted unless its name or its
    // alias is excluded; without one, only the nested tables named by an entry are pasted.
    if (CT->Fields.HasWildcard) {
      Ref<IVelaFieldSchemas> Fs = CT->Schema->GetFieldSchemas();
      for (int J = 0; J < Fs->GetCount(); ++J) {
        Ref<IVelaFieldSchema> S = Fs->GetItems(J);
        if (S->GetFieldKind() == fkNestedTable && !InList(CT->Fields.Excluded, S->GetFieldName()) &&
            !InList(CT->Fields.Excluded, S->GetAliasName()))
          Nested.push_back(S->GetFieldName());
      }
    } else {
      for (int J = 0; J < CT->Fields.GetCount(); ++J)
        if (CT->Fields.GetItem(J)->IsNestedTable) Nested.push_back(CT->Fields.GetItem(J)->FieldSchema->GetFieldName());
    }
    for (const std::string& N : Nested) {
      // A nested table is addressed as table name, ".", field name, e.g. "Orders.Lines", and takes
      // all its fields.
      TVelaTableRule* NR = Pair(CT->GetDatabaseName(), CT->GetTableName() + "." + N);
      TVelaFieldRule* FR = NR->RecordRules.GetItem(0)->FieldRules.Add();
      FR->TargetFieldName = "*";
      FR->IsImportField = true;
    }
  }
  // The main table's source and the sources of its master tables may not be ignored by the
  // transfer; when Main is not in RefModel, none are marked.
  Ref<IVelaTable> Main = RefModel->FindTable(GetDatabaseName(), GetTableName());
  for (int I = 0; Main && I < Result->SourceTables.GetCount(); ++I) {
    TVelaSourceTable* S = Result->SourceTables.GetItem(I);
    if ((SameText(S->DatabaseName, GetDatabaseName()) && SameText(S->TableName, GetTableName())) ||
        Main->GetTableSchema()->IsMasterTable(S->DatabaseName + "." + S->TableName))
      S->AllowIgnore = false;
  }
  return Result.release();
}

// ===========================================================================
// Copy and paste

namespace {

// The block's records by the sub-model's records they were made from.
using TCopies = std::map<IVelaRecord*, Ref<IVelaRecord>>;

// Appends to To a copy of every record of From, recursing into nested tables, and notes each pair
// in Copies. Fields are matched by name, so a field the source lacks keeps the new record's value,
// and calculated fields are skipped.
void CopyRecords(const Ref<IVelaTable>& From, const Ref<IVelaTable>& To, TCopies& Copies) {
  for (int R = 0; R < From->GetRecordCount(); ++R) {
    Ref<IVelaRecord> Src = From->GetRecords(R);
    Ref<IVelaRecord> Rec = To->NewRecord();
    Copies[Src.get()] = Rec;
    for (int I = 0; I < Rec->GetFieldCount(); ++I) {
      Ref<IVelaField> D = Rec->GetFields(I);
      Ref<IVelaField> S = Src->FindField(D->GetFieldName());
      if (!S || D->GetFieldKind() == fkCalc) continue;
      // The primary key takes the source's ID, so the block keeps the sub-model's record IDs,
      // which LinkMasters relies on.
      if (D->GetFieldKind() == fkPrimaryKey)
        D->SetAsInteger(Src->GetID());
      else if (S->GetFieldKind() == fkExpr && S->GetExpression().empty())
        D->SetIsNull(true);  // no expression travels as no text, not as empty text
      else if (D->GetFieldKind() != fkNestedTable)
        AssignFieldValue(S, D, false, true);
    }
    // Nested records are copied after the append, into the new record's own nested table, so
    // Copies covers them too.
    To->Append(Rec);
    for (int I = 0; I < Rec->GetFieldCount(); ++I)
      if (Rec->GetFields(I)->GetFieldKind() == fkNestedTable)
        if (Ref<IVelaField> S = Src->FindField(Rec->GetFields(I)->GetFieldName()))
          if (S->GetAsTable()) CopyRecords(S->GetAsTable(), Rec->GetFields(I)->GetAsTable(), Copies);
  }
}

// A reference of a copied record to a record that did not come along: the
// copy's record and field, and the record named in the copied-from model.
struct TOutsideRef {
  Ref<IVelaRecord> Copy;
  int Field;
  Ref<IVelaRecord> Master;
};

// The keys of the block's records. A record of a table without a primary
// key gets a new ID in the block, so a key to one that came along is set to
// its copy's ID. A key to a record that did not come along is noted with
// the record it names; where its value would name a record of the block
// (which numbers keyless tables afresh), the block holds no value.
// Source: the table of the copied-from model that Sub was cut from (the
// sub-model keeps its records' IDs), nil when there is none. Its records are
// the user's: they are read by index, so that they get no field objects.
void LinkMasters(const Ref<IVelaTable>& Sub, const Ref<IVelaTable>& Source, const TCopies& Copies,
                 std::vector<TOutsideRef>& Outside) {
  Ref<IVelaFieldSchemas> Fields = Sub->GetTableSchema()->GetFieldSchemas();
  Ref<IVelaFieldSchemas> SourceFields = Source ? Source->GetTableSchema()->GetFieldSchemas() : nullptr;
  struct TKey {
    int Index;        // in Sub
    int CopyIndex;    // in the block
    int SourceIndex;  // in Source, -1 without
    bool Keyless;     // the master table has no primary key
  };
  std::vector<TKey> Keys;
  std::vector<int> Nested;
  // The first pass over the schema collects the nested-table fields to recurse into and the
  // foreign keys, each with its index in Source (-1 when Source lacks the field or is nil).
  for (int I = 0; I < Fields->GetCount(); ++I) {
    Ref<IVelaFieldSchema> F = Fields->GetItems(I);
    Ref<IVelaForeignKeyFieldSchema> Fk;
    if (F->GetFieldKind() == fkNestedTable) {
      Nested.push_back(I);
    } else if (F->GetFieldKind() == fkForeignKey && Supports(F, Fk)) {
      Ref<IVelaTableSchema> Master = Fk->GetMasterTableSchema();
      Keys.push_back({I, -1, SourceFields ? SourceFields->IndexOf(F->GetFieldName()) : -1,
                      Master && Master->GetPrimaryKey().empty()});
    }
  }
  for (int R = 0; R < Sub->GetRecordCount(); ++R) {
    Ref<IVelaRecord> Src = Sub->GetRecords(R);
    auto Copy = Copies.find(Src.get());
    if (Copy == Copies.end()) continue;
    Ref<IVelaRecord> Orig = Source ? Source->FindByID(Src->GetID()) : nullptr;
    for (TKey& K : Keys) {
      if (Src->GetIsNullOf(K.Index)) continue;
      // The block field's index is looked up by name once, at the first non-null key.
      if (K.CopyIndex < 0)
        K.CopyIndex = Copy->second->GetTable()->GetTableSchema()->GetFieldSchemas()->IndexOf(
            Fields->GetItems(K.Index)->GetFieldName());
      Ref<IVelaRecord> M = Src->GetMasterRecord(K.Index);
      auto MasterCopy = M ? Copies.find(M.get()) : Copies.end();
      // For a copied master, a keyed master kept its ID in the block, so the value already fits,
      // while a keyless one was numbered afresh. Example: a master with ID 7 in the sub-model,
      // copied as block ID 2, sets the key to 2.
      if (MasterCopy != Copies.end()) {
        if (K.Keyless) Copy->second->SetAsIntegerOf(K.CopyIndex, MasterCopy->second->GetID());
        continue;
      }
      // The key's value names some other record of the block; nulling it keeps the copy from
      // pointing at the wrong master.
      if (Copy->second->GetMasterRecord(K.CopyIndex)) Copy->second->GetFields(K.CopyIndex)->SetIsNull(true);
      // The outside master is taken from the user's original record, not from the sub-model, and
      // only when the copied-from table has the field.
      if (Ref<IVelaRecord> Named = Orig && K.SourceIndex >= 0 ? Orig->GetMasterRecord(K.SourceIndex) : nullptr)
        Outside.push_back({Copy->second, K.CopyIndex, Named});
    }
    for (int I : Nested) {
      const std::string& Name = Fields->GetItems(I)->GetFieldName();
      if (Ref<IVelaTable> Table = Src->GetAsTable(Name))
        LinkMasters(Table, Orig && SourceFields->IndexOf(Name) >= 0 ? Orig->GetAsTable(Name) : nullptr, Copies,
                    Outside);
    }
  }
}

// Every record of a model in one order: tables in database and table
// order, each record followed by the records of its nested tables. A block
// loads into a model of its copy's shape, so a place in this order names
// the same record in both.
void WalkRecords(const Ref<IVelaTable>& T, const std::function<void(const Ref<IVelaRecord>&)>& Visit) {
  for (int R = 0; R < T->GetRecordCount(); ++R) {
    Ref<IVelaRecord> Rec = T->GetRecords(R);
    Visit(Rec);
    for (int I = 0; I < Rec->GetFieldCount(); ++I)
      if (Rec->GetFields(I)->GetFieldKind() == fkNestedTable)
        if (Ref<IVelaTable> Nested = Rec->GetFields(I)->GetAsTable()) WalkRecords(Nested, Visit);
  }
}

void WalkRecords(const Ref<IVelaModel>& M, const std::function<void(const Ref<IVelaRecord>&)>& Visit) {
  for (int D = 0; D < M->GetDatabaseCount(); ++D) {
    Ref<IVelaTables> Ts = M->GetDatabases(D)->GetTables();
    for (int T = 0; T < Ts->GetCount(); ++T) WalkRecords(Ts->GetItems(T), Visit);
  }
}

// What the last copy knew and its block cannot say: the records outside the
// copy that its references named, by the place of the referring record and
// its field. It serves a paste of the same snapshot bytes into the model
// those records are in. Never destroyed: it holds engine records, which
// would otherwise be released at exit after the engine may be gone.
struct TKeptRefs {
  std::string Snapshot;
  struct TRef {
    size_t Place;
    int Field;
    Ref<IVelaRecord> Master;
  };
  std::vector<TRef> Refs;
};

TKeptRefs& LastCopyRefs() {
  // Allocated once and never freed, as the comment above requires.
  static TKeptRefs* Kept = new TKeptRefs;
  return *Kept;
}

// The block's references to records outside the copy, by the block's
// record and field, with the records they named: known only for the
// snapshot the last copy wrote (the bytes of In from Start to End), and
// only those records still in Target, the model they were copied from.
// References of the main table's records are left out: the paste puts
// those records where it is made, and fills their empty keys from there.
using TOutsideMasters = std::map<std::pair<IVelaRecord*, int>, Ref<IVelaRecord>>;

TOutsideMasters KeptMasters(TStream& In, int64_t Start, int64_t End, const Ref<IVelaModel>& Block,
                            const Ref<IVelaTable>& Main, const Ref<IVelaModel>& Target) {
  const TKeptRefs& Kept = LastCopyRefs();
  TOutsideMasters Masters;
  // A cheap check comes first: with no kept references, or with a snapshot of another length,
  // nothing can match.
  if (Kept.Refs.empty() || End - Start != int64_t(Kept.Snapshot.size())) return Masters;
  // The position is restored after the comparison, so the stream is left where the caller had it.
  const int64_t At = In.GetPosition();
  std::string Bytes(Kept.Snapshot.size(), '\0');
  In.SetPosition(Start);
  In.ReadBuffer(Bytes.data(), int64_t(Bytes.size()));
  In.SetPosition(At);
  if (Bytes != Kept.Snapshot) return Masters;
  std::vector<IVelaRecord*> Records;
  // Places are indexes in walk order over the loaded block, the same order in which the copy
  // counted them.
  WalkRecords(Block, [&](const Ref<IVelaRecord>& R) { Records.push_back(R.get()); });
  for (const TKeptRefs::TRef& K : Kept.Refs) {
    // A place beyond the block's records, or a master for which IsAlone is true, is dropped.
    if (K.Place >= Records.size() || K.Master->IsAlone()) continue;
    IVelaRecord* R = Records[K.Place];
    Ref<IVelaTable> T = K.Master->GetTable();
    // Only masters still in a table of the target model are kept, and only for records outside the
    // main table.
    if (R->GetTable().get() != Main.get() && T && T->GetModel().get() == Target.get()) Masters[{R, K.Field}] = K.Master;
  }
  return Masters;
}

// Strips from a copied schema what the block does not keep: the key-value macro fields, the custom
// macros and the friend table names. It turns expression fields into text data and calculated
// fields into data of their own type, recursing into nested-table schemas, matching the kinds
// BuildSubModelInfo gives those fields.
void SimplifySchema(const Ref<IVelaTableSchema>& S) {
  Ref<IVelaKeyValueMacroDef> KV = S->GetKeyValueMacroDef();
  KV->SetCodeFieldName("");
  KV->SetDescriptionFieldName("");
  KV->SetValueFieldName("");
  S->GetCustomMacroDefs()->Clear();
  S->SetKeyValueMacroFriendTableNames("");
  Ref<IVelaFieldSchemas> Fs = S->GetFieldSchemas();
  for (int I = 0; I < Fs->GetCount(); ++I) {
    Ref<IVelaFieldSchema> F = Fs->GetItems(I);
    if (F->GetFieldKind() == fkExpr) {
      F->SetDataType(dtText);
      Fs->ChangeFieldKind(I, fkNormalData);
    } else if (F->GetFieldKind() == fkCalc) {
      Fs->ChangeFieldKind(I, fkNormalData);
    } else if (F->GetFieldKind() == fkNestedTable) {
      Ref<IVelaNestedTableFieldSchema> N;
      if (Supports(F, N)) SimplifySchema(N->GetNestedTableSchema());
    }
  }
}

}  // namespace

// Wires the transfer's events to this executer's hooks; PasteTable and Rule are set only while a
// paste runs.
TVelaClipbrdExecuter::TVelaClipbrdExecuter() {
  Transfer.OnBeforeInsertRecord = [this](TVelaDataTransfer*, const Ref<IVelaRecord>& X, TVelaDataTransferContext C,
                                         int& Index, bool& Can) {
    // Rows inserted into the paste table get consecutive indexes: AInsertIndex 3 puts three pasted
    // rows at 3, 4 and 5, while -1 leaves the transfer's index. The user hook runs afterwards and
    // may still change Index or refuse.
    if (PasteTable && X->GetTable().get() == PasteTable.get() && NextInsertIndex != -1) Index = NextInsertIndex++;
    if (OnClipbrdBeforeInsert) OnClipbrdBeforeInsert(this, Rule.get(), X, C, Index, Can);
  };
  Transfer.OnAfterInsertRecord = [this](TVelaDataTransfer*, const Ref<IVelaRecord>& X, TVelaDataTransferContext C) {
    if (OnClipbrdAfterInsert) OnClipbrdAfterInsert(this, Rule.get(), X, C);
  };
  Transfer.OnMatchRecord = [this](TVelaDataTransfer* T, const Ref<IVelaRecord>& S, const Ref<IVelaTable>& Target,
                                  Ref<IVelaRecord>& M, bool& Handled, bool& Need) {
    if (OnMatchRecord) OnMatchRecord(this, T, Rule.get(), S, Target, M, Handled, Need);
  };
  Transfer.OnInsertRecord = [this](TVelaDataTransfer*, const Ref<IVelaRecord>& X, TVelaDataTransferContext C,
                                   bool& Handled) {
    // The insert hook sees only records of the paste table, not its details.
    if (OnClipbrdInsertRecord && PasteTable && X->GetTable().get() == PasteTable.get())
      OnClipbrdInsertRecord(this, Rule.get(), X, C, Handled);
  };
}

// Without an engine set, the engine found by an empty name is used.
Ref<IVelaEngine> TVelaClipbrdExecuter::GetEngine() { return Engine ? Engine : VelaEngine(""); }

std::string TVelaClipbrdExecuter::FormatName(int ARowNo, const std::string& Name) {
  std::string Fmt = Name;
  // The hook may rewrite the clipboard format name per row; an empty result means no clipboard
  // data.
  if (OnQueryClipbrdFmtStr) OnQueryClipbrdFmtStr(this, ARowNo, Fmt);
  return Fmt;
}

// Copies ARecords, all from the rule's main table, with what the rule names into a block: the
// snapshot, then the rule's XML. With AStream the block is written at its position and the
// clipboard is untouched; otherwise it goes on the clipboard under the format name. ARule's main
// filter and RefModel are changed.
void TVelaClipbrdExecuter::CopyToClipbrd(int ARowNo, const Ref<IVelaRecordList>& ARecords, TVelaClipbrdRule* ARule,
                                         TMemoryStream* AStream) {
  LUMEN_ASSERT(ARecords && ARule && ARecords->GetCount() > 0, "records and a rule to copy");
  Ref<IVelaTable> Table = ARecords->GetRecords(0)->GetTable();
  Ref<IVelaModel> Model = Table->GetModel();
  LUMEN_ASSERT(Model, "the copied records' table has a model");
  Ref<IVelaDatabase> Db = Table->GetDatabase();
  if (!Db || !SameText(Db->GetName(), ARule->GetDatabaseName()) || !SameText(Table->GetFullName(), ARule->GetTableName()))
    RaiseVelaErrorFmt(-1, "复制规则的主表[%s.%s]不是所复制记录的表", ARule->GetDatabaseName().c_str(),
                      ARule->GetTableName().c_str());
  std::string Ids;
  for (int I = 0; I < ARecords->GetCount(); ++I) {
    Ref<IVelaRecord> R = ARecords->GetRecords(I);
    if (R->GetTable().get() != Table.get()) RaiseVelaError("不能同时复制多张表的数据", -1);
    // IDs are joined by commas: records 12, 15 and 20 give "12,15,20".
    Ids += (I ? "," : "") + std::to_string(R->GetID());
  }
  const std::string Key = Table->GetTableSchema()->GetPrimaryKey();
  if (Key.empty()) RaiseVelaErrorFmt(-1, "表[%s]没有主键，不能复制", Table->GetFullName().c_str());
  // Any filter of the main table is replaced, so the sub-model holds just these records, e.g. "ID
  // in [12,15,20]" for a key named ID.
  ARule->GetMainTable()->SetFilter(Key + " in [" + Ids + "]");
  ARule->RefModel = Model;
  Ref<TVelaSubModelInfo> Info = ARule->BuildSubModelInfo();
  Ref<IVelaModel> Sub = Model->CreateSubModel(Ref<IVelaSubModelInfo>(Info.get()), false, false, true);

  Ref<IVelaModel> Copy = GetEngine()->CreateModel(false, Ref<IKexEngine>());
  {
    // The block model takes the sub-model's schema through a schema snapshot, loaded in design
    // mode.
    TMemoryStream Schema;
    TVelaModelStreamBuilder::SaveSchemaToStream(Schema, Sub);
    Schema.SetPosition(0);
    Copy->SetMode(gmDesign);
    TVelaModelStreamBuilder::LoadSchemaFromStream(Schema, Copy, true);
  }
  for (int D = 0; D < Copy->GetDatabaseCount(); ++D) {
    Ref<IVelaTables> Ts = Copy->GetDatabases(D)->GetTables();
    for (int T = 0; T < Ts->GetCount(); ++T) SimplifySchema(Ts->GetItems(T)->GetTableSchema());
  }
  // The records are filled in load mode.
  Copy->SetMode(gmLoad);
  TCopies Copies;
  for (int D = 0; D < Copy->GetDatabaseCount(); ++D) {
    // Tables are paired by index, since the block's schema came from the sub-model.
    Ref<IVelaTables> Ts = Copy->GetDatabases(D)->GetTables(), Ss = Sub->GetDatabases(D)->GetTables();
    for (int T = 0; T < Ts->GetCount(); ++T) CopyRecords(Ss->GetItems(T), Ts->GetItems(T), Copies);
  }
  std::vector<TOutsideRef> Outside;
  for (int D = 0; D < Sub->GetDatabaseCount(); ++D) {
    Ref<IVelaDatabase> Db = Sub->GetDatabases(D);
    Ref<IVelaTables> Ss = Db->GetTables();
    // Foreign keys are checked against the copied-from tables of Model, found by the sub-model
    // table's database and full name.
    for (int T = 0; T < Ss->GetCount(); ++T)
      LinkMasters(Ss->GetItems(T), Model->FindTable(Db->GetName(), Ss->GetItems(T)->GetFullName()), Copies, Outside);
  }
  if (OnBeforeCopyToClipbrd) OnBeforeCopyToClipbrd(this, ARule, Copy);
  TMemoryStream Own;
  TMemoryStream& Out = AStream ? *AStream : Own;
  // Start marks where the snapshot begins, since AStream may already hold data.
  const int64_t Start = Out.GetPosition();
  TVelaModelStreamBuilder::SaveToStream(Out, Copy, true);
  TKeptRefs& Kept = LastCopyRefs();
  // The kept references belong to the last copy only: each copy clears them and stores the
  // snapshot bytes only when some reference is kept.
  Kept.Refs.clear();
  Kept.Snapshot.clear();
  if (!Outside.empty()) {
    // Places are taken after OnBeforeCopyToClipbrd, which may change the copy.
    std::map<IVelaRecord*, size_t> Places;
    WalkRecords(Copy, [&](const Ref<IVelaRecord>& R) { Places.emplace(R.get(), Places.size()); });
    for (const TOutsideRef& O : Outside)
      if (auto P = Places.find(O.Copy.get()); P != Places.end()) Kept.Refs.push_back({P->second, O.Field, O.Master});
    if (!Kept.Refs.empty()) Kept.Snapshot = Out.DataString().substr(size_t(Start), size_t(Out.GetPosition() - Start));
  }
  // The rule follows the snapshot; on paste, LoadFromStream reads it from there up to the first
  // closing root tag.
  ARule->SaveToStream(Out);
  if (AStream) return;
  // Without a ClipbrdName the name is "Vela_", database, "_", table, e.g. "Vela_Sales_Orders",
  // before the row hook.
  const std::string Name = FormatName(
      ARowNo, !ARule->ClipbrdName.empty() ? ARule->ClipbrdName
                                          : "Vela_" + ARule->GetDatabaseName() + "_" + ARule->GetTableName());
  if (Name.empty()) RaiseVelaError("剪贴板格式名为空", -1);
  VelaClipboard().Put(Name, Own.DataString());
}

// Looks up the default format name for the table, after the row hook.
bool TVelaClipbrdExecuter::HasClipbrdData(int ARowNo, const std::string& ADatabaseName, const std::string& ATableName) {
  const std::string Name = FormatName(ARowNo, "Vela_" + ADatabaseName + "_" + ATableName);
  return !Name.empty() && VelaClipboard().HasFormat(Name);
}

bool TVelaClipbrdExecuter::CanPasteToTable(int ARowNo, const Ref<IVelaTable>& ATable) {
  Ref<IVelaDatabase> Db = ATable ? ATable->GetDatabase() : nullptr;
  if (!Db) return false;
  return HasClipbrdData(ARowNo, Db->GetName(), ATable->GetFullName());
}

// Pastes a block into ATargetTable's model, either from AStream at its position or from the
// clipboard, where a missing block for the table means a silent return. Rows of the paste table
// are inserted from AInsertIndex on.
void TVelaClipbrdExecuter::PasteFromClipbrd(int ARowNo, const Ref<IVelaTable>& ATargetTable, int AInsertIndex,
                                            TStream* AStream) {
  if (!AStream && !CanPasteToTable(ARowNo, ATargetTable)) return;
  // PasteTable and Rule are reset on every exit, thrown errors included, so the transfer events
  // stop acting as a paste.
  struct TCleanup {
    TVelaClipbrdExecuter* E;
    ~TCleanup() {
      E->PasteTable = nullptr;
      E->Rule.reset();
    }
  } Cleanup{this};
  PasteTable = ATargetTable;
  NextInsertIndex = AInsertIndex;
  TMemoryStream Own;
  TStream* In = AStream;
  if (!In) {
    Ref<IVelaDatabase> Db = ATargetTable->GetDatabase();
    std::string Bytes;
    if (!VelaClipboard().Read(FormatName(ARowNo, "Vela_" + Db->GetName() + "_" + ATargetTable->GetFullName()), Bytes))
      return;
    Own.WriteString(Bytes);
    Own.SetPosition(0);
    In = &Own;
  }
  Ref<IVelaModel> Model = GetEngine()->CreateModel(false, Ref<IKexEngine>());
  Model->SetMode(gmDesign);
  // Start and End bound the snapshot bytes, which KeptMasters compares with the last copy's.
  const int64_t Start = In->GetPosition();
  TVelaModelStreamBuilder::LoadFromStream(*In, Model, false, true);
  const int64_t End = In->GetPosition();
  // After the schema and data are loaded in design mode, the block runs as a normal model.
  Model->SetMode(gmRuntime);
  Rule = std::make_unique<TVelaClipbrdRule>();
  Rule->LoadFromStream(*In);
  Rule->RefModel = Model;
  if (Rule->Tables.GetCount() == 0) RaiseVelaError("复制规则没有表", -1);
  Ref<IVelaTable> Main = Model->FindTable(Rule->GetDatabaseName(), Rule->GetTableName());
  if (!Main) RaiseVelaErrorFmt(-1, "复制规则的主表[%s]不在复制的数据中", Rule->GetTableName().c_str());
  // The paste matches records by the main table's key, so a block whose main table has none
  // raises.
  if (Main->GetTableSchema()->GetPrimaryKeyFieldIndex() == -1)
    RaiseVelaErrorFmt(-1, "复制规则的主表[%s]没有主键", Rule->GetTableName().c_str());
  const TOutsideMasters Outside = KeptMasters(*In, Start, End, Model, Main, ATargetTable->GetModel());
  bool CanPaste = true;
  if (OnBeforePasteFromClipbrd) OnBeforePasteFromClipbrd(this, Rule.get(), Model, CanPaste);
  // A hook refusal returns without any change to the target.
  if (!CanPaste) return;
  std::unique_ptr<TVelaDataTransferRule> TR(Rule->BuildDataTransferRule());
  if (OnAfterBuildDataTransferRule) OnAfterBuildDataTransferRule(this, Rule.get(), Model, TR.get());
  // TR keeps ownership; the transfer only borrows the rule.
  Transfer.Rule = TR.get();
  Transfer.OwnsRule = false;
  // The lambda holds Outside by reference, and Outside lives only in this call; the lambda and
  // Rule are cleared after Execute whether it returns or throws.
  if (!Outside.empty())
    Transfer.OnFindOutsideMaster = [&Outside](TVelaDataTransfer*, const Ref<IVelaRecord>& R, int Field) {
      auto It = Outside.find({R.get(), Field});
      return It == Outside.end() ? Ref<IVelaRecord>() : It->second;
    };
  try {
    Transfer.Execute(Model, ATargetTable->GetModel(), false, true, true);
  } catch (...) {
    Transfer.Rule = nullptr;
    Transfer.OnFindOutsideMaster = nullptr;
    throw;
  }
  Transfer.Rule = nullptr;
  Transfer.OnFindOutsideMaster = nullptr;
}
