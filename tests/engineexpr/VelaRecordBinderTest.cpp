#include <atomic>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ExprFixture.h"
#include "VelaRecordBinder.h"

namespace {

struct TRecordCase {
  const char* Table;
  int ID;
  const char* Expr;
  uint8_t Type;
  const char* Text;
};

class RecordExprTest : public ExprFixture {};

TEST_F(RecordExprTest, FieldsPathsAndTypedNulls) {
  const TRecordCase Cases[] = {
      // fields, ignoring case, with their types
      {"Resource", 5, "code", edtString, "R5"},
      {"Resource", 5, "CODE + '-' + Description", edtString, "R5-水泥"},
      {"Resource", 5, "Price * 2", edtFloat, "600"},
      {"Resource", 5, "Stock + ResID", edtInteger, "15"},
      {"Resource", 5, "Main", edtBoolean, "True"},
      {"Resource", 5, "Added", edtDatetime, "2020-01-02"},
      {"Resource", 5, "Added + 1 = \"2020-01-03\"", edtBoolean, "True"},
      {"Resource", 7, "description", edtString, "it's"},
      // typed nulls over fields keep the field's type
      {"Resource", 7, "Price", edtFloat, "null"},
      {"Resource", 7, "Added", edtDatetime, "null"},
      {"Resource", 7, "Main", edtBoolean, "null"},
      {"Resource", 7, "Stock", edtInteger, "null"},
      {"Resource", 7, "Price Is Null", edtBoolean, "True"},
      {"Resource", 7, "Price + 1", edtFloat, "null"},
      {"Resource", 6, "Added Is Not Null", edtBoolean, "False"},
      // foreign-key paths
      {"FBFX:LMMDetail", 1, "ResID.code", edtString, "R5"},
      {"FBFX:LMMDetail", 2, "resid.PRICE * Quantity", edtFloat, "8000"},
      {"FBFX:LMMDetail", 3, "NormItemID.Quantity * Quantity", edtFloat, "7.5"},
      {"FBFX:LMMDetail", 5, "NormItemID.code", edtString, "null"},
      {"FBFX:LMMDetail", 5, "NormItemID.code Is Null", edtBoolean, "True"},
      // reverse paths give lists; a list reads as its first element
      {"FBFX:NormItem", 1, "~FBFX:LMMDetail.Quantity", edtFloatList, "1.5"},
      {"FBFX:NormItem", 1, "~FBFX:LMMDetail.Quantity.sum", edtFloat, "3.5"},
      {"FBFX:NormItem", 2, "~FBFX:LMMDetail.Quantity.count", edtInteger, "1"},
      {"FBFX:NormItem", 2, "~FBFX:LMMDetail.ResID.max", edtInteger, "7"},
      {"FBFX:NormItem", 2, "~FBFX:LMMDetail.ResID.sum", edtInteger, "12"},
      {"FBFX:NormItem", 1, "~FBFX:LMMDetail.ResID.code", edtStringList, "R5"},
      {"FBFX:NormItem", 1, "~FBFX:LMMDetail[Quantity > 1.5].ResID.code", edtStringList, "R6"},
      {"Resource", 5, "~FBFX:LMMDetail.Quantity.average", edtFloat, "2.66666666666667"},
      {"Resource", 7, "~FBFX:LMMDetail.Quantity.sum", edtFloat, "0"},
      {"Resource", 7, "~FBFX:LMMDetail.Quantity.max", edtFloat, "null"},
      {"Resource", 6, "~FBFX:LMMDetail.NormItemID.code.first", edtString, "N1"},
      // bracket lists over any table, ?f for the outer record
      {"Resource", 5, "FBFX:LMMDetail.Quantity[ResID=5].sum", edtFloat, "8"},
      {"Resource", 6, "FBFX:LMMDetail.Quantity[ResID = ?ResID].sum", edtFloat, "2"},
      {"Resource", 5, "FBFX:LMMDetail.Quantity[(ResID = ?ResID) and (Quantity > 2)]", edtFloatList, "2.5"},
      {"Resource", 5, "FBFX:LMMDetail.Quantity[(ResID = ?ResID) and (Quantity > 2)].min", edtFloat, "2.5"},
      {"Resource", 5, "FBFX:LMMDetail.LMMDetailID[Quantity > ?Price / 100].count", edtInteger, "1"},
      {"Resource", 5, "FBFX:LMMDetail.NormItemID[NormItemID.code = 'N2'].first", edtInteger, "2"},
      {"Resource", 5, "FBFX:LMMDetail.Quantity[ResID.code = 'R6'].sum", edtFloat, "2"},
      {"Resource", 5, "Sum(FBFX:LMMDetail.Quantity[ResID = ?ResID])", edtFloat, "8"},
      {"Resource", 5, "Count(FBFX:LMMDetail.Quantity[ResID = ?ResID])", edtInteger, "3"},
      {"Resource", 5, "FBFX:LMMDetail.Quantity[Quantity > 100]", edtFloatList, ""},
      {"Resource", 7, "FBFX:LMMDetail.Quantity[ResID = ?ResID].first", edtFloat, "null"},
      {"Resource", 5, "FBFX:LMMDetail[LMMDetailID = 2].ResID.code", edtStringList, "R6"},
      // a condition after a hop tests the records the hop reached
      {"Resource", 5, "FBFX:LMMDetail.ResID.code[Price > 1000]", edtStringList, "R6"},
      {"Resource", 5, "FBFX:NormItem.code[~FBFX:LMMDetail.Quantity.sum > 3].first", edtString, "N1"},
      // keys found through an index give what a scan gives
      {"Resource", 5, "tb_floor.ord[description = '二层'].first", edtInteger, "2"},
      {"Resource", 5, "tb_floor.ord[(floorid = 4) and (ord > 0)].sum", edtInteger, "4"},
      {"Resource", 5, "tb_floor.ord[floorid = '2'].first", edtInteger, "1"},
      {"Resource", 5, "tb_floor.ord[floorid = 2.5].count", edtInteger, "0"},
      {"Resource", 5, "tb_floor.ord[(floorid = ?Stock) or (ord = 1)].count", edtInteger, "1"},
      {"FBFX:NormItem", 2, "FBFX:LMMDetail.Quantity[NormItemID = ?NormItemID].count", edtInteger, "1"},
      // record properties
      {"Resource", 6, "@RecNo", edtInteger, "1"},
      {"Resource", 5, "@Tag", edtInteger, "0"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Expr);
    auto R = Rec(C.Table, C.ID);
    Ref<IKexData> D = R->EvalExpr(C.Expr);
    EXPECT_EQ(D->GetDataType(), C.Type);
    EXPECT_EQ(ShowData(D.get()), C.Text);
  }
}

TEST_F(RecordExprTest, TagAndValuesFollowTheRecord) {
  auto R = Rec("Resource", 5);
  R->SetTag(7);
  EXPECT_EQ(R->EvalExpr("@tag * 2")->GetAsInteger(), 14);
  R->SetAsFloat("Price", 1.25);
  EXPECT_EQ(R->EvalExpr("Price")->GetAsFloat(), 1.25);
  Rec("FBFX:LMMDetail", 1)->SetAsFloat("Quantity", 10);
  EXPECT_EQ(R->EvalExpr("FBFX:LMMDetail.Quantity[ResID = ?ResID].sum")->GetAsFloat(), 16.5);
  // A detached record evaluates on its own values.
  auto N = Table("Resource")->NewRecord();
  N->SetAsString("code", "new");
  EXPECT_EQ(N->EvalExpr("code + '!'")->GetAsString(), "new!");
}

// A name renamed after it was read is read under its new name from then on:
// in an expression of few names, whose binder finds a name by its node, and
// in one of many, whose binder finds it by its tag.
TEST_F(RecordExprTest, RenamedNamesAreReadUnderTheirNewName) {
  auto* T = dynamic_cast<TVelaTable*>(Table("Resource").get());
  auto* R = dynamic_cast<TVelaRecord*>(Rec("Resource", 5).get());
  ASSERT_TRUE(T && R);
  const struct {
    const char* Expr;
    double Before, After;  // Price 300, Stock 10, ResID 5; the first Stock renamed ResID
  } Cases[] = {
      {"Price + Stock", 310, 305},
      {"Price + Stock + ResID + Price * 0 + Stock * 0", 315, 310},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Expr);
    TVelaBoundExpr E(T->Schema(), T, T->Model(), false, C.Expr);
    EXPECT_DOUBLE_EQ(E.Eval(R).AsFloat(), C.Before);
    bool Renamed = false;
    E.Parser()->VisitNode(
        toPreOrder,
        [&Renamed](void*, IKexNode* N, bool& Stop) {
          Ref<IKexVarNode> V;
          if (Supports<IKexVarNode>(N, V) && SameText(V->GetVarCode(), "Stock")) {
            V->SetVarCode("ResID");
            Renamed = Stop = true;
          }
        },
        nullptr);
    ASSERT_TRUE(Renamed);
    EXPECT_DOUBLE_EQ(E.Eval(R).AsFloat(), C.After);
    EXPECT_DOUBLE_EQ(E.Eval(R).AsFloat(), C.After);
  }
}

