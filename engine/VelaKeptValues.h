// What the engine keeps of expressions from one read to the next, and the
// one key all of it is kept under:
//   - the parses of calculated, expression and null-expression fields, per
//     model (TVelaCalcCache): valid while what their texts mean stands;
//   - the values of aggregates over whole tables and the marks of such lists,
//     per parsed name (TVelaKeptValue): valid while everything stands;
//   - the verdicts on fields that cannot be computed (on a cycle, nested too
//     deep), per thread: valid while everything stands.
// Everything outside an expression that its parse, its value or a verdict on
// it may depend on is a part of TVelaKeptKey; what is kept is compared with
// the key of the moment before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "KexData.h"
#include "VelaValues.h"

class TVelaRecord;

// Counts that only grow, each when a kind of thing changes anywhere in the
// process.
struct TVelaKeptKey {
  uint64_t Data = 0;      // values, records, their order and tags, texts of calculated fields
  uint64_t Schema = 0;    // fields, tables, databases, constants
  uint64_t Functions = 0; // functions and data types registered in any expression engine
  uint64_t NullRule = 0;  // switches of any expression engine's null rule
  static TVelaKeptKey Now();
  // What a text means: its names and functions. A parse depends on nothing
  // else (the null rule is read as it evaluates).
  bool SameMeaning(const TVelaKeptKey& O) const { return Schema == O.Schema && Functions == O.Functions; }
  bool operator==(const TVelaKeptKey& O) const = default;
};

// ---------------------------------------------------------------------------
// Values of whole-table aggregates.

// What a name read the same for every record (an aggregate or a list over a
// whole table) came to: the value of an aggregate, and for either a mark that
// names what was read, so that a call over the list (Sum(T.N)) can keep its
// own value. A list itself is not kept: it would double what its name holds.
// Kept for reads under the same key nested no deeper than the deepest that
// computed it, computations and levels of nesting alike: where computing it
// again could not fail for depth where that one did not.
class TVelaKeptValue {
public:
  // The value kept for a read at Depth computations and Nesting levels
  // under Key; nil when there is none (or only a list's mark).
  const TKexValue* Find(const TVelaKeptKey& Key, size_t Depth, int Nesting) const {
    return FHasValue && Holds(Key, Depth, Nesting) ? &FValue : nullptr;
  }
  // The mark of what a read there would read; 0 when none is kept.
  uint64_t Mark(const TVelaKeptKey& Key, size_t Depth, int Nesting) const {
    return Holds(Key, Depth, Nesting) ? FMark : 0;
  }
  // A read at Depth and Nesting under Key came to Value (nil: a list).
  void Keep(const TVelaKeptKey& Key, size_t Depth, int Nesting, const TKexValue* Value);
  // What the kept value holds on the heap beside this object (its text, its
  // items): a kept parse counts it with the path that keeps it.
  size_t HeldBytes() const;

private:
  bool Holds(const TVelaKeptKey& Key, size_t Depth, int Nesting) const {
    return FMark != 0 && Depth <= FDepth && Nesting <= FNesting && Key == FKey;
  }
  TVelaKeptKey FKey;
  size_t FDepth = 0;
  int FNesting = 0;
  uint64_t FMark = 0;  // 0: nothing kept
  bool FHasValue = false;
  TKexValue FValue;
};

// ---------------------------------------------------------------------------
// Verdicts on fields.

// One calculated field of one record.
struct TVelaFieldOf {
  const TVelaRecord* Record;
  int Index;
  bool operator==(const TVelaFieldOf& O) const { return Record == O.Record && Index == O.Index; }
};
struct TVelaFieldOfHash {
  size_t operator()(const TVelaFieldOf& K) const {
    return std::hash<const void*>()(K.Record) * 31 + size_t(K.Index);
  }
};

enum class TVelaVerdict : uint8_t { None, Cyclic, TooDeep };

// The verdict on Field read Depth computations deep, kept on this thread:
// on a cycle it has no value from any depth; found nested too deep, none
// from the depth where that was found on, where the read so far has computed
// nothing (Fresh) that could shorten its way down.
TVelaVerdict VelaVerdictOn(const TVelaFieldOf& Field, size_t Depth, bool Fresh);
// The fields being computed (Stack, outermost first) have no value: all of
// them on a cycle or on their way to one (Cyclic), or each nested too deep
// from where it stands in Stack.
void VelaNoteVerdicts(const TVelaFieldOf* Stack, size_t Count, bool Cyclic);

// ---------------------------------------------------------------------------
// Parses of calculated fields.

// The parses of a model's calculated, expression and null-expression fields,
// kept by the model per table schema and field: a field is parsed once and
// evaluated per record, until its text or what its names and functions mean
// changes (TVelaKeptKey::SameMeaning). A field read again inside its own
// evaluation (a master record's value of the same field) takes another parse
// of its own, kept too. Tables outside a database (temporary tables) keep
// none. What a model keeps is bounded by the parses' size: the least recently
// read go first, one at a time.
class TVelaCalcCache;
void VelaDeleteCalcCache(TVelaCalcCache* Cache);
// Lets go of the parses no evaluation is using (the model's schema or a
// database's tables were cleared).
void VelaDropCalcCache(TVelaCalcCache* Cache);
// Calculated-field texts parsed in the process so far, kept or not: a count
// for tests.
size_t VelaCalcParseCount();
// What the parses a model keeps count for against the bound of what it may
// keep, and that bound, set for all models (the former returned): for
// tests.
size_t VelaCalcKeptBytes(TVelaCalcCache* Cache);
size_t VelaSetCalcBudget(size_t Bytes);

// Evaluates Text, the text of field Index of R (ByText: the record's own, an
// expression field's), on R through the parse its model keeps (or one of R's
// own) and converts the value into Cell of the field's type; false when the
// value cannot be had or does not convert. Raises what parsing and
// evaluating raise.
bool VelaEvalOnKeptParse(TVelaRecord& R, int Index, const std::string& Text, bool ByText, TVelaCell& Cell);
