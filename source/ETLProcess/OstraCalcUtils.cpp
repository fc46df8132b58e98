/*
 * Fills an index model, read from the indexcalc.Vela template, with quantity indices computed from
 * an extraction model's summed quantities. Calculate runs one calculator through Run in a fixed
 * order. First the server's model, element and floor-code tables fill the template. Then the
 * element rows of the chosen models are copied with new ids, and parameters and tb_elementqty rows
 * are cached. Last come the project elements, the concrete/formwork elements and one pivot table
 * per model. BuildWhere turns each rule row's dimensions into a filter that Select evaluates over
 * the cached rows, parameters supply the divisors, and progress rises to at most 95.
 */
#include "OstraCalcUtils.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "LumenNumberUtils.h"
#include "OstraUtils.h"
#include "PathUtils.h"
#include "VelaEngineUtils.h"

namespace {

// Pairs a dimension's name as the rule tables write it (Name) with the tb_elementqty column it
// filters on (Field); DimField maps the first to the second.
struct TDim {
  const char* Name;
  const char* Field;
};

// Field order is that of TQtyRow::Fields.
const TDim Dims[] = {
    {"工程量分类", "qtytypename"},   {"垂直部位", "verticalposition"}, {"楼层名称", "floorname"},
    {"内/外墙标志", "walltypename"}, {"构件分类", "elementgroupname"}, {"构件类型", "elementtypename"},
};
// Positions in TQtyRow::Fields of the quantity-type and floor-name columns, matching the first and
// third Dims entries.
const int QtyTypeField = 0, FloorNameField = 2;

// Returns the 0–5 position of a column among the Dims fields, or -1 when it is not one of the six.
int FieldIndex(const std::string& Field) {
  for (int I = 0; I < 6; ++I)
    if (Field == Dims[I].Field) return I;
  return -1;
}

// Empty: no values. Several comma-separated items, trimmed; otherwise the
// whole text as one value.
std::vector<std::string> ValueList(const std::string& Text) {
  std::vector<std::string> Values;
  if (Text.empty()) return Values;
  // A text without a comma is kept untrimmed, so " a " stays " a "; with commas each item is
  // trimmed and empty items are kept, so "a, ,b" gives "a", "", "b".
  if (Text.find(',') == std::string::npos) {
    Values.push_back(Text);
    return Values;
  }
  size_t Start = 0;
  while (true) {
    size_t End = Text.find(',', Start);
    Values.push_back(Trim(Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start)));
    if (End == std::string::npos) break;
    Start = End + 1;
  }
  return Values;
}

// Joins the values as quoted literals separated by ", ": {"a","b"} gives 'a', 'b'.
std::string ListText(const std::vector<std::string>& Values) {
  std::string S;
  for (size_t I = 0; I < Values.size(); ++I) S += (I ? ", " : "") + QuotedStr(Values[I]);
  return S;
}

// Rounds to four decimals before printing with four, so 2.5 becomes "2.5000".
std::string Fixed4(double Value) { return Format("%.4f", RoundByDigits(4, Value, 1e-12)); }

}  // namespace

// Wraps text in single quotes, doubling each embedded quote: it's becomes 'it''s'.
std::string QuotedStr(const std::string& Text) {
  std::string S = "'";
  for (char C : Text) {
    S += C;
    if (C == '\'') S += C;
  }
  return S + "'";
}

// Linear search of the six Dims by display name; null means the name is not a known dimension and
// callers drop that filter.
const char* TOstraIndexCalculator::DimField(const std::string& DimName) {
  for (const TDim& D : Dims)
    if (DimName == D.Name) return D.Field;
  return nullptr;
}

