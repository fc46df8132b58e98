#include "VelaModelXML.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "Classes.h"
#include "DateUtils.h"
#include "TestSupport.h"
#include "TextCodec.h"
#include "VelaModel.h"
#include "VelaRecord.h"
#include "VelaTable.h"
#include "VelaEngineFixture.h"
#include "VelaException.h"

namespace {

std::string WriteModel(const Ref<IVelaModel>& M) {
  return TVelaModelXMLWriter::WriteText(dynamic_cast<TVelaModel*>(M.get()));
}

Ref<IVelaModel> ReadModel(const std::string& Text) {
  auto M = NewModel();
  TVelaModelXMLReader::ReadText(Text, dynamic_cast<TVelaModel*>(M.get()));
  return M;
}

// A model with every field kind and data type, every schema property set
// away from its default, nested tables two levels deep, a property table,
// nulls, empty text, Chinese text and characters XML must escape.
Ref<IVelaModel> RichModel() {
  auto M = NewModel();
  M->SetName("工程");
  M->SetBizVersion("3.1");
  M->SetRequiredTriggerDLLFiles("a.dll;b.dll");
  M->GetExtPropDefs()->Add()->SetAsString("Owner=张三");
  auto C = M->GetConstDefs()->Insert(-1);
  C->SetCode("Rate");
  C->SetDescription("税率");
  C->SetValue("0.09");
  auto Db = AddDatabase(M, "BusinessDB");
  Db->SetAliasName("业务库");
  Db->SetLogCommand(true);
  auto S = Db->GetScripts()->Insert(-1);
  S->SetName("Init");
  S->SetScriptText("line1\nline2\t\"quoted\" & <tag>");
  auto Node = AddTable(Db, "FBFX", "Node",
                       {{"ID", fkPrimaryKey, dtLongInt},
                        {"pid", fkForeignKey, dtLongInt, "FBFX:Node"},
                        {"Name", fkNormalData, dtString},
                        {"Flag", fkNormalData, dtBoolean},
                        {"Small", fkNormalData, dtShortInt},
                        {"Tiny", fkNormalData, dtByte},
                        {"Mid", fkNormalData, dtSmallInt},
                        {"W", fkNormalData, dtWord},
                        {"Qty", fkNormalData, dtDouble},
                        {"Money", fkNormalData, dtDecimal},
                        {"When", fkNormalData, dtDateTime},
                        {"Memo", fkNormalData, dtText},
                        {"Data", fkNormalData, dtBlob},
                        {"Big", fkNormalData, dtInt64},
                        {"Unit", fkEnum, dtLongInt},
                        {"Formula", fkExpr, dtDouble},
                        {"Total", fkCalc, dtDouble},
                        {"Rate", fkNullExprData, dtDouble},
                        {"Detail", fkNestedTable, dtTable}});
  auto NS = Node->GetTableSchema();
  NS->SetAliasName("节点");
  NS->SetCatalog("cat");
  NS->SetPrimaryKeyMinVal(10);
  NS->SetRowRefEnable(true);
  NS->SetApplyUpdateEnabled(false);
  NS->GetExtPropDefs()->Add()->SetAsString("Kind=tree");
  auto Macro = NS->GetCustomMacroDefs()->Insert(-1);
  Macro->SetCode("M1");
  Macro->SetValueExpr("Qty * 2");
  NS->GetKeyValueMacroDef()->SetCodeFieldName("Name");
  NS->GetInsertRuleDefs()->Insert(-1)->SetName("ins");
  NS->GetModifyRuleDefs()->Insert(-1)->SetConstraint("Qty > 0");
  auto RO = NS->GetReadonlyRuleDefs()->Insert(-1);
  RO->SetName("ro");
  RO->SetFieldConstraint("Flag");
  NS->GetConstDefs()->Insert(-1)->SetCode("K");
  auto Fields = NS->GetFieldSchemas();
  auto Name = Fields->Find("Name");
  Name->SetDisplayName("名称");
  Name->SetStrLength(200);
  Name->SetIsIndexField(true);
  Name->SetLookupKind(lkTable);
  Name->SetLookupTableName("Dict");
  Name->SetLookupCondition("code = ?code");
  Name->SetRequired(true);
  Name->SetTrimSpace(true);
  Name->GetExtPropDefs()->Add()->SetAsString("PublicFlag=True");
  Name->GetExtPropDefs()->Add()->SetAsString("VisibleFlag=a | b");
  Fields->Find("Qty")->SetPrecision(4);
  Fields->Find("Money")->SetApplyUpdateEnabled(false);
  Ref<IVelaForeignKeyFieldSchema> FK;
  Supports(Fields->Find("pid"), FK);
  FK->SetAggregate(true);
  FK->SetRelationship(mdrOneToOne);
  Ref<IVelaEnumFieldSchema> En;
  Supports(Fields->Find("Unit"), En);
  En->SetEnumNames("m=1;m2=2");
  Ref<IVelaCalcFieldSchema> Calc;
  Supports(Fields->Find("Total"), Calc);
  Calc->SetCalcExpr("Qty * Money");
  Calc->SetCalcResultApplyUpdateEnabled(true);
  Ref<IVelaNullExprDataFieldSchema> NullExpr;
  Supports(Fields->Find("Rate"), NullExpr);
  NullExpr->SetNullExpr("0.5");
  Ref<IVelaNestedTableFieldSchema> Nested;
  Supports(Fields->Find("Detail"), Nested);
  auto DS = Nested->GetNestedTableSchema();
  DS->SetName("Detail");
  AddFields(DS, {{"DetailID", fkPrimaryKey, dtLongInt}, {"Amount", fkNormalData, dtDouble},
                 {"Parts", fkNestedTable, dtTable}});
  Ref<IVelaNestedTableFieldSchema> Inner;
  Supports(DS->GetFieldSchemas()->Find("Parts"), Inner);
  Inner->GetNestedTableSchema()->SetName("Parts");
  AddFields(Inner->GetNestedTableSchema(), {{"Part", fkNormalData, dtString}});

  auto Prop = AddTable(Db, "", "ProjSetting", {{"bqcalcrulename", fkNormalData, dtString}}, tkPropTable);
  AddDatabase(M, "Empty");

  M->SetMode(gmRuntime);
  auto R1 = Node->NewRecord();
  R1->SetAsString("Name", "混凝土 \"C30\" <泵送> & 'x'\r\n\tend");
  R1->SetAsBoolean("Flag", true);
  R1->SetAsInteger("Small", -128);
  R1->SetAsInteger("Tiny", 255);
  R1->SetAsInteger("Mid", -32768);
  R1->SetAsInteger("W", 65535);
  R1->SetAsFloat("Qty", 0.1 + 0.2);
  R1->SetAsFloat("Money", -1e-300);
  R1->GetFieldByName("When")->SetAsVariant(Variant::FromDate(EncodeDate(2024, 2, 29) + EncodeTime(13, 14, 15, 16)));
  R1->SetAsString("Memo", "");
  R1->GetFieldByName("Data")->SetAsVariant(Variant::FromBytes(std::string("\0\x01\xff\xfe", 4)));
  R1->GetFieldByName("Big")->SetAsVariant(Variant(int64_t(-9007199254740993LL)));
  R1->SetAsString("Unit", "m2");
  R1->GetFieldByName("Formula")->SetExpression("Qty + 1");
  R1->SetAsFloat("Rate", 0.25);
  Node->Append(R1);
  auto Det = R1->GetAsTable("Detail");
  for (int I = 0; I < 2; ++I) {
    auto D = Det->NewRecord();
    D->SetAsFloat("Amount", I + 0.5);
    Det->Append(D);
  }
  auto Part = Det->GetRecords(1)->GetAsTable("Parts");
  auto P = Part->NewRecord();
  P->SetAsString("Part", "零件");
  Part->Append(P);
  auto R2 = Node->NewRecord();  // every nullable value left Null
  R2->SetAsInteger("pid", R1->GetID());
  Node->Append(R2);
  Prop->GetRecords(0)->SetAsString("bqcalcrulename", "计算规则");
  return M;
}

TEST(VelaModelXML, EveryKindRoundTripsExactly) {
  auto M = RichModel();
  std::string Text = WriteModel(M);
  auto Back = ReadModel(Text);
  EXPECT_EQ(Back->GetMode(), gmLoad);
  EXPECT_EQ(WriteModel(Back), Text);

  // Checked value by value as well, so that a reader and writer that agree
  // on a wrong form cannot pass.
  auto Node = Back->FindTable("BusinessDB", "FBFX:Node");
  ASSERT_NE(Node, nullptr);
  ASSERT_EQ(Node->GetRecordCount(), 2);
  auto R1 = Node->GetRecords(0), R2 = Node->GetRecords(1);
  EXPECT_EQ(R1->GetID(), 10);  // PrimaryKeyMinVal
  EXPECT_EQ(R1->GetAsString("Name"), "混凝土 \"C30\" <泵送> & 'x'\r\n\tend");
  EXPECT_TRUE(R1->GetAsBoolean("Flag"));
  EXPECT_EQ(R1->GetAsInteger("Small"), -128);
  EXPECT_EQ(R1->GetAsInteger("W"), 65535);
  EXPECT_EQ(R1->GetAsFloat("Qty"), 0.1 + 0.2);
  EXPECT_EQ(R1->GetAsFloat("Money"), -1e-300);
  EXPECT_EQ(R1->GetValue("When"), Variant::FromDate(EncodeDate(2024, 2, 29) + EncodeTime(13, 14, 15, 16)));
  EXPECT_FALSE(R1->GetIsNull("Memo"));
  EXPECT_EQ(R1->GetValue("Data"), Variant::FromBytes(std::string("\0\x01\xff\xfe", 4)));
  EXPECT_EQ(R1->GetValue("Big"), Variant(int64_t(-9007199254740993LL)));
  EXPECT_EQ(R1->GetAsString("Unit"), "m2");
  EXPECT_EQ(R1->GetFieldByName("Formula")->GetExpression(), "Qty + 1");
  EXPECT_EQ(R1->GetAsFloat("Rate"), 0.25);
  auto Det = R1->GetAsTable("Detail");
  ASSERT_EQ(Det->GetRecordCount(), 2);
  EXPECT_EQ(Det->GetRecords(1)->GetAsFloat("Amount"), 1.5);
  EXPECT_EQ(Det->GetRecords(1)->GetAsTable("Parts")->GetRecords(0)->GetAsString("Part"), "零件");
  for (int I = 2; I < R2->GetFieldCount(); ++I) {
    if (R2->GetFields(I)->GetFieldKind() == fkNullExprData) {
      // Without data the field reads its null expression.
      EXPECT_TRUE(R2->GetFields(I)->GetDataIsNull());
      EXPECT_EQ(R2->GetFields(I)->GetAsFloat(), 0.5);
    } else if (R2->GetFields(I)->GetFieldKind() != fkNestedTable) {
      EXPECT_TRUE(R2->GetIsNullOf(I)) << R2->GetFields(I)->GetFieldName();
    }
  }
  EXPECT_EQ(R2->GetMasterRecord(1), R1);
  // A record appended after reading continues the counter.
  Back->SetMode(gmRuntime);
  EXPECT_GT(Node->NewRecord()->GetID(), R2->GetID());

  auto S = Node->GetTableSchema();
  EXPECT_EQ(S->GetAliasName(), "节点");
  EXPECT_FALSE(S->GetApplyUpdateEnabled());
  EXPECT_EQ(S->GetCustomMacroDefs()->GetItems(0)->GetValueExpr(), "Qty * 2");
  EXPECT_EQ(S->GetReadonlyRuleDefs()->GetItems(0)->GetFieldConstraint(), "Flag");
  auto Name = S->GetFieldSchemas()->Find("name");
  EXPECT_EQ(Name->GetExtPropDefs()->Find("VisibleFlag")->GetValue(), "a | b");
  EXPECT_EQ(Name->GetLookupKind(), lkTable);
  EXPECT_EQ(Name->GetStrLength(), 200);
  Ref<IVelaForeignKeyFieldSchema> FK;
  ASSERT_TRUE(Supports(S->GetFieldSchemas()->Find("pid"), FK));
  EXPECT_EQ(FK->GetRelationship(), mdrOneToOne);
  EXPECT_EQ(FK->GetMasterTableSchema(), S);
  Ref<IVelaCalcFieldSchema> Calc;
  ASSERT_TRUE(Supports(S->GetFieldSchemas()->Find("Total"), Calc));
  EXPECT_EQ(Calc->GetCalcExpr(), "Qty * Money");
  auto Prop = Back->FindTable("", "ProjSetting");
  EXPECT_EQ(Prop->GetTableKind(), tkPropTable);
  EXPECT_EQ(Prop->GetRecords(0)->GetAsString("bqcalcrulename"), "计算规则");
  EXPECT_EQ(Back->GetDatabases(0)->GetScripts()->GetItems(0)->GetScriptText(),
            "line1\nline2\t\"quoted\" & <tag>");
  EXPECT_EQ(Back->GetDatabaseCount(), 2);
  EXPECT_EQ(Back->GetConstDefs()->Find("rate")->GetDescription(), "税率");
}

TEST(VelaModelXML, ReadsAHandWrittenFile) {
  // Written by hand, not by our writer: single quotes, comments, a byte-order
  // mark, attributes in any order and letter case in names.
  const std::string Text =
      "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?>\n"
      "<!-- fixture -->\n"
      "<VelaModel FormatVersion='1'>\n"
      " <Database Name='BusinessDB'>\n"
      "  <Table NameSpace='CSXM' Name='MeasureItem'>\n"
      "   <Field Kind='PrimaryKey' DataType='LongInt' Name='ID'/>\n"
      "   <Field Name='description' Kind='NormalData' DataType='String'/>\n"
      "   <Field Name='quantity' Kind='NormalData' DataType='Double'/>\n"
      "   <Rows Count='2'>\n"
      "    <R quantity='2.5' DESCRIPTION='模板&#x4E00;&amp;&#10;' ID='7'/>\n"
      "    <R ID='3'></R>\n"
      "   </Rows>\n"
      "  </Table>\n"
      " </Database>\n"
      "</VelaModel>\n";
  auto M = ReadModel(Text);
  auto T = M->FindTable("businessdb", "csxm:measureitem");
  ASSERT_NE(T, nullptr);
  ASSERT_EQ(T->GetRecordCount(), 2);
  EXPECT_EQ(T->GetRecords(0)->GetID(), 7);
  EXPECT_EQ(T->GetRecords(0)->GetAsString("description"), "模板一&\n");
  EXPECT_DOUBLE_EQ(T->GetRecords(0)->GetAsFloat("quantity"), 2.5);
  EXPECT_TRUE(T->GetRecords(1)->GetIsNull("quantity"));
  EXPECT_EQ(T->FindByID(3), T->GetRecords(1));
}

TEST(VelaModelXML, WriterRefusesWhatCannotBeReadBack) {
  auto M = NewModel();
  auto Db = AddDatabase(M, "DB");
  auto T = AddTable(Db, "", "T", {{"bad name", fkNormalData, dtString}});
  EXPECT_THROW(WriteModel(M), EVelaException);
  auto M2 = NewModel();
  auto T2 = AddTable(AddDatabase(M2, "DB"), "", "T", {{"S", fkNormalData, dtString}});
  auto R = T2->NewRecord();
  T2->Append(R);
  // The setters refuse such text (TextCells); put there the way a reader
  // would, the writer still refuses to write it.
  for (const std::string& Bad : {std::string("\xff\xfe", 2), std::string("a\0b", 3)}) {
    dynamic_cast<TVelaRecord*>(R.get())->SetCellRaw(0, TVelaCell(Bad));
    EXPECT_THAT(ErrorMessage<EVelaException>([&] { WriteModel(M2); }), ::testing::HasSubstr("字段[S]的文本"));
  }
}

const char* const Head =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"  // line 1
    "<VelaModel FormatVersion=\"1\">\n"             // line 2
    "<Database Name=\"DB\">\n"                      // line 3
    "<Table Name=\"T\">\n"                          // line 4
    "<Field Name=\"ID\" Kind=\"PrimaryKey\" DataType=\"LongInt\"/>\n"  // line 5
    "<Field Name=\"B\" Kind=\"NormalData\" DataType=\"Byte\"/>\n"      // line 6
    "<Field Name=\"N\" Kind=\"NestedTable\" DataType=\"Table\"><Table Name=\"N\">"
    "<Field Name=\"X\" Kind=\"NormalData\" DataType=\"String\"/></Table></Field>\n";  // line 7
const char* const Tail = "</Table>\n</Database>\n</VelaModel>\n";

struct TBadFile {
  const char* Name;
  std::string Text;
  const char* Message;
  int Line;
};

std::string Doc(const std::string& Rows) { return std::string(Head) + Rows + Tail; }

// A date-time text in a file reads as the field takes it when set as text:
// the same texts, to the same instant, and what the writer writes among
// them.
TEST(VelaModelXML, DateTimeTextReadsAsTheFieldTakesIt) {
  const double Noon = EncodeDate(2020, 1, 2) + 0.5;
  const struct {
    const char* Text;
    double Value;  // NaN: refused; infinity: Null
  } Cases[] = {
      {"2020-01-02 12:00:00", Noon},
      {"2020-01-02T12:00:00", Noon},
      {" 2020-01-02 12:00 ", Noon},
      {"2020-01-02 12:00:00.250", Noon + 250.0 / 86400000},
      {"2020-01-02T12:00:00.250", Noon + 250.0 / 86400000},
      {"2020-01-02", Noon - 0.5},
      {"43832.5", Noon},
      {"12:30", 0.5 + 30.0 / 1440},
      {"1899-12-29T12:00:00", -1.5},
      {"", INFINITY},
      {"2020-01-02 25:00:00", NAN},
      {"2020-02-30", NAN},
      {"noon", NAN},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    auto Field = NewModel();
    auto T = AddTable(AddDatabase(Field, "DB"), "", "T", {{"ID", fkPrimaryKey, dtLongInt}, {"At", fkNormalData, dtDateTime}});
    auto R = T->NewRecord();
    bool Taken = true;
    try {
      R->SetAsString("At", C.Text);
    } catch (const EVelaFieldException&) {
      Taken = false;
    }
    EXPECT_EQ(Taken, !std::isnan(C.Value));
    const std::string File = Doc("<Rows Count=\"1\">\n<R ID=\"1\" At=\"" + std::string(C.Text) + "\"/>\n</Rows>\n");
    const std::string At = "<Field Name=\"At\" Kind=\"NormalData\" DataType=\"DateTime\"/>\n";
    const std::string Text = std::string(File).insert(File.find("<Rows"), At);
    if (!Taken) {
      EXPECT_THAT(ErrorMessage<EVelaException>([&] { ReadModel(Text); }), ::testing::HasSubstr("不是 DateTime 类型"));
      continue;
    }
    auto M = ReadModel(Text);
    auto Read = M->FindTable("DB", "T")->GetRecords(0);
    if (std::isinf(C.Value)) {
      EXPECT_TRUE(R->GetIsNull("At"));
      EXPECT_TRUE(Read->GetIsNull("At"));
      continue;
    }
    EXPECT_EQ(R->GetAsFloat("At"), C.Value);
    EXPECT_EQ(Read->GetAsFloat("At"), C.Value);
    // Written again, it reads back to the same instant.
    auto Again = ReadModel(WriteModel(M));
    EXPECT_EQ(Again->FindTable("DB", "T")->GetRecords(0)->GetAsFloat("At"), C.Value);
  }
}

// Text as an XML attribute's value that reads back as exactly that text.
std::string AttrText(std::string_view Text) {
  std::string R;
  for (char C : Text) {
    if (C == '&') R += "&amp;";
    else if (C == '<') R += "&lt;";
    else if (C == '"') R += "&quot;";
    else if (static_cast<unsigned char>(C) < 0x20) R += "&#" + std::to_string(int(C)) + ";";
    else R += C;
  }
  return R;
}

// Every data type a cell holds takes the same texts from a model file as
// its field takes set as text, to the same value, and refuses the rest with
// the value, its field and its line. Blobs are left out: their file form is
// Base64, which SetAsString does not read.
TEST(VelaModelXML, CellTextReadsAsTheFieldTakesIt) {
  const struct {
    TVelaFieldKind Kind;
    const char* KindName;
    TVelaDataType Type;
    const char* TypeName;
    const char* EnumNames;
  } Families[] = {
      {fkNormalData, "NormalData", dtBoolean, "Boolean", ""},
      {fkNormalData, "NormalData", dtShortInt, "ShortInt", ""},
      {fkNormalData, "NormalData", dtByte, "Byte", ""},
      {fkNormalData, "NormalData", dtSmallInt, "SmallInt", ""},
      {fkNormalData, "NormalData", dtWord, "Word", ""},
      {fkNormalData, "NormalData", dtLongInt, "LongInt", ""},
      {fkNormalData, "NormalData", dtInt64, "Int64", ""},
      {fkNormalData, "NormalData", dtDouble, "Double", ""},
      {fkNormalData, "NormalData", dtDecimal, "Decimal", ""},
      {fkNormalData, "NormalData", dtDateTime, "DateTime", ""},
      {fkNormalData, "NormalData", dtString, "String", ""},
      {fkNormalData, "NormalData", dtText, "Text", ""},
      {fkPrimaryKey, "PrimaryKey", dtLongInt, "LongInt", ""},
      {fkForeignKey, "ForeignKey", dtLongInt, "LongInt", ""},
      // The caption "2" is spelt as the number the writer writes for "m2":
      // written, that value reads back as itself, not as the caption's 1.
      // (The text "2" alone is the one text read otherwise than the field
      // reads it, and is not among the texts.) Of captions equal but for
      // letter case the first is taken.
      {fkEnum, "Enum", dtByte, "Byte", "m=1;m2=2;米=3;大=300;2=1;M=4; m2 =5"},
      // Captions spelt like numbers in forms the writer never writes.
      {fkEnum, "Enum", dtLongInt, "LongInt", "007=1;-0=2;00=3;+5=4;x1=5"},
      {fkNullExprData, "NullExprData", dtDouble, "Double", ""},
  };
  const char* const Texts[] = {
      // blanks, signs and empty text
      "", " ", "\t\n", "0", "1", "-1", "5", " 5", "5 ", "\t5\r\n", "\0015", "+5", "-5", "+-5", "--5", "- 5", "-0",
      "+0", "007", "00",
      // fractions and exponents
      "5.0", "5.5", "0.0", "1.5", " 1.5", "+1.5", "-1.5", ".5", "5.", "1e3", "1E3", "1e-3", "1.5e2", "+1e2", "1e+2",
      "1e", "e3", "1e400", "-1e400", "1e-400", "4.9e-324", "1e19", "9.2e18", "0.1",
      // hexadecimal forms
      "0x10", "0X1f", "$10", "x1", "X1", "-x1", "+$ff", "$FFFFFFFF", "$FFFFFFFFFFFFFFFF", "$10000000000000000", "0x",
      "0x1p3", "1x", "5x",
      // ranges of the integer types
      "127", "128", "-128", "-129", "255", "256", "32767", "32768", "-32768", "-32769", "65535", "65536",
      "2147483647", "2147483648", "-2147483648", "-2147483649", "9223372036854775807", "9223372036854775808",
      "-9223372036854775808", "-9223372036854775809",
      // Booleans
      "true", "TRUE", "True", " False ", "false", "yes", "t", "on",
      // not numbers, and numbers as other locales write them
      "nan", "NaN", "-nan", "inf", "-inf", "+inf", "Infinity", "INF", "1,5", "1,000", "1 000", "1_000", "abc", "中文",
      "\xEF\xBC\x91", "1.5.2", "&<\"",
      // date-times
      "2020-01-02", "2020-01-02 12:00:00", "2020-01-02T12:00:00.250", " 2020-01-02 12:00 ", "12:30", "2020-02-30",
      "2020-01-02 25:00:00", "43832.5", "1899-12-29T12:00:00", "-1.5",
      // an enumeration's captions
      "m", " M2 ", "米", "大", "cm",
  };
  for (const auto& F : Families) {
    for (const char* Text : Texts) {
      SCOPED_TRACE(std::string(F.KindName) + " " + F.TypeName + " [" + Text + "]");
      auto Field = NewModel();
      auto T = AddTable(AddDatabase(Field, "DB"), "", "T", {{"V", F.Kind, F.Type}});
      if (F.Kind == fkEnum) {
        Ref<IVelaEnumFieldSchema> En;
        ASSERT_TRUE(Supports(T->GetTableSchema()->GetFieldSchemas()->Find("V"), En));
        En->SetEnumNames(F.EnumNames);
      }
      auto R = T->NewRecord();
      bool Taken = true;
      try {
        R->SetAsString("V", Text);
      } catch (const EVelaFieldException&) {
        Taken = false;
      }
      const std::string File =
          std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VelaModel FormatVersion=\"1\">\n"
                      "<Database Name=\"DB\">\n<Table Name=\"T\">\n<Field Name=\"V\" Kind=\"") +
          F.KindName + "\" DataType=\"" + F.TypeName + "\"" +
          (*F.EnumNames ? std::string(" EnumNames=\"") + AttrText(F.EnumNames) + "\"" : std::string()) +
          "/>\n<Rows Count=\"1\">\n"
          "<R V=\"" + AttrText(Text) + "\"/>\n"  // line 7
          "</Rows>\n</Table>\n</Database>\n</VelaModel>\n";
      if (!Taken) {
        const std::string Msg = ErrorMessage<EVelaException>([&] { ReadModel(File); });
        EXPECT_THAT(Msg, ::testing::HasSubstr("字段[V]"));
        EXPECT_THAT(Msg, ::testing::HasSubstr("第 7 行"));
        if (!Trim(Text).empty()) {
          EXPECT_THAT(Msg, ::testing::HasSubstr("的值[" + std::string(Text) + "]"));
        }
        continue;
      }
      Ref<IVelaModel> M;
      try {
        M = ReadModel(File);
      } catch (const EVelaException& E) {
        ADD_FAILURE() << "the field takes it, the reader refuses it: " << E.what();
        continue;
      }
      auto Read = M->FindTable("DB", "T")->GetRecords(0);
      EXPECT_EQ(Read->GetIsNull("V"), R->GetIsNull("V"));
      EXPECT_EQ(Read->GetAsString("V"), R->GetAsString("V"));
      EXPECT_EQ(Read->GetAsFloat("V"), R->GetAsFloat("V"));
      // Written again, it reads back to the same value.
      auto Written = ReadModel(WriteModel(M));
      auto Again = Written->FindTable("DB", "T")->GetRecords(0);
      EXPECT_EQ(Again->GetAsString("V"), R->GetAsString("V"));
      EXPECT_EQ(Again->GetAsFloat("V"), R->GetAsFloat("V"));
    }
  }
}

