// Automatic sizing by the columns' AutoWrapType: rows as high as their
// wrapped text, columns as wide as their widest text, fit columns filling
// the client width.

#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include "DBGridUIFixture.h"
#include "LumenXMLUtils.h"
#include "VelaDBGridSettingXML.h"

namespace {

// Three columns over Bill: code with the given wrap type and width, cnt
// fixed at 50, qty with its own wrap type.
std::string SizedSetting(const char* CodeWrap, int CodeWidth, const char* QtyWrap = "cstFixed") {
  return std::string(R"(<o:GridSetting Version="2.2.6"><c:ColSettings>)") + R"(<o:ColSetting DisplayWidth=")" +
         std::to_string(CodeWidth) + R"(" AutoWrapType=")" + CodeWrap + R"("/>)" +
         R"(<o:ColSetting DisplayWidth="50"/>)" + R"(<o:ColSetting DisplayWidth="60" AutoWrapType=")" + QtyWrap +
         R"("/>)" + R"(</c:ColSettings><c:TitleRows><o:TitleRow><a:RowHeight>22</a:RowHeight><c:TitleCells>)" +
         R"(<o:TitleCell Index="0" Caption="编码"/></c:TitleCells></o:TitleRow></c:TitleRows>)" +
         R"(<c:TableSettings><o:TableSetting><a:RefTableName>Bill</a:RefTableName><a:DefRowHeight>18</a:DefRowHeight>)" +
         R"(<c:FieldSettings><o:FieldSetting Index="0" EditFieldName="code"/><o:FieldSetting Index="1" EditFieldName="cnt"/>)" +
         R"(<o:FieldSetting Index="2" EditFieldName="qty"/></c:FieldSettings></o:TableSetting></c:TableSettings></o:GridSetting>)";
}

const char* LongCode = "一个需要换到好几行才能放下的很长的清单名称";

TEST_F(DBGridUITest, RowsGrowToTheirWrappedTextAndKeepAUserHeight) {
  Bill->FindByID(2)->SetAsString("code", LongCode);
  OpenGrid(SizedSetting("cstSuitRowHeight", 60), false);
  ASSERT_TRUE(Grid->IsBound());
  ASSERT_TRUE(ShowExposed(Grid.get()));
  Pump();
  const int Long = RowOfID(2), Short = RowOfID(1);
  EXPECT_GT(Grid->GetRowHeight(Long), 2 * 18);
  EXPECT_EQ(Grid->GetRowHeight(Short), 18);
  // Text that grows later grows its row.
  Bill->FindByID(1)->SetAsString("code", LongCode);
  Pump();
  EXPECT_EQ(Grid->GetRowHeight(Short), Grid->GetRowHeight(Long));
  // A wider column needs fewer lines.
  const int Before = Grid->GetRowHeight(Long);
  Grid->SetColWidth(0, 400);
  EXPECT_LT(Grid->GetRowHeight(Long), Before);
  EXPECT_EQ(Grid->Setting()->ColSettings().Items(0)->GetDisplayWidth(), 400);
  // A height the user gives survives a refresh.
  Grid->SetRowHeight(RowOfID(3), 60);
  Grid->Refresh(false, false);
  EXPECT_EQ(Grid->GetRowHeight(RowOfID(3)), 60);
}

TEST_F(DBGridUITest, ColumnsGrowToTheirWidestTextAndFitColumnsFillTheRest) {
  Bill->FindByID(4)->SetAsString("code", LongCode);
  OpenGrid(SizedSetting("cstSuitColWidth", 40, "cstFitColWidth"), false);
  ASSERT_TRUE(Grid->IsBound());
  Grid->resize(900, 300);
  ASSERT_TRUE(ShowExposed(Grid.get()));
  Pump();
  const int Wide = Grid->GetColWidth(0);
  EXPECT_GT(Wide, 200);
  EXPECT_EQ(Grid->GetColWidth(1), 50);
  int Sum = 0;
  for (int C = 0; C < Grid->ColCount(); ++C) Sum += Grid->GetColWidth(C) + Grid->GridLineWidth();
  const int Bar = Grid->verticalScrollBar()->isVisible() ? Grid->verticalScrollBar()->width() : 0;
  EXPECT_EQ(Sum, Grid->width() - Bar - 4);
  // A shorter text lets the column shrink back to what the others need.
  Bill->FindByID(4)->SetAsString("code", "B");
  Pump();
  EXPECT_LT(Grid->GetColWidth(0), Wide);
  EXPECT_GE(Grid->GetColWidth(0), 40);
}

