/*
 * Tests TVelaModelStreamBuilder's binary snapshots of a model: the whole model, its schema only,
 * or its data only. RichModelFile is read through the engine's XML reader into a model that uses
 * every field kind and data type. ModelFileText writes a model back as XML, so two models can be
 * compared as text and not only as bytes. Str, Int and Byte reuse the library's own writers to
 * build snapshots by hand one piece at a time, so the damage tests can corrupt a single count or
 * kind and check the loader's message. Further tests check the modes that loading requires, that
 * every truncated snapshot is refused, and that no trigger library gets loaded.
 */
#include "VelaModelBinStreamBuilder.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Classes.h"
#include "VelaEngineRoot.h"
#include "VelaException.h"
#include "VelaIntf.h"
#include "VelaUtils.h"

namespace {

// Every field kind and data type, schema properties away from their
// defaults, a nested table inside a nested table, every definition list, a
// property table and an empty database.
const char* RichModelFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<VelaModel FormatVersion="1" Name="Proj" AliasName="P" DisplayName="工程" BizVersion="3.1" ExtData="x" Remark="备注" RequiredTriggerDLLFiles="a.so;b.so">
  <ExtProp Code="Owner" Value="张三"/>
  <Const Code="Rate" Description="税率" Value="0.09"/>
  <Database Name="BusinessDB" AliasName="业务库" DisplayName="d" ExtData="e" Remark="r" LogCommand="True">
    <ExtProp Code="K" Value="V"/>
    <Const Code="C2" Description="d2" Value="2"/>
    <Script Name="Init" Text="line1&#10;line2"/>
    <Table NameSpace="FBFX" Name="Node" AliasName="节点" DisplayName="dn" Catalog="cat" Remark="rm" ExtData="ed" KeyValueMacroFriendTableNames="A;B" PrimaryKeyMinVal="10" RowRefEnable="True" CommandEnable="True" ApplyUpdateEnabled="False">
      <ExtProp Code="Kind" Value="tree"/>
      <Const Code="K" Description="" Value="7"/>
      <Field Name="ID" Kind="PrimaryKey" DataType="LongInt" IsUniqueErrMsg="dup"/>
      <Field Name="pid" Kind="ForeignKey" DataType="LongInt" MasterTableName="FBFX:Node" Aggregate="True" Relationship="OneToOne" ConstraintErrMsg="bad"/>
      <Field Name="Name" Kind="NormalData" DataType="String" DisplayName="名称" Hint="h" StrLength="200" IsIndexField="True" LookupKind="Table" LookupTableName="Dict" LookupCondition="code = ?code" Required="True" TrimSpace="True" CaseSensitive="True" IsUniCode="True">
        <ExtProp Code="PublicFlag" Value="True"/>
        <ExtProp Code="VisibleFlag" Value="a | b"/>
      </Field>
      <Field Name="Flag" Kind="NormalData" DataType="Boolean"/>
      <Field Name="Small" Kind="NormalData" DataType="ShortInt"/>
      <Field Name="Tiny" Kind="NormalData" DataType="Byte"/>
      <Field Name="Mid" Kind="NormalData" DataType="SmallInt"/>
      <Field Name="W" Kind="NormalData" DataType="Word"/>
      <Field Name="Qty" Kind="NormalData" DataType="Double" Precision="4" IgnoreZero="True" Constraint="Qty &gt;= 0" ConstraintErrMsg="neg"/>
      <Field Name="Money" Kind="NormalData" DataType="Decimal" ApplyUpdateEnabled="False"/>
      <Field Name="When" Kind="NormalData" DataType="DateTime"/>
      <Field Name="Memo" Kind="NormalData" DataType="Text" LookupKind="List" LookupList="a&#10;b"/>
      <Field Name="Data" Kind="NormalData" DataType="Blob"/>
      <Field Name="Big" Kind="NormalData" DataType="Int64" IsUnique="True" IsUniqueErrMsg="u"/>
      <Field Name="Unit" Kind="Enum" DataType="LongInt" EnumNames="m=1;m2=2"/>
      <Field Name="Formula" Kind="Expr" DataType="Double" NullExpr="1" CalcResultApplyUpdateEnabled="True"/>
      <Field Name="Total" Kind="Calc" DataType="Double" CalcExpr="Qty * Money" CalcResultApplyUpdateEnabled="True"/>
      <Field Name="Rate" Kind="NullExprData" DataType="Double" NullExpr="0.5" DefaultExpr="1" ReadonlyExpr="Flag"/>
      <Field Name="Detail" Kind="NestedTable" DataType="Table">
        <Table Name="Detail">
          <Field Name="DetailID" Kind="PrimaryKey" DataType="LongInt"/>
          <Field Name="Amount" Kind="NormalData" DataType="Double"/>
          <Field Name="Parts" Kind="NestedTable" DataType="Table">
            <Table Name="Parts">
              <Field Name="Part" Kind="NormalData" DataType="String"/>
            </Table>
          </Field>
        </Table>
      </Field>
      <Macro Code="M1" AliasCode="m" Description="d" ValueExpr="Qty * 2" ExtData="x" Remark="y"/>
      <KeyValueMacro CodeFieldName="Name" DescriptionFieldName="Memo" ValueFieldName="Qty"/>
      <InsertRule Name="ins" Constraint="Qty &gt; 0" ConstraintErrMsg="m" Remark="r"/>
      <DeleteRule Name="del"/>
      <MoveRule Name="mov"/>
      <ModifyRule Name="mod" Constraint="Qty &gt; 0"/>
      <ReadonlyRule Name="ro" RecordConstraint="Flag" FieldConstraint="Flag" ConstraintErrMsg="c" Remark="r"/>
      <Rows Count="2">
        <R ID="10" Name="混凝土 &quot;C30&quot;" Flag="True" Small="-128" Tiny="255" Mid="-32768" W="65535" Qty="0.30000000000000004" Money="2.5" When="2024-02-29T13:14:15" Memo="" Data="AAH//g==" Big="-9007199254740993" Unit="2" Formula="Qty + 1" Rate="3">
          <N Field="Detail" Count="2">
            <R DetailID="1" Amount="3">
              <N Field="Parts" Count="1"><R Part="螺栓"/></N>
            </R>
            <R DetailID="2"/>
          </N>
        </R>
        <R ID="11" pid="10"/>
      </Rows>
    </Table>
    <Table Name="Item">
      <Field Name="ItemID" Kind="PrimaryKey" DataType="LongInt"/>
      <Field Name="NodeID" Kind="ForeignKey" DataType="LongInt" MasterTableName="FBFX:Node"/>
      <Rows Count="1"><R ItemID="1" NodeID="11"/></Rows>
    </Table>
    <Table Kind="Prop" Name="ProjSetting">
      <Field Name="rule" Kind="NormalData" DataType="String"/>
      <Rows Count="1"><R rule="GB"/></Rows>
    </Table>
  </Database>
  <Database Name="Empty"/>
</VelaModel>
)";

