/*
 * Parses an edit mask into one TMaskPosition per edit-text unit, each holding either a literal or
 * an input class with a case rule, together with the save flag, the blank character and right
 * alignment. Most operations first run the edit text through Padded, which cuts or fills it to the
 * mask length and rewrites the literals, so indices always line up with positions. Merged builds
 * text the other way, interleaving literals with a callback for each input position. Format,
 * Unformat and InputText convert between values and edit text through these helpers, while Type
 * and Paste use Accept to place single characters and move the caret.
 */
#include "LumenMaskEngine.h"

#include <QChar>

namespace {

// Both halves of a pair are caught, so a lone unit of a pair is refused wherever one character is
// tested.
bool IsSurrogate(char16_t C) { return C >= 0xD800 && C <= 0xDFFF; }

bool IsLetter(char16_t C) { return QChar(C).isLetter(); }
bool IsDigit(char16_t C) { return QChar(C).isDigit(); }

char16_t ApplyCase(char16_t C, TMaskCase Case) {
  if (Case == mcUpper) return QChar(C).toUpper().unicode();
  if (Case == mcLower) return QChar(C).toLower().unicode();
  return C;
}

}  // namespace

TMaskEngine::TMaskEngine(const std::u16string& EditMask, char16_t DateSeparator, char16_t TimeSeparator) {
  // The mask ends at the first ';' that is not escaped.
  size_t End = 0;
  // A backslash skips the next unit so that "\;" stays in the mask. After a trailing backslash End
  // can reach size() + 1, which is why MaskEnd is clamped.
  for (; End < EditMask.size(); ++End) {
    if (EditMask[End] == u'\\') {
      ++End;  // the escaped character (none after a trailing "\")
      continue;
    }
    if (EditMask[End] == u';') break;
  }
  const size_t MaskEnd = std::min(End, EditMask.size());
  if (End < EditMask.size()) {
    const std::u16string Rest = EditMask.substr(End + 1);
    const size_t Semi = Rest.find(u';');
    const std::u16string Save = Rest.substr(0, Semi);
    // Only a save field starting with '0' turns saving off. "00:00;0;*" gives no saving and '*' as
    // blank, while "00:00;;*" keeps saving on.
    FMaskSave = Save.empty() || Save[0] != u'0';
    // A third field that is empty or starts with ';' or a surrogate leaves the default blank.
    if (Semi != std::u16string::npos && Semi + 1 < Rest.size() && Rest[Semi + 1] != u';' &&
        !IsSurrogate(Rest[Semi + 1]))
      FBlank = Rest[Semi + 1];
  }

  // The case rule carries forward: after ">", positions are upper case until "<" (lower) or "<>"
  // (none). These markers and "!" take no position.
  TMaskCase Case = mcNone;
  for (size_t I = 0; I < MaskEnd; ++I) {
    const char16_t C = EditMask[I];
    TMaskPosition P;
    P.Case = Case;
    switch (C) {
      case u'!': FRightAligned = true; continue;
      case u'>': Case = mcUpper; continue;
      case u'<':
        if (I + 1 < MaskEnd && EditMask[I + 1] == u'>') {
          Case = mcNone;
          ++I;
        } else {
          Case = mcLower;
        }
        continue;
      case u'\\':
        if (I + 1 >= MaskEnd) continue;  // a trailing "\" escapes nothing
        // The escaped unit is always a literal, so "\0" is a literal '0' rather than a digit slot.
        P.Literal = EditMask[++I];
        break;
      case u'L': case u'l': case u'A': case u'a': case u'C': case u'c': case u'0': case u'9': case u'#':
        P.Input = TMaskInput(C);
        break;
      case u':': P.Literal = TimeSeparator; break;
      case u'/': P.Literal = DateSeparator; break;
      default: P.Literal = C; break;
    }
    FPositions.push_back(P);
  }
}

std::u16string TMaskEngine::Padded(const std::u16string& EditText) const {
  // Text longer than the mask is cut. Missing positions get their literal or the blank, and then
  // every literal is rewritten so that text typed over a literal never sticks.
  std::u16string T = EditText.substr(0, FPositions.size());
  for (size_t I = T.size(); I < FPositions.size(); ++I)
    T += FPositions[I].Input == miLiteral ? FPositions[I].Literal : FBlank;
  for (size_t I = 0; I < FPositions.size(); ++I)
    if (FPositions[I].Input == miLiteral) T[I] = FPositions[I].Literal;
  return T;
}

