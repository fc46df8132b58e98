/*
 * Parses, writes back and checks the definition statements: CREATE and DROP DATABASE with their
 * file specs, field definitions, CREATE and DROP TABLE, CREATE and DROP INDEX, and views declared,
 * created or dropped. Each parser reads the text once with ReadZestTokens, lets ExpectHead test
 * the leading keywords, then reads names and clauses by token index. Names are stored with their
 * statement position through SetObjectPosition, so a later Check can report errors at the same
 * place. ToText writes a form that Parse reads back. Initialize must create the child lists and
 * expressions before Parse, Reset or Assign use them.
 */
#include "ZestDefinitions.h"

#include "VelaUtils.h"

namespace {

constexpr const char* SIllegalStatement = "非法Zest语句[%s]";
// Keeps parenthesised and bracketed groups as single tokens and drops comments, so commas or
// keywords inside a group never split the items around it.
constexpr TTextParserOptions tpoGroups = tpoParenGroup | tpoBracketGroup | tpoSkipComments;
using TRawTokens = std::vector<TZestRawToken>;

// Maps a 1-based offset inside a slice to a statement position, where Position is the slice's
// first character; with Position 10, offset 1 gives 10 and offset 5 gives 14.
int32_t Abs(int32_t Position, int32_t Offset) { return Position + Offset - 1; }

// Cuts the 1-based, inclusive range From..To after clamping it to the string, so Slice("abcdef",
// 2, 4) is "bcd", Slice("abc", 0, 10) is "abc", and any range with To below From is empty.
std::string Slice(const std::string& S, int32_t From, int32_t To) {
  if (From < 1) From = 1;
  if (To > int32_t(S.size())) To = int32_t(S.size());
  if (To < From) return {};
  return S.substr(size_t(From) - 1, size_t(To - From + 1));
}

// Past the last token this returns the position just after the trimmed text, so an error about a
// missing word points at the end of the statement; for "CREATE TABLE  " at Position 1, token 2
// gives 12 + 1 = 13.
int32_t TokenPos(const TRawTokens& T, size_t I, const std::string& Text, int32_t Position) {
  if (I < T.size()) return Abs(Position, T[I].Start);
  return Abs(Position, int32_t(TrimRight(Text).size()) + 1);
}

// The leading keywords; "非法Zest语句[%s]" at the first that does not match.
void ExpectHead(const TRawTokens& T, std::initializer_list<const char*> Words, const std::string& Text,
                int32_t Position) {
  // Words are matched without regard to case; a bad first word is reported at the first non-blank
  // character, a bad later word at that token or at the text end.
  size_t I = 0;
  for (const char* W : Words) {
    if (I >= T.size() || !SameText(T[I].Text, W))
      RaiseZestErrorFmt(I == 0 ? Position + LeadingBlankCount(Text) : TokenPos(T, I, Text, Position),
                        SIllegalStatement, Trim(Text).c_str());
    ++I;
  }
}

// Start is the opening parenthesis, so the inside begins one character later; a group at Start 8
// with Position 1 gives InnerPos 9.
std::string GroupInside(const TZestRawToken& T, int32_t Position, int32_t& InnerPos) {
  InnerPos = Abs(Position, T.Start + 1);
  return std::string(GroupInnerText(T.Text, ')'));
}

std::string ObjText(TZestObject& Obj, int32_t Indent) {
  std::string S;
  Obj.ToText(Indent, S);
  return S;
}

// Both tests must pass: the text has to look like an integer and also convert, so a value outside
// the 32-bit range fails here but may still pass IsInt64Text.
bool IsInt32Text(const std::string& S) {
  int32_t V = 0;
  return IsIntegerStr(S) && TryStrToInt(S, V);
}

bool IsInt64Text(const std::string& S) {
  int64_t V = 0;
  return IsIntegerStr(S) && TryStrToInt64(S, V);
}

// "True"/"False" or a number, non-zero being true.
bool TextToBool(const std::string& S, bool& Value) {
  // Each comma expression sets Value and then returns true; "2" reads as true, "0" as false, and a
  // word such as "yes" returns false with Value untouched.
  if (SameText(S, "True")) return Value = true, true;
  if (SameText(S, "False")) return Value = false, true;
  int64_t N = 0;
  if (!IsIntegerStr(S) || !TryStrToInt64(S, N)) return false;
  Value = N != 0;
  return true;
}

// One token behind DEFAULT or CHECK; a parenthesised token is read without
// its parentheses, as the writer puts them back.
void ParseOptionExpr(TZestExprStatement& Expr, const TZestRawToken& T, TZestMapInfos* MapInfos, int32_t Position) {
  // The inside of the group is parsed at the position right after "(", so errors in it still point
  // at the right character.
  if (T.Kind == ttParenGroup) {
    int32_t Inner = 0;
    const std::string S = GroupInside(T, Position, Inner);
    Expr.Parse(S, MapInfos, Inner);
  } else {
    Expr.Parse(T.Text, MapInfos, Abs(Position, T.Start));
  }
}

}  // namespace

// ===========================================================================
// File specifications

void TZestFileSpec::Reset() {
  // These defaults are exactly the values ToText leaves unwritten, so a spec reset here is written
  // as "()".
  Name.clear();
  FileName.clear();
  Size = 1;
  MaxSize = 0;
  FileGrowth = 10;
  GrowthInPercent = true;
  IsPrimaryFile = IsLogFile = false;
}

