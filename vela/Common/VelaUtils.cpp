/*
 * Helpers for the program's expression text and storage. Text positions are 1-based throughout.
 * GetExprToken and the split functions share QuotedStrLength and GroupLength to step over a quoted
 * string or a bracket group as a whole, so delimiters inside them never split. Stream strings
 * carry a count prefix: 8-bit text is code page 936 unless pure ASCII, and wide text is UTF-16LE.
 * ReadCounted checks the count against the bytes remaining before anything is allocated. The XML
 * writers skip values equal to their default and the readers return that default when a value is
 * absent, so a read and write pair with the same default round-trips. The rest covers version
 * numbers, name tables for type codes, identifier checks, field copying and sequence numbers.
 */
#include "VelaUtils.h"

#include <algorithm>
#include <cstring>

#include "LumenNumberUtils.h"
#include "TextCodec.h"

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';

// 1-based access; callers keep P within 1..Size.
inline char At(std::string_view S, int32_t P) { return S[size_t(P) - 1]; }
// Bytes are compared as unsigned, so UTF-8 bytes of 128 and above are never blank. Every control
// character and the space are blank.
inline bool IsBlank(char C) { return static_cast<unsigned char>(C) < 33; }
inline int32_t Len(std::string_view S) { return int32_t(S.size()); }

// A slice by 1-based bounds, clamped to the text.
std::string_view Slice(std::string_view S, int32_t From, int32_t To) {
  // Bounds are clamped rather than checked. For example, Slice("abc", 0, 5) is "abc" and
  // Slice("abc", 3, 2) is empty.
  From = std::max(From, 1);
  To = std::min(To, Len(S));
  if (To < From) return {};
  return S.substr(size_t(From) - 1, size_t(To - From + 1));
}

// These are the one-character operator tokens. '/' is left out because it may open a comment and
// is handled on its own.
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
  // P < Len(S) guarantees that P+1 is still inside the text.
  return P >= 1 && P < Len(S) && At(S, P) == '/' && (At(S, P + 1) == '/' || At(S, P + 1) == '*');
}

// The length of a comment starting at P ("//" or "/*"), markers included.
int32_t CommentLength(std::string_view S, int32_t P) {
  if (At(S, P + 1) == '/') return LineCommentLength(S, P);
  return std::min(2 + BlockCommentLength(S, P + 2) + 2, Len(S) - P + 1);
}

// Returns the number of characters strictly between the bracket at Pos and its match, so callers
// add 2 to step over both brackets. For "(a(b))" with Pos=1, depth rises at P=3, falls at P=5, and
// the match at P=6 gives 6-1-1=4. Quoted strings are skipped, so brackets inside quotes never
// count. Without a match, the result runs to the end of the text in the chosen direction.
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
        // The quoted length plus 2 moves past both quotes.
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
      // Going backward, QuotedStrLength walks from the closing quote to its opening one.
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

// Starting with Open and ending with Close is not enough. The parser's first token must also end
// where T ends, so "(a)+(b)" is not a whole group.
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
  // With TwoLevels the split falls at the second dot from the right, so "a.b.c" gives Prefix "a"
  // and Name "b.c". A dot at index 0 with no earlier dot counts as no dot.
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
  // An empty prefix yields the bare name, with no leading dot.
  if (P.empty()) return Trim(Name);
  return std::string(P) + "." + Trim(Name);
}

// Each part is trimmed. Empty input gives no parts, but a trailing delimiter gives an empty last
// part: "a,b," yields "a", "b" and "".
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
      // Both Start and P move past the delimiter.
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

