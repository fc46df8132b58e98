// The re-pricing converter through the loaded libPewter.so: results, what
// happens to the source, and the converted models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

#include "PewterFixture.h"

namespace fs = std::filesystem;
using namespace pewter_fixture;
using velalink_host::TProgressLog;

namespace {

// Each case gets fresh copies of p.cbx, p.txt and std1.cbx plus an earlier model at out/d.vela, so
// the folder snapshot check proves a refused call writes, renames and deletes nothing, not even
// the destination.
TEST(PewterHost, RefusalsLeaveTheSourceAndTheDestinationAlone) {
  const TPrices Cement{{"水泥", 9}};
  const TVelaPriceItem NoItems[1] = {{"x", 1}};
  // A zero count, a count of 3 with no array and a count of -1 are each refused with -6, the same
  // as a null list.
  const TVelaPriceList Empty{0, NoItems}, NilItems{3, nullptr}, Negative{-1, NoItems};
  const TPrices NoMatch{{"无此材料", 1}};
  struct TCase {
    const char* Name;
    const char* Source;  // inside the test folder
    const TVelaPriceList* Prices;
    int Result;
  } Cases[] = {
      {"no source", "missing.cbx", Cement.List(), -1},
      {"nil list", "p.cbx", nullptr, -6},
      {"no item", "p.cbx", &Empty, -6},
      {"a count without items", "p.cbx", &NilItems, -6},
      {"a negative count", "p.cbx", &Negative, -6},
      {"another extension", "p.txt", Cement.List(), -4},
      // Nothing to re-price, then the conversion refuses the standard.
      {"conversion fails", "std1.cbx", NoMatch.List(), -5},
  };
  TPewterHost H;
  int N = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Each case works in its own subfolder (case1, case2, ...), so nothing one case leaves behind
    // can alter the next case's snapshot.
    const std::string Dir = H.Dir / ("case" + std::to_string(++N));
    fs::create_directories(Dir);
    CementAndSteel().WriteArchive(Dir + "/p.cbx");
    CementAndSteel().WriteArchive(Dir + "/p.txt");
    CementAndSteel().WriteArchive(Dir + "/std1.cbx", 1);
    fs::create_directories(Dir + "/out");
    WriteWholeFile(Dir + "/out/d.vela", "earlier model");
    // The snapshot is taken after the earlier model is written, so the check below also fails if
    // d.vela is overwritten or removed.
    auto Before = FolderSnapshot(Dir);
    TProgressLog Log;
    EXPECT_EQ(H.Calculate(Dir + "/" + C.Source, Dir + "/out/d.vela", C.Prices, &Log), C.Result);
    EXPECT_EQ(FolderSnapshot(Dir), Before);
    // Only PrjTemp1234_other may remain in the temp folder: any work folder the call made must be
    // gone, and that entry must not be touched.
    EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
    // Only the -5 case gets as far as the conversion, so only it logs a cleanup message; the
    // earlier refusals report no progress position at all.
    if (C.Result == -5) {
      ASSERT_FALSE(Log.Messages.empty());
      EXPECT_EQ(Log.Messages.back(), "导出失败，正在清理临时文件...");
    } else {
      EXPECT_TRUE(Log.Positions.empty());
    }
  }
}

