// Damage to the hand-made store, one change at a time: each must end the read
// with a clear error, never a crash or a hang.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "TarnDornQtyManager.h"
#include "TarnFixture.h"
#include "TarnStoreWriter.h"
#include "TestSupport.h"

using namespace tarnfixture;

namespace {

std::string ReadError(const std::string& Bytes, const TTarnStoreVersion& Version = TarnStoreVersion71999) {
  TTempDir Dir;
  WriteWholeFile(Dir / "ProjData_ 0.Qty", Bytes);
  return ErrorMessage<Exception>([&] {
    TTarnDornQtyManager M(Version);
    M.Open(Dir / "ProjData.Qty");
    std::vector<TTarnEntReportQtyRecord> Records;
    M.ReadAllReportQtyRecords(Records);
  });
}

const size_t R0Len = R0().size();
const uint32_t Leaf0 = PageAt(3), Leaf1 = PageAt(4), Root = PageAt(5);

struct TCorruption {
  const char* Name;
  std::function<void(std::string&)> Damage;
  const char* Error;  // a part of the message
};

const TCorruption Corruptions[] = {
    {"magic", [](std::string& S) { S[7] = '2'; }, "数据库文件版本错误"},
    {"shorter than a header", [](std::string& S) { S.resize(12); }, "数据库文件版本错误"},
    {"empty file", [](std::string& S) { S.clear(); }, "数据库文件版本错误"},
    {"global data size of the other version", [](std::string& S) { SetU32(S, 8, 120); }, "全局数据大小错误"},
    {"used end beyond the file", [](std::string& S) { SetU32(S, 12, UsedEnd + 4096); }, "已用长度"},
    {"file cut short", [](std::string& S) { S.resize(UsedEnd - 100); }, "已用长度"},
    {"used end inside the directories", [](std::string& S) { SetU32(S, 12, Base - 1); }, "已用长度"},
    {"directory entry empty", [](std::string& S) { SetU32(S, DirAt + 824 + 4, 0); }, "页不存在"},
    {"second-level slot empty", [](std::string& S) { SetU32(S, Base + 1376 + 20, 0); }, "页不存在"},
    {"second-level page in the header", [](std::string& S) { SetU32(S, DirAt + 824 + 4, 100); }, "越界"},
    {"second-level page past the used end", [](std::string& S) { SetU32(S, DirAt + 824 + 4, UsedEnd - 4095); },
     "越界"},
    {"data page past the used end", [](std::string& S) { SetU32(S, Base + 1376 + 20, UsedEnd); }, "越界"},
    {"data page offset near 4 GiB", [](std::string& S) { SetU32(S, Base + 1376 + 20, 0xFFFFF000u); }, "越界"},
    {"root id not a page id", [](std::string& S) { SetU32(S, GlobalSlot10 + 4, 0x01800005); }, "无效的页号"},
    {"root id in directory 1, which is empty", [](std::string& S) { SetU32(S, GlobalSlot10 + 4, 0x880005); },
     "页不存在"},
    {"root id in directory 15", [](std::string& S) { SetU32(S, GlobalSlot10 + 4, 0xF80005); }, "页不存在"},
    {"root id with slot 700", [](std::string& S) { SetU32(S, GlobalSlot10 + 4, 0x800000 | 700); }, "页不存在"},
    {"root id with entry 500", [](std::string& S) { SetU32(S, GlobalSlot10 + 4, 0x800000 | 500 << 10); },
     "页不存在"},
    {"inner key count above 254", [](std::string& S) { SetU32(S, Root + 16, 255); }, "键数"},
    {"leaf key count huge", [](std::string& S) { SetU32(S, Leaf0 + 16, 0xFFFFFFFF); }, "键数"},
    {"inner node whose child is itself", [](std::string& S) { SetU32(S, Root + 2056, Id(5)); }, "层数"},
    {"leaf linked to itself", [](std::string& S) { SetU32(S, Leaf1 + 12, Id(4)); }, "叶链"},
    {"leaf linked to an inner node", [](std::string& S) { SetU32(S, Leaf0 + 12, Id(5)); }, "非叶节点"},
    {"leaf linked to a missing page", [](std::string& S) { SetU32(S, Leaf0 + 12, Id(9)); }, "页不存在"},
    {"block chain in a circle", [](std::string& S) { SetU32(S, PageAt(2) + 12, Id(1)); }, "块链"},
    {"block chain into a missing page", [](std::string& S) { SetU32(S, PageAt(2) + 12, Id(50)); }, "页不存在"},
    {"record length past the page", [](std::string& S) { SetU16(S, PageAt(0) + 16, 4079); }, "超出页尾"},
    {"record offset in the page header", [](std::string& S) { SetU32(S, Leaf1 + 2060, 17); }, "块偏移"},
    {"record offset past the page", [](std::string& S) { SetU32(S, Leaf1 + 2060, 5000); }, "块偏移"},
    {"record shorter than its fields", [](std::string& S) { SetU16(S, PageAt(0) + 16, 60); }, "截断"},
    {"string length beyond the record",
     [](std::string& S) { SetU32(S, PageAt(0) + 18 + 4, 0xFFFFFFF0u); }, "截断"},
    {"unused string length beyond the record",
     [](std::string& S) { SetU32(S, PageAt(0) + 20 + R0Len + 4 + 4 + 8 + 16 + 2 + 24 + 1, 70000); }, "截断"},
    {"quantity code not valid code page 936",
     [](std::string& S) { S[PageAt(0) + 18 + 8] = char(0xFF); }, "工程量代码"},
    // A zeroed root is an inner node without keys, not an empty table.
    {"root page zeroed", [](std::string& S) { S.replace(Root, 4096, 4096, '\0'); }, "内部节点没有键"},
    {"root data offset between two pages", [](std::string& S) { SetU32(S, Base + 1376 + 20, Root - 2048); },
     "页边界"},
    {"leaf data offset off by one", [](std::string& S) { SetU32(S, Base + 1376 + 12, Leaf0 + 1); }, "页边界"},
    // Each entry alone is sound; together they read the chain far more often
    // than the file has pages.
    {"every entry of a full leaf points at the chain",
     [](std::string& S) {
       SetU32(S, Leaf0 + 16, 254);
       for (size_t I = 0; I < 254; ++I) {
         SetU32(S, Leaf0 + 2056 + 8 * I, Id(1));
         SetU32(S, Leaf0 + 2060 + 8 * I, 16);
       }
     },
     "读出的块多于文件所含的"},
};

}  // namespace

