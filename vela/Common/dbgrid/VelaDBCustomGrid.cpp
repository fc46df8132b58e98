/*
 * Connects a generic filter grid to a record-based data model through a handler (FHandler), which
 * maps each cell to its field setting, record, rules and row kind (title, header, total or
 * filter). Text, attributes, edit style, read-only state and editor mode follow one pattern. The
 * base class answers first; once ReadyAndBound, the grid refines that answer through setting
 * parsers and rules, and event lists fire last so listeners can override. An edit runs
 * QueryEditHide, then SetCellText, SaveCellText and AssignFieldText, and errors are reported back
 * into the editor. Clipboard copy and paste, fill-drag and clearing reuse the same per-cell text
 * and save paths, and paste runs inside a model transaction that is rolled back on any refusal.
 */
#include "VelaDBCustomGrid.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScrollBar>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <unordered_set>

#include "KexIntf.h"
#include "LumenStrUtils.h"
#include "SysUtils.h"
#include "VelaDBGridSettingFieldParser.h"
#include "VelaDBGridSettingParser.h"
#include "VelaClipbrdRule.h"
#include "VelaMsgBox.h"

namespace {

// An empty string never starts with anything, so callers need no separate empty check.
bool StartsWith(const std::string& S, char C) { return !S.empty() && S[0] == C; }

// Only the ASCII letters A to Z are lowered; the bytes of multi-byte UTF-8 characters pass through
// unchanged.
std::string LowerAscii(std::string S) {
  for (char& C : S)
    if (C >= 'A' && C <= 'Z') C = char(C - 'A' + 'a');
  return S;
}

// Single-quoted text loses its quotes (doubled quotes inside become one);
// anything else stays.
std::string DequoteSingle(const std::string& S) {
  // For example, 'it''s' (quotes included) becomes it's. Text shorter than two characters, or not
  // wrapped in single quotes at both ends, comes back unchanged.
  if (S.size() < 2 || S.front() != '\'' || S.back() != '\'') return S;
  std::string Out;
  for (size_t I = 1; I + 1 < S.size(); ++I) {
    Out += S[I];
    // A doubled quote is emitted once and its second half skipped. A lone quote inside the text is
    // kept as it is.
    if (S[I] == '\'' && I + 2 < S.size() && S[I + 1] == '\'') ++I;
  }
  return Out;
}

// The component-state setter the state handlers talk to: a counted object
// that reaches the grid only while the grid lives.
class TGridStateSetter : public TLumenRefCntIntfObject, public IVelaComponentStateSetter {
public:
  explicit TGridStateSetter(TVelaDBCustomGrid* Grid) : FGrid(Grid) {}
  void SetComponentState(const std::string& Name, bool Value) override {
    if (FGrid) FGrid->SetComponentState(Name, Value);
  }

private:
  QPointer<TVelaDBCustomGrid> FGrid;
};

// Indexed like RebuildStateHandler's Which and FStateHandlers: 0 for the enable expression, 1 for
// visible, 2 for read-only. DoQueryEditorMode reads slot 2.
const char* const StateNames[3] = {"Enabled", "Visible", "_Readonly_"};

}  // namespace

// ---------------------------------------------------------------------------
// Unit routines

std::string StripFieldPrefix(const std::string& Text) {
  // Drops one leading '#', '&' or '@' after trimming the outer text. The remainder is not trimmed
  // again.
  std::string S = Trim(Text);
  if (!S.empty() && (S[0] == '#' || S[0] == '&' || S[0] == '@')) S.erase(0, 1);
  return S;
}

// Each "%s" inserts Value and "%%" yields one '%'. Any other '%', including a trailing one, is
// copied literally. For example, "%s kg (%%)" with "5" gives "5 kg (%)"; a pattern without %s
// ignores Value, so "none" stays "none".
std::string FormatDisplayPattern(const std::string& Pattern, const std::string& Value) {
  std::string Out;
  Out.reserve(Pattern.size() + Value.size());
  for (size_t I = 0; I < Pattern.size(); ++I) {
    if (Pattern[I] == '%' && I + 1 < Pattern.size()) {
      if (Pattern[I + 1] == 's') {
        Out += Value;
        ++I;
        continue;
      }
      if (Pattern[I + 1] == '%') {
        Out += '%';
        ++I;
        continue;
      }
    }
    Out += Pattern[I];
  }
  return Out;
}

// Case-insensitive "true", "t", "yes" and "y" give true. Any other text counts only if it is a
// number, and then any non-zero value is true: "2.5" gives true, while "0", "no" and "" give
// false.
bool DisplayStrToBool(const std::string& Text) {
  const std::string S = LowerAscii(Trim(Text));
  if (S == "true" || S == "t" || S == "yes" || S == "y") return true;
  if (S.empty() || !IsFloatStr(S)) return false;
  return StrToFloatDef(S, 0) != 0;
}

namespace {

// One section of a number pattern taken apart.
struct TNumberPattern {
  std::string Prefix, Suffix;
  int IntZeros = 0;
  int MinDecimals = 0;
  int MaxDecimals = 0;
  bool Thousands = false;
  bool HasDigits = false;
  int ExpDigits = -1;  // -1: no exponent
  bool ExpPlus = false;
};

// Splits at ';' outside single or double quotes, keeping the quotes for ParsePattern. There is
// always at least one section: "0;(0)" gives "0" and "(0)", and "0;" gives "0" and an empty
// section, which FormatFloat skips.
std::vector<std::string> SplitSections(const std::string& Pattern) {
  std::vector<std::string> Out(1);
  char Quote = 0;
  for (char C : Pattern) {
    if (Quote) {
      if (C == Quote) Quote = 0;
      Out.back() += C;
    } else if (C == '"' || C == '\'') {
      Quote = C;
      Out.back() += C;
    } else if (C == ';') {
      Out.emplace_back();
    } else {
      Out.back() += C;
    }
  }
  return Out;
}

// Literal text before the first placeholder becomes Prefix, and anything after the number part
// becomes Suffix. Quoted text is copied without its quotes. For example, "#,##0.00 kg" gives
// Thousands, IntZeros 1, MinDecimals 2, MaxDecimals 2 and Suffix " kg".
TNumberPattern ParsePattern(const std::string& S) {
  TNumberPattern P;
  bool InDecimals = false;
  bool Done = false;
  for (size_t I = 0; I < S.size(); ++I) {
    const char C = S[I];
    // Chosen afresh for each character: once a digit or the decimal point has been seen, literals
    // go to the suffix.
    std::string& Lit = (P.HasDigits || InDecimals) ? P.Suffix : P.Prefix;
    if (C == '"' || C == '\'') {
      const size_t End = S.find(C, I + 1);
      Lit += S.substr(I + 1, (End == std::string::npos ? S.size() : End) - I - 1);
      I = End == std::string::npos ? S.size() : End;
      continue;
    }
    if (!Done && (C == '0' || C == '#')) {
      // A placeholder met after suffix text has started is kept as literal text, so "0 x 0"
      // formats only its first zero.
      if (!P.Suffix.empty()) {  // digits after literal text: keep it literal
        P.Suffix += C;
        continue;
      }
      P.HasDigits = true;
      if (InDecimals) {
        ++P.MaxDecimals;
        if (C == '0') P.MinDecimals = P.MaxDecimals;
      } else if (C == '0') {
        ++P.IntZeros;
      }
      continue;
    }
    // Only the first '.' before any suffix starts the decimals. A later '.' falls through to the
    // literal branch and ends the number part.
    if (!Done && C == '.' && !InDecimals && P.Suffix.empty()) {
      InDecimals = true;
      continue;
    }
    // A ',' anywhere in the integer part only switches grouping on; its position is ignored and
    // groups are always three digits.
    if (!Done && C == ',' && !InDecimals && P.Suffix.empty()) {
      P.Thousands = true;
      continue;
    }
    // An exponent needs placeholders before it and a sign after it. The zeros that follow set the
    // minimum exponent width, so "0.00E+00" gives ExpDigits 2 and ExpPlus true.
    if (!Done && (C == 'E' || C == 'e') && P.HasDigits && I + 1 < S.size() && (S[I + 1] == '+' || S[I + 1] == '-')) {
      P.ExpPlus = S[I + 1] == '+';
      size_t J = I + 2;
      int N = 0;
      while (J < S.size() && S[J] == '0') ++N, ++J;
      P.ExpDigits = N;
      I = J - 1;
      Done = true;
      continue;
    }
    // The first other character after the number part closes it, so later '0', '#', '.' and ','
    // are kept as literals.
    if (P.HasDigits || InDecimals) Done = true;
    (P.HasDigits || InDecimals ? P.Suffix : P.Prefix) += C;
  }
  return P;
}

// Puts a comma before every group of three counted from the right, so "1234567" becomes
// "1,234,567". It expects bare digits, which the callers supply after taking the magnitude.
std::string GroupThousands(const std::string& Digits) {
  std::string Out;
  const int N = int(Digits.size());
  for (int I = 0; I < N; ++I) {
    if (I > 0 && (N - I) % 3 == 0) Out += ',';
    Out += Digits[size_t(I)];
  }
  return Out;
}

// Value is expected non-negative, because FormatFloat passes magnitudes. A section without
// placeholders prints only its literals.
std::string FormatSection(const TNumberPattern& P, double Value) {
  if (!P.HasDigits) return P.Prefix + P.Suffix;
  std::string Exp;
  if (P.ExpDigits >= 0 && Value != 0) {
    // Scales the mantissa so IntPlaces digits stand before the point. With "0.00E+00" and 12345, E
    // is 4 and the mantissa 1.2345, printed as "1.23" plus "E+04".
    int E = int(std::floor(std::log10(Value)));
    const int IntPlaces = std::max(1, P.IntZeros);
    E -= IntPlaces - 1;
    Value /= std::pow(10.0, E);
    std::string Digits = std::to_string(std::abs(E));
    while (int(Digits.size()) < P.ExpDigits) Digits.insert(Digits.begin(), '0');
    Exp = std::string("E") + (E < 0 ? "-" : (P.ExpPlus ? "+" : "")) + Digits;
  } else if (P.ExpDigits >= 0) {
    // Zero cannot take a logarithm, so its exponent is printed as zeros, at least one: "0.0E+00"
    // with 0 gives "0.0E+00".
    Exp = std::string("E") + (P.ExpPlus ? "+" : "") + std::string(size_t(std::max(1, P.ExpDigits)), '0');
  }
  // Rounds to MaxDecimals with printf, then trims trailing zeros down to MinDecimals. With "#.0#",
  // 2.50 prints "2.50" and is trimmed to "2.5".
  std::string Text = Format("%.*f", P.MaxDecimals, Value);
  std::string Int = Text, Frac;
  if (const size_t Dot = Text.find('.'); Dot != std::string::npos) {
    Int = Text.substr(0, Dot);
    Frac = Text.substr(Dot + 1);
  }
  while (int(Frac.size()) > P.MinDecimals && Frac.back() == '0') Frac.pop_back();
  // Without '0' placeholders a zero integer part disappears, so "#.##" with 0.5 gives ".5". With
  // '0' placeholders the part is padded instead: "000" with 7 gives "007".
  if (Int == "0" && P.IntZeros == 0) Int.clear();
  while (int(Int.size()) < P.IntZeros) Int.insert(Int.begin(), '0');
  if (P.Thousands) Int = GroupThousands(Int);
  std::string Out = P.Prefix + Int;
  if (!Frac.empty()) Out += "." + Frac;
  return Out + Exp + P.Suffix;
}

}  // namespace

// Empty patterns and infinite or NaN values fall back to FloatToStr. Zero uses a non-empty third
// section, and a negative value uses a non-empty second section with its magnitude, so that
// section supplies its own sign marks: "$#,##0;($#,##0)" with -1234 gives "($1,234)".
std::string FormatFloat(const std::string& Pattern, double Value) {
  if (Trim(Pattern).empty() || !std::isfinite(Value)) return FloatToStr(Value);
  const std::vector<std::string> Sections = SplitSections(Pattern);
  if (Value == 0 && Sections.size() >= 3 && !Sections[2].empty()) return FormatSection(ParsePattern(Sections[2]), 0);
  if (Value < 0 && Sections.size() >= 2 && !Sections[1].empty())
    return FormatSection(ParsePattern(Sections[1]), -Value);
  const TNumberPattern P = ParsePattern(Sections[0]);
  // The first section always formats the magnitude; the sign is added afterwards so it lands after
  // the prefix.
  std::string Out = FormatSection(P, std::fabs(Value));
  if (Value < 0) {
    // A value that rounds to zero shows without a sign.
    bool AllZero = true;
    for (char C : Out)
      if (C >= '1' && C <= '9') AllZero = false;
    // The minus goes after the prefix, so "$0" with -5 gives "$-5". A value that rounded to all
    // zeros gets none, so "0.0" with -0.04 gives "0.0".
    if (!AllZero) Out.insert(P.Prefix.size(), "-");
  }
  return Out;
}

// Walks the part before the last '.' from the right and drops a ',' only when exactly three digits
// have been collected since the last group. "1,234,567.89" becomes "1234567.89". If no comma
// qualifies, as in "12,34", the trimmed text comes back as it was.
std::string RemoveThousandSeparators(const std::string& Text) {
  const std::string T = Trim(Text);
  const size_t Dot = T.rfind('.');
  const std::string Head = Dot == std::string::npos ? T : T.substr(0, Dot);
  const std::string Tail = Dot == std::string::npos ? std::string() : T.substr(Dot);
  std::string Out;
  int Count = 0;
  bool Found = false;
  for (size_t I = Head.size(); I-- > 0;) {
    const char C = Head[I];
    if (Count == 3 && C == ',') {
      Found = true;
      Count = 0;
      continue;
    }
    if (Count == 3) Count = 0;
    ++Count;
    Out.insert(Out.begin(), C);
  }
  return (Found ? Out : Head) + Tail;
}

