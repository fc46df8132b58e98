// Records the program's message boxes as TBoxLog does, and, when
// OSTRA_SCREENSHOT_DIR names a folder (normally under Xvfb), shows each box
// as the program does over the window, pictures the screen around both as
// <name>.png (a second box <name>-2.png, ...) and closes it, for a person to
// look at. Header only: for the test programs that link the shell.
#pragma once

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <string>
#include <vector>

#include "VelaMsgBox.h"
#include "VelaMsgBoxQt.h"

class TBoxShot {
public:
  TBoxShot(QWidget* Window, std::string Name) : FWindow(Window), FName(std::move(Name)) {
    FOld = SetMessageBoxPresenter([this](const TMessageBoxRequest& R) {
      Texts.push_back(R.Text);
      const char* Dir = std::getenv("OSTRA_SCREENSHOT_DIR");
      if (!Dir || !*Dir) return IDOK;
      const std::string File = std::string(Dir) + "/" + FName +
                               (Texts.size() > 1 ? "-" + std::to_string(Texts.size()) : std::string()) + ".png";
      QTimer::singleShot(0, [this, File] {
        QPointer<QMessageBox> Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!Box || !QTest::qWaitForWindowExposed(Box)) return;
        QTest::qWait(400);
        if (!Box) return;
        QRect Area = Box->frameGeometry();
        if (FWindow) Area = Area.united(FWindow->frameGeometry());
        Area = Area.adjusted(-10, -10, 10, 10);
        QGuiApplication::primaryScreen()->grabWindow(0, Area.x(), Area.y(), Area.width(), Area.height())
            .save(QString::fromStdString(File));
        Box->close();
      });
      ShowQtMessageBox(R);
      return IDOK;
    });
  }
  ~TBoxShot() { SetMessageBoxPresenter(FOld); }
  TBoxShot(const TBoxShot&) = delete;
  TBoxShot& operator=(const TBoxShot&) = delete;
  std::vector<std::string> Texts;

private:
  QPointer<QWidget> FWindow;
  std::string FName;
  TMessageBoxPresenter FOld;
};
