#include "BaseForm.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QWindow>

#include "ShellFixture.h"

namespace {

using namespace shellfixture;

class TMenuForm : public TBaseForm {
protected:
  void AddMenuItems() override { AddMenuItem(new QAction("关于", this)); }
};

class BaseFormTest : public ::testing::Test {
protected:
  void SetUp() override { OpenShippedPictures(); }
  void TearDown() override { ClosePictureArchive(); }
};

QRgb PixelOf(TOstraImage* Image, int X, int Y) { return Image->grab().toImage().pixel(X, Y); }

}  // namespace

TEST_F(BaseFormTest, LookSetUpGivesTheTitlePicturesAndHidesAnEmptyMenu) {
  auto Plain = TBaseForm::New<TBaseForm>();
  auto WithMenu = TBaseForm::New<TMenuForm>();
  struct {
    TOstraImage* TBaseForm::*Image;
    const char* Name;
  } Cases[] = {{&TBaseForm::imIcon, "TitleLeft.png"},       {&TBaseForm::imTitle, "TitleCenture.png"},
               {&TBaseForm::imMinimize, "MinNormal.png"},   {&TBaseForm::imMaximize, "MaxNormal.png"},
               {&TBaseForm::imClose, "BaseCalcleNormal.png"}, {&TBaseForm::imConfig, "ConfigNormal.png"}};
  for (const auto& C : Cases) {
    EXPECT_EQ(Plain->GetPictureName(Plain.get()->*C.Image), C.Name);
    EXPECT_FALSE((Plain.get()->*C.Image)->Picture().IsEmpty()) << C.Name;
  }
  EXPECT_TRUE(Plain->imConfig->isHidden());
  EXPECT_FALSE(WithMenu->imConfig->isHidden());
  EXPECT_EQ(WithMenu->ppShow->actions().size(), 1);
}

TEST_F(BaseFormTest, SamePictureNameIgnoringCaseIsNotLoadedAgain) {
  auto Form = TBaseForm::New<TBaseForm>();
  TOstraImage* Image = new TOstraImage(Form->pnlClient);
  Form->SetPicture(Image, "Confirm_Normal.png");
  QImage Before = Image->Picture().Pixmap().toImage();
  // A store in which the same name holds another picture: a cached name
  // must not reach it.
  TTempDir Dir;
  QImage Other(80, 30, QImage::Format_RGB32);
  Other.fill(Qt::red);
  Other.save(QString::fromStdString(Dir / "c.png"));
  Ref<IZipFile> Zip = NewZipFile();
  Zip->AddFile("Confirm_Normal.png", Dir / "c.png");
  Zip->AddFile("Cancel_Normal.png", Dir / "c.png");
  Zip->SaveToFile(Dir / "Files.zip");
  TOstraSysUtils::SetProgramDir(Dir.Path());
  OpenPictureArchive();
  TOstraSysUtils::SetProgramDir("");
  Form->SetPicture(Image, "CONFIRM_normal.PNG");
  EXPECT_EQ(Image->Picture().Pixmap().toImage(), Before);
  Form->SetPicture(Image, "Cancel_Normal.png");
  EXPECT_EQ(Image->Picture().Pixmap().toImage().pixel(0, 0), QColor(Qt::red).rgb());
  // A name the store lacks leaves the picture and is remembered.
  Form->SetPicture(Image, "nothing.png");
  EXPECT_EQ(Image->Picture().Pixmap().toImage().pixel(0, 0), QColor(Qt::red).rgb());
  EXPECT_EQ(Form->GetPictureName(Image), "nothing.png");
  Form->SetPicture(nullptr, "Cancel_Normal.png");
}

