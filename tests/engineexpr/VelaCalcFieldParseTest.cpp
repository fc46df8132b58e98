#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../engine/VelaEngineFixture.h"
#include "../kex/KexTestUtils.h"
#include "ExprFixture.h"
#include "TestSupport.h"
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
  // Resource's fields F<From> to F<To - 1>, each F<k> = Stock + k.
  void AddNumberedFields(int From, int To) {
    Model->SetMode(gmDesign);
    auto Schema = Table("Resource")->GetTableSchema()->GetFieldSchemas();
    for (int F = From; F < To; ++F) {
      auto FS = Schema->Add(fkCalc);
      FS->SetFieldName("F" + std::to_string(F));
      FS->SetDataType(dtLongInt);
      Ref<IVelaCalcFieldSchema> C;
      if (Supports(FS, C)) C->SetCalcExpr("Stock + " + std::to_string(F));
    }
    Model->SetMode(gmRuntime);
  }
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
      {"field it reads renamed",
       [&] {
         Model->SetMode(gmDesign);
         Fields->Find("Stock")->SetFieldName("Qty");
         Model->SetMode(gmRuntime);
       },
       // The text follows the field it named.
       "3020"},
      {"renamed back",
       [&] {
         Model->SetMode(gmDesign);
         Fields->Find("Qty")->SetFieldName("Stock");
         Model->SetMode(gmRuntime);
       },
       "3020"},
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

