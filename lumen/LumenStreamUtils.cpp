/*
 * Implements two TStream classes. TReadBufferedStream keeps one window of the inner stream:
 * FBufferBase is the inner offset of FBuffer[0], FCursor the next byte to hand out, and FAvailable
 * the bytes after it. Its logical position is therefore FBufferBase + FCursor, while
 * FInnerPosition records where the inner stream was left; each inner read or write first seeks
 * there. TBlockMemoryStream stores bytes in zero-filled blocks of FBlockSize bytes, and
 * SetPositionFields keeps FCurrentBlock and FBlockOffset in step with FPosition.
 */
#include "LumenStreamUtils.h"

#include <algorithm>
#include <cstring>
#include <limits>

TReadBufferedStream::TReadBufferedStream(TStream* Stream, bool OwnsStream, int BufferSize)
    : FStream(Stream), FOwnsStream(OwnsStream) {
  LUMEN_ASSERT(Stream != nullptr, "TReadBufferedStream: no inner stream");
  LUMEN_ASSERT(BufferSize > 0, "TReadBufferedStream: buffer size must be positive");
  FBuffer.resize(size_t(BufferSize));
  // The size is read once here, and GetSize keeps returning it.
  FSize = FStream->GetSize();
  FInnerPosition = FStream->GetPosition();
  // The buffer starts empty at the inner stream's current position.
  FBufferBase = FInnerPosition;
}

TReadBufferedStream::~TReadBufferedStream() {
  if (FOwnsStream) delete FStream;
}

int64_t TReadBufferedStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  char* Out = static_cast<char*>(Buffer);
  const int64_t BufferSize = int64_t(FBuffer.size());
  int64_t Done = 0;
  while (Done < Count) {
    // Bytes already buffered are served first.
    int64_t N = std::min(FAvailable, Count - Done);
    if (N > 0) {
      std::memcpy(Out + Done, FBuffer.data() + FCursor, size_t(N));
      FCursor += N;
      FAvailable -= N;
      Done += N;
    }
    int64_t Wanted = Count - Done;
    if (Wanted == 0) break;
    // Here the buffer is used up, so the logical position is FInnerPosition.
    FStream->Seek(FInnerPosition, soBeginning);
    // A request at least a buffer long is read straight into the caller's memory. With a 4096-byte
    // buffer, a 10000-byte remainder is one inner read, and the buffer is left empty.
    if (Wanted >= BufferSize) {
      int64_t R = FStream->Read(Out + Done, Wanted);
      // A negative inner result is taken as zero bytes.
      Done += std::max<int64_t>(R, 0);
      FInnerPosition += std::max<int64_t>(R, 0);
      FBufferBase = FInnerPosition;
      FCursor = 0;
      FAvailable = 0;
      break;
    }
    FBufferBase = FInnerPosition;
    int64_t R = std::max<int64_t>(FStream->Read(FBuffer.data(), BufferSize), 0);
    FAvailable = R;
    FCursor = 0;
    FInnerPosition += R;
    // A zero-byte refill means the inner stream has ended, so Read returns a short count.
    if (R == 0) break;
  }
  return Done;
}

int64_t TReadBufferedStream::Write(const void* Buffer, int64_t Count) {
  // Writes at the logical position and then drops the buffer, whose bytes may no longer match the
  // inner stream.
  int64_t Pos = FBufferBase + FCursor;
  FStream->Seek(Pos, soBeginning);
  int64_t N = FStream->Write(Buffer, Count);
  FInnerPosition = Pos + std::max<int64_t>(N, 0);
  FBufferBase = FInnerPosition;
  FCursor = 0;
  FAvailable = 0;
  return N;
}

void TReadBufferedStream::MoveTo(int64_t Target) {
  // A target inside the window, end included, only moves the cursor. With base 100, cursor 10 and
  // 50 available, target 150 gives cursor 50 with 10 available.
  if (Target >= FBufferBase && Target <= FBufferBase + FCursor + FAvailable) {
    FAvailable = FBufferBase + FCursor + FAvailable - Target;
    FCursor = Target - FBufferBase;
    return;
  }
  FAvailable = 0;
  FCursor = 0;
  FStream->Seek(Target, soBeginning);
  FBufferBase = Target;
  FInnerPosition = Target;
}

int64_t TReadBufferedStream::Seek(int64_t Offset, int Origin) {
  int64_t Pos = FBufferBase + FCursor;
  switch (Origin) {
    case soBeginning: MoveTo(Offset); break;
    case soCurrent:
      // A zero soCurrent offset reports the position and keeps the buffer.
      if (Offset != 0) MoveTo(Pos + Offset);
      break;
    case soEnd: MoveTo(FStream->GetSize() + Offset); break;
    default: break;
  }
  return FBufferBase + FCursor;
}

