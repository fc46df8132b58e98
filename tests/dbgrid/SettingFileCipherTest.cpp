// The enciphered envelope of setting files: the cipher against published
// values, the block rule, telling plain files from enciphered ones, a file
// made by hand with other tools, and damaged input.
#include "DBGridFixture.h"

#include <chrono>

#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LumenCompressUtils.h"
#include "VelaXMLDocCipher.h"

namespace {

const std::string ShippedKey = VelaCipherKeyFromHex("5a19e3707b2c84d6f0a1963e28bd4c17");

std::string Hex(const std::string& Bytes) {
  static const char* D = "0123456789abcdef";
  std::string S;
  for (unsigned char C : Bytes) {
    S += D[C >> 4];
    S += D[C & 15];
  }
  return S;
}

std::string Unhex(const std::string& H) {
  std::string S;
  for (size_t I = 0; I + 1 < H.size(); I += 2) S += char(std::stoi(H.substr(I, 2), nullptr, 16));
  return S;
}

// One block deciphered straight through OpenSSL, apart from the unit.
std::string DecipherOneBlock(const std::string& Key, const std::string& Block) {
  EVP_CIPHER_CTX* C = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(C, EVP_des_ede_ecb(), nullptr, reinterpret_cast<const unsigned char*>(Key.data()), nullptr);
  EVP_CIPHER_CTX_set_padding(C, 0);
  unsigned char Out[16];
  int N = 0;
  EVP_DecryptUpdate(C, Out, &N, reinterpret_cast<const unsigned char*>(Block.data()), 8);
  EVP_CIPHER_CTX_free(C);
  return std::string(reinterpret_cast<char*>(Out), 8);
}

// Made with Python's zlib (level 2) and "openssl enc -des-ede-ecb -nopad"
// under the shipped key, header bytes 4..19 set to 0x64..0x73.
const char* const HandMadeFile =
    "000000016465666768696a6b6c6d6e6f70717273299948116c02fd5d3a415e5afbf62e6b5e2993dfce8ff4381d912ab1155047b08"
    "104f2755a5e7c22ee8b224bb713547d8369d93b831a8541746c016578fa96b18b71673425ef2e029d363045bc74f54c1fd83acf63"
    "005d0d790e6484018118437bb0e44ead981820ccd906524e55b85bcc274b6ce1f709404b24c11c80beab7a0e315deff55990097b"
    "3b6cd616bf1c943c702ef8a2660b469b7d5596dbb0571a";

}  // namespace

TEST(SettingFileCipher, PublishedDESValuesAndOneBlockUnderTheShippedKey) {
  struct {
    const char* Key;  // K1 = K2: two-key triple DES is single DES
    const char* Plain;
    const char* Cipher;
  } const Cases[] = {
      {"133457799BBCDFF1133457799BBCDFF1", "0123456789abcdef", "85e813540f0ab405"},
      {"0E329232EA6D0D730E329232EA6D0D73", "8787878787878787", "0000000000000000"},
      {"5a19e3707b2c84d6f0a1963e28bd4c17", "0011223344556677", "c55e2cdc1c2c3fc0"},
  };
  for (const auto& C : Cases) {
    const std::string Out = EncipherVelaBlocks(VelaCipherKeyFromHex(C.Key), Unhex(C.Plain));
    ASSERT_EQ(Out.size(), 16u);
    EXPECT_EQ(Hex(Out.substr(0, 8)), C.Cipher) << C.Key;
  }
  for (const char* Bad : {"", "5a19", "5a19e3707b2c84d6f0a1963e28bd4c1g", "5a19e3707b2c84d6f0a1963e28bd4c1700"})
    EXPECT_THROW(VelaCipherKeyFromHex(Bad), EVelaException) << Bad;
}

TEST(SettingFileCipher, LastBlockCarriesItsDataCount) {
  for (size_t Len : {0, 1, 7, 8, 15, 16, 17}) {
    std::string Data;
    for (size_t I = 0; I < Len; ++I) Data += char('a' + I);
    const std::string Cipher = EncipherVelaBlocks(ShippedKey, Data);
    EXPECT_EQ(Cipher.size(), (Len / 8 + 1) * 8) << Len;
    std::string Last = DecipherOneBlock(ShippedKey, Cipher.substr(Cipher.size() - 8));
    std::string Expected = Data.substr(Len / 8 * 8);
    Expected.resize(7, '\0');
    Expected += char(Len % 8);
    EXPECT_EQ(Hex(Last), Hex(Expected)) << Len;
    EXPECT_EQ(DecipherVelaBlocks(ShippedKey, Cipher), Data) << Len;
  }
  // A count above 7, a cut block and no block at all are refused.
  std::string Bad(8, '\0');
  Bad[7] = 8;
  EXPECT_THROW(DecipherVelaBlocks(ShippedKey, EncipherVelaBlocks(ShippedKey, "12345678").substr(0, 8) +
                                                  EncipherVelaBlocks(ShippedKey, Bad).substr(0, 8)),
               EVelaException);
  EXPECT_THROW(DecipherVelaBlocks(ShippedKey, std::string(12, 'x')), ECipherException);
  EXPECT_THROW(DecipherVelaBlocks(ShippedKey, ""), ECipherException);
}

