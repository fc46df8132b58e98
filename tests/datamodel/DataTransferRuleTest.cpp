/*
 * Tests how a data transfer rule is prepared between a source and a target model. The fixture
 * builds a source with two Bill rows and one Item row, and a target from the same helper with no
 * row text. Join and Field add table and field rules, and Prepare checks them against both models.
 * Tests then read the active field rules, the order of target tables, the refusal messages,
 * lenient dropping, disabled sources, select sources and XML round trips.
 */
#include "VelaDataTransferRule.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "LumenXMLUtils.h"
#include "TransferModels.h"

namespace {

struct TRuleFixture {
  // Bill 1 has code A and qty 2; Bill 2 has code B and pid 1. The one item belongs to Bill 1.
  Ref<IVelaModel> Source = ModelFromText(TransferModelFile(
      R"(<Rows Count="2"><R ID="1" code="A" qty="2"/><R ID="2" pid="1" code="B"/></Rows>)",
      R"(<Rows Count="1"><R ItemID="1" BillID="1" name="i"/></Rows>)"));
  Ref<IVelaModel> Target = ModelFromText(TransferModelFile());
  TVelaDataTransferRule Rule;

  // Looks up existing source and target entries under "DB" first, so several table rules can share
  // one table entry. Only new entries are added.
  TVelaTableRule* Join(const std::string& S, const std::string& T) {
    TVelaSourceTable* ST = Rule.FindSourceTable("DB", S);
    if (!ST) {
      ST = Rule.SourceTables.Add();
      ST->TableName = S;
    }
    auto* TT = static_cast<TVelaTargetTable*>(Rule.TargetTables.FindByName("DB", T));
    if (!TT) {
      TT = Rule.TargetTables.Add();
      TT->TableName = T;
    }
    TVelaTableRule* R = Rule.TableRules.Add();
    R->SourceTable = ST;
    R->TargetTable = TT;
    return R;
  }

  TVelaFieldRule* Field(TVelaTableRule* R, const std::string& Source, const std::string& Target) {
    // Field rules go into the first record rule, which is created on first use.
    if (R->RecordRules.GetCount() == 0) R->RecordRules.Add();
    TVelaFieldRule* F = R->RecordRules.GetItem(0)->FieldRules.Add();
    F->SourceExpr = Source;
    F->TargetFieldName = Target;
    return F;
  }

