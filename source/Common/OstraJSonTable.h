// One upload table as JSON, written byte for byte as the indicator server has
// always received it: compact, pure ASCII ("\/", lower-case "\u" escapes),
// floating-point numbers with 15 significant digits and a trailing point
// for integral values ("100.").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TJSonValue {
public:
  enum TKind { jkNull, jkBool, jkInt, jkFloat, jkString, jkArray, jkObject };

  TJSonValue() = default;
  static TJSonValue NewObject();
  static TJSonValue NewArray();
  TJSonValue(bool Value);
  TJSonValue(int Value) : TJSonValue(int64_t(Value)) {}
  TJSonValue(int64_t Value);
  TJSonValue(double Value);
  TJSonValue(std::string Value);
  TJSonValue(const char* Value) : TJSonValue(std::string(Value)) {}

  TKind GetKind() const { return FKind; }

  // Object members keep the order they were first set in; setting a name
  // again replaces its value. An assertion failure on anything but an object.
  void Put(const std::string& Name, TJSonValue Value);
  const TJSonValue* Find(const std::string& Name) const;
  // Array elements.
  void Add(TJSonValue Value);
  size_t Count() const;
  void Clear();

  // The compact text. A float that is not finite raises EOstraException:
  // the format has no form for it.
  void WriteTo(std::string& Out) const;
  std::string ToString() const;

private:
  TKind FKind = jkNull;
  bool FBool = false;
  int64_t FInt = 0;
  double FFloat = 0;
  std::string FString;
  std::vector<TJSonValue> FItems;
  std::vector<std::pair<std::string, TJSonValue>> FMembers;
};

class TJSonTable {
public:
  explicit TJSonTable(const std::string& TableName);

  static TJSonValue NewRow() { return TJSonValue::NewObject(); }
  void AddRow(TJSonValue Row);
  // Makes the upload an update keyed by the named column.
  void SetPrimaryKey(const std::string& Key);
  const std::string& GetUpdatePrefix() const { return FUpdatePrefix; }
  // {"TableName":...,"Data":[rows]}; with ClearRows the rows go afterwards.
  std::string GetJSON(bool ClearRows);
  // The table as a value, for a table nested in a row of another.
  TJSonValue GetRoot() const;
  size_t GetRowCount() const { return FData.Count(); }

private:
  std::string FTableName;
  TJSonValue FData = TJSonValue::NewArray();
  std::string FUpdatePrefix;
};

// The number text of the upload format: 15 significant digits, an integral
// value with a trailing point, exponents as "e+020".
std::string JSonFloatText(double Value);
