// The tables of one extracted single project of the outside budget software
// and of its material library, read through our Paradox layer. The export
// steps walk them row by row; the orders and master links below are the
// ones those steps rely on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ParadoxTable.h"

// Beside the library: the settings file and the material library folder.
inline constexpr const char* SVelalinkIniName = "Velalink.ini";
inline constexpr const char* SSysDBFolder = "Database/";
// The equipment fee (设备费) of a Yss row. The outside software's table
// definition is not at hand; its fee fields are named by three pinyin
// initials (Rgf, Clf, Jxf, Zcf), and 设备费 follows them.
inline constexpr const char* SYssEquipmentFee = "Sbf";

class TdmlData {
public:
  // ALibraryPath: the folder of the library, holding the settings file and
  // the material library's "Database/" folder.
  explicit TdmlData(std::string ALibraryPath);
  ~TdmlData();
  TdmlData(const TdmlData&) = delete;
  TdmlData& operator=(const TdmlData&) = delete;

  // Opens the project's tables in ADBPath (file names in any letter case),
  // then the material library. Every failure closes the project tables and
  // answers false; GetLastError then says why.
  bool ConnectDB(const std::string& ADBPath);
  // Opens the material library beside the library, once per module; when it
  // cannot be opened, copies it from the installation named by the settings'
  // [Cobalt2000] Path and tries again.
  void ConnectSysDB();
  // Opens "System" and "System93" of ADBPath; true when both hold materials.
  // A failing database leaves its flag false and nothing else.
  bool TryConnectSysDB(const std::string& ADBPath);
  void DisConnectDB();
  // Sorts Yss again by OrderNo; false when that fails.
  bool RegenYssIndx();

  bool GetSysDBConnected() const { return FSysDBConnected; }
  bool GetHaveSysDB() const { return FHaveSysDB; }
  bool GetHaveSys93DB() const { return FHaveSys93DB; }
  // The Id of the first ExtData row of Kind 3, 0 when there is none.
  int32_t GetCostStyle() const { return FCostStyle; }
  const std::string& GetLastError() const { return FLastError; }

  // The calculated field of the library tables: the readable name of the
  // current material ("" when its stored Name is empty).
  static std::string ActName(const TParadoxTable& Glj);

  // Project tables.
  std::unique_ptr<TParadoxTable> tblYss, tblGlFx, tblDetailFx, tblGljTotal, tblExtData, tblGeneral, tblKbf, tblUserZcXs,
      tblAzUserXs, tblPreTax, tblAftTax;
  // The material library: "System" and "System93".
  std::unique_ptr<TParadoxTable> tblGlj, tblJpFx, tblGlj93, tblJpFx93;

private:
  void OpenTable(TParadoxTable& Table, const std::string& Folder, const std::string& FileName);
  void CloseLibrary();
  void CopyLibraryFrom(const std::string& Installation);

  std::string FLibraryPath;
  std::vector<std::string> FPasswords;
  std::string FInstallationPath;
  bool FSysDBConnected = false;
  bool FHaveSysDB = false;
  bool FHaveSys93DB = false;
  int32_t FCostStyle = 0;
  std::string FLastError;
};
