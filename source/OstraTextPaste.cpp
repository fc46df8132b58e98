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
#include <QMouseEvent>
#include <QValidator>
#include <optional>

#include "OstraShellUtils.h"

namespace {

// The paste item of a line edit's standard menu. Qt names its items
// ("edit-paste") only from 6.5 on; before, the item is known by its text,
// the shortcut after a tab left out.
bool IsPasteItem(const QAction* Item) {
  if (!Item->objectName().isEmpty()) return Item->objectName() == QLatin1String("edit-paste");
  return Item->text().section(u'\t', 0, 0) == QLineEdit::tr("&Paste");
}

// Takes one line end off the end of what was just put into a box (a paste,
// a drop, an input method's commit): a spreadsheet's copy of a cell ends
// its line, and the box would show it as a space after the text and hold a
// text of two lines, which no name, number or settings file takes. Nothing
// is refused here.
class TLineEndDropper : public QValidator {
public:
  using QValidator::QValidator;
  State validate(QString& Input, int& Pos) const override {
    // The box asks again with the text made here; a second line end of
    // the same insertion stays.
    if (FMade && Input == *FMade) {
      FMade.reset();
      return Acceptable;
    }
    FMade.reset();
    const QString Before = Input.left(Pos);
    const qsizetype Kept = DropTrailingLineEnd(Before).size();
    if (Kept < Before.size()) {
      Input.remove(Kept, Before.size() - Kept);
      Pos = int(Kept);
      FMade = Input;
    }
    return Acceptable;
  }

private:
  mutable std::optional<QString> FMade;
};

// Ends the box's current step of undo, as the line edit does on either side
// of a paste of its own (its insert does not): a move of the cursor ends
// it. The cursor and the selection are put back as they were.
void EndUndoStep(QLineEdit* Box) {
  const int Length = int(Box->text().size());
  if (Length == 0) return;
  const int Cursor = Box->cursorPosition();
  const int SelStart = Box->selectionStart(), SelLength = Box->selectionLength();
  Box->setCursorPosition(Cursor > 0 ? 0 : Length);
  Box->setCursorPosition(Cursor);
  if (SelStart < 0 || SelLength <= 0) return;
  if (Cursor == SelStart)
    Box->setSelection(SelStart + SelLength, -SelLength);
  else
    Box->setSelection(SelStart, SelLength);
}

// Watches one box, as its child: the box takes a paste only when what is
// pasted brings text. The text is asked for once and that answer is
// pasted: asked again, another program owning the clipboard may answer
// with nothing, which the box's own paste would put over its selection.
class TTextPasteGuard : public QObject {
public:
  explicit TTextPasteGuard(QLineEdit* Box) : QObject(Box), FBox(Box) { Box->installEventFilter(this); }

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Watched != FBox) return false;
    switch (Event->type()) {
      case QEvent::KeyPress: {
        auto* Key = static_cast<QKeyEvent*>(Event);
        if (!Key->matches(QKeySequence::Paste) || FBox->isReadOnly()) return false;
        // Under the X11 key bindings Ctrl+Shift+Insert pastes the selection
        // of the desktop, not its clipboard.
        const bool Selection =
            Key->key() == Qt::Key_Insert && Key->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier);
        PasteFrom(Selection ? QClipboard::Selection : QClipboard::Clipboard);
        Key->accept();
        return true;
      }
      case QEvent::MouseButtonRelease: {
        // The middle button pastes the desktop's selection where it was
        // pressed, over no selection of the box.
        auto* Mouse = static_cast<QMouseEvent*>(Event);
        if (Mouse->button() != Qt::MiddleButton || FBox->isReadOnly() ||
            !QGuiApplication::clipboard()->supportsSelection())
          return false;
        const QString Text = QGuiApplication::clipboard()->text(QClipboard::Selection);
        if (!DropTrailingLineEnd(Text).isEmpty()) {
          FBox->deselect();
          Paste(Text);
        }
        Mouse->accept();
        return true;
      }
      // A drag that brings no text is refused as it enters, as one without
      // text at all is: a drop would deselect, and insert a line end alone.
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop: {
        auto* Drop = static_cast<QDropEvent*>(Event);
        if (FBox->isReadOnly() || BringsText(Drop->mimeData())) return false;
        Drop->ignore();
        return true;
      }
      case QEvent::ContextMenu:
        ShowMenu(static_cast<QContextMenuEvent*>(Event)->globalPos());
        return true;
      default:
        return false;
    }
  }

private:
  // Pastes what the clipboard (or the selection) holds now, when it brings
  // text, as one step of undo as the box's own paste is.
  void PasteFrom(QClipboard::Mode Mode) {
    const QString Text = QGuiApplication::clipboard()->text(Mode);
    if (!DropTrailingLineEnd(Text).isEmpty()) Paste(Text);
  }

  void Paste(const QString& Text) {
    EndUndoStep(FBox);
    FBox->insert(Text);
    EndUndoStep(FBox);
  }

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
      QObject::connect(Item, &QAction::triggered, this, [this] {
        if (!FBox->isReadOnly()) PasteFrom(QClipboard::Clipboard);
      });
    }
    Menu->popup(At);
  }

  QLineEdit* FBox;
};

}  // namespace

bool BringsText(const QMimeData* Data) { return Data && !DropTrailingLineEnd(Data->text()).isEmpty(); }

bool ClipboardBringsText() { return !DropTrailingLineEnd(QGuiApplication::clipboard()->text()).isEmpty(); }

void PasteOnlyText(QLineEdit* Box) {
  if (!Box->validator()) Box->setValidator(new TLineEndDropper(Box));
  new TTextPasteGuard(Box);
}
