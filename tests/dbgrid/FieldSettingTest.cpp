// Field settings and the expressions of a setting compiled against a real
// table: name binding, Prepare's checks and messages, the aggregate
// rewrite, and expressions that follow "@" variables.
#include "DBGridFixture.h"

namespace {

// The tag and type a name binds to in a display expression of Bill.
struct TBinding {
  int Tag;
  uint8_t Type;
};

}  // namespace

// Fields bind with their index in Bill as the tag (ID 0, pid 1, code 2, qty 3, flag 4, cnt 5, at
// 6). A plain name gets a provider type, "#" and "&" bind the same field as a string, and "@"
// names ignore case.
TEST_F(GridSettingTest, NamesBindToContextVariablesFieldsAndPaths) {
  Shape(2, {"Bill"});
  struct {
    const char* Expr;
    int Tag;
    uint8_t Type;
  } const Cases[] = {
      {"@Level", VelaVarLevel, edtInteger},      {"@level", VelaVarLevel, edtInteger},
      {"@IsLeaf", VelaVarIsLeaf, edtBoolean},    {"@CellValue", VelaVarCellValue, edtString},
      {"@RecNo", VelaVarRecNo, edtInteger},      {"@ColNo", VelaVarColNo, edtInteger},
      {"qty", 3, edtFloatProvider},              {"code", 2, edtStringProvider},
      {"flag", 4, edtBooleanProvider},           {"cnt", 5, edtIntegerProvider},
      {"at", 6, edtDatetimeProvider},            {"#qty", 3, edtString},
      {"&at", 6, edtString},                     {"Parts", VelaVarNestedTable, edtString},
      {"Item.price.sum", VelaVarPath, edtFloat},
  };
  for (const auto& C : Cases) {
    // Compiles the text against band 0's table, Bill.
    auto P = TVelaDBGridSettingParser::Create(Setting, Band(0)->GetTable(), C.Expr);
    Ref<IKexNode> Root = P->GetParser()->GetRoot();
    EXPECT_EQ(Root->GetTag(), C.Tag) << C.Expr;
    EXPECT_EQ(Root->GetDataType(), C.Type) << C.Expr;
  }
  // Strict binding refuses what it cannot bind.
  for (const char* Bad : {"@Levels", "nofield", "#nofield", "@EditText"})
    EXPECT_EQ(ErrorMessage<EVelaException>([&] { TVelaDBGridSettingParser::Create(Setting, Band(0)->GetTable(), Bad); }),
              std::string("非法引用代码[") + Bad + "]");
  // A save rule knows the edit text and hands it out itself.
  auto Save = TVelaDBGridSettingParser::Create<TVelaDBGridSettingSaveRuleParser>(Setting, Band(0)->GetTable(),
                                                                                 "@EditText + '!'");
  // The save-rule parser accepts @EditText, which the plain parser refuses.
  Save->SetEditText("ab");
  TGridValues Grid;
  Save->OnQueryValue = Grid.Callback();
  Save->Evaluate(0, 0, nullptr);
  EXPECT_EQ(Save->GetResult()->GetAsString(), "ab!");
  // Zero calls show that @EditText was taken from SetEditText and the grid was never asked for it.
  EXPECT_EQ(Grid.Calls, 0);
}

TEST_F(GridSettingTest, DisplayExpressionsCompileAndSayWhetherTheyArePlainFields) {
  Shape(3, {"Bill"});
  struct {
    const char* Edit;
    const char* Display;
    bool HasParser;
    bool Plain;
    const char* Source;
  } const Cases[] = {
      {"qty", "", true, true, "qty"},
      {"", "=qty", true, true, "qty"},
      {"", "=qty * 2", true, false, ""},
      {"", "Total", false, false, ""},
      {"&at", "", true, true, "&at"},
      {"", "", false, true, ""},
  };
  // Leaving design state builds the parsers and returning to it drops them. "=" makes the text an
  // expression, text without "=" gets no parser, and "=qty" counts as a plain field with source
  // qty.
  for (const auto& C : Cases) {
    TVelaDBFieldSetting* F = Field(0, 1);
    F->SetEditFieldName(C.Edit);
    F->SetDisplayExpr(C.Display);
    Setting->SetDesignState(false);
    EXPECT_EQ(F->GetDisplayParser() != nullptr, C.HasParser) << C.Edit << C.Display;
    EXPECT_EQ(F->IsPlainField(), C.Plain) << C.Edit << C.Display;
    EXPECT_EQ(F->GetSourceFieldName(), C.Source) << C.Edit << C.Display;
    Setting->SetDesignState(true);
    EXPECT_EQ(F->GetDisplayParser(), nullptr);
  }
  Field(0, 1)->SetEditFieldName("qty");
  Field(0, 2)->SetDisplayExpr("=code + '-'");
  Setting->SetDesignState(false);
  EXPECT_EQ(Field(0, 1)->GetResultDataType(), edtFloatProvider);
  EXPECT_EQ(Field(0, 2)->GetResultDataType(), edtString);
  // Column 0 has nothing set and still reports a string result.
  EXPECT_EQ(Field(0, 0)->GetResultDataType(), edtString);
  EXPECT_EQ(Field(0, 1)->GetSourceFieldSchema()->GetFieldName(), "qty");
}

