// The hand-made store read through every layer, and the writer's output
// compared with it byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "BPTree.h"
#include "BlockManager.h"
#include "TarnDornQtyManager.h"
#include "TarnFixture.h"
#include "TarnStoreWriter.h"
#include "TestSupport.h"

using namespace tarnfixture;

namespace {

// Builds the 8-byte stored form of an (ID, Code) key for passing to the tree.
std::vector<uint8_t> Key(int32_t Id1, int32_t Code) {
  std::vector<uint8_t> K(8);
  PutIDCodeKey(K.data(), {Id1, Code});
  return K;
}

// Turns a search result back into (ID, Code) pairs so whole results can be compared with
// EXPECT_EQ.
std::vector<std::pair<int32_t, int32_t>> Keys(const TIndexInfoList& L) {
  std::vector<std::pair<int32_t, int32_t>> R;
  for (int I = 0; I < L.Count(); ++I) {
    TIDCodeKey K = GetIDCodeKey(L.GetKey(I));
    R.emplace_back(K.ID, K.Code);
  }
  return R;
}

}  // namespace

TEST(TarnStoreFixture, ReadsTheHandMadeStoreInKeyOrder) {
  TTempDir Dir;
  // The split file with index 0 is written, and the store is opened through its base name
  // ProjData.Qty.
  WriteWholeFile(Dir / "ProjData_ 0.Qty", Store71999());
  std::vector<TTarnEntReportQtyRecord> Records;
  {
    TTarnDornQtyManager M(TarnStoreVersion71999);
    M.Open(Dir / "ProjData.Qty");
    M.ReadAllReportQtyRecords(Records);
  }
  // Records come back in signed key order, (-3, 7) < (5, -2) < (5, 1), not in the order r0, r1, r2
  // the fixture lists them.
  ASSERT_EQ(Records.size(), 3u);
  const TTarnEntReportQtyRecord& A = Records[0];  // (-3, 7): the chained record
  EXPECT_EQ(A.ElementID, -3);
  EXPECT_EQ(A.QtyCode, "MJ");
  EXPECT_EQ(A.Value, -0.25);
  EXPECT_FALSE(A.IsBillQty);
  EXPECT_EQ(A.HostElementID, 0);
  EXPECT_TRUE(A.IsHostElement);
  // R1 was built with filler -1, which appears here as Ints2[5].
  EXPECT_EQ(A.Ints2[5], -1);
  EXPECT_EQ(A.Text3, LongText());
  EXPECT_EQ(A.TailText, LongText());
  const TTarnEntReportQtyRecord& B = Records[1];  // (5, -2)
  EXPECT_EQ(B.ElementID, 502);
  EXPECT_EQ(B.QtyCode, "");
  EXPECT_EQ(B.Value, 1e10);
  EXPECT_TRUE(B.IsBillQty);
  EXPECT_EQ(B.HostElementID, 901);
  EXPECT_TRUE(B.IsHostElement);
  const TTarnEntReportQtyRecord& C = Records[2];  // (5, 1)
  EXPECT_EQ(C.ElementID, 501);
  EXPECT_EQ(C.QtyCode, "体积");
  EXPECT_EQ(C.Value, 12.5);
  EXPECT_TRUE(C.IsBillQty);
  EXPECT_EQ(C.HostElementID, 900);
  EXPECT_FALSE(C.IsHostElement);
  // R0's filler 7 appears in both Int3 and TailInts[4].
  EXPECT_EQ(C.Int3, 7);
  EXPECT_EQ(C.TailInts[4], 7);
}

TEST(TarnStoreFixture, ReadingChangesNothingAndCreatesNothing) {
  TTempDir Dir;
  const std::string Bytes = Store71999();
  WriteWholeFile(Dir / "ProjData_ 3.Qty", Bytes);
  auto Before = std::filesystem::last_write_time(Dir / "ProjData_ 3.Qty");
  // Both versions are tried on the same split file; the one that refuses it throws, and the test
  // goes on.
  for (const TTarnStoreVersion* V : {&TarnStoreVersion71999, &TarnStoreVersion52031}) {
    TTarnDornQtyManager M(*V);
    std::vector<TTarnEntReportQtyRecord> Records;
    try {
      M.Open(Dir / "ProjData.Qty");
      M.ReadAllReportQtyRecords(Records);
    } catch (const Exception&) {
      // The other version refuses the file; it must still leave it alone.
    }
  }
  // The header promises 1 MiB; a close that wrote back would have set it.
  EXPECT_EQ(ReadWholeFile(Dir / "ProjData_ 3.Qty"), Bytes);
  // An unchanged modification time and a single regular file show the read wrote nothing and
  // created no side file.
  EXPECT_EQ(std::filesystem::last_write_time(Dir / "ProjData_ 3.Qty"), Before);
  int Files = 0;
  for (auto& E : std::filesystem::directory_iterator(Dir.Path())) Files += E.is_regular_file();
  EXPECT_EQ(Files, 1);
}

