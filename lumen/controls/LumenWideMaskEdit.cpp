/*
 * Turns a QLineEdit into an edit that, once a mask is set, sends typing, deleting, cutting and
 * pasting through a TMaskEngine, which formats, blanks and validates the text and keeps the caret
 * on input positions. Without a mask, most keys go to QLineEdit, with case conversion and key
 * events added on top. FModified and FOldValue record whether the user changed the text since
 * focus-in or the last SetText, so Escape can restore it. Validation runs on Enter and on losing
 * the focus through ValidateFromHandler. When it fails, FocusBack returns the focus to the edit,
 * and GReturningFocus stops other edits from validating until it has.
 */
#include "LumenWideMaskEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTimer>

#include "DateUtils.h"
#include "LumenControlUtils.h"
#include "LumenGridTypesQt.h"
#include "TextCodec.h"

const char* const TTntMaskEdit::InvalidInputText = "Invalid input value";
// This is the message ValidateError throws.
const char* const TTntMaskEdit::InvalidInputEscapeText = "Invalid input value.  Use escape key to abandon changes";

namespace {

// The edit that failed validation and is getting the focus back. While it
// is, no other edit validates on losing the focus, so two invalid edits
// never pass the focus back and forth.
QPointer<TTntMaskEdit> GReturningFocus;

// Draws the password character of one edit.
class TPasswordStyle : public QProxyStyle {
public:
  // Answers only the password-character hint with its own character; every other hint goes to the
  // base style.
  TPasswordStyle(QStyle* Base, char16_t Ch) : QProxyStyle(Base), FChar(Ch) {}
  int styleHint(StyleHint Hint, const QStyleOption* Option, const QWidget* Widget,
                QStyleHintReturn* Return) const override {
    if (Hint == QStyle::SH_LineEdit_PasswordCharacter) return FChar;
    return QProxyStyle::styleHint(Hint, Option, Widget, Return);
  }

private:
  char16_t FChar;
};

// Copies the UTF-16 code units as they are, so a surrogate pair stays two units; mask positions
// count the same units.
std::u16string ToU16(const QString& S) {
  return std::u16string(reinterpret_cast<const char16_t*>(S.utf16()), size_t(S.size()));
}
QString FromU16(const std::u16string& S) { return QString::fromUtf16(S.data(), qsizetype(S.size())); }

}  // namespace

TTntMaskEdit::TTntMaskEdit(QWidget* Parent) : QLineEdit(Parent) {
  // textChanged also fires for text set by code, so OnChange runs for SetText too. textEdited
  // fires only for user edits, and setText emits no textEdited, so the masked paths below set
  // FModified themselves.
  connect(this, &QLineEdit::textChanged, this, [this] {
    if (OnChange) RunControlEvent([this] { OnChange(this); });
  });
  connect(this, &QLineEdit::textEdited, this, [this] { FModified = true; });
}

TTntMaskEdit::~TTntMaskEdit() = default;

// ---- properties ----------------------------------------------------------------------

int TTntMaskEdit::GetMaxLength() const { return IsMasked() ? FMask.MaxChars() : FMaxLength; }

// The value is always stored but reaches QLineEdit only while unmasked; zero or a negative value
// means 32767. While masked, GetMaxLength reports the mask's MaxChars instead.
void TTntMaskEdit::SetMaxLength(int Value) {
  FMaxLength = Value;
  if (!IsMasked()) setMaxLength(Value > 0 ? Value : 32767);
}

// The old style is detached from the widget before it is deleted. The new style wraps a fresh
// style made by the application style's name and is parented to the edit, so it is deleted with
// it.
void TTntMaskEdit::SetPasswordChar(char16_t Value) {
  if (FPasswordChar == Value) return;
  FPasswordChar = Value;
  if (FPasswordStyle) {
    setStyle(nullptr);
    delete FPasswordStyle;
    FPasswordStyle = nullptr;
  }
  if (Value) {
    FPasswordStyle = new TPasswordStyle(QStyleFactory::create(QApplication::style()->name()), Value);
    FPasswordStyle->setParent(this);
    setStyle(FPasswordStyle);
    setEchoMode(QLineEdit::Password);
    // Neither copy nor drag may take the text out.
    setDragEnabled(false);
  } else {
    setEchoMode(QLineEdit::Normal);
  }
  update();
}

