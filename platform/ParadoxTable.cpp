/*
 * Reads a Paradox data table held wholly in memory and serves it as a read-only dataset with a
 * cursor. Open loads the file's bytes; Parse checks the header, builds one TParadoxField per
 * column and records where each record starts by walking the chain of data blocks; Reindex then
 * orders the records by the index fields. The cursor moves inside the window [FLo, FHi) of FOrder.
 * ApplyRange narrows that window by binary search, and a detail table recomputes its window from
 * its master's current row each time the master moves, reindexes or closes. Fields decode their
 * bytes on demand from the current record.
 */
#include "ParadoxTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "Classes.h"
#include "PathUtils.h"
#include "TextCodec.h"

namespace {

// Layout of the file header, as the format's public description gives it.
constexpr size_t HeaderFixed = 0x58;  // the part every version has
constexpr size_t HeaderExtra = 0x20;  // added from file version 5 (Paradox 4) on
constexpr size_t BlockHeader = 6;     // next block, previous block, last record offset
// Days from 0001-01-01 (day 1 of the format's dates) to 1899-12-30.
constexpr double DateDelta = 693594;

// Header integers are little-endian, unlike the big-endian values inside records that DecodeNumber
// reads.
uint16_t U16(const uint8_t* P) { return uint16_t(P[0] | (P[1] << 8)); }
uint32_t U32(const uint8_t* P) {
  return uint32_t(P[0]) | (uint32_t(P[1]) << 8) | (uint32_t(P[2]) << 16) | (uint32_t(P[3]) << 24);
}

// Every readable type except alpha holds a number, so keys of these types compare as doubles.
bool IsNumericType(TParadoxFieldType T) { return T != pxfAlpha; }

// Splits a ';'-separated list and trims each name. Empty pieces are dropped, so "A;;B;" gives
// {"A", "B"} and an empty string gives no names at all.
std::vector<std::string> SplitNames(const std::string& Names) {
  std::vector<std::string> Result;
  size_t Pos = 0;
  while (Pos <= Names.size()) {
    size_t Semi = Names.find(';', Pos);
    if (Semi == std::string::npos) Semi = Names.size();
    std::string Name = Trim(std::string_view(Names).substr(Pos, Semi - Pos));
    if (!Name.empty()) Result.push_back(Name);
    Pos = Semi + 1;
  }
  return Result;
}

// Numbers are stored big-endian with the sign bit flipped, so that their
// bytes sort as their values; negative doubles have every bit inverted.
// All-zero bytes are a blank field.
bool DecodeNumber(const uint8_t* P, TParadoxFieldType Type, double& Value) {
  switch (Type) {
    case pxfShort: {
      // Example: stored bytes 80 05 give 0x8005, and flipping the sign bit gives 5. Bytes 7F FF
      // give 0xFFFF, which is -1.
      uint16_t V = uint16_t((P[0] << 8) | P[1]);
      if (V == 0) return false;
      Value = int16_t(uint16_t(V ^ 0x8000u));
      return true;
    }
    case pxfLong:
    case pxfDate: {
      uint32_t V = (uint32_t(P[0]) << 24) | (uint32_t(P[1]) << 16) | (uint32_t(P[2]) << 8) | P[3];
      if (V == 0) return false;
      Value = int32_t(V ^ 0x80000000u);
      return true;
    }
    case pxfNumber:
    case pxfCurrency: {
      uint64_t V = 0;
      for (int I = 0; I < 8; ++I) V = (V << 8) | P[I];
      if (V == 0) return false;
      // A set top bit marks a non-negative double, so only that bit is cleared. Otherwise the
      // value was negative and every bit was inverted, so inverting again restores it.
      V = (V & 0x8000000000000000ull) ? V ^ 0x8000000000000000ull : ~V;
      std::memcpy(&Value, &V, sizeof Value);
      return true;
    }
    case pxfLogical:
      if (P[0] == 0) return false;
      // Any non-zero byte is a set value. Only its low bit tells true from false.
      Value = (P[0] & 1) ? 1 : 0;
      return true;
    default:
      return false;
  }
}

// The fixed part of the file header; B holds at least HeaderFixed bytes.
struct THeaderFields {
  // The fields are filled in declaration order by HeaderFields' braced list, so their order must
  // match the offsets given there.
  int RecordSize;
  size_t HeaderSize;
  int FileType, MaxTableSize;
  uint32_t NumRecords;
  int NumFields, Version;
  // The extra header bytes exist only from version 5 on. They shift the field table and the place
  // of the second password code.
  size_t Extra() const { return Version >= 5 ? HeaderExtra : 0; }
  bool KnownType() const { return FileType == 0 || FileType == 2; }
  bool KnownVersion() const { return Version >= 3 && Version <= 12; }
  bool PossibleBlockSize() const { return MaxTableSize >= 1 && MaxTableSize <= 32; }
  // The header stores the block size in kilobytes. Example: 2 gives 2048 bytes.
  size_t BlockSize() const { return size_t(MaxTableSize) * 1024; }
  bool PossibleFieldCount() const { return NumFields >= 1 && NumFields <= 255; }
  // A block must hold its 6-byte header and at least one record.
  bool RecordFitsBlock() const { return RecordSize >= 1 && size_t(RecordSize) + BlockHeader <= BlockSize(); }
};

THeaderFields HeaderFields(const uint8_t* B) {
  // Offsets: 0 record size, 2 header size, 4 file type, 5 block size in KB, 6 record count, 0x21
  // field count, 0x39 version.
  return {U16(B + 0x00), U16(B + 0x02), B[0x04], B[0x05], U32(B + 0x06), U16(B + 0x21), B[0x39]};
}

}  // namespace

