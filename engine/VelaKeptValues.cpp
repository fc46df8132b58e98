#include "VelaKeptValues.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "KexEngine.h"
#include "KexParser.h"
#include "VelaRecordBinder.h"
#include "VelaSchemas.h"
#include "VelaTable.h"

TVelaKeptKey TVelaKeptKey::Now() {
  return {VelaDataStamp(), VelaSchemaStamp(), KexRegistryStamp(), KexNullRuleStamp()};
}

// ---------------------------------------------------------------------------
// Values of whole-table aggregates.

namespace {

// Marks are never given twice in the process, so that a call that kept its
// value under one is never taken in by another name's.
std::atomic<uint64_t> GMarks{0};

}  // namespace

void TVelaKeptValue::Keep(const TVelaKeptKey& Key, size_t Depth, int Nesting, const TKexValue* Value) {
  if (FMark != 0 && Key == FKey) {
    // Read again deeper than it was kept for, under the same key: the same
    // value, now known to be had from there too.
    FDepth = std::max(FDepth, Depth);
    FNesting = std::max(FNesting, Nesting);
  } else {
    FKey = Key;
    FDepth = Depth;
    FNesting = Nesting;
    FMark = GMarks.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  FHasValue = Value != nullptr;
  if (Value) FValue = *Value;
}

size_t TVelaKeptValue::HeldBytes() const { return KexValueHeapBytes(FValue); }

// ---------------------------------------------------------------------------
// Verdicts on fields.

namespace {

struct TVerdict {
  uint32_t From;  // the least depth it was found at
  bool Cyclic;
};

// Kept per thread: the computations that find them run on one.
struct TVerdicts {
  TVelaKeptKey Key;
  std::unordered_map<TVelaFieldOf, TVerdict, TVelaFieldOfHash> Fields;
};
thread_local TVerdicts GVerdicts;

// The verdicts, dropped when they were found under another key.
TVerdicts& Current() {
  const TVelaKeptKey Now = TVelaKeptKey::Now();
  if (!(GVerdicts.Key == Now)) {
    if (!GVerdicts.Fields.empty()) decltype(GVerdicts.Fields)().swap(GVerdicts.Fields);
    GVerdicts.Key = Now;
  }
  return GVerdicts;
}

}  // namespace

TVelaVerdict VelaVerdictOn(const TVelaFieldOf& Field, size_t Depth, bool Fresh) {
  if (GVerdicts.Fields.empty()) return TVelaVerdict::None;
  const TVerdicts& V = Current();
  auto It = V.Fields.find(Field);
  if (It == V.Fields.end()) return TVelaVerdict::None;
  if (It->second.Cyclic) return TVelaVerdict::Cyclic;
  return Fresh && Depth >= It->second.From ? TVelaVerdict::TooDeep : TVelaVerdict::None;
}

void VelaNoteVerdicts(const TVelaFieldOf* Stack, size_t Count, bool Cyclic) {
  TVerdicts& V = Current();
  for (size_t I = 0; I < Count; ++I) {
    auto [It, New] = V.Fields.try_emplace(Stack[I], TVerdict{uint32_t(I), Cyclic});
    if (New) continue;
    It->second.Cyclic = It->second.Cyclic || Cyclic;
    It->second.From = std::min(It->second.From, uint32_t(I));
  }
}

// ---------------------------------------------------------------------------
// Parses of calculated fields.

namespace {

std::atomic<size_t> GCalcParses{0};

// An expression field's text is the record's own: one kept per text met,
// so that records of a few formulas between them parse each once. The key
// is the schema, not the table: each nested table is a table of its own,
// one per master record, and all of a field share one parse.
struct TCalcKey {
  const TVelaTableSchema* Schema;
  int Index;
  std::string RecordText;
  // A text whose names mean the table itself (a key of a nested table's
  // own records) is kept per table: nil for the schema's.
  const TVelaTable* Table = nullptr;
  bool operator==(const TCalcKey& O) const {
    return Schema == O.Schema && Index == O.Index && Table == O.Table && RecordText == O.RecordText;
  }
};
struct TCalcKeyHash {
  size_t operator()(const TCalcKey& K) const {
    return ((std::hash<const void*>()(K.Schema) * 31 + size_t(K.Index)) * 31 + std::hash<const void*>()(K.Table)) *
               31 +
           std::hash<std::string>()(K.RecordText);
  }
};

// What the parses a model keeps may hold, by what they hold on the heap: the
// least recently read go first, one at a time, when more would be kept.
// Not their count: a model of many small fields keeps them all, and a few
// huge texts do not take gigabytes.
std::atomic<size_t> GMaxCachedBytes{size_t(256) << 20};

// An entry's own, beside its parses: its key and text.
constexpr size_t EntryBytes = 256;

std::unique_ptr<TVelaBoundExpr> ParseCalc(TVelaRecord& R, const std::string& Text, bool Cached) {
  TVelaTable* T = R.Table();
  ++GCalcParses;
  return std::make_unique<TVelaBoundExpr>(R.Schema(), T, T ? T->Model() : nullptr, false, Text, nullptr, !Cached);
}

}  // namespace

class TVelaCalcCache {
public:
  struct TEntry {
    // The table the parses were made for, held by their binders. Another
    // table of the schema shares them unless a name means this one itself.
    const TVelaTable* Table = nullptr;
    bool OwnTable = false;
    std::string Text;
    // What the text meant when it was parsed.
    TVelaKeptKey Key;
    // One per evaluation of the field in progress at once; the first
    // serves every evaluation that is not inside another of the field.
    std::vector<std::unique_ptr<TVelaBoundExpr>> Parsed;
    size_t InUse = 0;
    // The text does not parse: raised again at each read. Kept only when
    // found with no nesting in use, where it fails everywhere.
    std::exception_ptr Failure;
    size_t Bytes = 0;  // its own and what each in Parsed holds
    std::list<const TCalcKey*>::iterator Recent;
  };
  using TEntries = std::unordered_map<TCalcKey, TEntry, TCalcKeyHash>;
  TEntries Entries;
  // Most recently read first.
  std::list<const TCalcKey*> Recent;
  size_t Bytes = 0;

  TEntry& Find(TCalcKey&& Key) {
    auto It = Entries.find(Key);
    if (It == Entries.end()) {
      It = Entries.emplace(std::move(Key), TEntry()).first;
      Recent.push_front(&It->first);
      It->second.Recent = Recent.begin();
    } else if (It->second.Recent != Recent.begin()) {
      Recent.splice(Recent.begin(), Recent, It->second.Recent);
    }
    return It->second;
  }
  void Clear(TEntry& E) {
    E.Parsed.clear();
    E.Failure = nullptr;
    Bytes -= E.Bytes;
    E.Bytes = 0;
  }
  void Kept(TEntry& E, size_t Size) {
    E.Bytes += Size;
    Bytes += Size;
  }
  // Lets the least recently read go, one at a time, until what is kept fits
  // again; Keep and those being evaluated stay.
  void Fit(const TEntry* Keep) {
    const size_t Max = GMaxCachedBytes.load(std::memory_order_relaxed);
    for (auto It = Recent.end(); Bytes > Max && It != Recent.begin();) {
      --It;
      auto E = Entries.find(**It);
      if (&E->second == Keep || E->second.InUse > 0) continue;
      Bytes -= E->second.Bytes;
      It = Recent.erase(It);
      Entries.erase(E);
    }
  }
  void DropIdle() {
    for (auto It = Entries.begin(); It != Entries.end();) {
      if (It->second.InUse > 0) {
        ++It;
        continue;
      }
      Bytes -= It->second.Bytes;
      Recent.erase(It->second.Recent);
      It = Entries.erase(It);
    }
  }
};

void VelaDeleteCalcCache(TVelaCalcCache* Cache) { delete Cache; }
void VelaDropCalcCache(TVelaCalcCache* Cache) {
  if (Cache) Cache->DropIdle();
}
size_t VelaCalcParseCount() { return GCalcParses.load(); }
size_t VelaCalcKeptBytes(TVelaCalcCache* Cache) { return Cache ? Cache->Bytes : 0; }
size_t VelaSetCalcBudget(size_t Bytes) { return GMaxCachedBytes.exchange(Bytes); }

namespace {

// The parsed text of field Index for record R while it is evaluated: the
// model's, or one of its own when the model keeps none, the one it keeps
// is being evaluated on a text or schema since changed, or it means
// another table of the schema.
class TCalcLease {
public:
  // ByText: Text is the record's own (an expression field).
  TCalcLease(TVelaRecord& R, int Index, const std::string& Text, bool ByText) {
    TVelaTable* T = R.Table();
    TVelaModel* M = T && T->Database() ? T->Model() : nullptr;
    if (!M) {
      Own(R, Text);
      return;
    }
    TVelaCalcCache*& Cache = M->CalcCache();
    if (!Cache) Cache = new TVelaCalcCache;
    const TVelaKeptKey Now = TVelaKeptKey::Now();
    TCalcKey Key{R.Schema(), Index, ByText ? Text : std::string()};
    TVelaCalcCache::TEntry* E = &Cache->Find(TCalcKey(Key));
    if (E->Key.SameMeaning(Now) && E->Text == Text && E->OwnTable && E->Table != T) {
      Key.Table = T;
      E = &Cache->Find(std::move(Key));
    }
    const bool Same = E->Key.SameMeaning(Now) && E->Text == Text;
    if (Same && E->Failure) std::rethrow_exception(E->Failure);
    if (!Same || E->Parsed.empty()) {
      if (E->InUse > 0) {
        Own(R, Text);
        return;
      }
      Cache->Clear(*E);
      E->Text = Text;
      E->Key = Now;
      E->Table = T;
      E->OwnTable = false;
      // Counted too: a text that does not parse keeps no parse.
      Cache->Kept(*E, EntryBytes + (ByText ? 2 : 1) * Text.size());
      Cache->Fit(E);
    }
    if (E->InUse == E->Parsed.size()) {
      try {
        E->Parsed.push_back(ParseCalc(R, Text, true));
      } catch (const EKexOutOfMemory&) {
        throw;
      } catch (const Exception&) {
        if (E->Parsed.empty() && TKexNesting::InUse() == 0) E->Failure = std::current_exception();
        throw;
      }
      if (E->Parsed.back()->NamesOwnTable()) {
        E->OwnTable = true;
        if (E->Table != T) {
          // A parse kept for another table of the schema, one level in, did
          // not show it: this one means its own table.
          FOwn = std::move(E->Parsed.back());
          E->Parsed.pop_back();
          FExpr = FOwn.get();
          return;
        }
      }
      // What the parse holds as built: one that alone would pass what may
      // be kept is read without being kept.
      const size_t Bytes = E->Parsed.back()->HeldBytes();
      if (E->Bytes + Bytes > GMaxCachedBytes.load(std::memory_order_relaxed)) {
        FOwn = std::move(E->Parsed.back());
        E->Parsed.pop_back();
        FExpr = FOwn.get();
        return;
      }
      Cache->Kept(*E, Bytes);
      Cache->Fit(E);
      FCounted = Bytes;
    }
    FExpr = E->Parsed[E->InUse].get();
    FEntry = E;
    FCache = Cache;
    ++E->InUse;
  }
  ~TCalcLease() {
    if (!FEntry) return;
    --FEntry->InUse;
    // Counted again after its first evaluation, with the values it keeps
    // from it (a name's list, a text): past what may be kept, it goes.
    if (FCounted == 0) return;
    const size_t Max = GMaxCachedBytes.load(std::memory_order_relaxed);
    FEntry->Bytes -= FCounted;
    FCache->Bytes -= FCounted;
    FCache->Kept(*FEntry, FExpr->HeldBytes());
    if (FEntry->Bytes > Max && FEntry->InUse == 0) FCache->Clear(*FEntry);
    if (FCache->Bytes > Max) FCache->Fit(nullptr);
  }
  TCalcLease(const TCalcLease&) = delete;
  TCalcLease& operator=(const TCalcLease&) = delete;
  TVelaBoundExpr& operator*() const { return *FExpr; }

private:
  void Own(TVelaRecord& R, const std::string& Text) {
    FOwn = ParseCalc(R, Text, false);
    FExpr = FOwn.get();
  }
  std::unique_ptr<TVelaBoundExpr> FOwn;
  TVelaBoundExpr* FExpr = nullptr;
  TVelaCalcCache::TEntry* FEntry = nullptr;
  TVelaCalcCache* FCache = nullptr;
  size_t FCounted = 0;  // what was counted for a parse made for this lease
};

}  // namespace


bool VelaEvalOnKeptParse(TVelaRecord& R, int Index, const std::string& Text, bool ByText, TVelaCell& Cell) {
  const TCalcLease E(R, Index, Text, ByText);
  const TKexValue& V = (*E).EvalHolding(&R);
  return VelaCellFromValue(R.Schema()->Fields()->Item(Index)->FDataType, V, Cell);
}
