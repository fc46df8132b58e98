/*
 * Turns a message-box request into a QMessageBox, and the box's outcome into a button identifier.
 * A request carries either task-style icon and button codes (TaskMessage) or MB_ flag bits. The
 * helpers below map both forms to a Qt icon and an ordered button list. BuildMessageBox and
 * UnshownAnswer use the same order, so the default button and the cautious answer are picked from
 * one list. ShowQtMessageBox shows the box at once on the GUI thread, makes a blocking call into
 * the GUI thread from any other thread, or returns the cautious answer when there is no
 * QApplication.
 */
#include "VelaMsgBoxQt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include <vector>

namespace {

// Each icon is matched by its TD_ICON_ constant or by one further code; any other code shows no
// icon.
QMessageBox::Icon IconOfTaskCode(int Code) {
  switch (Code) {
    case TD_ICON_INFORMATION: case 106: return QMessageBox::Information;
    case TD_ICON_WARNING: case 107: return QMessageBox::Warning;
    case TD_ICON_ERROR: case 105: return QMessageBox::Critical;
    case TD_ICON_QUESTION: case 104: return QMessageBox::Question;
    default: return QMessageBox::NoIcon;
  }
}

QMessageBox::Icon IconOfFlags(int Flags) {
  switch (Flags & MB_ICONMASK) {
    case MB_ICONINFORMATION: return QMessageBox::Information;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    default: return QMessageBox::NoIcon;
  }
}

// Buttons in the order the box lists them; the default button is counted in
// this order.
std::vector<QMessageBox::StandardButton> ButtonsOfTaskSet(int Set) {
  struct Flag {
    int Bit;
    QMessageBox::StandardButton Button;
  };
  static const Flag Flags[] = {
      {TDCBF_OK_BUTTON, QMessageBox::Ok},         {TDCBF_YES_BUTTON, QMessageBox::Yes},
      {TDCBF_NO_BUTTON, QMessageBox::No},         {TDCBF_CANCEL_BUTTON, QMessageBox::Cancel},
      {TDCBF_RETRY_BUTTON, QMessageBox::Retry},   {TDCBF_CLOSE_BUTTON, QMessageBox::Close},
  };
  // Bits are tested in table order, so a set naming Yes and No lists Yes first; Yes is then the
  // default, because task messages always keep index 0.
  std::vector<QMessageBox::StandardButton> Result;
  for (const Flag& F : Flags)
    if (Set & F.Bit) Result.push_back(F.Button);
  // A task message without buttons still has its OK button.
  if (Result.empty()) Result.push_back(QMessageBox::Ok);
  return Result;
}

std::vector<QMessageBox::StandardButton> ButtonsOfFlags(int Flags) {
  switch (Flags & MB_TYPEMASK) {
    case MB_OKCANCEL: return {QMessageBox::Ok, QMessageBox::Cancel};
    case MB_ABORTRETRYIGNORE: return {QMessageBox::Abort, QMessageBox::Retry, QMessageBox::Ignore};
    case MB_YESNOCANCEL: return {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
    case MB_YESNO: return {QMessageBox::Yes, QMessageBox::No};
    case MB_RETRYCANCEL: return {QMessageBox::Retry, QMessageBox::Cancel};
    // Any button type outside the five listed, MB_OK included, gives a lone OK button.
    default: return {QMessageBox::Ok};
  }
}

int IdOfButton(QMessageBox::StandardButton B) {
  switch (B) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Abort: return IDABORT;
    case QMessageBox::Retry: return IDRETRY;
    case QMessageBox::Ignore: return IDIGNORE;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    case QMessageBox::Close: return IDCLOSE;
    // Buttons with no identifier here answer as Cancel.
    default: return IDCANCEL;
  }
}

// The answer of a box nobody can see: the most cautious button it has.
int UnshownAnswer(const TMessageBoxRequest& R) {
  const auto Buttons = R.TaskMessage ? ButtonsOfTaskSet(R.Buttons) : ButtonsOfFlags(R.Flags);
  // Preference runs Cancel, Abort, No, Close: MB_YESNOCANCEL answers IDCANCEL, MB_YESNO answers
  // IDNO, and MB_OK falls through to IDOK.
  for (auto Cautious : {QMessageBox::Cancel, QMessageBox::Abort, QMessageBox::No, QMessageBox::Close})
    for (auto B : Buttons)
      if (B == Cautious) return IdOfButton(B);
  // Both button builders return at least one button, so front() always exists.
  return IdOfButton(Buttons.front());
}

// Runs inside event handling when carried over from another thread, where
// no exception may pass: a box that cannot be shown answers cautiously.
int ShowOnThisThread(const TMessageBoxRequest& R) noexcept {
  try {
    auto Box = BuildMessageBox(R, QApplication::activeWindow());
    // Like the system's boxes, block every other window of the program.
    Box->setWindowModality(Qt::ApplicationModal);
    Box->exec();
    // exec returns only after the box is closed, so the clicked button is known by now.
    return MessageBoxAnswer(*Box);
  } catch (...) {
    return UnshownAnswer(R);
  }
}

}  // namespace

