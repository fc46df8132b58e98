#include "AboutForm.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QLabel>
#include <QPrinterInfo>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>

#include "OstraImage.h"
#include "ShellFixture.h"
#include "WaterEffect.h"

namespace {

using namespace shellfixture;

std::vector<int> Map(const TWaterEffect& E, bool Current) {
  std::vector<int> V;
  for (int Y = 0; Y < E.Height(); ++Y)
    for (int X = 0; X < E.Width(); ++X) V.push_back(Current ? E.Current(X, Y) : E.Next(X, Y));
  return V;
}

}  // namespace

TEST(WaterEffectTest, OneStepMatchesTheHandComputedTable) {
  TWaterEffect E(5, 5);
  E.Drop(2, 2, 100);
  // The drop: the cell and its four neighbours.
  EXPECT_EQ(Map(E, true), (std::vector<int>{0, 0, 0,   0,   0, 0, 0, 100, 0, 0, 0, 100, 100,
                                            100, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0}));
  E.Step();
  // (neighbour sum / 4 - 0) * 204 / 256: 400 -> 79, 300 -> 59, 100 -> 19,
  // edges reading their clamped neighbours.
  EXPECT_EQ(Map(E, true), (std::vector<int>{0,  19, 19, 19, 0,  19, 59, 59, 59, 19, 19, 59, 79,
                                            59, 19, 19, 59, 59, 59, 19, 0,  19, 19, 19, 0}));
  // The old map became the one to write next.
  EXPECT_EQ(E.Next(2, 2), 100);

  // Damping of a negative value truncates toward zero: (0 - 10) * 204 / 256
  // is -7.97, giving -7.
  TWaterEffect One(1, 1);
  One.SetNext(0, 0, 10);
  One.Step();
  EXPECT_EQ(One.Current(0, 0), -7);
  // A drop at the corner touches only the cells inside.
  TWaterEffect Corner(2, 2);
  Corner.Drop(0, 0, 5);
  EXPECT_EQ(Map(Corner, true), (std::vector<int>{5, 5, 5, 0}));
}

TEST(WaterEffectTest, RenderingShiftsAndDarkensBySlope) {
  TWaterEffect E(3, 1);
  E.SetCurrent(0, 0, 3);  // left of the middle pixel is higher by 3
  QImage Source(3, 1, QImage::Format_RGB32);
  Source.setPixel(0, 0, qRgb(10, 20, 30));
  Source.setPixel(1, 0, qRgb(40, 50, 60));
  Source.setPixel(2, 0, qRgb(200, 200, 200));
  QImage Target(3, 1, QImage::Format_RGB32);
  E.Render(Source, Target);
  // Middle: dx = 3 - 0, the source 1 + 3 lies outside: its own colour.
  EXPECT_EQ(Target.pixel(1, 0), qRgb(40, 50, 60));
  // Right: dx = 0 (middle) - 0 (itself, clamped): unchanged.
  EXPECT_EQ(Target.pixel(2, 0), qRgb(200, 200, 200));
  E.SetCurrent(0, 0, 0);
  E.SetCurrent(2, 0, 1);  // right higher: dx = -1, source pixel 0, colour + 1
  E.Render(Source, Target);
  EXPECT_EQ(Target.pixel(1, 0), qRgb(11, 21, 31));
}

