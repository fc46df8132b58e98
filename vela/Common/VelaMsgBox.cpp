/*
 * Builds every standard box as one request and hands it to one presenter. ConfirmBox, HintBox and
 * WarningBox go through ShowTaskMessage or ShowMessageBoxEx, which fill a TMessageBoxRequest and
 * pass it to Present. Present copies the installed presenter while holding PresenterLock, then
 * calls the copy after the lock is released. A presenter can therefore install another presenter,
 * or show a nested box, without blocking on the lock. With no presenter installed, the caption and
 * text go to stderr and the answer is the button from UnattendedAnswer.
 */
#include "VelaMsgBox.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "Messages.h"

namespace {

const char* const SConfirmCaption = "确认";
const char* const SHintCaption = "提示";
const char* const SWarningCaption = "警告";

std::mutex PresenterLock;
// The single process-wide presenter slot; it is read or replaced only while PresenterLock is held.
TMessageBoxPresenter& Presenter() {
  static TMessageBoxPresenter P;
  return P;
}

// The most cautious answer a box can give when nobody can see it.
int UnattendedAnswer(const TMessageBoxRequest& R) {
  // Only the button bits decide the answer; icon and default-button bits are masked off. For
  // example, MB_ICONQUESTION|MB_YESNOCANCEL|MB_DEFBUTTON2 is 0x223, and 0x223 & 0xF is 3, which
  // gives IDCANCEL.
  switch (R.Flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL:
      return IDCANCEL;
    case MB_ABORTRETRYIGNORE:
      return IDABORT;
    case MB_YESNO:
      return IDNO;
    default:
      return IDOK;
  }
}

int Present(const TMessageBoxRequest& R) {
  TMessageBoxPresenter P;
  {
    std::lock_guard<std::mutex> Guard(PresenterLock);
    P = Presenter();
  }
  // An empty std::function tests false, so a cleared presenter falls back to the stderr path.
  if (P) return P(R);
  std::fprintf(stderr, "[%s] %s\n", R.Caption.c_str(), R.Text.c_str());
  return UnattendedAnswer(R);
}

}  // namespace

TMessageBoxPresenter SetMessageBoxPresenter(TMessageBoxPresenter P) {
  std::lock_guard<std::mutex> Guard(PresenterLock);
  // Returns the previous presenter. Passing an empty one restores the unattended behaviour.
  return std::exchange(Presenter(), std::move(P));
}

bool IsWindowsVistaOrLater() { return true; }

int TaskMessageFlags(int Icon, int Buttons) {
  int Flags = MB_OK;
  // Buttons is matched as a whole sum of TDCBF_ values: 6 is Yes+No, 14 is Yes+No+Cancel, 9 is
  // OK+Cancel and 24 is Cancel+Retry. Any other set, including 1 (OK alone), keeps MB_OK.
  switch (Buttons) {
    case 6: Flags = MB_YESNO; break;
    case 14: Flags = MB_YESNOCANCEL; break;
    case 9: Flags = MB_OKCANCEL; break;
    case 24: Flags = MB_RETRYCANCEL; break;
    case 56: Flags = MB_ABORTRETRYIGNORE; break;
    default: break;
  }
  switch (Icon) {
    case 81: case 106: Flags |= MB_ICONINFORMATION; break;
    case 84: case 107: Flags |= MB_ICONWARNING; break;
    case 98: case 105: Flags |= MB_ICONERROR; break;
    case 99: case 104: Flags |= MB_ICONQUESTION; break;
    default: break;
  }
  return Flags;
}

int ShowTaskMessage(const std::string& Text, const std::string& Caption, int Icon, int Buttons) {
  TMessageBoxRequest R;
  R.TaskMessage = true;
  R.Text = Text;
  R.Caption = Caption;
  R.Icon = Icon;
  R.Buttons = Buttons;
  R.Flags = TaskMessageFlags(Icon, Buttons);
  return Present(R);
}

int ShowMessageBoxEx(const std::string& Text, const std::string& Caption, int Flags) {
  TMessageBoxRequest R;
  R.Text = Text;
  R.Caption = Caption;
  R.Flags = Flags;
  return Present(R);
}

int ConfirmBox(const std::string& Text, bool WithCancel, int DefaultButton) {
  // Default button 1 takes the task-message path with the Yes+No (+Cancel) sum. Values 2 to 4 use
  // a plain box with the matching MB_DEFBUTTONn. Any other value gives a plain box whose first
  // button is the default.
  if (DefaultButton == 1)
    return ShowTaskMessage(Text, SConfirmCaption, TD_ICON_QUESTION, WithCancel ? 14 : 6);
  int Flags = MB_ICONQUESTION | (WithCancel ? MB_YESNOCANCEL : MB_YESNO);
  switch (DefaultButton) {
    case 2: Flags |= MB_DEFBUTTON2; break;
    case 3: Flags |= MB_DEFBUTTON3; break;
    case 4: Flags |= MB_DEFBUTTON4; break;
    default: break;
  }
  return ShowMessageBoxEx(Text, SConfirmCaption, Flags);
}

// Button set 1 is TDCBF_OK_BUTTON alone, so the flags fall back to MB_OK.
void HintBox(const std::string& Text) { ShowTaskMessage(Text, SHintCaption, TD_ICON_INFORMATION, 1); }

void WarningBox(const std::string& Text) { ShowTaskMessage(Text, SWarningCaption, TD_ICON_WARNING, 1); }

bool IsGridCommandMessage(unsigned Msg) {
  if (Msg == WM_CUT || Msg == WM_COPY || Msg == WM_PASTE || Msg == WM_CLEAR || Msg == EM_SETSEL) return true;
  // All three ranges are inclusive at both ends.
  return (Msg >= GM_PRIORROW && Msg <= GM_LASTCOMMAND) || (Msg >= GM_CANPRIORROW && Msg <= GM_LASTQUERY) ||
         (Msg >= GM_THIRDBASE && Msg <= GM_ISGRID);
}