  void Prepare() { Rule.Prepare(Source, Target); }
};

// "target<-source" for every active field rule of the first record rule.
std::string Active(TVelaTableRule* R) {
  std::string Text;
  // Only the first record rule's active list is read, filled in by Prepare.
  const TVelaFieldRules& A = R->RecordRules.GetItem(0)->ActiveFieldRules;
  for (int I = 0; I < A.GetCount(); ++I)
    Text += (I ? " " : "") + A.GetItem(I)->TargetFieldName + "<-" + A.GetItem(I)->SourceExpr;
  return Text;
}

TEST(DataTransferRule, WildcardExpandsSameNamedFields) {
  struct TCase {
    const char* Wildcard;
    const char* Expected;
  } Cases[] = {
      {"*-[Memo]", "code<-upper(code) pid<-pid qty<-qty Formula<-&Formula"},
      {"*-[Memo; qty]", "code<-upper(code) pid<-pid Formula<-&Formula"},
      {"*", "code<-upper(code) pid<-pid qty<-qty Memo<-Memo Formula<-&Formula"},
      {"*Memo", "code<-upper(code) pid<-pid qty<-qty Memo<-Memo Formula<-&Formula"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Wildcard);
    TRuleFixture F;
    TVelaTableRule* R = F.Join("Bill", "Bill");
    F.Field(R, "upper(code)", "code");
    // A wildcard rule has an empty source and carries the wildcard as its target name.
    F.Field(R, "", C.Wildcard);
    F.Prepare();
    EXPECT_EQ(Active(R), C.Expected);
  }
}

TEST(DataTransferRule, AutomaticForeignKeyRules) {
  TRuleFixture F;
  // This rule makes Bill records from Item rows, which is what lets the Item rule's key to Bill be
  // filled in automatically.
  TVelaTableRule* Bills = F.Join("Item", "Bill");
  F.Field(Bills, "name", "code");
  TVelaTableRule* Items = F.Join("Item", "Item");
  F.Field(Items, "name", "name");
  TVelaTableRule* Self = F.Join("Bill", "Bill");
  F.Field(Self, "code", "code");
  F.Prepare();
  // Item's key to Bill is filled by the rule that makes Bill records from the
  // same source; Bill's key to itself gets no automatic rule.
  EXPECT_EQ(Active(Items), "name<-name BillID<-?");
  EXPECT_EQ(Active(Self), "code<-code");
  TVelaFieldRule* Key = Items->RecordRules.GetItem(0)->ActiveFieldRules.FindByTarget("BillID");
  EXPECT_TRUE(Key->TargetIsForeignKey);
  EXPECT_EQ(Key->TargetMasterTable, F.Rule.TargetTables.FindByName("DB", "Bill"));
  // The automatic key rule has "?" as its source and reads no source field, so its index is -1.
  EXPECT_EQ(Key->SourceFieldIndex, -1);
}

TEST(DataTransferRule, TargetTablesPutMastersFirst) {
  TRuleFixture F;
  F.Join("Item", "Item");
  F.Join("Bill", "Bill");
  // Bill was joined after Item, yet Prepare puts it first because Item depends on it.
  F.Prepare();
  ASSERT_EQ(F.Rule.TargetTables.GetCount(), 2);
  EXPECT_EQ(F.Rule.TargetTables.GetItem(0)->TableName, "Bill");
  EXPECT_TRUE(F.Rule.TargetTables.GetItem(0)->HasDetailTables);
  EXPECT_FALSE(F.Rule.TargetTables.GetItem(1)->HasDetailTables);
  // Bill's parent key sits at field index 1 of the target table.
  EXPECT_EQ(F.Rule.TargetTables.GetItem(0)->ParentKeyFieldIndex, 1);
}

TEST(DataTransferRule, PrepareRefusesInconsistentRules) {
  struct TCase {
    const char* Name;
    std::function<void(TRuleFixture&)> Build;
    const char* Message;
  };
  const std::vector<TCase> Cases = {
      {"source database", [](TRuleFixture& F) { F.Join("Bill", "Bill")->SourceTable->DatabaseName = "X"; },
       "非法源数据库名[X]"},
      {"source table", [](TRuleFixture& F) { F.Join("Nope", "Bill"); }, "非法源表名[Nope]"},
      {"nested field that is not a table", [](TRuleFixture& F) { F.Join("Item.name", "Bill"); },
       "非法源表名[Item.name]"},
      {"target database", [](TRuleFixture& F) { F.Join("Bill", "Bill")->TargetTable->DatabaseName = "X"; },
       "非法目标数据库名[X]"},
      {"target twice",
       [](TRuleFixture& F) {
         F.Join("Bill", "Bill");
         // Lower-case names still collide with "DB.Bill", as the message shows.
         auto* T = F.Rule.TargetTables.Add();
         T->DatabaseName = "db";
         T->TableName = "bill";
       },
       "目标表名[DB.Bill]重复"},
      {"source twice",
       [](TRuleFixture& F) {
         F.Join("Bill", "Bill");
         F.Rule.SourceTables.Add()->TableName = "BILL";
       },
       "源表名[DB.Bill]重复"},
      {"parent key",
       [](TRuleFixture& F) { F.Join("Bill", "Bill")->TargetTable->ParentKeyFieldName = "code"; },
       "目标表[DB.Bill] 父键字段[code]非法"},
      {"target field", [](TRuleFixture& F) { F.Field(F.Join("Bill", "Bill"), "code", "nope"); },
       "源表[DB.Bill] 目标表[DB.Bill] 非法字段名[nope]"},
      {"target field ?", [](TRuleFixture& F) { F.Field(F.Join("Bill", "Bill"), "code", "?"); },
       "源表[DB.Bill] 目标表[DB.Bill] 非法字段名[?]"},
      {"two wildcards",
       [](TRuleFixture& F) {
         auto* R = F.Join("Bill", "Bill");
         F.Field(R, "", "*");
         F.Field(R, "", "*-[Memo]");
       },
       "通配符重复定义"},
      {"empty source", [](TRuleFixture& F) { F.Field(F.Join("Bill", "Bill"), "", "code"); }, "源表达式不能为空"},
      {"& on a number", [](TRuleFixture& F) { F.Field(F.Join("Bill", "Bill"), "&qty", "Formula"); },
       "非法字段名[&qty]"},
      {"nested source field", [](TRuleFixture& F) { F.Field(F.Join("Item", "Item"), "Parts", "name"); },
       "源字段[Parts]不能为嵌套表字段"},
      {"text into a key", [](TRuleFixture& F) { F.Field(F.Join("Bill", "Bill"), "code", "pid"); },
       "源表达式[code]数据类型不是整型"},
      {"match not Boolean",
       [](TRuleFixture& F) {
         auto* R = F.Join("Bill", "Bill");
         R->RecordRules.Add()->MatchExpr = "qty + 1";
       },
       "匹配表达式[qty + 1]返回值不是布尔类型"},
      {"filter not Boolean", [](TRuleFixture& F) { F.Join("Bill", "Bill")->SourceTable->Filter = "code"; },
       "表[DB.Bill]过滤条件[code]非法"},
      {"enable expression not Boolean",
       [](TRuleFixture& F) { F.Join("Bill", "Bill")->SourceTable->EnableExpr = "qty"; }, "匹配条件[qty]非法"},
      {"statement that is not a select",
       [](TRuleFixture& F) {
         auto* S = F.Join("Bill", "Bill")->SourceTable;
         S->IsSQL = true;
         S->Filter = "update Bill set code = 'X'";
       },
       "不是select语句"},
      {"nested tables without their masters",
       [](TRuleFixture& F) { F.Join("Item.Parts", "Item.Parts"); }, "源嵌套表[DB.Item.Parts]的主表没有配置"},
  };
  // A fresh fixture for every case, so each one starts from rules that pass.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TRuleFixture F;
    const std::string Before = ModelText(F.Source);
    C.Build(F);
    try {
      F.Prepare();
      ADD_FAILURE() << "prepared";
    } catch (const EVelaException& E) {
      EXPECT_NE(std::string(E.what()).find(C.Message), std::string::npos) << E.what();
      EXPECT_EQ(E.GetCode(), -1);
    }
    // A failed Prepare leaves the source model as it was, including in the case with the update
    // statement.
    EXPECT_EQ(ModelText(F.Source), Before);
  }
}

