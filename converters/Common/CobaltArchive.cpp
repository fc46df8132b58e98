#include "CobaltArchive.h"

#include <algorithm>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <new>

#include "Classes.h"
#include "PathUtils.h"
#include "SiblingFile.h"
#include "SourceFile.h"
#include "SystemError.h"

namespace {

// Where an entry lands below the folder the archive is read into. An entry
// whose name comes back to the folder itself ("a/..", ".") names no file:
// it is taken as a folder entry, as a name ending in "/" is.
enum class TEntryKind { File, Folder, Outside };
TEntryKind Classify(const Ref<IZipFileEntry>& E, std::string* Where = nullptr) {
  const std::string Name = E->GetName();
  std::string Path;
  if (!CobaltEntryPath(Name, Path)) return TEntryKind::Outside;
  const bool Folder = (E->GetAttributes() & 0x10) != 0 || (!Name.empty() && Name.back() == '/') || Path.empty();
  if (Where) *Where = std::move(Path);
  return Folder ? TEntryKind::Folder : TEntryKind::File;
}

bool IsFolderEntry(const Ref<IZipFileEntry>& E) { return Classify(E) == TEntryKind::Folder; }

// The entry names a place inside the folder: a file below it, or a folder
// (the folder itself included).
bool StaysInside(const Ref<IZipFileEntry>& E, std::string* Where = nullptr) {
  return Classify(E, Where) != TEntryKind::Outside;
}

std::string UpperKey(std::string Path) {
  for (char& C : Path) C = UpCase(C);
  return Path;
}

bool EndsWithText(std::string_view S, std::string_view End) {
  return S.size() >= End.size() && SameText(S.substr(S.size() - End.size()), End);
}

// A deflated entry is inflated straight into its file (size and CRC still
// checked): a project's large tables are not held in memory once more on
// their way to the disk. A damaged entry leaves no file behind.
void SaveEntryTo(const Ref<IZipFileEntry>& E, const std::string& FileName) {
  auto* Zipped = dynamic_cast<TZipFileEntry*>(E.get());
  if (!Zipped || Zipped->LocalRecord().Method != 8 || Zipped->GetEncrypted()) {
    E->SaveToFile(FileName);
    return;
  }
  try {
    Zipped->DecompressToFile(FileName);
  } catch (...) {
    std::error_code Ec;
    std::filesystem::remove(FileName, Ec);
    throw;
  }
}

}  // namespace

bool CobaltEntryPath(std::string_view Name, std::string& Path) {
  Path.clear();
  // A rooted name, a drive or a stream (":") names no file below the folder.
  if (Name.empty() || Name[0] == '/' || Name[0] == '\\' || Name.find(':') != std::string_view::npos) return false;
  std::vector<std::string_view> Parts;
  size_t Pos = 0;
  while (Pos <= Name.size()) {
    size_t End = Name.find_first_of("/\\", Pos);
    if (End == std::string_view::npos) End = Name.size();
    const std::string_view Part = Name.substr(Pos, End - Pos);
    if (Part == "..") {
      // Above the folder: not taken back to the top, refused.
      if (Parts.empty()) return false;
      Parts.pop_back();
    } else if (!Part.empty() && Part != ".") {
      Parts.push_back(Part);
    }
    Pos = End + 1;
  }
  for (std::string_view P : Parts) {
    if (!Path.empty()) Path += '/';
    Path += P;
  }
  return true;
}

bool SameCobaltEntryPath(std::string_view A, std::string_view B) { return SameText(A, B); }

