/*
 * Builds the import result model from an extraction model. Execute fills a one-shot executor, and
 * Run opens the result template, fills three of its tables from the indicator server, and loads
 * every extracted element with its property and quantity rows. Run then writes result tables by
 * mode: mode 0 writes the project, its owner, floors, parameters and element quantities; mode 1
 * writes only floors and parameters; any other mode writes nothing after the load. The steps share
 * state through members, so their order matters: WriteFloors supplies the areas and the floor map
 * that later steps read, and the Load steps build the lookups WriteElementQty uses.
 */
#include "ETLExecutor.h"

#include <unordered_map>

#include "BrantAction.h"
#include "OstraUtils.h"
#include "PathUtils.h"
#include "OstraVelaUtils.h"

namespace {

const char* const SBelow = "地下";
const char* const SAbove = "地上";

struct TMapItem {
  const char* From;
  const char* To;
};

// Renames extraction structure types to the server's. Matching uses SameText and the first match
// wins; a type not in the list passes through unchanged.
const TMapItem StructureTypes[] = {
    {"框架-剪力墙结构", "框架剪力墙结构"}, {"框支-剪力墙结构", "短肢剪力墙结构"}, {"框架-核心筒结构", "框架筒体结构"},
    {"筒中筒结构", "筒体结构"},           {"单层厂房", "其他结构"},             {"其他", "其他结构"},
    {"", "钢结构"},
};

// Searched in this order by substring, so the first listed name found in a rule name becomes the
// province.
const char* const Provinces[] = {"安徽", "北京", "重庆", "福建", "甘肃", "广东", "贵州", "海南", "河北", "河南",
                                 "黑龙江", "湖北", "湖南", "吉林", "江苏", "江西", "辽宁", "内蒙古", "宁夏", "青海",
                                 "山东", "山西", "陕西", "上海", "深圳", "四川", "天津", "新疆", "云南", "浙江"};

std::string MapStructureType(const std::string& Value) {
  for (const TMapItem& M : StructureTypes)
    if (SameText(Value, M.From)) return M.To;
  return Value;
}

std::string MapFoundationType(const std::string& Value) {
  if (Value == "满堂红基础") return "满堂基础";
  if (Value.empty()) return "混合基础";
  return Value;
}

std::string ProvinceOf(const std::string& RuleName) {
  for (const char* P : Provinces)
    if (RuleName.find(P) != std::string::npos) return P;
  return "";
}

}  // namespace

// Each part is prefixed with its byte length and a colon, so parts that contain colons cannot
// collide: {"a:b","c"} gives "3:a:b1:c", while {"a","b:c"} gives "1:a3:b:c".
std::string JoinKey(std::initializer_list<std::string_view> Parts) {
  std::string Key;
  for (std::string_view P : Parts) {
    Key += std::to_string(P.size());
    Key += ':';
    Key += P;
  }
  return Key;
}

// A floor starting at floor 0 or below is left out only when it is described as 基础层. Any other
// floor is left out only when it is described as 屋面层. Both comparisons use SameText.
bool FloorCountsInBuildingArea(const std::string& Description, int StartFloorNo) {
  return !SameText(Description, StartFloorNo <= 0 ? "基础层" : "屋面层");
}

void TETLExcetuor::Execute(const std::string& BaseURL, const Ref<IVelaModel>& SourceModel,
                           const std::string& TenantID, const std::string& StepName, const std::string& QtyProjID,
                           IMainFrame* Sink, uint8_t Mode, Ref<IVelaModel>& ResultModel) {
  // A fresh executor per call, so no state carries over between imports. ResultModel is assigned
  // only when Run returns true and is otherwise left as passed; exceptions reach the caller.
  TETLExcetuor E;
  E.FBaseURL = BaseURL;
  E.FSource = SourceModel;
  E.FTenantID = TenantID;
  E.FStepName = StepName;
  E.FQtyProjID = QtyProjID;
  E.FSink = Sink;
  E.FMode = Mode;
  if (E.Run()) ResultModel = E.FResult;
}

