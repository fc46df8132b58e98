/*
 * Builds a small JSON tree in memory and writes it out as compact ASCII text for upload.
 * TJSonValue holds one value of any kind, keeping objects as an ordered list of name/value pairs
 * and arrays as a list. WriteTo recurses through them, sending strings through a UTF-16 escaper
 * and floats through JSonFloatText. TJSonTable wraps one array of row objects under a table name,
 * writes that wrapper directly as text, and can also hand the same shape back as a value to nest
 * in another table's row.
 */
#include "OstraJSonTable.h"

#include <cmath>
#include <cstdio>

#include "OstraTypes.h"
#include "OstraUtils.h"
#include "SysUtils.h"
#include "TextCodec.h"

// A default value is null, and Put and Add assert on kind, so objects and arrays must start from
// these.
TJSonValue TJSonValue::NewObject() {
  TJSonValue V;
  V.FKind = jkObject;
  return V;
}

TJSonValue TJSonValue::NewArray() {
  TJSonValue V;
  V.FKind = jkArray;
  return V;
}

TJSonValue::TJSonValue(bool Value) : FKind(jkBool), FBool(Value) {}
TJSonValue::TJSonValue(int64_t Value) : FKind(jkInt), FInt(Value) {}
TJSonValue::TJSonValue(double Value) : FKind(jkFloat), FFloat(Value) {}
TJSonValue::TJSonValue(std::string Value) : FKind(jkString), FString(std::move(Value)) {}

// A linear search, with names compared case-sensitively, so each Put costs the number of members
// already set.
void TJSonValue::Put(const std::string& Name, TJSonValue Value) {
  LUMEN_ASSERT(FKind == jkObject, "TJSonValue::Put needs an object");
  for (auto& Member : FMembers)
    if (Member.first == Name) {
      Member.second = std::move(Value);
      return;
    }
  FMembers.emplace_back(Name, std::move(Value));
}

// Gives nullptr for a missing name, and also on an array or scalar, whose member list is always
// empty.
const TJSonValue* TJSonValue::Find(const std::string& Name) const {
  for (const auto& Member : FMembers)
    if (Member.first == Name) return &Member.second;
  return nullptr;
}

void TJSonValue::Add(TJSonValue Value) {
  LUMEN_ASSERT(FKind == jkArray, "TJSonValue::Add needs an array");
  FItems.push_back(std::move(Value));
}

// Anything but an array reports its member count, so a scalar reports 0.
size_t TJSonValue::Count() const { return FKind == jkArray ? FItems.size() : FMembers.size(); }

// The kind is kept, so a cleared object stays an object.
void TJSonValue::Clear() {
  FItems.clear();
  FMembers.clear();
}

// For 100.0, "%.15g" gives "100", which becomes "100.". For 1e20 it gives "1e+20", which becomes
// "1.e+020". For 1.5e-7 it gives "1.5e-07", which becomes "1.5e-007".
std::string JSonFloatText(double Value) {
  if (!std::isfinite(Value)) throw EOstraException("上传数据中含有无效的数值");
  std::string S = Format("%.15g", Value);
  size_t E = S.find('e');
  std::string Mantissa = E == std::string::npos ? S : S.substr(0, E);
  if (Mantissa.find('.') == std::string::npos) Mantissa += '.';
  if (E == std::string::npos) return Mantissa;
  // Three exponent digits, as the run-time routine of the format wrote them.
  std::string Exp = S.substr(E + 1);
  char Sign = '+';
  if (!Exp.empty() && (Exp[0] == '+' || Exp[0] == '-')) {
    Sign = Exp[0];
    Exp.erase(0, 1);
  }
  while (Exp.size() < 3) Exp.insert(0, "0");
  return Mantissa + "e" + Sign + Exp;
}

static void WriteString(const std::string& S, std::string& Out) {
  std::u16string U;
  try {
    U = UTF8ToUTF16(S);
  } catch (const ECodecError& E) {
    throw EOstraException(Format("上传数据中的文本编码无效，错误位置 %zu", E.Offset()));
  }
  static const char Hex[] = "0123456789abcdef";
  Out += '"';
  for (char16_t C : U) {
    switch (C) {
      case u'"': Out += "\\\""; break;
      case u'\\': Out += "\\\\"; break;
      case u'/': Out += "\\/"; break;
      case u'\b': Out += "\\b"; break;
      case u'\t': Out += "\\t"; break;
      case u'\n': Out += "\\n"; break;
      case u'\f': Out += "\\f"; break;
      case u'\r': Out += "\\r"; break;
      default:
        if (C < 32 || C >= 128) {
          Out += "\\u";
          Out += Hex[(C >> 12) & 15];
          Out += Hex[(C >> 8) & 15];
          Out += Hex[(C >> 4) & 15];
          Out += Hex[C & 15];
        } else {
          Out += char(C);
        }
    }
  }
  Out += '"';
}

void TJSonValue::WriteTo(std::string& Out) const {
  switch (FKind) {
    case jkNull: Out += "null"; break;
    case jkBool: Out += FBool ? "true" : "false"; break;
    case jkInt: Out += IntToStr(FInt); break;
    case jkFloat: Out += JSonFloatText(FFloat); break;
    case jkString: WriteString(FString, Out); break;
    case jkArray:
      Out += '[';
      for (size_t I = 0; I < FItems.size(); ++I) {
        if (I) Out += ',';
        FItems[I].WriteTo(Out);
      }
      Out += ']';
      break;
    case jkObject:
      Out += '{';
      for (size_t I = 0; I < FMembers.size(); ++I) {
        if (I) Out += ',';
        WriteString(FMembers[I].first, Out);
        Out += ':';
        FMembers[I].second.WriteTo(Out);
      }
      Out += '}';
      break;
  }
}

std::string TJSonValue::ToString() const {
  std::string Out;
  WriteTo(Out);
  return Out;
}

TJSonTable::TJSonTable(const std::string& TableName) : FTableName(TableName) {}

void TJSonTable::AddRow(TJSonValue Row) { FData.Add(std::move(Row)); }

// Calling again replaces the prefix; it stays empty until this is called.
void TJSonTable::SetPrimaryKey(const std::string& Key) {
  FUpdatePrefix = "operate=update&primarykey=" + EncodeFormValue(Key) + "&";
}

TJSonValue TJSonTable::GetRoot() const {
  TJSonValue Root = TJSonValue::NewObject();
  Root.Put("TableName", FTableName);
  // Value parameters take a copy of the rows, so rows added to the table later do not show in the
  // returned value.
  Root.Put("Data", FData);
  return Root;
}

// Gives the same text as GetRoot().ToString() without copying the rows.
std::string TJSonTable::GetJSON(bool ClearRows) {
  std::string Out = "{\"TableName\":";
  WriteString(FTableName, Out);
  Out += ",\"Data\":";
  FData.WriteTo(Out);
  Out += '}';
  // The name and the update prefix stay, so the table can take the next batch of rows.
  if (ClearRows) FData.Clear();
  return Out;
}