TEST_F(GridSettingTest, HandMadeEncipheredFileReads) {
  TTempDir Dir;
  WriteWholeFile(Dir / "Hand.Kelp", Unhex(HandMadeFile));
  TVelaDBGridSettingXMLReader::LoadFromFile(Dir / "Hand.Kelp", Setting, ShippedKey);
  EXPECT_EQ(Setting->GetDescription(), "hand");
  EXPECT_EQ(Setting->GetFixedCols(), 3);

  // Through the component, with the key the program sets.
  TVelaDBGridSetting S(Form.get());
  S.setObjectName("S");
  S.SetCipherKey(ShippedKey);
  S.SetPersistentValue(Dir / "Hand.Kelp");
  S.SetActive(true);
  EXPECT_EQ(S.GetFixedCols(), 3);
  // Without the key the file is refused with a message that says why.
  EXPECT_EQ(ErrorMessage<EVelaException>([&] { TVelaDBGridSettingXMLReader::LoadFromFile(Dir / "Hand.Kelp", Setting); }),
            "网格设置文件已加密，但没有提供解密密钥");
}

TEST_F(GridSettingTest, TwoSavesDifferOnlyInTheRandomHeaderBytesAndLoadBack) {
  Setting->ColSettings().Add(-1);
  Setting->SetDescription("保存");
  TTempDir Dir;
  TVelaDBGridSettingXMLWriter::SaveToFile(Dir / "a.Kelp", Setting, true, ShippedKey);
  TVelaDBGridSettingXMLWriter::SaveToFile(Dir / "b.Kelp", Setting, true, ShippedKey);
  const std::string A = ReadWholeFile(Dir / "a.Kelp"), B = ReadWholeFile(Dir / "b.Kelp");
  ASSERT_EQ(A.size(), B.size());
  EXPECT_EQ(A.substr(0, 4), std::string("\0\0\0\1", 4));
  EXPECT_EQ(A.substr(20), B.substr(20));
  EXPECT_NE(A.substr(4, 16), B.substr(4, 16));
  for (unsigned char C : A.substr(4, 16)) EXPECT_LT(C, 255);

  Ref<IXMLDocument> Doc = NewXMLDocument(true, true);
  TVelaDBGridSettingXMLWriter::WriteToXML(Doc, Setting);
  EXPECT_EQ(LoadXMLDocumentFromFile(Dir / "a.Kelp", ShippedKey)->GetXML(), Doc->GetXML());
  // The component's own save stays plain.
  Setting->SaveToFile(Dir / "c.Kelp");
  EXPECT_EQ(ReadWholeFile(Dir / "c.Kelp").rfind("<?xml ", 0), 0u);
}

TEST(SettingFileCipher, PlainFormsAreToldByTheirFirstBytes) {
  struct {
    std::string Bytes;
    const char* Error;  // nullptr: read as plain XML
  } const Cases[] = {
      {"\xEF\xBB\xBF \r\n<?xml version=\"1.0\"?><o:GridSetting/>", nullptr},
      {"<VelaModel Name=\"m\"/>", nullptr},
      {"<VelaCluster/>", nullptr},
      {"<VelaModelX/>" + std::string(20, ' '), "流中没有数据"},
      {"<velacluster/>" + std::string(20, ' '), "流中没有数据"},
      {"<o:GridSetting Version=\"2.2.6\"/>", "流中没有数据"},
      {std::string("\0\0\0\1", 4) + std::string(16, 'r'), "加密数据不完整"},
      {std::string("\0\0\0\1", 4) + std::string(16, 'r') + "12345", "加密数据不完整"},
      {"short", "加密数据不完整"},
  };
  for (const auto& C : Cases) {
    TMemoryStream S(C.Bytes);
    try {
      Ref<IXMLDocument> Doc = LoadXMLDocumentFromStream(S, ShippedKey);
      EXPECT_EQ(C.Error, nullptr) << C.Bytes;
      EXPECT_TRUE(Doc->GetDocumentElement()) << C.Bytes;
    } catch (const Exception& E) {
      ASSERT_NE(C.Error, nullptr) << C.Bytes << ": " << E.Message();
      EXPECT_EQ(E.Message(), C.Error) << C.Bytes;
    }
  }
}

TEST(SettingFileCipher, DamagedOrOversizedContentIsRefused) {
  auto Envelope = [](const std::string& Compressed) {
    return std::string("\0\0\0\1", 4) + std::string(16, 'h') + EncipherVelaBlocks(ShippedKey, Compressed);
  };
  const std::string Good = ZCompressString("<?xml version=\"1.0\"?><o:GridSetting/>", zcLevel2);
  TMemoryStream Ok(Envelope(Good));
  EXPECT_TRUE(LoadXMLDocumentFromStream(Ok, ShippedKey)->GetDocumentElement());
  for (const std::string& Bad : {Good.substr(0, Good.size() - 3), std::string("xyzzy"), std::string()}) {
    TMemoryStream S(Envelope(Bad));
    EXPECT_THROW(LoadXMLDocumentFromStream(S, ShippedKey), Exception);
  }
  // Past the cap, even where the text is barely packed at all.
  const std::string Stored = ZCompressString(std::string(size_t(VelaSettingMaxText) + 1, ' '), zcNone);
  TMemoryStream S(Envelope(Stored));
  EXPECT_EQ(ErrorMessage<EVelaException>([&] { LoadXMLDocumentFromStream(S, ShippedKey); }),
            "网格设置过大，不能读取：解压后的文本超过上限2097152字节");
}

