// Stored field values of the engine and their conversions. A cell holds what
// a field's data type stores: integers (and Booleans as 0/1) as int64_t,
// floats and date-times as double, text and bytes as std::string, or nothing
// (Null).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

#include "VelaIntf.h"

// Room for the text of a cell that holds it packed (see TVelaCell).
struct TVelaTextRoom {
  char Bytes[32];
};

// One stored value in 16 bytes: a table of a million rows holds ten million
// of them. Text of up to 14 bytes lives in the cell itself, and so does the
// system's own row id text (32 upper-case hex digits, the 15th a "4", as
// NewGuidString makes them), packed as 31 nibbles; other longer text lives
// in one counted heap block of exactly its length, which copies share (text
// never changes in place). Every text has one form only, so equal text is
// equal cells. index() numbers the kinds as the alternatives of
// std::variant<std::monostate, int64_t, double, std::string> would: 0 Null,
// 1 integer, 2 float, 3 text.
class TVelaCell {
public:
  TVelaCell() noexcept { Reset(); }
  TVelaCell(std::monostate) noexcept { Reset(); }
  TVelaCell(int64_t Value) noexcept { SetWord(Value, 1); }
  TVelaCell(double Value) noexcept { SetWord(Value, 2); }
  TVelaCell(std::string_view Text) { SetText(Text); }
  TVelaCell(const std::string& Text) { SetText(Text); }
  TVelaCell(const char* Text) { SetText(Text); }
  TVelaCell(const TVelaCell& Other) noexcept {
    std::memcpy(FRaw, Other.FRaw, sizeof FRaw);
    if (IsLong()) Counter()->fetch_add(1, std::memory_order_relaxed);
  }
  TVelaCell(TVelaCell&& Other) noexcept {
    std::memcpy(FRaw, Other.FRaw, sizeof FRaw);
    Other.Reset();
  }
  TVelaCell& operator=(const TVelaCell& Other) noexcept {
    if (this != &Other) *this = TVelaCell(Other);
    return *this;
  }
  TVelaCell& operator=(TVelaCell&& Other) noexcept {
    if (this != &Other) {
      Free();
      std::memcpy(FRaw, Other.FRaw, sizeof FRaw);
      Other.Reset();
    }
    return *this;
  }
  ~TVelaCell() { Free(); }

  size_t index() const noexcept { return FRaw[TagAt] & KindMask; }
  int64_t Int() const noexcept { return Word<int64_t>(); }
  double Float() const noexcept { return Word<double>(); }
  // Valid while the cell holds this value and Room lives.
  std::string_view Text(TVelaTextRoom& Room) const noexcept {
    if (IsLong()) return std::string_view(Word<const char*>() + BlockHead, LongLen());
    if (IsHex()) return Unpack(Room);
    return std::string_view(reinterpret_cast<const char*>(FRaw), FRaw[ShortLenAt]);
  }

  // Text for a walk over many cells, where whether a text lies in the cell
  // or in a block of its own is as good as random from one cell to the
  // next: the two are chosen between without a branch.
  std::string_view TextOfMany(TVelaTextRoom& Room) const noexcept {
    if (IsHex()) [[unlikely]]
      return Unpack(Room);
    // All ones for a long text, else none: the compiler would make a branch
    // of a choice written out.
    const uintptr_t Long = -uintptr_t((FRaw[TagAt] & LongFlag) != 0);
    const uintptr_t Own = reinterpret_cast<uintptr_t>(FRaw), Block = Word<uintptr_t>() + BlockHead;
    const uintptr_t Short = FRaw[ShortLenAt], Size = Short ^ ((uintptr_t(LongLen()) ^ Short) & Long);
    return std::string_view(reinterpret_cast<const char*>(Own ^ ((Own ^ Block) & Long)), size_t(Size));
  }

  // The length of Text without unpacking it.
  size_t TextSize() const noexcept { return IsLong() ? LongLen() : IsHex() ? HexLen : FRaw[ShortLenAt]; }

  bool IsLongText() const noexcept { return IsLong(); }
  bool SharesText(const TVelaCell& Other) const noexcept {
    return IsLong() && Other.IsLong() && Word<const char*>() == Other.Word<const char*>();
  }

