#include "BPTree.h"

#include <cstring>

void TBPTreeNode::Init() {
  InitKeySize();
  FMaxKeyCount = (TarnPageSize - TarnNodeKeys - 8) / (FKeySize + 8);
  LUMEN_ASSERT(FMaxKeyCount > 1, "B+ tree key too large for a page");
}

void PutIDCodeKey(uint8_t* P, const TIDCodeKey& Key) {
  PutU32(P, uint32_t(Key.ID));
  PutU32(P + 4, uint32_t(Key.Code));
}

TIDCodeKey GetIDCodeKey(const uint8_t* P) { return {int32_t(GetU32(P)), int32_t(GetU32(P + 4))}; }

int TTarnIDCodeKeyBPTreeNode::CompareKey(const uint8_t* A, const uint8_t* B) const {
  TIDCodeKey KA = GetIDCodeKey(A), KB = GetIDCodeKey(B);
  if (KA.ID != KB.ID) return KA.ID < KB.ID ? -1 : 1;
  if (KA.Code != KB.Code) return KA.Code < KB.Code ? -1 : 1;
  return 0;
}

void TIndexInfoList::Add(const uint8_t* Key, const uint8_t* Value) {
  FKeys.insert(FKeys.end(), Key, Key + FKeySize);
  FValues.insert(FValues.end(), Value, Value + 8);
}

struct TBPTree::TSearch {
  const uint8_t* LowKey;
  const uint8_t* HighKey;
  bool IncludeLow;
  bool IncludeHigh;
  TIndexInfoList* List;
};

TBPTree::TBPTree(TPageManager* PageManager, std::unique_ptr<TBPTreeNode> Node, uint32_t RootPageID)
    : FPageManager(PageManager), FNode(std::move(Node)), FRootPageID(RootPageID) {
  LUMEN_ASSERT(FNode != nullptr, "B+ tree without node policy");
}

uint32_t TBPTree::KeyCount(const uint8_t* Page) const {
  uint32_t N = GetU32(Page + TarnNodeKeyCount);
  if (N > uint32_t(FNode->GetMaxKeyCount()))
    throw Exception(Format("存储文件已损坏: B+树节点的键数 %u 超过 %d", N, FNode->GetMaxKeyCount()));
  return N;
}

bool TBPTree::FindInNode(const uint8_t* Page, uint32_t Count, const uint8_t* Key, int& Index) const {
  const int K = FNode->GetKeySize();
  int Lo = 0, Hi = int(Count) - 1;
  while (Lo <= Hi) {
    int Mid = (Lo + Hi) / 2;
    int C = FNode->CompareKey(Key, Page + TarnNodeKeys + Mid * K);
    if (C < 0) {
      Hi = Mid - 1;
    } else if (C > 0) {
      Lo = Mid + 1;
    } else {
      Index = Mid;
      return true;
    }
  }
  Index = Lo;
  return false;
}

bool TBPTree::CollectLeaf(TSearch& S, const uint8_t* Page, uint32_t Count, int From) {
  const int K = FNode->GetKeySize();
  const int Values = FNode->ValuesOffset();
  for (int I = From; I < int(Count); ++I) {
    const uint8_t* Key = Page + TarnNodeKeys + I * K;
    // Keys equal to an excluded low bound can continue into the next leaf.
    int L = FNode->CompareKey(Key, S.LowKey);
    if (L < 0 || (L == 0 && !S.IncludeLow)) continue;
    int C = FNode->CompareKey(Key, S.HighKey);
    if (C > 0 || (C == 0 && !S.IncludeHigh)) return true;
    S.List->Add(Key, Page + Values + I * 8);
  }
  return false;
}

void TBPTree::SearchNode(TSearch& S, const uint8_t* Page, int Depth) {
  const int K = FNode->GetKeySize();
  uint32_t N = KeyCount(Page);
  int I;
  bool Found = FindInNode(Page, N, S.LowKey, I);
  auto SameAsLow = [&](int J) { return FNode->CompareKey(Page + TarnNodeKeys + J * K, S.LowKey) == 0; };
  if (GetU32(Page + TarnNodeKind) == TarnLeafKind) {
    if (Found && S.IncludeLow) {
      while (I > 0 && SameAsLow(I - 1)) --I;
    } else if (Found) {
      while (I + 1 < int(N) && SameAsLow(I + 1)) ++I;
      ++I;
    }
    if (CollectLeaf(S, Page, N, I)) return;
    // Along the leaf links; more leaves than the file has pages is a circle.
    uint32_t Limit = FPageManager->GetPageLimit();
    uint32_t Next = GetU32(Page + TarnNextPageLink);
    for (uint32_t Visited = 0; Next != 0; ++Visited) {
      if (Visited >= Limit) throw Exception("存储文件已损坏: B+树叶链过长或成环");
      TPinnedPage Leaf(FPageManager, Next);
      if (GetU32(Leaf.Data() + TarnNodeKind) != TarnLeafKind)
        throw Exception(Format("存储文件已损坏: 叶链指向非叶节点 %08X", Next));
      if (CollectLeaf(S, Leaf.Data(), KeyCount(Leaf.Data()), 0)) return;
      Next = GetU32(Leaf.Data() + TarnNextPageLink);
    }
    return;
  }
  if (Found && S.IncludeLow) {
    while (I > 0 && SameAsLow(I - 1)) --I;
  } else if (Found) {
    while (I + 1 < int(N) && SameAsLow(I + 1)) ++I;
  }
  // An inner node without keys has no child: a zeroed page, which would
  // otherwise pass for an empty table.
  if (N == 0) throw Exception("存储文件已损坏: B+树的内部节点没有键");
  // Each inner key is the largest of its child's subtree: a low bound above
  // every key has nothing at or above it here.
  if (I >= int(N)) return;
  if (Depth + 1 >= TarnMaxTreeDepth) throw Exception("存储文件已损坏: B+树层数过多或成环");
  uint32_t Child = GetU32(Page + FNode->ValuesOffset() + I * 8);
  TPinnedPage P(FPageManager, Child);
  SearchNode(S, P.Data(), Depth + 1);
}

std::unique_ptr<TIndexInfoList> TBPTree::Search(const uint8_t* LowKey, const uint8_t* HighKey, bool IncludeLow,
                                                bool IncludeHigh) {
  auto List = std::make_unique<TIndexInfoList>(FNode->GetKeySize());
  if (FRootPageID == 0) return List;
  TSearch S{LowKey, HighKey, IncludeLow, IncludeHigh, List.get()};
  // The root is pinned for the search only: a table whose root is broken
  // fails when it is searched, not when the store opens.
  TPinnedPage Root(FPageManager, FRootPageID);
  SearchNode(S, Root.Data(), 0);
  return List;
}
