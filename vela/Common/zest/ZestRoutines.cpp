/*
 * Parses, prints, copies and checks the Zest statements that deal with routines: function and
 * procedure declarations with their parameter lists, DROP, EXECUTE PROCEDURE and EXECUTE SQL, USE,
 * TRY/EXCEPT, RAISE, comments and USES. It also loads the script files that USES names. Each Parse
 * tokenizes its own text with TLumenTextParser and reports errors at absolute script positions,
 * which are the 1-based offsets inside the text shifted by the Position the caller passes. Nested
 * bodies go back through TZestParser::ReparseStatements with the absolute position of their first
 * character. Initialize creates the child objects that Parse, ToText, Assign and Check
 * dereference, so it has to run first. The file loader reads GBK files, parses them and walks USES
 * references depth-first with its own stack, recording a dependency edge once the named file is
 * loaded.
 */
#include "ZestRoutines.h"

#include "ZestDefinitions.h"

#include "Classes.h"
#include "PathUtils.h"
#include "TextCodec.h"
#include "VelaUtils.h"

#include <filesystem>

namespace {

constexpr const char* SIllegalStatement = "非法Zest语句[%s]";
constexpr TTextParserOptions GroupsNoComments = tpoParenGroup | tpoBracketGroup | tpoSkipComments;

// Turns a 1-based offset inside a statement's text into a script position. Text starting at script
// position 10 with a token at offset 3 gives 10 + 3 - 1 = 12.
int32_t Abs(int32_t Position, int32_t Offset) { return Position + Offset - 1; }

// Takes a 1-based, inclusive range and clamps it to the string. Slice("abcdef", 2, 4) is "bcd",
// From 0 is read as 1, a To past the end stops at the last character, and To < From gives an empty
// string.
std::string Slice(const std::string& S, int32_t From, int32_t To) {
  if (From < 1) From = 1;
  if (To > int32_t(S.size())) To = int32_t(S.size());
  if (To < From) return {};
  return S.substr(size_t(From) - 1, size_t(To - From + 1));
}

// The keywords a statement must start with; "非法Zest语句[%s]" otherwise.
void ExpectWords(TLumenTextParser& Parser, std::initializer_list<const char*> Words, const std::string& Text,
                 int32_t Position) {
  // Each word consumes exactly one token. A mismatch is reported at the statement's first
  // non-blank character, not at the wrong token.
  for (const char* W : Words)
    if (!SameText(Parser.NextToken(), W))
      RaiseZestErrorFmt(Position + LeadingBlankCount(Text), SIllegalStatement, Trim(Text).c_str());
}

// The inside of a parenthesised group token and its absolute position.
std::string GroupInner(TLumenTextParser& Parser, const std::string&, int32_t Position, int32_t& InnerPos) {
  // The inner position is the character after the opening parenthesis. With Position 10 and '(' at
  // offset 5, the inner text starts at script position 15, so positions inside the group line up
  // with the script.
  InnerPos = Abs(Position, Parser.GetTokenStart() + 1);
  return std::string(GroupInnerText(Parser.TokenView(), ')'));
}

// An integer "(n)" extension behind a type name.
int32_t ReadExtension(const std::string& TypeName, const std::string& Inner, int32_t DataType, int32_t Position) {
  // The inner text is trimmed and has to be an integer that fits in int32. CheckTypeExt then
  // decides whether that value is allowed for DataType. A "(20)" behind a type name yields 20.
  const std::string I = Trim(Inner);
  int32_t Ext = 0;
  if (!IsIntegerStr(I) || !TryStrToInt(I, Ext))
    RaiseZestErrorFmt(Position, "数据类型[%s]扩展信息非法", (TypeName + "(" + I + ")").c_str());
  CheckTypeExt(DataType, Ext, Position);
  return Ext;
}

}  // namespace

// Expects the current token to be a Begin...End block and then the end of the text, and reparses
// only the block's body into Body. Missing is the caller's error for a body that is absent.
void ParseRoutineBody(TLumenTextParser& Parser, const std::string& Text, int32_t Position, TZestMapInfos* MapInfos,
               TZestStatements& Body, const char* Missing) {
  const int32_t Here = Position + LeadingBlankCount(Text);
  if (Parser.GetTokenKind() != ttBeginBlock)
    RaiseZestError(Missing, Parser.GetTokenKind() == ttEnd ? Here : Abs(Position, Parser.GetTokenStart()));
  int32_t BodyStart = 0, BodyEnd = 0;
  const std::string_view B = Parser.BlockBodyView(BodyStart, BodyEnd);
  // This is the offset just past the block. A missing semicolon is reported there rather than at
  // whatever token follows.
  const int32_t After = Parser.GetTokenEnd() + 1;
  Parser.Advance();
  if (Parser.GetTokenKind() != ttEnd) RaiseZestError("End语句缺分号", Abs(Position, After));
  // BodyStart is relative to Text, so it is shifted by Position. The reparsed statements then
  // carry script positions.
  TZestParser::ReparseStatements(B, &Body, Abs(Position, BodyStart), MapInfos);
}

// ===========================================================================
// Parameters

void TZestFuncParam::Initialize(TZestMapInfos* MapInfos) {
  TZestObject::Initialize(MapInfos);
  // The default expression always exists, so TextWith, Assign and Check can dereference it. An
  // empty expression text means the parameter has no default.
  DefaultExpr = Create<TZestExprStatement>(this, {}, 0, MapInfos);
}

void TZestFuncParam::SetDataType(int32_t Value) {
  // Text, Blob and Table are rejected here as well as in Parse. This rejection has no source text,
  // so it reports position 1.
  if (Value == zdtText || Value == zdtBlob || Value == zdtTable)
    RaiseZestError("函数参数不允许使用Table、Text、Blob数据类型", 1);
  // An extension belongs to one type. Changing the type drops it, so an old "(n)" is never printed
  // or checked against a new type.
  if (Value != FDataType) DataTypeExt = 0;
  FDataType = Value;
}

