#pragma once
// The program's standard boxes: confirmation, hint and warning, the task
// message and the plain message box. The boxes themselves are drawn by a
// presenter that the window layer installs (a Qt one in the shell); tests
// install a presenter that answers without a window.

#include <functional>
#include <string>

// Identifiers of the pressed button.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDCLOSE = 8;

// Message-box flags: buttons, icon and default button.
constexpr int MB_OK = 0x00000000;
constexpr int MB_OKCANCEL = 0x00000001;
constexpr int MB_ABORTRETRYIGNORE = 0x00000002;
constexpr int MB_YESNOCANCEL = 0x00000003;
constexpr int MB_YESNO = 0x00000004;
constexpr int MB_RETRYCANCEL = 0x00000005;
constexpr int MB_TYPEMASK = 0x0000000F;
constexpr int MB_ICONERROR = 0x00000010;
constexpr int MB_ICONQUESTION = 0x00000020;
constexpr int MB_ICONWARNING = 0x00000030;
constexpr int MB_ICONINFORMATION = 0x00000040;
constexpr int MB_ICONMASK = 0x000000F0;
constexpr int MB_DEFBUTTON1 = 0x00000000;
constexpr int MB_DEFBUTTON2 = 0x00000100;
constexpr int MB_DEFBUTTON3 = 0x00000200;
constexpr int MB_DEFBUTTON4 = 0x00000300;
constexpr int MB_DEFMASK = 0x00000F00;

// Task-message button sets are sums of these.
constexpr int TDCBF_OK_BUTTON = 1;
constexpr int TDCBF_YES_BUTTON = 2;
constexpr int TDCBF_NO_BUTTON = 4;
constexpr int TDCBF_CANCEL_BUTTON = 8;
constexpr int TDCBF_RETRY_BUTTON = 16;
constexpr int TDCBF_CLOSE_BUTTON = 32;

// Task-message icon codes (each has an alternate meaning the same).
constexpr int TD_ICON_INFORMATION = 81;
constexpr int TD_ICON_WARNING = 84;
constexpr int TD_ICON_ERROR = 98;
constexpr int TD_ICON_QUESTION = 99;

// What a presenter is asked to show. A task message carries its icon code
// and button set; a plain message box carries its MB_ flags. Both carry the
// equivalent flags, so a presenter that only draws message boxes can use
// Flags alone.
struct TMessageBoxRequest {
  bool TaskMessage = false;
  std::string Text;
  std::string Caption;
  int Icon = 0;     // task-message icon code, 0 for a plain box
  int Buttons = 0;  // task-message button set, 0 for a plain box
  int Flags = 0;    // MB_ flags (for a task message: its fallback flags)
};

// Shows the request and returns the identifier of the pressed button.
using TMessageBoxPresenter = std::function<int(const TMessageBoxRequest&)>;

// Installs the presenter and returns the one it replaces. Without a
// presenter a box writes its text to the standard error and answers with
// the most cautious button it has (Cancel, else No, else OK).
TMessageBoxPresenter SetMessageBoxPresenter(TMessageBoxPresenter Presenter);

// The host can always draw the task message; kept for the callers that ask.
bool IsWindowsVistaOrLater();

int ShowTaskMessage(const std::string& Text, const std::string& Caption, int Icon, int Buttons);
int ShowMessageBoxEx(const std::string& Text, const std::string& Caption, int Flags);
int ConfirmBox(const std::string& Text, bool WithCancel = false, int DefaultButton = 1);
void HintBox(const std::string& Text);
void WarningBox(const std::string& Text);

// The message-box flags a task message falls back to.
int TaskMessageFlags(int Icon, int Buttons);

// True for the clipboard messages and the grid's command identifiers.
bool IsGridCommandMessage(unsigned Msg);
