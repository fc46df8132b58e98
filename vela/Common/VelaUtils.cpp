#include "VelaUtils.h"

#include <algorithm>

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';

// 1-based access; callers keep P within 1..Size.
inline char At(std::string_view S, int32_t P) { return S[size_t(P) - 1]; }
inline bool IsBlank(char C) { return static_cast<unsigned char>(C) < 33; }
inline int32_t Len(std::string_view S) { return int32_t(S.size()); }

// A slice by 1-based bounds, clamped to the text.
std::string_view Slice(std::string_view S, int32_t From, int32_t To) {
  From = std::max(From, 1);
  To = std::min(To, Len(S));
  if (To < From) return {};
  return S.substr(size_t(From) - 1, size_t(To - From + 1));
}

bool IsOperatorChar(char C) {
  switch (C) {
    case '%': case '*': case '+': case ',': case '-': case ':': case ';': case '<': case '=': case '>': case '^':
      return true;
    default:
      return false;
  }
}

// Ends a word of an expression. A bare LF ends it as CR does, since text from
// Linux files and Qt widgets has LF line ends.
bool EndsExprWord(char C) {
  switch (C) {
    case CR: case LF: case ' ': case '%': case '(': case ')': case '*': case '+': case ',': case '-': case '/':
    case ':': case ';': case '<': case '=': case '>': case '^':
      return true;
    default:
      return false;
  }
}

bool StartsComment(std::string_view S, int32_t P) {
  return P >= 1 && P < Len(S) && At(S, P) == '/' && (At(S, P + 1) == '/' || At(S, P + 1) == '*');
}

// The length of a comment starting at P ("//" or "/*"), markers included.
int32_t CommentLength(std::string_view S, int32_t P) {
  if (At(S, P + 1) == '/') return LineCommentLength(S, P);
  return std::min(2 + BlockCommentLength(S, P + 2) + 2, Len(S) - P + 1);
}

int32_t GroupLength(std::string_view S, int32_t Pos, bool Forward, char Open, char Close) {
  LUMEN_ASSERT(!S.empty(), "S <> ''");
  const int32_t N = Len(S);
  if (Forward) {
    LUMEN_ASSERT(Pos >= 1 && Pos <= N && At(S, Pos) == Open, "S[Pos] is the opening bracket");
    int Depth = 1;
    int32_t P = Pos + 1;
    while (P <= N) {
      const char C = At(S, P);
      if (C == '\'') {
        P += QuotedStrLength(S, P, true) + 2;
        continue;
      }
      if (C == Open) {
        ++Depth;
      } else if (C == Close) {
        if (Depth == 1) return P - Pos - 1;
        --Depth;
      }
      ++P;
    }
    return N - Pos;
  }
  LUMEN_ASSERT(Pos >= 1 && Pos <= N && At(S, Pos) == Close, "S[Pos] is the closing bracket");
  int Depth = 1;
  int32_t P = Pos - 1;
  while (P >= 1) {
    const char C = At(S, P);
    if (C == '\'') {
      P -= QuotedStrLength(S, P, false) + 2;
      continue;
    }
    if (C == Close) {
      ++Depth;
    } else if (C == Open) {
      if (Depth == 1) return Pos - P - 1;
      --Depth;
    }
    --P;
  }
  return Pos - 1;
}

bool IsWholeGroup(std::string_view S, char Open, char Close, TTextParserOptions Option) {
  const std::string_view T = TrimView(S);
  if (T.size() < 2 || T.front() != Open || T.back() != Close) return false;
  TLumenTextParser Parser{std::string(T), Option};
  Parser.Advance();
  return Parser.GetTokenEnd() == Len(T);
}

std::string StripGroup(std::string_view S, char Open, char Close, TTextParserOptions Option) {
  std::string T = Trim(S);
  while (IsWholeGroup(T, Open, Close, Option)) T = Trim(std::string_view(T).substr(1, T.size() - 2));
  return T;
}

}  // namespace

void SplitQualifiedName(std::string_view S, std::string& Prefix, std::string& Name, bool TwoLevels) {
  const std::string_view T = TrimView(S);
  size_t Dot = T.rfind('.');
  if (TwoLevels && Dot != std::string_view::npos) Dot = Dot == 0 ? std::string_view::npos : T.rfind('.', Dot - 1);
  if (Dot == std::string_view::npos) {
    Prefix.clear();
    Name = std::string(T);
    return;
  }
  Prefix = Trim(T.substr(0, Dot));
  Name = Trim(T.substr(Dot + 1));
}

std::string JoinQualifiedName(std::string_view Prefix, std::string_view Name) {
  const std::string_view P = TrimView(Prefix);
  if (P.empty()) return Trim(Name);
  return std::string(P) + "." + Trim(Name);
}

