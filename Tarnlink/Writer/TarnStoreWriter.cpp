/*
 * Writes quantity-store split files the reader can open, and builds sample entries for them. A
 * file writer creates an empty store through a page manager and hands out pages in order by
 * filling the directory and second-level tables. It packs encoded blocks into shared record pages,
 * or chains them over several pages, and builds a B+ tree bottom-up over keys sorted by ID and
 * code. The tree root goes into the table's global-data slot. EncodeReportQtyBlock writes fields
 * in the order DecodeReportQtyBlock reads them, with filler values where the reader keeps no data.
 */
#include "TarnStoreWriter.h"

#include <algorithm>
#include <cstring>

#include "TextCodec.h"

namespace {

class TBlockBuilder {
public:
  void Int(int32_t V) {
    uint8_t B[4];
    PutU32(B, uint32_t(V));
    FBytes.append(reinterpret_cast<char*>(B), 4);
  }
  void Flag(bool V) { FBytes += char(V ? 1 : 0); }
  void Double(double V) {
    char B[8];
    std::memcpy(B, &V, 8);
    FBytes.append(B, 8);
  }
  // Converted to code page 936, then prefixed with its byte count; "TJ" becomes the integer 2
  // followed by its 2 bytes.
  void Text(const std::string& UTF8) {
    std::string Bytes = UTF8ToCP936(UTF8);
    Int(int32_t(Bytes.size()));
    FBytes += Bytes;
  }
  std::string FBytes;
};

}  // namespace

std::string EncodeReportQtyBlock(const TTarnReportQtyEntry& E, const TTarnStoreVersion& Version) {
  TBlockBuilder B;
  // The same order DecodeReportQtyBlock reads, so a block decodes only with the version it was
  // written for.
  B.Int(E.ElementID);
  B.Text(E.QtyCode);
  B.Double(E.Value);
  // Filler goes into every unused integer, and the three unused flags are always true.
  for (int I = 0; I < 4; ++I) B.Int(E.Filler);
  B.Flag(true);
  B.Flag(E.IsBillQty);
  for (int I = 0; I < 6; ++I) B.Int(E.Filler);
  B.Flag(true);
  // One text fills Text1, Text2, Text3 and, when present, the tail string.
  B.Text(E.Text);
  B.Text(E.Text);
  B.Text(E.Text);
  B.Flag(true);
  B.Int(E.Filler);
  B.Int(E.HostElementID);
  B.Flag(E.IsHostElement);
  for (int I = 0; I < Version.ReportTailInts; ++I) B.Int(E.Filler);
  if (Version.ReportTailString) B.Text(E.Text);
  return B.FBytes;
}

// ---------------------------------------------------------------------------

TTarnStoreFileWriter::TTarnStoreFileWriter(const std::string& FileName, int GlobalDataSize) {
  FStream = std::make_unique<TFileStream>(FileName, fmCreate);
  // CreateNew writes an empty store into the new file.
  FManager = std::make_unique<TPageManager>(FStream.get(), TarnMinUnusedFrames, TarnMaxFrames, true, GlobalDataSize);
}

TTarnStoreFileWriter::~TTarnStoreFileWriter() { Close(); }

void TTarnStoreFileWriter::Close() {
  // The manager goes first, because its cache uses the stream.
  FManager.reset();
  FStream.reset();
}

void TTarnStoreFileWriter::PutPage(uint32_t PageID, int Offset, const void* Data, size_t Length) {
  // Pins the page, copies, marks the frame changed, and releases it when P leaves scope.
  TPinnedPage P(FManager.get(), PageID);
  std::memcpy(P.Frame()->Buffer + Offset, Data, Length);
  P.Frame()->Changed(true);
}

