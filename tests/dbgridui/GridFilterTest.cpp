// The column filter: what is typed into a filter cell becomes an engine
// condition over the column's field, composed over all columns and set on
// the grid's first view on top of the view's own filter.

#include <QImage>

#include "DBGridUIFixture.h"
#include "LumenStrUtils.h"
#include "VelaDBGridFilter.h"
#include "VelaDBGridSetting.h"

namespace {

// Columns code, qty, cnt, at, flag, then one per extra field setting.
std::string FilterSetting(const std::string& ExtraCells = "", int Extra = 0, bool FilterRow = true,
                          const std::string& Titles = "") {
  std::string X = BillSettingXML(
      5 + Extra, Titles,
      R"(<o:FieldSetting Index="0" EditFieldName="code"/><o:FieldSetting Index="1" EditFieldName="qty"/>)"
      R"(<o:FieldSetting Index="2" EditFieldName="cnt"/><o:FieldSetting Index="3" EditFieldName="at"/>)"
      R"(<o:FieldSetting Index="4" EditFieldName="flag"/>)" +
          ExtraCells);
  if (FilterRow)
    X.insert(X.find("<c:TableSettings>"),
             R"(<c:FilterRows><o:FilterRow><a:RowHeight>20</a:RowHeight></o:FilterRow></c:FilterRows>)");
  return X;
}

class GridFilterTest : public DBGridUITest {
protected:
  // The grid over Bill (flat), its first view provider filtered by Own.
  void OpenFiltered(const std::string& XML, const std::string& Own = "") {
    TVelaDBDataSource* Ds = DataSourceOver(Bill, false);
    if (!Own.empty()) static_cast<TVelaViewProviderItem*>(Ds->GetItems().GetItem(0))->SetFilter(Own);
    MakeGrid(XML, Ds);
    Grid->SetActive(true);
    ASSERT_TRUE(Grid->IsBound());
    ASSERT_TRUE(ShowFocused(Grid.get()));
    Pump();
    Grid->OnInputError = [this](QObject*, int, int, const Ref<IVelaField>& F, const Ref<IVelaRecord>&, int,
                                std::string& Msg, bool& Handled) {
      Errors.push_back(Msg);
      ErrorFields.push_back(F ? F->GetFieldName() : "-");
      Handled = true;
    };
  }
  int FilterRow() const { return Grid->Setting()->TitleRows().Count(); }
  TVelaDBCustomFieldSetting* Column(int N) { return Grid->Setting()->TableSettings().Items(0)->FieldSettings().Items(N); }
  Ref<IVelaView> View() {
    Ref<IVelaView> V;
    Grid->DataSource()->GetItems().GetItem(0)->GetView(V);
    return V;
  }
  // Types Text into the column's filter cell as a user does; true when the
  // editor took it.
  bool Type(int ACol, const std::string& Text) {
    Grid->GoToCell(ACol, FilterRow());
    Grid->ShowEditor();
    if (!Grid->EditorMode()) return false;
    Grid->SetEditorText(Text);
    const bool Closed = Grid->CanHideEditor();
    Pump();
    return Closed;
  }
  std::vector<std::string> Codes() {
    std::vector<std::string> R;
    for (int Row = 1; Row < Grid->RowCount(); ++Row)
      if (Ref<IVelaRecord> Rec = Grid->Handler()->GetRowRecord(0, Row)) R.push_back(Rec->GetAsString("code"));
    return R;
  }
  std::vector<std::string> Errors, ErrorFields;
};

using Strings = std::vector<std::string>;

TEST(DBGridFilterValues, ListsLoseTheirBracketsAndKeepQuotedCommas) {
  struct {
    const char* In;
    Strings Out;
  } const Cases[] = {
      {"", {}},
      {"  [ ]  ", {}},
      {"a", {"a"}},
      {"[a, b ,c]", {"a", "b", "c"}},
      {"'x,y',z", {"'x,y'", "z"}},
      {R"("1,5",2)", {R"("1,5")", "2"}},
      {"a,,b", {"a", "", "b"}},
  };
  for (const auto& C : Cases) {
    Strings Got;
    TVelaDBGridFilterParser::SplitFilterValues(C.In, Got);
    EXPECT_EQ(Got, C.Out) << C.In;
  }
}

TEST_F(GridFilterTest, EachValueTypeGivesItsConditionAndBadInputNamesTheValue) {
  OpenFiltered(FilterSetting());
  struct {
    int Col;
    const char* In;
    const char* Condition;  // null: refused with Error
    const char* Error;
  } const Cases[] = {
      {0, "a,b", "(Pos('a', code) > 0) OR (Pos('b', code) > 0)", nullptr},
      {0, "'x,y'", "(Pos('x,y', code) > 0)", nullptr},
      {0, "it's", "(Pos('it''s', code) > 0)", nullptr},
      {1, "1.5", "qty = 1.5", nullptr},
      {1, "[1,2.5]", "qty IN [1,2.5]", nullptr},
      {1, "abc", nullptr, "查询条件非法，[abc]不是合法的数字"},
      {2, "2", "cnt = 2", nullptr},
      {2, "2,3", "cnt IN [2,3]", nullptr},
      {2, "2,x", nullptr, "查询条件非法，[x]不是合法的整数"},
      {2, "99999999999", nullptr, "查询条件非法，[99999999999]不是合法的整数"},
      {3, "2020-01-02", "at = \"2020-01-02\"", nullptr},
      {3, "'2020-01-02'", "at = \"2020-01-02\"", nullptr},
      {3, "someday", nullptr, "查询条件非法，[someday]不是合法的时间日期"},
      {4, "TRUE", "flag", nullptr},
      {4, "是", "flag", nullptr},
      {4, "否", "NOT (flag)", nullptr},
      {4, "false", "NOT (flag)", nullptr},
      {4, "maybe", "", nullptr},
      {2, "@ + 1", nullptr, "输入非法，结果不是布尔类型"},
  };
  for (const auto& C : Cases) {
    std::string Got;
    if (C.Condition) {
      TVelaDBGridFilterParser::BuildFilterText(Column(C.Col), Bill, Got, C.In, false);
      EXPECT_EQ(Got, C.Condition) << C.In;
    } else {
      try {
        TVelaDBGridFilterParser::BuildFilterText(Column(C.Col), Bill, Got, C.In, false);
        ADD_FAILURE() << C.In << " was taken as " << Got;
      } catch (const Exception& E) {
        EXPECT_EQ(E.Message(), C.Error) << C.In;
      }
    }
  }
}

TEST_F(GridFilterTest, AnAtInputComparesTheParenthesisedFieldAndMustBeBoolean) {
  OpenFiltered(FilterSetting());
  std::string Got;
  TVelaDBGridFilterParser::BuildFilterText(Column(2), Bill, Got, "@ > 3", false);
  EXPECT_NE(Got.find("(cnt)"), std::string::npos) << Got;
  EXPECT_EQ(Got.find('@'), std::string::npos) << Got;
  // What the engine wrote back filters as the input meant.
  View()->SetFilter(Got);
  EXPECT_EQ(View()->GetRecordCount(), 2);  // cnt 4 and 5
  EXPECT_NO_THROW(TVelaDBGridFilterParser::CheckFilterInput(Column(2), Bill, "@ > 3", false));
  EXPECT_NO_THROW(TVelaDBGridFilterParser::CheckFilterInput(Column(2), Bill, "no at sign + 1", false));
  EXPECT_THROW(TVelaDBGridFilterParser::CheckFilterInput(Column(2), Bill, "@ * 2", false), Exception);
}

TEST_F(GridFilterTest, StoredConditionsReadBackIntoTheEditorsParts) {
  OpenFiltered(FilterSetting());
  struct {
    const char* In;
    int State;
  } const Bools[] = {{"", 2}, {"是", 0}, {"否", 1}, {"NOT (flag)", 1}, {"not(flag)", 1}, {"False", 1}, {"flag", 0}};
  for (const auto& C : Bools) {
    int State = -1;
    TVelaDBGridFilterParser::ParseBooleanFilter(Column(4), Bill, State, C.In, false);
    EXPECT_EQ(State, C.State) << C.In;
  }
  Strings Values;
  ASSERT_TRUE(TVelaDBGridFilterParser::ParseStringFilter(Column(0), Bill, Values, "'a,b', c", false));
  EXPECT_EQ(Values, (Strings{"a,b", "c"}));
  ASSERT_TRUE(TVelaDBGridFilterParser::ParseStringFilter(Column(0), Bill, Values, "@ = 'x'", false));
  EXPECT_EQ(Values, (Strings{"x"}));
  EXPECT_FALSE(TVelaDBGridFilterParser::ParseStringFilter(Column(0), Bill, Values, "@ <> 'x'", false));
  double End = -1, Start = -1;
  ASSERT_TRUE(TVelaDBGridFilterParser::ParseDateRangeFilter(Column(3), Bill, End, Start,
                                                           "(@ >= \"2020-01-01\") and (@ <= \"2020-02-01\")", false));
  EXPECT_DOUBLE_EQ(Start, StrToDateTimeEx("2020-01-01"));
  EXPECT_DOUBLE_EQ(End, StrToDateTimeEx("2020-02-01"));
  EXPECT_FALSE(TVelaDBGridFilterParser::ParseDateRangeFilter(Column(3), Bill, End, Start, "@ > \"2020-01-01\"", false));
}

TEST_F(GridFilterTest, ColumnsOverContextVariablesOrConditionMacrosCannotBeFiltered) {
  OpenFiltered(FilterSetting(R"(<o:FieldSetting Index="5" DisplayExpr="=@RowNo"/>)"
                             R"(<o:FieldSetting Index="6" DisplayExpr="=qty * 2"/>)",
                             2));
  struct {
    int Col;
    bool Filterable;
  } const Cases[] = {{0, true}, {2, true}, {5, false}, {6, true}};
  for (const auto& C : Cases) {
    EXPECT_EQ(TVelaCalcExprTransfer::IsCalcFieldFilterable(Column(C.Col), Bill, false), C.Filterable) << C.Col;
    EXPECT_EQ(Grid->FilterDataSource()->IsFilterable(C.Col), C.Filterable) << C.Col;
  }
  // Calc mode never refuses.
  EXPECT_TRUE(TVelaCalcExprTransfer::IsCalcFieldFilterable(Column(5), Bill, true));
  // A condition-macro reference cannot be filtered, nor one the query
  // language refuses (an unknown statistics kind): no error leaves.
  for (const char* Expr : {"Bill[qty].Sum + qty", "Bill[qty].Bogus + qty"}) {
    TVelaCalcExprTransfer T(Expr, "", false, Bill);
    EXPECT_NO_THROW(T.Transfer()) << Expr;
    EXPECT_FALSE(T.GetValid()) << Expr;
  }
  // The filter cell of such a column opens no editor.
  EXPECT_FALSE(Type(5, "1"));
  EXPECT_TRUE(Type(6, "@ > 5"));
  EXPECT_EQ(Codes(), (Strings{"B"}));
}

TEST_F(GridFilterTest, AGridWithoutFilterRowsHasNoFilterableColumn) {
  OpenFiltered(FilterSetting("", 0, false));
  for (int C = 0; C < 5; ++C) EXPECT_FALSE(Grid->FilterDataSource()->IsFilterable(C)) << C;
  // No cell edits a condition, so none is kept.
  EXPECT_FALSE(Grid->FilterDataSource()->HasModel());
  EXPECT_FALSE(Grid->Handler()->GetFilterField(0));
}

TEST_F(GridFilterTest, TypedConditionsNarrowTheViewOnTopOfItsOwnFilter) {
  OpenFiltered(FilterSetting(), "cnt > 2");
  EXPECT_EQ(Codes(), (Strings{"A1", "A2", "B"}));
  ASSERT_TRUE(Type(0, "A"));
  EXPECT_EQ(Text(0, FilterRow()), "A");
  EXPECT_EQ(Codes(), (Strings{"A1", "A2"}));
  EXPECT_EQ(View()->GetFilter(), "(cnt > 2) and ((Pos('A', code) > 0))");
  // Clearing gives the view its own filter back, not all records.
  ASSERT_TRUE(Type(0, ""));
  EXPECT_EQ(Codes(), (Strings{"A1", "A2", "B"}));
  EXPECT_EQ(View()->GetFilter(), "cnt > 2");
}

TEST_F(GridFilterTest, TheTypedConditionIsPaintedInItsFilterCellUnderTheTitles) {
  OpenFiltered(FilterSetting("", 0, true,
                             R"(<o:TitleRow><a:RowHeight>22</a:RowHeight><c:TitleCells>)"
                             R"(<o:TitleCell Index="0" Caption="编码"/><o:TitleCell Index="1" Caption="数量"/>)"
                             R"(<o:TitleCell Index="2" Caption="次数"/><o:TitleCell Index="3" Caption="日期"/>)"
                             R"(<o:TitleCell Index="4" Caption="标记"/></c:TitleCells></o:TitleRow>)"));
  Grid->resize(460, 200);
  ASSERT_EQ(FilterRow(), 1);
  ASSERT_TRUE(Type(0, "A"));
  ASSERT_TRUE(Type(2, "@ >= 3"));
  Grid->GoToCell(1, 2);
  Pump();
  EXPECT_EQ(Codes(), (Strings{"A1", "A2"}));
  // OSTRA_DBGRID_FILTER_SHOT names a file to keep the picture in, for looking at.
  if (const char* Shot = std::getenv("OSTRA_DBGRID_FILTER_SHOT"); Shot && *Shot)
    Grid->grab().toImage().save(QString::fromUtf8(Shot));
  TRecordingPaintDevice Dev(Grid->viewport()->width(), Grid->viewport()->height());
  Grid->viewport()->render(&Dev);
  auto DrawnIn = [&](int ACol, int ARow) {
    const TRect R = Grid->CellRect(ACol, ARow);
    QString All;
    // A text is recorded at its baseline's start.
    for (const TPaintRecord& P : Dev.RecordsOf(TPaintRecord::pkText))
      if (!P.Points.empty() && P.Points[0].y() > R.Top && P.Points[0].y() <= R.Bottom &&
          P.Points[0].x() >= R.Left && P.Points[0].x() < R.Right)
        All += P.Text;
    return All.toStdString();
  };
  EXPECT_EQ(DrawnIn(0, FilterRow()), "A");
  EXPECT_NE(DrawnIn(2, FilterRow()).find(">= 3"), std::string::npos) << DrawnIn(2, FilterRow());
  EXPECT_EQ(DrawnIn(0, FilterRow() + 1), "A1");
}

TEST_F(GridFilterTest, ATableHandedOverAsAViewTakesTheColumnFilter) {
  auto* Proxy = new TVelaViewProxy(Form.get());
  Proxy->SetView(Ref<IVelaView>(Bill.get()));
  auto* Ds = new TVelaDBDataSource(Form.get());
  auto* Item0 = static_cast<TVelaViewProviderItem*>(Ds->GetItems().CreateItem());
  Item0->SetView(Proxy);
  MakeGrid(FilterSetting(), Ds);
  Grid->SetActive(true);
  ASSERT_TRUE(Grid->IsBound());
  ASSERT_TRUE(ShowFocused(Grid.get()));
  Pump();
  ASSERT_TRUE(Type(0, "A"));
  EXPECT_EQ(Codes(), (Strings{"A", "A1", "A2"}));
  // The table itself stays whole, and a record added to it shows when it
  // passes the filter.
  EXPECT_EQ(Bill->GetRecordCount(), 4);
  Ref<IVelaRecord> R = Bill->NewRecord();
  R->SetAsString("code", "A9");
  Bill->Append(R);
  Pump();
  EXPECT_EQ(Codes(), (Strings{"A", "A1", "A2", "A9"}));
}

TEST_F(GridFilterTest, ConditionsComposeLeftToRightWhateverTheOrderOfTyping) {
  OpenFiltered(FilterSetting());
  ASSERT_TRUE(Type(4, "是"));
  ASSERT_TRUE(Type(0, "A"));
  ASSERT_TRUE(Type(2, "[2,3,5]"));
  EXPECT_EQ(View()->GetFilter(), "((Pos('A', code) > 0)) and (cnt IN [2,3,5]) and (flag)");
  EXPECT_EQ(Codes(), (Strings{"A"}));
  // Clearing the middle one leaves the others' cached conditions in place.
  Grid->FilterDataSource()->SetGenerated(4, "flag = flag");
  ASSERT_TRUE(Type(2, ""));
  EXPECT_EQ(View()->GetFilter(), "((Pos('A', code) > 0)) and (flag = flag)");
  EXPECT_EQ(Grid->FilterDataSource()->GetGeneratedText(2), "");
  // A condition that adds nothing contributes nothing.
  ASSERT_TRUE(Type(0, ""));
  ASSERT_TRUE(Type(4, "maybe"));
  EXPECT_EQ(View()->GetFilter(), "");
  EXPECT_EQ(Codes().size(), 4u);
}

TEST_F(GridFilterTest, AChangeOfLetterCaseApplies) {
  OpenFiltered(FilterSetting());
  ASSERT_TRUE(Type(0, "A"));
  EXPECT_EQ(Codes(), (Strings{"A", "A1", "A2"}));
  ASSERT_TRUE(Type(0, "a"));
  ASSERT_TRUE(Grid->FilterDataSource());
  EXPECT_EQ(Text(0, FilterRow()), "a");
  EXPECT_EQ(View()->GetFilter(), "((Pos('a', code) > 0))");
  // No code holds a small a: the filter row stays, and clearing it brings
  // the rows back.
  EXPECT_TRUE(Codes().empty());
  ASSERT_TRUE(Grid->IsBound());
  ASSERT_TRUE(Type(0, ""));
  EXPECT_EQ(Codes().size(), 4u);
}

TEST_F(GridFilterTest, RefusedInputKeepsTheEditorOpenAndTheFilterAsItWas) {
  OpenFiltered(FilterSetting());
  ASSERT_TRUE(Type(2, "2"));
  EXPECT_FALSE(Type(2, "2,x"));
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "查询条件非法，[x]不是合法的整数");
  EXPECT_TRUE(Grid->EditorMode());
  EXPECT_EQ(View()->GetFilter(), "(cnt = 2)");
  EXPECT_EQ(Grid->FilterDataSource()->GetConditionText(2), "2");
  EXPECT_FALSE(Type(2, "@ + 1"));
  EXPECT_EQ(Errors.back(), "输入非法，结果不是布尔类型");
  EXPECT_EQ(Grid->FilterDataSource()->GetConditionText(2), "2");
}

