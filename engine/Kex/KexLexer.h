// Tokens of the expression language, shared by the expression parser and
// the query dialect.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum class TKexTokKind : uint8_t { End, Number, String, Date, Ident, Symbol };

struct TKexToken {
  TKexTokKind Kind = TKexTokKind::End;
  std::string Text;  // as written
  std::string Str;   // decoded text of a quoted literal
  int32_t Pos = 0;   // 1-based byte offset
};

// Identifiers are single tokens with their dots, prefixes (@ # & : $ ~ ?)
// and the delimited groups that directly follow a character of theirs
// ("T.F[cond].sum"). '[' ']' always delimit such groups; Ignore adds pairs.
// Comments between a pair of Comments are skipped. Faults raise EKexError
// at their offset.
class TKexLexer {
public:
  TKexLexer(const std::string& Text, const std::vector<std::pair<char, char>>& Ignore,
            const std::vector<std::pair<char, char>>& Comments)
      : FText(Text), FIgnore(Ignore), FComments(Comments) {}

  TKexToken Next();
  // The byte offset behind the last token read.
  size_t Offset() const { return FI; }

private:
  void SkipBlanks();
  bool SkipIgnoredGroup();

  const std::string& FText;
  const std::vector<std::pair<char, char>>& FIgnore;
  const std::vector<std::pair<char, char>>& FComments;
  size_t FI = 0;
};