int64_t TParadoxHead::RecordBytes() const {
  // Rounds the records up to whole blocks. Example: block 2048, record 100 gives 20 records per
  // block, so 45 records take 3 blocks and the result is HeaderSize + 6144. Zero records give
  // HeaderSize alone.
  const int64_t PerBlock = (BlockSize - int64_t(BlockHeader)) / RecordSize;
  return HeaderSize + (Records + PerBlock - 1) / PerBlock * BlockSize;
}

// Makes the same header checks as Parse, but on a prefix of the file only, so it cannot compare
// the header size with the file size. It returns false instead of throwing.
bool ReadParadoxHead(std::string_view Head, TParadoxHead& Out) {
  if (Head.size() < HeaderFixed) return false;
  const THeaderFields H = HeaderFields(reinterpret_cast<const uint8_t*>(Head.data()));
  if (!H.KnownType() || !H.KnownVersion() || !H.PossibleBlockSize() || !H.PossibleFieldCount() ||
      !H.RecordFitsBlock() || H.HeaderSize < HeaderFixed + H.Extra())
    return false;
  Out = {int64_t(H.HeaderSize), int64_t(H.BlockSize()), H.RecordSize, H.NumRecords};
  return true;
}

int ParadoxFieldSize(TParadoxFieldType Type) {
  switch (Type) {
    case pxfDate:
      return 4;
    case pxfShort:
      return 2;
    case pxfLong:
      return 4;
    case pxfCurrency:
      return 8;
    case pxfNumber:
      return 8;
    case pxfLogical:
      return 1;
    default:
      // Alpha fields have no fixed size: 0 tells Parse to accept any size from 1 up.
      return 0;
  }
}

// ---------------------------------------------------------------------------

const uint8_t* TParadoxField::Data() const {
  // There is no data when the table has no current row, for example when it is closed or its range
  // is empty.
  const uint8_t* R = FTable->Current();
  return R ? R + FOffset : nullptr;
}

bool TParadoxField::IsNull() const {
  const uint8_t* P = Data();
  if (!P) return true;
  // An alpha field is blank when its first byte is NUL.
  if (FDef.Type == pxfAlpha) return P[0] == 0;
  double V;
  return !DecodeNumber(P, FDef.Type, V);
}

std::string_view TParadoxField::RawBytes() const {
  const uint8_t* P = Data();
  if (!P || FDef.Type != pxfAlpha) return {};
  const void* Nul = std::memchr(P, 0, size_t(FDef.Size));
  // The text ends at the first NUL, or fills the whole field when it has none.
  size_t Len = Nul ? size_t(static_cast<const uint8_t*>(Nul) - P) : size_t(FDef.Size);
  return std::string_view(reinterpret_cast<const char*>(P), Len);
}

