/*
 * Builds and serves the statement object tree of the Zest script language. TZestParser::Parse
 * splits the text into statements at top-level ';' and unwraps statements that are a whole block.
 * It detects each statement's kind from its leading words, creates the class registered for that
 * kind and lets the new object parse its own text, recording positions in a TZestMapInfos so that
 * errors can be reported at the right character. The base TZestObject methods walk child parts for
 * the variable, function, rename and macro passes, and climb the parent chain for scope lookups.
 * The file also holds the shared expression engine, created once, and the name, type and path
 * checks, which raise EZestException with a 1-based position.
 */
#include "ZestParser.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "LumenFileUtils.h"
#include "PathUtils.h"
#include "SysUtils.h"
#include "VelaEngineUtils.h"
#include "VelaUtils.h"
#include "ZestDataStatements.h"
#include "ZestDefinitions.h"
#include "ZestGet.h"
#include "ZestLoops.h"
#include "ZestRules.h"
#include "ZestRoutines.h"
#include "ZestStatements.h"

// ===========================================================================
// Exception

void RaiseZestError(const std::string& Msg, int32_t Position) { throw EZestException(Msg, Position); }

void RaiseZestErrorFmt(int32_t Position, const char* Fmt, ...) {
  va_list Args;
  va_start(Args, Fmt);
  std::string Msg;
  // va_end must run on both paths, so a failure while formatting is caught only to release the
  // list and is then rethrown.
  try {
    Msg = FormatV(Fmt, Args);
  } catch (...) {
    va_end(Args);
    throw;
  }
  va_end(Args);
  throw EZestException(std::move(Msg), Position);
}

void RaiseZestErrorInFile(const EZestException& E, const std::string& Text, const std::string& FileName) {
  const int32_t At = E.GetPosition();
  // A position of 0 or less is unknown, so only the file is named. RaiseZestErrorFmt always
  // throws, so the line count below is never reached in that case.
  if (At <= 0) RaiseZestErrorFmt(0, "文件[%s]：%s", FileName.c_str(), E.Message().c_str());
  const size_t End = std::min(size_t(At - 1), Text.size());
  const auto Line = std::count(Text.begin(), Text.begin() + std::ptrdiff_t(End), '\n') + 1;
  RaiseZestErrorFmt(0, "文件[%s]第%d行：%s", FileName.c_str(), int(Line), E.Message().c_str());
}

// ===========================================================================
// TZestObject

void TZestObject::Construct(TZestObject* Parent, const std::string& Text, int32_t Position,
                            TZestMapInfos* MapInfos) {
  LUMEN_ASSERT(Parent != this, "Parent <> Self");
  FParent = Parent;
  // Initialize runs before Parse, so defaults such as a key-value item's Index of -1 are in place
  // before parsing fills the fields.
  Initialize(MapInfos);
  // Empty text skips parsing and leaves a blank object; Clone relies on this.
  if (!Text.empty()) Parse(Text, MapInfos, Position);
}

void TZestObject::Initialize(TZestMapInfos* MapInfos) {
  if (MapInfos) MapInfos->Add(this);
}

void TZestObject::GetParts(std::vector<TZestObject*>&) {}

namespace {

// Null entries are dropped, so GetParts overrides may report absent optional parts as nullptr.
std::vector<TZestObject*> PartsOf(TZestObject& Obj) {
  std::vector<TZestObject*> Parts;
  Obj.GetParts(Parts);
  std::erase(Parts, nullptr);
  return Parts;
}

}  // namespace

void TZestObject::CollectVariables(std::vector<std::string>& Strings) {
  for (TZestObject* Part : PartsOf(*this)) Part->CollectVariables(Strings);
}

void TZestObject::CollectFunctions(TStrKeyHash& Names) {
  for (TZestObject* Part : PartsOf(*this)) Part->CollectFunctions(Names);
}

void TZestObject::RenameIdentifiers(TStrKeyHash& Map, TStrKeyHash& Map2) {
  for (TZestObject* Part : PartsOf(*this)) Part->RenameIdentifiers(Map, Map2);
}

void TZestObject::ReplaceVariables(const TStrKeyStrHash& Values) {
  for (TZestObject* Part : PartsOf(*this)) Part->ReplaceVariables(Values);
}

// Stops at the first part that reports macros.
bool TZestObject::HasMacros() {
  for (TZestObject* Part : PartsOf(*this))
    if (Part->HasMacros()) return true;
  return false;
}

bool TZestObject::IsVariable(const std::string&, bool& Found) {
  // Found left false tells the scope walk to keep climbing to the parent.
  Found = false;
  return false;
}

TZestObject* TZestObject::FindVariable(const std::string&, bool& Found) {
  Found = false;
  return nullptr;
}

void TZestObject::FindFunction(const std::string& Dir, const std::string& Name, Ref<IKexFunction>& Func,
                               TZestObject*) {
  // The asker is passed as this object, so each parent knows which child the lookup came from. At
  // the root nothing was found and Func is cleared.
  if (FParent)
    FParent->FindFunction(Dir, Name, Func, this);
  else
    Func = nullptr;
}

void TZestObject::ExpandIncludes(TZestFileLoader*, const std::string&) {}
void TZestObject::CollectFiles(TZestFileLoader*, const std::string&, const std::string&) {}

void TZestObject::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  Reset();
  // The recorded position skips leading blanks: Position 10 with text "  x" records 12.
  SetObjectPosition(this, MapInfos, {}, Position + LeadingBlankCount(Text));
}

void TZestObject::Check(const std::string&, TZestCheckContext*, TZestMapInfos*) {}

void TZestObject::Assign(const TZestObject& Source) {
  // Subclasses call this first and then copy their own fields, so Reset clears what the subclass
  // is about to overwrite.
  LUMEN_ASSERT(AcceptsSource(Source), "Source is " + ClassNameOf(*this));
  Reset();
}

std::unique_ptr<TZestObject> TZestObject::Clone() const {
  std::unique_ptr<TZestObject> Copy = NewInstance();
  // The copy is built with no parent, no text and no position table. It stays parentless until a
  // list inserts it.
  Copy->Construct(nullptr, {}, 0, nullptr);
  Copy->Assign(*this);
  return Copy;
}

void TZestObject::AppendText(int32_t Indent, std::string& Out) {
  std::string S;
  // ToText implementations assign their output rather than append to it, so the text is rendered
  // into a separate string and then appended.
  ToText(Indent, S);
  Out += S;
}

std::string TZestObject::GetText() {
  std::string Text;
  ToText(0, Text);
  return Text;
}

bool TZestObject::IsVariableInScope(const std::string& Name) {
  if (Name.empty() || Name[0] != '@') return false;
  for (TZestObject* Obj = this; Obj; Obj = Obj->FParent) {
    bool Found = false;
    // The first object that answers true or sets Found ends the walk. An inner declaration
    // therefore hides an outer one, and Found with a false result stops the search with false.
    const bool Result = Obj->IsVariable(Name, Found);
    if (Result || Found) return Result;
  }
  return false;
}

TZestObject* TZestObject::FindVariableInScope(const std::string& Name) {
  if (Name.empty() || Name[0] != '@') return nullptr;
  for (TZestObject* Obj = this; Obj; Obj = Obj->FParent) {
    bool Found = false;
    TZestObject* Result = Obj->FindVariable(Name, Found);
    if (Result || Found) return Result;
  }
  return nullptr;
}

Ref<IKexFunction> TZestObject::QueryFunction(const std::string& Name, const std::string* Dir,
                                             TZestCheckContext* Context) {
  // Both scopes are held across the two lookups below.
  TZestIncludeCacheScope Includes;
  TZestIncludeLookupScope Lookup;
  Ref<IKexFunction> Func;
  if (Context) {
    // Functions declared in the check context come before anything found by walking the parent
    // chain.
    FindDeclaredFunction(Context->Functions(), Name, Func);
    if (Func) return Func;
  }
  FindFunction(Dir ? *Dir : std::string(), Name, Func, this);
  return Func;
}

