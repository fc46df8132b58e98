#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <cmath>

#include "FloorAreaFixture.h"
#include "BoxLog.h"
#include "BoxShot.h"
#include "TestSupport.h"
#include "TypingRoads.h"
#include "VelaMsgBox.h"

namespace {

using namespace floorareafixture;

TEST_F(FloorAreaTest, LayoutAndCopyOfTheFloors) {
  NewForm();
  EXPECT_EQ(Form->size(), QSize(410, 313));
  EXPECT_EQ(Form->pnlCategory->height(), 35);
  EXPECT_EQ(Form->pnlBottom->height(), 41);
  EXPECT_EQ(Form->pnlBottom->geometry().bottom(), Form->pnlClient->height() - 1);
  EXPECT_EQ(Form->imgOK->geometry(), QRect(227, 6, 80, 30));
  EXPECT_EQ(Form->imgCancel->geometry(), QRect(313, 6, 80, 30));
  EXPECT_EQ(Form->cbbCategory1->geometry().topLeft(), QPoint(63, 6));
  EXPECT_EQ(Form->cbbCategory2->geometry().topLeft(), QPoint(234, 6));
  EXPECT_FALSE(Form->cbbCategory1->isEditable());
  EXPECT_EQ(Form->cbbCategory1->maxVisibleItems(), 30);
  EXPECT_EQ(Form->dbgFloor->geometry().top(), Form->pnlCategory->geometry().bottom() + 1);
  EXPECT_EQ(Form->dbgFloor->geometry().bottom() + 1, Form->pnlBottom->geometry().top());
  EXPECT_EQ(Form->lbl1->text(), "工程类别：");
  EXPECT_EQ(Form->laTitle->text(), "HalvardOstra");
  EXPECT_EQ(Form->GetPictureName(Form->imgOK), "Confirm_Normal.png");
  EXPECT_EQ(Form->GetPictureName(Form->imTitle), "top_bg.png");
  EXPECT_TRUE(Form->lblEmptyAreaHint->text().isEmpty());

  // The grid shows the copy, a model of its own, not the current floors.
  ASSERT_TRUE(Form->dbgFloor->Active());
  Pump();
  EXPECT_NE(Form->FloorModel().get(), Project->Model.get());
  EXPECT_EQ(Records(CopyFloors()), Records(Floors));
  std::string T;
  Form->dbgFloor->GetCellText(1, T, FloorRow(1));
  EXPECT_EQ(T, "标准层");
  Form->dbgFloor->GetCellText(0, T, FloorRow(2));
  EXPECT_EQ(T, "3");
  Form->dbgFloor->GetCellText(2, T, FloorRow(0));
  EXPECT_EQ(T, "4.50");
}

// OK sums the copy's areas over the floors the current model still has;
// only a sum that does not show as 0.00, with no negative area and none
// that shows as 0.00 without being 0, is accepted, and only an accepted OK
// writes. A refused area is named by its floor.
TEST_F(FloorAreaTest, OkChecksTheSumBeforeItWrites) {
  const char* const Empty = "建筑面积不能为空";
  const char* const Tiny = "第1行（首层）的建筑面积不足0.01，请填写实际面积";
  struct {
    double A1, A2, A3;
    bool RemoveL3;  // the current model lost floor L3 after the copy
    const char* Hint;  // nullptr: accepted
  } const Cases[] = {
      {0, 0, 0, false, Empty},
      {0.0001, 0, 0, false, Tiny},
      {0.00005, 0.00005, 0, false, Tiny},
      {0.00011, 0, 0, false, Tiny},
      {0.001, 0, 0, false, Tiny},
      {0.0049, 0, 0, false, Tiny},
      {0, 0.003, 0, false, "第2行（标准层）的建筑面积不足0.01，请填写实际面积"},
      {0.01, 0, 0, false, nullptr},
      {0, 0, 500, true, Empty},  // the area of a floor no longer there does not count
      {-10, 5, 5.00005, false, "第1行（首层）的建筑面积不能为负数"},
      {-100, 200, 300, false, "第1行（首层）的建筑面积不能为负数"},  // the sum alone would pass
      {100, -0.5, 300, false, "第2行（标准层）的建筑面积不能为负数"},
      {100, 200, -1, false, "第3行（屋面层）的建筑面积不能为负数"},
      {100, 250.5, 0, true, nullptr},
      // No building has an area past 100000000 m², on a floor or in all.
      {1e308, 1e308, 1e308, false, "第1行（首层）的建筑面积不能大于100000000"},
      {100, 1e8 + 1, 0, false, "第2行（标准层）的建筑面积不能大于100000000"},
      {5e7, 5e7, 1, false, "建筑面积合计不能大于100000000"},
      {5e7, 5e7, 0, false, nullptr},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.A1 << " " << C.A2 << " " << C.A3 << " " << C.RemoveL3);
    MakeProject();
    NewForm();
    SetCopyArea(0, C.A1);
    SetCopyArea(1, C.A2);
    SetCopyArea(2, C.A3);
    if (C.RemoveL3) Floors->Delete(2);
    Form->cbbCategory1->setCurrentIndex(1);
    Form->cbbCategory2->setCurrentIndex(1);
    const auto FilesBefore = Records(Files), FloorsBefore = Records(Floors);
    Form->OkClick();
    EXPECT_EQ(Form->result() == QDialog::Accepted, !C.Hint);
    if (C.Hint) {
      EXPECT_EQ(Form->lblEmptyAreaHint->text().toStdString(), C.Hint);
      EXPECT_EQ(Records(Files), FilesBefore);
      EXPECT_EQ(Records(Floors), FloorsBefore);
      continue;
    }
    EXPECT_TRUE(Form->lblEmptyAreaHint->text().isEmpty());
    EXPECT_EQ(Files->GetRecords(0)->GetAsString("qtyprojcategoryoneid"), "2");
    EXPECT_EQ(Files->GetRecords(0)->GetAsString("qtyprojcategoryid"), "22");
    EXPECT_DOUBLE_EQ(Floors->GetRecords(0)->GetAsFloat("floorarea"), C.A1);
    EXPECT_DOUBLE_EQ(Floors->GetRecords(1)->GetAsFloat("floorarea"), C.A2);
    EXPECT_EQ(Floors->GetRecordCount(), C.RemoveL3 ? 2 : 3);  // nothing added for the missing floor
  }
}

// A negative area typed as the user types it, with the other floors
// filled: OK refuses it naming the floor, and writes nothing; the hint goes
// as soon as the area is corrected, before the next OK, and that OK writes.
TEST_F(FloorAreaTest, ATypedNegativeAreaIsRefusedUntilCorrected) {
  TBoxLog Boxes;
  ASSERT_TRUE(OpenForTheKeys(true));
  TVelaDBGrid* G = Form->dbgFloor;
  auto Type = [&](const char* Text) {
    for (const char* C = Text; *C; ++C) QTest::keyClick(Keys(), *C);
    QTest::keyClick(Keys(), Qt::Key_Return);
    Pump();
  };
  auto ClickOk = [&] {
    QTest::mouseClick(Form->imgOK, Qt::LeftButton, {}, QPoint(40, 15));
    Pump();
  };
  Type("200");
  Type("-100");
  Type("300");
  ASSERT_DOUBLE_EQ(CopyFloors()->GetRecords(1)->GetAsFloat("floorarea"), -100);
  const auto FilesBefore = Records(Files), FloorsBefore = Records(Floors);
  ClickOk();
  EXPECT_TRUE(Form->isVisible());
  EXPECT_NE(Form->result(), QDialog::Accepted);
  EXPECT_EQ(Form->lblEmptyAreaHint->text().toStdString(), "第2行（标准层）的建筑面积不能为负数");
  EXPECT_EQ(Records(Files), FilesBefore);
  EXPECT_EQ(Records(Floors), FloorsBefore);

  // Up to the second floor, whose area the user types again.
  QTest::keyClick(Keys(), Qt::Key_Up);
  Pump();
  ASSERT_EQ(G->Row(), FloorRow(1));
  Type("150");
  EXPECT_DOUBLE_EQ(CopyFloors()->GetRecords(1)->GetAsFloat("floorarea"), 150);
  EXPECT_TRUE(Form->lblEmptyAreaHint->text().isEmpty()) << Form->lblEmptyAreaHint->text().toStdString();
  ClickOk();
  EXPECT_EQ(Form->result(), QDialog::Accepted);
  EXPECT_DOUBLE_EQ(Floors->GetRecords(0)->GetAsFloat("floorarea"), 200);
  EXPECT_DOUBLE_EQ(Floors->GetRecords(1)->GetAsFloat("floorarea"), 150);
  EXPECT_DOUBLE_EQ(Floors->GetRecords(2)->GetAsFloat("floorarea"), 300);
  EXPECT_TRUE(Boxes.Texts.empty());
}

