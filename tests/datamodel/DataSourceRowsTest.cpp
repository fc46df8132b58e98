// The flat row list built from view trees: levels, indentation, parent
// links, siblings and band infos for each shape of tree.
#include <functional>
#include <map>
#include <string>

#include "AddressChecker.h"
#include "DataModelFixture.h"
#include "SmallStack.h"
#include "VelaException.h"

namespace {

// Build fills the view nodes of a fresh model. Rows are the ShowRows strings. Assoc are the band
// infos, and an empty list skips that check.
struct TRowsCase {
  const char* Name;
  std::function<void(IVelaModel*, TVelaViewNodes*)> Build;
  std::vector<std::string> Rows;
  std::vector<std::string> Assoc;  // empty: not checked
};

// Shorthand for finding a table of the model.
Ref<IVelaTable> T(IVelaModel* M, const char* Name) { return M->FindTable("", Name); }

const TRowsCase RowsCases[] = {
    {"FlatRootView",
     [](IVelaModel* M, TVelaViewNodes* N) { N->AddViewInfo(PlainInfo(T(M, "Item"))); },
     {"I10 0/0/-1/-", "I11 0/0/-1/-", "I12 0/0/-1/-"},
     {"H0@0:0:0", "T0@3:0:0"}},
    {"EmptyRootViewHasOnlyATotal",
     [](IVelaModel* M, TVelaViewNodes* N) { N->AddViewInfo(PlainInfo(T(M, "Item")->CreateView("ItemID > 100"))); },
     {},
     {"T0@0:0:0"}},
    {"MasterDetailThroughTheIndexFile",
     [](IVelaModel* M, TVelaViewNodes* N) {
       auto Bill = T(M, "Bill");
       N->AddViewInfo(PlainInfo(Bill));
       N->AddViewInfo(DetailInfo(T(M, "Item"), Bill, "BillID", "ID", true));
     },
     {"B1 0/0/-1/-", "I10 1/1/0/s", "I11 1/1/0/-", "B2 0/0/-1/-", "B3 0/0/-1/-", "B4 0/0/-1/-", "B5 0/0/-1/-",
      "I12 1/1/6/-", "B6 0/0/-1/-"},
     {"H0@0:0:0", "H1@1:1:1", "T1@3:1:1", "H1@7:1:1", "T1@8:1:1", "T0@9:0:0"}},
    // The index file was built before its records changed places: the
    // details still come in the table's order.
    {"MasterDetailThroughTheIndexFileAfterDetailsMoved",
     [](IVelaModel* M, TVelaViewNodes* N) {
       auto Bill = T(M, "Bill");
       auto Item = T(M, "Item");
       // Asking the index file for BillID 1 makes sure it exists before the move, so the build
       // reads an index made on the old order.
       Item->GetIndexFiles()->Find("BillID")->GetRecords(Variant(1));
       Item->Move(1, 0);
       N->AddViewInfo(PlainInfo(Bill));
       N->AddViewInfo(DetailInfo(Item, Bill, "BillID", "ID", true));
     },
     {"B1 0/0/-1/-", "I11 1/1/0/s", "I10 1/1/0/-", "B2 0/0/-1/-", "B3 0/0/-1/-", "B4 0/0/-1/-", "B5 0/0/-1/-",
      "I12 1/1/6/-", "B6 0/0/-1/-"},
     {"H0@0:0:0", "H1@1:1:1", "T1@3:1:1", "H1@7:1:1", "T1@8:1:1", "T0@9:0:0"}},
    {"MasterDetailThroughAViewHash",
     [](IVelaModel* M, TVelaViewNodes* N) {
       auto Bill = T(M, "Bill")->CreateView("");
       N->AddViewInfo(PlainInfo(Bill));
       N->AddViewInfo(DetailInfo(T(M, "Item")->CreateView(""), Bill, "BillID", "ID", true));
     },
     {"B1 0/0/-1/-", "I10 1/1/0/s", "I11 1/1/0/-", "B2 0/0/-1/-", "B3 0/0/-1/-", "B4 0/0/-1/-", "B5 0/0/-1/-",
      "I12 1/1/6/-", "B6 0/0/-1/-"},
     {"H0@0:0:0", "H1@1:1:1", "T1@3:1:1", "H1@7:1:1", "T1@8:1:1", "T0@9:0:0"}},
    {"DetailNotIndentedUnderItsMaster",
     [](IVelaModel* M, TVelaViewNodes* N) {
       auto Bill = T(M, "Bill")->CreateView("ID = 1 or ID = 5");
       N->AddViewInfo(PlainInfo(Bill));
       N->AddViewInfo(DetailInfo(T(M, "Item"), Bill, "BillID", "ID", false));
     },
     {"B1 0/0/-1/-", "I10 1/0/-1/-", "I11 1/0/-1/-", "B5 0/0/-1/-", "I12 1/0/-1/-"},
     {"H0@0:0:0", "H1@1:1:0", "T1@3:1:0", "H1@4:1:0", "T1@5:1:0", "T0@5:0:0"}},
    {"DefaultMasterAndKeysFromTheSchemas",
     [](IVelaModel* M, TVelaViewNodes* N) {
       // No keys are given: the master link and the key fields come from the schemas. The "pid is
       // null" view keeps only root bills.
       N->AddDefaultNode(T(M, "Bill")->CreateView("pid is null"));
       N->AddDefaultNode(T(M, "Item"));
     },
     {"B1 0/0/-1/-", "I10 1/1/0/s", "I11 1/1/0/-", "B5 0/0/-1/-", "I12 1/1/3/-"},
     {}},
    {"TableBackedTreeHidesOrphans",
     [](IVelaModel* M, TVelaViewNodes* N) { N->AddDefaultNode(T(M, "Bill")); },
     {"B1 0/0/-1/-", "B2 1/1/0/s", "B3 2/2/1/-", "B4 1/1/0/-", "B5 0/0/-1/-"},
     {"H0@0:0:0", "T0@5:0:0"}},
    {"ViewBackedTreeShowsOrphansAsRoots",
     [](IVelaModel* M, TVelaViewNodes* N) { N->AddDefaultNode(T(M, "Bill")->CreateView("")); },
     {"B1 0/0/-1/-", "B2 1/1/0/s", "B3 2/2/1/-", "B4 1/1/0/-", "B5 0/0/-1/-", "B6 0/0/-1/-"},
     {"H0@0:0:0", "T0@6:0:0"}},
    {"TreeWithDetailsUnderEveryTreeRecord",
     [](IVelaModel* M, TVelaViewNodes* N) {
       // Each bill in the tree carries its items directly under it, indented one level deeper than
       // the bill.
       auto Bill = T(M, "Bill");
       N->AddViewInfo(TreeInfo(Bill, "ID", "pid"));
       N->AddViewInfo(DetailInfo(T(M, "Item"), Bill, "BillID", "ID", true));
     },
     {"B1 0/0/-1/-", "I10 1/1/0/s", "I11 1/1/0/s", "B2 1/1/0/s", "B3 2/2/3/-", "B4 1/1/0/-", "B5 0/0/-1/-",
      "I12 1/1/6/-"},
     {}},
    {"TableBackedTreeUnderMasterTakesOrphansAsRoots",
     [](IVelaModel* M, TVelaViewNodes* N) {
       auto Grp = T(M, "Grp");
       N->AddViewInfo(PlainInfo(Grp));
       // Bills start as a plain indented detail of Grp. The three settings below turn them into a
       // tree inside each group.
       TVelaViewInfo Bills = DetailInfo(T(M, "Bill"), Grp, "gid", "GID", true);
       Bills.IsTree = true;
       Bills.PrimaryKeyFieldName = "ID";
       Bills.ParentKeyFieldName = "pid";
       N->AddViewInfo(Bills);
     },
     {"G1 0/0/-1/-", "B1 1/1/0/-", "B2 2/2/1/s", "B3 3/3/2/-", "B4 2/2/1/-", "G2 0/0/-1/-", "B5 1/1/5/s",
      "B6 1/1/5/-"},
     {"H0@0:0:0", "H1@1:1:1", "T1@5:1:1", "H1@6:1:1", "T1@8:1:1", "T0@8:0:0"}},
    {"ViewBackedTreeUnderMasterNotIndented",
     [](IVelaModel* M, TVelaViewNodes* N) {
       auto Grp = T(M, "Grp");
       N->AddViewInfo(PlainInfo(Grp));
       // Without indentation the tree still counts levels (1 to 3), but indentation drops back to
       // 0 at each root.
       TVelaViewInfo Bills = DetailInfo(T(M, "Bill")->CreateView(""), Grp, "gid", "GID", false);
       Bills.IsTree = true;
       Bills.PrimaryKeyFieldName = "ID";
       Bills.ParentKeyFieldName = "pid";
       N->AddViewInfo(Bills);
     },
     {"G1 0/0/-1/-", "B1 1/0/-1/-", "B2 2/1/1/s", "B3 3/2/2/-", "B4 2/1/1/-", "G2 0/0/-1/-", "B5 1/0/-1/-",
      "B6 1/0/-1/-"},
     {}},
    {"DuplicateKeysPlaceARecordOnce",
     [](IVelaModel* M, TVelaViewNodes* N) { N->AddViewInfo(TreeInfo(T(M, "Flat")->CreateView(""), "num", "pnum")); },
     {"F1 0/0/-1/-", "F2 1/1/0/-", "F3 2/2/1/-"},
     {"H0@0:0:0", "T0@3:0:0"}},
};

class DataSourceRows : public ::testing::TestWithParam<TRowsCase> {};

// One model and data source per case, closed at the end so nothing is shared between cases.
TEST_P(DataSourceRows, RowsAndBandInfos) {
  const TRowsCase& C = GetParam();
  Ref<IVelaModel> Model = BuildDataModel();
  Ref<TVelaDataSource> Ds = MakeRef<TVelaDataSource>();
  C.Build(Model.get(), Ds->GetViewNodes());
  Ds->Open();
  EXPECT_EQ(ShowRows(Ds.get()), C.Rows);
  if (!C.Assoc.empty()) {
    EXPECT_EQ(ShowAssoc(Ds.get()), C.Assoc);
  }
  Ds->Close();
}

INSTANTIATE_TEST_SUITE_P(Shapes, DataSourceRows, ::testing::ValuesIn(RowsCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The rows are placed on a small stack; the address checker's unoptimised
// build places a shorter chain, still far past the 255 levels.
TEST(DataSourceRowsEdge, DeepChainIsWalkedWithoutRecursionAndLevelsStopAt255) {
  Ref<IVelaModel> Model = BuildDataModel();
  Ref<IVelaTable> Bill = Model->FindTable("", "Bill");
  Bill->Clear();
#if defined(OSTRA_ADDRESS_CHECKER)
  const int Depth = 40000;
#else
  const int Depth = 100000;
#endif
  for (int I = 1; I <= Depth; ++I) {
    Ref<IVelaRecord> R = Bill->NewRecord("ID;pid", {Variant(I), I == 1 ? Variant::Null() : Variant(I - 1)});
    Bill->Append(R);
  }
  // Runs on a small stack for both the table-backed and the view-backed build. A build that
  // recursed once per level would run out of stack here.
  for (bool TableBacked : {true, false}) small_stack::OnASmallStack([&] {
    Ref<TVelaDataSource> Ds = MakeRef<TVelaDataSource>();
    Ds->GetViewNodes()->AddDefaultNode(TableBacked ? Ref<IVelaView>(Bill) : Bill->CreateView(""));
    Ds->Open();
    TVelaRowNodes* Rows = Ds->GetRowNodes();
    ASSERT_EQ(Rows->GetCount(), Depth) << TableBacked;
    // Levels and tree depth rise with the chain up to 255 and then stay there. Parent links still
    // point to the row before, for example row 100 to row 99.
    EXPECT_EQ(Rows->GetItem(254)->Level, 254);
    EXPECT_EQ(Rows->GetItem(255)->Level, 255);
    EXPECT_EQ(Rows->GetItem(Depth - 1)->Level, 255);
    EXPECT_EQ(Rows->GetItem(Depth - 1)->TreeDepth, 255);
    EXPECT_EQ(Rows->GetItem(100)->ParentRow, 99);
    EXPECT_EQ(Rows->GetMaxLevel(), 255);
    Ds->Close();
  });
}

TEST(DataSourceRowsEdge, OpenWithoutViewsIsRefused) {
  Ref<TVelaDataSource> Empty = MakeRef<TVelaDataSource>();
  // Opening with no view nodes throws, and the source stays closed.
  EXPECT_EQ(ErrorMessage<EVelaException>([&] { Empty->Open(); }), "ViewNode个数为0");
  EXPECT_FALSE(Empty->GetOpened());
}

TEST(DataSourceRowsEdge, FindRecordRowsGivesTheLatestRowFirst) {
  Ref<IVelaModel> Model = BuildDataModel();
  Ref<IVelaTable> Bill = Model->FindTable("", "Bill");
  Ref<TVelaDataSource> Ds = MakeRef<TVelaDataSource>();
  // The same table twice as roots: every bill is shown twice.
  Ds->GetViewNodes()->AddViewInfo(PlainInfo(Bill));
  Ds->GetViewNodes()->AddViewInfo(PlainInfo(Bill->CreateView("")));
  Ds->Open();
  TIntegerDynArray Rows;
  Ds->GetRowNodes()->FindRecordRows(Bill->FindByID(2).get(), Rows);
  // The first root gives rows 0 to 5 (B1..B6), so B2 is row 1 there. The second root starts at 6,
  // so B2 is row 7 there. The latest row comes first: {7, 1}.
  EXPECT_EQ(Rows, (TIntegerDynArray{7, 1}));
  // A null record empties the output array rather than leaving old contents.
  Ds->GetRowNodes()->FindRecordRows(nullptr, Rows);
  EXPECT_TRUE(Rows.empty());
  // A rebuild's first question is answered by a pass over the rows, later
  // ones by an index made then: the same answers either way.
  Ds->GetRowNodes()->RebuildRecordHash();
  // Ask 0 is answered by the pass; Ask 1 by the index made during it. Both must give two rows, the
  // later one first.
  for (int Ask = 0; Ask < 2; ++Ask)
    for (int I = 0; I < Bill->GetRecordCount(); ++I) {
      Ref<IVelaRecord> R = Bill->GetRecords(I);
      Ds->GetRowNodes()->FindRecordRows(R.get(), Rows);
      ASSERT_EQ(Rows.size(), 2u) << Ask << " " << I;
      EXPECT_GT(Rows[0], Rows[1]);
      EXPECT_EQ(Ds->GetRowNodes()->GetItem(Rows[0])->Record.get(), R.get());
      EXPECT_EQ(Ds->GetRowNodes()->GetItem(Rows[1])->Record.get(), R.get());
    }
  Ds->Close();
}

TEST(DataSourceRowsEdge, RowRelations) {
  Ref<IVelaModel> Model = BuildDataModel();
  Ref<TVelaDataSource> Ds = MakeRef<TVelaDataSource>();
  Ds->GetViewNodes()->AddDefaultNode(Model->FindTable("", "Bill"));
  Ds->Open();
  // Rows: B1 (0), B2 (1, child of B1), B3 (2, child of B2), B4 (1), B5 (0).
  struct {
    int Row1, Row2, Expected;
  } Cases[] = {{2, 2, 1}, {0, 1, 3}, {1, 0, 4}, {0, 2, 3}, {2, 0, 4}, {0, 4, 2}, {1, 3, 2},
               {2, 3, 0}, {3, 2, 0}, {1, 4, 0}, {-1, 0, 0}, {0, 5, 0}, {3, 4, 0}};
  for (const auto& C : Cases) EXPECT_EQ(Ds->GetRowRelation(C.Row1, C.Row2), C.Expected) << C.Row1 << "," << C.Row2;
  Ds->Close();
}

}  // namespace

TEST(DataSourceRowsEdge, AnnouncedMovesGiveTheRowsABuildGives) {
  // Tags put the items in the order I11, I12, I10. Moves that are that
  // order move the rows (each record keeps its row node); anything else is
  // built again. Either way the rows are the view's.
  struct {
    const char* Name;
    // Moves[i] is the old row of new row i.
    std::vector<uint32_t> Moves;
    bool Moved;
  } const Cases[] = {
      {"the view's new order", {1, 2, 0}, true},
      {"not the view's order", {0, 1, 2}, false},
      {"a row twice", {1, 1, 0}, false},
      {"a row past the end", {1, 2, 7}, false},
      {"too few", {1, 2}, false},
  };
  for (const auto& C : Cases) {
    Ref<IVelaModel> Model = BuildDataModel();
    Ref<IVelaTable> Item = Model->FindTable("", "Item");
    Ref<IVelaView> View = Item->CreateView("");
    Ref<TVelaDataSource> Ds = MakeRef<TVelaDataSource>();
    Ds->GetViewNodes()->AddViewInfo(PlainInfo(View));
    Ds->Open();
    TVelaRowNodes* Rows = Ds->GetRowNodes();
    ASSERT_EQ(Rows->GetCount(), 3) << C.Name;
    std::map<IVelaRecord*, TVelaRowNode*> NodeOf;
    for (int I = 0; I < 3; ++I) {
      NodeOf[Rows->GetItem(I)->Record.get()] = Rows->GetItem(I);
      // Tags go I10→2, I11→0, I12→1, so sorting by tag gives I11, I12, I10. Matching moves are {1,
      // 2, 0}.
      Rows->GetItem(I)->Record->SetTag((I + 2) % 3);
    }
    // The announcement covers only the Sort. It is withdrawn afterwards so later changes are not
    // checked against it.
    Ds->ExpectRowMoves(&C.Moves);
    View->Sort("@Tag");
    Ds->ExpectRowMoves(nullptr);
    EXPECT_EQ(ShowRows(Ds.get()), (std::vector<std::string>{"I11 0/0/-1/-", "I12 0/0/-1/-", "I10 0/0/-1/-"}))
        << C.Name;
    EXPECT_EQ(ShowAssoc(Ds.get()), (std::vector<std::string>{"H0@0:0:0", "T0@3:0:0"})) << C.Name;
    TIntegerDynArray Found;
    // Whether moved or rebuilt, each row's index equals its position, and a record lookup finds
    // only that row.
    for (int I = 0; I < Rows->GetCount(); ++I) {
      TVelaRowNode* R = Rows->GetItem(I);
      EXPECT_EQ(R->RowIndex, I) << C.Name;
      Rows->FindRecordRows(R->Record.get(), Found);
      EXPECT_EQ(Found, TIntegerDynArray{I}) << C.Name;
      if (C.Moved) {
        // Only a move keeps the original node objects; a rebuild makes new ones.
        EXPECT_EQ(NodeOf[R->Record.get()], R) << C.Name << " row " << I;
      }
    }
    Ds->Close();
  }
}
