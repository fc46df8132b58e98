/*
 * Implements the string helpers. Base64 uses a 64-character alphabet and a 256-entry reverse table
 * built at compile time. Date-time text is tried against three fixed format settings before the
 * global ones. Numeric tests trim the text and then call the TryStrTo routines. Searches return
 * 1-based byte positions. The UTF-8-aware routines step through characters with UTF8CharLength,
 * which counts a malformed or cut-off sequence as one byte, so they never read past the text.
 */
#include "LumenStrUtils.h"

#include <array>

#include "SysUtils.h"
#include "TextCodec.h"

namespace {

// The index of a character in this alphabet is the 6-bit value it encodes.
constexpr char Base64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char HexDigits[] = "0123456789ABCDEF";
// 0xFF lies outside the 0..63 range of real digits, so the pad can never collide with data.
constexpr uint8_t PadValue = 0xFF;

// Bytes outside the alphabet are not refused: they read as 63. '=' is marked
// as the pad, which the decoder checks for.
constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> T{};
  for (auto& V : T) V = 63;
  for (int I = 0; I < 64; ++I) T[static_cast<unsigned char>(Base64Chars[I])] = uint8_t(I);
  T['='] = PadValue;
  return T;
}
constexpr std::array<uint8_t, 256> DecodeTable = MakeDecodeTable();

// Being noreturn, this can end a validation branch without a return after it.
[[noreturn]] void BadBase64() { throw EConvertError("字符串编码格式非法"); }

// The date format is built from the separator, so '/' gives "yyyy/MM/dd".
TFormatSettings FixedSettings(char DateSeparator) {
  TFormatSettings S;
  S.DateSeparator = DateSeparator;
  S.ShortDateFormat = std::string("yyyy") + DateSeparator + "MM" + DateSeparator + "dd";
  S.TimeSeparator = ':';
  S.LongTimeFormat = "hh:mm:ss";
  S.ShortTimeFormat = "hh:mm";
  S.TimeAMString = "上午";
  S.TimePMString = "下午";
  S.DecimalSeparator = '.';
  S.ThousandSeparator = ',';
  return S;
}

// The three settings never change and ignore the user's regional settings.
const std::array<TFormatSettings, 3>& FixedDateSettings() {
  // The static local is built once, on first call, and the same array is returned after that.
  static const std::array<TFormatSettings, 3> Settings = {FixedSettings('-'), FixedSettings('/'),
                                                          FixedSettings('\\')};
  return Settings;
}

// The settings are tried in the order '-', '/', '\', and the first one that parses wins.
bool TryFixedDateTime(std::string_view Text, TDateTime& Value) {
  for (const TFormatSettings& S : FixedDateSettings())
    if (TryStrToDateTime(Text, Value, S)) return true;
  return false;
}

// Converts a 0-based index to the 1-based position the public routines return; index 0 becomes 1.
int Pos1(size_t Index) { return int(Index) + 1; }

bool IsUTF8Continuation(char C) { return (static_cast<unsigned char>(C) & 0xC0) == 0x80; }

// Bytes of the character at I: its lead byte's length when the continuation
// bytes are all there, else 1.
size_t UTF8CharLength(std::string_view Text, size_t I) {
  unsigned char C = static_cast<unsigned char>(Text[I]);
  // Lead byte 0xF0-0xF7 means 4 bytes, 0xE0-0xEF means 3, and 0xC0-0xDF means 2. ASCII and stray
  // continuation bytes give 1.
  size_t Len = C >= 0xF0 && C <= 0xF7 ? 4 : C >= 0xE0 ? 3 : C >= 0xC0 ? 2 : 1;
  // Lead bytes above 0xF7, and sequences that the end of the text cuts short, count as one byte.
  if (C > 0xF7 || I + Len > Text.size()) return 1;
  for (size_t K = 1; K < Len; ++K)
    if (!IsUTF8Continuation(Text[I + K])) return 1;
  return Len;
}

}  // namespace

std::string Base64Encode(std::string_view Bytes) {
  std::string R;
  // Four characters per started group of three bytes: 5 bytes give (5+2)/3*4 = 8.
  R.reserve((Bytes.size() + 2) / 3 * 4);
  const auto* P = reinterpret_cast<const unsigned char*>(Bytes.data());
  size_t N = Bytes.size(), I = 0;
  for (; I + 3 <= N; I += 3) {
    // Packs three bytes into 24 bits; each output character takes the next 6 bits from the top.
    uint32_t V = uint32_t(P[I]) << 16 | uint32_t(P[I + 1]) << 8 | P[I + 2];
    R += Base64Chars[V >> 18];
    R += Base64Chars[(V >> 12) & 63];
    R += Base64Chars[(V >> 6) & 63];
    R += Base64Chars[V & 63];
  }
  // One leftover byte yields two digits (its 8 bits plus 4 zero bits) and two pads, so "M" encodes
  // as "TQ==".
  if (N - I == 1) {
    uint32_t V = uint32_t(P[I]) << 16;
    R += Base64Chars[V >> 18];
    R += Base64Chars[(V >> 12) & 63];
    R += "==";
  } else if (N - I == 2) {
    uint32_t V = uint32_t(P[I]) << 16 | uint32_t(P[I + 1]) << 8;
    R += Base64Chars[V >> 18];
    R += Base64Chars[(V >> 12) & 63];
    R += Base64Chars[(V >> 6) & 63];
    R += '=';
  }
  return R;
}