// The hint of a negative area stands in at most two lines left of the
// buttons, none of them a stray character or two, whatever the length of
// the floor's name.
TEST_F(FloorAreaTest, TheNegativeAreaHintBreaksIntoEvenLines) {
  for (const char* Name : {"首层", "标准层", "设备层", "地下车库", "裙房商业夹层", "地下一层设备夹层及车库"}) {
    SCOPED_TRACE(Name);
    MakeProject();
    Floors->GetRecords(0)->SetAsString("description", Name);
    NewForm();
    ASSERT_TRUE(ShowExposed(Form.get()));
    SetCopyArea(0, -1);
    SetCopyArea(1, 5);
    Form->OkClick();
    QLabel* Hint = Form->lblEmptyAreaHint;
    const QString Text = Hint->text();
    ASSERT_EQ(Text.toStdString(), std::string("第1行（") + Name + "）的建筑面积不能为负数");
    // The lines as the label breaks its text.
    QTextLayout Layout(Text, Hint->font());
    QTextOption Option(Hint->alignment());
    Option.setWrapMode(QTextOption::WordWrap);
    Layout.setTextOption(Option);
    std::vector<std::string> Lines;
    Layout.beginLayout();
    for (QTextLine Line = Layout.createLine(); Line.isValid(); Line = Layout.createLine()) {
      Line.setLineWidth(Hint->contentsRect().width());
      Lines.push_back(Text.mid(Line.textStart(), Line.textLength()).toStdString());
    }
    Layout.endLayout();
    std::string Shown;
    for (const std::string& L : Lines) Shown += "[" + L + "]";
    Shown += " in " + std::to_string(Hint->width()) + " of " +
             std::to_string(Hint->fontMetrics().horizontalAdvance(Text)) + " pixels";
    EXPECT_LE(Lines.size(), 2u) << Shown;
    for (const std::string& L : Lines) EXPECT_GE(QString::fromStdString(L).size(), 3) << Shown;
    EXPECT_LE(Hint->geometry().right(), Form->imgOK->geometry().left()) << Shown;
    EXPECT_GE(Hint->height(), 2 * Hint->fontMetrics().lineSpacing()) << Shown;
  }
}

// A refused OK followed by a corrected one: the hint goes, the second OK
// writes.
TEST_F(FloorAreaTest, RefusedThenAcceptedOk) {
  NewForm();
  Form->OkClick();
  EXPECT_EQ(Form->lblEmptyAreaHint->text(), "建筑面积不能为空");
  EXPECT_NE(Form->result(), QDialog::Accepted);
  SetCopyArea(1, 980);
  Form->OkClick();
  EXPECT_EQ(Form->result(), QDialog::Accepted);
  EXPECT_TRUE(Form->lblEmptyAreaHint->text().isEmpty());
  EXPECT_DOUBLE_EQ(Floors->GetRecords(1)->GetAsFloat("floorarea"), 980);
}

// Preselection over lists and the current model's ids.
TEST_F(FloorAreaTest, CategoriesAndPreselection) {
  struct {
    const char* List;
    const char* One;  // qtyprojcategoryoneid of the current file
    const char* Two;  // qtyprojcategoryid
    QStringList Box1;
    int Index1;
    QStringList Box2;
    int Index2;
    std::vector<std::string> IDs2;
  } const Cases[] = {
      // by id, numbers compared as their integer text
      {TwoCategories(), "1", "12", {"居住建筑", "公共建筑"}, 0, {"住宅", "公寓", "宿舍"}, 1, {"11", "12", "13"}},
      {TwoCategories(), "2", "22", {"居住建筑", "公共建筑"}, 1, {"办公", "商业"}, 1, {"21", "22"}},
      // unknown ids fall back to the first entries
      {TwoCategories(), "9", "99", {"居住建筑", "公共建筑"}, 0, {"住宅", "公寓", "宿舍"}, 0, {"11", "12", "13"}},
      {TwoCategories(), "2.0", "", {"居住建筑", "公共建筑"}, 0, {"住宅", "公寓", "宿舍"}, 0, {"11", "12", "13"}},
      // the only entry of a box is chosen for the user, whatever the file holds
      {R"([{"projcategoryid":1,"name":"居住建筑","subcategory":[{"projcategoryid":11,"name":"住宅"},{"projcategoryid":12,"name":"公寓"}]}])",
       "1", "12", {"居住建筑"}, 0, {"住宅", "公寓"}, 1, {"11", "12"}},
      {R"([{"projcategoryid":1,"name":"居住建筑","subcategory":[{"projcategoryid":11,"name":"住宅"},{"projcategoryid":12,"name":"公寓"}]}])",
       "", "", {"居住建筑"}, 0, {"住宅", "公寓"}, 0, {"11", "12"}},
      {R"([{"projcategoryid":1,"name":"甲","subcategory":[{"projcategoryid":11,"name":"住宅"}]},{"projcategoryid":2,"name":"乙"}])",
       "9", "99", {"甲", "乙"}, 0, {"住宅"}, 0, {"11"}},
      // a list that cannot be read, or is no array
      {"[{\"name\":", "1", "12", {}, -1, {}, -1, {}},
      {R"({"projcategoryid":1})", "1", "12", {}, -1, {}, -1, {}},
      {"", "1", "12", {}, -1, {}, -1, {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.List);
    Server.Script("GET", CategoryPath(), {200, C.List});
    Files->GetRecords(0)->SetAsString("qtyprojcategoryoneid", C.One);
    Files->GetRecords(0)->SetAsString("qtyprojcategoryid", C.Two);
    NewForm();
    QStringList Box1, Box2;
    for (int I = 0; I < Form->cbbCategory1->count(); ++I) Box1 << Form->cbbCategory1->itemText(I);
    for (int I = 0; I < Form->cbbCategory2->count(); ++I) Box2 << Form->cbbCategory2->itemText(I);
    EXPECT_EQ(Box1, C.Box1);
    EXPECT_EQ(Form->cbbCategory1->currentIndex(), C.Index1);
    EXPECT_EQ(Box2, C.Box2);
    EXPECT_EQ(Form->cbbCategory2->currentIndex(), C.Index2);
    EXPECT_EQ(Form->Category2IDs(), C.IDs2);
  }
}

TEST_F(FloorAreaTest, CategoryIDsAsText) {
  struct {
    const char* Json;
    const char* Text;
  } const Cases[] = {{"1", "1"}, {"1.0", "1"}, {"-3", "-3"}, {"\"07\"", "07"}, {"1.5", "1.5"},
                     {"null", ""}, {"true", ""}, {"[1]", ""}, {"12345678901", "12345678901"}};
  for (const auto& C : Cases) EXPECT_EQ(CategoryIDText(nlohmann::json::parse(C.Json)), C.Text) << C.Json;
}

// Selecting by hand: the level-2 box follows the level-1 box; with no
// category to choose, OK is refused and writes nothing.
TEST_F(FloorAreaTest, SelectionByHandAndNoCategoryToChoose) {
  NewForm();
  Form->cbbCategory1->setCurrentIndex(1);
  EXPECT_EQ(Form->Category2IDs(), (std::vector<std::string>{"21", "22"}));
  SetCopyArea(0, 10);
  Form->OkClick();
  EXPECT_EQ(Files->GetRecords(0)->GetAsString("qtyprojcategoryoneid"), "2");
  EXPECT_EQ(Files->GetRecords(0)->GetAsString("qtyprojcategoryid"), "21");

  Server.Script("GET", CategoryPath(), {500, "[]"});
  NewForm();
  EXPECT_EQ(Form->cbbCategory1->count(), 0);
  SetCopyArea(0, 10);
  const auto FloorsBefore = Records(Floors), FilesBefore = Records(Files);
  Form->OkClick();
  EXPECT_NE(Form->result(), QDialog::Accepted);
  EXPECT_EQ(Form->lblEmptyAreaHint->text(), "没有可选的工程类别，无法确定，请取消后稍后再试");
  EXPECT_EQ(Records(Floors), FloorsBefore);
  EXPECT_EQ(Records(Files), FilesBefore);
}

// In a recalculation the boxes are disabled: OK writes the areas and leaves
// the category as the import set it, also when the list no longer offers it
// or offers none; the boxes then say so instead of showing another.
TEST_F(FloorAreaTest, RecalculationShowsTheBoxesDisabledAndKeepsTheCategory) {
  struct {
    const char* List;
    const char* Shown1;  // the box's text, or what it shows in place of one
    const char* Shown2;
  } const Cases[] = {
      {TwoCategories(), "公共建筑", "办公"},
      {R"([{"projcategoryid":2,"name":"公共建筑","subcategory":[{"projcategoryid":21,"name":"办公"}]}])", "公共建筑", "办公"},
      {R"([{"projcategoryid":3,"name":"工业建筑","subcategory":[{"projcategoryid":31,"name":"厂房"}]}])",
       "原类别已不再提供", "原类别已不再提供"},
      {R"([{"projcategoryid":2,"name":"公共建筑","subcategory":[{"projcategoryid":22,"name":"商业"}]}])", "公共建筑",
       "原类别已不再提供"},
      {"", "原类别已不再提供", "原类别已不再提供"},
  };
  auto Shown = [](QComboBox* B) {
    return (B->currentIndex() >= 0 ? B->currentText() : B->placeholderText()).toStdString();
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.List);
    Server.Script("GET", CategoryPath(), {200, C.List});
    Files->GetRecords(0)->SetAsString("qtyprojcategoryoneid", "2");
    Files->GetRecords(0)->SetAsString("qtyprojcategoryid", "21");
    NewForm(false);
    EXPECT_FALSE(Form->cbbCategory1->isEnabled());
    EXPECT_FALSE(Form->cbbCategory2->isEnabled());
    EXPECT_EQ(Shown(Form->cbbCategory1), C.Shown1);
    EXPECT_EQ(Shown(Form->cbbCategory2), C.Shown2);
    SetCopyArea(2, 77);
    Form->OkClick();
    EXPECT_EQ(Form->result(), QDialog::Accepted);
    EXPECT_EQ(Files->GetRecords(0)->GetAsString("qtyprojcategoryoneid"), "2");
    EXPECT_EQ(Files->GetRecords(0)->GetAsString("qtyprojcategoryid"), "21");
    EXPECT_DOUBLE_EQ(Floors->GetRecords(2)->GetAsFloat("floorarea"), 77);
  }
}

