/*
 * Tests TReadBufferedStream, which serves reads from a buffer filled from an inner stream, using
 * TCountingStream to record every read size asked of the inner stream. Also tests
 * TBlockMemoryStream, which keeps its data in fixed-size blocks and checks its size, block count,
 * zero-filled gaps and the effect of negative positions and counts.
 */
#include "LumenStreamUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A memory stream that records the size of every read asked of it.
class TCountingStream : public TMemoryStream {
public:
  using TMemoryStream::TMemoryStream;
  // Records the requested count before forwarding the read, whatever the read then returns.
  int64_t Read(void* Buffer, int64_t Count) override {
    Reads.push_back(Count);
    return TMemoryStream::Read(Buffer, Count);
  }
  std::vector<int64_t> Reads;
};

std::string Pattern(size_t N) {
  std::string S(N, '\0');
  // Adding I / 251 to I * 7 keeps the bytes from repeating with a period of 256.
  for (size_t I = 0; I < N; ++I) S[I] = char(I * 7 + I / 251);
  return S;
}

// The whole content; leaves the position at the end.
std::string Content(TStream& S) {
  S.SetPosition(0);
  return S.ReadToEnd();
}

}  // namespace

// The first small read fills the whole 4096-byte buffer. A seek to 100 stays inside the buffer and
// needs no inner read, while a seek to 5000 lies outside it and forces a refill.
TEST(ReadBufferedStream, SmallReadsFillTheBufferAndSeeksInsideKeepIt) {
  const std::string Data = Pattern(10000);
  TCountingStream Inner(Data);
  TReadBufferedStream S(&Inner, false, 4096);
  char Buf[20];
  ASSERT_EQ(S.Read(Buf, 20), 20);
  EXPECT_EQ(std::string(Buf, 20), Data.substr(0, 20));
  EXPECT_EQ(Inner.Reads, std::vector<int64_t>{4096});
  EXPECT_EQ(S.GetPosition(), 20);

  EXPECT_EQ(S.Seek(100, soBeginning), 100);
  ASSERT_EQ(S.Read(Buf, 10), 10);
  EXPECT_EQ(std::string(Buf, 10), Data.substr(100, 10));
  EXPECT_EQ(Inner.Reads.size(), 1u);  // still served from the buffer

  EXPECT_EQ(S.Seek(5000, soBeginning), 5000);
  ASSERT_EQ(S.Read(Buf, 10), 10);
  EXPECT_EQ(std::string(Buf, 10), Data.substr(5000, 10));
  EXPECT_EQ(Inner.Reads, (std::vector<int64_t>{4096, 4096}));
  EXPECT_EQ(S.Seek(-10, soCurrent), 5000);
  // An unknown origin leaves the position where it was and returns it.
  EXPECT_EQ(S.Seek(0, 3), 5000);  // unknown origin
}

TEST(ReadBufferedStream, LargeReadsBypassTheBuffer) {
  const std::string Data = Pattern(10000);
  struct TCase {
    int64_t Count;
    std::vector<int64_t> InnerReads;
  };
  // After a 20-byte read, 4076 bytes remain buffered. For 9000 bytes, those 4076 are used and the
  // remaining 4924, more than the buffer holds, are read straight from the inner stream. For 8000
  // bytes, the remaining 3924 fit in the buffer, so it is refilled with another 4096.
  for (const TCase& C : {TCase{9000, {4096, 4924}}, TCase{8000, {4096, 4096}}}) {
    SCOPED_TRACE(C.Count);
    TCountingStream Inner(Data);
    TReadBufferedStream S(&Inner, false, 4096);
    std::string Buf(20, '\0');
    S.Read(Buf.data(), 20);
    Buf.assign(size_t(C.Count), '\0');
    ASSERT_EQ(S.Read(Buf.data(), C.Count), C.Count);
    EXPECT_EQ(Buf, Data.substr(20, size_t(C.Count)));
    EXPECT_EQ(Inner.Reads, C.InnerReads);
    EXPECT_EQ(S.GetPosition(), 20 + C.Count);
  }
}

