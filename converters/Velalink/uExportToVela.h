// The converter of the outside budget software's projects into model files:
// one TExportToVela per call of the export, which drives the single-project
// road (archive, tables, model) and cleans up after itself.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "CobaltArchive.h"
#include "DestinationPlace.h"
#include "PathUtils.h"
#include "SourceFile.h"
#include "SystemError.h"
#include "VelaConverter.h"
#include "VelaIntf.h"
#include "uCostTables.h"
#include "udmlData.h"

// Beside the library.
inline constexpr const char* STemplateFolder = "Template/";
inline constexpr const char* SSingleTemplate = "接口数据.vela";
inline constexpr const char* STreeTemplate = "接口数据_标段结构.vela";
// Inside the project archives.
inline constexpr const char* SProjectTree = "ProjectTree.dat";
inline constexpr const char* SCostTable = "CostTable.ctf";
inline constexpr const char* SDataInfo = "DataInfo.bin";
// The -4 box.
inline constexpr const char* SDamagedData = "文件中有部分数据已损坏！请先用Cobalt软件优化下。";
inline constexpr const char* SDamagedCaption = "提示信息";
// The -11 box: the project is sound, the machine could not hold it.
inline constexpr const char* SOutOfMemory = "内存不足，转换未能完成。请关闭其他程序后再试一次。";
// The -12 box, naming the file that could not be written.
inline constexpr const char* SCannotWriteDest =
    "无法写入文件 %s，转换未能完成。请检查目标文件夹是否可写、磁盘空间是否足够。";

// The box of a destination that is the source itself (-12 from the
// converter, -5 from the re-pricing): the destination and the source.
inline constexpr const char* SDestinationIsSource =
    "目标文件 %s 就是源文件 %s（同一个文件的另一种写法或指向它的链接），转换会用结果覆盖源文件，因此未作转换，源文件未作任何改动。请另选目标文件。";

// The -13 box: the project file, the entry inside it, its size and the
// most its reader accepts.
inline constexpr const char* SEntryTooLarge =
    "文件 %s 中的 %s 解压后有 %lld 字节，超过了可以读取的上限 %lld 字节，无法转换。请确认该文件完好后再试。";
inline constexpr const char* STreeTooLarge =
    "文件 %s 中的项目树 %s 有超过 %lld 个节点，实际工程的项目树远没有这么多节点，因此没有读取，无法转换。"
    "请确认该文件完好后再试。";

// Results beside the documented ones: the conversion ran out of memory
// (-11), a destination file or folder, or the conversion's own copy of the
// project in the temp folder, could not be written (-12), or an entry of
// the project is larger than its reader accepts (-13).
inline constexpr int32_t ResultOutOfMemory = -11;
inline constexpr int32_t ResultCannotWriteDest = -12;
inline constexpr int32_t ResultEntryTooLarge = -13;

// The -12 box of a disk with no room for what the conversion writes: the
// project file (without its folder) and which folder is full, and why.
inline constexpr const char* SNoRoom = "文件 %s 未能转换：%s。请腾出磁盘空间后再试。";
inline constexpr const char* SNoWorkFolder = "文件 %s 未能转换：%s。";

// The -12 box of a destination refused for a reason of its place, told in
// the user's words with what to do: the destination and the reason.
inline constexpr const char* SCannotWriteDestBecause = "无法写入文件 %s，转换未能完成：%s。";

// A destination file (or its folder) could not be made or written. Told:
// the reason is the user's words (a refusal of the destination's place),
// which the box gives; else the box gives the general advice.
class EDestinationWrite : public Exception {
public:
  EDestinationWrite(const std::string& FileName, const std::string& Reason, bool Told = false)
      : Exception(Told ? Format(SCannotWriteDestBecause, FileName.c_str(), Reason.c_str())
                       : Format(SCannotWriteDest, FileName.c_str())),
        FFileName(FileName), FReason(Reason) {}
  const std::string& FileName() const { return FFileName; }
  const std::string& Reason() const { return FReason; }

private:
  std::string FFileName, FReason;
};

// The destination names the source file: writing the model there would
// take the project's place.
class EDestinationIsSource : public Exception {
public:
  EDestinationIsSource(const std::string& Dest, const std::string& Source)
      : Exception(Format(SDestinationIsSource, Dest.c_str(), Source.c_str())) {}
};