std::string TParadoxField::AsString() const {
  const uint8_t* P = Data();
  if (!P) return std::string();
  if (FDef.Type == pxfAlpha) {
    std::string_view Raw = RawBytes();
    // Pure ASCII needs no conversion. Other bytes are read as code page 936 and returned as UTF-8.
    if (IsAscii(Raw)) return std::string(Raw);
    try {
      return CP936ToUTF8(Raw);
    } catch (const ECodecError& E) {
      // The reported offset is the record's start in the file plus the field's offset plus the
      // codec's position in the field. This locates the bad byte in the file.
      int64_t At =
          FTable->FRecordOffsets.empty()
              ? 0
              : FTable->FRecordOffsets[size_t(FTable->FOrder[size_t(FTable->FPos)])] + FOffset + int64_t(E.Offset());
      FTable->Fail(
          Format("field %s holds no code page 936 text at offset %lld", FDef.Name.c_str(), static_cast<long long>(At)));
    }
  }
  double V;
  if (!DecodeNumber(P, FDef.Type, V)) return std::string();
  if (FDef.Type == pxfLogical) return V != 0 ? "True" : "False";
  // Stored dates count days from 0001-01-01. Subtracting DateDelta moves them to TDateTime's base.
  // Example: 693595 becomes 1.0, which is 1899-12-31.
  if (FDef.Type == pxfDate) return FormatDateTime("yyyy-mm-dd", V - DateDelta);
  return FloatToStr(V);
}

double TParadoxField::AsFloat() const {
  const uint8_t* P = Data();
  if (!P) return 0;
  if (FDef.Type == pxfAlpha) {
    double V = 0;
    std::string S = AsString();
    if (S.empty()) return 0;
    // Blank text counts as 0. Otherwise the trimmed text must parse as a number, or the table
    // fails.
    if (!TryStrToFloat(Trim(S), V))
      FTable->Fail(Format("field %s holds \"%s\", which is no number", FDef.Name.c_str(), S.c_str()));
    return V;
  }
  double V = 0;
  if (!DecodeNumber(P, FDef.Type, V)) return 0;
  if (FDef.Type == pxfDate) return V - DateDelta;
  return V;
}

int32_t TParadoxField::AsInteger() const {
  double V = AsFloat();
  // The negated range test also rejects NaN. Values in range are truncated toward zero by the
  // cast.
  if (!(V >= -2147483648.0 && V <= 2147483647.0))
    FTable->Fail(Format("field %s holds %s, which is no 32-bit integer", FDef.Name.c_str(), FloatToStr(V).c_str()));
  return int32_t(V);
}

bool TParadoxField::AsBoolean() const {
  if (FDef.Type == pxfAlpha) {
    std::string S = AsString();
    // Alpha accepts "True" in any case or "1". For other types a blank field reads 0 and so is
    // false.
    return SameText(S, "True") || S == "1";
  }
  return AsFloat() != 0;
}

TDateTime TParadoxField::AsDateTime() const { return AsFloat(); }

// ---------------------------------------------------------------------------

TParadoxTable::~TParadoxTable() {
  // Leaving the master and clearing each detail's master pointer keeps neither table holding a
  // pointer to this one after it is gone.
  SetMasterSource(nullptr, "");
  for (TParadoxTable* D : FDetails) D->FMaster = nullptr;
}

void TParadoxTable::Fail(const std::string& Message) const {
  // Every error names the table's file, without its folder, and is thrown as EParadoxError.
  // Callers rely on Fail never returning.
  throw EParadoxError(Format("Paradox table %s: %s", ExtractFileName(FTableName).c_str(), Message.c_str()));
}

// A name the table lacks is refused before anything changes.
void TParadoxTable::SetIndexFieldNames(const std::string& Names) {
  // FieldList throws on a name the table lacks, before FIndexFieldNames is changed.
  if (FActive) FieldList(Names);
  FIndexFieldNames = Names;
  if (FActive) Reindex();
}

void TParadoxTable::SetMasterSource(TParadoxTable* Master, const std::string& MasterFields) {
  if (FMaster) {
    auto& L = FMaster->FDetails;
    // Removes this table from its old master's details, so the old master no longer notifies it.
    L.erase(std::remove(L.begin(), L.end(), this), L.end());
  }
  FMaster = Master;
  FMasterFields = MasterFields;
  if (FMaster) FMaster->FDetails.push_back(this);
  // A change of master while open recomputes the window at once from the new master's current row.
  if (FActive) MasterChanged();
}

