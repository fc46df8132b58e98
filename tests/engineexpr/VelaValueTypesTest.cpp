// Values where the expressions over records meet their types: aggregates
// over every numeric field type in both spellings, nulls read by the
// functions, integer totals past their type's range, and date-times far
// out of range read as text. Every model is read from its file's text, as
// the program reads a model.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AddressChecker.h"
#include "../engine/VelaEngineFixture.h"
#include "../kex/KexTestUtils.h"
#include "ExprFixture.h"
#include "VelaModel.h"
#include "VelaModelXML.h"
#include "SysUtils.h"

namespace value_types {
namespace {

std::string Escaped(const std::string& S) {
  std::string R;
  for (char C : S) {
    switch (C) {
      case '<': R += "&lt;"; break;
      case '>': R += "&gt;"; break;
      case '&': R += "&amp;"; break;
      case '"': R += "&quot;"; break;
      default: R += C;
    }
  }
  return R;
}

struct TCalc {
  std::string Name;
  const char* Type;
  std::string Expr;
};

struct TTableText {
  const char* NType;                // the data type of field N
  std::vector<std::string> Values;  // of N, one record each; empty: null
  std::vector<TCalc> Calcs;
  std::string More = "";                   // more fields' elements
  std::vector<std::string> MoreValues = {};  // their attributes, per record
};

// The file of a model with one table T: ID, N and the rest of Table.
std::string ModelText(const TTableText& Table) {
  std::string S = R"(<?xml version="1.0" encoding="UTF-8"?>
<VelaModel FormatVersion="1">
  <Database Name="BusinessDB">
    <Table Name="T">
      <Field Name="ID" Kind="PrimaryKey" DataType="LongInt"/>
      <Field Name="N" Kind="NormalData" DataType=")" +
                  std::string(Table.NType) + "\"/>\n" + Table.More;
  for (const TCalc& C : Table.Calcs)
    S += "      <Field Name=\"" + C.Name + "\" Kind=\"Calc\" DataType=\"" + C.Type + "\" CalcExpr=\"" +
         Escaped(C.Expr) + "\"/>\n";
  S += "      <Rows Count=\"" + std::to_string(Table.Values.size()) + "\">";
  for (size_t I = 0; I < Table.Values.size(); ++I) {
    S += "<R ID=\"" + std::to_string(I + 1) + "\"";
    if (!Table.Values[I].empty()) S += " N=\"" + Escaped(Table.Values[I]) + "\"";
    if (I < Table.MoreValues.size()) S += " " + Table.MoreValues[I];
    S += "/>";
  }
  return S + "</Rows>\n    </Table>\n  </Database>\n</VelaModel>\n";
}

// Table T of a model, which it holds: the names of other tables are read
// through the model.
struct TModelTable {
  Ref<IVelaModel> Model;
  Ref<IVelaTable> Table;
  IVelaTable* operator->() const { return Table.get(); }
  operator const Ref<IVelaTable>&() const { return Table; }
};

// The model read from Table's file (on Kex, else the default expression
// engine).
TModelTable ReadTable(const TTableText& Table, const Ref<IKexEngine>& Kex = NilKex()) {
  auto M = VelaDefaultEngine()->CreateModel(false, Kex);
  TVelaModelXMLReader::ReadText(ModelText(Table), dynamic_cast<TVelaModel*>(M.get()));
  M->SetMode(gmRuntime);
  return {M, M->FindTable("", "T")};
}

// "invalid", "null" or the text of a record's field.
std::string FieldText(const Ref<IVelaRecord>& R, const std::string& Field) {
  auto F = R->GetFieldByName(Field);
  if (F->GetIsInvalid()) return "invalid";
  if (F->GetIsNull()) return "null";
  return F->GetAsString();
}

// The field on every record, one text after another.
std::string Column(const Ref<IVelaTable>& T, const std::string& Field) {
  std::string S;
  for (int I = 0; I < T->GetRecordCount(); ++I) S += (I ? " " : "") + FieldText(T->GetRecords(I), Field);
  return S;
}

// An expression on a record: its value's text and type, or the error.
std::string Eval(const Ref<IVelaRecord>& R, const std::string& Expr) {
  try {
    auto D = R->EvalExpr(Expr);
    return ShowData(D.get()) + " (" + std::to_string(D->GetDataType()) + ")";
  } catch (const EKexError& E) {
    return std::string("error: ") + E.what();
  }
}

// How many records a filter selects, or its error.
std::string Selected(const Ref<IVelaTable>& T, const std::string& Filter) {
  try {
    return std::to_string(T->CreateRecordList(Filter)->GetCount());
  } catch (const EKexError& E) {
    return std::string("error: ") + E.what();
  }
}

// Each aggregate of a list, postfix and as the function, over a field of
// every numeric type holding 1, 2, null, 3, 4: the two spellings read
// alike (value and type) as a calculated field on every record, an
// expression of a record and a filter, and as what the numbers make them.
TEST(VelaValueTypes, EveryAggregateOverEveryNumericTypeReadsAsItsFunction) {
  const struct {
    const char* Postfix;
    const char* Function;
    const char* Value;    // as a calculated Double field
    const char* Selects;  // records of the filter N > the aggregate
  } Aggregates[] = {
      {"T.N.sum", "Sum(T.N)", "10", "0"},
      {"T.N.average", "Average(T.N)", "2.5", "2"},
      {"T.N.max", "Max(T.N)", "4", "0"},
      {"T.N.min", "Min(T.N)", "1", "3"},
      {"T.N.count", "Count(T.N)", "4", "0"},
      {"T.N[N > 1].sum", "Sum(T.N[N > 1])", "9", "0"},
      {"T.N[N > 1].average", "Average(T.N[N > 1])", "3", "1"},
      {"T.N[N < 4].max", "Max(T.N[N < 4])", "3", "1"},
      {"T.N[N > 1].min", "Min(T.N[N > 1])", "2", "2"},
      {"T.N[N > 1].count", "Count(T.N[N > 1])", "3", "1"},
  };
  for (const char* Type : {"LongInt", "ShortInt", "Byte", "SmallInt", "Word", "Int64", "Double", "Decimal",
                           "DateTime"}) {
    SCOPED_TRACE(Type);
    TTableText Table{Type, {"1", "2", "", "3", "4"}, {}};
    for (size_t A = 0; A < std::size(Aggregates); ++A) {
      Table.Calcs.push_back({"P" + std::to_string(A), "Double", Aggregates[A].Postfix});
      Table.Calcs.push_back({"F" + std::to_string(A), "Double", Aggregates[A].Function});
    }
    auto T = ReadTable(Table);
    for (size_t A = 0; A < std::size(Aggregates); ++A) {
      const auto& G = Aggregates[A];
      SCOPED_TRACE(G.Postfix);
      std::string Every = G.Value;
      for (int I = 1; I < T->GetRecordCount(); ++I) Every += std::string(" ") + G.Value;
      EXPECT_EQ(Column(T, "P" + std::to_string(A)), Every);
      EXPECT_EQ(Column(T, "F" + std::to_string(A)), Every);
      EXPECT_EQ(Eval(T->GetRecords(0), G.Postfix), Eval(T->GetRecords(0), G.Function));
      EXPECT_EQ(Selected(T, std::string("N > ") + G.Postfix), G.Selects);
      EXPECT_EQ(Selected(T, std::string("N > ") + G.Function), G.Selects);
    }
  }
}

// The same over a record's own lists: its details through a foreign key
// and its nested table, which are read again for each record.
TEST(VelaValueTypes, AggregatesOverARecordsListsReadAsTheirFunctions) {
  const struct {
    const char* Postfix;
    const char* Function;
    const char* First;  // on the record with the values
  } Aggregates[] = {
      {"~T.N.sum", "Sum(~T.N)", "10"},
      {"~T.N.average", "Average(~T.N)", "2.5"},
      {"~T[N > 1].N.average", "Average(~T[N > 1].N)", "3"},
      {"Parts.Q.sum", "Sum(Parts.Q)", "10"},
      {"Parts.Q.average", "Average(Parts.Q)", "2.5"},
      {"Parts.Q[Q > 1].average", "Average(Parts.Q[Q > 1])", "3"},
  };
  for (const char* Type : {"LongInt", "SmallInt", "Int64", "Double"}) {
    SCOPED_TRACE(Type);
    const std::string T(Type);
    const std::string Text = R"(<?xml version="1.0" encoding="UTF-8"?>
<VelaModel FormatVersion="1">
  <Database Name="BusinessDB">
    <Table Name="M">
      <Field Name="ID" Kind="PrimaryKey" DataType="LongInt"/>
      <Field Name="Parts" Kind="NestedTable" DataType="Table">
        <Table Name="Parts">
          <Field Name="PartID" Kind="PrimaryKey" DataType="LongInt"/>
          <Field Name="Q" Kind="NormalData" DataType=")" + T + R"("/>
        </Table>
      </Field>
      <Rows Count="2">
        <R ID="1"><N Field="Parts" Count="5"><R PartID="1" Q="1"/><R PartID="2" Q="2"/><R PartID="3"/>)" +
                             R"(<R PartID="4" Q="3"/><R PartID="5" Q="4"/></N></R>
        <R ID="2"/>
      </Rows>
    </Table>
    <Table Name="T">
      <Field Name="ID" Kind="PrimaryKey" DataType="LongInt"/>
      <Field Name="M" Kind="ForeignKey" DataType="LongInt" MasterTableName="M"/>
      <Field Name="N" Kind="NormalData" DataType=")" + T + R"("/>
      <Rows Count="5"><R ID="1" M="1" N="1"/><R ID="2" M="1" N="2"/><R ID="3" M="1"/><R ID="4" M="1" N="3"/>)" +
                             R"(<R ID="5" M="1" N="4"/></Rows>
    </Table>
  </Database>
</VelaModel>
)";
    auto Model = NewModel();
    TVelaModelXMLReader::ReadText(Text, dynamic_cast<TVelaModel*>(Model.get()));
    Model->SetMode(gmRuntime);
    auto M = Model->FindTable("", "M");
    for (const auto& G : Aggregates) {
      SCOPED_TRACE(G.Postfix);
      for (int I = 0; I < 2; ++I)
        EXPECT_EQ(Eval(M->GetRecords(I), G.Postfix), Eval(M->GetRecords(I), G.Function)) << "record " << I;
      EXPECT_EQ(ShowData(M->GetRecords(0)->EvalExpr(G.Postfix).get()), G.First);
    }
  }
}