// The missing folders of a destination, made (EDestinationWrite naming
// ADestFile when one cannot be) and removed again, when still empty, unless
// kept.
class TDestinationFolders {
public:
  explicit TDestinationFolders(const std::string& ADestFile);
  ~TDestinationFolders();
  TDestinationFolders(const TDestinationFolders&) = delete;
  TDestinationFolders& operator=(const TDestinationFolders&) = delete;
  void Keep() { FMade.clear(); }

private:
  std::vector<std::string> FMade;
};

// Runs Write, turning any failure of it other than running out of memory
// into EDestinationWrite naming FileName; a disk with no room is told with
// the folder that is full.
template <class F>
void WriteDestination(const std::string& FileName, F&& Write) {
  try {
    Write();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const EDestinationWrite&) {
    throw;
  } catch (const ENoRoom& E) {
    throw EDestinationWrite(FileName, E.Message(), true);
  } catch (const EStreamError& E) {
    if (IsNoRoom(E.ErrorCode()))
      throw EDestinationWrite(FileName, NoRoomReason(E.ErrorCode(), ExtractFilePath(FileName)), true);
    throw EDestinationWrite(FileName, E.what());
  } catch (const std::filesystem::filesystem_error& E) {
    if (IsNoRoom(E.code().value()))
      throw EDestinationWrite(FileName, NoRoomReason(E.code().value(), ExtractFilePath(FileName)), true);
    throw EDestinationWrite(FileName, E.what());
  } catch (const std::exception& E) {
    throw EDestinationWrite(FileName, E.what());
  }
}

// Refuses (ECobaltEntryTooLarge) a single project of which a file that the
// conversion reads would inflate past its bound (EntryBounds.h), before any
// of them is read.
void CheckProjectEntries(const TProjectFiles& Files);

// A project file read as the conversion reads it, short of making a model:
// raises what the conversion would refuse (ECobaltArchive and its kinds,
// EProjectTree). For a file about to replace a project that converts.
//   Single project: the archive, the names of its files, the bounds of
//   those the conversion reads, two entries of one file, and its summary
//   ("GljTotal.DB") read whole.
// Shown: the name the failures give the file (the user's, where FileName
// is a temporary file about to replace it); empty for FileName.
void CheckCBXReadable(const std::string& FileName, const std::string& Shown = std::string());
//   Multi-project archive: the archive, its names, two entries of one file,
//   the tree (within its bound, read into WorkDir and loaded) and each unit
//   project the tree names (a plain file name of the archive, within its
//   bound); the units named in ReadWhole are taken out into WorkDir and
//   checked as single projects.
void CheckCBYReadable(const std::string& FileName, const std::string& WorkDir,
                      const std::set<std::string>& ReadWhole, const std::string& Shown = std::string());

// The -13 box's text for an entry that is too large.
std::string EntryTooLargeMessage(const ECobaltEntryTooLarge& E);

// The boxes of the answers that come without an exception: the source file
// (-1 with its folder, the others without).
inline constexpr const char* SSourceMissing = "找不到要转换的文件 %s，无法转换。请确认该文件存在后再试。";
inline constexpr const char* SWrongExtension = "文件 %s 的扩展名既不是 .cbx 也不是 .cby，无法转换。";
inline constexpr const char* SCannotOpen =
    "文件 %s 无法打开，或其中没有可以转换的工程文件，无法转换。请确认该文件完好后再试。";
inline constexpr const char* STemplateMissing =
    "转换程序所在文件夹的 Template 文件夹中缺少模板文件，无法转换文件 %s。请重新安装本程序。";
inline constexpr const char* SOtherStandard = "文件 %s 中的工程不是按2000标准编制的，无法转换。";
inline constexpr const char* SOtherFailure = "文件 %s 未能转换（结果为 %d）。";

// The box of a failure answered without an exception, for ASourceFile.
std::string FailureBox(int32_t Result, const std::string& ASourceFile);

// The export's frame around a conversion: its result, or the result and
// message box of what it raised (-11 out of memory, -12 a destination that
// cannot be written or is the source, or a disk with no room for what the
// conversion writes, -3 a source whose lease's holder never let go, -13 an
// entry too large to read, -4 anything else). Every failure comes with one box, those answered by the
// conversion with that of FailureBox for ASourceFile. No exception leaves it.
int32_t GuardedExport(const std::function<int32_t()>& Convert, const char* ASourceFile = nullptr);