template <class F>
std::u16string TMaskEngine::Merged(F InputChar) const {
  std::u16string Text;
  size_t K = 0;
  // K counts input positions only: mask "00:00" calls InputChar with 0 to 3.
  for (const TMaskPosition& P : FPositions) Text += P.Input == miLiteral ? P.Literal : InputChar(K++);
  return Text;
}

std::u16string TMaskEngine::Format(const std::u16string& Value) const {
  // The input characters of the value, in order.
  std::u16string Inputs;
  size_t J = 0;
  // With MaskSave, a value unit equal to the literal at that position is consumed; otherwise the
  // literal is skipped and the unit becomes the next input. Under mask "00:00", "12:34" with
  // saving and "1234" without both give inputs "1234".
  for (size_t I = 0; I < FPositions.size() && J < Value.size(); ++I) {
    if (FPositions[I].Input == miLiteral) {
      if (FMaskSave && Value[J] == FPositions[I].Literal) ++J;
      continue;
    }
    Inputs += Value[J++];
  }
  size_t InputCount = 0;
  for (const TMaskPosition& P : FPositions) InputCount += P.Input != miLiteral;
  // A short value is padded on the left: 4 inputs and "12" give "__12" before merging.
  if (FRightAligned && Inputs.size() < InputCount) Inputs.insert(0, InputCount - Inputs.size(), FBlank);

  return Merged([&](size_t K) {
    const char16_t C = K < Inputs.size() ? Inputs[K] : FBlank;
    // Spaces and surrogate units in the value show as the blank.
    return (C == u' ' || IsSurrogate(C)) ? FBlank : C;
  });
}

std::u16string TMaskEngine::InputText(const std::u16string& EditText) const {
  size_t Begin, End;
  return Trimmed(EditText, Begin, End);
}

std::u16string TMaskEngine::Trimmed(const std::u16string& EditText, size_t& Begin, size_t& End) const {
  const std::u16string T = Padded(EditText);
  std::u16string Inputs;
  for (size_t I = 0; I < FPositions.size(); ++I)
    if (FPositions[I].Input != miLiteral) Inputs += T[I];
  Begin = 0;
  End = Inputs.size();
  // Only the run of blanks at the end is trimmed, or at the start when right-aligned; blanks
  // inside the run become spaces. Begin and End report the kept range so Unformat can put
  // characters back where they stood.
  if (FRightAligned)
    while (Begin < End && Inputs[Begin] == FBlank) ++Begin;
  else
    while (End > Begin && Inputs[End - 1] == FBlank) --End;
  std::u16string Kept = Inputs.substr(Begin, End - Begin);
  for (char16_t& C : Kept)
    if (C == FBlank) C = u' ';
  return Kept;
}

std::u16string TMaskEngine::Unformat(const std::u16string& EditText) const {
  size_t Begin, End;
  const std::u16string Kept = Trimmed(EditText, Begin, End);
  if (!FMaskSave) return Kept;

  // Literals back in, the kept characters where they stood, spaces elsewhere.
  return Merged([&](size_t K) { return K >= Begin && K < End ? Kept[K - Begin] : u' '; });
}

int TMaskEngine::Validate(const std::u16string& EditText) const {
  const std::u16string T = Padded(EditText);
  bool AnyInput = false;
  for (size_t I = 0; I < FPositions.size(); ++I)
    if (FPositions[I].Input != miLiteral && T[I] != FBlank && T[I] != u' ') AnyInput = true;
  // A text with no input at all passes as -1, even when positions are required.
  if (!AnyInput) return -1;
  for (size_t I = 0; I < FPositions.size(); ++I) {
    const TMaskInput In = FPositions[I].Input;
    const bool Required = In == miLetterRequired || In == miAlnumRequired || In == miAnyRequired ||
                          In == miDigitRequired;
    if (!Required) continue;
    // A space counts as empty except at a 'C' position, where a typed space is a real character.
    if (T[I] == FBlank || (T[I] == u' ' && In != miAnyRequired)) return int(I);
  }
  return -1;
}

char16_t TMaskEngine::Accept(int Pos, char16_t Ch) const {
  if (Pos < 0 || Pos >= MaxChars()) return 0;
  const TMaskPosition& P = FPositions[size_t(Pos)];
  // Literal positions are answered before Ch is checked, so they return their literal for any
  // character.
  if (P.Input == miLiteral) return P.Literal;
  if (IsSurrogate(Ch) || Ch == 0) return 0;
  bool Ok = false;
  switch (P.Input) {
    case miLetterRequired:
    case miLetterAllowed: Ok = IsLetter(Ch); break;
    case miAlnumRequired:
    case miAlnumAllowed: Ok = IsLetter(Ch) || IsDigit(Ch); break;
    case miAnyRequired:
    // Any unit from space upward is accepted; control characters are refused.
    case miAnyAllowed: Ok = Ch >= u' '; break;
    case miDigitRequired:
    case miDigitAllowed: Ok = IsDigit(Ch); break;
    case miDigitOrSign: Ok = IsDigit(Ch) || Ch == u' ' || Ch == u'+' || Ch == u'-'; break;
    default: break;
  }
  return Ok ? ApplyCase(Ch, P.Case) : 0;
}