// One bound expression read over a record whose text changes between
// evaluations, in every form a cell keeps text (inline, a heap block, a
// packed row id, null), longer and shorter than the one before: each
// evaluation sees that record's text only, and values taken out of an
// evaluation (a result, a node's value, a calculated field) keep theirs
// after the record changes.
TEST_F(RecordExprTest, TextReadPerRecordIsThatRecordsOwn) {
  Model->SetMode(gmDesign);
  auto Label = Table("Resource")->GetTableSchema()->GetFieldSchemas()->Add(fkCalc);
  Label->SetFieldName("Label");
  Label->SetDataType(dtString);
  Ref<IVelaCalcFieldSchema> Calc;
  ASSERT_TRUE(Supports(Label, Calc));
  Calc->SetCalcExpr("description + '#'");
  Model->SetMode(gmRuntime);
  auto* T = dynamic_cast<TVelaTable*>(Table("Resource").get());
  auto Res = Rec("Resource", 5);
  auto* R = dynamic_cast<TVelaRecord*>(Res.get());
  ASSERT_TRUE(T && R);
  const struct {
    const char* Text;  // nil: null
    int Pos, Length;   // of 混凝土, in characters
  } Texts[] = {
      {"C15混凝土垫层-基础-垫层", 4, 14},  // a heap block
      {"C30混凝土", 4, 6},                 // inline, shorter than the one before
      {"0123456789ABCD4F0123456789ABCDEF", 0, 32},  // a packed row id
      {"混凝土", 1, 3},
      {nullptr, 0, 0},
      {"模板工程量清单中的混凝土部分", 10, 14},  // longer again, after null
      {"x", 0, 1},
  };
  const struct {
    const char* Expr;
    std::function<std::string(const std::string& Text, int Pos, int Length)> Want;  // for a non-null text
    const char* WhenNull;
  } Exprs[] = {
      {"description", [](const std::string& S, int, int) { return S; }, "null"},
      {"description + '|' + description", [](const std::string& S, int, int) { return S + "|" + S; }, "|"},
      {"Pos('混凝土', description)", [](const std::string&, int P, int) { return std::to_string(P); }, "0"},
      {"Length(description)", [](const std::string&, int, int L) { return std::to_string(L); }, "0"},
      {"IIF(Pos('混凝土', description) > 0, description, 'none')",
       [](const std::string& S, int P, int) { return P > 0 ? S : std::string("none"); }, "none"},
      {"Label", [](const std::string& S, int, int) { return S + "#"; }, "#"},
      {"Pos('混凝土', Label) > 0", [](const std::string&, int P, int) { return P > 0 ? "True" : "False"; }, "False"},
      {"(Price > 0) and (Pos('混凝土', description) > 0)",
       [](const std::string&, int P, int) { return P > 0 ? "True" : "False"; }, "False"},
  };
  auto Show = [](const TKexValue& V) -> std::string { return V.IsInvalid ? "invalid" : V.IsNull ? "null" : V.AsString(); };
  auto SetText = [&](const char* Text) {
    if (Text) Res->SetAsString("description", Text);
    else Res->GetFieldByName("description")->SetIsNull(true);
  };
  std::vector<std::unique_ptr<TVelaBoundExpr>> Bound;
  for (const auto& E : Exprs) Bound.push_back(std::make_unique<TVelaBoundExpr>(T->Schema(), T, T->Model(), false, E.Expr));
  for (int Round = 0; Round < 2; ++Round)
    for (const auto& X : Texts) {
      SCOPED_TRACE(X.Text ? X.Text : "null");
      SetText(X.Text);
      for (size_t I = 0; I < std::size(Exprs); ++I) {
        SCOPED_TRACE(Exprs[I].Expr);
        const std::string Want = X.Text ? Exprs[I].Want(X.Text, X.Pos, X.Length) : Exprs[I].WhenNull;
        EXPECT_EQ(Show(Bound[I]->Eval(R)), Want);
        EXPECT_EQ(ShowData(Res->EvalExpr(Exprs[I].Expr).get()), Want);
      }
    }
  // Taken out of an evaluation, a text stays what it was when the record
  // changes: a result, the value a name's node keeps, a calculated field.
  SetText("C30混凝土");
  Ref<IKexData> Result = Res->EvalExpr("description + '!'");
  Ref<IKexData> Plain = Res->EvalExpr("description");
  TVelaBoundExpr Kept(T->Schema(), T, T->Model(), false, "Pos('混凝土', description) > 0");
  EXPECT_TRUE(Kept.Test(R));
  Ref<IKexVarNode> Name;
  Kept.Parser()->VisitNode(
      toPreOrder,
      [&Name](void*, IKexNode* N, bool& Stop) {
        Ref<IKexVarNode> V;
        if (Supports<IKexVarNode>(N, V)) {
          Name = V;
          Stop = true;
        }
      },
      nullptr);
  ASSERT_TRUE(Name);
  const std::string LabelBefore = Res->GetAsString("Label");
  SetText("模板工程量清单中的混凝土部分");
  EXPECT_EQ(Result->GetAsString(), "C30混凝土!");
  EXPECT_EQ(Plain->GetAsString(), "C30混凝土");
  EXPECT_EQ(Name->GetAsString(), "C30混凝土");
  EXPECT_EQ(LabelBefore, "C30混凝土#");
  EXPECT_EQ(Res->GetAsString("Label"), "模板工程量清单中的混凝土部分#");
  // A filter over the table reads each record's text.
  SetText("混凝土");
  Rec("Resource", 6)->SetAsString("description", "C15混凝土垫层-基础-垫层");
  auto Ids = [](const Ref<IVelaRecordList>& L) {
    std::string S;
    for (int I = 0; I < L->GetCount(); ++I) S += (S.empty() ? "" : ",") + std::to_string(L->GetRecords(I)->GetID());
    return S;
  };
  EXPECT_EQ(Ids(Table("Resource")->CreateRecordList("Pos('混凝土', description) > 0", {})), "5,6");
  EXPECT_EQ(Ids(Table("Resource")->CreateRecordList("(Price > 1000) and (Pos('混凝土', Label) > 0)", {})), "6");
}

