// The baseline of the start-up benchmark: a minimal Qt program that shows an
// empty main window and ends at its first paint.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

namespace {

class TProbe : public QObject {
protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Paint && !FSeen) {
      FSeen = true;
      QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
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
