// Sorting views and tables by what their records compute: calculated fields
// and expressions, in either direction, and seeking on such a sort.

#include <functional>

#include "ExprFixture.h"

namespace {

// The record IDs of a view or a table in its order.
template <class T>
std::string OrderOf(const Ref<T>& V) {
  std::string S;
  for (int I = 0; I < V->GetRecordCount(); ++I) S += (S.empty() ? "" : ",") + std::to_string(V->GetRecords(I)->GetID());
  return S;
}

// tb_floor: area 100, 250.5, 250.5, 20, null; ord 3, 1, 2, 4, 5. Twice is
// twice the area (calculated); Odd cannot be computed on record 2.
class ViewSortTest : public ExprFixture {
protected:
  void SetUp() override {
    ExprFixture::SetUp();
    Floor = Table("tb_floor");
    AddField("tb_floor", "Twice", fkCalc, dtDouble, "floorarea * 2");
    AddField("tb_floor", "Odd", fkCalc, dtLongInt, "IIF(ord = 1, CastInteger('x'), 10 - ord)");
  }
  Ref<IVelaTable> Floor;
};

TEST_F(ViewSortTest, ComputedKeysOrderViewsAndTablesAndSeekFindsThem) {
  ASSERT_TRUE(Floor->FindByID(2)->GetFieldByName("Odd")->GetIsInvalid());
  struct {
    const char* Sort;
    const char* Order;  // record IDs
    Variant Sought;
    int At;             // Seek's answer
  } const Cases[] = {
      {"Twice", "5,4,1,2,3", Variant(501.0), 3},  // the null first; equal keys in record order
      {"twice desc", "2,3,1,4,5", Variant(200), 2},
      {"Twice  Asc", "5,4,1,2,3", Variant(40), 1},
      {"floorarea * -1", "5,2,3,1,4", Variant(-20), 4},
      {"Length(description)", "2,3,1,4,5", Variant(3), 2},
      {"Length(description) Desc", "5,1,4,2,3", Variant(2), 3},
      {"description + ''", "5,3,1,4,2", Variant("二层"), 1},
      // Invalid sorts with the nulls, first, or last descending.
      {"Odd", "2,5,4,1,3", Variant(7), 3},
      {"Odd DESC", "3,1,4,5,2", Variant(5), 3},
      {"Odd", "2,5,4,1,3", Variant(99), -1},
      {"Twice", "5,4,1,2,3", Variant(), 0},
      // A plain field keeps its own road, descending too.
      {"ord desc", "5,4,1,3,2", Variant(2), 3},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Sort);
    Floor->Sort("floorid");
    auto Live = Floor->CreateView("", {});
    auto Static = Floor->CreateStaticView("");
    Live->Sort(C.Sort);
    Static->Sort(C.Sort);
    EXPECT_EQ(OrderOf(Live), C.Order);
    EXPECT_EQ(OrderOf(Static), C.Order);
    EXPECT_EQ(Live->Seek(C.Sought, gsoFirst), C.At);
    EXPECT_EQ(Static->Seek(C.Sought, gsoFirst), C.At);
    Floor->Sort(C.Sort);
    EXPECT_EQ(OrderOf(Floor), C.Order);
    EXPECT_EQ(Floor->Seek(C.Sought, gsoFirst), C.At);
  }
}

