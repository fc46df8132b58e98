/*
 * Opens the eight split files of a quantity store read-only, builds each slot's table on every
 * file, and decodes report-quantity blocks. Open gives each split file a page manager, with an
 * empty in-memory store for a missing one. Each of the version's TableCount slots reads its
 * block-manager head and tree root from that file's global data. A report read searches every key
 * of each file's tree, then reads and decodes each entry's block through a bounds-checked reader.
 * Close drops the tables, page managers and streams in that order, each depending on the next.
 */
#include "TarnDornQtyManager.h"

#include <climits>
#include <cstring>
#include <filesystem>

#include "LumenFileUtils.h"
#include "PathUtils.h"
#include "TextCodec.h"

// Fields follow TTarnStoreVersion in order. Each slot is 8 bytes, so 16 tables fill 128 bytes of
// global data and 15 fill 120.
const TTarnStoreVersion TarnStoreVersion71999 = {71999, 128, 16, true, 5, true};
const TTarnStoreVersion TarnStoreVersion52031 = {52031, 120, 15, false, 3, false};

std::string TarnSplitFileName(const std::string& FileName, int Index) {
  // "%2d" pads a one-digit index with a space, so index 3 becomes "_ 3".
  return Format("%s%s_%2d%s", ExtractFilePath(FileName).c_str(), ExtractFileNameNoExt(FileName).c_str(), Index,
                ExtractFileExt(FileName).c_str());
}

namespace {

// Reads the fields of a block in order; every field must lie inside it.
class TBlockReader {
public:
  TBlockReader(const uint8_t* Data, size_t Length) : FData(Data), FLength(Length) {}
  const uint8_t* Take(size_t Count) {
    // Compared as FLength - FPos, which cannot wrap because FPos never passes FLength, so a huge
    // length read from a corrupt block cannot overflow FPos + Count.
    if (Count > FLength - FPos)
      throw Exception(Format("存储文件已损坏: 报表工程量记录在字节 %zu 处截断", FPos));
    const uint8_t* P = FData + FPos;
    FPos += Count;
    return P;
  }
  int32_t Int() { return int32_t(GetU32(Take(4))); }
  bool Flag() { return *Take(1) != 0; }
  double Double() {
    double D;
    // Copied rather than cast, since the bytes need not be aligned for a double.
    std::memcpy(&D, Take(8), 8);
    return D;
  }
  std::string_view Bytes() {
    // A 4-byte byte count, then that many bytes; the view points into Data and is only valid while
    // Data lives.
    uint32_t N = GetU32(Take(4));
    return {reinterpret_cast<const char*>(Take(N)), N};
  }

private:
  const uint8_t* FData;
  size_t FLength;
  size_t FPos = 0;
};

}  // namespace

void DecodeReportQtyBlock(const uint8_t* Data, size_t Length, const TTarnStoreVersion& Version,
                          TTarnEntReportQtyRecord& R) {
  TBlockReader B(Data, Length);
  // The field order must match EncodeReportQtyBlock exactly.
  R.ElementID = B.Int();
  std::string_view Code = B.Bytes();
  try {
    // Only the quantity code is converted from code page 936; a bad sequence is reported with the
    // codec's byte offset.
    R.QtyCode = CP936ToUTF8(Code);
  } catch (const ECodecError& E) {
    throw Exception(Format("存储文件已损坏: 构件 %d 的工程量代码不是有效的文本 (字节 %zu)", R.ElementID, E.Offset()));
  }
  R.Value = B.Double();
  for (int32_t& I : R.Ints1) I = B.Int();
  R.Flag1 = B.Flag();
  R.IsBillQty = B.Flag();
  for (int32_t& I : R.Ints2) I = B.Int();
  R.Flag2 = B.Flag();
  R.Text1 = B.Bytes();
  R.Text2 = B.Bytes();
  R.Text3 = B.Bytes();
  R.Flag3 = B.Flag();
  R.Int3 = B.Int();
  R.HostElementID = B.Int();
  R.IsHostElement = B.Flag();
  // Record is reused across a table's entries. Entries past ReportTailInts are never written, so
  // they keep their initial zero, as TailInts[3] and [4] do for the 52031 version.
  for (int I = 0; I < Version.ReportTailInts; ++I) R.TailInts[I] = B.Int();
  if (Version.ReportTailString)
    R.TailText = B.Bytes();
  else
    R.TailText.clear();
}

// ---------------------------------------------------------------------------

