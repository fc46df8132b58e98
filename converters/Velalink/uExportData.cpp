// The model-table export of TExportToVela: the steps that fill the template's
// business database from one extracted project's tables and cost files.
// Ids are counted here; every record gets its id before it is appended.
#include <algorithm>
#include <initializer_list>
#include <map>
#include <string_view>
#include <tuple>
#include <vector>

#include "LumenFileUtils.h"
#include "PathUtils.h"
#include "SysUtils.h"
#include "uExportMaps.h"
#include "uExportToVela.h"

namespace {

// Progress texts, one per export step, shown through ExportData's Step only when a single project
// is converted.
const char* const SExportGCGK = "正在导出工程概况...";
const char* const SExportDWOption = "正在导出选项设置...";
const char* const SExportGljTotal = "正在导出工料汇总...";
const char* const SExportYss = "正在导出分部分项...";
const char* const SExportCSXM = "正在导出措施项目...";
const char* const SExportSQSH = "正在导出税前税后项目...";
const char* const SExportCost = "正在导出计价程序...";

// MyRound gives -0 for 0; the model gets a plain 0.
double Round2(double V) { return double(MyRound(-2, V)) + 0.0; }
// As Round2 at three decimals; adding 0.0 turns a -0 result into +0.
double Round3(double V) { return double(MyRound(-3, V)) + 0.0; }
// A plain substring test, case-sensitive; Has(Kind, "7") is true for "7", "17" or "a7".
bool Has(const std::string& S, const char* Part) { return S.find(Part) != std::string::npos; }

// The id the next appended record of Table gets: the last record's + 1.
int NextID(const Ref<IVelaTable>& Table) {
  // The id comes from the last record, not from the count, so ids already used stay unique even
  // where records were not numbered from 1: ids 1, 2 and 5 give 6, and an empty table gives 1.
  int Count = Table->GetRecordCount();
  return Count == 0 ? 1 : Table->GetRecords(Count - 1)->GetID() + 1;
}

// The one record of a property table, made when the template has none yet.
Ref<IVelaRecord> FirstRecord(const Ref<IVelaTable>& Table) {
  // A property table is used through its first record only; a template that already has records
  // keeps them, and the first is filled.
  if (Table->GetRecordCount() > 0) return Table->GetRecords(0);
  Ref<IVelaRecord> Rec = Table->NewRecord();
  Table->Append(Rec);
  return Rec;
}

// Sets both the "Norm" field and the plain one to the same value: "Rate" sets "NormRate" and
// "Rate".
void SetBoth(const Ref<IVelaRecord>& Rec, const std::string& Name, double Value) {
  Rec->SetAsFloat("Norm" + Name, Value);
  Rec->SetAsFloat(Name, Value);
}

// A field read on every row of a table, looked up by name once: a lookup
// walks the table's fields, and a project has many rows. A field the table
// lacks is asked for by name when it is read, and refused then as it
// always was.
class TRowField {
public:
  // Name is kept as a string_view, so it must outlive the object; every caller here passes a
  // string literal or a constant. FindField may answer null, and then every read goes through
  // FieldByName.
  TRowField(const TParadoxTable& Table, std::string_view Name)
      : FTable(Table), FName(Name), FField(Table.FindField(Name)) {}
  // With no field found at construction, each access asks FieldByName again, so a missing field
  // raises or refuses at the row where it is first read, not when the object is made.
  const TParadoxField* operator->() const { return FField ? FField : &FTable.FieldByName(FName); }

private:
  const TParadoxTable& FTable;
  std::string_view FName;
  const TParadoxField* FField;
};

// The fields of a Yss row that tell it carries coefficients of its own.
struct TXsHsFields {
  explicit TXsHsFields(const TParadoxTable& Yss)
      : RgXsDetail(Yss, "RgXsDetail"), ClXsDetail(Yss, "ClXsDetail"), JxXsDetail(Yss, "JxXsDetail"),
        RgXs(Yss, "RgXs"), ClXs(Yss, "ClXs"), JxXs(Yss, "JxXs"), AmountXs(Yss, "AmountXs") {}
  TRowField RgXsDetail, ClXsDetail, JxXsDetail, RgXs, ClXs, JxXs, AmountXs;
};

// True when the current Yss row carries coefficients of its own.
bool HaveXsHs(const TXsHsFields& AYss, uint32_t PrjType) {
  // Any detail text at all marks the row, whatever it holds.
  for (const TRowField* F : {&AYss.RgXsDetail, &AYss.ClXsDetail, &AYss.JxXsDetail})
    if (!(*F)->AsString().empty()) return true;
  // A factor counts only when it differs from exactly 1: RgXs 1, ClXs 1.05 and JxXs 1 give true.
  for (const TRowField* F : {&AYss.RgXs, &AYss.ClXs, &AYss.JxXs})
    if ((*F)->AsFloat() != 1) return true;
  // For project type 1 AmountXs is ignored; otherwise 0 and 1 both count as no coefficient, so 0.8
  // gives true.
  if (PrjType != 1) {
    double A = AYss.AmountXs->AsFloat();
    return A != 0 && A != 1;
  }
  return false;
}

// Money fields of one table's rows, each with its "Norm" twin, set by
// index: looked up by name once, on the table's first row (every row of a
// table has its fields in one order), where a project's many rows would
// look each up by name again. A name the table lacks is set by name, and
// refused as it always was.
class TBothFields {
public:
  // Names must stay valid for the object's life; every caller passes string literals.
  explicit TBothFields(std::initializer_list<const char*> Names) : FNames(Names) {}
  // Values in the order of the names.
  void Set(const Ref<IVelaRecord>& Rec, std::initializer_list<double> Values) {
    // The indexes are taken from the first record passed in and reused for every later one, so all
    // records given to one object must share one field layout; each name gets two slots, "Norm"
    // first and plain second.
    if (FIndexes.empty()) {
      for (const char* Name : FNames) {
        FIndexes.push_back(IndexOf(Rec, std::string("Norm") + Name));
        FIndexes.push_back(IndexOf(Rec, Name));
      }
    }
    size_t I = 0;
    for (const double Value : Values) {
      // Values are matched to names by position, one value per name, so for three names slots 0
      // and 1 belong to the first name, 2 and 3 to the second.
      const int Norm = FIndexes[2 * I], Plain = FIndexes[2 * I + 1];
      // If either twin is missing from the layout, both are set by name, so a missing field is
      // reported there as SetBoth would report it.
      if (Norm < 0 || Plain < 0) {
        SetBoth(Rec, FNames[I], Value);
      } else {
        Rec->SetAsFloatOf(Norm, Value);
        Rec->SetAsFloatOf(Plain, Value);
      }
      ++I;
    }
  }

private:
  // The match is case-insensitive through SameText; -1 when no field of the record has the name.
  static int IndexOf(const Ref<IVelaRecord>& Rec, const std::string& Name) {
    for (int I = 0, Count = Rec->GetFieldCount(); I < Count; ++I)
      if (SameText(Rec->GetFields(I)->GetFieldName(), Name)) return I;
    return -1;
  }

