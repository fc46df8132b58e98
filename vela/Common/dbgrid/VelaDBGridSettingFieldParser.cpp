/*
 * Compiles and evaluates one field-level expression for a grid cell. The constructor strips a
 * leading "=" and surrounding spaces, treats text in brackets as ignored code and text in braces
 * as comments, and lets ResolveVar type and tag each variable: a case-insensitive match of one of
 * the 19 names in VelaDBFieldVars, or an ExtProps[...] name. Evaluate stores the field setting,
 * field, row and column and then runs the parser, whose QueryVarValue callback reads those members
 * to answer every tagged variable. A scope guard clears the field and field-setting pointers once
 * evaluation ends, including on an exception.
 */
#include "VelaDBGridSettingFieldParser.h"

#include "VelaDBGridSetting.h"

// Order matters: a variable's tag is VelaFieldVarFirst plus its index here, and QueryVarValue's
// cases 0 to 18 follow this order, so reordering or adding entries means changing that switch and
// the loop bound of 19 in ResolveVar.
const TVelaDBFieldVarDesc VelaDBFieldVars[19] = {
    {"FieldName", "字段名称", edtString},          {"AliasName", "字段别名", edtString},
    {"FieldKind", "字段类型", edtInteger},         {"DataType", "数据类型", edtInteger},
    {"Readonly", "是否只读字段", edtBoolean},      {"IsCalcField", "是否计算字段", edtBoolean},
    {"IsExprField", "是否表达式字段", edtBoolean}, {"IsNull", "是否为空", edtBoolean},
    {"DataIsNull", "原始值是否为空", edtBoolean},  {"IsInvalid", "是否非法", edtBoolean},
    {"ExtStatus", "字段扩展状态", edtBoolean},     {"ColNo", "列号", edtInteger},
    {"IsLabel", "是否标签", edtBoolean},           {"TitleName", "标题名称", edtString},
    {"EditFieldName", "编辑字段名称", edtString},  {"DisplayExpr", "显示表达式", edtString},
    {"ExtData", "扩展数据", edtString},            {"ColIdentity", "列标识符", edtString},
    {"CellIdentity", "单元格标识符", edtString},
};

namespace {

// Needs at least 10 characters: the 9 of "ExtProps[" plus "]". The prefix is matched ignoring
// case; for example "ExtProps[Color]" (15 characters) gives Prop = substr(9, 5) = "Color", and
// "ExtProps[]" is accepted with an empty Prop.
bool IsExtPropsName(const std::string& Code, std::string& Prop) {
  if (Code.size() < 10 || !SameText(Code.substr(0, 9), "ExtProps[") || Code.back() != ']') return false;
  Prop = Code.substr(9, Code.size() - 10);
  return true;
}

}  // namespace

TVelaDBGridSettingFieldParser::TVelaDBGridSettingFieldParser(const Ref<IKexEngine>& Engine,
                                                             TVelaDBGridSetting* Setting,
                                                             const std::string& Expression)
    : FSetting(Setting) {
  LUMEN_ASSERT(Engine, "no expression engine");
  FParser = Engine->CreateParser();
  // Registered before SetExpression so the parse of the text already honours them.
  FParser->RegisterIgnoreCodeDelimiter('[', ']');
  FParser->RegisterCommentDelimiter('{', '}');
  std::string Text = Trim(Expression);
  // Only one leading "=" is removed; for example " = Price*2 " becomes "Price*2".
  if (!Text.empty() && Text[0] == '=') Text = Trim(Text.substr(1));
  // ResolveVar runs at parse time; names it does not recognise are left untagged and so get no
  // value from QueryVarValue.
  FParser->SetExpression(Text, {}, {}, nullptr, nullptr, [this](void*, IKexVarNode* Node) { ResolveVar(Node); });
}

void TVelaDBGridSettingFieldParser::ResolveVar(IKexVarNode* Node) {
  const std::string Code = Node->GetVarCode();
  // The first match wins, and it is case-insensitive, so "fieldname" binds to FieldName.
  for (int I = 0; I < 19; ++I) {
    if (SameText(Code, VelaDBFieldVars[I].Name)) {
      Node->SetDataType(VelaDBFieldVars[I].DataType);
      Node->SetTag(VelaFieldVarFirst + I);
      return;
    }
  }
  std::string Prop;
  // An ExtProps variable is always typed string, whatever the property holds.
  if (IsExtPropsName(Code, Prop)) {
    Node->SetDataType(edtString);
    Node->SetTag(VelaFieldVarExtProps);
  }
}

void TVelaDBGridSettingFieldParser::Evaluate(TVelaDBCustomFieldSetting* FieldSetting, const Ref<IVelaField>& Field,
                                             int Row, int Col) {
  // Set before Evaluate because QueryVarValue reads them during it; FRow and FCol keep their
  // values afterwards, and only the two pointers are reset.
  FFieldSetting = FieldSetting;
  FField = Field;
  FRow = Row;
  FCol = Col;
  // The callback is installed again on each call, so it always points at this parser's
  // QueryVarValue.
  FParser->SetOnQueryVarValue([this](void*, IKexVarNode* Node) { QueryVarValue(Node); }, nullptr);
  // Destructor-based reset: runs when Evaluate returns or throws, so no dangling field or field
  // setting survives the call.
  struct TReset {
    TVelaDBGridSettingFieldParser* P;
    ~TReset() {
      P->FField = nullptr;
      P->FFieldSetting = nullptr;
    }
  } Reset{this};
  FParser->Evaluate();
}

