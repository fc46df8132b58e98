// Automatic sizing by the columns' AutoWrapType: rows as high as their
// wrapped text, columns as wide as their widest text, fit columns filling
// the client width.

#include <QScrollBar>

#include "DBGridUIFixture.h"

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
  Grid->show();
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
  Grid->show();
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

}  // namespace
