// Hostile expressions at a given size, as a model file's calculated field,
// as a filter and as a script: shared by the runner that takes one case in
// a process of its own (HostileExprRun.cpp) and by the growth benchmark.
//
// Shapes:
//   brackets N    conditions nested N deep: T.ID[Name[Name[... <> '']]].count
//   counts N      the same with conditions that hold:
//                 T.ID[ID[ID[ID > 0].count > 0].count > 0].count
//   wide N        counts 200 deep around a text of N KB: within the bound of
//                 nesting, but each level would hold the text again
//   chain N       40 calculated fields, each reading the next as the last
//                 term of 1 + (1 + (... N deep
//   self N        N records of a field that reads its own table through a
//                 filter: C = T.Name[C <> ''].count
//   selfif N      the same inside a condition: IIF(T.Name[C <> ''].count > 0, ...)
//   selflist N    the field read as a list: C = T.C
//   share N       N records of a share of a total and its sum:
//                 Share = ID / T.ID.sum, Total = T.Share.sum
//   sumshare N    the same spelt with the function: Share = ID / Sum(T.ID),
//                 Total = Sum(T.Share)
//   widesumshare N  the same over a long integer N of 20,000,000 a record,
//                 whose total passes 2^31 at every size:
//                 Share = N / Sum(T.N), Total = Sum(T.Share)
//   deepring N    N records of a ring of 49 fields through whole-table sums,
//                 one more than a read may go through: Fi = T.Fi+1.sum,
//                 the last T.F0.sum
//   pair N        N records of two fields that count each other through a
//                 filter: F0 = T.ID[F1 > 0].count, F1 = T.ID[F0 > 0].count
//   ring N        N such fields in a ring over 40 records: Fi counts Fi+1,
//                 the last F0
//   condfield N   a field G = 1 + (1 + (... ID N deep, read in a condition:
//                 F = T.ID[G > 0].count
//   condconst N   a model constant K = ((... 1 N deep, named in a condition:
//                 F = T.ID[ID > K].count
#pragma once

#include <string>

#include "../engine/VelaEngineFixture.h"
#include "VelaModel.h"
#include "VelaModelXML.h"

