// Reading a model file of 200,000 records of 20 fields into a model, side by
// side with libxml2 parsing the same file into its tree alone; and writing
// the model back. The ratio of the first two is the figure that matters
// (goal: the whole read at most 1.5 times the parse alone).
#include <benchmark/benchmark.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "Classes.h"
#include "DateUtils.h"
#include "SysUtils.h"
#include "VelaModel.h"
#include "VelaEngineRoot.h"
#include "VelaModelXML.h"

namespace {

std::filesystem::path GDir;
std::string GFile;
const int RecordCount = 200000;

const Ref<IKexEngine>& NilKex() {
  static const Ref<IKexEngine>* Nil = new Ref<IKexEngine>();
  return *Nil;
}

Ref<IVelaModel> NewModel() { return VelaDefaultEngine()->CreateModel(false, NilKex()); }

// A bill-item table of 20 fields (key, master key, texts, numbers, Booleans,
// a date) filled with varied values, Chinese text and characters to escape.
Ref<IVelaModel> Generate() {
  auto M = NewModel();
  auto Db = M->New("BusinessDB", "");
  M->Add(Db);
  auto T = Db->GetTables()->New(tkNormalTable);
  T->GetTableSchema()->SetNameSpace("FBFX");
  T->SetName("BQItem");
  struct {
    const char* Name;
    TVelaFieldKind Kind;
    TVelaDataType Type;
  } Fields[] = {{"ID", fkPrimaryKey, dtLongInt},   {"pid", fkForeignKey, dtLongInt},
                {"sectionid", fkNormalData, dtLongInt}, {"addicode", fkNormalData, dtString},
                {"code", fkNormalData, dtString},       {"description", fkNormalData, dtString},
                {"unit", fkNormalData, dtString},       {"quantity", fkNormalData, dtDouble},
                {"rate", fkNormalData, dtDouble},       {"Amount", fkNormalData, dtDouble},
                {"bqitemtype", fkNormalData, dtLongInt}, {"remark", fkNormalData, dtString},
                {"Order", fkNormalData, dtLongInt},     {"IsMain", fkNormalData, dtBoolean},
                {"Made", fkNormalData, dtDateTime},     {"size", fkNormalData, dtString},
                {"labor", fkNormalData, dtDouble},      {"material", fkNormalData, dtDouble},
                {"machine", fkNormalData, dtDouble},    {"tradeid", fkNormalData, dtInt64}};
  for (auto& F : Fields) {
    auto S = T->GetTableSchema()->GetFieldSchemas()->Add(F.Kind);
    S->SetFieldName(F.Name);
    S->SetDataType(F.Type);
    Ref<IVelaForeignKeyFieldSchema> FK;
    if (Supports(S, FK)) FK->SetMasterTableName("FBFX:BQItem");
  }
  Db->GetTables()->Add(T);
  M->SetMode(gmLoad);
  std::mt19937 Rnd(12345);
  const char* Units[] = {"m3", "m2", "t", "个", "项"};
  const char* Names[] = {"挖一般土方", "混凝土垫层 C15", "钢筋制作安装 & 运输", "砌筑工程", "Formwork <standard>"};
  for (int I = 0; I < RecordCount; ++I) {
    auto R = T->NewRecord();
    if (I % 10) R->SetAsInteger("pid", I - I % 10 + 1);
    R->SetAsInteger("sectionid", int(Rnd() % 500));
    R->SetAsString("addicode", "A" + std::to_string(Rnd() % 100000));
    R->SetAsString("code", "0101010" + std::to_string(10000 + I % 90000));
    R->SetAsString("description", Names[Rnd() % 5]);
    R->SetAsString("unit", Units[Rnd() % 5]);
    R->SetAsFloat("quantity", double(Rnd() % 1000000) / 100);
    R->SetAsFloat("rate", double(Rnd() % 100000) / 7);
    R->SetAsFloat("Amount", double(Rnd()) / 3);
    R->SetAsInteger("bqitemtype", int(Rnd() % 3));
    if (I % 3 == 0) R->SetAsString("remark", "备注 \"" + std::to_string(I) + "\"");
    R->SetAsInteger("Order", I);
    R->SetAsBoolean("IsMain", Rnd() % 2);
    R->GetFieldByName("Made")->SetAsVariant(Variant::FromDate(EncodeDate(2020, 1, 1) + Rnd() % 1000));
    R->SetAsString("size", "Φ" + std::to_string(Rnd() % 40));
    R->SetAsFloat("labor", double(Rnd() % 10000) / 10);
    R->SetAsFloat("material", double(Rnd() % 10000) / 10);
    R->SetAsFloat("machine", double(Rnd() % 10000) / 10);
    R->GetFieldByName("tradeid")->SetAsVariant(Variant(int64_t(Rnd()) * 1000));
    T->Append(R);
  }
  return M;
}

void BM_ReadModelFile(benchmark::State& State) {
  auto Reader = VelaDefaultEngine()->CreateModelXMLReader(false);
  for (auto _ : State) {
    auto M = NewModel();
    Reader->Read(GFile, M, false);
    State.PauseTiming();
    M = nullptr;  // freeing the model is not reading it
    State.ResumeTiming();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(std::filesystem::file_size(GFile)));
}
BENCHMARK(BM_ReadModelFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseLibxml2(benchmark::State& State) {
  for (auto _ : State) {
    // The file's bytes, then the parse: libxml2's own file input reads in
    // small pieces through its compression layer, which is not what we compare.
    TFileStream F(GFile, fmOpenRead);
    std::string Text = F.ReadToEnd();
    xmlDocPtr D = xmlReadMemory(Text.data(), int(Text.size()), GFile.c_str(), nullptr, XML_PARSE_NONET);
    if (!D) State.SkipWithError("libxml2 could not read the file");
    State.PauseTiming();
    xmlFreeDoc(D);
    State.ResumeTiming();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(std::filesystem::file_size(GFile)));
}
BENCHMARK(BM_ParseLibxml2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same parse without building libxml2's tree: every start tag with its
// attributes goes to an empty handler. The lower bound of any reader.
void BM_ParseLibxml2NoTree(benchmark::State& State) {
  xmlSAXHandler H{};
  xmlSAXVersion(&H, 2);
  H.startElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int,
                        const xmlChar**) {};
  H.endElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*) {};
  H.characters = [](void*, const xmlChar*, int) {};
  H.ignorableWhitespace = H.characters;
  for (auto _ : State) {
    TFileStream F(GFile, fmOpenRead);
    std::string Text = F.ReadToEnd();
    if (xmlSAXUserParseMemory(&H, nullptr, Text.data(), int(Text.size())) != 0)
      State.SkipWithError("libxml2 could not read the file");
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(std::filesystem::file_size(GFile)));
}
BENCHMARK(BM_ParseLibxml2NoTree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteModelFile(benchmark::State& State) {
  auto M = NewModel();
  VelaDefaultEngine()->CreateModelXMLReader(false)->Read(GFile, M, false);
  auto Writer = VelaDefaultEngine()->CreateModelXMLWriter();
  std::string Out = (GDir / "written.vela").string();
  for (auto _ : State) Writer->Write(Out, M, true, true);
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(std::filesystem::file_size(Out)));
}
BENCHMARK(BM_WriteModelFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteLibxml2(benchmark::State& State) {
  xmlDocPtr D = xmlReadFile(GFile.c_str(), nullptr, XML_PARSE_NONET);
  std::string Out = (GDir / "libxml2.xml").string();
  for (auto _ : State) xmlSaveFile(Out.c_str(), D);
  xmlFreeDoc(D);
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(std::filesystem::file_size(Out)));
}
BENCHMARK(BM_WriteLibxml2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  GDir = std::filesystem::temp_directory_path() / ("ModelFileBench." + std::to_string(::getpid()));
  std::filesystem::create_directories(GDir);
  GFile = (GDir / "model.vela").string();
  {
    auto M = Generate();
    VelaDefaultEngine()->CreateModelXMLWriter()->Write(GFile, M, true, true);
  }
  std::fputs(Format("model file: %.1f MB\n", double(std::filesystem::file_size(GFile)) / (1 << 20)).c_str(), stdout);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  xmlCleanupParser();
  std::filesystem::remove_all(GDir);
  return 0;
}