TEST_F(RecordExprTest, ConstantsOfTableDatabaseAndModel) {
  auto Add = [](const Ref<IVelaConstDefs>& L, const char* Code, const char* Value) {
    auto D = L->Insert(-1);
    D->SetCode(Code);
    D->SetValue(Value);
  };
  auto Res = Table("Resource");
  Add(Res->GetTableSchema()->GetConstDefs(), "Rate", "1.5");
  Add(Model->GetDatabases(0)->GetConstDefs(), "Region", "'北京'");
  Add(Model->GetConstDefs(), "Rate2", "2");
  Add(Model->GetConstDefs(), "Word", "plain text");
  auto R = Rec("Resource", 5);
  EXPECT_EQ(ShowData(R->EvalExpr("Price * RATE").get()), "450");
  EXPECT_EQ(ShowData(R->EvalExpr("Region").get()), "北京");
  EXPECT_EQ(ShowData(R->EvalExpr("Rate2 + 1").get()), "3");
  EXPECT_EQ(ShowData(R->EvalExpr("Word").get()), "plain text");
  // Table.Const names a constant of another table.
  EXPECT_EQ(ShowData(Rec("FBFX:NormItem", 1)->EvalExpr("Resource.Rate * 2").get()), "3");
  EXPECT_EQ(ShowData(Res->EvalExpr("Rate").get()), "1.5");
}

