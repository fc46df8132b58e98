// The larger editor behind a cell's edit button: a multi-line box for a
// text too long or too many-lined for the in-place editor.
#pragma once

#include <QDialog>

#include <string>

class QPlainTextEdit;
class QPushButton;

class TMemoDialog : public QDialog {
  Q_OBJECT
public:
  explicit TMemoDialog(QWidget* Parent = nullptr);

  QPlainTextEdit* memLine = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
};

// Shows Text in the dialog ("编辑" followed by Caption when one is given);
// True on OK with the edited text in Text. A read-only box shows the text
// on the hint colour and gives nothing back but OK.
bool ShowMemoDialog(const std::string& Caption, std::string& Text, bool ReadOnly);
