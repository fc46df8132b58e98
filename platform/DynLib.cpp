/*
 * Wraps dlopen, dlsym and dlclose under Windows-style names. The message of each thread's last
 * failure is kept in a thread-local string, which GetLastLoadError returns as a copy.
 */
#include "DynLib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

static thread_local std::string LastLoadError;

HMODULE LoadLibrary(const std::string& FileName) {
  // RTLD_NOW resolves every symbol at load, so a library with an unresolved symbol fails here
  // rather than at its first call.
  HMODULE H = dlopen(FileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!H) {
    const char* E = dlerror();
    LastLoadError = E ? E : "unknown error";
  }
  return H;
}

void* GetProcAddress(HMODULE Module, const std::string& Name) {
  if (!Module) {
    LastLoadError = "no library";
    return nullptr;
  }
  // Clears any pending error, so the dlerror after a null result reports this lookup.
  dlerror();
  void* P = dlsym(Module, Name.c_str());
  if (!P) {
    const char* E = dlerror();
    LastLoadError = E ? E : "symbol not found: " + Name;
  }
  return P;
}

bool FreeLibrary(HMODULE Module) { return Module && dlclose(Module) == 0; }

std::string GetLastLoadError() { return LastLoadError; }

std::string GetModuleFileName(const void* Address) {
  Dl_info Info;
  if (dladdr(Address, &Info) && Info.dli_fname) {
    char Buf[PATH_MAX];
    if (realpath(Info.dli_fname, Buf)) return Buf;
    return Info.dli_fname;
  }
  return GetExeFileName();
}

std::string GetExeFileName() {
  char Buf[PATH_MAX];
  ssize_t N = readlink("/proc/self/exe", Buf, sizeof Buf - 1);
  if (N <= 0) return std::string();
  return std::string(Buf, size_t(N));
}