std::string Base64Decode(std::string_view Text) {
  // Empty text returns at once, before the length check.
  if (Text.empty()) return std::string();
  if (Text.size() % 4 != 0) BadBase64();
  std::string R;
  R.reserve(Text.size() / 4 * 3);
  for (size_t G = 0; G < Text.size(); G += 4) {
    uint8_t V[4];
    for (int K = 0; K < 4; ++K) V[K] = DecodeTable[static_cast<unsigned char>(Text[G + K])];
    // Only the last group may carry pads.
    bool Last = G + 4 == Text.size();
    // A pad inside the text or before data would leave bytes undefined.
    if (V[0] == PadValue || V[1] == PadValue || (V[2] == PadValue && V[3] != PadValue) ||
        (!Last && (V[2] == PadValue || V[3] == PadValue)))
      BadBase64();
    // The first byte is always present: 6 bits of V[0] and the top 2 bits of V[1].
    R += char(V[0] << 2 | V[1] >> 4);
    // A pad in V[2] means the group held one byte; a pad only in V[3] means two.
    if (V[2] != PadValue) {
      R += char((V[1] & 15) << 4 | V[2] >> 2);
      if (V[3] != PadValue) R += char((V[2] & 3) << 6 | V[3]);
    }
  }
  return R;
}

std::string WideStrToBase64(std::string_view Text) {
  if (Text.empty()) return std::string();
  // Each UTF-16 code unit becomes two bytes, low byte first, so "A" encodes as "QQA=".
  return Base64Encode(UTF8ToUTF16LEBytes(Text));
}

std::string Base64ToWideStr(std::string_view Text) {
  std::string Bytes = Base64Decode(Text);
  // Each UTF-16 code unit is two bytes, so a valid payload has an even length.
  LUMEN_ASSERT(Bytes.size() % 2 == 0, "Base64ToWideStr: odd byte count for UTF-16 text");
  return UTF16LEBytesToUTF8(Bytes);
}

std::string BinToHexStr(const void* Data, int Count) {
  if (Count <= 0) return std::string();
  const auto* P = static_cast<const unsigned char*>(Data);
  std::string R;
  R.reserve(size_t(Count) * 2);
  for (int I = 0; I < Count; ++I) {
    // The high nibble comes first, so byte 0xAF becomes "AF".
    R += HexDigits[P[I] >> 4];
    R += HexDigits[P[I] & 15];
  }
  return R;
}

TDateTime StrToDateTimeEx(std::string_view Text) {
  TDateTime Value = 0;
  // The fixed settings come first, so text in the fixed formats parses the same under any regional
  // setting.
  if (TryFixedDateTime(Text, Value)) return Value;
  if (TryStrToDateTime(Text, Value, GlobalFormatSettings())) return Value;
  throw EConvertError(Format("'%s' 不是合法的日期时间", std::string(Text).c_str()));
}

bool IsDateTimeStr(std::string_view Text) {
  TDateTime Value;
  return TryFixedDateTime(Text, Value);
}

std::string DateTimeToStrEx(TDateTime Value) {
  // Output always uses the '-' settings.
  const TFormatSettings& S = FixedDateSettings()[0];
  int H, M, Sec, MSec;
  DecodeTime(Value, H, M, Sec, MSec);
  if (H == 0 && M == 0 && Sec == 0) return FormatDateTime(S.ShortDateFormat, Value, S);
  return FormatDateTime(S.ShortDateFormat + " " + S.LongTimeFormat, Value, S);
}

bool IsBlankStr(std::string_view Text) { return Trim(Text).empty(); }

bool IsIntegerStr(std::string_view Text) {
  std::string T = Trim(Text);
  int64_t V;
  // Parses as 64-bit and then range-checks, so "3000000000" parses but gives false.
  return !T.empty() && TryStrToInt64(T, V) && V >= INT32_MIN && V <= INT32_MAX;
}