TEST_F(RecordExprTest, TableLevelKnowsListsAndConstantsButNoFields) {
  auto Res = Table("Resource");
  EXPECT_EQ(ShowData(Res->EvalExpr("FBFX:LMMDetail.Quantity.sum").get()), "10");
  EXPECT_EQ(ShowData(Res->EvalExpr("Resource.Price.max").get()), "4000");
  EXPECT_EQ(ShowData(Res->EvalExpr("Resource.code[Price > 1000].first").get()), "R6");
  EXPECT_EQ(ShowData(Res->EvalExpr("Count(Resource.ResID)").get()), "3");
  EXPECT_EQ(ErrorOffset([&] { Res->EvalExpr("1 + code"); }), 5);
  EXPECT_EQ(ErrorOffset([&] { Res->EvalExpr("@Tag"); }), 1);
  EXPECT_EQ(ErrorOffset([&] { Res->EvalExpr("~FBFX:LMMDetail.Quantity.sum"); }), 1);
}

TEST_F(RecordExprTest, UnknownNamesRaiseAtTheirOffset) {
  auto R = Rec("Resource", 5);
  const struct {
    const char* Expr;
    int Offset;
  } Cases[] = {
      {"Price + nope", 9},
      {"Nope.code", 1},
      {"code.x", 1},                                        // not a foreign key
      {"~Resource.code", 1},                                // no key of Resource points here
      {"FBFX:LMMDetail.Quantity[nope = 1].sum", 25},       // inside the condition
      {"1 + FBFX:LMMDetail.Quantity[ResID = ?nope].sum", 37},  // ?f of the outer record
      {"FBFX:LMMDetail.Quantity[ResID = 1", 0},             // not a name at all: a parse fault
      {"FBFX:LMMDetail.Quantity.avg", 1},
      {"FBFX:LMMDetail", 1},                                // a table is no value
      {"@Nope", 1},
      {"?ResID", 1},                                        // no outer record here
      {"code[ResID = (]", 15},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Expr);
    int Offset = ErrorOffset([&] { R->EvalExpr(C.Expr); });
    if (C.Offset)
      EXPECT_EQ(Offset, C.Offset);
    else
      EXPECT_GT(Offset, 0);
  }
}