int TMaskEngine::NextInput(int Pos) const {
  for (int I = std::max(Pos, 0); I < MaxChars(); ++I)
    if (!IsLiteral(I)) return I;
  return MaxChars();
}

int TMaskEngine::PrevInput(int Pos) const {
  // A Pos beyond the end starts the search from the last position.
  for (int I = std::min(Pos, MaxChars() - 1); I >= 0; --I)
    if (!IsLiteral(I)) return I;
  return -1;
}

char16_t TMaskEngine::NextLiteral(int Pos) const {
  // The search starts after Pos, so a literal at Pos itself is not returned.
  for (int I = std::max(Pos + 1, 0); I < MaxChars(); ++I)
    if (IsLiteral(I)) return FPositions[size_t(I)].Literal;
  return 0;
}

TMaskEngine::TTyped TMaskEngine::Type(const std::u16string& EditText, int Pos, char16_t Ch) const {
  TTyped R;
  R.Text = Padded(EditText);
  R.Caret = Pos;
  if (Pos < 0 || Pos >= MaxChars()) return R;
  if (IsLiteral(Pos)) {
    // The caret never rests on a literal; typed there, the literal stays.
    R.Accepted = true;
    R.Caret = NextInput(Pos + 1);
    return R;
  }
  const char16_t C = Accept(Pos, Ch);
  if (C == 0) {
    // A separator typed early jumps behind the next literal equal to it.
    for (int I = Pos + 1; I < MaxChars(); ++I) {
      if (!IsLiteral(I)) continue;
      if (FPositions[size_t(I)].Literal == Ch) {
        R.Accepted = true;
        R.Caret = NextInput(I + 1);
        if (R.Caret >= MaxChars()) R.Caret = MaxChars();
      }
      break;
    }
    return R;
  }
  R.Accepted = true;
  R.Text[size_t(Pos)] = C;
  const int Next = NextInput(Pos + 1);
  // With only literals left behind it, the caret stays on the last input.
  R.Caret = (Next >= MaxChars() && Pos + 1 < MaxChars()) ? Pos : Next;
  return R;
}

std::u16string TMaskEngine::Blank(const std::u16string& EditText, int Start, int Length) const {
  std::u16string T = Padded(EditText);
  // The range is clamped to the mask, so a negative Start or an overlong Length blanks only the
  // positions that exist.
  for (int I = std::max(Start, 0); I < std::min(Start + Length, MaxChars()); ++I)
    if (!IsLiteral(I)) T[size_t(I)] = FBlank;
  return T;
}

TMaskEngine::TTyped TMaskEngine::Paste(const std::u16string& EditText, int Pos, const std::u16string& Clip) const {
  TTyped R;
  R.Text = Padded(EditText);
  R.Accepted = true;
  int P = std::max(Pos, 0);
  size_t J = 0;
  while (J < Clip.size() && P < MaxChars()) {
    char16_t C = Clip[J];
    size_t Units = 1;
    // A character outside the BMP is one refused character, not two.
    if (C >= 0xD800 && C <= 0xDBFF && J + 1 < Clip.size() && Clip[J + 1] >= 0xDC00 && Clip[J + 1] <= 0xDFFF)
      Units = 2;
    if (IsLiteral(P)) {
      // The literal is rewritten, and a clipboard unit equal to it is consumed. So "12:34" and
      // "1234" paste into "00:00" alike.
      R.Text[size_t(P)] = FPositions[size_t(P)].Literal;
      if (Units == 1 && C == FPositions[size_t(P)].Literal) J += Units;
      ++P;
      continue;
    }
    // A refused character or surrogate pair still takes a position and writes the blank there, and
    // a pair consumes two clipboard units.
    const char16_t A = Units == 1 ? Accept(P, C) : 0;
    R.Text[size_t(P)] = A ? A : FBlank;
    ++P;
    J += Units;
  }
  // The caret rests just after the last position written, which can be MaxChars.
  R.Caret = P;
  return R;
}
