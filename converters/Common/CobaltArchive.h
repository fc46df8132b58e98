// Project files of the outside budget software (".cbx" single projects,
// ".cby" multi-project archives), in a form of our own: the software's own
// archive format is not described, so the converters read this stand-in.
//
//   8 bytes  magic "OSCBARC1"
//   192      the header's user data (the standard-type word at 136, the
//            project-type byte at 60, the rest kept as it is)
//   rest     a zip archive of the project's files, folders kept in the names
//
// The original archives are enciphered; the stand-in is not.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Interfaces.h"
#include "LumenZipFile.h"
#include "SysUtils.h"

class ECobaltArchive : public Exception {
public:
  using Exception::Exception;
};

inline constexpr const char CobaltArchiveMagic[] = "OSCBARC1";
inline constexpr size_t CobaltMagicSize = 8;
inline constexpr size_t CobaltUserDataSize = 192;
inline constexpr size_t CobaltStdTypeOffset = 136;
inline constexpr size_t CobaltPrjTypeOffset = 60;

// Keeps an archive's header user data from its opening to its rebuild, so
// that the rebuilt archive carries the same project type and standard.
class TArchiveEvent {
public:
  virtual ~TArchiveEvent() = default;
  // An archive was opened: its 192 bytes of user data.
  virtual void HeaderRead(const std::string& UserData) { FUserData = UserData; }
  // A new header is written: the user data that goes in.
  virtual std::string HeaderWrite() { return FUserData; }
  // An entry is about to go into a rebuilt archive.
  virtual void EntryAdding(const std::string& /*Name*/) {}
  const std::string& GetUserData() const { return FUserData; }

private:
  std::string FUserData;
};

class TCobaltArchive {
public:
  // Told of the header read by Open and asked for the one Rebuild writes;
  // not owned, may be nil.
  void SetEvent(TArchiveEvent* Event) { FEvent = Event; }
  // Reads the whole archive; raises ECobaltArchive for a file that is not
  // one (missing, short, another magic, a zip part that cannot be read).
  void Open(const std::string& FileName);
  const std::string& GetUserData() const { return FUserData; }
  // The signed 16-bit word at user-data byte 136.
  int16_t GetStdType() const;
  // The byte at user-data byte 60.
  uint8_t GetPrjType() const;
  // Entries that are files, not folders.
  int GetFileCount() const;
  // Writes every file below Dir, folders of the entry names kept. An entry
  // whose name would leave Dir makes the whole archive unreadable: nothing
  // is written and ECobaltArchive is raised. Returns the files written.
  int ExtractAll(const std::string& Dir);
  // The files of the archive in memory, in their order: name as stored and
  // content. Refuses what ExtractAll refuses (a name that would leave the
  // folder, a damaged entry) with ECobaltArchive.
  std::vector<std::pair<std::string, std::string>> ReadAll();
  // The names of the entries that are files, in their order.
  std::vector<std::string> GetEntryNames() const;
  // Writes the opened archive anew from Dir, where ExtractAll put its files:
  // the same entries in the same order (stray files of Dir stay out), the
  // user data from the event (else as read). The new archive goes to a
  // temporary file beside the old one and is renamed over it, so a failure
  // (ECobaltArchive) leaves the old file as it was. The archive stays open
  // on the old content.
  void Rebuild(const std::string& Dir);

private:
  std::string FFileName;
  std::string FUserData;
  Ref<IZipFile> FZip;
  TArchiveEvent* FEvent = nullptr;
};

// The user data of a project of the given standard and project type.
std::string MakeCobaltUserData(int16_t StdType, uint8_t PrjType);

// Writes an archive of the stand-in's format: UserData (192 bytes) and the
// entries (name with "/" folders, content). For fixtures and tools.
void WriteCobaltArchive(const std::string& FileName, const std::string& UserData,
                        const std::vector<std::pair<std::string, std::string>>& Entries);
