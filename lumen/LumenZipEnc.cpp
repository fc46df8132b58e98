/*
 * Implements the ZIP format's traditional stream cipher, in which a CRC-32 table drives three
 * 32-bit keys seeded from a passphrase and then advanced by each plain byte. TZipCipherKeys holds
 * the keys. The encrypt engine writes a 12-byte header whose encryption sets the key state for the
 * data after it, and the decrypt engine checks that header before it will decode. The two stream
 * classes wrap another stream, writing or checking the header and ciphering bytes as they pass.
 * Both need the header step first, and their keys advance with every byte in order.
 */
#include "LumenZipEnc.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <random>

namespace {

constexpr std::array<uint32_t, 256> MakeCRCTable() {
  std::array<uint32_t, 256> T{};
  for (uint32_t I = 0; I < 256; ++I) {
    uint32_t C = I;
    for (int K = 0; K < 8; ++K) C = (C & 1) ? 0xEDB88320u ^ (C >> 1) : C >> 1;
    T[I] = C;
  }
  return T;
}

constexpr std::array<uint32_t, 256> CRCTable = MakeCRCTable();

}  // namespace

// One table step with no inversion before or after; the cipher uses it to mix bytes into its keys.
uint32_t UpdateCRC32(uint8_t Byte, uint32_t CRC) { return CRCTable[(CRC ^ Byte) & 0xFF] ^ (CRC >> 8); }

// zlib's CRC-32 is the same function as the table above, only much faster on
// whole entries.
uint32_t CRC32Append(uint32_t CRC, const void* Buffer, size_t Count) {
  const auto* P = static_cast<const Bytef*>(Buffer);
  while (Count > 0) {
    // zlib's crc32 takes a uInt length, so large buffers go in 1 GiB slices, each continuing the
    // CRC of the one before.
    uInt N = Count > 0x40000000u ? 0x40000000u : uInt(Count);
    CRC = uint32_t(crc32(CRC, P, N));
    P += N;
    Count -= N;
  }
  return CRC;
}

// 0 is zlib's starting value for a fresh CRC.
uint32_t CRC32OfString(std::string_view Data) { return CRC32Append(0, Data.data(), Data.size()); }

void TZipCipherKeys::InitKeys(std::string_view PassPhrase) {
  // Fixed starting keys; after them, each passphrase byte advances the keys exactly as a plain
  // byte would.
  FKeys[0] = 0x12345678u;
  FKeys[1] = 0x23456789u;
  FKeys[2] = 0x34567890u;
  for (char C : PassPhrase) UpdateKeys(uint8_t(C));
}

void TZipCipherKeys::UpdateKeys(uint8_t Plain) {
  FKeys[0] = UpdateCRC32(Plain, FKeys[0]);
  // Key 1 takes the low byte of the new key 0, and key 2 the high byte of the new key 1, so all
  // three depend on every plain byte so far.
  FKeys[1] = (FKeys[1] + (FKeys[0] & 0xFF)) * 134775813u + 1;
  FKeys[2] = UpdateCRC32(uint8_t(FKeys[1] >> 24), FKeys[2]);
}

uint8_t TZipCipherKeys::StreamByte() const {
  // Only key 2's low 16 bits matter, with bit 1 forced on: if they are 0, K = 2 and the byte is (2
  // * 3) >> 8 = 0.
  uint16_t K = uint16_t(FKeys[2] | 2);
  return uint8_t((uint32_t(K) * (K ^ 1)) >> 8);
}

bool TZipDecryptEngine::VerifyHeader(const uint8_t* Header, std::string_view PassPhrase, uint32_t CheckValue) {
  LUMEN_ASSERT(!PassPhrase.empty(), "TZipDecryptEngine.VerifyHeader: need a passphrase");
  InitKeys(PassPhrase);
  uint8_t Plain[12];
  for (int I = 0; I < 12; ++I) {
    Plain[I] = uint8_t(Header[I] ^ StreamByte());
    // Keys advance with the decrypted byte, matching the encryptor, which advances with the plain
    // byte.
    UpdateKeys(Plain[I]);
  }
  // Only the last header byte is compared, with the high byte of CheckValue; Decode asserts until
  // a call succeeds.
  FHeaderVerified = Plain[11] == uint8_t(CheckValue >> 24);
  return FHeaderVerified;
}

void TZipDecryptEngine::Decode(void* Buffer, int64_t Count) {
  LUMEN_ASSERT(FHeaderVerified, "TZipDecryptEngine.Decode: must successfully call VerifyHeader first");
  auto* P = static_cast<uint8_t*>(Buffer);
  for (int64_t I = 0; I < Count; ++I) {
    P[I] = uint8_t(P[I] ^ StreamByte());
    UpdateKeys(P[I]);
  }
}

