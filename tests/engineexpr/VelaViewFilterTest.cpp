#include "ExprFixture.h"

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

}  // namespace
