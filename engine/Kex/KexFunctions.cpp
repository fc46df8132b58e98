/*
 * Implements the built-in functions and the helpers they share: value comparison, common-type
 * resolution, UTF-8 character counting and substring search. Each built-in is one table row
 * pairing a parameter count range, a letter string that checks argument types, a rule that derives
 * the result type from the argument types, and a runner. MatchParam asks TypeFor to check counts,
 * letters and rule. Execute builds a TKexCall whose arguments are evaluated on first request; an
 * invalid argument raises TKexInvalidArgument, which Execute turns into an invalid result.
 */
#include "KexFunctions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <cstring>
#include <random>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "DateUtils.h"
#include "KexParser.h"
#include "LumenNumberUtils.h"

// ---------------------------------------------------------------------------
// Shared helpers

uint8_t KexCommonType(uint8_t A, uint8_t B) {
  // Base types first, so provider codes combine as their plain types. Examples: integer with int64
  // gives int64, integer with float gives float, string with integer gives unknown.
  A = KexBaseType(A);
  B = KexBaseType(B);
  if (A == B) return A;
  if (A == edtUnknown || A == edtNull) return B;
  if (B == edtUnknown || B == edtNull) return A;
  if (KexIsIntegerType(A) && KexIsIntegerType(B)) return edtInt64;
  if (KexIsNumericType(A) && KexIsNumericType(B)) return edtFloat;
  if (A == edtNullList && KexIsListType(B)) return B;
  if (B == edtNullList && KexIsListType(A)) return A;
  return edtUnknown;
}

namespace {

// Collapses any negative, zero or positive result of std::string::compare to -1, 0 or 1.
int Sign(double D) { return D < 0 ? -1 : D > 0 ? 1 : 0; }


// A string is parsed as a date when the comparison involves a date-time, otherwise as a float.
// False means the text did not parse.
bool NumberOf(const TKexValue& V, bool AsDate, double& D) {
  if (V.Type != edtString) {
    D = V.AsFloat();
    return true;
  }
  if (AsDate) return KexTryStrToDateTime(V.S, D);
  return TryStrToFloat(V.S, D);
}

}  // namespace

int KexCompare(const TKexValue& A, const TKexValue& B) {
  // A list compares by its first element. A missing or null side sorts below a present one: X
  // present and Y empty gives 1 - 0 = 1.
  if (A.IsList() || B.IsList()) {
    const TKexValue* X = A.IsList() ? (A.Items.empty() ? nullptr : &A.Items.front()) : &A;
    const TKexValue* Y = B.IsList() ? (B.Items.empty() ? nullptr : &B.Items.front()) : &B;
    if (!X || !Y || X->IsNull || Y->IsNull) return (X && !X->IsNull) - (Y && !Y->IsNull);
    return KexCompare(*X, *Y);
  }
  // Booleans keep 0 or 1 in I, so they compare with integers exactly, without going through
  // doubles.
  bool AI = KexIsIntegerType(A.Type) || A.Type == edtBoolean, BI = KexIsIntegerType(B.Type) || B.Type == edtBoolean;
  if (AI && BI) return KexCompareInt(A.I, B.I);
  bool AN = KexIsNumericType(A.Type), BN = KexIsNumericType(B.Type);
  if (AN && BN) return KexCompareFloat(A.AsFloat(), B.AsFloat());
  if (A.Type == edtString && B.Type == edtString) return Sign(A.S.compare(B.S));
  // Boolean against a non-integer, such as a string, converts both sides with AsBoolean.
  if (A.Type == edtBoolean || B.Type == edtBoolean) {
    bool X = A.AsBoolean(), Y = B.AsBoolean();
    return int(X) - int(Y);
  }
  // A number against a string compares numerically when the text parses; otherwise control falls
  // through to comparing the text forms.
  if (AN || BN) {
    double X, Y;
    bool Dates = A.Type == edtDatetime || B.Type == edtDatetime;
    if (NumberOf(A, Dates, X) && NumberOf(B, Dates, Y)) return KexCompareFloat(X, Y);
  }
  return Sign(A.AsString().compare(B.AsString()));
}

// ---------------------------------------------------------------------------
// Calls

TKexCall::TKexCall(TKexTree& Tree, const int32_t* Args, int Count, bool AnsiNulls)
    : TKexCall(Tree, Args, Count, AnsiNulls, nullptr) {}

// Known can seed only the inline slots. Slots past InlineArgs start empty and are evaluated on
// demand.
TKexCall::TKexCall(TKexTree& Tree, const int32_t* Args, int Count, bool AnsiNulls, const TKexValue* const* Known)
    : FTree(&Tree), FArgs(Args), FCount(Count), FAnsiNulls(AnsiNulls) {
  const int Inline = std::min(Count, int(InlineArgs));
  for (int I = 0; I < Inline; ++I) FInline[I] = Known ? Known[I] : nullptr;
  if (size_t(Count) > InlineArgs) FMore.assign(size_t(Count) - InlineArgs, nullptr);
}

TKexCall::TKexCall(TKexNode* const* Nodes, int Count, bool AnsiNulls)
    : FNodes(Nodes), FCount(Count), FAnsiNulls(AnsiNulls) {
  const int Inline = std::min(Count, int(InlineArgs));
  for (int I = 0; I < Inline; ++I) FInline[I] = nullptr;
  if (size_t(Count) > InlineArgs) FMore.assign(size_t(Count) - InlineArgs, nullptr);
}

// Each argument is evaluated at most once and the pointer is cached. Runners that never ask for an
// argument, such as the branches of IIF not taken, never evaluate it. The invalid check runs on
// every access, cached or not.
const TKexValue& TKexCall::Arg(int I) {
  const bool Inline = size_t(I) < InlineArgs;
  const TKexValue*& Done = Inline ? FInline[I] : FMore[size_t(I) - InlineArgs];
  if (!Done) {
    if (FNodes) Done = &FNodes[I]->Eval();
    else Done = &FTree->Eval(FArgs[I]);
  }
  if (Done->IsInvalid) throw TKexInvalidArgument();
  return *Done;
}

// Avoids a copy when the argument is already a non-null string. Otherwise the converted text lives
// in the caller's Buffer, which must outlive the returned reference.
const std::string& TKexCall::Text(int I, std::string& Buffer) {
  const TKexValue& V = Arg(I);
  if (V.Type == edtString && !V.IsNull) return V.S;
  Buffer = V.AsString();
  return Buffer;
}