// Rule value 0 is also what GetEditStyle passes when no rule matched, so the style is then derived
// from the field. The checks run in order: expression fields before lookups, lookups before dates,
// and an enum schema before text types. Values 1, 8, 12 and unknown values give esSimple.
TEditStyle EditStyleOfRule(const Ref<IVelaField>& Field, int RuleValue) {
  switch (RuleValue) {
    case 0: {
      if (!Field) return esSimple;
      Ref<IVelaFieldSchema> Schema = Field->GetFieldSchema();
      if (Field->GetFieldKind() == fkExpr) return esEllipsis;
      if (Schema && Schema->IsLookupField()) return esDropDown;
      const TVelaDataType T = Field->GetDataType();
      if (T == dtDateTime) return esMonthCalendar;
      if (Schema && Schema->GetFieldKind() == fkEnum) return esDropDownList;
      if (T == dtText || T == dtBlob || T == dtTable) return esEllipsis;
      return esSimple;
    }
    case 2: return esDropDownList;
    case 3: return esDropDown;
    case 4: return esEllipsisReadOnly;
    case 5: return esEllipsis;
    case 6: return esMonthCalendar;
    case 7: return esTreeView;
    case 9: return esDropDownWindowReadOnly;
    case 10: return esUpDown;
    case 11: return esDropDownWindow;
    default: return esSimple;
  }
}

// A filter row answers with the handler's filter field. Otherwise the name comes from the edit
// field, or from the save field when UseSaveField is set and one is named, with a leading '&' or
// '#' stripped ('@' is not). The result is null when there is no setting, no name, no record or no
// such field.
Ref<IVelaField> GetCellField(TVelaDBCustomGridHandler* Handler, int ACol, int ARow, bool UseSaveField) {
  if (Handler->IsFilterRow(ACol, ARow)) return Handler->GetFilterField(ACol);
  TVelaDBCustomFieldSetting* FS = Handler->GetFieldSetting(ACol, ARow);
  if (!FS) return nullptr;
  std::string Name = FS->GetEditFieldName();
  if (UseSaveField && !FS->GetSaveFieldName().empty()) Name = FS->GetSaveFieldName();
  Name = Trim(Name);
  if (!Name.empty() && (Name[0] == '&' || Name[0] == '#')) Name = Trim(Name.substr(1));
  if (Name.empty()) return nullptr;
  Ref<IVelaRecord> R = Handler->GetRowRecord(ACol, ARow);
  return R ? R->FindField(Name) : nullptr;
}

// ---------------------------------------------------------------------------
// Handler defaults

TVelaDBColSetting* TVelaDBCustomGridHandler::GetColSetting(int) {
  LUMEN_ASSERT(false, "the grid handler has no column settings");
  return nullptr;
}
TVelaDBTitleCell* TVelaDBCustomGridHandler::GetTitleCell(int, int) {
  LUMEN_ASSERT(false, "the grid handler has no title cells");
  return nullptr;
}
TVelaDBExpandRowFieldSetting* TVelaDBCustomGridHandler::GetHeaderFieldSetting(int, int) { return nullptr; }
TVelaDBExpandRowFieldSetting* TVelaDBCustomGridHandler::GetTotalFieldSetting(int, int) { return nullptr; }
Ref<IVelaTable> TVelaDBCustomGridHandler::GetRowTable(int ACol, int ARow) {
  Ref<IVelaRecord> R = GetRowRecord(ACol, ARow);
  return R ? R->GetTable() : nullptr;
}
Ref<IVelaField> TVelaDBCustomGridHandler::GetFilterField(int) { return nullptr; }
bool TVelaDBCustomGridHandler::GetIsLabel(int, int) { return false; }
// Tree questions go to the row's record with an empty argument. A row without a record is neither
// leaf nor root, and its level is -1.
bool TVelaDBCustomGridHandler::GetIsLeaf(int ACol, int ARow) {
  Ref<IVelaRecord> R = GetRowRecord(ACol, ARow);
  return R ? R->IsLeaf("") : false;
}
bool TVelaDBCustomGridHandler::GetIsRoot(int ACol, int ARow) {
  Ref<IVelaRecord> R = GetRowRecord(ACol, ARow);
  return R ? R->IsRoot("") : false;
}
int TVelaDBCustomGridHandler::GetLevel(int ACol, int ARow) {
  Ref<IVelaRecord> R = GetRowRecord(ACol, ARow);
  return R ? R->Level("") : -1;
}
bool TVelaDBCustomGridHandler::IsHeaderRow(int, int) { return false; }
bool TVelaDBCustomGridHandler::IsTotalRow(int, int) { return false; }
bool TVelaDBCustomGridHandler::IsTitleRow(int, int) { return false; }
bool TVelaDBCustomGridHandler::IsFilterRow(int, int) { return false; }
std::vector<std::string> TVelaDBCustomGridHandler::GetTitleCaptions(int) {
  LUMEN_ASSERT(false, "the grid handler has no title captions");
  return {};
}
int TVelaDBCustomGridHandler::GetHeaderDataRow(int, int) {
  LUMEN_ASSERT(false, "the grid handler has no header rows");
  return -1;
}
int TVelaDBCustomGridHandler::GetTotalDataRow(int, int) {
  LUMEN_ASSERT(false, "the grid handler has no total rows");
  return -1;
}
Ref<IVelaRecord> TVelaDBCustomGridHandler::GetHeaderRecord(int, int) {
  LUMEN_ASSERT(false, "the grid handler has no header rows");
  return nullptr;
}
Ref<IVelaRecord> TVelaDBCustomGridHandler::GetTotalRecord(int, int) {
  LUMEN_ASSERT(false, "the grid handler has no total rows");
  return nullptr;
}

// ---------------------------------------------------------------------------
// TVelaDBCustomGrid

TVelaDBCustomGrid::TVelaDBCustomGrid(QWidget* AParent) : TLumenCustomFilterGrid(AParent) {}

// Actions are notified before anything is freed, so clients can still query the grid and
// unregister during the notice.
TVelaDBCustomGrid::~TVelaDBCustomGrid() {
  NotifyActions(VELADB_DESTROYING);
  for (auto& H : FStateHandlers) TVelaComponentStateHandler::FreeHandler(H);
}

// Registering the same action twice keeps one entry, so it is notified once.
void TVelaDBCustomGrid::RegisterAction(IVelaGridActionClient* Action) {
  LUMEN_ASSERT(Action != nullptr, "registering no action");
  if (std::find(FActions.begin(), FActions.end(), Action) == FActions.end()) FActions.push_back(Action);
}

// Removes every entry for the action; an action that was never registered is ignored.
void TVelaDBCustomGrid::UnregisterAction(IVelaGridActionClient* Action) {
  FActions.erase(std::remove(FActions.begin(), FActions.end(), Action), FActions.end());
}

// Iterates a copy so a client may unregister itself or others from GridNotify. The membership
// check skips any action removed earlier in the same round.
void TVelaDBCustomGrid::NotifyActions(int Kind) {
  const std::vector<IVelaGridActionClient*> Copy = FActions;
  for (IVelaGridActionClient* A : Copy)
    if (std::find(FActions.begin(), FActions.end(), A) != FActions.end()) A->GridNotify(this, Kind);
}

// The callback captures the raw this, so it is valid only while the grid lives. Parsers and rules
// receive it so their expressions can read grid variables through QueryExprVarValue.
TVelaDBGridQueryValueEvent TVelaDBCustomGrid::ValueCallback() {
  return [this](int Row, int Col, TLumenInterfaceList* List, IVelaRecord* Record, IKexVarNode* Node) {
    QueryExprVarValue(Row, Col, List, Record, Node);
  };
}

const TVelaDBCellFormat* TVelaDBCustomGrid::GetCellFormat(int ACol, int ARow) {
  return FHandler->GetCellFormat(ACol, ARow);
}

// Head is the first row past the non-editable fixed rows. Rows from there on are numbered from 0
// and rows above keep their index: with FixedRows 2 and FixedEditRows 1, Head is 1 and row 5
// becomes 4.
int TVelaDBCustomGrid::GetRowNo(int ARow) {
  const int Head = FixedRows() - FixedEditRows();
  return ARow >= Head ? ARow - Head : ARow;
}

// The same offset applied to the current row: with FixedRows 2, FixedEditRows 1 and Row 3, the
// result is 2.
int TVelaDBCustomGrid::GetCurrentRowNo() { return Row() + FixedEditRows() - FixedRows(); }

void TVelaDBCustomGrid::DoBeginBind() { BeginBindList.Fire(this); }
void TVelaDBCustomGrid::DoEndBind() { EndBindList.Fire(this); }

TVelaDBCustomFieldSetting* TVelaDBCustomGrid::GetCellFieldSetting(int ACol, int ARow) {
  return FHandler->GetFieldSetting(ACol, ARow);
}

Ref<IVelaField> TVelaDBCustomGrid::GetCellField(int ACol, int ARow, bool UseSaveField) {
  return ::GetCellField(FHandler.get(), ACol, ARow, UseSaveField);
}

Ref<IVelaField> TVelaDBCustomGrid::GetCurrentField() { return GetCellField(Col(), Row()); }

namespace {
// Depends on dtLongInt to dtDecimal being contiguous in the enum; dtInt64 lies outside that span
// and is listed separately.
bool IsNumberType(TVelaDataType Type) { return (Type >= dtLongInt && Type <= dtDecimal) || Type == dtInt64; }
}  // namespace

// Refuses multi-line editing only for a number-typed save field that is not an enum. A cell
// without a field may edit several lines.
bool TVelaDBCustomGrid::CanEditMultiLine() {
  Ref<IVelaField> F = GetCellField(Col(), Row(), true);
  return !(F && F->GetFieldKind() != fkEnum && IsNumberType(F->GetDataType()));
}

Ref<IVelaRecord> TVelaDBCustomGrid::GetCurrentRecord() { return FHandler->GetRowRecord(Col(), Row()); }

// Copies only the attributes named in Mask, leaving all others in A as they were.
void TVelaDBCustomGrid::ApplyCellFormat(const TVelaDBCellFormat& F, TCellAttributes Mask, TCellAttrInfo& A) {
  if (Mask.Contains(caFontName)) A.FontName = F.GetFontName();
  if (Mask.Contains(caFontSize)) A.FontSize = F.GetFontSize();
  if (Mask.Contains(caFontColor)) A.FontColor = F.GetForeColor();
  if (Mask.Contains(caFontStyles)) A.FontStyles = TFontStyles(F.GetFontStyle());
  if (Mask.Contains(caBackColor)) A.BackColor = F.GetBackColor();
  if (Mask.Contains(caRightLine)) A.RightLine = F.GetRightLineWidth();
  if (Mask.Contains(caBottomLine)) A.BottomLine = F.GetBottomLineWidth();
  if (Mask.Contains(caDiagonal)) A.Diagonal = F.GetDiagonalWidth();
  if (Mask.Contains(caAntiDiagonal)) A.AntiDiagonal = F.GetAntiDiagonalWidth();
  if (Mask.Contains(caHorzAlign)) A.HorzAlign = uint8_t(F.GetHorzAlignment());
  if (Mask.Contains(caVertAlign)) A.VertAlign = uint8_t(F.GetVertAlignment());
  if (Mask.Contains(caLeftMargin)) A.LeftMargin = F.GetLeftMargin();
  if (Mask.Contains(caTopMargin)) A.TopMargin = F.GetTopMargin();
  if (Mask.Contains(caRightMargin)) A.RightMargin = F.GetRightMargin();
  if (Mask.Contains(caBottomMargin)) A.BottomMargin = F.GetBottomMargin();
  if (Mask.Contains(caImageIndex)) A.ImageIndex = F.GetImageIndex();
  if (Mask.Contains(caImageLayout)) A.ImageLayout = F.GetImageLayout();
}

// The data type comes only from listeners, not from rules. A checkbox cell shows "T" or "F", or
// stays empty for empty input. Any other cell runs the pattern, so a null display string "(none)"
// shows as is and "<%s>" wraps the value.
std::string TVelaDBCustomGrid::FormatCellDisplay(int ACol, int ARow, const std::string& Value,
                                                 const std::string& Fmt) {
  TCellAttrInfo A;
  InitCellAttrInfo(A);
  DoQueryCellAttribute(ACol, A, TCellAttributes{caDataType}, ARow);
  if (A.DataType == cdtCheckBox) {
    if (Value.empty()) return std::string();
    return DisplayStrToBool(Value) ? "T" : "F";
  }
  return Fmt.empty() ? Value : FormatDisplayPattern(Fmt, Value);
}

// Rules are kept per row. The empty-index check skips fetching the record when no rule of that
// kind exists. Callers static_cast the result to the concrete rule class that belongs to Kind.
TVelaDBGridRule* TVelaDBCustomGrid::FindRule(TVelaGridRuleType Kind, TVelaDBCustomFieldSetting* FS,
                                             const Ref<IVelaField>& Field, int ACol, int ARow) {
  TVelaDBCustomGridRules* Rules = FHandler->GetRules(ARow);
  if (!Rules || Rules->KindIndex(Kind).empty()) return nullptr;
  Ref<IVelaRecord> Record = FHandler->GetRowRecord(ACol, ARow);
  return Rules->FindRule(Kind, FS, {}, ARow, ACol, Record.get(), Field, ValueCallback(), nullptr);
}

