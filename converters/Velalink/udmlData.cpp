/*
 * Resolves a project's files by name and opens its Paradox tables and the material library from
 * them. TProjectFiles answers names from one of three sources: a folder on disk searched in any
 * letter case, an archive searched through its own index and inflated on read, or name/content
 * pairs kept in memory under two maps. TdmlData creates every table in its constructor and fixes
 * the index orders and master links there, and reads the password and installation path from the
 * settings file beside the library. ConnectDB opens the project tables through TProjectFiles and
 * then ConnectSysDB opens the library, copying it from the installation when it is absent.
 */
#include "udmlData.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <new>

#include "Classes.h"
#include "EnCode.h"
#include "EntryBounds.h"
#include "LumenFileUtils.h"
#include "PathUtils.h"
#include "TextCodec.h"
#include "uMyPub.h"
#include "uVelalinkSettings.h"

namespace fs = std::filesystem;

namespace {

// The library files copied from an installation, as the software names them.
const char* const LibraryFiles[] = {
    "System/Glj.DB",    "System/Glj.PX",    "System/Glj.XG0",    "System/Glj.YG0",
    "System/Fx.DB",     "System/Fx.PX",     "System93/Glj.DB",   "System93/Glj.PX",
    "System93/Glj.XG0", "System93/Glj.YG0", "System93/GljFx.DB", "System93/GljFx.PX",
};

// The readable name holds at most this many bytes.
constexpr size_t ActNameSize = 60;

}  // namespace

// Folder mode: Find, Read and OpenTable all go straight to the disk, and the maps and archive
// pointer stay unused.
TProjectFiles::TProjectFiles(std::string Folder) : FInFolder(true), FFolder(std::move(Folder)) {}

std::string TProjectFiles::TopLevelName(const std::string& Name) {
  // Where the file would land in the folder the archive is read into, by the
  // rule the re-pricing converter reads it with; only the files at the top
  // count.
  std::string Path;
  // A name the entry rule refuses, or one that keeps a folder after that rule (for example "a/x"),
  // yields "", which callers treat as "not at the top".
  if (!CobaltEntryPath(Name, Path) || Path.find('/') != std::string::npos) return std::string();
  return Path;
}

namespace {

// The key of FByCapitals: every byte goes through UpCase, so spellings that differ only in letter
// case share one key.
std::string Capitals(std::string Name) {
  for (char& C : Name) C = UpCase(C);
  return Name;
}

}  // namespace

// Names below the top are dropped. A repeated exact name keeps its first slot and only takes the
// newer content, so a later file replaces an earlier one.
void TProjectFiles::AddFile(const std::string& Name, std::string Content) {
  std::string Top = TopLevelName(Name);
  if (Top.empty()) return;
  // FFiles.size() is the index the push_back below gives the new file, so both maps point at it
  // before it exists.
  const auto [Same, Added] = FByName.try_emplace(Top, FFiles.size());
  if (!Added) {
    FFiles[Same->second].Content = std::move(Content);
    return;
  }
  const auto [First, New] = FByCapitals.try_emplace(Capitals(Top), FFiles.size());
  // Under one capitals key the smallest spelling in byte order wins: after "yss.db", adding
  // "Yss.DB" moves the key to it because 'Y' sorts before 'y'; adding "YSS.DB" after "Yss.DB"
  // leaves it, since 'S' sorts before 's'.
  if (!New && Top < FFiles[First->second].Name) First->second = FFiles.size();
  FFiles.push_back({std::move(Top), std::move(Content)});
}

TProjectFiles::TProjectFiles(std::vector<std::pair<std::string, std::string>> Files) : FInFolder(false) {
  FByName.reserve(Files.size());
  for (auto& [Name, Content] : Files) AddFile(Name, std::move(Content));
}

TProjectFiles::TProjectFiles(const TCobaltArchive& Archive) : FInFolder(false), FArchive(&Archive) {
  Archive.GetFiles();  // a name leaving the folder spoils the archive
}