TEST(TarnStoreFixture, BlocksComeBackExactly) {
  TTempDir Dir;
  WriteWholeFile(Dir / "s.Qty", Store71999());
  TFileStream F(Dir / "s.Qty", fmOpenRead);
  TPageManager PM(&F, 8, 1024, false, 128, true);
  TBlockManager BM(&PM, 0);
  std::vector<uint8_t> Buf{1, 2, 3};
  // Page id 0 reads as an empty block: it returns 0 and clears the buffer's old contents.
  EXPECT_EQ(BM.ReadBlock({0, 12345}, Buf), 0);
  EXPECT_TRUE(Buf.empty());

  // A chained block returns both pages' full payloads, 2 * 4080 = 8160 bytes: R1's bytes followed
  // by zero padding.
  ASSERT_EQ(BM.ReadBlock({Id(1), 16}, Buf), 8160);  // whole payloads of both pages
  std::string R1Bytes = R1();
  EXPECT_EQ(std::string(Buf.begin(), Buf.begin() + long(R1Bytes.size())), R1Bytes);
  EXPECT_TRUE(std::all_of(Buf.begin() + long(R1Bytes.size()), Buf.end(), [](uint8_t B) { return B == 0; }));

  std::string R0Bytes = R0(), R2Bytes = R2();
  // In-page blocks come back at exactly their stored length; offsets 18 and 20 + R0 size each
  // point just past the 2-byte length the fixture writes before the record.
  ASSERT_EQ(BM.ReadBlock({Id(0), 18}, Buf), int(R0Bytes.size()));
  EXPECT_EQ(std::string(Buf.begin(), Buf.end()), R0Bytes);
  ASSERT_EQ(BM.ReadBlock({Id(0), uint32_t(20 + R0Bytes.size())}, Buf), int(R2Bytes.size()));
  EXPECT_EQ(std::string(Buf.begin(), Buf.end()), R2Bytes);
}

TEST(TarnStoreFixture, RangeSearchHonoursItsBounds) {
  TTempDir Dir;
  WriteWholeFile(Dir / "s.Qty", Store71999());
  TFileStream F(Dir / "s.Qty", fmOpenRead);
  TPageManager PM(&F, 8, 1024, false, 128, true);
  // The tree is rooted at Id(5), the fixture's root page.
  TBPTree Tree(&PM, std::make_unique<TTarnIDCodeKeyBPTreeNode>(), Id(5));
  using TKeys = std::vector<std::pair<int32_t, int32_t>>;
  struct TCase {
    std::pair<int32_t, int32_t> Low, High;
    bool IncLow, IncHigh;
    TKeys Want;
  };
  // For example, the bounds (-3, 8) to (9, 0) leave out (-3, 7), because code 7 is below 8.
  const TCase Cases[] = {
      {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, true, true, {{-3, 7}, {5, -2}, {5, 1}}},
      {{5, -2}, {5, 1}, true, true, {{5, -2}, {5, 1}}},
      {{5, -2}, {5, 1}, false, true, {{5, 1}}},
      {{5, -2}, {5, 1}, true, false, {{5, -2}}},
      {{-3, 7}, {5, -2}, false, false, {}},
      {{-3, 8}, {9, 0}, true, true, {{5, -2}, {5, 1}}},
      {{0, 0}, {0, 0}, true, true, {}},
      {{5, 2}, {INT32_MAX, INT32_MAX}, true, true, {}},  // above every key
  };
  for (const TCase& C : Cases) {
    auto Low = Key(C.Low.first, C.Low.second), High = Key(C.High.first, C.High.second);
    EXPECT_EQ(Keys(*Tree.Search(Low.data(), High.data(), C.IncLow, C.IncHigh)), C.Want)
        << C.Low.first << "," << C.Low.second << " " << C.IncLow << C.IncHigh;
  }
  // A root id of 0 gives an empty tree whose full-range search finds nothing.
  TBPTree Empty(&PM, std::make_unique<TTarnIDCodeKeyBPTreeNode>(), 0);
  auto Low = Key(INT32_MIN, INT32_MIN), High = Key(INT32_MAX, INT32_MAX);
  EXPECT_EQ(Empty.Search(Low.data(), High.data(), true, true)->Count(), 0);
}