// ---- titles and values

void TVelaDBCustomGrid::GetTitleText(int ACol, std::string& Text, int ARow) {
  Text.clear();
  TVelaDBTitleCell* Cell = FHandler->GetTitleCell(ACol, ARow);
  if (!Cell) return;
  auto ResultText = [](const Ref<IKexData>& R) {
    if (!R || R->GetIsInvalid() || R->GetIsNull()) return std::string();
    return R->GetAsString();
  };
  if (FBound) {
    TVelaDBGridSettingParser* P = Cell->GetParser();
    if (Cell->GetIsConst() || !P) {
      Text = Cell->GetCaption();
      return;
    }
    try {
      P->OnQueryValue = ValueCallback();
      P->Evaluate(ARow, ACol, nullptr);
      Text = ResultText(P->GetResult());
    } catch (const Exception&) {
      Text = InvalidLabel();
    }
    return;
  }
  const std::string& Caption = Cell->GetCaption();
  if (!StartsWith(Caption, '=')) {
    Text = Caption;
    return;
  }
  try {
    // A new parser is built on every call, because an unbound title cell carries none.
    auto P = TVelaDBGridSettingParser::Create(GetGridSetting(), nullptr, Trim(Caption.substr(1)));
    P->OnQueryValue = ValueCallback();
    P->Evaluate(ARow, ACol, nullptr);
    Text = ResultText(P->GetResult());
  } catch (const Exception&) {
    Text.clear();
  }
}

// A constant value loses its single quotes, so 'Sum' shows Sum. Otherwise the parser result is
// shown. A null result in a total row takes the field setting's null display string, while a null
// header stays empty.
void TVelaDBCustomGrid::GetExpandRowText(int ACol, std::string& Text, int ARow, bool Header) {
  TVelaDBExpandRowFieldSetting* ES =
      Header ? FHandler->GetHeaderFieldSetting(ACol, ARow) : FHandler->GetTotalFieldSetting(ACol, ARow);
  LUMEN_ASSERT(ES != nullptr, "header or total row without its cell");
  // The return after the assert keeps builds without assertions from dereferencing null.
  if (!ES) return;
  if (ES->GetIsConst()) {
    Text = DequoteSingle(ES->GetValue());
    return;
  }
  TVelaDBGridSettingParser* P = ES->GetParser();
  if (!P) return;
  try {
    P->OnQueryValue = ValueCallback();
    P->Evaluate(ARow, ACol, nullptr);
    Ref<IKexData> R = P->GetResult();
    if (!R || R->GetIsInvalid()) {
      Text.clear();
    } else if (R->GetIsNull()) {
      Text.clear();
      TVelaDBCustomFieldSetting* FS = FHandler->GetFieldSetting(ACol, ARow);
      if (!Header && FS && !FS->GetNullValDisplayStr().empty())
        Text = FormatCellDisplay(ACol, ARow, Text, FS->GetNullValDisplayStr());
    } else {
      Text = R->GetAsString();
    }
  } catch (const Exception&) {
    Text = InvalidLabel();
  }
}

// Lookup text is resolved only for tables in runtime mode; elsewhere the raw string is shown. An
// empty value with a lookup null string shows that string, or, when it starts with '=', the rest
// evaluated on the record.
std::string TVelaDBCustomGrid::GetLookupDisplayText(const Ref<IVelaField>& Field, TVelaDBCustomFieldSetting* FS) {
  Ref<IVelaRecord> Record = Field->GetRecord();
  Ref<IVelaTable> Table = Record ? Record->GetTable() : nullptr;
  const std::string Value = Field->GetAsString();
  if (!Table || Table->GetMode() != gmRuntime) return Value;
  Ref<IVelaFieldSchema> Schema = Field->GetFieldSchema();
  if (!Schema) return Value;
  if (Value.empty() && !Schema->GetLookupNullStr().empty()) {
    const std::string Null = Schema->GetLookupNullStr();
    if (!StartsWith(Null, '=')) return Null;
    Ref<IKexData> R = Record->EvalExpr(Null.substr(1));
    return (!R || R->GetIsInvalid()) ? std::string() : R->GetAsString();
  }
  // With the null display string "=Null" (any case), the raw key is withheld from every fallback
  // below, so an unresolved key shows empty.
  const bool NullWord = FS && SameText(FS->GetNullValDisplayStr(), "=Null");
  std::string Text = NullWord ? std::string() : Value;
  if (Schema->GetLookupKind() == lkTable && Schema->GetLookupCondition().empty()) {
    std::string Name = Schema->GetLookupTableName();
    Ref<IVelaTable> Lookup;
    if (Ref<IVelaDatabase> Db = Table->GetDatabase()) {
      // A name with a dot is split at its first dot and resolved through the model; a plain name
      // is looked up in the record's own database.
      const size_t Dot = Name.find('.');
      if (Dot != std::string::npos) {
        if (Ref<IVelaModel> M = Db->GetModel()) Lookup = M->FindTable(Name.substr(0, Dot), Name.substr(Dot + 1));
      } else {
        Lookup = Db->FindTable(Name);
      }
    }
    // A lookup into the record's own table returns the fallback text without locating.
    if (Lookup && SameText(Lookup->GetFullName(), Table->GetFullName())) return Text;
    if (Lookup && Lookup->GetTableSchema()->GetFieldSchemas()->Find(Schema->GetLookupResult())) {
      Ref<IVelaRecord> Found = Lookup->Locate(Schema->GetLookupResult(), Field->GetAsVariant());
      if (!Found) return Text;
      Ref<IVelaField> Desc = Found->FindField(Schema->GetLookupDescription());
      // A field named by the description wins. Failing that, the description is evaluated as an
      // expression on the found record.
      if (Desc && !Desc->GetIsInvalid()) return Desc->GetAsString();
      Ref<IKexData> R = Found->EvalExpr(Schema->GetLookupDescription());
      return (!R || R->GetIsInvalid()) ? std::string() : R->GetAsString();
    }
  }
  // The pick list is also consulted when no table lookup happened or the result field is absent.
  // Values match case-insensitively.
  for (const TVelaPickItem& Item : Field->GetPickList())
    if (SameText(Item.Value.AsString(), Value)) return Item.Caption;
  return Text;
}

// The reference is the display expression without its first character, or the edit field name when
// there is no display expression. A '&' prefix shows expression source or raw text, and '#' shows
// lookup text. Without a prefix, the text follows the field kind and type.
void TVelaDBCustomGrid::GetPlainFieldText(TVelaDBCustomFieldSetting* FS, const Ref<IVelaRecord>& Record, int ACol,
                                          int ARow, std::string& Text) {
  const std::string RefText =
      Trim(FS->GetDisplayExpr().empty() ? FS->GetEditFieldName() : FS->GetDisplayExpr().substr(1));
  const char Prefix = (!RefText.empty() && (RefText[0] == '&' || RefText[0] == '#')) ? RefText[0] : 0;
  const std::string Name = Prefix ? Trim(RefText.substr(1)) : RefText;
  Ref<IVelaField> F = Record && !Name.empty() ? Record->FindField(Name) : nullptr;
  Text.clear();
  if (!F) return;
  const TVelaFieldKind Kind = F->GetFieldKind();
  if (F->GetIsInvalid()) {
    // With '&', an invalid expression field still shows its expression text; every other invalid
    // field shows InvalidLabel.
    Text = (Prefix == '&' && Kind == fkExpr) ? F->GetExpression() : InvalidLabel();
    return;
  }
  Ref<IVelaFieldSchema> Schema = F->GetFieldSchema();
  bool IsNull = false;
  if (Prefix == '&') {
    Text = Kind == fkExpr ? F->GetExpression() : F->GetAsString();
    return;
  }
  if (Prefix == '#') {
    if (Schema && Schema->IsLookupField()) Text = GetLookupDisplayText(F, FS);
    // With '#', text comes only from lookup fields, so a non-lookup field shows empty. Nullness
    // counts only for null-expression-data fields.
    IsNull = Kind == fkNullExprData && F->GetDataIsNull();
  } else if (Kind == fkNullExprData) {
    if (!F->GetIsNull()) Text = F->GetAsString();
    IsNull = F->GetDataIsNull();
  } else if (F->GetIsNull()) {
    IsNull = true;
  } else if (Kind == fkEnum || (Schema && Schema->GetFieldKind() == fkEnum)) {
    Text = IntToStr(F->GetAsInteger());
  } else if (F->GetDataType() == dtDateTime) {
    // A date is shown as its raw day number. GetCellText then formats it with the cell's format
    // string, since it reads as a number.
    Text = FloatToStr(F->GetAsFloat());
  } else {
    Text = F->GetAsString();
    if (F->GetDataType() == dtText || F->GetDataType() == dtBlob) {
      std::string Long;
      FormatLongText(Text, Long);
      Text = Long;
    }
  }
  if (IsNull) Text = FormatCellDisplay(ACol, ARow, Text, FS->GetNullValDisplayStr());
}

// The order matters. Header and total rows take their expand text. A matching visible rule
// replaces the value and sets FromRule. Without a display parser, the display expression is shown
// literally; plain fields are read directly; otherwise the parser is evaluated against the row
// record.
void TVelaDBCustomGrid::GetCellValue(int ACol, std::string& Text, bool& FromRule, int ARow) {
  Text.clear();
  FromRule = false;
  TVelaDBCustomFieldSetting* FS = FHandler->GetFieldSetting(ACol, ARow);
  if (!FS) return;
  const bool Header = FHandler->IsHeaderRow(ACol, ARow);
  const bool Total = !Header && FHandler->IsTotalRow(ACol, ARow);
  if (Header || Total) {
    GetExpandRowText(ACol, Text, ARow, Header);
    return;
  }
  // A matching visible rule hides the value behind its replacement text. DoQueryEditorMode refuses
  // the editor for the same rule.
  if (auto* R = static_cast<TVelaDBVisibleRule*>(FindRule(grtVisible, FS, GetCellField(ACol, ARow), ACol, ARow))) {
    Text = R->GetInVisibleText();
    FromRule = true;
    return;
  }
  TVelaDBGridSettingParser* P = FS->GetDisplayParser();
  if (!P) {
    Text = FS->GetDisplayExpr();
    return;
  }
  Ref<IVelaRecord> Record = FHandler->GetRowRecord(ACol, ARow);
  if (FS->IsPlainField()) {
    GetPlainFieldText(FS, Record, ACol, ARow, Text);
    return;
  }
  try {
    P->OnQueryValue = ValueCallback();
    P->Evaluate(ARow, ACol, Record.get());
    Ref<IKexData> R = P->GetResult();
    if (!R || R->GetIsInvalid())
      Text.clear();
    else if (R->GetIsNull())
      Text = FormatCellDisplay(ACol, ARow, std::string(), FS->GetNullValDisplayStr());
    else
      Text = R->GetAsString();
  } catch (const Exception&) {
    Text = InvalidLabel();
  }
}

// Title rows take title text. Other rows take the value and then the number format. Header rows
// are never formatted. Total rows are formatted only when their total cell has a value. Data rows
// are formatted when the setting names an edit field or a display expression and the text did not
// come from a rule. For example, "#,##0.00" turns "1234.5" into "1,234.50".
void TVelaDBCustomGrid::GetCellText(int ACol, std::string& Text, int ARow) {
  Text.clear();
  if (FHandler->IsTitleRow(ACol, ARow)) {
    GetTitleText(ACol, Text, ARow);
  } else {
    bool FromRule = false;
    GetCellValue(ACol, Text, FromRule, ARow);
    TVelaDBCustomFieldSetting* FS = FHandler->GetFieldSetting(ACol, ARow);
    if (FS && !FS->GetCellFormat().GetFormatStr().empty()) {
      const TVelaDBCellFormat& F = FS->GetCellFormat();
      bool Apply = false;
      if (FHandler->IsHeaderRow(ACol, ARow)) {
        Apply = false;
      } else if (FHandler->IsTotalRow(ACol, ARow)) {
        TVelaDBExpandRowFieldSetting* T = FHandler->GetTotalFieldSetting(ACol, ARow);
        Apply = T && !T->GetValue().empty();
        // With NullIsZero, an empty total shows "0" and is then formatted like any number, so
        // "0.00" gives "0.00".
        if (Apply && Text.empty() && F.GetNullIsZero()) Text = "0";
      } else {
        if (Text.empty() && F.GetNullIsZero() && !FromRule) Text = "0";
        Apply = !FromRule && (!FS->GetEditFieldName().empty() || !FS->GetDisplayExpr().empty());
      }
      // Text that is not a number, such as a label or InvalidLabel, passes through unformatted.
      if (Apply && IsFloatStr(Text)) Text = FormatFloat(F.GetFormatStr(), StrToFloatDef(Text, 0));
    }
  }
  // Listeners run last, title rows included, and may replace any text computed above.
  if (FBound && QueryCellValueList.GetCount() > 0)
    QueryCellValueList.Fire(this, ACol, ARow, GetCellField(ACol, ARow), FHandler->GetRowRecord(ACol, ARow), Text);
}

// ---- attributes