// Every aggregate in both spellings, the postfix of a list and the function
// of it, over a field V of every type holding two values and a null: one
// answer (value and type, or the refusal's message) for both, on the table
// and on a record, over the whole table, over its null alone and over no
// record. A Boolean or a text is no number to total, but is averaged as
// the number it reads as (a Boolean 1 or 0, a text by its number or date),
// and a list of blobs or of nested tables is no value of the language.
TEST(VelaValueTypes, BothSpellingsOfEveryAggregateAnswerAlikeOverEveryFieldType) {
  const std::string SumRefused = "error: 函数[Sum]的参数不匹配", NoNumber = "error: 无法将[b]转换为数值",
                    NoList = "error: 非法变量[%]";  // % the list
  const struct {
    const char* Type;
    const char* A;  // the first record's V, the second's, the third's null
    const char* B;
    std::string Sum, Average, Max, Min, Count;  // over the whole table
  } Cases[] = {
      {"LongInt", "1", "2", "3 (10)", "1.5 (11)", "2 (10)", "1 (10)", "2 (10)"},
      {"ShortInt", "-1", "2", "1 (10)", "0.5 (11)", "2 (10)", "-1 (10)", "2 (10)"},
      {"Byte", "1", "2", "3 (10)", "1.5 (11)", "2 (10)", "1 (10)", "2 (10)"},
      {"SmallInt", "1", "2", "3 (10)", "1.5 (11)", "2 (10)", "1 (10)", "2 (10)"},
      {"Word", "1", "2", "3 (10)", "1.5 (11)", "2 (10)", "1 (10)", "2 (10)"},
      {"Int64", "1", "2", "3 (17)", "1.5 (11)", "2 (17)", "1 (17)", "2 (10)"},
      {"Double", "1.5", "2", "3.5 (11)", "1.75 (11)", "2 (11)", "1.5 (11)", "2 (10)"},
      {"Decimal", "1.5", "2", "3.5 (11)", "1.75 (11)", "2 (11)", "1.5 (11)", "2 (10)"},
      {"DateTime", "2020-01-02", "2020-01-01", "87663 (11)", "43831.5 (11)", "2020-01-02 (14)", "2020-01-01 (14)",
       "2 (10)"},
      {"Boolean", "True", "False", SumRefused, "0.5 (11)", "True (13)", "False (13)", "2 (10)"},
      {"String", "b", "a", SumRefused, NoNumber, "b (12)", "a (12)", "2 (10)"},
      {"String", "1", "2", SumRefused, "1.5 (11)", "2 (12)", "1 (12)", "2 (10)"},
      {"String", "2020-01-02", "2", SumRefused, "21917 (11)", "2020-01-02 (12)", "2 (12)", "2 (10)"},
      {"Text", "b", "a", SumRefused, NoNumber, "b (12)", "a (12)", "2 (10)"},
      {"Blob", "Yg==", "YQ==", NoList, NoList, NoList, NoList, NoList},
      {"Table", "", "", NoList, NoList, NoList, NoList, NoList},
  };
  const char* const Postfix[] = {"sum", "average", "max", "min", "count"};
  const char* const Function[] = {"Sum", "Average", "Max", "Min", "Count"};
  const auto OnTable = [](const Ref<IVelaTable>& T, const std::string& Expr) {
    try {
      auto D = T->EvalExpr(Expr);
      return ShowData(D.get()) + " (" + std::to_string(D->GetDataType()) + ")";
    } catch (const EKexError& E) {
      return std::string("error: ") + E.what();
    }
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Type) + " " + C.A);
    const std::string Type(C.Type);
    std::string Field = R"(<Field Name="V" Kind="NormalData" DataType=")" + Type + "\"/>";
    if (Type == "Table")
      Field = R"(<Field Name="V" Kind="NestedTable" DataType="Table"><Table Name="V">)"
              R"(<Field Name="PartID" Kind="PrimaryKey" DataType="LongInt"/></Table></Field>)";
    const auto Value = [&](const char* V) { return *V ? std::string(" V=\"") + V + "\"" : std::string(); };
    const std::string Text = R"(<?xml version="1.0" encoding="UTF-8"?>
