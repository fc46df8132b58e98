/*
 * Builds documents through the concrete TXMLDocument and checks whether a stream opens with an XML
 * declaration. It also turns a UTF-8 stream into text, checking it piece by piece without
 * splitting a character across pieces. The rest are the text conversions behind the typed
 * accessors: escaping, bool and number parsing, lenient Base64 and a 1-based search. The factories
 * set a document's flags before any content is loaded and then return it as an IXMLDocument.
 */
#include "LumenXMLUtils.h"

#include <algorithm>
#include <cstring>

#include "LumenStrUtils.h"
#include "LumenXMLDoc.h"
#include "TextCodec.h"

Ref<IXMLDocument> NewXMLDocument(bool IncludeHeader, bool AutoIndent) {
  Ref<TXMLDocument> Doc = MakeRef<TXMLDocument>();
  Doc->SetIncludeHeader(IncludeHeader);
  Doc->SetAutoIndent(AutoIndent);
  return Doc;
}

Ref<IXMLDocument> LoadXMLDocument(TStream* Stream) { return LoadXMLDocumentEx(Stream, false); }

Ref<IXMLDocument> LoadXMLDocumentEx(TStream* Stream, bool Chunked) {
  Ref<TXMLDocument> Doc = MakeRef<TXMLDocument>();
  // Set before loading so that the load itself runs in chunked mode.
  Doc->SetChunkedLoad(Chunked);
  Doc->LoadFromStream(Stream);
  return Doc;
}

Ref<IXMLDocument> LoadXMLDocumentFile(const std::string& FileName) {
  Ref<TXMLDocument> Doc = MakeRef<TXMLDocument>();
  Doc->LoadFromFile(FileName);
  return Doc;
}

bool IsXMLStream(TStream* Stream) {
  LUMEN_ASSERT(Stream != nullptr, "IsXMLStream: no stream");
  const int64_t Start = Stream->GetPosition();
  unsigned char Bom[3];
  // A short read or any other first three bytes rewind to Start; a byte-order mark is skipped and
  // the scan begins after it.
  if (Stream->Read(Bom, 3) != 3 || Bom[0] != 0xEF || Bom[1] != 0xBB || Bom[2] != 0xBF)
    Stream->SetPosition(Start);
  char C;
  // Tabs, line breaks and spaces are skipped, and the first other byte is stepped back over so it
  // begins Head. A stream of only white space ends this loop at its end, the read below falls
  // short, and the result is false.
  while (Stream->Read(&C, 1) == 1) {
    if (C != '\t' && C != '\n' && C != '\r' && C != ' ') {
      Stream->Seek(-1, soCurrent);
      break;
    }
  }
  char Head[6];
  // The declaration must be exactly "<?xml" and one space: "<?xml\tversion" or "<?XML " give
  // false.
  bool Result = Stream->Read(Head, 6) == 6 && std::memcmp(Head, "<?xml ", 6) == 0;
  // Restored on every path, so a caller can test a stream and then load it from the same position.
  Stream->SetPosition(Start);
  return Result;
}

namespace {

constexpr int64_t PieceSize = 1048576;

// How many bytes at the end of Piece belong to a character that the next
// piece completes.
size_t IncompleteTail(std::string_view Piece) {
  size_t Len = Piece.size();
  size_t I = Len;
  size_t Continuations = 0;
  // Steps back over at most three trailing continuation bytes (10xxxxxx) to reach the byte that
  // started the last character.
  while (I > 0 && Continuations < 3 && (static_cast<unsigned char>(Piece[I - 1]) & 0xC0) == 0x80) {
    --I;
    ++Continuations;
  }
  // The piece is only continuation bytes, so nothing is held back and the validity check sees
  // them.
  if (I == 0) return 0;
  unsigned char Lead = static_cast<unsigned char>(Piece[I - 1]);
  // A byte that can start no character is left to the validity check, which
  // reports it with its offset.
  if (Lead > 0xF4) return 0;
  size_t Need = Lead >= 0xF0 ? 4 : Lead >= 0xE0 ? 3 : Lead >= 0xC0 ? 2 : 1;
  size_t Have = Continuations + 1;
  // A piece ending E2 82 has one continuation, and its lead E2 needs 3 bytes but has 2, so 2 bytes
  // are held back; a piece ending E2 82 AC is complete and nothing is held back.
  return Have < Need ? Have : 0;
}

}  // namespace

