/*
 * Turns page ids into pinned cache frames for one store file, and writes the layout of a new file.
 * A page id holds a marker bit 23, a 4-bit directory, a 9-bit entry and a 10-bit slot. A lookup
 * reads the directory page's entry to find a second-level page, then that page's slot to find the
 * data page. Every offset is checked against the used end and the page grid before it is pinned.
 * The two directory frames stay pinned from construction to destruction, and global data goes
 * through its own lock.
 */
#include "PageManager.h"

#include <cstring>

bool DecodePageID(uint32_t PageID, TTarnPageAddress& Address) {
  // Bits 23..31 must equal exactly 1. For example 0x00880803 >> 23 is 1 and decodes to (1, 2, 3),
  // while 0x01800000 >> 23 is 3 and is rejected.
  if ((PageID >> 23) != 1) return false;
  Address.Directory = int((PageID >> 19) & 0xF);
  // The entry field holds 0..511 and the slot field 0..1023; GetPage checks these against the real
  // table sizes.
  Address.Entry = int((PageID >> 10) & 0x1FF);
  Address.Slot = int(PageID & 0x3FF);
  return true;
}

uint32_t EncodePageID(int Directory, int Entry, int Slot) {
  // The fields are OR'ed without masking, so each must already fit its width (directory below 16,
  // entry below 512, slot below 1024). For example (1, 2, 3) gives 0x800000 | 0x80000 | 0x800 | 3
  // = 0x880803.
  return 1u << 23 | uint32_t(Directory) << 19 | uint32_t(Entry) << 10 | uint32_t(Slot);
}

void TPageManager::InitStoreFile(TStream* Stream, int GlobalDataSize) {
  // A new file uses only the header, the global data and the two directory pages.
  uint32_t UsedEnd = uint32_t(TarnFileHeaderSize + GlobalDataSize + 2 * TarnPageSize);
  // Rounds up to a whole number of allocation steps, and is never less than one step.
  uint32_t Allocated = TarnAllocationStep;
  while (Allocated < UsedEnd) Allocated += TarnAllocationStep;
  std::string Bytes(UsedEnd, '\0');
  auto* P = reinterpret_cast<uint8_t*>(Bytes.data());
  // The header holds the magic in bytes 0..7, then global size, used end and allocated size at 8,
  // 12 and 16.
  std::memcpy(P, TarnStoreMagic, 8);
  PutU32(P + 8, uint32_t(GlobalDataSize));
  PutU32(P + 12, UsedEnd);
  PutU32(P + 16, Allocated);
  for (int D = 0; D < TarnDirectoryCount; ++D) {
    uint8_t* Dir = P + TarnFileHeaderSize + GlobalDataSize + D * TarnPageSize;
    // Each directory gets 0, 1, 2, ... as 16-bit values from byte 4; the last one (408) ends at
    // byte 821, before the entry table at 824, which stays zero, so every entry starts with no
    // second-level page.
    for (int I = 0; I < TarnDirectoryEntries; ++I) PutU16(Dir + 4 + 2 * I, uint16_t(I));
  }
  // Writes from offset 0 wherever the stream stood.
  Stream->Seek(0, soBeginning);
  Stream->WriteString(Bytes);
}

TPageManager::TPageManager(TStream* Stream, int MinUnusedFrames, int MaxFrames, bool CreateNew, int GlobalDataSize,
                           bool ReadOnly)
    : FGlobalDataSize(GlobalDataSize) {
  // The file must be written before the cache is built, because the cache reports the global size
  // and used end checked below.
  if (CreateNew) InitStoreFile(Stream, GlobalDataSize);
  FCache = std::make_unique<TPageCache>(Stream, MinUnusedFrames, MaxFrames, ReadOnly);
  try {
    if (FCache->GetGlobalDataSize() != uint32_t(GlobalDataSize)) throw Exception(STarnGlobalSizeError);
    // Everything below is read through the used end; it must lie in the file
    // and leave room for the two directory pages.
    int64_t Size = Stream->GetSize();
    uint32_t UsedEnd = FCache->GetUsedEnd();
    if (int64_t(UsedEnd) < GetFirstPageOffset() || int64_t(UsedEnd) > Size)
      throw Exception(
          Format("存储文件已损坏: 已用长度 %u 与文件长度 %lld 不符", UsedEnd, static_cast<long long>(Size)));
    // These frames stay pinned until the destructor, so every lookup can read the directories
    // without pinning them.
    for (int D = 0; D < TarnDirectoryCount; ++D)
      FDirectories[D] = FCache->GetFrame(TarnFileHeaderSize + GlobalDataSize + D * TarnPageSize);
  } catch (...) {
    // A constructor that throws gets no destructor call, so frames pinned so far are released
    // here; the zero-initialised array marks the ones not reached.
    for (TPageCacheFrame*& F : FDirectories)
      if (F) FCache->ReleaseFrame(F);
    FCache->Abandon();
    throw;
  }
}

