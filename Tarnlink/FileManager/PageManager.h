// One split file of a quantity store: its header, global data and two-level
// page directory, turning page ids into pinned page frames.
#pragma once

#include <cstdint>
#include <memory>

#include "PageCache.h"

constexpr int TarnDirectoryCount = 2;
constexpr int TarnDirectoryEntries = 409;
constexpr int TarnSecondLevelSlots = 680;
constexpr int TarnDirectoryEntryTable = 824;   // in a directory page
constexpr int TarnSecondLevelTable = 1376;     // in a second-level page
constexpr int TarnNextPageLink = 12;           // in every data page

struct TTarnPageAddress {
  int Directory;
  int Entry;
  int Slot;
};

// Splits a page id; false when the id is no page id at all (bits 23..31 are
// not exactly bit 23).
bool DecodePageID(uint32_t PageID, TTarnPageAddress& Address);
uint32_t EncodePageID(int Directory, int Entry, int Slot);

class TPageManager {
public:
  // ReadOnly: the stream was opened for reading and is never written, not
  // even on close.
  TPageManager(TStream* Stream, int MinUnusedFrames, int MaxFrames, bool CreateNew, int GlobalDataSize,
               bool ReadOnly = false);
  ~TPageManager();
  TPageManager(const TPageManager&) = delete;
  TPageManager& operator=(const TPageManager&) = delete;

  // Every frame obtained goes back through ReleasePage.
  TPageCacheFrame* GetPage(uint32_t PageID);
  void ReleasePage(TPageCacheFrame* Frame);
  void ReadGlobalData(int Offset, void* Buffer, int Length);
  void WriteGlobalData(int Offset, const void* Buffer, int Length);

  TPageCache* GetCache() const { return FCache.get(); }
  TPageCacheFrame* GetDirectoryFrame(int Index) const { return FDirectories[Index]; }
  TReadWriteLocker& GetDirectoryLock() { return FDirectoryLock; }
  int GetGlobalDataSize() const { return FGlobalDataSize; }
  // First file offset where pages other than the directories may lie.
  int64_t GetFirstPageOffset() const { return TarnFileHeaderSize + FGlobalDataSize + 2 * TarnPageSize; }
  // How many pages the file can hold below its used end: the bound of every
  // chain and walk over its pages.
  uint32_t GetPageLimit() const;

  // Writes a new empty store into Stream from offset 0.
  static void InitStoreFile(TStream* Stream, int GlobalDataSize);

private:
  // Pins the page at an offset read from the file, after checking it.
  TPageCacheFrame* PinStoredOffset(uint32_t Offset, uint32_t PageID);

  std::unique_ptr<TPageCache> FCache;
  TReadWriteLocker FDirectoryLock;
  TReadWriteLocker FGlobalDataLock;
  TPageCacheFrame* FDirectories[TarnDirectoryCount] = {};
  int FGlobalDataSize;
};

// Pins a page for one scope.
class TPinnedPage {
public:
  TPinnedPage(TPageManager* Manager, uint32_t PageID) : FManager(Manager), FFrame(Manager->GetPage(PageID)) {}
  ~TPinnedPage() { FManager->ReleasePage(FFrame); }
  TPinnedPage(const TPinnedPage&) = delete;
  TPinnedPage& operator=(const TPinnedPage&) = delete;
  TPageCacheFrame* Frame() const { return FFrame; }
  const uint8_t* Data() const { return FFrame->Buffer; }

private:
  TPageManager* FManager;
  TPageCacheFrame* FFrame;
};