TEST(TarnStoreCorruption, EveryDamageEndsInAClearError) {
  ASSERT_EQ(ReadError(Store71999()), "");
  for (const TCorruption& C : Corruptions) {
    std::string S = Store71999();
    C.Damage(S);
    std::string Error = ReadError(S);
    EXPECT_NE(Error.find(C.Error), std::string::npos) << C.Name << ": \"" << Error << "\"";
  }
}

TEST(TarnStoreCorruption, ADamagedTableThatIsNeverReadDoesNotFailTheRead) {
  // Slot 3's root and slot 15's head are garbage; only slot 10 is read.
  std::string S = Store71999();
  SetU32(S, 20 + 3 * 8 + 4, 0x01234567);
  SetU32(S, 20 + 15 * 8, 0xFFFFFFFF);
  SetU32(S, 20 + 15 * 8 + 4, Id(600));
  EXPECT_EQ(ReadError(S), "");
}

TEST(TarnStoreCorruption, TheOtherVersionsStoreIsRefusedByBoth) {
  // 71999 checks the size before the page manager opens the file; 52031 has
  // the page manager refuse it. Either way the caller can try the next one.
  EXPECT_EQ(ReadError(Store71999(), TarnStoreVersion52031), "全局数据大小错误");
  std::string S = Store71999();
  SetU32(S, 8, 120);
  EXPECT_EQ(ReadError(S, TarnStoreVersion71999), "全局数据大小错误");
  // A foreign size wins over a broken magic in 71999 only.
  S[0] = 'X';
  EXPECT_EQ(ReadError(S, TarnStoreVersion71999), "全局数据大小错误");
  EXPECT_EQ(ReadError(S, TarnStoreVersion52031), "数据库文件版本错误");
}