void SplitStringBySet(std::string_view S, const TTextCharSet& Delimiters, std::vector<std::string>& Parts) {
  Parts.clear();
  if (S.empty()) return;
  const int32_t N = Len(S);
  int32_t Start = 1, P = 1;
  while (P <= N) {
    const char C = At(S, P);
    if (C == '\'')
      P += QuotedStrLength(S, P, true) + 2;
    else if (C == '[')
      P += BracketGroupLength(S, P, true) + 2;
    else if (C == '(')
      P += ParenGroupLength(S, P, true) + 2;
    else if (Delimiters.Contains(C)) {
      Parts.push_back(Trim(Slice(S, Start, P - 1)));
      Start = ++P;
    } else
      ++P;
  }
  Parts.push_back(Trim(Slice(S, Start, N)));
}

void SplitString(std::string_view S, char Delimiter, std::vector<std::string>& Parts) {
  TTextCharSet Set;
  Set.Include(Delimiter);
  SplitStringBySet(S, Set, Parts);
}

std::vector<std::string> SplitToStringList(std::string_view S, char Delimiter) {
  std::vector<std::string> Parts;
  SplitString(S, Delimiter, Parts);
  return Parts;
}

std::vector<std::string> SplitToStringListBySet(std::string_view S, const TTextCharSet& Delimiters) {
  std::vector<std::string> Parts;
  SplitStringBySet(S, Delimiters, Parts);
  return Parts;
}

bool ParseAllFieldsExcept(std::string_view S, std::vector<std::string>& Excluded) {
  const std::string_view T = TrimView(S);
  if (T.empty()) return false;
  int32_t Start = 0, End = 0;
  std::string Token;
  GetExprToken(T, 1, Start, End, true, true, Token);
  if (Token != "*") return false;
  GetExprToken(T, End, Start, End, true, true, Token);
  if (Token.empty()) return true;
  if (Token != "-") return false;
  GetExprToken(T, End, Start, End, true, true, Token);
  if (!IsBracketed(Token)) return false;
  const std::string Group = Token;
  GetExprToken(T, End, Start, End, true, true, Token);
  if (!Token.empty()) return false;
  std::vector<std::string> Names;
  SplitString(std::string_view(Group).substr(1, Group.size() - 2), ',', Names);
  for (auto& Name : Names) Excluded.push_back(std::move(Name));
  return true;
}

int32_t QuotedStrLength(std::string_view S, int32_t Pos, bool Forward) {
  const int32_t N = Len(S);
  LUMEN_ASSERT(Pos >= 1 && Pos <= N && At(S, Pos) == '\'', "S[Pos] is a quote");
  if (Forward) {
    int32_t P = Pos + 1;
    while (P <= N) {
      if (At(S, P) == '\'') {
        if (P < N && At(S, P + 1) == '\'') {
          P += 2;
          continue;
        }
        break;
      }
      ++P;
    }
    return std::min(P, N + 1) - Pos - 1;
  }
  int32_t P = Pos - 1;
  while (P >= 1) {
    if (At(S, P) == '\'') {
      if (P > 1 && At(S, P - 1) == '\'') {
        P -= 2;
        continue;
      }
      break;
    }
    --P;
  }
  return Pos - std::max(P, 0) - 1;
}

int32_t ParenGroupLength(std::string_view S, int32_t Pos, bool Forward) {
  return GroupLength(S, Pos, Forward, '(', ')');
}

int32_t BracketGroupLength(std::string_view S, int32_t Pos, bool Forward) {
  return GroupLength(S, Pos, Forward, '[', ']');
}

bool IsParenthesized(std::string_view S) { return IsWholeGroup(S, '(', ')', tpoParenGroup); }
bool IsBracketed(std::string_view S) { return IsWholeGroup(S, '[', ']', tpoBracketGroup); }
std::string Parenthesize(std::string_view S) { return "(" + std::string(S) + ")"; }
std::string StripParentheses(std::string_view S) { return StripGroup(S, '(', ')', tpoParenGroup); }
std::string StripBrackets(std::string_view S) { return StripGroup(S, '[', ']', tpoBracketGroup); }