TEST(ReadBufferedStream, EndOfStreamSizeAndWrites) {
  TMemoryStream* Inner = new TMemoryStream(Pattern(100));
  Inner->SetPosition(40);
  // The buffered stream starts at the inner stream's current position, 40, so only 60 bytes are
  // left to read.
  TReadBufferedStream S(Inner, true, 16);  // owns and frees the inner stream
  EXPECT_EQ(S.GetPosition(), 40);
  std::string Buf(100, '\0');
  EXPECT_EQ(S.Read(Buf.data(), 100), 60);
  EXPECT_EQ(S.Read(Buf.data(), 5), 0);

  // Size is fixed at creation; seeking from the end sees the inner growth.
  Inner->Seek(0, soEnd);
  Inner->WriteString("0123456789");
  // GetSize stays at the inner size seen at creation, 100, but soEnd uses the grown inner size of
  // 110, so -4 gives 106.
  EXPECT_EQ(S.GetSize(), 100);
  EXPECT_EQ(S.Seek(-4, soEnd), 106);
  ASSERT_EQ(S.Read(Buf.data(), 4), 4);
  EXPECT_EQ(Buf.substr(0, 4), "6789");

  // A write lands at the logical position and drops what was buffered.
  S.Seek(10, soBeginning);
  // The buffer has read ahead of position 12, yet the write still lands at 12. The buffered data
  // is dropped, so reading 12 again shows "XY".
  S.Read(Buf.data(), 2);
  EXPECT_EQ(S.Write("XY", 2), 2);
  EXPECT_EQ(S.GetPosition(), 14);
  S.Seek(12, soBeginning);
  ASSERT_EQ(S.Read(Buf.data(), 2), 2);
  EXPECT_EQ(Buf.substr(0, 2), "XY");
  EXPECT_EQ(Inner->DataString().substr(12, 2), "XY");
}

TEST(BlockMemoryStream, BlockSizeBelowEightIsAnAssertion) {
  try {
    TBlockMemoryStream S(4);
    FAIL();
  } catch (const EAssertionFailed& E) {
    EXPECT_EQ(E.FileName(), "LumenStreamUtils.cpp");
  }
  // 8 is the smallest block size accepted.
  EXPECT_NO_THROW(TBlockMemoryStream(8));
}

TEST(BlockMemoryStream, BlocksFollowTheSize) {
  TBlockMemoryStream S(8);
  const std::string Data = Pattern(20);
  EXPECT_EQ(S.Write(Data.data(), 20), 20);
  EXPECT_EQ(S.GetSize(), 20);
  // 20 bytes in 8-byte blocks need 3 blocks.
  EXPECT_EQ(S.GetBlockCount(), 3);
  EXPECT_EQ(Content(S), Data);
  S.SetSize(8);
  EXPECT_EQ(S.GetBlockCount(), 2);  // a size on a block boundary keeps a spare block
  // Shrinking the size pulls the position back to the new end, while growing leaves it where it
  // is.
  EXPECT_EQ(S.GetPosition(), 8);
  S.SetSize(0);
  EXPECT_EQ(S.GetBlockCount(), 1);
  S.SetPosition(0);
  S.Write(Data.data(), 20);
  S.SetSize(5);
  EXPECT_EQ(S.GetPosition(), 5);
  S.SetSize(30);
  EXPECT_EQ(S.GetPosition(), 5);
  // What was cut off reads as zeros when the stream grows again.
  EXPECT_EQ(Content(S), Data.substr(0, 5) + std::string(25, '\0'));
}

TEST(BlockMemoryStream, WritesReadsAndSeeksAcrossBlocks) {
  TBlockMemoryStream S(8);
  // Writing past the end zero-fills the gap, so the size becomes 33.
  S.Seek(30, soBeginning);
  EXPECT_EQ(S.Write("abc", 3), 3);
  EXPECT_EQ(S.GetSize(), 33);
  EXPECT_EQ(Content(S), std::string(30, '\0') + "abc");

  const std::string Data = Pattern(50);
  S.SetPosition(3);
  S.Write(Data.data(), 50);
  std::string Buf(60, '\0');
  S.SetPosition(1);
  // With a size of 53, a 60-byte read from position 1 returns only 52 bytes.
  ASSERT_EQ(S.Read(Buf.data(), 60), 52);
  EXPECT_EQ(Buf.substr(2, 50), Data);
  EXPECT_EQ(S.GetPosition(), 53);

  EXPECT_EQ(S.Seek(-3, soEnd), 50);
  EXPECT_EQ(S.Seek(2, soCurrent), 52);
  EXPECT_EQ(S.Seek(7, 3), 52);
  // Seek accepts a negative position, but reads and writes there return 0, as do reads and writes
  // with a negative count.
  EXPECT_EQ(S.Seek(-5, soBeginning), -5);
  EXPECT_EQ(S.Read(Buf.data(), 1), 0);
  EXPECT_EQ(S.Write("x", 1), 0);
  S.SetPosition(0);
  EXPECT_EQ(S.Read(Buf.data(), -1), 0);
  EXPECT_EQ(S.Write("x", -1), 0);
}
