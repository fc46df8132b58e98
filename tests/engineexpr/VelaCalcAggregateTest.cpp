#include <functional>

#include "ExprFixture.h"
#include "VelaModel.h"

namespace {

// Cost items with their parts (a nested table) and a rate in a table of its
// own: what shares of totals and sums over other tables read.
const char* ItemsText() {
  return R"(
database BusinessDB
table Item
field ID pk
field N float
field Parts nested
field PartID pk
field Qty float
end
rows ID N
row 1 10
row 2 30
row 3 60
table Rate
field RateID pk
field Factor float
rows RateID Factor
row 1 2
row 2 1
table Loose
field V float
rows V
row 1
row 2
)";
}

class CalcAggregateTest : public ExprFixture {
protected:
  void SetUp() override {
    Model = BuildFixtureModel(Ref<IVelaEngine>(VelaDefaultEngine()), ItemsText());
    Model->SetMode(gmRuntime);
    Items = Table("Item");
  }
  void AddPart(int ItemID, double Qty) {
    auto Parts = Rec("Item", ItemID)->GetAsTable("Parts");
    auto P = Parts->NewRecord();
    P->SetAsFloat("Qty", Qty);
    Parts->Append(P);
  }
  // The text of a record's field, "invalid" when it cannot be had.
  static std::string Text(const Ref<IVelaRecord>& R, const char* Field) {
    auto F = R->GetFieldByName(Field);
    if (F->GetIsInvalid()) return "invalid";
    if (F->GetIsNull()) return "null";
    return F->GetAsString();
  }
  // Every record's fields read, in table order.
  void ReadAll(std::initializer_list<const char*> Fields) {
    for (int I = 0; I < Items->GetRecordCount(); ++I)
      for (const char* F : Fields) (void)Text(Items->GetRecords(I), F);
  }
  Ref<IVelaTable> Items;
};