// A refused value longer than a message shows is cut between characters,
// wherever 64 bytes end within one: the message stays text a user can read.
TEST(VelaModelXML, RefusedLongValueIsShownInWholeCharacters) {
  for (const std::string Lead : {"", "a", "ab"}) {
    SCOPED_TRACE("[" + Lead + "]");
    std::string Text = Lead, Shown = Lead;
    for (int I = 0; I < 30; ++I) {
      Text += "中";
      if (Lead.size() + 3 * size_t(I + 1) <= 64) Shown += "中";
    }
    const std::string File =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VelaModel FormatVersion=\"1\">\n<Database Name=\"DB\">\n"
        "<Table Name=\"T\">\n<Field Name=\"V\" Kind=\"NormalData\" DataType=\"Double\"/>\n<Rows Count=\"1\">\n"
        "<R V=\"" + Text + "\"/>\n</Rows>\n</Table>\n</Database>\n</VelaModel>\n";
    const std::string Msg = ErrorMessage<EVelaException>([&] { ReadModel(File); });
    EXPECT_TRUE(IsValidUTF8(Msg)) << Msg;
    EXPECT_THAT(Msg, ::testing::HasSubstr("字段[V]的值[" + Shown + "]"));
    EXPECT_THAT(Msg, ::testing::HasSubstr("第 7 行"));
  }
}