std::string ClassNameOf(const TZestObject& Obj) {
  // typeid names are implementation-defined; leading digits are stripped, so a mangled
  // "11TZestString" gives "TZestString".
  std::string Name = typeid(Obj).name();
  size_t I = 0;
  while (I < Name.size() && Name[I] >= '0' && Name[I] <= '9') ++I;
  return Name.substr(I);
}

void SetObjectPosition(const TZestObject* Obj, TZestMapInfos* MapInfos, std::string_view Name, int32_t Position) {
  if (!MapInfos) return;
  TZestMapInfo* Info = MapInfos->Find(Obj);
  // Creates the info when it is missing; with no position table this does nothing.
  if (!Info) Info = MapInfos->Add(Obj);
  Info->SetPosition(Name, Position);
}

int32_t GetObjectPosition(const TZestObject* Obj, TZestMapInfos* MapInfos, std::string_view Name) {
  if (!MapInfos) return 0;
  const TZestMapInfo* Info = MapInfos->Find(Obj);
  // Gives 0 when there is no table, no info for the object or no such name.
  return Info ? Info->GetPosition(Name) : 0;
}

// ===========================================================================
// TZestObjectList

void TZestObjectList::Insert(int32_t Index, std::unique_ptr<TZestObject> Item) {
  LUMEN_ASSERT(Item != nullptr, "Item <> nil");
  // An out-of-range index, including -1, appends the item.
  if (Index < 0 || Index > Count()) Index = Count();
  Item->SetParent(this);
  FItems.insert(FItems.begin() + Index, std::move(Item));
}

bool TZestObjectList::Clear() {
  // Reports whether anything was removed.
  const bool Had = !FItems.empty();
  FItems.clear();
  return Had;
}

void TZestObjectList::Delete(int32_t Index) {
  LUMEN_ASSERT(Index >= 0 && Index < Count(), "Index in range");
  FItems.erase(FItems.begin() + Index);
}

std::unique_ptr<TZestObject> TZestObjectList::Remove(TZestObject* Item, int32_t* FormerIndex) {
  const int32_t Index = IndexOf(Item);
  // FormerIndex receives -1 when the item is not in the list; ownership returns to the caller with
  // the parent cleared.
  if (FormerIndex) *FormerIndex = Index;
  if (Index < 0) return nullptr;
  std::unique_ptr<TZestObject> Taken = std::move(FItems[size_t(Index)]);
  FItems.erase(FItems.begin() + Index);
  Taken->SetParent(nullptr);
  return Taken;
}

TZestObject* TZestObjectList::Items(int32_t Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < Count(), "Index in range");
  return FItems[size_t(Index)].get();
}

int32_t TZestObjectList::IndexOf(const TZestObject* Item) const {
  // Compares pointers only, one by one.
  for (size_t I = 0; I < FItems.size(); ++I)
    if (FItems[I].get() == Item) return int32_t(I);
  return -1;
}

void TZestObjectList::GetParts(std::vector<TZestObject*>& Parts) {
  for (auto& Item : FItems) Parts.push_back(Item.get());
}

void TZestObjectList::Check(const std::string& Dir, TZestCheckContext* Context, TZestMapInfos* MapInfos) {
  for (auto& Item : FItems) Item->Check(Dir, Context, MapInfos);
}

void TZestObjectList::Assign(const TZestObject& Source) {
  TZestObject::Assign(Source);
  const auto& S = static_cast<const TZestObjectList&>(Source);
  // Each item is deep-copied through Clone and appended.
  for (const auto& Item : S.FItems) Add(Item->Clone());
}

void TZestObjectList::ParseItems(const std::string& Text, TZestMapInfos* MapInfos, TZestObjectClass ItemClass,
                                 int32_t Position) {
  // ParseItems splits Text at the top-level Separator. Parentheses and brackets are grouped and
  // comments are skipped, so a separator inside them does not split. Each non-blank part becomes
  // an ItemClass object with its right-trimmed text and its absolute position.
  if (TrimView(Text).empty()) return;
  auto AddPart = [&](int32_t From, int32_t To) {
    if (To < From) return;
    std::string Part = Text.substr(size_t(From) - 1, size_t(To - From + 1));
    if (TrimView(Part).empty()) return;
    std::unique_ptr<TZestObject> Item = ItemClass();
    // Left blanks are kept so that the item's Parse can skip them in its position. For Text "a, b"
    // with Sep ',' and Position 100, " b" spans 3..4, is constructed at 102 and records 103.
    Item->Construct(this, TrimRight(Part), From + Position - 1, MapInfos);
    Add(std::move(Item));
  };
  const char Sep = Separator();
  // A separator of 0 makes the whole text a single item.
  if (Sep == 0) {
    AddPart(1, int32_t(Text.size()));
    return;
  }
  TLumenTextParser Parser(Text, tpoParenGroup | tpoBracketGroup | tpoSkipComments);
  int32_t PartStart = 1;
  for (;;) {
    Parser.Advance();
    if (Parser.GetTokenKind() == ttEnd) break;
    if (Parser.GetTokenKind() != ttDelimiter) continue;
    const std::string_view Token = Parser.TokenView();
    if (Token.size() != 1 || Token[0] != Sep) continue;
    // Token positions are 1-based, so the part ends just before the separator.
    AddPart(PartStart, Parser.GetTokenStart() - 1);
    PartStart = Parser.GetTokenEnd() + 1;
  }
  AddPart(PartStart, int32_t(Text.size()));
}

// Only the first item gets Indent when on one line. Later items follow Sep, either on a new line
// with full Indent or, on one line, indented by one blank when there is a separator: "a" and "b"
// give "a, b".
void TZestObjectList::ToTextWith(char Sep, int32_t Indent, std::string& Text) {
  Text.clear();
  for (size_t I = 0; I < FItems.size(); ++I) {
    std::string S;
    if (I == 0) {
      FItems[I]->ToText(Indent, S);
    } else {
      if (Sep) Text += Sep;
      if (MultiLine()) {
        Text += SCRLF;
        FItems[I]->ToText(Indent, S);
      } else {
        FItems[I]->ToText(Sep ? 1 : 0, S);
      }
    }
    Text += S;
  }
}

// ===========================================================================
// Strings and key-value items

void TZestString::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestObject::Parse(Text, MapInfos, Position);
  // Value holds the trimmed text, so ToText never writes surrounding blanks back.
  Value = Trim(Text);
}

void TZestString::ToText(int32_t Indent, std::string& Text) { Text = Spaces(Indent) + Value; }

void TZestString::Assign(const TZestObject& Source) {
  TZestObject::Assign(Source);
  Value = static_cast<const TZestString&>(Source).Value;
}

void TZestStrings::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestObjectList::Parse(Text, MapInfos, Position);
  ParseItems(Text, MapInfos, &ZestClassOf<TZestString>, Position);
}

void TZestStrings::Add(const std::string& S) { Insert(-1, S); }

void TZestStrings::AddStrings(const std::vector<std::string>& List) {
  for (const std::string& S : List) Add(S);
}

void TZestStrings::Insert(int32_t Index, const std::string& S) {
  auto Item = TZestObject::Create<TZestString>(this);
  // Inserted strings are trimmed just as parsed ones are.
  Item->Value = Trim(S);
  TZestObjectList::Insert(Index, std::move(Item));
}

std::string TZestStrings::Strings(int32_t Index) const { return static_cast<TZestString*>(Items(Index))->Value; }

void TZestKeyValueItem::Initialize(TZestMapInfos* MapInfos) {
  TZestObject::Initialize(MapInfos);
  // Index stays -1 until a TZestKeyValueItems numbers the item.
  Index = -1;
}

