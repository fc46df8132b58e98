#include "KexData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "DateUtils.h"

// List type codes sit 10 above their element type codes, the inverse of KexListTypeOf; any other
// code gives edtUnknown.
uint8_t KexElementType(uint8_t ListType) {
  uint8_t T = KexBaseType(ListType);
  if (T == edtNullList) return edtNull;
  if (T >= edtIntegerList && T <= edtInt64List) return uint8_t(T - 10);
  return edtUnknown;
}

uint8_t KexListTypeOf(uint8_t ElementType) {
  uint8_t T = KexBaseType(ElementType);
  if (T == edtNull) return edtNullList;
  // Only edtInteger through edtInterface and edtInt64 have a list form.
  if ((T >= edtInteger && T <= edtInterface) || T == edtInt64) return uint8_t(T + 10);
  return edtUnknown;
}

namespace {

const TFormatSettings& DateSettings() {
  // Built once on first use and shared by every date parse and format below.
  static const TFormatSettings Settings = [] {
    TFormatSettings S;
    S.DateSeparator = '-';
    S.TimeSeparator = ':';
    S.ShortDateFormat = "yyyy-MM-dd";
    return S;
  }();
  return Settings;
}

[[noreturn]] void ConvertFailed(const TKexValue& V, const char* Target) {
  RaiseKexErrorFmt(0, "无法将[%s]转换为%s", V.AsString().c_str(), Target);
}

}  // namespace

// Slashes count as dashes, so y/m/d is read as y-m-d. The part before the first space must hold
// exactly two dashes, so m-d or a bare number is refused before the library parser sees it.
bool KexTryStrToDateTime(std::string_view Text, TDateTime& Value) {
  std::string T(TrimView(Text));
  for (char& C : T)
    if (C == '/') C = '-';
  // A date must have a year: two-number forms would depend on today's year.
  size_t Space = T.find(' ');
  std::string DatePart = T.substr(0, Space);
  if (std::count(DatePart.begin(), DatePart.end(), '-') != 2) return false;
  return TryStrToDateTime(T, Value, DateSettings());
}

TDateTime KexCheckDateTime(TDateTime Value) {
  if (!DateTimeInRange(Value)) RaiseKexError("日期时间超出范围", 0);
  return Value;
}

std::string KexDateTimeToStr(TDateTime Value) {
  KexCheckDateTime(Value);
  int H, M, S, MS;
  DecodeTime(Value, H, M, S, MS);
  // The shortest exact form is chosen: date only at midnight, seconds when the milliseconds are
  // zero, milliseconds otherwise.
  if (H == 0 && M == 0 && S == 0 && MS == 0) return FormatDateTime("yyyy-MM-dd", Value, DateSettings());
  if (MS == 0) return FormatDateTime("yyyy-MM-dd hh:nn:ss", Value, DateSettings());
  return FormatDateTime("yyyy-MM-dd hh:nn:ss.zzz", Value, DateSettings());
}

// ---------------------------------------------------------------------------

std::string TKexValue::AsString() const {
  // Null and invalid read as "". A list reads as its first element, and an empty list as "".
  if (IsNull || IsInvalid) return std::string();
  switch (Type) {
    case edtInteger:
    case edtInt64:
      return IntToStr(I);
    case edtFloat:
      return FloatToStr(F);
    case edtDatetime:
      return KexDateTimeToStr(F);
    case edtBoolean:
      return I ? "True" : "False";
    case edtString:
      return S;
    default:
      if (IsList()) return Items.empty() ? std::string() : Items.front().AsString();
      return std::string();
  }
}

// Text is tried as a number first, then as date text, so a date string yields its day number.
// Types without a numeric reading raise.
double TKexValue::AsFloat() const {
  if (IsNull || IsInvalid) return 0;
  switch (Type) {
    case edtInteger:
    case edtInt64:
    case edtBoolean:
      return double(I);
    case edtFloat:
    case edtDatetime:
      return F;
    case edtString: {
      double D;
      if (TryStrToFloat(S, D)) return D;
      TDateTime Dt;
      if (KexTryStrToDateTime(S, Dt)) return Dt;
      ConvertFailed(*this, "数值");
    }
    default:
      if (IsList()) return Items.empty() ? 0 : Items.front().AsFloat();
      ConvertFailed(*this, "数值");
  }
}