TEST(DataTransferRule, LenientTablesDropWithTheirRules) {
  TRuleFixture F;
  F.Rule.StrictTargetTables = false;
  F.Join("Bill", "Bill");
  // With StrictTargetTables off, the target in an unknown database is dropped together with its
  // table rule instead of failing Prepare.
  F.Join("Item", "Item")->TargetTable->DatabaseName = "Missing";
  F.Prepare();
  EXPECT_EQ(F.Rule.TargetTables.GetCount(), 1);
  ASSERT_EQ(F.Rule.TableRules.GetCount(), 1);
  EXPECT_EQ(F.Rule.TableRules.GetItem(0)->TargetTable->TableName, "Bill");
}

TEST(DataTransferRule, DisabledSourceSkipsItsRules) {
  TRuleFixture F;
  TVelaTableRule* R = F.Join("Bill", "Bill");
  // The single quantity is 2, so the sum stays below 100 and the source is disabled. Its rules,
  // including the bad target field, are then not checked.
  R->SourceTable->EnableExpr = "Bill.qty.sum > 100";
  F.Field(R, "code", "nope");  // would fail if prepared
  F.Prepare();
  EXPECT_FALSE(R->SourceTable->IsEnabled());
}

TEST(DataTransferRule, SelectSourceAndNestedMasters) {
  TRuleFixture F;
  TVelaTableRule* R = F.Join("Bill", "Bill");
  R->SourceTable->IsSQL = true;
  // The select replaces the table's rows with its result: only Bill 1 has qty above 1.
  R->SourceTable->Filter = "select * from Bill where qty > 1";
  F.Join("Item", "Item");
  F.Join("Item.Parts", "Item.Parts");
  F.Prepare();
  EXPECT_EQ(R->SourceTable->GetTable()->GetRecordCount(), 1);
  TVelaSourceTable* Parts = F.Rule.FindSourceTable("DB", "Item.Parts");
  // The nested source is linked to the Item source table as its master.
  EXPECT_EQ(Parts->MasterSourceTable, F.Rule.FindSourceTable("DB", "Item"));
}

