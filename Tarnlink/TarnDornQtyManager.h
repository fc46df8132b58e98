// The eight split files of a quantity store, their tables, and the report
// quantities read from them. One code for both store versions; each reader
// library is built with its version's settings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BPTree.h"
#include "BlockManager.h"
#include "MappedFileStream.h"
#include "PageManager.h"

constexpr int TarnSplitFileCount = 8;
constexpr int TarnSlotSize = 8;
constexpr int TarnReportQtySlot = 10;
constexpr int TarnMinUnusedFrames = 8;
constexpr int TarnMaxFrames = 1024;

struct TTarnStoreVersion {
  int Version;
  int GlobalDataSize;
  int TableCount;
  // Checks the global data size of each existing split file before the page
  // manager opens it.
  bool CheckHeader;
  // What follows the host-element flag in a report block: that many integers,
  // then a string when set.
  int ReportTailInts;
  bool ReportTailString;
};

extern const TTarnStoreVersion TarnStoreVersion71999;
extern const TTarnStoreVersion TarnStoreVersion52031;

// "%s%s_%2d%s" of folder, bare name, number and extension.
std::string TarnSplitFileName(const std::string& FileName, int Index);

struct TTarnEntReportQtyRecord {
  int32_t ElementID = 0;
  std::string QtyCode;  // UTF-8
  double Value = 0;
  int32_t Ints1[4] = {};
  bool Flag1 = false;
  bool IsBillQty = false;
  int32_t Ints2[6] = {};
  bool Flag2 = false;
  // Strings that nothing reads further keep their stored code page 936 bytes:
  // converting them would only cost time and could fail on text never shown.
  std::string Text1, Text2, Text3;
  bool Flag3 = false;
  int32_t Int3 = 0;
  int32_t HostElementID = 0;
  bool IsHostElement = false;
  int32_t TailInts[5] = {};
  std::string TailText;
};

// Decodes one report block; Version decides its tail.
void DecodeReportQtyBlock(const uint8_t* Data, size_t Length, const TTarnStoreVersion& Version,
                          TTarnEntReportQtyRecord& Record);

// Receives one decoded record; the record is reused for the next one.
using TTarnReportQtyVisitor = std::function<void(const TTarnEntReportQtyRecord&)>;

class TTarnFileBaseTable {
public:
  TTarnFileBaseTable(TPageManager* PageManager, int SlotOffset, TReadWriteLocker* Locker);
  virtual ~TTarnFileBaseTable() = default;
  int GetSlotOffset() const { return FSlotOffset; }
  TBPTree* GetTree() const { return FTree.get(); }
  TBlockManager* GetBlockManager() const { return FBlockManager.get(); }

protected:
  TPageManager* FPageManager;
  int FSlotOffset;
  std::unique_ptr<TBlockManager> FBlockManager;
  std::unique_ptr<TBPTree> FTree;
  TReadWriteLocker* FLocker;
};

class TTarnReportQtyTable : public TTarnFileBaseTable { using TTarnFileBaseTable::TTarnFileBaseTable; };
class TTarnInternalQtyTable : public TTarnFileBaseTable { using TTarnFileBaseTable::TTarnFileBaseTable; };
class TTarnDornQtyTable : public TTarnFileBaseTable { using TTarnFileBaseTable::TTarnFileBaseTable; };
class TTarnEntSumQtyTable : public TTarnFileBaseTable { using TTarnFileBaseTable::TTarnFileBaseTable; };
class TTarnEntBQWorkSumQtyTable : public TTarnFileBaseTable { using TTarnFileBaseTable::TTarnFileBaseTable; };
class TTarnEntNormWorkSumQtyTable : public TTarnFileBaseTable { using TTarnFileBaseTable::TTarnFileBaseTable; };
class TTarnEntIndexQtyTable : public TTarnFileBaseTable { using TTarnFileBaseTable::TTarnFileBaseTable; };
class TTarnDornPosInfoTable : public TTarnFileBaseTable { using TTarnFileBaseTable::TTarnFileBaseTable; };
class TTarnBQWorkQtyTable : public TTarnFileBaseTable { using TTarnFileBaseTable::TTarnFileBaseTable; };
class TTarnNormWorkQtyTable : public TTarnFileBaseTable { using TTarnFileBaseTable::TTarnFileBaseTable; };
class TTarnRoomAttachTable : public TTarnFileBaseTable { using TTarnFileBaseTable::TTarnFileBaseTable; };

class TTarnEntReportQtyTable : public TTarnFileBaseTable {
public:
  TTarnEntReportQtyTable(TPageManager* PageManager, int SlotOffset, TReadWriteLocker* Locker,
                         const TTarnStoreVersion& Version)
      : TTarnFileBaseTable(PageManager, SlotOffset, Locker), FVersion(Version) {}
  // Appends every entry in key order.
  void ReadAllRecords(std::vector<TTarnEntReportQtyRecord>& Records);
  // Hands every entry in key order to Visit, one decoded record at a time.
  void ReadAllRecords(const TTarnReportQtyVisitor& Visit);
  // The two halves of a read: every entry's key and block address, in key
  // order, then the records of those entries. The caller holds the locker.
  std::unique_ptr<TIndexInfoList> SearchAll();
  void ReadRecords(const TIndexInfoList& List, const TTarnReportQtyVisitor& Visit);
  TReadWriteLocker& GetLocker() { return *FLocker; }

private:
  const TTarnStoreVersion& FVersion;
};

class TTarnDornQtyManager {
public:
  explicit TTarnDornQtyManager(const TTarnStoreVersion& Version);
  ~TTarnDornQtyManager();
  TTarnDornQtyManager(const TTarnDornQtyManager&) = delete;
  TTarnDornQtyManager& operator=(const TTarnDornQtyManager&) = delete;

  // Opens the split files for reading only; a missing one is read as a new
  // empty store held in memory, and nothing is created on disk.
  void Open(const std::string& FileName);
  void Close();
  // Every report entry of split files 0..7, in file order, each in key order.
  void ReadAllReportQtyRecords(std::vector<TTarnEntReportQtyRecord>& Records);
  // The same records in the same order, without holding them all at once.
  // Prepare, when given, learns their number before the first one comes.
  void ReadAllReportQtyRecords(const TTarnReportQtyVisitor& Visit,
                               const std::function<void(size_t Count)>& Prepare = {});
  int GetGlobalDataSize() const { return FVersion.GlobalDataSize; }
  const std::vector<std::string>& GetFileNames() const { return FFileNames; }

private:
  void CheckHeader(TStream* Stream);

  const TTarnStoreVersion& FVersion;
  std::vector<std::string> FFileNames;
  std::vector<std::unique_ptr<TStream>> FStreams;
  std::vector<std::unique_ptr<TPageManager>> FPageManagers;
  // Tables by slot, each in file order.
  std::vector<std::vector<std::unique_ptr<TTarnFileBaseTable>>> FTables;
  TReadWriteLocker FLocker;
};