TEST(TarnStoreFixture, KeysCompareAsSignedNumbers) {
  TTarnIDCodeKeyBPTreeNode N;
  EXPECT_EQ(N.GetKeySize(), 8);
  // Values start at 24 + 254 * 8 = 2056, right after the largest possible key array.
  EXPECT_EQ(N.GetMaxKeyCount(), 254);
  EXPECT_EQ(N.ValuesOffset(), 2056);
  const std::pair<std::pair<int32_t, int32_t>, std::pair<int32_t, int32_t>> Less[] = {
      {{-1, 5}, {0, -7}}, {{3, -1}, {3, 0}}, {{INT32_MIN, INT32_MAX}, {-1, INT32_MIN}}, {{7, INT32_MIN}, {7, 1}}};
  for (auto& [A, B] : Less) {
    auto KA = Key(A.first, A.second), KB = Key(B.first, B.second);
    EXPECT_EQ(N.CompareKey(KA.data(), KB.data()), -1);
    EXPECT_EQ(N.CompareKey(KB.data(), KA.data()), 1);
    EXPECT_EQ(N.CompareKey(KA.data(), KA.data()), 0);
  }
}

TEST(TarnStoreFixture, WriterProducesTheHandMadeBytes) {
  TTempDir Dir;
  {
    TTarnStoreFileWriter W(Dir / "w.Qty", 128);
    // Entries are given in the fixture's r0, r1, r2 order with two keys per leaf; the output
    // matches Store71999 up to its used end, with zeros after it up to 1 MiB.
    W.WriteTable(TarnReportQtySlot, {{{5, 1}, R0()}, {{-3, 7}, R1()}, {{5, -2}, R2()}}, 2);
    W.Close();
  }
  std::string Written = ReadWholeFile(Dir / "w.Qty");
  ASSERT_EQ(Written.size(), 1048576u);
  EXPECT_EQ(Written.substr(0, UsedEnd), Store71999());
  EXPECT_EQ(Written.find_first_not_of('\0', UsedEnd), std::string::npos);
}

TEST(TarnStoreFixture, WriterEncodesReportBlocksAsStored) {
  TTarnReportQtyEntry E;
  E.ElementID = 501;
  E.QtyCode = "体积";
  E.Value = 12.5;
  E.IsBillQty = true;
  E.HostElementID = 900;
  E.Filler = 7;
  // The 52031 encoding differs only at the tail: three filler integers and no final string.
  EXPECT_EQ(EncodeReportQtyBlock(E, TarnStoreVersion71999), R0());
  EXPECT_EQ(EncodeReportQtyBlock(E, TarnStoreVersion52031),
            ReportBlock(false, 501, "\xCC\xE5\xBB\xFD", 12.5, true, 900, false, 7, ""));
}

TEST(TarnStoreFixture, DuplicateKeysAndManyLeaves) {
  TTempDir Dir;
  const int N = 1000;
  {
    TTarnStoreFileWriter W(Dir / "t.Qty", 128);
    std::vector<TTarnTreeEntry> Entries;
    // I / 2 - 100 gives each key twice, for example -100 for I = 0 and 1; the values I + 1 are
    // unique, so the order of equal keys can be checked.
    for (int I = 0; I < N; ++I) Entries.push_back({{I / 2 - 100, 0}, {uint32_t(I + 1), 0}});
    // Two levels of inner nodes with leaves of three keys.
    W.SetTableSlot(0, 0, W.WriteTree(Entries, 3));
  }
  TFileStream F(Dir / "t.Qty", fmOpenRead);
  TPageManager PM(&F, 8, 1024, false, 128, true);
  uint8_t Slot[8];
  PM.ReadGlobalData(0, Slot, 8);
  TBPTree Tree(&PM, std::make_unique<TTarnIDCodeKeyBPTreeNode>(), GetU32(Slot + 4));
  auto Low = Key(INT32_MIN, INT32_MIN), High = Key(INT32_MAX, INT32_MAX);
  auto All = Tree.Search(Low.data(), High.data(), true, true);
  ASSERT_EQ(All->Count(), N);
  // Values come back in entry order, and the duplicates keep their relative order.
  for (int I = 0; I < N; ++I) ASSERT_EQ(GetU32(All->GetValue(I)), uint32_t(I + 1));
  // Equal keys that straddle a leaf boundary: (−99, 0) is entries 2 and 3,
  // the last of leaf 0 and the first of leaf 1.
  auto K = Key(-99, 0);
  auto From = Tree.Search(K.data(), High.data(), true, true);
  // From (-99, 0) inclusive, only entries 0 and 1 are skipped (N - 2); the exclusive bound also
  // skips both -99 entries (N - 4); the single-key range finds just those 2.
  EXPECT_EQ(From->Count(), N - 2);
  auto After = Tree.Search(K.data(), High.data(), false, true);
  EXPECT_EQ(After->Count(), N - 4);
  auto Only = Tree.Search(K.data(), K.data(), true, true);
  EXPECT_EQ(Only->Count(), 2);
}
