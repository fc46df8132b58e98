#include "OstraEditProjInfoForm.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QTranslator>
#include <filesystem>

#include "BoxPasteRoads.h"
#include "BoxShot.h"
#include "BrantAction.h"
#include "DataCommon.h"
#include "OstraTranslations.h"
#include "ShellFixture.h"
#include "TestServer.h"
#include "TypingRoads.h"
#include "VelaClipboardQt.h"
#include "VelaEngineUtils.h"
#include "VelaMsgBoxQt.h"
#include "WindowWaits.h"

namespace {

using namespace shellfixture;

// Three levels: building (1) with housing (11) and offices (12); housing
// has two level-3 entries; industry (2) has no children.
const char* const kCategories = R"([
  {"level":1,"categorycode1":"1","categorycode2":"","categorycode3":"","categoryname":"民用建筑"},
  {"level":1,"categorycode1":"2","categorycode2":"","categorycode3":"","categoryname":"工业建筑"},
  {"level":2,"categorycode1":"1","categorycode2":"11","categorycode3":"","categoryname":"住宅"},
  {"level":2,"categorycode1":"1","categorycode2":"12","categorycode3":"","categoryname":"办公"},
  {"level":2,"categorycode1":"10","categorycode2":"101","categorycode3":"","categoryname":"不属于1"},
  {"level":3,"categorycode1":"1","categorycode2":"11","categorycode3":"111","categoryname":"高层住宅"},
  {"level":3,"categorycode1":"1","categorycode2":"11","categorycode3":"112","categoryname":"多层住宅"},
  {"level":4,"categorycode1":"1","categorycode2":"11","categorycode3":"1111","categoryname":"层级外"},
  {"level":"2","categorycode1":"1","categorycode2":"13","categoryname":"文字层级"}
])";

// Calls Seen with every event of the program while it lives.
class TEventWatch : public QObject {
public:
  explicit TEventWatch(std::function<void(QObject*, QEvent*)> Seen) : FSeen(std::move(Seen)) {
    QApplication::instance()->installEventFilter(this);
  }
  ~TEventWatch() override { QApplication::instance()->removeEventFilter(this); }

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    FSeen(Watched, Event);
    return false;
  }

private:
  std::function<void(QObject*, QEvent*)> FSeen;
};

QStringList Items(QComboBox* Box) {
  QStringList L;
  for (int I = 0; I < Box->count(); ++I) L << Box->itemText(I);
  return L;
}

// The shipped local database and template model, copied into a program
// folder of the test's own; the indicator server answers the categories.
class EditProjInfoFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    OpenShippedPictures();
    std::string Shipped = std::string(OSTRA_FILES_ZIP);
    Shipped = Shipped.substr(0, Shipped.size() - std::string("Files.zip").size());
    std::filesystem::copy_file(Shipped + "SableFiles/SableToOstra.db3", Dir / "SableToOstra.db3");
    std::filesystem::copy_file(Shipped + "SableFiles/IndexCalc.Vela", Dir / "IndexCalc.Vela");
    setenv("VelaEngine", OSTRA_ENGINE_LIBRARY, 1);
    Model = OpenSableModel(Dir / "IndexCalc.Vela");
    Connection = std::make_unique<TOstraConnection>(Dir / "SableToOstra.db3");
    Server.Start();
    BrantServerURL = Server.BaseURL() + "/brant/";
    Server.Script("GET", "/brant/api/ndb!categorylist.do", {200, kCategories});
    UpdateUserInfo([](TUserInfo& U) { U.TenantID = "T-7"; });
  }
  void TearDown() override {
    Connection.reset();
    Model = nullptr;
    TVelaEngine::Done();
    unsetenv("VelaEngine");
    BrantServerURL.clear();
    SetUserInfo(TUserInfo());
    ClosePictureArchive();
  }
  void AddRow(const std::string& Name, double Area, double Og, double Ug, double Total = 5000000) {
    TOstraQuery(*Connection, "delete from ProjectInfo").Execute();
    TOstraQuery Q(*Connection,
                  "insert into ProjectInfo (ProjectInfoID, ProjectName, province, city, floorarea, ogfloorarea, "
                  "ugfloorarea, TotalPrice) values ('P-1', ?, '上海', '浦东', ?, ?, ?, ?)");
    Q.BindText(1, Name);
    Q.BindFloat(2, Area);
    Q.BindFloat(3, Og);
    Q.BindFloat(4, Ug);
    Q.BindFloat(5, Total);
    Q.Execute();
  }
  std::unique_ptr<TOstraEditProjInfoForm> NewForm() {
    auto Form = TBaseForm::New<TOstraEditProjInfoForm>(*Connection, Model);
    Form->Initialize();
    return Form;
  }
  Ref<IVelaTable> SingleProj() { return Model->FindTable("BusinessDB", "tb_mcisingleproj"); }
  // The three areas of the ProjectInfo row.
  std::vector<double> StoredAreas() {
    TOstraQuery Q(*Connection, "select floorarea, ogfloorarea, ugfloorarea from ProjectInfo");
    Q.Open();
    if (!Q.Next()) return {};
    return {Q.AsFloat("floorarea"), Q.AsFloat("ogfloorarea"), Q.AsFloat("ugfloorarea")};
  }
  static std::vector<std::string> Texts(const TOstraEditProjInfoForm* Form) {
    return {Form->edtArea->text().toStdString(), Form->edtOgArea->text().toStdString(),
            Form->edtUgArea->text().toStdString()};
  }
  // The user's click on 确定.
  static void ClickOk(TOstraEditProjInfoForm* Form) {
    QTest::mouseClick(Form->imgOK, Qt::LeftButton, {}, QPoint(40, 15));
    QCoreApplication::processEvents();
  }
  TTempDir Dir;
  Ref<IVelaModel> Model;
  std::unique_ptr<TOstraConnection> Connection;
  TTestServer Server;
};

}  // namespace

TEST_F(EditProjInfoFormTest, ControlsStandAtTheirDesignPlaces) {
  auto Form = NewForm();
  EXPECT_EQ(Form->size(), QSize(406, 373));
  struct {
    QWidget* Control;
    QRect Geometry;
  } Cases[] = {{Form->imgBackground, {0, 31, 403, 290}}, {Form->edtProjName, {82, 100, 294, 28}},
               {Form->edtArea, {218, 224, 184, 28}},      {Form->edtOgArea, {217, 251, 185, 28}},
               {Form->edtUgArea, {217, 278, 183, 28}},    {Form->imgOK, {207, 333, 80, 30}},
               {Form->imgCancel, {309, 333, 80, 30}}};
  for (const auto& C : Cases) EXPECT_EQ(C.Control->geometry(), C.Geometry) << C.Control->objectName().toStdString();
  EXPECT_EQ(Form->cbbCategory1->geometry().topLeft(), QPoint(82, 158));
  EXPECT_EQ(Form->cbbCategory1->width(), 95);
  EXPECT_EQ(Form->cbbCategory2->geometry().topLeft(), QPoint(179, 158));
  EXPECT_EQ(Form->cbbCategory2->width(), 102);
  EXPECT_EQ(Form->cbbCategory3->geometry().topLeft(), QPoint(286, 158));
  EXPECT_EQ(Form->cbbCategory3->width(), 111);
  EXPECT_EQ(Form->cbbCategory1->maxVisibleItems(), 30);
  EXPECT_EQ(Form->imgBotton->geometry().topLeft(), QPoint(0, 321));
  EXPECT_FALSE(Form->imgBackground->Picture().IsEmpty()) << "the background kept with the form";
  EXPECT_EQ(Form->GetPictureName(Form->imTitle), "SableTitle.png");
  EXPECT_EQ(Form->GetPictureName(Form->imgBotton), "BottonBg.png");
  EXPECT_EQ(Form->GetPictureName(Form->imgOK), "Confirm_Enter.png");
  EXPECT_EQ(Form->GetPictureName(Form->imgCancel), "Cancel_Enter.png");
  EXPECT_TRUE(Form->imMaximize->isHidden());
}

TEST_F(EditProjInfoFormTest, AreasLinkTotalAboveGroundAndUnderground) {
  AddRow("工程甲", 1000, 700, 200);
  auto Form = NewForm();
  EXPECT_EQ(Form->edtProjName->text(), "工程甲");
  EXPECT_EQ(Form->edtArea->text(), "1000.00");
  EXPECT_EQ(Form->edtOgArea->text(), "800.00") << "the stored above-ground area is not kept";
  EXPECT_EQ(Form->edtUgArea->text(), "200.00");

  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  Form->edtArea->selectAll();
  QTest::keyClicks(Form->edtArea, "1500");
  EXPECT_EQ(Form->edtOgArea->text(), "1300.00");
  // A letter stays where it was typed, for OK to refuse; meanwhile its
  // partner shows no number.
  Form->edtUgArea->selectAll();
  QTest::keyClicks(Form->edtUgArea, "x");
  EXPECT_EQ(Form->edtUgArea->text(), "x");
  EXPECT_EQ(Form->edtOgArea->text(), "");
  Form->edtUgArea->selectAll();
  QTest::keyClicks(Form->edtUgArea, "-5");
  EXPECT_EQ(Form->edtOgArea->text(), "1505.00") << "a negative area links as any other; OK refuses it";
  Form->edtOgArea->selectAll();
  QTest::keyClicks(Form->edtOgArea, "1000");
  EXPECT_EQ(Form->edtUgArea->text(), "500.00");
}

