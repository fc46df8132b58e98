// Page frames of one split file of a quantity store, cached in memory, with
// the background writer that puts changed frames back and the spinning
// reader-writer lock that guards directories, global data and tables.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Classes.h"
#include "MappedFileStream.h"

constexpr int TarnPageSize = 4096;
constexpr int TarnPageHeaderSize = 16;
constexpr int TarnPagePayloadSize = TarnPageSize - TarnPageHeaderSize;
constexpr int TarnFileHeaderSize = 20;
constexpr uint32_t TarnAllocationStep = 1048576;
extern const char TarnStoreMagic[8];

// The messages a bad or foreign store raises; every reader failure is a plain
// Exception carrying one of them.
extern const char* const STarnVersionError;      // not a store at all
extern const char* const STarnGlobalSizeError;   // a store of the other version
extern const char* const STarnPageMissing;
extern const char* const STarnGlobalOverrun;

struct TTarnFileHeader {
  char Magic[8];
  uint32_t GlobalDataSize;
  uint32_t UsedEnd;
  uint32_t AllocatedLength;
};

inline uint32_t GetU32(const uint8_t* P) {
  return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}
inline uint16_t GetU16(const uint8_t* P) { return uint16_t(P[0] | P[1] << 8); }
inline void PutU32(uint8_t* P, uint32_t V) {
  P[0] = uint8_t(V);
  P[1] = uint8_t(V >> 8);
  P[2] = uint8_t(V >> 16);
  P[3] = uint8_t(V >> 24);
}
inline void PutU16(uint8_t* P, uint16_t V) {
  P[0] = uint8_t(V);
  P[1] = uint8_t(V >> 8);
}

class TPageCache;
class TPageCacheFrame;

struct TFrameLink {
  TPageCacheFrame* Next = nullptr;
  TPageCacheFrame* Prev = nullptr;
};

class TPageCacheFrame {
public:
  // A frame with a zero buffer of its own, or one whose buffer is the page in
  // a read-only mapping of the file.
  TPageCacheFrame(int64_t AOffset, TPageCache* ACache, const uint8_t* Mapped = nullptr)
      : Offset(AOffset),
        Own(Mapped ? nullptr : new uint8_t[TarnPageSize]()),
        Buffer(Mapped ? const_cast<uint8_t*>(Mapped) : Own.get()),
        Cache(ACache) {}
  // Whoever changes Buffer reports it here, after the change.
  void Changed(bool ADirty);

  int64_t Offset;
  std::unique_ptr<uint8_t[]> Own;
  uint8_t* Buffer;
  bool Dirty = false;
  TFrameLink HashLink;
  TFrameLink UnusedLink;
  TFrameLink DirtyLink;
  int RefCount = 0;
  TPageCache* Cache;
};

// Frames by file offset; each bucket is a circular list through HashLink.
class TPageCacheFrames {
public:
  explicit TPageCacheFrames(int BucketCount);
  ~TPageCacheFrames();
  void Add(TPageCacheFrame* Frame);
  TPageCacheFrame* Find(int64_t Offset) const;
  void Remove(TPageCacheFrame* Frame, bool FreeIt);
  void Clear();
  int Count() const { return FCount; }

private:
  TPageCacheFrame*& Bucket(int64_t Offset) { return FBuckets[size_t(Offset % int64_t(FBuckets.size()))]; }
  std::vector<TPageCacheFrame*> FBuckets;
  int FCount = 0;
};

class TPageCache;

class TDiskWriter {
public:
  // A writer for a read-only cache has nothing to poll for and only waits to
  // be stopped.
  TDiskWriter(TPageCache* Cache, bool Poll);
  ~TDiskWriter();
  void Stop();

private:
  void Execute();
  TPageCache* FCache;
  bool FPoll;
  std::mutex FWakeLock;
  std::condition_variable FWake;
  bool FStopping = false;
  std::thread FThread;
};

