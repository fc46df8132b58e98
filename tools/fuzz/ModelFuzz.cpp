// libFuzzer harness for the engine's model-file reader: every input is a
// model file as a user might open it, read into a new model. Whatever the
// bytes, reading may only succeed or raise EVelaException; a model that was
// read must be written and read back again, and the fields of its records
// read (calculated ones computed) with no other exception.
//
// With FUZZ_WRITE_SEEDS=<dir> the program writes model files of our own
// writer into <dir> and stops (seeds for the corpus).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../../tests/engine/VelaEngineFixture.h"
#include "../../tests/engineexpr/HostileExprCases.h"
#include "VelaModel.h"
#include "VelaException.h"
#include "VelaModelXML.h"

namespace {

[[noreturn]] void Die(const char* What, const std::string& Detail) {
  std::string Shown;
  for (unsigned char C : Detail) {
    if (C == '\n' || C >= 32) {
      Shown += char(C);
    } else {
      char Hex[8];
      std::snprintf(Hex, sizeof Hex, "\\x%02X", C);
      Shown += Hex;
    }
  }
  std::fprintf(stderr, "ModelFuzz: %s\n%s\n", What, Shown.c_str());
  std::abort();
}

TVelaModel* AsModel(const Ref<IVelaModel>& M) { return dynamic_cast<TVelaModel*>(M.get()); }

void WriteSeeds(const std::string& Dir) {
  std::filesystem::create_directories(Dir);
  auto M = NewModel();
  M->SetName("工程");
  M->SetBizVersion("3.1");
  auto C = M->GetConstDefs()->Insert(-1);
  C->SetCode("Rate");
  C->SetValue("0.09");
  auto Db = AddDatabase(M, "BusinessDB");
  auto S = Db->GetScripts()->Insert(-1);
  S->SetName("Init");
  S->SetScriptText("line1\n\"quoted\" & <tag>");
  auto Node = AddTable(Db, "FBFX", "Node",
                       {{"ID", fkPrimaryKey, dtLongInt},
                        {"pid", fkForeignKey, dtLongInt, "FBFX:Node"},
                        {"Name", fkNormalData, dtString},
                        {"Flag", fkNormalData, dtBoolean},
                        {"Qty", fkNormalData, dtDouble},
                        {"When", fkNormalData, dtDateTime},
                        {"Data", fkNormalData, dtBlob},
                        {"Big", fkNormalData, dtInt64},
                        {"Unit", fkEnum, dtLongInt},
                        {"Total", fkCalc, dtDouble},
                        {"Detail", fkNestedTable, dtTable}});
  auto Fields = Node->GetTableSchema()->GetFieldSchemas();
  Ref<IVelaCalcFieldSchema> Calc;
  if (Supports(Fields->Find("Total"), Calc)) Calc->SetCalcExpr("Qty * 2");
  Ref<IVelaEnumFieldSchema> En;
  if (Supports(Fields->Find("Unit"), En)) En->SetEnumNames("m=1;m2=2");
  Ref<IVelaNestedTableFieldSchema> Nested;
  if (Supports(Fields->Find("Detail"), Nested)) {
    Nested->GetNestedTableSchema()->SetName("Detail");
    AddFields(Nested->GetNestedTableSchema(), {{"DetailID", fkPrimaryKey, dtLongInt}, {"Amount", fkNormalData, dtDouble}});
  }
  AddTable(Db, "", "ProjSetting", {{"bqcalcrulename", fkNormalData, dtString}}, tkPropTable);
  std::ofstream(Dir + "/schema.vela", std::ios::binary) << TVelaModelXMLWriter::WriteText(AsModel(M));
  M->SetMode(gmRuntime);
  for (int I = 0; I < 3; ++I) {
    auto R = Node->NewRecord();
    R->SetAsString("Name", I == 1 ? "混凝土 \"C30\" <泵送> & 'x'\r\n\tend" : "");
    R->SetAsBoolean("Flag", I % 2 == 0);
    R->SetAsFloat("Qty", 1.25 * I);
    R->SetAsInteger("Unit", I);
    Node->Append(R);
  }
  std::ofstream(Dir + "/data.vela", std::ios::binary) << TVelaModelXMLWriter::WriteText(AsModel(M));
  // A calculated field that joins a long chain of texts.
  std::string Chain = "Name";
  for (int I = 1; Chain.size() < 300000; ++I) Chain += " + '" + std::string(size_t(I % 40), 'y') + "'";
  auto Long = NewModel();
  auto Item = AddTable(AddDatabase(Long, "BusinessDB"), "", "Item",
                       {{"ID", fkPrimaryKey, dtLongInt}, {"Name", fkNormalData, dtString}, {"Joined", fkCalc, dtText}});
  if (Supports(Item->GetTableSchema()->GetFieldSchemas()->Find("Joined"), Calc)) Calc->SetCalcExpr(Chain);
  Long->SetMode(gmRuntime);
  auto R = Item->NewRecord();
  R->SetAsString("Name", "名称");
  Item->Append(R);
  std::ofstream(Dir + "/chain.vela", std::ios::binary) << TVelaModelXMLWriter::WriteText(AsModel(Long));
  // Fields whose conditions nest past the bound of nesting, and fields that
  // read their own table through a filter or as a list, over a few records.
  std::ofstream(Dir + "/brackets.vela", std::ios::binary) << hostile::ModelFile("brackets", 400, true);
  for (const char* Shape : {"self", "selfif", "selflist"})
    std::ofstream(Dir + "/" + Shape + ".vela", std::ios::binary) << hostile::ModelFile(Shape, 6, true);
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
  std::string Text(reinterpret_cast<const char*>(Data), Size);
  auto M = NewModel();
  try {
    TVelaModelXMLReader::ReadText(Text, AsModel(M));
  } catch (const EVelaException&) {
    return 0;
  }
  std::string Back;
  try {
    Back = TVelaModelXMLWriter::WriteText(AsModel(M));
  } catch (const EVelaException& E) {
    Die("a model that was read cannot be written", Text + "\n--- error ---\n" + E.what());
  }
  auto Again = NewModel();
  try {
    TVelaModelXMLReader::ReadText(Back, AsModel(Again));
  } catch (const EVelaException& E) {
    Die("a model written from one that was read does not read back",
        Text + "\n--- written ---\n" + Back + "\n--- error ---\n" + E.what());
  }
  // A user goes on to read what the file computes: every field of each
  // table's first record, calculated ones computed.
  try {
    for (int D = 0; D < M->GetDatabaseCount(); ++D) {
      auto Tables = M->GetDatabases(D)->GetTables();
      for (int T = 0; T < Tables->GetCount(); ++T) {
        auto Table = Tables->GetItems(T);
        if (Table->GetRecordCount() == 0) continue;
        auto R = Table->GetRecords(0);
        for (int F = 0; F < R->GetFieldCount(); ++F) (void)R->GetFields(F)->GetAsString();
      }
    }
  } catch (const EVelaException&) {
  }
  return 0;
}
