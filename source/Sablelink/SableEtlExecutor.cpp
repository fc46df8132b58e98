/*
 * Fills the bill dictionary model, opened from BQInfo.Vela in the program's SableFiles folder,
 * from the indicator server, then writes trade and section names into the local BQItem rows.
 * Prepare chooses the bill standard from the first StructNode EstiStyle mentioning "08" or "13",
 * defaulting to bq-2008, and reads categorycode1 from the project. Run then requests trades,
 * sections, items (bq-2013 only), parameter codes and elements, each as a form-encoded POST whose
 * answer must be a JSON array of objects. EnrichBQItems looks names up in the tables just filled,
 * so it must follow the trade, section and item reads.
 */
#include "SableEtlExecutor.h"

#include <nlohmann/json.hpp>

#include "DataCommon.h"
#include "OstraVelaUtils.h"
#include "OstraHttp.h"
#include "OstraUtils.h"
#include "PathUtils.h"
#include "TextCodec.h"

namespace {

using json = nlohmann::json;

// The two arguments are what was being read and why it failed.
const char* const SRequestFailed = "从指标服务器读取%s失败：%s";

// A member as text: strings as they are, numbers in their shortest form.
std::string Text(const json& E, const char* Name) {
  // Integers are tested before other numbers, so 12 stays "12" rather than a float text. Booleans
  // become "true"/"false", and arrays or objects become their JSON dump.
  auto It = E.find(Name);
  if (It == E.end() || It->is_null()) return "";
  if (It->is_string()) return It->get<std::string>();
  if (It->is_number_integer()) return std::to_string(It->get<int64_t>());
  if (It->is_number()) return FloatToStr(It->get<double>());
  if (It->is_boolean()) return It->get<bool>() ? "true" : "false";
  return It->dump();
}

// A missing or null member gives 0. An integer, or a string that trims to one (" 7 " gives 7),
// must fit in 32 bits. Anything else, such as 7.5 or an out-of-range value, fails the run and
// names the member and its JSON.
int Int(const json& E, const char* Name, const char* What) {
  auto It = E.find(Name);
  if (It == E.end() || It->is_null()) return 0;
  if (It->is_number_integer()) {
    int64_t V = It->get<int64_t>();
    if (V >= INT32_MIN && V <= INT32_MAX) return int(V);
  } else if (It->is_string()) {
    int64_t V;
    if (TryStrToInt64(Trim(It->get<std::string>()), V) && V >= INT32_MIN && V <= INT32_MAX) return int(V);
  }
  throw EOstraException(Format(SRequestFailed, What, (std::string(Name) + " 不是整数：" + It->dump()).c_str()));
}

// The elements of the server's JSON array; anything else fails the run.
json Request(const std::string& Path, const std::string& Body, const char* What) {
  // The path is joined to the configured server URL; a failed post reports the HTTP layer's last
  // request error.
  std::string URL = JoinURL(TBrantInfo::GetServerURL(), Path);
  TMemoryStream Answer;
  if (!TOstraSysUtils::HttpPost(URL, Body, &Answer))
    throw EOstraException(Format(SRequestFailed, What, TOstraSysUtils::GetLastRequestError().c_str()));
  std::string Data = Answer.DataString();
  // UTF-8 is checked first, so that a malformed answer gets its own message instead of a parse
  // error.
  if (!IsValidUTF8(Data)) throw EOstraException(Format(SRequestFailed, What, "应答不是有效的 UTF-8 文本"));
  // Parsing with exceptions off turns bad JSON into a discarded value; the message then quotes at
  // most the first 200 bytes of the answer.
  json Value = json::parse(Data, nullptr, false);
  if (Value.is_discarded() || !Value.is_array())
    throw EOstraException(Format(SRequestFailed, What, ("应答不是 JSON 数组：" + Data.substr(0, 200)).c_str()));
  // Every element is checked up front, so the readers can call find on each one without further
  // tests.
  for (const json& E : Value)
    if (!E.is_object()) throw EOstraException(Format(SRequestFailed, What, "数组元素不是 JSON 对象"));
  return Value;
}

// A template without the table stops the run rather than silently dropping the server's rows.
Ref<IVelaTable> DictTable(const Ref<IVelaModel>& Model, const char* Name) {
  Ref<IVelaTable> T = FindBusinessTable(Model, Name);
  if (!T) throw EOstraException(Format("清单字典模板缺少数据表 %s", Name));
  return T;
}

// Zero-padded to at least three digits: 7 gives "007" and 1234 stays "1234". Trades, sections and
// items are all padded the same way, so EnrichBQItems can match bqtradeid by plain text.
std::string TradeID(int V) { return Format("%.3d", V); }

std::string NameOf(const Ref<IVelaTable>& T, const char* Field, const std::string& Value) {
  Ref<IVelaRecord> R = T->Locate(Field, Variant(Value));
  // An empty name becomes a NULL binding in EnrichBQItems, so a failed look-up leaves the column
  // as it was.
  return R ? R->GetAsString("name") : std::string();
}

}  // namespace