Ref<IVelaModel> NewModel() { return VelaDefaultEngine()->CreateModel(false, Ref<IKexEngine>()); }

// The model is read in whatever mode NewModel gives it and is then switched to gmRuntime, which
// the mode checks in LoadingNeedsTheRightMode rely on.
Ref<IVelaModel> ModelFromFile(const std::string& Text) {
  auto M = NewModel();
  TMemoryStream S(Text);
  VelaDefaultEngine()->CreateModelXMLReader(false)->Read(S, M, false);
  M->SetMode(gmRuntime);
  return M;
}

std::string ModelFileText(const Ref<IVelaModel>& M) {
  TMemoryStream S;
  VelaDefaultEngine()->CreateModelXMLWriter()->Write(S, M, false, false);
  return S.DataString();
}

// Saves schema and data together, the same form that LoadSnapshot reads.
std::string Snapshot(const Ref<IVelaModel>& M) {
  TMemoryStream S;
  TVelaModelStreamBuilder::SaveToStream(S, M, false);
  return S.DataString();
}

// The loaded model is left in gmLoad, as EmptyModelIsTheHandMadeBytes checks. Round-trip tests
// switch it to gmRuntime before they compare it.
Ref<IVelaModel> LoadSnapshot(const std::string& Bytes) {
  auto M = NewModel();
  TMemoryStream S(Bytes);
  TVelaModelStreamBuilder::LoadFromStream(S, M, false, true);
  return M;
}

// A Str as the snapshot writes it.
std::string Str(const std::string& S) {
  TMemoryStream M;
  WriteLongStr(M, S, true);
  return M.DataString();
}

// Int produces four bytes. Cases that replace the first four bytes of EmptyModelSnapshot with
// Int(...) rely on that size.
std::string Int(int32_t V) {
  TMemoryStream M;
  WriteInteger(M, V);
  return M.DataString();
}