// The area boxes let every key through: from the box the dialog opens at,
// Tab and Shift+Tab move on
// and back, Ctrl+A selects, Ctrl+C, Ctrl+X and Ctrl+V copy, cut and paste,
// Ctrl+Z undoes, each change linked to its partner box as typing is, and
// Escape closes the dialog from an area box.
TEST_F(EditProjInfoFormTest, AreaBoxesLetTheKeysThatMoveSelectEditAndCloseThrough) {
  AddRow("工程甲", 1000, 700, 200);
  auto Form = NewForm();
  ASSERT_TRUE(ShowActive(Form.get()));
  ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::focusWidget() != nullptr; }));
  const auto Keys = [] { return QApplication::focusWidget(); };
  const auto Press = [&](Qt::Key K, Qt::KeyboardModifiers Mod = {}) {
    QTest::keyClick(Keys(), K, Mod);
    QCoreApplication::processEvents();
  };
  const auto KeysAt = [] { return QApplication::focusWidget()->objectName().toStdString(); };
  const auto Texts = [&] {
    return std::vector<std::string>{Form->edtArea->text().toStdString(), Form->edtOgArea->text().toStdString(),
                                    Form->edtUgArea->text().toStdString()};
  };
  EXPECT_EQ(KeysAt(), "edtProjName");
  // Past the name and the three category boxes to the total area.
  for (int I = 0; I < 4; ++I) Press(Qt::Key_Tab);
  ASSERT_EQ(KeysAt(), "edtArea");
  Press(Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(Keys(), "700");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"700", "500.00", "200.00"}));
  // Copied from the above-ground box, pasted over the underground one.
  Press(Qt::Key_Tab);
  ASSERT_EQ(KeysAt(), "edtOgArea");
  Press(Qt::Key_A, Qt::ControlModifier);
  Press(Qt::Key_C, Qt::ControlModifier);
  Press(Qt::Key_Tab);
  ASSERT_EQ(KeysAt(), "edtUgArea");
  Press(Qt::Key_A, Qt::ControlModifier);
  Press(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"700", "200.00", "500.00"}));
  Press(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"700", "500.00", "200.00"}));
  // Cut from the total: the box empties, and its partner with it.
  Press(Qt::Key_Tab, Qt::ShiftModifier);
  Press(Qt::Key_Tab, Qt::ShiftModifier);
  ASSERT_EQ(KeysAt(), "edtArea");
  Press(Qt::Key_A, Qt::ControlModifier);
  Press(Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"", "", "200.00"}));
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "700");
  Press(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"700", "500.00", "200.00"}));
  Press(Qt::Key_Escape);
  EXPECT_FALSE(Form->isVisible());
  EXPECT_EQ(Form->result(), QDialog::Rejected);
}

TEST_F(EditProjInfoFormTest, NoRowShowsZerosAndSavesWithoutUpdating) {
  auto Form = NewForm();
  EXPECT_EQ(Form->edtArea->text(), "0.00");
  EXPECT_EQ(Form->edtOgArea->text(), "0.00");
  EXPECT_EQ(Form->edtUgArea->text(), "0.00");
  Form->edtProjName->setText("新工程");
  Form->Save();
  ASSERT_EQ(SingleProj()->GetRecordCount(), 1);
  Ref<IVelaRecord> R = SingleProj()->GetRecords(0);
  EXPECT_EQ(R->GetAsString("province"), "");
  EXPECT_EQ(R->GetAsFloat("unitprice"), 0);
}

TEST_F(EditProjInfoFormTest, CategoryCascadeAndTheSavedCodes) {
  AddRow("it's \"quoted\"; --", 0.0002, 0, 0, 10);
  auto Form = NewForm();
  EXPECT_EQ(Items(Form->cbbCategory1), QStringList({"民用建筑", "工业建筑"}));
  EXPECT_EQ(Items(Form->cbbCategory2), QStringList({"住宅", "办公"}));
  EXPECT_EQ(Items(Form->cbbCategory3), QStringList({"高层住宅", "多层住宅"}));
  Form->cbbCategory3->setCurrentIndex(1);
  Shoot(Form.get(), "projinfo");
  Form->edtArea->setText("0.0002");
  Form->Save();
  Ref<IVelaRecord> R = SingleProj()->GetRecords(0);
  EXPECT_EQ(R->GetAsString("categorycode1"), "1");
  EXPECT_EQ(R->GetAsString("categorycode2"), "11");
  EXPECT_EQ(R->GetAsString("categorycode3"), "112");
  EXPECT_EQ(R->GetAsString("tenantid"), "T-7");
  EXPECT_EQ(R->GetAsString("name"), "it's \"quoted\"; --");
  EXPECT_EQ(R->GetAsString("province"), "上海");
  EXPECT_EQ(R->GetAsString("city"), "浦东");
  EXPECT_DOUBLE_EQ(R->GetAsFloat("unitprice"), 10 / 0.0002);
  EXPECT_EQ(R->GetAsString("createdate").substr(4, 1), "-");
  TOstraQuery Q(*Connection, "select ProjectName, floorarea from ProjectInfo");
  Q.Open();
  ASSERT_TRUE(Q.Next());
  EXPECT_EQ(Q.AsText("ProjectName"), "it's \"quoted\"; --");
  EXPECT_EQ(Q.AsFloat("floorarea"), 0.0002);

  // A level 1 without children empties both lower boxes; code 1 stands in.
  Form->cbbCategory1->setCurrentIndex(1);
  Form->edtArea->setText("0.0001");
  EXPECT_EQ(Form->cbbCategory2->count(), 0);
  EXPECT_EQ(Form->cbbCategory3->count(), 0);
  Form->Save();
  R = SingleProj()->GetRecords(1);
  EXPECT_EQ(R->GetAsString("categorycode2"), "2");
  EXPECT_EQ(R->GetAsString("categorycode3"), "2");
  EXPECT_EQ(R->GetAsFloat("unitprice"), 0) << "0.0001 is no area";
}

TEST_F(EditProjInfoFormTest, UnreadableCategoriesLeaveTheBoxesEmpty) {
  for (const char* Body : {"not json", "{\"level\":1}", ""}) {
    Server.Script("GET", "/brant/api/ndb!categorylist.do", {200, Body});
    auto Form = NewForm();
    EXPECT_EQ(Form->cbbCategory1->count(), 0) << Body;
    EXPECT_EQ(Form->cbbCategory2->count(), 0) << Body;
    Form->Save();
  }
  Server.Script("GET", "/brant/api/ndb!categorylist.do", {500, kCategories});
  auto Form = NewForm();
  EXPECT_EQ(Form->cbbCategory1->count(), 0);
}

// Lower levels whose codes or names are no text (a number, null, a list):
// the entries are shown as far as they can be read, chosen by the keys as
// any other, and refused at OK for their missing code, never read as text
// they are not (which threw in the middle of filling the boxes).
TEST_F(EditProjInfoFormTest, LowerLevelsWithCodesOrNamesThatAreNoTextAreRefusedForTheirCode) {
  Server.Script("GET", "/brant/api/ndb!categorylist.do", {200, R"([
    {"level":1,"categorycode1":"1","categoryname":"民用建筑"},
    {"level":1,"categorycode1":"2","categoryname":"工业建筑"},
    {"level":2,"categorycode1":"1","categorycode2":11,"categorycode3":null,"categoryname":"住宅"},
    {"level":2,"categorycode1":"1","categorycode2":"12","categoryname":null},
    {"level":2,"categorycode1":"2","categorycode2":"21","categorycode3":[],"categoryname":["厂房"]},
    {"level":3,"categorycode1":2,"categorycode2":"21","categorycode3":211,"categoryname":{"a":1}}
  ])"});
  AddRow("工程甲", 1000, 800, 200);
  struct {
    int Level1;
    QStringList Level2, Level3;
    const char* Hint;
  } const Cases[] = {{0, {"住宅", ""}, {}, "二级类别“住宅”缺少类别编码，请选择其他二级类别"},
                     {1, {""}, {""}, "第1个三级类别缺少类别编码，请选择其他三级类别"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Level1);
    std::unique_ptr<TOstraEditProjInfoForm> Form;
    ASSERT_NO_THROW(Form = NewForm());
    ASSERT_TRUE(ShowActive(Form.get()));
    // From the name box to the first category box, as the user goes.
    QTest::mouseClick(Form->edtProjName, Qt::LeftButton, {}, Form->edtProjName->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form->edtProjName->hasFocus(); }));
    QTest::keyClick(Form->edtProjName, Qt::Key_Tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form->cbbCategory1->hasFocus(); }));
    for (int I = 0; I < C.Level1; ++I) QTest::keyClick(Form->cbbCategory1, Qt::Key_Down);
    ASSERT_EQ(Form->cbbCategory1->currentIndex(), C.Level1);
    EXPECT_EQ(Items(Form->cbbCategory2), C.Level2);
    EXPECT_EQ(Items(Form->cbbCategory3), C.Level3);
    Shoot(Form.get(), "ProjInfoLowerCategoriesWithoutText-" + std::to_string(C.Level1));
    TBoxLog Hints;
    ClickOk(Form.get());
    EXPECT_EQ(Hints.Texts, std::vector<std::string>{C.Hint});
    EXPECT_NE(Form->result(), QDialog::Accepted);
  }
}

