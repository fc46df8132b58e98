/*
 * Lets a grid column's filter condition be edited through a dialog and turns the result back into
 * filter-cell input. Prepare picks one page from the column's schema: enum first, then a lookup
 * table or SQL, then a lookup list, else by value type (numeric, string, Boolean, date). It
 * preloads that page by parsing the stored condition with TVelaDBGridFilterParser. OK runs
 * Validate before the dialog closes, and ComposeFilter reads only the active page. On the
 * lookup-table page, LookupChecked holds a flag for each record position in FLookupView, and the
 * grid reads and writes these flags through callbacks.
 */
#include "VelaDBGridFilterEditor.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>

#include "DateUtils.h"
#include "LumenStrUtils.h"
#include "LumenXMLUtils.h"
#include "SysUtils.h"
#include "VelaDB.h"
#include "VelaDBFieldSetting.h"
#include "VelaDBGrid.h"
#include "VelaDBGridFilter.h"
#include "VelaMsgBox.h"
#include "VelaUtils.h"
#include "WizardPage.h"

namespace {

// A TDateTime counts days from 1899-12-30, with the time as a fraction; floor drops the time, so
// 2.75 gives 1900-01-01 and -0.5 gives 1899-12-29.
QDate ToQDate(TDateTime V) { return QDate(1899, 12, 30).addDays(qint64(std::floor(V))); }
// The inverse gives whole days only, so the time part is always zero.
TDateTime FromQDate(const QDate& D) { return TDateTime(QDate(1899, 12, 30).daysTo(D)); }

// Wraps the string in single quotes and doubles every quote inside it, so O'Neil becomes
// 'O''Neil'.
std::string QuotedStr(const std::string& S) {
  std::string R = "'";
  for (char C : S) {
    R += C;
    if (C == '\'') R += '\'';
  }
  return R + "'";
}

// Joins the values with commas and adds brackets only for two or more: {a} gives a, {a,b} gives
// [a,b], and an empty vector gives an empty string.
std::string ListForm(const std::vector<std::string>& Values) {
  std::string R;
  for (size_t I = 0; I < Values.size(); ++I) R += (I ? "," : "") + Values[I];
  return Values.size() > 1 ? "[" + R + "]" : R;
}

// Always returns at least one piece: an empty input gives one empty string, and "a\r\rb" gives a,
// an empty piece, b. A '\n' after a '\r' stays at the start of the next piece.
std::vector<std::string> SplitAt(const std::string& S, char Sep) {
  std::vector<std::string> R(1);
  for (char C : S) {
    if (C == Sep)
      R.emplace_back();
    else
      R.back() += C;
  }
  return R;
}

// A monospaced plain-text editor with both scroll bars turned off.
QPlainTextEdit* CodeEditor(QWidget* Parent) {
  auto* E = new QPlainTextEdit(Parent);
  QFont F("Courier New");
  F.setStyleHint(QFont::Monospace);
  E->setFont(F);
  E->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  E->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return E;
}

}  // namespace

