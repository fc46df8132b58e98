/*
 * Holds a data-transfer rule as source tables, target tables and table rules that each pair one
 * source with one target, and readies it against a source and a target model before a run.
 * TVelaDataTransferRule::Prepare first resolves every source table, by database and table name, by
 * a nested "Table.Field" path or by running a select statement. It then resolves every target
 * table, sorting them by the model and marking those with detail tables, and last prepares each
 * table rule whose source is enabled. A table rule prepares its record rules, which expand
 * wildcards and add implied foreign-key rules into ActiveFieldRules before each field rule
 * resolves its target and source fields. The table lists own their items, and deleting a table
 * also deletes every table rule that points at it.
 */
#include "VelaDataTransferRule.h"

#include <algorithm>
#include <cctype>

#include "SysUtils.h"
#include "VelaUtils.h"

namespace {

// The messages are patterns with one "%s" per argument, filled in order.
std::string Fill(std::string Pattern, std::initializer_list<std::string> Args) {
  // The search resumes after the inserted text, so a "%s" inside an argument is not filled by the
  // next argument. When the pattern runs out of "%s", the remaining arguments are dropped.
  // Example: Fill("[%s] [%s]", {"a%s", "b"}) gives "[a%s] [b]".
  size_t From = 0;
  for (const std::string& A : Args) {
    const size_t P = Pattern.find("%s", From);
    if (P == std::string::npos) break;
    Pattern.replace(P, 2, A);
    From = P + A.size();
  }
  return Pattern;
}

std::string Pair(const TVelaTransferTable* S, const TVelaTransferTable* T, const std::string& Pattern,
                 std::initializer_list<std::string> More = {}) {
  // The first two "%s" take the source and target table names; a second pass then fills the rest
  // from More. This lets every rule message start with the same table pair.
  std::string Text = Fill(Pattern, {S->GetName(), T->GetName()});
  return Fill(Text, More);
}

// A null schema counts as not nested, so callers can pass an unresolved Schema.
bool IsNested(const Ref<IVelaTableSchema>& Schema) { return Schema && Schema->GetTableKind() == tkNestedTable; }

// The table schema that holds a nested schema's field.
Ref<IVelaTableSchema> OwnerTableSchema(const Ref<IVelaTableSchema>& Nested) {
  // Returns null when the nested schema has no owner field. FindBySchema and the checks in the
  // Prepare methods treat null as "no owner".
  Ref<IVelaNestedTableFieldSchema> Owner = Nested->GetOwnerFieldSchema();
  return Owner ? Owner->GetTableSchema() : Ref<IVelaTableSchema>();
}

// A select statement alone: the source model is read, never changed.
bool IsSelectStatement(const std::string& SQL) {
  // Comments are removed and the text trimmed before the test, so a leading comment does not hide
  // the keyword. "select" is matched case-insensitively and must be followed by whitespace, '*' or
  // nothing: "SELECT * FROM T" and "select*from t" pass, while "selection" and "update t" fail.
  const std::string Text = Trim(RemoveComments(SQL));
  if (Text.size() < 6 || !SameText(Text.substr(0, 6), "select")) return false;
  return Text.size() == 6 || std::isspace(static_cast<unsigned char>(Text[6])) || Text[6] == '*';
}

}  // namespace

Ref<IVelaTableSchema> FindTransferTableSchema(const Ref<IVelaModel>& Model, const std::string& DatabaseName,
                                              const std::string& TableName, const std::string& DatabaseMsg,
                                              const std::string& TableMsg) {
  // Both message arguments are patterns filled with the name at fault; every error here is raised
  // with code -1.
  Ref<IVelaDatabase> Database = Model->Find(DatabaseName);
  if (!Database) RaiseVelaError(Fill(DatabaseMsg, {DatabaseName}), -1);
  // Only the first dot splits the name. "Orders.Lines" looks up table Orders, then its field
  // Lines, which must be a nested-table field. The result is the nested table's schema, not the
  // schema of Orders.
  const size_t Dot = TableName.find('.');
  if (Dot == std::string::npos) {
    Ref<IVelaTable> Table = Database->GetTables()->Find(TableName);
    if (!Table) RaiseVelaError(Fill(TableMsg, {TableName}), -1);
    return Table->GetTableSchema();
  }
  Ref<IVelaTable> Master = Database->GetTables()->Find(TableName.substr(0, Dot));
  Ref<IVelaFieldSchema> Field = Master ? Master->GetTableSchema()->GetFieldSchemas()->Find(TableName.substr(Dot + 1))
                                       : Ref<IVelaFieldSchema>();
  Ref<IVelaNestedTableFieldSchema> Nested;
  // A missing master table, a missing field and a field that is not a nested-table field all raise
  // the same error, naming the full dotted name.
  if (!Field || !Supports(Field, Nested)) RaiseVelaError(Fill(TableMsg, {TableName}), -1);
  return Nested->GetNestedTableSchema();
}

// ===========================================================================
// Tables

int TVelaTransferTable::GetIndex() { return FOwner->IndexOf(this); }

