// The exports of one reader library; the library's store version comes from
// the version unit it is built with.
#include "TarnlinkIntf.h"

#include <cstring>
#include <new>
#include <vector>

#include "TarnDornQtyManager.h"

// Defined once per library by its version folder.
extern const TTarnStoreVersion& TarnlinkStoreVersion();

// Default visibility lets the loading program resolve the export by name.
#define TARNLINK_EXPORT __attribute__((visibility("default")))

namespace {

// Both stay null until SetTarnMemoryManager gets a full pair.
TTarnGetMemProc GGetMem = nullptr;
TTarnFreeMemProc GFreeMem = nullptr;

char* CopyToProgram(const std::string& S) {
  auto* P = static_cast<char*>(GGetMem(S.size() + 1));
  // A failed allocation becomes bad_alloc, which GetAllQtyRecords reports as lack of memory.
  if (!P) throw std::bad_alloc();
  std::memcpy(P, S.data(), S.size());
  P[S.size()] = '\0';
  return P;
}

// Records built straight in the program's heap: one array of the final size,
// each code its own string. A failure half-way gives everything back.
class TProgramRecords {
public:
  ~TProgramRecords() {
    if (!FItems) return;
    // Only the codes of filled items were allocated; after HandOver FItems is null and nothing is
    // freed.
    for (size_t I = 0; I < FFilled; ++I) GFreeMem(FItems[I].QtyCode);
    GFreeMem(FItems);
  }
  void Prepare(size_t Count) {
    // With no records Items stays null, as the interface promises for Count 0.
    if (Count == 0) return;
    FItems = static_cast<TTarnQtyRecord*>(GGetMem(Count * sizeof(TTarnQtyRecord)));
    if (!FItems) throw std::bad_alloc();
    FCount = Count;
  }
  void Add(const TTarnEntReportQtyRecord& R) {
    LUMEN_ASSERT(FFilled < FCount, "More report records than counted");
    TTarnQtyRecord& Q = FItems[FFilled];
    // Zeroing first leaves Padding and any unset byte at zero.
    std::memset(static_cast<void*>(&Q), 0, sizeof Q);
    Q.ElementID = R.ElementID;
    Q.HostElementID = R.HostElementID;
    Q.Value = R.Value;
    Q.IsBillQty = R.IsBillQty ? 1 : 0;
    Q.IsHostElement = R.IsHostElement ? 1 : 0;
    // If this copy throws, FFilled is not raised, so the destructor frees only earlier codes.
    Q.QtyCode = CopyToProgram(R.QtyCode);
    ++FFilled;
  }
  void HandOver(TTarnQtyRecordDynArray* Records) {
    LUMEN_ASSERT(FFilled == FCount, "Fewer report records than counted");
    Records->Items = FItems;
    Records->Count = FCount;
    // Ownership passes to the program; the destructor then frees nothing.
    FItems = nullptr;
  }

private:
  TTarnQtyRecord* FItems = nullptr;
  size_t FCount = 0;
  size_t FFilled = 0;
};

void ReadRecords(const char* AFileName, TTarnQtyRecordDynArray* Records) {
  TProgramRecords Gathered;
  {
    // The manager, and with it every split file, is closed before the records are handed over.
    TTarnDornQtyManager Manager(TarnlinkStoreVersion());
    Manager.Open(AFileName);
    Manager.ReadAllReportQtyRecords([&](const TTarnEntReportQtyRecord& R) { Gathered.Add(R); },
                                    [&](size_t Count) { Gathered.Prepare(Count); });
  }
  // Records is only touched here, so on any earlier throw it stays empty and Gathered gives back
  // its memory.
  Gathered.HandOver(Records);
}

}  // namespace

extern "C" TARNLINK_EXPORT void SetTarnMemoryManager(TTarnGetMemProc GetMem, TTarnFreeMemProc FreeMem) {
  // Both or neither: a missing procedure clears both, and GetAllQtyRecords then returns
  // tqrNoMemoryManager.
  GGetMem = GetMem && FreeMem ? GetMem : nullptr;
  GFreeMem = GetMem && FreeMem ? FreeMem : nullptr;
}

extern "C" TARNLINK_EXPORT int GetAllQtyRecords(const char* AFileName, TTarnQtyRecordDynArray* Records,
                                                char** AErrorText) {
  // Cleared first so it is null on success.
  if (AErrorText) *AErrorText = nullptr;
  if (!GGetMem) return tqrNoMemoryManager;
  std::string Error;
  try {
    if (!AFileName || !Records) throw Exception("GetAllQtyRecords: 缺少文件名或记录数组");
    if (Records->Items || Records->Count) throw Exception("GetAllQtyRecords: 记录数组必须为空");
    ReadRecords(AFileName, Records);
    return tqrOk;
  } catch (const std::bad_alloc&) {
    Error = "内存不足";
  } catch (const std::exception& E) {
    Error = E.what();
  } catch (...) {
    Error = "未知错误";
  }
  // If even the error text cannot be allocated, the caller gets null text with tqrFailed.
  if (AErrorText) {
    try {
      *AErrorText = CopyToProgram(Error);
    } catch (...) {
      *AErrorText = nullptr;
    }
  }
  return tqrFailed;
}
