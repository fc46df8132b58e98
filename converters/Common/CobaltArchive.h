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
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Classes.h"
#include "Interfaces.h"
#include "LumenZipFile.h"
#include "SysUtils.h"

class ECobaltArchive : public Exception {
public:
  using Exception::Exception;
};

// An entry inflates to more than its reader accepts (CobaltEntryLimit): the
// file is refused before the entry takes its memory or its disk.
class ECobaltEntryTooLarge : public ECobaltArchive {
public:
  ECobaltEntryTooLarge(const std::string& Archive, const std::string& Entry, int64_t Size, int64_t Limit);
  const std::string& GetArchive() const { return FArchive; }
  const std::string& GetEntry() const { return FEntry; }
  int64_t GetSize() const { return FSize; }
  int64_t GetLimit() const { return FLimit; }

private:
  std::string FArchive, FEntry;
  int64_t FSize, FLimit;
};

// Two file entries that the readers take for one file: their names differ
// at most in letter case, in the separator ("/" or "\") or in "." and ".."
// parts. Extracted, the later one replaces the earlier; rebuilt from the
// folder, both would get its bytes.
class ECobaltDuplicateEntry : public ECobaltArchive {
public:
  ECobaltDuplicateEntry(const std::string& Archive, const std::string& Entry);
  const std::string& GetArchive() const { return FArchive; }
  const std::string& GetEntry() const { return FEntry; }

private:
  std::string FArchive, FEntry;
};

// An archive written anew that its readers would refuse (ECobaltArchive's
// other kinds, a tree that cannot be read, an entry past its bound): it did
// not replace the one it was made from. Why is in the message.
class ECobaltUnreadableResult : public ECobaltArchive {
public:
  using ECobaltArchive::ECobaltArchive;
};

inline constexpr const char CobaltArchiveMagic[] = "OSCBARC1";
inline constexpr size_t CobaltMagicSize = 8;
inline constexpr size_t CobaltUserDataSize = 192;
inline constexpr size_t CobaltStdTypeOffset = 136;
inline constexpr size_t CobaltPrjTypeOffset = 60;

// The most a Paradox table can use: a header of at most 65,535 bytes (its
// size is a 16-bit word) and 65,535 blocks (16-bit block numbers) of at most
// 32 KiB. Bytes beyond are reached by no reader.
inline constexpr int64_t ParadoxMaxTableBytes = 65535 + int64_t(65535) * 32768;
// What one entry may inflate to at most, in the zip format itself.
inline constexpr int64_t ZipMaxEntryBytes = 0xFFFFFFFF;

// The sizes the readers of a project's files accept, by file name ("*"
// followed by an ending stands for every name with that ending; letters in
// any case). An entry is checked against its row before it is inflated.
struct TCobaltEntryLimit {
  const char* Name;
  int64_t MaxBytes;
};
inline constexpr TCobaltEntryLimit CobaltEntryLimits[] = {
    // Only its first 7 bytes of flags are read.
    {"DataInfo.bin", int64_t(1) << 20},
    // A fee programme is tens of lists of tens of rows, well under a
    // megabyte; its reader may take 32 MiB plus twice the file besides.
    {"CostTable.ctf", int64_t(64) << 20},
    // A tree of some thousand nodes is a few hundred kilobytes of XML.
    {"ProjectTree.dat", int64_t(64) << 20},
    {"*.db", ParadoxMaxTableBytes},
    // A unit's own archive goes to a file, not into memory.
    {"*.cbx", ZipMaxEntryBytes},
};
// The row of Name's last part; ZipMaxEntryBytes for a name without one.
int64_t CobaltEntryLimit(std::string_view Name);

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

// How both converters read an entry's name: the place of its file below the
// folder the archive is read into. Parts are split at "/" and at "\\"
// (stored names carry either), empty and "." parts are dropped, ".." takes
// back the part before it; Path joins the rest with "/", letters as they
// are. Two names are one file when their paths are the same ignoring the
// case of ASCII letters (SameCobaltEntryPath). False for a name that leaves
// the folder: rooted, with a drive or a ":", or a ".." above the top;
// Path is then empty, and so it is for a name that is the folder itself
// ("a/..", "."): such an entry names no file, and the archive takes it
// for a folder entry.
bool CobaltEntryPath(std::string_view Name, std::string& Path);
bool SameCobaltEntryPath(std::string_view A, std::string_view B);