void TVelaTransferTable::ReadFromXML(const Ref<IXMLNode>& Node, const std::string&) {
  // Missing child nodes read as empty strings. The version argument is ignored here; the
  // subclasses use it.
  DatabaseName = ReadXMLChildStr(Node, "a:DatabaseName", "");
  TableName = ReadXMLChildStr(Node, "a:TableName", "");
  Remark = ReadXMLChildStr(Node, "a:Remark", "");
}

void TVelaTransferTable::WriteToXML(const Ref<IXMLNode>& Node) {
  WriteXMLChildStr(Node, "a:DatabaseName", DatabaseName, "");
  WriteXMLChildStr(Node, "a:TableName", TableName, "");
  WriteXMLChildStr(Node, "a:Remark", Remark, "");
}

bool TVelaSourceTable::IsEnabled() const {
  // A nested source table is enabled only when its own flag is set and, recursively, its master
  // source table is enabled. Prepare sets the master link for every nested table it accepts, which
  // the assert restates.
  if (!Enabled) return false;
  if (IsNested(Schema)) {
    LUMEN_ASSERT(MasterSourceTable != nullptr, "nested source table without the source table of its master");
    return MasterSourceTable->IsEnabled();
  }
  return true;
}

Ref<IVelaTable> TVelaSourceTable::GetTable() const {
  // For a SQL source, the table is the result set kept from Prepare rather than a model table.
  if (IsSQL) return SQLResultTable;
  return Schema ? Schema->GetTable() : Ref<IVelaTable>();
}

void TVelaSourceTable::SetRecordCount(int Count, bool Reset) {
  // Without Reset, a matching count keeps the per-record targets from earlier. Any change of
  // count, or Reset, drops them. All three vectors leave with Count entries, one per source
  // record.
  if (!Reset && int(TargetRecords.size()) == Count) return;
  // Emptied and made anew, not each entry assigned a copy of an empty one.
  TargetRecords.clear();
  TargetRecords.resize(size_t(Count));
  TransferKinds.clear();
  TransferKinds.resize(size_t(Count));
  TriedSchemas.clear();
  TriedSchemas.resize(size_t(Count));
}

void TVelaSourceTable::Prepare(const Ref<IVelaModel>& Model) {
  // Per-run state is cleared first, so a failed Prepare leaves no targets, result set or master
  // link from an earlier run.
  TargetRecords.clear();
  TransferKinds.clear();
  TriedSchemas.clear();
  SQLResultTable = nullptr;
  Schema = nullptr;
  MasterSourceTable = nullptr;
  // For a SQL source, Filter holds the statement itself. Only select statements run, so the source
  // model is read and not changed; the result's schema becomes Schema.
  if (IsSQL) {
    if (!IsSelectStatement(Filter))
      throw EVelaSourceTableException(Fill("表[%s]的SQL语句[%s]不是select语句", {GetName(), Filter}), this);
    SQLResultTable = Model->ExecuteSQL(Filter, false);
    if (!SQLResultTable) throw EVelaSourceTableException(Fill("表[%s]过滤条件[%s]非法", {GetName(), Filter}), this);
    Schema = SQLResultTable->GetTableSchema();
  } else {
    Schema = FindTransferTableSchema(Model, DatabaseName, TableName, "非法源数据库名[%s]", "非法源表名[%s]");
  }
  if (IsNested(Schema)) {
    Ref<IVelaTableSchema> OwnerSchema = OwnerTableSchema(Schema);
    Ref<IVelaTable> OwnerTable = OwnerSchema ? OwnerSchema->GetTable() : Ref<IVelaTable>();
    Ref<IVelaDatabase> OwnerDb = OwnerTable ? OwnerTable->GetDatabase() : Ref<IVelaDatabase>();
    // The master is looked up among the sibling source tables by the owner table's database and
    // full name, so the owner table must be configured as a source too.
    if (OwnerDb)
      MasterSourceTable = static_cast<TVelaSourceTable*>(GetOwner()->FindByName(OwnerDb->GetName(), OwnerTable->GetFullName()));
    // Rules come from setting files: a missing master is the rule's fault.
    if (!MasterSourceTable)
      throw EVelaSourceTableException(Fill("源嵌套表[%s]的主表没有配置", {GetName()}), this);
  }
  Enabled = true;
  // A blank EnableExpr leaves the table enabled. Otherwise the expression must type-check as
  // boolean. For a nested table it is evaluated on its master's table. An evaluation error or a
  // null result disables the table instead of failing Prepare.
  if (!Trim(EnableExpr).empty()) {
    if (!Schema->CheckExpr(EnableExpr, dtBoolean))
      throw EVelaSourceTableException(Fill("表[%s]匹配条件[%s]非法", {GetName(), EnableExpr}), this);
    try {
      Ref<IVelaTable> On = IsNested(Schema) && MasterSourceTable ? MasterSourceTable->GetTable() : GetTable();
      Ref<IKexData> Value = On ? On->EvalExpr(EnableExpr) : Ref<IKexData>();
      Enabled = Value && Value->GetAsBoolean();
    } catch (const Exception&) {
      Enabled = false;
    }
  }
  // Filter is checked only for enabled, non-SQL tables, so a disabled table with a bad filter
  // still passes.
  if (IsEnabled() && !IsSQL && !Filter.empty() && !Schema->CheckExpr(Filter, dtBoolean))
    throw EVelaSourceTableException(Fill("表[%s]过滤条件[%s]非法", {GetName(), Filter}), this);
}