// ---------------------------------------------------------------------------

TBlockMemoryStream::TBlockMemoryStream(int BlockSize) : FBlockSize(BlockSize) {
  LUMEN_ASSERT(BlockSize >= 8, "TBlockMemoryStream: block size below 8 (LumenStreamUtils)");
}

// One block more than the size needs, so that a size on a block boundary
// already has the block the next write goes to.
void TBlockMemoryStream::ResizeBlocks(int64_t NewSize) {
  // With block size 8, a size of 16 needs 3 blocks.
  size_t Want = size_t(NewSize / FBlockSize + 1);
  size_t Old = FBlocks.size();
  FBlocks.resize(Want);
  // The blocks are value-initialized, so new bytes read as zeros.
  for (size_t I = Old; I < Want; ++I) FBlocks[I].reset(new char[size_t(FBlockSize)]());
}

void TBlockMemoryStream::SetPositionFields(int64_t NewPosition) {
  FPosition = NewPosition;
  // With block size 8, position 19 is block 2, offset 3. Seek stores any position, including
  // negative ones or ones past the end; Read and Write check it.
  FCurrentBlock = NewPosition / FBlockSize;
  FBlockOffset = NewPosition % FBlockSize;
}

int64_t TBlockMemoryStream::Read(void* Buffer, int64_t Count) {
  if (FPosition < 0 || Count < 0) return 0;
  // Reads stop at FSize.
  int64_t N = std::min(Count, FSize - FPosition);
  if (N <= 0) return 0;
  char* Out = static_cast<char*>(Buffer);
  int64_t Left = N;
  while (Left > 0) {
    int64_t Chunk = std::min(Left, FBlockSize - FBlockOffset);
    std::memcpy(Out, FBlocks[size_t(FCurrentBlock)].get() + FBlockOffset, size_t(Chunk));
    Out += Chunk;
    Left -= Chunk;
    SetPositionFields(FPosition + Chunk);
  }
  return N;
}

int64_t TBlockMemoryStream::Write(const void* Buffer, int64_t Count) {
  // Covers Count = 0, since FPosition + Count is then not positive at position 0.
  if (FPosition < 0 || Count < 0 || FPosition + Count <= 0) return 0;
  int64_t End = FPosition + Count;
  // Sizes and positions of this stream are 32-bit; a write past that limit
  // writes nothing rather than wrapping around.
  if (End > std::numeric_limits<int32_t>::max()) return 0;
  if (End > FSize) {
    // Blocks are added only when capacity falls short. A gap left by seeking past the end stays
    // zero.
    if (int64_t(FBlockSize) * int64_t(FBlocks.size()) < End) ResizeBlocks(End);
    FSize = End;
  }
  const char* In = static_cast<const char*>(Buffer);
  int64_t Left = Count;
  while (Left > 0) {
    int64_t Chunk = std::min(Left, FBlockSize - FBlockOffset);
    std::memcpy(FBlocks[size_t(FCurrentBlock)].get() + FBlockOffset, In, size_t(Chunk));
    In += Chunk;
    Left -= Chunk;
    SetPositionFields(FPosition + Chunk);
  }
  return Count;
}

int64_t TBlockMemoryStream::Seek(int64_t Offset, int Origin) {
  switch (Origin) {
    case soBeginning: SetPositionFields(Offset); break;
    case soCurrent: SetPositionFields(FPosition + Offset); break;
    case soEnd: SetPositionFields(FSize + Offset); break;
    default: break;
  }
  return FPosition;
}

void TBlockMemoryStream::SetSize(int64_t NewSize) {
  LUMEN_ASSERT(NewSize >= 0 && NewSize <= std::numeric_limits<int32_t>::max(),
               "TBlockMemoryStream.SetSize: size out of range");
  ResizeBlocks(NewSize);
  // Bytes cut off and later re-exposed by growing must read as zeros again.
  if (NewSize < FSize) {
    // Clears the last kept block from the new end onward; ResizeBlocks has already freed any whole
    // blocks beyond it.
    int64_t Tail = NewSize % FBlockSize;
    std::memset(FBlocks.back().get() + Tail, 0, size_t(FBlockSize - Tail));
  }
  FSize = NewSize;
  // A position past the new end is pulled back to it.
  if (NewSize < FPosition) SetPositionFields(FSize);
}