// Whatever the server's list has become since the import, a
// recalculation's boxes show the category the project went up under (by
// its ids, under the names the server gives them now) or say, each box for
// its own level, that it is no longer offered or was never recorded: never
// blank, never another category. OK keeps the project's category.
TEST_F(FloorAreaTest, RecalculationBoxesShowTheProjectsCategoryOrSayWhyNot) {
  const char* const Gone = "原类别已不再提供";
  const char* const Unrecorded = "原类别未记录";
  const struct {
    const char* Name;
    const char* Stored1;
    const char* Stored2;
    const char* List;
    const char* Shown1;  // the box's text, or what it shows in place of one
    const char* Shown2;
  } Cases[] = {
      {"both still offered", "2", "21", TwoCategories(), "公共建筑", "办公"},
      {"names changed, ids the same", "2", "21",
       R"([{"projcategoryid":"2","name":"公建","subcategory":[{"projcategoryid":"21","name":"办公楼"}]}])", "公建",
       "办公楼"},
      {"level 1 gone", "2", "21",
       R"([{"projcategoryid":1,"name":"居住建筑","subcategory":[{"projcategoryid":11,"name":"住宅"}]}])", Gone, Gone},
      {"level 1 gone, its level-2 id now under another", "2", "21",
       R"([{"projcategoryid":3,"name":"工业建筑","subcategory":[{"projcategoryid":21,"name":"办公"}]}])", Gone, Gone},
      {"level 2 gone", "2", "21",
       R"([{"projcategoryid":2,"name":"公共建筑","subcategory":[{"projcategoryid":22,"name":"商业"}]}])", "公共建筑",
       Gone},
      {"level 2 moved under another level 1", "1", "21", TwoCategories(), "居住建筑", Gone},
      {"level 1 without level 2", "2", "21", R"([{"projcategoryid":2,"name":"公共建筑"}])", "公共建筑", Gone},
      {"the list empty", "2", "21", "[]", Gone, Gone},
      {"no list", "2", "21", "", Gone, Gone},
      {"level 1 offered twice, level 2 under the second", "2", "21",
       R"([{"projcategoryid":2,"name":"公共建筑","subcategory":[{"projcategoryid":22,"name":"商业"}]},)"
       R"({"projcategoryid":2,"name":"公共建筑","subcategory":[{"projcategoryid":21,"name":"办公"}]}])",
       "公共建筑", "办公"},
      {"nothing recorded, entries without ids", "", "",
       R"([{"name":"未分类","subcategory":[{"name":"其他"}]},)"
       R"({"projcategoryid":1,"name":"居住建筑","subcategory":[{"projcategoryid":11,"name":"住宅"}]}])",
       Unrecorded, Unrecorded},
      {"level 2 not recorded, an entry without an id", "2", "",
       R"([{"projcategoryid":2,"name":"公共建筑","subcategory":[{"name":"其他"},{"projcategoryid":21,"name":"办公"}]}])",
       "公共建筑", Unrecorded},
  };
  auto Shown = [](QComboBox* B) {
    return (B->currentIndex() >= 0 ? B->currentText() : B->placeholderText()).toStdString();
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Server.Script("GET", CategoryPath(), {200, C.List});
    Files->GetRecords(0)->SetAsString("qtyprojcategoryoneid", C.Stored1);
    Files->GetRecords(0)->SetAsString("qtyprojcategoryid", C.Stored2);
    NewForm(false);
    EXPECT_EQ(Shown(Form->cbbCategory1), C.Shown1);
    EXPECT_EQ(Shown(Form->cbbCategory2), C.Shown2);
    Shoot(Form.get(), std::string("FloorAreaRecalculationCategory-") + std::to_string(&C - Cases));
    SetCopyArea(0, 100);
    Form->OkClick();
    EXPECT_EQ(Form->result(), QDialog::Accepted);
    EXPECT_EQ(Files->GetRecords(0)->GetAsString("qtyprojcategoryoneid"), C.Stored1);
    EXPECT_EQ(Files->GetRecords(0)->GetAsString("qtyprojcategoryid"), C.Stored2);
  }
}

TEST_F(FloorAreaTest, WithoutCurrentModelNothingIsPreselectedAndOkIsRefused) {
  Project->Model = nullptr;
  NewForm();
  EXPECT_EQ(Form->cbbCategory1->count(), 2);
  EXPECT_EQ(Form->cbbCategory1->currentIndex(), -1);
  EXPECT_EQ(CopyFloors()->GetRecordCount(), 0);
  Form->OkClick();
  EXPECT_NE(Form->result(), QDialog::Accepted);
  EXPECT_EQ(Form->lblEmptyAreaHint->text(), "请选择工程类别的一级类别");
  // Once chosen, the refusal goes with it; the areas are still refused.
  Form->cbbCategory1->setCurrentIndex(0);
  EXPECT_EQ(Form->lblEmptyAreaHint->text(), "");
  Form->OkClick();
  EXPECT_NE(Form->result(), QDialog::Accepted);
  EXPECT_EQ(Form->lblEmptyAreaHint->text(), "建筑面积不能为空");
}