  std::vector<const char*> FNames;
  std::vector<int> FIndexes;
};

// A fee coefficient row of AzUserXs.
struct TXsRow {
  // YssInnCode names the Yss item the coefficient belongs to; Lb 0 marks an item-level row and 1
  // or more a section-level one.
  int64_t YssInnCode = 0;
  int64_t XsId = 0;
  int64_t Lb = 0;
  bool Used = false;
  std::string Name;
  double Rgf = 0, Clf = 0, Jxf = 0;
};

// The sums of one (Lb, XsId) group of a section's items.
struct TXsSum {
  // HasName tells whether Name has been set yet, so an empty first name still counts as chosen.
  double Rgf = 0, Clf = 0, Jxf = 0;
  std::string Name;
  bool HasName = false;
};

}  // namespace

// Zero is both the answer for InnCode 0 and for an InnCode that is not a section title, and
// callers treat 0 as no title.
int TExportToVela::GetMapFBID(int64_t AInnCode) const {
  if (AInnCode == 0) return 0;
  auto It = FBIDMapList.find(AInnCode);
  return It == FBIDMapList.end() ? 0 : It->second;
}

// Builds the project's file view from ADBPath and runs the export over it; the result is the other
// overload's.
int TExportToVela::ExportData(const std::string& ADBPath, const Ref<IVelaDatabase>& ADB) {
  TProjectFiles Files(ADBPath);
  return ExportData(Files, ADB);
}

int TExportToVela::ExportData(TProjectFiles& Files, const Ref<IVelaDatabase>& ADB) {
  // Both maps are emptied before connecting, so even a failed connect leaves no ids from an
  // earlier project in this object.
  ResIDMapList.Clear();
  FBIDMapList.clear();
  if (!dmlData->ConnectDB(Files)) return -4;
  // From here on every return, the -4 ones included, and every exception releases both cost lists
  // and disconnects the data module, in that order.
  struct TCleanUp {
    TExportToVela* Self;
    ~TCleanUp() {
      Self->CostTableList.reset();
      Self->CostValueList.reset();
      Self->dmlData->DisConnectDB();
    }
  } CleanUp{this};

  CostTableList = std::make_unique<TCostTableList>();
  CostValueList = std::make_unique<TCostValueList>();
  // Both files belong to every project: without them (or with a "DataInfo.bin"
  // too short for its flags) the project is damaged.
  std::string InfoFile = Files.Find(SDataInfo);
  // Either file missing gives -4 before anything is read or exported.
  std::string CostFile = Files.Find(SCostTable);
  if (InfoFile.empty() || CostFile.empty()) return -4;
  // A project in a folder reads "DataInfo.bin" from disk; one in an archive reads the entry's
  // bytes and takes only the first DataIncludeBytes of them, so a longer file is fine and a
  // shorter one is -4.
  if (Files.InFolder()) {
    if (!LoadUserDataIncludes(InfoFile, CostTableList->UserDataIncludes)) return -4;
  } else {
    const std::string Info = Files.Read(InfoFile);
    if (Info.size() < size_t(DataIncludeBytes)) return -4;
    CostTableList->UserDataIncludes = DataIncludesFromBytes(std::string_view(Info).substr(0, DataIncludeBytes));
  }
  bool HaveCostTables = false;
  {
    // One read of the file's size; the lists are read from it once.
    TMemoryStream Stream(Files.InFolder() ? std::string() : Files.Take(CostFile));
    try {
      if (Files.InFolder()) Stream.LoadFromFile(CostFile);
    } catch (const EFOpenError&) {
      return -4;
    }
    // The values follow the lists in the same stream, so they are read only when the lists were
    // read; a short or garbled cost file does not fail the export, it only skips the fee summary
    // below.
    HaveCostTables = CostTableList->Serialize(&Stream, soRead) && CostValueList->Serialize(&Stream, soRead);
  }

  // In a multi-project conversion the per-step progress is not shown; the steps run the same
  // either way.
  const bool Single = !FIsMultiPrj;
  auto Step = [&](int Position, const char* Message) {
    if (Single) ShowProcess(Position, Message);
  };
  Step(10, SExportGCGK);
  if (!ExportGCGK(ADB)) return -4;
  Step(15, SExportDWOption);
  if (!ExportDWOption(ADB)) return -4;
  Step(20, SExportGljTotal);
  if (!ExportGljTotal(ADB)) return -4;
  Step(40, SExportYss);
  // ExportYss answers false for an item met before any section, having emptied its title and item
  // tables and the title map; the Yss index is then rebuilt and the export tried once more, and a
  // second failure gives -4.
  if (!ExportYss(ADB)) {
    if (!dmlData->RegenYssIndx() || !ExportYss(ADB)) return -4;
  }
  Step(70, SExportCSXM);
  if (!ExportCSXM(ADB)) return -4;
  Step(75, SExportSQSH);
  if (!ExportSQSH(ADB)) return -4;
  if (HaveCostTables) {
    Step(80, SExportCost);
    if (!ExportCost(ADB)) return -4;
  }
  // Runs last: it sums the quantities of FBFX:LMMDetail, so every detail row has to be written
  // before it.
  if (!RefreshJpAmount(ADB)) return -4;
  return 1;
}

bool TExportToVela::ExportGCGK(const Ref<IVelaDatabase>& ADB) {
  TParadoxTable& General = *dmlData->tblGeneral;
  // Preface is optional: a template without it gets no memo, and only the first General row's Memo
  // is used.
  if (Ref<IVelaTable> Preface = ADB->FindTable("Preface")) {
    General.First();
    if (!General.Eof()) FirstRecord(Preface)->SetAsString("Content", General.FieldByName("Memo").AsString());
  }
  Ref<IVelaTable> Info = ADB->FindTable("ProjectInfo");
  // ProjectInfo is required; without it the export fails with -4 through ExportData.
  if (!Info) return false;
  int ID = 0;
  for (General.First(); !General.Eof(); General.Next()) {
    std::string InnName = General.FieldByName("InnName").AsString();
    std::string Name = General.FieldByName("Name").AsString();
    std::string Value = General.FieldByName("Value").AsString();
    // A BuildArea value that is not a number is taken as 0.
    if (SameText(InnName, "BuildArea")) FBuildArea = StrToFloatDef(Value, 0);
    bool IsDate = SameText(InnName, "MakeDate") || SameText(InnName, "PrepDate") || SameText(InnName, "PrjDate");
    // Only the AveragePrice row with that exact Name gets the code "AveragePrice1"; another
    // AveragePrice row keeps its InnName as code.
    std::string Code = InnName == "AveragePrice" && Name == "平方米造价" ? InnName + "1" : InnName;
    // Ids count from 1 in General's order, all under title 1; DataType is 1 for the three date
    // rows and 2 for every other.
    Info->Append(Info->NewRecord("ProjectInfoID;ProjectInfoTitleID;Code;Description;Content;DataType",
                                 {++ID, 1, Code, Name, Value, IsDate ? 1 : 2}));
  }
  return true;
}