void TZestFuncParam::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestObject::Parse(Text, MapInfos, Position);
  const int32_t Here = Position + LeadingBlankCount(Text);
  if (TrimView(Text).empty()) RaiseZestError("参数定义项不能为空", Here);
  // A parameter is read as [Out] name ":" type ["(n)"] ["=" default]. The name and type are taken
  // with NextToken, and the optional parts are inspected with Advance and GetTokenKind.
  TLumenTextParser Parser(Text, GroupsNoComments);
  Name = Parser.NextToken();
  // "Out" matches in any letter case and flags the parameter. The token after it is the real name.
  if (SameText(Name, "Out")) {
    IsOut = true;
    Name = Parser.NextToken();
  }
  // The colon is compared case-sensitively as a token. A missing colon reports at the start of the
  // parameter text.
  if (Parser.NextToken() != ":") RaiseZestErrorFmt(Here, "非法语句[%s], 缺变量数据类型声明", Trim(Text).c_str());
  const std::string TypeName = Parser.NextToken();
  const int32_t TypePos = Abs(Position, Parser.GetTokenStart());
  // DataTypeIndex resolves the name and reports unknown types at TypePos. The forbidden types are
  // reported at the type name itself, before SetDataType can report them at position 1.
  const int32_t Type = DataTypeIndex(TypeName, TypePos);
  if (Type == zdtText || Type == zdtBlob || Type == zdtTable)
    RaiseZestError("参数不允许使用Table、Text、Blob数据类型", TypePos);
  SetDataType(Type);
  // Moves past the type name, so an optional "(n)" group can be examined without being consumed.
  Parser.Advance();
  if (Parser.GetTokenKind() == ttParenGroup) {
    int32_t InnerPos = 0;
    const std::string Inner = GroupInner(Parser, Text, Position, InnerPos);
    DataTypeExt = ReadExtension(TypeName, Inner, FDataType, Abs(Position, Parser.GetTokenStart()));
    Parser.Advance();
  }
  // Without "=", the parameter has no default, and DefaultExpr keeps the empty text from
  // Initialize or Reset.
  if (Parser.GetTokenKind() == ttEnd) return;
  if (Parser.TokenView() != "=")
    RaiseZestErrorFmt(Abs(Position, Parser.GetTokenStart()), "非法参数定义[%s]", Trim(Text).c_str());
  // The default is everything after "=" to the end of the text. It is parsed with its own absolute
  // position, so errors inside the expression point into the script.
  const int32_t DefStart = Parser.GetTokenEnd() + 1;
  DefaultExpr->Parse(Slice(Text, DefStart, int32_t(Text.size())), MapInfos, Abs(Position, DefStart));
}

void TZestFuncParam::TextWith(const std::string& NamesText, int32_t Indent, std::string& Text) const {
  // Builds [indent]["OUT "]names ": " type[" = " default]. NamesText may hold several
  // comma-separated names, which is how TZestFuncParams prints a shared group. "Out" read in any
  // case is always written as "OUT".
  Text = (Indent > 0 ? Spaces(Indent) : std::string()) + (IsOut ? "OUT " : "") + NamesText + ": " +
         DataTypeText(FDataType, DataTypeExt);
  if (!DefaultExpr->GetExprText().empty()) Text += " = " + DefaultExpr->GetExprText();
}

// Returns the parameter to an unnamed, non-Out Integer with no extension and no default. The
// DefaultExpr object is kept.
void TZestFuncParam::Reset() {
  Name.clear();
  IsOut = false;
  FDataType = zdtInteger;
  DataTypeExt = 0;
  DefaultExpr->Reset();
}

void TZestFuncParam::Assign(const TZestObject& Source) {
  TZestObject::Assign(Source);
  // Source must really be a TZestFuncParam, because the static_cast does not check.
  const auto& S = static_cast<const TZestFuncParam&>(Source);
  Name = S.Name;
  IsOut = S.IsOut;
  FDataType = S.FDataType;
  DataTypeExt = S.DataTypeExt;
  DefaultExpr->Assign(*S.DefaultExpr);
}

void TZestFuncParam::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  // The name position comes from MapInfos, which the base Parse is expected to have filled.
  // CheckTypeExt runs with position 0, and the default expression checks itself.
  CheckVarName(Name, GetObjectPosition(this, MapInfos));
  CheckTypeExt(FDataType, DataTypeExt, 0);
  DefaultExpr->Check(Dir, Context, MapInfos);
}

// Splits a list such as "a, b: Integer, OUT c: Integer = 1" into groups of names sharing one type.
// Each name becomes its own TZestFuncParam. The outer parser only walks tokens to find the ':' and
// ',' boundaries; commas inside parenthesised defaults stay inside group tokens and never split.
void TZestFuncParams::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestObjectList::Parse(Text, MapInfos, Position);
  TLumenTextParser Parser(Text, GroupsNoComments);
  Parser.Advance();
  while (Parser.GetTokenKind() != ttEnd) {
    const int32_t GroupStart = Parser.GetTokenStart();
    while (Parser.GetTokenKind() != ttEnd && Parser.TokenView() != ":") Parser.Advance();
    // If there is no colon, ColonAt is one past the end. The names then run to the end of the text
    // and the type part is empty.
    const int32_t ColonAt = Parser.GetTokenKind() == ttEnd ? int32_t(Text.size()) + 1 : Parser.GetTokenStart();
    std::string Names = Trim(Slice(Text, GroupStart, ColonAt - 1));
    int32_t TypeStart = ColonAt + 1;
    // Steps over the colon. The type part runs to the next top-level comma, which also ends this
    // group.
    if (Parser.GetTokenKind() != ttEnd) Parser.Advance();
    while (Parser.GetTokenKind() != ttEnd && Parser.TokenView() != ",") Parser.Advance();
    // For "a, b: Integer, c: Text", the first group's type part is "Integer". The next loop pass
    // starts at "c".
    const int32_t TypeEnd = Parser.GetTokenKind() == ttEnd ? int32_t(Text.size()) : Parser.GetTokenStart() - 1;
    const std::string TypePart = Trim(Slice(Text, TypeStart, TypeEnd));
    if (!Names.empty() && TypePart.empty()) {
      // A name without its type would vanish from the list; let the
      // parameter's own reading report it.
      Add(Create<TZestFuncParam>(this, Names, Abs(Position, GroupStart), MapInfos));
    } else if (!Names.empty()) {
      // This is the 1-based offset of the first non-blank character of the names. It stays tied to
      // Text, so it can be used in positions and, after subtracting GroupStart, as an index into
      // Group.
      int32_t NamesOffset = GroupStart + LeadingBlankCount(Slice(Text, GroupStart, ColonAt - 1));
      // "OUT" stays in each parameter's text and marks it.
      if (Names.size() >= 4 && SameText(Names.substr(0, 4), "OUT ")) {
        // "OUT  a, b" becomes "a, b", and the offset moves past "OUT", the two blanks and any more
        // blanks. The names parser then starts at "a".
        const std::string Rest = Names.substr(4);
        NamesOffset += 4 + LeadingBlankCount(Rest);
        Names = Trim(Rest);
      }
      // Each parameter reads the group's own text with the other names
      // blanked, so that every position inside it is the script's.
      const std::string Group = Slice(Text, GroupStart, TypeEnd);
      // Token offsets from NameParser are relative to Names. They are moved back into Group
      // through NamesOffset.
      TLumenTextParser NameParser(Names, GroupsNoComments);
      NameParser.Advance();
      while (NameParser.GetTokenKind() != ttEnd) {
        std::string Own = Group;
        // For the group "a, b: Integer", NamesFrom is 0 and NamesTo is 4. The name b is at Names
        // offset 4, so NameFrom is 3 and NameTo is 4, and blanking gives "   b: Integer".
        const size_t NamesFrom = size_t(NamesOffset - GroupStart), NamesTo = size_t(ColonAt - GroupStart);
        const size_t NameFrom = NamesFrom + size_t(NameParser.GetTokenStart()) - 1;
        const size_t NameTo = NamesFrom + size_t(NameParser.GetTokenEnd());
        // Only the names region is blanked, so "OUT", the colon, the type and the default stay.
        // Line breaks are kept, so line and column positions inside the copy do not shift.
        for (size_t I = NamesFrom; I < NamesTo && I < Own.size(); ++I)
          if ((I < NameFrom || I >= NameTo) && Own[I] != '\r' && Own[I] != '\n') Own[I] = ' ';
        // Every parameter of the group is created at the group's start position. The blanked copy
        // still has the same length and layout, so positions inside it match the script.
        Add(Create<TZestFuncParam>(this, Own, Abs(Position, GroupStart), MapInfos));
        NameParser.Advance();
        // A name followed by the end of the names is the last one. Anything other than a comma
        // between two names is reported at that token's script position.
        if (NameParser.GetTokenKind() == ttEnd) break;
        if (NameParser.TokenView() != ",")
          RaiseZestErrorFmt(Abs(Position, NamesOffset + NameParser.GetTokenStart() - 1),
                            "非法语句[%s], 变量名之间必须用逗号分隔", Names.c_str());
        NameParser.Advance();
      }
    }
    // Steps over the comma that ended the group. If the outer parser is already at the end, the
    // list is done.
    if (Parser.GetTokenKind() == ttEnd) break;
    Parser.Advance();
  }
}