// Builds the filter for one rule row in two forms: Text, a readable where clause, and Parts, the
// field/value lists that Select tests. The main dimension takes its values from Options, or from
// the row's name when Options is empty; e.g. dimension 楼层名称 with name 1层 and no options gives
// floorname in ['1层'].
TQtyWhere TOstraIndexCalculator::BuildWhere(const std::string& Name, const std::string& DimName,
                                            const std::string& OtherDim, const std::string& Options) {
  TQtyWhere W;
  std::vector<std::string> Terms;
  if (!DimName.empty())
    if (const char* Field = DimField(DimName)) {
      std::vector<std::string> Values = ValueList(Options);
      if (Values.empty()) Values = ValueList(Name);
      if (!Values.empty()) {
        Terms.push_back(Format(" (%s in [%s]) ", Field, ListText(Values).c_str()));
        W.Parts.push_back({Field, Values});
      }
    }
  // Only usable items become terms, so the joins never meet an empty one.
  size_t Start = 0;
  // OtherDim holds items like "name:v1,v2" separated by ';'. Looping while Start ≤ size visits the
  // text after the last ';' too, and setting Start past the end on the final item ends the loop;
  // items lacking ':', with an unknown name or with no values are skipped.
  while (Start <= OtherDim.size()) {
    size_t End = OtherDim.find(';', Start);
    std::string Item = OtherDim.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    Start = End == std::string::npos ? OtherDim.size() + 1 : End + 1;
    size_t Colon = Item.find(':');
    if (Colon == std::string::npos) continue;
    const char* Field = DimField(Trim(Item.substr(0, Colon)));
    std::vector<std::string> Values = ValueList(Item.substr(Colon + 1));
    if (!Field || Values.empty()) continue;
    Terms.push_back(Format(" (%s in [%s]) ", Field, ListText(Values).c_str()));
    W.Parts.push_back({Field, Values});
  }
  // Terms are joined with " and " and get " where " only if any exist, so a row with no usable
  // dimension has an empty Text and no Parts.
  for (size_t I = 0; I < Terms.size(); ++I) W.Text += (I ? " and " : "") + Terms[I];
  if (!W.Text.empty()) W.Text = " where " + W.Text;
  return W;
}

// IndexModel receives the model whenever Run returns, including after a cancellation where later
// steps stopped early; an exception from Run leaves it unchanged.
void TOstraIndexCalculator::Calculate(const std::string& QtyProjID, const std::string& BaseURL,
                                      const std::string& StepName, const Ref<IVelaModel>& EtlModel, IMainFrame* Sink,
                                      Ref<IVelaModel>& IndexModel) {
  TOstraIndexCalculator C;
  C.FQtyProjID = QtyProjID;
  C.FBaseURL = BaseURL;
  C.FStepName = StepName;
  C.FEtl = EtlModel;
  C.FSink = Sink;
  C.Run();
  IndexModel = C.FIndex;
}

void TOstraIndexCalculator::Progress(int Percent) {
  if (FSink) FSink->UpdateStep(FStepName, Percent);
}

// Index and Etl fetch a table from the template model or the extraction model and throw rather
// than return null, so callers never test the result.
Ref<IVelaTable> TOstraIndexCalculator::Index(const std::string& Name) {
  Ref<IVelaTable> T = FIndexDB->FindTable(Name);
  if (!T) throw EOstraException("指标模板缺少表 " + Name);
  return T;
}

Ref<IVelaTable> TOstraIndexCalculator::Etl(const std::string& Name) {
  Ref<IVelaTable> T = FEtlDB->FindTable(Name);
  if (!T) throw EOstraException(Name + " 不存在");
  return T;
}

// Loads the server's rows into the template table of the same name; What is the user-facing name
// put in the error, together with the last request error.
void TOstraIndexCalculator::ReadServerTable(const std::string& Name, const char* What) {
  if (!TJosnToVelaUtils::ReadTable(FBaseURL, Name, Index(Name).get()))
    throw EOstraException(Format("无法从指标服务器取得%s：%s", What, TOstraSysUtils::GetLastRequestError().c_str()));
}

