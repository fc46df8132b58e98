#include "OstraProgram.h"

#include <QApplication>
#include <QDialog>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BrantAction.h"
#include "DateUtils.h"
#include "LumenGridThemes.h"
#include "OstraEditFloorAreaForm.h"
#include "OstraHttp.h"
#include "OstraMainFrm.h"
#include "OstraPictureArchive.h"
#include "OstraUtils.h"
#include "OstraWorkThread.h"
#include "VelaClipboardQt.h"
#include "VelaDB.h"
#include "VelaMsgBox.h"

namespace {

void SaveWindowPicture(QWidget* Window, const std::string& File) {
  QRect R = Window->frameGeometry();
  QPixmap Shot = Window->screen()->grabWindow(0, R.x(), R.y(), R.width(), R.height());
  if (Shot.isNull()) Shot = Window->grab();
  Shot.save(QString::fromStdString(File));
  std::printf("screenshot: %s\n", File.c_str());
  std::fflush(stdout);
}

// Ends the loop once the window has painted for the first time (the
// start-up benchmark), or, for the demo where nobody can look or click,
// saves pictures of the screens the program reaches on its own into a
// folder: the main window, and with a quantity file on the command line the
// import up to the floor-area dialog, pictured with what it shows. There the
// demo answers Cancel, and the program ends when the job has.
class TFirstPaintProbe : public QObject {
public:
  TFirstPaintProbe(TOstraMainForm* Form, std::string ShotDir) : FForm(Form), FShotDir(std::move(ShotDir)) {
    if (FShotDir.empty()) return;
    SetEditFloorAreaFunc([this](std::string& CategoryID, bool IsImport, const std::string& CategoryList) {
      QTimer::singleShot(800, qApp, [this] {
        if (auto* Dialog = dynamic_cast<TOstraEditFloorAreaForm*>(QApplication::activeModalWidget())) {
          SaveWindowPicture(Dialog, FShotDir + "/FloorArea.png");
          Dialog->reject();
        }
      });
      return TOstraEditFloorAreaForm::Execute(CategoryID, IsImport, CategoryList);
    });
  }
  ~TFirstPaintProbe() override {
    if (!FShotDir.empty()) SetEditFloorAreaFunc(&TOstraEditFloorAreaForm::Execute);
  }

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Paint && !FSeen) {
      FSeen = true;
      if (FShotDir.empty()) {
        // Once the paint is through, its moment goes to the benchmark (on
        // the steady clock it started the process by); the shutdown that
        // follows is no part of the start.
        QTimer::singleShot(0, qApp, [] {
          std::printf("first-paint-ns %lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                    std::chrono::steady_clock::now().time_since_epoch())
                                                    .count()));
          std::fflush(stdout);
          QCoreApplication::exit(0);
        });
      } else {
        QTimer::singleShot(1500, qApp, [this] {
          // With a file on the command line the import's own pictures are
          // taken where it stops, and the home page once it has ended.
          FImport = QCoreApplication::arguments().size() > 1;
          if (!FImport) SaveWindowPicture(FForm, FShotDir + "/MainWindow.png");
          QuitWhenIdle();
        });
      }
    }
    return QObject::eventFilter(Watched, Event);
  }

private:
  // A message shown meanwhile is pictured and closed: nobody is there to
  // press OK.
  void QuitWhenIdle() {
    auto* Box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (Box && !dynamic_cast<TOstraEditFloorAreaForm*>(Box)) {
      SaveWindowPicture(FForm, FShotDir + "/Message" + std::to_string(++FMessages) + ".png");
      Box->reject();
    }
    if (FForm->GetSuanliangFrameObject()->IsRunning() || FForm->GetJijiaFrame()->IsRunning()) {
      QTimer::singleShot(200, qApp, [this] { QuitWhenIdle(); });
      return;
    }
    if (FImport) SaveWindowPicture(FForm, FShotDir + "/AfterImport.png");
    QCoreApplication::exit(0);
  }
  int FMessages = 0;
  bool FImport = false;
  TOstraMainForm* FForm;
  std::string FShotDir;
  bool FSeen = false;
};

}  // namespace

void PrepareProgram() {
  SetHttpsCAFile(TBrantInfo::GetCAFile());
  // Every request of the pipeline goes to this root; it is read before any
  // thread runs.
  InitBrantServerURL();
  OpenPictureArchive();
  TLumenGridAppearance& Look = GridThemeServices().Appearance();
  Look.SetFixedTopColor(0xF1F1F1);
  Look.SetFixedBottomColor(0xF1F1F1);
  Look.SetHighlightSelectedHeaders(false);
  GlobalFormatSettings().DateSeparator = '-';
  // The grid-setting key from the settings file, rows copied in the grids
  // on the system clipboard, and the quantity job's floor-area question
  // answered by its dialog.
  TOstraEditFloorAreaForm::SetGridCipherKey(TOstraEditFloorAreaForm::ReadGridCipherKey());
  InstallVelaQtClipboard();
  SetEditFloorAreaFunc(&TOstraEditFloorAreaForm::Execute);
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
    // Variables of the grids' expressions may name the main window's parts.
    RegisterVarRoot(Form.get());
    // The start-up benchmark's probe, or the demo's pictures.
    const char* Shots = std::getenv("OSTRA_DEMO_SCREENSHOTS");
    TFirstPaintProbe Probe(Form.get(), Shots ? Shots : "");
    if (std::getenv("OSTRA_QUIT_AT_FIRST_PAINT") || (Shots && *Shots)) Form->installEventFilter(&Probe);
    Form->show();
    Result = QApplication::exec();
    UnregisterVarRoot(Form.get());
  }
  ClosePictureArchive();
  return Result;
}