// Gives the type known before evaluation, from the node or from the tree cell, reduced to its base
// type.
uint8_t TKexCall::StaticType(int I) const {
  return KexBaseType(FNodes ? FNodes[I]->StaticType() : FTree->Cells[size_t(FArgs[I])].DataType);
}

namespace {

// UTF-8 text is counted in characters, as the program's texts are.
size_t CharCount(const std::string& S) {
  // Counts bytes that are not 10xxxxxx continuation bytes; "héllo" is 6 bytes and 5 characters.
  size_t N = 0;
  for (unsigned char C : S)
    if ((C & 0xC0) != 0x80) ++N;
  return N;
}

// Byte offset of character Index (0-based); S.size() past the end.
size_t ByteOfChar(const std::string& S, size_t Index) {
  // Example: "héllo" with Index 2 gives byte 3, because é spans bytes 1 and 2.
  size_t N = 0;
  for (size_t I = 0; I < S.size(); ++I) {
    if ((static_cast<unsigned char>(S[I]) & 0xC0) == 0x80) continue;
    if (N == Index) return I;
    ++N;
  }
  return S.size();
}

// Characters in the N bytes at T: the bytes that do not continue one.
int64_t CharsIn(const char* T, size_t N) {
  int64_t C = 0;
  for (size_t I = 0; I < N; ++I) C += (static_cast<unsigned char>(T[I]) & 0xC0) != 0x80;
  return C;
}

}  // namespace

// Only a non-empty needle that fits the padded buffer gets the vector data: a copy, one FFilled
// bit per needle byte, and its first and last bytes repeated across FFirst and FLast. Longer
// needles rely on FSub alone.
TKexTextSearch::TKexTextSearch(std::string_view Sub) : FSub(Sub) {
  if (!Sub.empty() && Sub.size() <= sizeof FPadded) {
    std::memcpy(FPadded, Sub.data(), Sub.size());
    FFilled = uint32_t((uint64_t(1) << Sub.size()) - 1);
    std::memset(FFirst, Sub.front(), sizeof FFirst);
    std::memset(FLast, Sub.back(), sizeof FLast);
  }
}

int64_t TKexTextSearch::PosInLong(std::string_view Text) const {
  // Converts the byte offset from find into a 1-based character position; 0 means not found.
  if (FSub.empty() || Text.size() < FSub.size()) return 0;
  const size_t At = Text.find(FSub);
  return At == std::string_view::npos ? 0 : CharsIn(Text.data(), At) + 1;
}

bool TKexTextSearch::InLong(std::string_view Text) const {
  return !FSub.empty() && Text.size() >= FSub.size() && Text.find(FSub) != std::string_view::npos;
}

#if !defined(__SSE2__) || defined(OSTRA_ADDRESS_CHECKER)
bool TKexTextSearch::In(std::string_view Text) const { return PosIn(Text) > 0; }
#endif

#if defined(__SSE2__)
namespace {

// The bits set in a 16-bit mask. The build targets processors without a
// population count instruction, for which the compiler's would be a call.
[[gnu::always_inline]] inline unsigned BitsIn16(unsigned X) {
  // Pairwise bit-sum reduction: 2-bit, then 4-bit, then 8-bit partial counts, with the final sum
  // masked to 5 bits (at most 16).
  X = X - ((X >> 1) & 0x5555u);
  X = (X & 0x3333u) + ((X >> 2) & 0x3333u);
  X = (X + (X >> 4)) & 0x0F0Fu;
  return (X + (X >> 8)) & 0x1Fu;
}

}  // namespace

// The lead bytes before the place found are counted, as characters.
[[gnu::no_sanitize_address]] int64_t TKexTextSearch::PosIn(std::string_view Text) const {
  // Within16 decides the case: a negative result falls back to the long search. Otherwise At is
  // the byte offset of the match in Head.
  unsigned At;
  __m128i Head;
  const int Found = Within16(Text, At, Head);
  if (Found < 0) [[unlikely]]
    return PosInLong(Text);
  // A continuation byte is below -64 as a signed char.
  const unsigned Lead = unsigned(_mm_movemask_epi8(_mm_cmpgt_epi8(Head, _mm_set1_epi8(-65)))) & ((1u << At) - 1);
  // The count plus one is the 1-based character position. Negating Found gives a mask: a Found of
  // 1 keeps the position, a Found of 0 turns it into 0.
  return int64_t(BitsIn16(Lead) + 1) & -int64_t(Found);
}
#else
int64_t TKexTextSearch::PosIn(std::string_view Text) const { return PosInLong(Text); }
#endif