// Only a name that holds nothing reads as a missing split file.
TEST(TarnStoreCorruption, ASplitFileThatIsNoFileIsRefused) {
  TTempDir Dir;
  WriteWholeFile(Dir / "ProjData_ 0.Qty", Store71999());
  auto Read = [&] {
    return ErrorMessage<Exception>([&] {
      TTarnDornQtyManager M(TarnStoreVersion71999);
      M.Open(Dir / "ProjData.Qty");
      std::vector<TTarnEntReportQtyRecord> Records;
      M.ReadAllReportQtyRecords(Records);
      EXPECT_EQ(Records.size(), 3u);
    });
  };
  EXPECT_EQ(Read(), "");
  std::filesystem::create_directory(Dir / "ProjData_ 3.Qty");
  EXPECT_EQ(Read(), "存储文件 " + Dir / "ProjData_ 3.Qty" + " 不是可读的文件");
  std::filesystem::remove(Dir / "ProjData_ 3.Qty");
  std::filesystem::create_symlink(Dir / "nowhere", Dir / "ProjData_ 5.Qty");
  EXPECT_EQ(Read(), "存储文件 " + Dir / "ProjData_ 5.Qty" + " 不是可读的文件");
  // A link to a store is read as the store.
  std::filesystem::remove(Dir / "ProjData_ 5.Qty");
  WriteWholeFile(Dir / "other.Qty", Store71999());
  std::filesystem::create_symlink(Dir / "other.Qty", Dir / "ProjData_ 5.Qty");
  std::vector<TTarnEntReportQtyRecord> Records;
  TTarnDornQtyManager M(TarnStoreVersion71999);
  M.Open(Dir / "ProjData.Qty");
  M.ReadAllReportQtyRecords(Records);
  EXPECT_EQ(Records.size(), 6u);
}

// Stores whose report entries all share one long chain: quadratic in the
// file's size and, in the records handed out, as large as entries times the
// chain. They fail once the bytes read pass what the file's pages hold.
TEST(TarnStoreCorruption, EntriesSharingOneLongChainFailWithinTheFilesSize) {
  TTempDir Dir;
  WriteSharedChainSplitFile(TarnSplitFileName(Dir / "ProjData.Qty", 0), TarnStoreVersion71999, 16, 2000);
  size_t Read = 0;
  std::string Error = ErrorMessage<Exception>([&] {
    TTarnDornQtyManager M(TarnStoreVersion71999);
    M.Open(Dir / "ProjData.Qty");
    M.ReadAllReportQtyRecords([&](const TTarnEntReportQtyRecord&) { ++Read; });
  });
  EXPECT_NE(Error.find("读出的块多于文件所含的"), std::string::npos) << Error;
  EXPECT_LE(Read, 2u);
  // The same chain once, in a store of the same writer, reads.
  WriteSharedChainSplitFile(TarnSplitFileName(Dir / "ProjData.Qty", 0), TarnStoreVersion71999, 16, 1);
  TTarnDornQtyManager M(TarnStoreVersion71999);
  M.Open(Dir / "ProjData.Qty");
  std::vector<TTarnEntReportQtyRecord> Records;
  M.ReadAllReportQtyRecords(Records);
  ASSERT_EQ(Records.size(), 1u);
  EXPECT_GT(Records[0].Text1.size(), 3u * 4080);
}
