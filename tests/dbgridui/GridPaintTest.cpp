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
  ASSERT_TRUE(ShowExposed(Grid.get()));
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

// A flat grid with a fixed column, one title row and a filter row, and
// colours that tell every line apart: grid lines red, bound lines blue,
// the grid's own colour the palette's button face.
std::string FilterPaintSetting() {
  std::string X = BillSettingXML(
      3,
      R"(<o:TitleRow><a:RowHeight>22</a:RowHeight><c:TitleCells><o:TitleCell Index="0" Caption="编码"/>)"
      R"(<o:TitleCell Index="1" Caption="次数"><o:CellFormat BackColor="12640511"/></o:TitleCell>)"
      R"(<o:TitleCell Index="2" Caption="数量"><o:CellFormat RightLineWidth="2"/></o:TitleCell></c:TitleCells></o:TitleRow>)",
      R"(<o:FieldSetting Index="0" EditFieldName="code"/>)"
      R"(<o:FieldSetting Index="1" EditFieldName="cnt"><o:CellFormat BackColor="8454143"/></o:FieldSetting>)"
      R"(<o:FieldSetting Index="2" EditFieldName="qty"/>)",
      "",
      "<a:FixedCols>1</a:FixedCols><a:GridLineColor>255</a:GridLineColor><a:BoundLineColor>16711680</a:BoundLineColor>"
      "<a:GridColor>-16777201</a:GridColor><a:BorderStyle>False</a:BorderStyle>");
  X.insert(X.find("<c:TableSettings>"),
           R"(<c:FilterRows><o:FilterRow><a:RowHeight>24</a:RowHeight></o:FilterRow></c:FilterRows>)");
  return X;
}

std::string SettingXMLOf(TVelaDBGridSetting* S) {
  Ref<IXMLDocument> Doc = NewXMLDocument(true, true);
  TVelaDBGridSettingXMLWriter::WriteToXML(Doc, S);
  return Doc->GetXML();
}

TEST_F(DBGridUITest, FilterCellsPaintAsEntryBoxesJoinedToTheTitlesAbove) {
  OpenGrid(FilterPaintSetting(), false);
  ASSERT_TRUE(Grid->IsBound());
  Grid->resize(420, 200);
  ASSERT_TRUE(ShowExposed(Grid.get()));
  Pump();
  // The current cell in the filter row: the entry box shows the selection,
  // its frame does not.
  Grid->GoToCell(1, 1);
  Pump();
  const std::string Before = SettingXMLOf(Grid->Setting());
  const QImage Image = Grid->viewport()->grab().toImage();
  const char* Shot = std::getenv("OSTRA_DBGRID_FILTERCELL_SHOT");
  // Kept three times as large, so that single lines can be seen.
  if (Shot && *Shot) {
    const QImage Whole = Grid->grab().toImage();
    Whole.scaled(Whole.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(QString::fromUtf8(Shot));
  }
  auto At = [&](int X, int Y) { return Image.pixelColor(X, Y); };
  const QColor Red(255, 0, 0), Blue(0, 0, 255), Yellow(255, 255, 128), TitleBack(255, 224, 192);
  const TRect F1 = Grid->CellRect(1, 1), F2 = Grid->CellRect(2, 1), T1 = Grid->CellRect(1, 0);
  struct Case {
    const char* What;
    int X, Y;
    QColor Want;
  } Cases[] = {
      // The filter background fills the frame around the entry box.
      {"filter margin, left", F1.Left + 1, (F1.Top + F1.Bottom) / 2, Yellow},
      {"filter margin, below the box", (F1.Left + F1.Right) / 2, F1.Bottom - 2, Yellow},
      {"filter margin, right of the box", F1.Right - 2, (F1.Top + F1.Bottom) / 2, Yellow},
      // The outer edges are grid lines; a bound line of the title above
      // carries on down the filter cell.
      {"filter right edge", F1.Right, (F1.Top + F1.Bottom) / 2, Red},
      {"filter bottom edge", (F1.Left + F1.Right) / 2, F1.Bottom, Red},
      {"bound line of the filter cell", F2.Right - 1, (F2.Top + F2.Bottom) / 2, Blue},
      {"bound line, outer pixel", F2.Right, (F2.Top + F2.Bottom) / 2, Blue},
      // The title's bottom line takes the title's colour: title and filter
      // read as one.
      {"under the title", (T1.Left + T1.Right) / 2, T1.Bottom, TitleBack},
      // Past the last column the grid's own colour, a system colour read
      // from the palette.
      {"beyond the columns", Image.width() - 3, Image.height() - 3, QApplication::palette().color(QPalette::Button)},
  };
  for (const Case& C : Cases) EXPECT_EQ(At(C.X, C.Y), C.Want) << C.What;
  EXPECT_NE(At((F1.Left + F1.Right) / 2, (F1.Top + F1.Bottom) / 2), Yellow) << "the selected entry box";
  // The title keeps its line to the right (its own right line is 0).
  EXPECT_EQ(At(T1.Right, (T1.Top + T1.Bottom) / 2), Red);
  EXPECT_EQ(Grid->frameWidth(), 0) << "BorderStyle False draws no frame";
  EXPECT_EQ(SettingXMLOf(Grid->Setting()), Before);
  // Without titles the fixed column's filter cell stands alone, edged in
  // the bound colour.
  std::string NoTitles = FilterPaintSetting();
  NoTitles.erase(NoTitles.find("<c:TitleRows>"),
                 NoTitles.find("</c:TitleRows>") + std::string("</c:TitleRows>").size() - NoTitles.find("<c:TitleRows>"));
  OpenGrid(NoTitles, false);
  Grid->resize(420, 200);
  ASSERT_TRUE(ShowExposed(Grid.get()));
  Pump();
  const QImage Plain = Grid->viewport()->grab().toImage();
  const TRect F0 = Grid->CellRect(0, 0);
  EXPECT_EQ(Plain.pixelColor(F0.Right, (F0.Top + F0.Bottom) / 2), Blue);
  EXPECT_EQ(Plain.pixelColor((F0.Left + F0.Right) / 2, F0.Bottom), Blue);
}

}  // namespace