TEST_F(BaseFormTest, FrameIsFiveGreyOutlinesInTheMargins) {
  EXPECT_EQ(TBaseForm::FrameGrey(0), 200);
  EXPECT_EQ(TBaseForm::FrameGrey(4), 144);
  auto Form = TBaseForm::New<TBaseForm>();
  Form->SetClientSize(300, 200);
  QImage Shot = Form->grab().toImage();
  auto Grey = [&](int X, int Y) { return qRed(Shot.pixel(X, Y)); };
  EXPECT_EQ(Grey(0, 100), 200);
  EXPECT_EQ(Grey(1, 100), 186);
  EXPECT_EQ(Grey(299, 100), 186);  // the outer outline lies just outside
  EXPECT_EQ(Grey(150, 199), 186);
  EXPECT_EQ(Form->pnlClient->geometry(), QRect(2, 0, 297, 199));
  // The title buttons keep their distance from the right edge.
  EXPECT_EQ(Form->imClose->geometry(), QRect(297 - 32, 0, 32, 32));
  EXPECT_EQ(Form->imMinimize->geometry(), QRect(391 + 297 - 485, 0, 32, 32));
}

TEST_F(BaseFormTest, TitleButtonsSwapTheirPicturesOnHoverAndPress) {
  auto Form = TBaseForm::New<TMenuForm>();
  Form->SetClientSize(485 + 3, 300);
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  struct {
    TOstraImage* Image;
    const char* Enter;
    const char* Leave;
  } Cases[] = {{Form->imMinimize, "Min.png", "MinNormal.png"},
               {Form->imMaximize, "MaxEnter.png", "MaxNormal.png"},
               {Form->imClose, "BaseCancle.png", "BaseCalcleNormal.png"},
               {Form->imConfig, "ConfigEnter.png", "ConfigNormal.png"}};
  for (const auto& C : Cases) {
    QEnterEvent Enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(C.Image, &Enter);
    EXPECT_EQ(Form->GetPictureName(C.Image), C.Enter);
    QEvent Leave(QEvent::Leave);
    QCoreApplication::sendEvent(C.Image, &Leave);
    EXPECT_EQ(Form->GetPictureName(C.Image), C.Leave);
  }
  QRgb Normal = PixelOf(Form->imMinimize, 16, 16);
  QTest::mousePress(Form->imMinimize, Qt::LeftButton, {}, QPoint(16, 16));
  EXPECT_EQ(Form->GetPictureName(Form->imMinimize), "MinClick.png");
  EXPECT_NE(PixelOf(Form->imMinimize, 2, 2), Normal);
  QTest::mousePress(Form->imConfig, Qt::LeftButton, {}, QPoint(16, 16));
  EXPECT_EQ(Form->GetPictureName(Form->imConfig), "ConfigClick.png");
  QTest::mouseRelease(Form->imConfig, Qt::RightButton, {}, QPoint(16, 16));
  EXPECT_EQ(Form->GetPictureName(Form->imConfig), "ConfigClick.png") << "only the left button resets it";
  QTest::mouseClick(Form->imClose, Qt::LeftButton, {}, QPoint(16, 16));
  EXPECT_FALSE(Form->isVisible());
}

// The title-bar icon closes the window on a click and moves it on a drag: a
// press that carried the pointer the drag distance away is a move however
// it ends, also let go on the very spot it began; a press that stayed
// within the distance is a click. (No window system moves the window
// here: the program sees the whole way.)
TEST_F(BaseFormTest, TheIconClosesTheWindowOnAClickButNeverAfterADrag) {
  const int Far = QApplication::startDragDistance();
  const QPoint Press(10, 10);
  const struct {
    const char* Gesture;
    std::vector<QPoint> Way;  // from the press; let go at the last point
    bool Closes;
  } Cases[] = {
      {"click", {{0, 0}}, true},
      {"a shake within the drag distance", {{Far - 1, 0}, {0, 1 - Far}, {1, 1}}, true},
      {"dragged away and back to where it began", {{Far, 0}, {Far + 60, 40}, {0, 0}}, false},
      {"dragged off the icon and back onto it", {{0, Far + 30}, {2, 2}}, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Gesture);
    auto Window = TBaseForm::New<TBaseForm>();
    Window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    Window->SetClientSize(485 + 3, 300);
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    QTest::mousePress(Window->imIcon, Qt::LeftButton, {}, Press);
    for (QPoint P : C.Way) QTest::mouseMove(Window->imIcon, Press + P);
    QTest::mouseRelease(Window->imIcon, Qt::LeftButton, {}, Press + C.Way.back());
    EXPECT_EQ(!Window->isVisible(), C.Closes);
  }
}

