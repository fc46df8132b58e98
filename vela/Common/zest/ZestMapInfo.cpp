/*
 * Keeps, for each statement object, the character position where it and its named parts began in
 * the script text, and scans or rewrites free expression texts. TZestMapInfos owns one
 * TZestMapInfo per object in a table keyed by the object's pointer, and deletes it on Remove, Add
 * and Clear. Each info holds the object's own position and a name table that is created only when
 * first needed. The analyzer routines run a tokenizer that skips comments and act only on word
 * tokens, so literals and comments are never collected or changed.
 */
#include "ZestMapInfo.h"

#include "LumenTextParser.h"
#include "ZestParser.h"
#include "ZestStatements.h"

int32_t TZestMapInfo::GetPosition(std::string_view Name) const {
  if (Name.empty()) return FPosition;
  // The name table exists only after the first named SetPosition. Before then every named lookup
  // gives 0, the same result as an unknown name.
  if (!FNames) return 0;
  const TStrKeyHashNode* Node = FNames->Find(Name);
  return Node ? int32_t(Node->Value) : 0;
}

void TZestMapInfo::SetPosition(std::string_view Name, int32_t Position) {
  if (Name.empty()) {
    FPosition = Position;
    return;
  }
  // The table is created on the first named position, so objects that record only their own
  // position carry no table.
  if (!FNames) FNames = std::make_unique<TStrKeyHash>(1, false);
  // A name that is set again is overwritten: setting "Key" at 12 and then at 30 leaves only 30.
  if (TStrKeyHashNode* Node = FNames->Find(Name))
    Node->Value = Position;
  else
    FNames->Add(Name, Position);
}

TZestMapInfos::TZestMapInfos() : FTable(257, false) {}

TZestMapInfos::~TZestMapInfos() { Clear(); }

void TZestMapInfos::Clear() {
  // The table holds raw pointers and does not free them, so each info is deleted here before the
  // table forgets it.
  TObjKeyHashNodeArray Nodes;
  FTable.GetNodes(Nodes);
  for (TObjKeyHashNode* Node : Nodes) delete static_cast<TZestMapInfo*>(Node->Value);
  FTable.Clear();
}

TZestMapInfo* TZestMapInfos::Add(const TZestObject* Obj) {
  // Any earlier info for the object is deleted first. Adding an object that is already present
  // therefore returns a fresh info with position 0 and no names.
  Remove(Obj);
  auto Info = std::make_unique<TZestMapInfo>();
  FTable.Add(Obj, Info.get());
  // Ownership is released only after the table accepted the pointer, so an exception from
  // FTable.Add still frees the info.
  return Info.release();
}

TZestMapInfo* TZestMapInfos::Find(const TZestObject* Obj) const {
  const TObjKeyHashNode* Node = FTable.Find(Obj);
  return Node ? static_cast<TZestMapInfo*>(Node->Value) : nullptr;
}

void TZestMapInfos::Remove(const TZestObject* Obj) {
  if (TObjKeyHashNode* Node = FTable.Find(Obj)) {
    delete static_cast<TZestMapInfo*>(Node->Value);
    FTable.Remove(Obj);
  }
}

// ---------------------------------------------------------------------------
// TZestVarCodeAnalyzer

void TZestVarCodeAnalyzer::CollectVariables(const std::string& Text, std::vector<std::string>& List) {
  // Without any '@' there can be no variable, and the tokenizer is not run at all.
  if (Text.find('@') == std::string::npos) return;
  TLumenTextParser Parser(Text, tpoSkipComments);
  Parser.SetSeekChar('@');
  Parser.ReplaceTokens(0, [&](std::string& Token, TTextTokenKind Kind, int32_t) {
    // Each occurrence is pushed, so a variable used twice appears twice in List.
    if (Kind == ttWord && !Token.empty() && Token[0] == '@') List.push_back(Token);
  });
}

namespace {

// Answers every call, whatever its arguments: collecting names must not
// depend on how a function is declared.
class TZestAnyCallFunction : public TZestCustomFunction {
public:
  using TZestCustomFunction::TZestCustomFunction;
  TKexDataMatchType MatchParam(int32_t, const TKexNodeList&) override { return dmtExact; }
};

}  // namespace

void TZestVarCodeAnalyzer::CollectFunctions(const std::string& Text, TStrKeyHash& Names) {
  if (Text.empty()) return;
  Ref<IKexParser> Parser = TZestParser::GetKexEngine()->CreateParser();
  Parser->RegisterIgnoreCodeDelimiter('[', ']');
  Ref<IKexDataTypeCenter> Center = TZestParser::GetKexEngine()->GetDataTypeCenter();
  // The parser calls this resolver for every function name it meets. The name is recorded once,
  // and a function that accepts any arguments is returned so that parsing goes on past the call.
  Parser->SetExpression(Text, [&](void*, const std::string& Name, int32_t) -> Ref<IKexFunction> {
    if (!Names.Find(Name)) Names.Add(Name, 0);
    Ref<IKexFunction> Func(New<TZestAnyCallFunction>(Name, "", TKexDataTypeDynArray{}, edtString, false, ""));
    Func->SetDataTypeCenter(Center);
    return Func;
  });
}

std::string TZestVarCodeAnalyzer::RenameWords(const std::string& Text, const TStrKeyHash& Map) {
  // Blank text or an empty map returns the text unchanged, without tokenizing.
  if (TrimView(Text).empty() || Map.GetCount() == 0) return Text;
  TLumenTextParser Parser(Text, tpoSkipComments);
  Parser.ReplaceTokens(0, [&](std::string& Token, TTextTokenKind Kind, int32_t) {
    if (Kind != ttWord) return;
    const TStrKeyHashNode* Node = Map.Find(Token);
    // Node values hold object pointers stored as integers; a zero value means there is nothing to
    // substitute.
    if (!Node || !Node->Value) return;
    auto* Obj = reinterpret_cast<TZestObject*>(Node->Value);
    // Only key-value items and constant definitions supply a replacement; any other object leaves
    // the word as it is. For example, with "Rate" mapped to an item whose Value is "0.5", the text
    // "Rate*2" becomes "0.5*2".
    if (auto* Item = dynamic_cast<TZestKeyValueItem*>(Obj))
      Token = Item->Value;
    else if (auto* Const = dynamic_cast<TZestDefineConstStatement*>(Obj))
      Token = Const->GetValue();
  });
  return Parser.GetText();
}

std::string TZestVarCodeAnalyzer::ReplaceVariables(const std::string& Text, const TStrKeyStrHash& Map) {
  if (Text.find('@') == std::string::npos || Map.GetCount() == 0) return Text;
  TLumenTextParser Parser(Text, tpoSkipComments);
  Parser.SetSeekChar('@');
  Parser.ReplaceTokens(0, [&](std::string& Token, TTextTokenKind Kind, int32_t) {
    if (Kind != ttWord || Token.empty() || Token[0] != '@') return;
    // Variables missing from the map stay as written. With "@a" mapped to "10", the text "@a+@b"
    // becomes "10+@b".
    if (const TStrKeyStrHashNode* Node = Map.Find(Token)) Token = Node->Value;
  });
  return Parser.GetText();
}
