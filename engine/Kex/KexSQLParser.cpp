/*
 * Splits a select or update statement into its clauses in one pass over the lexer's tokens. Run
 * dispatches on the first keyword and calls the clause parsers in statement order. Names are
 * single tokens. Each expression is cut from the statement text as the span from its first token
 * to the last token before a stop word of its clause, then handed to a parser of the engine so
 * that its syntax is checked. FDepth counts open brackets, so a comma or keyword inside
 * parentheses does not end an expression.
 */
#include "KexSQLParser.h"

#include "KexEngine.h"
#include "KexLexer.h"

namespace {

// These words come from the lexer as identifiers but act as operators. They are never taken as
// names or aliases, and a name after one of them continues the expression.
const char* const OperatorWords[] = {"And", "Or", "Not", "Is", "In", "Div", "Mod"};

bool IsOperatorWord(const TKexToken& T) {
  if (T.Kind != TKexTokKind::Ident) return false;
  for (const char* W : OperatorWords)
    if (SameText(T.Text, W)) return true;
  return false;
}

class TSQLParse {
public:
  // FNone is declared before FLex, so it is built before the lexer takes it as both of its empty
  // lists. FText refers to the caller's string, which must outlive the parse. Reading the first
  // token here makes FCur valid before Run looks at it.
  TSQLParse(const std::string& Text, IKexEngine* Engine) : FText(Text), FEngine(Engine), FLex(Text, FNone, FNone) {
    Advance();
  }

  TKexSQLStatement Run() {
    TKexSQLStatement S;
    if (IsWord("select")) {
      S.Kind = skSelect;
      Advance();
      if (IsWord("distinct")) {
        S.Distinct = true;
        Advance();
      }
      ParseSelectList(S);
      ExpectWord("from");
      ParseTable(S);
      if (IsWord("where")) {
        Advance();
        S.Where = Expression(StopWhere);
      }
      if (IsWord("order")) {
        Advance();
        ExpectWord("by");
        ParseOrderBy(S);
      }
    } else if (IsWord("update")) {
      S.Kind = skUpdate;
      Advance();
      ParseTable(S);
      ExpectWord("set");
      ParseSets(S);
      if (IsWord("where")) {
        Advance();
        S.Where = Expression(StopWhere);
      }
    } else {
      RaiseKexError("语句必须以select或update开始", FCur.Pos);
    }
    // Any token no clause claims is an error: "select a from t x" stops at x.
    if (FCur.Kind != TKexTokKind::End) RaiseKexErrorFmt(FCur.Pos, "语法错误：多余的[%s]", FCur.Text.c_str());
    return S;
  }

private:
  enum TStop { StopItem, StopWhere, StopOrder, StopSet };

  void Advance() {
    FPrev = FCur;
    FCur = FLex.Next();
  }
  bool IsWord(const char* W) const { return FCur.Kind == TKexTokKind::Ident && SameText(FCur.Text, W); }
  bool IsSym(const char* S) const { return FCur.Kind == TKexTokKind::Symbol && FCur.Text == S; }
  void ExpectWord(const char* W) {
    if (!IsWord(W)) {
      if (FCur.Kind == TKexTokKind::End) RaiseKexErrorFmt(FCur.Pos, "语句不完整，缺少[%s]", W);
      RaiseKexErrorFmt(FCur.Pos, "语法错误：缺少[%s]，遇到[%s]", W, FCur.Text.c_str());
    }
    Advance();
  }

  // Whether the previous token can end an operand, so that a name right
  // after it is an alias ("select qty q from t").
  bool PrevEndsOperand() const {
    // At the start of a statement FPrev is the keyword, e.g. "select", which is an identifier and
    // not an operator word.
    switch (FPrev.Kind) {
      case TKexTokKind::Number:
      case TKexTokKind::String:
      case TKexTokKind::Date:
        return true;
      case TKexTokKind::Ident:
        return !IsOperatorWord(FPrev);
      case TKexTokKind::Symbol:
        return FPrev.Text == ")" || FPrev.Text == "]";
      default:
        return false;
    }
  }

  bool AtStop(TStop Stop) const {
    // The end always stops an expression, even with brackets still open; inside brackets nothing
    // else does.
    if (FCur.Kind == TKexTokKind::End) return true;
    if (FDepth > 0) return false;
    switch (Stop) {
      case StopItem:
        // In "select qty q from t" the q follows qty, so it starts an alias; in "select a and b"
        // the b follows the operator word And and stays in the expression.
        return IsSym(",") || IsWord("from") || IsWord("as") ||
               (FCur.Kind == TKexTokKind::Ident && !IsOperatorWord(FCur) && PrevEndsOperand());
      case StopWhere:
        return IsWord("order");
      case StopOrder:
        return IsSym(",") || IsWord("asc") || IsWord("desc");
      case StopSet:
        return IsSym(",") || IsWord("where");
    }
    return false;
  }

