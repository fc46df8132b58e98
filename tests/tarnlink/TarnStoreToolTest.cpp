// The sample-store tool, run as the demo and the quantity road's fixtures run it.
#include <gtest/gtest.h>

#include <filesystem>

#include "TarnDornQtyManager.h"
#include "TarnStoreWriter.h"
#include "TestSupport.h"

namespace {

// Single quotes keep a tool path with blanks as one shell word; Args stays unquoted so the shell
// splits it into separate options.
std::string Tool(const std::string& Args) { return std::string("'") + TARNSTORE_TOOL_PATH + "' " + Args; }

}  // namespace

// Each case writes into a fresh directory, counts the files left there and reads the store back
// with the reader for the version the case names. The second case asks for 9 records with files 6
// and 7 left out, so it expects 6 files and 9 - 2 = 7 records.
TEST(TarnStoreTool, WritesStoresTheReadersRead) {
  struct {
    const char* Args;
    const TTarnStoreVersion* Version;
    size_t Records;
    int Files;
  } const Cases[] = {
      {"--records 50", &TarnStoreVersion71999, 50, 8},
      {"--version 52031 --records 9 --chinese --missing 6,7", &TarnStoreVersion52031, 9 - 2, 6},
      {"--version 71999 --records 0", &TarnStoreVersion71999, 0, 8},
  };
  for (auto& C : Cases) {
    TTempDir Dir;
    ASSERT_EQ(RunCommand(Tool(C.Args) + " '" + (Dir / "ProjData.Qty") + "'"), 0) << C.Args;
    int Files = 0;
    for (auto& E : std::filesystem::directory_iterator(Dir.Path())) Files += E.is_regular_file();
    EXPECT_EQ(Files, C.Files) << C.Args;
    TTarnDornQtyManager M(*C.Version);
    M.Open(Dir / "ProjData.Qty");
    std::vector<TTarnEntReportQtyRecord> R;
    M.ReadAllReportQtyRecords(R);
    EXPECT_EQ(R.size(), C.Records) << C.Args;
  }
}

TEST(TarnStoreTool, ChineseCodesSurviveTheRoundTrip) {
  TTempDir Dir;
  ASSERT_EQ(RunCommand(Tool("--records 8 --chinese '" + (Dir / "ProjData.Qty") + "'")), 0);
  TTarnDornQtyManager M(TarnStoreVersion71999);
  M.Open(Dir / "ProjData.Qty");
  std::vector<TTarnEntReportQtyRecord> R;
  M.ReadAllReportQtyRecords(R);
  auto Want = SampleReportQtyEntries(8, true);
  ASSERT_EQ(R.size(), 8u);
  // One entry per split file, so file order is entry order.
  for (size_t I = 0; I < 8; ++I) EXPECT_EQ(R[I].QtyCode, Want[I][0].QtyCode);
  EXPECT_EQ(R[3].QtyCode, "体积");
}

// Runs inside Dir so any file a refused run created would land there; every case must exit with 2,
// and the final check finds the directory still empty.
TEST(TarnStoreTool, RefusesBadArguments) {
  TTempDir Dir;
  for (const char* Args : {"", "--version 12345 x.Qty", "--records -1 x.Qty", "--missing 8 x.Qty",
                           "--missing 1,,2 x.Qty", "--bogus x.Qty", "a.Qty b.Qty"})
    EXPECT_EQ(RunCommand("cd '" + Dir.Path() + "' && " + Tool(Args) + " 2>/dev/null"), 2) << Args;
  EXPECT_TRUE(std::filesystem::is_empty(Dir.Path()));
}
