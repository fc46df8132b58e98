// How far an entry of a project archive may inflate: as real project files
// pack, and for a table as far as its header's records need, never as far
// as the formats allow.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "ArchiveBombFixture.h"
#include "CobaltProjectFixture.h"
#include "EntryBounds.h"
#include "TestSupport.h"

using namespace cobalt_fixture;
using archive_bomb::MiB;
using archive_bomb::TContent;
using archive_bomb::TEntry;

namespace {

TContent ContentOf(const std::string& Bytes, int64_t ZeroMiB = 0) {
  TContent C;
  archive_bomb::Append(C, Bytes, ZeroMiB);
  return C;
}

// A Yss table of Rows rows whose codes, names and amounts differ.
std::string ManyYssRows(int Rows) {
  std::vector<TParadoxRow> R;
  R.reserve(size_t(Rows));
  for (int I = 1; I <= Rows; ++I) {
    TParadoxRow Row = YssRow(I, I > 1 ? 1 : 0, I > 1 ? 0 : 1, I, "01-" + std::to_string(I), 1 + I % 97);
    Row[5] = "混凝土垫层 C" + std::to_string(10 + I % 40);
    Row[12] = TParadoxValue(double(I % 1000) / 7);
    R.push_back(std::move(Row));
  }
  return ParadoxTableBytes("Yss.DB", YssFields(), R);
}

// Size bytes no packing shrinks, drawn eight at a time.
std::string Incompressible(size_t Size) {
  std::mt19937_64 Gen(7);
  std::string S(Size, '\0');
  for (size_t I = 0; I + 8 <= Size; I += 8) {
    const uint64_t V = Gen();
    std::memcpy(&S[I], &V, 8);
  }
  return S;
}

// The table's bytes with its header counting Records records.
std::string Counting(std::string Table, uint32_t Records) {
  SetRecordLong(Table, 6, Records);
  return Table;
}

struct TBoundCase {
  const char* Name;
  TEntry Entry;
  bool Refused;
  int64_t MaxLimit;  // the limit is at most this
};

TEST(EntryBounds, AnEntryMayInflateAsFarAsRealFilesPackAndItsRecordsNeed) {
  const std::string Small = TProject().Entries()[0].second;  // a table of a few rows
  const std::string Large = ManyYssRows(30000);                     // past SmallEntryBytes
  ASSERT_GT(int64_t(Large.size()), SmallEntryBytes);
  const std::string Noise = Incompressible(12 << 20);
  const TBoundCase Cases[] = {
      {"a table whose records fill it, deflated", {"Yss.DB", ContentOf(Large)}, false, ParadoxMaxTableBytes},
      {"the same table stored", {"Yss.DB", ContentOf(Large), false}, false, ParadoxMaxTableBytes},
      {"a small table stored", {"Yss.DB", ContentOf(Small), false}, false, ParadoxMaxTableBytes},
      {"a table of a few rows, then bytes no packing shrinks", {"Yss.DB", ContentOf(Small + Noise)}, true,
       SmallEntryBytes},
      {"a table of a few rows, then zeros", {"Yss.DB", ContentOf(Small, 1900)}, true, SmallEntryBytes},
      {"a header counting the rows of 1,900 MiB, zeros packed 1,000 to 1",
       {"Yss.DB", ContentOf(Counting(Large, 5600000), 1900)}, true, 2 * 128 * 2 * MiB},
      {"bytes that begin no table", {"Yss.DB", ContentOf(RandomBytes(4096), 100)}, true, 0xFFFF},
      {"a cost table of zeros", {"CostTable.ctf", ContentOf("", 20)}, true, SmallEntryBytes},
      {"a unit archive of zeros", {"u1.cbx", ContentOf("", 20)}, true, SmallEntryBytes},
      {"a unit archive no packing shrinks", {"u1.cbx", ContentOf(Noise)}, false, ZipMaxEntryBytes},
      {"a stored entry claiming more than it holds", {"CostTable.ctf", ContentOf("ctf"), false, 1 << 20}, true, 3},
  };
  TTempDir Dir;
  for (const TBoundCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string File = Dir / "a.cbx";
    WriteWholeFile(File, archive_bomb::Flatten(archive_bomb::ArchiveContent({C.Entry})));
    TCobaltArchive A;
    A.Open(File);
    const int64_t Size = A.GetEntrySizes(0).Size;
    const int64_t Limit = EntryInflateLimit(A, 0);
    EXPECT_LE(Limit, C.MaxLimit);
    EXPECT_EQ(Size > Limit, C.Refused) << Size << " against " << Limit;
    if (C.Refused) {
      const std::string Message = ErrorMessage<ECobaltEntryTooLarge>([&] { CheckEntryInflateLimit(A, 0); });
      EXPECT_NE(Message.find(File), std::string::npos) << Message;
      EXPECT_NE(Message.find(C.Entry.Name), std::string::npos) << Message;
      EXPECT_THROW(A.ReadEntry(0, Limit), ECobaltEntryTooLarge);
    } else {
      CheckEntryInflateLimit(A, 0);
      EXPECT_EQ(A.ReadEntry(0, Limit), archive_bomb::Flatten(C.Entry.Content));
    }
  }
}

// A table's header is read without inflating what follows it.
TEST(EntryBounds, AHeadIsAnEntrysFirstBytesInflatingNoFurther) {
  TTempDir Dir;
  const std::string Prefix = "header bytes of the entry";
  const std::string File = Dir / "a.cbx";
  WriteWholeFile(File, archive_bomb::Flatten(archive_bomb::ArchiveContent({
                           {"Stored.db", ContentOf(Prefix + "!"), false},
                           {"Large.db", ContentOf(Prefix, 4000)},
                           {"Empty.db", ContentOf("")},
                       })));
  TCobaltArchive A;
  A.Open(File);
  EXPECT_EQ(A.ReadEntryHead(0, Prefix.size()), Prefix);
  EXPECT_EQ(A.ReadEntryHead(0, 1000), Prefix + "!");
  EXPECT_EQ(A.ReadEntryHead(1, Prefix.size() + 3), Prefix + std::string(3, '\0'));
  EXPECT_EQ(A.GetEntrySizes(1).Size, int64_t(Prefix.size()) + 4000 * MiB);
  EXPECT_EQ(A.ReadEntryHead(2, 10), "");
  // Reading a head changes nothing of the entry.
  EXPECT_EQ(A.ReadEntry(0, 100), Prefix + "!");
  // Bytes put in front of the zip part move every record from where the
  // directory says; the zip reader finds them all the same, and so the head.
  PatchFile(File, [&](std::string& B) { B.insert(CobaltMagicSize + CobaltUserDataSize, 16, 'x'); });
  TCobaltArchive Moved;
  Moved.Open(File);
  EXPECT_EQ(Moved.ReadEntryHead(0, 10), Prefix.substr(0, 10));
  EXPECT_EQ(Moved.ReadEntry(0, 100), Prefix + "!");
}

// Found by fuzzing: where the directory's offset points, before the bytes
// the zip reader takes, stands a copy of the entry's local record (the same
// CRC and sizes) with other data. The head is of the bytes the entry reads
// to, not of the copy.
TEST(EntryBounds, FuzzAHeadIsOfTheBytesTheEntryReadsTo) {
  TTempDir Dir;
  const std::string File = Dir / "a.cbx";
  std::string B = archive_bomb::Flatten(archive_bomb::ArchiveContent({{"a.db", ContentOf("AAAA"), false}}));
  const size_t Zip = CobaltMagicSize + CobaltUserDataSize, Record = 30 + 4 + 4;
  B.insert(Zip, B.substr(Zip, Record - 4) + "BBBB");
  WriteWholeFile(File, B);
  TCobaltArchive A;
  A.Open(File);
  EXPECT_EQ(A.ReadEntry(0, 100), "AAAA");
  EXPECT_EQ(A.ReadEntryHead(0, 100), "AAAA");
}

}  // namespace
