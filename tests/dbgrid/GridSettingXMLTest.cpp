// The XML text of a grid setting: the current format byte for byte, the
// defaults of the format, every old-version rule, and hostile input.
#include "DBGridFixture.h"

#include <chrono>
#include <functional>
#include <random>

#include "VelaXMLDocCipher.h"

namespace {

// A setting touching every element of the format.
void BuildRichSetting(TVelaDBGridSetting* S) {
  // Each value is chosen against the format's defaults. TopMargin 3, GridLineWidth 0 and GridColor
  // 0 differ from the defaults (0, 1 and VelaDBWindowColor, as
  // AbsentValuesReadAsTheFormatsDefaultsNotTheInitialOnes reads them), so the golden text states
  // them. The other margins at 0 and the empty InvalidValueLabel equal the defaults, so the golden
  // text leaves them out.
  S->SetDescription("楼层面积");
  S->SetIdentity("FloorArea");
  // The remark holds the three characters that need escaping in an attribute. The golden text
  // expects them as &lt;, &amp; and &quot;.
  S->SetRemark("a<b & \"c\"");
  S->SetFixedCols(1);
  S->SetFixedEditRows(2);
  S->SetLeftMargin(0);
  S->SetRightMargin(0);
  S->SetTopMargin(3);
  S->SetBottomMargin(0);
  // An empty label equals the format's default. A new setting starts with a non-empty label, so
  // this call is what keeps InvalidValueLabel out of the golden text.
  S->SetInvalidValueLabel("");
  S->SetGridLineWidth(0);
  S->SetGridColor(0);
  S->SetAllowSort(true);
  S->SetAllowCopyPaste(false);
  S->SetSortFieldNames("code;qty");
  S->SetAscImageIndex(4);
  S->SetShowAsTree(true);
  S->SetColMoving(false);
  S->SetCellFilling(true);
  S->SetUseBlendColor(false);
  S->SetTotalRowAtFooter(false);
  // Add returns the new definition and GetItems(0) reaches the same one. The single ExtPropDef
  // therefore carries both Code and Value.
  S->GetExtPropDefs()->Add()->SetCode("Owner");
  S->GetExtPropDefs()->GetItems(0)->SetValue("Ostra");

  // The golden text holds exactly these three columns, so a new setting starts with none. Column 0
  // is never touched, yet it is written as DisplayWidth="80": that is the initial width, and it
  // differs from the format default of 0.
  for (int I = 0; I < 3; ++I) S->ColSettings().Add(-1);
  TVelaDBColSetting* C1 = S->ColSettings().Items(1);
  C1->SetDisplayWidth(120);
  C1->SetAutoWrapType(cstSuitRowHeight);
  C1->SetIdentity("Code");
  C1->SetExtData("x");
  C1->SetVisibleCondition("@RowNo > 0");
  C1->GetExtPropDefs()->Add()->SetCode("Hint");
  // Width 0 equals the format default, so this column is written as a bare o:ColSetting. The
  // element keeps its place, so the following columns keep their positions.
  S->ColSettings().Items(2)->SetDisplayWidth(0);

  // Row 0 is used without Add, so a new setting starts with one title row. The golden text has two
  // TitleRow elements: this one and T2. Cell 0 of this row stays default and is not written.
  S->TitleRows().Items(0)->SetRowHeight(24);
  S->TitleRows().Items(0)->Cells(1)->SetCaption("编码");
  S->TitleRows().Items(0)->Cells(2)->SetMergeID(1);
  // T2 never sets a height, yet the golden text gives it RowHeight 20. That is the initial value,
  // and it differs from the format default of 0.
  TVelaDBTitleRow* T2 = S->TitleRows().Add(-1);
  T2->Cells(2)->GetCellFormat().SetHorzAlignment(0);

  // Cell 0 of this filter row is never given a format, yet the golden text states HorzAlignment 0
  // for it. The same holds for field 0 and total cell 0, all in the fixed column 0.
  TVelaDBFilterRow* F = S->FilterRows().Add(-1);
  F->Cells(0)->SetCaption(" all ");
  F->Cells(2)->SetEditorName("Combo");
  F->Cells(1)->GetCellFormat().SetImageIndex(2);

  // The golden text shows IsTree True for this band without any call setting it, so a new band
  // starts as a tree. IsTreeWithMasterView set to false equals the format default and is absent.
  TVelaDBTableSetting* B = S->TableSettings().Add(-1);
  B->SetRefTableName("Bill");
  B->SetRefDatabaseName("DB");
  B->SetIsTreeWithMasterView(false);
  B->SetParentKeyFieldName("pid");
  B->SetDefRowHeight(18);
  B->GetExtPropDefs()->Add()->SetValue("v");
  // Items 0 to 2 are used without Add: a band already holds one field setting per column. All
  // three appear in the golden text by Index.
  TVelaDBFieldSetting* FS0 = B->FieldSettings().Items(0);
  // FS0 lies in the fixed column. A fixed-column field cell without a format reads as centred (3),
  // as CellFormatDefaultsFollowTheCellsColumn checks. Its alignment 0 must therefore be stated,
  // and the golden text does so.
  FS0->SetDisplayExpr("=@RowNo");
  TVelaDBFieldSetting* FS1 = B->FieldSettings().Items(1);
  FS1->SetEditFieldName("code");
  // The single quotes of the save rule appear as &apos; in the golden text.
  FS1->SetSaveRule("@EditText + 'x'");
  FS1->SetNullValDisplayStr("-");
  FS1->SetEditorName("Edit");
  FS1->SetCellIdentity("编码");
  FS1->GetExtPropDefs()->Add()->SetCode("Unit");
  FS1->GetCellFormat().SetRightMargin(3);
  TVelaDBFieldSetting* FS2 = B->FieldSettings().Items(2);
  FS2->SetEditTextIsDisplayText(false);
  FS2->SetCellIdentity("Q");
  // One rule of each kind is added, in kind order. The golden text lists twenty GridRule elements
  // in that order, each with its initial values: font 宋体 at size 9, margins 2, ImageIndex -1 and
  // so on. RuleType ordinals follow this order: 12 is grtMerge.
  for (int K = 0; K < VelaGridRuleTypeCount; ++K) B->Rules().Add(-1, K);
  B->Rules().Items(0)->SetName("粗体");
  B->Rules().Items(0)->SetRecordCondition("@Level = 0");
  B->Rules().Items(0)->SetFieldCondition("FieldName = 'code'");
  // Disabling the second rule removes its Enable attribute from the golden text. A GridRule
  // without Enable reads as disabled.
  B->Rules().Items(1)->SetEnable(false);
  // The header row is written with RowHeight 18, which no call here sets.
  TVelaDBHeaderRowFieldSettings* H = B->AddHeaderRow(-1);
  H->Cells(1)->SetValue("=@Level");
  // Only cells 0 and 2 of the total row hold values, so cell 1 is not written. Cell 0 lies in the
  // fixed column and carries an explicit HorzAlignment 0, like FS0.
  TVelaDBTotalRowFieldSettings* Tot = B->AddTotalRow(-1);
  Tot->SetRowHeight(22);
  Tot->Cells(0)->SetValue("合计");
  Tot->Cells(2)->SetValue("=grid.sum(qty)");
  Tot->Cells(2)->SetMergeID(2);
}

}  // namespace

