// The interface of the quantity-store reader libraries, shared by the
// libraries and the program that loads them. Plain C: the program resolves
// the exports by name after loading a library at run time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One reported quantity, 32 bytes on both sides of the boundary.
typedef struct TTarnQtyRecord {
  int32_t ElementID;
  int32_t HostElementID;
  // Zero-terminated UTF-8, allocated with the program's GetMem.
  char* QtyCode;
  double Value;
  uint8_t IsBillQty;
  uint8_t IsHostElement;
  uint8_t Padding[6];
} TTarnQtyRecord;

// Items is allocated with the program's GetMem (nil when Count is 0); the
// program owns it and each QtyCode and frees them with its FreeMem, also
// after the library is unloaded.
typedef struct TTarnQtyRecordDynArray {
  TTarnQtyRecord* Items;
  size_t Count;
} TTarnQtyRecordDynArray;

typedef void* (*TTarnGetMemProc)(size_t Size);
typedef void (*TTarnFreeMemProc)(void* P);

enum {
  tqrOk = 0,
  // AErrorText holds the failure's text (GetMem'd; the program frees it).
  tqrFailed = 1,
  // No memory manager was set: there is nowhere to put even the error text.
  tqrNoMemoryManager = 2,
};

// Hands the library the program's allocator; called once after loading, before
// any GetAllQtyRecords.
typedef void (*TSetTarnMemoryManagerProc)(TTarnGetMemProc GetMem, TTarnFreeMemProc FreeMem);
// Reads every report quantity of the store AFileName (UTF-8 path of
// "ProjData.Qty"). Records must come in empty; on failure it stays empty and
// *AErrorText (when AErrorText is given) carries the text. No exception
// leaves the call.
typedef int (*TGetAllQtyRecordsProc)(const char* AFileName, TTarnQtyRecordDynArray* Records, char** AErrorText);

#define TARN_SET_MEMORY_MANAGER_NAME "SetTarnMemoryManager"
#define TARN_GET_ALL_QTY_RECORDS_NAME "GetAllQtyRecords"

#ifdef __cplusplus
}

static_assert(sizeof(TTarnQtyRecord) == 32, "TTarnQtyRecord crosses the library boundary as 32 bytes");
static_assert(offsetof(TTarnQtyRecord, Value) == 16 && offsetof(TTarnQtyRecord, IsBillQty) == 24 &&
                  offsetof(TTarnQtyRecord, IsHostElement) == 25,
              "TTarnQtyRecord layout");
#endif