void TZestKeyValueItem::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestObject::Parse(Text, MapInfos, Position);
  TLumenTextParser Parser(Text, tpoParenGroup | tpoBracketGroup | tpoSkipComments);
  for (;;) {
    Parser.Advance();
    if (Parser.GetTokenKind() == ttEnd) break;
    // The first top-level '=' splits key and value; later ones stay in the value, and '=' inside
    // parentheses or brackets is grouped. "A = f(x=1)" gives Key "A" and Value "f(x=1)".
    if (Parser.GetTokenKind() == ttDelimiter && Parser.TokenView() == "=") {
      Key = Trim(std::string_view(Text).substr(0, size_t(Parser.GetTokenStart()) - 1));
      Value = Trim(std::string_view(Text).substr(size_t(Parser.GetTokenEnd())));
      return;
    }
  }
  // Without '=' the whole trimmed text is the key and the value is empty.
  Key = Trim(Text);
  Value.clear();
}

void TZestKeyValueItem::ToText(int32_t Indent, std::string& Text) {
  Text = Spaces(Indent) + Key;
  // An empty value writes just the key, so "A=" is written back as "A".
  if (!Value.empty()) Text += "=" + Value;
}

void TZestKeyValueItem::Reset() {
  Key.clear();
  Value.clear();
}

void TZestKeyValueItem::Assign(const TZestObject& Source) {
  TZestObject::Assign(Source);
  const auto& S = static_cast<const TZestKeyValueItem&>(Source);
  Key = S.Key;
  Value = S.Value;
  Index = S.Index;
}

TZestKeyValueItems::TZestKeyValueItems() : FKeyIndex(10, false) {}

void TZestKeyValueItems::Parse(const std::string& Text, TZestMapInfos* MapInfos, int32_t Position) {
  TZestObjectList::Parse(Text, MapInfos, Position);
  ParseItems(Text, MapInfos, &ZestClassOf<TZestKeyValueItem>, Position);
}

void TZestKeyValueItems::Insert(int32_t Index, std::unique_ptr<TZestObject> Item) {
  auto* KV = dynamic_cast<TZestKeyValueItem*>(Item.get());
  LUMEN_ASSERT(KV != nullptr, "Item is TZestKeyValueItem");
  // The index entry is added before the item moves into the list. It is taken out again if that
  // insert throws.
  FKeyIndex.Add(KV->Key, reinterpret_cast<intptr_t>(KV));
  try {
    if (Index < 0 || Index > Count()) Index = Count();
    TZestObjectList::Insert(Index, std::move(Item));
  } catch (...) {
    FKeyIndex.Remove(KV->Key);
    throw;
  }
  // Index may have been clamped above, so numbering restarts at the slot actually used.
  Renumber(Index);
}

bool TZestKeyValueItems::Clear() {
  FKeyIndex.Clear();
  return TZestObjectList::Clear();
}

void TZestKeyValueItems::Delete(int32_t Index) {
  // The key leaves the index before the item is destroyed, while the key can still be read.
  FKeyIndex.Remove(static_cast<TZestKeyValueItem*>(Items(Index))->Key);
  TZestObjectList::Delete(Index);
  Renumber(Index);
}

// The key leaves the index with its item: the index is what renaming reads,
// and an item the caller now owns (and may free) must not be reachable there.
std::unique_ptr<TZestObject> TZestKeyValueItems::Remove(TZestObject* Item, int32_t* FormerIndex) {
  int32_t Index = -1;
  std::unique_ptr<TZestObject> Taken = TZestObjectList::Remove(Item, &Index);
  if (FormerIndex) *FormerIndex = Index;
  if (!Taken) return Taken;
  auto* KV = static_cast<TZestKeyValueItem*>(Taken.get());
  if (FKeyIndex.Find(KV->Key)) FKeyIndex.Remove(KV->Key);
  // A detached item no longer has a slot.
  KV->Index = -1;
  Renumber(Index);
  return Taken;
}

void TZestKeyValueItems::Renumber(int32_t From) {
  // Index mirrors list position. After deleting slot 1 of four items, the items formerly at 2 and
  // 3 become 1 and 2; a negative From starts at 0.
  for (int32_t I = std::max(From, 0); I < Count(); ++I) static_cast<TZestKeyValueItem*>(Items(I))->Index = I;
}

// ===========================================================================
// Clause tokens

void TZestToken::ClauseText(const std::string& Text, std::string& S) const {
  int32_t Stop = int32_t(Text.size()) + 1;
  // A clause runs from ClauseStart up to the next token's Start, or to the end of the text for the
  // last token.
  if (Owner && Index + 1 < Owner->Count()) Stop = Owner->Items(Index + 1)->Start;
  if (ClauseStart < 1 || ClauseStart > int32_t(Text.size()) || Stop <= ClauseStart) {
    S.clear();
    return;
  }
  // For "SELECT a FROM t", SELECT has ClauseStart 7 and FROM starts at 10, so characters 7..9, " a
  // ", are trimmed to "a". An empty or out-of-range span gives "".
  S = Trim(std::string_view(Text).substr(size_t(ClauseStart) - 1, size_t(Stop - ClauseStart)));
}

TZestToken* TZestTokens::Add(const std::string& Name, int32_t Start, int32_t ClauseStart) {
  auto Token = std::make_unique<TZestToken>();
  Token->Owner = this;
  // Names are stored upper-cased and Index is the slot being appended.
  Token->Name = UpperCase(Name);
  Token->Start = Start;
  Token->ClauseStart = ClauseStart;
  Token->Index = Count();
  FItems.push_back(std::move(Token));
  return FItems.back().get();
}

void TZestTokens::Delete(int32_t Index) {
  LUMEN_ASSERT(Index >= 0 && Index < Count(), "Index in range");
  FItems.erase(FItems.begin() + Index);
  // Later tokens are renumbered so that Index keeps matching the slot that ClauseText reads.
  for (int32_t I = Index; I < Count(); ++I) FItems[size_t(I)]->Index = I;
}

TZestToken* TZestTokens::Items(int32_t Index) const {
  LUMEN_ASSERT(Index >= 0 && Index < Count(), "Index in range");
  return FItems[size_t(Index)].get();
}

TZestToken* TZestTokens::Find(std::string_view Name) const {
  // Matching ignores case and returns the first token of that name.
  for (const auto& T : FItems)
    if (SameText(T->Name, Name)) return T.get();
  return nullptr;
}

void TZestTokens::ClauseText(const std::string& Text, std::string_view Name, std::string& S) const {
  S.clear();
  if (const TZestToken* T = Find(Name)) T->ClauseText(Text, S);
}

// The base statement has no clause tokens and returns null.
std::unique_ptr<TZestTokens> TZestStatement::Tokenize(const std::string&, int32_t) { return nullptr; }

// ===========================================================================
// Function declarations and the table and cursor values

TZestCustomFunction::TZestCustomFunction(std::string Name, std::string Catalog, TKexDataTypeDynArray ParamTypes,
                                         uint8_t ResultType, bool Repeating, std::string ParamText)
    : FName(std::move(Name)), FCatalog(std::move(Catalog)), FParamTypes(std::move(ParamTypes)),
      FResultType(ResultType), FRepeating(Repeating), FParamText(std::move(ParamText)) {
  // An invalid name raises here, at position 0.
  CheckFuncName(FName, 0);
}

TKexDataMatchType TZestCustomFunction::MatchParam(int32_t ParamCount, const TKexNodeList& Params) {
  const int32_t Types = int32_t(FParamTypes.size());
  if (!FRepeating) {
    // A fixed list needs exactly one argument per type. A repeating list needs a multiple of the
    // type count, and the types cycle: types {a, b} with four arguments check a, b, a, b.
    if (ParamCount != Types) return dmtNone;
  } else {
    if (Types == 0 || ParamCount % Types != 0) return dmtNone;
  }
  bool Assigned = false;
  for (int32_t I = 0; I < ParamCount && I < int32_t(Params.size()); ++I) {
    const uint8_t Wanted = FParamTypes[size_t(I % std::max(Types, 1))];
    // A type entry of 0 leaves that argument unchecked.
    if (Wanted == 0) continue;
    const TKexDataMatchType M = GetDataTypeCenter()->MatchDataType(Params[size_t(I)]->GetDataType(), Wanted);
    if (M == dmtNone) return dmtNone;
    if (M == dmtAssign) Assigned = true;
  }
  // One failing argument rejects the call; otherwise one argument that only matches by assignment
  // makes the whole match dmtAssign.
  return Assigned ? dmtAssign : dmtExact;
}

