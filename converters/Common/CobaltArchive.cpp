#include "CobaltArchive.h"

#include <cstring>
#include <new>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>

#include "Classes.h"
#include "PathUtils.h"
#include "SiblingFile.h"

namespace {

bool IsFolderEntry(const Ref<IZipFileEntry>& E) {
  const std::string Name = E->GetName();
  return (E->GetAttributes() & 0x10) != 0 || (!Name.empty() && Name.back() == '/');
}

// True when Name, taken below a folder, stays inside it.
bool StaysInside(const std::string& Name) {
  if (Name.empty() || Name[0] == '/' || Name[0] == '\\' || Name.find(':') != std::string::npos) return false;
  int Depth = 0;
  size_t Pos = 0;
  while (Pos <= Name.size()) {
    size_t End = Name.find_first_of("/\\", Pos);
    if (End == std::string::npos) End = Name.size();
    std::string_view Part(Name.data() + Pos, End - Pos);
    if (Part == "..") {
      if (--Depth < 0) return false;
    } else if (!Part.empty() && Part != ".") {
      ++Depth;
    }
    Pos = End + 1;
  }
  return true;
}

}  // namespace

void TCobaltArchive::Open(const std::string& FileName) {
  FFileName = FileName;
  FUserData.clear();
  FZip = nullptr;
  // The header, then the zip part in one read of its size: the archive is
  // held once, by the zip reader.
  std::string Header, ZipPart;
  try {
    TFileStream In(FileName, fmOpenRead | fmShareDenyWrite);
    Header.resize(CobaltMagicSize + CobaltUserDataSize);
    Header.resize(size_t(In.Read(Header.data(), int64_t(Header.size()))));
    if (Header.size() == CobaltMagicSize + CobaltUserDataSize) ZipPart = In.ReadToEnd();
  } catch (const EStreamError&) {
    throw ECobaltArchive(Format("archive %s cannot be opened", FileName.c_str()));
  }
  if (Header.size() < CobaltMagicSize + CobaltUserDataSize ||
      std::memcmp(Header.data(), CobaltArchiveMagic, CobaltMagicSize) != 0)
    throw ECobaltArchive(Format("%s is no project archive", FileName.c_str()));
  std::string UserData = Header.substr(CobaltMagicSize, CobaltUserDataSize);
  Ref<IZipFile> Zip = MakeRef<TZipFile>();
  try {
    TMemoryStream Stream(std::move(ZipPart));
    Zip->LoadFromStream(&Stream);
  } catch (const std::bad_alloc&) {
    throw;  // no damage of the file
  } catch (const std::exception& E) {
    throw ECobaltArchive(Format("archive %s cannot be read: %s", FileName.c_str(), E.what()));
  }
  FUserData = std::move(UserData);
  FZip = Zip;
  if (FEvent) FEvent->HeaderRead(FUserData);
}

int16_t TCobaltArchive::GetStdType() const {
  if (FUserData.size() < CobaltStdTypeOffset + 2) return 0;
  return int16_t(
      uint16_t(uint8_t(FUserData[CobaltStdTypeOffset]) | (uint8_t(FUserData[CobaltStdTypeOffset + 1]) << 8)));
}

uint8_t TCobaltArchive::GetPrjType() const {
  return FUserData.size() > CobaltPrjTypeOffset ? uint8_t(FUserData[CobaltPrjTypeOffset]) : 0;
}

int TCobaltArchive::GetFileCount() const {
  if (!FZip) return 0;
  int Count = 0;
  for (int I = 0; I < FZip->GetCount(); ++I)
    if (!IsFolderEntry(FZip->GetEntry(I))) ++Count;
  return Count;
}

int TCobaltArchive::ExtractAll(const std::string& Dir) {
  if (!FZip) throw ECobaltArchive("no archive is open");
  for (int I = 0; I < FZip->GetCount(); ++I)
    if (!StaysInside(FZip->GetEntry(I)->GetName()))
      throw ECobaltArchive(Format("archive %s names a file outside its folder: %s", FFileName.c_str(),
                                  FZip->GetEntry(I)->GetName().c_str()));
  int Count = 0;
  try {
    ForceDirectories(Dir);
    for (int I = 0; I < FZip->GetCount(); ++I) {
      Ref<IZipFileEntry> E = FZip->GetEntry(I);
      std::string Target = PathJoin(Dir, E->GetName());
      if (IsFolderEntry(E)) {
        ForceDirectories(Target);
        continue;
      }
      ForceDirectories(ExtractFilePath(Target));
      // A deflated entry is inflated straight into its file (size and CRC
      // still checked): a project's large tables are not held in memory
      // once more on their way to the disk.
      auto* Zipped = dynamic_cast<TZipFileEntry*>(E.get());
      if (Zipped && Zipped->LocalRecord().Method == 8 && !Zipped->GetEncrypted()) {
        try {
          Zipped->DecompressToFile(Target);
        } catch (...) {
          // A damaged entry leaves no file behind, as when it was inflated first.
          std::error_code Ec;
          std::filesystem::remove(Target, Ec);
          throw;
        }
      } else {
        E->SaveToFile(Target);
      }
      ++Count;
    }
  } catch (const ECobaltArchive&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;  // no damage of the file
  } catch (const std::exception& E) {
    throw ECobaltArchive(Format("archive %s cannot be extracted: %s", FFileName.c_str(), E.what()));
  }
  return Count;
}

