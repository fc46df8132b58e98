// Sub-model descriptions: the current XML form written, read and written
// again, and each older form read from small hand-written texts.
#include "Classes.h"
#include "DataModelFixture.h"
#include "VelaSubModelUtils.h"
#include "VelaUtils.h"

namespace {

// Unlike the cut tests, the expression engine comes straight from VelaDefaultKexEngine; no model
// is involved.
Ref<TVelaSubModelInfo> NewInfo() { return MakeRef<TVelaSubModelInfo>(VelaDefaultKexEngine()); }

// Loads the XML text into a new description and returns it, so each read starts from defaults.
Ref<TVelaSubModelInfo> Read(const std::string& Text) {
  auto I = NewInfo();
  I->LoadFromXMLText(Text);
  return I;
}

std::string Write(TVelaSubModelInfo* I) {
  std::string S;
  I->SaveToXMLText(S);
  return S;
}

// Joins the field names in order; the all-fields entry shows as "*".
std::string Names(const TVelaSubModelFieldInfos& F) {
  std::string S;
  for (int I = 0; I < F.GetCount(); ++I) S += (I ? "," : "") + F.GetItems(I)->GetFieldName();
  return S;
}

// Fills each part the writer handles: a parameter with a value and one without, pre and post SQL,
// one table with result name, filter, sort, master link, rule definitions and extension
// properties, and fields of several kinds.
Ref<TVelaSubModelInfo> FullDescription() {
  auto I = NewInfo();
  I->ID = "Copy1";
  I->Parameters.Add("Min", edtInteger)->Value->SetAsInteger(5);
  I->Parameters.Add("Name", edtString);
  auto* Pre = I->PreSQLInfos.Add();
  Pre->Description = "prepare";
  Pre->SQL = "update T set a = 1 where b < 2";
  I->PostSQLInfos.Add()->SQL = "select * from T";
  TVelaSubModelTableInfo* T = I->TableInfos.Add("BusinessDB", "FBFX:BQItem");
  T->SetResultTableName("Sub.Items");
  // The padded filter reads back trimmed, as "Qty > @Min".
  T->SetFilter(" Qty > @Min ");
  T->SortFieldNames.SetText("code, ID");
  T->FilterByMasterFieldNames.SetText("pid");
  T->CommandEnable = false;
  T->ExtPropDefs->SetAsString("PublicFlag=True");
  // The "*" entry is written as AllFields="True" on the field list rather than as a field of its
  // own.
  T->FieldInfos.Add("*");
  // Three new fields with the same settings are written as one element with FieldName "A;B;C" and
  // read back as three.
  for (const char* N : {"A", "B", "C"}) {
    TVelaSubModelFieldInfo* F = T->FieldInfos.Add(N);
    F->IsNewField = true;
    F->FieldKind = fkNormalData;
    F->DisplayName = "same";
  }
  // A source field that overrides only its Expression; the round trip must keep that list exactly.
  TVelaSubModelFieldInfo* Source = T->FieldInfos.Add("Qty");
  Source->UsePropNames.Add("Expression");
  TVelaSubModelFieldInfo* Long = T->FieldInfos.Add("Num");
  Long->IsNewField = true;
  Long->DataType = dtLongInt;
  Long->LookupKind = lkList;
  // The line break inside the lookup list must survive the XML round trip.
  Long->LookupList = "a\nb";
  T->InsertRuleDefs.Add()->Name = "NoInsert";
  // Add returns the base rule definition type, so the cast is what reaches the read-only rule's
  // FieldConstraint.
  auto* Ro = static_cast<TVelaSubModelReadonlyRuleDef*>(T->ReadonlyRuleDefs.Add());
  Ro->Constraint = "Qty > 1";
  Ro->FieldConstraint = "Qty";
  // ForceForeignKey belongs to the table list, not to any one table.
  I->TableInfos.ForceForeignKey = true;
  I->ExtPropDefs->Add()->SetAsString("Kind=Copy");
  return I;
}

TEST(SubModelInfo, WrittenReadAndWrittenAgainIsTheSameText) {
  auto I = FullDescription();
  const std::string First = Write(I.get());
  auto Back = Read(First);
  // Equal texts mean the reader loses nothing the writer puts out, and a second write adds
  // nothing.
  EXPECT_EQ(Write(Back.get()), First);

  EXPECT_NE(First.find("AllFields=\"True\""), std::string::npos) << First;
  EXPECT_NE(First.find("FieldName=\"A;B;C\""), std::string::npos) << First;
  EXPECT_EQ(Back->GetID(), "Copy1");
  TVelaSubModelTableInfo* T = Back->TableInfos.GetItems(0);
  EXPECT_EQ(Names(T->FieldInfos), "*,A,B,C,Qty,Num");
  // Item 2 is B: "*" is item 0, then A, B and C.
  EXPECT_EQ(T->FieldInfos.GetItems(2)->DisplayName, "same");
  EXPECT_TRUE(T->FieldInfos.GetItems(3)->IsNewField);
  // A source field writes exactly its overridden settings, empty or not.
  EXPECT_EQ(T->FieldInfos.GetItems(4)->UsePropNames.GetText(), "Expression");
  EXPECT_EQ(T->GetResultTableName(), "Sub.Items");
  EXPECT_EQ(T->GetFilter(), "Qty > @Min");
  EXPECT_FALSE(T->CommandEnable);
  EXPECT_EQ(T->SortFieldNames.GetText(), "code, ID");
  EXPECT_EQ(T->FieldInfos.GetItems(5)->LookupList, "a\nb");
  EXPECT_EQ(static_cast<TVelaSubModelReadonlyRuleDef*>(T->ReadonlyRuleDefs.GetItems(0))->FieldConstraint, "Qty");
  EXPECT_EQ(Back->Parameters.GetItems(0)->Value->GetAsInteger(), 5);
  // The Name parameter was given no value, so it reads back as null.
  EXPECT_TRUE(Back->Parameters.GetItems(1)->Value->GetIsNull());
  EXPECT_EQ(Back->PreSQLInfos.GetItems(0)->Description, "prepare");
  EXPECT_TRUE(Back->TableInfos.ForceForeignKey);
  EXPECT_EQ(Back->ExtPropDefs->GetAsString(), "Kind=Copy");
}

TEST(SubModelInfo, WriterSkipsDefaultsAndTextOnlySettings) {
  auto I = NewInfo();
  // A table with empty database and table names, which still gets a FromSelect and a filter.
  TVelaSubModelTableInfo* T = I->TableInfos.Add("", "");
  T->FromSelect = "select * from X";
  T->SetFilter("a = 1");
  TVelaSubModelFieldInfo* Long = T->FieldInfos.Add("Num");
  Long->IsNewField = true;
  Long->DataType = dtLongInt;
  const std::string S = Write(I.get());
  // Settings left at their defaults are not written at all.
  EXPECT_EQ(S.find("a:StrLength"), std::string::npos) << S;
  EXPECT_EQ(S.find("a:TrimSpace"), std::string::npos) << S;
  // No table name: no filter settings.
  EXPECT_EQ(S.find("a:Filter"), std::string::npos) << S;
  EXPECT_EQ(S.find("a:PrimaryKeyMinVal"), std::string::npos) << S;
  // A table without a name writes no source table name either.
  EXPECT_EQ(S.find("a:SourceTableName"), std::string::npos) << S;
  EXPECT_NE(S.find("a:FieldKind"), std::string::npos) << S;  // fkCalc differs from the default
}

TEST(SubModelInfo, FieldNamesLoseTheirBlanks) {
  TVelaSubModelFieldInfo F;
  // Every blank goes, the inner one too, so " Qty Rate " becomes "QtyRate".
  F.SetFieldName(" Qty Rate ");
  EXPECT_EQ(F.GetFieldName(), "QtyRate");
}

// One older form: its name becomes the test name, its text is read, and Check asserts what the
// reader made of it.
struct TLegacyCase {
  const char* Name;
  const char* Text;
  std::function<void(TVelaSubModelInfo*)> Check;
};

const TLegacyCase LegacyCases[] = {
    {"NoVersion",
     R"(<o:SubModelInfo>
  <c:Parameters><o:Parameter><a:Code>Min</a:Code><a:DataType>edtInteger</a:DataType><a:Value>7</a:Value></o:Parameter></c:Parameters>
  <c:SQLInfos><o:SQLInfo Description="d"><a:SelectSQLText>select 1</a:SelectSQLText></o:SQLInfo></c:SQLInfos>
  <c:TableInfos>
    <o:TableInfo>
      <a:DatabaseName>DB</a:DatabaseName><a:TableName>T</a:TableName><a:ResultTableName>R</a:ResultTableName>
      <a:TableDisplayName>Shown</a:TableDisplayName><a:TablePrimaryKeyMinVal>5</a:TablePrimaryKeyMinVal>
      <a:Filter>x = 1</a:Filter><a:FilterByDetailFieldNames>d1, d2</a:FilterByDetailFieldNames>
      <c:FieldInfos>
        <o:FieldInfo FieldInfoType=" newfield "><a:FieldName>N1</a:FieldName><a:DataType>dtDouble</a:DataType></o:FieldInfo>
        <o:FieldInfo><a:FieldName>S1</a:FieldName><a:DisplayName>Disp</a:DisplayName></o:FieldInfo>
      </c:FieldInfos>
    </o:TableInfo>
  </c:TableInfos>
</o:SubModelInfo>)",
     [](TVelaSubModelInfo* I) {
       ASSERT_EQ(I->Parameters.GetCount(), 1);
       EXPECT_EQ(I->Parameters.GetItems(0)->Code, "Min");
       EXPECT_EQ(I->Parameters.GetItems(0)->Value->GetAsInteger(), 7);
       // With no version, the SQLInfos list lands in PreSQLInfos and SelectSQLText becomes the
       // SQL.
       ASSERT_EQ(I->PreSQLInfos.GetCount(), 1);
       EXPECT_EQ(I->PreSQLInfos.GetItems(0)->SQL, "select 1");
       EXPECT_EQ(I->PreSQLInfos.GetItems(0)->Description, "d");
       TVelaSubModelTableInfo* T = I->TableInfos.GetItems(0);
       // Separate database and table names are joined with a dot, and the result name, given
       // without a database, takes the source's database: "R" becomes "DB.R".
       EXPECT_EQ(T->GetSourceTableName(), "DB.T");
       EXPECT_EQ(T->GetResultTableName(), "DB.R");
       EXPECT_EQ(T->DisplayName, "Shown");
       EXPECT_EQ(T->PrimaryKeyMinVal, 5);
       // The old FilterByDetailFieldNames fills FilterMasterFieldNames, its text kept as written.
       EXPECT_EQ(T->FilterMasterFieldNames.GetText(), "d1, d2");
       ASSERT_EQ(T->FieldInfos.GetCount(), 2);
       TVelaSubModelFieldInfo* N1 = T->FieldInfos.GetItems(0);
       // FieldInfoType is matched after trimming, so " newfield " still marks a new field.
       EXPECT_TRUE(N1->IsNewField);
       EXPECT_EQ(N1->DataType, dtDouble);
       // No IsCalcField: the calculation is detached, so the field is plain data.
       EXPECT_EQ(N1->FieldKind, fkNormalData);
       TVelaSubModelFieldInfo* S1 = T->FieldInfos.GetItems(1);
       EXPECT_FALSE(S1->IsNewField);
       EXPECT_EQ(S1->DisplayName, "Disp");
       // A source field read from this form is marked as overriding FieldKind, though the text
       // never names it.
       EXPECT_TRUE(S1->UsePropNames.Contains("FieldKind"));
       // Reading sets Version even when the text carries none.
       EXPECT_EQ(I->Version, "2.0.9");
     }},
    {"Version203",
     R"(<o:SubModelInfo Version="2.0.3">
  <c:Parameters><o:Parameter Code="P" DataType="edtString" Value="it's"/></c:Parameters>
  <c:PreSQLInfos><o:SQLInfo>select 2</o:SQLInfo></c:PreSQLInfos>
  <c:TableInfos>
    <o:TableInfo><a:TableName>T</a:TableName>
      <c:FieldInfos>
        <o:FieldInfo><a:FieldName>F</a:FieldName><a:IsNewField>True</a:IsNewField><a:Expression>1+1</a:Expression></o:FieldInfo>
      </c:FieldInfos>
    </o:TableInfo>
  </c:TableInfos>
</o:SubModelInfo>)",
     [](TVelaSubModelInfo* I) {
       // An attribute value keeps its apostrophe.
       EXPECT_EQ(I->Parameters.GetItems(0)->Value->GetAsString(), "it's");
       // In this form the SQL is the text content of SQLInfo itself.
       EXPECT_EQ(I->PreSQLInfos.GetItems(0)->SQL, "select 2");
       TVelaSubModelFieldInfo* F = I->TableInfos.GetItems(0)->FieldInfos.GetItems(0);
       EXPECT_EQ(F->GetFieldName(), "F");
       EXPECT_TRUE(F->IsNewField);
       EXPECT_EQ(F->Expression, "1+1");
       // A new field with an Expression reads as calculated, unlike N1 of the unversioned case.
       EXPECT_EQ(F->FieldKind, fkCalc);
     }},
    {"Version207",
     R"(<o:SubModelInfo Version="2.0.7">
  <c:TableInfos ForceForeignKey="True">
    <o:TableInfo><a:SourceTableName>DB.NS:T</a:SourceTableName><a:TableDisplayName>Old</a:TableDisplayName>
      <a:DisplayName>New</a:DisplayName>
      <c:FieldInfos AllFields="True">
        <o:FieldInfo FieldName="X;Y" IsNewField="True"><a:DataType>dtLongInt</a:DataType></o:FieldInfo>
        <o:FieldInfo FieldName="Z"><a:AliasName>z</a:AliasName></o:FieldInfo>
      </c:FieldInfos>
      <c:DeleteRuleDefs><o:RuleDef><a:Name>R</a:Name><a:Constraint>1=1</a:Constraint></o:RuleDef></c:DeleteRuleDefs>
    </o:TableInfo>
  </c:TableInfos>
</o:SubModelInfo>)",
     [](TVelaSubModelInfo* I) {
       // ForceForeignKey is read from an attribute of the table list.
       EXPECT_TRUE(I->TableInfos.ForceForeignKey);
       TVelaSubModelTableInfo* T = I->TableInfos.GetItems(0);
       // SourceTableName is split at its first dot only, so "DB.NS:T" gives database DB and table
       // "NS:T".
       EXPECT_EQ(T->GetDatabaseName(), "DB");
       EXPECT_EQ(T->GetTableName(), "NS:T");
       // With both TableDisplayName and DisplayName present, TableDisplayName wins.
       EXPECT_EQ(T->DisplayName, "Old");
       // AllFields becomes a leading "*", and "X;Y" expands into X and Y.
       EXPECT_EQ(Names(T->FieldInfos), "*,X,Y,Z");
       // Each field split from a joint element gets that element's settings: Y, item 2, is a new
       // LongInt field.
       EXPECT_EQ(T->FieldInfos.GetItems(2)->DataType, dtLongInt);
       EXPECT_TRUE(T->FieldInfos.GetItems(2)->IsNewField);
       // A setting given on a source field is recorded as overridden.
       EXPECT_EQ(T->FieldInfos.GetItems(3)->UsePropNames.GetText(), "AliasName");
       ASSERT_EQ(T->DeleteRuleDefs.GetCount(), 1);
       EXPECT_EQ(T->DeleteRuleDefs.GetItems(0)->Constraint, "1=1");
     }},
};

