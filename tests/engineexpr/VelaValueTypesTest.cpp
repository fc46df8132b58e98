// Values where the expressions over records meet their types: aggregates
// over every numeric field type in both spellings, nulls read by the
// functions, integer totals past their type's range, and date-times far
// out of range read as text. Every model is read from its file's text, as
// the program reads a model.
#include <chrono>
#include <string>
#include <vector>

#include "../engine/VelaEngineFixture.h"
#include "ExprFixture.h"
#include "VelaModel.h"
#include "VelaModelXML.h"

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

}  // namespace
}  // namespace value_types