void TETLExcetuor::Progress(int Percent) {
  if (FSink) FSink->UpdateStep(FStepName, Percent);
}

Ref<IVelaTable> TETLExcetuor::Source(const std::string& Name) {
  Ref<IVelaTable> T = FSourceDB->FindTable(Name);
  if (!T) throw EOstraException("提取模型缺少表 " + Name);
  return T;
}

Ref<IVelaTable> TETLExcetuor::Result(const std::string& Name) {
  Ref<IVelaTable> T = FResultDB->FindTable(Name);
  if (!T) throw EOstraException("结果模板缺少表 " + Name);
  return T;
}

// Target must exist in the result template. TableName goes to ReadTable as given, colon-joined
// lists included. A failed read raises with What and the last request error.
void TETLExcetuor::ReadServerTable(const std::string& TableName, const std::string& Target, const char* What) {
  if (!TJosnToVelaUtils::ReadTable(FBaseURL, TableName, Result(Target).get()))
    throw EOstraException(Format("无法从指标服务器取得%s：%s", What, TOstraSysUtils::GetLastRequestError().c_str()));
}

bool TETLExcetuor::Run() {
  if (!FSource) throw EOstraException("没有提取模型");
  std::string Template = TOstraSysUtils::GetEtlResultTemplateFile();
  if (!FileExists(Template)) throw EOstraException("结果模板不存在：" + Template);
  // The template is opened into FResult. Its first database becomes FResultDB, and the source's
  // first database becomes FSourceDB, the one Source searches.
  TOstraVelaUtils::OpenProject(Template, false, false, false, FResult);
  if (!FResult) throw EOstraException("无法读取结果模板：" + Template);
  FResultDB = FResult->GetDatabases(0);
  FSourceDB = FSource->GetDatabases(0);

  // A cancel here or after the element load returns false and leaves no result model.
  if (Cancelled()) return false;
  Progress(3);
  ReadServerTable("tb_qtytype:tb_qtysumscope:tb_qtysumcondition", "tb_etlcondition", "工程量的汇总条件");
  Progress(6);
  ReadServerTable("tb_elementtype:tb_elegroupdetail:tb_elementgroup", "tb_elementtypedict", "构件类型及其分组");
  ReadServerTable("tb_qtytype:tb_qtysumscope", "tb_qtytype", "构件的工程量类型");

  Progress(10);
  LoadElements();
  if (Cancelled()) return false;

  Progress(70);
  // Mode 0 alone writes the project row and its owner row.
  if (FMode == 0) {
    Progress(72);
    WriteQtyProj();
    Progress(75);
    WriteOwnQtyProj();
  }
  // Floors must come before parameters: WriteParams reads the area sums that WriteFloors builds,
  // and WriteElementQty needs FFloorMap.
  if (FMode == 0 || FMode == 1) {
    Progress(76);
    WriteFloors();
    Progress(77);
    WriteParams();
  }
  if (FMode == 0) {
    // These Load steps read the server-filled tables and FElements. All of them must run before
    // WriteElementQty, which looks up their results.
    Progress(78);
    LoadTypeDict();
    Progress(80);
    LoadConditions();
    Progress(81);
    LoadElementTypes();
    Progress(82);
    LoadWallTypes();
    WriteElementQty();
    Progress(95);
  }
  // The loops stop early on a cancel and leave their tables part-filled:
  // such a model is no result.
  return !Cancelled();
}