TEST_F(EditProjInfoFormTest, OkChecksNameAndAreasInOrder) {
  AddRow("甲", 100, 60, 40);
  struct {
    const char* Name;
    const char* Area;
    const char* Og;
    const char* Ug;
    const char* Hint;
  } Cases[] = {{"", "1", "1", "1", "工程名称不能为空"},
               {"甲", " ", "1", "1", "总建筑面积只能填写数字，请重新输入"},
               {"甲", "1", "1e", "1", "地上建筑面积只能填写数字，请重新输入"},
               {"甲", "1", "1", "--1", "地下建筑面积只能填写数字，请重新输入"},
               {"甲", "1", "1", "１ａ", "地下建筑面积只能填写数字，请重新输入"},
               {"甲", "-1", "x", "2", "总建筑面积不能为负数，请重新输入"},
               {"甲", "1", "-0.01", "x", "地上建筑面积不能为负数，请重新输入"},
               {"甲", "1", "2", "－１", "地下建筑面积不能为负数，请重新输入"}};
  for (const auto& C : Cases) {
    TBoxLog Boxes;
    auto Form = NewForm();
    Form->show();
    Form->edtProjName->setText(C.Name);
    // The underground box may still be armed from loading: its change would
    // recompute the above-ground box, so that one is written last.
    Form->edtArea->setText(C.Area);
    Form->edtUgArea->setText(C.Ug);
    Form->edtOgArea->setText(C.Og);
    Form->OkClick();
    EXPECT_EQ(Boxes.Texts, std::vector<std::string>{C.Hint});
    EXPECT_TRUE(Form->isVisible());
  }
  // Through Execute: OK saves, Cancel does not.
  QTimer::singleShot(0, [] {
    auto* Form = dynamic_cast<TOstraEditProjInfoForm*>(QApplication::activeModalWidget());
    ASSERT_NE(Form, nullptr);
    QTest::mouseClick(Form->imgOK, Qt::LeftButton, {}, QPoint(5, 5));
  });
  EXPECT_TRUE(TOstraEditProjInfoForm::Execute(*Connection, Model));
  EXPECT_EQ(SingleProj()->GetRecordCount(), 1);
  QTimer::singleShot(0, [] {
    auto* Form = dynamic_cast<TOstraEditProjInfoForm*>(QApplication::activeModalWidget());
    ASSERT_NE(Form, nullptr);
    QTest::keyClick(Form->edtProjName, Qt::Key_Escape);
  });
  EXPECT_FALSE(TOstraEditProjInfoForm::Execute(*Connection, Model));
  EXPECT_EQ(SingleProj()->GetRecordCount(), 1);
}

// A negative area, whether typed or computed by the linking, is refused at
// OK naming the box that shows it; the dialog stays with the user's typing
// and the keys at that box, its text selected, so that the correction typed
// there replaces it ("-200.00" then "3" is no "-200.003"), and the next OK
// saves it.
TEST_F(EditProjInfoFormTest, NegativeAreasAreRefusedAtOkNamingTheirBox) {
  struct {
    const char* Name;
    int Box;                          // typed over: 0 total, 1 above ground, 2 underground
    const char* Typed;
    bool Backspace;                   // then one Backspace
    std::vector<std::string> Shown;   // the boxes when OK is clicked
    const char* Hint;
    int Named;                        // the box the hint names
    const char* Correction;           // typed there
    std::vector<double> Saved;
  } const Cases[] = {
      {"above ground over the total", 1, "1200", false, {"1000.00", "1200", "-200.00"},
       "地下建筑面积不能为负数，请重新输入", 2, "300", {1000, 700, 300}},
      {"a Backspace on the total", 0, "1500", true, {"150", "-50.00", "200.00"},
       "地上建筑面积不能为负数，请重新输入", 1, "100", {150, 100, 50}},
      {"a negative underground area typed", 2, "-1", false, {"1000.00", "1001.00", "-1"},
       "地下建筑面积不能为负数，请重新输入", 2, "0", {1000, 1000, 0}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    AddRow("工程甲", 1000, 800, 200);
    auto Form = NewForm();
    ASSERT_TRUE(ShowActive(Form.get()));
    QLineEdit* Boxes[] = {Form->edtArea, Form->edtOgArea, Form->edtUgArea};
    SelectAllOf(Boxes[C.Box]);
    QTest::keyClicks(QApplication::focusWidget(), C.Typed);
    if (C.Backspace) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    ASSERT_EQ(Texts(Form.get()), C.Shown);
    {
      TBoxLog Hints;
      ClickOk(Form.get());
      EXPECT_EQ(Hints.Texts, std::vector<std::string>{C.Hint});
    }
    EXPECT_TRUE(Form->isVisible());
    EXPECT_NE(Form->result(), QDialog::Accepted);
    EXPECT_EQ(Texts(Form.get()), C.Shown);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == Boxes[C.Named]; }))
        << "the keys are at "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");

    // The correction, typed where the keys are.
    QTest::keyClicks(QApplication::focusWidget(), C.Correction);
    TBoxLog Hints;
    ClickOk(Form.get());
    EXPECT_TRUE(Hints.Texts.empty()) << Hints.Texts.front();
    ASSERT_EQ(Form->result(), QDialog::Accepted);
    Form->Save();
    EXPECT_EQ(StoredAreas(), C.Saved);
  }
}

// Full-width digits, point and minus, as a Chinese input method types them
// in full-width mode, count as the number they show, by key presses and by
// input-method commits alike: the partner box is computed from them, OK
// refuses a full-width negative and takes the rest, and the areas saved are
// the ones typed.
TEST_F(EditProjInfoFormTest, FullWidthNumbersCountAsTheDigitsTheyShow) {
  for (TTypingRoad Road : {TTypingRoad::Keys, TTypingRoad::InputMethod}) {
    SCOPED_TRACE(TypingRoadName(Road));
    AddRow("工程甲", 1000, 800, 200);
    auto Form = NewForm();
    ASSERT_TRUE(ShowActive(Form.get()));
    QLineEdit* Boxes[] = {Form->edtArea, Form->edtOgArea, Form->edtUgArea};
    struct TRound {
      int Box;
      const char16_t* Typed;
      std::vector<std::string> Shown;
    };
    const auto Type = [&](const std::vector<TRound>& Rounds) {
      for (const auto& R : Rounds) {
        SelectAllOf(Boxes[R.Box]);
        TypeText(QApplication::focusWidget(), Road, QString::fromUtf16(R.Typed));
        EXPECT_EQ(Texts(Form.get()), R.Shown) << QString::fromUtf16(R.Typed).toStdString();
      }
    };
    Type({{0, u"１２３４", {"１２３４", "1034.00", "200.00"}}, {2, u"－５", {"１２３４", "1239.00", "－５"}}});
    {
      TBoxLog Hints;
      ClickOk(Form.get());
      EXPECT_EQ(Hints.Texts, std::vector<std::string>{"地下建筑面积不能为负数，请重新输入"});
      EXPECT_NE(Form->result(), QDialog::Accepted);
    }
    Type({{2, u"５０．５", {"１２３４", "1183.50", "５０．５"}}, {1, u"１１８３．５", {"１２３４", "１１８３．５", "50.50"}}});
    TBoxLog Hints;
    ClickOk(Form.get());
    EXPECT_TRUE(Hints.Texts.empty()) << Hints.Texts.front();
    ASSERT_EQ(Form->result(), QDialog::Accepted);
    Form->Save();
    EXPECT_EQ(StoredAreas(), (std::vector<double>{1234, 1183.5, 50.5}));
    ASSERT_GT(SingleProj()->GetRecordCount(), 0);
    EXPECT_EQ(SingleProj()->GetRecords(SingleProj()->GetRecordCount() - 1)->GetAsFloat("ugfloorarea"), 50.5);
  }
}

// What a user types into a number, in one table, by every road into every
// area box: "。", "．" and "." are the point, full-width digits, plus and
// minus count as their ASCII forms, and commas only between groups of three
// before the point, as the floor-area grid reads them. Whatever else stays
// in the box as it was typed, nothing dropped, and OK refuses it naming the
// box, with the box's text selected: what the user types next replaces it.
TEST_F(EditProjInfoFormTest, OneReadingOfEveryNumberTypedPastedOrCommittedIntoEveryAreaBox) {
  const char* const NoNumber = "只能填写数字，请重新输入";
  const struct {
    const char16_t* Typed;
    double Area;          // saved, when OK takes it
    const char* Refusal;  // after the box's name, when OK refuses it
  } Cases[] = {
      {u"300.5", 300.5, nullptr},        {u"300。5", 300.5, nullptr},   {u"３００．５", 300.5, nullptr},
      {u"３００。５", 300.5, nullptr},   {u"＋５００", 500, nullptr},   {u" 1,000 ", 1000, nullptr},
      {u"1，000", 1000, nullptr},        {u"１，０００．００", 1000, nullptr},
      {u"－３", 0, "不能为负数，请重新输入"},
      {u"1２，5", 0, NoNumber},          {u"12,5", 0, NoNumber},        {u"1,0000", 0, NoNumber},
      {u",100", 0, NoNumber},            {u"12。5。", 0, NoNumber},     {u"3a", 0, NoNumber},
      {u"ａ", 0, NoNumber},              {u"二", 0, NoNumber},          {u"1e3", 0, NoNumber},
      {u"inf", 0, NoNumber},             {u"5 0", 0, NoNumber},         {u"５００、", 0, NoNumber},
  };
  const char* const Names[] = {"总建筑面积", "地上建筑面积", "地下建筑面积"};
  for (TTypingRoad Road : {TTypingRoad::Keys, TTypingRoad::InputMethod, TTypingRoad::Paste}) {
    for (int Box = 0; Box < 3; ++Box) {
      // A refused OK leaves the dialog open for the next case.
      std::unique_ptr<TOstraEditProjInfoForm> Form;
      for (const auto& C : Cases) {
        const QString Typed = QString::fromUtf16(C.Typed);
        SCOPED_TRACE(std::string(TypingRoadName(Road)) + " into " + Names[Box] + ": " + Typed.toStdString());
        if (!Form || !Form->isVisible()) {
          AddRow("工程甲", 1000, 800, 200);
          Form = NewForm();
          ASSERT_TRUE(ShowActive(Form.get()));
        }
        QLineEdit* Boxes[] = {Form->edtArea, Form->edtOgArea, Form->edtUgArea};
        SelectAllOf(Boxes[Box]);
        TypeText(QApplication::focusWidget(), Road, Typed);
        EXPECT_EQ(Boxes[Box]->text(), Typed) << "changed on the way in";
        TBoxLog Hints;
        ClickOk(Form.get());
        if (!C.Refusal) {
          EXPECT_TRUE(Hints.Texts.empty()) << Hints.Texts.front();
          ASSERT_EQ(Form->result(), QDialog::Accepted);
          Form->Save();
          ASSERT_EQ(StoredAreas().size(), 3u);
          EXPECT_EQ(StoredAreas()[size_t(Box)], C.Area);
          continue;
        }
        EXPECT_EQ(Hints.Texts, std::vector<std::string>{Names[Box] + std::string(C.Refusal)});
        EXPECT_NE(Form->result(), QDialog::Accepted);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == Boxes[Box]; }));
        EXPECT_EQ(Boxes[Box]->selectedText(), Typed) << "the refused text is not selected";
        TypeText(QApplication::focusWidget(), Road, "9");
        EXPECT_EQ(Boxes[Box]->text(), "9");
        TypeText(QApplication::focusWidget(), TTypingRoad::Keys, "00");
      }
    }
  }
}