// Accepts "*" alone, which returns true and adds nothing, or "* - [a, b]", which appends a and b.
// Any other shape returns false. Excluded is appended to and never cleared.
bool ParseAllFieldsExcept(std::string_view S, std::vector<std::string>& Excluded) {
  const std::string_view T = TrimView(S);
  if (T.empty()) return false;
  int32_t Start = 0, End = 0;
  std::string Token;
  GetExprToken(T, 1, Start, End, true, true, Token);
  if (Token != "*") return false;
  // End from the previous call is one past that token, so passing it back reads the next token.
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

// A doubled quote inside the string is an escaped quote. The result counts the characters between
// the two enclosing quotes. For "'it''s'" with Pos=1 the pair at 4 is skipped, the close is at 7,
// and the result is 7-1-1=5. An unterminated string runs to the end of the text in either
// direction.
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

// Forward, TokenStart is the first non-blank character and TokenEnd is one past the token, so
// TokenEnd fed back as Pos reads the next token. Backward, TokenEnd is the token's last character
// and TokenStart the position before it. For "a + b" forward from 1 the tokens are "a" (1, 2) and
// then "+" (3, 4).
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
    // A stray ')' forward is a token of its own. Quotes and groups are taken whole.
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
      // A word runs to the next EndsExprWord character. Bracket groups inside it are swallowed, so
      // "a[1].b" is one token, and quotes do not end a word.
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
    // Unterminated quotes or groups can step past N+1, so the end is clamped.
    TokenEnd = std::min(P, N + 1);
    Token = Trim(Slice(S, TokenStart, TokenEnd - 1));
    return;
  }

  // A Pos beyond the text starts from its last character.
  int32_t P = std::min(Pos, N);
  while (P >= 1 && IsBlank(At(S, P))) --P;
  TokenEnd = P;
  // When only blanks lie before Pos, the result is an empty token with both bounds 0.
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
    // Backward, a bracket group ending the word is skipped whole, so "a[1]" is one token. A bare
    // '[' stops the word.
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

// EndPos is exclusive, as GetExprToken's TokenEnd is. The operand fails when the nearest non-blank
// character before it is one of % + , - / < = >, or the one after it is one of % , < = > + -. A
// '/' after it passes only when it opens a comment.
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

// Counts from Start through the line end, including a CRLF pair or a single CR or LF. For
// "//x\r\ny" at 1 the result is 5. With no line end, the count runs to the end of the text.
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
  // Text with none of the three markers is returned unchanged, without running the parser.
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

// Trailing blanks and semicolons are stripped in any mix: "x;; \n" becomes "x".
std::string TrimStatementEnd(std::string_view S) {
  size_t N = S.size();
  while (N > 0 && (IsBlank(S[N - 1]) || S[N - 1] == ';')) --N;
  return std::string(S.substr(0, N));
}

// A negative count gives an empty string.
std::string Spaces(int32_t Count) { return std::string(size_t(std::max(Count, 0)), ' '); }

// ===========================================================================
// Stream primitives

namespace {

void ReadExactly(TStream& Stream, void* Buffer, int64_t Count) {
  // A short read raises instead of returning partial data.
  if (Stream.Read(Buffer, Count) != Count)
    RaiseVelaErrorFmt(-1, "流数据不完整：需要%lld字节", static_cast<long long>(Count));
}

template <class T>
T ReadLE(TStream& Stream) {
  uint8_t Bytes[sizeof(T)];
  ReadExactly(Stream, Bytes, int64_t(sizeof(T)));
  uint64_t V = 0;
  // Bytes are combined least significant first, so the stored order is little-endian.
  for (size_t I = 0; I < sizeof(T); ++I) V |= uint64_t(Bytes[I]) << (8 * I);
  T Result;
  std::memcpy(&Result, &V, sizeof(T));  // the low bytes on a little-endian host
  return Result;
}

template <class T>
void WriteLE(TStream& Stream, T Value) {
  uint64_t V = 0;
  std::memcpy(&V, &Value, sizeof(T));
  uint8_t Bytes[sizeof(T)];
  // The value is written least significant byte first, matching ReadLE.
  for (size_t I = 0; I < sizeof(T); ++I) Bytes[I] = uint8_t(V >> (8 * I));
  Stream.WriteBuffer(Bytes, int64_t(sizeof(T)));
}

// Count units of UnitSize bytes follow in the stream: refuse a count the
// stream cannot hold before anything is allocated.
std::string ReadCounted(TStream& Stream, int64_t Count, int64_t UnitSize) {
  // Count < 0 is tested together with the size checks, so a negative count raises and Result is
  // never allocated. For example, Count 10 with UnitSize 2 needs 20 bytes, so only 15 bytes left
  // raises.
  const int64_t Bytes = Count * UnitSize;
  const int64_t Left = Stream.GetSize() - Stream.GetPosition();
  if (Count < 0 || Bytes > MaxStreamStrBytes || Bytes > Left)
    RaiseVelaErrorFmt(-1, "流数据中的字符串长度[%lld]非法，剩余数据%lld字节", static_cast<long long>(Count),
                      static_cast<long long>(Left < 0 ? 0 : Left));
  std::string Result(size_t(Bytes), '\0');
  ReadExactly(Stream, Result.data(), Bytes);
  return Result;
}

// Pure ASCII passes through unchanged. Other text is converted between UTF-8 and code page 936.
std::string ToAnsiBytes(std::string_view S) { return IsAscii(S) ? std::string(S) : UTF8ToCP936(S); }
std::string FromAnsiBytes(std::string_view S) { return IsAscii(S) ? std::string(S) : CP936ToUTF8(S); }

// Length as stored in the 8-bit formats; text that code page 936 cannot
// hold counts with its UTF-8 bytes.
size_t StoredLength(std::string_view S) {
  if (IsAscii(S)) return S.size();
  try {
    return CP936Length(S);
  } catch (const ECodecError&) {
    return S.size();
  }
}

void WriteWide(TStream& Stream, std::string_view S) {
  const std::string Units = UTF8ToUTF16LEBytes(S);
  // The count is in UTF-16 code units, which is half the byte count. A character outside the Basic
  // Multilingual Plane counts 2.
  WriteInteger(Stream, int32_t(Units.size() / 2));
  Stream.WriteString(Units);
}

}  // namespace

