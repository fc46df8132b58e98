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

}  // namespace