// A filter or an expression that reads a field nested past the bound from
// there is refused at the place of the name that reads it, in the text the
// caller wrote: the same place whether the field's parse was kept by an
// earlier read or is made by this one.
TEST_F(CalcFieldParseTest, NestingPastTheBoundNamesThePlaceOfTheNameThatReadsIt) {
  auto Nested = [](int Levels, const std::string& Core) {
    return std::string(size_t(Levels), '(') + Core + std::string(size_t(Levels), ')');
  };
  auto T = Table("Resource");
  const struct {
    const char* Road;
    std::string Text;
    std::function<void(const std::string&)> Run;
  } Roads[] = {
      {"a filter", Nested(8, "Deep") + " > 0", [&](const std::string& F) { (void)T->CreateRecordList(F, {}); }},
      {"a filter, the name on the right", "Stock < " + Nested(8, "Deep"),
       [&](const std::string& F) { (void)T->CreateRecordList(F, {}); }},
      {"the name twice", "Deep + " + Nested(8, "Deep"), [&](const std::string& F) { (void)T->CreateRecordList(F, {}); }},
      {"an expression on a record", "1 + " + Nested(8, "Deep"),
       [&](const std::string& F) { (void)Rec("Resource", 5)->EvalExpr(F); }},
      {"a condition in a filter", "Stock > " + Nested(4, "Resource.ResID[" + Nested(4, "Deep") + " > 0].count"),
       [&](const std::string& F) { (void)T->CreateRecordList(F, {}); }},
  };
  for (const auto& R : Roads)
    for (const bool KeptFirst : {false, true}) {
      SCOPED_TRACE(R.Road);
      SCOPED_TRACE(KeptFirst ? "the field's parse kept by a read before" : "the field parsed by this read");
      // A field of its own per case: nothing kept from the case before.
      AddField("Resource", "Deep", fkCalc, dtLongInt, Nested(250, "Stock"));
      if (KeptFirst) {
        EXPECT_EQ(Rec("Resource", 5)->GetAsInteger("Deep"), 10);
      }
      // The first name read, which reads the field: the expression's own
      // nesting is held while it is evaluated, so there it passes the bound.
      const size_t Condition = R.Text.find("Resource.ResID");
      const size_t Name = Condition != std::string::npos ? Condition : R.Text.find("Deep");
      int Offset = 0;
      try {
        R.Run(R.Text);
        ADD_FAILURE() << "nothing raised";
      } catch (const EKexNestingError& E) {
        Offset = E.GetCode();
      }
      EXPECT_EQ(Offset, int(Name) + 1);
      Model->SetMode(gmDesign);
      auto Fields = Table("Resource")->GetTableSchema()->GetFieldSchemas();
      Fields->Delete(Fields->IndexOf("Deep"));
      Model->SetMode(gmRuntime);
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

// A table of masters, each with a nested table of Items (ID, Qty, Parent: a
// key of its own nested table) whose field Cost has the given text.
struct TNestedModel {
  Ref<IVelaModel> Model;
  Ref<IVelaTable> Masters;
  TNestedModel(int MasterCount, int ItemsEach, const std::string& CostText) {
    Model = NewModel();
    auto Db = AddDatabase(Model, "BusinessDB");
    Masters = AddTable(Db, "", "Trade", {{"TradeID", fkPrimaryKey, dtLongInt}, {"Items", fkNestedTable, dtTable}});
    Ref<IVelaNestedTableFieldSchema> NF;
    Supports(Masters->GetTableSchema()->GetFieldSchemas()->GetItems(1), NF);
    auto NS = NF->GetNestedTableSchema();
    NS->SetName("Items");
    AddFields(NS, {{"ID", fkPrimaryKey, dtLongInt},
                   {"Qty", fkNormalData, dtDouble},
                   {"Parent", fkForeignKey, dtLongInt, "Items"}});
    auto Cost = NS->GetFieldSchemas()->Add(fkCalc);
    Cost->SetFieldName("Cost");
    Cost->SetDataType(dtDouble);
    Ref<IVelaCalcFieldSchema> C;
    if (Supports(Cost, C)) C->SetCalcExpr(CostText);
    Model->SetMode(gmRuntime);
    for (int M = 1; M <= MasterCount; ++M) {
      auto R = Masters->NewRecord();
      Masters->Append(R);
      auto N = R->GetAsTable("Items");
      for (int I = 1; I <= ItemsEach; ++I) {
        auto D = N->NewRecord();
        D->SetAsInteger("ID", I);
        D->SetAsFloat("Qty", M * 100 + I);
        if (I > 1) D->SetAsInteger("Parent", I - 1);
        N->Append(D);
      }
    }
  }
  // Every item's Cost, master by master.
  static std::vector<double> Costs(const Ref<IVelaTable>& Masters) {
    std::vector<double> Out;
    for (int M = 0; M < Masters->GetRecordCount(); ++M) {
      auto N = Masters->GetRecords(M)->GetAsTable("Items");
      for (int I = 0; I < N->GetRecordCount(); ++I) Out.push_back(N->GetRecords(I)->GetAsFloat("Cost"));
    }
    return Out;
  }
};

// A nested table's field is one field of one schema, however many master
// records each hold a table of their own: parsed once, and what is kept
// does not grow with the masters. A key of the nested table itself means
// the record's own nested table, master by master.
TEST_F(CalcFieldParseTest, ANestedTablesFieldIsParsedOnceForAllItsMasters) {
  std::string Chain = "0";
  for (int I = 0; I < 400; ++I) Chain += " + " + std::to_string(I % 10);
  const int ChainSum = 400 / 10 * 45;
  const struct {
    const char* Shape;
    std::string Text;
    std::function<double(int Master, int Item)> Expected;  // 1-based
    size_t MaxParses;  // on the first read of every item
  } Cases[] = {
      {"its own fields", "Qty * 2 + (" + Chain + ")",
       [&](int M, int I) { return (M * 100 + I) * 2.0 + ChainSum; }, 1},
      {"a key of its own nested table", "IIF(Parent Is Null, 0, Parent.Qty) + (" + Chain + ")",
       [&](int M, int I) { return (I > 1 ? M * 100 + I - 1 : 0) + double(ChainSum); }, 601},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Shape);
    TNestedModel N(600, 3, C.Text);
    const size_t Heap = HeapBytesInUse();
    size_t Before = Parses();
    std::vector<double> Got = N.Costs(N.Masters);
    const size_t Kept = HeapBytesInUse() - std::min(Heap, HeapBytesInUse());
    EXPECT_LE(Parses() - Before, C.MaxParses);
    ASSERT_EQ(Got.size(), 1800u);
    for (int M = 1; M <= 600; ++M)
      for (int I = 1; I <= 3; ++I) ASSERT_EQ(Got[size_t((M - 1) * 3 + I - 1)], C.Expected(M, I)) << M << " " << I;
    // One parse of a text of 2.4 KB, some 40 KB; a parse per master kept
    // would be megabytes.
    if (C.MaxParses == 1) {
      EXPECT_LT(Kept, size_t(512) << 10) << Kept << " bytes kept";
    }
    Before = Parses();
    EXPECT_EQ(N.Costs(N.Masters), Got);
    EXPECT_EQ(Parses() - Before, 0u);
    // The same read from the model's file.
    Ref<IVelaModel> Copy = VelaDefaultEngine()->CreateModel(false, NilKex());
    TVelaModelXMLReader::ReadText(TVelaModelXMLWriter::WriteText(dynamic_cast<TVelaModel*>(N.Model.get())),
                                  dynamic_cast<TVelaModel*>(Copy.get()));
    Copy->SetMode(gmRuntime);
    Before = Parses();
    EXPECT_EQ(N.Costs(Copy->FindTable("", "Trade")), Got);
    EXPECT_LE(Parses() - Before, C.MaxParses);
  }
}

// However many fields a model has, each is parsed once while the schema
// stays: reading a model of 600 fields again parses none of them.
TEST_F(CalcFieldParseTest, ManyFieldsAreEachParsedOnce) {
  const int Fields = 600;
  AddNumberedFields(0, Fields);
  auto T = Table("Resource");
  const size_t Before = Parses();
  for (int Round = 0; Round < 3; ++Round)
    for (int R = 0; R < 2; ++R)
      for (int F = 0; F < Fields; ++F)
        ASSERT_EQ(T->GetRecords(R)->GetAsInteger("F" + std::to_string(F)), (R + 1) * 10 + F);
  EXPECT_EQ(Parses() - Before, size_t(Fields));
}

// "Later()" gives Text, registered in the model's own expression engine.
class TLaterFunction final : public TKexTestTextFunction {
public:
  explicit TLaterFunction(std::string Text) : TKexTestTextFunction("Later"), FText(std::move(Text)) {}
  void Execute(int32_t, const TKexNodeList&, IKexData* Result) override { Result->SetAsString(FText); }

private:
  std::string FText;
};

// Past what a model may keep, the parse read least recently goes, one at a
// time: reading one field more parses that one and lets one go, not every
// other, and the fields read since stay kept.
TEST_F(CalcFieldParseTest, PastTheBoundTheLeastRecentlyReadParseGoesAlone) {
  AddNumberedFields(10, 30);
  auto R = Rec("Resource", 5);
  auto Read = [&](int F) {
    const size_t Before = Parses();
    EXPECT_EQ(R->GetAsInteger("F" + std::to_string(F)), 10 + F) << F;
    return Parses() - Before;
  };
  EXPECT_EQ(Read(10), 1u);
  TVelaCalcCache* Cache = dynamic_cast<TVelaModel*>(Model.get())->CalcCache();
  const size_t One = VelaCalcKeptBytes(Cache);
  ASSERT_GT(One, 0u);
  struct TBudget {
    size_t Saved;
    ~TBudget() { VelaSetCalcBudget(Saved); }
  } Budget{VelaSetCalcBudget(10 * One + One / 2)};
  const struct {
    std::vector<int> Fields;
    size_t Parses;  // in all
  } Steps[] = {
      {{11, 12, 13, 14, 15, 16, 17, 18, 19}, 9},
      {{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, 0},
      {{20}, 1},  // 10 goes
      {{11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 0},
      {{10}, 1},  // 11 goes
      {{21, 22}, 2},  // 12 and 13 go
      {{14, 15, 16, 17, 18, 19, 20, 10, 21, 22}, 0},
      {{11, 12, 13}, 3},
  };
  for (size_t I = 0; I < std::size(Steps); ++I) {
    SCOPED_TRACE(I);
    size_t Parsed = 0;
    for (int F : Steps[I].Fields) Parsed += Read(F);
    EXPECT_EQ(Parsed, Steps[I].Parses);
    EXPECT_LE(VelaCalcKeptBytes(Cache), 10 * One + One / 2);
  }
}

// Models on threads of their own, sharing one expression engine, each keep
// their parses while a function is registered in the engine meanwhile:
// every read is the field's value, before or after.
TEST_F(CalcFieldParseTest, ModelsOnThreadsOfTheirOwnKeepTheirOwnParses) {
  auto Kex = VelaDefaultEngine()->CreateKexEngine();
  std::atomic<bool> Wrong{false};
  std::vector<std::thread> Threads;
  for (int T = 0; T < 4; ++T)
    Threads.emplace_back([&, T] {
      auto M = VelaDefaultEngine()->CreateModel(false, Kex);
      auto Tab = AddTable(AddDatabase(M, "BusinessDB"), "", "Item",
                          {{"ID", fkPrimaryKey, dtLongInt}, {"N", fkNormalData, dtLongInt}});
      auto F = Tab->GetTableSchema()->GetFieldSchemas()->Add(fkCalc);
      F->SetFieldName("Twice");
      F->SetDataType(dtLongInt);
      Ref<IVelaCalcFieldSchema> C;
      if (Supports(F, C)) C->SetCalcExpr("N * 2 + " + std::to_string(T));
      M->SetMode(gmRuntime);
      for (int I = 0; I < 50; ++I) {
        auto R = Tab->NewRecord();
        R->SetAsInteger("N", I);
        Tab->Append(R);
      }
      for (int Round = 0; Round < 40; ++Round)
        for (int I = 0; I < 50; ++I)
          if (Tab->GetRecords(I)->GetAsInteger("Twice") != I * 2 + T) Wrong = true;
    });
  for (int I = 0; I < 20; ++I)
    Kex->GetFunctionCenter()->Register(Ref<IKexCustomFunction>(New<TLaterFunction>(std::to_string(I))));
  for (std::thread& T : Threads) T.join();
  EXPECT_FALSE(Wrong);
}

// A field that names a function not yet registered cannot be computed; once
// the function is registered (or registered again) the field reads what a
// fresh parse of its text reads, on every road.
TEST_F(CalcFieldParseTest, AFieldIsParsedAgainWhenAFunctionIsRegistered) {
  auto Kex = VelaDefaultEngine()->CreateKexEngine();
  auto M = VelaDefaultEngine()->CreateModel(false, Kex);
  auto T = AddTable(AddDatabase(M, "BusinessDB"), "", "Item", {{"ID", fkPrimaryKey, dtLongInt}});
  auto F = T->GetTableSchema()->GetFieldSchemas()->Add(fkCalc);
  F->SetFieldName("F");
  F->SetDataType(dtString);
  Ref<IVelaCalcFieldSchema> C;
  ASSERT_TRUE(Supports(F, C));
  C->SetCalcExpr("Later()");
  M->SetMode(gmRuntime);
  for (int I = 0; I < 3; ++I) T->Append(T->NewRecord());
  const auto Fresh = [&] {
    try {
      return ShowData(T->GetRecords(0)->EvalExpr("Later()").get());
    } catch (const EKexError&) {
      return std::string("invalid");
    }
  };
  const struct {
    const char* Step;
    const char* Registers;  // the text of the function registered, if any
    const char* Value;
  } Steps[] = {
      {"before the function", nullptr, "invalid"},
      {"read again", nullptr, "invalid"},
      {"registered", "now", "now"},
      {"registered again", "newer", nullptr},
  };
  for (const auto& S : Steps) {
    SCOPED_TRACE(S.Step);
    if (S.Registers) Kex->GetFunctionCenter()->Register(Ref<IKexCustomFunction>(New<TLaterFunction>(S.Registers)));
    const std::string Want = S.Value ? S.Value : Fresh();
    EXPECT_EQ(Fresh(), Want);
    for (int R = 0; R < 3; ++R) EXPECT_EQ(CalcFieldText(T->GetRecords(R)->GetFieldByName("F").get()), Want) << R;
    EXPECT_EQ(T->CreateRecordList("F = '" + Want + "'", {})->GetCount(), Want == "invalid" ? 0 : 3);
  }
}

// A table removed from its database goes, records and all, though its own
// fields and another table's were read through kept parses; the model
// keeps running.
TEST_F(CalcFieldParseTest, ATableRemovedFromItsDatabaseGoesWithItsKeptParses) {
  auto M = NewModel();
  auto Db = AddDatabase(M, "BusinessDB");
  auto Keep =
      AddTable(AddDatabase(M, "Other"), "", "Keep", {{"ID", fkPrimaryKey, dtLongInt}, {"N", fkNormalData, dtDouble}});
  M->SetMode(gmRuntime);
  Keep->Append(Keep->NewRecord());
  const size_t Start = HeapBytesInUse();
  {
    M->SetMode(gmDesign);
    auto Big = AddTable(Db, "", "Big", {{"ID", fkPrimaryKey, dtLongInt}, {"N", fkNormalData, dtDouble}});
    const std::pair<const char*, const char*> Fields[] = {{"Twice", "N * 2"}, {"Share", "N / Big.N.sum"}};
    for (const auto& [Name, Text] : Fields) {
      auto F = Big->GetTableSchema()->GetFieldSchemas()->Add(fkCalc);
      F->SetFieldName(Name);
      F->SetDataType(dtDouble);
      Ref<IVelaCalcFieldSchema> C;
      if (Supports(F, C)) C->SetCalcExpr(Text);
    }
    auto F = Keep->GetTableSchema()->GetFieldSchemas()->Add(fkCalc);
    F->SetFieldName("Total");
    F->SetDataType(dtDouble);
    Ref<IVelaCalcFieldSchema> C;
    if (Supports(F, C)) C->SetCalcExpr("Big.N.sum");
    M->SetMode(gmRuntime);
    for (int I = 1; I <= 20000; ++I) {
      auto R = Big->NewRecord();
      R->SetAsFloat("N", I);
      Big->Append(R);
    }
    EXPECT_EQ(Big->GetRecords(9)->GetAsFloat("Twice"), 20.0);
    EXPECT_EQ(Big->GetRecords(0)->GetAsFloat("Share"), 1.0 / (20000.0 * 20001 / 2));
    EXPECT_EQ(Keep->GetRecords(0)->GetAsFloat("Total"), 20000.0 * 20001 / 2);
  }
  const size_t Filled = HeapBytesInUse();
  ASSERT_GT(Filled, Start + 1000000);
  Db->GetTables()->Clear();
  const size_t Left = HeapBytesInUse() - std::min(Start, HeapBytesInUse());
  EXPECT_LT(Left, (Filled - Start) / 10) << Left << " bytes left of " << Filled - Start;
  EXPECT_TRUE(Keep->GetRecords(0)->GetFieldByName("Total")->GetIsInvalid());
}

}  // namespace
