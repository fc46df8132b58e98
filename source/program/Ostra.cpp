// The program: the application object, the result pages on the embedded
// browser (loaded from its library beside the program when first needed),
// and the course of RunProgram.
#include <QApplication>
#include <QLibrary>
#include <QStandardPaths>

#include "OstraFontWarmup.h"
#include "OstraMainFrm.h"
#include "OstraPictureArchive.h"
#include "OstraProgram.h"
#include "OstraShellUtils.h"
#include "OstraTranslations.h"
#include "VelaMsgBox.h"
#include "VelaMsgBoxQt.h"
#ifdef OSTRA_HAVE_KEYCHAIN
#include "OstraKeychainStore.h"
#endif

namespace {

using TCreateResultPage = TPellClientFrame* (*)(const char*, QWidget*, const std::string&, const Ref<IMainFrame>&);
using TOpenInsidePage = QWidget* (*)(const std::string&, QWidget*);

// The browser library; raises when it cannot be loaded.
QFunctionPointer ResolveBrowser(const char* Name) {
  static QLibrary Library(QCoreApplication::applicationDirPath() + "/libOstraBrowser");
  if (!Library.isLoaded() && !Library.load())
    throw Exception("无法加载内置浏览器：" + Library.errorString().toStdString());
  QFunctionPointer F = Library.resolve(Name);
  if (!F) throw Exception(std::string("内置浏览器缺少 ") + Name);
  return F;
}

void RegisterResultPage(const char* Name) {
  RegisterPellFrameClass(Name, [Name](QWidget* Owner, const std::string& Text, Ref<IMainFrame> Frame) {
    auto Create = reinterpret_cast<TCreateResultPage>(ResolveBrowser("OstraCreateResultPage"));
    TPellClientFrame* Page = Create(Name, Owner, Text, Frame);
    if (!Page) throw Exception(std::string("内置浏览器不认识页面 ") + Name);
    return Page;
  });
}

}  // namespace

int main(int argc, char** argv) {
  PrepareBrowserEnvironment();
  StartFontWarmup();
  QApplication App(argc, argv);
  QApplication::setApplicationName("HalvardOstra");
  InstallQtTranslations();
  InstallQtMessageBoxes();
#ifdef OSTRA_HAVE_KEYCHAIN
  SetCredentialStore(std::make_shared<TKeychainCredentialStore>("HalvardOstra"));
#endif
  RegisterResultPage("TOstraImportSableFrame");
  RegisterResultPage("TOstraImportTarnFrame");
  // The my-indicators page carries the user's credentials: it opens in a
  // window of the program, not in an outside browser.
  TOstraMainForm::OnOpenPage = [](const std::string& URL, QWidget* Owner) -> QWidget* {
    try {
      return reinterpret_cast<TOpenInsidePage>(ResolveBrowser("OstraOpenInsidePage"))(URL, Owner);
    } catch (const std::exception& E) {
      WarningBox(E.what());
      return nullptr;
    }
  };
  // The pictures a start shows are kept decoded in the user's cache folder
  // for the next start.
  QString CacheDir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  if (!CacheDir.isEmpty()) SetPictureCacheFile((CacheDir + "/pictures.bin").toStdString());
  int Result = RunProgram();
  SavePictureCache();
  return Result;
}