void TZestFileSpec::Assign(const TZestObject& Source) {
  TZestObject::Assign(Source);
  // The cast assumes Source is a TZestFileSpec; the same holds for each Assign in this file.
  const auto& S = static_cast<const TZestFileSpec&>(Source);
  Name = S.Name;
  FileName = S.FileName;
  Size = S.Size;
  MaxSize = S.MaxSize;
  FileGrowth = S.FileGrowth;
  GrowthInPercent = S.GrowthInPercent;
  IsPrimaryFile = S.IsPrimaryFile;
  IsLogFile = S.IsLogFile;
}

void TZestFileSpec::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestObject::Parse(Text, MapInfos, Position);
  const int32_t Here = Position + LeadingBlankCount(Text);
  // The spec must be wrapped in parentheses; the error points at the first non-blank character.
  if (!IsParenthesized(Text)) RaiseZestErrorFmt(Here, "文件定义项[%s]必须用括号括起来", Trim(Text).c_str());
  const int32_t Open = LeadingBlankCount(Text) + 1;
  const std::string Inner = std::string(GroupInnerText(std::string_view(Text).substr(size_t(Open - 1)), ')'));
  // With groups kept whole, only commas at the top level of the inside separate items.
  const TRawTokens T = ReadZestTokens(Inner, tpoGroups);
  int32_t ItemStart = 1;
  // Each item runs from ItemStart to just before the next comma; blank items such as the middle of
  // "(a=1,,b=2)" are skipped, and the item's position adds its leading blanks so errors point at
  // its first character.
  auto Flush = [&](int32_t To) {
    const std::string Item = Slice(Inner, ItemStart, To);
    // For "(Size = 5, MaxSize = 9)" at Position 1, Open is 1; the first item gets 1 + 1 + 0 + 0 =
    // 2, and " MaxSize = 9" starts at inner 10 with one blank, giving 1 + 1 + 9 + 1 = 12, its "M".
    if (!Trim(Item).empty()) ParseItem(Item, Position + Open + ItemStart - 1 + LeadingBlankCount(Item));
  };
  for (const TZestRawToken& K : T)
    if (K.Text == ",") {
      Flush(K.Start - 1);
      ItemStart = K.End + 1;
    }
  // The text after the last comma (or the whole inside when there is none) is the final item.
  Flush(int32_t(Inner.size()));
}

void TZestFileSpec::ParseItem(const std::string& Item, int32_t Position) {
  const std::string I = Trim(Item);
  // Only the first "=" splits key from value, so a value may itself contain "="; keys are compared
  // without regard to case.
  const size_t Eq = I.find('=');
  if (Eq == std::string::npos) RaiseZestErrorFmt(Position, "文件定义项[%s]非法，缺等于号", I.c_str());
  const std::string Key = Trim(I.substr(0, Eq));
  std::string Value = Trim(I.substr(Eq + 1));
  auto Integer = [&](const std::string& V) {
    int32_t N = 0;
    if (!IsIntegerStr(V) || !TryStrToInt(V, N)) RaiseZestErrorFmt(Position, "[%s]值非法", I.c_str());
    return N;
  };
  auto Boolean = [&]() {
    bool B = false;
    if (!TextToBool(Value, B)) RaiseZestErrorFmt(Position, "[%s]值非法", I.c_str());
    return B;
  };
  if (SameText(Key, "Name")) {
    Name = Value;
  } else if (SameText(Key, "FileName")) {
    FileName = Value;
  } else if (SameText(Key, "Size")) {
    Size = Integer(Value);
  } else if (SameText(Key, "MaxSize")) {
    MaxSize = Integer(Value);
  } else if (SameText(Key, "FileGrowth")) {
    // The empty check must come first, as Value.back() on an empty string is undefined.
    if (Value.empty()) RaiseZestErrorFmt(Position, "[%s]值不能为空", I.c_str());
    // A trailing "%" marks percentage growth and is stripped before the number is read: "25%"
    // gives 25 in percent, "512" gives 512 in plain units.
    GrowthInPercent = Value.back() == '%';
    if (GrowthInPercent) Value = Trim(Value.substr(0, Value.size() - 1));
    FileGrowth = Integer(Value);
  } else if (SameText(Key, "IsPrimaryFile")) {
    IsPrimaryFile = Boolean();
  } else if (SameText(Key, "IsLogFile")) {
    IsLogFile = Boolean();
  } else {
    // An unknown key raises at the item's position rather than being ignored.
    RaiseZestErrorFmt(Position, "文件定义项[%s]标识符非法", I.c_str());
  }
}

void TZestFileSpec::ToText(int32_t Indent, std::string& Text) {
  std::vector<std::string> Items;
  if (!Name.empty()) Items.push_back("Name = " + Name);
  if (!FileName.empty()) Items.push_back("FileName = " + FileName);
  if (Size != 1) Items.push_back(Format("Size = %d", Size));
  if (MaxSize != 0) Items.push_back(Format("MaxSize = %d", MaxSize));
  // Only the default growth goes unwritten: a growth of 0 must read back as 0.
  if (!(FileGrowth == 10 && GrowthInPercent))
    Items.push_back(Format("FileGrowth = %d", FileGrowth) + (GrowthInPercent ? "%" : ""));
  if (IsPrimaryFile) Items.push_back("IsPrimaryFile = True");
  if (IsLogFile) Items.push_back("IsLogFile = True");
  // A negative Indent is treated as 0, and the items are joined with ", " inside one pair of
  // parentheses.
  Text = Spaces(std::max(Indent, 0)) + "(";
  for (size_t I = 0; I < Items.size(); ++I) Text += (I ? ", " : "") + Items[I];
  Text += ")";
}