void TVelaDBCustomGrid::GetCellRuleAttrs(int ACol, TCellAttrInfo& Attrs, TCellAttributes Mask, int ARow) {
  TVelaDBCustomFieldSetting* FS = FHandler->GetFieldSetting(ACol, ARow);
  Ref<IVelaRecord> Record = FHandler->GetRowRecord(ACol, ARow);
  if (!FS || !Record) return;
  TVelaDBGridSettingParser* P = FS->GetDisplayParser();
  if (Mask.Contains(caDataType) && P) {
    const std::string RefText = FS->IsPlainField() ? FS->GetSourceFieldName() : std::string();
    Ref<IVelaFieldSchema> Schema = FS->IsPlainField() ? FS->GetSourceFieldSchema() : nullptr;
    if (StartsWith(RefText, '&')) {
      Attrs.DataType = cdtText;
    } else if (Schema && Schema->GetIsUniCode()) {
      Attrs.DataType = cdtUnicodeText;
    } else {
      switch (P->GetResultDataType()) {
        case 10: case 11: case 30: case 31: Attrs.DataType = cdtNumber; break;
        case 12: case 14: case 32: case 34: Attrs.DataType = cdtText; break;
        case 13: case 33: Attrs.DataType = cdtCheckBox; break;
        default: break;
      }
    }
  }
  TVelaDBCustomGridRules* Rules = FHandler->GetRules(ARow);
  if (!Rules) return;
  Ref<IVelaField> Field = GetCellField(ACol, ARow);
  auto Rule = [&](TVelaGridRuleType Kind) { return FindRule(Kind, FS, Field, ACol, ARow); };
  if (Mask.Contains(caDataType) && P) {
    if (auto* R = static_cast<TVelaDBEditStyleRule*>(Rule(grtEditStyle))) {
      // Edit style 8 makes a checkbox and 12 rich text. Any other edit style turns a checkbox back
      // into text, so a rule can override the parser's checkbox type.
      if (R->GetEditStyle() == 8)
        Attrs.DataType = cdtCheckBox;
      else if (R->GetEditStyle() == 12)
        Attrs.DataType = cdtRichText;
      else if (Attrs.DataType == cdtCheckBox)
        Attrs.DataType = cdtText;
    }
  }
  // The merge id is the rule expression evaluated as an integer on the record. Null, invalid and
  // failing results give 0.
  if (Mask.Contains(caMergeID)) {
    if (auto* R = static_cast<TVelaDBMergeRule*>(Rule(grtMerge))) {
      int Id = 0;
      try {
        Ref<IKexData> D;
        if (Record) {
          D = Record->EvalExpr(R->GetMergeExpr());
        } else if (Ref<IVelaTable> T = FHandler->GetRowTable(ACol, ARow)) {
          D = T->EvalExpr(R->GetMergeExpr());
        }
        if (D && !D->GetIsInvalid() && !D->GetIsNull()) Id = D->GetAsInteger();
      } catch (const Exception&) {
        Id = 0;
      }
      Attrs.MergeID = Id;
    }
  }
  if (Mask.Contains(caFontName) || Mask.Contains(caFontSize) || Mask.Contains(caFontColor) ||
      Mask.Contains(caFontStyles)) {
    if (auto* R = static_cast<TVelaDBFontRule*>(Rule(grtFont))) {
      Attrs.FontName = R->GetFontName();
      Attrs.FontSize = R->GetFontSize();
      Attrs.FontColor = R->GetFontColor();
      Attrs.FontStyles = TFontStyles(R->GetFontStyles());
    }
  }
  if (Mask.Contains(caBackColor))
    if (auto* R = static_cast<TVelaDBBackColorRule*>(Rule(grtBackColor))) Attrs.BackColor = R->GetBackColor();
  // The bound line rule sets all four line attributes, but only when caRightLine is requested.
  if (Mask.Contains(caRightLine))
    if (auto* R = static_cast<TVelaDBBoundLineRule*>(Rule(grtBoundLine))) {
      Attrs.RightLine = R->GetRightLine();
      Attrs.BottomLine = R->GetBottomLine();
      Attrs.Diagonal = R->GetDiagonal();
      Attrs.AntiDiagonal = R->GetAntiDiagonal();
    }
  // Both alignments come from one rule, triggered by caHorzAlign alone.
  if (Mask.Contains(caHorzAlign))
    if (auto* R = static_cast<TVelaDBAlignRule*>(Rule(grtAlignment))) {
      Attrs.HorzAlign = R->GetHorzAlignment();
      Attrs.VertAlign = R->GetVertAlignment();
    }
  if (Mask.Contains(caLeftMargin) || Mask.Contains(caRightMargin) || Mask.Contains(caTopMargin) ||
      Mask.Contains(caBottomMargin))
    if (auto* R = static_cast<TVelaDBMarginRule*>(Rule(grtMargin))) {
      Attrs.LeftMargin = R->GetLeftMargin();
      Attrs.RightMargin = R->GetRightMargin();
      Attrs.TopMargin = R->GetTopMargin();
      Attrs.BottomMargin = R->GetBottomMargin();
    }
  if (Mask.Contains(caHandleSymbol))
    if (auto* R = static_cast<TVelaDBHandleSymbolRule*>(Rule(grtHandleSymbol)))
      Attrs.HandleSymbol = R->GetHandleSymbol();
  if (Mask.Contains(caImageIndex))
    if (auto* R = static_cast<TVelaDBImageRule*>(Rule(grtImage))) {
      Attrs.ImageIndex = R->GetImageIndex();
      Attrs.ImageLayout = R->GetImageLayout();
    }
  if (Mask.Contains(caShowComment))
    if (auto* R = static_cast<TVelaDBCommentRule*>(Rule(grtComment))) {
      Attrs.ShowComment = R->GetShowComment();
      Attrs.Comment = R->GetComment();
    }
}

// Does nothing without listeners, so no field or record is fetched. Listeners receive the mask and
// may change any attribute.
void TVelaDBCustomGrid::DoQueryCellAttribute(int ACol, TCellAttrInfo& Attrs, TCellAttributes Mask, int ARow) {
  if (QueryCellAttributeList.GetCount() > 0)
    QueryCellAttributeList.Fire(this, ACol, ARow, GetCellField(ACol, ARow), FHandler->GetRowRecord(ACol, ARow), Mask,
                                Attrs);
}

// The base answer stands, and listeners refine it only when bound. An exception leaves the
// attributes gathered so far.
void TVelaDBCustomGrid::DoQueryCellAttr(int32_t ACol, int32_t ARow, TCellAttributes AMask, TCellAttrInfo& AAttr) {
  TLumenCustomFilterGrid::DoQueryCellAttr(ACol, ARow, AMask, AAttr);
  try {
    if (ReadyAndBound()) DoQueryCellAttribute(ACol, AAttr, AMask, ARow);
  } catch (const Exception&) {
    // A cell that cannot be answered paints with what it has.
  }
}

// The part grid's rows follow the main rows, so its row 0 is asked for as row MainRowCount() of
// the handler.
void TVelaDBCustomGrid::DoQueryPartCellAttr(TLumenCustomViewGrid* ASender, int32_t ACol, int32_t ARow,
                                            TCellAttributes AMask, TCellAttrInfo& AAttr) {
  TLumenCustomFilterGrid::DoQueryPartCellAttr(ASender, ACol, ARow, AMask, AAttr);
  try {
    if (ReadyAndBound()) DoQueryCellAttribute(ACol, AAttr, AMask, ARow + MainRowCount());
  } catch (const Exception&) {
  }
}

// An error while computing the text shows InvalidLabel instead of the base text.
void TVelaDBCustomGrid::DoGetCellText(int32_t ACol, int32_t ARow, std::string& AText) {
  TLumenCustomFilterGrid::DoGetCellText(ACol, ARow, AText);
  try {
    if (ReadyAndBound()) GetCellText(ACol, AText, ARow);
  } catch (const Exception&) {
    AText = InvalidLabel();
  }
}

void TVelaDBCustomGrid::DoGetPartCellText(TLumenCustomViewGrid* ASender, int32_t ACol, int32_t ARow,
                                          std::string& AText) {
  TLumenCustomFilterGrid::DoGetPartCellText(ASender, ACol, ARow, AText);
  try {
    if (ReadyAndBound()) GetCellText(ACol, AText, ARow + MainRowCount());
  } catch (const Exception&) {
    AText = InvalidLabel();
  }
}

// ---- edit style, read-only, editor

TEditStyle TVelaDBCustomGrid::GetEditStyle(int32_t ACol, int32_t ARow) {
  TEditStyle Style = TLumenCustomFilterGrid::GetEditStyle(ACol, ARow);
  if (!ReadyAndBound()) return Style;
  try {
    if (FHandler->IsTitleRow(ACol, ARow) || FHandler->IsTotalRow(ACol, ARow)) return Style;
    Ref<IVelaField> Field = GetCellField(ACol, ARow);
    if (FHandler->IsFilterRow(ACol, ARow)) {
      Style = esEllipsis;
    } else {
      TVelaDBCustomFieldSetting* FS = FHandler->GetFieldSetting(ACol, ARow);
      auto* R = static_cast<TVelaDBEditStyleRule*>(FindRule(grtEditStyle, FS, Field, ACol, ARow));
      Style = EditStyleOfRule(Field, R ? R->GetEditStyle() : 0);
    }
    if (QueryEditStyleList.GetCount() > 0)
      QueryEditStyleList.Fire(this, ACol, ARow, Field, FHandler->GetRowRecord(ACol, ARow), Style);
  } catch (const Exception&) {
  }
  return Style;
}

// Negative coordinates and title rows leave ReadOnly as given. Header and total rows are looked up
// through their data row. No setting means read-only, labels are read-only, a can-focus rule
// overrides both, and listeners see the original row with the data row's record.
void TVelaDBCustomGrid::DoQueryReadOnly(int ACol, bool& ReadOnly, int ARow) {
  if (ACol < 0 || ARow < 0 || FHandler->IsTitleRow(ACol, ARow)) return;
  int DataRow = ARow;
  if (FHandler->IsHeaderRow(ACol, ARow))
    DataRow = FHandler->GetHeaderDataRow(ACol, ARow);
  else if (FHandler->IsTotalRow(ACol, ARow))
    DataRow = FHandler->GetTotalDataRow(ACol, ARow);
  TVelaDBCustomFieldSetting* FS = DataRow >= 0 ? FHandler->GetFieldSetting(ACol, DataRow) : nullptr;
  if (!FS) {
    ReadOnly = true;
    return;
  }
  Ref<IVelaField> Field = GetCellField(ACol, DataRow);
  ReadOnly = FS->GetIsLabel();
  if (auto* R = static_cast<TVelaDBCanFocusRule*>(FindRule(grtCanFocus, FS, Field, ACol, DataRow)))
    ReadOnly = !R->GetCanFocus();
  if (QueryReadOnlyList.GetCount() > 0)
    QueryReadOnlyList.Fire(this, ACol, ARow, Field, FHandler->GetRowRecord(ACol, DataRow), ReadOnly);
}

// An exception answers read-only, so a failing cell cannot be edited.
bool TVelaDBCustomGrid::QueryReadOnly(int32_t ACol, int32_t ARow) {
  bool ReadOnlyAnswer = TLumenCustomFilterGrid::QueryReadOnly(ACol, ARow);
  if (!ReadyAndBound()) return ReadOnlyAnswer;
  try {
    DoQueryReadOnly(ACol, ReadOnlyAnswer, ARow);
  } catch (const Exception&) {
    ReadOnlyAnswer = true;
  }
  return ReadOnlyAnswer;
}

// Called when an editable cell has no field; CanShow arrives false and stays false unless an
// override changes it.
void TVelaDBCustomGrid::DoQueryEditorModeNoField(int, char16_t, bool&, int) {}

// Refusals come in order: title and total rows, no setting, or a visible rule outside header rows.
// Then the field's read-only flag decides. Edit style 4 with an enabled edit form forces the
// editor on, even for a read-only field; otherwise a read-only rule decides. The read-only
// expression then vetoes, and listeners override everything.
void TVelaDBCustomGrid::DoQueryEditorMode(int ACol, char16_t AChar, bool& CanShow, int ARow) {
  if (FHandler->IsTitleRow(ACol, ARow) || FHandler->IsTotalRow(ACol, ARow)) {
    CanShow = false;
    return;
  }
  TVelaDBCustomFieldSetting* FS = FHandler->GetFieldSetting(ACol, ARow);
  const bool Header = FHandler->IsHeaderRow(ACol, ARow);
  Ref<IVelaField> Field = GetCellField(ACol, ARow);
  if (!FS || (!Header && FindRule(grtVisible, FS, Field, ACol, ARow))) {
    CanShow = false;
    return;
  }
  if (!Field) {
    CanShow = false;
    DoQueryEditorModeNoField(ACol, AChar, CanShow, ARow);
  } else {
    CanShow = !Field->GetReadonly();
  }
  if (!Header) {
    auto* ES = static_cast<TVelaDBEditStyleRule*>(FindRule(grtEditStyle, FS, Field, ACol, ARow));
    auto* EF = ES && ES->GetEditStyle() == 4 ? static_cast<TVelaDBEditFormRule*>(FindRule(grtEditForm, FS, Field, ACol, ARow))
                                             : nullptr;
    if (EF && EF->GetFormEnable()) {
      CanShow = true;
    } else if (auto* RO = static_cast<TVelaDBReadonlyRule*>(FindRule(grtReadonly, FS, Field, ACol, ARow))) {
      CanShow = !RO->GetReadonly();
    }
  }
  // Slot 2 is the read-only expression handler, so a true expression closes every cell's editor
  // before listeners run.
  if (FStateHandlers[2] && FStateHandlers[2]->GetCurrentValue()) CanShow = false;
  if (QueryEditorModeList.GetCount() > 0)
    QueryEditorModeList.Fire(this, ACol, ARow, Field, FHandler->GetRowRecord(ACol, ARow), CanShow, uint16_t(AChar));
}

