// Sorting the first band: title clicks, direction flips, key kinds, further
// keys from the setting, the initial sort, tags kept, the arrow.

#include <QTest>

#include "DBGridUIFixture.h"

namespace {

// Over table Mat, which has Bill's fields without the tree.
std::string SortSetting(const std::string& SortNames = "", int FixedCols = 0) {
  std::string X = BillSettingXML(
      4,
      R"(<o:TitleRow><a:RowHeight>22</a:RowHeight><c:TitleCells><o:TitleCell Index="0" Caption="编码"/><o:TitleCell Index="1" Caption="数量"/><o:TitleCell Index="2" Caption="次数"/><o:TitleCell Index="3" Caption="日期"/></c:TitleCells></o:TitleRow>)",
      R"(<o:FieldSetting Index="0" EditFieldName="code"/><o:FieldSetting Index="1" EditFieldName="qty"/>)"
      R"(<o:FieldSetting Index="2" EditFieldName="cnt"/><o:FieldSetting Index="3" DisplayExpr="=at"/>)",
      "",
      "<a:AllowSort>True</a:AllowSort><a:FixedCols>" + std::to_string(FixedCols) + "</a:FixedCols>" +
          (SortNames.empty() ? std::string() : "<a:SortFieldNames>" + SortNames + "</a:SortFieldNames>"));
  const std::string Bill = "<a:RefTableName>Bill<";
  X.replace(X.find(Bill), Bill.size(), "<a:RefTableName>Mat<");
  return X;
}

class DBGridSortTest : public DBGridUITest {
protected:
  void OpenSorted(const std::string& XML) {
    MakeGrid(XML, DataSourceOver(Mat, false));
    Grid->SetActive(true);
  }
  // The record IDs in the order the grid shows them.
  std::vector<int> Order() {
    std::vector<int> Ids;
    for (int R = 0; R < Grid->TotalRowCount(); ++R)
      if (Ref<IVelaRecord> Rec = Grid->Handler()->GetRowRecord(0, R)) Ids.push_back(Rec->GetID());
    return Ids;
  }
  int Arrow(int ACol) {
    TCellAttrInfo A;
    Grid->GetCellAttr(ACol, 0, TCellAttributes{caImageIndex}, A);
    return A.ImageIndex;
  }
};

TEST_F(DBGridSortTest, ClicksSortByTheColumnAndFlipTheDirection) {
  // Keys chosen so that a text comparison would give other orders: cnt 10
  // before 9, a lower-case code, a date and a null quantity.
  Mat->FindByID(1)->SetAsInteger("cnt", 10);
  Mat->FindByID(2)->SetAsInteger("cnt", 9);
  Mat->FindByID(4)->SetAsString("code", "a0");
  Mat->FindByID(3)->SetAsString("at", "2019-05-01");
  Mat->FindByID(4)->SetAsString("at", "2021-01-01");
  OpenSorted(SortSetting());
  ASSERT_TRUE(Grid->IsBound());
  std::vector<int> Tags;
  for (int Id = 1; Id <= 4; ++Id) Tags.push_back(Mat->FindByID(Id)->GetTag());
  struct {
    int Col;
    std::vector<int> Ids;
    int Arrow;  // of the clicked column afterwards
  } const Steps[] = {
      {1, {3, 1, 2, 4}, 0},  // qty ascending, the null first
      {1, {4, 2, 1, 3}, 1},  // again: descending
      {1, {3, 1, 2, 4}, 0},  // and back
      {2, {3, 4, 2, 1}, 0},  // cnt: 4 5 9 10 as numbers
      {0, {1, 4, 2, 3}, 0},  // code: A a0 A1 A2, case ignored
      {3, {2, 3, 1, 4}, 0},  // dates by value, the empty first
  };
  for (const auto& S : Steps) {
    Grid->Sort(S.Col);
    EXPECT_EQ(Order(), S.Ids) << "column " << S.Col;
    EXPECT_EQ(Arrow(S.Col), S.Arrow) << "column " << S.Col;
    for (int C = 0; C < 4; ++C) {
      if (C != S.Col) {
        EXPECT_EQ(Arrow(C), -1) << "column " << C;
      }
    }
  }
  for (int Id = 1; Id <= 4; ++Id) EXPECT_EQ(Mat->FindByID(Id)->GetTag(), Tags[size_t(Id - 1)]);
}

TEST_F(DBGridSortTest, FurtherKeysComeFromTheSettingAfterTheClickedColumn) {
  Mat->FindByID(1)->SetAsFloat("qty", 2);
  Mat->FindByID(3)->SetAsFloat("qty", 2);
  // The first piece (code) gives way to the clicked column; cnt descending
  // orders the equal quantities.
  OpenSorted(SortSetting("code; cnt Desc"));
  ASSERT_TRUE(Grid->IsBound());
  EXPECT_EQ(Order(), (std::vector<int>{1, 2, 3, 4}));  // the initial sort by code
  Grid->Sort(1);
  EXPECT_EQ(Order(), (std::vector<int>{3, 2, 1, 4}));  // qty 2,2,2 by cnt 4,3,2; then 10
  ASSERT_EQ(Grid->SortList().size(), 2u);
  EXPECT_EQ(Grid->SortStateOf(Grid->SortList()[1]).Position, 1);
  EXPECT_FALSE(Grid->SortStateOf(Grid->SortList()[1]).Ascending);
}

TEST_F(DBGridSortTest, FurtherKeysOrderNumbersThatShowTheSameText) {
  // 1.0000000000000002 and 1 both show "1": equal for the first key, so cnt
  // descending (9, 5, 3) decides between them and the other 1.
  const double Qty[] = {1.0000000000000002, 1.0, 0.5, 1.0};
  for (int Id = 1; Id <= 4; ++Id) Mat->FindByID(Id)->SetAsFloat("qty", Qty[Id - 1]);
  Mat->FindByID(1)->SetAsInteger("cnt", 9);
  OpenSorted(SortSetting("code; cnt Desc"));
  ASSERT_TRUE(Grid->IsBound());
  Grid->Sort(1);
  EXPECT_EQ(Order(), (std::vector<int>{3, 1, 4, 2}));
  Grid->Sort(1);
  EXPECT_EQ(Order(), (std::vector<int>{1, 4, 2, 3}));
}

TEST_F(DBGridSortTest, TheInitialSortTakesOnlyABareFirstName) {
  struct {
    const char* Names;
    std::vector<int> Ids;
    const char* Error;
  } const Cases[] = {
      {"cnt", {1, 2, 3, 4}, nullptr},
      {"qty", {3, 1, 2, 4}, nullptr},
      {"qty Asc", {1, 2, 3, 4}, nullptr},  // compared whole: matches no field
      {"qty Up", {}, "非法排序字段名[qty Up]"},
  };
  for (const auto& C : Cases) {
    if (C.Error) {
      EXPECT_EQ(ErrorMessage<EVelaException>([&] { OpenSorted(SortSetting(C.Names)); }), C.Error);
      continue;
    }
    OpenSorted(SortSetting(C.Names));
    EXPECT_EQ(Order(), C.Ids) << C.Names;
  }
}

TEST_F(DBGridSortTest, NumbersSortAsTheirCellTextsShowThem) {
  // Equal texts keep the shown order even where the stored numbers differ:
  // beyond the fifteen digits a text has, under a rounding display format,
  // and where a Visible rule puts its own text in.
  const std::string Visible =
      R"(<c:Rules><o:GridRule RuleType="grtVisible" Enable="True"><a:RecordCondition>MatID = 1</a:RecordCondition>)"
      R"(<a:InVisibleText>--</a:InVisibleText></o:GridRule></c:Rules>)";
  struct {
    const char* Name;
    double Qty[4];
    const char* Format;
    std::string Rules;
    std::vector<int> Ascending, Descending;
  } const Cases[] = {
      {"past fifteen digits", {1.0000000000000002, 1.0, 0.5, 1.00000000000001}, "", "", {3, 1, 2, 4}, {4, 1, 2, 3}},
      // (written over non-zero values: a zero written over a zero is no change)
      {"negative zero equals zero", {0.0, -1.5, -0.0, -1.5}, "", "", {2, 4, 1, 3}, {1, 3, 2, 4}},
      {"far apart", {-2.5, 1e300, 0, 1e-300}, "", "", {1, 3, 4, 2}, {2, 4, 3, 1}},
      {"display format", {1.4, 1.2, 0.9, 2}, "0", "", {1, 2, 3, 4}, {4, 1, 2, 3}},
      {"Visible rule", {5, 1, 2, 3}, "", Visible, {1, 2, 3, 4}, {4, 3, 2, 1}},
  };
  for (const auto& C : Cases) {
    Mat->Sort("MatID");  // the grid sorts the table itself: each case starts from ID order
    for (int Id = 1; Id <= 4; ++Id) Mat->FindByID(Id)->SetAsFloat("qty", C.Qty[Id - 1]);
    const std::string Format =
        *C.Format ? std::string(R"(<o:CellFormat FormatStr=")") + C.Format + R"("/>)" : std::string();
    std::string X = BillSettingXML(
        2, "",
        R"(<o:FieldSetting Index="0" EditFieldName="code"/><o:FieldSetting Index="1" EditFieldName="qty">)" + Format +
            "</o:FieldSetting>",
        C.Rules, "<a:AllowSort>True</a:AllowSort>");
    const std::string Bill = "<a:RefTableName>Bill<";
    X.replace(X.find(Bill), Bill.size(), "<a:RefTableName>Mat<");
    OpenSorted(X);
    ASSERT_TRUE(Grid->IsBound()) << C.Name;
    Grid->Sort(1);
    EXPECT_EQ(Order(), C.Ascending) << C.Name;
    // Descending: ties keep the ascending order they are shown in.
    Grid->Sort(1);
    EXPECT_EQ(Order(), C.Descending) << C.Name;
  }
}

TEST_F(DBGridSortTest, RowsTakeTheirStateAlongToTheirNewPlaces) {
  // A user's row height, a collapsed row and the current record belong to
  // records, not to row positions: a flat grid re-maps its rows in place, a
  // grid with header rows or a tree reopens; both must end the same.
  const std::string Titles =
      R"(<o:TitleRow><a:RowHeight>22</a:RowHeight><c:TitleCells><o:TitleCell Index="0" Caption="编码"/>)"
      R"(<o:TitleCell Index="1" Caption="数量"/></c:TitleCells></o:TitleRow>)";
  const std::string Cells =
      R"(<o:FieldSetting Index="0" EditFieldName="code"/><o:FieldSetting Index="1" EditFieldName="qty"/>)";
  const std::string Header =
      R"(<c:HeaderRows><o:HeaderRow><a:RowHeight>20</a:RowHeight><c:FieldSettings><o:FieldSetting Index="0" )"
      R"(Value="'清单'"/></c:FieldSettings></o:HeaderRow></c:HeaderRows>)";
  struct {
    const char* Name;
    bool Tree;
    std::string Extra;
    std::vector<int> Descending;  // by qty
    bool Reopens;
  } const Cases[] = {
      {"flat", false, "", {4, 2, 1, 3}, false},
      {"flat with a header row", false, Header, {4, 2, 1, 3}, true},
      {"tree", true, "", {4, 1, 2, 3}, true},  // children stay under their parent
  };
  for (const auto& C : Cases) {
    std::string X = BillSettingXML(2, Titles, Cells, C.Extra,
                                   std::string("<a:AllowSort>True</a:AllowSort>") +
                                       (C.Tree ? "<a:ShowAsTree>True</a:ShowAsTree>" : ""));
    if (!C.Tree) {
      const std::string Bill = "<a:RefTableName>Bill<";
      X.replace(X.find(Bill), Bill.size(), "<a:RefTableName>Mat<");
      Mat->Sort("MatID");
    }
    MakeGrid(X, DataSourceOver(C.Tree ? Bill : Mat, C.Tree));
    Grid->SetActive(true);
    ASSERT_TRUE(Grid->IsBound()) << C.Name;
    ASSERT_EQ(Grid->TreeGrid(), C.Tree) << C.Name;
    Grid->SetRow(RowOfID(4));
    Grid->SetRowHeight(RowOfID(1), 41);
    if (C.Tree) Grid->SetRowExpanded(RowOfID(1), false);
    const int Opens = Grid->OpenCount();
    Grid->Sort(1);
    Grid->Sort(1);
    EXPECT_EQ(Order(), C.Descending) << C.Name;
    EXPECT_EQ(Grid->OpenCount() != Opens, C.Reopens) << C.Name;
    EXPECT_EQ(Grid->GetRowHeight(RowOfID(1)), 41) << C.Name;
    EXPECT_EQ(Grid->GetRowHeight(RowOfID(4)), 18) << C.Name;
    for (int Id : {2, 3}) {
      if (!C.Tree) {
        EXPECT_EQ(Grid->GetRowHeight(RowOfID(Id)), 18) << C.Name << " " << Id;
      }
    }
    EXPECT_EQ(Grid->Row(), RowOfID(4)) << C.Name;
    ASSERT_TRUE(Grid->DataSource()->GetCurrentRecord()) << C.Name;
    EXPECT_EQ(Grid->DataSource()->GetCurrentRecord()->GetID(), 4) << C.Name;
    if (C.Tree) {
      EXPECT_FALSE(Grid->RowExpanded(RowOfID(1))) << C.Name;
      EXPECT_TRUE(Grid->RowExpanded(RowOfID(4))) << C.Name;
    }
    // Each row's data-source row is the one showing the same record, so
    // that moving the cursor there reaches the record the row shows.
    for (int R = 0; R < Grid->TotalRowCount(); ++R) {
      TVelaGridRowNode* N = Grid->RowNode(R);
      if (!N || N->Kind != grkRecord) continue;
      const int DsRow = static_cast<TVelaRecordRowNode*>(N)->DataSourceRow;
      EXPECT_EQ(Grid->DataSource()->GetRowNodes()->GetItem(DsRow)->Record.get(), N->Record.get())
          << C.Name << " row " << R;
    }
    Grid.reset();
  }
}

TEST_F(DBGridSortTest, ATitleClickSortsOnlyWhenReleasedWhereItWasPressed) {
  OpenSorted(SortSetting("", 1));
  Grid->resize(500, 300);
  ASSERT_TRUE(ShowExposed(Grid.get()));
  Pump();
  const TRect R = Grid->CellRect(1, 0);
  const QPoint P((R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2);
  QTest::mousePress(Grid->viewport(), Qt::LeftButton, {}, P);
  QTest::mouseRelease(Grid->viewport(), Qt::LeftButton, {}, P + QPoint(3, 0));
  EXPECT_EQ(Order(), (std::vector<int>{1, 2, 3, 4}));
  QTest::mouseClick(Grid->viewport(), Qt::LeftButton, {}, P);
  EXPECT_EQ(Order(), (std::vector<int>{3, 1, 2, 4}));
  // A fixed column's title empties the sort list and reorders nothing; the
  // previous column keeps its arrow.
  const TRect F = Grid->CellRect(0, 0);
  QTest::mouseClick(Grid->viewport(), Qt::LeftButton, {}, QPoint((F.Left + F.Right) / 2, (F.Top + F.Bottom) / 2));
  EXPECT_EQ(Order(), (std::vector<int>{3, 1, 2, 4}));
  EXPECT_TRUE(Grid->SortList().empty());
  EXPECT_EQ(Arrow(1), 0);
}

TEST_F(DBGridSortTest, ATitleClickSortsByACalculatedColumn) {
  // Calculated columns: a number computed from cnt (falling as cnt rises),
  // a text, and one the record cannot compute (record 3), which sorts
  // first as an empty text.
  const TVelaMode Mode = Model->GetMode();
  Model->SetMode(gmDesign);
  const struct {
    const char* Name;
    TVelaDataType Type;
    const char* Expr;
  } Fields[] = {
      {"Falling", dtDouble, "cnt * -2.5"},
      {"Label", dtString, "IIF(cnt > 3, 'a', 'b') + code"},
      {"Odd", dtLongInt, "IIF(cnt = 4, CastInteger('x'), 10 - cnt)"},
  };
  for (const auto& F : Fields) {
    auto Schema = Mat->GetTableSchema()->GetFieldSchemas()->Add(fkCalc);
    Schema->SetFieldName(F.Name);
    Schema->SetDataType(F.Type);
    Ref<IVelaCalcFieldSchema> Calc;
    ASSERT_TRUE(Supports(Schema, Calc));
    Calc->SetCalcExpr(F.Expr);
  }
  Model->SetMode(Mode);
  std::string X = BillSettingXML(
      4,
      R"(<o:TitleRow><a:RowHeight>22</a:RowHeight><c:TitleCells><o:TitleCell Index="0" Caption="编码"/><o:TitleCell Index="1" Caption="递减"/><o:TitleCell Index="2" Caption="标签"/><o:TitleCell Index="3" Caption="奇"/></c:TitleCells></o:TitleRow>)",
      R"(<o:FieldSetting Index="0" EditFieldName="code"/><o:FieldSetting Index="1" EditFieldName="Falling"/>)"
      R"(<o:FieldSetting Index="2" EditFieldName="Label"/><o:FieldSetting Index="3" EditFieldName="Odd"/>)",
      "", "<a:AllowSort>True</a:AllowSort>");
  const std::string Bill = "<a:RefTableName>Bill<";
  X.replace(X.find(Bill), Bill.size(), "<a:RefTableName>Mat<");
  OpenSorted(X);
  Grid->resize(500, 300);
  ASSERT_TRUE(ShowExposed(Grid.get()));
  Pump();
  const struct {
    int Col;
    std::vector<int> Ids;
  } Clicks[] = {
      {1, {4, 3, 2, 1}},  // -12.5 -10 -7.5 -5
      {1, {1, 2, 3, 4}},  // again: descending
      {2, {3, 4, 1, 2}},  // aA2 aB bA bA1
      {3, {3, 4, 2, 1}},  // the invalid first, then 5 7 8
      {3, {1, 2, 4, 3}},
  };
  for (const auto& C : Clicks) {
    const TRect R = Grid->CellRect(C.Col, 0);
    QTest::mouseClick(Grid->viewport(), Qt::LeftButton, {}, QPoint((R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2));
    Pump();
    EXPECT_EQ(Order(), C.Ids) << "column " << C.Col;
  }
}

}  // namespace
