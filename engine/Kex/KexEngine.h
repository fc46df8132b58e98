// The expression engine: its registries of data types and functions, and
// the process-wide default engine.
#pragma once

#include <atomic>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "KexIntf.h"

// Data types beyond the engine's own come from registered factories.
// Registration and lookups may run on any thread.
class TKexDataTypeCenter final : public TInterfacedObject, public virtual IKexDataTypeCenter {
public:
  void Register(const Ref<IKexDataFactory>& Factory) override;
  TKexDataMatchType MatchDataType(uint8_t Actual, uint8_t Wanted) override;
  bool GetAnsiNulls() override { return FAnsiNulls.load(std::memory_order_relaxed); }
  Ref<IKexData> CreateData(uint8_t DataType) override;

  std::atomic<bool> FAnsiNulls{false};

private:
  Ref<IKexDataFactory> FindFactory(uint8_t DataType);
  std::shared_mutex FLock;
  std::vector<Ref<IKexDataFactory>> FFactories;
};

// Functions by name (ASCII case-blind); one name may hold several overloads.
// Starts with the built-in functions; plug-ins add theirs.
class TKexFunctionCenter final : public TInterfacedObject, public virtual IKexFunctionCenter {
public:
  explicit TKexFunctionCenter(TKexDataTypeCenter* DataTypes);
  void Register(const Ref<IKexCustomFunction>& Function) override;
  // The overloads of a name, registered ones after the built-in ones.
  std::vector<Ref<IKexCustomFunction>> Find(const std::string& Name);

private:
  Ref<IKexDataTypeCenter> FDataTypes;
  std::shared_mutex FLock;
  std::map<std::string, std::vector<Ref<IKexCustomFunction>>, TKexCaseBlindLess> FFunctions;
};

class TKexEngine final : public TInterfacedObject, public virtual IKexEngine {
public:
  TKexEngine();
  Ref<IKexParser> CreateParser() override;
  Ref<IKexDataTypeCenter> GetDataTypeCenter() override { return Ref<IKexDataTypeCenter>(FDataTypes.get()); }
  Ref<IKexFunctionCenter> GetFunctionCenter() override { return Ref<IKexFunctionCenter>(FFunctions.get()); }
  void SetAnsiNulls(bool Value) override;
  bool GetAnsiNulls() override { return FDataTypes->GetAnsiNulls(); }

  TKexDataTypeCenter* DataTypes() { return FDataTypes.get(); }
  TKexFunctionCenter* Functions() { return FFunctions.get(); }

private:
  Ref<TKexDataTypeCenter> FDataTypes;
  Ref<TKexFunctionCenter> FFunctions;
};

// A new engine of its own (own registries, own null semantics).
Ref<IKexEngine> KexCreateEngine();
// The one engine the process shares; created on first use, from any thread.
Ref<IKexEngine> KexGetDefaultEngine();
// Counts the functions and data types registered in any engine of the
// process: what a text parsed before means may differ after, so that a
// parse kept across a change of it is made again.
uint64_t KexRegistryStamp();
// Counts the switches of the null rule of any engine of the process: a value
// computed under one rule may not be the value under the other.
uint64_t KexNullRuleStamp();
