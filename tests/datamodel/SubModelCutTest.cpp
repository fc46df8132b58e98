// The engine cutting a sub-model out of a model by a sub-model description.
#include <gtest/gtest.h>

#include <string>

#include "DataModelFixture.h"
#include "TransferModels.h"
#include "VelaException.h"
#include "VelaSubModelUtils.h"

namespace {

// Four bills form two trees by pid (2 under 1, 4 under 3), and three items point by BillID at
// bills 1, 2 and 3; only item 1 has a nested Parts row. Bill 1 has qty 2 and the text "qty + 1" in
// its Expr field Formula, so its Calc field Total, qty * 2, comes to 4.
Ref<IVelaModel> BillsAndItems() {
  return ModelFromText(TransferModelFile(
      R"(<Rows Count="4"><R ID="1" code="A" qty="2" Formula="qty + 1"/><R ID="2" pid="1" code="B" qty="3"/>)"
      R"(<R ID="3" code="C"/><R ID="4" pid="3" code="D"/></Rows>)",
      R"(<Rows Count="3"><R ItemID="1" BillID="1" name="i1"><N Field="Parts" Count="1"><R Part="p"/></N></R>)"
      R"(<R ItemID="2" BillID="2" name="i2"/><R ItemID="3" BillID="3" name="i3"/></Rows>)"));
}

// Each case starts from an empty description on the default engine's expression engine, so the
// settings of one case never reach the next.
Ref<TVelaSubModelInfo> NewInfo() { return MakeRef<TVelaSubModelInfo>(VelaDefaultEngine()->GetDefaultKexEngine()); }

// Adds the table from database DB with exactly the listed fields and hands it back, so the caller
// can set its filter and master links.
TVelaSubModelTableInfo* AddTable(TVelaSubModelInfo* Info, const char* Name, std::initializer_list<const char*> Fields) {
  TVelaSubModelTableInfo* T = Info->TableInfos.Add("DB", Name);
  for (const char* F : Fields) T->FieldInfos.Add(F);
  return T;
}

// Joins the IDs of a table's records in record order, "1,3" for two rows and an empty string for
// none, so the expectations check both the set and the order.
std::string Ids(const Ref<IVelaModel>& M, const char* Table) {
  std::string S;
  Ref<IVelaTable> T = M->TableByName(Table);
  for (int I = 0; I < T->GetRecordCount(); ++I) S += (I ? "," : "") + std::to_string(T->GetRecords(I)->GetID());
  return S;
}

TEST(SubModelCut, DetailsAndMastersFollowTheTakenRows) {
  struct TCase {
    const char* Name;
    const char* FirstTable;
    const char* Filter;
    const char* ByMaster;      // on the second table
    const char* MasterFields;  // on the first table
    const char* Bills;
    const char* Items;
  } Cases[] = {
      {"details of the selected bills", "Bill", "ID in [1, 3]", "BillID", "", "1,3", "1,3"},
      {"masters of the selected items", "Item", "ItemID = 2", "", "BillID", "2", "2"},
      {"nothing ties the tables", "Bill", "ID = 1", "", "", "1", ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto Info = NewInfo();
    // The first table carries the filter, so this picks which side the cut starts from.
    const bool BillFirst = std::string(C.FirstTable) == "Bill";
    TVelaSubModelTableInfo* First = BillFirst ? AddTable(Info.get(), "Bill", {"ID", "pid", "code"})
                                              : AddTable(Info.get(), "Item", {"ItemID", "BillID", "name", "Parts"});
    TVelaSubModelTableInfo* Second = BillFirst ? AddTable(Info.get(), "Item", {"ItemID", "BillID", "name", "Parts"})
                                               : AddTable(Info.get(), "Bill", {"ID", "pid", "code"});
    First->SetFilter(C.Filter);
    // Foreign-key fields of the first table whose master rows are taken too: in the second case
    // item 2 has BillID 2, so bill 2 comes along.
    First->FilterMasterFieldNames.SetText(C.MasterFields);
    // Foreign-key fields of the second table that take each row whose master was taken: bills 1
    // and 3 bring items 1 and 3. With neither link, as in the last case, Item stays empty although
    // item 1 points at bill 1.
    Second->FilterByMasterFieldNames.SetText(C.ByMaster);
    Ref<IVelaModel> Sub = BillsAndItems()->CreateSubModel(Ref<IVelaSubModelInfo>(Info.get()), false, false, true);
    EXPECT_EQ(Sub->GetMode(), gmRuntime);
    EXPECT_EQ(Ids(Sub, "Bill"), C.Bills);
    EXPECT_EQ(Ids(Sub, "Item"), C.Items);
    // Only the three listed fields reach the cut Bill table, out of the seven the source declares.
    EXPECT_EQ(Sub->TableByName("Bill")->GetTableSchema()->GetFieldSchemas()->GetCount(), 3);
  }
}

// The rows a cut takes keep their IDs, with or without a primary key, so
// that the keys between them still name the same records and each names
// the record it was cut from.
TEST(SubModelCut, TakenRowsKeepTheirIDsWhateverKeysTheirTablesHave) {
  // Built is switched to runtime mode, the mode ModelFromText also leaves a model in, so both
  // sources start alike.
  Ref<IVelaModel> Built = BuildDataModel(KeylessChainText());
  Built->SetMode(gmRuntime);
  // The same checks run on the model as built and on the model read back from its written text, so
  // keys and IDs must survive both routes.
  for (const Ref<IVelaModel>& Source : {Built, ModelFromText(ModelText(Built))}) {
    SCOPED_TRACE(Source == Built ? "built" : "read from its model file");
    auto Info = NewInfo();
    AddTable(Info.get(), "Bill", {"ID", "txt"})->SetFilter("ID = 1");
    // Note follows Bill by BillID; Sub and Tag each follow Note by NoteRef.
    AddTable(Info.get(), "Note", {"BillID", "txt"})->FilterByMasterFieldNames.SetText("BillID");
    AddTable(Info.get(), "Sub", {"NoteRef", "txt"})->FilterByMasterFieldNames.SetText("NoteRef");
    AddTable(Info.get(), "Tag", {"TagID", "NoteRef", "txt"})->FilterByMasterFieldNames.SetText("NoteRef");
    Ref<IVelaModel> Sub = Source->CreateSubModel(Ref<IVelaSubModelInfo>(Info.get()), false, false, true);
    struct {
      const char* Table;
      const char* Ids;
    } const Cases[] = {{"Bill", "1"}, {"Note", "2,3"}, {"Sub", "2,3"}, {"Tag", "8"}};
    for (const auto& C : Cases) {
      SCOPED_TRACE(C.Table);
      EXPECT_EQ(Ids(Sub, C.Table), C.Ids);
      Ref<IVelaTable> Cut = Sub->TableByName(C.Table), From = Source->TableByName(C.Table);
      for (int R = 0; R < Cut->GetRecordCount(); ++R) {
        // Each cut row is matched to the source row with the same ID; the "-" fallback cannot
        // equal a real text, so a missing or renumbered row fails.
        Ref<IVelaRecord> Origin = From->FindByID(Cut->GetRecords(R)->GetID());
        EXPECT_EQ(Origin ? Origin->GetAsString("txt") : "-", Cut->GetRecords(R)->GetAsString("txt"));
      }
    }
    EXPECT_EQ(RecordPaths(Sub), "A|n1<A|n2<A|s1<n1<A|s2<n2<A|t1<n1<A");
  }
}

TEST(SubModelCut, OverridesMakePlainData) {
  auto Info = NewInfo();
  TVelaSubModelTableInfo* T = AddTable(Info.get(), "Bill", {"ID", "qty", "Formula", "Total"});
  T->SetFilter("ID = 1");
  // Field infos are numbered in the order given to AddTable, so item 2 is Formula and item 3 is
  // Total.
  TVelaSubModelFieldInfo* F = T->FieldInfos.GetItems(2);
  F->FieldKind = fkNormalData;
  F->DataType = dtText;
  // Each overridden setting is also named in UsePropNames, the list of settings this source field
  // takes from the description.
  F->UsePropNames.Add("FieldKind");
  F->UsePropNames.Add("DataType");
  TVelaSubModelFieldInfo* Calc = T->FieldInfos.GetItems(3);
  Calc->FieldKind = fkNormalData;
  Calc->DataType = dtDouble;
  Calc->UsePropNames.Add("FieldKind");
  Calc->UsePropNames.Add("DataType");
  Ref<IVelaModel> Sub = BillsAndItems()->CreateSubModel(Ref<IVelaSubModelInfo>(Info.get()), false, false, true);
  Ref<IVelaRecord> R = Sub->TableByName("Bill")->GetRecords(0);
  EXPECT_EQ(R->GetFieldByName("Formula")->GetFieldKind(), fkNormalData);
  // The expression field, turned into plain text, keeps its expression as its value.
  EXPECT_EQ(R->GetAsString("Formula"), "qty + 1");
  EXPECT_EQ(R->GetFieldByName("Total")->GetFieldKind(), fkNormalData);
  // The calculated field becomes stored data holding the value it had: bill 1's qty 2 times 2.
  EXPECT_DOUBLE_EQ(R->GetAsFloat("Total"), 4.0);
}

TEST(SubModelCut, WhatTheEngineCannotDoIsRefused) {
  struct TCase {
    const char* Name;
    // Each case breaks one thing in a fresh description.
    void (*Build)(TVelaSubModelInfo*);
    const char* Message;
  } Cases[] = {
      {"select", [](TVelaSubModelInfo* I) { AddTable(I, "Bill", {"ID"})->FromSelect = "select * from Bill"; },
       "FromSelect"},
      {"script", [](TVelaSubModelInfo* I) { I->PreSQLInfos.Add()->SQL = "update Bill set code = 'x'"; }, "SQL脚本"},
      {"parameter", [](TVelaSubModelInfo* I) { I->Parameters.Add("P", 12); }, "参数"},
      {"missing table", [](TVelaSubModelInfo* I) { AddTable(I, "Nope", {"ID"}); }, "Nope"},
      {"missing field", [](TVelaSubModelInfo* I) { AddTable(I, "Bill", {"ID", "nope"}); }, "nope"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto Info = NewInfo();
    C.Build(Info.get());
    try {
      BillsAndItems()->CreateSubModel(Ref<IVelaSubModelInfo>(Info.get()), false, false, true);
      // Reached only when the cut returns; an exception of another type escapes the catch and
      // fails the test on its own.
      ADD_FAILURE() << "no error";
    } catch (const EVelaException& E) {
      // The message only has to contain the case's text, not equal it.
      EXPECT_NE(std::string(E.what()).find(C.Message), std::string::npos) << E.what();
    }
  }
}

}  // namespace
