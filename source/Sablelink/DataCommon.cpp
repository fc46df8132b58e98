/*
 * Opens one user pricing file into a private work folder and turns its project model into a tree
 * of nodes for the pricing job. The TSableFileManager constructor runs OpenFile, BuildNodes and
 * MarkOtherItems in that order. OpenFile picks the mode: 0 for an archive with VelaFiles/Bid.Vela,
 * 1 for an archive holding some other .vela file, and 2 for a .ys3 or .eb3 file run through the
 * converter library. BuildNodes makes one node per BidNode record, or the single unit node of mode
 * 1, and links children to parents by id. Each node opens its own unit model from the work folder,
 * which Cleanup deletes along with the manager.
 */
#include "DataCommon.h"

#include <filesystem>

#include "DynLib.h"
#include "LumenFileUtils.h"
#include "LumenZipFile.h"
#include "OstraUtils.h"
#include "OstraVelaUtils.h"
#include "PathUtils.h"
#include "TextCodec.h"

namespace fs = std::filesystem;

namespace {

// Several files may be opened at once: each message names its file.
const char* const SFileMissing = "计价文件不存在：%s";
const char* const SNotZipFile = "不是压缩文件，无法作为计价文件打开：%s";
const char* const SInvalidFile = "非法文件，其中没有计价工程数据：%s";
// The first %s is the short file name, the second the archive's own error text.
const char* const SDamagedFile = "%s：%s";
const char* const SIncompleteSetup = "请确认您的安装包是否完整";
// Takes the converter's error text first, then the file's full path.
const char* const SImport08Failed = "导入08清单文件失败：%s。请确认已安装上海计价软件。文件：%s";
// Compared with SameText in ExportProgress against every converted message; only a match triggers
// the scratch-folder removal.
const char* const SExportDone = "导出结束!";

// Asks the table schema rather than a record, so it also works on an empty table; Table must not
// be nil.
bool HasField(const Ref<IVelaTable>& Table, const std::string& FieldName) {
  return Table->GetTableSchema()->GetFieldSchemas()->Find(FieldName) != nullptr;
}

// Locate that answers nil for a table without the field.
Ref<IVelaRecord> LocateIf(const Ref<IVelaTable>& Table, const std::string& FieldName, const Variant& Value) {
  if (!Table || !HasField(Table, FieldName)) return nullptr;
  return Table->Locate(FieldName, Value);
}

// An empty string counts as digits only, so MarkOtherItems leaves an other item with a blank
// sequence number counted.
bool DigitsOnly(const std::string& S) {
  for (char C : S)
    if (C < '0' || C > '9') return false;
  return true;
}

// The converter calls back through this word pair; nothing may unwind into it.
void ExportProgressThunk(void* Self, int32_t Position, const char* Message) {
  try {
    std::string Text = Message ? Message : "";
    try {
      Text = CP936ToUTF8(Text);
    } catch (const ECodecError&) {
      // A text that is not code page 936 cannot be the final message.
    }
    // Self is the manager that ConvertShanghaiFile passed as the callback context, so the progress
    // lands on the object that started the export.
    static_cast<TSableFileManager*>(Self)->ExportProgress(Position, Text);
  } catch (...) {
  }
}

}  // namespace

// A nil Model and a missing table both give nil, so callers only test the result.
Ref<IVelaTable> FindBusinessTable(const Ref<IVelaModel>& Model, const std::string& TableName) {
  if (!Model) return nullptr;
  return Model->FindTable("BusinessDB", TableName);
}

Ref<IVelaModel> OpenSableModel(const std::string& FileName, const std::string& Owner, const std::string& WorkFolder) {
  std::string Entry;
  const std::string Folder = IncludeTrailingPathDelimiter(WorkFolder);
  // Entry is FileName relative to the work folder: folder /w and file /w/VelaFiles/Bid.Vela give
  // VelaFiles/Bid.Vela. The trailing delimiter keeps a sibling such as /w2 from matching. A file
  // outside the folder, or an empty WorkFolder, leaves Entry empty.
  if (!WorkFolder.empty() && FileName.rfind(Folder, 0) == 0) Entry = FileName.substr(Folder.size());
  Ref<IVelaModel> Model;
  TOstraVelaUtils::OpenProject(FileName, false, false, true, Model, Owner, Entry);
  return Model;
}