class SubModelLegacy : public ::testing::TestWithParam<TLegacyCase> {};

// After the case's own checks, what was read from the older form must also write and read back
// stably in the current form.
TEST_P(SubModelLegacy, ReadsTheOlderForm) {
  auto I = Read(GetParam().Text);
  GetParam().Check(I.get());
  // What was read is written in the current form and reads back the same.
  const std::string Current = Write(I.get());
  EXPECT_EQ(Write(Read(Current).get()), Current);
}

// The case names become the test names, and gtest takes only letters, digits and underscores in
// them.
INSTANTIATE_TEST_SUITE_P(Forms, SubModelLegacy, ::testing::ValuesIn(LegacyCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(SubModelInfo, RuleDefinitionsInAStreamAreCountedUtf16) {
  TVelaSubModelReadonlyRuleDef R;
  R.Name = "规则";
  R.FieldConstraint = "Qty";
  TMemoryStream S;
  R.SaveToStream(S);
  const std::string& B = S.DataString();
  // Guards the eight-byte read below.
  ASSERT_GE(B.size(), 8u);
  // The stream's opening bytes are pinned exactly, so any change in how the rule is written fails
  // here.
  EXPECT_EQ(std::string(B.data(), 8), std::string("\x02\x00\x00\x00\xC4\x89\x19\x52", 8));
  // Rewinds so the reload starts where the save began.
  S.Seek(0, 0);
  TVelaSubModelReadonlyRuleDef Back;
  Back.LoadFromStream(S);
  EXPECT_EQ(Back.Name, "规则");
  // Constraint was never set and comes back empty, while FieldConstraint survives.
  EXPECT_EQ(Back.Constraint, "");
  EXPECT_EQ(Back.FieldConstraint, "Qty");
}

}  // namespace
