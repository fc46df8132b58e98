/*
 * Implements the chained hash tables. The shared base rebuilds buckets, searches and unlinks
 * within a chain, pushes to a chain's front, frees nodes and collects them, each step driven by a
 * hash or match function that the concrete table passes in. Each table class derived from the base
 * builds its buckets in its constructor through SetBucketCount, and every step takes the hash
 * modulo the current bucket count. String tables keep each node's hash and compare it before the
 * keys; integer and pointer tables hash the key itself. Enumerators walk a copied list of node
 * pointers.
 */
#include "LumenHashUtils.h"

#include <cinttypes>

namespace {

// An odd count shares no factor with power-of-two strides, so keys or aligned addresses 8 apart
// still reach every bucket: over 9 buckets they land in 0, 8, 7, 6 and so on. An even request such
// as 8 becomes 9; zero or a negative count fails the assertion.
int OddBucketCount(int N) {
  LUMEN_ASSERT(N > 0, "N > 0");
  return N % 2 == 0 ? N + 1 : N;
}

// Small tables grow by 4, mid-sized ones by 16 and large ones by half; Rebucket then makes the
// result odd, e.g. 5 gives 9, 9 gives 25 and 100 gives 150, then 151.
int GrownBucketCount(int B) {
  if (B < 9) return B + 4;
  if (B <= 64) return B + 16;
  return B + B / 2;
}

// Base-95 polynomial over the bytes, wrapping modulo 2^32: "A" gives 65 - 31 = 34 and "AB" gives
// 34 * 95 + 35 = 3265; an empty key gives 0. Without case sensitivity letters are upper-cased
// first, so keys that compare equal ignoring case land in one chain.
uint32_t StringHash(std::string_view Key, bool CaseSensitive) {
  uint32_t H = 0;
  if (CaseSensitive) {
    for (unsigned char C : Key) H = H * 95 + C - 31;
  } else {
    for (char C : Key) H = H * 95 + static_cast<unsigned char>(UpCase(C)) - 31;
  }
  return H;
}

// Both raise Exception with the key placed in the message; callers with number or pointer keys
// pass the text from KeyText, where a pointer appears as its decimal address.
[[noreturn]] void RaiseExists(std::string_view Key) {
  throw Exception(Format("键[%.*s]对应的节点已存在", int(Key.size()), Key.data()));
}
[[noreturn]] void RaiseMissing(std::string_view Key) {
  throw Exception(Format("键[%.*s]对应的节点不存在", int(Key.size()), Key.data()));
}
std::string KeyText(int64_t Key) { return Format("%" PRId64, Key); }
std::string KeyText(const void* Key) { return KeyText(int64_t(reinterpret_cast<intptr_t>(Key))); }

auto SameInt(int32_t Key) {
  return [Key](const auto& Node) { return Node.Key == Key; };
}
auto SamePointer(const void* Key) {
  return [Key](const auto& Node) { return Node.Key == Key; };
}
// A string table's chain match: the node's kept hash first, the key only
// when the hashes agree.
template <class TTable>
auto SameStrKey(const TTable* Table, uint32_t H, std::string_view Key) {
  return [Table, H, Key](const auto& Node) { return Node.Hash == H && Table->KeysEqual(Node.Key, Key); };
}

}  // namespace

// ---------------------------------------------------------------------------
// TLumenHashTable

// Walks the old chains bucket by bucket, each front to back, and pushes every
// node to the front of its new chain: nodes meeting in one new chain come out
// reversed, which is what Find with duplicates gives afterwards.
template <class TNode>
template <class HashOf>
void TLumenHashTable<TNode>::Rebucket(int N, HashOf Hash) {
  N = OddBucketCount(N);
  std::vector<TNode*> NewBuckets(size_t(N), nullptr);
  for (TNode* P : FBuckets) {
    while (P) {
      TNode* Next = P->Next;
      // The bucket is taken modulo the new count; the hash comes from the table, the kept Hash for
      // string tables and the key for the others.
      TNode*& Head = NewBuckets[uint64_t(Hash(*P)) % uint64_t(N)];
      P->Next = Head;
      Head = P;
      P = Next;
    }
  }
  // Only the old head pointers are discarded; no node is freed or copied, and FCount is unchanged.
  FBuckets.swap(NewBuckets);
}