// A masked edit returns its text after the engine's Unformat, converted to UTF-8.
std::string TTntMaskEdit::GetText() const {
  if (!IsMasked()) return text().toStdString();
  return UTF16ToUTF8(FMask.Unformat(ToU16(text())));
}

// The value becomes the new restore point and FModified is cleared, so a following Escape does
// nothing. SetEditText differs in two ways: it unformats first, so a value that already carries
// literals still fits, and it leaves FModified as it was.
void TTntMaskEdit::SetText(const std::string& Value) {
  if (IsMasked())
    SetMaskedText(FromU16(FMask.Format(UTF8ToUTF16(Value))));
  else
    setText(QString::fromStdString(Value));
  FOldValue = text();
  FModified = false;
  if (IsMasked() && hasFocus()) SetCursor(0);
}

void TTntMaskEdit::SetEditText(const std::string& Value) {
  if (IsMasked())
    SetMaskedText(FromU16(FMask.Format(FMask.Unformat(UTF8ToUTF16(Value)))));
  else
    setText(QString::fromStdString(Value));
  FOldValue = text();
}

// Equal text is not set again, which avoids a textChanged signal and the OnChange it raises.
void TTntMaskEdit::SetMaskedText(const QString& EditText) {
  if (EditText != text()) setText(EditText);
}

// ---- virtual operations ----------------------------------------------------------------

int TTntMaskEdit::GetSelStart() const { return hasSelectedText() ? selectionStart() : cursorPosition(); }

void TTntMaskEdit::SetSelStart(int Value) { setCursorPosition(Value); }

// The length is in UTF-16 units, matching the positions the mask engine uses.
int TTntMaskEdit::GetSelLength() const { return hasSelectedText() ? int(selectedText().size()) : 0; }

void TTntMaskEdit::SetSelLength(int Value) { setSelection(GetSelStart(), Value); }

std::string TTntMaskEdit::GetSelText() const { return selectedText().toStdString(); }

// Restores the text as it was at focus-in or at the last SetText; on a masked edit the caret moves
// to the first input position.
void TTntMaskEdit::Reset() {
  if (!FModified) return;
  setText(FOldValue);
  FModified = false;
  if (IsMasked()) SetCursor(0);
}

void TTntMaskEdit::ValidateError() {
  QApplication::beep();
  throw EDBEditError(InvalidInputEscapeText);
}

// The edit keeps only the characters typed so far, not literals, so they fill the new mask's input
// positions. Date and time separators come from the global format settings when the mask is built.
void TTntMaskEdit::SetEditMask(const std::string& Value) {
  if (Value == FEditMask) return;
  // The characters typed so far move into the new mask's input positions.
  const std::string Current = IsMasked() ? UTF16ToUTF8(FMask.InputText(ToU16(text()))) : GetText();
  const TFormatSettings& FS = GlobalFormatSettings();
  FEditMask = Value;
  FMask = TMaskEngine(UTF8ToUTF16(Value), char16_t(FS.DateSeparator), char16_t(FS.TimeSeparator));
  if (IsMasked()) {
    setMaxLength(FMask.MaxChars());
    SetMaskedText(FromU16(FMask.Format(UTF8ToUTF16(Current))));
  } else {
    // A MaxLength set before the mask is dropped with it.
    FMaxLength = 0;
    setMaxLength(32767);
    setText(QString::fromStdString(Current));
  }
  if (hasFocus()) SetCursor(0);
}

// Validate returns a negative number for valid text, otherwise the position that failed.
// FReEntering stops the focus-in caused by FocusBack from overwriting FOldValue, so Escape still
// restores the text from before the edit.
void TTntMaskEdit::ValidateEdit() {
  if (!IsMasked() || !FModified) return;
  const int Pos = FMask.Validate(ToU16(text()));
  if (Pos < 0) return;
  FReEntering = true;
  FocusBack(Pos);
  ValidateError();
}

