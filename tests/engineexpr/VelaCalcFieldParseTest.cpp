#include "ExprFixture.h"
#include "VelaModel.h"
#include "VelaModelXML.h"
#include "VelaRecordBinder.h"

namespace {

// A calculated field is parsed once per model and evaluated per record: the
// values every road reads are those of that one parse, and a change of the
// text or of what its names mean parses it again.
class CalcFieldParseTest : public ExprFixture {
protected:
  // Resource: a product, a text, a sum over details, a cycle, a
  // null-expression field and an expression field; details: a field that
  // reads its master's calculated field.
  void AddFields() {
    AddField("Resource", "Value", fkCalc, dtDouble, "Price * Stock");
    AddField("Resource", "Label", fkCalc, dtString, "code + ':' + description");
    AddField("Resource", "Used", fkCalc, dtDouble, "~FBFX:LMMDetail.Quantity.sum");
    AddField("Resource", "A", fkCalc, dtLongInt, "B + 1");
    AddField("Resource", "B", fkCalc, dtLongInt, "A + 1");
    AddField("Resource", "Disc", fkNullExprData, dtDouble, "Price * 0.1");
    AddField("Resource", "Formula", fkExpr, dtDouble);
    for (int ID : {5, 6, 7}) Rec("Resource", ID)->GetFieldByName("Formula")->SetExpression("Stock * 2 + Value");
    AddField("FBFX:LMMDetail", "Cost", fkCalc, dtDouble, "ResID.Value * Quantity");
  }
  static size_t Parses() { return VelaCalcParseCount(); }
};

// Field, value -> text of each record ("invalid" when it cannot be had).
const struct {
  const char* Table;
  const char* Field;
  std::vector<const char*> Values;  // by record, in table order
} CalcExpected[] = {
    {"Resource", "Value", {"3000", "80000", "null"}},
    {"Resource", "Label", {"R5:水泥", "R6:钢筋", "R7:it's"}},
    {"Resource", "Used", {"8", "2", "0"}},
    {"Resource", "A", {"invalid", "invalid", "invalid"}},
    {"Resource", "B", {"invalid", "invalid", "invalid"}},
    {"Resource", "Disc", {"30", "400", "null"}},
    {"Resource", "Formula", {"3020", "80040", "null"}},
    {"FBFX:LMMDetail", "Cost", {"4500", "160000", "7500", "null", "12000"}},
};

// The record's field as a road reads it.
using TCalcRoad = std::function<std::string(IVelaTable*, int Record, const char* Field)>;

std::string CalcFieldText(IVelaField* F) {
  if (F->GetIsInvalid()) return "invalid";
  if (F->GetIsNull()) return "null";
  return F->GetAsString();
}

TEST_F(CalcFieldParseTest, EveryRoadReadsTheValuesOfOneParse) {
  AddFields();
  const std::pair<const char*, TCalcRoad> Roads[] = {
      {"field", [](IVelaTable* T, int R, const char* F) { return CalcFieldText(T->GetRecords(R)->GetFieldByName(F).get()); }},
      {"record value",
       [](IVelaTable* T, int R, const char* F) {
         auto Rec = T->GetRecords(R);
         if (Rec->GetFieldByName(F)->GetIsInvalid()) return std::string("invalid");
         const Variant V = Rec->GetValue(F);
         return V.IsNull() ? std::string("null") : Rec->GetFieldByName(F)->GetAsString();
       }},
      {"record expression",
       [](IVelaTable* T, int R, const char* F) { return ShowData(T->GetRecords(R)->EvalExpr(F).get()); }},
      {"registered evaluator",
       [](IVelaTable* T, int R, const char* F) {
         return ShowData(T->GetRecords(R)->RegisterExpr(F)->GetResult().get());
       }},
      // A filter over the field: the records whose value it finds equal to
      // the field's own.
      {"filter",
       [](IVelaTable* T, int R, const char* F) {
         auto Rec = T->GetRecords(R);
         auto L = T->CreateRecordList(std::string("(") + F + " Is Null) Or (" + F + " = " + F + ")", {});
         for (int I = 0; I < L->GetCount(); ++I)
           if (L->GetRecords(I).get() == Rec.get()) return CalcFieldText(Rec->GetFieldByName(F).get());
         return std::string("invalid");
       }},
  };
  for (int Round = 0; Round < 2; ++Round) {
    SCOPED_TRACE(Round == 0 ? "first reads" : "read again");
    const size_t Before = Parses();
    for (const auto& [Name, Read] : Roads)
      for (const auto& E : CalcExpected) {
        SCOPED_TRACE(std::string(Name) + " " + E.Table + "." + E.Field);
        auto T = Table(E.Table);
        ASSERT_EQ(size_t(T->GetRecordCount()), E.Values.size());
        for (size_t R = 0; R < E.Values.size(); ++R) EXPECT_EQ(Read(T.get(), int(R), E.Field), E.Values[R]) << R;
      }
    // Each calculated and null-expression field once, the cycle's two too;
    // an expression field's text is the record's own: one per text met.
    if (Round == 0) {
      EXPECT_LE(Parses() - Before, 12u);
    } else {
      EXPECT_EQ(Parses() - Before, 0u);
    }
  }
  // The query dialect and a model written out and read back see the same.
  auto Q = Model->ExecuteSQL("select code, Value, Label, Used, Disc from Resource where Value > 10000", false);
  ASSERT_EQ(Q->GetRecordCount(), 1);
  EXPECT_EQ(Q->GetRecords(0)->GetAsString("Label"), "R6:钢筋");
  EXPECT_EQ(Q->GetRecords(0)->GetAsString("Used"), "2");
  EXPECT_EQ(Q->GetRecords(0)->GetAsString("Disc"), "400");
  Ref<IVelaModel> Copy = VelaDefaultEngine()->CreateModel(false, nullptr);
  TVelaModelXMLReader::ReadText(TVelaModelXMLWriter::WriteText(dynamic_cast<TVelaModel*>(Model.get())),
                                dynamic_cast<TVelaModel*>(Copy.get()));
  Copy->SetMode(gmRuntime);
  const size_t Before = Parses();
  for (const auto& E : CalcExpected) {
    SCOPED_TRACE(std::string("read from the file ") + E.Table + "." + E.Field);
    auto T = Copy->FindTable("", E.Table);
    for (size_t R = 0; R < E.Values.size(); ++R)
      EXPECT_EQ(CalcFieldText(T->GetRecords(int(R))->GetFieldByName(E.Field).get()), E.Values[R]) << R;
  }
  EXPECT_LE(Parses() - Before, 12u);
}

// Each change that may change what the text means parses it again, once,
// and the values follow; reads between changes parse nothing.
TEST_F(CalcFieldParseTest, ParsedAgainWhenItsTextOrTheSchemaChanges) {
  AddField("Resource", "Value", fkCalc, dtDouble, "Price * Stock + Rate");
  Model->GetConstDefs()->Insert(-1)->SetCode("Rate");
  Model->GetConstDefs()->Find("Rate")->SetValue("1");
  auto Schema = Table("Resource")->GetTableSchema();
  auto Fields = Schema->GetFieldSchemas();
  auto CalcOf = [&] {
    Ref<IVelaCalcFieldSchema> C;
    Supports(Fields->Find("Value"), C);
    return C;
  };
  const struct {
    const char* Change;
    std::function<void()> Make;
    const char* R5;  // the value of record 5 after it
  } Steps[] = {
      {"first read", [] {}, "3001"},
      {"text edited", [&] { CalcOf()->SetCalcExpr("Price * Stock + Rate * 2"); }, "3002"},
      {"constant changed", [&] { Model->GetConstDefs()->Find("Rate")->SetValue("10"); }, "3020"},
      {"field it reads renamed", [&] { Fields->Find("Stock")->SetFieldName("Qty"); }, "invalid"},
      {"renamed back", [&] { Fields->Find("Qty")->SetFieldName("Stock"); }, "3020"},
      {"field added in front",
       [&] {
         Model->SetMode(gmDesign);
         Fields->Insert(0, fkNormalData)->SetFieldName("Lead");
         Model->SetMode(gmRuntime);
       },
       "3020"},
      {"field removed in front",
       [&] {
         Model->SetMode(gmDesign);
         Fields->Delete(Fields->IndexOf("Lead"));
         Model->SetMode(gmRuntime);
       },
       "3020"},
      {"text of another table named",
       [&] { CalcOf()->SetCalcExpr("FBFX:NormItem.Quantity.sum + Price * Stock"); }, "3005"},
      {"that table renamed", [&] { Table("FBFX:NormItem")->SetName("Item"); }, "invalid"},
      {"named as it is now", [&] { CalcOf()->SetCalcExpr("FBFX:Item.Quantity.sum + Price * Stock"); }, "3005"},
  };
  auto R5 = Rec("Resource", 5);
  for (const auto& S : Steps) {
    SCOPED_TRACE(S.Change);
    S.Make();
    const size_t Before = Parses();
    for (int Read = 0; Read < 3; ++Read) {
      auto F = R5->GetFieldByName("Value");
      EXPECT_EQ(F->GetIsInvalid() ? std::string("invalid") : F->GetAsString(), S.R5);
    }
    EXPECT_EQ(Table("Resource")->CreateRecordList("Value > 100000", {})->GetCount(), 0);
    EXPECT_EQ(Parses() - Before, 1u);
  }
}

// A field read inside its own evaluation (a master's value of the same
// field) is evaluated by a parse of its own, kept for the next reads: one
// parse per level on the first read, none after, and the values and the
// bound of calculated fields nested in each other stay as they were.
TEST_F(CalcFieldParseTest, AFieldReadInsideItselfKeepsAParsePerLevel) {
  const std::string Text = std::string(ExprFixtureText()) + "table Chain\nfield ID pk\nfield Parent fk=Chain\n";
  Model = BuildFixtureModel(Ref<IVelaEngine>(VelaDefaultEngine()), Text);
  Model->SetMode(gmRuntime);
  auto C = Table("Chain");
  for (int I = 1; I <= 60; ++I) {
    auto R = C->NewRecord();
    if (I > 1) R->SetAsInteger("Parent", I - 1);
    C->Append(R);
  }
  AddField("Chain", "Depth", fkCalc, dtLongInt, "IIF(Parent Is Null, 0, Parent.Depth + 1)");
  size_t Before = Parses();
  EXPECT_EQ(C->FindByID(10)->GetAsInteger("Depth"), 9);
  EXPECT_EQ(Parses() - Before, 10u);
  Before = Parses();
  for (int ID = 1; ID <= 10; ++ID) EXPECT_EQ(C->FindByID(ID)->GetAsInteger("Depth"), ID - 1);
  EXPECT_EQ(Parses() - Before, 0u);
  EXPECT_EQ(C->CreateRecordList("Depth = 7", {})->GetCount(), 1);
  // Past the bound of fields computed inside each other, as before.
  EXPECT_TRUE(C->FindByID(60)->GetFieldByName("Depth")->GetIsInvalid());
  EXPECT_FALSE(C->FindByID(40)->GetFieldByName("Depth")->GetIsInvalid());
  EXPECT_EQ(C->FindByID(40)->GetAsInteger("Depth"), 39);
}

// A field parsed at the top counts its nesting on from an expression that
// reads it as its parse there would have: too deep inside Outer, whichever
// of the two was read first, and still sound when read on its own.
TEST_F(CalcFieldParseTest, NestingOfAKeptParseCountsOnFromWhatReadsIt) {
  auto Nested = [](int Levels, const std::string& Core) {
    return std::string(size_t(Levels), '(') + Core + std::string(size_t(Levels), ')');
  };
  AddField("Resource", "Deep", fkCalc, dtLongInt, Nested(200, "Stock"));
  AddField("Resource", "Outer", fkCalc, dtLongInt, Nested(100, "Deep + 1"));
  AddField("Resource", "Near", fkCalc, dtLongInt, Nested(20, "Deep + 2"));
  for (bool DeepFirst : {true, false}) {
    SCOPED_TRACE(DeepFirst ? "the deep field read first" : "the outer field read first");
    AddField("Resource", DeepFirst ? "X1" : "X2", fkNormalData, dtLongInt);  // a schema change: parsed again
    auto R = Rec("Resource", 5);
    if (DeepFirst) {
      EXPECT_EQ(R->GetAsInteger("Deep"), 10);
    }
    EXPECT_TRUE(R->GetFieldByName("Outer")->GetIsInvalid());
    EXPECT_EQ(R->GetAsInteger("Deep"), 10);
    EXPECT_EQ(R->GetAsInteger("Near"), 12);
    EXPECT_TRUE(R->GetFieldByName("Outer")->GetIsInvalid());
  }
}

// The parses a model keeps hold its tables, not the model: a model let go
// after its fields were read frees them (the leak checker of the sanitized
// build sees any cycle), also after its tables were removed or it was
// cleared while kept parses held them.
TEST_F(CalcFieldParseTest, KeptParsesLetTheModelGo) {
  for (int Way = 0; Way < 3; ++Way) {
    SCOPED_TRACE(Way);
    Model = BuildFixtureModel(Ref<IVelaEngine>(VelaDefaultEngine()), ExprFixtureText());
    Model->SetMode(gmRuntime);
    AddFields();
    EXPECT_EQ(Rec("FBFX:LMMDetail", 1)->GetAsString("Cost"), "4500");
    Ref<IVelaTable> Kept = Table("Resource");
    Model->SetMode(gmDesign);
    if (Way == 1) Model->GetDatabases(0)->GetTables()->Clear();
    if (Way == 2) Model->Clear();
    Model = nullptr;
    // A table outlives its model; its values are no longer computed from
    // the model's kept parses.
    EXPECT_EQ(Kept->GetRecords(0)->GetAsString("Value"), "3000");
  }
}

}  // namespace