TEST_F(ViewSortTest, ASortByAComputedKeyStaysWhereAPlainOneDoes) {
  auto Up = Floor->CreateView("", {});
  auto Down = Floor->CreateView("", {});
  Up->Sort("Twice");
  Down->Sort("Twice Desc");
  const auto Add = [&](double Area) {
    auto R = Floor->NewRecord();
    R->SetAsFloat("floorarea", Area);
    Floor->Append(R);
    return std::to_string(R->GetID());
  };
  const struct {
    const char* Step;
    std::function<void()> Change;
    std::string Up, Down;
    int At;  // of 300 in Up; -2: not sought, the order being behind the values
  } Steps[] = {
      {"insert", [&] { Add(150); }, "5,4,1,6,2,3", "2,3,6,1,4,5", 3},
      // A written value moves no record, as with a plain field, until the
      // view is refreshed.
      {"write", [&] { Floor->FindByID(4)->SetAsFloat("floorarea", 1000); }, "5,4,1,6,2,3", "2,3,6,1,4,5", -2},
      {"refresh",
       [&] {
         Up->Refresh();
         Down->Refresh();
       },
       "5,1,6,2,3,4", "4,2,3,6,1,5", 2},
      {"rollback",
       [&] {
         Model->BeginTransaction();
         Add(1);
         Floor->FindByID(1)->SetAsFloat("floorarea", 2000);
         Model->Rollback();
       },
       "5,1,6,2,3,4", "4,2,3,6,1,5", 2},
      {"field added", [&] { AddField("tb_floor", "Later", fkNormalData, dtLongInt); }, "5,1,6,2,3,4",
       "4,2,3,6,1,5", 2},
  };
  for (const auto& S : Steps) {
    SCOPED_TRACE(S.Step);
    S.Change();
    EXPECT_EQ(OrderOf(Up), S.Up);
    EXPECT_EQ(OrderOf(Down), S.Down);
    if (S.At != -2) {
      EXPECT_EQ(Up->Seek(Variant(300.0), gsoFirst), S.At);
    }
  }
}

TEST_F(ViewSortTest, AFaultyKeyRaisesAndLeavesTheOrder) {
  auto V = Floor->CreateView("", {});
  V->Sort("ord");
  EXPECT_EQ(ErrorOffset([&] { V->Sort("ord + nope"); }), 7);
  EXPECT_EQ(ErrorOffset([&] { Floor->Sort("nope desc"); }), 1);
  EXPECT_EQ(OrderOf(V), "2,3,1,4,5");
  EXPECT_EQ(V->Seek(Variant(3), gsoFirst), 2);
  EXPECT_EQ(OrderOf(Floor), "1,2,3,4,5");
}

