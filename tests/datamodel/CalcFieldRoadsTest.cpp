// Calculated fields read on the roads of the data model: a model file read
// fresh, a binary snapshot loaded into a new model, the data of a snapshot
// loaded back into the same model, and a sub-model cut out of it. Each
// road gives the values the model file gives, and a field is parsed once
// per model however many records and reads it has.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Classes.h"
#include "VelaEngineRoot.h"
#include "VelaIntf.h"
#include "VelaModelBinStreamBuilder.h"
#include "VelaSubModelUtils.h"

// The engine's count of calculated-field texts parsed (VelaRecordBinder.h,
// whose engine classes share names with the data model's).
size_t VelaCalcParseCount();

namespace {

// Items in a tree (a field reads its parent's value of itself), with a
// nested table of parts whose field reads the part's own values, a cycle,
// a null-expression field and an expression field.
const char* CalcModelText = R"(<?xml version="1.0" encoding="UTF-8"?>
<VelaModel FormatVersion="1" Name="M">
  <Database Name="DB">
    <Table Name="Item">
      <Field Name="ID" Kind="PrimaryKey" DataType="LongInt"/>
      <Field Name="pid" Kind="ForeignKey" DataType="LongInt" MasterTableName="Item"/>
      <Field Name="Qty" Kind="NormalData" DataType="Double"/>
      <Field Name="Total" Kind="Calc" DataType="Double" CalcExpr="IIF(pid Is Null, 0, pid.Total) + Qty * 2"/>
      <Field Name="A" Kind="Calc" DataType="LongInt" CalcExpr="B + 1"/>
      <Field Name="B" Kind="Calc" DataType="LongInt" CalcExpr="A + 1"/>
      <Field Name="Disc" Kind="NullExprData" DataType="Double" NullExpr="Qty / 2"/>
      <Field Name="Formula" Kind="Expr" DataType="Double"/>
      <Field Name="Parts" Kind="NestedTable" DataType="Table">
        <Table Name="Parts">
          <Field Name="Part" Kind="NormalData" DataType="String"/>
          <Field Name="N" Kind="NormalData" DataType="LongInt"/>
          <Field Name="Tag" Kind="Calc" DataType="String" CalcExpr="Part + '*' + N"/>
        </Table>
      </Field>
      <Rows Count="4">
        <R ID="1" Qty="1" Formula="Qty + 100"><N Field="Parts" Count="2"><R Part="p" N="1"/><R Part="q" N="2"/></N></R>
        <R ID="2" pid="1" Qty="2" Disc="9" Formula="Total * 10"><N Field="Parts" Count="1"><R Part="r" N="3"/></N></R>
        <R ID="3" pid="2" Qty="3" Formula="Qty + 100"/>
        <R ID="4" Qty="4"/>
      </Rows>
    </Table>
  </Database>
</VelaModel>
)";

Ref<IVelaModel> NewCalcModel() { return VelaDefaultEngine()->CreateModel(false, nullptr); }

Ref<IVelaModel> CalcModelFromFile() {
  auto M = NewCalcModel();
  TMemoryStream S(CalcModelText);
  VelaDefaultEngine()->CreateModelXMLReader(false)->Read(S, M, false);
  M->SetMode(gmRuntime);
  return M;
}

std::string CalcFieldText(IVelaField* F) {
  if (F->GetIsInvalid()) return "invalid";
  if (F->GetIsNull()) return "null";
  return F->GetAsString();
}

// Every field of every record (and of every nested record), in order, and
// a filter over each computed field; the calculated texts parsed on the
// way.
std::vector<std::string> CalcRoadValues(const Ref<IVelaModel>& M, size_t& Parses) {
  const size_t Before = VelaCalcParseCount();
  std::vector<std::string> Out;
  auto T = M->TableByName("Item", "");
  for (int R = 0; R < T->GetRecordCount(); ++R) {
    auto Rec = T->GetRecords(R);
    for (int F = 0; F < Rec->GetFieldCount(); ++F) {
      auto Field = Rec->GetFields(F);
      if (Field->GetFieldKind() != fkNestedTable) {
        Out.push_back(Field->GetFieldName() + "=" + CalcFieldText(Field.get()));
        continue;
      }
      auto N = Field->GetAsTable();
      for (int P = 0; P < N->GetRecordCount(); ++P) Out.push_back("Tag=" + CalcFieldText(N->GetRecords(P)->GetFieldByName("Tag").get()));
    }
  }
  for (const char* Filter : {"Total > 5", "A Is Null", "Disc < 1.6", "Formula > 100"}) {
    auto L = T->CreateRecordList(Filter, {});
    std::string Ids = Filter;
    for (int I = 0; I < L->GetCount(); ++I) Ids += " " + std::to_string(L->GetRecords(I)->GetID());
    Out.push_back(Ids);
  }
  Parses = VelaCalcParseCount() - Before;
  return Out;
}