// ---- caret ------------------------------------------------------------------------------------

void TTntMaskEdit::SetCursor(int Pos, bool Backward) {
  if (!IsMasked()) {
    setCursorPosition(Pos);
    return;
  }
  // On a masked edit, the caret moves to the next input position at or after Pos, or the previous
  // one when Backward; if there is none it goes to the first. At or past MaxChars the caret sits
  // at the end with nothing selected; otherwise one character is selected, so typing overwrites
  // it. For example, with MaxChars 5, Pos 5 leaves the caret at 5.
  const int Max = FMask.MaxChars();
  int P = Pos;
  if (P < Max) {
    P = Backward ? FMask.PrevInput(P) : FMask.NextInput(P);
    if (P < 0) P = FMask.FirstInput();
  }
  if (P >= Max) {
    setCursorPosition(Max);
    return;
  }
  setSelection(P, 1);
}

void TTntMaskEdit::FocusBack(int Pos) {
  // Outside any handler the focus returns at once. Inside one, ValidateFromHandler has raised
  // FHandlerDepth, so the move is put off to the event loop and GReturningFocus marks the edit
  // until it runs.
  if (FHandlerDepth == 0) {
    setFocus();
    SetCursor(Pos);
    return;
  }
  GReturningFocus = this;
  QTimer::singleShot(0, this, [this, Pos] {
    // Still focused (Enter): no focus-in will clear the re-entering mark.
    if (hasFocus()) FReEntering = false;
    setFocus(Qt::OtherFocusReason);
    SetCursor(Pos);
    GReturningFocus = nullptr;
  });
}

// While any edit is getting the focus back, this passes without validating. A validation failure
// becomes a shown message and false; any other exception is thrown again. FHandlerDepth is brought
// back down on all three paths.
bool TTntMaskEdit::ValidateFromHandler() {
  if (GReturningFocus) return true;
  ++FHandlerDepth;
  try {
    ValidateEdit();
  } catch (const EDBEditError& E) {
    --FHandlerDepth;
    ShowControlException(E.Message());
    return false;
  } catch (...) {
    --FHandlerDepth;
    throw;
  }
  --FHandlerDepth;
  return true;
}

// ---- editing ---------------------------------------------------------------------------------

void TTntMaskEdit::TypeChar(char16_t Ch) {
  if (isReadOnly() || !EditCanModify()) return;
  std::u16string Text = ToU16(text());
  int Pos = GetSelStart();
  // A selection longer than one character is blanked first and typing starts at the next input
  // position. A one-character selection is the caret SetCursor makes, and Type overwrites it.
  if (GetSelLength() > 1) {
    Text = FMask.Blank(Text, Pos, GetSelLength());
    Pos = FMask.NextInput(Pos);
  }
  const TMaskEngine::TTyped R = FMask.Type(Text, Pos, Ch);
  // A rejected character still keeps the blanking of the selection, then beeps.
  if (!R.Accepted) {
    if (Text != ToU16(text())) {
      SetMaskedText(FromU16(Text));
      FModified = true;
    }
    QApplication::beep();
    SetCursor(Pos);
    return;
  }
  if (R.Text != ToU16(text())) {
    SetMaskedText(FromU16(R.Text));
    FModified = true;
  }
  SetCursor(R.Caret);
}

