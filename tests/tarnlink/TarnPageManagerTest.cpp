// New empty stores, the version checks, page ids and global data.
#include <gtest/gtest.h>

#include "PageManager.h"
#include "TarnFixture.h"
#include "TestSupport.h"

using namespace tarnfixture;

// The used end is the header (20) plus the global area plus two 4096-byte directory pages: 20 +
// 128 + 8192 = 8340, and 20 + 120 + 8192 = 8332.
TEST(TarnPageManager, NewEmptyStoreOfEachVersion) {
  struct {
    int G;
    uint32_t UsedEnd;
  } const Cases[] = {{128, 8340}, {120, 8332}};
  for (auto& C : Cases) {
    TTempDir Dir;
    {
      TFileStream S(Dir / "n.Qty", fmCreate);
      TPageManager M(&S, 8, 1024, true, C.G);
      EXPECT_EQ(M.GetCache()->GetUsedEnd(), C.UsedEnd);
      // A new store has no data pages, so the page limit is 0.
      EXPECT_EQ(M.GetPageLimit(), 0u);
    }
    std::string B = ReadWholeFile(Dir / "n.Qty");
    ASSERT_EQ(B.size(), 1048576u) << C.G;
    EXPECT_EQ(B.substr(0, 8), "QMX00001");
    EXPECT_EQ(GetU32At(B, 8), uint32_t(C.G));
    EXPECT_EQ(GetU32At(B, 12), C.UsedEnd);
    EXPECT_EQ(GetU32At(B, 16), 1048576u);
    EXPECT_EQ(B.substr(20, size_t(C.G)), std::string(size_t(C.G), '\0'));
    // Each of the two directory pages starts with a zero u32 and then 409 u16 values counting 0 to
    // 408, which end at byte 4 + 2 * 409 = 822; the rest of the page is zero.
    for (size_t Dir0 : {size_t(20 + C.G), size_t(20 + C.G + 4096)}) {
      EXPECT_EQ(GetU32At(B, Dir0), 0u);
      for (int I = 0; I < 409; ++I)
        ASSERT_EQ(uint8_t(B[Dir0 + 4 + 2 * size_t(I)]) | uint8_t(B[Dir0 + 5 + 2 * size_t(I)]) << 8, I);
      EXPECT_GE(B.find_first_not_of('\0', Dir0 + 822), Dir0 + 4096);
    }
    // Nothing but zeros follows the used end, up to the 1048576-byte allocated length.
    EXPECT_EQ(B.find_first_not_of('\0', C.UsedEnd), std::string::npos);
  }
}

TEST(TarnPageManager, RefusesForeignFilesAndSizes) {
  struct {
    const char* Name;
    int StoreG, OpenG;
    const char* Magic;
    const char* Error;
  } const Cases[] = {
      {"same version", 128, 128, "QMX00001", ""},
      {"52031 store opened as 71999", 120, 128, "QMX00001", "全局数据大小错误"},
      {"71999 store opened as 52031", 128, 120, "QMX00001", "全局数据大小错误"},
      {"other magic", 128, 128, "QMX00002", "数据库文件版本错误"},
      {"magic first, size after", 120, 128, "qMX00001", "数据库文件版本错误"},
  };
  // Each case builds an empty store of StoreG and overwrites its magic; the last case shows the
  // magic is checked before the global size, so its error wins.
  for (auto& C : Cases) {
    TMemoryStream S;
    TPageManager::InitStoreFile(&S, C.StoreG);
    std::string Bytes = S.DataString();
    std::memcpy(Bytes.data(), C.Magic, 8);
    TMemoryStream In(Bytes);
    EXPECT_EQ(ErrorMessage<Exception>([&] { TPageManager M(&In, 8, 1024, false, C.OpenG, true); }), C.Error)
        << C.Name;
    // A refused file is closed untouched.
    EXPECT_EQ(In.DataString(), Bytes) << C.Name;
  }
}

TEST(TarnPageManager, PageIdsAndMissingPages) {
  // A page id sets bit 23, puts the directory at bit 19, the entry at bit 10 and the slot in the
  // low 10 bits.
  EXPECT_EQ(EncodePageID(0, 0, 0), 0x800000u);
  EXPECT_EQ(EncodePageID(1, 408, 679), 0x800000u | 1u << 19 | 408u << 10 | 679u);
  TTarnPageAddress A;
  ASSERT_TRUE(DecodePageID(EncodePageID(1, 408, 679), A));
  EXPECT_EQ(A.Directory, 1);
  EXPECT_EQ(A.Entry, 408);
  EXPECT_EQ(A.Slot, 679);
  // 0 and 0x400000 lack bit 23; 0x1800000 and 0x80800000 set bits above it; 0xFFFFFFFF does both.
  for (uint32_t Bad : {0u, 0x400000u, 0x1800000u, 0x80800000u, 0xFFFFFFFFu}) EXPECT_FALSE(DecodePageID(Bad, A)) << Bad;

  TMemoryStream S;
  TPageManager M(&S, 8, 1024, true, 128);
  // In an empty store a well-formed id gives the missing-page error, while id 0 gives the
  // invalid-id message.
  EXPECT_EQ(ErrorMessage<Exception>([&] { M.GetPage(EncodePageID(0, 0, 0)); }), "页不存在");
  EXPECT_EQ(ErrorMessage<Exception>([&] { M.GetPage(EncodePageID(15, 511, 1023)); }), "页不存在");
  EXPECT_NE(ErrorMessage<Exception>([&] { M.GetPage(0); }).find("无效的页号"), std::string::npos);
}

TEST(TarnPageManager, GlobalDataBoundsFollowTheVersion) {
  struct {
    int G;
    int Offset, Length;
    bool Ok;
  } const Cases[] = {{128, 120, 8, true}, {120, 120, 8, false}, {120, 112, 8, true},
                     {128, 0, 128, true}, {128, 1, 128, false}};
  for (auto& C : Cases) {
    TMemoryStream S;
    TPageManager M(&S, 8, 1024, true, C.G);
    uint8_t Buf[128];
    std::string Error = ErrorMessage<Exception>([&] { M.ReadGlobalData(C.Offset, Buf, C.Length); });
    EXPECT_EQ(Error, C.Ok ? "" : "访问全局数据时发生越界") << C.G << " " << C.Offset;
  }
}

TEST(TarnPageManager, ReadsPagesThroughBothDirectoryLevels) {
  TTempDir Dir;
  WriteWholeFile(Dir / "s.Qty", Store71999());
  TFileStream F(Dir / "s.Qty", fmOpenRead);
  TPageManager M(&F, 8, 1024, false, 128, true);
  EXPECT_EQ(M.GetPageLimit(), 7u);
  // Slots 0 to 5 of directory 0, entry 0, resolve through the second-level page at 8340 to
  // PageAt(0) to PageAt(5); slot 6 has no entry and reads as missing.
  for (int K = 0; K < 6; ++K) {
    TPageCacheFrame* P = M.GetPage(Id(K));
    EXPECT_EQ(P->Offset, PageAt(K));
    M.ReleasePage(P);
  }
  EXPECT_EQ(ErrorMessage<Exception>([&] { M.GetPage(Id(6)); }), "页不存在");
  uint8_t Slot[8];
  // Global offset 80 is the eight-byte slot 10, whose second u32 holds the root id Id(5).
  M.ReadGlobalData(80, Slot, 8);
  EXPECT_EQ(GetU32(Slot + 4), Id(5));
}
