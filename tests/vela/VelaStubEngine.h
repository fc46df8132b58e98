// What the binding's tests ask of the stand-in engine libraries
// (VelaStubEngine.cpp) from outside.
#pragma once

#include <dlfcn.h>

#include <string>

// Whether the library file is loaded in this process, without loading it.
inline bool IsLoaded(const std::string& Path) {
  void* H = dlopen(Path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (H) dlclose(H);
  return H != nullptr;
}

// What the stand-in library at Path has counted; -1 when it is not loaded.
inline int StubCount(const std::string& Path, const char* Name) {
  void* H = dlopen(Path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!H) return -1;
  auto Count = reinterpret_cast<int (*)(const char*)>(dlsym(H, "OstraStubCount"));
  int N = Count ? Count(Name) : -1;
  dlclose(H);
  return N;
}
