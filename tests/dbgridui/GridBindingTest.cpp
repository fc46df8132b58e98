// The grid bound to a data source: its rows (record, header and total rows
// with their tree links), opening and its failures, rebuilds after data
// changes and what survives them.

#include <set>

#include "DBGridUIFixture.h"

namespace {

// Two columns: code and qty; one title row; a header and a total row.
std::string TreeSetting(const std::string& Top = "") {
  return BillSettingXML(
      2,
      R"(<o:TitleRow><a:RowHeight>22</a:RowHeight><c:TitleCells><o:TitleCell Index="0" Caption="编码"/><o:TitleCell Index="1" Caption="数量"/></c:TitleCells></o:TitleRow>)",
      R"(<o:FieldSetting Index="0" EditFieldName="code"/><o:FieldSetting Index="1" EditFieldName="qty"/>)",
      R"(<c:HeaderRows><o:HeaderRow><a:RowHeight>20</a:RowHeight><c:FieldSettings><o:FieldSetting Index="0" Value="'清单'"/></c:FieldSettings></o:HeaderRow></c:HeaderRows>)"
      R"x(<c:TotalRows><o:TotalRow><a:RowHeight>20</a:RowHeight><c:FieldSettings><o:FieldSetting Index="0" Value="'合计'"/><o:FieldSetting Index="1" Value="=grid.sum(qty)"/></c:FieldSettings></o:TotalRow></c:TotalRows>)x",
      "<a:ShowAsTree>True</a:ShowAsTree>" + Top);
}

TEST_F(DBGridUITest, HeaderAndTotalRowsSurroundTheRecordsAndTheTotalSumsTheRoots) {
  OpenGrid(TreeSetting());
  ASSERT_TRUE(Grid->IsBound());
  TVelaGridRowNodes& Nodes = Grid->GridDataSource()->GetRowNodes();
  ASSERT_EQ(Nodes.GetCount(), 6);  // header, 4 records, total
  EXPECT_EQ(Nodes.GetItem(0)->Kind, grkHeader);
  EXPECT_EQ(Nodes.GetItem(5)->Kind, grkTotal);
  // The total goes to the bottom part; the main grid has title, header and
  // records.
  EXPECT_EQ(Grid->MainRowCount(), 1 + 5);
  EXPECT_EQ(Grid->BottomRowCount(), 1);
  EXPECT_EQ(Text(0, 0), "编码");
  EXPECT_EQ(Text(0, 1), "清单");
  EXPECT_EQ(Text(0, RowOfID(2)), "A1");
  EXPECT_EQ(Text(0, Grid->MainRowCount()), "合计");
  EXPECT_EQ(Text(1, Grid->MainRowCount()), "11.5");
  EXPECT_EQ(Grid->BottomPart()->GetCellText(1, 0), "11.5");
  // Tree links: A1 and A2 hang under A, B is A's next sibling, the trailing
  // total is nobody's child.
  const int A = RowOfID(1) - 1, A1 = RowOfID(2) - 1, A2 = RowOfID(3) - 1, B = RowOfID(4) - 1;
  EXPECT_EQ(Nodes.GetItem(A1)->ParentRow, A);
  EXPECT_EQ(Nodes.GetItem(A2)->ParentRow, A);
  EXPECT_TRUE(Nodes.GetItem(A1)->HasNextSibling);
  EXPECT_FALSE(Nodes.GetItem(A2)->HasNextSibling);
  EXPECT_EQ(Nodes.GetItem(B)->ParentRow, -1);
  EXPECT_EQ(Nodes.GetItem(5)->ParentRow, -1);
  EXPECT_EQ(Grid->GetParentRow(RowOfID(2)), RowOfID(1));
  // Header and total cells are never edited; a header row takes its
  // read-only answer from the data row it heads.
  EXPECT_TRUE(Grid->QueryReadOnly(0, 1) == Grid->QueryReadOnly(0, RowOfID(1)));
  bool Can = true;
  Grid->DoQueryEditorMode(0, u' ', Can, Grid->MainRowCount());
  EXPECT_FALSE(Can);
}

TEST_F(DBGridUITest, WithoutFooterTheTotalStaysInTheMainGrid) {
  OpenGrid(TreeSetting("<a:TotalRowAtFooter>False</a:TotalRowAtFooter>"));
  ASSERT_TRUE(Grid->IsBound());
  EXPECT_EQ(Grid->BottomRowCount(), 0);
  EXPECT_EQ(Grid->MainRowCount(), 1 + 6);
  EXPECT_EQ(Text(1, 6), "11.5");
}

TEST_F(DBGridUITest, ARebuildReusesTheRecordNodes) {
  OpenGrid(TreeSetting());
  TVelaGridRowNodes& Nodes = Grid->GridDataSource()->GetRowNodes();
  std::set<TVelaGridRowNode*> Before;
  for (int I = 0; I < Nodes.GetCount(); ++I)
    if (Nodes.GetItem(I)->Kind == grkRecord) Before.insert(Nodes.GetItem(I));
  Grid->Refresh(false, false);
  ASSERT_TRUE(Grid->IsBound());
  int Reused = 0;
  for (int I = 0; I < Nodes.GetCount(); ++I)
    if (Nodes.GetItem(I)->Kind == grkRecord) Reused += int(Before.count(Nodes.GetItem(I)));
  EXPECT_EQ(Reused, 4);
  EXPECT_EQ(Nodes.PoolSize(), 0);
}

TEST_F(DBGridUITest, OpeningFailuresLeaveTheGridClosed) {
  struct {
    const char* Name;
    std::function<void()> Arrange;
    const char* Message;
  } const Cases[] = {
      {"no data source", [&] { MakeGrid(TreeSetting(), nullptr); }, "[Grid]的DataSource属性没有设置"},
      {"band count",
       [&] {
         std::string X = TreeSetting();
         const std::string Band = "<o:TableSetting><a:RefTableName>Item</a:RefTableName></o:TableSetting>";
         X.insert(X.find("</c:TableSettings>"), Band);
         MakeGrid(X, DataSourceOver(Bill));
       },
       "DataSource和GridSetting带区个数不同"},
      {"bad field",
       [&] {
         MakeGrid(BillSettingXML(1, "", R"(<o:FieldSetting Index="0" EditFieldName="nosuch"/>)"), DataSourceOver(Bill));
       },
       "表[Bill]非法编辑字段名[nosuch]"},
  };
  for (const auto& C : Cases) {
    C.Arrange();
    try {
      Grid->SetActive(true);
      ADD_FAILURE() << C.Name << ": opened";
    } catch (const Exception& E) {
      EXPECT_NE(E.Message().find(C.Message), std::string::npos) << C.Name << ": " << E.Message();
    }
    EXPECT_FALSE(Grid->Active()) << C.Name;
    EXPECT_FALSE(Grid->IsBound()) << C.Name;
    EXPECT_EQ(Grid->GetCellText(0, 1), "") << C.Name;
  }
}

TEST_F(DBGridUITest, CollapsedRowsAndUserHeightsSurviveARefresh) {
  OpenGrid(TreeSetting());
  ASSERT_TRUE(Grid->TreeGrid());
  const int A = RowOfID(1), B = RowOfID(4);
  Grid->SetRowExpanded(A, false);
  Grid->SetRowHeight(B, 41);
  Grid->Refresh(false, false);
  ASSERT_TRUE(Grid->IsBound());
  EXPECT_FALSE(Grid->RowExpanded(RowOfID(1)));
  EXPECT_TRUE(Grid->RowExpanded(RowOfID(4)));
  EXPECT_TRUE(Grid->RowExpanded(1));  // the header row
  EXPECT_EQ(Grid->GetRowHeight(RowOfID(4)), 41);
  EXPECT_EQ(Grid->GetRowHeight(RowOfID(1)), 18);
}

TEST_F(DBGridUITest, ABurstOfInsertsAndDeletesCostsOneRebuild) {
  OpenGrid(TreeSetting());
  const int Opens = Grid->OpenCount();
  Model->BeginUpdate();
  for (int I = 0; I < 100; ++I) {
    Ref<IVelaRecord> R = Bill->NewRecord();
    R->SetAsString("code", "N" + std::to_string(I));
    Bill->Append(R);
  }
  for (int I = 0; I < 50; ++I) Bill->Delete(Bill->GetRecordCount() - 1);
  Model->EndUpdate();
  EXPECT_FALSE(Grid->IsReady());  // the rebuild waits for the message loop
  EXPECT_EQ(Grid->GetCellText(0, 2), "");
  Pump();
  EXPECT_EQ(Grid->OpenCount(), Opens + 1);
  EXPECT_TRUE(Grid->IsReady());
  EXPECT_EQ(Grid->GridDataSource()->GetRowNodes().GetCount(), 6 + 50);
}

TEST_F(DBGridUITest, AnEmptyGridWithoutTitlesComesBackWhenRowsArrive) {
  auto* Ds = DataSourceOver(Note, false);
  MakeGrid(R"(<o:GridSetting Version="2.2.6"><c:ColSettings><o:ColSetting/></c:ColSettings>)"
           R"(<c:TableSettings><o:TableSetting><c:FieldSettings><o:FieldSetting Index="0" EditFieldName="txt"/></c:FieldSettings>)"
           R"(</o:TableSetting></c:TableSettings></o:GridSetting>)",
           Ds);
  Grid->SetActive(true);
  EXPECT_TRUE(Grid->Active());
  Ref<IVelaRecord> R = Note->NewRecord();
  R->SetAsString("txt", "first");
  Note->Append(R);
  Pump();
  ASSERT_TRUE(Grid->IsBound());
  EXPECT_EQ(Grid->GetCellText(0, 0), "first");
}

}  // namespace