namespace {

// Written out by hand from the format's tables, not from the writer.
const char* const RichSettingXML = R"XML(<?xml version="1.0" encoding="utf-8"?>
<o:GridSetting xmlns:a="attribute" xmlns:c="collection" xmlns:o="object" Version="2.2.6" Description="楼层面积" Identity="FloorArea" Remark="a&lt;b &amp; &quot;c&quot;">
    <a:FixedCols>1</a:FixedCols>
    <a:FixedEditRows>2</a:FixedEditRows>
    <a:TopMargin>3</a:TopMargin>
    <a:GridLineWidth>0</a:GridLineWidth>
    <a:GridColor>0</a:GridColor>
    <a:AllowSort>True</a:AllowSort>
    <a:AllowCopyPaste>False</a:AllowCopyPaste>
    <a:SortFieldNames>code;qty</a:SortFieldNames>
    <a:AscImageIndex>4</a:AscImageIndex>
    <a:ShowAsTree>True</a:ShowAsTree>
    <a:ColMoving>False</a:ColMoving>
    <a:CellFilling>True</a:CellFilling>
    <a:UseBlendColor>False</a:UseBlendColor>
    <a:TotalRowAtFooter>False</a:TotalRowAtFooter>
    <c:ExtPropDefs>
        <o:ExtPropDef Code="Owner" Value="Ostra"/>
    </c:ExtPropDefs>
    <c:ColSettings>
        <o:ColSetting DisplayWidth="80"/>
        <o:ColSetting DisplayWidth="120" AutoWrapType="cstSuitRowHeight" Identity="Code" ExtData="x" VisibleCondition="@RowNo &gt; 0">
            <c:ExtPropDefs>
                <o:ExtPropDef Code="Hint"/>
            </c:ExtPropDefs>
        </o:ColSetting>
        <o:ColSetting/>
    </c:ColSettings>
    <c:TitleRows>
        <o:TitleRow>
            <a:RowHeight>24</a:RowHeight>
            <c:TitleCells>
                <o:TitleCell Index="1" Caption="编码"/>
                <o:TitleCell Index="2" MergeID="1"/>
            </c:TitleCells>
        </o:TitleRow>
        <o:TitleRow>
            <a:RowHeight>20</a:RowHeight>
            <c:TitleCells>
                <o:TitleCell Index="2">
                    <o:CellFormat HorzAlignment="0"/>
                </o:TitleCell>
            </c:TitleCells>
        </o:TitleRow>
    </c:TitleRows>
    <c:FilterRows>
        <o:FilterRow>
            <a:RowHeight>20</a:RowHeight>
            <c:FilterCells>
                <o:FilterCell Index="0" Caption=" all ">
                    <o:CellFormat HorzAlignment="0"/>
                </o:FilterCell>
                <o:FilterCell Index="1">
                    <o:CellFormat ImageIndex="2"/>
                </o:FilterCell>
                <o:FilterCell Index="2" EditorName="Combo"/>
            </c:FilterCells>
        </o:FilterRow>
    </c:FilterRows>
    <c:TableSettings>
        <o:TableSetting>
            <a:ParentKeyFieldName>pid</a:ParentKeyFieldName>
            <a:IsTree>True</a:IsTree>
            <a:RefTableName>Bill</a:RefTableName>
            <a:RefDatabaseName>DB</a:RefDatabaseName>
            <a:DefRowHeight>18</a:DefRowHeight>
            <c:FieldSettings>
                <o:FieldSetting Index="0" DisplayExpr="=@RowNo">
                    <o:CellFormat HorzAlignment="0"/>
                </o:FieldSetting>
                <o:FieldSetting Index="1" EditFieldName="code" SaveRule="@EditText + &apos;x&apos;" NullValDisplayStr="-" EditorName="Edit" CellIdentity="编码">
                    <o:CellFormat RightMargin="3"/>
                    <c:ExtPropDefs>
                        <o:ExtPropDef Code="Unit"/>
                    </c:ExtPropDefs>
                </o:FieldSetting>
                <o:FieldSetting Index="2" EditTextIsDisplayText="False" CellIdentity="Q"/>
            </c:FieldSettings>
            <c:Rules>
                <o:GridRule RuleType="grtFont" Name="粗体" Enable="True">
                    <a:RecordCondition>@Level = 0</a:RecordCondition>
                    <a:FieldCondition>FieldName = &apos;code&apos;</a:FieldCondition>
                    <a:FontName>宋体</a:FontName>
                    <a:FontSize>9</a:FontSize>
                </o:GridRule>
                <o:GridRule RuleType="grtBackColor">
                    <a:BackColor>-16777201</a:BackColor>
                </o:GridRule>
                <o:GridRule RuleType="grtEditStyle" Enable="True"/>
                <o:GridRule RuleType="grtBoundLine" Enable="True"/>
                <o:GridRule RuleType="grtAlignment" Enable="True">
                    <a:VertAlignment>3</a:VertAlignment>
                </o:GridRule>
                <o:GridRule RuleType="grtMargin" Enable="True">
                    <a:LeftMargin>2</a:LeftMargin>
                    <a:RightMargin>2</a:RightMargin>
                    <a:TopMargin>2</a:TopMargin>
                    <a:BottomMargin>2</a:BottomMargin>
                </o:GridRule>
                <o:GridRule RuleType="grtReadonly" Enable="True">
                    <a:Readonly>True</a:Readonly>
                </o:GridRule>
                <o:GridRule RuleType="grtCanFocus" Enable="True">
                    <a:CanFocus>True</a:CanFocus>
                </o:GridRule>
                <o:GridRule RuleType="grtHandleSymbol" Enable="True"/>
                <o:GridRule RuleType="grtImage" Enable="True">
                    <a:ImageIndex>-1</a:ImageIndex>
                </o:GridRule>
                <o:GridRule RuleType="grtComment" Enable="True"/>
                <o:GridRule RuleType="grtVisible" Enable="True"/>
                <o:GridRule RuleType="grtMerge" Enable="True"/>
                <o:GridRule RuleType="grtRejectDelete" Enable="True"/>
                <o:GridRule RuleType="grtRejectInsert" Enable="True">
                    <a:Level>-1</a:Level>
                </o:GridRule>
                <o:GridRule RuleType="grtRejectInsertChild" Enable="True"/>
                <o:GridRule RuleType="grtRejectMove" Enable="True"/>
                <o:GridRule RuleType="grtRejectLevel" Enable="True"/>
                <o:GridRule RuleType="grtEditForm" Enable="True">
                    <a:Enable>True</a:Enable>
                </o:GridRule>
                <o:GridRule RuleType="grtClearCell" Enable="True"/>
            </c:Rules>
            <c:HeaderRows>
                <o:HeaderRow>
                    <a:RowHeight>18</a:RowHeight>
                    <c:FieldSettings>
                        <o:FieldSetting Index="1" Value="=@Level"/>
                    </c:FieldSettings>
                </o:HeaderRow>
            </c:HeaderRows>
            <c:TotalRows>
                <o:TotalRow>
                    <a:RowHeight>22</a:RowHeight>
                    <c:FieldSettings>
                        <o:FieldSetting Index="0" Value="合计">
                            <o:CellFormat HorzAlignment="0"/>
                        </o:FieldSetting>
                        <o:FieldSetting Index="2" MergeID="2" Value="=grid.sum(qty)"/>
                    </c:FieldSettings>
                </o:TotalRow>
            </c:TotalRows>
            <c:ExtPropDefs>
                <o:ExtPropDef Value="v"/>
            </c:ExtPropDefs>
        </o:TableSetting>
    </c:TableSettings>
</o:GridSetting>
)XML";

// The document writes CR LF line ends.
std::string CrLf(const std::string& Text) {
  // Puts a CR before every LF, so "a\nb" becomes "a\r\nb". The raw literal holds bare LFs. Text
  // that already held CR LF would get a doubled CR.
  std::string Out;
  for (char C : Text) {
    if (C == '\n') Out += '\r';
    Out += C;
  }
  return Out;
}

std::string StreamForm(TVelaDBGridSetting* S) {
  // The model's binary stream form, returned as a byte string. Comparing two of these compares
  // whole models rather than their XML.
  TMemoryStream M;
  S->WriteToStream(M);
  return M.DataString();
}

}  // namespace

TEST_F(GridSettingTest, GoldenRoundTripWritesReadsAndWritesTheSameBytes) {
  // Three checks follow. The writer matches the golden text byte for byte. Reading the golden text
  // gives a model with the same stream form. Writing that copy reproduces the golden text, so
  // reading and writing are inverse on it.
  BuildRichSetting(Setting);
  const std::string Golden = CrLf(RichSettingXML);
  EXPECT_EQ(WriteXML(), Golden);

  // Built with a null owner, the copy lives on the stack and is destroyed with the test.
  TVelaDBGridSetting Copy(nullptr);
  ReadXML(Golden, &Copy);
  EXPECT_EQ(StreamForm(&Copy), StreamForm(Setting));
  Ref<IXMLDocument> Doc = NewXMLDocument(true, true);
  TVelaDBGridSettingXMLWriter::WriteToXML(Doc, &Copy);
  EXPECT_EQ(Doc->GetXML(), Golden);
}

TEST_F(GridSettingTest, NewSettingWritesItsInitialValuesThatDifferFromTheFormat) {
  // Margins 2, FixedCols 1 and the invalid-value label are not the format's
  // defaults; a new rule and a new band differ from it too.
  Setting->ColSettings().Add(-1);
  // Rules().Add takes the rule kind as its second argument. Here it adds a single grtClearCell
  // rule, which a new band's rule must write with Enable="True".
  Setting->TableSettings().Add(-1)->Rules().Add(-1, grtClearCell);
  const std::string X = WriteXML();
  for (const char* Piece : {"<a:FixedCols>1</a:FixedCols>", "<a:LeftMargin>2</a:LeftMargin>",
                           "<a:InvalidValueLabel>!非法值</a:InvalidValueLabel>", "<a:IsTree>True</a:IsTree>",
                           "<a:IsTreeWithMasterView>True</a:IsTreeWithMasterView>",
                           "<a:DefRowHeight>18</a:DefRowHeight>", "<o:GridRule RuleType=\"grtClearCell\" Enable=\"True\"/>"})
    EXPECT_NE(X.find(Piece), std::string::npos) << Piece;
  // These values start out equal to the format's defaults, so they are not written. A new column's
  // cells hold nothing non-default, so no TitleCells or c:FieldSettings collection is written at
  // all.
  for (const char* Piece : {"GridLineWidth", "GridLineColor", "GridColor", "TitleCells", "c:FieldSettings"})
    EXPECT_EQ(X.find(Piece), std::string::npos) << Piece;
}

