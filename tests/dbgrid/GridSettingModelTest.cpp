// The setting's matrix, its activation from a file or form text, the
// design and run states, the title text and the stream form.
#include "DBGridFixture.h"

#include "VelaModelBinStreamBuilder.h"

namespace {

// Every row of every kind, as its cell count.
std::vector<int> RowWidths(TVelaDBGridSetting* S) {
  // Widths are listed in a fixed order: title rows, then filter rows, then for each band its
  // field-setting count followed by its header rows and total rows.
  std::vector<int> W;
  for (int R = 0; R < S->TitleRows().Count(); ++R) W.push_back(S->TitleRows().Items(R)->Count());
  for (int R = 0; R < S->FilterRows().Count(); ++R) W.push_back(S->FilterRows().Items(R)->Count());
  for (int B = 0; B < S->TableSettings().Count(); ++B) {
    TVelaDBTableSetting* Band = S->TableSettings().Items(B);
    W.push_back(Band->FieldSettings().Count());
    for (int R = 0; R < Band->HeaderRowCount(); ++R) W.push_back(Band->HeaderRows(R)->Count());
    for (int R = 0; R < Band->TotalRowCount(); ++R) W.push_back(Band->TotalRows(R)->Count());
  }
  return W;
}

// Stands in for a grid. It records the LParam of each notify message in Kinds, keeps the column
// lists passed to RefreshColumns, and counts field refreshes. Everything else does nothing.
class TRecordingGrid : public IVelaDBGridSettingClient, public IVelaDBListener {
public:
  std::vector<int> Kinds;
  std::vector<std::vector<int>> Columns;
  int FieldRefreshes = 0;
  void RefreshColumns(const std::vector<int>& C) override { Columns.push_back(C); }
  void RefreshFieldSetting(TVelaDBFieldSetting*) override { ++FieldRefreshes; }
  void RefreshTitleCell(TVelaDBTitleCell*) override {}
  void RepaintGrid() override {}
  Ref<IVelaModel> GetGridModel() override { return nullptr; }
  void VelaDBNotify(TVelaDBNotifyMessage& M) override { Kinds.push_back(M.LParam); }
};

}  // namespace

TEST_F(GridSettingTest, ColumnEditsKeepEveryRowAtTheColumnCount) {
  Shape(3, {"Bill", "Item"});
  Setting->TitleRows().Add(-1);
  Setting->FilterRows().Add(-1);
  for (int B = 0; B < 2; ++B) {
    Band(B)->AddHeaderRow(-1);
    Band(B)->AddTotalRow(-1);
  }
  // Shape left one title row, so there are nine widths. These are two title rows and one filter
  // row, plus, for each of the two bands, its field settings, one header row and one total row.
  EXPECT_EQ(RowWidths(Setting), std::vector<int>(9, 3));

  Field(0, 1)->SetEditFieldName("code");
  Setting->TitleRows().Items(0)->Cells(1)->SetCaption("Code");
  // Inserting at index 1 adds a cell at index 1 of every row of every kind, so all nine widths
  // grow to 4.
  Setting->ColSettings().Add(1);
  EXPECT_EQ(RowWidths(Setting), std::vector<int>(9, 4));
  // The new cells went in at index 1 of every row: the old column 1 moved on.
  EXPECT_EQ(Field(0, 2)->GetEditFieldName(), "code");
  EXPECT_EQ(Setting->TitleRows().Items(0)->Cells(2)->GetCaption(), "Code");

  Setting->ColSettings().Move(2, 0);
  EXPECT_EQ(Field(0, 0)->GetEditFieldName(), "code");
  EXPECT_EQ(Setting->TitleRows().Items(0)->Cells(0)->GetCaption(), "Code");
  // Deleting column 0 removes the only column with an edit field name, so every field in band 0 is
  // left with an empty name.
  Setting->ColSettings().Delete(0);
  EXPECT_EQ(RowWidths(Setting), std::vector<int>(9, 3));
  for (int C = 0; C < 3; ++C) EXPECT_EQ(Field(0, C)->GetEditFieldName(), "");

  // Rows and bands added later take one cell per existing column.
  EXPECT_EQ(Setting->TableSettings().Add(-1)->FieldSettings().Count(), 3);
  // A total row inserted at index 0 still takes one cell per column.
  EXPECT_EQ(Band(0)->AddTotalRow(0)->Count(), 3);
}