std::string PathInsideFolder(const std::string& Folder, const std::string& Name) {
  std::string Rel = Name;
  // Backslashes become slashes so that a name written with them splits into components here as
  // well.
  for (char& C : Rel)
    if (C == '\\') C = '/';
  // weakly_canonical resolves .. and links in the existing part of the path, so the comparison
  // below sees where the name really lands.
  fs::path Base = fs::weakly_canonical(fs::path(Folder));
  fs::path Full = fs::weakly_canonical(Base / fs::path(Rel));
  auto B = Base.begin(), F = Full.begin();
  // Component by component, Base must be a prefix of Full. Folder /w with the name ..\x gives Full
  // /x, which differs at w and raises below.
  for (; B != Base.end(); ++B, ++F)
    if (F == Full.end() || *B != *F) break;
  // An absolute name is refused even when it resolves inside the folder.
  if (B != Base.end() || fs::path(Rel).is_absolute())
    throw EOstraException(Format("文件中的文件名 %s 指向工作目录之外，拒绝打开", Name.c_str()));
  // The result joins the slash-converted relative name onto Folder as given, not onto the
  // canonical path.
  return PathJoin(Folder, Rel);
}

// ---------------------------------------------------------------------------

TStructNode::~TStructNode() {
  // Children only points at nodes the manager owns, so clearing deletes nothing; dropping Model
  // releases this node's hold on its unit model.
  Children.clear();
  Model = nullptr;
}

TStructNode* TStructNode::GetChild(int Index) const {
  if (Index < 0 || Index >= GetChildCount()) return nullptr;
  return Children[size_t(Index)];
}

void TStructNode::ReadBillBasis() {
  // Mode 2 files keep the basis in the first Option record; the other modes look in ProjectInfo.
  if (Mode == 2) {
    Ref<IVelaTable> Option = FindBusinessTable(Model, "Option");
    if (Option && Option->GetRecordCount() > 0 && HasField(Option, "BQEstiStyle"))
      BillBasis = Option->GetRecords(0)->GetAsString("BQEstiStyle");
    return;
  }
  Ref<IVelaTable> Info = FindBusinessTable(Model, "ProjectInfo");
  if (!Info) return;
  // The record is sought by id 1017 first and by its description only when that finds nothing. A
  // model with neither leaves BillBasis empty.
  Ref<IVelaRecord> R = LocateIf(Info, "ProjectInfoID", Variant(int32_t(1017)));
  if (!R) R = LocateIf(Info, "Description", Variant("清单编制依据"));
  if (R && R->FindField("Content")) BillBasis = R->GetAsString("Content");
}

