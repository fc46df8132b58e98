// Reading a model file of 200,000 records of 20 fields into a model, side by
// side with libxml2's SAX reader doing the same work a loader needs: every
// row's values converted to their field's type (integers, floats, Booleans,
// dates, texts) and kept in memory (goal: our read at most 1.5 times that).
// Reported beside it: libxml2 building its tree of the file, and its parse
// with empty handlers (the floor of any reader); writing the model back; and
// the table's data block loaded in place of its records.
// The reads run the same iterations after an untimed read of their own, the
// repetitions interleaved, compared by their medians; freeing what a read
// made is outside the clock on every side.
#include <benchmark/benchmark.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <cstdio>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <filesystem>
#include <random>
#include <string>

#include "BenchRatio.h"
#include "Classes.h"
#include "DateUtils.h"
#include "SysUtils.h"
#include "VelaModel.h"
#include "VelaEngineRoot.h"
#include "VelaModelXML.h"
#include "VelaTable.h"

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

#define READ_RUNS \
  Iterations(2)->Repetitions(3)->ComputeStatistics("min", MinOfRepetitions)->Unit(benchmark::kMillisecond)->UseRealTime()
#define READ_NAME(F) #F "/iterations:2/repeats:3/real_time"

void BM_ReadModelFile(benchmark::State& State) {
  auto Reader = VelaDefaultEngine()->CreateModelXMLReader(false);
  {
    auto M = NewModel();
    Reader->Read(GFile, M, false);
  }
  for (auto _ : State) {
    auto M = NewModel();
    Reader->Read(GFile, M, false);
    State.PauseTiming();
    M = nullptr;  // freeing the model is not reading it
    State.ResumeTiming();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(std::filesystem::file_size(GFile)));
}
BENCHMARK(BM_ReadModelFile)->READ_RUNS;

// The rows of a model file as a SAX loader keeps them: one typed cell per
// attribute, by the field's data type.
struct TSaxCell {
  uint8_t Tag = 0;  // 0 Null, 1 integer, 2 float, 3 text
  int64_t Int = 0;
  double Float = 0;
  std::string Text;
};

struct TSaxLoad {
  std::unordered_map<std::string, int> FieldIndex;
  std::vector<uint8_t> Kinds;  // per field: 1 integer, 2 float, 3 text, 4 Boolean, 5 date-time
  std::vector<std::vector<TSaxCell>> Rows;
  bool Failed = false;
};

int64_t DaysFromCivil(int64_t Y, unsigned M, unsigned D) {
  Y -= M <= 2;
  const int64_t Era = (Y >= 0 ? Y : Y - 399) / 400;
  const unsigned Yoe = unsigned(Y - Era * 400);
  const unsigned Doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const unsigned Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  return Era * 146097 + int64_t(Doe) - 719468;
}

uint8_t KindOfType(std::string_view T) {
  if (T == "Double" || T == "Decimal") return 2;
  if (T == "Boolean") return 4;
  if (T == "DateTime") return 5;
  if (T == "String" || T == "Text" || T == "Blob") return 3;
  return 1;
}

void SaxStart(void* Ctx, const xmlChar* Local, const xmlChar*, const xmlChar*, int, const xmlChar**, int Count, int,
              const xmlChar** Attrs) {
  auto& L = *static_cast<TSaxLoad*>(Ctx);
  const std::string_view Name(reinterpret_cast<const char*>(Local));
  auto Value = [&](int I) {
    const char* B = reinterpret_cast<const char*>(Attrs[I * 5 + 3]);
    const char* E = reinterpret_cast<const char*>(Attrs[I * 5 + 4]);
    return std::string_view(B, size_t(E - B));
  };
  auto AttrName = [&](int I) { return std::string_view(reinterpret_cast<const char*>(Attrs[I * 5])); };
  if (Name == "Field") {
    std::string_view FieldName, Type;
    for (int I = 0; I < Count; ++I) {
      if (AttrName(I) == "Name") FieldName = Value(I);
      if (AttrName(I) == "DataType") Type = Value(I);
    }
    L.FieldIndex.emplace(std::string(FieldName), int(L.Kinds.size()));
    L.Kinds.push_back(KindOfType(Type));
    return;
  }
  if (Name != "R") return;
  std::vector<TSaxCell>& Row = L.Rows.emplace_back(L.Kinds.size());
  for (int I = 0; I < Count; ++I) {
    auto F = L.FieldIndex.find(std::string(AttrName(I)));
    if (F == L.FieldIndex.end()) {
      L.Failed = true;
      continue;
    }
    TSaxCell& C = Row[size_t(F->second)];
    const std::string_view V = Value(I);
    switch (L.Kinds[size_t(F->second)]) {
      case 1:
        C.Tag = 1;
        if (std::from_chars(V.data(), V.data() + V.size(), C.Int).ec != std::errc()) L.Failed = true;
        break;
      case 2:
        C.Tag = 2;
        if (std::from_chars(V.data(), V.data() + V.size(), C.Float).ec != std::errc()) L.Failed = true;
        break;
      case 4: C.Tag = 1; C.Int = V == "True"; break;
      case 5: {
        unsigned Y = 0, M = 0, D = 0;
        if (V.size() < 10 || std::from_chars(V.data(), V.data() + 4, Y).ec != std::errc() ||
            std::from_chars(V.data() + 5, V.data() + 7, M).ec != std::errc() ||
            std::from_chars(V.data() + 8, V.data() + 10, D).ec != std::errc())
          L.Failed = true;
        C.Tag = 2;
        C.Float = double(DaysFromCivil(Y, M, D));
        break;
      }
      default: C.Tag = 3; C.Text.assign(V); break;
    }
  }
}

