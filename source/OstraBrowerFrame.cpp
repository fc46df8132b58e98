/*
 * Builds the result-page frames: a strip of image buttons above an embedded web view whose page
 * shows no dialogs and drops console output. Each constructor lays out its widgets and wires the
 * hover pictures and clicks. AfterCreate, run once construction is over, sets the normal pictures;
 * the subclasses call the base version first and then compute FURL. Activate loads whatever FURL
 * holds when it is called, so the address must be set before then.
 */
#include "OstraBrowerFrame.h"

#include <QCoreApplication>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cstdio>

#include "BrantAction.h"
#include "OstraShellUtils.h"
#include "OstraUtils.h"

namespace {

// The embedded browser is silent: the page's dialogs are not shown and its
// console messages go nowhere.
class TSilentPage : public QWebEnginePage {
public:
  using QWebEnginePage::QWebEnginePage;

protected:
  void javaScriptAlert(const QUrl&, const QString&) override {}
  // False answers every confirm as cancelled and every prompt as declined, with nothing shown to
  // the user.
  bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
  bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}
};

}  // namespace

TOstraBrowerFrame::TOstraBrowerFrame(QWidget* Owner, std::string Text, Ref<IMainFrame> MainFrame)
    : TPellClientFrame(Owner, std::move(Text), std::move(MainFrame)) {
  pnlTop = new QFrame(this);
  pnlTop->setObjectName("pnlTop");
  pnlTop->setFixedHeight(35);
  imgReturnPage = new TOstraImage(pnlTop);
  imgReturnPage->setObjectName("imgReturnPage");
  imgReturnPage->setGeometry(0, 0, 81, 35);
  imgReturnPage->setCursor(Qt::PointingHandCursor);
  wbBrant = new QWebEngineView(this);
  wbBrant->setObjectName("wbBrant");
  // The view is the page's parent, so the page is freed along with the view.
  wbBrant->setPage(new TSilentPage(wbBrant));
  QWebEngineSettings* S = wbBrant->settings();
  S->setAttribute(QWebEngineSettings::AutoLoadImages, true);
  // Media on the page may start playing without a click first.
  S->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  Layout->addWidget(pnlTop);
  Layout->addWidget(wbBrant, 1);

  // Hovering swaps between the enter and normal pictures; releasing the mouse leaves for the home
  // page.
  imgReturnPage->OnMouseEnter = [this] { SetPicture(imgReturnPage, "GoToHomePage_Enter.png"); };
  imgReturnPage->OnMouseLeave = [this] { SetPicture(imgReturnPage, "GoToHomePage_Normal.png"); };
  imgReturnPage->OnMouseUp = [this](QMouseEvent*) { ReturnHome(); };
}

void TOstraBrowerFrame::AfterCreate() { InitPictures(); }

void TOstraBrowerFrame::InitPictures() { SetPicture(imgReturnPage, "GoToHomePage_Normal.png"); }

void TOstraBrowerFrame::Activate() {
  // The address is already encoded as the server expects it: taken as it is.
  wbBrant->load(QUrl::fromEncoded(QByteArray::fromStdString(FURL), QUrl::StrictMode));
}

void TOstraBrowerFrame::ReturnHome() {
  // The task frame frees this frame: nothing of it is used afterwards.
  ReturnTaskFrameHome(GetMainFrame());
}

TOstraImportTarnFrame::TOstraImportTarnFrame(QWidget* Owner, std::string Text, Ref<IMainFrame> MainFrame)
    : TOstraBrowerFrame(Owner, std::move(Text), std::move(MainFrame)) {
  // The back button is widened to 89 so the edit button can start right after it at x 89, ending
  // at 194.
  imgReturnPage->setGeometry(0, 0, 89, 35);
  imgEditArea = new TOstraImage(pnlTop);
  imgEditArea->setObjectName("imgEditArea");
  imgEditArea->setGeometry(89, 0, 105, 35);
  imgEditArea->setCursor(Qt::PointingHandCursor);
  imgEditArea->OnMouseEnter = [this] { SetPicture(imgEditArea, "ModifyArea_Enter.png"); };
  imgEditArea->OnMouseLeave = [this] { SetPicture(imgEditArea, "ModifyArea_Normal.png"); };
  // The click goes to the task frame's StartTask, which starts the task over.
  imgEditArea->OnClick = [this] { GetMainFrame()->StartTask(); };
}

void TOstraImportTarnFrame::InitPictures() {
  TOstraBrowerFrame::InitPictures();
  SetPicture(imgEditArea, "ModifyArea_Normal.png");
}

void TOstraImportTarnFrame::AfterCreate() {
  TOstraBrowerFrame::AfterCreate();
  TUserInfo User = GetUserInfo();
  // The address carries the user's name, password, tenant and the current project id. It is set
  // after the base AfterCreate, which only sets pictures.
  FURL = BuildTarnResultURL(TBrantInfo::GetServerURL(), User.UserName, User.Password,
                            TOstraSysUtils::GetCurrProjInfo()->GetProjectID(), User.TenantID);
}

void TOstraImportSableFrame::AfterCreate() {
  TOstraBrowerFrame::AfterCreate();
  // The frame's text becomes part of the address.
  FURL = BuildSableResultURL(TBrantInfo::GetServerURL(), GetText());
}
