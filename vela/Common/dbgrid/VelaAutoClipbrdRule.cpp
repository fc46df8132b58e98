/*
 * Fills a clipboard rule by walking the schema graph outward from one table. BuildAutoClipbrdRule
 * names the main entry, then TAutoRuleBuilder::Visit adds an entry for each master a foreign key
 * names (TransferMode 2) and for each detail owned through an aggregate foreign key (TransferMode
 * 0). It then recurses depth-first, masters before details. Visit collects foreign-key field names
 * per entry in two maps, and Finish, which must run after the walk, merges them into each entry's
 * filter field-name lists. A visited set keyed by rule entry ends reference cycles.
 */
#include "VelaAutoClipbrdRule.h"

#include <algorithm>
#include <map>
#include <set>

#include "SysUtils.h"

namespace {

// Yields an empty name when the schema, its table or its database is missing, so Tables.Find is
// then asked with an empty database name.
std::string DatabaseNameOf(const Ref<IVelaTableSchema>& Schema) {
  Ref<IVelaTable> T = Schema ? Schema->GetTable() : nullptr;
  Ref<IVelaDatabase> Db = T ? T->GetDatabase() : nullptr;
  return Db ? Db->GetName() : std::string();
}

// A foreign key names its master by full name, or by database and full name.
bool NamesMaster(const std::string& MasterName, const Ref<IVelaTableSchema>& Master) {
  // Both forms are compared with SameText. For a master "dbo.Orders" in database "Sales", both
  // "dbo.Orders" and "Sales.dbo.Orders" match.
  return SameText(MasterName, Master->GetFullName()) ||
         SameText(MasterName, DatabaseNameOf(Master) + "." + Master->GetFullName());
}

class TAutoRuleBuilder {
public:
  explicit TAutoRuleBuilder(TVelaClipbrdRule& Rule) : FRule(Rule) {}

  // Only tables that already have an entry in the rule are walked, and each entry is walked once.
  // A foreign key whose master entry was already visited is neither noted nor followed.
  void Visit(const Ref<IVelaTableSchema>& Schema) {
    TVelaClipbrdTable* Entry = FRule.Tables.Find(DatabaseNameOf(Schema), Schema->GetFullName());
    // insert's second is false when the entry was visited before; that is what stops cycles.
    if (!Entry || !FVisited.insert(Entry).second) return;
    std::vector<Ref<IVelaTableSchema>> Masters, Details;

    Ref<IVelaFieldSchemas> Fields = Schema->GetFieldSchemas();
    for (const Ref<IVelaTableSchema>& Master : Schema->GetMasterTableSchemas()) {
      if (!Master) continue;
      bool Handled = false;
      // Several foreign-key fields may name the same master; each one is noted, but the master is
      // queued only once.
      for (int I = 0; I < Fields->GetCount(); ++I) {
        Ref<IVelaForeignKeyFieldSchema> Fk;
        if (Fields->GetItems(I)->GetFieldKind() != fkForeignKey || !Supports(Fields->GetItems(I), Fk)) continue;
        if (!NamesMaster(Fk->GetMasterTableName(), Master)) continue;
        TVelaClipbrdTable* M = FRule.Tables.Find(DatabaseNameOf(Master), Master->GetFullName());
        if (!M) {
          M = AddEntry(Master, 2);
          // The new entry's first field is imported without overwriting. Matching goes by the
          // master's primary key when it has one, else by this first field.
          TVelaClipbrdField* All = M->Fields.GetItem(0);
          All->IsImportField = true;
          All->IsOverrideField = false;
          // Masters already in the target are found by key, not copied again.
          if (!Master->GetPrimaryKey().empty()) {
            TVelaClipbrdField* Key = M->Fields.Add();
            Key->SetFieldName(Master->GetPrimaryKey());
            Key->IsMatchKey = true;
            Key->IsImportField = true;
            Key->IsOverrideField = false;
          } else {
            All->IsMatchKey = true;
          }
        } else if (FVisited.count(M)) {
          continue;
        }
        // These names become the entry's FilterMasterFieldNames in Finish.
        FMasterNames[Entry].push_back(Fk->GetFieldName());
        Handled = true;
      }
      if (Handled) Masters.push_back(Master);
    }

    // Only aggregate foreign keys pull details in. The key's field name is noted on the detail's
    // entry, for its FilterByMasterFieldNames.
    for (const Ref<IVelaForeignKeyFieldSchema>& Fk : Schema->GetDirectDetailTableForeignKeys()) {
      if (!Fk || !Fk->GetAggregate()) continue;
      Ref<IVelaTableSchema> Detail = Fk->GetTableSchema();
      if (!Detail) continue;
      TVelaClipbrdTable* D = FRule.Tables.Find(DatabaseNameOf(Detail), Detail->GetFullName());
      if (!D) {
        D = AddEntry(Detail, 0);
        D->Fields.GetItem(0)->IsMatchKey = true;
      } else if (FVisited.count(D)) {
        continue;
      }
      FByMasterNames[D].push_back(Fk->GetFieldName());
      Details.push_back(Detail);
    }

    // Recursion runs only after this table's lists are complete, so the rule's entry order is
    // discovery order.
    for (const auto& M : Masters) Visit(M);
    for (const auto& D : Details) Visit(D);
  }