TTarnFileBaseTable::TTarnFileBaseTable(TPageManager* PageManager, int SlotOffset, TReadWriteLocker* Locker)
    : FPageManager(PageManager), FSlotOffset(SlotOffset), FLocker(Locker) {
  LUMEN_ASSERT(Locker != nullptr, "Table without locker");
  uint8_t Slot[TarnSlotSize];
  // The slot's first word is the block manager's head and the second is the tree root page.
  FPageManager->ReadGlobalData(SlotOffset, Slot, TarnSlotSize);
  FBlockManager = std::make_unique<TBlockManager>(FPageManager, GetU32(Slot));
  FTree = std::make_unique<TBPTree>(FPageManager, std::make_unique<TTarnIDCodeKeyBPTreeNode>(), GetU32(Slot + 4));
  FTree->SetFlag(1);
}

std::unique_ptr<TIndexInfoList> TTarnEntReportQtyTable::SearchAll() {
  uint8_t Low[8], High[8];
  // The lowest and highest possible (ID, Code) pairs, so the search covers every key.
  PutIDCodeKey(Low, {INT32_MIN, INT32_MIN});
  PutIDCodeKey(High, {INT32_MAX, INT32_MAX});
  return FTree->Search(Low, High, true, true);
}

void TTarnEntReportQtyTable::ReadRecords(const TIndexInfoList& List, const TTarnReportQtyVisitor& Visit) {
  std::vector<uint8_t> Block;
  TTarnEntReportQtyRecord Record;
  // Called once per list, before its first block is read.
  FBlockManager->ResetReadBudget();
  for (int K = 0; K < List.Count(); ++K) {
    const uint8_t* V = List.GetValue(K);
    // Each tree value is 8 bytes, a page id and an offset, the block address the writer stored.
    int N = FBlockManager->ReadBlock({GetU32(V), GetU32(V + 4)}, Block);
    // Block is reused, so only the N bytes of this read are decoded.
    DecodeReportQtyBlock(Block.data(), size_t(N), FVersion, Record);
    // The same Record object goes to every call; a visitor that keeps data must copy it.
    Visit(Record);
  }
}

void TTarnEntReportQtyTable::ReadAllRecords(const TTarnReportQtyVisitor& Visit) {
  // One shared lock covers both the search and the reads, so the tree cannot change between them.
  TReadLockScope L(*FLocker);
  ReadRecords(*SearchAll(), Visit);
}

void TTarnEntReportQtyTable::ReadAllRecords(std::vector<TTarnEntReportQtyRecord>& Records) {
  // Each record is copied into Records, since the visitor's record is reused.
  ReadAllRecords([&](const TTarnEntReportQtyRecord& R) { Records.push_back(R); });
}

// ---------------------------------------------------------------------------

TTarnDornQtyManager::TTarnDornQtyManager(const TTarnStoreVersion& Version) : FVersion(Version) {}

TTarnDornQtyManager::~TTarnDornQtyManager() { Close(); }

void TTarnDornQtyManager::Close() {
  // Tables first, since their trees and block managers hold the page managers, which hold the
  // streams.
  FTables.clear();
  FFileNames.clear();
  FPageManagers.clear();
  FStreams.clear();
}

void TTarnDornQtyManager::CheckHeader(TStream* Stream) {
  // A file too short for a header is left to the page cache, which calls it
  // what it is: no store at all.
  int64_t Pos = Stream->GetPosition();
  uint8_t Raw[TarnFileHeaderSize];
  Stream->Seek(0, soBeginning);
  int64_t Got = Stream->Read(Raw, TarnFileHeaderSize);
  Stream->Seek(Pos, soBeginning);
  // Offset 8 holds the global data size that InitStoreFile writes.
  if (Got == TarnFileHeaderSize && GetU32(Raw + 8) != uint32_t(FVersion.GlobalDataSize))
    throw Exception(STarnGlobalSizeError);
}

template <class T>
static std::unique_ptr<TTarnFileBaseTable> MakeTable(TPageManager* M, int Offset, TReadWriteLocker* L) {
  return std::make_unique<T>(M, Offset, L);
}

