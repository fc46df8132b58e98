#include "VelaEngineUtils.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "LumenFileUtils.h"
#include "PathUtils.h"

namespace fs = std::filesystem;

namespace {

const char* const SEngineFileNotFound = "平台引擎文件 %s 不存在";
const char* const SEngineLoadFailed = "初始化的平台引擎文件 %s 失败：%s";
const char* const SEngineCreateFailed = "创建引擎对象 %s 失败：%s";
#ifndef VELALINK
const char* const SEngineVersionMismatch = "平台引擎文件 %s 接口版本 %d 与期望的版本 %d 不匹配";
#endif
const char* const SEngineNotRegistered = "平台引擎文件 %s 未注册";

// Keyed by the spelling on disk (ExistingFile), so names that differ in
// letter case find one engine while two files whose names differ only in case
// on a case-sensitive disk stay two engines.
using TEngineList = std::map<std::string, Ref<IVelaEngine>>;

// The unit's process-wide state. It is never destroyed by the C++ runtime:
// releasing engines from a static destructor would run at an order nobody
// controls; FinalizeUnit releases them instead.
struct TUnitState {
  std::mutex Lock;  // held for the whole of every lookup, creation and release
  std::unique_ptr<TEngineList> EngineList;
  Ref<IVelaEngine> DefEngine;
};

TUnitState& State() {
#ifdef VELALINK
  // The converter library is unloaded by its host, and its state must go
  // with it. Its destructor was registered before FinalizeUnit (which is
  // registered once an engine is made), so it runs after the engines have
  // been released.
  static TUnitState S;
  return S;
#else
  static TUnitState* S = new TUnitState;
  return *S;
#endif
}

// Set once the process (or the module holding this code) is going away.
std::atomic<bool> Finalizing{false};

// At exit the cached engines are released but their libraries stay mapped
// until the process ends: objects of a library may still be held by static
// objects destroyed after this runs, and their code must stay callable.
// Registered again after each library is loaded, so it runs before the
// destructors of whatever that library set up while loading. When this code
// lives in a shared library that is unloaded first, this runs then, and the
// engine libraries stay mapped for the same reason.
void FinalizeUnit() {
  Finalizing = true;
  TVelaEngine::Done();
}

// The path with '.' and '..' resolved against the current folder; symbolic
// links are kept as named.
std::string ExpandFileName(const std::string& FileName) {
  if (FileName.empty()) return std::string();
  std::error_code Ec;
  fs::path P = fs::absolute(fs::path(FileName), Ec);
  if (Ec) return FileName;
  return P.lexically_normal().string();
}

// The spelling on disk of a full path whose letters may differ in case only,
// or "" when there is no such file.
std::string ExistingFile(const std::string& FullPath) {
  if (FullPath.empty()) return std::string();
  if (FileExists(FullPath)) return FullPath;
  if (FullPath[0] != PathDelim) return std::string();
  std::string Found = FindFileIgnoreCase(std::string(1, PathDelim), FullPath.substr(1));
  return !Found.empty() && FileExists(Found) ? Found : std::string();
}

std::string EnvironmentFileName() {
  const char* Value = std::getenv(SVelaEngineEnvName);
  return Value ? std::string(Value) : std::string();
}

// The number after the last '.', 0 when there is none or it is no number.
[[maybe_unused]] int VersionNumber(const std::string& Version) {
  size_t Dot = Version.rfind('.');
  int32_t Number = 0;
  if (Dot == std::string::npos || !TryStrToInt(std::string_view(Version).substr(Dot + 1), Number)) return 0;
  return Number;
}

// Takes over a reference the library has already counted.
Ref<IVelaEngine> Adopt(IVelaEngine* Engine) {
  Ref<IVelaEngine> Result(Engine);
  if (Engine) Engine->_Release();
  return Result;
}

// Anchors GetModuleFileName to the module that holds this code.
const char ModuleAnchor = 0;

Ref<IVelaEngine> CreateEngineLocked(TUnitState& S, const std::string& FileName) {
  std::string Path = TVelaEngine::GetEngineFileName(FileName);
  if (S.EngineList) {
    auto It = S.EngineList->find(Path);
    if (It != S.EngineList->end()) return It->second;
  }
  Ref<IVelaEngine> Engine(New<TVelaEngine>(Path));
  if (!S.EngineList) S.EngineList = std::make_unique<TEngineList>();
  S.EngineList->emplace(Path, Engine);
  std::atexit(FinalizeUnit);
  return Engine;
}

}  // namespace

