// Rules of a band over a real table: which rule a cell gets, the checks of
// Prepare, the field-condition variables, kind names and the stream form.
#include "DBGridFixture.h"

namespace {

// Fixture whose SetUp builds three columns and one band over table Bill. Column 1 edits qty,
// column 2 edits code, and column 0 has no edit field. Rules added here all go to band 0.
class GridRuleTest : public GridSettingTest {
protected:
  void SetUp() override {
    GridSettingTest::SetUp();
    Shape(3, {"Bill"});
    Field(0, 1)->SetEditFieldName("qty");
    Field(0, 2)->SetEditFieldName("code");
    Bill = Band(0)->GetTable();
  }
  // Adds a rule of Kind at index -1 of band 0's rules, then sets both conditions and the name.
  // With the defaults, both conditions stay empty, which makes the rule match every cell once the
  // setting has left design state.
  TVelaDBGridRule* AddRule(TVelaGridRuleType Kind, const char* Record = "", const char* FieldCond = "",
                           const char* Name = "") {
    TVelaDBGridRule* R = Band(0)->Rules().Add(-1, Kind);
    R->SetRecordCondition(Record);
    R->SetFieldCondition(FieldCond);
    R->SetName(Name);
    return R;
  }
  // The rule of Kind that the cell of record ID and column Col gets.
  TVelaDBGridRule* Find(TVelaGridRuleType Kind, int ID, int Col, const TVelaDBGridRuleFilter& Filter = {}) {
    // The record is held in Values, not in a local, so it stays referenced while FindRule receives
    // only the raw pointer from get().
    Values.Record = Bill->FindByID(ID);
    Ref<IVelaField> F;
    const std::string Name = Field(0, Col)->GetEditFieldName();
    // Column 0 has no edit field name, so F stays null and the cell is judged as one with no
    // field.
    if (!Name.empty()) F = Values.Record->FindField(Name);
    // Row 0 and column Col locate the cell. Values.Callback() supplies the cell's variables while
    // the conditions are evaluated.
    return Band(0)->Rules().FindRule(Kind, Field(0, Col), Filter, 0, Col, Values.Record.get(), F,
                                     Values.Callback(), nullptr);
  }
  Ref<IVelaTable> Bill;
  TGridValues Values;
};

}  // namespace

TEST_F(GridRuleTest, FirstMatchingEnabledRuleOfTheKindWins) {
  TVelaDBGridRule* Big = AddRule(grtFont, "qty > 1", "", "big");
  TVelaDBGridRule* Any = AddRule(grtFont, "", "", "any");
  TVelaDBGridRule* Back = AddRule(grtBackColor, "qty > 100");
  // Every lookup comes after the setting leaves design state, because the rules are prepared
  // there.
  Setting->SetDesignState(false);
  EXPECT_EQ(Find(grtFont, 1, 1), Big);   // qty 1.5
  EXPECT_EQ(Find(grtFont, 3, 1), Any);   // qty null: the condition is not true
  // The only back-colour rule's condition is not true for record 4, so no rule of that kind is
  // found, even though a font rule with no conditions exists.
  EXPECT_EQ(Find(grtBackColor, 4, 1), nullptr);
  (void)Back;
  // Disabling re-indexes at once; the second rule wins without more.
  Big->SetEnable(false);
  EXPECT_EQ(Find(grtFont, 1, 1), Any);
  Big->SetEnable(true);
  EXPECT_EQ(Find(grtFont, 1, 1), Big);
  // The caller's filter passes over a rule.
  EXPECT_EQ(Find(grtFont, 1, 1, [&](TVelaDBGridRule* R) { return R != Big; }), Any);
  // The kind index still holds both font rules. Disabling Big and enabling it again leaves two
  // entries, and the caller's filter changed no index.
  EXPECT_EQ(Band(0)->Rules().KindIndex(grtFont).size(), 2u);
}

// Column 0 has no field and still matches, so an empty field condition does not need a field.
TEST_F(GridRuleTest, RuleWithBothConditionsEmptyMatchesEveryCell) {
  TVelaDBGridRule* R = AddRule(grtReadonly);
  Setting->SetDesignState(false);
  for (int ID : {1, 2, 3, 4})
    for (int Col : {0, 1, 2}) EXPECT_EQ(Find(grtReadonly, ID, Col), R) << ID << "/" << Col;
}

