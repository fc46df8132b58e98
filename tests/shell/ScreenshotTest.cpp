// The login dialog with its hint box, for a person to look at: runs only
// when OSTRA_SCREENSHOT_DIR names a folder, normally under Xvfb with the xcb
// platform. The other windows are taken by their own tests (Shoot).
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

}  // namespace

TEST(ScreenshotTest, LoginDialogWithAHint) {
  if (ShotDir().empty()) GTEST_SKIP() << "OSTRA_SCREENSHOT_DIR not set";
  OpenShippedPictures();
  InstallQtMessageBoxes();
  auto Form = TBaseForm::New<TOstraLoginForm>();
  Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  QTest::keyClicks(Form->edtUserAccount, "zhangsan");
  // The hint box over the dialog: the whole screen.
  QTimer::singleShot(600, [&] {
    QWidget* Box = QApplication::activeModalWidget();
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(ShotDir() + "/login-hint.png"));
    if (Box) Box->close();
  });
  QTest::mouseClick(Form->imgLogin, Qt::LeftButton, {}, QPoint(5, 5));
  ClosePictureArchive();
}
