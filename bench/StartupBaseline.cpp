// The baselines of the start-up benchmark: a minimal Qt program that shows a
// main window, tells the moment of its first paint and ends, as the
// program's probe does. Without arguments the window is empty; with
// "--label" it shows one line of Chinese text, which (as in the program)
// makes Qt read the font configuration and load a CJK font.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <string_view>

namespace {

class TProbe : public QObject {
protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Paint && !FSeen) {
      FSeen = true;
      QTimer::singleShot(0, qApp, [] {
        std::printf("first-paint-ns %lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                  std::chrono::steady_clock::now().time_since_epoch())
                                                  .count()));
        std::fflush(stdout);
        QCoreApplication::exit(0);
      });
    }
    return QObject::eventFilter(Watched, Event);
  }

private:
  bool FSeen = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication App(argc, argv);
  QMainWindow Window;
  Window.resize(990, 628);
  if (argc > 1 && std::string_view(argv[1]) == "--label")
    Window.setCentralWidget(new QLabel(QString::fromUtf8("建筑工程造价指标"), &Window));
  TProbe Probe;
  Window.installEventFilter(&Probe);
  Window.show();
  return QApplication::exec();
}
