#include "OstraTextPaste.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>

#include "OstraShellUtils.h"

namespace {

// The paste item of a line edit's standard menu. Qt names its items
// ("edit-paste") only from 6.5 on; before, the item is known by its text,
// the shortcut after a tab left out.
bool IsPasteItem(const QAction* Item) {
  if (!Item->objectName().isEmpty()) return Item->objectName() == QLatin1String("edit-paste");
  return Item->text().section(u'\t', 0, 0) == QLineEdit::tr("&Paste");
}

// Watches one box, as its child: the box's own paste runs only when the
// clipboard brings text.
class TTextPasteGuard : public QObject {
public:
  explicit TTextPasteGuard(QLineEdit* Box) : QObject(Box), FBox(Box) { Box->installEventFilter(this); }

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Watched != FBox) return false;
    if (Event->type() == QEvent::KeyPress) {
      auto* Key = static_cast<QKeyEvent*>(Event);
      if (!Key->matches(QKeySequence::Paste) || FBox->isReadOnly() || ClipboardBringsText()) return false;
      Key->accept();
      return true;
    }
    // A drag that brings no text is refused as it enters, as one without
    // text at all is: a drop would deselect, and insert a line end alone.
    if (Event->type() == QEvent::DragEnter || Event->type() == QEvent::DragMove || Event->type() == QEvent::Drop) {
      auto* Drop = static_cast<QDropEvent*>(Event);
      if (FBox->isReadOnly() || BringsText(Drop->mimeData())) return false;
      Drop->ignore();
      return true;
    }
    if (Event->type() == QEvent::ContextMenu) {
      ShowMenu(static_cast<QContextMenuEvent*>(Event)->globalPos());
      return true;
    }
    return false;
  }

private:
  // The box's own menu, whose paste item asks the clipboard again when it
  // is chosen: the clipboard may have changed hands while the menu was
  // open.
  void ShowMenu(const QPoint& At) {
    QMenu* Menu = FBox->createStandardContextMenu();
    if (!Menu) return;
    Menu->setAttribute(Qt::WA_DeleteOnClose);
    for (QAction* Item : Menu->actions()) {
      if (!IsPasteItem(Item)) continue;
      Item->setEnabled(!FBox->isReadOnly() && ClipboardBringsText());
      Item->disconnect(FBox);
      QObject::connect(Item, &QAction::triggered, FBox, [Box = QPointer<QLineEdit>(FBox)] {
        if (Box && !Box->isReadOnly() && ClipboardBringsText()) Box->paste();
      });
    }
    Menu->popup(At);
  }

  QLineEdit* FBox;
};

}  // namespace

bool BringsText(const QMimeData* Data) { return Data && !DropTrailingLineEnd(Data->text()).isEmpty(); }

bool ClipboardBringsText() { return !DropTrailingLineEnd(QGuiApplication::clipboard()->text()).isEmpty(); }

void PasteOnlyText(QLineEdit* Box) { new TTextPasteGuard(Box); }