TEST_F(RecordExprTest, RecordListsByFilterAndEvent) {
  auto D = Table("FBFX:LMMDetail");
  auto Ids = [](const Ref<IVelaRecordList>& L) {
    std::string S;
    for (int I = 0; I < L->GetCount(); ++I) S += (S.empty() ? "" : ",") + std::to_string(L->GetRecords(I)->GetID());
    return S;
  };
  EXPECT_EQ(Ids(D->CreateRecordList("Quantity > 1.5", {})), "2,3,5");
  EXPECT_EQ(Ids(D->CreateRecordList("ResID.code = 'R5'", {})), "1,3,5");
  EXPECT_EQ(Ids(D->CreateRecordList("Quantity Is Null", {})), "4");
  // A null or non-true condition leaves the record out.
  EXPECT_EQ(Ids(D->CreateRecordList("NormItemID.Quantity > 2", {})), "3,4");
  EXPECT_EQ(Ids(D->CreateRecordList("ResID In [6, 7]", [](IVelaRecord* R) { return R->GetID() != 4; })), "2");
  EXPECT_EQ(Ids(D->CreateRecordList("  ", [](IVelaRecord* R) { return R->GetID() > 3; })), "4,5");
  EXPECT_EQ(ErrorOffset([&] { D->CreateRecordList("Quantity > nope", {}); }), 12);
  auto F = Table("tb_floor");
  EXPECT_EQ(Ids(F->CreateRecordList("not (Description in ['基础层', '屋面层'])", {})).size(), 5u);
  EXPECT_EQ(F->CreateRecordList("description = 'O''Neil'", {})->GetCount(), 1);
}