// Floats and dates are cut toward zero: 2.9 gives 2, -2.9 gives -2. The bound is 2^63, so only
// values the cast can hold pass; the negated test also refuses NaN.
int64_t TKexValue::AsInt64() const {
  if (IsNull || IsInvalid) return 0;
  switch (Type) {
    case edtInteger:
    case edtInt64:
    case edtBoolean:
      return I;
    case edtFloat:
    case edtDatetime: {
      double T = std::trunc(F);
      if (!(T >= -9.2233720368547758e18 && T < 9.2233720368547758e18)) ConvertFailed(*this, "整数");
      return int64_t(T);
    }
    case edtString: {
      int64_t V;
      std::string_view Text = TrimView(S);
      // Integer text first; float text only when it is whole, so "3.0" gives 3 and "3.5" raises.
      if (TryStrToInt64(Text, V)) return V;
      double D;
      if (TryStrToFloat(Text, D) && std::trunc(D) == D && D >= -9.2233720368547758e18 &&
          D < 9.2233720368547758e18)
        return int64_t(D);
      ConvertFailed(*this, "整数");
    }
    default:
      if (IsList()) return Items.empty() ? 0 : Items.front().AsInt64();
      ConvertFailed(*this, "整数");
  }
}

int32_t TKexValue::AsInteger() const {
  int64_t V = AsInt64();
  // The 64-bit reading is done first so that, for example, text of 3000000000 raises as out of
  // range rather than wrapping.
  if (V < std::numeric_limits<int32_t>::min() || V > std::numeric_limits<int32_t>::max())
    RaiseKexErrorFmt(0, "整数[%lld]超出范围", static_cast<long long>(V));
  return int32_t(V);
}

// Text accepts True or False in any case, then integer text; "1.5" raises. Dates are not handled
// in the switch and raise.
bool TKexValue::AsBooleanSlow() const {
  if (IsNull || IsInvalid) return false;
  switch (Type) {
    case edtBoolean:
    case edtInteger:
    case edtInt64:
      return I != 0;
    case edtFloat:
      return F != 0;
    case edtString: {
      std::string_view T = TrimView(S);
      if (SameText(T, "True")) return true;
      if (SameText(T, "False")) return false;
      int64_t V;
      if (TryStrToInt64(T, V)) return V != 0;
      ConvertFailed(*this, "布尔值");
    }
    default:
      if (IsList()) return Items.empty() ? false : Items.front().AsBoolean();
      ConvertFailed(*this, "布尔值");
  }
}

// Unknown targets and the current type change nothing. For a list target, a list or null converts
// every element in place, and a single value becomes a list of one converted element.
void TKexValue::ConvertTo(uint8_t AType) {
  AType = KexBaseType(AType);
  if (AType == Type || AType == edtUnknown) return;
  if (KexIsListType(AType)) {
    if (IsList() || IsNull) {
      uint8_t Elem = KexElementType(AType);
      for (TKexValue& E : Items) E.ConvertTo(Elem);
      Type = AType;
      return;
    }
    // A single value stands for a list of one.
    TKexValue One = std::move(*this);
    *this = TKexValue();
    One.ConvertTo(KexElementType(AType));
    Type = AType;
    IsNull = false;
    Items.push_back(std::move(One));
    return;
  }
  // An invalid value keeps its flag and only takes the new type; a null one becomes null of the
  // new type.
  if (IsInvalid) {
    Type = AType;
    return;
  }
  if (IsNull) {
    SetNull(AType);
    return;
  }
  switch (AType) {
    case edtNull:
      SetNull(edtNull);
      return;
    case edtInteger:
      SetInt(AsInteger());
      return;
    case edtInt64:
      SetInt(AsInt64(), edtInt64);
      return;
    case edtFloat:
      SetFloat(AsFloat());
      return;
    case edtDatetime:
      // Text becomes a date only as date text: "1.5" raises here although AsFloat would read it as
      // a number.
      if (Type == edtString) {
        TDateTime D;
        if (!KexTryStrToDateTime(S, D)) ConvertFailed(*this, "日期时间");
        SetFloat(D, edtDatetime);
      } else {
        SetFloat(AsFloat(), edtDatetime);
      }
      return;
    case edtBoolean:
      SetBool(AsBoolean());
      return;
    case edtString:
      SetStr(AsString());
      return;
    default:
      // Types the engine does not compute with keep what they hold.
      Type = AType;
      return;
  }
}

// ---------------------------------------------------------------------------