// At OK an area no building has is refused naming its box, typed, pasted or
// computed by the linking from the others: a total of 0, by which every
// index per square metre would be divided, and any area past 100000000 m²
// (a pasted "1e308" is no number at all). The text is selected for the
// correction; the bound itself passes.
TEST_F(EditProjInfoFormTest, AZeroTotalAndAreasNoBuildingHasAreRefusedAtOk) {
  const std::string Digits309 = "1" + std::string(308, '0');
  const struct {
    const char* Name;
    std::vector<std::pair<int, std::string>> Typed;  // box (0 total, 1 above, 2 under), text
    const char* Hint;                                // nullptr: OK takes it
    int Named;
  } Cases[] = {
      {"a total of 0", {{2, "0"}, {0, "0"}}, "总建筑面积不能为0，请重新输入", 0},
      {"a total of 0.00", {{2, "0.00"}, {0, "0.00"}}, "总建筑面积不能为0，请重新输入", 0},
      {"a pasted 1e308", {{0, "1e308"}}, "总建筑面积只能填写数字，请重新输入", 0},
      {"a total of 309 digits", {{0, Digits309}}, "总建筑面积不能大于100000000，请重新输入", 0},
      {"a total of more digits than a number holds", {{0, Digits309 + "0"}},
       "总建筑面积不能大于100000000，请重新输入", 0},
      {"a total past the bound", {{0, "100000000.01"}}, "总建筑面积不能大于100000000，请重新输入", 0},
      {"above ground past the bound", {{0, "100000000"}, {1, "100000001"}},
       "地上建筑面积不能大于100000000，请重新输入", 1},
      {"above ground computed past the bound", {{0, "90000000"}, {2, "-50000000"}},
       "地上建筑面积不能大于100000000，请重新输入", 1},
      {"the bound itself", {{0, "100000000"}}, nullptr, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    AddRow("工程甲", 1000, 800, 200);
    auto Form = NewForm();
    ASSERT_TRUE(ShowActive(Form.get()));
    QLineEdit* Boxes[] = {Form->edtArea, Form->edtOgArea, Form->edtUgArea};
    for (const auto& [Box, Text] : C.Typed) {
      SelectAllOf(Boxes[Box]);
      TypeText(QApplication::focusWidget(), TTypingRoad::Paste, QString::fromStdString(Text));
    }
    const std::vector<std::string> Shown = Texts(Form.get());
    TBoxLog Hints;
    ClickOk(Form.get());
    if (!C.Hint) {
      EXPECT_TRUE(Hints.Texts.empty()) << Hints.Texts.front();
      ASSERT_EQ(Form->result(), QDialog::Accepted);
      Form->Save();
      EXPECT_EQ(StoredAreas(), (std::vector<double>{1e8, 1e8 - 200, 200}));
      continue;
    }
    EXPECT_EQ(Hints.Texts, std::vector<std::string>{C.Hint});
    EXPECT_NE(Form->result(), QDialog::Accepted);
    EXPECT_EQ(Texts(Form.get()), Shown);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == Boxes[C.Named]; }));
    EXPECT_EQ(Boxes[C.Named]->selectedText(), Boxes[C.Named]->text());
  }
}

// An area the user would see as 0.00 is 0 to OK, and no part goes up past
// its total: a total of 0.001 (every index per square metre divided by it)
// is refused, and so is an underground area of 1000.005 under a total of
// 1000.004, whose above-ground partner shows "-0.00".
TEST_F(EditProjInfoFormTest, ATotalShownAsZeroAndAPartPastItsTotalAreRefusedAtOk) {
  const struct {
    const char* Name;
    std::vector<std::pair<int, std::string>> Typed;  // box (0 total, 1 above, 2 under), text
    std::vector<std::string> Shown;                  // the boxes at OK
    const char* Hint;                                // nullptr: OK takes it
    int Named;
    std::vector<double> Saved;
  } Cases[] = {
      {"a total of 0.001", {{2, "0"}, {0, "0.001"}}, {"0.001", "0.00", "0"}, "总建筑面积不足0.01，请重新输入", 0, {}},
      {"a total of 0.0049", {{2, "0"}, {0, "0.0049"}}, {"0.0049", "0.00", "0"}, "总建筑面积不足0.01，请重新输入", 0, {}},
      {"underground past the total", {{0, "1000.004"}, {2, "1000.005"}}, {"1000.004", "-0.00", "1000.005"},
       "地下建筑面积不能大于总建筑面积，请重新输入", 2, {}},
      {"above ground past the total", {{0, "1000.004"}, {1, "1000.005"}}, {"1000.004", "1000.005", "-0.00"},
       "地上建筑面积不能大于总建筑面积，请重新输入", 1, {}},
      {"a total of 0.01", {{2, "0"}, {0, "0.01"}}, {"0.01", "0.01", "0"}, nullptr, 0, {0.01, 0.01, 0}},
      {"underground as large as the total", {{0, "1000.004"}, {2, "1000.004"}}, {"1000.004", "0.00", "1000.004"},
       nullptr, 0, {1000.004, 0, 1000.004}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    AddRow("工程甲", 1000, 800, 200);
    auto Form = NewForm();
    ASSERT_TRUE(ShowActive(Form.get()));
    QLineEdit* Boxes[] = {Form->edtArea, Form->edtOgArea, Form->edtUgArea};
    for (const auto& [Box, Text] : C.Typed) {
      SelectAllOf(Boxes[Box]);
      TypeText(QApplication::focusWidget(), TTypingRoad::Keys, QString::fromStdString(Text));
    }
    ASSERT_EQ(Texts(Form.get()), C.Shown);
    TBoxLog Hints;
    ClickOk(Form.get());
    if (!C.Hint) {
      EXPECT_TRUE(Hints.Texts.empty()) << Hints.Texts.front();
      ASSERT_EQ(Form->result(), QDialog::Accepted);
      Form->Save();
      EXPECT_EQ(StoredAreas(), C.Saved);
      continue;
    }
    EXPECT_EQ(Hints.Texts, std::vector<std::string>{C.Hint});
    EXPECT_NE(Form->result(), QDialog::Accepted);
    EXPECT_EQ(Texts(Form.get()), C.Shown);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == Boxes[C.Named]; }));
    EXPECT_EQ(Boxes[C.Named]->selectedText(), Boxes[C.Named]->text());
  }
}

// A paste that types no character (Shift+Insert, as the context menu's
// 粘贴 or a drop) changes a box without working out its partner: parts that
// no longer add up to the total would go up as they stand, beside an index
// per square metre of that total. OK refuses them, naming the above-ground
// box, whose retyping works the partner out again; a difference the linking
// made by rounding to two decimals is no disagreement.
TEST_F(EditProjInfoFormTest, PartsThatDoNotAddUpToTheTotalAreRefusedAtOk) {
  const struct {
    const char* Name;
    int Box;  // 0 total, 1 above, 2 under
    const char* Pasted;
    std::vector<std::string> Shown;  // the boxes at OK
    bool Refused;
    std::vector<double> Saved;
  } Cases[] = {
      {"above ground raised past the sum", 1, "900", {"1000.00", "900", "200.00"}, true, {}},
      {"underground lowered below the sum", 2, "100", {"1000.00", "800.00", "100"}, true, {}},
      {"total raised", 0, "1200", {"1200", "800.00", "200.00"}, true, {}},
      {"the same sum again", 1, "800", {"1000.00", "800", "200.00"}, false, {1000, 800, 200}},
      {"a total of three decimals", 0, "1000.004", {"1000.004", "800.00", "200.00"}, false, {1000.004, 800, 200}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The stored above-ground area is worked out again at the opening,
    // as every box's first change is.
    AddRow("工程甲", 1000, 700, 200);
    auto Form = NewForm();
    ASSERT_TRUE(ShowActive(Form.get()));
    QLineEdit* Boxes[] = {Form->edtArea, Form->edtOgArea, Form->edtUgArea};
    SelectAllOf(Boxes[C.Box]);
    QGuiApplication::clipboard()->setText(QString::fromUtf8(C.Pasted));
    QTest::keyClick(Boxes[C.Box], Qt::Key_Insert, Qt::ShiftModifier);
    ASSERT_EQ(Texts(Form.get()), C.Shown);
    if (&C == Cases) Shoot(Form.get(), "projinfo-parts-disagree");
    TBoxLog Hints;
    ClickOk(Form.get());
    if (!C.Refused) {
      EXPECT_TRUE(Hints.Texts.empty()) << Hints.Texts.front();
      ASSERT_EQ(Form->result(), QDialog::Accepted);
      Form->Save();
      EXPECT_EQ(StoredAreas(), C.Saved);
      continue;
    }
    EXPECT_EQ(Hints.Texts,
              std::vector<std::string>{"地上建筑面积与地下建筑面积之和不等于总建筑面积，请重新输入"});
    EXPECT_NE(Form->result(), QDialog::Accepted);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == Form->edtOgArea; }));
    EXPECT_EQ(Form->edtOgArea->selectedText(), Form->edtOgArea->text());
    // Retyped, the above-ground area works its partner out, and OK takes it.
    TypeText(Form->edtOgArea, TTypingRoad::Keys, "100");
    const std::string Total = Form->edtArea->text().toStdString();
    Hints.Texts.clear();
    ClickOk(Form.get());
    EXPECT_TRUE(Hints.Texts.empty()) << Hints.Texts.front();
    EXPECT_EQ(Form->result(), QDialog::Accepted) << Total;
  }
}