// Through the grid's own editor: typed areas reach only the copy until OK;
// an editor holding text the area cannot take blocks OK with its message.
TEST_F(FloorAreaTest, GridEditorAndOk) {
  std::vector<std::string> Boxes;
  auto Old = SetMessageBoxPresenter([&](const TMessageBoxRequest& R) {
    Boxes.push_back(R.Text);
    return IDOK;
  });
  NewForm();
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  Pump();
  TVelaDBGrid* G = Form->dbgFloor;
  ASSERT_TRUE(ShowFocused(G));
  G->FocusCell(AreaCol(), FloorRow(1), true);
  QTest::keyClicks(Typing(G), "12.5");
  ASSERT_TRUE(G->EditorMode());
  QTest::keyClick(Typing(G), Qt::Key_Return);
  Pump();
  EXPECT_FALSE(G->EditorMode());
  EXPECT_DOUBLE_EQ(CopyFloors()->GetRecords(1)->GetAsFloat("floorarea"), 12.5);
  EXPECT_DOUBLE_EQ(Floors->GetRecords(1)->GetAsFloat("floorarea"), 0);

  const auto FloorsBefore = Records(Floors), FilesBefore = Records(Files);
  G->FocusCell(AreaCol(), FloorRow(2), true);
  QTest::keyClicks(Typing(G), "abc");
  ASSERT_TRUE(G->EditorMode());
  Form->OkClick();
  EXPECT_NE(Form->result(), QDialog::Accepted);
  EXPECT_TRUE(G->EditorMode());
  EXPECT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Records(Floors), FloorsBefore);
  EXPECT_EQ(Records(Files), FilesBefore);

  // Corrected, the same OK stores the editor's text and writes.
  G->SetEditorText("7");
  Form->OkClick();
  EXPECT_EQ(Form->result(), QDialog::Accepted);
  EXPECT_DOUBLE_EQ(Floors->GetRecords(1)->GetAsFloat("floorarea"), 12.5);
  EXPECT_DOUBLE_EQ(Floors->GetRecords(2)->GetAsFloat("floorarea"), 7);
  SetMessageBoxPresenter(Old);
}

// A refused area is reported in a real modal box. Once it is closed the
// dialog's grid has the keys again with the refused text selected, and every
// area typed afterwards lands in the cell it was typed in, also where no
// window manager gives the dialog its activation back.
TEST_F(FloorAreaTest, AfterTheBoxOfARefusedAreaTheKeysEditTheCellsTheyAreTypedIn) {
  std::vector<std::string> Boxes;
  struct TRestore {
    TMessageBoxPresenter Old;
    ~TRestore() { SetMessageBoxPresenter(Old); }
  } Restore{SetMessageBoxPresenter([&](const TMessageBoxRequest& R) {
    Boxes.push_back(R.Text);
    QMessageBox Box(QMessageBox::Information, QStringLiteral("提示"), QString::fromStdString(R.Text));
    QTimer::singleShot(0, &Box, [&Box] {
      (void)QTest::qWaitForWindowActive(&Box);
      Box.accept();
    });
    Box.exec();
    return IDOK;
  })};
  NewForm();
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  Form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  TVelaDBGrid* G = Form->dbgFloor;
  G->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return G->hasFocus(); }));
  // Keys typed at the dialog reach the widget that has its focus, active
  // or not.
  const auto Window = [&] { return Form->focusWidget() ? Form->focusWidget() : static_cast<QWidget*>(Form.get()); };
  auto Type = [&](const char* Text) {
    for (const char* C = Text; *C; ++C) QTest::keyClick(Window(), *C);
  };
  auto ClickArea = [&](int Index) {
    const TRect R = G->CellRect(AreaCol(), FloorRow(Index));
    QTest::mouseClick(G->viewport(), Qt::LeftButton, {}, QPoint((R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2));
    Pump();
  };
  ClickArea(1);
  Type("abc");
  ASSERT_TRUE(G->EditorMode());
  Form->OkClick();
  Pump();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_NE(Form->result(), QDialog::Accepted);
  ASSERT_TRUE(G->EditorMode());
  EXPECT_TRUE(QTest::qWaitFor([&] { return G->InplaceEditor()->hasFocus(); })) << "the editor has the keys back";

  Type("300");
  QTest::keyClick(Window(), Qt::Key_Return);
  Pump();
  ClickArea(2);
  Type("300");
  QTest::keyClick(Window(), Qt::Key_Return);
  Pump();
  EXPECT_DOUBLE_EQ(CopyFloors()->GetRecords(1)->GetAsFloat("floorarea"), 300);
  EXPECT_DOUBLE_EQ(CopyFloors()->GetRecords(2)->GetAsFloat("floorarea"), 300);
  EXPECT_DOUBLE_EQ(CopyFloors()->GetRecords(0)->GetAsFloat("floorarea"), 0);
  EXPECT_EQ(Boxes.size(), 1u);
}

// Text a cell cannot take is refused with a message naming the column by
// its caption and the floor by its row and name, as the user sees them.
TEST_F(FloorAreaTest, RefusedCellTextNamesTheColumnAndTheFloor) {
  struct {
    int Col, Floor;
    const char* Typed;
    const char* Message;
  } const Cases[] = {
      {4, 2, "abc", "第3行（屋面层）的“建筑面积(㎡)”只能填写数字，请重新输入"},
      {4, 0, "12x", "第1行（首层）的“建筑面积(㎡)”只能填写数字，请重新输入"},
  };
  std::vector<std::string> Boxes;
  auto Old = SetMessageBoxPresenter([&](const TMessageBoxRequest& R) {
    Boxes.push_back(R.Text);
    return IDOK;
  });
  NewForm();
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  Pump();
  TVelaDBGrid* G = Form->dbgFloor;
  ASSERT_EQ(AreaCol(), 4);
  ASSERT_TRUE(ShowFocused(G));
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Typed);
    Boxes.clear();
    G->FocusCell(C.Col, FloorRow(C.Floor), true);
    QTest::keyClicks(Typing(G), C.Typed);
    ASSERT_TRUE(G->EditorMode());
    QTest::keyClick(Typing(G), Qt::Key_Return);
    Pump();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0], C.Message);
    // The editor holds the old text again: Enter leaves it unchanged.
    if (G->EditorMode()) QTest::keyClick(Typing(G), Qt::Key_Return);
    Pump();
  }
  SetMessageBoxPresenter(Old);
}

// Areas typed in full-width digits, point and minus, as a Chinese input
// method types them in full-width mode, by key presses and by input-method
// commits alike, from the first floor's area where the dialog opens: each
// is the number it shows, not text the area refuses; a full-width negative
// is refused at OK as a typed one is.
TEST_F(FloorAreaTest, FullWidthAreasCountAsTheDigitsTheyShow) {
  for (TTypingRoad Road : {TTypingRoad::Keys, TTypingRoad::InputMethod}) {
    SCOPED_TRACE(TypingRoadName(Road));
    TBoxLog Boxes;
    MakeProject();
    ASSERT_TRUE(OpenForTheKeys(true));
    for (const char16_t* Typed : {u"１２３．５", u"４５６", u"－１"}) {
      TypeText(Keys(), Road, QString::fromUtf16(Typed));
      QTest::keyClick(Keys(), Qt::Key_Return);
      Pump();
    }
    EXPECT_TRUE(Boxes.Texts.empty()) << Boxes.Texts.front();
    std::vector<double> Areas;
    for (int I = 0; I < CopyFloors()->GetRecordCount(); ++I)
      Areas.push_back(CopyFloors()->GetRecords(I)->GetAsFloat("floorarea"));
    EXPECT_EQ(Areas, (std::vector<double>{123.5, 456, -1}));
    QTest::mouseClick(Form->imgOK, Qt::LeftButton, {}, QPoint(40, 15));
    Pump();
    EXPECT_NE(Form->result(), QDialog::Accepted);
    EXPECT_EQ(Form->lblEmptyAreaHint->text().toStdString(), "第3行（屋面层）的建筑面积不能为负数");
  }
}

