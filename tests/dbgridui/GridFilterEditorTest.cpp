// The filter editor dialog: the page a column's kind asks for, preloaded
// from the condition the cell holds, composing the condition on OK.

#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>

#include "DBGridUIFixture.h"
#include "VelaDBGridFilter.h"
#include "VelaDBGridFilterEditor.h"
#include "VelaDBGridSetting.h"
#include "VelaMsgBox.h"
#include "WizardPage.h"

namespace {

class FilterEditorTest : public DBGridUITest {
protected:
  // The same 21-character retargeting as in the fill tests points the setting at RefTable. Cols
  // must match the number of field settings given.
  void OpenOver(const Ref<IVelaTable>& Table, const std::string& RefTable, const std::string& Fields, int Cols) {
    std::string X = BillSettingXML(Cols, "", Fields);
    X.replace(X.find("<a:RefTableName>Bill<"), 21, "<a:RefTableName>" + RefTable + "<");
    MakeGrid(X, DataSourceOver(Table, false));
    Grid->SetActive(true);
    ASSERT_TRUE(Grid->IsBound());
  }
  // Column(N) is the Nth field setting of the grid's first table setting, which is what the editor
  // prepares from.
  TVelaDBCustomFieldSetting* Column(int N) { return Grid->Setting()->TableSettings().Items(0)->FieldSettings().Items(N); }
  Ref<IVelaTableSchema> Schema() { return Grid->Setting()->TableSettings().Items(0)->GetTable()->GetTableSchema(); }
  // OSTRA_FILTER_EDITOR_SHOTS names a folder to keep a picture of each page in.
  static void Shot(TVelaDBGridFilterEditor& E, const char* Name) {
    // Without the variable, or with it empty, nothing is shown or saved, so ordinary runs open no
    // window. Otherwise the page is shown, grabbed, saved as Name.png in that folder and hidden
    // again.
    const char* Dir = std::getenv("OSTRA_FILTER_EDITOR_SHOTS");
    if (!Dir || !*Dir) return;
    ASSERT_TRUE(ShowExposed(&E));
    Pump();
    E.grab().toImage().save(QDir(QString::fromUtf8(Dir)).filePath(QString::fromUtf8(Name) + ".png"));
    E.hide();
  }
  static void SetChecks(QListWidget* L, const std::vector<bool>& On) {
    // Stops at the shorter of the list and the vector, so a short vector leaves the later items as
    // they were.
    for (int I = 0; I < L->count() && I < int(On.size()); ++I) L->item(I)->setCheckState(On[size_t(I)] ? Qt::Checked : Qt::Unchecked);
  }
  static std::vector<bool> Checks(QListWidget* L) {
    std::vector<bool> R;
    for (int I = 0; I < L->count(); ++I) R.push_back(L->item(I)->checkState() == Qt::Checked);
    return R;
  }
  // Five columns. The last one has neither a field nor an expression and is used to show the
  // editor refusing.
  std::string BillFields() {
    return R"(<o:FieldSetting Index="0" EditFieldName="code"/><o:FieldSetting Index="1" EditFieldName="qty"/>)"
           R"(<o:FieldSetting Index="2" EditFieldName="at"/><o:FieldSetting Index="3" EditFieldName="flag"/>)"
           R"(<o:FieldSetting Index="4"/>)";
  }
};

TEST_F(FilterEditorTest, TextNumberAndBooleanPagesPreloadAndCompose) {
  OpenOver(Bill, "Bill", BillFields(), 5);
  {
    TVelaDBGridFilterEditor E;
    // A text column opens the text page with the stored condition as it was written. Composing
    // trims the surrounding spaces, so "  x  " gives "x".
    ASSERT_TRUE(E.Prepare(Column(0), Schema(), "'a,b', c", false));
    EXPECT_EQ(E.Pages()->GetActivePage(), E.tsString);
    EXPECT_EQ(E.StringEditor->toPlainText().toStdString(), "'a,b', c");
    E.StringEditor->setPlainText("  x  ");
    EXPECT_EQ(E.ComposeFilter(), "x");
    Shot(E, "string");
  }
  {
    TVelaDBGridFilterEditor E;
    // The number page composes the stored list unchanged.
    ASSERT_TRUE(E.Prepare(Column(1), Schema(), "[1,2.5]", false));
    EXPECT_EQ(E.Pages()->GetActivePage(), E.tsNumeric);
    EXPECT_EQ(E.ComposeFilter(), "[1,2.5]");
    Shot(E, "numeric");
  }
  struct {
    const char* Stored;
    QRadioButton* TVelaDBGridFilterEditor::*Checked;
  } const Bools[] = {{"", &TVelaDBGridFilterEditor::btnAll},
                     {"是", &TVelaDBGridFilterEditor::btnTrue},
                     {"NOT (flag)", &TVelaDBGridFilterEditor::btnFalse},
                     {"False", &TVelaDBGridFilterEditor::btnFalse}};
  // An empty condition selects All. Both "NOT (flag)" and "False" are read as false.
  for (const auto& C : Bools) {
    TVelaDBGridFilterEditor E;
    ASSERT_TRUE(E.Prepare(Column(3), Schema(), C.Stored, false));
    EXPECT_EQ(E.Pages()->GetActivePage(), E.tsBoolean);
    EXPECT_TRUE((E.*C.Checked)->isChecked()) << C.Stored;
    if (std::string(C.Stored) == "False") Shot(E, "boolean");
  }
  TVelaDBGridFilterEditor E;
  ASSERT_TRUE(E.Prepare(Column(3), Schema(), "是", false));
  EXPECT_EQ(E.ComposeFilter(), "是");
  E.btnFalse->setChecked(true);
  EXPECT_EQ(E.ComposeFilter(), "否");
  E.btnAll->setChecked(true);
  EXPECT_EQ(E.ComposeFilter(), "");
  // A column with neither a field nor an expression opens nothing.
  TVelaDBGridFilterEditor None;
  // Prepare refuses the column, and ShowFilterEditor then returns false without touching the text
  // it was given.
  EXPECT_FALSE(None.Prepare(Column(4), Schema(), "x", false));
  std::string Kept = "x";
  EXPECT_FALSE(TVelaDBGridFilterEditor::ShowFilterEditor(Column(4), Schema(), Kept, false));
  EXPECT_EQ(Kept, "x");
}

TEST_F(FilterEditorTest, TheDatePagePreloadsEitherEndAndRefusesAReversedRange) {
  OpenOver(Bill, "Bill", BillFields(), 5);
  TVelaDBGridFilterEditor E;
  ASSERT_TRUE(E.Prepare(Column(2), Schema(), R"(@ <= "2020-02-01")", false));
  EXPECT_EQ(E.Pages()->GetActivePage(), E.tsDatetime);
  // Only the end is stored, so the start stays unchecked and disabled, with its date 30 days
  // before today. Composing uses only the end.
  EXPECT_FALSE(E.ckStartDate->isChecked());
  EXPECT_FALSE(E.dtpStartDate->isEnabled());
  EXPECT_EQ(E.dtpStartDate->date(), QDate::currentDate().addDays(-30));
  EXPECT_TRUE(E.ckEndDate->isChecked());
  EXPECT_EQ(E.dtpEndDate->date(), QDate(2020, 2, 1));
  EXPECT_EQ(E.ComposeFilter(), R"(@ <= "2020-02-01")");
  E.ckStartDate->setChecked(true);
  EXPECT_TRUE(E.dtpStartDate->isEnabled());
  E.dtpStartDate->setDate(QDate(2020, 1, 1));
  // With both ends checked, the two bounds are each put in parentheses and joined by "and".
  EXPECT_EQ(E.ComposeFilter(), R"((@ >= "2020-01-01") and (@ <= "2020-02-01"))");
  Shot(E, "datetime");
  // What the page composes reads back as the same range.
  TVelaDBGridFilterEditor Again;
  ASSERT_TRUE(Again.Prepare(Column(2), Schema(), E.ComposeFilter(), false));
  EXPECT_EQ(Again.dtpStartDate->date(), QDate(2020, 1, 1));
  EXPECT_EQ(Again.dtpEndDate->date(), QDate(2020, 2, 1));
  std::vector<std::string> Warnings;
  // The presenter is replaced so the warning is recorded instead of shown; returning 1 answers the
  // box. The old presenter is restored before the check below.
  TMessageBoxPresenter Old = SetMessageBoxPresenter([&](const TMessageBoxRequest& R) {
    Warnings.push_back(R.Text);
    return 1;
  });
  // A start of 2020-03-01 after the end of 2020-02-01 fails. Once the end is unchecked there is
  // nothing to compare, so the range passes.
  E.dtpStartDate->setDate(QDate(2020, 3, 1));
  EXPECT_FALSE(E.Validate());
  E.ckEndDate->setChecked(false);
  EXPECT_TRUE(E.Validate());
  SetMessageBoxPresenter(Old);
  EXPECT_EQ(Warnings, (std::vector<std::string>{"开始日期要小于结束日期！"}));
}

TEST_F(FilterEditorTest, AnIntegerKeyedLookupTableIsCheckedByKeyAndComposedUnquoted) {
  OpenOver(Mat, "Mat", R"(<o:FieldSetting Index="0" EditFieldName="code"/><o:FieldSetting Index="1" EditFieldName="kind"/>)", 2);
  TVelaDBGridFilterEditor E;
  E.resize(474, 275);
  ASSERT_TRUE(E.Prepare(Column(1), Schema(), "[2]", false));
  EXPECT_EQ(E.Pages()->GetActivePage(), E.tsLookupTable);
  ASSERT_TRUE(E.ggLookupTable->IsBound());
  // Row number, check, name, key: four columns, as name and key differ.
  EXPECT_EQ(E.ggLookupTable->ColCount(), 4);
  // The titles: the check column's word and the two fields' display names.
  std::vector<std::string> Titles;
  for (int C = 1; C < 4; ++C) {
    std::string T;
    // GetCellText takes the column, the text and then the row, so row 0 holds the titles.
    E.ggLookupTable->GetCellText(C, T, 0);
    Titles.push_back(T);
  }
  EXPECT_EQ(Titles, (std::vector<std::string>{"选择", "名称", "编号"}));
  std::string Name;
  E.ggLookupTable->GetCellText(2, Name, 1);
  EXPECT_EQ(Name, "一类");
  // LookupChecked follows the table's records, so the stored [2] checks only the second one.
  EXPECT_EQ(E.LookupChecked, (std::vector<bool>{false, true}));
  std::string Check;
  E.ggLookupTable->GetCellText(1, Check, 2);
  EXPECT_EQ(Check, "T");
  // One checked key is composed without brackets and two with brackets. Integer keys are never
  // quoted, and no key checked gives no condition.
  EXPECT_EQ(E.ComposeFilter(), "2");
  E.LookupChecked[0] = true;
  EXPECT_EQ(E.ComposeFilter(), "[1,2]");
  Shot(E, "lookuptable");
  E.LookupChecked.assign(2, false);
  EXPECT_EQ(E.ComposeFilter(), "");
}

TEST_F(FilterEditorTest, ALookupListQuotesItsTextItemsAndBracketsOnlyAList) {
  Ref<IVelaFieldSchema> Code = Mat->GetTableSchema()->GetFieldSchemas()->GetItems(1);
  ASSERT_EQ(Code->GetFieldName(), "code");
  // The field's lookup kind and list are changed in design mode, and runtime is restored before
  // the grid opens.
  Model->SetMode(gmDesign);
  Code->SetLookupKind(lkList);
  Code->SetLookupList("A\r B \rA,1");
  Model->SetMode(gmRuntime);
  OpenOver(Mat, "Mat", R"(<o:FieldSetting Index="0" EditFieldName="code"/>)", 1);
  TVelaDBGridFilterEditor E;
  ASSERT_TRUE(E.Prepare(Column(0), Schema(), "['A,1','b']", false));
  EXPECT_EQ(E.Pages()->GetActivePage(), E.tsLookupList);
  // The list splits at CR and trims its items, so " B " becomes "B" and there are three items.
  ASSERT_EQ(E.LookupListEditor->count(), 3);
  EXPECT_EQ(E.LookupListEditor->item(1)->text().toStdString(), "B");
  // The stored 'b' checks the item B, so matching ignores letter case. 'A,1' checks the third item
  // as one value despite its comma.
  EXPECT_EQ(Checks(E.LookupListEditor), (std::vector<bool>{false, true, true}));
  Shot(E, "lookuplist");
  SetChecks(E.LookupListEditor, {true, false, false});
  // Text items are quoted. A single item is not bracketed, while two items are.
  EXPECT_EQ(E.ComposeFilter(), "'A'");
  SetChecks(E.LookupListEditor, {true, false, true});
  EXPECT_EQ(E.ComposeFilter(), "['A','A,1']");
  // The composed list reads back item by item, the quoted comma included.
  TVelaDBGridFilterEditor Again;
  ASSERT_TRUE(Again.Prepare(Column(0), Schema(), E.ComposeFilter(), false));
  EXPECT_EQ(Checks(Again.LookupListEditor), (std::vector<bool>{true, false, true}));
}

TEST_F(FilterEditorTest, AnEnumerationColumnIsChosenByCaptionAndFiltersByValue) {
  OpenOver(Mat, "Mat", R"(<o:FieldSetting Index="0" EditFieldName="code"/><o:FieldSetting Index="1" EditFieldName="grade"/>)", 2);
  // Each item's value is kept under Qt::UserRole, apart from the caption it shows.
  auto Values = [](QListWidget* L) {
    std::vector<int> R;
    for (int I = 0; I < L->count(); ++I) R.push_back(L->item(I)->data(Qt::UserRole).toInt());
    return R;
  };
  struct {
    const char* Stored;
    std::vector<bool> Checked;
  } const Preloads[] = {
      {"", {false, false, false}},
      {"[重要, 紧急]", {false, true, true}},
      {"一般", {true, false, false}},
      // One caption the enumeration does not know spoils the whole reading.
      {"[重要,无此项]", {false, false, false}},
      // A stored expression over the value reads back too.
      {"@ = 3", {false, false, true}},
  };
  for (const auto& C : Preloads) {
    TVelaDBGridFilterEditor E;
    // The cases show captions checked by name. "@ = 3" is read by value and checks the third item.
    // One unknown caption leaves every item unchecked.
    ASSERT_TRUE(E.Prepare(Column(1), Schema(), C.Stored, false)) << C.Stored;
    EXPECT_EQ(E.Pages()->GetActivePage(), E.tsEnum) << C.Stored;
    ASSERT_EQ(E.EnumEditor->count(), 3);
    EXPECT_EQ(E.EnumEditor->item(1)->text().toStdString(), "重要");
    EXPECT_EQ(Values(E.EnumEditor), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Checks(E.EnumEditor), C.Checked) << C.Stored;
  }
  TVelaDBGridFilterEditor E;
  E.resize(474, 275);
  ASSERT_TRUE(E.Prepare(Column(1), Schema(), "[重要,紧急]", false));
  Shot(E, "enum");
  // Even one checked caption is bracketed; none is no condition.
  EXPECT_EQ(E.ComposeFilter(), "[重要,紧急]");
  SetChecks(E.EnumEditor, {false, false, true});
  EXPECT_EQ(E.ComposeFilter(), "[紧急]");
  SetChecks(E.EnumEditor, {false, false, false});
  EXPECT_EQ(E.ComposeFilter(), "");
  // What the page composes filters the column by the captions' values.
  SetChecks(E.EnumEditor, {true, false, true});
  std::string Condition;
  // The parser turns the captions back into their values, which gives "grade In [1,3]". The view
  // built from it holds IDs 2 and 3.
  TVelaDBGridFilterParser::BuildFilterText(Column(1), Mat, Condition, E.ComposeFilter(), false);
  EXPECT_EQ(Condition, "grade In [1,3]");
  Ref<IVelaView> View = Mat->CreateView(Condition);
  std::vector<int> Ids;
  for (int I = 0; I < View->GetRecordCount(); ++I) Ids.push_back(View->GetRecords(I)->GetID());
  EXPECT_EQ(Ids, (std::vector<int>{2, 3}));
  try {
    // An unknown caption throws, so ADD_FAILURE is reached only if the parser accepted it.
    TVelaDBGridFilterParser::BuildFilterText(Column(1), Mat, Condition, "重要,无此项", false);
    ADD_FAILURE() << "an unknown caption was taken";
  } catch (const Exception& X) {
    EXPECT_EQ(X.Message(), "查询条件非法，[重要,无此项]不是合法的枚举");
  }
}

}  // namespace