Ref<IZipFile> TCobaltArchive::LoadZip(std::string& UserData) const {
  // The header, then the zip part in one read of its size: the archive is
  // held once, by the zip reader, packed; an entry is inflated when it is read.
  // The file is opened as every step opens the user's file: a lease's
  // holder is waited for, and the wait is told.
  std::string Header, ZipPart;
  struct stat St {};
  std::error_code Ec;
  const int Fd = OpenSourceFile(FFileName, St, Ec, FLeaseReport);
  if (Fd < 0) {
    if (Ec == std::errc::operation_would_block) throw ESourceHeld(LeaseHeldText(Shown()));
    throw ECobaltArchive(Format("无法打开文件 %s：%s", Shown().c_str(),
                                Ec == std::errc::not_supported ? "它不是普通文件" : SystemErrorText(Ec.value()).c_str()));
  }
  // What the file held when it was opened: a writer appending meanwhile
  // adds nothing that a reader of the archive would look for.
  int Err = 0;
  auto ReadAt = [&](std::string& Into, off_t From, size_t Count) {
    Into.resize(Count);
    size_t Done = 0;
    while (Done < Count) {
      const ssize_t N = ::pread(Fd, Into.data() + Done, Count - Done, From + off_t(Done));
      if (N < 0 && errno == EINTR) continue;
      if (N < 0) Err = errno;
      if (N <= 0) break;
      Done += size_t(N);
    }
    Into.resize(Done);
  };
  const size_t HeaderSize = CobaltMagicSize + CobaltUserDataSize;
  try {
    ReadAt(Header, 0, HeaderSize);
    if (Err == 0 && Header.size() == HeaderSize && St.st_size > off_t(HeaderSize))
      ReadAt(ZipPart, off_t(HeaderSize), size_t(St.st_size - off_t(HeaderSize)));
  } catch (...) {
    ::close(Fd);
    throw;
  }
  ::close(Fd);
  if (Err != 0) throw ECobaltArchive(Format("无法读取文件 %s：%s", Shown().c_str(), SystemErrorText(Err).c_str()));
  if (Header.size() < HeaderSize || std::memcmp(Header.data(), CobaltArchiveMagic, CobaltMagicSize) != 0)
    throw ECobaltArchive(Format("文件 %s 不是工程文件（文件头不对）", Shown().c_str()));
  UserData = Header.substr(CobaltMagicSize, CobaltUserDataSize);
  Ref<IZipFile> Zip = MakeRef<TZipFile>();
  try {
    TMemoryStream Stream(std::move(ZipPart));
    Zip->LoadFromStream(&Stream);
  } catch (const std::bad_alloc&) {
    throw;  // no damage of the file
  } catch (const std::exception& E) {
    throw ECobaltArchive(Format("文件 %s 已损坏，无法读取：%s", Shown().c_str(), E.what()));
  }
  return Zip;
}

void TCobaltArchive::Open(const std::string& FileName, const TLeaseWaitReport& Report) {
  FFileName = FileName;
  FLeaseReport = Report;
  FUserData.clear();
  FZip = nullptr;
  IndexEntries();
  std::string UserData;
  Ref<IZipFile> Zip = LoadZip(UserData);
  FUserData = std::move(UserData);
  FZip = Zip;
  IndexEntries();
  if (FEvent) FEvent->HeaderRead(FUserData);
}

void TCobaltArchive::IndexEntries() {
  FPlaces.clear();
  FFilesByPath.clear();
  FFileCount = 0;
  FFirstOutside = -1;
  if (!FZip) return;
  const int Count = FZip->GetCount();
  FPlaces.resize(size_t(Count));
  FFilesByPath.reserve(size_t(Count));
  for (int I = 0; I < Count; ++I) {
    TEntryPlace& P = FPlaces[size_t(I)];
    const TEntryKind Kind = Classify(FZip->GetEntry(I), &P.Path);
    if (Kind == TEntryKind::Outside && FFirstOutside < 0) FFirstOutside = I;
    P.File = Kind == TEntryKind::File;
    if (!P.File) continue;
    ++FFileCount;
    FFilesByPath[UpperKey(P.Path)].push_back(I);
  }
}

void TCobaltArchive::CheckAllInside() const {
  if (!FZip) throw ECobaltArchive("没有打开的工程文件");
  if (FFirstOutside >= 0)
    throw ECobaltArchive(Format("文件 %s 中的 %s 指向其所在文件夹之外", Shown().c_str(),
                                FZip->GetEntry(FFirstOutside)->GetName().c_str()));
}

int16_t TCobaltArchive::GetStdType() const {
  if (FUserData.size() < CobaltStdTypeOffset + 2) return 0;
  return int16_t(
      uint16_t(uint8_t(FUserData[CobaltStdTypeOffset]) | (uint8_t(FUserData[CobaltStdTypeOffset + 1]) << 8)));
}

