// The one tokenizer of the program: statements of the query language and the
// expression text routines scan their text through it, one token at a time,
// from a 1-based cursor. Text is scanned as bytes: every byte from 128 up is a
// word character, so a UTF-8 Chinese character always stays inside a word.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "LumenClasses.h"

// A set of 8-bit characters.
class TTextCharSet {
public:
  constexpr TTextCharSet() = default;
  // The set of the bytes of Chars.
  explicit TTextCharSet(std::string_view Chars) {
    for (char C : Chars) Include(C);
  }
  bool Contains(char C) const { return Contains(static_cast<unsigned char>(C)); }
  bool Contains(unsigned char C) const { return (FBits[C >> 6] >> (C & 63)) & 1u; }
  void Include(char C) {
    const auto B = static_cast<unsigned char>(C);
    FBits[B >> 6] |= uint64_t(1) << (B & 63);
  }
  void Exclude(char C) {
    const auto B = static_cast<unsigned char>(C);
    FBits[B >> 6] &= ~(uint64_t(1) << (B & 63));
  }
  friend bool operator==(const TTextCharSet& A, const TTextCharSet& B) {
    for (int I = 0; I < 4; ++I)
      if (A.FBits[I] != B.FBits[I]) return false;
    return true;
  }

private:
  uint64_t FBits[4] = {};
};

enum TTextTokenKind : uint8_t {
  ttNone = 0,
  ttEnd = 1,
  ttLineComment = 2,
  ttBlockComment = 3,
  ttBeginBlock = 4,
  ttTryBlock = 5,
  ttParenGroup = 6,
  ttBraceGroup = 7,
  ttInteger = 8,
  ttFloat = 9,
  ttBoolean = 10,
  ttSingleQuoted = 11,
  ttDoubleQuoted = 12,
  ttBracketGroup = 13,
  ttDelimiter = 14,
  ttWord = 15,
};

// Option bits of the tokenizer.
using TTextParserOptions = uint8_t;
constexpr TTextParserOptions tpoParenGroup = 1;    // "(" ... ")" is one token
constexpr TTextParserOptions tpoBracketGroup = 2;  // "[" ... "]" is one token, also inside a word
constexpr TTextParserOptions tpoBraceGroup = 4;    // "{" ... "}" is one token, also inside a word
constexpr TTextParserOptions tpoBlocks = 8;        // "Begin"/"Try" ... "End" is one token
constexpr TTextParserOptions tpoSkipComments = 16; // NextToken skips comments

// The token text may be changed in place; a changed text replaces the token.
using TTokenReplaceEvent = std::function<void(std::string& Token, TTextTokenKind Kind, int32_t Tag)>;

// The delimiters a new tokenizer starts with: " % ' ( ) * + , - / : ; < = > [ ] ^ { | }
TTextCharSet DefaultTextDelimiters();

class ILumenTextParser : public virtual IInterface {
public:
  static constexpr TGUID IID = MakeGUID("{C833F4C2-8F99-465D-9FEE-E2B1ABCBFC88}");
  virtual std::string NextToken() = 0;
  virtual std::string PriorToken() = 0;
  virtual std::string PeekNextToken() = 0;
  virtual std::string PeekPriorToken() = 0;
  virtual char PeekNextChar() = 0;
  virtual void SkipBlanks(bool Forward) = 0;
  virtual std::string GetBlockBody(int32_t& BodyStart, int32_t& BodyEnd) = 0;
  virtual bool MatchTokens(const std::vector<std::string>& Keywords, bool Consume) = 0;
  virtual void ReplaceTokens(int32_t Tag, const TTokenReplaceEvent& Callback) = 0;
  virtual std::string GetText() = 0;
  virtual void SetText(const std::string& Text) = 0;
  virtual TTextParserOptions GetOptions() = 0;
  virtual void SetOptions(TTextParserOptions Value) = 0;
  virtual int32_t GetOffset() = 0;
  virtual void SetOffset(int32_t Value) = 0;
  virtual int32_t GetPosition() = 0;
  virtual void SetPosition(int32_t Value) = 0;
  virtual int32_t GetTokenStart() = 0;
  virtual int32_t GetTokenEnd() = 0;
  virtual TTextTokenKind GetTokenKind() = 0;
  virtual char GetSeekChar() = 0;
  virtual void SetSeekChar(char Value) = 0;
  virtual TTextCharSet GetDelimiters() = 0;
  virtual void SetDelimiters(const TTextCharSet& Value) = 0;
};

