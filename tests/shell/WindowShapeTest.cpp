// The main window's pictures at every size it allows: they keep their
// proportions, the title strip's words stay whole, and the start picture
// stays on its place in the home picture.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include "OstraCredentialStore.h"
#include "OstraImage.h"
#include "OstraMainFrame.h"
#include "OstraMainFrm.h"
#include "OstraProgram.h"
#include "PathUtils.h"
#include "ShellFixture.h"

namespace {

using namespace shellfixture;

// A picture 40 × 20: white with a red square 10 × 10 at 20,5.
QPixmap SquarePicture() {
  QImage Img(40, 20, QImage::Format_RGB32);
  Img.fill(Qt::white);
  QPainter P(&Img);
  P.fillRect(QRect(20, 5, 10, 10), Qt::red);
  P.end();
  return QPixmap::fromImage(Img);
}

// The bounding box of the red pixels of an image.
QRect RedBox(const QImage& Img) {
  QRect Box;
  for (int Y = 0; Y < Img.height(); ++Y)
    for (int X = 0; X < Img.width(); ++X) {
      QColor C = Img.pixelColor(X, Y);
      if (C.red() > 200 && C.green() < 60 && C.blue() < 60) Box |= QRect(X, Y, 1, 1);
    }
  return Box;
}

class WindowShapeTest : public ::testing::Test {
protected:
  void SetUp() override {
    OpenShippedPictures();
    TOstraSysUtils::SetProgramDir(Dir.Path());
    ForceDirectories(TOstraSysUtils::GetSystemDir());
    // No first-start report and no auto-login: the window alone.
    WriteWholeFile(TOstraSysUtils::GetBrantInfoFile(), "[Option]\r\nIsFirstOpen=0\r\n");
    SetCredentialStore(std::make_shared<TMemoryCredentialStore>());
  }
  void TearDown() override {
    TOstraSysUtils::SetProgramDir("");
    ClosePictureArchive();
  }
  TTempDir Dir;
};

}  // namespace

// Kept proportions: the square stays square at any shape of the control,
// and the picture's edges carry on to the control's sides.
TEST_F(WindowShapeTest, PictureKeepsItsProportions) {
  struct {
    QSize Control;
    QRect Square;
  } const Cases[] = {
      {{80, 40}, {40, 10, 20, 20}},    // the picture's own shape, twice as large
      {{200, 40}, {100, 10, 20, 20}},   // wider: centred, not widened
      {{40, 100}, {20, 5, 10, 10}},    // taller: at the top, not heightened
      {{20, 100}, {10, 2, 5, 6}},      // narrower: smaller, still square (rounded)
  };
  TOstraImage Image;
  Image.SetStretch(true);
  Image.SetKeepProportions(true);
  Image.Picture().SetPixmap(SquarePicture(), "png");
  Image.PictureChanged();
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Control.width());
    Image.resize(C.Control);
    QImage Shot = Image.grab().toImage();
    QRect Box = RedBox(Shot);
    EXPECT_LE(std::abs(Box.width() - Box.height()), 1) << Box.width() << "x" << Box.height();
    EXPECT_LE(std::abs(Box.left() - C.Square.left()), 1) << Box.left();
    EXPECT_LE(std::abs(Box.top() - C.Square.top()), 1) << Box.top();
    // Beside and below the picture: its white edge, never an empty area.
    EXPECT_EQ(Shot.pixelColor(0, Shot.height() - 1), QColor(Qt::white));
    EXPECT_EQ(Shot.pixelColor(Shot.width() - 1, 0), QColor(Qt::white));
  }
}

// The title strip's words stand at its right end: unscaled and whole at the
// smallest and the largest width.
TEST_F(WindowShapeTest, TitleStripKeepsItsRightEndUnscaled) {
  auto Form = CreateMainForm();
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  TOstraPicture Strip;
  ASSERT_TRUE(LoadPicture("top_bg.png", Strip));
  const QImage Picture = Strip.Pixmap().toImage().convertToFormat(QImage::Format_RGB32);
  const int Right = 400;
  const QImage Words = Picture.copy(Picture.width() - Right, 0, Right, Picture.height());
  for (int Width : {628, 1920}) {
    SCOPED_TRACE(Width);
    Form->imTitle->resize(Width, Form->imTitle->height());
    QImage Shot = Form->imTitle->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(Shot.width(), Width);
    EXPECT_EQ(Shot.copy(Width - Right, 0, Right, Picture.height()), Words);
  }
}

// At the smallest size, the opening size and a full-HD screen the start
// picture stands at the same place of the home picture, below its step
// boxes, inside the page.
TEST_F(WindowShapeTest, StartPictureKeepsItsPlaceInTheHomePicture) {
  auto Form = CreateMainForm();
  Form->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  TOstraMainFrame* Page = Form->GetSuanliangFrameObject();
  // The home picture's design: 750 × 523, step boxes down to 240.
  const double BoxesBottom = 240.0 / 523;
  struct {
    QSize Window;
    const char* Shot;
  } const Sizes[] = {{{628, 628}, "main-628x628"}, {{990, 628}, "main-990x628"}, {{1920, 1080}, "main-1920x1080"}};
  QPointF First;
  for (const auto& S : Sizes) {
    SCOPED_TRACE(S.Shot);
    Form->resize(S.Window);
    QTest::qWait(50);
    ASSERT_EQ(Form->size(), S.Window);
    const QRect Home = TOstraImage::FitRect(QSize(750, 523), Page->imgBackground->rect());
    const QRect Start = Page->imgExperience->geometry();
    // Proportions kept: the picture is as wide as 750:523 allows.
    EXPECT_NEAR(double(Home.width()) / Home.height(), 750.0 / 523, 0.01);
    EXPECT_TRUE(Page->rect().contains(Start)) << Start.x() << "," << Start.y();
    EXPECT_GE(Start.top(), Home.top() + BoxesBottom * Home.height()) << "the start picture covers the step boxes";
    // Its top centre, as a fraction of the picture.
    const QPointF Place((Start.center().x() - Home.left()) / double(Home.width()),
                        (Start.top() - Home.top()) / double(Home.height()));
    // Under the start picture the home picture shows only its background,
    // a vertical gradient: each row one colour, no step box.
    const QImage Back = Page->imgBackground->grab().toImage();
    for (int Y = Start.top(); Y <= Start.bottom(); Y += 2)
      for (int X = Start.left(); X <= Start.right(); X += 3) {
        const QColor A = Back.pixelColor(Start.left(), Y), B = Back.pixelColor(X, Y);
        ASSERT_LE(std::abs(A.red() - B.red()) + std::abs(A.green() - B.green()) + std::abs(A.blue() - B.blue()), 12)
            << "something of the picture under the start picture at " << X << "," << Y;
      }
    if (First.isNull()) First = Place;
    EXPECT_NEAR(Place.x(), First.x(), 0.01);
    EXPECT_NEAR(Place.y(), First.y(), 0.01);
    if (const char* Dir = std::getenv("OSTRA_SCREENSHOT_DIR"))
      Form->grab().save(QString::fromStdString(std::string(Dir) + "/" + S.Shot + ".png"));
  }
}
