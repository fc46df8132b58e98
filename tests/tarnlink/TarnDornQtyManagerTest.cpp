// The eight split files: names, order, missing files and the two versions.
#include <gtest/gtest.h>

#include <filesystem>

#include "TarnDornQtyManager.h"
#include "TarnStoreWriter.h"
#include "TestSupport.h"

namespace {

using TFiles = std::array<std::vector<TTarnReportQtyEntry>, TarnSplitFileCount>;

// Every field is derived from File, Id and Code, so a record read back can be traced to its
// source: Entry(7, 3, 3) gives QtyCode "Q7.3", Value 7000 + 3 + 0.3 = 7003.3, IsBillQty true (3 is
// odd), HostElementID -3 and IsHostElement false.
TTarnReportQtyEntry Entry(int File, int32_t Id, int32_t Code) {
  TTarnReportQtyEntry E;
  E.Key = {Id, Code};
  E.ElementID = Id;
  E.QtyCode = Format("Q%d.%d", File, Code);
  E.Value = File * 1000 + Id + Code / 10.0;
  E.IsBillQty = Code % 2 != 0;
  E.HostElementID = -Id;
  E.IsHostElement = Id % 2 == 0;
  E.Filler = 99;
  // The read-back checks compare this text with its stored bytes, unconverted.
  E.Text = "备注";
  return E;
}

// A fresh manager for version V opens the store and reads every report record; it goes out of
// scope on return.
std::vector<TTarnEntReportQtyRecord> ReadStore(const std::string& FileName, const TTarnStoreVersion& V) {
  std::vector<TTarnEntReportQtyRecord> R;
  TTarnDornQtyManager M(V);
  M.Open(FileName);
  M.ReadAllReportQtyRecords(R);
  return R;
}

// Counts only regular files directly inside Dir, so the tests can see whether reading created any
// split file.
int FileCount(const std::string& Dir) {
  int N = 0;
  for (auto& E : std::filesystem::directory_iterator(Dir)) N += E.is_regular_file();
  return N;
}

}  // namespace

TEST(TarnDornQtyManager, SplitFileNames) {
  struct {
    const char* Store;
    int Index;
    const char* Split;
  } const Cases[] = {
      {"/w/ProjData.Qty", 0, "/w/ProjData_ 0.Qty"},
      {"/w/ProjData.Qty", 7, "/w/ProjData_ 7.Qty"},
      {"/w/a.b/ProjData.Qty", 3, "/w/a.b/ProjData_ 3.Qty"},
      {"C:\\w\\ProjData.Qty", 1, "C:\\w\\ProjData_ 1.Qty"},
      {"ProjData", 2, "ProjData_ 2"},
  };
  // The index goes in as "_ " and a digit before the last component's extension; a dot in a folder
  // name ("a.b") is left alone, and a name without an extension just gets the suffix.
  for (auto& C : Cases) EXPECT_EQ(TarnSplitFileName(C.Store, C.Index), C.Split);
}

TEST(TarnDornQtyManager, FilesInOrderEachInKeyOrder) {
  for (const TTarnStoreVersion* V : {&TarnStoreVersion71999, &TarnStoreVersion52031}) {
    TTempDir Dir;
    TFiles Files;
    // Keys are out of order within a file; the read sorts each file by (Id, Code), e.g. (-4,2),
    // (9,-1), (9,1), then goes on to files 2 and 7, and the empty files add nothing.
    Files[0] = {Entry(0, 9, 1), Entry(0, -4, 2), Entry(0, 9, -1)};
    Files[2] = {Entry(2, 1, 1), Entry(2, 0, 5)};
    Files[7] = {Entry(7, 3, 3)};
    WriteTarnStore(Dir / "ProjData.Qty", *V, Files);
    auto R = ReadStore(Dir / "ProjData.Qty", *V);
    std::vector<std::pair<int32_t, std::string>> Got;
    for (auto& X : R) Got.emplace_back(X.ElementID, X.QtyCode);
    const std::vector<std::pair<int32_t, std::string>> Want = {
        {-4, "Q0.2"}, {9, "Q0.-1"}, {9, "Q0.1"}, {0, "Q2.5"}, {1, "Q2.1"}, {3, "Q7.3"}};
    EXPECT_EQ(Got, Want) << V->Version;
    ASSERT_EQ(R.size(), 6u);
    EXPECT_EQ(R[5].Value, 7003.3);
    EXPECT_TRUE(R[5].IsBillQty);
    EXPECT_FALSE(R[0].IsBillQty);
    EXPECT_EQ(R[5].HostElementID, -3);
    EXPECT_FALSE(R[5].IsHostElement);
    EXPECT_TRUE(R[0].IsHostElement);
    EXPECT_EQ(R[5].Text1, "\xB1\xB8\xD7\xA2");  // stored bytes, not converted
    // TailText is filled only for a version whose ReportTailString is set.
    EXPECT_EQ(R[5].TailText, V->ReportTailString ? "\xB1\xB8\xD7\xA2" : "");
  }
}

