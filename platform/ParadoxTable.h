// Tables of the public Paradox .DB format, read into memory and walked
// through a dataset-like cursor. The outside budget software keeps its
// projects and its material library in such tables; this is the one reader
// of them, written for hostile input: every size, count and offset of the
// file is checked before it is used, and a bad one raises EParadoxError
// naming the table and the offset.
//
// Index files (.PX and the secondary ones) are never read: an order is built
// in memory from the index field names the caller gives, texts compared by
// their stored bytes and numbers by value, so a damaged or missing index
// file changes nothing.
//
// Field types read: alpha (code page 936 text), number, short, long,
// currency, logical and date. A table with any other field type is refused.
// A password-protected table opens only with a password that fits; the
// public description of the format does not give its cipher, so such a
// table is refused with a message that says so.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DateUtils.h"
#include "SysUtils.h"

class EParadoxError : public Exception {
public:
  using Exception::Exception;
};

enum TParadoxFieldType : uint8_t {
  pxfAlpha = 0x01,
  pxfDate = 0x02,
  pxfShort = 0x03,
  pxfLong = 0x04,
  pxfCurrency = 0x05,
  pxfNumber = 0x06,
  pxfLogical = 0x09,
};

// The stored size of a field of a fixed-size type, 0 for alpha.
int ParadoxFieldSize(TParadoxFieldType Type);

// What a table's header tells of its size, read from the first bytes of its
// file before the rest is at hand (the first ParadoxHeadSize bytes suffice),
// so that a caller can bound what reading the whole file may cost.
struct TParadoxHead {
  int64_t HeaderSize = 0, BlockSize = 0, RecordSize = 0, Records = 0;
  // The least a file holding the header's records can take: the header and
  // as many blocks as hold them, each full.
  int64_t RecordBytes() const;
};
inline constexpr size_t ParadoxHeadSize = 0x58;
// Memory the reader takes for each record beside the file's bytes: where
// the record stands, its place in the order and the sort's scratch.
inline constexpr int64_t ParadoxRecordOverhead = 16;
// False when Head does not begin a table the reader could open (too short,
// another file type or version, sizes no table has).
bool ReadParadoxHead(std::string_view Head, TParadoxHead& Out);

struct TParadoxFieldDef {
  std::string Name;
  TParadoxFieldType Type = pxfAlpha;
  int Size = 0;
};

class TParadoxTable;

// One field of the cursor's current record.
class TParadoxField {
public:
  const std::string& GetFieldName() const { return FDef.Name; }
  TParadoxFieldType GetDataType() const { return FDef.Type; }
  int GetSize() const { return FDef.Size; }
  // Also true when the cursor stands on no record.
  bool IsNull() const;
  // UTF-8; numbers in locale-free text, logicals "True"/"False", dates
  // "yyyy-mm-dd"; "" when null.
  std::string AsString() const;
  // Numeric fields, and alpha fields holding a number; 0 when null.
  double AsFloat() const;
  int32_t AsInteger() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;
  // An alpha field's stored bytes up to the first NUL.
  std::string_view RawBytes() const;

private:
  friend class TParadoxTable;
  TParadoxField(TParadoxTable* Table, TParadoxFieldDef Def, int Offset)
      : FTable(Table), FDef(std::move(Def)), FOffset(Offset) {}
  const uint8_t* Data() const;
  TParadoxTable* FTable;
  TParadoxFieldDef FDef;
  int FOffset;
};

class TParadoxTable {
public:
  TParadoxTable() = default;
  ~TParadoxTable();
  TParadoxTable(const TParadoxTable&) = delete;
  TParadoxTable& operator=(const TParadoxTable&) = delete;