TEST_F(GridSettingTest, PrepareNamesTheBandTheColumnAndTheFaultyText) {
  Shape(3, {"Item", "Bill"});
  Band(1)->SetRefDatabaseName("DB");
  struct {
    std::function<void(TVelaDBTableSetting*)> Set;
    const char* Class;
    const char* Message;
  } const Cases[] = {
      {[](auto* B) { B->FieldSettings().Items(2)->SetEditFieldName("nofield"); }, "FieldName",
       "表[DB.Bill]非法编辑字段名[nofield]"},
      {[](auto* B) { B->FieldSettings().Items(2)->SetEditFieldName("&code"); }, "FieldName",
       "表[DB.Bill]非法字段名称[&code]，\"&\"后必须为枚举字段、表达式字段、时间日期字段"},
      {[](auto* B) {
         B->FieldSettings().Items(2)->SetEditFieldName("code");
         B->FieldSettings().Items(2)->SetSaveFieldName("#nope");
       },
       "SaveFieldName", "表[DB.Bill]非法写入字段名[#nope]"},
      {[](auto* B) { B->FieldSettings().Items(2)->SetSaveFieldName("&qty"); }, "SaveFieldName",
       "表[DB.Bill]非法字段名称[&qty]，\"&\"后必须为枚举字段、表达式字段、时间日期字段"},
      {[](auto* B) { B->FieldSettings().Items(2)->SetDisplayExpr("="); }, "DisplayExpr", "表[DB.Bill]非法显示表达式[=]"},
      {[](auto* B) { B->FieldSettings().Items(2)->SetDisplayExpr("= #"); }, "DisplayExpr",
       "表[DB.Bill]非法显示表达式[= #]"},
      {[](auto* B) { B->FieldSettings().Items(2)->SetDisplayExpr("=qty +"); }, "DisplayExpr",
       "表[DB.Bill]非法显示表达式[=qty +]"},
      {[](auto* B) { B->FieldSettings().Items(2)->SetDisplayExpr("=&code"); }, "DisplayExpr",
       "表[DB.Bill]非法字段名称[=&code]，\"&\"后必须为枚举字段、表达式字段、时间日期字段"},
      {[](auto* B) { B->FieldSettings().Items(2)->SetSaveRule("@EditText +"); }, "SaveRule",
       "表[DB.Bill]非法写入规则[@EditText +]"},
      {[](auto* B) { B->AddHeaderRow(-1)->Cells(2)->SetValue("=zzz"); }, "HeaderRow",
       "表[DB.Bill]非法带区标题行表达式[=zzz]"},
      {[](auto* B) { B->AddTotalRow(-1)->Cells(2)->SetValue("=grid.sum(nofield)"); }, "TotalRow",
       "表[DB.Bill]非法合计行表达式[=grid.sum(nofield)]"},
  };
  // Each case builds a fresh setting. The exception names column 2 and band 1 (Bill is the second
  // band), and the band's database name from SetRefDatabaseName appears in the message.
  for (const auto& C : Cases) {
    TVelaDBGridSetting S(Form.get());
    Setting = &S;
    Shape(3, {"Item", "Bill"});
    Band(1)->SetRefDatabaseName("DB");
    C.Set(Band(1));
    try {
      S.SetDesignState(false);
      ADD_FAILURE() << "no exception for " << C.Message;
    } catch (const EVelaDBFieldSettingException& E) {
      EXPECT_EQ(E.Message(), C.Message);
      EXPECT_EQ(E.ColIndex, 2) << C.Message;
      EXPECT_EQ(E.BandIndex, 1) << C.Message;
      const std::string Class = C.Class;
      const bool Right = (Class == "FieldName" && dynamic_cast<const EVelaDBFieldNameException*>(&E)) ||
                         (Class == "SaveFieldName" && dynamic_cast<const EVelaDBSaveFieldNameException*>(&E)) ||
                         (Class == "DisplayExpr" && dynamic_cast<const EVelaDBDisplayExprException*>(&E)) ||
                         (Class == "SaveRule" && dynamic_cast<const EVelaDBSaveRuleException*>(&E)) ||
                         (Class == "HeaderRow" && dynamic_cast<const EVelaDBHeaderRowExprException*>(&E)) ||
                         (Class == "TotalRow" && dynamic_cast<const EVelaDBTotalRowExprException*>(&E));
      EXPECT_TRUE(Right) << C.Class << ": " << C.Message;
    }
    // A failed SetDesignState(false) leaves the setting in design state.
    EXPECT_TRUE(S.InDesignState());
  }
  // S died with its iteration; nulling the pointer leaves the fixture with no dangling setting.
  Setting = nullptr;
}

