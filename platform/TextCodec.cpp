/*
 * Checks UTF-8 by hand and converts between UTF-8 and code page 936 through iconv, and between
 * UTF-8 and UTF-16 by hand. The CP936 conversions return ASCII text as a copy, and only non-ASCII
 * text reaches a per-thread iconv descriptor, one for each direction. UTF-16 decoding is one
 * template that takes a unit reader, so UTF16ToUTF8 and UTF16LEBytesToUTF8 share it. UTF-8
 * decoding checks the whole text with FindInvalidUTF8 first and then decodes without further
 * checks. Bad input raises ECodecError with the offset of the first bad byte or unit.
 */
#include "TextCodec.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <memory>

// Lead bytes C2–DF, E0–EF and F0–F4 are accepted. Stray continuation bytes (80–BF), C0, C1 and
// F5–FF fail at once. The offset returned is always that of the lead byte, so for "A\xC3(" it is
// 1, not 2.
size_t FindInvalidUTF8(std::string_view S) {
  const auto* P = reinterpret_cast<const unsigned char*>(S.data());
  size_t N = S.size(), I = 0;
  while (I < N) {
    // Long texts are mostly ASCII: skip it eight bytes at a time.
    while (I + 8 <= N) {
      uint64_t W;
      // memcpy reads eight bytes at any alignment, and the mask tests the high bit of each. The
      // first word that holds a non-ASCII byte leaves the fast loop and is read byte by byte.
      std::memcpy(&W, P + I, 8);
      if (W & 0x8080808080808080ull) break;
      I += 8;
    }
    if (I >= N) break;
    unsigned char C = P[I];
    if (C < 0x80) {
      ++I;
      continue;
    }
    size_t Len;
    uint32_t CP;
    if (C >= 0xC2 && C <= 0xDF) {
      Len = 2;
      CP = C & 0x1F;
    } else if (C >= 0xE0 && C <= 0xEF) {
      Len = 3;
      CP = C & 0x0F;
    } else if (C >= 0xF0 && C <= 0xF4) {
      Len = 4;
      CP = C & 0x07;
    } else {
      return I;
    }
    // A sequence cut off at the end of the text is reported at its lead byte.
    if (I + Len > N) return I;
    for (size_t K = 1; K < Len; ++K) {
      if ((P[I + K] & 0xC0) != 0x80) return I;
      CP = (CP << 6) | (P[I + K] & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF.
    if ((Len == 3 && CP < 0x800) || (Len == 4 && (CP < 0x10000 || CP > 0x10FFFF)) ||
        (CP >= 0xD800 && CP <= 0xDFFF))
      return I;
    I += Len;
  }
  return std::string_view::npos;
}

bool IsValidUTF8(std::string_view S) { return FindInvalidUTF8(S) == std::string_view::npos; }

namespace {

// One conversion descriptor per direction and thread: opening one costs more
// than converting a short text.
class TIconv {
public:
  TIconv(const char* To, const char* From) : FFrom(From), FTo(To) {
    FHandle = iconv_open(To, From);
    if (FHandle == reinterpret_cast<iconv_t>(-1))
      throw Exception(Format("Text conversion %s to %s is not available", From, To));
  }
  ~TIconv() { iconv_close(FHandle); }

  std::string Convert(std::string_view In) {
    // Resets the shift state, so a conversion that failed earlier on this thread's descriptor
    // leaves nothing behind.
    iconv(FHandle, nullptr, nullptr, nullptr, nullptr);
    std::string Out;
    // First guess is twice the input plus 8 bytes. On E2BIG the buffer doubles and the loop
    // resumes, because iconv has already moved Src and SrcLeft past what it converted.
    Out.resize(In.size() * 2 + 8);
    char* Src = const_cast<char*>(In.data());
    size_t SrcLeft = In.size();
    size_t Done = 0;
    while (SrcLeft > 0) {
      char* Dst = Out.data() + Done;
      size_t DstLeft = Out.size() - Done;
      size_t R = iconv(FHandle, &Src, &SrcLeft, &Dst, &DstLeft);
      // Done is taken from Dst before any resize, since a resize may move the buffer and make Dst
      // stale.
      Done = size_t(Dst - Out.data());
      if (R == size_t(-1)) {
        if (errno == E2BIG) {
          Out.resize(Out.size() * 2);
          continue;
        }
        // Any other failure, such as an unmappable or incomplete sequence, is reported at the
        // input byte where iconv stopped.
        size_t Offset = In.size() - SrcLeft;
        throw ECodecError(
            Format("Text is not valid %s at byte %zu", FFrom, Offset), Offset);
      }
    }
    Out.resize(Done);
    return Out;
  }

private:
  iconv_t FHandle;
  const char* FFrom;
  [[maybe_unused]] const char* FTo;
};

}  // namespace

bool IsAscii(std::string_view S) {
  for (char C : S)
    if (static_cast<unsigned char>(C) >= 0x80) return false;
  return true;
}

std::string CP936ToUTF8(std::string_view S) {
  if (IsAscii(S)) return std::string(S);
  // Built on the first non-ASCII call in each thread. If iconv_open throws, the object is not
  // built and the next call tries again.
  thread_local TIconv Conv("UTF-8", "CP936");
  return Conv.Convert(S);
}

std::string UTF8ToCP936(std::string_view S) {
  // Checked before iconv so the offset counts UTF-8 bytes exactly, e.g. 3 for "abc\xFF".
  size_t Bad = FindInvalidUTF8(S);
  if (Bad != std::string_view::npos)
    throw ECodecError(Format("Text is not valid UTF-8 at byte %zu", Bad), Bad);
  if (IsAscii(S)) return std::string(S);
  thread_local TIconv Conv("CP936", "UTF-8");
  return Conv.Convert(S);
}

// Takes a code point up to U+10FFFF. U+00E9 becomes C3 A9, and U+1F600 becomes F0 9F 98 80.
static void AppendUTF8(std::string& Out, uint32_t CP) {
  if (CP < 0x80) {
    Out += char(CP);
  } else if (CP < 0x800) {
    Out += char(0xC0 | (CP >> 6));
    Out += char(0x80 | (CP & 0x3F));
  } else if (CP < 0x10000) {
    Out += char(0xE0 | (CP >> 12));
    Out += char(0x80 | ((CP >> 6) & 0x3F));
    Out += char(0x80 | (CP & 0x3F));
  } else {
    Out += char(0xF0 | (CP >> 18));
    Out += char(0x80 | ((CP >> 12) & 0x3F));
    Out += char(0x80 | ((CP >> 6) & 0x3F));
    Out += char(0x80 | (CP & 0x3F));
  }
}

template <class GetUnit>
static std::string UTF16ToUTF8Impl(size_t Count, GetUnit Unit) {
  std::string Out;
  Out.reserve(Count);
  for (size_t I = 0; I < Count; ++I) {
    uint32_t U = Unit(I);
    // A high surrogate needs a low one right after it: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600. A missing or wrong partner is reported at the high unit.
    if (U >= 0xD800 && U <= 0xDBFF) {
      if (I + 1 >= Count) throw ECodecError(Format("Text is not valid UTF-16 at unit %zu", I), I);
      uint32_t L = Unit(I + 1);
      if (L < 0xDC00 || L > 0xDFFF)
        throw ECodecError(Format("Text is not valid UTF-16 at unit %zu", I), I);
      AppendUTF8(Out, 0x10000 + ((U - 0xD800) << 10) + (L - 0xDC00));
      ++I;
    } else if (U >= 0xDC00 && U <= 0xDFFF) {
      throw ECodecError(Format("Text is not valid UTF-16 at unit %zu", I), I);
    } else {
      AppendUTF8(Out, U);
    }
  }
  return Out;
}

std::string UTF16ToUTF8(std::u16string_view S) {
  return UTF16ToUTF8Impl(S.size(), [&](size_t I) { return uint32_t(S[I]); });
}

std::string UTF16LEBytesToUTF8(std::string_view Bytes) {
  // The reported offset is the last byte, the one without a partner.
  if (Bytes.size() % 2 != 0)
    throw ECodecError("UTF-16 text has an odd number of bytes", Bytes.size() - 1);
  const auto* P = reinterpret_cast<const unsigned char*>(Bytes.data());
  return UTF16ToUTF8Impl(Bytes.size() / 2,
                         [&](size_t I) { return uint32_t(P[2 * I] | (P[2 * I + 1] << 8)); });
}

template <class Put>
static void DecodeUTF8(std::string_view S, Put Emit) {
  // Since the text was just checked, the loop below can take each length from the lead byte alone
  // and read continuation bytes without bounds checks.
  size_t Bad = FindInvalidUTF8(S);
  if (Bad != std::string_view::npos)
    throw ECodecError(Format("Text is not valid UTF-8 at byte %zu", Bad), Bad);
  const auto* P = reinterpret_cast<const unsigned char*>(S.data());
  for (size_t I = 0; I < S.size();) {
    unsigned char C = P[I];
    uint32_t CP;
    size_t Len;
    if (C < 0x80) {
      CP = C;
      Len = 1;
    } else if (C < 0xE0) {
      CP = C & 0x1F;
      Len = 2;
    } else if (C < 0xF0) {
      CP = C & 0x0F;
      Len = 3;
    } else {
      CP = C & 0x07;
      Len = 4;
    }
    for (size_t K = 1; K < Len; ++K) CP = (CP << 6) | (P[I + K] & 0x3F);
    I += Len;
    // Code points above the BMP become a surrogate pair: 0x1F600 − 0x10000 = 0xF600, and 0xF600 >>
    // 10 = 0x3D gives D83D, while 0xF600 & 0x3FF = 0x200 gives DE00.
    if (CP >= 0x10000) {
      CP -= 0x10000;
      Emit(char16_t(0xD800 + (CP >> 10)));
      Emit(char16_t(0xDC00 + (CP & 0x3FF)));
    } else {
      Emit(char16_t(CP));
    }
  }
}

std::u16string UTF8ToUTF16(std::string_view S) {
  std::u16string Out;
  Out.reserve(S.size());
  DecodeUTF8(S, [&](char16_t U) { Out += U; });
  return Out;
}

std::string UTF8ToUTF16LEBytes(std::string_view S) {
  std::string Out;
  Out.reserve(S.size() * 2);
  DecodeUTF8(S, [&](char16_t U) {
    // Low byte first, for little-endian order.
    Out += char(U & 0xFF);
    Out += char(U >> 8);
  });
  return Out;
}

// Converts the whole text, so invalid UTF-8 or a character CP936 lacks raises ECodecError.
size_t CP936Length(std::string_view S) { return UTF8ToCP936(S).size(); }

// Counts the bytes that are not continuation bytes (10xxxxxx), so "é" (C3 A9) counts 1. The text
// is not checked.
size_t UTF8CharCount(std::string_view S) {
  size_t N = 0;
  for (char C : S)
    if ((static_cast<unsigned char>(C) & 0xC0) != 0x80) ++N;
  return N;
}
