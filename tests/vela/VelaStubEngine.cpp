// A stand-in engine library for the binding's tests. One source makes three
// libraries: both exports (the default), the share entry alone
// (STUB_SHARE_ONLY) and neither (STUB_NO_ENTRY). What an engine reports is
// read from the environment when the engine is made, so that copies of one
// library file can play engines of several versions:
//   OSTRA_STUB_VERSION       the version text (default "2.5.12"); "throw":
//                            asking for the version raises
//   OSTRA_STUB_CLASS_OBJECT  "fail": DllGetClassObject refuses
//   OSTRA_STUB_DELAY_MS      a pause while the engine is made
// The library counts what it is asked through OstraStubCount.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "Interfaces.h"
#include "KexIntf.h"
#include "VelaException.h"
#include "VelaIntf.h"

namespace {

// Plain atomics, never destroyed, so that counting stays safe for objects
// released after the library's static objects are gone.
const char* const CountNames[] = {"DllGetClassObject", "Velabase", "Engines", "Live", "CreateModel",
                                  "CreateTempTable", "CreateModelXMLReader", "CreateModelXMLWriter",
                                  "CreateTableXMLReader", "CreateTableXMLWriter", "CreateKexEngine",
                                  "GetDefaultKexEngine", "GetVersion"};
constexpr int CountCount = int(sizeof CountNames / sizeof CountNames[0]);
std::atomic<int> CountValues[CountCount];

int CountIndex(const std::string& Name) {
  for (int I = 0; I < CountCount; ++I)
    if (Name == CountNames[I]) return I;
  return -1;
}

void Count(const std::string& Name, int Delta = 1) { CountValues[CountIndex(Name)] += Delta; }

std::string Env(const char* Name, const char* Default) {
  const char* V = std::getenv(Name);
  return V ? V : Default;
}

[[noreturn]] void Unused(const char* Name) { throw EVelaException(std::string("stub: not used: ") + Name, -1); }

// The library's own counted base, so that it takes no code from the program's
// libraries: what it took could pin it in memory (see tests.cmake). Counts
// the live objects too.
class TStubObject : public virtual IInterface {
public:
  HRESULT QueryInterface(const TGUID&, void** Obj) override {
    *Obj = nullptr;
    return E_NOINTERFACE;
  }
  int32_t _AddRef() override { return ++FRefCount; }
  int32_t _Release() override {
    int32_t N = --FRefCount;
    if (N == 0) delete this;
    return N;
  }

protected:
  TStubObject() { Count("Live"); }
  ~TStubObject() override { Count("Live", -1); }

private:
  std::atomic<int32_t> FRefCount{0};
};

class TStubModel : public TStubObject, public IVelaModel {
public:
  void BeginPauseCommand() override { ++FPause; }
  void EndPauseCommand() override { --FPause; }
  bool InPauseCommand() override { return FPause > 0; }
  std::string GetName() override { return FName; }
  void SetName(const std::string& Value) override { FName = Value; }