// ===========================================================================
// Tables

namespace {

struct TDataTypeInfo {
  const char* Name;
  uint8_t KexType;
};

// The array index is the data type index used by DataTypeIndex, DataTypeText and
// KexTypeOfDataType. The list types occupy slots 9 to 17, which IsListTypeIndex relies on.
constexpr TDataTypeInfo DataTypes[ZestDataTypeCount] = {
    {"Integer", 10},     {"String", 12},       {"Char", 12},        {"Float", 11},        {"Decimal", 11},
    {"Boolean", 13},     {"Datetime", 14},     {"Currency", 11},    {"Int64", 17},        {"IntegerList", 20},
    {"StringList", 22},  {"CharList", 22},     {"FloatList", 21},   {"DecimalList", 21},  {"BooleanList", 23},
    {"DatetimeList", 24}, {"CurrencyList", 21}, {"Int64List", 27},  {"Text", 12},         {"Blob", 12},
    {"TimeStamp", 11},   {"Table", 3},         {"Cursor", 4},       {"Exception", 0},     {"Symbol", 0},
};

struct TKindInfo {
  const char* Words;
  TZestStatementKind Kind;
};

// Keys are the words DetectStatementKind builds from a statement's start. The empty key gives 0,
// the same kind returned when no key matches.
constexpr TKindInfo Kinds[] = {
    {"", 0},  {"Include", 1}, {"Uses", 2}, {"//", 3}, {"/*", 4}, {":=", 5}, {"Select", 6}, {"Insert Into", 7},
    {"Delete From", 8}, {"Update", 9}, {"IF", 10}, {"While", 11}, {"For", 12}, {"Break", 13}, {"Continue", 14},
    {"Exit", 15}, {"Define", 16}, {"Declare @", 17}, {"Declare Parameter", 18}, {"Declare Cursor", 19},
    {"Declare Function", 20}, {"Declare Procedure", 21}, {"Declare View", 22}, {"Declare Macro", 23},
    {"Declare SubModel", 24}, {"Open", 25}, {"Close", 26}, {"Deallocate", 27}, {"Fetch", 28}, {"Use", 29},
    {"Create Database", 30}, {"Create Table", 31}, {"Create Field", 32}, {"Create Index", 33},
    {"Create View", 34}, {"Create Function", 35}, {"Create Procedure", 36}, {"Create Insert Rule", 37},
    {"Create Delete Rule", 38}, {"Create Modify Rule", 39}, {"Create Constraint Rule", 40},
    {"Drop Database", 41}, {"Drop Table", 42}, {"Drop Field", 43}, {"Drop Index", 44}, {"Drop View", 45},
    {"Drop Function", 46}, {"Drop Procedure", 47}, {"Alter Field", 48}, {"BeginTrans", 49}, {"Commit", 50},
    {"Rollback", 51}, {"Try", 52}, {"Raise", 53}, {"Execute SQL", 54}, {"Execute Procedure", 55}, {"Get", 56},
    {"Rename Table", 57}, {"Rename Field", 58},
};

std::unique_ptr<TStrKeyHash> MakeWordSet(int Buckets, std::initializer_list<const char*> Words) {
  auto Set = std::make_unique<TStrKeyHash>(Buckets, false);
  for (const char* W : Words) Set->Add(W, 0);
  return Set;
}

template <class T>
std::unique_ptr<TZestStatement> MakeStatement() {
  return std::make_unique<T>();
}

// Factories are indexed by the low seven bits of each class's ClassKind. Kinds with no class stay
// null, which ParseStatementList asserts against.
struct TRegistry {
  TZestStatementClass Classes[128] = {};
  template <class T>
  void Put() {
    Classes[T::ClassKind & 0x7F] = &MakeStatement<T>;
  }
  TRegistry() {
    Put<TZestExprStatement>();
    Put<TZestUsesStatement>();
    Put<TZestLineCommentStatement>();
    Put<TZestRangeCommentStatement>();
    Put<TZestAssignVarStatement>();
    Put<TZestIfThenStatement>();
    Put<TZestBreakStatement>();
    Put<TZestContinueStatement>();
    Put<TZestDefineConstStatement>();
    Put<TZestDeclareVarStatement>();
    Put<TZestDeclareParameterStatement>();
    Put<TZestDeclareFunctionStatement>();
    Put<TZestDeclareProcedureStatement>();
    Put<TZestDeclareMacroStatement>();
    Put<TZestUseStatement>();
    Put<TZestCreateFunctionStatement>();
    Put<TZestCreateProcedureStatement>();
    Put<TZestDropFunctionStatement>();
    Put<TZestDropProcedureStatement>();
    Put<TZestBeginTransStatement>();
    Put<TZestCommitStatement>();
    Put<TZestRollbackStatement>();
    Put<TZestTryExceptStatement>();
    Put<TZestRaiseStatement>();
    Put<TZestExecuteSQLStatement>();
    Put<TZestExecuteProcedureStatement>();
    Put<TZestIncludeStatement>();
    Put<TZestSelectStatement>();
    Put<TZestInsertStatement>();
    Put<TZestDeleteStatement>();
    Put<TZestUpdateStatement>();
    Put<TZestCreateDatabaseStatement>();
    Put<TZestDropDatabaseStatement>();
    Put<TZestCreateTableStatement>();
    Put<TZestDropTableStatement>();
    Put<TZestCreateIndexStatement>();
    Put<TZestDropIndexStatement>();
    Put<TZestDeclareViewStatement>();
    Put<TZestCreateViewStatement>();
    Put<TZestDropViewStatement>();
    Put<TZestWhileStatement>();
    Put<TZestForStatement>();
    Put<TZestExitStatement>();
    Put<TZestDeclareCursorStatement>();
    Put<TZestOpenCursorStatement>();
    Put<TZestCloseCursorStatement>();
    Put<TZestDeallocateCursorStatement>();
    Put<TZestFetchCursorStatement>();
    Put<TZestCreateInsertRuleStatement>();
    Put<TZestCreateDeleteRuleStatement>();
    Put<TZestCreateModifyRuleStatement>();
    Put<TZestCreateConstraintRuleStatement>();
    Put<TZestCreateFieldStatement>();
    Put<TZestDropFieldStatement>();
    Put<TZestAlterFieldStatement>();
    Put<TZestDeclareSubModelStatement>();
    Put<TZestRenameTableStatement>();
    Put<TZestRenameFieldStatement>();
    Put<TZestGetTableStatement>();
  }
};

const TRegistry& Registry() {
  // A function-local static is constructed once, even when the first calls come from several
  // threads.
  static const TRegistry R;
  return R;
}

}  // namespace

const TStrKeyHash& ZestSelectWords() {
  static const std::unique_ptr<TStrKeyHash> Set =
      MakeWordSet(40, {"Select", "Distinct", "Top", "From", "Join", "Inner", "Left", "Right", "Full", "Cross", "On",
                       "As", "Into", "Where", "Group", "Order", "By", "Having", "Union", "All"});
  return *Set;
}

const TStrKeyHash& ZestGetWords() {
  static const std::unique_ptr<TStrKeyHash> Set =
      MakeWordSet(38, {"Get", "Distinct", "Top", "From", "As", "Into", "Where", "Order", "By", "Filter", "Master",
                       ":", "DisplayName", "PrimaryKeyMinVal", "Not", "CommandEnable", "ApplyUpdateEnable",
                       "IsPropTable", "Intersection"});
  return *Set;
}

