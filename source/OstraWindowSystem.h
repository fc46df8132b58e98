// Keeps the program's idea of where its windows stand equal to the window
// system's. An X window manager places a new window and reparents it into
// a frame of its own; a window without decorations keeps the corner of that
// frame, so the server reports no move of it, and the manager may send no
// notice of the place either. The one notice Qt has then comes before the
// reparenting, and Qt reads the place at the time it handles that notice:
// early, the screen's corner. The window then believes it stands at 0,0,
// and everything that counts from its place goes wrong until the first
// move: the move and sizing requests handed to the manager, the hit zones of
// the edges, the dialogs centred on it and the pop-ups placed under their
// boxes. Once a window has been reparented and mapped the place is asked of
// the server again and, where Qt's differs, told to Qt as the manager's
// notice would (a synthetic ConfigureNotify in screen co-ordinates).
#pragma once

#include <QPoint>
#include <QPointF>
#include <QSize>
#include <string>

class QWidget;

// Starts watching the windows of the application; once is enough, later
// calls do nothing. Has no effect off the X11 platform.
void WatchWindowPlacement();

// Places Dialog, before it is first shown, so that it stands centred on
// Owner's window, each with the window manager's frame when it has one,
// and whole on Owner's screen. A decorated dialog asks the manager for the
// size of its frame first (_NET_REQUEST_FRAME_EXTENTS), since the frame is
// not there before the dialog is mapped. Nothing when Owner is not shown.
void CentreOnWindow(QWidget* Dialog, QWidget* Owner);

// Shows Window, a window of its own that Owner opens (a page of the
// indicator server), titled Title, at the size Wanted or as much of it as
// the work area holds, centred on Owner's window (on the work area when
// Owner is not shown) and, its frame included, whole inside the work area
// of Owner's screen. Left to the window manager, such a window opens where
// it finds room, partly below the screen on a small one.
// Window is a top-level of its own, not a child of Owner (one given as a
// child is taken out of it first): a child widget that gets a native window
// before it is shown, as Window does here to learn its frame, makes every
// other child of its parent native too, and those would cover Owner's title
// strip and edges and, in a window composed for the browser, never be drawn.
// Window still belongs to Owner: Owner's window is its transient parent, of
// which the window manager is told, so that Window stays above it; it
// closes when Owner is closed (not when minimised), goes when Owner goes
// and never keeps the program running by itself.
void ShowOwnedWindow(QWidget* Window, QWidget* Owner, const std::string& Title, QSize Wanted);

// Brings Window, shown before, to the user again: restored when minimised,
// raised over the other windows and made the active one.
void BringForward(QWidget* Window);

// Asks the window manager to move Window with the pointer while the first
// button is held, as from a press at PressedAt (in Window's window, as Qt
// counts its pixels there): a move asked for after the pointer has already
// travelled from the press keeps the window's spot that was pressed under
// the pointer, where Qt's own request would count the move from the
// pointer's place now. False when it cannot (not on X11, or the manager
// does not take such requests).
bool StartSystemMoveFrom(QWidget* Window, QPointF PressedAt);

// Tells the window manager that the move or sizing it was asked for on
// Window's behalf is over before it began: the button that was to drag it came up
// before the manager took the pointer, so the manager would otherwise wait
// for a release that has already happened and drag the window with no
// button held. A manager that started no move ignores it. Nothing off the
// X11 platform.
void CancelSystemMove(QWidget* Window);