TVelaEngine::TVelaEngine(const std::string& FileName) : FFile(FileName) {
  FHandle = LoadLibrary(FFile);
  if (!FHandle) throw EVelaEngine(Format(SEngineLoadFailed, FFile.c_str(), GetLastLoadError().c_str()));
  try {
    TakeEngine();
  } catch (...) {
    FIntf = nullptr;
    FreeLibrary(FHandle);
    throw;
  }
}

TVelaEngine::~TVelaEngine() {
  FIntf = nullptr;
  if (FHandle && !Finalizing) FreeLibrary(FHandle);
}

// Every failure leaves as EVelaEngine made here: an exception object of the
// library must not outlive the library, which the constructor unloads.
//
// The converter library's build (VELALINK) takes the engine from the share
// entry alone and checks no version.
void TVelaEngine::TakeEngine() {
  std::string Reason;
  try {
#ifndef VELALINK
    if (auto GetClassObject =
            reinterpret_cast<TDllGetClassObjectFunc>(GetProcAddress(FHandle, "DllGetClassObject"))) {
      void* Engine = nullptr;
      HRESULT Result = GetClassObject(&IVelaEngine::IID, &IVelaEngine::IID, &Engine);
      // A failing call's out value is not trusted, not even to release it.
      if (Result == S_OK) FIntf = Adopt(static_cast<IVelaEngine*>(Engine));
      else Reason = Format("DllGetClassObject: 0x%.8X", unsigned(Result));
    } else {
      Reason = GetLastLoadError();
    }
#endif
    if (!FIntf) {
      if (auto Share = reinterpret_cast<TVelaEngineFunc>(GetShareData(FHandle, SVelaEngineShareName))) {
        IVelaEngine* Engine = nullptr;
        Share(&Engine);
        FIntf = Adopt(Engine);
        if (!FIntf) Reason = Format("%s: nil", SVelaEngineShareName);
      } else {
        Reason = GetLastLoadError();
      }
    }
    if (!FIntf) throw EVelaEngine(Format(SEngineCreateFailed, FFile.c_str(), Reason.c_str()));
#ifndef VELALINK
    int Expected = VersionNumber(SVelaEngineVersion);
    int Actual = VersionNumber(FIntf->GetVersion());
    if (Actual < Expected)
      throw EVelaEngine(Format(SEngineVersionMismatch, FFile.c_str(), Actual, Expected));
#endif
  } catch (const EVelaEngine&) {
    throw;
  } catch (const std::exception& E) {
    throw EVelaEngine(Format(SEngineCreateFailed, FFile.c_str(), E.what()));
  } catch (...) {
    throw EVelaEngine(Format(SEngineCreateFailed, FFile.c_str(), "unknown exception"));
  }
}

Ref<IVelaModel> TVelaEngine::CreateModel(bool ALogCommand, const Ref<IKexEngine>& AKexEngine) {
  return FIntf->CreateModel(ALogCommand, AKexEngine);
}

Ref<IVelaTable> TVelaEngine::CreateTempTable(const std::string& ATableName, const Ref<IVelaModel>& AModel,
                                             const Ref<IKexEngine>& AKexEngine) {
  return FIntf->CreateTempTable(ATableName, AModel, AKexEngine);
}

Ref<IVelaModelXMLReader> TVelaEngine::CreateModelXMLReader(bool ASimpleDataIntf) {
  return FIntf->CreateModelXMLReader(ASimpleDataIntf);
}

