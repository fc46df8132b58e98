// String routines shared by the whole program: Base64 and hexadecimal text,
// date-time text with three fixed settings, numeric tests, counting and
// searching, delimited fields. Positions are 1-based byte positions of the
// UTF-8 text; a routine counts characters only where it says so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "DateUtils.h"

// Standard Base64 (RFC 4648 alphabet, '=' padding, no line breaks).
std::string Base64Encode(std::string_view Bytes);
// EConvertError "字符串编码格式非法" when the length is not a multiple of 4 or a
// pad character stands anywhere but at the end. Other bytes outside the
// alphabet are not rejected: they decode as 63.
std::string Base64Decode(std::string_view Text);
// Base64 of the text's UTF-16LE bytes, the form stored files carry.
std::string WideStrToBase64(std::string_view Text);
// Reverse of WideStrToBase64. An odd byte count is an assertion failure;
// bytes that are not valid UTF-16 raise ECodecError.
std::string Base64ToWideStr(std::string_view Text);
// Two upper-case hexadecimal digits per byte, high nibble first.
std::string BinToHexStr(const void* Data, int Count);

// Tries the fixed settings with date separators '-', '/' and '\', then
// GlobalFormatSettings(). EConvertError "'%s' 不是合法的日期时间" when none parses.
TDateTime StrToDateTimeEx(std::string_view Text);
// True when one of the fixed settings parses the text; the global settings are not tried.
bool IsDateTimeStr(std::string_view Text);
// "yyyy-MM-dd hh:mm:ss", or only the date when the time of day is 00:00:00
// (milliseconds are not looked at).
std::string DateTimeToStrEx(TDateTime Value);

bool IsBlankStr(std::string_view Text);
// The trimmed text is an integer (see TryStrToInt64) within 32 bits.
bool IsIntegerStr(std::string_view Text);
bool IsInt64Str(std::string_view Text);
// The text is a number with '.' as the decimal point.
bool IsFloatStr(std::string_view Text);

// Count bytes; shorter results when the text ends first, empty for Count <= 0.
std::string StrLeft(std::string_view Text, int Count);
std::string StrRight(std::string_view Text, int Count);
std::string StrMid(std::string_view Text, int Start, int Count);

int CountChar(char C, std::string_view Text);
// Non-overlapping occurrences, left to right; 0 for an empty Sub.
int CountSubStr(std::string_view Sub, std::string_view Text);
// Position of the N-th occurrence, 0 when there are fewer or N < 1.
int NthCharPos(char C, std::string_view Text, int N);
int NthSubStrPos(std::string_view Sub, std::string_view Text, int N);
int LastCharPos(char C, std::string_view Text);
// N = 1 is the last occurrence, N = 2 the one before it.
int NthLastSubStrPos(std::string_view Sub, std::string_view Text, int N);
// First position at or after Offset (0 means 1) where Sub occurs and a
// character begins; never a position inside a multi-byte character. 0 when
// not found or when Sub or Text is empty.
int MBCSPosEx(std::string_view Sub, std::string_view Text, int Offset);
// Number of characters (code points).
int MBCSCharCount(std::string_view Text);

// The N-th (1-based) field of Text split at Sep, blanks and control
// characters trimmed; empty when there is no such field.
std::string GetDelimitedField(std::string_view Text, char Sep, int N);