TBidNodeInfo::TBidNodeInfo(const Ref<IVelaRecord>& Record, bool AVisible, bool AWorkInAmount, uint8_t AMode,
                           const std::string& WorkFolder, const std::string& Owner) {
  Mode = AMode;
  // In mode 1 the record is ignored and only the three flags at the end are set.
  if (Mode != 1) {
    BidNodeRecord = Record;
    NodeType = Record->GetAsInteger("NodeType");
    // A synthetic record is not in its table yet, nor perhaps its parent: its
    // key alone tells where it hangs.
    bool Root = Record->IsAlone() ? Record->GetIsNull("pid") : Record->IsRoot("pid");
    // ParentID -1 marks a root. Synthetic children take pid from their parent's GetID, which
    // equals the parent's BidNodeID whenever that key still reads as Null, so BuildNodes can link
    // them.
    ParentID = Root ? -1 : Record->GetAsInteger("pid");
    // A record not yet appended holds its reserved id but may read its key as Null.
    BidNodeID = Record->GetIsNull("BidNodeID") ? Record->GetID() : Record->GetAsInteger("BidNodeID");
    if (Record->FindField("NodeName")) NodeName = Record->GetAsString("NodeName");
    if (Record->FindField("Amount")) Amount = Record->GetAsFloat("Amount");
    // In mode 2 the record itself names the unit file, so the name goes through PathInsideFolder
    // and may raise. The other modes use a fixed name: id 12 gives VelaFiles/Sable_12.vela.
    if (Mode == 2)
      ModelFile = PathInsideFolder(WorkFolder, Record->GetAsString("TagFileName"));
    else
      ModelFile = PathJoin(WorkFolder, "VelaFiles/Sable_" + std::to_string(BidNodeID) + ".vela");
    // When the exact name is missing, a file in the same folder whose name differs only in case is
    // used instead.
    if (!FileExists(ModelFile)) {
      std::string Found = FindFileIgnoreCase(ExtractFilePath(ModelFile), ExtractFileName(ModelFile));
      if (!Found.empty()) ModelFile = Found;
    }
    // A node whose unit file is missing keeps Model nil and an empty BillBasis, and the extractor
    // passes over nodes without a model.
    if (FileExists(ModelFile)) {
      Model = OpenSableModel(ModelFile, Owner, WorkFolder);
      ReadBillBasis();
    }
  }
  WorkInAmount = AWorkInAmount;
  Visible = AVisible;
  // Every node starts checked, so the extraction takes all unit nodes unless something clears the
  // flag.
  Checked = true;
}

TSingleSableInfo::TSingleSableInfo(const Ref<IVelaModel>& AModel, const std::string& AModelFile) {
  Model = AModel;
  ModelFile = AModelFile;
  Mode = 1;
  NodeType = 2;
  ParentID = -1;
  Ref<IVelaTable> Info = FindBusinessTable(Model, "ProjectInfo");
  // The name record is tried by id 1002, then by code Name, then by description. When all three
  // fail, the constructor returns early with Checked still false, so ExtractFile skips this node.
  Ref<IVelaRecord> R = LocateIf(Info, "ProjectInfoID", Variant(int32_t(1002)));
  if (!R) R = LocateIf(Info, "code", Variant("Name"));
  if (!R) R = LocateIf(Info, "Description", Variant("工程名称"));
  if (!R) return;
  if (R->FindField("Content")) NodeName = R->GetAsString("Content");
  WorkInAmount = true;
  Checked = true;
  Visible = true;
  ReadBillBasis();
}

// ---------------------------------------------------------------------------

TSableFileManager::TSableFileManager(const std::string& AFileName) {
  // A destructor does not run for an object whose constructor threw, so the work folder is removed
  // here before the exception passes on.
  try {
    OpenFile(AFileName);
    BuildNodes();
    MarkOtherItems();
  } catch (...) {
    Cleanup();
    throw;
  }
}

TSableFileManager::~TSableFileManager() { Cleanup(); }

void TSableFileManager::Cleanup() {
  Nodes.clear();
  Model = nullptr;
  // WorkFolder is deleted last, after the nodes and model that were opened from files inside it
  // have been released.
  if (!WorkFolder.empty()) DeleteDirectory(WorkFolder);
}

int TSableFileManager::GetNodeCount() const { return Mode == 1 ? 1 : int(Nodes.size()); }

TStructNode* TSableFileManager::GetNode(int Index) const {
  if (Index < 0 || Index >= int(Nodes.size())) return nullptr;
  return Nodes[size_t(Index)].get();
}

void TSableFileManager::ExportProgress(int, const std::string& Message) {
  if (SameText(Message, SExportDone))
    DeleteDirectory(PathJoin(PathJoin(TOstraSysUtils::GetProgramDir(), SExCorvinDir), "tmp"));
}