std::string UTF8StreamToText(TStream* Stream, int64_t& BadOffset) {
  LUMEN_ASSERT(Stream != nullptr, "UTF8StreamToAnsi: no stream");
  BadOffset = -1;
  // Reads from offset 0 whatever the current position, so BadOffset is an absolute stream offset.
  Stream->SetPosition(0);
  const int64_t Size = Stream->GetSize();
  if (Size <= 0) throw Exception("流中没有数据");
  std::string Result;
  Result.reserve(size_t(Size));
  std::string Piece;
  int64_t PieceStart = 0;  // stream offset of Piece[0]
  while (true) {
    size_t Carry = Piece.size();
    // Piece keeps the held-back tail at its front, and the new read lands after it.
    Piece.resize(Carry + size_t(PieceSize));
    int64_t N = Stream->Read(Piece.data() + Carry, PieceSize);
    // A negative read is treated like the end of the stream.
    Piece.resize(Carry + size_t(std::max<int64_t>(N, 0)));
    bool AtEnd = N <= 0;
    // At the end nothing is held back, so a character cut off by the end of the stream reaches the
    // check with the rest. A 2.5 MiB stream takes three reads with data and a fourth that returns
    // 0 and ends the loop.
    size_t Cut = AtEnd ? 0 : IncompleteTail(Piece);
    std::string_view Whole(Piece.data(), Piece.size() - Cut);
    size_t Bad = FindInvalidUTF8(Whole);
    if (Bad != std::string_view::npos) {
      // Bad counts from Piece[0], which sits PieceStart bytes into the stream.
      BadOffset = PieceStart + int64_t(Bad);
      return std::string();
    }
    Result.append(Whole);
    if (AtEnd) break;
    PieceStart += int64_t(Whole.size());
    // Only the held-back tail, at most 3 bytes, remains for the next round.
    Piece.erase(0, Whole.size());
  }
  return Result;
}

std::string UTF8StreamToAnsi(TStream* Stream) {
  int64_t BadOffset;
  std::string Result = UTF8StreamToText(Stream, BadOffset);
  if (BadOffset >= 0) throw Exception("包含非法字符");
  return Result;
}

// ---------------------------------------------------------------------------

std::string XMLEscape(std::string_view Text, bool EncodeCrLf) {
  std::string R;
  R.reserve(Text.size() + 8);
  size_t From = 0;
  // Runs that need no change are copied in one append from From: "a<b" becomes "a&lt;b". CR and LF
  // pass through unless EncodeCrLf is set.
  for (size_t I = 0; I < Text.size(); ++I) {
    const char* Rep;
    switch (Text[I]) {
      case '&': Rep = "&amp;"; break;
      case '<': Rep = "&lt;"; break;
      case '>': Rep = "&gt;"; break;
      case '"': Rep = "&quot;"; break;
      case '\'': Rep = "&apos;"; break;
      case '\r': Rep = EncodeCrLf ? "&#xD;" : nullptr; break;
      case '\n': Rep = EncodeCrLf ? "&#xA;" : nullptr; break;
      default: Rep = nullptr;
    }
    if (!Rep) continue;
    R.append(Text.substr(From, I - From));
    R.append(Rep);
    From = I + 1;
  }
  R.append(Text.substr(From));
  return R;
}

void ReplaceWithChar(std::string_view Seq, char C, std::string& Text) {
  if (Seq.empty()) return;
  size_t P = 0;
  // The length never changes, so positions stay valid and the search resumes after the replaced
  // span; with Seq "&lt;" and C '<', "a&lt;b" becomes 'a', '<', three NULs, then 'b'.
  while ((P = Text.find(Seq, P)) != std::string::npos) {
    Text[P] = C;
    std::memset(Text.data() + P + 1, 0, Seq.size() - 1);
    P += Seq.size();
  }
}