std::string LeftChars(const std::string& Text, size_t N) {
  // Counts lead bytes and skips the continuation bytes (10xxxxxx) after each one. For example,
  // "010101001" with N = 4 gives "0101"; a two-character Chinese prefix takes 6 bytes; an N past
  // the end returns the whole text.
  size_t P = 0;
  while (P < Text.size() && N > 0) {
    ++P;
    while (P < Text.size() && (uint8_t(Text[P]) & 0xC0) == 0x80) ++P;
    --N;
  }
  return Text.substr(0, P);
}

std::string SectionCodeOf(const std::string& BQSectionID) {
  size_t I = 0;
  // For "0101000", the nonzero digits sit at positions 1 and 3, so I = 4 and the result is "0" +
  // "0101" = "00101". For "0000001", the last character is never examined, so the result is "0".
  for (size_t P = 0; P + 1 < BQSectionID.size(); ++P)
    if (BQSectionID[P] != '0') I = P + 1;
  return "0" + BQSectionID.substr(0, I);
}

TSableEtl::TSableEtl(TOstraConnection& AConnection, const std::string& AStepName, IMainFrame* ASink,
                     const Ref<IVelaModel>& AModel)
    : Connection(AConnection), Model(AModel), StepName(AStepName), Sink(ASink) {
  std::string File = PathJoin(PathJoin(TOstraSysUtils::GetProgramDir(), "SableFiles"), "BQInfo.Vela");
  // A failed open leaves DictModel null, which is reported here rather than at the first table
  // look-up.
  TOstraVelaUtils::OpenProject(File, false, false, false, DictModel);
  if (!DictModel) throw EOstraException(Format("无法打开清单字典模板 %s", File.c_str()));
}

void TSableEtl::Execute(TOstraConnection& Connection, const std::string& StepName, IMainFrame* Sink,
                        const Ref<IVelaModel>& Model, Ref<IVelaModel>& DictModel) {
  TSableEtl Etl(Connection, StepName, Sink, Model);
  Etl.Prepare();
  Etl.Run();
  // The dictionary model is handed out only after Run succeeds; an exception leaves the caller's
  // reference unchanged.
  DictModel = Etl.DictModel;
}

void TSableEtl::Update(int Percent) {
  if (Sink) Sink->UpdateStep(StepName, Percent);
}

void TSableEtl::Prepare() {
  Update(30);
  // Without a project table or row, CategoryCode1 stays empty, and the category requests then send
  // an empty category with model id "-5-01" or "-5-02".
  if (Ref<IVelaTable> Proj = FindBusinessTable(Model, "tb_mcisingleproj"); Proj && Proj->GetRecordCount() > 0)
    CategoryCode1 = Proj->GetRecords(0)->GetAsString("categorycode1");
  Standard = "bq-2008";
  TOstraQuery Q(Connection, "select EstiStyle from StructNode order by rowid");
  Q.Open();
  while (Q.Next()) {
    std::string S = Q.AsTextOf(0);
    // Within one string "08" wins over "13". The first row in rowid order holding either decides,
    // and with none the standard stays bq-2008.
    bool Has08 = S.find("08") != std::string::npos;
    if (Has08 || S.find("13") != std::string::npos) {
      Standard = Has08 ? "bq-2008" : "bq-2013";
      break;
    }
  }
  Q.Reset();
}

