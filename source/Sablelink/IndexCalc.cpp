/*
 * Derives cost indicators for one single project from the local pricing tables, appends them as
 * records of tb_mciprojpbselement in the model, and uploads the project row together with those
 * records. Calculate drives the run: Initialise reads totals, floor area and quantity definitions,
 * then CalcParts and CalcQuantities run, and finally TDataUploader::Upload sends everything. Order
 * inside CalcParts matters, since CalcTrades fills TradeMap, which CalcSection4 needs to find each
 * parent, and CalcSection4 fills Section4Map for CalcSection6. Amounts of struct nodes not marked
 * WorkInAmount are scaled by the share factor, while work-in nodes count in full.
 */
#include "IndexCalc.h"

#include "BrantAction.h"
#include "LumenNumberUtils.h"
#include "OstraJSonTable.h"
#include "OstraUploadLedger.h"
#include "OstraUtils.h"
#include "SableEtlExecutor.h"

namespace {

// SQL filter that keeps rows of struct nodes whose WorkInAmount is 1; it is appended after "where"
// or "and" in the sums below.
const char* const SWorkIn = "StructNodeID in(select StructNodeID from StructNode where WorkInAmount = 1)";

// Parts of a map key: a separator no name or code can hold.
std::string Key(std::initializer_list<std::string> Parts) {
  std::string K;
  for (const std::string& P : Parts) {
    // The separator goes only between parts, so a single part is the key unchanged and two parts
    // become the first, the separator, then the second.
    if (!K.empty()) K += '\x1F';
    K += P;
  }
  return K;
}

void SetIfAny(const Ref<IVelaRecord>& R, const char* Field, const std::string& Value) {
  // Leaves the field untouched when the value is empty, so the optional ids are only written when
  // known.
  if (!Value.empty()) R->SetAsString(Field, Value);
}

}  // namespace

TIndexCalc::TIndexCalc(TOstraConnection& AConnection, const Ref<IVelaModel>& AModel,
                       const Ref<IVelaModel>& ADictModel, const std::string& AStepName, IMainFrame* ASink)
    : Connection(AConnection), Model(AModel), DictModel(ADictModel), Sink(ASink), StepName(AStepName) {}

// Share of the work-in amount in the total, kept at most 1: work-in 400 of a total 1000 gives 0.4,
// and 1200 of 1000 gives 1. A total of 0 gives 0, which makes every Sum called with it return 0
// without querying.
double TIndexCalc::GetShareFactor() const {
  if (TotalAmount == 0) return 0;
  if (WorkInSum > TotalAmount) return 1;
  return WorkInSum / TotalAmount;
}

// Turns a comma list of code prefixes into an OR of LIKE tests with one bound parameter each:
// "0101,0102" gives "(code like ? or code like ?)" with "0101%" and "0102%". Params is cleared
// first; an empty value returns an empty condition and no params, and a trailing comma adds no
// part.
std::string TIndexCalc::CodeCondition(const std::string& DimOptionValue, std::vector<std::string>& Params) {
  Params.clear();
  if (DimOptionValue.empty()) return "";
  std::vector<std::string> Parts;
  size_t Start = 0;
  for (;;) {
    size_t Comma = DimOptionValue.find(',', Start);
    if (Comma == std::string::npos) {
      if (Start < DimOptionValue.size()) Parts.push_back(DimOptionValue.substr(Start));
      break;
    }
    Parts.push_back(DimOptionValue.substr(Start, Comma - Start));
    Start = Comma + 1;
  }
  std::string Cond;
  for (const std::string& P : Parts) {
    Cond += Cond.empty() ? "(" : " or ";
    Cond += "code like ?";
    Params.push_back(P + "%");
  }
  return Cond.empty() ? "" : Cond + ")";
}