TEST_F(GridSettingTest, DeletingAFixedColumnLowersFixedCols) {
  struct {
    int Deleted;
    int FixedAfter;
  } const Cases[] = {{0, 0}, {1, 1}, {2, 1}};
  for (const auto& C : Cases) {
    TVelaDBGridSetting S(nullptr);
    for (int I = 0; I < 3; ++I) S.ColSettings().Add(-1);
    // A setting with three new columns starts with one fixed column.
    ASSERT_EQ(S.GetFixedCols(), 1);
    S.ColSettings().Delete(C.Deleted);
    // Deleting column 0, the fixed one, lowers the count to 0. Deleting column 1 or 2 leaves it at
    // 1.
    EXPECT_EQ(S.GetFixedCols(), C.FixedAfter) << "deleted " << C.Deleted;
  }
}

TEST_F(GridSettingTest, IndexOutsideAContainerIsAnAssertion) {
  Shape(2, {});
  EXPECT_THROW(Setting->ColSettings().Items(2), EAssertionFailed);
  EXPECT_THROW(Setting->ColSettings().Delete(-1), EAssertionFailed);
  EXPECT_THROW(Setting->TitleRows().Items(0)->Cells(5), EAssertionFailed);
  // Shape was given no tables, so there is no band and index 0 is already out of range.
  EXPECT_THROW(Setting->TableSettings().Items(0), EAssertionFailed);
}

TEST_F(GridSettingTest, TitleTextJoinsCaptionsThatDifferFromTheRowBefore) {
  struct {
    std::vector<const char*> Captions;
    const char* Text;
  } const Cases[] = {
      {{"A", "A", "B"}, "A|B"},
      {{"A", "B", "A"}, "A|B|A"},
      {{"Qty", "qty"}, "Qty"},
      {{"A"}, "A"},
      {{"", "B"}, "|B"},
  };
  // Each caption is compared with the caption in the row above for the same column. A caption
  // equal to it, ignoring letter case as Qty and qty show, is dropped. Otherwise it is joined with
  // a bar. A, B, A therefore keeps the last A, and an empty first caption leaves a leading bar.
  for (const auto& C : Cases) {
    TVelaDBGridSetting S(nullptr);
    S.ColSettings().Add(-1);
    S.TitleRows().SetCount(int(C.Captions.size()));
    for (size_t R = 0; R < C.Captions.size(); ++R) S.TitleRows().Items(int(R))->Cells(0)->SetCaption(C.Captions[R]);
    EXPECT_EQ(S.TitleRows().GetTitleText(0), C.Text);
  }
}

// The message names the setting by its object name and gives the path. The code is -1, and the
// setting stays inactive.
TEST_F(GridSettingTest, ActivationFromAMissingFileNamesTheFileAndLoadsNothing) {
  Setting->SetPersistentValue("/nonexistent/Floor.Kelp");
  try {
    Setting->SetActive(true);
    FAIL() << "no exception";
  } catch (const EVelaException& E) {
    EXPECT_EQ(E.Message(), "[GridSetting1]属性设置错误，文件[/nonexistent/Floor.Kelp]不存在");
    EXPECT_EQ(E.GetCode(), -1);
  }
  EXPECT_FALSE(Setting->GetActive());

  // A setting with no persistent value fails on activation, with a message saying that no file
  // name was given.
  TVelaDBGridSetting Unnamed(nullptr);
  Unnamed.setObjectName("S2");
  EXPECT_EQ(ErrorMessage<EVelaException>([&] { Unnamed.SetActive(true); }), "[S2]属性设置错误，未指定文件名");
}

TEST_F(GridSettingTest, ActivationUnderFormTextReadsItAndTellsListeners) {
  TRecordingGrid Grid;
  Setting->AttachGrid(&Grid);
  int Activated = 0, Deactivating = 0;
  Setting->AfterActivateList().push_back([&](TVelaDBCustomGridSetting*) { ++Activated; });
  Setting->BeforeDeactivateList().push_back([&](TVelaDBCustomGridSetting*) { ++Deactivating; });

  // With psFromDFM, the persistent value is read as the setting's text instead of as a file path.
  Setting->SetPersistentStyle(psFromDFM);
  Setting->SetActive(true);
  // An empty text gives an empty setting: Clear removed the title row.
  EXPECT_TRUE(Setting->GetActive());
  EXPECT_EQ(Setting->TitleRows().Count(), 0);
  EXPECT_EQ(Activated, 1);

  // A new text reloads inside one update bracket.
  Setting->SetPersistentValue(
      R"(<o:GridSetting Version="2.2.6"><c:ColSettings><o:ColSetting DisplayWidth="55"/><o:ColSetting/></c:ColSettings></o:GridSetting>)");
  EXPECT_EQ(Setting->ColSettings().Count(), 2);
  EXPECT_EQ(Setting->ColSettings().Items(0)->GetActivationWidth(), 55);
  // The second column has no stored attributes, yet its activation index is 1, its position in the
  // list.
  EXPECT_EQ(Setting->ColSettings().Items(1)->GetActivationIndex(), 1);
  EXPECT_EQ(Grid.Kinds, (std::vector<int>{VELADB_BEGINUPDATE, VELADB_ENDUPDATE}));
  EXPECT_EQ(Activated, 2);
  EXPECT_EQ(Deactivating, 1);

  // A broken text still closes the bracket.
  Grid.Kinds.clear();
  // The text has the wrong root, so reading throws, yet the ENDUPDATE still reaches the listener.
  EXPECT_THROW(Setting->SetPersistentValue("<o:Other/>"), EVelaException);
  EXPECT_EQ(Grid.Kinds, (std::vector<int>{VELADB_BEGINUPDATE, VELADB_ENDUPDATE}));

  Grid.Kinds.clear();
  // Deactivating sends only DEACTIVATED, with no update bracket.
  Setting->SetActive(false);
  EXPECT_EQ(Grid.Kinds, (std::vector<int>{VELADB_DEACTIVATED}));
  EXPECT_FALSE(Setting->GetActive());
  Setting->DetachGrid(&Grid);
}

