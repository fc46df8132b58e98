/*
 * Splits an expression text into tokens, one per call to Next, advancing the read position FI
 * through FText. Next first skips blanks and comments, then reads a number, a quoted string or
 * date, a name, or a one- or two-character symbol. A name can take in bracketed groups through
 * SkipIgnoredGroup. Errors carry the 1-based position of the token or group.
 */
#include "KexLexer.h"

#include <cctype>
#include <cstring>

#include "KexIntf.h"

namespace {

bool IsIdentStart(unsigned char C) {
  return std::isalpha(C) || C == '_' || C == '@' || C == '#' || C == '&' || C == ':' || C == '$' || C == '~' ||
         C == '?' || C >= 0x80;
}

// Unlike the start set, digits and '.' may continue a name, but '&' may not.
bool IsIdentPart(unsigned char C) {
  return std::isalnum(C) || C == '_' || C == '.' || C == ':' || C == '~' || C == '@' || C == '#' || C == '$' ||
         C == '?' || C >= 0x80;
}

}  // namespace

TKexToken TKexLexer::Next() {
  SkipBlanks();
  TKexToken T;
  // At the end of the text the token keeps its default kind and empty text.
  T.Pos = int32_t(FI + 1);
  if (FI >= FText.size()) return T;
  unsigned char C = FText[FI];
  size_t Start = FI;
  if (std::isdigit(C)) {
    while (FI < FText.size() && std::isdigit((unsigned char)FText[FI])) ++FI;
    // A fraction needs a digit after the dot, so "12." stops before the dot.
    if (FI + 1 < FText.size() && FText[FI] == '.' && std::isdigit((unsigned char)FText[FI + 1])) {
      ++FI;
      while (FI < FText.size() && std::isdigit((unsigned char)FText[FI])) ++FI;
    }
    // An exponent counts only when digits follow. "2E-3" is one number, but in "1e" the 'e' is
    // left over and the check below reports "1e".
    if (FI < FText.size() && (FText[FI] == 'e' || FText[FI] == 'E')) {
      size_t J = FI + 1;
      if (J < FText.size() && (FText[J] == '+' || FText[J] == '-')) ++J;
      if (J < FText.size() && std::isdigit((unsigned char)FText[J])) {
        FI = J;
        while (FI < FText.size() && std::isdigit((unsigned char)FText[FI])) ++FI;
      }
    }
    // A letter or ASCII name prefix right after the digits is an error; the message shows the
    // digits and that one character.
    if (FI < FText.size() && IsIdentStart((unsigned char)FText[FI]) && !((unsigned char)FText[FI] >= 0x80))
      RaiseKexErrorFmt(T.Pos, "非法的数值[%s]", FText.substr(Start, FI - Start + 1).c_str());
    T.Kind = TKexTokKind::Number;
  } else if (C == '\'' || C == '"') {
    ++FI;
    for (;;) {
      if (FI >= FText.size())
        RaiseKexError(C == '\'' ? "字符串常量缺少结束引号" : "日期时间常量缺少结束引号", T.Pos);
      if ((unsigned char)FText[FI] == C) {
        // A doubled quote stands for one quote, so 'it''s' gives it's.
        if (FI + 1 < FText.size() && (unsigned char)FText[FI + 1] == C) {
          T.Str += char(C);
          FI += 2;
          continue;
        }
        ++FI;
        break;
      }
      T.Str += FText[FI++];
    }
    T.Kind = C == '\'' ? TKexTokKind::String : TKexTokKind::Date;
  } else if (IsIdentStart(C)) {
    // The first character is taken as it stands: prefixes such as '&' start
    // a name but cannot continue one.
    ++FI;
    for (;;) {
      while (FI < FText.size() && IsIdentPart((unsigned char)FText[FI])) ++FI;
      // Name characters and bracketed groups may alternate: T.F[cond].sum is read as one name.
      if (FI < FText.size() && FI > Start && SkipIgnoredGroup()) continue;
      break;
    }
    T.Kind = TKexTokKind::Ident;
  } else {
    T.Kind = TKexTokKind::Symbol;
    ++FI;
    if (FI < FText.size() && ((C == '<' && (FText[FI] == '>' || FText[FI] == '=')) || (C == '>' && FText[FI] == '=')))
      ++FI;
    // The check for C == 0 is needed because strchr also finds the terminating nul.
    if (!std::strchr("()[],+-*/=<>", C) || C == 0)
      RaiseKexErrorFmt(T.Pos, "非法字符[%s]", FText.substr(Start, FI - Start).c_str());
  }
  T.Text = FText.substr(Start, FI - Start);
  return T;
}

void TKexLexer::SkipBlanks() {
  for (;;) {
    while (FI < FText.size() && (unsigned char)FText[FI] <= ' ') ++FI;
    if (FI >= FText.size()) return;
    bool Skipped = false;
    // A comment ends at the next close character, with no nesting. The outer loop lets blanks and
    // comments alternate.
    for (auto [Open, Close] : FComments) {
      if (FText[FI] != Open) continue;
      size_t End = FText.find(Close, FI + 1);
      if (End == std::string::npos) RaiseKexError("注释缺少结束符", int32_t(FI + 1));
      FI = End + 1;
      Skipped = true;
      break;
    }
    if (!Skipped) return;
  }
}

// A delimited group right after identifier characters belongs to the
// identifier: T.F[cond].sum is one name.
bool TKexLexer::SkipIgnoredGroup() {
  char C = FText[FI];
  char Close = 0;
  if (C == '[') Close = ']';
  for (auto [O, Cl] : FIgnore)
    if (O == C) Close = Cl;
  if (!Close) return false;
  size_t Open = FI++;
  int Level = 1;
  while (FI < FText.size()) {
    char D = FText[FI];
    if (D == '\'' || D == '"') {
      size_t End = FText.find(D, FI + 1);
      if (End == std::string::npos) break;
      FI = End + 1;
      continue;
    }
    if (D == Close) {
      // When the open and close characters are the same, the first close ends the group. Quoted
      // text inside a group is skipped, and an unclosed quote ends the scan.
      if (--Level == 0 || C == Close) {
        ++FI;
        return true;
      }
    } else if (D == C) {
      ++Level;
    }
    ++FI;
  }
  RaiseKexErrorFmt(int32_t(Open + 1), "缺少[%c]", Close);
}
