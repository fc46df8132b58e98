// The other process of the clipboard tests, on a real X display:
//   put NAME FILE   puts FILE's bytes under NAME, prints "ready", and keeps
//                   the clipboard (answering the display's requests) until
//                   its standard input closes;
//   read NAME FILE [OTHER]
//                   waits up to ten seconds for a block under NAME, writes
//                   it to FILE; exit 2 when none came, 4 when a block under
//                   OTHER is offered as well;
//   puttext FILE    as put, with FILE's UTF-8 text as the plain text that
//                   any program copies;
//   readtext FILE   waits up to ten seconds for plain text, writes it to
//                   FILE as UTF-8; exit 2 when none came.
#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "VelaClipboardQt.h"

namespace {

int Put(QGuiApplication& App, const std::string& Name, const std::string& File, bool Text) {
  std::ifstream In(File, std::ios::binary);
  if (!In) return 1;
  std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (Text)
    QGuiApplication::clipboard()->setText(QString::fromStdString(Bytes));
  else
    VelaClipboard().Put(Name, Bytes);
  std::printf("ready\n");
  std::fflush(stdout);
  // The owner must stay and answer until the test is done with it.
  std::thread([&App] {
    char C;
    while (::read(0, &C, 1) > 0) {
    }
    QMetaObject::invokeMethod(&App, &QCoreApplication::quit, Qt::QueuedConnection);
  }).detach();
  QTimer::singleShot(60000, &App, &QCoreApplication::quit);
  return App.exec();
}

int Read(QGuiApplication& App, const std::string& Name, const std::string& File, const std::string& Other) {
  auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string Bytes;
  while (!VelaClipboard().Read(Name, Bytes)) {
    if (std::chrono::steady_clock::now() > Until) return 2;
    App.processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ofstream(File, std::ios::binary) << Bytes;
  if (!Other.empty() && VelaClipboard().HasFormat(Other)) return 4;
  return 0;
}

int ReadText(QGuiApplication& App, const std::string& File) {
  auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  QString Text;
  while ((Text = QGuiApplication::clipboard()->text()).isEmpty()) {
    if (std::chrono::steady_clock::now() > Until) return 2;
    App.processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ofstream(File, std::ios::binary) << Text.toStdString();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication App(argc, argv);
  InstallVelaQtClipboard();
  const std::string Mode = argc > 1 ? argv[1] : "";
  int Code = 1;
  if (Mode == "put" && argc == 4) Code = Put(App, argv[2], argv[3], false);
  if (Mode == "puttext" && argc == 3) Code = Put(App, "", argv[2], true);
  if (Mode == "readtext" && argc == 3) Code = ReadText(App, argv[2]);
  if (Mode == "read" && (argc == 4 || argc == 5)) Code = Read(App, argv[2], argv[3], argc == 5 ? argv[4] : "");
  SetVelaClipboard(nullptr);
  return Code;
}