TEST(PewterHost, ACbxIsRePricedRecalculatedSavedAndConverted) {
  TPewterHost H;
  std::string User = MakeCobaltUserData(0, 5);
  // Changing a byte of the user data shows that the header is copied as it stands rather than
  // rebuilt.
  User[7] = 'k';  // a byte nothing reads: kept all the same
  std::vector<std::pair<std::string, std::string>> Entries;
  {
    CementAndSteel().WriteArchive(H.Dir / "plain.cbx", 0, 5);
    Entries = EntriesOf(H.Dir / "plain.cbx", H.Dir);
    // The source has an upper-case extension, and the expected result of 1 shows it is still
    // accepted.
    WriteCobaltArchive(H.Dir / "p.CBX", User, Entries);
  }
  // ASCII letters match ignoring case; the first item of a name wins.
  TPrices Prices{{"其他", 1}, {"水泥", 2.5}, {"steel", 12.345}, {"STEEL", 99}};
  TProgressLog Log;
  ASSERT_EQ(H.Calculate(H.Dir / "p.CBX", H.Dir / "out/p.vela", Prices.List(), &Log), 1);
  EXPECT_FALSE(Log.BadPrefix);

  // Amounts traced: cement 7.5 / 2.5 = 3, steel 24.69 / 12.345 = 2. 其他 matches nothing, and
  // STEEL's 99 loses to the earlier "steel". The row keeps its own spelling, Steel.
  EXPECT_EQ(SummaryOf(H.Dir / "p.CBX", H.Dir),
            (std::vector<TSummaryRow>{{"水泥", 2.5, 7.5}, {"Steel", 12.345, 24.69}}));
  // Bytes 8 to 199 of the file hold the 192 bytes of user data, which must come back unchanged,
  // including the altered byte.
  EXPECT_EQ(ReadWholeFile(H.Dir / "p.CBX").substr(8, 192), User);
  // Every other entry as it was, in its place.
  auto After = EntriesOf(H.Dir / "p.CBX", H.Dir);
  ASSERT_EQ(After.size(), Entries.size());
  for (size_t I = 0; I < After.size(); ++I) {
    EXPECT_EQ(After[I].first, Entries[I].first);
    // GljTotal.DB holds the summary with the new prices, so it is the only entry allowed to
    // differ.
    if (After[I].first != "GljTotal.DB") {
      EXPECT_EQ(After[I].second, Entries[I].second) << After[I].first;
    }
  }

  EXPECT_EQ(ResourceOf(H.Dir / "out/p.vela", "C1"), std::make_pair(2.5, 7.5));
  EXPECT_EQ(ResourceOf(H.Dir / "out/p.vela", "C2"), std::make_pair(12.345, 24.69));

  // Re-pricing's own steps, the conversion's, and the last word.
  std::vector<int> Own(Log.Positions.begin(), Log.Positions.begin() + 10);
  // Positions rise from 5 to 95 through the re-pricing; the tenth falls back to 5, so progress
  // restarts instead of continuing past 95.
  EXPECT_EQ(Own, (std::vector<int>{5, 10, 15, 30, 40, 50, 80, 90, 95, 5}));
  // The ninth message is the one reported at position 95.
  EXPECT_EQ(Log.Messages[8], "重算完毕，准备导出Vela...");
  EXPECT_EQ(Log.Messages.back(), "数据导出完毕，正在清理临时文件...");
  EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
}

// A result of 0 means nothing was re-priced, yet the model is still converted and the source stays
// byte for byte.
TEST(PewterHost, NothingToRePriceLeavesTheSourceByteIdenticalAndConverts) {
  struct TCase {
    const char* Name;
    bool Multi;
    TPrices Prices;
  } Cases[] = {
      {"no name matches, single", false, {{"无此材料", 1}}},
      {"a difference below the tolerance, single", false, {{"水泥", 2 * (1 + 4E-13)}, {"Steel", 10}}},
      {"no name matches, multi", true, {{"无此材料", 1}}},
      {"the same prices, multi", true, {{"水泥", 2}, {"steel", 10}}},
  };
  TPewterHost H;
  int N = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Dir = H.Dir / ("case" + std::to_string(++N));
    fs::create_directories(Dir);
    // The multi-project case has two units; u2 contains only sand, so no given price ever applies
    // to it.
    std::string Source = Dir + (C.Multi ? "/m.cby" : "/p.cbx");
    if (C.Multi)
      WriteCby(Source, TreeOf({{"U1", "a", "u1.cbx", 6, {}}, {"U2", "b", "u2.cbx", 20, {}}}),
               {{"u1.cbx", ArchiveBytes(H.Dir, CementAndSteel())},
                {"u2.cbx", ArchiveBytes(H.Dir, PricedProject({{"C9", "砂", 1, 1}}))}});
    else
      CementAndSteel().WriteArchive(Source);
    const std::string Before = ReadWholeFile(Source);
    TProgressLog Log;
    // In the tolerance case the cement price differs from 2 by 8E-13, which still counts as
    // unchanged.
    EXPECT_EQ(H.Calculate(Source, Dir + "/out/d.vela", C.Prices.List(), &Log), 0);
    EXPECT_EQ(ReadWholeFile(Source), Before);
    EXPECT_TRUE(fs::exists(Dir + "/out/d.vela"));
    // Nothing calculated or saved.
    EXPECT_EQ(std::count(Log.Messages.begin(), Log.Messages.end(), "正在计算..."), 0);
    EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
  }
}

