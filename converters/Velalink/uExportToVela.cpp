#include "uExportToVela.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <set>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "CobaltArchive.h"
#include "EntryBounds.h"
#include "LumenFileUtils.h"
#include "PathUtils.h"
#include "ProjectTree.h"
#include "SiblingFile.h"
#include "SystemError.h"
#include "TargetTurn.h"
#include "TextCodec.h"
#include "VelaEngineUtils.h"
#include "VelaMsgBox.h"
#include "uMyPub.h"
#include "uVelalinkSettings.h"

namespace fs = std::filesystem;

namespace {

const char* const SParsing = "正在解析文件...";
const char* const SSaving = "正在保存数据...";
const char* const SDoneCleaning = "数据导出完毕，正在清理临时文件...";
const char* const SFailedCleaning = "导出失败，正在清理临时文件...";
const char* const SExportingUnit = "正在导出单位工程：";
const char* const SFoldersChanged = "目标文件夹在建立期间被改动（例如被换成了链接），请确认目标路径后再试";
const char* const SCannotMakeFolder = "无法建立文件夹 %s（%s），请另选目标文件夹";

// Removes a file this call made, when it is still there.
void RemoveOwnFile(const std::string& FileName) {
  if (FileName.empty()) return;
  std::error_code Ec;
  fs::remove(FileName, Ec);
}

}  // namespace

TExportToVela::TExportToVela(const std::string& ALibraryPath) : FLibraryPath(AddSlash(ALibraryPath)) {
  dmlData = std::make_unique<TdmlData>(FLibraryPath);
  FVersion = "4.8.2";
}

TExportToVela::~TExportToVela() { DeleteWorkDir(); }

void TExportToVela::ShowProcess(int APosition, const std::string& AMess) {
  ReportProgress(FProcessFunc, APosition, AMess);
}

std::string TExportToVela::GetWorkDir(bool IsPrj) {
  if (FTempDir.empty()) FTempDir = MakePrivateTempDir(FTempPrefix);
  return FTempDir + WorkDirPrefix(IsPrj);
}

void TExportToVela::DeleteWorkDir() {
  if (FTempDir.empty()) return;
  DeletePath(FTempDir);
  FTempDir.clear();
}