// What a user types into a number, in one table, by every road into every
// floor's area, Enter after each: "。", "．" and "." are the point,
// full-width digits, plus and minus count as their ASCII forms, commas only
// between groups of three before the point, as the project-information
// dialog reads them. Whatever else is refused with the cell's message, an
// exponent, an expression or a field's name included (the grid alone would
// compute them), and the refused text is selected, so that the number typed
// next replaces it.
TEST_F(FloorAreaTest, OneReadingOfEveryNumberTypedPastedOrCommittedIntoEveryAreaCell) {
  const struct {
    const char16_t* Typed;
    double Area;  // stored; refused when NAN
  } Cases[] = {
      {u"300.5", 300.5},     {u"300。5", 300.5},  {u"３００．５", 300.5}, {u"３００。５", 300.5},
      {u"＋５００", 500},    {u"1,000", 1000},    {u"1，000", 1000},      {u"１，０００．２５", 1000.25},
      {u"－３", -3},         {u"1２，5", NAN},    {u"12,5", NAN},         {u"1,0000", NAN},
      {u"12。5。", NAN},     {u"3a", NAN},        {u"ａ", NAN},           {u"二", NAN},
      {u"1e3", NAN},         {u"1e308", NAN},     {u"inf", NAN},          {u"5 0", NAN},
      {u"2*3", NAN},         {u"height", NAN},    {u"５００、", NAN},
  };
  const char* const Floors[] = {"第1行（首层）", "第2行（标准层）", "第3行（屋面层）"};
  // One project serves every case: the dialog edits its own copy of the
  // floors, and nothing reaches the project before OK, which no case
  // presses (checked after each).
  const auto FilesBefore = Records(Files), FloorsBefore = Records(this->Floors);
  for (TTypingRoad Road : {TTypingRoad::Keys, TTypingRoad::InputMethod, TTypingRoad::Paste}) {
    for (const auto& C : Cases) {
      const QString Typed = QString::fromUtf16(C.Typed);
      SCOPED_TRACE(std::string(TypingRoadName(Road)) + ": " + Typed.toStdString());
      TBoxLog Boxes;
      ASSERT_TRUE(OpenForTheKeys(true));
      TVelaDBGrid* G = Form->dbgFloor;
      std::vector<std::string> Expected;
      for (int Floor = 0; Floor < 3; ++Floor) {
        // Text copied elsewhere goes in through the cell's editor, which F2
        // opens, over the cell's text.
        if (Road == TTypingRoad::Paste) {
          QTest::keyClick(Keys(), Qt::Key_F2);
          QTest::keyClick(Keys(), Qt::Key_A, Qt::ControlModifier);
        }
        TypeText(Keys(), Road, Typed);
        ASSERT_TRUE(G->EditorMode());
        QTest::keyClick(Keys(), Qt::Key_Return);
        Pump();
        if (!std::isnan(C.Area)) continue;
        Expected.push_back(std::string(Floors[Floor]) + "的“建筑面积(㎡)”只能填写数字，请重新输入");
        ASSERT_TRUE(G->EditorMode());
        ASSERT_TRUE(QTest::qWaitFor([&] { return G->InplaceEditor()->hasFocus(); }));
        TypeText(Keys(), TTypingRoad::Keys, "9");
        QTest::keyClick(Keys(), Qt::Key_Return);
        Pump();
      }
      EXPECT_EQ(Boxes.Texts, Expected);
      const double Area = std::isnan(C.Area) ? 9 : C.Area;
      std::vector<double> Areas;
      for (int I = 0; I < CopyFloors()->GetRecordCount(); ++I)
        Areas.push_back(CopyFloors()->GetRecords(I)->GetAsFloat("floorarea"));
      EXPECT_EQ(Areas, (std::vector<double>{Area, Area, Area}));
      Form.reset();
      ASSERT_EQ(Records(Files), FilesBefore);
      ASSERT_EQ(Records(this->Floors), FloorsBefore);
    }
  }
}

// An area past 100000000 m², typed or pasted, is refused in its cell with a
// message that says so, rather than kept there as a number the cell cuts
// short; the bound itself is taken. Areas that pass one by one but sum past
// it are refused at OK, as they are from the file (see
// OkChecksTheSumBeforeItWrites).
TEST_F(FloorAreaTest, AreasNoBuildingHasAreRefusedInTheirCellAndInTheirSum) {
  const std::string Digits309 = "1" + std::string(308, '0');
  // At the import and at a recalculation alike.
  for (bool IsImport : {true, false}) {
    SCOPED_TRACE(IsImport ? "import" : "recalculation");
    TBoxLog Boxes;
    MakeProject();
    ASSERT_TRUE(OpenForTheKeys(IsImport));
    TVelaDBGrid* G = Form->dbgFloor;
    for (const std::string& Typed : {Digits309, std::string("100000000.01")}) {
      SCOPED_TRACE(Typed.substr(0, 20));
      Boxes.Texts.clear();
      QTest::keyClick(Keys(), Qt::Key_F2);
      QTest::keyClick(Keys(), Qt::Key_A, Qt::ControlModifier);
      TypeText(Keys(), TTypingRoad::Paste, QString::fromStdString(Typed));
      QTest::keyClick(Keys(), Qt::Key_Return);
      Pump();
      EXPECT_EQ(Boxes.Texts, std::vector<std::string>{"第1行（首层）的“建筑面积(㎡)”不能大于100000000，请重新输入"});
      ASSERT_TRUE(G->EditorMode());
      EXPECT_DOUBLE_EQ(CopyFloors()->GetRecords(0)->GetAsFloat("floorarea"), 0);
      QTest::keyClick(Keys(), Qt::Key_Escape);
      Pump();
    }
    Boxes.Texts.clear();
    for (const char* Typed : {"100000000", "50000000", "1"}) {
      TypeText(Keys(), TTypingRoad::Keys, Typed);
      QTest::keyClick(Keys(), Qt::Key_Return);
      Pump();
    }
    EXPECT_TRUE(Boxes.Texts.empty()) << Boxes.Texts.front();
    EXPECT_EQ(CopyFloors()->GetRecords(0)->GetAsFloat("floorarea"), 1e8);
    const auto FloorsBefore = Records(Floors);
    QTest::mouseClick(Form->imgOK, Qt::LeftButton, {}, QPoint(40, 15));
    Pump();
    EXPECT_NE(Form->result(), QDialog::Accepted);
    EXPECT_EQ(Form->lblEmptyAreaHint->text().toStdString(), "建筑面积合计不能大于100000000");
    EXPECT_EQ(Records(Floors), FloorsBefore);
    Form.reset();
  }
}