// One left-to-right pass gives what replacing each sequence in turn gives:
// every sequence starts with the only '&' it holds, so no two overlap.
std::string XMLUnescape(std::string_view Text, bool DecodeCrLf) {
  // Text with no '&' is returned as it is, NULs included; only the scanning path below drops NUL
  // bytes.
  if (Text.find('&') == std::string_view::npos) return std::string(Text);
  static constexpr struct {
    std::string_view Seq;
    char C;
    bool CrLf;
  } Entities[] = {{"&lt;", '<', false},   {"&gt;", '>', false},   {"&amp;", '&', false},
                  {"&apos;", '\'', false}, {"&quot;", '"', false}, {"&#xA;", '\n', true},
                  {"&#xD;", '\r', true}};
  std::string R;
  R.reserve(Text.size());
  for (size_t I = 0; I < Text.size();) {
    char Ch = Text[I];
    if (Ch == '&') {
      bool Done = false;
      for (const auto& E : Entities) {
        // An entity is decoded only on a full match, and "&#xA;" and "&#xD;" only with DecodeCrLf;
        // others such as "&#60;" stay literal. "&amp;lt;" gives "&lt;", since a decoded '&' is not
        // scanned again.
        if ((!E.CrLf || DecodeCrLf) && Text.substr(I, E.Seq.size()) == E.Seq) {
          R += E.C;
          I += E.Seq.size();
          Done = true;
          break;
        }
      }
      if (Done) continue;
    }
    if (Ch != '\0') R += Ch;
    ++I;
  }
  return R;
}

std::string XMLBoolToStr(bool Value) { return Value ? "True" : "False"; }
// Only "True", in any letter case, reads as true; "1" or "yes" read as false. This matches what
// XMLBoolToStr writes.
bool XMLStrToBool(std::string_view Text) { return SameText(Text, "True"); }
bool XMLSameText(std::string_view A, std::string_view B) { return SameText(A, B); }
std::string XMLInt64ToStr(int64_t Value) { return IntToStr(Value); }

int64_t XMLStrToInt64(std::string_view Text) {
  size_t I = 0, N = Text.size();
  while (I < N && Text[I] == ' ') ++I;
  bool Negative = false;
  if (I < N && (Text[I] == '+' || Text[I] == '-')) Negative = Text[I++] == '-';
  uint64_t V = 0;
  auto Digit = [](char C, int Base) -> int {
    int D = C >= '0' && C <= '9'   ? C - '0'
            : C >= 'a' && C <= 'f' ? C - 'a' + 10
            : C >= 'A' && C <= 'F' ? C - 'A' + 10
                                   : 99;
    return D < Base ? D : -1;
  };
  int Base = 10;
  // A lone 'x' is accepted as a prefix, as are '$' and "0x"; the sign comes before the prefix, so
  // "-$10" gives -16.
  if (I < N && (Text[I] == '$' || Text[I] == 'x' || Text[I] == 'X')) {
    Base = 16;
    ++I;
  } else if (I + 1 < N && Text[I] == '0' && (Text[I + 1] == 'x' || Text[I + 1] == 'X')) {
    Base = 16;
    I += 2;
  }
  // Hexadecimal fills 64 bits as a pattern; decimal stops before it overflows.
  const uint64_t Limit = Base == 16 ? UINT64_MAX : uint64_t(INT64_MAX) + (Negative ? 1 : 0);
  // V * Base + D > Limit, without a division per digit.
  const uint64_t Cut = Limit / uint64_t(Base), CutDigit = Limit % uint64_t(Base);
  for (; I < N; ++I) {
    int D = Digit(Text[I], Base);
    if (D < 0) break;
    // Overflow ends the read and keeps the digits so far: twenty 9s give 999999999999999999,
    // because the 19th digit would take V past Cut = 922337203685477580. "-9223372036854775808"
    // reaches Limit 2^63, and 0 - V wraps to INT64_MIN.
    if (V > Cut || (V == Cut && uint64_t(D) > CutDigit)) break;
    V = V * uint64_t(Base) + uint64_t(D);
  }
  // Hexadecimal is taken as a bit pattern, so "$FFFFFFFFFFFFFFFF" becomes -1.
  return Negative ? int64_t(0 - V) : int64_t(V);
}