// FBuckets must be non-empty here, which each table's constructor ensures. With duplicates the
// first match in chain order is returned, the most recently pushed one unless a rebucket has since
// reordered the chain.
template <class TNode>
template <class Match>
TNode* TLumenHashTable<TNode>::FindInChain(uint64_t Hash, Match Matches) const {
  for (TNode* P = FBuckets[Hash % FBuckets.size()]; P; P = P->Next)
    if (Matches(*P)) return P;
  return nullptr;
}

template <class TNode>
template <class Match>
TNode* TLumenHashTable<TNode>::UnlinkFromChain(uint64_t Hash, Match Matches) {
  // Walking the link fields rather than the nodes lets one assignment unlink the head and inner
  // nodes alike. The node is handed back still allocated; the caller deletes it.
  for (TNode** Link = &FBuckets[Hash % FBuckets.size()]; *Link; Link = &(*Link)->Next) {
    if (Matches(**Link)) {
      TNode* Found = *Link;
      *Link = Found->Next;
      --FCount;
      return Found;
    }
  }
  return nullptr;
}

template <class TNode>
TNode* TLumenHashTable<TNode>::PushFront(uint64_t Hash, TNode* Node) {
  // Callers grow the table before this, so the modulo uses the final count even when Hash was
  // computed before the grow.
  TNode*& Head = FBuckets[Hash % FBuckets.size()];
  Node->Next = Head;
  Head = Node;
  ++FCount;
  return Node;
}

template <class TNode>
void TLumenHashTable<TNode>::FreeNodes() {
  for (TNode*& Head : FBuckets) {
    for (TNode* P = Head; P;) {
      TNode* Next = P->Next;
      delete P;
      P = Next;
    }
    // The bucket vector keeps its size, so the table stays usable after freeing.
    Head = nullptr;
  }
  FCount = 0;
}

template <class TNode>
void TLumenHashTable<TNode>::CollectNodes(std::vector<TNode*>& Nodes) const {
  Nodes.clear();
  // Nodes come out bucket by bucket, each chain front first, not in the order they were added.
  Nodes.reserve(size_t(FCount));
  for (TNode* P : FBuckets)
    for (; P; P = P->Next) Nodes.push_back(P);
}

// These explicit instantiations back the extern declarations in the header, so other files use the
// non-template members compiled here.
template class TLumenHashTable<TStrKeyHashNode>;
template class TLumenHashTable<TIntKeyHashNode>;
template class TLumenHashTable<TIntKeyStrHashNode>;
template class TLumenHashTable<TStrKeyStrHashNode>;
template class TLumenHashTable<TObjKeyHashNode>;

// ---------------------------------------------------------------------------
// TStrKeyHash

TStrKeyHash::TStrKeyHash(int BucketCount, bool AllowDuplicates)
    : TLumenHashTable(BucketCount, AllowDuplicates) {
  // Builds the first buckets, which FindInChain and PushFront need for their modulo; a requested
  // count of 0 was already turned into 1 by the base.
  SetBucketCount(FInitialBucketCount);
}

uint32_t TStrKeyHash::Hash(std::string_view Key) const { return StringHash(Key, FCaseSensitive); }

bool TStrKeyHash::KeysEqual(std::string_view A, std::string_view B) const {
  return FCaseSensitive ? A == B : SameText(A, B);
}

void TStrKeyHash::Grow() { SetBucketCount(GrownBucketCount(GetBucketCount())); }

TStrKeyHashNode* TStrKeyHash::Add(std::string_view Key, intptr_t Value) {
  uint32_t H = Hash(Key);
  // The duplicate check comes before the grow, so a rejected key leaves the bucket count
  // unchanged. The grow fires when the count equals the buckets, e.g. the 10th add into 9 buckets
  // first grows to 25.
  if (!FAllowDuplicates && FindInChain(H, SameStrKey(this, H, Key)))
    RaiseExists(Key);
  if (FAutoGrow && FCount == GetBucketCount()) Grow();
  return PushFront(H, new TStrKeyHashNode{nullptr, std::string(Key), Value, H});
}