// The areas typed as a user of a spreadsheet types them, from the first
// floor's area where the dialog opens: each Enter stores
// the number and moves to the next floor's area, so three numbers land in
// three floors. On the last floor Enter stores and stays; Tab steps the
// same way; Enter on a cell nobody types in goes to its floor's area; text
// the area refuses keeps the editor where it is.
TEST_F(FloorAreaTest, EnterStoresTheAreaAndMovesToTheNextFloorsArea) {
  TBoxLog Boxes;
  NewForm();
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  Pump();
  TVelaDBGrid* G = Form->dbgFloor;
  ASSERT_TRUE(ShowFocused(G));
  const auto Window = [&] { return Form->focusWidget() ? Form->focusWidget() : static_cast<QWidget*>(Form.get()); };
  auto Key = [&](Qt::Key K, Qt::KeyboardModifiers Mod = {}) {
    QTest::keyClick(Window(), K, Mod);
    Pump();
  };
  auto Type = [&](const char* Text) {
    for (const char* C = Text; *C; ++C) QTest::keyClick(Window(), *C);
    Pump();
  };
  auto Click = [&](int Col, int Floor) {
    const TRect R = G->CellRect(Col, FloorRow(Floor));
    QTest::mouseClick(G->viewport(), Qt::LeftButton, {}, QPoint((R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2));
    Pump();
  };
  auto Areas = [&] {
    std::vector<double> A;
    for (int I = 0; I < CopyFloors()->GetRecordCount(); ++I)
      A.push_back(CopyFloors()->GetRecords(I)->GetAsFloat("floorarea"));
    return A;
  };
  auto At = [&] { return std::pair(G->Col(), G->Row()); };

  // Typing starts at the first floor's area.
  EXPECT_EQ(At(), std::pair(AreaCol(), FloorRow(0)));
  const struct {
    const char* Typed;
    double Area;
  } Rounds[] = {{"100", 100}, {"200", 200}, {"300", 300}};
  for (const auto& T : Rounds) {
    SCOPED_TRACE(T.Typed);
    const int Floor = G->Row() - FloorRow(0);
    Type(T.Typed);
    ASSERT_TRUE(G->EditorMode());
    Key(Qt::Key_Return);
    EXPECT_FALSE(G->EditorMode());
    EXPECT_DOUBLE_EQ(Areas()[size_t(Floor)], T.Area);
    EXPECT_EQ(At(), std::pair(AreaCol(), FloorRow(std::min(Floor + 1, 2))));
  }
  EXPECT_EQ(Areas(), (std::vector<double>{100, 200, 300}));
  // On the last floor Enter opens the editor again and closes it there.
  Key(Qt::Key_Return);
  EXPECT_TRUE(G->EditorMode());
  Type("\b\b\b350");
  Key(Qt::Key_Return);
  EXPECT_FALSE(G->EditorMode());
  EXPECT_EQ(At(), std::pair(AreaCol(), FloorRow(2)));
  EXPECT_DOUBLE_EQ(Areas()[2], 350);

  // Tab and Shift+Tab step through the areas as Enter does.
  Click(AreaCol(), 0);
  Type("5");
  Key(Qt::Key_Tab);
  EXPECT_EQ(At(), std::pair(AreaCol(), FloorRow(1)));
  Key(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(At(), std::pair(AreaCol(), FloorRow(0)));
  EXPECT_DOUBLE_EQ(Areas()[0], 5);

  // Enter on a floor's name goes to that floor's area.
  Click(1, 1);
  EXPECT_EQ(At(), std::pair(1, FloorRow(1)));
  Key(Qt::Key_Return);
  EXPECT_EQ(At(), std::pair(AreaCol(), FloorRow(1)));
  EXPECT_FALSE(G->EditorMode());

  // A refused text: the message, and the editor stays on its floor.
  Type("abc");
  Key(Qt::Key_Return);
  EXPECT_EQ(Boxes.Texts, std::vector<std::string>{"第2行（标准层）的“建筑面积(㎡)”只能填写数字，请重新输入"});
  EXPECT_EQ(At(), std::pair(AreaCol(), FloorRow(1)));
  EXPECT_DOUBLE_EQ(Areas()[1], 200);

  Form->OkClick();
  EXPECT_EQ(Form->result(), QDialog::Accepted);
  EXPECT_DOUBLE_EQ(Floors->GetRecords(0)->GetAsFloat("floorarea"), 5);
  EXPECT_DOUBLE_EQ(Floors->GetRecords(1)->GetAsFloat("floorarea"), 200);
  EXPECT_DOUBLE_EQ(Floors->GetRecords(2)->GetAsFloat("floorarea"), 350);
}

// A fresh dialog, as the window system shows and activates it, takes the
// keys at the first floor's area: the arrows move between the floors, numbers
// and Enter fill them in turn, and no key touches the category, in an
// import (boxes enabled) and in a recalculation (boxes disabled) alike.
TEST_F(FloorAreaTest, AFreshDialogTakesTheTypedAreasAndLeavesTheCategory) {
  for (bool IsImport : {true, false}) {
    SCOPED_TRACE(IsImport ? "import" : "recalculation");
    TBoxLog Boxes;
    MakeProject();
    NewForm(IsImport);
    ASSERT_TRUE(ShowActive(Form.get()));
    TVelaDBGrid* G = Form->dbgFloor;
    // Keys go where the window has its focus, the window itself without.
    const auto Keys = [&] {
      QWidget* F = QApplication::focusWidget();
      return F ? F : static_cast<QWidget*>(Form.get());
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return HoldsFocus(G); }))
        << "the keys are at " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    EXPECT_EQ(std::pair(G->Col(), G->Row()), std::pair(AreaCol(), FloorRow(0)));
    // Down to the second floor, then its area and the third's.
    QTest::keyClick(Keys(), Qt::Key_Down);
    for (const char* Typed : {"100", "200"}) {
      for (const char* C = Typed; *C; ++C) QTest::keyClick(Keys(), *C);
      QTest::keyClick(Keys(), Qt::Key_Return);
      Pump();
    }
    EXPECT_TRUE(Boxes.Texts.empty());
    EXPECT_DOUBLE_EQ(CopyFloors()->GetRecords(0)->GetAsFloat("floorarea"), 0);
    EXPECT_DOUBLE_EQ(CopyFloors()->GetRecords(1)->GetAsFloat("floorarea"), 100);
    EXPECT_DOUBLE_EQ(CopyFloors()->GetRecords(2)->GetAsFloat("floorarea"), 200);
    EXPECT_EQ(Form->cbbCategory1->currentText().toStdString(), "居住建筑");
    EXPECT_EQ(Form->cbbCategory2->currentText().toStdString(), "公寓");
    Form->OkClick();
    EXPECT_EQ(Form->result(), QDialog::Accepted);
    EXPECT_EQ(Files->GetRecords(0)->GetAsString("qtyprojcategoryoneid"), "1");
    EXPECT_EQ(Files->GetRecords(0)->GetAsString("qtyprojcategoryid"), "12");
    EXPECT_DOUBLE_EQ(Floors->GetRecords(2)->GetAsFloat("floorarea"), 200);
  }
}