bool IsInt64Str(std::string_view Text) {
  std::string T = Trim(Text);
  int64_t V;
  return !T.empty() && TryStrToInt64(T, V);
}

bool IsFloatStr(std::string_view Text) {
  double V;
  return !Trim(Text).empty() && TryStrToFloat(Text, V);
}

std::string StrLeft(std::string_view Text, int Count) {
  if (Count <= 0) return std::string();
  // substr clamps the count, so asking for more bytes than exist returns the whole text.
  return std::string(Text.substr(0, size_t(Count)));
}

std::string StrRight(std::string_view Text, int Count) {
  if (Count <= 0) return std::string();
  if (size_t(Count) >= Text.size()) return std::string(Text);
  return std::string(Text.substr(Text.size() - size_t(Count)));
}

std::string StrMid(std::string_view Text, int Start, int Count) {
  if (Count <= 0) return std::string();
  // A Start below 1 is moved to 1 without shortening Count, so StrMid("abc", 0, 2) gives "ab".
  if (Start < 1) Start = 1;
  // A Start past the last byte gives empty; the substr below clamps Count.
  if (size_t(Start) > Text.size()) return std::string();
  return std::string(Text.substr(size_t(Start) - 1, size_t(Count)));
}

int CountChar(char C, std::string_view Text) {
  int N = 0;
  for (char X : Text)
    if (X == C) ++N;
  return N;
}

int CountSubStr(std::string_view Sub, std::string_view Text) {
  if (Sub.empty()) return 0;
  if (Sub.size() == 1) return CountChar(Sub[0], Text);
  int N = 0;
  // The search resumes after each match, so overlaps are not counted: "aa" occurs twice in "aaaa".
  for (size_t P = Text.find(Sub); P != std::string_view::npos; P = Text.find(Sub, P + Sub.size()))
    ++N;
  return N;
}

int NthCharPos(char C, std::string_view Text, int N) {
  if (N < 1) return 0;
  for (size_t I = 0; I < Text.size(); ++I)
    if (Text[I] == C && --N == 0) return Pos1(I);
  return 0;
}

int NthSubStrPos(std::string_view Sub, std::string_view Text, int N) {
  if (N < 1 || Sub.empty()) return 0;
  if (Sub.size() == 1) return NthCharPos(Sub[0], Text, N);
  // Uses the same non-overlapping walk as CountSubStr, so counts and positions agree.
  for (size_t P = Text.find(Sub); P != std::string_view::npos; P = Text.find(Sub, P + Sub.size()))
    if (--N == 0) return Pos1(P);
  return 0;
}

int LastCharPos(char C, std::string_view Text) {
  size_t P = Text.rfind(C);
  return P == std::string_view::npos ? 0 : Pos1(P);
}

int NthLastSubStrPos(std::string_view Sub, std::string_view Text, int N) {
  int K = CountSubStr(Sub, Text);
  if (N < 1 || K < N) return 0;
  // Turns the count from the end into a count from the start: with 5 occurrences, N = 2 asks for
  // the 4th.
  return NthSubStrPos(Sub, Text, K - N + 1);
}

int MBCSPosEx(std::string_view Sub, std::string_view Text, int Offset) {
  if (Sub.empty() || Text.empty()) return 0;
  if (Offset < 1) Offset = 1;
  // Characters are stepped from the start of the text, so a stray byte that
  // continues nothing still counts as a character of its own.
  size_t CharStart = 0;
  // Each byte match is a candidate. CharStart keeps its value between candidates, so the text is
  // walked from its start only once.
  for (size_t P = Text.find(Sub, size_t(Offset) - 1); P != std::string_view::npos;
       P = Text.find(Sub, P + 1)) {
    while (CharStart < P) CharStart += UTF8CharLength(Text, CharStart);
    // If the character walk steps over P, the match starts inside a multi-byte character and the
    // search moves on one byte.
    if (CharStart == P) return Pos1(P);
  }
  return 0;
}

int MBCSCharCount(std::string_view Text) {
  int N = 0;
  for (size_t I = 0; I < Text.size(); I += UTF8CharLength(Text, I)) ++N;
  return N;
}

std::string GetDelimitedField(std::string_view Text, char Sep, int N) {
  if (N < 1 || Text.empty()) return std::string();
  size_t Begin = 0;
  if (N >= 2) {
    // Field N starts after separator N-1. Its 1-based position equals the 0-based index of the
    // next byte: in "a,b,c" with N = 2, P = 2 and the field is "b".
    int P = NthCharPos(Sep, Text, N - 1);
    if (P == 0) return std::string();
    Begin = size_t(P);
  }
  size_t End = Text.find(Sep, Begin);
  if (End == std::string_view::npos) End = Text.size();
  return Trim(Text.substr(Begin, End - Begin));
}