std::unique_ptr<QMessageBox> BuildMessageBox(const TMessageBoxRequest& R, QWidget* Parent) {
  auto Box = std::make_unique<QMessageBox>(Parent);
  Box->setWindowTitle(QString::fromUtf8(R.Caption.data(), qsizetype(R.Caption.size())));
  Box->setText(QString::fromUtf8(R.Text.data(), qsizetype(R.Text.size())));
  Box->setTextFormat(Qt::PlainText);
  Box->setIcon(R.TaskMessage ? IconOfTaskCode(R.Icon) : IconOfFlags(R.Flags));
  const auto Buttons = R.TaskMessage ? ButtonsOfTaskSet(R.Buttons) : ButtonsOfFlags(R.Flags);
  QMessageBox::StandardButtons Set;
  for (auto B : Buttons) Set |= B;
  Box->setStandardButtons(Set);
  // The default is an index into Buttons; task messages keep 0.
  size_t Default = 0;
  if (!R.TaskMessage) {
    switch (R.Flags & MB_DEFMASK) {
      case MB_DEFBUTTON2: Default = 1; break;
      case MB_DEFBUTTON3: Default = 2; break;
      case MB_DEFBUTTON4: Default = 3; break;
      default: break;
    }
    // A default past the last button falls back to the first: MB_YESNO with MB_DEFBUTTON3 gives
    // index 2, which is not below 2, so Yes becomes the default.
    if (Default >= Buttons.size()) Default = 0;
  }
  Box->setDefaultButton(Buttons[Default]);
  return Box;
}

int MessageBoxAnswer(const QMessageBox& Box) {
  QAbstractButton* Clicked = Box.clickedButton();
  // A box closed by Esc or by the window's close control has no clicked button, so its escape
  // button stands in for one.
  if (!Clicked) Clicked = Box.escapeButton();
  if (!Clicked) return IDCANCEL;
  return IdOfButton(Box.standardButton(Clicked));
}

int ShowQtMessageBox(const TMessageBoxRequest& R) {
  QCoreApplication* App = QCoreApplication::instance();
  // A QCoreApplication without widgets cannot show a box, so the cautious answer is returned and
  // nothing is shown.
  if (!qobject_cast<QApplication*>(App)) return UnshownAnswer(R);
  // This check must come before the queued call, because a blocking queued call into the calling
  // thread itself would never return.
  if (QThread::currentThread() == App->thread()) return ShowOnThisThread(R);
  // Answer starts as the cautious value and is overwritten with the box's result once the call on
  // the GUI thread completes.
  int Answer = UnshownAnswer(R);
  // R is captured by reference, which holds because the calling thread waits until the lambda has
  // run.
  QMetaObject::invokeMethod(
      App, [&R]() { return ShowOnThisThread(R); }, Qt::BlockingQueuedConnection, &Answer);
  return Answer;
}

void InstallQtMessageBoxes() { SetMessageBoxPresenter(ShowQtMessageBox); }