// Neighbours print as one group only when their default texts are the same
// text: 'x' and 'X' are different defaults.
void TZestFuncParams::ToText(int32_t Indent, std::string& Text) {
  // Consecutive parameters that agree on Out, type, extension and default text are merged. The
  // parameters a, b: T and c: T = 1 print as "a, b: T, c: T = 1".
  Text = Indent > 0 ? Spaces(Indent) : std::string();
  for (int32_t I = 0; I < Count();) {
    TZestFuncParam* First = Params(I);
    std::string Names = First->Name;
    int32_t J = I + 1;
    for (; J < Count(); ++J) {
      TZestFuncParam* P = Params(J);
      // Only neighbours are merged. A parameter that differs ends the group, and a later match
      // starts a new group, so the parameter order survives a round trip.
      if (P->IsOut != First->IsOut || P->GetDataType() != First->GetDataType() ||
          P->DataTypeExt != First->DataTypeExt || P->DefaultExpr->GetExprText() != First->DefaultExpr->GetExprText())
        break;
      Names += ", " + P->Name;
    }
    std::string S;
    First->TextWith(Names, 0, S);
    if (I > 0) Text += ", ";
    Text += S;
    // J is the first parameter not merged into this group, so the next group starts there.
    I = J;
  }
}

// Names are compared with SameText and the first match is returned. A duplicate name later in the
// list is never found.
TZestFuncParam* TZestFuncParams::Find(const std::string& Name) const {
  for (int32_t I = 0; I < Count(); ++I)
    if (SameText(Params(I)->Name, Name)) return Params(I);
  return nullptr;
}

// ===========================================================================
// Functions

TZestDeclareFunctionStatement::TZestDeclareFunctionStatement() = default;
TZestDeclareFunctionStatement::~TZestDeclareFunctionStatement() = default;

void TZestDeclareFunctionStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestStatement::Initialize(MapInfos);
  // The parameter list and the result fields always exist. ToText, Reset, Assign and Check use
  // them without testing for null.
  Params = Create<TZestFuncParams>(this, {}, 0, MapInfos);
  ResultFields = Create<TZestFieldDefs>(this, {}, 0, MapInfos);
}

// Renaming reaches only the parameters and the result fields. The function name itself is left
// alone.
void TZestDeclareFunctionStatement::RenameIdentifiers(TStrKeyHash& Map, TStrKeyHash& Map2) {
  Params->RenameIdentifiers(Map, Map2);
  ResultFields->RenameIdentifiers(Map, Map2);
}

// As with parameters, a different result type drops the old extension. Parse calls this before
// reading the "(n)", so the new extension is not lost.
void TZestDeclareFunctionStatement::SetResultType(int32_t Value) {
  if (Value != FResultType) ResultTypeExt = 0;
  FResultType = Value;
}

void TZestDeclareFunctionStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  const int32_t Here = Position + LeadingBlankCount(Text);
  // Blocks are grouped so that a Begin...End behind the header would be one token and be reported
  // by ParseTail. The first words are checked against Keyword() and then "FUNCTION".
  TLumenTextParser Parser(Text, tpoParenGroup | tpoBracketGroup | tpoBlocks | tpoSkipComments);
  const std::string Key = Keyword();
  ExpectWords(Parser, {Key.c_str(), "FUNCTION"}, Text, Position);
  FuncName = Trim(Parser.NextToken());
  const int32_t NamePos = Abs(Position, Parser.GetTokenStart());
  // The name's position is stored under "FuncName", so Check can later report name errors at the
  // name rather than at the statement start.
  CheckFuncName(FuncName, NamePos);
  SetObjectPosition(this, MapInfos, "FuncName", NamePos);
  Parser.Advance();
  // The parameter group is optional. Its inner text is parsed with its own absolute position, so
  // errors in it point into the script.
  if (Parser.GetTokenKind() == ttParenGroup) {
    int32_t InnerPos = 0;
    const std::string Inner = GroupInner(Parser, Text, Position, InnerPos);
    Params->Parse(Inner, MapInfos, InnerPos);
    Parser.Advance();
  }
  // A colon is required after the name or the parameter list. Missing it is reported at the
  // statement's first non-blank character.
  if (Parser.GetTokenKind() == ttEnd || Parser.TokenView() != ":")
    RaiseZestErrorFmt(Here, "非法语句[%s]，缺返回值类型", Trim(Text).c_str());
  const std::string TypeName = Parser.NextToken();
  SetResultType(DataTypeIndex(TypeName, Abs(Position, Parser.GetTokenStart())));
  Parser.Advance();
  if (Parser.GetTokenKind() == ttParenGroup) {
    int32_t InnerPos = 0;
    const std::string Inner = GroupInner(Parser, Text, Position, InnerPos);
    // For Table, the parenthesised group is a field list, not an extension, and it goes to
    // ResultFields. For every other type, the group is read as an integer extension.
    if (FResultType == zdtTable) {
      ResultFields->Parse(Inner, MapInfos, InnerPos);
      Parser.Advance();
      ParseTail(Parser, Text, Position, MapInfos);
      return;
    }
    ResultTypeExt = ReadExtension(TypeName, Inner, FResultType, Abs(Position, Parser.GetTokenStart()));
    Parser.Advance();
  }
  ParseTail(Parser, Text, Position, MapInfos);
}

// Whatever comes after the header is an error at that token. The same rule is kept by the
// procedure statement.
void TZestDeclareFunctionStatement::ParseTail(TLumenTextParser& Parser, const std::string& Text, int32_t Position,
                                              TZestMapInfos*) {
  if (Parser.GetTokenKind() != ttEnd)
    RaiseZestErrorFmt(Abs(Position, Parser.GetTokenStart()), "非法语句[%s]，参数后面不能有其它内容", Trim(Text).c_str());
}

void TZestDeclareFunctionStatement::ToText(int32_t Indent, std::string& Text) {
  // Parameters are printed only when there are some, and the result fields only for a Table result
  // that has fields. A declaration without parameters round-trips without "()".
  Text = Spaces(Indent) + Keyword() + " FUNCTION " + FuncName;
  if (Params->Count() > 0) {
    std::string P;
    Params->ToText(0, P);
    Text += " (" + P + ")";
  }
  Text += ": " + DataTypeText(FResultType, ResultTypeExt);
  if (FResultType == zdtTable && ResultFields->Count() > 0) {
    std::string F;
    ResultFields->ToText(0, F);
    Text += "(" + F + ")";
  }
}