uint8_t TCobaltArchive::GetPrjType() const {
  return FUserData.size() > CobaltPrjTypeOffset ? uint8_t(FUserData[CobaltPrjTypeOffset]) : 0;
}

int TCobaltArchive::GetFileCount() const { return FFileCount; }

int TCobaltArchive::ExtractAll(const std::string& Dir) {
  CheckAllInside();
  int Count = 0;
  try {
    ForceDirectories(Dir);
    for (int I = 0; I < FZip->GetCount(); ++I) {
      Ref<IZipFileEntry> E = FZip->GetEntry(I);
      const TEntryPlace& Place = FPlaces[size_t(I)];
      std::string Target = PathJoin(Dir, Place.Path);
      if (!Place.File) {
        ForceDirectories(Target);
        continue;
      }
      ForceDirectories(ExtractFilePath(Target));
      SaveEntryTo(E, Target);
      ++Count;
    }
  } catch (const ECobaltArchive&) {
    throw;
  } catch (...) {
    FailExtract(Dir);
  }
  return Count;
}

std::vector<std::pair<std::string, std::string>> TCobaltArchive::ReadAll() {
  CheckAllInside();
  std::vector<std::pair<std::string, std::string>> Files;
  try {
    for (int I = 0; I < FZip->GetCount(); ++I) {
      Ref<IZipFileEntry> E = FZip->GetEntry(I);
      if (FPlaces[size_t(I)].File) Files.emplace_back(E->GetName(), E->GetData());  // size and CRC checked
    }
  } catch (const std::bad_alloc&) {
    throw;  // no damage of the file
  } catch (const std::exception& E) {
    throw ECobaltArchive(Format("无法从文件 %s 中取出文件：%s", Shown().c_str(), E.what()));
  }
  return Files;
}

std::vector<std::string> TCobaltArchive::GetEntryNames() const {
  std::vector<std::string> Names;
  if (!FZip) return Names;
  for (int I = 0; I < FZip->GetCount(); ++I)
    if (FPlaces[size_t(I)].File) Names.push_back(FZip->GetEntry(I)->GetName());
  return Names;
}

std::string TCobaltArchive::GetEntryName(int Index) const { return FileEntry(Index)->GetName(); }

const std::string& TCobaltArchive::GetEntryPath(int Index) const {
  FileEntry(Index);
  return FPlaces[size_t(Index)].Path;
}

ECobaltEntryTooLarge::ECobaltEntryTooLarge(const std::string& Archive, const std::string& Entry, int64_t Size,
                                           int64_t Limit)
    : ECobaltArchive(Format("文件 %s 中的 %s 解压后有 %lld 字节，超过了可以读取的上限 %lld 字节", Archive.c_str(),
                            Entry.c_str(), (long long)Size, (long long)Limit)),
      FArchive(Archive), FEntry(Entry), FSize(Size), FLimit(Limit) {}

ECobaltDuplicateEntry::ECobaltDuplicateEntry(const std::string& Archive, const std::string& Entry)
    : ECobaltArchive(Format("文件 %s 中有多个名为 %s 的文件", Archive.c_str(), Entry.c_str())),
      FArchive(Archive), FEntry(Entry) {}

int64_t CobaltEntryLimit(std::string_view Name) {
  const std::string_view Last = Name.substr(std::min(Name.size(), Name.find_last_of("/\\") + 1));
  for (const TCobaltEntryLimit& L : CobaltEntryLimits) {
    const std::string_view Row = L.Name;
    if (Row.front() == '*' ? EndsWithText(Last, Row.substr(1)) : SameText(Last, Row)) return L.MaxBytes;
  }
  return ZipMaxEntryBytes;
}

std::vector<std::pair<std::string, int>> TCobaltArchive::GetFiles() const {
  CheckAllInside();
  std::vector<std::pair<std::string, int>> Files;
  Files.reserve(size_t(FFileCount));
  for (int I = 0; I < FZip->GetCount(); ++I)
    if (FPlaces[size_t(I)].File) Files.emplace_back(FZip->GetEntry(I)->GetName(), I);
  return Files;
}

