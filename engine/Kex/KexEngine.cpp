/*
 * Implements the registries behind an engine: data-type factories keyed by type code, functions
 * keyed by name with overloads, and the two process-wide counters that record changes to them.
 * TKexDataTypeCenter answers matching and creation by asking a registered factory first and
 * falling back to the engine's own rules. TKexFunctionCenter is seeded with the built-ins when it
 * is constructed and hands each function the data type center. Both guard their lists with a
 * shared mutex: registration takes it exclusively, lookups share it and return copies so callers
 * work unlocked.
 */
#include "KexEngine.h"

#include <mutex>

#include "KexData.h"
#include "KexFunctions.h"
#include "KexParser.h"

namespace {

// Shared by every engine of the process. Relaxed order is enough because readers only compare the
// counts for change; they guard no other data.
std::atomic<uint64_t> GRegistryStamp{0};
std::atomic<uint64_t> GNullRuleStamp{0};

// The engine makes values of its own types; plug-ins make the rest.
bool OwnType(uint8_t T) {
  // Reduced to the base type first, so provider codes count as the engine's own type too.
  T = KexBaseType(T);
  return T == edtUnknown || T == edtNull || T == edtNullList || (T >= edtInteger && T <= edtInt64List);
}

}  // namespace

// A factory for a type already present replaces the old one in its place; otherwise it is
// appended. The stamp moves in both cases.
void TKexDataTypeCenter::Register(const Ref<IKexDataFactory>& Factory) {
  LUMEN_ASSERT(Factory, "TKexDataTypeCenter.Register: Factory is nil");
  uint8_t T = Factory->SupportDataType();
  std::unique_lock Lock(FLock);
  GRegistryStamp.fetch_add(1, std::memory_order_relaxed);
  for (Ref<IKexDataFactory>& F : FFactories)
    if (F->SupportDataType() == T) {
      F = Factory;
      return;
    }
  FFactories.push_back(Factory);
}

// Linear scan that returns the first match. The returned reference keeps the factory alive after
// the lock is released.
Ref<IKexDataFactory> TKexDataTypeCenter::FindFactory(uint8_t DataType) {
  std::shared_lock Lock(FLock);
  for (const Ref<IKexDataFactory>& F : FFactories)
    if (F->SupportDataType() == DataType) return F;
  return nullptr;
}

// A factory registered for the wanted type decides alone. Otherwise the rules are tried in order;
// for example an integer list wanted as a float list recurses on the element types, integer and
// float, which are both numeric, giving dmtAssign.
TKexDataMatchType TKexDataTypeCenter::MatchDataType(uint8_t Actual, uint8_t Wanted) {
  if (Ref<IKexDataFactory> F = FindFactory(Wanted)) return F->MatchDataType(Actual);
  uint8_t A = KexBaseType(Actual), W = KexBaseType(Wanted);
  if (A == W) return dmtExact;
  if (W == edtUnknown || A == edtUnknown || A == edtNull) return dmtAssign;
  if (A == edtNullList && KexIsListType(W)) return dmtAssign;
  if (KexIsNumericType(A) && KexIsNumericType(W)) return dmtAssign;
  if (W == edtString && !KexIsListType(A) && OwnType(A)) return dmtAssign;
  if (W == edtDatetime && A == edtString) return dmtAssign;
  if (KexIsListType(A) && KexIsListType(W) &&
      MatchDataType(KexElementType(A), KexElementType(W)) != dmtNone)
    return dmtAssign;
  return dmtNone;
}

// A type with a factory must get data from it. Any other type must be one of the engine's own, the
// model to record-dyn-array range, or blob; those become a TKexData with that declared type.
Ref<IKexData> TKexDataTypeCenter::CreateData(uint8_t DataType) {
  if (Ref<IKexDataFactory> F = FindFactory(DataType)) {
    Ref<IKexData> D = F->CreateData();
    if (!D) RaiseKexErrorFmt(0, "数据类型[%d]的工厂未创建数据", DataType);
    return D;
  }
  if (!OwnType(DataType) && !(DataType >= edtModel && DataType <= edtRecordDynArray) &&
      DataType != edtBlob)
    RaiseKexErrorFmt(0, "非法数据类型[%d]", DataType);
  return Ref<IKexData>(New<TKexData>(DataType));
}

// The built-ins are inserted first, so each name's overloads list them before plug-ins. Building
// them does not move the registry stamp.
TKexFunctionCenter::TKexFunctionCenter(TKexDataTypeCenter* DataTypes) : FDataTypes(DataTypes) {
  for (const Ref<IKexCustomFunction>& F : KexCreateBuiltinFunctions()) {
    F->SetDataTypeCenter(FDataTypes);
    FFunctions[F->Name()].push_back(F);
  }
}

// Registering a name again appends another overload; it never replaces one.
void TKexFunctionCenter::Register(const Ref<IKexCustomFunction>& Function) {
  LUMEN_ASSERT(Function, "TKexFunctionCenter.Register: Function is nil");
  std::string Name = Function->Name();
  if (Trim(Name).empty()) RaiseKexError("函数名不能为空", 0);
  // Given here, once, so that binding on several threads only reads it.
  Function->SetDataTypeCenter(FDataTypes);
  std::unique_lock Lock(FLock);
  FFunctions[Name].push_back(Function);
  GRegistryStamp.fetch_add(1, std::memory_order_relaxed);
}

// Returns a copy so the caller can iterate after the shared lock is released.
std::vector<Ref<IKexCustomFunction>> TKexFunctionCenter::Find(const std::string& Name) {
  std::shared_lock Lock(FLock);
  auto It = FFunctions.find(Name);
  if (It == FFunctions.end()) return {};
  return It->second;
}

// The function center keeps a raw pointer to the data type center. That works because FDataTypes
// is declared before FFunctions and is therefore built first.
TKexEngine::TKexEngine()
    : FDataTypes(MakeRef<TKexDataTypeCenter>()), FFunctions(MakeRef<TKexFunctionCenter>(FDataTypes.get())) {}

Ref<IKexParser> TKexEngine::CreateParser() { return Ref<IKexParser>(New<TKexParser>(this)); }

void TKexEngine::SetAnsiNulls(bool Value) {
  // exchange returns the previous value, so the stamp moves only when the rule actually changes.
  if (FDataTypes->FAnsiNulls.exchange(Value) != Value) GNullRuleStamp.fetch_add(1, std::memory_order_relaxed);
}

uint64_t KexRegistryStamp() { return GRegistryStamp.load(std::memory_order_relaxed); }
uint64_t KexNullRuleStamp() { return GNullRuleStamp.load(std::memory_order_relaxed); }

Ref<IKexEngine> KexCreateEngine() { return Ref<IKexEngine>(New<TKexEngine>()); }

Ref<IKexEngine> KexGetDefaultEngine() {
  // A function-local static is created once even when threads race for it;
  // the extra reference keeps it for the life of the process.
  static IKexEngine* const Engine = [] {
    IKexEngine* E = New<TKexEngine>();
    E->_AddRef();
    return E;
  }();
  return Ref<IKexEngine>(Engine);
}
