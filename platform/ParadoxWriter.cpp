/*
 * Builds a whole Paradox data table in memory and can then write it to a file. ParadoxTableBytes
 * checks the field definitions and lays out a header of whole 2048-byte units holding the sizes,
 * field types and sizes, the stored table name and the field names. It then fills 2048-byte blocks
 * of PerBlock rows each, every block starting with a six-byte header that chains it to its
 * neighbours. EncodeValue turns each value into the big-endian form of its field type, and any
 * value the type cannot hold raises EParadoxError, so no partial table is ever returned.
 */
#include "ParadoxWriter.h"

#include <cmath>
#include <cstring>
#include <fstream>

#include "PathUtils.h"
#include "TextCodec.h"

namespace {

constexpr size_t HeaderUnit = 2048;
constexpr size_t BlockSize = 2048;
constexpr size_t BlockHeader = 6;
constexpr uint8_t FileVersion = 9;
constexpr size_t TableNameLength = 79;
constexpr double DateDelta = 693594;

[[noreturn]] void Fail(const std::string& Table, const std::string& Message) {
  throw EParadoxError(Format("Paradox table %s: %s", Table.c_str(), Message.c_str()));
}

void Put16(std::string& B, size_t At, uint32_t V) {
  B[At] = char(V & 0xFF);
  B[At + 1] = char((V >> 8) & 0xFF);
}

void Put32(std::string& B, size_t At, uint32_t V) {
  for (int I = 0; I < 4; ++I) B[At + size_t(I)] = char((V >> (8 * I)) & 0xFF);
}

// Writes the low Bytes bytes of V most significant first, so two encoded values of one type
// compare in byte order as their numbers do.
void PutBigEndian(char* P, uint64_t V, int Bytes) {
  for (int I = Bytes - 1; I >= 0; --I) {
    P[I] = char(V & 0xFF);
    V >>= 8;
  }
}

void EncodeValue(const std::string& Table, const TParadoxFieldDef& F, const TParadoxValue& V, char* P) {
  // Zeroing first pads short texts and leaves a null value as all zero bytes.
  std::memset(P, 0, size_t(F.Size));
  if (V.Null) return;
  // Rejects NaN (every comparison with it is false), values outside Lo..Hi and fractions such as
  // 2.5.
  auto Integer = [&](double Value, double Lo, double Hi) {
    if (!(Value >= Lo && Value <= Hi) || Value != std::trunc(Value))
      Fail(Table, Format("field %s cannot hold %s", F.Name.c_str(), FloatToStr(Value).c_str()));
    return int64_t(Value);
  };
  switch (F.Type) {
    case pxfAlpha: {
      std::string Bytes = UTF8ToCP936(V.Text);
      // The limit counts code page 936 bytes, not UTF-8 characters; a text that fills the field
      // exactly gets no NUL.
      if (Bytes.size() > size_t(F.Size))
        Fail(Table, Format("\"%s\" is longer than the %d bytes of field %s", V.Text.c_str(), F.Size, F.Name.c_str()));
      std::memcpy(P, Bytes.data(), Bytes.size());
      break;
    }
    case pxfShort:
      // Flipping the sign bit makes byte order follow numeric order: -1 becomes 7F FF and 1
      // becomes 80 01. -32768 lies outside the range; it would encode as 00 00, the bytes of a
      // null.
      PutBigEndian(P, uint16_t(int16_t(Integer(V.Number, -32767, 32767))) ^ 0x8000u, 2);
      break;
    case pxfLong:
      PutBigEndian(P, uint32_t(int32_t(Integer(V.Number, -2147483647.0, 2147483647.0))) ^ 0x80000000u, 4);
      break;
    case pxfDate:
      // Only the whole-day part is kept; it is added to DateDelta, and the sum must lie between 1
      // and 2147483647.
      PutBigEndian(P, uint32_t(int32_t(Integer(std::floor(V.Number) + DateDelta, 1, 2147483647.0))) ^ 0x80000000u, 4);
      break;
    case pxfNumber:
    case pxfCurrency: {
      uint64_t Bits = 0;
      std::memcpy(&Bits, &V.Number, sizeof Bits);
      // Negative doubles have every bit inverted and others only the sign bit set, so larger
      // numbers give larger unsigned byte strings.
      Bits = (Bits & 0x8000000000000000ull) ? ~Bits : Bits | 0x8000000000000000ull;
      PutBigEndian(P, Bits, 8);
      break;
    }
    case pxfLogical:
      P[0] = char(V.Number != 0 ? 0x81 : 0x80);
      break;
  }
}

}  // namespace

