#include "OstraProgram.h"

#include <QApplication>
#include <QTimer>
#include <cstdlib>

#include "DateUtils.h"
#include "LumenGridThemes.h"
#include "OstraHttp.h"
#include "OstraMainFrm.h"
#include "OstraPictureArchive.h"
#include "OstraUtils.h"
#include "VelaMsgBox.h"

namespace {

// Ends the loop once the window has painted for the first time.
class TFirstPaintProbe : public QObject {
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
    TFirstPaintProbe Probe;
    if (std::getenv("OSTRA_QUIT_AT_FIRST_PAINT")) Form->installEventFilter(&Probe);
    Form->show();
    Result = QApplication::exec();
  }
  ClosePictureArchive();
  return Result;
}