TEST_F(GridRuleTest, PrepareChecksConditionsAndTheirResultType) {
  struct {
    TVelaGridRuleType Kind;
    const char* Record;
    const char* FieldCond;
    const char* Message;  // nullptr: accepted
    bool RecordError;
  } const Cases[] = {
      {grtFont, "cnt + 1", "", "表[Bill]规则[r]记录条件[cnt + 1]结果类型必须为布尔型", true},
      {grtFont, "flag", "", nullptr, true},
      {grtFont, "flag and qty > 1", "", nullptr, true},
      {grtFont, "qty >", "", "表[Bill]规则[r]记录条件表达式[qty >]非法", true},
      {grtFont, "nofield = 1", "", "表[Bill]规则[r]记录条件表达式[nofield = 1]非法", true},
      {grtFont, "", "ColNo + 1", "表[Bill]规则[r]字段条件[ColNo + 1]结果类型必须为布尔型", false},
      {grtFont, "", "FieldName = ", "表[Bill]规则[r]字段条件[FieldName =]表达式非法", false},
      {grtFont, "", "Readonly", nullptr, false},
  };
  for (const auto& C : Cases) {
    // A fresh setting for each case, so a failed prepare leaves nothing behind for the next case.
    TVelaDBGridSetting S(Form.get());
    // The fixture's Shape and Band work through Setting, so it must point at this case's setting.
    Setting = &S;
    Shape(2, {"Item", "Bill"});
    // The back-colour rule added first puts the checked rule at index 1. The Item band listed
    // first puts Bill at band index 1. The exception reports both of these indices.
    Band(1)->Rules().Add(-1, grtBackColor);
    TVelaDBGridRule* R = Band(1)->Rules().Add(-1, C.Kind);
    R->SetName("r");
    R->SetRecordCondition(C.Record);
    R->SetFieldCondition(C.FieldCond);
    try {
      S.SetDesignState(false);
      EXPECT_EQ(C.Message, nullptr) << "accepted: " << C.Record << C.FieldCond;
    } catch (const EVelaDBGridRuleException& E) {
      ASSERT_NE(C.Message, nullptr) << E.Message();
      EXPECT_EQ(E.Message(), C.Message);
      EXPECT_EQ(E.RuleIndex, 1);
      EXPECT_EQ(E.BandIndex, 1);
      // Errors in record conditions and field conditions come as different exception subclasses.
      // The case's flag decides which cast must succeed.
      if (C.RecordError)
        EXPECT_TRUE(dynamic_cast<const EVelaDBGridRuleRecordConditionException*>(&E));
      else
        EXPECT_TRUE(dynamic_cast<const EVelaDBGridRuleFieldConditionException*>(&E));
    }
  }
  // S has gone out of scope, so Setting is cleared rather than left pointing at it.
  Setting = nullptr;
}

TEST_F(GridRuleTest, FieldConditionVariablesDescribeTheCell) {
  Setting->ColSettings().Items(1)->SetIdentity("QtyCol");
  Setting->TitleRows().Items(0)->Cells(1)->SetCaption("数量");
  Setting->TitleRows().Add(-1)->Cells(1)->SetCaption("=@RowNo");
  Field(0, 1)->SetExtData("E");
  // The second title row's caption =@RowNo takes 7 from this context. Therefore TitleName reads
  // 数量|7, while CellIdentity keeps the raw caption 数量|=@RowNo.
  Values.Context[VelaVarRowNo] = "7";
  struct {
    const char* Condition;
    int Col;  // 0: the cell has no field
    bool Matches;
  } const Cases[] = {
      {"FieldName = 'qty'", 1, true},
      {"FieldName = 'qty'", 2, false},
      {"FieldName = ''", 0, true},
      {"Readonly", 0, true},
      {"Readonly", 1, false},
      {"FieldKind = 2 and DataType = 7", 1, true},
      {"FieldKind = -1 and DataType = -1", 0, true},
      {"IsNull", 0, true},
      {"IsCalcField or IsExprField", 1, false},
      {"ExtProps[Unit] = 'm2'", 1, true},
      {"extprops[Unit] = ''", 2, true},
      {"ColNo = 1 and ColIdentity = 'QtyCol' and ExtData = 'E'", 1, true},
      {"EditFieldName = 'qty' and DisplayExpr = ''", 1, true},
      {"TitleName = '数量|7'", 1, true},
      {"CellIdentity = '数量|=@RowNo'", 1, true},
      {"IsLabel", 1, false},
  };
  for (const auto& C : Cases) {
    // Each case clears the rules and later returns to design state, so every condition is prepared
    // alone and on its own.
    Band(0)->Rules().Clear();
    TVelaDBGridRule* R = AddRule(grtFont, "", C.Condition);
    Setting->SetDesignState(false);
    EXPECT_EQ(Find(grtFont, 1, C.Col) == R, C.Matches) << C.Condition << " col " << C.Col;
    Setting->SetDesignState(true);
  }
}