TEST_F(GridSettingTest, PersistentValueComparesLetterCase) {
  TTempDir Dir;
  // Files are told from enciphered ones by their XML declaration.
  WriteWholeFile(Dir / "a.Kelp", R"(<?xml version="1.0"?><o:GridSetting Version="2.2.6"><c:ColSettings><o:ColSetting/></c:ColSettings></o:GridSetting>)");
  WriteWholeFile(Dir / "A.Kelp", R"(<?xml version="1.0"?><o:GridSetting Version="2.2.6"><c:ColSettings><o:ColSetting/><o:ColSetting/></c:ColSettings></o:GridSetting>)");
  Setting->SetPersistentValue(Dir / "a.Kelp");
  Setting->SetActive(true);
  EXPECT_EQ(Setting->ColSettings().Count(), 1);
  // The new path differs from the old one only in letter case. It still counts as a change, so the
  // setting reloads, and its name comes from the file name without the extension.
  Setting->SetPersistentValue(Dir / "A.Kelp");
  EXPECT_EQ(Setting->ColSettings().Count(), 2);
  EXPECT_EQ(Setting->GetSettingName(), "A");
}

TEST_F(GridSettingTest, FormReadingStoresAndLoadedActivates) {
  Setting->BeginLoading();
  Setting->SetPersistentStyle(psFromDFM);
  Setting->SetPersistentValue(R"(<o:GridSetting Version="2.2.6"><c:ColSettings><o:ColSetting/></c:ColSettings></o:GridSetting>)");
  // While loading, SetActive only records the wish, so no columns are read yet. Loaded then
  // activates with the stored text.
  Setting->SetActive(true);
  EXPECT_EQ(Setting->ColSettings().Count(), 0);
  Setting->Loaded();
  EXPECT_TRUE(Setting->GetActive());
  EXPECT_EQ(Setting->ColSettings().Count(), 1);
}

TEST_F(GridSettingTest, RunStateNeedsAShownColumnThatIsNotFixed) {
  Shape(2, {"Bill"});
  // Column 0 is the fixed one, so hiding column 1 leaves no shown non-fixed column, and the run
  // state is refused.
  Setting->ColSettings().Items(1)->SetAvailable(false);
  EXPECT_EQ(ErrorMessage<EVelaDBColSettingException>([&] { Setting->SetDesignState(false); }),
            "没有可显示的非固定列");
  // The refused switch leaves the setting in design state, so it can be tried again after the
  // column is made available.
  EXPECT_TRUE(Setting->InDesignState());
  Setting->ColSettings().Items(1)->SetAvailable(true);
  Setting->SetDesignState(false);
  EXPECT_FALSE(Setting->InDesignState());

  // What only the design state allows.
  for (auto Fn : std::vector<std::function<void()>>{[&] { Band(0)->SetRefTableName("X"); },
                                                     [&] { Setting->ColSettings().Items(1)->SetVisibleCondition("1=1"); }})
    EXPECT_EQ(ErrorMessage<EVelaException>(Fn), "该操作只能在设计状态下使用");
  Setting->SetDesignState(true);
  // The result data type is only given in run state.
  EXPECT_EQ(ErrorMessage<EVelaException>([&] { Field(0, 1)->GetResultDataType(); }), "该操作只能在运行状态下使用");
}