// A run of digits too long for a number, pasted into an area box, is no
// plausible area: its partner is emptied instead of showing "inf", "-inf"
// or "nan", and is worked out again once its sources are numbers.
TEST_F(EditProjInfoFormTest, APartnerOfNoPlausibleNumberIsEmptied) {
  const std::string Huge = "1" + std::string(400, '0');
  const struct {
    int Box;
    std::string Pasted;
    std::vector<std::string> Shown;
  } Steps[] = {
      {0, Huge, {Huge, "", "200.00"}},
      {2, "-" + Huge, {Huge, "", "-" + Huge}},
      {0, "1000", {"1000", "", "-" + Huge}},
      {2, "200", {"1000", "800.00", "200"}},
      {1, Huge, {"1000", Huge, ""}},
      {1, "300", {"1000", "300", "700.00"}},
      {0, "200000000", {"200000000", "", "700.00"}},
  };
  AddRow("工程甲", 1000, 800, 200);
  auto Form = NewForm();
  ASSERT_TRUE(ShowActive(Form.get()));
  QLineEdit* Boxes[] = {Form->edtArea, Form->edtOgArea, Form->edtUgArea};
  for (const auto& S : Steps) {
    SCOPED_TRACE(std::to_string(S.Box) + ": " + S.Pasted.substr(0, 12));
    SelectAllOf(Boxes[S.Box]);
    TypeText(QApplication::focusWidget(), TTypingRoad::Paste, QString::fromStdString(S.Pasted));
    EXPECT_EQ(Texts(Form.get()), S.Shown);
    if (&S == Steps) Shoot(Form.get(), "projinfo-partner-of-no-number");
  }
}

// A partner box shows no number worked out from a text that is no number:
// with 地下 200, a total typed, pasted or committed as "abc" or "1e999",
// or emptied, leaves 地上 empty (read as 0 it showed "-200.00"), and so
// does an underground area that is no number; a number again works the
// partner out. OK then names the box that is no number, not its partner.
TEST_F(EditProjInfoFormTest, APartnerOfATextThatIsNoNumberIsLeftEmpty) {
  const struct {
    int Box;
    TTypingRoad Road;
    const char* Text;  // "" for Backspace over the box's text
    std::vector<std::string> Shown;
  } Steps[] = {
      {0, TTypingRoad::Keys, "abc", {"abc", "", "200.00"}},
      {0, TTypingRoad::Keys, "1000", {"1000", "800.00", "200.00"}},
      {0, TTypingRoad::Paste, "1e999", {"1e999", "", "200.00"}},
      {0, TTypingRoad::InputMethod, "900", {"900", "700.00", "200.00"}},
      {0, TTypingRoad::InputMethod, "ａｂｃ", {"ａｂｃ", "", "200.00"}},
      {0, TTypingRoad::Paste, "1000", {"1000", "800.00", "200.00"}},
      {0, TTypingRoad::Keys, "", {"", "", "200.00"}},
      {0, TTypingRoad::Keys, "1000", {"1000", "800.00", "200.00"}},
      {2, TTypingRoad::Keys, "x", {"1000", "", "x"}},
      {2, TTypingRoad::Keys, "300", {"1000", "700.00", "300"}},
      {1, TTypingRoad::Paste, "1e999", {"1000", "1e999", ""}},
  };
  AddRow("工程甲", 1000, 800, 200);
  auto Form = NewForm();
  ASSERT_TRUE(ShowActive(Form.get()));
  QLineEdit* Boxes[] = {Form->edtArea, Form->edtOgArea, Form->edtUgArea};
  for (const auto& S : Steps) {
    SCOPED_TRACE(testing::Message() << S.Box << ", " << TypingRoadName(S.Road) << ": [" << S.Text << "]");
    SelectAllOf(Boxes[S.Box]);
    if (*S.Text)
      TypeText(QApplication::focusWidget(), S.Road, QString::fromUtf8(S.Text));
    else
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    EXPECT_EQ(Texts(Form.get()), S.Shown);
    if (&S == Steps) Shoot(Form.get(), "projinfo-partner-of-a-letter");
  }
  // OK names the box the user typed the letter into, not the partner the
  // dialog emptied.
  SelectAllOf(Form->edtUgArea);
  TypeText(QApplication::focusWidget(), TTypingRoad::Keys, "x");
  ASSERT_EQ(Texts(Form.get()), (std::vector<std::string>{"1000", "", "x"}));
  TBoxLog Hints;
  ClickOk(Form.get());
  EXPECT_EQ(Hints.Texts, std::vector<std::string>{"地下建筑面积只能填写数字，请重新输入"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == Form->edtUgArea; }));
}

// A number copied with its line end, as a spreadsheet copies a cell, is the
// number: the box shows it without the line end, its partner follows and OK
// takes it, in every area box. A second line end is no number.
TEST_F(EditProjInfoFormTest, ANumberPastedWithItsLineEndIsTheNumber) {
  const char* const Names[] = {"总建筑面积", "地上建筑面积", "地下建筑面积"};
  for (int Box = 0; Box < 3; ++Box) {
    for (const char* Pasted : {"600\r\n", "600\n", "600\r", "600\n\n"}) {
      const bool Second = std::string(Pasted) == "600\n\n";
      SCOPED_TRACE(std::string(Names[Box]) + ": " + QString(Pasted).replace("\r", "CR").replace("\n", "LF").toStdString());
      AddRow("工程甲", 1000, 800, 200);
      auto Form = NewForm();
      ASSERT_TRUE(ShowActive(Form.get()));
      QLineEdit* Boxes[] = {Form->edtArea, Form->edtOgArea, Form->edtUgArea};
      SelectAllOf(Boxes[Box]);
      TypeText(QApplication::focusWidget(), TTypingRoad::Paste, QString::fromLatin1(Pasted));
      if (Box == 0 && Pasted == std::string("600\r\n")) Shoot(Form.get(), "projinfo-pasted-with-line-end");
      TBoxLog Hints;
      ClickOk(Form.get());
      if (Second) {
        EXPECT_EQ(Boxes[Box]->text(), "600\n");
        EXPECT_EQ(Hints.Texts, std::vector<std::string>{Names[Box] + std::string("只能填写数字，请重新输入")});
        continue;
      }
      EXPECT_EQ(Boxes[Box]->text(), "600");
      EXPECT_TRUE(Hints.Texts.empty()) << Hints.Texts.front();
      ASSERT_EQ(Form->result(), QDialog::Accepted);
      Form->Save();
      const std::vector<double> Saved[] = {{600, 400, 200}, {1000, 600, 400}, {1000, 400, 600}};
      EXPECT_EQ(StoredAreas(), Saved[Box]);
    }
  }
}

// The dialog with the clipboard the program installs at start, emptied;
// the in-memory one again afterwards.
class EditProjInfoPasteTest : public EditProjInfoFormTest {
protected:
  void SetUp() override {
    EditProjInfoFormTest::SetUp();
    InstallVelaQtClipboard();
    QGuiApplication::clipboard()->clear();
  }
  void TearDown() override {
    QGuiApplication::clipboard()->clear();
    SetVelaClipboard(nullptr);
    EditProjInfoFormTest::TearDown();
  }
  // The name and the three areas.
  static std::vector<std::string> AllTexts(const TOstraEditProjInfoForm* Form) {
    std::vector<std::string> T = Texts(Form);
    T.insert(T.begin(), Form->edtProjName->text().toStdString());
    return T;
  }
  // The dialog over the row, shown with the keys, its text boxes in order.
  std::unique_ptr<TOstraEditProjInfoForm> OpenForPaste() {
    AddRow("工程甲", 1000, 700, 200);
    auto Form = NewForm();
    EXPECT_TRUE(ShowActive(Form.get()));
    return Form;
  }
  // The window has the keys again after a menu, as a window system gives
  // them back (the offscreen platform does not).
  static void Reactivate(TOstraEditProjInfoForm* Form) {
    if (!Form->isActiveWindow()) Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form));
  }
};

