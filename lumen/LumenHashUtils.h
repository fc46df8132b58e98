// Chained hash tables for look-ups by name, by number and by object.
//
// Every table keeps an odd number of buckets, pushes a new node to the front
// of its chain and grows before the add that would take it past one node per
// bucket. Nodes are owned by the table; callers read Key and Value of the
// nodes they are given and may change Value in place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Interfaces.h"

struct TStrKeyHashNode {
  TStrKeyHashNode* Next;
  std::string Key;
  intptr_t Value;  // an integer, or a pointer held as one
  uint32_t Hash = 0;  // of Key, kept so that growing never hashes a key again
};

struct TIntKeyHashNode {
  TIntKeyHashNode* Next;
  int32_t Key;
  intptr_t Value;
};

struct TIntKeyStrHashNode {
  TIntKeyStrHashNode* Next;
  int32_t Key;
  std::string Value;
};

struct TStrKeyStrHashNode {
  TStrKeyStrHashNode* Next;
  std::string Key;
  std::string Value;
  uint32_t Hash = 0;  // of Key, as in TStrKeyHashNode
};

struct TObjKeyHashNode {
  TObjKeyHashNode* Next;
  const void* Key;
  void* Value;
};

using TStrKeyHashNodeArray = std::vector<TStrKeyHashNode*>;
using TIntKeyHashNodeArray = std::vector<TIntKeyHashNode*>;
using TIntKeyStrHashNodeArray = std::vector<TIntKeyStrHashNode*>;
using TStrKeyStrHashNodeArray = std::vector<TStrKeyStrHashNode*>;
using TObjKeyHashNodeArray = std::vector<TObjKeyHashNode*>;

// State shared by the tables; the operations live in each table because
// their keys, hashes and comparisons differ.
template <class TNode>
class TLumenHashTable : public TObject {
public:
  TLumenHashTable(const TLumenHashTable&) = delete;
  TLumenHashTable& operator=(const TLumenHashTable&) = delete;

  int GetCount() const { return FCount; }
  int GetBucketCount() const { return int(FBuckets.size()); }
  // Each slot is the head of one chain, front first.
  const std::vector<TNode*>& GetBuckets() const { return FBuckets; }
  bool GetAllowDuplicates() const { return FAllowDuplicates; }
  bool GetAutoGrow() const { return FAutoGrow; }
  void SetAutoGrow(bool Value) { FAutoGrow = Value; }
  int GetInitialBucketCount() const { return FInitialBucketCount; }

protected:
  TLumenHashTable(int BucketCount, bool AllowDuplicates)
      : FAllowDuplicates(AllowDuplicates), FInitialBucketCount(BucketCount == 0 ? 1 : BucketCount) {}
  ~TLumenHashTable() override { FreeNodes(); }

  // Steps the tables share, given each node's hash by the table; defined
  // with the tables, the only place that uses them.
  template <class HashOf>
  void Rebucket(int N, HashOf Hash);
  template <class Match>
  TNode* FindInChain(uint64_t Hash, Match Matches) const;
  template <class Match>
  TNode* UnlinkFromChain(uint64_t Hash, Match Matches);
  TNode* PushFront(uint64_t Hash, TNode* Node);
  void FreeNodes();
  void CollectNodes(std::vector<TNode*>& Nodes) const;

  std::vector<TNode*> FBuckets;
  int FCount = 0;
  bool FAllowDuplicates;
  bool FAutoGrow = true;
  int FInitialBucketCount;
};

extern template class TLumenHashTable<TStrKeyHashNode>;
extern template class TLumenHashTable<TIntKeyHashNode>;
extern template class TLumenHashTable<TIntKeyStrHashNode>;
extern template class TLumenHashTable<TStrKeyStrHashNode>;
extern template class TLumenHashTable<TObjKeyHashNode>;

class TStrKeyHashEnumerator;

// String key, case-insensitive (ASCII letters) unless CaseSensitive is set.
class TStrKeyHash : public TLumenHashTable<TStrKeyHashNode> {
public:
  TStrKeyHash(int BucketCount, bool AllowDuplicates);

  // "键[%s]对应的节点已存在" for a key already there unless duplicates are allowed.
  TStrKeyHashNode* Add(std::string_view Key, intptr_t Value);
  TStrKeyHashNode* Find(std::string_view Key) const;
  // -1 when the key is absent.
  intptr_t ValueOf(std::string_view Key) const;
  // "键[%s]对应的节点不存在" for an absent key.
  void Remove(std::string_view Key);
  void Clear();
  void GetNodes(TStrKeyHashNodeArray& Nodes) const;
  std::unique_ptr<TStrKeyHashEnumerator> GetEnumerator() const;
  void SetBucketCount(int N);
  bool GetCaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value);

  virtual uint32_t Hash(std::string_view Key) const;
  virtual bool KeysEqual(std::string_view A, std::string_view B) const;

protected:
  virtual void Grow();

