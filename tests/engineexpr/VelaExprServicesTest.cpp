/*
 * Exercises the engine's expression services on the fixture model: calculated fields, including
 * mutual, self and cross-table cycles, a division by zero and deep parent chains; analysis of
 * variable paths; type checks of expressions; and registered evaluators that refresh when data
 * changes. Each test works through ExprFixture's helpers (AddField, Rec, Table, ShowData). The two
 * tests that need their own tables rebuild Model from the fixture text plus extra table lines, and
 * they switch it to runtime mode before adding fields. A field that cannot be computed is expected
 * to read as invalid and null, with empty text, rather than throw.
 */
#include "ExprFixture.h"

namespace {

class ExprServicesTest : public ExprFixture {};

TEST_F(ExprServicesTest, CalculatedFieldsAndTheirCycles) {
  AddField("Resource", "Value", fkCalc, dtDouble, "Price * Stock");
  AddField("Resource", "A", fkCalc, dtLongInt, "B + 1");
  AddField("Resource", "B", fkCalc, dtLongInt, "A + 1");
  // Self names itself directly, so it is expected to end invalid just as the mutually dependent A
  // and B do.
  AddField("Resource", "Self", fkCalc, dtLongInt, "Self");
  AddField("Resource", "Bad", fkCalc, dtLongInt, "1 Div 0");
  AddField("Resource", "Total", fkCalc, dtDouble, "~FBFX:LMMDetail.Quantity.sum");
  AddField("Resource", "Formula", fkExpr, dtDouble);
  AddField("Resource", "Disc", fkNullExprData, dtDouble, "Price * 0.1");
  // Across tables: a detail asks its master, which sums its details.
  AddField("FBFX:LMMDetail", "X", fkCalc, dtDouble, "NormItemID.Y");
  // Y sums the X of its details, and each X reads its master's Y, so neither can be computed and
  // both are expected invalid.
  AddField("FBFX:NormItem", "Y", fkCalc, dtDouble, "~FBFX:LMMDetail.X.sum");
  auto R = Rec("Resource", 5);
  // With record 5's Price of 300 and Value of 3000, this gives 300 / 100 + 3000 / 1000 = 6.
  R->GetFieldByName("Formula")->SetExpression("Price / 100 + Value / 1000");
  // Record 5 has Price 300 and Stock 10 (setting Stock to 2 later gives 600). That makes Value
  // 3000 and Disc 300 * 0.1 = 30.
  const struct {
    const char* Field;
    bool Invalid;
    const char* Text;
  } Cases[] = {
      {"Value", false, "3000"}, {"A", true, ""},       {"B", true, ""},       {"Self", true, ""},
      {"Bad", true, ""},        {"Total", false, "8"}, {"Formula", false, "6"}, {"Disc", false, "30"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Field);
    auto F = R->GetFieldByName(C.Field);
    EXPECT_EQ(F->GetIsInvalid(), C.Invalid);
    EXPECT_EQ(F->GetAsString(), C.Text);
    EXPECT_EQ(F->GetIsNull(), C.Invalid);
  }
  // An expression over an invalid field is itself invalid instead of raising an error.
  EXPECT_EQ(ShowData(R->EvalExpr("A + 1").get()), "invalid");
  EXPECT_EQ(ShowData(R->EvalExpr("Value + Total").get()), "3008");
  EXPECT_EQ(R->GetAsFloat("Value"), 3000);
  EXPECT_TRUE(Rec("FBFX:LMMDetail", 1)->GetFieldByName("X")->GetIsInvalid());
  EXPECT_TRUE(Rec("FBFX:NormItem", 1)->GetFieldByName("Y")->GetIsInvalid());
  // Null-expression data: stored data wins, else the expression.
  auto Disc = R->GetFieldByName("Disc");
  EXPECT_TRUE(Disc->GetDataIsNull());
  // A stored value takes precedence over the null-expression, so Disc now reads 5 instead of 30.
  R->SetAsFloat("Disc", 5);
  EXPECT_EQ(R->GetAsFloat("Disc"), 5);
  EXPECT_FALSE(Disc->GetDataIsNull());
  // Values follow the data they come from.
  R->SetAsInteger("Stock", 2);
  EXPECT_EQ(R->GetAsString("Value"), "600");
  // Queries see computed values.
  auto T = Model->ExecuteSQL("select code, Value from Resource where Value > 1000", false);
  ASSERT_EQ(T->GetRecordCount(), 1);
  EXPECT_EQ(T->GetRecords(0)->GetAsString("code"), "R6");
  EXPECT_EQ(T->GetRecords(0)->GetAsFloat("Value"), 80000);
}

TEST_F(ExprServicesTest, LongChainsOfCalculatedFieldsEndInvalidNotOnTheStack) {
  const std::string Text = std::string(ExprFixtureText()) + "table Chain\nfield ID pk\nfield Parent fk=Chain\n";
  Model = BuildFixtureModel(Ref<IVelaEngine>(VelaDefaultEngine()), Text);
  Model->SetMode(gmRuntime);
  auto C = Table("Chain");
  // Builds a chain of 400 records, each with the previous one as its parent. Record 1 has no
  // parent, so its Depth is 0, and record K's Depth is K - 1.
  for (int I = 1; I <= 400; ++I) {
    auto R = C->NewRecord();
    if (I > 1) R->SetAsInteger("Parent", I - 1);
    C->Append(R);
  }
  AddField("Chain", "Depth", fkCalc, dtLongInt, "IIF(Parent Is Null, 0, Parent.Depth + 1)");
  EXPECT_EQ(C->FindByID(10)->GetAsInteger("Depth"), 9);
  EXPECT_FALSE(C->FindByID(40)->GetFieldByName("Depth")->GetIsInvalid());
  // A chain this deep ends invalid instead of exhausting the stack. Per these expectations, the
  // limit lies somewhere between a depth of 39 and 399.
  EXPECT_TRUE(C->FindByID(400)->GetFieldByName("Depth")->GetIsInvalid());
  // A loop of parents ends the same way.
  C->FindByID(1)->SetAsInteger("Parent", 3);
  EXPECT_TRUE(C->FindByID(3)->GetFieldByName("Depth")->GetIsInvalid());
}

// A field read over the records of its own table. Where a record's value
// needs itself again the field cannot be computed, found at once for each
// record; where the reads go one way only, each record's value is computed
// once while the outermost read is, however many others read it (here the
// value of row K is 2^(K-1); computed afresh per reader it would take
// 2^24 computations).
TEST_F(ExprServicesTest, FieldsReadOverTheirOwnTable) {
  std::string Text = std::string(ExprFixtureText()) + "table Row\nfield ID pk\nfield Name string\nrows ID Name\n";
  for (int I = 1; I <= 24; ++I) Text += "row " + std::to_string(I) + " n" + std::to_string(I) + "\n";
  Model = BuildFixtureModel(Ref<IVelaEngine>(VelaDefaultEngine()), Text);
  Model->SetMode(gmRuntime);
  AddField("Row", "Self", fkCalc, dtString, "Row.Name[Self <> ''].count");
  AddField("Row", "Listed", fkCalc, dtString, "Row.Listed");
  // Each row sums the earlier rows and adds 1. For example, row 3 is (1 + 2) + 1 = 4.
  AddField("Row", "Doubling", fkCalc, dtLongInt, "IIF(ID = 1, 1, Row.Doubling[ID < ?ID].sum + 1)");
  AddField("Row", "Later", fkCalc, dtLongInt, "Row.Later[ID > ?ID].count");
  auto R = Table("Row");
  for (int I : {1, 12, 24}) {
    SCOPED_TRACE(I);
    auto Rec = R->FindByID(I);
    EXPECT_TRUE(Rec->GetFieldByName("Self")->GetIsInvalid());
    EXPECT_TRUE(Rec->GetFieldByName("Listed")->GetIsInvalid());
    EXPECT_EQ(Rec->GetAsInteger("Doubling"), 1 << (I - 1));
    EXPECT_EQ(Rec->GetAsInteger("Later"), 24 - I);
  }
  // A filter that reads such a field over the table finds no record.
  EXPECT_EQ(R->CreateRecordList("Row.Name[Self <> ''].count > 0")->GetCount(), 0);
  // 2^(K-1) exceeds 1000 from K = 11 onward, so rows 11 to 24 match, 14 records in all.
  EXPECT_EQ(R->CreateRecordList("Doubling > 1000")->GetCount(), 14);
}

TEST_F(ExprServicesTest, AnalyzeVarCode) {
  const struct {
    const char* Table;
    bool TableLevel;
    const char* Code;
    const char* EndTable;  // nullptr: does not resolve
    int FieldIndex;
    int DataType;
    // The number of foreign-key hops along the path: 1 for resid.CODE, 0 for a plain field or a
    // reverse list.
    int ForeignKeys;
  } Cases[] = {
      {"FBFX:LMMDetail", false, "Quantity", "FBFX:LMMDetail", 3, edtFloat, 0},
      {"FBFX:LMMDetail", false, "resid.CODE", "Resource", 1, edtString, 1},
      {"FBFX:LMMDetail", false, "NormItemID.Quantity", "FBFX:NormItem", 2, edtFloat, 1},
      {"FBFX:LMMDetail", false, "@Tag", "FBFX:LMMDetail", -1, edtInteger, 0},
      {"FBFX:LMMDetail", false, "nope", nullptr, 0, 0, 0},
      {"FBFX:LMMDetail", false, "Quantity.x", nullptr, 0, 0, 0},
      {"Resource", false, "~FBFX:LMMDetail.Quantity", "FBFX:LMMDetail", 3, edtFloatList, 0},
      {"Resource", false, "FBFX:LMMDetail.Quantity[ResID = ?ResID].sum", "FBFX:LMMDetail", 3, edtFloat, 0},
      {"Resource", true, "Price", nullptr, 0, 0, 0},
      {"Resource", true, "Resource.Price.max", "Resource", 3, edtFloat, 0},
      {"Resource", false, "FBFX:LMMDetail.Quantity[nope = 1]", nullptr, 0, 0, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Code);
    // Table-level cases analyse with no current record. There, a bare field such as Price does not
    // resolve, but an aggregate over the table does.
    Ref<IVelaVarInfo> I = C.TableLevel ? Table(C.Table)->AnalyzeVarCode(C.Code)
                                       : Table(C.Table)->GetRecords(0)->AnalyzeVarCode(C.Code);
    if (!C.EndTable) {
      EXPECT_EQ(I, nullptr);
      continue;
    }
    ASSERT_NE(I, nullptr);
    EXPECT_EQ(I->GetTableSchema()->GetFullName(), C.EndTable);
    EXPECT_EQ(I->GetFieldIndex(), C.FieldIndex);
    EXPECT_EQ(I->GetDataType(), C.DataType);
    EXPECT_EQ(I->GetVarCode(), C.Code);
    ASSERT_EQ(I->GetForeignKeyCount(), C.ForeignKeys);
  }
  auto Info = Rec("FBFX:LMMDetail", 1)->AnalyzeVarCode("ResID.code");
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->GetForeignKeys(0)->GetFieldName(), "ResID");
  EXPECT_EQ(Info->GetForeignKeys(0)->GetMasterTableName(), "Resource");
}