// Runs a one-row query whose column is named sumAmount and returns it times Factor; parameters
// bind to the ? marks in order from index 1. A null sum, as from no matching rows, counts as 0,
// and a zero factor skips the query altogether. Errors are rethrown as EOstraException with the
// index-calculation message.
double TIndexCalc::Sum(const std::string& SQL, double Factor, const std::vector<std::string>& Params) {
  if (Factor == 0) return 0;
  try {
    TOstraQuery Q(Connection, SQL);
    for (size_t I = 0; I < Params.size(); ++I) Q.BindText(int(I + 1), Params[I]);
    Q.Open();
    double V = 0;
    if (Q.Next() && !Q.IsNull("sumAmount")) V = Q.AsFloat("sumAmount");
    Q.Reset();
    return Factor * V;
  } catch (const std::exception& E) {
    throw EOstraException(Format("计算造价指标失败：%s", E.what()));
  }
}

// Appends one indicator row to the element table, or does nothing when Initialise found no such
// table. The record is tied to the project by McisingleProjKey, the local integer id that Upload
// later selects on. A PercentBase of 0 or less leaves percent unset, as for the whole-project row.
void TIndexCalc::AddIndicator(const std::string& Code, const std::string& Name, const std::string& MeasureCode,
                              double Value, int ModelType, double PercentBase, const std::string& TradeID,
                              const std::string& Section4ID, const std::string& Section6ID,
                              const std::string& BqItemCode9) {
  if (!Elements) return;
  Ref<IVelaRecord> R = Elements->NewRecord();
  R->SetAsInteger("mcisingleprojid", McisingleProjKey);
  R->SetAsString("pbselementcode", Code);
  R->SetAsString("pbselementname", Name);
  R->SetAsString("measurecode", MeasureCode);
  R->SetAsFloat("measurevalue", Value);
  R->SetAsString("denominator", "建筑面积");
  R->SetAsFloat("denominatorvalue", FloorArea);
  R->SetAsString("unit", "元/m2");
  R->SetAsFloat("unitindex", Ratio(FloorArea, Value));
  R->SetAsInteger("modeltype", ModelType);
  if (PercentBase > 0) R->SetAsFloat("percent", Ratio(PercentBase, Value));
  SetIfAny(R, "tradeid", TradeID);
  SetIfAny(R, "section4id", Section4ID);
  SetIfAny(R, "section6id", Section6ID);
  SetIfAny(R, "bqitemcode9", BqItemCode9);
  Elements->Append(R);
}

// Must run before the Calc methods: it sets the table, project key, FloorArea and work-in sums
// they read, and resets the maps that CalcTrades and CalcSection4 fill. With no project row the
// key is 0.
void TIndexCalc::Initialise(double ATotalAmount) {
  TotalAmount = ATotalAmount;
  Elements = FindBusinessTable(Model, "tb_mciprojpbselement");
  Ref<IVelaTable> Proj = FindBusinessTable(Model, "tb_mcisingleproj");
  McisingleProjKey = Proj && Proj->GetRecordCount() > 0 ? Proj->GetRecords(0)->GetAsInteger("tb_mcisingleprojID") : 0;
  FloorArea = Sum("select floorArea as sumAmount from ProjectInfo limit 1", 1);
  WorkInSum = Sum("select sum(Amount) as sumAmount from StructNode where WorkInAmount = 1", 1);
  std::string Kind = std::string("select sum(Amount) as sumAmount from Summary where SummaryType = ? and ") + SWorkIn;
  FeesWorkIn = Sum(Kind, 1, {"2"});
  TaxesWorkIn = Sum(Kind, 1, {"3"});
  QuantityDefs.clear();
  if (Ref<IVelaTable> Defs = FindBusinessTable(DictModel, "tb_ccipbselement"))
    for (int I = 0; I < Defs->GetRecordCount(); ++I) {
      Ref<IVelaRecord> R = Defs->GetRecords(I);
      // Only dictionary elements of modeltype 2 become quantity definitions for CalcQuantities.
      if (R->GetAsInteger("modeltype") != 2) continue;
      QuantityDefs.push_back({R->GetAsString("pbselementcode"), R->GetAsString("pbselementname"),
                              R->GetAsString("measurecode"), R->GetAsString("denominator"), R->GetAsString("unit"),
                              R->GetAsString("dimoptionvalue"), R->GetAsString("otherdim")});
    }
  TradeMap.Clear();
  Section4Map.Clear();
}

