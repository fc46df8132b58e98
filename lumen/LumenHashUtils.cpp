#include "LumenHashUtils.h"

#include <cinttypes>

namespace {

int OddBucketCount(int N) {
  LUMEN_ASSERT(N > 0, "N > 0");
  return N % 2 == 0 ? N + 1 : N;
}

int GrownBucketCount(int B) {
  if (B < 9) return B + 4;
  if (B <= 64) return B + 16;
  return B + B / 2;
}

// Walks the old chains bucket by bucket, each front to back, and pushes every
// node to the front of its new chain: nodes meeting in one new chain come out
// reversed, which Find with duplicates relies on being predictable.
template <class TNode, class BucketOf>
void Rebucket(std::vector<TNode*>& Buckets, int N, BucketOf Bucket) {
  std::vector<TNode*> NewBuckets(size_t(N), nullptr);
  for (TNode* P : Buckets) {
    while (P) {
      TNode* Next = P->Next;
      TNode*& Head = NewBuckets[Bucket(P->Key, uint32_t(N))];
      P->Next = Head;
      Head = P;
      P = Next;
    }
  }
  Buckets.swap(NewBuckets);
}

template <class TNode>
void PushFront(std::vector<TNode*>& Buckets, size_t B, TNode* Node) {
  Node->Next = Buckets[B];
  Buckets[B] = Node;
}

template <class TNode>
void FreeNodes(std::vector<TNode*>& Buckets) {
  for (TNode*& Head : Buckets) {
    for (TNode* P = Head; P;) {
      TNode* Next = P->Next;
      delete P;
      P = Next;
    }
    Head = nullptr;
  }
}

template <class TNode>
void CollectNodes(const std::vector<TNode*>& Buckets, int Count, std::vector<TNode*>& Nodes) {
  Nodes.clear();
  Nodes.reserve(size_t(Count));
  for (TNode* P : Buckets)
    for (; P; P = P->Next) Nodes.push_back(P);
}

template <class TNode, class Match>
TNode* FindInChain(TNode* P, Match Matches) {
  for (; P; P = P->Next)
    if (Matches(P->Key)) return P;
  return nullptr;
}

// Unlinks the first matching node of the chain and returns it.
template <class TNode, class Match>
TNode* UnlinkFromChain(TNode*& Head, Match Matches) {
  for (TNode** Link = &Head; *Link; Link = &(*Link)->Next) {
    if (Matches((*Link)->Key)) {
      TNode* Found = *Link;
      *Link = Found->Next;
      return Found;
    }
  }
  return nullptr;
}

uint32_t StringHash(std::string_view Key, bool CaseSensitive) {
  uint32_t H = 0;
  if (CaseSensitive) {
    for (unsigned char C : Key) H = H * 95 + C - 31;
  } else {
    for (unsigned char C : Key) {
      if (unsigned(C - 'a') < 26u) C = (unsigned char)(C - ('a' - 'A'));
      H = H * 95 + C - 31;
    }
  }
  return H;
}

bool StringsEqual(std::string_view A, std::string_view B, bool CaseSensitive) {
  if (A.size() != B.size()) return false;
  if (CaseSensitive) return A == B;
  for (size_t I = 0; I < A.size(); ++I) {
    unsigned char X = (unsigned char)A[I], Y = (unsigned char)B[I];
    if (X != Y) {
      if (unsigned(X - 'a') < 26u) X = (unsigned char)(X - ('a' - 'A'));
      if (unsigned(Y - 'a') < 26u) Y = (unsigned char)(Y - ('a' - 'A'));
      if (X != Y) return false;
    }
  }
  return true;
}

[[noreturn]] void RaiseExists(std::string_view Key) {
  throw Exception(Format("键[%.*s]对应的节点已存在", int(Key.size()), Key.data()));
}
[[noreturn]] void RaiseMissing(std::string_view Key) {
  throw Exception(Format("键[%.*s]对应的节点不存在", int(Key.size()), Key.data()));
}
std::string IntKeyText(int64_t Key) { return Format("%" PRId64, Key); }
std::string PtrKeyText(const void* Key) { return IntKeyText(int64_t(reinterpret_cast<intptr_t>(Key))); }

}  // namespace