void TETLExcetuor::LoadElements() {
  Ref<IVelaTable> Elements = Source("tb_tarnelement");
  // Each element's property and quantity rows are found through the tarnelementid index of their
  // table. If either index is missing, the load raises before reading any element.
  Ref<IVelaIndexFile> PropIndex = Source("tb_tarnelementprop")->GetIndexFiles()->Find("tarnelementid");
  Ref<IVelaIndexFile> QtyIndex = Source("tb_tarnelementqty")->GetIndexFiles()->Find("tarnelementid");
  if (!PropIndex || !QtyIndex) throw EOstraException("提取模型的属性表或工程量表缺少 tarnelementid");
  int N = Elements->GetRecordCount();
  for (int K = 0; K < N; ++K) {
    if (Cancelled()) return;
    // Spreads the load over 10 to 70: with N = 200 and K = 100 it reads 40. When N = 0 the loop
    // never runs, so there is no division by zero.
    Progress(10 + K * 60 / N);
    auto E = std::make_unique<TElementObject>();
    E->Element = Elements->GetRecords(K);
    Variant Key(E->Element->GetAsString("tarnelementid"));
    Ref<IVelaRecordList> Props = PropIndex->GetRecords(Key), Qtys = QtyIndex->GetRecords(Key);
    // An element without property or quantity rows keeps its arrays as constructed.
    if (Props) E->Props = Props->GetRecordArray();
    if (Qtys) E->Qtys = Qtys->GetRecordArray();
    FElements.push_back(std::move(E));
  }
}

void TETLExcetuor::WriteQtyProj() {
  Ref<IVelaTable> Files = Source("tb_tarnfile");
  // Exactly one tb_tarnfile row is required; the single tb_qtyproj row is built from it.
  if (Files->GetRecordCount() != 1)
    throw EOstraException(Format("提取模型的 tb_tarnfile 应有一行，实有 %d 行", Files->GetRecordCount()));
  Ref<IVelaRecord> S = Files->GetRecords(0);
  Ref<IVelaTable> Out = Result("tb_qtyproj");
  Ref<IVelaRecord> R = Out->NewRecord();
  R->SetAsString("qtyprojid", FQtyProjID);
  for (const char* F : {"qtyprojcategoryid", "tarnfileid", "description", "archifeature", "projectsize", "owner",
                        "designingcompany", "contractor", "editinggroup", "preparingtime", "createdate"})
    R->SetAsString(F, S->GetAsString(F));
  R->SetAsString("structuretype", MapStructureType(S->GetAsString("structuretype")));
  R->SetAsString("fdtype", MapFoundationType(S->GetAsString("fdtype")));
  // basement and floorcount take the below-ground and above-ground floor counts.
  R->SetAsString("basement", S->GetAsString("belowgroundfloorcount"));
  R->SetAsString("floorcount", S->GetAsString("abovegroundfloorcount"));
  std::string Rule = S->GetAsString("bqcalcrulename");
  // bqcalcrulename wins; normcalcrulename is used only when it is empty. The province is searched
  // for in whichever rule name is used.
  if (Rule.empty()) Rule = S->GetAsString("normcalcrulename");
  R->SetAsString("calcrulename", Rule);
  R->SetAsString("province", ProvinceOf(Rule));
  // Only the text "1" reads as True; anything else, empty included, gives False.
  R->SetAsString("providedbyhvdflag", S->GetAsString("providedbyhvdflag") == "1" ? "True" : "False");
  Out->Append(R);
}

void TETLExcetuor::WriteOwnQtyProj() {
  Ref<IVelaTable> Out = Result("tb_ownqtyproj");
  Ref<IVelaRecord> R = Out->NewRecord();
  R->SetAsString("ownqtyprojid", NewGuidString());
  R->SetAsString("qtyprojid", FQtyProjID);
  R->SetAsString("tenantid", FTenantID);
  Out->Append(R);
}

