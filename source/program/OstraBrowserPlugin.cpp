// The embedded browser as a library of its own beside the program: the
// program loads it when it first shows a server page, so that the browser
// and the many libraries below it are not loaded before the main window
// appears. It uses the program's own code (the program exports it).
#include <QWebEngineView>
#include <string>

#include "OstraBrowerFrame.h"
#include "OstraWindowSystem.h"

extern "C" {

// A result page of class ClassName ("TOstraImportSableFrame" or
// "TOstraImportTarnFrame"); null for any other name.
Q_DECL_EXPORT TPellClientFrame* OstraCreateResultPage(const char* ClassName, QWidget* Owner, const std::string& Text,
                                                      const Ref<IMainFrame>& MainFrame) {
  std::string Name = ClassName;
  if (Name == "TOstraImportSableFrame") return TPellClientFrame::Create<TOstraImportSableFrame>(Owner, Text, MainFrame);
  if (Name == "TOstraImportTarnFrame") return TPellClientFrame::Create<TOstraImportTarnFrame>(Owner, Text, MainFrame);
  return nullptr;
}

// A page with the user's credentials in a browser window of the program:
// a window of its own that belongs to Owner (the main window), never a
// child of it (see ShowOwnedWindow). The window, which frees itself when
// closed.
Q_DECL_EXPORT QWidget* OstraOpenInsidePage(const std::string& URL, QWidget* Owner) {
  auto* View = new QWebEngineView;
  View->setAttribute(Qt::WA_DeleteOnClose);
  View->load(QUrl::fromEncoded(QByteArray::fromStdString(URL)));
  ShowOwnedWindow(View, Owner, "我的指标", QSize(1000, 700));
  return View;
}
}