void TZestFileSpecs::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestObjectList::Parse(Text, MapInfos, Position);
  // Each comma-separated item of the list is parsed as a TZestFileSpec.
  ParseItems(Text, MapInfos, &ZestClassOf<TZestFileSpec>, Position);
}

// ===========================================================================
// Databases

void TZestCreateDatabaseStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestStatement::Initialize(MapInfos);
  // FileSpecs is created once and belongs to this statement; Reset and Assign only clear or copy
  // into it.
  FileSpecs = Create<TZestFileSpecs>(this, {}, 0, MapInfos);
}

void TZestCreateDatabaseStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  const TRawTokens T = ReadZestTokens(Text, tpoSkipComments);
  ExpectHead(T, {"CREATE", "DATABASE"}, Text, Position);
  // The name is the third token; when it is missing NamePos is the end of the text and
  // DatabaseName is empty for CheckName to judge.
  const int32_t NamePos = TokenPos(T, 2, Text, Position);
  DatabaseName = T.size() > 2 ? Trim(T[2].Text) : std::string();
  CheckName(DatabaseName, "数据库名", NamePos);
  SetObjectPosition(this, MapInfos, "DatabaseName", NamePos);
  // Everything after the name token is the file spec list, passed with its own absolute start so
  // that errors inside point into the statement.
  const int32_t Rest = T[2].End + 1;
  FileSpecs->Parse(Slice(Text, Rest, int32_t(Text.size())), MapInfos, Abs(Position, Rest));
}

void TZestCreateDatabaseStatement::ToText(int32_t Indent, std::string& Text) {
  Text = Spaces(Indent) + "CREATE DATABASE " + DatabaseName;
  // File specs go on the next line, two columns deeper, and are left out when there are none.
  if (FileSpecs->Count() > 0) Text += SCRLF + ObjText(*FileSpecs, Indent + 2);
}

void TZestCreateDatabaseStatement::Reset() {
  DatabaseName.clear();
  FileSpecs->Clear();
}

void TZestCreateDatabaseStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  const auto& S = static_cast<const TZestCreateDatabaseStatement&>(Source);
  DatabaseName = S.DatabaseName;
  FileSpecs->Assign(*S.FileSpecs);
}

void TZestCreateDatabaseStatement::Check(const std::string& Dir, TZestCheckContext* Context,
                                         TZestMapInfos* MapInfos) {
  // The name is checked again at the position recorded while parsing, so a name changed after
  // parsing is still reported at its place in the text.
  CheckDatabaseName(DatabaseName, GetObjectPosition(this, MapInfos, "DatabaseName"));
  FileSpecs->Check(Dir, Context, MapInfos);
}

void TZestDropDatabaseStatement::Check(const std::string&, TZestCheckContext*, TZestMapInfos* MapInfos) {
  // An empty list is reported at the statement's own position; each name is checked at the
  // position of its own list item.
  if (Names->Count() == 0) RaiseZestError("缺数据库名", GetObjectPosition(this, MapInfos));
  for (int32_t I = 0; I < Names->Count(); ++I)
    CheckDatabaseName(Names->Strings(I), GetObjectPosition(Names->Items(I), MapInfos));
}

// ===========================================================================
// Field definitions

void TZestFieldDef::Initialize(TZestMapInfos* MapInfos) {
  TZestObject::Initialize(MapInfos);
  // Both expressions always exist, so Reset, Assign, Check and ToText can use them without testing
  // for null.
  DefaultExpr = Create<TZestExprStatement>(this, {}, 0, MapInfos);
  CheckExpr = Create<TZestExprStatement>(this, {}, 0, MapInfos);
}

void TZestFieldDef::Reset() {
  FieldName.clear();
  FDataType = zdtInteger;
  DataTypeExt = 0;
  FIsIdentity = false;
  FIdentitySeed.clear();
  FIdentityIncrement.clear();
  IsPrimaryKey = false;
  MasterTableName.clear();
  IsUnique = IsClustered = false;
  // A field is nullable by default; only NOT NULL clears this.
  Nullable = true;
  IsIndex = IndexDesc = false;
  UpdateCascade = DeleteCascade = false;
  DefaultExpr->Reset();
  CheckExpr->Reset();
}

void TZestFieldDef::Assign(const TZestObject& Source) {
  TZestObject::Assign(Source);
  const auto& S = static_cast<const TZestFieldDef&>(Source);
  FieldName = S.FieldName;
  FDataType = S.FDataType;
  DataTypeExt = S.DataTypeExt;
  FIsIdentity = S.FIsIdentity;
  FIdentitySeed = S.FIdentitySeed;
  FIdentityIncrement = S.FIdentityIncrement;
  IsPrimaryKey = S.IsPrimaryKey;
  MasterTableName = S.MasterTableName;
  IsUnique = S.IsUnique;
  IsClustered = S.IsClustered;
  Nullable = S.Nullable;
  IsIndex = S.IsIndex;
  IndexDesc = S.IndexDesc;
  UpdateCascade = S.UpdateCascade;
  DeleteCascade = S.DeleteCascade;
  DefaultExpr->Assign(*S.DefaultExpr);
  CheckExpr->Assign(*S.CheckExpr);
}

void TZestFieldDef::SetDataType(uint8_t Value) {
  // The extension belongs to the previous type, so a change of type clears it; setting the same
  // type keeps it.
  if (Value == FDataType) return;
  FDataType = Value;
  DataTypeExt = 0;
}