void TOstraIndexCalculator::Run() {
  if (!FEtl) throw EOstraException("没有结果模型");
  std::string Template = TOstraSysUtils::GetSystemDir() + "indexcalc.Vela";
  if (!FileExists(Template)) throw EOstraException("指标模板不存在：" + Template);
  Ref<IVelaEngine> Engine = VelaEngine();
  FIndex = Engine->CreateModel(false, nullptr);
  Engine->CreateModelXMLReader(false)->Read(Template, FIndex, false);
  FIndexDB = FIndex->GetDatabases(0);
  FEtlDB = FEtl->GetDatabases(0);

  // When already cancelled, the server tables keep the template's content and the steps below run
  // on that.
  if (!Cancelled()) {
    ReadServerTable("tb_qtymodel", "算量指标的模板");
    Progress(2);
    ReadServerTable("tb_qtyelement", "算量指标的指标项");
    Progress(4);
    ReadServerTable("tb_floorqtycode", "楼层指标表的工程量列");
    Progress(6);
  }
  // Project-summary models are those typed 汇总表 or with no type at all; their element rules go to
  // tb_projqtyelement.
  std::vector<std::string> Models1 = ModelsOf("汇总表", true);
  if (!Models1.empty()) CopyElements(Models1, "tb_projqtyelement");
  if (!Cancelled()) {
    Ref<IVelaTable> T = Index("tb_projqtyelement");
    // Every row of the table, including any the template held, gets a fresh id.
    for (int I = 0; I < T->GetRecordCount(); ++I) T->GetRecords(I)->SetAsString("projqtyelementid", NewGuidString());
  }
  Progress(8);
  // The second table takes only models typed 钢筋混凝土模板分析表, without the untyped ones.
  std::vector<std::string> Models2 = ModelsOf("钢筋混凝土模板分析表", false);
  if (!Models2.empty()) {
    CopyElements(Models2, "tb_sctqtyelement");
    Ref<IVelaTable> T = Index("tb_sctqtyelement");
    for (int I = 0; I < T->GetRecordCount(); ++I) T->GetRecords(I)->SetAsString("sctqtyelementid", NewGuidString());
  }
  Progress(10);
  // LoadParams runs even after a cancellation; the three Calc loops then stop at their first
  // check.
  LoadParams();
  CalcProjElements();
  CalcSctElements();
  CalcPivotTables();
}

// Types is a comma list read by ValueList; ids come out in tb_qtymodel order, and a model's type
// is compared exactly, not case-insensitively.
std::vector<std::string> TOstraIndexCalculator::ModelsOf(const std::string& Types, bool WithEmpty) {
  std::vector<std::string> Names = ValueList(Types), Models;
  Ref<IVelaTable> T = Index("tb_qtymodel");
  for (int I = 0; I < T->GetRecordCount(); ++I) {
    Ref<IVelaRecord> R = T->GetRecords(I);
    std::string Type = R->GetAsString("custommodeltype");
    if ((WithEmpty && Type.empty()) || std::find(Names.begin(), Names.end(), Type) != Names.end())
      Models.push_back(R->GetAsString("qtymodelid"));
  }
  return Models;
}

// Copies each tb_qtyelement row of the listed models into Target field by field where the names
// match, so columns only one side has are skipped; qtyprojid is stamped when Target has it. A
// cancellation stops the copy part way.
void TOstraIndexCalculator::CopyElements(const std::vector<std::string>& Models, const std::string& Target) {
  Ref<IVelaTable> Source = Index("tb_qtyelement"), Out = Index(Target);
  for (int I = 0; I < Source->GetRecordCount(); ++I) {
    if (Cancelled()) return;
    Ref<IVelaRecord> S = Source->GetRecords(I);
    if (std::find(Models.begin(), Models.end(), S->GetAsString("qtymodelid")) == Models.end()) continue;
    Ref<IVelaRecord> R = Out->NewRecord();
    for (int F = 0; F < S->GetFieldCount(); ++F) {
      Ref<IVelaField> From = S->GetFields(F);
      if (Ref<IVelaField> To = R->FindField(From->GetFieldName())) To->Assign(From);
    }
    if (R->FindField("qtyprojid")) R->SetAsString("qtyprojid", FQtyProjID);
    Out->Append(R);
  }
}

