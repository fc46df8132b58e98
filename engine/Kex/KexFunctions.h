// The built-in functions and aggregates: one table of definitions that the
// function registry starts from. None of them touches anything outside its
// arguments (no files, processes or network).
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "AddressChecker.h"
#include "KexData.h"
#include "KexIntf.h"

class TKexNode;
class TKexTree;

// Arguments of one call, evaluated when first asked for: cells of a tree,
// or node objects (a built-in function called through the plug-in
// interface).
class TKexCall {
public:
  TKexCall(TKexTree& Tree, const int32_t* Args, int Count, bool AnsiNulls);
  TKexCall(TKexNode* const* Nodes, int Count, bool AnsiNulls);
  int Count() const { return FCount; }
  // Known: per argument the value known before the call, nil for the
  // others; nil when none is.
  TKexCall(TKexTree& Tree, const int32_t* Args, int Count, bool AnsiNulls, const TKexValue* const* Known);
  // The value of argument I; an invalid argument ends the call with an
  // invalid result.
  const TKexValue& Arg(int I);
  // Argument I as text without a copy when it already is text.
  const std::string& Text(int I, std::string& Buffer);
  uint8_t StaticType(int I) const;
  bool AnsiNulls() const { return FAnsiNulls; }

private:
  TKexTree* FTree = nullptr;
  const int32_t* FArgs = nullptr;
  TKexNode* const* FNodes = nullptr;
  int FCount;
  bool FAnsiNulls;
  // Each argument is evaluated once per call; calls run once per record, so
  // the usual few arguments need no heap.
  static constexpr size_t InlineArgs = 8;
  // The first Count (at most InlineArgs) are set by the constructors.
  const TKexValue* FInline[InlineArgs];
  std::vector<const TKexValue*> FMore;
};

// A text looked for in many others: Pos over a text written in the call, as
// filters have it, is prepared once rather than per record. Both texts are
// UTF-8, so the search compares bytes, and the characters before a match are
// counted only when there is one.
class TKexTextSearch {
public:
  explicit TKexTextSearch(std::string_view Sub);
  // The 1-based character position of the first occurrence in Text; 0 when
  // there is none or the text looked for is empty.
  int64_t PosIn(std::string_view Text) const;
  // Whether Text holds the text looked for (PosIn(Text) > 0), without
  // counting the characters before it.
  bool In(std::string_view Text) const;

private:
  int64_t PosInLong(std::string_view Text) const;
  [[gnu::noinline]] bool InLong(std::string_view Text) const;
#if defined(__SSE2__)
  // The search of a text that lies with the text looked for in 16 bytes: 1
  // found (at place At), 0 not found, -1 for the search of any length. Head:
  // the text's first 16 bytes.
  int Within16(std::string_view Text, unsigned& At, __m128i& Head) const;
#endif
  std::string_view FSub;
  // Sub in sixteen bytes, and the bits of those it fills, when it fits; its
  // first and its last byte sixteen times each.
  alignas(16) char FPadded[16] = {};
  alignas(16) char FFirst[16] = {};
  alignas(16) char FLast[16] = {};
  uint32_t FFilled = 0;
};

#if defined(__SSE2__)
// A filter's texts are short, and whether each holds the text looked for is
// as good as random: a branch on it, or on where a byte matched, would be
// guessed wrong again and again. A text that lies with the text looked for
// in 16 bytes is searched without one: the places where the first and the
// last byte match are found sixteen at a time and the first of them
// compared in full. The bytes read past the end of a text stay in its page
// of memory and are masked out.
[[gnu::always_inline, gnu::no_sanitize_address]] inline int TKexTextSearch::Within16(std::string_view Text,
                                                                                    unsigned& At,
                                                                                    __m128i& Head) const {
  const size_t K = FSub.size(), N = Text.size();
  const char* const T = Text.data();
  if (!FFilled || N >= K + 16 || (reinterpret_cast<uintptr_t>(T) & 4095) > 4096 - 32) [[unlikely]]
    return -1;
  // The places where a match may start, as bits: none to sixteen. Shifted
  // rather than chosen, as the texts' lengths come as they come.
  const unsigned Places16 = unsigned(uint64_t(0xFFFF) >> (int(K) + 15 - int(N)));
  Head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(T));
  const __m128i Y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(T + K - 1));
  const unsigned Candidates =
      unsigned(_mm_movemask_epi8(
          _mm_and_si128(_mm_cmpeq_epi8(Head, _mm_load_si128(reinterpret_cast<const __m128i*>(FFirst))),
                        _mm_cmpeq_epi8(Y, _mm_load_si128(reinterpret_cast<const __m128i*>(FLast)))))) &
      Places16;
  At = unsigned(__builtin_ctz(Candidates | 0x10000u));  // 16: none
  const __m128i Z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(T + At));
  const unsigned Same =
      unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(Z, _mm_load_si128(reinterpret_cast<const __m128i*>(FPadded)))));
  const bool Found = (Candidates != 0) & ((Same & FFilled) == FFilled);
  // A place where the ends matched and the middle did not: rare in text.
  // One branch for both conditions: whether the text was found is the
  // outcome the filter waits on, as good as random.
  if (!Found & ((Candidates & (Candidates - 1)) != 0)) [[unlikely]]
    return -1;
  return Found;
}
#endif