// An image's press becomes a drag once, when the pointer has come the drag
// distance from it, told where the press was in its window; the next press
// starts afresh. An image with no use for drags clicks as a button does,
// wherever the pointer went while the button was held. (The pointer as the
// window system gives it: to the window.)
TEST_F(BaseFormTest, AnImagePressBecomesADragOnceAtTheDragDistance) {
  const int Far = QApplication::startDragDistance();
  QWidget Window;
  Window.resize(200, 200);
  auto* Image = new TOstraImage(&Window);
  Image->setGeometry(20, 20, 40, 40);
  Window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window));
  std::vector<QPointF> Drags;
  int Clicks = 0;
  Image->OnStartDrag = [&](QPointF PressedAt) { Drags.push_back(PressedAt); };
  Image->OnClick = [&] { ++Clicks; };
  QWindow* Shown = Window.windowHandle();
  const QPoint Press = Image->mapTo(&Window, QPoint(5, 5));
  QTest::mousePress(Shown, Qt::LeftButton, {}, Press);
  QTest::mouseMove(Shown, Press + QPoint(Far - 1, 0));
  EXPECT_TRUE(Drags.empty()) << "a drag short of the distance";
  QTest::mouseMove(Shown, Press + QPoint(Far - 1, 1));
  ASSERT_EQ(Drags.size(), 1u);
  EXPECT_EQ(Drags[0], QPointF(Press));
  QTest::mouseMove(Shown, Press + QPoint(Far + 30, 20));
  QTest::mouseMove(Shown, Press);
  QTest::mouseRelease(Shown, Qt::LeftButton, {}, Press);
  EXPECT_EQ(Drags.size(), 1u);
  EXPECT_EQ(Clicks, 0);
  QTest::mouseClick(Shown, Qt::LeftButton, {}, Press);
  EXPECT_EQ(Drags.size(), 1u);
  EXPECT_EQ(Clicks, 1);

  Image->OnStartDrag = nullptr;
  QTest::mousePress(Shown, Qt::LeftButton, {}, Press);
  QTest::mouseMove(Shown, Press + QPoint(Far + 30, 0));
  QTest::mouseMove(Shown, Press);
  QTest::mouseRelease(Shown, Qt::LeftButton, {}, Press);
  EXPECT_EQ(Clicks, 2);
}

// Escape and the close button reject a form shown as a dialog; a form made a
// window of its own (the shape of the main window) is no dialog: Escape
// leaves it as it is, and its close button closes it.
TEST_F(BaseFormTest, EscapeRejectsADialogButLeavesAWindow) {
  const struct {
    const char* Way;
    bool Key;
  } Ways[] = {{"Escape", true}, {"close button", false}};
  for (const auto& W : Ways) {
    SCOPED_TRACE(W.Way);
    auto Act = [&](TBaseForm* Form) {
      if (W.Key)
        QTest::keyClick(Form, Qt::Key_Escape);
      else
        QTest::mouseClick(Form->imClose, Qt::LeftButton, {}, QPoint(16, 16));
    };
    {
      SCOPED_TRACE("dialog");
      auto Dialog = TBaseForm::New<TBaseForm>();
      Dialog->SetClientSize(300, 200);
      bool Acted = false;
      QTimer::singleShot(0, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Dialog.get()));
        Acted = true;
        Act(Dialog.get());
      });
      QTimer GiveUp;
      // Ends the dialog should the way under test not.
      QObject::connect(&GiveUp, &QTimer::timeout, [&] { Dialog->done(-1); });
      GiveUp.start(20000);
      EXPECT_EQ(Dialog->exec(), QDialog::Rejected);
      EXPECT_TRUE(Acted);
    }
    {
      SCOPED_TRACE("window");
      auto Window = TBaseForm::New<TBaseForm>();
      Window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
      Window->SetClientSize(300, 200);
      Window->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
      Act(Window.get());
      EXPECT_EQ(Window->isVisible(), W.Key);
      if (W.Key) {
        EXPECT_TRUE(Window->close()) << "a close refused after Escape";
        EXPECT_FALSE(Window->isVisible());
      }
    }
  }
}