// When bound, the grid answers first, and a refusal or exception ends the call. Only an allowed
// editor is passed on to the base class for its own check.
void TVelaDBCustomGrid::QueryEditorMode(int32_t ACol, int32_t ARow, char16_t AChar, bool& ACanShow) {
  if (ReadyAndBound()) {
    try {
      DoQueryEditorMode(ACol, AChar, ACanShow, ARow);
    } catch (const Exception&) {
      ACanShow = false;
    }
    if (!ACanShow) return;
  }
  TLumenCustomFilterGrid::QueryEditorMode(ACol, ARow, AChar, ACanShow);
}

// Overrides the base answer: any width below 10 is refused and any other accepted, matching
// MeasureCellWidth's minimum of 10.
void TVelaDBCustomGrid::QueryColWidthChange(int32_t ACol, int32_t AOld, int32_t ANew, bool& AAccept) {
  TLumenCustomFilterGrid::QueryColWidthChange(ACol, AOld, ANew, AAccept);
  AAccept = ANew >= 10;
}

// While widths are locked, or the grid is not bound, width changes are not passed on to the base
// class.
void TVelaDBCustomGrid::DoColWidthsChanged(int32_t ACol) {
  if (FColWidthsLocked) return;
  if (ReadyAndBound()) TLumenCustomFilterGrid::DoColWidthsChanged(ACol);
}

// A scroll bar that appears or disappears changes the room left, so all columns are fitted again
// (-1).
void TVelaDBCustomGrid::VertScrollBarChanged(bool) {
  if (IsReady()) AdjustColWidths(-1);
}

// ---- expression variables

void TVelaDBCustomGrid::QueryExprVarValue(int ARow, int ACol, TLumenInterfaceList* RefList, IVelaRecord* Record,
                                          IKexVarNode* Node) {
  const bool Expand = FHandler->IsHeaderRow(ACol, ARow) || FHandler->IsTotalRow(ACol, ARow);
  Ref<IVelaRecord> Rec(Record);
  if (!Rec && !Expand) Rec = FHandler->GetRowRecord(ACol, ARow);
  Ref<IKexData> D = Node->GetData();
  const int Tag = Node->GetTag();
  switch (Tag) {
    case VelaVarLevel: D->SetAsInteger(FHandler->GetLevel(ACol, ARow)); return;
    case VelaVarRowNo: D->SetAsInteger(GetRowNo(ARow)); return;
    case VelaVarOrderNo: D->SetAsInteger(GetOrderNo(ARow)); return;
    case VelaVarIsRoot: D->SetAsBoolean(FHandler->GetIsRoot(ACol, ARow)); return;
    case VelaVarIsLeaf: D->SetAsBoolean(FHandler->GetIsLeaf(ACol, ARow)); return;
    case VelaVarIsTotal: D->SetAsBoolean(FHandler->IsTotalRow(ACol, ARow)); return;
    case VelaVarIsLabel: D->SetAsBoolean(FHandler->GetIsLabel(ACol, ARow)); return;
    case VelaVarCurrentRowNo: D->SetAsInteger(GetCurrentRowNo()); return;
    case VelaVarCellValue: {
      std::string T;
      GetCellText(ACol, T, ARow);
      D->SetAsString(T);
      return;
    }
    case VelaVarRecNo:
      // The record number needs a record; without one an evaluation error is raised.
      if (!Rec) RaiseVelaError("表达式计算错误", -1);
      D->SetAsInteger(Rec->GetRecNo());
      return;
    case VelaVarColNo: D->SetAsInteger(ACol); return;
    case VelaVarNestedTable: D->SetAsString("嵌套表"); return;
    // Reports whether the cell cannot be edited. FReadonlyGuard stops recursion: DoQueryEditorMode
    // may run rules whose conditions read this same variable for the same cell, and such a nested
    // read returns with D unchanged. CanShow starts from D's current value when D is not null.
    case VelaFieldVarReadonly: {
      const std::pair<int, int> Cell{ACol, ARow};
      for (const auto& G : FReadonlyGuard)
        if (G == Cell) return;
      bool CanShow = !(D->GetIsInvalid() || D->GetIsNull()) ? !D->GetAsBoolean() : true;
      FReadonlyGuard.push_back(Cell);
      try {
        DoQueryEditorMode(ACol, 0, CanShow, ARow);
      } catch (...) {
        // The guard entry is removed on failure as well, so one failed query does not leave the
        // cell blocked for later queries.
        FReadonlyGuard.pop_back();
        throw;
      }
      FReadonlyGuard.pop_back();
      // True when the editor is refused or the whole grid is read-only.
      D->SetAsBoolean(!CanShow || ReadOnly);
      return;
    }
    default: break;
  }
  // Header and total rows register the expression on the row table. Other rows first answer the
  // names _Record, _Table, _Database and _Model (any case) with interfaces, then register the
  // expression on the record. An evaluator without a result gives null.
  if (Tag == VelaVarPath) {
    const std::string Code = Node->GetVarCode();
    Ref<IVelaExprEvaluator> Ev;
    if (Expand) {
      Ref<IVelaTable> T = FHandler->GetRowTable(ACol, ARow);
      if (!T) RaiseVelaError("表达式计算错误", -1);
      Ev = T->RegisterExpr(Code);
    } else {
      if (!Rec) throw EVelaEvalException("表达式计算错误", -1);
      Ref<IVelaTable> T = Rec->GetTable();
      if (SameText(Code, "_Record")) {
        D->SetAsInterface(Ref<IInterface>(Rec.get()));
        return;
      }
      if (SameText(Code, "_Table")) {
        D->SetAsInterface(Ref<IInterface>(T.get()));
        return;
      }
      if (SameText(Code, "_Database")) {
        D->SetAsInterface(T ? Ref<IInterface>(T->GetDatabase().get()) : nullptr);
        return;
      }
      if (SameText(Code, "_Model")) {
        D->SetAsInterface(T ? Ref<IInterface>(T->GetModel().get()) : nullptr);
        return;
      }
      Ev = Rec->RegisterExpr(Code);
    }
    Ref<IKexData> R = Ev ? Ev->GetResult() : nullptr;
    if (R)
      D->Assign(R.get());
    else
      D->SetIsNull(true);
    // The evaluator is handed to the caller's list when one is given.
    if (RefList && Ev) RefList->Add(Ref<IInterface>(Ev.get()));
    return;
  }
  // Tags below VelaFieldVarFirst index the record's fields, so header and total rows, which have
  // no record, raise an evaluation error. An invalid field leaves D untouched, and a null field
  // makes D null.
  if (Tag >= 0 && Tag < VelaFieldVarFirst) {
    if (Expand || !Rec) throw EVelaEvalException("表达式计算错误", -1);
    Ref<IVelaField> F = Rec->GetFields(Tag);
    if (!F || F->GetIsInvalid()) return;
    if (F->GetIsNull()) {
      D->SetIsNull(true);
      return;
    }
    const std::string Code = Node->GetVarCode();
    // With '&', an expression field gives its expression source. Any other field gives the string
    // of the field named after '&', falling back to this field.
    if (StartsWith(Code, '&')) {
      if (F->GetFieldKind() == fkExpr) {
        D->SetAsString(F->GetExpression());
      } else {
        Ref<IVelaField> Named = Rec->FindField(Trim(Code.substr(1)));
        D->SetAsString(Named ? Named->GetAsString() : F->GetAsString());
      }
      return;
    }
    // Provider types read the field when asked; our engine's fields carry
    // no expression data of their own, so the value is handed over as it
    // is now, which is what the provider would read.
    switch (Node->GetDataType()) {
      case edtInteger: case edtIntegerProvider: D->SetAsInteger(F->GetAsInteger()); break;
      case edtFloat: case edtDatetime: case edtFloatProvider: case edtDatetimeProvider:
        D->SetAsFloat(F->GetAsFloat());
        break;
      case edtString: case edtStringProvider: D->SetAsString(F->GetAsString()); break;
      case edtBoolean: case edtBooleanProvider: D->SetAsBoolean(F->GetAsBoolean()); break;
      default: D->SetAsVariant(F->GetAsVariant()); break;
    }
  }
}

// ---- selections and states

std::vector<int> TVelaDBCustomGrid::GetSelectedRows(bool IncludeTitleRows) {
  std::vector<int> Rows;
  std::unordered_set<int> Seen;
  auto Take = [&](TGridSelection* S) {
    if (!S) return;
    TGridRect R;
    S->GetRect(R);
    for (int Y = R.Top; Y <= R.Bottom; ++Y) {
      if (Y < 0 || Seen.count(Y)) continue;
      if (FHandler->IsFilterRow(-1, Y)) continue;
      if (!IncludeTitleRows && FHandler->IsTitleRow(-1, Y)) continue;
      Seen.insert(Y);
      Rows.push_back(Y);
    }
  };
  TSelections& S = Selections();
  if (S.Count() == 0) Take(S.Current());
  for (int I = 0; I < S.Count(); ++I) Take(S.GetItem(I));
  return Rows;
}

// Names are compared case-insensitively, and unknown names are ignored.
void TVelaDBCustomGrid::SetComponentState(const std::string& Name, bool Value) {
  if (SameText(Name, "Enabled"))
    setEnabled(Value);
  else if (SameText(Name, "Visible"))
    setVisible(Value);
  else if (SameText(Name, "Readonly"))
    ReadOnly = Value;
}

// The old handler is freed first, so an emptied expression leaves the state without a handler. The
// setter reaches the grid only while it lives. The data source is null when the data component is
// not a TVelaDBDataSource, and the read-only slot (2) is created with its flag set.
void TVelaDBCustomGrid::RebuildStateHandler(int Which) {
  TVelaComponentStateHandler::FreeHandler(FStateHandlers[Which]);
  const std::string& Expr = Which == 0 ? FEnableExpr : (Which == 1 ? FVisibleExpr : FReadonlyExpr);
  if (Expr.empty()) return;
  auto* Ds = dynamic_cast<TVelaDBDataSource*>(GetDataComponent());
  Ref<IVelaComponentStateSetter> Setter(MakeRef<TGridStateSetter>(this).get());
  FStateHandlers[Which] = TVelaComponentStateHandler::CreateHandler(this, StateNames[Which], Setter, Which == 2,
                                                                   nullptr, Ds, Expr);
}

// The value is trimmed and compared case-insensitively, so changing "a=1" to " A=1 " does not
// rebuild the handler.
void TVelaDBCustomGrid::SetReadonlyExpr(const std::string& Value) {
  const std::string V = Trim(Value);
  if (SameText(V, FReadonlyExpr)) return;
  FReadonlyExpr = V;
  RebuildStateHandler(2);
}

void TVelaDBCustomGrid::SetEnableExpr(const std::string& Value) {
  const std::string V = Trim(Value);
  if (SameText(V, FEnableExpr)) return;
  FEnableExpr = V;
  RebuildStateHandler(0);
}

void TVelaDBCustomGrid::SetVisibleExpr(const std::string& Value) {
  const std::string V = Trim(Value);
  if (SameText(V, FVisibleExpr)) return;
  FVisibleExpr = V;
  RebuildStateHandler(1);
}

// ---- editing

void TVelaDBCustomGrid::GetEditFieldText(int ACol, std::string& Text, int ARow) {
  Text.clear();
  TVelaDBCustomFieldSetting* FS = FHandler->GetFieldSetting(ACol, ARow);
  if (!FS) return;
  if (FS->GetEditTextIsDisplayText() || FS->GetEditFieldName().empty()) {
    GetCellText(ACol, Text, ARow);
    return;
  }
  Ref<IVelaField> F = GetCellField(ACol, ARow);
  if (!F) return;
  const std::string& Name = FS->GetEditFieldName();
  const TVelaFieldKind Kind = F->GetFieldKind();
  if (StartsWith(Name, '&')) {
    Text = Kind == fkExpr ? F->GetExpression() : F->GetAsString();
  } else if (F->GetIsInvalid()) {
    Text = InvalidLabel();
  } else if (StartsWith(Name, '#')) {
    Text = GetLookupDisplayText(F, FS);
  } else if (F->GetIsNull()) {
    Text.clear();
  } else if (Kind == fkEnum) {
    Text = IntToStr(F->GetAsInteger());
  } else if (F->GetDataType() == dtDateTime) {
    Text = FloatToStr(F->GetAsFloat());
  } else {
    Text = F->GetAsString();
  }
}

// Title, total and header rows keep the base text. Listeners may replace the text, and an
// exception shows InvalidLabel.
std::string TVelaDBCustomGrid::GetEditText(int32_t ACol, int32_t ARow) {
  std::string Text = TLumenCustomFilterGrid::GetEditText(ACol, ARow);
  if (!ReadyAndBound()) return Text;
  try {
    if (FHandler->IsTitleRow(ACol, ARow) || FHandler->IsTotalRow(ACol, ARow) || FHandler->IsHeaderRow(ACol, ARow))
      return Text;
    // A filter cell edits its stored condition, which the inherited text
    // already is; it has no field setting to take a text from.
    if (!FHandler->IsFilterRow(ACol, ARow)) GetEditFieldText(ACol, Text, ARow);
    if (GetEditTextList.GetCount() > 0)
      GetEditTextList.Fire(this, ACol, ARow, GetCellField(ACol, ARow), FHandler->GetRowRecord(ACol, ARow), Text);
  } catch (const Exception&) {
    Text = InvalidLabel();
  }
  return Text;
}