  // The text of one expression up to its stop, checked by the engine.
  TKexSQLExpr Expression(TStop Stop) {
    TKexSQLExpr E;
    E.Pos = FCur.Pos;
    // End starts one short of the start, so if no token is taken the length check below fails.
    size_t End = size_t(FCur.Pos - 1);
    bool First = true;
    // First takes the first token even where AtStop holds: in "select qty from t" the token qty
    // follows "select", which ends an operand, so StopItem would take qty as an alias and leave
    // the expression empty.
    while (First || !AtStop(Stop)) {
      if (FCur.Kind == TKexTokKind::End) break;
      if (IsSym("(") || IsSym("[")) ++FDepth;
      if ((IsSym(")") || IsSym("]")) && FDepth > 0) --FDepth;
      // Pos is 1-based and End is a 0-based exclusive end: a token "qty" at Pos 8 gives End 7 + 3
      // = 10, so the substring runs from offset 7 for 3 characters.
      End = size_t(FCur.Pos - 1) + FCur.Text.size();
      First = false;
      Advance();
    }
    if (End <= size_t(E.Pos - 1)) RaiseKexError("缺少表达式", E.Pos);
    E.Text = FText.substr(size_t(E.Pos - 1), End - size_t(E.Pos - 1));
    Check(E);
    return E;
  }

  // The parser is set to the text and then dropped. An error's offset inside the expression is
  // moved into the statement: offset 3 in an expression starting at 20 becomes 22; an error
  // without an offset points at the expression's start.
  void Check(const TKexSQLExpr& E) {
    Ref<IKexParser> P = FEngine->CreateParser();
    try {
      P->SetExpression(E.Text);
    } catch (const EKexError& Err) {
      RaiseKexErrorAt(Err, Err.GetCode() > 0 ? Err.GetCode() + E.Pos - 1 : E.Pos);
    }
  }

  std::string Name(const char* What) {
    // Operator words are refused, so "update t set And = 1" fails at And.
    if (FCur.Kind != TKexTokKind::Ident || IsOperatorWord(FCur)) {
      if (FCur.Kind == TKexTokKind::End) RaiseKexErrorFmt(FCur.Pos, "语句不完整，缺少%s", What);
      RaiseKexErrorFmt(FCur.Pos, "缺少%s，遇到[%s]", What, FCur.Text.c_str());
    }
    std::string N = FCur.Text;
    Advance();
    return N;
  }

  void ParseSelectList(TKexSQLStatement& S) {
    if (IsSym("*")) {
      Advance();
      S.AllFields = true;
      return;
    }
    for (;;) {
      // "select from t" is caught here, before Expression would take from as its first token.
      if (IsWord("from")) RaiseKexError("缺少查询字段", FCur.Pos);
      TKexSQLSelectItem Item;
      Item.Expr = Expression(StopItem);
      if (IsWord("as")) {
        Advance();
        Item.Alias = Name("别名");
      } else if (FCur.Kind == TKexTokKind::Ident && !IsWord("from")) {
        Item.Alias = Name("别名");
      }
      S.Items.push_back(std::move(Item));
      if (!IsSym(",")) break;
      Advance();
    }
  }

  void ParseTable(TKexSQLStatement& S) {
    S.TablePos = FCur.Pos;
    S.TableName = Name("表名");
  }

  void ParseOrderBy(TKexSQLStatement& S) {
    for (;;) {
      TKexSQLOrderItem Item;
      Item.Expr = Expression(StopOrder);
      if (IsWord("asc")) {
        Advance();
      } else if (IsWord("desc")) {
        Item.Descending = true;
        Advance();
      }
      S.OrderBy.push_back(std::move(Item));
      if (!IsSym(",")) break;
      Advance();
    }
  }

  void ParseSets(TKexSQLStatement& S) {
    for (;;) {
      TKexSQLSetItem Item;
      Item.FieldPos = FCur.Pos;
      Item.Field = Name("字段名");
      if (!IsSym("=")) RaiseKexError("语法错误：缺少[=]", FCur.Pos);
      Advance();
      Item.Expr = Expression(StopSet);
      S.Sets.push_back(std::move(Item));
      if (!IsSym(",")) break;
      Advance();
    }
  }

  const std::string& FText;
  IKexEngine* FEngine;
  std::vector<std::pair<char, char>> FNone;
  TKexLexer FLex;
  TKexToken FCur, FPrev;
  int FDepth = 0;
};

}  // namespace

TKexSQLStatement KexParseSQL(const std::string& Text, IKexEngine* Engine) {
  // Own keeps an engine made here alive for the length of the parse; the statement keeps only text
  // and offsets.
  Ref<IKexEngine> Own;
  if (!Engine) {
    Own = KexCreateEngine();
    Engine = Own.get();
  }
  TSQLParse P(Text, Engine);
  return P.Run();
}
