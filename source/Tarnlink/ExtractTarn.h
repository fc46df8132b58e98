// The first step of a quantity job: a quantity file ("*.Tarn9", "*.Tarn10")
// unpacked, its project model and its quantity store read, and the result
// written into a model made from the extraction template.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "DynLib.h"
#include "LumenHashUtils.h"
#include "PellClientFram.h"
#include "SysUtils.h"
#include "TarnlinkIntf.h"
#include "VelaIntf.h"

class EtarnExtractException : public Exception {
public:
  using Exception::Exception;
};

// The records one reader library returned, freed with the program's
// allocator that the library was handed.
class TTarnQtyRecords {
public:
  TTarnQtyRecords() = default;
  ~TTarnQtyRecords() { Clear(); }
  TTarnQtyRecords(const TTarnQtyRecords&) = delete;
  TTarnQtyRecords& operator=(const TTarnQtyRecords&) = delete;

  void Clear();
  size_t Count() const { return FData.Count; }
  const TTarnQtyRecord& operator[](size_t I) const { return FData.Items[I]; }
  TTarnQtyRecordDynArray* Data() { return &FData; }

private:
  TTarnQtyRecordDynArray FData{nullptr, 0};
};

// The allocator the reader libraries adopt.
void* TarnGetMem(size_t Size);
void TarnFreeMem(void* P);

// Loads the reader libraries for a quantity file of extension Ext (with or
// without its dot) below ProgramDir and reads StoreFile through the newest
// one that answers; the library that answered stays loaded in Library (the
// previous one, if any, is unloaded first). When every library fails, the
// exception carries each library's own error, the last one's included.
void LoadQtyRecords(const std::string& ProgramDir, const std::string& Ext, const std::string& StoreFile,
                    TTarnQtyRecords& Records, HMODULE& Library);

// The element types' relevant properties and quantities, as the indicator
// server declares them per type.
class TFilterQtyProp {
public:
  explicit TFilterQtyProp(const Ref<IVelaModel>& Model);
  // Asks the server once per type. A failed request, or a list naming a
  // code twice, raises EtarnExtractException.
  void LoadType(int ElementTypeID);
  bool KeepProp(const std::string& TarnElementID, const std::string& Description);
  bool KeepQty(const std::string& TarnElementID, const std::string& Description);

private:
  int ElementTypeOf(const std::string& TarnElementID);
  Ref<IVelaTable> FElements;
  Ref<IVelaIndexFile> FElementIndex;
  // Per element type, so that a type id and a code never run together.
  std::map<int, std::unique_ptr<TStrKeyHash>> FQtyKeys, FPropKeys;
  std::unordered_map<std::string, int> FTypeCache;
};

struct TElementPropSchema {
  Ref<IVelaFieldSchema> Schema;
  std::string PublicFlag;
  std::string VisibleFlag;
};

// Unpacks a quantity file into a working folder of its own below the
// program folder; the folder goes with the object.
class TTarnFileManager {
public:
  explicit TTarnFileManager(const std::string& FileName);
  ~TTarnFileManager();
  TTarnFileManager(const TTarnFileManager&) = delete;
  TTarnFileManager& operator=(const TTarnFileManager&) = delete;

  void Unpack();
  const std::string& GetWorkRoot() const { return FWorkRoot; }
  const std::string& GetWorkDir() const { return FWorkDir; }
  // The unpacked file of that name, found ignoring letter case; "" when absent.
  std::string FindFile(const std::string& Name) const;

private:
  std::string FFileName, FWorkRoot, FWorkDir;
};

class TTarnFileExtractor {
public:
  TTarnFileExtractor(const std::string& FileName, const std::string& StepName, IMainFrame* Sink);
  ~TTarnFileExtractor();
  TTarnFileExtractor(const TTarnFileExtractor&) = delete;
  TTarnFileExtractor& operator=(const TTarnFileExtractor&) = delete;

  // Model is nil after a failure, which passes on.
  static void Extract(const std::string& FileName, IMainFrame* Sink, Ref<IVelaModel>& Model,
                      const std::string& StepName);

  void Run();
  Ref<IVelaModel> GetModel() const { return FTarget; }

private:
  void Progress(int Percent);
  Ref<IVelaTable> Source(const std::string& Name, const char* Missing = nullptr);
  Ref<IVelaTable> Target(const std::string& Name);
  Ref<IVelaRecord> NewRow(const Ref<IVelaTable>& Table);
  bool IsDrawn(int ElementID);
  void ExtractProjInfo();
  void ExtractFloors();
  void ExtractElements();
  void ExtractAttached();
  void ExtractProps();
  void ExtractPropTable(const Ref<IVelaTable>& Table);
  bool FlagHolds(const Ref<IVelaRecord>& Record, const std::string& Expr);
  std::string LookupValue(const TElementPropSchema& P, const Ref<IVelaRecord>& R, const std::string& Value);
  void AddProp(const std::string& TarnElementID, const std::string& Code, const std::string& Description,
               const std::string& Value);
  void ExtractRoomProps();
  void LoadQtyDict();
  void ExtractQuantities();
  // A store record as the extraction keeps it once the reader's copy is
  // gone: the code as its number in FQtyCodes.
  struct TQty {
    int32_t ElementID, HostElementID;
    double Value;
    uint32_t Code;
    bool IsBillQty, IsHostElement;
  };
  void WriteQty(const TQty& Q);
  // Written (target, code) pairs as numbers: targets by their id text,
  // codes by their upper-case form. Open addressing in one block: a set of
  // a million pairs as nodes cost about 40 MB.
  class TDoneSet {
  public:
    void Reserve(size_t Count);
    bool Contains(uint64_t Key) const;
    void Insert(uint64_t Key);

  private:
    size_t Slot(uint64_t Key) const;
    std::vector<uint64_t> FSlots;  // Key + 1; 0 is free
    size_t FCount = 0;
  };

  std::string FFileName, FStepName;
  IMainFrame* FSink;
  std::unique_ptr<TTarnFileManager> FManager;
  Ref<IVelaEngine> FEngine;
  Ref<IVelaModel> FSource, FTarget;
  std::unique_ptr<TFilterQtyProp> FFilter;
  Ref<IVelaIndexFile> FDrawIndex;
  Ref<IVelaTable> FElementTable, FQtyDict, FQtyOut;
  TIntKeyStrHash FFloorMap{257, false};
  TIntKeyStrHash FElementMap{257, false};
  TStrKeyStrHash FAttachedMap{257, false};
  // Insertion order of FAttachedMap, for the room properties.
  std::vector<std::pair<std::pair<int, int>, std::string>> FAttachedList;
  std::map<int, std::vector<std::string>> FAttachedByElement;
  TStrKeyHash FQtyDictMap{257, false};
  // The store's codes as they are, and for each the number of its upper-case
  // form.
  std::vector<std::string> FQtyCodes;
  std::vector<uint32_t> FQtyUpperNos;
  std::unordered_map<std::string_view, uint32_t> FQtyTargetNos;
  TDoneSet FQtyDone;
  HMODULE FLibrary = nullptr;
  int FRoomType = -1;
  int FFloorOrd = 0, FElementOrd = 0, FPropOrd = 0, FQtyOrd = 0;
  std::string FFileID;
};

// FileName is taken as it is. When the sink reports a cancel after the
// extraction, Model is nil; otherwise FileID is the new file's id.
void ExtractTarnFile(const std::string& FileName, const std::string& StepName, IMainFrame* Sink,
                     Ref<IVelaModel>& Model, std::string& FileID);