// Splits the project total into five parts. Bill items count only for work-in nodes. For measure
// items, nodes that are not work-in give their top-level items (pid matches no item) scaled by S,
// and work-in nodes give their leaf items (no item has them as pid) in full. Other items, fees
// (SummaryType 2) and taxes (3) follow the same split. Example: S 0.4, 500 of top-level measures
// outside and 300 of leaves inside give E = 200 + 300 = 500.
void TIndexCalc::CalcParts() {
  double S = GetShareFactor();
  double C = Sum(std::string("select sum(amount) as sumAmount from BQItem where ") + SWorkIn, 1);
  // Trades only need C as their base, so they can run before E to H are known; the three section
  // steps must stay in this order.
  CalcTrades(C);
  CalcSection4();
  CalcSection6();
  double E = Sum("select sum(Amount) as sumAmount from MeasureItem where pid not in (select MeasureItemID from "
                 "MeasureItem) and StructNodeID in (select StructNodeID from StructNode where WorkInAmount = 0)",
                 S) +
             Sum(std::string("select sum(Amount) as sumAmount from MeasureItem where measureitemid not in (select pid "
                             "from measureitem) and ") +
                     SWorkIn,
                 1);
  double F = Sum("select sum(Amount) as sumAmount from OtherItem where StructNodeID in (select StructNodeID from "
                 "StructNode where WorkInAmount = 0)",
                 S) +
             Sum(std::string("select sum(amount) as sumAmount from OtherItem where ") + SWorkIn, 1);
  const char* Other =
      "select sum(Amount) as sumAmount from Summary where SummaryType = ? and StructNodeID in (select StructNodeID "
      "from StructNode where WorkInAmount = 0)";
  double G = FeesWorkIn + Sum(Other, S, {"2"});
  double H = TaxesWorkIn + Sum(Other, S, {"3"});
  // ProjectTotal is the percent base of the five part rows; the whole-project row passes 0, so it
  // carries no percent.
  ProjectTotal = C + E + F + G + H;
  const char* Price = "综合合价";
  AddIndicator("001001", "分部分项", Price, C, 1, ProjectTotal, "FBFX", "", "", "");
  AddIndicator("001002", "措施项目", Price, E, 1, ProjectTotal, "CSXM", "", "", "");
  AddIndicator("001003", "其他项目", Price, F, 1, ProjectTotal, "Other", "", "", "");
  AddIndicator("001004", "规费", Price, G, 1, ProjectTotal, "Fees", "", "", "");
  AddIndicator("001005", "税金", "综合合计", H, 1, ProjectTotal, "Taxes", "", "", "");
  AddIndicator("001", "整个工程", Price, ProjectTotal, 1, 0, "", "", "", "");
}

// Groups every BQItem row by trade id (first two code characters, or 其他 when trade is empty) and
// trade name, numbering them 001001001, 001001002 and on in query order. Each entry is stored
// under the key of trade id and name, which CalcSection4 rebuilds to find its parent; its percent
// base is C.
void TIndexCalc::CalcTrades(double C) {
  try {
    TOstraQuery Q(Connection,
                  "select case ifnull(trade, '') when '' then '其他' else substr(code, 1,2) end as tradeid,"
                  "ifnull(trade, '其他') as trade, sum(Amount) as sumAmount from BQItem group by tradeid, trade");
    Q.Open();
    int K = 0;
    while (Q.Next()) {
      auto* Info = new TSectionInfo;
      Info->Code = "001001" + Format("%.3d", ++K);
      Info->Amount = Q.AsFloat("sumAmount");
      Info->BaseAmount = C;
      Info->TradeID = Q.AsText("tradeid");
      Info->Name = Q.AsText("trade");
      TradeMap.Add(Key({Info->TradeID, Info->Name}), Info);
    }
  } catch (const EOstraException&) {
    // Already carries its own message, so it passes through unwrapped.
    throw;
  } catch (const std::exception& E) {
    throw EOstraException(Format("计算专业指标失败：%s", E.what()));
  }
  // Rows are added after the query, in the order the map yields its keys, so row order need not
  // follow the codes.
  for (const std::string& K : TradeMap.GetKeys()) {
    auto* I = static_cast<TSectionInfo*>(TradeMap.GetObject(K));
    AddIndicator(I->Code, I->Name, "综合合价", I->Amount, 1, I->BaseAmount, I->TradeID, "", "", "");
  }
}

