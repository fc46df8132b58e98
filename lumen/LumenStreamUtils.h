// Streams over other streams and over memory that never moves once written.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Classes.h"

// A read-ahead buffer in front of another stream, so that many small reads
// cost one read of the inner stream per buffer.
class TReadBufferedStream : public TStream {
public:
  TReadBufferedStream(TStream* Stream, bool OwnsStream, int BufferSize);
  ~TReadBufferedStream() override;
  TReadBufferedStream(const TReadBufferedStream&) = delete;
  TReadBufferedStream& operator=(const TReadBufferedStream&) = delete;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, int Origin) override;
  // The inner stream's size when this stream was made; later growth is not seen.
  int64_t GetSize() override { return FSize; }

  TStream* GetStream() const { return FStream; }
  bool GetOwnsStream() const { return FOwnsStream; }

private:
  void MoveTo(int64_t Target);

  TStream* FStream;
  bool FOwnsStream;
  int64_t FSize;
  std::vector<char> FBuffer;
  int64_t FBufferBase = 0;
  int64_t FCursor = 0;
  int64_t FAvailable = 0;
  int64_t FInnerPosition = 0;
};

// An in-memory stream kept in fixed-size blocks, so that growing it never
// moves the bytes already written.
class TBlockMemoryStream : public TStream {
public:
  explicit TBlockMemoryStream(int BlockSize);
  ~TBlockMemoryStream() override = default;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, int Origin) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t NewSize) override;

  int GetBlockSize() const { return FBlockSize; }
  int GetBlockCount() const { return int(FBlocks.size()); }

private:
  void ResizeBlocks(int64_t NewSize);
  void SetPositionFields(int64_t NewPosition);

  int FBlockSize;
  std::vector<std::unique_ptr<char[]>> FBlocks;
  int64_t FSize = 0;
  int64_t FPosition = 0;
  int64_t FCurrentBlock = 0;
  int64_t FBlockOffset = 0;
};
