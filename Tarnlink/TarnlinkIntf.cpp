// The exports of one reader library; the library's store version comes from
// the version unit it is built with.
#include "TarnlinkIntf.h"

#include <cstring>
#include <new>
#include <vector>

#include "TarnDornQtyManager.h"

// Defined once per library by its version folder.
extern const TTarnStoreVersion& TarnlinkStoreVersion();

#define TARNLINK_EXPORT __attribute__((visibility("default")))

namespace {

TTarnGetMemProc GGetMem = nullptr;
TTarnFreeMemProc GFreeMem = nullptr;

char* CopyToProgram(const std::string& S) {
  auto* P = static_cast<char*>(GGetMem(S.size() + 1));
  if (!P) throw std::bad_alloc();
  std::memcpy(P, S.data(), S.size());
  P[S.size()] = '\0';
  return P;
}

void FreeRecords(TTarnQtyRecord* Items, size_t Count) {
  if (!Items) return;
  for (size_t I = 0; I < Count; ++I)
    if (Items[I].QtyCode) GFreeMem(Items[I].QtyCode);
  GFreeMem(Items);
}

void ReadRecords(const char* AFileName, TTarnQtyRecordDynArray* Records) {
  std::vector<TTarnEntReportQtyRecord> Read;
  {
    TTarnDornQtyManager Manager(TarnlinkStoreVersion());
    Manager.Open(AFileName);
    Manager.ReadAllReportQtyRecords(Read);
  }
  if (Read.empty()) return;
  auto* Items = static_cast<TTarnQtyRecord*>(GGetMem(Read.size() * sizeof(TTarnQtyRecord)));
  if (!Items) throw std::bad_alloc();
  std::memset(static_cast<void*>(Items), 0, Read.size() * sizeof(TTarnQtyRecord));
  try {
    for (size_t I = 0; I < Read.size(); ++I) {
      const TTarnEntReportQtyRecord& R = Read[I];
      TTarnQtyRecord& Q = Items[I];
      Q.ElementID = R.ElementID;
      Q.HostElementID = R.HostElementID;
      Q.QtyCode = CopyToProgram(R.QtyCode);
      Q.Value = R.Value;
      Q.IsBillQty = R.IsBillQty ? 1 : 0;
      Q.IsHostElement = R.IsHostElement ? 1 : 0;
    }
  } catch (...) {
    FreeRecords(Items, Read.size());
    throw;
  }
  Records->Items = Items;
  Records->Count = Read.size();
}

}  // namespace

extern "C" TARNLINK_EXPORT void SetTarnMemoryManager(TTarnGetMemProc GetMem, TTarnFreeMemProc FreeMem) {
  GGetMem = GetMem && FreeMem ? GetMem : nullptr;
  GFreeMem = GetMem && FreeMem ? FreeMem : nullptr;
}

extern "C" TARNLINK_EXPORT int GetAllQtyRecords(const char* AFileName, TTarnQtyRecordDynArray* Records,
                                                char** AErrorText) {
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
  if (AErrorText) {
    try {
      *AErrorText = CopyToProgram(Error);
    } catch (...) {
      *AErrorText = nullptr;
    }
  }
  return tqrFailed;
}