void TZestFieldDef::SetIsIdentity(bool Value) {
  FIsIdentity = Value;
  // Turning identity on sets seed and increment to "1"; turning it off clears both.
  FIdentitySeed = FIdentityIncrement = Value ? "1" : "";
}

bool TZestFieldDef::IsIdentityValue(const std::string& Value) {
  // A seed or increment may be a literal that fits 32 or 64 bits, or an integer variable known to
  // this object.
  return IsInt32Text(Value) || IsInt64Text(Value) || IsIntegerVariable(this, Value);
}

void TZestFieldDef::SetIdentitySeed(const std::string& Value) {
  // A value equal to the current one, compared without case, returns early without validation; an
  // empty value is accepted and clears the setting.
  if (SameText(Value, FIdentitySeed)) return;
  if (!Value.empty() && !IsIdentityValue(Value)) RaiseZestErrorFmt(1, "非法IdentitySeed值(%s)", Value.c_str());
  FIdentitySeed = Value;
}

void TZestFieldDef::SetIdentityIncrement(const std::string& Value) {
  if (SameText(Value, FIdentityIncrement)) return;
  if (!Value.empty() && !IsIdentityValue(Value))
    RaiseZestErrorFmt(1, "非法IdentityIncrement值(%s)", Value.c_str());
  FIdentityIncrement = Value;
}

// Reads "Name : Type [(ext)] options..."; for "Id: Integer IDENTITY(1, 1) PRIMARY KEY NOT NULL"
// the tokens are taken as name, colon, type, then IDENTITY with its group, PRIMARY KEY and NOT
// NULL, ending at index 9.
void TZestFieldDef::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestObject::Parse(Text, MapInfos, Position);
  // Empty text is rejected before T[0] is read.
  if (Trim(Text).empty()) RaiseZestError("字段定义内容不能为空", Position);
  const TRawTokens T = ReadZestTokens(Text, tpoGroups);
  auto Pos = [&](size_t I) { return TokenPos(T, I, Text, Position); };
  FieldName = Trim(T[0].Text);
  CheckFieldName(this, FieldName, Pos(0), false);
  SetObjectPosition(this, MapInfos, "FieldName", Pos(0));
  // A missing colon is reported at the end of the text, the position TokenPos gives past the last
  // token.
  if (T.size() < 2 || T[1].Text != ":") RaiseZestError("当前位置必须是冒号", Pos(1));
  const std::string TypeName = T.size() > 2 ? T[2].Text : std::string();
  // DataTypeIndex receives the position of the type word for its own error; SetDataType clears any
  // earlier extension when the type changes.
  SetDataType(uint8_t(DataTypeIndex(TypeName, Pos(2))));
  size_t I = 3;
  // An optional group right after the type holds its extension, which must be a 32-bit integer and
  // is then checked against the type by CheckTypeExt.
  if (I < T.size() && T[I].Kind == ttParenGroup) {
    const std::string Inner = Trim(GroupInnerText(T[I].Text, ')'));
    if (!IsInt32Text(Inner))
      RaiseZestErrorFmt(Pos(I), "数据类型[%s]扩展信息非法", (TypeName + "(" + Inner + ")").c_str());
    int32_t Ext = 0;
    TryStrToInt(Inner, Ext);
    CheckTypeExt(FDataType, Ext, Pos(I));
    DataTypeExt = Ext;
    ++I;
  }
  // Lookahead past the last token yields an empty string, so two-word options fail their
  // comparison instead of reading out of range.
  auto Next = [&](size_t K) -> std::string { return K < T.size() ? T[K].Upper : std::string(); };
  // Options may come in any order and may repeat; a later one overwrites an earlier one, so "NOT
  // NULL NULL" leaves the field nullable.
  while (I < T.size()) {
    const std::string W = T[I].Upper;
    if (W == "PRIMARY") {
      if (Next(I + 1) != "KEY")
        RaiseZestErrorFmt(Pos(I + 1), "非法关键字primary %s", I + 1 < T.size() ? T[I + 1].Text.c_str() : "");
      IsPrimaryKey = true;
      I += 2;
    } else if (W == "UNIQUE") {
      IsUnique = true;
      ++I;
    } else if (W == "CLUSTERED") {
      IsClustered = true;
      ++I;
    } else if (W == "NULL") {
      Nullable = true;
      ++I;
    } else if (W == "NOT") {
      if (Next(I + 1) != "NULL")
        RaiseZestErrorFmt(Pos(I + 1), "非法关键字Not %s", I + 1 < T.size() ? T[I + 1].Text.c_str() : "");
      Nullable = false;
      I += 2;
    } else if (W == "INDEX") {
      IsIndex = true;
      IndexDesc = false;
      ++I;
      // INDEX may be followed by ASC or DESC; without either the index is ascending.
      if (Next(I) == "ASC" || Next(I) == "DESC") {
        IndexDesc = Next(I) == "DESC";
        ++I;
      }
    } else if (W == "DEFAULT" || W == "CHECK") {
      // DEFAULT and CHECK take exactly the next token, so an expression of several words must be
      // written in parentheses.
      if (I + 1 >= T.size()) RaiseZestErrorFmt(Pos(I), "非法关键字%s", T[I].Text.c_str());
      ParseOptionExpr(W == "DEFAULT" ? *DefaultExpr : *CheckExpr, T[I + 1], MapInfos, Position);
      I += 2;
    } else if (W == "IDENTITY") {
      // IDENTITY without a group keeps seed and increment at "1" from SetIsIdentity.
      SetIsIdentity(true);
      ++I;
      if (I < T.size() && T[I].Kind == ttParenGroup) {
        const std::string Inner = std::string(GroupInnerText(T[I].Text, ')'));
        // The group is split at its first comma into seed and increment, each of which must pass
        // IsIdentityValue.
        const size_t Comma = Inner.find(',');
        if (Comma == std::string::npos) RaiseZestErrorFmt(Pos(I), "非法Identity定义(%s)", Trim(Inner).c_str());
        const std::string Seed = Trim(Inner.substr(0, Comma)), Inc = Trim(Inner.substr(Comma + 1));
        if (!IsIdentityValue(Seed)) RaiseZestErrorFmt(Pos(I), "非法IdentitySeed值(%s)", Trim(Inner).c_str());
        if (!IsIdentityValue(Inc)) RaiseZestErrorFmt(Pos(I), "非法IdentityIncrement值(%s)", Trim(Inner).c_str());
        FIdentitySeed = Seed;
        FIdentityIncrement = Inc;
        ++I;
      }
    } else if (W == "REFERENCES") {
      // A REFERENCES at the end with no table gives an empty name, and the step of two then ends
      // the loop.
      MasterTableName = I + 1 < T.size() ? Trim(T[I + 1].Text) : std::string();
      SetObjectPosition(this, MapInfos, "MasterTableName", Pos(I + 1));
      I += 2;
    } else if (W == "DELETE" || W == "UPDATE") {
      // DELETE and UPDATE are accepted only as DELETE CASCADE and UPDATE CASCADE.
      if (Next(I + 1) != "CASCADE")
        RaiseZestErrorFmt(Pos(I + 1), W == "DELETE" ? "非法关键字Delete %s" : "非法关键字Update %s",
                          I + 1 < T.size() ? T[I + 1].Text.c_str() : "");
      (W == "DELETE" ? DeleteCascade : UpdateCascade) = true;
      I += 2;
    } else {
      RaiseZestErrorFmt(Pos(I), "非法关键字%s", T[I].Text.c_str());
    }
  }
}