// Archive names come from the archive's own FindFile, and the stored path of that entry is
// returned. Memory names prefer the exact spelling, then the capitals map.
std::string TProjectFiles::Find(const std::string& Name) const {
  if (FInFolder) return FindFileIgnoreCase(FFolder, Name);
  // Only a plain name at the top finds a file: "./x" or "a/x" finds none.
  if (Name.empty() || TopLevelName(Name) != Name) return std::string();
  if (FArchive) {
    const int Entry = FArchive->FindFile(Name);
    return Entry < 0 ? std::string() : FArchive->GetEntryPath(Entry);
  }
  if (FByName.count(Name)) return Name;
  const auto First = FByCapitals.find(Capitals(Name));
  return First == FByCapitals.end() ? std::string() : FFiles[First->second].Name;
}

// Used only when FArchive is set; an empty or non-top name never reaches the archive and raises
// like a missing entry.
int TProjectFiles::EntryOf(const std::string& Found) const {
  const int Entry = Found.empty() || TopLevelName(Found) != Found ? -1 : FArchive->FindFile(Found);
  if (Entry < 0)
    throw EFOpenError(Format("文件 %s 中没有 %s", FArchive->GetShownName().c_str(), Found.c_str()));
  return Entry;
}

// Raises for a name with no exact entry; Find only ever answers exact names, so its results always
// pass.
size_t TProjectFiles::IndexOf(const std::string& Found) const {
  const auto It = FByName.find(Found);
  if (It == FByName.end())
    throw EFOpenError(Format("工程中没有文件 %s", Found.c_str()));
  return It->second;
}

// An archive entry is inflated only up to the bound EntryInflateLimit gives it; a memory file is
// returned as a copy; a folder file is loaded whole.
std::string TProjectFiles::Read(const std::string& Found) const {
  if (FArchive) {
    const int Entry = EntryOf(Found);
    return FArchive->ReadEntry(Entry, EntryInflateLimit(*FArchive, Entry));
  }
  if (!FInFolder) return FFiles[IndexOf(Found)].Content;
  TMemoryStream Stream;
  Stream.LoadFromFile(Found);
  return Stream.ReadToEnd();
}

void TProjectFiles::CheckInflateLimit(const std::string& Found) const {
  // Files on disk and in memory are inflated already.
  if (FArchive) {
    CheckEntryInflateLimit(*FArchive, EntryOf(Found));
  } else if (!FInFolder) {
    // Called only so that an unknown name raises here as it would on Read.
    IndexOf(Found);
  }
}

std::string TProjectFiles::Take(const std::string& Found) {
  if (FInFolder || FArchive) return Read(Found);
  // The stored content is moved out, so a later Read or Take of the same name no longer yields it;
  // folder and archive files can be read again.
  return std::move(FFiles[IndexOf(Found)].Content);
}

// AddSlash lets the settings name and the library folder be appended to FLibraryPath directly. All
// 15 tables exist from here on, so the other methods never test for null.
TdmlData::TdmlData(std::string ALibraryPath) : FLibraryPath(AddSlash(ALibraryPath)) {
  for (auto* T : {&tblYss, &tblGlFx, &tblDetailFx, &tblGljTotal, &tblExtData, &tblGeneral, &tblKbf, &tblUserZcXs,
                  &tblAzUserXs, &tblPreTax, &tblAftTax, &tblGlj, &tblJpFx, &tblGlj93, &tblJpFx93})
    *T = std::make_unique<TParadoxTable>();
  tblYss->SetIndexFieldNames("OrderNo");
  tblGlFx->SetIndexFieldNames("YssInnCode;Code");
  // GlFx rows follow the current Yss row: its InnCode is matched against YssInnCode, the first
  // field of the index set above.
  tblGlFx->SetMasterSource(tblYss.get(), "InnCode");
  tblDetailFx->SetIndexFieldNames("YssInnCode;Code");
  tblDetailFx->SetMasterSource(tblYss.get(), "InnCode");
  tblGljTotal->SetIndexFieldNames("SortType;OrigCode;ExtCode");
  tblExtData->SetIndexFieldNames("Kind;Id");
  tblGlj->SetIndexFieldNames("Code");
  tblJpFx->SetIndexFieldNames("Code;FXCode");
  tblGlj93->SetIndexFieldNames("Code");
  tblJpFx93->SetIndexFieldNames("Code;FXCode");
  // The password stays in memory only: it goes to the library tables, which
  // use it to open a protected table and never write it anywhere.
  TVelalinkSettings Settings = ReadVelalinkSettings(FLibraryPath + SVelalinkIniName);
  // An empty password is not offered to the tables.
  if (!Settings.Password.empty()) FPasswords.push_back(Settings.Password);
  FInstallationPath = Settings.InstallationPath;
  // Only the four library tables get the passwords; the project tables are opened without them.
  for (auto* T : {&tblGlj, &tblJpFx, &tblGlj93, &tblJpFx93}) (*T)->SetKnownPasswords(FPasswords);
}