void TSableEtl::Run() {
  Update(10);
  ReadTrades();
  Update(30);
  ReadSections();
  Update(50);
  // Only bq-2013 needs the item dictionary; under bq-2008, EnrichBQItems matches code prefixes
  // against trades and sections alone.
  if (Standard == "bq-2013") ReadItems();
  Update(70);
  EnrichBQItems();
  Update(75);
  ReadParamCodes();
  Update(80);
  ReadElements();
  Update(88);
  Update(93);
}

void TSableEtl::ReadTrades() {
  const char* What = "清单专业";
  json List = Request("api/ndb!tradelist.do?", "ndbbqdbid=" + EncodeFormValue(Standard), What);
  Ref<IVelaTable> T = DictTable(DictModel, "tb_ndbbqtrade");
  for (const json& E : List) {
    Ref<IVelaRecord> R = T->NewRecord();
    R->SetAsString("ndbbqdbid", Standard);
    R->SetAsString("code", Text(E, "code"));
    R->SetAsString("name", Text(E, "name"));
    R->SetAsString("bqtradeid", TradeID(Int(E, "bqtradeid", What)));
    T->Append(R);
  }
}

void TSableEtl::ReadSections() {
  const char* What = "清单章节";
  json List = Request("api/ndb!sectionlist.do?", "ndbbqdbid=" + EncodeFormValue(Standard), What);
  Ref<IVelaTable> T = DictTable(DictModel, "tb_ndbbqsection");
  for (const json& E : List) {
    std::string SectionID = Text(E, "bqsectionid");
    Ref<IVelaRecord> R = T->NewRecord();
    R->SetAsString("ndbbqdbid", Standard);
    R->SetAsString("bqsectionid", SectionID);
    // A missing pid is stored as "0", which EnrichBQItems takes to mean a section directly below a
    // trade.
    R->SetAsString("pid", std::to_string(Int(E, "pid", What)));
    R->SetAsString("name", Text(E, "name"));
    R->SetAsString("bqtradeid", TradeID(Int(E, "bqtradeid", What)));
    R->SetAsString("code", SectionCodeOf(SectionID));
    T->Append(R);
  }
}

void TSableEtl::ReadItems() {
  const char* What = "清单项目";
  json List = Request("api/ndb!itemlist.do?", "ndbbqdbid=" + EncodeFormValue(Standard), What);
  Ref<IVelaTable> T = DictTable(DictModel, "tb_ndbbqitem");
  for (const json& E : List) {
    Ref<IVelaRecord> R = T->NewRecord();
    R->SetAsString("ndbbqdbid", Standard);
    R->SetAsString("bqsectionid", Text(E, "bqsectionid"));
    R->SetAsString("code9", Text(E, "code9"));
    R->SetAsString("name", Text(E, "name"));
    R->SetAsString("bqtradeid", TradeID(Int(E, "bqtradeid", What)));
    T->Append(R);
  }
}

static std::string CategoryBody(const std::string& Category, const std::string& Standard) {
  // For example, category "A1" under bq-2013 gives the model id "A1-5-02" and the body
  // "cciprojcategoryid=A1&cciPbsModelID=A1-5-02", with both values form-encoded.
  std::string ModelID = Category + (Standard == "bq-2013" ? "-5-02" : "-5-01");
  return "cciprojcategoryid=" + EncodeFormValue(Category) + "&cciPbsModelID=" + EncodeFormValue(ModelID);
}

void TSableEtl::ReadParamCodes() {
  const char* What = "指标参数";
  json List = Request("api/ndb!ccipbsparamcodeoftype5.do?", CategoryBody(CategoryCode1, Standard), What);
  Ref<IVelaTable> T = DictTable(DictModel, "tb_ccipbsparamcode");
  for (const json& E : List) {
    Ref<IVelaRecord> R = T->NewRecord();
    R->SetAsString("ccipbsmodelid", Text(E, "ccipbsmodelid"));
    R->SetAsString("cciprojcategoryid", Text(E, "cciprojcategoryid"));
    R->SetAsString("paramname", Text(E, "paramname"));
    R->SetAsString("unit", Text(E, "unit"));
    R->SetAsInteger("ord", Int(E, "ord", What));
    // The model type is set here for every row, not taken from the answer.
    R->SetAsInteger("modeltype", 2);
    T->Append(R);
  }
}