private:
  bool FCaseSensitive = false;
};

// 32-bit integer key.
class TIntKeyHash : public TLumenHashTable<TIntKeyHashNode> {
public:
  TIntKeyHash(int BucketCount, bool AllowDuplicates);

  TIntKeyHashNode* Add(int32_t Key, intptr_t Value);
  TIntKeyHashNode* Find(int32_t Key) const;
  void Remove(int32_t Key);
  void Clear();
  void GetNodes(TIntKeyHashNodeArray& Nodes) const;
  void SetBucketCount(int N);

  virtual uint32_t Hash(int32_t Key) const;

protected:
  virtual void Grow();
};

// String key, object value, over a TStrKeyHash without duplicates.
class TStrKeyObjHash : public TObject {
public:
  TStrKeyObjHash(int BucketCount, bool OwnsObjects);
  ~TStrKeyObjHash() override;
  TStrKeyObjHash(const TStrKeyObjHash&) = delete;
  TStrKeyObjHash& operator=(const TStrKeyObjHash&) = delete;

  TStrKeyHashNode* Add(std::string_view Key, TObject* Value);
  // nullptr when the key is absent.
  TObject* GetObject(std::string_view Key) const;
  TObject* GetItems(std::string_view Key) const { return GetObject(Key); }
  // The object of the key as an interface reference; nullptr when the key is
  // absent, its object is nullptr or implements no interface.
  void GetIntf(std::string_view Key, Ref<IInterface>& Intf) const;
  std::vector<std::string> GetKeys() const;
  // Frees the objects first when the table owns them.
  void Clear();
  bool GetOwnsObjects() const { return FOwnsObjects; }

private:
  bool FOwnsObjects;
  TStrKeyHash FHash;
};

// 32-bit integer key, string value.
class TIntKeyStrHash : public TLumenHashTable<TIntKeyStrHashNode> {
public:
  TIntKeyStrHash(int BucketCount, bool AllowDuplicates);

  void Add(int32_t Key, std::string_view Value);
  TIntKeyStrHashNode* Find(int32_t Key) const;
  // The empty string when the key is absent.
  std::string ValueOf(int32_t Key) const;
  void Clear();
  void GetNodes(TIntKeyStrHashNodeArray& Nodes) const;
  void SetBucketCount(int N);

  virtual uint32_t Hash(int32_t Key) const;

protected:
  virtual void Grow();
};

// String key (case-insensitive unless CaseSensitive is set), string value.
class TStrKeyStrHash : public TLumenHashTable<TStrKeyStrHashNode> {
public:
  TStrKeyStrHash(int BucketCount, bool AllowDuplicates);

  TStrKeyStrHashNode* Add(std::string_view Key, std::string_view Value);
  TStrKeyStrHashNode* Find(std::string_view Key) const;
  // The empty string when the key is absent.
  std::string ValueOf(std::string_view Key) const;
  void Clear();
  void GetNodes(TStrKeyStrHashNodeArray& Nodes) const;
  void SetBucketCount(int N);
  bool GetCaseSensitive() const { return FCaseSensitive; }
  // Re-buckets the nodes so that they stay findable under the new hash.
  void SetCaseSensitive(bool Value);

  virtual uint32_t Hash(std::string_view Key) const;
  virtual bool KeysEqual(std::string_view A, std::string_view B) const;

protected:
  virtual void Grow();

private:
  bool FCaseSensitive = false;
};

class TObjKeyHashEnumerator;

// Object or pointer identity as key, pointer value.
class TObjKeyHash : public TLumenHashTable<TObjKeyHashNode> {
public:
  TObjKeyHash(int BucketCount, bool AllowDuplicates);

  TObjKeyHashNode* Add(const void* Key, void* Value);
  TObjKeyHashNode* Find(const void* Key) const;
  void Remove(const void* Key);
  void Clear();
  void GetNodes(TObjKeyHashNodeArray& Nodes) const;
  std::unique_ptr<TObjKeyHashEnumerator> GetEnumerator() const;
  void SetBucketCount(int N);

  // The pointer itself.
  virtual uintptr_t Hash(const void* Key) const;

protected:
  virtual void Grow();
};

// Forward enumerators over the nodes a table had when the enumerator was
// made: the table must not lose nodes while one is in use.
class TStrKeyHashEnumerator : public TObject {
public:
  explicit TStrKeyHashEnumerator(const TStrKeyHash& Table) { Table.GetNodes(FNodes); }
  bool MoveNext();
  TStrKeyHashNode* GetCurrent() const;

private:
  TStrKeyHashNodeArray FNodes;
  int FIndex = -1;
};

class TObjKeyHashEnumerator : public TObject {
public:
  explicit TObjKeyHashEnumerator(const TObjKeyHash& Table) { Table.GetNodes(FNodes); }
  bool MoveNext();
  TObjKeyHashNode* GetCurrent() const;

private:
  TObjKeyHashNodeArray FNodes;
  int FIndex = -1;
};