void TVelaSourceTable::ReadFromXML(const Ref<IXMLNode>& Node, const std::string& Version) {
  TVelaTransferTable::ReadFromXML(Node, Version);
  // A blank version reads as 0, the oldest format. The fields added in 1.0.2 are reset first, so
  // reading an older file does not keep values from a previous read.
  const int32_t V = Trim(Version).empty() ? 0 : VersionStrToInt(Version);
  EnableExpr.clear();
  IgnoreDetailRecordWhenOverride = false;
  if (V >= VersionStrToInt("1.0.2")) {
    EnableExpr = ReadXMLChildStr(Node, "a:EnableExpr", "");
    IgnoreDetailRecordWhenOverride = ReadXMLChildBool(Node, "a:IgnoreDetailRecordWhenOverride", false);
  }
  Filter = ReadXMLChildStr(Node, "a:Filter", "");
  IsSQL = ReadXMLChildBool(Node, "a:IsSQL", false);
  // The same flag has three sources, by format. Files before 1.0.1 always ignore unmatched detail
  // records. Files at 1.0.1 store the flag as "a:Ignore". From 1.0.2 on it has its own node name.
  if (V < VersionStrToInt("1.0.1"))
    IgnoreDetailRecordWhenNotMatch = true;
  else if (V < VersionStrToInt("1.0.2"))
    IgnoreDetailRecordWhenNotMatch = ReadXMLChildBool(Node, "a:Ignore", false);
  else
    IgnoreDetailRecordWhenNotMatch = ReadXMLChildBool(Node, "a:IgnoreDetailRecordWhenNotMatch", false);
  AllowIgnore = ReadXMLChildBool(Node, "a:AllowIgnore", true);
}

void TVelaSourceTable::WriteToXML(const Ref<IXMLNode>& Node) {
  TVelaTransferTable::WriteToXML(Node);
  // Always writes the newest node names, with the same defaults the reader assumes.
  WriteXMLChildStr(Node, "a:EnableExpr", EnableExpr, "");
  WriteXMLChildStr(Node, "a:Filter", Filter, "");
  WriteXMLChildBool(Node, "a:IsSQL", IsSQL, false);
  WriteXMLChildBool(Node, "a:IgnoreDetailRecordWhenNotMatch", IgnoreDetailRecordWhenNotMatch, false);
  WriteXMLChildBool(Node, "a:IgnoreDetailRecordWhenOverride", IgnoreDetailRecordWhenOverride, false);
  WriteXMLChildBool(Node, "a:AllowIgnore", AllowIgnore, true);
}

void TVelaTargetTable::Prepare(const Ref<IVelaModel>& Model) {
  // Every call resets the parent key and the detail flag, so a rule can be prepared again.
  Schema = FindTransferTableSchema(Model, DatabaseName, TableName, "非法目标数据库名[%s]", "非法目标表名[%s]");
  ParentKeyFieldIndex = -1;
  HasDetailTables = false;
  // An explicit parent key must be a foreign key of this table that points at this same schema.
  // Without an explicit name, a foreign key to the table's own full name is taken if there is one.
  // If neither applies, ParentKeyFieldIndex stays -1.
  if (!ParentKeyFieldName.empty()) {
    Ref<IVelaFieldSchema> Field = Schema->GetFieldSchemas()->Find(ParentKeyFieldName);
    Ref<IVelaForeignKeyFieldSchema> FK;
    if (!Field || !Supports(Field, FK) || Field->GetFieldKind() != fkForeignKey ||
        FK->GetMasterTableSchema().get() != Schema.get())
      throw EVelaTargetTableException(Fill("目标表[%s] 父键字段[%s]非法", {GetName(), ParentKeyFieldName}), this);
    ParentKeyFieldIndex = Field->GetIndex();
  } else if (Ref<IVelaForeignKeyFieldSchema> FK = Schema->FindForeignKey(Schema->GetFullName())) {
    ParentKeyFieldIndex = FK->GetIndex();
  }
}

void TVelaTargetTable::ReadFromXML(const Ref<IXMLNode>& Node, const std::string& Version) {
  TVelaTransferTable::ReadFromXML(Node, Version);
  const int32_t V = Trim(Version).empty() ? 0 : VersionStrToInt(Version);
  MasterRecordIsLeaf = ReadXMLChildBool(Node, "a:MasterRecordIsLeaf", false);
  TransMode = uint8_t(ReadXMLChildInt(Node, "a:TransMode", 0));
  // Files before 1.0.1 get MultiOverrideMode 1 whatever they store; newer files read it with a
  // default of 0.
  MultiOverrideMode = V < VersionStrToInt("1.0.1") ? 1 : uint8_t(ReadXMLChildInt(Node, "a:MultiOverrideMode", 0));
  ParentKeyFieldName = ReadXMLChildStr(Node, "a:ParentKeyFieldName", "");
}

