// Live views against the table they follow: what a change costs beside a
// view that cannot evaluate, a record test that changes the table while the
// view selects, and a view (and its observers) against a fresh view of the
// same filter.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "../engine/VelaEngineFixture.h"
#include "../kex/KexTestUtils.h"
#include "Classes.h"
#include "TestSupport.h"
#include "VelaModel.h"

namespace {

// 1, counting its calls: a filter naming it tells how many records it
// tested.
class TTestedFunction final : public TKexTestTextFunction {
public:
  TTestedFunction() : TKexTestTextFunction("Tested") {}
  uint8_t ResultDataType() override { return edtInteger; }
  void Execute(int32_t, const TKexNodeList&, IKexData* Result) override {
    ++Calls;
    Result->SetAsInteger(1);
  }
  int Calls = 0;
};

// Keeps the IDs of a view's records as its observers are told them.
class TMirror final : public TInterfacedObject, public IVelaViewObserver {
public:
  std::vector<int> Ids;
  int Rebuilds = 0;
  void OnInsertRecord(IVelaView* V, int Index) override {
    ASSERT_LE(size_t(Index), Ids.size());
    Ids.insert(Ids.begin() + Index, V->GetRecords(Index)->GetID());
  }
  void OnDeleteRecord(IVelaView*, IVelaRecord* R) override {
    auto It = std::find(Ids.begin(), Ids.end(), R->GetID());
    ASSERT_NE(It, Ids.end()) << "told of a record it does not hold: " << R->GetID();
    Ids.erase(It);
  }
  void OnMoveRecord(IVelaView*, int From, int To) override {
    ASSERT_LT(size_t(From), Ids.size());
    const int Id = Ids[size_t(From)];
    Ids.erase(Ids.begin() + From);
    ASSERT_LE(size_t(To), Ids.size());
    Ids.insert(Ids.begin() + To, Id);
  }
  void OnUpdateField(IVelaView*, IVelaField* F) override {
    EXPECT_NE(std::find(Ids.begin(), Ids.end(), F->GetRecord()->GetID()), Ids.end())
        << "told of a write to a record it does not hold";
  }
  void OnRebuild(IVelaView* V) override {
    ++Rebuilds;
    Ids.clear();
    for (int I = 0; I < V->GetRecordCount(); ++I) Ids.push_back(V->GetRecords(I)->GetID());
  }
  void OnException(const Exception&) override {}
  void OnBeginUpdate() override {}
  void OnEndUpdate() override {}
};

std::vector<int> IdsOf(const Ref<IVelaView>& V) {
  std::vector<int> Ids;
  for (int I = 0; I < V->GetRecordCount(); ++I) Ids.push_back(V->GetRecords(I)->GetID());
  return Ids;
}

// Table Item (ID, F text, N integer, C calculated as N) of a model with an
// expression engine of its own, which knows Tested(). Open to the steps of
// the tests' tables.
class ViewFollowTest : public ::testing::Test {
public:
  void Build(int Count) {
    Kex = VelaDefaultEngine()->CreateKexEngine();
    Tested = MakeRef<TTestedFunction>();
    Kex->GetFunctionCenter()->Register(Ref<IKexCustomFunction>(Tested.get()));
    Model = VelaDefaultEngine()->CreateModel(false, Kex);
    Items = AddTable(AddDatabase(Model, "BusinessDB"), "", "Item",
                     {{"ID", fkPrimaryKey, dtLongInt}, {"F", fkNormalData, dtString}, {"N", fkNormalData, dtLongInt},
                      {"C", fkCalc, dtLongInt}});
    SetCalc("N");
    for (int I = 1; I <= Count; ++I) Tail = Add(I);
    Model->SetMode(gmRuntime);
  }
  void SetCalc(const std::string& Text) {
    Ref<IVelaCalcFieldSchema> C;
    ASSERT_TRUE(Supports(Items->GetTableSchema()->GetFieldSchemas()->Find("C"), C));
    C->SetCalcExpr(Text);
  }
  Ref<IVelaRecord> Add(int N, const char* F = nullptr) {
    auto R = Items->NewRecord();
    R->SetAsInteger("N", N);
    if (F) R->SetAsString("F", F);
    Items->Append(R);
    return R;
  }
  void Retype(const char* Field, TVelaDataType Type) {
    Model->SetMode(gmDesign);
    Items->GetTableSchema()->GetFieldSchemas()->Find(Field)->SetDataType(Type);
    Model->SetMode(gmRuntime);
  }
  Ref<IKexEngine> Kex;
  Ref<TTestedFunction> Tested;
  Ref<IVelaModel> Model;
  Ref<IVelaTable> Items;
  Ref<IVelaRecord> Tail;  // the last record built
};

// A view that cannot evaluate (its filter over a field retyped under it, or
// its record test raising on a record) is tested only on the records the
// changes beside it touch, as a view that evaluates is: each change takes
// effect and answers so, and the view, which raises where it is read,
// selects anew (one rebuild) at the first change after which no record
// raises.
TEST_F(ViewFollowTest, ChangesBesideAViewThatCannotEvaluateTestTheirRecordsOnly) {
  const int Rows = 1000, Changes = 100;
  const struct {
    const char* Name;
    const char* Filter;
    bool EventRaises;  // the record test raises on a record whose N is negative
    std::function<void(ViewFollowTest&)> Break, Mend;  // the fault comes, and goes
  } Cases[] = {
      {"a field retyped under the filter", "Tested() > 0 and F = 'abc'", false,
       [](ViewFollowTest& T) {
         T.Tail->SetAsString("F", "True");
         T.Retype("F", dtBoolean);
       },
       [](ViewFollowTest& T) { T.Tail->SetAsString("F", ""); }},
      {"a record test that raises", "Tested() > 0", true,
       [](ViewFollowTest& T) { T.Tail->SetAsInteger("N", -1); },
       [](ViewFollowTest& T) { T.Tail->SetAsInteger("N", 7); }},
      {"a view that evaluates", "Tested() > 0 and N >= 0", false, [](ViewFollowTest&) {},
       [](ViewFollowTest& T) { T.Items->GetRecords(0)->SetAsInteger("N", 1); }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Build(Rows);
    const bool Raises = C.EventRaises;
    Ref<IVelaView> V = Items->CreateView(C.Filter, [Raises](IVelaRecord* R) {
      if (Raises && R->GetAsInteger("N") < 0) throw Exception("负数");
      return true;
    });
    auto Mirror = MakeRef<TMirror>();
    V->AttachObserver(Ref<IVelaViewObserver>(Mirror.get()));
    Mirror->OnRebuild(V.get());
    C.Break(*this);
    Add(0);  // the first change after the fault finds it
    Tested->Calls = 0;
    for (int I = 0; I < Changes; ++I) {
      Add(I);
      ASSERT_NO_THROW(Items->GetRecords(I)->SetAsInteger("N", 100 + I));
    }
    EXPECT_LE(Tested->Calls, 2 * 2 * Changes);
    EXPECT_EQ(Items->GetRecordCount(), Rows + 1 + Changes);
    EXPECT_EQ(Items->GetRecords(Changes - 1)->GetAsInteger("N"), 100 + Changes - 1);
    const bool Faulty = std::string(C.Name) != "a view that evaluates";
    if (Faulty) {
      EXPECT_ANY_THROW(V->GetRecordCount());
      // A second record that raises keeps the view stale after the first
      // is mended, until it goes too.
      auto Second = Items->GetRecords(1);
      if (Raises) Second->SetAsInteger("N", -5);
      else Second->SetAsString("F", "False");
      C.Mend(*this);
      EXPECT_ANY_THROW(V->GetRecordCount());
      Mirror->Rebuilds = 0;
      Items->Delete(1);
      EXPECT_EQ(Mirror->Rebuilds, 1);
    } else {
      C.Mend(*this);
    }
    EXPECT_EQ(IdsOf(V), IdsOf(Items->CreateView(C.Filter, {})));
    EXPECT_EQ(Mirror->Ids, IdsOf(V));
    // Followed record by record again.
    Tested->Calls = 0;
    Add(5);
    EXPECT_LE(Tested->Calls, 2);
    EXPECT_EQ(Mirror->Ids, IdsOf(V));
  }
}

// A record test that deletes the record it is asked about (a handler that
// tidies as it goes) while the view selects: the walk takes the table as
// the test leaves it, and the view holds records of the table only.
TEST_F(ViewFollowTest, ARecordTestThatDeletesRecordsWhileTheViewSelects) {
  const struct {
    const char* Name;
    std::function<void(ViewFollowTest&, Ref<IVelaView>&)> Run;
  } Cases[] = {
      {"made", [](ViewFollowTest&, Ref<IVelaView>&) {}},
      {"filter set", [](ViewFollowTest&, Ref<IVelaView>& V) { V->SetFilter("N > 2"); }},
      {"refreshed", [](ViewFollowTest&, Ref<IVelaView>& V) { V->Refresh(); }},
      {"read after a design edit",
       [](ViewFollowTest& T, Ref<IVelaView>& V) {
         T.Retype("F", dtLongInt);
         V->GetRecordCount();
       }},
      {"a record appended after a design edit",
       [](ViewFollowTest& T, Ref<IVelaView>&) {
         T.Retype("F", dtLongInt);
         T.Add(40);
       }},
      {"records appended and written", [](ViewFollowTest& T, Ref<IVelaView>&) {
         T.Add(42);
         T.Add(43);
         T.Items->GetRecords(0)->SetAsInteger("N", 44);
       }},
      {"a static copy", [](ViewFollowTest&, Ref<IVelaView>& V) { V = V->CreateStaticView("N > 3"); }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Build(30);
    // While Tidy, every record with an even N goes as it is tested; from
    // the start for a view being made, else for the step.
    const bool Made = C.Name == std::string("made");
    auto Tidy = std::make_shared<bool>(Made);
    IVelaTable* Table = Items.get();
    Ref<IVelaView> V = Items->CreateView("N > 0", [Table, Tidy](IVelaRecord* R) {
      if (!*Tidy || R->GetAsInteger("N") % 2 != 0) return true;
      Table->Delete(Table->IndexOf(Ref<IVelaRecord>(R)));
      return false;
    });
    auto Mirror = MakeRef<TMirror>();
    V->AttachObserver(Ref<IVelaViewObserver>(Mirror.get()));
    Mirror->OnRebuild(V.get());
    ASSERT_EQ(V->GetRecordCount(), Made ? 15 : 30);
    *Tidy = true;
    C.Run(*this, V);
    std::vector<int> Odd;
    for (int I = 0; I < Items->GetRecordCount(); ++I) {
      auto R = Items->GetRecords(I);
      if (R->GetAsInteger("N") % 2 != 0 && R->GetAsInteger("N") > (C.Name == std::string("filter set") ? 2 : 0) &&
          (C.Name != std::string("a static copy") || R->GetAsInteger("N") > 3))
        Odd.push_back(R->GetID());
    }
    const std::vector<int> Seen = IdsOf(V);
    for (int Id : Seen) {
      auto R = Items->FindByID(Id);
      ASSERT_NE(R, nullptr) << "the view holds record " << Id << ", gone from the table";
      EXPECT_FALSE(R->IsAlone());
    }
    EXPECT_EQ(Seen, Odd);
    if (C.Name != std::string("a static copy")) {
      EXPECT_EQ(Mirror->Ids, Seen);
    }
  }
}

// A view whose filter reads more of the table than the record it tests (a
// total, a position) holds, after each change, what a fresh view of the
// filter holds, and its observers are told each difference.
TEST_F(ViewFollowTest, AViewOverTheWholeTableHoldsWhatAFreshOneHolds) {
  const char* Filters[] = {"N * 4 >= Item.N.sum", "N >= Item.N.max - 2", "@RecNo < 2", "C * 4 >= Item.N.sum"};
  const struct {
    const char* Name;
    std::function<void(ViewFollowTest&)> Run;
  } Steps[] = {
      {"append", [](ViewFollowTest& T) { T.Add(4); }},
      {"append small", [](ViewFollowTest& T) { T.Add(1); }},
      {"write", [](ViewFollowTest& T) { T.Items->GetRecords(0)->SetAsInteger("N", 9); }},
      {"insert", [](ViewFollowTest& T) {
         auto R = T.Items->NewRecord();
         R->SetAsInteger("N", 3);
         T.Items->Insert(0, R);
       }},
      {"move", [](ViewFollowTest& T) { T.Items->Move(T.Items->GetRecordCount() - 1, 0); }},
      {"delete", [](ViewFollowTest& T) { T.Items->Delete(1); }},
      {"reload of the same block",
       [](ViewFollowTest& T) {
         Ref<IVelaTableStream> S;
         ASSERT_TRUE(Supports(T.Items, S));
         TMemoryStream Block;
         S->SaveToStream(Block, true, true);
         Block.SetPosition(0);
         S->LoadFromStream(Block, true);
       }},
      {"write back", [](ViewFollowTest& T) { T.Items->GetRecords(0)->SetAsInteger("N", 1); }},
      {"in a transaction rolled back",
       [](ViewFollowTest& T) {
         T.Model->BeginTransaction();
         T.Add(30);
         T.Items->GetRecords(1)->SetAsInteger("N", 0);
         T.Model->Rollback();
       }},
  };
  for (const char* Filter : Filters) {
    SCOPED_TRACE(Filter);
    Build(3);
    Ref<IVelaView> V = Items->CreateView(Filter, {});
    auto Mirror = MakeRef<TMirror>();
    V->AttachObserver(Ref<IVelaViewObserver>(Mirror.get()));
    Mirror->OnRebuild(V.get());
    for (const auto& S : Steps) {
      SCOPED_TRACE(S.Name);
      S.Run(*this);
      EXPECT_EQ(Mirror->Ids, IdsOf(V));
      EXPECT_EQ(IdsOf(V), IdsOf(Items->CreateView(Filter, {})));
    }
  }
}

// After a design edit that changes what a live view selects, its observers
// hold what the view holds, whether the view is read first or a record is
// appended first.
TEST_F(ViewFollowTest, AnObserversMirrorAfterADesignEdit) {
  const struct {
    const char* Name;
    const char* Filter;
    std::function<void(ViewFollowTest&)> Edit;
  } Edits[] = {
      {"a constant edited", "N > Limit",
       [](ViewFollowTest& T) {
         T.Items->GetTableSchema()->GetConstDefs()->Find("Limit")->SetValue("4");
       }},
      {"a calculated field's text set", "C > 3",
       [](ViewFollowTest& T) {
         T.Model->SetMode(gmDesign);
         T.SetCalc("N * 2");
         T.Model->SetMode(gmRuntime);
       }},
      {"a field retyped", "F > '5'", [](ViewFollowTest& T) { T.Retype("F", dtLongInt); }},
  };
  for (const auto& E : Edits) {
    for (const bool ReadFirst : {false, true}) {
      SCOPED_TRACE(std::string(E.Name) + (ReadFirst ? ", read first" : ", appended first"));
      Build(0);
      auto K = Items->GetTableSchema()->GetConstDefs()->Insert(-1);
      K->SetCode("Limit");
      K->SetValue("1");
      // F and N: "10" 2 (the text "10" before "5"), "6" 3, "7" 4, "8" 5, "9" 6.
      for (int N = 2; N <= 6; ++N) Add(N, std::to_string(N == 2 ? 10 : N + 3).c_str());
      Ref<IVelaView> V = Items->CreateView(E.Filter, {});
      V->Sort("N Desc");
      auto Mirror = MakeRef<TMirror>();
      V->AttachObserver(Ref<IVelaViewObserver>(Mirror.get()));
      Mirror->OnRebuild(V.get());
      const std::vector<int> Before = IdsOf(V);
      E.Edit(*this);
      if (ReadFirst) {
        EXPECT_NE(IdsOf(V), Before);
        EXPECT_EQ(Mirror->Ids, IdsOf(V));
      }
      Add(7, "11");
      Add(1, "0");
      EXPECT_EQ(Mirror->Ids, IdsOf(V));
      Ref<IVelaView> Fresh = Items->CreateView(E.Filter, {});
      Fresh->Sort("N Desc");
      EXPECT_EQ(IdsOf(V), IdsOf(Fresh));
    }
  }
}


// Fills in what a record inserted into a view leaves blank: N set to 5,
// as a handler of a form does.
class TFillsIn final : public TInterfacedObject, public IVelaViewObserver {
public:
  void OnInsertRecord(IVelaView* V, int Index) override {
    auto R = V->GetRecords(Index);
    if (R->GetAsInteger("N") == 0) R->SetAsInteger("N", 5);
  }
  void OnDeleteRecord(IVelaView*, IVelaRecord*) override {}
  void OnMoveRecord(IVelaView*, int, int) override {}
  void OnUpdateField(IVelaView*, IVelaField*) override {}
  void OnRebuild(IVelaView*) override {}
  void OnException(const Exception&) override {}
  void OnBeginUpdate() override {}
  void OnEndUpdate() override {}
};

// A record written before a view heard it come in (another view's observer
// or record test writes it as the insert is told): the view holds it once,
// and its observers are told it once.
TEST_F(ViewFollowTest, ARecordWrittenBeforeAViewHearsItComeInShowsOnce) {
  const struct {
    const char* Name;
    const char* Sort;
    std::function<void(ViewFollowTest&)> Insert;
  } Cases[] = {
      {"appended, table order", "", [](ViewFollowTest& T) { T.Add(0); }},
      {"appended, sorted", "N Desc", [](ViewFollowTest& T) { T.Add(0); }},
      {"inserted, table order", "",
       [](ViewFollowTest& T) { T.Items->Insert(1, T.Items->NewRecord()); }},
      {"inserted, sorted", "N", [](ViewFollowTest& T) { T.Items->Insert(1, T.Items->NewRecord()); }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Build(3);
    Ref<IVelaView> Form = Items->CreateView("", {});
    auto Fills = MakeRef<TFillsIn>();
    Form->AttachObserver(Ref<IVelaViewObserver>(Fills.get()));
    Ref<IVelaView> V = Items->CreateView("N > 0", {});
    if (*C.Sort) V->Sort(C.Sort);
    auto Mirror = MakeRef<TMirror>();
    V->AttachObserver(Ref<IVelaViewObserver>(Mirror.get()));
    Mirror->OnRebuild(V.get());
    C.Insert(*this);
    Ref<IVelaView> Fresh = Items->CreateView("N > 0", {});
    if (*C.Sort) Fresh->Sort(C.Sort);
    EXPECT_EQ(IdsOf(V), IdsOf(Fresh));
    EXPECT_EQ(Mirror->Ids, IdsOf(V));
  }
}


// A view as it is made against what its record test does to the table:
// asked about the records its filter chose only, and going by every change
// the test makes.
TEST_F(ViewFollowTest, AViewSelectsByTheTableItsRecordTestLeaves) {
  const struct {
    const char* Name;
    const char* Filter;
    // What the record test does to record R of table T (and says of it).
    std::function<bool(IVelaTable*, IVelaRecord*)> Test;
    std::function<void(ViewFollowTest&)> Change;  // after the view is made
  } Cases[] = {
      {"made without a filter, tidying even records", "",
       [](IVelaTable* T, IVelaRecord* R) {
         if (R->GetAsInteger("N") % 2 != 0) return true;
         T->Delete(T->IndexOf(Ref<IVelaRecord>(R)));
         return false;
       },
       [](ViewFollowTest&) {}},
      {"made with a filter no record passes, raising on a negative N", "N > 100",
       [](IVelaTable*, IVelaRecord* R) {
         if (R->GetAsInteger("N") < 0) throw Exception("负数");
         return true;
       },
       [](ViewFollowTest&) {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Build(8);
    Items->GetRecords(5)->SetAsInteger("N", -1);
    IVelaTable* Table = Items.get();
    auto Test = C.Test;
    const TVelaRecordEvent Event = [Table, Test](IVelaRecord* R) { return Test(Table, R); };
    Ref<IVelaView> V;
    ASSERT_NO_THROW(V = Items->CreateView(C.Filter, Event));
    auto Mirror = MakeRef<TMirror>();
    V->AttachObserver(Ref<IVelaViewObserver>(Mirror.get()));
    Mirror->OnRebuild(V.get());
    C.Change(*this);
    // The table as the tests left it: a fresh view changes nothing more.
    const int Count = Items->GetRecordCount();
    const std::vector<int> Fresh = IdsOf(Items->CreateView(C.Filter, Event));
    ASSERT_EQ(Items->GetRecordCount(), Count);
    EXPECT_EQ(IdsOf(V), Fresh);
    EXPECT_EQ(Mirror->Ids, Fresh);
  }
}

// A record test that puts records in at the top of the table, behind the
// walk, as the view is first filled: the view holds the records of the
// table the test left, each once, as a fresh view chooses them (by
// position too), whether the test puts them in once or each time it runs.
TEST_F(ViewFollowTest, AViewChoosesByPositionInTheTableItsRecordTestLeaves) {
  const struct {
    const char* Name;
    const char* Filter;
    int Times;  // how many calls put a record in at the top
  } Cases[] = {
      {"by position, on the first call", "@RecNo < 3", 1},
      {"by position, on each of the first three calls", "@RecNo < 3", 3},
      {"no filter, on the first call", "", 1},
      {"no filter, on each of the first three calls", "", 3},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Build(6);
    IVelaTable* Table = Items.get();
    int Calls = 0;
    const TVelaRecordEvent Event = [Table, &Calls, Times = C.Times](IVelaRecord*) {
      if (Calls++ < Times) {
        auto R = Table->NewRecord();
        R->SetAsInteger("N", 100 + Calls);
        Table->Insert(0, R);
      }
      return true;
    };
    Ref<IVelaView> V = Items->CreateView(C.Filter, Event);
    const int Count = Items->GetRecordCount();
    ASSERT_EQ(Count, 6 + C.Times);
    const std::vector<int> Fresh = IdsOf(Items->CreateView(C.Filter, Event));
    ASSERT_EQ(Items->GetRecordCount(), Count);
    ASSERT_EQ(Fresh.size(), *C.Filter ? 3u : size_t(Count));
    EXPECT_EQ(IdsOf(V), Fresh);
  }
}

}  // namespace
