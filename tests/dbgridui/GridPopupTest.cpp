// The in-place editor's pop-ups on a data-bound grid: a lookup cell's pick
// list shows the captions of its table, a chosen caption stores its value
// and closes the editor, the lists hear the choice; the edit button tells
// its list with the cell's field.

#include <QListWidget>
#include <QScreen>
#include <QTest>

#include "DBGridUIFixture.h"
#include "LumenGrid.h"
#include "LumenGridPopups.h"

namespace {

class DBGridPopupTest : public DBGridUITest {
protected:
  void OpenLookupGrid() {
    std::string X = BillSettingXML(2, "",
                                   R"(<o:FieldSetting Index="0" EditFieldName="code"/>)"
                                   R"(<o:FieldSetting Index="1" EditFieldName="#kind"/>)");
    const std::string Bill = "<a:RefTableName>Bill<";
    X.replace(X.find(Bill), Bill.size(), "<a:RefTableName>Mat<");
    MakeGrid(X, DataSourceOver(Mat, false));
    Grid->SetActive(true);
    ASSERT_TRUE(Grid->IsBound());
    ASSERT_TRUE(ShowFocused(Grid.get()));
    Pump();
  }
  TInplaceEdit* OpenEditorAt(int ACol, int ARow) {
    Grid->GoToCell(ACol, ARow);
    QTest::keyClick(Grid.get(), Qt::Key_F2);
    return Grid->InplaceEditor();
  }
};

TEST_F(DBGridPopupTest, APickedCaptionStoresItsValueAndTheListsHearIt) {
  OpenLookupGrid();
  std::vector<std::string> Offered, PickValues;
  std::string Chosen;
  Grid->GetDropDownListList.SetPrimary([&](QObject*, int, int, const Ref<IVelaField>& F, const Ref<IVelaRecord>& R,
                                           std::vector<std::string>* Items, std::vector<std::string>* Values,
                                           uint32_t&, bool&) {
    EXPECT_EQ(F->GetFieldName(), "kind");
    EXPECT_EQ(R->GetID(), 3);
    Offered = *Items;
    PickValues = *Values;
  });
  Grid->DropDownListSelectedList.SetPrimary(
      [&](QObject*, int, int, const Ref<IVelaField>&, const Ref<IVelaRecord>&, const std::string& T, bool&) {
        Chosen = T;
      });
  TInplaceEdit* E = OpenEditorAt(1, 2);  // record 3, kind null
  ASSERT_NE(E, nullptr);
  QTest::keyClick(E, Qt::Key_Down, Qt::AltModifier);
  ASSERT_TRUE(E->ListVisible());
  EXPECT_EQ(Offered, (std::vector<std::string>{"一类", "二类"}));
  EXPECT_EQ(PickValues, (std::vector<std::string>{"1", "2"}));
  ASSERT_EQ(E->PickList()->count(), 2);
  E->PickList()->setCurrentRow(1);
  // OSTRA_DBGRID_POPUP_SHOT names a file for a picture of the screen with
  // the list open, for looking at under a real display.
  if (const char* Shot = std::getenv("OSTRA_DBGRID_POPUP_SHOT"); Shot && *Shot) {
    Pump();
    QApplication::primaryScreen()->grabWindow(0).save(QString::fromUtf8(Shot));
  }
  QTest::keyClick(E, Qt::Key_Return);
  EXPECT_EQ(Chosen, "2");  // the stored value, not the caption
  EXPECT_EQ(Mat->FindByID(3)->GetAsInteger("kind"), 2);
  EXPECT_FALSE(Grid->EditorMode());
  EXPECT_EQ(Text(1, 2), "二类");
}

TEST_F(DBGridPopupTest, AFieldWithoutAPickListKeepsTheOfferedItems) {
  OpenLookupGrid();
  Grid->OnGetDropDownList = [](TLumenCustomGrid*, int32_t, int32_t, std::vector<std::string>& Items, int32_t&) {
    Items = {"X", "Y"};
  };
  std::vector<std::string> Items;
  int32_t Rows = 8;
  Grid->GoToCell(0, 0);  // code: a plain text field
  Grid->GetDropDownList(Items, Rows);
  EXPECT_EQ(Items, (std::vector<std::string>{"X", "Y"}));
  Grid->GoToCell(1, 0);
  Grid->GetDropDownList(Items, Rows);
  EXPECT_EQ(Items, (std::vector<std::string>{"一类", "二类"}));
}

TEST_F(DBGridPopupTest, TheEditButtonTellsItsListTheCellsField) {
  OpenLookupGrid();
  std::vector<std::string> Heard;
  Grid->EditButtonClickList.SetPrimary(
      [&](QObject*, int C, int R, const Ref<IVelaField>& F, const Ref<IVelaRecord>& Rec, bool& Handled) {
        Heard.push_back(Format("%d,%d %s %d", C, R, F ? F->GetFieldName().c_str() : "-", Rec ? Rec->GetID() : 0));
        Handled = true;
      });
  Grid->GoToCell(0, 1);
  Grid->DoEditButtonClick();
  EXPECT_EQ(Heard, (std::vector<std::string>{"0,1 code 2"}));
  Grid->SetActive(false);
  Grid->DoEditButtonClick();
  EXPECT_EQ(Heard.size(), 1u);
}

}  // namespace