TEST_F(GridRuleTest, GridMayPutItsOwnReadOnlyStateInPlaceOfTheFields) {
  TVelaDBGridRule* R = AddRule(grtFont, "", "Readonly");
  Setting->SetDesignState(false);
  Values.Record = Bill->FindByID(1);
  Ref<IVelaField> F = Values.Record->FindField("qty");
  int Asked = 0;
  // The callback answers only the Readonly variable, and only when no record is given. The qty
  // field alone is not read-only, as the earlier variable cases show, so the rule matches only
  // through this answer.
  auto Grid = [&](int, int, TLumenInterfaceList*, IVelaRecord* Rec, IKexVarNode* Node) {
    if (Node->GetTag() == VelaFieldVarReadonly && !Rec) {
      ++Asked;
      Node->GetData()->SetAsBoolean(true);
    }
  };
  EXPECT_EQ(Band(0)->Rules().FindRule(grtFont, Field(0, 1), {}, 0, 1, nullptr, F, Grid, nullptr), R);
  EXPECT_EQ(Asked, 1);
}

TEST_F(GridRuleTest, ConditionThatFailsWhileEvaluatedDoesNotMatch) {
  AddRule(grtFont, "code = 'A'");
  Setting->SetDesignState(false);
  Values.Record = Bill->FindByID(1);
  // Every variable lookup throws, so evaluating code = 'A' fails on its first variable.
  auto Failing = [](int, int, TLumenInterfaceList*, IVelaRecord*, IKexVarNode*) {
    throw EVelaException("表达式计算错误", -1);
  };
  // The failure stays inside FindRule, which reports no rule instead of letting the exception out.
  EXPECT_EQ(Band(0)->Rules().FindRule(grtFont, Field(0, 1), {}, 0, 1, nullptr, nullptr, Failing, nullptr), nullptr);
  // The same rule does match record 1 when its variables resolve, so the null above came from the
  // failure alone.
  EXPECT_NE(Find(grtFont, 1, 1), nullptr);
}

TEST_F(GridRuleTest, KindNamesAndMergeExpression) {
  for (int K = 0; K < VelaGridRuleTypeCount; ++K) {
    EXPECT_EQ(NameToRuleType(RuleTypeToName(TVelaGridRuleType(K))), K);
    EXPECT_EQ(NameToRuleType(std::to_string(K)), K);
  }
  EXPECT_EQ(RuleTypeToName(grtRejectInsertChild), "grtRejectInsertChild");
  EXPECT_EQ(NameToRuleType("GRTMERGE"), grtMerge);
  // An empty name maps to grtFont rather than failing. TryNameToRuleType is the form that reports
  // unknown names.
  EXPECT_EQ(NameToRuleType(""), grtFont);
  int Kind;
  EXPECT_FALSE(TryNameToRuleType("grtNone", Kind));
  EXPECT_FALSE(TryNameToRuleType("-1", Kind));
  // Add returns null, rather than throwing, for a kind it does not accept.
  EXPECT_EQ(Band(0)->Rules().Add(-1, 20), nullptr);
  EXPECT_EQ(Band(0)->Rules().Add(-1, -1), nullptr);

  auto* M = static_cast<TVelaDBMergeRule*>(AddRule(grtMerge));
  EXPECT_EQ(ErrorMessage<EVelaException>([&] { M->SetMergeExpr("  "); }), "合并表达式不能为空");
  M->SetMergeExpr(" ID ");
  EXPECT_EQ(M->GetMergeExpr(), "ID");
  EXPECT_TRUE(M->IsDisplayRule());
  EXPECT_FALSE(AddRule(grtRejectMove)->IsDisplayRule());
}