  // The file to open; the name given in messages is its file name.
  void SetTableName(const std::string& FileName) { FTableName = FileName; }
  const std::string& GetTableName() const { return FTableName; }
  // Passwords tried on a protected table; never written anywhere.
  void SetKnownPasswords(std::vector<std::string> Passwords) { FPasswords = std::move(Passwords); }
  // "A;B": the order the cursor walks in; "" keeps the stored order.
  void SetIndexFieldNames(const std::string& Names);
  const std::string& GetIndexFieldNames() const { return FIndexFieldNames; }
  // A detail table: while both are open its rows are those whose leading
  // index fields equal MasterFields ("A;B") of the master's current row.
  void SetMasterSource(TParadoxTable* Master, const std::string& MasterFields);

  // Reads the whole file; raises EParadoxError (or EFOpenError when the
  // file cannot be opened) and stays closed on failure.
  void Open();
  // The same from bytes already in memory.
  void OpenFromBytes(std::string Bytes);
  void Close();
  bool GetActive() const { return FActive; }
  // Sorts again by the index field names.
  void Reindex();

  int GetFieldCount() const { return int(FFields.size()); }
  TParadoxField* GetField(int Index) const;
  TParadoxField* FindField(std::string_view Name) const;
  // Raises EParadoxError naming the table and the field when it is missing.
  TParadoxField& FieldByName(std::string_view Name) const;

  // Records of the file, whatever the range.
  int GetStoredRecordCount() const { return FStoredCount; }
  // Records inside the current range.
  int GetRecordCount() const { return FHi - FLo; }
  bool IsEmpty() const { return FHi == FLo; }
  void First();
  void Last();
  void Next();
  void Prior();
  bool Eof() const { return FEof; }
  bool Bof() const { return FBof; }
  // Restricts the cursor to records whose leading index fields equal Keys
  // (texts, converted to each field's type) and goes to the first of them.
  void SetRange(const std::vector<std::string>& Keys);
  void CancelRange();
  // Goes to the first record of the range (in index order) whose Fields
  // ("A;B") equal Values, compared as SetRange does; false leaves the
  // cursor where it was.
  bool Locate(const std::string& Fields, const std::vector<std::string>& Values);

private:
  friend class TParadoxField;
  struct TKey {
    bool Null = true;
    bool NoMatch = false;  // a given value the field's type cannot hold
    double Number = 0;
    std::string_view Bytes;
  };
  using TKeyList = std::vector<TKey>;

  [[noreturn]] void Fail(const std::string& Message) const;
  void Parse(const std::string& Bytes);
  void ResetCursor();
  void BuildOrder();
  void ApplyRange(const TKeyList& Keys);
  void MasterChanged();
  void Moved();
  TKey KeyOf(const TParadoxField& Field, const uint8_t* Record) const;
  TKey KeyFromText(const TParadoxField& Field, const std::string& Text, std::string& Storage) const;
  TKey KeyFromMaster(const TParadoxField& Field, const TParadoxField& MasterField, std::string& Storage) const;
  static int CompareKeys(const TKey& A, const TKey& B, bool Numeric);
  std::vector<TParadoxField*> FieldList(const std::string& Names) const;
  const uint8_t* Current() const;
  const uint8_t* Record(int32_t Stored) const {
    return reinterpret_cast<const uint8_t*>(FBytes.data()) + FRecordOffsets[size_t(Stored)];
  }

  std::string FTableName;
  std::vector<std::string> FPasswords;
  std::string FIndexFieldNames;
  TParadoxTable* FMaster = nullptr;
  std::string FMasterFields;
  std::vector<TParadoxTable*> FDetails;

  bool FActive = false;
  std::vector<std::unique_ptr<TParadoxField>> FFields;
  int FRecordSize = 0;
  int FStoredCount = 0;
  std::string FBytes;                   // the whole file
  std::vector<int64_t> FRecordOffsets;  // where each record stands in FBytes
  std::vector<int32_t> FOrder;
  std::vector<TParadoxField*> FIndexFields;
  int FLo = 0, FHi = 0, FPos = 0;
  bool FEof = true, FBof = true;
  std::vector<std::string> FRangeStorage;
};