// A design edit that changes what a computed key computes without moving
// its table's fields (an expression set, a constant edited), or that makes
// a key computed or of another type, and renames of the fields a key's
// expression names (in the table or in another one), which the expression
// follows, so that the key computes as it did: views made before read at
// once as one made after, and a later edit of other fields changes nothing. The table's own sort
// stands while its records are still in its order, and is gone when they
// are not, as a sort by a field retyped out of its order is.
TEST_F(ViewSortTest, ADesignEditThatChangesAComputedKeyIsFollowedAtOnce) {
  const auto Fields = [&](const char* Table) { return Model->FindTable("", Table)->GetTableSchema()->GetFieldSchemas(); };
  const auto SetExpr = [&](const char* Field, const char* Text) {
    Ref<IVelaCalcFieldSchema> C;
    ASSERT_TRUE(Supports(Fields("tb_floor")->Find(Field), C));
    C->SetCalcExpr(Text);
  };
  Ref<IVelaConstDef> Factor;
  const struct {
    const char* Edit;
    std::function<void()> Run;
    const char* Sort;
    const char* Order;   // of every view after the edit
    const char* Filter;  // a live view's
    const char* Passed;
    Variant Sought;
    int At;  // the table's Seek; -2: the table is no longer sorted
  } Cases[] = {
      {"the key's expression changed", [&] { SetExpr("Twice", "floorarea * -2"); }, "Twice", "5,2,3,1,4",
       "Twice > 300", "", Variant(-40.0), -2},
      {"its expression changed keeping the order", [&] { SetExpr("Twice", "floorarea * 3"); }, "Twice desc",
       "2,3,1,4,5", "Twice > 300", "2,3", Variant(300.0), 2},
      {"the field the key's expression names renamed and its name given to another",
       [&] {
         Fields("tb_floor")->Find("floorarea")->SetFieldName("area");
         Fields("tb_floor")->Find("ord")->SetFieldName("floorarea");
       },
       "Twice", "5,4,1,2,3", "Twice > 7", "4,1,2,3", Variant(40.0), 1},
      {"the same in another table it names",
       [&] {
         Fields("Resource")->Find("Price")->SetFieldName("Cost");
         Fields("Resource")->Find("Stock")->SetFieldName("Price");
       },
       "Priced", "5,4,1,2,3", "Priced > 0", "4,1,2,3", Variant(60000.0), 1},
      {"the sorted field made calculated",
       [&] {
         Ref<IVelaCalcFieldSchema> C;
         ASSERT_TRUE(Supports(Fields("tb_floor")->ChangeFieldKind(Fields("tb_floor")->IndexOf("ord"), fkCalc), C));
         C->SetCalcExpr("floorid * 10");
       },
       "ord", "1,2,3,4,5", "ord > 30", "4,5", Variant(20), -2},
      {"a constant the key names edited", [&] { Factor->SetValue("-1"); }, "floorarea * Factor", "5,2,3,1,4",
       "floorarea * Factor > 50", "", Variant(-20.0), -2},
      {"the key retyped to text", [&] { Fields("tb_floor")->Find("Twice")->SetDataType(dtString); }, "Twice",
       "5,1,4,2,3", "Length(Twice) = 2", "4", Variant("40"), -2},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Edit);
    SetUp();
    AddField("tb_floor", "Priced", fkCalc, dtDouble, "floorarea * (Resource.Price.max - 1000)");
    Factor = Floor->GetTableSchema()->GetConstDefs()->Insert(0);
    Factor->SetCode("Factor");
    Factor->SetValue("1");
    Floor->Sort(C.Sort);
    auto Live = Floor->CreateView("", {});
    Live->Sort(C.Sort);
    auto Static = Floor->CreateStaticView("");
    Static->Sort(C.Sort);
    auto Filtered = Floor->CreateView(C.Filter, {});
    const std::string TableOrder = OrderOf(Floor);
    Model->SetMode(gmDesign);
    C.Run();
    Model->SetMode(gmRuntime);
    auto Fresh = Floor->CreateView("", {});
    Fresh->Sort(C.Sort);
    ASSERT_EQ(OrderOf(Fresh), C.Order);
    ASSERT_EQ(OrderOf(Floor->CreateView(C.Filter, {})), C.Passed);
    for (const char* When : {"at once", "after a later edit"}) {
      SCOPED_TRACE(When);
      EXPECT_EQ(OrderOf(Live), C.Order);
      EXPECT_EQ(OrderOf(Static), C.Order);
      EXPECT_EQ(OrderOf(Filtered), C.Passed);
      EXPECT_EQ(Live->Seek(C.Sought, gsoFirst), Fresh->Seek(C.Sought, gsoFirst));
      EXPECT_EQ(OrderOf(Floor), TableOrder);
      if (C.At == -2)
        EXPECT_THROW(Floor->Seek(C.Sought, gsoFirst), EVelaException);
      else
        EXPECT_EQ(Floor->Seek(C.Sought, gsoFirst), C.At);
      AddField("tb_floor", "Later", fkNormalData, dtLongInt);
    }
  }
}

// What only edits of the view's own model can change stays as it was
// through another model's design edits and through queries: a view sorted
// by tags that were put back after the sort (as a grid's title sort does)
// keeps its order.
TEST_F(ViewSortTest, AnotherModelsEditsAndQueriesLeaveAViewsOrder) {
  Ref<IVelaModel> Other = BuildFixtureModel(Ref<IVelaEngine>(VelaDefaultEngine()), ExprFixtureText());
  Ref<IVelaTable> OtherFloor = Other->FindTable("", "tb_floor");
  Other->SetMode(gmDesign);
  Ref<IVelaConstDef> Const = OtherFloor->GetTableSchema()->GetConstDefs()->Insert(0);
  Other->SetMode(gmRuntime);
  auto V = Floor->CreateView("", {});
  for (int ID = 1; ID <= 5; ++ID) Floor->FindByID(ID)->SetTag(5 - ID);
  V->Sort("@Tag");
  for (int ID = 1; ID <= 5; ++ID) Floor->FindByID(ID)->SetTag(0);
  const struct {
    const char* Edit;
    std::function<void()> Run;
  } Edits[] = {
      {"a constant edited", [&] { Const->SetValue("2"); }},
      {"a field added", [&] { OtherFloor->GetTableSchema()->GetFieldSchemas()->Add(fkNormalData)->SetFieldName("Z"); }},
      {"a field renamed", [&] { OtherFloor->GetTableSchema()->GetFieldSchemas()->Find("ord")->SetFieldName("o"); }},
      {"a query run on the view's model", [&] { Model->ExecuteSQL("select floorid from tb_floor", false); }},
  };
  for (const auto& E : Edits) {
    SCOPED_TRACE(E.Edit);
    Other->SetMode(gmDesign);
    E.Run();
    Other->SetMode(gmRuntime);
    EXPECT_EQ(OrderOf(V), "5,4,3,2,1");
  }
}

