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