// Text a parser reads in place: the caller keeps it alive and unchanged
// while the parser is in use.
struct TLumenTextView {
  std::string_view Text;
};

class TLumenTextParser : public TLumenRefCntIntfObject, public ILumenTextParser {
public:
  TLumenTextParser(std::string Text, TTextParserOptions Options);
  TLumenTextParser(TLumenTextView View, TTextParserOptions Options);
  TLumenTextParser(const TLumenTextParser&) = delete;
  TLumenTextParser& operator=(const TLumenTextParser&) = delete;

  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;
  int32_t _AddRef() override { return TLumenRefCntIntfObject::_AddRef(); }
  int32_t _Release() override { return TLumenRefCntIntfObject::_Release(); }

  std::string NextToken() override;
  std::string PriorToken() override;
  std::string PeekNextToken() override;
  std::string PeekPriorToken() override;
  char PeekNextChar() override;
  void SkipBlanks(bool Forward) override;
  std::string GetBlockBody(int32_t& BodyStart, int32_t& BodyEnd) override;
  bool MatchTokens(const std::vector<std::string>& Keywords, bool Consume) override;
  void ReplaceTokens(int32_t Tag, const TTokenReplaceEvent& Callback) override;
  std::string GetText() override { return std::string(FText); }
  void SetText(const std::string& Text) override;
  TTextParserOptions GetOptions() override { return FOptions; }
  void SetOptions(TTextParserOptions Value) override { FOptions = Value; }
  int32_t GetOffset() override { return FOffset; }
  void SetOffset(int32_t Value) override { FOffset = Value; }
  int32_t GetPosition() override { return FCursor; }
  void SetPosition(int32_t Value) override;
  int32_t GetTokenStart() override { return FTokenStart + FOffset; }
  int32_t GetTokenEnd() override { return FTokenEnd + FOffset; }
  TTextTokenKind GetTokenKind() override { return FTokenKind; }
  char GetSeekChar() override { return FSeekChar; }
  void SetSeekChar(char Value) override { FSeekChar = Value; }
  TTextCharSet GetDelimiters() override { return FDelimiters; }
  void SetDelimiters(const TTextCharSet& Value) override { FDelimiters = Value; }

  // The current token's text without a copy; valid until the text changes.
  std::string_view TokenView() const;
  // Scans the next token like NextToken without copying its text.
  void Advance();
  // GetBlockBody without a copy; valid until the text changes.
  std::string_view BlockBodyView(int32_t& BodyStart, int32_t& BodyEnd) const;

private:
  unsigned char At(int32_t P) const { return static_cast<unsigned char>(FText[size_t(P) - 1]); }
  int32_t Size() const { return int32_t(FText.size()); }
  void SetEndState();
  void ScanRaw();
  void Scan();
  void ScanBlock(TTextTokenKind Kind);
  bool IsWordAt(int32_t Start, int32_t End, std::string_view Word) const;
  int32_t SkipGroup(int32_t P, char Open, char Close) const;
  int32_t SkipSingleQuoted(int32_t P) const;
  int32_t SkipDoubleQuoted(int32_t P) const;
  int32_t SkipLineComment(int32_t P) const;

  // The text read: FOwned, or the caller's text for a parser made over a view.
  std::string FOwned;
  std::string_view FText;
  int32_t FOffset = 0;
  int32_t FCursor = 1;
  int32_t FTokenStart = 0;
  int32_t FTokenEnd = 0;
  TTextTokenKind FTokenKind = ttNone;
  // Whether the current block token found its matching "End".
  bool FBlockClosed = false;
  char FSeekChar = 0;
  TTextParserOptions FOptions = 0;
  TTextCharSet FDelimiters;
};

Ref<ILumenTextParser> CreateTextParser(const std::string& Text, TTextParserOptions Options);