TEST_F(GridSettingTest, AggregateShorthandsBecomeEngineExpressions) {
  struct {
    int Bands;
    uint8_t TotalStyle;
    const char* Parent;
    const char* Text;
    const char* Rewritten;
  } const Cases[] = {
      {1, 0, "pid", "grid.sum(qty)", "sum(Bill.qty[IsNull(pid)])"},
      {1, 0, "", "grid.sum(qty) + 1", "sum(Bill.qty[IsNull(pid)]) + 1"},  // the self reference
      {1, 1, "pid", "grid.Count(cnt)", "Count(Bill.cnt)"},
      {1, 1, "pid", "grid.max(Item.price)", "max(Item.price)"},
      {1, 0, "pid", "grid.distinct(code)", "distinct(Bill.code[IsNull(pid)], False)"},
      {2, 0, "pid", "grid.sum(qty)", "GridTotalExpr_qty_sum"},
      {2, 0, "pid", "grid.average(Item.price) + grid.distinct(code)",
       "GridTotalExpr_Item.price_average + GridTotalExpr_code_distinct"},
      {1, 0, "pid", "qty * 2", "qty * 2"},
  };
  // With one band and TotalStyle 0, an aggregate over Bill is limited to the roots:
  // "grid.sum(qty)" becomes "sum(Bill.qty[IsNull(pid)])". TotalStyle 1 drops the condition, and a
  // path such as Item.price is kept as it is. With two bands each aggregate becomes a variable
  // named "GridTotalExpr_" plus the argument and the function.
  for (const auto& C : Cases) {
    TVelaDBGridSetting S(Form.get());
    Setting = &S;
    Shape(1, {"Bill"});
    if (C.Bands == 2) Setting->TableSettings().Add(-1);
    Band(0)->SetTotalStyle(C.TotalStyle);
    Band(0)->SetParentKeyFieldName(C.Parent);
    // Cleared first, so the check below sees only what this rewrite set; text without "grid."
    // leaves it false.
    Band(0)->SetUsesGridAggregates(false);
    EXPECT_EQ(RewriteGridAggregates(Band(0), C.Text), C.Rewritten);
    EXPECT_EQ(Band(0)->GetUsesGridAggregates(), std::string(C.Text) != "qty * 2") << C.Text;
  }
  Setting = nullptr;
}

TEST_F(GridSettingTest, ViewFilterGoesIntoTheRewriteAsText) {
  Shape(1, {"Bill"});
  // A view whose filter holds what a replacement template would take apart.
  Ref<IVelaView> View = Band(0)->GetTable()->CreateView("code <> '$1\\&'");
  Band(0)->SetView(View);
  // The view's filter is put in parentheses and joined to the root condition with "and"; the
  // characters of "$1\&" come through unchanged.
  EXPECT_EQ(RewriteGridAggregates(Band(0), "grid.sum(qty)"), "sum(Bill.qty[(code <> '$1\\&') and IsNull(pid)])");
  Band(0)->SetTotalStyle(1);
  // With TotalStyle 1 the filter stands alone, without parentheses.
  EXPECT_EQ(RewriteGridAggregates(Band(0), "grid.sum(qty)"), "sum(Bill.qty[code <> '$1\\&'])");
  // A bracket in the condition makes it a grid total.
  Band(0)->SetView(Band(0)->GetTable()->CreateView("code in Item.name[price > 1]"));
  EXPECT_EQ(RewriteGridAggregates(Band(0), "grid.sum(qty)"), "GridTotalExpr_qty_sum");
  // Without a view nothing changes.
  Band(0)->SetView(nullptr);
  EXPECT_EQ(RewriteGridAggregates(Band(0), "grid.sum(qty)"), "grid.sum(qty)");
}