namespace {

int64_t PosOf(const std::string& Sub, const std::string& Text, bool IgnoreCase) {
  // Case is ignored by upper-casing both texts before the search.
  if (IgnoreCase) return TKexTextSearch(UpperCase(Sub)).PosIn(UpperCase(Text));
  return TKexTextSearch(Sub).PosIn(Text);
}

const std::string& NoText() {
  static const std::string Empty;
  return Empty;
}

TDateTime DateOf(const TKexValue& V) {
  if (V.Type == edtString) {
    // A null text is no date, as an empty one is none.
    const std::string& Text = V.IsNull ? NoText() : V.S;
    TDateTime D;
    if (!KexTryStrToDateTime(Text, D)) RaiseKexErrorFmt(0, "非法的日期时间[%s]", Text.c_str());
    return D;
  }
  // Numbers must fall inside the years 1 to 9999, or KexCheckDateTime raises.
  return KexCheckDateTime(V.AsFloat());
}

double RoundTo(double X, int64_t Digits) {
  // Digits outside -9..15 are rejected before rounding.
  if (Digits < -9 || Digits > 15) RaiseKexErrorFmt(0, "小数位数[%lld]非法", static_cast<long long>(Digits));
  return RoundByDigits(int(Digits), X, 1e-12);
}

// Sums of huge values overflow to infinity; no number text or comparison
// should see one.
double Finite(double D) {
  if (!std::isfinite(D)) RaiseKexError("数值溢出", 0);
  return D;
}

// A whole number as an integer: 32 bits where it fits, else 64, as an
// operator's integer answer widens; past 64 bits no integer holds it.
void SetWholeNumber(TKexValue& Out, double D) {
  // The negated range test also rejects NaN, which fails every comparison. Example: 3e9 passes but
  // is past 32 bits, so it becomes an int64.
  if (!(D >= -9223372036854775808.0 && D < 9223372036854775808.0))
    RaiseKexErrorFmt(0, "整数[%s]超出范围", FloatToStr(D).c_str());
  const bool Narrow = D >= -2147483648.0 && D <= 2147483647.0;
  Out.SetInt(int64_t(D), Narrow ? edtInteger : edtInt64);
}

// The instant a date names, to the nearest millisecond, as it reads and
// writes.
int64_t MilliSecondsOf(TDateTime D) {
  int64_t MS;
  if (!DateTimeToMilliSeconds(D, MS)) RaiseKexError("日期时间超出范围", 0);
  return MS;
}

// Type checks: one letter per parameter, the last repeating.
//   * anything  s any single value  n number  d date  b Boolean  l list
bool Open(uint8_t T) { return T == edtUnknown || T == edtNull; }

// A letter states what a parameter accepts at bind time. Unknown or null static types pass every
// letter except 's', which already passes them.
bool Fits(char Letter, uint8_t T) {
  switch (Letter) {
    case '*':
      return true;
    case 's':
      return !KexIsListType(T);
    case 'n':
      return Open(T) || KexIsNumericType(T) || T == edtString;
    case 'd':
      return Open(T) || KexIsNumericType(T) || T == edtString;
    case 'b':
      return Open(T) || T == edtBoolean || KexIsIntegerType(T);
    case 'l':
      return Open(T) || KexIsListType(T);
    default:
      return false;
  }
}

// NoFit means the arguments cannot be accepted at all; edtUnknown means the result type is only
// known at run time.
constexpr uint8_t NoFit = 0xFF;

bool CheckParamTypes(const char* Letters, const std::vector<uint8_t>& Types) {
  // Letters must be non-empty when Types is not, since the last letter repeats: with "dn",
  // parameter 0 is checked as 'd' and every later one as 'n'.
  size_t Len = std::strlen(Letters);
  for (size_t I = 0; I < Types.size(); ++I)
    if (!Fits(Letters[std::min(I, Len - 1)], Types[I])) return false;
  return true;
}

// Result-type rules.
template <uint8_t T>
uint8_t Fixed(const std::vector<uint8_t>&) {
  return T;
}

// Any open-typed argument makes the whole result unknown. An incompatible pair gives NoFit.
uint8_t CommonOf(const std::vector<uint8_t>& Types, size_t From, size_t Step, bool WithLast) {
  uint8_t T = edtNull;
  for (size_t I = From; I < Types.size(); I += Step) {
    if (Types[I] == edtUnknown) return edtUnknown;
    T = KexCommonType(T, Types[I]);
    if (T == edtUnknown) return NoFit;
  }
  if (WithLast && !Types.empty()) {
    if (Types.back() == edtUnknown) return edtUnknown;
    T = KexCommonType(T, Types.back());
    if (T == edtUnknown) return NoFit;
  }
  return T;
}

uint8_t IIFType(const std::vector<uint8_t>& Types) {
  // The arguments must be condition and value pairs plus an else value, so the count must be odd.
  if (Types.size() % 2 == 0) return NoFit;
  for (size_t I = 0; I + 1 < Types.size(); I += 2)
    if (!Fits('b', Types[I])) return NoFit;
  // The values stand at the odd positions, the last one is the else value.
  uint8_t T = edtNull;
  // The step is 1 only from the last pair's value to the else value. With 5 types the loop visits
  // positions 1, 3 and 4.
  for (size_t I = 1; I < Types.size(); I += (I + 2 < Types.size() ? 2 : 1)) {
    if (Types[I] == edtUnknown) return edtUnknown;
    T = KexCommonType(T, Types[I]);
    if (T == edtUnknown) return NoFit;
  }
  return T;
}

uint8_t AllCommon(const std::vector<uint8_t>& Types) { return CommonOf(Types, 0, 1, false); }

uint8_t ElementOf(const std::vector<uint8_t>& Types) {
  // The element type of the first argument, which must be a list.
  if (Types.empty() || Open(Types[0])) return edtUnknown;
  return KexElementType(Types[0]);
}

uint8_t MaxMinType(const std::vector<uint8_t>& Types) {
  // With one argument it must be a list and the result is its element type. With two, both must be
  // single values and the result is their common type.
  if (Types.size() == 1) return Fits('l', Types[0]) ? ElementOf(Types) : NoFit;
  if (KexIsListType(Types[0]) || KexIsListType(Types[1])) return NoFit;
  return AllCommon(Types);
}

uint8_t SumType(const std::vector<uint8_t>& Types) {
  uint8_t E = ElementOf(Types);
  if (E == edtUnknown || E == edtNull) return edtUnknown;
  if (!KexIsNumericType(E)) return NoFit;
  // Integer sums keep their integer type; a date-time list sums as a float.
  return E == edtDatetime ? edtFloat : E;
}

uint8_t SameListType(const std::vector<uint8_t>& Types) { return Open(Types[0]) ? edtUnknown : Types[0]; }

uint8_t ListType(const std::vector<uint8_t>& Types) {
  uint8_t T = AllCommon(Types);
  if (T == NoFit) return NoFit;
  if (T == edtUnknown) return edtUnknown;
  uint8_t L = KexListTypeOf(T);
  // A common type with no list form is rejected.
  return L == edtUnknown ? NoFit : L;
}

uint8_t RoundType(const std::vector<uint8_t>& Types) {
  // Rounding keeps an integer type only when no digits are given.
  return KexIsIntegerType(Types[0]) && Types.size() == 1 ? Types[0] : edtFloat;
}

// An integer is its own ceiling.
uint8_t CeilType(const std::vector<uint8_t>& Types) { return Types[0] == edtInt64 ? edtInt64 : edtInteger; }

// --- runners ---------------------------------------------------------------

void RunIIF(TKexCall& C, TKexValue& Out) {
  // Conditions are evaluated in order, and only the chosen value is evaluated.
  int N = C.Count();
  for (int I = 0; I + 1 < N; I += 2)
    if (C.Arg(I).AsBoolean()) {
      Out = C.Arg(I + 1);
      return;
    }
  // No condition held, so the else value is the result.
  Out = C.Arg(N - 1);
}

void RunPos(TKexCall& C, TKexValue& Out) {
  std::string B0, B1;
  Out.SetInt(PosOf(C.Text(0, B0), C.Text(1, B1), false));
}

void RunCopy(TKexCall& C, TKexValue& Out) {
  std::string S = C.Arg(0).AsString();
  int64_t Index = C.Arg(1).AsInt64(), Count = C.Arg(2).AsInt64();
  if (Index < 1) Index = 1;
  if (Count <= 0) return Out.SetStr(std::string());
  // The index is clamped to the byte length before conversion; ByteOfChar gives the end for any
  // index past the last character.
  size_t From = ByteOfChar(S, size_t(std::min<int64_t>(Index - 1, int64_t(S.size()))));
  size_t Chars = size_t(std::min<int64_t>(Count, int64_t(S.size())));
  std::string Rest = S.substr(From);
  // Example: Copy("héllo", 2, 3) starts at byte 1, keeps "éllo", then cuts it after 3 characters,
  // giving "éll".
  Out.SetStr(Rest.substr(0, ByteOfChar(Rest, Chars)));
}

void RunLength(TKexCall& C, TKexValue& Out) { Out.SetInt(int64_t(CharCount(C.Arg(0).AsString()))); }
void RunUpper(TKexCall& C, TKexValue& Out) { Out.SetStr(UpperCase(C.Arg(0).AsString())); }
void RunLower(TKexCall& C, TKexValue& Out) { Out.SetStr(LowerCase(C.Arg(0).AsString())); }

// Aggregates skip null elements; an invalid element makes them invalid, as
// the postfix aggregates of a list are: a total that left out a value that
// could not be had would look right and be wrong.
void CheckElements(const TKexValue& L) {
  for (const TKexValue& E : L.Items)
    if (E.IsInvalid) throw TKexInvalidArgument();
}

template <bool IsMax>
void RunMaxMin(TKexCall& C, TKexValue& Out) {
  // Two-value form: a null side is ignored. On a tie the first value wins.
  if (C.Count() == 2) {
    const TKexValue& A = C.Arg(0);
    const TKexValue& B = C.Arg(1);
    if (A.IsNull) return void(Out = B);
    if (B.IsNull) return void(Out = A);
    int R = KexCompare(A, B);
    Out = (IsMax ? R >= 0 : R <= 0) ? A : B;
    return;
  }
  const TKexValue& L = C.Arg(0);
  CheckElements(L);
  const TKexValue* Best = nullptr;
  for (const TKexValue& E : L.Items) {
    if (E.IsNull) continue;
    if (!Best || (IsMax ? KexCompare(E, *Best) > 0 : KexCompare(E, *Best) < 0)) Best = &E;
  }
  // A list with no non-null element gives a null of the element type.
  if (Best) Out = *Best;
  else Out.SetNull(KexElementType(L.Type));
}

void RunSum(TKexCall& C, TKexValue& Out) {
  const TKexValue& L = C.Arg(0);
  CheckElements(L);
  uint8_t E = KexElementType(L.Type);
  // The exact int64 sum runs beside a double sum. The double is used only if the int64 overflows,
  // so the result becomes a float instead of wrapping.
  if (KexIsIntegerType(E)) {
    int64_t S = 0;
    bool Overflow = false;
    double F = 0;
    for (const TKexValue& X : L.Items) {
      if (X.IsNull) continue;
      F += double(X.I);
      if (!Overflow && __builtin_add_overflow(S, X.I, &S)) Overflow = true;
    }
    if (Overflow) return Out.SetFloat(F);
    // Only an integer list narrows back to 32 bits, and only when the sum fits in them. Example:
    // integers summing to 3e9 give an int64.
    bool Narrow = E == edtInteger && S >= std::numeric_limits<int32_t>::min() && S <= std::numeric_limits<int32_t>::max();
    return Out.SetInt(S, Narrow ? edtInteger : edtInt64);
  }
  double S = 0;
  for (const TKexValue& X : L.Items)
    if (!X.IsNull) S += X.AsFloat();
  Out.SetFloat(Finite(S));
}

void RunCount(TKexCall& C, TKexValue& Out) {
  const TKexValue& L = C.Arg(0);
  CheckElements(L);
  int64_t N = 0;
  for (const TKexValue& X : L.Items)
    if (!X.IsNull) ++N;
  Out.SetInt(N);
}

void RunAverage(TKexCall& C, TKexValue& Out) {
  const TKexValue& L = C.Arg(0);
  CheckElements(L);
  double S = 0;
  int64_t N = 0;
  for (const TKexValue& X : L.Items)
    if (!X.IsNull) {
      S += X.AsFloat();
      ++N;
    }
  // An empty or all-null list averages to 0, not null.
  Out.SetFloat(Finite(N ? S / double(N) : 0));
}

// distinct(list[, IgnoreCase]): the first of each group of equal elements,
// in list order; one null stays when the list holds nulls.
void RunDistinct(TKexCall& C, TKexValue& Out) {
  const TKexValue& L = C.Arg(0);
  bool IgnoreCase = C.Count() > 1 && C.Arg(1).AsBoolean();
  TKexValue R;
  // A value that is not a list yields an edtNullList.
  R.Type = L.IsList() ? L.Type : edtNullList;
  R.IsNull = false;
  bool HaveNull = false;
  for (const TKexValue& X : L.Items) {
    // Invalid elements are dropped here, unlike the aggregates, which fail on them.
    if (X.IsInvalid) continue;
    if (X.IsNull) {
      if (!HaveNull) R.Items.push_back(X);
      HaveNull = true;
      continue;
    }
    bool Seen = false;
    // Each element is checked against every element kept so far, so the work grows with the square
    // of the list length.
    for (const TKexValue& Y : R.Items) {
      if (Y.IsNull) continue;
      // Case is ignored only when both elements are strings; other pairs use KexCompare.
      if (IgnoreCase && X.Type == edtString && Y.Type == edtString ? SameText(X.S, Y.S) : KexCompare(X, Y) == 0) {
        Seen = true;
        break;
      }
    }
    if (!Seen) R.Items.push_back(X);
  }
  Out = std::move(R);
}

void RunCastBoolean(TKexCall& C, TKexValue& Out) { Out.SetBool(C.Arg(0).AsBoolean()); }
// A currency value is a float rounded to 4 decimals.
void RunCastCurrency(TKexCall& C, TKexValue& Out) { Out.SetFloat(RoundTo(C.Arg(0).AsFloat(), 4)); }
void RunCastDatetime(TKexCall& C, TKexValue& Out) { Out.SetFloat(DateOf(C.Arg(0)), edtDatetime); }

void RunCastDecimal(TKexCall& C, TKexValue& Out) {
  Out.SetFloat(RoundTo(C.Arg(0).AsFloat(), C.Count() > 1 ? C.Arg(1).AsInt64() : 0));
}
void RunCastFloat(TKexCall& C, TKexValue& Out) { Out.SetFloat(C.Arg(0).AsFloat()); }
// A cast names the integer it gives: 32 bits (the query's INT), or 64 with
// a size of 8 bytes (BIGINT); a value outside it is a range error, as the
// database's cast is, not a wider integer.
void RunCastInteger(TKexCall& C, TKexValue& Out) {
  // Copied, so the value stays valid while Arg(1) is evaluated.
  TKexValue V = C.Arg(0);
  if (V.IsNull) return Out.SetNull(edtInteger);
  // Only a size of exactly 8 selects 64 bits; any other size gives a 32-bit integer.
  if (C.Count() > 1 && C.Arg(1).AsInt64() == 8) return Out.SetInt(V.AsInt64(), edtInt64);
  Out.SetInt(V.AsInteger());
}
void RunCastString(TKexCall& C, TKexValue& Out) {
  std::string S = C.Arg(0).AsString();
  if (C.Count() > 1) {
    int64_t N = C.Arg(1).AsInt64();
    if (N < 0) N = 0;
    // Truncates to N characters, not bytes.
    S.resize(ByteOfChar(S, size_t(std::min<int64_t>(N, int64_t(S.size())))));
  }
  Out.SetStr(std::move(S));
}
void RunIntToStr(TKexCall& C, TKexValue& Out) { Out.SetStr(IntToStr(C.Arg(0).AsInt64())); }

void RunCoalesce(TKexCall& C, TKexValue& Out) {
  // Evaluation stops at the first non-null argument. If every argument is null, the result is an
  // untyped null.
  for (int I = 0; I < C.Count(); ++I) {
    const TKexValue& V = C.Arg(I);
    if (!V.IsNull) {
      Out = V;
      return;
    }
  }
  Out.SetNull(edtNull);
}

void RunToday(TKexCall&, TKexValue& Out) {
  // Bumps the per-thread count that KexUnsteadyCalls reports.
  KexUnsteadyCall();
  // Dropping the fraction leaves midnight of the current day.
  Out.SetFloat(std::floor(Now()), edtDatetime);
}
void RunNow(TKexCall&, TKexValue& Out) {
  KexUnsteadyCall();
  Out.SetFloat(Now(), edtDatetime);
}

template <int Part>
void RunDatePart(TKexCall& C, TKexValue& Out) {
  TDateTime D = DateOf(C.Arg(0));
  int Y, M, Dd, H, N, S, MS;
  DecodeDate(D, Y, M, Dd);
  DecodeTime(D, H, N, S, MS);
  int Parts[] = {Y, M, Dd, H, N, S};
  // Part indexes year, month, day, hour, minute, second, matching the row order in the table.
  Out.SetInt(Parts[Part]);
}

void RunEncodeDate(TKexCall& C, TKexValue& Out) {
  int64_t Y = C.Arg(0).AsInt64(), M = C.Arg(1).AsInt64(), D = C.Arg(2).AsInt64();
  TDateTime R;
  // The ranges are checked on the 64-bit values before they are narrowed to int. TryEncodeDate
  // then rejects days such as February 30.
  if (Y < 1 || Y > 9999 || M < 1 || M > 12 || D < 1 || D > 31 || !TryEncodeDate(int(Y), int(M), int(D), R))
    RaiseKexErrorFmt(0, "非法的日期[%lld-%lld-%lld]", static_cast<long long>(Y), static_cast<long long>(M),
                     static_cast<long long>(D));
  Out.SetFloat(R, edtDatetime);
}

// Whole units between the instants of two dates, whatever their order; months
// and years are the average calendar lengths (365.25 and 30.4375 days).
template <int Unit>
void RunBetween(TKexCall& C, TKexValue& Out) {
  // Milliseconds per year, month, week, day, hour, minute, second and millisecond, indexed by
  // Unit. Example: two instants 2 days 3 hours apart give (172800000 + 10800000) / 3600000 = 51
  // hours.
  constexpr int64_t UnitMSecs[] = {31557600000, 2629800000, 604800000, 86400000, 3600000, 60000, 1000, 1};
  const int64_t A = MilliSecondsOf(DateOf(C.Arg(0))), B = MilliSecondsOf(DateOf(C.Arg(1)));
  const int64_t V = (A > B ? A - B : B - A) / UnitMSecs[Unit];
  // Every unit but milliseconds has a bound that keeps V within 32 bits, so only
  // MilliSecondsBetween reaches int64.
  Out.SetInt(V, V > 2147483647 ? edtInt64 : edtInteger);
}

TDateTime IncMonths(TDateTime D, int64_t Months) {
  int64_t Day, Time;
  // The time of day is split off in milliseconds and added back after the date moves.
  SplitMilliSeconds(MilliSecondsOf(D), Day, Time);
  int Y, M, Dd;
  DecodeDate(double(Day), Y, M, Dd);
  // Counts months from year 0, so that Total / 12 is the year. A Total below 12 means a year below
  // 1, and 120000 or more means a year past 9999.
  int64_t Total = int64_t(Y) * 12 + (M - 1) + Months;
  if (Total < 12 || Total >= 10000 * 12) RaiseKexError("日期超出范围", 0);
  int NY = int(Total / 12), NM = int(Total % 12) + 1;
  // The day is clamped to the new month's length: 2023-01-31 plus one month gives 2023-02-28.
  int ND = std::min(Dd, DaysInMonth(NY, NM));
  const int64_t R = int64_t(EncodeDate(NY, NM, ND));
  return KexCheckDateTime(MilliSecondsToDateTime(R * 86400000 + Time));
}

// Days on one line through 1899-12-30, where a date before it counts its
// time of day away from zero: a later instant is a larger number on both
// sides, and from 1899-12-30 on the line is the date itself.
double LineDays(TDateTime D) {
  if (!(D < 0)) return D;
  // Example: -1.25 (day -1 at 06:00) maps to -1 + 0.25 = -0.75, below noon's -0.5, so later
  // instants are larger.
  const double Day = std::ceil(D);
  return Day + (Day - D);
}
TDateTime FromLineDays(double L) {
  if (!(L < 0)) return L;
  // Inverse of LineDays: -0.75 maps back to -1 - 0.25 = -1.25.
  const double Day = std::floor(L);
  return Day - (L - Day);
}

template <int Unit>
void RunInc(TKexCall& C, TKexValue& Out) {
  TDateTime D = DateOf(C.Arg(0));
  int64_t N = C.Count() > 1 ? C.Arg(1).AsInt64() : 1;
  // Counts beyond any reachable span are rejected before the arithmetic. KexCheckDateTime catches
  // results that still leave the valid years.
  if (N > 120000 * 366LL * 86400 || N < -120000 * 366LL * 86400) RaiseKexError("日期超出范围", 0);
  switch (Unit) {
    // Years move as multiples of 12 months, so February 29 plus one year gives February 28.
    case 0: D = IncMonths(D, N * 12); break;
    case 1: D = IncMonths(D, N); break;
    case 2: D = FromLineDays(LineDays(D) + double(N) * 7); break;
    case 3: D = FromLineDays(LineDays(D) + double(N)); break;
    case 4: D = FromLineDays(LineDays(D) + double(N) / 24); break;
    case 5: D = FromLineDays(LineDays(D) + double(N) / (24 * 60)); break;
    default: D = FromLineDays(LineDays(D) + double(N) / (24 * 3600)); break;
  }
  Out.SetFloat(KexCheckDateTime(D), edtDatetime);
}

void RunDayOfWeek(TKexCall& C, TKexValue& Out) {
  // Day 0 (1899-12-30) was a Saturday; Sunday is 1.
  int64_t Day, Time;
  SplitMilliSeconds(MilliSecondsOf(DateOf(C.Arg(0))), Day, Time);
  // The double modulo keeps days before day 0 non-negative: day -1 gives 6, a Friday. A remainder
  // of 0 is a Saturday, reported as 7.
  int64_t R = ((Day % 7) + 7) % 7;
  Out.SetInt(R == 0 ? 7 : R);
}

void RunIsNull(TKexCall& C, TKexValue& Out) { Out.SetBool(C.Arg(0).IsNull); }

void RunRand(TKexCall& C, TKexValue& Out) {
  std::uniform_real_distribution<double> U(0.0, 1.0);
  if (C.Count() == 1) {
    // A seeded call builds a fresh generator each time, so the same seed always gives the same
    // value and is not counted as unsteady.
    std::mt19937_64 Seeded(uint64_t(C.Arg(0).AsInt64()));
    return Out.SetFloat(U(Seeded));
  }
  KexUnsteadyCall();
  // The unseeded generator is per-thread, so threads never share its state.
  thread_local std::mt19937_64 Gen{std::random_device{}()};
  Out.SetFloat(U(Gen));
}

void RunRound(TKexCall& C, TKexValue& Out) {
  const TKexValue& V = C.Arg(0);
  // An integer with no digits is returned unchanged, type included.
  if (KexIsIntegerType(V.Type) && C.Count() == 1) return void(Out = V);
  Out.SetFloat(RoundTo(V.AsFloat(), C.Count() > 1 ? C.Arg(1).AsInt64() : 0));
}

void RunCeil(TKexCall& C, TKexValue& Out) {
  const TKexValue& V = C.Arg(0);
  if (KexIsIntegerType(V.Type) && !V.IsNull) return void(Out = V);
  // A null non-integer reads as 0 and gives an integer 0. A ceiling past 32 bits becomes an int64.
  SetWholeNumber(Out, std::ceil(V.AsFloat()));
}

template <int Op>
void RunNullOrCompare(TKexCall& C, TKexValue& Out) {
  const TKexValue& A = C.Arg(0);
  // A null left side always passes; a null right side then fails.
  if (A.IsNull) return Out.SetBool(true);
  const TKexValue& B = C.Arg(1);
  if (B.IsNull) return Out.SetBool(false);
  int R = KexCompare(A, B);
  bool Results[] = {R == 0, R != 0, R > 0, R >= 0, R < 0, R <= 0};
  Out.SetBool(Results[Op]);
}

void RunIsSubStr(TKexCall& C, TKexValue& Out) {
  Out.SetBool(PosOf(C.Arg(0).AsString(), C.Arg(1).AsString(), false) > 0);
}
void RunContainText(TKexCall& C, TKexValue& Out) {
  // ContainText takes its text first, so its arguments are swapped relative to IsSubStr; the
  // search ignores case.
  Out.SetBool(PosOf(C.Arg(1).AsString(), C.Arg(0).AsString(), true) > 0);
}
void RunNullOrIsSubstr(TKexCall& C, TKexValue& Out) {
  if (C.Arg(0).IsNull) return Out.SetBool(true);
  RunIsSubStr(C, Out);
}
void RunNullOrContainText(TKexCall& C, TKexValue& Out) {
  if (C.Arg(0).IsNull) return Out.SetBool(true);
  RunContainText(C, Out);
}

bool InList(const TKexValue& V, const TKexValue& L) {
  // A single value matches only by equality, and never when either side is null.
  if (!L.IsList()) return !L.IsNull && !V.IsNull && KexCompare(V, L) == 0;
  for (const TKexValue& E : L.Items) {
    // A null or invalid element matches only a null value; it is skipped for any other.
    if (E.IsNull || E.IsInvalid) {
      if (V.IsNull) return true;
      continue;
    }
    if (!V.IsNull && KexCompare(V, E) == 0) return true;
  }
  return false;
}

template <bool Negate>
void RunNullOrInList(TKexCall& C, TKexValue& Out) {
  const TKexValue& V = C.Arg(0);
  // A null value passes before the list is searched, whether or not the call is negated.
  if (V.IsNull) return Out.SetBool(true);
  Out.SetBool(InList(V, C.Arg(1)) != Negate);
}

template <bool Negate>
void RunNullOrInclude(TKexCall& C, TKexValue& Out) {
  const TKexValue& L = C.Arg(0);
  // A null or empty list passes whatever the value, whether or not the call is negated.
  if (L.IsNull || (L.IsList() && L.Items.empty())) return Out.SetBool(true);
  Out.SetBool(InList(C.Arg(1), L) != Negate);
}

void RunList(TKexCall& C, TKexValue& Out) {
  TKexValue R;
  uint8_t Elem = edtNull;
  for (int I = 0; I < C.Count(); ++I) {
    const TKexValue& V = C.Arg(I);
    // Lists cannot nest.
    if (V.IsList()) RaiseKexError("列表元素必须是单个值", 0);
    R.Items.push_back(V);
    if (!V.IsNull) {
      // Nulls do not affect the element type. Example: List(1, null, 2.5) settles on float.
      uint8_t T = KexCommonType(Elem, V.Type);
      if (T == edtUnknown) RaiseKexError("列表元素的类型不一致", 0);
      Elem = T;
    }
  }
  // Every element, nulls included, is converted to the common element type.
  for (TKexValue& E : R.Items) E.ConvertTo(Elem);
  R.Type = KexListTypeOf(Elem);
  R.IsNull = false;
  Out = std::move(R);
}

// Def must stay the first member: RowOf turns a pointer to Def back into its row.
struct TDefRow {
  TKexBuiltinDef Def;
  const char* ParamTypes;  // one letter per parameter, see Fits
};

// The built-in functions. Aggregates take a list (T.F[cond] in a record
// context, or any list value).
const TDefRow Rows[] = {
    {{"IIF", 3, -1, true, IIFType, RunIIF, "Cond, Value, [Cond, Value, ...], Else"}, "*"},
    {{"Pos", 2, 2, false, Fixed<edtInteger>, RunPos, "SubStr, Text"}, "s"},
    {{"Copy", 3, 3, false, Fixed<edtString>, RunCopy, "Text, Index, Count"}, "snn"},
    {{"Length", 1, 1, false, Fixed<edtInteger>, RunLength, "Text"}, "s"},
    {{"UpperCase", 1, 1, false, Fixed<edtString>, RunUpper, "Text"}, "s"},
    {{"LowerCase", 1, 1, false, Fixed<edtString>, RunLower, "Text"}, "s"},
    {{"Max", 1, 2, true, MaxMinType, RunMaxMin<true>, "List | A, B"}, "*"},
    {{"Min", 1, 2, true, MaxMinType, RunMaxMin<false>, "List | A, B"}, "*"},
    {{"Sum", 1, 1, true, SumType, RunSum, "List"}, "l"},
    {{"Count", 1, 1, true, Fixed<edtInteger>, RunCount, "List"}, "l"},
    {{"Average", 1, 1, true, Fixed<edtFloat>, RunAverage, "List"}, "l"},
    {{"Distinct", 1, 2, true, SameListType, RunDistinct, "List, [IgnoreCase]"}, "lb"},
    {{"CastBoolean", 1, 1, false, Fixed<edtBoolean>, RunCastBoolean, "Value"}, "s"},
    {{"CastCurrency", 1, 1, false, Fixed<edtFloat>, RunCastCurrency, "Value"}, "n"},
    {{"CastDatetime", 1, 1, false, Fixed<edtDatetime>, RunCastDatetime, "Value"}, "d"},
    {{"CastDecimal", 1, 2, false, Fixed<edtFloat>, RunCastDecimal, "Value, [Digits]"}, "n"},
    {{"CastFloat", 1, 1, false, Fixed<edtFloat>, RunCastFloat, "Value"}, "n"},
    {{"CastInteger", 1, 2, false, Fixed<edtInteger>, RunCastInteger, "Value, [Size]"}, "n"},
    {{"CastString", 1, 2, false, Fixed<edtString>, RunCastString, "Value, [Length]"}, "sn"},
    {{"IntToStr", 1, 1, false, Fixed<edtString>, RunIntToStr, "Value"}, "n"},
    {{"Coalesce", 1, -1, true, AllCommon, RunCoalesce, "Value, ..."}, "s"},
    {{"Today", 0, 0, false, Fixed<edtDatetime>, RunToday, ""}, "*"},
    {{"Now", 0, 0, false, Fixed<edtDatetime>, RunNow, ""}, "*"},
    {{"YearOf", 1, 1, false, Fixed<edtInteger>, RunDatePart<0>, "Date"}, "d"},
    {{"MonthOf", 1, 1, false, Fixed<edtInteger>, RunDatePart<1>, "Date"}, "d"},
    {{"DayOf", 1, 1, false, Fixed<edtInteger>, RunDatePart<2>, "Date"}, "d"},
    {{"HourOf", 1, 1, false, Fixed<edtInteger>, RunDatePart<3>, "Date"}, "d"},
    {{"MinuteOf", 1, 1, false, Fixed<edtInteger>, RunDatePart<4>, "Date"}, "d"},
    {{"SecondOf", 1, 1, false, Fixed<edtInteger>, RunDatePart<5>, "Date"}, "d"},
    {{"EncodeDate", 3, 3, false, Fixed<edtDatetime>, RunEncodeDate, "Year, Month, Day"}, "n"},
    {{"YearsBetween", 2, 2, false, Fixed<edtInteger>, RunBetween<0>, "From, To"}, "d"},
    {{"MonthsBetween", 2, 2, false, Fixed<edtInteger>, RunBetween<1>, "From, To"}, "d"},
    {{"WeeksBetween", 2, 2, false, Fixed<edtInteger>, RunBetween<2>, "From, To"}, "d"},
    {{"DaysBetween", 2, 2, false, Fixed<edtInteger>, RunBetween<3>, "From, To"}, "d"},
    {{"HoursBetween", 2, 2, false, Fixed<edtInteger>, RunBetween<4>, "From, To"}, "d"},
    {{"MinutesBetween", 2, 2, false, Fixed<edtInteger>, RunBetween<5>, "From, To"}, "d"},
    {{"SecondsBetween", 2, 2, false, Fixed<edtInteger>, RunBetween<6>, "From, To"}, "d"},
    {{"MilliSecondsBetween", 2, 2, false, Fixed<edtInt64>, RunBetween<7>, "From, To"}, "d"},
    {{"IncYear", 1, 2, false, Fixed<edtDatetime>, RunInc<0>, "Date, [Count]"}, "dn"},
    {{"IncMonth", 1, 2, false, Fixed<edtDatetime>, RunInc<1>, "Date, [Count]"}, "dn"},
    {{"IncWeek", 1, 2, false, Fixed<edtDatetime>, RunInc<2>, "Date, [Count]"}, "dn"},
    {{"IncDay", 1, 2, false, Fixed<edtDatetime>, RunInc<3>, "Date, [Count]"}, "dn"},
    {{"IncHour", 1, 2, false, Fixed<edtDatetime>, RunInc<4>, "Date, [Count]"}, "dn"},
    {{"IncMinute", 1, 2, false, Fixed<edtDatetime>, RunInc<5>, "Date, [Count]"}, "dn"},
    {{"IncSecond", 1, 2, false, Fixed<edtDatetime>, RunInc<6>, "Date, [Count]"}, "dn"},
    {{"DayOfWeek", 1, 1, false, Fixed<edtInteger>, RunDayOfWeek, "Date"}, "d"},
    {{"IsNull", 1, 1, true, Fixed<edtBoolean>, RunIsNull, "Value"}, "*"},
    {{"Rand", 0, 1, false, Fixed<edtFloat>, RunRand, "[Seed]"}, "n"},
    {{"Round", 1, 2, false, RoundType, RunRound, "Value, [Digits]"}, "n"},
    {{"FRound", 2, 2, false, Fixed<edtFloat>, RunRound, "Value, Digits"}, "n"},
    {{"NullOrEqual", 2, 2, true, Fixed<edtBoolean>, RunNullOrCompare<0>, "A, B"}, "s"},
    {{"NullOrNotEqual", 2, 2, true, Fixed<edtBoolean>, RunNullOrCompare<1>, "A, B"}, "s"},
    {{"NullOrGreaterThan", 2, 2, true, Fixed<edtBoolean>, RunNullOrCompare<2>, "A, B"}, "s"},
    {{"NullOrGreaterEqual", 2, 2, true, Fixed<edtBoolean>, RunNullOrCompare<3>, "A, B"}, "s"},
    {{"NullOrLessThan", 2, 2, true, Fixed<edtBoolean>, RunNullOrCompare<4>, "A, B"}, "s"},
    {{"NullOrLessEqual", 2, 2, true, Fixed<edtBoolean>, RunNullOrCompare<5>, "A, B"}, "s"},
    {{"IsSubStr", 2, 2, false, Fixed<edtBoolean>, RunIsSubStr, "SubStr, Text"}, "s"},
    {{"ContainText", 2, 2, false, Fixed<edtBoolean>, RunContainText, "Text, SubText"}, "s"},
    {{"NullOrIsSubstr", 2, 2, true, Fixed<edtBoolean>, RunNullOrIsSubstr, "SubStr, Text"}, "s"},
    {{"NullOrContainText", 2, 2, true, Fixed<edtBoolean>, RunNullOrContainText, "Text, SubText"}, "s"},
    {{"NullOrInList", 2, 2, true, Fixed<edtBoolean>, RunNullOrInList<false>, "Value, List"}, "sl"},
    {{"NullOrNotInList", 2, 2, true, Fixed<edtBoolean>, RunNullOrInList<true>, "Value, List"}, "sl"},
    {{"NullOrInclude", 2, 2, true, Fixed<edtBoolean>, RunNullOrInclude<false>, "List, Value"}, "ls"},
    {{"NullOrNotInclude", 2, 2, true, Fixed<edtBoolean>, RunNullOrInclude<true>, "List, Value"}, "ls"},
    {{"List", 0, -1, true, ListType, RunList, "Value, ..."}, "s"},
    {{"Ceil", 1, 1, false, CeilType, RunCeil, "Value"}, "n"},
};

// Valid only for definitions that are the Def of a row in Rows, which holds for every built-in
// made by KexCreateBuiltinFunctions.
const TDefRow* RowOf(const TKexBuiltinDef* Def) { return reinterpret_cast<const TDefRow*>(Def); }

}  // namespace

