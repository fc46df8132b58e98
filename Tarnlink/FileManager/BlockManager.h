// Blocks of a table: records inside one page, or chained over whole pages.
#pragma once

#include <cstdint>
#include <vector>

#include "PageManager.h"

// Offset 16 marks a block chained from the payload of its first page; any
// other offset is a record inside the page whose u16 length lies just before.
constexpr uint32_t TarnChainedBlockOffset = 16;

struct TBlockAddress {
  uint32_t PageID = 0;
  uint32_t Offset = 0;
};

// Blocks given back to the store; the readers only ever hold it empty.
class TUnusedTree {
public:
  struct TNode {
    TBlockAddress Address;
    TNode* Left = nullptr;
    TNode* Right = nullptr;
  };
  ~TUnusedTree() { Clear(); }
  void Clear();
  bool IsEmpty() const { return FRoot == nullptr; }

private:
  TNode* FRoot = nullptr;
};

class TBlockManager {
public:
  TBlockManager(TPageManager* PageManager, uint32_t Head) : FPageManager(PageManager), FHead(Head) {}
  // Fills Buffer with the block's bytes and returns their count; (0, x) is no
  // block and gives 0. Buffer is the caller's and is reused across calls.
  int ReadBlock(const TBlockAddress& Address, std::vector<uint8_t>& Buffer);
  uint32_t GetHead() const { return FHead; }

private:
  TPageManager* FPageManager;
  uint32_t FHead;
  TUnusedTree FUnusedTree;
};