void TZestFieldDef::ToText(int32_t Indent, std::string& Text) {
  // Options are written in a fixed order, not the order they were read in; Parse accepts any
  // order, so the text reads back to the same settings.
  Text = Spaces(Indent) + FieldName + ": " + DataTypeText(FDataType, DataTypeExt);
  if (FIsIdentity) Text += " IDENTITY(" + FIdentitySeed + ", " + FIdentityIncrement + ")";
  if (IsPrimaryKey) Text += " PRIMARY KEY";
  if (!MasterTableName.empty()) Text += " REFERENCES " + MasterTableName;
  if (IsUnique) Text += " UNIQUE";
  if (IsClustered) Text += " CLUSTERED";
  if (!Nullable) Text += " NOT NULL";
  if (IsIndex) Text += IndexDesc ? " INDEX DESC" : " INDEX";
  // Expressions are written inside parentheses, which ParseOptionExpr strips when the text is read
  // again.
  if (!DefaultExpr->GetExprText().empty()) Text += " DEFAULT (" + DefaultExpr->GetExprText() + ")";
  if (!CheckExpr->GetExprText().empty()) Text += " CHECK (" + CheckExpr->GetExprText() + ")";
  if (UpdateCascade) Text += " UPDATE CASCADE ";
  if (DeleteCascade) Text += " DELETE CASCADE ";
}

void TZestFieldDef::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  CheckFieldName(this, FieldName, GetObjectPosition(this, MapInfos, "FieldName"), false);
  if (!MasterTableName.empty())
    CheckTableName(MasterTableName, GetObjectPosition(this, MapInfos, "MasterTableName"), true, false, false, true);
  // Position 0 is passed because no position is recorded for the type extension.
  CheckTypeExt(FDataType, DataTypeExt, 0);
  DefaultExpr->Check(Dir, Context, MapInfos);
  CheckExpr->Check(Dir, Context, MapInfos);
}

void TZestFieldDefs::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestObjectList::Parse(Text, MapInfos, Position);
  // Each comma-separated item of the list is parsed as a TZestFieldDef.
  ParseItems(Text, MapInfos, &ZestClassOf<TZestFieldDef>, Position);
}

// ===========================================================================
// Tables

void TZestCreateTableStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestTableStatement::Initialize(MapInfos);
  FieldDefs = Create<TZestCreateTableFieldDefs>(this, {}, 0, MapInfos);
}

void TZestCreateTableStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestTableStatement::Parse(Text, MapInfos, Position);
  // Only parenthesised groups are folded here, so the whole field list after the name arrives as
  // one token.
  const TRawTokens T = ReadZestTokens(Text, tpoParenGroup | tpoSkipComments);
  ExpectHead(T, {"CREATE", "TABLE"}, Text, Position);
  const int32_t NamePos = TokenPos(T, 2, Text, Position);
  TableName = T.size() > 2 ? Trim(T[2].Text) : std::string();
  // The name is the third token; at the end of the text it is empty and its position is the text
  // end.
  CheckTableName(TableName, NamePos, false, false, false, true);
  SetObjectPosition(this, MapInfos, "TableName", NamePos);
  // The field definitions must come as one parenthesised token right after the table name.
  if (T.size() < 4 || T[3].Kind != ttParenGroup) RaiseZestError("Table后面必须是括号", TokenPos(T, 3, Text, Position));
  int32_t Inner = 0;
  const std::string Defs = GroupInside(T[3], Position, Inner);
  FieldDefs->Parse(Defs, MapInfos, Inner);
  // Anything after the field group is rejected, reported at the character just after its closing
  // parenthesis.
  if (T.size() > 4) RaiseZestError("表定义最后必须是分号", Abs(Position, T[3].End + 1));
}