void TVelaTargetTable::WriteToXML(const Ref<IXMLNode>& Node) {
  TVelaTransferTable::WriteToXML(Node);
  WriteXMLChildBool(Node, "a:MasterRecordIsLeaf", MasterRecordIsLeaf, false);
  WriteXMLChildInt(Node, "a:TransMode", TransMode, 0);
  WriteXMLChildInt(Node, "a:MultiOverrideMode", MultiOverrideMode, 0);
  WriteXMLChildStr(Node, "a:ParentKeyFieldName", ParentKeyFieldName, "");
}

// ---------------------------------------------------------------------------

void TVelaTransferTables::ReadFromXML(const Ref<IXMLNode>& Node, const std::string& Version) {
  // Reading replaces the list, and Clear also drops the table rules that used the old tables. Only
  // element children become tables, so text and comment nodes are skipped.
  Clear();
  Ref<IXMLNodeList> Children = Node->GetChildNodes();
  for (int32_t I = 0; I < Children->GetCount(); ++I) {
    Ref<IXMLNode> Child = Children->GetNode(I);
    if (Child->GetNodeType() == ntElement) Add()->ReadFromXML(Child, Version);
  }
}

void TVelaTransferTables::Delete(int Index) {
  // The table rules that point at the table are removed first. The erase then destroys the table,
  // so no rule is left holding it.
  TVelaTransferTable* Table = GetItem(Index);
  FRule->TableRules.DeleteUsing(Table);
  FItems.erase(FItems.begin() + Index);
}

TVelaTransferTable* TVelaTransferTables::Add(int Index) {
  std::unique_ptr<TVelaTransferTable> Item(CreateItem());
  TVelaTransferTable* Result = Item.get();
  // Any index outside 0..count-1 appends; otherwise the new item goes before the item at Index.
  if (Index < 0 || Index >= GetCount())
    FItems.push_back(std::move(Item));
  else
    FItems.insert(FItems.begin() + Index, std::move(Item));
  return Result;
}

// Deletes from the back, each time through Delete, so the table rules go along with the tables.
void TVelaTransferTables::Clear() {
  while (GetCount() > 0) Delete(GetCount() - 1);
}

TVelaTransferTable* TVelaTransferTables::GetItem(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < GetCount(), "transfer table index out of range");
  return FItems[size_t(Index)].get();
}

int TVelaTransferTables::IndexOf(const TVelaTransferTable* Table) const {
  for (int I = 0; I < GetCount(); ++I)
    if (FItems[size_t(I)].get() == Table) return I;
  return -1;
}

TVelaTransferTable* TVelaTransferTables::FindByName(const std::string& DatabaseName,
                                                    const std::string& TableName) const {
  for (auto& T : FItems)
    if (SameText(T->DatabaseName, DatabaseName) && SameText(T->TableName, TableName)) return T.get();
  return nullptr;
}

TVelaTransferTable* TVelaTransferTables::FindBySchema(const Ref<IVelaTableSchema>& Schema) const {
  if (!Schema) return nullptr;
  // The identity of the schema object decides the match, not its name. A null schema matches
  // nothing.
  for (auto& T : FItems)
    if (T->Schema.get() == Schema.get()) return T.get();
  return nullptr;
}

TVelaTransferTable* TVelaSourceTables::CreateItem() { return new TVelaSourceTable(this); }

void TVelaSourceTables::Prepare(const Ref<IVelaModel>& Model) {
  FModel = Model;
  // A table that fails to prepare is rethrown under StrictSourceTables; otherwise its index is
  // collected. Collected tables are deleted afterwards in reverse order, so the recorded indexes
  // stay valid. Each deletion also removes the table rules that used that table.
  std::vector<int> Failed;
  for (int I = 0; I < GetCount(); ++I) {
    try {
      GetItem(I)->Prepare(Model);
    } catch (const Exception&) {
      if (FRule->StrictSourceTables) throw;
      Failed.push_back(I);
    }
  }
  for (auto It = Failed.rbegin(); It != Failed.rend(); ++It) Delete(*It);
  // Two entries that resolve to the same schema object are rejected, naming the first of them.
  for (int I = 0; I < GetCount(); ++I)
    for (int J = I + 1; J < GetCount(); ++J)
      if (GetItem(I)->Schema.get() == GetItem(J)->Schema.get())
        throw EVelaSourceTableException(Fill("源表名[%s]重复", {GetItem(I)->GetName()}), GetItem(I));
}

void TVelaSourceTables::WriteToXML(const Ref<IXMLNode>& Node) {
  for (int I = 0; I < GetCount(); ++I) GetItem(I)->WriteToXML(Node->AddChild("o:SourceTable"));
}

TVelaTransferTable* TVelaTargetTables::CreateItem() { return new TVelaTargetTable(this); }