void TTarnDornQtyManager::Open(const std::string& FileName) {
  using TMaker = std::unique_ptr<TTarnFileBaseTable> (*)(TPageManager*, int, TReadWriteLocker*);
  // Indexed by slot. Entry 10 is TarnReportQtySlot, which Open builds itself with the version, so
  // that null is never called. A 15-table version never reaches entry 15.
  static const TMaker Makers[] = {
      MakeTable<TTarnReportQtyTable>,         MakeTable<TTarnInternalQtyTable>,
      MakeTable<TTarnReportQtyTable>,         MakeTable<TTarnInternalQtyTable>,
      MakeTable<TTarnDornQtyTable>,           MakeTable<TTarnDornQtyTable>,
      MakeTable<TTarnEntSumQtyTable>,         MakeTable<TTarnEntSumQtyTable>,
      MakeTable<TTarnEntBQWorkSumQtyTable>,   MakeTable<TTarnEntNormWorkSumQtyTable>,
      nullptr,                                MakeTable<TTarnEntIndexQtyTable>,
      MakeTable<TTarnDornPosInfoTable>,       MakeTable<TTarnBQWorkQtyTable>,
      MakeTable<TTarnNormWorkQtyTable>,       MakeTable<TTarnRoomAttachTable>,
  };
  // Sixteen entries cover the larger TableCount.
  static_assert(sizeof(Makers) / sizeof(Makers[0]) == 16);
  // Opening again first drops any files already open.
  Close();
  // One list per slot; each gets one table per split file, so FTables[T][I] belongs to file I.
  FTables.resize(size_t(FVersion.TableCount));
  for (int I = 0; I < TarnSplitFileCount; ++I) {
    std::string Name = TarnSplitFileName(FileName, I);
    FFileNames.push_back(Name);
    std::unique_ptr<TStream> Stream;
    std::unique_ptr<TPageManager> Manager;
    // Only a name that holds nothing reads as a missing split file: a folder
    // or a broken link in its place is no store to skip silently.
    std::error_code Ec;
    bool Present = std::filesystem::exists(std::filesystem::symlink_status(Name, Ec));
    // Errors land in Ec instead of throwing; a dangling link passes the symlink check but fails
    // here.
    if (Present && !std::filesystem::is_regular_file(std::filesystem::status(Name, Ec)))
      throw Exception(Format("存储文件 %s 不是可读的文件", Name.c_str()));
    if (Present) {
      Stream = std::make_unique<TMappedFileStream>(Name);
      // Runs before the page manager opens the file; a version without the check relies on the
      // page manager's own size comparison.
      if (FVersion.CheckHeader) CheckHeader(Stream.get());
      Manager = std::make_unique<TPageManager>(Stream.get(), TarnMinUnusedFrames, TarnMaxFrames, false,
                                               FVersion.GlobalDataSize, true);
    } else {
      // Held in memory only, and never written back: nothing reads it again.
      Stream = std::make_unique<TMemoryStream>();
      // CreateNew writes a zeroed store into memory, so every slot reads head 0 and root 0.
      Manager = std::make_unique<TPageManager>(Stream.get(), TarnMinUnusedFrames, TarnMaxFrames, true,
                                               FVersion.GlobalDataSize, true);
    }
    for (int T = 0; T < FVersion.TableCount; ++T) {
      int Offset = TarnSlotSize * T;
      // Only the report slot needs the version, to decode its blocks' tail.
      if (T == TarnReportQtySlot)
        FTables[size_t(T)].push_back(
            std::make_unique<TTarnEntReportQtyTable>(Manager.get(), Offset, &FLocker, FVersion));
      else
        FTables[size_t(T)].push_back(Makers[T](Manager.get(), Offset, &FLocker));
    }
    // Moved in only once all tables are built. On a throw, Manager, declared after Stream, is
    // destroyed first.
    FStreams.push_back(std::move(Stream));
    FPageManagers.push_back(std::move(Manager));
  }
}

void TTarnDornQtyManager::ReadAllReportQtyRecords(const TTarnReportQtyVisitor& Visit,
                                                  const std::function<void(size_t Count)>& Prepare) {
  if (!Prepare) {
    // Without Prepare, each table takes the lock itself, once per file.
    for (auto& Table : FTables[TarnReportQtySlot])
      static_cast<TTarnEntReportQtyTable*>(Table.get())->ReadAllRecords(Visit);
    return;
  }
  // Every file's entries first, so that the count is known before any record
  // is decoded.
  TReadLockScope L(FLocker);
  // All lists are gathered under one lock, so the total is exact when Prepare runs.
  std::vector<std::unique_ptr<TIndexInfoList>> Lists;
  size_t Count = 0;
  for (auto& Table : FTables[TarnReportQtySlot]) {
    Lists.push_back(static_cast<TTarnEntReportQtyTable*>(Table.get())->SearchAll());
    Count += size_t(Lists.back()->Count());
  }
  // Called once with the sum; for example, files with 10, 0 and 5 entries give 15.
  Prepare(Count);
  for (size_t I = 0; I < Lists.size(); ++I) {
    static_cast<TTarnEntReportQtyTable*>(FTables[TarnReportQtySlot][I].get())->ReadRecords(*Lists[I], Visit);
    // Each list is freed once its file has been read.
    Lists[I].reset();
  }
}

void TTarnDornQtyManager::ReadAllReportQtyRecords(std::vector<TTarnEntReportQtyRecord>& Records) {
  // No Prepare is passed, so each file is locked on its own.
  ReadAllReportQtyRecords([&](const TTarnEntReportQtyRecord& R) { Records.push_back(R); });
}