TEST_F(GridSettingTest, TotalAndHeaderCellsBindGridTotalsAndLevel) {
  Shape(3, {"Bill", "Item"});
  TVelaDBTotalRowFieldSettings* T = Band(0)->AddTotalRow(-1);
  T->Cells(0)->SetValue("=grid.sum(qty)");
  T->Cells(1)->SetValue("=grid.count(qty)");
  T->Cells(2)->SetValue("=grid.average(cnt) + grid.sum(Item.price)");
  TVelaDBHeaderRowFieldSettings* H = Band(0)->AddHeaderRow(-1);
  H->Cells(0)->SetValue("=@Level");
  H->Cells(1)->SetValue("Label");
  // Two bands here, so every aggregate becomes a grid-total variable. VarCodes lists them in the
  // order they appear: cell 2 holds two, and its second is the Item.price sum.
  Setting->SetDesignState(false);
  EXPECT_EQ(T->Cells(0)->GetResultDataType(), edtFloat);
  // A count gives an integer, while sum and average give a float.
  EXPECT_EQ(T->Cells(1)->GetResultDataType(), edtInteger);
  EXPECT_EQ(T->Cells(2)->GetResultDataType(), edtFloat);
  EXPECT_EQ(T->Cells(0)->GetVarCodeCount(), 1);
  EXPECT_EQ(T->Cells(0)->GetVarCodes(0), "GridTotalExpr_qty_sum");
  EXPECT_EQ(T->Cells(2)->GetVarCodes(1), "GridTotalExpr_Item.price_sum");
  EXPECT_TRUE(Band(0)->GetUsesGridAggregates());
  EXPECT_FALSE(H->Cells(0)->GetIsConst());
  EXPECT_EQ(H->Cells(0)->GetParser()->GetParser()->GetRoot()->GetTag(), 0);
  // A value without "=" is a constant; "=@Level" is not.
  EXPECT_TRUE(H->Cells(1)->GetIsConst());
  EXPECT_TRUE(Setting->TableSettings().HasExpandRows());
}

TEST_F(GridSettingTest, ExpressionsFollowDataSourceVariablesAndReparseOnce) {
  Shape(2, {"Bill"});
  auto* Proxy = new TVelaTableProxy(Form.get());
  Proxy->setObjectName("PB");
  Proxy->SetTable(Band(0)->GetTable());
  auto* Ds = new TVelaDBDataSource(Form.get());
  Ds->setObjectName("Ds1");
  static_cast<TVelaViewProviderItem*>(Ds->GetItems().CreateItem())->SetView(Proxy);
  // Paired with UnregisterVarRoot at the end of the test, so Form does not stay registered for
  // later tests.
  RegisterVarRoot(Form.get());

  // The data source is opened by the parser; the value goes in as text.
  Field(0, 1)->SetDisplayExpr("=qty + @Ds1.cnt");
  int Refreshes = 0;
  // Counts RefreshFieldSetting calls; the other client calls do nothing.
  struct TGrid : IVelaDBGridSettingClient {
    int* N;
    void RefreshColumns(const std::vector<int>&) override {}
    void RefreshFieldSetting(TVelaDBFieldSetting*) override { ++*N; }
    void RefreshTitleCell(TVelaDBTitleCell*) override {}
    void RepaintGrid() override {}
    Ref<IVelaModel> GetGridModel() override { return nullptr; }
  } Grid;
  Grid.N = &Refreshes;
  Setting->AttachGrid(&Grid);
  Setting->SetDesignState(false);
  // The test never opened Ds1, so preparing the expression opened it.
  EXPECT_TRUE(Ds->GetActive());
  TVelaDBGridSettingParser* P = Field(0, 1)->GetDisplayParser();
  // Row 0 of Bill has cnt 2, so the text is parsed as "qty + 2"; moving to row 1 (cnt 3) gives
  // exactly one more parse and one column refresh.
  EXPECT_EQ(P->GetParsedText(), "qty + 2");
  const int Parses = P->GetParseCount();
  Ds->SetCurrentRow(1);
  EXPECT_EQ(P->GetParsedText(), "qty + 3");
  EXPECT_EQ(P->GetParseCount(), Parses + 1);
  EXPECT_EQ(Refreshes, 1);

  // Lenient binding while the data source is inactive: the variable takes
  // the type of its field.
  Setting->SetDesignState(true);
  Ds->SetActive(false);
  // No table and an inactive data source: binding is lenient and takes the type of field code, a
  // string.
  auto Lenient = TVelaDBGridSettingParser::Create(Setting, nullptr, "@Ds1.code");
  EXPECT_EQ(Lenient->GetResultDataType(), edtString);
  // Grid is a local, so it is detached before it goes out of scope.
  Setting->DetachGrid(&Grid);
  UnregisterVarRoot(Form.get());
}
