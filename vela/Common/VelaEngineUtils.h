// Finds, loads, checks and caches the engine library and hands out its root
// interface. Every use of the engine starts with VelaEngine(): the engine of
// a given library file, or with no name the process-wide default engine.
#pragma once

#include <string>

#include "DynLib.h"
#include "Interfaces.h"
#include "KexIntf.h"
#include "SysUtils.h"
#include "VelaIntf.h"

// The one exception of the binding; it has no code.
class EVelaEngine : public Exception {
public:
  using Exception::Exception;
};

// The interface version the program is built against; only its last number
// is compared.
inline constexpr const char* SVelaEngineVersion = "2.5.12";
// The engine library's file name on this platform, looked for beside the
// module that runs the binding.
inline constexpr const char* SVelaEngineFileName = "libVelaEngine.so";
// Names the library file itself when it is not beside the module.
inline constexpr const char* SVelaEngineEnvName = "VelaEngine";
// The exported share entry, tried when the class-object export yields nothing.
inline constexpr const char* SVelaEngineShareName = "Velabase";

// One loaded engine library: forwards every engine operation to the engine
// object the library made. The library is unloaded when the last reference
// goes (see Done for the exception at process exit).
class TVelaEngine : public TInterfacedObject, public IVelaEngine {
public:
  // Loads the library, takes its engine and checks the version; raises
  // EVelaEngine and leaves nothing loaded on failure.
  explicit TVelaEngine(const std::string& FileName);
  ~TVelaEngine() override;

  Ref<IVelaModel> CreateModel(bool ALogCommand, const Ref<IKexEngine>& AKexEngine) override;
  Ref<IVelaTable> CreateTempTable(const std::string& ATableName, const Ref<IVelaModel>& AModel,
                                  const Ref<IKexEngine>& AKexEngine) override;
  Ref<IVelaModelXMLReader> CreateModelXMLReader(bool ASimpleDataIntf) override;
  Ref<IVelaModelXMLWriter> CreateModelXMLWriter() override;
  Ref<IVelaTableXMLReader> CreateTableXMLReader() override;
  Ref<IVelaTableXMLWriter> CreateTableXMLWriter() override;
  Ref<IKexEngine> CreateKexEngine() override;
  Ref<IKexEngine> GetDefaultKexEngine() override;
  std::string GetVersion() override;

  const std::string& GetFile() const { return FFile; }
  HMODULE GetHandle() const { return FHandle; }

  // A non-empty name gives CreateEngine(FileName); an empty one the default
  // engine, created on first use and kept.
  static Ref<IVelaEngine> GetEngine(const std::string& FileName = "");
  // The cached engine of the resolved path, created and cached on first
  // request. A failed creation leaves the cache as it was.
  static Ref<IVelaEngine> CreateEngine(const std::string& FileName);
  // The full path of the library file to load; see the .cpp for the order.
  static std::string GetEngineFileName(const std::string& FileName);
  // Drops the cache's reference to the engine of the path (an empty name
  // means the value of the environment variable) and returns the path, its
  // letter case resolved on disk as the cache resolves it.
  static std::string FreeEngine(const std::string& FileName);
  // Drops every cached engine, last first, and the default engine.
  static void Done();
  static void Init();
  // The address the module exports under ShareName, or nullptr.
  static void* GetShareData(HMODULE Module, const char* ShareName);

private:
  void TakeEngine();

  std::string FFile;
  HMODULE FHandle = nullptr;
  Ref<IVelaEngine> FIntf;
};

Ref<IVelaEngine> VelaEngine(const std::string& FileName = "");
