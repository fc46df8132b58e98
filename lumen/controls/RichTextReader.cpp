/*
 * Reads rich text in one pass over its characters. Braces push a copy of the current formatting
 * state or pop it. Backslashes go to ControlWord, which parses a word and its parameter and hands
 * them to Apply to change the top state or emit text. Plain bytes gather in a buffer that is
 * flushed before any formatting change, so each run gets the state in force when its text came.
 * AddText merges text into the last run when the formatting matches. ReadRichText sends text that
 * is not rich text through a plain line splitter instead.
 */
#include "RichTextReader.h"

#include <algorithm>
#include <cstring>

#include "TextCodec.h"

namespace {

struct TState {
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  int32_t HalfPoints = 0;
  int32_t ColorIndex = 0;
  int32_t UnicodeSkip = 1;
  bool Skip = false;        // inside a destination that is not shown
  bool ColorTable = false;  // inside \colortbl
};

void AppendUTF8(std::string& S, uint32_t C) {
  // Surrogate halves and values past the Unicode range become U+FFFD. As an example, 0xE9 encodes
  // as the two bytes 0xC3 0xA9.
  if (C >= 0xD800 && C <= 0xDFFF) C = 0xFFFD;
  if (C > 0x10FFFF) C = 0xFFFD;
  if (C < 0x80) {
    S += char(C);
  } else if (C < 0x800) {
    S += char(0xC0 | (C >> 6));
    S += char(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    S += char(0xE0 | (C >> 12));
    S += char(0x80 | ((C >> 6) & 0x3F));
    S += char(0x80 | (C & 0x3F));
  } else {
    S += char(0xF0 | (C >> 18));
    S += char(0x80 | ((C >> 12) & 0x3F));
    S += char(0x80 | ((C >> 6) & 0x3F));
    S += char(0x80 | (C & 0x3F));
  }
}

bool IsAlpha(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }
int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Destinations whose content is never shown.
bool IsHiddenDestination(std::string_view W) {
  static const char* const Names[] = {"fonttbl", "stylesheet", "info", "pict", "object", "header", "footer",
                                      "headerl", "headerr", "footerl", "footerr", "footnote", "field",
                                      "fldinst", "themedata", "colorschememapping", "latentstyles",
                                      "datastore", "xmlnstbl", "listtable", "listoverridetable", "rsidtbl",
                                      "generator", "filetbl", "revtbl", "pgdsctbl", "bkmkstart", "bkmkend"};
  for (const char* N : Names)
    if (W == N) return true;
  return false;
}

class TReader {
public:
  explicit TReader(std::string_view T) : FText(T) {}

  TRichTextDoc Run() {
    // Reading starts with one empty paragraph and a default root state, so AddText always has a
    // paragraph and a state to use.
    FDoc.Paragraphs.emplace_back();
    FStack.push_back(TState{});
    size_t I = 0;
    const size_t N = FText.size();
    while (I < N) {
      const char C = FText[I];
      if (C == '{') {
        FlushBytes();
        ++I;
        if (int(FStack.size()) < MaxRichTextDepth) {
          FStack.push_back(FStack.back());
        } else {
          // FOverflow counts these unmatched opens so that their closing braces do not pop real
          // levels.
          ++FOverflow;  // deeper groups are read as part of the deepest one
        }
        // Marks the next control word as the first in its group, which is where a destination can
        // be declared.
        FGroupStart = true;
        continue;
      }
      if (C == '}') {
        FlushBytes();
        ++I;
        if (FOverflow > 0) {
          --FOverflow;
        } else if (FStack.size() > 1) {
          FStack.pop_back();
        } else {
          // Anything after the closing brace of the outermost group is not read.
          break;  // the outermost group closed
        }
        FGroupStart = false;
        continue;
      }
      if (C == '\\') {
        I = ControlWord(I + 1);
        continue;
      }
      FGroupStart = false;
      ++I;
      // Raw line ends carry no meaning; paragraphs come from \par or an escaped line end.
      if (C == '\r' || C == '\n') continue;
      if (FSkipChars > 0) {
        --FSkipChars;
        continue;
      }
      if (Top().ColorTable) {
        // Inside the colour table only ';' matters; it closes one entry.
        if (C == ';') EndColor();
        continue;
      }
      if (Top().Skip) continue;
      AddByte(C, false);
    }
    FlushBytes();
    // A trailing empty paragraph left by a final \par is no line of its own.
    if (FDoc.Paragraphs.size() > 1 && FDoc.Paragraphs.back().Runs.empty()) FDoc.Paragraphs.pop_back();
    return std::move(FDoc);
  }

private:
  TState& Top() { return FStack.back(); }

  // Reads a control word or symbol after the backslash at I - 1.
  size_t ControlWord(size_t I) {
    const size_t N = FText.size();
    if (I >= N) return I;
    const char C = FText[I];
    if (!IsAlpha(C)) {
      // Control symbols.
      if (C == '\'') {
        // Both hex digits must be present; \'b0, for example, yields the byte 0xB0.
        if (I + 2 < N + 0 && HexValue(FText[I + 1]) >= 0 && HexValue(FText[I + 2]) >= 0) {
          const char B = char(HexValue(FText[I + 1]) * 16 + HexValue(FText[I + 2]));
          if (FSkipChars > 0) {
            --FSkipChars;
          } else if (!Top().Skip && !Top().ColorTable) {
            AddByte(B, true);
          }
          return I + 3;
        }
        // A malformed \' escape consumes only the quote, and what follows is read as text.
        return std::min(N, I + 1);
      }
      if (C == '*') {
        // \* marks the group as hidden only when it opens the group.
        if (FGroupStart) Top().Skip = true;
        return I + 1;
      }
      FlushBytes();
      if (FSkipChars > 0) {
        --FSkipChars;
        return I + 1;
      }
      if (C == '\\' || C == '{' || C == '}') {
        if (!Top().Skip && !Top().ColorTable) AddText(std::string(1, C));
      } else if (C == '~') {
        AddText("\xC2\xA0");
      } else if (C == '_') {
        AddText("-");
      } else if (C == '\r' || C == '\n') {
        // A backslash before a line end starts a paragraph.
        NewParagraph();
      }
      return I + 1;
    }
    size_t J = I;
    while (J < N && J - I < 32 && IsAlpha(FText[J])) ++J;
    const std::string_view Word = FText.substr(I, J - I);
    while (J < N && IsAlpha(FText[J])) ++J;  // an over-long word is cut, not split
    bool HasParam = false;
    bool Negative = false;
    int64_t Param = 0;
    // A minus sign counts as part of the parameter only when a digit follows it.
    if (J < N && FText[J] == '-' && J + 1 < N && IsDigit(FText[J + 1])) {
      Negative = true;
      ++J;
    }
    int Digits = 0;
    while (J < N && IsDigit(FText[J])) {
      // Only the first ten digits are accumulated, so the 64-bit value cannot overflow; further
      // digits are consumed and ignored.
      if (Digits < 10) Param = Param * 10 + (FText[J] - '0');
      ++Digits;
      HasParam = true;
      ++J;
    }
    if (Negative) Param = -Param;
    // A single space after a control word is its delimiter and is not text.
    if (J < N && FText[J] == ' ') ++J;
    const bool AtGroupStart = FGroupStart;
    FGroupStart = false;
    Apply(Word, HasParam, int32_t(std::clamp<int64_t>(Param, INT32_MIN, INT32_MAX)), AtGroupStart);
    return J;
  }

  void Apply(std::string_view W, bool HasParam, int32_t P, bool AtGroupStart) {
    TState& S = Top();
    if (W == "u") {
      FlushBytes();
      if (!S.Skip && !S.ColorTable) {
        int64_t V = P;
        if (V < 0) V += 65536;
        // A surrogate pair arrives as two \u words.
        if (V >= 0xD800 && V <= 0xDBFF) {
          FHighSurrogate = uint32_t(V);
        } else {
          std::string U;
          if (V >= 0xDC00 && V <= 0xDFFF && FHighSurrogate) {
            AppendUTF8(U, 0x10000 + ((FHighSurrogate - 0xD800) << 10) + (uint32_t(V) - 0xDC00));
          } else {
            AppendUTF8(U, uint32_t(V));
          }
          FHighSurrogate = 0;
          AddText(U);
        }
      }
      // The fallback count is set even inside hidden groups, so their fallback characters are
      // still dropped.
      FSkipChars = std::max(0, S.UnicodeSkip);
      return;
    }
    if (S.Skip) return;
    if (W == "colortbl") {
      FlushBytes();
      S.ColorTable = true;
      FColors.clear();
      FRed = FGreen = FBlue = 0;
      FColorSet = false;
      return;
    }
    if (S.ColorTable) {
      if (W == "red") FRed = std::clamp(P, 0, 255), FColorSet = true;
      if (W == "green") FGreen = std::clamp(P, 0, 255), FColorSet = true;
      if (W == "blue") FBlue = std::clamp(P, 0, 255), FColorSet = true;
      return;
    }
    if (AtGroupStart && IsHiddenDestination(W)) {
      FlushBytes();
      S.Skip = true;
      return;
    }
    FlushBytes();
    if (W == "b") S.Bold = !HasParam || P != 0;
    else if (W == "i") S.Italic = !HasParam || P != 0;
    else if (W == "ul") S.Underline = !HasParam || P != 0;
    else if (W == "ulnone") S.Underline = false;
    else if (W == "fs") S.HalfPoints = HasParam ? std::clamp(P, 0, 3276) : 0;
    else if (W == "cf") S.ColorIndex = HasParam ? std::max(0, P) : 0;
    else if (W == "plain") {
      S.Bold = S.Italic = S.Underline = false;
      S.HalfPoints = 0;
      S.ColorIndex = 0;
    } else if (W == "uc") S.UnicodeSkip = HasParam ? std::clamp(P, 0, 8) : 1;
    else if (W == "par") NewParagraph();
    else if (W == "line") AddText("\n");
    else if (W == "tab") AddText("\t");
    else if (W == "emdash") AddText("\xE2\x80\x94");
    else if (W == "endash") AddText("\xE2\x80\x93");
    else if (W == "bullet") AddText("\xE2\x80\xA2");
    else if (W == "lquote") AddText("\xE2\x80\x98");
    else if (W == "rquote") AddText("\xE2\x80\x99");
    else if (W == "ldblquote") AddText("\xE2\x80\x9C");
    else if (W == "rdblquote") AddText("\xE2\x80\x9D");
  }

  void EndColor() {
    // An entry without colour words is the automatic colour.
    FColors.push_back(FColorSet ? RGB(FRed, FGreen, FBlue) : clNone);
    FRed = FGreen = FBlue = 0;
    FColorSet = false;
  }

  // Escaped bytes (\'hh) are code page 936; characters written as they
  // are may also be UTF-8, which is taken as it is when it is valid.
  void AddByte(char B, bool AEscaped) {
    // Escaped and raw bytes are decoded by different rules, so a change of kind flushes the buffer
    // first.
    if (!FBytes.empty() && AEscaped != FBytesEscaped) FlushBytes();
    FBytesEscaped = AEscaped;
    FBytes += B;
  }

  void FlushBytes() {
    if (FBytes.empty()) return;
    std::string Bytes;
    // Swapping empties the buffer before AddText, which keeps it from holding stale bytes.
    Bytes.swap(FBytes);
    std::string Text;
    // Raw bytes that are valid UTF-8 are kept as they are. Escaped bytes are always decoded from
    // code page 936 unless they are ASCII.
    if (IsAscii(Bytes) || (!FBytesEscaped && IsValidUTF8(Bytes))) {
      Text = Bytes;
    } else {
      try {
        Text = CP936ToUTF8(Bytes);
      } catch (const std::exception&) {
        // Bytes that are no text of the code page are shown as replacement
        // characters, one per byte.
        for (char B : Bytes) {
          if (uint8_t(B) < 0x80) Text += B;
          else Text += "\xEF\xBF\xBD";
        }
      }
    }
    AddText(Text);
  }

  void AddText(const std::string& T) {
    if (T.empty()) return;
    const TState& S = Top();
    if (S.Skip || S.ColorTable) return;
    TRichParagraph& P = FDoc.Paragraphs.back();
    // Only an index from 1 up to the table's last entry picks a colour; anything else gives
    // clNone.
    const TColor Color = S.ColorIndex > 0 && size_t(S.ColorIndex) < FColors.size() ? FColors[size_t(S.ColorIndex)]
                                                                                     : clNone;
    // Text is appended to the previous run when all its formatting matches, so runs split only
    // where the format changes.
    if (!P.Runs.empty()) {
      TRichRun& L = P.Runs.back();
      if (L.Bold == S.Bold && L.Italic == S.Italic && L.Underline == S.Underline &&
          L.HalfPoints == S.HalfPoints && L.Color == Color) {
        L.Text += T;
        return;
      }
    }
    TRichRun R;
    R.Text = T;
    R.Bold = S.Bold;
    R.Italic = S.Italic;
    R.Underline = S.Underline;
    R.HalfPoints = S.HalfPoints;
    R.Color = Color;
    P.Runs.push_back(std::move(R));
  }

  void NewParagraph() {
    // Paragraph breaks inside hidden destinations or the colour table are ignored.
    if (Top().Skip || Top().ColorTable) return;
    FDoc.Paragraphs.emplace_back();
  }

  std::string_view FText;
  TRichTextDoc FDoc;
  std::vector<TState> FStack;
  int FOverflow = 0;
  bool FGroupStart = false;
  int FSkipChars = 0;
  uint32_t FHighSurrogate = 0;
  std::string FBytes;
  bool FBytesEscaped = false;
  std::vector<TColor> FColors;
  int FRed = 0, FGreen = 0, FBlue = 0;
  bool FColorSet = false;
};

}  // namespace

// substr clamps to the text's length, so a text shorter than five characters simply gives false.
bool IsRichText(std::string_view AText) { return AText.substr(0, 5) == "{\\rtf"; }

std::string TRichTextDoc::PlainText() const {
  std::string S;
  for (size_t I = 0; I < Paragraphs.size(); ++I) {
    if (I > 0) S += '\n';
    // A run's own '\n' from \line also appears, so the result holds one line per paragraph plus
    // one per line break.
    for (const TRichRun& R : Paragraphs[I].Runs) S += R.Text;
  }
  return S;
}

TRichTextDoc ReadRichText(std::string_view AText) {
  if (!IsRichText(AText)) {
    TRichTextDoc D;
    size_t Start = 0;
    while (true) {
      // CR, LF and CRLF each end one line. For example, "a\r\nb" gives "a" and "b", and "a\r\r"
      // gives "a", "" and "".
      size_t End = AText.find_first_of("\r\n", Start);
      TRichParagraph P;
      const std::string_view Line = AText.substr(Start, End == std::string_view::npos ? std::string_view::npos
                                                                                          : End - Start);
      // An empty line becomes a paragraph with no runs.
      if (!Line.empty()) P.Runs.push_back(TRichRun{std::string(Line)});
      D.Paragraphs.push_back(std::move(P));
      if (End == std::string_view::npos) break;
      Start = End + (AText[End] == '\r' && End + 1 < AText.size() && AText[End + 1] == '\n' ? 2 : 1);
    }
    return D;
  }
  return TReader(AText).Run();
}