class TCobaltArchive {
public:
  // Told of the header read by Open and asked for the one Rebuild writes;
  // not owned, may be nil.
  void SetEvent(TArchiveEvent* Event) { FEvent = Event; }
  // Put into the name of Rebuild's temporary file (MakeSiblingTempFile), so
  // that one an interrupted caller left can be told apart.
  void SetTempMark(const std::string& Mark) { FTempMark = Mark; }
  // The name the archive's failures give the file: the user's own where
  // the archive opened is a copy of it (a temporary file's name tells the
  // user nothing). Unset: the name opened.
  void SetShownName(const std::string& Name) { FShownName = Name; }
  const std::string& GetShownName() const { return Shown(); }
  // Reads the whole archive, as it was when opened; raises ECobaltArchive
  // for a file that is not one (missing, short, another magic, a zip part
  // that cannot be read). The file is opened as every step opens the
  // user's file (OpenSourceFile): a wait for a lease's holder is told to
  // Report, here and when Rebuild reads the file again, and one that never
  // lets go raises ESourceHeld.
  void Open(const std::string& FileName, const TLeaseWaitReport& Report = {});
  const std::string& GetFileName() const { return FFileName; }
  const std::string& GetUserData() const { return FUserData; }
  // The signed 16-bit word at user-data byte 136.
  int16_t GetStdType() const;
  // The byte at user-data byte 60.
  uint8_t GetPrjType() const;
  // Entries that are files, not folders.
  int GetFileCount() const;
  // Writes every file below Dir at its path (CobaltEntryPath). An entry
  // whose name would leave Dir makes the whole archive unreadable: nothing
  // is written and ECobaltArchive is raised; a disk too full for the files
  // raises ENoRoom naming Dir. Returns the files written.
  int ExtractAll(const std::string& Dir);
  // The files of the archive in memory, all inflated at once (the
  // converters read one entry at a time with ReadEntry), in their order:
  // name as stored and content. Refuses what ExtractAll refuses (a name that would leave the
  // folder, a damaged entry) with ECobaltArchive.
  std::vector<std::pair<std::string, std::string>> ReadAll();
  // The names of the entries that are files, in their order.
  std::vector<std::string> GetEntryNames() const;
  // The name as stored of file entry Index; ECobaltArchive for another index.
  std::string GetEntryName(int Index) const;
  // Where file entry Index lands (CobaltEntryPath); ECobaltArchive for
  // another index.
  const std::string& GetEntryPath(int Index) const;
  // The entries that are files, in their order: name as stored and the
  // index that ReadEntry, ExtractEntry and Rebuild take. Refuses a name
  // that would leave the folder, as ExtractAll does.
  std::vector<std::pair<std::string, int>> GetFiles() const;
  // The file entry the converters read for Name, by the rule of
  // CobaltEntryPath: the entry whose path is Name's (letters in any case);
  // of several, the exact spelling (the last of it, as extracting leaves
  // it), else the first in name order. -1 when none.
  int FindFile(const std::string& Name) const;
  // The first file entry that the readers take for an earlier one (the same
  // path by CobaltEntryPath, letters in any case); "" when each is a file of
  // its own.
  std::string FindDuplicateName() const;
  // One entry's content, inflated only now. Raises ECobaltEntryTooLarge
  // when it would be larger than Limit (before anything is inflated) and
  // ECobaltArchive when it is damaged.
  std::string ReadEntry(int Index, int64_t Limit) const;
  // One entry inflated straight into FileName, checked as ReadEntry checks
  // it; a damaged entry leaves no file, and a disk too full for it raises
  // ENoRoom naming FileName's folder. Inflating stops one byte past the
  // size the records declare, so an entry understating its size costs the
  // disk no more than it declares.
  void ExtractEntry(int Index, const std::string& FileName, int64_t Limit) const;
  // Writes the opened archive anew from Dir, where ExtractAll put its files:
  // the same entries in the same order (stray files of Dir stay out), the
  // user data from the event (else as read). The new archive goes to a
  // temporary file beside the old one and is renamed over it, so a failure
  // (ECobaltArchive) leaves the old file as it was. The archive stays open
  // on the old content. Two entries of one file are refused
  // (ECobaltDuplicateEntry): both would get the bytes of one.
  void Rebuild(const std::string& Dir);
  // The same with the content of the files named in Changed (entry index,
  // file) and every other entry's stored bytes copied as they are, read
  // again from the archive file, which must still hold what was opened: an
  // entry nobody changed is neither inflated nor compressed again, and goes
  // out with the records it came with (local header, name bytes, flags,
  // extra fields, descriptor, central record); a changed one keeps the
  // bytes of its name.
  //
  // Check, when given, reads the new archive (the temporary file, named by
  // its argument) before it replaces the old one, as the readers will: what
  // it raises keeps the old file as it was and comes out as
  // ECobaltUnreadableResult.
  void Rebuild(const std::vector<std::pair<int, std::string>>& Changed,
               const std::function<void(const std::string& NewFile)>& Check = {});
  // The same up to the rename: the new archive, checked, stays in its
  // temporary file beside the old one (private, mode 0600), whose name it
  // gives; the caller renames it over the old one or removes it.
  std::string RebuildBeside(const std::vector<std::pair<int, std::string>>& Changed,
                            const std::function<void(const std::string& NewFile)>& Check = {});