  friend bool operator==(const TVelaCell& A, const TVelaCell& B) noexcept {
    if (A.index() != B.index()) return false;
    switch (A.index()) {
      case 1: return A.Int() == B.Int();
      case 2: return A.Float() == B.Float();
      case 3: {
        if (!A.IsHex() && !B.IsHex()) {
          TVelaTextRoom RA, RB;
          return A.Text(RA) == B.Text(RB);
        }
        return std::memcmp(A.FRaw, B.FRaw, sizeof A.FRaw) == 0;
      }
      default: return true;
    }
  }

private:
  // Bytes 0-7: the integer, the float or the long text's block; 8-11: the
  // long text's length; 14: the short text's length; 15: kind and flags.
  static constexpr size_t ShortMax = 14, LongLenAt = 8, ShortLenAt = 14, TagAt = 15;
  static constexpr unsigned char KindMask = 3, LongFlag = 4, HexFlag = 8;
  static constexpr size_t HexLen = 32, HexFixedAt = 14;
  // A long text's block: its count of cells, then the bytes.
  using TCounter = std::atomic<uint32_t>;
  static constexpr size_t BlockHead = sizeof(TCounter);
  TCounter* Counter() const noexcept { return reinterpret_cast<TCounter*>(Word<char*>()); }
  bool IsLong() const noexcept { return FRaw[TagAt] & LongFlag; }
  bool IsHex() const noexcept { return FRaw[TagAt] & HexFlag; }
  bool PackHex(std::string_view Text) noexcept;
  std::string_view Unpack(TVelaTextRoom& Room) const noexcept;
  uint32_t LongLen() const noexcept {
    uint32_t N;
    std::memcpy(&N, FRaw + LongLenAt, sizeof N);
    return N;
  }
  template <class T>
  T Word() const noexcept {
    T V;
    std::memcpy(&V, FRaw, sizeof V);
    return V;
  }
  template <class T>
  void SetWord(T V, unsigned char Tag) noexcept {
    Reset();
    std::memcpy(FRaw, &V, sizeof V);
    FRaw[TagAt] = Tag;
  }
  void Reset() noexcept { std::memset(FRaw, 0, sizeof FRaw); }
  void Free() noexcept {
    if (IsLong() && Counter()->fetch_sub(1, std::memory_order_acq_rel) == 1) {
      Counter()->~TCounter();
      ::operator delete(Word<char*>());
    }
  }
  void SetText(std::string_view Text);

  alignas(8) unsigned char FRaw[16];
};
static_assert(sizeof(TVelaCell) == 16);

enum class TVelaStorage : uint8_t { Int, Float, Text, None };

// Asked for every cell set, checked and written: inline, so that it costs a
// table look-up rather than a call.
inline TVelaBaseDataType BaseDataTypeOf(TVelaDataType DataType) {
  switch (DataType) {
    case dtBoolean: return bdtBoolean;
    case dtLongInt:
    case dtShortInt:
    case dtByte:
    case dtSmallInt:
    case dtWord: return bdtInteger;
    case dtDouble:
    case dtDecimal: return bdtFloat;
    case dtDateTime: return bdtDatetime;
    case dtTable: return bdtTable;
    case dtInt64: return bdtInt64;
    case dtString:
    case dtText:
    case dtBlob: return bdtString;
  }
  return bdtUnknown;
}

inline TVelaStorage StorageOf(TVelaDataType DataType) {
  switch (BaseDataTypeOf(DataType)) {
    case bdtInteger:
    case bdtInt64:
    case bdtBoolean: return TVelaStorage::Int;
    case bdtFloat:
    case bdtDatetime: return TVelaStorage::Float;
    case bdtString: return TVelaStorage::Text;
    default: return TVelaStorage::None;
  }
}
bool IsValidDataType(int Value);
bool IsValidFieldKind(int Value);

inline bool CellIsNull(const TVelaCell& Cell) { return Cell.index() == 0; }

// The order of sorted views and tables: Null first, then numbers by value,
// then text byte by byte.
int CompareCells(const TVelaCell& A, const TVelaCell& B);

// Conversions into a cell of DataType. They answer false when the value is
// not one of that type (text that is no number, an integer out of range);
// empty (or blank) text gives Null for every type but text.
bool CellFromString(TVelaDataType DataType, std::string_view Text, TVelaCell& Cell);
bool CellFromInt64(TVelaDataType DataType, int64_t Value, TVelaCell& Cell);
bool CellFromFloat(TVelaDataType DataType, double Value, TVelaCell& Cell);
bool CellFromBool(TVelaDataType DataType, bool Value, TVelaCell& Cell);
bool CellFromVariant(TVelaDataType DataType, const Variant& Value, TVelaCell& Cell);

// The one rule for what a text cell of DataType may hold, kept by every
// write and every reader: bytes of a blob are anything; other text is valid
// UTF-8 without NUL, all that model files and table data blocks carry, so
// that what is written can always be read back. Null when Text fits, else
// what is wrong with it, worded to follow "字段[name]的文本".
const char* TextCellFault(TVelaDataType DataType, std::string_view Text);

// Reads of a cell of DataType; Null reads as "", 0, 0.0, false. Text that is
// not a number reads as 0.
std::string CellToString(TVelaDataType DataType, const TVelaCell& Cell);
int64_t CellToInt64(TVelaDataType DataType, const TVelaCell& Cell);
double CellToFloat(TVelaDataType DataType, const TVelaCell& Cell);
bool CellToBool(TVelaDataType DataType, const TVelaCell& Cell);
Variant CellToVariant(TVelaDataType DataType, const TVelaCell& Cell);

// Exact text forms for model files: numbers as FloatToExactStr writes them;
// date-times as ISO text when that is exact, else as a number.
std::string DateTimeToExactStr(double Value);
bool ExactStrToDateTime(std::string_view Text, double& Value);
// Date-time text as a field takes it, and a model file's reader with it:
// the exact forms above, the program's own form (a date, a date and a time
// of day after a blank or 'T', a time alone) or a day number; blanks around
// it are allowed.
bool TextToDateTime(std::string_view Text, double& Value);
// "True"/"False" (any letter case), "1"/"0".
bool TextToBool(std::string_view Text, bool& Value);

// Keys of case-insensitive name lookups (ASCII letters folded).
std::string NameKey(std::string_view Name);

// "not implemented: <Interface>.<Method>" (code -1): what the expression
// language will provide.
[[noreturn]] void RaiseNotImplemented(const char* What);
