/*
 * Tokenizes text using 1-based positions. FCursor is the next byte to scan, FTokenStart..FTokenEnd
 * span the current token, and FTokenKind gives its kind. ScanRaw reads one token; Scan adds whole
 * Begin/Try blocks when tpoBlocks is set; Advance skips to FSeekChar words or past comments, and
 * most public calls are built on Advance and TokenView. FText is a view either over FOwned, which
 * SetText and ReplaceTokens replace, or over the caller's text given in a TLumenTextView.
 */
#include "LumenTextParser.h"

#include <cstring>

namespace {

constexpr unsigned char CR = 13;
constexpr unsigned char LF = 10;

bool IsDigit(unsigned char C) { return C >= '0' && C <= '9'; }

}  // namespace

TTextCharSet DefaultTextDelimiters() {
  // The set is built once, and each call returns a copy.
  static const TTextCharSet Set(std::string_view("\"%'()*+,-/:;<=>[]^{|}"));
  return Set;
}

TLumenTextParser::TLumenTextParser(std::string Text, TTextParserOptions Options)
    : FOwned(std::move(Text)), FText(FOwned), FOptions(Options), FDelimiters(DefaultTextDelimiters()) {}

// FText refers to the caller's text without copying it, so that text must outlive the parser.
TLumenTextParser::TLumenTextParser(TLumenTextView View, TTextParserOptions Options)
    : FText(View.Text), FOptions(Options), FDelimiters(DefaultTextDelimiters()) {}

HRESULT TLumenTextParser::QueryInterface(const TGUID& IID, void** Obj) {
  if (IID == ILumenTextParser::IID) {
    // The reference is added before the pointer is handed out; other IIDs go to the base class.
    _AddRef();
    *Obj = static_cast<ILumenTextParser*>(this);
    return S_OK;
  }
  return TLumenRefCntIntfObject::QueryInterface(IID, Obj);
}

Ref<ILumenTextParser> CreateTextParser(const std::string& Text, TTextParserOptions Options) {
  return Ref<ILumenTextParser>(New<TLumenTextParser>(Text, Options));
}

void TLumenTextParser::SetEndState() {
  FTokenKind = ttEnd;
  // FCursor goes one past the last byte, and the token bounds sit there too, so TokenView yields
  // empty.
  FCursor = Size() + 1;
  FTokenStart = FCursor;
  FTokenEnd = FCursor;
}

int32_t TLumenTextParser::SkipSingleQuoted(int32_t P) const {
  const int32_t N = Size();
  ++P;
  while (P <= N) {
    if (At(P) == '\'') {
      // A doubled quote is an escaped quote inside the string.
      if (P < N && At(P + 1) == '\'') {
        P += 2;
        continue;
      }
      return P + 1;
    }
    ++P;
  }
  // An unclosed string runs to the end of the text.
  return N + 1;
}

int32_t TLumenTextParser::SkipDoubleQuoted(int32_t P) const {
  // The 1-based P of the opening quote equals the 0-based index of the byte after it. A closing
  // quote at 0-based c sits at 1-based c+1, so the token ends before c+2.
  const void* Close = P < Size() ? std::memchr(FText.data() + P, '"', size_t(Size() - P)) : nullptr;
  if (!Close) return Size() + 1;
  return int32_t(static_cast<const char*>(Close) - FText.data()) + 2;
}

// Text from Linux files and Qt widgets ends its lines with a bare LF, so a
// line comment ends at LF as well as at CR; a CR LF pair belongs to it whole.
int32_t TLumenTextParser::SkipLineComment(int32_t P) const {
  const int32_t N = Size();
  P += 2;
  while (P <= N && At(P) != CR && At(P) != LF) ++P;
  if (P > N) return P;
  if (At(P) == CR && P < N && At(P + 1) == LF) return P + 2;
  return P + 1;
}