void TVelaTargetTables::Prepare(const Ref<IVelaModel>& Model) {
  FModel = Model;
  // Walks backward, so Delete(I) shifts only entries that were already prepared.
  for (int I = GetCount() - 1; I >= 0; --I) {
    try {
      GetItem(I)->Prepare(Model);
    } catch (const Exception&) {
      if (FRule->StrictTargetTables) throw;
      Delete(I);
    }
  }
  for (int I = 0; I < GetCount(); ++I)
    for (int J = I + 1; J < GetCount(); ++J)
      if (GetItem(I)->Schema.get() == GetItem(J)->Schema.get())
        throw EVelaTargetTableException(Fill("目标表名[%s]重复", {GetItem(I)->GetName()}), GetItem(I));
  // Reorders the tables to follow the order the model gives their schemas. Each moved entry leaves
  // a null behind in FItems; the T check skips it in later lookups and in the final pass.
  std::vector<Ref<IVelaTableSchema>> Schemas;
  for (auto& T : FItems) Schemas.push_back(T->Schema);
  Model->SortTableSchemas(Schemas);
  std::vector<std::unique_ptr<TVelaTransferTable>> Sorted;
  for (auto& S : Schemas)
    for (auto& T : FItems)
      if (T && T->Schema.get() == S.get()) {
        Sorted.push_back(std::move(T));
        break;
      }
  for (auto& T : FItems)  // anything the sort left out keeps its place at the end
    if (T) Sorted.push_back(std::move(T));
  FItems = std::move(Sorted);
  // HasDetailTables becomes true when a table at or after position J names T as a direct master,
  // or when any nested target table is owned by T's schema. Each search stops at the first hit.
  for (int J = 0; J < GetCount(); ++J) {
    TVelaTargetTable* T = GetItem(J);
    for (int K = J; K < GetCount() && !T->HasDetailTables; ++K)
      T->HasDetailTables = GetItem(K)->Schema->IsDirectMasterTable(T->GetName());
    // A nested target table finds its owner records through the targets
    // kept for its master's source records, so those must be kept too.
    for (int K = 0; K < GetCount() && !T->HasDetailTables; ++K)
      T->HasDetailTables = IsNested(GetItem(K)->Schema) && OwnerTableSchema(GetItem(K)->Schema).get() == T->Schema.get();
  }
}

void TVelaTargetTables::WriteToXML(const Ref<IXMLNode>& Node) {
  for (int I = 0; I < GetCount(); ++I) GetItem(I)->WriteToXML(Node->AddChild("o:TargetTable"));
}

// ===========================================================================
// Field, record and table rules

void TVelaFieldRule::Assign(const TVelaFieldRule& Source) {
  // Copies only the settings read from the rule; the fields that Prepare resolves are left for
  // Prepare to fill.
  SourceExpr = Source.SourceExpr;
  TargetFieldName = Source.TargetFieldName;
  IsImportField = Source.IsImportField;
  ImportCondition = Source.ImportCondition;
  IsOverrideField = Source.IsOverrideField;
  OverrideCondition = Source.OverrideCondition;
  IsMatchKey = Source.IsMatchKey;
  MustAssign = Source.MustAssign;
}

void TVelaFieldRule::Prepare(TVelaDataTransferRule* Rule, TVelaSourceTable* S, TVelaTargetTable* T) {
  // An unknown target field name raises an error naming the source table, the target table and the
  // field.
  TargetFieldSchema = T->Schema->GetFieldSchemas()->Find(TargetFieldName);
  if (!TargetFieldSchema)
    throw EVelaFieldRuleException(Pair(S, T, "源表[%s] 目标表[%s] 非法字段名[%s]", {TargetFieldName}), this);
  TargetFieldIndex = TargetFieldSchema->GetIndex();
  TargetIsForeignKey = TargetFieldSchema->GetFieldKind() == fkForeignKey;
  TargetMasterSchema = nullptr;
  TargetMasterTable = nullptr;
  Ref<IVelaForeignKeyFieldSchema> FK;
  // For a foreign key, TargetMasterTable is the target table configured for the key's master
  // schema. It is null when that master is not a target of this rule.
  if (TargetIsForeignKey && Supports(TargetFieldSchema, FK)) {
    TargetMasterSchema = FK->GetMasterTableSchema();
    TargetMasterTable = Rule->TargetTables.FindBySchema(TargetMasterSchema);
  }
  if (SourceExpr.empty())
    throw EVelaFieldRuleException(Pair(S, T, "源表[%s] 目标表[%s] 源表达式不能为空"), this);
  Ref<IVelaFieldSchema> Source;
  if (SourceExpr[0] == '&') {
    Source = S->Schema->GetFieldSchemas()->Find(SourceExpr.substr(1));
    // A text field also carries an expression: the clipboard copies
    // expression fields as their text.
    if (!Source || !(Source->GetFieldKind() == fkExpr || Source->GetFieldKind() == fkNullExprData ||
                     Source->GetBaseDataType() == bdtString))
      throw EVelaFieldRuleException(Pair(S, T, "源表[%s] 目标表[%s] 非法字段名[%s]", {SourceExpr}), this);
  } else if (SourceExpr[0] != '?') {
    Source = S->Schema->GetFieldSchemas()->Find(SourceExpr);
  }
  // A nested-table source field is rejected whichever form named it.
  if (Source && Source->GetFieldKind() == fkNestedTable)
    RaiseVelaError(Fill("源字段[%s]不能为嵌套表字段", {Source->GetFieldName()}), -1);
  SourceFieldIndex = Source ? Source->GetIndex() : -1;
  {
    const TVelaFieldKind SK = Source ? Source->GetFieldKind() : fkNormalData;
    const TVelaDataType DT = TargetFieldSchema->GetDataType();
    // PlainCopy marks a value that can be copied as is. It needs a plain, primary-key or
    // foreign-key source field, a normal target field and equal data types: long int, double, or
    // string with neither side Unicode. Example: a dtString field into a dtString field copies
    // plainly, but not when either side is Unicode or the source was given as "&Name".
    PlainCopy = Source && SourceExpr[0] != '&' &&
                (SK == fkNormalData || SK == fkPrimaryKey || SK == fkForeignKey) &&
                TargetFieldSchema->GetFieldKind() == fkNormalData && Source->GetDataType() == DT &&
                (DT == dtLongInt || DT == dtDouble || (DT == dtString && !Source->GetIsUniCode() &&
                                                        !TargetFieldSchema->GetIsUniCode()));
  }
  SourceIsForeignKey = Source && Source->GetFieldKind() == fkForeignKey;
  SourceMasterSchema = nullptr;
  SourceMasterTable = nullptr;
  if (SourceIsForeignKey && Supports(Source, FK)) {
    SourceMasterSchema = FK->GetMasterTableSchema();
    // SourceMasterTable is the source table configured for the source key's master schema, or
    // null.
    SourceMasterTable = Rule->SourceTables.FindBySchema(SourceMasterSchema);
  }
  // A foreign-key target needs an expression that checks as long int. "?" rules have no expression
  // and are not checked.
  if (TargetIsForeignKey && SourceExpr[0] != '?' && !S->Schema->CheckExpr(SourceExpr, dtLongInt))
    RaiseVelaError(Fill("源表达式[%s]数据类型不是整型", {SourceExpr}), -1);
}