void TETLExcetuor::WriteFloors() {
  Ref<IVelaTable> Floors = Source("tb_tarnfloor");
  Ref<IVelaTable> Out = Result("tb_floor");
  for (int I = 0; I < Floors->GetRecordCount(); ++I) {
    Ref<IVelaRecord> F = Floors->GetRecords(I);
    std::string Desc = F->GetAsString("description");
    double Area = F->GetAsFloat("floorarea");
    const int StartFloorNo = F->GetAsInteger("startfloorno");
    bool Below = StartFloorNo <= 0;
    // Only floors that count in the building area add to the sums, but every floor still gets a
    // row. Example: above-ground floors of 500 and 500 plus a 屋面层 of 80 give FAboveArea 1000.
    if (FloorCountsInBuildingArea(Desc, StartFloorNo)) (Below ? FBelowArea : FAboveArea) += Area;
    Ref<IVelaRecord> R = Out->NewRecord();
    std::string ID = NewGuidString();
    R->SetAsString("floorid", ID);
    R->SetAsString("qtyprojid", FQtyProjID);
    R->SetAsString("tarnfloorid", F->GetAsString("tarnfloorid"));
    R->SetAsString("code", F->GetAsString("code"));
    R->SetAsString("description", Desc);
    R->SetAsFloat("floorarea", Area);
    R->SetAsString("verticalposition", Below ? SBelow : SAbove);
    R->SetAsInteger("ord", F->GetAsInteger("ord"));
    Out->Append(R);
    // Maps the extraction's floor id to the new floorid, which WriteElementQty writes into each
    // quantity row.
    FFloorMap.Add(F->GetAsString("tarnfloorid"), ID);
  }
  // The area check comes after every floor row has been appended, so tb_floor is already filled
  // when the exception fires.
  FTotalArea = FAboveArea + FBelowArea;
  // Every index per square metre is divided by the building area: without
  // one the upload would carry 0 for each, as if computed.
  if (AreaShowsAsZero(FTotalArea))
    throw EOstraException(
        "建筑面积为0，无法计算工程量指标：基础层和屋面层的面积不计入建筑面积，请为其他楼层填写建筑面积后重新计算");
}

void TETLExcetuor::WriteParams() {
  // The first floor is the one the extraction flagged "1"; compared as a
  // value, not through query text.
  Ref<IVelaTable> Floors = Source("tb_tarnfloor");
  Ref<IVelaRecord> First;
  // The first floor flagged "1" is taken; any later flagged floors are ignored.
  for (int I = 0; I < Floors->GetRecordCount() && !First; ++I)
    if (Floors->GetRecords(I)->GetAsString("firstfloorflag") == "1") First = Floors->GetRecords(I);
  if (!First) throw EOstraException("提取模型没有首层（firstfloorflag = '1'）");
  Ref<IVelaTable> Out = Result("tb_qtyparam");
  // Four parameters, all in m2 with ord 1. The first-floor value is that floor's own floorarea,
  // whether or not the floor counts in the building area.
  const std::pair<const char*, double> Params[] = {{"建筑面积", FTotalArea},
                                                   {"地上建筑面积", FAboveArea},
                                                   {"地下建筑面积", FBelowArea},
                                                   {"首层建筑面积", First->GetAsFloat("floorarea")}};
  for (const auto& [Name, Value] : Params) {
    Ref<IVelaRecord> R = Out->NewRecord();
    R->SetAsString("qtyparamid", NewGuidString());
    R->SetAsString("qtyprojid", FQtyProjID);
    R->SetAsString("paramname", Name);
    R->SetAsFloat("paramvalue", Value);
    R->SetAsString("unit", "m2");
    R->SetAsInteger("ord", 1);
    Out->Append(R);
  }
}

void TETLExcetuor::LoadTypeDict() {
  Ref<IVelaTable> Dict = Result("tb_elementtypedict");
  for (int I = 0; I < Dict->GetRecordCount(); ++I) {
    Ref<IVelaRecord> R = Dict->GetRecords(I);
    std::string ID = R->GetAsString("elementtypeid");
    // The first row per elementtypeid wins and later rows are skipped. A null elementgroupname
    // reads as empty.
    if (FTypeDict.GetObject(ID)) continue;
    auto* D = new TElementTypeDic;
    D->Description = R->GetAsString("description");
    D->ElementGroupName = R->GetIsNull("elementgroupname") ? "" : R->GetAsString("elementgroupname");
    FTypeDict.Add(ID, D);
  }
}

