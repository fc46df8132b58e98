// The baseline of the start-up benchmark: a minimal Qt program that shows an
// empty main window, tells the moment of its first paint and ends, as the
// program's probe does.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>
#include <chrono>
#include <cstdio>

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
  TProbe Probe;
  Window.installEventFilter(&Probe);
  Window.show();
  return QApplication::exec();
}
