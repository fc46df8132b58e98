// Pictures of the windows for a person to look at: runs only when
// OSTRA_SCREENSHOT_DIR names a folder, normally under Xvfb with the xcb
// platform, and saves what the screen shows of each window.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QScreen>
#include <QTimer>

#include "OstraLoginForm.h"
#include "ShellFixture.h"
#include "VelaMsgBoxQt.h"

namespace {

using namespace shellfixture;

std::string ShotDir() {
  const char* Dir = std::getenv("OSTRA_SCREENSHOT_DIR");
  return Dir ? Dir : "";
}

void Shoot(QWidget* Window, const std::string& Name) {
  QTest::qWait(300);
  QScreen* Screen = QGuiApplication::primaryScreen();
  QRect R = Window->frameGeometry();
  QPixmap Shot = Screen->grabWindow(0, R.x(), R.y(), R.width(), R.height());
  ASSERT_TRUE(Shot.save(QString::fromStdString(ShotDir() + "/" + Name + ".png")));
}

}  // namespace

TEST(ScreenshotTest, LoginDialog) {
  if (ShotDir().empty()) GTEST_SKIP() << "OSTRA_SCREENSHOT_DIR not set";
  OpenShippedPictures();
  InstallQtMessageBoxes();
  auto Form = TBaseForm::New<TOstraLoginForm>();
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  QTest::keyClicks(Form->edtUserAccount, "zhangsan");
  QTest::keyClicks(Form->edtPwd, "secret");
  Shoot(Form.get(), "login");
  // The hint box over the dialog.
  QTimer::singleShot(400, [&] {
    QWidget* Box = QApplication::activeModalWidget();
    if (!Box) return;
    QScreen* Screen = QGuiApplication::primaryScreen();
    QPixmap Shot = Screen->grabWindow(0);
    Shot.save(QString::fromStdString(ShotDir() + "/login-hint.png"));
    Box->close();
  });
  Form->edtPwd->clear();
  QTest::mouseClick(Form->imgLogin, Qt::LeftButton, {}, QPoint(5, 5));
  ClosePictureArchive();
}