// A paste that brings no text (nothing copied, a picture, copied rows, a
// line end alone) by any road into any text box of the dialog, over the
// box's selected text, leaves every box as it was, the selection included,
// and the menu offers no paste then; text pastes by the same roads. An
// input method that commits nothing changes nothing either.
TEST_F(EditProjInfoPasteTest, APasteThatBringsNoTextChangesNoBox) {
  for (int Box = 0; Box < 4; ++Box) {
    for (TBoxPasteRoad Road : kAllBoxPasteRoads) {
      auto Form = OpenForPaste();
      QLineEdit* Boxes[] = {Form->edtProjName, Form->edtArea, Form->edtOgArea, Form->edtUgArea};
      for (TBoxHolds Holds : kAllBoxHoldings) {
        SCOPED_TRACE(testing::Message() << Boxes[Box]->objectName().toStdString() << ", " << BoxPasteRoadName(Road)
                                        << ", " << BoxHoldsName(Holds));
        const std::vector<std::string> Before = AllTexts(Form.get());
        SelectAllOf(Boxes[Box]);
        const QString Was = Boxes[Box]->text();
        bool PasteEnabled = false;
        PasteIntoBox(Boxes[Box], Road, Holds, &PasteEnabled);
        Reactivate(Form.get());
        if (Holds == TBoxHolds::Text) {
          EXPECT_TRUE(Boxes[Box]->text().contains("12")) << Boxes[Box]->text().toStdString();
          continue;
        }
        EXPECT_EQ(AllTexts(Form.get()), Before);
        EXPECT_EQ(Boxes[Box]->selectedText(), Was);
        if (Road == TBoxPasteRoad::Menu) {
          EXPECT_FALSE(PasteEnabled);
        }
      }
    }
  }
  auto Form = OpenForPaste();
  for (QLineEdit* Box : {Form->edtProjName, Form->edtArea, Form->edtOgArea, Form->edtUgArea}) {
    SCOPED_TRACE(Box->objectName().toStdString() + ", an input method's commit of nothing");
    const std::vector<std::string> Before = AllTexts(Form.get());
    SelectAllOf(Box);
    CommitNothingInto(Box);
    EXPECT_EQ(AllTexts(Form.get()), Before);
    EXPECT_EQ(Box->selectedText(), Box->text());
  }
  // In the program's words, as it starts: the menu of an area box over a
  // clipboard that holds a line end alone offers no paste.
  QTranslator* Words = InstallQtTranslations();
  HoldOnClipboard(TBoxHolds::LineEnd);
  SelectAllOf(Form->edtOgArea);
  EXPECT_TRUE(ChooseFromBoxMenu(Form->edtOgArea, [&](QMenu* Menu) {
    QAction* Paste = BoxMenuPasteItem(Menu);
    ASSERT_TRUE(Paste);
    EXPECT_FALSE(Paste->isEnabled());
    Shoot(Form.get(), "projinfo-menu-without-text");
  }));
  // The other tests see Qt's own words.
  if (Words) QCoreApplication::removeTranslator(Words);
  delete Words;
}

// On an X display, with another program owning the clipboard: its copied
// rows, or a line end alone, pasted by the keys or the menu change no box;
// its text pastes.
TEST_F(EditProjInfoPasteTest, APasteFromAnotherProgramThatBringsNoTextChangesNoBox) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display (the .xcb run)";
  for (TBoxHolds Holds : {TBoxHolds::PrivateData, TBoxHolds::LineEnd, TBoxHolds::Text}) {
    TClipboardOwnerPeer Owner(VELA_CLIPBOARD_PEER, Holds);
    ASSERT_TRUE(Owner.Started) << Owner.Why;
    for (bool Menu : {false, true}) {
      auto Form = OpenForPaste();
      for (QLineEdit* Box : {Form->edtProjName, Form->edtArea}) {
        SCOPED_TRACE(testing::Message() << Box->objectName().toStdString() << ", " << (Menu ? "the menu" : "Ctrl+V")
                                        << ", " << BoxHoldsName(Holds));
        const std::vector<std::string> Before = AllTexts(Form.get());
        SelectAllOf(Box);
        const QString Was = Box->text();
        if (Menu) {
          EXPECT_TRUE(ChooseFromBoxMenu(Box, [](QMenu* M) {
            if (QAction* Paste = BoxMenuPasteItem(M)) Paste->trigger();
          }));
          Reactivate(Form.get());
        } else {
          QTest::keyClick(Box, Qt::Key_V, Qt::ControlModifier);
          QCoreApplication::processEvents();
        }
        if (Holds == TBoxHolds::Text) {
          EXPECT_EQ(Box->text(), "12");
          continue;
        }
        EXPECT_EQ(AllTexts(Form.get()), Before);
        EXPECT_EQ(Box->selectedText(), Was);
      }
    }
  }
}

// On an X display the middle button and Ctrl+Shift+Insert paste the
// desktop's selection, whatever the clipboard holds: a selection that
// brings no text changes no box (Ctrl+Shift+Insert keeps the box's
// selection too), one that brings text pastes it.
TEST_F(EditProjInfoPasteTest, TheDesktopsSelectionPastesOnlyWhenItBringsText) {
  if (!QGuiApplication::clipboard()->supportsSelection()) GTEST_SKIP() << "needs an X display (the .xcb run)";
  const QKeySequence CtrlShiftInsert(Qt::CTRL | Qt::SHIFT | Qt::Key_Insert);
  ASSERT_TRUE(QKeySequence::keyBindings(QKeySequence::Paste).contains(CtrlShiftInsert));
  for (bool Middle : {false, true}) {
    for (TBoxHolds Holds : {TBoxHolds::Nothing, TBoxHolds::Picture, TBoxHolds::LineEnd, TBoxHolds::Text}) {
      auto Form = OpenForPaste();
      for (QLineEdit* Box : {Form->edtProjName, Form->edtArea}) {
        SCOPED_TRACE(testing::Message() << Box->objectName().toStdString() << ", "
                                        << (Middle ? "the middle button" : "Ctrl+Shift+Insert") << ", "
                                        << BoxHoldsName(Holds));
        const std::vector<std::string> Before = AllTexts(Form.get());
        SelectAllOf(Box);
        const QString Was = Box->text();
        // The clipboard brings text; the selection is what is pasted.
        QGuiApplication::clipboard()->setText("99");
        HoldInSelection(Holds);
        if (Middle)
          QTest::mouseClick(Box, Qt::MiddleButton, {}, QPoint(4, Box->height() / 2));
        else
          QTest::keyClick(Box, Qt::Key_Insert, Qt::ControlModifier | Qt::ShiftModifier);
        QCoreApplication::processEvents();
        EXPECT_FALSE(Box->text().contains("99")) << Box->text().toStdString();
        if (Holds == TBoxHolds::Text) {
          EXPECT_TRUE(Box->text().contains("12")) << Box->text().toStdString();
          Box->setText(Was);
          continue;
        }
        EXPECT_EQ(AllTexts(Form.get()), Before);
        if (!Middle) {
          EXPECT_EQ(Box->selectedText(), Was);
        }
      }
    }
  }
}

// What the clipboard answers is asked for once, and that answer is pasted:
// a clipboard that gives its text to the first request only pastes that
// text by the keys and by the menu (chosen after the text came), never an
// empty text over the box's selection.
TEST_F(EditProjInfoPasteTest, AClipboardThatAnswersOnceIsPastedAsItAnswered) {
  for (TBoxPasteRoad Road : {TBoxPasteRoad::CtrlV, TBoxPasteRoad::ShiftInsert, TBoxPasteRoad::Menu}) {
    auto Form = OpenForPaste();
    for (QLineEdit* Box : {Form->edtProjName, Form->edtArea}) {
      SCOPED_TRACE(testing::Message() << Box->objectName().toStdString() << ", " << BoxPasteRoadName(Road));
      SelectAllOf(Box);
      const auto Hold = [] {
        auto* Once = new TTextAnsweredOnce("12");
        QGuiApplication::clipboard()->setMimeData(Once);
        Once->Arm();
      };
      if (Road == TBoxPasteRoad::Menu) {
        // The menu opens over text, which then changes hands.
        QGuiApplication::clipboard()->setText("99");
        EXPECT_TRUE(ChooseFromBoxMenu(Box, [&](QMenu* Menu) {
          Hold();
          if (QAction* Paste = BoxMenuPasteItem(Menu)) Paste->trigger();
        }));
        Reactivate(Form.get());
      } else {
        Hold();
        if (Road == TBoxPasteRoad::CtrlV)
          QTest::keyClick(Box, Qt::Key_V, Qt::ControlModifier);
        else
          QTest::keyClick(Box, Qt::Key_Insert, Qt::ShiftModifier);
        QCoreApplication::processEvents();
      }
      EXPECT_EQ(Box->text(), "12");
    }
  }
}

