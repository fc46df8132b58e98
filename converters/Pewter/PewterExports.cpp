// The library's one entry. No exception crosses it.
#include <type_traits>

#include "VelaConverter.h"
#include "uCalculateFile.h"
#include "uExportToVela.h"

// The model converter beside this library (found through the run path).
extern "C" int32_t ExportToVela(const char* ASourceFile, const char* ADestFile, TExportProgressCode Code, void* Self);
// The same converter, also given the milliseconds the call has already spent waiting.
extern "C" int32_t ExportToVelaAfterWait(const char* ASourceFile, const char* ADestFile, TExportProgressCode Code,
                                         void* Self, int64_t WaitSpentMilliseconds);

extern "C" __attribute__((visibility("default"))) int32_t CalculateFile(const char* ASourceFile, const char* ADestFile,
                                                                        const TVelaPriceList* APrices,
                                                                        TExportProgressCode Code, void* Self);
// Breaks the build if the exported signature ever drifts from TCalculateFileFunc, which callers
// use to call it.
static_assert(std::is_same_v<decltype(&CalculateFile), TCalculateFileFunc>);

int32_t CalculateFile(const char* ASourceFile, const char* ADestFile, const TVelaPriceList* APrices,
                      TExportProgressCode Code, void* Self) {
  try {
    // The engine factory makes a new TGljBudgetEngine on each call.
    TCalculateFile Calculate(&ExportToVela, [] { return std::make_unique<TGljBudgetEngine>(); },
                             &ExportToVelaAfterWait);
    // Null paths go on as empty strings, and the progress code and Self travel together as one
    // TProcessEvent.
    return Calculate.CalculateFile(ASourceFile ? ASourceFile : "", ADestFile ? ADestFile : "", APrices,
                                   TProcessEvent{Code, Self});
  } catch (...) {
    // Any exception, including one not derived from std::exception, ends here as a message box
    // with the current failure reason and a result of -5.
    ShowErrorBox(Format(SCallFailed, CurrentFailureReason().c_str()));
    return -5;
  }
}
