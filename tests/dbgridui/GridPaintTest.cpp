// The grid as it paints: rule colours reach the cells of the rows they
// match, and painting leaves the setting as it was.

#include <QImage>
#include <QPixmap>

#include "DBGridUIFixture.h"
#include "LumenXMLUtils.h"
#include "VelaDBGridSettingXML.h"

namespace {

std::string PaintedSetting() {
  return BillSettingXML(
      3,
      R"(<o:TitleRow><a:RowHeight>22</a:RowHeight><c:TitleCells><o:TitleCell Index="0" Caption="清单" MergeID="1"/><o:TitleCell Index="1" Caption="清单" MergeID="1"/><o:TitleCell Index="2" Caption="数量"/></c:TitleCells></o:TitleRow>)"
      R"(<o:TitleRow><a:RowHeight>22</a:RowHeight><c:TitleCells><o:TitleCell Index="0" Caption="编码"/><o:TitleCell Index="1" Caption="次数"/><o:TitleCell Index="2" Caption="数量"/></c:TitleCells></o:TitleRow>)",
      R"(<o:FieldSetting Index="0" EditFieldName="code"/><o:FieldSetting Index="1" EditFieldName="cnt"/>)"
      R"(<o:FieldSetting Index="2" EditFieldName="qty"><o:CellFormat FormatStr="0.00" NullIsZero="True"/></o:FieldSetting>)",
      R"(<c:Rules><o:GridRule RuleType="grtBackColor" Enable="True"><a:RecordCondition>flag</a:RecordCondition><a:BackColor>12648384</a:BackColor></o:GridRule></c:Rules>)"
      R"(<c:HeaderRows><o:HeaderRow><a:RowHeight>20</a:RowHeight><c:FieldSettings><o:FieldSetting Index="0" Value="'分部'"/></c:FieldSettings></o:HeaderRow></c:HeaderRows>)"
      R"x(<c:TotalRows><o:TotalRow><a:RowHeight>20</a:RowHeight><c:FieldSettings><o:FieldSetting Index="0" Value="'合计'"/><o:FieldSetting Index="2" Value="=grid.sum(qty)"/></c:FieldSettings></o:TotalRow></c:TotalRows>)x",
      "<a:ShowAsTree>True</a:ShowAsTree><a:AllowSort>True</a:AllowSort><a:SortFieldNames>cnt</a:SortFieldNames>"
      "<a:FixedCols>1</a:FixedCols>");
}

// The same with a filter row under the titles.
std::string PaintedSettingWithFilterRow() {
  std::string X = PaintedSetting();
  X.insert(X.find("<c:TableSettings>"),
           R"(<c:FilterRows><o:FilterRow><a:RowHeight>20</a:RowHeight></o:FilterRow></c:FilterRows>)");
  return X;
}

QColor PixelOfCell(TVelaDBGrid* G, const QImage& Image, int ACol, int ARow) {
  const TRect R = G->CellRect(ACol, ARow);
  const QPoint P = G->viewport()->mapTo(G, QPoint((R.Left + R.Right) / 2, R.Top + 3));
  return Image.pixelColor(P.x() * Image.width() / G->width(), P.y() * Image.height() / G->height());
}

TEST_F(DBGridUITest, RuleColoursPaintTheMatchingRowsAndPaintingLeavesTheSettingAsItWas) {
  OpenGrid(PaintedSettingWithFilterRow());
  ASSERT_TRUE(Grid->IsBound());
  Grid->resize(520, 300);
  Grid->show();
  Pump();
  std::string Before;
  {
    Ref<IXMLDocument> Doc = NewXMLDocument(true, true);
    TVelaDBGridSettingXMLWriter::WriteToXML(Doc, Grid->Setting());
    Before = Doc->GetXML();
  }
  const QImage Image = Grid->grab().toImage();
  // OSTRA_DBGRID_SHOT names a file to keep the picture in, for looking at.
  const char* Shot = std::getenv("OSTRA_DBGRID_SHOT");
  if (Shot && *Shot) Image.save(QString::fromUtf8(Shot));
  // Rows whose flag is True take the rule's colour (BGR 0xC0FFC0); the
  // others keep the window colour.
  const QColor Green(0xC0, 0xFF, 0xC0);
  EXPECT_EQ(PixelOfCell(Grid.get(), Image, 2, RowOfID(1)), Green);
  EXPECT_EQ(PixelOfCell(Grid.get(), Image, 2, RowOfID(4)), Green);
  EXPECT_NE(PixelOfCell(Grid.get(), Image, 2, RowOfID(2)), Green);
  EXPECT_EQ(Text(2, RowOfID(3)), "0.00");
  // The initial sort by cnt shows its arrow in the last title row.
  TCellAttrInfo A;
  Grid->GetCellAttr(1, 1, TCellAttributes{caImageIndex}, A);
  EXPECT_EQ(A.ImageIndex, 0);
  Ref<IXMLDocument> Doc = NewXMLDocument(true, true);
  TVelaDBGridSettingXMLWriter::WriteToXML(Doc, Grid->Setting());
  EXPECT_EQ(Doc->GetXML(), Before);
}

}  // namespace