TStrKeyHashNode* TStrKeyHash::Find(std::string_view Key) const {
  const uint32_t H = Hash(Key);
  return FindInChain(H, SameStrKey(this, H, Key));
}

intptr_t TStrKeyHash::ValueOf(std::string_view Key) const {
  TStrKeyHashNode* Node = Find(Key);
  return Node ? Node->Value : -1;
}

void TStrKeyHash::Remove(std::string_view Key) {
  const uint32_t H = Hash(Key);
  // With duplicates allowed, only the first match in the chain is removed.
  TStrKeyHashNode* Node = UnlinkFromChain(H, SameStrKey(this, H, Key));
  if (!Node) RaiseMissing(Key);
  delete Node;
}

void TStrKeyHash::Clear() {
  FreeNodes();
  // Going back to the initial count shrinks a table that grew.
  SetBucketCount(FInitialBucketCount);
}

void TStrKeyHash::GetNodes(TStrKeyHashNodeArray& Nodes) const { CollectNodes(Nodes); }

std::unique_ptr<TStrKeyHashEnumerator> TStrKeyHash::GetEnumerator() const {
  return std::make_unique<TStrKeyHashEnumerator>(*this);
}

void TStrKeyHash::SetBucketCount(int N) {
  // Uses the kept hash, which SetCaseSensitive refreshes before calling here.
  Rebucket(N, [](const auto& Node) { return Node.Hash; });
}

void TStrKeyHash::SetCaseSensitive(bool Value) {
  if (Value == FCaseSensitive) return;
  // The flag is set first so the Hash calls below already use the new rule; the rebucket at the
  // same count then moves each node to the chain of its new hash.
  FCaseSensitive = Value;
  for (auto* Head : FBuckets)
    for (auto* P = Head; P; P = P->Next) P->Hash = Hash(P->Key);
  SetBucketCount(GetBucketCount());
}

// ---------------------------------------------------------------------------
// TIntKeyHash

TIntKeyHash::TIntKeyHash(int BucketCount, bool AllowDuplicates)
    : TLumenHashTable(BucketCount, AllowDuplicates) {
  SetBucketCount(FInitialBucketCount);
}

// Negative keys wrap to large values: -1 becomes 4294967295, which over 9 buckets falls in bucket
// 3.
uint32_t TIntKeyHash::Hash(int32_t Key) const { return uint32_t(Key); }

void TIntKeyHash::Grow() { SetBucketCount(GrownBucketCount(GetBucketCount())); }

TIntKeyHashNode* TIntKeyHash::Add(int32_t Key, intptr_t Value) {
  uint32_t H = Hash(Key);
  if (!FAllowDuplicates && FindInChain(H, SameInt(Key))) RaiseExists(KeyText(Key));
  if (FAutoGrow && FCount == GetBucketCount()) Grow();
  return PushFront(H, new TIntKeyHashNode{nullptr, Key, Value});
}

TIntKeyHashNode* TIntKeyHash::Find(int32_t Key) const { return FindInChain(Hash(Key), SameInt(Key)); }

void TIntKeyHash::Remove(int32_t Key) {
  TIntKeyHashNode* Node = UnlinkFromChain(Hash(Key), SameInt(Key));
  if (!Node) RaiseMissing(KeyText(Key));
  delete Node;
}

void TIntKeyHash::Clear() {
  FreeNodes();
  SetBucketCount(FInitialBucketCount);
}

void TIntKeyHash::GetNodes(TIntKeyHashNodeArray& Nodes) const { CollectNodes(Nodes); }

void TIntKeyHash::SetBucketCount(int N) {
  // Integer nodes keep no hash, so each rebucket calls Hash on the key again.
  Rebucket(N, [this](const auto& Node) { return Hash(Node.Key); });
}

// ---------------------------------------------------------------------------
// TStrKeyObjHash

