// The library's one entry. No exception crosses it: GuardedExport maps
// whatever the driver raises.
#include <algorithm>
#include <chrono>
#include <type_traits>

#include "VelaConverter.h"
#include "uExportToVela.h"
#include "uMyPub.h"

// Exported unmangled with default visibility so the host can look it up by name; the static_assert
// below pins its signature to TExportToVelaFunc, so a host calling through that pointer type and
// this definition cannot drift apart.
extern "C" __attribute__((visibility("default"))) int32_t ExportToVela(const char* ASourceFile, const char* ADestFile,
                                                                       TExportProgressCode Code, void* Self);
static_assert(std::is_same_v<decltype(&ExportToVela), TExportToVelaFunc>);
// For libPewter.so beside it: the conversion of a re-priced project, whose
// call waited already for its turn on the project.
extern "C" __attribute__((visibility("default"))) int32_t ExportToVelaAfterWait(const char* ASourceFile,
                                                                                const char* ADestFile,
                                                                                TExportProgressCode Code, void* Self,
                                                                                int64_t WaitSpentMilliseconds);
static_assert(std::is_same_v<decltype(&ExportToVelaAfterWait), TExportAfterWaitFunc>);

// Null paths become empty strings before they reach the converter, while GuardedExport is handed
// ASourceFile exactly as given.
int32_t ExportToVela(const char* ASourceFile, const char* ADestFile, TExportProgressCode Code, void* Self) {
  return GuardedExport(
      [&] {
        // A fresh converter is built from this module's own path on each call and dies with it.
        TExportToVela Export(GetModulePath());
        return Export.ExportToVela(ASourceFile ? ASourceFile : "", ADestFile ? ADestFile : "",
                                   TProcessEvent{Code, Self});
      },
      ASourceFile);
}

int32_t ExportToVelaAfterWait(const char* ASourceFile, const char* ADestFile, TExportProgressCode Code, void* Self,
                              int64_t WaitSpentMilliseconds) {
  return GuardedExport(
      [&] {
        TExportToVela Export(GetModulePath());
        // A negative wait from the caller is clamped to zero before it becomes a duration: -5
        // gives 0 ms, 1200 gives 1200 ms.
        return Export.ExportToVela(ASourceFile ? ASourceFile : "", ADestFile ? ADestFile : "",
                                   TProcessEvent{Code, Self},
                                   std::chrono::milliseconds(std::max<int64_t>(WaitSpentMilliseconds, 0)));
      },
      ASourceFile);
}