bool ReadWithSax(const std::string& File, TSaxLoad& L) {
  // Only the callbacks this loader needs: libxml2's default SAX2 ones take
  // the user data for their own parser context and would build a tree.
  xmlSAXHandler H{};
  H.initialized = XML_SAX2_MAGIC;
  H.startElementNs = SaxStart;
  H.endElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*) {};
  H.characters = [](void*, const xmlChar*, int) {};
  H.ignorableWhitespace = H.characters;
  TFileStream F(File, fmOpenRead);
  std::string Text = F.ReadToEnd();
  return xmlSAXUserParseMemory(&H, &L, Text.data(), int(Text.size())) == 0 && !L.Failed &&
         L.Rows.size() == size_t(RecordCount);
}

void BM_ReadLibxml2SaxTyped(benchmark::State& State) {
  {
    TSaxLoad Warm;
    ReadWithSax(GFile, Warm);
  }
  for (auto _ : State) {
    auto L = std::make_unique<TSaxLoad>();
    if (!ReadWithSax(GFile, *L)) State.SkipWithError("the SAX reader could not read the file");
    State.PauseTiming();
    L.reset();
    State.ResumeTiming();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(std::filesystem::file_size(GFile)));
}
BENCHMARK(BM_ReadLibxml2SaxTyped)->READ_RUNS;

void BM_ParseLibxml2(benchmark::State& State) {
  xmlFreeDoc(xmlReadFile(GFile.c_str(), nullptr, XML_PARSE_NONET));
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
BENCHMARK(BM_ParseLibxml2)->READ_RUNS;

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
  {
    TFileStream F(GFile, fmOpenRead);
    std::string Text = F.ReadToEnd();
    xmlSAXUserParseMemory(&H, nullptr, Text.data(), int(Text.size()));
  }
  for (auto _ : State) {
    TFileStream F(GFile, fmOpenRead);
    std::string Text = F.ReadToEnd();
    if (xmlSAXUserParseMemory(&H, nullptr, Text.data(), int(Text.size())) != 0)
      State.SkipWithError("libxml2 could not read the file");
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(std::filesystem::file_size(GFile)));
}
BENCHMARK(BM_ParseLibxml2NoTree)->READ_RUNS;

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

// The table's data block of the same records loaded in place of the
// table's own: alone (0), and beside a live view (1), which takes the
// table afresh once the block is in. The records the block replaces are
// let go inside the clock.
void BM_LoadTableBlock(benchmark::State& State) {
  auto M = NewModel();
  VelaDefaultEngine()->CreateModelXMLReader(false)->Read(GFile, M, false);
  M->SetMode(gmRuntime);
  auto* T = dynamic_cast<TVelaTable*>(M->FindTable("", "FBFX:BQItem").get());
  TMemoryStream Block;
  T->SaveToStream(Block, true, true);
  Ref<IVelaView> View;
  if (State.range(0)) View = T->CreateView("", {});
  for (auto _ : State) {
    Block.SetPosition(0);
    T->LoadFromStream(Block, true);
  }
  if (T->GetRecordCount() != RecordCount || (View && View->GetRecordCount() != RecordCount))
    State.SkipWithError("the block lost records");
}
BENCHMARK(BM_LoadTableBlock)->Arg(0)->Arg(1)->READ_RUNS;

// An enumeration field of N captions and N rows, each holding a caption as
// a file edited by hand may: eight times the captions and rows should cost
// about eight times as much, not sixty-four.
std::string EnumCaptionFile(int N) {
  std::string Names, Rows;
  for (int I = 0; I < N; ++I) Names += "unit" + std::to_string(I) + "=" + std::to_string(I) + ";";
  for (int I = 0; I < N; ++I) Rows += "<R V=\"UNIT" + std::to_string(int64_t(I) * 7919 % N) + "\"/>\n";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VelaModel FormatVersion=\"1\">\n<Database Name=\"DB\">\n"
         "<Table Name=\"T\">\n<Field Name=\"V\" Kind=\"Enum\" DataType=\"LongInt\" EnumNames=\"" + Names +
         "\"/>\n<Rows Count=\"" + std::to_string(N) + "\">\n" + Rows + "</Rows>\n</Table>\n</Database>\n</VelaModel>\n";
}

void BM_ReadEnumCaptions(benchmark::State& State) {
  const std::string Text = EnumCaptionFile(int(State.range(0)));
  for (auto _ : State) {
    auto M = NewModel();
    TVelaModelXMLReader::ReadText(Text, dynamic_cast<TVelaModel*>(M.get()));
    State.PauseTiming();
    M = nullptr;
    State.ResumeTiming();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Text.size()));
}
BENCHMARK(BM_ReadEnumCaptions)->Arg(2000)->Arg(16000)->Repetitions(3)->ComputeStatistics("min", MinOfRepetitions)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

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
  RunWithRatios(argc, argv,
                {{READ_NAME(BM_ReadModelFile), READ_NAME(BM_ReadLibxml2SaxTyped), 1.5},
                 {READ_NAME(BM_ReadModelFile), READ_NAME(BM_ParseLibxml2), 0},
                 {READ_NAME(BM_ReadModelFile), READ_NAME(BM_ParseLibxml2NoTree), 0},
                 {"BM_ReadEnumCaptions/16000", "BM_ReadEnumCaptions/2000", 12}},
                true);
  xmlCleanupParser();
  std::filesystem::remove_all(GDir);
  return 0;
}