uint32_t TTarnStoreFileWriter::NewPage() {
  // Splits the page counter into a position: PerDirectory is 409 * 680 = 278120. Page 700 gives
  // directory 0, entry 700 / 680 % 409 = 1, slot 20. Both directories end at 556240 pages.
  const uint32_t PerDirectory = uint32_t(TarnDirectoryEntries) * TarnSecondLevelSlots;
  if (FPageCount >= TarnDirectoryCount * PerDirectory) throw Exception("存储文件已满");
  int Dir = int(FPageCount / PerDirectory);
  int Entry = int(FPageCount / TarnSecondLevelSlots % TarnDirectoryEntries);
  int Slot = int(FPageCount % TarnSecondLevelSlots);
  TPageCache* Cache = FManager->GetCache();
  // Taken exclusively because the directory and second-level tables change here.
  TWriteLockScope L(FManager->GetDirectoryLock());
  TPageCacheFrame* DirFrame = FManager->GetDirectoryFrame(Dir);
  uint8_t* EntryField = DirFrame->Buffer + TarnDirectoryEntryTable + 8 * Entry + 4;
  // An entry's first page first gets its second-level page, placed at the offset ExtendUsedEnd
  // returns, just before the data page.
  if (GetU32(EntryField) == 0) {
    int64_t Second = Cache->ExtendUsedEnd(TarnPageSize);
    PutU32(EntryField, uint32_t(Second));
    DirFrame->Changed(true);
  }
  int64_t Offset = Cache->ExtendUsedEnd(TarnPageSize);
  TPageCacheFrame* SecondFrame = Cache->GetFrame(GetU32(EntryField));
  PutU32(SecondFrame->Buffer + TarnSecondLevelTable + 4 * Slot, uint32_t(Offset));
  SecondFrame->Changed(true);
  Cache->ReleaseFrame(SecondFrame);
  ++FPageCount;
  // GetPage resolves this id through the tables just written.
  return EncodePageID(Dir, Entry, Slot);
}

TBlockAddress TTarnStoreFileWriter::WriteBlock(const std::string& Bytes) {
  // The payload minus the 2-byte length prefix.
  const size_t InPageMax = TarnPagePayloadSize - 2;
  if (Bytes.size() <= InPageMax) {
    // FRecordPage 0 means no page yet, since every real id has bit 23 set; a block that does not
    // fit starts a new page.
    if (FRecordPage == 0 || FRecordEnd + 2 + int(Bytes.size()) > TarnPageSize) {
      FRecordPage = NewPage();
      FRecordEnd = TarnPageHeaderSize;
    }
    uint8_t Len[2];
    PutU16(Len, uint16_t(Bytes.size()));
    PutPage(FRecordPage, FRecordEnd, Len, 2);
    PutPage(FRecordPage, FRecordEnd + 2, Bytes.data(), Bytes.size());
    // The address points past the length prefix, at the block's first byte.
    TBlockAddress A{FRecordPage, uint32_t(FRecordEnd + 2)};
    FRecordEnd += 2 + int(Bytes.size());
    return A;
  }
  // Rounds up: a block of 2.5 payloads takes 3 pages.
  size_t Pages = (Bytes.size() + TarnPagePayloadSize - 1) / TarnPagePayloadSize;
  std::vector<uint32_t> IDs;
  // All ids are taken first, so each page can hold the next one's id.
  for (size_t I = 0; I < Pages; ++I) IDs.push_back(NewPage());
  for (size_t I = 0; I < Pages; ++I) {
    uint8_t Next[4];
    // The last page links to 0.
    PutU32(Next, I + 1 < Pages ? IDs[I + 1] : 0);
    PutPage(IDs[I], TarnNextPageLink, Next, 4);
    size_t From = I * TarnPagePayloadSize;
    PutPage(IDs[I], TarnPageHeaderSize, Bytes.data() + From,
            std::min<size_t>(TarnPagePayloadSize, Bytes.size() - From));
  }
  // A chained block is addressed by its first page and the fixed TarnChainedBlockOffset.
  return {IDs[0], TarnChainedBlockOffset};
}