TEST_F(GridFilterTest, ARefreshKeepsTheConditionsAndClosingDropsThem) {
  OpenFiltered(FilterSetting(), "cnt > 2");
  ASSERT_TRUE(Type(0, "A"));
  Grid->Refresh(true, false);
  Pump();
  EXPECT_EQ(Text(0, FilterRow()), "A");
  EXPECT_EQ(Codes(), (Strings{"A1", "A2"}));
  Grid->SetActive(false);
  Grid->SetActive(true);
  Pump();
  EXPECT_EQ(Text(0, FilterRow()), "");
  // The view is no longer narrowed by the dropped condition: an empty
  // filter cell shows all the view's own rows.
  EXPECT_EQ(View()->GetFilter(), "cnt > 2");
  EXPECT_EQ(Codes(), (Strings{"A1", "A2", "B"}));
  // Reloading the setting drops them too.
  ASSERT_TRUE(Type(0, "B"));
  EXPECT_EQ(Codes(), (Strings{"B"}));
  Grid->Refresh(false, true);
  Pump();
  EXPECT_EQ(Text(0, FilterRow()), "");
  EXPECT_EQ(Codes(), (Strings{"A1", "A2", "B"}));
  // A filter set on the view by someone else since is left alone.
  ASSERT_TRUE(Type(0, "A"));
  View()->SetFilter("cnt = 3");
  Grid->SetActive(false);
  EXPECT_EQ(View()->GetFilter(), "cnt = 3");
}