bool TExportToVela::ExportDWOption(const Ref<IVelaDatabase>& ADB) {
  Ref<IVelaTable> Option = ADB->FindTable("Option");
  if (!Option) return false;
  Ref<IVelaRecord> Rec = FirstRecord(Option);
  // The project-wide options are fixed values apart from the trade type, the version and the cost
  // flag.
  Rec->SetAsInteger("EstiType", 2);
  Rec->SetAsInteger("BQEstiStyle", 2);
  Rec->SetAsInteger("TradeTypeID", GetMapPrjType(FPrjType));
  Rec->SetAsString("Region", "上海");
  Rec->SetAsBoolean("MeasureItemEnable", true);
  Rec->SetAsBoolean("OtherItemEnable", false);
  Rec->SetAsBoolean("ExtraExpenseEnable", false);
  Rec->SetAsString("Version", FVersion);
  // NormItemCalcCost is written only when the template has that field, true only for cost style 2.
  if (Rec->FindField("NormItemCalcCost")) Rec->SetAsBoolean("NormItemCalcCost", dmlData->GetCostStyle() == 2);
  return true;
}

// Returns an empty list when the matching library database is absent.
std::vector<TExportToVela::TFxRow> TExportToVela::LibraryComposition(const std::string& AOrigCode, bool A93) {
  std::vector<TFxRow> Rows;
  if (A93 ? !dmlData->GetHaveSys93DB() : !dmlData->GetHaveSysDB()) return Rows;
  TParadoxTable& Fx = A93 ? *dmlData->tblJpFx93 : *dmlData->tblJpFx;
  // For the 93 library the code is cut at its first "/93": "A1-2/93" becomes "A1-2"; a code
  // without "/93" is used whole.
  std::string Code = A93 ? AOrigCode.substr(0, AOrigCode.find("/93")) : AOrigCode;
  // The range limits the library table to that code's rows and is cancelled before returning, so
  // the rows are collected into a vector and the table's cursor is not left ranged for the next
  // caller.
  Fx.SetRange({Code});
  for (; !Fx.Eof(); Fx.Next()) Rows.push_back({Fx.FieldByName("FxCode").AsString(), Fx.FieldByName("SL").AsFloat()});
  Fx.CancelRange();
  return Rows;
}

// Reads the row tblGljTotal is currently on, so the caller must have positioned it; AFromGetResID
// marks a resource added on demand by GetResID rather than in ExportGljTotal's pass.
void TExportToVela::FillGljResource(const Ref<IVelaRecord>& ARec, int AResID, bool AFromGetResID,
                                    const Ref<IVelaTable>& AMixDetail, bool& AHasDetail) {
  TParadoxTable& G = *dmlData->tblGljTotal;
  const std::string Unit = G.FieldByName("Unit").AsString();
  const std::string Kind = G.FieldByName("Kind").AsString();
  const std::string Name = G.FieldByName("Name").AsString();
  const std::string OrigCode = G.FieldByName("OrigCode").AsString();
  const double Price = G.FieldByName("Price").AsFloat();
  const double Amount = G.FieldByName("Amount").AsFloat();
  const double JiaGong = G.FieldByName("JiaGong").AsFloat();
  const double Price93 = G.FieldByName("Price93").AsFloat();
  ARec->SetAsInteger("ResID", AResID);
  ARec->SetAsInteger("CostTypeID", GetKind(G.FieldByName("SortType").AsString(), G.FieldByName("SbKind").AsInteger(),
                                           G.FieldByName("ClStyle").AsInteger()));
  ARec->SetAsString("Code", G.FieldByName("Code").AsString());
  ARec->SetAsString("Description", Name);
  ARec->SetAsString("Spec", G.FieldByName("SubName").AsString());
  ARec->SetAsString("Unit", Unit);
  // In the main pass a resource whose unit is "%" gets rate 1; every other case stores the price
  // rounded to three decimals.
  ARec->SetAsFloat("Rate", !AFromGetResID && Unit == "%" ? 1.0 : Round3(Price));
  ARec->SetAsFloat("Amount", Round2(G.FieldByName("Total").AsFloat()));
  ARec->SetAsFloat("Quantity", Amount);

  const int JpKind = GetJpKind(Name, Kind);
  AHasDetail = false;
  // Kind 5 from GetJpKind marks a resource that is no mix: it never has details and gets no
  // MixResTypeID.
  if (JpKind == 5) {
    ARec->SetAsBoolean("HasDetail", false);
  } else {
    ARec->SetAsInteger("MixResTypeID", JpKind);
    // In the main pass HasDetail is decided only when the template has MixResLMMDetail; otherwise
    // the field is not written and AHasDetail stays false.
    if (AFromGetResID) {
      AHasDetail = !LibraryComposition(OrigCode, false).empty();
      ARec->SetAsBoolean("HasDetail", AHasDetail);
    } else if (AMixDetail) {
      AHasDetail = !LibraryComposition(OrigCode, Has(OrigCode, "/93")).empty();
      ARec->SetAsBoolean("HasDetail", AHasDetail);
    }
  }

  // 1 when nothing is supplied by the owner, 2 when all of it is, 3 when part is: Amount 10 and
  // JiaGong 4 give 3.
  ARec->SetAsInteger("SupplyTypeID", JiaGong == 0 ? 1 : JiaGong == Amount ? 2 : 3);
  ARec->SetAsFloat("OSMQuantity", JiaGong);
  const bool Main = Has(Kind, "7");
  // The main-material flag and quantity are always written for on-demand resources, but in the
  // main pass only for main materials.
  if (Main || AFromGetResID) {
    ARec->SetAsBoolean("MainMaterialFlag", Main);
    ARec->SetAsFloat("PrimaryMaterialQuantity", Amount);
  }
  ARec->SetAsBoolean("IsPercentRes", Unit == "%");
  ARec->SetAsBoolean("IsUnPriceableRes", Main);
  // Only a main-pass mix with amount 0 is a list detail; RefreshJpAmount later recomputes quantity
  // and amount for those that have details.
  ARec->SetAsBoolean("IsListDetail", !AFromGetResID && JpKind != 5 && Amount == 0);
  // The balance is the price above the 93 price: 12.5 against 10 over 4 units gives rate 2.5 and
  // amount 10.
  ARec->SetAsFloat("BalanceRate", Round3(Price - Price93));
  ARec->SetAsFloat("BalanceAmount", Round2((Price - Price93) * Amount));
}