// Material codes and their ResIDs, asked for every resource detail of a
// project (a hundred thousand and more): the codes lie side by side, and a
// look-up is one slot (its hash kept beside it) and one key, where a node
// table walked a chain of scattered nodes. The first code put in keeps its
// id, as emplace does.
class TCodeIDMap {
public:
  void Clear() {
    FKeys.clear();
    FValues.clear();
    FSlots.clear();
    FHashes.clear();
  }
  const int* Find(std::string_view Code) const {
    if (FSlots.empty()) return nullptr;
    const size_t H = std::hash<std::string_view>()(Code), Mask = FSlots.size() - 1;
    for (size_t I = H & Mask;; I = (I + 1) & Mask) {
      const uint32_t S = FSlots[I];
      if (S == 0) return nullptr;
      if (FHashes[I] == uint32_t(H) && FKeys[S - 1] == Code) return &FValues[S - 1];
    }
  }
  void Add(std::string_view Code, int ID) {
    if (Find(Code)) return;
    if ((FKeys.size() + 1) * 2 > FSlots.size()) Grow();
    FKeys.emplace_back(Code);
    FValues.push_back(ID);
    Place(std::hash<std::string_view>()(Code), uint32_t(FKeys.size()));
  }

private:
  void Place(size_t H, uint32_t Slot) {
    const size_t Mask = FSlots.size() - 1;
    size_t I = H & Mask;
    while (FSlots[I] != 0) I = (I + 1) & Mask;
    FSlots[I] = Slot;
    FHashes[I] = uint32_t(H);
  }
  void Grow() {
    FSlots.assign(FSlots.empty() ? 1024 : FSlots.size() * 2, 0);
    FHashes.assign(FSlots.size(), 0);
    for (size_t K = 0; K < FKeys.size(); ++K) Place(std::hash<std::string_view>()(FKeys[K]), uint32_t(K + 1));
  }
  std::vector<std::string> FKeys;
  std::vector<int> FValues;
  std::vector<uint32_t> FSlots;  // 1 + the key's index, 0 for an empty slot
  std::vector<uint32_t> FHashes;
};

// The export that the re-pricing converts with: ExportToVela's, and what
// the re-pricing waited already for its turn on the project, in
// milliseconds, so that the call waits no longer than one bound in all.
using TExportAfterWaitFunc = int32_t (*)(const char* ASourceFile, const char* ADestFile, TExportProgressCode Code,
                                         void* Self, int64_t WaitSpentMilliseconds);

class TExportToVela {
public:
  // ALibraryPath: the folder holding the template, the settings file and
  // the material library (the library's own folder).
  explicit TExportToVela(const std::string& ALibraryPath);
  ~TExportToVela();
  TExportToVela(const TExportToVela&) = delete;
  TExportToVela& operator=(const TExportToVela&) = delete;

  // The driver: 1, -1, -2, -3, -4, -5 or -10 (see the export). Raises what
  // it does not map; the export turns that into -4. WaitSpent: what the
  // caller's call waited already for a turn of its own (a re-pricing's on
  // its project), gone from the bound of the wait for the destination.
  int ExportToVela(const std::string& ASourceFile, const std::string& ADestFile, TProcessEvent ProcessFunc,
                   std::chrono::milliseconds WaitSpent = std::chrono::milliseconds(0));
  // The single road. AModel nil: the destination is made from the template
  // and written only when the conversion succeeds.
  int ExportCBXToVela(const std::string& ASourceFile, const std::string& ADestFile, const Ref<IVelaModel>& AModel);
  // The multi-project road: 2, -5 without a template, -3 for an archive
  // that cannot be read, holds no "ProjectTree.dat" or names a unit archive
  // outside its folder, or a unit's negative result. The tree model and the
  // unit models beside it are written to temporary files and renamed only
  // when every unit succeeded.
  int ExportCBYToVela(const std::string& ASourceFile, const std::string& ADestFile);
  // The tree database's Option record.
  void ExportFileInfo(const Ref<IVelaDatabase>& ADB);
  // Appends one BidNode record (nothing when the table is missing); the
  // root (ANodeType 0) gets no PID.
  void ExportProjectData(const Ref<IVelaDatabase>& ADB, const std::string& AName, double ABuildArea,
                         double ASavedCost, int32_t ANodeType, int32_t APID, int32_t AID,
                         const std::string& AFileName, const std::string& ACaption);
  // This call's work-folder prefix inside its private folder ("FileTemp" or
  // "PrjTemp", four digits of the tick count, "_"); the caller appends a name.
  std::string GetWorkDir(bool IsPrj);
  // Removes this call's private folder with everything in it, and nothing else.
  void DeleteWorkDir();
  void ShowProcess(int APosition, const std::string& AMess);
  // Fills ADB (the template's business database) from the project in
  // ADBPath: 1, or -4 when the tables or the cost files cannot be read or a
  // step fails.
  int ExportData(const std::string& ADBPath, const Ref<IVelaDatabase>& ADB);
  // The same from the project's files on disk or in memory.
  int ExportData(TProjectFiles& Files, const Ref<IVelaDatabase>& ADB);