static std::mt19937& RandomGenerator() {
  // One generator per thread, seeded once from std::random_device, so threads creating headers at
  // the same time share no generator.
  thread_local std::mt19937 Gen{std::random_device{}()};
  return Gen;
}

void TZipEncryptEngine::CreateHeader(uint8_t* Header, std::string_view PassPhrase, uint32_t CheckValue) {
  LUMEN_ASSERT(!PassPhrase.empty(), "TZipEncryptEngine.CreateHeader: need a passphrase");
  InitKeys(PassPhrase);
  uint8_t Random[10];
  std::uniform_int_distribution<int> Dist(0, 255);
  // The random bytes pass through the key stream once. The keys are then reset, so EncodeBuffer
  // encrypts the whole 12-byte header from the passphrase state, the same state VerifyHeader
  // starts from.
  for (uint8_t& B : Random) {
    uint8_t Plain = uint8_t(Dist(RandomGenerator()));
    B = uint8_t(Plain ^ StreamByte());
    UpdateKeys(Plain);
  }
  InitKeys(PassPhrase);
  FHeaderCreated = true;
  std::memcpy(Header, Random, 10);
  // Bytes 10 and 11 carry the top two bytes of CheckValue; the decryptor compares only byte 11.
  Header[10] = uint8_t(CheckValue >> 16);
  Header[11] = uint8_t(CheckValue >> 24);
  EncodeBuffer(Header, 12);
}

void TZipEncryptEngine::EncodeBuffer(void* Buffer, int64_t Count) {
  LUMEN_ASSERT(FHeaderCreated, "TZipEncryptEngine.EncodeBuffer: must call CreateHeader first");
  auto* P = static_cast<uint8_t*>(Buffer);
  for (int64_t I = 0; I < Count; ++I) {
    uint8_t Plain = P[I];
    P[I] = uint8_t(Plain ^ StreamByte());
    UpdateKeys(Plain);
  }
}

TZipDecryptStream::TZipDecryptStream(TStream* Inner, uint32_t CheckValue, std::string PassPhrase)
    : FInner(Inner), FPassPhrase(std::move(PassPhrase)), FCheckValue(CheckValue) {
  LUMEN_ASSERT(Inner != nullptr, "TZipDecryptStream.Create: no inner stream");
}

bool TZipDecryptStream::VerifyHeader() {
  uint8_t Header[12];
  FInner->ReadBuffer(Header, 12);
  FStarted = FEngine.VerifyHeader(Header, FPassPhrase, FCheckValue);
  // On a failed check the inner stream is stepped back 12 bytes, so the header can be read again.
  if (!FStarted) FInner->Seek(-12, soCurrent);
  return FStarted;
}

int64_t TZipDecryptStream::Read(void* Buffer, int64_t Count) {
  LUMEN_ASSERT(FStarted, "TZipDecryptStream.Read: the stream header has not been verified");
  int64_t N = FInner->Read(Buffer, Count);
  // Only the bytes actually read are decoded, so the keys stay in step with the bytes taken from
  // the inner stream.
  if (N > 0) FEngine.Decode(Buffer, N);
  return N;
}

int64_t TZipDecryptStream::Write(const void*, int64_t) {
  AssertFailed("TZipDecryptStream.Write: the stream is Read-only", __FILE__, __LINE__);
}

int64_t TZipDecryptStream::Seek(int64_t Offset, int Origin) { return FInner->Seek(Offset, Origin); }

TZipEncryptStream::TZipEncryptStream(TStream* Inner, uint32_t CheckValue, std::string_view PassPhrase)
    : FInner(Inner) {
  LUMEN_ASSERT(Inner != nullptr, "TZipEncryptStream.Create: no inner stream");
  uint8_t Header[12];
  FEngine.CreateHeader(Header, PassPhrase, CheckValue);
  // The header is written during construction, at the inner stream's current position and before
  // any data.
  FInner->WriteBuffer(Header, 12);
}

int64_t TZipEncryptStream::Read(void*, int64_t) {
  AssertFailed("TZipEncryptStream.Read: the stream is Write-only", __FILE__, __LINE__);
}

int64_t TZipEncryptStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  // Data is copied into FWork, which only grows, so the caller's buffer is never encrypted in
  // place.
  if (int64_t(FWork.size()) < Count) FWork.resize(size_t(Count));
  std::memcpy(FWork.data(), Buffer, size_t(Count));
  FEngine.EncodeBuffer(FWork.data(), Count);
  return FInner->Write(FWork.data(), Count);
}

int64_t TZipEncryptStream::Seek(int64_t Offset, int Origin) { return FInner->Seek(Offset, Origin); }
