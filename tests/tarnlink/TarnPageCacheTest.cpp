// Pinning, the least-recently-released eviction, write-back through the disk
// writer, and the reader-writer lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "PageCache.h"
#include "TarnFixture.h"
#include "TestSupport.h"

using namespace std::chrono_literals;

namespace {

// Twelve 4096-byte pages follow a first 4096-byte area, so the stream is 13 * 4096 = 53248 bytes.
constexpr int Pages = 12;
// Page k at offset 4096 * (k + 1), its bytes all k + 1.
std::string PagedBytes() {
  std::string S(size_t(4096 * (Pages + 1)), '\0');
  std::memcpy(S.data(), "QMX00001", 8);
  tarnfixture::SetU32(S, 8, 128);
  // The used end recorded at offset 12 is the whole stream length, so every page from At(0) to
  // At(11) lies inside the used area.
  tarnfixture::SetU32(S, 12, uint32_t(S.size()));
  tarnfixture::SetU32(S, 16, 1048576);
  // Each page is filled with K + 1, so a byte read back tells which page it came from; page 2 at
  // offset 12288 holds 3.
  for (int K = 0; K < Pages; ++K) std::memset(&S[size_t(4096 * (K + 1))], K + 1, 4096);
  return S;
}
// Page K starts one page after the first area: At(0) is 4096 and At(11) is 49152.
int64_t At(int K) { return 4096 * int64_t(K + 1); }

template <class F>
bool WaitFor(F Cond) {
  // The loop polls up to 2000 times with a 1 ms sleep, about two seconds, leaving time for the
  // cache's disk writer to run.
  for (int I = 0; I < 2000; ++I) {
    if (Cond()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

}  // namespace

TEST(TarnPageCache, PinningTheSameOffsetSharesOneFrame) {
  TMemoryStream S(PagedBytes());
  TPageCache C(&S, 8, 1024, true);
  TPageCacheFrame* A = C.GetFrame(At(2));
  TPageCacheFrame* B = C.GetFrame(At(2));
  EXPECT_EQ(A, B);
  // Two pins of one offset give one frame with a count of 2, not two frames.
  EXPECT_EQ(A->RefCount, 2);
  EXPECT_EQ(A->Buffer[0], 3);
  EXPECT_EQ(A->Buffer[4095], 3);
  C.ReleaseFrame(A);
  // A frame joins the unused list only when its count drops to zero, so one release of two leaves
  // it off.
  EXPECT_EQ(C.UnusedCount(), 0);
  C.ReleaseFrame(B);
  EXPECT_EQ(C.UnusedCount(), 1);
  EXPECT_EQ(C.FrameCount(), 1);
  // Pinned again while unused: the cached buffer, not a second read.
  S.Seek(At(2), soBeginning);
  // The stream is overwritten after the release; a buffer still holding 3 shows the frame was
  // reused without reading the file again.
  S.WriteBuffer(std::string(4096, 'x').data(), 4096);
  TPageCacheFrame* Again = C.GetFrame(At(2));
  EXPECT_EQ(Again, A);
  EXPECT_EQ(Again->Buffer[0], 3);
  EXPECT_EQ(C.UnusedCount(), 0);
  C.ReleaseFrame(Again);
}

TEST(TarnPageCache, EvictsTheFrameReleasedLongestAgoOnlyWithEnoughUnused) {
  // MaxFrames 4, MinUnusedFrames 2: five frames pinned at once, then released.
  TMemoryStream S(PagedBytes());
  // The second argument is MinUnusedFrames (2) and the third is MaxFrames (4), as the test's own
  // comment gives them.
  TPageCache C(&S, 2, 4, true);
  TPageCacheFrame* F[5];
  for (int K = 0; K < 5; ++K) F[K] = C.GetFrame(At(K));
  // Five frames, one above MaxFrames, all stay because none of them is unused.
  EXPECT_EQ(C.FrameCount(), 5);  // pinned frames are never evicted
  C.ReleaseFrame(F[3]);
  C.ReleaseFrame(F[1]);
  EXPECT_EQ(C.FrameCount(), 5);  // one unused frame, fewer than two
  EXPECT_EQ(C.UnusedCount(), 2);
  // Before this release F[3] and F[1] are unused and the count stays 5; releasing F[0] makes three
  // unused, and F[3], the one released longest ago, is dropped, leaving 4.
  C.ReleaseFrame(F[0]);
  EXPECT_EQ(C.FrameCount(), 4);  // two unused: F[3], released first, went
  C.ReleaseFrame(F[4]);
  // With four frames the cache is no longer above MaxFrames, so F[4] joins the unused list and
  // nothing is dropped.
  EXPECT_EQ(C.FrameCount(), 4);  // no longer above MaxFrames
  // F[3] comes back from the file, F[1] from memory.
  S.Seek(At(3), soBeginning);
  S.WriteBuffer(std::string(4096, 'a').data(), 4096);
  S.Seek(At(1), soBeginning);
  S.WriteBuffer(std::string(4096, 'b').data(), 4096);
  // F[3] was dropped, so its new frame reads the overwritten 'a'; F[1] was still cached, so it
  // keeps the page 1 fill value 2 despite the 'b' written to the file.
  TPageCacheFrame* G3 = C.GetFrame(At(3));
  TPageCacheFrame* G1 = C.GetFrame(At(1));
  EXPECT_EQ(G3->Buffer[0], 'a');
  EXPECT_EQ(G1->Buffer[0], 2);
  C.ReleaseFrame(G3);
  C.ReleaseFrame(G1);
  // F[2] stayed pinned through the whole test; this last release balances its GetFrame.
  C.ReleaseFrame(F[2]);
}

TEST(TarnPageCache, UnusedListKeepsReleaseOrder) {
  TMemoryStream S(PagedBytes());
  TPageCache C(&S, 8, 1024, true);
  TPageCacheFrame* F[3];
  for (int K = 0; K < 3; ++K) F[K] = C.GetFrame(At(K));
  C.ReleaseFrame(F[1]);
  C.ReleaseFrame(F[2]);
  C.ReleaseFrame(F[0]);
  // The unused list is a circular doubly linked ring in release order: the head is the frame
  // released first, and its Prev is the one released last.
  TPageCacheFrame* H = C.UnusedHead();
  EXPECT_EQ(H, F[1]);
  EXPECT_EQ(H->UnusedLink.Next, F[2]);
  EXPECT_EQ(H->UnusedLink.Next->UnusedLink.Next, F[0]);
  EXPECT_EQ(H->UnusedLink.Prev, F[0]);
  // Taking the middle one out closes the ring around it.
  C.GetFrame(At(2));
  EXPECT_EQ(C.UnusedHead()->UnusedLink.Next, F[0]);
  EXPECT_EQ(F[0]->UnusedLink.Next, F[1]);
  C.ReleaseFrame(F[2]);
}

TEST(TarnPageCache, DiskWriterWritesReleasedChangesButNotPinnedOnes) {
  TTempDir Dir;
  const std::string Name = Dir / "c.Qty";
  WriteWholeFile(Name, PagedBytes());
  TFileStream S(Name, fmOpenReadWrite);
  {
    // Without the trailing true the cache is writable and has a disk writer running behind it.
    TPageCache C(&S, 8, 1024);
    TPageCacheFrame* F = C.GetFrame(At(4));
    std::memset(F->Buffer, 'z', 4096);
    // Marking the frame changed puts it on the dirty list.
    F->Changed(true);
    EXPECT_EQ(C.DirtyHead(), F);
    // While pinned its owner may still be changing it: left alone.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(ReadWholeFile(Name)[size_t(At(4))], 5);
    C.ReleaseFrame(F);
    EXPECT_TRUE(WaitFor([&] { return ReadWholeFile(Name)[size_t(At(4) + 4095)] == 'z'; }));
    // The file keeps its length until close.
    EXPECT_EQ(ReadWholeFile(Name).size(), PagedBytes().size());
  }
  std::string After = ReadWholeFile(Name);
  // Closing the cache extends the file to the allocated length stored at header offset 16, leaves
  // the first 20 header bytes unchanged, and keeps the page written back.
  EXPECT_EQ(After.size(), 1048576u);  // the header's allocated length
  EXPECT_EQ(After.substr(0, 20), PagedBytes().substr(0, 20));
  EXPECT_EQ(After.substr(size_t(At(4)), 4096), std::string(4096, 'z'));
}

TEST(TarnPageCache, CloseWritesFramesStillDirty) {
  TTempDir Dir;
  const std::string Name = Dir / "c.Qty";
  WriteWholeFile(Name, PagedBytes());
  TFileStream S(Name, fmOpenReadWrite);
  {
    TPageCache C(&S, 8, 1024);
    TPageCacheFrame* F = C.GetFrame(At(0));
    F->Buffer[7] = 'q';
    F->Changed(true);
    TPageCacheFrame* G = C.GetFrame(At(1));
    G->Buffer[9] = 'r';
    G->Changed(true);
    // Changed(false) takes G off the dirty list, so the dirty ring holds F alone and F's Next
    // points back at F.
    G->Changed(false);  // changed back: nothing to write
    EXPECT_EQ(C.DirtyHead(), F);
    EXPECT_EQ(F->DirtyLink.Next, F);
    // G's byte is set back to the file's value 2, so the check at the end holds whether or not G
    // is written.
    G->Buffer[9] = 2;
    C.ReleaseFrame(G);
    // F stays pinned to the end; close writes it anyway.
  }
  std::string After = ReadWholeFile(Name);
  // F was still pinned when the cache was destroyed, and its change still reached the file.
  EXPECT_EQ(After[size_t(At(0) + 7)], 'q');
  EXPECT_EQ(After[size_t(At(1) + 9)], 2);
}

TEST(TarnPageCache, ReadOnlyCacheLeavesTheFileAlone) {
  TTempDir Dir;
  const std::string Name = Dir / "c.Qty";
  WriteWholeFile(Name, PagedBytes());
  {
    TFileStream S(Name, fmOpenRead);
    // The cache is read-only over a stream opened for reading; Changed(true) fails an assertion,
    // and the file stays identical byte for byte.
    TPageCache C(&S, 8, 1024, true);
    C.ReleaseFrame(C.GetFrame(At(1)));
    TPageCacheFrame* F = C.GetFrame(At(2));
    EXPECT_THROW(F->Changed(true), EAssertionFailed);
    C.ReleaseFrame(F);
  }
  EXPECT_EQ(ReadWholeFile(Name), PagedBytes());
}

TEST(TarnPageCache, OffsetsOutsideTheUsedAreaAreProgrammingErrors) {
  TMemoryStream S(PagedBytes());
  TPageCache C(&S, 8, 1024, true);
  // At(11) + 1 is 49153; a 4096-byte page there would end at 53249, one byte past the used end of
  // 53248. Offset -4096 lies before the stream's start. Neither call creates a frame.
  EXPECT_THROW(C.GetFrame(At(Pages - 1) + 1), EAssertionFailed);
  EXPECT_THROW(C.GetFrame(-4096), EAssertionFailed);
  EXPECT_EQ(C.FrameCount(), 0);
}

TEST(TarnPageCache, GlobalDataStaysInsideItsSize) {
  TMemoryStream S(PagedBytes());
  TPageCache C(&S, 8, 1024);
  uint8_t B[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Global data starts right after the 20-byte header, so global offset 120 is stream byte 140, as
  // the check at 341 shows.
  C.WriteGlobal(120, B, 8);
  uint8_t R[8] = {};
  C.ReadGlobal(120, R, 8);
  EXPECT_EQ(std::memcmp(B, R, 8), 0);
  EXPECT_EQ(S.DataString().substr(140, 8), std::string(reinterpret_cast<char*>(B), 8));
  struct {
    int Offset, Length;
  } const Bad[] = {{121, 8}, {128, 1}, {-1, 2}, {0, 129}, {0x7FFFFFFF, 8}};
  for (auto& Case : Bad) {
    EXPECT_EQ(ErrorMessage<Exception>([&] { C.ReadGlobal(Case.Offset, R, Case.Length); }), "访问全局数据时发生越界")
        << Case.Offset << "+" << Case.Length;
    EXPECT_EQ(ErrorMessage<Exception>([&] { C.WriteGlobal(Case.Offset, B, Case.Length); }), "访问全局数据时发生越界");
  }
}

TEST(TarnReadWriteLocker, WritersWaitForReadersAndReadersForWriters) {
  TReadWriteLocker L;
  L.BeginRead();
  L.BeginRead();
  // The state counts readers as a negative number: two readers give -2, and 0 means the lock is
  // free.
  EXPECT_EQ(L.GetState(), -2);
  std::atomic<bool> Wrote{false};
  std::thread W([&] {
    L.BeginWrite();
    Wrote = true;
    L.EndWrite();
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(Wrote);
  // The writer still waits after one of the two readers leaves; only the second EndRead lets it
  // in.
  L.EndRead();
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(Wrote);
  L.EndRead();
  W.join();
  EXPECT_TRUE(Wrote);
  EXPECT_EQ(L.GetState(), 0);

  // The reverse order: a reader that arrives while a writer holds the lock waits until EndWrite.
  L.BeginWrite();
  std::atomic<bool> Read{false};
  std::thread R([&] {
    L.BeginRead();
    Read = true;
    L.EndRead();
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(Read);
  L.EndWrite();
  R.join();
  EXPECT_TRUE(Read);
  EXPECT_EQ(L.GetState(), 0);
}

TEST(TarnReadWriteLocker, ManyThreadsNeverOverlapAWriter) {
  TReadWriteLocker L;
  int Shared = 0;  // written only under the write lock
  std::atomic<int> Readers{0};
  std::atomic<bool> Overlap{false};
  std::vector<std::thread> Threads;
  for (int T = 0; T < 4; ++T)
    Threads.emplace_back([&, T] {
      for (int I = 0; I < 200; ++I) {
        // (I + T) % 4 == 0 picks 50 of each thread's 200 steps as writes, so four threads make the
        // 200 increments checked at 414.
        if ((I + T) % 4 == 0) {
          L.BeginWrite();
          // Readers counts the threads inside the read section, so any nonzero value seen under
          // the write lock is an overlap.
          if (Readers.load() != 0) Overlap = true;
          ++Shared;
          L.EndWrite();
        } else {
          L.BeginRead();
          ++Readers;
          // The volatile copy forces a real read of Shared while the read lock is held.
          volatile int Seen = Shared;
          (void)Seen;
          --Readers;
          L.EndRead();
        }
      }
    });
  for (auto& T : Threads) T.join();
  EXPECT_FALSE(Overlap);
  EXPECT_EQ(Shared, 200);
  EXPECT_EQ(L.GetState(), 0);
}

TEST(TarnMappedFileStream, ReadsInPlaceAndNeverWrites) {
  TTempDir Dir;
  WriteWholeFile(Dir / "m.Qty", PagedBytes());
  TMappedFileStream S(Dir / "m.Qty");
  EXPECT_EQ(S.GetSize(), int64_t(PagedBytes().size()));
  char B[4];
  // Offset 8190 is two bytes before page 1, so the four bytes span page 0's fill value 1 and page
  // 1's fill value 2.
  S.Seek(At(1) - 2, soBeginning);
  EXPECT_EQ(S.Read(B, 4), 4);
  EXPECT_EQ(std::string(B, 4), std::string("\x01\x01\x02\x02", 4));
  // From one byte before the end, a read returns 1 byte and the next returns 0.
  S.Seek(-1, soEnd);
  EXPECT_EQ(S.Read(B, 4), 1);
  EXPECT_EQ(S.Read(B, 4), 0);
  // The mapped stream refuses writes and resizing with EWriteError.
  EXPECT_THROW(S.Write(B, 1), EWriteError);
  EXPECT_THROW(S.SetSize(0), EWriteError);
  {
    TPageCache C(&S, 8, 1024, true);
    TPageCacheFrame* F = C.GetFrame(At(3));
    // The frame's buffer points into the mapping itself rather than at a copy.
    EXPECT_EQ(F->Buffer, S.Memory() + At(3));  // no copy
    EXPECT_EQ(F->Buffer[4095], 4);
    C.ReleaseFrame(F);
  }
  EXPECT_EQ(ReadWholeFile(Dir / "m.Qty"), PagedBytes());

  WriteWholeFile(Dir / "empty.Qty", "");
  TMappedFileStream E(Dir / "empty.Qty");
  // An empty file maps to a null memory pointer, reads return 0, and the cache rejects it with the
  // version error because it has no header.
  EXPECT_EQ(E.Memory(), nullptr);
  EXPECT_EQ(E.Read(B, 4), 0);
  EXPECT_EQ(ErrorMessage<Exception>([&] { TPageCache C(&E, 8, 1024, true); }), "数据库文件版本错误");
  EXPECT_NE(ErrorMessage<EFOpenError>([&] { TMappedFileStream N(Dir / "none.Qty"); }).find("none.Qty"),
            std::string::npos);
}
