// The dialog's faces, saved as pictures when OSTRA_SCREENSHOT_DIR
// names a folder (run under Xvfb for a person to look at).
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QTranslator>
#include <functional>

#include "FloorAreaFixture.h"
#include "TypingRoads.h"
#include "OstraTranslations.h"
#include "VelaMsgBox.h"
#include "VelaMsgBoxQt.h"

namespace {

using namespace floorareafixture;

TEST_F(FloorAreaTest, ScreensOfImportRecalculationAndTheAreaHints) {
  // Import: categories chosen, an editor open on an area.
  NewForm(true);
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  Form->cbbCategory1->setCurrentIndex(1);
  Form->cbbCategory2->setCurrentIndex(1);
  TVelaDBGrid* G = Form->dbgFloor;
  ASSERT_TRUE(ShowFocused(G));
  G->FocusCell(AreaCol(), FloorRow(0), true);
  QTest::keyClicks(Typing(G), "1250.5");
  QTest::keyClick(Typing(G), Qt::Key_Return);
  G->FocusCell(AreaCol(), FloorRow(1), true);
  QTest::keyClicks(Typing(G), "980.25");
  ASSERT_TRUE(G->EditorMode());
  EXPECT_EQ(Form->cbbCategory2->currentText(), "商业");
  std::string T;
  G->GetCellText(AreaCol(), T, FloorRow(0));
  EXPECT_EQ(T, "1250.50");
  Shoot(Form.get(), "FloorAreaImport");

  // Recalculation: both boxes disabled with the model's choice.
  NewForm(false);
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  EXPECT_FALSE(Form->cbbCategory1->isEnabled());
  EXPECT_EQ(Form->cbbCategory2->currentText(), "公寓");
  Shoot(Form.get(), "FloorAreaRecalculation");

  // OK over floors without areas.
  NewForm(true);
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  QTest::mouseClick(Form->imgOK, Qt::LeftButton, {}, QPoint(40, 15));
  EXPECT_EQ(Form->lblEmptyAreaHint->text(), "建筑面积不能为空");
  EXPECT_TRUE(Form->isVisible());
  Shoot(Form.get(), "FloorAreaEmptyHint");

  // A negative area, named by its floor: a hint of one line, and one of
  // two.
  SetCopyArea(1, 100);
  SetCopyArea(0, -5);
  QTest::mouseClick(Form->imgOK, Qt::LeftButton, {}, QPoint(40, 15));
  EXPECT_EQ(Form->lblEmptyAreaHint->text(), "第1行（首层）的建筑面积不能为负数");
  Shoot(Form.get(), "FloorAreaNegativeHint");
  CopyFloors()->GetRecords(0)->SetAsString("description", "地下车库设备夹层");
  QTest::mouseClick(Form->imgOK, Qt::LeftButton, {}, QPoint(40, 15));
  EXPECT_EQ(Form->lblEmptyAreaHint->text(), "第1行（地下车库设备夹层）的建筑面积不能为负数");
  Shoot(Form.get(), "FloorAreaNegativeHintOfTwoLines");

  // Areas typed in full-width digits, as a Chinese input method in
  // full-width mode commits them, the last one negative.
  MakeProject();
  ASSERT_TRUE(OpenForTheKeys(true));
  for (const char16_t* Typed : {u"１２５０．５", u"９８０", u"－５"}) {
    TypeText(Keys(), TTypingRoad::InputMethod, QString::fromUtf16(Typed));
    QTest::keyClick(Keys(), Qt::Key_Return);
  }
  QTest::mouseClick(Form->imgOK, Qt::LeftButton, {}, QPoint(40, 15));
  EXPECT_EQ(Form->lblEmptyAreaHint->text(), "第3行（屋面层）的建筑面积不能为负数");
  Shoot(Form.get(), "FloorAreaFullWidthAreas");

  // Areas that pass one by one and sum past any building's.
  MakeProject();
  ASSERT_TRUE(OpenForTheKeys(true));
  for (const char16_t* Typed : {u"１００，０００，０００", u"50000000。5", u"1"}) {
    TypeText(Keys(), TTypingRoad::InputMethod, QString::fromUtf16(Typed));
    QTest::keyClick(Keys(), Qt::Key_Return);
  }
  QTest::mouseClick(Form->imgOK, Qt::LeftButton, {}, QPoint(40, 15));
  EXPECT_EQ(Form->lblEmptyAreaHint->text(), "建筑面积合计不能大于100000000");
  Shoot(Form.get(), "FloorAreaSumPastTheBound");
}

// The refusals of a typed area in the program's own message boxes over the
// dialog, in the program's words, for a person to look at: runs when
// OSTRA_SCREENSHOT_DIR names a folder, normally under Xvfb with a window
// manager. After each, the dialog with the refused text selected.
TEST_F(FloorAreaTest, ScreensOfTheRefusedCells) {
  const char* Dir = std::getenv("OSTRA_SCREENSHOT_DIR");
  if (!Dir || !*Dir) GTEST_SKIP() << "OSTRA_SCREENSHOT_DIR not set";
  QTranslator* Words = InstallQtTranslations();
  const TMessageBoxPresenter Old = SetMessageBoxPresenter(ShowQtMessageBox);
  // Each box, once shown, is pictured with the dialog under it and closed.
  struct TBoxWatch : QObject {
    std::function<void(QMessageBox*)> Shown;
    TBoxWatch() { QApplication::instance()->installEventFilter(this); }
    ~TBoxWatch() override { QApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* Watched, QEvent* Event) override {
      if (auto* Box = qobject_cast<QMessageBox*>(Watched); Box && Event->type() == QEvent::Show) Shown(Box);
      return false;
    }
  } Watch;
  std::string Name;
  Watch.Shown = [&](QMessageBox* Box) {
    QTimer::singleShot(0, Box, [Box, Shot = Name, this, Dir] {
      if (!QTest::qWaitForWindowExposed(Box)) return;
      QTest::qWait(500);
      const QRect Area = Form->frameGeometry().united(Box->frameGeometry()).adjusted(-10, -10, 10, 10);
      QGuiApplication::primaryScreen()->grabWindow(0, Area.x(), Area.y(), Area.width(), Area.height())
          .save(QString::fromStdString(std::string(Dir) + "/" + Shot + ".png"));
      Box->close();
    });
  };
  ASSERT_TRUE(OpenForTheKeys(true));
  for (const auto& [Shot, Typed] : {std::pair<const char*, const char16_t*>{"FloorAreaCellNoNumber", u"1２，5"},
                                    {"FloorAreaCellPastTheBound", u"1000000000"}}) {
    Name = Shot;
    TypeText(Keys(), TTypingRoad::InputMethod, QString::fromUtf16(Typed));
    QTest::keyClick(Keys(), Qt::Key_Return);
    Pump();
    ASSERT_TRUE(Form->dbgFloor->EditorMode());
    Shoot(Form.get(), std::string(Shot) + "Selected");
    QTest::keyClick(Keys(), Qt::Key_Escape);
    Pump();
  }
  SetMessageBoxPresenter(Old);
  // The other tests see Qt's own words.
  if (Words) QCoreApplication::removeTranslator(Words);
  delete Words;
}

}  // namespace
