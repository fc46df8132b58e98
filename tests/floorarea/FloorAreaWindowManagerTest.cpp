// The floor-area dialog under a window manager, measured on the screen
// through the X server: every dialog of a session opens centred on the main
// window, and its category lists open at their boxes, in the first dialog
// and in the next. Runs only on an X display with a window manager
// (scripts/with-xvfb --wm); skipped elsewhere.
#include <QAbstractItemView>
#include <QComboBox>
#include <QTimer>

#include "FloorAreaFixture.h"
#include "WindowManagerScreen.h"

namespace {

using namespace floorareafixture;
using namespace wmscreen;

class FloorAreaWindowManagerTest : public FloorAreaTest {
protected:
  void SetUp() override {
    App();
    if (QGuiApplication::platformName() != "xcb" || !HasWindowManager())
      GTEST_SKIP() << "needs an X display with a window manager (scripts/with-xvfb --wm)";
    FloorAreaTest::SetUp();
    // The main window as the program has it: borderless, placed by the
    // manager.
    Main = TBaseForm::New<TBaseForm>();
    Main->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    Main->resize(990, 628);
    TBaseForm::SetMainForm(Main.get());
    Main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
    ASSERT_FALSE(SettledScreenRect(Main.get()).isEmpty());
  }
  void TearDown() override {
    TBaseForm::SetMainForm(nullptr);
    Main.reset();
    FloorAreaTest::TearDown();
  }

  // Clicks the box as a user does and checks where its list opens; closes
  // the list with Escape.
  void ListOpensAtItsBox(QComboBox* Box) {
    SCOPED_TRACE(Box->objectName().toStdString());
    QWidget* List = Box->view()->window();
    const QRect Field = ScreenRectOf(Box);
    ASSERT_TRUE(Xdo({"mousemove", QString::number(Field.center().x()), QString::number(Field.center().y()), "click",
                     "1"}));
    ASSERT_TRUE(WaitForShown(List));
    const QRect Shown = SettledScreenRect(List);
    // The style opens the list over the box, its chosen entry on the box,
    // or right under it: either way the list touches the box's row.
    EXPECT_LE(std::abs(Shown.left() - Field.left()), 2)
        << "list at " << Shown.x() << "," << Shown.y() << ", box at " << Field.x() << "," << Field.y();
    EXPECT_TRUE(Shown.top() <= Field.bottom() + 2 && Shown.bottom() >= Field.top())
        << "list at " << Shown.x() << "," << Shown.y() << " " << Shown.width() << "x" << Shown.height() << ", box at "
        << Field.x() << "," << Field.y() << " " << Field.width() << "x" << Field.height();
    ShootScreen(ShotName + "-" + Box->objectName().toStdString());
    Xdo({"key", "Escape"});
    EXPECT_TRUE(QTest::qWaitFor([List] { return !List->isVisible(); }));
    // The box keeps the keys, and shows it.
    EXPECT_TRUE(QTest::qWaitFor([Box] { return Box->hasFocus(); }));
    ShootScreen(ShotName + "-" + Box->objectName().toStdString() + "-closed");
  }
  // Runs Checks once the dialog is shown modally, then closes the dialog
  // however they end.
  void WhileShown(const std::function<void()>& Checks) {
    bool Seen = false;
    QTimer::singleShot(0, [&] {
      Seen = true;
      struct TClose {
        TOstraEditFloorAreaForm* Dialog;
        ~TClose() { Dialog->reject(); }
      } Close{Form.get()};
      Checks();
    });
    Form->exec();
    EXPECT_TRUE(Seen);
  }
  static bool WaitForShown(QWidget* W) {
    return QTest::qWaitFor([W] { return W->isVisible(); }) && QTest::qWaitForWindowExposed(W);
  }

  std::unique_ptr<TBaseForm> Main;
  std::string ShotName;
};

}  // namespace

// The first and the second dialog of a session open centred on the main
// window, and their category lists open at the boxes.
TEST_F(FloorAreaWindowManagerTest, DialogsOpenCentredAndTheirListsAtTheBoxes) {
  for (int Nth : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "dialog " << Nth);
    ShotName = "floorarea-dialog" + std::to_string(Nth);
    NewForm(true);
    WhileShown([&] {
      ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
      const QRect Dialog = SettledScreenRect(Form.get());
      const QRect Around = SettledScreenRect(Main.get());
      EXPECT_LE(CentreDistance(Dialog, Around), 1)
          << "dialog at " << Dialog.x() << "," << Dialog.y() << ", main window at " << Around.x() << ","
          << Around.y();
      EXPECT_PRED_FORMAT2(SameRect, Form->geometry(), Dialog);
      ListOpensAtItsBox(Form->cbbCategory1);
      ListOpensAtItsBox(Form->cbbCategory2);
    });
    Form.reset();
  }
}

// Areas typed at the keyboard through the X server, as the user types them
// into a dialog the manager has activated: a number and Enter, three times,
// fill the three floors in turn, at once or after a click on the first
// floor's area, and the category stays as it was.
TEST_F(FloorAreaWindowManagerTest, AreasTypedWithEnterFillTheFloorsInTurn) {
  for (bool ClickFirst : {false, true}) {
    SCOPED_TRACE(ClickFirst ? "after a click on the first area" : "typed at once");
    MakeProject();
    NewForm(true);
    WhileShown([&] {
      ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
      TVelaDBGrid* G = Form->dbgFloor;
      if (ClickFirst) {
        const TRect Cell = G->CellRect(AreaCol(), FloorRow(0));
        const QPoint At = ScreenRectOf(G->viewport()).topLeft() +
                          QPoint((Cell.Left + Cell.Right) / 2, (Cell.Top + Cell.Bottom) / 2);
        ASSERT_TRUE(Xdo({"mousemove", QString::number(At.x()), QString::number(At.y()), "click", "1"}));
      } else {
        SettledScreenRect(Form.get());
        ShootScreen("floorarea-opened");
      }
      ASSERT_TRUE(QTest::qWaitFor([G] { return HoldsFocus(G); }));
      for (const char* Typed : {"100", "200", "300"}) {
        const int Row = G->Row();
        ASSERT_TRUE(Xdo({"type", "--delay", "20", Typed}));
        ASSERT_TRUE(Xdo({"key", "Return"}));
        ASSERT_TRUE(QTest::qWaitFor([&] {
          return !G->EditorMode() && CopyFloors()->GetRecords(Row - FloorRow(0))->GetAsFloat("floorarea") != 0;
        })) << Typed;
      }
      EXPECT_DOUBLE_EQ(CopyFloors()->GetRecords(0)->GetAsFloat("floorarea"), 100);
      EXPECT_DOUBLE_EQ(CopyFloors()->GetRecords(1)->GetAsFloat("floorarea"), 200);
      EXPECT_DOUBLE_EQ(CopyFloors()->GetRecords(2)->GetAsFloat("floorarea"), 300);
      EXPECT_EQ(G->Row(), FloorRow(2));
      EXPECT_EQ(Form->cbbCategory1->currentText().toStdString(), "居住建筑");
      EXPECT_EQ(Form->cbbCategory2->currentText().toStdString(), "公寓");
      if (ClickFirst) ShootScreen("floorarea-typed-with-enter");
    });
    Form.reset();
  }
}