void TParadoxTable::Open() {
  // One read of the file's size, not a string grown byte by byte.
  std::string Bytes;
  {
    std::unique_ptr<TFileStream> In;
    try {
      In = std::make_unique<TFileStream>(FTableName, fmOpenRead | fmShareDenyWrite);
    } catch (const EStreamError&) {
      // Fail throws, so In is never used while still empty.
      Fail("the file cannot be opened");
    }
    const int64_t Size = In->GetSize();
    if (Size < 0) Fail("the file cannot be read");
    Bytes.resize(size_t(Size));
    // A short read counts as failure, so Parse never sees a partial file.
    if (In->Read(Bytes.data(), Size) != Size) Fail("the file cannot be read");
  }
  OpenFromBytes(std::move(Bytes));
}

void TParadoxTable::OpenFromBytes(std::string Bytes) {
  // Closing first also tells active details that this table has no current row.
  Close();
  try {
    Parse(Bytes);
    // The records are read where they stand in the file's bytes: a large
    // table is not held twice.
    FBytes = std::move(Bytes);
    FActive = true;
    // Reindex only runs while FActive is set, so the flag must be set first.
    Reindex();
  } catch (...) {
    // On any failure the table is left closed and empty, with no half-built fields, before the
    // exception passes on.
    Close();
    throw;
  }
}

void TParadoxTable::Close() {
  FActive = false;
  FFields.clear();
  FBytes.clear();
  FBytes.shrink_to_fit();
  FRecordOffsets.clear();
  FOrder.clear();
  FIndexFields.clear();
  FStoredCount = 0;
  FRecordSize = 0;
  FLo = FHi = FPos = 0;
  FEof = FBof = true;
  for (TParadoxTable* D : FDetails)
    if (D->FActive) D->MasterChanged();
}

