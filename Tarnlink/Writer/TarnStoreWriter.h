// Writes quantity stores: the fixtures of the tests, the sample stores of the
// tool and the benchmark's store. It works on the same page cache as the
// readers, so its pages go out through the cache's disk writer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BPTree.h"
#include "BlockManager.h"
#include "TarnDornQtyManager.h"

// One report quantity as the writer takes it. Key is the entry's tree key;
// the strings are UTF-8 and are stored as code page 936.
struct TTarnReportQtyEntry {
  TIDCodeKey Key{};
  int32_t ElementID = 0;
  std::string QtyCode;
  double Value = 0;
  bool IsBillQty = false;
  int32_t HostElementID = 0;
  bool IsHostElement = false;
  // Fields the readers pass over; filled so that a misplaced field shows.
  int32_t Filler = 0;
  std::string Text;
};

std::string EncodeReportQtyBlock(const TTarnReportQtyEntry& Entry, const TTarnStoreVersion& Version);

struct TTarnTreeEntry {
  TIDCodeKey Key;
  TBlockAddress Address;
};

// One split file, created new (an existing file is replaced).
class TTarnStoreFileWriter {
public:
  TTarnStoreFileWriter(const std::string& FileName, int GlobalDataSize);
  ~TTarnStoreFileWriter();
  TTarnStoreFileWriter(const TTarnStoreFileWriter&) = delete;
  TTarnStoreFileWriter& operator=(const TTarnStoreFileWriter&) = delete;

  // A fresh page with a zero buffer, entered in the directory.
  uint32_t NewPage();
  // Records that fit a page share pages, each with its u16 length before it;
  // longer ones are chained over whole pages.
  TBlockAddress WriteBlock(const std::string& Bytes);
  // Builds a tree over entries sorted by key, leaves filled with up to
  // LeafKeys keys (0: as many as fit); each inner key is the largest key of
  // its child's subtree. Returns the root page id (0 for no entries).
  uint32_t WriteTree(const std::vector<TTarnTreeEntry>& Entries, int LeafKeys = 0);
  void SetTableSlot(int Slot, uint32_t Head, uint32_t Root);
  // Writes a whole table: blocks in entry order, then the tree. Entries need
  // not be sorted.
  void WriteTable(int Slot, const std::vector<std::pair<TIDCodeKey, std::string>>& Records, int LeafKeys = 0);
  // Writes everything back and closes the file.
  void Close();

private:
  // Writes into a page and reports the change to the cache.
  void PutPage(uint32_t PageID, int Offset, const void* Data, size_t Length);

  std::unique_ptr<TFileStream> FStream;
  std::unique_ptr<TPageManager> FManager;
  uint32_t FPageCount = 0;
  uint32_t FRecordPage = 0;
  int FRecordEnd = TarnPageSize;
};

using TTarnSplitEntries = std::array<std::vector<TTarnReportQtyEntry>, TarnSplitFileCount>;

// Count made-up report entries for demos and benchmarks, dealt round the
// split files; the same Count gives the same entries. Codes are ASCII unless
// Chinese is set, which makes every fourth code Chinese.
TTarnSplitEntries SampleReportQtyEntries(int Count, bool Chinese = false);

// Writes a whole store: the report entries of each split file into its
// report table. Split files listed in Missing are not written at all.
void WriteTarnStore(const std::string& FileName, const TTarnStoreVersion& Version,
                    const TTarnSplitEntries& Files, const std::vector<int>& Missing = {});

// A hostile split file: one report record chained over about ChainPages
// pages, and a report tree of EntryCount entries that all point at it. Each
// entry alone is sound; together they ask EntryCount times for the chain.
void WriteSharedChainSplitFile(const std::string& SplitFileName, const TTarnStoreVersion& Version, int ChainPages,
                               int EntryCount);
