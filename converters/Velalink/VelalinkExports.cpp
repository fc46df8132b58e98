// The library's one entry. No exception crosses it: whatever the driver
// does not map ends as -4.
#include <type_traits>

#include "VelaConverter.h"
#include "VelaMsgBox.h"
#include "uExportToVela.h"
#include "uMyPub.h"

extern "C" __attribute__((visibility("default"))) int32_t ExportToVela(const char* ASourceFile, const char* ADestFile,
                                                                       TExportProgressCode Code, void* Self);
static_assert(std::is_same_v<decltype(&ExportToVela), TExportToVelaFunc>);

int32_t ExportToVela(const char* ASourceFile, const char* ADestFile, TExportProgressCode Code, void* Self) {
  int32_t Result = -4;
  try {
    TExportToVela Export(GetModulePath());
    Result = Export.ExportToVela(ASourceFile ? ASourceFile : "", ADestFile ? ADestFile : "", TProcessEvent{Code, Self});
  } catch (...) {
    Result = -4;
  }
  if (Result == -4) {
    try {
      ShowMessageBoxEx(SDamagedData, SDamagedCaption, MB_OK | MB_ICONERROR);
    } catch (...) {
    }
  }
  return Result;
}