uint32_t TTarnStoreFileWriter::WriteTree(const std::vector<TTarnTreeEntry>& Entries, int LeafKeys) {
  // An empty table gets root 0.
  if (Entries.empty()) return 0;
  TTarnIDCodeKeyBPTreeNode Policy;
  const int M = Policy.GetMaxKeyCount();
  const int Values = Policy.ValuesOffset();
  // LeafKeys 0 or less means full leaves, and it is capped at M.
  int PerLeaf = LeafKeys > 0 ? std::min(LeafKeys, M) : M;
  struct TChild {
    uint32_t PageID;
    TIDCodeKey Largest;
  };
  std::vector<TChild> Level;
  std::vector<uint8_t> Node(TarnPageSize);
  auto Flush = [&](uint32_t PageID) { PutPage(PageID, 0, Node.data(), TarnPageSize); };
  // Leaves first, each linked to the next one.
  size_t LeafCount = (Entries.size() + size_t(PerLeaf) - 1) / size_t(PerLeaf);
  std::vector<uint32_t> LeafIDs;
  for (size_t I = 0; I < LeafCount; ++I) LeafIDs.push_back(NewPage());
  for (size_t L = 0; L < LeafCount; ++L) {
    std::fill(Node.begin(), Node.end(), 0);
    size_t From = L * size_t(PerLeaf), To = std::min(Entries.size(), From + size_t(PerLeaf));
    // Leaves link to the next one in key order.
    PutU32(&Node[TarnNextPageLink], L + 1 < LeafCount ? LeafIDs[L + 1] : 0);
    PutU32(&Node[TarnNodeKeyCount], uint32_t(To - From));
    PutU32(&Node[TarnNodeKind], TarnLeafKind);
    for (size_t I = From; I < To; ++I) {
      PutIDCodeKey(&Node[TarnNodeKeys + (I - From) * 8], Entries[I].Key);
      // A leaf value is the 8-byte block address the reader splits into page and offset.
      PutU32(&Node[size_t(Values) + (I - From) * 8], Entries[I].Address.PageID);
      PutU32(&Node[size_t(Values) + (I - From) * 8 + 4], Entries[I].Address.Offset);
    }
    Flush(LeafIDs[L]);
    // A parent keeps each child's largest key, which assumes Entries is sorted.
    Level.push_back({LeafIDs[L], Entries[To - 1].Key});
  }
  // Each upper level groups up to M children until one root remains; with M = 4, 10 leaves give 3
  // nodes, then 1.
  while (Level.size() > 1) {
    std::vector<TChild> Upper;
    for (size_t From = 0; From < Level.size(); From += size_t(M)) {
      size_t To = std::min(Level.size(), From + size_t(M));
      std::fill(Node.begin(), Node.end(), 0);
      PutU32(&Node[TarnNodeKeyCount], uint32_t(To - From));
      // Kind 0 marks a node that is not a leaf.
      PutU32(&Node[TarnNodeKind], 0);
      for (size_t I = From; I < To; ++I) {
        PutIDCodeKey(&Node[TarnNodeKeys + (I - From) * 8], Level[I].Largest);
        // An inner value holds only the child's page id.
        PutU32(&Node[size_t(Values) + (I - From) * 8], Level[I].PageID);
      }
      uint32_t ID = NewPage();
      Flush(ID);
      Upper.push_back({ID, Level[To - 1].Largest});
    }
    Level = std::move(Upper);
  }
  return Level[0].PageID;
}

void TTarnStoreFileWriter::SetTableSlot(int Slot, uint32_t Head, uint32_t Root) {
  uint8_t Raw[TarnSlotSize];
  // Head then root, the layout TTarnFileBaseTable's constructor reads.
  PutU32(Raw, Head);
  PutU32(Raw + 4, Root);
  FManager->WriteGlobalData(Slot * TarnSlotSize, Raw, TarnSlotSize);
}