TEST_F(GridSettingTest, AbsentValuesReadAsTheFormatsDefaultsNotTheInitialOnes) {
  ReadXML(R"(<o:GridSetting Version="2.2.6">
      <c:ColSettings><o:ColSetting/><o:ColSetting/></c:ColSettings>
      <c:TitleRows><o:TitleRow/></c:TitleRows>
      <c:TableSettings><o:TableSetting>
        <c:FieldSettings><o:FieldSetting Index="1" EditFieldName="code"/></c:FieldSettings>
        <c:Rules><o:GridRule RuleType="grtMerge"/><o:GridRule RuleType="grtFont"/><o:GridRule RuleType="grtClearCell"/></c:Rules>
      </o:TableSetting></c:TableSettings>
    </o:GridSetting>)");
  // The reader starts from the format's defaults, not from the constructor's initial values. A new
  // setting holds FixedCols 1, left margin 2 and a non-empty label, yet the absent elements read
  // as 0, 0 and empty.
  EXPECT_EQ(Setting->GetFixedCols(), 0);
  EXPECT_EQ(Setting->GetLeftMargin(), 0);
  EXPECT_EQ(Setting->GetInvalidValueLabel(), "");
  EXPECT_EQ(Setting->GetGridLineWidth(), 1);
  EXPECT_EQ(Setting->GetGridColor(), VelaDBWindowColor);
  // This title row has no RowHeight, so it reads as 0, not the 20 a new row starts with.
  EXPECT_EQ(Setting->TitleRows().Items(0)->GetRowHeight(), 0);
  EXPECT_EQ(Setting->ColSettings().Items(0)->GetDisplayWidth(), 0);
  TVelaDBTableSetting* B = Band(0);
  // A band without IsTree reads as no tree, although a new band starts as one.
  EXPECT_FALSE(B->GetIsTree());
  EXPECT_EQ(B->GetDefRowHeight(), 0);
  // A rule without Enable is disabled; a merge rule without MergeExpr reads.
  EXPECT_FALSE(B->Rules().Items(0)->GetEnable());
  EXPECT_EQ(static_cast<TVelaDBMergeRule*>(B->Rules().Items(0))->GetMergeExpr(), "");
  EXPECT_EQ(static_cast<TVelaDBFontRule*>(B->Rules().Items(1))->GetFontSize(), 0);
  EXPECT_EQ(static_cast<TVelaDBFontRule*>(B->Rules().Items(1))->GetFontName(), "");
  // A clear-cell rule without AllowClear reads as allowing it. For this rule the format's default
  // is true.
  EXPECT_TRUE(static_cast<TVelaDBClearCellRule*>(B->Rules().Items(2))->GetAllowClear());
  // The merge rule is disabled because it has no Enable, and the kind index holds enabled rules
  // only, so it is empty.
  EXPECT_TRUE(B->Rules().KindIndex(grtMerge).empty());
  // A cell of a fixed column without a format is centred only in fixed
  // columns; FixedCols is 0 here.
  EXPECT_EQ(Field(0, 1)->GetCellFormat().GetHorzAlignment(), 0);
}

TEST_F(GridSettingTest, CellFormatDefaultsFollowTheCellsColumn) {
  struct {
    const char* Attrs;  // of the field setting's o:CellFormat, or null for none
    int Col;
    int Horz;
  } const Cases[] = {
      {nullptr, 0, 3},              // fixed column, no format: centred
      {nullptr, 1, 0},              //
      {"", 0, 3},                   // a format without HorzAlignment takes the column's default
      {"", 1, 0},                   //
      {R"(HorzAlignment="1")", 0, 1},
  };
  for (const auto& C : Cases) {
    // Builds one FieldSetting in column C.Col and adds a CellFormat only when Attrs is not null.
    // For example, Col 1 with Attrs "" gives `<o:FieldSetting Index="1" ExtData="e"><o:CellFormat
    // /></o:FieldSetting>`.
    std::string Cell = std::string("<o:FieldSetting Index=\"") + std::to_string(C.Col) + "\" ExtData=\"e\">" +
                       (C.Attrs ? std::string("<o:CellFormat ") + C.Attrs + "/>" : "") + "</o:FieldSetting>";
    // Each case reads into a fresh setting, so no case sees the cells of another.
    TVelaDBGridSetting S(nullptr);
    // FixedCols 1 over two columns makes column 0 the only fixed one. That is where the default
    // alignment becomes 3.
    ReadXML("<o:GridSetting Version=\"2.2.6\"><a:FixedCols>1</a:FixedCols><c:ColSettings><o:ColSetting/><o:ColSetting/>"
            "</c:ColSettings><c:TableSettings><o:TableSetting><c:FieldSettings>" + Cell +
            "</c:FieldSettings></o:TableSetting></c:TableSettings></o:GridSetting>", &S);
    EXPECT_EQ(S.TableSettings().Items(0)->FieldSettings().Items(C.Col)->GetCellFormat().GetHorzAlignment(), C.Horz)
        << Cell;
  }
}

TEST_F(GridSettingTest, CellIdentityEqualToTheTitleTextIsNotWritten) {
  Shape(2, {});
  Setting->TableSettings().Add(-1);
  Setting->TitleRows().Items(0)->Cells(1)->SetCaption("Qty");
  // "QTY" matches the caption "Qty" when case is ignored, so CellIdentity is dropped. With nothing
  // else non-default, the band writes no field setting at all.
  Field(0, 1)->SetCellIdentity("QTY");
  EXPECT_EQ(WriteXML().find("o:FieldSetting"), std::string::npos);
  Field(0, 1)->SetCellIdentity("Qty2");
  EXPECT_NE(WriteXML().find("CellIdentity=\"Qty2\""), std::string::npos);
}

TEST_F(GridSettingTest, RootSelectionAndItsErrors) {
  // A GridSettings collection root selects its first GridSetting. The second is never read, so its
  // Description does not win.
  ReadXML(R"(<c:GridSettings><o:GridSetting Version="2.2.6" Description="first"/><o:GridSetting Description="second"/></c:GridSettings>)");
  EXPECT_EQ(Setting->GetDescription(), "first");
  // When both Name and Description are present, Name supplies the description.
  ReadXML(R"(<o:GridSetting Version="2.2.6" Description="d" Name="n"/>)");
  EXPECT_EQ(Setting->GetDescription(), "n");

  struct {
    const char* Text;
    const char* Message;
  } const Cases[] = {
      {"<o:Other/>", "配置文件非法"},
      {"<c:GridSettings><o:Other/></c:GridSettings>", "配置文件非法"},
      {"<c:GridSettings/>", "配置文件非法"},
      {R"(<o:GridSetting Version="1.2.3.4"/>)", "非法版本号[1.2.3.4]，版本号范围必须为[0,255]，且不允许带Build号"},
  };
  // A fresh setting per case, so a refused text cannot leave state behind for the next case.
  for (const auto& C : Cases) {
    TVelaDBGridSetting S(nullptr);
    EXPECT_EQ(ErrorMessage<EVelaException>([&] { ReadXML(C.Text, &S); }), C.Message) << C.Text;
  }
  // A document with no root node is refused with its own message.
  EXPECT_EQ(ErrorMessage<EVelaException>([&] { TVelaDBGridSettingXMLReader::ReadFromXML(NewXMLDocument(true, true), Setting); }),
            "XML节点不能为空");
  EXPECT_EQ(ErrorMessage<EVelaException>([&] { TVelaDBGridSettingXMLReader::LoadFromFile("/no/such.Kelp", Setting); }),
            "文件/no/such.Kelp不存在");
}