// Builds all seven pages on one wizard page, and Prepare later shows one of them. The widgets are
// created once here and later filled by Prepare.
TVelaDBGridFilterEditor::TVelaDBGridFilterEditor(QWidget* Parent) : QDialog(Parent) {
  setObjectName("VelaDBGridFilterEditor");
  setWindowTitle(QString::fromUtf8("查询条件设置"));
  setFixedSize(474, 275);
  QFont F("Tahoma");
  setFont(F);
  auto* Main = new QVBoxLayout(this);
  Main->setContentsMargins(0, 0, 0, 0);
  wpQuery = new TWizardPage(this);
  Main->addWidget(wpQuery, 1);

  // Each check box turns its date edit on or off, so an unchecked side adds no bound.
  tsDatetime = wpQuery->AddPage("tsDatetime");
  {
    auto* L = new QVBoxLayout(tsDatetime);
    L->setContentsMargins(24, 24, 24, 24);
    ckStartDate = new QCheckBox(QString::fromUtf8("选择开始日期:"), tsDatetime);
    dtpStartDate = new QDateEdit(tsDatetime);
    ckEndDate = new QCheckBox(QString::fromUtf8("选择结束日期:"), tsDatetime);
    dtpEndDate = new QDateEdit(tsDatetime);
    for (QDateEdit* D : {dtpStartDate, dtpEndDate}) {
      D->setCalendarPopup(true);
      D->setDisplayFormat("yyyy-MM-dd");
    }
    L->addWidget(ckStartDate);
    L->addWidget(dtpStartDate);
    L->addSpacing(12);
    L->addWidget(ckEndDate);
    L->addWidget(dtpEndDate);
    L->addStretch(1);
    connect(ckStartDate, &QCheckBox::toggled, this, [this] { UpdateDateControls(); });
    connect(ckEndDate, &QCheckBox::toggled, this, [this] { UpdateDateControls(); });
  }
  tsNumeric = wpQuery->AddPage("tsNumeric");
  NumericEditor = CodeEditor(tsNumeric);
  (new QVBoxLayout(tsNumeric))->addWidget(NumericEditor);
  tsString = wpQuery->AddPage("tsString");
  StringEditor = CodeEditor(tsString);
  // With this off, Tab types into the string editor instead of moving focus.
  StringEditor->setTabChangesFocus(false);
  (new QVBoxLayout(tsString))->addWidget(StringEditor);
  tsEnum = wpQuery->AddPage("tsEnum");
  EnumEditor = new QListWidget(tsEnum);
  (new QVBoxLayout(tsEnum))->addWidget(EnumEditor);
  tsBoolean = wpQuery->AddPage("tsBoolean");
  {
    auto* L = new QVBoxLayout(tsBoolean);
    L->setContentsMargins(24, 24, 24, 24);
    btnTrue = new QRadioButton(QString::fromUtf8("是"), tsBoolean);
    btnFalse = new QRadioButton(QString::fromUtf8("否"), tsBoolean);
    btnAll = new QRadioButton(QString::fromUtf8("全部"), tsBoolean);
    L->addWidget(btnTrue);
    L->addWidget(btnFalse);
    L->addWidget(btnAll);
    L->addStretch(1);
  }
  // Connects the lookup grid to its data: grid to dsLookup to vwLookup. PrepareLookupTable later
  // points vwLookup at FLookupView.
  tsLookupTable = wpQuery->AddPage("tsLookupTable");
  vwLookup = new TVelaViewProxy(this);
  vwLookup->setObjectName("vwLookup");
  dsLookup = new TVelaDBDataSource(this);
  dsLookup->setObjectName("dsLookup");
  static_cast<TVelaViewProviderItem*>(dsLookup->GetItems().CreateItem())->SetView(vwLookup);
  ggLookupTable = new TVelaDBGrid(tsLookupTable);
  ggLookupTable->setObjectName("ggLookupTable");
  ggLookupTable->SetPersistentStyle(psFromDFM);
  ggLookupTable->SetDataSource(dsLookup);
  (new QVBoxLayout(tsLookupTable))->addWidget(ggLookupTable);
  tsLookupList = wpQuery->AddPage("tsLookupList");
  LookupListEditor = new QListWidget(tsLookupList);
  (new QVBoxLayout(tsLookupList))->addWidget(LookupListEditor);
  for (TTabSheet* S : {tsNumeric, tsString, tsEnum, tsLookupTable, tsLookupList})
    S->layout()->setContentsMargins(4, 4, 4, 4);

  auto* Bottom = new QHBoxLayout();
  Bottom->setContentsMargins(8, 6, 8, 8);
  Bottom->addStretch(1);
  btnOK = new QPushButton(QString::fromUtf8("确定(&O)"), this);
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QString::fromUtf8("取消(&C)"), this);
  Bottom->addWidget(btnOK);
  Bottom->addWidget(btnCancel);
  Main->addLayout(Bottom);
  // Validate runs first, so an invalid date range keeps the dialog open.
  connect(btnOK, &QPushButton::clicked, this, [this] {
    if (Validate()) accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TVelaDBGridFilterEditor::~TVelaDBGridFilterEditor() {
  // The grid lets go of its data before the data goes.
  if (ggLookupTable) ggLookupTable->SetActive(false);
}

void TVelaDBGridFilterEditor::UpdateDateControls() {
  dtpStartDate->setEnabled(ckStartDate->isChecked());
  dtpEndDate->setEnabled(ckEndDate->isChecked());
}

// Only string value types get their lookup-list values quoted; numbers go as they are.
bool TVelaDBGridFilterEditor::QuotesValues() const { return FValueType == edtString || FValueType == edtStringProvider; }

// Returns false when the column is not a field reference and has no display parser. A field schema
// is used only for field references; otherwise the value type is the display expression's result
// type. The switch throws for a value type it does not handle.
bool TVelaDBGridFilterEditor::Prepare(TVelaDBCustomFieldSetting* FieldSetting, const Ref<IVelaTableSchema>& TableSchema,
                                      const std::string& FilterText, bool UseCalc) {
  LUMEN_ASSERT(FieldSetting && TableSchema, "the filter editor needs a column and a table schema");
  FFieldSetting = FieldSetting;
  FTableSchema = TableSchema;
  FTable = TableSchema->GetTable();
  FFilterText = FilterText;
  FUseCalc = UseCalc;
  FFieldSchema = FieldSetting->GetIsFieldRef() ? FieldSetting->GetSourceFieldSchema() : nullptr;
  if (!FFieldSchema && !FieldSetting->GetDisplayParser()) return false;
  FValueType = FFieldSchema ? VelaDataTypeToKexDataType(FFieldSchema->GetDataType()) : FieldSetting->GetResultDataType();
  Ref<IVelaEnumFieldSchema> Enum;
  // Each caption's value is stored in the item's UserRole. An item is checked only when parsing
  // succeeded and its value is in the parsed list, so a failed parse leaves every item unchecked.
  if (FFieldSchema && FFieldSchema->GetFieldKind() == fkEnum && Supports(FFieldSchema, Enum)) {
    wpQuery->SetActivePage(tsEnum);
    std::vector<int> Values;
    const bool Read = TVelaDBGridFilterParser::ParseEnumFilter(FieldSetting, FTable, Values, FilterText, UseCalc);
    for (const std::string& C : Enum->GetEnumCaptions()) {
      int V = 0;
      Enum->GetEnumValues(C, V);
      auto* Item = new QListWidgetItem(QString::fromStdString(C), EnumEditor);
      Item->setData(Qt::UserRole, V);
      const bool On = Read && std::find(Values.begin(), Values.end(), V) != Values.end();
      Item->setCheckState(On ? Qt::Checked : Qt::Unchecked);
    }
    return true;
  }
  // Columns without a field schema never count as lookups and fall through to the value-type
  // switch.
  const TVelaLookupKind Lookup = FFieldSchema ? FFieldSchema->GetLookupKind() : lkNone;
  if (Lookup == lkTable || Lookup == lkSQL) {
    wpQuery->SetActivePage(tsLookupTable);
    PrepareLookupTable();
    return true;
  }
  if (Lookup == lkList) {
    wpQuery->SetActivePage(tsLookupList);
    std::vector<std::string> Values;
    TVelaDBGridFilterParser::ParseStringFilter(FieldSetting, FTable, Values, FilterText, UseCalc);
    // One item per lookup line, trimmed. It is checked when any parsed value matches the line
    // without regard to case, comparing either the trimmed value or the value as it stands.
    for (const std::string& Line : SplitAt(FFieldSchema->GetLookupList(), '\r')) {
      const std::string T = Trim(Line);
      auto* Item = new QListWidgetItem(QString::fromStdString(T), LookupListEditor);
      bool On = false;
      for (const std::string& V : Values) On = On || SameText(Trim(V), T) ||
                                                QString::fromStdString(V).compare(Item->text(), Qt::CaseInsensitive) == 0;
      Item->setCheckState(On ? Qt::Checked : Qt::Unchecked);
    }
    return true;
  }
  switch (FValueType) {
    case edtInteger:
    case edtFloat:
    case edtIntegerProvider:
    case edtFloatProvider:
      wpQuery->SetActivePage(tsNumeric);
      NumericEditor->setPlainText(QString::fromStdString(FilterText));
      break;
    case edtString:
    case edtStringProvider:
      wpQuery->SetActivePage(tsString);
      StringEditor->setPlainText(QString::fromStdString(FilterText));
      break;
    case edtBoolean:
    case edtBooleanProvider: {
      wpQuery->SetActivePage(tsBoolean);
      // 2 means all; it stays when parsing leaves State unchanged.
      int State = 2;
      TVelaDBGridFilterParser::ParseBooleanFilter(FieldSetting, FTable, State, FilterText, UseCalc);
      (State == 0 ? btnTrue : State == 1 ? btnFalse : btnAll)->setChecked(true);
      break;
    }
    case edtDatetime:
    case edtDatetimeProvider: {
      wpQuery->SetActivePage(tsDatetime);
      // The default range is the last 30 days. A parsed bound replaces its default only when it is
      // non-zero, because zero stands for no bound and leaves that side unchecked.
      dtpStartDate->setDate(QDate::currentDate().addDays(-30));
      dtpEndDate->setDate(QDate::currentDate());
      double End = 0, Start = 0;
      // Blank text is not parsed, so both bounds stay zero and both check boxes end unchecked.
      if (!Trim(FilterText).empty())
        TVelaDBGridFilterParser::ParseDateRangeFilter(FieldSetting, FTable, End, Start, FilterText, UseCalc);
      if (Start != 0) dtpStartDate->setDate(ToQDate(Start));
      ckStartDate->setChecked(Start != 0);
      if (End != 0) dtpEndDate->setDate(ToQDate(End));
      ckEndDate->setChecked(End != 0);
      UpdateDateControls();
      break;
    }
    default:
      throw Exception(Format("未处理的数据类型[%d]", int(FValueType)));
  }
  return true;
}

// For a lookup table, the table is looked up by name in the model and an exception is raised when
// it is missing. Its condition becomes a view only when the condition is not blank and has no '?';
// otherwise the whole table is shown. For SQL, the query result itself is the view.
void TVelaDBGridFilterEditor::PrepareLookupTable() {
  Ref<IVelaTable> Lookup;
  if (FFieldSchema->GetLookupKind() == lkTable) {
    Ref<IVelaModel> Model = FTable ? FTable->GetModel() : nullptr;
    Lookup = Model ? Model->FindTable("", FFieldSchema->GetLookupTableName()) : nullptr;
    if (!Lookup) throw Exception(Format("找不到查找表[%s]", FFieldSchema->GetLookupTableName().c_str()));
    const std::string Cond = FFieldSchema->GetLookupCondition();
    FLookupView = !Trim(Cond).empty() && Cond.find('?') == std::string::npos ? Lookup->CreateView(Cond)
                                                                             : Ref<IVelaView>(Lookup.get());
  } else {
    Lookup = FTable->ExecuteSQL(FFieldSchema->GetLookupSQL(), false);
    FLookupView = Ref<IVelaView>(Lookup.get());
  }
  // LookupChecked has one flag per record of the view, all false, and must be sized before the
  // grid is activated because the callbacks index it.
  LookupChecked.assign(size_t(FLookupView->GetRecordCount()), false);
  const std::string Desc = FFieldSchema->GetLookupDescription();
  const std::string Result = FFieldSchema->GetLookupResult();
  // When the description and result name the same field (case-insensitively), the grid shows one
  // text column instead of two.
  const bool Same = SameText(Desc, Result);
  FLookupField = Same ? Desc : Result;
  Ref<IVelaFieldSchemas> Fields = Lookup->GetTableSchema()->GetFieldSchemas();
  // Returns the display name of the field with that name, or an empty string when the lookup table
  // has none.
  auto Caption = [&](const std::string& Name) {
    for (int I = 0; I < Fields->GetCount(); ++I)
      if (SameText(Fields->GetItems(I)->GetFieldName(), Name)) return Fields->GetItems(I)->GetDisplayName();
    return std::string();
  };
  // Columns are row number, check box, description and, when the fields differ, result. The widths
  // add up to 425 in both layouts.
  const int Widths3[] = {25, 40, 360}, Widths4[] = {25, 40, 180, 180};
  // Column 1 gets a title but no field setting; the value callback below fills its cells.
  std::string X = R"(<o:GridSetting Version="2.2.6"><c:ColSettings>)";
  for (int I = 0; I < (Same ? 3 : 4); ++I)
    X += Format(R"(<o:ColSetting DisplayWidth="%d"/>)", Same ? Widths3[I] : Widths4[I]);
  X += R"(</c:ColSettings><c:TitleRows><o:TitleRow><a:RowHeight>20</a:RowHeight><c:TitleCells>)";
  X += R"(<o:TitleCell Index="1" Caption="选择"/>)";
  X += R"(<o:TitleCell Index="2" Caption=")" + XMLEscape(Caption(Desc), false) + R"("/>)";
  if (!Same) X += R"(<o:TitleCell Index="3" Caption=")" + XMLEscape(Caption(Result), false) + R"("/>)";
  X += "</c:TitleCells></o:TitleRow></c:TitleRows><c:TableSettings><o:TableSetting><a:RefTableName>" +
       XMLEscape(Lookup->GetName(), false) + "</a:RefTableName><a:DefRowHeight>18</a:DefRowHeight><c:FieldSettings>";
  X += R"(<o:FieldSetting Index="0" DisplayExpr="=@RowNo"/>)";
  X += R"(<o:FieldSetting Index="2" DisplayExpr="=)" + XMLEscape(Desc, false) + R"("/>)";
  if (!Same) X += R"(<o:FieldSetting Index="3" DisplayExpr="=)" + XMLEscape(Result, false) + R"("/>)";
  X += "</c:FieldSettings></o:TableSetting></c:TableSettings></o:GridSetting>";
  ggLookupTable->SetPersistentValue(X);
  vwLookup->SetView(FLookupView);
  // Gives -1 for a null record or when there is no view, so the callbacks below ignore such rows.
  auto RecordIndex = [this](const Ref<IVelaRecord>& R) { return R && FLookupView ? FLookupView->IndexOf(R) : -1; };
  // Shows "T" or "F" from LookupChecked in column 1 only; other columns and out-of-range rows are
  // left unhandled.
  ggLookupTable->QueryCellValueList.SetPrimary(
      [this, RecordIndex](QObject*, int ACol, int, const Ref<IVelaField>&, const Ref<IVelaRecord>& R,
                          std::string& Text, bool& Handled) {
        const int I = RecordIndex(R);
        if (ACol != 1 || I < 0 || I >= int(LookupChecked.size())) return;
        Text = LookupChecked[size_t(I)] ? "T" : "F";
        Handled = true;
      });
  // Makes column 1 a check box on every record row, and gives the text columns, past the title
  // row, the info background colour.
  ggLookupTable->QueryCellAttributeList.SetPrimary(
      [RecordIndex](QObject*, int ACol, int ARow, const Ref<IVelaField>&, const Ref<IVelaRecord>& R,
                    TCellAttributes, TCellAttrInfo& A, bool&) {
        if (ACol == 1 && RecordIndex(R) >= 0) A.DataType = cdtCheckBox;
        if (ACol > 1 && ARow > 0) A.BackColor = clInfoBk;
      });
  // When column 1's editor closes, its text is turned into a Boolean and stored in the record's
  // flag.
  ggLookupTable->QueryEditHideList.SetPrimary(
      [this, RecordIndex](QObject*, int ACol, int, const Ref<IVelaField>&, const Ref<IVelaRecord>& R,
                          std::string& Text, bool&, bool& Handled) {
        const int I = RecordIndex(R);
        if (ACol != 1 || I < 0 || I >= int(LookupChecked.size())) return;
        LookupChecked[size_t(I)] = DisplayStrToBool(Text);
        Handled = true;
      });
  // Allows the editor on column 1 only; the other columns stay read-only.
  ggLookupTable->QueryEditorModeList.SetPrimary(
      [](QObject*, int ACol, int, const Ref<IVelaField>&, const Ref<IVelaRecord>&, bool& CanShow, uint16_t,
         bool& Handled) {
        if (ACol != 1) return;
        CanShow = true;
        Handled = true;
      });
  // Activates the grid, then checks every record whose lookup text equals a parsed value after
  // trimming, ignoring case. One value can check several records.
  ggLookupTable->SetActive(true);
  std::vector<std::string> Values;
  TVelaDBGridFilterParser::ParseStringFilter(FFieldSetting, FTable, Values, FFilterText, FUseCalc);
  for (size_t I = 0; I < LookupChecked.size(); ++I) {
    const QString T = QString::fromStdString(LookupText(int(I)));
    for (const std::string& V : Values)
      if (T.compare(QString::fromStdString(Trim(V)), Qt::CaseInsensitive) == 0) LookupChecked[I] = true;
  }
}

// The lookup field's text of the record at that position, or an empty string when there is no view
// or no such record.
std::string TVelaDBGridFilterEditor::LookupText(int Record) const {
  Ref<IVelaRecord> R = FLookupView ? FLookupView->GetRecords(Record) : nullptr;
  return R ? R->GetAsString(FLookupField) : std::string();
}

// Only the date page is checked: with both bounds on, an end before the start is refused, while
// equal dates pass.
bool TVelaDBGridFilterEditor::Validate() {
  if (wpQuery->GetActivePage() == tsDatetime && ckStartDate->isChecked() && ckEndDate->isChecked() &&
      dtpEndDate->date() < dtpStartDate->date()) {
    WarningBox("开始日期要小于结束日期！");
    return false;
  }
  return true;
}

// "@" stands for the column. With both bounds the result is (@ >= "start") and (@ <= "end"); with
// neither bound it is an empty string.
std::string TVelaDBGridFilterEditor::ComposeFilter() const {
  TTabSheet* Page = wpQuery->GetActivePage();
  if (Page == tsDatetime) {
    std::string Start, End;
    if (ckStartDate->isChecked())
      Start = Format(R"(%s >= "%s")", "@", DateTimeToStrEx(FromQDate(dtpStartDate->date())).c_str());
    if (ckEndDate->isChecked())
      End = Format(R"(%s <= "%s")", "@", DateTimeToStrEx(FromQDate(dtpEndDate->date())).c_str());
    if (!Start.empty() && !End.empty()) return Format("(%s) and (%s)", Start.c_str(), End.c_str());
    return Start.empty() ? End : Start;
  }
  // The numeric and string editors' text goes back trimmed but otherwise as typed.
  if (Page == tsNumeric) return Trim(NumericEditor->toPlainText().toStdString());
  if (Page == tsString) return Trim(StringEditor->toPlainText().toStdString());
  // "All" gives an empty condition, so the column is not filtered.
  if (Page == tsBoolean) return btnTrue->isChecked() ? "是" : btnFalse->isChecked() ? "否" : "";
  // Uses captions, not enum values, and always adds brackets: a single checked caption A gives
  // [A], and none gives an empty string.
  if (Page == tsEnum) {
    std::string R;
    for (int I = 0; I < EnumEditor->count(); ++I)
      if (EnumEditor->item(I)->checkState() == Qt::Checked)
        R += (R.empty() ? "" : ",") + EnumEditor->item(I)->text().toStdString();
    return R.empty() ? R : "[" + R + "]";
  }
  // Numbers go as they are: a quoted number would be searched as text.
  if (Page == tsLookupList) {
    std::vector<std::string> V;
    for (int I = 0; I < LookupListEditor->count(); ++I)
      if (LookupListEditor->item(I)->checkState() == Qt::Checked) {
        const std::string T = LookupListEditor->item(I)->text().toStdString();
        V.push_back(QuotesValues() ? QuotedStr(T) : T);
      }
    return ListForm(V);
  }
  // Values are quoted unless the lookup field's type maps to a non-string type; when the field is
  // not found, Text stays true and values are quoted.
  if (Page == tsLookupTable) {
    bool Text = true;
    if (Ref<IVelaTable> T = FLookupView ? FLookupView->GetTable() : nullptr) {
      Ref<IVelaFieldSchemas> Fields = T->GetTableSchema()->GetFieldSchemas();
      for (int I = 0; I < Fields->GetCount(); ++I)
        if (SameText(Fields->GetItems(I)->GetFieldName(), FLookupField))
          Text = VelaDataTypeToKexDataType(Fields->GetItems(I)->GetDataType()) == edtString;
    }
    std::vector<std::string> V;
    for (size_t I = 0; I < LookupChecked.size(); ++I)
      if (LookupChecked[I]) V.push_back(Text ? QuotedStr(LookupText(int(I))) : LookupText(int(I)));
    return ListForm(V);
  }
  // Reached only when the active page is none of the seven.
  LUMEN_ASSERT(false, "the filter editor shows no known page");
  return {};
}

// After the base show, focuses the editor on the numeric, string and enum pages; the other pages
// keep the default focus.
void TVelaDBGridFilterEditor::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  TTabSheet* Page = wpQuery->GetActivePage();
  if (Page == tsNumeric) NumericEditor->setFocus();
  if (Page == tsString) StringEditor->setFocus();
  if (Page == tsEnum) EnumEditor->setFocus();
}

// FilterText changes only on OK; on false it is left as it was. Exceptions from Prepare (an
// unhandled value type or a missing lookup table) pass to the caller.
bool TVelaDBGridFilterEditor::ShowFilterEditor(TVelaDBCustomFieldSetting* FieldSetting,
                                               const Ref<IVelaTableSchema>& TableSchema, std::string& FilterText,
                                               bool UseCalc) {
  TVelaDBGridFilterEditor Editor;
  if (!Editor.Prepare(FieldSetting, TableSchema, FilterText, UseCalc)) return false;
  if (Editor.exec() != QDialog::Accepted) return false;
  FilterText = Editor.ComposeFilter();
  return true;
}