// ---------------------------------------------------------------------------
// TStrKeyHash

TStrKeyHash::TStrKeyHash(int BucketCount, bool AllowDuplicates)
    : TLumenHashTable(BucketCount, AllowDuplicates) {
  SetBucketCount(FInitialBucketCount);
}

TStrKeyHash::~TStrKeyHash() { FreeNodes(FBuckets); }

uint32_t TStrKeyHash::Hash(std::string_view Key) const { return StringHash(Key, FCaseSensitive); }

bool TStrKeyHash::KeysEqual(std::string_view A, std::string_view B) const {
  return StringsEqual(A, B, FCaseSensitive);
}

void TStrKeyHash::Grow() { SetBucketCount(GrownBucketCount(GetBucketCount())); }

TStrKeyHashNode* TStrKeyHash::Add(std::string_view Key, intptr_t Value) {
  uint32_t H = Hash(Key);
  auto Matches = [&](const std::string& K) { return KeysEqual(K, Key); };
  if (!FAllowDuplicates && FindInChain(FBuckets[H % FBuckets.size()], Matches)) RaiseExists(Key);
  if (FAutoGrow && FCount == GetBucketCount()) Grow();
  auto* Node = new TStrKeyHashNode{nullptr, std::string(Key), Value};
  PushFront(FBuckets, H % FBuckets.size(), Node);
  ++FCount;
  return Node;
}

TStrKeyHashNode* TStrKeyHash::Find(std::string_view Key) const {
  return FindInChain(FBuckets[Hash(Key) % FBuckets.size()],
                     [&](const std::string& K) { return KeysEqual(K, Key); });
}

intptr_t TStrKeyHash::ValueOf(std::string_view Key) const {
  TStrKeyHashNode* Node = Find(Key);
  return Node ? Node->Value : -1;
}

void TStrKeyHash::Remove(std::string_view Key) {
  TStrKeyHashNode* Node = UnlinkFromChain(FBuckets[Hash(Key) % FBuckets.size()],
                                          [&](const std::string& K) { return KeysEqual(K, Key); });
  if (!Node) RaiseMissing(Key);
  delete Node;
  --FCount;
}

void TStrKeyHash::Clear() {
  FreeNodes(FBuckets);
  FCount = 0;
  SetBucketCount(FInitialBucketCount);
}

void TStrKeyHash::GetNodes(TStrKeyHashNodeArray& Nodes) const { CollectNodes(FBuckets, FCount, Nodes); }

std::unique_ptr<TStrKeyHashEnumerator> TStrKeyHash::GetEnumerator() const {
  return std::make_unique<TStrKeyHashEnumerator>(*this);
}

void TStrKeyHash::SetBucketCount(int N) {
  N = OddBucketCount(N);
  Rebucket(FBuckets, N, [this](const std::string& K, uint32_t M) { return Hash(K) % M; });
}

void TStrKeyHash::SetCaseSensitive(bool Value) {
  if (Value == FCaseSensitive) return;
  FCaseSensitive = Value;
  SetBucketCount(GetBucketCount());
}

// ---------------------------------------------------------------------------
// TIntKeyHash

TIntKeyHash::TIntKeyHash(int BucketCount, bool AllowDuplicates)
    : TLumenHashTable(BucketCount, AllowDuplicates) {
  SetBucketCount(FInitialBucketCount);
}

TIntKeyHash::~TIntKeyHash() { FreeNodes(FBuckets); }

uint32_t TIntKeyHash::Hash(int32_t Key) const { return uint32_t(Key); }

void TIntKeyHash::Grow() { SetBucketCount(GrownBucketCount(GetBucketCount())); }