bool TKexBuiltinFunction::TypeFor(const std::vector<uint8_t>& Types, uint8_t& Result) const {
  int N = int(Types.size());
  // The count is checked first, then the letters, then the result rule, which may still reject the
  // call with NoFit.
  if (N < FDef->MinParams || (FDef->MaxParams >= 0 && N > FDef->MaxParams)) return false;
  if (N > 0 && !CheckParamTypes(RowOf(FDef)->ParamTypes, Types)) return false;
  Result = FDef->TypeFor(Types);
  return Result != NoFit;
}

void TKexBuiltinFunction::Run(TKexCall& Call, TKexValue& Out) const { FDef->Run(Call, Out); }

// Pos is recognised by its runner, not by its name.
bool KexIsPos(const TKexBuiltinDef* Def) { return Def->Run == RunPos; }

TKexDataMatchType TKexBuiltinFunction::MatchParam(int32_t ParamCount, const TKexNodeList& Params) {
  std::vector<uint8_t> Types;
  // Parameters past ParamCount, or past the list's end, are ignored.
  for (int32_t I = 0; I < ParamCount && size_t(I) < Params.size(); ++I)
    Types.push_back(KexBaseType(Params[size_t(I)]->GetDataType()));
  uint8_t T;
  // Built-ins report either an exact match or none; any conversion is already accepted by the
  // letters and the result rule.
  return TypeFor(Types, T) ? dmtExact : dmtNone;
}