void TParadoxTable::Parse(const std::string& Bytes) {
  const auto* B = reinterpret_cast<const uint8_t*>(Bytes.data());
  const size_t Size = Bytes.size();
  if (Size < HeaderFixed) Fail(Format("the header needs %d bytes, the file holds %zu", int(HeaderFixed), Size));
  const THeaderFields H = HeaderFields(B);
  const int RecordSize = H.RecordSize;
  const size_t HeaderSize = H.HeaderSize;
  const uint32_t NumRecords = H.NumRecords;
  const uint16_t FirstBlock = U16(B + 0x0E);
  const int NumFields = H.NumFields;
  const uint32_t Encryption1 = U32(B + 0x25);
  const int Version = H.Version;
  if (!H.KnownType()) Fail(Format("file type %d at offset 4 is no data table", H.FileType));
  if (!H.KnownVersion()) Fail(Format("file version %d at offset 57 is unknown", Version));
  const size_t Extra = H.Extra();
  if (HeaderSize < HeaderFixed + Extra || HeaderSize > Size)
    Fail(Format("header size %zu at offset 2 does not fit the file of %zu bytes", HeaderSize, Size));
  if (!H.PossibleBlockSize()) Fail(Format("block size %d KB at offset 5 is impossible", H.MaxTableSize));
  const size_t BlockSize = H.BlockSize();
  if (!H.PossibleFieldCount()) Fail(Format("field count %d at offset 33 is impossible", NumFields));
  if (!H.RecordFitsBlock())
    Fail(Format("record size %d at offset 0 does not fit a block of %zu bytes", RecordSize, BlockSize));
  // Files of version 4.0 on mark the long at 0x25 with $FF00FF00 and keep
  // their password code at 0x5C instead.
  constexpr uint32_t CodeMovedMark = 0xFF00FF00u;
  // From version 4.0 on the long at 0x25 may hold the moved-code mark. The real code then sits at
  // 0x5C. Without the mark, a non-zero value in either place means protection.
  const uint32_t Encryption2 = Extra ? U32(B + 0x5C) : 0;
  const bool Protected =
      (Extra && Encryption1 == CodeMovedMark) ? Encryption2 != 0 : (Encryption1 != 0 || Encryption2 != 0);

  // Field types and sizes, then the table name and the field names.
  const size_t Info = HeaderFixed + Extra;
  const size_t NameLen = Version >= 12 ? 261 : 79;
  // The names start after the type and size pairs (2 bytes each), 4 more bytes, 4 bytes per field
  // and the table name. Example: version 7 with 3 fields gives Info 0x78 = 120, and Names = 120 +
  // 6 + 4 + 12 + 79 = 221.
  size_t Names = Info + 2 * size_t(NumFields) + 4 + 4 * size_t(NumFields) + NameLen;
  if (Names > HeaderSize) Fail(Format("the field list runs past the header end at offset %zu", HeaderSize));
  std::vector<TParadoxFieldDef> Defs(static_cast<size_t>(NumFields));
  for (int I = 0; I < NumFields; ++I) {
    const char* Start = reinterpret_cast<const char*>(B + Names);
    // Each name is NUL-terminated and must end before the header does.
    const void* Nul = std::memchr(Start, 0, HeaderSize - Names);
    if (!Nul) Fail(Format("the name of field %d runs past the header end at offset %zu", I + 1, HeaderSize));
    const std::string_view Stored(Start, size_t(static_cast<const char*>(Nul) - Start));
    Defs[size_t(I)].Name = std::string(Stored);
    if (!IsAscii(Stored)) {
      try {
        Defs[size_t(I)].Name = CP936ToUTF8(Stored);
      } catch (const ECodecError&) {
        Fail(Format("the name of field %d at offset %zu is no code page 936 text", I + 1, Names));
      }
    }
    // The next name follows the stored bytes, not their UTF-8 form.
    Names += Stored.size() + 1;
  }
  int Sum = 0;
  for (int I = 0; I < NumFields; ++I) {
    TParadoxFieldDef& D = Defs[size_t(I)];
    const int Type = B[Info + 2 * size_t(I)];
    D.Size = B[Info + 2 * size_t(I) + 1];
    switch (Type) {
      case pxfAlpha:
      case pxfDate:
      case pxfShort:
      case pxfLong:
      case pxfCurrency:
      case pxfNumber:
      case pxfLogical:
        D.Type = TParadoxFieldType(Type);
        break;
      default:
        Fail(Format("field %s has type 0x%02X, which is not read", D.Name.c_str(), unsigned(Type)));
    }
    const int Expected = ParadoxFieldSize(D.Type);
    // Fixed-size types must have their exact size. Alpha may have any size from 1 up.
    if ((Expected && D.Size != Expected) || D.Size < 1)
      Fail(Format("field %s has size %d at offset %zu, impossible for its type", D.Name.c_str(), D.Size,
                  Info + 2 * size_t(I) + 1));
    Sum += D.Size;
  }
  // The field sizes must add up to the header's record size. Field offsets within a record depend
  // on it.
  if (Sum != RecordSize) Fail(Format("the fields take %d bytes, the header at offset 0 says %d", Sum, RecordSize));
  // Protection is checked only after the field list parses, so structural errors are reported
  // first.
  if (Protected)
    Fail(FPasswords.empty() ? "the table is protected by a password and none is known"
                            : "the table is protected by a password; the format's public description does not "
                              "give its cipher, so no known password can open it");

  int Offset = 0;
  for (TParadoxFieldDef& D : Defs) {
    // The size is read before D is moved into the field. Each field starts where the one before it
    // ends.
    int Size = D.Size;
    FFields.push_back(std::unique_ptr<TParadoxField>(new TParadoxField(this, std::move(D), Offset)));
    Offset += Size;
  }
  FRecordSize = RecordSize;

  // Data blocks, walked along their chain from the first one.
  const size_t Blocks = (Size - HeaderSize) / BlockSize;
  const size_t PerBlock = (BlockSize - BlockHeader) / size_t(RecordSize);
  if (uint64_t(NumRecords) > uint64_t(Blocks) * PerBlock)
    Fail(Format("%u records at offset 6 cannot fit the %zu blocks of the file", NumRecords, Blocks));
  FRecordOffsets.reserve(NumRecords);
  uint32_t Count = 0;
  size_t Visited = 0;
  // With no records the chain is not walked. Block numbers start at 1, and a next-block value of 0
  // ends the chain.
  uint16_t Block = NumRecords ? FirstBlock : 0;
  while (Block != 0) {
    if (Block > Blocks)
      Fail(Format("block %u of the chain lies beyond the file's %zu blocks", unsigned(Block), Blocks));
    // A chain longer than the number of blocks must revisit a block. Counting visits bounds the
    // loop.
    if (++Visited > Blocks) Fail("the block chain runs in a circle");
    const size_t At = HeaderSize + (size_t(Block) - 1) * BlockSize;
    const uint16_t Next = U16(B + At);
    const int16_t LastOffset = int16_t(U16(B + At + 4));
    size_t InBlock = 0;
    // A negative last-record offset marks an empty block. Example: record size 100 and last offset
    // 300 mean 4 records in the block.
    if (LastOffset >= 0) {
      if (LastOffset % RecordSize != 0 || size_t(LastOffset) / size_t(RecordSize) + 1 > PerBlock)
        Fail(Format("block %u at offset %zu claims a last record at %d", unsigned(Block), At + 4, int(LastOffset)));
      InBlock = size_t(LastOffset) / size_t(RecordSize) + 1;
    }
    // Checked before adding the block's offsets, so FRecordOffsets never grows past the header's
    // count.
    if (Count + InBlock > NumRecords)
      Fail(Format("block %u at offset %zu holds more records than the header's %u", unsigned(Block), At, NumRecords));
    for (size_t I = 0; I < InBlock; ++I) FRecordOffsets.push_back(int64_t(At + BlockHeader + I * size_t(RecordSize)));
    Count += uint32_t(InBlock);
    Block = Next;
  }
  if (Count != NumRecords)
    Fail(Format("the header at offset 6 counts %u records, the blocks hold %u", NumRecords, Count));
  FStoredCount = int(Count);
}