const TStrKeyHash& ZestKindTable() {
  static const std::unique_ptr<TStrKeyHash> Table = [] {
    auto T = std::make_unique<TStrKeyHash>(118, false);
    // Built once from Kinds on first use.
    for (const TKindInfo& K : Kinds) T->Add(K.Words, K.Kind);
    return T;
  }();
  return *Table;
}

const TStrKeyHash& ZestFieldPropNames() {
  static const std::unique_ptr<TStrKeyHash> Set = MakeWordSet(
      66, {"IsNewField", "AliasName", "DisplayName", "FieldKind", "CalcExpr", "NullExpr", "DataType", "Precision",
           "StrLength", "TrimSpace", "CaseSensitive", "IgnoreZero", "IsUnique", "IsUniqueErrMsg", "Required",
           "RequiredErrMsg", "LookupKind", "LookupList", "LookupSQL", "LookupTableName", "LookupDescription",
           "LookupResult", "LookupCondition", "LookupNullStr", "DefaultExpr", "ReadonlyExpr", "Aggregate",
           "Relationship", "MasterTableName", "Constraint", "ConstraintErrMsg", "IsIndexField", "EnumNames"});
  return *Set;
}

// Masking keeps any kind value inside the 128 slots.
TZestStatementClass ZestStatementClass(TZestStatementKind Kind) { return Registry().Classes[Kind & 0x7F]; }

// ===========================================================================
// The language's expression engine

namespace {

struct TZestEngineHolder {
  // Declared first so that it goes last: the engine library stays loaded
  // until the expression engine it made and the functions are released.
  Ref<IVelaEngine> Vela;
  // Engine is set only after every internal function has been registered.
  Ref<IKexEngine> Engine;
  // Keeps a reference to each registered function for the life of the holder.
  std::vector<Ref<IKexCustomFunction>> Functions;
  // Guards Functions, which RegisterFunction may extend from any thread.
  std::mutex Lock;
  std::once_flag Once;
};

TZestEngineHolder& EngineHolder() {
  static TZestEngineHolder H;
  return H;
}

void RegisterWith(TZestEngineHolder& H, const Ref<IKexEngine>& Engine, const std::string& Name,
                  const std::string& Category, const TKexDataTypeDynArray& ParamTypes, uint8_t ResultType,
                  bool Repeating, const std::string& ParamText) {
  Ref<IKexCustomFunction> Func(New<TZestCustomFunction>(Name, Category, ParamTypes, ResultType, Repeating, ParamText));
  // The function is registered with the engine first, then remembered under the lock.
  Engine->GetFunctionCenter()->Register(Func);
  std::lock_guard<std::mutex> Guard(H.Lock);
  H.Functions.push_back(Func);
}

void CreateEngine(TZestEngineHolder& H) {
  Ref<IVelaEngine> Vela = VelaEngine();
  Ref<IKexEngine> Engine = Vela->CreateKexEngine();
  Engine->SetAnsiNulls(true);
  Engine->GetDataTypeCenter()->Register(Ref<IKexDataFactory>(New<TKexTableDataFactory>()));
  Engine->GetDataTypeCenter()->Register(Ref<IKexDataFactory>(New<TKexCursorDataFactory>()));
  const char* Cat = "Zest内部函数";
  struct TInternal {
    const char* Name;
    TKexDataTypeDynArray Params;
    uint8_t Result;
    const char* Text;
  };
  // Rand appears twice, with zero and with one parameter; MatchParam tells them apart by argument
  // count.
  const TInternal Internals[] = {
      {"Rand", {}, 11, ""},
      {"Rand", {10}, 11, "ASeed: Integer"},
      {"Identity", {10, 10}, 10, "ASeed: Integer, AIncrement: Integer"},
      {"DatabaseExists", {12}, 13, "ADatabaseName: string"},
      {"TableExists", {12}, 13, "ATableName: string"},
      {"FieldExists", {12, 12}, 13, "ATableName: string, AFieldName: string"},
      {"ViewExists", {12}, 13, "AViewName: string"},
      {"IndexExists", {12}, 13, "AIndexName: string"},
      {"CursorExists", {12}, 13, "ACursorName: string"},
      {"FunctionExists", {12}, 13, "AFuncName: string"},
      {"ProcedureExists", {12}, 13, "AProcName: string"},
      {"RowCount", {}, 10, ""},
      {"FetchStatus", {}, 10, ""},
      {"RowNumber", {12}, 10, ""},
      {"HourOf", {14}, 10, ""},
      {"MinuteOf", {14}, 10, ""},
      {"SecondOf", {14}, 10, ""},
  };
  for (const TInternal& F : Internals) RegisterWith(H, Engine, F.Name, Cat, F.Params, F.Result, false, F.Text);
  H.Vela = Vela;
  // If creation throws, std::call_once leaves the flag unset, so a later call tries again.
  H.Engine = Engine;
}

}  // namespace

Ref<IKexEngine> TZestParser::GetKexEngine() {
  TZestEngineHolder& H = EngineHolder();
  // Concurrent first callers wait until the single creation has finished.
  std::call_once(H.Once, [&] { CreateEngine(H); });
  return H.Engine;
}

void TZestParser::RegisterFunction(const std::string& Name, const std::string& Category,
                                   const TKexDataTypeDynArray& ParamTypes, uint8_t ResultType, bool Repeating,
                                   const std::string& ParamText) {
  // Makes sure the engine, and with it the internal functions, exists before the new function is
  // added.
  Ref<IKexEngine> Engine = GetKexEngine();
  RegisterWith(EngineHolder(), Engine, Name, Category, ParamTypes, ResultType, Repeating, ParamText);
}

// ===========================================================================
// Driver

std::unique_ptr<TZestStatements> TZestParser::Parse(const std::string& Text, TZestMapInfos* MapInfos,
                                                    int32_t Position) {
  // The root list has no parent and records Position as its own position.
  auto List = TZestObject::Create<TZestStatements>(nullptr, {}, 0, MapInfos);
  SetObjectPosition(List.get(), MapInfos, {}, Position);
  ParseStatementList(Text, List.get(), MapInfos, Position);
  return List;
}

void TZestParser::ReparseStatements(std::string_view Text, TZestStatements* Statements, int32_t Position,
                                    TZestMapInfos* MapInfos) {
  // The existing list is emptied and refilled, so pointers to the list object itself stay valid.
  Statements->Reset();
  SetObjectPosition(Statements, MapInfos, {}, Position);
  ParseStatementList(Text, Statements, MapInfos, Position);
}

namespace {

// Current depth of statement-list parsing on this thread.
thread_local int32_t GNesting = 0;

}  // namespace

TZestNestingGuard::TZestNestingGuard(int32_t Position) {
  // The check comes before the increment. A refused level leaves the counter unchanged, and since
  // its destructor never runs, nothing is decremented.
  if (GNesting >= ZestMaxNesting) RaiseZestError("语句嵌套过深", Position);
  ++GNesting;
}

TZestNestingGuard::~TZestNestingGuard() { --GNesting; }

std::string_view ZestSliceView(std::string_view S, int32_t From, int32_t To) {
  // From and To are 1-based and inclusive, and both are clamped. ("abcdef", 2, 4) gives "bcd", and
  // To below From gives an empty view.
  if (From < 1) From = 1;
  if (To > int32_t(S.size())) To = int32_t(S.size());
  if (To < From) return {};
  return S.substr(size_t(From) - 1, size_t(To - From + 1));
}