bool TExportToVela::ExportGljTotal(const Ref<IVelaDatabase>& ADB) {
  Ref<IVelaTable> Resource = ADB->FindTable("Resource");
  if (!Resource) return false;
  Ref<IVelaTable> MixDetail = ADB->FindTable("MixResLMMDetail");
  TParadoxTable& G = *dmlData->tblGljTotal;
  // Mix code = its ResID; a code met twice keeps its first mix.
  std::map<std::string, int> JpList;
  int ResID = 0;
  // First pass: one Resource per tblGljTotal row, ResID counting from 1 in row order, each code
  // mapped before any composition is filled so GetResID finds it.
  for (G.First(); !G.Eof(); G.Next()) {
    ++ResID;
    ResIDMapList.Add(G.FieldByName("Code").AsString(), ResID);
    Ref<IVelaRecord> Rec = Resource->NewRecord();
    bool HasDetail = false;
    FillGljResource(Rec, ResID, false, MixDetail, HasDetail);
    // Only resources whose library composition is not empty are listed, and emplace keeps the
    // first ResID of a repeated code.
    if (HasDetail) JpList.emplace(G.FieldByName("OrigCode").AsString(), ResID);
    Resource->Append(Rec);
  }
  // Second pass: compositions are filled after every project resource exists, so their components
  // map to existing ids before anything new is added.
  for (const auto& [OrigCode, MixResID] : JpList) {
    // The detail id to continue from: 0 for an empty table, else the last record's id.
    int LastDetail = MixDetail->GetRecordCount() == 0 ? 0 : NextID(MixDetail) - 1;
    FillJpFx(LibraryComposition(OrigCode, Has(OrigCode, "/93")), Resource, MixResID, LastDetail, MixDetail);
  }
  return true;
}

// The rows come collected: GetResID may fill another composition from the
// same library table while this one is being filled.
void TExportToVela::FillJpFx(const std::vector<TFxRow>& ARows, const Ref<IVelaTable>& AResource, int AMixResID,
                             int ALastDetailID, const Ref<IVelaTable>& AMixDetail) {
  // The mix price is the sum of usage times component rate; a component without a rate counts 0.
  double Price = 0;
  int DetailID = ALastDetailID;
  for (const TFxRow& Row : ARows) {
    int ResID = GetResID(Row.FxCode, AResource, AMixDetail);
    // A component code found nowhere is left out of both the price and the details.
    if (ResID < 0) continue;
    Variant Rate = AResource->Lookup("ResID", ResID, "Rate");
    Price += Row.SL * (Rate.IsNull() || Rate.IsEmpty() ? 0.0 : Rate.AsDouble());
    // A nested fill may have appended details meanwhile.
    DetailID = std::max(DetailID + 1, AMixDetail->GetRecordCount() == 0 ? 1 : NextID(AMixDetail));
    AMixDetail->Append(
        AMixDetail->NewRecord("MixResLMMDetailID;MasterResID;ResID;Usage", {DetailID, AMixResID, ResID, Row.SL}));
  }
  Ref<IVelaRecord> Mix = AResource->FindByID(AMixResID);
  // The summed price replaces the rate only for a mix marked as list detail; other mixes keep the
  // rate written earlier.
  if (Mix && Mix->GetAsBoolean("IsListDetail")) Mix->SetAsFloat("Rate", Price);
}

int TExportToVela::GetResID(const std::string& ACode, const Ref<IVelaTable>& AResource,
                            const Ref<IVelaTable>& AMixDetail) {
  // Looks up in order: codes already mapped, the project's tblGljTotal, then the library's tblGlj;
  // -1 when none has the code.
  if (const int* ID = ResIDMapList.Find(ACode)) return *ID;
  TParadoxTable& G = *dmlData->tblGljTotal;
  // Locate moves tblGljTotal onto the code's row, which FillGljResource then reads.
  if (G.Locate("Code", {ACode})) {
    int ResID = NextID(AResource);
    Ref<IVelaRecord> Rec = AResource->NewRecord();
    bool HasDetail = false;
    FillGljResource(Rec, ResID, true, AMixDetail, HasDetail);
    AResource->Append(Rec);
    ResIDMapList.Add(ACode, ResID);
    return ResID;
  }
  // Without the library database a code unknown to the project has no resource.
  if (!dmlData->GetHaveSysDB()) return -1;
  TParadoxTable& Glj = *dmlData->tblGlj;
  if (!Glj.Locate("Code", {ACode})) return -1;
  const std::string Unit = Glj.FieldByName("Unit").AsString();
  const std::string Kind = Glj.FieldByName("Kind").AsString();
  const std::string Name = TdmlData::ActName(Glj);
  // A library-only resource starts with rate, amount and quantity 0; its rate comes from its
  // composition and its quantity later from RefreshJpAmount.
  Ref<IVelaRecord> Rec = AResource->NewRecord("Code;Description;Spec;Unit;Rate;Amount;Quantity",
                                               {ACode, Name, Glj.FieldByName("SubName").AsString(), Unit, 0, 0, 0});
  const int ResID = NextID(AResource);
  Rec->SetAsInteger("ResID", ResID);
  Rec->SetAsInteger("CostTypeID", GetKindByType(Glj.FieldByName("Type").AsString()));
  int JpKind = GetJpKind(Name, Kind);
  if (JpKind != 5) Rec->SetAsInteger("MixResTypeID", JpKind);
  std::vector<TFxRow> Composition = LibraryComposition(ACode, false);
  const bool HasDetail = !Composition.empty();
  Rec->SetAsBoolean("HasDetail", HasDetail);
  Rec->SetAsBoolean("IsUnPriceableRes", Has(Kind, "7"));
  Rec->SetAsBoolean("MainMaterialFlag", Has(Kind, "7"));
  Rec->SetAsBoolean("IsPercentRes", Unit == "%");
  Rec->SetAsBoolean("IsListDetail", HasDetail);
  AResource->Append(Rec);
  // The code is mapped before its composition is filled, so a composition that names the code
  // again resolves to this id instead of appending another resource.
  ResIDMapList.Add(ACode, ResID);
  // Without MixResLMMDetail the resource is still marked HasDetail, but no details or price are
  // written.
  if (HasDetail && AMixDetail) {
    int LastDetail = AMixDetail->GetRecordCount() == 0 ? 0 : NextID(AMixDetail) - 1;
    FillJpFx(Composition, AResource, ResID, LastDetail, AMixDetail);
  }
  return ResID;
}

// One shared resource per coefficient code: found by Code when present, else appended with rate 1
// and zero quantity and amount for AddCoefficientDetails to add to.
Ref<IVelaRecord> TExportToVela::GetXsGlj(int ACostTypeID, const std::string& ACode, const Ref<IVelaTable>& AResource) {
  if (Ref<IVelaRecord> Found = AResource->Locate("Code", ACode)) return Found;
  static const char* const Names[] = {"", "综合系数人工费", "综合系数材料费", "综合系数机械费"};
  Ref<IVelaRecord> Rec = AResource->NewRecord();
  Rec->SetAsInteger("ResID", NextID(AResource));
  Rec->SetAsInteger("CostTypeID", ACostTypeID);
  Rec->SetAsString("Code", ACode);
  // Descriptions exist only for cost types 1 to 3; any other type gets an empty one.
  Rec->SetAsString("Description", ACostTypeID >= 1 && ACostTypeID <= 3 ? Names[ACostTypeID] : "");
  Rec->SetAsString("Unit", "元");
  Rec->SetAsFloat("Rate", 1);
  Rec->SetAsBoolean("IsDeltaRes", true);
  Rec->SetAsFloat("Quantity", 0);
  Rec->SetAsFloat("Amount", 0);
  AResource->Append(Rec);
  return Rec;
}