TParadoxField* TParadoxTable::GetField(int Index) const {
  if (Index < 0 || Index >= int(FFields.size())) Fail(Format("no field %d", Index));
  return FFields[size_t(Index)].get();
}

TParadoxField* TParadoxTable::FindField(std::string_view Name) const {
  // Asked for by name on every row: most fields differ in length.
  for (const auto& F : FFields) {
    const std::string& N = F->GetFieldName();
    // Field names match regardless of case. Comparing lengths first skips most names without
    // calling SameText.
    if (N.size() == Name.size() && SameText(N, Name)) return F.get();
  }
  return nullptr;
}

TParadoxField& TParadoxTable::FieldByName(std::string_view Name) const {
  TParadoxField* F = FindField(Name);
  if (!F) Fail(Format("it has no field %.*s", int(Name.size()), Name.data()));
  return *F;
}

std::vector<TParadoxField*> TParadoxTable::FieldList(const std::string& Names) const {
  std::vector<TParadoxField*> Result;
  // Each name must exist, or FieldByName throws. The result keeps the order of the list.
  for (const std::string& N : SplitNames(Names)) Result.push_back(&FieldByName(N));
  return Result;
}

const uint8_t* TParadoxTable::Current() const {
  // The cursor may rest outside the window, for example on an empty range. There is then no
  // current record.
  if (!FActive || FPos < FLo || FPos >= FHi) return nullptr;
  return Record(FOrder[size_t(FPos)]);
}

TParadoxTable::TKey TParadoxTable::KeyOf(const TParadoxField& Field, const uint8_t* Record) const {
  TKey K;
  const uint8_t* P = Record + Field.FOffset;
  if (Field.GetDataType() == pxfAlpha) {
    // Alpha keys are the stored code page 936 bytes up to the first NUL, and a zero-length value
    // counts as blank. Numeric keys are blank when DecodeNumber finds all-zero bytes.
    const void* Nul = std::memchr(P, 0, size_t(Field.GetSize()));
    size_t Len = Nul ? size_t(static_cast<const uint8_t*>(Nul) - P) : size_t(Field.GetSize());
    K.Null = Len == 0;
    K.Bytes = std::string_view(reinterpret_cast<const char*>(P), Len);
  } else {
    K.Null = !DecodeNumber(P, Field.GetDataType(), K.Number);
  }
  return K;
}