#if defined(__SSE2__) && !defined(OSTRA_ADDRESS_CHECKER)
// As PosIn, made to be inlined into a walk over many texts. It reads past
// the end of a text as PosIn does, which the address checker would see in
// the walk it is inlined into: a build with the checker asks PosIn.
[[gnu::always_inline]] inline bool TKexTextSearch::In(std::string_view Text) const {
  unsigned At;
  __m128i Head;
  const int Found = Within16(Text, At, Head);
  if (Found < 0) [[unlikely]]
    return InLong(Text);
  return Found;
}
#endif

// Thrown by TKexCall::Arg for an invalid argument; the call node turns it
// into an invalid result.
struct TKexInvalidArgument {};

struct TKexBuiltinDef {
  const char* Name;
  int MinParams;
  int MaxParams;  // -1: no limit
  // Functions that look at nulls themselves; the others give null for any
  // null argument when the engine uses ANSI nulls.
  bool NullAware;
  // The result type for these argument types; 0xFF when they do not fit.
  uint8_t (*TypeFor)(const std::vector<uint8_t>& Types);
  void (*Run)(TKexCall& Call, TKexValue& Out);
  const char* Params;  // the parameter proposal
};

class TKexBuiltinFunction final : public TInterfacedObject, public virtual IKexFunction {
public:
  explicit TKexBuiltinFunction(const TKexBuiltinDef* Def) : FDef(Def) {}
  const TKexBuiltinDef* Def() const { return FDef; }
  // False when the argument types do not fit.
  bool TypeFor(const std::vector<uint8_t>& Types, uint8_t& Result) const;
  void Run(TKexCall& Call, TKexValue& Out) const;

  std::string Name() override { return FDef->Name; }
  std::string Catalog() override { return "系统函数"; }
  std::string Description() override { return std::string(); }
  TKexFuncType FuncType() override { return ftFunction; }
  uint8_t Priority() override { return fpFunction; }
  uint8_t ResultDataType() override { return edtUnknown; }
  bool IsAbstract() override { return false; }
  Ref<IKexDataTypeCenter> GetDataTypeCenter() override { return FCenter; }
  void SetDataTypeCenter(const Ref<IKexDataTypeCenter>& Value) override { FCenter = Value; }
  std::string ParamProposal() override { return FDef->Params; }
  TKexDataMatchType MatchParam(int32_t ParamCount, const TKexNodeList& Params) override;
  void Execute(int32_t ParamCount, const TKexNodeList& Params, IKexData* Result) override;

private:
  const TKexBuiltinDef* FDef;
  Ref<IKexDataTypeCenter> FCenter;
};

// Whether Def is Pos, whose calls over a text written in them search with a
// TKexTextSearch prepared once.
bool KexIsPos(const TKexBuiltinDef* Def);

// Calls made on this thread so far whose value their arguments do not fix:
// the date and time, unseeded random numbers, functions of plug-ins. What
// is computed through one may come out otherwise when computed again, so
// it is not kept for later reads.
uint64_t KexUnsteadyCalls();
void KexUnsteadyCall();

// New instances of every built-in function (each registry holds its own).
std::vector<Ref<IKexCustomFunction>> KexCreateBuiltinFunctions();

// Common type of two operands of one slot (IIF values, Max, Coalesce,
// list elements): 0 when they have none.
uint8_t KexCommonType(uint8_t A, uint8_t B);
// Floats closer than 1e-12 of their magnitude are equal: sums of decimal
// quantities rarely come out bit for bit.
// Without a branch on the outcome: a filter compares values that fall either
// way from one record to the next, and a guessed branch would be missed half
// the time.
[[gnu::always_inline]] inline int KexCompareFloat(double A, double B) {
  // Values this far apart are not near, whatever their magnitude: a branch
  // that almost always goes one way, so that the outcome waits on one
  // comparison rather than on the computing of the bound.
  if (std::fabs(A - B) > 1e-12 * (1.0 + std::fabs(A) + std::fabs(B))) [[likely]]
    return 1 - 2 * int(A < B);
  double M = std::max(1.0, std::max(std::fabs(A), std::fabs(B)));
  const int Near = std::fabs(A - B) <= 1e-12 * M;
  const int Sign = 1 - 2 * int(A < B);  // 1 for a NaN, as before
  return Sign & -(1 - Near);
}
// Three-way comparison of two integers, without a branch on the outcome.
[[gnu::always_inline]] inline int KexCompareInt(int64_t A, int64_t B) { return int(A > B) - int(A < B); }
// Three-way comparison of two non-null values (numbers as numbers, text as
// bytes, text against a number or date as that number or date).
int KexCompare(const TKexValue& A, const TKexValue& B);
