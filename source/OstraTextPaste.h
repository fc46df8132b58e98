// How the shell's text boxes take the desktop's clipboard. A plain line
// edit pastes whatever the clipboard holds as text, and one that holds none
// (nothing copied, a picture, another program's data of its own kind) is an
// empty text to it, pasted over the selection: the selected text is gone
// and nothing came in its place. The boxes of the dialogs paste only a
// clipboard that brings text.
#pragma once

class QLineEdit;

class QMimeData;

// True when Data (a drag's) holds text for a box of one line: some text is
// left after one line end at its end is dropped (a spreadsheet's copy of a
// cell ends its line; a line end alone brings nothing).
bool BringsText(const QMimeData* Data);
// The same of the desktop's clipboard.
bool ClipboardBringsText();

// Makes Box paste only what brings text (BringsText): its paste keys
// (Ctrl+V, Shift+Insert, the paste key, and under the X11 key bindings
// Ctrl+Shift+Insert and the middle button, which paste the desktop's
// selection), its menu's paste item and a drag; otherwise the box stays as
// it was, its selection included. What is pasted is the clipboard's one
// answer, as it stands; one line end at the end of what is put into the box
// (by a paste, a drop or an input method) is dropped, as a spreadsheet's
// copy of a cell ends its line. Every other key and item is the line
// edit's own.
void PasteOnlyText(QLineEdit* Box);
