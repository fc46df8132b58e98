/*
 * Parses, writes back and checks GET statements and their field lists. Tokenize finds the
 * statement's top-level keywords and where each clause begins. Parse cuts the text between those
 * tokens into clauses, hands each to a field or sub-object, and records source positions in
 * MapInfos, which Check later reads back to place its errors. TZestGetTableField handles one item
 * of the field list (an expression, an optional AS name and a :[...] property list), and
 * TZestGetTableFields joins the items into lines wrapped at a width of 100. Initialize must run
 * before any other method, since the rest dereference the sub-objects it creates.
 */
#include "ZestGet.h"

#include <algorithm>

#include "VelaUtils.h"

namespace {

// Format for an unrecognized statement; the %s receives the trimmed statement text.
constexpr const char* SIllegalStatement = "非法Zest语句[%s]";
// Parenthesized and bracketed runs come back as single group tokens, which keeps keywords inside
// sub-selects and property lists from being taken as GET clauses; comments are skipped.
constexpr TTextParserOptions tpoGroups = tpoParenGroup | tpoBracketGroup | tpoSkipComments;
using TRawTokens = std::vector<TZestRawToken>;

// Turns a 1-based offset within a statement into an absolute position. With the statement at
// Position 10, offset 1 maps to 10 and offset 5 to 14.
int32_t Abs(int32_t Position, int32_t Offset) { return Position + Offset - 1; }

// A 1-based inclusive slice that clamps both ends. Slice("abcde", 0, 9) yields "abcde",
// Slice("abcde", 2, 3) yields "bc", and To below From yields an empty string.
std::string Slice(const std::string& S, int32_t From, int32_t To) {
  if (From < 1) From = 1;
  if (To > int32_t(S.size())) To = int32_t(S.size());
  if (To < From) return {};
  return S.substr(size_t(From) - 1, size_t(To - From + 1));
}

std::string ObjText(TZestObject& Obj, int32_t Indent) {
  std::string S;
  Obj.ToText(Indent, S);
  return S;
}

// Compares case-sensitively, so callers pass the upper-cased token text held in Upper.
bool OneOf(const std::string& W, std::initializer_list<const char*> Set) {
  return std::any_of(Set.begin(), Set.end(), [&](const char* S) { return W == S; });
}

// Properties as they are written back: the items between ":[" and "]", with no space before the
// colon.
std::string PropsText(TZestKeyValueItems& Props) { return ":[" + ObjText(Props, 0) + "]"; }

}  // namespace

// ===========================================================================
// Fields

void TZestGetTableField::Initialize(TZestMapInfos* MapInfos) {
  TZestField::Initialize(MapInfos);
  // ExtProps must exist before SplitName, Parse, Reset, Assign or ToText run, because all of them
  // dereference it.
  ExtProps = Create<TZestKeyValueItems>(this, {}, 0, MapInfos);
}

void TZestGetTableField::Reset() {
  TZestField::Reset();
  // Clears the extended properties along with the base state, so a reused field does not keep the
  // previous item's :[...] list.
  ExtProps->Clear();
}

void TZestGetTableField::Assign(const TZestObject& Source) {
  TZestField::Assign(Source);
  // Source must be a TZestGetTableField; the cast is not checked.
  ExtProps->Assign(*static_cast<const TZestGetTableField&>(Source).ExtProps);
}

void TZestGetTableField::SplitName(const std::string& Text, std::string& Name, std::string& Props, int32_t Position) {
  // The last ":[" marks the properties. "Code:[Width=10]" splits into Name "Code" and Props
  // "[Width=10]", since taking the text from P + 1 drops the colon.
  const size_t P = Text.rfind(":[");
  Name = Trim(P == std::string::npos ? Text : Text.substr(0, P));
  Props = P == std::string::npos ? std::string() : Trim(Text.substr(P + 1));
  // ExtProps are cleared before the early return, so a name without properties also drops any
  // earlier ones.
  ExtProps->Clear();
  if (Props.empty()) return;
  if (!IsBracketed(Props)) RaiseZestErrorFmt(Position, "非法语句[%s]，扩展属性必须用[]括起来", Name.c_str());
  // Parsed with no MapInfos, so this path records no property positions.
  ExtProps->Parse(StripBrackets(Props), nullptr, Position);
}

