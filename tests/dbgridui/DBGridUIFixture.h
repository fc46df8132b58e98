// What the grid widget tests share: a model with a tree of bills, a data
// source over its tables, and a grid whose setting is given as XML text.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QObject>

#include <cstdlib>
#include <memory>
#include <string>

#include "KexIntf.h"
#include "RecordingPaintDevice.h"
#include "TestSupport.h"
#include "VelaDB.h"
#include "VelaDBGrid.h"
#include "VelaEngineRoot.h"
#include "VelaFixture.h"
#include "WindowWaits.h"

inline const char* GridUIModelText() {
  return R"(
database DB
table Bill
field ID pk
field pid fk=Bill
field code string
field qty float
field flag bool
field cnt int
field at date
rows ID pid code qty flag cnt at
row 1 null A 1.5 True 2 2020-01-02
row 2 1 A1 2 False 3 null
row 3 1 A2 null null 4 null
row 4 null B 10 True 5 null
table Item
field ItemID pk
field BillID fk=Bill
field name string
field price float
rows ItemID BillID name price
row 10 1 i1 0.5
row 11 4 i2 7
table Note
field NoteID pk
field txt string
table Dict
field DictID pk display=编号
field Name string display=名称
rows DictID Name
row 1 一类
row 2 二类
table Mat
field MatID pk
field code string
field qty float
field cnt int
field at date
field kind int lookup="Dict;DictID;Name"
field grade enum="一般=1;重要=2;紧急=3"
rows MatID code qty cnt at kind grade
row 1 A 1.5 2 2020-01-02 1 重要
row 2 A1 2 3 null 2 一般
row 3 A2 null 4 null null 紧急
row 4 B 10 5 null null null
)";
}

// A grid setting of N columns over one band of table Bill; Cells holds the
// band's o:FieldSetting elements, Titles the o:TitleRow elements, Extra
// anything else of the band (rules, header and total rows), Top anything
// of the setting before its columns.
inline std::string BillSettingXML(int Columns, const std::string& Titles, const std::string& Cells,
                                  const std::string& Extra = "", const std::string& Top = "",
                                  const std::string& ColAttrs = "") {
  std::string X = R"(<o:GridSetting Version="2.2.6">)" + Top + "<c:ColSettings>";
  for (int I = 0; I < Columns; ++I) X += "<o:ColSetting DisplayWidth=\"80\"" + ColAttrs + "/>";
  X += "</c:ColSettings>";
  if (!Titles.empty()) X += "<c:TitleRows>" + Titles + "</c:TitleRows>";
  X += "<c:TableSettings><o:TableSetting><a:RefTableName>Bill</a:RefTableName><a:DefRowHeight>18</a:DefRowHeight>"
       "<c:FieldSettings>" +
       Cells + "</c:FieldSettings>" + Extra + "</o:TableSetting></c:TableSettings></o:GridSetting>";
  return X;
}

class DBGridUITest : public ::testing::Test {
protected:
  void SetUp() override {
    ControlsTestApp();
#ifdef OSTRA_ENGINE_LIBRARY
    setenv("VelaEngine", OSTRA_ENGINE_LIBRARY, 1);
#endif
    SetVelaDBKexEngine([] { return VelaDefaultKexEngine(); });
    Model = BuildFixtureModel(Ref<IVelaEngine>(VelaDefaultEngine()), GridUIModelText());
    Bill = Model->FindTable("DB", "Bill");
    Item = Model->FindTable("DB", "Item");
    Note = Model->FindTable("DB", "Note");
    Mat = Model->FindTable("DB", "Mat");
    Form = std::make_unique<QObject>();
  }
  void TearDown() override {
    Grid.reset();
    Form.reset();
    SetVelaDBKexEngine(nullptr);
  }

