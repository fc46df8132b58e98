/*
 * Reads and writes grid-setting XML in the envelope the header describes. Writing serialises the
 * document, compresses it, enciphers it through EncipherVelaBlocks and RunCipher, and prepends the
 * version word and random padding. Loading first tries plain XML, then checks the version word,
 * deciphers and inflates under both the text cap and the ratio cap. Each size bound is checked
 * before the costly step it guards, and every refusal for size is an EVelaSettingTooLarge, which
 * RaiseForFile can repeat with a file name.
 */
#include "VelaXMLDocCipher.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "LumenCompressUtils.h"
#include "LumenXMLUtils.h"
#include "SystemRandom.h"
#include "VelaUtils.h"

namespace {

// Frees the OpenSSL context on every exit from RunCipher, including the raises after a failed
// call.
struct TCipherCtx {
  EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
  ~TCipherCtx() { EVP_CIPHER_CTX_free(Ctx); }
};

// Every block on its own (ECB), no padding: the block rule is ours.
std::string RunCipher(const std::string& Key, const std::string& In, bool Encrypt) {
  // EVP_des_ede_ecb takes a 16-byte key; with padding off, In must be whole 8-byte blocks, which
  // the block layer ensures, and Out has exactly In's length.
  if (Key.size() != 16) RaiseVelaError("网格设置文件的密钥长度必须为16字节", -1);
  TCipherCtx C;
  if (!C.Ctx ||
      EVP_CipherInit_ex(C.Ctx, EVP_des_ede_ecb(), nullptr, reinterpret_cast<const unsigned char*>(Key.data()),
                        nullptr, Encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(C.Ctx, 0) != 1)
    RaiseVelaError("无法初始化DES加密", -1);
  std::string Out(In.size(), '\0');
  int Len = 0;
  if (!In.empty() &&
      EVP_CipherUpdate(C.Ctx, reinterpret_cast<unsigned char*>(Out.data()), &Len,
                       reinterpret_cast<const unsigned char*>(In.data()), int(In.size())) != 1)
    RaiseVelaError("DES加密失败", -1);
  int Tail = 0;
  // With padding off, the final call writes nothing after whole blocks and fails on a partial one.
  if (EVP_CipherFinal_ex(C.Ctx, reinterpret_cast<unsigned char*>(Out.data()) + Len, &Tail) != 1)
    RaiseVelaError("DES加密失败", -1);
  Out.resize(size_t(Len + Tail));
  return Out;
}

std::string TextPart(int64_t Size) {
  return Format("文本有%lld字节，超过上限%lld字节", static_cast<long long>(Size),
                static_cast<long long>(VelaSettingMaxText));
}

std::string FilePart(int64_t Size) {
  return Format("文件有%lld字节，超过上限%lld字节", static_cast<long long>(Size),
                static_cast<long long>(VelaCipherMaxFileSize));
}

// zlib inflate of the whole text, refusing output above the cap and above
// the ratio to the cipher text's size.
std::string Inflate(const std::string& In, int64_t CipherSize) {
  // E.g. 1000 bytes of cipher text allow at most 128000 bytes of text; the 2 MiB cap binds only
  // once the cipher text passes 16 KiB.
  const int64_t Limit = std::min(VelaSettingMaxText, VelaCipherMaxRatio * CipherSize);
  z_stream Z{};
  if (inflateInit(&Z) != Z_OK) RaiseVelaError("解压缩失败", -1);
  std::string Out;
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(In.data()));
  Z.avail_in = uInt(In.size());
  int Rc = Z_OK;
  char Buf[65536];
  while (Rc != Z_STREAM_END) {
    Z.next_out = reinterpret_cast<Bytef*>(Buf);
    Z.avail_out = sizeof(Buf);
    Rc = inflate(&Z, Z_NO_FLUSH);
    if (Rc != Z_OK && Rc != Z_STREAM_END) {
      inflateEnd(&Z);
      RaiseVelaError("解压缩失败，压缩数据已损坏", -1);
    }
    Out.append(Buf, sizeof(Buf) - Z.avail_out);
    if (int64_t(Out.size()) > Limit) {
      inflateEnd(&Z);
      // The message names the bound that was passed: the absolute cap first, otherwise the ratio.
      if (int64_t(Out.size()) > VelaSettingMaxText)
        throw EVelaSettingTooLarge(
            false, Format("解压后的文本超过上限%lld字节", static_cast<long long>(VelaSettingMaxText)));
      throw EVelaSettingTooLarge(false, Format("解压后的文本超过压缩数据的%d倍", int(VelaCipherMaxRatio)));
    }
    // All input used, output space left and no stream end means the data stops mid-stream; with a
    // full buffer the loop runs again, since inflate may still hold output.
    if (Rc == Z_OK && Z.avail_in == 0 && Z.avail_out != 0) {
      inflateEnd(&Z);
      RaiseVelaError("解压缩失败，压缩数据不完整", -1);
    }
  }
  inflateEnd(&Z);
  return Out;
}

// Leaves the stream at position 0 whether or not the prefix matches; a stream shorter than the
// prefix does not match.
bool StartsWith(TStream& Stream, const char* Prefix) {
  const size_t N = std::strlen(Prefix);
  std::string Buf(N, '\0');
  Stream.SetPosition(0);
  const bool Ok = Stream.Read(Buf.data(), int64_t(N)) == int64_t(N) && Buf == Prefix;
  Stream.SetPosition(0);
  return Ok;
}

}  // namespace

