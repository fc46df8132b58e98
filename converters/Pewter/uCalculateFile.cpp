#include "uCalculateFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "DestinationPlace.h"
#include "EntryBounds.h"
#include "LumenFileUtils.h"
#include "PathUtils.h"
#include "ProjectTree.h"
#include "SiblingFile.h"
#include "SystemError.h"
#include "TargetTurn.h"
#include "VelaMsgBox.h"
#include "uExportToVela.h"
#include "uMyPub.h"
#include "uVelalinkSettings.h"
#include "udmlData.h"

namespace fs = std::filesystem;

namespace {

const char* const SParsing = "正在解析文件...";
const char* const SCalcFailed = "重算失败，正在清理临时文件...";
const char* const SCalcDone = "重算完毕，准备导出Vela...";
const char* const SDoneCleaning = "数据导出完毕，正在清理临时文件...";
const char* const SFailedCleaning = "导出失败，正在清理临时文件...";
const char* const SCreating = "正在创建Cobalt适配器对象...";
const char* const SInitialising = "正在初始化Cobalt适配器对象...";
const char* const SOpening = "正在打开预算文件...";
const char* const SUpdating = "正在更新价格...";
const char* const SCalculating = "正在计算...";
const char* const SSavingFile = "正在保存...";
const char* const SClosing = "正在关闭...";
const char* const SSaving = "正在保存数据...";
const char* const SCalculatingUnit = "正在重算单位工程：";
const char* const SNoFileBeside = "无法在文件 %s 所在的文件夹中建立重新计价用的副本，请检查该文件夹是否可写、磁盘空间是否足够";
const char* const SNoFileBesideBecause = "无法在文件 %s 所在的文件夹中建立重新计价用的副本：%s";
const char* const SWouldNotReadBack = "文件 %s 重新计价后的结果无法按转换程序的方式读回：%s";
const char* const SCannotLink = "无法建立链接 %s（%s）";
const char* const SCannotRename = "无法把 %s 改名为 %s（%s）";
const char* const SFileError = "%s（%s）";

// The converter shows a box of its own with every failure: a second box
// would only say less.
bool ConverterShowsBox(int Result) { return Result < 0; }

// The box of a failure a road answers without one of its own: Multi, the
// road of ".cby".
std::string RoadFailureBox(int Result, bool Multi, const std::string& ASourceFile) {
  const std::string Name = ExtractFileName(ASourceFile);
  switch (Result) {
    case -1: return Format(SPewterSourceMissing, ASourceFile.c_str());
    case -6: return Format(SNoPrices, Name.c_str());
    case -4: return Format(Multi ? SUnitCannotOpen : SPewterWrongExtension, Name.c_str());
    case -2: return Format(SPewterCannotOpen, Name.c_str());
    case -3: return Format(SNoBudgetEngine, Name.c_str());
    default: return Format(SPewterOtherFailure, Name.c_str(), Result);
  }
}

// Closes what was opened and finalises what was initialised, on every way
// out of a road.
struct TEngineSession {
  IBudgetEngine* Engine = nullptr;
  bool Initialized = false;
  bool Opened = false;
  void Close() {
    if (Opened) Engine->Close();
    Opened = false;
  }
  void Finalize() {
    Close();
    if (Initialized) Engine->Finalize();
    Initialized = false;
  }
  ~TEngineSession() { Finalize(); }
};

std::unique_ptr<IBudgetEngine> CreateEngine(const TBudgetEngineFactory& Factory) {
  try {
    return Factory ? Factory() : nullptr;
  } catch (...) {
    return nullptr;
  }
}

// Refuses an archive of which two entries land on one file before anything
// is written: rebuilt from the extracted files, both would get the bytes of
// the one extracted last.
void CheckNoDuplicates(const TCobaltArchive& Archive, const std::string& Shown) {
  const std::string Duplicate = Archive.FindDuplicateName();
  if (!Duplicate.empty()) throw ECobaltDuplicateEntry(Shown, Duplicate);
}

// A unit archive's name from the tree: a file directly inside the work folder.
bool IsPlainFileName(const std::string& Name) {
  return !Name.empty() && Name != "." && Name != ".." && Name.find('/') == std::string::npos &&
         Name.find('\\') == std::string::npos;
}

// The file a source names: through symbolic links (its folder's included),
// where re-pricing writes, so that a link stays a link.
std::string RealFile(const std::string& File) {
  std::error_code Ec;
  const fs::path Real = fs::canonical(File, Ec);
  return Ec ? File : Real.string();
}

// Raises ESourceHasOtherNames when File has another hard link: a re-priced
// file renamed over one name leaves the others on the old content. Raises
// ECobaltArchive when the system would refuse the rename over File: found
// only once the project is converted, that would leave a destination with
// prices that the project does not have.
void CheckReplaceable(const std::string& File) {
  struct stat St {};
  if (::stat(File.c_str(), &St) == 0 && St.st_nlink > 1) throw ESourceHasOtherNames(File, int(St.st_nlink - 1));
  if (const std::string Why = ReplaceRefusal(File); !Why.empty()) throw ECobaltArchive(Why);
}

// Why no copy could be made beside Source (the failure being handled), in
// the user's words and naming no temporary file; "" when not known.
std::string NoCopyReason(const std::string& Source) {
  int Err = 0;
  try {
    throw;
  } catch (const ENoRoom& E) {
    return E.Message();
  } catch (const EStreamError& E) {
    Err = E.ErrorCode();
  } catch (const fs::filesystem_error& E) {
    Err = E.code().value();
  } catch (...) {
  }
  if (IsNoRoom(Err)) return NoRoomReason(Err, ExtractFilePath(Source));
  return Err != 0 ? SystemErrorText(Err) : std::string();
}

// A file this call made, removed on every way out unless taken from it.
struct TOwnFile {
  std::string File;
  TOwnFile() = default;
  TOwnFile(const TOwnFile&) = delete;
  TOwnFile& operator=(const TOwnFile&) = delete;
  ~TOwnFile() {
    std::error_code Ec;
    if (!File.empty()) fs::remove(File, Ec);
  }
};

}  // namespace