void TZestGetTableField::SetFieldName(const std::string& Name) {
  std::string N, Props;
  // Only the bare name reaches FieldName, while SplitName replaces ExtProps as a side effect.
  // Errors found here report position 1.
  SplitName(Name, N, Props, 1);
  FieldName = N;
}

void TZestGetTableField::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestField::Parse(Text, MapInfos, Position);
  // Only the first top-level AS counts; an AS inside parentheses is part of a group token and is
  // not seen.
  const TRawTokens T = ReadZestTokens(Text, tpoGroups);
  size_t As = T.size();
  for (size_t I = 0; I < T.size(); ++I)
    if (T[I].Upper == "AS") {
      As = I;
      break;
    }
  std::string Expression, NamePart;
  // NamePos starts at the item's first non-blank character and is moved behind AS when one is
  // found.
  int32_t NamePos = Position + LeadingBlankCount(Text);
  if (As < T.size()) {
    // With AS, the expression is everything before the keyword, and its relation path name, if it
    // has one, goes to PathName. For example, "Price * Qty AS Total" gives expression "Price *
    // Qty" and name "Total".
    Expression = Slice(Text, 1, T[As].Start - 1);
    std::string P;
    if (ParseRelationFieldPath(Expression, P)) PathName = P;
    const std::string Rest = Slice(Text, T[As].End + 1, int32_t(Text.size()));
    NamePart = Trim(Rest);
    NamePos = Abs(Position, T[As].End + 1 + LeadingBlankCount(Rest));
  } else {
    std::string P;
    const std::string S = Trim(Text);
    if (ParseRelationFieldPath(S, P)) PathName = P;
    NamePart = S;
  }
  std::string Name, Props;
  // The same last-":[" split as SplitName, but here errors report NamePos and the properties are
  // parsed with MapInfos.
  const size_t Cut = NamePart.rfind(":[");
  Name = Trim(Cut == std::string::npos ? NamePart : NamePart.substr(0, Cut));
  Props = Cut == std::string::npos ? std::string() : Trim(NamePart.substr(Cut + 1));
  // Without AS, a relation path becomes its own expression and its path name becomes the field
  // name. Any other bare item keeps an empty expression and is a plain field name.
  if (As >= T.size() && !PathName.empty()) {
    Expression = Name;
    Name = PathName;
  }
  // Catches items such as "X AS" or a lone ":[...]" that leave no name.
  if (Name.empty()) RaiseZestErrorFmt(NamePos, "非法语句[%s]，缺字段名", Trim(Text).c_str());
  // A wildcard takes no AS, whichever side of it the star stands on.
  if (As < T.size() && (IsAllFieldsSpec(Name) || IsAllFieldsSpec(Trim(Expression))))
    RaiseZestErrorFmt(NamePos, "非法语句[%s]，通配符*的字段不能带AS子句", Trim(Text).c_str());
  if (!Props.empty()) {
    if (!IsBracketed(Props)) RaiseZestErrorFmt(NamePos, "非法语句[%s]，扩展属性必须用[]括起来", Name.c_str());
    ExtProps->Parse(StripBrackets(Props), MapInfos, NamePos);
  }
  CheckFieldName(Name, NamePos);
  FieldName = Name;
  // The name's position is stored under "FieldName". The expression, however, is parsed at the
  // item's start Position, not at NamePos.
  SetObjectPosition(this, MapInfos, "FieldName", NamePos);
  Expr->Parse(Expression, MapInfos, Position);
}

void TZestGetTableField::CheckFieldName(const std::string& Name, int32_t Position) {
  ::CheckFieldName(this, Name, Position, true);
}

bool TZestGetTableField::WritesOwnLine() const {
  // True exactly when ToText takes its AS branch, because there is an expression whose path name
  // differs from the field name under SameText, or when there are properties.
  const bool Alias = !Expr->GetExprText().empty() && !SameText(PathName, FieldName);
  return Alias || ExtProps->Count() > 0;
}

void TZestGetTableField::ToText(int32_t Indent, std::string& Text) {
  const std::string& E = Expr->GetExprText();
  const std::string Props = ExtProps->Count() > 0 ? PropsText(*ExtProps) : std::string();
  // There are three written forms. A path whose path name matches the field name goes out as the
  // expression alone, any other expression as "expression AS name", and a plain field as its name.
  // Each is followed by its :[...] properties when there are any.
  if (!E.empty() && SameText(PathName, FieldName))
    Text = Spaces(Indent) + E + Props;
  else if (!E.empty())
    Text = Spaces(Indent) + E + " AS " + FieldName + Props;
  else
    Text = Spaces(Indent) + FieldName + Props;
}