EVelaSettingTooLarge::EVelaSettingTooLarge(bool Writing, std::string Part)
    : EVelaException((Writing ? "网格设置过大，不能保存：" : "网格设置过大，不能读取：") + Part, -1),
      FWriting(Writing),
      FPart(std::move(Part)) {}

void EVelaSettingTooLarge::RaiseForFile(const std::string& FileName) const {
  RaiseVelaErrorFmt(-1, FWriting ? "网格设置文件[%s]过大，不能保存：%s" : "网格设置文件[%s]过大，不能读取：%s",
                    FileName.c_str(), FPart.c_str());
}

std::string VelaCipherKeyFromHex(const std::string& Hex) {
  const std::string H = Trim(Hex);
  // E.g. the digit pair "a3" becomes the byte 10*16+3 = 163; any other character raises through
  // Nibble.
  if (H.size() != 32) RaiseVelaError("网格设置文件的密钥必须为32位十六进制数", -1);
  std::string Key;
  for (size_t I = 0; I < 32; I += 2) {
    auto Nibble = [&](char C) -> int {
      if (C >= '0' && C <= '9') return C - '0';
      if (C >= 'a' && C <= 'f') return C - 'a' + 10;
      if (C >= 'A' && C <= 'F') return C - 'A' + 10;
      RaiseVelaError("网格设置文件的密钥必须为32位十六进制数", -1);
    };
    Key += char(Nibble(H[I]) * 16 + Nibble(H[I + 1]));
  }
  return Key;
}

// Always appends one final block: 13 bytes give 8 whole bytes plus a block with 5 data bytes, zero
// fill and 5 in its eighth byte, 16 bytes in all; 16 bytes give 24, the last block holding only
// the count 0.
std::string EncipherVelaBlocks(const std::string& Key, const std::string& Data) {
  const size_t Full = Data.size() / 8 * 8;
  std::string Plain = Data.substr(0, Full);
  char Last[8] = {};
  const size_t Rest = Data.size() - Full;
  std::memcpy(Last, Data.data() + Full, Rest);
  Last[7] = char(Rest);
  Plain.append(Last, 8);
  return RunCipher(Key, Plain, true);
}

std::string DecipherVelaBlocks(const std::string& Key, const std::string& Cipher) {
  // The last block's eighth byte says how many of its bytes are data, so 16 bytes ending in 5 give
  // back 16 - 8 + 5 = 13.
  if (Cipher.empty() || Cipher.size() % 8 != 0) throw ECipherException();
  std::string Plain = RunCipher(Key, Cipher, false);
  const unsigned Count = static_cast<unsigned char>(Plain.back());
  if (Count > 7) RaiseVelaErrorFmt(-1, "加密数据的末块字节数[%u]非法", Count);
  Plain.resize(Plain.size() - 8 + Count);
  return Plain;
}

