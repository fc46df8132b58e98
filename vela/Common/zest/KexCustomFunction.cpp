/*
 * Base classes for engine functions. The shared base reads the ANSI-null setting from a data type
 * center that must be set before use. Execute checks the arguments and then hands over to the
 * subclass's DoExecute, whose base version does nothing.
 */
#include "KexCustomFunction.h"

#include <algorithm>

HRESULT TKexFunctionBase::QueryInterface(const TGUID& IID, void** Obj) {
  if (IID == IKexCustomFunction::IID) {
    _AddRef();
    *Obj = static_cast<IKexCustomFunction*>(this);
    return S_OK;
  }
  return TLumenRefCntIntfObject::QueryInterface(IID, Obj);
}

bool TKexFunctionBase::GetAnsiNulls() {
  LUMEN_ASSERT(FDataTypeCenter, "DataTypeCenter <> nil");
  return FDataTypeCenter->GetAnsiNulls();
}

std::string TKexFunctionBase::Catalog() { return "未分类"; }

Ref<IKexDataTypeCenter> TKexFunctionBase::GetDataTypeCenter() {
  LUMEN_ASSERT(FDataTypeCenter, "DataTypeCenter <> nil");
  return FDataTypeCenter;
}

HRESULT TKexCustomFunction::QueryInterface(const TGUID& IID, void** Obj) {
  if (IID == IKexFunction::IID) {
    _AddRef();
    *Obj = static_cast<IKexFunction*>(this);
    return S_OK;
  }
  return TKexFunctionBase::QueryInterface(IID, Obj);
}

void TKexCustomFunction::DoExecute(int32_t, const TKexNodeList&, IKexData*) {}

void TKexCustomFunction::Execute(int32_t ParamCount, const TKexNodeList& Params, IKexData* Result) {
  // Only arguments that are within both the count and the list are evaluated.
  const int32_t Count = std::min<int32_t>(ParamCount, int32_t(Params.size()));
  for (int32_t I = 0; I < Count; ++I) {
    Params[size_t(I)]->Evaluate();
    if (Params[size_t(I)]->GetIsInvalid()) {
      Result->SetIsInvalid(true);
      return;
    }
  }
  // Every argument is evaluated before nulls are looked at, so (null, invalid) yields invalid, not
  // null.
  if (GetAnsiNulls()) {
    for (int32_t I = 0; I < Count; ++I)
      if (Params[size_t(I)]->GetIsNull()) {
        Result->SetIsNull(true);
        return;
      }
  }
  DoExecute(ParamCount, Params, Result);
}