void WriteLongStr(TStream& Stream, std::string_view S, bool Wide) {
  if (Wide) {
    WriteWide(Stream, S);
    return;
  }
  const std::string Bytes = ToAnsiBytes(S);
  // The 32-bit count is the byte length after conversion, not the UTF-8 length.
  WriteInteger(Stream, int32_t(Bytes.size()));
  Stream.WriteString(Bytes);
}

std::string ReadLongStr(TStream& Stream, bool Wide) {
  const int32_t Count = ReadInteger(Stream);
  // Wide text is read at 2 bytes per counted unit.
  if (Wide) return UTF16LEBytesToUTF8(ReadCounted(Stream, Count, 2));
  return FromAnsiBytes(ReadCounted(Stream, Count, 1));
}

std::string ReadAnsiLongStr(TStream& Stream) { return ReadLongStr(Stream, false); }

void WriteShortStr(TStream& Stream, std::string_view S, bool Wide) {
  if (Wide) {
    WriteWide(Stream, S);
    return;
  }
  const std::string Bytes = ToAnsiBytes(S);
  // The one-byte count limits the converted text to 255 bytes. The wide form instead uses the
  // 32-bit count of WriteWide, which ReadShortStr mirrors.
  LUMEN_ASSERT(Bytes.size() < 256, "Length(S) < 256");
  WriteByte(Stream, uint8_t(Bytes.size()));
  Stream.WriteString(Bytes);
}

std::string ReadShortStr(TStream& Stream, bool Wide) {
  if (Wide) return ReadLongStr(Stream, true);
  const uint8_t Count = ReadByte(Stream);
  return FromAnsiBytes(ReadCounted(Stream, Count, 1));
}

void WriteInteger(TStream& Stream, int32_t Value) { WriteLE(Stream, Value); }
int32_t ReadInteger(TStream& Stream) { return ReadLE<int32_t>(Stream); }
int64_t ReadInt64(TStream& Stream) { return ReadLE<int64_t>(Stream); }
void WriteByte(TStream& Stream, uint8_t Value) { WriteLE(Stream, Value); }
uint8_t ReadByte(TStream& Stream) { return ReadLE<uint8_t>(Stream); }
int8_t ReadShortInt(TStream& Stream) { return ReadLE<int8_t>(Stream); }
void WriteWord(TStream& Stream, uint16_t Value) { WriteLE(Stream, Value); }
int16_t ReadSmallInt(TStream& Stream) { return ReadLE<int16_t>(Stream); }
uint16_t ReadWord(TStream& Stream) { return ReadLE<uint16_t>(Stream); }
void WriteBoolean(TStream& Stream, bool Value) { WriteByte(Stream, Value ? 1 : 0); }
// Any nonzero byte reads as true.
bool ReadBoolean(TStream& Stream) { return ReadByte(Stream) != 0; }
double ReadDouble(TStream& Stream) { return ReadLE<double>(Stream); }

// ===========================================================================
// XML with defaults