void ShowErrorBox(const std::string& Text) {
  try {
    ShowMessageBoxEx(Text, SDamagedCaption, MB_OK | MB_ICONERROR);
  } catch (...) {
  }
}

std::string CurrentFailureReason() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return "内存不足";
  } catch (const fs::filesystem_error& E) {
    // The system's words are English: the file and the reason in the
    // user's.
    const std::string Text = SystemErrorText(E.code().value());
    return E.path1().empty() ? Text : Format(SFileError, E.path1().c_str(), Text.c_str());
  } catch (const EWorkFolder& E) {
    return E.Message();
  } catch (const EStreamError& E) {
    // The stream's words are English and name whatever file it wrote: the
    // system's reason in the user's.
    return StreamErrorText(E);
  } catch (const std::exception& E) {
    return E.what();
  } catch (...) {
    return "未知错误";
  }
}

ESourceHasOtherNames::ESourceHasOtherNames(const std::string& File, int Others)
    : Exception(Format(SSourceHasOtherNames, ExtractFileName(File).c_str(), Others)) {}

TCalculateFile::TCalculateFile(TExportToVelaFunc AExport, TBudgetEngineFactory AEngine,
                               TExportAfterWaitFunc AExportAfterWait)
    : FExport(AExport), FEngine(std::move(AEngine)), FExportAfterWait(AExportAfterWait) {}

TCalculateFile::~TCalculateFile() { DeleteWorkDir(); }

void TCalculateFile::ShowProcess(int APosition, const std::string& AMess) {
  FPosition = APosition;
  ReportProgress(FProcessFunc, APosition, AMess);
}

TLeaseWaitReport TCalculateFile::LeaseReport(const std::string& ASourceFile) {
  // Told at the step it holds up, which stays where it was.
  return [this, ASourceFile](int64_t Waited, int64_t Bound) {
    const int Position = FPosition;
    ShowProcess(Position, LeaseWaitText(ASourceFile, Waited, Bound));
  };
}

std::string TCalculateFile::OwnTempDir() {
  if (FTempDir.empty()) FTempDir = MakePrivateTempDir(FTempPrefix);
  return FTempDir;
}

std::string TCalculateFile::GetWorkDir(bool IsPrj) { return OwnTempDir() + WorkDirPrefix(IsPrj); }