TEST(VelaModelXML, BadFilesRaiseWithTheirPosition) {
  const TBadFile Cases[] = {
      {"plain text", "hello", "文本", 1},
      {"wrong root", "<Model FormatVersion=\"1\"/>", "VelaModel", 1},
      {"no version", "<VelaModel>\n</VelaModel>", "FormatVersion", 1},
      {"future version", "<VelaModel\n FormatVersion=\"2\"/>", "格式版本", 2},
      {"document type", "<!DOCTYPE x [<!ENTITY a \"b\">]>\n<VelaModel FormatVersion=\"1\"/>", "文档类型", 1},
      {"other encoding", "<?xml version=\"1.0\" encoding=\"GBK\"?><VelaModel FormatVersion=\"1\"/>", "UTF-8", 1},
      {"bad bytes", "<VelaModel FormatVersion=\"1\" Name=\"\xC3\x28\"/>", "UTF-8", 1},
      {"truncated", std::string(Head) + "<Rows Count=\"0\">\n", "</Rows>", 9},
      {"unknown element", Doc("<Index/>\n<Rows Count=\"0\"/>\n"), "Index", 8},
      {"unknown attribute",
       std::string(Head).replace(std::string(Head).find("<Field Name=\"B\""), 6, "<Field Size=\"1\"") +
           "<Rows Count=\"0\"/>\n" + Tail,
       "Size", 6},
      {"field kind", Doc("<Field Name=\"C\" Kind=\"Magic\" DataType=\"String\"/>\n<Rows Count=\"0\"/>\n"), "字段类型", 8},
      {"data type", Doc("<Field Name=\"C\" Kind=\"NormalData\" DataType=\"Real\"/>\n<Rows Count=\"0\"/>\n"), "数据类型",
       8},
      {"field name no row can carry",
       Doc("<Field Name=\"a b\" Kind=\"NormalData\" DataType=\"String\"/>\n<Rows Count=\"0\"/>\n"), "a b", 8},
      {"duplicate field", Doc("<Field Name=\"b\" Kind=\"NormalData\" DataType=\"String\"/>\n<Rows Count=\"0\"/>\n"),
       "重复", 8},
      {"second key", Doc("<Field Name=\"K\" Kind=\"PrimaryKey\" DataType=\"LongInt\"/>\n<Rows Count=\"0\"/>\n"), "主键",
       8},
      {"text key", Doc("<Field Name=\"F\" Kind=\"ForeignKey\" DataType=\"String\"/>\n<Rows Count=\"0\"/>\n"), "整数",
       8},
      {"no rows", Doc(""), "Rows", 8},
      {"count too high", Doc("<Rows Count=\"2\">\n<R ID=\"1\"/>\n</Rows>\n"), "Count", 8},
      {"count too low", Doc("<Rows Count=\"0\">\n<R ID=\"1\"/>\n</Rows>\n"), "Count", 8},
      {"count not a number", Doc("<Rows Count=\"-1\"/>\n"), "-1", 8},
      {"unknown column", Doc("<Rows Count=\"1\">\n<R ID=\"1\" Z=\"2\"/>\n</Rows>\n"), "Z", 9},
      {"twice the same column", Doc("<Rows Count=\"1\">\n<R ID=\"1\" id=\"2\"/>\n</Rows>\n"), "重复", 9},
      {"not an integer", Doc("<Rows Count=\"1\">\n<R ID=\"1x\"/>\n</Rows>\n"), "1x", 9},
      {"empty key", Doc("<Rows Count=\"1\">\n<R ID=\" \"/>\n</Rows>\n"), "ID", 9},
      {"out of range", Doc("<Rows Count=\"1\">\n<R ID=\"1\" B=\"256\"/>\n</Rows>\n"), "256", 9},
      {"duplicate id", Doc("<Rows Count=\"2\">\n<R ID=\"1\"/>\n<R ID=\"1\"/>\n</Rows>\n"), "ID", 10},
      {"bad entity", Doc("<Rows Count=\"1\">\n<R ID=\"1\" B=\"&bogus;\"/>\n</Rows>\n"), "引用", 9},
      {"null character", Doc("<Rows Count=\"1\">\n<R ID=\"1\" B=\"&#0;\"/>\n</Rows>\n"), "引用", 9},
      {"open value", Doc("<Rows Count=\"1\">\n<R ID=\"1 B=\"2\"/>\n</Rows>\n"), "", 9},
      {"nested value as attribute", Doc("<Rows Count=\"1\">\n<R ID=\"1\" N=\"x\"/>\n</Rows>\n"), "N", 9},
      {"nested for a plain field", Doc("<Rows Count=\"1\">\n<R ID=\"1\"><N Field=\"B\" Count=\"0\"/></R>\n</Rows>\n"),
       "嵌套表", 9},
      {"nested count", Doc("<Rows Count=\"1\">\n<R ID=\"1\"><N Field=\"N\" Count=\"3\"><R X=\"a\"/></N></R>\n</Rows>\n"),
       "Count", 9},
      {"text between elements", Doc("<Rows Count=\"0\">stray</Rows>\n"), "文本", 8},
      {"bad boolean", std::string(Head).replace(std::string(Head).find("/>"), 2, " Required=\"yes\"/>") +
                          "<Rows Count=\"0\"/>\n" + Tail,
       "yes", 5},
  };
  for (const auto& C : Cases) {
    auto M = NewModel();
    try {
      TVelaModelXMLReader::ReadText(C.Text, dynamic_cast<TVelaModel*>(M.get()));
      ADD_FAILURE() << C.Name << ": no exception";
    } catch (const EVelaException& E) {
      std::string Msg = E.what();
      EXPECT_THAT(Msg, ::testing::HasSubstr(C.Message)) << C.Name;
      EXPECT_THAT(Msg, ::testing::HasSubstr("第 " + std::to_string(C.Line) + " 行")) << C.Name << ": " << Msg;
      EXPECT_EQ(M->GetDatabaseCount(), 0) << C.Name << ": a half-read model stays behind";
    }
  }
}