namespace hostile {

inline std::string NestedBrackets(int Depth) {
  std::string S = "T.ID[";
  for (int I = 1; I < Depth; ++I) S += "Name[";
  S += "Name <> ''";
  S.append(size_t(Depth), ']');
  return S;
}

inline std::string NestedCounts(int Depth, const std::string& Inner = "ID > 0") {
  std::string S = "T.ID[";
  for (int I = 1; I < Depth; ++I) S += "ID[";
  S += Inner;
  for (int I = 1; I < Depth; ++I) S += "].count > 0";
  return S + "]";
}

inline std::string Nested(const std::string& Shape, int Size) {
  if (Shape == "wide") return NestedCounts(200, "Name <> '" + std::string(size_t(Size) * 1024, 'x') + "'");
  return Shape == "counts" ? NestedCounts(Size) : NestedBrackets(Size);
}

inline bool IsNested(const std::string& Shape) { return Shape == "brackets" || Shape == "counts" || Shape == "wide"; }

// 1 + (1 + (... Inner)): each level a node that evaluation recurses into.
inline std::string RightNested(const std::string& Inner, int Depth) {
  std::string S;
  for (int I = 0; I < Depth; ++I) S += "1 + (";
  return S + Inner + std::string(size_t(Depth), ')');
}

inline bool IsReadInCondition(const std::string& Shape) { return Shape == "condfield" || Shape == "condconst"; }

// The condition of F of a shape read in a condition.
inline std::string ConditionCount(const std::string& Shape) {
  return Shape == "condfield" ? "T.ID[G > 0].count" : "T.ID[ID > K].count";
}

inline bool IsSelfReading(const std::string& Shape) {
  return Shape == "self" || Shape == "selfif" || Shape == "selflist";
}

// The fields of a ring of Fields fields, each counting the next through a
// filter.
inline std::string RingField(int I, int Fields) {
  return "T.ID[F" + std::to_string((I + 1) % Fields) + " > 0].count";
}

// The model file of a shape: table T (ID, Name) with Records records and the
// shape's calculated fields; none for a filter or a script of the shape.
inline std::string ModelFile(const std::string& Shape, int Size, bool Calculated) {
  auto M = NewModel();
  auto T = AddTable(AddDatabase(M, "BusinessDB"), "", "T",
                    {{"ID", fkPrimaryKey, dtLongInt}, {"Name", fkNormalData, dtString}});
  auto AddCalc = [&](const std::string& Name, TVelaDataType Type, const std::string& Expr) {
    auto F = T->GetTableSchema()->GetFieldSchemas()->Add(fkCalc);
    F->SetFieldName(Name);
    F->SetDataType(Type);
    Ref<IVelaCalcFieldSchema> C;
    if (Supports(F, C)) C->SetCalcExpr(Expr);
  };
  int Records = 2;
  if (IsSelfReading(Shape)) {
    Records = Size;
    // The filter reads the field as the field reads itself.
    AddCalc("C", dtString,
            Shape == "self"     ? "T.Name[C <> ''].count"
            : Shape == "selfif" ? "IIF(T.Name[C <> ''].count > 0, 'y', 'n')"
                                : "T.C");
  } else if (Shape == "share" || Shape == "sumshare") {
    Records = Size;
    const bool Dotted = Shape == "share";
    AddCalc("Share", dtDouble, Dotted ? "ID / T.ID.sum" : "ID / Sum(T.ID)");
    AddCalc("Total", dtDouble, Dotted ? "T.Share.sum" : "Sum(T.Share)");
  } else if (Shape == "widesumshare") {
    Records = Size;
    AddFields(T->GetTableSchema(), {{"N", fkNormalData, dtLongInt}});
    AddCalc("Share", dtDouble, "N / Sum(T.N)");
    AddCalc("Total", dtDouble, "Sum(T.Share)");
  } else if (Shape == "deepring") {
    Records = Size;
    constexpr int Fields = 49;
    for (int I = 0; I < Fields; ++I)
      AddCalc("F" + std::to_string(I), dtLongInt, "T.F" + std::to_string((I + 1) % Fields) + ".sum");
  } else if (Shape == "pair" || Shape == "ring") {
    const int Fields = Shape == "pair" ? 2 : Size;
    Records = Shape == "pair" ? Size : 40;
    for (int I = 0; I < Fields; ++I) AddCalc("F" + std::to_string(I), dtLongInt, RingField(I, Fields));
  } else if (Calculated && IsNested(Shape)) {
    AddCalc("Deep", dtLongInt, Nested(Shape, Size) + ".count");
  } else if (Shape == "condfield") {
    AddCalc("G", dtLongInt, RightNested("ID", Size));
    if (Calculated) AddCalc("F", dtLongInt, ConditionCount(Shape));
  } else if (Shape == "condconst") {
    auto K = M->GetConstDefs()->Insert(-1);
    K->SetCode("K");
    K->SetValue(std::string(size_t(Size), '(') + "1" + std::string(size_t(Size), ')'));
    if (Calculated) AddCalc("F", dtLongInt, ConditionCount(Shape));
  } else if (Calculated && Shape == "chain") {
    constexpr int Fields = 40;
    for (int I = 0; I < Fields; ++I)
      AddCalc("F" + std::to_string(I), dtLongInt,
              RightNested(I + 1 < Fields ? "F" + std::to_string(I + 1) + " + 1" : "ID", Size));
  }
  M->SetMode(gmRuntime);
  for (int I = 0; I < Records; ++I) {
    auto R = T->NewRecord();
    R->SetAsString("Name", "n" + std::to_string(I));
    if (Shape == "widesumshare") R->SetAsInteger("N", 20000000);
    T->Append(R);
  }
  return TVelaModelXMLWriter::WriteText(dynamic_cast<TVelaModel*>(M.get()));
}

// The filter over T of a shape.
inline std::string Filter(const std::string& Shape, int Size) {
  if (IsNested(Shape)) return Nested(Shape, Size) + ".count > 0";
  if (Shape == "chain") return RightNested("ID", Size) + " > 0";
  if (Shape == "share" || Shape == "sumshare" || Shape == "widesumshare") return "Total > 0.5";
  if (Shape == "pair" || Shape == "ring" || Shape == "deepring") return "F0 = 0";
  if (IsReadInCondition(Shape)) return ConditionCount(Shape) + " > 0";
  return "T.Name[C <> ''].count > 0";
}

// A script whose check meets the shape's expression.
inline std::string Script(const std::string& Shape, int Size) {
  const std::string Expr = IsNested(Shape)     ? Nested(Shape, Size) + ".count"
                           : Shape == "chain"  ? RightNested("1", Size)
                                               : "T.Name[C <> ''].count";
  return "DECLARE @x: Integer;\n@x := " + Expr + ";\n";
}

}  // namespace hostile
