/*
 * Turns the records of a model's tables into upload bodies and sends each one through
 * TBrantAction::WriteTable. The index upload walks the four indicator tables, each with a member
 * list that names the fields and how each is read (string, float or integer). The import uploads
 * build one row by hand from the first record of tb_ownqtyproj or tb_qtyproj. Every body goes
 * through Send, which notes the table around the request; a refusal raises EOstraException worded
 * with QuantityTableWords and the last request error.
 */
#include "OstraVelaToBrant.h"

#include "BrantAction.h"
#include "OstraJSonTable.h"
#include "OstraTypes.h"
#include "OstraUtils.h"
#include "OstraUploadLedger.h"

namespace {

// How a member is read from the record before it is put into the row: GetAsString, GetAsFloat or
// GetAsInteger.
enum TMemberKind { mkString, mkNumber, mkInteger };

struct TMember {
  const char* Name;
  TMemberKind Kind;
};

using TMembers = std::initializer_list<TMember>;

// The members sent per table. Each name both reads the record field and names the JSON member.
// denominatorvalue goes as a number here but as text in SctQtyElement.
const TMembers ProjQtyElement = {
    {"projqtyelementid", mkString}, {"qtyprojid", mkString},     {"qtymodelid", mkString},
    {"qtyelementcode", mkString},   {"qtyelementname", mkString}, {"measurevalue", mkString},
    {"denominator", mkString},      {"denominatorvalue", mkNumber}, {"Unit", mkString},
    {"unitqty", mkString},          {"dimname", mkString},        {"dimoptionvalue", mkString},
    {"otherdim", mkString},         {"remark", mkString}};

const TMembers SctQtyElement = {
    {"sctqtyelementid", mkString}, {"qtyprojid", mkString},        {"qtymodelid", mkString},
    {"qtyelementcode", mkString},  {"qtyelementname", mkString},   {"concretequantity", mkString},
    {"templatequantity", mkString}, {"denominator", mkString},     {"denominatorvalue", mkString},
    {"Unit", mkString},            {"concreteunitqty", mkString},  {"templateunitqty", mkString},
    {"templateratio", mkString},   {"dimname", mkString},          {"dimoptionvalue", mkString},
    {"otherdim", mkString}};

const TMembers PivotTable = {{"pivottableid", mkString},
                             {"qtyprojid", mkString},
                             {"qtymodelid", mkString},
                             {"rowcount", mkInteger},
                             {"colcount", mkInteger}};

const TMembers PivotTableCell = {{"pivottablecellid", mkString}, {"qtyprojid", mkString}, {"pivottableid", mkString},
                                 {"row", mkInteger},           {"col", mkInteger},        {"value", mkString}};

void Put(TJSonValue& Row, const Ref<IVelaRecord>& R, const TMember& M) {
  switch (M.Kind) {
    case mkString: Row.Put(M.Name, R->GetAsString(M.Name)); break;
    case mkNumber: Row.Put(M.Name, R->GetAsFloat(M.Name)); break;
    case mkInteger: Row.Put(M.Name, R->GetAsInteger(M.Name)); break;
  }
}

// Both checks raise before anything is sent: when there is no model at all, or when the model has
// no table of that name under "Business".
Ref<IVelaTable> TableOf(const Ref<IVelaModel>& Model, const char* Name) {
  if (!Model) throw EOstraException(Format("没有可上传的模型（%s）", Name));
  Ref<IVelaTable> T = Model->FindTable("Business", Name);
  if (!T) throw EOstraException(Format("上传的模型缺少表 %s", Name));
  return T;
}

// The ledger calls bracket the request. The table is noted as sending first, then as failed just
// before the exception is raised, or as taken once WriteTable succeeds.
void Send(TJSonTable& Table, const std::string& Name) {
  NoteUploadSending(Name);
  if (!TBrantAction::WriteTable(Table)) {
    NoteUploadFailed(Name);
    throw EOstraException(Format("上传%s失败：%s", QuantityTableWords(Name).c_str(),
                                 TOstraSysUtils::GetLastRequestError().c_str()));
  }
  NoteUploadTaken(Name);
}

// Builds one row per record, in record order. With Update the body gets qtyprojid as its primary
// key.
void UploadTable(const Ref<IVelaModel>& Model, const char* Name, const TMembers& Members, bool Update) {
  Ref<IVelaTable> T = TableOf(Model, Name);
  TJSonTable Table(T->GetFullName());
  if (Update) Table.SetPrimaryKey("qtyprojid");
  for (int I = 0; I < T->GetRecordCount(); ++I) {
    Ref<IVelaRecord> R = T->GetRecords(I);
    TJSonValue Row = TJSonTable::NewRow();
    for (const TMember& M : Members) Put(Row, R, M);
    Table.AddRow(std::move(Row));
  }
  Send(Table, Name);
}

// The first N characters (not bytes) of a UTF-8 text; "" when it is shorter.
std::string Prefix(const std::string& Text, size_t N) {
  size_t Count = 0, I = 0;
  for (; I < Text.size() && Count < N; ++Count) {
    unsigned char C = (unsigned char)Text[I];
    I += C < 0x80 ? 1 : C < 0xE0 ? 2 : C < 0xF0 ? 3 : 4;
  }
  if (Count < N || I > Text.size()) return "";
  return Text.substr(0, I);
}

}  // namespace