<VelaModel FormatVersion="1">
  <Database Name="BusinessDB">
    <Table Name="T">
      <Field Name="ID" Kind="PrimaryKey" DataType="LongInt"/>
      )" + Field + R"(
      <Rows Count="3"><R ID="1")" + Value(C.A) + R"(/><R ID="2")" + Value(C.B) + R"(/><R ID="3"/></Rows>
    </Table>
  </Database>
</VelaModel>
)";
    auto Model = NewModel();
    TVelaModelXMLReader::ReadText(Text, dynamic_cast<TVelaModel*>(Model.get()));
    Model->SetMode(gmRuntime);
    auto T = Model->FindTable("", "T");
    const std::string* const Whole[] = {&C.Sum, &C.Average, &C.Max, &C.Min, &C.Count};
    for (const std::string List : {"T.V", "T.V[ID = 3]", "T.V[ID > 9]"}) {
      for (size_t K = 0; K < std::size(Postfix); ++K) {
        const std::string A = List + "." + Postfix[K], B = std::string(Function[K]) + "(" + List + ")";
        SCOPED_TRACE(A);
        const std::string Got = OnTable(T, A);
        EXPECT_EQ(OnTable(T, B), Got);
        EXPECT_EQ(Eval(T->GetRecords(0), A), Got) << "on a record";
        EXPECT_EQ(Eval(T->GetRecords(0), B), Got) << "on a record";
        std::string Expected = *Whole[K];
        if (const size_t At = Expected.find('%'); At != std::string::npos) Expected.replace(At, 1, List);
        // A refusal refuses every list; a text that reads as no number
        // fails only a list that holds it.
        if (List == "T.V" || (Expected.rfind("error", 0) == 0 && Expected != NoNumber)) {
          EXPECT_EQ(Got, Expected);
        }
      }
    }
  }
}

// A model file whose calculated fields average texts holding numbers and
// Booleans with the function, as files were written, reads back to the
// same values, and the postfix spelling agrees with it, also through a
// hop to the detail records and where a text reads as no number or a
// value cannot be computed.
TEST(VelaValueTypes, AModelFileAveragingTextsAndBooleansComputesAsItWasWritten) {
  const std::string Text = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<VelaModel FormatVersion="1">
  <Database Name="DB">
    <Table Name="Item">
      <Field Name="ID" Kind="PrimaryKey" DataType="LongInt"/>
      <Field Name="S" Kind="NormalData" DataType="String"/>
      <Field Name="B" Kind="NormalData" DataType="Boolean"/>
      <Field Name="OfS" Kind="Calc" DataType="Double" CalcExpr="Average(Item.S)"/>
      <Field Name="OfB" Kind="Calc" DataType="Double" CalcExpr="Average(Item[ID &lt; 3].B)"/>
      <Field Name="OfQ" Kind="Calc" DataType="Double" CalcExpr="Average(~Detail.Q)"/>
      <Rows Count="3"><R ID="1" S="1" B="True"/><R ID="2" S="2.5" B="False"/><R ID="3"/></Rows>
    </Table>
    <Table Name="Detail">
      <Field Name="ID" Kind="PrimaryKey" DataType="LongInt"/>
      <Field Name="ItemID" Kind="ForeignKey" DataType="LongInt" MasterTableName="Item"/>
      <Field Name="Q" Kind="NormalData" DataType="Text"/>
      <Field Name="Loop" Kind="Calc" DataType="String" CalcExpr="IIF(ID = 3, 'b', Loop)"/>
      <Rows Count="4"><R ID="1" ItemID="1" Q="3"/><R ID="2" ItemID="1" Q="2020-01-02"/><R ID="3" ItemID="2" Q="b"/><R ID="4" ItemID="2"/></Rows>
    </Table>
  </Database>
</VelaModel>
)xml";
  auto Model = NewModel();
  TVelaModelXMLReader::ReadText(Text, dynamic_cast<TVelaModel*>(Model.get()));
  Model->SetMode(gmRuntime);
  auto Item = Model->FindTable("", "Item");
  EXPECT_EQ(Column(Item, "OfS"), "1.75 1.75 1.75");
  EXPECT_EQ(Column(Item, "OfB"), "0.5 0.5 0.5");
  EXPECT_EQ(Column(Item, "OfQ"), "21917.5 invalid 0") << "a number and a date, a text that is no number, none";
  const struct {
    int Record;
    const char* Postfix;
    const char* Function;
    const char* Expected;
  } Cases[] = {
      {0, "Item.S.average", "Average(Item.S)", "1.75 (11)"},
      {0, "Item[ID < 3].B.average", "Average(Item[ID < 3].B)", "0.5 (11)"},
      {0, "~Detail.Q.average", "Average(~Detail.Q)", "21917.5 (11)"},
      {1, "~Detail.Q.average", "Average(~Detail.Q)", "error: 无法将[b]转换为数值"},
      {2, "~Detail.Q.average", "Average(~Detail.Q)", "0 (11)"},
      // The text that is no number comes before the value that cannot be
      // computed: the list is invalid all the same.
      {0, "Detail.Loop[ID > 2].average", "Average(Detail.Loop[ID > 2])", "invalid (11)"},
      {0, "Detail.Loop[ID = 3].average", "Average(Detail.Loop[ID = 3])", "error: 无法将[b]转换为数值"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Postfix);
    const auto R = Item->GetRecords(C.Record);
    EXPECT_EQ(Eval(R, C.Function), C.Expected);
    EXPECT_EQ(Eval(R, C.Postfix), C.Expected);
  }
  // Written and read again, the file computes the same.
  auto Again = NewModel();
  TVelaModelXMLReader::ReadText(TVelaModelXMLWriter::WriteText(dynamic_cast<TVelaModel*>(Model.get())),
                                dynamic_cast<TVelaModel*>(Again.get()));
  Again->SetMode(gmRuntime);
  EXPECT_EQ(Column(Again->FindTable("", "Item"), "OfS"), "1.75 1.75 1.75");
}

