// The dialog "查询条件设置" that a filter cell's edit button opens: one page
// for the kind of the column, preloaded from the condition the cell holds,
// composing a new condition in the filter cell's input syntax on OK.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "VelaDB.h"
#include "VelaIntf.h"

class QCheckBox;
class QDateEdit;
class QListWidget;
class QPlainTextEdit;
class QRadioButton;
class QPushButton;
class TWizardPage;
class TTabSheet;
class TVelaDBCustomFieldSetting;
class TVelaDBGrid;

class TVelaDBGridFilterEditor : public QDialog {
  Q_OBJECT
public:
  explicit TVelaDBGridFilterEditor(QWidget* Parent = nullptr);
  ~TVelaDBGridFilterEditor() override;

  // False without showing anything when the column has neither a display
  // field schema nor a display expression, or on Cancel.
  static bool ShowFilterEditor(TVelaDBCustomFieldSetting* FieldSetting, const Ref<IVelaTableSchema>& TableSchema,
                               std::string& FilterText, bool UseCalc);

  // Chooses and preloads the page; false when the column cannot be edited.
  bool Prepare(TVelaDBCustomFieldSetting* FieldSetting, const Ref<IVelaTableSchema>& TableSchema,
               const std::string& FilterText, bool UseCalc);
  // The condition the shown page stands for.
  std::string ComposeFilter() const;
  // False (with a warning) when the page's input cannot be taken.
  bool Validate();

  TWizardPage* Pages() const { return wpQuery; }
  TTabSheet* tsDatetime = nullptr;
  TTabSheet* tsNumeric = nullptr;
  TTabSheet* tsString = nullptr;
  TTabSheet* tsEnum = nullptr;
  TTabSheet* tsBoolean = nullptr;
  TTabSheet* tsLookupTable = nullptr;
  TTabSheet* tsLookupList = nullptr;
  QCheckBox* ckStartDate = nullptr;
  QCheckBox* ckEndDate = nullptr;
  QDateEdit* dtpStartDate = nullptr;
  QDateEdit* dtpEndDate = nullptr;
  QPlainTextEdit* NumericEditor = nullptr;
  QPlainTextEdit* StringEditor = nullptr;
  QListWidget* EnumEditor = nullptr;
  QRadioButton* btnTrue = nullptr;
  QRadioButton* btnFalse = nullptr;
  QRadioButton* btnAll = nullptr;
  TVelaDBGrid* ggLookupTable = nullptr;
  QListWidget* LookupListEditor = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  std::vector<bool> LookupChecked;

protected:
  void showEvent(QShowEvent* Event) override;

private:
  void UpdateDateControls();
  void PrepareLookupTable();
  std::string LookupText(int Record) const;
  bool QuotesValues() const;

  TWizardPage* wpQuery = nullptr;
  TVelaViewProxy* vwLookup = nullptr;
  TVelaDBDataSource* dsLookup = nullptr;
  TVelaDBCustomFieldSetting* FFieldSetting = nullptr;
  Ref<IVelaTableSchema> FTableSchema;
  Ref<IVelaTable> FTable;
  std::string FFilterText;
  bool FUseCalc = false;
  Ref<IVelaFieldSchema> FFieldSchema;
  uint8_t FValueType = 0;
  Ref<IVelaView> FLookupView;
  std::string FLookupField;
};
