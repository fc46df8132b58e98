// CRC-32 of the zip format and the traditional zip cipher (ZipCrypto): key
// engines and two stream wrappers, decrypting on reading and encrypting on
// writing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Classes.h"

// The reflected CRC-32 of the zip format over all bytes; 0 for no bytes.
uint32_t CRC32OfString(std::string_view Data);
// Continues a running CRC over more bytes: start with 0 and feed the pieces.
uint32_t CRC32Append(uint32_t CRC, const void* Buffer, size_t Count);
// One table step without the initial and final complement, as the cipher's
// key schedule needs it.
uint32_t UpdateCRC32(uint8_t Byte, uint32_t CRC);

// The three cipher keys and their schedule, shared by both engines.
class TZipCipherKeys {
protected:
  void InitKeys(std::string_view PassPhrase);
  void UpdateKeys(uint8_t Plain);
  uint8_t StreamByte() const;
  uint32_t FKeys[3] = {};
};

class TZipDecryptEngine : public TObject, protected TZipCipherKeys {
public:
  // Keys the engine from PassPhrase and deciphers the 12 header bytes; true
  // when the last of them equals bits 24-31 of CheckValue (only that byte is
  // compared, so a wrong pass phrase passes about once in 256).
  bool VerifyHeader(const uint8_t* Header, std::string_view PassPhrase, uint32_t CheckValue);
  // Deciphers in place; only after a successful VerifyHeader.
  void Decode(void* Buffer, int64_t Count);
  bool GetHeaderVerified() const { return FHeaderVerified; }

private:
  bool FHeaderVerified = false;
};

class TZipEncryptEngine : public TObject, protected TZipCipherKeys {
public:
  // Makes the 12 header bytes (10 random ones, then bits 16-23 and 24-31 of
  // CheckValue, all enciphered) and leaves the keys ready for the data.
  void CreateHeader(uint8_t* Header, std::string_view PassPhrase, uint32_t CheckValue);
  // Enciphers in place; only after CreateHeader.
  void EncodeBuffer(void* Buffer, int64_t Count);
  bool GetHeaderCreated() const { return FHeaderCreated; }

private:
  bool FHeaderCreated = false;
};

// Reads enciphered bytes from Inner (not owned) and deciphers them.
class TZipDecryptStream : public TStream {
public:
  TZipDecryptStream(TStream* Inner, uint32_t CheckValue, std::string PassPhrase);
  // Reads and checks the 12 header bytes; on failure Inner is moved back by
  // 12 bytes. A short Inner raises EReadError.
  bool VerifyHeader();
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, int Origin) override;

private:
  TStream* FInner;
  std::string FPassPhrase;
  uint32_t FCheckValue;
  TZipDecryptEngine FEngine;
  bool FStarted = false;
};

// Enciphers what is written and passes it to Inner (not owned); the 12
// header bytes are written at creation.
class TZipEncryptStream : public TStream {
public:
  TZipEncryptStream(TStream* Inner, uint32_t CheckValue, std::string_view PassPhrase);
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, int Origin) override;

private:
  TStream* FInner;
  TZipEncryptEngine FEngine;
  std::string FWork;
};
