// A file opened for reading only and mapped into memory, so that a read-only
// page cache can use its pages in place instead of copying each one.
#pragma once

#include <cstdint>
#include <string>

#include "Classes.h"

class TMappedFileStream : public TStream {
public:
  // EFOpenError 'Cannot open file "%s". %s' when the file cannot be opened or
  // mapped.
  explicit TMappedFileStream(const std::string& FileName);
  ~TMappedFileStream() override;
  TMappedFileStream(const TMappedFileStream&) = delete;
  TMappedFileStream& operator=(const TMappedFileStream&) = delete;

  int64_t Read(void* Buffer, int64_t Count) override;
  // The file is never written: EWriteError.
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, int Origin) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t NewSize) override;
  // The whole file as it was when opened; nil for an empty file.
  const uint8_t* Memory() const { return FMemory; }

private:
  const uint8_t* FMemory = nullptr;
  int64_t FSize = 0;
  int64_t FPosition = 0;
};