void TZestCreateTableStatement::ToText(int32_t Indent, std::string& Text) {
  const std::string I = Spaces(Indent), CRLF = SCRLF;
  // The parentheses stand on lines of their own at the statement's indent, with the definitions
  // two columns deeper between them.
  Text = I + "CREATE TABLE " + TableName + CRLF + I + "(" + CRLF + ObjText(*FieldDefs, Indent + 2) + CRLF + I + ")";
}

void TZestCreateTableStatement::Reset() {
  TZestTableStatement::Reset();
  FieldDefs->Clear();
}

void TZestCreateTableStatement::Assign(const TZestObject& Source) {
  TZestTableStatement::Assign(Source);
  FieldDefs->Assign(*static_cast<const TZestCreateTableStatement&>(Source).FieldDefs);
}

void TZestCreateTableStatement::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  TZestTableStatement::Check(Dir, Context, MapInfos);
  // A table needs at least one field definition; the error points at the statement's position.
  if (FieldDefs->Count() == 0) RaiseZestError("缺字段定义", GetObjectPosition(this, MapInfos));
  FieldDefs->Check(Dir, Context, MapInfos);
}

void TZestDropTableStatement::Check(const std::string&, TZestCheckContext*, TZestMapInfos* MapInfos) {
  if (Names->Count() == 0) RaiseZestError("缺表名", GetObjectPosition(this, MapInfos));
  for (int32_t I = 0; I < Names->Count(); ++I)
    CheckTableName(Names->Strings(I), GetObjectPosition(Names->Items(I), MapInfos), true, false, false, true);
}

// ===========================================================================
// Indexes

void TZestIndexField::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestObject::Parse(Text, MapInfos, Position);
  // The text is either "Name" or "Name ASC" or "Name DESC", case ignored; "Code desc" gives
  // FieldName "Code" with Desc set.
  const std::string S = Trim(Text);
  const size_t Blank = S.find_first_of(" \t\r\n");
  if (Blank == std::string::npos) {
    FieldName = S;
    return;
  }
  FieldName = S.substr(0, Blank);
  const std::string Rest = Trim(S.substr(Blank));
  if (SameText(Rest, "Desc"))
    Desc = true;
  else if (!SameText(Rest, "Asc"))
    RaiseZestErrorFmt(Position + LeadingBlankCount(Text), "非法索引字段定义[%s]", Rest.c_str());
}

void TZestIndexField::ToText(int32_t Indent, std::string& Text) {
  // Only DESC is written, as ascending is what Parse reads when no direction is given.
  Text = Spaces(Indent) + FieldName + (Desc ? " DESC" : "");
}

void TZestIndexField::Reset() {
  FieldName.clear();
  Desc = false;
}

void TZestIndexField::Assign(const TZestObject& Source) {
  TZestObject::Assign(Source);
  const auto& S = static_cast<const TZestIndexField&>(Source);
  FieldName = S.FieldName;
  Desc = S.Desc;
}

void TZestIndexField::Check(const std::string&, TZestCheckContext*, TZestMapInfos* MapInfos) {
  CheckFieldName(this, FieldName, GetObjectPosition(this, MapInfos), false);
}

void TZestIndexFields::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestObjectList::Parse(Text, MapInfos, Position);
  // Each comma-separated item of the list is parsed as a TZestIndexField.
  ParseItems(Text, MapInfos, &ZestClassOf<TZestIndexField>, Position);
}

void TZestCreateIndexStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestTableStatement::Initialize(MapInfos);
  Fields = Create<TZestIndexFields>(this, {}, 0, MapInfos);
  IncludeFields = Create<TZestStrings>(this, {}, 0, MapInfos);
}

void TZestCreateIndexStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestTableStatement::Parse(Text, MapInfos, Position);
  const TRawTokens T = ReadZestTokens(Text, tpoGroups);
  ExpectHead(T, {"CREATE", "INDEX"}, Text, Position);
  auto Pos = [&](size_t I) { return TokenPos(T, I, Text, Position); };
  IndexName = T.size() > 2 ? Trim(T[2].Text) : std::string();
  CheckName(IndexName, "索引名", Pos(2));
  SetObjectPosition(this, MapInfos, "IndexName", Pos(2));
  // After the index name, clauses may come in any order, as in "CREATE INDEX IX ON T (A, B DESC)
  // UNIQUE".
  size_t I = 3;
  while (I < T.size()) {
    const std::string& W = T[I].Upper;
    if (W == "UNIQUE") {
      // A repeated UNIQUE or CLUSTERED clause is an error rather than being ignored.
      if (IsUnique) RaiseZestError("Unique子句重复定义", Pos(I));
      IsUnique = true;
      ++I;
    } else if (W == "CLUSTERED") {
      if (IsClustered) RaiseZestError("Clustered子句重复定义", Pos(I));
      IsClustered = true;
      ++I;
    } else if (W == "ON") {
      // A second ON is detected through TableName, which the first ON filled.
      if (!TableName.empty()) RaiseZestError("On子句重复定义", Pos(I));
      TableName = I + 1 < T.size() ? Trim(T[I + 1].Text) : std::string();
      CheckTableName(TableName, Pos(I + 1), true, false, false, true);
      SetObjectPosition(this, MapInfos, "TableName", Pos(I + 1));
      // The column group must directly follow the table name; it is then parsed at the position
      // just inside its "(".
      if (I + 2 >= T.size() || T[I + 2].Kind != ttParenGroup) RaiseZestError("索引列定义必须用()扩起来", Pos(I + 2));
      int32_t Inner = 0;
      const std::string F = GroupInside(T[I + 2], Position, Inner);
      Fields->Parse(F, MapInfos, Inner);
      I += 3;
    } else if (W == "INCLUDE") {
      if (I + 1 >= T.size() || T[I + 1].Kind != ttParenGroup) RaiseZestError("Include列定义必须用()扩起来", Pos(I + 1));
      int32_t Inner = 0;
      const std::string F = GroupInside(T[I + 1], Position, Inner);
      IncludeFields->Parse(F, MapInfos, Inner);
      I += 2;
    } else {
      RaiseZestErrorFmt(Pos(I), "非法标识符[%s]", T[I].Text.c_str());
    }
  }
}