  // The export steps, in the order ExportData runs them; false when a table
  // they need is missing or their data cannot be taken.
  bool ExportGCGK(const Ref<IVelaDatabase>& ADB);
  bool ExportDWOption(const Ref<IVelaDatabase>& ADB);
  bool ExportGljTotal(const Ref<IVelaDatabase>& ADB);
  bool ExportYss(const Ref<IVelaDatabase>& ADB);
  bool ExportCSXM(const Ref<IVelaDatabase>& ADB);
  bool ExportSQSH(const Ref<IVelaDatabase>& ADB);
  bool ExportCost(const Ref<IVelaDatabase>& ADB);
  bool RefreshJpAmount(const Ref<IVelaDatabase>& ADB);

  // The Resource id of a material code, adding the material from the
  // summary or the library when it is not there yet; -1 when unknown.
  int GetResID(const std::string& ACode, const Ref<IVelaTable>& AResource, const Ref<IVelaTable>& AMixDetail);
  // The NormItemTitleID of a section InnCode, 0 when none.
  int GetMapFBID(int64_t AInnCode) const;
  // The Resource record of a coefficient fee (labour, material, machine),
  // made when missing.
  Ref<IVelaRecord> GetXsGlj(int ACostTypeID, const std::string& ACode, const Ref<IVelaTable>& AResource);


  std::unique_ptr<TdmlData> dmlData;
  // Created and freed inside one ExportData run.
  std::unique_ptr<TCostTableList> CostTableList;
  std::unique_ptr<TCostValueList> CostValueList;
  // material code = ResID
  TCodeIDMap ResIDMapList;
  std::map<int64_t, int> FBIDMapList;  // section InnCode = NormItemTitleID
  int32_t FStdType = 0;
  uint32_t FPrjType = 0;
  double FBuildArea = 0;
  std::string FVersion;
  bool FIsMultiPrj = false;
  TProcessEvent FProcessFunc;

private:
  struct TFxRow {
    std::string FxCode;
    double SL = 0;
  };
  // The composition rows of a mix in the library (Fx.DB, or GLJFX.DB for a
  // "/93" code, by the part before it).
  std::vector<TFxRow> LibraryComposition(const std::string& AOrigCode, bool A93);
  void FillJpFx(const std::vector<TFxRow>& ARows, const Ref<IVelaTable>& AResource, int AMixResID, int ALastDetailID,
                const Ref<IVelaTable>& AMixDetail);
  // Steps 1 to 3 of a summary material into ARec (GljTotal's current row).
  void FillGljResource(const Ref<IVelaRecord>& ARec, int AResID, bool AFromGetResID, const Ref<IVelaTable>& AMixDetail,
                       bool& AHasDetail);
  std::vector<double> CostRowValues(const TCostList& AList) const;
  void AddCoefficientDetails(double AQuantity, double ARgf, double AClf, double AJxf, int ANormItemID,
                             const Ref<IVelaTable>& AResource, const Ref<IVelaTable>& ADetail, int& ADetailID);

  // Raises EDestinationIsSource when FileName is now the source of the
  // call: a destination's folder can change while the call runs.
  void CheckNotSource(const std::string& FileName) const;

  std::string FLibraryPath;
  std::string FTempDir;  // this call's private folder, "" until made
  // The driver's source, as the file it was when the call began.
  std::string FSourceFile;
  dev_t FSourceDev = 0;
  ino_t FSourceIno = 0;
  // The beginnings of the private folder's name and the mark of the
  // temporary files beside the destination: the destination's tag.
  std::string FTempPrefix = "Velalink.";
  std::string FTempMark;
};
