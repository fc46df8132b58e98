// The export of both reader libraries, called as the program calls it: the
// library loaded at run time, the program's allocator handed over first.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "DynLib.h"
#include "TarnStoreWriter.h"
#include "TarnlinkIntf.h"
#include "TestSupport.h"

namespace {

// The program's heap, counted: every block the library hands over must come
// from here and be freed here.
std::atomic<int> GAllocs{0}, GFrees{0}, GFailAfter{-1};
// A negative GFailAfter never fails; a positive N lets N more requests succeed, counting down,
// after which it sits at 0 and every request returns null without being counted. For example 2
// gives two blocks, then nulls.
void* CountingGetMem(size_t Size) {
  if (GFailAfter.load() == 0) return nullptr;
  if (GFailAfter.load() > 0) --GFailAfter;
  ++GAllocs;
  return std::malloc(Size);
}
void CountingFreeMem(void* P) {
  ++GFrees;
  std::free(P);
}

// Loads a reader and looks up both exports, throwing the loader's error text if either is absent,
// and hands the allocator over before any Get call can be made.
class TLoadedReader {
public:
  explicit TLoadedReader(const char* Path, bool SetMemory = true) {
    FHandle = LoadLibrary(Path);
    if (!FHandle) throw std::runtime_error(GetLastLoadError());
    auto Set = reinterpret_cast<TSetTarnMemoryManagerProc>(GetProcAddress(FHandle, TARN_SET_MEMORY_MANAGER_NAME));
    Get = reinterpret_cast<TGetAllQtyRecordsProc>(GetProcAddress(FHandle, TARN_GET_ALL_QTY_RECORDS_NAME));
    if (!Set || !Get) throw std::runtime_error(GetLastLoadError());
    // A library may stay mapped after FreeLibrary: say "none" explicitly.
    if (SetMemory)
      Set(CountingGetMem, CountingFreeMem);
    else
      Set(nullptr, nullptr);
  }
  ~TLoadedReader() { Unload(); }
  // Clears the handle, so the destructor after an explicit Unload frees nothing a second time.
  void Unload() {
    if (FHandle) FreeLibrary(FHandle);
    FHandle = nullptr;
  }
  TGetAllQtyRecordsProc Get = nullptr;

private:
  HMODULE FHandle = nullptr;
};

// Releases, through the counting free, each code and then the array the library allocated, and
// empties A so it can receive another call.
void FreeRecords(TTarnQtyRecordDynArray& A) {
  for (size_t I = 0; I < A.Count; ++I) CountingFreeMem(A.Items[I].QtyCode);
  if (A.Items) CountingFreeMem(A.Items);
  A = {nullptr, 0};
}

TTarnReportQtyEntry Entry(int32_t Id, const char* Code, double Value, bool Bill, int32_t Host, bool IsHost) {
  TTarnReportQtyEntry E;
  E.Key = {Id, 0};
  E.ElementID = Id;
  E.QtyCode = Code;
  E.Value = Value;
  E.IsBillQty = Bill;
  E.HostElementID = Host;
  E.IsHostElement = IsHost;
  E.Filler = -5;
  return E;
}

// Entries go only into split files 0 and 5; the others are written empty. The first test expects
// file 0's entries back with ID -1 before 20, the reverse of their order here, then file 5's.
std::string WriteSample(const TTempDir& Dir, const TTarnStoreVersion& V) {
  std::array<std::vector<TTarnReportQtyEntry>, TarnSplitFileCount> Files;
  Files[0] = {Entry(20, "体积", 3.75, true, 7, false), Entry(-1, "", 0, false, 0, true)};
  Files[5] = {Entry(4, "MJ", -2.5, false, 20, true)};
  std::string Name = Dir / "ProjData.Qty";
  WriteTarnStore(Name, V, Files);
  return Name;
}

struct TVariant {
  const char* Path;
  const TTarnStoreVersion* Version;
  const char* OtherPath;
};
const TVariant Variants[] = {{TARNLINK71999_PATH, &TarnStoreVersion71999, TARNLINK52031_PATH},
                             {TARNLINK52031_PATH, &TarnStoreVersion52031, TARNLINK71999_PATH}};

}  // namespace

