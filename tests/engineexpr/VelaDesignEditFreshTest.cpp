// One model lives through random design edits of its fields (added,
// inserted, removed, renamed, retyped), interleaved with writes, records
// held out of the table (new, deleted, cleared), transactions and their
// rollbacks. Views (live, sorted) and registered evaluators made along the
// way name fields that the edits then move, rename, retype or remove.
//
// After every step the model is written and read back (every file it writes
// must read), and the model read back, made fresh from that final state, is
// the reference: each record reads the same there, and each view and
// evaluator of the long-lived model gives what one made fresh over the
// field it named (under the name that field has now) gives; one whose field
// is gone reads as gone. The fresh model is written again and must give
// the same text.
//
// Seeded and bounded: a fixed list of seeds, a fixed number of steps each.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../engine/VelaEngineFixture.h"
#include "ExprFixture.h"
#include "VelaModel.h"
#include "VelaModelXML.h"

namespace design_edit_fresh {
namespace {

constexpr int StepsPerSeed = 70;
const uint32_t Seeds[] = {1, 2, 3, 5, 8, 13};

const struct {
  TVelaDataType Type;
  const char* Name;
} Types[] = {{dtLongInt, "LongInt"}, {dtInt64, "Int64"},     {dtLongInt, "LongInt"}, {dtInt64, "Int64"},
             {dtDouble, "Double"},   {dtString, "String"},   {dtBoolean, "Boolean"}, {dtByte, "Byte"}};

// Values written as text: each type refuses some; those past a LongInt
// (the largest and smallest Int64 above all) come often.
const char* const Values[] = {"0",   "1",   "3",   "-2", "255", "256", "2147483648", "9223372036854775807",
                              "-9223372036854775808", "9223372036854775807", "2147483648", "1.5", "7", "abc", "",
                              "2.5e10"};

std::string StartText() {
  std::string S = R"(<?xml version="1.0" encoding="UTF-8"?>
<VelaModel FormatVersion="1">
  <Database Name="DB">
    <Table Name="Item">
      <Field Name="ID" Kind="PrimaryKey" DataType="LongInt"/>
      <Field Name="F1" Kind="NormalData" DataType="LongInt"/>
      <Field Name="F2" Kind="NormalData" DataType="Int64"/>
      <Field Name="F3" Kind="NormalData" DataType="String"/>
      <Field Name="F4" Kind="NormalData" DataType="Double"/>
      <Rows Count="6">)";
  for (int I = 1; I <= 6; ++I) {
    const std::string V = std::to_string((I * 7) % 5);
    S += "<R ID=\"" + std::to_string(I) + "\" F1=\"" + V + "\" F2=\"" + std::to_string(I % 3) + "\" F3=\"" + V +
         "\" F4=\"" + std::to_string(I) + ".5\"/>";
  }
  return S + "</Rows>\n    </Table>\n  </Database>\n</VelaModel>\n";
}

Ref<IVelaModel> ReadModel(const std::string& Text) {
  auto M = VelaDefaultEngine()->CreateModel(false, NilKex());
  TVelaModelXMLReader::ReadText(Text, dynamic_cast<TVelaModel*>(M.get()));
  M->SetMode(gmRuntime);
  return M;
}

std::string WriteModel(const Ref<IVelaModel>& M) {
  return TVelaModelXMLWriter::WriteText(dynamic_cast<TVelaModel*>(M.get()));
}

// The IDs a view lists, or "error" when reading it raises.
std::string ViewIds(const std::function<Ref<IVelaView>()>& Make) {
  try {
    auto V = Make();
    std::string S;
    for (int I = 0; I < V->GetRecordCount(); ++I) S += (I ? " " : "") + std::to_string(V->GetRecords(I)->GetID());
    return S;
  } catch (const EKexError&) {
    return "error";
  }
}

std::string Valued(const std::function<Ref<IKexData>()>& Get) {
  try {
    return ShowData(Get().get());
  } catch (const EKexError&) {
    return "invalid";
  }
}

// What the long-lived model made, and the field (by the test's own number
// for it, kept through renames) that it named.
struct TTracked {
  int Field;
  Ref<IVelaView> Live, Sorted;
  Ref<IVelaExprEvaluator> OfRecord, OfTable;
};

struct TField {
  int Id;
  std::string Name;
};

class TRun {
public:
  explicit TRun(uint32_t Seed) : FRandom(Seed), FModel(ReadModel(StartText())) {
    FItems = FModel->FindTable("", "Item");
    for (int I = 1; I <= 4; ++I) FFields.push_back({I, "F" + std::to_string(I)});
    FNextField = 5;
  }