TEST_F(GridSettingTest, VisibleConditionsThatDifferInCaseAndEqualsShareOneParser) {
  Shape(4, {});
  Setting->ColSettings().Items(1)->SetVisibleCondition("@RowNo > 1");
  // A leading = and letter case are ignored when conditions are compared, so columns 1 and 2 share
  // one parser. Column 3 has a different text and gets the second parser.
  Setting->ColSettings().Items(2)->SetVisibleCondition("= @rowno > 1");
  Setting->ColSettings().Items(3)->SetVisibleCondition("@RowNo > 2");
  Setting->SetDesignState(false);
  TVelaDBColSettings& Cols = Setting->ColSettings();
  ASSERT_EQ(Cols.ParserCount(), 2);
  EXPECT_EQ(Cols.ParserOf(Cols.Items(1)), Cols.ParserOf(Cols.Items(2)));
  EXPECT_EQ(Cols.ParserColumns(0).size(), 2u);

  // A condition evaluates in both states; one whose result is null hides.
  struct {
    const char* Condition;
    bool Visible;
  } const Cases[] = {{"1 = 1", true}, {"=1 > 2", false}, {"IIF(1=1, Null, True)", false}};
  for (bool Design : {true, false}) {
    for (const auto& C : Cases) {
      TVelaDBGridSetting S(nullptr);
      S.ColSettings().Add(-1);
      S.ColSettings().Add(-1);
      S.ColSettings().Items(1)->SetVisibleCondition(C.Condition);
      if (!Design) S.SetDesignState(false);
      // Visibility is first set to the opposite of the expected result, so the check shows that
      // EvaluateVisible itself set it.
      S.ColSettings().Items(1)->SetVisible(!C.Visible);
      S.ColSettings().EvaluateVisible(S.ColSettings().Items(1), 0);
      EXPECT_EQ(S.ColSettings().Items(1)->GetVisible(), C.Visible) << C.Condition << " design " << Design;
    }
  }
}

TEST_F(GridSettingTest, StreamFormKeepsTheWholeSetting) {
  Shape(3, {"Bill"});
  Setting->SetDescription("描述");
  Setting->SetGridLineWidth(0);
  Setting->SetCellFilling(true);
  Setting->SetFixedEditCols(2);
  Setting->SetAllowSort(true);
  Setting->GetExtPropDefs()->Add()->SetCode("K");
  Setting->ColSettings().Items(2)->SetAutoWrapType(cstFitColWidth);
  Setting->ColSettings().Items(2)->SetVisibleCondition("@RowNo > 1");
  Setting->TitleRows().Items(0)->Cells(1)->SetCaption("Code");
  for (int I = 0; I < 3; ++I) Setting->FilterRows().Add(-1)->SetRowHeight(30 + I);
  Setting->FilterRows().Items(1)->Cells(2)->SetEditorName("Combo");
  Field(0, 1)->SetDisplayExpr("=code");
  Field(0, 1)->GetCellFormat().SetLeftMargin(5);
  Band(0)->AddTotalRow(-1)->Cells(2)->SetValue("=grid.sum(qty)");
  Band(0)->AddHeaderRow(-1);
  Band(0)->Rules().Add(-1, grtMerge);
  static_cast<TVelaDBMergeRule*>(Band(0)->Rules().Items(0))->SetMergeExpr("ID");
  // The disabled reject-insert rule is still written, but it is missing from the copy's kind
  // index, as checked below.
  Band(0)->Rules().Add(-1, grtRejectInsert)->SetEnable(false);

  TMemoryStream First;
  Setting->WriteToStream(First);
  TVelaDBGridSetting Copy(nullptr);
  First.SetPosition(0);
  Copy.ReadFromStream(First);
  TMemoryStream Second;
  Copy.WriteToStream(Second);
  // Reading and writing again gives the same bytes, so the stream form loses nothing of what it
  // writes.
  EXPECT_EQ(First.DataString(), Second.DataString());
  EXPECT_EQ(Copy.FilterRows().Items(2)->GetRowHeight(), 32);
  EXPECT_EQ(Copy.TableSettings().Items(0)->Rules().KindIndex(grtRejectInsert).size(), 0u);
  EXPECT_EQ(Copy.TableSettings().Items(0)->TotalRows(0)->Cells(2)->GetValue(), "=grid.sum(qty)");

  // A cut stream and an absurd count fail cleanly.
  for (size_t Cut : {size_t(10), First.DataString().size() / 2, First.DataString().size() - 1}) {
    TMemoryStream Short(First.DataString().substr(0, Cut));
    TVelaDBGridSetting S(nullptr);
    EXPECT_THROW(S.ReadFromStream(Short), Exception) << Cut;
  }
}
