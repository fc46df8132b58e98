#include "uExportToVela.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "CobaltArchive.h"
#include "LumenFileUtils.h"
#include "PathUtils.h"
#include "TextCodec.h"
#include "VelaEngineUtils.h"
#include "uMyPub.h"

namespace fs = std::filesystem;

namespace {

const char* const SParsing = "正在解析文件...";
const char* const SSaving = "正在保存数据...";
const char* const SDoneCleaning = "数据导出完毕，正在清理临时文件...";
const char* const SFailedCleaning = "导出失败，正在清理临时文件...";
const char* const SMultiNotImplemented = "多项目工程的转换尚未提供 (not implemented)";

// Removes a file this call made, when it is still there.
void RemoveOwnFile(const std::string& FileName) {
  if (FileName.empty()) return;
  std::error_code Ec;
  fs::remove(FileName, Ec);
}

// The folders of Dir that do not exist yet, outermost first.
std::vector<std::string> MissingFolders(const std::string& Dir) {
  std::vector<std::string> Missing;
  std::error_code Ec;
  for (fs::path P = fs::absolute(fs::path(Dir), Ec).lexically_normal(); !P.empty() && !fs::exists(P, Ec);
       P = P.parent_path()) {
    Missing.insert(Missing.begin(), P.string());
    if (P == P.parent_path()) break;
  }
  return Missing;
}

// A new empty file beside Target that only this call knows: the model is
// written there and renamed over Target once complete.
std::string MakeSiblingTempFile(const std::string& Target) {
  std::string Pattern = PathJoin(ExtractFilePath(Target), "." + ExtractFileName(Target) + ".XXXXXX");
  std::vector<char> Name(Pattern.begin(), Pattern.end());
  Name.push_back('\0');
  int Fd = ::mkstemp(Name.data());
  if (Fd < 0) throw EFCreateError(Format("无法创建文件 %s：%s", Pattern.c_str(), std::strerror(errno)));
  ::close(Fd);
  return std::string(Name.data());
}

// What a file made with the default mode gets under the process's umask.
fs::perms NewFilePermissions() {
  mode_t Mask = ::umask(0);
  ::umask(Mask);
  return fs::perms(0666 & ~Mask);
}

}  // namespace

TExportToVela::TExportToVela(const std::string& ALibraryPath) : FLibraryPath(AddSlash(ALibraryPath)) {
  dmlData = std::make_unique<TdmlData>(FLibraryPath);
  FVersion = "4.8.2";
}

TExportToVela::~TExportToVela() { DeleteWorkDir(); }

void TExportToVela::ShowProcess(int APosition, const std::string& AMess) {
  if (!FProcessFunc.Code) return;
  // Handed over as the host's counted strings are laid out: the 32-bit
  // length in the four bytes before the first character, a NUL after it.
  std::string Text = UTF8ToCP936(AMess);
  std::vector<char> Buffer(4 + Text.size() + 1, '\0');
  int32_t Len = int32_t(Text.size());
  std::memcpy(Buffer.data(), &Len, 4);
  std::memcpy(Buffer.data() + 4, Text.data(), Text.size());
  FProcessFunc.Code(FProcessFunc.Data, APosition, Buffer.data() + 4);
}

std::string TExportToVela::GetWorkDir(bool IsPrj) {
  if (FTempDir.empty()) {
    std::string Pattern = GetTempDir() + "Velalink.XXXXXX";
    std::vector<char> Name(Pattern.begin(), Pattern.end());
    Name.push_back('\0');
    // mkdtemp makes the folder with mode 0700: nobody else reads the copy.
    if (!::mkdtemp(Name.data()))
      throw EFCreateError(Format("无法创建临时文件夹 %s：%s", Pattern.c_str(), std::strerror(errno)));
    FTempDir = AddSlash(Name.data());
  }
  auto Ticks =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  std::string Digits = std::to_string(static_cast<unsigned long long>(Ticks) & 0xFFFFFFFFull);
  if (Digits.size() > 4) Digits = Digits.substr(Digits.size() - 4);
  return FTempDir + (IsPrj ? "PrjTemp" : "FileTemp") + Digits + "_";
}

void TExportToVela::DeleteWorkDir() {
  if (FTempDir.empty()) return;
  DeletePath(FTempDir);
  FTempDir.clear();
}

