// A field renamed in design mode is followed by every text of its model's
// schema that named it: calculated and null-expression fields of its own
// table and of the others, lookups, macros, rules, defaults and the key-value
// macro. Each is checked against a model built with the new name from the
// start: what its fields compute at once, after an unrelated design edit,
// and what the model file written afterwards holds and reads back to.
#include <functional>
#include <string>

#include "../engine/VelaEngineFixture.h"
#include "ExprFixture.h"
#include "VelaModel.h"
#include "VelaModelXML.h"

namespace rename_follow {
namespace {

Ref<IVelaModel> ReadModel(const std::string& Text, TVelaMode Mode = gmRuntime) {
  auto M = VelaDefaultEngine()->CreateModel(false, NilKex());
  TVelaModelXMLReader::ReadText(Text, dynamic_cast<TVelaModel*>(M.get()));
  M->SetMode(Mode);
  return M;
}

std::string WriteModel(const Ref<IVelaModel>& M) {
  return TVelaModelXMLWriter::WriteText(dynamic_cast<TVelaModel*>(M.get()));
}

// Text with every "{B}" written Name.
std::string Named(std::string Text, const std::string& Name) {
  for (size_t At; (At = Text.find("{B}")) != std::string::npos;) Text.replace(At, 3, Name);
  return Text;
}

// Item.B is the field renamed. Other has a field B of its own, and names
// made like B in literals and constants, none of which may follow.
std::string ModelText() {
  return R"xml(<?xml version="1.0" encoding="UTF-8"?>
<VelaModel FormatVersion="1">
  <Const Code="Rate" Value="3"/>
  <Database Name="DB">
    <Table Name="Item">
      <Const Code="B" Value="100"/>
      <Const Code="KK" Value="1"/>
      <Field Name="ID" Kind="PrimaryKey" DataType="LongInt"/>
      <Field Name="{B}" Kind="NormalData" DataType="LongInt" DefaultExpr="{B} + 1" ReadonlyExpr="{B} &gt; 2" Constraint="{B} &lt;&gt; 9"/>
      <Field Name="A" Kind="NormalData" DataType="String"/>
      <Field Name="Twice" Kind="Calc" DataType="LongInt" CalcExpr="{B} * 2 + Round(0.2)"/>
      <Field Name="Quoted" Kind="Calc" DataType="String" CalcExpr="IIF({B} &gt; 1, 'B' + A, &quot;2020-01-02&quot; + '')"/>
      <Field Name="Others" Kind="Calc" DataType="LongInt" CalcExpr="Other.B[B = ?{B} Or '[B]' = ''].count + Other[V &gt; ?{B}].B.sum * 10"/>
      <Field Name="Fill" Kind="NullExprData" DataType="LongInt" NullExpr="{B} + Rate"/>
      <Field Name="Parts" Kind="Calc" DataType="Double" CalcExpr="~Detail.Qty[Qty &lt; ?{B}].sum"/>
      <Macro Code="M" ValueExpr="{B} * Rate"/>
      <KeyValueMacro CodeFieldName="{B}" DescriptionFieldName="A" ValueFieldName="Twice"/>
      <InsertRule Name="r" Constraint="Item.{B}.max &lt; 10"/>
      <ReadonlyRule Name="ro" RecordConstraint="{B} = 1 Or (Elsewhere = KK)" FieldConstraint="Length(A) &gt; {B}"/>
      <Rows Count="3"><R ID="1" {B}="1" A="a"/><R ID="2" {B}="2" A="bb"/><R ID="3" A="c"/></Rows>
    </Table>
    <Table Name="Other">
      <Field Name="ID" Kind="PrimaryKey" DataType="LongInt"/>
      <Field Name="B" Kind="NormalData" DataType="LongInt"/>
      <Field Name="V" Kind="NormalData" DataType="LongInt"/>
      <Field Name="Sum" Kind="Calc" DataType="LongInt" CalcExpr="Item.{B}.sum + Item.{B}[{B} &gt; 1].count * 100 + B"/>
      <Field Name="Pick" Kind="NormalData" DataType="LongInt" LookupKind="Table" LookupTableName="Item" LookupResult="{B}" LookupDescription="A + CastString({B})" LookupCondition="{B} &lt; ?V"/>
      <Rows Count="2"><R ID="1" B="1" V="1"/><R ID="2" B="2" V="2"/></Rows>
    </Table>
    <Table Name="Detail">
      <Field Name="ID" Kind="PrimaryKey" DataType="LongInt"/>
      <Field Name="ItemID" Kind="ForeignKey" DataType="LongInt" MasterTableName="Item"/>
      <Field Name="Qty" Kind="NormalData" DataType="Double"/>
      <Field Name="Up" Kind="Calc" DataType="LongInt" CalcExpr="ItemID.{B} + ItemID.Twice"/>
      <Rows Count="3"><R ID="1" ItemID="1" Qty="0.5"/><R ID="2" ItemID="2" Qty="1.5"/><R ID="3" ItemID="2" Qty="4"/></Rows>
    </Table>
  </Database>
</VelaModel>
)xml";
}

// Every record's every field, as read; "raises" for a read that throws.
std::string Values(const Ref<IVelaModel>& M) {
  std::string S;
  for (const char* Name : {"Item", "Other", "Detail"}) {
    auto T = M->FindTable("", Name);
    for (int I = 0; I < T->GetRecordCount(); ++I) {
      auto R = T->GetRecords(I);
      S += std::string(Name) + ":";
      for (int F = 0; F < R->GetFieldCount(); ++F) {
        auto Fd = R->GetFields(F);
        S += " " + Fd->GetFieldName() + "=" + (Fd->GetIsInvalid() ? "invalid" : Fd->GetAsString());
      }
      S += "\n";
    }
  }
  return S;
}

// Other's pick list on its second record: captions and values.
std::string Picks(const Ref<IVelaModel>& M) {
  std::string S;
  for (const TVelaPickItem& P : M->FindTable("", "Other")->GetRecords(1)->GetFieldByName("Pick")->GetPickList())
    S += P.Caption + "=" + P.Value.AsString() + ";";
  return S;
}

// Adds a field at the end of Item: an edit that must change nothing.
void Unrelated(const Ref<IVelaModel>& M) {
  M->SetMode(gmDesign);
  M->FindTable("", "Item")->GetTableSchema()->GetFieldSchemas()->Add(fkNormalData)->SetFieldName("Extra");
  M->SetMode(gmRuntime);
}

void Rename(const Ref<IVelaModel>& M, const std::string& To) {
  M->SetMode(gmDesign);
  M->FindTable("", "Item")->GetTableSchema()->GetFieldSchemas()->Find("B")->SetFieldName(To);
  M->SetMode(gmRuntime);
}

TEST(VelaRenameFollow, TextsNamingARenamedFieldComputeAsAModelBuiltWithTheNewName) {
  // New names of every shape a text could meet: a plain one, a function's,
  // one a typed null begins, one that differs in letter case only (the
  // table has a constant B), one of other letters, and the name of a field
  // of Other that Item's conditions on Other read.
  for (const char* To : {"R", "Round", "Nulls", "b", "名称", "V"}) {
    SCOPED_TRACE(To);
    auto Kept = ReadModel(Named(ModelText(), "B"));
    ASSERT_EQ(Values(Kept).find("invalid"), std::string::npos) << Values(Kept);
    auto Fresh = ReadModel(Named(ModelText(), To));
    const std::string FreshValues = Values(Fresh);
    Rename(Kept, To);
    EXPECT_EQ(Values(Kept), FreshValues) << "at once";
    EXPECT_EQ(WriteModel(Kept), WriteModel(Fresh));
    Unrelated(Kept);
    Unrelated(Fresh);
    EXPECT_EQ(Values(Kept), Values(Fresh)) << "after an unrelated edit";
    auto Read = ReadModel(WriteModel(Kept));
    EXPECT_EQ(Values(Read), Values(Fresh)) << "read back";
    EXPECT_EQ(Picks(Kept), Picks(Fresh));
  }
}

// A rename after which a text's names would mean something else than they
// did is refused, and leaves the model as it was.
TEST(VelaRenameFollow, ARenameThatWouldChangeWhatATextMeansIsRefused) {
  const struct {
    const char* To;
    const char* Why;
  } Cases[] = {
      {"Rate", "a constant of the model that a text reads"},
      {"A", "another field of the table, read by texts"},
      {"Other", "a table that the table's own texts read"},
      {"ID", "the key, which comes first and is read through ItemID"},
      {"KK", "a constant read after a name that means nothing"},
      // Another field's name: the texts written with it would read
      // whichever of the two fields comes first.
      {"Fill", "a field no text reads"},
      {"parts", "a field no text reads, in other letter case"},
      // Names a text cannot hold as one name of the field.
      {"", "no name"},
      {"a b", "two words"},
      {"And", "a keyword"},
      {"Item.ID", "a path"},
      {"@Tag", "the record's tag"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    auto M = ReadModel(Named(ModelText(), "B"));
    const std::string Before = WriteModel(M), Read = Values(M);
    M->SetMode(gmDesign);
    auto F = M->FindTable("", "Item")->GetTableSchema()->GetFieldSchemas()->Find("B");
    EXPECT_THROW(F->SetFieldName(C.To), EVelaException);
    EXPECT_EQ(F->GetFieldName(), "B");
    M->SetMode(gmRuntime);
    EXPECT_EQ(WriteModel(M), Before);
    EXPECT_EQ(Values(M), Read);
  }
}

// Outside design mode a field is renamed only while no record holds a cell
// of it; such a rename is the same design edit and its texts follow it as
// they do in design mode (a text left naming the old name would name
// nothing), or it is refused as it is there.
TEST(VelaRenameFollow, ARenameOutsideDesignModeOfAnEmptyTablesFieldFollowsItsTexts) {
  const auto Emptied = [](const std::string& Name) {
    auto M = ReadModel(Named(ModelText(), Name));
    M->FindTable("", "Item")->Clear();
    return M;
  };
  const auto AddItem = [](const Ref<IVelaModel>& M, const char* Field) {
    auto T = M->FindTable("", "Item");
    auto R = T->NewRecord();
    R->SetAsInteger(Field, 4);
    T->Append(R);
  };
  for (const TVelaMode Mode : {gmRuntime, gmLoad}) {
    SCOPED_TRACE(Mode == gmLoad ? "while loading" : "while running");
    auto Kept = Emptied("B");
    const auto Fresh = Emptied("R");
    Kept->SetMode(Mode);
    Kept->FindTable("", "Item")->GetTableSchema()->GetFieldSchemas()->Find("B")->SetFieldName("R");
    Kept->SetMode(gmRuntime);
    EXPECT_EQ(WriteModel(Kept), WriteModel(Fresh));
    AddItem(Kept, "R");
    AddItem(Fresh, "R");
    EXPECT_EQ(Values(Kept), Values(Fresh));
    EXPECT_EQ(Kept->FindTable("", "Item")->GetRecords(0)->GetAsString("Twice"), "8");

    auto Refused = Emptied("B");
    const std::string Before = WriteModel(Refused);
    Refused->SetMode(Mode);
    auto F = Refused->FindTable("", "Item")->GetTableSchema()->GetFieldSchemas()->Find("B");
    EXPECT_THROW(F->SetFieldName("Rate"), EVelaException) << "a constant a text reads";
    EXPECT_EQ(F->GetFieldName(), "B");
    Refused->SetMode(gmRuntime);
    EXPECT_EQ(WriteModel(Refused), Before);
  }
}

// A model file may hold a text whose bracket conditions nest far deeper
// than any text is read: it fails to compute before and after, and a rename
// of a field it does not name neither fails nor touches it, however deep.
TEST(VelaRenameFollow, ATextNestedBeyondReadingStaysAsWrittenAndRenamesStillFollow) {
  for (const int Depth : {300, 100000}) {
    SCOPED_TRACE(Depth);
    std::string Deep;
    for (int I = 0; I < Depth; ++I) Deep += "Item.ID[ID &gt; ";
    Deep += "B";
    for (int I = 0; I < Depth; ++I) Deep += "].count";
    auto WithDeep = [&](const std::string& Name) {
      std::string Text = Named(ModelText(), Name);
      Text.insert(Text.find(R"(<Field Name="A" )"),
                  R"(<Field Name="Deep" Kind="Calc" DataType="LongInt" CalcExpr=")" + Deep + "\"/>\n      ");
      return Text;
    };
    auto Kept = ReadModel(WithDeep("B"));
    auto Fresh = ReadModel(WithDeep("R"));
    auto DeepText = [&] {
      auto F = Kept->FindTable("", "Item")->GetTableSchema()->GetFieldSchemas()->Find("Deep");
      return dynamic_cast<TVelaFieldSchema*>(F.get())->FCalcExpr;
    };
    const std::string Before = DeepText();
    Rename(Kept, "R");
    EXPECT_TRUE(DeepText() == Before) << "the deep text was rewritten";
    EXPECT_EQ(Values(Kept), Values(Fresh));
  }
}

}  // namespace
}  // namespace rename_follow