// A function of a plug-in that gives its argument's text, or a null for a
// null: the null written into the value that held the last record's text.
class TEchoFunction final : public TKexTestTextFunction {
public:
  TEchoFunction() : TKexTestTextFunction("Echo") {}
  TKexDataMatchType MatchParam(int32_t Count, const TKexNodeList&) override {
    return Count == 1 ? dmtExact : dmtNone;
  }
  void Execute(int32_t, const TKexNodeList& Params, IKexData* Result) override {
    Ref<IKexData> Arg = Params[0]->GetData();
    if (Arg->GetIsNull()) Result->SetIsNull(true);
    else Result->SetAsString(Arg->GetAsString());
  }
};

// Under the default null rule every function that reads a text or a number
// of its argument reads a null text (N) and a null number (D) as on a
// table whose one record holds the null: also on a record after one that
// holds a date text, through a plug-in's value, and at a later place of
// the name, which reads where a text was just computed.
TEST(VelaValueTypes, NoFunctionReadsAnEarlierValueForANull) {
  const struct {
    const char* Call;  // % for the argument
    const char* OverText;
    const char* OverNumber;
  } Calls[] = {
      {"Pos('0', %)", "0", "0"},
      {"Pos(%, '2020')", "0", "0"},
      {"Copy(%, 1, 4)", "", ""},
      {"Length(%)", "0", "0"},
      {"UpperCase(%)", "", ""},
      {"LowerCase(%)", "", ""},
      {"CastBoolean(%)", "False", "False"},
      {"CastCurrency(%)", "0", "0"},
      {"CastDatetime(%)", "invalid", "1899-12-30"},
      {"CastDecimal(%, 2)", "0", "0"},
      {"CastFloat(%)", "0", "0"},
      {"CastInteger(%)", "null", "null"},
      {"CastString(%)", "", ""},
      {"CastString(%, 4)", "", ""},
      {"IntToStr(%)", "0", "0"},
      {"YearOf(%)", "invalid", "1899"},
      {"MonthOf(%)", "invalid", "12"},
      {"DayOf(%)", "invalid", "30"},
      {"HourOf(%)", "invalid", "0"},
      {"MinuteOf(%)", "invalid", "0"},
      {"SecondOf(%)", "invalid", "0"},
      {"YearsBetween(%, \"1901-01-01\")", "invalid", "1"},
      {"MonthsBetween(%, \"1900-03-01\")", "invalid", "2"},
      {"WeeksBetween(%, \"1900-01-31\")", "invalid", "4"},
      {"DaysBetween(%, \"1900-01-01\")", "invalid", "2"},
      {"HoursBetween(%, \"1899-12-31\")", "invalid", "24"},
      {"MinutesBetween(%, \"1899-12-31\")", "invalid", "1440"},
      {"SecondsBetween(%, \"1899-12-31\")", "invalid", "86400"},
      {"MilliSecondsBetween(%, \"1899-12-31\")", "invalid", "86400000"},
      {"IncYear(%)", "invalid", "1900-12-30"},
      {"IncMonth(%)", "invalid", "1900-01-30"},
      {"IncWeek(%)", "invalid", "1900-01-06"},
      {"IncDay(%)", "invalid", "1899-12-31"},
      {"IncHour(%)", "invalid", "1899-12-30 01:00:00"},
      {"IncMinute(%)", "invalid", "1899-12-30 00:01:00"},
      {"IncSecond(%)", "invalid", "1899-12-30 00:00:01"},
      {"DayOfWeek(%)", "invalid", "7"},
      {"EncodeDate(%, 1, 1)", "invalid", "invalid"},
      {"Round(%)", "0", "0"},
      {"FRound(%, 1)", "0", "0"},
      {"Ceil(%)", "0", "0"},
      {"IsSubStr(%, '2020')", "False", "False"},
      {"ContainText(%, '0')", "False", "False"},
      {"NullOrIsSubstr(%, '0')", "True", "True"},
      {"NullOrContainText(%, '0')", "True", "True"},
      {"NullOrEqual(%, '2020-06-15')", "True", "True"},
      {"NullOrGreaterThan(%, '2020-06-15')", "True", "True"},
      {"NullOrInList(%, ['2020-06-15'])", "True", "True"},
      {"IsNull(%)", "True", "True"},
  };
  const auto Call = [](const char* Template, const std::string& Arg) {
    std::string S = Template;
    S.replace(S.find('%'), 1, Arg);
    return S;
  };
  // Per call: alone and at a later place, over N, Echo(N) and D.
  const char* const Over[] = {"N", "Echo(N)", "D"};
  std::vector<TCalc> Calcs;
  for (size_t C = 0; C < std::size(Calls); ++C)
    for (size_t O = 0; O < std::size(Over); ++O) {
      const std::string Alone = Call(Calls[C].Call, Over[O]);
      const std::string Tag = std::to_string(C) + "_" + std::to_string(O);
      Calcs.push_back({"A" + Tag, "String", Alone});
      Calcs.push_back({"L" + Tag, "String", "IIF(Length('2020-06-15' + N) > 0, " + Alone + ", " + Alone + ")"});
    }
  const std::string More = "      <Field Name=\"D\" Kind=\"NormalData\" DataType=\"Double\"/>\n";
  Ref<IKexEngine> Kex = VelaDefaultEngine()->CreateKexEngine();
  Kex->GetFunctionCenter()->Register(Ref<IKexCustomFunction>(New<TEchoFunction>()));
  // A date text (and number) then a null, twice; and a null alone.
  auto Mixed = ReadTable(
      {"String", {"2020-06-15", "", "2021-01-01", ""}, Calcs, More, {"D=\"43997\"", "", "D=\"44197\""}}, Kex);
  auto Alone = ReadTable({"String", {""}, Calcs, More}, Kex);
  for (size_t C = 0; C < std::size(Calls); ++C)
    for (size_t O = 0; O < std::size(Over); ++O) {
      const std::string Tag = std::to_string(C) + "_" + std::to_string(O);
      SCOPED_TRACE(Call(Calls[C].Call, Over[O]));
      const std::string Want = O == 2 ? Calls[C].OverNumber : Calls[C].OverText;
      const std::string Nulls = Want + " " + Want;
      EXPECT_EQ(Column(Alone, "A" + Tag) + " " + Column(Alone, "L" + Tag), Nulls);
      for (const char* Form : {"A", "L"})
        EXPECT_EQ(FieldText(Mixed->GetRecords(1), Form + Tag) + " " + FieldText(Mixed->GetRecords(3), Form + Tag),
                  Nulls)
            << Form;
      // On the records with a value the later place reads what the first does.
      EXPECT_EQ(Column(Mixed, "L" + Tag), Column(Mixed, "A" + Tag));
    }
  // The read of the name at a later place is also the filter's.
  EXPECT_EQ(Selected(Alone, "Length('2020-06-15' + N) > 0 And YearOf(N) = 2020"), "error: 非法的日期时间[]");
  EXPECT_EQ(Selected(Alone, "Length('2020-06-15' + NullString) > 0 And YearOf(NullString) = 2020"),
            "error: 非法的日期时间[]");
  EXPECT_EQ(Eval(Alone->GetRecords(0), "Length('2020-06-15' + N) + YearOf(N)"), "error: 非法的日期时间[]");
  EXPECT_EQ(Selected(Mixed, "YearOf(Echo(N)) > 2000"), "error: 非法的日期时间[]");
  EXPECT_EQ(Selected(Mixed, "IIF(N Is Null, 0, YearOf(N)) = 2020"), "1");
}