// Rollback puts back the order a sort replaced and the sort that gave it:
// Seek searches by that sort again, whatever the one rolled back was.
TEST_F(ViewSortTest, ARolledBackSortLeavesTheTableSortedAsBefore) {
  const auto Fields = [&] { return Floor->GetTableSchema()->GetFieldSchemas(); };
  const auto Area = [&] { return Fields()->Find("floorarea"); };
  const auto Design = [&](const std::function<void()>& Edit) {
    Model->SetMode(gmDesign);
    Edit();
    Model->SetMode(gmRuntime);
  };
  const auto Lead = [&] {
    Model->SetMode(gmDesign);
    Floor->GetTableSchema()->GetFieldSchemas()->Insert(0, fkNormalData)->SetFieldName("Lead");
    Model->SetMode(gmRuntime);
  };
  const struct {
    const char* Before;  // nil: unsorted
    const char* RolledBack;
    Variant Sought;
    int At;  // -2: unsorted
    std::function<void()> During = [] {};
  } Cases[] = {
      {"floorid desc", "ord", Variant(1), 4},
      {"floorid desc", "Twice", Variant(2), 3},
      {"Twice desc", "floorid", Variant(200.0), 2},
      {"Odd", "floorarea", Variant(7), 3},
      {nullptr, "Twice", Variant(200.0), -2},
      // A field put in front of the one sorted by before the rollback.
      {"ord", "Twice", Variant(1), 0, Lead},
      // The field sorted by retyped out of its order, or taken out, before
      // the rollback: the order stays, as the sort by it would not.
      {"floorarea", "Twice", Variant("100"), -2, [&] { Design([&] { Area()->SetDataType(dtString); }); }},
      {"floorarea", "Twice", Variant(100.0), -2, [&] { Design([&] { Fields()->Delete(Area()->GetIndex()); }); }},
      {"floorarea", "Twice", Variant(100.0), 2, [&] { Design([&] { Area()->SetDataType(dtLongInt); }); }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << "case " << &C - Cases << ": " << C.RolledBack);
    SetUp();
    if (C.Before) Floor->Sort(C.Before);
    const std::string Order = OrderOf(Floor);
    Model->BeginTransaction();
    Floor->Sort(C.RolledBack);
    C.During();
    Model->Rollback();
    EXPECT_EQ(OrderOf(Floor), Order);
    if (C.At == -2)
      EXPECT_THROW(Floor->Seek(C.Sought, gsoFirst), EVelaException);
    else
      EXPECT_EQ(Floor->Seek(C.Sought, gsoFirst), C.At);
  }
}


