/*
 * Turns a quantity-takeoff archive into rows of the extraction template model. It unpacks the zip
 * into a private work folder, reads ProjData.vela as the source model, and copies project info,
 * floors, drawn elements, room-attached elements, their properties and their quantities into the
 * tb_tarn* tables, tagging each row with one file id. Floors and elements get new GUIDs, and the
 * maps from source ids to those GUIDs, built by ExtractFloors, ExtractElements and
 * ExtractAttached, are what the property and quantity steps attach to, so Run's order matters.
 * TFilterQtyProp asks the indicator server, per element type, which property and quantity
 * descriptions to keep. Quantities are read by a shared library under Tarnlink, through allocator
 * callbacks defined here.
 */
#include "ExtractTarn.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <unordered_map>

#include "BrantAction.h"
#include "DateUtils.h"
#include "LumenFileUtils.h"
#include "LumenZipFile.h"
#include "OstraUtils.h"
#include "PathUtils.h"
#include "VelaEngineUtils.h"

namespace fs = std::filesystem;

namespace {

// Raised when the quantity store yields no records at all.
const char* const SNoSummary = "工程可能没有进行汇总计算，请汇总计算后再重新导入";
// A property with this description is kept for every element, whatever the server's condition list
// says.
const char* const SWallFlag = "内/外墙标志";

// The system's default text of a date-time: the date alone at midnight.
std::string DateTimeText(TDateTime Value) {
  const TFormatSettings& S = GlobalFormatSettings();
  double Whole;
  // A value with no fractional part shows the date alone; any fraction adds the long time format.
  bool NoTime = std::modf(Value, &Whole) == 0;
  return FormatDateTime(NoTime ? S.ShortDateFormat : S.ShortDateFormat + " " + S.LongTimeFormat, Value, S);
}

std::string NoQuotes(std::string Text) {
  // Replaces each single quote with a space, so "A'B" becomes "A B" and the length is unchanged.
  std::replace(Text.begin(), Text.end(), '\'', ' ');
  return Text;
}

// The entry of Dir named Name ignoring letter case; "" when none.
std::string FindEntry(const std::string& Dir, const std::string& Name, bool Folder) {
  // Errors land in Ec instead of throwing, so an unreadable folder simply yields "". The first
  // match in directory order is returned.
  std::error_code Ec;
  if (!fs::is_directory(Dir, Ec)) return "";
  for (const auto& E : fs::directory_iterator(Dir, Ec)) {
    if (Folder ? !E.is_directory(Ec) : !E.is_regular_file(Ec)) continue;
    if (SameText(E.path().filename().string(), Name)) return E.path().string();
  }
  return "";
}

bool TextLess(const std::string& A, const std::string& B) {
  std::string UA = UpperCase(A), UB = UpperCase(B);
  // Compares case-insensitively first and breaks ties case-sensitively, so the order is total:
  // "a.so" sorts before "B.so", and "A.so" before "a.so".
  return UA != UB ? UA < UB : A < B;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reader binding

void* TarnGetMem(size_t Size) { return std::malloc(Size ? Size : 1); }
// The quantity library is given this pair of functions, so the blocks and error text it returns
// are released here with the same allocator. Zero-size requests are rounded up to 1 byte, so a
// successful allocation is never null.
void TarnFreeMem(void* P) { std::free(P); }

void TTarnQtyRecords::Clear() {
  // Each record's code string is freed before the array. Resetting FData makes a second Clear
  // harmless.
  if (FData.Items) {
    for (size_t I = 0; I < FData.Count; ++I) TarnFreeMem(FData.Items[I].QtyCode);
    TarnFreeMem(FData.Items);
  }
  FData = {nullptr, 0};
}

void LoadQtyRecords(const std::string& ProgramDir, const std::string& Ext, const std::string& StoreFile,
                    TTarnQtyRecords& Records, HMODULE& Library) {
  std::string Root = PathJoin(ProgramDir, "Tarnlink");
  // ".Tarn10" selects the folder "Tarn10" below Tarnlink, matched case-insensitively. An empty or
  // rejected extension, or one with no matching folder, falls back to "Tarn9".
  std::string Sub = Ext.empty() || Ext[0] != '.' ? Ext : Ext.substr(1);
  // The extension comes with the user's file: it may only name a folder
  // right below Tarnlink.
  if (!IsSafeFileNameComponent(Sub)) Sub.clear();
  std::string Dir = Sub.empty() ? "" : FindEntry(Root, Sub, true);
  if (Dir.empty()) Dir = FindEntry(Root, "Tarn9", true);
  std::vector<std::string> Files;
  if (!Dir.empty()) FindFilesRecursive("*.so", Dir, &Files);
  if (Files.empty())
    throw EtarnExtractException(Format("没有找到算量文件读取库（%s）", PathJoin(Root, Sub).c_str()));
  // Libraries are tried from the last name in sorted order backwards. The first whose reader
  // returns tqrOk stays loaded in Library for the caller; each failure is added to the final
  // message.
  std::sort(Files.begin(), Files.end(), TextLess);

  std::string Errors;
  for (auto It = Files.rbegin(); It != Files.rend(); ++It) {
    // The previous candidate, or a library the caller passed in, is unloaded before the next one
    // loads.
    if (Library) {
      FreeLibrary(Library);
      Library = nullptr;
    }
    Records.Clear();
    std::string Name = ExtractFileName(*It), Error;
    Library = LoadLibrary(*It);
    if (!Library) {
      Error = GetLastLoadError();
    } else {
      auto SetMM = reinterpret_cast<TSetTarnMemoryManagerProc>(GetProcAddress(Library, TARN_SET_MEMORY_MANAGER_NAME));
      auto Get = reinterpret_cast<TGetAllQtyRecordsProc>(GetProcAddress(Library, TARN_GET_ALL_QTY_RECORDS_NAME));
      if (!SetMM || !Get) {
        Error = "缺少导出函数：" + GetLastLoadError();
      } else {
        // The allocator is installed before the read, so the records and error text are allocated
        // with malloc, which Clear and TarnFreeMem release.
        SetMM(TarnGetMem, TarnFreeMem);
        char* Text = nullptr;
        int Code = Get(StoreFile.c_str(), Records.Data(), &Text);
        // On success the library stays loaded; the extractor's destructor unloads it.
        if (Code == tqrOk) return;
        Error = Text ? std::string(Text) : Format("错误代码 %d", Code);
        TarnFreeMem(Text);
        Records.Clear();
      }
    }
    if (!Errors.empty()) Errors += "；";
    Errors += Name + "：" + Error;
  }
  if (Library) {
    FreeLibrary(Library);
    Library = nullptr;
  }
  throw EtarnExtractException("读取算量文件的工程量失败：" + Errors);
}

// ---------------------------------------------------------------------------
// TFilterQtyProp

TFilterQtyProp::TFilterQtyProp(const Ref<IVelaModel>& Model) {
  FElements = Model->FindTable("Business", "tb_tarnelement");
  if (!FElements) throw EtarnExtractException("tb_tarnelement table not exists");
  FElementIndex = FElements->GetIndexFiles()->Find("tarnelementid");
  if (!FElementIndex) throw EtarnExtractException("tb_tarnelement has no field tarnelementid");
}

// Each type is fetched once. Both lists are fetched before either is stored, so after a failure
// the type stays unloaded and a later call asks again.
void TFilterQtyProp::LoadType(int ElementTypeID) {
  if (FQtyKeys.contains(ElementTypeID)) return;
  std::string Type = std::to_string(ElementTypeID);
  auto Qty = std::make_unique<TStrKeyHash>(257, false);
  auto Prop = std::make_unique<TStrKeyHash>(257, false);
  auto Ask = [&](bool Scope, TStrKeyHash& Keys) {
    bool Done;
    try {
      Done = Scope ? TBrantAction::GetSumScope(Type, Keys) : TBrantAction::GetSumCondition(Type, Keys);
    } catch (const Exception& E) {
      // An exception from either query is reported as a duplicate entry in the server's list.
      throw EtarnExtractException(Format("指标服务器的%s列表有重复项（构件类型 %s）：%s",
                                         Scope ? "汇总范围" : "汇总条件", Type.c_str(), E.what()));
    }
    // A false answer means the request itself failed.
    if (!Done)
      throw EtarnExtractException(Format("无法取得构件类型 %s 的%s：%s", Type.c_str(),
                                         Scope ? "汇总范围" : "汇总条件",
                                         TOstraSysUtils::GetLastRequestError().c_str()));
  };
  Ask(true, *Qty);
  Ask(false, *Prop);
  FQtyKeys[ElementTypeID] = std::move(Qty);
  FPropKeys[ElementTypeID] = std::move(Prop);
}

int TFilterQtyProp::ElementTypeOf(const std::string& TarnElementID) {
  // Misses are cached as -1 too, so an unknown id is looked up in the index only once.
  auto It = FTypeCache.find(TarnElementID);
  if (It != FTypeCache.end()) return It->second;
  Ref<IVelaRecord> R = FElementIndex->Find(Variant(TarnElementID));
  int Type = R ? R->GetAsInteger("elementtypeid") : -1;
  FTypeCache.emplace(TarnElementID, Type);
  return Type;
}

bool TFilterQtyProp::KeepProp(const std::string& TarnElementID, const std::string& Description) {
  // Kept even for an element whose type is unknown.
  if (SameText(Description, SWallFlag)) return true;
  int Type = ElementTypeOf(TarnElementID);
  if (Type == -1) return false;
  auto It = FPropKeys.find(Type);
  // The key is the type's decimal text followed directly by the description: type 12 with "长度" is
  // looked up as "12长度". A type that was never loaded keeps nothing.
  return It != FPropKeys.end() && It->second->Find(std::to_string(Type) + Description);
}

// Quantities have no wall-flag exception; an unknown element type keeps nothing.
bool TFilterQtyProp::KeepQty(const std::string& TarnElementID, const std::string& Description) {
  int Type = ElementTypeOf(TarnElementID);
  if (Type == -1) return false;
  auto It = FQtyKeys.find(Type);
  return It != FQtyKeys.end() && It->second->Find(std::to_string(Type) + Description);
}

// ---------------------------------------------------------------------------
// TTarnFileManager

TTarnFileManager::TTarnFileManager(const std::string& FileName) : FFileName(FileName) {
  // Named by us alone: the file's bare name may be "..", which would unpack
  // the archive over the program folder.
  FWorkRoot = PathJoin(TOstraSysUtils::GetProgramDir(), TGUID::Create().ToString());
  FWorkDir = FWorkRoot;
}

// Removes the whole work folder, and every unpacked file with it.
TTarnFileManager::~TTarnFileManager() { DeleteDirectory(FWorkRoot); }

void TTarnFileManager::Unpack() {
  if (!FileExists(FFileName)) throw EtarnExtractException("文件不存在：" + FFileName);
  if (!IsZipFile(FFileName)) throw EtarnExtractException("文件类型错误：" + FFileName);
  if (!ForceDirectories(FWorkDir)) throw EtarnExtractException("无法创建工作目录：" + FWorkDir);
  try {
    Ref<IZipFile> Zip = OpenZipFile(FFileName, "");
    Zip->ExtractAll(FWorkDir);
  } catch (const EZipFileException& E) {
    // The archive names the part inside; the user knows the file.
    throw EtarnExtractException(ExtractFileName(FFileName) + "：" + E.what());
  }
}

// Only regular files directly inside the work folder are matched, ignoring letter case.
std::string TTarnFileManager::FindFile(const std::string& Name) const { return FindEntry(FWorkDir, Name, false); }

// ---------------------------------------------------------------------------
// TTarnFileExtractor

TTarnFileExtractor::TTarnFileExtractor(const std::string& FileName, const std::string& StepName, IMainFrame* Sink)
    : FFileName(FileName), FStepName(StepName), FSink(Sink) {}

TTarnFileExtractor::~TTarnFileExtractor() {
  // References are released in an explicit order: tables and models before the engine that made
  // them, the work folder after them, and the quantity library last.
  FFilter.reset();
  FDrawIndex = nullptr;
  FElementTable = nullptr;
  FQtyDict = nullptr;
  FQtyOut = nullptr;
  FSource = nullptr;
  FTarget = nullptr;
  FEngine = nullptr;
  FManager.reset();
  if (FLibrary) FreeLibrary(FLibrary);
}

void TTarnFileExtractor::Extract(const std::string& FileName, IMainFrame* Sink, Ref<IVelaModel>& Model,
                                 const std::string& StepName) {
  // Cleared first, so a failed run leaves the caller with null rather than an earlier model.
  Model = nullptr;
  TTarnFileExtractor Extractor(FileName, StepName, Sink);
  Extractor.Run();
  Model = Extractor.GetModel();
}

void TTarnFileExtractor::Progress(int Percent) {
  if (FSink) FSink->UpdateStep(FStepName, Percent);
}

Ref<IVelaTable> TTarnFileExtractor::Source(const std::string& Name, const char* Missing) {
  Ref<IVelaTable> T = FSource->FindTable("Business", Name);
  // A given Missing text replaces the default "<name> table not exists".
  if (!T) throw EtarnExtractException(Missing ? std::string(Missing) : Name + " table not exists");
  return T;
}

Ref<IVelaTable> TTarnFileExtractor::Target(const std::string& Name) {
  Ref<IVelaTable> T = FTarget->FindTable("Business", Name);
  if (!T) throw EtarnExtractException("提取模板缺少表 " + Name);
  return T;
}

Ref<IVelaRecord> TTarnFileExtractor::NewRow(const Ref<IVelaTable>& Table) {
  Ref<IVelaRecord> R = Table->NewRecord();
  // Asked of the schema: a field object made per row would stay with it.
  if (Table->GetTableSchema()->GetFieldSchemas()->IndexOf("tarnfileid") >= 0) R->SetAsString("tarnfileid", FFileID);
  return R;
}

// An element counts as drawn when ElementDrawObj holds a row with its id; every step skips undrawn
// elements.
bool TTarnFileExtractor::IsDrawn(int ElementID) { return FDrawIndex->Find(Variant(ElementID)) != nullptr; }

void TTarnFileExtractor::Run() {
  Progress(5);
  FEngine = VelaEngine(PathJoin(TOstraSysUtils::GetProgramDir(), SVelaEngineFileName));
  FManager = std::make_unique<TTarnFileManager>(FFileName);
  FManager->Unpack();
  std::string ProjFile = FManager->FindFile("ProjData.vela");
  // Most often a pricing file given on the command line, which opens only
  // quantity files.
  if (ProjFile.empty())
    throw EtarnExtractException(Format("%s 不是算量文件，无法导入。命令行只能打开算量文件（.Tarn9、.Tarn10）；"
                                       "计价文件请在“计价指标”页点击“立即体验”后选择。",
                                       FFileName.c_str()));
  FSource = FEngine->CreateModel(false, nullptr);
  try {
    FEngine->CreateModelXMLReader(false)->Read(ProjFile, FSource, true);
  } catch (const Exception& E) {
    // The reader names the unpacked copy in the work folder; the user knows
    // the file, and the part inside by its name there.
    std::string Message = E.what();
    const std::string& Work = FManager->GetWorkDir();
    std::string Part = ExtractFileName(ProjFile);
    // A path inside the work folder is shown relative to it, otherwise by its bare name. Each
    // occurrence is replaced, and the search resumes after the inserted text, so "cannot read
    // <work>/ProjData.vela" becomes "cannot read ProjData.vela".
    if (ProjFile.size() > Work.size() + 1 && ProjFile.compare(0, Work.size(), Work) == 0)
      Part = ProjFile.substr(Work.size() + 1);
    for (size_t At = Message.find(ProjFile); At != std::string::npos; At = Message.find(ProjFile, At + Part.size()))
      Message.replace(At, ProjFile.size(), Part);
    throw EtarnExtractException(ExtractFileName(FFileName) + "：" + Message);
  }
  std::string Template = TOstraSysUtils::GetTarnTemplateFile();
  if (!FileExists(Template)) throw EtarnExtractException("提取模板不存在：" + Template);
  FTarget = FEngine->CreateModel(false, nullptr);
  FEngine->CreateModelXMLReader(false)->Read(Template, FTarget, false);
  // The filter reads the target's tb_tarnelement, which is where ExtractElements and
  // ExtractAttached write the rows it later looks up.
  FFilter = std::make_unique<TFilterQtyProp>(FTarget);

  // The id is chosen before any row is made, because NewRow stamps it on every row whose table has
  // a tarnfileid field.
  FFileID = NewGuidString();
  Progress(10);
  ExtractProjInfo();
  Progress(15);
  ExtractFloors();
  Progress(40);
  ExtractElements();
  Progress(50);
  ExtractAttached();
  Progress(65);
  ExtractProps();
  // Room properties go to the attached copies, which ExtractAttached has made by now. The quantity
  // dictionary must be loaded before WriteQty resolves any code.
  ExtractRoomProps();
  LoadQtyDict();
  Progress(85);
  ExtractQuantities();
  Progress(95);
}

void TTarnFileExtractor::ExtractProjInfo() {
  Ref<IVelaTable> Info = Source("ProjInfo", "projInfo table not exists");
  if (Info->GetRecordCount() == 0) throw EtarnExtractException("projInfo table has no record");
  Ref<IVelaTable> Floors = Source("Floor", "Floor table not exists");
  Ref<IVelaTable> Setting = Source("ProjSetting");
  Ref<IVelaPropTable> Props;
  if (!Supports<IVelaPropTable>(Setting, Props)) throw EtarnExtractException("ProjSetting is not a property table");

  Ref<IVelaRecord> P = Info->GetRecords(0);
  Ref<IVelaTable> File = Target("tb_tarnfile");
  Ref<IVelaRecord> R = NewRow(File);
  R->SetAsString("qtyprojcategoryid", "");
  for (const char* F : {"description", "structuretype", "fdtype", "archifeature", "owner", "designingcompany",
                        "contractor", "editinggroup", "editor", "editorcertno", "auditer", "auditercertno"})
    R->SetAsString(F, P->GetAsString(F));
  R->SetAsFloat("EavesHeight", P->GetAsFloat("EavesHeight"));
  R->SetAsFloat("projectsize", P->GetAsFloat("projectsize"));
  R->SetAsInteger("bqdbid", P->GetAsInteger("BQDBID"));
  R->SetAsInteger("normdbid", P->GetAsInteger("NormDBID"));
  R->SetAsString("providedbyhvdflag", "0");
  R->SetAsString("createdate", DateTimeText(Now()));
  R->SetAsString("preparingtime", DateTimeText(P->GetAsFloat("date")));

  // The first floor flagged as first floor is the base. Floors below its elevation count as below
  // ground and all others, the base included, as above; floors described "基础层" are not counted.
  // Elevations -6, -3, 0, 3 and 6 with base 0 give 2 below, 3 above and 5 in all.
  Ref<IVelaRecord> Base = Floors->Locate("FirstFloorFlag", Variant(true));
  if (!Base) throw EtarnExtractException("Floor table has no first floor (FirstFloorFlag)");
  double BaseLevel = Base->GetAsFloat("StructuralElevation");
  int Below = 0, Above = 0;
  for (int I = 0; I < Floors->GetRecordCount(); ++I) {
    Ref<IVelaRecord> F = Floors->GetRecords(I);
    if (SameText(F->GetAsString("description"), "基础层")) continue;
    if (F->GetAsFloat("StructuralElevation") < BaseLevel)
      ++Below;
    else
      ++Above;
  }
  R->SetAsString("floorcount", std::to_string(Below + Above));
  R->SetAsString("belowgroundfloorcount", std::to_string(Below));
  R->SetAsString("abovegroundfloorcount", std::to_string(Above));
  R->SetAsString("tarnfileid", FFileID);
  File->Append(R);
  R->SetAsString("bqcalcrulename", Props->GetAsString("bqcalcrulename"));
  R->SetAsString("normcalcrulename", Props->GetAsString("normcalcrulename"));
}

void TTarnFileExtractor::ExtractFloors() {
  Ref<IVelaTable> Floors = Source("Floor", "Floor table not exists");
  Ref<IVelaTable> Out = Target("tb_tarnfloor");
  for (int I = 0; I < Floors->GetRecordCount(); ++I) {
    Ref<IVelaRecord> F = Floors->GetRecords(I);
    Ref<IVelaRecord> R = NewRow(Out);
    R->SetAsString("description", F->GetAsString("description"));
    R->SetAsString("code", F->GetAsString("code"));
    R->SetAsFloat("height", F->GetAsFloat("Height"));
    R->SetAsFloat("floorarea", F->GetAsFloat("floorarea"));
    R->SetAsInteger("stdfloorcount", F->GetAsInteger("StdFloorCount"));
    R->SetAsInteger("startfloorno", F->GetAsInteger("startfloorno"));
    // Only the base floor gets the flag "1"; other floors leave the field unset.
    if (F->GetAsBoolean("FirstFloorFlag")) R->SetAsString("firstfloorflag", "1");
    // ord counts from 1 across the whole extraction, in source order.
    R->SetAsInteger("ord", ++FFloorOrd);
    std::string ID = NewGuidString();
    R->SetAsString("tarnfloorid", ID);
    Out->Append(R);
    int FloorID = F->GetAsInteger("floorid");
    // A floorid may map to only one GUID, because elements look their floor up by it.
    if (FFloorMap.Find(FloorID)) throw EtarnExtractException(Format("Floor table holds floorid %d twice", FloorID));
    FFloorMap.Add(FloorID, ID);
  }
}

void TTarnFileExtractor::ExtractElements() {
  Ref<IVelaTable> Types = Source("ElementTypeDict");
  FElementTable = Source("Element");
  FDrawIndex = Source("ElementDrawObj")->GetIndexFiles()->Find("ElementID");
  if (!FDrawIndex) throw EtarnExtractException("ElementDrawObj table has no field ElementID");
  for (int I = 0; I < Types->GetRecordCount(); ++I)
    if (SameText(Types->GetRecords(I)->GetAsString("code"), "Room")) {
      // The first type whose code is "Room" in any case is taken.
      FRoomType = Types->GetRecords(I)->GetID();
      break;
    }
  Ref<IVelaTable> Out = Target("tb_tarnelement");
  for (int I = 0; I < FElementTable->GetRecordCount(); ++I) {
    Ref<IVelaRecord> E = FElementTable->GetRecords(I);
    int ID = E->GetID();
    // Undrawn elements, parametric children (those with an ElementParamPID) and rooms themselves
    // get no row of their own. Rooms reach the output only through the elements attached to them.
    if (!IsDrawn(ID) || !E->GetIsNull("ElementParamPID") || E->GetAsInteger("ElementTypeID") == FRoomType) continue;
    Ref<IVelaRecord> R = NewRow(Out);
    int Type = E->GetAsInteger("ElementTypeID");
    R->SetAsInteger("elementtypeid", Type);
    R->SetAsInteger("oldelementid", ID);
    std::string Floor = E->GetAsString("floorid");
    // A blank floorid leaves tarnfloorid unset; a nonblank one must name an extracted floor.
    if (!Trim(Floor).empty()) {
      TIntKeyStrHashNode* N = FFloorMap.Find(E->GetAsInteger("floorid"));
      if (!N) throw EtarnExtractException(Format("构件 %d 的楼层 %s 不存在", ID, Floor.c_str()));
      R->SetAsString("tarnfloorid", N->Value);
    }
    R->SetAsString("description", NoQuotes(E->GetAsString("description")));
    R->SetAsInteger("ord", ++FElementOrd);
    std::string TarnID = NewGuidString();
    R->SetAsString("tarnelementid", TarnID);
    Out->Append(R);
    // Loading the type here means KeepProp and KeepQty will find its key sets later.
    FFilter->LoadType(Type);
    FElementMap.Add(ID, TarnID);
  }
}

void TTarnFileExtractor::ExtractAttached() {
  Ref<IVelaTable> Types = Source("ElementTypeDict");
  Ref<IVelaTable> Out = Target("tb_tarnelement");
  for (int T = 0; T < Types->GetRecordCount(); ++T) {
    std::string Code = Types->GetRecords(T)->GetAsString("code");
    Ref<IVelaTable> Attached = FSource->FindTable("Business", Code + "_Attached");
    if (!Attached) continue;
    for (int I = 0; I < Attached->GetRecordCount(); ++I) {
      Ref<IVelaRecord> A = Attached->GetRecords(I);
      int HostID = A->GetAsInteger("ElementID"), AttachedID = A->GetAsInteger(Code + "ID");
      Ref<IVelaRecord> Host = FElementTable->FindByID(HostID);
      // Keys read "attached/host", for example "15/7". An element attached to two rooms gets two
      // rows, and a repeated pair is skipped.
      std::string Key = std::to_string(AttachedID) + "/" + std::to_string(HostID);
      // Skips pairs whose host is missing, whose pair was already written, or whose host is not a
      // room.
      if (!Host || FAttachedMap.Find(Key) || Host->GetAsInteger("ElementTypeID") != FRoomType) continue;
      Ref<IVelaRecord> E = FElementTable->FindByID(AttachedID);
      if (!E) throw EtarnExtractException(Format("%s_Attached names element %d, which does not exist", Code.c_str(), AttachedID));
      Ref<IVelaRecord> R = NewRow(Out);
      int Type = E->GetAsInteger("ElementTypeID");
      R->SetAsInteger("elementtypeid", Type);
      TIntKeyStrHashNode* N = FFloorMap.Find(E->GetAsInteger("floorid"));
      if (!N) throw EtarnExtractException(Format("构件 %d 的楼层 %s 不存在", AttachedID, E->GetAsString("floorid").c_str()));
      R->SetAsString("tarnfloorid", N->Value);
      R->SetAsString("description", NoQuotes(E->GetAsString("description")));
      std::string TarnID = NewGuidString();
      R->SetAsString("tarnelementid", TarnID);
      R->SetAsInteger("oldelementid", AttachedID);
      R->SetAsInteger("oldelementhostid", HostID);
      R->SetAsInteger("ord", ++FElementOrd);
      FAttachedMap.Add(Key, TarnID);
      // The list drives ExtractRoomProps. The per-element map lets properties fan out to every
      // copy of an attached element.
      FAttachedList.push_back({{AttachedID, HostID}, TarnID});
      FFilter->LoadType(Type);
      FAttachedByElement[AttachedID].push_back(TarnID);
      Out->Append(R);
    }
  }
}

void TTarnFileExtractor::ExtractProps() {
  Ref<IVelaTable> Types = Source("ElementTypeDict");
  for (int T = 0; T < Types->GetRecordCount(); ++T) {
    std::string Code = Types->GetRecords(T)->GetAsString("code");
    // Both the _GEO and _Tarn tables of each type are read when present.
    for (const char* Suffix : {"_GEO", "_Tarn"})
      if (Ref<IVelaTable> Table = FSource->FindTable("Business", Code + Suffix)) ExtractPropTable(Table);
  }
}

bool TTarnFileExtractor::FlagHolds(const Ref<IVelaRecord>& Record, const std::string& Expr) {
  // The flags are nearly always constants; those need no evaluator.
  std::string T = Trim(Expr);
  // "True" and "False", in any case and after trimming, skip the evaluator; anything else is
  // evaluated against the row, and a null result counts as false.
  if (SameText(T, "True")) return true;
  if (SameText(T, "False")) return false;
  Ref<IKexData> D = Record->EvalExpr(Expr);
  return D && D->GetAsBoolean();
}

std::string TTarnFileExtractor::LookupValue(const TElementPropSchema& P, const Ref<IVelaRecord>& R,
                                            const std::string& Value) {
  const Ref<IVelaFieldSchema>& S = P.Schema;
  std::string TableName = S->GetLookupTableName(), Result = S->GetLookupResult(), Desc = S->GetLookupDescription();
  Ref<IVelaTable> Lookup = FSource->FindTable("Business", TableName);
  if (!Lookup)
    throw EtarnExtractException(Format("lookup table %s of field %s not exists", TableName.c_str(),
                                       S->GetFieldName().c_str()));
  Ref<IVelaIndexFiles> Indexes = Lookup->GetIndexFiles();
  // If the result field is indexed, the indexed look-up is used. Otherwise a lookup condition is
  // evaluated as an expression, and failing that, Locate scans the table. An indexed or scanned
  // miss keeps the raw Value, while the condition branch gives "".
  if (Indexes->IndexOf(Result) >= 0) {
    Ref<IVelaRecord> Found = Indexes->Find(Result)->Find(R->GetValue(S->GetFieldName()));
    return Found ? Found->GetAsString(Desc) : Value;
  }
  if (!Trim(S->GetLookupCondition()).empty()) {
    // For table T, description Name, condition C, result ID and field F, the expression reads
    // "T.Name[(C) and (ID = ?F)]".
    Ref<IKexData> D = R->EvalExpr(Format("%s.%s[(%s) and (%s = ?%s)]", TableName.c_str(), Desc.c_str(),
                                         S->GetLookupCondition().c_str(), Result.c_str(),
                                         S->GetFieldName().c_str()));
    return D ? D->GetAsString() : "";
  }
  Ref<IVelaRecord> Found = Lookup->Locate(Result, R->GetValue(S->GetFieldName()));
  return Found ? Found->GetAsString(Desc) : Value;
}

void TTarnFileExtractor::ExtractPropTable(const Ref<IVelaTable>& Table) {
  std::vector<TElementPropSchema> Props;
  Ref<IVelaFieldSchemas> Schemas = Table->GetTableSchema()->GetFieldSchemas();
  for (int I = 0; I < Schemas->GetCount(); ++I) {
    Ref<IVelaFieldSchema> S = Schemas->GetItems(I);
    Ref<IVelaExtPropDefs> Ext = S->GetExtPropDefs();
    if (!Ext) continue;
    Ref<IVelaExtPropDef> Public = Ext->Find("PublicFlag"), Visible = Ext->Find("VisibleFlag");
    // Only fields carrying both PublicFlag and VisibleFlag are considered; the flags are then
    // evaluated for each row.
    if (Public && Visible) Props.push_back({S, Public->GetValue(), Visible->GetValue()});
  }
  for (const TElementPropSchema& P : Props) {
    std::string Field = P.Schema->GetFieldName(), Display = P.Schema->GetDisplayName();
    for (int I = 0; I < Table->GetRecordCount(); ++I) {
      Ref<IVelaRecord> R = Table->GetRecords(I);
      if (!FlagHolds(R, P.PublicFlag) || !FlagHolds(R, P.VisibleFlag)) continue;
      int ElementID = R->GetAsInteger("ElementID");
      if (!IsDrawn(ElementID)) continue;
      std::string Value = R->GetAsString(Field);
      if (P.Schema->GetLookupKind() == lkTable) Value = LookupValue(P, R, Value);
      // The value goes to the element's own row, if it has one, and to every attached copy of it.
      if (TIntKeyStrHashNode* N = FElementMap.Find(ElementID)) AddProp(N->Value, Field, Display, Value);
      auto It = FAttachedByElement.find(ElementID);
      if (It != FAttachedByElement.end())
        for (const std::string& TarnID : It->second) AddProp(TarnID, Field, Display, Value);
    }
  }
}

void TTarnFileExtractor::AddProp(const std::string& TarnElementID, const std::string& Code,
                                 const std::string& Description, const std::string& Value) {
  // The field's display name is what the type's property keys are matched against.
  if (!FFilter->KeepProp(TarnElementID, Description)) return;
  Ref<IVelaTable> Out = Target("tb_tarnelementprop");
  Ref<IVelaRecord> R = NewRow(Out);
  R->SetAsString("TarnElementPropID", NewGuidString());
  R->SetAsString("TarnElementID", TarnElementID);
  R->SetAsString("code", Code);
  R->SetAsString("description", Description);
  R->SetAsString("Value", Value);
  R->SetAsInteger("ord", ++FPropOrd);
  Out->Append(R);
}

void TTarnFileExtractor::ExtractRoomProps() {
  for (const auto& [Ids, TarnID] : FAttachedList) {
    Ref<IVelaRecord> Attached = FElementTable->FindByID(Ids.first), Host = FElementTable->FindByID(Ids.second);
    // Each attached copy gets a "Room" property holding its host's description, subject like any
    // property to the type's keys for "房间".
    if (Attached && Host) AddProp(TarnID, "Room", "房间", Host->GetAsString("description"));
  }
}

void TTarnFileExtractor::LoadQtyDict() {
  Ref<IVelaTable> Dict = Source("QtyDict", "QtyDict is not Exists");
  FQtyDictMap.Clear();
  for (int I = 0; I < Dict->GetRecordCount(); ++I) {
    Ref<IVelaRecord> R = Dict->GetRecords(I);
    // Type 12 with code "len" gives the key "12/LEN". Codes that differ only in case collide, and
    // that collision raises.
    std::string Key = std::to_string(R->GetAsInteger("ElementTypeID")) + "/" + UpperCase(R->GetAsString("code"));
    if (FQtyDictMap.Find(Key))
      throw EtarnExtractException(Format("QtyDict holds code %s of element type %d twice",
                                         R->GetAsString("code").c_str(), R->GetAsInteger("ElementTypeID")));
    FQtyDictMap.Add(Key, R->GetID());
  }
}

void TTarnFileExtractor::ExtractQuantities() {
  // The reader's copy (a block of its own per code) is turned into number
  // records and freed before the rows are made: at a million quantities
  // that copy is about 60 MB the table would otherwise sit on.
  std::vector<TQty> Qty;
  // (element, code) of the bill quantities, codes compared as they are;
  // sorted for lookup.
  std::vector<uint64_t> Bill;
  {
    TTarnQtyRecords Records;
    std::string Store = PathJoin(FManager->GetWorkDir(), "ProjData.Qty");
    LoadQtyRecords(TOstraSysUtils::GetProgramDir(), ExtractFileExt(FFileName), Store, Records, FLibrary);
    if (Records.Count() == 0) throw EtarnExtractException(SNoSummary);
    std::unordered_map<std::string, uint32_t> CodeNos, UpperNos;
    Qty.reserve(Records.Count());
    for (size_t I = 0; I < Records.Count(); ++I) {
      const TTarnQtyRecord& R = Records[I];
      std::string Code = R.QtyCode ? R.QtyCode : "";
      // Each distinct code gets a number in order of first appearance. FQtyUpperNos maps that
      // number to a number for the code's upper-case form, so "Len" and "LEN" share one done key.
      auto [It, New] = CodeNos.try_emplace(Code, uint32_t(FQtyCodes.size()));
      if (New) {
        FQtyUpperNos.push_back(UpperNos.try_emplace(UpperCase(Code), uint32_t(UpperNos.size())).first->second);
        FQtyCodes.push_back(std::move(Code));
      }
      Qty.push_back({R.ElementID, R.HostElementID, R.Value, It->second, R.IsBillQty != 0, R.IsHostElement != 0});
      // The element sits in the high 32 bits and the code number in the low ones: element 5 with
      // code number 3 gives (5 << 32) | 3.
      if (R.IsBillQty) Bill.push_back(uint64_t(uint32_t(R.ElementID)) << 32 | It->second);
    }
  }
  std::sort(Bill.begin(), Bill.end());
  // Duplicates go so that binary_search works on a plain sorted list.
  Bill.erase(std::unique(Bill.begin(), Bill.end()), Bill.end());
  FQtyDict = Source("QtyDict", "QtyDict is not Exists");
  FQtyOut = Target("tb_tarnelementqty");
  // All bill quantities are written first. A non-bill quantity is written only when no bill
  // quantity exists for the same element and exactly the same code.
  FQtyDone.Reserve(Qty.size());
  for (const TQty& Q : Qty)
    if (Q.IsBillQty) WriteQty(Q);
  for (const TQty& Q : Qty)
    if (!Q.IsBillQty && !std::binary_search(Bill.begin(), Bill.end(), uint64_t(uint32_t(Q.ElementID)) << 32 | Q.Code))
      WriteQty(Q);
}

void TTarnFileExtractor::TDoneSet::Reserve(size_t Count) {
  // Picks the smallest power of two, at least 16, that covers Count plus a third: 100 needs 133,
  // so 256 slots. The table never shrinks.
  size_t Size = 16;
  while (Size < Count + Count / 3) Size *= 2;
  if (Size > FSlots.size()) {
    std::vector<uint64_t> Old = std::move(FSlots);
    FSlots.assign(Size, 0);
    // Slots hold key + 1, so 0 marks an empty slot; old entries are placed again by their raw key,
    // K - 1.
    for (uint64_t K : Old)
      if (K) FSlots[Slot(K - 1)] = K;
  }
}

size_t TTarnFileExtractor::TDoneSet::Slot(uint64_t Key) const {
  // The key is multiplied by a fixed constant and its high bits are folded down before masking.
  // Linear probing then stops at the key's own slot or at the first empty one.
  uint64_t H = Key * 0x9E3779B97F4A7C15ull;
  size_t Mask = FSlots.size() - 1, I = size_t(H ^ H >> 29) & Mask;
  while (FSlots[I] && FSlots[I] != Key + 1) I = (I + 1) & Mask;
  return I;
}

// An empty table answers false without calling Slot, whose mask would underflow on zero slots.
bool TTarnFileExtractor::TDoneSet::Contains(uint64_t Key) const { return !FSlots.empty() && FSlots[Slot(Key)]; }

void TTarnFileExtractor::TDoneSet::Insert(uint64_t Key) {
  // Keeps the load at or below three quarters. The first insert creates 16 slots; inserting the
  // 13th key into 16 slots asks for room for 16, which needs 21 and so gives 32.
  if ((FCount + 1) * 4 > FSlots.size() * 3) Reserve(FSlots.empty() ? 1 : FSlots.size());
  uint64_t& S = FSlots[Slot(Key)];
  // A repeated key is neither stored twice nor counted twice.
  if (!S) {
    S = Key + 1;
    ++FCount;
  }
}

void TTarnFileExtractor::WriteQty(const TQty& Q) {
  const std::string& Code = FQtyCodes[Q.Code];
  // The target's id as the element maps hold it (no copy per quantity).
  const std::string* Found = nullptr;
  // A host-element quantity goes to the host's row, and one whose host is -1 or itself goes to the
  // element's own row. Any other goes to the attached copy keyed "element/host". With no target,
  // the quantity is dropped.
  if (Q.IsHostElement) {
    if (TIntKeyStrHashNode* N = FElementMap.Find(Q.HostElementID)) Found = &N->Value;
  } else if (Q.HostElementID == -1 || Q.HostElementID == Q.ElementID) {
    if (TIntKeyStrHashNode* N = FElementMap.Find(Q.ElementID)) Found = &N->Value;
  } else if (TStrKeyStrHashNode* N =
                 FAttachedMap.Find(std::to_string(Q.ElementID) + "/" + std::to_string(Q.HostElementID))) {
    Found = &N->Value;
  }
  if (!Found || Found->empty()) return;
  const std::string& TargetID = *Found;
  // A quantity whose element is -1 takes its type from the host.
  int TypeOf = Q.ElementID == -1 ? Q.HostElementID : Q.ElementID;
  Ref<IVelaRecord> Element = FElementTable->FindByID(TypeOf);
  if (!Element) throw EtarnExtractException(Format("quantity of element %d: the element does not exist", TypeOf));
  TStrKeyHashNode* D =
      FQtyDictMap.Find(std::to_string(Element->GetAsInteger("ElementTypeID")) + "/" + UpperCase(Code));
  // A code that the type's QtyDict lacks, compared case-insensitively, is dropped.
  if (!D) return;
  Ref<IVelaRecord> Dict = FQtyDict->FindByID(int(D->Value));
  if (!Dict) return;
  // Target ids are ours (NewGuidString), upper case already; the text held
  // by the element maps outlives the extraction.
  uint64_t Target = FQtyTargetNos.try_emplace(TargetID, uint32_t(FQtyTargetNos.size())).first->second;
  uint64_t Done = Target << 32 | FQtyUpperNos[Q.Code];
  // A (target, code) pair is written at most once, and bill quantities, written first, take
  // precedence.
  if (FQtyDone.Contains(Done) || !FFilter->KeepQty(TargetID, Dict->GetAsString("description"))) return;
  const Ref<IVelaTable>& Out = FQtyOut;
  Ref<IVelaRecord> R = NewRow(Out);
  R->SetAsString("TarnElementQtyID", NewGuidString());
  R->SetAsString("TarnElementID", TargetID);
  R->SetAsString("code", Code);
  R->SetAsString("description", Dict->GetAsString("description"));
  R->SetAsString("unit", Dict->GetAsString("unit"));
  R->SetAsFloat("Value", Q.Value);
  R->SetAsString("IsBillQtyFlag", Q.IsBillQty ? "1" : "0");
  R->SetAsString("IsHostElementFlag", Q.IsHostElement ? "1" : "0");
  R->SetAsInteger("ord", ++FQtyOrd);
  FQtyDone.Insert(Done);
  Out->Append(R);
}

// ---------------------------------------------------------------------------

void ExtractTarnFile(const std::string& FileName, const std::string& StepName, IMainFrame* Sink,
                     Ref<IVelaModel>& Model, std::string& FileID) {
  // A cancelled run discards the model. FileID is set only when a file row exists; otherwise the
  // caller's value is left unchanged.
  TTarnFileExtractor::Extract(FileName, Sink, Model, StepName);
  if (Model && Sink && Sink->IsCancelled()) Model = nullptr;
  if (Model) {
    Ref<IVelaTable> File = Model->FindTable("Business", "tb_tarnfile");
    if (File && File->GetRecordCount() > 0) FileID = File->GetRecords(0)->GetAsString("tarnfileid");
  }
}