TVelaFieldRule* TVelaFieldRules::Add(int Index) {
  auto Item = std::make_unique<TVelaFieldRule>();
  TVelaFieldRule* Result = Item.get();
  if (Index < 0 || Index >= GetCount())
    FItems.push_back(std::move(Item));
  else
    FItems.insert(FItems.begin() + Index, std::move(Item));
  return Result;
}

void TVelaFieldRules::Delete(int Index) {
  LUMEN_ASSERT(Index >= 0 && Index < GetCount(), "field rule index out of range");
  FItems.erase(FItems.begin() + Index);
}

TVelaFieldRule* TVelaFieldRules::GetItem(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < GetCount(), "field rule index out of range");
  return FItems[size_t(Index)].get();
}

TVelaFieldRule* TVelaFieldRules::FindByTarget(const std::string& TargetFieldName) const {
  // Names are compared case-insensitively, and the first rule found wins.
  for (auto& F : FItems)
    if (SameText(F->TargetFieldName, TargetFieldName)) return F.get();
  return nullptr;
}

TVelaRecordRule::TVelaRecordRule() : ExtendRecordRules(std::make_unique<TVelaRecordRules>()) {}
TVelaRecordRule::~TVelaRecordRule() = default;

void TVelaRecordRule::Prepare(TVelaDataTransferRule* Rule, TVelaSourceTable* S, TVelaTargetTable* T) {
  // ActiveFieldRules is rebuilt from scratch on each call, so FieldRules itself is never changed
  // by Prepare. LastTargetRecord is reset too.
  ActiveFieldRules.Clear();
  LastTargetRecord = nullptr;
  const TVelaFieldRule* Wildcard = nullptr;
  std::vector<std::string> Excluded;
  for (int I = 0; I < FieldRules.GetCount(); ++I) {
    const TVelaFieldRule* F = FieldRules.GetItem(I);
    if (F->TargetFieldName.empty() || F->TargetFieldName == "?")
      throw EVelaRecordRuleException(Pair(S, T, "源表[%s] 目标表[%s] 非法字段名[%s]", {F->TargetFieldName}), this);
    // A target name starting with '*' is the wildcard, and a record rule may hold at most one. Its
    // text, with ';' turned into ',', is passed to ParseAllFieldsExcept to fill the list of
    // excluded names.
    if (F->TargetFieldName[0] == '*') {
      if (Wildcard) throw EVelaRecordRuleException(Pair(S, T, "源表[%s] 目标表[%s] 通配符重复定义"), this);
      Wildcard = F;
      std::string Text = F->TargetFieldName;
      std::replace(Text.begin(), Text.end(), ';', ',');
      ParseAllFieldsExcept(Text, Excluded);
      continue;
    }
    ActiveFieldRules.Add()->Assign(*F);
  }
  Ref<IVelaFieldSchemas> Targets = T->Schema->GetFieldSchemas();
  Ref<IVelaFieldSchemas> Sources = S->Schema->GetFieldSchemas();
  if (Wildcard) {
    // A target field gets a rule from the wildcard only if all of these hold. It is not a
    // primary-key, calculated or nested-table field. It has no explicit rule. A non-nested source
    // field has the same name. Its name is not excluded. The new rule copies the wildcard's
    // settings. When both fields are expression fields, the source becomes "&Name", so the
    // expression text is copied. Example: with target fields ID (primary key), Name and Total
    // (calculated), a source field Name yields the single rule Name from Name.
    for (int I = 0; I < Targets->GetCount(); ++I) {
      Ref<IVelaFieldSchema> TF = Targets->GetItems(I);
      const TVelaFieldKind Kind = TF->GetFieldKind();
      if (Kind == fkPrimaryKey || Kind == fkCalc || Kind == fkNestedTable) continue;
      const std::string Name = TF->GetFieldName();
      if (ActiveFieldRules.FindByTarget(Name)) continue;
      Ref<IVelaFieldSchema> SF = Sources->Find(Name);
      if (!SF || SF->GetFieldKind() == fkNestedTable) continue;
      if (std::any_of(Excluded.begin(), Excluded.end(), [&](const std::string& E) { return SameText(E, Name); }))
        continue;
      TVelaFieldRule* F = ActiveFieldRules.Add();
      F->Assign(*Wildcard);
      F->TargetFieldName = Name;
      F->SourceExpr = Kind == fkExpr && SF->GetFieldKind() == fkExpr ? "&" + Name : Name;
    }
  }
  for (int I = 0; I < Targets->GetCount(); ++I) {
    Ref<IVelaFieldSchema> TF = Targets->GetItems(I);
    Ref<IVelaForeignKeyFieldSchema> FK;
    if (TF->GetFieldKind() != fkForeignKey || !Supports(TF, FK)) continue;
    if (ActiveFieldRules.FindByTarget(TF->GetFieldName())) continue;
    Ref<IVelaTableSchema> MasterSchema = FK->GetMasterTableSchema();
    if (!MasterSchema || MasterSchema.get() == T->Schema.get()) continue;
    TVelaTargetTable* M = Rule->TargetTables.FindBySchema(MasterSchema);
    if (!M) continue;
    const char* Expr = nullptr;
    if (Rule->TableRules.Find(S, M))
      Expr = "?";
    else if (IsNested(S->Schema) && !IsNested(T->Schema) && S->MasterSourceTable &&
             Rule->TableRules.Find(S->MasterSourceTable, M))
      Expr = "??";
    if (!Expr) continue;
    TVelaFieldRule* F = ActiveFieldRules.Add();
    F->SourceExpr = Expr;
    F->TargetFieldName = TF->GetFieldName();
  }
  // Every rule, explicit or generated, is prepared before the filter below, because the filter
  // reads TargetFieldSchema, which Prepare sets.
  for (int I = 0; I < ActiveFieldRules.GetCount(); ++I) ActiveFieldRules.GetItem(I)->Prepare(Rule, S, T);
  // Explicit rules can still name calculated or nested-table targets, and they are dropped here.
  // The walk goes backward, so deletions skip no entries.
  for (int I = ActiveFieldRules.GetCount() - 1; I >= 0; --I) {
    const TVelaFieldKind Kind = ActiveFieldRules.GetItem(I)->TargetFieldSchema->GetFieldKind();
    if (Kind == fkCalc || Kind == fkNestedTable) ActiveFieldRules.Delete(I);
  }
  // Extended record rules are prepared against the same pair of tables as this rule.
  for (int I = 0; I < ExtendRecordRules->GetCount(); ++I) ExtendRecordRules->GetItem(I)->Prepare(Rule, S, T);
  if (!MatchExpr.empty() && !S->Schema->CheckExpr(MatchExpr, dtBoolean))
    throw EVelaRecordRuleException(Pair(S, T, "源表[%s] 目标表[%s] 匹配表达式[%s]返回值不是布尔类型", {MatchExpr}),
                                   this);
}

