// The library's one entry. No exception crosses it: GuardedExport maps
// whatever the driver raises.
#include <type_traits>

#include "VelaConverter.h"
#include "uExportToVela.h"
#include "uMyPub.h"

extern "C" __attribute__((visibility("default"))) int32_t ExportToVela(const char* ASourceFile, const char* ADestFile,
                                                                       TExportProgressCode Code, void* Self);
static_assert(std::is_same_v<decltype(&ExportToVela), TExportToVelaFunc>);

int32_t ExportToVela(const char* ASourceFile, const char* ADestFile, TExportProgressCode Code, void* Self) {
  return GuardedExport(
      [&] {
        TExportToVela Export(GetModulePath());
        return Export.ExportToVela(ASourceFile ? ASourceFile : "", ADestFile ? ADestFile : "",
                                   TProcessEvent{Code, Self});
      },
      ASourceFile);
}