int TCobaltArchive::FindFile(const std::string& Name) const {
  std::string Wanted;
  if (!FZip || !CobaltEntryPath(Name, Wanted) || Wanted.empty()) return -1;
  const auto It = FFilesByPath.find(UpperKey(Wanted));
  if (It == FFilesByPath.end()) return -1;
  int Exact = -1, Found = -1;
  for (const int I : It->second) {
    const std::string& Path = FPlaces[size_t(I)].Path;
    // Of one spelling the later lands last, as extracting leaves it.
    if (Path == Wanted) {
      Exact = I;
    } else if (Found < 0 || Path <= FPlaces[size_t(Found)].Path) {
      Found = I;
    }
  }
  return Exact >= 0 ? Exact : Found;
}

std::string TCobaltArchive::FindDuplicateName() const {
  if (!FZip) return std::string();
  // An entry names a file an earlier one named when it is not the first of
  // its path; names leaving the folder are refused by every reader already.
  for (int I = 0; I < FZip->GetCount(); ++I) {
    const TEntryPlace& P = FPlaces[size_t(I)];
    if (P.File && FFilesByPath.at(UpperKey(P.Path)).front() != I) return FZip->GetEntry(I)->GetName();
  }
  return std::string();
}

Ref<IZipFileEntry> TCobaltArchive::FileEntry(int Index) const {
  if (!FZip) throw ECobaltArchive("没有打开的工程文件");
  if (Index < 0 || Index >= FZip->GetCount()) throw ECobaltArchive(Format("文件 %s 中没有第 %d 项", Shown().c_str(), Index));
  Ref<IZipFileEntry> E = FZip->GetEntry(Index);
  if (!FPlaces[size_t(Index)].File)
    throw ECobaltArchive(Format("文件 %s 中的 %s 是文件夹", Shown().c_str(), E->GetName().c_str()));
  return E;
}

void TCobaltArchive::CheckSize(const Ref<IZipFileEntry>& E, int64_t Limit) const {
  // The size the records declare is the one the reader inflates to, exactly.
  if (E->GetSize() > Limit) throw ECobaltEntryTooLarge(Shown(), E->GetName(), E->GetSize(), Limit);
}

std::string TCobaltArchive::ReadEntry(int Index, int64_t Limit) const {
  Ref<IZipFileEntry> E = FileEntry(Index);
  CheckSize(E, Limit);
  try {
    return E->GetData();  // size and CRC checked
  } catch (const std::bad_alloc&) {
    throw;  // no damage of the file
  } catch (const std::exception& Err) {
    throw ECobaltArchive(Format("无法从文件 %s 中取出文件：%s", Shown().c_str(), Err.what()));
  }
}

void TCobaltArchive::ExtractEntry(int Index, const std::string& FileName, int64_t Limit) const {
  Ref<IZipFileEntry> E = FileEntry(Index);
  CheckSize(E, Limit);
  try {
    ForceDirectories(ExtractFilePath(FileName));
    SaveEntryTo(E, FileName);
  } catch (...) {
    FailExtract(ExtractFilePath(FileName));
  }
}

void TCobaltArchive::FailExtract(const std::string& Folder) const {
  try {
    throw;
  } catch (const ECobaltArchive&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;  // no damage of the file
  } catch (const EStreamError& E) {
    if (IsNoRoom(E.ErrorCode())) throw ENoRoom(E.ErrorCode(), Folder);
    throw ECobaltArchive(Format("无法从文件 %s 中取出文件：%s", Shown().c_str(), StreamErrorText(E).c_str()));
  } catch (const std::filesystem::filesystem_error& E) {
    if (IsNoRoom(E.code().value())) throw ENoRoom(E.code().value(), Folder);
    throw ECobaltArchive(Format("无法从文件 %s 中取出文件：%s", Shown().c_str(), SystemErrorText(E.code().value()).c_str()));
  } catch (const std::exception& E) {
    throw ECobaltArchive(Format("无法从文件 %s 中取出文件：%s", Shown().c_str(), E.what()));
  }
}

void TCobaltArchive::Rebuild(const std::string& Dir) {
  if (!FZip) throw ECobaltArchive("没有打开的工程文件");
  std::vector<std::pair<int, std::string>> Changed;
  for (int I = 0; I < FZip->GetCount(); ++I)
    if (FPlaces[size_t(I)].File) Changed.emplace_back(I, PathJoin(Dir, FPlaces[size_t(I)].Path));
  Rebuild(Changed);
}