const std::vector<std::string> QuantityIndicatorTables = {"tb_projqtyelement", "tb_sctqtyelement", "tb_pivottable",
                                                          "tb_pivottablecell"};

// An unknown table comes back as given, so a message still names it.
std::string QuantityTableWords(const std::string& Table) {
  static const std::pair<const char*, const char*> Words[] = {
      {"tb_projqtyelement", "工程量指标"}, {"tb_sctqtyelement", "混凝土和模板指标"},
      {"tb_pivottable", "对比分析表"},     {"tb_pivottablecell", "对比分析数据"},
      {"tb_ownqtyproj", "工程归属"},       {"tb_qtyproj", "工程量项目"}};
  for (const auto& [Key, Name] : Words)
    if (Table == Key) return Name;
  return Table;
}

bool TUploadIndexcalc::Upload(const std::string& StepName, const std::string&, bool Update, IMainFrame* Sink,
                              const Ref<IVelaModel>& IndexModel) {
  // Each percent is shown before its table is sent, so the step reads 20 while tb_projqtyelement
  // is on its way.
  struct {
    const char* Name;
    const TMembers* Members;
    int Percent;
  } Tables[] = {{"tb_projqtyelement", &ProjQtyElement, 20},
                {"tb_sctqtyelement", &SctQtyElement, 43},
                {"tb_pivottable", &PivotTable, 65},
                {"tb_pivottablecell", &PivotTableCell, 85}};
  for (size_t I = 0; I < 4; ++I) {
    // The first table is always attempted. A cancel is checked only between tables, and stopping
    // there still returns true, with the earlier tables already uploaded.
    if (I > 0 && Sink && Sink->IsCancelled()) break;
    if (Sink) Sink->UpdateStep(StepName, Tables[I].Percent);
    UploadTable(IndexModel, Tables[I].Name, *Tables[I].Members, Update);
  }
  return true;
}

bool TUploadETL::UploadOwnQtyProj(const Ref<IVelaModel>& EtlModel) {
  Ref<IVelaTable> T = TableOf(EtlModel, "tb_ownqtyproj");
  if (T->GetRecordCount() == 0) throw EOstraException("tb_ownqtyproj 没有记录");
  // Only the first record is sent; any further records are ignored.
  Ref<IVelaRecord> R = T->GetRecords(0);
  TJSonTable Table(T->GetFullName());
  TJSonValue Row = TJSonTable::NewRow();
  Row.Put("ownqtyprojid", R->GetAsString("ownqtyprojid"));
  Row.Put("qtyprojid", R->GetAsString("qtyprojid"));
  // The tenant comes from the signed-in user, not from the record.
  Row.Put("tenantid", GetUserInfo().TenantID);
  Table.AddRow(std::move(Row));
  Send(Table, "tb_ownqtyproj");
  return true;
}

bool TUploadETL::UploadQtyProj(const Ref<IVelaModel>& EtlModel) {
  Ref<IVelaTable> T = TableOf(EtlModel, "tb_qtyproj");
  if (T->GetRecordCount() == 0) throw EOstraException("tb_qtyproj 没有记录");
  Ref<IVelaRecord> R = T->GetRecords(0);
  TJSonTable Table(T->GetFullName());
  TJSonValue Row = TJSonTable::NewRow();
  std::string Category = R->GetAsString("qtyprojcategoryid");
  Row.Put("qtyprojid", R->GetAsString("qtyprojid"));
  Row.Put("qtyprojcategoryid", Category);
  // The category codes are taken by character count. Example: a 9-character category "010203004"
  // gives "010", "010203" and the whole category. A 4-character one, "0102", gives "010", "" and
  // "", since Prefix returns "" for a text shorter than asked.
  Row.Put("categorycode1", Prefix(Category, 3));
  Row.Put("categorycode2", Prefix(Category, 6));
  Row.Put("categorycode3", Prefix(Category, 9).empty() ? "" : Category);
  Row.Put("tarnfileid", R->GetAsString("tarnfileid"));
  // description is the only member passed through EscapeUploadText; the other text members go as
  // read.
  Row.Put("description", EscapeUploadText(R->GetAsString("description")));
  for (const char* F : {"province", "structuretype", "fdtype", "archifeature", "basement", "floorcount"})
    Row.Put(F, R->GetAsString(F));
  Row.Put("projectsize", R->GetAsFloat("projectsize"));
  for (const char* F : {"owner", "designingcompany", "contractor", "editinggroup", "preparingtime", "calcrulename",
                        "providedbyhvdflag", "createdate", "filterstr"})
    Row.Put(F, R->GetAsString(F));
  Table.AddRow(std::move(Row));
  Send(Table, "tb_qtyproj");
  return true;
}