void TCalculateFile::DeleteWorkDir() {
  if (FTempDir.empty()) return;
  DeletePath(FTempDir);
  FTempDir.clear();
}

int TCalculateFile::CalculateFile(const std::string& ASourceFile, const std::string& ADestFile,
                                  const TVelaPriceList* APrices, TProcessEvent ProcessFunc) {
  try {
    auto Refused = [&](int Result) {
      ShowErrorBox(RoadFailureBox(Result, false, ASourceFile));
      return Result;
    };
    if (!FileExists(ASourceFile)) return Refused(-1);
    if (VelaPrice::Count(APrices) == 0) return Refused(-6);
    const std::string Ext = ExtractFileExt(ASourceFile);
    const bool Multi = SameText(Ext, ".cby");
    if (!Multi && !SameText(Ext, ".cbx")) return Refused(-4);
    // Re-priced and then converted over itself, the project would be lost.
    const std::string OnSource = DestinationOnSource(ASourceFile, ADestFile, Multi);
    if (!OnSource.empty()) {
      ShowErrorBox(EDestinationIsSource(OnSource, ASourceFile).Message());
      return -5;
    }
    // Nor is a project re-priced for a conversion that cannot write its
    // destination: what can be known of it before anything is written is
    // checked now.
    const TDestinationPlace Place = PlaceDestination(ADestFile);
    if (!Place.Error.empty()) {
      ShowErrorBox(EDestinationWrite(ADestFile, Place.Error, true).Message());
      return -5;
    }
    FPrices = std::make_unique<TVelaPriceIndex>(APrices);
    FProcessFunc = ProcessFunc;
    const std::string Source = RealFile(ASourceFile);
    // Re-pricings of one project take turns until the call ends, the
    // conversion of the re-priced project included; the lock lies beside
    // the project, so that renaming the re-priced file over it ends no turn.
    // The host hears of a wait while it lasts, and the wait ends within
    // the bound of the settings beside the library (Velalink's, which the
    // conversion reads too).
    const TTurnWait Wait{ReadVelalinkSettings(GetModulePath() + SVelalinkIniName).TurnWait(),
                         [this](const std::string& What) { ShowProcess(0, What); }};
    const TTargetTurn Turn(Source, SLeftoverMark, "Pewter", GetTempDir(), Wait);
    FWaitSpent = Turn.Waited();
    FTempPrefix = Turn.TempFolderPrefix();
    FTempMark = Turn.Mark();
    ShowProcess(5, SParsing);

    int Result;
    std::string Box;
    // The re-priced project, beside the source until it replaces it.
    TOwnFile RePriced;
    try {
      Result = Multi ? CalculateCBY(Source, RePriced.File) : CalculateCBX(Source, RePriced.File);
    } catch (const ESourceHasOtherNames& E) {
      Result = -5;
      Box = E.Message();
    } catch (const ESourceHeld& E) {
      // Held at any step it is read: not opened, as the conversion says.
      Result = -2;
      Box = E.Message();
    } catch (const ECobaltDuplicateEntry& E) {
      Result = ResultDuplicateEntry;
      Box = Format(SDuplicateEntry, ExtractFileName(E.GetArchive()).c_str(), E.GetEntry().c_str());
    } catch (const ECobaltEntryTooLarge& E) {
      Result = ResultPewterEntryTooLarge;
      Box = EntryTooLargeMessage(E);
    } catch (...) {
      // Walking, calculating or saving failed, or the re-priced file would
      // not read back: nothing was converted, and the source was not
      // replaced. The failure's own words say why.
      Result = -5;
      Box = Format(SRePriceFailed, ExtractFileName(ASourceFile).c_str(), CurrentFailureReason().c_str());
    }
    if (Result < 0) {
      DeleteWorkDir();
      ShowProcess(95, SCalcFailed);
      ShowErrorBox(Box.empty() ? RoadFailureBox(Result, Multi, ASourceFile) : Box);
      return Result;
    }
    ShowProcess(95, SCalcDone);
    // The re-priced project is converted before it replaces the source, so
    // that a conversion that fails leaves the source as it was.
    int Exported;
    std::string NotHanded;
    try {
      Exported = Export(ASourceFile, RePriced.File, ADestFile);
    } catch (...) {
      Exported = -5;
      NotHanded = CurrentFailureReason();
    }
    if (Exported <= 0) {
      // The converter leaves no new file behind a failure: nothing to delete.
      DeleteWorkDir();
      ShowProcess(95, SFailedCleaning);
      const std::string Name = ExtractFileName(ASourceFile);
      if (!NotHanded.empty())
        ShowErrorBox(Format(SNotHandedOver, Name.c_str(), NotHanded.c_str()));
      else if (!ConverterShowsBox(Exported))
        ShowErrorBox(Format(SConversionFailed, Name.c_str(), Exported, ""));
      return -5;
    }
    if (!RePriced.File.empty()) {
      try {
        TakeOverPermissions(RePriced.File, Source);
        if (::rename(RePriced.File.c_str(), Source.c_str()) != 0)
          throw Exception(Format(SCannotRename, RePriced.File.c_str(), Source.c_str(), SystemErrorText(errno).c_str()));
        RePriced.File.clear();
      } catch (...) {
        const std::string Reason = CurrentFailureReason();
        DeleteWorkDir();
        ShowProcess(95, SCalcFailed);
        ShowErrorBox(
            Format(SReplaceFailed, ExtractFileName(ASourceFile).c_str(), ADestFile.c_str(), Reason.c_str()));
        return -5;
      }
    }
    DeleteWorkDir();
    ShowProcess(95, SDoneCleaning);
    return Result;
  } catch (const ETurnRefused& E) {
    ShowErrorBox(E.Message());
    return -5;
  } catch (...) {
    const std::string Reason = CurrentFailureReason();
    DeleteWorkDir();
    ShowErrorBox(Format(SCalculateFailed, ExtractFileName(ASourceFile).c_str(), Reason.c_str()));
    return -5;
  }
}

