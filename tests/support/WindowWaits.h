// Waits for what a window system grants in its own time. On a real display
// showing, activating and focusing a window are requests the server answers
// later, so a test that goes on at once meets a window not yet on screen,
// not yet active, or a widget without the keyboard focus. Header only: for
// the test programs that link Qt's widgets and test library.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

// True when W or a widget inside it (an open editor) has the keyboard focus.
inline bool HoldsFocus(const QWidget* W) {
  const QWidget* F = QApplication::focusWidget();
  return F && (F == W || W->isAncestorOf(F));
}

// Shows W and its window and waits until the window is exposed.
inline ::testing::AssertionResult ShowExposed(QWidget* W) {
  QWidget* Window = W->window();
  W->show();
  Window->show();
  if (!QTest::qWaitForWindowExposed(Window))
    return ::testing::AssertionFailure() << "the window " << Window->objectName().toStdString() << " was not exposed";
  return ::testing::AssertionSuccess();
}

// Shows W and its window and makes the window the active one, waiting for
// both.
inline ::testing::AssertionResult ShowActive(QWidget* W) {
  QWidget* Window = W->window();
  if (::testing::AssertionResult Shown = ShowExposed(W); !Shown) return Shown;
  Window->activateWindow();
  if (!QTest::qWaitForWindowActive(Window))
    return ::testing::AssertionFailure() << "the window " << Window->objectName().toStdString()
                                         << " did not become active";
  return ::testing::AssertionSuccess();
}

// Shows W and its window, makes the window the active one and gives W the
// keyboard focus, waiting for each, and lets what the focus posted run. Also
// hands the focus back after a dialog closed.
inline ::testing::AssertionResult ShowFocused(QWidget* W, Qt::FocusReason Reason = Qt::OtherFocusReason) {
  if (::testing::AssertionResult Active = ShowActive(W); !Active) return Active;
  W->setFocus(Reason);
  if (!QTest::qWaitFor([W] { return HoldsFocus(W); }))
    return ::testing::AssertionFailure() << "the widget " << W->objectName().toStdString() << " did not get the focus";
  QCoreApplication::processEvents();
  return ::testing::AssertionSuccess();
}

// True the first time it is asked of the dialog W, false after and for no
// dialog. A timer that answers dialogs marks each one on itself: a dialog
// made after one has gone may be given the freed one's address (the
// optimised build's allocator does so at once), so the address cannot tell
// a new dialog from the last.
inline bool FirstSight(QWidget* W) {
  if (!W || W->property("ostraTestAnswered").toBool()) return false;
  W->setProperty("ostraTestAnswered", true);
  return true;
}
