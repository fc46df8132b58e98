/*
 * Tests the ZIP traditional-encryption code: the CRC-32 functions against known check values, the
 * encrypt and decrypt engines' 12-byte header and round trip, the stream wrappers over an inner
 * stream, and the assertions raised when an engine or stream is used before its header step or in
 * the wrong direction.
 */
#include "LumenZipEnc.h"

#include <gtest/gtest.h>

#include <functional>

#include "Classes.h"
#include "SysUtils.h"

TEST(LumenZipEnc, CRC32MatchesTheZipFormat) {
  EXPECT_EQ(CRC32OfString(""), 0u);
  EXPECT_EQ(CRC32OfString("abc"), 0x352441C2u);
  // 0xCBF43926 is the standard CRC-32 check value for "123456789".
  EXPECT_EQ(CRC32OfString("123456789"), 0xCBF43926u);
  // The single table step, wrapped in the usual complements, is the same CRC.
  std::string Data = "The quick brown fox jumps over the lazy dog";
  // The register starts at 0xFFFFFFFF and is complemented at the end. CRC32Append instead
  // continues from a finished CRC, starting from 0.
  uint32_t C = 0xFFFFFFFFu;
  for (char B : Data) C = UpdateCRC32(uint8_t(B), C);
  EXPECT_EQ(~C, CRC32OfString(Data));
  EXPECT_EQ(CRC32Append(CRC32Append(0, Data.data(), 10), Data.data() + 10, Data.size() - 10), CRC32OfString(Data));
}

TEST(LumenZipEnc, EnginesRoundTripAndCheckOneHeaderByte) {
  const uint32_t Check = 0xA1B2C3D4u;
  int Accepted = 0;
  for (int Round = 0; Round < 512; ++Round) {
    uint8_t Header[12];
    TZipEncryptEngine Enc;
    Enc.CreateHeader(Header, "secret", Check);
    EXPECT_TRUE(Enc.GetHeaderCreated());
    std::string Plain = "payload " + std::to_string(Round);
    std::string Data = Plain;
    Enc.EncodeBuffer(Data.data(), int64_t(Data.size()));
    EXPECT_NE(Data, Plain);

    TZipDecryptEngine Dec;
    ASSERT_TRUE(Dec.VerifyHeader(Header, "secret", Check));
    Dec.Decode(Data.data(), int64_t(Data.size()));
    EXPECT_EQ(Data, Plain);
    TZipDecryptEngine Wrong;
    // A password differing only in case must fail, except for chance matches of the single checked
    // byte.
    if (Wrong.VerifyHeader(Header, "Secret", Check)) ++Accepted;
  }
  // One byte in 256 matches by chance: a handful of passes, never most.
  EXPECT_LT(Accepted, 16);
}

TEST(LumenZipEnc, StreamsAddTwelveHeaderBytesAndReadBackTheData) {
  TMemoryStream Inner;
  std::string Plain(1000, '\0');
  for (size_t I = 0; I < Plain.size(); ++I) Plain[I] = char(I * 7);
  std::string Caller = Plain;
  {
    // Construction writes the 12 header bytes to the inner stream at once, before any data.
    TZipEncryptStream W(&Inner, 0x12345678u, "pw");
    EXPECT_EQ(Inner.GetSize(), 12);
    W.WriteBuffer(Caller.data(), 600);
    W.WriteBuffer(Caller.data() + 600, 400);
  }
  // Encryption works on a copy, so the caller's buffer is unchanged after writing.
  EXPECT_EQ(Caller, Plain);
  EXPECT_EQ(Inner.GetSize(), 12 + 1000);

  Inner.SetPosition(0);
  TZipDecryptStream R(&Inner, 0x12345678u, "pw");
  ASSERT_TRUE(R.VerifyHeader());
  std::string Back(1000, '\0');
  R.ReadBuffer(Back.data(), 1000);
  EXPECT_EQ(Back, Plain);

  // A failed check puts the inner stream back where it was.
  bool SawFailure = false;
  // Several wrong passwords are tried, since any one of them can pass the one-byte check by
  // chance.
  for (const char* Pass : {"x1", "x2", "x3", "x4"}) {
    Inner.SetPosition(0);
    TZipDecryptStream Bad(&Inner, 0x12345678u, Pass);
    if (!Bad.VerifyHeader()) {
      SawFailure = true;
      EXPECT_EQ(Inner.GetPosition(), 0);
      break;
    }
  }
  EXPECT_TRUE(SawFailure);

  // Five bytes are fewer than the 12-byte header, so verifying fails with a read error rather than
  // returning false.
  TMemoryStream Short(std::string(5, 'x'));
  TZipDecryptStream S(&Short, 0, "pw");
  EXPECT_THROW(S.VerifyHeader(), EReadError);
}

TEST(LumenZipEnc, MisuseEndsInAssertions) {
  TMemoryStream Inner;
  char Buf[4] = {};
  uint8_t Header[12] = {};
  // Each case decodes or encodes before verifying or creating the header, uses an empty password,
  // reads or writes the decrypt stream unverified, or reads from the write-only encrypt stream.
  std::function<void()> Cases[] = {
      [&] { TZipDecryptEngine().Decode(Buf, 4); },
      [&] { TZipEncryptEngine().EncodeBuffer(Buf, 4); },
      [&] { TZipDecryptEngine().VerifyHeader(Header, "", 0); },
      [&] { TZipEncryptEngine().CreateHeader(Header, "", 0); },
      [&] { TZipDecryptStream(&Inner, 0, "pw").Read(Buf, 4); },
      [&] { TZipDecryptStream(&Inner, 0, "pw").Write(Buf, 4); },
      [&] { TZipEncryptStream(&Inner, 0, "pw").Read(Buf, 4); },
  };
  for (auto& C : Cases) EXPECT_THROW(C(), EAssertionFailed);
  try {
    TZipDecryptEngine().Decode(Buf, 4);
  } catch (const EAssertionFailed& E) {
    // The assertion names the method and its precondition, and reports the source file.
    EXPECT_EQ(E.Text(), "TZipDecryptEngine.Decode: must successfully call VerifyHeader first");
    EXPECT_EQ(E.FileName(), "LumenZipEnc.cpp");
  }
}