TEST_F(GridFilterTest, EachColumnsConditionIsATextFieldOfTheFilterModel) {
  // Column setting 1 (qty) is hidden: grid column 1 shows column setting 2.
  std::string X = FilterSetting();
  const std::string Col = R"(<o:ColSetting DisplayWidth="80"/>)";
  X.replace(X.find(Col, X.find(Col) + 1), Col.size(), R"(<o:ColSetting DisplayWidth="80" VisibleCondition="=False"/>)");
  OpenFiltered(X);
  ASSERT_EQ(Grid->ColumnMap(), (std::vector<int>{0, 2, 3, 4}));
  ASSERT_TRUE(Type(1, "2,3"));
  EXPECT_EQ(Codes(), (Strings{"A", "A1"}));
  Ref<IVelaField> F = Grid->Handler()->GetFilterField(1);
  ASSERT_TRUE(F);
  EXPECT_EQ(F->GetFieldName(), "Field2");
  EXPECT_EQ(F->GetDataType(), dtText);
  EXPECT_EQ(F->GetAsString(), "2,3");
  Ref<IVelaRecord> Rec = F->GetRecord();
  ASSERT_TRUE(Rec);
  // One field per column setting, the hidden one's too.
  EXPECT_EQ(Rec->GetFieldCount(), 5);
  Ref<IVelaTable> Condition = Rec->GetTable();
  EXPECT_EQ(Condition->GetName(), "Condition");
  EXPECT_EQ(Condition->GetTableKind(), tkPropTable);
  EXPECT_EQ(Condition->GetDatabase()->GetName(), "FilterDB");
  // The engine condition is kept beside it, field for field.
  Ref<IVelaTable> Generated = Condition->GetModel()->FindTable("FilterDB", "GenyCondition");
  ASSERT_TRUE(Generated);
  EXPECT_EQ(Generated->GetRecords(0)->GetFields(2)->GetAsString(), "cnt IN [2,3]");
  EXPECT_EQ(Grid->Handler()->GetFilterField(0)->GetFieldName(), "Field0");
  // A refused input reaches the error handler with the condition field.
  EXPECT_FALSE(Type(1, "x"));
  EXPECT_EQ(ErrorFields, Strings{"Field2"});
  Grid->CancelEditor();
  EXPECT_EQ(F->GetAsString(), "2,3");
  // A refresh keeps the record and what it holds.
  Grid->Refresh(true, false);
  Pump();
  ASSERT_TRUE(Grid->Handler()->GetFilterField(1));
  EXPECT_EQ(Grid->Handler()->GetFilterField(1)->GetRecord(), Rec);
  EXPECT_EQ(Text(1, FilterRow()), "2,3");
  EXPECT_EQ(Codes(), (Strings{"A", "A1"}));
  // Closing drops the model; the next opening starts with empty conditions.
  Grid->SetActive(false);
  EXPECT_FALSE(Grid->Handler()->GetFilterField(1));
  Grid->SetActive(true);
  Pump();
  Ref<IVelaField> Fresh = Grid->Handler()->GetFilterField(1);
  ASSERT_TRUE(Fresh);
  EXPECT_NE(Fresh->GetRecord(), Rec);
  EXPECT_EQ(Fresh->GetAsString(), "");
  EXPECT_EQ(Codes().size(), 4u);
}

}  // namespace