// Every built-in that gives an integer, over stored values either side of
// 2^31 and 2^63 (a cost of 30 million yuan in fen passes 2^31): an answer
// past its type's range is the wider integer, as an operator's is, and past
// 64 bits the range error. A cast keeps the integer it names: 32 bits (the
// query's INT), 64 with a size of 8 (BIGINT). Each answer reads alike on a
// record, as a calculated Int64 field and in a filter.
TEST(VelaValueTypes, IntegerAnswersOfBuiltinsPastTheirTypesRangeWiden) {
  const struct {
    const char* Type;   // of field N
    const char* Value;  // of N on the record read
    const char* Expr;
    const char* Answer;  // the value's text, or the error
  } Cases[] = {
      {"Double", "2147483646.5", "Ceil(N)", "2147483647"},
      {"Double", "2147483647.5", "Ceil(N)", "2147483648"},
      {"Double", "3000000000.4", "Ceil(N)", "3000000001"},
      {"Double", "3000000000.4", "Round(N)", "3000000000"},
      {"Double", "-2147483648.5", "Ceil(N)", "-2147483648"},
      {"Double", "-2147483649.5", "Ceil(N)", "-2147483649"},
      {"Double", "-3000000000.4", "Ceil(N)", "-3000000000"},
      {"Double", "9223372036854774784", "Ceil(N)", "9223372036854774784"},
      {"Double", "9223372036854775808", "Ceil(N)", "error: 整数[9.22337203685478E18]超出范围"},
      {"Double", "-9223372036854775808", "Ceil(N)", "-9223372036854775808"},
      {"Double", "-9223372036854777856", "Ceil(N)", "error: 整数[-9.22337203685478E18]超出范围"},
      {"Double", "3000000000.4", "N Div 1", "3000000000"},
      {"Double", "-3000000000.4", "N Mod 4000000000", "-3000000000"},
      {"Double", "1e19", "N Div 1", "error: 无法将[1E19]转换为整数"},
      {"Double", "2147483647.5", "CastInteger(N)", "2147483647"},
      {"Double", "2147483648.5", "CastInteger(N)", "error: 整数[2147483648]超出范围"},
      {"Double", "-2147483649.5", "CastInteger(N)", "error: 整数[-2147483649]超出范围"},
      {"Double", "3000000000.4", "CastInteger(N, 8)", "3000000000"},
      {"Double", "-3000000000.4", "CastInteger(N, 8)", "-3000000000"},
      {"Double", "1e19", "CastInteger(N, 8)", "error: 无法将[1E19]转换为整数"},
      {"LongInt", "2147483647", "Ceil(N + 0.5)", "2147483648"},
      {"LongInt", "2147483647", "Ceil(N * 2)", "4294967294"},
      {"LongInt", "-2147483648", "Ceil(N * 2)", "-4294967296"},
      {"LongInt", "-2147483648", "Round(-N)", "2147483648"},
      {"LongInt", "-2147483648", "N Div -1", "2147483648"},
      {"LongInt", "2147483647", "CastInteger(N * 2)", "error: 整数[4294967294]超出范围"},
      {"LongInt", "2147483647", "CastInteger(N * 2, 8)", "4294967294"},
      {"LongInt", "2147483647", "Max(N * 2, 0)", "4294967294"},
      {"LongInt", "-2147483648", "Min(N * 2, 0)", "-4294967296"},
      {"LongInt", "2147483647", "IIF(N > 0, N + 1, 0)", "2147483648"},
      {"LongInt", "2147483647", "Coalesce(N + 1, 0)", "2147483648"},
      {"LongInt", "2147483647", "(N + 1) or 0", "2147483648"},
      {"LongInt", "-2147483648", "(N - 1) and -1", "-2147483649"},
      {"Double", "3000000000.4", "Ceil(N) and Ceil(N)", "3000000001"},
      {"LongInt", "2147483647", "CastInteger(N * 2, 8) or 0", "4294967294"},
      {"LongInt", "2147483647", "Sum(List(N + 1, 1))", "2147483649"},
      {"LongInt", "2147483647", "Max(List(N * 2, 1))", "4294967294"},
      {"Double", "3000000000.4", "Sum(Distinct(List(Ceil(N), 1, 1)))", "3000000002"},
      {"Int64", "2147483648", "Ceil(N)", "2147483648"},
      {"Int64", "-2147483649", "Ceil(N)", "-2147483649"},
      {"Int64", "9223372036854775807", "Ceil(N)", "9223372036854775807"},
      {"Int64", "-9223372036854775808", "Ceil(N)", "-9223372036854775808"},
      {"Int64", "9007199254740993", "Ceil(N)", "9007199254740993"},
      {"Int64", "9223372036854775807", "Round(N)", "9223372036854775807"},
      {"Int64", "9223372036854775807", "CastInteger(N, 8)", "9223372036854775807"},
      {"Int64", "-9223372036854775808", "CastInteger(N, 8)", "-9223372036854775808"},
      {"Int64", "2147483648", "CastInteger(N)", "error: 整数[2147483648]超出范围"},
      {"Int64", "9223372036854775807", "Max(N, 0)", "9223372036854775807"},
      {"Int64", "-9223372036854775808", "N Div -1", "9.22337203685478E18"},
      {"Int64", "-9223372036854775808", "N Mod -1", "0"},
      {"DateTime", "0001-01-01", "SecondsBetween(N, \"9999-12-31\")", "315537811200"},
      {"DateTime", "0001-01-01", "MilliSecondsBetween(N, \"9999-12-31\")", "315537811200000"},
      {"DateTime", "1900-01-01", "SecondsBetween(N, \"1968-01-20 03:14:07\")", "2147483647"},
      {"DateTime", "1900-01-01", "SecondsBetween(N, \"1968-01-20 03:14:08\")", "2147483648"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Expr) + " of the " + C.Type + " " + C.Value);
    TTableText Table{C.Type, {C.Value}, {{"Answer", "Int64", C.Expr}}};
    auto T = ReadTable(Table);
    const std::string Read = Eval(T->GetRecords(0), C.Expr);
    const bool Error = std::string(C.Answer).rfind("error: ", 0) == 0;
    EXPECT_EQ(Error ? Read : Read.substr(0, Read.find(" (")), C.Answer);
    const bool Float = std::string(C.Answer).find('E') != std::string::npos;
    EXPECT_EQ(FieldText(T->GetRecords(0), "Answer"), Error || Float ? "invalid" : C.Answer);
    EXPECT_EQ(Selected(T, std::string("(") + C.Expr + ") = " + (Error ? "0" : C.Answer)), Error ? C.Answer : "1");
    // A query's column of it holds it.
    try {
      auto Q = T.Model->ExecuteSQL(std::string("select ") + C.Expr + " as A from T", false);
      EXPECT_EQ(FieldText(Q->GetRecords(0), "A"), C.Answer);
    } catch (const EKexError& E) {
      EXPECT_EQ(std::string("error: ") + E.what(), C.Answer);
    }
  }
  // A column that widens on a later record keeps the earlier ones' values.
  const struct {
    const char* Type;
    std::vector<std::string> Values;
    const char* Expr;
    const char* Column;
  } Queries[] = {
      {"LongInt", {"1", "", "2147483647", "-3"}, "N * 2", "2 null 4294967294 -6"},
      {"LongInt", {"1", "", "2147483647", "-3"}, "List(N + 1, 0)", "2 null 2147483648 -2"},
      {"Double", {"1.5", "", "-3000000000.4", "-3.5"}, "Ceil(N)", "2 0 -3000000000 -3"},
      {"Int64", {"1", "", "-9223372036854775808", "-3"}, "N Div -1", "-1 null 9.22337203685478E18 3"},
  };
  for (const auto& C : Queries) {
    SCOPED_TRACE(std::string(C.Expr) + " over " + C.Type);
    auto T = ReadTable({C.Type, C.Values, {}});
    EXPECT_EQ(Column(T.Model->ExecuteSQL(std::string("select ") + C.Expr + " as A from T", false), "A"), C.Column);
  }
}