// Damaged files from outside: whatever the damage, reading either succeeds
// or raises the engine's exception, never anything else.
TEST(VelaModelXML, RandomDamageRaisesOnlyTheEngineException) {
  const std::string Good = WriteModel(RichModel());
  std::mt19937 Rnd(20240229);
  const char Tokens[] = {'<', '>', '"', '&', '/', '=', ' ', '\n', '#', ';', 'x', '1', '\xE4', '\0'};
  for (int I = 0; I < 400; ++I) {
    std::string Bad = Good;
    int Edits = 1 + int(Rnd() % 3);
    for (int E = 0; E < Edits; ++E) {
      size_t At = Rnd() % Bad.size();
      switch (Rnd() % 3) {
        case 0: Bad[At] = Tokens[Rnd() % sizeof Tokens]; break;
        case 1: Bad.erase(At, 1 + Rnd() % 8); break;
        default: Bad.insert(At, 1, Tokens[Rnd() % sizeof Tokens]); break;
      }
    }
    if (Rnd() % 5 == 0) Bad.resize(Rnd() % Bad.size());
    auto M = NewModel();
    try {
      TVelaModelXMLReader::ReadText(Bad, dynamic_cast<TVelaModel*>(M.get()));
    } catch (const EVelaException&) {
      EXPECT_EQ(M->GetDatabaseCount(), 0);
    } catch (const std::exception& E) {
      ADD_FAILURE() << "case " << I << ": " << E.what();
    }
  }
}