// Blanks sort first, as the format's own indexes put them.
int TParadoxTable::CompareKeys(const TKey& A, const TKey& B, bool Numeric) {
  // A NoMatch key sorts above every record. In ApplyRange every record then compares lower, so
  // both partition points reach the end and the range is empty.
  if (B.NoMatch) return -1;
  // Example: A blank and B not gives 0 - 1 = -1. Two blanks are equal.
  if (A.Null || B.Null) return int(!A.Null) - int(!B.Null);
  if (Numeric) {
    // Stored bytes may spell NaN; it sorts last so that the order stays total.
    bool NA = std::isnan(A.Number), NB = std::isnan(B.Number);
    if (NA || NB) return int(NA) - int(NB);
    return A.Number < B.Number ? -1 : (A.Number > B.Number ? 1 : 0);
  }
  // Alpha keys compare byte by byte and are case-sensitive.
  int C = A.Bytes.compare(B.Bytes);
  return C < 0 ? -1 : (C > 0 ? 1 : 0);
}

void TParadoxTable::BuildOrder() {
  // With no index fields, FOrder stays in stored order.
  FOrder.resize(size_t(FStoredCount));
  for (int I = 0; I < FStoredCount; ++I) FOrder[size_t(I)] = I;
  FIndexFields = FieldList(FIndexFieldNames);
  if (FIndexFields.empty()) return;
  auto Less = [&](int32_t L, int32_t R) {
    for (const TParadoxField* F : FIndexFields) {
      int C = CompareKeys(KeyOf(*F, Record(L)), KeyOf(*F, Record(R)), IsNumericType(F->GetDataType()));
      if (C) return C < 0;
    }
    return false;
  };
  // Tables are mostly stored in the order of the index asked for; one pass
  // tells, and the sort is left for the others.
  if (!std::is_sorted(FOrder.begin(), FOrder.end(), Less)) std::stable_sort(FOrder.begin(), FOrder.end(), Less);
}

void TParadoxTable::Reindex() {
  if (!FActive) return;
  BuildOrder();
  // A detail table takes its window from its master's current row. Any other table shows all
  // records and goes to the first.
  if (FMaster) {
    MasterChanged();
  } else {
    FLo = 0;
    FHi = FStoredCount;
    First();
  }
}

void TParadoxTable::ResetCursor() {
  FPos = FLo;
  FBof = true;
  // Bof is always set. Eof is also set when the window is empty.
  FEof = FLo >= FHi;
  // Every cursor move, including a failed one at either end, lets active details recompute their
  // windows.
  Moved();
}

void TParadoxTable::Moved() {
  for (TParadoxTable* D : FDetails)
    if (D->FActive) D->MasterChanged();
}

void TParadoxTable::First() { ResetCursor(); }

void TParadoxTable::Last() {
  // An empty window leaves FPos at FLo, with both Bof and Eof set.
  FPos = FHi > FLo ? FHi - 1 : FLo;
  FEof = true;
  FBof = FHi <= FLo;
  Moved();
}

void TParadoxTable::Next() {
  // At the last row the cursor stays put and only Eof is set.
  if (FPos + 1 < FHi) {
    ++FPos;
    FBof = false;
  } else {
    FEof = true;
  }
  Moved();
}

void TParadoxTable::Prior() {
  if (FPos > FLo) {
    --FPos;
    FEof = false;
  } else {
    FBof = true;
  }
  Moved();
}

void TParadoxTable::ApplyRange(const TKeyList& Keys) {
  // Keys may name fewer fields than the index. They then match on a leading part of it.
  if (Keys.size() > FIndexFields.size()) Fail("a range names more fields than the index has");
  auto Cmp = [&](int32_t Rec) {
    for (size_t I = 0; I < Keys.size(); ++I) {
      const TParadoxField* F = FIndexFields[I];
      int C = CompareKeys(KeyOf(*F, Record(Rec)), Keys[I], IsNumericType(F->GetDataType()));
      if (C) return C;
    }
    return 0;
  };
  // FOrder is sorted by FIndexFields, so the records below the keys come first, then the equal
  // ones, then the greater ones. Two binary searches find the block of matches. With no keys,
  // every record compares equal and the whole table is the range.
  auto Lo = std::partition_point(FOrder.begin(), FOrder.end(), [&](int32_t R) { return Cmp(R) < 0; });
  auto Hi = std::partition_point(Lo, FOrder.end(), [&](int32_t R) { return Cmp(R) == 0; });
  FLo = int(Lo - FOrder.begin());
  FHi = int(Hi - FOrder.begin());
  ResetCursor();
}

