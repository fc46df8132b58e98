#include <functional>

#include <gmock/gmock.h>

#include "ExprFixture.h"
#include "TestSupport.h"

namespace {

std::string Ids(const Ref<IVelaView>& V) {
  std::string S;
  for (int I = 0; I < V->GetRecordCount(); ++I) S += (S.empty() ? "" : ",") + std::to_string(V->GetRecords(I)->GetID());
  return S;
}

class ViewFilterTest : public ExprFixture {};

TEST_F(ViewFilterTest, LiveViewsFollowTheirFilter) {
  auto D = Table("FBFX:LMMDetail");
  auto V = D->CreateView("ResID.code = 'R5'", {});
  EXPECT_EQ(V->GetFilter(), "ResID.code = 'R5'");
  EXPECT_EQ(Ids(V), "1,3,5");
  // Writes and inserts are tested against the filter as they happen.
  D->FindByID(2)->SetAsInteger("ResID", 5);
  D->FindByID(1)->SetAsInteger("ResID", 7);
  EXPECT_EQ(Ids(V), "2,3,5");
  auto N = D->NewRecord();
  N->SetAsInteger("ResID", 5);
  D->Append(N);
  EXPECT_EQ(V->GetRecordCount(), 4);
  // SetFilter refilters the same view; the record event still applies.
  auto W = D->CreateView("Quantity > 1", [](IVelaRecord* R) { return R->GetID() != 3; });
  EXPECT_EQ(Ids(W), "1,2,5");
  W->SetFilter("Quantity Is Null");
  EXPECT_EQ(W->GetFilter(), "Quantity Is Null");
  EXPECT_EQ(Ids(W), "4," + std::to_string(N->GetID()));
  W->SetFilter("");
  EXPECT_EQ(W->GetRecordCount(), 5);
  // A faulty filter raises and leaves the view as it was.
  EXPECT_EQ(ErrorOffset([&] { W->SetFilter("Quantity > nope"); }), 12);
  EXPECT_EQ(W->GetFilter(), "");
  EXPECT_EQ(W->GetRecordCount(), 5);
  EXPECT_THROW(D->CreateView("nope", {}), EKexError);
}

TEST_F(ViewFilterTest, StaticViewsKeepTheirSnapshot) {
  auto F = Table("tb_floor");
  auto S = F->CreateStaticView("floorarea > 50");
  EXPECT_EQ(Ids(S), "1,2,3");
  auto N = F->NewRecord();
  N->SetAsFloat("floorarea", 1000);
  F->Append(N);
  EXPECT_EQ(Ids(S), "1,2,3");
  // A static view of a live one filters what the live one holds.
  auto Live = F->CreateView("ord > 1", {});
  auto Snap = Live->CreateStaticView("description <> '二层'");
  EXPECT_EQ(Snap->GetRecordCount(), Live->GetRecordCount() - 1);
  EXPECT_THROW(Live->CreateStaticView("ord >"), EKexError);
}

// A live view made while F was text, its filter comparing F with a text
// that no Boolean reads as; F then retyped to Boolean, so that the filter
// still binds but no longer evaluates. Every change of the table takes
// effect and answers so, wherever the view stands; the view alone fails,
// where it is read, and a filter set again shows the table as the changes
// left it.
TEST(ViewFilterFault, ChangesOfTheTableAnswerForThemselvesBesideAViewThatCannotEvaluate) {
  using TChange = std::function<void(IVelaModel*, IVelaTable*)>;
  const TChange Retype = [](IVelaModel* M, IVelaTable* T) {
    M->SetMode(gmDesign);
    T->GetTableSchema()->GetFieldSchemas()->Find("F")->SetDataType(dtBoolean);
    M->SetMode(gmRuntime);
  };
  const struct {
    const char* Name;
    TChange Change;
    const char* Table;  // ID:N of each record, in table order
    const char* Seen;   // the view's IDs with the filter "N > 1"
  } Cases[] = {
      {"write", [](IVelaModel*, IVelaTable* T) { T->FindByID(2)->SetAsInteger("N", 20); }, "1:1 2:20 3:3", "2,3"},
      {"write taking a record out of the filter set again",
       [](IVelaModel*, IVelaTable* T) { T->FindByID(3)->SetAsInteger("N", 0); }, "1:1 2:2 3:0", "2"},
      {"insert",
       [](IVelaModel*, IVelaTable* T) {
         auto R = T->NewRecord();
         R->SetAsBoolean("F", true);
         R->SetAsInteger("N", 4);
         T->Insert(0, R);
       },
       "4:4 1:1 2:2 3:3", "4,2,3"},
      {"delete", [](IVelaModel*, IVelaTable* T) { T->Delete(T->IndexOf(T->FindByID(2))); }, "1:1 3:3", "3"},
      {"move", [](IVelaModel*, IVelaTable* T) { T->Move(2, 0); }, "3:3 1:1 2:2", "3,2"},
      {"sort", [](IVelaModel*, IVelaTable* T) { T->Sort("N Desc"); }, "3:3 2:2 1:1", "3,2"},
      {"clear", [](IVelaModel*, IVelaTable* T) { T->Clear(); }, "", ""},
      {"rollback", [](IVelaModel* M, IVelaTable*) { M->Rollback(); }, "1:1 2:2 3:3", "2,3"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Ref<IVelaModel> M = BuildFixtureModel(Ref<IVelaEngine>(VelaDefaultEngine()), R"(
database BusinessDB
table Item
field ID pk
field F string
field N int
rows ID F N
row 1 True 1
row 2 False 2
row 3 1 3
)");
    M->SetMode(gmRuntime);
    Ref<IVelaTable> T = M->FindTable("", "Item");
    Ref<IVelaView> V = T->CreateView("F = 'abc'", {});
    ASSERT_EQ(V->GetRecordCount(), 0);
    // The rollback takes back a transaction's changes of every kind, made
    // while the view still evaluated.
    const bool Rollback = C.Name == std::string("rollback");
    if (Rollback) {
      M->BeginTransaction();
      T->FindByID(2)->SetAsInteger("N", 20);
      T->Delete(0);
      T->Append(T->NewRecord());
      T->Sort("N Desc");
    }
    Retype(M.get(), T.get());
    EXPECT_NO_THROW(C.Change(M.get(), T.get()));
    std::string Table;
    for (int I = 0; I < T->GetRecordCount(); ++I) {
      auto R = T->GetRecords(I);
      Table += (I ? " " : "") + std::to_string(R->GetID()) + ":" + R->GetAsString("N");
    }
    EXPECT_EQ(Table, C.Table);
    if (Rollback) {
      EXPECT_EQ(T->FindByID(4), nullptr);
    }
    if (T->GetRecordCount() == 0) {
      // Nothing left to test the filter on: the view reads, empty.
      EXPECT_EQ(V->GetRecordCount(), 0);
    } else {
      // A second change finds the view as the first left it.
      EXPECT_NO_THROW(T->GetRecords(0)->SetAsString("F", ""));
      EXPECT_TRUE(T->GetRecords(0)->GetIsNull("F"));
      const std::string Fault = "无法将[abc]转换为布尔值";
      EXPECT_THAT(ErrorMessage<EKexError>([&] { V->GetRecordCount(); }), ::testing::HasSubstr(Fault));
      EXPECT_THAT(ErrorMessage<EKexError>([&] { V->GetRecords(0); }), ::testing::HasSubstr(Fault));
      EXPECT_THAT(ErrorMessage<EKexError>([&] { V->IndexOf(T->GetRecords(0)); }), ::testing::HasSubstr(Fault));
    }
    V->SetFilter("N > 1");
    EXPECT_EQ(Ids(V), C.Seen);
  }
}

// What a view tells its observers, one line per call.
class TToldObserver : public TInterfacedObject, public IVelaViewObserver {
public:
  std::string Told;
  void OnInsertRecord(IVelaView*, int Index) override { Told += "insert " + std::to_string(Index) + ";"; }
  void OnDeleteRecord(IVelaView*, IVelaRecord* R) override { Told += "delete " + std::to_string(R->GetID()) + ";"; }
  void OnMoveRecord(IVelaView*, int F, int T) override {
    Told += "move " + std::to_string(F) + " " + std::to_string(T) + ";";
  }
  void OnUpdateField(IVelaView*, IVelaField* F) override { Told += "update " + F->GetFieldName() + ";"; }
  void OnRebuild(IVelaView*) override { Told += "rebuild;"; }
  void OnException(const Exception&) override { Told += "exception;"; }
  void OnBeginUpdate() override { Told += "begin;"; }
  void OnEndUpdate() override { Told += "end;"; }
};

// A view that could not follow the table's changes tells its observers
// nothing while its filter fails; the first change after the filter
// evaluates again fills it anew and has them take it afresh, and the
// changes after that are told one by one. A view beside it whose filter
// evaluates follows every change throughout.
TEST(ViewFilterFault, AViewThatEvaluatesAgainHasItsObserversTakeItAfresh) {
  Ref<IVelaModel> M = BuildFixtureModel(Ref<IVelaEngine>(VelaDefaultEngine()), R"(
database BusinessDB
table Item
field ID pk
field F string
field N int
rows ID F N
row 1 True 1
row 2 False 2
row 3 1 3
)");
  M->SetMode(gmRuntime);
  Ref<IVelaTable> T = M->FindTable("", "Item");
  const auto Retype = [&](TVelaDataType Type) {
    M->SetMode(gmDesign);
    T->GetTableSchema()->GetFieldSchemas()->Find("F")->SetDataType(Type);
    M->SetMode(gmRuntime);
  };
  const auto Add = [&](const std::string& F, int N) {
    auto R = T->NewRecord();
    R->SetAsString("F", F);
    R->SetAsInteger("N", N);
    T->Append(R);
  };
  Ref<IVelaView> Bad = T->CreateView("F = 'abc'", {});
  Ref<IVelaView> Fine = T->CreateView("N > 2", {});
  auto BadSeen = MakeRef<TToldObserver>(), FineSeen = MakeRef<TToldObserver>();
  Bad->AttachObserver(Ref<IVelaViewObserver>(BadSeen.get()));
  Fine->AttachObserver(Ref<IVelaViewObserver>(FineSeen.get()));
  ASSERT_EQ(Ids(Fine), "3");
  Retype(dtBoolean);
  T->FindByID(3)->SetAsInteger("N", 30);
  Add("", 5);  // record 4
  T->Delete(0);
  EXPECT_EQ(BadSeen->Told, "");
  EXPECT_EQ(FineSeen->Told, "update N;insert 1;");
  EXPECT_EQ(Ids(Fine), "3,4");
  EXPECT_THROW(Bad->GetRecordCount(), EKexError);
  Retype(dtString);
  FineSeen->Told.clear();
  Add("abc", 1);  // record 5
  EXPECT_EQ(BadSeen->Told, "begin;rebuild;end;");
  EXPECT_EQ(Ids(Bad), "5");
  Add("abc", 6);  // record 6
  EXPECT_EQ(BadSeen->Told, "begin;rebuild;end;insert 1;");
  EXPECT_EQ(Ids(Bad), "5,6");
  EXPECT_EQ(FineSeen->Told, "insert 2;");
  EXPECT_EQ(Ids(Fine), "3,4,6");
}

}  // namespace
