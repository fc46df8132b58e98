/*
 * Copies opened pricing files into the local SQLite database at GetSableDatabaseFile, table by
 * table, reporting progress through IMainFrame. ClearPricingTables empties the ten pricing tables
 * and AppendProjectInfo seeds the single ProjectInfo row. TNodeFileExtractor::ExtractFile adds a
 * file's ProjectFile row and project name, then runs TSableFileExtractor::Extract inside one
 * transaction for each checked unit node that has a model. Extract takes its steps in a fixed
 * order: each step records new GUID keys in hashes that later steps look up to fill their foreign
 * keys. Totals, areas and names build up across units and files in the one ProjectInfo row.
 */
#include "ExtractSable.h"

#include <algorithm>
#include <cmath>

#include "DateUtils.h"
#include "OstraUtils.h"
#include "PathUtils.h"
#include "TextCodec.h"

namespace {

// kTables and kClearSteps pair up by index: after each table is emptied, the matching percent is
// shown. The two arrays must stay the same length.
const char* const kTables[] = {"ProjectFile", "ProjectInfo", "StructNode", "BQItem",   "MeasureItem",
                               "OtherItem",   "Summary",     "Resource",   "NormalItem", "LMMDetail"};
const int kClearSteps[] = {6, 12, 18, 42, 55, 65, 70, 80, 90, 95};

// A nil Sink turns progress reports into no-ops.
void Step(IMainFrame* Sink, const std::string& StepName, int Percent) {
  if (Sink) Sink->UpdateStep(StepName, Percent);
}

bool HasField(const Ref<IVelaTable>& Table, const std::string& FieldName) {
  return Table->GetTableSchema()->GetFieldSchemas()->Find(FieldName) != nullptr;
}

Ref<IVelaRecord> LocateIf(const Ref<IVelaTable>& Table, const std::string& FieldName, const Variant& Value) {
  if (!Table || !HasField(Table, FieldName)) return nullptr;
  return Table->Locate(FieldName, Value);
}

// Where a table's optional fields are: looked up once per table, not per row.
class TFieldSet {
public:
  // A field that IndexOf does not find gets a negative index, which Has reads as absent. The order
  // of Names must match the caller's enum, because the enum values index FIndex.
  TFieldSet(const Ref<IVelaTable>& Table, std::initializer_list<const char*> Names) {
    Ref<IVelaFieldSchemas> S = Table->GetTableSchema()->GetFieldSchemas();
    for (const char* N : Names) FIndex.push_back(S->IndexOf(N));
  }
  bool Has(size_t I) const { return FIndex[I] >= 0; }
  int Index(size_t I) const { return FIndex[I]; }

private:
  std::vector<int> FIndex;
};

// Binds the field's value as text, integer or float, or Null when the
// table has no such field or the value is null.
void BindText(TOstraQuery& Q, int Param, IVelaRecord* R, const TFieldSet& F, size_t I) {
  // Each binder sets its parameter on every row, so a missing or null field cannot leave the
  // previous row's value bound in the reused statement.
  if (!F.Has(I)) return Q.BindNull(Param);
  Ref<IVelaField> Field = R->GetFields(F.Index(I));
  if (Field->GetIsNull()) return Q.BindNull(Param);
  Q.BindText(Param, Field->GetAsString());
}
void BindInt(TOstraQuery& Q, int Param, IVelaRecord* R, const TFieldSet& F, size_t I) {
  if (!F.Has(I)) return Q.BindNull(Param);
  Ref<IVelaField> Field = R->GetFields(F.Index(I));
  if (Field->GetIsNull()) return Q.BindNull(Param);
  Q.BindInt(Param, Field->GetAsInteger());
}
void BindFloat(TOstraQuery& Q, int Param, IVelaRecord* R, const TFieldSet& F, size_t I) {
  if (!F.Has(I)) return Q.BindNull(Param);
  Ref<IVelaField> Field = R->GetFields(F.Index(I));
  if (Field->GetIsNull()) return Q.BindNull(Param);
  Q.BindFloat(Param, Field->GetAsFloat());
}
// Used for foreign keys taken from the hashes: a key that is not found comes back empty and is
// stored as Null.
void BindMapped(TOstraQuery& Q, int Param, const std::string& Value) {
  if (Value.empty()) return Q.BindNull(Param);
  Q.BindText(Param, Value);
}

// Two decimals, ties to even, as the areas have always been stored.
double RoundTo2(double V) { return std::nearbyint(V / 0.01) * 0.01; }

// The first N code page 936 bytes of Code, or false when they end inside a
// double-byte character (such a prefix names no code).
bool BytePrefix(const std::string& Bytes, size_t N, std::string& Prefix) {
  // N is cut to the string's length, so a short code yields the whole code as its prefix.
  if (Bytes.size() < N) N = Bytes.size();
  size_t P = 0;
  while (P < N) P += (uint8_t(Bytes[P]) >= 0x81 && uint8_t(Bytes[P]) != 0xFF) ? 2 : 1;
  if (P != N) return false;
  // The prefix is converted back to UTF-8 to match the keys, which LoadItemMapping stores as the
  // model gives them.
  Prefix = CP936ToUTF8(Bytes.substr(0, N));
  return true;
}

// Wraps a failure of one unit with the unit and the step it happened in.
[[noreturn]] void FailStep(const std::string& Unit, const char* StepText, const std::exception& E) {
  throw EOstraException(Format("提取单位工程[%s]的%s失败：%s", Unit.c_str(), StepText, E.what()));
}

}  // namespace

std::string GetSableDatabaseFile() {
  // The database sits in SableFiles beside the program, next to the item mapping file that
  // LoadItemMapping reads.
  return PathJoin(PathJoin(TOstraSysUtils::GetProgramDir(), "SableFiles"), "SableToOstra.db3");
}

void ClearPricingTables(TOstraConnection& Connection, IMainFrame* Sink, const std::string& StepName) {
  for (size_t I = 0; I < std::size(kTables); ++I) {
    Connection.ExecSQL(Format("delete from %s", kTables[I]));
    Step(Sink, StepName, kClearSteps[I]);
  }
  // vacuum runs after all the deletes and outside any transaction, shrinking the database file.
  Connection.ExecSQL("vacuum");
}

void AppendProjectInfo(TOstraConnection& Connection) {
  // This row, with zero price and areas and a fresh GUID key, is the one that every later
  // ProjectInfo update reads and adds to.
  TOstraTransaction T(Connection);
  TOstraQuery Q(Connection,
                "insert into ProjectInfo (ProjectInfoID, floorarea, ogfloorarea, ugfloorarea, TotalPrice) "
                "values (?, 0, 0, 0, 0)");
  Q.BindText(1, NewGuidString());
  Q.Execute();
  T.Commit();
}

// ---------------------------------------------------------------------------

bool TNodeFileExtractor::ExtractFile(TSableFileManager& Manager, IMainFrame* Sink, const std::string& StepName,
                                     TOstraConnection& Connection, int FromPercent, int ToPercent) {
  Step(Sink, StepName, FromPercent + 1);
  // A file with no nodes returns false before any row is written.
  if (Manager.GetNodeCount() == 0) return false;
  // The whole file goes in one transaction that is committed only after every unit; an exception
  // leaves it uncommitted.
  TOstraTransaction T(Connection);
  Step(Sink, StepName, FromPercent + 2);
  std::string FileID = NewGuidString();
  {
    TOstraQuery Q(Connection,
                  "insert into ProjectFile (FileID, FileName, FileType, TotalPrice, uploadDate) values (?, ?, ?, 0, ?)");
    Q.BindText(1, FileID);
    Q.BindText(2, Manager.GetShortName());
    Q.BindInt(3, Manager.GetMode());
    Q.BindText(4, FormatDateTime("yyyy-mm-dd hh:nn:ss", Now()));
    Q.Execute();
  }
  Step(Sink, StepName, FromPercent + 7);
  // The project name comes from the first type 0 BidNode record that some other record names as
  // its parent.
  if (Ref<IVelaTable> Bid = FindBusinessTable(Manager.GetModel(), "BidNode")) {
    std::string Name;
    for (int I = 0; I < Bid->GetRecordCount() && Name.empty(); ++I) {
      Ref<IVelaRecord> R = Bid->GetRecords(I);
      if (R->GetAsInteger("NodeType") != 0) continue;
      if (!LocateIf(Bid, "pid", Variant(int32_t(R->GetAsInteger("BidNodeID"))))) continue;
      Name = R->FindField("NodeName") ? R->GetAsString("NodeName") : "";
      break;
    }
    // A file without a project name keeps the name an earlier file gave.
    if (!Name.empty()) {
      TOstraQuery Q(Connection,
                    "update ProjectInfo set ProjectName = ? where rowid = (select rowid from ProjectInfo limit 1)");
      Q.BindText(1, Name);
      Q.Execute();
    }
  }
  int Count = Manager.GetNodeCount();
  // StepSize divides the rest of the range among all nodes, whether extracted or not. From 20, To
  // 60 and 4 nodes give 33/4 = 8, so units start at 30, 38, 46 and 54, and Pos never passes To.
  int StepSize = (ToPercent - FromPercent - 7) / Count;
  if (StepSize <= 0) StepSize = 1;
  int Pos = FromPercent + 10;
  bool Result = false;
  for (int I = 0; I < Count; ++I) {
    TStructNode* Node = Manager.GetNode(I);
    // Only checked unit nodes (type 2) whose model is still open are extracted. Extract drops the
    // model afterward, so each node is taken once.
    if (!Node || !Node->Checked || Node->NodeType != 2 || !Node->Model) continue;
    Step(Sink, StepName, Pos);
    TSableFileExtractor::Extract(Connection, *Node, StepName, FileID, Sink, Pos, Pos + StepSize);
    Pos = std::min(Pos + StepSize, ToPercent);
    Step(Sink, StepName, Pos);
    Result = true;
  }
  T.Commit();
  // True only when at least one unit was extracted.
  return Result;
}

// ---------------------------------------------------------------------------

TSableFileExtractor::TSableFileExtractor(TOstraConnection& Connection, TStructNode& Node, const std::string& FileID,
                                         IMainFrame* Sink, const std::string& StepName)
    : FConnection(Connection),
      FModel(Node.Model),
      FFileID(FileID),
      FSink(Sink),
      FStepName(StepName),
      FNodeType(Node.NodeType),
      FNodeName(Node.NodeName),
      FWorkInAmount(Node.WorkInAmount),
      FAmount(Node.Amount),
      FBillBasis(Node.BillBasis) {}

TSableFileExtractor::~TSableFileExtractor() = default;

void TSableFileExtractor::Extract(TOstraConnection& Connection, TStructNode& Node, const std::string& StepName,
                                  const std::string& FileID, IMainFrame* Sink, int FromPercent, int ToPercent) {
  TSableFileExtractor E(Connection, Node, FileID, Sink, StepName);
  // The mapping is loaded fresh for each unit, before any step that maps codes.
  E.LoadItemMapping();
  // Steps sit at K tenths of the range. From 30 to 38 gives S 0, raised to 1, so K 1 to 10 land on
  // 31 to 38, with the last ones held at 38; K 6 is never used.
  int S = (ToPercent - FromPercent) / 10;
  if (S <= 0) S = 1;
  auto P = [&](int K) { return std::min(ToPercent, FromPercent + K * S); };
  struct TStepDef {
    int K;
    const char* Text;
    void (TSableFileExtractor::*Run)();
  };
  // The order matters. AppendStructNode sets the StructNodeID that all later steps write. The bill
  // item, measure item and resource hashes must be filled before AppendNormItems, whose norm
  // hashes AppendLMMDetails needs.
  static const TStepDef Steps[] = {
      {1, "工程信息", &TSableFileExtractor::UpdateProjectInfo},  {2, "工程结构", &TSableFileExtractor::AppendStructNode},
      {3, "分部分项", &TSableFileExtractor::AppendBQItems},      {4, "措施项目", &TSableFileExtractor::AppendMeasureItems},
      {5, "其他项目", &TSableFileExtractor::AppendOtherItems},   {7, "费用汇总", &TSableFileExtractor::AppendSummary},
      {8, "人材机", &TSableFileExtractor::AppendResources},      {9, "定额", &TSableFileExtractor::AppendNormItems},
      {10, "人材机明细", &TSableFileExtractor::AppendLMMDetails},
  };
  for (const TStepDef& D : Steps) {
    Step(Sink, StepName, P(D.K));
    try {
      (E.*D.Run)();
    } catch (const std::exception& X) {
      // A failing step is rethrown with the unit name and the step's label, which ends the whole
      // extraction.
      FailStep(Node.NodeName, D.Text, X);
    }
  }
  Step(Sink, StepName, ToPercent);
  // The unit model is released only after every step has succeeded; a failed unit keeps its model.
  Node.Model = nullptr;
}

void TSableFileExtractor::LoadItemMapping() {
  std::string File = PathJoin(PathJoin(TOstraSysUtils::GetProgramDir(), "SableFiles"), "BQItemMapping.Vela");
  // Without the mapping file or its BQItemMap table, the map stays empty and MapItemCode returns
  // every code unchanged.
  if (!FileExists(File)) return;
  Ref<IVelaModel> Map = OpenSableModel(File);
  Ref<IVelaTable> T = FindBusinessTable(Map, "BQItemMap");
  if (!T) return;
  for (int I = 0; I < T->GetRecordCount(); ++I) {
    Ref<IVelaRecord> R = T->GetRecords(I);
    std::string Key = Trim(R->GetAsString("AreaBQItemCode"));
    // Keys are trimmed area codes; when a key repeats, the first row wins.
    if (!FItemMap.Find(Key)) FItemMap.Add(Key, Trim(R->GetAsString("GBBQItemCode")));
  }
}

std::string TSableFileExtractor::MapItemCode(const std::string& Code) const {
  std::string Bytes;
  try {
    Bytes = UTF8ToCP936(Code);
  } catch (const ECodecError&) {
    return Code;  // a code outside code page 936 is in no mapping
  }
  // The first key is 6 bytes long when the code is empty or starts with an ASCII byte, and 8 bytes
  // otherwise; the 9-byte key is the second try. For example, 010101001001 tries 010101, then
  // 010101001, and otherwise stays as it is.
  bool SingleByte = Bytes.empty() || uint8_t(Bytes[0]) < 0x80;
  std::string Key;
  if (BytePrefix(Bytes, SingleByte ? 6 : 8, Key))
    if (const TStrKeyStrHashNode* N = FItemMap.Find(Key)) return N->Value;
  if (BytePrefix(Bytes, 9, Key))
    if (const TStrKeyStrHashNode* N = FItemMap.Find(Key)) return N->Value;
  return Code;
}

void TSableFileExtractor::UpdateProjectInfo() {
  // Only nodes that count toward the amount touch ProjectInfo; other nodes leave totals, areas and
  // names unchanged.
  if (!FWorkInAmount) return;
  TOstraQuery Info(FConnection,
                   "select rowid, TotalPrice, floorarea, ogfloorarea, ugfloorarea, ProjectName, province, city "
                   "from ProjectInfo limit 1");
  Info.Open();
  if (!Info.Next()) return;
  int64_t RowID = Info.AsIntOf(0);
  double TotalPrice = Info.AsFloatOf(1), FloorArea = Info.AsFloatOf(2), OgFloorArea = Info.AsFloatOf(3),
         UgFloorArea = Info.AsFloatOf(4);
  // The row's current values are the starting point: totals add up, and earlier names, province
  // and city are kept unless they are empty.
  std::string ProjectName = Info.AsTextOf(5), Province = Info.AsTextOf(6), City = Info.AsTextOf(7);
  Info.Reset();

  double UnitTotal = 0;
  // The unit total is the Amount of the Summary row with GrossRateTypeID 1 when one exists, and
  // otherwise the sum of every row's Amount.
  if (Ref<IVelaTable> Summary = FindBusinessTable(FModel, "Summary")) {
    if (Ref<IVelaRecord> R = LocateIf(Summary, "GrossRateTypeID", Variant(int32_t(1))))
      UnitTotal = R->GetAsFloat("Amount");
    else if (HasField(Summary, "Amount"))
      for (int I = 0; I < Summary->GetRecordCount(); ++I) UnitTotal += Summary->GetRecords(I)->GetAsFloat("Amount");
  }
  TotalPrice += UnitTotal;

  auto Apply = [&] {
    TOstraQuery Q(FConnection,
                  "update ProjectInfo set TotalPrice = ?, floorarea = ?, ogfloorarea = ?, ugfloorarea = ?, "
                  "ProjectName = ?, province = ?, city = ? where rowid = ?");
    Q.BindFloat(1, TotalPrice);
    Q.BindFloat(2, FloorArea);
    Q.BindFloat(3, OgFloorArea);
    Q.BindFloat(4, UgFloorArea);
    Q.BindText(5, ProjectName);
    Q.BindText(6, Province);
    Q.BindText(7, City);
    Q.BindInt(8, RowID);
    Q.Execute();
  };

  Ref<IVelaTable> Attr = FindBusinessTable(FModel, "ProjectAttr");
  // When ProjectAttr exists, it is searched by ids 1005 and 1006; otherwise ProjectInfo is
  // searched by description.
  bool IsAttr = bool(Attr);
  if (!Attr) Attr = FindBusinessTable(FModel, "ProjectInfo");
  if (!Attr) return;

  Ref<IVelaRecord> Building = IsAttr ? LocateIf(Attr, "ProjectAttrID", Variant(int32_t(1005)))
                                     : LocateIf(Attr, "description", Variant("建筑面积"));
  if (!Building) return Apply();
  double BuildingArea = 0;
  std::string Content = Building->GetAsString("Content");
  // Content that is empty, "0", or does not parse leaves FloorArea as it was. A valid value
  // replaces FloorArea rather than adding to it.
  if (!Content.empty() && Content != "0") {
    double V;
    if (TryStrToFloat(Content, V)) {
      FloorArea = RoundTo2(V);
      BuildingArea = FloorArea;
    }
  }
  Ref<IVelaRecord> Basement = IsAttr ? LocateIf(Attr, "ProjectAttrID", Variant(int32_t(1006)))
                                     : LocateIf(Attr, "description", Variant("地下室面积"));
  if (Basement) {
    std::string C = Basement->GetAsString("Content");
    double B = 0;
    if (!C.empty() && C != "0") {
      double V;
      // Unlike the building area, a basement area that does not parse stops the unit with an
      // error.
      if (!TryStrToFloat(C, V)) throw EOstraException(Format("地下室面积[%s]不是有效的数值", C.c_str()));
      B = RoundTo2(V);
    }
    if (B > 0) UgFloorArea = B;
    // A building area of 1200.456 and a basement of 300 give FloorArea 1200.46, UgFloorArea 300
    // and OgFloorArea 900.46.
    if (BuildingArea > 0) OgFloorArea = BuildingArea - B;
  } else if (OgFloorArea == 0) {
    OgFloorArea = BuildingArea;
  }
  // The unit's ProjectInfo record 1002 supplies the name only when no earlier file or unit has set
  // one.
  if (ProjectName.empty()) {
    Ref<IVelaRecord> R = LocateIf(FindBusinessTable(FModel, "ProjectInfo"), "ProjectInfoID", Variant(int32_t(1002)));
    if (R && R->FindField("Content") && !R->GetAsString("Content").empty()) ProjectName = R->GetAsString("Content");
  }
  Ref<IVelaTable> Option = FindBusinessTable(FModel, "Option");
  if (!Option || Option->GetRecordCount() == 0) return Apply();
  Ref<IVelaRecord> O = Option->GetRecords(0);
  // Province and city come from the first Option record, again only to fill blanks, so the first
  // unit that has them decides.
  if (Province.empty() && O->FindField("Region") && !O->GetAsString("Region").empty())
    Province = O->GetAsString("Region");
  if (City.empty() && O->FindField("CityName") && !O->GetAsString("CityName").empty())
    City = O->GetAsString("CityName");
  Apply();
}

void TSableFileExtractor::AppendStructNode() {
  // Each unit gets a fresh StructNodeID, which every later step of this extractor writes into its
  // rows.
  FStructNodeID = NewGuidString();
  TOstraQuery Q(FConnection,
                "insert into StructNode (StructNodeID, FileID, EstiStyle, description, NodeType, Amount, WorkInAmount, "
                "ord) values (?, ?, ?, ?, ?, ?, ?, 0)");
  Q.BindText(1, FStructNodeID);
  Q.BindText(2, FFileID);
  Q.BindText(3, FBillBasis);
  Q.BindText(4, FNodeName);
  Q.BindInt(5, FNodeType);
  Q.BindFloat(6, FAmount);
  Q.BindInt(7, FWorkInAmount ? 1 : 0);
  Q.Execute();
}

void TSableFileExtractor::AppendBQItems() {
  // FBQItemMap maps the model's record ids to the new BQItem keys that AppendNormItems links
  // through.
  FBQItemMap.Clear();
  Ref<IVelaTable> T = FindBusinessTable(FModel, "FBFX:BQItem");
  if (!T) return;
  enum { fSection, fAddi, fCode, fDesc, fUnit, fQty, fType, fAmount };
  TFieldSet F(T, {"sectionid", "addicode", "code", "description", "unit", "quantity", "bqitemtype", "Amount"});
  TOstraQuery Q(FConnection,
                "insert into BQItem (BQItemID, StructNodeID, FileID, sectionid, addicode, code, description, unit, "
                "quantity, bqitemtype, Amount, ord) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  int N = T->GetRecordCount();
  for (int I = 0; I < N; ++I) {
    Ref<IVelaRecord> R = T->GetRecords(I);
    std::string ID = NewGuidString();
    Q.BindText(1, ID);
    Q.BindText(2, FStructNodeID);
    Q.BindText(3, FFileID);
    BindInt(Q, 4, R.get(), F, fSection);
    BindText(Q, 5, R.get(), F, fAddi);
    if (F.Has(fCode) && !R->GetIsNullOf(F.Index(fCode))) {
      std::string Code = R->GetFields(F.Index(fCode))->GetAsString();
      // Only items of type 2 have their code mapped; all others keep the model's code.
      if (F.Has(fType) && R->GetFields(F.Index(fType))->GetAsInteger() == 2) Code = MapItemCode(Code);
      Q.BindText(6, Code);
    } else {
      Q.BindNull(6);
    }
    BindText(Q, 7, R.get(), F, fDesc);
    BindText(Q, 8, R.get(), F, fUnit);
    BindFloat(Q, 9, R.get(), F, fQty);
    BindInt(Q, 10, R.get(), F, fType);
    BindFloat(Q, 11, R.get(), F, fAmount);
    // ord is the row's one-based position in the model table.
    Q.BindInt(12, I + 1);
    Q.Execute();
    FBQItemMap.Add(R->GetID(), ID);
  }
}

void TSableFileExtractor::AppendMeasureItems() {
  Ref<IVelaTable> T = FindBusinessTable(FModel, "CSXM:MeasureItem");
  if (!T) return;
  enum { fPid, fSection, fAddi, fCode, fDesc, fUnit, fQty, fAmount };
  TFieldSet F(T, {"pid", "sectionid", "addicode", "code", "description", "unit", "quantity", "Amount"});
  int N = T->GetRecordCount();
  // Every id first, so that a parent listed after its child still resolves.
  std::vector<std::string> IDs(static_cast<size_t>(N));
  for (int I = 0; I < N; ++I) {
    IDs[size_t(I)] = NewGuidString();
    // The key is the record id as text, so it matches the pid field, which is also read as text.
    FMeasureMap.Add(std::to_string(T->GetRecords(I)->GetID()), IDs[size_t(I)]);
  }
  TOstraQuery Q(FConnection,
                "insert into MeasureItem (MeasureItemID, StructNodeID, FileID, pid, sectionid, addicode, code, "
                "description, unit, quantity, Amount) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (int I = 0; I < N; ++I) {
    Ref<IVelaRecord> R = T->GetRecords(I);
    Q.BindText(1, IDs[size_t(I)]);
    Q.BindText(2, FStructNodeID);
    Q.BindText(3, FFileID);
    // A root, or a parent outside this unit, is '' and never Null: the
    // calculator's "not in (select pid ...)" would select nothing with a Null.
    std::string Pid = F.Has(fPid) ? R->GetFields(F.Index(fPid))->GetAsString() : "";
    Q.BindText(4, Pid.empty() ? "" : FMeasureMap.ValueOf(Pid));
    BindInt(Q, 5, R.get(), F, fSection);
    BindText(Q, 6, R.get(), F, fAddi);
    BindText(Q, 7, R.get(), F, fCode);
    BindText(Q, 8, R.get(), F, fDesc);
    BindText(Q, 9, R.get(), F, fUnit);
    BindFloat(Q, 10, R.get(), F, fQty);
    BindFloat(Q, 11, R.get(), F, fAmount);
    Q.Execute();
  }
}

void TSableFileExtractor::AppendOtherItems() {
  Ref<IVelaTable> T = FindBusinessTable(FModel, "OtherItem");
  if (!T) return;
  enum { fSkip, fDesc, fAmount, fRemark };
  TFieldSet F(T, {"NotSumToAmount", "description", "Amount", "remark"});
  TOstraQuery Q(FConnection,
                "insert into OtherItem (OtherItemID, StructNodeID, FileID, description, Amount, remark, ord) "
                "values (?, ?, ?, ?, ?, ?, ?)");
  int N = T->GetRecordCount();
  for (int I = 0; I < N; ++I) {
    Ref<IVelaRecord> R = T->GetRecords(I);
    // Rows flagged NotSumToAmount, whether by MarkOtherItems or in the file itself, are left out.
    // ord still follows the table position, so kept rows 1 and 3 get ord 1 and 3.
    if (F.Has(fSkip) && R->GetFields(F.Index(fSkip))->GetAsBoolean()) continue;
    Q.BindText(1, NewGuidString());
    Q.BindText(2, FStructNodeID);
    Q.BindText(3, FFileID);
    BindText(Q, 4, R.get(), F, fDesc);
    BindFloat(Q, 5, R.get(), F, fAmount);
    BindText(Q, 6, R.get(), F, fRemark);
    Q.BindInt(7, I + 1);
    Q.Execute();
  }
}

void TSableFileExtractor::AppendSummary() {
  Ref<IVelaTable> T = FindBusinessTable(FModel, "Summary");
  if (!T) return;
  struct {
    int Type, GrossRateTypeID;
    const char* Description;
  } Kinds[] = {{1, 1, "含税工程造价"}, {2, 800, "规费"}, {3, 900, "税金"}};
  TOstraQuery Q(FConnection, "insert into Summary (SummaryID, StructNodeID, SummaryType, Amount) values (?, ?, ?, ?)");
  for (const auto& K : Kinds) {
    Ref<IVelaRecord> R = LocateIf(T, "GrossRateTypeID", Variant(int32_t(K.GrossRateTypeID)));
    if (!R) R = LocateIf(T, "description", Variant(K.Description));
    if (!R) continue;
    Q.BindText(1, NewGuidString());
    Q.BindText(2, FStructNodeID);
    Q.BindInt(3, K.Type);
    Q.BindFloat(4, R->GetAsFloat("Amount"));
    Q.Execute();
  }
}

void TSableFileExtractor::AppendResources() {
  Ref<IVelaTable> T = FindBusinessTable(FModel, "Resource");
  if (!T) return;
  enum { fDBID, fDBItemID, fCode, fDesc, fUnit, fQty, fRemark };
  TFieldSet F(T, {"DBID", "DBItemID", "code", "description", "unit", "quantity", "remark"});
  TOstraQuery Q(FConnection,
                "insert into Resource (ResID, DBID, DBItemID, code, description, unit, quantity, remark, "
                "StructNodeID) values (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  int N = T->GetRecordCount();
  for (int I = 0; I < N; ++I) {
    Ref<IVelaRecord> R = T->GetRecords(I);
    std::string ID = NewGuidString();
    Q.BindText(1, ID);
    BindInt(Q, 2, R.get(), F, fDBID);
    BindInt(Q, 3, R.get(), F, fDBItemID);
    BindText(Q, 4, R.get(), F, fCode);
    BindText(Q, 5, R.get(), F, fDesc);
    BindText(Q, 6, R.get(), F, fUnit);
    BindText(Q, 7, R.get(), F, fQty);
    BindText(Q, 8, R.get(), F, fRemark);
    Q.BindText(9, FStructNodeID);
    Q.Execute();
    // FResMap lets norm items and LMM details point at the new ResID.
    FResMap.Add(R->GetID(), ID);
  }
}

void TSableFileExtractor::AppendNormItems() {
  TOstraQuery Q(FConnection,
                "insert into NormalItem (NormalItemID, StructNodeID, ItemType, ResID, DBID, DBItemID, code, ItemID) "
                "values (?, ?, ?, ?, ?, ?, ?, ?)");
  // Type 1 reads the FBFX table and links to bill items through FBQItemMap by integer id. Type 2
  // reads the CSXM table and links to measure items through FMeasureMap by text id.
  for (int ItemType : {1, 2}) {
    Ref<IVelaTable> T = FindBusinessTable(FModel, ItemType == 1 ? "FBFX:NormItem" : "CSXM:NormItem");
    if (!T) continue;
    enum { fRes, fDBID, fDBItemID, fCode, fItem };
    TFieldSet F(T, {"ResID", "DBID", "DBItemID", "code", ItemType == 1 ? "BQItemID" : "MeasureItemID"});
    int N = T->GetRecordCount();
    for (int I = 0; I < N; ++I) {
      Ref<IVelaRecord> R = T->GetRecords(I);
      std::string ID = NewGuidString();
      Q.BindText(1, ID);
      Q.BindText(2, FStructNodeID);
      Q.BindInt(3, ItemType);
      // A resource or item id missing from its hash is bound as Null through BindMapped.
      BindMapped(Q, 4, F.Has(fRes) ? FResMap.ValueOf(R->GetFields(F.Index(fRes))->GetAsInteger()) : "");
      BindInt(Q, 5, R.get(), F, fDBID);
      BindInt(Q, 6, R.get(), F, fDBItemID);
      BindText(Q, 7, R.get(), F, fCode);
      std::string Item;
      if (F.Has(fItem)) {
        Ref<IVelaField> Field = R->GetFields(F.Index(fItem));
        Item = ItemType == 1 ? FBQItemMap.ValueOf(Field->GetAsInteger()) : FMeasureMap.ValueOf(Field->GetAsString());
      }
      BindMapped(Q, 8, Item);
      Q.Execute();
      (ItemType == 1 ? FBQNormMap : FMeasureNormMap).Add(R->GetID(), ID);
    }
  }
}

void TSableFileExtractor::AppendLMMDetails() {
  TOstraQuery Q(FConnection,
                "insert into LMMDetail (LMMDetailID, StructNodeID, ResID, NormalItemID, quantity) values (?, ?, ?, ?, ?)");
  for (int Kind : {1, 2}) {
    Ref<IVelaTable> T = FindBusinessTable(FModel, Kind == 1 ? "FBFX:LMMDetail" : "CSXM:LMMDetail");
    if (!T) continue;
    enum { fRes, fNorm, fQty };
    TFieldSet F(T, {"ResID", "NormItemID", "quantity"});
    // Each detail's NormItemID is looked up in the norm hash of its own kind, because the FBFX and
    // CSXM detail tables refer to different norm tables.
    TIntKeyStrHash& NormMap = Kind == 1 ? FBQNormMap : FMeasureNormMap;
    int N = T->GetRecordCount();
    for (int I = 0; I < N; ++I) {
      Ref<IVelaRecord> R = T->GetRecords(I);
      Q.BindText(1, NewGuidString());
      Q.BindText(2, FStructNodeID);
      BindMapped(Q, 3, F.Has(fRes) ? FResMap.ValueOf(R->GetFields(F.Index(fRes))->GetAsInteger()) : "");
      BindMapped(Q, 4, F.Has(fNorm) ? NormMap.ValueOf(R->GetFields(F.Index(fNorm))->GetAsInteger()) : "");
      BindFloat(Q, 5, R.get(), F, fQty);
      Q.Execute();
    }
  }
}