TEST_F(DBGridUITest, ANarrowColumnIsRefused) {
  OpenGrid(SizedSetting("cstFixed", 60), false);
  bool Accept = true;
  Grid->QueryColWidthChange(1, 50, 9, Accept);
  EXPECT_FALSE(Accept);
  Grid->QueryColWidthChange(1, 50, 10, Accept);
  EXPECT_TRUE(Accept);
}

// A title and a filter row whose heights the user may drag anywhere.
std::string SizableSetting() {
  std::string X = BillSettingXML(
      2,
      R"(<o:TitleRow><a:RowHeight>22</a:RowHeight><c:TitleCells><o:TitleCell Index="0" Caption="编码"/>)"
      R"(<o:TitleCell Index="1" Caption="次数"/></c:TitleCells></o:TitleRow>)",
      R"(<o:FieldSetting Index="0" EditFieldName="code"/><o:FieldSetting Index="1" EditFieldName="cnt"/>)", "",
      "<a:FixedCols>1</a:FixedCols><a:RowSizing>True</a:RowSizing><a:ShowFixedRow>False</a:ShowFixedRow>");
  X.insert(X.find("<c:TableSettings>"),
           R"(<c:FilterRows><o:FilterRow><a:RowHeight>20</a:RowHeight></o:FilterRow></c:FilterRows>)");
  return X;
}

