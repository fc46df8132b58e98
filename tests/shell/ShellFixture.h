// What the shell's tests share: one application object for the test
// program, the shipped picture store, a program folder of the test's own,
// and a message-box presenter that records instead of showing.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "BoxLog.h"
#include "OstraPictureArchive.h"
#include "OstraUtils.h"
#include "TestSupport.h"
#include "VelaMsgBox.h"
#include "WindowShot.h"

namespace shellfixture {

inline QApplication* App() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int Argc = 1;
  static char Name[] = "shell_tests";
  static char* Argv[] = {Name, nullptr};
  static QApplication* Instance = new QApplication(Argc, Argv);
  return Instance;
}

// Opens the store the build wrote into the program folder; later changes of
// the program folder do not close it.
inline void OpenShippedPictures() {
  App();
  std::string Zip = OSTRA_FILES_ZIP;
  TOstraSysUtils::SetProgramDir(Zip.substr(0, Zip.size() - std::string("Files.zip").size()));
  OpenPictureArchive();
  TOstraSysUtils::SetProgramDir("");
}

using ::TBoxLog;

// Processes events until Done answers true or the time is up.
inline bool WaitFor(const std::function<bool()>& Done, int TimeoutMs = 10000) {
  QElapsedTimer T;
  T.start();
  while (!Done()) {
    if (T.elapsed() > TimeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(5);
  }
  return true;
}

using ::Shoot;

}  // namespace shellfixture
