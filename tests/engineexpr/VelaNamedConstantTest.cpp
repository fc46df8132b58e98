// Named constants of a model, a database and a table as the expressions
// that name them read them: a text the engine reads as a number, signed or
// not, is that number on every road; any other text is text.
#include <string>

#include "../engine/VelaEngineFixture.h"
#include "ExprFixture.h"
#include "VelaModel.h"
#include "VelaModelXML.h"

namespace {

enum TLevel { lvModel, lvDatabase, lvTable };

// Table T (ID, N) with N = 1, 2, 3, the constant Code = Value at Level and a
// calculated field F = Code * 2 + N; table Other names T's constants.
Ref<IVelaModel> ModelWithConstant(TLevel Level, const std::string& Code, const std::string& Value) {
  auto M = NewModel();
  auto D = AddDatabase(M, "BusinessDB");
  auto T = AddTable(D, "", "T", {{"ID", fkPrimaryKey, dtLongInt}, {"N", fkNormalData, dtLongInt}});
  auto O = AddTable(D, "", "Other", {{"ID", fkPrimaryKey, dtLongInt}});
  Ref<IVelaConstDefs> L = Level == lvModel      ? M->GetConstDefs()
                          : Level == lvDatabase ? D->GetConstDefs()
                                                : T->GetTableSchema()->GetConstDefs();
  auto K = L->Insert(-1);
  K->SetCode(Code);
  K->SetValue(Value);
  auto F = T->GetTableSchema()->GetFieldSchemas()->Add(fkCalc);
  F->SetFieldName("F");
  F->SetDataType(dtDouble);
  Ref<IVelaCalcFieldSchema> C;
  if (Supports(F, C)) C->SetCalcExpr(Code + " * 2 + N");
  M->SetMode(gmRuntime);
  for (int N = 1; N <= 3; ++N) {
    auto R = T->NewRecord();
    R->SetAsInteger("N", N);
    T->Append(R);
  }
  O->Append(O->NewRecord());
  return M;
}

Ref<IVelaModel> ReadBack(const Ref<IVelaModel>& M) {
  const std::string Text = TVelaModelXMLWriter::WriteText(dynamic_cast<TVelaModel*>(M.get()));
  auto Read = NewModel();
  TVelaModelXMLReader::ReadText(Text, dynamic_cast<TVelaModel*>(Read.get()));
  Read->SetMode(gmRuntime);
  return Read;
}

std::string Eval(const Ref<IVelaRecord>& R, const std::string& Expr) {
  try {
    return ShowData(R->EvalExpr(Expr).get());
  } catch (const EKexError& E) {
    return std::string("refused: ") + E.what();
  }
}

TEST(VelaNamedConstant, NegativeNumberIsANumberAtEveryLevelOnEveryRoad) {
  const struct {
    TLevel Level;
    const char* Name;
  } Levels[] = {{lvModel, "model"}, {lvDatabase, "database"}, {lvTable, "table"}};
  for (const auto& L : Levels)
    for (bool FromFile : {false, true}) {
      SCOPED_TRACE(std::string(L.Name) + (FromFile ? ", read from a file" : ", made in memory"));
      Ref<IVelaModel> M = ModelWithConstant(L.Level, "KN", "-5");
      if (FromFile) M = ReadBack(M);
      auto T = M->FindTable("", "T");
      auto R = T->GetRecords(0);
      EXPECT_EQ(Eval(R, "KN + 1"), "-4");
      EXPECT_EQ(Eval(R, "KN * 2"), "-10");
      EXPECT_EQ(Eval(R, "-KN"), "5");
      EXPECT_EQ(R->GetAsString("F"), "-9");
      EXPECT_FALSE(R->GetFieldByName("F")->GetIsInvalid());
      EXPECT_EQ(ShowData(T->EvalExpr("KN - 1").get()), "-6");
      // N = 1, 2, 3 against 1: two of three.
      EXPECT_EQ(T->CreateRecordList("N > KN + 6", {})->GetCount(), 2);
      auto Selected = M->ExecuteSQL("select N, KN * N as Scaled from T where N > KN + 6", false);
      ASSERT_NE(Selected, nullptr);
      ASSERT_EQ(Selected->GetRecordCount(), 2);
      EXPECT_EQ(Selected->GetRecords(1)->GetAsString("Scaled"), "-15");
      // Another table names a table's constant through the table.
      if (L.Level == lvTable) {
        EXPECT_EQ(Eval(M->FindTable("", "Other")->GetRecords(0), "T.KN * 2"), "-10");
      }
    }
}

// What "K + 1" and "K * 2" give for a constant K of each text: texts that
// the engine's own syntax reads as a number (its signs are operators of
// that syntax) are numbers, others are joined as text and cannot be
// multiplied.
TEST(VelaNamedConstant, TextIsANumberWhenTheEngineReadsItAsOne) {
  const struct {
    const char* Text;
    const char* PlusOne;
    const char* Twice;  // nil: refused as the product of a text
  } Cases[] = {
      {"5", "6", "10"},
      {"-5", "-4", "-10"},
      {"+5", "6", "10"},
      {" -5 ", "-4", "-10"},
      {"- 5", "-4", "-10"},
      {"-5.5", "-4.5", "-11"},
      {"-1e3", "-999", "-2000"},
      {"-(5)", "-4", "-10"},
      {"--5", "6", "10"},
      {"-2147483648", "-2147483647", "-4294967296"},
      {"-", "-1", nullptr},
      {"-0x10", "-0x101", nullptr},
      {"5-", "5-1", nullptr},
      {"1-5", "1-51", nullptr},
      {"-'a'", "-'a'1", nullptr},
      {"-abc", "-abc1", nullptr},
      {"\xE2\x88\x92" "5", "\xE2\x88\x92" "51", nullptr},  // a minus sign that is no operator of the syntax
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string("[") + C.Text + "]");
    auto M = ModelWithConstant(lvModel, "K", C.Text);
    auto R = M->FindTable("", "T")->GetRecords(0);
    EXPECT_EQ(Eval(R, "K + 1"), C.PlusOne);
    if (C.Twice)
      EXPECT_EQ(Eval(R, "K * 2"), C.Twice);
    else
      EXPECT_GT(ErrorOffset([&] { R->EvalExpr("K * 2"); }), 0);
  }
}

// A constant whose text nests past the bound is refused where it is named,
// not read as its text; within the bound it is its value.
TEST(VelaNamedConstant, TextNestedPastTheBoundIsRefused) {
  auto Nested = [](int Depth) { return std::string(size_t(Depth), '(') + "-5" + std::string(size_t(Depth), ')'); };
  auto Within = ModelWithConstant(lvDatabase, "K", Nested(200));
  EXPECT_EQ(Eval(Within->FindTable("", "T")->GetRecords(0), "K + 1"), "-4");
  auto Past = ModelWithConstant(lvDatabase, "K", Nested(300));
  auto T = Past->FindTable("", "T");
  EXPECT_EQ(Eval(T->GetRecords(0), "K + 1"), "refused: 表达式嵌套过深");
  EXPECT_EQ(Eval(T->GetRecords(0), "T.N[N > K].count"), "refused: 表达式嵌套过深");
  EXPECT_TRUE(T->GetRecords(0)->GetFieldByName("F")->GetIsInvalid());
  EXPECT_THROW(T->CreateRecordList("N > K", {}), EKexNestingError);
}

}  // namespace