  TVelaDBDataSource* DataSourceOver(const Ref<IVelaTable>& Table, bool Tree = true) {
    auto* Proxy = new TVelaTableProxy(Form.get());
    Proxy->setObjectName("Proxy");
    Proxy->SetTable(Table);
    auto* Ds = new TVelaDBDataSource(Form.get());
    Ds->setObjectName("Ds");
    auto* Item0 = static_cast<TVelaViewProviderItem*>(Ds->GetItems().CreateItem());
    Item0->SetView(Proxy);
    if (Tree) {
      Item0->SetIsTree(true);
      Item0->SetParentKeyFieldName("pid");
      Item0->SetPrimaryKeyFieldName("ID");
    } else {
      Item0->SetIsTree(false);
    }
    return Ds;
  }

  // A grid over Bill with the setting's XML text, opened.
  TVelaDBGrid* OpenGrid(const std::string& XML, bool Tree = true) {
    MakeGrid(XML, DataSourceOver(Bill, Tree));
    Grid->SetActive(true);
    return Grid.get();
  }
  // Bills with their items as a second band, a total row heading the grid
  // with "=grid.sum(qty)" under the second column; not yet opened.
  TVelaDBGrid* MakeBillsWithItemsGrid() {
    auto* Ds = DataSourceOver(Bill);
    auto* ItemProxy = new TVelaTableProxy(Form.get());
    ItemProxy->SetTable(Item);
    auto* Detail = static_cast<TVelaViewProviderItem*>(Ds->GetItems().CreateItem());
    Detail->SetView(ItemProxy);
    Detail->SetMasterIndex(0);
    Detail->SetForeignKeyFieldName("BillID");
    Detail->SetMasterPrimaryKeyFieldName("ID");
    std::string X = BillSettingXML(
        2, "", R"(<o:FieldSetting Index="0" EditFieldName="code"/><o:FieldSetting Index="1" EditFieldName="qty"/>)",
        R"x(<c:TotalRows><o:TotalRow><a:RowHeight>20</a:RowHeight><c:FieldSettings><o:FieldSetting Index="1" Value="=grid.sum(qty)"/></c:FieldSettings></o:TotalRow></c:TotalRows>)x",
        "<a:TotalRowAtFooter>False</a:TotalRowAtFooter>");
    X.insert(X.find("</c:TableSettings>"),
             R"(<o:TableSetting><a:RefTableName>Item</a:RefTableName><a:DefRowHeight>18</a:DefRowHeight><c:FieldSettings>)"
             R"(<o:FieldSetting Index="0" EditFieldName="name"/><o:FieldSetting Index="1" EditFieldName="price"/></c:FieldSettings></o:TableSetting>)");
    return MakeGrid(X, Ds);
  }
  // A grid with its setting and data source, not yet opened.
  TVelaDBGrid* MakeGrid(const std::string& XML, TVelaDBDataSource* Ds) {
    Grid = std::make_unique<TVelaDBGrid>();
    Grid->setObjectName("Grid");
    Grid->resize(600, 400);
    Grid->SetPersistentStyle(psFromDFM);
    Grid->SetPersistentValue(XML);
    Grid->SetDataSource(Ds);
    return Grid.get();
  }
  // Lets posted messages run.
  static void Pump() {
    for (int I = 0; I < 3; ++I) QApplication::processEvents();
  }

  // The text of a cell anywhere in the grid's row address space (the bottom
  // part's rows after the main grid's).
  std::string Text(int ACol, int ARow) {
    std::string T;
    Grid->GetCellText(ACol, T, ARow);
    return T;
  }

  // The grid row that shows the record with this ID; -1 when none.
  int RowOfID(int ID) {
    for (int R = 0; R < Grid->TotalRowCount(); ++R) {
      Ref<IVelaRecord> Rec = Grid->Handler()->GetRowRecord(0, R);
      if (Rec && Rec->GetID() == ID) return R;
    }
    return -1;
  }

  Ref<IVelaModel> Model;
  Ref<IVelaTable> Bill, Item, Note, Mat;
  std::unique_ptr<QObject> Form;
  std::unique_ptr<TVelaDBGrid> Grid;
};
