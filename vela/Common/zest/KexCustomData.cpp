/*
 * Base implementation of the expression engine's value interface. It keeps the null, invalid,
 * assigned and ANSI-null flags. Every typed accessor raises the engine error naming itself until a
 * subclass overrides it. The variant accessors are built on the typed ones: they switch on the
 * subclass's GetDataType and call the matching typed getter or setter, and blob values travel
 * through a memory stream via SaveToStream, LoadFromStream and the variant-stream helpers. IsEqual
 * applies the null rules and leaves the comparison of the values themselves to IsSameValue.
 */
#include "KexCustomData.h"

#include "LumenVariantUtils.h"

namespace {

constexpr const char* SInvalidNodeValue = "节点值非法";
constexpr const char* SInvalidDataType = "非法数据类型";

}  // namespace

// Counts bytes, not characters; the cast to unsigned char keeps the bytes of multi-byte UTF-8
// characters (128 and up) out of the count, so "  \tab" gives 3.
int32_t LeadingBlankCount(std::string_view S) {
  int32_t N = 0;
  while (size_t(N) < S.size() && static_cast<unsigned char>(S[size_t(N)]) <= 32) ++N;
  return N;
}

void VariantToStream(const Variant& Value, TStream* Stream) {
  LUMEN_ASSERT(Stream != nullptr, "Stream <> nil");
  if (Value.IsNull()) {
    // Only the size is cleared; the position is left as it was.
    Stream->SetSize(0);
    return;
  }
  // The stream is rewound before writing so the bytes start at offset 0, and rewound again
  // afterwards so the caller can read them straight away.
  if (Value.VarType() == varByteArray) {
    const std::string& Bytes = Value.AsBytes();
    Stream->SetPosition(0);
    Stream->SetSize(int64_t(Bytes.size()));
    Stream->WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
    Stream->SetPosition(0);
    return;
  }
  // Writing the raw storage of an array of variants would put pointers and
  // type tags into the stream, not the values.
  if (Value.IsArray()) RaiseKexError(SInvalidDataType, 0);
  // Scalars are written as text at the current position; the size is not reset first.
  Stream->WriteString(Value.AsString());
}

// ---------------------------------------------------------------------------
// TKexCustomData

HRESULT TKexCustomData::QueryInterface(const TGUID& IID, void** Obj) {
  // The pointer handed out counts as a reference, so _AddRef comes before it is stored.
  if (IID == IKexData::IID) {
    _AddRef();
    *Obj = static_cast<IKexData*>(this);
    return S_OK;
  }
  return TLumenRefCntIntfObject::QueryInterface(IID, Obj);
}

// Declared noreturn, which lets the accessors below end without a return statement.
void TKexCustomData::NotImplemented(const char* Method) { RaiseKexErrorFmt(0, "方法[%s]未实现", Method); }

std::string TKexCustomData::GetAsString() { NotImplemented("GetAsString"); }
void TKexCustomData::SetAsString(const std::string&) { NotImplemented("SetAsString"); }
double TKexCustomData::GetAsFloat() { NotImplemented("GetAsFloat"); }
void TKexCustomData::SetAsFloat(double) { NotImplemented("SetAsFloat"); }
int32_t TKexCustomData::GetAsInteger() { NotImplemented("GetAsInteger"); }
void TKexCustomData::SetAsInteger(int32_t) { NotImplemented("SetAsInteger"); }
int64_t TKexCustomData::GetAsInt64() { NotImplemented("GetAsInt64"); }
void TKexCustomData::SetAsInt64(int64_t) { NotImplemented("SetAsInt64"); }
bool TKexCustomData::GetAsBoolean() { NotImplemented("GetAsBoolean"); }
void TKexCustomData::SetAsBoolean(bool) { NotImplemented("SetAsBoolean"); }
void* TKexCustomData::GetAsPointer() { NotImplemented("GetAsPointer"); }
void TKexCustomData::SetAsPointer(void*) { NotImplemented("SetAsPointer"); }
Ref<IInterface> TKexCustomData::GetAsInterface() { NotImplemented("GetAsInterface"); }
void TKexCustomData::SetAsInterface(const Ref<IInterface>&) { NotImplemented("SetAsInterface"); }