  void Step(int N) {
    FTrace = "step " + std::to_string(N) + ":";
    if (FTracked.size() < 10 && Pick(4) == 0) Track();
    switch (Pick(12)) {
      case 0: Design([&] { AddField(Pick(2) == 0); }); break;
      case 1: Design([&] { RemoveField(); }); break;
      case 2: Design([&] { RenameField(); }); break;
      case 3:
      case 4: Design([&] { RetypeField(); }); break;
      case 5: Write(); break;
      case 6: HoldNew(); break;
      case 7: HoldDeleted(); break;
      case 8: BringIn(); break;
      case 9: Transaction(); break;
      case 10:
        Write();
        Write();
        break;
      default: Design([&] { AddField(true); }); break;
    }
  }

  // The transaction open at the end is ended one way or the other, and
  // what is still held comes in.
  void Finish() {
    if (FInTransaction) {
      const bool Back = Pick(2) == 0;
      FTrace += Back ? " rollback" : " end";
      if (Back)
        EXPECT_NO_THROW(FModel->Rollback()) << "the rollback puts every value back";
      else
        FModel->EndTransaction();
      FInTransaction = false;
    }
    while (!FHeld.empty()) BringIn();
  }

  // The long-lived model against one read fresh from its own file.
  void Compare() {
    SCOPED_TRACE(FTrace);
    std::string Text;
    ASSERT_NO_THROW(Text = WriteModel(FModel)) << "the model is written";
    Ref<IVelaModel> Fresh;
    ASSERT_NO_THROW(Fresh = ReadModel(Text)) << "the file the model wrote reads back:\n" << Text;
    EXPECT_EQ(WriteModel(Fresh), Text);
    auto Items = Fresh->FindTable("", "Item");
    ASSERT_EQ(Items->GetRecordCount(), FItems->GetRecordCount());
    for (int R = 0; R < FItems->GetRecordCount(); ++R) {
      auto Mine = FItems->GetRecords(R), Theirs = Items->GetRecords(R);
      ASSERT_EQ(Mine->GetID(), Theirs->GetID());
      for (const TField& F : FFields) EXPECT_EQ(Mine->GetAsString(F.Name), Theirs->GetAsString(F.Name)) << F.Name;
    }
    for (const TTracked& T : FTracked) {
      const TField* F = Find(T.Field);
      SCOPED_TRACE("tracking field " + std::to_string(T.Field) + (F ? " now " + F->Name : " (gone)"));
      const std::string Filter = F ? F->Name + " > 2" : "";
      EXPECT_EQ(ViewIds([&] { return T.Live; }),
                F ? ViewIds([&] { return Items->CreateView(Filter, {}); }) : std::string("error"));
      // A sorted view keeps a record where it was when its key is written;
      // a refresh sorts it again by its field.
      T.Sorted->Refresh();
      EXPECT_EQ(ViewIds([&] { return T.Sorted; }), ViewIds([&] {
                  auto V = Items->CreateView("", {});
                  if (F) V->Sort(F->Name);
                  return V;
                }));
      EXPECT_EQ(ShowData(T.OfRecord->GetResult().get()),
                F ? Valued([&] { return Items->FindByID(1)->EvalExpr(F->Name); }) : std::string("invalid"));
      EXPECT_EQ(ShowData(T.OfTable->GetResult().get()),
                F ? Valued([&] { return Items->EvalExpr("Item.ID[" + Filter + "].count"); }) : std::string("invalid"));
    }
  }

private:
  int Pick(int N) { return int(FRandom() % uint32_t(N)); }
  const char* Value() { return Values[Pick(int(std::size(Values)))]; }
  const TField* Find(int Id) const {
    for (const TField& F : FFields)
      if (F.Id == Id) return &F;
    return nullptr;
  }
  Ref<IVelaFieldSchemas> Fields() { return FItems->GetTableSchema()->GetFieldSchemas(); }