std::string BlankComments(const std::string& Text) {
  // When none of the comment openers appears, the text is returned without tokenizing.
  if (Text.find("//") == std::string::npos && Text.find("/*") == std::string::npos &&
      Text.find('{') == std::string::npos)
    return Text;
  std::string Result = Text;
  TLumenTextParser Parser(Text, 0);
  for (;;) {
    Parser.Advance();
    const TTextTokenKind Kind = Parser.GetTokenKind();
    if (Kind == ttEnd) break;
    if (Kind != ttLineComment && Kind != ttBlockComment) continue;
    for (int32_t P = Parser.GetTokenStart(); P <= Parser.GetTokenEnd() && P <= int32_t(Result.size()); ++P) {
      char& C = Result[size_t(P) - 1];
      // Comment characters become blanks but line breaks stay, so positions and line numbers still
      // match the source text.
      if (C != '\r' && C != '\n') C = ' ';
    }
  }
  return Result;
}

namespace {

// Every level of blocks reads the text of the levels inside it once more:
// before the first level, one pass over the words refuses blocks nested
// past the limit at once, so that text nested far too deep costs a single
// reading. A Begin or Try block opens at least one level of statements
// when it is read, so nothing this refuses would have been read.
void RefuseDeepBlocks(std::string_view Text, int32_t Position) {
  TLumenTextParser Parser(TLumenTextView{Text}, tpoSkipComments);
  int32_t Depth = 0;
  for (;;) {
    Parser.Advance();
    if (Parser.GetTokenKind() == ttEnd) return;
    if (Parser.GetTokenKind() != ttWord) continue;
    const std::string_view W = Parser.TokenView();
    if (SameText(W, "Begin") || SameText(W, "Try")) {
      // The error points at the Begin or Try that reaches the limit.
      if (++Depth >= ZestMaxNesting) RaiseZestError("语句嵌套过深", Position - 1 + Parser.GetTokenStart());
    } else if (Depth > 0 && SameText(W, "End")) {
      --Depth;
    }
  }
}

}  // namespace

void TZestParser::ParseStatementList(std::string_view Text, TZestStatements* Parent, TZestMapInfos* MapInfos,
                                     int32_t Position) {
  // Only the outermost call scans ahead; nested calls read text that was already scanned.
  if (GNesting == 0) RefuseDeepBlocks(Text, Position);
  TZestNestingGuard Level(Position);
  for (const TZestLineScope& Scope : SplitStatements(Text)) {
    // A scope that lies outside the text gives an empty view.
    const std::string_view View = Scope.Start >= 1 && size_t(Scope.Start) <= Text.size()
                                      ? Text.substr(size_t(Scope.Start) - 1, size_t(std::max(Scope.Stop - Scope.Start, 0)))
                                      : std::string_view();
    {
      TLumenTextParser Block(TLumenTextView{View}, tpoBlocks);
      Block.Advance();
      // A statement that is a single block is unwrapped, and its body's statements go straight
      // into Parent. When anything follows the block, the text falls through and is parsed as an
      // ordinary statement.
      if (Block.GetTokenKind() == ttBeginBlock) {
        int32_t BodyStart = 0, BodyEnd = 0;
        const std::string_view Body = Block.BlockBodyView(BodyStart, BodyEnd);
        Block.Advance();
        if (Block.GetTokenKind() == ttEnd) {
          // The body's absolute position is Position plus two 1-based offsets: Position 1,
          // Scope.Start 5 and BodyStart 7 give 1 + 4 + 6 = 11. An empty block adds nothing.
          if (!Body.empty()) ParseStatementList(Body, Parent, MapInfos, Position - 2 + Scope.Start + BodyStart);
          continue;
        }
      }
    }
    std::string S(View);
    const TZestStatementKind Kind = DetectStatementKind(S);
    TZestStatementClass Class = ZestStatementClass(Kind);
    LUMEN_ASSERT(Class != nullptr, "statement class registered");
    std::unique_ptr<TZestStatement> Statement = Class();
    if (Kind != 3 && Kind != 4 && !Statement->KeepsComments()) S = BlankComments(S);
    Statement->Construct(Parent, S, Position - 1 + Scope.Start, MapInfos);
    if (auto* Comment = dynamic_cast<TZestCommentStatement*>(Statement.get())) {
      // Trailing marks a comment that follows code on the same line, and LeadingBlanks keeps the
      // gap so that writing it back restores the layout.
      Comment->Trailing = HasCodeBeforeOnLine(Text, Scope.Start);
      if (Comment->Trailing) Comment->LeadingBlanks = BlanksBefore(Text, Scope.Start);
    }
    Parent->Add(std::move(Statement));
  }
}

std::vector<TZestLineScope> TZestParser::SplitStatements(std::string_view Text) {
  std::vector<TZestLineScope> Scopes;
  std::string T = TrimRight(Text);
  if (T.empty()) return Scopes;
  const bool Appended = T.back() != ';';
  // A missing final ';' is supplied so the last statement closes like the others. The appended
  // text lies past the original end and is clipped away below.
  if (Appended) T += "\r\n;";
  TLumenTextParser Parser(T, tpoParenGroup | tpoBracketGroup | tpoBlocks);
  Parser.Advance();
  int32_t Start = Parser.GetTokenStart();
  bool HasContent = false;
  while (Parser.GetTokenKind() != ttEnd) {
    const TTextTokenKind Kind = Parser.GetTokenKind();
    // A comment before any code in a statement becomes a scope of its own. A comment after code
    // stays inside that statement.
    if ((Kind == ttLineComment || Kind == ttBlockComment) && !HasContent) {
      Scopes.push_back({Parser.GetTokenStart(), Parser.GetTokenEnd() + 1});
      Parser.Advance();
      Start = Parser.GetTokenStart();
      continue;
    }
    // The ';' is exclusive as Stop. Parentheses, brackets and blocks are grouped, so their ';' do
    // not split. For "a;b", T is "a;b\r\n;" and the scopes are {1,2} and {3,6}, which is clipped
    // to {3,4}.
    if (Kind == ttDelimiter && Parser.TokenView() == ";") {
      Scopes.push_back({Start, Parser.GetTokenStart()});
      Parser.Advance();
      Start = Parser.GetTokenStart();
      HasContent = false;
      continue;
    }
    if (Kind != ttLineComment && Kind != ttBlockComment) HasContent = true;
    Parser.Advance();
  }
  // A literal or group left open swallows the closing ";": its text is
  // still a statement, to be read (and refused) rather than dropped. The
  // ";" and blanks at its end are left out, as they are of any statement,
  // so that writing it back and reading it again gives the same text.
  if (HasContent) {
    int32_t End = int32_t(Text.size());
    while (End >= Start && (static_cast<unsigned char>(Text[size_t(End) - 1]) <= 32 || Text[size_t(End) - 1] == ';'))
      --End;
    Scopes.push_back({Start, End + 1});
  }
  if (Appended && !Scopes.empty()) {
    const TZestLineScope& Last = Scopes.back();
    const int32_t From = std::min(Last.Start, int32_t(T.size()) + 1);
    // The appended ';' can close a scope holding only blanks, such as the one after a final
    // comment. That scope is dropped.
    if (TrimView(std::string_view(T).substr(size_t(From) - 1, size_t(std::max(Last.Stop - From, 0)))).empty())
      Scopes.pop_back();
  }
  // Scopes index the original text; the appended line end and ";" lie
  // behind it and are never part of a statement's text.
  for (TZestLineScope& S : Scopes) S.Stop = std::min(S.Stop, int32_t(Text.size()) + 1);
  return Scopes;
}