TStrKeyObjHash::TStrKeyObjHash(int BucketCount, bool OwnsObjects)
    : FOwnsObjects(OwnsObjects), FHash(BucketCount, false) {}

// Destruction goes through Clear, so an owning table frees its objects too.
TStrKeyObjHash::~TStrKeyObjHash() { Clear(); }

TStrKeyHashNode* TStrKeyObjHash::Add(std::string_view Key, TObject* Value) {
  // The inner table rejects duplicates, so adding an existing key raises and the object is not
  // stored; an owning table has then not taken it.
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
  // Keys follow GetNodes order: by bucket, not by addition.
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
  // The inner Clear frees the nodes and resets the bucket count; objects that are not owned are
  // left to the caller.
  FHash.Clear();
}

// ---------------------------------------------------------------------------
// TIntKeyStrHash

TIntKeyStrHash::TIntKeyStrHash(int BucketCount, bool AllowDuplicates)
    : TLumenHashTable(BucketCount, AllowDuplicates) {
  SetBucketCount(FInitialBucketCount);
}

uint32_t TIntKeyStrHash::Hash(int32_t Key) const { return uint32_t(Key); }

void TIntKeyStrHash::Grow() { SetBucketCount(GrownBucketCount(GetBucketCount())); }

void TIntKeyStrHash::Add(int32_t Key, std::string_view Value) {
  uint32_t H = Hash(Key);
  // Same order as TStrKeyHash::Add: duplicate check, grow, then push to the front.
  if (!FAllowDuplicates && FindInChain(H, SameInt(Key))) RaiseExists(KeyText(Key));
  if (FAutoGrow && FCount == GetBucketCount()) Grow();
  PushFront(H, new TIntKeyStrHashNode{nullptr, Key, std::string(Value)});
}

TIntKeyStrHashNode* TIntKeyStrHash::Find(int32_t Key) const { return FindInChain(Hash(Key), SameInt(Key)); }

std::string TIntKeyStrHash::ValueOf(int32_t Key) const {
  TIntKeyStrHashNode* Node = Find(Key);
  return Node ? Node->Value : std::string();
}

void TIntKeyStrHash::Clear() {
  FreeNodes();
  SetBucketCount(FInitialBucketCount);
}

void TIntKeyStrHash::GetNodes(TIntKeyStrHashNodeArray& Nodes) const { CollectNodes(Nodes); }

void TIntKeyStrHash::SetBucketCount(int N) {
  Rebucket(N, [this](const auto& Node) { return Hash(Node.Key); });
}

// ---------------------------------------------------------------------------
// TStrKeyStrHash

TStrKeyStrHash::TStrKeyStrHash(int BucketCount, bool AllowDuplicates)
    : TLumenHashTable(BucketCount, AllowDuplicates) {
  SetBucketCount(FInitialBucketCount);
}

uint32_t TStrKeyStrHash::Hash(std::string_view Key) const { return StringHash(Key, FCaseSensitive); }

bool TStrKeyStrHash::KeysEqual(std::string_view A, std::string_view B) const {
  return FCaseSensitive ? A == B : SameText(A, B);
}

void TStrKeyStrHash::Grow() { SetBucketCount(GrownBucketCount(GetBucketCount())); }

TStrKeyStrHashNode* TStrKeyStrHash::Add(std::string_view Key, std::string_view Value) {
  uint32_t H = Hash(Key);
  if (!FAllowDuplicates && FindInChain(H, SameStrKey(this, H, Key)))
    RaiseExists(Key);
  if (FAutoGrow && FCount == GetBucketCount()) Grow();
  return PushFront(H, new TStrKeyStrHashNode{nullptr, std::string(Key), std::string(Value), H});
}

TStrKeyStrHashNode* TStrKeyStrHash::Find(std::string_view Key) const {
  const uint32_t H = Hash(Key);
  return FindInChain(H, SameStrKey(this, H, Key));
}

std::string TStrKeyStrHash::ValueOf(std::string_view Key) const {
  TStrKeyStrHashNode* Node = Find(Key);
  return Node ? Node->Value : std::string();
}