  Ref<IVelaTable> FindTable(const std::string&, const std::string&) override { Unused("FindTable"); }
  Ref<IVelaTable> TableByName(const std::string&, const std::string&) override { Unused("TableByName"); }
  Ref<IVelaDatabase> GetDatabases(int) override { Unused("GetDatabases"); }
  int GetDatabaseCount() override { Unused("GetDatabaseCount"); }
  Ref<IVelaDatabase> Find(const std::string&) override { Unused("Find"); }
  Ref<IVelaDatabase> New(const std::string&, const std::string&) override { Unused("New"); }
  void Add(const Ref<IVelaDatabase>&) override { Unused("Add"); }
  void Clear() override { Unused("Clear"); }
  void SetMode(TVelaMode) override { Unused("SetMode"); }
  TVelaMode GetMode() override { Unused("GetMode"); }
  Ref<IKexEngine> GetKexEngine() override { Unused("GetKexEngine"); }
  Ref<IVelaTable> ExecuteSQL(const std::string&, bool) override { Unused("ExecuteSQL"); }
  Ref<IVelaModel> CreateSubModel(const Ref<IVelaSubModelInfo>&, bool, bool, bool) override {
    Unused("CreateSubModel");
  }
  void SortTableSchemas(std::vector<Ref<IVelaTableSchema>>&) override { Unused("SortTableSchemas"); }
  void BeginLockObservers() override { Unused("BeginLockObservers"); }
  void EndLockObservers() override { Unused("EndLockObservers"); }
  bool InLockObserversState() override { Unused("InLockObserversState"); }
  void BeginTransaction() override { Unused("BeginTransaction"); }
  void EndTransaction() override { Unused("EndTransaction"); }
  void Rollback() override { Unused("Rollback"); }
  void BeginUpdate() override { Unused("BeginUpdate"); }
  void EndUpdate() override { Unused("EndUpdate"); }
  void CancelUpdate() override { Unused("CancelUpdate"); }
  bool InUpdate() override { Unused("InUpdate"); }
  Ref<IVelaCommand> FetchCommand() override { Unused("FetchCommand"); }
  void BatchRemoveRecord(const Ref<IVelaRecordList>&) override { Unused("BatchRemoveRecord"); }
  Ref<IVelaConstDefs> GetConstDefs() override { Unused("GetConstDefs"); }
  bool GetReadonly() override { Unused("GetReadonly"); }
  std::string GetAliasName() override { Unused("GetAliasName"); }
  void SetAliasName(const std::string&) override { Unused("SetAliasName"); }
  std::string GetDisplayName() override { Unused("GetDisplayName"); }
  void SetDisplayName(const std::string&) override { Unused("SetDisplayName"); }
  std::string GetBizVersion() override { Unused("GetBizVersion"); }
  void SetBizVersion(const std::string&) override { Unused("SetBizVersion"); }
  std::string GetExtData() override { Unused("GetExtData"); }
  void SetExtData(const std::string&) override { Unused("SetExtData"); }
  std::string GetRemark() override { Unused("GetRemark"); }
  void SetRemark(const std::string&) override { Unused("SetRemark"); }
  std::string GetRequiredTriggerDLLFiles() override { Unused("GetRequiredTriggerDLLFiles"); }
  void SetRequiredTriggerDLLFiles(const std::string&) override { Unused("SetRequiredTriggerDLLFiles"); }
  Ref<IVelaExtPropDefs> GetExtPropDefs() override { Unused("GetExtPropDefs"); }

private:
  int FPause = 0;
  std::string FName;
};

// Reads only files that start with "stub model"; records in the model's
// name whether command logging was paused while it read.
class TStubReader : public TStubObject, public IVelaModelXMLReader {
public:
  void Read(const std::string& FileName, const Ref<IVelaModel>& Model, bool) override {
    std::FILE* F = std::fopen(FileName.c_str(), "rb");
    char Head[10] = {};
    size_t N = F ? std::fread(Head, 1, sizeof Head, F) : 0;
    if (F) std::fclose(F);
    if (std::string(Head, N) != "stub model") throw EVelaException("stub: unreadable model file " + FileName, -1);
    Model->SetName(Model->InPauseCommand() ? "paused" : "logged");
  }
  void Read(TStream&, const Ref<IVelaModel>&, bool) override { Unused("Read"); }
};

// Every operation but the two that make objects answers nil and counts the
// call, so a test can tell which operation a caller reached.
class TStubEngine : public TStubObject, public IVelaEngine {
public:
  TStubEngine() : FVersion(Env("OSTRA_STUB_VERSION", "2.5.12")) {
    int DelayMs = std::atoi(Env("OSTRA_STUB_DELAY_MS", "0").c_str());
    if (DelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs));
    Count("Engines");
  }
  Ref<IVelaModel> CreateModel(bool, const Ref<IKexEngine>&) override {
    Count("CreateModel");
    return Ref<IVelaModel>(new TStubModel);
  }
  Ref<IVelaTable> CreateTempTable(const std::string&, const Ref<IVelaModel>&, const Ref<IKexEngine>&) override {
    Count("CreateTempTable");
    return nullptr;
  }
  Ref<IVelaModelXMLReader> CreateModelXMLReader(bool) override {
    Count("CreateModelXMLReader");
    return Ref<IVelaModelXMLReader>(new TStubReader);
  }
  Ref<IVelaModelXMLWriter> CreateModelXMLWriter() override {
    Count("CreateModelXMLWriter");
    return nullptr;
  }
  Ref<IVelaTableXMLReader> CreateTableXMLReader() override {
    Count("CreateTableXMLReader");
    return nullptr;
  }
  Ref<IVelaTableXMLWriter> CreateTableXMLWriter() override {
    Count("CreateTableXMLWriter");
    return nullptr;
  }
  Ref<IKexEngine> CreateKexEngine() override {
    Count("CreateKexEngine");
    return nullptr;
  }
  Ref<IKexEngine> GetDefaultKexEngine() override {
    Count("GetDefaultKexEngine");
    return nullptr;
  }
  std::string GetVersion() override {
    Count("GetVersion");
    if (FVersion == "throw") throw EVelaException("stub: no version", -1);
    return FVersion;
  }

private:
  std::string FVersion;
};

[[maybe_unused]] IVelaEngine* NewEngine() {
  IVelaEngine* E = new TStubEngine;
  E->_AddRef();
  return E;
}

}  // namespace

extern "C" {

int OstraStubCount(const char* Name) {
  int I = CountIndex(Name);
  return I < 0 ? -1 : CountValues[I].load();
}

#if !defined(STUB_NO_ENTRY) && !defined(STUB_SHARE_ONLY)
HRESULT DllGetClassObject(const TGUID* rclsid, const TGUID* riid, void** ppv) {
  Count("DllGetClassObject");
  *ppv = nullptr;
  auto IsEngine = [](const TGUID* Id) { return std::memcmp(Id, &IVelaEngine::IID, sizeof(TGUID)) == 0; };
  if (!IsEngine(rclsid) || !IsEngine(riid) || Env("OSTRA_STUB_CLASS_OBJECT", "") == "fail")
    return E_NOINTERFACE;
  try {
    *ppv = NewEngine();
    return S_OK;
  } catch (...) {
    return E_NOINTERFACE;
  }
}
#endif

#if !defined(STUB_NO_ENTRY)
void Velabase(IVelaEngine** Engine) {
  Count("Velabase");
  try {
    *Engine = NewEngine();
  } catch (...) {
    *Engine = nullptr;
  }
}
#endif
}