// A hide requested while a commit is running is refused, so the nested request leaves the editor
// open. Returning false keeps the editor open, as a refused text does.
bool TVelaDBCustomGrid::QueryEditHide(int32_t ACol, int32_t ARow, const std::string& AText) {
  if (FCommitting) return false;
  if (!TLumenCustomFilterGrid::QueryEditHide(ACol, ARow, AText)) return false;
  TVelaBusyFlag Busy(FCommitting);
  bool Accepted = true;
  try {
    SetCellText(ACol, true, Accepted, AText, ARow);
  } catch (const Exception&) {
    // A failure that the report let through still keeps the editor open.
    Accepted = false;
  }
  return Accepted;
}

// Commits without reporting, so save errors propagate to the caller; the accepted flag is
// discarded.
void TVelaDBCustomGrid::WriteCellText(int ACol, int ARow, const std::string& Text) {
  bool Accepted = true;
  SetCellText(ACol, false, Accepted, Text, ARow);
}

// Message is placed into Fmt at %s. OnInputError may set Handled to suppress the hint box, but the
// text is refused either way.
void TVelaDBCustomGrid::ReportInputError(int ACol, int ARow, bool& Accepted, const std::string& Message,
                                         const std::string& Fmt, int ErrorCode) {
  std::string Msg = FormatDisplayPattern(Fmt, Message);
  bool Handled = false;
  if (OnInputError)
    OnInputError(this, ACol, ARow, GetCellField(ACol, ARow), FHandler->GetRowRecord(ACol, ARow), ErrorCode, Msg,
                 Handled);
  if (!Handled) ::HintBox(Msg);
  Accepted = false;
  // The user corrects the text where it was refused: the editor takes the
  // keys back, also when its window did not get the activation back from
  // the closed box.
  if (TInplaceEdit* E = InplaceEditor(); E && E->isVisible()) {
    E->activateWindow();
    E->setFocus(Qt::OtherFocusReason);
    E->selectAll();
  }
}

// The old text is the display text for title, total and header rows and the edit text otherwise;
// an unchanged text does nothing and logs nothing. A read-only model raises error 62 before any
// change. Checkbox cells store "True" or "False", with the type taken from rules first and then
// listeners.
void TVelaDBCustomGrid::SetCellText(int ACol, bool ReportErrors, bool& Accepted, const std::string& Text, int ARow) {
  if (!ReadyAndBound()) return;
  std::string OldText;
  if (FHandler->IsTitleRow(ACol, ARow) || FHandler->IsTotalRow(ACol, ARow) || FHandler->IsHeaderRow(ACol, ARow))
    GetCellText(ACol, OldText, ARow);
  else
    OldText = GetEditText(ACol, ARow);
  if (Text == OldText) return;
  Ref<IVelaRecord> Record = FHandler->GetRowRecord(ACol, ARow);
  Ref<IVelaTable> Table = Record ? Record->GetTable() : nullptr;
  Ref<IVelaModel> Model = Table ? Table->GetModel() : nullptr;
  if (Model && Model->GetReadonly()) RaiseVelaError("当前操作不允许在只读模式下执行", 62);
  std::string NewText = Text;
  TCellAttrInfo A;
  InitCellAttrInfo(A);
  GetCellRuleAttrs(ACol, A, TCellAttributes{caDataType}, ARow);
  DoQueryCellAttribute(ACol, A, TCellAttributes{caDataType}, ARow);
  // For example, typing "y" or "1" into a checkbox cell stores "True", and "n" stores "False".
  if (A.DataType == cdtCheckBox) NewText = DisplayStrToBool(NewText) ? "True" : "False";
  // What the model recorded is logged also after a failure; inside a
  // bracketed save the outer operation logs instead.
  const auto Log = [&] {
    if (FSaveCount == 0 && Model)
      LogCellCommand(Model, Record, FHandler->GetFieldSetting(ACol, ARow), NewText, OldText, ARow, ACol);
  };
  try {
    // A listener returning true takes over the save; the change is still logged.
    if (QueryEditHideList.GetCount() > 0 &&
        QueryEditHideList.Fire(this, ACol, ARow, GetCellField(ACol, ARow), Record, NewText, Accepted)) {
      Log();
      return;
    }
    try {
      Ref<IVelaRecord> Changed;
      SaveCellText(ACol, Changed, NewText, ARow);
    } catch (const EVelaException& E) {
      // The editor shows the old text again before the error is reported or rethrown.
      SetEditorText(OldText);
      if (!ReportErrors) throw;
      // Only field and field-schema errors pass their own code to the error report; all others
      // report -1.
      const bool FieldError = dynamic_cast<const EVelaFieldException*>(&E) || dynamic_cast<const EVelaFieldSchemaException*>(&E);
      ReportInputError(ACol, ARow, Accepted, E.Message(), "%s", FieldError ? E.GetCode() : -1);
    } catch (const Exception& E) {
      SetEditorText(OldText);
      if (!ReportErrors) throw;
      ReportInputError(ACol, ARow, Accepted, E.Message(), "%s", -1);
    }
  } catch (...) {
    Log();
    throw;
  }
  Log();
}

// Title, total and header rows and nested-table fields are never written. The field comes from the
// save name, or from GetFallbackSaveField when none is found. Record is set to the field's record,
// for the caller's use.
void TVelaDBCustomGrid::SaveCellText(int ACol, Ref<IVelaRecord>& Record, const std::string& Text, int ARow) {
  if (FHandler->IsTitleRow(ACol, ARow) || FHandler->IsTotalRow(ACol, ARow) || FHandler->IsHeaderRow(ACol, ARow))
    return;
  TVelaDBCustomFieldSetting* FS = FHandler->GetFieldSetting(ACol, ARow);
  if (!FS) return;
  Ref<IVelaField> F = GetCellField(ACol, ARow, true);
  if (!F) GetFallbackSaveField(ACol, ARow, F);
  if (!F || F->GetFieldKind() == fkNestedTable) return;
  Record = F->GetRecord();
  const std::string Name = FS->GetSaveFieldName().empty() ? FS->GetEditFieldName() : FS->GetSaveFieldName();
  // If setting the expression fails, the previous one is put back before the error propagates, so
  // the field does not keep a half-applied expression.
  auto SetExpressionKeeping = [&](const std::string& Expr) {
    const std::string Previous = F->GetExpression();
    try {
      F->SetExpression(Expr);
    } catch (...) {
      F->SetExpression(Previous);
      throw;
    }
  };
  // With a save rule, the parser sees the typed text and its result is what gets stored. A null or
  // invalid result clears the field.
  if (auto* P = static_cast<TVelaDBGridSettingSaveRuleParser*>(FS->GetSaveRuleParser())) {
    P->SetEditText(Text);
    P->OnQueryValue = ValueCallback();
    P->Evaluate(ARow, ACol, Record.get());
    Ref<IKexData> R = P->GetResult();
    if (!R || R->GetIsInvalid() || R->GetIsNull()) {
      AssignFieldText(ACol, ARow, std::string(), F);
      return;
    }
    const std::string Value = R->GetAsString();
    if (!StartsWith(Name, '&')) {
      AssignFieldText(ACol, ARow, Value, F);
    } else if (F->GetFieldKind() == fkEnum) {
      F->SetAsString(Value);
    } else if (F->GetDataType() == dtDateTime && !F->GetIsInvalid() && !F->GetIsNull()) {
      // Only the date is taken from the typed text; the time of day is kept. With an old value of
      // 45000.75 and a typed day of 45010, the field becomes 45010.75.
      const double Day = std::floor(StrToDateTimeEx(Text));
      const double Old = F->GetAsFloat();
      F->SetAsFloat(Day + (Old - std::floor(Old)));
    } else {
      SetExpressionKeeping(Value);
    }
    return;
  }
  if (StartsWith(Name, '&')) {
    if (F->GetFieldKind() == fkEnum)
      F->SetAsString(Text);
    else if (F->GetDataType() == dtDateTime && F->GetFieldKind() != fkExpr)
      AssignFieldText(ACol, ARow, Text, F);
    else
      SetExpressionKeeping(Text);
    return;
  }
  // Lookup input: empty text stores null, and tables not in runtime mode take the text as it is.
  // Each pick item is checked by value, then by caption, in list order. Normal data fields accept
  // free text, and any other field raises an error naming the text.
  if (StartsWith(Name, '#')) {
    const std::string T = Trim(Text);
    if (T.empty()) {
      F->SetDataIsNull(true);
      return;
    }
    Ref<IVelaTable> Table = Record ? Record->GetTable() : nullptr;
    if (!Table || Table->GetMode() != gmRuntime) {
      F->SetAsString(Text);
      return;
    }
    for (const TVelaPickItem& Item : F->GetPickList()) {
      if (Item.Value.AsString() == T) {
        F->SetAsString(T);
        return;
      }
      if (Item.Caption == T) {
        F->SetAsString(Item.Value.AsString());
        return;
      }
    }
    if (F->GetFieldKind() == fkNormalData) {
      F->SetAsString(T);
      return;
    }
    RaiseVelaErrorFmt(-1, "[%s]不在列表", Text.c_str());
  }
  // No number has a line break: such a text is refused as any other that
  // is not a number, not trimmed into one or into an empty cell.
  if (F->GetFieldKind() != fkEnum && IsNumberType(F->GetDataType()) && Text.find_first_of("\r\n") != std::string::npos)
    RaiseVelaError(Format("字段[%s]的值[%s]无效", F->GetFieldName().c_str(), Text.c_str()), -1);
  std::string Value = Text;
  Ref<IVelaFieldSchema> Schema = F->GetFieldSchema();
  bool IsDate = false;
  // Text that parses as a date skips the expression evaluation below, so "2024-01-02" is not read
  // as a subtraction.
  if (F->GetDataType() == dtDateTime) {
    try {
      StrToDateTimeEx(Trim(Text));
      IsDate = true;
    } catch (const Exception&) {
    }
  }
  // String-based schemas and empty text are never evaluated. In a number cell, "3*4" stores "12".
  if (!IsDate && !Trim(Text).empty() && Schema && Schema->GetBaseDataType() != bdtString && Record) {
    // Text typed into a number, date or Boolean cell may be an expression
    // over the record; one that does not evaluate is taken as it is. A
    // date is a date, not a subtraction.
    try {
      Ref<IKexData> R = Record->EvalExpr(Text);
      if (R && !R->GetIsInvalid() && !R->GetIsNull()) Value = R->GetAsString();
    } catch (const Exception&) {
    }
  }
  AssignFieldText(ACol, ARow, Value, F);
}

// Dates: empty text stores null, and a plain number is refused, so a raw day number cannot be
// typed. Enums: empty text stores null, an integer string stores that integer, and anything else
// goes through as text. Decimal-range numbers lose their thousand separators, so "1,234.5" stores
// "1234.5".
void TVelaDBCustomGrid::AssignFieldText(int, int, const std::string& Text, const Ref<IVelaField>& F) {
  const std::string T = Trim(Text);
  Ref<IVelaFieldSchema> Schema = F->GetFieldSchema();
  const TVelaDataType Type = F->GetDataType();
  if (Type == dtDateTime) {
    if (T.empty()) {
      F->SetDataIsNull(true);
      return;
    }
    if (IsFloatStr(T)) RaiseVelaErrorFmt(-1, "'%s' 不是合法的日期时间", Text.c_str());
    F->SetAsFloat(StrToDateTimeEx(T));
    return;
  }
  if (F->GetFieldKind() == fkEnum) {
    if (T.empty())
      F->SetDataIsNull(true);
    else if (IsIntegerStr(T))
      F->SetAsInteger(int(StrToFloatDef(T, 0)));
    else
      F->SetAsString(Text);
    return;
  }
  if (Type >= dtLongInt && Type <= dtDecimal) {
    F->SetAsString(RemoveThousandSeparators(Text));
    return;
  }
  // Cells carry UTF-8 throughout; a field kept as UTF-16 takes it widened.
  if (Schema && Schema->GetIsUniCode()) {
    // Converts the UTF-8 cell text to UTF-16 for fields whose schema is Unicode.
    F->SetAsWideString(QString::fromUtf8(Text.data(), qsizetype(Text.size())).toStdU16String());
    return;
  }
  F->SetAsString(Text);
}

// ---- measuring

int TVelaDBCustomGrid::MeasureCellHeight(int ACol, int ARow, const std::string& Text, int Width) {
  if (Text.empty()) return 0;
  TCellAttrInfo A;
  GetCellAttr(ACol, ARow, TCellAttributes{caDataType, caFontName, caFontSize, caFontStyles}, A);
  int W = Width - 2 * CellHorzMargin();
  W = ExcludeEditButtonWidth(ACol, ARow, W);
  if (TreeGrid() && IsTreeColumn(ACol))
    W -= 10 * GetRowLevel(ARow) + 20;
  else if (A.DataType == cdtCheckBox)
    W -= 13;
  if (A.DataType == cdtRichText) return GetRichTextHeight(ACol, ARow, std::max(1, W));
  const QFont F = CreateCellFont(ACol, ARow).Font;
  const std::string Wrapped = WrapTextToWidth(Text, F, std::max(1, W));
  int Lines = 1;
  for (size_t P = Wrapped.find("\r\n"); P != std::string::npos; P = Wrapped.find("\r\n", P + 2)) ++Lines;
  return Lines * QFontMetrics(F).height() + 2 * CellVertMargin();
}