int32_t TLumenTextParser::SkipGroup(int32_t P, char Open, char Close) const {
  LUMEN_ASSERT(Open != Close, "Open <> Close");
  // P must point at the Open character; nesting depth is counted from there.
  LUMEN_ASSERT(P >= 1 && P <= Size() && At(P) == static_cast<unsigned char>(Open), "Text[P] = Open");
  const int32_t N = Size();
  const auto O = static_cast<unsigned char>(Open), C = static_cast<unsigned char>(Close);
  int Depth = 1;
  ++P;
  while (P <= N) {
    const unsigned char Ch = At(P);
    // Quoted strings are skipped whole, so brackets inside them do not change the depth.
    if (Ch == '\'') {
      P = SkipSingleQuoted(P);
      continue;
    }
    if (Ch == '"') {
      P = SkipDoubleQuoted(P);
      continue;
    }
    if (Ch == O) {
      ++Depth;
    } else if (Ch == C) {
      if (Depth == 1) return P + 1;
      --Depth;
    }
    ++P;
  }
  return N + 1;
}

void TLumenTextParser::ScanRaw() {
  const int32_t N = Size();
  int32_t P = FCursor < 1 ? 1 : FCursor;
  while (P <= N && At(P) < 33) ++P;
  if (P > N) {
    SetEndState();
    return;
  }
  FTokenStart = P;
  const unsigned char Ch = At(P);
  if (Ch == '"') {
    P = SkipDoubleQuoted(P);
    FTokenKind = ttDoubleQuoted;
  } else if (Ch == '\'') {
    P = SkipSingleQuoted(P);
    FTokenKind = ttSingleQuoted;
  } else if (Ch == '.' || IsDigit(Ch)) {
    bool Dot = false;
    // Digits, dots and E/e are taken, and a dot makes the token a float. "1.5e3" is ttFloat and
    // "1e5" is ttInteger; a sign is a separate delimiter.
    while (P <= N) {
      const unsigned char D = At(P);
      if (D == '.')
        Dot = true;
      else if (!IsDigit(D) && D != 'E' && D != 'e')
        break;
      ++P;
    }
    FTokenKind = Dot ? ttFloat : ttInteger;
  } else if (Ch == '(' && (FOptions & tpoParenGroup)) {
    P = SkipGroup(P, '(', ')');
    FTokenKind = ttParenGroup;
  } else if (Ch == '[' && (FOptions & tpoBracketGroup)) {
    P = SkipGroup(P, '[', ']');
    FTokenKind = ttBracketGroup;
  } else if (Ch == '{') {
    P = SkipGroup(P, '{', '}');
    // A '{' always opens a group: a brace group under tpoBraceGroup, otherwise a block comment.
    FTokenKind = (FOptions & tpoBraceGroup) ? ttBraceGroup : ttBlockComment;
  } else if (Ch == '/' && P < N && At(P + 1) == '/') {
    P = SkipLineComment(P);
    FTokenKind = ttLineComment;
  } else if (Ch == '/' && P < N && At(P + 1) == '*') {
    const size_t Close = FText.find("*/", size_t(P + 1));
    P = Close == std::string::npos ? N + 1 : int32_t(Close) + 3;
    FTokenKind = ttBlockComment;
  } else if (FDelimiters.Contains(Ch)) {
    ++P;
    FTokenKind = ttDelimiter;
  } else {
    // A word may take in whole [..] or {..} groups when those options are set, so "a[1]" can be
    // one word.
    while (P <= N) {
      const unsigned char W = At(P);
      if (W == '[' && (FOptions & tpoBracketGroup))
        P = SkipGroup(P, '[', ']');
      else if (W == '{' && (FOptions & tpoBraceGroup))
        P = SkipGroup(P, '{', '}');
      else if (W < 33 || FDelimiters.Contains(W))
        break;
      else
        ++P;
    }
    const int32_t Len = P - FTokenStart;
    // Only words of exactly "true" or "false", compared with SameText, become ttBoolean.
    FTokenKind = ((Len == 4 && IsWordAt(FTokenStart, P - 1, "true")) ||
                  (Len == 5 && IsWordAt(FTokenStart, P - 1, "false")))
                     ? ttBoolean
                     : ttWord;
  }
  FCursor = P;
  FTokenEnd = P - 1;
}