void TZestGetTableFields::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestObjectList::Parse(Text, MapInfos, Position);
  // The base Parse runs first, then ParseItems creates each item as a TZestGetTableField.
  ParseItems(Text, MapInfos, &ZestClassOf<TZestGetTableField>, Position);
}

void TZestGetTableFields::ToText(int32_t Indent, std::string& Text) {
  // Width counts the characters on the current line, starting at the indent.
  Text = Spaces(Indent);
  int32_t Width = Indent;
  bool PrevOwn = false;
  for (int32_t I = 0; I < Count(); ++I) {
    auto* F = static_cast<TZestGetTableField*>(Items(I));
    const std::string S = ObjText(*F, 0);
    const bool Own = F->WritesOwnLine();
    if (I > 0) {
      // A new line starts before an item that writes its own line, after such an item, or when ",
      // " plus the item would reach 100. At width 95, a 3-character item gives 95 + 2 + 3 = 100
      // and wraps.
      if (Own || PrevOwn || Width + 2 + int32_t(S.size()) >= 100) {
        Text += "," + std::string(SCRLF) + Spaces(Indent);
        Width = Indent;
      } else {
        Text += ", ";
        Width += 2;
      }
    }
    Text += S;
    Width += int32_t(S.size());
    PrevOwn = Own;
  }
}

// ===========================================================================
// GET

void TZestGetTableStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestStatement::Initialize(MapInfos);
  // Every sub-object is created here. Parse, Reset, Assign, ToText and Check all dereference them
  // without a null test.
  FromSelect = Create<TZestSelectStatement>(this, {}, 0, MapInfos);
  ExtProps = Create<TZestKeyValueItems>(this, {}, 0, MapInfos);
  Fields = Create<TZestGetTableFields>(this, {}, 0, MapInfos);
  OrderBys = Create<TZestOrderBys>(this, {}, 0, MapInfos);
  Where = Create<TZestExprStatement>(this, {}, 0, MapInfos);
  FilterByMaster = Create<TZestStrings>(this, {}, 0, MapInfos);
  FilterMaster = Create<TZestStrings>(this, {}, 0, MapInfos);
}

void TZestGetTableStatement::SetPrimaryKeyMinVal(int32_t Value) {
  // Zero is allowed, and 1 is the value Reset restores. A negative value raises at position 1.
  if (Value < 0) RaiseZestError("PrimaryKeyMinVal必须大于等于0", 1);
  FPrimaryKeyMinVal = Value;
}

