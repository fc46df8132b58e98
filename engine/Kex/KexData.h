// Values of the expression engine: the plain value the evaluator computes
// with, and the counted holder that hands it out as IKexData.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KexIntf.h"

// Type-code helpers (inline: the evaluator asks them once per node and
// record).
inline bool KexIsListType(uint8_t T) {
  return T == edtNullList || (T >= edtIntegerList && T <= edtInt64List && T != 26) ||
         (T >= edtIntegerProviderList && T <= edtInt64ProviderList);
}
inline bool KexIsProviderType(uint8_t T) {
  return (T >= edtIntegerProvider && T <= edtInt64Provider) ||
         (T >= edtIntegerProviderList && T <= edtInt64ProviderList);
}
// Provider forms count as their base type: 30..35 -> 10..14, 17; 40..45 ->
// 20..24, 27.
inline uint8_t KexBaseType(uint8_t T) {
  if (T < edtIntegerProvider) return T;
  if (T <= edtDatetimeProvider) return uint8_t(T - 20);
  if (T == edtInt64Provider) return edtInt64;
  if (T >= edtIntegerProviderList && T <= edtDatetimeProviderList) return uint8_t(T - 20);
  if (T == edtInt64ProviderList) return edtInt64List;
  return T;
}
// The element type of a list type (2 -> 1) and the list type of an element
// type (0 for types without a list form).
uint8_t KexElementType(uint8_t ListType);
uint8_t KexListTypeOf(uint8_t ElementType);
// integer, int64, float, date-time
inline bool KexIsNumericType(uint8_t T) {
  T = KexBaseType(T);
  return T == edtInteger || T == edtInt64 || T == edtFloat || T == edtDatetime;
}
// integer, int64
inline bool KexIsIntegerType(uint8_t T) {
  T = KexBaseType(T);
  return T == edtInteger || T == edtInt64;
}

// Date-time text as the engine reads and writes it: "yyyy-MM-dd" with an
// optional " hh:nn[:ss[.zzz]]"; '/' is accepted as the date separator.
bool KexTryStrToDateTime(std::string_view Text, TDateTime& Value);
std::string KexDateTimeToStr(TDateTime Value);
// Raises EKexError for a date-time outside the years 1 to 9999 (sums of
// dates and numbers can leave them; nothing may decode such a value).
TDateTime KexCheckDateTime(TDateTime Value);

// One value. Type is the runtime type (never a provider code). Integer,
// int64 and Boolean share I; float and date-time share F.
struct TKexValue {
  uint8_t Type = edtNull;
  bool IsNull = true;
  bool IsInvalid = false;
  int64_t I = 0;
  double F = 0;
  std::string S;
  Ref<IInterface> Intf;
  void* P = nullptr;
  std::vector<TKexValue> Items;

  // A null holds nothing: a function that reads its text or number must
  // not find the last value that this one held (a slot of the stack, a
  // name's value on the record before).
  void SetNull(uint8_t AType) {
    Type = AType;
    IsNull = true;
    IsInvalid = false;
    I = 0;
    F = 0;
    S.clear();
    Items.clear();
  }
  void SetInvalid() {
    IsNull = false;
    IsInvalid = true;
  }
  void SetInt(int64_t V, uint8_t AType = edtInteger) {
    Type = AType;
    IsNull = IsInvalid = false;
    I = V;
  }
  void SetFloat(double V, uint8_t AType = edtFloat) {
    Type = AType;
    IsNull = IsInvalid = false;
    F = V;
  }
  void SetBool(bool V) {
    Type = edtBoolean;
    IsNull = IsInvalid = false;
    I = V ? 1 : 0;
  }
  void SetStr(std::string V) {
    Type = edtString;
    IsNull = IsInvalid = false;
    S = std::move(V);
  }
  bool IsList() const { return KexIsListType(Type); }

  // Conversions; EKexError when the value has no such form. A null value
  // gives 0, "" or False; a list gives its first element (empty: null).
  std::string AsString() const;
  double AsFloat() const;
  int64_t AsInt64() const;
  int32_t AsInteger() const;
  bool AsBoolean() const {
    if (Type == edtBoolean && !IsNull && !IsInvalid) return I != 0;
    return AsBooleanSlow();
  }
  bool AsBooleanSlow() const;
  // Converts this value in place to the given base type (EKexError when
  // impossible); lists convert element-wise.
  void ConvertTo(uint8_t AType);
};

// The engine's IKexData. DeclaredType is what GetDataType answers; unknown
// (0) or null (1) declared types follow the value. Provider forms read their
// value through an IKexData held as interface or pointer.
class TKexData final : public TInterfacedObject, public virtual IKexData, public virtual IKexListData {
public:
  explicit TKexData(uint8_t DeclaredType = edtUnknown);

  TKexValue V;
  uint8_t FDeclaredType;
  bool FIsAssigned = true;
  bool FAnsiNulls = false;

  // The value for computing: provider forms resolved.
  const TKexValue& Value() { return KexIsProviderType(FDeclaredType) ? ProviderValue() : V; }

  // IKexData
  void Assign(IKexData* Source) override;
  void ClearData() override;
  bool IsEqual(IKexData* Other, bool AnsiNulls) override;
  uint8_t GetDataType() override;
  std::string GetAsString() override;
  void SetAsString(const std::string& Value) override;
  double GetAsFloat() override;
  void SetAsFloat(double Value) override;
  int32_t GetAsInteger() override;
  void SetAsInteger(int32_t Value) override;
  int64_t GetAsInt64() override;
  void SetAsInt64(int64_t Value) override;
  bool GetAsBoolean() override;
  void SetAsBoolean(bool Value) override;
  void* GetAsPointer() override;
  void SetAsPointer(void* Value) override;
  Ref<IInterface> GetAsInterface() override;
  void SetAsInterface(const Ref<IInterface>& Value) override;
  Variant GetAsVariant() override;
  void SetAsVariant(const Variant& Value) override;
  bool GetIsNull() override;
  void SetIsNull(bool Value) override;
  bool GetIsInvalid() override;
  void SetIsInvalid(bool Value) override;
  bool GetIsAssigned() override;
  void SetIsAssigned(bool Value) override;
  bool GetAnsiNulls() override;
  void SetAnsiNulls(bool Value) override;
  bool GetIsInterface() override;
  bool GetIsList() override;
  void LoadFromStream(TStream* Stream) override;
  void SaveToStream(TStream* Stream) override;

  // IKexListData
  int32_t GetCount() override;
  bool GetNullValues(int32_t Index) override;
  bool GetInvalidValues(int32_t Index) override;
  int32_t GetIntegerValues(int32_t Index) override;
  std::string GetStringValues(int32_t Index) override;
  double GetFloatValues(int32_t Index) override;
  bool GetBooleanValues(int32_t Index) override;
  TDateTime GetDatetimeValues(int32_t Index) override;
  int64_t GetInt64Values(int32_t Index) override;

private:
  const TKexValue& ProviderValue();
  // Only provider forms need it: every node of an expression holds a
  // TKexData, so the others do without the room.
  std::unique_ptr<TKexValue> FProviderCache;
  // The type a setter stores into: the declared base type, or the setter's
  // own when the declared type is open.
  uint8_t TargetType(uint8_t SetterType) const;
  void Store(TKexValue&& NewValue);
  const TKexValue& Item(int32_t Index);
};

// Reads any IKexData (ours or a plug-in's) into a plain value.
void KexReadData(IKexData* Data, TKexValue& Out);
// Writes a plain value into any IKexData.
void KexWriteData(const TKexValue& Value, IKexData* Data);