TZestStatementKind TZestParser::DetectStatementKind(const std::string& Text) {
  const std::string_view V = TrimView(Text);
  // Comment starts are tested on the trimmed text before any tokenizing.
  if (V.substr(0, 2) == "//") return 3;
  if (V.substr(0, 2) == "/*") return 4;
  TLumenTextParser Parser(Text, tpoSkipComments);
  std::string W1 = Parser.NextToken();
  std::string Key;
  if (SameText(W1, "Declare")) {
    std::string W2 = Parser.NextToken();
    if (!W2.empty() && W2[0] == '@') {
      Key = "Declare @";
    } else {
      // A "Text" after "Declare" is passed over, so "Declare Text Function f" gives the key
      // "Declare Function".
      if (SameText(W2, "Text")) W2 = Parser.NextToken();
      Key = W1 + " " + W2;
    }
  } else if (SameText(W1, "Insert")) {
    Key = SameText(Parser.NextToken(), "Into") ? "Insert Into" : "Insert";
  } else if (SameText(W1, "Delete")) {
    Key = SameText(Parser.NextToken(), "From") ? "Delete From" : "Delete";
  } else if (SameText(W1, "Create")) {
    const std::string W2 = Parser.NextToken();
    const std::string W3 = Parser.NextToken();
    // The rule forms need three words: "Create Insert Rule r" gives "Create Insert Rule", while
    // "Create Table t" gives "Create Table".
    if ((SameText(W2, "Insert") || SameText(W2, "Delete") || SameText(W2, "Modify") || SameText(W2, "Constraint")) &&
        SameText(W3, "Rule"))
      Key = "Create " + W2 + " Rule";
    else
      Key = W1 + " " + W2;
  } else if (SameText(W1, "Drop") || SameText(W1, "Execute") || SameText(W1, "Alter") || SameText(W1, "Rename")) {
    Key = W1 + " " + Parser.NextToken();
  } else if (!W1.empty() && W1[0] == '@') {
    // Only "@x :=" gives the key ":="; any other statement starting with a variable keeps the
    // empty key and gets kind 0.
    if (Parser.NextToken() == ":" && Parser.NextToken() == "=") Key = ":=";
  } else {
    Key = W1;
  }
  const TStrKeyHashNode* Node = ZestKindTable().Find(Key);
  return Node ? TZestStatementKind(Node->Value) : 0;
}

// ===========================================================================
// Validators