  void Track() {
    if (FFields.empty()) return;
    const TField& F = FFields[size_t(Pick(int(FFields.size())))];
    FTrace += " track " + F.Name;
    TTracked T{F.Id, nullptr, FItems->CreateView("", {}), nullptr, nullptr};
    try {
      T.Live = FItems->CreateView(F.Name + " > 2", {});
      T.OfTable = FItems->RegisterExpr("Item.ID[" + F.Name + " > 2].count");
    } catch (const EKexError&) {
      return;  // no comparison with a number for a field of this type
    }
    T.Sorted->Sort(F.Name);
    T.OfRecord = FItems->FindByID(1)->RegisterExpr(F.Name);
    FTracked.push_back(std::move(T));
  }

  // Design edits are made in design mode, inside a transaction or not; a
  // refused one changes nothing.
  void Design(const std::function<void()>& Edit) {
    FModel->SetMode(gmDesign);
    try {
      Edit();
    } catch (const EVelaException& E) {
      FTrace += std::string(" (refused: ") + E.what() + ")";
    }
    FModel->SetMode(gmRuntime);
  }

  // A new name, or now and then one a removed or renamed field had.
  std::string NewName() {
    if (!FFreeNames.empty() && Pick(3) == 0) {
      const size_t I = size_t(Pick(int(FFreeNames.size())));
      std::string N = FFreeNames[I];
      FFreeNames.erase(FFreeNames.begin() + long(I));
      return N;
    }
    return "F" + std::to_string(FNextField);
  }

  void AddField(bool AtEnd) {
    const int Place = AtEnd ? -1 : 1 + Pick(Fields()->GetCount());
    const auto& T = Types[size_t(Pick(int(std::size(Types))))];
    const std::string Name = NewName();
    FTrace += " add " + Name + " " + T.Name + " at " + std::to_string(Place);
    auto S = Fields()->Insert(Place, fkNormalData);
    S->SetFieldName(Name);
    S->SetDataType(T.Type);
    FFields.push_back({FNextField++, Name});
  }

  void RemoveField() {
    if (FFields.empty()) return;
    const size_t I = size_t(Pick(int(FFields.size())));
    FTrace += " remove " + FFields[I].Name;
    Fields()->Delete(Fields()->IndexOf(FFields[I].Name));
    FFreeNames.push_back(FFields[I].Name);
    FFields.erase(FFields.begin() + long(I));
  }

  void RenameField() {
    if (FFields.empty()) return;
    TField& F = FFields[size_t(Pick(int(FFields.size())))];
    std::string Name = NewName();
    if (Name == "F" + std::to_string(FNextField)) ++FNextField;
    FTrace += " rename " + F.Name + " to " + Name;
    Fields()->Find(F.Name)->SetFieldName(Name);
    FFreeNames.push_back(F.Name);
    F.Name = Name;
  }

  void RetypeField() {
    if (FFields.empty()) return;
    const TField& F = FFields[size_t(Pick(int(FFields.size())))];
    const auto& T = Types[size_t(Pick(int(std::size(Types))))];
    FTrace += " retype " + F.Name + " to " + T.Name;
    auto S = Fields()->Find(F.Name);
    const TVelaDataType Was = S->GetDataType();
    try {
      S->SetDataType(T.Type);
    } catch (const EVelaException&) {
      EXPECT_EQ(S->GetDataType(), Was) << "a refused retype keeps the type";
      throw;
    }
  }