// A NUL byte once went through the reader as it stood and came out of the
// writer as "&#0;", which the reader refuses: the saved model could not be
// opened again. The reader must refuse the byte as it refuses "&#0;", and the
// writer must refuse to write it.
TEST(VelaModelXML, FuzzNulCharacterNeitherReadNorWritten) {
  using namespace std::string_literals;
  const std::string Raw[] = {
      // The fuzzer's find, cut down: the master table name of a foreign key.
      "<VelaModel FormatVersion=\"1\">\n<Database Name=\"D\">\n<Table Name=\"Node\" NameSpace=\"FBFX\">\n"
      "<Field Name=\"ID\" Kind=\"PrimaryKey\" DataType=\"LongInt\"/>\n"
      "<Field Name=\"pid\" Kind=\"ForeignKey\" DataType=\"LongInt\" MasterTableName=\"FBFX:\x1B\0\0\0Node\"/>\n"
      "<Rows Count=\"0\"/>\n</Table>\n</Database>\n</VelaModel>\n"s,
      Doc("<Rows Count=\"1\">\n<R ID=\"1\"><N Field=\"N\" Count=\"1\"><R X=\"a\0b\"/></N></R>\n</Rows>\n"s),
  };
  for (const std::string& Text : Raw) {
    ASSERT_NE(Text.find('\0'), std::string::npos);
    auto M = NewModel();
    EXPECT_THROW(TVelaModelXMLReader::ReadText(Text, dynamic_cast<TVelaModel*>(M.get())), EVelaException);
  }
  auto M = NewModel();
  auto T = AddTable(AddDatabase(M, "DB"), "", "T", {{"S", fkNormalData, dtString}});
  auto R = T->NewRecord();
  T->Append(R);
  // The setter refuses it before the writer is asked to.
  EXPECT_THROW(R->SetAsString("S", "a\0b"s), EVelaException);
  dynamic_cast<TVelaRecord*>(R.get())->SetCellRaw(0, TVelaCell("a\0b"s));
  EXPECT_THROW(WriteModel(M), EVelaException);
}

// A field name the writer refuses ("U#nit": its rows could not carry it as
// an attribute) was read without a word, so the model opened but could never
// be saved. The reader must refuse what the writer cannot write.
TEST(VelaModelXML, FuzzFieldNameTheWriterRefusesIsNotRead) {
  const char* Names[] = {"U#nit", "1st", "a b", "-x", "a:b"};
  for (const char* Name : Names) {
    SCOPED_TRACE(Name);
    std::string Text = std::string(Head).replace(std::string(Head).find("Name=\"B\""), 8,
                                                 std::string("Name=\"") + Name + "\"") +
                       "<Rows Count=\"0\"/>\n" + Tail;
    auto M = NewModel();
    EXPECT_THROW(TVelaModelXMLReader::ReadText(Text, dynamic_cast<TVelaModel*>(M.get())), EVelaException);
  }
}

TEST(VelaModelXML, PropertyTablesHoldOneRowAtMost) {
  std::string Text =
      "<VelaModel FormatVersion=\"1\"><Database Name=\"D\"><Table Kind=\"Prop\" Name=\"P\">"
      "<Field Name=\"A\" Kind=\"NormalData\" DataType=\"String\"/>"
      "<Rows Count=\"2\"><R A=\"1\"/><R A=\"2\"/></Rows></Table></Database></VelaModel>";
  EXPECT_THROW(ReadModel(Text), EVelaException);
}

TEST(VelaModelXML, ReadsOnlyIntoAnEmptyModel) {
  auto M = RichModel();
  std::string Text = WriteModel(M);
  EXPECT_THROW(TVelaModelXMLReader::ReadText(Text, dynamic_cast<TVelaModel*>(M.get())), EVelaException);
}

TEST(VelaModelXML, FilesThroughTheEngineInterfaces) {
  TTempDir Dir;
  auto Engine = VelaDefaultEngine();
  auto M = RichModel();
  Engine->CreateModelXMLWriter()->Write(Dir / "model.vela", M, true, true);
  auto Back = Engine->CreateModel(false, NilKex());
  Engine->CreateModelXMLReader(true)->Read(Dir / "model.vela", Back, false);
  EXPECT_EQ(WriteModel(Back), WriteModel(M));
  auto Missing = Engine->CreateModel(false, NilKex());
  EXPECT_THAT(ErrorMessage<EVelaException>(
                  [&] { Engine->CreateModelXMLReader(false)->Read(Dir / "none.vela", Missing, false); }),
              ::testing::HasSubstr("none.vela"));
  WriteWholeFile(Dir / "bad.vela", "<VelaModel FormatVersion=\"1\">");
  EXPECT_THAT(ErrorMessage<EVelaException>(
                  [&] { Engine->CreateModelXMLReader(false)->Read(Dir / "bad.vela", Missing, false); }),
              ::testing::AllOf(::testing::HasSubstr("bad.vela"), ::testing::HasSubstr("第 1 行")));
  TMemoryStream S;
  Engine->CreateModelXMLWriter()->Write(S, M, false, false);
  S.SetPosition(0);
  auto FromStream = Engine->CreateModel(false, NilKex());
  Engine->CreateModelXMLReader(false)->Read(S, FromStream, false);
  EXPECT_EQ(FromStream->GetDatabaseCount(), 2);
}