void KexReadData(IKexData* Data, TKexValue& Out) {
  // A TKexData is copied through Value(), so a provider hands over what its field holds. Other
  // holders are read through getters chosen by their base type; invalid is tested before null.
  if (auto* Own = dynamic_cast<TKexData*>(Data)) {
    Out = Own->Value();
    return;
  }
  Out = TKexValue();
  uint8_t T = KexBaseType(Data->GetDataType());
  Out.Type = T;
  if (Data->GetIsInvalid()) {
    Out.SetInvalid();
    return;
  }
  if (Data->GetIsNull()) {
    Out.SetNull(T);
    return;
  }
  Out.IsNull = false;
  switch (T) {
    case edtInteger:
      Out.I = Data->GetAsInteger();
      break;
    case edtInt64:
      Out.I = Data->GetAsInt64();
      break;
    case edtBoolean:
      Out.I = Data->GetAsBoolean() ? 1 : 0;
      break;
    case edtFloat:
    case edtDatetime:
      Out.F = Data->GetAsFloat();
      break;
    case edtString:
      Out.S = Data->GetAsString();
      break;
    default:
      if (Data->GetIsInterface()) Out.Intf = Data->GetAsInterface();
      break;
  }
}

void KexWriteData(const TKexValue& Value, IKexData* Data) {
  // The copy is then converted to the holder's declared type, except for declared types not above
  // edtNull, provider types and invalid values.
  if (auto* Own = dynamic_cast<TKexData*>(Data)) {
    Own->V = Value;
    if (Own->FDeclaredType > edtNull && !KexIsProviderType(Own->FDeclaredType) && !Value.IsInvalid)
      Own->V.ConvertTo(Own->FDeclaredType);
    Own->FIsAssigned = true;
    return;
  }
  if (Value.IsInvalid) {
    Data->SetIsInvalid(true);
    return;
  }
  if (Value.IsNull) {
    Data->SetIsNull(true);
    return;
  }
  switch (Value.Type) {
    case edtInteger:
      Data->SetAsInteger(int32_t(Value.I));
      break;
    case edtInt64:
      Data->SetAsInt64(Value.I);
      break;
    case edtBoolean:
      Data->SetAsBoolean(Value.I != 0);
      break;
    case edtFloat:
    case edtDatetime:
      Data->SetAsFloat(Value.F);
      break;
    case edtString:
      Data->SetAsString(Value.S);
      break;
    default:
      if (Value.Intf) Data->SetAsInterface(Value.Intf);
      break;
  }
}

// ---------------------------------------------------------------------------

TKexData::TKexData(uint8_t DeclaredType) : FDeclaredType(DeclaredType) {
  uint8_t B = KexBaseType(DeclaredType);
  // An unknown declared type starts as a null-typed value, so Value is never typed unknown.
  V.Type = B == edtUnknown ? edtNull : B;
}

const TKexValue& TKexData::ProviderValue() {
  // An invalid value answers itself without reading the field.
  if (V.IsInvalid) return V;
  // A provider holds the field it reads (as an interface: a bare pointer
  // says nothing of its type); a provider never given a field answers what
  // was stored directly.
  Ref<IKexData> Source;
  if (V.Intf) Supports<IKexData>(V.Intf, Source);
  if (!Source) return V;
  // The cache is allocated once and refreshed on each call, so the reference returned changes with
  // the field it reads.
  if (!FProviderCache) FProviderCache = std::make_unique<TKexValue>();
  KexReadData(Source.get(), *FProviderCache);
  FProviderCache->ConvertTo(KexBaseType(FDeclaredType));
  return *FProviderCache;
}

// A declared type of unknown or null lets the setter's own type through; any other declared type
// wins.
uint8_t TKexData::TargetType(uint8_t SetterType) const {
  uint8_t B = KexBaseType(FDeclaredType);
  return (B == edtUnknown || B == edtNull) ? SetterType : B;
}

void TKexData::Store(TKexValue&& NewValue) {
  uint8_t Target = TargetType(NewValue.Type);
  NewValue.ConvertTo(Target);
  // The interface and pointer of the old value are kept, so setting a value never drops a
  // provider's field.
  NewValue.Intf = std::move(V.Intf);
  NewValue.P = V.P;
  V = std::move(NewValue);
  FIsAssigned = true;
}

// The copy is not converted to this holder's declared type, and the assigned flag is taken from
// the source.
void TKexData::Assign(IKexData* Source) {
  LUMEN_ASSERT(Source != nullptr, "TKexData.Assign: Source is nil");
  TKexValue Copy;
  KexReadData(Source, Copy);
  V = std::move(Copy);
  FIsAssigned = Source->GetIsAssigned();
}