int TExportToVela::ExportToVela(const std::string& ASourceFile, const std::string& ADestFile,
                                TProcessEvent ProcessFunc) {
  FNotImplemented = false;
  if (!FileExists(ASourceFile)) return -1;
  std::string Ext = ExtractFileExt(ASourceFile);
  if (SameText(Ext, ".cbx")) {
    FIsMultiPrj = false;
  } else if (SameText(Ext, ".cby")) {
    FIsMultiPrj = true;
  } else {
    return -2;
  }
  struct TCleanUp {
    TExportToVela* Self;
    ~TCleanUp() { Self->DeleteWorkDir(); }
  } CleanUp{this};
  // The copy lies in this call's private folder, so that two conversions of
  // files with one name never meet.
  GetWorkDir(FIsMultiPrj);
  std::string Copy = FTempDir + ExtractFileName(ASourceFile);
  std::error_code Ec;
  if (!fs::copy_file(ASourceFile, Copy, fs::copy_options::overwrite_existing, Ec) || Ec) return -3;

  FProcessFunc = ProcessFunc;
  ShowProcess(5, SParsing);
  int Result = FIsMultiPrj ? ExportCBYToVela(Copy, ADestFile) : ExportCBXToVela(Copy, ADestFile, nullptr);
  ShowProcess(95, Result > 0 ? SDoneCleaning : SFailedCleaning);
  return Result;
}

int TExportToVela::ExportCBYToVela(const std::string&, const std::string&) {
  FNotImplemented = true;
  ShowProcess(50, SMultiNotImplemented);
  return -4;
}

int TExportToVela::ExportCBXToVela(const std::string& ASourceFile, const std::string& ADestFile,
                                   const Ref<IVelaModel>& AModel) {
  Ref<IVelaModel> Model = AModel;
  std::string TempModel;
  std::vector<std::string> CreatedFolders;
  bool Done = false;
  struct TCleanUp {
    std::string& TempModel;
    std::vector<std::string>& Folders;
    bool& Done;
    ~TCleanUp() {
      RemoveOwnFile(TempModel);
      if (Done) return;
      std::error_code Ec;
      for (auto It = Folders.rbegin(); It != Folders.rend(); ++It) fs::remove(*It, Ec);  // only when empty
    }
  } CleanUp{TempModel, CreatedFolders, Done};

  Ref<IVelaDatabase> DB;
  if (!Model) {
    std::string Template = FindFileIgnoreCase(FLibraryPath + STemplateFolder, SSingleTemplate);
    if (Template.empty() || !FileExists(Template)) return -5;
    std::string DestDir = ExtractFilePath(fs::absolute(ADestFile).string());
    CreatedFolders = MissingFolders(DestDir);
    if (!CreatedFolders.empty() && !ForceDirectories(DestDir))
      throw EFCreateError(Format("无法创建文件夹 %s", DestDir.c_str()));
    TempModel = MakeSiblingTempFile(fs::absolute(ADestFile).string());
    fs::copy_file(Template, TempModel, fs::copy_options::overwrite_existing);
    Model = VelaEngine()->CreateModel(false, nullptr);
    VelaEngine()->CreateModelXMLReader(false)->Read(TempModel, Model, false);
    Model->SetMode(gmLoad);
  }
  DB = Model->GetDatabases(0);

  const std::string WorkDir = GetWorkDir(false) + ExtractFileNameNoExt(ASourceFile);
  TCobaltArchive Archive;
  try {
    Archive.Open(ASourceFile);
  } catch (const ECobaltArchive&) {
    return -3;
  }
  FStdType = Archive.GetStdType();
  FPrjType = Archive.GetPrjType();
  if (FStdType != 0) return -10;
  try {
    if (Archive.GetFileCount() == 0 || Archive.ExtractAll(WorkDir) == 0) return -3;
  } catch (const ECobaltArchive&) {
    return -3;
  }

  int Result = ExportData(WorkDir, DB);
  DeletePath(WorkDir);
  if (Result <= 0 || AModel) return Result;
  // Only a complete model reaches the destination.
  ShowProcess(90, SSaving);
  Model->SetMode(gmRuntime);
  VelaEngine()->CreateModelXMLWriter()->Write(TempModel, Model, true, true);
  Model = nullptr;
  DB = nullptr;
  // The temporary file was made private; the model gets the permissions of
  // the file it replaces, or those of any new file.
  std::error_code Ec;
  fs::file_status Earlier = fs::status(ADestFile, Ec);
  fs::permissions(TempModel, Ec ? NewFilePermissions() : Earlier.permissions());
  fs::rename(TempModel, ADestFile);
  TempModel.clear();
  Done = true;
  return Result;
}

int TExportToVela::ExportData(const std::string& ADBPath, const Ref<IVelaDatabase>&) {
  ResIDMapList.clear();
  FBIDMapList.clear();
  if (!dmlData->ConnectDB(ADBPath)) return -4;
  dmlData->DisConnectDB();
  return 1;
}