void TSableEtl::ReadElements() {
  const char* What = "指标元素";
  json List = Request("api/ndb!ccipbselementoftype5.do?", CategoryBody(CategoryCode1, Standard), What);
  Ref<IVelaTable> T = DictTable(DictModel, "tb_ccipbselement");
  static const char* const Fields[] = {"ccipbsmodelid", "cciprojcategoryid", "pbselementcode", "pbselementname",
                                       "measurecode",   "denominator",       "unit",           "dimname",
                                       "dimoptionvalue", "otherdim",         "remark"};
  for (const json& E : List) {
    Ref<IVelaRecord> R = T->NewRecord();
    // Each of the eleven listed members is copied as text; a missing one becomes "".
    for (const char* F : Fields) R->SetAsString(F, Text(E, F));
    R->SetAsInteger("modeltype", 2);
    T->Append(R);
  }
}

void TSableEtl::EnrichBQItems() {
  Ref<IVelaTable> Trades = DictTable(DictModel, "tb_ndbbqtrade");
  Ref<IVelaTable> Sections = DictTable(DictModel, "tb_ndbbqsection");
  Ref<IVelaTable> Items = DictTable(DictModel, "tb_ndbbqitem");
  bool Is2013 = Standard == "bq-2013";
  // All row updates share one transaction: an exception before Commit rolls every one of them back
  // through the guard.
  TOstraTransaction Tx(Connection);
  TOstraQuery Rows(Connection, "select rowid, code, addicode from BQItem order by rowid");
  // Null leaves a column as it was: a look-up that finds nothing changes nothing.
  TOstraQuery Set(Connection,
                  "update BQItem set trade = coalesce(?, trade), sectionname4 = coalesce(?, sectionname4), "
                  "sectionname6 = coalesce(?, sectionname6) where rowid = ?");
  struct TRow {
    int64_t RowID;
    std::string Code, AddiCode;
  };
  // All rows are read before any is updated, so no select over BQItem is still stepping while its
  // rows change.
  std::vector<TRow> All;
  Rows.Open();
  while (Rows.Next()) All.push_back({Rows.AsIntOf(0), Rows.AsTextOf(1), Rows.AsTextOf(2)});
  for (const TRow& Row : All) {
    std::string Trade, Name4, Name6;
    if (!Is2013) {
      // For code "010101001" the look-ups use "01" for the trade, "0101" for the level-4 section
      // and "010101" for the level-6 section, each compared with the dictionary's code.
      Trade = NameOf(Trades, "code", LeftChars(Row.Code, 2));
      Name4 = NameOf(Sections, "code", LeftChars(Row.Code, 4));
      Name6 = NameOf(Sections, "code", LeftChars(Row.Code, 6));
    } else {
      // Rows with an addicode are left untouched. So are rows whose first nine characters match no
      // item and rows whose item names an unknown trade.
      if (!Row.AddiCode.empty()) continue;
      Ref<IVelaRecord> Item = Items->Locate("code9", Variant(LeftChars(Row.Code, 9)));
      if (!Item) continue;
      std::string S = Item->GetAsString("bqsectionid"), T = Item->GetAsString("bqtradeid");
      Ref<IVelaRecord> TradeRec = Trades->Locate("bqtradeid", Variant(T));
      if (!TradeRec) continue;
      Trade = TradeRec->GetAsString("name");
      if (Ref<IVelaRecord> Sec = Sections->Locate("bqsectionid", Variant(S))) {
        // A section with pid "0" is itself level 4 and Name6 stays empty. Otherwise it is level 6,
        // and its parent supplies the level-4 name.
        if (Sec->GetAsString("pid") == "0") {
          Name4 = Sec->GetAsString("name");
        } else {
          Name6 = Sec->GetAsString("name");
          Name4 = NameOf(Sections, "bqsectionid", Sec->GetAsString("pid"));
        }
      }
    }
    auto Bind = [&](int P, const std::string& V) {
      if (V.empty())
        Set.BindNull(P);
      else
        Set.BindText(P, V);
    };
    Bind(1, Trade);
    Bind(2, Name4);
    Bind(3, Name6);
    // All four parameters are rebound for every row, so no value carries over from the previous
    // row.
    Set.BindInt(4, Row.RowID);
    Set.Execute();
  }
  Tx.Commit();
}