// The width starts with the left and right margins. Images in layouts 0 and 1 add their width plus
// both margins again. The current cell measures the editor's text while editing. For example,
// margins of 2 and 2 with plain text 50 wide give 54, and the result is never below 10.
int TVelaDBCustomGrid::MeasureCellWidth(int ACol, int ARow, const std::string& Text) {
  TCellAttrInfo A;
  GetCellAttr(ACol, ARow,
              TCellAttributes{caDataType, caFontName, caFontSize, caFontStyles, caImageIndex, caImageLayout,
                              caLeftMargin, caRightMargin},
              A);
  int Width = A.LeftMargin + A.RightMargin;
  if (Images() && A.ImageIndex >= 0 && A.ImageLayout <= 1) Width += Images()->Width() + A.LeftMargin + A.RightMargin;
  std::string T = Text;
  if (Col() == ACol && Row() == ARow && EditorMode()) T = GetEditorText();
  const int TextW = TLumenCustomViewGrid::TextWidth(T, CreateCellFont(ACol, ARow).Font);
  if (TreeGrid() && IsTreeColumn(ACol))
    Width += 10 * (GetRowLevel(ARow) + 1) + 10 + TextW;
  else if (A.DataType == cdtCheckBox)
    Width += A.LeftMargin + A.RightMargin + 13;
  else if (A.DataType == cdtRichText)
    Width += GetRichTextWidth(ACol, ARow);
  else
    Width += TextW;
  return std::max(10, Width);
}

// Widths arrives as a copy and must have one entry per column. Spare room (the width minus a
// visible vertical scroll bar and 4) is shared among FitCols in proportion to their widths, and
// the last one takes the rounding remainder. Fit widths of 100 and 50 with 30 spare become 120 and
// 60. Columns are never shrunk to fit.
void TVelaDBCustomGrid::FitColWidths(std::vector<int> Widths, const std::vector<int>& FitCols) {
  if (int(Widths.size()) != ColCount()) return;
  int Sum = 0;
  for (int W : Widths) Sum += W + GridLineWidth();
  const int Bar = verticalScrollBar() && verticalScrollBar()->isVisible() ? verticalScrollBar()->width() : 0;
  const int Available = width() - Bar - 4;
  if (Sum < Available && !FitCols.empty()) {
    int Total = 0;
    for (int C : FitCols) Total += Widths[size_t(C)];
    const int Target = Total + Available - Sum;
    int Given = 0;
    for (int C : FitCols) {
      Widths[size_t(C)] = Total == 0 ? 0 : int(int64_t(Widths[size_t(C)]) * Target / Total);
      Given += Widths[size_t(C)];
    }
    Widths[size_t(FitCols.back())] += Target - Given;
  }
  // Narrower columns first, so that the widening ones find room.
  for (int Pass = 0; Pass < 2; ++Pass)
    for (int C = 0; C < ColCount(); ++C) {
      const bool Narrower = Widths[size_t(C)] < GetColWidth(C);
      if ((Pass == 0) == Narrower && Widths[size_t(C)] != GetColWidth(C)) SetColWidth(C, Widths[size_t(C)]);
    }
}

// ---- fill, clearing and the text clipboard

bool TVelaDBCustomGrid::CanFillCell(int ACol, int ARow) {
  if (FHandler->IsFilterRow(ACol, ARow)) return false;
  bool Can = true;
  DoQueryEditorMode(ACol, 0, Can, ARow);
  if (!Can) return false;
  TVelaDBCustomFieldSetting* FS = FHandler->GetFieldSetting(ACol, ARow);
  Ref<IVelaField> Field = GetCellField(ACol, ARow);
  if (GetEditStyle(ACol, ARow) == esEllipsisReadOnly) {
    auto* EF = static_cast<TVelaDBEditFormRule*>(FindRule(grtEditForm, FS, Field, ACol, ARow));
    if (EF && EF->GetFormEnable()) return false;
  }
  if (auto* RO = static_cast<TVelaDBReadonlyRule*>(FindRule(grtReadonly, FS, Field, ACol, ARow)))
    return !RO->GetReadonly();
  return true;
}

// Unfillable cells are skipped without an error. The text is saved directly, without SetCellText's
// listeners, logging or checkbox normalization.
void TVelaDBCustomGrid::PasteCellText(int ACol, int ARow, const std::string& Text) {
  if (!CanFillCell(ACol, ARow)) return;
  Ref<IVelaRecord> Changed;
  SaveCellText(ACol, Changed, Text, ARow);
}

// In editor mode only the editor text is emptied: always in a filter row, elsewhere only when a
// clear-cell rule allows it. The result is then 0. Otherwise every selected cell that has a
// record, allows an editor and has an allowing clear-cell rule is saved empty. Cells without such
// a rule stay as they are, and the result counts the cells whose save failed.
int TVelaDBCustomGrid::ClearCells() {
  if (!ReadyAndBound()) return 0;
  if (EditorMode()) {
    if (FHandler->IsFilterRow(Col(), Row())) {
      SetEditorText("");
    } else {
      TVelaDBCustomFieldSetting* FS = FHandler->GetFieldSetting(Col(), Row());
      auto* R = static_cast<TVelaDBClearCellRule*>(FindRule(grtClearCell, FS, GetCellField(Col(), Row()), Col(), Row()));
      if (R && R->GetAllowClear()) SetEditorText("");
    }
    return 0;
  }
  int Failed = 0;
  auto ClearRect = [&](const TGridRect& Rect) {
    // The rectangle is clipped to existing rows and columns.
    for (int Y = std::max(0, Rect.Top); Y <= Rect.Bottom && Y < TotalRowCount(); ++Y)
      for (int X = std::max(0, Rect.Left); X <= Rect.Right && X < ColCount(); ++X) {
        if (FHandler->IsFilterRow(X, Y) || !FHandler->GetRowRecord(X, Y)) continue;
        bool Can = true;
        DoQueryEditorMode(X, 0, Can, Y);
        if (!Can) continue;
        TVelaDBCustomFieldSetting* FS = FHandler->GetFieldSetting(X, Y);
        auto* R = static_cast<TVelaDBClearCellRule*>(FindRule(grtClearCell, FS, GetCellField(X, Y), X, Y));
        if (!R || !R->GetAllowClear()) continue;
        try {
          Ref<IVelaRecord> Changed;
          SaveCellText(X, Changed, std::string(), Y);
        } catch (const Exception&) {
          ++Failed;
        }
      }
  };
  TSelections& S = Selections();
  if (S.Count() == 0 && S.Current()) ClearRect(S.Current()->Rect());
  for (int I = 0; I < S.Count(); ++I) ClearRect(S.GetItem(I)->Rect());
  viewport()->update();
  return Failed;
}

// Refuses more than one selection. Rows are joined with CR LF and cells with tabs, starting after
// the non-editable fixed rows and columns. An empty result leaves the clipboard alone, but the
// call still returns true.
bool TVelaDBCustomGrid::CopyToClipboard() {
  TSelections& S = Selections();
  if (S.Count() > 1) return false;
  TGridSelection* Sel = S.Count() == 1 ? S.GetItem(0) : S.Current();
  if (!Sel) return false;
  TGridRect R = Sel->Rect();
  // Whole columns reach down through the footer's total rows as well: the
  // selection itself only knows the main grid's rows.
  if (dynamic_cast<TColSelection*>(Sel) || dynamic_cast<TFullSelection*>(Sel)) R.Bottom = TotalRowCount() - 1;
  R.Left = std::max(R.Left, FixedCols() - FixedEditCols());
  R.Top = std::max(R.Top, FixedRows() - FixedEditRows());
  R.Right = std::min(R.Right, ColCount() - 1);
  R.Bottom = std::min(R.Bottom, TotalRowCount() - 1);
  std::string Out;
  for (int Y = R.Top; Y <= R.Bottom; ++Y) {
    if (Y > R.Top) Out += "\r\n";
    for (int X = R.Left; X <= R.Right; ++X) {
      if (X > R.Left) Out += '\t';
      std::string T;
      // Each row is read at its index plus GetTextRowOffset().
      GetCellText(X, T, Y + GetTextRowOffset());
      Out += T;
    }
  }
  if (!Out.empty()) VelaClipboard().PutText(Out);
  return true;
}

namespace {

// Always returns at least one piece, and a trailing separator yields a trailing empty piece:
// "a\tb\t" gives "a", "b" and "". The paste code removes that last piece.
std::vector<std::string> SplitText(const std::string& Text, const std::string& Sep) {
  std::vector<std::string> Out;
  size_t Start = 0;
  for (;;) {
    const size_t P = Text.find(Sep, Start);
    Out.push_back(Text.substr(Start, P == std::string::npos ? std::string::npos : P - Start));
    if (P == std::string::npos) return Out;
    Start = P + Sep.size();
  }
}

// The refused cells of a paste named one by one; the rest are counted.
constexpr int kPasteRefusalsNamed = 10;

// The refused cells of a paste, listed: raised as it is.
class EPasteRefusals : public Exception {
public:
  using Exception::Exception;
};

}  // namespace

// A negative number of rows left is shown as 0.
std::string TVelaDBCustomGrid::PasteLongerThanRowsText(int Lines, int, int RowsLeft) {
  return Format("粘贴的内容有%d行，从粘贴处起只有%d行，无法粘贴。请从更靠上的行开始粘贴，或少复制几行。", Lines,
                std::max(RowsLeft, 0));
}

// Returns false, with nothing changed, when the grid is not ready, several selections exist, the
// clipboard holds no text, or the current cell lies in the non-editable fixed area. Oversized
// blocks raise errors before any cell is written. The rest runs in one model transaction that
// every refusal rolls back.
bool TVelaDBCustomGrid::PasteFromClipboard() {
  if (!IsReady() || Selections().Count() > 1) return false;
  std::string Text;
  if (!VelaClipboard().ReadText(Text) || Text.empty()) return false;
  if (Col() < FixedCols() - FixedEditCols() || Row() < FixedRows() - FixedEditRows()) return false;
  // The text lands on the selection's top-left cell, whichever of its
  // cells is current (widening a range with Shift and the arrows leaves the
  // far corner current); whole rows take it from their first column, whole
  // columns from their first row.
  TGridSelection* Sel = Selections().Count() == 1 ? Selections().GetItem(0) : Selections().Current();
  const int FirstCol = FixedCols() - FixedEditCols(), FirstRow = FixedRows() - FixedEditRows();
  const int Top = std::max(Sel ? Sel->Rect().Top : Row(), FirstRow);
  int Left = Col();
  if (dynamic_cast<TRowSelection*>(Sel))
    Left = FirstCol;
  else if (Selections().Count() == 1)
    Left = std::max(Sel->Rect().Left, FirstCol);
  // The current cell moves to the block's start: a whole column to its first row, a whole row to
  // its first column, and a single range to its top-left corner.
  if (dynamic_cast<TColSelection*>(Sel))
    MoveCurrent(Left, FirstRow, true, true, true, true);
  else if (dynamic_cast<TRowSelection*>(Sel))
    MoveCurrent(FirstCol, Row(), true, true, true, true);
  else if (Selections().Count() == 1 && (Col() != Left || Row() != Top))
    MoveCurrent(Left, Top, true, true, true, true);
  // CR LF, CR and LF all end a line: a program that ends its lines with
  // CR alone gives the same rows.
  std::string Norm;
  // For example, "a\rb\r\nc\n" becomes "a\nb\nc\n".
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] != '\r')
      Norm += Text[I];
    else if (I + 1 == Text.size() || Text[I + 1] != '\n')
      Norm += '\n';
  }
  std::vector<std::string> Lines = SplitText(Norm, "\n");
  // A final line ending does not add an empty row.
  if (!Lines.empty() && Lines.back().empty()) Lines.pop_back();
  std::vector<std::vector<std::string>> Cells;
  // The rows and columns the block's texts reach: a blank line or a cell
  // that brings nothing past the grid's edge carries nothing that could be
  // lost there.
  int Reach = 0, Across = 0;
  for (const std::string& Line : Lines) {
    Cells.push_back(SplitText(Line, "\t"));
    std::vector<std::string>& Parts = Cells.back();
    // A trailing tab does not add an empty cell at the end of a line.
    if (!Parts.empty() && Parts.back().empty()) Parts.pop_back();
    // Reach ends up as the number of the last line with content, and Across as the widest position
    // of content in any line.
    for (int P = int(Parts.size()); P > 0; --P)
      if (!PasteTextBringsNothing(Parts[size_t(P) - 1])) {
        Reach = int(Cells.size());
        Across = std::max(Across, P);
        break;
      }
  }
  // A block longer than the rows left is offered rows only where the grid
  // can add them; elsewhere it is refused whole before any cell changes,
  // rather than pasted in part with the rest of its lines gone unsaid. No
  // grid adds columns: a block wider than the columns left is refused so.
  const int RowsLeft = TotalRowCount() - Top, ColsLeft = ColCount() - Left;
  // Refused before the transaction starts, so nothing has changed yet.
  if (Reach > RowsLeft && !CanAppendRows()) RaiseVelaError(PasteLongerThanRowsText(Reach, Top, RowsLeft), -1);
  if (Across > ColsLeft)
    RaiseVelaError(Format("粘贴的内容有%d列，从粘贴处起只有%d列，无法粘贴。请从更靠左的列开始粘贴，或少复制几列。",
                          Across, std::max(ColsLeft, 0)),
                   -1);
  Ref<IVelaModel> Model = GetEditModel();
  if (Model) Model->BeginTransaction();
  try {
    // Rows not added (the offer declined, an action that added fewer)
    // refuse the block as a grid that adds none does: its lines past the
    // last row would be gone unsaid.
    if (Reach > RowsLeft) {
      if (ConfirmBox("粘贴区域行数过小，是否扩充当前行以适应粘贴内容？", false, 1) == IDYES)
        AppendRows(Reach - RowsLeft);
      // Checked again after the offer, because the user may decline or fewer rows may be added
      // than asked.
      if (Reach > TotalRowCount() - Top)
        throw EPasteRefusals(PasteLongerThanRowsText(Reach, Top, TotalRowCount() - Top));
    }
    int Width = 0, Height = 0;
    // Every refused cell is named, so that one try shows all there is to
    // correct; the cells after a refused one are still tried for that, and
    // all is put back. A grid without a model to put back stops at the
    // first, as the cells before it stay written.
    std::vector<std::string> Refused;
    int RefusedCount = 0;
    // Both loops stop at the grid's edge, so content-free parts past it are dropped rather than
    // written.
    for (size_t K = 0; K < Lines.size() && Top + int(K) < TotalRowCount(); ++K) {
      const std::vector<std::string>& Parts = Cells[K];
      for (size_t P = 0; P < Parts.size() && Left + int(P) < ColCount(); ++P) {
        try {
          PasteCellText(Left + int(P), Top + int(K), Parts[P]);
        } catch (const Exception& E) {
          // Without a model nothing can be rolled back, so the first error ends the paste and the
          // generic handler below prefixes its message.
          if (!Model) throw;
          if (++RefusedCount <= kPasteRefusalsNamed) Refused.push_back(E.Message());
        }
      }
      // Width keeps the part count of the last pasted line, which sizes the new selection.
      Width = int(Parts.size());
      Height = int(K) + 1;
    }
    // A single refusal is thrown as a plain Exception and gets the generic prefix below; several
    // become one EPasteRefusals message. Both cases roll back.
    if (RefusedCount == 1) throw Exception(Refused.front());
    if (RefusedCount > 1) {
      std::string Message = Format("粘贴失败，有%d个单元格的内容无效：", RefusedCount);
      for (const std::string& M : Refused) Message += "\n" + M;
      if (RefusedCount > kPasteRefusalsNamed)
        Message += Format("\n……另有%d个，未一一列出", RefusedCount - kPasteRefusalsNamed);
      throw EPasteRefusals(Message);
    }
    // The selection is set to the pasted block, clipped to the grid.
    if (Width > 0 && Height > 0)
      Selections().SetRange(TGridRect{Left, Top, std::min(ColCount() - 1, Left + Width - 1),
                                      std::min(TotalRowCount() - 1, Top + Height - 1)},
                            true);
    viewport()->update();
    // The transaction is ended only after a clean paste; every error path rolls back instead.
    if (Model) Model->EndTransaction();
  } catch (const EPasteRefusals& E) {
    if (Model) Model->Rollback();
    RaiseVelaError(E.Message(), -1);
  } catch (const Exception& E) {
    if (Model) Model->Rollback();
    RaiseVelaError(Format("粘贴失败，详细信息如下：%s", E.Message().c_str()), -1);
  }
  return true;
}

