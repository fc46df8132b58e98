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
  // Raises the store's Exception once the blocks read since the last
  // ResetReadBudget hold more bytes than the file's pages.
  int ReadBlock(const TBlockAddress& Address, std::vector<uint8_t>& Buffer);
  uint32_t GetHead() const { return FHead; }
  // Starts a pass over the table's blocks. A sound store keeps each block
  // once, so one pass reads at most the payload of every page of the file;
  // a crafted tree whose entries all point at one long chain would make
  // the reading quadratic in the file's size without this bound.
  void ResetReadBudget();

private:
  void Charge(uint64_t Bytes);
  TPageManager* FPageManager;
  uint32_t FHead;
  TUnusedTree FUnusedTree;
  bool FBudgetSet = false;
  uint64_t FBudget = 0;
};