// A stored date-time a few tenths of a millisecond from a midnight reads,
// and writes as text, as the instant to the nearest millisecond on both
// sides of 1899-12-30 (where the time of day counts away from zero), and
// at both ends of the years 1 to 9999: within half a millisecond it is the
// next day's 00:00:00.000, on every decoding of it; one that rounds past
// 9999-12-31 is out of range, as one before 0001-01-01 is.
TEST(VelaValueTypes, ATimeNearMidnightReadsAsTheNearestMillisecond) {
  const struct {
    int Day;            // since 1899-12-30, negative before it
    double MSecs;       // into that day, a fraction of a millisecond off a whole one
    const char* Text;   // of the value in an expression, or its error
    const char* Cell;   // the field's own text ("": out of range)
    const char* Parts;  // YearOf MonthOf DayOf HourOf MinuteOf SecondOf DayOfWeek DaysBetween(N, 0)
  } Cases[] = {
      {-693594, 86399999.4, "error: 日期时间超出范围", "", ""},
      {-693594, 86399999.6, "0001-01-01", "0001-01-01", "1 1 1 0 0 0 2 693593"},
      {-693594, 86399999.9, "0001-01-01", "0001-01-01", "1 1 1 0 0 0 2 693593"},
      {-693593, 0.1, "0001-01-01", "0001-01-01", "1 1 1 0 0 0 2 693593"},
      {-693593, 0.6, "0001-01-01 00:00:00.001", "0001-01-01 00:00:00", "1 1 1 0 0 0 2 693592"},
      {-693593, 86399999.4, "0001-01-01 23:59:59.999", "0001-01-01 23:59:59", "1 1 1 23 59 59 2 693592"},
      {-693593, 86399999.6, "0001-01-02", "0001-01-02", "1 1 2 0 0 0 3 693592"},
      {-693593, 86399999.9, "0001-01-02", "0001-01-02", "1 1 2 0 0 0 3 693592"},
      {-693592, 0.1, "0001-01-02", "0001-01-02", "1 1 2 0 0 0 3 693592"},
      {-2, 86399999.9, "1899-12-29", "1899-12-29", "1899 12 29 0 0 0 6 1"},
      {-1, 0.4, "1899-12-29", "1899-12-29", "1899 12 29 0 0 0 6 1"},
      {-1, 0.6, "1899-12-29 00:00:00.001", "1899-12-29 00:00:00", "1899 12 29 0 0 0 6 0"},
      {-1, 86399999.4, "1899-12-29 23:59:59.999", "1899-12-29 23:59:59", "1899 12 29 23 59 59 6 0"},
      {-1, 86399999.6, "1899-12-30", "1899-12-30", "1899 12 30 0 0 0 7 0"},
      {-1, 86399999.9, "1899-12-30", "1899-12-30", "1899 12 30 0 0 0 7 0"},
      {0, 0.1, "1899-12-30", "1899-12-30", "1899 12 30 0 0 0 7 0"},
      {0, 0.6, "1899-12-30 00:00:00.001", "1899-12-30 00:00:00", "1899 12 30 0 0 0 7 0"},
      {0, 86399999.4, "1899-12-30 23:59:59.999", "1899-12-30 23:59:59", "1899 12 30 23 59 59 7 0"},
      {0, 86399999.6, "1899-12-31", "1899-12-31", "1899 12 31 0 0 0 1 1"},
      {0, 86399999.9, "1899-12-31", "1899-12-31", "1899 12 31 0 0 0 1 1"},
      {1, 0.4, "1899-12-31", "1899-12-31", "1899 12 31 0 0 0 1 1"},
      {2958464, 86399999.9, "9999-12-31", "9999-12-31", "9999 12 31 0 0 0 6 2958465"},
      {2958465, 0.1, "9999-12-31", "9999-12-31", "9999 12 31 0 0 0 6 2958465"},
      {2958465, 0.6, "9999-12-31 00:00:00.001", "9999-12-31 00:00:00", "9999 12 31 0 0 0 6 2958465"},
      {2958465, 86399999.4, "9999-12-31 23:59:59.999", "9999-12-31 23:59:59", "9999 12 31 23 59 59 6 2958465"},
      {2958465, 86399999.6, "error: 日期时间超出范围", "", ""},
      {2958465, 86399999.9, "error: 日期时间超出范围", "", ""},
  };
  const char* Parts[] = {"YearOf(N)",   "MonthOf(N)",  "DayOf(N)",     "HourOf(N)",
                         "MinuteOf(N)", "SecondOf(N)", "DayOfWeek(N)", "DaysBetween(N, 0)"};
  for (const auto& C : Cases) {
    const double Value = C.Day < 0 ? C.Day - C.MSecs / 86400000.0 : C.Day + C.MSecs / 86400000.0;
    const std::string Stored = FloatToExactStr(Value);
    SCOPED_TRACE(Stored + " (day " + std::to_string(C.Day) + ", " + std::to_string(C.MSecs) + " ms)");
    auto T = ReadTable({"DateTime", {Stored}, {{"Copy", "DateTime", "IncMonth(N, 0)"}}});
    auto R = T->GetRecords(0);
    const bool Out = std::string(C.Cell).empty();
    auto Shown = [&](const std::string& Expr) {
      const std::string S = Eval(R, Expr);
      return S.rfind("error: ", 0) == 0 ? S : S.substr(0, S.find(" ("));
    };
    EXPECT_EQ(Shown("N"), C.Text);
    EXPECT_EQ(Shown("IncMonth(N, 0)"), C.Text);
    EXPECT_EQ(Shown("CastString(N)"), C.Text);
    std::string Read;
    for (const char* P : Parts) Read += (Read.empty() ? "" : " ") + Shown(P);
    if (Out) {
      for (const char* P : Parts) EXPECT_EQ(Shown(P), C.Text) << P;
      // Past the years a text can name the field reads as its day number.
      EXPECT_EQ(FieldText(R, "N"), FloatToStr(Value));
      EXPECT_EQ(FieldText(R, "Copy"), "invalid");
      EXPECT_EQ(Selected(T, "DayOf(N) > 0"), C.Text);
      continue;
    }
    EXPECT_EQ(Read, C.Parts);
    EXPECT_EQ(FieldText(R, "N"), C.Cell);
    EXPECT_EQ(FieldText(R, "Copy"), C.Cell);
    int Y, M, D;
    ASSERT_EQ(std::sscanf(C.Parts, "%d %d %d", &Y, &M, &D), 3);
    EXPECT_EQ(Selected(T, "YearOf(N) * 10000 + MonthOf(N) * 100 + DayOf(N) = " + std::to_string(Y * 10000 + M * 100 + D)),
              "1");
    EXPECT_EQ(Selected(T, std::string("DaysBetween(N, 0) =") + std::strrchr(C.Parts, ' ')), "1");
  }
}

