// Toolbox of the data platform: the text routines that take expression and
// statement texts apart and build them again.
//
// Positions are 1-based byte positions; quoted literals are single-quoted
// with doubled quotes inside.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "LumenTextParser.h"

// ---------------------------------------------------------------------------
// Names and lists

// Splits at the last "." (TwoLevels: at the second-to-last); both parts are
// trimmed. Without such a dot Prefix is empty and Name is the trimmed text.
void SplitQualifiedName(std::string_view S, std::string& Prefix, std::string& Name, bool TwoLevels = false);
std::string JoinQualifiedName(std::string_view Prefix, std::string_view Name);

// Delimiters inside single-quoted literals, "(...)" and "[...]" do not split;
// every part is trimmed and n delimiters give n + 1 parts. Empty S: no parts.
void SplitStringBySet(std::string_view S, const TTextCharSet& Delimiters, std::vector<std::string>& Parts);
void SplitString(std::string_view S, char Delimiter, std::vector<std::string>& Parts);
std::vector<std::string> SplitToStringList(std::string_view S, char Delimiter);
std::vector<std::string> SplitToStringListBySet(std::string_view S, const TTextCharSet& Delimiters);

// True for "*" alone, and for "*" followed by "-" and one bracketed list of
// field names, which are appended to Excluded.
bool ParseAllFieldsExcept(std::string_view S, std::vector<std::string>& Excluded);

// ---------------------------------------------------------------------------
// Literals and groups: the number of characters between the opening and the
// closing character (Forward: Pos on the opening one; backward: on the
// closing one). An unclosed literal or group runs to the end (or start).

int32_t QuotedStrLength(std::string_view S, int32_t Pos, bool Forward = true);
int32_t ParenGroupLength(std::string_view S, int32_t Pos, bool Forward = true);
int32_t BracketGroupLength(std::string_view S, int32_t Pos, bool Forward = true);

// The trimmed text is one "(...)" group as a whole; "(a) + (b)" is not.
bool IsParenthesized(std::string_view S);
bool IsBracketed(std::string_view S);
std::string Parenthesize(std::string_view S);
std::string StripParentheses(std::string_view S);
std::string StripBrackets(std::string_view S);

// ---------------------------------------------------------------------------
// Expression tokens

// Forward: TokenStart is the token's first position and TokenEnd the position
// after it. Backward: TokenEnd is its last position and TokenStart the
// position before it. Token is the trimmed text in between; empty when no
// token is left.
void GetExprToken(std::string_view S, int32_t Pos, int32_t& TokenStart, int32_t& TokenEnd, bool SkipComments,
                  bool Forward, std::string& Token);
std::string NextExprToken(std::string_view S, int32_t Pos, bool SkipComments = true);

// Whether the text from StartPos to EndPos can stand as an operand by itself:
// no operator right before it or right after it.
bool IsStandaloneOperand(std::string_view S, int32_t StartPos, int32_t EndPos);

// ---------------------------------------------------------------------------
// Comments and statements

// From Start up to and including the line end (CR, LF or CR LF).
int32_t LineCommentLength(std::string_view S, int32_t Start);
// From Start (the character after "/*") up to the first "*/", not counting it.
int32_t BlockCommentLength(std::string_view S, int32_t Start);
std::string RemoveComments(const std::string& S);
std::string TrimStatementEnd(std::string_view S);
std::string Spaces(int32_t Count);