// Groups bill items by trade and four-character section and hangs each group under the trade whose
// id is the section code's first two characters. The suffix counter runs across all trades: two
// sections of trade 001001001 get 001001001001 and 001001001002, and the next trade's first
// section gets 001001002003. Groups with no matching trade, such as an empty section name giving
// code "other" and so "ot", are skipped.
void TIndexCalc::CalcSection4() {
  try {
    TOstraQuery Q(Connection,
                  "select sum(amount) as sumAmount, Trade, case ifnull(sectionname4, '') when '' then 'other' else "
                  "substr(code, 1, 4) end as sectionCode4, ifnull(sectionname4, '其他') as sectionName4 from BQItem "
                  "group by Trade, sectionCode4, sectionName4");
    Q.Open();
    int P = 0;
    while (Q.Next()) {
      std::string Trade = Q.AsText("Trade"), Code4 = Q.AsText("sectionCode4"), Name4 = Q.AsText("sectionName4");
      auto* Parent = static_cast<TSectionInfo*>(TradeMap.GetObject(Key({LeftChars(Code4, 2), Trade})));
      if (!Parent) continue;
      auto* Info = new TSectionInfo;
      Info->Code = Parent->Code + Format("%.3d", ++P);
      Info->Amount = Q.AsFloat("sumAmount");
      // Percent base is the parent trade's amount, so the percent is the section's share of its
      // trade.
      Info->BaseAmount = Parent->Amount;
      Info->TradeID = LeftChars(Code4, 2);
      Info->SectionID = Code4;
      Info->Name = Name4;
      Section4Map.Add(Key({Trade, Code4, Name4}), Info);
    }
  } catch (const EOstraException&) {
    throw;
  } catch (const std::exception& E) {
    throw EOstraException(Format("计算章节指标失败：%s", E.what()));
  }
  for (const std::string& K : Section4Map.GetKeys()) {
    auto* I = static_cast<TSectionInfo*>(Section4Map.GetObject(K));
    AddIndicator(I->Code, I->Name, "综合合价", I->Amount, 1, I->BaseAmount, I->TradeID, I->SectionID, "", "");
  }
}

// Same pattern one level down: each six-character section finds its parent in Section4Map by
// trade, first four code characters and four-level name, is numbered under the parent's code with
// a counter that is not reset per parent, and uses the parent's amount as percent base. These rows
// are written at once and not stored.
void TIndexCalc::CalcSection6() {
  try {
    TOstraQuery Q(Connection,
                  "select sum(amount) as sumAmount, case ifnull(trade, '') when '' then '其他' else trade end as "
                  "tradeName, case ifnull(sectionname4, '') when '' then '其他' else sectionName4 end as sectionName4, "
                  "case ifnull(sectionname6, '') when '' then '其他' else substr(code, 1, 6) end as sectionCode6, case "
                  "ifnull(sectionName6, '') when '' then '其他' else sectionName6 end as sectionName6 from BQItem group "
                  "by tradeName,sectionName4, sectionCode6, sectionName6");
    Q.Open();
    int A = 0;
    while (Q.Next()) {
      std::string Trade = Q.AsText("tradeName"), Name4 = Q.AsText("sectionName4"),
                  Code6 = Q.AsText("sectionCode6"), Name6 = Q.AsText("sectionName6");
      auto* Parent = static_cast<TSectionInfo*>(Section4Map.GetObject(Key({Trade, LeftChars(Code6, 4), Name4})));
      if (!Parent) continue;
      AddIndicator(Parent->Code + Format("%.3d", ++A), Name6, "综合合价", Q.AsFloat("sumAmount"), 1, Parent->Amount,
                   LeftChars(Code6, 2), LeftChars(Code6, 4), Code6, "");
    }
  } catch (const EOstraException&) {
    throw;
  } catch (const std::exception& E) {
    throw EOstraException(Format("计算章节指标失败：%s", E.what()));
  }
}