// Each fee that is not near zero adds its part to the shared resource and writes one detail under
// ANormItemID; ADetailID is advanced for each detail written.
void TExportToVela::AddCoefficientDetails(double AQuantity, double ARgf, double AClf, double AJxf, int ANormItemID,
                                          const Ref<IVelaTable>& AResource, const Ref<IVelaTable>& ADetail,
                                          int& ADetailID) {
  // Without a Resource table no coefficient details are written at all.
  if (!AResource) return;
  const struct {
    double Fee;
    int CostTypeID;
    const char* Code;
  } Fees[] = {{ARgf, 1, "AZXSRGF"}, {AClf, 2, "AZXSCLF"}, {AJxf, 3, "AZXSJXF"}};
  for (const auto& F : Fees) {
    if (NearEqu(F.Fee, 0)) continue;
    Ref<IVelaRecord> Res = GetXsGlj(F.CostTypeID, F.Code, AResource);
    // The part is quantity times fee, rounded: quantity 2 with fee 1.5 adds 3 to the resource's
    // quantity and amount, with usage 1.5.
    const double Part = Round2(AQuantity * F.Fee);
    Res->SetAsFloat("Quantity", Res->GetAsFloat("Quantity") + Part);
    Res->SetAsFloat("Amount", Res->GetAsFloat("Amount") + Part);
    ADetail->Append(ADetail->NewRecord("LMMDetailID;NormItemID;ResID;Usage;Quantity",
                                       {++ADetailID, ANormItemID, Res->GetID(), Round2(F.Fee), Part}));
  }
}