namespace {

Ref<IXMLNode> FindChild(const Ref<IXMLNode>& Node, const std::string& Name) {
  LUMEN_ASSERT(Node, "Node <> nil");
  // The readers below treat an empty result as absent and return the default.
  return Node->GetChildNodes()->FindNode(Name);
}

Ref<IXMLNodeAttribute> AttrOf(const Ref<IXMLNode>& Node, const std::string& Name) {
  LUMEN_ASSERT(Node, "Node <> nil");
  return Node->GetAttributes()->GetItemsByName(Name);
}

}  // namespace

bool ReadXMLChildBool(const Ref<IXMLNode>& Node, const std::string& Name, bool Default) {
  auto Child = FindChild(Node, Name);
  return Child ? Child->GetAsBoolean() : Default;
}

std::string ReadXMLChildStr(const Ref<IXMLNode>& Node, const std::string& Name, const std::string& Default) {
  auto Child = FindChild(Node, Name);
  return Child ? Child->GetAsString() : Default;
}

int32_t ReadXMLChildInt(const Ref<IXMLNode>& Node, const std::string& Name, int32_t Default) {
  auto Child = FindChild(Node, Name);
  return Child ? Child->GetAsInteger() : Default;
}

Ref<IXMLNode> WriteXMLChildBool(const Ref<IXMLNode>& Node, const std::string& Name, bool Value, bool Default) {
  // A value equal to the default writes nothing and returns null, so callers must check the
  // returned node.
  if (Value == Default) return nullptr;
  auto Child = Node->AddChild(Name);
  Child->SetAsBoolean(Value);
  return Child;
}

Ref<IXMLNode> WriteXMLChildStr(const Ref<IXMLNode>& Node, const std::string& Name, const std::string& Value,
                               const std::string& Default) {
  if (Value == Default) return nullptr;
  auto Child = Node->AddChild(Name);
  Child->SetAsString(Value);
  return Child;
}

Ref<IXMLNode> WriteXMLChildInt(const Ref<IXMLNode>& Node, const std::string& Name, int32_t Value,
                               int32_t Default) {
  if (Value == Default) return nullptr;
  auto Child = Node->AddChild(Name);
  Child->SetAsInteger(Value);
  return Child;
}

bool ReadXMLAttrBool(const Ref<IXMLNode>& Node, const std::string& Name, bool Default) {
  // HasAttribute is checked first, so AttrOf is reached only for an attribute that exists.
  return Node->HasAttribute(Name) ? AttrOf(Node, Name)->GetAsBoolean() : Default;
}

std::string ReadXMLAttrStr(const Ref<IXMLNode>& Node, const std::string& Name, const std::string& Default) {
  return Node->HasAttribute(Name) ? AttrOf(Node, Name)->GetAsString() : Default;
}

int32_t ReadXMLAttrInt(const Ref<IXMLNode>& Node, const std::string& Name, int32_t Default) {
  return Node->HasAttribute(Name) ? AttrOf(Node, Name)->GetAsInteger() : Default;
}

void WriteXMLAttrBool(const Ref<IXMLNode>& Node, const std::string& Name, bool Value, bool Default) {
  // A value equal to the default leaves the node untouched.
  if (Value != Default) AttrOf(Node, Name)->SetAsBoolean(Value);
}

void WriteXMLAttrStr(const Ref<IXMLNode>& Node, const std::string& Name, const std::string& Value,
                     const std::string& Default) {
  if (Value != Default) AttrOf(Node, Name)->SetAsString(Value);
}

void WriteXMLAttrInt(const Ref<IXMLNode>& Node, const std::string& Name, int32_t Value, int32_t Default) {
  if (Value != Default) AttrOf(Node, Name)->SetAsInteger(Value);
}

// Only the first character is tested. "T", "true" and "tx" are true; "yes", "1" and "" are false.
bool TextToBool(std::string_view S) { return !S.empty() && (S[0] == 'T' || S[0] == 't'); }

// ===========================================================================
// Versions