void TTarnStoreFileWriter::WriteTable(int Slot, const std::vector<std::pair<TIDCodeKey, std::string>>& Records,
                                      int LeafKeys) {
  std::vector<TTarnTreeEntry> Entries;
  Entries.reserve(Records.size());
  // Blocks are written in input order, before sorting; stable_sort keeps duplicate keys in that
  // order.
  for (const auto& [Key, Bytes] : Records) Entries.push_back({Key, WriteBlock(Bytes)});
  std::stable_sort(Entries.begin(), Entries.end(), [](const TTarnTreeEntry& A, const TTarnTreeEntry& B) {
    return A.Key.ID != B.Key.ID ? A.Key.ID < B.Key.ID : A.Key.Code < B.Key.Code;
  });
  SetTableSlot(Slot, 0, WriteTree(Entries, LeafKeys));
}

void WriteTarnStore(const std::string& FileName, const TTarnStoreVersion& Version,
                    const TTarnSplitEntries& Files, const std::vector<int>& Missing) {
  for (int I = 0; I < TarnSplitFileCount; ++I) {
    // Skipped indexes leave no file, so the reader opens them as empty in-memory stores.
    if (std::find(Missing.begin(), Missing.end(), I) != Missing.end()) continue;
    TTarnStoreFileWriter W(TarnSplitFileName(FileName, I), Version.GlobalDataSize);
    std::vector<std::pair<TIDCodeKey, std::string>> Records;
    Records.reserve(Files[size_t(I)].size());
    for (const TTarnReportQtyEntry& E : Files[size_t(I)])
      Records.emplace_back(E.Key, EncodeReportQtyBlock(E, Version));
    W.WriteTable(TarnReportQtySlot, Records);
    W.Close();
  }
}

void WriteSharedChainSplitFile(const std::string& SplitFileName, const TTarnStoreVersion& Version, int ChainPages,
                               int EntryCount) {
  TTarnReportQtyEntry E;
  E.ElementID = 1;
  E.QtyCode = "TJ";
  // The record holds its text three or four times; long enough to be chained.
  size_t Texts = Version.ReportTailString ? 4 : 3;
  // Sized so the encoded block spans about ChainPages pages; the 200 bytes leave room for the
  // other fields, and at least 2 pages keeps the block chained.
  E.Text.assign((size_t(std::max(ChainPages, 2)) * TarnPagePayloadSize - 200) / Texts, 'x');
  TTarnStoreFileWriter W(SplitFileName, Version.GlobalDataSize);
  TBlockAddress Chain = W.WriteBlock(EncodeReportQtyBlock(E, Version));
  std::vector<TTarnTreeEntry> Entries;
  Entries.reserve(size_t(std::max(EntryCount, 0)));
  // Every entry points at the same chained block.
  for (int I = 0; I < EntryCount; ++I) Entries.push_back({{I, 0}, Chain});
  W.SetTableSlot(TarnReportQtySlot, 0, W.WriteTree(Entries));
  W.Close();
}

TTarnSplitEntries SampleReportQtyEntries(int Count, bool Chinese) {
  static const char* const Codes[] = {"TJ", "MJ", "MBMJ", "CD", "SL", "ZL", "JMMJ", "KD"};
  static const char* const ChineseCodes[] = {"体积", "面积", "模板面积", "长度"};
  TTarnSplitEntries Files;
  for (int I = 0; I < Count; ++I) {
    TTarnReportQtyEntry E;
    // Elements of a few quantities each, keyed (element, quantity number).
    int32_t Element = 100000 + I / 4;
    E.Key = {Element, I % 4};
    E.ElementID = Element;
    // Chinese codes only replace every fourth entry's code.
    E.QtyCode = Chinese && I % 4 == 3 ? ChineseCodes[(I / 4) % 4] : Codes[I % 8];
    E.Value = double(I % 1000) * 0.125 + 1;
    E.IsBillQty = I % 3 == 0;
    E.HostElementID = I % 5 == 0 ? Element - 1 : 0;
    E.IsHostElement = I % 7 == 0;
    E.Filler = I % 11;
    // Entries go round-robin over the eight files by I % 8.
    Files[size_t(I % TarnSplitFileCount)].push_back(std::move(E));
  }
  return Files;
}