TVelaRecordRule* TVelaRecordRules::Add(int Index) {
  auto Item = std::make_unique<TVelaRecordRule>();
  TVelaRecordRule* Result = Item.get();
  if (Index < 0 || Index >= GetCount())
    FItems.push_back(std::move(Item));
  else
    FItems.insert(FItems.begin() + Index, std::move(Item));
  return Result;
}

void TVelaRecordRules::Delete(int Index) {
  LUMEN_ASSERT(Index >= 0 && Index < GetCount(), "record rule index out of range");
  FItems.erase(FItems.begin() + Index);
}

TVelaRecordRule* TVelaRecordRules::GetItem(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < GetCount(), "record rule index out of range");
  return FItems[size_t(Index)].get();
}

void TVelaRecordLevelRule::Prepare(TVelaSourceTable* S, TVelaTargetTable* T) {
  // Levels start at 0. A level above 0 requires the target table to have a foreign key to its own
  // full name.
  if (Level < 0)
    throw EVelaRecordLevelRuleException(
        Pair(S, T, "源表[%s] 目标表[%s] 非法行级别[%s]", {std::to_string(Level)}), this);
  if (Level > 0 && !T->Schema->FindForeignKey(T->Schema->GetFullName()))
    throw EVelaRecordLevelRuleException(Pair(S, T, "源表[%s] 目标表[%s] 表[%s]没有父键", {T->GetName()}), this);
  if (!MatchExpr.empty() && !S->Schema->CheckExpr(MatchExpr, dtBoolean))
    throw EVelaRecordLevelRuleException(
        Pair(S, T, "源表[%s] 目标表[%s] 匹配表达式[%s]返回值不是布尔类型", {MatchExpr}), this);
}