bool TLumenTextParser::IsWordAt(int32_t Start, int32_t End, std::string_view Word) const {
  return End - Start + 1 == int32_t(Word.size()) &&
         SameText(std::string_view(FText).substr(size_t(Start) - 1, Word.size()), Word);
}

void TLumenTextParser::ScanBlock(TTextTokenKind Kind) {
  const int32_t Start = FTokenStart;
  int Count = 1;
  FBlockClosed = false;
  for (;;) {
    // Tokens inside the block are read with ScanRaw, so Begin, Try or End inside strings or
    // comments are not counted.
    ScanRaw();
    if (FTokenKind == ttEnd) {
      // An unclosed block runs to the end of the text.
      FTokenEnd = Size();
      break;
    }
    if (FTokenKind != ttWord) continue;
    if (IsWordAt(FTokenStart, FTokenEnd, "Begin") || IsWordAt(FTokenStart, FTokenEnd, "Try")) {
      ++Count;
    } else if (IsWordAt(FTokenStart, FTokenEnd, "End")) {
      if (Count == 1) {
        FBlockClosed = true;
        break;
      }
      --Count;
    }
  }
  // The token covers the whole block, from its opening word through the closing End.
  FTokenStart = Start;
  FTokenKind = Kind;
}

void TLumenTextParser::Scan() {
  ScanRaw();
  if (FTokenKind != ttWord || !(FOptions & tpoBlocks)) return;
  if (IsWordAt(FTokenStart, FTokenEnd, "Begin"))
    ScanBlock(ttBeginBlock);
  else if (IsWordAt(FTokenStart, FTokenEnd, "Try"))
    ScanBlock(ttTryBlock);
}

void TLumenTextParser::Advance() {
  Scan();
  if (FSeekChar) {
    // With FSeekChar set, tokens are skipped until a word that starts with that character; comment
    // skipping is then not applied.
    while (FTokenKind != ttEnd && !(FTokenKind == ttWord && At(FTokenStart) == static_cast<unsigned char>(FSeekChar)))
      Scan();
  } else if (FOptions & tpoSkipComments) {
    while (FTokenKind == ttLineComment || FTokenKind == ttBlockComment) Scan();
  }
}

std::string_view TLumenTextParser::TokenView() const {
  if (FTokenKind == ttNone || FTokenKind == ttEnd || FTokenStart < 1 || FTokenEnd < FTokenStart) return {};
  return std::string_view(FText).substr(size_t(FTokenStart) - 1, size_t(FTokenEnd - FTokenStart + 1));
}

std::string TLumenTextParser::NextToken() {
  Advance();
  return std::string(TokenView());
}

std::string TLumenTextParser::PriorToken() {
  LUMEN_ASSERT(false, "PriorToken is not supported");
  return {};
}

std::string TLumenTextParser::PeekPriorToken() {
  LUMEN_ASSERT(false, "PeekPriorToken is not supported");
  return {};
}

std::string TLumenTextParser::PeekNextToken() {
  const int32_t Cursor = FCursor, Start = FTokenStart, End = FTokenEnd;
  const TTextTokenKind Kind = FTokenKind;
  // Peeks with ScanRaw, so blocks, comment skipping and FSeekChar do not apply; the four position
  // fields are restored afterwards.
  ScanRaw();
  std::string Result(TokenView());
  FCursor = Cursor;
  FTokenStart = Start;
  FTokenEnd = End;
  FTokenKind = Kind;
  return Result;
}

char TLumenTextParser::PeekNextChar() {
  for (int32_t P = FCursor < 1 ? 1 : FCursor; P <= Size(); ++P)
    if (At(P) >= 33) return char(At(P));
  return 0;
}

void TLumenTextParser::SkipBlanks(bool Forward) {
  const int32_t N = Size();
  if (Forward) {
    int32_t P = FCursor < 1 ? 1 : FCursor;
    while (P <= N && At(P) < 33) ++P;
    if (P > N) {
      SetEndState();
      return;
    }
    FCursor = P;
    FTokenKind = ttNone;
    return;
  }
  // Walking backwards puts FCursor on the last non-blank byte at or before it; with none, the
  // parser goes back to the start.
  int32_t P = FCursor > N ? N : FCursor;
  while (P >= 1 && At(P) < 33) --P;
  FTokenKind = ttNone;
  if (P < 1) {
    FCursor = 1;
    FTokenStart = 0;
    FTokenEnd = 0;
  } else {
    FCursor = P;
  }
}