std::vector<std::pair<std::string, std::string>> TCobaltArchive::ReadAll() {
  if (!FZip) throw ECobaltArchive("no archive is open");
  for (int I = 0; I < FZip->GetCount(); ++I)
    if (!StaysInside(FZip->GetEntry(I)->GetName()))
      throw ECobaltArchive(Format("archive %s names a file outside its folder: %s", FFileName.c_str(),
                                  FZip->GetEntry(I)->GetName().c_str()));
  std::vector<std::pair<std::string, std::string>> Files;
  try {
    for (int I = 0; I < FZip->GetCount(); ++I) {
      Ref<IZipFileEntry> E = FZip->GetEntry(I);
      if (!IsFolderEntry(E)) Files.emplace_back(E->GetName(), E->GetData());  // size and CRC checked
    }
  } catch (const std::bad_alloc&) {
    throw;  // no damage of the file
  } catch (const std::exception& E) {
    throw ECobaltArchive(Format("archive %s cannot be extracted: %s", FFileName.c_str(), E.what()));
  }
  return Files;
}

std::vector<std::string> TCobaltArchive::GetEntryNames() const {
  std::vector<std::string> Names;
  if (!FZip) return Names;
  for (int I = 0; I < FZip->GetCount(); ++I)
    if (!IsFolderEntry(FZip->GetEntry(I))) Names.push_back(FZip->GetEntry(I)->GetName());
  return Names;
}

void TCobaltArchive::Rebuild(const std::string& Dir) {
  if (!FZip) throw ECobaltArchive("no archive is open");
  std::string Temp;
  try {
    std::string UserData = FEvent ? FEvent->HeaderWrite() : FUserData;
    if (UserData.size() != CobaltUserDataSize)
      throw ECobaltArchive(Format("archive %s: the header's user data is not %zu bytes", FFileName.c_str(),
                                  CobaltUserDataSize));
    Ref<IZipFile> Zip = MakeRef<TZipFile>();
    for (int I = 0; I < FZip->GetCount(); ++I) {
      Ref<IZipFileEntry> Old = FZip->GetEntry(I);
      const std::string Name = Old->GetName();
      if (!StaysInside(Name)) throw ECobaltArchive(Format("archive %s names a file outside its folder", FFileName.c_str()));
      if (FEvent) FEvent->EntryAdding(Name);
      if (IsFolderEntry(Old)) {
        Zip->AddEntry(Name)->SetAttributes(Old->GetAttributes());
        continue;
      }
      const std::string Source = PathJoin(Dir, Name);
      if (!FileExists(Source)) throw ECobaltArchive(Format("archive %s: %s is missing", FFileName.c_str(), Name.c_str()));
      Ref<IZipFileEntry> E = Zip->AddFile(Name, Source);
      if (!E) throw ECobaltArchive(Format("archive %s: %s cannot be read", FFileName.c_str(), Name.c_str()));
      E->SetDateTime(Old->GetDateTime());
    }
    TMemoryStream Stream;
    Zip->SaveToStream(&Stream);
    Stream.SetPosition(0);
    Temp = MakeSiblingTempFile(FFileName);
    {
      std::ofstream Out(Temp, std::ios::binary | std::ios::trunc);
      Out.write(CobaltArchiveMagic, CobaltMagicSize);
      Out << UserData << Stream.ReadToEnd();
      Out.close();
      if (!Out) throw ECobaltArchive(Format("archive %s cannot be written", Temp.c_str()));
    }
    TakeOverPermissions(Temp, FFileName);
    std::filesystem::rename(Temp, FFileName);
  } catch (const std::exception& E) {
    if (!Temp.empty()) {
      std::error_code Ec;
      std::filesystem::remove(Temp, Ec);
    }
    if (dynamic_cast<const ECobaltArchive*>(&E) || dynamic_cast<const std::bad_alloc*>(&E)) throw;
    throw ECobaltArchive(Format("archive %s cannot be rebuilt: %s", FFileName.c_str(), E.what()));
  } catch (...) {
    if (!Temp.empty()) {
      std::error_code Ec;
      std::filesystem::remove(Temp, Ec);
    }
    throw;
  }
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
  std::ofstream Out(FileName, std::ios::binary | std::ios::trunc);
  Out.write(CobaltArchiveMagic, CobaltMagicSize);
  Out << U << Stream.ReadToEnd();
  Out.close();
  if (!Out) throw ECobaltArchive(Format("archive %s cannot be written", FileName.c_str()));
}