std::string ParadoxTableBytes(const std::string& TableName, const std::vector<TParadoxFieldDef>& Fields,
                              const std::vector<TParadoxRow>& Rows) {
  if (Fields.empty() || Fields.size() > 255) Fail(TableName, "a table has 1 to 255 fields");
  size_t RecordSize = 0;
  std::string Names;
  for (const TParadoxFieldDef& F : Fields) {
    int Fixed = ParadoxFieldSize(F.Type);
    // Fixed types must have exactly their ParadoxFieldSize, and alpha fields take 1 to 255 bytes.
    if ((Fixed && F.Size != Fixed) || F.Size < 1 || F.Size > 255)
      Fail(TableName, Format("field %s has an impossible size %d", F.Name.c_str(), F.Size));
    RecordSize += size_t(F.Size);
    Names += UTF8ToCP936(F.Name);
    Names += '\0';
  }
  if (RecordSize + BlockHeader > BlockSize) Fail(TableName, "the record does not fit a block");
  const size_t N = Fields.size();
  const size_t Info = 0x78;
  // The field names follow the type and size pairs at 0x78, 4 * N + 4 more bytes, and the
  // table-name slot. Three fields named A, B and C give NameAt 142 and HeaderEnd 142 + 79 + 6 =
  // 227, which rounds up to a 2048-byte header.
  const size_t NameAt = Info + 2 * N + 4 + 4 * N;
  const size_t HeaderEnd = NameAt + TableNameLength + Names.size();
  const size_t HeaderSize = (HeaderEnd + HeaderUnit - 1) / HeaderUnit * HeaderUnit;
  if (HeaderSize > 0xF800) Fail(TableName, "the field names do not fit the header");
  // With a 20-byte record a block holds (2048 - 6) / 20 = 102 records, so 250 rows take 3 blocks
  // and the last one holds 46.
  const size_t PerBlock = (BlockSize - BlockHeader) / RecordSize;
  const size_t Blocks = (Rows.size() + PerBlock - 1) / PerBlock;
  if (Blocks > 0xFFFF) Fail(TableName, "too many records");

  std::string B(HeaderSize + Blocks * BlockSize, '\0');
  Put16(B, 0x00, uint32_t(RecordSize));
  Put16(B, 0x02, uint32_t(HeaderSize));
  B[0x04] = 2;  // a data table without key
  B[0x05] = char(BlockSize / 1024);
  Put32(B, 0x06, uint32_t(Rows.size()));
  Put16(B, 0x0A, uint32_t(Blocks));  // next free block
  Put16(B, 0x0C, uint32_t(Blocks));  // blocks in the file
  Put16(B, 0x0E, Blocks ? 1 : 0);    // first block
  Put16(B, 0x10, uint32_t(Blocks));  // last block
  Put16(B, 0x21, uint32_t(N));
  B[0x39] = char(FileVersion);
  Put16(B, 0x6A, 936);  // code page of the alpha fields
  for (size_t I = 0; I < N; ++I) {
    B[Info + 2 * I] = char(Fields[I].Type);
    B[Info + 2 * I + 1] = char(Fields[I].Size);
  }
  std::string Stored = UTF8ToCP936(ExtractFileName(TableName));
  // At most 78 bytes are copied, so the name slot always keeps a NUL.
  std::memcpy(&B[NameAt], Stored.data(), std::min(Stored.size(), TableNameLength - 1));
  std::memcpy(&B[NameAt + TableNameLength], Names.data(), Names.size());

  for (size_t Blk = 0; Blk < Blocks; ++Blk) {
    const size_t At = HeaderSize + Blk * BlockSize;
    const size_t First = Blk * PerBlock;
    const size_t Count = std::min(PerBlock, Rows.size() - First);
    // The block header holds the next block's 1-based number (0 on the last), the previous block's
    // (0 on the first), and the offset of the last record within the block: 900 for 46 records of
    // 20 bytes.
    Put16(B, At, Blk + 1 < Blocks ? uint32_t(Blk + 2) : 0);
    Put16(B, At + 2, uint32_t(Blk));
    Put16(B, At + 4, uint32_t((Count - 1) * RecordSize));
    for (size_t R = 0; R < Count; ++R) {
      const TParadoxRow& Row = Rows[First + R];
      // Row widths are checked only here, so a wrong-width row raises after earlier rows are
      // encoded, and nothing is returned.
      if (Row.size() != N)
        Fail(TableName, Format("row %zu has %zu values for %zu fields", First + R + 1, Row.size(), N));
      char* P = &B[At + BlockHeader + R * RecordSize];
      for (size_t F = 0; F < N; ++F) {
        EncodeValue(TableName, Fields[F], Row[F], P);
        P += Fields[F].Size;
      }
    }
  }
  return B;
}

void WriteParadoxTable(const std::string& FileName, const std::vector<TParadoxFieldDef>& Fields,
                       const std::vector<TParadoxRow>& Rows) {
  // The bytes are built in full before the file is opened, so a definition the format refuses
  // leaves any existing file untouched.
  std::string Bytes = ParadoxTableBytes(ExtractFileName(FileName), Fields, Rows);
  std::ofstream Out(FileName, std::ios::binary | std::ios::trunc);
  Out.write(Bytes.data(), std::streamsize(Bytes.size()));
  Out.close();
  // The check comes after close so that a failure while flushing the last bytes is reported too.
  if (!Out) Fail(ExtractFileName(FileName), "the file cannot be written");
}