namespace {

// Removes Temp and raises what a rebuild raises: ECobaltArchive (of any kind)
// and running out of memory as they are, anything else as ECobaltArchive.
// Folder: where the new archive goes, which a full disk names.
[[noreturn]] void FailRebuild(const std::string& Shown, const std::string& Folder, const std::string& Temp) {
  if (!Temp.empty()) {
    std::error_code Ec;
    std::filesystem::remove(Temp, Ec);
  }
  try {
    throw;
  } catch (const ECobaltArchive&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const ENoRoom&) {
    throw;  // no damage of the file
  } catch (const ESourceHeld&) {
    throw;
  } catch (const EStreamError& E) {
    if (IsNoRoom(E.ErrorCode())) throw ENoRoom(E.ErrorCode(), Folder);
    throw ECobaltArchive(Format("无法重新写出文件 %s：%s", Shown.c_str(), StreamErrorText(E).c_str()));
  } catch (const std::filesystem::filesystem_error& E) {
    if (IsNoRoom(E.code().value())) throw ENoRoom(E.code().value(), Folder);
    throw ECobaltArchive(Format("无法重新写出文件 %s：%s", Shown.c_str(), SystemErrorText(E.code().value()).c_str()));
  } catch (const std::exception& E) {
    throw ECobaltArchive(Format("无法重新写出文件 %s：%s", Shown.c_str(), E.what()));
  }
}

}  // namespace

void TCobaltArchive::Rebuild(const std::vector<std::pair<int, std::string>>& Changed,
                             const std::function<void(const std::string& NewFile)>& Check) {
  const std::string Temp = RebuildBeside(Changed, Check);
  try {
    TakeOverPermissions(Temp, FFileName);
    std::filesystem::rename(Temp, FFileName);
  } catch (...) {
    FailRebuild(Shown(), ExtractFilePath(FFileName), Temp);
  }
}

std::string TCobaltArchive::RebuildBeside(const std::vector<std::pair<int, std::string>>& Changed,
                                          const std::function<void(const std::string& NewFile)>& Check) {
  if (!FZip) throw ECobaltArchive("没有打开的工程文件");
  std::string Temp;
  try {
    std::string UserData = FEvent ? FEvent->HeaderWrite() : FUserData;
    if (UserData.size() != CobaltUserDataSize)
      throw ECobaltArchive(Format("文件 %s 的文件头数据不是 %zu 字节", Shown().c_str(), CobaltUserDataSize));
    const std::string Duplicate = FindDuplicateName();
    if (!Duplicate.empty()) throw ECobaltDuplicateEntry(Shown(), Duplicate);
    // A second reading of the archive is the new one: its entries keep their
    // stored bytes, and only the changed ones are compressed anew. The open
    // archive stays as it was, should the rebuild fail.
    std::string Unused;
    Ref<IZipFile> Zip = LoadZip(Unused);
    // What nobody changed goes out with the bytes it came with, records and
    // all, and a changed entry keeps the bytes of its name: the budget
    // software and every zip tool read the new archive as the old.
    if (auto* Keeping = dynamic_cast<TZipFile*>(Zip.get())) Keeping->SetKeepReadRecords(true);
    if (Zip->GetCount() != FZip->GetCount())
      throw ECobaltArchive(Format("文件 %s 在打开之后被其他程序改动过", Shown().c_str()));
    std::vector<std::string> Sources(size_t(Zip->GetCount()));
    for (const auto& [Index, File] : Changed) {
      if (Index < 0 || Index >= Zip->GetCount() || IsFolderEntry(Zip->GetEntry(Index)))
        throw ECobaltArchive(Format("文件 %s 中没有第 %d 项", Shown().c_str(), Index));
      Sources[size_t(Index)] = File;
    }
    for (int I = 0; I < Zip->GetCount(); ++I) {
      Ref<IZipFileEntry> E = Zip->GetEntry(I);
      const std::string Name = E->GetName();
      if (Name != FZip->GetEntry(I)->GetName())
        throw ECobaltArchive(Format("文件 %s 在打开之后被其他程序改动过", Shown().c_str()));
      if (!StaysInside(E))
        throw ECobaltArchive(Format("文件 %s 中的 %s 指向其所在文件夹之外", Shown().c_str(), Name.c_str()));
      if (FEvent) FEvent->EntryAdding(Name);
      const std::string& Source = Sources[size_t(I)];
      if (Source.empty()) continue;
      if (!FileExists(Source))
        throw ECobaltArchive(Format("无法重新写出文件 %s：%s 的新内容不见了", Shown().c_str(), Name.c_str()));
      auto* Entry = dynamic_cast<TZipFileEntry*>(E.get());
      if (!Entry) throw ECobaltArchive(Format("文件 %s 中的 %s 无法替换", Shown().c_str(), Name.c_str()));
      // Deflated from the file in pieces, whatever the entry was stored as;
      // the name, time and attributes stay the entry's.
      Entry->LocalRecord().Method = 8;
      Entry->CompressFromFile(Source);
    }
    TMemoryStream Stream;
    Zip->SaveToStream(&Stream);
    Stream.SetPosition(0);
    Temp = MakeSiblingTempFile(FFileName, FTempMark);
    WriteOwnFile(Temp, [&](const std::string& To) {
      const std::string& Zipped = Stream.DataString();
      const int Err = WriteFileParts(To, {std::string_view(CobaltArchiveMagic, CobaltMagicSize), UserData, Zipped});
      // The new file lies beside the old one: the folder named is the
      // user's, never the temporary file.
      if (IsNoRoom(Err)) throw ENoRoom(Err, ExtractFilePath(Temp));
      if (Err != 0)
        throw ECobaltArchive(Format("无法保存文件 %s：%s", Shown().c_str(), SystemErrorText(Err).c_str()));
    });
    if (Check) {
      try {
        Check(Temp);
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const ENoRoom&) {
        throw;  // no fault of the new file
      } catch (const std::exception& E) {
        throw ECobaltUnreadableResult(Format("文件 %s 重新写出后无法读回：%s", Shown().c_str(), E.what()));
      }
    }
  } catch (...) {
    FailRebuild(Shown(), ExtractFilePath(FFileName), Temp);
  }
  return Temp;
}