Ref<IVelaModelXMLWriter> TVelaEngine::CreateModelXMLWriter() { return FIntf->CreateModelXMLWriter(); }

Ref<IVelaTableXMLReader> TVelaEngine::CreateTableXMLReader() { return FIntf->CreateTableXMLReader(); }

Ref<IVelaTableXMLWriter> TVelaEngine::CreateTableXMLWriter() { return FIntf->CreateTableXMLWriter(); }

Ref<IKexEngine> TVelaEngine::CreateKexEngine() { return FIntf->CreateKexEngine(); }

Ref<IKexEngine> TVelaEngine::GetDefaultKexEngine() { return FIntf->GetDefaultKexEngine(); }

std::string TVelaEngine::GetVersion() { return FIntf->GetVersion(); }

Ref<IVelaEngine> TVelaEngine::GetEngine(const std::string& FileName) {
  TUnitState& S = State();
  std::lock_guard<std::mutex> Guard(S.Lock);
  if (!FileName.empty()) return CreateEngineLocked(S, FileName);
  if (!S.DefEngine) S.DefEngine = CreateEngineLocked(S, std::string());
  return S.DefEngine;
}

Ref<IVelaEngine> TVelaEngine::CreateEngine(const std::string& FileName) {
  TUnitState& S = State();
  std::lock_guard<std::mutex> Guard(S.Lock);
  return CreateEngineLocked(S, FileName);
}

// An explicit name is expanded to a full path; an empty one means the
// library file beside the module running this code (the executable, or the
// shared library this code is linked into). When that file is missing, the
// environment variable names the file instead. Letters that differ only in
// case still find the file.
std::string TVelaEngine::GetEngineFileName(const std::string& FileName) {
  std::string Path = FileName.empty()
                         ? ExpandFileName(ExtractFilePath(GetModuleFileName(&ModuleAnchor)) + SVelaEngineFileName)
                         : ExpandFileName(FileName);
  std::string Found = ExistingFile(Path);
  if (Found.empty()) {
    Path = ExpandFileName(EnvironmentFileName());
    Found = ExistingFile(Path);
  }
  if (Found.empty()) throw EVelaEngine(Format(SEngineFileNotFound, Path.c_str()));
  return Found;
}

std::string TVelaEngine::FreeEngine(const std::string& FileName) {
  // Resolved as the cache resolved it when the engine was made; a file gone
  // since can only be named as it was cached.
  std::string Path = ExpandFileName(FileName.empty() ? EnvironmentFileName() : FileName);
  std::string Found = ExistingFile(Path);
  if (!Found.empty()) Path = Found;
  TUnitState& S = State();
  std::lock_guard<std::mutex> Guard(S.Lock);
  if (!S.EngineList || !S.EngineList->contains(Path)) throw EVelaEngine(Format(SEngineNotRegistered, Path.c_str()));
  S.EngineList->erase(Path);
  return Path;
}

void TVelaEngine::Done() {
  TUnitState& S = State();
  std::lock_guard<std::mutex> Guard(S.Lock);
  if (S.EngineList) {
    while (!S.EngineList->empty()) S.EngineList->erase(std::prev(S.EngineList->end()));
    S.EngineList.reset();
  }
  S.DefEngine = nullptr;
}

void TVelaEngine::Init() {
  TUnitState& S = State();
  std::lock_guard<std::mutex> Guard(S.Lock);
  S.DefEngine = nullptr;
}

void* TVelaEngine::GetShareData(HMODULE Module, const char* ShareName) {
  if (!Module || !ShareName) return nullptr;
  return GetProcAddress(Module, ShareName);
}

Ref<IVelaEngine> VelaEngine(const std::string& FileName) { return TVelaEngine::GetEngine(FileName); }

namespace {
// The unit's initialization.
[[maybe_unused]] const bool UnitInitialized = (TVelaEngine::Init(), true);
}  // namespace