// The grid keeps Tab for its areas, yet the keyboard reaches the category
// boxes as users of such grids expect: Ctrl+Tab and Ctrl+Shift+Tab leave it
// from any cell and Shift+Tab from the first floor's area, an area being
// typed stored on the way out; Tab from the last box comes back to the cell
// left. So the category is chosen with the keys and the areas still land in
// their floors. In a recalculation the boxes are disabled and the keys stay
// in the grid.
TEST_F(FloorAreaTest, CtrlTabAndShiftTabAtTheFirstAreaLeaveTheGridForTheCategoryBoxes) {
  TBoxLog Boxes;
  ASSERT_TRUE(OpenForTheKeys(true));
  TVelaDBGrid* G = Form->dbgFloor;
  const auto Press = [&](Qt::Key K, Qt::KeyboardModifiers Mod = {}) {
    QTest::keyClick(Keys(), K, Mod);
    Pump();
  };
  const auto Type = [&](const char* Text) {
    for (const char* C = Text; *C; ++C) QTest::keyClick(Keys(), *C);
    Pump();
  };
  // Where the keys are: the grid (its editor included) or a box by name.
  const auto KeysAt = [&]() -> std::string {
    QWidget* F = QApplication::focusWidget();
    return !F ? "nothing" : HoldsFocus(G) ? "dbgFloor" : F->objectName().toStdString();
  };
  const auto At = [&] { return std::pair(G->Col(), G->Row()); };
  const auto Area = [&](int I) { return CopyFloors()->GetRecords(I)->GetAsFloat("floorarea"); };
  const Qt::KeyboardModifiers CtrlShift = Qt::ControlModifier | Qt::ShiftModifier;

  Type("100");
  Press(Qt::Key_Tab, Qt::ControlModifier);
  Shoot(Form.get(), "FloorAreaCtrlTab");
  EXPECT_EQ(KeysAt(), "cbbCategory1");
  EXPECT_FALSE(G->EditorMode());
  EXPECT_DOUBLE_EQ(Area(0), 100);
  // The category chosen with the arrows, Tab from box to box and back into
  // the grid at the first floor's area.
  Press(Qt::Key_Down);
  Press(Qt::Key_Tab);
  EXPECT_EQ(KeysAt(), "cbbCategory2");
  Press(Qt::Key_Down);
  EXPECT_EQ(Form->cbbCategory1->currentText().toStdString(), "公共建筑");
  EXPECT_EQ(Form->cbbCategory2->currentText().toStdString(), "商业");
  Press(Qt::Key_Tab);
  EXPECT_EQ(KeysAt(), "dbgFloor");
  EXPECT_EQ(At(), std::pair(AreaCol(), FloorRow(0)));

  // Shift+Tab steps back through the areas, and leaves from the first one.
  Type("200");
  Press(Qt::Key_Tab);
  Shoot(Form.get(), "FloorAreaTab");
  EXPECT_EQ(At(), std::pair(AreaCol(), FloorRow(1)));
  Type("300");
  Press(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(KeysAt(), "dbgFloor");
  EXPECT_EQ(At(), std::pair(AreaCol(), FloorRow(0)));
  Type("250");
  Press(Qt::Key_Tab, Qt::ShiftModifier);
  Shoot(Form.get(), "FloorAreaShiftTabFromTheFirstArea");
  EXPECT_EQ(KeysAt(), "cbbCategory2");
  EXPECT_DOUBLE_EQ(Area(0), 250);
  EXPECT_DOUBLE_EQ(Area(1), 300);
  // Ctrl+Shift+Tab from the last floor, with its area typed.
  Press(Qt::Key_Tab);
  Press(Qt::Key_Down);
  Press(Qt::Key_Down);
  EXPECT_EQ(At(), std::pair(AreaCol(), FloorRow(2)));
  Type("400");
  Press(Qt::Key_Tab, CtrlShift);
  EXPECT_EQ(KeysAt(), "cbbCategory2");
  EXPECT_DOUBLE_EQ(Area(2), 400);
  // A text the area refuses keeps the keys at its cell.
  Press(Qt::Key_Tab);
  Type("abc");
  Press(Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(Boxes.Texts, std::vector<std::string>{"第3行（屋面层）的“建筑面积(㎡)”只能填写数字，请重新输入"});
  EXPECT_EQ(KeysAt(), "dbgFloor");
  EXPECT_EQ(At(), std::pair(AreaCol(), FloorRow(2)));
  Press(Qt::Key_Escape);
  EXPECT_TRUE(Form->isVisible());

  Form->OkClick();
  EXPECT_EQ(Form->result(), QDialog::Accepted);
  EXPECT_EQ(Files->GetRecords(0)->GetAsString("qtyprojcategoryoneid"), "2");
  EXPECT_EQ(Files->GetRecords(0)->GetAsString("qtyprojcategoryid"), "22");
  const double Typed[] = {250, 300, 400};
  for (int I : {0, 1, 2}) EXPECT_DOUBLE_EQ(Floors->GetRecords(I)->GetAsFloat("floorarea"), Typed[I]);

  // A recalculation: nowhere to go. Ctrl+Tab leaves the keys where they
  // are; Shift+Tab from the first area steps back to the last floor's.
  MakeProject();
  ASSERT_TRUE(OpenForTheKeys(false));
  G = Form->dbgFloor;
  Press(Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(KeysAt(), "dbgFloor");
  EXPECT_EQ(At(), std::pair(AreaCol(), FloorRow(0)));
  Press(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(KeysAt(), "dbgFloor");
  EXPECT_EQ(At(), std::pair(AreaCol(), FloorRow(2)));
}

// A category box the user moved to shows that it has the keys: drawn with
// the keys it differs from the same box without them.
TEST_F(FloorAreaTest, ACategoryBoxWithTheKeysShowsIt) {
  NewForm(true);
  ASSERT_TRUE(ShowActive(Form.get()));
  QComboBox* Box = Form->cbbCategory2;
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() && !Box->hasFocus(); }));
  Pump();
  const QImage Without = Box->grab().toImage();
  // The user clicks the box, which opens its list, and closes the list with
  // Escape: the keys stay at the box.
  QTest::mouseClick(Box, Qt::LeftButton, {}, Box->rect().center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return Box->view()->window()->isVisible(); }));
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : Box->view(), Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Box->view()->window()->isVisible(); }));
  // The offscreen platform takes the activation away with the closed list;
  // a window system gives it back to the dialog, whose keys are at the box.
  Pump();
  ASSERT_TRUE(ShowActive(Form.get()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Box->hasFocus(); }));
  Pump();
  EXPECT_TRUE(Box->grab().toImage() != Without) << "the box looks the same with the keys as without";
  EXPECT_EQ(Box->currentText(), "公寓");
}

// The dialog's keys through real events at the focused grid: Escape gives
// up an open edit only, and with no edit open closes the dialog without OK;
// an area cell takes no line break (Ctrl+Enter adds none), and a text with
// one is refused as "abc" is, not stored as an empty area.
TEST_F(FloorAreaTest, EscapeAndLineBreaksInTheGrid) {
  std::vector<std::string> Boxes;
  struct TRestore {
    TMessageBoxPresenter Old;
    ~TRestore() { SetMessageBoxPresenter(Old); }
  } Restore{SetMessageBoxPresenter([&](const TMessageBoxRequest& R) {
    Boxes.push_back(R.Text);
    return IDOK;
  })};
  const std::string Refused = "第2行（标准层）的“建筑面积(㎡)”只能填写数字，请重新输入";
  NewForm();
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  Pump();
  TVelaDBGrid* G = Form->dbgFloor;
  ASSERT_TRUE(ShowFocused(G));

  // Ctrl+Enter and Alt+Enter in an area: no line break, the number stays.
  for (Qt::KeyboardModifier Mod : {Qt::ControlModifier, Qt::AltModifier}) {
    G->FocusCell(AreaCol(), FloorRow(1), true);
    QTest::keyClicks(Typing(G), "12");
    ASSERT_TRUE(G->EditorMode());
    QTest::keyClick(Typing(G), Qt::Key_Return, Mod);
    Pump();
    EXPECT_FALSE(G->InplaceEditor()->IsMultiLine());
    EXPECT_EQ(G->GetEditorText(), "12");
    QTest::keyClick(Typing(G), Qt::Key_Tab);
    Pump();
    EXPECT_TRUE(Boxes.empty());
    EXPECT_DOUBLE_EQ(CopyFloors()->GetRecords(1)->GetAsFloat("floorarea"), 12);
    CopyFloors()->GetRecords(1)->SetAsFloat("floorarea", 0);
  }

  // A line break within what reaches the editor otherwise, or a second
  // one at its end: refused as "abc" is.
  for (const char* Text : {"12\n\n", "\r\n\r\n", "1\n2", "abc"}) {
    SCOPED_TRACE(Text);
    Boxes.clear();
    CopyFloors()->GetRecords(1)->SetAsFloat("floorarea", 5);
    G->FocusCell(AreaCol(), FloorRow(1), true);
    QTest::keyClicks(Typing(G), "9");
    ASSERT_TRUE(G->EditorMode());
    G->SetEditorText(Text);
    QTest::keyClick(Typing(G), Qt::Key_Tab);
    Pump();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0], Refused);
    EXPECT_DOUBLE_EQ(CopyFloors()->GetRecords(1)->GetAsFloat("floorarea"), 5);
    G->CancelEditor();
    Pump();
  }

  // Escape while editing gives up the edit; the dialog stays.
  Boxes.clear();
  G->FocusCell(AreaCol(), FloorRow(2), true);
  QTest::keyClicks(Typing(G), "77");
  ASSERT_TRUE(G->EditorMode());
  QTest::keyClick(Typing(G), Qt::Key_Escape);
  Pump();
  EXPECT_FALSE(G->EditorMode());
  EXPECT_TRUE(Form->isVisible());
  EXPECT_DOUBLE_EQ(CopyFloors()->GetRecords(2)->GetAsFloat("floorarea"), 0);
  // Escape with no edit open closes the dialog without OK.
  const auto FloorsBefore = Records(Floors);
  ASSERT_TRUE(HoldsFocus(G));
  QTest::keyClick(Typing(G), Qt::Key_Escape);
  Pump();
  EXPECT_FALSE(Form->isVisible());
  EXPECT_EQ(Form->result(), QDialog::Rejected);
  EXPECT_EQ(Records(Floors), FloorsBefore);
  EXPECT_TRUE(Boxes.empty());
}