// An area box the user empties (the menu's 剪切, Delete or Backspace over
// its text) shows nothing and is refused at OK as empty, naming that box,
// never going up as 0: a part whose partner still holds a number, as the
// one the linking emptied beside it. A part the linking emptied whose
// sources a paste then made numbers again, without working it out, is
// refused as well. The part retyped, OK takes what the boxes show.
TEST_F(EditProjInfoPasteTest, AnAreaBoxLeftEmptyIsRefusedAtOkAndNeverGoesUpAsZero) {
  enum TDo { MenuCut, Delete, Backspace, Keys, ShiftInsert };
  struct TStep {
    int Box;  // 0 total, 1 above ground, 2 underground
    TDo Do;
    const char* Text = "";
  };
  const std::string EmptyPart = "不能为空，没有时请填写0";
  const struct {
    const char* Name;
    std::vector<double> Row;
    std::vector<TStep> Steps;
    std::vector<std::string> Shown;  // the boxes at OK
    int Named;
    std::string Hint;
    const char* Retyped;             // into the named box, after
    std::vector<double> Saved;
  } Cases[] = {
      {"underground typed as 0, then cut by the menu", {1000, 800, 200}, {{2, Keys, "0"}, {2, MenuCut}},
       {"1000.00", "1000.00", ""}, 2, "地下建筑面积" + EmptyPart, "0", {1000, 1000, 0}},
      {"above ground typed as 0, then cut by the menu", {1000, 800, 200}, {{1, Keys, "0"}, {1, MenuCut}},
       {"1000.00", "", "1000.00"}, 1, "地上建筑面积" + EmptyPart, "0", {1000, 0, 1000}},
      {"underground cut by the menu as the dialog opens, above ground emptied with it", {1000, 800, 200},
       {{2, MenuCut}}, {"1000.00", "", ""}, 2, "地下建筑面积" + EmptyPart, "200", {1000, 800, 200}},
      {"underground typed as 0, then deleted", {1000, 800, 200}, {{2, Keys, "0"}, {2, Delete}},
       {"1000.00", "1000.00", ""}, 2, "地下建筑面积" + EmptyPart, "0", {1000, 1000, 0}},
      {"underground erased, above ground emptied with it", {1000, 800, 200}, {{2, Backspace}},
       {"1000.00", "", ""}, 2, "地下建筑面积" + EmptyPart, "300", {1000, 700, 300}},
      {"above ground erased, underground emptied with it", {1000, 800, 200}, {{1, Backspace}},
       {"1000.00", "", ""}, 1, "地上建筑面积" + EmptyPart, "600", {1000, 600, 400}},
      {"above ground emptied by a letter in the total, the total pasted back",
       {1000, 0, 1000},
       {{0, Keys, "x"}, {0, ShiftInsert, "1000"}},
       {"1000", "", "1000.00"}, 1, "地上建筑面积" + EmptyPart, "0", {1000, 0, 1000}},
      {"the total cut by the menu", {1000, 800, 200}, {{0, MenuCut}}, {"", "800.00", "200.00"}, 0,
       "总建筑面积不能为空，请填写", "1000", {1000, 800, 200}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    AddRow("工程甲", C.Row[0], C.Row[1], C.Row[2]);
    auto Form = NewForm();
    ASSERT_TRUE(ShowActive(Form.get()));
    QLineEdit* Boxes[] = {Form->edtArea, Form->edtOgArea, Form->edtUgArea};
    for (const TStep& S : C.Steps) {
      QLineEdit* Box = Boxes[S.Box];
      SelectAllOf(Box);
      switch (S.Do) {
        case MenuCut:
          EXPECT_TRUE(ChooseFromBoxMenu(Box, [](QMenu* Menu) {
            QAction* Cut = BoxMenuItem(Menu, "Cu&t");
            ASSERT_TRUE(Cut && Cut->isEnabled());
            Cut->trigger();
          }));
          Reactivate(Form.get());
          break;
        case Delete:
        case Backspace:
          QTest::keyClick(Box, S.Do == Delete ? Qt::Key_Delete : Qt::Key_Backspace);
          break;
        case Keys:
          TypeText(Box, TTypingRoad::Keys, QString::fromUtf8(S.Text));
          break;
        case ShiftInsert:
          QGuiApplication::clipboard()->setText(QString::fromUtf8(S.Text));
          QTest::keyClick(Box, Qt::Key_Insert, Qt::ShiftModifier);
          break;
      }
      QCoreApplication::processEvents();
    }
    ASSERT_EQ(Texts(Form.get()), C.Shown);
    if (&C == Cases) Shoot(Form.get(), "projinfo-part-emptied");
    {
      TBoxLog Hints;
      ClickOk(Form.get());
      EXPECT_EQ(Hints.Texts, std::vector<std::string>{C.Hint});
    }
    EXPECT_NE(Form->result(), QDialog::Accepted);
    EXPECT_EQ(Texts(Form.get()), C.Shown);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == Boxes[C.Named]; }))
        << "the keys at " << Boxes[C.Named]->objectName().toStdString();
    TypeText(Boxes[C.Named], TTypingRoad::Keys, QString::fromUtf8(C.Retyped));
    TBoxLog Hints;
    ClickOk(Form.get());
    EXPECT_TRUE(Hints.Texts.empty()) << Hints.Texts.front();
    ASSERT_EQ(Form->result(), QDialog::Accepted);
    Form->Save();
    EXPECT_EQ(StoredAreas(), C.Saved);
    ASSERT_EQ(SingleProj()->GetRecordCount(), 1);
    Ref<IVelaRecord> R = SingleProj()->GetRecords(0);
    EXPECT_EQ((std::vector<double>{R->GetAsFloat("floorarea"), R->GetAsFloat("ogfloorarea"),
                                   R->GetAsFloat("ugfloorarea")}),
              C.Saved);
    SingleProj()->Delete(0);
  }
}

// Text copied with its line end, as a spreadsheet copies a cell, pastes
// without it into every box by every road, the name as the areas; what is
// pasted is one step of undo, apart from what was typed before it.
TEST_F(EditProjInfoPasteTest, TextPastedWithItsLineEndIsTheTextAndOneStepOfUndo) {
  for (TBoxPasteRoad Road : kAllBoxPasteRoads) {
    auto Form = OpenForPaste();
    for (QLineEdit* Box : {Form->edtProjName, Form->edtArea, Form->edtOgArea, Form->edtUgArea}) {
      SCOPED_TRACE(testing::Message() << Box->objectName().toStdString() << ", " << BoxPasteRoadName(Road));
      SelectAllOf(Box);
      PasteIntoBox(Box, Road, TBoxHolds::TextWithLineEnd);
      Reactivate(Form.get());
      // A drop goes where it is dropped, beside the text.
      if (Road == TBoxPasteRoad::Drop) {
        EXPECT_TRUE(Box->text().contains("12")) << Box->text().toStdString();
        EXPECT_FALSE(Box->text().contains('\n') || Box->text().contains('\r')) << Box->text().toStdString();
      } else {
        EXPECT_EQ(Box->text(), "12");
      }
    }
  }
  auto Form = OpenForPaste();
  for (QLineEdit* Box : {Form->edtProjName, Form->edtArea}) {
    SCOPED_TRACE(Box->objectName().toStdString() + ", undo");
    SelectAllOf(Box);
    QTest::keyClick(Box, Qt::Key_Delete);
    TypeText(Box, TTypingRoad::Keys, "3");
    PasteIntoBox(Box, TBoxPasteRoad::CtrlV, TBoxHolds::Text);
    EXPECT_EQ(Box->text(), "312");
    QTest::keySequence(Box, QKeySequence::Undo);
    EXPECT_EQ(Box->text(), "3");
    QTest::keySequence(Box, QKeySequence::Redo);
    EXPECT_EQ(Box->text(), "312");
  }
  Form->edtProjName->setText("工程");
  SelectAllOf(Form->edtProjName);
  PasteIntoBox(Form->edtProjName, TBoxPasteRoad::CtrlV, TBoxHolds::TextWithLineEnd);
  ClickOk(Form.get());
  ASSERT_EQ(Form->result(), QDialog::Accepted);
  Form->Save();
  TOstraQuery Q(*Connection, "select ProjectName from ProjectInfo");
  Q.Open();
  ASSERT_TRUE(Q.Next());
  EXPECT_EQ(Q.AsText("ProjectName"), "12");
}

// How a name of two lines reaches the name box.
enum class TNameRoad { CtrlV, ShiftInsert, Menu, Drop, MiddleButton, AnotherProcess, Stored };

// A name that holds a line break, by whichever road it came (the paste
// keys, the menu, a drop, the desktop's selection, another program's
// clipboard, the project as stored), is refused at 确定 with the name's
// message, its text selected for the correction, and the dialog stays;
// "甲\n\n" keeps one line end after the paste drops one. Corrected, the
// name is taken and goes up as typed.
TEST_F(EditProjInfoPasteTest, ANameThatHoldsALineBreakIsRefusedAtOk) {
  const struct {
    TNameRoad Road;
    const char* Text;
  } Cases[] = {
      {TNameRoad::CtrlV, "甲\n乙"},          {TNameRoad::CtrlV, "甲\n\n"},
      {TNameRoad::CtrlV, "甲\r\n乙"},        {TNameRoad::ShiftInsert, "甲\r乙"},
      {TNameRoad::Menu, "甲\n乙"},           {TNameRoad::Drop, "甲\n乙"},
      {TNameRoad::MiddleButton, "甲\n乙"},   {TNameRoad::AnotherProcess, "甲\n乙"},
      {TNameRoad::Stored, "甲\n乙"},
  };
  const bool OnX = QGuiApplication::platformName() == "xcb";
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << int(C.Road) << ": " << QString::fromUtf8(C.Text).replace("\n", "LF").replace("\r", "CR").toStdString());
    if ((C.Road == TNameRoad::MiddleButton && !QGuiApplication::clipboard()->supportsSelection()) ||
        (C.Road == TNameRoad::AnotherProcess && !OnX))
      continue;
    AddRow(C.Road == TNameRoad::Stored ? C.Text : "工程甲", 1000, 800, 200);
    auto Form = NewForm();
    ASSERT_TRUE(ShowActive(Form.get()));
    QLineEdit* Name = Form->edtProjName;
    const QString Text = QString::fromUtf8(C.Text);
    std::unique_ptr<TClipboardOwnerPeer> Owner;
    if (C.Road != TNameRoad::Stored) SelectAllOf(Name);
    switch (C.Road) {
      case TNameRoad::CtrlV:
      case TNameRoad::ShiftInsert:
        QGuiApplication::clipboard()->setText(Text);
        if (C.Road == TNameRoad::CtrlV)
          QTest::keyClick(Name, Qt::Key_V, Qt::ControlModifier);
        else
          QTest::keyClick(Name, Qt::Key_Insert, Qt::ShiftModifier);
        break;
      case TNameRoad::Menu:
        QGuiApplication::clipboard()->setText(Text);
        EXPECT_TRUE(ChooseFromBoxMenu(Name, [](QMenu* Menu) {
          if (QAction* Paste = BoxMenuPasteItem(Menu)) Paste->trigger();
        }));
        Reactivate(Form.get());
        break;
      case TNameRoad::Drop: {
        QMimeData Data;
        Data.setText(Text);
        const QPoint At = Name->rect().center();
        QDragEnterEvent Enter(At, Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Name, &Enter);
        ASSERT_TRUE(Enter.isAccepted());
        QDragMoveEvent Move(At, Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Name, &Move);
        QDropEvent Drop(QPointF(At), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Name, &Drop);
        break;
      }
      case TNameRoad::MiddleButton:
        QGuiApplication::clipboard()->setText(Text, QClipboard::Selection);
        QTest::mouseClick(Name, Qt::MiddleButton, {}, QPoint(4, Name->height() / 2));
        break;
      case TNameRoad::AnotherProcess:
        Owner = std::make_unique<TClipboardOwnerPeer>(VELA_CLIPBOARD_PEER, QByteArray(C.Text));
        ASSERT_TRUE(Owner->Started) << Owner->Why;
        QTest::keyClick(Name, Qt::Key_V, Qt::ControlModifier);
        break;
      case TNameRoad::Stored:
        break;
    }
    QCoreApplication::processEvents();
    ASSERT_TRUE(Name->text().contains(u'\n') || Name->text().contains(u'\r')) << Name->text().toStdString();
    {
      TBoxShot Hints(Form.get(), "projinfo-name-with-line-break-" + std::to_string(&C - Cases));
      ClickOk(Form.get());
      EXPECT_EQ(Hints.Texts, std::vector<std::string>{"工程名称不能含有换行，请重新输入"});
    }
    EXPECT_TRUE(Form->isVisible());
    EXPECT_NE(Form->result(), QDialog::Accepted);
    // The keys come back to the dialog once a shown box has gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == Name; }));
    EXPECT_EQ(Name->selectedText(), Name->text());
    TypeText(Name, TTypingRoad::InputMethod, "工程乙");
    TBoxLog Hints;
    ClickOk(Form.get());
    EXPECT_TRUE(Hints.Texts.empty()) << Hints.Texts.front();
    ASSERT_EQ(Form->result(), QDialog::Accepted);
    Form->Save();
    ASSERT_EQ(SingleProj()->GetRecordCount(), 1);
    EXPECT_EQ(SingleProj()->GetRecords(0)->GetAsString("name"), "工程乙");
    SingleProj()->Delete(0);
  }
}

