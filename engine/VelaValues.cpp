/*
 * Converts field values between text, numbers, Booleans, Variants and the 16-byte TVelaCell, and
 * defines the cell's text packing, the exact date-time text of model files, and the order of
 * cells. Every conversion first asks StorageOf for the data type's storage kind and then either
 * builds the cell directly or goes through CellFromInt64 or CellFromFloat, which keep range and
 * Boolean rules in one place. TVelaCell::SetText picks one of three text forms, so equal text
 * always yields the same form; Text and Unpack read them back through a caller-owned
 * TVelaTextRoom.
 */
#include "VelaValues.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "DateUtils.h"
#include "SysUtils.h"
#include "TextCodec.h"
#include "VelaException.h"

// Relies on the enum's values running contiguously from dtString to dtInt64; a type declared
// outside that span would fail this check.
bool IsValidDataType(int Value) { return Value >= dtString && Value <= dtInt64; }
bool IsValidFieldKind(int Value) { return Value >= fkPrimaryKey && Value <= fkNestedTable; }

// Types not listed, dtInt64 among them, accept any int64_t. Booleans are already reduced to 0 or 1
// before this check.
static bool InRange(TVelaDataType DataType, int64_t V) {
  switch (DataType) {
    case dtLongInt: return V >= INT32_MIN && V <= INT32_MAX;
    case dtShortInt: return V >= -128 && V <= 127;
    case dtByte: return V >= 0 && V <= 255;
    case dtSmallInt: return V >= -32768 && V <= 32767;
    case dtWord: return V >= 0 && V <= 65535;
    default: return true;
  }
}

// Trims blanks first, so " true " is accepted; any other word, or a number such as "2", answers
// false and leaves Value unchanged.
bool TextToBool(std::string_view Text, bool& Value) {
  std::string_view T = TrimView(Text);
  if (SameText(T, "True") || T == "1") {
    Value = true;
    return true;
  }
  if (SameText(T, "False") || T == "0") {
    Value = false;
    return true;
  }
  return false;
}

bool CellFromInt64(TVelaDataType DataType, int64_t Value, TVelaCell& Cell) {
  switch (StorageOf(DataType)) {
    case TVelaStorage::Int:
      // A Boolean is normalised before the range check, so 5 is stored as 1 rather than rejected.
      if (DataType == dtBoolean) Value = Value != 0;
      if (!InRange(DataType, Value)) return false;
      Cell = Value;
      return true;
    case TVelaStorage::Float: Cell = double(Value); return true;
    case TVelaStorage::Text: Cell = IntToStr(Value); return true;
    default: return false;
  }
}

bool CellFromFloat(TVelaDataType DataType, double Value, TVelaCell& Cell) {
  // NaN and infinities are rejected for every type, text included.
  if (!std::isfinite(Value)) return false;
  switch (StorageOf(DataType)) {
    case TVelaStorage::Int: {
      if (DataType == dtBoolean) {
        Cell = int64_t(Value != 0);
        return true;
      }
      // std::round rounds halves away from zero, so 2.5 becomes 3 and 255.6 for dtByte becomes
      // 256, which InRange then rejects.
      double R = std::round(Value);
      // Keeps the rounded value inside the int64_t range so the cast below is defined.
      if (R < -9.2e18 || R > 9.2e18) return false;
      return CellFromInt64(DataType, int64_t(R), Cell);
    }
    case TVelaStorage::Float: Cell = Value; return true;
    case TVelaStorage::Text:
      // Text fields receive the exact form, so the text reads back to the same number.
      Cell = DataType == dtDateTime ? DateTimeToExactStr(Value) : FloatToStr(Value);
      return true;
    default: return false;
  }
}

bool CellFromBool(TVelaDataType DataType, bool Value, TVelaCell& Cell) {
  switch (StorageOf(DataType)) {
    case TVelaStorage::Int: Cell = int64_t(Value); return true;
    case TVelaStorage::Float: Cell = Value ? 1.0 : 0.0; return true;
    case TVelaStorage::Text: Cell = std::string(Value ? "True" : "False"); return true;
    default: return false;
  }
}