TEST(DataTransferRule, TablesInXML) {
  TVelaDataTransferRule Rule;
  TVelaSourceTable* S = Rule.SourceTables.Add();
  S->TableName = "Bill";
  S->Filter = "qty > 0";
  S->EnableExpr = "True";
  S->IgnoreDetailRecordWhenOverride = true;
  S->AllowIgnore = false;
  TVelaTargetTable* T = Rule.TargetTables.Add();
  T->TableName = "Item";
  T->TransMode = 2;
  T->ParentKeyFieldName = "pid";
  auto Doc = NewXMLDocument(false, false);
  Doc->SetXML("<Root/>");
  Ref<IXMLNode> Root = Doc->GetDocumentElement();
  Rule.SourceTables.WriteToXML(Root->AddChild("o:SourceTables"));
  Rule.TargetTables.WriteToXML(Root->AddChild("o:TargetTables"));
  // Written on one root: source tables first (node 0), then target tables (node 1).
  const std::string Xml = Doc->GetXML();
  EXPECT_NE(Xml.find("<a:TransMode>2</a:TransMode>"), std::string::npos) << Xml;
  EXPECT_NE(Xml.find("<a:AllowIgnore>False</a:AllowIgnore>"), std::string::npos) << Xml;

  struct TCase {
    const char* Version;
    bool NotMatch, Override;
    const char* Enable;
    int Multi;
  } Cases[] = {{"1.0.2", true, true, "True", 1}, {"", true, false, "", 1}, {"1.0.1", false, false, "", 1}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Version);
    TVelaDataTransferRule Back;
    Ref<IXMLNode> SN = Root->GetChildNodes()->GetNode(0);
    Back.SourceTables.ReadFromXML(SN, C.Version);
    Back.TargetTables.ReadFromXML(Root->GetChildNodes()->GetNode(1), C.Version);
    TVelaSourceTable* BS = Back.SourceTables.GetItem(0);
    EXPECT_EQ(BS->TableName, "Bill");
    // Read back as "DB" although no database name was set above.
    EXPECT_EQ(BS->DatabaseName, "DB");
    EXPECT_EQ(BS->Filter, "qty > 0");
    EXPECT_EQ(BS->IgnoreDetailRecordWhenNotMatch, C.NotMatch);
    EXPECT_EQ(BS->IgnoreDetailRecordWhenOverride, C.Override);
    EXPECT_EQ(BS->EnableExpr, C.Enable);
    EXPECT_FALSE(BS->AllowIgnore);
    TVelaTargetTable* BT = Back.TargetTables.GetItem(0);
    EXPECT_EQ(BT->TransMode, 2);
    EXPECT_EQ(BT->MultiOverrideMode, C.Multi);
    EXPECT_EQ(BT->ParentKeyFieldName, "pid");
  }
}

}  // namespace