TEST(PewterHost, ACbyWithAChangedUnitIsRebuiltWithItsHeaderAndTheUnitsCost) {
  TPewterHost H;
  std::string User = MakeCobaltUserData(0, 2);
  // The first 60 bytes of the header are overwritten with a letter pattern to show they are copied
  // as they stand.
  for (size_t I = 0; I < 60; ++I) User[I] = char('a' + I % 26);  // kept byte for byte
  const std::string U2 = ArchiveBytes(H.Dir, PricedProject({{"C9", "砂", 1, 1}}));
  WriteCby(H.Dir / "m.cby", TreeOf({{"U1", "a", "u1.cbx", 26, {}}, {"U2", "b", "u2.cbx", 1, {}}}),
           {{"u1.cbx", ArchiveBytes(H.Dir, CementAndSteel())}, {"u2.cbx", U2}}, User);
  const auto EntriesBefore = EntriesOf(H.Dir / "m.cby", H.Dir);
  TPrices Prices{{"水泥", 3}};
  TProgressLog Log;
  ASSERT_EQ(H.Calculate(H.Dir / "m.cby", H.Dir / "out/t.vela", Prices.List(), &Log), 1);

  EXPECT_EQ(ReadWholeFile(H.Dir / "m.cby").substr(8, 192), User);
  auto Entries = EntriesOf(H.Dir / "m.cby", H.Dir);
  // The rebuilt archive keeps three entries in the same order: the tree first, then the re-priced
  // unit.
  ASSERT_EQ(Entries.size(), 3u);
  EXPECT_EQ(Entries[0].first, "ProjectTree.dat");
  EXPECT_EQ(Entries[1].first, "u1.cbx");
  EXPECT_EQ(Entries[2], EntriesBefore[2]);  // the unchanged unit as it was
  // Traced: cement 3 × 3 = 9 plus steel 2 × 10 = 20 gives 29, replacing u1's saved 26.
  EXPECT_EQ(SummaryOf(Entries[1].second, H.Dir, false),
            (std::vector<TSummaryRow>{{"水泥", 3, 9}, {"Steel", 10, 20}}));
  // The unit's new total in the tree, the other unit's cost as it was.
  WriteWholeFile(H.Dir / "tree.dat", Entries[0].second);
  TProjectTree Tree;
  Tree.CreateDataModule();
  Tree.DataModuleLoadFromFile(H.Dir / "tree.dat");
  // The path goes root, then the first level, then the second level, whose items are the two
  // units.
  const TProjectTreeNode& L2 = Tree.Get_RootNode().Get_Items(0).Get_Items(0);
  EXPECT_DOUBLE_EQ(L2.Get_Items(0).Get_SavedCost(), 29);
  EXPECT_DOUBLE_EQ(L2.Get_Items(1).Get_SavedCost(), 1);

  // The unit is named by its level path joined with its own name: L1_L2_a.
  EXPECT_NE(std::find(Log.Messages.begin(), Log.Messages.end(), "正在重算单位工程：L1_L2_a"), Log.Messages.end());
  // The converted tree carries the new cost, the unit model the new price.
  Ref<IVelaModel> TreeModel = ReadModel(H.Dir / "out/t.vela");
  Ref<IVelaTable> BidNode = TreeModel->GetDatabases(0)->FindTable("BidNode");
  // Five records in walking order (root, two levels, two units), so record 3 is unit a, whose Rate
  // carries 29.
  ASSERT_EQ(BidNode->GetRecordCount(), 5);
  EXPECT_DOUBLE_EQ(BidNode->GetRecords(3)->GetAsFloat("Rate"), 29);
  // Each unit also gets its own model, named after the destination plus the unit's path.
  EXPECT_EQ(ResourceOf(H.Dir / "out/t_L1_L2_a.vela", "C1"), std::make_pair(3.0, 9.0));
  EXPECT_EQ(H.TempLeft(), std::vector<std::string>{"PrjTemp1234_other"});
}