void TSableFileManager::ConvertShanghaiFile(const std::string& Target) {
  std::string Library = PathJoin(PathJoin(TOstraSysUtils::GetProgramDir(), SExCorvinDir), SExportCorvinFileName);
  HMODULE Handle = nullptr;
  try {
    // The library is loaded for each conversion and freed on both the normal and the failing path.
    Handle = LoadLibrary(Library);
    if (!Handle) throw EOstraException(SIncompleteSetup);
    auto Export = reinterpret_cast<TExportToVelaFunc>(GetProcAddress(Handle, "ExportToVela"));
    if (!Export) throw EOstraException(SIncompleteSetup);
    // The converter reports through its own result codes, which mean nothing
    // here: what counts is whether the model file appeared.
    Export(FileName.c_str(), Target.c_str(), &ExportProgressThunk, this);
    FreeLibrary(Handle);
  } catch (const std::exception& E) {
    if (Handle) FreeLibrary(Handle);
    // Every std::exception from loading or converting, including SIncompleteSetup, is rewrapped
    // with the file path. Whether the target file appeared is checked later in OpenFile.
    throw EOstraException(Format(SImport08Failed, E.what(), FileName.c_str()));
  }
}

void TSableFileManager::OpenFile(const std::string& AFileName) {
  // TotalAmount restarts at zero; in mode 2 BuildNodes adds the unit amounts to it.
  TotalAmount = 0;
  FileName = AFileName;
  ShortName = ExtractFileName(AFileName);
  // This check comes before WorkFolder is set, so a missing file leaves no folder for Cleanup to
  // delete.
  if (!FileExists(AFileName)) throw EOstraException(Format(SFileMissing, AFileName.c_str()));
  WorkFolder =
      Trim(PathJoin(PathJoin(TOstraSysUtils::GetProgramDir(), "SableZipFiles"), NewGuidString()));
  std::string Candidate;
  std::string Ext = ExtractFileExt(AFileName);
  // The extension alone selects the converter path; every other file must be a zip archive.
  if (SameText(Ext, ".ys3") || SameText(Ext, ".eb3")) {
    // The converter writes where we say: a bare name that is no plain name
    // ("..", control characters) gives way to one of ours.
    std::string Bare = ExtractFileNameNoExt(AFileName);
    if (!IsSafeFileNameComponent(Bare)) Bare = "Sable";
    std::string Target = PathJoin(WorkFolder, Bare + ".vela");
    ConvertShanghaiFile(Target);
    Mode = 2;
    Candidate = Target;
  } else {
    if (!IsZipFile(AFileName)) throw EOstraException(Format(SNotZipFile, AFileName.c_str()));
    try {
      OpenZipFile(AFileName, "")->ExtractAll(WorkFolder);
    } catch (const EZipFileException& E) {
      // The archive names the part inside; the user knows the file.
      throw EOstraException(Format(SDamagedFile, ShortName.c_str(), E.what()));
    }
    // Bid.Vela under VelaFiles marks a whole project (mode 0).
    std::string Bid = FindFileIgnoreCase(WorkFolder, "VelaFiles/Bid.Vela");
    if (!Bid.empty()) {
      Mode = 0;
      Candidate = Bid;
    } else {
      std::vector<std::string> Found;
      FindFilesRecursive("*.vela", WorkFolder, &Found);
      // Without Bid.Vela, the first .vela file found anywhere in the folder is taken as a single
      // unit (mode 1), and its bare name is kept as UnitFileName.
      if (!Found.empty()) {
        Mode = 1;
        Candidate = Found[0];
        UnitFileName = ExtractFileNameNoExt(Found[0]);
      } else {
        // With no model at all, the candidate path does not exist, so the check below raises
        // SInvalidFile.
        Candidate = PathJoin(WorkFolder, "VelaFiles/Bid.Vela");
      }
    }
  }
  if (!FileExists(Candidate)) throw EOstraException(Format(SInvalidFile, FileName.c_str()));
  ModelFile = Candidate;
  Model = OpenSableModel(ModelFile, ShortName, WorkFolder);
}