std::string XMLFloatToStr(double Value) { return FloatToStr(Value); }

double XMLStrToFloat(std::string_view Text) {
  if (Text.empty()) return 0;
  double V;
  return TryStrToFloat(Text, V) ? V : 0;
}

// ---------------------------------------------------------------------------

namespace {

// The lenient reading of stored byte blocks: bytes outside the alphabet
// (line breaks, padding) are passed over. Encoding is LumenStrUtils' Base64Encode.
bool Base64DecodeLenient(std::string_view Text, std::string& Out) {
  Out.clear();
  Out.reserve(Text.size() / 4 * 3 + 2);
  uint32_t Acc = 0;
  int Count = 0;
  for (char Ch : Text) {
    int V = Ch >= 'A' && Ch <= 'Z'   ? Ch - 'A'
            : Ch >= 'a' && Ch <= 'z' ? Ch - 'a' + 26
            : Ch >= '0' && Ch <= '9' ? Ch - '0' + 52
            : Ch == '+'              ? 62
            : Ch == '/'              ? 63
                                     : -1;
    if (V < 0) continue;
    // Every four alphabet characters give three bytes; '=' and anything else outside the alphabet
    // is skipped before counting.
    Acc = Acc << 6 | uint32_t(V);
    if (++Count == 4) {
      Out += char(Acc >> 16);
      Out += char(Acc >> 8);
      Out += char(Acc);
      Acc = 0;
      Count = 0;
    }
  }
  // For leftover characters, one (6 bits) cannot make a byte and fails, two (12 bits) give one
  // byte and three (18 bits) give two. For "QQ==", Acc = 16 << 6 | 16 = 1040, and 1040 >> 4 = 65,
  // which is 'A'.
  if (Count == 1) return false;
  if (Count == 2) Out += char(Acc >> 4);
  if (Count == 3) {
    Out += char(Acc >> 10);
    Out += char(Acc >> 2);
  }
  return true;
}

}  // namespace

void VariantToBase64(const Variant& Value, std::string& Text) {
  // An empty variant writes empty text rather than encoding its bytes.
  if (Value.IsEmpty()) {
    Text.clear();
    return;
  }
  Text = Base64Encode(Value.AsBytes());
}

bool Base64ToVariant(std::string_view Text, Variant& Value) {
  std::string Bytes;
  // On failure Value is left untouched, and the partly filled Bytes is discarded.
  if (!Base64DecodeLenient(Text, Bytes)) return false;
  Value = Variant::FromBytes(std::move(Bytes));
  return true;
}

std::string StreamToBase64Str(TStream* Stream) {
  LUMEN_ASSERT(Stream != nullptr, "StreamToBase64Str: no stream");
  // Reads from the stream's current position to its end.
  return Base64Encode(Stream->ReadToEnd());
}

void Base64EncodeStream(TStream* Input, TStream* Output) {
  LUMEN_ASSERT(Output != nullptr, "Base64EncodeStream: no output");
  Output->WriteString(StreamToBase64Str(Input));
}

bool Base64StrToStream(std::string_view Text, TStream* Output) {
  LUMEN_ASSERT(Output != nullptr, "Base64StrToStream: no output");
  std::string Bytes;
  if (!Base64DecodeLenient(Text, Bytes)) return false;
  Output->WriteString(Bytes);
  return true;
}

bool Base64DecodeStream(TStream* Input, TStream* Output) {
  LUMEN_ASSERT(Input != nullptr, "Base64DecodeStream: no input");
  return Base64StrToStream(Input->ReadToEnd(), Output);
}

int PosFrom(std::string_view Sub, std::string_view Text, int Offset) {
  if (Sub.empty()) return 0;
  // Offsets below 1 count as 1: PosFrom("b", "abcb", 3) searches from index 2 and returns 4. An
  // Offset beyond the end of Text gives 0.
  size_t From = Offset < 1 ? 0 : size_t(Offset - 1);
  if (From > Text.size() || Sub.size() > Text.size() - From) return 0;
  size_t P = Text.find(Sub, From);
  return P == std::string_view::npos ? 0 : int(P + 1);
}