// The platform's Variant has no interface form, so type 15 cannot travel
// through it and is refused like any other type without a variant form.
Variant TKexCustomData::GetAsVariant() {
  // An invalid value is refused before the null check, so a value that is both invalid and null
  // raises instead of giving Null.
  if (FIsInvalid) RaiseKexError(SInvalidNodeValue, 0);
  // FIsNull starts true, so a fresh value reads as Null until SetIsNull(false) or Assign clears
  // the flag.
  if (FIsNull) return Variant::Null();
  switch (GetDataType()) {
    case edtNull: return Variant::Null();
    case edtInteger: return Variant(GetAsInteger());
    case edtFloat: return Variant(GetAsFloat());
    case edtString: return Variant(GetAsString());
    case edtBoolean: return Variant(GetAsBoolean());
    // The date variant is built from the same double that GetAsFloat returns.
    case edtDatetime: return Variant::FromDate(GetAsFloat());
    // The subclass writes its blob with SaveToStream, and the rewind lets StreamToVariant read
    // from the first byte; the base SaveToStream writes nothing.
    case edtBlob: {
      TMemoryStream Stream;
      SaveToStream(&Stream);
      Stream.SetPosition(0);
      Variant V;
      StreamToVariant(&Stream, V);
      return V;
    }
    default: RaiseKexError(SInvalidDataType, 0);
  }
}

void TKexCustomData::SetAsVariant(const Variant& Value) {
  // A Null variant goes through SetIsNull, which also clears the invalid flag and marks the value
  // assigned.
  if (Value.IsNull()) {
    SetIsNull(true);
    return;
  }
  switch (GetDataType()) {
    case edtInteger: SetAsInteger(Value.AsInteger()); break;
    case edtFloat:
    // A date variant is read as a date, any other variant as a double.
    case edtDatetime: SetAsFloat(Value.VarType() == varDate ? Value.AsDate() : Value.AsDouble()); break;
    case edtString: SetAsString(Value.AsString()); break;
    case edtBoolean: SetAsBoolean(Value.AsBoolean()); break;
    case edtBlob: {
      TMemoryStream Stream;
      VariantToStream(Value, &Stream);
      Stream.SetPosition(0);
      LoadFromStream(&Stream);
      break;
    }
    // edtNull has no case here, so a non-null variant for a null-typed value raises like an
    // unknown type.
    default: RaiseKexError(SInvalidDataType, 0);
  }
}

void TKexCustomData::SetIsNull(bool Value) {
  FIsNull = Value;
  // A null value is a known value, so it is no longer invalid.
  FIsInvalid = false;
  FIsAssigned = true;
}

// Unlike SetIsNull, this leaves the null flag as it is.
void TKexCustomData::SetIsInvalid(bool Value) {
  FIsInvalid = Value;
  FIsAssigned = true;
}

// Subclasses override this; with the base version, two non-null values never compare equal.
bool TKexCustomData::IsSameValue(IKexData*) { return false; }
void TKexCustomData::LoadFromStream(TStream*) {}
void TKexCustomData::SaveToStream(TStream*) {}

void TKexCustomData::Assign(IKexData* Source) {
  LUMEN_ASSERT(Source != nullptr, "Source <> nil");
  // Only the flags are copied; a subclass copies its own value.
  FIsAssigned = Source->GetIsAssigned();
  FIsInvalid = Source->GetIsInvalid();
  FIsNull = Source->GetIsNull();
}

bool TKexCustomData::IsEqual(IKexData* Other, bool AnsiNulls) {
  // Without ANSI nulls, two nulls are equal and a null never equals a non-null value.
  if (!AnsiNulls) {
    if (GetIsNull()) return Other->GetIsNull();
    if (Other->GetIsNull()) return false;
    return IsSameValue(Other);
  }
  // With ANSI nulls, a null on either side gives false, even null against null.
  if (GetIsNull() || Other->GetIsNull()) return false;
  return IsSameValue(Other);
}

// ---------------------------------------------------------------------------
// TKexCustomDataFactory

HRESULT TKexCustomDataFactory::QueryInterface(const TGUID& IID, void** Obj) {
  // Only IKexDataFactory is answered here, with a reference added; other interfaces go to the
  // base.
  if (IID == IKexDataFactory::IID) {
    _AddRef();
    *Obj = static_cast<IKexDataFactory*>(this);
    return S_OK;
  }
  return TLumenRefCntIntfObject::QueryInterface(IID, Obj);
}