TdmlData::~TdmlData() {
  DisConnectDB();
  CloseLibrary();
}

void TdmlData::OpenTable(TParadoxTable& Table, const std::string& Folder, const std::string& FileName) {
  std::string Found = FindFileIgnoreCase(Folder, FileName);
  // When no spelling exists on disk the plain joined path is used, so Open fails naming the file
  // that was asked for.
  Table.SetTableName(Found.empty() ? PathJoin(Folder, FileName) : Found);
  Table.Open();
}

void TdmlData::OpenTable(TParadoxTable& Table, TProjectFiles& Files, const std::string& FileName) {
  if (Files.InFolder()) return OpenTable(Table, Files.GetFolder(), FileName);
  std::string Found = Files.Find(FileName);
  // The table name is set before the check so the table reports the requested name even when the
  // file is missing.
  Table.SetTableName(Found.empty() ? FileName : Found);
  if (Found.empty())
    throw EParadoxError(Format("Paradox table %s: the file cannot be opened", FileName.c_str()));
  Table.OpenFromBytes(Files.Take(Found));
}

bool TdmlData::ConnectDB(const std::string& ADBPath) {
  TProjectFiles Files(GetShortPath(ADBPath));
  return ConnectDB(Files);
}

// Closing first makes a second connect start from closed tables. The first SRequiredProjectTables
// (9) names must open; the last two are opened only when Find sees them.
bool TdmlData::ConnectDB(TProjectFiles& Files) {
  DisConnectDB();
  FLastError.clear();
  try {
    TParadoxTable* const Tables[] = {tblYss.get(),   tblGlFx.get(), tblDetailFx.get(), tblGljTotal.get(),
                                     tblExtData.get(), tblGeneral.get(), tblKbf.get(), tblPreTax.get(),
                                     tblAftTax.get(), tblUserZcXs.get(), tblAzUserXs.get()};
    static_assert(std::size(Tables) == std::size(SProjectTables));
    for (size_t I = 0; I < std::size(Tables); ++I)
      if (I < SRequiredProjectTables || !Files.Find(SProjectTables[I]).empty())
        OpenTable(*Tables[I], Files, SProjectTables[I]);
    FCostStyle = 0;
    // Cost style stays 0 unless an ExtData row has Kind 3.
    if (tblExtData->Locate("Kind", {"3"})) FCostStyle = tblExtData->FieldByName("Id").AsInteger();
  } catch (const std::bad_alloc&) {
    throw;  // no damage of the file
  } catch (const ECobaltArchive&) {
    // A table too large to read or a damaged entry: the archive's failure,
    // told as such by the caller.
    DisConnectDB();
    throw;
  } catch (const std::exception& E) {
    FLastError = E.what();
    DisConnectDB();
    return false;
  }
  // Reached only after every project table opened; FSysDBConnected makes the library open at most
  // once per object.
  ConnectSysDB();
  return true;
}

void TdmlData::DisConnectDB() {
  // The two tables linked to Yss are closed before Yss itself.
  for (auto* T : {&tblGlFx, &tblDetailFx, &tblYss, &tblGljTotal, &tblExtData, &tblGeneral, &tblKbf, &tblUserZcXs,
                  &tblAzUserXs, &tblPreTax, &tblAftTax})
    (*T)->Close();
}

void TdmlData::CloseLibrary() {
  for (auto* T : {&tblGlj, &tblJpFx, &tblGlj93, &tblJpFx93}) (*T)->Close();
}

bool TdmlData::RegenYssIndx() {
  try {
    tblYss->SetIndexFieldNames("OrderNo");
    tblYss->Reindex();
    // The answer is whether Yss is still open after the reindex.
    return tblYss->GetActive();
  } catch (const std::bad_alloc&) {
    throw;  // no damage of the file
  } catch (const std::exception& E) {
    FLastError = E.what();
    return false;
  }
}