// Aggregates over a whole table, read by every record, follow each way the
// data they read can change: a value kept from before a change is a wrong
// value.
TEST_F(CalcAggregateTest, AggregatesOverATableFollowEveryChangeOfWhatTheyRead) {
  const auto Summary = [&] {
    auto First = Items->GetRecords(0), Last = Items->GetRecords(Items->GetRecordCount() - 1);
    return Text(First, "Share") + " " + Text(Last, "Total") + " " + Text(First, "PartSum") + " " +
           Text(First, "Weighted") + " " + Text(Last, "FirstN") + " " + Text(Last, "Tagged");
  };
  const auto SetN = [&](int ID, double N) { Rec("Item", ID)->SetAsFloat("N", N); };
  const struct {
    const char* Road;
    std::function<void()> Change;
    const char* After;  // Summary after the change
  } Cases[] = {
      {"nothing", [] {}, "0.1 1 6 200 10 0"},
      {"record edit", [&] { SetN(1, 110); }, "0.55 1 6 400 110 0"},
      {"insert",
       [&] {
         auto R = Items->NewRecord();
         R->SetAsFloat("N", 100);
         Items->Append(R);
       },
       "0.05 1 6 400 10 0"},
      {"delete", [&] { Items->Delete(2); }, "0.25 1 6 80 10 0"},
      {"move", [&] { Items->Move(2, 0); }, "0.6 1 6 200 60 0"},
      {"tag", [&] { Rec("Item", 3)->SetTag(1); }, "0.1 1 6 200 10 1"},
      {"sort by tag",
       [&] {
         for (int ID : {1, 2, 3}) Rec("Item", ID)->SetTag(4 - ID);
         Items->Sort("@Tag");
       },
       "0.6 1 6 200 60 1"},
      {"clear and refill",
       [&] {
         Items->Clear();
         auto R = Items->NewRecord();
         R->SetAsFloat("N", 50);
         Items->Append(R);
       },
       "1 1 0 100 50 0"},
      {"nested insert", [&] { AddPart(2, 4); }, "0.1 1 10 200 10 0"},
      {"nested edit", [&] { Rec("Item", 1)->GetAsTable("Parts")->GetRecords(0)->SetAsFloat("Qty", 5); },
       "0.1 1 10 200 10 0"},
      {"nested delete", [&] { Rec("Item", 2)->GetAsTable("Parts")->Delete(0); }, "0.1 1 3 200 10 0"},
      {"another table", [&] { Table("Rate")->GetRecords(1)->SetAsFloat("Factor", 3); }, "0.1 1 6 300 10 0"},
      {"calculated text",
       [&] {
         Ref<IVelaCalcFieldSchema> Calc;
         ASSERT_TRUE(Supports(Items->GetTableSchema()->GetFieldSchemas()->Find("Share"), Calc));
         Calc->SetCalcExpr("N * 2 / Item.N.sum");
       },
       "0.2 2 6 200 10 0"},
      {"constant", [&] { Model->GetConstDefs()->Find("K")->SetValue("2"); }, "0.1 1 6 400 10 0"},
      {"rollback",
       [&] {
         Model->BeginTransaction();
         SetN(1, 110);
         EXPECT_EQ(Summary(), "0.55 1 6 400 110 0");
         Model->Rollback();
       },
       "0.1 1 6 200 10 0"},
      {"data block",
       [&] {
         TMemoryStream S;
         dynamic_cast<TVelaTable*>(Items.get())->SaveToStream(S, true, true);
         SetN(1, 110);
         EXPECT_EQ(Summary(), "0.55 1 6 400 110 0");
         S.SetPosition(0);
         dynamic_cast<TVelaTable*>(Items.get())->LoadFromStream(S, true);
       },
       "0.1 1 6 200 10 0"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Road);
    SetUp();
    Model->GetConstDefs()->Insert(-1)->SetCode("K");
    Model->GetConstDefs()->Find("K")->SetValue("1");
    AddField("Item", "Share", fkCalc, dtDouble, "N / Item.N.sum");
    AddField("Item", "Total", fkCalc, dtDouble, "Item.Share.sum");
    AddField("Item", "PartSum", fkCalc, dtDouble, "Item.Parts.Qty.sum");
    AddField("Item", "Boost", fkCalc, dtDouble, "N * Rate.Factor.max * K");
    AddField("Item", "Weighted", fkCalc, dtDouble, "Item.Boost.sum");
    AddField("Item", "FirstN", fkCalc, dtDouble, "Item.N.first");
    AddField("Item", "Tagged", fkCalc, dtLongInt, "Item.ID[@Tag = 1].count");
    AddPart(1, 1);
    AddPart(1, 2);
    AddPart(2, 3);
    // Read before the change, so that whatever is kept is kept.
    ReadAll({"Share", "Total", "PartSum", "Weighted", "FirstN", "Tagged"});
    EXPECT_EQ(Summary(), "0.1 1 6 200 10 0");
    C.Change();
    EXPECT_EQ(Summary(), C.After);
    // Every record's share of the total adds up to the whole.
    double Sum = 0;
    for (int I = 0; I < Items->GetRecordCount(); ++I) Sum += Items->GetRecords(I)->GetAsFloat("Share");
    EXPECT_NEAR(Sum, C.Road == std::string("calculated text") ? 2 : 1, 1e-12);
  }
}