bool TExportToVela::ExportYss(const Ref<IVelaDatabase>& ADB) {
  Ref<IVelaTable> Title = ADB->FindTable("FBFX:NormItemTitle");
  Ref<IVelaTable> Item = ADB->FindTable("FBFX:NormItem");
  Ref<IVelaTable> Detail = ADB->FindTable("FBFX:LMMDetail");
  // The three FBFX tables are required; Resource and MixResLMMDetail are optional, and without
  // Resource every ResIDOf answers -1.
  if (!Title || !Item || !Detail) return false;
  Ref<IVelaTable> Resource = ADB->FindTable("Resource");
  Ref<IVelaTable> MixDetail = ADB->FindTable("MixResLMMDetail");
  TParadoxTable& Yss = *dmlData->tblYss;
  TParadoxTable& GlFx = *dmlData->tblGlFx;
  TParadoxTable& DetailFx = *dmlData->tblDetailFx;
  const int CostStyle = dmlData->GetCostStyle();
  const int PrjTradeType = GetMapPrjType(FPrjType);
  auto ResIDOf = [&](const std::string& Code) { return Resource ? GetResID(Code, Resource, MixDetail) : -1; };

  // The coefficient rows, read once. Item-level ones (Lb 0, used) by their
  // item; section-level sums (Lb >= 1) by the section that holds the item,
  // grouped by (Lb, XsId) in that order.
  const bool HaveXs = dmlData->tblAzUserXs->GetActive();
  std::map<int64_t, std::vector<TXsRow>> ItemXs;
  std::map<int64_t, std::map<std::pair<int64_t, int64_t>, TXsSum>> SectionXs;
  std::map<int64_t, std::string> ZcOf;
  if (HaveXs) {
    // Item InnCode to its parent and amount, for placing section-level coefficients; a repeated
    // InnCode keeps its first row.
    std::map<int64_t, std::pair<int64_t, double>> YssParentAmount;
    for (Yss.First(); !Yss.Eof(); Yss.Next())
      YssParentAmount.emplace(int64_t(Yss.FieldByName("InnCode").AsFloat()),
                              std::make_pair(int64_t(Yss.FieldByName("Parent").AsFloat()),
                                             Yss.FieldByName("Amount").AsFloat()));
    TParadoxTable& Xs = *dmlData->tblAzUserXs;
    for (Xs.First(); !Xs.Eof(); Xs.Next()) {
      TXsRow R{int64_t(Xs.FieldByName("YssInnCode").AsFloat()), int64_t(Xs.FieldByName("XSId").AsFloat()),
               int64_t(Xs.FieldByName("Lb").AsFloat()),          Xs.FieldByName("Used").AsBoolean(),
               Xs.FieldByName("Name").AsString(),                Xs.FieldByName("Rgf").AsFloat(),
               Xs.FieldByName("Clf").AsFloat(),                  Xs.FieldByName("Jxf").AsFloat()};
      // Only used item-level rows are kept; section-level rows count only when tblUserZcXs is
      // open, and a negative Lb is ignored.
      if (R.Lb == 0) {
        if (R.Used) ItemXs[R.YssInnCode].push_back(R);
      } else if (R.Lb >= 1 && dmlData->tblUserZcXs->GetActive()) {
        auto It = YssParentAmount.find(R.YssInnCode);
        // A coefficient row whose item is not in Yss is dropped.
        if (It == YssParentAmount.end()) continue;
        // Fees are weighted by the item's amount and summed per parent section and (Lb, XsId): two
        // items of one section with amounts 2 and 3 and Rgf 0.5 each give 2.5.
        TXsSum& S = SectionXs[It->second.first][{R.Lb, R.XsId}];
        S.Rgf += R.Rgf * It->second.second;
        S.Clf += R.Clf * It->second.second;
        S.Jxf += R.Jxf * It->second.second;
        // The group's name is the smallest by byte order among its rows, so the choice does not
        // depend on the rows' order.
        if (!S.HasName || R.Name < S.Name) S.Name = R.Name;
        S.HasName = true;
      }
    }
    if (dmlData->tblUserZcXs->GetActive()) {
      TParadoxTable& Zc = *dmlData->tblUserZcXs;
      for (Zc.First(); !Zc.Eof(); Zc.Next())
        ZcOf.emplace(int64_t(Zc.FieldByName("XsId").AsFloat()), Zc.FieldByName("Zc").AsString());
    }
  }

  // Ids count from 1 within this call; CurrentTitle and CurrentSection follow the last section
  // met, which holds the coefficient items.
  int TitleID = 0, ItemID = 0, DetailID = 0;
  int CurrentTitle = 0;
  int64_t CurrentSection = 0;
  bool SeenSection = false;
  int CompositeID = 0;
  double CompositeQuantity = 0;

  // Made once per call, so the field indexes taken from the first item record serve every item
  // record of the call.
  TBothFields CoefficientMoney{"LaborRate",   "MaterialRate",   "MachineRate",   "Rate",
                               "LaborAmount", "MaterialAmount", "MachineAmount", "Amount"};
  TBothFields ItemMoney{"LaborRate",          "MaterialRate",        "MachineRate",         "EquipmentRate",
                        "PrimaryMaterialRate", "Rate",               "LaborAmount",         "MaterialAmount",
                        "MachineAmount",       "EquipmentAmount",    "PrimaryMaterialAmount", "Amount"};
  // A coefficient item of type 100 under the current section: rates are the fees and their sum,
  // amounts are quantity times each, and its resource details follow.
  auto NewCoefficientItem = [&](const std::string& Code, const std::string& Name, double Quantity, double Rgf,
                                double Clf, double Jxf) {
    Ref<IVelaRecord> Rec = Item->NewRecord();
    ++ItemID;
    Rec->SetAsInteger("NormItemID", ItemID);
    Rec->SetAsInteger("Order", ItemID);
    Rec->SetAsInteger("NormItemTitleID", CurrentTitle);
    Rec->SetAsInteger("NormItemType", 100);
    Rec->SetAsInteger("TradeTypeID", PrjTradeType);
    Rec->SetAsString("Code", Code);
    Rec->SetAsString("Description", Name);
    Rec->SetAsString("Unit", "元");
    Rec->SetAsFloat("Quantity", Quantity);
    CoefficientMoney.Set(Rec, {Round2(Rgf), Round2(Clf), Round2(Jxf), Round2(Rgf + Clf + Jxf), Round2(Quantity * Rgf),
                               Round2(Quantity * Clf), Round2(Quantity * Jxf), Round2(Quantity * (Rgf + Clf + Jxf))});
    Item->Append(Rec);
    AddCoefficientDetails(Quantity, Rgf, Clf, Jxf, ItemID, Resource, Detail, DetailID);
  };
  // AddXsDe: the section-level coefficient items of the section just closed.
  auto AddXsDe = [&]() {
    // Runs when a new section starts and after the last row, so a section's coefficient items come
    // after all its own items.
    if (!SeenSection || !HaveXs || !dmlData->tblUserZcXs->GetActive()) return;
    auto It = SectionXs.find(CurrentSection);
    if (It == SectionXs.end()) return;
    for (const auto& [Key, S] : It->second) {
      // A group whose weighted fees are all exactly zero writes no item.
      if (S.Rgf == 0 && S.Clf == 0 && S.Jxf == 0) continue;
      std::string Code = "综合系数";
      if (auto Zc = ZcOf.find(Key.second); Zc != ZcOf.end()) {
        const std::string& Text = Zc->second;
        // A leading non-digit byte is dropped before parsing: "A12" parses as 12 and becomes "12"
        // with the suffix, while "X0" parses as 0 and keeps its whole text.
        std::string Digits = !Text.empty() && (Text[0] < '0' || Text[0] > '9') ? Text.substr(1) : Text;
        double Number = StrToFloatDef(Digits, 0);
        Code = (Number == 0 ? Text : FloatToStr(Number)) + "-综合系数";
      }
      NewCoefficientItem(Code, S.Name, 1, S.Rgf, S.Clf, S.Jxf);
    }
  };
  // AddZmXsDE: the coefficient items of one norm item.
  auto AddZmXsDE = [&](int64_t InnCode, double Quantity) {
    if (!HaveXs) return;
    auto It = ItemXs.find(InnCode);
    if (It == ItemXs.end()) return;
    // Each used item-level row gives one coefficient item with the fixed code, quantity equal to
    // the item's amount.
    for (const TXsRow& R : It->second) NewCoefficientItem("    系数", R.Name, Quantity, R.Rgf, R.Clf, R.Jxf);
  };

  // Read on every row: looked up by name once.
  const TXsHsFields YssXsHs(Yss);
  const TRowField YssKind(Yss, "Kind");
  const TRowField YssInnCode(Yss, "InnCode");
  const TRowField YssRgf(Yss, "Rgf");
  const TRowField YssClf(Yss, "Clf");
  const TRowField YssJxf(Yss, "Jxf");
  const TRowField YssZcf(Yss, "Zcf");
  const TRowField YssEquipmentFee(Yss, SYssEquipmentFee);
  const TRowField YssPrice(Yss, "Price");
  const TRowField YssAmount(Yss, "Amount");
  const TRowField YssXsRgf(Yss, "XsRgf");
  const TRowField YssXsClf(Yss, "XsClf");
  const TRowField YssXsJxf(Yss, "XsJxf");
  const TRowField YssName(Yss, "Name");
  const TRowField YssUserMemo(Yss, "UserMemo");
  const TRowField YssParent(Yss, "Parent");
  const TRowField YssDeType(Yss, "DeType");
  const TRowField YssBH(Yss, "BH");
  const TRowField YssMark(Yss, "Mark");
  const TRowField GlFxDetailCode(GlFx, "DetailCode");
  const TRowField GlFxCode(GlFx, "Code");
  const TRowField YssUnit(Yss, "Unit");
  const TRowField YssQtClf(Yss, "QtClf");
  const TRowField YssQtJxf(Yss, "QtJxf");
  const TRowField DetailFxCode(DetailFx, "Code");
  const TRowField DetailFxOrigCode(DetailFx, "OrigCode");
  const TRowField DetailFxAmount(DetailFx, "Amount");
  // One pass over Yss in its current order: section rows open titles, the other rows become items
  // under the title of their parent.
  for (Yss.First(); !Yss.Eof(); Yss.Next()) {
    const int Kind = YssKind->AsInteger();
    // Rows with bit 0x04 of Kind are skipped entirely.
    if (Kind & 0x04) continue;
    const int64_t InnCode = int64_t(YssInnCode->AsFloat());
    const double Rgf = YssRgf->AsFloat(), Clf = YssClf->AsFloat(),
                 Jxf = YssJxf->AsFloat(), Zcf = YssZcf->AsFloat(),
                 Sbf = YssEquipmentFee->AsFloat(), Price = YssPrice->AsFloat(),
                 Amount = YssAmount->AsFloat();
    if (Kind & 0x01) {
      // Closes the previous section first, so its coefficient items are written before this
      // section's title.
      AddXsDe();
      const double XsRgf = YssXsRgf->AsFloat(), XsClf = YssXsClf->AsFloat(),
                   XsJxf = YssXsJxf->AsFloat();
      Ref<IVelaRecord> Rec = Title->NewRecord();
      ++TitleID;
      Rec->SetAsInteger("NormItemTitleID", TitleID);
      Rec->SetAsInteger("Order", TitleID);
      Rec->SetAsString("Description", YssName->AsString());
      Rec->SetAsString("Remark", YssUserMemo->AsString());
      SetBoth(Rec, "LaborAmount", Round2(Rgf + XsRgf));
      SetBoth(Rec, "MaterialAmount", Round2(Clf + XsClf));
      SetBoth(Rec, "MachineAmount", Round2(Jxf + XsJxf));
      SetBoth(Rec, "EquipmentAmount", Round2(Sbf));
      SetBoth(Rec, "PrimaryMaterialAmount", Round2(Zcf));
      // The title amount counts Zcf only under cost style 0, and always adds the three coefficient
      // fees.
      SetBoth(Rec, "Amount", Round2(Price + (CostStyle == 0 ? Zcf : 0) + XsRgf + XsClf + XsJxf));
      Title->Append(Rec);
      // Section InnCode to TitleID, used by items' parents and by ExportSQSH.
      FBIDMapList[InnCode] = TitleID;
      SeenSection = true;
      CurrentSection = InnCode;
      CurrentTitle = TitleID;
      continue;
    }
    // An item before any section cannot be placed: the tables are emptied and false makes
    // ExportData rebuild the index and retry.
    if (!SeenSection) {
      Title->Clear();
      Item->Clear();
      FBIDMapList.clear();
      return false;
    }
    const int ParentTitle = GetMapFBID(int64_t(YssParent->AsFloat()));
    // An item whose parent is not a section title is skipped and uses no id.
    if (ParentTitle == 0) continue;
    const std::string DeType = YssDeType->AsString();
    const std::string BH = YssBH->AsString();
    const std::string Mark = YssMark->AsString();
    Ref<IVelaRecord> Rec = Item->NewRecord();
    ++ItemID;
    Rec->SetAsInteger("NormItemID", ItemID);
    Rec->SetAsInteger("Order", ItemID);
    Rec->SetAsInteger("NormItemTitleID", ParentTitle);
    // Bit 0x10 marks a part of the last composite item; usage is the share of its quantity: 6
    // under a composite of 2 gives 3, and a composite of near-zero quantity leaves usage unset.
    if (Kind & 0x10) {
      Rec->SetAsInteger("PID", CompositeID);
      if (!NearEqu(CompositeQuantity, 0)) Rec->SetAsFloat("Usage", Amount / CompositeQuantity);
    }
    // The type is chosen in this order, first match wins: the three resource DeTypes 300, Mark
    // holding "c" or "b" 200, composite 4, the temporary DeType 1, "换" in BH or own coefficients
    // 2, else 0.
    int Type = 0;
    int ItemResID = -1;
    if (DeType == "人工" || DeType == "材料" || DeType == "机械") {
      Type = 300;
      std::string Code = BH;
      // The code comes from the first row GlFx shows, its DetailCode preferred over its Code, and
      // falls back to BH when GlFx is empty.
      GlFx.First();
      if (!GlFx.Eof()) {
        Code = GlFxDetailCode->AsString();
        if (Code.empty()) Code = GlFxCode->AsString();
      }
      ItemResID = ResIDOf(Code);
      if (ItemResID >= 0) Rec->SetAsInteger("ResID", ItemResID);
    } else if (Has(Mark, "c") || Has(Mark, "b")) {
      Type = 200;
    } else if (Kind & 0x08) {
      Type = 4;
    } else if (DeType == "临时") {
      Type = 1;
    } else if (Has(BH, "换") || HaveXsHs(YssXsHs, FPrjType)) {
      Type = 2;
    }
    Rec->SetAsInteger("NormItemType", Type);
    Rec->SetAsInteger("TradeTypeID", GetMapDeType(DeType));
    Rec->SetAsString("Code", BH);
    Rec->SetAsString("Description", YssName->AsString());
    Rec->SetAsString("Unit", YssUnit->AsString());
    Rec->SetAsString("Remark", YssUserMemo->AsString());
    Rec->SetAsFloat("Quantity", Amount);
    // Under cost style 2 the unit price leaves out the main material; otherwise Zcf is added to
    // it.
    const double UnitPrice = CostStyle == 2 ? Price : Price + Zcf;
    ItemMoney.Set(Rec, {Round2(Rgf), Round2(Clf), Round2(Jxf), Round2(Sbf), Round2(Zcf), Round2(UnitPrice),
                        Round2(Rgf * Amount), Round2(Clf * Amount), Round2(Jxf * Amount), Round2(Sbf * Amount),
                        Round2(Zcf * Amount), Round2(UnitPrice * Amount)});
    Item->Append(Rec);

    // A composite only becomes the parent of following parts; a resource item gets one detail of
    // usage 1; any other item gets its details from DetailFx.
    if (Kind & 0x08) {
      CompositeID = ItemID;
      CompositeQuantity = Amount;
    } else if (Type == 300) {
      Ref<IVelaRecord> D = Detail->NewRecord();
      D->SetAsInteger("LMMDetailID", ++DetailID);
      D->SetAsInteger("NormItemID", ItemID);
      if (ItemResID >= 0) D->SetAsInteger("ResID", ItemResID);
      D->SetAsFloat("Usage", 1);
      D->SetAsFloat("Quantity", Amount);
      Detail->Append(D);
    } else {
      const double QtClf = YssQtClf->AsFloat(), QtJxf = YssQtJxf->AsFloat();
      for (DetailFx.First(); !DetailFx.Eof(); DetailFx.Next()) {
        const std::string Code = DetailFxCode->AsString();
        const std::string OrigCode = DetailFxOrigCode->AsString();
        // Code is preferred over OrigCode, and a row with neither is skipped.
        const std::string UseCode = Code.empty() ? OrigCode : Code;
        if (UseCode.empty()) continue;
        double Total = DetailFxAmount->AsFloat();
        // For these codes the total is recomputed from the item's QtClf or QtJxf times its amount
        // instead of the stored amount.
        if (OrigCode == "X0045" || OrigCode == "AB03663")
          Total = QtClf * Amount;
        else if (Code == "JX2030")
          Total = QtJxf * Amount;
        const int ResID = ResIDOf(UseCode);
        if (ResID < 0) continue;
        // Usage is total per unit of the item: total 12 over amount 4 gives 3; with amount 0 the
        // total itself is used.
        Detail->Append(Detail->NewRecord("LMMDetailID;NormItemID;ResID;Usage;Quantity",
                                         {++DetailID, ItemID, ResID, Amount == 0 ? Total : Total / Amount, Total}));
      }
    }
    // An item's own coefficient items come after its details, composites and parts included.
    AddZmXsDE(InnCode, Amount);
  }
  // Closes the last section, which no following title does.
  AddXsDe();
  return true;
}