TEST_F(GridSettingTest, FileInputOutsideTheModelIsRefusedBeforeTheModelChanges) {
  // Two columns make 0 and 1 the only valid cell indexes. Every body below reaches past them in
  // some way, or names an unknown rule kind.
  const std::string Head = R"(<o:GridSetting Version="2.2.6"><c:ColSettings><o:ColSetting/><o:ColSetting/></c:ColSettings>)";
  struct {
    const char* Body;
    const char* Message;
  } const Cases[] = {
      {R"(<c:TitleRows><o:TitleRow><c:TitleCells><o:TitleCell Index="2"/></c:TitleCells></o:TitleRow></c:TitleRows>)",
       "配置文件非法[o:TitleCell Index=2]"},
      {R"(<c:TitleRows><o:TitleRow><c:TitleCells><o:TitleCell Index="-1"/></c:TitleCells></o:TitleRow></c:TitleRows>)",
       "配置文件非法[o:TitleCell Index=-1]"},
      {R"(<c:FilterRows><o:FilterRow><c:FilterCells><o:FilterCell Index="7"/></c:FilterCells></o:FilterRow></c:FilterRows>)",
       "配置文件非法[o:FilterCell Index=7]"},
      {R"(<c:TableSettings><o:TableSetting><c:FieldSettings><o:FieldSetting Index="99999999999"/></c:FieldSettings></o:TableSetting></c:TableSettings>)",
       nullptr},
      {R"(<c:TableSettings><o:TableSetting><c:TotalRows><o:TotalRow><c:FieldSettings><o:FieldSetting Index="2"/></c:FieldSettings></o:TotalRow></c:TotalRows></o:TableSetting></c:TableSettings>)",
       "配置文件非法[o:FieldSetting Index=2]"},
      {R"(<c:TableSettings><o:TableSetting><c:Rules><o:GridRule RuleType="grtBogus"/></c:Rules></o:TableSetting></c:TableSettings>)",
       "配置文件非法[o:GridRule RuleType=grtBogus]"},
      {R"(<c:TableSettings><o:TableSetting><c:Rules><o:GridRule RuleType=" "/></c:Rules></o:TableSetting></c:TableSettings>)",
       "配置文件非法[o:GridRule RuleType= ]"},
      {R"(<c:TableSettings><o:TableSetting><c:Rules><o:GridRule/></c:Rules></o:TableSetting></c:TableSettings>)",
       "配置文件非法[o:GridRule RuleType=]"},
      {R"(<c:TableSettings><o:TableSetting><c:Rules><o:GridRule RuleType="20"/></c:Rules></o:TableSetting></c:TableSettings>)",
       "配置文件非法[o:GridRule RuleType=20]"},
  };
  for (const auto& C : Cases) {
    TVelaDBGridSetting S(nullptr);
    const std::string Msg = ErrorMessage<EVelaException>([&] { ReadXML(Head + C.Body + "</o:GridSetting>", &S); });
    // A null Message means that only the prefix is compared. rfind with start 0 returns 0 exactly
    // when Msg begins with it.
    if (C.Message)
      EXPECT_EQ(Msg, C.Message) << C.Body;
    else
      EXPECT_EQ(Msg.rfind("配置文件非法[o:FieldSetting Index=", 0), 0u) << Msg;
  }
  // A column's fit kind: unknown or blank.
  for (const char* Wrap : {"cstNone", "", "9"}) {
    // Each fit kind is tried against a fresh setting, because the count check below needs a
    // setting that held no columns.
    TVelaDBGridSetting S(nullptr);
    EXPECT_EQ(ErrorMessage<EVelaException>([&] {
                ReadXML(std::string(R"(<o:GridSetting Version="2.2.6"><c:ColSettings><o:ColSetting AutoWrapType=")") +
                            Wrap + R"("/></c:ColSettings></o:GridSetting>)",
                        &S);
              }),
              std::string("配置文件非法[o:ColSetting AutoWrapType=") + Wrap + "]");
    // The refused column is not kept, and neither are any columns before it: the collection stays
    // empty.
    EXPECT_EQ(S.ColSettings().Count(), 0);
  }
  // A rule kind may be its ordinal.
  ReadXML(Head + R"(<c:TableSettings><o:TableSetting><c:Rules><o:GridRule RuleType="12"/></c:Rules></o:TableSetting></c:TableSettings></o:GridSetting>)");
  // RuleType may be an ordinal in kind order, and 12 is grtMerge. The ordinal 20, refused above,
  // lies past the twenty kinds 0 to 19.
  EXPECT_EQ(Band(0)->Rules().Items(0)->GetRuleType(), grtMerge);
}

TEST_F(GridSettingTest, TitleCellsLandByIndexAcrossSeveralRows) {
  // Three columns and two title rows. Row 0 states only cell 2. Row 1 states cell 1 and then a
  // cell without Index. The three filter rows carry heights 1, 2 and 3 so that their order can be
  // checked.
  ReadXML(R"(<o:GridSetting Version="2.2.6"><c:ColSettings><o:ColSetting/><o:ColSetting/><o:ColSetting/></c:ColSettings>
    <c:TitleRows>
      <o:TitleRow><c:TitleCells><o:TitleCell Index="2" Caption="C"/></c:TitleCells></o:TitleRow>
      <o:TitleRow><c:TitleCells><o:TitleCell Index="1" Caption="B"/><o:TitleCell Caption="A"/></c:TitleCells></o:TitleRow>
    </c:TitleRows>
    <c:FilterRows><o:FilterRow><a:RowHeight>1</a:RowHeight></o:FilterRow><o:FilterRow><a:RowHeight>2</a:RowHeight></o:FilterRow><o:FilterRow><a:RowHeight>3</a:RowHeight></o:FilterRow></c:FilterRows>
    </o:GridSetting>)");
  // Reads a title caption by row and column. Cells that were not stated read as empty.
  auto Caption = [&](int R, int C) { return Setting->TitleRows().Items(R)->Cells(C)->GetCaption(); };
  EXPECT_EQ(Caption(0, 2), "C");
  EXPECT_EQ(Caption(0, 0), "");
  EXPECT_EQ(Caption(1, 1), "B");
  EXPECT_EQ(Caption(1, 0), "A");  // a missing Index is 0
  // Filter rows keep file order: row R holds height R + 1.
  for (int R = 0; R < 3; ++R) EXPECT_EQ(Setting->FilterRows().Items(R)->GetRowHeight(), R + 1);
}

namespace {

// One old-version case: the root's Version, or none, the text inside the root, and the checks to
// run on the read model. The same checks run again after a rewrite.
struct TOldCase {
  const char* Version;  // nullptr: no Version attribute
  const char* Body;
  std::function<void(TVelaDBGridSetting&)> Check;
};

// For example, Version "1.0.5" with body B gives `<o:GridSetting
// Version="1.0.5">B</o:GridSetting>`. A null Version writes the root without the attribute.
std::string OldText(const TOldCase& C) {
  std::string S = "<o:GridSetting";
  if (C.Version) S += std::string(" Version=\"") + C.Version + "\"";
  return S + ">" + C.Body + "</o:GridSetting>";
}

// One column in the old element form, shown.
const char* const OldColumn = "<c:ColSettings><o:ColSetting><a:Visible>True</a:Visible></o:ColSetting></c:ColSettings>";

// Maps an option bit number to the getter the old-version cases check. Only bits 15, 18, 20 and 21
// are mapped; any other bit reads false.
bool Opt(TVelaDBGridSetting& S, int Bit) {
  switch (Bit) {
    case 15: return S.GetShowFixedRow();
    case 18: return S.GetAllow3DStyle();
    case 20: return S.GetBorderStyle();
    case 21: return S.GetUseBlendColor();
  }
  return false;
}

}  // namespace