void GetExprToken(std::string_view S, int32_t Pos, int32_t& TokenStart, int32_t& TokenEnd, bool SkipComments,
                  bool Forward, std::string& Token) {
  const int32_t N = Len(S);
  if (Forward) {
    int32_t P = std::max(Pos, 1);
    for (;;) {
      while (P <= N && IsBlank(At(S, P))) ++P;
      if (SkipComments && StartsComment(S, P))
        P += CommentLength(S, P);
      else
        break;
    }
    TokenStart = P;
    if (P > N) {
      TokenEnd = P;
      Token.clear();
      return;
    }
    const char C = At(S, P);
    if (IsOperatorChar(C) || C == ')')
      ++P;
    else if (C == '\'')
      P += QuotedStrLength(S, P, true) + 2;
    else if (C == '(')
      P += ParenGroupLength(S, P, true) + 2;
    else if (C == '[')
      P += BracketGroupLength(S, P, true) + 2;
    else if (C == '/')
      P += !SkipComments && StartsComment(S, P) ? CommentLength(S, P) : 1;
    else {
      while (P <= N) {
        const char W = At(S, P);
        if (W == '[')
          P += BracketGroupLength(S, P, true) + 2;
        else if (EndsExprWord(W))
          break;
        else
          ++P;
      }
    }
    TokenEnd = std::min(P, N + 1);
    Token = Trim(Slice(S, TokenStart, TokenEnd - 1));
    return;
  }

  int32_t P = std::min(Pos, N);
  while (P >= 1 && IsBlank(At(S, P))) --P;
  TokenEnd = P;
  if (P < 1) {
    TokenStart = 0;
    TokenEnd = std::max(P, 0);
    Token.clear();
    return;
  }
  const char C = At(S, P);
  if (IsOperatorChar(C) || C == '(' || C == '/' || C == '[')
    --P;
  else if (C == '\'')
    P -= QuotedStrLength(S, P, false) + 2;
  else if (C == ')')
    P -= ParenGroupLength(S, P, false) + 2;
  else if (C == ']')
    P -= BracketGroupLength(S, P, false) + 2;
  else {
    while (P >= 1) {
      const char W = At(S, P);
      if (W == ']')
        P -= BracketGroupLength(S, P, false) + 2;
      else if (EndsExprWord(W) || W == '[')
        break;
      else
        --P;
    }
  }
  TokenStart = std::max(P, 0);
  Token = Trim(Slice(S, TokenStart + 1, TokenEnd));
}

std::string NextExprToken(std::string_view S, int32_t Pos, bool SkipComments) {
  int32_t Start = 0, End = 0;
  std::string Token;
  GetExprToken(S, Pos, Start, End, SkipComments, true, Token);
  return Token;
}

bool IsStandaloneOperand(std::string_view S, int32_t StartPos, int32_t EndPos) {
  const int32_t N = Len(S);
  int32_t P = std::min(StartPos - 1, N);
  while (P >= 1 && IsBlank(At(S, P))) --P;
  if (P >= 1) {
    switch (At(S, P)) {
      case '%': case '+': case ',': case '-': case '/': case '<': case '=': case '>':
        return false;
      default:
        break;
    }
  }
  P = std::max(EndPos, 1);
  while (P <= N && IsBlank(At(S, P))) ++P;
  if (P <= N) {
    switch (At(S, P)) {
      case '%': case ',': case '<': case '=': case '>': case '+': case '-':
        return false;
      case '/':
        return StartsComment(S, P);
      default:
        break;
    }
  }
  return true;
}

int32_t LineCommentLength(std::string_view S, int32_t Start) {
  const int32_t N = Len(S);
  int32_t P = std::max(Start, 1);
  while (P <= N && At(S, P) != CR && At(S, P) != LF) ++P;
  if (P <= N) P += (At(S, P) == CR && P < N && At(S, P + 1) == LF) ? 2 : 1;
  return P - std::max(Start, 1);
}

int32_t BlockCommentLength(std::string_view S, int32_t Start) {
  const int32_t From = std::max(Start, 1);
  if (From > Len(S)) return 0;
  const size_t Close = S.find("*/", size_t(From) - 1);
  if (Close == std::string_view::npos) return Len(S) - From + 1;
  return int32_t(Close) + 1 - From;
}

std::string RemoveComments(const std::string& S) {
  if (S.find("//") == std::string::npos && S.find("/*") == std::string::npos && S.find('{') == std::string::npos)
    return S;
  TLumenTextParser Parser{S, 0};
  std::string Result;
  Result.reserve(S.size());
  int32_t Kept = 1;
  for (;;) {
    Parser.Advance();
    const TTextTokenKind Kind = Parser.GetTokenKind();
    if (Kind == ttEnd) break;
    if (Kind != ttLineComment && Kind != ttBlockComment) continue;
    Result += Slice(S, Kept, Parser.GetTokenStart() - 1);
    Kept = Parser.GetTokenEnd() + 1;
  }
  Result += Slice(S, Kept, Len(S));
  return Result;
}

std::string TrimStatementEnd(std::string_view S) {
  size_t N = S.size();
  while (N > 0 && (IsBlank(S[N - 1]) || S[N - 1] == ';')) --N;
  return std::string(S.substr(0, N));
}

std::string Spaces(int32_t Count) { return std::string(size_t(std::max(Count, 0)), ' '); }