// The table data blocks of binary snapshots: every table of a model saved
// one after another into one stream and loaded into a copy whose tables were
// emptied gives the same model again.
TEST(VelaTableStream, BlocksOfEveryTableRoundTrip) {
  auto M = RichModel();
  std::string Text = WriteModel(M);
  auto Copy = ReadModel(Text);
  TMemoryStream S;
  auto* TM = dynamic_cast<TVelaModel*>(M.get());
  TM->ForEachTable([&](TVelaTable* T) { T->SaveToStream(S, true, true); });
  auto* TC = dynamic_cast<TVelaModel*>(Copy.get());
  TC->ForEachTable([](TVelaTable* T) { T->Clear(); });
  S.SetPosition(0);
  TC->ForEachTable([&](TVelaTable* T) {
    Ref<IVelaTableStream> TS;
    ASSERT_TRUE(Supports(Ref<IVelaTable>(T), TS));
    TS->LoadFromStream(S, true);
  });
  EXPECT_EQ(S.GetPosition(), S.GetSize());
  EXPECT_EQ(WriteModel(Copy), Text);
}

// Blocks are read ahead in pieces: a block larger than a piece, a value
// larger than a piece, and blocks followed by other bytes must each leave
// the stream right behind the block.
TEST(VelaTableStream, LargeBlocksLeaveTheStreamBehindThemselves) {
  auto M = RichModel();
  auto Node = M->FindTable("", "FBFX:Node");
  for (int I = 0; I < 3000; ++I) {
    auto R = Node->NewRecord();
    R->SetAsString("Name", "node number " + std::to_string(I) + " with a name of some length");
    R->SetAsFloat("Qty", I * 0.5);
    Node->Append(R);
  }
  auto Long = Node->NewRecord();
  Long->SetAsString("Memo", std::string(200000, 'm') + "end");
  Node->Append(Long);
  std::string Text = WriteModel(M);
  auto Copy = ReadModel(Text);
  TMemoryStream S;
  dynamic_cast<TVelaModel*>(M.get())->ForEachTable([&](TVelaTable* T) {
    T->SaveToStream(S, true, true);
    S.WriteBuffer("|", 1);
  });
  auto* TC = dynamic_cast<TVelaModel*>(Copy.get());
  TC->ForEachTable([](TVelaTable* T) { T->Clear(); });
  S.SetPosition(0);
  TC->ForEachTable([&](TVelaTable* T) {
    T->LoadFromStream(S, true);
    char Mark = 0;
    ASSERT_EQ(S.Read(&Mark, 1), 1);
    EXPECT_EQ(Mark, '|') << T->GetFullName();
  });
  EXPECT_EQ(S.GetPosition(), S.GetSize());
  EXPECT_EQ(WriteModel(Copy), Text);
}

// A block goes into a memory stream in room reserved for it beforehand,
// worked out from the rows (long, short, packed and no text, nested tables):
// the room is exactly the bytes written, so the stream never grows part-way.
TEST(VelaTableStream, BlocksAreWrittenIntoRoomOfTheirExactSize) {
  auto M = RichModel();
  auto Node = M->FindTable("", "FBFX:Node");
  auto R = Node->NewRecord();
  R->SetAsString("Name", "0123456789ABCD4EF0123456789ABCDE");  // a row id text, kept packed
  Node->Append(R);
  // More than one piece of the block writer, so that the stream would grow.
  for (int I = 0; I < 3000; ++I) {
    R = Node->NewRecord();
    R->SetAsString("Name", "node number " + std::to_string(I) + " with a name of some length");
    Node->Append(R);
  }
  TMemoryStream S;
  dynamic_cast<TVelaTable*>(Node.get())->SaveToStream(S, true, true);
  EXPECT_GT(S.GetSize(), 128 * 1024);
  EXPECT_EQ(S.DataString().capacity(), S.DataString().size());
}

TEST(VelaTableStream, DamagedBlocksRaiseAndLeaveTheTableAlone) {
  auto M = RichModel();
  auto Node = dynamic_cast<TVelaTable*>(M->FindTable("", "FBFX:Node").get());
  TMemoryStream Good;
  Node->SaveToStream(Good, true, true);
  const std::string Bytes = Good.DataString();
  auto Copy = ReadModel(WriteModel(M));
  auto Target = Copy->FindTable("", "FBFX:Node");
  Ref<IVelaTableStream> TS;
  ASSERT_TRUE(Supports(Target, TS));
  // Every cut of the block fails cleanly.
  for (size_t Len = 0; Len < Bytes.size(); ++Len) {
    TMemoryStream Cut(Bytes.substr(0, Len));
    EXPECT_THROW(TS->LoadFromStream(Cut, true), EVelaException) << Len;
    EXPECT_EQ(Target->GetRecordCount(), 2) << Len;
  }
  auto Damaged = [&](size_t At, std::string With) {
    std::string B = Bytes;
    B.replace(At, With.size(), With);
    return B;
  };
  const std::string Cases[] = {
      Damaged(0, "XTB1"),                          // not a block
      Damaged(4, std::string("\x05\0\0\0", 4)),    // another field count
      Damaged(8, std::string("\x02", 1)),          // another field kind
      Damaged(8 + 2 * 19, std::string("\xff\xff\xff\x7f", 4)),  // a record count beyond the block
  };
  for (const auto& B : Cases) {
    TMemoryStream Bad(B);
    EXPECT_THROW(TS->LoadFromStream(Bad, true), EVelaException);
    EXPECT_EQ(Target->GetRecordCount(), 2);
  }
  // Random damage: the block loads or raises the engine's exception.
  std::mt19937 Rnd(7);
  for (int I = 0; I < 300; ++I) {
    std::string B = Bytes;
    for (int E = 0; E < 3; ++E) B[Rnd() % B.size()] = char(Rnd());
    TMemoryStream Bad(B);
    try {
      TS->LoadFromStream(Bad, true);
    } catch (const EVelaException&) {
    } catch (const std::exception& E) {
      ADD_FAILURE() << I << ": " << E.what();
    }
  }
  // The other table's block does not fit this table.
  auto Prop = dynamic_cast<TVelaTable*>(M->FindTable("", "ProjSetting").get());
  TMemoryStream Other;
  Prop->SaveToStream(Other, true, true);
  Other.SetPosition(0);
  EXPECT_THROW(TS->LoadFromStream(Other, true), EVelaException);
}

// A block read into a table nobody watches is taken in whole; into a table
// with a live view, row by row with the view told. Either way the records
// are the table's own afterwards: numbered, found by their IDs, the ID
// counter past them, and deleted and added to as any others.
TEST(VelaTableStream, LoadedRecordsAreTheTablesOwn) {
  for (bool Watched : {false, true}) {
    SCOPED_TRACE(Watched ? "watched" : "alone");
    auto M = RichModel();
    auto Node = M->FindTable("", "FBFX:Node");
    // The copy's counter knows nothing of the rows the block brings.
    auto Copy = ReadModel(WriteModel(M));
    for (int I = 0; I < 40; ++I) {
      auto R = Node->NewRecord();
      R->SetAsString("Name", "n" + std::to_string(I));
      Node->Append(R);
    }
    TMemoryStream S;
    dynamic_cast<TVelaTable*>(Node.get())->SaveToStream(S, true, true);
    auto Target = Copy->FindTable("", "FBFX:Node");
    Ref<IVelaView> View;
    if (Watched) View = Target->CreateView("");
    S.SetPosition(0);
    dynamic_cast<TVelaTable*>(Target.get())->LoadFromStream(S, true);
    ASSERT_EQ(Target->GetRecordCount(), Node->GetRecordCount());
    int64_t MaxID = 0;
    for (int I = 0; I < Target->GetRecordCount(); ++I) {
      auto R = Target->GetRecords(I);
      EXPECT_EQ(R->GetRecNo(), I);
      EXPECT_FALSE(R->IsAlone());
      EXPECT_EQ(Target->FindByID(R->GetID()), R);
      EXPECT_EQ(R->GetID(), Node->GetRecords(I)->GetID());
      MaxID = std::max<int64_t>(MaxID, R->GetID());
    }
    if (View) {
      EXPECT_EQ(View->GetRecordCount(), Target->GetRecordCount());
    }
    auto Gone = Target->GetRecords(3);
    Target->Delete(3);
    EXPECT_TRUE(Gone->IsAlone());
    EXPECT_EQ(Gone->GetTable(), Target);
    EXPECT_EQ(Target->FindByID(Gone->GetID()), nullptr);
    EXPECT_EQ(Target->GetRecords(3)->GetRecNo(), 3);
    auto New = Target->NewRecord();
    EXPECT_EQ(New->GetID(), MaxID + 1);
    Target->Append(New);
    EXPECT_EQ(New->GetRecNo(), Target->GetRecordCount() - 1);
  }
}