TIntKeyHashNode* TIntKeyHash::Add(int32_t Key, intptr_t Value) {
  uint32_t H = Hash(Key);
  auto Matches = [Key](int32_t K) { return K == Key; };
  if (!FAllowDuplicates && FindInChain(FBuckets[H % FBuckets.size()], Matches))
    RaiseExists(IntKeyText(Key));
  if (FAutoGrow && FCount == GetBucketCount()) Grow();
  auto* Node = new TIntKeyHashNode{nullptr, Key, Value};
  PushFront(FBuckets, H % FBuckets.size(), Node);
  ++FCount;
  return Node;
}

TIntKeyHashNode* TIntKeyHash::Find(int32_t Key) const {
  return FindInChain(FBuckets[Hash(Key) % FBuckets.size()], [Key](int32_t K) { return K == Key; });
}

void TIntKeyHash::Remove(int32_t Key) {
  TIntKeyHashNode* Node =
      UnlinkFromChain(FBuckets[Hash(Key) % FBuckets.size()], [Key](int32_t K) { return K == Key; });
  if (!Node) RaiseMissing(IntKeyText(Key));
  delete Node;
  --FCount;
}

void TIntKeyHash::Clear() {
  FreeNodes(FBuckets);
  FCount = 0;
  SetBucketCount(FInitialBucketCount);
}

void TIntKeyHash::GetNodes(TIntKeyHashNodeArray& Nodes) const { CollectNodes(FBuckets, FCount, Nodes); }

void TIntKeyHash::SetBucketCount(int N) {
  N = OddBucketCount(N);
  Rebucket(FBuckets, N, [this](int32_t K, uint32_t M) { return Hash(K) % M; });
}

// ---------------------------------------------------------------------------
// TStrKeyObjHash

TStrKeyObjHash::TStrKeyObjHash(int BucketCount, bool OwnsObjects)
    : FOwnsObjects(OwnsObjects), FHash(BucketCount, false) {}

TStrKeyObjHash::~TStrKeyObjHash() { Clear(); }

TStrKeyHashNode* TStrKeyObjHash::Add(std::string_view Key, TObject* Value) {
  return FHash.Add(Key, reinterpret_cast<intptr_t>(Value));
}

TObject* TStrKeyObjHash::GetObject(std::string_view Key) const {
  TStrKeyHashNode* Node = FHash.Find(Key);
  return Node ? reinterpret_cast<TObject*>(Node->Value) : nullptr;
}

void TStrKeyObjHash::GetIntf(std::string_view Key, Ref<IInterface>& Intf) const {
  TObject* Obj = GetObject(Key);
  Intf = Obj ? dynamic_cast<IInterface*>(Obj) : nullptr;
}

std::vector<std::string> TStrKeyObjHash::GetKeys() const {
  TStrKeyHashNodeArray Nodes;
  FHash.GetNodes(Nodes);
  std::vector<std::string> Keys;
  Keys.reserve(Nodes.size());
  for (TStrKeyHashNode* Node : Nodes) Keys.push_back(Node->Key);
  return Keys;
}

void TStrKeyObjHash::Clear() {
  if (FOwnsObjects) {
    TStrKeyHashNodeArray Nodes;
    FHash.GetNodes(Nodes);
    for (TStrKeyHashNode* Node : Nodes) {
      // Detached before the free, so a destructor that looks the key up
      // finds no dangling object.
      TObject* Obj = reinterpret_cast<TObject*>(Node->Value);
      Node->Value = 0;
      delete Obj;
    }
  }
  FHash.Clear();
}

// ---------------------------------------------------------------------------
// TIntKeyStrHash

TIntKeyStrHash::TIntKeyStrHash(int BucketCount, bool AllowDuplicates)
    : TLumenHashTable(BucketCount, AllowDuplicates) {
  SetBucketCount(FInitialBucketCount);
}

TIntKeyStrHash::~TIntKeyStrHash() { FreeNodes(FBuckets); }