void TKexData::ClearData() {
  // Unlike the setters, clearing drops the interface and pointer too; FIsAssigned is left as it
  // was.
  uint8_t B = KexBaseType(FDeclaredType);
  V = TKexValue();
  V.Type = B == edtUnknown ? edtNull : B;
}

bool TKexData::IsEqual(IKexData* Other, bool AnsiNulls) {
  if (!Other) return false;
  TKexValue O;
  KexReadData(Other, O);
  const TKexValue& Mine = Value();
  // Under AnsiNulls any null compares unequal, even two nulls; otherwise only two nulls are equal.
  if (Mine.IsNull || O.IsNull) return AnsiNulls ? false : (Mine.IsNull && O.IsNull);
  if (Mine.IsInvalid || O.IsInvalid) return false;
  if (KexIsNumericType(Mine.Type) && KexIsNumericType(O.Type)) {
    // Two integers compare exactly; any other numeric pair goes through double, so integer 2
    // equals float 2.0.
    if (KexIsIntegerType(Mine.Type) && KexIsIntegerType(O.Type)) return Mine.I == O.I;
    return Mine.AsFloat() == O.AsFloat();
  }
  if (Mine.Type == edtBoolean && O.Type == edtBoolean) return Mine.I == O.I;
  if (Mine.Type == edtString && O.Type == edtString) return Mine.S == O.S;
  // Mixed types fall back to text: string "2" equals integer 2, and string "True" equals boolean
  // true.
  return Mine.AsString() == O.AsString();
}

uint8_t TKexData::GetDataType() {
  if (FDeclaredType == edtUnknown) return V.Type;
  return FDeclaredType;
}

std::string TKexData::GetAsString() { return Value().AsString(); }
double TKexData::GetAsFloat() { return Value().AsFloat(); }
int32_t TKexData::GetAsInteger() { return Value().AsInteger(); }
int64_t TKexData::GetAsInt64() { return Value().AsInt64(); }
bool TKexData::GetAsBoolean() { return Value().AsBoolean(); }

// Record contexts write every variable once per record: a value of the
// holder's own type goes straight in, reusing the text's storage.
void TKexData::SetAsString(const std::string& Value) {
  // The fast path reuses the text's storage, and like Store it keeps Intf and P.
  if (TargetType(edtString) == edtString) {
    V.S.assign(Value);
    V.Type = edtString;
    V.IsNull = V.IsInvalid = false;
    V.Items.clear();
    FIsAssigned = true;
    return;
  }
  TKexValue N;
  N.SetStr(Value);
  Store(std::move(N));
}
void TKexData::SetAsFloat(double Value) {
  uint8_t T = TargetType(edtFloat);
  // A declared datetime takes the double as its day number directly.
  if (T == edtFloat || T == edtDatetime) {
    V.SetFloat(Value, T);
    V.Items.clear();
    FIsAssigned = true;
    return;
  }
  TKexValue N;
  N.SetFloat(Value);
  Store(std::move(N));
}
void TKexData::SetAsInteger(int32_t Value) {
  if (TargetType(edtInteger) == edtInteger) {
    V.SetInt(Value);
    V.Items.clear();
    FIsAssigned = true;
    return;
  }
  TKexValue N;
  N.SetInt(Value);
  Store(std::move(N));
}
void TKexData::SetAsInt64(int64_t Value) {
  // Always goes through Store, so an int32 declared type raises when the value is out of its
  // range.
  TKexValue N;
  N.SetInt(Value, edtInt64);
  Store(std::move(N));
}
void TKexData::SetAsBoolean(bool Value) {
  TKexValue N;
  N.SetBool(Value);
  Store(std::move(N));
}

void* TKexData::GetAsPointer() { return V.P; }
void TKexData::SetAsPointer(void* Value) {
  // The type is left as it is; only the flags change.
  V.P = Value;
  V.IsNull = false;
  V.IsInvalid = false;
  FIsAssigned = true;
}

Ref<IInterface> TKexData::GetAsInterface() { return V.Intf; }
void TKexData::SetAsInterface(const Ref<IInterface>& Value) {
  // The type becomes interface only when the declared type allows it; a null interface makes the
  // value null of its current type.
  if (TargetType(edtInterface) == edtInterface) V.Type = edtInterface;
  if (Value) V.IsNull = V.IsInvalid = false;
  else V.SetNull(V.Type);
  V.Intf = Value;
  FIsAssigned = true;
}

