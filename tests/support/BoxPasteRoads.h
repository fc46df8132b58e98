// The roads by which something is pasted into a text box, and what the
// desktop's clipboard (or a drag) may hold then: text, or data that brings
// none. Another program owning the clipboard is a process of its own on an
// X display (the clipboard peer). Header only: for the test programs that
// link Qt's widgets and test library.
#pragma once

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <string>

#include "VelaClipboardQt.h"
#include "VelaClipbrdRule.h"

// The clipboard the program installs at start, emptied, while this lives;
// the in-memory one again afterwards, for the tests that follow.
struct TProgramClipboard {
  TProgramClipboard() {
    InstallVelaQtClipboard();
    QGuiApplication::clipboard()->clear();
  }
  ~TProgramClipboard() {
    QGuiApplication::clipboard()->clear();
    SetVelaClipboard(nullptr);
  }
  TProgramClipboard(const TProgramClipboard&) = delete;
  TProgramClipboard& operator=(const TProgramClipboard&) = delete;
};

// A click into the box and its whole text selected with keys that type
// nothing, as a user starts over in a box.
inline void SelectAllOf(QLineEdit* Box) {
  QTest::mouseClick(Box, Qt::LeftButton, {}, Box->rect().center());
  ASSERT_TRUE(QTest::qWaitFor([Box] { return Box->hasFocus(); }));
  QTest::keyClick(Box, Qt::Key_End);
  QTest::keyClick(Box, Qt::Key_Home, Qt::ShiftModifier);
  ASSERT_EQ(Box->selectedText(), Box->text());
}

// What is held when the box is pasted into. Text is the one holding that
// brings text ("12"); TextWithLineEnd brings the same text as a
// spreadsheet's copy of a cell does, ending its line.
enum class TBoxHolds { Nothing, Picture, PrivateData, LineEnd, Text, TextWithLineEnd };

inline const char* BoxHoldsName(TBoxHolds Holds) {
  switch (Holds) {
    case TBoxHolds::Nothing:
      return "nothing";
    case TBoxHolds::Picture:
      return "a picture";
    case TBoxHolds::PrivateData:
      return "copied rows";
    case TBoxHolds::LineEnd:
      return "a line end alone";
    case TBoxHolds::Text:
      return "text";
    case TBoxHolds::TextWithLineEnd:
      return "text with its line end";
  }
  return "";
}

inline constexpr TBoxHolds kAllBoxHoldings[] = {TBoxHolds::Nothing, TBoxHolds::Picture, TBoxHolds::PrivateData,
                                                TBoxHolds::LineEnd, TBoxHolds::Text};

// The data of a holding, as a copy puts it on the clipboard or a drag
// carries it; copied rows under their own MIME type only.
inline QMimeData* BoxHeldData(TBoxHolds Holds) {
  auto* Data = new QMimeData;
  if (Holds == TBoxHolds::Picture) {
    QImage Picture(4, 4, QImage::Format_RGB32);
    Picture.fill(Qt::red);
    Data->setImageData(Picture);
  } else if (Holds == TBoxHolds::PrivateData) {
    Data->setData(QString::fromStdString(VelaClipbrdMimeType("Vela_DB_T")), "rows");
  } else if (Holds == TBoxHolds::LineEnd) {
    Data->setText("\r\n");
  } else if (Holds == TBoxHolds::Text) {
    Data->setText("12");
  } else if (Holds == TBoxHolds::TextWithLineEnd) {
    Data->setText("12\r\n");
  }
  return Data;
}

inline void HoldOnClipboard(TBoxHolds Holds) {
  QGuiApplication::clipboard()->clear();
  if (Holds == TBoxHolds::PrivateData) {
    // Copied rows go through the program's own clipboard layer.
    VelaClipboard().Put("Vela_DB_T", "rows");
  } else if (Holds != TBoxHolds::Nothing) {
    QGuiApplication::clipboard()->setMimeData(BoxHeldData(Holds));
  }
}

// The desktop's selection (an X display's), which the middle button and
// Ctrl+Shift+Insert paste.
inline void HoldInSelection(TBoxHolds Holds) {
  QGuiApplication::clipboard()->clear(QClipboard::Selection);
  if (Holds != TBoxHolds::Nothing) QGuiApplication::clipboard()->setMimeData(BoxHeldData(Holds), QClipboard::Selection);
}