// Produces the keyword tokens in text order, with GET always first, and each token gets a
// ClauseStart just past its keyword. Most clause keywords also step over the word that follows
// them, so that word is never read as a keyword. In "INTO Where", for example, Where is the table
// name, not a WHERE clause.
std::unique_ptr<TZestTokens> TZestGetTableStatement::Tokenize(const std::string& Text, int32_t Position) {
  const std::string S = TrimStatementEnd(Text);
  const TRawTokens T = ReadZestTokens(S, tpoGroups);
  if (T.empty() || T[0].Upper != "GET")
    RaiseZestErrorFmt(Position + LeadingBlankCount(Text), SIllegalStatement, Trim(Text).c_str());
  auto Tokens = std::make_unique<TZestTokens>();
  TZestToken* Get = Tokens->Add("GET", T[0].Start, T[0].End + 1);
  auto Last = [&]() -> std::string { return Tokens->Items(Tokens->Count() - 1)->Name; };
  auto Add = [&](size_t I) { Tokens->Add(T[I].Upper == ":" ? ":" : T[I].Upper, T[I].Start, T[I].End + 1); };
  auto Next = [&](size_t I) -> std::string { return I < T.size() ? T[I].Upper : std::string(); };
  // The keywords after which DISPLAYNAME, PRIMARYKEYMINVAL and the flags are accepted, tested
  // against Last() through OneOf.
  const auto Props = {"FROM", "INTO", "AS", ":", "DISPLAYNAME", "PRIMARYKEYMINVAL", "COMMANDENABLE",
                      "APPLYUPDATEENABLE", "ISPROPTABLE", "INTERSECTION"};
  size_t I = 1;
  while (I < T.size()) {
    const std::string& W = T[I].Upper;
    // A group token is skipped whole, whatever keywords it contains.
    if (T[I].Kind == ttParenGroup || T[I].Kind == ttBracketGroup) {
      ++I;
    } else if (W == "DISTINCT" && (T[I - 1].Upper == "GET" || T[I - 1].Upper == "DISTINCT")) {
      Add(I);
      Get->ClauseStart = T[I].End + 1;
      ++I;
    } else if (W == "TOP" && (T[I - 1].Upper == "GET" || T[I - 1].Upper == "DISTINCT")) {
      // TOP takes the next token as its value: its clause starts at that token, and GET's clause
      // moves past it. "GET TOP 10 A, B" therefore leaves "A, B" as the field list.
      Tokens->Add("TOP", T[I].Start, I + 1 < T.size() ? T[I + 1].Start : T[I].End + 1);
      Get->ClauseStart = (I + 1 < T.size() ? T[I + 1].End : T[I].End) + 1;
      I += 2;
    } else if (W == "ORDER" && Next(I + 1) == "BY") {
      Add(I);
      Add(I + 1);
      I += 3;
    } else if (W == "FILTER" && Next(I + 1) == "MASTER") {
      Add(I);
      Add(I + 1);
      I += 2;
    } else if (W == "FILTER" && Next(I + 1) == "BY" && Next(I + 2) == "MASTER") {
      Add(I);
      Add(I + 1);
      Add(I + 2);
      I += 3;
    } else if (W == "INTERSECTION") {
      Add(I);
      ++I;
    } else if (W == "FROM" || W == "INTO" || W == "WHERE") {
      Add(I);
      I += 2;
    } else if ((W == ":" && (Last() == "FROM" || Last() == "INTO" || Last() == "AS")) ||
               (W == "AS" && (Last() == "FROM" || Last() == "INTO" || Last() == ":"))) {
      Add(I);
      I += 2;
    } else if ((W == "DISPLAYNAME" || W == "PRIMARYKEYMINVAL") && OneOf(Last(), Props)) {
      Add(I);
      I += 2;
    } else if ((W == "COMMANDENABLE" || W == "APPLYUPDATEENABLE" || W == "ISPROPTABLE") &&
               (OneOf(Last(), Props) || Last() == "NOT")) {
      Add(I);
      ++I;
    } else if (W == "NOT" && OneOf(Last(), Props) &&
               (Next(I + 1) == "COMMANDENABLE" || Next(I + 1) == "APPLYUPDATEENABLE")) {
      Add(I);
      ++I;
    } else {
      ++I;
    }
  }
  return Tokens;
}

void TZestGetTableStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  // The same trimmed text is tokenized and sliced, so token offsets index S.
  const std::string S = TrimStatementEnd(Text);
  std::unique_ptr<TZestTokens> Tokens = Tokenize(S, Position);
  const int32_t N = Tokens->Count();
  auto Tok = [&](int32_t I) { return Tokens->Items(I); };
  // A token's clause runs from its ClauseStart to the first later token that starts at or after
  // that point, or to the end of the text. In "GET DISTINCT A FROM T", GET's clause starts after
  // DISTINCT; the DISTINCT token starts earlier and is passed over, and FROM ends the clause at
  // "A".
  auto Clause = [&](int32_t I, std::string& C) -> int32_t {
    const TZestToken* K = Tok(I);
    int32_t To = int32_t(S.size());
    for (int32_t J = I + 1; J < N; ++J)
      if (Tok(J)->Start >= K->ClauseStart) {
        To = Tok(J)->Start - 1;
        break;
      }
    // TOP's clause is exactly the one token after it, or empty when the text ends there.
    if (K->Name == "TOP") {
      TLumenTextParser P(S, tpoGroups);
      P.SetPosition(K->ClauseStart);
      P.Advance();
      To = P.GetTokenKind() == ttEnd ? K->ClauseStart - 1 : P.GetTokenEnd();
    }
    const std::string Raw = Slice(S, K->ClauseStart, To);
    C = Trim(Raw);
    // Returns the absolute position of the clause's first non-blank character.
    return Abs(Position, K->ClauseStart + LeadingBlankCount(Raw));
  };
  // Rejects a second occurrence of a clause and names the clause in the message.
  auto Once = [&](bool Set, const char* Name, int32_t At) {
    if (Set) RaiseZestErrorFmt(At, "%s子句已存在", Name);
  };
  for (int32_t I = 0; I < N; ++I) {
    const std::string& Name = Tok(I)->Name;
    std::string C;
    const int32_t At = Clause(I, C);
    // Every token gets its clause computed. ORDER, FILTER and NOT, however, are handled through
    // their neighbours and do nothing themselves.
    if (Name == "GET") {
      Fields->Parse(C, MapInfos, At);
    } else if (Name == "DISTINCT") {
      if (Distinct) RaiseZestError("Distinct标识符已存在", Abs(Position, Tok(I)->Start));
      Distinct = true;
    } else if (Name == "TOP") {
      Once(!Top.empty(), "TOP", At);
      Top = C;
      SetObjectPosition(this, MapInfos, "TOP", At);
    } else if (Name == "FROM") {
      Once(!FromTableName.empty() || FromSelect->BlockCount() > 0, "From", At);
      // A parenthesized FROM holds either a $ macro table name or a sub-select, and both are
      // positioned one past the opening parenthesis. A macro is stored without its parentheses,
      // which ToText puts back.
      if (IsParenthesized(C)) {
        const std::string Inner = C.substr(1, C.size() - 2);
        if (!Trim(Inner).empty() && Trim(Inner)[0] == '$') {
          CheckTableName(Inner, At + 1, true, true, true, true);
          FromTableName = Trim(Inner);
          SetObjectPosition(this, MapInfos, "FromTableName", At + 1);
        } else {
          FromSelect->Parse(Inner, MapInfos, At + 1);
        }
      } else {
        CheckTableName(C, At, true, true, true, true);
        FromTableName = C;
        SetObjectPosition(this, MapInfos, "FromTableName", At);
      }
    } else if (Name == "AS") {
      Once(!AliasName.empty(), "AS", At);
      CheckName(C, "表别名", At);
      AliasName = C;
      SetObjectPosition(this, MapInfos, "AliasName", At);
    } else if (Name == ":") {
      Once(ExtProps->Count() > 0, "扩展属性", At);
      if (!IsBracketed(C)) RaiseZestError("扩展属性必须用[]括起来", At);
      // At + 1 skips the "[" that StripBrackets removes.
      ExtProps->Parse(StripBrackets(C), MapInfos, At + 1);
    } else if (Name == "INTO") {
      Once(!ResultTableName.empty(), "Into", At);
      // Checked again with the same flags in Check, from the position recorded next.
      CheckTableName(C, At, true, false, false, false);
      ResultTableName = C;
      SetObjectPosition(this, MapInfos, "ResultTableName", At);
    } else if (Name == "WHERE") {
      Once(!Where->GetExprText().empty(), "Where", At);
      Where->Parse(C, MapInfos, At);
    } else if (Name == "DISPLAYNAME") {
      Once(!DisplayName.empty(), "DisplayName", At);
      DisplayName = C;
    } else if (Name == "PRIMARYKEYMINVAL") {
      int32_t V = 0;
      // The value must be integer text that fits an int32_t and is not negative.
      if (!IsIntegerStr(C) || !TryStrToInt(C, V)) RaiseZestErrorFmt(At, "非法PrimaryKeyMinVal值[%s]", C.c_str());
      if (V < 0) RaiseZestErrorFmt(At, "非法PrimaryKeyMinVal值[%s]，必须>=0", C.c_str());
      FPrimaryKeyMinVal = V;
    } else if (Name == "COMMANDENABLE" || Name == "APPLYUPDATEENABLE") {
      // Written as "NOT CommandEnable" the flag goes false; without NOT it is set true, which is
      // also its default.
      const bool Value = !(I > 0 && Tok(I - 1)->Name == "NOT");
      (Name == "COMMANDENABLE" ? CommandEnable : ApplyUpdateEnable) = Value;
    } else if (Name == "INTERSECTION") {
      Intersection = true;
    } else if (Name == "ISPROPTABLE") {
      IsPropTable = true;
    } else if (Name == "BY" && I > 0 && Tok(I - 1)->Name == "ORDER") {
      // The ORDER BY list hangs on the BY token, because ORDER's clause ends where BY starts.
      Once(OrderBys->Count() > 0, "Order By", At);
      OrderBys->Parse(C, MapInfos, At);
    } else if (Name == "MASTER") {
      // MASTER behind BY is FILTER BY MASTER, otherwise it is FILTER MASTER, and each fills its
      // own list.
      const bool ByMaster = I > 0 && Tok(I - 1)->Name == "BY";
      TZestStrings& L = ByMaster ? *FilterByMaster : *FilterMaster;
      Once(L.Count() > 0, ByMaster ? "Filter By Master" : "Filter Master", At);
      L.Parse(C, MapInfos, At);
    }
  }
}

