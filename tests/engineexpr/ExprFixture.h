// The model the expression and query tests share: resources, norm items and
// their material details (a detail points at both), and a floor table for
// the query forms.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "KexIntf.h"
#include "VelaEngineRoot.h"
#include "VelaFixture.h"
#include "VelaIntf.h"

inline const char* ExprFixtureText() {
  return R"(
database BusinessDB
table Resource
field ResID pk
field code string
field description string
field Price float
field Added date
field Main bool
field Stock int
rows ResID code description Price Added Main Stock
row 5 R5 "水泥" 300 2020-01-02 True 10
row 6 R6 "钢筋" 4000 null False 20
row 7 R7 "it's" null null null null
table FBFX:NormItem
field NormItemID pk
field code string
field Quantity float
rows NormItemID code Quantity
row 1 N1 2
row 2 N2 3
table FBFX:LMMDetail
field LMMDetailID pk
field NormItemID fk=FBFX:NormItem
field ResID fk=Resource
field Quantity float
rows LMMDetailID NormItemID ResID Quantity
row 1 1 5 1.5
row 2 1 6 2
row 3 2 5 2.5
row 4 2 7 null
row 5 null 5 4
table tb_floor
field floorid int
field description string
field floorarea float
field ord int
rows floorid description floorarea ord
row 1 "基础层" 100 3
row 2 "首层" 250.5 1
row 3 "二层" 250.5 2
row 4 "屋面层" 20 4
row 5 "O'Neil" null 5
)";
}

// "null", "invalid" or the value's text.
inline std::string ShowData(IKexData* D) {
  if (!D) return "<none>";
  if (D->GetIsInvalid()) return "invalid";
  if (D->GetIsNull()) return "null";
  return D->GetAsString();
}

class ExprFixture : public ::testing::Test {
protected:
  void SetUp() override {
    Model = BuildFixtureModel(Ref<IVelaEngine>(VelaDefaultEngine()), ExprFixtureText());
    Model->SetMode(gmRuntime);
  }
  Ref<IVelaTable> Table(const std::string& Name) { return Model->FindTable("", Name); }
  Ref<IVelaRecord> Rec(const std::string& TableName, int ID) {
    auto R = Table(TableName)->FindByID(ID);
    EXPECT_NE(R, nullptr) << TableName << " " << ID;
    return R;
  }
  // A field of the given kind added to a table (Expr: a calculated or
  // null-expression field's text); the model runs again after.
  Ref<IVelaFieldSchema> AddField(const std::string& TableName, const std::string& Name, TVelaFieldKind Kind,
                                 TVelaDataType Type, const std::string& Expr = "") {
    Model->SetMode(gmDesign);
    auto F = Table(TableName)->GetTableSchema()->GetFieldSchemas()->Add(Kind);
    F->SetFieldName(Name);
    F->SetDataType(Type);
    Ref<IVelaCalcFieldSchema> C;
    Ref<IVelaNullExprDataFieldSchema> N;
    if (Supports(F, C)) C->SetCalcExpr(Expr);
    if (Supports(F, N)) N->SetNullExpr(Expr);
    Model->SetMode(gmRuntime);
    return F;
  }
  Ref<IVelaModel> Model;
};

// The processor time of this thread: what a read costs, however busy the
// machine is.
inline std::chrono::duration<double> ThreadTime() {
  timespec T{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return std::chrono::seconds(T.tv_sec) + std::chrono::nanoseconds(T.tv_nsec);
}

// The 1-based offset of an expression error, 0 when there was none.
template <class F>
int ErrorOffset(F&& Fn) {
  try {
    Fn();
  } catch (const EKexError& E) {
    return E.GetCode();
  }
  return 0;
}