void TETLExcetuor::LoadConditions() {
  // Both lookups are rebuilt from tb_etlcondition on each call.
  FConditions.Clear();
  FConditionKeys.Clear();
  Ref<IVelaTable> Rows = Result("tb_etlcondition");
  for (int I = 0; I < Rows->GetRecordCount(); ++I) {
    Ref<IVelaRecord> R = Rows->GetRecords(I);
    std::string Desc = R->GetAsString("description"), Type = R->GetAsString("elementtypeid");
    std::string PropCode = R->GetAsString("propcode"), PropValues = R->GetAsString("propvalues");
    std::vector<std::string> Codes = SplitDelimitedText(PropCode, ';'), Lists = SplitDelimitedText(PropValues, ';');
    // Codes and value lists pair by position, and codes beyond the last list are ignored. Example:
    // propcode "A;B" with propvalues "x,y;z" adds keys for (A,x), (A,y) and (B,z), each under the
    // row's description and type.
    for (size_t J = 0; J < Codes.size(); ++J) {
      if (J >= Lists.size()) break;
      for (const std::string& V : SplitDelimitedText(Lists[J], ',')) {
        std::string Key = JoinKey({Desc, Type, Codes[J], V});
        if (!FConditionKeys.Find(Key)) FConditionKeys.Add(Key, 0);
      }
    }
    std::string Key = JoinKey({Desc, Type});
    // Rows with the same description and type merge into one condition: their codes and values are
    // appended after ";". QtyCodes stay those of the first row.
    if (auto* C = static_cast<TCondition*>(FConditions.GetObject(Key))) {
      C->PropCodes += ";" + PropCode;
      C->PropValues += ";" + PropValues;
    } else {
      C = new TCondition;
      C->QtyCodes = R->GetAsString("qtycode");
      C->PropCodes = PropCode;
      C->PropValues = PropValues;
      FConditions.Add(Key, C);
    }
  }
}

void TETLExcetuor::LoadElementTypes() {
  // Collects the type texts that occur among the loaded elements. WriteElementQty skips quantity
  // types of any other element type.
  FElementTypes.Clear();
  for (const auto& E : FElements) {
    std::string T = E->Element->GetAsString("elementtypeid");
    if (!FElementTypes.Find(T)) FElementTypes.Add(T, 0);
  }
}

void TETLExcetuor::LoadWallTypes() {
  for (const auto& E : FElements) {
    // Only elements of type 0 are looked at. The first property described as 内/外墙标志 gives the wall
    // type, and the first entry per element id is kept.
    if (E->Element->GetAsInteger("elementtypeid") != 0) continue;
    for (const Ref<IVelaRecord>& P : E->Props)
      if (SameText(P->GetAsString("description"), "内/外墙标志")) {
        std::string ID = E->Element->GetAsString("tarnelementid");
        if (!FWallTypes.Find(ID)) FWallTypes.Add(ID, P->GetAsString("Value"));
        break;
      }
  }
}