// What a computed key reads may change hands without a field of the model
// changing: a table or database it names renamed, a table of the name it
// names added, the master table of a key it reads through named otherwise,
// tables (with edited constants) taken out before another design edit.
// Views made before read as one made after, at once, and the table's sort
// stands only while its records are still in its order.
TEST_F(ViewSortTest, ANameAKeyReadsChangingHandsIsFollowedAtOnce) {
  const auto Schema = [&](const char* Table) { return Model->FindTable("", Table)->GetTableSchema(); };
  const auto Master = [&](const char* Name) {
    Ref<IVelaForeignKeyFieldSchema> FK;
    ASSERT_TRUE(Supports(Schema("FBFX:LMMDetail")->GetFieldSchemas()->Find("ResID"), FK));
    FK->SetMasterTableName(Name);
  };
  Ref<IVelaDatabase> Other;
  const struct {
    const char* Edit;
    const char* Table;
    std::function<void()> Before;  // run in design mode before the views are made
    std::function<void()> Run;     // in design mode
    const char* Sort;
    const char* OrderBefore;
    const char* Order;
    const char* Filter;
    const char* Passed;
    Variant Sought;
    int At;  // the table's Seek; -2: the table is no longer sorted
  } Cases[] = {
      {"the table it reads renamed away", "tb_floor", [] {}, [&] { Schema("Resource")->SetName("Res0"); }, "Priced",
       "5,4,1,2,3", "5,4,1,2,3", "Priced > 0", "", Variant(), 0},
      {"a table of the name it reads added", "tb_floor", [] {},
       [&] {
         Ref<IVelaTable> T = Other->GetTables()->New(tkNormalTable);
         T->GetTableSchema()->SetName("Extra");
         Ref<IVelaFieldSchema> F = T->GetTableSchema()->GetFieldSchemas()->Add(fkNormalData);
         F->SetFieldName("Price");
         F->SetDataType(dtDouble);
         Ref<IVelaRecord> R = T->NewRecord();
         R->SetAsFloat("Price", 10);
         T->Append(R);
         Other->GetTables()->Add(T);
       },
       "Dear", "1,2,3,4,5", "5,2,3,1,4", "Dear < 0", "1,2,3,4", Variant(-19800.0), -2},
      {"the master table it reads through named otherwise", "FBFX:LMMDetail", [] {},
       [&] { Master("FBFX:NormItem"); }, "ResPrice", "4,1,3,5,2", "4,1,3,5,2", "ResPrice > 1000", "", Variant(), 0},
      {"the database its master table is named by renamed", "FBFX:LMMDetail", [&] { Master("BusinessDB.Resource"); },
       [&] { Model->GetDatabases(0)->SetName("Renamed"); }, "ResPrice", "4,1,3,5,2", "4,1,3,5,2",
       "ResPrice > 1000", "", Variant(), 0},
      {"tables with edited constants taken out, then the key's expression set", "tb_floor",
       [&] {
         Ref<IVelaTable> T = Other->GetTables()->New(tkNormalTable);
         T->GetTableSchema()->SetName("Kept");
         Other->GetTables()->Add(T);
         T->GetTableSchema()->GetConstDefs()->Insert(0)->SetValue("1");
       },
       [&] {
         Other->GetTables()->Clear();
         Ref<IVelaCalcFieldSchema> C;
         ASSERT_TRUE(Supports(Schema("tb_floor")->GetFieldSchemas()->Find("Twice"), C));
         C->SetCalcExpr("floorarea * -2");
       },
       "Twice", "5,4,1,2,3", "5,2,3,1,4", "Twice < -300", "2,3", Variant(-40.0), -2},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Edit);
    SetUp();
    AddField("tb_floor", "Priced", fkCalc, dtDouble, "floorarea * (Resource.Price.max - 1000)");
    AddField("tb_floor", "Dear", fkCalc, dtDouble, "floorarea * (Extra.Price.max - 1000)");
    AddField("FBFX:LMMDetail", "ResPrice", fkCalc, dtDouble, "ResID.Price");
    Model->SetMode(gmDesign);
    Other = Model->New("OtherDB", "");
    Model->Add(Other);
    C.Before();
    Model->SetMode(gmRuntime);
    Ref<IVelaTable> T = Table(C.Table);
    T->Sort(C.Sort);
    auto Live = T->CreateView("", {});
    Live->Sort(C.Sort);
    auto Static = T->CreateStaticView("");
    Static->Sort(C.Sort);
    auto Resorted = T->CreateStaticView("");
    Resorted->Sort(C.Sort);
    auto Filtered = T->CreateView(C.Filter, {});
    ASSERT_EQ(OrderOf(Live), C.OrderBefore);
    const std::string TableOrder = OrderOf(T);
    Model->SetMode(gmDesign);
    C.Run();
    Model->SetMode(gmRuntime);
    auto Fresh = T->CreateView("", {});
    Fresh->Sort(C.Sort);
    Resorted->Sort(C.Sort);
    ASSERT_EQ(OrderOf(Fresh), C.Order);
    ASSERT_EQ(OrderOf(T->CreateView(C.Filter, {})), C.Passed);
    EXPECT_EQ(OrderOf(Live), C.Order);
    EXPECT_EQ(OrderOf(Static), OrderOf(Resorted));
    EXPECT_EQ(OrderOf(Filtered), C.Passed);
    EXPECT_EQ(Live->Seek(C.Sought, gsoFirst), Fresh->Seek(C.Sought, gsoFirst));
    EXPECT_EQ(OrderOf(T), TableOrder);
    if (C.At == -2)
      EXPECT_THROW(T->Seek(C.Sought, gsoFirst), EVelaException);
    else
      EXPECT_EQ(T->Seek(C.Sought, gsoFirst), C.At);
  }
}