int32_t VersionStrToInt(std::string_view S) {
  // Parts are read from the right, each into the next higher byte. "1.2.3" gives 3 | 2<<8 | 1<<16,
  // which is 66051. An empty part stops the loop without error, so "1..2" gives 2.
  std::string_view Rest = TrimView(S);
  int32_t Result = 0;
  int Parts = 0;
  while (!Rest.empty()) {
    const size_t Dot = Rest.rfind('.');
    const std::string_view Part = TrimView(Dot == std::string_view::npos ? Rest : Rest.substr(Dot + 1));
    Rest = Dot == std::string_view::npos ? std::string_view() : Rest.substr(0, Dot);
    if (Part.empty()) break;
    int32_t Value = 0;
    // A fourth part raises, as does a part that is not an integer in 0..255.
    if (Parts == 3 || !TryStrToInt(Part, Value) || Value < 0 || Value > 255)
      RaiseVelaErrorFmt(-1, "非法版本号[%s]，版本号范围必须为[0,255]，且不允许带Build号", std::string(S).c_str());
    Result |= Value << (8 * Parts);
    ++Parts;
  }
  return Result;
}

// ===========================================================================
// Data types

namespace {

struct TNamedCode {
  int32_t Code;
  const char* Name;
};

const TNamedCode KexTypeNames[] = {
    {0, "edtUnknown"},      {1, "edtNull"},          {2, "edtNullList"},        {10, "edtInteger"},
    {11, "edtFloat"},       {12, "edtString"},       {13, "edtBoolean"},        {14, "edtDatetime"},
    {20, "edtIntegerList"}, {21, "edtFloatList"},    {22, "edtStringList"},     {23, "edtBooleanList"},
    {24, "edtDatetimeList"}, {50, "edtModel"},       {51, "edtDatabase"},       {52, "edtTable"},
    {53, "edtRecord"},      {54, "edtField"},        {55, "edtData"},           {56, "edtView"},
    {60, "edtDatabaseDynArray"}, {61, "edtTableDynArray"}, {62, "edtRecordDynArray"},
};

const TNamedCode DataTypeNames[] = {
    {dtString, "dtString"},   {dtBoolean, "dtBoolean"}, {dtLongInt, "dtLongInt"},   {dtShortInt, "dtShortInt"},
    {dtByte, "dtByte"},       {dtSmallInt, "dtSmallInt"}, {dtWord, "dtWord"},       {dtDouble, "dtDouble"},
    {dtDecimal, "dtDecimal"}, {dtDateTime, "dtDateTime"}, {dtText, "dtText"},       {dtBlob, "dtBlob"},
    {dtTable, "dtTable"},     {dtInt64, "dtInt64"},
};

const TNamedCode FieldKindNames[] = {
    {fkPrimaryKey, "fkPrimaryKey"}, {fkForeignKey, "fkForeignKey"},     {fkNormalData, "fkNormalData"},
    {fkEnum, "fkEnum"},             {fkExpr, "fkExpr"},                 {fkCalc, "fkCalc"},
    {fkNullExprData, "fkNullExprData"}, {fkNestedTable, "fkNestedTable"},
};

const TNamedCode LookupKindNames[] = {
    {lkNone, "lkNone"}, {lkTable, "lkTable"}, {lkList, "lkList"}, {lkSQL, "lkSQL"}};

const TNamedCode RelationshipNames[] = {{mdrOneToMany, "mdrOneToMany"}, {mdrOneToOne, "mdrOneToOne"}};

template <size_t N>
const char* NameOfCode(const TNamedCode (&Table)[N], int32_t Code) {
  // This is a linear scan that returns the first matching entry, or null when none matches.
  for (const auto& E : Table)
    if (E.Code == Code) return E.Name;
  return nullptr;
}

template <size_t N>
bool CodeOfName(const TNamedCode (&Table)[N], std::string_view Name, int32_t& Code) {
  // Names are compared with SameText, and the first match wins.
  for (const auto& E : Table)
    if (SameText(E.Name, Name)) {
      Code = E.Code;
      return true;
    }
  return false;
}

template <size_t N>
std::string NameOrNumber(const TNamedCode (&Table)[N], int32_t Code) {
  const char* Name = NameOfCode(Table, Code);
  return Name ? std::string(Name) : IntToStr(Code);
}

// "" -> Empty, integer text -> its value, a name -> its code, else -1.
template <size_t N>
int32_t EnumOfText(const TNamedCode (&Table)[N], std::string_view S, int32_t Empty) {
  if (S.empty()) return Empty;
  int32_t Value = 0;
  // Numeric text is returned as it is, without checking that the table lists it.
  if (TryStrToInt(S, Value)) return Value;
  return CodeOfName(Table, S, Value) ? Value : -1;
}

}  // namespace