TEST(AboutFormTest, TextsKeysAndReports) {
  App();
  TAboutForm Form;
  EXPECT_EQ(Form.size(), QSize(544, 412));
  // The test program has no version block: four zeros.
  EXPECT_EQ(Form.lblVersion->text(), "版本：0.0.0.0");
  EXPECT_TRUE(Form.windowTitle().startsWith("关于 "));
  Form.SetProductName("造价指标");
  EXPECT_EQ(Form.windowTitle(), "关于 造价指标");
  EXPECT_EQ(Form.lblProduct->text(), "造价指标");
  EXPECT_EQ(Form.lblLicense->text(), "查看最终用户许可协议");
  EXPECT_EQ(Form.lblOtherLicense->text(), "查看其他版本和版权信息");
  EXPECT_EQ(Form.btnSysInfo->text(), "系统信息");
  EXPECT_EQ(Form.btnSupport->text(), "服务支持");
  EXPECT_EQ(Form.btnClose->text(), "确定");
  EXPECT_TRUE(Form.memInfo->toPlainText().contains("版权声明"));
  EXPECT_FALSE(Form.imgLogo->Picture().IsEmpty());
  EXPECT_EQ(Form.imgLogo->toolTip(), "双击这里试试 ...");

  for (const std::string& R : {TAboutForm::ComputerReport(), TAboutForm::OperatingSystemReport(),
                                TAboutForm::MemoryReport(), TAboutForm::ModulesReport()}) {
    EXPECT_GT(R.size(), 60u) << R;
    EXPECT_NE(R.find("-----"), std::string::npos);
  }
  std::string Os = TAboutForm::OperatingSystemReport();
  EXPECT_NE(Os.find(getuid() == 0 ? "是系统管理员" : "系统管理员"), std::string::npos);
  EXPECT_NE(TAboutForm::MemoryReport().find("物理内存总量"), std::string::npos);
  EXPECT_NE(TAboutForm::ModulesReport().find("libQt6Widgets"), std::string::npos);

  Form.lblHalvardTel->setText("服务热线：400-000-0000（工作日 9:00-17:30）");
  Form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
  Shoot(&Form, "about");
  QTest::keyClick(&Form, Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(QApplication::clipboard()->text().contains("内存信息："));
  // Alt + v o r n: the picture window; any key closes it.
  for (Qt::Key K : {Qt::Key_V, Qt::Key_O, Qt::Key_R, Qt::Key_N}) QTest::keyClick(&Form, K, Qt::AltModifier);
  ASSERT_NE(Form.SplashWindow(), nullptr);
  EXPECT_TRUE(Form.SplashWindow()->isVisible());
  EXPECT_EQ(Form.SplashWindow()->toolTip(), "按任意键或点击鼠标退出窗体");
  Shoot(Form.SplashWindow(), "splash");
  QTest::keyClick(Form.SplashWindow(), Qt::Key_Space);
  EXPECT_FALSE(Form.SplashWindow()->isVisible());
  // A key without Alt in between starts the collection again.
  QWidget* Before = Form.SplashWindow();
  QTest::keyClick(&Form, Qt::Key_V, Qt::AltModifier);
  QTest::keyClick(&Form, Qt::Key_X);
  for (Qt::Key K : {Qt::Key_O, Qt::Key_R, Qt::Key_N}) QTest::keyClick(&Form, K, Qt::AltModifier);
  EXPECT_EQ(Form.SplashWindow(), Before);
  EXPECT_FALSE(Form.SplashWindow()->isVisible());

  // The ripple starts on a double click, once.
  QTest::mouseDClick(Form.imgLogo, Qt::LeftButton);
  ASSERT_NE(Form.WaterEffect(), nullptr);
  EXPECT_TRUE(Form.WaterEffect()->Running());
  EXPECT_EQ(Form.imgLogo->toolTip(), "");
  QImage Still = Form.imgLogo->Picture().Pixmap().toImage();
  Form.WaterEffect()->Effect().Drop(90, 150, 400);
  Form.WaterEffect()->Tick();
  EXPECT_NE(Form.imgLogo->Picture().Pixmap().toImage(), Still);

  QTest::keyClick(&Form, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(Form.result(), QDialog::Accepted);
  EXPECT_FALSE(Form.isVisible());
  Form.show();
  QTest::keyClick(&Form, Qt::Key_Escape);
  EXPECT_EQ(Form.result(), QDialog::Accepted);
}

TEST(AboutFormTest, LicenceViewerAndItsPrinting) {
  App();
  TAboutForm About;
  // The viewer opens on the link with the about box's size.
  QTimer::singleShot(0, [&] {
    auto* Viewer = dynamic_cast<TLicenseForm*>(QApplication::activeModalWidget());
    ASSERT_NE(Viewer, nullptr);
    EXPECT_EQ(Viewer->windowTitle(), "最终用户许可协议");
    EXPECT_EQ(Viewer->size(), QSize(544, 412));
    EXPECT_TRUE(Viewer->redLicense->toPlainText().contains("最终用户许可协议"));
    EXPECT_EQ(Viewer->btnClose->toolTip(), "关闭当前窗口");
    EXPECT_EQ(Viewer->btnPrint->toolTip(), "打印最终用户许可协议");
    Shoot(Viewer, "licence");
    Viewer->btnClose->click();
  });
  About.show();
  QTest::mouseClick(About.lblLicense, Qt::LeftButton);
  EXPECT_FALSE(TLicenseForm::ShowLicense("x", "NoSuchText"));

  TLicenseForm Viewer("其他版本和版权信息", "<p>text</p>");
  EXPECT_EQ(Viewer.size(), QSize(550, 440));
  if (!QPrinterInfo::availablePrinters().isEmpty()) GTEST_SKIP() << "a printer is installed here";
  TBoxLog Boxes;
  Viewer.btnPrint->click();
  EXPECT_EQ(Boxes.Texts, std::vector<std::string>{"没有检测到打印机，请安装打印机后再试"});
}

// The picture window opens while the box runs modally (as the program shows
// it): a key or a click on the window itself, delivered as the window
// system delivers them, closes it.
TEST(AboutFormTest, TheSplashClosesOnAKeyOrAClickWhileTheBoxRunsModally) {
  App();
  for (bool Click : {false, true}) {
    SCOPED_TRACE(Click ? "click" : "key");
    bool Closed = false;
    QTimer::singleShot(0, [&] {
      auto* Box = dynamic_cast<TAboutForm*>(QApplication::activeModalWidget());
      if (!Box) {
        ADD_FAILURE() << "no modal about box";
        return;
      }
      EXPECT_TRUE(QTest::qWaitForWindowExposed(Box));
      for (Qt::Key K : {Qt::Key_V, Qt::Key_O, Qt::Key_R, Qt::Key_N})
        QTest::keyClick(Box->windowHandle(), K, Qt::AltModifier);
      QWidget* Splash = Box->SplashWindow();
      EXPECT_NE(Splash, nullptr);
      if (Splash && QTest::qWaitForWindowExposed(Splash)) {
        if (Click)
          QTest::mouseClick(Splash->windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
        else
          QTest::keyClick(Splash->windowHandle(), Qt::Key_Space);
        Closed = QTest::qWaitFor([&] { return !Splash->isVisible(); }, 2000);
      }
      Box->accept();
    });
    TAboutForm::ShowAbout(nullptr);
    EXPECT_TRUE(Closed);
  }
}