TEST_F(GridSettingTest, EveryOldVersionRuleReadsAndWritesBackAsTheCurrentFormat) {
  const std::vector<TOldCase> Cases = {
      {"1.0.3",
       R"(<a:Options>1029</a:Options><a:FixedColWidth>30</a:FixedColWidth>
          <c:ColSettings><o:ColSetting><a:DisplayWidth>50</a:DisplayWidth><a:Visible>True</a:Visible></o:ColSetting></c:ColSettings>
          <c:TableSettings><o:TableSetting><c:FieldSettings><o:FieldSetting><a:EditFieldName>code</a:EditFieldName></o:FieldSetting></c:FieldSettings></o:TableSetting></c:TableSettings>)",
       [](TVelaDBGridSetting& S) {
         EXPECT_TRUE(S.GetShowAsTree());
         EXPECT_TRUE(S.GetEditing());
         EXPECT_FALSE(S.GetVertLine());
         EXPECT_TRUE(S.GetRangeSelect());
         EXPECT_FALSE(S.GetColSizing());
         // One column is stated, but the model has two. FixedColWidth 30 adds a column 0 of width
         // 30 with the suit-column-width fit, and the stated column of width 50 moves to index 1.
         ASSERT_EQ(S.ColSettings().Count(), 2);
         EXPECT_EQ(S.ColSettings().Items(0)->GetDisplayWidth(), 30);
         EXPECT_EQ(S.ColSettings().Items(0)->GetAutoWrapType(), cstSuitColWidth);
         EXPECT_EQ(S.ColSettings().Items(1)->GetDisplayWidth(), 50);
         auto* B = S.TableSettings().Items(0);
         // A field 0 showing the row number is added in front, so the stated field shifts to index
         // 1.
         EXPECT_EQ(B->FieldSettings().Items(0)->GetDisplayExpr(), "=@RowNo");
         EXPECT_EQ(B->FieldSettings().Items(1)->GetEditFieldName(), "code");
       }},
      {nullptr, OldColumn,
       [](TVelaDBGridSetting& S) {
         // A text without Version is read by the oldest rules. The one stated column again gains a
         // column 0 in front, here of width 20.
         ASSERT_EQ(S.ColSettings().Count(), 2);
         EXPECT_EQ(S.ColSettings().Items(0)->GetDisplayWidth(), 20);
       }},
      {"1.0.5",
       R"(<c:ColSettings><o:ColSetting><a:Visible>True</a:Visible></o:ColSetting></c:ColSettings>
          <c:TitleRows><o:TitleRow><c:TitleCells><o:TitleCell><o:CellFormat><a:LeftLineWidth>3</a:LeftLineWidth><a:FontSize>12</a:FontSize></o:CellFormat></o:TitleCell></c:TitleCells></o:TitleRow></c:TitleRows>)",
       [](TVelaDBGridSetting& S) {
         const TVelaDBCellFormat& F = S.TitleRows().Items(0)->Cells(0)->GetCellFormat();
         // LeftLineWidth 3 is dropped to 0 under 1.0.5, while FontSize from the same format is
         // kept.
         EXPECT_EQ(F.GetLeftLineWidth(), 0);
         EXPECT_EQ(F.GetFontSize(), 12);
       }},
      {"1.0.6",
       R"(<c:ColSettings><o:ColSetting><a:Visible>True</a:Visible></o:ColSetting><o:ColSetting><a:Visible>True</a:Visible></o:ColSetting></c:ColSettings>
          <c:TableSettings><o:TableSetting><c:FieldSettings><o:FieldSetting/><o:FieldSetting><a:DisplayExpr>qty * 2</a:DisplayExpr></o:FieldSetting></c:FieldSettings></o:TableSetting></c:TableSettings>)",
       [](TVelaDBGridSetting& S) {
         // A non-empty DisplayExpr gains a leading '=', so "qty * 2" becomes "=qty * 2". An empty
         // one stays empty.
         EXPECT_EQ(S.TableSettings().Items(0)->FieldSettings().Items(1)->GetDisplayExpr(), "=qty * 2");
         EXPECT_EQ(S.TableSettings().Items(0)->FieldSettings().Items(0)->GetDisplayExpr(), "");
       }},
      {"1.0.7",
       R"(<a:Options>0</a:Options><c:ColSettings><o:ColSetting/><o:ColSetting><a:Visible>True</a:Visible><a:Expr>1 &gt; 0</a:Expr></o:ColSetting></c:ColSettings>)",
       [](TVelaDBGridSetting& S) {
         // Under 1.0.7 a column without a Visible element becomes hidden through "=False". The
         // Expr element becomes the visible condition, with its entity decoded.
         EXPECT_EQ(S.ColSettings().Items(0)->GetVisibleCondition(), "=False");
         EXPECT_EQ(S.ColSettings().Items(1)->GetVisibleCondition(), "1 > 0");
         // Options 0 still yields bit 15 on for this version.
         EXPECT_TRUE(Opt(S, 15));
       }},
      {"1.0.10",
       R"(<c:ColSettings><o:ColSetting><a:VisibleCondition>a</a:VisibleCondition><a:Expr>b</a:Expr></o:ColSetting></c:ColSettings>)",
       [](TVelaDBGridSetting& S) { EXPECT_EQ(S.ColSettings().Items(0)->GetVisibleCondition(), "b"); }},
      {"1.0.11",
       R"(<c:TableSettings><o:TableSetting><c:Rules><o:GridRule RuleType="grtRejectDelete"><a:Enable>True</a:Enable><a:RejectDeleteCondition>ID &gt; 1</a:RejectDeleteCondition></o:GridRule></c:Rules></o:TableSetting></c:TableSettings>)",
       [](TVelaDBGridSetting& S) {
         auto* R = S.TableSettings().Items(0)->Rules().Items(0);
         // The old RejectDeleteCondition becomes the rule's record condition, and the Enable
         // element is honoured.
         EXPECT_EQ(R->GetRecordCondition(), "ID > 1");
         EXPECT_TRUE(R->GetEnable());
       }},
      {"1.0.12",
       R"(<c:TableSettings><o:TableSetting><c:Rules><o:GridRule RuleType="grtMerge"><a:MergeID>5</a:MergeID></o:GridRule></c:Rules></o:TableSetting></c:TableSettings>)",
       [](TVelaDBGridSetting& S) {
         // The old numeric MergeID 5 becomes the merge expression text "5".
         EXPECT_EQ(static_cast<TVelaDBMergeRule*>(S.TableSettings().Items(0)->Rules().Items(0))->GetMergeExpr(), "5");
       }},
      {"1.0.16", "<a:Options>0</a:Options>",
       [](TVelaDBGridSetting& S) {
         // Under 1.0.16 Options 0 turns bit 18 on and leaves bit 15 off, so the 1.0.7 rule that
         // set bit 15 does not apply here.
         EXPECT_TRUE(Opt(S, 18));
         EXPECT_FALSE(Opt(S, 15));
       }},
      {"1.0.17",
       R"(<c:ColSettings><o:ColSetting/></c:ColSettings>
          <c:TitleRows><o:TitleRow><c:TitleCells><o:TitleCell><o:CellFormat><a:IsBold>True</a:IsBold><a:IsUnderLine>True</a:IsUnderLine><a:FontStyle>2</a:FontStyle></o:CellFormat></o:TitleCell></c:TitleCells></o:TitleRow></c:TitleRows>
          <c:TableSettings><o:TableSetting><a:DefHeaderRowHeight>25</a:DefHeaderRowHeight>
            <c:HeaderRows><c:HeaderRowFieldSettings><a:RowHeight>40</a:RowHeight></c:HeaderRowFieldSettings></c:HeaderRows>
            <c:TotalRows><c:TotalRowFieldSettings><a:RowHeight>40</a:RowHeight></c:TotalRowFieldSettings></c:TotalRows>
          </o:TableSetting></c:TableSettings>)",
       [](TVelaDBGridSetting& S) {
         // IsBold and IsUnderLine are folded into the stated FontStyle, turning 2 into 5.
         EXPECT_EQ(S.TitleRows().Items(0)->Cells(0)->GetCellFormat().GetFontStyle(), 5);
         // DefHeaderRowHeight 25 replaces the header row's own 40. The total row's 40 becomes 18.
         EXPECT_EQ(S.TableSettings().Items(0)->HeaderRows(0)->GetRowHeight(), 25);
         EXPECT_EQ(S.TableSettings().Items(0)->TotalRows(0)->GetRowHeight(), 18);
       }},
      {"1.0.18",
       R"(<a:FixedCols>0</a:FixedCols><c:ColSettings><o:ColSetting><a:IsFixedCol>True</a:IsFixedCol></o:ColSetting><o:ColSetting/></c:ColSettings>)",
       [](TVelaDBGridSetting& S) { EXPECT_EQ(S.GetFixedCols(), 1); }},
      {"1.0.19",
       R"(<a:Options>0</a:Options><c:TableSettings><o:TableSetting><a:CustomDataSource>True</a:CustomDataSource><a:MasterViewName>M</a:MasterViewName><a:ParentKeyFieldName>pid</a:ParentKeyFieldName></o:TableSetting></c:TableSettings>)",
       [](TVelaDBGridSetting& S) {
         auto* B = S.TableSettings().Items(0);
         // The band's CustomDataSource, MasterViewName and ParentKeyFieldName are all dropped by
         // the 1.0.19 rule.
         EXPECT_FALSE(B->GetCustomDataSource());
         EXPECT_EQ(B->GetMasterViewName(), "");
         EXPECT_EQ(B->GetParentKeyFieldName(), "");
         // Options 0 under 1.0.19 gives bit 20 on and bit 18 off.
         EXPECT_TRUE(Opt(S, 20));
         EXPECT_FALSE(Opt(S, 18));
       }},
      {"2.0.1", "<a:Options>0</a:Options>",
       [](TVelaDBGridSetting& S) {
         // Under 2.0.1 the same Options 0 gives bit 21 on and bit 20 off.
         EXPECT_TRUE(Opt(S, 21));
         EXPECT_FALSE(Opt(S, 20));
       }},
      {"2.0.2",
       R"(<c:ColSettings><o:ColSetting/></c:ColSettings><c:TitleRows><o:TitleRow><c:TitleCells><o:TitleCell><o:CellFormat><a:BackColor>16777215</a:BackColor></o:CellFormat></o:TitleCell></c:TitleCells></o:TitleRow></c:TitleRows>)",
       [](TVelaDBGridSetting& S) {
         // The stated BackColor 16777215 is read as VelaDBWindowColor.
         EXPECT_EQ(S.TitleRows().Items(0)->Cells(0)->GetCellFormat().GetBackColor(), VelaDBWindowColor);
       }},
      {"2.1.1",
       R"(<a:CellHorzMargin>4</a:CellHorzMargin><a:CellVertMargin>1</a:CellVertMargin><c:ColSettings><o:ColSetting/></c:ColSettings>
          <c:TitleRows><o:TitleRow><c:TitleCells><o:TitleCell><o:CellFormat><a:VertMargin>6</a:VertMargin></o:CellFormat></o:TitleCell></c:TitleCells></o:TitleRow></c:TitleRows>
          <c:TableSettings><o:TableSetting><c:Rules><o:GridRule RuleType="grtMargin"><a:HorzMargin>7</a:HorzMargin></o:GridRule></c:Rules></o:TableSetting></c:TableSettings>)",
       [](TVelaDBGridSetting& S) {
         // CellHorzMargin 4 fills both the left and right margins. CellVertMargin 1 is checked
         // only as the bottom margin.
         EXPECT_EQ(S.GetLeftMargin(), 4);
         EXPECT_EQ(S.GetRightMargin(), 4);
         EXPECT_EQ(S.GetBottomMargin(), 1);
         const TVelaDBCellFormat& F = S.TitleRows().Items(0)->Cells(0)->GetCellFormat();
         // A cell's VertMargin 6 fills top and bottom. Its left margin 2 is not in the text.
         EXPECT_EQ(F.GetTopMargin(), 6);
         EXPECT_EQ(F.GetBottomMargin(), 6);
         EXPECT_EQ(F.GetLeftMargin(), 2);
         auto* M = static_cast<TVelaDBMarginRule*>(S.TableSettings().Items(0)->Rules().Items(0));
         // The margin rule's HorzMargin 7 fills left and right. Its top margin stays 0.
         EXPECT_EQ(M->GetLeftMargin(), 7);
         EXPECT_EQ(M->GetRightMargin(), 7);
         EXPECT_EQ(M->GetTopMargin(), 0);
       }},
      {"2.2.1",
       R"(<c:ColSettings><o:ColSetting/><o:ColSetting/><o:ColSetting/></c:ColSettings>
          <c:TitleRows><o:TitleRow><c:TitleCells><o:TitleCell/><o:TitleCell Index="0"><a:Caption>B</a:Caption></o:TitleCell></c:TitleCells></o:TitleRow></c:TitleRows>
          <c:TableSettings><o:TableSetting>
            <c:FieldSettings><o:FieldSetting/><o:FieldSetting/><o:FieldSetting><a:EditFieldName>qty</a:EditFieldName></o:FieldSetting></c:FieldSettings>
            <c:TotalRows><c:TotalRowFieldSettings><a:RowHeight>30</a:RowHeight><o:TotalRowFieldSetting/><o:TotalRowFieldSetting><a:Value>=1</a:Value></o:TotalRowFieldSetting></c:TotalRowFieldSettings></c:TotalRows>
          </o:TableSetting></c:TableSettings>)",
       [](TVelaDBGridSetting& S) {
         // Under 2.2.1 title cells land by order, not by Index. The second cell lands at 1
         // although it states Index="0".
         EXPECT_EQ(S.TitleRows().Items(0)->Cells(1)->GetCaption(), "B");
         auto* B = S.TableSettings().Items(0);
         // Field settings also land by order, so the third element becomes field 2.
         EXPECT_EQ(B->FieldSettings().Items(2)->GetEditFieldName(), "qty");
         // The old c:TotalRowFieldSettings form gives one total row whose cells are
         // o:TotalRowFieldSetting elements taken in order.
         EXPECT_EQ(B->TotalRows(0)->GetRowHeight(), 30);
         EXPECT_EQ(B->TotalRows(0)->Cells(1)->GetValue(), "=1");
       }},
      {"2.2.2",
       R"(<c:ColSettings><o:ColSetting><a:DisplayWidth>33</a:DisplayWidth><a:AutoWrapType>2</a:AutoWrapType><a:Identity>I</a:Identity></o:ColSetting><o:ColSetting/></c:ColSettings>
          <c:ExtPropDefs><o:ExtPropDef><a:Code>K</a:Code><a:Value>V</a:Value></o:ExtPropDef></c:ExtPropDefs>
          <c:TitleRows><o:TitleRow><c:TitleCells><o:TitleCell Index="1"><a:Caption>T</a:Caption><a:MergeID>4</a:MergeID></o:TitleCell></c:TitleCells></o:TitleRow></c:TitleRows>
          <c:TableSettings><o:TableSetting>
            <c:FieldSettings><o:FieldSetting Index="1" EditorName="ignored"><a:EditFieldName>code</a:EditFieldName><a:EditTextIsDisplayText>False</a:EditTextIsDisplayText><a:CellIdentity>CI</a:CellIdentity></o:FieldSetting></c:FieldSettings>
            <c:Rules><o:GridRule RuleType="grtFont" Name="attr"><a:RuleName>R</a:RuleName><a:Enable>True</a:Enable></o:GridRule></c:Rules>
            <c:HeaderRows><o:HeaderRow><c:FieldSettings><o:FieldSetting Index="1"><a:Value>H</a:Value></o:FieldSetting></c:FieldSettings></o:HeaderRow></c:HeaderRows>
          </o:TableSetting></c:TableSettings>)",
       [](TVelaDBGridSetting& S) {
         auto* C = S.ColSettings().Items(0);
         EXPECT_EQ(C->GetDisplayWidth(), 33);
         // Under 2.2.2 values are read from child elements, and the numeric AutoWrapType 2 maps to
         // cstSuitColWidth.
         EXPECT_EQ(C->GetAutoWrapType(), cstSuitColWidth);
         EXPECT_EQ(C->GetIdentity(), "I");
         EXPECT_EQ(S.GetExtPropDefs()->GetItems(0)->GetValue(), "V");
         EXPECT_EQ(S.TitleRows().Items(0)->Cells(1)->GetCaption(), "T");
         EXPECT_EQ(S.TitleRows().Items(0)->Cells(1)->GetMergeID(), 4);
         auto* B = S.TableSettings().Items(0);
         auto* F = B->FieldSettings().Items(1);
         EXPECT_EQ(F->GetEditFieldName(), "code");
         EXPECT_FALSE(F->GetEditTextIsDisplayText());
         // The EditorName attribute is not read in this version, so the editor stays empty.
         EXPECT_EQ(F->GetEditorName(), "");
         EXPECT_EQ(F->GetStoredCellIdentity(), "CI");
         // The RuleName element supplies the name, not the Name attribute ("attr").
         EXPECT_EQ(B->Rules().Items(0)->GetName(), "R");
         EXPECT_TRUE(B->Rules().Items(0)->GetEnable());
         EXPECT_EQ(B->HeaderRows(0)->Cells(1)->GetValue(), "H");
       }},
  };
  for (const TOldCase& C : Cases) {
    // Labels each failure with the case's version, since every case runs through the same lines.
    SCOPED_TRACE(C.Version ? C.Version : "no version");
    TVelaDBGridSetting S(nullptr);
    ReadXML(OldText(C), &S);
    C.Check(S);
    // Written again, the setting is in the current format and reads back
    // to the same model.
    Ref<IXMLDocument> Doc = NewXMLDocument(true, true);
    TVelaDBGridSettingXMLWriter::WriteToXML(Doc, &S);
    const std::string Current = Doc->GetXML();
    // Whatever version was read, the writer always stamps the current one.
    EXPECT_NE(Current.find("Version=\"2.2.6\""), std::string::npos);
    TVelaDBGridSetting Again(nullptr);
    ReadXML(Current, &Again);
    C.Check(Again);
    // The rewritten text must read back to the same stream form, so no old-version value is lost
    // or altered on the way.
    EXPECT_EQ(StreamForm(&Again), StreamForm(&S));
  }
}

