// Cells that follow their data: a field written elsewhere reaches the open
// editor of its cell; rows that stay on screen keep their trigger objects
// while scrolling.

#include <map>

#include "DBGridUIFixture.h"

namespace {

TEST_F(DBGridUITest, AFieldWrittenElsewhereReachesTheOpenEditorOfItsCell) {
  OpenGrid(BillSettingXML(2, "",
                          R"(<o:FieldSetting Index="0" EditFieldName="code"/>)"
                          R"(<o:FieldSetting Index="1" EditFieldName="cnt" EditTextIsDisplayText="False"/>)"),
           false);
  ASSERT_TRUE(ShowFocused(Grid.get()));
  Pump();
  const int Row = RowOfID(2);
  Grid->GoToCell(0, Row);
  Grid->ShowEditor();
  ASSERT_TRUE(Grid->EditorMode());
  EXPECT_EQ(Grid->GetEditorText(), "A1");
  Bill->FindByID(2)->SetAsString("code", "Z9");
  EXPECT_EQ(Grid->GetEditorText(), "Z9");
  // Another record's write leaves the editor alone.
  Bill->FindByID(3)->SetAsString("code", "Q");
  EXPECT_EQ(Grid->GetEditorText(), "Z9");
  Grid->CancelEditor();
  // A closed grid's triggers are gone: writes reach nothing.
  Grid->SetActive(false);
  Bill->FindByID(2)->SetAsString("code", "Y");
  EXPECT_TRUE(Grid->GridRows().empty());
}

TEST_F(DBGridUITest, RowsThatStayOnScreenKeepTheirTriggerObjects) {
  // Ten more rows so that the grid scrolls.
  for (int I = 0; I < 10; ++I) {
    Ref<IVelaRecord> R = Bill->NewRecord();
    R->SetAsString("code", "N" + std::to_string(I));
    Bill->Append(R);
  }
  OpenGrid(BillSettingXML(1, "", R"(<o:FieldSetting Index="0" DisplayExpr="=code + '/' + cnt"/>)"), false);
  Grid->resize(300, 5 * 19 + 4);
  ASSERT_TRUE(ShowExposed(Grid.get()));
  Pump();
  auto Objects = [&] {
    std::map<int, TVelaGridRow*> M;
    for (const auto& R : Grid->GridRows()) M[R->Row] = R.get();
    return M;
  };
  const auto Before = Objects();
  ASSERT_FALSE(Before.empty());
  ASSERT_LT(int(Before.size()), Grid->RowCount());
  const int Top = Grid->TopRow();
  Grid->SetTopRow(Top + 2);
  const auto After = Objects();
  ASSERT_FALSE(After.empty());
  EXPECT_EQ(After.begin()->first, Top + 2);
  int Kept = 0;
  for (const auto& [Row, Obj] : After) {
    auto It = Before.find(Row);
    if (It != Before.end()) {
      EXPECT_EQ(It->second, Obj) << Row;
      ++Kept;
    }
  }
  EXPECT_EQ(Kept, int(Before.size()) - 2);
  // The rows stay ascending.
  int Last = -1;
  for (const auto& R : Grid->GridRows()) {
    EXPECT_GT(R->Row, Last);
    Last = R->Row;
  }
}

}  // namespace