int TExportToVela::ExportToVela(const std::string& ASourceFile, const std::string& ADestFile,
                                TProcessEvent ProcessFunc, std::chrono::milliseconds WaitSpent) {
  if (!FileExists(ASourceFile)) return -1;
  std::string Ext = ExtractFileExt(ASourceFile);
  if (SameText(Ext, ".cbx")) {
    FIsMultiPrj = false;
  } else if (SameText(Ext, ".cby")) {
    FIsMultiPrj = true;
  } else {
    return -2;
  }
  // The model is renamed over the destination: were it the source, the
  // project would be gone and the call would answer success.
  const std::string OnSource = DestinationOnSource(ASourceFile, ADestFile, FIsMultiPrj);
  if (!OnSource.empty()) throw EDestinationIsSource(OnSource, ASourceFile);
  const TDestinationPlace Place = PlaceDestination(ADestFile);
  if (!Place.Error.empty()) throw EDestinationWrite(ADestFile, Place.Error, true);
  struct stat Source {};
  if (::stat(ASourceFile.c_str(), &Source) != 0) return -1;
  FSourceFile = ASourceFile;
  FSourceDev = Source.st_dev;
  FSourceIno = Source.st_ino;
  TDestinationFolders Folders(ADestFile);
  // Made, the folders may lead elsewhere than they did (a link put in the
  // way meanwhile).
  const std::string MadeOnSource = DestinationOnSource(ASourceFile, ADestFile, FIsMultiPrj);
  if (!MadeOnSource.empty()) throw EDestinationIsSource(MadeOnSource, ASourceFile);
  const TDestinationPlace Made = PlaceDestination(ADestFile);
  if (!Made.Error.empty() || !Made.Missing.empty())
    throw EDestinationWrite(ADestFile, Made.Error.empty() ? SFoldersChanged : Made.Error, true);
  // Conversions to one destination take turns; the one whose turn it is
  // removes what interrupted ones left of it. The host hears of a wait
  // while it lasts, and the wait ends within the settings' bound.
  FProcessFunc = ProcessFunc;
  const TTurnWait Wait{ReadVelalinkSettings(FLibraryPath + SVelalinkIniName).TurnWait(),
                       [this](const std::string& What) { ShowProcess(0, What); }, WaitSpent};
  const TTargetTurn Turn(Made.File(), ".velalink", "Velalink", GetTempDir(), Wait);
  FTempPrefix = Turn.TempFolderPrefix();
  FTempMark = Turn.Mark();
  struct TCleanUp {
    TExportToVela* Self;
    ~TCleanUp() { Self->DeleteWorkDir(); }
  } CleanUp{this};
  // The copy lies in this call's private folder, so that two conversions of
  // files with one name never meet.
  GetWorkDir(FIsMultiPrj);
  std::string Copy = FTempDir + ExtractFileName(ASourceFile);
  // A new file of its own, written through the descriptor that made it.
  const int CopyFd = ::open(Copy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (CopyFd < 0) {
    // A temp folder with no room left says so: the project is sound.
    // errno is taken before anything else runs: raising allocates.
    if (const int Err = errno; IsNoRoom(Err)) throw ENoRoom(Err, FTempDir);
    return -3;
  }
  std::error_code Ec;
  bool Copied = CopySourceFile(ASourceFile, CopyFd, Ec, [&](int64_t Waited, int64_t Bound) {
    ShowProcess(0, LeaseWaitText(ASourceFile, Waited, Bound));
  });
  if (::close(CopyFd) != 0 && Copied && errno != EINTR) {
    Ec.assign(errno, std::generic_category());
    Copied = false;
  }
  if (!Copied) {
    if (Ec == std::errc::operation_would_block) throw ESourceHeld(LeaseHeldText(ASourceFile));
    if (IsNoRoom(Ec.value())) throw ENoRoom(Ec.value(), FTempDir);
    return -3;
  }

  ShowProcess(5, SParsing);
  int Result = FIsMultiPrj ? ExportCBYToVela(Copy, ADestFile) : ExportCBXToVela(Copy, ADestFile, nullptr);
  ShowProcess(95, Result > 0 ? SDoneCleaning : SFailedCleaning);
  if (Result > 0) Folders.Keep();
  return Result;
}

namespace {

// A caption as a part of a file name: nothing in it may lead out of the
// destination folder or hide the file.
std::string FileNamePart(const std::string& Caption) {
  std::string Part = Caption;
  bool Leading = true;
  for (char& C : Part) {
    unsigned char U = static_cast<unsigned char>(C);
    if (C == '/' || C == '\\' || C == ':' || U < 0x20 || U == 0x7F || (Leading && C == '.')) C = '_';
    if (C != '_') Leading = false;
  }
  return Part;
}

// A unit model's file name: Prefix (folder and the destination's name and
// "_"), the three captions joined by "_", Suffix ("" or "_2", …) and the
// extension. A name longer than the folder takes loses characters from the
// end of its longest caption, one at a time, so each level stays readable;
// a prefix too long by itself is left for the write to refuse.
std::string UnitFileName(const std::string& Prefix, std::array<std::string, 3> Parts, const std::string& Suffix,
                         size_t Limit) {
  const size_t Fixed = ExtractFileName(Prefix).size() + 2 + Suffix.size() + std::strlen(SUnitFileExt);
  auto Length = [&] { return Fixed + Parts[0].size() + Parts[1].size() + Parts[2].size(); };
  while (Length() > Limit) {
    std::string* Longest = &Parts[0];
    for (std::string& P : Parts)
      if (P.size() > Longest->size()) Longest = &P;
    if (Longest->empty()) break;
    // One whole UTF-8 character off its end.
    size_t End = Longest->size() - 1;
    while (End > 0 && (static_cast<unsigned char>((*Longest)[End]) & 0xC0) == 0x80) --End;
    Longest->resize(End);
  }
  return Prefix + Parts[0] + "_" + Parts[1] + "_" + Parts[2] + Suffix + SUnitFileExt;
}

// A unit archive's name from the tree: a file directly inside the work folder.
bool IsPlainFileName(const std::string& Name) {
  return !Name.empty() && Name != "." && Name != ".." && Name.find('/') == std::string::npos &&
         Name.find('\\') == std::string::npos && Name.find('\0') == std::string::npos;
}

}  // namespace

void TExportToVela::ExportFileInfo(const Ref<IVelaDatabase>& ADB) {
  Ref<IVelaTable> Option = ADB->FindTable("Option");
  if (!Option) return;
  Ref<IVelaRecord> Rec;
  if (Option->GetRecordCount() > 0) {
    Rec = Option->GetRecords(0);
  } else {
    Rec = Option->NewRecord();
    Option->Append(Rec);
  }
  Rec->SetAsInteger("EstiType", 2);
  Rec->SetAsString("Region", "上海");
  Rec->SetAsString("Version", FVersion);
}

void TExportToVela::ExportProjectData(const Ref<IVelaDatabase>& ADB, const std::string& AName, double ABuildArea,
                                      double ASavedCost, int32_t ANodeType, int32_t APID, int32_t AID,
                                      const std::string& AFileName, const std::string& ACaption) {
  Ref<IVelaTable> BidNode = ADB->FindTable("BidNode");
  if (!BidNode) return;
  // MyRound gives -0 for 0; the model gets a plain 0.
  const double Cost = double(MyRound(-2, ASavedCost)) + 0.0;
  Ref<IVelaRecord> Rec = BidNode->NewRecord("BidNodeID;NodeCode;NodeName;NodeType;FloorArea;Order;Quantity;Rate;Amount",
                                            {AID, AName, ACaption, ANodeType, ABuildArea, AID, 1.0, Cost, Cost});
  if (ANodeType != 0) Rec->SetAsInteger("PID", APID);
  if (ANodeType == 2) Rec->SetAsString("TagFileName", AFileName);
  BidNode->Append(Rec);
}

int TExportToVela::ExportCBYToVela(const std::string& ASourceFile, const std::string& ADestFile) {
  std::string TreeTemplate = FindFileIgnoreCase(FLibraryPath + STemplateFolder, STreeTemplate);
  if (TreeTemplate.empty() || !FileExists(TreeTemplate)) return -5;
  // Every unit is made from the single template: without it no unit could be.
  std::string UnitTemplate = FindFileIgnoreCase(FLibraryPath + STemplateFolder, SSingleTemplate);
  if (UnitTemplate.empty() || !FileExists(UnitTemplate)) return -5;

  const std::string Dest = fs::absolute(ADestFile).string();
  const std::string DestDir = ExtractFilePath(Dest);
  // Temporary file = final name, renamed together once everything is written.
  std::vector<std::pair<std::string, std::string>> Pending;
  TDestinationFolders Folders(Dest);
  bool Done = false;
  struct TCleanUp {
    std::vector<std::pair<std::string, std::string>>& Pending;
    bool& Done;
    ~TCleanUp() {
      if (Done) return;
      for (const auto& P : Pending) RemoveOwnFile(P.first);
    }
  } CleanUp{Pending, Done};

  std::string TreeTemp;
  WriteDestination(Dest, [&] {
    TreeTemp = MakeSiblingTempFile(Dest, FTempMark);
    Pending.push_back({TreeTemp, Dest});
    WriteOwnFile(TreeTemp, [&](const std::string& To) {
      fs::copy_file(TreeTemplate, To, fs::copy_options::overwrite_existing);
    });
  });
  Ref<IVelaModel> TreeModel = VelaEngine()->CreateModel(false, nullptr);
  VelaEngine()->CreateModelXMLReader(false)->Read(TreeTemp, TreeModel, false);
  TreeModel->SetMode(gmLoad);
  Ref<IVelaDatabase> TreeDB = TreeModel->GetDatabases(0);
  ExportFileInfo(TreeDB);

  const std::string WorkDir = FitFileName(GetWorkDir(true) + ExtractFileNameNoExt(ASourceFile));
  // Only the tree and the unit archives it names are taken out of the
  // archive, each when it is first needed and once.
  TCobaltArchive Archive;
  const std::string TreeFile = PathJoin(WorkDir, SProjectTree);
  try {
    Archive.Open(ASourceFile);
    Archive.GetFiles();  // a name leaving the folder spoils the archive
    const int TreeEntry = Archive.FindFile(SProjectTree);
    if (TreeEntry < 0) return -3;
    Archive.ExtractEntry(TreeEntry, TreeFile, EntryInflateLimit(Archive, TreeEntry));
  } catch (const ECobaltEntryTooLarge&) {
    throw;
  } catch (const ECobaltArchive&) {
    return -3;
  }
  const int UnitCount = Archive.GetFileCount() - 1;
  std::set<std::string> Extracted;

  TProjectTree Tree;
  Tree.CreateDataModule();
  try {
    Tree.DataModuleLoadFromFile(TreeFile);
  } catch (const ECobaltTreeTooLarge&) {
    throw ECobaltTreeTooLarge(ASourceFile);  // named as the user knows it
  }
  const TProjectTreeNode& Root = Tree.Get_RootNode();
  const std::string UnitPrefix = ExtractFilePath(Dest) + ExtractFileNameNoExt(Dest) + "_";
  std::set<std::string> UnitFiles;
  int Id = 1;
  int UnitsDone = 0;
  ExportProjectData(TreeDB, Root.Get_Name(), 0, Root.Get_SavedCost(), 0, 0, Id, "", Root.Get_Caption());
  for (int I1 = 0; I1 < Root.Get_Count(); ++I1) {
    const TProjectTreeNode& N1 = Root.Get_Items(I1);
    const int Id1 = ++Id;
    ExportProjectData(TreeDB, N1.Get_Name(), 0, N1.Get_SavedCost(), 1, 1, Id1, "", N1.Get_Caption());
    for (int I2 = 0; I2 < N1.Get_Count(); ++I2) {
      const TProjectTreeNode& N2 = N1.Get_Items(I2);
      const int Id2 = ++Id;
      ExportProjectData(TreeDB, N2.Get_Name(), 0, N2.Get_SavedCost(), 1, Id1, Id2, "", N2.Get_Caption());
      for (int I3 = 0; I3 < N2.Get_Count(); ++I3) {
        const TProjectTreeNode& N3 = N2.Get_Items(I3);
        const int Id3 = ++Id;
        // Units with the same three captions (or the same shortened ones)
        // each keep a file of their own.
        const std::array<std::string, 3> Parts{FileNamePart(N1.Get_Caption()), FileNamePart(N2.Get_Caption()),
                                               FileNamePart(N3.Get_Caption())};
        std::string UnitFile = UnitFileName(UnitPrefix, Parts, "", NameLimit(DestDir));
        for (int N = 2; UnitFiles.count(UnitFile); ++N)
          UnitFile = UnitFileName(UnitPrefix, Parts, "_" + std::to_string(N), NameLimit(DestDir));
        UnitFiles.insert(UnitFile);

        // With no unit archive at all there is nothing to divide by.
        const int Position =
            UnitCount > 0 ? 10 + int(std::nearbyint(double(UnitsDone) / double(UnitCount) * 80.0)) : 10;
        ShowProcess(Position, SExportingUnit + ExtractFileName(UnitFile));

        if (!IsPlainFileName(N3.Get_Id())) return -3;
        std::string UnitTemp;
        WriteDestination(UnitFile, [&] {
          UnitTemp = MakeSiblingTempFile(UnitFile, FTempMark);
          Pending.push_back({UnitTemp, UnitFile});
          WriteOwnFile(UnitTemp, [&](const std::string& To) {
            fs::copy_file(UnitTemplate, To, fs::copy_options::overwrite_existing);
          });
        });
        Ref<IVelaModel> UnitModel = VelaEngine()->CreateModel(false, nullptr);
        VelaEngine()->CreateModelXMLReader(false)->Read(UnitTemp, UnitModel, false);
        UnitModel->SetMode(gmLoad);
        FBuildArea = 0;
        const std::string UnitArchive = PathJoin(WorkDir, N3.Get_Id());
        int Result;
        try {
          if (Extracted.insert(N3.Get_Id()).second) {
            const int Entry = Archive.FindFile(N3.Get_Id());
            // A unit the archive lacks fails as its archive cannot be opened.
            if (Entry >= 0) Archive.ExtractEntry(Entry, UnitArchive, EntryInflateLimit(Archive, Entry));
          }
          Result = ExportCBXToVela(UnitArchive, UnitFile, UnitModel);
        } catch (const ECobaltEntryTooLarge& E) {
          // Named as the user knows it: inside the multi-project archive.
          const std::string Entry = E.GetArchive() == UnitArchive ? N3.Get_Id() + "/" + E.GetEntry() : E.GetEntry();
          throw ECobaltEntryTooLarge(ASourceFile, Entry, E.GetSize(), E.GetLimit());
        } catch (const ECobaltArchive&) {
          return -3;
        }
        if (Result < 0) return Result;
        UnitModel->SetMode(gmRuntime);
        WriteDestination(UnitFile, [&] {
          WriteOwnFile(UnitTemp, [&](const std::string& To) {
            VelaEngine()->CreateModelXMLWriter()->Write(To, UnitModel, true, true);
          });
        });
        ExportProjectData(TreeDB, N3.Get_Name(), FBuildArea, N3.Get_SavedCost(), 2, Id2, Id3,
                          ExtractFileName(UnitFile), N3.Get_Caption());
        ++UnitsDone;
      }
    }
  }
  Tree.FreeDataModule();
  DeletePath(WorkDir);

  ShowProcess(90, SSaving);
  TreeModel->SetMode(gmRuntime);
  WriteDestination(Dest, [&] {
    WriteOwnFile(TreeTemp, [&](const std::string& To) {
      VelaEngine()->CreateModelXMLWriter()->Write(To, TreeModel, true, true);
    });
  });
  TreeModel = nullptr;
  TreeDB = nullptr;
  // The temporary files were made private; each model gets the permissions
  // of the file it replaces, or those of any new file.
  for (const auto& [Temp, Final] : Pending) TakeOverPermissions(Temp, Final);
  // None of the files may have become the source while the call ran, nor
  // be one the system will not let a rename replace (a name too long, another
  // user's file in a sticky folder): all are checked before the first is
  // renamed, so that one refused leaves every earlier model as it was; and
  // each is checked again for the source right before its rename.
  for (const auto& [Temp, Final] : Pending) {
    CheckNotSource(Final);
    if (const std::string Why = ReplaceRefusal(Final); !Why.empty()) throw EDestinationWrite(Final, Why, true);
  }
  // No structured binding here: clang 14, which builds the fuzz targets,
  // cannot capture one in a lambda.
  for (const auto& P : Pending) {
    CheckNotSource(P.second);
    WriteDestination(P.second, [&] { fs::rename(P.first, P.second); });
  }
  Done = true;
  Folders.Keep();
  return 2;
}

int TExportToVela::ExportCBXToVela(const std::string& ASourceFile, const std::string& ADestFile,
                                   const Ref<IVelaModel>& AModel) {
  Ref<IVelaModel> Model = AModel;
  std::string TempModel;
  std::unique_ptr<TDestinationFolders> Folders;
  struct TCleanUp {
    std::string& TempModel;
    ~TCleanUp() { RemoveOwnFile(TempModel); }
  } CleanUp{TempModel};

  Ref<IVelaDatabase> DB;
  if (!Model) {
    std::string Template = FindFileIgnoreCase(FLibraryPath + STemplateFolder, SSingleTemplate);
    if (Template.empty() || !FileExists(Template)) return -5;
    Folders = std::make_unique<TDestinationFolders>(ADestFile);
    WriteDestination(ADestFile, [&] {
      TempModel = MakeSiblingTempFile(fs::absolute(ADestFile).string(), FTempMark);
      WriteOwnFile(TempModel, [&](const std::string& To) {
        fs::copy_file(Template, To, fs::copy_options::overwrite_existing);
      });
    });
    Model = VelaEngine()->CreateModel(false, nullptr);
    VelaEngine()->CreateModelXMLReader(false)->Read(TempModel, Model, false);
    Model->SetMode(gmLoad);
  }
  DB = Model->GetDatabases(0);

  // The project's tables are inflated from the archive when they are read,
  // one at a time: no round trip through the disk, and the archive's other
  // entries are never inflated at all.
  TCobaltArchive Archive;
  // The project's own copy is named as the user's file it was made of.
  if (!AModel && !FSourceFile.empty()) Archive.SetShownName(FSourceFile);
  try {
    Archive.Open(ASourceFile);
  } catch (const ECobaltArchive&) {
    return -3;
  }
  FStdType = Archive.GetStdType();
  FPrjType = Archive.GetPrjType();
  if (FStdType != 0) return -10;
  std::unique_ptr<TProjectFiles> Files;
  try {
    if (Archive.GetFileCount() == 0) return -3;
    Files = std::make_unique<TProjectFiles>(Archive);
  } catch (const ECobaltArchive&) {
    return -3;
  }
  int Result;
  try {
    CheckProjectEntries(*Files);
    Result = ExportData(*Files, DB);
  } catch (const ECobaltEntryTooLarge&) {
    throw;
  } catch (const ECobaltArchive&) {
    return -3;  // a damaged entry, found when it was read
  }
  if (Result <= 0 || AModel) return Result;
  // Only a complete model reaches the destination.
  ShowProcess(90, SSaving);
  Model->SetMode(gmRuntime);
  WriteDestination(ADestFile, [&] {
    WriteOwnFile(TempModel, [&](const std::string& To) {
      VelaEngine()->CreateModelXMLWriter()->Write(To, Model, true, true);
    });
  });
  Model = nullptr;
  DB = nullptr;
  // The temporary file was made private; the model gets the permissions of
  // the file it replaces, or those of any new file.
  TakeOverPermissions(TempModel, ADestFile);
  CheckNotSource(ADestFile);
  WriteDestination(ADestFile, [&] { fs::rename(TempModel, ADestFile); });
  TempModel.clear();
  Folders->Keep();
  return Result;
}

void CheckProjectEntries(const TProjectFiles& Files) {
  auto Check = [&](const char* Name) {
    const std::string Found = Files.Find(Name);
    if (!Found.empty()) Files.CheckInflateLimit(Found);
  };
  for (const char* Table : SProjectTables) Check(Table);
  Check(SDataInfo);
  Check(SCostTable);
}

void CheckCBXReadable(const std::string& FileName, const std::string& Shown) {
  const std::string& Name = Shown.empty() ? FileName : Shown;
  TCobaltArchive Archive;
  Archive.SetShownName(Name);
  Archive.Open(FileName);
  if (Archive.GetFileCount() == 0) throw ECobaltArchive(Format("文件 %s 中没有任何文件", Name.c_str()));
  const std::string Duplicate = Archive.FindDuplicateName();
  if (!Duplicate.empty()) throw ECobaltDuplicateEntry(Name, Duplicate);
  TProjectFiles Files(Archive);
  CheckProjectEntries(Files);
  const std::string Summary = Files.Find("GljTotal.DB");
  if (Summary.empty()) throw ECobaltArchive(Format("文件 %s 中没有 GljTotal.DB", Name.c_str()));
  TParadoxTable Table;
  try {
    Table.OpenFromBytes(Files.Read(Summary));
    for (Table.First(); !Table.Eof(); Table.Next()) {
    }
  } catch (const ECobaltArchive&) {
    throw;
  } catch (const std::exception& E) {
    throw ECobaltArchive(Format("无法读取文件 %s 中的 GljTotal.DB：%s", Name.c_str(), E.what()));
  }
}

void CheckCBYReadable(const std::string& FileName, const std::string& WorkDir,
                      const std::set<std::string>& ReadWhole, const std::string& Shown) {
  const std::string& Name = Shown.empty() ? FileName : Shown;
  TCobaltArchive Archive;
  Archive.SetShownName(Name);
  Archive.Open(FileName);
  Archive.GetFiles();  // a name leaving the folder spoils the archive
  const std::string Duplicate = Archive.FindDuplicateName();
  if (!Duplicate.empty()) throw ECobaltDuplicateEntry(Name, Duplicate);
  const int TreeEntry = Archive.FindFile(SProjectTree);
  if (TreeEntry < 0) throw ECobaltArchive(Format("文件 %s 中没有 %s", Name.c_str(), SProjectTree));
  const std::string TreeFile = PathJoin(WorkDir, SProjectTree);
  Archive.ExtractEntry(TreeEntry, TreeFile, EntryInflateLimit(Archive, TreeEntry));
  TProjectTree Tree;
  Tree.CreateDataModule();
  try {
    Tree.DataModuleLoadFromFile(TreeFile);
  } catch (const ECobaltTreeTooLarge&) {
    throw ECobaltTreeTooLarge(Name);
  }
  std::set<std::string> Checked;
  const TProjectTreeNode& Root = Tree.Get_RootNode();
  for (int I1 = 0; I1 < Root.Get_Count(); ++I1) {
    const TProjectTreeNode& N1 = Root.Get_Items(I1);
    for (int I2 = 0; I2 < N1.Get_Count(); ++I2) {
      const TProjectTreeNode& N2 = N1.Get_Items(I2);
      for (int I3 = 0; I3 < N2.Get_Count(); ++I3) {
        const std::string& Id = N2.Get_Items(I3).Get_Id();
        if (!Checked.insert(Id).second) continue;
        if (!IsPlainFileName(Id))
          throw ECobaltArchive(Format("文件 %s 的项目树中的单位工程 %s 不是其中的文件名", Name.c_str(), Id.c_str()));
        const int Entry = Archive.FindFile(Id);
        if (Entry < 0) throw ECobaltArchive(Format("文件 %s 中没有单位工程 %s", Name.c_str(), Id.c_str()));
        if (!ReadWhole.count(Id)) {
          CheckEntryInflateLimit(Archive, Entry);
          continue;
        }
        const std::string Unit = PathJoin(WorkDir, Id);
        Archive.ExtractEntry(Entry, Unit, EntryInflateLimit(Archive, Entry));
        CheckCBXReadable(Unit, Name + "/" + Id);
        DeleteFile(Unit);
      }
    }
  }
  Tree.FreeDataModule();
  DeleteFile(TreeFile);
}

TDestinationFolders::TDestinationFolders(const std::string& ADestFile) {
  const TDestinationPlace Place = PlaceDestination(ADestFile);
  if (!Place.Error.empty()) throw EDestinationWrite(ADestFile, Place.Error, true);
  for (const std::string& Folder : Place.Missing) {
    if (::mkdir(Folder.c_str(), 0755) != 0) {
      const std::string Reason = Format(SCannotMakeFolder, Folder.c_str(), SystemErrorText(errno).c_str());
      throw EDestinationWrite(ADestFile, Reason, true);  // the destructor removes what was made
    }
    FMade.push_back(Folder);
  }
}

TDestinationFolders::~TDestinationFolders() {
  for (auto It = FMade.rbegin(); It != FMade.rend(); ++It) ::rmdir(It->c_str());  // only when empty
}

void TExportToVela::CheckNotSource(const std::string& FileName) const {
  if (FSourceFile.empty()) return;
  struct stat St {};
  if (::stat(FileName.c_str(), &St) == 0 && St.st_dev == FSourceDev && St.st_ino == FSourceIno)
    throw EDestinationIsSource(FileName, FSourceFile);
}

std::string EntryTooLargeMessage(const ECobaltEntryTooLarge& E) {
  if (dynamic_cast<const ECobaltTreeTooLarge*>(&E))
    return Format(STreeTooLarge, ExtractFileName(E.GetArchive()).c_str(), E.GetEntry().c_str(), (long long)E.GetLimit());
  return Format(SEntryTooLarge, ExtractFileName(E.GetArchive()).c_str(), E.GetEntry().c_str(),
                (long long)E.GetSize(), (long long)E.GetLimit());
}

std::string FailureBox(int32_t Result, const std::string& ASourceFile) {
  const std::string Name = ExtractFileName(ASourceFile);
  switch (Result) {
    case -1: return Format(SSourceMissing, ASourceFile.c_str());
    case -2: return Format(SWrongExtension, Name.c_str());
    case -3: return Format(SCannotOpen, Name.c_str());
    case -4: return SDamagedData;
    case -5: return Format(STemplateMissing, Name.c_str());
    case -10: return Format(SOtherStandard, Name.c_str());
    case ResultOutOfMemory: return SOutOfMemory;
    default: return Format(SOtherFailure, Name.c_str(), int(Result));
  }
}

int32_t GuardedExport(const std::function<int32_t()>& Convert, const char* ASourceFile) {
  int32_t Result = -4;
  std::string Box;
  try {
    Result = Convert();
  } catch (const std::bad_alloc&) {
    Result = ResultOutOfMemory;
  } catch (const ECobaltEntryTooLarge& E) {
    Result = ResultEntryTooLarge;
    Box = EntryTooLargeMessage(E);
  } catch (const EDestinationWrite& E) {
    Result = ResultCannotWriteDest;
    Box = E.Message();
  } catch (const EDestinationIsSource& E) {
    Result = ResultCannotWriteDest;
    Box = E.Message();
  } catch (const ETurnRefused& E) {
    Result = ResultCannotWriteDest;
    Box = E.Message();
  } catch (const ESourceHeld& E) {
    Result = -3;
    Box = E.Message();
  } catch (const ENoRoom& E) {
    // No damage of the project: a file the conversion writes found no room.
    Result = ResultCannotWriteDest;
    Box = Format(SNoRoom, ExtractFileName(ASourceFile ? ASourceFile : "").c_str(), E.Message().c_str());
  } catch (const EWorkFolder& E) {
    // No damage of the project either: the temp folder takes no folder.
    Result = ResultCannotWriteDest;
    Box = Format(SNoWorkFolder, ExtractFileName(ASourceFile ? ASourceFile : "").c_str(), E.Message().c_str());
  } catch (...) {
    Result = -4;
  }
  if (Result < 0) {
    try {
      if (Result == -4 || Result == ResultOutOfMemory || Box.empty())
        Box = FailureBox(Result, ASourceFile ? ASourceFile : "");
      ShowMessageBoxEx(Box, SDamagedCaption, MB_OK | MB_ICONERROR);
    } catch (...) {
    }
  }
  return Result;
}