TEST_F(GridSettingTest, DamagedFilesFailWithThePlatformsExceptionOnly) {
  const std::string Golden = CrLf(RichSettingXML);
  TTempDir Dir;
  const std::string File = Dir / "x.Kelp";
  // A fixed seed, so every run makes the same 400 mutations and a failure names a reproducible
  // mutation number.
  std::mt19937 Random(29);
  int Refused = 0;
  for (int I = 0; I < 400; ++I) {
    std::string Bytes = Golden;
    // Every fourth mutation truncates the text to Random() % size bytes. That can be 0, leaving an
    // empty file.
    if (I % 4 == 0) {
      Bytes.resize(size_t(Random()) % Bytes.size());
    } else {
      // The others overwrite 1 + I % 5 bytes, so I = 1 changes 2 bytes and I = 5 changes 1.
      // Positions may repeat.
      for (int K = 0; K < 1 + I % 5; ++K) {
        const char Pick[] = "<>\"&=/ 9-x\x01\xFF";
        // sizeof(Pick) - 1 excludes the literal's terminating NUL from the choices.
        Bytes[size_t(Random()) % Bytes.size()] = Pick[Random() % (sizeof(Pick) - 1)];
      }
    }
    WriteWholeFile(File, Bytes);
    TVelaDBGridSetting S(nullptr);
    try {
      TVelaDBGridSettingXMLReader::LoadFromFile(File, &S);
    } catch (const EVelaException&) {
      ++Refused;
    } catch (const std::exception& E) {
      ADD_FAILURE() << "mutation " << I << " raised a foreign exception: " << E.what();
    }
  }
  // More than 50 of the 400 must be refused. Mutations that still form a readable setting are
  // allowed to load.
  EXPECT_GT(Refused, 50);
}

// The fuzzer's find: a NUL byte in a header cell's value was read as it
// stood, written back before an entity as it stood, and read back without
// it, so the written setting did not read back to itself. XML has no NUL
// character: it is refused wherever it stands, from a file or a document,
// before the setting changes.
TEST_F(GridSettingTest, FuzzNulCharacterIsRefusedWhereverItStands) {
  using namespace std::string_literals;
  // Wraps a band's body in a complete document of two columns and one band.
  auto Text = [](const std::string& Band) {
    return "<?xml version=\"1.0\"?><o:GridSetting Version=\"2.2.6\"><c:ColSettings><o:ColSetting/>"
           "<o:ColSetting/></c:ColSettings><c:TableSettings><o:TableSetting>" +
           Band + "</o:TableSetting></c:TableSettings></o:GridSetting>";
  };
  struct {
    std::string Text;
    const char* Message;
  } const Cases[] = {
      {Text("<c:HeaderRows><o:HeaderRow><c:FieldSettings><o:FieldSetting Index=\"1\" Value=\"=@Leve=l'\0\0\"/>"
            "</c:FieldSettings></o:HeaderRow></c:HeaderRows>"s),
       "配置文件非法[o:FieldSetting Value含有NUL字符]"},
      {Text("<a:RefTableName>Bi&amp;l\0l</a:RefTableName>"s), "配置文件非法[a:RefTableName含有NUL字符]"},
  };
  TTempDir Dir;
  for (const auto& C : Cases) {
    // Guards the point of each case: the NUL must really reach the text.
    ASSERT_NE(C.Text.find('\0'), std::string::npos);
    // Marks the setting, so the check after both reads shows that neither refusal changed it.
    Setting->SetDescription("kept");
    EXPECT_EQ(ErrorMessage<EVelaException>([&] { ReadXML(C.Text); }), C.Message);
    // The same bytes are also read through the file path, which must give the same message.
    WriteWholeFile(Dir / "nul.Kelp", C.Text);
    EXPECT_EQ(ErrorMessage<EVelaException>(
                  [&] { TVelaDBGridSettingXMLReader::LoadFromFile(Dir / "nul.Kelp", Setting); }),
              C.Message);
    EXPECT_EQ(Setting->GetDescription(), "kept");
  }
}