int TCalculateFile::Export(const std::string& ASourceFile, const std::string& ARePriced,
                           const std::string& ADestFile) {
  if (!FExport) throw Exception("没有转换程序");
  // The converter goes by the extension of the name it is given and names
  // the project by it: the re-priced file is handed over as a link of the
  // source's own name.
  std::string From = ASourceFile;
  if (!ARePriced.empty()) {
    From = OwnTempDir() + ExtractFileName(ASourceFile);
    std::error_code Ec;
    fs::create_symlink(fs::absolute(ARePriced, Ec), From, Ec);
    if (Ec) throw Exception(Format(SCannotLink, From.c_str(), SystemErrorText(Ec.value()).c_str()));
  }
  if (FExportAfterWait)
    return FExportAfterWait(From.c_str(), ADestFile.c_str(), FProcessFunc.Code, FProcessFunc.Data,
                            int64_t(FWaitSpent.count()));
  return FExport(From.c_str(), ADestFile.c_str(), FProcessFunc.Code, FProcessFunc.Data);
}

bool TCalculateFile::RePrice(IBudgetEngine& AEngine, const TVelaPriceIndex& APrices) {
  bool Changed = false;
  const int Count = AEngine.GetNodeCount();
  for (int I = 0; I < Count; ++I) {
    const TBudgetSummaryNode Node = AEngine.GetNode(I);
    const TVelaPriceItem* Item = APrices.Find(Node.Name);
    // A price that is no number would spoil every total computed from it.
    if (!Item || !std::isfinite(Item->Price) || VelaPrice::SamePrice(Item->Price, Node.Price)) continue;
    AEngine.SetPrice(I, Item->Price);
    Changed = true;
  }
  return Changed;
}

