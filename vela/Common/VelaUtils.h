// Toolbox of the data platform: stream primitives (the byte layout under the
// binary model snapshot and the grid's binary data), XML readers and writers
// that skip defaults, versions, data-type names and conversions, identifier
// checks, field value copying, sequence numbering, and the text routines that
// take expression and statement texts apart and build them again.
//
// Text positions are 1-based byte positions; quoted literals are
// single-quoted with doubled quotes inside.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Classes.h"
#include "LumenTextParser.h"
#include "LumenXMLIntf.h"
#include "VelaException.h"
#include "VelaIntf.h"

// ---------------------------------------------------------------------------
// Stream primitives. Integers are little-endian. "ANSI" text is stored as code
// page 936 bytes, "wide" text as UTF-16LE units; inside the program both are
// UTF-8. The readers take bytes from outside (clipboard blocks, snapshots):
// a count that is negative, larger than what the stream has left or larger
// than MaxStreamStrBytes, and a value cut off by the end of the stream, raise
// EVelaException instead of allocating or reading past the end.

constexpr int64_t MaxStreamStrBytes = int64_t(256) << 20;

void WriteLongStr(TStream& Stream, std::string_view S, bool Wide);
std::string ReadLongStr(TStream& Stream, bool Wide);
std::string ReadAnsiLongStr(TStream& Stream);
// ANSI: one length byte; a text of 256 bytes or more is a programming error.
void WriteShortStr(TStream& Stream, std::string_view S, bool Wide);
std::string ReadShortStr(TStream& Stream, bool Wide);
void WriteInteger(TStream& Stream, int32_t Value);
int32_t ReadInteger(TStream& Stream);
int64_t ReadInt64(TStream& Stream);
void WriteByte(TStream& Stream, uint8_t Value);
uint8_t ReadByte(TStream& Stream);
int8_t ReadShortInt(TStream& Stream);
// Serves both signed and unsigned 16-bit values.
void WriteWord(TStream& Stream, uint16_t Value);
int16_t ReadSmallInt(TStream& Stream);
uint16_t ReadWord(TStream& Stream);
void WriteBoolean(TStream& Stream, bool Value);
bool ReadBoolean(TStream& Stream);
double ReadDouble(TStream& Stream);

// ---------------------------------------------------------------------------
// XML with defaults: a value equal to its default is not written, an absent
// one reads as the default. Child elements are found ignoring letter case.

bool ReadXMLChildBool(const Ref<IXMLNode>& Node, const std::string& Name, bool Default);
std::string ReadXMLChildStr(const Ref<IXMLNode>& Node, const std::string& Name, const std::string& Default);
int32_t ReadXMLChildInt(const Ref<IXMLNode>& Node, const std::string& Name, int32_t Default);
// The new child, or nil when the value equals the default.
Ref<IXMLNode> WriteXMLChildBool(const Ref<IXMLNode>& Node, const std::string& Name, bool Value, bool Default);
Ref<IXMLNode> WriteXMLChildStr(const Ref<IXMLNode>& Node, const std::string& Name, const std::string& Value,
                               const std::string& Default);
Ref<IXMLNode> WriteXMLChildInt(const Ref<IXMLNode>& Node, const std::string& Name, int32_t Value,
                               int32_t Default);
bool ReadXMLAttrBool(const Ref<IXMLNode>& Node, const std::string& Name, bool Default);
std::string ReadXMLAttrStr(const Ref<IXMLNode>& Node, const std::string& Name, const std::string& Default);
int32_t ReadXMLAttrInt(const Ref<IXMLNode>& Node, const std::string& Name, int32_t Default);
// An attribute already there stays when the value equals the default.
void WriteXMLAttrBool(const Ref<IXMLNode>& Node, const std::string& Name, bool Value, bool Default);
void WriteXMLAttrStr(const Ref<IXMLNode>& Node, const std::string& Name, const std::string& Value,
                     const std::string& Default);
void WriteXMLAttrInt(const Ref<IXMLNode>& Node, const std::string& Name, int32_t Value, int32_t Default);
bool TextToBool(std::string_view S);

// ---------------------------------------------------------------------------
// Versions: "a.b.c", each part 0..255, as a * 65536 + b * 256 + c.
int32_t VersionStrToInt(std::string_view S);

// ---------------------------------------------------------------------------
// Data types

// Expression data-type codes are the expression engine's one-byte codes
// (10 integer, 11 float, 12 string, 13 Boolean, 14 date-time, 17 64-bit
// integer, 20.. lists, 30.. providers, 40.. provider lists).

// The top bit of the byte is ignored; 14..127 are programming errors.
TVelaBaseDataType DataTypeToBaseDataType(TVelaDataType DataType);
uint8_t VelaDataTypeToKexDataType(TVelaDataType DataType);
TVelaDataType KexDataTypeToVelaDataType(uint8_t Code);
uint8_t KexProviderTypeToDataType(uint8_t Code);
bool IsKexListDataType(uint8_t Code);
// A name of the code table, else the text as an integer (EConvertError).
uint8_t KexDataTypeFromName(std::string_view Name);
std::string KexDataTypeToName(uint8_t Code);

// "" gives the default value, integer text its value, else the enumeration
// name ignoring case. An unknown data-type name raises; the other kinds give
// -1 for an unknown name.
TVelaDataType StrToVelaDataType(std::string_view S);
std::string VelaDataTypeToStr(TVelaDataType Value);
int32_t StrToVelaFieldKind(std::string_view S);
std::string VelaFieldKindToStr(TVelaFieldKind Value);
int32_t StrToVelaLookupKind(std::string_view S);
std::string VelaLookupKindToStr(TVelaLookupKind Value);
int32_t StrToVelaMasterDetailRelationship(std::string_view S);
std::string VelaMasterDetailRelationshipToStr(TVelaMasterDetailRelationship Value);

// ---------------------------------------------------------------------------
// Checks

// More than 255 bytes (as stored, code page 936) raises code 27.
void CheckStringLength(std::string_view S);
// Letters, digits and "_", not starting with a digit, not True/False, at most
// 255 bytes, not empty. What names the thing checked in the message.
void CheckIdentifier(std::string_view Name, std::string_view What);
bool CharsInSet(std::string_view S, const TTextCharSet& Chars);
double RoundToDigits(uint8_t Digits, double Value);

// ---------------------------------------------------------------------------
// Records

void AssignFieldValue(const Ref<IVelaField>& Source, const Ref<IVelaField>& Dest, bool Negate,
                      bool CopyExpression);
// Gives a record just inserted into View its number in the sequence field.
void UpdateSeqNo(const Ref<IVelaView>& View, const Ref<IVelaRecord>& Rec, int32_t InsertIndex,
                 const std::string& SeqField = "_SeqNo");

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
