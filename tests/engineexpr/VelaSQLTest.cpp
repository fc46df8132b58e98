/*
 * Runs the fixture model's SQL and checks the results as text. A select returns a temporary table,
 * which Columns and Rows flatten to comma and semicolon strings for comparison; it keeps the
 * source's types and keys, belongs to the model, and leaves the source unchanged. An update
 * changes the named table in place and returns null. A faulty statement is checked for the
 * position that ErrorOffset reports for it.
 */
#include "ExprFixture.h"

namespace {

// Rows as "a,b;c,d" (null cells empty), and the sum of one column.
std::string Rows(const Ref<IVelaTable>& T) {
  std::string S;
  for (int I = 0; I < T->GetRecordCount(); ++I) {
    auto R = T->GetRecords(I);
    // The separator goes before every row but the first, so an empty result reads as "", as in the
    // floorid > 100 case.
    if (I) S += ';';
    for (int F = 0; F < R->GetFieldCount(); ++F) S += (F ? "," : "") + R->GetFields(F)->GetAsString();
  }
  return S;
}

double Sum(const Ref<IVelaTable>& T, const std::string& Field) {
  double S = 0;
  // A null cell adds nothing here: the UpdateForms total is four values over five records, one of
  // them null.
  for (int I = 0; I < T->GetRecordCount(); ++I) S += T->GetRecords(I)->GetAsFloat(Field);
  return S;
}

std::string Columns(const Ref<IVelaTable>& T) {
  std::string S;
  auto L = T->GetTableSchema()->GetFieldSchemas();
  // Columns come in schema order, which shows how unnamed or clashing columns are named, e.g.
  // Expr1 and code_2.
  for (int I = 0; I < L->GetCount(); ++I) S += (I ? "," : "") + L->GetItems(I)->GetFieldName();
  return S;
}

class SQLTest : public ExprFixture {};

TEST_F(SQLTest, SelectForms) {
  const struct {
    const char* SQL;
    const char* Columns;
    const char* Rows;
    double FloorAreaSum;  // of the column "floorarea" when there is one
  } Cases[] = {
      {"select * from tb_floor where floorid = 2", "floorid,description,floorarea,ord", "2,首层,250.5,1", 250.5},
      {"select floorarea FROM tb_floor  where  (description in ['首层', '二层']) and (ord > 0)", "floorarea",
       "250.5;250.5", 501},
      {"select floorarea as quantity FROM tb_floor where (description = '基础层')", "quantity", "100", 0},
      {"select floorarea quantity FROM tb_floor where floorid = 4", "quantity", "20", 0},
      {"select Distinct floorarea FROM tb_floor", "floorarea", "100;250.5;20;", 370.5},
      {"select description FROM tb_floor where floorarea = 250.5 order by ord desc", "description", "二层;首层", 0},
      {"select * FROM tb_floor where not (Description in ['基础层', '屋面层'])", "floorid,description,floorarea,ord",
       "2,首层,250.5,1;3,二层,250.5,2;5,O'Neil,,5", 501},
      {"SELECT description FROM tb_floor ORDER BY ord", "description", "首层;二层;基础层;屋面层;O'Neil", 0},
      {"select description, floorarea from tb_floor order by floorarea desc, ord", "description,floorarea",
       "首层,250.5;二层,250.5;基础层,100;屋面层,20;O'Neil,", 621},
      {"select floorid from tb_floor order by floorarea", "floorid", "5;4;1;2;3", 0},
      {"select * from tb_floor where description = 'O''Neil'", "floorid,description,floorarea,ord", "5,O'Neil,,5",
       0},
      // a value quoted with doubled quotes stays a value
      {"select floorid from tb_floor where description = 'x'' or 1=1 or description=''首层'", "floorid", "", 0},
      {"select ResID.code, Quantity * 2 as q2, NormItemID.code from FBFX:LMMDetail where NormItemID = 1",
       "code,q2,code_2", "R5,3,N1;R6,4,N1", 0},
      {"select Quantity from FBFX:LMMDetail where ResID.description = '水泥' order by Quantity desc", "Quantity",
       "4;2.5;1.5", 0},
      {"select code, FBFX:LMMDetail.Quantity[ResID = ?ResID].sum as total from Resource", "code,total",
       "R5,8;R6,2;R7,0", 0},
      {"select distinct ResID from FBFX:LMMDetail order by ResID desc", "ResID", "7;6;5", 0},
      {"select 1 + 1, 'a' from tb_floor where floorid = 1", "Expr1,Expr2", "2,a", 0},
      {"select * from tb_floor where floorid > 100", "floorid,description,floorarea,ord", "", 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.SQL);
    Ref<IVelaTable> T = Model->ExecuteSQL(C.SQL, false);
    ASSERT_NE(T, nullptr);
    EXPECT_EQ(T->GetTableKind(), tkTempTable);
    EXPECT_EQ(Columns(T), C.Columns);
    EXPECT_EQ(Rows(T), C.Rows);
    if (C.FloorAreaSum != 0) {
      EXPECT_DOUBLE_EQ(Sum(T, "floorarea"), C.FloorAreaSum);
    }
  }
}

TEST_F(SQLTest, SelectKeepsTypesKeysAndTheModel) {
  auto T = Table("FBFX:LMMDetail")->ExecuteSQL("select * from FBFX:LMMDetail where ResID in [5]", false);
  ASSERT_EQ(T->GetRecordCount(), 3);
  // The second row's ID is 3, not 2: the result keeps the source records' keys rather than
  // renumbering them.
  EXPECT_EQ(T->GetRecords(1)->GetID(), 3);
  EXPECT_EQ(T->GetFullName(), "FBFX:LMMDetail");
  EXPECT_EQ(T->GetModel(), Model);
  EXPECT_EQ(T->GetDatabase(), nullptr);
  auto S = T->GetTableSchema()->GetFieldSchemas();
  EXPECT_EQ(S->Find("Quantity")->GetDataType(), dtDouble);
  EXPECT_EQ(S->Find("ResID")->GetFieldKind(), fkNormalData);
  auto R = Model->ExecuteSQL("select Main, Added, Stock * 1.5 as x, code + '' from Resource where ResID = 5", false);
  auto RS = R->GetTableSchema()->GetFieldSchemas();
  EXPECT_EQ(RS->Find("Main")->GetDataType(), dtBoolean);
  EXPECT_EQ(RS->Find("Added")->GetDataType(), dtDateTime);
  EXPECT_EQ(RS->Find("x")->GetDataType(), dtDouble);
  // The unnamed fourth column is called Expr4, after its position among all the select's columns.
  EXPECT_EQ(RS->Find("Expr4")->GetDataType(), dtString);
  // 15 is Stock 10 times 1.5, so resource 5's Stock is 10.
  EXPECT_EQ(R->GetRecords(0)->GetAsFloat("x"), 15);
  // The result evaluates like any table of the model.
  EXPECT_EQ(T->EvalExpr("FBFX:LMMDetail.Quantity.sum")->GetAsFloat(), 10);
  EXPECT_EQ(T->GetRecords(0)->EvalExpr("Quantity * 2")->GetAsFloat(), 3);
  // The source is untouched.
  EXPECT_EQ(Table("FBFX:LMMDetail")->GetRecordCount(), 5);
}

TEST_F(SQLTest, UpdateForms) {
  auto F = Table("tb_floor");
  auto Ords = [&] {
    std::string S;
    for (int I = 0; I < F->GetRecordCount(); ++I) S += (I ? "," : "") + F->GetRecords(I)->GetAsString("ord");
    return S;
  };
  // Rows with ord 3, 4 and 5 become 4, 5 and 6; the others keep 1 and 2, giving "4,1,2,5,6" in
  // record order.
  EXPECT_EQ(F->ExecuteSQL("Update tb_floor Set ord = ord+1 Where ord >= 3", false), nullptr);
  EXPECT_EQ(Ords(), "4,1,2,5,6");
  Model->ExecuteSQL("update tb_floor set floorarea = floorarea * 2, description = description + '!' where floorid = 2",
                    false);
  auto R = F->FindByID(2);
  EXPECT_EQ(F->GetRecords(1)->GetAsString("description"), "首层!");
  // 250.5 doubled is 501.
  EXPECT_EQ(F->GetRecords(1)->GetAsFloat("floorarea"), 501);
  (void)R;
  // Every set sees the record as it was: a swap swaps.
  Model->ExecuteSQL("update tb_floor set ord = floorid, floorid = ord where description = '二层'", false);
  // The 二层 record had floorid 3 and ord 2; after the swap, ord reads 3 and floorid reads 2.
  EXPECT_EQ(F->GetRecords(2)->GetAsString("ord"), "3");
  EXPECT_EQ(F->GetRecords(2)->GetAsString("floorid"), "2");
  // Without a condition every record changes; null stays null.
  Model->ExecuteSQL("update tb_floor set floorarea = floorarea + 1", false);
  EXPECT_EQ(F->GetRecords(4)->GetIsNull("floorarea"), true);
  // Each of 100, 501, 250.5 and 20 gains 1; the fifth record's null stays null and adds nothing.
  EXPECT_DOUBLE_EQ(Sum(F, "floorarea"), 101 + 502 + 251.5 + 21);
  // A value the field cannot take is refused.
  EXPECT_THROW(Model->ExecuteSQL("update tb_floor set ord = 'abc' where floorid = 1", false), EVelaFieldException);
}

TEST_F(SQLTest, FaultsCarryTheirOffset) {
  const struct {
    const char* SQL;
    int Offset;
  } Cases[] = {
      {"select * from nope", 15},
      {"select nope from tb_floor", 8},
      {"select * from tb_floor where ord > nope", 36},
      {"select * from tb_floor order by nope", 33},
      {"update tb_floor set nope = 1", 21},
      {"update tb_floor set ord = nope", 27},
      {"delete from tb_floor", 1},
      {"select * from tb_floor where ord >", 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.SQL);
    int Offset = ErrorOffset([&] { Model->ExecuteSQL(C.SQL, false); });
    if (C.Offset)
      EXPECT_EQ(Offset, C.Offset);
    else
      EXPECT_GT(Offset, 0);
  }
}

}  // namespace
