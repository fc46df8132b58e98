// The edit-mask language of the masked edit, without any window: parsing a
// mask, formatting a value into edit text and back, validation, what a
// typed character does at a position, caret positions and laying clipboard
// text over the edit text. Edit texts are UTF-16, one unit per mask
// position; a character outside the Basic Multilingual Plane fits no
// position and is refused. Masks come from grid-setting files, so any mask
// text parses: a trailing "\" is dropped, missing fields take their
// defaults, extra fields are ignored, unknown characters are literals.
#pragma once

#include <string>
#include <vector>

enum TMaskInput : char16_t {
  miLiteral = 0,
  miLetterRequired = u'L',
  miLetterAllowed = u'l',
  miAlnumRequired = u'A',
  miAlnumAllowed = u'a',
  miAnyRequired = u'C',
  miAnyAllowed = u'c',
  miDigitRequired = u'0',
  miDigitAllowed = u'9',
  miDigitOrSign = u'#'
};

enum TMaskCase : unsigned char { mcNone, mcUpper, mcLower };

struct TMaskPosition {
  TMaskInput Input = miLiteral;
  char16_t Literal = 0;  // for literal positions
  TMaskCase Case = mcNone;
};

class TMaskEngine {
public:
  TMaskEngine() = default;
  // The mask text: mask [";" save-literals flag [";" blank character]].
  // ':' and '/' take the given separators.
  explicit TMaskEngine(const std::u16string& EditMask, char16_t DateSeparator = u'-', char16_t TimeSeparator = u':');

  bool Empty() const { return FPositions.empty(); }
  int MaxChars() const { return int(FPositions.size()); }
  bool MaskSave() const { return FMaskSave; }
  char16_t MaskBlank() const { return FBlank; }
  bool RightAligned() const { return FRightAligned; }
  const std::vector<TMaskPosition>& Positions() const { return FPositions; }
  bool IsLiteral(int Pos) const { return Pos >= 0 && Pos < MaxChars() && FPositions[size_t(Pos)].Input == miLiteral; }

  // A value (Text) as edit text. With MaskSave the value holds the literals
  // and is aligned on them; otherwise it holds only the input characters.
  std::u16string Format(const std::u16string& Value) const;
  // Edit text back to Text: literals out, the run of blanks at the end (at
  // the start under "!") removed, other blanks as spaces; with MaskSave the
  // literals are put back with spaces at empty positions.
  std::u16string Unformat(const std::u16string& EditText) const;
  // The input characters of the edit text, trimmed and with spaces for
  // blanks as in Unformat, but never with literals.
  std::u16string InputText(const std::u16string& EditText) const;
  // The edit text of an empty value.
  std::u16string BlankText() const { return Format(std::u16string()); }

  // The first required position that is empty (0-based), or -1. An edit
  // text without any input passes.
  int Validate(const std::u16string& EditText) const;

  // What the character becomes at an input position (case applied), or 0
  // when the position refuses it. A literal position gives its literal.
  char16_t Accept(int Pos, char16_t Ch) const;

  // Caret positions: the first input position at or after Pos (MaxChars
  // when none); the last one at or before Pos (-1 when none).
  int NextInput(int Pos) const;
  int PrevInput(int Pos) const;
  int FirstInput() const { return NextInput(0); }
  // The first literal after Pos, or 0 when none.
  char16_t NextLiteral(int Pos) const;

  // The result of typing one character with the caret at Pos.
  struct TTyped {
    bool Accepted = false;
    std::u16string Text;
    int Caret = 0;
  };
  TTyped Type(const std::u16string& EditText, int Pos, char16_t Ch) const;

  // Blank characters over [Start, Start + Length), literals kept.
  std::u16string Blank(const std::u16string& EditText, int Start, int Length) const;

  // Clipboard text laid over the edit text from Pos, each character tested
  // as if typed where it lands; cut at MaxChars. Caret: behind the pasted
  // part.
  TTyped Paste(const std::u16string& EditText, int Pos, const std::u16string& Clip) const;

private:
  // The literals in place, InputChar(k) at the k-th input position.
  template <class F>
  std::u16string Merged(F InputChar) const;
  std::u16string Trimmed(const std::u16string& EditText, size_t& Begin, size_t& End) const;
  std::u16string Padded(const std::u16string& EditText) const;
  std::vector<TMaskPosition> FPositions;
  bool FMaskSave = true;
  char16_t FBlank = u'_';
  bool FRightAligned = false;
};