std::string Byte(uint8_t V) { return std::string(1, char(V)); }

// Written out by hand: magic, version, seven empty model strings, no extended
// properties, no constants, no databases.
const std::string EmptyModelSnapshot = std::string(
    "\x0E\0\0\0"
    "V\0e\0l\0a\0M\0o\0d\0e\0l\0 \0F\0i\0l\0e\0"
    "\x06\0\0\0"
    "2\0.\0" "5\0.\0" "1\0" "2\0",
    48) + std::string(40, '\0');

// The parts of a hand-made snapshot, so that each count and kind byte can
// be damaged on its own.
std::string Head() { return EmptyModelSnapshot.substr(0, 48) + std::string(36, '\0'); }

// A database named D. Its last integer is the table count, so "table count huge" can change that
// count alone.
std::string DatabaseHead(int32_t Tables) { return Str("D") + std::string(16, '\0') + Byte(0) + Int(0) + Int(0) + Int(0) + Int(Tables); }

// The name comes first and the data type byte sits at a fixed place after it, which the "data
// type" case sets to 14.
std::string FieldCommon(const std::string& Name, uint8_t DataType) {
  return Str(Name) + std::string(20, '\0') + Byte(1) + Byte(DataType) + Byte(0) + Byte(0) + Byte(0) +
         std::string(2, '\0') + Byte(0) + Byte(0) + Int(0);
}

// Table name, then the field count as the last integer, which the field count cases change.
std::string SchemaHead(const std::string& Name, int32_t Fields) {
  return Int(0) + Str(Name) + std::string(24, '\0') + Int(1) + Byte(0) + Byte(0) + Byte(1) + Int(0) + Int(Fields);
}

// Macros, key-value macro, constants, four rule lists, read-only rules.
std::string SchemaTail() { return Int(0) + std::string(12, '\0') + Int(0) + std::string(16, '\0') + Int(0); }

// A primary key field named ID. The first line of DamagedBlocksGiveClearErrors checks that it
// reads back as the table's primary key.
std::string PrimaryKeyField() { return Byte(fkPrimaryKey) + FieldCommon("ID", dtLongInt) + Int(0); }

// One database with one table T(ID) and an empty data section.
std::string OneTable(const std::string& Fields, int32_t FieldCount = 1, uint8_t TableKind = tkNormalTable) {
  // Head() ends before the database count.
  return Head() + Int(1) + DatabaseHead(1) + Byte(TableKind) + SchemaHead("T", FieldCount) + Fields +
         SchemaTail();
}

TEST(ModelBinStream, EmptyModelIsTheHandMadeBytes) {
  // The 48 bytes are passed with an explicit length because the literal contains NULs. They are
  // followed by 40 zero bytes, for 88 in all. Head keeps everything except the last four bytes,
  // which are the database count.
  ASSERT_EQ(EmptyModelSnapshot.size(), 88u);
  EXPECT_EQ(Snapshot(NewModel()), EmptyModelSnapshot);
  auto M = LoadSnapshot(EmptyModelSnapshot);
  EXPECT_EQ(M->GetDatabaseCount(), 0);
  EXPECT_EQ(M->GetMode(), gmLoad);
  EXPECT_EQ(Snapshot(M), EmptyModelSnapshot);
}

TEST(ModelBinStream, MagicInAnyCaseAndAnyVersionRead) {
  // The first 48 bytes hold the magic and the version. They are replaced here with a lowercase
  // magic and version 9.9, and saving the loaded model again writes the standard bytes.
  std::string Bytes = Str("velamodel file") + Str("9.9") + EmptyModelSnapshot.substr(48);
  EXPECT_EQ(Snapshot(LoadSnapshot(Bytes)), EmptyModelSnapshot);
}

TEST(ModelBinStream, RichModelRoundTripsByteForByte) {
  auto M = ModelFromFile(RichModelFile);
  const std::string Bytes = Snapshot(M);
  auto Back = LoadSnapshot(Bytes);
  // Switched to gmRuntime to match M, so the saved bytes can be compared.
  Back->SetMode(gmRuntime);
  EXPECT_EQ(Snapshot(Back), Bytes);
  // The model file shows every schema property and value: the copy is the
  // same model, not only the same bytes.
  EXPECT_EQ(ModelFileText(Back), ModelFileText(M));
  auto Node = Back->TableByName("FBFX:Node");
  EXPECT_EQ(Node->GetRecords(0)->GetAsTable("Detail")->GetRecords(0)->GetAsTable("Parts")->GetRecords(0)->GetAsString("Part"),
            "螺栓");
  EXPECT_EQ(Back->GetRequiredTriggerDLLFiles(), "a.so;b.so");
}