std::string CopyBesideSource(const std::string& Source, const std::string& Mark, const TLeaseWaitReport& Report) {
  // Whoever may add names to the project's folder may put a link at the
  // copy's name while the copy waits for the source (its lease's holder
  // hears when): the copy goes into the file made here, through the
  // descriptor that made it, never by its name.
  int Fd = -1;
  const std::string Copy = MakeSiblingTempFile(Source, Mark, Fd);
  struct TClose {
    int Fd;
    ~TClose() { ::close(Fd); }
  } Close{Fd};
  try {
    std::error_code Ec;
    if (!CopySourceFile(Source, Fd, Ec, Report)) {
      if (Ec == std::errc::operation_would_block) throw ESourceHeld(LeaseHeldText(Source));
      throw fs::filesystem_error("copy", Source, Copy, Ec);
    }
    // The budget program opens the copy by its name: that name must still
    // be this file's alone.
    struct stat Held {}, Named {};
    if (::fstat(Fd, &Held) != 0 || ::lstat(Copy.c_str(), &Named) != 0 || Named.st_dev != Held.st_dev ||
        Named.st_ino != Held.st_ino || Held.st_nlink != 1)
      throw EFCreateError(Format("无法写入文件 %s：它已不是本次处理建立的文件", Copy.c_str()));
  } catch (...) {
    // Whatever bears the name now goes, never the file a link there names.
    std::error_code Ec;
    fs::remove(Copy, Ec);
    throw;
  }
  return Copy;
}

int TCalculateFile::CalculateCBX(const std::string& ASourceFile, std::string& ARePriced) {
  ShowProcess(10, SCreating);
  std::unique_ptr<IBudgetEngine> Engine = CreateEngine(FEngine);
  if (!Engine) return -3;
  TEngineSession Session{Engine.get()};

  // The budget program saves the project it opened in place; it opens a
  // copy beside the source, and the copy goes on to replace the source only
  // once it reads back as the converters read it. Without a copy (a folder
  // that takes no new file) the source is opened itself and cannot be saved.
  TOwnFile Copy;
  std::string NoCopyWhy;
  ShowProcess(15, SInitialising);
  try {
    Session.Initialized = true;
    Engine->SetTempFolder(OwnTempDir());
    Engine->Initialize();
    ShowProcess(30, SOpening);
    {
      TCobaltArchive Archive;
      Archive.Open(ASourceFile, LeaseReport(ASourceFile));
      CheckNoDuplicates(Archive, ASourceFile);
      // What the conversion after the save would refuse is refused now,
      // while the source is as it was.
      CheckProjectEntries(TProjectFiles(Archive));
    }
    try {
      Copy.File = CopyBesideSource(ASourceFile, FTempMark, LeaseReport(ASourceFile));
    } catch (const ESourceHeld&) {
      throw;
    } catch (const std::exception&) {
      NoCopyWhy = NoCopyReason(ASourceFile);
    }
    try {
      Engine->SetSource(ASourceFile, LeaseReport(ASourceFile));
      Engine->Open(Copy.File.empty() ? ASourceFile : Copy.File);
    } catch (const ECobaltEntryTooLarge& E) {
      throw ECobaltEntryTooLarge(ASourceFile, E.GetEntry(), E.GetSize(), E.GetLimit());
    }
    Session.Opened = true;
  } catch (const ECobaltDuplicateEntry&) {
    throw;
  } catch (const ECobaltEntryTooLarge&) {
    throw;
  } catch (const ESourceHeld&) {
    throw;
  } catch (const ENoRoom&) {
    throw;  // a sound project, and a disk with no room: said as such
  } catch (const EWorkFolder&) {
    throw;  // a sound project, and a temp folder that takes no folder
  } catch (...) {
    return -2;
  }

  ShowProcess(40, SUpdating);
  const bool Changed = RePrice(*Engine, *FPrices);
  if (Changed) {
    try {
      CheckReplaceable(ASourceFile);
      ShowProcess(50, SCalculating);
      Engine->Calculate();
      ShowProcess(80, SSavingFile);
      if (Copy.File.empty())
        throw ECobaltArchive(NoCopyWhy.empty() ? Format(SNoFileBeside, ASourceFile.c_str())
                                               : Format(SNoFileBesideBecause, ASourceFile.c_str(), NoCopyWhy.c_str()));
      Engine->Save();
    } catch (...) {
      ShowProcess(90, SClosing);
      throw;
    }
  }
  ShowProcess(90, SClosing);
  Session.Finalize();
  if (Changed) {
    try {
      CheckCBXReadable(Copy.File, ASourceFile);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& E) {
      throw ECobaltUnreadableResult(Format(SWouldNotReadBack, ASourceFile.c_str(), E.what()));
    }
    ARePriced = Copy.File;
    Copy.File.clear();
  }
  return Changed ? 1 : 0;
}