Variant TKexData::GetAsVariant() {
  const TKexValue& X = Value();
  if (X.IsInvalid) RaiseKexError("节点值非法", 0);
  if (X.IsNull) return Variant::Null();
  switch (X.Type) {
    case edtNull:
      return Variant::Null();
    case edtInteger:
      return Variant(int32_t(X.I));
    case edtInt64:
      return Variant(int64_t(X.I));
    case edtFloat:
      return Variant(X.F);
    case edtDatetime:
      return Variant::FromDate(X.F);
    case edtString:
      return Variant(X.S);
    case edtBoolean:
      return Variant(X.I != 0);
    default:
      // Each element goes through a temporary TKexData of its own type, so elements map to
      // variants exactly as single values do.
      if (X.IsList()) {
        std::vector<Variant> Items;
        for (const TKexValue& E : X.Items) {
          TKexData Tmp(E.Type);
          Tmp.V = E;
          Items.push_back(Tmp.GetAsVariant());
        }
        return Variant(std::move(Items));
      }
      RaiseKexError("非法数据类型", 0);
  }
}

void TKexData::SetAsVariant(const Variant& Value) {
  switch (Value.VarType()) {
    case varEmpty:
    case varNull:
      SetIsNull(true);
      return;
    case varInteger:
      SetAsInteger(Value.AsInteger());
      return;
    case varInt64:
      SetAsInt64(Value.AsInt64());
      return;
    case varDouble:
      SetAsFloat(Value.AsDouble());
      return;
    // A date goes through Store as a datetime, converted to the declared type when there is one.
    case varDate: {
      TKexValue N;
      N.SetFloat(Value.AsDate(), edtDatetime);
      Store(std::move(N));
      return;
    }
    case varString:
      SetAsString(Value.AsString());
      return;
    case varBoolean:
      SetAsBoolean(Value.AsBoolean());
      return;
    case varArray: {
      TKexValue N;
      // The list type comes from the declared type when it is a list, else edtNullList, and each
      // element is converted to the element type by its own TKexData. The result skips Store, so
      // Intf and P are not kept.
      N.Type = KexIsListType(FDeclaredType) ? KexBaseType(FDeclaredType) : edtNullList;
      N.IsNull = false;
      for (const Variant& E : Value.AsArray()) {
        TKexData Item(KexElementType(N.Type));
        Item.SetAsVariant(E);
        N.Items.push_back(Item.V);
      }
      V = std::move(N);
      FIsAssigned = true;
      return;
    }
    default:
      RaiseKexError("非法数据类型", 0);
  }
}

// Null is read through Value(), which follows a provider's field; GetIsInvalid reads the holder's
// own flag.
bool TKexData::GetIsNull() { return Value().IsNull; }
void TKexData::SetIsNull(bool Value) {
  if (Value) {
    // Clearing to null also drops the interface and pointer; clearing the flag keeps whatever
    // payload is left.
    V.SetNull(V.Type);
    V.Intf = nullptr;
    V.P = nullptr;
  } else {
    V.IsNull = V.IsInvalid = false;
  }
  FIsAssigned = true;
}
bool TKexData::GetIsInvalid() { return V.IsInvalid; }
void TKexData::SetIsInvalid(bool Value) {
  V.IsInvalid = Value;
  FIsAssigned = true;
}
bool TKexData::GetIsAssigned() { return FIsAssigned; }
void TKexData::SetIsAssigned(bool Value) { FIsAssigned = Value; }
bool TKexData::GetAnsiNulls() { return FAnsiNulls; }
void TKexData::SetAnsiNulls(bool Value) { FAnsiNulls = Value; }
bool TKexData::GetIsInterface() { return KexBaseType(GetDataType()) == edtInterface || bool(V.Intf); }
bool TKexData::GetIsList() { return KexIsListType(GetDataType()) || V.IsList(); }