  // A value into a field of a record in the table or held out of it; a
  // value the field's type refuses changes nothing.
  void Write() {
    if (FFields.empty()) return;
    Ref<IVelaRecord> R;
    if (!FHeld.empty() && Pick(2) == 0)
      R = FHeld[size_t(Pick(int(FHeld.size())))];
    else if (FItems->GetRecordCount() > 0)
      R = FItems->GetRecords(Pick(FItems->GetRecordCount()));
    if (!R) return;
    const TField& F = FFields[size_t(Pick(int(FFields.size())))];
    const char* V = Value();
    FTrace += " write " + F.Name + "=" + V + " on " + std::to_string(R->GetID());
    const std::string Was = R->GetAsString(F.Name);
    try {
      R->SetAsString(F.Name, V);
    } catch (const EVelaFieldException&) {
      EXPECT_EQ(R->GetAsString(F.Name), Was) << "a refused write keeps the value";
    }
  }

  void HoldNew() {
    auto R = FItems->NewRecord();
    FTrace += " new " + std::to_string(R->GetID());
    FHeld.push_back(R);
    for (int K = Pick(3); K > 0; --K) {
      if (FFields.empty()) break;
      const TField& F = FFields[size_t(Pick(int(FFields.size())))];
      try {
        R->SetAsString(F.Name, Value());
      } catch (const EVelaFieldException&) {
      }
    }
  }

  // Record 1 stays: the evaluators of a record read it.
  void HoldDeleted() {
    if (FItems->GetRecordCount() < 3) return;
    if (Pick(4) == 0) {
      FTrace += " clear (holding all)";
      for (int I = 0; I < FItems->GetRecordCount(); ++I)
        if (FItems->GetRecords(I)->GetID() != 1) FHeld.push_back(FItems->GetRecords(I));
      auto First = FItems->FindByID(1);
      FItems->Clear();
      FItems->Append(First);
      return;
    }
    const int I = Pick(FItems->GetRecordCount());
    auto R = FItems->GetRecords(I);
    if (R->GetID() == 1) return;
    FTrace += " delete " + std::to_string(R->GetID());
    FItems->Delete(I);
    FHeld.push_back(R);
  }

  // A held record comes in by append or through a view; one a rollback put
  // back already is let go.
  void BringIn() {
    if (FHeld.empty()) return;
    const size_t I = size_t(Pick(int(FHeld.size())));
    Ref<IVelaRecord> R = FHeld[I];
    FHeld.erase(FHeld.begin() + long(I));
    if (!R->IsAlone()) return;
    FTrace += " bring " + std::to_string(R->GetID());
    if (Pick(2) == 0)
      EXPECT_NO_THROW(FItems->Append(R)) << "a held record comes in";
    else
      EXPECT_NO_THROW(FItems->CreateView("", {})->Insert(0, R)) << "a held record comes in";
  }

  void Transaction() {
    if (!FInTransaction) {
      FTrace += " begin";
      FModel->BeginTransaction();
      FInTransaction = true;
      return;
    }
    const bool Back = Pick(3) != 0;
    FTrace += Back ? " rollback" : " end";
    if (Back)
      EXPECT_NO_THROW(FModel->Rollback()) << "the rollback puts every value back";
    else
      FModel->EndTransaction();
    FInTransaction = false;
  }

  std::mt19937 FRandom;
  Ref<IVelaModel> FModel;
  Ref<IVelaTable> FItems;
  std::vector<TField> FFields;
  std::vector<std::string> FFreeNames;
  int FNextField;
  std::vector<Ref<IVelaRecord>> FHeld;
  std::vector<TTracked> FTracked;
  bool FInTransaction = false;
  std::string FTrace;
};

TEST(VelaDesignEditFresh, AModelThroughRandomDesignEditsReadsAsOneReadFreshFromItsFile) {
  for (uint32_t Seed : Seeds) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    TRun Run(Seed);
    for (int N = 0; N < StepsPerSeed; ++N) {
      Run.Step(N);
      Run.Compare();
      if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
    }
    Run.Finish();
    Run.Compare();
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace design_edit_fresh