void TTntMaskEdit::DeleteKeys(bool Backspace) {
  if (isReadOnly() || !EditCanModify()) return;
  const std::u16string Text = ToU16(text());
  const int Start = GetSelStart();
  const int Length = GetSelLength();
  std::u16string NewText;
  int Caret;
  // Three cases: a selection is blanked and the caret stays at its start; Backspace blanks the
  // input position before the caret, or only moves the caret when there is none; Delete blanks the
  // character under the caret and does nothing at the end of the text.
  if (Length > 1) {
    NewText = FMask.Blank(Text, Start, Length);
    Caret = Start;
  } else if (Backspace) {
    Caret = FMask.PrevInput(Start - 1);
    if (Caret < 0) {
      SetCursor(Start);
      return;
    }
    NewText = FMask.Blank(Text, Caret, 1);
  } else {
    if (Start >= FMask.MaxChars()) return;
    NewText = FMask.Blank(Text, Start, 1);
    Caret = Start;
  }
  if (NewText != Text) {
    SetMaskedText(FromU16(NewText));
    FModified = true;
  }
  SetCursor(Caret, Backspace);
}

void TTntMaskEdit::CutToClipboard() {
  // Nothing leaves a password or hidden-echo edit. A masked cut copies the selection and then
  // blanks it through the mask; a read-only edit only copies.
  if (FPasswordChar || echoMode() != QLineEdit::Normal) return;
  if (!IsMasked()) {
    cut();
    return;
  }
  if (!hasSelectedText()) return;
  QApplication::clipboard()->setText(selectedText());
  if (!isReadOnly()) DeleteKeys(false);
}

void TTntMaskEdit::CopyToClipboard() {
  if (FPasswordChar || echoMode() != QLineEdit::Normal) return;
  copy();
}

void TTntMaskEdit::PasteFromClipboard() {
  if (isReadOnly() || !EditCanModify()) return;
  QString Clip = QApplication::clipboard()->text();
  // A cell copied from a spreadsheet ends its line; one line end is no part
  // of what a box of one line takes.
  if (Clip.endsWith(QLatin1String("\r\n")))
    Clip.chop(2);
  else if (Clip.endsWith(u'\n') || Clip.endsWith(u'\r'))
    Clip.chop(1);
  // A clipboard that brings no text (copied rows, a picture) changes
  // nothing: the selection stays, not pasted over with nothing.
  if (Clip.isEmpty()) return;
  if (!IsMasked()) {
    insert(Clip);
    FModified = true;
    return;
  }
  // A selection is blanked first, then the engine places the clipboard text from the selection's
  // start.
  std::u16string Text = ToU16(text());
  const int Start = GetSelStart();
  if (GetSelLength() > 1) Text = FMask.Blank(Text, Start, GetSelLength());
  const TMaskEngine::TTyped R = FMask.Paste(Text, Start, ToU16(Clip));
  if (R.Text != ToU16(text())) {
    SetMaskedText(FromU16(R.Text));
    FModified = true;
  }
  SetCursor(R.Caret);
}

// ---- events -----------------------------------------------------------------------------------

bool TTntMaskEdit::event(QEvent* Event) {
  // Accepting ShortcutOverride sends Escape to this edit as a key press instead of to a shortcut,
  // and HandleKey then restores the text.
  if (Event->type() == QEvent::ShortcutOverride) {
    auto* Key = static_cast<QKeyEvent*>(Event);
    // While modified, Escape restores the text instead of closing a dialog.
    if (Key->key() == Qt::Key_Escape && Key->modifiers() == Qt::NoModifier && FModified) {
      Event->accept();
      return true;
    }
  }
  return QLineEdit::event(Event);
}

void TTntMaskEdit::keyPressEvent(QKeyEvent* Event) {
  RunControlEvent([&] { HandleKey(Event); });
}

void TTntMaskEdit::keyReleaseEvent(QKeyEvent* Event) {
  RunControlEvent([&] {
    // OnKeyUp can set Key to zero to swallow the release. Asking VirtualKeyOf again tells that
    // apart from a key that never had a virtual key code.
    uint16_t Key = VirtualKeyOf(*Event);
    if (OnKeyUp) OnKeyUp(this, Key, ShiftStateOf(Event->modifiers()));
    if (Key == 0 && VirtualKeyOf(*Event) != 0) {
      Event->accept();
      return;
    }
    QLineEdit::keyReleaseEvent(Event);
  });
}

