/*
 * Reads a table's blocks through the page manager, either as one record inside a page or as a
 * chain of whole pages. Every byte read counts against a budget equal to the payload of all the
 * file's pages, which is set on the first read or by ResetReadBudget.
 */
#include "BlockManager.h"

#include <cstring>

void TUnusedTree::Clear() {
  // Depth-first, right before left, without recursion: a long tree must not
  // exhaust the stack.
  std::vector<TNode*> Stack;
  if (FRoot) Stack.push_back(FRoot);
  while (!Stack.empty()) {
    TNode* N = Stack.back();
    Stack.pop_back();
    if (N->Left) Stack.push_back(N->Left);
    if (N->Right) Stack.push_back(N->Right);
    delete N;
  }
  FRoot = nullptr;
}

void TBlockManager::ResetReadBudget() {
  FBudget = uint64_t(FPageManager->GetPageLimit()) * TarnPagePayloadSize;
  FBudgetSet = true;
}

void TBlockManager::Charge(uint64_t Bytes) {
  if (!FBudgetSet) ResetReadBudget();
  // Example: a file of 10 pages allows 10 * 4080 = 40800 bytes per pass, so reading one six-page
  // chain twice fails on the eleventh page charged.
  if (Bytes > FBudget)
    throw Exception(Format("存储文件已损坏: 读出的块多于文件所含的 %u 页", FPageManager->GetPageLimit()));
  FBudget -= Bytes;
}

int TBlockManager::ReadBlock(const TBlockAddress& Address, std::vector<uint8_t>& Buffer) {
  Buffer.clear();
  if (Address.PageID == 0) return 0;
  if (Address.Offset == TarnChainedBlockOffset) {
    // A chain longer than the file has pages runs in a circle.
    uint32_t Limit = FPageManager->GetPageLimit();
    uint32_t PageID = Address.PageID;
    uint32_t Pages = 0;
    while (PageID != 0) {
      if (++Pages > Limit)
        throw Exception(Format("存储文件已损坏: 块链 %08X 过长或成环", Address.PageID));
      Charge(TarnPagePayloadSize);
      TPinnedPage P(FPageManager, PageID);
      PageID = GetU32(P.Data() + TarnNextPageLink);
      // Each chained page adds its whole 4080-byte payload, so a chained block's length is always
      // a multiple of 4080.
      Buffer.insert(Buffer.end(), P.Data() + TarnPageHeaderSize, P.Data() + TarnPageSize);
    }
    return int(Buffer.size());
  }
  // The u16 length sits in the two bytes before the record, so only offsets from 18 to 4096 keep
  // it after the page header and inside the page.
  if (Address.Offset < TarnPageHeaderSize + 2 || Address.Offset > TarnPageSize)
    throw Exception(Format("存储文件已损坏: 块偏移 %u 越界", Address.Offset));
  TPinnedPage P(FPageManager, Address.PageID);
  uint32_t Length = GetU16(P.Data() + Address.Offset - 2);
  if (Address.Offset + Length > TarnPageSize)
    throw Exception(Format("存储文件已损坏: 块 %08X:%u 的长度 %u 超出页尾", Address.PageID, Address.Offset, Length));
  Charge(Length);
  Buffer.assign(P.Data() + Address.Offset, P.Data() + Address.Offset + Length);
  return int(Length);
}