// Fills FParams from tb_qtyparam, each value kept as the text of its float, and throws on a
// repeated name so no parameter is silently overwritten.
void TOstraIndexCalculator::LoadParams() {
  Ref<IVelaTable> Params = FEtlDB->FindTable("tb_qtyparam");
  if (!Params) throw EOstraException("tb_qtyparam 不存在");
  for (int I = 0; I < Params->GetRecordCount(); ++I) {
    Ref<IVelaRecord> R = Params->GetRecords(I);
    std::string Name = R->GetAsString("paramname");
    if (FParams.Find(Name)) throw EOstraException("tb_qtyparam 中参数重复：" + Name);
    FParams.Add(Name, FloatToStr(R->GetAsFloat("paramvalue")));
  }
  // The building area is the divisor of the project's indices: a model
  // without one (however it was made) yields no indices to upload.
  double BuildingArea = 0;
  TStrKeyStrHashNode* Building = FParams.Find("建筑面积");
  // A missing parameter, text that does not parse and an area that shows as zero all stop the run
  // with the same message.
  if (!Building || !TryStrToFloat(Building->Value, BuildingArea) || AreaShowsAsZero(BuildingArea))
    throw EOstraException("建筑面积为0，无法计算工程量指标，请为楼层填写建筑面积后重新计算");
  // Caches each tb_elementqty row's six dimension texts in Dims order plus its quantity, so Select
  // and the pivot sums never read the table again.
  Ref<IVelaTable> Qty = Etl("tb_elementqty");
  FQtyRows.reserve(size_t(Qty->GetRecordCount()));
  for (int I = 0; I < Qty->GetRecordCount(); ++I) {
    Ref<IVelaRecord> R = Qty->GetRecords(I);
    TQtyRow Row;
    for (int F = 0; F < 6; ++F) Row.Fields[F] = R->GetAsString(Dims[F].Field);
    Row.Quantity = R->GetAsFloat("quantity");
    FQtyRows.push_back(std::move(Row));
  }
}

// Sums Quantity over the cached rows that pass every test: a row passes a test when its field
// equals one of the listed values under SameText. QtyType, when given, adds a test on the
// quantity-type column, and with no tests every row matches. The result tells whether any row
// matched, so a match summing to 0 differs from no match.
bool TOstraIndexCalculator::Select(const TQtyWhere& Where, const char* QtyType, double& Sum) {
  std::vector<std::pair<int, const std::vector<std::string>*>> Tests;
  for (const TDimFilter& P : Where.Parts) Tests.push_back({FieldIndex(P.Field), &P.Values});
  std::vector<std::string> Type;
  if (QtyType) {
    Type.push_back(QtyType);
    Tests.push_back({QtyTypeField, &Type});
  }
  bool Any = false;
  Sum = 0;
  for (const TQtyRow& Row : FQtyRows) {
    bool Match = true;
    for (const auto& [Field, Values] : Tests) {
      bool In = false;
      for (const std::string& V : *Values)
        if (SameText(Row.Fields[Field], V)) {
          In = true;
          break;
        }
      if (!In) {
        Match = false;
        break;
      }
    }
    if (Match) {
      Any = true;
      Sum += Row.Quantity;
    }
  }
  return Any;
}

// Looks up the parameter named in the row's denominator column. False means no such parameter
// (Value 0); a parameter whose text does not parse still returns true with Value 0.
bool TOstraIndexCalculator::Denominator(const Ref<IVelaRecord>& Row, double& Value) {
  Value = 0;
  TStrKeyStrHashNode* N = FParams.Find(Row->GetAsString("denominator"));
  if (!N) return false;
  if (!TryStrToFloat(N->Value, Value)) Value = 0;
  return true;
}

