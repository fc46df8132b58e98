// The framework's Variant: a value of one of a few kinds, as field values,
// lookups and byte blocks travel through the program.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "DateUtils.h"
#include "SysUtils.h"

enum TVarType : uint16_t {
  varEmpty = 0,
  varNull = 1,
  varInteger = 3,
  varDouble = 5,
  varDate = 7,
  varString = 8,  // UTF-8 text
  varBoolean = 11,
  varInt64 = 20,
  varArray = 0x2000,  // array of Variant, lower bound 0
  varByteArray = 0x2011,  // array of bytes, lower bound 0
};

class EVariantError : public Exception {
  using Exception::Exception;
};

class Variant {
public:
  struct TDate {
    TDateTime Value;
    bool operator==(const TDate&) const = default;
  };
  struct TBytes {
    std::string Bytes;
    bool operator==(const TBytes&) const = default;
  };
  struct TNull {
    bool operator==(const TNull&) const = default;
  };

  Variant() = default;  // unassigned
  Variant(int32_t V) : FValue(V) {}
  Variant(int64_t V) : FValue(V) {}
  Variant(double V) : FValue(V) {}
  Variant(bool V) : FValue(V) {}
  Variant(const char* V) : FValue(std::string(V)) {}
  Variant(std::string V) : FValue(std::move(V)) {}
  Variant(std::vector<Variant> V) : FValue(std::move(V)) {}

  static Variant Null() { return Variant(TNull{}); }
  static Variant FromDate(TDateTime V) { return Variant(TDate{V}); }
  static Variant FromBytes(std::string Bytes) { return Variant(TBytes{std::move(Bytes)}); }

  TVarType VarType() const;
  bool IsEmpty() const { return FValue.index() == 0; }
  bool IsNull() const { return std::holds_alternative<TNull>(FValue); }
  bool IsArray() const { return VarType() == varArray || VarType() == varByteArray; }

  // Conversions; EVariantError when the value has no such form.
  std::string AsString() const;   // empty and Null give ""
  double AsDouble() const;        // empty gives 0
  int64_t AsInt64() const;
  int32_t AsInteger() const;
  bool AsBoolean() const;
  TDateTime AsDate() const;
  const std::string& AsBytes() const;            // only for byte arrays
  const std::vector<Variant>& AsArray() const;   // only for arrays

  bool operator==(const Variant& O) const { return FValue == O.FValue; }

private:
  Variant(TNull V) : FValue(V) {}
  Variant(TDate V) : FValue(V) {}
  Variant(TBytes V) : FValue(std::move(V)) {}

  std::variant<std::monostate, TNull, int32_t, int64_t, double, bool, std::string, TDate, TBytes,
               std::vector<Variant>>
      FValue;
};