void TZestCreateIndexStatement::ToText(int32_t Indent, std::string& Text) {
  Text = Spaces(Indent) + "CREATE INDEX " + IndexName;
  if (IsUnique) Text += " UNIQUE";
  if (IsClustered) Text += " CLUSTERED";
  // An index without ON has nothing to write there; "ON ()" would not read back.
  if (!TableName.empty() || Fields->Count() > 0) Text += " ON " + TableName + " (" + ObjText(*Fields, 0) + ")";
  if (IncludeFields->Count() > 0) Text += " INCLUDE (" + ObjText(*IncludeFields, 0) + ")";
}

void TZestCreateIndexStatement::Reset() {
  TZestTableStatement::Reset();
  IndexName.clear();
  IsUnique = IsClustered = false;
  Fields->Clear();
  IncludeFields->Clear();
}

void TZestCreateIndexStatement::Assign(const TZestObject& Source) {
  TZestTableStatement::Assign(Source);
  const auto& S = static_cast<const TZestCreateIndexStatement&>(Source);
  IndexName = S.IndexName;
  IsUnique = S.IsUnique;
  IsClustered = S.IsClustered;
  Fields->Assign(*S.Fields);
  IncludeFields->Assign(*S.IncludeFields);
}

void TZestCreateIndexStatement::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  TZestTableStatement::Check(Dir, Context, MapInfos);
  // The index name is checked again at its recorded position, after the table name check of the
  // base class.
  CheckName(IndexName, "索引名", GetObjectPosition(this, MapInfos, "IndexName"));
  Fields->Check(Dir, Context, MapInfos);
}

void TZestIndexNameDef::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestObject::Parse(Text, MapInfos, Position);
  TLumenTextParser Parser(Text, tpoGroups);
  TTextCharSet D = Parser.GetDelimiters();
  // Adding "." to the delimiters makes a dot its own token, so "T.IX" splits into table and index
  // while a dot inside a group stays whole.
  D.Include('.');
  Parser.SetDelimiters(D);
  for (;;) {
    Parser.Advance();
    if (Parser.GetTokenKind() == ttEnd) break;
    if (Parser.TokenView() == ".") {
      // Text before the first dot token is the table name and text after it the index name: " T .
      // IX" gives "T" and "IX".
      TableName = Trim(Slice(Text, 1, Parser.GetTokenStart() - 1));
      IndexName = Trim(Slice(Text, Parser.GetTokenEnd() + 1, int32_t(Text.size())));
      return;
    }
  }
  // With no dot the whole trimmed text is the index name and TableName stays as it was.
  IndexName = Trim(Text);
}

void TZestIndexNameDef::ToText(int32_t Indent, std::string& Text) {
  // With an empty table name this writes ".IX", which Parse reads back to an empty table name and
  // index "IX".
  Text = Spaces(Indent) + TableName + "." + IndexName;
}

void TZestIndexNameDef::Reset() {
  TableName.clear();
  IndexName.clear();
}

void TZestIndexNameDef::Assign(const TZestObject& Source) {
  TZestObject::Assign(Source);
  const auto& S = static_cast<const TZestIndexNameDef&>(Source);
  TableName = S.TableName;
  IndexName = S.IndexName;
}

void TZestIndexNameDef::Check(const std::string&, TZestCheckContext*, TZestMapInfos* MapInfos) {
  const int32_t Here = GetObjectPosition(this, MapInfos);
  // The table name is optional here and checked only when present.
  if (!TableName.empty()) CheckTableName(TableName, Here, true, false, false, false);
  CheckName(IndexName, "索引名", Here);
}

void TZestIndexNameDefs::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestObjectList::Parse(Text, MapInfos, Position);
  ParseItems(Text, MapInfos, &ZestClassOf<TZestIndexNameDef>, Position);
}

void TZestDropIndexStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestStatement::Initialize(MapInfos);
  IndexNames = Create<TZestIndexNameDefs>(this, {}, 0, MapInfos);
}

void TZestDropIndexStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  const TRawTokens T = ReadZestTokens(Text, tpoSkipComments);
  ExpectHead(T, {"DROP", "INDEX"}, Text, Position);
  // The list of index names starts right after INDEX and is parsed at its absolute start.
  const int32_t Rest = T[1].End + 1;
  IndexNames->Parse(Slice(Text, Rest, int32_t(Text.size())), MapInfos, Abs(Position, Rest));
}

void TZestDropIndexStatement::ToText(int32_t Indent, std::string& Text) {
  Text = Spaces(Indent) + "DROP INDEX " + ObjText(*IndexNames, 0);
}

void TZestDropIndexStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  IndexNames->Assign(*static_cast<const TZestDropIndexStatement&>(Source).IndexNames);
}