// An aggregate has two spellings, a postfix on a list and a function of
// it: both answer alike, and a value that cannot be had among those
// aggregated makes the answer invalid rather than being left out.
TEST_F(CalcAggregateTest, BothSpellingsOfAnAggregateGiveOneAnswer) {
  AddField("Item", "C", fkCalc, dtDouble, "IIF(N = 30, CastInteger('x'), N)");
  AddField("Item", "E", fkExpr, dtDouble);
  AddField("Item", "Z", fkNullExprData, dtDouble, "IIF(N = 30, CastInteger('x'), N)");
  for (int ID : {1, 2, 3}) Rec("Item", ID)->SetAsString("E", ID == 2 ? "CastInteger('x')" : "N");
  ASSERT_EQ(Text(Rec("Item", 2), "C"), "invalid");
  ASSERT_EQ(Text(Rec("Item", 2), "E"), "invalid");
  ASSERT_EQ(Text(Rec("Item", 2), "Z"), "invalid");
  Table("Loose")->GetRecords(0)->SetAsString("V", "");  // nulls are still left out
  const struct {
    const char* List;
    const char* Sum;
    const char* Max;
    const char* Min;
    const char* Count;
    const char* Average;
  } Cases[] = {
      {"Item.C", "invalid", "invalid", "invalid", "invalid", "invalid"},
      {"Item.E", "invalid", "invalid", "invalid", "invalid", "invalid"},
      {"Item.Z", "invalid", "invalid", "invalid", "invalid", "invalid"},
      {"Item.C[N > 20]", "invalid", "invalid", "invalid", "invalid", "invalid"},
      {"Item.C[N <> 30]", "70", "60", "10", "2", "35"},
      {"Item.N", "100", "60", "10", "3", "33.3333333333333"},
      {"Loose.V", "2", "2", "2", "1", "2"},
  };
  const char* const Postfix[] = {"sum", "max", "min", "count", "average"};
  const char* const Function[] = {"Sum", "Max", "Min", "Count", "Average"};
  for (const auto& C : Cases) {
    const char* const Expected[] = {C.Sum, C.Max, C.Min, C.Count, C.Average};
    for (size_t K = 0; K < 5; ++K) {
      const std::string A = std::string(C.List) + "." + Postfix[K];
      const std::string B = std::string(Function[K]) + "(" + C.List + ")";
      EXPECT_EQ(ShowData(Items->EvalExpr(A).get()), Expected[K]) << A;
      EXPECT_EQ(ShowData(Items->EvalExpr(B).get()), Expected[K]) << B;
      // A field's total read by each record: what a report's total row shows.
      EXPECT_EQ(ShowData(Rec("Item", 1)->EvalExpr(B).get()), Expected[K]) << B << " on a record";
    }
  }
}

// A table without a primary key numbers its records itself: its writes
// reach what is kept over it as a keyed table's do.
TEST_F(CalcAggregateTest, AggregatesOverAKeylessTableFollowItsRecords) {
  AddField("Item", "LooseSum", fkCalc, dtDouble, "Loose.V.sum");
  auto Loose = Table("Loose");
  const struct {
    const char* Road;
    std::function<void()> Change;
    const char* After;  // after this change and those before it
  } Cases[] = {
      {"edit", [&] { Loose->GetRecords(0)->SetAsFloat("V", 5); }, "7"},
      {"insert",
       [&] {
         auto R = Loose->NewRecord();
         R->SetAsFloat("V", 4);
         Loose->Append(R);
       },
       "11"},
      {"delete", [&] { Loose->Delete(1); }, "9"},
  };
  auto First = Items->GetRecords(0);
  EXPECT_EQ(Text(First, "LooseSum"), "3");
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Road);
    C.Change();
    EXPECT_EQ(Text(First, "LooseSum"), C.After);
  }
}

// The engine's null rule decides what a condition over a null selects: a
// count kept under one rule is not the count under the other.
TEST_F(CalcAggregateTest, AKeptAggregateFollowsTheEnginesNullRule) {
  Items->Append(Items->NewRecord());  // N null
  AddField("Item", "Others", fkCalc, dtLongInt, "Item.ID[N <> 10].count");
  Ref<IKexEngine> Engine = Model->GetKexEngine();
  const bool Was = Engine->GetAnsiNulls();
  auto First = Items->GetRecords(0);
  Engine->SetAnsiNulls(false);  // null <> 10 holds
  EXPECT_EQ(Text(First, "Others"), "3");
  Engine->SetAnsiNulls(true);  // null <> 10 is null: not selected
  EXPECT_EQ(Text(First, "Others"), "2");
  Engine->SetAnsiNulls(Was);
}

// A value that chance went into is computed again at each read, not kept
// from the read before.
TEST_F(CalcAggregateTest, AggregatesOfChanceAreNotKept) {
  AddField("Item", "X", fkCalc, dtDouble, "Rand()");
  AddField("Item", "Sum", fkCalc, dtDouble, "Item.X.sum");
  // The first record's X as this read computed it, less the same read over
  // the table: 0, unless the total came from an earlier read.
  AddField("Item", "Drift", fkCalc, dtDouble, "X - Item.X[ID = 1].sum");
  auto First = Items->GetRecords(0);
  const double Sum = First->GetAsFloat("Sum");
  EXPECT_NE(First->GetAsFloat("Sum"), Sum);
  for (int Read = 0; Read < 3; ++Read) EXPECT_EQ(Text(First, "Drift"), "0") << Read;
}