bool TextToDateTime(std::string_view Text, double& Value) {
  std::string_view V = TrimView(Text);
  // The exact forms model files are written in read back to the same value.
  if (ExactStrToDateTime(V, Value)) return true;
  std::string T(V);
  // Turns an ISO 'T' separator at position 10 into the blank TryStrToDateTime expects.
  if (T.size() > 10 && T[10] == 'T') T[10] = ' ';
  TFormatSettings S;  // the program's fixed form: yyyy-MM-dd hh:mm:ss
  if (TryStrToDateTime(T, Value, S)) return true;
  // The last fallback is a plain day number.
  return TryStrToFloat(T, Value);
}

bool CellFromString(TVelaDataType DataType, std::string_view Text, TVelaCell& Cell) {
  TVelaStorage St = StorageOf(DataType);
  // Text storage keeps the input as given: it is neither trimmed nor turned into Null.
  if (St == TVelaStorage::Text) {
    Cell = Text;
    return true;
  }
  if (St == TVelaStorage::None) return false;
  std::string_view T = TrimView(Text);
  if (T.empty()) {
    Cell = std::monostate{};
    return true;
  }
  // If the text is not a Boolean word, it falls through to the integer path, where "2" becomes 1
  // and "2.0" passes the whole-number check and also becomes 1.
  if (DataType == dtBoolean) {
    bool B;
    if (TextToBool(T, B)) return CellFromBool(DataType, B, Cell);
  }
  if (DataType == dtDateTime) {
    double D;
    if (!TextToDateTime(T, D)) return false;
    Cell = D;
    return true;
  }
  if (St == TVelaStorage::Int) {
    int64_t I;
    if (TryStrToInt64(T, I)) return CellFromInt64(DataType, I, Cell);
    double D;
    // Accepts float text only when it is whole, so "7.0" gives 7 but "7.5" is refused rather than
    // rounded.
    if (!TryStrToFloat(T, D) || D != std::floor(D)) return false;
    return CellFromFloat(DataType, D, Cell);
  }
  double D;
  if (!TryStrToFloat(T, D)) return false;
  Cell = D;
  return true;
}

bool CellFromVariant(TVelaDataType DataType, const Variant& Value, TVelaCell& Cell) {
  switch (Value.VarType()) {
    case varEmpty:
    case varNull: Cell = std::monostate{}; return true;
    case varInteger:
    case varInt64: return CellFromInt64(DataType, Value.AsInt64(), Cell);
    case varDouble:
    case varDate: return CellFromFloat(DataType, Value.AsDouble(), Cell);
    case varBoolean: return CellFromBool(DataType, Value.AsBoolean(), Cell);
    case varString: return CellFromString(DataType, Value.AsString(), Cell);
    case varByteArray:
      // Byte arrays fit only text storage and are stored unchanged, with no UTF-8 check here.
      if (StorageOf(DataType) != TVelaStorage::Text) return false;
      Cell = Value.AsBytes();
      return true;
    default: return false;
  }
}

const char* TextCellFault(TVelaDataType DataType, std::string_view Text) {
  if (DataType == dtBlob) return nullptr;
  // NUL is checked before UTF-8 because a NUL byte is valid UTF-8 and would otherwise pass.
  if (Text.find('\0') != std::string_view::npos) return "含有 NUL 字符";
  if (!IsValidUTF8(Text)) return "不是有效的 UTF-8";
  return nullptr;
}