bool TExportToVela::ExportCSXM(const Ref<IVelaDatabase>& ADB) {
  Ref<IVelaTable> Measure = ADB->FindTable("CSXM:MeasureItem");
  if (!Measure) return false;
  TParadoxTable& Kbf = *dmlData->tblKbf;
  int ID = 0;
  // Ids count from 1 in tblKbf's order; EstiStyle 3 for every row.
  for (Kbf.First(); !Kbf.Eof(); Kbf.Next()) {
    Ref<IVelaRecord> Rec = Measure->NewRecord();
    Rec->SetAsInteger("MeasureItemID", ++ID);
    Rec->SetAsInteger("EstiStyle", 3);
    Rec->SetAsString("Description", Kbf.FieldByName("Name").AsString());
    Rec->SetAsFloat("Quantity", Kbf.FieldByName("Amount").AsFloat());
    SetBoth(Rec, "Rate", Round2(Kbf.FieldByName("Price").AsFloat()));
    SetBoth(Rec, "Amount", Round2(Kbf.FieldByName("Total").AsFloat()));
    Measure->Append(Rec);
  }
  return true;
}

bool TExportToVela::ExportSQSH(const Ref<IVelaDatabase>& ADB) {
  const struct {
    const char* Table;
    const char* IDField;
    TParadoxTable* Source;
  } Parts[] = {{"PreTax", "PreTaxID", dmlData->tblPreTax.get()}, {"AftTax", "AftTaxID", dmlData->tblAftTax.get()}};
  for (const auto& P : Parts) {
    Ref<IVelaTable> Target = ADB->FindTable(P.Table);
    // A template lacking either table skips that part without failing.
    if (!Target) continue;
    int ID = 0;
    for (P.Source->First(); !P.Source->Eof(); P.Source->Next()) {
      Ref<IVelaRecord> Rec = Target->NewRecord();
      Rec->SetAsInteger(P.IDField, ++ID);
      Rec->SetAsString("Name", P.Source->FieldByName("Name").AsString());
      Rec->SetAsString("Unit", P.Source->FieldByName("Unit").AsString());
      Rec->SetAsFloat("Amount", P.Source->FieldByName("Amount").AsFloat());
      Rec->SetAsFloat("Price", P.Source->FieldByName("Price").AsFloat());
      // The parent is mapped through section titles; a parent that is not a title gives 0.
      Rec->SetAsInteger("Parent", GetMapFBID(int64_t(P.Source->FieldByName("Parent").AsFloat())));
      Target->Append(Rec);
    }
  }
  return true;
}