// A table taken out of its model and put into another reads that model's
// tables: its views made before follow at once, whatever design edits the
// new model made before they are read.
TEST_F(ViewSortTest, AViewOfATableMovedToAnotherModelFollowsIt) {
  const char* Key = "floorarea * (Resource.Price.max - 1000)";
  Ref<IVelaModel> Other = BuildFixtureModel(Ref<IVelaEngine>(VelaDefaultEngine()), ExprFixtureText());
  Other->SetMode(gmRuntime);
  Other->FindTable("", "Resource")->FindByID(6)->SetAsFloat("Price", 10);
  std::vector<Ref<IVelaView>> Views;
  for (int I = 0; I < 20; ++I) {
    Views.push_back(Floor->CreateView("", {}));
    Views.back()->Sort(Key);
    ASSERT_EQ(OrderOf(Views.back()), "5,4,1,2,3");
  }
  Model->Find("BusinessDB")->GetTables()->Clear();
  Other->Find("BusinessDB")->GetTables()->Add(Floor);
  auto Fresh = Floor->CreateView("", {});
  Fresh->Sort(Key);
  ASSERT_EQ(OrderOf(Fresh), "5,2,3,1,4");
  // Each view is read first after one more edit of the new model.
  for (size_t I = 0; I < Views.size(); ++I) {
    SCOPED_TRACE(testing::Message() << I << " edits");
    EXPECT_EQ(OrderOf(Views[I]), "5,2,3,1,4");
    Other->GetConstDefs()->Insert(-1);
  }
}


// A constant of a nested table's schema is read by its calculated fields,
// and through them by the records owning the nested tables: their table's
// views follow its edit at once.
TEST_F(ViewSortTest, AViewFollowsAnEditedConstantOfANestedSchema) {
  Model = BuildFixtureModel(Ref<IVelaEngine>(VelaDefaultEngine()), R"(
database BusinessDB
table Item
field ID pk
field Parts nested
field PartID pk
field Qty float
end
rows ID
row 1
row 2
row 3
)");
  Ref<IVelaTable> Items = Table("Item");
  Ref<IVelaNestedTableFieldSchema> Nested;
  ASSERT_TRUE(Supports(Items->GetTableSchema()->GetFieldSchemas()->Find("Parts"), Nested));
  Ref<IVelaTableSchema> Parts = Nested->GetNestedTableSchema();
  Ref<IVelaConstDef> Factor = Parts->GetConstDefs()->Insert(-1);
  Factor->SetCode("Factor");
  Factor->SetValue("1");
  Ref<IVelaCalcFieldSchema> Scaled;
  ASSERT_TRUE(Supports(Parts->GetFieldSchemas()->Add(fkCalc), Scaled));
  Scaled->SetFieldName("Scaled");
  Scaled->SetDataType(dtDouble);
  Scaled->SetCalcExpr("Qty * Factor");
  Model->SetMode(gmRuntime);
  AddField("Item", "Total", fkCalc, dtDouble, "Parts.Scaled.sum");
  for (int ID = 1; ID <= 3; ++ID) {
    Ref<IVelaTable> T = Items->FindByID(ID)->GetAsTable("Parts");
    Ref<IVelaRecord> R = T->NewRecord();
    R->SetAsFloat("Qty", ID == 1 ? 3 : ID == 2 ? 1 : 2);
    T->Append(R);
  }
  auto Live = Items->CreateView("", {});
  Live->Sort("Total");
  auto Filtered = Items->CreateView("Total > 1.5", {});
  ASSERT_EQ(OrderOf(Live), "2,3,1");
  ASSERT_EQ(OrderOf(Filtered), "1,3");
  Factor->SetValue("-1");
  auto Fresh = Items->CreateView("", {});
  Fresh->Sort("Total");
  ASSERT_EQ(OrderOf(Fresh), "1,3,2");
  EXPECT_EQ(OrderOf(Live), "1,3,2");
  EXPECT_EQ(OrderOf(Filtered), "");
}

}  // namespace