// Adding weeks, days, hours, minutes or seconds to a date-time moves it
// forward in time (or back by a negative count) on both sides of
// 1899-12-30 and across it, as it does after it, where the time of day
// before it counts away from zero; past either end of the years it is the
// range error.
TEST(VelaValueTypes, IncrementsMoveADateTimeTheSameWayOnBothSidesOf1899) {
  const struct {
    const char* Value;  // of N, as the model file gives it
    const char* Expr;
    const char* Answer;
  } Cases[] = {
      {"1899-12-29T06:00:00", "IncHour(N, 1)", "1899-12-29 07:00:00"},
      {"1899-12-29T06:00:00", "IncHour(N, -7)", "1899-12-28 23:00:00"},
      {"1899-12-29T23:00:00", "IncHour(N, 1)", "1899-12-30"},
      {"1899-12-29T06:00:00", "IncDay(N, 2)", "1899-12-31 06:00:00"},
      {"1899-12-31T06:00:00", "IncDay(N, -2)", "1899-12-29 06:00:00"},
      {"1899-12-31T06:00:00", "IncWeek(N, -1)", "1899-12-24 06:00:00"},
      {"1899-12-28T23:59:00", "IncMinute(N, 1)", "1899-12-29"},
      {"1899-12-29T23:59:59", "IncSecond(N, 1)", "1899-12-30"},
      {"1899-12-29", "IncHour(N, 1)", "1899-12-29 01:00:00"},
      {"0001-01-01T06:00:00", "IncHour(N, -6)", "0001-01-01"},
      {"0001-01-01T06:00:00", "IncSecond(N, -21601)", "error: 日期时间超出范围"},
      {"9999-12-31T23:59:59", "IncSecond(N, 1)", "error: 日期时间超出范围"},
      {"2000-01-01T06:00:00", "IncHour(N, 1)", "2000-01-01 07:00:00"},
      {"2000-01-01T06:00:00", "IncDay(N, -36526)", "1899-12-30 06:00:00"},
      {"2000-01-01T06:00:00", "IncDay(N, -36527)", "1899-12-29 06:00:00"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Expr) + " of " + C.Value);
    auto T = ReadTable({"DateTime", {C.Value}, {{"Moved", "DateTime", C.Expr}}});
    const std::string Read = Eval(T->GetRecords(0), C.Expr);
    const bool Error = std::string(C.Answer).rfind("error: ", 0) == 0;
    EXPECT_EQ(Error ? Read : Read.substr(0, Read.find(" (")), C.Answer);
    EXPECT_EQ(FieldText(T->GetRecords(0), "Moved"), Error ? "invalid" : C.Answer);
    if (!Error) {
      EXPECT_EQ(Selected(T, std::string("CastString(") + C.Expr + ") = '" + C.Answer + "'"), "1");
    }
  }
}

// A total past its integer type's range (a project's cost in fen) reads
// alike in both spellings, whole and as each record's share of it, and a
// float total that overflows fails alike.
TEST(VelaValueTypes, TotalsPastTheirTypesRangeReadAlikeInBothSpellings) {
  const struct {
    const char* Type;
    std::vector<std::string> Values;
    const char* Total;  // T.N.sum as a calculated Double field
    const char* Wide;   // Sum(T.N) as a calculated Int64 field
  } Cases[] = {
      {"LongInt", {"2147483647", "1", ""}, "2147483648", "2147483648"},
      {"LongInt", {"-2147483648", "-1", ""}, "-2147483649", "-2147483649"},
      {"LongInt", {"2147483647", "2147483647", "-2147483648"}, "2147483646", "2147483646"},
      {"Int64", {"9223372036854775807", "1", ""}, "9.22337203685478E18", "invalid"},
      {"Int64", {"-9223372036854775807", "-2", ""}, "-9.22337203685478E18", "invalid"},
      {"Double", {"1e308", "1e308", ""}, "invalid", "invalid"},
  };
  const struct {
    const char* Postfix;
    const char* Function;
  } Spellings[] = {
      {"T.N.sum", "Sum(T.N)"},
      {"T.N[ID > 0].sum", "Sum(T.N[ID > 0])"},
      {"T.N.average * 2", "Average(T.N) * 2"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Type) + " " + C.Values[0] + " " + C.Values[1]);
    TTableText Table{C.Type, C.Values, {{"Wide", "Int64", "Sum(T.N)"}}};
    for (size_t S = 0; S < std::size(Spellings); ++S) {
      const std::string Tag = std::to_string(S);
      Table.Calcs.push_back({"P" + Tag, "Double", Spellings[S].Postfix});
      Table.Calcs.push_back({"F" + Tag, "Double", Spellings[S].Function});
      Table.Calcs.push_back({"PShare" + Tag, "Double", std::string("N / (") + Spellings[S].Postfix + ")"});
      Table.Calcs.push_back({"FShare" + Tag, "Double", std::string("N / (") + Spellings[S].Function + ")"});
    }
    auto T = ReadTable(Table);
    EXPECT_EQ(FieldText(T->GetRecords(0), "P0"), C.Total);
    EXPECT_EQ(FieldText(T->GetRecords(0), "Wide"), C.Wide);
    const bool Overflows = std::string(C.Total) == "invalid";
    for (size_t S = 0; S < std::size(Spellings); ++S) {
      SCOPED_TRACE(Spellings[S].Postfix);
      const std::string Tag = std::to_string(S);
      EXPECT_EQ(Column(T, "P" + Tag), Column(T, "F" + Tag));
      EXPECT_EQ(Column(T, "PShare" + Tag), Column(T, "FShare" + Tag));
      // A share of a total that can be had can be had.
      EXPECT_EQ(FieldText(T->GetRecords(0), "FShare" + Tag) == "invalid", Overflows);
      EXPECT_EQ(Eval(T->GetRecords(2), Spellings[S].Postfix), Eval(T->GetRecords(2), Spellings[S].Function));
      EXPECT_EQ(Selected(T, std::string(Spellings[S].Postfix) + " <> 0"),
                Selected(T, std::string(Spellings[S].Function) + " <> 0"));
    }
  }
}

