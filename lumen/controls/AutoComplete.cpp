/*
 * Binds a QCompleter, fed by its own QStringListModel, to a QLineEdit and drives both the pop-up
 * and the inline completion by hand. SetEnabled wires three signal handlers and an event filter,
 * and it is the only place they are removed. The event filter notes deleting keys and focus loss.
 * TextEdited opens a round on the first user edit and refills the model once per round through
 * ResetEnumeration. FSettingText marks the control's own setText calls, so the textChanged handler
 * does not take them as outside changes that end the round.
 */
#include "AutoComplete.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStringListModel>

#include "LumenControlUtils.h"
#include "SysUtils.h"

// The list is kept in FOwnItems, so FItems points at storage that lives as long as the control;
// Items() hands it out for the owner to fill.
TAutoCompleteControl::TAutoCompleteControl(QLineEdit* Edit) : QObject(nullptr) {
  FOwnItems = std::make_unique<std::vector<std::string>>();
  Init(Edit, FOwnItems.get());
}

TAutoCompleteControl::TAutoCompleteControl(QLineEdit* Edit, std::vector<std::string>* Items) : QObject(nullptr) {
  Init(Edit, Items);
}

// The model and the completer are parented to this object, so Qt deletes them with it; the
// completer stays off the edit until SetEnabled(true).
void TAutoCompleteControl::Init(QLineEdit* Edit, std::vector<std::string>* Items) {
  LUMEN_ASSERT(Edit != nullptr, "TAutoCompleteControl: no edit");
  LUMEN_ASSERT(Items != nullptr, "TAutoCompleteControl: no items");
  FEdit = Edit;
  FItems = Items;
  FModel = new QStringListModel(this);
  FCompleter = new QCompleter(FModel, this);
  FCompleter->setCaseSensitivity(Qt::CaseInsensitive);
  FCompleter->setCompletionMode(QCompleter::PopupCompletion);
  FOptions = ACO_AUTOSUGGEST | ACO_AUTOAPPEND;
}

// Detaching here disconnects the handlers that capture this and takes the filter off an edit that
// may outlive the control.
TAutoCompleteControl::~TAutoCompleteControl() { SetEnabled(false); }

// Any echo mode other than Normal counts as secret, including PasswordEchoOnEdit.
bool TAutoCompleteControl::SecretEdit() const { return FEdit && FEdit->echoMode() != QLineEdit::Normal; }

// Repeating the current value does nothing, and neither does a call once the edit is gone
// (QPointer null); enabling a secret edit leaves FEnabled false.
void TAutoCompleteControl::SetEnabled(bool Value) {
  if (Value == FEnabled || !FEdit) return;
  if (Value && SecretEdit()) return;
  FEnabled = Value;
  if (Value) {
    FCompleter->setWidget(FEdit);
    // textEdited fires only for user edits, not for setText, so rounds open on typing alone;
    // connections are kept so disabling removes exactly these.
    FConnections.push_back(connect(FEdit, &QLineEdit::textEdited, this, [this](const QString& T) {
      RunControlEvent([&] { TextEdited(T); });
    }));
    FConnections.push_back(connect(FEdit, &QLineEdit::textChanged, this, [this] {
      // A text set from outside ends the round; the next typed change starts one.
      if (!FSettingText && FEdit && !FEdit->isModified()) FRoundOpen = false;
    }));
    FConnections.push_back(connect(FCompleter, qOverload<const QString&>(&QCompleter::activated), this,
                                   [this](const QString& C) { RunControlEvent([&] { Accept(C); }); }));
    FEdit->installEventFilter(this);
    FOptions = ACO_AUTOSUGGEST | ACO_AUTOAPPEND;
  } else {
    for (const QMetaObject::Connection& C : FConnections) disconnect(C);
    FConnections.clear();
    FEdit->removeEventFilter(this);
    if (FCompleter->popup()) FCompleter->popup()->hide();
    FCompleter->setWidget(nullptr);
    FRoundOpen = false;
    FOptions = 0;
  }
}

// Only the seven low bits are kept, and only bits 0x01 and 0x02 are ever tested.
void TAutoCompleteControl::SetOptions(uint8_t Value) { FOptions = Value & 0x7F; }

// The filter only observes: the base result is returned, so the edit still receives every key.
bool TAutoCompleteControl::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == FEdit) {
    if (Event->type() == QEvent::KeyPress) {
      const int Key = static_cast<QKeyEvent*>(Event)->key();
      // Each key press overwrites the flag before the textEdited it causes is handled.
      FDeleting = Key == Qt::Key_Backspace || Key == Qt::Key_Delete;
    } else if (Event->type() == QEvent::FocusOut && !(FCompleter->popup() && FCompleter->popup()->isVisible())) {
      FRoundOpen = false;
    }
  }
  return QObject::eventFilter(Watched, Event);
}

// The owner's callback runs first so the model receives the refilled list; the copy happens once
// per round, not per key.
void TAutoCompleteControl::ResetEnumeration() {
  if (OnUpdateItems) OnUpdateItems(this);
  QStringList List;
  List.reserve(qsizetype(FItems->size()));
  for (const std::string& S : *FItems) List << QString::fromStdString(S);
  FModel->setStringList(List);
}

void TAutoCompleteControl::TextEdited(const QString& Text) {
  if (!FEdit) return;
  if (SecretEdit()) {
    if (FCompleter->popup()) FCompleter->popup()->hide();
    return;
  }
  // Typing "ab" after a setText: "a" opens the round and refills, "b" reuses the model.
  if (!FRoundOpen) {
    FRoundOpen = true;
    ResetEnumeration();
  }
  // Clearing keeps an edit with no key press before it, such as a paste from the menu, from being
  // taken as a deletion.
  const bool Deleting = FDeleting;
  FDeleting = false;
  if (Text.isEmpty()) {
    if (FCompleter->popup()) FCompleter->popup()->hide();
    return;
  }
  FCompleter->setCompletionPrefix(Text);
  if (FOptions & ACO_AUTOSUGGEST) {
    if (FCompleter->completionCount() > 0)
      FCompleter->complete();
    else if (FCompleter->popup())
      FCompleter->popup()->hide();
  }
  // Inline: the first match appended and selected, unless the user is
  // deleting (Backspace must not bring back what it took away).
  if ((FOptions & ACO_AUTOAPPEND) && !Deleting && FCompleter->completionCount() > 0) {
    // Typed "ap", match "Apple": the text becomes "ap" + "ple" with "ple" selected from position
    // 2, so the user's casing stays and the next key replaces the selection.
    const QString Match = FCompleter->currentCompletion();
    if (Match.size() > Text.size() && Match.startsWith(Text, Qt::CaseInsensitive)) {
      // The guard keeps the textChanged handler from closing the round, and setModified(true)
      // makes later outside checks see a user text.
      FSettingText = true;
      FEdit->setText(Text + Match.mid(Text.size()));
      FEdit->setModified(true);
      FEdit->setSelection(int(Text.size()), int(Match.size() - Text.size()));
      FSettingText = false;
    }
  }
}

// Called when a pop-up row is chosen; it replaces the whole text under the same guard.
void TAutoCompleteControl::Accept(const QString& Completion) {
  if (!FEdit) return;
  FSettingText = true;
  FEdit->setText(Completion);
  FEdit->setModified(true);
  FSettingText = false;
}