TEST(TarnDornQtyManager, MissingSplitFilesReadAsEmptyAndAreNotCreated) {
  for (const TTarnStoreVersion* V : {&TarnStoreVersion71999, &TarnStoreVersion52031}) {
    TTempDir Dir;
    TFiles Files;
    for (int I = 0; I < TarnSplitFileCount; ++I) Files[size_t(I)] = {Entry(I, I, 0)};
    // The trailing {6, 7} leaves those two split files unwritten, as the count of 6 files
    // confirms.
    WriteTarnStore(Dir / "ProjData.Qty", *V, Files, {6, 7});
    EXPECT_EQ(FileCount(Dir.Path()), 6);
    auto R = ReadStore(Dir / "ProjData.Qty", *V);
    ASSERT_EQ(R.size(), 6u);
    for (int I = 0; I < 6; ++I) EXPECT_EQ(R[size_t(I)].ElementID, I);
    // Reading must not create the missing split files.
    EXPECT_EQ(FileCount(Dir.Path()), 6);
    // And the other library can still read the same folder afterwards.
    EXPECT_EQ(ReadStore(Dir / "ProjData.Qty", *V).size(), 6u);
  }
  TTempDir Empty;
  EXPECT_TRUE(ReadStore(Empty / "ProjData.Qty", TarnStoreVersion71999).empty());
  EXPECT_EQ(FileCount(Empty.Path()), 0);
}

TEST(TarnDornQtyManager, OnlyTheReportTableIsRead) {
  TTempDir Dir;
  const std::string Store = Dir / "ProjData.Qty";
  {
    // Split file 0 is written by hand, filling other table slots with Ids 100 + Slot; only Id 10,
    // in the report slot, may come back.
    TTarnStoreFileWriter W(TarnSplitFileName(Store, 0), 128);
    for (int Slot : {0, 9, 11, 15}) {
      TTarnReportQtyEntry E = Entry(0, 100 + Slot, 0);
      W.WriteTable(Slot, {{E.Key, EncodeReportQtyBlock(E, TarnStoreVersion71999)}});
    }
    TTarnReportQtyEntry E = Entry(0, 10, 0);
    W.WriteTable(TarnReportQtySlot, {{E.Key, EncodeReportQtyBlock(E, TarnStoreVersion71999)}});
  }
  auto R = ReadStore(Store, TarnStoreVersion71999);
  ASSERT_EQ(R.size(), 1u);
  EXPECT_EQ(R[0].ElementID, 10);
}

TEST(TarnDornQtyManager, EachVersionRefusesTheOthersStore) {
  struct {
    const TTarnStoreVersion* Writer;
    const TTarnStoreVersion* Reader;
    const char* Error;
  } const Cases[] = {
      {&TarnStoreVersion71999, &TarnStoreVersion71999, ""},
      {&TarnStoreVersion52031, &TarnStoreVersion52031, ""},
      {&TarnStoreVersion52031, &TarnStoreVersion71999, "全局数据大小错误"},
      {&TarnStoreVersion71999, &TarnStoreVersion52031, "全局数据大小错误"},
  };
  // A matching writer and reader expect no error message; each crossed pair must fail with the
  // same size error.
  for (auto& C : Cases) {
    TTempDir Dir;
    TFiles Files;
    Files[4] = {Entry(4, 1, 1)};
    WriteTarnStore(Dir / "ProjData.Qty", *C.Writer, Files);
    EXPECT_EQ(ErrorMessage<Exception>([&] { ReadStore(Dir / "ProjData.Qty", *C.Reader); }), C.Error)
        << C.Writer->Version << " by " << C.Reader->Version;
  }
}

TEST(TarnDornQtyManager, ManyRecordsAcrossEvictions) {
  // More pages than one cache keeps: records, leaves and inner nodes are
  // evicted and read again on the way.
  TTempDir Dir;
  TFiles Files;
  const int N = 60000;
  for (int I = 0; I < N; ++I) Files[1].push_back(Entry(1, N - I, I % 3));
  WriteTarnStore(Dir / "ProjData.Qty", TarnStoreVersion52031, Files);
  auto R = ReadStore(Dir / "ProjData.Qty", TarnStoreVersion52031);
  ASSERT_EQ(R.size(), size_t(N));
  for (int I = 0; I < N; ++I) {
    ASSERT_EQ(R[size_t(I)].ElementID, I + 1);
    ASSERT_EQ(R[size_t(I)].QtyCode, Format("Q1.%d", (N - I - 1) % 3));
  }
}

TEST(TarnDornQtyManager, OpenAgainStartsOver) {
  TTempDir Dir;
  TFiles Files;
  Files[0] = {Entry(0, 1, 1)};
  WriteTarnStore(Dir / "ProjData.Qty", TarnStoreVersion71999, Files);
  TTarnDornQtyManager M(TarnStoreVersion71999);
  M.Open(Dir / "ProjData.Qty");
  // A second Open of the same store must start over: still eight file names and one record, not
  // two; Close then empties the names.
  M.Open(Dir / "ProjData.Qty");
  EXPECT_EQ(M.GetFileNames().size(), 8u);
  std::vector<TTarnEntReportQtyRecord> R;
  M.ReadAllReportQtyRecords(R);
  EXPECT_EQ(R.size(), 1u);
  M.Close();
  EXPECT_TRUE(M.GetFileNames().empty());
}