// The child lists are cleared in place, not recreated. The result type returns to Integer with no
// extension.
void TZestDeclareFunctionStatement::Reset() {
  FuncName.clear();
  Params->Clear();
  ResultFields->Clear();
  FResultType = zdtInteger;
  ResultTypeExt = 0;
}

void TZestDeclareFunctionStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  const auto& S = static_cast<const TZestDeclareFunctionStatement&>(Source);
  FuncName = S.FuncName;
  Params->Assign(*S.Params);
  ResultFields->Assign(*S.ResultFields);
  FResultType = S.FResultType;
  ResultTypeExt = S.ResultTypeExt;
}

void TZestDeclareFunctionStatement::Check(const std::string& Dir, TZestCheckContext* Context,
                                          TZestMapInfos* MapInfos) {
  CheckFuncName(FuncName, GetObjectPosition(this, MapInfos, "FuncName"));
  Params->Check(Dir, Context, MapInfos);
  // A Table result is checked only through its fields. Other types may have no fields, need a
  // valid extension and may not be Text or Blob.
  if (FResultType == zdtTable) {
    ResultFields->Check(Dir, Context, MapInfos);
  } else {
    const int32_t Here = GetObjectPosition(this, MapInfos);
    if (ResultFields->Count() > 0) RaiseZestError("当前返回类型不允许定义字段", Here);
    CheckTypeExt(FResultType, ResultTypeExt, Here);
    if (FResultType == zdtText || FResultType == zdtBlob)
      RaiseZestError("函数返回值类型不允许使用Table、Text、Blob数据类型", Here);
  }
}








// ===========================================================================
// Procedures

void TZestDeclareProcedureStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestStatement::Initialize(MapInfos);
  Params = Create<TZestFuncParams>(this, {}, 0, MapInfos);
}

// This follows the same header rules as the function declaration, without a result type. The name
// is checked as a procedure name, and its position is stored under "ProcName".
void TZestDeclareProcedureStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  TLumenTextParser Parser(Text, tpoParenGroup | tpoBracketGroup | tpoBlocks | tpoSkipComments);
  const std::string Key = Keyword();
  ExpectWords(Parser, {Key.c_str(), "PROCEDURE"}, Text, Position);
  ProcName = Trim(Parser.NextToken());
  const int32_t NamePos = Abs(Position, Parser.GetTokenStart());
  CheckName(ProcName, "存储过程", NamePos);
  SetObjectPosition(this, MapInfos, "ProcName", NamePos);
  Parser.Advance();
  if (Parser.GetTokenKind() == ttParenGroup) {
    int32_t InnerPos = 0;
    const std::string Inner = GroupInner(Parser, Text, Position, InnerPos);
    Params->Parse(Inner, MapInfos, InnerPos);
    Parser.Advance();
  }
  ParseTail(Parser, Text, Position, MapInfos);
}

void TZestDeclareProcedureStatement::ParseTail(TLumenTextParser& Parser, const std::string& Text,
                                               int32_t Position, TZestMapInfos*) {
  if (Parser.GetTokenKind() != ttEnd)
    RaiseZestErrorFmt(Abs(Position, Parser.GetTokenStart()), "非法语句[%s]，参数后面不能有其它内容", Trim(Text).c_str());
}

void TZestDeclareProcedureStatement::ToText(int32_t Indent, std::string& Text) {
  // The parameter list is printed only when it is not empty, matching the optional group that
  // Parse accepts.
  Text = Spaces(Indent) + Keyword() + " PROCEDURE " + ProcName;
  if (Params->Count() > 0) {
    std::string P;
    Params->ToText(0, P);
    Text += " (" + P + ")";
  }
}

void TZestDeclareProcedureStatement::Reset() {
  ProcName.clear();
  Params->Clear();
}

void TZestDeclareProcedureStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  const auto& S = static_cast<const TZestDeclareProcedureStatement&>(Source);
  ProcName = S.ProcName;
  Params->Assign(*S.Params);
}

void TZestDeclareProcedureStatement::Check(const std::string& Dir, TZestCheckContext* Context,
                                           TZestMapInfos* MapInfos) {
  // The name is checked again at the position stored during Parse. After Assign or editing, the
  // stored name may differ from what was parsed.
  CheckName(ProcName, "存储过程名", GetObjectPosition(this, MapInfos, "ProcName"));
  Params->Check(Dir, Context, MapInfos);
}








// ===========================================================================
// DROP FUNCTION / PROCEDURE

void TZestDropRoutineStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestStatement::Initialize(MapInfos);
  Names = Create<TZestStrings>(this, {}, 0, MapInfos);
}

void TZestDropRoutineStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  // Only comments are skipped. No groups are formed, because the rest of the text is handed to the
  // name list whole.
  TLumenTextParser Parser(Text, tpoSkipComments);
  ExpectWords(Parser, {"DROP", Head()}, Text, Position);
  // The names start right after the word Head() returns. Passing their absolute start lets each
  // name in the list report at its own position.
  const int32_t Rest = Parser.GetTokenEnd() + 1;
  Names->Parse(Slice(Text, Rest, int32_t(Text.size())), MapInfos, Abs(Position, Rest));
}

void TZestDropRoutineStatement::ToText(int32_t Indent, std::string& Text) {
  std::string N;
  Names->ToText(0, N);
  // The names list prints itself. The result is "DROP " plus Head() and the names.
  Text = Spaces(Indent) + "DROP " + Head() + " " + N;
}

void TZestDropRoutineStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  Names->Assign(*static_cast<const TZestDropRoutineStatement&>(Source).Names);
}

void TZestDropFunctionStatement::Check(const std::string&, TZestCheckContext*, TZestMapInfos* MapInfos) {
  // An empty name list is reported at the statement. Each name is then checked at the position of
  // its own list item.
  if (Names->Count() == 0) RaiseZestError("缺函数名", GetObjectPosition(this, MapInfos));
  for (int32_t I = 0; I < Names->Count(); ++I)
    CheckFuncName(Names->Strings(I), GetObjectPosition(Names->Items(I), MapInfos));
}

void TZestDropProcedureStatement::Check(const std::string&, TZestCheckContext*, TZestMapInfos* MapInfos) {
  if (Names->Count() == 0) RaiseZestError("缺存储过程名", GetObjectPosition(this, MapInfos));
  for (int32_t I = 0; I < Names->Count(); ++I)
    CheckName(Names->Strings(I), "存储过程名", GetObjectPosition(Names->Items(I), MapInfos));
}

// ===========================================================================
// EXECUTE PROCEDURE / SQL

void TZestExecuteProcedureStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestStatement::Initialize(MapInfos);
  Args = Create<TZestExprStatements>(this, {}, 0, MapInfos);
}

