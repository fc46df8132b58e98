/*
 * Checks the shared engine that VelaDefaultEngine returns. Eight threads make the first call at
 * once; they must all see one pointer, and each must fill, write and read back a model of its own.
 * A second test checks the version and that each CreateModel gives a fresh, empty design-mode
 * model. It also checks what a temporary table holds.
 */
#include "VelaEngineRoot.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "VelaModel.h"
#include "VelaEngineFixture.h"
#include "VelaException.h"
#include "VelaModelXML.h"

namespace {

// The first use of the shared engine may come from several job threads at
// once; each thread then works on models of its own.
TEST(VelaEngineRoot, TheSharedEngineIsMadeOnceForRacingThreads) {
  const int Threads = 8;
  std::vector<IVelaEngine*> Seen(Threads);
  std::vector<std::string> Texts(Threads);
  std::vector<std::thread> Pool;
  for (int I = 0; I < Threads; ++I)
    Pool.emplace_back([&, I] {
      Seen[size_t(I)] = VelaDefaultEngine();
      auto M = NewModel();
      auto T = AddTable(AddDatabase(M, "DB"), "", "T", {{"ID", fkPrimaryKey, dtLongInt}, {"V", fkNormalData, dtLongInt}});
      for (int J = 0; J < 500; ++J) {
        auto R = T->NewRecord();
        R->SetAsInteger("V", I * 1000 + J);
        T->Append(R);
      }
      Texts[size_t(I)] = TVelaModelXMLWriter::WriteText(dynamic_cast<TVelaModel*>(M.get()));
      auto Back = NewModel();
      TVelaModelXMLReader::ReadText(Texts[size_t(I)], dynamic_cast<TVelaModel*>(Back.get()));
      // A wrong count clears the text, so the failure shows up through the empty check after the
      // join.
      if (Back->FindTable("DB", "T")->GetRecordCount() != 500) Texts[size_t(I)].clear();
    });
  for (auto& T : Pool) T.join();
  for (int I = 0; I < Threads; ++I) {
    EXPECT_EQ(Seen[size_t(I)], Seen[0]);
    EXPECT_FALSE(Texts[size_t(I)].empty());
  }
}

TEST(VelaEngineRoot, RootObjectsAndVersion) {
  auto E = VelaDefaultEngine();
  EXPECT_EQ(E->GetVersion(), "2.5.12");
  auto M = E->CreateModel(false, NilKex());
  EXPECT_EQ(M->GetMode(), gmDesign);
  EXPECT_EQ(M->GetDatabaseCount(), 0);
  EXPECT_NE(E->CreateModel(false, NilKex()), M);
  auto Temp = E->CreateTempTable("Result", M, NilKex());
  EXPECT_EQ(Temp->GetTableKind(), tkTempTable);
  EXPECT_EQ(Temp->GetDatabase(), nullptr);
  EXPECT_EQ(Temp->GetModel(), M);
  EXPECT_EQ(Temp->GetName(), "Result");
  EXPECT_NE(E->CreateTableXMLReader(), nullptr);
  EXPECT_NE(E->CreateTableXMLWriter(), nullptr);
  // A temporary table keeps its model alive.
  M = nullptr;
  EXPECT_NE(Temp->GetModel(), nullptr);
}

}  // namespace
