/*
 * Caches file pages as frames found by offset in a hash table. Unpinned frames also sit in an
 * unused list and changed frames in a dirty list, both ordered oldest first. GetFrame pins a
 * frame, reading the page or pointing into a read-only mapping; ReleaseFrame unpins it and may
 * evict the oldest unpinned frame. A background thread writes back unpinned dirty frames, and the
 * destructor writes the header and whatever is still dirty. Every path takes FCacheLock before
 * FDirtyLock, never the reverse. A spinning reader-writer lock is built here from an atomic guard
 * around a plain state counter.
 */
#include "PageCache.h"

#include <chrono>
#include <cstring>

const char TarnStoreMagic[8] = {'Q', 'M', 'X', '0', '0', '0', '0', '1'};

const char* const STarnVersionError = "数据库文件版本错误";
const char* const STarnGlobalSizeError = "全局数据大小错误";
const char* const STarnPageMissing = "页不存在";
const char* const STarnGlobalOverrun = "访问全局数据时发生越界";

namespace {

using TLinkMember = TFrameLink TPageCacheFrame::*;

// The three lists of a frame are circular, doubly linked, entered at a head;
// appending puts a frame just before the head, at the tail.
void ListAppend(TPageCacheFrame*& Head, TPageCacheFrame* F, TLinkMember L) {
  // In an empty list, the first frame links to itself in both directions and becomes the head.
  if (!Head) {
    (F->*L).Next = F;
    (F->*L).Prev = F;
    Head = F;
    return;
  }
  TPageCacheFrame* Tail = (Head->*L).Prev;
  (F->*L).Next = Head;
  (F->*L).Prev = Tail;
  (Tail->*L).Next = F;
  (Head->*L).Prev = F;
}

void ListUnlink(TPageCacheFrame*& Head, TPageCacheFrame* F, TLinkMember L) {
  if (F == Head) {
    // A head that links to itself is the only frame, so removing it empties the list.
    if ((F->*L).Next == F) {
      Head = nullptr;
      (F->*L) = TFrameLink{};
      return;
    }
    Head = (F->*L).Next;
  }
  ((F->*L).Prev->*L).Next = (F->*L).Next;
  ((F->*L).Next->*L).Prev = (F->*L).Prev;
  (F->*L) = TFrameLink{};
}

// Moves F to the tail, the most recent place, and does nothing if F is already there. When F is
// the head, advancing the head one step is enough, because the list is circular: touching A in
// A,B,C gives B,C,A.
void ListTouch(TPageCacheFrame*& Head, TPageCacheFrame* F, TLinkMember L) {
  if ((Head->*L).Prev == F) return;
  if (F == Head) {
    Head = (F->*L).Next;
    return;
  }
  ListUnlink(Head, F, L);
  ListAppend(Head, F, L);
}

}  // namespace

void TPageCacheFrame::Changed(bool ADirty) { Cache->FrameChanged(this, ADirty); }

// ---------------------------------------------------------------------------

TPageCacheFrames::TPageCacheFrames(int BucketCount) : FBuckets(size_t(BucketCount), nullptr) {}

TPageCacheFrames::~TPageCacheFrames() { Clear(); }

void TPageCacheFrames::Add(TPageCacheFrame* Frame) {
  ListAppend(Bucket(Frame->Offset), Frame, &TPageCacheFrame::HashLink);
  ++FCount;
}

TPageCacheFrame* TPageCacheFrames::Find(int64_t Offset) const {
  // The bucket is the offset modulo the bucket count: with 21 buckets, offset 8192 lands in bucket
  // 2.
  TPageCacheFrame* Head = FBuckets[size_t(Offset % int64_t(FBuckets.size()))];
  if (!Head) return nullptr;
  TPageCacheFrame* F = Head;
  do {
    if (F->Offset == Offset) return F;
    F = F->HashLink.Next;
  } while (F != Head);
  return nullptr;
}

void TPageCacheFrames::Remove(TPageCacheFrame* Frame, bool FreeIt) {
  ListUnlink(Bucket(Frame->Offset), Frame, &TPageCacheFrame::HashLink);
  --FCount;
  if (FreeIt) delete Frame;
}

// Frees every frame regardless of pin count or dirtiness; nothing is written.
void TPageCacheFrames::Clear() {
  for (TPageCacheFrame*& Head : FBuckets) {
    while (Head) {
      TPageCacheFrame* F = Head;
      ListUnlink(Head, F, &TPageCacheFrame::HashLink);
      delete F;
    }
  }
  FCount = 0;
}

