// Base classes through which the program adds value types to the expression
// engine: a typed value (IKexData) and the factory that makes values of one
// type (IKexDataFactory). Subclasses hold the value; the base answers every
// typed accessor it does not know with the engine's own error, so that a
// wrong use shows up as an expression error rather than as a wrong value.
#pragma once

#include <cstdint>
#include <string>

#include "Classes.h"
#include "KexIntf.h"
#include "LumenClasses.h"
#include "Variants.h"

// The number of characters at the start of S whose code is at most 32.
int32_t LeadingBlankCount(std::string_view S);

// Writes a variant into a stream: Null empties the stream, a byte array
// becomes the stream's whole content (rewound before and after), any other
// array raises EKexError "非法数据类型", and any other value is written as its
// text at the current position.
void VariantToStream(const Variant& Value, TStream* Stream);

class TKexCustomData : public TLumenRefCntIntfObject, public virtual IKexData {
public:
  TKexCustomData() = default;

  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;

  uint8_t GetDataType() override = 0;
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
  bool GetIsNull() override { return FIsNull; }
  void SetIsNull(bool Value) override;
  bool GetIsInvalid() override { return FIsInvalid; }
  void SetIsInvalid(bool Value) override;
  bool GetIsInterface() override { return false; }
  bool GetIsList() override { return false; }
  void ClearData() override {}
  virtual bool IsSameValue(IKexData* Other);
  void LoadFromStream(TStream* Stream) override;
  void SaveToStream(TStream* Stream) override;
  void Assign(IKexData* Source) override;

  bool IsEqual(IKexData* Other, bool AnsiNulls) final;
  bool GetIsAssigned() final { return FIsAssigned; }
  void SetIsAssigned(bool Value) final { FIsAssigned = Value; }
  bool GetAnsiNulls() final { return FAnsiNulls; }
  void SetAnsiNulls(bool Value) final { FAnsiNulls = Value; }

protected:
  [[noreturn]] static void NotImplemented(const char* Method);

private:
  bool FIsNull = true;
  bool FIsInvalid = false;
  bool FIsAssigned = true;
  bool FAnsiNulls = false;
};

class TKexCustomDataFactory : public TLumenRefCntIntfObject, public virtual IKexDataFactory {
public:
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;

  // The code of the type this factory's class makes.
  virtual uint8_t DataType() const = 0;
  Ref<IKexData> CreateData() override = 0;
  TKexDataMatchType MatchDataType(uint8_t DataType) override = 0;

  uint8_t SupportDataType() final { return DataType(); }
};