namespace {

// A re-priced unit's new total reaches the levels above it: each node above
// a changed unit (its bid section, bid and the project) gets the sum of the
// nodes right below it. Nodes with no changed unit below keep their cost.
bool ResumAbove(TProjectTreeNode& Node, int Level, const std::set<const TProjectTreeNode*>& ChangedUnits) {
  if (Level == 3) return ChangedUnits.count(&Node) > 0;
  bool Changed = false;
  double Sum = 0;
  for (int I = 0; I < Node.Get_Count(); ++I) {
    TProjectTreeNode& Child = Node.Get_Items(I);
    Changed = ResumAbove(Child, Level + 1, ChangedUnits) || Changed;
    Sum += Child.Get_SavedCost();
  }
  if (Changed) Node.Set_SavedCost(Sum);
  return Changed;
}

// The saved costs of the root and the three levels below it, in walking
// order: all a re-pricing may change in the tree.
void WalkCosts(const TProjectTreeNode& Node, int Level, std::vector<double>& Costs) {
  Costs.push_back(Node.Get_SavedCost());
  if (Level < 3)
    for (int I = 0; I < Node.Get_Count(); ++I) WalkCosts(Node.Get_Items(I), Level + 1, Costs);
}
std::vector<double> WalkedCosts(const TProjectTreeNode& Root) {
  std::vector<double> Costs;
  WalkCosts(Root, 0, Costs);
  return Costs;
}

}  // namespace