// Error starts as a non-null value so the test sees the library clear it on success. The library
// is unloaded before any record is checked; the 4 blocks are the array plus one per code, the
// empty code included.
TEST(TarnlinkIntf, ReturnsRecordsThatBelongToTheProgram) {
  for (const TVariant& V : Variants) {
    TTempDir Dir;
    std::string Store = WriteSample(Dir, *V.Version);
    TTarnQtyRecordDynArray A{nullptr, 0};
    char* Error = reinterpret_cast<char*>(1);
    int Allocs = GAllocs, Frees = GFrees;
    {
      TLoadedReader Lib(V.Path);
      ASSERT_EQ(Lib.Get(Store.c_str(), &A, &Error), tqrOk) << V.Path;
      EXPECT_EQ(Error, nullptr);
    }
    // The library is gone; the records are the program's.
    EXPECT_EQ(GAllocs - Allocs, 4);  // the array and three codes
    ASSERT_EQ(A.Count, 3u);
    const TTarnQtyRecord& R0 = A.Items[0];
    EXPECT_EQ(R0.ElementID, -1);
    EXPECT_STREQ(R0.QtyCode, "");
    EXPECT_EQ(R0.Value, 0.0);
    EXPECT_EQ(R0.IsBillQty, 0);
    EXPECT_EQ(R0.IsHostElement, 1);
    const TTarnQtyRecord& R1 = A.Items[1];
    EXPECT_EQ(R1.ElementID, 20);
    EXPECT_EQ(R1.HostElementID, 7);
    EXPECT_STREQ(R1.QtyCode, "体积");
    EXPECT_EQ(R1.Value, 3.75);
    EXPECT_EQ(R1.IsBillQty, 1);
    EXPECT_EQ(R1.IsHostElement, 0);
    const TTarnQtyRecord& R2 = A.Items[2];
    EXPECT_EQ(R2.ElementID, 4);
    EXPECT_EQ(R2.HostElementID, 20);
    EXPECT_STREQ(R2.QtyCode, "MJ");
    EXPECT_EQ(R2.Value, -2.5);
    FreeRecords(A);
    EXPECT_EQ(GFrees - Frees, 4);
  }
}

// The wrong-version reader must fail with text from the program's allocator, freed here with the
// counting free, and leave A empty so the right reader can fill the same array.
TEST(TarnlinkIntf, TheOtherVersionFailsWithItsTextAndTheNextLibraryReads) {
  for (const TVariant& V : Variants) {
    TTempDir Dir;
    std::string Store = WriteSample(Dir, *V.Version);
    TTarnQtyRecordDynArray A{nullptr, 0};
    char* Error = nullptr;
    {
      TLoadedReader Other(V.OtherPath);
      ASSERT_EQ(Other.Get(Store.c_str(), &A, &Error), tqrFailed);
    }
    ASSERT_NE(Error, nullptr);
    EXPECT_STREQ(Error, "全局数据大小错误");
    CountingFreeMem(Error);
    EXPECT_EQ(A.Items, nullptr);
    EXPECT_EQ(A.Count, 0u);
    TLoadedReader Right(V.Path);
    ASSERT_EQ(Right.Get(Store.c_str(), &A, &Error), tqrOk);
    EXPECT_EQ(A.Count, 3u);
    FreeRecords(A);
  }
}

// Nothing is an empty directory, so its store path names no file; both an empty store and no file
// yield tqrOk with no array. The null error pointer shows the argument may be left out.
TEST(TarnlinkIntf, EmptyStoresAndMissingFilesGiveNoRecords) {
  TTempDir Dir;
  WriteTarnStore(Dir / "ProjData.Qty", TarnStoreVersion71999, {});
  TTempDir Nothing;
  for (const std::string& Store : {Dir / "ProjData.Qty", Nothing / "ProjData.Qty"}) {
    TLoadedReader Lib(TARNLINK71999_PATH);
    TTarnQtyRecordDynArray A{nullptr, 0};
    ASSERT_EQ(Lib.Get(Store.c_str(), &A, nullptr), tqrOk);
    EXPECT_EQ(A.Items, nullptr);
    EXPECT_EQ(A.Count, 0u);
  }
}