// Drags the bottom boundary of a row by DY pixels with the mouse, in the
// middle of column ACol.
void DragRowBoundary(TVelaDBGrid* G, int ACol, int ARow, int DY) {
  const TRect C = G->CellRect(ACol, ARow);
  const QPoint From((C.Left + C.Right) / 2, C.Bottom), To(From.x(), From.y() + DY);
  QTest::mousePress(G->viewport(), Qt::LeftButton, {}, From);
  ASSERT_EQ(G->GridState(), gsRowSizing);
  QMouseEvent Move(QEvent::MouseMove, QPointF(To), G->viewport()->mapToGlobal(QPointF(To)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(G->viewport(), &Move);
  QTest::mouseRelease(G->viewport(), Qt::LeftButton, {}, To);
}

TEST_F(DBGridUITest, DraggedTitleAndFilterHeightsGoIntoTheSetting) {
  OpenGrid(SizableSetting(), false);
  ASSERT_TRUE(Grid->IsBound());
  ASSERT_TRUE(ShowExposed(Grid.get()));
  Pump();
  DragRowBoundary(Grid.get(), 1, 0, 15);
  DragRowBoundary(Grid.get(), 1, 1, 10);
  DragRowBoundary(Grid.get(), 1, RowOfID(2), 12);
  EXPECT_EQ(Grid->GetRowHeight(0), 37);
  EXPECT_EQ(Grid->Setting()->TitleRows().Items(0)->GetRowHeight(), 37);
  EXPECT_EQ(Grid->Setting()->FilterRows().Items(0)->GetRowHeight(), 30);
  EXPECT_EQ(Grid->GetRowHeight(RowOfID(2)), 30) << "a data row keeps its height with its record";
  // A rebuild lays the rows out from the setting again: the heights stay.
  Grid->Refresh(false, false);
  EXPECT_EQ(Grid->GetRowHeight(0), 37);
  EXPECT_EQ(Grid->GetRowHeight(1), 30);
  EXPECT_EQ(Grid->GetRowHeight(RowOfID(2)), 30);
  // Saved and read again, the setting brings them back.
  Ref<IXMLDocument> Doc = NewXMLDocument(true, true);
  TVelaDBGridSettingXMLWriter::WriteToXML(Doc, Grid->Setting());
  const std::string Saved = Doc->GetXML();
  OpenGrid(Saved, false);
  EXPECT_EQ(Grid->GetRowHeight(0), 37);
  EXPECT_EQ(Grid->GetRowHeight(1), 30);
  // While the current cell is in the filter row, heights are its editor's
  // business, not the user's: nothing is stored.
  ASSERT_TRUE(ShowExposed(Grid.get()));
  Pump();
  Grid->GoToCell(1, 1);
  DragRowBoundary(Grid.get(), 1, 0, 5);
  EXPECT_EQ(Grid->GetRowHeight(0), 42);
  EXPECT_EQ(Grid->Setting()->TitleRows().Items(0)->GetRowHeight(), 37);
}

TEST_F(DBGridUITest, JustEnoughRowsBelowTheScreenAreMeasured) {
  std::vector<Ref<IVelaRecord>> Added;
  for (int I = 0; I < 40; ++I) {
    Ref<IVelaRecord> R = Bill->NewRecord();
    R->SetAsString("code", "N");
    Bill->Append(R);
    Added.push_back(R);
  }
  MakeGrid(SizedSetting("cstSuitRowHeight", 60), DataSourceOver(Bill, false));
  Grid->resize(300, 200);
  ASSERT_TRUE(ShowExposed(Grid.get()));
  Pump();
  Grid->SetActive(true);
  ASSERT_TRUE(Grid->IsBound());
  int Last = -1;
  for (int R : Grid->VisibleRows()) Last = std::max(Last, R);
  ASSERT_LT(Last + 30, Grid->RowCount());
  // Every row below the screen gets a long text; writes off screen measure
  // nothing.
  for (int R = Last + 1; R < Grid->RowCount(); ++R)
    Grid->Handler()->GetRowRecord(0, R)->SetAsString("code", LongCode);
  ASSERT_EQ(Grid->GetRowHeight(Last + 1), 18);
  // A sizing pass measures the first row below the screen, which is enough
  // to stand in for the (short) top row; the next one waits for scrolling.
  Grid->AutoSize(-1);
  EXPECT_GT(Grid->GetRowHeight(Last + 1), 2 * 18);
  EXPECT_EQ(Grid->GetRowHeight(Last + 2), 18);
  // Scrolled further down, the row just above the new top is measured too.
  const int Top = Last + 15;
  ASSERT_EQ(Grid->GetRowHeight(Top - 1), 18);
  Grid->SetTopRow(Top);
  ASSERT_EQ(Grid->TopRow(), Top);
  EXPECT_GT(Grid->GetRowHeight(Top - 1), 2 * 18);
  EXPECT_EQ(Grid->GetRowHeight(Top - 2), 18);
}

TEST_F(DBGridUITest, RowsUncoveredByExpandingAreMeasured) {
  Bill->FindByID(3)->SetAsString("code", LongCode);
  std::string X = SizedSetting("cstSuitRowHeight", 60);
  X.insert(X.find("<c:ColSettings>"), "<a:ShowAsTree>True</a:ShowAsTree>");
  MakeGrid(X, DataSourceOver(Bill));
  // A opens collapsed: its long child A2 is not on screen.
  Grid->OnLoadRowExpanded = [](QObject*, const Ref<IVelaRecord>& R, bool& Expanded) {
    if (R->GetID() == 1) Expanded = false;
  };
  ASSERT_TRUE(ShowExposed(Grid.get()));
  Pump();
  Grid->SetActive(true);
  ASSERT_TRUE(Grid->IsBound());
  ASSERT_FALSE(Grid->GetRowExpanded(RowOfID(1)));
  Grid->OnLoadRowExpanded = nullptr;
  const int A2 = RowOfID(3);
  Grid->SetRowExpanded(RowOfID(1), true);
  EXPECT_GT(Grid->GetRowHeight(A2), 2 * 18);
}

TEST_F(DBGridUITest, MovingDownMeasuresTheRowsComingIntoViewFirst) {
  for (int I = 0; I < 12; ++I) {
    Ref<IVelaRecord> R = Bill->NewRecord();
    R->SetAsString("code", I % 2 ? std::string("N") : std::string(LongCode));
    Bill->Append(R);
  }
  MakeGrid(SizedSetting("cstSuitRowHeight", 60), DataSourceOver(Bill, false));
  Grid->resize(300, 200);
  ASSERT_TRUE(ShowFocused(Grid.get()));
  Pump();
  Grid->SetActive(true);
  Grid->GoToCell(1, 1);
  const int Last = Grid->RowCount() - 1;
  ASSERT_EQ(Grid->GetRowHeight(Last - 1), 18) << "the rows off screen are not measured yet";
  QTest::keyClick(Grid.get(), Qt::Key_End, Qt::ControlModifier);
  ASSERT_EQ(Grid->Row(), Last);
  // The rows above the new one were measured before the grid scrolled, so
  // the new row is on screen whole.
  const TRect Cur = Grid->CellRect(1, Last);
  EXPECT_GT(Cur.Bottom, Cur.Top);
  EXPECT_LE(Cur.Bottom, Grid->viewport()->height());
  EXPECT_GT(Grid->GetRowHeight(Last - 1), 2 * 18);
}

}  // namespace
