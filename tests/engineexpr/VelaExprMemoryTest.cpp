// What reading computed fields costs in memory, and what running out of it
// does: models made in code with an expression engine of their own, whose
// extra functions look at the heap or fail as an exhausted heap does.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "../engine/VelaEngineFixture.h"
#include "../kex/KexTestUtils.h"
#include "KexIntf.h"
#include "VelaModel.h"
#include "VelaModelXML.h"

namespace {

size_t GHeapSeen = 0;

// "Probe()" notes the heap in use and gives an empty text; "Exhaust()"
// fails as an allocation does when memory runs out.
class TTestFunction final : public TKexTestTextFunction {
public:
  using TKexTestTextFunction::TKexTestTextFunction;
  void Execute(int32_t, const TKexNodeList&, IKexData* Result) override {
    if (FName == "Exhaust") throw std::bad_alloc();
    GHeapSeen = KexHeapBytesInUse();
    Result->SetAsString("");
  }
};

class ExprMemoryTest : public ::testing::Test {
protected:
  void SetUp() override {
    Kex = VelaDefaultEngine()->CreateKexEngine();
    for (const char* Name : {"Probe", "Exhaust"})
      Kex->GetFunctionCenter()->Register(Ref<IKexCustomFunction>(New<TTestFunction>(Name)));
  }

  // A model file of one table whose calculated text fields compute the
  // given expressions, with one record, read into a model of Kex.
  Ref<IVelaRecord> ReadModelFile(const std::vector<std::pair<std::string, std::string>>& Fields) {
    auto Made = VelaDefaultEngine()->CreateModel(false, Kex);
    auto T = AddTable(AddDatabase(Made, "BusinessDB"), "", "Item", {{"ID", fkPrimaryKey, dtLongInt}});
    for (const auto& [Name, Expr] : Fields) {
      auto F = T->GetTableSchema()->GetFieldSchemas()->Add(fkCalc);
      F->SetFieldName(Name);
      F->SetDataType(dtText);
      Ref<IVelaCalcFieldSchema> C;
      if (Supports(F, C)) C->SetCalcExpr(Expr);
    }
    Made->SetMode(gmRuntime);
    T->Append(T->NewRecord());
    const std::string File = TVelaModelXMLWriter::WriteText(dynamic_cast<TVelaModel*>(Made.get()));
    Model = VelaDefaultEngine()->CreateModel(false, Kex);
    TVelaModelXMLReader::ReadText(File, dynamic_cast<TVelaModel*>(Model.get()));
    Model->SetMode(gmRuntime);
    return Model->FindTable("", "Item")->GetRecords(0);
  }

  Ref<IKexEngine> Kex;
  Ref<IVelaModel> Model;
};

// The first read of a calculated field that joins a long chain of texts
// holds the text about once while it computes, not once per operator.
TEST_F(ExprMemoryTest, CalculatedTextChainsOfAModelFileHoldTheirTextOnce) {
  const int Pieces = 2000;
  const std::string Piece = "'" + std::string(40, 'x') + "'";
  std::string Chain = Piece;
  for (int I = 1; I < Pieces; ++I) Chain += " + " + Piece;
  const size_t Text = size_t(Pieces) * 40;
  auto R = ReadModelFile({{"Joined", Chain}, {"Probed", Chain + " + Probe()"}});
  EXPECT_TRUE(R->GetAsString("Joined") == std::string(Text, 'x'));
  const size_t Before = KexHeapBytesInUse();
  EXPECT_EQ(R->GetAsString("Probed").size(), Text);
  // Seen at the end of the chain: the parsed chain (a few hundred bytes an
  // operand) and the text so far; a copy per operator would be 80 MB.
  const size_t Held = GHeapSeen - Before;
  EXPECT_LE(Held, 3 * Text + size_t(Pieces) * 1024) << Held << " bytes held";
}

TEST_F(ExprMemoryTest, RunningOutOfMemoryFailsTheReadNotTheValue) {
  auto R = ReadModelFile({{"Note", "'a' + 'b' + Exhaust()"}, {"Outer", "Note + 'c'"}, {"Broken", "1 Div 0"}});
  const struct {
    const char* Road;
    std::function<void()> Run;
    const char* Named;  // what the message names
  } Cases[] = {
      {"reading the field", [&] { (void)R->GetAsString("Note"); }, "Note"},
      {"asking whether it can be computed", [&] { (void)R->GetFieldByName("Note")->GetIsInvalid(); }, "Note"},
      {"a field computed from it", [&] { (void)R->GetAsString("Outer"); }, "Outer"},
      {"an expression on the record", [&] { (void)R->EvalExpr("UpperCase(Exhaust())"); }, ""},
      {"a filter", [&] { (void)Model->FindTable("", "Item")->CreateRecordList("Exhaust() = ''"); }, ""},
      {"a query", [&] { (void)Model->ExecuteSQL("select ID from Item where Note = ''", false); }, "Note"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Road);
    try {
      C.Run();
      ADD_FAILURE() << "nothing raised";
    } catch (const EKexOutOfMemory& E) {
      EXPECT_NE(std::string(E.what()).find("内存不足"), std::string::npos) << E.what();
      EXPECT_NE(std::string(E.what()).find(C.Named), std::string::npos) << E.what();
    } catch (const std::exception& E) {
      ADD_FAILURE() << "raised as something else: " << E.what();
    }
  }
  // A value that cannot be computed is still only that.
  EXPECT_TRUE(R->GetFieldByName("Broken")->GetIsInvalid());
}

}  // namespace