std::string TLumenTextParser::GetBlockBody(int32_t& BodyStart, int32_t& BodyEnd) {
  return std::string(BlockBodyView(BodyStart, BodyEnd));
}

std::string_view TLumenTextParser::BlockBodyView(int32_t& BodyStart, int32_t& BodyEnd) const {
  if (FTokenKind != ttBeginBlock) return {};
  // Skips the five letters of "Begin". For "Begin x End" at 1..11, S goes from 6 to 7 and E from 8
  // to 7, so the body is "x". Only ttBeginBlock tokens have a body.
  int32_t S = FTokenStart + 5;
  while (S <= FTokenEnd && At(S) < 33) ++S;
  // A block without its "End" runs to the end of the text; none of that
  // text may be cut off as if it were the closing word.
  int32_t E = FBlockClosed ? FTokenEnd - 3 : FTokenEnd;
  while (E >= S && At(E) < 33) --E;
  BodyStart = S;
  BodyEnd = E;
  if (E < S) return {};
  return FText.substr(size_t(S) - 1, size_t(E - S + 1));
}

bool TLumenTextParser::MatchTokens(const std::vector<std::string>& Keywords, bool Consume) {
  const int32_t Cursor = FCursor, Start = FTokenStart, End = FTokenEnd;
  bool Matched = true;
  for (const std::string& Keyword : Keywords) {
    Advance();
    // Each keyword must be the next token in order, compared with SameText. On a mismatch, or when
    // not consuming, the position is restored.
    if (FTokenKind == ttEnd || !SameText(TokenView(), Keyword)) {
      Matched = false;
      break;
    }
  }
  if (!Matched || !Consume) {
    FCursor = Cursor;
    FTokenStart = Start;
    FTokenEnd = End;
  }
  return Matched;
}

void TLumenTextParser::ReplaceTokens(int32_t Tag, const TTokenReplaceEvent& Callback) {
  if (!Callback) return;
  FCursor = 1;
  FTokenKind = ttNone;
  // The new text is built beside the old one in one pass: a token replaced
  // in place would move all the text after it, once per token.
  std::string Out;
  size_t Copied = 0;  // bytes of the old text already in Out
  bool Changed = false;
  for (;;) {
    Advance();
    if (FTokenKind == ttEnd) break;
    const std::string_view Old = TokenView();
    std::string Token(Old);
    Callback(Token, FTokenKind, Tag);
    // Unchanged tokens are copied later with the text around them.
    if (Token == Old) continue;
    if (!Changed) Out.reserve(FText.size());
    Changed = true;
    const size_t Start = size_t(FTokenStart) - 1;
    Out.append(FText.data() + Copied, Start - Copied);
    Out += Token;
    // Copied moves past the replaced token.
    Copied = Start + Old.size();
  }
  if (!Changed) return;
  Out.append(FText.data() + Copied, FText.size() - Copied);
  const int32_t Diff = int32_t(Out.size()) - int32_t(FText.size());
  FOwned = std::move(Out);
  FText = FOwned;
  // FCursor was one past the old text's end, so adding Diff puts it one past the new end.
  FCursor += Diff;
  FTokenStart += Diff;
  FTokenEnd += Diff;
}

void TLumenTextParser::SetText(const std::string& Text) {
  FOwned = Text;
  FText = FOwned;
  FCursor = 1;
  FTokenStart = 0;
  FTokenEnd = 0;
  FTokenKind = ttNone;
}

void TLumenTextParser::SetPosition(int32_t Value) {
  // A position past the text ends scanning; one below 1 resets to the start.
  if (Value > Size()) {
    SetEndState();
  } else if (Value >= 1) {
    FCursor = Value;
    FTokenKind = ttNone;
  } else {
    FCursor = 1;
    FTokenStart = 0;
    FTokenEnd = 0;
    FTokenKind = ttNone;
  }
}
