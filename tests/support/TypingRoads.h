// The roads by which what a user types reaches a widget: key presses
// carrying the characters (a keyboard, an input method that hands on keys),
// an input method's commit, as a Chinese input method delivers what it
// composed, and a paste of text copied elsewhere (Ctrl+V). Header only: for
// the test programs that link Qt's widgets and test library.
#pragma once

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QTest>
#include <QWidget>

enum class TTypingRoad { Keys, InputMethod, Paste };

inline const char* TypingRoadName(TTypingRoad Road) {
  switch (Road) {
    case TTypingRoad::Keys:
      return "key presses";
    case TTypingRoad::InputMethod:
      return "input-method commits";
    case TTypingRoad::Paste:
      return "a paste";
  }
  return "";
}

// Types Text into Keys (the widget with the focus) by Road. QTest::keyClicks
// sends each character as Latin-1, which the full-width and Chinese ones
// are not: each key press here carries its character as it is.
inline void TypeText(QWidget* Keys, TTypingRoad Road, const QString& Text) {
  if (Road == TTypingRoad::Keys) {
    for (QChar C : Text) {
      const Qt::Key Code = C.unicode() < 0x80 ? Qt::Key(C.toUpper().unicode()) : Qt::Key_unknown;
      QTest::sendKeyEvent(QTest::Click, Keys, Code, QString(C), Qt::NoModifier);
    }
  } else if (Road == TTypingRoad::Paste) {
    QGuiApplication::clipboard()->setText(Text);
    QTest::keyClick(Keys, Qt::Key_V, Qt::ControlModifier);
  } else {
    QInputMethodEvent Commit;
    Commit.setCommitString(Text);
    QApplication::sendEvent(Keys, &Commit);
  }
  QCoreApplication::processEvents();
}