// Every record's share of a total past 32 bits, in both spellings: the
// total is computed once while nothing it reads changes, whatever its type,
// not once per record (20,000 records took 4.4 s so on the optimised build;
// a bound of processor time a hundred times what they take now).
TEST(VelaValueTypes, ATotalPastItsTypesRangeIsComputedOnce) {
#if defined(OSTRA_ADDRESS_CHECKER)
  constexpr auto Bound = std::chrono::seconds(8);
#else
  constexpr auto Bound = std::chrono::seconds(2);
#endif
  constexpr int Records = 20000;
  constexpr int64_t Each = 107375;  // 2,147,500,000 in all
  TTableText Table{"LongInt",
                   std::vector<std::string>(Records, std::to_string(Each)),
                   {{"ByName", "Double", "N / T.N.sum"},
                    {"ByCall", "Double", "N / Sum(T.N)"},
                    {"Guarded", "Double", "IIF(Sum(T.N) = 0, 0, N / Sum(T.N))"},
                    {"Total", "Int64", "Sum(T.N)"}}};
  auto T = ReadTable(Table);
  const auto Deadline = ThreadTime() + Bound;
  const double Share = 1.0 / Records;
  for (int I = 0; I < Records; ++I) {
    ASSERT_LT(ThreadTime(), Deadline) << "record " << I;
    auto R = T->GetRecords(I);
    ASSERT_DOUBLE_EQ(R->GetAsFloat("ByName"), Share) << "record " << I;
    ASSERT_DOUBLE_EQ(R->GetAsFloat("ByCall"), Share) << "record " << I;
    ASSERT_DOUBLE_EQ(R->GetAsFloat("Guarded"), Share) << "record " << I;
    ASSERT_EQ(R->GetAsString("Total"), "2147500000") << "record " << I;
  }
  // A record's change reaches the total.
  T->GetRecords(0)->SetAsInteger("N", 0);
  EXPECT_EQ(T->GetRecords(1)->GetAsString("Total"), std::to_string(Each * (Records - 1)));
  EXPECT_DOUBLE_EQ(T->GetRecords(1)->GetAsFloat("ByCall"), 1.0 / (Records - 1));
}

// A calculated date-time far past the years a date can name, read as text,
// is out of range on every build, as the expressions' own date-times are:
// no value (it overflowed where it was decoded). A stored one reads as the
// day number the model file holds it as; the expressions refuse it.
TEST(VelaValueTypes, ADateTimeOutOfRangeReadAsTextIsOutOfRange) {
  const struct {
    const char* Flag;
    const char* Big;
    const char* Text;  // of the calculated field
  } Cases[] = {
      {"False", "0", "2020-01-02"},
      {"False", "43832", "1899-12-30"},
      {"False", "43831.75", "1899-12-30 06:00:00"},
      {"False", "1e20", "invalid"},
      {"False", "-1e20", "invalid"},
      {"False", "1e300", "invalid"},
      {"False", "737425.5", "0001-01-01 12:00:00"},
      {"False", "737426", "invalid"},  // a day before 0001-01-01
      {"False", "-2914634", "invalid"},  // the day after 9999-12-31
      {"True", "-1e18", "invalid"},
  };
  TTableText Table{"Double", {}, {{"D", "DateTime", "IIF(Flag, N, \"2020/1/2\") - (Big)"}}};
  Table.More = "      <Field Name=\"Flag\" Kind=\"NormalData\" DataType=\"Boolean\"/>\n"
               "      <Field Name=\"Big\" Kind=\"NormalData\" DataType=\"Double\"/>\n";
  for (const auto& C : Cases) {
    Table.Values.push_back("1");
    Table.MoreValues.push_back(std::string("Flag=\"") + C.Flag + "\" Big=\"" + C.Big + "\"");
  }
  auto T = ReadTable(Table);
  for (size_t I = 0; I < std::size(Cases); ++I) {
    SCOPED_TRACE(std::string(Cases[I].Flag) + " " + Cases[I].Big);
    auto R = T->GetRecords(int(I));
    EXPECT_EQ(FieldText(R, "D"), Cases[I].Text);
    const bool Out = std::string(Cases[I].Text) == "invalid";
    EXPECT_EQ(R->GetAsString("D"), Out ? "" : Cases[I].Text);
    EXPECT_EQ(Eval(R, "CastString(D)"), Out ? "invalid (12)" : std::string(Cases[I].Text) + " (12)");
  }
  EXPECT_EQ(Selected(T, "D > \"2000-01-01\""), "1");

  // Stored, from the file.
  const struct {
    const char* Stored;
    const char* Text;
  } Stored[] = {
      {"2020-01-02", "2020-01-02"},
      {"1e20", "1E20"},
      {"-1e20", "-1E20"},
      {"3000000", "3000000"},
      {"-700000", "-700000"},
  };
  TTableText Dates{"DateTime", {}, {}};
  for (const auto& S : Stored) Dates.Values.push_back(S.Stored);
  auto D = ReadTable(Dates);
  for (size_t I = 0; I < std::size(Stored); ++I) {
    SCOPED_TRACE(Stored[I].Stored);
    auto R = D->GetRecords(int(I));
    EXPECT_EQ(R->GetAsString("N"), Stored[I].Text);
    if (I > 0) {
      EXPECT_EQ(Eval(R, "CastString(N)"), "error: 日期时间超出范围");
    }
  }
}

}  // namespace
}  // namespace value_types