// A count of rows costs the records it makes, not a cell for each field of
// the table: rows of a table of many calculated fields, or of many fields
// the rows leave empty, from a model file and from the table's block.
TEST(VelaTableStream, RowsCostWhatTheyHold) {
  const int Rows = 2000;
  for (const char* Kind : {"Calc", "NormalData"}) {
    SCOPED_TRACE(Kind);
    std::string Head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VelaModel FormatVersion=\"1\"><Database Name=\"DB\">"
                       "<Table Name=\"T\"><Field Name=\"ID\" Kind=\"PrimaryKey\" DataType=\"LongInt\"/>";
    for (int I = 0; I < 1000; ++I)
      Head += "<Field Name=\"f" + std::to_string(I) + "\" Kind=\"" + Kind + "\" DataType=\"Double\"" +
              (Kind == std::string("Calc") ? " CalcExpr=\"ID * 2\"/>" : "/>");
    std::string Text = Head + "<Rows Count=\"" + std::to_string(Rows) + "\">";
    for (int I = 0; I < Rows; ++I) Text += "<R/>";
    Text += "</Rows></Table></Database></VelaModel>\n";
    auto Cells = [](const Ref<IVelaModel>& M) {
      auto* T = dynamic_cast<TVelaTable*>(M->FindTable("", "T").get());
      size_t N = 0;
      for (auto& R : T->Records()) N += R->CellCount();
      return N;
    };
    auto M = ReadModel(Text);
    ASSERT_EQ(M->FindTable("", "T")->GetRecordCount(), Rows);
    EXPECT_LE(Cells(M), size_t(Rows));  // the key
    auto* T = dynamic_cast<TVelaTable*>(M->FindTable("", "T").get());
    TMemoryStream S;
    T->SaveToStream(S, true, true);
    auto Copy = ReadModel(Head + "<Rows Count=\"0\"/></Table></Database></VelaModel>\n");
    S.SetPosition(0);
    dynamic_cast<TVelaTable*>(Copy->FindTable("", "T").get())->LoadFromStream(S, true);
    ASSERT_EQ(Copy->FindTable("", "T")->GetRecordCount(), Rows);
    EXPECT_LE(Cells(Copy), size_t(Rows) * (Kind == std::string("Calc") ? 1 : 1001));
    EXPECT_EQ(WriteModel(Copy), WriteModel(M));
  }
}

// Each cell of a block is checked against its field as the model file's
// reader checks it: a value out of the field's range, a float that is no
// number, text that is not UTF-8 or holds NUL (blobs are bytes) refuse the
// block and leave the table alone.
TEST(VelaTableStream, CellsTheirFieldsCannotHoldRefuseTheBlock) {
  auto M = NewModel();
  auto T = AddTable(AddDatabase(M, "DB"), "", "T",
                    {{"ID", fkPrimaryKey, dtLongInt},
                     {"L", fkNormalData, dtLongInt},
                     {"Sm", fkNormalData, dtSmallInt},
                     {"By", fkNormalData, dtByte},
                     {"Bo", fkNormalData, dtBoolean},
                     {"Bi", fkNormalData, dtInt64},
                     {"D", fkNormalData, dtDouble},
                     {"S", fkNormalData, dtString},
                     {"M", fkNormalData, dtText},
                     {"X", fkNormalData, dtBlob}});
  M->SetMode(gmLoad);
  const int Fields = 10;
  // One record: ID 1, every field Null but the one given (by index).
  auto Block = [&](int Field, uint8_t Tag, const std::string& Value) {
    std::string B = "VTB1";
    auto I32 = [&](int32_t V) { B.append(reinterpret_cast<const char*>(&V), 4); };
    auto I64 = [&](int64_t V) { B.append(reinterpret_cast<const char*>(&V), 8); };
    I32(Fields);
    auto L = T->GetTableSchema()->GetFieldSchemas();
    for (int I = 0; I < Fields; ++I) {
      B += char(L->GetItems(I)->GetFieldKind());
      B += char(L->GetItems(I)->GetDataType());
    }
    I32(1);
    I64(1);
    B += '\x01';
    I64(1);
    for (int I = 1; I < Fields; ++I) {
      if (I != Field) {
        B += '\0';
        continue;
      }
      B += char(Tag);
      if (Tag == 3) I32(int32_t(Value.size()));
      B += Value;
    }
    return B;
  };
  auto Int = [](int64_t V) { return std::string(reinterpret_cast<const char*>(&V), 8); };
  auto Float = [](double V) { return std::string(reinterpret_cast<const char*>(&V), 8); };
  struct TCase {
    const char* Name;
    int Field;
    uint8_t Tag;
    std::string Value;
    const char* Refused;  // nullptr: loads
  } Cases[] = {
      {"LongInt beyond an int", 1, 1, Int((int64_t(1) << 40) + 5), "超出范围"},
      {"LongInt at its limit", 1, 1, Int(INT32_MAX), nullptr},
      {"SmallInt beyond", 2, 1, Int(40000), "超出范围"},
      {"Byte below zero", 3, 1, Int(-1), "超出范围"},
      {"Byte beyond", 3, 1, Int(256), "超出范围"},
      {"Boolean other than 0 and 1", 4, 1, Int(2), "超出范围"},
      {"Int64 wide", 5, 1, Int((int64_t(1) << 40) + 5), nullptr},
      {"Double no number", 6, 2, Float(std::nan("")), "有限"},
      {"Double infinite", 6, 2, Float(HUGE_VAL), "有限"},
      {"String not UTF-8", 7, 3, std::string("Q\xff\xfe", 3), "UTF-8"},
      {"Text with NUL", 8, 3, std::string("a\0b", 3), "NUL"},
      {"Chinese text", 7, 3, "工程", nullptr},
      {"Blob of any bytes", 9, 3, std::string("\xff\xfe\0", 3), nullptr},
  };
  Ref<IVelaTableStream> TS;
  ASSERT_TRUE(Supports(T, TS));
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    T->Clear();
    TMemoryStream S(Block(C.Field, C.Tag, C.Value));
    if (C.Refused) {
      EXPECT_THAT(ErrorMessage<EVelaException>([&] { TS->LoadFromStream(S, true); }), ::testing::HasSubstr(C.Refused));
      EXPECT_EQ(T->GetRecordCount(), 0);
    } else {
      TS->LoadFromStream(S, true);
      ASSERT_EQ(T->GetRecordCount(), 1);
      // What a block brings in can be saved and read back.
      EXPECT_EQ(WriteModel(ReadModel(WriteModel(M))), WriteModel(M));
    }
  }
}

}  // namespace

