#include "OstraProgram.h"

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdlib>
#include <string>

#include "DateUtils.h"
#include "LumenGridThemes.h"
#include "OstraHttp.h"
#include "OstraMainFrm.h"
#include "OstraPictureArchive.h"
#include "OstraUtils.h"
#include "VelaMsgBox.h"

namespace {

// Ends the loop once the window has painted for the first time (the
// start-up benchmark), or saves a picture of the screen a moment later and
// then ends it (the demo without a display, where nobody can look).
class TFirstPaintProbe : public QObject {
public:
  explicit TFirstPaintProbe(std::string ShotFile) : FShotFile(std::move(ShotFile)) {}

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Paint && !FSeen) {
      FSeen = true;
      if (FShotFile.empty()) {
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
      } else {
        auto* Window = static_cast<QWidget*>(Watched);
        QTimer::singleShot(2000, qApp, [this, Window] {
          QRect R = Window->frameGeometry();
          QPixmap Shot = Window->screen()->grabWindow(0, R.x(), R.y(), R.width(), R.height());
          if (Shot.isNull()) Shot = Window->grab();
          Shot.save(QString::fromStdString(FShotFile));
          QCoreApplication::exit(0);
        });
      }
    }
    return QObject::eventFilter(Watched, Event);
  }

private:
  std::string FShotFile;
  bool FSeen = false;
};

}  // namespace

void PrepareProgram() {
  SetHttpsCAFile(TBrantInfo::GetCAFile());
  OpenPictureArchive();
  TLumenGridAppearance& Look = GridThemeServices().Appearance();
  Look.SetFixedTopColor(0xF1F1F1);
  Look.SetFixedBottomColor(0xF1F1F1);
  Look.SetHighlightSelectedHeaders(false);
  GlobalFormatSettings().DateSeparator = '-';
}

std::unique_ptr<TOstraMainForm> CreateMainForm() { return TBaseForm::New<TOstraMainForm>(); }

int RunProgram() {
  try {
    PrepareProgram();
  } catch (const std::exception& E) {
    ShowMessageBoxEx(E.what(), "错误", MB_OK | MB_ICONERROR);
    ClosePictureArchive();
    return 1;
  }
  int Result = 0;
  {
    auto Form = CreateMainForm();
    // The start-up benchmark's probe: end at the first paint of the window.
    const char* Shot = std::getenv("OSTRA_SCREENSHOT_AND_QUIT");
    TFirstPaintProbe Probe(Shot ? Shot : "");
    if (std::getenv("OSTRA_QUIT_AT_FIRST_PAINT") || (Shot && *Shot)) Form->installEventFilter(&Probe);
    Form->show();
    Result = QApplication::exec();
  }
  ClosePictureArchive();
  return Result;
}