// An area that reaches the cell's editor with one line end at its end, as
// a spreadsheet copies a cell, is the number; a line end alone is no more
// than spaces alone, and empties the cell.
TEST_F(FloorAreaTest, AnAreaWithItsLineEndIsTheNumber) {
  TBoxLog Boxes;
  NewForm();
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  Pump();
  TVelaDBGrid* G = Form->dbgFloor;
  ASSERT_TRUE(ShowFocused(G));
  const struct {
    const char* Text;
    double Area;
  } Cases[] = {{"12\r\n", 12}, {"12\n", 12}, {"12\r", 12}, {"1,000.5\r\n", 1000.5}, {"\r\n", 0}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(QString(C.Text).replace("\r", "CR").replace("\n", "LF").toStdString());
    CopyFloors()->GetRecords(1)->SetAsFloat("floorarea", 5);
    G->FocusCell(AreaCol(), FloorRow(1), true);
    QTest::keyClicks(Typing(G), "9");
    ASSERT_TRUE(G->EditorMode());
    G->SetEditorText(C.Text);
    QTest::keyClick(Typing(G), Qt::Key_Tab);
    Pump();
    EXPECT_TRUE(Boxes.Texts.empty()) << Boxes.Texts[0];
    EXPECT_FALSE(G->EditorMode());
    EXPECT_DOUBLE_EQ(CopyFloors()->GetRecords(1)->GetAsFloat("floorarea"), C.Area);
  }
}

// The whole dialog through Execute: Cancel, Escape and a refused OK leave
// the model and CategoryID alone; an accepted OK answers the level-2 id.
TEST_F(FloorAreaTest, ExecuteRoads) {
  const auto FloorsBefore = Records(Floors), FilesBefore = Records(Files);
  enum { Cancel, Escape, RefusedThenEscape, Ok };
  for (int Road : {Cancel, Escape, RefusedThenEscape, Ok}) {
    SCOPED_TRACE(Road);
    QTimer::singleShot(0, [Road] {
      auto* F = dynamic_cast<TOstraEditFloorAreaForm*>(QApplication::activeModalWidget());
      ASSERT_TRUE(F);
      F->cbbCategory1->setCurrentIndex(1);
      if (Road == Cancel) {
        F->imgCancel->OnClick();
      } else if (Road == Ok) {
        F->FloorModel()->FindTable("Business", "tb_tarnfloor")->GetRecords(0)->SetAsFloat("floorarea", 321);
        F->imgOK->OnClick();
      } else {
        if (Road == RefusedThenEscape) F->imgOK->OnClick();
        QTest::keyClick(F, Qt::Key_Escape);
      }
    });
    std::string CategoryID = "unchanged";
    const bool Answer = TOstraEditFloorAreaForm::Execute(CategoryID, true, TwoCategories());
    EXPECT_EQ(Answer, Road == Ok);
    if (Road != Ok) {
      EXPECT_EQ(CategoryID, "unchanged");
      EXPECT_EQ(Records(Floors), FloorsBefore);
      EXPECT_EQ(Records(Files), FilesBefore);
    } else {
      EXPECT_EQ(CategoryID, "21");
      EXPECT_DOUBLE_EQ(Floors->GetRecords(0)->GetAsFloat("floorarea"), 321);
    }
  }
}

}  // namespace

// A cell's text copied in the grid (Ctrl+C) and pasted with Ctrl+V on an
// area cell nobody is editing is read as the same text pasted into the
// cell's editor: a floor's name that reads as a number only when its commas
// are dropped ("1,00", "12,5") is refused, not stored as 100 or 125, and a
// name that is no number is refused with the cell's own message, not one
// naming the stored field.
TEST_F(FloorAreaTest, AFloorsNamePastedOnAnAreaCellIsReadAsTheEditorReadsIt) {
  const struct {
    const char* Name;
    double Area;  // stored; refused when NAN
  } Cases[] = {{"1,00", NAN}, {"12,5", NAN}, {"首层", NAN}, {"2*3", NAN},
               {"1,000", 1000}, {"３００。５", 300.5}, {" 42 ", 42}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    MakeProject();
    Floors->GetRecords(0)->SetAsString("description", C.Name);
    ASSERT_TRUE(OpenForTheKeys(true));
    TBoxShot Boxes(Form.get(), std::string("FloorNamePastedOnArea-") + std::to_string(&C - Cases));
    TVelaDBGrid* G = Form->dbgFloor;
    auto Click = [&](int Col) {
      const TRect R = G->CellRect(Col, FloorRow(0));
      QTest::mouseClick(G->viewport(), Qt::LeftButton, {}, QPoint((R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2));
      Pump();
    };
    Click(1);
    ASSERT_EQ(G->Col(), 1);
    QTest::keyClick(Keys(), Qt::Key_C, Qt::ControlModifier);
    Click(AreaCol());
    ASSERT_EQ(G->Col(), AreaCol());
    ASSERT_FALSE(G->EditorMode());
    QTest::keyClick(Keys(), Qt::Key_V, Qt::ControlModifier);
    Pump();
    const double Stored = CopyFloors()->GetRecords(0)->GetAsFloat("floorarea");
    if (std::isnan(C.Area)) {
      EXPECT_EQ(Boxes.Texts, std::vector<std::string>{"第1行（" + Trim(C.Name) +
                                                      "）的“建筑面积(㎡)”只能填写数字，请重新输入"});
      EXPECT_EQ(Stored, 0);
    } else {
      EXPECT_TRUE(Boxes.Texts.empty()) << Boxes.Texts.front();
      EXPECT_EQ(Stored, C.Area);
    }
    Form.reset();
  }
}

// A cell of spaces only is an emptied cell, whichever width the spaces are:
// the full-width space a Chinese input method types is trimmed from a
// number as the ASCII one is, and so leaves nothing here either, rather
// than a text the cell refuses as no number.
TEST_F(FloorAreaTest, AnAreaOfSpacesOfEitherWidthIsEmptied) {
  for (TTypingRoad Road : {TTypingRoad::Keys, TTypingRoad::InputMethod, TTypingRoad::Paste}) {
    for (const char16_t* Typed : {u" ", u"\u3000", u"\u3000 \u3000", u"\u00a0"}) {
      SCOPED_TRACE(std::string(TypingRoadName(Road)) + ": [" + QString::fromUtf16(Typed).toStdString() + "]");
      TBoxLog Boxes;
      MakeProject();
      Floors->GetRecords(0)->SetAsFloat("floorarea", 5);
      ASSERT_TRUE(OpenForTheKeys(true));
      QTest::keyClick(Keys(), Qt::Key_F2);
      QTest::keyClick(Keys(), Qt::Key_A, Qt::ControlModifier);
      TypeText(Keys(), Road, QString::fromUtf16(Typed));
      QTest::keyClick(Keys(), Qt::Key_Return);
      Pump();
      EXPECT_TRUE(Boxes.Texts.empty()) << Boxes.Texts.front();
      EXPECT_FALSE(Form->dbgFloor->EditorMode());
      EXPECT_TRUE(CopyFloors()->GetRecords(0)->GetIsNull("floorarea"));
      Form.reset();
    }
  }
}