const std::vector<std::string> CalcRoadExpected = {
    "ID=1", "pid=null", "Qty=1", "Total=2", "A=invalid", "B=invalid", "Disc=0.5", "Formula=101", "Tag=p*1", "Tag=q*2",
    "ID=2", "pid=1", "Qty=2", "Total=6", "A=invalid", "B=invalid", "Disc=9", "Formula=60", "Tag=r*3",
    "ID=3", "pid=2", "Qty=3", "Total=12", "A=invalid", "B=invalid", "Disc=1.5", "Formula=103",
    "ID=4", "pid=null", "Qty=4", "Total=8", "A=invalid", "B=invalid", "Disc=2", "Formula=null",
    "Total > 5 2 3 4", "A Is Null", "Disc < 1.6 1 3", "Formula > 100 1 3",
};

TEST(CalcFieldRoads, EveryRoadGivesTheFilesValuesFromOneParsePerField) {
  const struct {
    const char* Road;
    std::function<Ref<IVelaModel>(const Ref<IVelaModel>&)> Make;
  } Roads[] = {
      {"read fresh from the model file", [](const Ref<IVelaModel>&) { return CalcModelFromFile(); }},
      {"a snapshot loaded into a new model",
       [](const Ref<IVelaModel>& Source) {
         TMemoryStream S;
         TVelaModelStreamBuilder::SaveToStream(S, Source, false);
         S.SetPosition(0);
         auto M = NewCalcModel();
         TVelaModelStreamBuilder::LoadFromStream(S, M, false, true);
         M->SetMode(gmRuntime);
         return M;
       }},
      {"the data of a snapshot loaded back into the same model",
       [](const Ref<IVelaModel>& Source) {
         TMemoryStream S;
         TVelaModelStreamBuilder::SaveDataToStream(S, Source, false);
         Source->TableByName("Item", "")->Clear();
         Source->SetMode(gmLoad);
         S.SetPosition(0);
         TVelaModelStreamBuilder::LoadDataFromStream(S, Source, false);
         Source->SetMode(gmRuntime);
         return Source;
       }},
      {"a sub-model of the table",
       [](const Ref<IVelaModel>& Source) {
         auto Info = MakeRef<TVelaSubModelInfo>(VelaDefaultEngine()->GetDefaultKexEngine());
         TVelaSubModelTableInfo* T = Info->TableInfos.Add("DB", "Item");
         for (const char* F : {"ID", "pid", "Qty", "Total", "A", "B", "Disc", "Formula", "Parts"}) T->FieldInfos.Add(F);
         Ref<IVelaModel> Sub = Source->CreateSubModel(Ref<IVelaSubModelInfo>(Info.get()), false, false, true);
         Sub->SetMode(gmRuntime);
         return Sub;
       }},
  };
  for (const auto& R : Roads) {
    SCOPED_TRACE(R.Road);
    auto Source = CalcModelFromFile();
    size_t Parses = 0;
    ASSERT_EQ(CalcRoadValues(Source, Parses), CalcRoadExpected);
    auto M = R.Make(Source);
    // Total (one parse per level of the tree it reads itself through), the
    // cycle's two, Disc, the two texts of Formula, each nested table's Tag.
    EXPECT_EQ(CalcRoadValues(M, Parses), CalcRoadExpected);
    EXPECT_LE(Parses, 12u);
    EXPECT_EQ(CalcRoadValues(M, Parses), CalcRoadExpected);
    EXPECT_EQ(Parses, 0u) << "read again";
  }
}

}  // namespace
