// Pictures of windows for a person to look at. Header only: for the test
// programs that link Qt's widgets and test library.
#pragma once

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <string>

// Saves what the screen shows of Window as <name>.png when
// OSTRA_SCREENSHOT_DIR names a folder (normally under Xvfb, where the
// screen's pixels are taken, dialogs over the window included); otherwise
// nothing.
inline void Shoot(QWidget* Window, const std::string& Name) {
  const char* Dir = std::getenv("OSTRA_SCREENSHOT_DIR");
  if (!Dir || !*Dir) return;
  Window->show();
  Window->raise();
  if (!QTest::qWaitForWindowExposed(Window)) return;
  QTest::qWait(300);
  QRect R = Window->frameGeometry();
  QPixmap Shot = QGuiApplication::platformName() == "xcb"
                     ? QGuiApplication::primaryScreen()->grabWindow(0, R.x(), R.y(), R.width(), R.height())
                     : Window->grab();
  Shot.save(QString::fromStdString(std::string(Dir) + "/" + Name + ".png"));
}