void TVelaTableRule::Prepare() {
  // Record rules and level rules are prepared first. A nested source feeding a nested target then
  // requires both owner tables to be configured, with a table rule between those owners.
  TVelaSourceTable* S = SourceTable;
  TVelaTargetTable* T = TargetTable;
  for (int I = 0; I < RecordRules.GetCount(); ++I) RecordRules.GetItem(I)->Prepare(FRule, S, T);
  for (auto& L : RecordLevelRules) L->Prepare(S, T);
  const bool SourceNested = IsNested(S->Schema), TargetNested = IsNested(T->Schema);
  if (SourceNested && TargetNested) {
    TVelaSourceTable* SM = FRule->SourceTables.FindBySchema(OwnerTableSchema(S->Schema));
    if (!SM) throw EVelaTableRuleException(Fill("源嵌套表[%s]的主表没有配置", {S->GetName()}), this);
    TVelaTargetTable* TM = FRule->TargetTables.FindBySchema(OwnerTableSchema(T->Schema));
    if (!TM) throw EVelaTableRuleException(Fill("目标嵌套表[%s]的主表没有配置", {T->GetName()}), this);
    if (!FRule->TableRules.Find(SM, TM))
      throw EVelaTableRuleException(Fill("源嵌套表[%s]和目标嵌套表[%s]的主表没有关系", {S->GetName(), T->GetName()}),
                                    this);
  }
  // These lists are rebuilt on each call and stay empty except when a plain source feeds a nested
  // target. In that case each table rule that maps a direct master of the source into the target's
  // owner table is recorded. With it go the indexes of every foreign-key field of the source, not
  // only those pointing at that master.
  MasterSourceTables.clear();
  MasterKeyFieldIndexes.clear();
  if (!SourceNested && TargetNested) {
    TVelaTargetTable* M = FRule->TargetTables.FindBySchema(OwnerTableSchema(T->Schema));
    for (int I = 0; M && I < FRule->TableRules.GetCount(); ++I) {
      TVelaTableRule* R = FRule->TableRules.GetItem(I);
      if (R->TargetTable != M || !R->SourceTable->Schema) continue;
      if (!S->Schema->IsDirectMasterTable(R->SourceTable->GetName())) continue;
      std::vector<int> Keys;
      Ref<IVelaFieldSchemas> Fields = S->Schema->GetFieldSchemas();
      for (int F = 0; F < Fields->GetCount(); ++F)
        if (Fields->GetItems(F)->GetFieldKind() == fkForeignKey) Keys.push_back(F);
      MasterSourceTables.push_back(R->SourceTable);
      MasterKeyFieldIndexes.push_back(std::move(Keys));
    }
  }
}

TVelaTableRule* TVelaTableRules::Add(int Index) {
  auto Item = std::make_unique<TVelaTableRule>(FRule);
  TVelaTableRule* Result = Item.get();
  if (Index < 0 || Index >= GetCount())
    FItems.push_back(std::move(Item));
  else
    FItems.insert(FItems.begin() + Index, std::move(Item));
  return Result;
}

void TVelaTableRules::Delete(int Index) {
  LUMEN_ASSERT(Index >= 0 && Index < GetCount(), "table rule index out of range");
  FItems.erase(FItems.begin() + Index);
}

TVelaTableRule* TVelaTableRules::GetItem(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < GetCount(), "table rule index out of range");
  return FItems[size_t(Index)].get();
}

TVelaTableRule* TVelaTableRules::Find(const TVelaSourceTable* S, const TVelaTargetTable* T) const {
  // Pointers are compared, and the first rule with this source and target pair is returned.
  for (auto& R : FItems)
    if (R->SourceTable == S && R->TargetTable == T) return R.get();
  return nullptr;
}

void TVelaTableRules::DeleteUsing(const TVelaTransferTable* Table) {
  // Walks backward, so Delete skips no rule.
  for (int I = GetCount() - 1; I >= 0; --I) {
    TVelaTableRule* R = GetItem(I);
    if (static_cast<const TVelaTransferTable*>(R->SourceTable) == Table ||
        static_cast<const TVelaTransferTable*>(R->TargetTable) == Table)
      Delete(I);
  }
}

// ===========================================================================

TVelaDataTransferRule::TVelaDataTransferRule() : SourceTables(this), TargetTables(this), TableRules(this) {}

void TVelaDataTransferRule::Prepare(const Ref<IVelaModel>& ASourceModel, const Ref<IVelaModel>& ATargetModel) {
  // Source tables are prepared first, then target tables, which are also sorted and marked, and
  // then table rules, because field rules look up both lists by schema. Preparing the tables can
  // delete failed ones along with their table rules, so the loop sees only surviving rules. Rules
  // whose source table ended disabled are not prepared.
  LUMEN_ASSERT(ASourceModel && ATargetModel, "a transfer rule needs both models");
  SourceModel = ASourceModel;
  TargetModel = ATargetModel;
  SourceTables.Prepare(SourceModel);
  TargetTables.Prepare(TargetModel);
  for (int I = 0; I < TableRules.GetCount(); ++I) {
    TVelaTableRule* R = TableRules.GetItem(I);
    if (R->SourceTable->IsEnabled()) R->Prepare();
  }
}

TVelaSourceTable* TVelaDataTransferRule::FindSourceTable(const std::string& DatabaseName,
                                                         const std::string& TableName) const {
  // The names match case-insensitively. The cast fits because SourceTables makes its items through
  // CreateItem as TVelaSourceTable.
  return static_cast<TVelaSourceTable*>(SourceTables.FindByName(DatabaseName, TableName));
}