TEST(ModelBinStream, DataOnlyRoundTripIntoTheSameModel) {
  auto M = ModelFromFile(RichModelFile);
  TMemoryStream S;
  TVelaModelStreamBuilder::SaveDataToStream(S, M, false);
  const std::string Before = ModelFileText(M);
  // Removes a Node record and all Item records, so that only the reload can bring the original
  // data back.
  M->TableByName("FBFX:Node")->Delete(0);
  M->TableByName("Item")->Clear();
  // LoadDataFromStream needs gmLoad. In gmRuntime it fails with code 44, as
  // LoadingNeedsTheRightMode shows.
  M->SetMode(gmLoad);
  // The stream is still positioned at its end after the save, so it is rewound first.
  S.SetPosition(0);
  TVelaModelStreamBuilder::LoadDataFromStream(S, M, false);
  M->SetMode(gmRuntime);
  EXPECT_EQ(ModelFileText(M), Before);
}

TEST(ModelBinStream, LoadingNeedsTheRightMode) {
  auto M = ModelFromFile(RichModelFile);
  TMemoryStream S(EmptyModelSnapshot.substr(48));
  try {
    // M is in gmRuntime, so the schema load fails with code 45 before any data is read.
    TVelaModelStreamBuilder::LoadSchemaFromStream(S, M);
    FAIL();
  } catch (const EVelaException& E) {
    EXPECT_EQ(E.GetCode(), 45);
  }
  try {
    TVelaModelStreamBuilder::LoadDataFromStream(S, M, false);
    FAIL();
  } catch (const EVelaException& E) {
    EXPECT_EQ(E.GetCode(), 44);
  }
}

// The schema section of a hand-made snapshot (it has no data blocks).
Ref<IVelaModel> LoadSchemaOnly(const std::string& Bytes) {
  // The schema can only be loaded in gmDesign, so the model is switched to it first.
  auto M = NewModel();
  M->SetMode(gmDesign);
  TMemoryStream S(Bytes);
  // Skips the 48 bytes of magic and version, as LoadingNeedsTheRightMode does by passing the bytes
  // from 48 on.
  S.SetPosition(48);
  TVelaModelStreamBuilder::LoadSchemaFromStream(S, M);
  // A hand-made snapshot has no data blocks, so a correct schema read uses up the whole stream.
  EXPECT_EQ(S.GetPosition(), S.GetSize());
  return M;
}

// Depth nested-table fields named N, each opening a schema with one field. The innermost schema
// holds PrimaryKeyField, and Depth tails close them all. For example, Depth 2 gives N(N(ID)).
std::string NestedChain(int Depth) {
  std::string Open, Close;
  for (int I = 0; I < Depth; ++I) {
    Open += Byte(fkNestedTable) + FieldCommon("N", dtTable) + SchemaHead("N", 1);
    Close += SchemaTail();
  }
  return Open + PrimaryKeyField() + Close;
}

struct TDamage {
  const char* Name;
  std::string Bytes;
  // Matched as a substring of the exception's what() text.
  const char* Message;  // a part of the message
};

