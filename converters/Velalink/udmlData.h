// The tables of one extracted single project of the outside budget software
// and of its material library, read through our Paradox layer. The export
// steps walk them row by row; the orders and master links below are the
// ones those steps rely on.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "CobaltArchive.h"
#include "ParadoxTable.h"

// Beside the library: the settings file and the material library folder.
inline constexpr const char* SVelalinkIniName = "Velalink.ini";
inline constexpr const char* SSysDBFolder = "Database/";
// The equipment fee (设备费) of a Yss row. The outside software's table
// definition is not at hand; its fee fields are named by three pinyin
// initials (Rgf, Clf, Jxf, Zcf), and 设备费 follows them.
inline constexpr const char* SYssEquipmentFee = "Sbf";
// The project's tables, in the order they are opened; all but the last two
// must be there.
inline constexpr const char* SProjectTables[] = {"Yss.DB",     "GlFx.DB", "DetailFX.DB", "GljTotal.DB",
                                                 "ExtData.db", "General.db", "Kbf.DB",  "PreTax.DB",
                                                 "AftTax.DB",  "UserZcXs.DB", "AzUserXs.DB"};
inline constexpr size_t SRequiredProjectTables = 9;

// The files of one extracted project, by name: a folder on disk, or the
// files of the project's archive held in memory, so that the tables are
// read from the archive's bytes without a round trip through the disk.
class TProjectFiles {
public:
  explicit TProjectFiles(std::string Folder);
  // Name and content of each file, in the archive's order; the name may hold
  // folders ("/"). A later file of one name replaces an earlier one, as when
  // the files are written to a folder in that order.
  explicit TProjectFiles(std::vector<std::pair<std::string, std::string>> Files);
  // The files of an open archive (not owned, kept open as long as this),
  // each inflated only when it is read and refused (ECobaltEntryTooLarge)
  // when larger than its reader accepts; a damaged one raises
  // ECobaltArchive. Names as above.
  explicit TProjectFiles(const TCobaltArchive& Archive);
  TProjectFiles(const TProjectFiles&) = delete;
  TProjectFiles& operator=(const TProjectFiles&) = delete;

  bool InFolder() const { return FInFolder; }
  const std::string& GetFolder() const { return FFolder; }
  // The file called Name, in any letter case, at the top of the project:
  // a path in the folder, or the name of a file in memory; "" when there is
  // none. Of spellings that differ in letter case only, the exact one, else
  // the first in name order, as on disk.
  std::string Find(const std::string& Name) const;
  // The content of a file Find answered. A file in memory is handed over
  // and not kept (Take) or copied (Read); raises EFOpenError when there is
  // no such file or it cannot be read.
  std::string Read(const std::string& Found) const;
  std::string Take(const std::string& Found);
  // Raises ECobaltEntryTooLarge when a file Find answered is an archive
  // entry that would inflate past its bound (EntryBounds.h); nothing is
  // inflated. Files in a folder pass.
  void CheckInflateLimit(const std::string& Found) const;

private:
  bool FInFolder;
  std::string FFolder;
  struct TFile {
    std::string Name;  // at the top of the project
    std::string Content;
  };
  // Files in memory, one per name; by name, and by name in capitals the
  // first of its spellings in name order. A project of many files is looked
  // up once per table: a look-up is a probe, not a walk over every file.
  std::vector<TFile> FFiles;
  std::unordered_map<std::string, size_t> FByName, FByCapitals;
  // Files of an archive are found through the archive's own index.
  const TCobaltArchive* FArchive = nullptr;
  // A file's name at the top of the project, "" for one in a folder.
  static std::string TopLevelName(const std::string& Name);
  void AddFile(const std::string& Name, std::string Content);
  // The archive entry or the file in memory Found names; raises EFOpenError.
  int EntryOf(const std::string& Found) const;
  size_t IndexOf(const std::string& Found) const;
};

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
  // The same from the project's files, on disk or in memory; the tables
  // taken from memory leave the files without them.
  bool ConnectDB(TProjectFiles& Files);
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
  void OpenTable(TParadoxTable& Table, TProjectFiles& Files, const std::string& FileName);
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
