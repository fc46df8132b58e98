// The converter of the outside budget software's projects into model files:
// one TExportToVela per call of the export, which drives the single-project
// road (archive, tables, model) and cleans up after itself.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "VelaConverter.h"
#include "VelaIntf.h"
#include "udmlData.h"

// The caller's progress callback: code and object word.
struct TProcessEvent {
  TExportProgressCode Code = nullptr;
  void* Data = nullptr;
};

// Beside the library.
inline constexpr const char* STemplateFolder = "Template/";
inline constexpr const char* SSingleTemplate = "接口数据.vela";
inline constexpr const char* STreeTemplate = "接口数据_标段结构.vela";
// Inside the project archives.
inline constexpr const char* SProjectTree = "ProjectTree.dat";
inline constexpr const char* SCostTable = "CostTable.ctf";
inline constexpr const char* SDataInfo = "DataInfo.bin";
inline constexpr const char* SUnitFileExt = ".vela";
// The -4 box.
inline constexpr const char* SDamagedData = "文件中有部分数据已损坏！请先用Cobalt软件优化下。";
inline constexpr const char* SDamagedCaption = "提示信息";

class TExportToVela {
public:
  // ALibraryPath: the folder holding the template, the settings file and
  // the material library (the library's own folder).
  explicit TExportToVela(const std::string& ALibraryPath);
  ~TExportToVela();
  TExportToVela(const TExportToVela&) = delete;
  TExportToVela& operator=(const TExportToVela&) = delete;

  // The driver: 1, -1, -2, -3, -4, -5 or -10 (see the export). Raises what
  // it does not map; the export turns that into -4.
  int ExportToVela(const std::string& ASourceFile, const std::string& ADestFile, TProcessEvent ProcessFunc);
  // The single road. AModel nil: the destination is made from the template
  // and written only when the conversion succeeds.
  int ExportCBXToVela(const std::string& ASourceFile, const std::string& ADestFile, const Ref<IVelaModel>& AModel);
  // The multi-project road, not built yet: -4 with "not implemented".
  int ExportCBYToVela(const std::string& ASourceFile, const std::string& ADestFile);
  // This call's work-folder prefix inside its private folder ("FileTemp" or
  // "PrjTemp", four digits of the tick count, "_"); the caller appends a name.
  std::string GetWorkDir(bool IsPrj);
  // Removes this call's private folder with everything in it, and nothing else.
  void DeleteWorkDir();
  void ShowProcess(int APosition, const std::string& AMess);
  // Connects the project's tables in ADBPath: 1, or -4 when they cannot be
  // connected. The model steps come with the table export.
  int ExportData(const std::string& ADBPath, const Ref<IVelaDatabase>& ADB);

  // True when the last -4 was the multi-project road's "not implemented",
  // which gets no box: the data are not damaged.
  bool GetNotImplemented() const { return FNotImplemented; }

  std::unique_ptr<TdmlData> dmlData;
  std::map<std::string, int> ResIDMapList;
  std::map<std::string, int> FBIDMapList;
  int32_t FStdType = 0;
  uint32_t FPrjType = 0;
  double FBuildArea = 0;
  std::string FVersion;
  bool FIsMultiPrj = false;
  TProcessEvent FProcessFunc;

private:
  std::string FLibraryPath;
  std::string FTempDir;  // this call's private folder, "" until made
  bool FNotImplemented = false;
};