std::string CellToString(TVelaDataType DataType, const TVelaCell& Cell) {
  switch (Cell.index()) {
    case 1: {
      int64_t I = Cell.Int();
      if (DataType == dtBoolean) return I ? "True" : "False";
      return IntToStr(I);
    }
    case 2: {
      double D = Cell.Float();
      // A day number no date text can name reads as the number, as the
      // model file writes it.
      if (DataType == dtDateTime && DateTimeInRange(D)) {
        // Midnight as the text shows it: a time within half a millisecond
        // of it is the next day's.
        int H, Mi, S, Ms;
        // Checks that the value decodes to exactly midnight, so a pure date is written without a
        // time part.
        DecodeTime(D, H, Mi, S, Ms);
        const bool Midnight = (H | Mi | S | Ms) == 0;
        return FormatDateTime(Midnight ? "yyyy-MM-dd" : "yyyy-MM-dd hh:nn:ss", D, TFormatSettings());
      }
      return FloatToStr(D);
    }
    case 3: {
      TVelaTextRoom Room;
      // The string is copied while Room still lives, since a packed cell's text points into Room.
      return std::string(Cell.Text(Room));
    }
    default: return std::string();
  }
}

int64_t CellToInt64(TVelaDataType, const TVelaCell& Cell) {
  switch (Cell.index()) {
    case 1: return Cell.Int();
    case 2: {
      // Truncates toward zero, so -2.7 reads as -2; values outside the int64_t range read as 0
      // instead of overflowing the cast.
      double D = std::trunc(Cell.Float());
      if (D < -9.2e18 || D > 9.2e18) return 0;
      return int64_t(D);
    }
    case 3: {
      TVelaTextRoom Room;
      std::string_view S = Cell.Text(Room);
      int64_t I;
      if (TryStrToInt64(S, I)) return I;
      double D;
      // Text is tried as an integer, then as a float truncated ("3.9" gives 3), then as a Boolean
      // word ("True" gives 1), and otherwise reads as 0.
      if (TryStrToFloat(S, D) && D > -9.2e18 && D < 9.2e18) return int64_t(std::trunc(D));
      bool B;
      if (TextToBool(S, B)) return B;
      return 0;
    }
    default: return 0;
  }
}

double CellToFloat(TVelaDataType, const TVelaCell& Cell) {
  switch (Cell.index()) {
    case 1: return double(Cell.Int());
    case 2: return Cell.Float();
    case 3: {
      double D;
      TVelaTextRoom Room;
      return TryStrToFloat(Cell.Text(Room), D) ? D : 0.0;
    }
    default: return 0.0;
  }
}

bool CellToBool(TVelaDataType DataType, const TVelaCell& Cell) {
  switch (Cell.index()) {
    case 1: return Cell.Int() != 0;
    case 2: return Cell.Float() != 0;
    case 3: {
      bool B;
      TVelaTextRoom Room;
      if (TextToBool(Cell.Text(Room), B)) return B;
      // Non-Boolean text falls back to its numeric value, so "0.0" is false and "2" is true.
      return CellToFloat(DataType, Cell) != 0;
    }
    default: return false;
  }
}

Variant CellToVariant(TVelaDataType DataType, const TVelaCell& Cell) {
  switch (Cell.index()) {
    case 1: {
      int64_t I = Cell.Int();
      if (DataType == dtBoolean) return Variant(I != 0);
      if (DataType == dtInt64) return Variant(I);
      // Narrowing is safe for values stored through CellFromInt64, since InRange keeps the smaller
      // integer types within 32 bits.
      return Variant(int32_t(I));
    }
    case 2: {
      double D = Cell.Float();
      return DataType == dtDateTime ? Variant::FromDate(D) : Variant(D);
    }
    case 3: {
      TVelaTextRoom Room;
      if (DataType == dtBlob) return Variant::FromBytes(std::string(Cell.Text(Room)));
      return Variant(std::string(Cell.Text(Room)));
    }
    default: return Variant::Null();
  }
}

