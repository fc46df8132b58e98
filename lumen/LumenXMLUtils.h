// Entry points that create and load documents, the test that tells an XML
// stream from any other, and the value routines behind the typed accessors
// of the document model.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Classes.h"
#include "LumenXMLIntf.h"
#include "Variants.h"

// Document factories.
Ref<IXMLDocument> NewXMLDocument(bool IncludeHeader, bool AutoIndent);
Ref<IXMLDocument> LoadXMLDocument(TStream* Stream);
// Chunked: UTF-8 content is read again from position 0 in pieces, for very
// large files.
Ref<IXMLDocument> LoadXMLDocumentEx(TStream* Stream, bool Chunked);
Ref<IXMLDocument> LoadXMLDocumentFile(const std::string& FileName);

// True when the stream starts, after an optional UTF-8 byte-order mark and
// white space, with an XML declaration. The position is left as it was.
bool IsXMLStream(TStream* Stream);

// The whole stream from position 0 as the program's text, read in pieces of
// at most 1 MiB that never split a character. Exception "流中没有数据" for an
// empty stream, "包含非法字符" for bytes that are not UTF-8.
std::string UTF8StreamToAnsi(TStream* Stream);
// As UTF8StreamToAnsi, but bytes that are not UTF-8 give the empty text and
// BadOffset the 0-based stream offset of the first of them (else -1).
std::string UTF8StreamToText(TStream* Stream, int64_t& BadOffset);

// Value routines of the typed accessors.
std::string XMLEscape(std::string_view Text, bool EncodeCrLf);
std::string XMLUnescape(std::string_view Text, bool DecodeCrLf);
// Every Seq in Text becomes C followed by NULs up to Seq's length, so that
// the result can never combine with its neighbours; XMLUnescape drops the NULs.
void ReplaceWithChar(std::string_view Seq, char C, std::string& Text);
std::string XMLBoolToStr(bool Value);
bool XMLStrToBool(std::string_view Text);
bool XMLSameText(std::string_view A, std::string_view B);
std::string XMLInt64ToStr(int64_t Value);
// Reads as far as the text is a number and never fails: leading blanks, an
// optional sign, decimal digits or hexadecimal ones after "$", "x" or "0x".
int64_t XMLStrToInt64(std::string_view Text);
std::string XMLFloatToStr(double Value);
// 0 for empty text and for text that is not a number.
double XMLStrToFloat(std::string_view Text);
void VariantToBase64(const Variant& Value, std::string& Text);
bool Base64ToVariant(std::string_view Text, Variant& Value);
// Stream forms: the bytes from the input's position to its end.
std::string StreamToBase64Str(TStream* Stream);
void Base64EncodeStream(TStream* Input, TStream* Output);
bool Base64StrToStream(std::string_view Text, TStream* Output);
bool Base64DecodeStream(TStream* Input, TStream* Output);
// 1-based position of Sub in Text at or after Offset; 0 when absent.
int PosFrom(std::string_view Sub, std::string_view Text, int Offset);