TVelaBaseDataType DataTypeToBaseDataType(TVelaDataType DataType) {
  // The top bit is masked off before the switch, so a flagged blob type still maps to bdtString.
  // Codes outside the table fail through AssertFailed.
  const uint8_t T = uint8_t(DataType) & 0x7F;
  switch (T) {
    case dtBoolean: return bdtBoolean;
    case dtLongInt: case dtShortInt: case dtByte: case dtSmallInt: case dtWord: return bdtInteger;
    case dtDouble: case dtDecimal: return bdtFloat;
    case dtDateTime: return bdtDatetime;
    case dtTable: return bdtTable;
    case dtInt64: return bdtInt64;
    case dtString: case dtText: case dtBlob: return bdtString;
    default: break;
  }
  AssertFailed(Format("Vela数据类型[%d]非法", int(T)), __FILE__, __LINE__);
}

uint8_t VelaDataTypeToKexDataType(TVelaDataType DataType) {
  // bdtTable and any other base type map to 0.
  switch (DataTypeToBaseDataType(DataType)) {
    case bdtInteger: return 10;
    case bdtFloat: return 11;
    case bdtString: return 12;
    case bdtBoolean: return 13;
    case bdtDatetime: return 14;
    case bdtInt64: return 17;
    default: return 0;
  }
}

TVelaDataType KexDataTypeToVelaDataType(uint8_t Code) {
  switch (Code) {
    // Each row accepts four codes for the same type. Text codes map to dtText, not dtString.
    case 10: case 20: case 30: case 40: return dtLongInt;
    case 11: case 21: case 31: case 41: return dtDouble;
    case 12: case 22: case 32: case 42: return dtText;
    case 13: case 23: case 33: case 43: return dtBoolean;
    case 14: case 24: case 34: case 44: return dtDateTime;
    case 17: case 27: case 35: case 45: return dtInt64;
    default: break;
  }
  AssertFailed(Format("Kex数据类型[%d]无法转换为Vela数据类型", int(Code)), __FILE__, __LINE__);
}

uint8_t KexProviderTypeToDataType(uint8_t Code) {
  if (Code == 0) return 0;
  if ((Code >= 10 && Code <= 14) || (Code >= 20 && Code <= 24)) return Code;
  // Codes 30 to 34 and 40 to 44 drop by 20, so 42 becomes 22.
  if ((Code >= 30 && Code <= 34) || (Code >= 40 && Code <= 44)) return uint8_t(Code - 20);
  AssertFailed(Format("Kex数据类型[%d]不是提供者类型", int(Code)), __FILE__, __LINE__);
}

bool IsKexListDataType(uint8_t Code) { return Code == 2 || (Code >= 20 && Code <= 24) || (Code >= 40 && Code <= 44); }

uint8_t KexDataTypeFromName(std::string_view Name) {
  int32_t Code = 0;
  if (CodeOfName(KexTypeNames, Name, Code)) return uint8_t(Code);
  // A name not in the table is parsed as a number and cut to its low byte, so "300" becomes 44.
  return uint8_t(StrToInt(Name));
}

std::string KexDataTypeToName(uint8_t Code) { return NameOrNumber(KexTypeNames, Code); }

TVelaDataType StrToVelaDataType(std::string_view S) {
  if (S.empty()) return dtString;
  int32_t Value = 0;
  // Stored numbers are a byte; the top bit is a flag of the type's users.
  if (TryStrToInt(S, Value) ? Value >= 0 && Value <= 255 : CodeOfName(DataTypeNames, S, Value))
    return TVelaDataType(Value);
  RaiseVelaErrorFmt(-1, "非法的Vela数据类型[%s]", std::string(S).c_str());
}

std::string VelaDataTypeToStr(TVelaDataType Value) { return NameOrNumber(DataTypeNames, Value); }
int32_t StrToVelaFieldKind(std::string_view S) { return EnumOfText(FieldKindNames, S, fkNormalData); }
std::string VelaFieldKindToStr(TVelaFieldKind Value) { return NameOrNumber(FieldKindNames, Value); }
int32_t StrToVelaLookupKind(std::string_view S) { return EnumOfText(LookupKindNames, S, lkNone); }
std::string VelaLookupKindToStr(TVelaLookupKind Value) { return NameOrNumber(LookupKindNames, Value); }
int32_t StrToVelaMasterDetailRelationship(std::string_view S) {
  return EnumOfText(RelationshipNames, S, mdrOneToMany);
}
std::string VelaMasterDetailRelationshipToStr(TVelaMasterDetailRelationship Value) {
  return NameOrNumber(RelationshipNames, Value);
}