void TTntMaskEdit::HandleKey(QKeyEvent* Event) {
  // The steps run in this order: OnKeyDown, which can swallow the key; Escape; Enter; the
  // clipboard shortcuts, so the mask and password rules apply to them; mask navigation; then
  // printable characters.
  uint16_t Key = VirtualKeyOf(*Event);
  if (OnKeyDown && Key) {
    OnKeyDown(this, Key, ShiftStateOf(Event->modifiers()));
    if (Key == 0) {
      Event->accept();
      return;
    }
  }
  if (Event->key() == Qt::Key_Escape) {
    if (FModified) {
      Reset();
      Event->accept();
    } else {
      // An unmodified edit lets Escape go on to the parent, for example to close a dialog.
      Event->ignore();
    }
    return;
  }
  if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
    if (!ValidateFromHandler()) {
      Event->accept();  // an invalid text keeps Enter from closing the dialog
      return;
    }
    // Valid text goes to QLineEdit's own Enter handling.
    QLineEdit::keyPressEvent(Event);
    return;
  }
  if (Event->matches(QKeySequence::Paste)) {
    PasteFromClipboard();
    Event->accept();
    return;
  }
  if (Event->matches(QKeySequence::Cut)) {
    CutToClipboard();
    Event->accept();
    return;
  }
  if (Event->matches(QKeySequence::Copy)) {
    CopyToClipboard();
    Event->accept();
    return;
  }
  // Alt combinations skip mask navigation.
  if (IsMasked() && !(Event->modifiers() & Qt::AltModifier) && MaskedKeyDown(Event)) return;

  const QString Typed = Event->text();
  const bool Command = Event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (!Typed.isEmpty() && !Command && Typed[0].isPrint()) {
    char16_t Ch = Typed[0].unicode();
    const bool Pair = Typed.size() > 1 && Typed[0].isHighSurrogate();
    // OnKeyPress can change Ch or set it to zero to swallow the key. It is not called for a
    // surrogate pair, because one char16_t cannot hold that character.
    if (OnKeyPress && !Pair) {
      OnKeyPress(this, Ch);
      if (Ch == 0) {
        Event->accept();
        return;
      }
    }
    if (FCharCase == ecUpperCase) Ch = QChar(Ch).toUpper().unicode();
    if (FCharCase == ecLowerCase) Ch = QChar(Ch).toLower().unicode();
    if (IsMasked()) {
      // A character outside the BMP fits no mask position.
      if (Pair) {
        QApplication::beep();
      } else {
        TypeChar(Ch);
      }
      Event->accept();
      return;
    }
    // A character changed by the handler or by case conversion is inserted by hand, because
    // QLineEdit would insert the original text.
    if (!Pair && Ch != Typed[0].unicode()) {
      if (!isReadOnly() && EditCanModify()) {
        insert(QString(QChar(Ch)));
        FModified = true;
      }
      Event->accept();
      return;
    }
    if (!EditCanModify()) {
      Event->accept();
      return;
    }
  }
  QLineEdit::keyPressEvent(Event);
}

bool TTntMaskEdit::MaskedKeyDown(QKeyEvent* Event) {
  // Left and Right without modifiers step between input positions. Ctrl moves a word and then
  // snaps to an input position. With Shift, QLineEdit extends the selection. Up and Down are
  // swallowed. Other keys return false so HandleKey goes on.
  const bool Shift = Event->modifiers() & Qt::ShiftModifier;
  const bool Ctrl = Event->modifiers() & Qt::ControlModifier;
  switch (Event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
      if (Ctrl) {
        QLineEdit::keyPressEvent(Event);
        if (!Shift) SetCursor(cursorPosition(), Event->key() == Qt::Key_Left);
      } else if (Shift) {
        QLineEdit::keyPressEvent(Event);
      } else if (Event->key() == Qt::Key_Left) {
        SetCursor(GetSelStart() - 1, true);
      } else {
        SetCursor(GetSelStart() + 1);
      }
      Event->accept();
      return true;
    case Qt::Key_Home:
    case Qt::Key_End:
      if (Shift)
        QLineEdit::keyPressEvent(Event);
      else
        SetCursor(Event->key() == Qt::Key_Home ? 0 : FMask.MaxChars());
      Event->accept();
      return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
      Event->accept();
      return true;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
      DeleteKeys(Event->key() == Qt::Key_Backspace);
      Event->accept();
      return true;
    default: return false;
  }
}

