// The borderless window every form of the shell is made of: a title strip of
// pictures with its own minimise, maximise, close and menu buttons, a drawn
// grey frame, and a picture setter that goes to the picture store only when
// an image's picture name changes.
#pragma once

#include <QDialog>
#include <QFrame>
#include <map>
#include <memory>
#include <string>

#include "OstraImage.h"

class QAction;
class QWindow;
class QLabel;
class QMenu;

class TBaseForm : public QDialog {
public:
  // Creates a form of class T and runs its look set-up, which C++ cannot do
  // from the constructor (the overrides are not yet in place there).
  template <class T, class... A>
  static std::unique_ptr<T> New(A&&... Args) {
    auto Form = std::make_unique<T>(std::forward<A>(Args)...);
    Form->AfterConstruction();
    return Form;
  }

  explicit TBaseForm(QWidget* Parent = nullptr);
  ~TBaseForm() override;

  // Loads the named picture into Image unless the image already shows that
  // name (ignoring case). A name the store lacks is remembered as well, so
  // it is not looked for again on this image.
  void SetPicture(TOstraImage* Image, const std::string& Name);
  // The name the image was last given, "" when none.
  std::string GetPictureName(const TOstraImage* Image) const;
  void SetTitleText(const std::string& Text);
  void SetTitleHeight(int Height);
  void AddMenuItem(QAction* Action);
  // The form's client size (the window has no border), fixed.
  void SetClientSize(int Width, int Height);

  // The client panel: every control of a form lies on it, at the form's
  // design positions.
  QFrame* pnlClient = nullptr;
  TOstraImage* imTitle = nullptr;
  TOstraImage* imIcon = nullptr;
  QLabel* laTitle = nullptr;
  TOstraImage* imMinimize = nullptr;
  TOstraImage* imMaximize = nullptr;
  TOstraImage* imConfig = nullptr;
  TOstraImage* imClose = nullptr;
  QMenu* ppShow = nullptr;

  // Grey level of the frame outline at an inset of 0 to 4.
  static int FrameGrey(int Inset);

  // The application's main window, on which a dialog without a parent
  // opens centred.
  static void SetMainForm(QWidget* Form);
  static QWidget* GetMainForm();

  // A form shown as a dialog is rejected as a dialog is (Escape, the close
  // button). A form made a window of its own (the main window) is no
  // dialog: there is nothing to reject, and Escape leaves it as it is.
  void reject() override;

protected:
  virtual std::string GetIconPictureName();
  virtual void AddMenuItems();
  virtual void InitLook();
  // Runs AddMenuItems then InitLook; New calls it.
  void AfterConstruction();
  // Shows only the close button in the title bar (the dialogs' look).
  void HideTitleButtons();
  // Hands a press of the left button to the window system, which moves the
  // window (no edges) or sizes it by the edges while the button is held;
  // false when it cannot. A release that still reaches the window calls the
  // drag off.
  bool StartSystemDrag(Qt::Edges Edges);

  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  // A dialog opens centred on its parent's window, or on the main window
  // when it has no parent, unless it was placed before.
  void showEvent(QShowEvent* Event) override;
  void changeEvent(QEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  // A dialog's close rejects it; a window's close closes it.
  void closeEvent(QCloseEvent* Event) override;

private:
  bool IsDialog() const { return windowType() == Qt::Dialog; }
  void LayoutClient();
  void PlaceTitleButtons();
  // A press on the title strip hands the move to the window system.
  void StartMove();
  // A drag that began at PressedAt (in the window) hands the move to the
  // window system, which carries the window on from that press.
  void StartMoveFrom(QPointF PressedAt);
  // The form's native window, watched from now on for the release of the
  // button that asked the window system for a move or sizing.
  QWindow* WatchedWindow();
  // Follows the pointer's button, on the form's native Window, while a
  // move or sizing the window system was asked for may still wait for it.
  void WatchMoveButton(QObject* Window, QEvent* Event);
  void CentreOnOwner();
  TPictureCache FPictureCache;
  // The window system was asked to move or size the window and no release
  // of the button has come to us since.
  bool FMoveAsked = false;
};