TEST_F(GridRuleTest, StreamFormKeepsEveryKindWithItsProperties) {
  for (int K = 0; K < VelaGridRuleTypeCount; ++K) {
    // Kind K is added at index K, which lets Items(grtFont) and the others below reach the rule of
    // that kind.
    TVelaDBGridRule* R = Band(0)->Rules().Add(-1, K);
    R->SetName("r" + std::to_string(K));
    R->SetEnable(K % 3 != 0);
    R->SetRecordCondition(K % 2 ? "qty > 1" : "");
  }
  auto& Rules = Band(0)->Rules();
  static_cast<TVelaDBFontRule*>(Rules.Items(grtFont))->SetFontStyles(5);
  static_cast<TVelaDBImageRule*>(Rules.Items(grtImage))->SetImageIndex(7);
  static_cast<TVelaDBCommentRule*>(Rules.Items(grtComment))->SetComment("注");
  static_cast<TVelaDBRejectInsertRule*>(Rules.Items(grtRejectInsert))->SetTableNames("A;B");
  static_cast<TVelaDBRejectInsertRule*>(Rules.Items(grtRejectInsert))->SetLevel(2);
  static_cast<TVelaDBRejectLevelRule*>(Rules.Items(grtRejectLevel))->SetIsFixPos(1);
  static_cast<TVelaDBEditFormRule*>(Rules.Items(grtEditForm))->SetFormEnable(false);
  TMemoryStream M;
  Rules.WriteToStream(M);
  // The copy belongs to the same band, so its rules can be read against the same table.
  TVelaDBGridRules Copy(Band(0));
  M.SetPosition(0);
  Copy.ReadFromStream(M);
  ASSERT_EQ(Copy.Count(), VelaGridRuleTypeCount);
  for (int K = 0; K < VelaGridRuleTypeCount; ++K) {
    EXPECT_EQ(Copy.Items(K)->GetRuleType(), K);
    EXPECT_EQ(Copy.Items(K)->GetName(), "r" + std::to_string(K));
    EXPECT_EQ(Copy.Items(K)->GetEnable(), K % 3 != 0);
  }
  EXPECT_EQ(static_cast<TVelaDBFontRule*>(Copy.Items(grtFont))->GetFontStyles(), 5);
  EXPECT_EQ(static_cast<TVelaDBImageRule*>(Copy.Items(grtImage))->GetImageIndex(), 7);
  EXPECT_EQ(static_cast<TVelaDBCommentRule*>(Copy.Items(grtComment))->GetComment(), "注");
  EXPECT_EQ(static_cast<TVelaDBRejectInsertRule*>(Copy.Items(grtRejectInsert))->GetTableNames(), "A;B");
  EXPECT_EQ(static_cast<TVelaDBRejectInsertRule*>(Copy.Items(grtRejectInsert))->GetLevel(), 2);
  EXPECT_EQ(static_cast<TVelaDBRejectLevelRule*>(Copy.Items(grtRejectLevel))->GetIsFixPos(), 1);
  EXPECT_FALSE(static_cast<TVelaDBEditFormRule*>(Copy.Items(grtEditForm))->GetFormEnable());
  TMemoryStream Again;
  Copy.WriteToStream(Again);
  // Writing the copy again gives the same bytes, so reading dropped or changed nothing that
  // writing keeps.
  EXPECT_EQ(Again.DataString(), M.DataString());
  // A kind byte out of range in a stream is refused.
  std::string Bad = M.DataString();
  // One byte of a good stream is replaced with 40, which the existing comment calls an
  // out-of-range kind byte. Reading must then throw EVelaException instead of building a rule.
  Bad[4] = char(40);
  TMemoryStream B(Bad);
  EXPECT_THROW(Copy.ReadFromStream(B), EVelaException);
}