// Text enters a cell by many ways, and one rule decides what it may be: what
// a model file and a table data block carry (valid UTF-8 without NUL), so
// that what is written is always read back, by a paste from the clipboard
// as well. Blobs are bytes, not text, and keep whatever they are given.
TEST(VelaTextCells, EveryWayInRefusesWhatNoFileCanCarryAndKeepsTheRest) {
  struct TText {
    const char* Name;
    std::string Bytes;
    const char* Fault;  // nullptr: accepted
  } Texts[] = {
      {"NUL inside", std::string("a\0b", 3), "含有 NUL 字符"},
      {"NUL at the end", std::string("工程\0", 7), "含有 NUL 字符"},
      {"NUL alone", std::string(1, '\0'), "含有 NUL 字符"},
      {"byte FF", "Q\xff", "不是有效的 UTF-8"},
      {"lone continuation byte", "\x80", "不是有效的 UTF-8"},
      {"sequence cut short", "\xe5\xb7", "不是有效的 UTF-8"},
      {"overlong slash", "\xc0\xaf", "不是有效的 UTF-8"},
      {"overlong NUL", "\xc0\x80", "不是有效的 UTF-8"},
      {"overlong three bytes", "\xe0\x80\xaf", "不是有效的 UTF-8"},
      {"lone high surrogate", "\xed\xa0\x80", "不是有效的 UTF-8"},
      {"lone low surrogate", "x\xed\xbf\xbfy", "不是有效的 UTF-8"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "不是有效的 UTF-8"},
      {"code page 936", "\xb9\xa4\xb3\xcc", "不是有效的 UTF-8"},
      {"Chinese", "工程造价", nullptr},
      {"long Chinese", "分部分项工程量清单与计价表（含措施项目）", nullptr},
      {"empty", "", nullptr},
      {"controls and markup", "a\r\nb\t<&>\"'\x01\x7f", nullptr},
      {"four-byte character", "\xf0\x9f\x98\x80 U+10FFFF \xf4\x8f\xbf\xbf", nullptr},
  };
  auto M = NewModel();
  auto Db = AddDatabase(M, "DB");
  auto T = AddTable(Db, "", "T",
                    {{"ID", fkPrimaryKey, dtLongInt},
                     {"S", fkNormalData, dtString},
                     {"M", fkNormalData, dtText},
                     {"E", fkExpr, dtString},
                     {"X", fkNormalData, dtBlob}});
  auto Src = AddTable(Db, "", "Src", {{"ID", fkPrimaryKey, dtLongInt}, {"S", fkNormalData, dtBlob}});
  M->SetMode(gmRuntime);
  auto R = T->NewRecord();
  T->Append(R);
  auto From = Src->NewRecord();
  Src->Append(From);

  // Each way in writes Text into the field named; the record is R.
  struct TWay {
    const char* Name;
    const char* Field;
    std::function<void(const std::string&)> Write;
    std::function<std::string()> Read;
  };
  auto Field = [&](const char* Name) { return R->GetFieldByName(Name); };
  // A quoted literal of the query language holds any bytes.
  auto SQLText = [](const std::string& V) {
    std::string Q = "'";
    for (char C : V) Q += C == '\'' ? std::string("''") : std::string(1, C);
    return Q + "'";
  };
  auto ReadS = [&] { return R->GetAsString("S"); };
  std::vector<TWay> Ways = {
      {"record SetAsString by name", "S", [&](const std::string& V) { R->SetAsString("S", V); }, ReadS},
      {"record SetAsStringOf", "M", [&](const std::string& V) { R->SetAsStringOf(2, V); },
       [&] { return R->GetAsString("M"); }},
      {"field SetAsString", "S", [&](const std::string& V) { Field("S")->SetAsString(V); }, ReadS},
      {"field SetAsVariant text", "S", [&](const std::string& V) { Field("S")->SetAsVariant(Variant(V)); }, ReadS},
      {"field SetAsVariant bytes", "M",
       [&](const std::string& V) { Field("M")->SetAsVariant(Variant::FromBytes(V)); },
       [&] { return R->GetAsString("M"); }},
      {"field LoadFromStream", "S",
       [&](const std::string& V) {
         TMemoryStream St(V);
         Field("S")->LoadFromStream(St);
       },
       ReadS},
      {"field SetExpression", "E", [&](const std::string& V) { Field("E")->SetExpression(V); },
       [&] { return Field("E")->GetExpression(); }},
      {"field Assign from a blob", "S",
       [&](const std::string& V) {
         Field("X")->SetAsVariant(Variant::FromBytes(V));
         Field("S")->Assign(Field("X"));
       },
       ReadS},
      {"record Assign from a blob field of that name", "S",
       [&](const std::string& V) {
         From->GetFieldByName("S")->SetAsVariant(Variant::FromBytes(V));
         R->Assign(From);
       },
       ReadS},
      {"update statement", "S",
       [&](const std::string& V) { M->ExecuteSQL("update T set S = " + SQLText(V)); },
       ReadS},
  };

  for (const TText& Tx : Texts) {
    for (const TWay& W : Ways) {
      SCOPED_TRACE(std::string(Tx.Name) + " by " + W.Name);
      const std::string Before = "之前";
      W.Write(Before);
      ASSERT_EQ(W.Read(), Before);
      const std::string Message = ErrorMessage<EVelaException>([&] { W.Write(Tx.Bytes); });
      if (Tx.Fault) {
        EXPECT_EQ(Message, Format("字段[%s]的文本%s", W.Field, Tx.Fault));
        EXPECT_EQ(W.Read(), Before);
        continue;
      }
      ASSERT_EQ(Message, "");
      EXPECT_EQ(W.Read(), Tx.Bytes);
      // Through a data block, as the clipboard and undo snapshots carry it,
      // and through the model file.
      TMemoryStream Block;
      dynamic_cast<TVelaTable*>(T.get())->SaveToStream(Block, true, true);
      T->Clear();
      Block.SetPosition(0);
      dynamic_cast<TVelaTable*>(T.get())->LoadFromStream(Block, true);
      ASSERT_EQ(T->GetRecordCount(), 1);
      R = T->GetRecords(0);
      EXPECT_EQ(W.Read(), Tx.Bytes);
      auto Back = ReadModel(WriteModel(M));
      auto BackRec = Back->FindTable("DB", "T")->GetRecords(0);
      if (std::string(W.Field) == "E")
        EXPECT_EQ(BackRec->GetFieldByName("E")->GetExpression(), Tx.Bytes);
      else
        EXPECT_EQ(BackRec->GetAsString(W.Field), Tx.Bytes);
    }
  }
  // A query's computed column is a cell of its result table like any other.
  for (const TText& Tx : Texts) {
    SCOPED_TRACE(std::string(Tx.Name) + " by a select statement");
    Ref<IVelaTable> Result;
    const std::string Select = "select " + SQLText(Tx.Bytes) + " as V from T";
    const std::string Message = ErrorMessage<EVelaException>([&] { Result = M->ExecuteSQL(Select); });
    if (Tx.Fault) {
      EXPECT_EQ(Message, Format("查询结果的字段[V]的文本%s", Tx.Fault));
      continue;
    }
    ASSERT_EQ(Message, "");
    ASSERT_TRUE(Result);
    EXPECT_EQ(Result->GetRecords(0)->GetAsString("V"), Tx.Bytes);
  }
  // The new record of a list of values is refused whole.
  for (const TText& Tx : Texts) {
    SCOPED_TRACE(std::string(Tx.Name) + " by NewRecord with values");
    const int Before = T->GetRecordCount();
    const std::string Message =
        ErrorMessage<EVelaException>([&] { T->Append(T->NewRecord("S;M", {Variant("x"), Variant(Tx.Bytes)})); });
    EXPECT_EQ(Message, Tx.Fault ? Format("字段[M]的文本%s", Tx.Fault) : std::string());
    EXPECT_EQ(T->GetRecordCount(), Before + (Tx.Fault ? 0 : 1));
  }

  // A blob keeps every one of them, by each way bytes go in, through the
  // data block and the model file.
  auto Blobs = NewModel();
  auto B = AddTable(AddDatabase(Blobs, "DB"), "", "B", {{"ID", fkPrimaryKey, dtLongInt}, {"X", fkNormalData, dtBlob}});
  Blobs->SetMode(gmRuntime);
  for (const TText& Tx : Texts) {
    auto Rec = B->NewRecord();
    B->Append(Rec);
    switch (B->GetRecordCount() % 3) {
      case 0: Rec->SetAsString("X", Tx.Bytes); break;
      case 1: Rec->GetFieldByName("X")->SetAsVariant(Variant::FromBytes(Tx.Bytes)); break;
      default: {
        TMemoryStream St(Tx.Bytes);
        Rec->GetFieldByName("X")->LoadFromStream(St);
      }
    }
  }
  TMemoryStream Block;
  dynamic_cast<TVelaTable*>(B.get())->SaveToStream(Block, true, true);
  auto Copy = ReadModel(WriteModel(Blobs));
  B->Clear();
  Block.SetPosition(0);
  dynamic_cast<TVelaTable*>(B.get())->LoadFromStream(Block, true);
  auto BCopy = Copy->FindTable("DB", "B");
  ASSERT_EQ(B->GetRecordCount(), int(std::size(Texts)));
  ASSERT_EQ(BCopy->GetRecordCount(), int(std::size(Texts)));
  for (size_t I = 0; I < std::size(Texts); ++I) {
    SCOPED_TRACE(Texts[I].Name);
    EXPECT_EQ(B->GetRecords(int(I))->GetValue("X").AsBytes(), Texts[I].Bytes);
    EXPECT_EQ(BCopy->GetRecords(int(I))->GetValue("X").AsBytes(), Texts[I].Bytes);
  }
}
