// A single-line Unicode edit box that can hold an edit mask: input
// positions and fixed characters the user types into in overwrite mode.
// Without a mask it is a plain edit box whose Text is any Unicode text.
// The mask language is LumenMaskEngine's (not Qt's inputMask, whose 0/9, A,
// L and ! mean other things and which cannot leave literals out of Text).
#pragma once

#include <QLineEdit>
#include <functional>
#include <string>

#include "LumenGridTypes.h"
#include "LumenMaskEngine.h"
#include "SysUtils.h"

class QProxyStyle;

// The edit-error exception: a masked text that fails validation.
class EDBEditError : public Exception {
  using Exception::Exception;
};

enum TEditCharCase { ecNormal, ecUpperCase, ecLowerCase };

class TTntMaskEdit : public QLineEdit {
  Q_OBJECT
public:
  explicit TTntMaskEdit(QWidget* Parent = nullptr);
  ~TTntMaskEdit() override;

  std::string GetEditMask() const { return FEditMask; }
  int GetMaxLength() const;
  void SetMaxLength(int Value);
  // 0 for none.
  char16_t GetPasswordChar() const { return FPasswordChar; }
  void SetPasswordChar(char16_t Value);
  // Text: with a mask the value without blanks (and without literals unless
  // the mask saves them); without a mask the text as it is.
  std::string GetText() const;
  void SetText(const std::string& Value);
  // What the box shows: with a mask, literals and blank characters included.
  std::string GetEditText() const { return text().toStdString(); }
  void SetEditText(const std::string& Value);
  std::string GetHint() const { return toolTip().toStdString(); }
  void SetHint(const std::string& Value) { setToolTip(QString::fromStdString(Value)); }
  bool GetAutoSelect() const { return FAutoSelect; }
  void SetAutoSelect(bool Value) { FAutoSelect = Value; }
  TEditCharCase GetCharCase() const { return FCharCase; }
  void SetCharCase(TEditCharCase Value) { FCharCase = Value; }
  bool GetReadOnly() const { return isReadOnly(); }
  void SetReadOnly(bool Value) { setReadOnly(Value); }
  bool GetModified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  bool IsMasked() const { return !FMask.Empty(); }
  const TMaskEngine& Mask() const { return FMask; }
  std::string GetOldValue() const { return FOldValue.toStdString(); }

  void Clear() { SetText(std::string()); }
  // The masked cut: the selection to the clipboard, then blanked. Nothing
  // with a password character.
  void CutToClipboard();
  void CopyToClipboard();
  // The clipboard's text without one line end at its end; a clipboard
  // without text changes nothing.
  void PasteFromClipboard();

  // Virtual operations, in the system's order.
  virtual int GetSelStart() const;
  virtual void SetSelStart(int Value);
  virtual int GetSelLength() const;
  virtual void SetSelLength(int Value);
  virtual std::string GetSelText() const;
  virtual bool EditCanModify() { return true; }
  virtual void Reset();
  [[noreturn]] virtual void ValidateError();
  virtual void SetEditMask(const std::string& Value);
  // With a mask, a modified text that fails validation keeps the focus,
  // puts the caret on the failing position and raises through
  // ValidateError.
  virtual void ValidateEdit();

  std::function<void(TTntMaskEdit* Sender)> OnChange;
  // Key set to 0 swallows the key.
  std::function<void(TTntMaskEdit* Sender, uint16_t& Key, TShiftState Shift)> OnKeyDown;
  std::function<void(TTntMaskEdit* Sender, char16_t& Key)> OnKeyPress;
  std::function<void(TTntMaskEdit* Sender, uint16_t& Key, TShiftState Shift)> OnKeyUp;

  static const char* const InvalidInputText;        // "Invalid input value"
  static const char* const InvalidInputEscapeText;  // "...  Use escape key to abandon changes"

protected:
  bool event(QEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void keyReleaseEvent(QKeyEvent* Event) override;
  void focusInEvent(QFocusEvent* Event) override;
  void focusOutEvent(QFocusEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void contextMenuEvent(QContextMenuEvent* Event) override;

private:
  void HandleKey(QKeyEvent* Event);
  void TypeChar(char16_t Ch);
  bool MaskedKeyDown(QKeyEvent* Event);
  void DeleteKeys(bool Backspace);
  // Places the caret on position Pos in overwrite style (the character
  // there selected), skipping literals forward or backward.
  void SetCursor(int Pos, bool Backward = false);
  void SetMaskedText(const QString& EditText);
  // Validation from Enter and focus-out: one box, the focus back queued.
  bool ValidateFromHandler();
  void FocusBack(int Pos);

  std::string FEditMask;
  TMaskEngine FMask;
  char16_t FPasswordChar = 0;
  QProxyStyle* FPasswordStyle = nullptr;
  QString FOldValue;
  bool FModified = false;
  bool FReEntering = false;
  bool FAutoSelect = true;
  TEditCharCase FCharCase = ecNormal;
  int FMaxLength = 0;
  int FHandlerDepth = 0;
  int FSelAnchor = -1;  // where a Shift selection started
};
