// The two roads by which what a user types reaches a widget: key presses
// carrying the characters (a keyboard, an input method that hands on keys)
// and an input method's commit, as a Chinese input method delivers what it
// composed. Header only: for the test programs that link Qt's widgets and
// test library.
#pragma once

#include <QApplication>
#include <QInputMethodEvent>
#include <QTest>
#include <QWidget>

enum class TTypingRoad { Keys, InputMethod };

inline const char* TypingRoadName(TTypingRoad Road) {
  return Road == TTypingRoad::Keys ? "key presses" : "input-method commits";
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
  } else {
    QInputMethodEvent Commit;
    Commit.setCommitString(Text);
    QApplication::sendEvent(Keys, &Commit);
  }
  QCoreApplication::processEvents();
}