// A record filter over an integer product that overflows past the largest
// Int64 (Stock 20 of resource 6; Stock 10 of resource 5 still fits, and is
// tested first): a bitwise operator refuses the float it became, as Div
// does, rather than reading what the record before left; comparisons take
// it as the number it is. Run twice, each after the others.
TEST_F(RecordExprTest, FiltersOverAnOverflowedProduct) {
  auto R = Table("Resource");
  const struct {
    const char* Filter;
    const char* Ids;  // nil: the filter fails
  } Cases[] = {
      {"(-Stock And 461168601842738791 * Stock) = 0", nullptr},
      {"(461168601842738791 * Stock Or 1) = 1", nullptr},
      {"(1 Div (461168601842738791 * Stock)) = 0", nullptr},
      {"(Stock And 461168601842738791 * 0 + 6) = 2", "5"},
      {"461168601842738791 * Stock > 4611686018427387910", "6"},
      {"461168601842738791 * Stock >= 4611686018427387910.0", "5,6"},
  };
  for (int Round = 0; Round < 2; ++Round)
    for (const auto& C : Cases) {
      SCOPED_TRACE(C.Filter);
      std::string Ids;
      try {
        Ref<IVelaRecordList> L = R->CreateRecordList(C.Filter, {});
        for (int I = 0; I < L->GetCount(); ++I) Ids += (Ids.empty() ? "" : ",") + std::to_string(L->GetRecords(I)->GetID());
      } catch (const EKexError&) {
        Ids = "error";
      }
      EXPECT_EQ(Ids, C.Ids ? C.Ids : "error");
    }
}