void TTntMaskEdit::focusInEvent(QFocusEvent* Event) {
  QLineEdit::focusInEvent(Event);
  RunControlEvent([&] {
    // The restore point is taken at focus-in, except when the focus comes back after a failed
    // validation. Mouse focus keeps the caret where the click put it. A Tab into an unmasked edit
    // without AutoSelect drops QLineEdit's select-all.
    if (!FReEntering) FOldValue = text();
    FReEntering = false;
    if (IsMasked() && Event->reason() != Qt::MouseFocusReason) SetCursor(0);
    if (!IsMasked() && !FAutoSelect && Event->reason() == Qt::TabFocusReason) deselect();
  });
}

void TTntMaskEdit::focusOutEvent(QFocusEvent* Event) {
  // A menu or another window taking the focus is not leaving the edit.
  if (Event->reason() != Qt::PopupFocusReason && Event->reason() != Qt::ActiveWindowFocusReason)
    RunControlEvent([&] { ValidateFromHandler(); });
  QLineEdit::focusOutEvent(Event);
}

void TTntMaskEdit::mouseReleaseEvent(QMouseEvent* Event) {
  QLineEdit::mouseReleaseEvent(Event);
  RunControlEvent([&] {
    // After a click with no selection, the caret moves onto an input position.
    if (IsMasked() && !hasSelectedText()) SetCursor(cursorPosition());
  });
}

namespace {

// The name of a standard item of an edit box's menu. Qt names the items
// ("edit-paste") only from 6.5 on; before, an item is known by its text,
// the shortcut after a tab left out.
QString StandardItemName(const QAction* A) {
  if (!A->objectName().isEmpty()) return A->objectName();
  const QString Text = A->text().section(u'\t', 0, 0);
  const struct {
    const char* Text;
    const char* Name;
  } Items[] = {{"Cu&t", "edit-cut"}, {"&Copy", "edit-copy"}, {"&Paste", "edit-paste"}, {"Delete", "edit-delete"}};
  for (const auto& I : Items)
    if (Text == QLineEdit::tr(I.Text)) return QLatin1String(I.Name);
  return {};
}

}  // namespace

void TTntMaskEdit::contextMenuEvent(QContextMenuEvent* Event) {
  RunControlEvent([&] {
    // The unique_ptr deletes the menu once exec returns.
    std::unique_ptr<QMenu> Menu(createStandardContextMenu());
    const bool Secret = FPasswordChar || echoMode() != QLineEdit::Normal;
    for (QAction* A : Menu->actions()) {
      const QString Name = StandardItemName(A);
      if ((Name == QLatin1String("edit-cut") || Name == QLatin1String("edit-copy")) && Secret) A->setEnabled(false);
      // The menu pastes as the keys do.
      if (Name == QLatin1String("edit-paste")) {
        // The default handler is disconnected before ours is connected, so only ours runs. Paste
        // is rerouted for every edit, so the line-end trimming and the empty-clipboard rule also
        // apply to the menu. Masked edits also send Cut and Delete through the mask.
        A->disconnect();
        connect(A, &QAction::triggered, this, [this] { RunControlEvent([this] { PasteFromClipboard(); }); });
        continue;
      }
      if (!IsMasked()) continue;
      if (Name == QLatin1String("edit-cut")) {
        A->disconnect();
        connect(A, &QAction::triggered, this, [this] { RunControlEvent([this] { CutToClipboard(); }); });
      } else if (Name == QLatin1String("edit-delete")) {
        A->disconnect();
        connect(A, &QAction::triggered, this, [this] { RunControlEvent([this] { DeleteKeys(false); }); });
      }
    }
    Menu->exec(Event->globalPos());
  });
}