// The arguments are optional, but if present they must be one parenthesised group. That group must
// be followed only by the end of the text.
void TZestExecuteProcedureStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  TLumenTextParser Parser(Text, GroupsNoComments);
  ExpectWords(Parser, {"EXECUTE", "PROCEDURE"}, Text, Position);
  ProcName = Trim(Parser.NextToken());
  const int32_t NamePos = Abs(Position, Parser.GetTokenStart());
  CheckName(ProcName, "存储过程", NamePos);
  SetObjectPosition(this, MapInfos, "ProcName", NamePos);
  Parser.Advance();
  // A bare "EXECUTE PROCEDURE name" with no arguments is accepted as it is.
  if (Parser.GetTokenKind() == ttEnd) return;
  if (Parser.GetTokenKind() != ttParenGroup)
    RaiseZestError("存储过程调用的参数值必须用括号括起来", Abs(Position, Parser.GetTokenStart()));
  int32_t InnerPos = 0;
  const std::string Inner = GroupInner(Parser, Text, Position, InnerPos);
  Args->Parse(Inner, MapInfos, InnerPos);
  // This is the offset just past the closing parenthesis, where a missing semicolon is reported.
  const int32_t After = Parser.GetTokenEnd() + 1;
  Parser.Advance();
  if (Parser.GetTokenKind() != ttEnd) RaiseZestError("存储过程参数最后必须是分号", Abs(Position, After));
}

void TZestExecuteProcedureStatement::ToText(int32_t Indent, std::string& Text) {
  Text = Spaces(Indent) + "EXECUTE PROCEDURE " + ProcName;
  if (Args->Count() > 0) {
    std::string A;
    Args->ToText(0, A);
    Text += " (" + A + ")";
  }
}

void TZestExecuteProcedureStatement::Reset() {
  ProcName.clear();
  Args->Clear();
}

void TZestExecuteProcedureStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  const auto& S = static_cast<const TZestExecuteProcedureStatement&>(Source);
  ProcName = S.ProcName;
  Args->Assign(*S.Args);
}

void TZestExecuteProcedureStatement::CollectFunctions(TStrKeyHash& Names) {
  // The procedure name is added only once and with value 0. The base class then collects the names
  // used inside the arguments.
  if (!ProcName.empty() && !Names.Find(ProcName)) Names.Add(ProcName, 0);
  TZestStatement::CollectFunctions(Names);
}

void TZestExecuteProcedureStatement::Check(const std::string& Dir, TZestCheckContext* Context,
                                           TZestMapInfos* MapInfos) {
  CheckName(ProcName, "存储过程名", GetObjectPosition(this, MapInfos, "ProcName"));
  Args->Check(Dir, Context, MapInfos);
}

void TZestExecuteSQLStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestStatement::Initialize(MapInfos);
  Sql = Create<TZestExprStatement>(this, {}, 0, MapInfos);
}

// The text is written back inside one pair of parentheses, so one outer
// pair is taken off on reading: otherwise every round trip adds a pair.
void TZestExecuteSQLStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  TLumenTextParser Parser(Text, tpoSkipComments);
  ExpectWords(Parser, {"EXECUTE", "SQL"}, Text, Position);
  // For " (select)", Start moves 2 characters ahead and Close is 8. The taken text is substr(2,
  // 6), which is "select".
  int32_t Start = Parser.GetTokenEnd() + 1;
  std::string Rest = Slice(Text, Start, int32_t(Text.size()));
  if (IsParenthesized(Rest)) {
    Start += LeadingBlankCount(Rest) + 1;
    const size_t Close = Rest.find_last_of(')');
    Rest = Rest.substr(size_t(LeadingBlankCount(Rest)) + 1, Close - size_t(LeadingBlankCount(Rest)) - 1);
  }
  Sql->Parse(Rest, MapInfos, Abs(Position, Start));
}

void TZestExecuteSQLStatement::ToText(int32_t Indent, std::string& Text) {
  // This always writes one pair of parentheses around the SQL expression, which is the pair that
  // Parse removes.
  Text = Spaces(Indent) + "EXECUTE SQL (" + Sql->GetExprText() + ")";
}

void TZestExecuteSQLStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  Sql->Assign(*static_cast<const TZestExecuteSQLStatement&>(Source).Sql);
}

void TZestExecuteSQLStatement::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  // An empty SQL text is reported at the statement before the expression checks itself.
  if (Sql->GetExprText().empty()) RaiseZestError("缺执行语句", GetObjectPosition(this, MapInfos));
  Sql->Check(Dir, Context, MapInfos);
}

// ===========================================================================
// USE

void TZestUseStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  TLumenTextParser Parser(Text, tpoSkipComments);
  ExpectWords(Parser, {"USE"}, Text, Position);
  DatabaseName = Trim(Parser.NextToken());
  // With no name, the error from CheckDatabaseName points at the statement start, because there is
  // no token position to use.
  const int32_t NamePos = Parser.GetTokenKind() == ttEnd ? Position + LeadingBlankCount(Text)
                                                         : Abs(Position, Parser.GetTokenStart());
  CheckDatabaseName(DatabaseName, NamePos);
  SetObjectPosition(this, MapInfos, "DatabaseName", NamePos);
  Parser.Advance();
  // Exactly one name is allowed. Any further token is reported at its own position.
  if (Parser.GetTokenKind() != ttEnd)
    RaiseZestErrorFmt(Abs(Position, Parser.GetTokenStart()), "非法语句[%s], 数据库名后不能再有内容", Trim(Text).c_str());
}

void TZestUseStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  DatabaseName = static_cast<const TZestUseStatement&>(Source).DatabaseName;
}

void TZestUseStatement::Check(const std::string&, TZestCheckContext*, TZestMapInfos* MapInfos) {
  CheckDatabaseName(DatabaseName, GetObjectPosition(this, MapInfos, "DatabaseName"));
}

// ===========================================================================
// TRY / EXCEPT

void TZestTryExceptStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestStatement::Initialize(MapInfos);
  TryBody = Create<TZestStatements>(this, {}, 0, MapInfos);
  ExceptBody = Create<TZestStatements>(this, {}, 0, MapInfos);
}

void TZestTryExceptStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  const int32_t Here = Position + LeadingBlankCount(Text);
  // Blocks are not grouped yet, so the leading "Try" is read as a word and not swallowed as a
  // Try...End block.
  TLumenTextParser Parser(TLumenTextView{Text}, GroupsNoComments);
  ExpectWords(Parser, {"Try"}, Text, Position);
  // Behind TRY, nested Begin...End and Try...End blocks are single tokens.
  Parser.SetOptions(GroupsNoComments | tpoBlocks);
  // This is where the TRY body starts, right after the keyword.
  const int32_t TryStart = Parser.GetTokenEnd() + 1;
  // Moves forward to the next top-level word that matches Word in any case. Nested blocks are
  // single tokens, so an Except or End inside them is never matched. The result is false if the
  // text ends first.
  auto SeekWord = [&](const char* Word) {
    do Parser.Advance();
    while (Parser.GetTokenKind() != ttEnd && !(Parser.GetTokenKind() == ttWord && SameText(Parser.TokenView(), Word)));
    return Parser.GetTokenKind() != ttEnd;
  };
  if (!SeekWord("Except")) RaiseZestError("Try语句缺Except子句", Here);
  // The TRY body ends just before "Except", and the EXCEPT body runs from after it to just before
  // "End".
  const int32_t TryEnd = Parser.GetTokenStart() - 1;
  const int32_t ExceptStart = Parser.GetTokenEnd() + 1;
  if (!SeekWord("End")) RaiseZestError("Try语句缺End子句", Here);
  const int32_t ExceptEnd = Parser.GetTokenStart() - 1;
  const int32_t After = Parser.GetTokenEnd() + 1;
  Parser.Advance();
  // Only the end of the text may follow End. Anything else is reported just past End.
  if (Parser.GetTokenKind() != ttEnd) RaiseZestError("Try语句End子句后面必须是分号", Abs(Position, After));
  // Both bodies are reparsed with their absolute start positions, so statements inside them report
  // errors at script positions.
  TZestParser::ReparseStatements(ZestSliceView(Text, TryStart, TryEnd), TryBody.get(), Abs(Position, TryStart),
                                 MapInfos);
  TZestParser::ReparseStatements(ZestSliceView(Text, ExceptStart, ExceptEnd), ExceptBody.get(), Abs(Position, ExceptStart),
                                 MapInfos);
}

void TZestTryExceptStatement::ToText(int32_t Indent, std::string& Text) {
  Text.clear();
  AppendText(Indent, Text);
}

// Prints TRY, the indented TRY body, EXCEPT, the indented EXCEPT body and END. Lines are joined
// with SCRLF, and the bodies are indented two more columns.
void TZestTryExceptStatement::AppendText(int32_t Indent, std::string& Out) {
  Out += Spaces(Indent) + "TRY" + SCRLF;
  TryBody->AppendText(Indent + 2, Out);
  Out += SCRLF + Spaces(Indent) + "EXCEPT" + SCRLF;
  ExceptBody->AppendText(Indent + 2, Out);
  Out += SCRLF + Spaces(Indent) + "END";
}

void TZestTryExceptStatement::Reset() {
  TryBody->Clear();
  ExceptBody->Clear();
}

void TZestTryExceptStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  const auto& S = static_cast<const TZestTryExceptStatement&>(Source);
  TryBody->Assign(*S.TryBody);
  ExceptBody->Assign(*S.ExceptBody);
}

// Exposes the two bodies as sub-objects in TRY-then-EXCEPT order for code that walks statement
// trees.
void TZestTryExceptStatement::GetParts(std::vector<TZestObject*>& Parts) {
  Parts.push_back(TryBody.get());
  Parts.push_back(ExceptBody.get());
}

void TZestTryExceptStatement::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  TryBody->Check(Dir, Context, MapInfos);
  ExceptBody->Check(Dir, Context, MapInfos);
}

// Include expansion and file collection go into both bodies, so USES and includes nested in TRY or
// EXCEPT are also seen.
void TZestTryExceptStatement::ExpandIncludes(TZestFileLoader* Context, const std::string& Dir) {
  TryBody->ExpandIncludes(Context, Dir);
  ExceptBody->ExpandIncludes(Context, Dir);
}

void TZestTryExceptStatement::CollectFiles(TZestFileLoader* Context, const std::string& Dir,
                                           const std::string& FileName) {
  TryBody->CollectFiles(Context, Dir, FileName);
  ExceptBody->CollectFiles(Context, Dir, FileName);
}

// ===========================================================================
// RAISE

void TZestRaiseStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  TLumenTextParser Parser(Text, tpoSkipComments);
  ExpectWords(Parser, {"RAISE"}, Text, Position);
  // The single token after RAISE is the exception variable. If nothing follows, its check reports
  // at the statement start.
  ExceptionVar = Trim(Parser.NextToken());
  CheckVarName(ExceptionVar, Parser.GetTokenKind() == ttEnd ? Position + LeadingBlankCount(Text)
                                                            : Abs(Position, Parser.GetTokenStart()));
  const int32_t After = Parser.GetTokenEnd() + 1;
  Parser.Advance();
  if (Parser.GetTokenKind() != ttEnd) RaiseZestError("异常变量后面必须是分号", Abs(Position, After));
}

void TZestRaiseStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  ExceptionVar = static_cast<const TZestRaiseStatement&>(Source).ExceptionVar;
}

void TZestRaiseStatement::Check(const std::string&, TZestCheckContext*, TZestMapInfos* MapInfos) {
  CheckVarName(ExceptionVar, GetObjectPosition(this, MapInfos));
}

// ===========================================================================
// Comments

void TZestCommentStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  const auto& S = static_cast<const TZestCommentStatement&>(Source);
  Trailing = S.Trailing;
  LeadingBlanks = S.LeadingBlanks;
}

void TZestLineCommentStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  const std::string T = TrimLeft(Text);
  // The comment is left-trimmed, its first two characters are dropped as the comment mark, and the
  // rest is trimmed. "// hi" becomes "hi", and a text of two characters or fewer becomes empty.
  this->Text = Trim(T.size() > 2 ? std::string_view(T).substr(2) : std::string_view());
}

void TZestLineCommentStatement::Assign(const TZestObject& Source) {
  TZestCommentStatement::Assign(Source);
  Text = static_cast<const TZestLineCommentStatement&>(Source).Text;
}

namespace {

// Splits at CR, LF or a CRLF pair and keeps empty lines. "a\r\nb" gives ["a","b"], "a\n" gives
// ["a",""], and an empty input gives one empty line.
std::vector<std::string> SplitLines(std::string_view S) {
  std::vector<std::string> Lines;
  size_t Start = 0;
  for (size_t I = 0; I <= S.size(); ++I) {
    if (I == S.size() || S[I] == '\r' || S[I] == '\n') {
      Lines.emplace_back(S.substr(Start, I - Start));
      // A CR followed by LF counts as one break, so CRLF text does not get extra empty lines.
      if (I < S.size() && S[I] == '\r' && I + 1 < S.size() && S[I + 1] == '\n') ++I;
      Start = I + 1;
    }
  }
  return Lines;
}

}  // namespace

void TZestRangeCommentStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestCommentStatement::Initialize(MapInfos);
  Lines = Create<TZestStrings>(this);
}

void TZestRangeCommentStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  std::vector<std::string> L = SplitLines(Trim(Text));
  if (L.empty()) return;
  if (L.front().compare(0, 2, "/*") == 0) L.front().erase(0, 2);
  // An unclosed comment runs to the end of the text; its last characters
  // are text, not the closing mark.
  if (L.back().size() >= 2 && L.back().compare(L.back().size() - 2, 2, "*/") == 0) L.back().resize(L.back().size() - 2);
  for (const std::string& Line : L) Lines->Add(Line);
}

void TZestRangeCommentStatement::ToText(int32_t Indent, std::string& Text) {
  // Lines after the first are indented to Indent. The marks are written without spaces, so Parse
  // gets back the same lines.
  Text = Spaces(Indent) + "/*";
  for (int32_t I = 0; I < Lines->Count(); ++I) {
    if (I > 0) Text += SCRLF + Spaces(Indent);
    Text += Lines->Strings(I);
  }
  Text += "*/";
}