namespace {

TEST_F(DBGridUITest, WithTwoBandsTheTotalSumsTheRootsThatTheGridShows) {
  MakeBillsWithItemsGrid();
  Grid->SetActive(true);
  ASSERT_TRUE(Grid->IsBound());
  TVelaGridRowNodes& Nodes = Grid->GridDataSource()->GetRowNodes();
  ASSERT_GT(Nodes.GetCount(), 0);
  TVelaGridRowNode* Last = Nodes.GetItem(Nodes.GetCount() - 1);
  ASSERT_EQ(Last->Kind, grkTotal);
  EXPECT_EQ(Last->ViewNode->GetIndex(), 0);
  // Only the roots (A and B) count: their children are rows of the tree.
  EXPECT_EQ(Text(1, Grid->GetHeaderRowCount() + Nodes.GetCount() - 1), "11.5");
  EXPECT_EQ(Grid->GridDataSource()->RewriteTotalName("GridTotalExpr_qty_sum", Last->ViewNode),
            "sum(" + Bill->GetFullName() + ".qty[ID in [1,4]])");
  EXPECT_EQ(Grid->GridDataSource()->RewriteTotalName("GridTotalExpr_Item.name_DISTINCT", Last->ViewNode),
            "DISTINCT(" + Item->GetFullName() + ".name[ItemID in [10,11]], False)");
  EXPECT_EQ(Grid->GridDataSource()->RewriteTotalName("Total_qty_sum", Last->ViewNode), "");
  // An item row shows its own band's cells.
  int ItemRow = -1;
  for (int R = 0; R < Grid->TotalRowCount(); ++R)
    if (Ref<IVelaRecord> Rec = Grid->Handler()->GetRowRecord(0, R); Rec && Rec->GetTable().get() == Item.get()) {
      ItemRow = R;
      break;
    }
  ASSERT_GE(ItemRow, 0);
  EXPECT_EQ(Text(0, ItemRow), "i1");
}

TEST_F(DBGridUITest, ADetailBandsTotalSumsTheRowsOfThatBand) {
  MakeBillsWithItemsGrid();
  std::string X = Grid->PersistentValue();
  X.insert(X.rfind("</o:TableSetting>"),
           R"x(<c:TotalRows><o:TotalRow><a:RowHeight>20</a:RowHeight><c:FieldSettings><o:FieldSetting Index="1" Value="=grid.sum(price)"/></c:FieldSettings></o:TotalRow></c:TotalRows>)x");
  Grid->SetPersistentValue(X);
  Grid->SetActive(true);
  ASSERT_TRUE(Grid->IsBound());
  TVelaGridRowNodes& Nodes = Grid->GridDataSource()->GetRowNodes();
  std::vector<std::string> ItemTotals;
  for (int I = 0; I < Nodes.GetCount(); ++I)
    if (Nodes.GetItem(I)->Kind == grkTotal && Nodes.GetItem(I)->ViewNode->GetIndex() == 1)
      ItemTotals.push_back(Text(1, Grid->GetHeaderRowCount() + I));
  // Each bill's items close with the band's total: both items, 0.5 + 7.
  EXPECT_EQ(ItemTotals, (std::vector<std::string>{"7.5", "7.5"}));
  EXPECT_EQ(Text(1, Grid->GetHeaderRowCount() + Nodes.GetCount() - 1), "11.5") << "the bills' total stays";
}

TEST_F(DBGridUITest, MergeIdsJoinCellsOfOneRowOnlyAndTheFixedTitleMergesWithItsFilterCell) {
  std::string X = BillSettingXML(
      3,
      R"(<o:TitleRow><a:RowHeight>22</a:RowHeight><c:TitleCells><o:TitleCell Index="1" Caption="x"/></c:TitleCells></o:TitleRow>)",
      R"(<o:FieldSetting Index="0" EditFieldName="code"/><o:FieldSetting Index="1" MergeID="100" EditFieldName="code"/>)"
      R"(<o:FieldSetting Index="2" MergeID="100" EditFieldName="code"/>)",
      "", "<a:FixedCols>1</a:FixedCols>");
  X.insert(X.find("<c:TableSettings>"),
           R"(<c:FilterRows><o:FilterRow><a:RowHeight>20</a:RowHeight></o:FilterRow></c:FilterRows>)");
  OpenGrid(X, false);
  ASSERT_TRUE(Grid->IsBound());
  ASSERT_EQ(Grid->FixedCols(), 1);
  auto Merge = [&](int C, int R) { return Grid->GetMergeID(C, R); };
  const int R1 = RowOfID(1), R2 = RowOfID(2);
  EXPECT_NE(Merge(1, R1), 0);
  EXPECT_EQ(Merge(1, R1), Merge(2, R1));
  EXPECT_NE(Merge(1, R1), Merge(1, R2));  // the next row never joins
  EXPECT_EQ(Merge(1, R2), Merge(2, R2));
  // The fixed column's title (MergeID 0) and filter cell draw as one cell;
  // the setting keeps its 0.
  EXPECT_EQ(Merge(0, 0), Merge(0, 1));
  EXPECT_NE(Merge(0, 0), 0);
  EXPECT_EQ(Grid->Setting()->TitleRows().Items(0)->Cells(0)->GetMergeID(), 0);
  // A filter cell is never read-only; the title row above it lost its
  // bottom line to the filter row.
  EXPECT_FALSE(Grid->QueryReadOnly(1, 1));
  TCellAttrInfo A;
  Grid->GetCellAttr(1, 0, TCellAttributes{caBottomLine}, A);
  EXPECT_EQ(A.BottomLine, 0);
}

}  // namespace

namespace {

TEST_F(DBGridUITest, AMovedColumnTakesItsSettingAndItsCellsOfEveryRowKind) {
  OpenGrid(TreeSetting());
  ASSERT_TRUE(Grid->IsBound());
  Grid->MoveColumn(1, 0);
  EXPECT_EQ(Grid->Setting()->TableSettings().Items(0)->FieldSettings().Items(0)->GetEditFieldName(), "qty");
  EXPECT_EQ(Text(0, 0), "数量");
  EXPECT_EQ(Text(1, 0), "编码");
  EXPECT_EQ(Text(0, RowOfID(1)), "1.5");
  EXPECT_EQ(Text(1, RowOfID(1)), "A");
  EXPECT_EQ(Text(1, 1), "清单");                       // the header row's cell
  EXPECT_EQ(Text(0, Grid->MainRowCount()), "11.5");  // and the total row's
  EXPECT_EQ(Text(1, Grid->MainRowCount()), "合计");
  // A refresh shows the same order: the setting itself has moved.
  Grid->Refresh(false, false);
  EXPECT_EQ(Text(0, RowOfID(4)), "10");
  EXPECT_EQ(Text(1, RowOfID(4)), "B");
}

}  // namespace