namespace {

// Setting texts whose rows and bands each hold a cell for every column.
std::string Repeat(const std::string& Piece, int N) {
  // Returns Piece N times over, so Repeat("ab", 3) is "ababab". Zero or a negative N gives an
  // empty string.
  std::string S;
  S.reserve(Piece.size() * size_t(N));
  for (int I = 0; I < N; ++I) S += Piece;
  return S;
}
std::string Columns(int N) { return "<c:ColSettings>" + Repeat("<o:ColSetting/>", N) + "</c:ColSettings>"; }
// For example, SettingText("2.2.6", 2, "") gives `<o:GridSetting
// Version="2.2.6"><c:ColSettings><o:ColSetting/><o:ColSetting/></c:ColSettings></o:GridSetting>`.
std::string SettingText(const std::string& Version, int Cols, const std::string& Body) {
  return "<o:GridSetting Version=\"" + Version + "\">" + Columns(Cols) + Body + "</o:GridSetting>";
}

double SecondsOf(const std::function<void()>& Fn) {
  // The steady clock cannot jump with the wall clock, so the measured span is never negative.
  const auto Start = std::chrono::steady_clock::now();
  Fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

}  // namespace

// A short text of empty columns and empty rows asks for columns × rows
// cells: past what the text could describe it is refused before anything
// is built, whatever the kind of row, and the setting keeps what it held.
TEST_F(GridSettingTest, RowsTimesColumnsPastWhatTheTextHoldsAreRefusedFast) {
  // 400 columns by 400 rows asks for 160,000 cells, from texts of only a few kilobytes.
  const int N = 400;
  struct {
    const char* What;
    std::string Text;
  } const Cases[] = {
      {"title rows", SettingText("2.2.6", N, "<c:TitleRows>" + Repeat("<o:TitleRow/>", N) + "</c:TitleRows>")},
      {"filter rows", SettingText("2.2.6", N, "<c:FilterRows>" + Repeat("<o:FilterRow/>", N) + "</c:FilterRows>")},
      {"bands", SettingText("2.2.6", N, "<c:TableSettings>" + Repeat("<o:TableSetting/>", N) + "</c:TableSettings>")},
      {"header rows", SettingText("2.2.6", N,
                                  "<c:TableSettings><o:TableSetting><c:HeaderRows>" + Repeat("<o:HeaderRow/>", N - 1) +
                                      "</c:HeaderRows></o:TableSetting></c:TableSettings>")},
      {"old total rows", SettingText("2.2.1", N,
                                     "<c:TableSettings><o:TableSetting><c:TotalRows>" +
                                         Repeat("<c:TotalRowFieldSettings/>", N - 1) +
                                         "</c:TotalRows></o:TableSetting></c:TableSettings>")},
      {"rows of every kind", SettingText("2.2.6", N,
                                         "<c:TitleRows>" + Repeat("<o:TitleRow/>", N / 4) + "</c:TitleRows>" +
                                             "<c:FilterRows>" + Repeat("<o:FilterRow/>", N / 4) + "</c:FilterRows>" +
                                             "<c:TableSettings>" + Repeat("<o:TableSetting/>", N / 2) +
                                             "</c:TableSettings>")},
  };
  Setting->SetDescription("kept");
  // Remembers the shape before the reads, so the checks below can show each refused read left it
  // whole.
  const int Rows = Setting->TitleRows().Count(), Cols = Setting->ColSettings().Count();
  for (const auto& C : Cases) {
    std::string Msg;
    const double Seconds = SecondsOf([&] { Msg = ErrorMessage<EVelaException>([&] { ReadXML(C.Text); }); });
    // Every case counts 400 rows. Bands count one each, header and old total rows one each: 1 band
    // and 399 header rows make 400, as do 100 title, 100 filter and 200 band rows.
    EXPECT_EQ(Msg, "网格设置过大，不能读取：400列 × 400行的单元格超过文本所能容纳的数量") << C.What;
    // The refusal must come before building, so half a second is ample for any of these texts.
    EXPECT_LT(Seconds, 0.5) << C.What;
    EXPECT_EQ(Setting->GetDescription(), "kept") << C.What;
    EXPECT_EQ(Setting->TitleRows().Count(), Rows) << C.What;
    EXPECT_EQ(Setting->ColSettings().Count(), Cols) << C.What;
  }

  // The same through the enciphered file: 3000 × 3000 in about a kilobyte.
  TTempDir Dir;
  const std::string File = Dir / "huge.Kelp";
  Ref<IXMLDocument> Doc = NewXMLDocument(true, true);
  // 3000 columns and 3000 title rows make some 84 kB of plain text and 9,000,000 cells.
  Doc->SetXML(SettingText("2.2.6", 3000, "<c:TitleRows>" + Repeat("<o:TitleRow/>", 3000) + "</c:TitleRows>"));
  const std::string Key = VelaCipherKeyFromHex("5a19e3707b2c84d6f0a1963e28bd4c17");
  SaveXMLDocumentEnciphered(Doc, File, Key);
  // The enciphered file stays under 2000 bytes, far smaller than the plain text it holds.
  EXPECT_LT(ReadWholeFile(File).size(), 2000u);
  std::string Msg;
  const double Seconds = SecondsOf([&] {
    Msg = ErrorMessage<EVelaException>([&] { TVelaDBGridSettingXMLReader::LoadFromFile(File, Setting, Key); });
  });
  // From a file the message names the file and compares the cells against a fixed ceiling of
  // 163,840, rather than against what the text could hold.
  EXPECT_EQ(Msg, "网格设置文件[" + File + "]过大，不能读取：3000列 × 3000行的单元格超过上限163840个");
  EXPECT_LT(Seconds, 1.0);
}

// Past the default grid every cell must be paid for by bytes of text, not
// by elements or attributes, which cost only a few bytes each: padding that
// a count of nodes would take as payment for 160,000 cells (some 90 MB)
// buys none of them, however it is made.
TEST_F(GridSettingTest, CellsPastTheDefaultGridArePaidForByBytesNotByNodes) {
  const int N = 400;
  const std::string Rows = Repeat("<o:TitleRow/>", N);
  struct {
    const char* What;
    std::string Body;
  } const Cases[] = {
      {"empty elements", "<c:TitleRows>" + Rows + "</c:TitleRows>" + Repeat("<p/>", 46000)},
      {"attributes",
       "<c:TitleRows>" + Rows + "</c:TitleRows>" + Repeat("<p a=\"\" b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" g=\"\"/>", 6000)},
      {"one cell stated again and again", "<c:TitleRows><o:TitleRow><c:TitleCells>" + Repeat("<o:TitleCell/>", 46000) +
                                              "</c:TitleCells></o:TitleRow>" + Repeat("<o:TitleRow/>", N - 1) +
                                              "</c:TitleRows>"},
  };
  for (const auto& C : Cases) {
    // Under 800,000 bytes for 160,000 cells is under 5 bytes a cell. Padding of 46,000 `<p/>`
    // elements is 184,000 bytes, and 46,000 repeats of one title cell are 644,000.
    const std::string Text = SettingText("2.2.6", N, C.Body);
    ASSERT_LT(Text.size(), 800000u) << C.What;
    // Refused before the setting is touched, so before any cell is made.
    Setting->SetDescription("kept");
    EXPECT_EQ(ErrorMessage<EVelaException>([&] { ReadXML(Text); }),
              "网格设置过大，不能读取：400列 × 400行的单元格超过文本所能容纳的数量")
        << C.What;
    EXPECT_EQ(Setting->GetDescription(), "kept") << C.What;
  }
}

// Our writer leaves default cells out; past the default grid that would
// leave cells unpaid for, so there it states every cell, and what it writes
// reads back to itself, plain and enciphered, whatever the kind of row.
TEST_F(GridSettingTest, SettingsPastTheDefaultGridAreWrittenSoThatTheyReadBack) {
  // Two fixed columns, so the alignment checks below cover fixed and non-fixed cells.
  Setting->SetFixedCols(2);
  // Items(199) is used below, which holds because a new setting starts with no columns.
  for (int I = 0; I < 200; ++I) Setting->ColSettings().Add(-1);
  for (int I = 0; I < 40; ++I) Setting->TitleRows().Add(-1);
  for (int I = 0; I < 40; ++I) Setting->FilterRows().Add(-1);
  // 28 bands, each with one header row and one total row, so every kind of row grows the grid.
  for (int I = 0; I < 28; ++I) {
    TVelaDBTableSetting* B = Setting->TableSettings().Add(-1);
    B->AddHeaderRow(-1);
    B->AddTotalRow(-1);
  }
  // Cells of fixed columns whose format is default only elsewhere, and a few
  // that differ anyway.
  Setting->TitleRows().Items(7)->Cells(1)->SetCaption("编号");
  // Filter cell 0 and field 1 of band 5 lie in fixed columns. They are set to alignment 0, which
  // the reader would not assume there.
  Setting->FilterRows().Items(3)->Cells(0)->GetCellFormat().SetHorzAlignment(0);
  Band(5)->FieldSettings().Items(1)->GetCellFormat().SetHorzAlignment(0);
  Band(6)->FieldSettings().Items(150)->SetEditTextIsDisplayText(false);
  Band(27)->TotalRows(0)->Cells(199)->SetValue("合计");
  const std::string Text = WriteXML();

  // The copy is created with the fixture's Form as its owner.
  TVelaDBGridSetting* Copy = new TVelaDBGridSetting(Form.get());
  ReadXML(Text, Copy);
  EXPECT_EQ(Copy->TitleRows().Items(7)->Cells(1)->GetCaption(), "编号");
  auto Align = [](const TVelaDBCellFormat& F) { return F.GetHorzAlignment(); };
  // Columns 0 and 1 are fixed and column 2 is not. Each alignment must come back as written,
  // default or not.
  for (int C : {0, 1, 2}) {
    EXPECT_EQ(Align(Copy->FilterRows().Items(3)->Cells(C)->GetCellFormat()),
              Align(Setting->FilterRows().Items(3)->Cells(C)->GetCellFormat()));
    EXPECT_EQ(Align(Copy->TableSettings().Items(5)->FieldSettings().Items(C)->GetCellFormat()),
              Align(Setting->TableSettings().Items(5)->FieldSettings().Items(C)->GetCellFormat()));
  }
  EXPECT_EQ(Copy->TableSettings().Items(27)->TotalRows(0)->Cells(199)->GetValue(), "合计");
  Ref<IXMLDocument> Again = NewXMLDocument(true, true);
  TVelaDBGridSettingXMLWriter::WriteToXML(Again, Copy);
  // Writing the read copy again must give the same text, so the setting survives a full round
  // trip.
  EXPECT_EQ(Again->GetXML(), Text);

  TTempDir Dir;
  const std::string File = Dir / "large.Kelp";
  const std::string Key = VelaCipherKeyFromHex("5a19e3707b2c84d6f0a1963e28bd4c17");
  // The same setting is saved enciphered with the key, then loaded through the file path.
  TVelaDBGridSettingXMLWriter::SaveToFile(File, Setting, true, Key);
  TVelaDBGridSetting* FromFile = new TVelaDBGridSetting(Form.get());
  TVelaDBGridSettingXMLReader::LoadFromFile(File, FromFile, Key);
  EXPECT_EQ(FromFile->TableSettings().Count(), 28);
  EXPECT_EQ(FromFile->TableSettings().Items(27)->TotalRows(0)->Cells(199)->GetValue(), "合计");
  EXPECT_FALSE(FromFile->TableSettings().Items(6)->FieldSettings().Items(150)->GetEditTextIsDisplayText());

  // Below the default grid nothing changes: default cells stay out.
  Setting->TitleRows().Clear();
  Setting->FilterRows().Clear();
  // A default field setting in a non-fixed column, such as index 3, must not be written once the
  // grid is small again.
  EXPECT_EQ(WriteXML().find("<o:FieldSetting Index=\"3\"/>"), std::string::npos);
}

// Well past the largest grids made with it, a setting of empty rows and
// columns still reads; past that, cells the text gives carry their rows.
TEST_F(GridSettingTest, LargeSettingsWhoseTextCarriesThemRead) {
  // 180 by 180 is 32,400 empty cells, a size this text still carries.
  ReadXML(SettingText("2.2.6", 180, "<c:TitleRows>" + Repeat("<o:TitleRow/>", 180) + "</c:TitleRows>"));
  EXPECT_EQ(Setting->TitleRows().Count(), 180);
  // Every title row holds one cell per column, even when the text states none.
  EXPECT_EQ(Setting->TitleRows().Items(179)->Count(), 180);

  std::string Row = "<o:TitleRow><c:TitleCells>";
  // Captions at columns 0, 8, …, 368 give 47 cells a row, and 4,700 over 100 rows. These stated
  // cells carry the 37,000-cell grid.
  for (int I = 0; I < 370; I += 8) Row += "<o:TitleCell Index=\"" + std::to_string(I) + "\" Caption=\"c\"/>";
  Row += "</c:TitleCells></o:TitleRow>";
  ReadXML(SettingText("2.2.6", 370, "<c:TitleRows>" + Repeat(Row, 100) + "</c:TitleRows>"));
  EXPECT_EQ(Setting->TitleRows().Count(), 100);
  // 368 is the last stated index, since 376 passes the 370 columns.
  EXPECT_EQ(Setting->TitleRows().Items(99)->Cells(368)->GetCaption(), "c");
}

// The rules of a band are indexed by kind once the band is read, in file
// order and enabled ones only, whichever way the band is read; a long list
// reads in time linear in its length.
TEST_F(GridSettingTest, RulesAreIndexedByKindOnceReadAndInLinearTime) {
  auto RulesText = [](int N) {
    std::string Rules;
    for (int I = 0; I < N; ++I)
      Rules += std::string("<o:GridRule RuleType=\"") + (I % 3 == 0 ? "grtFont" : "grtReadonly") + "\" Name=\"r" +
               std::to_string(I) + "\"" + (I % 5 == 0 ? "" : " Enable=\"True\"") + "/>";
    return SettingText("2.2.6", 2, "<c:TableSettings><o:TableSetting><c:Rules>" + Rules +
                                       "</c:Rules></o:TableSetting></c:TableSettings>");
  };
  // Concatenates the names in the kind index in its order, each followed by a space.
  auto Names = [](const TVelaDBGridRules& Rules, TVelaGridRuleType Kind) {
    std::string S;
    for (TVelaDBGridRule* R : Rules.KindIndex(Kind)) S += R->GetName() + " ";
    return S;
  };
  ReadXML(RulesText(16));
  // Of 16 rules, font rules are r0, r3, r6, r9, r12 and r15. r0 and r15 fall on multiples of 5 and
  // are disabled. Read-only rules r5 and r10 are disabled for the same reason.
  const std::string Font = "r3 r6 r9 r12 ", Readonly = "r1 r2 r4 r7 r8 r11 r13 r14 ";
  EXPECT_EQ(Names(Band(0)->Rules(), grtFont), Font);
  EXPECT_EQ(Names(Band(0)->Rules(), grtReadonly), Readonly);
  // The stream form, as a copy of the setting reads it.
  TMemoryStream Stream;
  // The rules alone are written to a stream and rewound before reading. The copy's band must build
  // the same index from the stream form.
  Band(0)->Rules().WriteToStream(Stream);
  Stream.SetPosition(0);
  TVelaDBGridSetting Copy(nullptr);
  Copy.TableSettings().Add(-1)->Rules().ReadFromStream(Stream);
  EXPECT_EQ(Names(Copy.TableSettings().Items(0)->Rules(), grtFont), Font);
  EXPECT_EQ(Names(Copy.TableSettings().Items(0)->Rules(), grtReadonly), Readonly);
  // A read that fails half way leaves the rules read so far indexed.
  EXPECT_THROW(ReadXML(SettingText("2.2.6", 1,
                                   "<c:TableSettings><o:TableSetting><c:Rules><o:GridRule RuleType=\"grtFont\" "
                                   "Enable=\"True\"/><o:GridRule RuleType=\"grtMerge\"><a:MergeExpr> </a:MergeExpr>"
                                   "</o:GridRule></c:Rules></o:TableSetting></c:TableSettings>")),
               EVelaException);
  // The band read before the failure is kept, so its index can be checked.
  ASSERT_EQ(Setting->TableSettings().Count(), 1);
  // The font rule was read before the merge rule's blank expression failed, and it is already in
  // the index.
  EXPECT_EQ(Band(0)->Rules().KindIndex(grtFont).size(), 1u);

  // 20,000 rules, 0.7 MB of text: a few seconds at most under the
  // sanitizers where re-indexing on every addition took minutes.
  const std::string Big = RulesText(20000);
  EXPECT_GT(Big.size(), 700000u);
  const double Seconds = SecondsOf([&] { ReadXML(Big); });
  EXPECT_EQ(Band(0)->Rules().Count(), 20000);
  size_t Enabled = 0;
  // Multiples of 3 below 20,000 that are not multiples of 5: 6,667 minus 1,334, giving 5,333.
  for (int I = 0; I < 20000; I += 3) Enabled += I % 5 != 0;
  EXPECT_EQ(Band(0)->Rules().KindIndex(grtFont).size(), Enabled);
  // Fifteen seconds allows for slow builds. Time that grows faster than the list's length would
  // exceed it at 20,000 rules.
  EXPECT_LT(Seconds, 15.0);
}