// Writes a modeltype-2 row for each quantity definition whose matching bill quantity is non-zero;
// a definition with no prefix list sums every bill item. Its percent is taken against A, the
// quantity of all bill items, and when A is 0 no rows are written. bqitemcode9 keeps the raw
// prefix list.
void TIndexCalc::CalcQuantities() {
  double A = Sum("select sum(quantity) as sumAmount from BQItem ", 1);
  if (A == 0) return;
  for (const QuantityInfo& D : QuantityDefs) {
    std::vector<std::string> Params;
    std::string Cond = CodeCondition(D.DimOptionValue, Params);
    double Q = Sum("select sum(quantity) as sumAmount from BQItem " + (Cond.empty() ? "" : "where " + Cond), 1, Params);
    if (Q == 0 || !Elements) continue;
    Ref<IVelaRecord> R = Elements->NewRecord();
    R->SetAsInteger("mcisingleprojid", McisingleProjKey);
    R->SetAsString("pbselementcode", D.PbsElementCode);
    R->SetAsString("pbselementname", D.PbsElementName);
    R->SetAsString("measurecode", D.MeasureCode);
    R->SetAsFloat("measurevalue", Q);
    R->SetAsString("denominator", D.Denominator);
    R->SetAsFloat("denominatorvalue", FloorArea);
    R->SetAsString("unit", D.Unit);
    R->SetAsFloat("unitindex", Ratio(FloorArea, Q));
    R->SetAsFloat("percent", Ratio(A, Q));
    R->SetAsInteger("modeltype", 2);
    R->SetAsString("bqitemcode9", D.DimOptionValue);
    Elements->Append(R);
  }
}

// Full run for one project: compute, check the area, then upload. CategoryCode1, CategoryCode3 and
// McisingleProjID are outputs for the caller, for instance to pass on to StartExamine. Each
// failure throws EOstraException, so the only value returned is true. Progress goes to the sink
// only when one is given.
bool TIndexCalc::Calculate(TOstraConnection& Connection, const Ref<IVelaModel>& Model,
                           const Ref<IVelaModel>& DictModel, const std::string& StepName, IMainFrame* Sink,
                           std::string& CategoryCode1, std::string& CategoryCode3, std::string& McisingleProjID,
                           double TotalAmount) {
  auto Update = [&](int P) {
    if (Sink) Sink->UpdateStep(StepName, P);
  };
  TIndexCalc Calc(Connection, Model, DictModel, StepName, Sink);
  Update(10);
  Calc.Initialise(TotalAmount);
  // Every index per square metre is divided by the total area, and the
  // project row carries it to the server: without one the upload would
  // carry 0 for each index, as if computed.
  Ref<IVelaTable> Row = FindBusinessTable(Model, "tb_mcisingleproj");
  if (AreaShowsAsZero(Calc.FloorArea) ||
      (Row && Row->GetRecordCount() > 0 && AreaShowsAsZero(Row->GetRecords(0)->GetAsFloat("floorarea"))))
    throw EOstraException("总建筑面积为0，无法计算每平方米的造价指标，请在工程信息确认中填写总建筑面积");
  Update(20);
  Calc.CalcParts();
  Update(35);
  Calc.CalcQuantities();
  Update(45);
  Update(50);
  Ref<IVelaTable> Proj = FindBusinessTable(Model, "tb_mcisingleproj");
  if (!Proj || Proj->GetRecordCount() == 0) throw EOstraException("没有工程信息，无法上传造价指标");
  CategoryCode1 = Proj->GetRecords(0)->GetAsString("categorycode1");
  CategoryCode3 = Proj->GetRecords(0)->GetAsString("categorycode3");
  // The uploaded project gets a fresh GUID on each call, distinct from the local integer key of
  // the indicator rows.
  McisingleProjID = NewGuidString();
  Update(60);
  if (!TDataUploader::Upload(Model, McisingleProjID))
    throw EOstraException("上传造价指标失败：" + TOstraSysUtils::GetLastRequestError());
  Update(95);
  return true;
}