void TZestRangeCommentStatement::Assign(const TZestObject& Source) {
  TZestCommentStatement::Assign(Source);
  Lines->Assign(*static_cast<const TZestRangeCommentStatement&>(Source).Lines);
}

// Lines are joined with SCRLF and no indent, and SetCommentText splits them again. Any blank lines
// at the very start or end are lost, because SetCommentText trims first.
std::string TZestRangeCommentStatement::GetCommentText() const {
  std::string S;
  for (int32_t I = 0; I < Lines->Count(); ++I) {
    if (I > 0) S += SCRLF;
    S += Lines->Strings(I);
  }
  return S;
}

void TZestRangeCommentStatement::SetCommentText(const std::string& Value) {
  Lines->Clear();
  for (const std::string& Line : SplitLines(Trim(Value))) Lines->Add(Line);
}

// ===========================================================================
// USES

void TZestUsesFiles::Assign(const TZestObject& Source) {
  TZestStrings::Assign(Source);
  SearchPaths = static_cast<const TZestUsesFiles&>(Source).SearchPaths;
}

// Each file is resolved against Dir and the stored search paths. An unresolved name or a missing
// file is reported at that file's own list item.
void TZestUsesFiles::Check(const std::string& Dir, TZestCheckContext*, TZestMapInfos* MapInfos) {
  if (Count() == 0) RaiseZestError("缺Uses文件", GetObjectPosition(this, MapInfos));
  for (int32_t I = 0; I < Count(); ++I) {
    std::string Path;
    ResolveFilePath(Dir, Strings(I), &SearchPaths, Path);
    if (Path.empty() || !FileExists(Path))
      RaiseZestErrorFmt(GetObjectPosition(Items(I), MapInfos), "文件[%s]不存在", Strings(I).c_str());
  }
}

void TZestUsesStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestStatement::Initialize(MapInfos);
  Files = Create<TZestUsesFiles>(this, {}, 0, MapInfos);
}

void TZestUsesStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  TLumenTextParser Parser(Text, tpoSkipComments);
  ExpectWords(Parser, {"USES"}, Text, Position);
  const int32_t Rest = Parser.GetTokenEnd() + 1;
  Files->Parse(Slice(Text, Rest, int32_t(Text.size())), MapInfos, Abs(Position, Rest));
}

void TZestUsesStatement::ToText(int32_t Indent, std::string& Text) {
  std::string F;
  Files->ToText(Indent + 5, F);
  Text = Spaces(Indent) + "USES " + TrimLeft(F);
}

void TZestUsesStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  Files->Assign(*static_cast<const TZestUsesStatement&>(Source).Files);
}

void TZestUsesStatement::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  if (Files->Count() == 0) RaiseZestError("缺Uses文件", GetObjectPosition(this, MapInfos));
  Files->Check(Dir, Context, MapInfos);
}

void TZestUsesStatement::CollectFiles(TZestFileLoader* Context, const std::string& Dir, const std::string& FileName) {
  if (!Context) return;
  // The loader's search paths are copied into the file list. A later Check then resolves the names
  // the same way they were resolved here.
  Files->SearchPaths = Context->SearchPaths();
  for (int32_t I = 0; I < Files->Count(); ++I) {
    std::string Path;
    // During a load, LoadScriptFile only queues the path, and AddFileDependency attaches this file
    // as its source. The edge is added once that path is loaded. An unresolved, empty path is
    // queued but records no dependency.
    ResolveFilePath(Dir, Files->Strings(I), &Context->SearchPaths(), Path);
    Context->LoadScriptFile(Path);
    if (!FileName.empty() && !Path.empty()) Context->AddFileDependency(FileName, Path);
  }
}

// ===========================================================================
// Declared functions

void CreateCustomFunction(TZestDeclareFunctionStatement* FuncStatement, Ref<IKexFunction>& Func) {
  // Builds an engine function from the declaration. Its parameter types map each parameter type in
  // order, its result type comes from the declaration, and its parameter text is what
  // TZestFuncParams::ToText prints.
  LUMEN_ASSERT(FuncStatement != nullptr, "FuncStatement <> nil");
  TKexDataTypeDynArray Types;
  for (int32_t I = 0; I < FuncStatement->Params->Count(); ++I)
    Types.push_back(KexTypeOfDataType(FuncStatement->Params->Params(I)->GetDataType()));
  std::string ParamText;
  FuncStatement->Params->ToText(0, ParamText);
  Func = Ref<IKexFunction>(New<TZestCustomFunction>(FuncStatement->FuncName, "Zest自定义函数", Types,
                                                    KexTypeOfDataType(FuncStatement->GetResultType()), false,
                                                    ParamText));
  Func->SetDataTypeCenter(TZestParser::GetKexEngine()->GetDataTypeCenter());
}

void FindDeclaredFunction(const TStrKeyHash& FunctionTable, const std::string& Name, Ref<IKexFunction>& Func) {
  Func = nullptr;
  const TStrKeyHashNode* Node = FunctionTable.Find(Name);
  // The table stores declaration pointers as intptr_t. A missing name or a zero value leaves Func
  // null, and a non-zero value must point to a declaration that still exists.
  if (Node && Node->Value) CreateCustomFunction(reinterpret_cast<TZestDeclareFunctionStatement*>(Node->Value), Func);
}

// Each function declaration in the list is registered by name. A later declaration with the same
// name replaces the earlier pointer, so the last one wins.
void TZestCheckContext::AddFunctions(TZestStatements& Statements) {
  for (int32_t I = 0; I < Statements.Count(); ++I)
    if (auto* F = dynamic_cast<TZestDeclareFunctionStatement*>(Statements.Items(I))) {
      if (TStrKeyHashNode* Node = FFunctions.Find(F->FuncName))
        Node->Value = reinterpret_cast<intptr_t>(F);
      else
        FFunctions.Add(F->FuncName, reinterpret_cast<intptr_t>(F));
    }
}

// ===========================================================================
// File loader

namespace {

// The one name the loader knows a file by, whoever names it and however:
// both separators taken, made absolute against the working folder and
// normalised, so that "a.zest", "./a.zest", "sub/../a.zest" and the full
// path reach one entry (the files a script names come resolved to the same
// form).
std::string LoaderFileName(const std::string& FileName) {
  std::string N = Trim(FileName);
  if (N.empty()) return N;
  for (char& C : N)
    if (C == '\\') C = '/';
  const std::filesystem::path P(N);
  std::error_code Ec;
  const std::filesystem::path A = std::filesystem::absolute(P, Ec);
  // If the path cannot be made absolute, the path as given is normalised instead.
  return (Ec ? P : A).lexically_normal().string();
}

}  // namespace

std::unique_ptr<TZestFileNode> TZestFileGraph::CreateItem(const std::string& FileName) {
  // The node starts with only its name set. AddItem indexes it by that name.
  auto Node = std::make_unique<TZestFileNode>();
  Node->FileName = FileName;
  return Node;
}