// Fields that read each other through filters: each needs the other's
// values on every record, its own among them, so none has a value, whichever
// record is read first; and no filter over them takes their invalid values
// for values.
TEST_F(CalcAggregateTest, FieldsOnACycleReadInvalidWhicheverRecordIsReadFirst) {
  struct TField {
    const char* Table;
    const char* Name;
    const char* Expr;
  };
  const struct {
    const char* Shape;
    std::vector<TField> Fields;  // all on the cycle; the first is read first
  } Cases[] = {
      {"count each other", {{"Item", "F0", "Item.ID[F1 > 0].count"}, {"Item", "F1", "Item.ID[F0 > 0].count"}}},
      {"sum each other", {{"Item", "F0", "Item.N[F1 >= 0].sum"}, {"Item", "F1", "Item.N[F0 >= 0].sum"}}},
      {"two tables", {{"Item", "F0", "Rate.RateID[G > 0].count"}, {"Rate", "G", "Item.ID[F0 > 0].count"}}},
      {"ring through an outer field",
       {{"Item", "F0", "Rate.RateID[G > 0].count"},
        {"Rate", "G", "Item.ID[H > 0].count"},
        {"Item", "H", "Item.ID[F0 = ?F0].count"}}},
  };
  for (const auto& C : Cases) {
    for (int First = 0; First < 3; ++First) {
      SCOPED_TRACE(std::string(C.Shape) + ", record " + std::to_string(First) + " read first");
      SetUp();
      for (const TField& F : C.Fields) AddField(F.Table, F.Name, fkCalc, dtLongInt, F.Expr);
      AddField("Item", "Twice", fkCalc, dtDouble, "N * 2");
      AddField("Item", "Counted", fkCalc, dtLongInt, "Item.ID[F0 > 0].count");
      EXPECT_EQ(Text(Items->GetRecords(First), "F0"), "invalid");
      for (const TField& F : C.Fields) {
        auto T = Table(F.Table);
        for (int I = 0; I < T->GetRecordCount(); ++I) EXPECT_EQ(Text(T->GetRecords(I), F.Name), "invalid") << F.Name << I;
      }
      EXPECT_EQ(Items->CreateRecordList("F0 = 0")->GetCount(), 0);
      // What reads them has no value either; what does not, has its own.
      EXPECT_EQ(Text(Items->GetRecords(First), "Counted"), "invalid");
      EXPECT_EQ(Text(Items->GetRecords(First), "Twice"), std::to_string(int(Items->GetRecords(First)->GetAsFloat("N") * 2)));
    }
  }
}

// Whether a record's field is on a cycle is a matter of the data: when a
// change takes the record off it, the fields read values again, and back.
TEST_F(CalcAggregateTest, ACycleFollowsTheDataThatMakesIt) {
  for (int First = 0; First < 3; ++First) {
    SCOPED_TRACE("record " + std::to_string(First) + " read first");
    SetUp();
    AddField("Item", "F0", fkCalc, dtLongInt, "IIF(N > 50, Item.ID[F1 > 0].count, 7)");
    AddField("Item", "F1", fkCalc, dtLongInt, "Item.ID[F0 > 0].count");
    const auto Values = [&] {
      std::string S;
      for (int I = 0; I < 3; ++I)
        S += Text(Items->GetRecords((First + I) % 3), "F0") + "/" + Text(Items->GetRecords((First + I) % 3), "F1") + " ";
      return S;
    };
    const auto InOrder = [&](std::vector<std::string> V) {
      std::string S;
      for (int I = 0; I < 3; ++I) S += V[size_t((First + I) % 3)] + " ";
      return S;
    };
    // Only record 3 reads the others; every F1 reads record 3's F0.
    EXPECT_EQ(Values(), InOrder({"7/invalid", "7/invalid", "invalid/invalid"}));
    Rec("Item", 3)->SetAsFloat("N", 5);
    EXPECT_EQ(Values(), InOrder({"7/3", "7/3", "7/3"}));
    Rec("Item", 3)->SetAsFloat("N", 60);
    EXPECT_EQ(Values(), InOrder({"7/invalid", "7/invalid", "invalid/invalid"}));
    EXPECT_EQ(Items->CreateRecordList("F0 = 7")->GetCount(), 2);
  }
}

}  // namespace