std::string TVelaDBGridSettingFieldParser::TitleName() const {
  // Only band field settings have a column in the grid setting; any other kind yields an empty
  // title.
  auto* Band = dynamic_cast<TVelaDBFieldSetting*>(FFieldSetting);
  if (!Band) return std::string();
  TVelaDBGridSetting* Setting = Band->GetGridSetting();
  const int Col = Band->GetColIndex();
  std::string Out;
  // Unlike GetTitleText, this joins the non-empty trimmed display text of every title row and does
  // not drop repeats; for example rows "Sales", "" and "Q1" give "Sales|Q1", and rows with fewer
  // cells than Col are skipped.
  for (int I = 0; I < Setting->TitleRows().Count(); ++I) {
    TVelaDBTitleRow* Row = Setting->TitleRows().Items(I);
    if (Col >= Row->Count()) continue;
    // Expression captions are evaluated here through OnQueryValue, and a failed one shows the
    // setting's invalid-value label.
    const std::string Text = Trim(Row->Cells(Col)->GetDisplayText(Setting->GetInvalidValueLabel(), OnQueryValue));
    if (Text.empty()) continue;
    if (!Out.empty()) Out += '|';
    Out += Text;
  }
  return Out;
}

void TVelaDBGridSettingFieldParser::QueryVarValue(IKexVarNode* Node) {
  Ref<IKexData> D = Node->GetData();
  const int Tag = Node->GetTag();
  IVelaField* F = FField.get();
  // Band is null for non-band field settings and Schema null without a field; each case below then
  // falls back to a fixed default instead of failing.
  auto* Band = dynamic_cast<TVelaDBFieldSetting*>(FFieldSetting);
  Ref<IVelaFieldSchema> Schema = F ? F->GetFieldSchema() : nullptr;
  // An ExtProps tag falls outside 0..18 after subtraction, reaches default and is handled after
  // the switch.
  switch (Tag - VelaFieldVarFirst) {
    case 0: D->SetAsString(F ? F->GetFieldName() : ""); return;
    case 1: D->SetAsString(Schema ? Schema->GetAliasName() : ""); return;
    // -1 stands for no kind or type when there is no field or schema.
    case 2: D->SetAsInteger(Schema ? int(Schema->GetFieldKind()) : -1); return;
    case 3: D->SetAsInteger(F ? int(F->GetDataType()) : -1); return;
    case 4:
      // Without a field the cell counts as read-only.
      D->SetAsBoolean(F ? F->GetReadonly() : true);
      // The grid puts its own read-only state of the cell in its place.
      if (OnQueryValue) OnQueryValue(FRow, FCol, nullptr, nullptr, Node);
      return;
    case 5: D->SetAsBoolean(Schema ? Schema->GetFieldKind() == fkCalc : false); return;
    case 6:
      // True for calculated fields as well as expression fields.
      D->SetAsBoolean(Schema ? (Schema->GetFieldKind() == fkExpr || Schema->GetFieldKind() == fkCalc) : false);
      return;
    // A missing field counts as null for both IsNull and DataIsNull.
    case 7: D->SetAsBoolean(F ? F->GetIsNull() : true); return;
    case 8: D->SetAsBoolean(F ? F->GetDataIsNull() : true); return;
    case 9: D->SetAsBoolean(F ? F->GetIsInvalid() : false); return;
    case 10: D->SetAsBoolean(F ? F->GetExtStatus() : false); return;
    // ColNo is the column passed to Evaluate, not the band's column index.
    case 11: D->SetAsInteger(FCol); return;
    case 12: D->SetAsBoolean(FFieldSetting ? FFieldSetting->GetIsLabel() : false); return;
    case 13: D->SetAsString(TitleName()); return;
    case 14: D->SetAsString(FFieldSetting ? FFieldSetting->GetEditFieldName() : ""); return;
    case 15: D->SetAsString(FFieldSetting ? FFieldSetting->GetDisplayExpr() : ""); return;
    case 16: D->SetAsString(FFieldSetting ? FFieldSetting->GetExtData() : ""); return;
    case 17: {
      std::string Id;
      if (Band) {
        // Bounds-checked against the column list, so an out-of-range index or a missing band gives
        // an empty identity.
        const int Col = Band->GetColIndex();
        TVelaDBColSettings& Cols = Band->GetGridSetting()->ColSettings();
        if (Col >= 0 && Col < Cols.Count()) Id = Cols.Items(Col)->GetIdentity();
      }
      D->SetAsString(Id);
      return;
    }
    case 18: D->SetAsString(FFieldSetting ? FFieldSetting->GetCellIdentity() : ""); return;
    default: break;
  }
  // The property name is parsed again from the variable code and looked up in the field schema's
  // ext prop defs; the value stays empty when there is no schema, no defs or no matching def.
  if (Tag == VelaFieldVarExtProps) {
    std::string Prop, Value;
    if (Schema && IsExtPropsName(Node->GetVarCode(), Prop)) {
      if (Ref<IVelaExtPropDefs> Defs = Schema->GetExtPropDefs())
        if (Ref<IVelaExtPropDef> Def = Defs->Find(Prop)) Value = Def->GetValue();
    }
    D->SetAsString(Value);
  }
}
