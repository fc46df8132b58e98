// Loading shared libraries at run time (the engine, the reader libraries,
// the converters).
#pragma once

#include <string>

using HMODULE = void*;

// nullptr on failure; GetLastLoadError then tells why.
HMODULE LoadLibrary(const std::string& FileName);
void* GetProcAddress(HMODULE Module, const std::string& Name);
bool FreeLibrary(HMODULE Module);
// The system's message for the last failed LoadLibrary or GetProcAddress of
// this thread.
std::string GetLastLoadError();
// The path of the module (executable or shared library) that holds Address.
std::string GetModuleFileName(const void* Address);
// The path of the running executable.
std::string GetExeFileName();
