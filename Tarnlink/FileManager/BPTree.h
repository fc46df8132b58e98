// B+ trees whose nodes are pages of the store: range search in key order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "PageManager.h"

constexpr int TarnNodeKeyCount = 16;
constexpr int TarnNodeKind = 20;
constexpr int TarnNodeKeys = 24;
constexpr uint32_t TarnLeafKind = 1;
// Far more levels than a tree of 4096-byte nodes can have in a file below
// 4 GiB; a deeper descent runs in a circle.
constexpr int TarnMaxTreeDepth = 32;

// Key size and order of a tree.
class TBPTreeNode {
public:
  TBPTreeNode() = default;
  virtual ~TBPTreeNode() = default;
  // Sets the key size; to be called once by the concrete policy's constructor
  // (a base constructor cannot reach the override).
  void Init();
  virtual void InitKeySize() = 0;
  virtual int CompareKey(const uint8_t* A, const uint8_t* B) const = 0;
  int GetKeySize() const { return FKeySize; }
  int GetMaxKeyCount() const { return FMaxKeyCount; }
  int ValuesOffset() const { return TarnNodeKeys + FMaxKeyCount * FKeySize; }

protected:
  int FKeySize = 0;
  int FMaxKeyCount = 0;
};

// (id, code), two signed 32-bit numbers, ordered by id then code.
class TTarnIDCodeKeyBPTreeNode : public TBPTreeNode {
public:
  TTarnIDCodeKeyBPTreeNode() { Init(); }
  void InitKeySize() override { FKeySize = 8; }
  int CompareKey(const uint8_t* A, const uint8_t* B) const override;
};

struct TIDCodeKey {
  int32_t ID;
  int32_t Code;
};
void PutIDCodeKey(uint8_t* P, const TIDCodeKey& Key);
TIDCodeKey GetIDCodeKey(const uint8_t* P);

// Search result: key copies and their 8-byte values, in key order.
class TIndexInfoList {
public:
  explicit TIndexInfoList(int KeySize) : FKeySize(KeySize) {}
  void Add(const uint8_t* Key, const uint8_t* Value);
  int Count() const { return int(FValues.size() / 8); }
  const uint8_t* GetKey(int Index) const { return FKeys.data() + size_t(Index) * size_t(FKeySize); }
  const uint8_t* GetValue(int Index) const { return FValues.data() + size_t(Index) * 8; }
  void Clear() {
    FKeys.clear();
    FValues.clear();
  }

private:
  int FKeySize;
  // One block for all key copies: a million entries must not mean a million
  // small allocations.
  std::vector<uint8_t> FKeys;
  std::vector<uint8_t> FValues;
};

class TBPTree {
public:
  TBPTree(TPageManager* PageManager, std::unique_ptr<TBPTreeNode> Node, uint32_t RootPageID);
  // All entries with LowKey <= key <= HighKey (bounds as included), in key
  // order; a tree without root gives an empty list.
  std::unique_ptr<TIndexInfoList> Search(const uint8_t* LowKey, const uint8_t* HighKey, bool IncludeLow,
                                         bool IncludeHigh);
  uint32_t GetRootPageID() const { return FRootPageID; }
  TBPTreeNode* GetNode() const { return FNode.get(); }
  void SetFlag(int Flag) { FFlag = Flag; }

private:
  struct TSearch;
  void SearchNode(TSearch& S, const uint8_t* Page, int Depth);
  // (found, position): position of Key or of the first key above it.
  bool FindInNode(const uint8_t* Page, uint32_t Count, const uint8_t* Key, int& Index) const;
  // Checked key count of a node page.
  uint32_t KeyCount(const uint8_t* Page) const;
  bool CollectLeaf(TSearch& S, const uint8_t* Page, uint32_t Count, int From);

  TPageManager* FPageManager;
  std::unique_ptr<TBPTreeNode> FNode;
  uint32_t FRootPageID;
  int FFlag = 0;
};