// ---------------------------------------------------------------------------

TDiskWriter::TDiskWriter(TPageCache* Cache, bool Poll) : FCache(Cache), FPoll(Poll), FThread([this] { Execute(); }) {}

TDiskWriter::~TDiskWriter() { Stop(); }

// FStopping is set under FWakeLock, so the waiting thread cannot miss it between checking and
// sleeping. A second call finds the thread no longer joinable.
void TDiskWriter::Stop() {
  {
    std::lock_guard<std::mutex> G(FWakeLock);
    FStopping = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TDiskWriter::Execute() {
  // No exception may leave the thread: a failed write stays dirty and is
  // tried again here or on close, where its error reaches the owner.
  if (!FPoll) {
    std::unique_lock<std::mutex> G(FWakeLock);
    FWake.wait(G, [this] { return FStopping; });
    return;
  }
  for (;;) {
    {
      std::unique_lock<std::mutex> G(FWakeLock);
      // Each pass waits up to one millisecond and writes at most one frame.
      if (FWake.wait_for(G, std::chrono::milliseconds(1), [this] { return FStopping; })) return;
    }
    try {
      FCache->WriteOneDirtyFrame();
    } catch (...) {
    }
  }
}

// ---------------------------------------------------------------------------

TPageCache::TPageCache(TStream* Stream, int MinUnusedFrames, int MaxFrames, bool ReadOnly)
    : FStream(Stream),
      FFrames(2 * MaxFrames + 1),
      FMaxFrames(MaxFrames),
      FMinUnusedFrames(MinUnusedFrames),
      FReadOnly(ReadOnly) {
  {
    std::lock_guard<std::mutex> G(FCacheLock);
    uint8_t Raw[TarnFileHeaderSize] = {};
    FStream->Seek(0, soBeginning);
    int64_t Got = FStream->Read(Raw, TarnFileHeaderSize);
    // A file shorter than the header, or one whose first eight bytes differ from the magic, is not
    // a store.
    if (Got != TarnFileHeaderSize || std::memcmp(Raw, TarnStoreMagic, 8) != 0) throw Exception(STarnVersionError);
    std::memcpy(FHeader.Magic, Raw, 8);
    // Header layout: magic at 0 to 7, then global data size, used end and allocated length as
    // little-endian u32 at 8, 12 and 16.
    FHeader.GlobalDataSize = GetU32(Raw + 8);
    FHeader.UsedEnd = GetU32(Raw + 12);
    FHeader.AllocatedLength = GetU32(Raw + 16);
  }
  // Only a read-only cache uses pages in place, because the mapping is read-only; a writable cache
  // always copies pages into frames of its own.
  if (auto* Mapped = dynamic_cast<TMappedFileStream*>(FStream); Mapped && FReadOnly) FMapped = Mapped->Memory();
  FDiskWriter = std::make_unique<TDiskWriter>(this, !FReadOnly);
  FWriteBackOnClose = !FReadOnly;
}

TPageCache::~TPageCache() {
  // The writer thread stops first, so it cannot lock or write a frame while the cache is torn
  // down.
  FDiskWriter.reset();
  std::lock_guard<std::mutex> G(FCacheLock);
  if (FWriteBackOnClose) {
    // A destructor cannot report: write what it can, and a stream error
    // leaves the rest as it is.
    try {
      uint8_t Raw[TarnFileHeaderSize];
      std::memcpy(Raw, FHeader.Magic, 8);
      PutU32(Raw + 8, FHeader.GlobalDataSize);
      PutU32(Raw + 12, FHeader.UsedEnd);
      PutU32(Raw + 16, FHeader.AllocatedLength);
      FStream->Seek(0, soBeginning);
      FStream->WriteBuffer(Raw, TarnFileHeaderSize);
      // The file is cut or grown to the allocated length. If a write throws, the loop ends and the
      // remaining frames stay unwritten.
      FStream->SetSize(FHeader.AllocatedLength);
      while (FDirtyHead) WriteFrame(FDirtyHead);
    } catch (...) {
    }
  }
  // Frames still pinned are freed with the rest, so any frame pointer a caller still holds
  // dangles.
  FDirtyHead = nullptr;
  FUnusedHead = nullptr;
  FUnusedCount = 0;
  FFrames.Clear();
}

TPageCacheFrame* TPageCache::GetFrame(int64_t Offset) {
  std::lock_guard<std::mutex> G(FCacheLock);
  // A page must lie wholly below the used end: with a used end of 4096, offset 0 passes and offset
  // 1 does not.
  LUMEN_ASSERT(Offset >= 0 && Offset + TarnPageSize <= int64_t(FHeader.UsedEnd), "Page offset beyond the used end");
  TPageCacheFrame* F = FFrames.Find(Offset);
  if (!F) {
    // A page that does not lie wholly inside the mapped file is read through the stream instead.
    if (FMapped && Offset + TarnPageSize <= FStream->GetSize()) {
      F = new TPageCacheFrame(Offset, this, FMapped + Offset);
    } else {
      // The unique_ptr frees the new frame if ReadBuffer throws, before it is ever added to the
      // table.
      auto New = std::make_unique<TPageCacheFrame>(Offset, this);
      FStream->Seek(Offset, soBeginning);
      FStream->ReadBuffer(New->Buffer, TarnPageSize);
      F = New.release();
    }
    FFrames.Add(F);
  } else if (F->RefCount == 0) {
    ListUnlink(FUnusedHead, F, &TPageCacheFrame::UnusedLink);
    --FUnusedCount;
  }
  ++F->RefCount;
  if (!FReadOnly) {
    std::lock_guard<std::mutex> D(FDirtyLock);
    // Pinning a dirty frame moves it to the tail of the dirty list, so the writer, scanning from
    // the head, reaches pages in use last.
    if (F->Dirty) ListTouch(FDirtyHead, F, &TPageCacheFrame::DirtyLink);
  }
  return F;
}

void TPageCache::ReleaseFrame(TPageCacheFrame* Frame) {
  std::lock_guard<std::mutex> G(FCacheLock);
  LUMEN_ASSERT(Frame && Frame->RefCount > 0, "Releasing a frame that is not pinned");
  if (--Frame->RefCount > 0) return;
  // Evicts at most one frame per release. Example: with MaxFrames 10 and MinUnusedFrames 2,
  // releasing a frame while 11 are cached and 2 are unused evicts the oldest unused frame, writing
  // it first if dirty. The frame being released is appended afterwards, so it is never the one
  // evicted.
  if (FFrames.Count() > FMaxFrames && FUnusedCount >= FMinUnusedFrames && FUnusedHead) {
    TPageCacheFrame* Old = FUnusedHead;
    ListUnlink(FUnusedHead, Old, &TPageCacheFrame::UnusedLink);
    --FUnusedCount;
    if (Old->Dirty) WriteFrame(Old);
    FFrames.Remove(Old, true);
  }
  ListAppend(FUnusedHead, Frame, &TPageCacheFrame::UnusedLink);
  ++FUnusedCount;
}

void TPageCache::WriteFrame(TPageCacheFrame* Frame) {
  std::lock_guard<std::mutex> D(FDirtyLock);
  LUMEN_ASSERT(Frame->Dirty, "Writing back a clean frame");
  FStream->Seek(Frame->Offset, soBeginning);
  // If the write throws, the frame stays dirty and stays on the dirty list.
  FStream->WriteBuffer(Frame->Buffer, TarnPageSize);
  Frame->Dirty = false;
  ListUnlink(FDirtyHead, Frame, &TPageCacheFrame::DirtyLink);
}

// Takes only the dirty lock, so a change can be reported while another thread holds the cache
// lock. Clean to dirty appends the frame, dirty again moves it to the tail, and dirty to clean
// drops it.
void TPageCache::FrameChanged(TPageCacheFrame* Frame, bool Dirty) {
  LUMEN_ASSERT(!FReadOnly || !Dirty, "Changing a frame of a read-only store");
  std::lock_guard<std::mutex> D(FDirtyLock);
  if (Dirty != Frame->Dirty) {
    Frame->Dirty = Dirty;
    if (Dirty)
      ListAppend(FDirtyHead, Frame, &TPageCacheFrame::DirtyLink);
    else
      ListUnlink(FDirtyHead, Frame, &TPageCacheFrame::DirtyLink);
  } else if (Dirty) {
    ListTouch(FDirtyHead, Frame, &TPageCacheFrame::DirtyLink);
  }
}

void TPageCache::WriteOneDirtyFrame() {
  std::lock_guard<std::mutex> G(FCacheLock);
  TPageCacheFrame* Found = nullptr;
  {
    std::lock_guard<std::mutex> D(FDirtyLock);
    TPageCacheFrame* F = FDirtyHead;
    if (F) {
      // With every dirty frame pinned, this pass writes nothing.
      do {
        if (F->RefCount == 0) {
          Found = F;
          break;
        }
        F = F->DirtyLink.Next;
      } while (F != FDirtyHead);
    }
  }
  // Nobody can pin Found meanwhile: pinning needs the cache lock held here.
  if (Found) WriteFrame(Found);
}

void TPageCache::ReadGlobal(int Offset, void* Buffer, int Length) {
  std::lock_guard<std::mutex> G(FCacheLock);
  // Checked in 64 bits so that Offset plus Length cannot overflow; with a global size of 100,
  // offset 90 allows a length of 10 and throws at 11. The global data starts right after the
  // 20-byte header.
  if (Offset < 0 || Length < 0 || int64_t(Offset) + Length > int64_t(FHeader.GlobalDataSize))
    throw Exception(STarnGlobalOverrun);
  FStream->Seek(TarnFileHeaderSize + Offset, soBeginning);
  FStream->ReadBuffer(Buffer, Length);
}

void TPageCache::WriteGlobal(int Offset, const void* Buffer, int Length) {
  LUMEN_ASSERT(!FReadOnly, "Writing the global data of a read-only store");
  std::lock_guard<std::mutex> G(FCacheLock);
  if (Offset < 0 || Length < 0 || int64_t(Offset) + Length > int64_t(FHeader.GlobalDataSize))
    throw Exception(STarnGlobalOverrun);
  FStream->Seek(TarnFileHeaderSize + Offset, soBeginning);
  FStream->WriteBuffer(Buffer, Length);
}

int64_t TPageCache::ExtendUsedEnd(uint32_t Bytes) {
  LUMEN_ASSERT(!FReadOnly, "Growing a read-only store");
  std::lock_guard<std::mutex> G(FCacheLock);
  int64_t Start = FHeader.UsedEnd;
  int64_t End = Start + Bytes;
  // The limit keeps room for one more allocation step, so the allocated length, raised in whole
  // steps below, stays within 32 bits.
  if (End > int64_t(UINT32_MAX) - TarnAllocationStep) throw Exception("存储文件已满");
  // Example: used end 0x100000 and allocated length 0x100000, extended by 4096 bytes, give a used
  // end of 0x101000 and an allocated length of 0x200000.
  FHeader.UsedEnd = uint32_t(End);
  while (FHeader.AllocatedLength < FHeader.UsedEnd) FHeader.AllocatedLength += TarnAllocationStep;
  if (FStream->GetSize() < int64_t(FHeader.AllocatedLength)) FStream->SetSize(FHeader.AllocatedLength);
  return Start;
}

// ---------------------------------------------------------------------------

void TReadWriteLocker::TakeGuard() {
  int32_t Expected = 0;
  bool First = true;
  // On failure, compare_exchange_weak stores the current value in Expected, so it is reset to 0
  // for the next try; the first miss only yields, later misses sleep a millisecond.
  while (!FGuard.compare_exchange_weak(Expected, 1, std::memory_order_acquire)) {
    Expected = 0;
    if (First)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    First = false;
  }
}

void TReadWriteLocker::FreeGuard() { FGuard.store(0, std::memory_order_release); }

void TReadWriteLocker::BeginRead() {
  TakeGuard();
  bool First = true;
  // FState is 1 while a writer holds the lock and minus the reader count otherwise, so two readers
  // leave it at -2. The guard is freed while waiting so that the writer can end.
  while (FState == 1) {
    FreeGuard();
    if (First)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    First = false;
    TakeGuard();
  }
  --FState;
  FreeGuard();
}

void TReadWriteLocker::EndRead() {
  TakeGuard();
  ++FState;
  FreeGuard();
}

void TReadWriteLocker::BeginWrite() {
  TakeGuard();
  bool First = true;
  // A writer waits until FState is 0: no readers and no writer.
  while (FState != 0) {
    FreeGuard();
    if (First)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    First = false;
    TakeGuard();
  }
  FState = 1;
  FreeGuard();
}

void TReadWriteLocker::EndWrite() {
  TakeGuard();
  FState = 0;
  FreeGuard();
}
