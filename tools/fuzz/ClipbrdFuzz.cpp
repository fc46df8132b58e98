// libFuzzer harness for clipboard blocks: every input is a block as another
// program (or a damaged clipboard) might leave it, pasted into a small model.
// Whatever the bytes, the paste may only succeed or raise one of our own
// exceptions (an assertion failure is a finding), a paste that fails must
// leave the target model as it was, and a paste that succeeds must leave a
// model that the model file's writer saves and its reader reads back as the
// same model.
//
// With FUZZ_WRITE_SEEDS=<dir> the program writes blocks of our own copy into
// <dir> and stops (seeds for the corpus).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../../tests/datamodel/TransferModels.h"
#include "VelaClipbrdRule.h"
#include "VelaException.h"

namespace {

[[noreturn]] void Die(const char* What, const std::string& Detail) {
  std::fprintf(stderr, "ClipbrdFuzz: %s\n%s\n", What, Detail.c_str());
  std::abort();
}

Ref<IVelaModel> SourceModel() {
  return ModelFromText(TransferModelFile(
      R"(<Rows Count="3"><R ID="1" code="A" qty="1" Formula="qty * 2"/><R ID="2" pid="1" code="B"/><R ID="3" code="C"/></Rows>)",
      R"(<Rows Count="2"><R ItemID="1" BillID="1" name="a1"><N Field="Parts" Count="1"><R Part="x"/></N></R>)"
      R"(<R ItemID="2" BillID="3" name="c1"/></Rows>)"));
}

void WriteSeeds(const std::string& Dir) {
  std::filesystem::create_directories(Dir);
  Ref<IVelaModel> Source = SourceModel();
  TVelaClipbrdExecuter Exec;
  Exec.Engine = Ref<IVelaEngine>(VelaDefaultEngine());
  for (int Seed = 0; Seed < 3; ++Seed) {
    TVelaClipbrdRule Rule;
    Rule.GetMainTable()->SetDatabaseName("DB");
    Rule.GetMainTable()->SetTableName("Bill");
    if (Seed > 0) {
      TVelaClipbrdTable* Items = Rule.Tables.Add();
      Items->SetDatabaseName("DB");
      Items->SetTableName("Item");
      Items->SetFilterByMasterFieldNames("BillID");
      Items->TransferMode = uint8_t(Seed);
    }
    Ref<IVelaRecordList> L = NewVelaRecordList();
    for (int Id = 1; Id <= Seed + 1; ++Id) L->Add(Source->TableByName("Bill")->FindByID(Id));
    TMemoryStream S;
    Exec.CopyToClipbrd(0, L, &Rule, &S);
    std::ofstream(Dir + "/block" + std::to_string(Seed), std::ios::binary) << S.DataString();
  }
  // A large block: thousands of bills with their items, for the cost of
  // counts and lengths in a block of some size.
  std::string Bills = R"(<Rows Count="3000">)", Items = R"(<Rows Count="3000">)";
  for (int Id = 1; Id <= 3000; ++Id) {
    const std::string N = std::to_string(Id);
    Bills += "<R ID=\"" + N + "\" code=\"工程量清单" + N + "\" qty=\"" + N + ".5\"" +
             (Id > 1 ? " pid=\"" + std::to_string(Id / 2) + "\"" : std::string()) + "/>";
    Items += "<R ItemID=\"" + N + "\" BillID=\"" + N + "\" name=\"item " + N + "\"><N Field=\"Parts\" Count=\"1\"><R Part=\"p\"/></N></R>";
  }
  Ref<IVelaModel> Large = ModelFromText(TransferModelFile(Bills + "</Rows>", Items + "</Rows>"));
  TVelaClipbrdRule Rule;
  Rule.GetMainTable()->SetDatabaseName("DB");
  Rule.GetMainTable()->SetTableName("Bill");
  TVelaClipbrdTable* LargeItems = Rule.Tables.Add();
  LargeItems->SetDatabaseName("DB");
  LargeItems->SetTableName("Item");
  LargeItems->SetFilterByMasterFieldNames("BillID");
  Ref<IVelaRecordList> L = NewVelaRecordList();
  for (int I = 0; I < Large->TableByName("Bill")->GetRecordCount(); ++I) L->Add(Large->TableByName("Bill")->GetRecords(I));
  TMemoryStream S;
  Exec.CopyToClipbrd(0, L, &Rule, &S);
  std::ofstream(Dir + "/block-large", std::ios::binary) << S.DataString();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* Seeds = std::getenv("FUZZ_WRITE_SEEDS")) {
    WriteSeeds(Seeds);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static Ref<IVelaModel> Source = SourceModel();
  Ref<IVelaModel> Target = ModelFromText(TransferModelFile());
  const std::string Before = ModelText(Target);
  TVelaClipbrdExecuter Exec;
  Exec.Engine = Ref<IVelaEngine>(VelaDefaultEngine());
  TMemoryStream S(std::string(reinterpret_cast<const char*>(Data), Size));
  try {
    Exec.PasteFromClipbrd(0, Target->TableByName("Bill"), -1, &S);
  } catch (const EAssertionFailed& E) {
    Die("an assertion failed", E.what());
  } catch (const Exception&) {
    if (ModelText(Target) != Before) Die("a failed paste changed the target", ModelText(Target));
    if (Target->GetMode() != gmRuntime) Die("a failed paste left the target in another mode", "");
    return 0;
  }
  std::string Saved;
  try {
    Saved = ModelText(Target);
  } catch (const Exception& E) {
    Die("a pasted model cannot be saved", E.what());
  }
  try {
    if (ModelText(ModelFromText(Saved)) != Saved) Die("a saved pasted model reads back as another", Saved);
  } catch (const Exception& E) {
    Die("a saved pasted model cannot be read back", std::string(E.what()) + "\n" + Saved);
  }
  return 0;
}
