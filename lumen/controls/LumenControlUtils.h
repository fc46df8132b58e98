// What every control shares at its edges with the window system: the
// routine through which event handlers run their work (no exception leaves
// a Qt event handler), and the default font with its substitution by the
// Noto CJK faces that exist on this system.
#pragma once

#include <QFont>
#include <exception>
#include <string>
#include <utility>

// Shows the message of a failure that reached an event handler in one error
// box (through VelaMsgBox, so tests can record it). A failure raised while
// such a box is up is not shown in a second box on top of it: it goes to
// the standard error instead.
void ShowControlException(const std::string& Message) noexcept;

// Runs an event handler's work. Any exception is caught and shown with
// ShowControlException; the control stays usable. True when the work ended
// normally.
template <class F>
bool RunControlEvent(F&& Work) noexcept {
  try {
    std::forward<F>(Work)();
    return true;
  } catch (const std::exception& E) {
    ShowControlException(E.what());
  } catch (...) {
    ShowControlException("未知错误");
  }
  return false;
}

// The caption of the error box of ShowControlException.
extern const char* const ControlErrorCaption;

// The family the controls' default font names; it does not exist here and
// is substituted by a Song-style Noto CJK face (sans as fallback).
extern const char* const DefaultFontName;
constexpr int DefaultFontSize = 9;

// Installs the substitution (once; safe to call again) and returns
// "宋体" 9 pt.
QFont LumenDefaultFont();
void InstallFontSubstitutions();