TParadoxTable::TKey TParadoxTable::KeyFromText(const TParadoxField& Field, const std::string& Text,
                                               std::string& Storage) const {
  TKey K;
  if (Text.empty()) return K;
  K.Null = false;
  if (Field.GetDataType() == pxfAlpha) {
    try {
      // Text keys are converted to code page 936 to compare with the stored bytes. Text that
      // cannot be converted is compared as its UTF-8 bytes.
      Storage = UTF8ToCP936(Text);
    } catch (const ECodecError&) {
      Storage = Text;
    }
    K.Bytes = Storage;
  } else if (!TryStrToFloat(Trim(Text), K.Number)) {
    // Numeric text that does not parse yields a key that no record matches.
    K.NoMatch = true;
  }
  return K;
}

TParadoxTable::TKey TParadoxTable::KeyFromMaster(const TParadoxField& Field, const TParadoxField& MasterField,
                                                 std::string& Storage) const {
  const uint8_t* R = MasterField.FTable->Current();
  TKey K = MasterField.FTable->KeyOf(MasterField, R);
  if (K.Null) return K;
  bool MasterNumeric = IsNumericType(MasterField.GetDataType());
  // When both fields are alpha or both numeric, the master's key is used as it is. Alpha bytes are
  // copied into Storage so the key no longer points into the master's bytes. Mixed types go
  // through the master's text.
  if (MasterNumeric == IsNumericType(Field.GetDataType())) {
    if (!MasterNumeric) {
      Storage = std::string(K.Bytes);
      K.Bytes = Storage;
    }
    return K;
  }
  return KeyFromText(Field, MasterField.AsString(), Storage);
}

void TParadoxTable::MasterChanged() {
  // With no usable master row the window is emptied, so the detail shows no records.
  if (!FMaster || !FMaster->FActive || !FMaster->Current()) {
    FLo = FHi = 0;
    ResetCursor();
    return;
  }
  std::vector<TParadoxField*> MasterFields = FMaster->FieldList(FMasterFields);
  TKeyList Keys;
  // The storage is sized before any key is made, so the strings the keys point into are not moved
  // while the keys are in use. Master fields are paired with index fields by position, and extra
  // ones are ignored.
  FRangeStorage.assign(MasterFields.size(), std::string());
  for (size_t I = 0; I < MasterFields.size() && I < FIndexFields.size(); ++I)
    Keys.push_back(KeyFromMaster(*FIndexFields[I], *MasterFields[I], FRangeStorage[I]));
  ApplyRange(Keys);
}

void TParadoxTable::SetRange(const std::vector<std::string>& Keys) {
  if (!FActive) Fail("the table is not open");
  if (FIndexFields.empty()) Fail("a range needs index fields");
  TKeyList K;
  // Empty key texts take the default key, and keys beyond the index fields are ignored.
  FRangeStorage.assign(Keys.size(), std::string());
  for (size_t I = 0; I < Keys.size() && I < FIndexFields.size(); ++I)
    K.push_back(KeyFromText(*FIndexFields[I], Keys[I], FRangeStorage[I]));
  ApplyRange(K);
}

void TParadoxTable::CancelRange() {
  if (!FActive) return;
  FLo = 0;
  // Only the window is reset. The index order stays as it is.
  FHi = FStoredCount;
  ResetCursor();
}

bool TParadoxTable::Locate(const std::string& Fields, const std::vector<std::string>& Values) {
  if (!FActive) return false;
  std::vector<TParadoxField*> List = FieldList(Fields);
  if (List.size() != Values.size()) Fail("Locate takes one value per field");
  std::vector<std::string> Storage(List.size());
  TKeyList Keys;
  for (size_t I = 0; I < List.size(); ++I) Keys.push_back(KeyFromText(*List[I], Values[I], Storage[I]));
  // Scans in index order, only within the current window, and stops at the first record that
  // matches every value. The window itself is not changed. On no match the cursor stays where it
  // was.
  for (int P = FLo; P < FHi; ++P) {
    const uint8_t* R = Record(FOrder[size_t(P)]);
    bool Match = true;
    for (size_t I = 0; I < List.size() && Match; ++I)
      Match = CompareKeys(KeyOf(*List[I], R), Keys[I], IsNumericType(List[I]->GetDataType())) == 0;
    if (Match) {
      FPos = P;
      FBof = FEof = false;
      Moved();
      return true;
    }
  }
  return false;
}