void TZestGetTableStatement::ToText(int32_t Indent, std::string& Text) {
  const std::string I = Spaces(Indent), CRLF = SCRLF;
  std::string S = I + "GET";
  if (Distinct) S += " DISTINCT";
  if (!Top.empty()) S += " TOP " + Top;
  const std::string F = ObjText(*Fields, 0);
  // The field list goes on its own indented lines when it wraps or carries properties; otherwise
  // it stays on the GET line.
  if (F.find('\r') != std::string::npos || F.find(":[") != std::string::npos)
    S += CRLF + ObjText(*Fields, Indent + 2);
  else
    S += " " + F;
  // The properties stand right behind the table they describe, with AS
  // after them, so that they read back to the same table.
  bool PropsWritten = ExtProps->Count() == 0;
  // FROM reproduces what Parse accepted: a sub-select or a $ macro in parentheses, otherwise the
  // bare name.
  if (FromSelect->BlockCount() > 0)
    S += CRLF + I + "FROM (" + CRLF + ObjText(*FromSelect, Indent + 2) + ")";
  else if (!FromTableName.empty() && FromTableName[0] == '$')
    S += CRLF + I + "FROM (" + FromTableName + ")";
  else if (!FromTableName.empty())
    S += CRLF + I + "FROM " + FromTableName;
  if (!PropsWritten && (FromSelect->BlockCount() > 0 || !FromTableName.empty())) {
    S += PropsText(*ExtProps);
    PropsWritten = true;
  }
  // INTO is left out when it names the FROM table under SameText. When no FROM was written, the
  // properties go behind INTO instead.
  if (!ResultTableName.empty() && !SameText(ResultTableName, FromTableName)) {
    S += CRLF + I + "INTO " + ResultTableName;
    if (!PropsWritten) {
      S += PropsText(*ExtProps);
      PropsWritten = true;
    }
  }
  if (!AliasName.empty()) S += CRLF + I + "AS " + AliasName;
  if (!DisplayName.empty()) S += CRLF + I + "DisplayName " + DisplayName;
  // Only values that differ from the Reset defaults are written: PrimaryKeyMinVal 1, both enable
  // flags true, and Intersection and IsPropTable false.
  if (FPrimaryKeyMinVal != 1) S += CRLF + I + Format("PrimaryKeyMinVal %d", FPrimaryKeyMinVal);
  if (!CommandEnable) S += CRLF + I + "NOT CommandEnable";
  if (!ApplyUpdateEnable) S += CRLF + I + "NOT ApplyUpdateEnable";
  if (OrderBys->Count() > 0) S += CRLF + I + "ORDER BY " + ObjText(*OrderBys, 0);
  if (FilterByMaster->Count() > 0) S += CRLF + I + "FILTER BY MASTER " + ObjText(*FilterByMaster, 0);
  if (FilterMaster->Count() > 0) S += CRLF + I + "FILTER MASTER " + ObjText(*FilterMaster, 0);
  if (Intersection) S += CRLF + I + "Intersection";
  if (IsPropTable) S += CRLF + I + "IsPropTable";
  if (!Where->GetExprText().empty()) S += CRLF + I + "WHERE " + Where->GetExprText();
  // The assembled lines, one clause per line, go through JoinShortLines with a width of 100 before
  // they land in Text.
  JoinShortLines(S, Indent, 100, Text);
}