void TdmlData::ConnectSysDB() {
  // The flag is set before any attempt, so a library that fails to open is not tried again on a
  // later connect.
  if (FSysDBConnected) return;
  FSysDBConnected = true;
  FHaveSysDB = FHaveSys93DB = false;
  const std::string Folder = FLibraryPath + SSysDBFolder;
  if (TryConnectSysDB(Folder)) return;
  if (FInstallationPath.empty() || !DirectoryExists(FInstallationPath)) return;
  CopyLibraryFrom(AddSlash(FInstallationPath));
  // The second attempt's result is not checked: FHaveSysDB and FHaveSys93DB carry it.
  TryConnectSysDB(Folder);
}

// A file that cannot be copied is passed over: the library is then missing
// or partial, which TryConnectSysDB tells.
void TdmlData::CopyLibraryFrom(const std::string& Installation) {
  const std::string Folder = FLibraryPath + SSysDBFolder;
  // Passing Ec makes directory and copy failures silent instead of throwing.
  std::error_code Ec;
  fs::create_directories(Folder + "System", Ec);
  fs::create_directories(Folder + "System93", Ec);
  for (const char* Name : LibraryFiles) {
    std::string Source = FindFileIgnoreCase(Installation, Name);
    if (Source.empty()) continue;
    // Overwriting replaces files left by an earlier, partial copy.
    fs::copy_file(Source, Folder + Name, fs::copy_options::overwrite_existing, Ec);
  }
}

// Each library is closed and its flag cleared before it is tried, so a failure of one never leaves
// stale state, and the other is still tried. A library counts only when its Glj table holds stored
// records.
bool TdmlData::TryConnectSysDB(const std::string& ADBPath) {
  if (!DirectoryExists(ADBPath)) return false;
  struct TLibrary {
    const char* Folder;
    TParadoxTable* Glj;
    TParadoxTable* Fx;
    const char* FxName;
    bool* Have;
  } Libraries[] = {{"System", tblGlj.get(), tblJpFx.get(), "Fx.DB", &FHaveSysDB},
                   {"System93", tblGlj93.get(), tblJpFx93.get(), "GLJFX.DB", &FHaveSys93DB}};
  for (const TLibrary& L : Libraries) {
    L.Glj->Close();
    L.Fx->Close();
    *L.Have = false;
    try {
      std::string Folder = PathJoin(ADBPath, L.Folder);
      OpenTable(*L.Glj, Folder, "Glj.DB");
      OpenTable(*L.Fx, Folder, L.FxName);
      *L.Have = L.Glj->GetStoredRecordCount() > 0;
    } catch (const std::bad_alloc&) {
      throw;  // no damage of the file
    } catch (const std::exception& E) {
      // The library is simply not used; the conversion goes on without it.
      FLastError = E.what();
      L.Glj->Close();
      L.Fx->Close();
    }
  }
  return FHaveSysDB && FHaveSys93DB;
}

std::string TdmlData::ActName(const TParadoxTable& Glj) {
  TParadoxField& Name = Glj.FieldByName("Name");
  std::string_view Stored = Name.RawBytes();
  if (Stored.empty()) return std::string();
  // The stored Name bytes are passed through translate together with the raw bytes of the Code
  // field of the same row.
  std::string Text = translate(Glj.FieldByName("Code").RawBytes(), Stored, true);
  if (Text.size() > ActNameSize) {
    // Cut at a character boundary: a double-byte character is never split.
    size_t Cut = 0;
    while (Cut < Text.size()) {
      // A byte of 0x81 or above starts a two-byte character. With 59 single bytes and then such a
      // character, Cut reaches 59, 59 + 2 > 60 stops the loop, and 59 bytes are kept.
      size_t Step = static_cast<unsigned char>(Text[Cut]) >= 0x81 ? 2 : 1;
      if (Cut + Step > ActNameSize) break;
      Cut += Step;
    }
    Text.resize(Cut);
  }
  try {
    return CP936ToUTF8(Text);
  } catch (const ECodecError&) {
    // A name that is not code page 936 text becomes a table error naming the table file and the
    // material's code.
    throw EParadoxError(Format("Paradox table %s: field Name of material %s holds no code page 936 text",
                               ExtractFileName(Glj.GetTableName()).c_str(),
                               Glj.FieldByName("Code").AsString().c_str()));
  }
}
