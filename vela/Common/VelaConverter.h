// The entry of the converter libraries that turn outside project files into
// model files ("ExportToVela", C linkage), shared by the libraries and the
// program's call site so that both sides agree on one type.
#pragma once

#include <cstdint>

// The progress callback a converter calls: the object word first, then the
// position (0..100) and a zero-terminated code page 936 text that the
// callee reads during the call and neither keeps nor frees.
using TExportProgressCode = void (*)(void* Self, int32_t Position, const char* Message);

// The converter's entry: source file, target model file (zero-terminated
// paths as the file system spells them), the callback's code and object
// words. The code word may be nil: then nothing is reported.
using TExportToVelaFunc = int32_t (*)(const char* SourceFile, const char* TargetFile, TExportProgressCode Code,
                                      void* Self);

// The caller's progress callback as the converters keep it: code and object
// word.
struct TProcessEvent {
  TExportProgressCode Code = nullptr;
  void* Data = nullptr;
};

// One price the caller sets: a material name (zero-terminated, code page
// 936) and its price.
struct TVelaPriceItem {
  const char* Name;
  double Price;
};

// The caller's price list: Count items at Items.
struct TVelaPriceList {
  int32_t Count;
  const TVelaPriceItem* Items;
};

// The re-pricing converter's entry ("CalculateFile", C linkage): source
// file, target model file, the price list and the progress callback's code
// and object words.
using TCalculateFileFunc = int32_t (*)(const char* SourceFile, const char* TargetFile, const TVelaPriceList* Prices,
                                       TExportProgressCode Code, void* Self);