int TCalculateFile::CalculateCBY(const std::string& ASourceFile, std::string& ARePriced) {
  const std::string WorkDir = FitFileName(GetWorkDir(true) + ExtractFileNameNoExt(ASourceFile));
  // Only the tree and the unit archives it names are taken out, each when
  // first needed and once; the rebuilt archive takes them back and copies
  // every other entry as it is stored.
  TCobaltArchive Archive;
  Archive.SetEvent(FArchiveEvent);
  Archive.SetTempMark(FTempMark);
  const std::string TreeFile = PathJoin(WorkDir, SProjectTree);
  int TreeEntry = -1;
  try {
    Archive.Open(ASourceFile, LeaseReport(ASourceFile));
    Archive.GetFiles();  // a name leaving the folder spoils the archive
    CheckNoDuplicates(Archive, ASourceFile);
    TreeEntry = Archive.FindFile(SProjectTree);
    if (TreeEntry < 0) return -2;
    Archive.ExtractEntry(TreeEntry, TreeFile, EntryInflateLimit(Archive, TreeEntry));
  } catch (const ECobaltDuplicateEntry&) {
    throw;
  } catch (const ECobaltEntryTooLarge&) {
    throw;
  } catch (const ECobaltArchive&) {
    return -2;
  }
  const int UnitCount = Archive.GetFileCount() - 1;
  // The unit archives taken out (tree Id = entry), and those re-priced.
  std::map<std::string, int> Extracted;
  std::set<std::string> Saved;

  TProjectTree Tree;
  try {
    Tree.CreateDataModule();
    Tree.DataModuleLoadFromFile(TreeFile);
  } catch (const ECobaltTreeTooLarge&) {
    throw ECobaltTreeTooLarge(ASourceFile);  // named as the user knows it
  } catch (const EProjectTree&) {
    // No tree to walk: the archive holds no usable project tree.
    return -2;
  }
  std::unique_ptr<IBudgetEngine> Engine = CreateEngine(FEngine);
  if (!Engine) return -3;
  TEngineSession Session{Engine.get()};
  try {
    Session.Initialized = true;
    Engine->SetTempFolder(OwnTempDir());
    Engine->Initialize();
  } catch (...) {
    return -3;
  }

  bool AnyChanged = false;
  std::set<const TProjectTreeNode*> ChangedUnits;
  int UnitsDone = 0;
  TProjectTreeNode& Root = Tree.Get_RootNode();
  const std::vector<double> CostsBefore = WalkedCosts(Root);
  for (int I1 = 0; I1 < Root.Get_Count(); ++I1) {
    const TProjectTreeNode& N1 = Root.Get_Items(I1);
    for (int I2 = 0; I2 < N1.Get_Count(); ++I2) {
      const TProjectTreeNode& N2 = N1.Get_Items(I2);
      for (int I3 = 0; I3 < N2.Get_Count(); ++I3) {
        TProjectTreeNode& N3 = N2.Get_Items(I3);
        // With no unit archive at all there is nothing to divide by.
        const int Position =
            UnitCount > 0 ? 10 + int(std::nearbyint(double(UnitsDone) / double(UnitCount) * 80.0)) : 10;
        ShowProcess(Position, SCalculatingUnit + N1.Get_Caption() + "_" + N2.Get_Caption() + "_" + N3.Get_Caption());
        // Only a file the archive put into the work folder is opened.
        if (!IsPlainFileName(N3.Get_Id())) return -4;
        const std::string UnitArchive = PathJoin(WorkDir, N3.Get_Id());
        try {
          if (!Extracted.count(N3.Get_Id())) {
            const int Entry = Archive.FindFile(N3.Get_Id());
            Extracted[N3.Get_Id()] = Entry;
            // A unit the archive lacks fails as one that cannot be opened.
            if (Entry >= 0) Archive.ExtractEntry(Entry, UnitArchive, EntryInflateLimit(Archive, Entry));
          }
          {
            TCobaltArchive Unit;
            Unit.Open(UnitArchive);
            CheckNoDuplicates(Unit, ASourceFile);
            CheckProjectEntries(TProjectFiles(Unit));
          }
          // Named as the user knows it: inside the multi-project archive.
          Engine->SetSource(ASourceFile + "/" + N3.Get_Id(), {});
          Engine->Open(UnitArchive);
          Session.Opened = true;
        } catch (const ECobaltDuplicateEntry& E) {
          // Named as the user knows it: inside the multi-project archive.
          throw ECobaltDuplicateEntry(ASourceFile, N3.Get_Id() + "/" + E.GetEntry());
        } catch (const ECobaltEntryTooLarge& E) {
          const std::string Entry = E.GetArchive() == UnitArchive ? N3.Get_Id() + "/" + E.GetEntry() : E.GetEntry();
          throw ECobaltEntryTooLarge(ASourceFile, Entry, E.GetSize(), E.GetLimit());
        } catch (const ENoRoom&) {
          throw;  // a sound unit, and a temp folder with no room
        } catch (const EWorkFolder&) {
          throw;
        } catch (...) {
          return -4;
        }
        if (RePrice(*Engine, *FPrices)) {
          Engine->Calculate();
          Engine->Save();
          const double Cost = Engine->GetTotalCost();
          Session.Close();
          N3.Set_SavedCost(Cost);
          ChangedUnits.insert(&N3);
          Saved.insert(N3.Get_Id());
          AnyChanged = true;
        } else {
          Session.Close();
        }
        ++UnitsDone;
      }
    }
  }
  Session.Finalize();
  ShowProcess(90, SSaving);
  if (AnyChanged) {
    CheckReplaceable(ASourceFile);
    ResumAbove(Root, 0, ChangedUnits);
    // A tree whose costs all stay goes back as it was stored.
    std::vector<std::pair<int, std::string>> Changed;
    if (WalkedCosts(Root) != CostsBefore) {
      try {
        Tree.DataModuleSaveToFile(TreeFile);
      } catch (const EStreamError& E) {
        if (IsNoRoom(E.ErrorCode())) throw ENoRoom(E.ErrorCode(), WorkDir);
        throw;
      }
      Changed.emplace_back(TreeEntry, TreeFile);
    }
    for (const std::string& Id : Saved) Changed.emplace_back(Extracted[Id], PathJoin(WorkDir, Id));
    // Goes on to replace the source only once written whole and read back
    // as the converters will read it.
    const std::string CheckDir = GetWorkDir(false) + "check";
    ARePriced = Archive.RebuildBeside(Changed, [&](const std::string& NewFile) {
      DeletePath(CheckDir);
      CheckCBYReadable(NewFile, CheckDir, Saved, ASourceFile);
      DeletePath(CheckDir);
    });
  }
  Tree.FreeDataModule();
  DeletePath(WorkDir);
  return AnyChanged ? 1 : 0;
}