  // The field-name lists without repeats, first occurrence kept.
  void Finish() {
    for (int I = 0; I < FRule.Tables.GetCount(); ++I) {
      TVelaClipbrdTable* T = FRule.Tables.GetItem(I);
      // operator[] gives entries without noted names an empty list, so their existing names are
      // still passed through JoinOnce and lose any repeats.
      T->SetFilterMasterFieldNames(JoinOnce(T->FilterMasterFieldNames(), FMasterNames[T]));
      T->SetFilterByMasterFieldNames(JoinOnce(T->FilterByMasterFieldNames(), FByMasterNames[T]));
    }
  }

private:
  // Tables.Add appends, so new entries follow the main table in the order the walk meets them.
  TVelaClipbrdTable* AddEntry(const Ref<IVelaTableSchema>& Schema, uint8_t Mode) {
    TVelaClipbrdTable* T = FRule.Tables.Add();
    T->SetDatabaseName(DatabaseNameOf(Schema));
    T->SetTableName(Schema->GetFullName());
    T->TransferMode = Mode;
    T->IgnoreDetailRecordWhenOverride = false;
    return T;
  }

  // Names are compared with SameText, and earlier ones win. Example: Old {"A","b"}, Added
  // {"B","C"} gives "A,b,C".
  static std::string JoinOnce(const std::vector<std::string>& Old, const std::vector<std::string>& Added) {
    std::vector<std::string> Names;
    auto Take = [&](const std::string& N) {
      if (std::none_of(Names.begin(), Names.end(), [&](const std::string& E) { return SameText(E, N); }))
        Names.push_back(N);
    };
    for (const auto& N : Old) Take(N);
    for (const auto& N : Added) Take(N);
    std::string Out;
    for (const auto& N : Names) Out += (Out.empty() ? "" : ",") + N;
    return Out;
  }

  TVelaClipbrdRule& FRule;
  std::set<TVelaClipbrdTable*> FVisited;
  std::map<TVelaClipbrdTable*, std::vector<std::string>> FMasterNames, FByMasterNames;
};

}  // namespace

// The main table's names are set before Visit, because Visit stops at once on a table that
// Tables.Find cannot locate. A null Table asserts and leaves Rule untouched.
void BuildAutoClipbrdRule(TVelaClipbrdRule& Rule, const Ref<IVelaTable>& Table) {
  LUMEN_ASSERT(Table != nullptr, "an automatic clipboard rule without a table");
  if (!Table) return;
  Rule.RefModel = Table->GetModel();
  Ref<IVelaDatabase> Db = Table->GetDatabase();
  Rule.GetMainTable()->SetDatabaseName(Db ? Db->GetName() : std::string());
  Rule.GetMainTable()->SetTableName(Table->GetFullName());
  TAutoRuleBuilder Builder(Rule);
  Builder.Visit(Table->GetTableSchema());
  Builder.Finish();
}