std::string MakeCobaltUserData(int16_t StdType, uint8_t PrjType) {
  std::string U(CobaltUserDataSize, '\0');
  U[CobaltStdTypeOffset] = char(uint16_t(StdType) & 0xFF);
  U[CobaltStdTypeOffset + 1] = char(uint16_t(StdType) >> 8);
  U[CobaltPrjTypeOffset] = char(PrjType);
  return U;
}

void WriteCobaltArchive(const std::string& FileName, const std::string& UserData,
                        const std::vector<std::pair<std::string, std::string>>& Entries) {
  Ref<IZipFile> Zip = MakeRef<TZipFile>();
  for (const auto& [Name, Content] : Entries) Zip->AddEntry(Name)->SetData(Content);
  TMemoryStream Stream;
  Zip->SaveToStream(&Stream);
  Stream.SetPosition(0);
  std::string U = UserData;
  U.resize(CobaltUserDataSize, '\0');
  const int Err =
      WriteFileParts(FileName, {std::string_view(CobaltArchiveMagic, CobaltMagicSize), U, Stream.DataString()});
  if (IsNoRoom(Err)) throw ENoRoom(Err, ExtractFilePath(FileName));
  if (Err != 0) throw ECobaltArchive(Format("无法写入文件 %s：%s", FileName.c_str(), SystemErrorText(Err).c_str()));
}

TCobaltArchive::TEntrySizes TCobaltArchive::GetEntrySizes(int Index) const {
  Ref<IZipFileEntry> E = FileEntry(Index);
  auto* Zipped = dynamic_cast<TZipFileEntry*>(E.get());
  const bool Stored = Zipped && Zipped->LocalRecord().Method == 0 && !E->GetEncrypted();
  return {E->GetSize(), E->GetCompressedSize(), Stored};
}

std::string TCobaltArchive::ReadEntryHead(int Index, size_t Count) const {
  Ref<IZipFileEntry> E = FileEntry(Index);
  auto* Zipped = dynamic_cast<TZipFileEntry*>(E.get());
  return Zipped ? Zipped->ReadHead(Count) : std::string();
}
