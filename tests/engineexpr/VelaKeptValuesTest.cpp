#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AddressChecker.h"
#include "../engine/VelaEngineFixture.h"
#include "../kex/KexTestUtils.h"
#include "ExprFixture.h"
#include "TestSupport.h"
#include "VelaModel.h"

namespace {

// A number function of a plug-in: 1, once registered.
class TKeptOneFunction final : public TKexTestTextFunction {
public:
  TKeptOneFunction() : TKexTestTextFunction("Later") {}
  uint8_t ResultDataType() override { return edtInteger; }
  void Execute(int32_t, const TKexNodeList&, IKexData* Result) override { Result->SetAsInteger(1); }
};

// The heap's most in use whenever it is called, and 0.
class TKeptHeapProbe final : public TKexTestTextFunction {
public:
  TKeptHeapProbe() : TKexTestTextFunction("Probe") {}
  uint8_t ResultDataType() override { return edtInteger; }
  void Execute(int32_t, const TKexNodeList&, IKexData* Result) override {
    Peak = std::max(Peak, HeapBytesInUse());
    Result->SetAsInteger(0);
  }
  size_t Peak = 0;
};

// Table Item (ID, N) of a model with an expression engine of its own (its
// null rule and functions are the test's).
class KeptValuesTest : public ::testing::Test {
protected:
  using TCalcs = std::vector<std::pair<std::string, std::string>>;
  // Records of N, and long integer fields by name and text.
  void Build(const std::vector<std::optional<double>>& Ns, const TCalcs& Fields = {}) {
    Kex = VelaDefaultEngine()->CreateKexEngine();
    Model = VelaDefaultEngine()->CreateModel(false, Kex);
    Items = AddTable(AddDatabase(Model, "BusinessDB"), "", "Item",
                     {{"ID", fkPrimaryKey, dtLongInt}, {"N", fkNormalData, dtDouble}});
    AddCalcs(Fields, dtLongInt);
    for (const auto& N : Ns) {
      auto R = Items->NewRecord();
      if (N) R->SetAsFloat("N", *N);
      Items->Append(R);
    }
  }
  void AddCalc(const std::string& Name, TVelaDataType Type, const std::string& Expr) { AddCalcs({{Name, Expr}}, Type); }
  // Fields by name and text, all of Type.
  void AddCalcs(const TCalcs& Fields, TVelaDataType Type) {
    Model->SetMode(gmDesign);
    for (const auto& [Name, Expr] : Fields) {
      auto F = Items->GetTableSchema()->GetFieldSchemas()->Add(fkCalc);
      F->SetFieldName(Name);
      F->SetDataType(Type);
      Ref<IVelaCalcFieldSchema> C;
      if (Supports(F, C)) C->SetCalcExpr(Expr);
    }
    Model->SetMode(gmRuntime);
  }
  // Fields F0 to F<Count - 1>, F<k> reading F<k + 1> through Aggregate (%s:
  // its name) after Prefix, the last F0 (a ring) or N.
  static TCalcs RingFields(int Count, bool Ring, const char* Aggregate, const std::string& Prefix = "") {
    TCalcs Fields;
    for (int F = 0; F < Count; ++F) {
      const bool Last = F + 1 == Count;
      const std::string Next = "F" + std::to_string(Last ? 0 : F + 1);
      Fields.emplace_back("F" + std::to_string(F), Last && !Ring ? std::string("N") : Prefix + Format(Aggregate, Next.c_str()));
    }
    return Fields;
  }
  static std::string Text(const Ref<IVelaRecord>& R, const std::string& Field) {
    auto F = R->GetFieldByName(Field);
    if (F->GetIsInvalid()) return "invalid";
    if (F->GetIsNull()) return "null";
    return F->GetAsString();
  }
  // Field on every record, then how many records the filter selects.
  std::string Column(const std::string& Field, const std::string& Filter) {
    std::string S;
    for (int I = 0; I < Items->GetRecordCount(); ++I) S += Text(Items->GetRecords(I), Field) + " ";
    return S + std::to_string(Items->CreateRecordList(Filter)->GetCount());
  }
  // Reads every field of the first Records records, F0 to F<Fields - 1>
  // (backwards when Backwards), until the thread's time passes Deadline;
  // false when it passed first.
  bool ReadEvery(int Fields, bool Backwards, int Records, std::chrono::duration<double> Deadline,
                 std::vector<std::string>& Values) {
    Values.assign(size_t(Fields), std::string());
    for (int I = 0; I < Records; ++I) {
      if (ThreadTime() > Deadline) return false;
      auto R = Items->GetRecords(I);
      for (int K = 0; K < Fields; ++K) {
        const int F = Backwards ? Fields - 1 - K : K;
        const std::string V = Text(R, "F" + std::to_string(F));
        // Every record of these tables reads alike.
        if (I == 0) Values[size_t(F)] = V;
        else EXPECT_EQ(V, Values[size_t(F)]) << "F" << F << " of record " << I;
      }
    }
    return true;
  }
  Ref<IKexEngine> Kex;
  Ref<IVelaModel> Model;
  Ref<IVelaTable> Items;
};

// What is kept between reads (verdicts on fields, aggregates and calls over
// whole tables) is kept under everything it depends on: switched between
// two reads, each part leaves the second read as a fresh model reads.
TEST_F(KeptValuesTest, KeptValuesAndVerdictsFollowEveryPartOfTheirKey) {
  const struct {
    const char* Part;
    std::vector<std::pair<const char*, const char*>> Fields;  // long integers
    std::function<void()> Before, Switch;
    const char* Field;  // read on every record, then
    const char* Filter;
    const char* First;  // Column before the switch
    const char* Then;   // and after
  } Cases[] = {
      {"null rule: a cycle only under ANSI nulls",
       {{"C", "IIF(Item.ID[N <> 10].count = Item.ID.count, 1, Item.C.sum)"}},
       [this] { Kex->SetAnsiNulls(true); },
       [this] { Kex->SetAnsiNulls(false); },
       "C", "C = 1", "invalid invalid invalid 0", "1 1 1 3"},
      {"null rule: a comparison with a null",
       {{"Z", "NullInteger"}, {"C", "IIF(Z = Null, 7, Item.C.sum)"}},
       [this] { Kex->SetAnsiNulls(true); },
       [this] { Kex->SetAnsiNulls(false); },
       "C", "C = 7", "invalid invalid invalid 0", "7 7 7 3"},
      {"null rule: a count over the table",
       {{"C", "Count(Item.ID[N <> 10])"}},
       [this] { Kex->SetAnsiNulls(false); },
       [this] { Kex->SetAnsiNulls(true); },
       "C", "C = 3", "3 3 3 3", "2 2 2 0"},
      {"functions: a cycle while a function is unknown",
       {{"D", "Later()"}, {"C", "IIF(Count(Item.D) = 0, Item.C.sum, 1)"}},
       {},
       [this] { Kex->GetFunctionCenter()->Register(Ref<IKexCustomFunction>(New<TKeptOneFunction>())); },
       "C", "C = 1", "invalid invalid invalid 0", "1 1 1 3"},
      {"data: a share of a sum over the table",
       {},
       {},
       [this] { Items->GetRecords(0)->SetAsFloat("N", 5); },
       "Share", "Share > 0.5", "0.25 0.75 null 1", "0.625 0.375 null 1"},
      {"data: a count through a filter",
       {{"C", "Count(Item.ID[N > 2])"}},
       {},
       [this] { Items->GetRecords(0)->SetAsFloat("N", 5); },
       "C", "C = 2", "1 1 1 0", "2 2 2 3"},
      {"schema: a constant in what is summed",
       {{"Boost", "N * K"}, {"Total", "Sum(Item.Boost)"}},
       {},
       [this] { Model->GetConstDefs()->Find("K")->SetValue("2"); },
       "Total", "Total = 8", "4 4 4 0", "8 8 8 3"},
      {"schema: a cycle through a constant",
       {{"C", "IIF(K = 1, Item.C.sum, 1)"}},
       {},
       [this] { Model->GetConstDefs()->Find("K")->SetValue("2"); },
       "C", "C = 1", "invalid invalid invalid 0", "1 1 1 3"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Part);
    Build({1, 3, std::nullopt});
    auto K = Model->GetConstDefs()->Insert(-1);
    K->SetCode("K");
    K->SetValue("1");
    AddCalc("Share", dtDouble, "N / Sum(Item.N)");
    for (const auto& [Name, Expr] : C.Fields) AddCalc(Name, dtLongInt, Expr);
    if (C.Before) C.Before();
    EXPECT_EQ(Column(C.Field, C.Filter), C.First);
    // Read twice, so that whatever is kept is kept and read.
    EXPECT_EQ(Column(C.Field, C.Filter), C.First);
    C.Switch();
    EXPECT_EQ(Column(C.Field, C.Filter), C.Then);
  }
}

// A filter that lives on (a view's) keeps what it reads over whole tables
// as fields do: a function registered since is read.
TEST_F(KeptValuesTest, AViewsFilterFollowsTheFunctionsRegistered) {
  Build({1, 3, std::nullopt});
  AddCalc("D", dtLongInt, "Later()");
  auto View = Items->CreateView("Item.D.count = 3");
  EXPECT_EQ(View->GetRecordCount(), 0);
  View->Refresh();
  EXPECT_EQ(View->GetRecordCount(), 0);
  Kex->GetFunctionCenter()->Register(Ref<IKexCustomFunction>(New<TKeptOneFunction>()));
  View->Refresh();
  EXPECT_EQ(View->GetRecordCount(), 3);
}

// Fields that read each other through whole-table aggregates more than 48
// deep (a ring, or a chain that ends): a read that goes past the bound
// fails, and the fields it went through fail again when read from as deep,
// so that every other read meets that at once rather than going down
// again. Both spellings of the aggregate; every field of every record read.
// Reading all of them went as the square of the records: some 40 s at
// 1,280 on the optimised build, several times that under the address
// checker; a bound of processor time ten times what they take now. The
// address checker's unoptimised build reads half as many records: a fourth
// of that square is still some three times its bound, which is four times
// what the reads take there now.
TEST_F(KeptValuesTest, FieldsNestedPastTheBoundAreCutOnceNotPerRead) {
#if defined(OSTRA_ADDRESS_CHECKER)
  constexpr int Records = 640;
  constexpr auto Bound = std::chrono::seconds(10);
#else
  constexpr int Records = 1280;
  constexpr auto Bound = std::chrono::seconds(4);
#endif
  const struct {
    const char* Shape;
    int Fields;
    bool Ring;
    const char* Aggregate;  // %s: the next field's list
  } Cases[] = {
      {"ring of 49, .sum", 49, true, "Item.%s.sum"},
      {"ring of 49, Sum()", 49, true, "Sum(Item.%s)"},
      {"chain of 60, .max", 60, false, "Item.%s.max"},
      {"chain of 60, Max()", 60, false, "Max(Item.%s)"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Shape);
    Build(std::vector<std::optional<double>>(size_t(Records), 1.0), RingFields(C.Fields, C.Ring, C.Aggregate));
    const auto Deadline = ThreadTime() + Bound;
    for (const bool Backwards : {false, true}) {
      // Then backwards, on the first records: no verdict found on the way
      // down holds where a read from nearer the end gets through.
      std::vector<std::string> Values;
      ASSERT_TRUE(ReadEvery(C.Fields, Backwards, Backwards ? 2 : Records, Deadline, Values)) << "backwards " << Backwards;
      // A chain's field is within the bound when the end is at most 47
      // below it.
      for (int F = 0; F < C.Fields; ++F)
        EXPECT_EQ(Values[size_t(F)], C.Ring || C.Fields - 1 - F >= 48 ? "invalid" : "1") << "F" << F;
    }
    EXPECT_EQ(Items->CreateRecordList("F0 = 1")->GetCount(), 0);
    EXPECT_EQ(Items->CreateRecordList("F30 = 1")->GetCount(), C.Ring ? 0 : Records);
  }
  // Whether a ring goes past the bound is a matter of the data: a change
  // that ends it gives its fields their values, and a change back takes
  // them again.
  SCOPED_TRACE("a ring ended by the data");
  constexpr int Fields = 49;
  TCalcs Calcs = RingFields(Fields, true, "Item.%s.max");
  Calcs[0].second = "IIF(Item.N.max > 100, 5, Item.F1.max)";
  Build({1, 2, 3}, Calcs);
  const std::chrono::duration<double> Forever(1e9);
  const std::vector<std::string> Ring(Fields, "invalid");
  // Without the ring, F1 is the one that reads the other 48 below it.
  std::vector<std::string> Chain(Fields, "5");
  Chain[1] = "invalid";
  std::vector<std::string> Values;
  ASSERT_TRUE(ReadEvery(Fields, false, 3, Forever, Values));
  EXPECT_EQ(Values, Ring);
  Items->GetRecords(1)->SetAsFloat("N", 200);
  ASSERT_TRUE(ReadEvery(Fields, true, 3, Forever, Values));
  EXPECT_EQ(Values, Chain);
  Items->GetRecords(1)->SetAsFloat("N", 2);
  ASSERT_TRUE(ReadEvery(Fields, false, 3, Forever, Values));
  EXPECT_EQ(Values, Ring);
}

// A read that fails at the first record of a whole table's list fails
// there: it makes no list of the table on its way down, where 48 levels
// each held one (of 10,000 records: megabytes while it went down).
TEST_F(KeptValuesTest, AReadFailingAtItsFirstRecordMakesNoListOfTheTable) {
  constexpr int Records = 10000;
  for (const char* Aggregate : {"Item.%s.sum", "Sum(Item.%s)"}) {
    SCOPED_TRACE(Aggregate);
    Build(std::vector<std::optional<double>>(size_t(Records), 1.0), RingFields(49, true, Aggregate, "Probe() + "));
    auto Probe = MakeRef<TKeptHeapProbe>();
    Kex->GetFunctionCenter()->Register(Ref<IKexCustomFunction>(Probe.get()));
    auto First = Items->GetRecords(0);
    EXPECT_EQ(Text(First, "F0"), "invalid");  // parses every field

    const size_t Base = HeapBytesInUse();
    Probe->Peak = Base;
    EXPECT_EQ(Text(First, "F0"), "invalid");
    EXPECT_LT(Probe->Peak - Base, size_t(1) << 20);
  }
}

// Sum, Count, Average, Max and Min of a whole table's list read the same on
// every record: computed once while nothing they read changes, as T.F.sum
// is, not once per record and share (as the cube of the records: more than
// 30 s at these 1,600 on the optimised build; a bound of processor time
// ten times what they take now).
TEST_F(KeptValuesTest, FunctionsOverAWholeTableAreComputedOnce) {
#if defined(OSTRA_ADDRESS_CHECKER)
  constexpr auto Bound = std::chrono::seconds(8);
#else
  constexpr auto Bound = std::chrono::seconds(2);
#endif
  const struct {
    const char* Name;
    const char* Expr;
    const char* Small;  // on the first record of 1, 3, null
  } Fields[] = {
      {"Share", "N / Sum(Item.N)", "0.25"},
      {"Total", "Sum(Item.Share)", "1"},
      {"Counted", "Count(Item.Share)", "2"},
      {"Mean", "Average(Item.Share)", "0.5"},
      {"Most", "Max(Item.Share)", "0.75"},
      {"Least", "Min(Item.Share)", "0.25"},
      // The second call of each reads a later place of the name, which
      // shares the first place's variable.
      {"Spread", "Max(Item.Share) - Min(Item.Share)", "0.5"},
      {"Guarded", "IIF(Sum(Item.N) = 0, 0, N / Sum(Item.N))", "0.25"},
  };
  const auto AddAll = [&] {
    for (const auto& F : Fields) AddCalc(F.Name, dtDouble, F.Expr);
  };
  Build({1, 3, std::nullopt});
  AddAll();
  for (const auto& F : Fields) EXPECT_EQ(Text(Items->GetRecords(0), F.Name), F.Small) << F.Name;
  // Chance is not kept.
  AddCalc("X", dtDouble, "Rand()");
  AddCalc("Chance", dtDouble, "Sum(Item.X)");
  const double Before = Items->GetRecords(0)->GetAsFloat("Chance");
  EXPECT_NE(Items->GetRecords(0)->GetAsFloat("Chance"), Before);

  constexpr int Records = 1600;
  std::vector<std::optional<double>> Ns;
  for (int I = 1; I <= Records; ++I) Ns.push_back(double(I));
  Build(Ns);
  AddAll();
  const auto Deadline = ThreadTime() + Bound;
  const double Whole = Records * (Records + 1) / 2.0;
  for (int I = 0; I < Records; ++I) {
    ASSERT_LT(ThreadTime(), Deadline) << "record " << I;
    auto R = Items->GetRecords(I);
    EXPECT_DOUBLE_EQ(R->GetAsFloat("Share"), (I + 1) / Whole);
    EXPECT_NEAR(R->GetAsFloat("Total"), 1, 1e-9);
    EXPECT_EQ(R->GetAsInteger("Counted"), Records);
    EXPECT_NEAR(R->GetAsFloat("Mean"), 1.0 / Records, 1e-12);
    EXPECT_DOUBLE_EQ(R->GetAsFloat("Most"), Records / Whole);
    EXPECT_DOUBLE_EQ(R->GetAsFloat("Least"), 1 / Whole);
    EXPECT_DOUBLE_EQ(R->GetAsFloat("Spread"), (Records - 1) / Whole);
    EXPECT_DOUBLE_EQ(R->GetAsFloat("Guarded"), (I + 1) / Whole);
  }
  // A record's change reaches every share and sum.
  Items->GetRecords(0)->SetAsFloat("N", Whole - 1);
  EXPECT_DOUBLE_EQ(Items->GetRecords(0)->GetAsFloat("Share"), 0.5);
  EXPECT_DOUBLE_EQ(Items->GetRecords(1)->GetAsFloat("Most"), 0.5);
  EXPECT_NEAR(Items->GetRecords(Records - 1)->GetAsFloat("Total"), 1, 1e-9);
  EXPECT_DOUBLE_EQ(Items->GetRecords(2)->GetAsFloat("Spread"), 0.5 - 1 / (Whole - 1));
  EXPECT_DOUBLE_EQ(Items->GetRecords(0)->GetAsFloat("Guarded"), 0.5);

  // A call over a later place keeps its value as one over the first does:
  // every record's guarded share costs the records once, not their square.
  constexpr int Many = 20000;
  Ns.clear();
  for (int I = 1; I <= Many; ++I) Ns.push_back(double(I));
  Build(Ns);
  AddCalc("Guarded", dtDouble, "IIF(Sum(Item.N) = 0, 0, N / Sum(Item.N))");
  const auto Later = ThreadTime() + Bound;
  const double ManyWhole = Many * (Many + 1.0) / 2;
  for (int I = 0; I < Many; ++I) {
    ASSERT_LT(ThreadTime(), Later) << "record " << I;
    ASSERT_DOUBLE_EQ(Items->GetRecords(I)->GetAsFloat("Guarded"), (I + 1) / ManyWhole) << "record " << I;
  }
}

}  // namespace
