// The enciphered envelope of grid-setting files: a 20-byte header (a
// version word and 16 random bytes), then the XML text compressed with zlib
// and enciphered with two-key triple DES in 8-byte blocks, the last block
// carrying the count of its data bytes in its eighth byte. The loader opens
// plain XML (and the platform's model texts) as well.
//
// The key comes from the caller (the program ships it as a setting); the
// envelope holds none.
#pragma once

#include <cstdint>
#include <string>

#include "Classes.h"
#include "LumenXMLIntf.h"
#include "VelaException.h"

constexpr int32_t VelaCipherVersionWord = 16777216;
constexpr int VelaCipherHeaderSize = 20;
// The most text a grid setting may hold, plain or unpacked from the
// envelope. The settings shipped with the program hold a few KB, the largest
// made with it a few hundred; reading costs some 40 bytes of memory for each
// byte of text (the document tree) and up to as much again for the cells the
// text pays for, so the costliest setting at this bound is read in some 0.3 s
// and 160 MB (optimised), and nothing longer is read or written.
constexpr int64_t VelaSettingMaxText = int64_t(2) << 20;
// The longest envelope that can hold such a text: zlib's bound for text that
// does not pack, the last block and the header.
constexpr int64_t VelaCipherMaxFileSize = VelaSettingMaxText + (VelaSettingMaxText >> 12) +
                                          (VelaSettingMaxText >> 14) + 13 + 8 + 20;
// Nor may an envelope of any length ask for more than this many bytes of
// text per byte of cipher text: zlib itself allows some thousand, a setting's text packs at
// level 2 from a few times to a few dozen times, and a text that would pack
// tighter the writer stores unpacked.
constexpr int64_t VelaCipherMaxRatio = 128;

// A setting refused for its size, on reading or writing. Part says which
// bound it passed (the text, the text after unpacking, the cells of its
// rows and columns), for a message that names the file.
class EVelaSettingTooLarge : public EVelaException {
public:
  EVelaSettingTooLarge(bool Writing, std::string Part);
  // The same refusal, naming the file it concerns.
  [[noreturn]] void RaiseForFile(const std::string& FileName) const;

private:
  bool FWriting;
  std::string FPart;
};

// A cipher text cut short or otherwise not made of whole blocks.
class ECipherException : public EVelaException {
public:
  ECipherException() : EVelaException("加密数据不完整", -1) {}
};

// 32 hexadecimal digits into the 16 key bytes; anything else raises.
std::string VelaCipherKeyFromHex(const std::string& Hex);

// The block layer: compressed bytes into cipher text and back.
std::string EncipherVelaBlocks(const std::string& Key, const std::string& Data);
std::string DecipherVelaBlocks(const std::string& Key, const std::string& Cipher);

void WriteXMLDocumentEnciphered(const Ref<IXMLDocument>& Document, TStream& Stream, const std::string& Key);
void SaveXMLDocumentEnciphered(const Ref<IXMLDocument>& Document, const std::string& FileName,
                               const std::string& Key);
// The plain form, refused past the bound of the text as the enciphered one.
void SaveXMLDocumentPlain(const Ref<IXMLDocument>& Document, const std::string& FileName);
// Plain or enciphered; an enciphered stream needs Key.
Ref<IXMLDocument> LoadXMLDocumentFromStream(TStream& Stream, const std::string& Key);
Ref<IXMLDocument> LoadXMLDocumentFromFile(const std::string& FileName, const std::string& Key);