TEST_F(ExprServicesTest, CheckExprTypes) {
  auto S = Table("FBFX:LMMDetail")->GetTableSchema();
  const struct {
    const char* Expr;
    TVelaDataType Type;
    bool Ok;
  } Cases[] = {
      {"Quantity > 1", dtBoolean, true},    {"Quantity", dtBoolean, false},
      {"ResID.code", dtString, true},       {"Quantity + 1", dtString, true},
      {"LMMDetailID * 2", dtLongInt, true}, {"Quantity * 2", dtLongInt, false},
      {"Quantity * 2", dtDouble, true},     {"Null", dtBoolean, true},
      {"Quantity >", dtBoolean, false},     {"nope = 1", dtBoolean, false},
      {"~FBFX:NormItem.code", dtString, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Expr);
    // A numeric result is accepted where a string is wanted, but a double is not accepted where a
    // long integer is. Null passes as Boolean, and an unparsable or unknown expression fails.
    EXPECT_EQ(S->CheckExpr(C.Expr, C.Type), C.Ok);
  }
}

TEST_F(ExprServicesTest, RegisteredEvaluatorsFollowTheData) {
  auto R = Rec("Resource", 5);
  // Sums the Quantity of the details whose ResID equals this resource's, which is 8 at first.
  auto E = R->RegisterExpr("FBFX:LMMDetail.Quantity[ResID = ?ResID].sum");
  EXPECT_EQ(E->GetDataType(), edtFloat);
  EXPECT_EQ(E->GetResult()->GetAsFloat(), 8);
  int Calls = 0;
  TVelaRefreshValueEvent H{this, 1, [&](IVelaExprEvaluator* Ev) {
                             ++Calls;
                             EXPECT_EQ(Ev, E.get());
                           }};
  // Attaching the same handler twice still yields one call per change, as the count of 1 below
  // shows.
  E->AttathRefreshValueEvent(H, false);
  E->AttathRefreshValueEvent(H, false);
  Rec("FBFX:LMMDetail", 1)->SetAsFloat("Quantity", 10);
  EXPECT_EQ(Calls, 1);
  // 8 minus detail 1's old Quantity plus 10 gives 16.5, so detail 1 held 1.5 before.
  EXPECT_EQ(E->GetResult()->GetAsFloat(), 16.5);
  // One call for a whole update bracket.
  Model->BeginUpdate();
  Rec("FBFX:LMMDetail", 3)->SetAsFloat("Quantity", 0);
  Rec("FBFX:LMMDetail", 5)->SetAsFloat("Quantity", 0);
  EXPECT_EQ(Calls, 1);
  // Changes made between BeginUpdate and EndUpdate produce no call until EndUpdate, which then
  // delivers a single call.
  Model->EndUpdate();
  EXPECT_EQ(Calls, 2);
  EXPECT_EQ(E->GetResult()->GetAsFloat(), 10);
  // Inserts count as changes; detached handlers hear nothing.
  auto T = Table("Resource");
  auto Max = T->RegisterExpr("Resource.Price.max");
  EXPECT_EQ(Max->GetResult()->GetAsFloat(), 4000);
  auto N = T->NewRecord();
  N->SetAsFloat("Price", 9000);
  T->Append(N);
  // The append into Resource also reaches E's handler, bringing Calls to 3.
  EXPECT_EQ(Calls, 3);
  EXPECT_EQ(Max->GetResult()->GetAsFloat(), 9000);
  E->DetathRefreshValueEvent(H);
  // After DetathRefreshValueEvent, this delete raises no further call, yet Max still recomputes
  // back to 4000.
  T->Delete(T->GetRecordCount() - 1);
  EXPECT_EQ(Calls, 3);
  EXPECT_EQ(Max->GetResult()->GetAsFloat(), 4000);
  // Registering a bare field at table level, with no record to read it from, throws EKexError.
  EXPECT_THROW(T->RegisterExpr("Price"), EKexError);
}

}  // namespace