std::string NameError(std::string_view Name, std::string_view What) {
  const std::string W(What);
  const std::string N(Name);
  // Returns "" when the name is valid. Otherwise it returns the first rule broken, checked in this
  // order: empty, 256 or more characters, a character outside ASCII letters, digits and '_', a
  // leading digit, and True or False in any case.
  if (Name.empty()) return W + "不能为空";
  if (Name.size() >= 256) return "[" + N + "]错误，" + W + "长度必须<=255";
  for (char C : Name)
    if (!((C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_'))
      return "[" + N + "]错误，" + W + "只能包含字母/数字/下划线";
  if (Name[0] >= '0' && Name[0] <= '9') return "[" + N + "]错误，" + W + "只能由字母/下划线开头";
  if (SameText(Name, "True") || SameText(Name, "False")) return "[" + N + "]错误，" + W + "与保留字冲突";
  return {};
}

void CheckName(std::string_view Name, std::string_view What, int32_t Position) {
  const std::string Error = NameError(TrimView(Name), What);
  // The error position skips the leading blanks of the untrimmed name.
  if (!Error.empty()) RaiseZestError(Error, Position + LeadingBlankCount(Name));
}

void CheckVarName(std::string_view Text, int32_t Position) {
  const std::string_view T = TrimView(Text);
  if (T.empty()) RaiseZestError("变量不能为空", Position);
  const int32_t At = Position + LeadingBlankCount(Text);
  if (T[0] != '@') RaiseZestErrorFmt(At, "非法变量[%s]，变量必须以@打头", std::string(T).c_str());
  // The name after '@' follows the plain name rules. For "  @1a" at Position 10, the error for the
  // leading digit is raised at 12.
  const std::string Error = NameError(T.substr(1), "变量");
  if (!Error.empty()) RaiseZestError(Error, At);
}

void CheckFuncName(std::string_view Text, int32_t Position) { CheckName(Text, "函数名", Position); }

void CheckDatabaseName(std::string_view Text, int32_t Position) { CheckName(Text, "数据库名", Position); }

void CheckTableName(std::string_view Text, int32_t Position, bool AllowVar, bool AllowMacro, bool AllowCall,
                    bool AllowTemp) {
  std::string T = Trim(Text);
  while (T.size() >= 2 && T.front() == '[' && T.back() == ']') T = Trim(std::string_view(T).substr(1, T.size() - 2));
  if (T.empty()) RaiseZestError("表名不能为空", Position);
  const int32_t At = Position + LeadingBlankCount(Text);
  auto Fail = [&](const std::string& Error) {
    if (!Error.empty()) RaiseZestError(Error, At);
  };
  // Each allowed prefix checks only the name after it. A prefix whose flag is off falls through to
  // the plain table-name check, which refuses the prefix character.
  if (AllowVar && T[0] == '@') return Fail(NameError(std::string_view(T).substr(1), "表名"));
  if (AllowTemp && T[0] == '#') return Fail(NameError(std::string_view(T).substr(1), "表名"));
  if (AllowMacro && T[0] == '$') {
    std::string_view Rest = std::string_view(T).substr(1);
    // For a macro, only the part before the first '[' is checked.
    return Fail(NameError(Rest.substr(0, Rest.find('[')), "宏代码"));
  }
  if (AllowCall && T.find('(') != std::string::npos) return Fail(NameError(TrimView(T.substr(0, T.find('('))), "函数名"));
  Fail(NameError(T, "表名"));
}

void CheckFieldName(TZestObject* Owner, std::string_view Name, int32_t Position, bool AllowAllFields) {
  const std::string N = Trim(Name);
  if (N.empty()) RaiseZestError("字段名不能为空", Position);
  const int32_t At = Position + LeadingBlankCount(Name);
  if (N[0] == '@') {
    // An '@' name is accepted only as a variable visible from Owner; without Owner it is refused.
    if (Owner && Owner->IsVariableInScope(N)) return;
    RaiseZestErrorFmt(At, "字段名[%s]非法，不能以@打头", N.c_str());
  }
  if (AllowAllFields && IsAllFieldsSpec(N)) {
    std::vector<std::string> Excluded;
    const size_t Open = N.find('[');
    // In a spec such as "*-[a,b]", each excluded name, a and b, must be a valid field name.
    if (Open != std::string::npos) SplitString(StripBrackets(N.substr(Open)), ',', Excluded);
    for (const std::string& E : Excluded) CheckName(E, "字段名", At);
    return;
  }
  CheckName(N, "字段名", At);
}

bool IsAllFieldsSpec(std::string_view Text) {
  const std::string T = Trim(Text);
  if (T == "*") return true;
  TLumenTextParser Parser(T, tpoBracketGroup | tpoSkipComments);
  std::string Tok = Parser.NextToken();
  // A first token ending in '.' is taken as a qualifier and skipped.
  if (!Tok.empty() && Tok.back() == '.' && Tok != "*") Tok = Parser.NextToken();
  if (Tok != "*") return false;
  Tok = Parser.NextToken();
  if (Parser.GetTokenKind() == ttEnd) return true;
  // After '*' only the end of the text or '-' followed by one bracket group, and then the end, is
  // accepted.
  if (Tok != "-") return false;
  Parser.Advance();
  if (Parser.GetTokenKind() != ttBracketGroup) return false;
  Parser.Advance();
  return Parser.GetTokenKind() == ttEnd;
}

int32_t DataTypeIndex(std::string_view Name, int32_t Position) {
  const std::string_view N = TrimView(Name);
  for (int32_t I = 0; I < ZestDataTypeCount; ++I)
    if (SameText(N, DataTypes[I].Name)) return I;
  // Matching ignores case and surrounding blanks. An unknown name always raises, so the function
  // never falls off its end.
  RaiseZestErrorFmt(Position, "数据类型[%s]非法", std::string(N).c_str());
}

std::string DataTypeText(int32_t Index, int32_t Extension) {
  LUMEN_ASSERT(Index >= 0 && Index < ZestDataTypeCount, "data type index in range");
  std::string S = DataTypes[Index].Name;
  // Extension 0 writes the bare name, and 50 gives "String(50)".
  if (Extension != 0) S += "(" + IntToStr(Extension) + ")";
  return S;
}

uint8_t KexTypeOfDataType(int32_t Index) {
  LUMEN_ASSERT(Index >= 0 && Index < ZestDataTypeCount, "data type index in range");
  return DataTypes[Index].KexType;
}

void CheckTypeExt(int32_t Index, int32_t Extension, int32_t Position) {
  const std::string Text = DataTypeText(Index, Extension);
  switch (Index) {
    case zdtInteger:
    case zdtIntegerList:
      // Integer types accept only 0, 1, 2 or 4, string and char types 0 to 8000, and decimal types
      // 0 to 10. Exception accepts any value, and every other type needs 0.
      if (Extension != 0 && Extension != 1 && Extension != 2 && Extension != 4)
        RaiseZestErrorFmt(Position, "数据类型[%s]扩展信息非法，只允许1、2、4", Text.c_str());
      return;
    case zdtString:
    case zdtChar:
    case zdtStringList:
    case zdtCharList:
      if (Extension < 0 || Extension > 8000)
        RaiseZestErrorFmt(Position, "数据类型[%s]扩展信息非法，必须在0和%d之间", Text.c_str(), 8000);
      return;
    case zdtDecimal:
    case zdtDecimalList:
      if (Extension < 0 || Extension > 10)
        RaiseZestErrorFmt(Position, "数据类型[%s]扩展信息非法，必须在0和10之间", Text.c_str());
      return;
    case zdtException: return;
    default:
      if (Extension != 0) RaiseZestErrorFmt(Position, "数据类型[%s]扩展信息非法，该类型不支持扩展信息", Text.c_str());
  }
}

// Slots 9 to 17 of DataTypes are the list types, IntegerList through Int64List.
bool IsListTypeIndex(int32_t Index) { return Index >= 9 && Index <= 17; }

bool IsIntegerVariable(TZestObject* Owner, const std::string& Name) {
  if (!Owner) return false;
  auto* Param = dynamic_cast<TZestFuncParam*>(Owner->FindVariableInScope(Name));
  // True only when the name resolves in scope to a function parameter of type Integer or Int64.
  return Param && (Param->GetDataType() == zdtInteger || Param->GetDataType() == zdtInt64);
}

bool HasMacroReference(std::string_view Text) {
  // Without '$' there is no macro, and no tokenizer is run.
  if (Text.find('$') == std::string_view::npos) return false;
  TLumenTextParser Parser(std::string(Text), tpoSkipComments);
  Parser.SetSeekChar('$');
  for (;;) {
    Parser.Advance();
    if (Parser.GetTokenKind() == ttEnd) return false;
    // The parser seeks '$'. Integer tokens are passed over, and the first token of any other kind
    // counts as a macro reference.
    if (Parser.GetTokenKind() != ttInteger) return true;
  }
}

bool ParseRelationFieldPath(std::string_view Text, std::string& FieldName) {
  std::vector<std::string> Parts;
  SplitString(TrimView(Text), '.', Parts);
  // Every part before the last must be '~' plus a valid name, so "~Dept.Name" gives "Name". A
  // single part is not a path.
  if (Parts.size() < 2) return false;
  for (size_t I = 0; I + 1 < Parts.size(); ++I) {
    const std::string& P = Parts[I];
    if (P.empty() || P[0] != '~' || !NameError(std::string_view(P).substr(1), "字段名").empty()) return false;
  }
  std::string Last = Parts.back();
  const size_t Cut = Last.find(":[");
  // A ":[...]" suffix on the last part is cut off: "~Dept.Name:[x]" also gives "Name".
  if (Cut != std::string::npos) Last = Trim(Last.substr(0, Cut));
  if (!NameError(Last, "字段名").empty()) return false;
  FieldName = Last;
  return true;
}

namespace {

// A name as a path of this platform: both separators accepted, %name%
// expanded, relative names put behind Base, made absolute.
std::string CandidatePath(const std::string& Base, const std::string& Name) {
  std::string N = ExpandPathVars(Name);
  for (char& C : N)
    if (C == '\\') C = '/';
  std::filesystem::path P(N);
  if (!P.is_absolute()) {
    std::string B = Base;
    for (char& C : B)
      if (C == '\\') C = '/';
    P = std::filesystem::path(B) / P;
  }
  std::error_code Ec;
  std::filesystem::path A = std::filesystem::absolute(P, Ec);
  // When the path cannot be made absolute, the joined path is normalized instead.
  return (Ec ? P : A).lexically_normal().string();
}

}  // namespace

void ResolveFilePath(const std::string& BaseDir, const std::string& FileName,
                     const std::vector<std::string>* SearchPaths, std::string& Path) {
  const std::string Name = Trim(FileName);
  // Path is cleared first, so a blank name leaves it empty.
  Path.clear();
  if (Name.empty()) return;
  Path = CandidatePath(BaseDir, Name);
  // The candidate under BaseDir is kept when it exists or when there is nothing else to try.
  // Otherwise the first existing candidate in search order wins, and when none exists Path stays
  // the BaseDir candidate.
  if (FileExists(Path) || !SearchPaths) return;
  for (const std::string& Dir : *SearchPaths) {
    const std::string C = CandidatePath(Dir, Name);
    if (FileExists(C)) {
      Path = C;
      return;
    }
  }
}

void JoinShortLines(const std::string& Text, int32_t Indent, int32_t MaxWidth, std::string& Result) {
  const int32_t N = CountChar('\r', Text);
  // Each line break is charged Indent + 2 columns. For 100 characters with three breaks and Indent
  // 2, the rest is 88: MaxWidth 80 keeps the text as is, and MaxWidth 90 joins the lines.
  if (N < 1 || MaxWidth < int32_t(Text.size()) - N * (Indent + 2)) {
    Result = Text;
    return;
  }
  // Line breaks inside quoted literals belong to the literal's value.
  auto Join = [](const std::string& S, int32_t Blanks) {
    const std::string Break = "\r\n" + std::string(size_t(std::max(Blanks, 0)), ' ');
    std::string R;
    R.reserve(S.size());
    char Quote = 0;
    for (size_t I = 0; I < S.size();) {
      const char C = S[I];
      if (Quote) {
        if (C == Quote) Quote = 0;
        R += C;
        ++I;
      } else if (C == '\'' || C == '"') {
        Quote = C;
        R += C;
        ++I;
      } else if (S.compare(I, Break.size(), Break) == 0) {
        R += ' ';
        I += Break.size();
      } else {
        R += C;
        ++I;
      }
    }
    return R;
  };
  // Breaks followed by the deeper indent are joined first. The shallower pattern is a prefix of
  // the deeper one and would otherwise leave its extra blanks behind.
  Result = Join(Join(Text, Indent + 2), Indent);
}

std::string_view GroupInnerText(std::string_view Group, char Close) {
  if (Group.empty()) return Group;
  Group.remove_prefix(1);
  // The first character is always dropped and the last only when it is Close, so "(a" gives "a".
  if (!Group.empty() && Group.back() == Close) Group.remove_suffix(1);
  return Group;
}

bool HasCodeBeforeOnLine(std::string_view Text, int32_t Pos) {
  for (int32_t P = std::min<int32_t>(Pos - 1, int32_t(Text.size())); P >= 1; --P) {
    const auto C = static_cast<unsigned char>(Text[size_t(P) - 1]);
    // Scans back from just before Pos to the start of the line; any visible character counts as
    // code.
    if (C == '\r' || C == '\n') return false;
    if (C > 32) return true;
  }
  return false;
}

int32_t BlanksBefore(std::string_view Text, int32_t Pos) {
  int32_t N = 0;
  for (int32_t P = std::min<int32_t>(Pos - 1, int32_t(Text.size())); P >= 1; --P) {
    // Line breaks count as blanks here too. It is called only after HasCodeBeforeOnLine found code
    // on the same line, so the count stays within that line.
    if (static_cast<unsigned char>(Text[size_t(P) - 1]) > 32) break;
    ++N;
  }
  return N;
}