void TKexBuiltinFunction::Execute(int32_t ParamCount, const TKexNodeList& Params, IKexData* Result) {
  std::vector<TKexNode*> Nodes;
  for (int32_t I = 0; I < ParamCount && size_t(I) < Params.size(); ++I) {
    auto* N = dynamic_cast<TKexNode*>(Params[size_t(I)].get());
    if (!N) RaiseKexErrorFmt(0, "函数[%s]的参数不是本引擎的节点", FDef->Name);
    Nodes.push_back(N);
  }
  bool Ansi = FCenter ? FCenter->GetAnsiNulls() : false;
  TKexCall Call(Nodes.data(), int(Nodes.size()), Ansi);
  TKexValue Out;
  try {
    // Under ANSI nulls, a function that does not handle nulls itself returns null when any
    // argument is null. This evaluates every argument before the runner starts.
    if (Ansi && !FDef->NullAware)
      for (int I = 0; I < Call.Count(); ++I)
        if (Call.Arg(I).IsNull) return Result->SetIsNull(true);
    Run(Call, Out);
  } catch (const TKexInvalidArgument&) {
    return Result->SetIsInvalid(true);
  }
  KexWriteData(Out, Result);
}

std::vector<Ref<IKexCustomFunction>> KexCreateBuiltinFunctions() {
  std::vector<Ref<IKexCustomFunction>> L;
  // Each function keeps a pointer into the static Rows table, so it needs no copy of its
  // definition.
  for (const TDefRow& R : Rows) L.emplace_back(New<TKexBuiltinFunction>(&R.Def));
  return L;
}

namespace {
// Counts calls that read the clock or an unseeded random generator on this thread; a change across
// an evaluation shows its result may differ next time.
thread_local uint64_t GUnsteadyCalls = 0;
}  // namespace

uint64_t KexUnsteadyCalls() { return GUnsteadyCalls; }
void KexUnsteadyCall() { ++GUnsteadyCalls; }