// Text that its owner gives once, once armed, and then no more, as another
// program owning the clipboard may answer one request with text and the
// next with nothing (it changed its mind, or quit between the two).
class TTextAnsweredOnce : public QMimeData {
public:
  explicit TTextAnsweredOnce(QString Text) : FText(std::move(Text)) {}
  void Arm() { FLeft = 1; }
  QStringList formats() const override { return {"text/plain"}; }
  bool hasFormat(const QString& Format) const override { return Format == "text/plain"; }

protected:
  QVariant retrieveData(const QString& Format, QMetaType) const override {
    if (!Format.startsWith("text/plain") || FLeft == 0) return {};
    --FLeft;
    return FText;
  }

private:
  QString FText;
  mutable int FLeft = 0;
};

// Ctrl+V, Shift+Insert, the box's menu's paste item (Menu: with the holding
// on the clipboard as the menu opens; MenuThenChanged: with text as it
// opens, the holding put in its place by another copy before the item is
// chosen) and a drop of the holding onto the box.
enum class TBoxPasteRoad { CtrlV, ShiftInsert, Menu, MenuThenChanged, Drop };

inline const char* BoxPasteRoadName(TBoxPasteRoad Road) {
  switch (Road) {
    case TBoxPasteRoad::CtrlV:
      return "Ctrl+V";
    case TBoxPasteRoad::ShiftInsert:
      return "Shift+Insert";
    case TBoxPasteRoad::Menu:
      return "the menu";
    case TBoxPasteRoad::MenuThenChanged:
      return "the menu, the clipboard changed while it is open";
    case TBoxPasteRoad::Drop:
      return "a drop";
  }
  return "";
}

inline constexpr TBoxPasteRoad kAllBoxPasteRoads[] = {TBoxPasteRoad::CtrlV, TBoxPasteRoad::ShiftInsert,
                                                      TBoxPasteRoad::Menu, TBoxPasteRoad::MenuThenChanged,
                                                      TBoxPasteRoad::Drop};

// Opens Box's own menu as the menu key does and, once it shows, calls
// Choose with it; the menu is closed after. False when no menu showed.
template <class F>
bool ChooseFromBoxMenu(QLineEdit* Box, F Choose) {
  bool Shown = false;
  QTimer::singleShot(0, Box, [&] {
    auto* Menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!Menu) return;
    Shown = true;
    Choose(Menu);
    Menu->close();
  });
  QContextMenuEvent Event(QContextMenuEvent::Keyboard, QPoint(2, 2), Box->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(Box, &Event);
  (void)QTest::qWaitFor([&] { return Shown; }, 5000);
  QCoreApplication::processEvents();
  return Shown;
}

// The item of a box's menu that Qt names QtText (its text without the
// shortcut, in the words the program runs with).
inline QAction* BoxMenuItem(QMenu* Menu, const char* QtText) {
  for (QAction* A : Menu->actions())
    if (A->text().section(u'\t', 0, 0) == QLineEdit::tr(QtText)) return A;
  return nullptr;
}

// The paste item of a box's menu.
inline QAction* BoxMenuPasteItem(QMenu* Menu) { return BoxMenuItem(Menu, "&Paste"); }