// ===========================================================================
// Checks

void CheckStringLength(std::string_view S) {
  // The limit is in stored bytes: a character that takes two bytes in code page 936 counts twice.
  if (StoredLength(S) > 255) RaiseVelaError("字符串长度必须<=255", 27);
}

// The order of the checks decides the error code: empty is 1, too long is 27, a bad character is
// 2, a leading digit is 4 and True or False is 7. Only ASCII letters, digits and '_' pass, so
// "a-b" raises 2 and "1a" raises 4.
void CheckIdentifier(std::string_view Name, std::string_view What) {
  const std::string W(What);
  if (Name.empty()) RaiseVelaError(W + "不能为空", 1);
  const std::string Head = "[" + std::string(Name) + "]错误，" + W;
  if (StoredLength(Name) >= 256) RaiseVelaError(Head + "字符串长度必须<=255", 27);
  for (char C : Name) {
    const bool Ok = (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_';
    if (!Ok) RaiseVelaError(Head + "只能包含字母/数字/下划线", 2);
  }
  if (Name[0] >= '0' && Name[0] <= '9') RaiseVelaError(Head + "只能由字母/下划线开头", 4);
  if (SameText(Name, "True") || SameText(Name, "False")) RaiseVelaError(Head + "与保留字冲突", 7);
}

// An empty string passes.
bool CharsInSet(std::string_view S, const TTextCharSet& Chars) {
  for (char C : S)
    if (!Chars.Contains(C)) return false;
  return true;
}

double RoundToDigits(uint8_t Digits, double Value) {
  // Digits above 8 raise with code 14.
  if (Digits > 8) RaiseVelaErrorFmt(14, "小数位数取值范围为[0, %d]", 8);
  return RoundByDigits(Digits, Value, 1e-12);
}

// ===========================================================================
// Records

void AssignFieldValue(const Ref<IVelaField>& Source, const Ref<IVelaField>& Dest, bool Negate,
                      bool CopyExpression) {
  // The order of steps matters. An invalid source leaves Dest unchanged. An expression is copied
  // as text when requested. A null source makes Dest null. An expression Dest receives the
  // source's string as its expression. Only after these is the value converted by Dest's base
  // type.
  LUMEN_ASSERT(Source && Dest, "Source <> nil and Dest <> nil");
  if (Source->GetIsInvalid()) return;
  if (CopyExpression && Source->GetFieldKind() == fkExpr) {
    if (Dest->GetFieldKind() == fkExpr)
      Dest->SetExpression(Source->GetExpression());
    else
      Dest->SetAsString(Source->GetExpression());
    return;
  }
  if (Source->GetIsNull()) {
    Dest->SetIsNull(true);
    return;
  }
  if (Dest->GetFieldKind() == fkExpr) {
    Dest->SetExpression(Source->GetAsString());
    return;
  }
  const TVelaDataType DestType = Dest->GetDataType();
  switch (DataTypeToBaseDataType(DestType)) {
    case bdtInteger: {
      // Negation wraps as the stored 32-bit value does: the smallest value
      // stays itself instead of overflowing.
      const uint32_t V = uint32_t(Source->GetAsInteger());
      Dest->SetAsInteger(int32_t(Negate ? 0u - V : V));
      break;
    }
    case bdtFloat: {
      const double V = Source->GetAsFloat();
      Dest->SetAsFloat(Negate ? -V : V);
      break;
    }
    case bdtInt64: {
      const uint64_t V = uint64_t(Source->GetAsVariant().AsInt64());
      // The same wrapping as the integer case applies on 64 bits.
      Dest->SetAsVariant(Variant(int64_t(Negate ? 0u - V : V)));
      break;
    }
    case bdtString:
      if ((uint8_t(DestType) & 0x7F) == dtBlob) {
        TMemoryStream Content;
        Source->SaveToStream(Content);
        // The position is reset so that LoadFromStream reads the saved content from its start.
        Content.SetPosition(0);
        Dest->LoadFromStream(Content);
      } else {
        Dest->SetAsString(Source->GetAsString());
      }
      break;
    case bdtBoolean:
      Dest->SetAsBoolean(Source->GetAsBoolean());
      break;
    case bdtDatetime:
      // Negation is refused for date-times with code 13. Booleans and strings ignore Negate.
      if (Negate) RaiseVelaError("表达式结果数据类型非法", 13);
      Dest->SetAsFloat(Source->GetAsFloat());
      break;
    default:
      break;
  }
}

namespace {

// Names from model files go into generated query text only when each part
// of them ("NS:Name" has two) is a plain identifier.
void CheckNameForQuery(const std::string& Name, const char* What) {
  // Only the first colon splits. In "a:b:c" the second part "b:c" fails with code 2.
  const size_t Colon = Name.find(':');
  if (Colon == std::string::npos) {
    CheckIdentifier(Name, What);
    return;
  }
  CheckIdentifier(std::string_view(Name).substr(0, Colon), What);
  CheckIdentifier(std::string_view(Name).substr(Colon + 1), What);
}

}  // namespace

void UpdateSeqNo(const Ref<IVelaView>& View, const Ref<IVelaRecord>& Rec, int32_t InsertIndex,
                 const std::string& SeqField) {
  LUMEN_ASSERT(View && Rec, "View <> nil and Rec <> nil");
  const Ref<IVelaTable> Table = View->GetTable();
  const Ref<IVelaTableSchema> Schema = Table->GetTableSchema();
  // A table without SeqField is left alone.
  if (Schema->GetFieldSchemas()->IndexOf(SeqField) < 0) return;
  // A foreign key named after the table itself marks a self-referencing table. Its records are
  // renumbered among siblings under the same parent.
  const Ref<IVelaForeignKeyFieldSchema> SelfKey = Schema->FindForeignKey(Schema->GetFullName());
  View->Refresh();

  if (SelfKey) {
    const std::string KeyName = SelfKey->GetFieldName();
    CheckNameForQuery(KeyName, "字段名");
    const Ref<IVelaRecord> Parent = Rec->GetMasterRecord(SelfKey->GetIndex());
    // Siblings are the records with the same parent ID, or those with a null key when Rec has no
    // parent.
    const std::string Filter = Parent ? Format("%s = %d", KeyName.c_str(), Parent->GetID())
                                      : Format("IsNull(%s)", KeyName.c_str());
    const Ref<IVelaRecordList> Siblings = Table->CreateRecordList(Filter);
    // Siblings are numbered 1..n in the order of the created list.
    for (int I = 0; I < Siblings->GetCount(); ++I) Siblings->GetRecords(I)->SetAsInteger(SeqField, I + 1);
    return;
  }

  const int Count = View->GetRecordCount();
  // An insert before the last place shifts every number at or above N up by one, then gives Rec
  // the freed N. Otherwise Rec is appended at the end.
  if (InsertIndex != -1 && InsertIndex < Count - 1) {
    // The record just inserted sits at InsertIndex itself and has no number
    // yet: the place it takes is that of the record it pushed down.
    Ref<IVelaRecord> AtPlace = View->GetRecords(InsertIndex);
    if (AtPlace.get() == Rec.get()) AtPlace = View->GetRecords(InsertIndex + 1);
    const int N = AtPlace->GetAsInteger(SeqField);
    const std::string TableName = Table->GetFullName();
    CheckNameForQuery(TableName, "表名");
    CheckNameForQuery(SeqField, "字段名");
    // Names are checked by CheckNameForQuery before this, because they are pasted into the
    // statement text.
    Table->ExecuteSQL(Format("Update %s Set %s = %s+1 Where %s >= %d", TableName.c_str(), SeqField.c_str(),
                             SeqField.c_str(), SeqField.c_str(), N));
    Rec->SetAsInteger(SeqField, N);
    return;
  }
  // On append, Rec takes the number after the record at Count-2. For example, with 5 records whose
  // last number before Rec is 4, Rec gets 5. When Rec is alone, it gets 1.
  Rec->SetAsInteger(SeqField, Count <= 1 ? 1 : View->GetRecords(Count - 2)->GetAsInteger(SeqField) + 1);
}