// Fields holding the smallest integers (and ordinary ones after them):
// divided by -1 in a filter or a record's expression they are promoted as
// a product by -1 is, Mod -1 gives 0, and nothing traps or wraps round.
// Each filter runs twice, each time after the others.
TEST_F(RecordExprTest, DivAndModByMinusOneOverFieldsOfTheSmallestIntegers) {
  Model = BuildFixtureModel(Ref<IVelaEngine>(VelaDefaultEngine()),
                            "database BusinessDB\ntable Num\nfield ID pk\nfield I32 int\nfield I64 int64\n"
                            "rows ID I32 I64\nrow 1 -2147483648 -9223372036854775808\nrow 2 7 -7\n"
                            "row 3 -9 3000000000\n");
  Model->SetMode(gmRuntime);
  auto T = Table("Num");
  const struct {
    const char* Filter;
    const char* Ids;
  } Filters[] = {
      {"I32 Div -1 = 2147483648", "1"},
      {"I32 Div -1 = I32 * -1", "1,2,3"},
      {"-I32 = I32 * -1", "1,2,3"},
      {"I32 Div -1 > 0", "1,3"},
      {"I64 Div -1 > 9.2E18", "1"},
      {"I64 Div -1 = I64 * -1", "1,2,3"},
      {"-I64 = I64 * -1", "1,2,3"},
      {"I32 Mod -1 = 0 And I64 Mod -1 = 0", "1,2,3"},
      {"I32 Div 2 = -1073741824", "1"},
      {"I64 Mod 7 = -1", "1"},
      {"I64 Div 1000 = 3000000", "3"},
      {"I32 Div I32 = 1", "1,2,3"},
  };
  for (int Round = 0; Round < 2; ++Round)
    for (const auto& C : Filters) {
      SCOPED_TRACE(C.Filter);
      std::string Ids;
      Ref<IVelaRecordList> L = T->CreateRecordList(C.Filter, {});
      for (int I = 0; I < L->GetCount(); ++I) Ids += (Ids.empty() ? "" : ",") + std::to_string(L->GetRecords(I)->GetID());
      EXPECT_EQ(Ids, C.Ids);
    }
  // A record's expression: the value, of the type a product by -1 has.
  const struct {
    int ID;
    const char* Expr;
    const char* SameAs;
    const char* Text;
  } Values[] = {
      {1, "I32 Div -1", "I32 * -1", "2147483648"},
      {1, "-I32", "I32 * -1", "2147483648"},
      {1, "I64 Div -1", "I64 * -1", "9.22337203685478E18"},
      {1, "I32 Mod -1", "I32 - I32", "0"},
      {1, "I64 Mod -1", "I64 - I64", "0"},
      {2, "I32 Div -1", "I32 * -1", "-7"},
      {2, "I64 Div -2", "I64 Div 2 * -1", "3"},
  };
  for (const auto& C : Values) {
    SCOPED_TRACE(C.Expr);
    Ref<IKexData> D = Rec("Num", C.ID)->EvalExpr(C.Expr);
    Ref<IKexData> Same = Rec("Num", C.ID)->EvalExpr(C.SameAs);
    EXPECT_EQ(ShowData(D.get()), C.Text);
    EXPECT_EQ(ShowData(Same.get()), C.Text);
    EXPECT_EQ(int(D->GetDataType()), int(Same->GetDataType()));
  }
}

TEST(KexEngineOfModels, NilMeansTheSharedDefaultEngine) {
  TVelaEngineObject* E = VelaDefaultEngine();
  Ref<IKexEngine> Default = E->GetDefaultKexEngine();
  ASSERT_NE(Default, nullptr);
  EXPECT_EQ(E->GetDefaultKexEngine(), Default);
  auto M = E->CreateModel(false, nullptr);
  EXPECT_EQ(M->GetKexEngine(), Default);
  Ref<IKexEngine> Own = E->CreateKexEngine();
  EXPECT_NE(Own, Default);
  EXPECT_NE(E->CreateKexEngine(), Own);
  auto M2 = E->CreateModel(false, Own);
  EXPECT_EQ(M2->GetKexEngine(), Own);
  // Changing an engine of one's own leaves the default alone.
  Own->SetAnsiNulls(true);
  EXPECT_FALSE(Default->GetAnsiNulls());
}

TEST(KexEngineOfModels, ThreadsShareTheDefaultEngineSafely) {
  std::atomic<int> Failures{0};
  std::vector<std::thread> Threads;
  Ref<IKexEngine> Default = VelaDefaultEngine()->GetDefaultKexEngine();
  for (int T = 0; T < 8; ++T)
    Threads.emplace_back([&, T] {
      try {
        auto M = BuildFixtureModel(Ref<IVelaEngine>(VelaDefaultEngine()), ExprFixtureText());
        if (M->GetKexEngine() != Default) ++Failures;
        auto R = M->FindTable("", "Resource")->FindByID(5);
        for (int I = 0; I < 200; ++I) {
          R->SetAsInteger("Stock", I + T);
          if (R->EvalExpr("Stock + FBFX:LMMDetail.Quantity[ResID = ?ResID].count")->GetAsInteger() != I + T + 3)
            ++Failures;
        }
      } catch (...) {
        ++Failures;
      }
    });
  for (auto& T : Threads) T.join();
  EXPECT_EQ(Failures.load(), 0);
}

}  // namespace