// Filled points at a local record; the final checks show that a refused call neither frees nor
// replaces an array that was not empty.
TEST(TarnlinkIntf, FailuresComeBackAsTextNeverAsExceptions) {
  TTempDir Dir;
  std::string Store = WriteSample(Dir, TarnStoreVersion52031);
  // A broken root id in split file 0.
  std::string Bytes = ReadWholeFile(TarnSplitFileName(Store, 0));
  Bytes[20 + 80 + 7] = 0x12;
  WriteWholeFile(TarnSplitFileName(Store, 0), Bytes);
  TTarnQtyRecord Foreign{};
  TTarnQtyRecordDynArray Filled{&Foreign, 1};
  enum TArray { aEmpty, aNone, aFilled };
  struct {
    const char* Name;
    const char* File;
    TArray Array;
    const char* Error;
  } const Cases[] = {
      {"damaged store", Store.c_str(), aEmpty, "无效的页号"},
      {"no file name", nullptr, aEmpty, "缺少文件名"},
      {"no array", Store.c_str(), aNone, "缺少文件名或记录数组"},
      {"array not empty", Store.c_str(), aFilled, "记录数组必须为空"},
  };
  TLoadedReader Lib(TARNLINK52031_PATH);
  for (auto& C : Cases) {
    TTarnQtyRecordDynArray A{nullptr, 0};
    TTarnQtyRecordDynArray* Records = C.Array == aEmpty ? &A : C.Array == aFilled ? &Filled : nullptr;
    char* Error = nullptr;
    EXPECT_EQ(Lib.Get(C.File, Records, &Error), tqrFailed) << C.Name;
    ASSERT_NE(Error, nullptr) << C.Name;
    // A substring match, since the returned text may carry more around the expected phrase.
    EXPECT_NE(std::string(Error).find(C.Error), std::string::npos) << C.Name << ": " << Error;
    CountingFreeMem(Error);
    EXPECT_EQ(A.Items, nullptr);
  }
  EXPECT_EQ(Filled.Items, &Foreign);
  EXPECT_EQ(Filled.Count, 1u);
}

TEST(TarnlinkIntf, WithoutTheProgramsAllocatorNothingIsRead) {
  TTempDir Dir;
  std::string Store = WriteSample(Dir, TarnStoreVersion71999);
  TLoadedReader Lib(TARNLINK71999_PATH, false);
  TTarnQtyRecordDynArray A{nullptr, 0};
  char* Error = reinterpret_cast<char*>(1);
  // With null allocator routines the reader returns tqrNoMemoryManager, writes no records and
  // resets Error from its initial non-null value.
  EXPECT_EQ(Lib.Get(Store.c_str(), &A, &Error), tqrNoMemoryManager);
  EXPECT_EQ(Error, nullptr);
  EXPECT_EQ(A.Count, 0u);
}

TEST(TarnlinkIntf, AnAllocationThatFailsGivesEverythingBack) {
  TTempDir Dir;
  std::string Store = WriteSample(Dir, TarnStoreVersion71999);
  TLoadedReader Lib(TARNLINK71999_PATH);
  // Fail the array, then each code in turn; the error text still gets out
  // once the allocator recovers.
  for (int FailAfter : {0, 1, 2, 3}) {
    // FailAfter N lets N allocations through; since the counter then stays at 0, the request for
    // the error text fails too, so Error stays null. Equal allocation and free counts show every
    // block handed out was given back.
    int Allocs = GAllocs, Frees = GFrees;
    GFailAfter = FailAfter;
    TTarnQtyRecordDynArray A{nullptr, 0};
    char* Error = nullptr;
    EXPECT_EQ(Lib.Get(Store.c_str(), &A, &Error), tqrFailed) << FailAfter;
    EXPECT_EQ(A.Items, nullptr);
    EXPECT_EQ(Error, nullptr);  // there was no memory for it either
    EXPECT_EQ(GAllocs - Allocs, GFrees - Frees) << FailAfter;
    GFailAfter = -1;
  }
}