// Every row's value of a list at once: the values of the list are found
// through the value list's index, and each of their entries is read once.
// Per row the values are added in their order, as a sum row by row would.
std::vector<double> TExportToVela::CostRowValues(const TCostList& AList) const {
  // One slot per row of the list, so rows beyond a value's entries stay 0 and entries beyond the
  // list's rows are ignored.
  std::vector<double> Values(size_t(AList.GetCount()), 0.0);
  auto AddValue = [&](const TCostValue& V) {
    const int Rows = std::min(AList.GetCount(), V.RowValue.GetCount());
    for (int J = 0; J < Rows; ++J) Values[size_t(J)] += V.GetRowValue(J);
  };
  // Cost style 0 takes only the first value whose InnCode is the list's; styles 1 and 2 add every
  // value whose CostListInnCode is the list's; any other style leaves all rows 0.
  switch (dmlData->GetCostStyle()) {
    case 0:
      if (int I = CostValueList->IndexOfInnCode(AList.InnCode); I >= 0) AddValue(CostValueList->GetItems(I));
      break;
    case 1:
    case 2:
      for (int I : CostValueList->IndexesOfCostList(AList.InnCode)) AddValue(CostValueList->GetItems(I));
      break;
    default:
      break;
  }
  // Rounded once after summing: entries 1.004 and 1.004 give 2.01, where rounding each first would
  // give 2.00.
  for (double& V : Values) V = Round2(V);
  return Values;
}

bool TExportToVela::ExportCost(const Ref<IVelaDatabase>& ADB) {
  Ref<IVelaTable> Summary = ADB->FindTable("Summary");
  Ref<IVelaTable> Trade = ADB->FindTable("TradeSummary");
  // Both summary tables are required even when there are no lists.
  if (!Summary || !Trade) return false;
  // No cost list: nothing to sum.
  if (CostTableList->GetCount() == 0) return true;
  auto FillRow = [](const Ref<IVelaRecord>& Rec, const TCostList& List, int J, double Amount) {
    const TCostRow& Row = List.GetItems(J);
    Rec->SetAsInteger("SummaryID", J + 1);
    // The last row of a list always gets type 1; any other row gets a type only when GetRowKind
    // answers one for its name.
    if (J == List.GetCount() - 1)
      Rec->SetAsInteger("GrossRateTypeID", 1);
    else if (auto Kind = GetRowKind(Row.Name))
      Rec->SetAsInteger("GrossRateTypeID", *Kind);
    Rec->SetAsString("SequenceNo", std::to_string(J + 1));
    Rec->SetAsString("Description", Row.Name);
    Rec->SetAsString("BaseAmount", Row.FExpr);
    Rec->SetAsString("BaseAmountRemark", Row.Caption);
    Rec->SetAsFloat("Amount", Amount);
    Rec->SetAsString("Remark", Row.FMemo);
  };
  try {
    // The first list goes to Summary, valued from the first value's entries by row; every later
    // list becomes one TradeSummary row with its own details.
    const TCostList& First = CostTableList->GetItems(0);
    for (int J = 0; J < First.GetCount(); ++J) {
      // A row value that holds no number raises EConvertError here or in CostRowValues, caught
      // below.
      double Amount = CostValueList->GetCount() > 0 ? Round2(CostValueList->GetItems(0).GetRowValue(J)) : 0;
      Ref<IVelaRecord> Rec = Summary->NewRecord();
      FillRow(Rec, First, J, Amount);
      Summary->Append(Rec);
    }
    for (int L = 1; L < CostTableList->GetCount(); ++L) {
      const TCostList& List = CostTableList->GetItems(L);
      const std::vector<double> Values = CostRowValues(List);
      Ref<IVelaRecord> Rec = Trade->NewRecord();
      // TradeSummaryID is the list's index: the second list gets 1.
      Rec->SetAsInteger("TradeSummaryID", L);
      Rec->SetAsString("Description", List.Name);
      // A list without rows sums to 0, as a row beyond the values would.
      Rec->SetAsFloat("Amount", Values.empty() ? 0.0 : Values.back());
      Trade->Append(Rec);
      Ref<IVelaTable> Details = Rec->GetAsTable("SummaryDetail");
      for (int J = 0; J < List.GetCount(); ++J) {
        Ref<IVelaRecord> D = Details->NewRecord();
        FillRow(D, List, J, Values[size_t(J)]);
        Details->Append(D);
      }
    }
  } catch (const EConvertError&) {
    // A row value that is no number: the fee summary cannot be taken.
    return false;
  }
  return true;
}

// Recomputes every mix that is a list detail and has details, from the details written by
// ExportYss and the coefficient items.
bool TExportToVela::RefreshJpAmount(const Ref<IVelaDatabase>& ADB) {
  Ref<IVelaTable> Resource = ADB->FindTable("Resource");
  if (!Resource) return false;
  // The model is put in runtime mode before EvalExpr is used below.
  ADB->GetModel()->SetMode(gmRuntime);
  for (int I = 0; I < Resource->GetRecordCount(); ++I) {
    Ref<IVelaRecord> Rec = Resource->GetRecords(I);
    if (!Rec->GetAsBoolean("HasDetail") || !Rec->GetAsBoolean("IsListDetail")) continue;
    Ref<IKexData> Sum = Rec->EvalExpr("FBFX:LMMDetail.Quantity[ResID=" + std::to_string(Rec->GetID()) + "].sum");
    // No matching detail gives a null sum, taken as 0: rate 2.5 with details of quantity 4 and 6
    // gives quantity 10 and amount 25.
    const double Quantity = Sum->GetIsNull() ? 0.0 : Sum->GetAsFloat();
    const double Rate = Rec->GetAsFloat("Rate");
    Rec->SetAsFloat("Quantity", Quantity);
    Rec->SetAsFloat("Amount", Round2(Rate * Quantity));
    Rec->SetAsFloat("BalanceRate", Rate);
    Rec->SetAsFloat("BalanceAmount", Round2(Rate * Quantity));
  }
  return true;
}