void TOstraIndexCalculator::CalcProjElements() {
  Ref<IVelaTable> T = Index("tb_projqtyelement");
  int N = T->GetRecordCount();
  for (int K = 0; K < N; ++K) {
    if (Cancelled()) return;
    // Spreads 10–50 over the rows: with N = 4 the steps are 20, 30, 40, 50. N = 0 skips the loop,
    // so there is no division by zero.
    Progress(10 + (K * 40 + 40) / N);
    Ref<IVelaRecord> Row = T->GetRecords(K);
    TQtyWhere Where = BuildWhere(Row->GetAsString("qtyelementname"), Row->GetAsString("dimname"),
                                 Row->GetAsString("otherdim"), Row->GetAsString("dimoptionvalue"));
    // A row without any filter is skipped, since Select would otherwise sum every quantity.
    if (Where.Empty()) continue;
    double Sum, Denom;
    bool HasParam = Denominator(Row, Denom);
    if (Select(Where, nullptr, Sum)) {
      // Example: Sum 123.45678 and Denom 1000 give Measure 123.4568 and Unit 0.1235; a denominator
      // that shows as zero gives Unit 0.
      double Measure = RoundByDigits(4, Sum, 1e-12);
      double Unit = !AreaShowsAsZero(Denom) ? RoundByDigits(4, Measure / Denom, 1e-12) : 0;
      Row->SetAsFloat("measurevalue", Measure);
      Row->SetAsFloat("unitqty", Unit);
      Row->SetAsFloat("denominatorvalue", Denom);
    } else if (HasParam) {
      Row->SetAsFloat("denominatorvalue", Denom);
    }
  }
}

void TOstraIndexCalculator::CalcSctElements() {
  Ref<IVelaTable> T = Index("tb_sctqtyelement");
  int N = T->GetRecordCount();
  for (int K = 0; K < N; ++K) {
    if (Cancelled()) return;
    // This loop covers 50–80 the same way.
    Progress(50 + (K * 30 + 30) / N);
    Ref<IVelaRecord> Row = T->GetRecords(K);
    TQtyWhere Where = BuildWhere(Row->GetAsString("qtyelementname"), Row->GetAsString("dimname"),
                                 Row->GetAsString("otherdim"), Row->GetAsString("dimoptionvalue"));
    double ConcreteSum, FormworkSum, Denom;
    // Unlike the project rows, an empty filter is not skipped here, so it sums every concrete or
    // every formwork quantity.
    bool HasConcrete = Select(Where, "混凝土", ConcreteSum), HasFormwork = Select(Where, "模板", FormworkSum);
    double Concrete = HasConcrete ? RoundByDigits(4, ConcreteSum, 1e-12) : 0;
    double Formwork = HasFormwork ? RoundByDigits(4, FormworkSum, 1e-12) : 0;
    bool HasParam = Denominator(Row, Denom);
    if (HasConcrete) Row->SetAsFloat("concretequantity", Concrete);
    if (HasFormwork) Row->SetAsFloat("templatequantity", Formwork);
    if (HasParam) Row->SetAsFloat("denominatorvalue", Denom);
    // Denom is 0 when the parameter is missing, so unit quantities are written only with a usable
    // denominator.
    if (!AreaShowsAsZero(Denom)) {
      if (HasConcrete) Row->SetAsFloat("concreteunitqty", RoundByDigits(4, Concrete / Denom, 1e-12));
      if (HasFormwork) Row->SetAsFloat("templateunitqty", RoundByDigits(4, Formwork / Denom, 1e-12));
    }
    // Formwork per concrete: 75 of formwork over 10 of concrete gives 7.5. With concrete near zero
    // the ratio is 0 when formwork exists, and left unwritten otherwise.
    if (std::fabs(Concrete) > 1e-5)
      Row->SetAsFloat("templateratio", RoundByDigits(4, Formwork / Concrete, 1e-12));
    else if (HasFormwork)
      Row->SetAsFloat("templateratio", 0);
  }
}