// Pastes into Box, which has the keys, by Road what Holds holds. For the
// menu, PasteEnabled receives whether its paste item could be chosen.
inline void PasteIntoBox(QLineEdit* Box, TBoxPasteRoad Road, TBoxHolds Holds, bool* PasteEnabled = nullptr) {
  switch (Road) {
    case TBoxPasteRoad::CtrlV:
    case TBoxPasteRoad::ShiftInsert:
      HoldOnClipboard(Holds);
      if (Road == TBoxPasteRoad::CtrlV)
        QTest::keyClick(Box, Qt::Key_V, Qt::ControlModifier);
      else
        QTest::keyClick(Box, Qt::Key_Insert, Qt::ShiftModifier);
      break;
    case TBoxPasteRoad::Menu:
    case TBoxPasteRoad::MenuThenChanged: {
      HoldOnClipboard(Road == TBoxPasteRoad::Menu ? Holds : TBoxHolds::Text);
      const bool Shown = ChooseFromBoxMenu(Box, [&](QMenu* Menu) {
        if (Road == TBoxPasteRoad::MenuThenChanged) HoldOnClipboard(Holds);
        QAction* Paste = BoxMenuPasteItem(Menu);
        if (PasteEnabled) *PasteEnabled = Paste && Paste->isEnabled();
        if (Paste) Paste->trigger();
      });
      EXPECT_TRUE(Shown) << "no menu";
      break;
    }
    case TBoxPasteRoad::Drop: {
      // The box is offered the drag as a window system offers it, and the
      // drop follows only where it took the drag.
      std::unique_ptr<QMimeData> Data(BoxHeldData(Holds));
      const QPoint At = Box->rect().center();
      QDragEnterEvent Enter(At, Qt::CopyAction, Data.get(), Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(Box, &Enter);
      if (!Enter.isAccepted()) break;
      QDragMoveEvent Move(At, Qt::CopyAction, Data.get(), Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(Box, &Move);
      if (!Move.isAccepted()) break;
      QDropEvent Drop(QPointF(At), Qt::CopyAction, Data.get(), Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(Box, &Drop);
      break;
    }
  }
  QCoreApplication::processEvents();
}

// An input method's commit of nothing (a composition given up).
inline void CommitNothingInto(QLineEdit* Box) {
  QInputMethodEvent Commit;
  Commit.setCommitString(QString());
  QApplication::sendEvent(Box, &Commit);
  QCoreApplication::processEvents();
}

// Another program that owns the desktop's clipboard on the X display while
// it lives: the clipboard peer, holding Holds (copied rows as its own MIME
// type, or text). Started once the peer holds the clipboard and this
// program has been told so; false, with Why, when either did not come.
class TClipboardOwnerPeer {
public:
  TClipboardOwnerPeer(const QString& PeerProgram, TBoxHolds Holds) {
    const bool Text = Holds == TBoxHolds::Text || Holds == TBoxHolds::LineEnd;
    Start(PeerProgram, Holds == TBoxHolds::Text ? "12" : Holds == TBoxHolds::LineEnd ? "\r\n" : "rows", Text);
  }
  // Holding Text (UTF-8) as plain text.
  TClipboardOwnerPeer(const QString& PeerProgram, const QByteArray& Text) { Start(PeerProgram, Text, true); }
  ~TClipboardOwnerPeer() {
    if (FPeer.state() == QProcess::NotRunning) return;
    FPeer.closeWriteChannel();
    if (!FPeer.waitForFinished(30000)) {
      FPeer.kill();
      FPeer.waitForFinished(5000);
    }
  }
  TClipboardOwnerPeer(const TClipboardOwnerPeer&) = delete;
  TClipboardOwnerPeer& operator=(const TClipboardOwnerPeer&) = delete;
  bool Started = false;
  std::string Why;

private:
  void Start(const QString& PeerProgram, const QByteArray& Held, bool Text) {
    Why = "no folder for what the clipboard peer holds";
    if (!FDir.isValid()) return;
    const QString File = FDir.filePath("held");
    {
      QFile F(File);
      if (!F.open(QIODevice::WriteOnly)) return;
      F.write(Held);
    }
    // The display tells this program of the clipboard's new owner by an
    // event. Until it is taken, a paste asks with a time from before the
    // peer took the clipboard, and with the formats of the owner before,
    // and brings nothing; what the display told of earlier owners is taken
    // first, so that only the peer's own news counts.
    QCoreApplication::processEvents();
    bool Told = false;
    const QMetaObject::Connection Tell = QObject::connect(
        QGuiApplication::clipboard(), &QClipboard::changed, [&Told](QClipboard::Mode M) {
          if (M == QClipboard::Clipboard) Told = true;
        });
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert("QT_QPA_PLATFORM", "xcb");
    Env.insert("ASAN_OPTIONS", Env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    FPeer.setProcessEnvironment(Env);
    FPeer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FPeer.start(PeerProgram, Text ? QStringList{"puttext", File} : QStringList{"put", "Vela_DB_T", File});
    Why = "the clipboard peer did not start within 10 s";
    if (FPeer.waitForStarted(10000)) {
      QByteArray Said;
      while (!Said.contains('\n') && FPeer.waitForReadyRead(30000)) Said += FPeer.readAllStandardOutput();
      Why = "the clipboard peer did not say it holds the clipboard within 30 s";
      if (Said.trimmed() == "ready") {
        Started = QTest::qWaitFor(
            [&Told] { return Told && !QGuiApplication::clipboard()->ownsClipboard(); }, 30000);
        Why = Started ? "" : "the display did not tell of the clipboard peer owning the clipboard within 30 s";
      }
    }
    QObject::disconnect(Tell);
  }

  QTemporaryDir FDir;
  QProcess FPeer;
};