void TSableFileManager::BuildNodes() {
  if (Mode == 1) {
    Nodes.push_back(std::make_unique<TSingleSableInfo>(Model, ModelFile));
    return;
  }
  Ref<IVelaTable> Table = FindBusinessTable(Model, "BidNode");
  // A model without a BidNode table yields no nodes, and GetNodeCount then returns 0.
  if (!Table) return;
  struct TPending {
    std::unique_ptr<TStructNode> Node;
    Ref<IVelaRecord> Record;
  };
  std::vector<TPending> Pending;
  // NewNode creates a record that is not yet in the table, sets its pid to the parent's record id,
  // and queues the record with its node. Order -999 is written only for the nodes made under type
  // 0.
  auto NewNode = [&](const Ref<IVelaRecord>& Parent, const std::string& Name, int Type, double Amount,
                     const std::string& Tag, bool WorkIn, bool SetOrder) {
    Ref<IVelaRecord> R = Table->NewRecord();
    R->SetAsInteger("pid", Parent->GetID());
    R->SetAsString("NodeName", Name);
    R->SetAsInteger("NodeType", Type);
    if (SetOrder) R->SetAsInteger("Order", -999);
    R->SetAsString("TagFileName", Tag);
    R->SetAsFloat("quantity", 1);
    R->SetAsFloat("Amount", Amount);
    Pending.push_back({std::make_unique<TBidNodeInfo>(R, false, WorkIn, Mode, WorkFolder, ShortName), R});
    return R;
  };
  // Count is taken before the loop, so the records queued in Pending are never walked themselves.
  int Count = Table->GetRecordCount();
  for (int I = 0; I < Count; ++I) {
    Ref<IVelaRecord> R = Table->GetRecords(I);
    Nodes.push_back(std::make_unique<TBidNodeInfo>(R, true, true, Mode, WorkFolder, ShortName));
    if (Mode != 2) continue;
    std::string Tag = R->GetAsString("TagFileName");
    double A = R->GetAsFloat("Amount");
    // Mode 2 only. A type 0 record gets a type 1 child and a type 2 grandchild, both carrying its
    // amount. A type 1 record gets a type 2 child with amount 0 that counts toward the amount. A
    // type 2 record adds its amount to TotalAmount.
    switch (R->GetAsInteger("NodeType")) {
      case 0: {
        Ref<IVelaRecord> First = NewNode(R, "项目工程费用", 1, A, Tag, false, true);
        NewNode(First, "项目工程费用", 2, A, Tag, false, true);
        break;
      }
      case 1:
        NewNode(R, R->GetAsString("NodeName") + "_单项工程费用", 2, 0, Tag, true, false);
        break;
      case 2:
        TotalAmount += A;
        break;
      default:
        break;
    }
  }
  // The synthetic records join the table only here, after their TBidNodeInfo objects were built;
  // that is why that constructor has to handle records that are still alone.
  for (TPending& P : Pending) {
    Table->Append(P.Record);
    Nodes.push_back(std::move(P.Node));
  }
  // Every pair is compared, so linking costs n squared. Children keep the order of Nodes: real
  // records first, then synthetic ones in creation order.
  for (auto& N : Nodes)
    for (auto& M : Nodes)
      if (M != N && M->ParentID == N->BidNodeID) N->AddChild(M.get());
}

void TSableFileManager::MarkOtherItems() {
  if (Mode != 2) return;
  for (auto& N : Nodes) {
    if (N->NodeType != 2 || !N->Model) continue;
    Ref<IVelaTable> Other = FindBusinessTable(N->Model, "OtherItem");
    if (!Other || !HasField(Other, "sequenceno") || !HasField(Other, "NotSumToAmount")) continue;
    for (int I = 0; I < Other->GetRecordCount(); ++I) {
      Ref<IVelaRecord> R = Other->GetRecords(I);
      // Rows whose sequence number holds anything but digits, such as A1 or 1.2, get
      // NotSumToAmount, which AppendOtherItems uses to leave them out. Rows already flagged stay
      // flagged.
      if (!DigitsOnly(R->GetAsString("sequenceno"))) R->SetAsBoolean("NotSumToAmount", true);
    }
  }
}
