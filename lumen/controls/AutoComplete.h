// Suggestions for an edit box from a list of strings: a pop-up of the
// entries that start with the typed text (ignoring case) and, inline, the
// first of them appended and selected. The owner refills the list through
// OnUpdateItems once per completion round: on the first typed change after
// the text was set or the edit was entered, not on every key. A password
// edit is never offered anything.
#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCompleter;
class QLineEdit;
class QStringListModel;

// Option bits as the system defines them.
constexpr uint8_t ACO_AUTOSUGGEST = 0x01;  // the pop-up list
constexpr uint8_t ACO_AUTOAPPEND = 0x02;   // the completion appended inside the edit

class TAutoCompleteControl : public QObject {
  Q_OBJECT
public:
  // Owns an empty list of its own.
  explicit TAutoCompleteControl(QLineEdit* Edit);
  // Uses the caller's list; Edit and Items must not be null.
  TAutoCompleteControl(QLineEdit* Edit, std::vector<std::string>* Items);
  ~TAutoCompleteControl() override;

  bool GetEnabled() const { return FEnabled; }
  // Attaches to the edit (options become 3) or detaches (options 0).
  // Refused for a password edit.
  void SetEnabled(bool Value);
  uint8_t GetOptions() const { return FOptions; }
  // Both bits together are a pop-up with the completion appended as well:
  // Qt's completion modes exclude each other, so the control drives both.
  void SetOptions(uint8_t Value);

  std::vector<std::string>& Items() { return *FItems; }
  QCompleter* Completer() const { return FCompleter; }

  // Refills Items; called on the main thread when a round starts.
  std::function<void(TAutoCompleteControl* Sender)> OnUpdateItems;

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  void Init(QLineEdit* Edit, std::vector<std::string>* Items);
  void TextEdited(const QString& Text);
  // The enumerator's reset: the owner refills the list.
  void ResetEnumeration();
  void Accept(const QString& Completion);
  bool SecretEdit() const;

  QPointer<QLineEdit> FEdit;
  std::unique_ptr<std::vector<std::string>> FOwnItems;
  std::vector<std::string>* FItems = nullptr;
  QCompleter* FCompleter = nullptr;
  QStringListModel* FModel = nullptr;
  bool FEnabled = false;
  uint8_t FOptions = 0;
  bool FRoundOpen = false;
  bool FDeleting = false;
  bool FSettingText = false;
  std::vector<QMetaObject::Connection> FConnections;
};
