/*
 * Converts a Variant's stored alternative to each target type by visiting it with an overload set
 * built from lambdas, one per alternative. Alternatives that cannot convert raise EVariantError
 * built by BadCast. AsInteger, AsBoolean and AsDate are layered on AsInt64 and AsDouble, after
 * handling strings themselves. Empty reads as zero or empty text, while Null reads as empty text
 * but fails every numeric conversion.
 */
#include "Variants.h"

#include <cmath>

namespace {
// Merges the lambdas' call operators into one callable, and the deduction guide lets
// TOverload{...} work out the lambda types.
template <class... F>
struct TOverload : F... {
  using F::operator()...;
};
template <class... F>
TOverload(F...) -> TOverload<F...>;
}  // namespace

TVarType Variant::VarType() const {
  return std::visit(TOverload{
                        [](std::monostate) { return varEmpty; },
                        [](TNull) { return varNull; },
                        [](int32_t) { return varInteger; },
                        [](int64_t) { return varInt64; },
                        [](double) { return varDouble; },
                        [](bool) { return varBoolean; },
                        [](const std::string&) { return varString; },
                        [](TDate) { return varDate; },
                        [](const TBytes&) { return varByteArray; },
                        [](const std::vector<Variant>&) { return varArray; },
                    },
                    FValue);
}

// Returns the exception rather than throwing it, so callers write throw BadCast(...).
static EVariantError BadCast(const char* To) {
  return EVariantError(Format("Could not convert variant to %s", To));
}

std::string Variant::AsString() const {
  return std::visit(TOverload{
                        [](std::monostate) { return std::string(); },
                        [](TNull) { return std::string(); },
                        [](int32_t V) { return IntToStr(V); },
                        [](int64_t V) { return IntToStr(V); },
                        [](double V) { return FloatToStr(V); },
                        [](bool V) { return std::string(V ? "True" : "False"); },
                        [](const std::string& V) { return V; },
                        [](TDate V) {
                          // Midnight as the text shows it, to the millisecond.
                          int H, Mi, S, Ms;
                          // The date-only pattern is chosen only when hours, minutes, seconds and
                          // milliseconds are all zero. A value whose only nonzero part is its
                          // milliseconds therefore shows "00:00:00", because the pattern has no
                          // milliseconds.
                          DecodeTime(V.Value, H, Mi, S, Ms);
                          const bool Midnight = (H | Mi | S | Ms) == 0;
                          return FormatDateTime(Midnight ? "yyyy-MM-dd" : "yyyy-MM-dd hh:mm:ss", V.Value);
                        },
                        [](const TBytes&) -> std::string { throw BadCast("string"); },
                        [](const std::vector<Variant>&) -> std::string { throw BadCast("string"); },
                    },
                    FValue);
}

// Booleans follow the framework's convention of true as −1.0. Dates return their stored day count
// unchanged.
double Variant::AsDouble() const {
  return std::visit(TOverload{
                        [](std::monostate) { return 0.0; },
                        [](TNull) -> double { throw BadCast("double"); },
                        [](int32_t V) { return double(V); },
                        [](int64_t V) { return double(V); },
                        [](double V) { return V; },
                        [](bool V) { return V ? -1.0 : 0.0; },
                        [](const std::string& V) {
                          double D;
                          // TryStrToFloat allows surrounding blanks and a '.' decimal point
                          // whatever the locale, and anything else is a cast error.
                          if (!TryStrToFloat(V, D)) throw BadCast("double");
                          return D;
                        },
                        [](TDate V) { return V.Value; },
                        [](const TBytes&) -> double { throw BadCast("double"); },
                        [](const std::vector<Variant>&) -> double { throw BadCast("double"); },
                    },
                    FValue);
}

int64_t Variant::AsInt64() const {
  return std::visit(TOverload{
                        [](std::monostate) { return int64_t(0); },
                        [](TNull) -> int64_t { throw BadCast("int64"); },
                        [](int32_t V) { return int64_t(V); },
                        [](int64_t V) { return V; },
                        [](double V) {
                          // Banker's rounding, as the framework converts.
                          if (!(std::fabs(V) < 9.2e18)) throw BadCast("int64");
                          // The 9.2e18 bound keeps the value below the int64 limit, and the
                          // negated test also rejects NaN. nearbyint uses the current rounding
                          // mode, so by default 2.5 gives 2 and 3.5 gives 4.
                          return int64_t(std::nearbyint(V));
                        },
                        [](bool V) { return V ? int64_t(-1) : int64_t(0); },
                        [](const std::string& V) {
                          int64_t I;
                          // The integer form is tried first, on trimmed text, so "$FF" gives 255
                          // and large integers keep every digit. Only if that fails does the text
                          // go through double, where "2.5" gives 2.
                          if (TryStrToInt64(Trim(V), I)) return I;
                          double D;
                          if (!TryStrToFloat(V, D) || !(std::fabs(D) < 9.2e18)) throw BadCast("int64");
                          return int64_t(std::nearbyint(D));
                        },
                        [](TDate V) { return int64_t(std::nearbyint(V.Value)); },
                        [](const TBytes&) -> int64_t { throw BadCast("int64"); },
                        [](const std::vector<Variant>&) -> int64_t { throw BadCast("int64"); },
                    },
                    FValue);
}

int32_t Variant::AsInteger() const {
  int64_t V = AsInt64();
  // Text such as "3000000000" passes AsInt64 and fails here.
  if (V < INT32_MIN || V > INT32_MAX) throw BadCast("integer");
  return int32_t(V);
}

bool Variant::AsBoolean() const {
  // "true" or "FALSE" in any case is read as a word. Other strings go through AsDouble, so "0"
  // gives false, "1.5" gives true and "yes" throws.
  if (const auto* S = std::get_if<std::string>(&FValue)) {
    if (SameText(*S, "True")) return true;
    if (SameText(*S, "False")) return false;
  }
  if (const auto* B = std::get_if<bool>(&FValue)) return *B;
  // Empty gives false, and Null throws through AsDouble.
  return AsDouble() != 0;
}

TDateTime Variant::AsDate() const {
  // Strings are parsed as date text, not as numbers. Every other alternative goes through
  // AsDouble, so integers are day counts and Null throws.
  if (const auto* S = std::get_if<std::string>(&FValue)) {
    TDateTime D;
    if (!TryStrToDateTime(*S, D)) throw BadCast("date");
    return D;
  }
  return AsDouble();
}

// The reference points into this Variant, so it lasts only while the Variant keeps these bytes.
const std::string& Variant::AsBytes() const {
  if (const auto* B = std::get_if<TBytes>(&FValue)) return B->Bytes;
  throw BadCast("byte array");
}

const std::vector<Variant>& Variant::AsArray() const {
  if (const auto* A = std::get_if<std::vector<Variant>>(&FValue)) return *A;
  throw BadCast("array");
}