// Returns the number of cells that failed. Copy mode repeats the source block, and series mode
// counts on from the first source text. The current cell's setting forces copying when it shows a
// computed display expression: no edit field, or an '=' expression that does not name the edit
// field.
int TVelaDBCustomGrid::FillRange(const TGridRect& Src, const TGridRect& Dest, bool Ctrl) {
  int Failed = 0;
  std::string First;
  GetCellText(Src.Left, First, Src.Top);
  TVelaDBCustomFieldSetting* CurFS = FHandler->GetFieldSetting(Col(), Row());
  bool Copy = false;
  if (CurFS && !CurFS->GetDisplayExpr().empty() &&
      (CurFS->GetEditFieldName().empty() ||
       (CurFS->GetDisplayExpr()[0] == '=' &&
        !SameText(Trim(CurFS->GetDisplayExpr().substr(1)), CurFS->GetEditFieldName())))) {
    Copy = true;
  } else {
    std::string NoComma = First;
    NoComma.erase(std::remove(NoComma.begin(), NoComma.end(), ','), NoComma.end());
    const bool Single = Src.Left == Src.Right && Src.Top == Src.Bottom;
    // A multi-cell source always copies. From a single cell, a number or date copies unless Ctrl
    // is held (Ctrl makes a series), while other text makes a series unless Ctrl is held. Commas
    // are ignored when testing for a number.
    if (IsFloatStr(Trim(NoComma)) || IsDateTimeStr(Trim(First)))
      Copy = !Single || !Ctrl;
    else
      Copy = !Single || Ctrl;
  }
  // In a tree, rows under a collapsed ancestor are skipped. The walk stops after 256 ancestors.
  auto Hidden = [&](int Y) {
    if (!TreeGrid()) return false;
    for (int P = GetParentRow(Y), Guard = 0; P >= 0 && Guard < 256; P = GetParentRow(P), ++Guard)
      if (!GetRowExpanded(P)) return true;
    return false;
  };
  auto Writable = [&](int X, int Y) {
    bool Can = true;
    DoQueryEditorMode(X, 0, Can, Y);
    return Can && !Hidden(Y);
  };
  // The series: prefix, start value, digits.
  std::string Prefix;
  double Start = 0;
  size_t Digits = 0;
  bool IsDate = false;
  if (!Copy) {
    const std::string T = Trim(First);
    std::string NoComma = T;
    NoComma.erase(std::remove(NoComma.begin(), NoComma.end(), ','), NoComma.end());
    if (IsFloatStr(NoComma)) {
      std::string Rest = NoComma;
      if (!Rest.empty() && Rest[0] == '-') {
        Prefix = "-";
        Rest.erase(0, 1);
      }
      Start = StrToFloatDef(Rest, 0);
      // Digits keeps the written width for zero padding, so "007" continues "008", "009".
      Digits = Rest.size();
      // A negative start counts on by value: "-5" goes on -4, -3.
      if (Prefix == "-") {
        // The sign is folded into Start and no padding applies, so "-5" continues -4, -3.
        Start = -Start;
        Prefix.clear();
        Digits = 0;
      }
    } else if (IsDateTimeStr(T)) {
      Start = StrToDateTimeEx(T);
      IsDate = true;
    } else {
      // Text ending in digits continues its number: "Item09" gives Prefix "Item", Start 9 and
      // Digits 2, so the next cells are "Item10", "Item11". Text without trailing digits falls
      // back to copying.
      size_t P = T.size();
      while (P > 0 && T[P - 1] >= '0' && T[P - 1] <= '9') --P;
      if (P == T.size() || !IsIntegerStr(T.substr(P))) {
        Copy = true;
      } else {
        Prefix = T.substr(0, P);
        Start = StrToFloatDef(T.substr(P), 0);
        Digits = T.size() - P;
      }
    }
  }
  auto SeriesText = [&](double V) {
    if (IsDate) return DateTimeToStrEx(V);
    std::string Num;
    const double Frac = std::fabs(V - std::trunc(V));
    // Whole values print through llround, so 3.0000000001 prints "3".
    if (Frac < 1e-9) {
      Num = IntToStr(int64_t(std::llround(V)));
    } else {
      // Keep the decimals the start was written with: "0.10" goes on 1.10.
      const std::string S0 = Trim(First);
      const size_t Dot = S0.find('.');
      const int Places = Dot == std::string::npos ? 0 : int(S0.size() - Dot - 1);
      Num = Format("%.*f", Places, V);
    }
    bool Neg = !Num.empty() && Num[0] == '-';
    if (Neg) Num.erase(0, 1);
    while (Num.size() < Digits) Num.insert(Num.begin(), '0');
    return Prefix + (Neg ? "-" : "") + Num;
  };
  for (int Y = Dest.Top; Y <= Dest.Bottom; ++Y)
    for (int X = Dest.Left; X <= Dest.Right; ++X) {
      if (Src.Contains(X, Y)) continue;
      if (!Writable(X, Y)) continue;
      try {
        if (Copy) {
          const int W = Src.Right - Src.Left + 1, H = Src.Bottom - Src.Top + 1;
          // The source cell wraps in both directions by offset modulo the source size. With source
          // columns 2 to 3, column 6 reads column 2, and column 1 reads column 3.
          const int SX = X < Src.Left ? Src.Right - ((Src.Right - X) % W) : Src.Left + ((X - Src.Left) % W);
          const int SY = Y < Src.Top ? Src.Bottom - ((Src.Bottom - Y) % H) : Src.Top + ((Y - Src.Top) % H);
          if (!CanFillCell(X, Y)) continue;
          std::string T;
          GetCellText(SX, T, SY);
          TVelaDBCustomFieldSetting* SF = FHandler->GetFieldSetting(SX, SY);
          TVelaDBCustomFieldSetting* DF = FHandler->GetFieldSetting(X, Y);
          auto* SB = dynamic_cast<TVelaDBFieldSetting*>(SF);
          auto* DB = dynamic_cast<TVelaDBFieldSetting*>(DF);
          Ref<IVelaField> From = GetCellField(SX, SY, true);
          Ref<IVelaField> To = GetCellField(X, Y, true);
          // Fields of the same band are copied value to value, which keeps their type, skipping
          // invalid sources and read-only targets. All other cells are written through their
          // display text.
          if (SB && DB && SB->GetBand() == DB->GetBand() && From && To) {
            if (!From->GetIsInvalid() && !To->GetReadonly()) To->Assign(From);
          } else {
            WriteCellTextQuiet(X, Y, T);
          }
        } else {
          // The value grows with the distance from the source's top-left cell. One row below gives
          // Start + 1, one row above Start - 1, and a diagonal step adds both distances.
          const double V = Start + (Y - Src.Top) + (X - Src.Left);
          WriteCellTextQuiet(X, Y, SeriesText(V));
        }
      } catch (const Exception&) {
        ++Failed;
      }
    }
  viewport()->update();
  return Failed;
}

// Listeners may veto the fill. Ctrl is read from the keyboard state when the fill ends. Failed
// cells and errors are shown as hints rather than raised.
void TVelaDBCustomGrid::DoFillChanged(const TGridRect& ASrc, const TGridRect& ADes) {
  TLumenCustomFilterGrid::DoFillChanged(ASrc, ADes);
  if (!ReadyAndBound()) return;
  try {
    bool Can = true;
    if (QueryFillChangedList.GetCount() > 0) QueryFillChangedList.Fire(this, ASrc, ADes, Can);
    if (!Can) return;
    const int Failed = FillRange(ASrc, ADes, QGuiApplication::keyboardModifiers() & Qt::ControlModifier);
    if (Failed > 0) ::HintBox(Format("有%d个单元格未能填充", Failed));
  } catch (const Exception& E) {
    ::HintBox(E.Message());
  }
}

// The base class handles the key first and may consume it by zeroing AKey. Unmodified Ctrl+C,
// Ctrl+X and Ctrl+V outside the editor are consumed here, and Ctrl+X copies without clearing. Keys
// 46 and 8 without modifiers clear: inside the editor only for the styles below, outside it over
// the selection, with failures reported as a count.
void TVelaDBCustomGrid::DoKeyDown(uint16_t& AKey, TShiftState AShift) {
  TLumenCustomFilterGrid::DoKeyDown(AKey, AShift);
  if (AKey == 0 || !ReadyAndBound()) return;
  try {
    const bool Ctrl = AShift.Contains(ssCtrl) && !AShift.Contains(ssAlt) && !AShift.Contains(ssShift);
    if (!EditorMode() && Ctrl && (AKey == 'C' || AKey == 'X' || AKey == 'V')) {
      const uint16_t Key = AKey;
      AKey = 0;
      // A registered clipboard action that handles the key replaces the built-in copy and paste.
      if (RunClipboardAction(Key)) return;
      if (Key == 'V')
        PasteFromClipboard();
      else
        CopyToClipboard();
      return;
    }
    if (KeyDownList.GetCount() > 0 && KeyDownList.Fire(this, AKey, AShift)) return;
    if ((AKey == 46 || AKey == 8) && AShift.Empty()) {
      if (EditorMode()) {
        const TEditStyle St = GetEditStyle(Col(), Row());
        if (St == esDropDownList) {
          // A list editor takes no typing: the key is the only way to leave
          // an optional choice empty.
          Ref<IVelaField> F = GetCellField(Col(), Row());
          if (F && !F->GetReadonly() && !(F->GetFieldSchema() && F->GetFieldSchema()->GetRequired())) {
            SetEditorText("");
            AKey = 0;
          }
        } else if (St == esEllipsisReadOnly || St == esDropDownWindowReadOnly) {
          // For read-only ellipsis and window styles, clearing in editor mode empties only the
          // editor text, and only when a clear-cell rule allows it.
          ClearCells();
        }
        return;
      }
      const int Failed = ClearCells();
      if (Failed > 0) ::HintBox(Format("有%d个单元格未能清除", Failed));
      AKey = 0;
    }
  } catch (const Exception& E) {
    ::HintBox(E.Message());
  }
}