void TETLExcetuor::WriteElementQty() {
  struct TFloorInfo {
    std::string Description;
    bool Below;
  };
  // Maps each extraction floor id to its description and its position; a duplicate id keeps the
  // first floor.
  std::unordered_map<std::string, TFloorInfo> Floors;
  Ref<IVelaTable> FloorTable = Source("tb_tarnfloor");
  for (int I = 0; I < FloorTable->GetRecordCount(); ++I) {
    Ref<IVelaRecord> F = FloorTable->GetRecords(I);
    Floors.emplace(F->GetAsString("tarnfloorid"),
                   TFloorInfo{F->GetAsString("description"), F->GetAsInteger("startfloorno") <= 0});
  }
  // Elements by type text, in element order.
  std::unordered_map<std::string, std::vector<TElementObject*>> ByType;
  for (const auto& E : FElements) ByType[E->Element->GetAsString("elementtypeid")].push_back(E.get());

  Ref<IVelaTable> Types = Result("tb_qtytype");
  Ref<IVelaTable> Out = Result("tb_elementqty");
  int N = Types->GetRecordCount();
  for (int K = 0; K < N; ++K) {
    if (Cancelled()) return;
    // Spreads this loop over 82 to 100: with N = 9 and K = 3 it reads 88.
    Progress(82 + K * 18 / N);
    Ref<IVelaRecord> QT = Types->GetRecords(K);
    std::string T = QT->GetAsString("elementtypeid"), Q = QT->GetAsString("description");
    // A quantity type whose element type is blank or occurs among no elements is skipped before
    // its condition or dictionary entry is checked.
    if (Trim(T).empty() || !FElementTypes.Find(T)) continue;
    auto* C = static_cast<TCondition*>(FConditions.GetObject(JoinKey({Q, T})));
    // A type that does occur must have both a condition and a dictionary entry, or the whole run
    // stops.
    if (!C) throw EOstraException(Format("指标服务器没有工程量类型 %s（构件类型 %s）的汇总条件", Q.c_str(), T.c_str()));
    auto* Dict = static_cast<TElementTypeDic*>(FTypeDict.GetObject(T));
    if (!Dict) throw EOstraException(Format("指标服务器的构件类型表没有构件类型 %s", T.c_str()));
    std::vector<std::string> PropCodes = SplitDelimitedText(C->PropCodes, ';');
    std::vector<std::string> QtyCodes = SplitDelimitedText(C->QtyCodes, ',');
    auto It = ByType.find(T);
    if (It == ByType.end()) continue;
    for (TElementObject* E : It->second) {
      bool Match = true;
      // An element matches when each of the condition's property codes has a property of that
      // description whose value was listed for that code. An empty code list matches every element
      // of the type.
      for (const std::string& Code : PropCodes) {
        std::string P = Trim(Code);
        bool Found = false;
        for (const Ref<IVelaRecord>& Prop : E->Props)
          if (SameText(Prop->GetAsString("description"), P) &&
              FConditionKeys.Find(JoinKey({Q, T, P, Prop->GetAsString("Value")}))) {
            Found = true;
            break;
          }
        if (!Found) {
          Match = false;
          break;
        }
      }
      if (!Match) continue;
      double Quantity = 0;
      std::string Unit;
      // The quantity is the sum, over the quantity codes, of the first matching quantity row for
      // each code; a missing row adds nothing. The unit is taken from the last code's row.
      // Example: codes "V1,V2" with V1 = 3.5 and no V2 row give 3.5 and an empty unit.
      for (size_t J = 0; J < QtyCodes.size(); ++J) {
        std::string Code = Trim(QtyCodes[J]);
        Ref<IVelaRecord> Row;
        for (const Ref<IVelaRecord>& Qty : E->Qtys)
          if (SameText(Qty->GetAsString("description"), Code)) {
            Row = Qty;
            break;
          }
        if (Row) Quantity += Row->GetAsFloat("Value");
        if (J + 1 == QtyCodes.size()) Unit = Row ? Row->GetAsString("unit") : "";
      }
      std::string TarnID = E->Element->GetAsString("tarnelementid"), FloorID = E->Element->GetAsString("tarnfloorid");
      auto F = Floors.find(FloorID);
      // An element on a floor that the extraction does not list stops the run.
      if (F == Floors.end())
        throw EOstraException(Format("构件 %s 的楼层 %s 不存在", E->Element->GetAsString("description").c_str(),
                                     FloorID.c_str()));
      Ref<IVelaRecord> R = Out->NewRecord();
      R->SetAsString("elementqtyid", NewGuidString());
      R->SetAsString("qtyprojid", FQtyProjID);
      // Only type "0" elements get a wall type, and only when LoadWallTypes found one for them.
      if (T == "0")
        if (TStrKeyStrHashNode* W = FWallTypes.Find(TarnID)) R->SetAsString("walltypename", W->Value);
      R->SetAsString("floorid", FFloorMap.ValueOf(FloorID));
      R->SetAsString("elementtypename", Dict->Description);
      R->SetAsString("elementgroupname", Dict->ElementGroupName);
      R->SetAsString("elementname", E->Element->GetAsString("description"));
      R->SetAsString("unit", Unit);
      R->SetAsString("qtytypename", Q);
      R->SetAsFloat("quantity", Quantity);
      R->SetAsInteger("ord", E->Element->GetAsInteger("ord"));
      R->SetAsString("floorname", F->second.Description);
      R->SetAsString("verticalposition", F->second.Below ? SBelow : SAbove);
      Out->Append(R);
    }
  }
}
