// Conversions between the program's UTF-8 text and the encodings that files,
// streams and wire formats carry: code page 936 (GBK) and UTF-16.
#pragma once

#include <string>
#include <string_view>

#include "SysUtils.h"

// Input that is not valid in its encoding. Nothing is dropped or replaced.
class ECodecError : public Exception {
public:
  ECodecError(std::string Msg, size_t Offset) : Exception(std::move(Msg)), FOffset(Offset) {}
  // Byte offset of the first bad byte (UTF-16: of the first bad unit, in units).
  size_t Offset() const noexcept { return FOffset; }

private:
  size_t FOffset;
};

bool IsValidUTF8(std::string_view S);
// Plain ASCII reads the same in every encoding here.
bool IsAscii(std::string_view S);
// Offset of the first byte that breaks UTF-8, or npos when all is valid.
size_t FindInvalidUTF8(std::string_view S);

std::string CP936ToUTF8(std::string_view S);
std::string UTF8ToCP936(std::string_view S);
std::string UTF16ToUTF8(std::u16string_view S);
std::u16string UTF8ToUTF16(std::string_view S);
// UTF-16 little-endian bytes, two per unit, as formats store them.
std::string UTF16LEBytesToUTF8(std::string_view Bytes);
std::string UTF8ToUTF16LEBytes(std::string_view S);

// Length of S in code page 936 bytes (what a stored 8-bit field counts).
size_t CP936Length(std::string_view S);
// Number of characters (code points) of a UTF-8 text.
size_t UTF8CharCount(std::string_view S);