  // What the records of file entry Index tell before it is inflated: the
  // size it declares, the bytes it takes in the archive, and whether they
  // are its content as it is (stored, not enciphered).
  struct TEntrySizes {
    int64_t Size = 0, Packed = 0;
    bool Stored = false;
  };
  TEntrySizes GetEntrySizes(int Index) const;
  // The first Count bytes of file entry Index (fewer when it is shorter),
  // inflated no further; neither size nor CRC is checked. "" for an
  // enciphered entry or one of another method.
  std::string ReadEntryHead(int Index, size_t Count) const;

private:
  // The zip part of the file, read whole: the archive's stored bytes.
  Ref<IZipFile> LoadZip(std::string& UserData) const;
  // The entry, checked to be a file entry of the open archive.
  Ref<IZipFileEntry> FileEntry(int Index) const;
  void CheckSize(const Ref<IZipFileEntry>& E, int64_t Limit) const;
  // The name failures give the file (SetShownName).
  const std::string& Shown() const { return FShownName.empty() ? FFileName : FShownName; }
  // Raises what a failure to write an entry into Folder (being handled)
  // means: ENoRoom for want of room there, the archive's other kinds and
  // running out of memory as they are, anything else as ECobaltArchive.
  [[noreturn]] void FailExtract(const std::string& Folder) const;
  // Learns where each entry of the open zip lands, once per opening.
  void IndexEntries();
  // Raises ECobaltArchive when an entry's name leaves the folder.
  void CheckAllInside() const;

  std::string FFileName, FShownName;
  TLeaseWaitReport FLeaseReport;
  std::string FUserData;
  Ref<IZipFile> FZip;
  TArchiveEvent* FEvent = nullptr;
  std::string FTempMark;
  // Per entry of FZip: its path (CobaltEntryPath) and whether it is a file;
  // the file entries by path in capitals, in entry order. An archive of many
  // unit projects is looked up once per unit: a look-up is one probe here,
  // not a walk over every entry.
  struct TEntryPlace {
    std::string Path;
    bool File = false;
  };
  std::vector<TEntryPlace> FPlaces;
  std::unordered_map<std::string, std::vector<int>> FFilesByPath;
  int FFileCount = 0;
  int FFirstOutside = -1;  // the first entry whose name leaves the folder
};

// The user data of a project of the given standard and project type.
std::string MakeCobaltUserData(int16_t StdType, uint8_t PrjType);

// Writes an archive of the stand-in's format: UserData (192 bytes) and the
// entries (name with "/" folders, content). For fixtures and tools.
void WriteCobaltArchive(const std::string& FileName, const std::string& UserData,
                        const std::vector<std::pair<std::string, std::string>>& Entries);
