// The program's cipher calls reach the crypto library through the loader
// it opens on the first call: linked as the program is, the library is not
// there before that call, and the grid-settings cipher gives the bytes the
// library gives when linked directly.
#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <string>

#include "VelaXMLDocCipher.h"

namespace {

bool CryptoLoaded() {
  bool Found = false;
  dl_iterate_phdr(
      [](dl_phdr_info* Info, size_t, void* Data) {
        if (Info->dlpi_name && std::strstr(Info->dlpi_name, "libcrypto.so")) *static_cast<bool*>(Data) = true;
        return 0;
      },
      &Found);
  return Found;
}

std::string FromHex(const std::string& Hex) {
  std::string Out;
  for (size_t I = 0; I + 1 < Hex.size(); I += 2) Out += char(std::stoi(Hex.substr(I, 2), nullptr, 16));
  return Out;
}

TEST(LazyCryptoTest, TheLibraryComesWithTheFirstCipherCallAndGivesTheSameBytes) {
  EXPECT_FALSE(CryptoLoaded());
  const std::string Key = FromHex("00112233445566778899AABBCCDDEEFF");
  // Two-key triple DES, ECB, no padding; the last block carries the count
  // of bytes of a short tail (none here).
  const std::string Cipher = EncipherVelaBlocks(Key, "Sixteen byte txt");
  EXPECT_EQ(Cipher, FromHex("d818cf456189981fe7364d67bbe0c93ffb09759972301af4"));
  EXPECT_TRUE(CryptoLoaded());
  EXPECT_EQ(DecipherVelaBlocks(Key, Cipher), "Sixteen byte txt");
  EXPECT_EQ(DecipherVelaBlocks(Key, EncipherVelaBlocks(Key, "tail of 11b")), "tail of 11b");
}

}  // namespace