uint32_t TIntKeyStrHash::Hash(int32_t Key) const { return uint32_t(Key); }

void TIntKeyStrHash::Grow() { SetBucketCount(GrownBucketCount(GetBucketCount())); }

void TIntKeyStrHash::Add(int32_t Key, std::string_view Value) {
  uint32_t H = Hash(Key);
  auto Matches = [Key](int32_t K) { return K == Key; };
  if (!FAllowDuplicates && FindInChain(FBuckets[H % FBuckets.size()], Matches))
    RaiseExists(IntKeyText(Key));
  if (FAutoGrow && FCount == GetBucketCount()) Grow();
  PushFront(FBuckets, H % FBuckets.size(), new TIntKeyStrHashNode{nullptr, Key, std::string(Value)});
  ++FCount;
}

TIntKeyStrHashNode* TIntKeyStrHash::Find(int32_t Key) const {
  return FindInChain(FBuckets[Hash(Key) % FBuckets.size()], [Key](int32_t K) { return K == Key; });
}

std::string TIntKeyStrHash::ValueOf(int32_t Key) const {
  TIntKeyStrHashNode* Node = Find(Key);
  return Node ? Node->Value : std::string();
}

void TIntKeyStrHash::Clear() {
  FreeNodes(FBuckets);
  FCount = 0;
  SetBucketCount(FInitialBucketCount);
}

void TIntKeyStrHash::GetNodes(TIntKeyStrHashNodeArray& Nodes) const {
  CollectNodes(FBuckets, FCount, Nodes);
}

void TIntKeyStrHash::SetBucketCount(int N) {
  N = OddBucketCount(N);
  Rebucket(FBuckets, N, [this](int32_t K, uint32_t M) { return Hash(K) % M; });
}

// ---------------------------------------------------------------------------
// TStrKeyStrHash

TStrKeyStrHash::TStrKeyStrHash(int BucketCount, bool AllowDuplicates)
    : TLumenHashTable(BucketCount, AllowDuplicates) {
  SetBucketCount(FInitialBucketCount);
}

TStrKeyStrHash::~TStrKeyStrHash() { FreeNodes(FBuckets); }

uint32_t TStrKeyStrHash::Hash(std::string_view Key) const { return StringHash(Key, FCaseSensitive); }

bool TStrKeyStrHash::KeysEqual(std::string_view A, std::string_view B) const {
  return StringsEqual(A, B, FCaseSensitive);
}

void TStrKeyStrHash::Grow() { SetBucketCount(GrownBucketCount(GetBucketCount())); }

TStrKeyStrHashNode* TStrKeyStrHash::Add(std::string_view Key, std::string_view Value) {
  uint32_t H = Hash(Key);
  auto Matches = [&](const std::string& K) { return KeysEqual(K, Key); };
  if (!FAllowDuplicates && FindInChain(FBuckets[H % FBuckets.size()], Matches)) RaiseExists(Key);
  if (FAutoGrow && FCount == GetBucketCount()) Grow();
  auto* Node = new TStrKeyStrHashNode{nullptr, std::string(Key), std::string(Value)};
  PushFront(FBuckets, H % FBuckets.size(), Node);
  ++FCount;
  return Node;
}

TStrKeyStrHashNode* TStrKeyStrHash::Find(std::string_view Key) const {
  return FindInChain(FBuckets[Hash(Key) % FBuckets.size()],
                     [&](const std::string& K) { return KeysEqual(K, Key); });
}

std::string TStrKeyStrHash::ValueOf(std::string_view Key) const {
  TStrKeyStrHashNode* Node = Find(Key);
  return Node ? Node->Value : std::string();
}

void TStrKeyStrHash::Clear() {
  FreeNodes(FBuckets);
  FCount = 0;
  SetBucketCount(FInitialBucketCount);
}

void TStrKeyStrHash::GetNodes(TStrKeyStrHashNodeArray& Nodes) const {
  CollectNodes(FBuckets, FCount, Nodes);
}

