// The program: the application object, the result pages on the embedded
// browser, and the course of RunProgram.
#include <QApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QWebEngineView>

#include "OstraBrowerFrame.h"
#include "OstraMainFrm.h"
#include "OstraProgram.h"
#include "VelaMsgBoxQt.h"
#ifdef OSTRA_HAVE_KEYCHAIN
#include "OstraKeychainStore.h"
#endif

namespace {

template <class T>
void RegisterBrowserFrame(const char* Name) {
  RegisterPellFrameClass(Name, [](QWidget* Owner, const std::string& Text, Ref<IMainFrame> Frame) {
    return static_cast<TPellClientFrame*>(TPellClientFrame::Create<T>(Owner, Text, std::move(Frame)));
  });
}

}  // namespace

int main(int argc, char** argv) {
  PrepareBrowserEnvironment();
  QApplication App(argc, argv);
  QApplication::setApplicationName("HalvardOstra");
  InstallQtMessageBoxes();
#ifdef OSTRA_HAVE_KEYCHAIN
  SetCredentialStore(std::make_shared<TKeychainCredentialStore>("HalvardOstra"));
#endif
  RegisterBrowserFrame<TOstraImportSableFrame>("TOstraImportSableFrame");
  RegisterBrowserFrame<TOstraImportTarnFrame>("TOstraImportTarnFrame");
  // The my-indicators page carries the user's credentials: it opens in a
  // window of the program, not in an outside browser.
  TOstraMainForm::OnOpenPage = [](const std::string& URL) {
    auto* View = new QWebEngineView;
    View->setAttribute(Qt::WA_DeleteOnClose);
    View->setWindowTitle("HalvardOstra");
    View->resize(1000, 700);
    View->load(QUrl::fromEncoded(QByteArray::fromStdString(URL)));
    View->show();
  };
  TOstraMainForm::OnOpenPublicPage = [](const std::string& URL) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(URL)));
  };
  return RunProgram();
}