// Builds one table per model in tb_floorqtycode, in order of first appearance; cells go to
// tb_pivottablecell with 1-based row and column.
void TOstraIndexCalculator::CalcPivotTables() {
  Ref<IVelaTable> Codes = Index("tb_floorqtycode");
  std::vector<std::string> Models;
  for (int I = 0; I < Codes->GetRecordCount(); ++I) {
    std::string M = Codes->GetRecords(I)->GetAsString("qtymodelid");
    if (std::find(Models.begin(), Models.end(), M) == Models.end()) Models.push_back(M);
  }
  std::vector<Ref<IVelaRecord>> Floors;
  Ref<IVelaTable> FloorTable = Etl("tb_floor");
  for (int I = 0; I < FloorTable->GetRecordCount(); ++I) {
    std::string D = FloorTable->GetRecords(I)->GetAsString("description");
    // Foundation and roof floors get no row; their descriptions are matched with SameText.
    if (!SameText(D, "基础层") && !SameText(D, "屋面层")) Floors.push_back(FloorTable->GetRecords(I));
  }
  // Sums per (floor name, quantity type), made once for all models.
  std::map<std::pair<std::string, std::string>, double> Sums;
  // Keys are upper-cased so a floor's description and a code's qtytypename match regardless of
  // case.
  for (const TQtyRow& Row : FQtyRows)
    Sums[{UpperCase(Row.Fields[FloorNameField]), UpperCase(Row.Fields[QtyTypeField])}] += Row.Quantity;

  Ref<IVelaTable> Tables = Index("tb_pivottable"), Cells = Index("tb_pivottablecell");
  int N = int(Models.size());
  for (int K = 0; K < N; ++K) {
    if (Cancelled()) return;
    std::vector<Ref<IVelaRecord>> ModelCodes;
    for (int I = 0; I < Codes->GetRecordCount(); ++I)
      if (Codes->GetRecords(I)->GetAsString("qtymodelid") == Models[size_t(K)])
        ModelCodes.push_back(Codes->GetRecords(I));
    // Columns follow ord; stable_sort keeps table order among equal ord values.
    std::stable_sort(ModelCodes.begin(), ModelCodes.end(), [](const Ref<IVelaRecord>& A, const Ref<IVelaRecord>& B) {
      return A->GetAsInteger("ord") < B->GetAsInteger("ord");
    });
    int C = int(ModelCodes.size()), F = int(Floors.size());
    std::string TableID = NewGuidString();
    Ref<IVelaRecord> T = Tables->NewRecord();
    T->SetAsString("pivottableid", TableID);
    T->SetAsString("qtyprojid", FQtyProjID);
    T->SetAsString("qtymodelid", Models[size_t(K)]);
    T->SetAsInteger("rowcount", F + 1);
    // For C codes and F floors, row 1 holds the headers; column 1 has the floor, 2..C+1 the
    // quantities, C+2 the area label and C+3..2C+2 the indices. For example, C = 2 and F = 3 give
    // 4 rows and 6 columns.
    T->SetAsInteger("colcount", 2 * C + 2);
    Tables->Append(T);
    auto Cell = [&](int Row, int Col, const std::string& Text) {
      Ref<IVelaRecord> R = Cells->NewRecord();
      R->SetAsString("pivottablecellid", NewGuidString());
      R->SetAsString("qtyprojid", FQtyProjID);
      R->SetAsString("pivottableid", TableID);
      R->SetAsInteger("row", Row);
      R->SetAsInteger("col", Col);
      R->SetAsString("value", Text);
      Cells->Append(R);
    };
    Cell(1, 1, "楼层");
    Cell(1, C + 2, "计算口径");
    for (int I = 0; I < C; ++I) {
      Cell(1, I + 2, ModelCodes[size_t(I)]->GetAsString("qtycaption"));
      Cell(1, I + C + 3, ModelCodes[size_t(I)]->GetAsString("qtyindexcaption"));
    }
    for (int I = 0; I < F; ++I) {
      int Row = I + 2;
      std::string Desc = Floors[size_t(I)]->GetAsString("description");
      double Area = Floors[size_t(I)]->GetAsFloat("floorarea");
      Cell(Row, 1, Desc);
      Cell(Row, C + 2, Desc + "建筑面积");
      for (int J = 0; J < C; ++J) {
        auto It = Sums.find({UpperCase(Desc), UpperCase(ModelCodes[size_t(J)]->GetAsString("qtytypename"))});
        // '-' marks a floor with no quantity of that type.
        std::string Text = It == Sums.end() ? "-" : Fixed4(It->second);
        Cell(Row, J + 2, Text);
        // Index cells divide by the floor's own area; on a floor whose area shows as zero they are
        // not written at all, and '-' carries over when there is no sum.
        if (!AreaShowsAsZero(Area)) Cell(Row, J + C + 3, Text == "-" ? Text : Fixed4(It->second / Area));
      }
    }
    // Covers 75–95, capped at 95.
    Progress(std::min(75 + (K * 20 + 20) / N, 95));
  }
}