void TStrKeyStrHash::SetBucketCount(int N) {
  N = OddBucketCount(N);
  Rebucket(FBuckets, N, [this](const std::string& K, uint32_t M) { return Hash(K) % M; });
}

void TStrKeyStrHash::SetCaseSensitive(bool Value) {
  if (Value == FCaseSensitive) return;
  FCaseSensitive = Value;
  SetBucketCount(GetBucketCount());
}

// ---------------------------------------------------------------------------
// TObjKeyHash

TObjKeyHash::TObjKeyHash(int BucketCount, bool AllowDuplicates)
    : TLumenHashTable(BucketCount, AllowDuplicates) {
  SetBucketCount(FInitialBucketCount);
}

TObjKeyHash::~TObjKeyHash() { FreeNodes(FBuckets); }

uintptr_t TObjKeyHash::Hash(const void* Key) const { return reinterpret_cast<uintptr_t>(Key); }

void TObjKeyHash::Grow() { SetBucketCount(GrownBucketCount(GetBucketCount())); }

TObjKeyHashNode* TObjKeyHash::Add(const void* Key, void* Value) {
  uintptr_t H = Hash(Key);
  auto Matches = [Key](const void* K) { return K == Key; };
  if (!FAllowDuplicates && FindInChain(FBuckets[H % FBuckets.size()], Matches))
    RaiseExists(PtrKeyText(Key));
  if (FAutoGrow && FCount == GetBucketCount()) Grow();
  auto* Node = new TObjKeyHashNode{nullptr, Key, Value};
  PushFront(FBuckets, H % FBuckets.size(), Node);
  ++FCount;
  return Node;
}

TObjKeyHashNode* TObjKeyHash::Find(const void* Key) const {
  return FindInChain(FBuckets[Hash(Key) % FBuckets.size()], [Key](const void* K) { return K == Key; });
}

void TObjKeyHash::Remove(const void* Key) {
  TObjKeyHashNode* Node = UnlinkFromChain(FBuckets[Hash(Key) % FBuckets.size()],
                                          [Key](const void* K) { return K == Key; });
  if (!Node) RaiseMissing(PtrKeyText(Key));
  delete Node;
  --FCount;
}

void TObjKeyHash::Clear() {
  FreeNodes(FBuckets);
  FCount = 0;
  SetBucketCount(FInitialBucketCount);
}

void TObjKeyHash::GetNodes(TObjKeyHashNodeArray& Nodes) const { CollectNodes(FBuckets, FCount, Nodes); }

std::unique_ptr<TObjKeyHashEnumerator> TObjKeyHash::GetEnumerator() const {
  return std::make_unique<TObjKeyHashEnumerator>(*this);
}

void TObjKeyHash::SetBucketCount(int N) {
  N = OddBucketCount(N);
  Rebucket(FBuckets, N, [this](const void* K, uint32_t M) { return Hash(K) % M; });
}

// ---------------------------------------------------------------------------
// Enumerators

bool TStrKeyHashEnumerator::MoveNext() {
  if (FIndex >= int(FNodes.size()) - 1) return false;
  ++FIndex;
  return true;
}

TStrKeyHashNode* TStrKeyHashEnumerator::GetCurrent() const {
  LUMEN_ASSERT(FIndex >= 0 && FIndex < int(FNodes.size()), "FIndex >= 0 && FIndex < Length(FNodes)");
  return FNodes[size_t(FIndex)];
}

bool TObjKeyHashEnumerator::MoveNext() {
  if (FIndex >= int(FNodes.size()) - 1) return false;
  ++FIndex;
  return true;
}

TObjKeyHashNode* TObjKeyHashEnumerator::GetCurrent() const {
  LUMEN_ASSERT(FIndex >= 0 && FIndex < int(FNodes.size()), "FIndex >= 0 && FIndex < Length(FNodes)");
  return FNodes[size_t(FIndex)];
}