// Submits the uploaded project for examination and turns a failed request into an exception
// carrying the last request error.
void TIndexCalc::StartExamine(IMainFrame* Sink, const std::string& StepName, const std::string& CategoryCode1,
                              const std::string& CategoryCode3, const std::string& McisingleProjID) {
  if (!TBrantAction::StartExamine(Sink, StepName, CategoryCode1, CategoryCode3, McisingleProjID))
    throw EOstraException("提交审核失败：" + TOstraSysUtils::GetLastRequestError());
}

// Sends the first project row with its indicator rows nested under pbsarray, as one table of one
// row. Indicators are chosen by the local integer tb_mcisingleprojID, the same key AddIndicator
// wrote, and each gets a new GUID and the uploaded project id. Float fields go through
// RoundByDigits with 4 digits; denominatorvalue, unitindex and percent are then sent as text with
// two decimals. Returns false with the last request error set when there is no project row or the
// insert fails.
bool TDataUploader::Upload(const Ref<IVelaModel>& Model, const std::string& McisingleProjID) {
  Ref<IVelaTable> Proj = FindBusinessTable(Model, "tb_mcisingleproj");
  if (!Proj || Proj->GetRecordCount() == 0) {
    TOstraSysUtils::SetLastRequestError("没有工程信息");
    return false;
  }
  Ref<IVelaRecord> R = Proj->GetRecords(0);
  auto Round = [](double V) { return RoundByDigits(4, V, 1e-12); };
  TJSonTable Table("tb_mcisingleproj");
  TJSonValue Row = TJSonTable::NewRow();
  Row.Put("mcisingleprojid", McisingleProjID);
  for (const char* F : {"tenantid", "categorycode1", "categorycode2", "categorycode3"}) Row.Put(F, R->GetAsString(F));
  Row.Put("name", EscapeUploadText(R->GetAsString("name")));
  Row.Put("province", R->GetAsString("province"));
  Row.Put("city", R->GetAsString("city"));
  for (const char* F : {"unitprice", "floorArea", "ogfloorarea", "ugfloorarea"}) Row.Put(F, Round(R->GetAsFloat(F)));
  Row.Put("createdate", R->GetAsString("createdate"));
  // If the query yields no table, pbsarray is sent as an empty object.
  TJSonValue Elements = TJSonValue::NewObject();
  Ref<IVelaTable> Rows = Model->ExecuteSQL(
      Format("select * from tb_mciprojpbselement where mcisingleprojid = %d", R->GetAsInteger("tb_mcisingleprojID")));
  if (Rows) {
    TJSonTable Items("tb_mciprojpbselement");
    auto Two = [&](const Ref<IVelaRecord>& E, const char* F) { return Format("%.2f", Round(E->GetAsFloat(F))); };
    for (int I = 0; I < Rows->GetRecordCount(); ++I) {
      Ref<IVelaRecord> E = Rows->GetRecords(I);
      TJSonValue Item = TJSonTable::NewRow();
      Item.Put("mciprojpbselementid", NewGuidString());
      Item.Put("mcisingleprojid", McisingleProjID);
      for (const char* F : {"pbselementcode", "pbselementname", "measurecode"}) Item.Put(F, E->GetAsString(F));
      Item.Put("measurevalue", FloatToStr(Round(E->GetAsFloat("measurevalue"))));
      Item.Put("denominator", E->GetAsString("denominator"));
      Item.Put("denominatorvalue", Two(E, "denominatorvalue"));
      Item.Put("unit", E->GetAsString("unit"));
      Item.Put("unitindex", Two(E, "unitindex"));
      Item.Put("modeltype", E->GetAsInteger("modeltype"));
      Item.Put("percent", Two(E, "percent"));
      for (const char* F : {"tradeid", "section4id", "section6id", "bqitemcode9", "remark"})
        Item.Put(F, E->GetAsString(F));
      Items.AddRow(std::move(Item));
    }
    Elements = Items.GetRoot();
  }
  Row.Put("pbsarray", std::move(Elements));
  Table.AddRow(std::move(Row));
  // The ledger notes the send before the request and its outcome after it, either failed or taken.
  NoteUploadSending("tb_mcisingleproj");
  if (!TBrantAction::InsertSingleProj(Table)) {
    NoteUploadFailed("tb_mcisingleproj");
    return false;
  }
  NoteUploadTaken("tb_mcisingleproj");
  return true;
}