class TPageCache {
public:
  // A read-only cache never changes a frame and leaves the file as it found
  // it on close; otherwise close writes the header back and sets the file
  // length to the allocated length.
  TPageCache(TStream* Stream, int MinUnusedFrames, int MaxFrames, bool ReadOnly = false);
  ~TPageCache();
  TPageCache(const TPageCache&) = delete;
  TPageCache& operator=(const TPageCache&) = delete;

  TPageCacheFrame* GetFrame(int64_t Offset);
  void ReleaseFrame(TPageCacheFrame* Frame);
  void WriteFrame(TPageCacheFrame* Frame);
  void FrameChanged(TPageCacheFrame* Frame, bool Dirty);
  uint32_t GetGlobalDataSize() const { return FHeader.GlobalDataSize; }
  uint32_t GetUsedEnd() const { return FHeader.UsedEnd; }
  uint32_t GetAllocatedLength() const { return FHeader.AllocatedLength; }
  bool IsReadOnly() const { return FReadOnly; }
  void ReadGlobal(int Offset, void* Buffer, int Length);
  void WriteGlobal(int Offset, const void* Buffer, int Length);
  // Writing side: the offset of Bytes more bytes at the used end; the
  // allocated length and the file grow in whole allocation steps with it.
  int64_t ExtendUsedEnd(uint32_t Bytes);
  // The owner found the file unfit after it opened: close without touching it.
  void Abandon() { FWriteBackOnClose = false; }

  // For tests and the writer thread.
  int FrameCount() const { return FFrames.Count(); }
  int UnusedCount() const { return FUnusedCount; }
  TPageCacheFrame* UnusedHead() const { return FUnusedHead; }
  TPageCacheFrame* DirtyHead() const { return FDirtyHead; }

private:
  friend class TDiskWriter;
  // One pass of the disk writer: writes the oldest changed frame that nobody
  // holds pinned, so that the writer never reads a buffer while its owner
  // changes it.
  void WriteOneDirtyFrame();

  TTarnFileHeader FHeader{};
  TStream* FStream;
  TPageCacheFrames FFrames;
  TPageCacheFrame* FUnusedHead = nullptr;
  int FUnusedCount = 0;
  TPageCacheFrame* FDirtyHead = nullptr;
  int FMaxFrames;
  int FMinUnusedFrames;
  bool FReadOnly;
  // A read-only cache over a mapped file uses the pages where they lie.
  const uint8_t* FMapped = nullptr;
  bool FWriteBackOnClose = false;
  std::mutex FCacheLock;
  std::mutex FDirtyLock;
  std::unique_ptr<TDiskWriter> FDiskWriter;
};

// Spinning reader-writer lock: many readers or one writer, not re-entrant.
class TReadWriteLocker {
public:
  void BeginRead();
  void EndRead();
  void BeginWrite();
  void EndWrite();
  int32_t GetState() const { return FState; }

private:
  void TakeGuard();
  void FreeGuard();
  std::atomic<int32_t> FGuard{0};
  int32_t FState = 0;
};

// Holds a reader-writer lock for reading for one scope.
class TReadLockScope {
public:
  explicit TReadLockScope(TReadWriteLocker& L) : FLock(L) { FLock.BeginRead(); }
  ~TReadLockScope() { FLock.EndRead(); }
  TReadLockScope(const TReadLockScope&) = delete;
  TReadLockScope& operator=(const TReadLockScope&) = delete;

private:
  TReadWriteLocker& FLock;
};

class TWriteLockScope {
public:
  explicit TWriteLockScope(TReadWriteLocker& L) : FLock(L) { FLock.BeginWrite(); }
  ~TWriteLockScope() { FLock.EndWrite(); }
  TWriteLockScope(const TWriteLockScope&) = delete;
  TWriteLockScope& operator=(const TWriteLockScope&) = delete;

private:
  TReadWriteLocker& FLock;
};