TPageManager::~TPageManager() {
  // Runs before FCache is destroyed, since members die after the destructor body.
  for (TPageCacheFrame*& F : FDirectories)
    if (F) FCache->ReleaseFrame(F);
}

uint32_t TPageManager::GetPageLimit() const {
  // Counts whole pages between the first page offset and the used end, second-level pages
  // included; zero or negative room gives 0.
  int64_t Room = int64_t(FCache->GetUsedEnd()) - GetFirstPageOffset();
  return Room > 0 ? uint32_t(Room / TarnPageSize) : 0;
}

TPageCacheFrame* TPageManager::PinStoredOffset(uint32_t Offset, uint32_t PageID) {
  // Works in 64 bits so an offset near 4 GiB plus a page size cannot wrap.
  if (int64_t(Offset) < GetFirstPageOffset() || int64_t(Offset) + TarnPageSize > int64_t(FCache->GetUsedEnd()))
    throw Exception(Format("存储文件已损坏: 页 %08X 的文件偏移 %u 越界", PageID, Offset));
  // Pages are laid out one after another behind the directories: an offset
  // between two would read the halves of two pages as one.
  if ((int64_t(Offset) - GetFirstPageOffset()) % TarnPageSize != 0)
    throw Exception(Format("存储文件已损坏: 页 %08X 的文件偏移 %u 不在页边界上", PageID, Offset));
  // The caller releases the returned frame.
  return FCache->GetFrame(Offset);
}

TPageCacheFrame* TPageManager::GetPage(uint32_t PageID) {
  TTarnPageAddress A;
  // Ids come from the file: a malformed one is damage, not a programming error.
  if (!DecodePageID(PageID, A)) throw Exception(Format("存储文件已损坏: 无效的页号 %08X", PageID));
  // The decoded field can reach 15, 511 or 1023, above the 2, 409 and 680 the tables hold; such an
  // id names a page that does not exist.
  if (A.Directory >= TarnDirectoryCount || A.Entry >= TarnDirectoryEntries || A.Slot >= TarnSecondLevelSlots)
    throw Exception(STarnPageMissing);
  uint32_t DataOffset = 0;
  {
    // The shared lock keeps a writer's NewPage, which takes this lock exclusively, from changing
    // the tables mid-lookup.
    TReadLockScope L(FDirectoryLock);
    // Each entry is 8 bytes, and its second word is the second-level page's file offset; 0 means
    // the entry has none.
    uint32_t Second = GetU32(FDirectories[A.Directory]->Buffer + TarnDirectoryEntryTable + 8 * A.Entry + 4);
    if (Second != 0) {
      TPageCacheFrame* F = PinStoredOffset(Second, PageID);
      // One 4-byte data page offset per slot; 0 means an empty slot.
      DataOffset = GetU32(F->Buffer + TarnSecondLevelTable + 4 * A.Slot);
      // Only the data page stays pinned; the second-level frame goes back at once.
      FCache->ReleaseFrame(F);
    }
  }
  if (DataOffset == 0) throw Exception(STarnPageMissing);
  return PinStoredOffset(DataOffset, PageID);
}

void TPageManager::ReleasePage(TPageCacheFrame* Frame) { FCache->ReleaseFrame(Frame); }

void TPageManager::ReadGlobalData(int Offset, void* Buffer, int Length) {
  TReadLockScope L(FGlobalDataLock);
  FCache->ReadGlobal(Offset, Buffer, Length);
}

void TPageManager::WriteGlobalData(int Offset, const void* Buffer, int Length) {
  TWriteLockScope L(FGlobalDataLock);
  FCache->WriteGlobal(Offset, Buffer, Length);
}
