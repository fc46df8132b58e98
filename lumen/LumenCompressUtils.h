// zlib streams (2-byte header, deflate data, Adler-32 trailer) for byte
// strings and streams.
#pragma once

#include <string>
#include <string_view>

#include "Classes.h"
#include "SysUtils.h"

enum TZCompressionLevel {
  zcNone,
  zcFastest,
  zcDefault,
  zcMax,
  zcLevel1,
  zcLevel2,
  zcLevel3,
  zcLevel4,
  zcLevel5,
  zcLevel6,
  zcLevel7,
  zcLevel8,
  zcLevel9
};

// Compressed data that cannot be inflated: damaged, cut short or not zlib at all.
class EZDecompressionError : public Exception {
  using Exception::Exception;
};

// Empty in, empty out.
std::string ZCompressString(std::string_view S, TZCompressionLevel Level);
// True when Length is above 1 and the data begins with 'x' (0x78), the first
// byte of every zlib header the program writes.
bool IsZlibString(const void* Buffer, int Length);
// The inflated bytes, or empty when S is not zlib data by IsZlibString.
// Damaged or truncated zlib data raises EZDecompressionError.
std::string ZDecompressString(std::string_view S);
// Inflates all of Source (from its beginning) onto Dest. Either stream nil is
// an assertion failure; bad data raises EZDecompressionError.
void ZDecompressStream(TStream* Source, TStream* Dest);