TEST(ModelBinStream, DamagedBlocksGiveClearErrors) {
  // Confirms that the hand-made pieces form a valid snapshot before the damaged copies are tried.
  ASSERT_EQ(LoadSchemaOnly(OneTable(PrimaryKeyField()))->TableByName("T")->GetTableSchema()->GetPrimaryKey(), "ID");
  // Each case changes one value of an otherwise valid snapshot and expects its own message.
  // "extended properties huge" keeps the first 76 bytes and then writes the extended property
  // count, the constant count and the database count.
  const std::vector<TDamage> Cases = {
      {"wrong magic", Str("VelaModel Fil") + EmptyModelSnapshot.substr(48), "非法Vela模型二进制文件"},
      {"no magic", std::string(), "非法Vela模型二进制文件"},
      {"magic length huge", Int(0x7FFFFFFF) + EmptyModelSnapshot.substr(4), "非法Vela模型二进制文件"},
      {"magic length negative", Int(-5) + EmptyModelSnapshot.substr(4), "非法Vela模型二进制文件"},
      {"database count huge", Head() + Int(0x7FFFFFFF), "数据库数目"},
      {"database count negative", Head() + Int(-1), "数据库数目"},
      {"extended properties huge", Head().substr(0, 76) + Int(0x10000000) + Int(0) + Int(0), "扩展属性数目"},
      {"table count huge", Head() + Int(1) + DatabaseHead(50000000), "表数目"},
      {"field count huge", OneTable(PrimaryKeyField(), 0x40000000), "字段数目"},
      {"field count negative", OneTable(PrimaryKeyField(), -3), "字段数目"},
      {"string length negative", OneTable(Byte(fkPrimaryKey) + Str("ID") + Int(0) + Int(-2)), "字符串长度"},
      // A name's negative length reads as empty, so the damage shows later.
      {"short string length negative", OneTable(Byte(fkPrimaryKey) + Int(-2)), "流数据不完整"},
      {"table kind", OneTable(PrimaryKeyField(), 1, 4), "表类别"},
      {"field kind", OneTable(Byte(8) + FieldCommon("X", dtString)), "字段类别"},
      {"data type", OneTable(Byte(fkPrimaryKey) + FieldCommon("X", 14) + Int(0)), "数据类型"},
      {"lookup kind", OneTable(Byte(fkNormalData) + FieldCommon("X", dtString) + Byte(0) + Byte(4)), "查找方式"},
      {"relationship",
       OneTable(PrimaryKeyField() + Byte(fkForeignKey) + FieldCommon("F", dtLongInt) + Byte(0) + Byte(0) +
                    std::string(40, '\0') + Byte(0) + Str("T") + Byte(0) + Byte(2),
                2),
       "主从关系"},
      {"10,000 nested tables", OneTable(NestedChain(10000)), "嵌套表超过32层"},
  };
  // Each case must throw EVelaException. Any other exception type escapes the test and fails it.
  for (const TDamage& C : Cases) {
    SCOPED_TRACE(C.Name);
    try {
      LoadSnapshot(C.Bytes);
      ADD_FAILURE() << "no error";
    } catch (const EVelaException& E) {
      EXPECT_NE(std::string(E.what()).find(C.Message), std::string::npos) << E.what();
    }
  }
  // 32 nested levels are still read.
  EXPECT_EQ(LoadSchemaOnly(OneTable(NestedChain(32)))->TableByName("T")->GetTableSchema()->GetFieldSchemas()->GetCount(), 1);
}

TEST(ModelBinStream, EveryPrefixOfASnapshotIsRefused) {
  const std::string Bytes = Snapshot(ModelFromFile(RichModelFile));
  // Every strict prefix must throw, including the empty one.
  for (size_t N = 0; N < Bytes.size(); ++N) {
    try {
      LoadSnapshot(Bytes.substr(0, N));
      ADD_FAILURE() << "prefix of " << N << " bytes read";
      // Stops at the first prefix that loads, so a single fault does not report thousands of
      // failures.
      return;
    } catch (const EVelaException&) {
    }
  }
}

TEST(ModelBinStream, WrongMagicLeavesTheModelAlone) {
  auto M = ModelFromFile(RichModelFile);
  const std::string Before = ModelFileText(M);
  // A wrong magic, followed by the empty snapshot's bytes from offset 32 on.
  TMemoryStream S(Str("NotAModel") + EmptyModelSnapshot.substr(32));
  try {
    TVelaModelStreamBuilder::LoadFromStream(S, M, false, true);
    FAIL();
  } catch (const EVelaException& E) {
    EXPECT_EQ(E.GetCode(), -1);
  }
  // The failed load must leave both the mode and the content as they were, so the magic is checked
  // before the model is changed.
  EXPECT_EQ(M->GetMode(), gmRuntime);
  EXPECT_EQ(ModelFileText(M), Before);
}

TEST(ModelBinStream, RequiredTriggerLibraryIsNeverLoaded) {
  const std::string Library = OSTRA_TEST_TRIGGER_LIBRARY;
  // With RTLD_NOLOAD, dlopen returns null unless the library is already loaded, and it never loads
  // it. The check runs both before and after the round trip.
  ASSERT_EQ(dlopen(Library.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  auto M = ModelFromFile(RichModelFile);
  M->SetRequiredTriggerDLLFiles(Library);
  auto Back = LoadSnapshot(Snapshot(M));
  Back->SetMode(gmRuntime);
  // The library name is read back exactly, yet the check below shows that loading the snapshot
  // does not load the library.
  EXPECT_EQ(Back->GetRequiredTriggerDLLFiles(), Library);
  EXPECT_EQ(dlopen(Library.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace
