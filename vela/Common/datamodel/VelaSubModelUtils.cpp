/*
 * Reads and writes a sub-model description as XML: its parameters, pre- and post-SQL lists, table
 * infos with their field infos and rule definitions, and extension properties. Every field setting
 * goes through one table of named get/set pairs, so reading, writing, comparing and listing
 * settings all follow the same order. LoadFromNode clears everything, works out the version from
 * the root's Version attribute and passes it down so that older element names and layouts are
 * still read. SaveToNode always writes SCurrentVersion in the newest layout. On save, field infos
 * with the same settings are merged into one element with a ';'-joined FieldName, and on load they
 * are split back into one info per name.
 */
#include "VelaSubModelUtils.h"

#include <algorithm>
#include <functional>

#include "LumenXMLUtils.h"
#include "VelaUtils.h"

namespace {

// Written into every saved root and assigned to Version and FieldInfoVersion after each load, so a
// loaded description is held as if it were current.
const char* const SCurrentVersion = "2.0.9";

// Turns a version literal into the integer that the readers compare with VersionOf results using
// <.
int32_t V(const char* S) { return VersionStrToInt(S); }

std::string BoolText(bool B) { return B ? "True" : "False"; }

// A null node gives null, so chains of Child, ChildText and Elements on missing elements fall
// through to defaults and empty lists instead of faulting.
Ref<IXMLNode> Child(const Ref<IXMLNode>& Node, const std::string& Name) {
  return Node ? Node->GetChildNodes()->FindNode(Name) : nullptr;
}

// Keeps only element children, so text and other node kinds never become entries. A null node
// gives an empty list.
std::vector<Ref<IXMLNode>> Elements(const Ref<IXMLNode>& Node) {
  std::vector<Ref<IXMLNode>> Out;
  if (!Node) return Out;
  Ref<IXMLNodeList> L = Node->GetChildNodes();
  for (int32_t I = 0; I < L->GetCount(); ++I)
    if (Ref<IXMLNode> N = L->GetNode(I); N->GetNodeType() == ntElement) Out.push_back(N);
  return Out;
}

bool HasChild(const Ref<IXMLNode>& Node, const std::string& Name) { return bool(Child(Node, Name)); }

std::string ChildText(const Ref<IXMLNode>& Node, const std::string& Name, const std::string& Default = "") {
  Ref<IXMLNode> C = Child(Node, Name);
  return C ? C->GetAsString() : Default;
}

// An absent child gives Default. A present child is trimmed and then parsed, so an empty element
// is parsed rather than defaulted.
bool ChildBool(const Ref<IXMLNode>& Node, const std::string& Name, bool Default) {
  Ref<IXMLNode> C = Child(Node, Name);
  return C ? TextToBool(Trim(C->GetAsString())) : Default;
}

// An absent child and unparsable text both give Default. For example, "abc" in PrimaryKeyMinVal
// loads as 1.
int ChildInt(const Ref<IXMLNode>& Node, const std::string& Name, int Default) {
  Ref<IXMLNode> C = Child(Node, Name);
  return C ? StrToIntDef(Trim(C->GetAsString()), Default) : Default;
}

std::string Attr(const Ref<IXMLNode>& Node, const std::string& Name, const std::string& Default = "") {
  return ReadXMLAttrStr(Node, Name, Default);
}

void SetAttr(const Ref<IXMLNode>& Node, const std::string& Name, const std::string& Value) {
  Node->GetAttributes()->GetItemsByName(Name)->SetAsString(Value);
}

void PutText(const Ref<IXMLNode>& Node, const std::string& Name, const std::string& Value) {
  Node->AddChild(Name)->SetAsString(Value);
}

// Writes the child only when the value differs from the default the reader falls back to, so an
// omitted element loads back as the same value.
void PutIfNot(const Ref<IXMLNode>& Node, const std::string& Name, const std::string& Value,
              const std::string& Default) {
  if (Value != Default) PutText(Node, Name, Value);
}

// Versions compared as numbers; absent counts as 0.
int32_t VersionOf(const std::string& S) {
  if (Trim(S).empty()) return 0;
  try {
    return VersionStrToInt(Trim(S));
  } catch (const Exception&) {
    return 0;
  }
}

// --- the settings of a field info, by name

struct TSetting {
  const char* Name;
  std::function<std::string(const TVelaSubModelFieldInfo&)> Get;
  std::function<void(TVelaSubModelFieldInfo&, const std::string&)> Set;
  const char* Default;  // the writer's default
};

// #F turns the member name into the setting name, so the name, the XML element suffix "a:<name>"
// and the member always match.
#define STR_SETTING(F, D)                                                             \
  TSetting {                                                                          \
    #F, [](const TVelaSubModelFieldInfo& I) { return I.F; },                          \
        [](TVelaSubModelFieldInfo& I, const std::string& T) { I.F = T; }, D           \
  }
// Writes "True" or "False" and reads text through Trim and TextToBool.
#define BOOL_SETTING(F, D)                                                                  \
  TSetting {                                                                                \
    #F, [](const TVelaSubModelFieldInfo& I) { return BoolText(I.F); },                      \
        [](TVelaSubModelFieldInfo& I, const std::string& T) { I.F = TextToBool(Trim(T)); }, D \
  }

// The order of this table is the order in which settings are written, the order of UsePropNames
// text and the order of VelaSubModelFieldSettingNames. It is built once, on the first call.
const std::vector<TSetting>& Settings() {
  static const std::vector<TSetting> S = {
      STR_SETTING(AliasName, ""),
      STR_SETTING(DisplayName, ""),
      STR_SETTING(Expression, ""),
      {"ExtPropDefs", [](const TVelaSubModelFieldInfo& I) { return I.ExtPropDefs->GetAsString(); },
       [](TVelaSubModelFieldInfo& I, const std::string& T) { I.ExtPropDefs->SetAsString(T); }, ""},
      {"DataType", [](const TVelaSubModelFieldInfo& I) { return VelaDataTypeToStr(I.DataType); },
       [](TVelaSubModelFieldInfo& I, const std::string& T) { I.DataType = StrToVelaDataType(Trim(T)); }, "dtString"},
      {"Precision", [](const TVelaSubModelFieldInfo& I) { return std::to_string(I.Precision); },
       [](TVelaSubModelFieldInfo& I, const std::string& T) {
         // Unparsable text becomes 0, and the value is clamped before it is narrowed to uint8_t so
         // it cannot wrap. For example, "300" becomes 255 and "-4" becomes 0.
         I.Precision = uint8_t(std::clamp(StrToIntDef(Trim(T), 0), 0, 255));
       },
       "0"},
      BOOL_SETTING(IsIndexField, "False"),
      {"FieldKind", [](const TVelaSubModelFieldInfo& I) { return VelaFieldKindToStr(I.FieldKind); },
       [](TVelaSubModelFieldInfo& I, const std::string& T) { I.FieldKind = TVelaFieldKind(StrToVelaFieldKind(Trim(T))); },
       "fkNormalData"},
      {"StrLength", [](const TVelaSubModelFieldInfo& I) { return std::to_string(I.GetStrLength()); },
       [](TVelaSubModelFieldInfo& I, const std::string& T) { I.SetStrLength(StrToIntDef(Trim(T), 0)); }, "0"},
      BOOL_SETTING(TrimSpace, "True"),
      BOOL_SETTING(CaseSensitive, "False"),
      BOOL_SETTING(IgnoreZero, "False"),
      BOOL_SETTING(IsUnique, "False"),
      STR_SETTING(IsUniqueErrMsg, ""),
      BOOL_SETTING(Required, "False"),
      STR_SETTING(RequiredErrMsg, ""),
      STR_SETTING(Constraint, ""),
      STR_SETTING(ConstraintErrMsg, ""),
      {"LookupKind", [](const TVelaSubModelFieldInfo& I) { return VelaLookupKindToStr(I.LookupKind); },
       [](TVelaSubModelFieldInfo& I, const std::string& T) {
         I.LookupKind = TVelaLookupKind(StrToVelaLookupKind(Trim(T)));
       },
       "lkNone"},
      STR_SETTING(LookupList, ""),
      STR_SETTING(LookupSQL, ""),
      STR_SETTING(LookupTableName, ""),
      STR_SETTING(LookupDescription, ""),
      STR_SETTING(LookupResult, ""),
      STR_SETTING(LookupCondition, ""),
      STR_SETTING(LookupNullStr, ""),
      STR_SETTING(DefaultExpr, ""),
      STR_SETTING(ReadonlyExpr, ""),
      BOOL_SETTING(Aggregate, "False"),
      {"Relationship",
       [](const TVelaSubModelFieldInfo& I) { return VelaMasterDetailRelationshipToStr(I.Relationship); },
       [](TVelaSubModelFieldInfo& I, const std::string& T) {
         I.Relationship = TVelaMasterDetailRelationship(StrToVelaMasterDetailRelationship(Trim(T)));
       },
       "mdrOneToMany"},
      STR_SETTING(MasterTableName, ""),
      STR_SETTING(EnumNames, ""),
  };
  return S;
}

#undef STR_SETTING
#undef BOOL_SETTING

// Linear, case-insensitive lookup. It returns null for an unknown name, which GetSetting turns
// into an empty string and SetSetting ignores.
const TSetting* FindSetting(const std::string& Name) {
  for (const auto& S : Settings())
    if (SameText(S.Name, Name)) return &S;
  return nullptr;
}

// These three settings are written for new fields only when the data type is dtString or dtText.
bool IsStringLengthSetting(const std::string& Name) {
  return Name == "StrLength" || Name == "TrimSpace" || Name == "CaseSensitive";
}

// Clears first, so an absent container leaves the list empty. Each element child becomes one
// appended def.
void ReadRuleDefs(const Ref<IXMLNode>& Node, const std::string& Name, TVelaSubModelRuleDefs& Defs) {
  Defs.Clear();
  for (const auto& E : Elements(Child(Node, Name))) Defs.Add()->LoadFromXML(E);
}

// An empty list writes no container, which ReadRuleDefs reads back as empty.
void WriteRuleDefs(const Ref<IXMLNode>& Node, const std::string& Name, TVelaSubModelRuleDefs& Defs) {
  if (Defs.GetCount() == 0) return;
  Ref<IXMLNode> C = Node->AddChild(Name);
  for (int I = 0; I < Defs.GetCount(); ++I) Defs.GetItems(I)->SaveToXML(C->AddChild("o:RuleDef"));
}

// Accepts SQL either in an "a:SelectSQLText" child or as the element's own text. WriteSQLInfos
// writes only the second form. This appends, and LoadFromNode clears the list beforehand.
void ReadSQLInfos(const Ref<IXMLNode>& Node, TVelaSubModelSQLInfos& Infos) {
  for (const auto& E : Elements(Node)) {
    TVelaSubModelSQLInfo* I = Infos.Add();
    Ref<IXMLNode> Select = Child(E, "a:SelectSQLText");
    I->SQL = Select ? Select->GetAsString() : E->GetAsString();
    I->Description = Attr(E, "Description");
  }
}

// The Description attribute is written only when it is non-empty. The reader defaults it to "", so
// it round-trips.
void WriteSQLInfos(const Ref<IXMLNode>& Root, const std::string& Name, TVelaSubModelSQLInfos& Infos) {
  if (Infos.GetCount() == 0) return;
  Ref<IXMLNode> C = Root->AddChild(Name);
  for (int I = 0; I < Infos.GetCount(); ++I) {
    Ref<IXMLNode> E = C->AddChild("o:SQLInfo");
    if (!Infos.GetItems(I)->Description.empty()) SetAttr(E, "Description", Infos.GetItems(I)->Description);
    E->SetAsString(Infos.GetItems(I)->SQL);
  }
}

// Appends one def per element, taking Code and Value from attributes. LoadFromNode clears the list
// first.
void ReadExtPropDefs(const Ref<IXMLNode>& Node, IVelaExtPropDefs* Defs) {
  for (const auto& E : Elements(Node)) {
    Ref<IVelaExtPropDef> D = Defs->Add();
    D->SetCode(Attr(E, "Code"));
    D->SetValue(Attr(E, "Value"));
  }
}

// One field info from an element, by the rules of the version it was written in.
void ReadFieldInfo(TVelaSubModelFieldInfo& F, const Ref<IXMLNode>& E, int32_t Version) {
  // There are three layouts. Before 2.0.2, new status comes from FieldInfoType and DetachCalc is
  // the negation of "a:IsCalcField". Before 2.0.6, both come from child elements. Later, only the
  // IsNewField attribute is used.
  bool DetachCalc = false;
  if (Version < V("2.0.2")) {
    F.IsNewField = SameText(Trim(Attr(E, "FieldInfoType")), "NewField");
    DetachCalc = !ChildBool(E, "a:IsCalcField", false);
  } else if (Version < V("2.0.6")) {
    F.IsNewField = ChildBool(E, "a:IsNewField", false);
    DetachCalc = ChildBool(E, "a:DetachCalcRelation", false);
  } else {
    F.IsNewField = TextToBool(Trim(Attr(E, "IsNewField", "False")));
  }
  // A child element before 2.0.4 and an attribute afterwards. LoadFromXML replaces this name when
  // the element carries a ';'-list.
  F.SetFieldName(Version < V("2.0.4") ? ChildText(E, "a:FieldName") : Attr(E, "FieldName"));
  // Before 2.0.5 every setting is read, with missing ones taking the writer's default. FieldKind
  // is then forced: DetachCalc gives fkNormalData, otherwise a new field gives fkCalc. For
  // example, an old field with IsCalcField False gets fkNormalData and "FieldKind" recorded in
  // UsePropNames.
  if (Version < V("2.0.5")) {
    for (const auto& S : Settings()) {
      std::string Default = S.Default;
      if (std::string(S.Name) == "FieldKind") Default = (DetachCalc || F.IsNewField) ? "fkCalc" : "fkNormalData";
      S.Set(F, ChildText(E, std::string("a:") + S.Name, Default));
    }
    F.UsePropNames.SetText(ChildText(E, "a:UsePropNames"));
    if (DetachCalc)
      F.FieldKind = fkNormalData;
    else if (F.IsNewField)
      F.FieldKind = fkCalc;
    if (DetachCalc && !F.IsNewField) F.UsePropNames.Add("FieldKind");
    return;
  }
  // From 2.0.5 on, these members are reset to the Settings defaults and only present elements
  // override them. For an existing field, each present element's name is added to UsePropNames,
  // which is exactly what WriteFieldSettings writes back. Because DataType precedes StrLength in
  // the table, SetStrLength sees the loaded type.
  F.UsePropNames.Clear();
  F.DataType = dtString;
  F.FieldKind = fkNormalData;
  F.SetStrLength(0);
  F.TrimSpace = true;
  F.LookupKind = lkNone;
  F.Relationship = mdrOneToMany;
  for (const auto& S : Settings()) {
    Ref<IXMLNode> C = Child(E, std::string("a:") + S.Name);
    if (!C) continue;
    S.Set(F, C->GetAsString());
    if (!F.IsNewField) F.UsePropNames.Add(S.Name);
  }
}

// A new field writes each setting whose text differs from its default. An existing field writes
// exactly the settings named in UsePropNames, even when they equal the default, so the 2.0.5+
// reader rebuilds the same UsePropNames.
void WriteFieldSettings(const TVelaSubModelFieldInfo& F, const Ref<IXMLNode>& E) {
  const bool Text = F.DataType == dtString || F.DataType == dtText;
  for (const auto& S : Settings()) {
    const std::string Name = S.Name;
    if (F.IsNewField) {
      if (IsStringLengthSetting(Name) && !Text) continue;
      PutIfNot(E, "a:" + Name, S.Get(F), S.Default);
    } else if (F.UsePropNames.Contains(Name)) {
      PutText(E, "a:" + Name, S.Get(F));
    }
  }
}

}  // namespace

// Setting names in table order, collected once from Settings.
const std::vector<std::string>& VelaSubModelFieldSettingNames() {
  static const std::vector<std::string> Names = [] {
    std::vector<std::string> N;
    for (const auto& S : Settings()) N.push_back(S.Name);
    return N;
  }();
  return Names;
}

// ---------------------------------------------------------------------------

void TVelaSubModelFieldPropNames::Add(const std::string& Name) {
  // Trimmed names that are empty or already present are ignored, so the set never holds
  // duplicates.
  const std::string N = Trim(Name);
  if (N.empty() || FNames.Find(N)) return;
  FNames.Add(N, 0);
}

std::string TVelaSubModelFieldPropNames::GetText() const {
  // Known names come out in Settings order whatever order they were added in, then unknown names
  // come sorted. Equal sets therefore give equal text, which SameSettings compares. For example,
  // {"Zed", "Required", "AliasName"} gives "AliasName;Required;Zed".
  std::string S;
  for (const auto& N : VelaSubModelFieldSettingNames())
    if (FNames.Find(N)) S += (S.empty() ? "" : ";") + N;
  // Names outside the table keep no order of their own: after the known ones.
  TStrKeyHashNodeArray Nodes;
  FNames.GetNodes(Nodes);
  std::vector<std::string> Others;
  for (auto* Node : Nodes)
    if (!FindSetting(Node->Key)) Others.push_back(Node->Key);
  std::sort(Others.begin(), Others.end());
  for (const auto& O : Others) S += (S.empty() ? "" : ";") + O;
  return S;
}

void TVelaSubModelFieldPropNames::SetText(const std::string& Text) {
  // Replaces the whole set. Parts go through Add, so blank and repeated parts drop out.
  Clear();
  std::vector<std::string> Parts;
  SplitString(Text, ';', Parts);
  for (const auto& P : Parts) Add(P);
}

// Each field info owns its own ExtPropDefs.
TVelaSubModelFieldInfo::TVelaSubModelFieldInfo() : ExtPropDefs(MakeRef<TVelaExtPropDefs>()) {}

void TVelaSubModelFieldInfo::SetFieldName(const std::string& Value) {
  // Removes spaces, tabs, CR and LF anywhere in the name. For example, " Cust Name\n" becomes
  // "CustName".
  FFieldName.clear();
  for (char C : Value)
    if (C != ' ' && C != '\t' && C != '\r' && C != '\n') FFieldName += C;
}

void TVelaSubModelFieldInfo::SetStrLength(int Value) {
  // Clamps to 0..65535. On a dtString field 255 is stored as 0, so "255" and "0" load the same
  // there, while 255 on dtText stays 255. DataType must therefore be set before this call.
  Value = std::clamp(Value, 0, 65535);
  FStrLength = (Value == 255 && DataType == dtString) ? 0 : uint16_t(Value);
}

// Case-insensitive lookup by name. An unknown name gives an empty string.
std::string TVelaSubModelFieldInfo::GetSetting(const std::string& Name) const {
  const TSetting* S = FindSetting(Name);
  return S ? S->Get(*this) : std::string();
}

void TVelaSubModelFieldInfo::SetSetting(const std::string& Name, const std::string& Text) {
  if (const TSetting* S = FindSetting(Name)) S->Set(*this, Text);
}

// Compares new status, UsePropNames text and every setting's text, but not the field name.
// SaveToXML uses this to decide which infos share one element.
bool TVelaSubModelFieldInfo::SameSettings(const TVelaSubModelFieldInfo& O) const {
  if (IsNewField != O.IsNewField || UsePropNames.GetText() != O.UsePropNames.GetText()) return false;
  for (const auto& S : Settings())
    if (S.Get(*this) != S.Get(O)) return false;
  return true;
}

TVelaSubModelFieldInfo* TVelaSubModelFieldInfos::Add(const std::string& FieldName) { return Insert(-1, FieldName); }

// A negative or past-end Index appends. The list keeps ownership, and the returned pointer lives
// as long as the item stays in the list.
TVelaSubModelFieldInfo* TVelaSubModelFieldInfos::Insert(int Index, const std::string& FieldName) {
  auto F = std::make_unique<TVelaSubModelFieldInfo>();
  F->SetFieldName(FieldName);
  TVelaSubModelFieldInfo* P = F.get();
  if (Index < 0 || Index >= GetCount())
    FItems.push_back(std::move(F));
  else
    FItems.insert(FItems.begin() + Index, std::move(F));
  return P;
}

TVelaSubModelFieldInfo* TVelaSubModelFieldInfos::GetItems(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < GetCount(), "field info index out of range");
  return FItems[size_t(Index)].get();
}

// Case-insensitive. It returns the first match, or -1 when there is none.
int TVelaSubModelFieldInfos::IndexOf(const std::string& FieldName) const {
  for (int I = 0; I < GetCount(); ++I)
    if (SameText(FItems[size_t(I)]->GetFieldName(), FieldName)) return I;
  return -1;
}

// ---------------------------------------------------------------------------
// Rule definitions

void TVelaSubModelRuleDef::LoadFromXML(const Ref<IXMLNode>& Node) {
  // A missing child loads as "", the same value SaveToXML leaves out.
  Name = ChildText(Node, "a:Name");
  Constraint = ChildText(Node, "a:Constraint");
  ConstraintErrMsg = ChildText(Node, "a:ConstraintErrMsg");
  Remark = ChildText(Node, "a:Remark");
}

void TVelaSubModelRuleDef::SaveToXML(const Ref<IXMLNode>& Node) {
  PutIfNot(Node, "a:Name", Name, "");
  PutIfNot(Node, "a:Constraint", Constraint, "");
  PutIfNot(Node, "a:ConstraintErrMsg", ConstraintErrMsg, "");
  PutIfNot(Node, "a:Remark", Remark, "");
}

// The stream form is four long strings in the fixed order Name, Constraint, ConstraintErrMsg,
// Remark. The readonly form appends FieldConstraint after them, so the reader and writer must keep
// the same order.
void TVelaSubModelRuleDef::LoadFromStream(TStream& Stream) {
  Name = ReadLongStr(Stream, true);
  Constraint = ReadLongStr(Stream, true);
  ConstraintErrMsg = ReadLongStr(Stream, true);
  Remark = ReadLongStr(Stream, true);
}

void TVelaSubModelRuleDef::SaveToStream(TStream& Stream) {
  WriteLongStr(Stream, Name, true);
  WriteLongStr(Stream, Constraint, true);
  WriteLongStr(Stream, ConstraintErrMsg, true);
  WriteLongStr(Stream, Remark, true);
}

void TVelaSubModelReadonlyRuleDef::LoadFromXML(const Ref<IXMLNode>& Node) {
  // The base fields are read first, matching SaveToXML and the stream order.
  TVelaSubModelRuleDef::LoadFromXML(Node);
  FieldConstraint = ChildText(Node, "a:FieldConstraint");
}

void TVelaSubModelReadonlyRuleDef::SaveToXML(const Ref<IXMLNode>& Node) {
  TVelaSubModelRuleDef::SaveToXML(Node);
  PutIfNot(Node, "a:FieldConstraint", FieldConstraint, "");
}

void TVelaSubModelReadonlyRuleDef::LoadFromStream(TStream& Stream) {
  TVelaSubModelRuleDef::LoadFromStream(Stream);
  FieldConstraint = ReadLongStr(Stream, true);
}

void TVelaSubModelReadonlyRuleDef::SaveToStream(TStream& Stream) {
  TVelaSubModelRuleDef::SaveToStream(Stream);
  WriteLongStr(Stream, FieldConstraint, true);
}

// The list owns the new def, and the returned pointer lives as long as the list keeps it.
TVelaSubModelRuleDef* TVelaSubModelRuleDefs::Add() {
  FItems.emplace_back(CreateItem());
  return FItems.back().get();
}

TVelaSubModelRuleDef* TVelaSubModelRuleDefs::GetItems(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < GetCount(), "rule index out of range");
  return FItems[size_t(Index)].get();
}

// ---------------------------------------------------------------------------
// Table infos

TVelaSubModelTableInfo::TVelaSubModelTableInfo(TVelaSubModelTableInfos* Owner)
    : ExtPropDefs(MakeRef<TVelaExtPropDefs>()), FOwner(Owner) {
  LUMEN_ASSERT(Owner, "a table info needs its list");
}

// Splits at the last dot. For example, "db.s.T" gives database "db.s" and table "T", and a name
// with no dot gives an empty database.
void TVelaSubModelTableInfo::SetSourceTableName(const std::string& Qualified) {
  const std::string S = Trim(Qualified);
  const size_t Dot = S.rfind('.');
  SetDatabaseName(Dot == std::string::npos ? std::string() : S.substr(0, Dot));
  SetTableName(Dot == std::string::npos ? S : S.substr(Dot + 1));
}

// The same split as for the source name, but each part is trimmed and stored directly in the
// result fields.
void TVelaSubModelTableInfo::SetResultTableName(const std::string& Qualified) {
  const std::string S = Trim(Qualified);
  const size_t Dot = S.rfind('.');
  ResultDatabaseName = Dot == std::string::npos ? std::string() : Trim(S.substr(0, Dot));
  ResultTableName = Trim(Dot == std::string::npos ? S : S.substr(Dot + 1));
}

std::string TVelaSubModelTableInfo::GetSourceTableName() const { return JoinQualifiedName(FDatabaseName, FTableName); }

std::string TVelaSubModelTableInfo::GetResultTableName() const {
  return JoinQualifiedName(GetResultDatabase(), GetResultTable());
}

void TVelaSubModelTableInfo::SaveToXML(const Ref<IXMLNode>& N) {
  PutIfNot(N, "a:SourceTableName", GetSourceTableName(), "");
  // The result name is written only when it differs from the source name. LoadFromXML clears the
  // result names when the element is absent.
  PutIfNot(N, "a:ResultTableName", GetResultTableName(), GetSourceTableName());
  PutIfNot(N, "a:FromSelect", FromSelect, "");
  PutIfNot(N, "a:DisplayName", DisplayName, "");
  PutIfNot(N, "a:AliasName", AliasName, "");
  PutIfNot(N, "a:Catalog", Catalog, "");
  // The default 1 matches ChildInt's default on load.
  PutIfNot(N, "a:PrimaryKeyMinVal", std::to_string(PrimaryKeyMinVal), "1");
  PutIfNot(N, "a:ExtData", ExtData, "");
  PutIfNot(N, "a:ExtPropDefs", ExtPropDefs->GetAsString(), "");
  PutIfNot(N, "a:CommandEnable", BoolText(CommandEnable), "True");
  PutIfNot(N, "a:ApplyUpdateEnable", BoolText(ApplyUpdateEnable), "True");
  PutIfNot(N, "a:IsPropTable", BoolText(IsPropTable), "False");
  PutIfNot(N, "a:SortFieldNames", SortFieldNames.GetText(), "");
  PutIfNot(N, "a:DiscardMacroDefs", BoolText(DiscardMacroDefs), "False");
  PutIfNot(N, "a:IsIntersectionSet", BoolText(IsIntersectionSet), "False");
  // Filter data is written only when there is a table name. LoadFromXML reads it under the same
  // condition, after the table name is set.
  if (!FTableName.empty()) {
    PutIfNot(N, "a:Filter", FFilter, "");
    if (FilterByMasterFieldNames.GetCount() > 0)
      PutText(N, "a:FilterByMasterFieldNames", FilterByMasterFieldNames.GetText());
    if (FilterMasterFieldNames.GetCount() > 0) PutText(N, "a:FilterMasterFieldNames", FilterMasterFieldNames.GetText());
  }
  // "*" infos collapse into one AllFields="True" attribute on the container. Every other info
  // opens an element and absorbs later infos with the same settings. For example, A, B, C where C
  // matches A gives elements "A;C" and "B".
  if (FieldInfos.GetCount() > 0) {
    Ref<IXMLNode> C = N->AddChild("c:FieldInfos");
    std::vector<bool> Consumed(size_t(FieldInfos.GetCount()), false);
    for (int I = 0; I < FieldInfos.GetCount(); ++I) {
      if (Consumed[size_t(I)]) continue;
      Consumed[size_t(I)] = true;
      TVelaSubModelFieldInfo* F = FieldInfos.GetItems(I);
      if (F->GetFieldName() == "*") {
        SetAttr(C, "AllFields", "True");
        for (int J = I + 1; J < FieldInfos.GetCount(); ++J)
          if (FieldInfos.GetItems(J)->GetFieldName() == "*") Consumed[size_t(J)] = true;
        continue;
      }
      Ref<IXMLNode> E = C->AddChild("o:FieldInfo");
      std::string Names = F->GetFieldName();
      // Set now and replaced only when other names were merged in.
      SetAttr(E, "FieldName", Names);
      if (F->IsNewField) SetAttr(E, "IsNewField", "True");
      WriteFieldSettings(*F, E);
      for (int J = I + 1; J < FieldInfos.GetCount(); ++J) {
        TVelaSubModelFieldInfo* G = FieldInfos.GetItems(J);
        if (Consumed[size_t(J)] || G->GetFieldName() == "*" || !G->SameSettings(*F)) continue;
        Consumed[size_t(J)] = true;
        Names += ";" + G->GetFieldName();
      }
      if (Names != F->GetFieldName()) SetAttr(E, "FieldName", Names);
    }
  }
  // Each rule list is written in a fixed order and left out when empty.
  WriteRuleDefs(N, "c:InsertRuleDefs", InsertRuleDefs);
  WriteRuleDefs(N, "c:DeleteRuleDefs", DeleteRuleDefs);
  WriteRuleDefs(N, "c:MoveRuleDefs", MoveRuleDefs);
  WriteRuleDefs(N, "c:ModifyRuleDefs", ModifyRuleDefs);
  WriteRuleDefs(N, "c:ReadonlyRuleDefs", ReadonlyRuleDefs);
}

// Version picks the table-level element names, while FieldInfoVersion, which can differ, is passed
// to each field info.
void TVelaSubModelTableInfo::LoadFromXML(const Ref<IXMLNode>& N, int32_t Version, int32_t FieldInfoVersion) {
  // Before 2.0.6 the database and table came from separate elements. Later they come as qualified
  // names.
  if (Version < V("2.0.6")) {
    SetDatabaseName(ChildText(N, "a:DatabaseName"));
    ResultDatabaseName = Trim(ChildText(N, "a:ResultDatabaseName"));
    SetTableName(ChildText(N, "a:TableName"));
    ResultTableName = Trim(ChildText(N, "a:ResultTableName"));
  } else {
    SetSourceTableName(ChildText(N, "a:SourceTableName"));
    if (HasChild(N, "a:ResultTableName"))
      SetResultTableName(ChildText(N, "a:ResultTableName"));
    else
      ResultDatabaseName.clear(), ResultTableName.clear();
  }
  // Before 2.0.8 these elements carried a "Table" prefix, and ExtPropDefs lived under
  // "a:GetSubModelExtProps".
  const bool Old = Version < V("2.0.8");
  DisplayName = ChildText(N, Old ? "a:TableDisplayName" : "a:DisplayName");
  AliasName = ChildText(N, Old ? "a:TableAliasName" : "a:AliasName");
  Catalog = ChildText(N, Old ? "a:TableCatalog" : "a:Catalog");
  PrimaryKeyMinVal = ChildInt(N, Old ? "a:TablePrimaryKeyMinVal" : "a:PrimaryKeyMinVal", 1);
  ExtData = ChildText(N, Old ? "a:TableExtData" : "a:ExtData");
  ExtPropDefs->SetAsString(ChildText(N, Old ? "a:GetSubModelExtProps" : "a:ExtPropDefs"));
  FromSelect = ChildText(N, "a:FromSelect");
  CommandEnable = ChildBool(N, "a:CommandEnable", true);
  ApplyUpdateEnable = ChildBool(N, "a:ApplyUpdateEnable", true);
  IsPropTable = ChildBool(N, "a:IsPropTable", false);
  SortFieldNames.SetText(ChildText(N, "a:SortFieldNames"));
  DiscardMacroDefs = ChildBool(N, "a:DiscardMacroDefs", false);
  IsIntersectionSet = ChildBool(N, "a:IsIntersectionSet", false);
  if (!FTableName.empty()) {
    SetFilter(ChildText(N, "a:Filter"));
    FilterByMasterFieldNames.SetText(ChildText(N, "a:FilterByMasterFieldNames"));
    // Before 2.0.9 the master field names were stored under "a:FilterByDetailFieldNames".
    FilterMasterFieldNames.SetText(
        ChildText(N, Version < V("2.0.9") ? "a:FilterByDetailFieldNames" : "a:FilterMasterFieldNames"));
  }
  // AllFields always yields a leading "*" entry, whatever position it held when saved.
  FieldInfos.Clear();
  if (Ref<IXMLNode> C = Child(N, "c:FieldInfos")) {
    if (TextToBool(Trim(Attr(C, "AllFields", "False")))) FieldInfos.Add("*");
    for (const auto& E : Elements(C)) {
      if (E->HasAttribute("FieldName")) {
        std::vector<std::string> Names;
        SplitString(Attr(E, "FieldName"), ';', Names);
        // Every name in the list gets its own info read from the same element, and then takes that
        // name in place of the element's.
        for (const auto& Name : Names) {
          TVelaSubModelFieldInfo* F = FieldInfos.Add("");
          ReadFieldInfo(*F, E, FieldInfoVersion);
          F->SetFieldName(Name);
        }
      } else {
        // With no FieldName attribute, the name comes from ReadFieldInfo, for example from
        // "a:FieldName" in old files.
        ReadFieldInfo(*FieldInfos.Add(""), E, FieldInfoVersion);
      }
    }
  }
  ReadRuleDefs(N, "c:InsertRuleDefs", InsertRuleDefs);
  ReadRuleDefs(N, "c:DeleteRuleDefs", DeleteRuleDefs);
  ReadRuleDefs(N, "c:MoveRuleDefs", MoveRuleDefs);
  ReadRuleDefs(N, "c:ModifyRuleDefs", ModifyRuleDefs);
  ReadRuleDefs(N, "c:ReadonlyRuleDefs", ReadonlyRuleDefs);
}

TVelaSubModelTableInfo* TVelaSubModelTableInfos::Add(const std::string& DatabaseName, const std::string& TableName) {
  return Insert(-1, DatabaseName, TableName);
}

TVelaSubModelTableInfo* TVelaSubModelTableInfos::Insert(int Index, const std::string& DatabaseName,
                                                        const std::string& TableName) {
  // Each info holds this list as its owner, which its constructor requires.
  auto T = std::make_unique<TVelaSubModelTableInfo>(this);
  T->SetDatabaseName(DatabaseName);
  T->SetTableName(TableName);
  TVelaSubModelTableInfo* P = T.get();
  if (Index < 0 || Index >= GetCount())
    FItems.push_back(std::move(T));
  else
    FItems.insert(FItems.begin() + Index, std::move(T));
  return P;
}

void TVelaSubModelTableInfos::Clear() {
  // ForceForeignKey is reset too, so a later load starts from false.
  FItems.clear();
  ForceForeignKey = false;
}

TVelaSubModelTableInfo* TVelaSubModelTableInfos::GetItems(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < GetCount(), "table info index out of range");
  return FItems[size_t(Index)].get();
}

TVelaSubModelSQLInfo* TVelaSubModelSQLInfos::Add() {
  FItems.push_back(std::make_unique<TVelaSubModelSQLInfo>());
  return FItems.back().get();
}

TVelaSubModelSQLInfo* TVelaSubModelSQLInfos::GetItems(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < GetCount(), "SQL info index out of range");
  return FItems[size_t(Index)].get();
}

TVelaSubModelParameter* TVelaSubModelParameters::Add(const std::string& Code, uint8_t DataType) {
  // The value is created for DataType by the engine's data-type center, starts null and stays null
  // unless a Value is loaded or set. The code is stored trimmed.
  LUMEN_ASSERT(DataType != 0, "a parameter needs a data type");
  auto P = std::make_unique<TVelaSubModelParameter>();
  P->Code = Trim(Code);
  P->Value = FOwner->GetKexEngine()->GetDataTypeCenter()->CreateData(DataType);
  P->Value->SetIsNull(true);
  FItems.push_back(std::move(P));
  return FItems.back().get();
}

TVelaSubModelParameter* TVelaSubModelParameters::GetItems(int Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < GetCount(), "parameter index out of range");
  return FItems[size_t(Index)].get();
}

// ---------------------------------------------------------------------------
// TVelaSubModelInfo

TVelaSubModelInfo::TVelaSubModelInfo(const Ref<IKexEngine>& KexEngine)
    : ExtPropDefs(MakeRef<TVelaExtPropDefs>()), FKexEngine(KexEngine) {
  LUMEN_ASSERT(KexEngine, "a sub-model description needs an expression engine");
}

HRESULT TVelaSubModelInfo::QueryInterface(const TGUID& IID, void** Obj) {
  // Answers its own interface with a reference added and passes other IIDs to the base class.
  if (IID == IVelaSubModelInfo::IID) {
    _AddRef();
    *Obj = static_cast<IVelaSubModelInfo*>(this);
    return S_OK;
  }
  return TLumenRefCntIntfObject::QueryInterface(IID, Obj);
}

void TVelaSubModelInfo::LoadFromXMLText(const std::string& Text) {
  Ref<IXMLDocument> Doc = NewXMLDocument(false, true);
  Doc->SetXML(Text);
  LoadFromXMLDocument(Doc);
}

void TVelaSubModelInfo::SaveToXMLText(std::string& Text) {
  Ref<IXMLDocument> Doc = NewXMLDocument(false, true);
  SaveToXMLDocument(Doc);
  Text = Doc->GetXML();
}

void TVelaSubModelInfo::LoadFromXMLDocument(const Ref<IXMLDocument>& Doc) {
  LUMEN_ASSERT(Doc, "nil document");
  LoadFromNode(Doc->GetDocumentElement());
}

void TVelaSubModelInfo::SaveToXMLDocument(const Ref<IXMLDocument>& Doc) {
  LUMEN_ASSERT(Doc, "nil document");
  Ref<IXMLNode> Root = Doc->GetDocumentElement();
  // An empty document gets an "o:SubModelInfo" root. An existing root is reused under its own
  // name.
  if (!Root) {
    Doc->SetXML("<o:SubModelInfo/>");
    Root = Doc->GetDocumentElement();
  }
  SaveToNode(Root);
}

void TVelaSubModelInfo::SaveToNode(const Ref<IXMLNode>& Root) {
  // Existing children are removed so a reused root keeps no old entries.
  Root->GetChildNodes()->Clear();
  SetAttr(Root, "Version", SCurrentVersion);
  if (!ID.empty()) SetAttr(Root, "ID", ID);
  if (Parameters.GetCount() > 0) {
    Ref<IXMLNode> C = Root->AddChild("c:Parameters");
    for (int I = 0; I < Parameters.GetCount(); ++I) {
      TVelaSubModelParameter* P = Parameters.GetItems(I);
      Ref<IXMLNode> E = C->AddChild("o:Parameter");
      SetAttr(E, "Code", P->Code);
      SetAttr(E, "DataType", KexDataTypeToName(P->Value->GetDataType()));
      // A null value writes no Value attribute, so it loads back as null.
      if (!P->Value->GetIsNull()) SetAttr(E, "Value", P->Value->GetAsString());
    }
  }
  WriteSQLInfos(Root, "c:PreSQLInfos", PreSQLInfos);
  if (TableInfos.GetCount() > 0) {
    Ref<IXMLNode> C = Root->AddChild("c:TableInfos");
    // Written only when true, and read only when present.
    if (TableInfos.ForceForeignKey) SetAttr(C, "ForceForeignKey", "True");
    for (int I = 0; I < TableInfos.GetCount(); ++I) TableInfos.GetItems(I)->SaveToXML(C->AddChild("o:TableInfo"));
  }
  WriteSQLInfos(Root, "c:PostSQLInfos", PostSQLInfos);
  if (ExtPropDefs->GetCount() > 0) {
    Ref<IXMLNode> C = Root->AddChild("c:ExtPropDefs");
    for (int I = 0; I < ExtPropDefs->GetCount(); ++I) {
      Ref<IXMLNode> E = C->AddChild("o:ExtPropDef");
      SetAttr(E, "Code", ExtPropDefs->GetItems(I)->GetCode());
      SetAttr(E, "Value", ExtPropDefs->GetItems(I)->GetValue());
    }
  }
}

void TVelaSubModelInfo::LoadFromNode(const Ref<IXMLNode>& Root) {
  // Everything is reset first, so a null root leaves an empty description at the current version.
  ID.clear();
  Parameters.Clear();
  PreSQLInfos.Clear();
  PostSQLInfos.Clear();
  TableInfos.Clear();
  ExtPropDefs->Clear();
  Version = SCurrentVersion;
  TableInfos.FieldInfoVersion = SCurrentVersion;
  if (!Root) return;
  const std::string VersionText = Attr(Root, "Version", "");
  const int32_t Ver = VersionOf(VersionText);
  if (Root->HasAttribute("ID")) ID = Attr(Root, "ID");

  if (Ref<IXMLNode> C = Child(Root, "c:Parameters")) {
    // From 2.0.3, or when the container carries SubModelCfgVersion, Code, DataType and Value are
    // attributes. Otherwise they are child elements. Blank codes are skipped.
    const bool NewForm = Ver >= V("2.0.3") || C->HasAttribute("SubModelCfgVersion");
    for (const auto& E : Elements(C)) {
      const std::string Code = Trim(NewForm ? Attr(E, "Code") : ChildText(E, "a:Code"));
      if (Code.empty()) continue;
      const std::string TypeName = NewForm ? Attr(E, "DataType") : ChildText(E, "a:DataType");
      TVelaSubModelParameter* P = Parameters.Add(Code, KexDataTypeFromName(Trim(TypeName)));
      if (NewForm && E->HasAttribute("Value"))
        P->Value->SetAsString(Attr(E, "Value"));
      else if (!NewForm && HasChild(E, "a:Value"))
        P->Value->SetAsString(ChildText(E, "a:Value"));
    }
  }
  // A version of 0 reads the pre-SQL list from "c:SQLInfos".
  ReadSQLInfos(Child(Root, Ver == 0 ? "c:SQLInfos" : "c:PreSQLInfos"), PreSQLInfos);
  if (Ref<IXMLNode> C = Child(Root, "c:TableInfos")) {
    // The field-info version comes from SubModelCfgVersion, then the container's Version, then the
    // root's Version text.
    std::string FieldVersion = Attr(C, "SubModelCfgVersion", Attr(C, "Version", VersionText));
    const int32_t FieldVer = VersionOf(FieldVersion);
    if (C->HasAttribute("ForceForeignKey")) TableInfos.ForceForeignKey = TextToBool(Trim(Attr(C, "ForceForeignKey")));
    for (const auto& E : Elements(C)) TableInfos.Add("", "")->LoadFromXML(E, Ver, FieldVer);
    // After loading, the field infos are recorded as current, so the next save writes them in the
    // newest layout.
    TableInfos.FieldInfoVersion = SCurrentVersion;
  }
  ReadSQLInfos(Child(Root, "c:PostSQLInfos"), PostSQLInfos);
  ReadExtPropDefs(Child(Root, "c:ExtPropDefs"), ExtPropDefs.get());
  Version = SCurrentVersion;
}