// A re-priced unit's new total reaches the levels above it: its bid section,
// bid and project are summed anew from the nodes below them, in the rebuilt
// tree and in the converted tree model; a bid section without a changed
// unit and a bid without units keep their saved costs.
TEST(PewterHost, LevelsAboveARePricedUnitAreSummedAnew) {
  TPewterHost H;
  const std::string Sand = ArchiveBytes(H.Dir, PricedProject({{"C9", "砂", 1, 1}}));
  // The saved costs are deliberately off. Adding only u1's change of +3 would make A1 57 + 3 = 60,
  // but summing its children gives 29 + 34 = 63. Then A = 63 + 40 = 103 and R = 103 + 7 = 110.
  TProjectTreeSpec Tree{"R", "R", "", 110 - 3,
                        {{"1", "A", "", 100 - 3,
                          {{"2", "A1", "", 60 - 3, {{"U1", "a", "u1.cbx", 26, {}}, {"U2", "b", "u2.cbx", 34, {}}}},
                           {"3", "A2", "", 40, {{"U3", "c", "u3.cbx", 40, {}}}}}},
                         {"4", "B", "", 7, {}}}};
  WriteCby(H.Dir / "m.cby", Tree,
           {{"u1.cbx", ArchiveBytes(H.Dir, CementAndSteel())}, {"u2.cbx", Sand}, {"u3.cbx", Sand}});
  TPrices Prices{{"水泥", 3}};  // u1: 3 x 3 + 2 x 10 = 29
  // The call takes a null progress log here and still succeeds.
  ASSERT_EQ(H.Calculate(H.Dir / "m.cby", H.Dir / "out/t.vela", Prices.List(), nullptr), 1);

  auto Entries = EntriesOf(H.Dir / "m.cby", H.Dir);
  WriteWholeFile(H.Dir / "tree.dat", Entries[0].second);
  TProjectTree Saved;
  Saved.CreateDataModule();
  Saved.DataModuleLoadFromFile(H.Dir / "tree.dat");
  const TProjectTreeNode& Root = Saved.Get_RootNode();
  // A2 = 40 and B = 7 keep their saved costs, since nothing below them changed.
  const double Expected[] = {110, 103, 63, 29, 34, 40, 40, 7};  // walking order, bid B last
  const double Got[] = {Root.Get_SavedCost(),
                        Root.Get_Items(0).Get_SavedCost(),
                        Root.Get_Items(0).Get_Items(0).Get_SavedCost(),
                        Root.Get_Items(0).Get_Items(0).Get_Items(0).Get_SavedCost(),
                        Root.Get_Items(0).Get_Items(0).Get_Items(1).Get_SavedCost(),
                        Root.Get_Items(0).Get_Items(1).Get_SavedCost(),
                        Root.Get_Items(0).Get_Items(1).Get_Items(0).Get_SavedCost(),
                        Root.Get_Items(1).Get_SavedCost()};
  for (size_t I = 0; I < std::size(Expected); ++I) EXPECT_DOUBLE_EQ(Got[I], Expected[I]) << I;

  Ref<IVelaTable> BidNode = ReadModel(H.Dir / "out/t.vela")->GetDatabases(0)->FindTable("BidNode");
  // The converted BidNode table lists the same eight nodes in the same order as the saved tree.
  ASSERT_EQ(BidNode->GetRecordCount(), 8);
  for (int I = 0; I < 8; ++I) EXPECT_DOUBLE_EQ(BidNode->GetRecords(I)->GetAsFloat("Rate"), Expected[I]) << I;
}

}  // namespace