void WriteXMLDocumentEnciphered(const Ref<IXMLDocument>& Document, TStream& Stream, const std::string& Key) {
  LUMEN_ASSERT(Document, "WriteXMLDocumentEnciphered: Document is nil");
  TMemoryStream Text;
  Document->SaveToStream(&Text);
  const std::string Plain = Text.DataString();
  // The text bound is checked before compressing, so an oversized document is refused without
  // being packed.
  if (int64_t(Plain.size()) > VelaSettingMaxText) throw EVelaSettingTooLarge(true, TextPart(int64_t(Plain.size())));
  std::string Cipher = EncipherVelaBlocks(Key, ZCompressString(Plain, zcLevel2));
  // Text that packs tighter than the loader accepts goes in stored blocks.
  if (int64_t(Plain.size()) > VelaCipherMaxRatio * int64_t(Cipher.size()))
    Cipher = EncipherVelaBlocks(Key, ZCompressString(Plain, zcNone));
  std::string Header(VelaCipherHeaderSize, '\0');
  const uint32_t Word = uint32_t(VelaCipherVersionWord);
  // The version word goes little-endian into the first four bytes, the order in which the loader
  // reads it back.
  for (int I = 0; I < 4; ++I) Header[size_t(I)] = char((Word >> (8 * I)) & 0xFF);
  // Padding bytes run from 0 to 254. They come from the system's generator:
  // writers on several threads share nothing, and no two processes repeat
  // each other's padding.
  for (int I = 4; I < VelaCipherHeaderSize;) {
    // Bytes of 255 are dropped, so a round may fill fewer than the 16 padding positions and the
    // loop draws again.
    unsigned char Drawn[VelaCipherHeaderSize];
    SystemRandomBytes(Drawn, sizeof Drawn);
    for (unsigned char B : Drawn)
      if (B != 255 && I < VelaCipherHeaderSize) Header[size_t(I++)] = char(B);
  }
  // Setting the size first cuts off any longer content Stream held before.
  Stream.SetSize(int64_t(Header.size() + Cipher.size()));
  Stream.SetPosition(0);
  Stream.WriteString(Header);
  Stream.WriteString(Cipher);
}

void SaveXMLDocumentEnciphered(const Ref<IXMLDocument>& Document, const std::string& FileName,
                               const std::string& Key) {
  TMemoryStream M;
  WriteXMLDocumentEnciphered(Document, M, Key);
  M.SaveToFile(FileName);
}

void SaveXMLDocumentPlain(const Ref<IXMLDocument>& Document, const std::string& FileName) {
  LUMEN_ASSERT(Document, "SaveXMLDocumentPlain: Document is nil");
  TMemoryStream Text;
  Document->SaveToStream(&Text);
  if (Text.GetSize() > VelaSettingMaxText) throw EVelaSettingTooLarge(true, TextPart(Text.GetSize()));
  Text.SaveToFile(FileName);
}

Ref<IXMLDocument> LoadXMLDocumentFromStream(TStream& Stream, const std::string& Key) {
  Stream.SetPosition(0);
  const bool Xml = IsXMLStream(&Stream);
  Stream.SetPosition(0);
  // Plain text is recognised before any header is read, and is held only to the text bound.
  if (Xml || StartsWith(Stream, "<VelaCluster") || StartsWith(Stream, "<VelaModel ")) {
    if (Stream.GetSize() > VelaSettingMaxText) throw EVelaSettingTooLarge(false, TextPart(Stream.GetSize()));
    Stream.SetPosition(0);
    return LoadXMLDocumentEx(&Stream, true);
  }
  Stream.SetPosition(0);
  char Header[VelaCipherHeaderSize];
  if (Stream.Read(Header, VelaCipherHeaderSize) != VelaCipherHeaderSize) throw ECipherException();
  uint32_t Word = 0;
  for (int I = 0; I < 4; ++I) Word |= uint32_t(static_cast<unsigned char>(Header[I])) << (8 * I);
  TMemoryStream Plain;
  if (Word == uint32_t(VelaCipherVersionWord)) {
    if (Key.empty()) RaiseVelaError("网格设置文件已加密，但没有提供解密密钥", -1);
    // An enciphered stream needs a key, must fit the envelope bound, and must hold a positive
    // whole number of blocks after the header; the cipher size also sets the ratio limit in
    // Inflate.
    if (Stream.GetSize() > VelaCipherMaxFileSize) throw EVelaSettingTooLarge(false, FilePart(Stream.GetSize()));
    const int64_t Size = Stream.GetSize() - VelaCipherHeaderSize;
    if (Size <= 0 || Size % 8 != 0) throw ECipherException();
    std::string Cipher(size_t(Size), '\0');
    Stream.ReadBuffer(Cipher.data(), Size);
    Plain.WriteString(Inflate(DecipherVelaBlocks(Key, Cipher), Size));
    Plain.SetPosition(0);
  }
  return LoadXMLDocumentEx(&Plain, true);
}

Ref<IXMLDocument> LoadXMLDocumentFromFile(const std::string& FileName, const std::string& Key) {
  TFileStream F(FileName, fmOpenRead | fmShareDenyWrite);
  // Longer than any setting, plain or enciphered: refused before it is read.
  const int64_t Size = F.GetSize();
  // The larger of the two bounds lets either form through up to its own limit;
  // LoadXMLDocumentFromStream then applies the bound of the form it finds.
  if (Size > std::max(VelaSettingMaxText, VelaCipherMaxFileSize)) throw EVelaSettingTooLarge(false, FilePart(Size));
  TMemoryStream M(F.ReadToEnd());
  return LoadXMLDocumentFromStream(M, Key);
}