// The other line ends a text brings (U+2028, U+2029, U+0085, a vertical
// tab, a form feed) and the control characters (a NUL, an escape), which
// the box shows as blanks, are refused at 确定 as LF is, pasted here or
// from another program's clipboard: the name would go up holding them. A
// tab is the name's own.
TEST_F(EditProjInfoPasteTest, ANameThatHoldsAnyLineEndOrAControlCharacterIsRefusedAtOk) {
  const std::string LineBreak = "工程名称不能含有换行，请重新输入";
  const std::string Control = "工程名称不能含有不可见的控制字符，请重新输入";
  const struct {
    TNameRoad Road;
    std::string Text;
    std::string Hint;  // "" when the name goes up
  } Cases[] = {
      {TNameRoad::CtrlV, "甲\u2028乙", LineBreak},
      {TNameRoad::CtrlV, "甲\u2029乙", LineBreak},
      {TNameRoad::CtrlV, "甲\u0085乙", LineBreak},
      {TNameRoad::CtrlV, "甲\v乙", LineBreak},
      {TNameRoad::CtrlV, "甲\f乙", LineBreak},
      {TNameRoad::AnotherProcess, "甲\u2028乙", LineBreak},
      {TNameRoad::CtrlV, std::string("甲\0乙", 7), Control},
      {TNameRoad::AnotherProcess, std::string("甲\0乙", 7), Control},
      {TNameRoad::CtrlV, "甲\x1b乙", Control},
      {TNameRoad::CtrlV, "甲\u009b乙", Control},
      {TNameRoad::CtrlV, "甲\t乙", ""},
  };
  const bool OnX = QGuiApplication::platformName() == "xcb";
  for (const auto& C : Cases) {
    const QString Text = QString::fromUtf8(C.Text.data(), qsizetype(C.Text.size()));
    SCOPED_TRACE(testing::Message() << int(C.Road) << ": U+" << std::hex << int(Text[1].unicode()));
    if (C.Road == TNameRoad::AnotherProcess && !OnX) continue;
    AddRow("工程甲", 1000, 800, 200);
    auto Form = NewForm();
    ASSERT_TRUE(ShowActive(Form.get()));
    QLineEdit* Name = Form->edtProjName;
    SelectAllOf(Name);
    std::unique_ptr<TClipboardOwnerPeer> Owner;
    if (C.Road == TNameRoad::AnotherProcess) {
      Owner = std::make_unique<TClipboardOwnerPeer>(VELA_CLIPBOARD_PEER, QByteArray::fromStdString(C.Text));
      ASSERT_TRUE(Owner->Started) << Owner->Why;
    } else {
      QGuiApplication::clipboard()->setText(Text);
    }
    QTest::keyClick(Name, Qt::Key_V, Qt::ControlModifier);
    QCoreApplication::processEvents();
    ASSERT_EQ(Name->text(), Text);
    TBoxShot Hints(Form.get(), "projinfo-name-with-control-" + std::to_string(&C - Cases));
    ClickOk(Form.get());
    if (C.Hint.empty()) {
      EXPECT_TRUE(Hints.Texts.empty()) << Hints.Texts.front();
      ASSERT_EQ(Form->result(), QDialog::Accepted);
      Form->Save();
      ASSERT_EQ(SingleProj()->GetRecordCount(), 1);
      EXPECT_EQ(SingleProj()->GetRecords(0)->GetAsString("name"), C.Text);
      SingleProj()->Delete(0);
      continue;
    }
    EXPECT_EQ(Hints.Texts, std::vector<std::string>{C.Hint});
    EXPECT_TRUE(Form->isVisible());
    EXPECT_NE(Form->result(), QDialog::Accepted);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == Name; }));
    EXPECT_EQ(Name->selectedText(), Name->text());
  }
}

// The refusals as the user sees them, the message box over the dialog in
// the program's words, for a person to look at: runs when
// OSTRA_SCREENSHOT_DIR names a folder, normally under Xvfb with a window
// manager.
TEST_F(EditProjInfoFormTest, ScreensOfTheRefusals) {
  const char* Dir = std::getenv("OSTRA_SCREENSHOT_DIR");
  if (!Dir || !*Dir) GTEST_SKIP() << "OSTRA_SCREENSHOT_DIR not set";
  QTranslator* Words = InstallQtTranslations();
  const TMessageBoxPresenter Old = SetMessageBoxPresenter(ShowQtMessageBox);
  AddRow("工程甲", 1000, 800, 200);
  auto Form = NewForm();
  ASSERT_TRUE(ShowActive(Form.get()));
  // Each box, once shown, is pictured with the dialog under it and closed.
  std::string Name;
  TEventWatch Watch([&](QObject* Watched, QEvent* Event) {
    auto* Box = qobject_cast<QMessageBox*>(Watched);
    if (!Box || Event->type() != QEvent::Show || Name.empty()) return;
    const std::string Shot = std::exchange(Name, "");
    QTimer::singleShot(0, Box, [Box, Shot, &Form, Dir] {
      if (!QTest::qWaitForWindowExposed(Box)) return;
      QTest::qWait(500);
      const QRect R = Form->frameGeometry().united(Box->frameGeometry()).adjusted(-10, -10, 10, 10);
      QGuiApplication::primaryScreen()->grabWindow(0, R.x(), R.y(), R.width(), R.height())
          .save(QString::fromStdString(std::string(Dir) + "/" + Shot + ".png"));
      Box->close();
    });
  });
  QLineEdit* Boxes[] = {Form->edtArea, Form->edtOgArea, Form->edtUgArea};
  const struct {
    const char* Name;
    std::vector<std::pair<int, const char16_t*>> Typed;  // box, text
    int Erased = -1;                                     // then emptied with Backspace
  } Shots[] = {{"projinfo-not-a-number", {{0, u"１２－"}}},
               {"projinfo-negative", {{0, u"１０００"}, {1, u"1200"}}},
               {"projinfo-separator-out-of-place", {{0, u"1２，5"}}},
               {"projinfo-zero-total", {{2, u"0"}, {0, u"0"}}},
               {"projinfo-total-shows-zero", {{2, u"0"}, {0, u"0.001"}}},
               {"projinfo-part-past-total", {{0, u"1000.004"}, {2, u"1000.005"}}},
               {"projinfo-part-empty", {{0, u"1000"}}, 2},
               {"projinfo-past-the-bound", {{0, u"90000000"}, {2, u"-50000000"}}}};
  for (const auto& S : Shots) {
    ASSERT_TRUE(Form->isVisible());
    for (const auto& [Box, Text] : S.Typed) {
      SelectAllOf(Boxes[Box]);
      TypeText(QApplication::focusWidget(), TTypingRoad::Keys, QString::fromUtf16(Text));
    }
    if (S.Erased >= 0) {
      SelectAllOf(Boxes[S.Erased]);
      QTest::keyClick(Boxes[S.Erased], Qt::Key_Backspace);
    }
    Name = S.Name;
    ClickOk(Form.get());
  }
  // After the last box: the refused box's text selected, to be typed over.
  Shoot(Form.get(), "projinfo-refused-text-selected");
  // A category the dialog cannot upload under, chosen as it opens.
  Form.reset();
  Server.Script("GET", "/brant/api/ndb!categorylist.do",
                {200, R"([{"level":1,"categoryname":"旧分类"},{"level":1,"categorycode1":"1","categoryname":"民用建筑"}])"});
  Form = NewForm();
  ASSERT_TRUE(ShowActive(Form.get()));
  Name = "projinfo-category";
  ClickOk(Form.get());
  SetMessageBoxPresenter(Old);
  // The other tests see Qt's own words.
  if (Words) QCoreApplication::removeTranslator(Words);
  delete Words;
}