// Stream form: type byte, flag byte (1 null, 2 invalid), then the payload
// of the type; lists carry a 32-bit count and their elements.
namespace {

void WriteValue(TStream* S, const TKexValue& X) {
  // Integers and booleans both write all 8 bytes of I, in the host's byte order; a null or invalid
  // value writes only the header.
  uint8_t Head[2] = {X.Type, uint8_t((X.IsNull ? 1 : 0) | (X.IsInvalid ? 2 : 0))};
  S->WriteBuffer(Head, 2);
  if (X.IsNull || X.IsInvalid) return;
  switch (X.Type) {
    case edtInteger:
    case edtInt64:
    case edtBoolean:
      S->WriteBuffer(&X.I, 8);
      break;
    case edtFloat:
    case edtDatetime:
      S->WriteBuffer(&X.F, 8);
      break;
    case edtString: {
      uint32_t N = uint32_t(X.S.size());
      S->WriteBuffer(&N, 4);
      S->WriteBuffer(X.S.data(), N);
      break;
    }
    default:
      if (X.IsList()) {
        uint32_t N = uint32_t(X.Items.size());
        S->WriteBuffer(&N, 4);
        for (const TKexValue& E : X.Items) WriteValue(S, E);
      }
      break;
  }
}

void ReadExact(TStream* S, void* Buf, int64_t Count) {
  // Any short read raises, so a truncated stream never leaves a partly filled buffer in use.
  if (S->Read(Buf, Count) != Count) RaiseKexError("数据流已截断", 0);
}

void ReadValue(TStream* S, TKexValue& X, int Depth) {
  uint8_t Head[2];
  ReadExact(S, Head, 2);
  X = TKexValue();
  X.Type = Head[0];
  X.IsNull = (Head[1] & 1) != 0;
  X.IsInvalid = (Head[1] & 2) != 0;
  // Any flag bits other than null and invalid are refused.
  if (Head[1] > 3) RaiseKexError("数据流格式非法", 0);
  if (X.IsNull || X.IsInvalid) return;
  switch (X.Type) {
    case edtInteger:
    case edtInt64:
    case edtBoolean:
      ReadExact(S, &X.I, 8);
      break;
    case edtFloat:
    case edtDatetime:
      ReadExact(S, &X.F, 8);
      break;
    case edtString: {
      uint32_t N;
      ReadExact(S, &N, 4);
      // The length is checked against the bytes left before resize, so a forged length cannot
      // allocate past the stream.
      if (int64_t(N) > S->GetSize() - S->GetPosition()) RaiseKexError("数据流已截断", 0);
      X.S.resize(N);
      ReadExact(S, X.S.data(), N);
      break;
    }
    default:
      if (X.IsList()) {
        // Only one level of lists is accepted: a list inside a list is refused.
        if (Depth > 0) RaiseKexError("数据流格式非法", 0);
        uint32_t N;
        ReadExact(S, &N, 4);
        // Every element takes at least its two header bytes.
        if (int64_t(N) * 2 > S->GetSize() - S->GetPosition()) RaiseKexError("数据流已截断", 0);
        X.Items.resize(N);
        for (TKexValue& E : X.Items) ReadValue(S, E, Depth + 1);
      } else if (X.Type != edtNull && X.Type != edtUnknown) {
        // Any other non-list type code outside those handled above is refused.
        RaiseKexError("数据流格式非法", 0);
      }
      break;
  }
}

}  // namespace

void TKexData::LoadFromStream(TStream* Stream) {
  // Reading into a local value leaves the holder unchanged when the stream is refused.
  TKexValue X;
  ReadValue(Stream, X, 0);
  V = std::move(X);
  FIsAssigned = true;
}

// Writes Value(), so a provider saves what its field holds rather than the interface.
void TKexData::SaveToStream(TStream* Stream) { WriteValue(Stream, Value()); }

const TKexValue& TKexData::Item(int32_t Index) {
  const TKexValue& X = Value();
  // Indexes from 0 to one less than the count; a non-list value has no items, so any index raises.
  if (Index < 0 || size_t(Index) >= X.Items.size())
    RaiseKexErrorFmt(0, "列表下标[%d]越界", Index);
  return X.Items[size_t(Index)];
}

int32_t TKexData::GetCount() { return int32_t(Value().Items.size()); }
bool TKexData::GetNullValues(int32_t Index) { return Item(Index).IsNull; }
bool TKexData::GetInvalidValues(int32_t Index) { return Item(Index).IsInvalid; }
int32_t TKexData::GetIntegerValues(int32_t Index) { return Item(Index).AsInteger(); }
std::string TKexData::GetStringValues(int32_t Index) { return Item(Index).AsString(); }
double TKexData::GetFloatValues(int32_t Index) { return Item(Index).AsFloat(); }
bool TKexData::GetBooleanValues(int32_t Index) { return Item(Index).AsBoolean(); }
// A date element is read as its day number through AsFloat.
TDateTime TKexData::GetDatetimeValues(int32_t Index) { return Item(Index).AsFloat(); }
int64_t TKexData::GetInt64Values(int32_t Index) { return Item(Index).AsInt64(); }
