// The converter library as an outside host loads it: a copy of the
// assembled library folder, loaded with the platform loader, with a temp
// folder of its own, and the progress the callback saw.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DynLib.h"
#include "TestSupport.h"
#include "TextCodec.h"
#include "VelaConverter.h"

namespace velalink_host {

namespace fs = std::filesystem;

// What the callback saw.
struct TProgressLog {
  std::vector<int> Positions;
  std::vector<std::string> Messages;
  bool BadPrefix = false;
};

inline void Progress(void* Self, int32_t Position, const char* Message) {
  auto* Log = static_cast<TProgressLog*>(Self);
  int32_t Len = 0;
  std::memcpy(&Len, Message - 4, 4);
  if (Len != int32_t(std::strlen(Message))) Log->BadPrefix = true;
  Log->Positions.push_back(Position);
  Log->Messages.push_back(CP936ToUTF8(Message));
}

// The names in a folder.
inline std::set<std::string> Listing(const std::string& Dir) {
  std::set<std::string> Names;
  for (const auto& E : fs::directory_iterator(Dir)) Names.insert(E.path().filename().string());
  return Names;
}

inline std::set<std::string> Minus(const std::set<std::string>& A, const std::set<std::string>& B) {
  std::set<std::string> D;
  for (const std::string& N : A)
    if (!B.count(N)) D.insert(N);
  return D;
}

// A progress callback that ends the process where the progress says
// GStopAt, as a call killed at that step ends: in a child process.
inline const char* GStopAt = nullptr;
inline void StopThere(void*, int32_t, const char* Message) {
  if (GStopAt && CP936ToUTF8(Message) == GStopAt) _exit(0);
}

// Runs Fn with the working folder set to Dir, as a host that passes
// relative names runs.
template <class F>
auto InFolder(const std::string& Dir, F&& Fn) {
  const fs::path Before = fs::current_path();
  fs::current_path(Dir);
  struct TBack {
    fs::path P;
    ~TBack() { fs::current_path(P); }
  } Back{Before};
  return Fn();
}

// A copy of the library folder, loaded as a host loads it, and a temp
// folder of its own for the conversions.
class THost {
public:
  explicit THost(bool WithTemplate = true) { Init(WithTemplate); }
  // For calls run as other users.
  explicit THost(TForOtherUsers) : Dir(ForOtherUsers) { Init(true); }
  ~THost() {
    Unload();
    unsetenv("TMPDIR");
  }

private:
  void Init(bool WithTemplate) {
    fs::copy(OSTRA_CONVERTERS_DIR, FLib, fs::copy_options::recursive);
    for (const char* Build : {"CMakeFiles", "cmake_install.cmake", "libconvcommon.a", "libvelalink_core.a"})
      fs::remove_all(FLib + "/" + Build);
    if (!WithTemplate) fs::remove_all(FLib + "/Template");
    fs::create_directories(FTemp);
    setenv("TMPDIR", FTemp.c_str(), 1);
    // Another run's work folder: it must survive ours.
    fs::create_directories(FTemp + "/PrjTemp1234_other");
    Load();
  }

public:
  void Load() {
    FHandle = LoadLibrary(FLib + "/libVelalink.so");
    ASSERT_NE(FHandle, nullptr) << GetLastLoadError();
    FExport = reinterpret_cast<TExportToVelaFunc>(GetProcAddress(FHandle, "ExportToVela"));
    ASSERT_NE(FExport, nullptr);
  }
  void Unload() {
    if (FHandle) FreeLibrary(FHandle);
    FHandle = nullptr;
    FExport = nullptr;
  }

  int Run(const std::string& Source, const std::string& Dest, TProgressLog* Log) {
    return FExport(Source.c_str(), Dest.c_str(), Log ? &Progress : nullptr, Log);
  }
  // With a callback of the caller's.
  int Run(const std::string& Source, const std::string& Dest, TExportProgressCode Code, void* Self) {
    return FExport(Source.c_str(), Dest.c_str(), Code, Self);
  }

  // Only the foreign work folder is left in the temp folder.
  std::vector<std::string> TempLeft() const {
    std::vector<std::string> Left;
    for (const auto& E : fs::directory_iterator(FTemp)) Left.push_back(E.path().filename().string());
    return Left;
  }

  TTempDir Dir;
  std::string FLib = Dir / "lib";
  std::string FTemp = Dir / "tmp";

private:
  HMODULE FHandle = nullptr;
  TExportToVelaFunc FExport = nullptr;
};

}  // namespace velalink_host