void TZestDropIndexStatement::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  if (IndexNames->Count() == 0) RaiseZestError("缺索引名", GetObjectPosition(this, MapInfos));
  IndexNames->Check(Dir, Context, MapInfos);
}

// ===========================================================================
// Views

void TZestDeclareViewStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestStatement::Initialize(MapInfos);
  Columns = Create<TZestStrings>(this, {}, 0, MapInfos);
}

void TZestDeclareViewStatement::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestStatement::Parse(Text, MapInfos, Position);
  const TRawTokens T = ReadZestTokens(Text, tpoGroups);
  // Keyword() supplies the first word for each kind of view statement, so one parser serves
  // several of them.
  ExpectHead(T, {Keyword(), "VIEW"}, Text, Position);
  const int32_t NamePos = TokenPos(T, 2, Text, Position);
  ViewName = T.size() > 2 ? Trim(T[2].Text) : std::string();
  CheckName(ViewName, "视图名", NamePos);
  SetObjectPosition(this, MapInfos, "ViewName", NamePos);
  size_t I = 3;
  // An optional group of column names may follow the view name.
  if (I < T.size() && T[I].Kind == ttParenGroup) {
    int32_t Inner = 0;
    const std::string C = GroupInside(T[I], Position, Inner);
    Columns->Parse(C, MapInfos, Inner);
    ++I;
  }
  // What follows is left to ParseTail: here it must be empty, while CREATE VIEW requires AS and a
  // select.
  ParseTail(Text, T, I, MapInfos, Position);
}

void TZestDeclareViewStatement::ParseTail(const std::string& Text, const std::vector<TZestRawToken>& Tokens,
                                          size_t Index, TZestMapInfos*, int32_t Position) {
  // Any token after the column list is reported at that token's position.
  if (Index < Tokens.size())
    RaiseZestErrorFmt(Abs(Position, Tokens[Index].Start), "非法语句[%s], 列定义后面不允许再有内容",
                      Trim(Text).c_str());
}

void TZestDeclareViewStatement::ToText(int32_t Indent, std::string& Text) {
  Text = Spaces(Indent) + Keyword() + " VIEW " + ViewName;
  // The column list is written only when it has items, matching its optional form in Parse.
  if (Columns->Count() > 0) Text += " (" + ObjText(*Columns, 0) + ")";
}

void TZestDeclareViewStatement::Reset() {
  ViewName.clear();
  Columns->Clear();
}

void TZestDeclareViewStatement::Assign(const TZestObject& Source) {
  TZestStatement::Assign(Source);
  const auto& S = static_cast<const TZestDeclareViewStatement&>(Source);
  ViewName = S.ViewName;
  Columns->Assign(*S.Columns);
}

void TZestDeclareViewStatement::Check(const std::string&, TZestCheckContext*, TZestMapInfos* MapInfos) {
  CheckName(ViewName, "视图名", GetObjectPosition(this, MapInfos, "ViewName"));
  // Each column name is checked at the position of its own list item.
  for (int32_t I = 0; I < Columns->Count(); ++I)
    CheckName(Columns->Strings(I), "列名", GetObjectPosition(Columns->Items(I), MapInfos));
}

void TZestCreateViewStatement::Initialize(TZestMapInfos* MapInfos) {
  TZestDeclareViewStatement::Initialize(MapInfos);
  // The select is created on top of the base's column list and belongs to this statement.
  Select = Create<TZestSelectStatement>(this, {}, 0, MapInfos);
}

void TZestCreateViewStatement::ParseTail(const std::string& Text, const std::vector<TZestRawToken>& Tokens,
                                         size_t Index, TZestMapInfos* MapInfos, int32_t Position) {
  // AS must come right after the name or the column list; when it is missing the error points at
  // the next token or at the text end.
  if (Index >= Tokens.size() || Tokens[Index].Upper != "AS")
    RaiseZestErrorFmt(TokenPos(Tokens, Index, Text, Position), "非法语句[%s]，缺AS子句", Trim(Text).c_str());
  const int32_t Rest = Tokens[Index].End + 1;
  // The rest of the text after AS, at its absolute start, is parsed as the view's SELECT
  // statement.
  Select->Parse(Slice(Text, Rest, int32_t(Text.size())), MapInfos, Abs(Position, Rest));
}

void TZestCreateViewStatement::ToText(int32_t Indent, std::string& Text) {
  TZestDeclareViewStatement::ToText(Indent, Text);
  // The select goes on the line after AS, at the same indent as the statement.
  Text += " AS " + std::string(SCRLF) + ObjText(*Select, Indent);
}

void TZestCreateViewStatement::Reset() {
  TZestDeclareViewStatement::Reset();
  Select->Reset();
}

void TZestCreateViewStatement::Assign(const TZestObject& Source) {
  TZestDeclareViewStatement::Assign(Source);
  Select->Assign(*static_cast<const TZestCreateViewStatement&>(Source).Select);
}

void TZestCreateViewStatement::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  TZestDeclareViewStatement::Check(Dir, Context, MapInfos);
  Select->Check(Dir, Context, MapInfos);
}

void TZestDropViewStatement::Check(const std::string&, TZestCheckContext*, TZestMapInfos* MapInfos) {
  // An empty list is reported at the statement's position, each view name at its own item's
  // position.
  if (Names->Count() == 0) RaiseZestError("缺视图名", GetObjectPosition(this, MapInfos));
  for (int32_t I = 0; I < Names->Count(); ++I)
    CheckName(Names->Strings(I), "视图名", GetObjectPosition(Names->Items(I), MapInfos));
}