// A few kilobytes of cipher text may not unpack into megabytes of text: the
// loader takes at most 128 bytes of text per byte of cipher text (an XML
// text packed at level 2 comes to a few dozen), well below the cap.
TEST(SettingFileCipher, TextPackedTighterThanAllowedIsRefusedFast) {
  auto Envelope = [](const std::string& Compressed) {
    return std::string("\0\0\0\1", 4) + std::string(16, 'h') + EncipherVelaBlocks(ShippedKey, Compressed);
  };
  auto Text = [](size_t Elements) {
    std::string T = "<?xml version=\"1.0\"?><o:GridSetting>";
    for (size_t I = 0; I < Elements; ++I) T += "<p/>";
    return T + "</o:GridSetting>";
  };
  const std::string Refused = "网格设置过大，不能读取：解压后的文本超过压缩数据的128倍";
  for (TZCompressionLevel Level : {zcLevel2, zcLevel9}) {
    const std::string Bomb = ZCompressString(Text(1 << 18), Level);  // 1 MB of text
    ASSERT_LT(Bomb.size(), 32768u);
    TMemoryStream S(Envelope(Bomb));
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorMessage<EVelaException>([&] { LoadXMLDocumentFromStream(S, ShippedKey); }), Refused);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count(), 1.0);
  }
  // Text that packs just as tight is saved in stored blocks and loads back.
  Ref<IXMLDocument> Doc = NewXMLDocument(true, true);
  Doc->SetXML(Text(50000));
  TMemoryStream Saved;
  WriteXMLDocumentEnciphered(Doc, Saved, ShippedKey);
  EXPECT_GT(Saved.GetSize(), 200000);
  EXPECT_EQ(LoadXMLDocumentFromStream(Saved, ShippedKey)->GetXML(), Doc->GetXML());
  // Text that packs as XML usually does keeps its level-2 form.
  std::string Varied = "<?xml version=\"1.0\"?><o:GridSetting>";
  for (int I = 0; I < 5000; ++I) Varied += "<o:ColSetting DisplayWidth=\"" + std::to_string(I * 7919 % 1000) + "\"/>";
  Doc->SetXML(Varied + "</o:GridSetting>");
  TMemoryStream Packed;
  WriteXMLDocumentEnciphered(Doc, Packed, ShippedKey);
  EXPECT_LT(Packed.GetSize(), int64_t(Doc->GetXML().size() / 4));
  EXPECT_EQ(LoadXMLDocumentFromStream(Packed, ShippedKey)->GetXML(), Doc->GetXML());
}

// What the loader would refuse for its size is not written.
TEST(SettingFileCipher, TextPastTheCapIsNotWritten) {
  Ref<IXMLDocument> Doc = NewXMLDocument(true, true);
  Doc->SetXML("<?xml version=\"1.0\"?><o:GridSetting/>");
  Doc->GetDocumentElement()->SetText(std::string(size_t(VelaSettingMaxText), 'x'));
  TMemoryStream S;
  EXPECT_EQ(ErrorMessage<EVelaException>([&] { WriteXMLDocumentEnciphered(Doc, S, ShippedKey); }),
            "网格设置过大，不能保存：文本有2097225字节，超过上限2097152字节");
  EXPECT_EQ(S.GetSize(), 0);
}

// The header's padding bytes (0 to 254) come from the system's generator,
// not from a generator kept in the process: a copy of the process (and,
// alike, another thread) must not draw the same bytes as this one.
TEST(SettingFileCipher, HeaderPaddingIsNotRepeatedByACopyOfTheProcess) {
  Ref<IXMLDocument> Doc = NewXMLDocument(true, true);
  Doc->SetXML("<?xml version=\"1.0\"?><o:GridSetting/>");
  auto Padding = [&] {
    TMemoryStream S;
    WriteXMLDocumentEnciphered(Doc, S, ShippedKey);
    return S.DataString().substr(4, size_t(VelaCipherHeaderSize) - 4);
  };
  for (int I = 0; I < 200; ++I) EXPECT_EQ(Padding().find('\xFF'), std::string::npos);
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    std::string P = Padding();
    ssize_t Written = write(Pipe[1], P.data(), P.size());
    _exit(Written == ssize_t(P.size()) ? 0 : 1);
  }
  close(Pipe[1]);
  std::string Mine = Padding();
  std::string Theirs(Mine.size(), '\0');
  ssize_t Got = read(Pipe[0], Theirs.data(), Theirs.size());
  close(Pipe[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  ASSERT_EQ(Got, ssize_t(Mine.size()));
  EXPECT_NE(Hex(Theirs), Hex(Mine));
}