void TZestGetTableStatement::Reset() {
  // Restores the state of a freshly initialized statement: PrimaryKeyMinVal 1, both enable flags
  // true, the other flags false, and every text and list empty.
  Top.clear();
  Distinct = false;
  FromTableName.clear();
  FromSelect->Reset();
  ExtProps->Clear();
  ResultTableName.clear();
  Fields->Clear();
  OrderBys->Clear();
  Where->Reset();
  FilterByMaster->Clear();
  FilterMaster->Clear();
  DisplayName.clear();
  AliasName.clear();
  FPrimaryKeyMinVal = 1;
  CommandEnable = ApplyUpdateEnable = true;
  Intersection = IsPropTable = false;
}

void TZestGetTableStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  // Source must be a GET statement. Sub-objects are copied through their own Assign, so the owned
  // pointers stay in place.
  const auto& S = static_cast<const TZestGetTableStatement&>(Source);
  Top = S.Top;
  Distinct = S.Distinct;
  FromTableName = S.FromTableName;
  FromSelect->Assign(*S.FromSelect);
  ExtProps->Assign(*S.ExtProps);
  ResultTableName = S.ResultTableName;
  Fields->Assign(*S.Fields);
  OrderBys->Assign(*S.OrderBys);
  Where->Assign(*S.Where);
  FilterByMaster->Assign(*S.FilterByMaster);
  FilterMaster->Assign(*S.FilterMaster);
  DisplayName = S.DisplayName;
  AliasName = S.AliasName;
  FPrimaryKeyMinVal = S.FPrimaryKeyMinVal;
  CommandEnable = S.CommandEnable;
  ApplyUpdateEnable = S.ApplyUpdateEnable;
  Intersection = S.Intersection;
  IsPropTable = S.IsPropTable;
}

void TZestGetTableStatement::GetParts(std::vector<TZestObject*>& Parts) {
  // ExtProps and both FILTER lists are not among the parts, so part walks do not visit them.
  Parts.insert(Parts.end(), {Fields.get(), FromSelect.get(), Where.get(), OrderBys.get()});
}

// The table name is text of its own; the parts take the walks after it.
void TZestGetTableStatement::CollectVariables(std::vector<std::string>& Strings) {
  TZestVarCodeAnalyzer::CollectVariables(FromTableName, Strings);
  TZestStatement::CollectVariables(Strings);
}

void TZestGetTableStatement::CollectFunctions(TStrKeyHash& Names) {
  TZestVarCodeAnalyzer::CollectFunctions(FromTableName, Names);
  TZestStatement::CollectFunctions(Names);
}

void TZestGetTableStatement::RenameIdentifiers(TStrKeyHash& Map, TStrKeyHash& Map2) {
  // Map2 is applied before Map, so a word renamed by Map2 can be renamed again by Map.
  FromTableName = TZestVarCodeAnalyzer::RenameWords(TZestVarCodeAnalyzer::RenameWords(FromTableName, Map2), Map);
  TZestStatement::RenameIdentifiers(Map, Map2);
}

void TZestGetTableStatement::ReplaceVariables(const TStrKeyStrHash& Values) {
  FromTableName = TZestVarCodeAnalyzer::ReplaceVariables(FromTableName, Values);
  TZestStatement::ReplaceVariables(Values);
}

bool TZestGetTableStatement::HasMacros() {
  // A FROM name starting with $ counts as a macro even though the name lies outside the parts.
  return (!FromTableName.empty() && FromTableName[0] == '$') || TZestStatement::HasMacros();
}

void TZestGetTableStatement::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  // Positions are read from MapInfos as Parse recorded them, so errors land at the source place
  // only when Parse ran with the same MapInfos.
  if (!FromTableName.empty())
    CheckTableName(FromTableName, GetObjectPosition(this, MapInfos, "FromTableName"), true, true, true, true);
  else if (FromSelect->BlockCount() > 0)
    FromSelect->Check(Dir, Context, MapInfos);
  if (!ResultTableName.empty())
    CheckTableName(ResultTableName, GetObjectPosition(this, MapInfos, "ResultTableName"), true, false, false, false);
  // A TOP value that is not integer text must be a variable name.
  if (!Top.empty() && !IsIntegerStr(Top)) CheckVarName(Top, GetObjectPosition(this, MapInfos, "TOP"));
  Fields->Check(Dir, Context, MapInfos);
  OrderBys->Check(Dir, Context, MapInfos);
  Where->Check(Dir, Context, MapInfos);
}