void TStrKeyStrHash::Clear() {
  FreeNodes();
  SetBucketCount(FInitialBucketCount);
}

void TStrKeyStrHash::GetNodes(TStrKeyStrHashNodeArray& Nodes) const { CollectNodes(Nodes); }

void TStrKeyStrHash::SetBucketCount(int N) {
  Rebucket(N, [](const auto& Node) { return Node.Hash; });
}

void TStrKeyStrHash::SetCaseSensitive(bool Value) {
  if (Value == FCaseSensitive) return;
  FCaseSensitive = Value;
  for (auto* Head : FBuckets)
    for (auto* P = Head; P; P = P->Next) P->Hash = Hash(P->Key);
  // As in TStrKeyHash::SetCaseSensitive: rehash under the new flag, then rebucket at the same
  // count.
  SetBucketCount(GetBucketCount());
}

// ---------------------------------------------------------------------------
// TObjKeyHash

TObjKeyHash::TObjKeyHash(int BucketCount, bool AllowDuplicates)
    : TLumenHashTable(BucketCount, AllowDuplicates) {
  SetBucketCount(FInitialBucketCount);
}

// Addresses are hashed as they are; the odd bucket count spreads aligned addresses over every
// bucket.
uintptr_t TObjKeyHash::Hash(const void* Key) const { return reinterpret_cast<uintptr_t>(Key); }

void TObjKeyHash::Grow() { SetBucketCount(GrownBucketCount(GetBucketCount())); }

TObjKeyHashNode* TObjKeyHash::Add(const void* Key, void* Value) {
  uintptr_t H = Hash(Key);
  if (!FAllowDuplicates && FindInChain(H, SamePointer(Key))) RaiseExists(KeyText(Key));
  if (FAutoGrow && FCount == GetBucketCount()) Grow();
  return PushFront(H, new TObjKeyHashNode{nullptr, Key, Value});
}

TObjKeyHashNode* TObjKeyHash::Find(const void* Key) const { return FindInChain(Hash(Key), SamePointer(Key)); }

void TObjKeyHash::Remove(const void* Key) {
  TObjKeyHashNode* Node = UnlinkFromChain(Hash(Key), SamePointer(Key));
  if (!Node) RaiseMissing(KeyText(Key));
  delete Node;
}

void TObjKeyHash::Clear() {
  FreeNodes();
  SetBucketCount(FInitialBucketCount);
}

void TObjKeyHash::GetNodes(TObjKeyHashNodeArray& Nodes) const { CollectNodes(Nodes); }

std::unique_ptr<TObjKeyHashEnumerator> TObjKeyHash::GetEnumerator() const {
  return std::make_unique<TObjKeyHashEnumerator>(*this);
}

void TObjKeyHash::SetBucketCount(int N) {
  Rebucket(N, [this](const auto& Node) { return Hash(Node.Key); });
}

// ---------------------------------------------------------------------------
// Enumerators

namespace {

template <class TNode>
bool StepForward(const std::vector<TNode*>& Nodes, int& Index) {
  // Size minus one is taken as int, so an empty list gives -1 and the first MoveNext returns false
  // instead of wrapping.
  if (Index >= int(Nodes.size()) - 1) return false;
  ++Index;
  return true;
}

template <class TNode>
TNode* NodeAt(const std::vector<TNode*>& Nodes, int Index) {
  // GetCurrent before the first MoveNext fails here with index -1; after MoveNext returns false
  // the index stays on the last node.
  LUMEN_ASSERT(Index >= 0 && Index < int(Nodes.size()), "Index >= 0 && Index < Length(Nodes)");
  return Nodes[size_t(Index)];
}

}  // namespace

bool TStrKeyHashEnumerator::MoveNext() { return StepForward(FNodes, FIndex); }
TStrKeyHashNode* TStrKeyHashEnumerator::GetCurrent() const { return NodeAt(FNodes, FIndex); }

bool TObjKeyHashEnumerator::MoveNext() { return StepForward(FNodes, FIndex); }
TObjKeyHashNode* TObjKeyHashEnumerator::GetCurrent() const { return NodeAt(FNodes, FIndex); }