void TZestFileGraph::AddItem(std::unique_ptr<TZestFileNode> Node) {
  // A name already in the graph is an error and is never replaced.
  if (Find(Node->FileName)) RaiseZestErrorFmt(1, "文件[%s]已加载", Node->FileName.c_str());
  // The index entry is added before the node is stored. If storing throws, the entry is removed
  // again.
  FIndex.Add(Node->FileName, reinterpret_cast<intptr_t>(Node.get()));
  try {
    FNodes.push_back(std::move(Node));
  } catch (...) {
    FIndex.Remove(Node->FileName);
    throw;
  }
}

TZestFileNode* TZestFileGraph::Find(const std::string& FileName) const {
  const TStrKeyHashNode* Node = FIndex.Find(FileName);
  // The index holds the node's address, which stays valid because the nodes are owned through
  // unique_ptr in FNodes.
  return Node ? reinterpret_cast<TZestFileNode*>(Node->Value) : nullptr;
}

bool TZestFileLoader::CheckFileExists(const std::string& FileName) {
  // An empty name gives false without raising. A non-empty name that does not exist raises instead
  // of giving false.
  if (FileName.empty()) return false;
  if (FileExists(FileName)) return true;
  RaiseZestErrorFmt(1, "文件[%s]不存在", FileName.c_str());
}

// FileName is in the loader's form.
bool TZestFileLoader::OpenScriptFile(const std::string& FileName, std::vector<TFileRef>& Refs) {
  // Returns false for an empty name or a file already indexed. This stops cycles and repeated USES
  // from loading a file twice.
  if (!CheckFileExists(FileName) || FIndex.Find(FileName)) return false;
  TMemoryStream Stream;
  Stream.LoadFromFile(FileName);
  std::string Text;
  try {
    // The file's bytes are read as CP936 and converted to UTF-8. A conversion failure is reported
    // as a Zest error naming the file.
    Text = CP936ToUTF8(Stream.DataString());
  } catch (const ECodecError&) {
    RaiseZestErrorFmt(1, "文件[%s]不是合法的GBK文本", FileName.c_str());
  }
  std::unique_ptr<TZestStatements> Statements;
  {
    TZestMapInfos MapInfos;
    Statements = TZestParser::Parse(Text, &MapInfos, 1);
  }
  TZestStatements* Loaded = Statements.get();
  // The file is registered before its USES are collected. A file that names itself, directly or
  // through others, then finds itself already loaded.
  RegisterScriptFile(FileName, std::move(Statements));
  // While FCollecting is set, LoadScriptFile only appends references to Refs instead of loading.
  // It is cleared on both the normal path and the exception path.
  FCollecting = &Refs;
  try {
    Loaded->CollectFiles(this, ExtractFilePath(FileName), FileName);
  } catch (...) {
    FCollecting = nullptr;
    throw;
  }
  FCollecting = nullptr;
  return true;
}

// The files are loaded in the order a depth-first walk meets them, and a
// file's dependency on another is recorded once that other file and all it
// names are loaded; the walk keeps its own stack, one entry per open file.
void TZestFileLoader::LoadScriptFile(const std::string& Name) {
  // Called from CollectFiles while a file is open, this only queues the reference. Otherwise it
  // starts a new load with the given file at the bottom of the stack.
  const std::string FileName = LoaderFileName(Name);
  if (FCollecting) {
    FCollecting->push_back({FileName, {}});
    return;
  }
  struct TFrame {
    std::vector<TFileRef> Refs;
    size_t Next = 0;
  };
  // If the root cannot be opened, because it is empty or already loaded, nothing happens.
  std::vector<TFrame> Stack(1);
  if (!OpenScriptFile(FileName, Stack.back().Refs)) return;
  while (!Stack.empty()) {
    TFrame& Top = Stack.back();
    if (Top.Next == Top.Refs.size()) {
      Stack.pop_back();
      if (!Stack.empty()) {
        // When a child frame finishes, the parent's reference at Next - 1 is the one that opened
        // it. For A using B and B using C, this adds B to C first and then A to B.
        const TFileRef& Done = Stack.back().Refs[Stack.back().Next - 1];
        if (!Done.From.empty()) AddDependencyNow(Done.From, Done.Path);
      }
      continue;
    }
    // The reference is copied because the push_back below can reallocate Stack and invalidate Top.
    const TFileRef Ref = Top.Refs[Top.Next++];
    TFrame Child;
    // A file opened here gets its own frame. A reference to a file that is already loaded gets its
    // edge recorded at once.
    if (OpenScriptFile(Ref.Path, Child.Refs)) {
      Stack.push_back(std::move(Child));
    } else if (!Ref.From.empty()) {
      AddDependencyNow(Ref.From, Ref.Path);
    }
  }
}

void TZestFileLoader::RegisterScriptFile(const std::string& Name, std::unique_ptr<TZestStatements> Statements) {
  LUMEN_ASSERT(!Trim(Name).empty(), "FileName <> ''");
  const std::string FileName = LoaderFileName(Name);
  LUMEN_ASSERT(Statements != nullptr, "Statements <> nil");
  // The index maps the normalised name to the position of its statements in FFiles. Names are
  // normalised again here, so direct callers use the same key.
  FIndex.Add(FileName, intptr_t(FFiles.size()));
  FFiles.push_back(std::move(Statements));
  AddNewItem(FGraph, FileName);
}

void TZestFileLoader::AddFileDependency(const std::string& FromName, const std::string& ToName) {
  const std::string FromFile = LoaderFileName(FromName), ToFile = LoaderFileName(ToName);
  // Named while its file is read: recorded once ToFile is loaded.
  if (FCollecting && !FCollecting->empty() && FCollecting->back().Path == ToFile) {
    // The path was just queued by LoadScriptFile. Its source is filled in, and LoadScriptFile adds
    // the edge after loading it.
    FCollecting->back().From = FromFile;
    return;
  }
  AddDependencyNow(FromFile, ToFile);
}

void TZestFileLoader::AddDependencyNow(const std::string& FromFile, const std::string& ToFile) {
  TZestFileNode* From = FGraph.Find(FromFile);
  TZestFileNode* To = FGraph.Find(ToFile);
  LUMEN_ASSERT(From && To, "both files loaded");
  // UsesSet keeps each edge unique, and Uses keeps the order in which the edges were first added.
  if (!From->UsesSet.insert(To).second) return;
  From->Uses.push_back(To);
}

bool TZestFileLoader::IsLoaded(const std::string& FileName) const {
  // The name is normalised first, so any spelling of a loaded file's path finds it.
  return FIndex.Find(LoaderFileName(FileName)) != nullptr;
}

TZestStatements* TZestFileLoader::GetLoadedStatements(const std::string& FileName) const {
  const TStrKeyHashNode* Node = FIndex.Find(LoaderFileName(FileName));
  LUMEN_ASSERT(Node != nullptr, Format("文件[%s]不存在", FileName.c_str()));
  // The index value is a position in FFiles, assigned by RegisterScriptFile.
  return FFiles[size_t(Node->Value)].get();
}

// Asserts that a loader is present, then looks up the statements by any spelling of the file's
// path.
TZestStatements* GetLoadedStatements(TZestFileLoader* Loader, const std::string& FileName) {
  LUMEN_ASSERT(Loader != nullptr, Format("文件[%s]不存在", FileName.c_str()));
  return Loader->GetLoadedStatements(FileName);
}