std::string DateTimeToExactStr(double Value) {
  // Non-negative values (every date after 1899-12-30) are decoded once by
  // hand; earlier ones go through the general formatting below.
  if (std::isfinite(Value) && Value >= 0 && Value < 2958466.0) {
    // Example: 0.5 gives Days 0 and Ms 43200000, which decodes to H 12 with Mi, S and Z all 0, so
    // the seconds form without milliseconds is written.
    double Days = std::floor(Value);
    double Ms = std::round((Value - Days) * 86400000.0);
    // Rounding can carry a time up to a whole day; such values skip the hand decoding.
    if (Ms < 86400000.0) {
      int Y, M, D;
      DecodeDate(Days, Y, M, D);
      int64_t T = int64_t(Ms);
      int H = int(T / 3600000), Mi = int(T / 60000 % 60), S = int(T / 1000 % 60), Z = int(T % 1000);
      TDateTime Date, Time;
      // The text is used only when re-encoding it gives back exactly Value, so the model file
      // reads back the same double.
      if (TryEncodeDate(Y, M, D, Date) && Date == Days && TryEncodeTime(H, Mi, S, Z, Time) && Date + Time == Value) {
        char Buf[32];
        if (T == 0)
          std::snprintf(Buf, sizeof Buf, "%04d-%02d-%02d", Y, M, D);
        else if (Z == 0)
          std::snprintf(Buf, sizeof Buf, "%04d-%02d-%02dT%02d:%02d:%02d", Y, M, D, H, Mi, S);
        else
          std::snprintf(Buf, sizeof Buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", Y, M, D, H, Mi, S, Z);
        return Buf;
      }
    }
  }
  if (std::isfinite(Value) && Value > -657434.0 && Value < 0) {
    TFormatSettings S;
    const char* Patterns[] = {"yyyy-MM-dd", "yyyy-MM-dd'T'hh:nn:ss", "yyyy-MM-dd'T'hh:nn:ss.zzz"};
    // The shortest pattern that reads back exactly wins.
    for (const char* P : Patterns) {
      std::string T = FormatDateTime(P, Value, S);
      double Back;
      if (ExactStrToDateTime(T, Back) && Back == Value) return T;
    }
  }
  // Anything that no date text reproduces exactly is written as a number.
  return FloatToExactStr(Value);
}

bool ExactStrToDateTime(std::string_view Text, double& Value) {
  // ISO text starts with a four-digit year and a '-'; anything else is a number.
  if (Text.size() >= 10 && Text[4] == '-') {
    auto Num = [&](size_t At, size_t N, int& Out) {
      if (At + N > Text.size()) return false;
      auto R = std::from_chars(Text.data() + At, Text.data() + At + N, Out);
      return R.ec == std::errc() && R.ptr == Text.data() + At + N;
    };
    int Y, M, D, H = 0, Mi = 0, S = 0, Ms = 0;
    // Only lengths 10, 19 and 23 pass, and each field must be all digits of its fixed width,
    // because Num demands that from_chars consume exactly N characters.
    if (!Num(0, 4, Y) || Text[7] != '-' || !Num(5, 2, M) || !Num(8, 2, D)) return false;
    size_t Len = Text.size();
    if (Len != 10) {
      if (Len < 19 || Text[10] != 'T' || Text[13] != ':' || Text[16] != ':') return false;
      if (!Num(11, 2, H) || !Num(14, 2, Mi) || !Num(17, 2, S)) return false;
      if (Len != 19 && (Len != 23 || Text[19] != '.' || !Num(20, 3, Ms))) return false;
    }
    TDateTime Date, Time;
    if (!TryEncodeDate(Y, M, D, Date) || !TryEncodeTime(H, Mi, S, Ms, Time)) return false;
    // For negative day numbers the time of day is subtracted, so day -1 at 06:00 becomes -1.25.
    Value = Date >= 0 ? Date + Time : Date - Time;
    return true;
  }
  return ExactStrToFloat(Text, Value);
}

// The 31 free digits as nibbles: bytes 0-14 two each, the tag's high half
// the last.
bool TVelaCell::PackHex(std::string_view Text) noexcept {
  // Only 32 upper-case hex characters with '4' at position 14 are packed; lower-case or other text
  // keeps a plain form.
  if (Text.size() != HexLen || Text[HexFixedAt] != '4') return false;
  unsigned char Nibbles[HexLen - 1];
  size_t N = 0;
  for (size_t I = 0; I < HexLen; ++I) {
    char C = Text[I];
    unsigned char V;
    if (C >= '0' && C <= '9')
      V = static_cast<unsigned char>(C - '0');
    else if (C >= 'A' && C <= 'F')
      V = static_cast<unsigned char>(C - 'A' + 10);
    else
      return false;
    if (I != HexFixedAt) Nibbles[N++] = V;
  }
  for (size_t I = 0; I < 15; ++I) FRaw[I] = static_cast<unsigned char>(Nibbles[2 * I] << 4 | Nibbles[2 * I + 1]);
  // The tag's low half keeps kind 3 (text) plus HexFlag; with last nibble A it reads 0xAB.
  FRaw[TagAt] = static_cast<unsigned char>(Nibbles[30] << 4 | HexFlag | 3);
  return true;
}

std::string_view TVelaCell::Unpack(TVelaTextRoom& Room) const noexcept {
  static const char Digits[] = "0123456789ABCDEF";
  char* P = Room.Bytes;
  for (size_t I = 0; I < 15; ++I) {
    // Puts the '4' back at position 14, which falls just before byte 7's high digit.
    if (P - Room.Bytes == HexFixedAt) *P++ = '4';
    *P++ = Digits[FRaw[I] >> 4];
    if (P - Room.Bytes == HexFixedAt) *P++ = '4';
    *P++ = Digits[FRaw[I] & 15];
  }
  *P++ = Digits[FRaw[TagAt] >> 4];
  return std::string_view(Room.Bytes, HexLen);
}

void TVelaCell::SetText(std::string_view Text) {
  // Zeroes the bytes so a short text's unused bytes and flags are always zero.
  Reset();
  if (PackHex(Text)) return;
  if (Text.size() <= ShortMax) {
    if (!Text.empty()) std::memcpy(FRaw, Text.data(), Text.size());
    FRaw[ShortLenAt] = static_cast<unsigned char>(Text.size());
    FRaw[TagAt] = 3;
    return;
  }
  // The block's length field has 32 bits, so longer text throws instead of being truncated.
  if (Text.size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("text too long for a cell");
  char* P = static_cast<char*>(::operator new(BlockHead + Text.size()));
  // The counter starts at 1 for this cell; copies add to it and Free deletes the block when it
  // falls back to 0.
  new (P) TCounter(1);
  std::memcpy(P + BlockHead, Text.data(), Text.size());
  uint32_t N = uint32_t(Text.size());
  std::memcpy(FRaw, &P, sizeof P);
  std::memcpy(FRaw + LongLenAt, &N, sizeof N);
  FRaw[TagAt] = 3 | LongFlag;
}

// Upper-cases the name, so "Name" and "NAME" map to one key.
std::string NameKey(std::string_view Name) { return UpperCase(Name); }

void RaiseNotImplemented(const char* What) {
  // Always throws with code -1, never returning to the caller.
  throw EVelaException(std::string("not implemented: ") + What, -1);
}

int CompareCells(const TVelaCell& A, const TVelaCell& B) {
  // Null sorts first; two Nulls compare equal.
  if (A.index() == 0 || B.index() == 0) return int(A.index() != 0) - int(B.index() != 0);
  if (A.index() == 3 || B.index() == 3) {
    if (A.index() == 3 && B.index() == 3) {
      TVelaTextRoom RA, RB;
      return A.Text(RA).compare(B.Text(RB));
    }
    // Any text sorts after every number.
    return A.index() == 3 ? 1 : -1;
  }
  if (A.index() == 1 && B.index() == 1) {
    int64_t X = A.Int(), Y = B.Int();
    // Two integers are compared exactly, because as doubles 2^53+1 and 2^53 would compare equal.
    return X < Y ? -1 : X > Y;
  }
  double X = A.index() == 1 ? double(A.Int()) : A.Float();
  double Y = B.index() == 1 ? double(B.Int()) : B.Float();
  return X < Y ? -1 : X > Y;
}
