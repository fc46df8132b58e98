// Pieces the shell's windows share that need no window: the addresses of the
// indicator server's pages, the reading of typed numbers, and the hand-over
// of work to the main thread.
#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <string>

#include "PellClientFram.h"

class QWidget;

// Base64 of the text's code page 936 bytes, a CR LF after every 76
// characters, as the indicator server decodes a credential in a page
// address; then form-encoded like every query value, so that "+", "/", "="
// and the line breaks arrive intact.
std::string EncodeURLCredential(const std::string& Text);

// The quantity examination page of a project, with the user's credentials.
// Such an address is opened in the embedded browser only: never handed to
// an outside program and never logged.
std::string BuildTarnResultURL(const std::string& ServerURL, const std::string& UserName,
                               const std::string& Password, const std::string& QtyProjID,
                               const std::string& TenantID);
// The pricing examination page; Query is the pricing job's result query.
std::string BuildSableResultURL(const std::string& ServerURL, const std::string& Query);

// A number as a Chinese input method types it: its full-width digits,
// plus, minus and comma ("１２．５", "－３", "１，０００") and the point of
// Chinese punctuation ("12。5") in their ASCII forms, every other character
// as it is.
QString HalfWidthNumber(QString Text);

// Text without one line end at its end (CR LF, LF or CR), as a
// spreadsheet's copy of one cell ends: the line end is no part of what was
// copied. A further line end stays. The boxes and cells that take numbers
// drop it as the text comes in, so that they show what they read.
QString DropTrailingLineEnd(QString Text);

// Whether Text breaks its line anywhere: LF, CR, and the line ends other
// programs write or a text of the web brings (vertical tab, form feed,
// U+0085, U+2028, U+2029). A box of one line shows each as a blank, and
// the text would go on as two lines wherever it is shown again.
bool HoldsLineBreak(const QString& Text);

// Whether Text holds a control character other than the tab (a NUL, an
// escape, a bell, DEL, a C1 code). It comes into a box of one line only
// with a paste, a drop, an input method or a stored text, shows as a blank
// or a box, and would go up as it is.
bool HoldsControl(const QString& Text);

// Why the text of a box of one line that goes up or is remembered as it
// stands (a project's name, a user name, a password) is refused: Name's
// hint for a line break or a control character it holds; "" when it holds
// neither.
std::string OneLineRefusal(const QString& Text, const std::string& Name);

// The one reading of a number the user typed, pasted or committed by an
// input method into a box or cell of the program: the trimmed text, on one
// line and in either width, is an optional sign, digits and an optional
// fraction after the point ("."、"．"、"。"). Commas ("," or "，") separate
// thousands only where they stand between groups of three digits before
// the point ("1,000", "12,345.6"); anywhere else ("12,5") the text is no
// number, as it is with an exponent, "inf", letters or any other
// character: nothing is dropped or guessed. False when the text is no
// number; a number of more digits than a double holds is read as infinite,
// for the caller's bound to refuse it by its size.
bool ReadTypedNumber(const QString& Text, double& Value);

// The largest area, in square metres, of a box or a floor, and of a
// project's total: no real building reaches it. Beyond it a number is a
// slip of the keys (or of a file), and would reach the indicators as one.
inline constexpr double kMaxPlausibleArea = 1e8;
// kMaxPlausibleArea as the messages show it.
inline constexpr const char* kMaxPlausibleAreaText = "100000000";

// Sets up the process for the embedded browser; call before the
// application object is made (the browser itself may be loaded later). The
// browser's sandbox is switched off only when the process runs as root,
// where Chromium refuses it; the GPU is left alone on the offscreen platform
// and where the machine offers no render device (a virtual X server). The
// browser's own pages are in Chinese unless the flags name a language.
void PrepareBrowserEnvironment();

// Prepares a window that will hold the embedded browser later; call before
// the window is first shown. The browser's view is composed through the
// graphics library, and a window that first gets such a view while shown is
// destroyed and made anew by Qt (it loses its place and flashes black):
// prepared, the window is composed so from the start and keeps its place
// and identity when the first page opens. Nothing where the platform
// composes no such views (offscreen).
void PrepareWindowForBrowser(QWidget* Window);

// Leaving a result page: the task frame is no longer busy, the page goes
// and the main window shows its login panel again. The page that calls it
// is freed: nothing of it may be used afterwards.
void ReturnTaskFrameHome(IMainFrame* Frame);

// The shell's main-thread hand-over over Qt's event loop: a call from another
// thread waits until the main thread has run the work; on the main thread it
// runs at once. Work addressed to a window that has been destroyed meanwhile
// is dropped. An exception of the work is raised again in the caller.
class TQtMainThreadSync : public IMainThreadSync {
public:
  // Context: the window the work belongs to (may be null: the application).
  explicit TQtMainThreadSync(QObject* Context = nullptr);
  void Synchronize(const std::function<void()>& Work) override;

private:
  QPointer<QObject> FContext;
  bool FHasContext;
};
